// Times, single-threaded, the development of a 6000 x 4000 Bayer mosaic stage by stage as a
// ratio to a plain copy of the 8-byte-a-cell buffer (the memory-bandwidth floor; no peer exists
// that is not a raw decoder), the whole development from memory, the whole read of the same
// mosaic from a generated file, and the unpacked and Canon loaders in MB/s of input.
//
// Usage: sv_bench_cameraraw [RUNS]
// Prints one line per case: name, the best time of RUNS runs in ms, and the ratio to the copy
// (stages, development, file) or the input rate (loaders), with the machine's load.
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/formats/cameraraw/VLRawColour.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"
#include "imaging/io/VLIOParams.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/System.h"

#include "BenchTiming.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int32_t Width = 6000;
constexpr int32_t Height = 4000;
constexpr uint32_t Bayer = 0x94949494;

// Milliseconds of the fastest of Runs calls of Body, each after an untimed Prepare.
double BestPreparedMs(int32_t Runs, const std::function<void()>& Prepare,
                      const std::function<void()>& Body) {
    double best = 1e300;
    for (int32_t i = 0; i < Runs; ++i) {
        Prepare();
        const auto start = std::chrono::steady_clock::now();
        Body();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Big-endian 12-bit samples of a smooth scene with noise.
std::vector<uint8_t> MosaicBytes() {
    std::vector<uint8_t> data(size_t(Width) * Height * 2);
    uint32_t noise = 2463534242u;
    for (int32_t r = 0; r < Height; ++r)
        for (int32_t c = 0; c < Width; ++c) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int32_t v = 200 + (r + c) % 3000 + static_cast<int32_t>(noise % 32);
            const size_t k = (size_t(r) * Width + c) * 2;
            data[k] = static_cast<uint8_t>(v >> 8);
            data[k + 1] = static_cast<uint8_t>(v);
        }
    return data;
}

// A loader's context over Data; with WithImage its cell buffer too (the development allocates
// its own).
struct TBench {
    std::unique_ptr<TVLCameraRawContext> C = std::make_unique<TVLCameraRawContext>();
    std::unique_ptr<TVLMemStream> Stream;

    TBench(std::vector<uint8_t>& Data, TVLRawLoadProc Loader, bool WithImage) {
        Stream = std::make_unique<TVLMemStream>(Data.data(), static_cast<int64_t>(Data.size()));
        C->Stream = Stream.get();
        C->Width = C->RawWidth = C->IWidth = Width;
        C->Height = C->RawHeight = C->IHeight = Height;
        C->Filters = Bayer;
        C->Maximum = 4095;
        C->LoadRaw = Loader;
        if (WithImage) C->Image.reset(new TVLRawCell[size_t(Width) * Height]());
    }
};

// A big-endian TIFF whose only directory gives the size and the offset of the 16-bit samples
// (Mosaic) that follow at 0x200: a medium-format back's layout, read with the unpacked loader.
void WriteRawFile(const std::filesystem::path& Path, const std::vector<uint8_t>& Mosaic) {
    std::vector<uint8_t> head(0x200);
    auto put = [&head](size_t At, uint32_t Value, int Bytes) {
        for (int i = 0; i < Bytes; ++i)
            head[At + i] = static_cast<uint8_t>(Value >> (8 * (Bytes - 1 - i)));
    };
    head[0] = head[1] = 'M';
    put(2, 42, 2);
    put(4, 8, 4);
    put(8, 3, 2);
    const uint32_t entries[3][3] = {{256, 3, Width}, {257, 3, Height}, {324, 4, 0x200}};
    for (int e = 0; e < 3; ++e) {
        const size_t at = 10 + 12 * static_cast<size_t>(e);
        put(at, entries[e][0], 2);
        put(at + 2, entries[e][1], 2);
        put(at + 4, 1, 4);
        put(at + 8, entries[e][2], entries[e][1] == 3 ? 2 : 4);
    }
    std::ofstream out(Path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(Mosaic.data()),
              static_cast<std::streamsize>(Mosaic.size()));
}

} // namespace

int main(int argc, char** argv) {
    const int32_t runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<uint8_t> data = MosaicBytes();
    const size_t cells = size_t(Width) * Height;
    std::vector<TVLRawCell> copy(cells);
    TBench b(data, unpacked16_be_load_raw, true);
    const double copyMs = BestPreparedMs(
        runs, [] {},
        [&] { std::memcpy(copy.data(), b.C->Image.get(), cells * sizeof(TVLRawCell)); });
    std::printf("%-22s %10.1f ms %10s load %s\n", "copy (floor)", copyMs, "",
                LoadAverage().c_str());

    const double unpackedMs = BestPreparedMs(
        runs, [&] { b.C->Stream->SetPosition(0); }, [&] { unpacked16_be_load_raw(*b.C); });
    std::printf("%-22s %10.1f ms %8.1f MB/s load %s\n", "unpacked16 loader", unpackedMs,
                data.size() / 1e3 / unpackedMs, LoadAverage().c_str());
    std::vector<TVLRawCell> loaded(b.C->Image.get(), b.C->Image.get() + cells);
    auto reload = [&] { std::copy(loaded.begin(), loaded.end(), b.C->Image.get()); };
    auto stage = [&](const char* Name, const std::function<void()>& Prepare,
                     const std::function<void()>& Body) {
        const double ms = BestPreparedMs(runs, Prepare, Body);
        std::printf("%-22s %10.1f ms %8.2f x copy load %s\n", Name, ms, ms / copyMs,
                    LoadAverage().c_str());
    };
    stage(
        "scale_channels",
        [&] {
            reload();
            b.C->Maximum = 4095;
            b.C->Black = 0;
        },
        [&] { scale_channels(*b.C); });
    stage("vng_interpolate", reload, [&] { vng_interpolate(*b.C); });
    b.C->Trim = 1;
    stage("colors_to_rgb", reload, [&] { colors_to_rgb(*b.C); });

    // The whole development, loader and cell buffer included, of a context prepared untimed.
    std::unique_ptr<TBench> whole;
    stage(
        "develop (all stages)",
        [&] { whole = std::make_unique<TBench>(data, unpacked16_be_load_raw, false); },
        [&] {
            TIOParamsVals params;
            TVLBitmap bitmap;
            DevelopCameraRaw(*whole->C, bitmap, params, false);
        });
    whole.reset();

    // The road of a file: identification, buffered reads, development.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("sv_bench_cameraraw_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".tif");
    WriteRawFile(file, data);
    bool aborted = false;
    stage(
        "file read (all stages)", [] {},
        [&] {
            TFileStream stream(StrFromUtf8(file.string()), fmOpenRead);
            TIOParamsVals params;
            TVLProgressRecord progress;
            progress.AbortFlag = &aborted;
            TVLBitmap bitmap;
            ReadCameraRawStream(stream, bitmap, params, progress, false);
            if (bitmap.GetWidth() != Width - 2) aborted = true;
        });
    std::filesystem::remove(file);
    if (aborted) std::printf("file read: the file was not developed whole\n");

    // Canon's compressed code on noise: every bit walks the trees as real data does.
    std::vector<uint8_t> noiseBytes(cells * 3 / 2 + 16384);
    uint32_t noise = 88172645u;
    for (uint8_t& v : noiseBytes) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        v = static_cast<uint8_t>(noise);
        if (v == 0xFF) v = 0xFE;
    }
    TBench canon(noiseBytes, canon_compressed_load_raw, true);
    build_crw_trees(*canon.C, 0);
    const double canonMs = BestPreparedMs(
        runs, [] {}, [&] { canon_compressed_load_raw(*canon.C); });
    std::printf("%-22s %10.1f ms %8.1f MB/s load %s\n", "canon loader", canonMs,
                static_cast<double>(canon.C->Stream->GetPosition()) / 1e3 / canonMs,
                LoadAverage().c_str());
    return 0;
}
