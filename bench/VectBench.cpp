// Painting of the vector-object view: 1,000 mixed objects (lines with and without line-end
// shapes, filled boxes and ellipses, arcs, polylines) drawn onto the back buffer of a
// 1920 x 1080 view at 100 % and 400 %, anti-aliased and not, against pycairo drawing the same
// primitives (bench/vect_cairo_peer.py). Both are timed around the drawing only; the rounds
// alternate the two, and each row gives the medians of the rounds and of their ratios with the
// load. The drawing runs on the calling thread alone, so one figure stands for one thread and
// for all threads. Both processes are held on the processor the benchmark starts on, so that a
// round's ratio compares the two on the same core of a busy machine.
//
// Usage: sv_bench_vect [ROUNDS] [ours|both] [aliased|anti-aliased]; "ours" leaves the peer out
// and a mode keeps the cases of that mode alone (for profiling).
#include "imaging/core/VLCanvas.h"
#include "imaging/views/VLVect.h"
#include "platform/gfx/Bitmap.h"

#include "BenchTiming.h"
#include "PeerPipe.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace {

constexpr int32_t Width = 1920;
constexpr int32_t Height = 1080;
constexpr int32_t ObjectCount = 1000;

// The objects, and the same primitives in the peer's scene format.
void MakeObjects(TVistrelVect& View, std::ofstream& Scene) {
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<int32_t> x(0, Width - 1), y(0, Height - 1), size(8, 80),
        width(1, 5), kind(0, 5), colour(0, 0xFFFFFF);
    for (int32_t i = 0; i < ObjectCount; ++i) {
        TVLVObject o;
        o.X1 = x(rng);
        o.Y1 = y(rng);
        o.X2 = o.X1 + size(rng);
        o.Y2 = o.Y1 + size(rng);
        o.PenWidth = width(rng);
        o.PenColor = static_cast<TColor>(colour(rng));
        const int32_t k = kind(rng);
        const TVLVObjectKind kinds[6] = {vlvkLine,    vlvkLine, vlvkBox,
                                         vlvkEllipse, vlvkArc,  vlvkPolyline};
        o.Kind = kinds[k];
        const auto pen = std::to_string(o.PenWidth) + ' ' + std::to_string(o.PenColor);
        const auto box = std::to_string(o.X1) + ' ' + std::to_string(o.Y1) + ' ' +
                         std::to_string(o.X2) + ' ' + std::to_string(o.Y2) + ' ';
        switch (k) {
        case 1:
            // A line with an arrowhead and an inverted triangle: three primitives for the peer.
            o.BeginShape = 2;
            o.EndShape = 1;
            Scene << "line " << box << pen << '\n';
            Scene << "poly 1 " << o.PenColor << " 1 " << o.PenColor << ' ' << o.X1 << ' ' << o.Y1
                  << ' ' << o.X1 + 14 << ' ' << o.Y1 + 7 << ' ' << o.X1 + 7 << ' ' << o.Y1 + 14
                  << '\n';
            Scene << "poly 1 " << o.PenColor << " 1 " << o.PenColor << ' ' << o.X2 << ' '
                  << o.Y2 - 5 << ' ' << o.X2 << ' ' << o.Y2 + 5 << ' ' << o.X2 - 14 << ' '
                  << o.Y2 - 14 << '\n';
            break;
        case 2:
        case 3:
            o.BrushColor = static_cast<TColor>(colour(rng));
            o.BrushStyle = bsSolid;
            Scene << (k == 2 ? "rect " : "ellipse ") << box << pen << ' ' << o.BrushColor << '\n';
            break;
        case 4:
            o.ArcStart = 0.5;
            o.ArcEnd = 4.0;
            Scene << "arc " << box << pen << " 0.5 4.0\n";
            break;
        case 5: {
            o.RefX1 = o.X1;
            o.RefY1 = o.Y1;
            o.RefX2 = o.X2;
            o.RefY2 = o.Y2;
            Scene << "poly " << pen << " 0 -1";
            for (int32_t p = 0; p < 5; ++p) {
                const TVLVPoint v{o.X1 + (o.X2 - o.X1) * p / 4, p % 2 ? o.Y2 : o.Y1};
                o.PolyPoints.push_back(v);
                Scene << ' ' << v.X << ' ' << v.Y;
            }
            Scene << '\n';
            break;
        }
        default:
            Scene << "line " << box << pen << '\n';
            break;
        }
        View.AddObject(o);
    }
}

// The pycairo peer's request for one drawing at Scale.
std::string CairoRequest(double Scale, bool Antialias) {
    char line[64];
    std::snprintf(line, sizeof line, "%g %d", Scale, Antialias ? 1 : 0);
    return line;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const bool withPeer = !(argc > 2 && std::strcmp(argv[2], "ours") == 0);
    const std::string only = argc > 3 ? argv[3] : "";
    cpu_set_t one;
    CPU_ZERO(&one);
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
    InitializeCanvasUnit();
    TVistrelVect view(nullptr);
    view.OffScreenDrawing = true;
    view.SetBorderStyle(bsNone);
    view.SetBounds(0, 0, Width, Height);
    view.GetVLBitmap()->Allocate(Width, Height, TVLPixelFormat::vl24RGB);
    view.GetVLBitmap()->Fill(clWhite);
    view.Update();

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sv-bench-vect-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto scene = folder / "scene.txt";
    {
        std::ofstream out(scene);
        MakeObjects(view, out);
    }
    TBitmap dest;
    dest.SetPixelFormat(pf24bit);
    dest.SetSize(Width, Height);
    std::optional<TPeerPipe> peer;
    if (withPeer)
        peer.emplace("vect_cairo_peer.py",
                     std::vector<std::string>{scene.string(), std::to_string(Width),
                                              std::to_string(Height)});
    std::printf("%d objects on %d x %d, one thread, medians of %d alternating rounds on processor "
                "%d\n",
                ObjectCount, Width, Height, rounds, cpu);
    std::printf("%-22s %12s %12s %7s  %s\n", "case", "TVistrelVect", "pycairo", "ratio",
                "load (1 5 15 min)");
    for (const bool antialias : {true, false})
        for (const double zoom : {100.0, 400.0}) {
            if (!only.empty() && only != (antialias ? "anti-aliased" : "aliased")) continue;
            view.ObjAntialias = antialias;
            view.SetZoom(zoom);
            view.SetViewXY(0, 0);
            view.UpdateVisibleRect();
            view.UpdateZoomTables();
            auto draw = [&] {
                dest.Canvas()->Brush()->SetColor(clWhite);
                dest.Canvas()->FillRect(TRect(0, 0, Width, Height));
                return ElapsedMs(
                    [&] { view.DrawObjectsToBitmap(view.GetVLBitmap(), false, -1, true, &dest); });
            };
            draw();
            if (peer) peer->Ask(CairoRequest(zoom / 100, antialias));
            std::vector<double> ours, theirs, ratios;
            for (int i = 0; i < rounds; ++i) {
                ours.push_back(draw());
                if (!peer) continue;
                theirs.push_back(peer->Ask(CairoRequest(zoom / 100, antialias)));
                if (theirs.back() > 0) ratios.push_back(ours.back() / theirs.back());
            }
            const std::string name = std::string(antialias ? "anti-aliased" : "aliased") + " " +
                                     std::to_string(static_cast<int>(zoom)) + " %";
            std::printf("%-22s %9.2f ms %9.2f ms %7.2f  %s\n", name.c_str(), Median(ours),
                        Median(theirs), Median(ratios), MachineLoad().c_str());
        }
    peer.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
