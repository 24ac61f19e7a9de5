// Regions: boolean combinations, polygon fill rules, rounded shapes, and the clip region of a
// device context limiting every kind of drawing.
#include "GdiPictures.h"
#include "platform/gfx/GdiInternal.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

using gdi_test::Surface;

// Creates a solid brush for a single fill and deletes it once FillRgn returns, so each call leaves
// no brush behind.
void FillRegion(const Surface& s, HRGN region, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    EXPECT_TRUE(FillRgn(s.Dc, region, brush));
    DeleteObject(brush);
}

// Source a covers columns 0 to 2 of rows 0 and 1, and b covers columns 2 to 4 of rows 1 and 2.
// They overlap only at pixel (2,1), which is why "and" yields one pixel and a simple region. The
// other modes yield several rectangles, except "copy", which reproduces a.
TEST(GdiRegion, CombineTable) {
    struct Case {
        const char* what;
        int32_t mode;
        int32_t kind;
        gdi_test::Picture expected;
    };
    const Case cases[] = {{"and", RGN_AND, SIMPLEREGION, {".....", "..#..", "....."}},
                          {"or", RGN_OR, COMPLEXREGION, {"###..", "#####", "..###"}},
                          {"xor", RGN_XOR, COMPLEXREGION, {"###..", "##.##", "..###"}},
                          {"diff", RGN_DIFF, COMPLEXREGION, {"###..", "##...", "....."}},
                          {"copy", RGN_COPY, SIMPLEREGION, {"###..", "###..", "....."}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HRGN a = CreateRectRgn(0, 0, 3, 2);
        // The corners are given swapped, and the rectangle is normalized to left 2, top 1, right
        // 5, bottom 3, as the pictures show.
        HRGN b = CreateRectRgn(5, 3, 2, 1); // corners in any order
        HRGN dest = CreateRectRgn(0, 0, 0, 0);
        // CombineRgn returns the kind of the result: SIMPLEREGION for a single rectangle and
        // COMPLEXREGION for more than one.
        EXPECT_EQ(CombineRgn(dest, a, b, c.mode), c.kind);
        Surface s(5, 3);
        s.Fill(0xFFFFFF);
        // The surface is painted white first, so only pixels inside the region turn black.
        FillRegion(s, dest, 0);
        EXPECT_PICTURE(s, c.expected);
        // The destination may be one of the sources.
        EXPECT_EQ(CombineRgn(a, a, b, c.mode), c.kind);
        // dest was computed from untouched sources, so this shows that writing into a while
        // reading from it gives the same result.
        EXPECT_TRUE(EqualRgn(a, dest));
        for (HRGN r : {a, b, dest})
            DeleteObject(r);
    }
}

// A region in its one canonical form: bands top to bottom, none empty, touching bands with
// different spans; spans left to right, none empty, apart from each other.
void ExpectCanonical(const platform::detail::TRegionData& region) {
    const auto& bands = region.Bands();
    for (size_t i = 0; i < bands.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "band " << i);
        EXPECT_LT(bands[i].Top, bands[i].Bottom);
        // An ASSERT here leaves the function, so the span checks never run on a band without
        // spans.
        ASSERT_FALSE(bands[i].Spans.empty());
        if (i > 0) {
            EXPECT_LE(bands[i - 1].Bottom, bands[i].Top);
            // Touching bands with identical spans could be merged into one band, so they must
            // differ for the form to be unique.
            if (bands[i - 1].Bottom == bands[i].Top) {
                EXPECT_NE(bands[i - 1].Spans, bands[i].Spans);
            }
        }
        for (size_t k = 0; k < bands[i].Spans.size(); ++k) {
            EXPECT_LT(bands[i].Spans[k].Left, bands[i].Spans[k].Right);
            if (k > 0) {
                // The inequality is strict because touching spans (Right equal to the next Left)
                // would form a single span; at least one pixel must separate them.
                EXPECT_LT(bands[i].Spans[k - 1].Right, bands[i].Spans[k].Left);
            }
        }
    }
}

// Random regions (thin rectangles added, cut out and flipped, so that rows hold many spans)
// combined in every mode, against pixel grids combined pixel by pixel. With the canonical form
// checked too, equal pixels mean equal bands and spans.
TEST(GdiRegion, CombineEqualsAPixelwiseReference) {
    using platform::detail::TRegionData;
    // The grid spans [-6,46) on both axes, 52 pixels a side, so regions also cover negative
    // coordinates.
    constexpr int32_t Low = -6, High = 46, Size = High - Low;
    // A fixed seed makes every run draw the same regions, so any failure can be reproduced.
    std::mt19937 random(11);
    // Both ends are inclusive: high - low + 1 possible values, so between(1,3) gives 1, 2 or 3.
    auto between = [&](int32_t low, int32_t high) {
        return low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1));
    };
    auto inside = [](int32_t mode, bool a, bool b) {
        switch (mode) {
        case RGN_AND:
            return a && b;
        case RGN_OR:
            return a || b;
        case RGN_XOR:
            return a != b;
        // Handles RGN_DIFF: inside the first operand but not the second.
        default:
            return a && !b;
        }
    };
    struct Shape {
        TRegionData Region;
        std::vector<bool> Pixels = std::vector<bool>(Size * Size);
        // Outside the grid At is false, matching a region that has nothing there; expectPixels
        // probes two pixels past each edge to check this.
        bool At(int32_t x, int32_t y) const {
            return x >= Low && x < High && y >= Low && y < High &&
                   Pixels[static_cast<size_t>((y - Low) * Size + x - Low)];
        }
    };
    auto expectPixels = [&](const TRegionData& region, auto&& expected) {
        for (int32_t y = Low - 2; y < High + 2; ++y)
            for (int32_t x = Low - 2; x < High + 2; ++x)
                ASSERT_EQ(region.Contains(x, y), expected(x, y)) << x << "," << y;
        ExpectCanonical(region);
    };
    auto makeShape = [&]() {
        Shape shape;
        // A count of zero leaves the shape as its default region, which must then match an
        // all-false grid.
        const int count = between(0, 40);
        for (int i = 0; i < count; ++i) {
            const int32_t left = between(Low, High - 1), top = between(Low, High - 1);
            // About one rectangle in four may be up to 30 wide; the rest are 1 to 3 wide, giving
            // rows with many spans. The clamp keeps it inside the grid, and left is at most High -
            // 1, so width stays at least 1: with left 45 and width 3, right is 46.
            const int32_t right =
                std::min(High, left + (random() % 4 == 0 ? between(1, 30) : between(1, 3)));
            const int32_t bottom = std::min(High, top + between(1, 20));
            // With a first draw divisible by 4 (a 1 in 4 chance) the mode is DIFF; otherwise a
            // second draw gives XOR at 3/16 and OR at 9/16.
            const int32_t mode = random() % 4 == 0   ? RGN_DIFF
                                 : random() % 4 == 0 ? RGN_XOR
                                                     : RGN_OR;
            shape.Region = TRegionData::Combine(
                shape.Region, TRegionData::FromRect(left, top, right, bottom), mode);
            for (int32_t y = top; y < bottom; ++y)
                for (int32_t x = left; x < right; ++x) {
                    const auto at = static_cast<size_t>((y - Low) * Size + x - Low);
                    // Applying the same mode with the rectangle as the second operand sets (OR),
                    // flips (XOR) or clears (DIFF) each pixel, mirroring the region operation.
                    shape.Pixels[at] = inside(mode, shape.Pixels[at], true);
                }
        }
        return shape;
    };
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const Shape a = makeShape(), b = makeShape();
        // Shape a is checked by itself first, so a fault in building a region is told apart from a
        // fault in combining two.
        expectPixels(a.Region, [&](int32_t x, int32_t y) { return a.At(x, y); });
        for (const int32_t mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode);
            expectPixels(TRegionData::Combine(a.Region, b.Region, mode), [&](int32_t x, int32_t y) {
                return inside(mode, a.At(x, y), b.At(x, y));
            });
        }
    }
}

TEST(GdiRegion, PolygonsCoverThePixelsWhoseCentresLieInside) {
    Surface s(4, 4);
    s.Fill(0xFFFFFF);
    const TPoint triangle[] = {{0, 0}, {4, 0}, {0, 4}};
    HRGN region = CreatePolygonRgn(triangle, 3, ALTERNATE);
    FillRegion(s, region, 0);
    // A pixel is filled when its centre (x+0.5, y+0.5) satisfies x+y+1 < 4. Row 0 gets columns 0
    // to 2 and row 3 gets nothing.
    EXPECT_PICTURE(s, {"###.", "##..", "#...", "...."});
    TRect box;
    EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
    // The box bounds the covered pixels, (0,0,3,3), not the polygon's own (0,0,4,4).
    EXPECT_EQ(box, Rect(0, 0, 3, 3));
    DeleteObject(region);
    // A fill mode other than ALTERNATE or WINDING yields a null handle instead of a region.
    EXPECT_EQ(CreatePolygonRgn(triangle, 3, 3), nullptr);
}

TEST(GdiRegion, WindingFillsWhatAlternateLeavesOut) {
    // A path around the square twice, the second time through an inner square: with the
    // alternate rule the inner square is a hole, with winding it is covered twice.
    const TPoint path[] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0},
                           {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
    // Closing the path runs the diagonal from (2,2) back to (0,0), which was already traversed the
    // other way, so its crossings cancel.
    HRGN alternate = CreatePolygonRgn(path, 10, ALTERNATE);
    HRGN winding = CreatePolygonRgn(path, 10, WINDING);
    EXPECT_FALSE(PtInRegion(alternate, 3, 3));
    EXPECT_TRUE(PtInRegion(winding, 3, 3));
    EXPECT_TRUE(PtInRegion(alternate, 1, 3));
    // Pixel 6 has its centre at 6.5, past the right edge, so the edge at x = 6 is excluded.
    EXPECT_FALSE(PtInRegion(alternate, 6, 3));
    DeleteObject(alternate);
    DeleteObject(winding);
}

TEST(GdiRegion, RoundedShapesAreSymmetricAndFillTheirBox) {
    struct Case {
        int32_t width, height, cornerW, cornerH;
    };
    const Case cases[] = {{10, 10, 10, 10}, {12, 7, 12, 7}, {9, 13, 9, 13},
                          {10, 8, 4, 4},    {3, 3, 3, 3},   {16, 16, 40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " corners " << c.cornerW << "x" << c.cornerH);
        // The last case asks for corner ellipses larger than the box, yet the bounding box must
        // still match the rectangle exactly.
        HRGN region = CreateRoundRectRgn(0, 0, c.width, c.height, c.cornerW, c.cornerH);
        TRect box;
        GetRgnBox(region, &box);
        EXPECT_EQ(box, Rect(0, 0, c.width, c.height));
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const bool in = PtInRegion(region, x, y);
                // Pixel x mirrors to width-1-x; at width 10, column 0 pairs with 9.
                EXPECT_EQ(in, PtInRegion(region, c.width - 1 - x, y)) << x << "," << y;
                EXPECT_EQ(in, PtInRegion(region, x, c.height - 1 - y)) << x << "," << y;
            }
        EXPECT_TRUE(PtInRegion(region, c.width / 2, c.height / 2));
        DeleteObject(region);
    }
    HRGN ellipse = CreateEllipticRgn(0, 0, 10, 10);
    HRGN same = CreateRoundRectRgn(0, 0, 10, 10, 10, 10);
    EXPECT_TRUE(EqualRgn(ellipse, same));
    EXPECT_FALSE(PtInRegion(ellipse, 0, 0));
    EXPECT_EQ(OffsetRgn(ellipse, 5, 5), COMPLEXREGION);
    // After the offset, (10,10) is the old point (5,5), the centre of the circle.
    EXPECT_TRUE(PtInRegion(ellipse, 10, 10));
    DeleteObject(ellipse);
    DeleteObject(same);
}

TEST(GdiClip, ClipRegionLimitsFillsBlitsAndLines) {
    Surface s(6, 4);
    s.Fill(0xFFFFFF);
    HRGN clip = CreateRectRgn(1, 0, 5, 4);
    EXPECT_EQ(SelectClipRgn(s.Dc, clip), SIMPLEREGION);
    DeleteObject(clip); // the device context keeps its own copy
    // Cutting the hole at columns 2 and 3 of rows 1 and 2 splits the clip into several rectangles.
    EXPECT_EQ(ExcludeClipRect(s.Dc, 2, 1, 4, 3), COMPLEXREGION);
    TRect box;
    EXPECT_EQ(GetClipBox(s.Dc, &box), COMPLEXREGION);
    // The clip box bounds the clip region and ignores the hole.
    EXPECT_EQ(box, Rect(1, 0, 5, 4));
    HBRUSH red = CreateSolidBrush(0x0000FF);
    const TRect all = Rect(0, 0, 6, 4);
    FillRect(s.Dc, &all, red);
    EXPECT_PICTURE(s, {".rrrr.", ".r..r.", ".r..r.", ".rrrr."});
    MoveToEx(s.Dc, 0, 1, nullptr);
    // The line is drawn only at x = 1 and x = 4: columns 0 and 5 lie outside the clip, and columns
    // 2 and 3 lie in the hole.
    LineTo(s.Dc, 6, 1);
    Surface source(6, 4);
    source.Fill(0x00FF00);
    BitBlt(s.Dc, 0, 3, 6, 1, source.Dc, 0, 0, SRCCOPY);
    // (2,2) is inside the hole, so SetPixel reports CLR_INVALID and the pixel stays white.
    EXPECT_EQ(SetPixel(s.Dc, 2, 2, 0), CLR_INVALID);
    EXPECT_PICTURE(s, {".rrrr.", ".#..#.", ".r..r.", ".gggg."});
    // Intersecting with columns 0 and 1 leaves only column 1 (the hole lay in columns 2 and 3), a
    // single rectangle.
    EXPECT_EQ(IntersectClipRect(s.Dc, 0, 0, 2, 4), SIMPLEREGION);
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    // GetClipRgn returns 1 and copies the clip into copy when a clip is set, and 0 once it has
    // been removed.
    EXPECT_EQ(GetClipRgn(s.Dc, copy), 1);
    EXPECT_EQ(GetRgnBox(copy, &box), SIMPLEREGION);
    EXPECT_EQ(box, Rect(1, 0, 2, 4));
    SelectClipRgn(s.Dc, nullptr);
    EXPECT_EQ(GetClipRgn(s.Dc, copy), 0);
    FillRect(s.Dc, &all, red);
    EXPECT_PICTURE(s, {"rrrrrr", "rrrrrr", "rrrrrr", "rrrrrr"});
    DeleteObject(copy);
    DeleteObject(red);
}

} // namespace
