// Painting of the vector-object view: 2,000 mixed objects (lines with and without line-end
// shapes, filled boxes and ellipses, arcs, polylines) drawn onto the back buffer of a
// 1000 x 750 view at 100 % and 400 %, against pycairo drawing the same primitives
// (bench/vect_cairo_peer.py). Both are timed around the drawing only.
#include "imaging/core/VLCanvas.h"
#include "imaging/views/VLVect.h"
#include "platform/gfx/Bitmap.h"

#include "BenchTiming.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int32_t Width = 1000;
constexpr int32_t Height = 750;
constexpr int32_t ObjectCount = 2000;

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

double PeerMs(const std::filesystem::path& Scene, double Scale, int Runs) {
    const std::string script = std::filesystem::path(SV_BENCH_DIR) / "vect_cairo_peer.py";
    const std::string command = "/usr/bin/python3 '" + script + "' '" + Scene.string() + "' " +
                                std::to_string(Width) + ' ' + std::to_string(Height) + ' ' +
                                std::to_string(Scale) + ' ' + std::to_string(Runs);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double ms = -1;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
    std::printf("%d objects on %d x %d, best of %d runs\n", ObjectCount, Width, Height, runs);
    for (const double zoom : {100.0, 400.0}) {
        view.SetZoom(zoom);
        view.SetViewXY(0, 0);
        view.UpdateVisibleRect();
        view.UpdateZoomTables();
        double best = 1e300;
        for (int i = 0; i < runs; ++i) {
            dest.Canvas()->Brush()->SetColor(clWhite);
            dest.Canvas()->FillRect(TRect(0, 0, Width, Height));
            best =
                std::min(best, BestMs(1, [&] {
                             view.DrawObjectsToBitmap(view.GetVLBitmap(), false, -1, true, &dest);
                         }));
        }
        const double peer = PeerMs(scene, zoom / 100, runs);
        std::printf("zoom %3.0f%%: TVistrelVect %.2f ms, pycairo %.2f ms, ratio %.2f\n", zoom, best,
                    peer, peer > 0 ? best / peer : 0.0);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
