// Times TVistrelProc::Rotate of a synthetic 24-megapixel RGB picture in memory: a quarter turn
// without and with an undo entry and 17 degrees by nearest neighbours and by shears on one
// thread, and 17 degrees with bilinear and bicubic interpolation on one thread and on all of the
// library's threads. Writes the picture as source.ppm for the peer (bench/pil_rotate.py) unless
// the folder has it already. Then the quarter turn of a 100-megapixel RGB picture (and of the same
// bytes as a 75-megapixel picture of 32-bit pixels, names ending in -32) beside one pass
// over its bytes (a new bitmap of the same size filled by memcpy of the rows) and beside a plain
// transpose of them (each destination row a pixel of every source row), both in bands on the
// library's threads, on one thread and on all, with the turn's ratio to each; each of the three
// writes into fresh pages.
//
// Usage: sv_bench_rotate OUTPUT_FOLDER [RUNS] [FILTER]
// Prints one line per case whose name contains FILTER: name, threads, result size, the median
// time of RUNS runs in ms and the 1-minute load before the case; "pass-ratio" and
// "transpose-ratio" lines give the quarter turn's median over the pass's and the plain
// transpose's.
#include "BenchTiming.h"
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/proc/VistrelProc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using enum TVLPixelFormat;

namespace {

constexpr int32_t SourceWidth = 6000;
constexpr int32_t SourceHeight = 4000;
constexpr int32_t LargeWidth = 12288;
constexpr int32_t LargeHeight = 8192;

// Smooth gradients with a little noise in the first three bytes of each pixel.
void FillSynthetic(TVLBitmap& Bitmap) {
    const int32_t n = Bitmap.GetBitCount() / 8;
    uint32_t noise = 2463534242u;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int r = static_cast<int>(noise & 15);
            uint8_t* p = row + static_cast<size_t>(x) * n;
            p[0] = static_cast<uint8_t>((x * 255 / Bitmap.GetWidth() + r) & 0xFF);
            p[1] = static_cast<uint8_t>((y * 255 / Bitmap.GetHeight() + r) & 0xFF);
            p[2] = static_cast<uint8_t>(((x ^ y) & 0x3F) * 3 + r);
        }
    }
}

void WritePpm(TVLBitmap& Bitmap, const std::filesystem::path& Path) {
    std::ofstream out(Path, std::ios::binary);
    out << "P6\n" << Bitmap.GetWidth() << " " << Bitmap.GetHeight() << "\n255\n";
    std::string row(static_cast<size_t>(Bitmap.GetWidth()) * 3, '\0');
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* p = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            row[3 * x] = static_cast<char>(p[3 * x + 2]);
            row[3 * x + 1] = static_cast<char>(p[3 * x + 1]);
            row[3 * x + 2] = static_cast<char>(p[3 * x]);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

struct TCase {
    const char* Name;
    bool Undo;
    double Angle;
    bool AntiAlias;
    uint8_t Mode;
    int32_t Threads; // VLThreadCount: 0 for all
};

int ThreadsOf(int32_t Count) {
    return Count > 0 ? Count : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Median time of Runs rotations, each of a fresh copy of Source (the copy is not timed). With
// FreshPages the blocks the library keeps for reuse are freed first, so that the result goes into
// fresh pages.
double Run(const TCase& C, TVLBitmap& Source, int Runs, bool FreshPages = false) {
    TComponent owner(nullptr);
    auto* proc = new TVistrelProc(C.Undo ? &owner : nullptr);
    std::unique_ptr<TVistrelProc> unowned(C.Undo ? nullptr : proc);
    VLThreadCount = C.Threads;
    const int threads = ThreadsOf(C.Threads);
    const std::string load = MachineLoad();
    std::vector<double> times;
    TVLBitmap work;
    work.MinFileSize = Source.MinFileSize;
    for (int r = 0; r < Runs; ++r) {
        work.Assign(&Source);
        proc->SetAttachedBitmap(&work);
        if (FreshPages) ReleaseKeptLargeBlocks();
        const auto start = std::chrono::steady_clock::now();
        proc->Rotate(C.Angle, C.AntiAlias, C.Mode, 0);
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count());
    }
    const double median = Median(times);
    std::printf("%-18s %2d %5dx%-5d %9.1f  %s\n", C.Name, threads, work.GetWidth(),
                work.GetHeight(), median, load.substr(0, load.find(' ')).c_str());
    std::fflush(stdout);
    return median;
}

// Median time of Runs passes over Source's bytes on Threads threads, named Name: a new bitmap of
// its size and format in fresh pages (allocated as a quarter turn allocates its result, for a
// writer of every row) whose rows Fill(Copy, First, Last) fills, in bands.
double RunPass(const char* Name, TVLBitmap& Source, int32_t Threads, int Runs, bool Transposed,
               const std::function<void(TVLBitmap&, int32_t, int32_t)>& Fill) {
    VLThreadCount = Threads;
    const std::string load = LoadAverage();
    const int32_t w = Transposed ? Source.GetHeight() : Source.GetWidth();
    const int32_t h = Transposed ? Source.GetWidth() : Source.GetHeight();
    std::vector<double> times;
    for (int r = 0; r < Runs; ++r) {
        TVLBitmap copy;
        copy.MinFileSize = Source.MinFileSize;
        ReleaseKeptLargeBlocks();
        times.push_back(ElapsedMs([&] {
            if (!copy.AllocateForOverwrite(w, h, Source.GetPixelFormat())) std::exit(1);
            RunInBands(h, 64, [&](int32_t First, int32_t Last) { Fill(copy, First, Last); });
        }));
    }
    const double median = Median(times);
    std::printf("%-18s %2d %5dx%-5d %9.1f  %s\n", Name, ThreadsOf(Threads), w, h, median,
                load.c_str());
    std::fflush(stdout);
    return median;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [RUNS] [FILTER]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string filter = argc > 3 ? argv[3] : "";
    TVLBitmap source;
    source.MinFileSize = INT64_MAX; // in memory
    if (!source.Allocate(SourceWidth, SourceHeight, vl24RGB)) return 1;
    FillSynthetic(source);
    if (!std::filesystem::exists(folder / "source.ppm")) WritePpm(source, folder / "source.ppm");
    const TCase cases[] = {
        {"rotate90", false, 90, false, 0, 1},         {"rotate90-undo", true, 90, false, 0, 1},
        {"rotate17-nearest", false, 17, false, 0, 1}, {"rotate17-shears", false, 17, true, 0, 1},
        {"rotate17-bilinear", false, 17, true, 1, 1}, {"rotate17-bilinear", false, 17, true, 1, 0},
        {"rotate17-bicubic", false, 17, true, 2, 1},  {"rotate17-bicubic", false, 17, true, 2, 0},
    };
    for (const TCase& c : cases)
        if (std::string(c.Name).find(filter) != std::string::npos) Run(c, source, runs);
    source.FreeImage(true);
    // The 24-bit picture, then the same bytes as 32-bit pixels (three quarters as many).
    const struct {
        TVLPixelFormat Format;
        int32_t Width;
        const char* Suffix;
    } larges[] = {{vl24RGB, LargeWidth, ""}, {vl32RGB, LargeWidth * 3 / 4, "-32"}};
    for (const auto& l : larges) {
        const std::string sfx = l.Suffix;
        if (("rotate90-100mp" + sfx + " pass100" + sfx + " transpose100" + sfx + " pass-ratio" +
             sfx + " transpose-ratio" + sfx)
                .find(filter) == std::string::npos)
            continue;
        TVLBitmap large;
        large.MinFileSize = INT64_MAX;
        if (!large.Allocate(l.Width, LargeHeight, l.Format)) return 1;
        FillSynthetic(large);
        const int32_t bytes = large.GetBitCount() / 8;
        std::vector<const uint8_t*> rows(LargeHeight);
        for (int32_t y = 0; y < LargeHeight; ++y)
            rows[y] = large.GetScanline(y);
        const auto rowBytes = static_cast<size_t>(large.GetRowLen());
        // One pass: the rows copied as they are.
        const auto copyRows = [&](TVLBitmap& Copy, int32_t First, int32_t Last) {
            for (int32_t y = First; y < Last; ++y)
                std::memcpy(Copy.GetScanline(y), rows[y], rowBytes);
        };
        // A plain transpose, as a quarter turn to the left: destination row y from source column
        // W - 1 - y, one pixel of each source row after the other.
        const auto transposeRows = [&](TVLBitmap& Copy, int32_t First, int32_t Last) {
            for (int32_t y = First; y < Last; ++y) {
                uint8_t* d = Copy.GetScanline(y);
                const size_t sx = static_cast<size_t>(l.Width - 1 - y) * bytes;
                for (int32_t x = 0; x < LargeHeight; ++x)
                    std::memcpy(d + static_cast<size_t>(x) * bytes, rows[x] + sx, bytes);
            }
        };
        const std::string pass = "pass100" + sfx, transpose = "transpose100" + sfx;
        const std::string turnName = "rotate90-100mp" + sfx;
        for (int32_t threads : {1, 0}) {
            const double passMs = RunPass(pass.c_str(), large, threads, runs, false, copyRows);
            const double plain =
                RunPass(transpose.c_str(), large, threads, runs, true, transposeRows);
            const double turn =
                Run({turnName.c_str(), false, 90, false, 0, threads}, large, runs, true);
            std::printf("%-18s %2d %15s %9.2f\n", ("pass-ratio" + sfx).c_str(), ThreadsOf(threads),
                        "", turn / passMs);
            std::printf("%-18s %2d %15s %9.2f\n", ("transpose-ratio" + sfx).c_str(),
                        ThreadsOf(threads), "", turn / plain);
            std::fflush(stdout);
        }
    }
    return 0;
}
