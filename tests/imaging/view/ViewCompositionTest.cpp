// Layer composition against a per-pixel reference written here, the background skip test and
// the treatment of what lies outside layer 0.
#include "imaging/view/ViewComposition.h"

#include "imaging/view/ViewBackground.h"
#include "platform/gfx/Bitmap.h"
#include "tests/imaging/view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using enum TVLPixelFormat;

// A solid rectangular layer in image coordinates; Alpha fills the whole alpha channel with one
// value, and the effective weight is the smaller of Alpha and Transparency.
struct TPlainLayer {
    int32_t X, Y, W, H;
    TVLRGB Color;
    int32_t Alpha;        // -1: no alpha channel
    int32_t Transparency; // 255 opaque
};

// Each channel is round((P*W + D*(255-W))/255); for example D=255, P=0, W=128 gives round(127) =
// 127, and W=255 returns P unchanged.
TVLRGB BlendReference(TVLRGB D, TVLRGB P, int32_t W) {
    const auto mix = [W](int a, int b) {
        return static_cast<uint8_t>(std::lround((b * W + a * (255.0 - W)) / 255.0));
    };
    return TVLRGB{mix(D.b, P.b), mix(D.g, P.g), mix(D.r, P.r)};
}

// A tolerance of one per channel absorbs the difference between the renderer's integer rounding
// and the lround of the reference.
bool Near(TVLRGB A, TVLRGB B) {
    return std::abs(A.b - B.b) <= 1 && std::abs(A.g - B.g) <= 1 && std::abs(A.r - B.r) <= 1;
}

// EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that returns
// a value; the buffer starts black.
std::unique_ptr<TVLBitmap> MakeBuffer(int32_t W, int32_t H) {
    auto dest = std::make_unique<TVLBitmap>();
    dest->SetLocation(TVLLocation::vlTBitmap);
    EXPECT_TRUE(dest->Allocate(W, H, vl24RGB));
    dest->Fill(0x000000);
    return dest;
}

} // namespace

// An opaque base, a blue layer with alpha 128 and a green layer with transparency 200, checked at
// 100, 50 and 250 percent zoom.
TEST(Composition, StackedLayersAtSeveralZoomsMatchAPerPixelReference) {
    const TVLRGB white{255, 255, 255};
    const std::vector<TPlainLayer> layers = {{0, 0, 20, 16, TVLRGB{200, 0, 0}, -1, 255},
                                             {4, 3, 8, 6, TVLRGB{0, 0, 220}, 128, 255},
                                             {10, 8, 6, 6, TVLRGB{0, 180, 0}, -1, 200}};
    for (double zoom : {100.0, 50.0, 250.0}) {
        SCOPED_TRACE(zoom);
        auto view = MakeOffScreenView(40, 30);
        view->SetBackground(0xFFFFFF);
        // Layer 0's rectangle sets the image size, and its bitmap is filled with the colour that
        // layers[0].Color holds.
        SetImageSize(*view, layers[0].W, layers[0].H);
        view->GetVLBitmap()->Fill(0xC80000); // blue 200
        for (size_t i = 1; i < layers.size(); ++i) {
            view->AddLayer();
            const TPlainLayer& p = layers[i];
            TVLLayer& layer = *view->GetCurrentLayer();
            ASSERT_TRUE(layer.Bitmap()->Allocate(p.W, p.H, vl24RGB));
            for (int32_t y = 0; y < p.H; ++y)
                for (int32_t x = 0; x < p.W; ++x)
                    layer.Bitmap()->SetPixelRGB(x, y, p.Color);
            // With Alpha -1 no alpha channel is created, so only Transparency weights that layer.
            if (p.Alpha >= 0) layer.Bitmap()->GetAlphaChannel()->Fill(p.Alpha);
            layer.PosX = p.X;
            layer.PosY = p.Y;
            layer.Transparency = p.Transparency;
        }
        view->SetZoom(zoom);
        // The view is updated after the zoom so that OffsetX, OffsetY, ViewX and ViewY are current
        // when they are read below.
        view->Update();
        auto dest = MakeBuffer(40, 30);
        view->ComposeBackBuffer(*dest, false, true, nullptr);
        // A client pixel maps to image coordinates as (client - offset + view) / f; at 50 percent
        // one client pixel spans two image pixels.
        const double f = zoom / 100;
        const int32_t ox = view->OffsetX(), oy = view->OffsetY();
        // The layers covering image point (IX, IY).
        const auto covered = [&](double IX, double IY, size_t L) {
            const TPlainLayer& p = layers[L];
            return IX >= p.X && IX < p.X + p.W && IY >= p.Y && IY < p.Y + p.H;
        };
        int32_t checked = 0;
        for (int32_t cy = 0; cy < 30; ++cy)
            for (int32_t cx = 0; cx < 40; ++cx) {
                // Both ends of the client pixel in image coordinates must agree on every
                // layer's coverage; pixels on a layer edge are left to the renderer.
                const double ix0 = (cx - ox + view->ViewX()) / f;
                const double iy0 = (cy - oy + view->ViewY()) / f;
                // The far corner is pulled in by 1e-6, so a pixel that ends exactly on a layer
                // edge is not counted as crossing it.
                const double ix1 = (cx + 1 - ox + view->ViewX()) / f - 1e-6;
                const double iy1 = (cy + 1 - oy + view->ViewY()) / f - 1e-6;
                bool clear = true;
                for (size_t l = 0; l < layers.size(); ++l)
                    clear = clear && covered(ix0, iy0, l) == covered(ix1, iy1, l) &&
                            covered(ix0, iy0, l) == covered(ix0, iy1, l) &&
                            covered(ix0, iy0, l) == covered(ix1, iy0, l);
                // Pixels where any layer's coverage differs between corners are skipped, because
                // their value depends on how the renderer samples.
                if (!clear) continue;
                TVLRGB expected = white;
                for (size_t l = 0; l < layers.size(); ++l) {
                    if (!covered(ix0, iy0, l)) continue;
                    const TPlainLayer& p = layers[l];
                    // For example, layer 1 weighs min(255, 128) = 128 and layer 2 weighs min(200,
                    // 255) = 200; layer 0 replaces the white start outright.
                    const int32_t w = std::min(p.Transparency, p.Alpha < 0 ? 255 : p.Alpha);
                    expected = l == 0 ? p.Color : BlendReference(expected, p.Color, w);
                }
                const TVLRGB got = dest->GetPixelRGB(cx, cy);
                ++checked;
                EXPECT_TRUE(Near(got, expected))
                    << cx << "," << cy << " got " << int(got.r) << "," << int(got.g) << ","
                    << int(got.b) << " expected " << int(expected.r) << "," << int(expected.g)
                    << "," << int(expected.b);
            }
        // The minimum count keeps the edge skipping from making the check pass on almost no
        // pixels.
        EXPECT_GT(checked, 600);
    }
}

// The previous frame sits in dest, so if the background is wrongly skipped it shows through; when
// it is painted, white under the black layer lifts b above 100, and opaque plain copying gives
// exact black.
TEST(Composition, BackgroundIsSkippedOnlyUnderAPlainOpaqueLayerZero) {
    struct TCase {
        const char* Name;
        int32_t Transparency;
        TVLRenderOperation Operation;
        bool ExpectBackground;
    };
    const TCase cases[] = {{"opaque copy", 255, vlroCopy, false},
                           {"half transparent", 128, vlroCopy, true},
                           {"blend operation", 255, vlroAdd, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto view = MakeOffScreenView(20, 10);
        view->SetBackground(0xFFFFFF);
        // The 30 x 20 image is larger than the 20 x 10 client, so layer 0 covers every client
        // pixel.
        SetImageSize(*view, 30, 20);
        view->GetVLBitmap()->Fill(0x000000);
        view->GetLayer(0)->Transparency = c.Transparency;
        view->GetLayer(0)->Operation = c.Operation;
        auto dest = MakeBuffer(20, 10);
        dest->Fill(0x0000FF); // the previous frame, red
        view->ComposeBackBuffer(*dest, false, true, nullptr);
        const TVLRGB p = dest->GetPixelRGB(5, 5);
        if (c.ExpectBackground)
            EXPECT_GT(p.b, 100) << "the previous frame showed through";
        else
            EXPECT_EQ(p, (TVLRGB{0, 0, 0}));
    }
}

// The background is painted only around an opaque picture and only inside the clip; there its
// pixels equal the style painted over the whole area, whether the solid style's rows are written
// straight into the buffer or the style is drawn through the canvas. Under a see-through picture
// the background is painted in full.
TEST(Composition, BackgroundAroundThePictureEqualsTheStylePaintedWhole) {
    struct TCase {
        const char* Name;
        TVLBackgroundStyle Style;
        TColor Color;
        int32_t Transparency;
    };
    const TCase cases[] = {{"solid", vlbsSolid, 0x204080, 255},
                           {"solid system colour", vlbsSolid, clBtnFace, 255},
                           {"solid under a see-through picture", vlbsSolid, 0x204080, 128},
                           {"hatch", vlbsDiagCross, 0x204080, 255},
                           {"diagonals", vlbsDiagonals, 0x204080, 255},
                           {"gradient", vlbsGradient, 0x204080, 255}};
    constexpr int32_t W = 31, H = 21;
    // The value that the pre-fill of dest reads back as; every pixel outside the clip must keep
    // it.
    constexpr TVLRGB sentinel{0, 0, 255};
    // Clip rectangles are inclusive, as the inClip test shows; the first covers the whole area and
    // the last lies inside the picture box.
    const TRect clips[] = {{0, 0, W - 1, H - 1}, {3, 2, 24, 15}, {12, 9, 16, 11}};
    for (const TCase& c : cases)
        for (const bool clipped : {false, true})
            for (const TRect& clip : clips) {
                // The unclipped run is made only once, with the first entry, whose inclusive
                // rectangle covers every pixel, so the zone checks still hold.
                if (!clipped && &clip != clips) continue;
                SCOPED_TRACE(testing::Message() << c.Name << " clip " << clipped << " " << clip.Left
                                                << "," << clip.Top);
                auto view = MakeOffScreenView(W, H);
                view->SetBackgroundStyle(c.Style);
                view->SetBackground(c.Color);
                SetImageSize(*view, 11, 7);
                TVLBitmap& picture = *view->GetVLBitmap();
                for (int32_t y = 0; y < 7; ++y)
                    for (int32_t x = 0; x < 11; ++x)
                        picture.SetPixelRGB(
                            x, y,
                            TVLRGB{static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30), 99});
                view->GetLayer(0)->Transparency = c.Transparency;
                auto dest = MakeBuffer(W, H);
                dest->Fill(0x0000FF);
                view->ComposeBackBuffer(*dest, false, true, clipped ? &clip : nullptr);
                const TRect box = view->GetLayer(0)->ClientRect;
                // The 11 x 7 image centred in 31 x 21 starts at (31-11)/2 = 10 and (21-7)/2 = 7;
                // right and bottom are exclusive, at 21 and 14.
                ASSERT_EQ(box, (TRect{10, 7, 21, 14}));
                TBitmap whole;
                whole.SetPixelFormat(pf24bit);
                whole.SetSize(W, H);
                // The reference starts from the same colour as dest, so styles that leave pixels
                // untouched give equal values.
                whole.Canvas()->Brush()->SetColor(0x0000FF); // hatches leave the rest as it was
                whole.Canvas()->FillRect(TRect{0, 0, W, H});
                // The reference paints the style in one call over the whole W x H area into a
                // separate canvas bitmap, with the picture box passed in.
                DrawViewBackground(0, whole.Canvas(), &whole, c.Style, c.Color, 0, 0, W, H,
                                   box.Left, box.Top, box.Right, box.Bottom, 8, bsSolid,
                                   view->GradientEndColor, nullptr, vlwoNormal);
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x) {
                        const TVLRGB got = dest->GetPixelRGB(x, y);
                        // The 24-bit scanline is read as an array of TVLRGB, which assumes that
                        // the two pixel layouts match.
                        const TVLRGB background = static_cast<const TVLRGB*>(whole.ScanLine(y))[x];
                        const bool inClip =
                            x >= clip.Left && x <= clip.Right && y >= clip.Top && y <= clip.Bottom;
                        const bool inBox =
                            x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
                        if (!inClip) {
                            ASSERT_EQ(got, sentinel) << "outside the clip " << x << "," << y;
                        } else if (!inBox) {
                            ASSERT_EQ(got, background) << "background " << x << "," << y;
                        } else {
                            const TVLRGB p = picture.GetPixelRGB(x - box.Left, y - box.Top);
                            // A see-through picture must equal the reference background blended
                            // with the picture by the layer's transparency.
                            const TVLRGB expected =
                                c.Transparency == 255
                                    ? p
                                    : BlendReference(background, p, c.Transparency);
                            ASSERT_TRUE(Near(got, expected)) << "picture " << x << "," << y;
                        }
                    }
            }
}

// Turned by 45 degrees, layer 0 no longer covers the client area, so the background must be
// painted there and no pre-fill pixel may remain.
TEST(Composition, RotatedFirstLayerGetsTheBackground) {
    auto view = MakeOffScreenView(20, 20);
    view->SetBackground(0xFFFFFF);
    SetImageSize(*view, 40, 40);
    view->GetVLBitmap()->Fill(0x000000);
    view->GetLayer(0)->SetRotate(45);
    auto dest = MakeBuffer(20, 20);
    dest->Fill(0x0000FF);
    view->ComposeBackBuffer(*dest, false, true, nullptr);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_NE(dest->GetPixelRGB(x, y), (TVLRGB{0, 0, 255})) << x << "," << y;
}

// Without centring, the 6 x 4 image sits at the top left; style 2 alternates grey and white
// outside it, as at (10,0) and (11,0), while the image pixels stay black.
TEST(Composition, OutsideStyleTwoDithersOnlyTheBackground) {
    auto view = MakeOffScreenView(20, 12);
    view->SetBackground(0xFFFFFF);
    view->SetCenter(false);
    SetImageSize(*view, 6, 4);
    view->GetVLBitmap()->Fill(0x000000);
    view->LayerOutsideStyle = 2;
    auto dest = MakeBuffer(20, 12);
    view->ComposeBackBuffer(*dest, false, true, nullptr);
    EXPECT_EQ(dest->GetPixelRGB(10, 0), (TVLRGB{128, 128, 128}));
    EXPECT_EQ(dest->GetPixelRGB(11, 0), (TVLRGB{255, 255, 255}));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(dest->GetPixelRGB(x, y), (TVLRGB{0, 0, 0}));
}

// The 1 x 1 centred image is too small to be drawn, so the whole middle row is background white.
TEST(Composition, TinyLayersAreNotDrawn) {
    auto view = MakeOffScreenView(10, 10);
    view->SetBackground(0xFFFFFF);
    SetImageSize(*view, 1, 1);
    view->GetVLBitmap()->Fill(0x000000);
    auto dest = MakeBuffer(10, 10);
    view->ComposeBackBuffer(*dest, false, true, nullptr);
    for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(dest->GetPixelRGB(x, 5), (TVLRGB{255, 255, 255}));
}

// An invisible mask layer on top limits the red layer below: its grey 0 on the left lets black
// layer 0 show, and 255 on the right keeps the red.
TEST(Composition, MaskLayerLimitsTheLayerBelowAndIsCached) {
    auto view = MakeOffScreenView(10, 4);
    view->SetCenter(false);
    view->SetBackground(0xFFFFFF);
    SetImageSize(*view, 10, 4);
    view->GetVLBitmap()->Fill(0x000000);
    view->AddLayer();
    view->GetVLBitmap()->Fill(0x0000FF); // red layer
    view->AddLayer();
    TVLLayer& mask = *view->GetCurrentLayer();
    mask.IsMask = true;
    mask.Visible = false;
    // Grey 0 on the left half, 255 on the right.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 10; ++x)
            mask.Bitmap()->SetPixelRGB(x, y, x < 5 ? TVLRGB{0, 0, 0} : TVLRGB{255, 255, 255});
    // The view is updated so the added layers are laid out before composing.
    view->Update();
    auto dest = MakeBuffer(10, 4);
    view->ComposeBackBuffer(*dest, false, true, nullptr);
    EXPECT_EQ(dest->GetPixelRGB(1, 1), (TVLRGB{0, 0, 0}));
    EXPECT_EQ(dest->GetPixelRGB(8, 1), (TVLRGB{0, 0, 255}));
    // Drawing leaves a cached alpha built from the mask on layer 1, while its bitmap has no alpha
    // channel of its own afterwards.
    ASSERT_NE(view->GetLayer(1)->MaskAlphaCache, nullptr);
    // The layer's own alpha channel is back in place after drawing.
    EXPECT_FALSE(view->GetLayer(1)->Bitmap()->HasAlphaChannel());
}
