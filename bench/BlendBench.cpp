// Times the raster library's MergeLine in each of its forms (the plain loop, SSE2 and, where the
// processor has it, AVX2, which the library binds then) and BlendLineEx over a 1920 x 1080 buffer
// of mixed alpha, row by row, and writes the same pixels (foreground and background as RGBA bytes)
// for the Pillow peer (blend_peer.py). The line routines run on the caller's thread only, as
// Pillow's alpha_composite does: there is no threaded form to time.
//
// Usage: sv_bench_blend OUTPUT_FOLDER [RUNS]
// Prints "load" and the machine's load averages, then one line per case: name, size and the
// median time of RUNS runs in ms.
#include "BenchTiming.h"
#include "RgbaFile.h"

#include "raster/RasterBlend.h"
#include "raster/RasterStartup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace raster;

namespace {

constexpr int32_t Width = 1920, Height = 1080;

// Alpha spread over its whole range, a quarter of the pixels opaque or fully transparent so that
// the quick outs are met as in real pictures.
std::vector<TColor32> MixedPixels(uint32_t Seed) {
    std::mt19937 random(Seed);
    std::vector<TColor32> pixels(static_cast<size_t>(Width) * Height);
    for (TColor32& p : pixels) {
        const uint32_t kind = random() % 8;
        const uint32_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : random() & 0xFF;
        p = (alpha << 24) | (random() & 0xFFFFFF);
    }
    return pixels;
}

template <class Run>
void Case(const char* Name, const std::vector<TColor32>& Foreground,
          const std::vector<TColor32>& Background, int Runs, Run run) {
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i) {
        std::vector<TColor32> dst = Background;
        const auto start = std::chrono::steady_clock::now();
        for (int32_t y = 0; y < Height; ++y)
            run(Foreground.data() + static_cast<size_t>(y) * Width,
                dst.data() + static_cast<size_t>(y) * Width);
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %dx%d %.2f\n", Name, Width, Height, times[times.size() / 2]);
}

// MergeLine bound to Form; skipped when the processor lacks it.
void MergeCase(const char* Name, TMergeLineForm Form, const std::vector<TColor32>& Foreground,
               const std::vector<TColor32>& Background, int Runs) {
    if (BindMergeLine(Form) != Form) return;
    Case(Name, Foreground, Background, Runs,
         [](const TColor32* src, TColor32* dst) { MergeLine(src, dst, Width); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    InitializeRasterLibrary();
    const std::vector<TColor32> foreground = MixedPixels(1), background = MixedPixels(2);
    WriteRgba(folder + "/blend-foreground.rgba", foreground.data(), int64_t(foreground.size()));
    WriteRgba(folder + "/blend-background.rgba", background.data(), int64_t(background.size()));
    std::printf("load %s\n", MachineLoad().c_str());
    MergeCase("merge-line-plain", mlPlain, foreground, background, runs);
    MergeCase("merge-line-sse2", mlSSE2, foreground, background, runs);
    MergeCase("merge-line-avx2", mlAVX2, foreground, background, runs);
    BindMergeLine(mlAVX2);
    Case("blend-line-ex", foreground, background, runs,
         [](const TColor32* src, TColor32* dst) { BlendLineEx(src, dst, Width, 255); });
    Case("blend-line-ex-c0", foreground, background, runs,
         [](const TColor32* src, TColor32* dst) { BlendLineEx(src, dst, Width, 0xC0); });
    FinalizeRasterLibrary();
    return 0;
}
