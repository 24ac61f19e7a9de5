// Times a frame of a 1920 x 1080 raster image control on the off-screen platform: every one of
// its 1, 20 or 200 translucent 64 x 64 bitmap layers moves a few pixels, then the window is
// repainted. Each layer count runs in rmOptimizer and rmDirect beside the same control in
// rmFull.
//
// Usage: sv_bench_raster_image [RUNS]
// Prints one line per layer count: the best ms per frame of RUNS runs in each mode and the
// full-repaint time divided by each optimised one.
#include "BenchTiming.h"
#include "raster/RasterImage.h"
#include "raster/RasterStartup.h"

#include "platform/ui/Forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace raster;

namespace {

constexpr int32_t ViewWidth = 1920;
constexpr int32_t ViewHeight = 1080;
constexpr int FramesPerRun = 20;

void FillPhoto(TBitmap32& Bitmap) {
    Bitmap.SetSize(ViewWidth, ViewHeight);
    TColor32* p = Bitmap.Bits();
    for (int32_t y = 0; y < ViewHeight; ++y)
        for (int32_t x = 0; x < ViewWidth; ++x)
            *p++ = Color32(static_cast<uint8_t>(x * 255 / ViewWidth),
                           static_cast<uint8_t>(y * 255 / ViewHeight),
                           static_cast<uint8_t>(((x ^ y) & 0x3F) * 4));
}

void FillSprite(TBitmap32& Bitmap, TColor32 Tint) {
    Bitmap.SetSize(64, 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            Bitmap.SetPixel(x, y, SetAlpha(Tint, (x + y) * 255 / 126));
    Bitmap.SetDrawMode(dmBlend);
}

// Milliseconds per frame of an image in Mode with Layers moving layers.
double FrameMs(TForm& Form, TRepaintMode Mode, int Layers, int Runs) {
    auto* image = new TImage32(&Form);
    image->SetParent(&Form);
    image->SetBounds(0, 0, ViewWidth, ViewHeight);
    FillPhoto(image->Bitmap());
    std::mt19937 rng(42);
    for (int i = 0; i < Layers; ++i) {
        auto* layer = image->Layers().Add<TBitmapLayer>();
        FillSprite(layer->Bitmap(), rng() | 0xFF000000);
        const auto x = static_cast<float>(rng() % (ViewWidth - 64));
        const auto y = static_cast<float>(rng() % (ViewHeight - 64));
        layer->SetLocation({x, y, x + 64, y + 64});
    }
    image->SetRepaintMode(Mode);
    image->Handle();
    image->Update();
    const double ms = BestMs(Runs, [&] {
        for (int frame = 0; frame < FramesPerRun; ++frame) {
            for (int i = 0; i < Layers; ++i) {
                auto* layer = static_cast<TBitmapLayer*>(image->Layers().GetItem(i));
                TFloatRect r = layer->Location();
                const float dx = r.Right + 3 > ViewWidth ? -r.Left : 3;
                const float dy = r.Bottom + 2 > ViewHeight ? -r.Top : 2;
                OffsetRect(r, dx, dy);
                layer->SetLocation(r);
            }
            Application->ProcessMessages();
            image->Update();
        }
    });
    delete image;
    return ms / FramesPerRun;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    InitializeRasterLibrary();
    {
        TForm form(nullptr);
        form.SetBounds(0, 0, ViewWidth + 40, ViewHeight + 40);
        std::printf("layers full_ms optimizer_ms direct_ms full/optimizer full/direct\n");
        for (const int layers : {1, 20, 200}) {
            const double full = FrameMs(form, rmFull, layers, runs);
            const double optimizer = FrameMs(form, rmOptimizer, layers, runs);
            const double direct = FrameMs(form, rmDirect, layers, runs);
            std::printf("%d %.2f %.2f %.2f %.2f %.2f\n", layers, full, optimizer, direct,
                        full / optimizer, full / direct);
        }
    }
    FinalizeRasterLibrary();
    return 0;
}
