// Anti-aliased drawing: start-up rules, coverage of shapes (symmetry, full coverage inside,
// nothing outside, partial coverage on the edge), alpha, crisp outlines on whole coordinates,
// hatches, dashes, arcs and paths, clipping and the fourth byte; shapes reaching far beyond the
// surface against sampled coverage, tall shapes painted in bands, the byte loop against the
// general path, and the layer kept between shapes.
#include "GdiPictures.h"

#include "platform/gfx/GdiPlus.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

using gdi_test::Surface;

// Starts the library before each test and shuts it down after, so every test using this fixture
// draws with a started library under its own token.
class GdiPlus : public testing::Test {
protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&FToken, &input, nullptr), GpStatus::Ok);
    }
    void TearDown() override { GdiplusShutdown(FToken); }

    // Graphics on a white surface, smoothing as asked. One pattern fill makes it white: a
    // SetPixel call a pixel, each looking up the device context, took more than the drawings
    // the tests compare.
    GpGraphics* Graphics(const Surface& s, GpSmoothingMode mode = SmoothingModeAntiAlias) {
        EXPECT_TRUE(PatBlt(s.Dc, 0, 0, s.Width, s.Height, WHITENESS));
        GpGraphics* g = nullptr;
        // Each test deletes this graphics with GdipDeleteGraphics before its surface goes.
        EXPECT_EQ(GdipCreateFromHDC(s.Dc, &g), GpStatus::Ok);
        GdipSetSmoothingMode(g, mode);
        return g;
    }

    // Reads through the device context, so colours come back as COLORREF with red in the low byte.
    static COLORREF At(const Surface& s, int32_t x, int32_t y) { return GetPixel(s.Dc, x, y); }

private:
    uintptr_t FToken = 0;
};

// This test uses no fixture, so the library starts stopped: creation fails until startup succeeds
// and fails again once it is shut down.
TEST(GdiPlusStartup, ObjectsNeedAStartedLibrary) {
    GpPen* pen = nullptr;
    EXPECT_EQ(GdipCreatePen1(0xFF000000, 1, UnitPixel, &pen), GpStatus::GdiplusNotInitialized);
    GdiplusStartupInput input;
    // Only version 1 is accepted, and 2 is refused with its own status.
    input.GdiplusVersion = 2;
    uintptr_t token = 0;
    EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), GpStatus::UnsupportedGdiplusVersion);
    input.GdiplusVersion = 1;
    ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), GpStatus::Ok);
    EXPECT_EQ(GdipCreatePen1(0xFF000000, 1, UnitPixel, &pen), GpStatus::Ok);
    EXPECT_EQ(GdipDeletePen(pen), GpStatus::Ok);
    GpGraphics* g = nullptr;
    // A null device context is a bad parameter even with the library started.
    EXPECT_EQ(GdipCreateFromHDC(nullptr, &g), GpStatus::InvalidParameter);
    GdiplusShutdown(token);
    GpBrush* brush = nullptr;
    EXPECT_EQ(GdipCreateSolidFill(0, &brush), GpStatus::GdiplusNotInitialized);
}

TEST_F(GdiPlus, FilledEllipseCoverage) {
    Surface s(24, 24);
    GpGraphics* g = Graphics(s);
    GpBrush* black = nullptr;
    GdipCreateSolidFill(0xFF000000, &black);
    // The box is 19 wide from 2, so its edges are at 2 and 21 and its centre at 11.5.
    EXPECT_EQ(GdipFillEllipse(g, black, 2, 2, 19, 19), GpStatus::Ok);
    int partial = 0;
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            const COLORREF c = At(s, x, y);
            const int level = GetRValue(static_cast<TColor>(c));
            // Black over white gives only greys, with all three channels equal, so the red channel
            // alone stands for coverage.
            EXPECT_EQ(c, static_cast<COLORREF>(RGB(level, level, level)));
            // The ellipse is centred on pixel (11.5, 11.5): mirror images agree.
            EXPECT_NEAR(level, GetRValue(static_cast<TColor>(At(s, 23 - x, y))), 1);
            // Mirroring about 11.5 maps x to 23 - x and y to 23 - y, and one level of difference
            // is allowed for rounding.
            EXPECT_NEAR(level, GetRValue(static_cast<TColor>(At(s, x, 23 - y))), 1);
            partial += level > 0 && level < 255;
        }
    // The box runs from pixel centre 2 to pixel centre 21: pixels 3 to 20 are covered on the
    // middle row, pixels 2 and 21 half, the rest not at all.
    EXPECT_EQ(At(s, 11, 11), 0u);
    EXPECT_EQ(At(s, 3, 11), 0u);
    // Pixel 2 spans 1.5 to 2.5, and on this row the edge runs close to its centre, so coverage is
    // about half: 128 within 16.
    EXPECT_NEAR(GetRValue(static_cast<TColor>(At(s, 2, 11))), 128, 16);
    EXPECT_EQ(At(s, 1, 11), 0xFFFFFFu);
    // Pixel (3, 3) lies inside the box's corner but outside the ellipse.
    EXPECT_EQ(At(s, 3, 3), 0xFFFFFFu);
    // The rim of an anti-aliased ellipse this size must leave more than 20 partial pixels.
    EXPECT_GT(partial, 20);
    GdipDeleteBrush(black);
    GdipDeleteGraphics(g);
}

TEST_F(GdiPlus, AlphaBlendsOverWhatIsThere) {
    Surface s(4, 4);
    GpGraphics* g = Graphics(s);
    GpBrush* halfRed = nullptr;
    GdipCreateSolidFill(0x80FF0000, &halfRed);
    // The box from -1 to 5 covers the 4 x 4 surface with margin, so every pixel is whole and only
    // alpha decides its colour.
    GdipFillRectangle(g, halfRed, -1, -1, 6, 6);
    const COLORREF c = At(s, 2, 2);
    EXPECT_EQ(GetRValue(static_cast<TColor>(c)), 255);
    // Alpha 0x80 puts 128/255 of red over white, so green and blue keep 255 × 127/255 = 127 and
    // red stays 255.
    EXPECT_NEAR(GetGValue(static_cast<TColor>(c)), 127, 1);
    EXPECT_NEAR(GetBValue(static_cast<TColor>(c)), 127, 1);
    GpBrush* clear = nullptr;
    GdipCreateSolidFill(0x00000000, &clear);
    GdipFillRectangle(g, clear, -1, -1, 6, 6);
    // A brush of alpha 0 leaves every pixel as it was.
    EXPECT_EQ(At(s, 2, 2), c);
    GdipDeleteBrush(halfRed);
    GdipDeleteBrush(clear);
    GdipDeleteGraphics(g);
}

TEST_F(GdiPlus, OnePixelOutlineOnWholeCoordinatesIsCrisp) {
    // A 9 x 9 rectangle at (10, 10): its outline covers pixels 10 to 19 exactly.
    Surface s(30, 30);
    GpGraphics* g = Graphics(s);
    GpBrush* red = nullptr;
    GdipCreateSolidFill(0xFFFF0000, &red);
    GpPen* pen = nullptr;
    // A pen 1 wide centred on a whole coordinate spans, for example, 9.5 to 10.5, exactly pixel
    // 10, so no neighbour is partly covered.
    GdipCreatePen1(0xFF000000, 1, UnitPixel, &pen);
    GdipFillRectangle(g, red, 10, 10, 9, 9);
    GdipDrawRectangle(g, pen, 10, 10, 9, 9);
    for (int32_t i = 10; i <= 19; ++i) {
        EXPECT_EQ(At(s, i, 10), 0u) << i;
        EXPECT_EQ(At(s, i, 19), 0u) << i;
        EXPECT_EQ(At(s, 10, i), 0u) << i;
        EXPECT_EQ(At(s, 19, i), 0u) << i;
        // Pixels 9 and 20 lie just outside the outline and must stay white.
        EXPECT_EQ(At(s, 9, i), 0xFFFFFFu) << i;
        EXPECT_EQ(At(s, 20, i), 0xFFFFFFu) << i;
    }
    // ARGB red 0xFFFF0000 reads back as COLORREF 0x0000FF, because red is the low byte there.
    EXPECT_EQ(At(s, 15, 15), 0x0000FFu);
    GdipDeletePen(pen);
    GdipDeleteBrush(red);
    GdipDeleteGraphics(g);
}

TEST_F(GdiPlus, HighSpeedDrawsWithoutPartialPixels) {
    Surface s(20, 20);
    GpGraphics* g = Graphics(s, SmoothingModeHighSpeed);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF000000, 1, UnitPixel, &pen);
    GdipDrawEllipse(g, pen, 2, 2, 15, 12);
    GdipDrawLine(g, pen, 0, 0, 19, 7);
    int black = 0;
    // Take renders the surface as rows of characters. No row may hold '?', and the drawing must
    // give more than 30 '#'.
    for (const std::string& row : s.Take()) {
        EXPECT_EQ(row.find('?'), std::string::npos) << row;
        black += static_cast<int>(std::count(row.begin(), row.end(), '#'));
    }
    EXPECT_GT(black, 30);
    GdipDeletePen(pen);
    GdipDeleteGraphics(g);
}

TEST_F(GdiPlus, HatchesAreAnchoredAtTheSurfaceAndLeaveATransparentBackground) {
    Surface s(8, 8);
    GpGraphics* g = Graphics(s, SmoothingModeHighSpeed);
    GpBrush* hatch = nullptr;
    EXPECT_EQ(GdipCreateHatchBrush(HatchStyleCross, 0xFFFF0000, 0x00000000, &hatch), GpStatus::Ok);
    // From -0.5 the 8 x 8 box ends at 7.5, matching pixels 0 to 7 exactly. The background's alpha
    // 0 leaves white ('.') wherever the red lines are absent.
    GdipFillRectangle(g, hatch, -0.5f, -0.5f, 8, 8);
    EXPECT_PICTURE(s, {"....r...", "....r...", "....r...", "rrrrrrrr", "....r...", "....r...",
                       "....r...", "....r..."});
    GdipDeleteBrush(hatch);
    GdipDeleteGraphics(g);
}

TEST_F(GdiPlus, DashesArcsAndPaths) {
    Surface s(40, 40);
    GpGraphics* g = Graphics(s, SmoothingModeHighSpeed);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF000000, 1, UnitPixel, &pen);
    GdipSetPenDashStyle(pen, DashStyleDot);
    GdipDrawLine(g, pen, 0, 0, 39, 0);
    // Only row 0 is inspected, and the dot pattern must alternate drawn and undrawn pixels
    // somewhere along it.
    const std::string dotted = s.Take()[0];
    EXPECT_NE(dotted.find("#.#."), std::string::npos) << dotted;
    // Clockwise from three o'clock through 90 degrees: the lower right quarter.
    GdipSetPenDashStyle(pen, DashStyleSolid);
    // The box from 5 to 35 has centre 20 and radius 15. With y pointing down, 0 to 90 degrees runs
    // from (35, 20) to (20, 35).
    GdipDrawArc(g, pen, 5, 5, 30, 30, 0, 90);
    const gdi_test::Picture p = s.Take();
    int drawn = 0;
    // Row 0 still holds the dotted line, so the scan starts at row 1. The bound of 19 rather than
    // 20 allows a pixel of rounding.
    for (int32_t y = 1; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            if (p[y][x] == '#') {
                ++drawn;
                EXPECT_GE(x, 19);
                EXPECT_GE(y, 19);
            }
    EXPECT_GT(drawn, 15);
    GpPath* path = nullptr;
    ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), GpStatus::Ok);
    // The arc from 180 to 270 degrees in the box 5..15 runs from (5, 10) up to (10, 5). The next
    // line from (30, 5) joins it, and filling closes from (30, 30) back to (5, 10).
    GdipAddPathArc(path, 5, 5, 10, 10, 180, 90);
    GdipAddPathLine(path, 30, 5, 30, 30);
    GpBrush* red = nullptr;
    GdipCreateSolidFill(0xFFFF0000, &red);
    EXPECT_EQ(GdipFillPath(g, red, path), GpStatus::Ok);
    // On x = 25 the closing edge from (30, 30) to (5, 10) is at y = 10 + 20 × 20/25 = 26, so (25,
    // 12) lies between the top at 5 and that edge and is red.
    EXPECT_EQ(At(s, 25, 12), 0x0000FFu);
    EXPECT_EQ(GdipDrawPath(g, pen, path), GpStatus::Ok);
    GdipDeletePath(path);
    GdipDeleteBrush(red);
    GdipDeletePen(pen);
    GdipDeleteGraphics(g);
}

TEST_F(GdiPlus, ClipRegionAndFourthByte) {
    Surface s(10, 10, 32);
    GpGraphics* g = Graphics(s);
    // The bytes are set after the graphics whitened the surface, so 0x33 marks every byte the draw
    // never touched, fourth bytes included.
    std::memset(s.Bits, 0x33, 10 * 10 * 4);
    // The clip is set on the context after the graphics was made, and it still limits the fill to
    // x below 5.
    IntersectClipRect(s.Dc, 0, 0, 5, 10);
    GpBrush* blue = nullptr;
    GdipCreateSolidFill(0xFF0000FF, &blue);
    GdipFillRectangle(g, blue, 0, 0, 9, 9);
    const auto* bytes = static_cast<const uint8_t*>(s.Bits);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            // Rows are bottom-up, with 10 pixels of 4 bytes each, so pixel (x, y) starts at (9 -
            // y) × 40 + 4x.
            const uint8_t* px = bytes + (9 - y) * 40 + 4 * x;
            if (x >= 5) {
                EXPECT_EQ(px[0], 0x33);
                EXPECT_EQ(px[3], 0x33);
            } else if (px[0] != 0x33) {
                // Any pixel the fill changed must have its fourth byte set to 0.
                EXPECT_EQ(px[3], 0) << x << "," << y;
            }
        }
    // (9 - 2) × 40 + 4 × 2 is the blue byte of pixel (2, 2).
    EXPECT_EQ(bytes[7 * 40 + 4 * 2], 0xFF); // pixel (2, 2) fully blue
    GdipDeleteBrush(blue);
    GdipDeleteGraphics(g);
}

// The fraction of pixel (X, Y) (centre at whole coordinates) inside a shape, from 16 x 16
// samples.
double SampledCoverage(int32_t X, int32_t Y, const std::function<bool(double, double)>& Inside) {
    // Sample (j, i) sits at the centre of its sixteenth of the square from X - 0.5 to X + 0.5. For
    // X = 0 and j = 0 it is at -0.5 + 0.5/16 = -0.46875.
    int inside = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            inside += Inside(X - 0.5 + (j + 0.5) / 16, Y - 0.5 + (i + 0.5) / 16);
    // The result is 0 when no sample is inside and 1 when all 256 are.
    return inside / 256.0;
}

TEST_F(GdiPlus, ShapesReachingFarBeyondTheSurfaceCoverWhatTheirGeometrySays) {
    struct TCase {
        const char* Name;
        std::function<void(GpGraphics*, GpBrush*, GpPen*)> Draw;
        std::function<bool(double, double)> Inside;
    };
    const TCase cases[] = {
        {"a box holding the whole surface",
         [](GpGraphics* g, GpBrush* b, GpPen*) {
             GdipFillRectangle(g, b, -1e6f, -1e6f, 3e6f, 3e6f);
         },
         [](double, double) { return true; }},
        {"an ellipse of radius 5000 whose edge crosses the surface",
         [](GpGraphics* g, GpBrush* b, GpPen*) {
             // Centre (-9970 + 5000, 32) = (-4970, 32) and radius 5000 put the right edge at x =
             // 30, crossing the surface from top to bottom.
             GdipFillEllipse(g, b, -9970, 32 - 5000, 10000, 10000);
         },
         [](double x, double y) { return std::hypot(x + 4970, y - 32) <= 5000; }},
        {"a 6-pixel line between points 100,000 pixels off the surface",
         [](GpGraphics* g, GpBrush*, GpPen* p) {
             // Both points lie on y = x + 10, so the 6-wide pen covers points whose distance |y -
             // x - 10|/√2 from that line is at most 3.
             GdipDrawLine(g, p, -100000, -99990, 100000, 100010);
         },
         [](double x, double y) { return std::abs((y - x) - 10) / std::sqrt(2.0) <= 3; }},
        {"a 6-pixel line drawn by the painter's line rasteriser",
         [](GpGraphics* g, GpBrush*, GpPen* p) { GdipDrawLine(g, p, -50, -40, 100, 130); },
         [](double x, double y) {
             // Across the line (150, 170) long, flat ends beyond the surface.
             const double length = std::hypot(150.0, 170.0);
             return std::abs((x + 50) * 170 - (y + 40) * 150) / length <= 3;
         }},
        {"a triangle with a far corner",
         [](GpGraphics* g, GpBrush* b, GpPen*) {
             const GpPoint points[] = {{4, 4}, {60, 20}, {-3000000, 3000000}};
             GdipFillPolygonI(g, b, points, 3, FillModeAlternate);
         },
         [](double x, double y) {
             const double corners[4][2] = {{4, 4}, {60, 20}, {-3000000, 3000000}, {4, 4}};
             int left = 0;
             for (int i = 0; i < 3; ++i) {
                 const double(&p)[2] = corners[i];
                 const double(&q)[2] = corners[i + 1];
                 // Counts the edges that have the point on or to their left. Inside the triangle
                 // that count is 3 or 0, depending on which way the corners turn.
                 left += (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0]) >= 0;
             }
             return left == 0 || left == 3;
         }},
    };
    GpBrush* black = nullptr;
    GdipCreateSolidFill(0xFF000000, &black);
    GpPen* pen = nullptr;
    // The pen is 6 wide, giving the half-width of 3 that the line cases test against.
    GdipCreatePen1(0xFF000000, 6, UnitPixel, &pen);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Surface s(64, 64);
        GpGraphics* g = Graphics(s);
        c.Draw(g, black, pen);
        int misses = 0;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                // Black over white, so full coverage is level 0 and none is 255.
                const double expected = 255 * (1 - SampledCoverage(x, y, c.Inside));
                const int level = GetRValue(static_cast<TColor>(At(s, x, y)));
                // Whole pixels within the painter's rounding of far edges, edges within a
                // sixteenth.
                const double tolerance = expected == 0 || expected == 255 ? 2 : 16;
                // Every miss counts, but only the first five are reported.
                if (std::abs(level - expected) > tolerance && ++misses <= 5)
                    ADD_FAILURE() << x << "," << y << ": " << level << " for " << expected;
            }
        GdipDeleteGraphics(g);
    }
    GdipDeletePen(pen);
    GdipDeleteBrush(black);
}

// Both lines run from y = -10 to H + 10, so they cross every row.
TEST_F(GdiPlus, TallShapesArePaintedInBandsWithoutSeams) {
    // Taller than one layer holds at this width: a vertical and a slanted line over every row.
    constexpr int32_t W = 48, H = 70000;
    Surface s(W, H, 32);
    // The bits are whitened directly, 4 bytes for each of 48 × 70000 pixels.
    std::memset(s.Bits, 0xFF, static_cast<size_t>(W) * H * 4);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(s.Dc, &g), GpStatus::Ok);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    GpPen* pen = nullptr;
    GdipCreatePen1(0xFF000000, 9, UnitPixel, &pen);
    GdipDrawLine(g, pen, 10, -10, 10, H + 10);
    GdipSetPenWidth(pen, 5);
    GdipDrawLine(g, pen, 24, -10, 44, H + 10);
    // Rows are bottom-up, so row y sits at H - 1 - y, and the green byte is the one read.
    const auto* bits = static_cast<const uint8_t*>(s.Bits);
    // A white level per pixel: 255 untouched, 0 covered.
    auto level = [&](int32_t x, int32_t y) { return bits[(H - 1 - y) * W * 4 + 4 * x + 1]; };
    int faults = 0;
    // Scanning stops after five faults, so a broken band does not flood the output.
    for (int32_t y = 0; y < H && faults < 5; ++y) {
        // The vertical line covers 5.5 .. 14.5: pixels 6 to 14 whole, nothing beside.
        for (int32_t x = 0; x < 20; ++x) {
            // -1 marks pixels 5 and 15, whose edges the line only touches, and leaves them
            // unchecked.
            const int expected = x >= 6 && x <= 14 ? 0 : x == 5 || x == 15 ? -1 : 255;
            if (expected >= 0 && level(x, y) != expected && ++faults <= 5)
                ADD_FAILURE() << "vertical line, pixel " << x << "," << y << ": " << level(x, y);
        }
        // The slanted one covers five pixels' worth on each row.
        int covered = 0;
        for (int32_t x = 20; x < W; ++x)
            covered += 255 - level(x, y);
        // Five whole pixels lose 5 × 255 = 1275 of white. The line moves only 20 pixels over 70020
        // rows, so each row cuts it almost straight across, and 40 allows for rounding.
        if (std::abs(covered - 5 * 255) > 40 && ++faults <= 5)
            ADD_FAILURE() << "slanted line, row " << y << ": " << covered;
    }
    GdipDeletePen(pen);
    GdipDeleteGraphics(g);
}

// Draws shapes of every kind the interface paints: opaque, translucent and hatched fills,
// outlines of several widths, dashes and joins, an arc and a path, some reaching off the surface.
void DrawEveryKind(GpGraphics* g) {
    GpBrush* solid = nullptr;
    GpBrush* translucent = nullptr;
    GpBrush* hatch = nullptr;
    GdipCreateSolidFill(0xFF2060A0, &solid);
    GdipCreateSolidFill(0x6010C010, &translucent);
    // Both hatch colours are partly transparent, so the hatch blends in both its lines and its
    // background.
    GdipCreateHatchBrush(HatchStyleDiagonalCross, 0xC0FF0000, 0x400000FF, &hatch);
    GpPen* thin = nullptr;
    GpPen* wide = nullptr;
    GdipCreatePen1(0xFF000000, 1, UnitPixel, &thin);
    GdipCreatePen1(0x90804020, 3.5f, UnitPixel, &wide);
    GdipSetPenLineJoin(wide, LineJoinRound);
    GdipFillEllipse(g, solid, 3.3f, 4.1f, 40, 25);
    GdipFillRectangle(g, hatch, 20, 10, 30, 40);
    GdipFillRectangle(g, translucent, -10, 30, 100, 12);
    GdipDrawRectangle(g, wide, 5.5f, 5.5f, 50, 33);
    const GpPoint star[] = {{30, 2}, {40, 50}, {5, 18}, {58, 18}, {20, 50}};
    // The star crosses itself, and the winding rule fills its centre as well.
    GdipFillPolygonI(g, translucent, star, 5, FillModeWinding);
    GdipDrawPolygonI(g, thin, star, 5);
    GdipDrawArc(g, wide, 10, 10, 40, 30, 30, 250);
    GdipSetPenDashStyle(thin, DashStyleDashDot);
    // The dash-dot line starts and ends off the surface.
    GdipDrawLine(g, thin, -20, 55, 90, -3);
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    GdipAddPathArc(path, 30, 30, 25, 25, 90, 180);
    GdipAddPathLine(path, 60, 30, 70, 62);
    GdipFillPath(g, translucent, path);
    GdipDrawPath(g, wide, path);
    GdipDeletePath(path);
    GdipDeletePen(wide);
    GdipDeletePen(thin);
    GdipDeleteBrush(hatch);
    GdipDeleteBrush(translucent);
    GdipDeleteBrush(solid);
}

// Draws the same shapes on two copies of the same random bytes, once with the byte loop and once
// without, for each depth, clip and smoothing, and requires identical bytes.
TEST_F(GdiPlus, ByteLoopGivesThePixelsOfTheGeneralPath) {
    for (const uint16_t bits : {uint16_t{24}, uint16_t{32}})
        for (const bool clipped : {false, true})
            for (const bool smooth : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << bits << " bits, clipped " << clipped << ", smooth " << smooth);
                Surface fast(61, 57, bits), plain(61, 57, bits);
                // Rows are padded to 4 bytes. At 24 bits, 61 × 3 = 183 rounds up to 184, and 57
                // rows make 10488 bytes. At 32 bits, 244 needs no padding.
                const size_t size = static_cast<size_t>(((61 * bits / 8 + 3) & ~3) * 57);
                // Random starting bytes, fourth bytes included, expose any difference in how the
                // two paths blend pixels or leave them alone.
                std::mt19937 rng(bits + clipped);
                for (size_t i = 0; i < size; ++i)
                    static_cast<uint8_t*>(fast.Bits)[i] = static_cast<uint8_t>(rng());
                std::memcpy(plain.Bits, fast.Bits, size);
                for (Surface* s : {&fast, &plain}) {
                    if (clipped) {
                        IntersectClipRect(s->Dc, 2, 3, 55, 50);
                        // The clip is a rectangle with a hole, so both paths meet clip edges in
                        // the middle of rows.
                        ExcludeClipRect(s->Dc, 20, 20, 30, 28);
                    }
                    // The flag is global and only the first surface takes the byte loop, so it is
                    // set before drawing each surface.
                    GdiPlusByteCompose = s == &fast;
                    GpGraphics* g = nullptr;
                    ASSERT_EQ(GdipCreateFromHDC(s->Dc, &g), GpStatus::Ok);
                    GdipSetSmoothingMode(g, smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
                    DrawEveryKind(g);
                    GdipDeleteGraphics(g);
                }
                // The flag ends true whichever surface was drawn last.
                GdiPlusByteCompose = true;
                EXPECT_EQ(std::memcmp(fast.Bits, plain.Bits, size), 0);
            }
}

// A run point in floats, as the path calls take, beside the integer GpPoint that the I-suffixed
// calls take.
struct TRunPoint {
    float X;
    float Y;
};

// The run through Points (closed when Close) drawn as a path of lines, which the toolkit's stroker
// outlines.
void StrokeAsPath(GpGraphics* g, GpPen* pen, const std::vector<TRunPoint>& points, bool close) {
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    for (size_t i = 0; i + 1 < points.size(); ++i)
        GdipAddPathLine(path, points[i].X, points[i].Y, points[i + 1].X, points[i + 1].Y);
    // The closing segment is added as an explicit line back to the first point.
    if (close) GdipAddPathLine(path, points.back().X, points.back().Y, points[0].X, points[0].Y);
    GdipDrawPath(g, pen, path);
    GdipDeletePath(path);
}

TEST_F(GdiPlus, OutlinesOfStraightRunsMatchTheStrokersPixelForPixel) {
    // Polygons, polylines and rectangles are outlined without the stroker where their pen allows;
    // their pixels must be the stroker's: arrow heads, zigzags, wedges sharp enough to cut their
    // miters, a star crossing itself, turns both ways, near reversals, short segments, repeated
    // and collinear points, with mitred and round joins, in widths whose sides fall on pixel
    // centres and between them, on and off the surface.
    const std::vector<std::vector<GpPoint>> runs = {
        {{0, 0}, {14, 7}, {7, 14}},
        {{14, 7}, {0, 0}, {7, 14}},
        {{20, 15}, {20, 25}, {6, 6}},
        {{0, 0}, {9, 30}, {18, 0}, {27, 30}, {36, 0}},
        {{0, 0}, {40, 3}, {0, 6}},
        {{0, 0}, {40, 10}, {0, 20}},
        {{0, 0}, {45, 1}, {0, 3}},
        {{0, 0}, {3, 1}, {20, 15}, {22, 30}},
        {{30, 2}, {40, 50}, {5, 18}, {58, 18}, {20, 50}},
        {{0, 0}, {10, 0}, {10, 0}, {20, 0}, {20, 10}, {3, 12}},
        {{0, 0}, {25, 0}, {25, 17}, {0, 17}},
        {{5, 5}, {6, 40}, {7, 5}}};
    const float widths[] = {1, 1.5f, 2, 2.25f, 3, 4, 5, 7.5f};
    const GpPoint places[] = {{5, 5}, {6, 7}, {-9, 12}, {30, -4}};
    // Draws one shape two ways on fresh white surfaces for each join, each smoothing and an opaque
    // and a half-transparent colour. The first 64 × 64 × 3 = 12288 bytes must agree. The pen is
    // made 1 wide, and each drawing sets its own width.
    const auto compare = [&](const std::function<void(GpGraphics*, GpPen*)>& Ours,
                             const std::function<void(GpGraphics*, GpPen*)>& Stroker) {
        for (const GpLineJoin join : {LineJoinMiter, LineJoinRound})
            for (const bool smooth : {false, true})
                for (const ARGB colour : {0xFF103050u, 0x80C02040u}) {
                    Surface ours(64, 64), reference(64, 64);
                    for (Surface* s : {&ours, &reference}) {
                        GpGraphics* g =
                            Graphics(*s, smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
                        GpPen* pen = nullptr;
                        GdipCreatePen1(colour, 1, UnitPixel, &pen);
                        GdipSetPenLineJoin(pen, join);
                        (s == &ours ? Ours : Stroker)(g, pen);
                        GdipDeletePen(pen);
                        GdipDeleteGraphics(g);
                    }
                    EXPECT_EQ(
                        std::memcmp(ours.Bits, reference.Bits, static_cast<size_t>(64 * 64 * 3)), 0)
                        << "join " << join << ", smooth " << smooth << ", colour " << colour;
                }
    };
    for (size_t r = 0; r < runs.size(); ++r)
        for (const float width : widths)
            for (const GpPoint& at : places)
                for (const bool close : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "run " << r << ", width " << width << ", at "
                                                    << at.X << ' ' << at.Y << ", closed " << close);
                    std::vector<GpPoint> points;
                    std::vector<TRunPoint> path;
                    for (const GpPoint& p : runs[r]) {
                        // The integer points and the float path carry the same coordinates shifted
                        // by the placement, so both drawings describe the same run.
                        points.push_back({p.X + at.X, p.Y + at.Y});
                        path.push_back(
                            {static_cast<float>(p.X + at.X), static_cast<float>(p.Y + at.Y)});
                    }
                    const auto count = static_cast<int32_t>(points.size());
                    compare(
                        [&](GpGraphics* g, GpPen* pen) {
                            GdipSetPenWidth(pen, width);
                            // A closed run goes through the polygon call and an open one through
                            // the polyline call.
                            if (close)
                                GdipDrawPolygonI(g, pen, points.data(), count);
                            else
                                GdipDrawLinesI(g, pen, points.data(), count);
                        },
                        [&](GpGraphics* g, GpPen* pen) {
                            GdipSetPenWidth(pen, width);
                            StrokeAsPath(g, pen, path, close);
                        });
                }
    // Rectangles on quarter pixels, empty, thin and turned inside out by a negative size.
    const float sides[] = {0, 1, 2.5f, 17.75f, -6.25f};
    for (const float x : {3.0f, 3.25f, 3.5f, 3.75f})
        for (const float w : sides)
            for (const float h : sides)
                for (const float width : widths) {
                    SCOPED_TRACE(testing::Message() << "rectangle at " << x << ", size " << w
                                                    << " x " << h << ", width " << width);
                    // y is x + 7, so the vertical positions take the same quarter fractions.
                    const float y = x + 7;
                    compare(
                        [&](GpGraphics* g, GpPen* pen) {
                            GdipSetPenWidth(pen, width);
                            GdipDrawRectangle(g, pen, x, y, w, h);
                        },
                        [&](GpGraphics* g, GpPen* pen) {
                            GdipSetPenWidth(pen, width);
                            // The reference closes the four corners computed from position and
                            // size.
                            StrokeAsPath(g, pen, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}},
                                         true);
                        });
                }
}

TEST_F(GdiPlus, SolidFillsOfPolygonsAndRectanglesMatchTheirPaths) {
    // Solid polygons and rectangles are filled from their corners without a path of the
    // toolkit's: the pixels must be those of the same corners filled as a path, under both fill
    // rules, on quarter pixels, empty and inside out.
    const std::vector<std::vector<TRunPoint>> shapes = {
        {{30, 2}, {40, 50}, {5, 18}, {58, 18}, {20, 50}},
        {{3, 3}, {17, 10}, {10, 17}},
        {{-8, 5}, {70, 9}, {40, 40}, {41, 40}, {-3, 60}},
        {{3.25f, 10.5f}, {21.75f, 10.5f}, {21.75f, 11.5f}, {3.25f, 11.5f}},
        {{20.5f, 30.25f}, {8.5f, 30.25f}, {8.5f, 41}, {20.5f, 41}},
        {{9, 9}, {9, 9}, {9, 20}, {9, 20}}};
    for (size_t k = 0; k < shapes.size(); ++k)
        for (const bool smooth : {false, true})
            for (const GpFillMode mode : {FillModeAlternate, FillModeWinding}) {
                SCOPED_TRACE(testing::Message()
                             << "shape " << k << ", smooth " << smooth << ", mode " << mode);
                const std::vector<TRunPoint>& shape = shapes[k];
                // The last three shapes are rectangles, the others polygons on whole pixels.
                const bool rectangle = k >= 3;
                Surface ours(64, 64), reference(64, 64);
                for (Surface* s : {&ours, &reference}) {
                    GpGraphics* g =
                        Graphics(*s, smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
                    GpBrush* brush = nullptr;
                    GdipCreateSolidFill(0xC0306090, &brush);
                    std::vector<GpPoint> points;
                    // The polygon shapes are whole numbers, so the cast loses nothing, and the
                    // rectangle shapes use the float corners instead.
                    for (const TRunPoint& p : shape)
                        points.push_back({static_cast<int32_t>(p.X), static_cast<int32_t>(p.Y)});
                    // Corners 0 and 2 are opposite, so their difference is the size: shape 4 is
                    // 8.5 - 20.5 = -12 wide and shape 5 is 0 wide.
                    if (s == &ours && rectangle)
                        GdipFillRectangle(g, brush, shape[0].X, shape[0].Y, shape[2].X - shape[0].X,
                                          shape[2].Y - shape[0].Y);
                    else if (s == &ours)
                        GdipFillPolygonI(g, brush, points.data(),
                                         static_cast<int32_t>(points.size()), mode);
                    else {
                        GpPath* path = nullptr;
                        // A rectangle's path does not cross itself, so alternate filling stands
                        // for both rules.
                        GdipCreatePath(rectangle ? FillModeAlternate : mode, &path);
                        // Only the segments between the listed corners are added, and filling
                        // closes the figure back to the first corner.
                        for (size_t i = 0; i + 1 < shape.size(); ++i)
                            GdipAddPathLine(path, shape[i].X, shape[i].Y, shape[i + 1].X,
                                            shape[i + 1].Y);
                        GdipFillPath(g, brush, path);
                        GdipDeletePath(path);
                    }
                    GdipDeleteBrush(brush);
                    GdipDeleteGraphics(g);
                }
                EXPECT_EQ(std::memcmp(ours.Bits, reference.Bits, static_cast<size_t>(64 * 64 * 3)),
                          0);
            }
}

TEST_F(GdiPlus, OutlinesOfTinyPensAndFarOutRunsMatchTheStrokers) {
    // Where rounding decides how the stroker joins the sides: flat ends whose step across turns
    // back by rounding, sides meeting within the fuzzy comparison, pens of a ten-millionth of a
    // pixel, points a thousand million pixels out, rectangle sides too short against their
    // coordinates to be moved sideways.
    struct TCase {
        std::vector<TRunPoint> Run;
        float Width;
        bool Rectangle;
    };
    // -2147483648.0f is exactly INT32_MIN, so the integer point matches the float path. The
    // rectangle cases list corners with 0 and 2 opposite, as the drawing below uses.
    const TCase cases[] = {
        {{{51, 7}, {14, 35}}, 1e-7f, false},
        {{{16, 5}, {27, 21}, {5, 43}}, 1e-7f, false},
        {{{12, 23}, {1e9f, -2147483648.0f}}, 20, false},
        {{{-1e9f, 22}, {26, 24}, {1e9f, -2218}}, 1e-7f, false},
        {{{-3e38f, 27.5f}, {0, 27.5f}, {0, 86.25f}, {-3e38f, 86.25f}}, 1.5f, true},
        {{{12.5f, 43.5f}, {-1e30f, 43.5f}, {-1e30f, 88.5f}, {12.5f, 88.5f}}, 0.5f, true}};
    for (size_t k = 0; k < std::size(cases); ++k)
        for (const GpLineJoin join : {LineJoinMiter, LineJoinRound})
            for (const bool smooth : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "case " << k << ", join " << join << ", smooth " << smooth);
                const TCase& c = cases[k];
                Surface ours(48, 48), reference(48, 48);
                for (Surface* s : {&ours, &reference}) {
                    GpGraphics* g =
                        Graphics(*s, smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
                    GpPen* pen = nullptr;
                    GdipCreatePen1(0xFF103050, c.Width, UnitPixel, &pen);
                    GdipSetPenLineJoin(pen, join);
                    if (s == &reference) {
                        StrokeAsPath(g, pen, c.Run, c.Rectangle);
                    } else if (c.Rectangle) {
                        GdipDrawRectangle(g, pen, c.Run[0].X, c.Run[0].Y, c.Run[2].X - c.Run[0].X,
                                          c.Run[2].Y - c.Run[0].Y);
                    } else {
                        // Whole numbers in the range of the points' type.
                        std::vector<GpPoint> points;
                        for (const TRunPoint& p : c.Run)
                            points.push_back(
                                {static_cast<int32_t>(p.X), static_cast<int32_t>(p.Y)});
                        GdipDrawLinesI(g, pen, points.data(), static_cast<int32_t>(points.size()));
                    }
                    GdipDeletePen(pen);
                    GdipDeleteGraphics(g);
                }
                EXPECT_EQ(std::memcmp(ours.Bits, reference.Bits, static_cast<size_t>(48 * 48 * 3)),
                          0);
            }
}

TEST_F(GdiPlus, RandomRunsMatchTheStrokersPixelForPixel) {
    // Seeded random polylines and polygons where rounding decides most often: pens down to a
    // thousand-millionth of a pixel, points a thousand million pixels out (all exact as floats,
    // as the path drawn for reference takes them), repeated points and both joins.
    std::mt19937 random(20261212);
    // random() % n gives a value from 0 to n - 1.
    auto below = [&](int32_t n) {
        return static_cast<int32_t>(random() % static_cast<uint32_t>(n));
    };
    // Every far value is exact as a float. 1e9 is 1953125 × 2^9 with 1953125 below 2^24, and the
    // rest are powers of two or their negatives.
    const int32_t far[] = {1000000000, -1000000000, 1 << 30, -(1 << 30), 16777216, INT32_MIN};
    for (int32_t k = 0; k < 1500; ++k) {
        std::vector<GpPoint> points;
        std::vector<TRunPoint> path;
        const int32_t count = 2 + below(5);
        for (int32_t i = 0; i < count; ++i) {
            // Near points fall in -4 to 51, around the 48-pixel surface.
            GpPoint p{below(56) - 4, below(56) - 4};
            // About one point in six has one coordinate replaced by a far value, and about one in
            // eight after the first repeats its predecessor.
            if (below(6) == 0) (below(2) ? p.X : p.Y) = far[below(6)];
            if (i > 0 && below(8) == 0) p = points.back();
            points.push_back(p);
            path.push_back({static_cast<float>(p.X), static_cast<float>(p.Y)});
        }
        const bool close = below(3) == 0;
        // Half the widths are 10^(-9 + k/125) for k up to 999, from 10^-9 to about 0.098. The rest
        // are k/8 for k up to 79, from 0 to 9.875.
        const float width = below(2)
                                ? std::pow(10.0f, -9.0f + static_cast<float>(below(1000)) / 125)
                                : static_cast<float>(below(80)) / 8;
        const GpLineJoin join = below(2) ? LineJoinRound : LineJoinMiter;
        const bool smooth = below(2) == 0;
        Surface ours(48, 48), reference(48, 48);
        for (Surface* s : {&ours, &reference}) {
            GpGraphics* g = Graphics(*s, smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
            GpPen* pen = nullptr;
            GdipCreatePen1(0xFF103050, width, UnitPixel, &pen);
            GdipSetPenLineJoin(pen, join);
            if (s == &reference)
                StrokeAsPath(g, pen, path, close);
            else if (close)
                GdipDrawPolygonI(g, pen, points.data(), count);
            else
                GdipDrawLinesI(g, pen, points.data(), count);
            GdipDeletePen(pen);
            GdipDeleteGraphics(g);
        }
        // A mismatch is reported with the run's details and the loop goes on, so every one of the
        // 1500 runs is tried.
        if (std::memcmp(ours.Bits, reference.Bits, static_cast<size_t>(48 * 48 * 3)) != 0) {
            testing::Message listed;
            for (const GpPoint& p : points)
                listed << ' ' << p.X << ',' << p.Y;
            ADD_FAILURE() << "run " << k << ", width " << width << ", join " << join << ", smooth "
                          << smooth << ", closed " << close << ", points" << listed;
        }
    }
}

TEST_F(GdiPlus, SolidRectanglesNearTheFloatLimitAreFilledAsTheirPaths) {
    // Corners and sizes all finite, though their sum is not as a float; sides far off beside
    // sides on the surface, which a box kept as position and size would lose.
    const TRunPoint boxes[][2] = {{{-5, -8}, {3e38f, 3e38f}},
                                  {{-2e38f, -2e38f}, {3e38f, 3e38f}},
                                  {{40, 20}, {-1e20f, -1e20f}},
                                  {{40, 20}, {-3e38f, -3e38f}}};
    for (const auto& box : boxes) {
        SCOPED_TRACE(testing::Message() << "rectangle at " << box[0].X << ' ' << box[0].Y);
        Surface ours(16, 16), reference(16, 16);
        for (Surface* s : {&ours, &reference}) {
            GpGraphics* g = Graphics(*s);
            GpBrush* brush = nullptr;
            GdipCreateSolidFill(0xFF204060, &brush);
            // The reference path is built from corners, so its far sides are the float sums x +
            // width and y + height.
            const float x = box[0].X, y = box[0].Y, right = x + box[1].X, bottom = y + box[1].Y;
            if (s == &ours) {
                GdipFillRectangle(g, brush, x, y, box[1].X, box[1].Y);
            } else {
                GpPath* path = nullptr;
                GdipCreatePath(FillModeAlternate, &path);
                GdipAddPathLine(path, x, y, right, y);
                // The path has two lines, and filling closes it into a rectangle by joining their
                // ends.
                GdipAddPathLine(path, right, bottom, x, bottom);
                GdipFillPath(g, brush, path);
                GdipDeletePath(path);
            }
            GdipDeleteBrush(brush);
            GdipDeleteGraphics(g);
        }
        // Every box covers pixel (8, 8), so it must show the brush colour. At alpha 0xFF, ARGB
        // 0x204060 reads as RGB(0x20, 0x40, 0x60).
        EXPECT_EQ(At(ours, 8, 8), RGB(0x20, 0x40, 0x60));
        EXPECT_EQ(std::memcmp(ours.Bits, reference.Bits, static_cast<size_t>(16 * 16 * 3)), 0);
    }
}

TEST_F(GdiPlus, ShapesDrawnAfterOthersMatchThoseDrawnOnAFreshThread) {
    // The thread keeps its layer between shapes: what one shape leaves must not show in the next.
    auto draw = [](int32_t Size) {
        // Each call draws on a white 32-bit surface of the given size and returns its bytes.
        Surface s(Size, Size, 32);
        std::memset(s.Bits, 0xFF, static_cast<size_t>(Size) * Size * 4);
        GpGraphics* g = nullptr;
        GdipCreateFromHDC(s.Dc, &g);
        GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
        DrawEveryKind(g);
        GdipDeleteGraphics(g);
        return std::vector<uint8_t>(static_cast<uint8_t*>(s.Bits),
                                    static_cast<uint8_t*>(s.Bits) + Size * Size * 4);
    };
    // Drawing first at 300 pixels leaves this thread's layer sized and filled for the larger
    // surface.
    draw(300);
    const std::vector<uint8_t> after = draw(64);
    std::vector<uint8_t> fresh;
    // A new thread carries no layer from earlier shapes, so its result serves as the reference.
    std::thread([&] { fresh = draw(64); }).join();
    EXPECT_EQ(after, fresh);
}

} // namespace
