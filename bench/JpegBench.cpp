// Times, in memory, the JPEG reader on a 24-megapixel 4:2:0 JPEG of a synthetic photograph
// (cjpeg -quality 90), full size and at 1/8, against a plain loop over the JPEG library with the
// same settings (blue-green-red rows, integer DCT, same scale) into one buffer kept between runs.
// Ours reads into the viewer's bitmap (emptied with its storage kept before each picture, as the
// viewer steps), into a fresh bitmap for each picture (whose storage the library may take from
// the one the last picture gave back), and into a class-library bitmap. Also times djpeg's whole
// command on the same file, for scale only.
//
// Usage: sv_bench_jpeg OUTPUT_FOLDER [ROUNDS]
// Prints one line per case and thread setting: name, output size, the median of ROUNDS rounds
// (at least 3) in ms, for our cases the medians of the per-round ratios to the peer of the
// wall-clock time and of the process's CPU time (which holds still on a loaded machine, where a
// call may wait for a processor), and the machine's load. Rounds alternate which side goes
// first.
#include "BenchTiming.h"
#include "PhotoFile.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/VLJpeg.h"

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int32_t Width = 6000;
constexpr int32_t Height = 4000;

// The peer: the JPEG library read straight from memory into one buffer of rows.
void PeerDecode(const std::vector<uint8_t>& Jpeg, unsigned Denominator, std::vector<uint8_t>& Out,
                int32_t& OutWidth, int32_t& OutHeight) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    info.scale_num = 1;
    info.scale_denom = Denominator;
    jpeg_start_decompress(&info);
    OutWidth = static_cast<int32_t>(info.output_width);
    OutHeight = static_cast<int32_t>(info.output_height);
    const size_t stride = static_cast<size_t>(OutWidth) * 3;
    Out.resize(stride * OutHeight);
    std::vector<JSAMPROW> rows(OutHeight);
    for (int32_t y = 0; y < OutHeight; ++y)
        rows[y] = Out.data() + stride * y;
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows.data() + info.output_scanline,
                            info.output_height - info.output_scanline);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

// Wall-clock and process CPU milliseconds of one call.
struct TTimed {
    double Ms = 0;
    double CpuMs = 0;
};

TTimed Timed(const std::function<void()>& Work) {
    const std::clock_t cpu = std::clock();
    const double ms = ElapsedMs(Work);
    return {ms, 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
}

double ShellMs(int Runs, const std::string& Command) {
    return BestMs(Runs, [&] { [[maybe_unused]] int rc = std::system(Command.c_str()); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sv_bench_jpeg OUTPUT_FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
    const std::string ppm = (folder / "jpeg-photo.ppm").string();
    const std::string jpg = (folder / "jpeg-photo.jpg").string();
    std::filesystem::create_directories(folder);
    WritePhoto(ppm, Width, Height);
    if (std::system(("cjpeg -quality 90 -outfile '" + jpg + "' '" + ppm + "'").c_str()) != 0) {
        std::fprintf(stderr, "sv_bench_jpeg: cjpeg failed (libjpeg-turbo-progs)\n");
        return 1;
    }
    std::vector<uint8_t> jpeg;
    {
        std::ifstream in(jpg, std::ios::binary);
        jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    TMemoryStream stream;
    stream.Write(jpeg.data(), static_cast<int32_t>(jpeg.size()));

    const struct {
        const char* Name;
        TVLJpegScale Scale;
        unsigned Denominator;
    } scales[] = {{"full", jsFull, 1}, {"eighth", jsEighth, 8}};
    const char* const targets[] = {"viewer", "fresh", "tbitmap"};
    for (const int32_t threads : {1, 0}) {
        VLThreadCount = threads;
        for (const auto& s : scales) {
            std::vector<uint8_t> buffer;
            int32_t w = 0, h = 0;
            TVLBitmap viewer, classBitmap;
            viewer.SetLocation(TVLLocation::vlMemory);
            classBitmap.SetLocation(TVLLocation::vlTBitmap);
            std::vector<double> peer, ours[3];
            bool aborted = false;
            const auto read = [&](TVLBitmap& Bitmap) {
                stream.SetPosition(0);
                TIOParamsVals params;
                params.JpegScale = s.Scale;
                TVLProgressRecord progress{{}, nullptr, 0, 0, 0, &aborted};
                ReadJPEGStream(stream, nullptr, Bitmap, params, progress, false, false, true, false,
                               true, true, -1, false);
            };
            std::vector<double> ratios[3], cpuRatios[3];
            for (int r = 0; r < runs; ++r) {
                TTimed peerTime, ourTime[3];
                const auto timePeer = [&] {
                    peerTime = Timed([&] { PeerDecode(jpeg, s.Denominator, buffer, w, h); });
                };
                if (r % 2 == 0) timePeer();
                ourTime[0] = Timed([&] {
                    viewer.FreeImageKeepingStorage();
                    read(viewer);
                });
                ourTime[1] = Timed([&] {
                    TVLBitmap fresh;
                    fresh.SetLocation(TVLLocation::vlMemory);
                    read(fresh);
                });
                ourTime[2] = Timed([&] { read(classBitmap); });
                if (r % 2 == 1) timePeer();
                peer.push_back(peerTime.Ms);
                for (int t = 0; t < 3; ++t) {
                    ours[t].push_back(ourTime[t].Ms);
                    ratios[t].push_back(ourTime[t].Ms / peerTime.Ms);
                    cpuRatios[t].push_back(ourTime[t].CpuMs / peerTime.CpuMs);
                }
            }
            const char* threadName = threads == 1 ? "1" : "all";
            const double peerMs = Median(peer);
            std::printf("jpeg-%s-peer %dx%d threads %s %.1f load %s\n", s.Name, w, h, threadName,
                        peerMs, LoadAverage().c_str());
            for (int t = 0; t < 3; ++t)
                std::printf("jpeg-%s-%s %dx%d threads %s %.1f %.3f cpu %.3f load %s%s\n", s.Name,
                            targets[t], viewer.GetWidth(), viewer.GetHeight(), threadName,
                            Median(ours[t]), Median(ratios[t]), Median(cpuRatios[t]),
                            LoadAverage().c_str(), aborted ? " (aborted)" : "");
        }
    }
    std::printf("djpeg-full-command %dx%d %.1f\n", Width, Height,
                ShellMs(runs, "djpeg -dct int -outfile /dev/null '" + jpg + "'"));
    std::printf("djpeg-eighth-command %dx%d %.1f\n", Width / 8, Height / 8,
                ShellMs(runs, "djpeg -dct int -scale 1/8 -outfile /dev/null '" + jpg + "'"));
    std::filesystem::remove(ppm);
    std::filesystem::remove(jpg);
    return 0;
}
