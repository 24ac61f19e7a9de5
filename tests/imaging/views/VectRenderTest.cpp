// Rendering the vector objects into an image: only the pixels the objects reach change, in every
// pixel format, the palette and the alpha channel stay, the direct 24-bit path draws what the copy
// path draws, and rendering into the view's own image keeps the objects.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLBitmap.h"
#include "tests/imaging/views/VectObjects.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using enum TVLPixelFormat;
using TBytes = std::vector<uint8_t>;

constexpr int32_t W = 120, H = 90;
// How far beyond its box an object may reach: pen widths, arrowheads, anti-aliasing, shadow.
constexpr int32_t Reach = 16;
constexpr TColor Red = 0x0000FF;

// A filled box, a wide line with an arrowhead, and a translucent ellipse with a soft shadow (drawn
// through the alpha path).
void AddScene(TVistrelVect& View) {
    TVLVObject box = MakeObject(vlvkBox, 10, 10, 40, 30, 2, 0xFF0000);
    box.BrushColor = Red;
    box.BrushStyle = bsSolid;
    View.AddObject(box);
    TVLVObject line = MakeObject(vlvkLine, 50, 40, 90, 70, 3, 0x00A000);
    line.EndShape = 2;
    line.ShapeLength = 12;
    line.ShapeWidth = 8;
    View.AddObject(line);
    TVLVObject ellipse = MakeObject(vlvkEllipse, 60, 5, 95, 25, 2, 0x404040);
    ellipse.BrushColor = 0x00FFFF;
    ellipse.BrushStyle = bsSolid;
    ellipse.Transparency = 128;
    ellipse.Shadow = std::make_unique<TVLVSoftShadow>();
    ellipse.Shadow->Enabled = true;
    View.AddObject(ellipse);
}

bool NearAnObject(TVistrelVect& View, int32_t X, int32_t Y) {
    for (int32_t i = 0; i < View.ObjectsCount(); ++i) {
        const TVLVObject& o = *View.GetObjectRecord(i);
        if (X >= std::min(o.X1, o.X2) - Reach && X <= std::max(o.X1, o.X2) + Reach &&
            Y >= std::min(o.Y1, o.Y2) - Reach && Y <= std::max(o.Y1, o.Y2) + Reach)
            return true;
    }
    return false;
}

// Seeded pixels of every format: random bytes, floats within 0..1, palette indices of a full
// random palette whose entry 7 is pure red; a random alpha channel.
void FillRandom(TVLBitmap& Image, TVLPixelFormat Format, uint32_t Seed) {
    ASSERT_TRUE(Image.Allocate(W, H, Format));
    std::mt19937 random(Seed);
    if (Format == vl8p) {
        for (int32_t i = 0; i < Image.GetPaletteLength(); ++i)
            Image.SetPaletteColor(i,
                                  TVLRGB{uint8_t(random()), uint8_t(random()), uint8_t(random())});
        Image.SetPaletteColor(7, TVLRGB{0, 0, 255});
    }
    const int32_t bytes = (W * Image.GetBitCount() + 7) / 8;
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = Image.GetScanline(y);
        if (Format == vl32f)
            for (int32_t x = 0; x < W; ++x)
                reinterpret_cast<float*>(row)[x] = float(random() % 1001) / 1000.0f;
        else
            for (int32_t i = 0; i < bytes; ++i)
                row[i] = uint8_t(random());
        if (Format == vl8p)
            for (int32_t x = 0; x < W; ++x)
                row[x] = uint8_t(row[x] % Image.GetPaletteLength());
    }
    TVLBitmap& alpha = *Image.GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            alpha.GetScanline(y)[x] = uint8_t(random());
    alpha.Full = false;
}

// The bytes of pixel X of row Y (the byte holding it for vl1g).
TBytes PixelBytes(TVLBitmap& Image, int32_t X, int32_t Y) {
    const int32_t bits = Image.GetBitCount();
    const uint8_t* row = Image.GetScanline(Y);
    if (bits < 8) return {uint8_t(row[X / 8] & (0x80 >> (X % 8)))};
    return TBytes(row + X * bits / 8, row + (X + 1) * bits / 8);
}

std::vector<TBytes> AllPixels(TVLBitmap& Image) {
    std::vector<TBytes> out;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            out.push_back(PixelBytes(Image, x, y));
    return out;
}

TBytes AlphaBytes(TVLBitmap& Image) {
    TBytes out;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            out.push_back(Image.GetAlphaPixel(x, y));
    return out;
}

std::vector<TVLRGB> Palette(TVLBitmap& Image) {
    std::vector<TVLRGB> out(Image.GetPaletteLength());
    for (int32_t i = 0; i < Image.GetPaletteLength(); ++i)
        Image.GetPaletteColor(i, out[i]);
    return out;
}

class VectRender : public ::testing::TestWithParam<TVLPixelFormat> {
protected:
    void SetUp() override { AddScene(View); }
    TVistrelVect View{nullptr};
};

TEST_P(VectRender, OnlyPixelsTheObjectsReachChange) {
    const TVLPixelFormat format = GetParam();
    TVLBitmap image;
    FillRandom(image, format, 17);
    const std::vector<TBytes> before = AllPixels(image);
    const TBytes alphaBefore = AlphaBytes(image);
    const std::vector<TVLRGB> paletteBefore = Palette(image);

    View.RenderObjectsToBitmap(&image, true, VLV_ALL);

    ASSERT_EQ(image.GetPixelFormat(), format);
    const std::vector<TBytes> after = AllPixels(image);
    int32_t changedNear = 0, changedFar = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (after[y * W + x] != before[y * W + x])
                ++(NearAnObject(View, x, y) ? changedNear : changedFar);
    EXPECT_EQ(changedFar, 0);
    EXPECT_GT(changedNear, 200);
    EXPECT_EQ(AlphaBytes(image), alphaBefore);
    EXPECT_EQ(Palette(image), paletteBefore);
    // Inside the box: exact red where the format holds it, from the palette's own red entry.
    if (format == vl24RGB || format == vlRGB48 || format == vl32RGB || format == vl8p) {
        EXPECT_EQ(image.GetPixelAsRGB(25, 20), (TVLRGB{0, 0, 255}));
    }
    if (format == vlRGB48) {
        EXPECT_EQ(image.GetPixelRGB48(25, 20).r, 0xFFFF);
    }
    if (format == vl8p) {
        EXPECT_EQ(image.GetScanline(20)[25], 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VectRender,
                         ::testing::Values(vl1g, vl8p, vl8g, vl16g, vl24RGB, vl32f, vlCMYK, vlRGB48,
                                           vlCIELab, vl32RGB));

TEST(VectRenderPaths, DirectPathDrawsWhatTheCopyPathDraws) {
    TVistrelVect view(nullptr);
    AddScene(view);
    for (bool antialias : {false, true}) {
        SCOPED_TRACE(antialias);
        TVLBitmap copied, direct;
        FillRandom(copied, vl24RGB, 5);
        FillRandom(direct, vl24RGB, 5);
        ASSERT_TRUE(direct.SetLocation(TVLLocation::vlTBitmap));
        view.RenderObjectsToBitmap(&copied, antialias, VLV_ALL);
        view.RenderObjectsToBitmap(&direct, antialias, VLV_ALL);
        EXPECT_EQ(direct.GetLocation(), TVLLocation::vlTBitmap);
        EXPECT_EQ(AllPixels(direct), AllPixels(copied));
        EXPECT_EQ(AlphaBytes(direct), AlphaBytes(copied));
        EXPECT_FALSE(view.AntialiasDraw());
    }
}

TEST(VectRenderPaths, OneObjectAloneLeavesTheOthersOut) {
    TVistrelVect view(nullptr);
    AddScene(view);
    TVLBitmap image;
    FillRandom(image, vlRGB48, 3);
    const std::vector<TBytes> before = AllPixels(image);
    view.RenderObjectsToBitmap(&image, false, 1);
    // The box (object 0) is not drawn; the line (object 1) is.
    EXPECT_EQ(PixelBytes(image, 25, 20), before[20 * W + 25]);
    EXPECT_NE(PixelBytes(image, 70, 55), before[55 * W + 70]);
}

TEST(VectRenderPaths, RenderingIntoTheViewImageKeepsTheObjects) {
    TVistrelVect view(nullptr);
    AddScene(view);
    ASSERT_TRUE(view.GetVLBitmap()->Allocate(W, H, vl24RGB));
    view.GetVLBitmap()->Fill(0xFFFFFF);
    int32_t changes = 0;
    view.OnImageChange = [&](TObject*) { ++changes; };
    view.RenderObjectsToImage(true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view.ObjectsCount(), 3);
    EXPECT_EQ(view.GetVLBitmap()->GetPixelAsRGB(25, 20), (TVLRGB{0, 0, 255}));
    EXPECT_EQ(view.GetVLBitmap()->GetPixelAsRGB(5, 85), (TVLRGB{255, 255, 255}));
    EXPECT_FALSE(view.AntialiasDraw());
    EXPECT_FALSE(view.FastDrawing());
}

} // namespace
