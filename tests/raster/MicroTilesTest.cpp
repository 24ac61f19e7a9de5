// Micro-tile grids: tile arithmetic, marking, merging, the rectangles they give back (covering
// every marked pixel), and the grid map.
#include "RasterTesting.h"

#include "raster/RasterMicroTiles.h"

#include "platform/rtl/SysUtils.h"

#include <climits>
#include <cmath>
#include <random>

using namespace raster;

namespace {

using MicroTiles = RasterTest;

// Builds an empty grid and sizes it to Bounds; a 100 x 50 bounds gives 4 columns and 2 rows, one
// tile per started 32 pixels.
TMicroTiles Grid(const TRect& Bounds) {
    TMicroTiles m = MakeEmptyMicroTiles();
    MicroTilesSetSize(m, Bounds);
    return m;
}

// Tiles are stored row by row, so (Column 1, Row 2) on a 4-column grid is index 9; there is no
// range check, so callers must pass a tile inside the grid.
TMicroTile TileAt(const TMicroTiles& M, int32_t Column, int32_t Row) {
    return M.Tiles[static_cast<size_t>(Row * M.Columns + Column)];
}

// Collects the rectangles into a list and checks that the call with a null list and the flag set
// reports the same count, so both ways of calling agree on every grid a test builds.
std::vector<TRect> Rects(const TMicroTiles& M, bool Round) {
    TRectList list;
    const int32_t count = MicroTilesCalcRects(M, &list, false, Round);
    EXPECT_EQ(MicroTilesCalcRects(M, nullptr, true, Round), count);
    std::vector<TRect> out;
    for (int32_t i = 0; i < list.Count(); ++i)
        out.push_back(*list.Get(i));
    // The returned count must also equal the number of rectangles actually placed in the list.
    EXPECT_EQ(static_cast<int32_t>(out.size()), count);
    return out;
}

// MakeMicroTile packs left, top, right and bottom one byte each, left in the highest byte, as
// 0x01020304 shows; MICROTILE_FULL is the tile 0, 0, 32, 32.
TEST_F(MicroTiles, TileArithmetic) {
    EXPECT_EQ(MakeMicroTile(0, 0, 32, 32), MICROTILE_FULL);
    EXPECT_EQ(MicroTileWidth(MICROTILE_FULL), 32);
    EXPECT_EQ(MicroTileHeight(MICROTILE_FULL), 32);
    EXPECT_EQ(MakeMicroTile(1, 2, 3, 4), 0x01020304u);
    struct Case {
        TMicroTile Dst, Src, Expected;
    };
    // a and b overlap only in part, so their union is the box 2, 5, 20, 12: the smaller left and
    // top, the larger right and bottom.
    const TMicroTile a = MakeMicroTile(4, 5, 10, 12), b = MakeMicroTile(2, 8, 20, 9);
    const Case cases[] = {
        {MICROTILE_FULL, a, MICROTILE_FULL}, // a full tile stays
        {a, MICROTILE_EMPTY, a},             // nothing to add
        {a, MakeMicroTile(3, 1, 3, 30), a},  // no width
        {a, MakeMicroTile(1, 7, 30, 7), a},  // no height
        {MICROTILE_EMPTY, b, b},             // taken over
        {a, MICROTILE_FULL, MICROTILE_FULL}, // a full source wins
        {a, b, MakeMicroTile(2, 5, 20, 12)}, // bounding box
        {b, a, MakeMicroTile(2, 5, 20, 12)}, // in either order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Dst << " " << c.Src);
        // Each case starts both forms from the same Dst, so a difference between plain and bound
        // union shows as a failed expectation for that case.
        TMicroTile plain = c.Dst, bound = c.Dst;
        MicroTileUnionPlain(plain, c.Src);
        MicroTileUnion(bound, c.Src);
        EXPECT_EQ(plain, c.Expected);
        EXPECT_EQ(bound, c.Expected);
    }
}

// The row union bound at start-up (a vector form where the processor has one) gives the plain
// form's bits, for tiles of every kind and rows of every length.
TEST_F(MicroTiles, BoundRowUnionMatchesPlain) {
    // With no other form bound, comparing the plain form with itself would prove nothing.
    if (MicroTileRowUnion == MicroTileRowUnionPlain) GTEST_SKIP() << "only the plain form here";
    // A fixed seed makes every run draw the same tiles, so a failing trial can be replayed.
    std::mt19937 random(7);
    // Case 2 gives tiles of zero width (left equals right), case 3 zero height, case 4 arbitrary
    // bits that need not be a valid box, and the default a box of real area: left 0..31, right
    // left + 1..32.
    const auto tile = [&] {
        const auto pick = [&](int Hi) { return std::uniform_int_distribution<int>(0, Hi)(random); };
        switch (pick(5)) {
        case 0:
            return MICROTILE_EMPTY;
        case 1:
            return MICROTILE_FULL;
        case 2: {
            const int l = pick(32);
            return MakeMicroTile(l, pick(31), l, 32);
        }
        case 3: {
            const int t = pick(32);
            return MakeMicroTile(pick(31), t, 32, t);
        }
        case 4:
            return static_cast<TMicroTile>(random());
        default: {
            const int l = pick(31), t = pick(31);
            return MakeMicroTile(l, t, l + 1 + pick(31 - l), t + 1 + pick(31 - t));
        }
        }
    };
    for (int trial = 0; trial < 400; ++trial) {
        // Lengths cycle through 0..22, so empty rows and many lengths are each tried several
        // times.
        const int count = trial % 23;
        std::vector<TMicroTile> dst(static_cast<size_t>(count)), src(dst.size());
        for (size_t i = 0; i < dst.size(); ++i) {
            dst[i] = tile();
            src[i] = tile();
        }
        std::vector<TMicroTile> plain = dst, bound = dst;
        // Odd trials use the whole-tile form, even trials the exact one.
        const bool round = trial % 2 != 0;
        MicroTileRowUnionPlain(plain.data(), src.data(), count, round);
        MicroTileRowUnion(bound.data(), src.data(), count, round);
        ASSERT_EQ(bound, plain) << "trial " << trial;
    }
}

// BoundsUsedTiles starts reversed as {Columns, Rows, 0, 0}, which marks that no tile is used yet,
// and all 8 tiles count as empty.
TEST_F(MicroTiles, SizeAndReversedBounds) {
    TMicroTiles m = Grid({0, 0, 100, 50});
    EXPECT_EQ(m.Columns, 4);
    EXPECT_EQ(m.Rows, 2);
    EXPECT_EQ(m.Count, 15);
    EXPECT_EQ(m.BoundsUsedTiles, (TRect{4, 2, 0, 0}));
    EXPECT_EQ(MicroTilesCountEmptyTiles(m), 8);

    // Reversed bounds give a grid without storage on which every operation does nothing.
    for (const TRect bounds : {TRect{10, 0, 0, 10}, TRect{0, 10, 10, 0},
                               TRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
        // The last bounds spans the whole int32 range; its width does not fit in int32, and it
        // must still give a grid without storage.
        SCOPED_TRACE(bounds.Left);
        TMicroTiles empty = Grid(bounds);
        EXPECT_EQ(empty.Count, 0);
        EXPECT_TRUE(empty.Tiles.empty());
        MicroTilesAddRect(empty, {0, 0, 50, 50}, false);
        MicroTilesAddLine(empty, 0, 0, 500, 300, 4, true);
        // Merging into and out of an empty grid must leave both unchanged and must not touch
        // missing storage.
        MicroTilesUnion(empty, m, true);
        MicroTilesUnion(m, empty, true);
        MicroTilesClearUsed(empty);
        EXPECT_EQ(MicroTilesCalcRects(empty, nullptr, true, false), 0);
        EXPECT_EQ(MicroTilesCountEmptyTiles(empty), 0);
    }
    // After Destroy the grid has no tiles, and adding a rectangle to it marks nothing.
    MicroTilesDestroy(m);
    EXPECT_EQ(m.Count, 0);
    MicroTilesAddRect(m, {0, 0, 50, 50}, false);
    EXPECT_EQ(MicroTilesCalcRects(m, nullptr, true, false), 0);
}

// Tiles hold coordinates local to their tile; BoundsUsedTiles holds each edge divided by 32, so
// {10, 10, 20, 20} gives {0, 0, 0, 0}.
TEST_F(MicroTiles, AddRectSpreadsOverTiles) {
    TMicroTiles m = Grid({0, 0, 100, 100});
    MicroTilesAddRect(m, {10, 10, 20, 20}, false);
    EXPECT_EQ(TileAt(m, 0, 0), MakeMicroTile(10, 10, 20, 20));
    EXPECT_EQ(m.BoundsUsedTiles, (TRect{0, 0, 0, 0}));

    MicroTilesClear(m);
    // Corners are sorted first, giving 30..40 by 0..10: tile 0 gets 30..32 and tile 1 gets 0..8
    // (40 - 32).
    MicroTilesAddRect(m, {40, 10, 30, 0}, false); // reversed corners
    EXPECT_EQ(TileAt(m, 0, 0), MakeMicroTile(30, 0, 32, 10));
    EXPECT_EQ(TileAt(m, 1, 0), MakeMicroTile(0, 0, 8, 10));

    MicroTilesClear(m);
    MicroTilesAddRect(m, {0, 0, 64, 32}, false);
    EXPECT_EQ(TileAt(m, 0, 0), MICROTILE_FULL);
    EXPECT_EQ(TileAt(m, 1, 0), MICROTILE_FULL);
    EXPECT_EQ(TileAt(m, 2, 0), MICROTILE_EMPTY);
    EXPECT_EQ(TileAt(m, 0, 1), MICROTILE_EMPTY);
    // Right 64 / 32 = 2 and bottom 32 / 32 = 1: the used bounds name the tile that holds each
    // edge, even when that tile gains no pixels.
    EXPECT_EQ(m.BoundsUsedTiles, (TRect{0, 0, 2, 1}));

    // Three by three tiles: corners, edges and the full middle.
    MicroTilesClear(m);
    // Right 70 lies in column 2 at local 6 and bottom 71 in row 2 at local 7; every tile between
    // the corners is filled to its tile edges.
    MicroTilesAddRect(m, {5, 6, 70, 71}, false);
    EXPECT_EQ(TileAt(m, 0, 0), MakeMicroTile(5, 6, 32, 32));
    EXPECT_EQ(TileAt(m, 1, 0), MakeMicroTile(0, 6, 32, 32));
    EXPECT_EQ(TileAt(m, 2, 0), MakeMicroTile(0, 6, 6, 32));
    EXPECT_EQ(TileAt(m, 0, 1), MakeMicroTile(5, 0, 32, 32));
    EXPECT_EQ(TileAt(m, 1, 1), MICROTILE_FULL);
    EXPECT_EQ(TileAt(m, 2, 2), MakeMicroTile(0, 0, 6, 7));

    // Whole tiles: every tile of the range, up to the tile holding the right and bottom edges.
    MicroTilesClear(m);
    MicroTilesAddRect(m, {10, 10, 40, 20}, true);
    EXPECT_EQ(TileAt(m, 0, 0), MICROTILE_FULL);
    EXPECT_EQ(TileAt(m, 1, 0), MICROTILE_FULL);
    // Only the two tiles touched by 10..40 by 10..20 are filled, so 16 - 2 = 14 stay empty.
    EXPECT_EQ(MicroTilesCountEmptyTiles(m), 14);

    // Clamped to the grid; a rectangle outside it marks nothing.
    MicroTilesClear(m);
    // The part left and above the grid is cut away, leaving 0, 0, 5, 3 in the first tile.
    MicroTilesAddRect(m, {-50, -50, 5, 3}, false);
    EXPECT_EQ(TileAt(m, 0, 0), MakeMicroTile(0, 0, 5, 3));
    MicroTilesClear(m);
    // Rows 500..600 lie below the 100-pixel grid and the next rectangle lies wholly above and left
    // of it, so all 16 tiles stay empty.
    MicroTilesAddRect(m, {INT32_MIN, 500, INT32_MAX, 600}, true);
    MicroTilesAddRect(m, {-10, -10, -1, -1}, true);
    EXPECT_EQ(MicroTilesCountEmptyTiles(m), 16);
}

// Adjacent full tiles in a row join into one run, and equal runs in consecutive rows join into one
// rectangle; runs of different lengths stay apart, as the L shape shows.
TEST_F(MicroTiles, CalcRectsJoinsRunsAndRows) {
    struct Case {
        std::vector<std::pair<int, int>> FullTiles;
        std::vector<TRect> Expected;
    };
    const Case cases[] = {
        {{{0, 0}, {1, 0}}, {{0, 0, 64, 32}}},
        {{{0, 0}, {0, 1}}, {{0, 0, 32, 64}}},
        {{{0, 0}, {2, 0}}, {{0, 0, 32, 32}, {64, 0, 96, 32}}},
        {{{0, 0}, {1, 0}, {0, 1}}, {{0, 0, 64, 32}, {0, 32, 32, 64}}},
        {{{3, 3}}, {{96, 96, 100, 100}}}, // clamped to the bounds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected.size());
        TMicroTiles m = Grid({0, 0, 100, 100});
        for (const auto& [column, row] : c.FullTiles)
            MicroTilesAddRect(m, {column * 32, row * 32, column * 32 + 32, row * 32 + 32}, false);
        EXPECT_EQ(Rects(m, false), c.Expected);
    }
    TMicroTiles m = Grid({0, 0, 100, 100});
    MicroTilesAddRect(m, {10, 10, 20, 20}, false);
    TRectList list;
    // This call takes a clip rectangle; clipping at x 15 trims the 10..20 box to 15..20 and leaves
    // one rectangle.
    EXPECT_EQ(MicroTilesCalcRects(m, &list, {15, 0, 100, 100}, false, false), 1);
    EXPECT_EQ(*list.Get(0), (TRect{15, 10, 20, 20}));
    // In whole-tile mode the partly marked tile reports as the whole tile 0, 0, 32, 32.
    EXPECT_EQ(Rects(m, true), (std::vector<TRect>{{0, 0, 32, 32}}));
}

// An axis-parallel line equals a rectangle grown by twice the width on every side: width 3 at x 40
// gives 34..46, and y 10..90 gives 4..96.
TEST_F(MicroTiles, AxisLinesAreGrownRectangles) {
    struct Case {
        TRect Ends;
        int32_t Width;
        TRect Expected;
    };
    const Case cases[] = {
        {{0, 5, 100, 5}, 1, {-2, 3, 102, 7}},
        {{100, 5, 0, 5}, 1, {-2, 3, 102, 7}},
        {{40, 90, 40, 10}, 3, {34, 4, 46, 96}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ends.Left);
        TMicroTiles line = Grid({0, 0, 100, 100}), rect = Grid({0, 0, 100, 100});
        MicroTilesAddLine(line, c.Ends.Left, c.Ends.Top, c.Ends.Right, c.Ends.Bottom, c.Width,
                          false);
        MicroTilesAddRect(rect, c.Expected, false);
        // Both the tiles and the used bounds must agree, so the line marks no tile the rectangle
        // does not.
        EXPECT_EQ(line.Tiles, rect.Tiles);
        EXPECT_EQ(line.BoundsUsedTiles, rect.BoundsUsedTiles);
    }
}

TEST_F(MicroTiles, DiagonalLineIsAChainOfBoxes) {
    // One box per 32 pixels along x: (0,0)-(32,16), (32,16)-(64,32), grown by twice the width.
    TMicroTiles line = Grid({0, 0, 200, 200}), boxes = Grid({0, 0, 200, 200});
    // Width 1 grows each 32-pixel step by 2 on every side, giving the two boxes below.
    MicroTilesAddLine(line, 0, 0, 64, 32, 1, false);
    MicroTilesAddRect(boxes, {-2, -2, 34, 18}, false);
    MicroTilesAddRect(boxes, {30, 14, 66, 34}, false);
    EXPECT_EQ(line.Tiles, boxes.Tiles);
}

// Pixels within the given distance (in x and y) of the segment, by dense sampling.
void MarkLine(std::vector<uint8_t>& Marked, int W, int H, double X1, double Y1, double X2,
              double Y2, int Width) {
    // Only the part of the segment near the grid: t0..t1.
    double t0 = 0.0, t1 = 1.0;
    // Narrows t0..t1 to the part of the segment whose coordinate lies in Lo..Hi; a segment
    // parallel to that axis and outside it is made empty by setting t1 below t0.
    const auto limit = [&](double P, double D, double Lo, double Hi) {
        if (D == 0.0) {
            if (P < Lo || P > Hi) t1 = -1.0;
            return;
        }
        const double a = (Lo - P) / D, b = (Hi - P) / D;
        t0 = std::max(t0, std::min(a, b));
        t1 = std::min(t1, std::max(a, b));
    };
    // The margin of width + 1 keeps the samples of points just outside the grid whose square still
    // reaches pixels inside.
    limit(X1, X2 - X1, -Width - 1.0, W + Width + 1.0);
    limit(Y1, Y2 - Y1, -Width - 1.0, H + Width + 1.0);
    // Nothing of the segment comes near the grid.
    if (t0 > t1) return;
    const double length = std::max(std::abs(X2 - X1), std::abs(Y2 - Y1)) * (t1 - t0);
    // Four samples per pixel along the longer axis, plus one, keep neighbouring samples at most a
    // quarter pixel apart.
    const int samples = static_cast<int>(length * 4) + 1;
    for (int i = 0; i <= samples; ++i) {
        const double t = t0 + (t1 - t0) * i / samples;
        const double x = X1 + (X2 - X1) * t, y = Y1 + (Y2 - Y1) * t;
        // Marks every whole pixel within Width of the sample in x and in y, a square around it,
        // keeping only pixels inside the grid.
        for (int py = static_cast<int>(std::ceil(y - Width));
             py <= static_cast<int>(std::floor(y + Width)); ++py)
            for (int px = static_cast<int>(std::ceil(x - Width));
                 px <= static_cast<int>(std::floor(x + Width)); ++px)
                if (px >= 0 && px < W && py >= 0 && py < H) Marked[py * W + px] = 1;
    }
}

// Round 0 adds exact rectangles and lines and round 1 whole tiles; the rectangles reported must
// cover every pixel the reference marks, though they may cover more.
TEST_F(MicroTiles, RectanglesCoverEveryMarkedPixel) {
    std::mt19937 random(20260212);
    const auto uniform = [&](int Lo, int Hi) {
        return std::uniform_int_distribution<int>(Lo, Hi)(random);
    };
    for (int round = 0; round < 2; ++round)
        for (int trial = 0; trial < 30; ++trial) {
            SCOPED_TRACE(testing::Message() << "round " << round << " trial " << trial);
            // Sizes of 1..300 are mostly not multiples of 32, so the last column and row of tiles
            // are partial.
            const int w = uniform(1, 300), h = uniform(1, 300);
            TMicroTiles m = Grid({0, 0, w, h});
            std::vector<uint8_t> marked(static_cast<size_t>(w * h), 0);
            for (int i = uniform(1, 6); i > 0; --i) {
                const int x1 = uniform(-40, w + 40), y1 = uniform(-40, h + 40);
                const int x2 = uniform(-40, w + 40), y2 = uniform(-40, h + 40);
                MicroTilesAddRect(m, {x1, y1, x2, y2}, round != 0);
                // The reference marks the half-open rectangle after sorting its corners and
                // clamping it to the grid.
                for (int y = std::max(std::min(y1, y2), 0); y < std::min(std::max(y1, y2), h); ++y)
                    for (int x = std::max(std::min(x1, x2), 0); x < std::min(std::max(x1, x2), w);
                         ++x)
                        marked[y * w + x] = 1;
            }
            for (int i = uniform(0, 3); i > 0; --i) {
                // Some lines reach far beyond the grid (and beyond 16.16 fixed point).
                const int reach = uniform(0, 1) != 0 ? 200000 : 60;
                const int x1 = uniform(-reach, w + reach), y1 = uniform(-reach, h + reach);
                const int x2 = uniform(-reach, w + reach), y2 = uniform(-reach, h + reach);
                const int width = uniform(1, 5);
                MicroTilesAddLine(m, x1, y1, x2, y2, width, round != 0);
                MarkLine(marked, w, h, x1, y1, x2, y2, width);
            }
            std::vector<uint8_t> covered(marked.size(), 0);
            for (const TRect& r : Rects(m, round != 0)) {
                // In whole-tile mode each edge lies on a multiple of 32, or on the grid edge where
                // the last tile is cut.
                if (round != 0) {
                    for (const int edge : {r.Left, r.Right})
                        EXPECT_TRUE(edge % 32 == 0 || edge == w) << edge;
                    for (const int edge : {r.Top, r.Bottom})
                        EXPECT_TRUE(edge % 32 == 0 || edge == h) << edge;
                }
                // No rectangle may reach outside the grid, which also keeps the indexing of
                // covered in range.
                ASSERT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right <= w && r.Bottom <= h);
                for (int y = r.Top; y < r.Bottom; ++y)
                    for (int x = r.Left; x < r.Right; ++x)
                        covered[y * w + x] = 1;
            }
            int missed = 0;
            for (size_t i = 0; i < marked.size(); ++i)
                missed += marked[i] != 0 && covered[i] == 0;
            EXPECT_EQ(missed, 0);
        }
}

// A line over the whole int32 range with the largest width must fill the grid and report one
// rectangle.
TEST_F(MicroTiles, ExtremeLinesStayBounded) {
    TMicroTiles m = Grid({0, 0, 100, 100});
    MicroTilesAddLine(m, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, false);
    EXPECT_EQ(Rects(m, false), (std::vector<TRect>{{0, 0, 100, 100}}));
    MicroTilesClear(m);
    // A nearly flat line across the whole int32 range must stay within a few rows of y 50 and
    // still cover every pixel of row 50.
    MicroTilesAddLine(m, INT32_MIN, 50, INT32_MAX, 51, 1, false);
    std::vector<int> rowsCovered(100, 0);
    for (const TRect& r : Rects(m, false)) {
        EXPECT_TRUE(r.Top >= 46 && r.Bottom <= 56) << r.Top << " " << r.Bottom;
        if (r.Top <= 50 && r.Bottom > 50)
            for (int x = r.Left; x < r.Right; ++x)
                rowsCovered[x] = 1;
    }
    EXPECT_EQ(std::count(rowsCovered.begin(), rowsCovered.end(), 1), 100);
    MicroTilesClear(m);
    // The whole line lies far left of the grid, so even in whole-tile mode no tile is marked.
    MicroTilesAddLine(m, -300000, -300000, -200000, 400000, 2, true);
    EXPECT_EQ(MicroTilesCountEmptyTiles(m), 16);
}

TEST_F(MicroTiles, UnionCopyAndClearUsed) {
    TMicroTiles a = Grid({0, 0, 100, 100}), b = Grid({0, 0, 100, 100});
    MicroTilesAddRect(a, {10, 10, 20, 20}, false);
    MicroTilesAddRect(b, {15, 5, 25, 12}, false);
    MicroTilesAddRect(b, {70, 70, 80, 75}, false);
    // exact and whole start as copies of a, so the two unions below do not affect each other.
    TMicroTiles exact = a;
    MicroTilesUnion(exact, b, false);
    // Tile (0, 0) takes the bounding box of 10, 10, 20, 20 and 15, 5, 25, 12; tile (2, 2) holds
    // b's 70, 70, 80, 75 less 64.
    EXPECT_EQ(TileAt(exact, 0, 0), MakeMicroTile(10, 5, 25, 20));
    EXPECT_EQ(TileAt(exact, 2, 2), MakeMicroTile(6, 6, 16, 11));
    EXPECT_EQ(exact.BoundsUsedTiles, (TRect{0, 0, 2, 2}));
    TMicroTiles whole = a;
    MicroTilesUnion(whole, b, true);
    EXPECT_EQ(TileAt(whole, 0, 0), MICROTILE_FULL);
    EXPECT_EQ(TileAt(whole, 2, 2), MICROTILE_FULL);

    // Grids of other sizes merge only the tiles both have.
    TMicroTiles small = Grid({0, 0, 20, 20});
    MicroTilesUnion(small, b, false);
    EXPECT_EQ(TileAt(small, 0, 0), MakeMicroTile(15, 5, 25, 12));
    MicroTilesUnion(b, small, false);
    MicroTilesClearUsed(small);
    EXPECT_EQ(MicroTilesCountEmptyTiles(small), 1);

    // copy starts with another size and full tiles; MicroTilesCopy must take over the layout and
    // the tiles of exact.
    TMicroTiles copy = Grid({0, 0, 40, 40});
    MicroTilesAddRect(copy, {0, 0, 40, 40}, false);
    MicroTilesCopy(copy, exact);
    EXPECT_EQ(copy.Columns, exact.Columns);
    EXPECT_EQ(copy.Tiles, exact.Tiles);
    EXPECT_EQ(Rects(copy, false), Rects(exact, false));
    // Copying a grid onto itself must leave its tiles as they were.
    MicroTilesCopy(copy, copy);
    EXPECT_EQ(copy.Tiles, exact.Tiles);

    MicroTilesClearUsed(exact);
    EXPECT_EQ(MicroTilesCountEmptyTiles(exact), 16);
    // ClearUsed empties the tiles and returns the used bounds to the reversed form {Columns, Rows,
    // 0, 0}.
    EXPECT_EQ(exact.BoundsUsedTiles, (TRect{4, 4, 0, 0}));
    EXPECT_EQ(MicroTilesCalcRects(exact, nullptr, true, false), 0);
}

// Keys are addresses; Add on a new key gives a slot holding a new empty grid, and on a known key
// the same slot.
TEST_F(MicroTiles, MapOwnsItsGrids) {
    TMicroTilesMap map;
    int keys[3];
    void** slot = map.Add(&keys[0]);
    ASSERT_NE(*slot, nullptr);
    EXPECT_EQ(map.Add(&keys[0]), slot);
    EXPECT_EQ(map.GetData(&keys[0])->Count, 0);
    MicroTilesSetSize(*map.GetData(&keys[0]), {0, 0, 64, 64});
    map.SetData(&keys[1], Grid({0, 0, 10, 10}));
    EXPECT_EQ(map.GetData(&keys[1])->Count, 4);
    // A key never added throws EListError instead of giving a default grid.
    EXPECT_THROW(map.GetData(&keys[2]), EListError);
    // Remove returns null and drops the key, leaving one grid in the map.
    EXPECT_EQ(map.Remove(&keys[0]), nullptr);
    EXPECT_FALSE(map.Contains(&keys[0]));
    EXPECT_EQ(map.Count(), 1);
}

} // namespace
