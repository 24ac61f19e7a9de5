// Times every transition effect at 1920 x 1080 on one thread, between two photo-like generated
// pictures in a view on the off-screen platform: the frame routine alone, then with the copy of
// each frame to the view, over 33 evenly spaced steps from 0 to 1024. The cross-dissolve frame
// at step 512 is set against Pillow's Image.blend of the same two pictures at 0.5, timed inside
// Python around the call (pil_blend.py).
//
// Usage: sv_bench_transition OUTPUT_FOLDER [RUNS]
// Prints one line per effect: number, name, ms per frame and frames per second without and with
// the copy; then the dissolve against Pillow and their ratio.
#include "BenchTiming.h"
#include "imaging/view/VistrelView.h"
#include "platform/ui/Forms.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr int32_t Width = 1920, Height = 1080;
constexpr int32_t Frames = 33;

// Smooth colour fields with a few soft shapes and sensor-like noise.
void FillPhoto(TVLBitmap& Bitmap, uint32_t Seed) {
    std::mt19937 random(Seed);
    std::normal_distribution<double> noise(0, 3);
    const double phase = Seed * 1.7;
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Width; ++x) {
            const double u = static_cast<double>(x) / Width, v = static_cast<double>(y) / Height;
            const double shade = 0.5 + 0.35 * std::sin(6 * u + phase) * std::cos(4 * v - phase);
            const double rings = 0.15 * std::sin(40 * std::hypot(u - 0.6, v - 0.4) + phase);
            const double values[3] = {110 * (shade + rings) + 40 * v, 200 * shade * (1 - v) + 30,
                                      180 * (1 - shade) * u + 60 * rings + 50};
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] =
                    static_cast<uint8_t>(std::clamp(values[c] + noise(random), 0.0, 255.0));
        }
    }
}

void WriteRgb(const std::filesystem::path& Path, TVLBitmap& Bitmap) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(Width) * Height * 3);
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Width; ++x)
            bytes += {static_cast<char>(row[3 * x + 2]), static_cast<char>(row[3 * x + 1]),
                      static_cast<char>(row[3 * x])};
    }
    std::ofstream(Path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

double PillowBlendMs(const std::filesystem::path& Folder, int Runs) {
    const std::string script = std::filesystem::path(SV_BENCH_DIR) / "pil_blend.py";
    FILE* pipe = popen(
        ("/usr/bin/python3 '" + script + "' '" + Folder.string() + "' " + std::to_string(Runs))
            .c_str(),
        "r");
    if (pipe == nullptr) return -1;
    double ms = -1;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
    return ms;
}

struct TBench {
    TVistrelView& View;
    TVLTransitionEffects& Engine;
    TVLBitmap From, To;

    void Show(TVLBitmap& Picture) {
        View.GetVLBitmap()->Assign(&Picture);
        View.Update();
    }

    bool Start(TVLTransitionType Effect) {
        Show(From);
        if (!Engine.CaptureFrom()) return false;
        Show(To);
        return Engine.Start(Effect);
    }

    // Ms per frame over the steps of a whole transition, best of Runs transitions.
    double FrameMs(TVLTransitionType Effect, bool Copy, int Runs) {
        double best = 1e300;
        for (int i = 0; i < Runs; ++i) {
            if (!Start(Effect)) return -1;
            const double ms = BestMs(1, [&] {
                for (int32_t f = 0; f < Frames; ++f) {
                    Engine.DrawFrame(f * 1024 / (Frames - 1));
                    if (Copy) Engine.PaintFrame();
                }
            });
            Engine.Stop();
            best = std::min(best, ms / Frames);
        }
        return best;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sv_bench_transition OUTPUT_FOLDER [RUNS]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::filesystem::create_directories(folder);
    ReadScreenGlobals();
    TForm form(nullptr);
    form.SetBounds(0, 0, Width + 40, Height + 40);
    auto* view = new TVistrelView(&form);
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    view->SetParent(&form);
    view->SetBounds(0, 0, Width, Height);
    view->Handle();
    TBench bench{*view, *view->TransitionEffects(), {}, {}};
    for (TVLBitmap* b : {&bench.From, &bench.To})
        if (!b->Allocate(Width, Height, TVLPixelFormat::vl24RGB)) return 1;
    FillPhoto(bench.From, 1);
    FillPhoto(bench.To, 2);
    // Pan/zoom from the middle of the new picture out to all of it.
    bench.Engine.SetPanZoom(&bench.To, Rect(480, 270, 1440, 810), Rect(0, 0, Width, Height));

    std::printf("%-4s %-44s %9s %8s %9s %8s\n", "no", "effect", "frame ms", "fps", "+copy ms",
                "fps");
    double worst = 0;
    for (int32_t e = 1; e <= vlttPanZoom; ++e) {
        const auto effect = static_cast<TVLTransitionType>(e);
        const double alone = bench.FrameMs(effect, false, runs);
        const double copied = bench.FrameMs(effect, true, runs);
        worst = std::max(worst, copied);
        std::printf("%-4d %-44s %9.2f %8.0f %9.2f %8.0f\n", e,
                    e <= 163 ? Effects[e - 1].Name : "Pan/zoom", alone, 1000 / alone, copied,
                    1000 / copied);
    }
    std::printf("slowest frame with the copy: %.2f ms\n", worst);

    if (!bench.Start(vlttCrossDissolve)) return 1;
    const double dissolve = BestMs(runs * 10, [&] { bench.Engine.DrawFrame(512); });
    bench.Engine.Stop();
    WriteRgb(folder / "transition-from.rgb", bench.From);
    WriteRgb(folder / "transition-to.rgb", bench.To);
    const double pillow = PillowBlendMs(folder, runs * 10);
    std::printf("%-26s %10s %10s %8s\n", "case", "engine ms", "Pillow ms", "ratio");
    std::printf("%-26s %10.2f %10.2f %8.2f\n", "dissolve 1920x1080", dissolve, pillow,
                pillow > 0 ? dissolve / pillow : 0.0);
    return 0;
}
