// Times every transition effect at 1920 x 1080 on one thread, between two photo-like generated
// pictures in a view on the off-screen platform: the frame routine alone, then with the copy of
// each frame to the view, over 33 evenly spaced steps from 0 to 1024. The cross-dissolve frame
// at step 512 is set against Pillow's Image.blend of the same two pictures at 0.5, timed inside
// Python around the call (pil_blend.py).
//
// Usage: sv_bench_transition OUTPUT_FOLDER [RUNS [EFFECT...]]
// Prints one line per effect: number, name, ms per frame and frames per second without and with
// the copy; then the dissolve against Pillow and their ratio. Given effect numbers, times only
// those and skips the dissolve (for a profiler).
//
// Usage: sv_bench_transition --busy [ROUNDS] [SPINNERS]
// Starts SPINNERS (8) processes that spin beside it, then times four operations on one of the
// library's threads and on all of them, alternating the two per round: the 33 frames of a
// pan/zoom with their copies to the view, a zoom change of a 24-megapixel picture in the view with
// the viewer's zoom filter, a Lanczos3 resample of that picture to 1920 x 1280 and a bilinear turn
// of a 12-megapixel picture by 17 degrees. Prints per operation the medians of both, the median of
// the per-round ratios (all threads over one), the slowest call on all threads and the load.
#include "BenchTiming.h"
#include "imaging/core/VLResample.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/proc/VLRotateInterpolated.h"
#include "imaging/view/VistrelView.h"
#include "platform/ui/Forms.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// Processes that spin on their own processor share until the object is destroyed (or the
// benchmark dies: the kernel then stops them too).
class TSpinners {
public:
    explicit TSpinners(int Count) {
        for (int i = 0; i < Count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile uint64_t spins = 0;
                for (;;)
                    spins = spins + 1;
            }
            if (pid > 0) FPids.push_back(pid);
        }
    }
    ~TSpinners() {
        for (const pid_t pid : FPids)
            kill(pid, SIGKILL);
        for (const pid_t pid : FPids)
            waitpid(pid, nullptr, 0);
    }
    size_t Count() const { return FPids.size(); }

private:
    std::vector<pid_t> FPids;
};

// Cheap synthetic content for the large pictures: gradients and a fine pattern.
void FillPattern(TVLBitmap& Bitmap) {
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 255 / Bitmap.GetWidth());
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / Bitmap.GetHeight());
            row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) & 0x3F) * 4);
        }
    }
}

struct TBusyOperation {
    const char* Name;
    // Untimed preparation before each call, then the timed call.
    std::function<void()> Prepare;
    std::function<void()> Work;
};

double CallMs(const TBusyOperation& Operation) {
    if (Operation.Prepare) Operation.Prepare();
    const auto start = std::chrono::steady_clock::now();
    Operation.Work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Each operation on one thread and on all, alternating which goes first, Rounds times.
void ReportBusy(const std::vector<TBusyOperation>& Operations, int Rounds) {
    std::printf("%-34s %9s %9s %7s %10s   %s\n", "operation", "1 thr ms", "all ms", "ratio",
                "worst all", "load 1/5/15 min");
    for (const TBusyOperation& op : Operations) {
        std::vector<double> one, all, ratios;
        double worst = 0;
        CallMs(op);
        for (int round = 0; round < Rounds; ++round) {
            double ms[2] = {};
            for (int i = 0; i < 2; ++i) {
                const int threads = (round + i) % 2 == 0 ? 1 : 0;
                VLThreadCount = threads;
                ms[threads] = CallMs(op);
            }
            one.push_back(ms[1]);
            all.push_back(ms[0]);
            ratios.push_back(ms[0] / ms[1]);
            worst = std::max(worst, ms[0]);
        }
        std::printf("%-34s %9.2f %9.2f %7.2f %10.2f   %s\n", op.Name, Median(one), Median(all),
                    Median(ratios), worst, MachineLoad().c_str());
        std::fflush(stdout);
    }
    VLThreadCount = 0;
}

// A borderless view of the benchmark's size on Form, its window made.
TVistrelView* MakeView(TForm& Form) {
    Form.SetBounds(0, 0, Width + 40, Height + 40);
    auto* view = new TVistrelView(&Form);
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    view->SetParent(&Form);
    view->SetBounds(0, 0, Width, Height);
    view->Handle();
    return view;
}

// The two pictures a transition runs between, of the view's size.
bool AllocatePictures(TBench& Bench) {
    for (TVLBitmap* b : {&Bench.From, &Bench.To})
        if (!b->Allocate(Width, Height, TVLPixelFormat::vl24RGB)) return false;
    return true;
}

} // namespace

int RunBusy(int Rounds, int SpinnerCount) {
    // The spinners start before the toolkit and the pools start threads.
    const TSpinners spinners(SpinnerCount);
    ReadScreenGlobals();
    TForm form(nullptr);
    TVistrelView* view = MakeView(form);
    TBench bench{*view, *view->TransitionEffects(), {}, {}};
    if (!AllocatePictures(bench)) return 1;
    FillPattern(bench.From);
    FillPattern(bench.To);
    bench.Engine.SetPanZoom(&bench.To, Rect(480, 270, 1440, 810), Rect(0, 0, Width, Height));
    if (!bench.Start(vlttPanZoom)) return 1;

    TVLBitmap large, resampled, turned;
    if (!large.Allocate(6000, 4000, TVLPixelFormat::vl24RGB) ||
        !resampled.Allocate(1920, 1280, TVLPixelFormat::vl24RGB))
        return 1;
    FillPattern(large);
    TVLBitmap medium;
    if (!medium.Allocate(4240, 2832, TVLPixelFormat::vl24RGB)) return 1;
    FillPattern(medium);
    int32_t zoomStep = 0;
    std::printf("%zu spinning processes beside the benchmark, %d rounds\n", spinners.Count(),
                Rounds);
    const std::vector<TBusyOperation> operations = {
        {"pan/zoom 33 frames + copies 1920x1080", nullptr,
         [&] {
             for (int32_t frame = 0; frame < Frames; ++frame) {
                 bench.Engine.DrawFrame(frame * 1024 / (Frames - 1));
                 bench.Engine.PaintFrame();
             }
         }},
        {"resample 24 MP Lanczos3 to 1920", nullptr,
         [&] { _ResampleEx(large, resampled, rfLanczos3); }},
        {"rotate 12 MP bilinear 17 deg", [&] { turned.Assign(&medium); },
         [&] { RotateInterpolated24(turned, 17, clWhite, 1); }},
        {"zoom change 24 MP fast linear",
         [&] {
             if (zoomStep == 0) {
                 bench.Engine.Stop();
                 view->GetVLBitmap()->Assign(&large);
                 view->SetZoomFilter(rfFastLinear);
                 view->Update();
                 view->Fit();
                 view->Paint();
             }
         },
         [&] {
             view->SetZoom(++zoomStep % 2 == 0 ? 25 : 26);
             view->Paint();
         }},
    };
    ReportBusy(operations, Rounds);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--busy")
        return RunBusy(argc > 2 ? std::max(1, std::atoi(argv[2])) : 9,
                       argc > 3 ? std::max(0, std::atoi(argv[3])) : 8);
    if (argc < 2) {
        std::fprintf(stderr, "usage: sv_bench_transition OUTPUT_FOLDER [RUNS [EFFECT...]]\n"
                             "       sv_bench_transition --busy [ROUNDS] [SPINNERS]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::filesystem::create_directories(folder);
    ReadScreenGlobals();
    TForm form(nullptr);
    TVistrelView* view = MakeView(form);
    TBench bench{*view, *view->TransitionEffects(), {}, {}};
    if (!AllocatePictures(bench)) return 1;
    FillPhoto(bench.From, 1);
    FillPhoto(bench.To, 2);
    // Pan/zoom from the middle of the new picture out to all of it.
    bench.Engine.SetPanZoom(&bench.To, Rect(480, 270, 1440, 810), Rect(0, 0, Width, Height));

    std::printf("%-4s %-44s %9s %8s %9s %8s\n", "no", "effect", "frame ms", "fps", "+copy ms",
                "fps");
    std::vector<int32_t> chosen;
    for (int i = 3; i < argc; ++i)
        chosen.push_back(std::clamp(std::atoi(argv[i]), 1, int32_t{vlttPanZoom}));
    if (chosen.empty())
        for (int32_t e = 1; e <= vlttPanZoom; ++e)
            chosen.push_back(e);
    double worst = 0;
    for (const int32_t e : chosen) {
        const auto effect = static_cast<TVLTransitionType>(e);
        const double alone = bench.FrameMs(effect, false, runs);
        const double copied = bench.FrameMs(effect, true, runs);
        worst = std::max(worst, copied);
        std::printf("%-4d %-44s %9.2f %8.0f %9.2f %8.0f\n", e,
                    e <= 163 ? Effects[e - 1].Name : "Pan/zoom", alone, 1000 / alone, copied,
                    1000 / copied);
    }
    std::printf("slowest frame with the copy: %.2f ms\n", worst);
    if (argc > 3) return 0;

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
