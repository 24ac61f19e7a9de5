// Times the raster library's 30-degree rotation of a 2000 x 2000 photo-like bitmap through a
// transformation (TNearestResampler and TLinearResampler) and its 3 x 3 convolution, around the
// call only, single-threaded, against Pillow's Image.rotate and ImageFilter.Kernel on the same
// pixels (raster_transform_peer.py, run from here).
//
// Usage: sv_bench_raster_transform OUTPUT_FOLDER [RUNS]
// Prints one line per case: our best time of RUNS runs, Pillow's, and the ratio.
#include "BenchTiming.h"
#include "RgbaFile.h"

#include "raster/RasterOrdinalMaps.h"
#include "raster/RasterResamplers.h"
#include "raster/RasterStartup.h"
#include "raster/RasterTransforms.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace raster;

namespace {

constexpr int32_t Side = 2000;

// Smooth gradients with fine texture, as in a photograph.
void FillPhoto(TBitmap32& Bitmap) {
    for (int32_t y = 0; y < Side; ++y)
        for (int32_t x = 0; x < Side; ++x) {
            auto channel = [&](double a, double b) {
                const double v =
                    128 + 90 * std::sin(x * a + y * b) + 30 * std::sin(x * 0.9 + y * 0.7);
                return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
            };
            Bitmap.SetPixel(x, y,
                            0xFF000000u | channel(0.003, 0.006) << 16 | channel(0.006, 0.002) << 8 |
                                channel(0.0015, 0.009));
        }
}

// Pillow's best times by case name; empty when the peer could not run.
std::map<std::string, double> PillowMs(const std::string& Folder, int Runs) {
    const std::string script =
        (std::filesystem::path(SV_BENCH_DIR) / "raster_transform_peer.py").string();
    const std::string command =
        "/usr/bin/python3 '" + script + "' '" + Folder + "' " + std::to_string(Runs);
    std::map<std::string, double> times;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return times;
    char name[64];
    double ms = 0;
    while (std::fscanf(pipe, "%63s %lf", name, &ms) == 2)
        times[name] = ms;
    pclose(pipe);
    return times;
}

double RotateMs(TBitmap32& Src, int Runs) {
    TBitmap32 dst;
    dst.SetSize(Side, Side);
    TAffineTransformation rotation;
    rotation.SetSrcRect(FloatRect(0, 0, Side, Side));
    rotation.Rotate(Side / 2.0f, Side / 2.0f, 30);
    return BestMs(Runs, [&] { Transform(dst, Src, rotation); });
}

double ConvolveMs(TBitmap32& Src, int Runs) {
    TBitmap32 dst;
    TIntegerMap kernel;
    kernel.SetSize(3, 3);
    const int32_t sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    // Weights in 1/256 units (the convolver shifts the sums right by 8).
    for (int32_t i = 0; i < 9; ++i)
        kernel.SetValue(i % 3, i / 3, sharpen[i] * 256);
    return BestMs(Runs, [&] { Convolve(Src, dst, kernel, 1, 1); });
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::filesystem::create_directories(folder);
    InitializeRasterLibrary();
    {
        TBitmap32 src;
        src.SetSize(Side, Side);
        FillPhoto(src);
        const std::string pixels = folder + "/transform-source.rgba";
        WriteRgba(pixels, src);
        std::map<std::string, double> ours;
        new TNearestResampler(&src);
        ours["rotate-nearest"] = RotateMs(src, runs);
        new TLinearResampler(&src);
        ours["rotate-linear"] = RotateMs(src, runs);
        ours["convolve-3x3"] = ConvolveMs(src, runs);
        const std::map<std::string, double> peer = PillowMs(folder, runs);
        std::filesystem::remove(pixels);
        std::printf("%-16s %10s %10s %8s\n", "case", "ours ms", "Pillow ms", "ratio");
        for (const auto& [name, ms] : ours) {
            const auto it = peer.find(name);
            const double pillow = it != peer.end() ? it->second : -1;
            std::printf("%-16s %10.1f %10.1f %8.2f\n", name.c_str(), ms, pillow,
                        pillow > 0 ? ms / pillow : 0.0);
        }
    }
    FinalizeRasterLibrary();
    return 0;
}
