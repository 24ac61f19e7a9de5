// The selection mask: pixels, box and full state, rows, moves, masked copies and display helpers.
#include "imaging/core/VLMask.h"

#include "TempFolder.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLLargeBlocks.h"
#include "platform/gfx/Canvas.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using enum TVLPixelFormat;
using enum TVLLocation;

// Plain copy of a mask's bounding box. The defaulted equality lets one EXPECT_EQ compare all four
// corners at once.
struct Box {
    int32_t x1, y1, x2, y2;
    friend bool operator==(const Box&, const Box&) = default;
};

// The corners are inclusive. A single pixel at (3, 3) gives (3, 3, 3, 3), not an empty range.
Box BoxOf(const TVLMask& m) {
    return {m.X1, m.Y1, m.X2, m.Y2};
}

// Lets gtest print a Box as its four numbers when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x1 << ", " << b.y1 << ", " << b.x2 << ", " << b.y2 << ")";
}

// The mask as text, one string per row, '#' for a non-zero pixel.
std::vector<std::string> Picture(TVLMask& m) {
    std::vector<std::string> rows;
    // Walks y from 0, the row GetPixel calls the top. The text therefore reads top-down, even
    // though the rows lie bottom-up in memory.
    for (int32_t y = 0; y < m.GetHeight(); ++y) {
        std::string row;
        for (int32_t x = 0; x < m.GetWidth(); ++x)
            row += m.GetPixel(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Sets only the '#' cells. Short or empty strings leave the rest of their row untouched, which is
// how later tests skip rows with "". Each set goes through SetPixel, so the box grows with it.
void Draw(TVLMask& m, const std::vector<std::string>& rows, int32_t value) {
    for (int32_t y = 0; y < static_cast<int32_t>(rows.size()); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(rows[y].size()); ++x)
            if (rows[y][x] == '#') m.SetPixel(x, y, value);
}

TEST(VLMask, PixelsAndTheBoundingBox) {
    // Each check runs on both accepted depths: one bit per pixel and one byte per pixel.
    for (int32_t bits : {1, 8}) {
        SCOPED_TRACE(bits);
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(10, 10, bits));
        EXPECT_TRUE(m.IsEmpty());
        EXPECT_EQ(m.GetPixel(3, 3), 0);
        m.SetPixel(3, 3, 1);
        EXPECT_EQ(BoxOf(m), (Box{3, 3, 3, 3}));
        EXPECT_EQ(m.GetPixel(3, 3), 1);
        EXPECT_TRUE(m.IsPointInside(3, 3));
        // x = 10 equals the width, one past the last column. Like x = -1, it changes neither the
        // pixels nor the box.
        m.SetPixel(10, 0, 1); // outside: nothing
        m.SetPixel(-1, 5, 1);
        EXPECT_EQ(BoxOf(m), (Box{3, 3, 3, 3}));
        EXPECT_EQ(m.GetPixel(10, 0), 0);
        m.SetPixel(7, 1, 200);
        // The box grows to take in (7, 1): X1 stays 3, Y1 falls to 1, X2 rises to 7, Y2 stays 3.
        EXPECT_EQ(BoxOf(m), (Box{3, 1, 7, 3}));
        m.SetPixel(7, 1, 0); // 0 never shrinks the box
        EXPECT_EQ(BoxOf(m), (Box{3, 1, 7, 3}));
        // SyncBoundingBox rescans the pixels. Only (3, 3) is still non-zero, so the box shrinks
        // back to that one pixel.
        m.SyncBoundingBox();
        EXPECT_EQ(BoxOf(m), (Box{3, 3, 3, 3}));
        // Rows are kept bottom-up.
        EXPECT_EQ(m.GetScanline(9) - m.GetScanline(8), -m.GetRowLen());
    }
    TVLMask bad;
    // A depth of 4 is refused, and so is a width of 0.
    EXPECT_FALSE(bad.AllocateBits(10, 10, 4));
    EXPECT_FALSE(bad.AllocateBits(0, 10, 1));
    // After a failed allocation the mask has no rows. Reads give 0, SetPixel does nothing, and
    // FillRow reports 0 pixels written.
    EXPECT_EQ(bad.GetScanline(0), nullptr);
    EXPECT_EQ(bad.GetPixel(0, 0), 0);
    bad.SetPixel(0, 0, 1);
    EXPECT_EQ(bad.FillRow(1, 0, 0, 5), 0);
}

TEST(VLMask, FullState) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(10, 3, 1));
    // Filling with 255 sets Full at once, without a SyncFull.
    m.Fill(255);
    EXPECT_TRUE(m.Full);
    EXPECT_EQ(m.GetPixel(9, 2), 1);
    // Writing 0 clears Full on the spot, so Full never claims more than the pixels hold.
    m.SetPixel(0, 0, 0);
    EXPECT_FALSE(m.Full);
    m.SyncFull();
    EXPECT_FALSE(m.Full);
    m.SetPixel(0, 0, 1);
    // A 10-pixel 1-bit row leaves unused bits in its last byte. SyncFull must look only at the 10
    // real pixels, or the mask would never count as full again.
    m.SyncFull(); // the padding bits of each row do not count
    EXPECT_TRUE(m.Full);
    m.Clear();
    EXPECT_FALSE(m.Full);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.GetPixel(9, 2), 0);

    TVLMask grey;
    ASSERT_TRUE(grey.AllocateBits(5, 5, 8));
    grey.Fill(255);
    EXPECT_TRUE(grey.Full);
    // On an 8-bit mask only 255 counts as selected for Full. A value of 128 already clears it.
    grey.SetPixel(2, 2, 128);
    EXPECT_FALSE(grey.Full);
    grey.Fill(255);
    EXPECT_TRUE(grey.Full);

    TVLMask none;
    none.SyncFull();
    EXPECT_TRUE(none.Full); // a mask of size 0 counts as full
}

TEST(VLMask, FillRowIsClampedAndCounts) {
    for (int32_t bits : {1, 8}) {
        SCOPED_TRACE(bits);
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(20, 2, bits));
        // Arguments are value, first x, row, last x, with both ends inclusive and the range
        // clamped to the mask. Here -5..2 becomes 0..2, which writes 3 pixels.
        EXPECT_EQ(m.FillRow(1, -5, 1, 2), 3);
        // 17..40 is clamped to 17..19, again 3 pixels.
        EXPECT_EQ(m.FillRow(1, 17, 1, 40), 3);
        // A first x past the last x writes nothing.
        EXPECT_EQ(m.FillRow(1, 5, 1, 4), 0);
        EXPECT_EQ(m.FillRow(1, 0, 2, 5), 0); // row outside
        // 6..14 inclusive is 9 pixels, the run of '#' in the top row below.
        EXPECT_EQ(m.FillRow(1, 6, 0, 14), 9);
        EXPECT_EQ(Picture(m),
                  (std::vector<std::string>{"......#########.....", "###..............###"}));
        // FillRow leaves the box alone. The mask still reads as empty although pixels are set, so
        // a caller that fills rows must sync the box itself.
        EXPECT_TRUE(m.IsEmpty()); // the box is not changed
        m.Fill(255);
        // Filling with the full value keeps Full (1 for a 1-bit mask, 255 for an 8-bit one).
        // Filling with 0 clears it.
        m.FillRow(bits == 1 ? 1 : 255, 0, 0, 3);
        EXPECT_TRUE(m.Full);
        m.FillRow(0, 0, 0, 3);
        EXPECT_FALSE(m.Full);
    }
}

TEST(VLMask, ResizeKeepsTheTopLeftContentAndClipsTheBox) {
    for (int32_t bits : {1, 8}) {
        SCOPED_TRACE(bits);
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(6, 4, bits));
        Draw(m, {"#.....", ".#....", "......", ".....#"}, 1);
        // Growing keeps each old pixel at the same coordinates. The added area reads 0, as (39, 6)
        // shows.
        m.Resize(40, 7);
        EXPECT_EQ(m.GetWidth(), 40);
        EXPECT_EQ(m.GetPixel(0, 0), 1);
        EXPECT_EQ(m.GetPixel(1, 1), 1);
        EXPECT_EQ(m.GetPixel(5, 3), 1);
        EXPECT_EQ(m.GetPixel(39, 6), 0);
        // Shrinking crops to the top-left 3 by 2. The box (0, 0, 5, 3) is clipped to (0, 0, 2, 1)
        // rather than rescanned; a rescan would give (0, 0, 1, 1).
        m.Resize(3, 2);
        EXPECT_EQ(Picture(m), (std::vector<std::string>{"#..", ".#."}));
        EXPECT_EQ(BoxOf(m), (Box{0, 0, 2, 1}));
    }
}

// A mask's bits may lie in a kept shared block (a worker's picture given back), which a private
// request takes when no private block fits. Given back, by the mask or by the alpha channel
// that took them, the block stays shared: a shared request takes it again, and it is unmapped,
// never freed as heap memory.
TEST(VLMask, BitsInASharedBlockAreGivenBackShared) {
    const int32_t side = 1024;
    // 1024 rows of 1024 one-byte pixels: 1,048,576 bytes, the exact size asked of the shared block
    // below.
    const auto bytes = static_cast<size_t>(side) * side;
    for (const bool viaAlpha : {false, true}) {
        SCOPED_TRACE(viaAlpha ? "through the alpha channel" : "by the mask");
        // This test has no fixture clearing kept blocks, so it starts and ends by releasing them
        // itself.
        ReleaseKeptLargeBlocks();
        const TLargeBlock shared = AcquireLargeBlock(bytes, false, true);
        ASSERT_TRUE(shared.Shared);
        // Given back, the shared block is kept. It is now the only block the mask's private
        // request can reuse.
        ReleaseLargeBlock(shared);
        {
            TVLBitmap picture(side, side, vl24RGB);
            TVLMask mask;
            ASSERT_TRUE(mask.AllocateBits(side, side, 8));
            // Rows lie bottom-up: the last row starts the block.
            ASSERT_EQ(mask.GetScanline(side - 1), shared.Data);
            if (viaAlpha) {
                // The alpha channel ends up on the mask's own bytes, as the next check shows. The
                // block is then given back when the picture is destroyed, not only through the
                // mask.
                picture.TakeAlphaFromMask(mask);
                ASSERT_TRUE(picture.HasAlphaChannel());
                EXPECT_EQ(picture.GetAlphaChannel()->GetScanline(side - 1), shared.Data);
            }
        }
        // Both owners have left scope here. A shared request taking back the same address shows
        // the block returned to the kept list still marked shared.
        const TLargeBlock again = AcquireLargeBlock(bytes, false, true);
        EXPECT_EQ(again.Data, shared.Data);
        ReleaseLargeBlock(again);
    }
    ReleaseKeptLargeBlocks();
}

TEST(VLMask, TranslateReducesTheMoveOrCutsThePixels) {
    const std::vector<std::string> start = {"........", "...##...", "...#....", "........"};
    for (int32_t bits : {1, 8}) {
        SCOPED_TRACE(bits);
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(8, 4, bits));
        Draw(m, start, 1);
        // The box starts at x = 3. Without cutting, a move of -5 is shortened to -3 so the
        // leftmost pixel lands on column 0, and the shortened move is written back through dx.
        int32_t dx = -5, dy = 0;
        m.Translate(dx, dy, false);
        EXPECT_EQ(dx, -3);
        EXPECT_EQ(Picture(m),
                  (std::vector<std::string>{"........", "##......", "#.......", "........"}));
        EXPECT_EQ(BoxOf(m), (Box{0, 1, 1, 2}));

        dx = 7;
        dy = 2;
        // With cutting the move stays 7 and overflowing pixels are dropped. (0, 1) lands on (7,
        // 3), while (1, 1) → (8, 3) and (0, 2) → (7, 4) fall outside.
        m.Translate(dx, dy, true); // the right column and the bottom row move outside
        EXPECT_EQ(dx, 7);
        EXPECT_EQ(Picture(m),
                  (std::vector<std::string>{"........", "........", "........", ".......#"}));
        EXPECT_EQ(BoxOf(m), (Box{7, 3, 7, 3}));

        dx = 3;
        dy = 0;
        // The last pixel at (7, 3) would land on column 10, so nothing remains and the mask reads
        // empty.
        m.Translate(dx, dy, true); // everything moves outside
        EXPECT_TRUE(m.IsEmpty());
        EXPECT_EQ(m.GetPixel(7, 3), 0);

        // An empty box is recomputed first.
        m.SetPixel(2, 2, 1);
        // X1 = MaxInt marks the box as empty. Translate must rescan before moving, or it would
        // find nothing to move and (2, 2) would stay put.
        m.X1 = TVLMask::MaxInt;
        dx = 1;
        dy = -1;
        m.Translate(dx, dy, false);
        EXPECT_EQ(m.GetPixel(3, 1), 1);
        EXPECT_EQ(m.GetPixel(2, 2), 0);
    }
    TVLMask full;
    ASSERT_TRUE(full.AllocateBits(4, 4, 8));
    full.Fill(255);
    full.SyncBoundingBox();
    int32_t dx = 1, dy = 0;
    full.Translate(dx, dy, true);
    // Moving right leaves column 0 cleared, so a full mask stops being full.
    EXPECT_FALSE(full.Full);
    EXPECT_EQ(full.GetPixel(0, 0), 0);
    dx = INT32_MIN;
    // INT32_MIN as a move must not wrap when added to coordinates. Every pixel is simply cut.
    full.Translate(dx, dy, true); // far away: no overflow, all gone
    EXPECT_TRUE(full.IsEmpty());
}

TEST(VLMaskPolygon, SquareFillsHalfOpen) {
    for (int32_t bits : {1, 8}) {
        SCOPED_TRACE(bits);
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(8, 8, bits));
        const TPoint square[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
        // Vertices (2, 2) to (6, 6) fill columns 2..5 and rows 2..5. The right and bottom edges
        // are excluded, so the box ends at 5, not 6.
        m.FillPolygons(1, square, 4);
        EXPECT_EQ(Picture(m),
                  (std::vector<std::string>{"........", "........", "..####..", "..####..",
                                            "..####..", "..####..", "........", "........"}));
        EXPECT_EQ(BoxOf(m), (Box{2, 2, 5, 5}));
        // The same polygon with value 0 clears the pixels it covers.
        m.FillPolygon(0, square, 4); // value 0 clears
        EXPECT_EQ(m.GetPixel(3, 3), 0);
    }
}

TEST(VLMaskPolygon, SeparatedPolygonsAreFilledIndependently) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(10, 6, 1));
    // The separator entry counts in the total of 9 points and splits the list into two polygons,
    // one of four points before it and one after.
    const TPoint two[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {TVLMask::PolygonSeparator, 0},
                          {2, 2}, {7, 2}, {7, 5}, {2, 5}};
    m.FillPolygons(1, two, 9);
    // Each square is filled on its own, so their overlap stays filled.
    EXPECT_EQ(Picture(m), (std::vector<std::string>{"####......", "####......", "#######...",
                                                    "#######...", "..#####...", ".........."}));
    EXPECT_EQ(BoxOf(m), (Box{0, 0, 6, 4}));
    EXPECT_FALSE(m.Full);

    // The same two squares as one polygon (joined through the corner (0, 0)) fill even-odd:
    // the overlap is a hole.
    TVLMask one;
    ASSERT_TRUE(one.AllocateBits(10, 6, 1));
    const TPoint joined[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0},
                             {2, 2}, {7, 2}, {7, 5}, {2, 5}, {2, 2}};
    // As one outline, every span in the overlap is crossed by four edges, so even-odd leaves
    // columns 2 and 3 of rows 2 and 3 empty.
    one.FillPolygon(1, joined, 10);
    EXPECT_EQ(Picture(one), (std::vector<std::string>{"####......", "####......", "##..###...",
                                                      "##..###...", "..#####...", ".........."}));
}

TEST(VLMaskPolygon, SelfIntersectingStarLeavesItsCentreEmpty) {
    // Drawn by hand: edges cross each row at the nearest column (ties toward the edge's upper
    // end), spans run from the left edge up to the column before the right edge.
    const std::vector<std::string> expected = {
        ".........................", ".........................", "...........##............",
        "...........##............", "...........##............", "..........####...........",
        "..........####...........", "..........####...........", "#########......#########.",
        ".########......########..", "...######......######....", "....#####......#####.....",
        ".....###........###......", ".......#........#........", ".........................",
        ".......##......##........", ".......####..####........", ".......##########........",
        "......####....####.......", "......###......###.......", "......##........##.......",
        ".....#............#......", "........................."};
    const TPoint star[] = {{12, 0}, {19, 22}, {0, 8}, {24, 8}, {5, 22}};
    for (int32_t bits : {1, 8}) {
        SCOPED_TRACE(bits);
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(25, 23, bits));
        // An 8-bit mask gets 255 and a 1-bit mask gets 1. Picture only tests for non-zero, so both
        // must match the one drawing.
        m.FillPolygons(bits == 1 ? 1 : 255, star, 5);
        EXPECT_EQ(Picture(m), expected);
        // The box stops at column 23 and row 21. The right tip at x = 24 and the bottom points at
        // y = 22 are excluded by the half-open rule.
        EXPECT_EQ(BoxOf(m), (Box{0, 0, 23, 21}));
    }
}

// The column where an edge crosses row Y: the nearest to its exact crossing, ties toward the
// edge's upper end.
int64_t Crossing(TPoint a, TPoint b, int64_t y) {
    // After the swap a is the upper end, so den is positive and ties resolve toward a.X.
    if (b.Y < a.Y) std::swap(a, b);
    // The product is taken in 64 bits because a vertex may lie near -2,000,000,000. There (y -
    // a.Y) alone is about 2e9, beyond the safe range of an int32 product.
    const int64_t num = (y - a.Y) * (int64_t{b.X} - a.X);
    const int64_t den = int64_t{b.Y} - a.Y;
    // Division truncates toward zero and rem takes num's sign. Only a remainder above half rounds
    // away from a.X. Example: a = (0, 0), b = (3, 2), y = 1 gives num 3, den 2, q 1, rem 1; 2 is
    // not above 2, so the exact 1.5 rounds to 1.
    int64_t q = num / den;
    const int64_t rem = num % den;
    if (2 * std::abs(rem) > den) q += num < 0 ? -1 : 1;
    return a.X + q;
}

std::vector<std::string> ReferenceFill(const std::vector<TPoint>& pts, int32_t w, int32_t h) {
    std::vector<std::string> rows(h, std::string(w, '.'));
    // Walks only the mask's own rows, however far the polygon reaches, so rows far above the mask
    // never slow the reference.
    for (int32_t y = 0; y < h; ++y) {
        std::vector<std::pair<int64_t, double>> xs;
        for (size_t i = 0; i < pts.size(); ++i) {
            const TPoint a = pts[i], b = pts[(i + 1) % pts.size()];
            // Edges count on [upper Y, lower Y). A vertex where one edge ends and the next
            // continues downward is crossed once, and horizontal edges never count.
            if (a.Y == b.Y || y < std::min(a.Y, b.Y) || y >= std::max(a.Y, b.Y)) continue;
            const TPoint up = a.Y < b.Y ? a : b, down = a.Y < b.Y ? b : a;
            xs.push_back({Crossing(a, b, y), double(down.X - up.X) / (down.Y - up.Y)});
        }
        // Pairs sort by column, then by slope. This fixes the order of two edges that cross a row
        // at the same column.
        std::sort(xs.begin(), xs.end());
        // Each pair of crossings fills from the left one up to the column before the right one,
        // clamped to 0..w - 1. An odd crossing left over fills nothing.
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (int64_t x = std::max<int64_t>(xs[i].first, 0);
                 x <= std::min<int64_t>(xs[i + 1].first - 1, w - 1); ++x)
                rows[y][x] = '#';
    }
    return rows;
}

TEST(VLMaskPolygon, RandomPolygonsMatchTheReferenceWhereverTheyLie) {
    // A fixed seed makes every run draw the same 300 polygons, so a failing trial number can be
    // replayed.
    std::mt19937 random(1234);
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::uniform_int_distribution<int32_t> count(3, 9), coord(-15, 45);
        // Far offsets put most of a polygon above or left of the mask: rows there are skipped,
        // not walked, and must land where walking would have put them.
        const int32_t offsets[] = {0, -1000000, -2000000000};
        const int32_t dy = offsets[trial % 3];
        std::vector<TPoint> pts(count(random));
        for (TPoint& p : pts)
            p = {coord(random), coord(random)};
        std::vector<TPoint> shifted = pts;
        if (dy != 0)
            for (TPoint& p : shifted)
                p.Y = p.Y < 10 ? dy + p.Y : p.Y; // stretch the upper part far up
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(30, 30, 8));
        m.FillPolygon(1, shifted.data(), static_cast<int32_t>(shifted.size()));
        // ASSERT stops at the first trial that differs. SCOPED_TRACE names that trial.
        ASSERT_EQ(Picture(m), ReferenceFill(shifted, 30, 30));
    }
}

TEST(VLMaskPolygon, APolygonOutsideFillsNothingAndKeepsTheBox) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(10, 10, 1));
    m.SetPixel(4, 4, 1);
    const TPoint outside[] = {{20, 20}, {30, 20}, {30, 30}};
    m.FillPolygons(1, outside, 3);
    // A polygon wholly below and right of the mask leaves both the pixels and the box alone.
    EXPECT_EQ(BoxOf(m), (Box{4, 4, 4, 4}));
    const TPoint flat[] = {{0, 3}, {9, 3}}; // only a horizontal edge
    m.FillPolygon(1, flat, 2);
    EXPECT_EQ(BoxOf(m), (Box{4, 4, 4, 4}));
    // A null point list, and a count of 0, must return without touching the mask.
    m.FillPolygons(1, nullptr, 3);
    m.FillPolygon(1, outside, 0);
}

class VLMaskCopy : public TempFolderTest {};

TEST_F(VLMaskCopy, OneBitMaskCopiesSelectedPixelsOfEveryFormat) {
    const TVLPixelFormat formats[] = {vl1g,  vl8p,   vl8g,    vl16g,    vl24RGB,
                                      vl32f, vlCMYK, vlRGB48, vlCIELab, vl32RGB};
    for (TVLLocation location : {vlMemory, vlFile}) {
        // The file pass sets DefaultMinFileSize to 0, the memory pass to -1. Every format is tried
        // both ways.
        DefaultMinFileSize = location == vlFile ? 0 : -1;
        for (TVLPixelFormat f : formats) {
            SCOPED_TRACE(std::to_string(int(f)) + (location == vlFile ? " file" : " memory"));
            TVLBitmap src(5, 4, f);
            // vl32f is filled with 1.0. Every other format is filled with 0xFFFFFF.
            src.Fill(f == vl32f ? 1.0 : 0xFFFFFF);
            TVLBitmap dst(5, 4, f);
            dst.Fill(0);
            // The value the cleared target reads back as, in its own format. Unselected pixels are
            // compared with it rather than with a fixed colour.
            const auto blank = dst.GetPixelAsRGB(0, 0);
            TVLMask m;
            ASSERT_TRUE(m.AllocateBits(5, 4, 1));
            Draw(m, {".....", ".##..", "..#..", "....."}, 1);
            m.CopyMaskedBitmap(dst, src, false, false, false);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 5; ++x) {
                    const auto expected = m.GetPixel(x, y) ? src.GetPixelAsRGB(x, y) : blank;
                    ASSERT_EQ(dst.GetPixelAsRGB(x, y), expected) << x << "," << y;
                }
        }
    }
}

TEST_F(VLMaskCopy, EightBitMaskBlendsExactly) {
    // White over black by the mask value: 0 keeps, 255 copies, 128 gives 128 (128.5 rounded).
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(4, 1, 8));
    m.SetPixel(0, 0, 255);
    m.SetPixel(1, 0, 128);
    m.SetPixel(2, 0, 1);
    // Mask values 255, 128, 1 and 0 must come through unchanged in green, white over black, for
    // each of these three formats.
    for (TVLPixelFormat f : {vl24RGB, vl8g, vl32RGB}) {
        SCOPED_TRACE(int(f));
        TVLBitmap src(4, 1, f);
        src.Fill(f == vl8g ? 255 : clWhite);
        TVLBitmap dst(4, 1, f);
        dst.Fill(0);
        m.CopyMaskedBitmap(dst, src, false, false, false);
        EXPECT_EQ(dst.GetPixelAsRGB(0, 0).g, 255);
        EXPECT_EQ(dst.GetPixelAsRGB(1, 0).g, 128);
        EXPECT_EQ(dst.GetPixelAsRGB(2, 0).g, 1);
        EXPECT_EQ(dst.GetPixelAsRGB(3, 0).g, 0);
    }
    TVLBitmap bits(4, 1, vl1g);
    bits.Fill(1);
    TVLBitmap target(4, 1, vl1g);
    target.Fill(0);
    m.CopyMaskedBitmap(target, bits, false, false, false);
    // The 1-bit pixels sit in the top bits of the first byte. Pixels 0..2 have non-zero mask
    // values and pixel 3 has 0, giving 1110 in the high nibble. Even a mask value of 1 copies a
    // 1-bit pixel fully.
    EXPECT_EQ(target.GetScanline(0)[0] & 0xF0, 0xE0);
    // Different formats copy nothing.
    TVLBitmap grey(4, 1, vl8g);
    grey.Fill(0);
    // The source is 1-bit and the target 8-bit. The formats differ, so the target stays all zero.
    m.CopyMaskedBitmap(grey, bits, false, false, false);
    EXPECT_TRUE(grey.IsAllZero());
}

TEST_F(VLMaskCopy, RegionIsClippedToBothBitmapsAndTheBoxOrigins) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(20, 20, 1));
    m.Fill(255);
    m.SyncBoundingBox();
    TVLBitmap small(3, 2, vl24RGB);
    small.Fill(clRed);
    TVLBitmap big(30, 30, vl24RGB);
    big.Fill(clBlue);
    // Without the at-origin flags the region is limited to the smaller bitmaps.
    m.CopyMaskedBitmap(big, small, false, false, false);
    EXPECT_EQ(big.GetPixelRGB(2, 1), (TVLRGB{0, 0, 255}));
    EXPECT_EQ(big.GetPixelRGB(3, 1), (TVLRGB{255, 0, 0}));
    EXPECT_EQ(big.GetPixelRGB(2, 2), (TVLRGB{255, 0, 0}));
    big.Fill(clBlue);
    // Going the other way, the 3 by 2 target is covered entirely and nothing is written past it.
    m.CopyMaskedBitmap(small, big, false, false, false); // and into a smaller one: no overrun
    EXPECT_EQ(small.GetPixelRGB(2, 1), (TVLRGB{255, 0, 0}));

    // At-origin: the bitmap holds only the box.
    TVLMask box;
    ASSERT_TRUE(box.AllocateBits(10, 10, 1));
    // Selects (4, 3), (5, 3) and (4, 4), so the box is (4, 3, 5, 4), a 2 by 2 area.
    Draw(box, {"", "", "", "....##", "....#."}, 1);
    TVLBitmap crop(2, 2, vl8g);
    crop.Fill(50);
    TVLBitmap whole(10, 10, vl8g);
    whole.Fill(0);
    // With the source's flag set, crop's (0, 0) stands for mask (4, 3). That pixel becomes 50; (5,
    // 4) is unselected and stays 0.
    box.CopyMaskedBitmap(whole, crop, false, true, false);
    EXPECT_EQ(whole.GetPixel8(4, 3), 50);
    EXPECT_EQ(whole.GetPixel8(5, 4), 0);
    EXPECT_EQ(whole.GetPixel8(0, 0), 0);
    TVLBitmap out(2, 2, vl8g);
    out.Fill(0);
    // With the target's flag set, out (0, 0) takes whole (4, 3), which holds 50. out (1, 1) is
    // mask (5, 4), unselected, so it keeps 0.
    box.CopyMaskedBitmap(out, whole, true, false, false);
    EXPECT_EQ(out.GetPixel8(0, 0), 50);
    EXPECT_EQ(out.GetPixel8(1, 1), 0);
}

TEST_F(VLMaskCopy, MakeAlphaWritesTheSelectionIntoDestsAlpha) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(3, 1, 8));
    m.SetPixel(0, 0, 255);
    m.SetPixel(1, 0, 100);
    m.SetPixel(2, 0, 0);
    // SetPixel with 0 does not grow the box, which stops at x = 1. Widening it puts pixel 2 in the
    // copied region, so its alpha of 0 is written too.
    m.X2 = 2; // the box covers the unselected pixel too
    TVLBitmap src(3, 1, vl24RGB);
    src.Fill(0);
    TVLBitmap dst(3, 1, vl24RGB);
    dst.Fill(0);
    m.CopyMaskedBitmap(dst, src, false, false, true);
    EXPECT_EQ(dst.GetAlphaPixel(0, 0), 255); // no source alpha: counts as 255
    EXPECT_EQ(dst.GetAlphaPixel(1, 0), 100);
    EXPECT_EQ(dst.GetAlphaPixel(2, 0), 0);
    EXPECT_FALSE(dst.GetAlphaChannel()->Full);

    src.GetAlphaChannel()->Fill(150);
    // With a source alpha of 150, pixel 0 (mask 255) gets 150 and pixel 1 (mask 100) keeps 100.
    // Both match the smaller of the mask value and the source alpha.
    m.CopyMaskedBitmap(dst, src, false, false, true);
    EXPECT_EQ(dst.GetAlphaPixel(0, 0), 150);
    EXPECT_EQ(dst.GetAlphaPixel(1, 0), 100);
}

TEST(VLMaskDisplay, ResampleTakesNearestPixelsInsideTheBox) {
    for (int32_t bits : {1, 8}) {
        SCOPED_TRACE(bits);
        TVLMask m;
        ASSERT_TRUE(m.AllocateBits(4, 3, bits));
        Draw(m, {"#..#", ".#..", "...."}, 1);
        const int32_t w = 8, h = 6;
        // Every byte starts as 0xAA, so the check also proves that unselected display pixels are
        // written as 0 rather than skipped.
        std::vector<std::vector<uint8_t>> buffer(h, std::vector<uint8_t>(8, 0xAA));
        std::vector<uint8_t*> rows;
        for (auto& r : buffer)
            rows.push_back(r.data());
        // A 4 by 3 mask shown on 8 by 6 turns each mask pixel into a 2 by 2 block.
        m.ResampleToDisplay(rows.data(), w, h, 0, 0, 4, 3);
        auto at = [&](int32_t x, int32_t y) {
            // In the 1-bit display rows, pixels are packed eight to a byte, leftmost in the high
            // bit. In 8-bit rows each pixel has its own byte.
            return bits == 1 ? (buffer[y][x >> 3] >> (7 - (x & 7))) & 1 : buffer[y][x];
        };
        std::vector<std::string> got;
        for (int32_t y = 0; y < h; ++y) {
            std::string row;
            for (int32_t x = 0; x < w; ++x)
                row += at(x, y) ? '#' : '.';
            got.push_back(row);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"##....##", "##....##", "..##....", "..##....",
                                                 "........", "........"}));
        // Pixels outside the box are not shown even when set.
        m.X1 = 1;
        m.ResampleToDisplay(rows.data(), w, h, 0, 0, 4, 3);
        EXPECT_EQ(at(0, 0), 0);
        EXPECT_NE(at(6, 0), 0);
        m.ResampleToDisplay(rows.data(), 0, h, 0, 0, 4, 3); // nothing, no crash
    }
}

TEST(VLMaskDisplay, ShadeOutsideDrawsACheckerboardOverTheUnselectedPart) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(4, 4, 1));
    Draw(m, {"##..", "##..", "....", "...."}, 1);
    TBitmap screen;
    screen.SetPixelFormat(pf24bit);
    screen.SetSize(6, 6);
    // The 4 by 4 mask is drawn 1 : 1 at display (1, 1). Unselected mask pixels whose x + y is even
    // are shaded; selected ones and pixels outside that rectangle are left as they were.
    m.ShadeOutside(screen, 1, 1, 4, 4, 0, 0, 4, 4);
    auto shaded = [&](int32_t x, int32_t y) {
        return static_cast<uint8_t*>(screen.ScanLine(y))[3 * x] == 97;
    };
    std::vector<std::string> got;
    for (int32_t y = 0; y < 6; ++y) {
        std::string row;
        for (int32_t x = 0; x < 6; ++x)
            row += shaded(x, y) ? '#' : '.';
        got.push_back(row);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"......", "...#..", "....#.", ".#.#..", "..#.#.",
                                             "......"}));

    // A display starting left of and above the bitmap is clipped, never written outside.
    TBitmap tiny;
    tiny.SetPixelFormat(pf24bit);
    tiny.SetSize(2, 2);
    // The display rectangle starts three pixels before the bitmap on both axes. Only the part that
    // overlaps the 2 by 2 bitmap may be written.
    m.ShadeOutside(tiny, -3, -3, 8, 8, 0, 0, 4, 4);
    EXPECT_EQ(static_cast<uint8_t*>(tiny.ScanLine(1))[3], 97); // mask (2, 2), display (1, 1)
    EXPECT_EQ(static_cast<uint8_t*>(tiny.ScanLine(0))[0], 97);
    EXPECT_EQ(static_cast<uint8_t*>(tiny.ScanLine(0))[3], 0);
}

// The canvas pixels of a 24-bit bitmap as text: '#' for black, 'a' and 'b' for the two outline
// colours, '.' for white.
std::vector<std::string> Screen(TBitmap& b) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < b.Height(); ++y) {
        std::string row;
        for (int32_t x = 0; x < b.Width(); ++x) {
            const auto* p = static_cast<uint8_t*>(b.ScanLine(y)) + 3 * x;
            // The bytes are read blue, green, red, the order of pf24bit rows. A colour that
            // matches none of the three tests reads as '.'.
            row += p[2] == 0 && p[1] == 0 && p[0] == 0 ? '#'
                   : p[2] == 255 && p[1] == 0          ? 'a'
                   : p[2] == 0 && p[1] == 255          ? 'b'
                                                       : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

TBitmap* WhiteScreen(TBitmap& b, int32_t w, int32_t h) {
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        std::memset(b.ScanLine(y), 255, 3 * static_cast<size_t>(w));
    return &b;
}

TEST(VLMaskDisplay, StretchDrawXorInvertsTheSelection) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(4, 3, 1));
    Draw(m, {"....", ".##.", "...#"}, 1);
    TBitmap screen;
    WhiteScreen(screen, 8, 6);
    // Each selected mask pixel becomes a 2 by 2 black block: white inverted. Unselected pixels
    // leave the white alone.
    m.StretchDrawXor(*screen.Canvas(), 0, 0, 8, 6, 0, 0, 4, 3);
    EXPECT_EQ(Screen(screen), (std::vector<std::string>{"........", "........", "..####..",
                                                        "..####..", "......##", "......##"}));
    // A source rectangle below the top: rows 1 and 2 at 1 : 1.
    WhiteScreen(screen, 4, 2);
    // The source rectangle starts at mask row 1 and is 2 rows high, drawn 1 : 1. Row 0 of the mask
    // is not shown.
    m.StretchDrawXor(*screen.Canvas(), 0, 0, 4, 2, 0, 1, 4, 2);
    EXPECT_EQ(Screen(screen), (std::vector<std::string>{".##.", "...#"}));

    TVLMask grey; // 8-bit masks are not drawn this way
    ASSERT_TRUE(grey.AllocateBits(4, 3, 8));
    grey.SetPixel(0, 0, 255);
    WhiteScreen(screen, 4, 3);
    // Nothing is drawn for an 8-bit mask, so the top row stays white.
    grey.StretchDrawXor(*screen.Canvas(), 0, 0, 4, 3, 0, 0, 4, 3);
    EXPECT_EQ(Screen(screen)[0], "....");
}

TEST(VLMaskDisplay, DrawOutlineMarksTheBorderWithMarchingAnts) {
    TVLMask m;
    ASSERT_TRUE(m.AllocateBits(8, 7, 1));
    // Selects columns 1..5 of rows 1..5. Its outline is the ring of selected pixels next to an
    // unselected one.
    Draw(m, {"", ".#####", ".#####", ".#####", ".#####", ".#####"}, 1);
    TBitmap screen;
    WhiteScreen(screen, 8, 7);
    m.DrawOutline(*screen.Canvas(), 0, 0, 8, 7, 0, 0, 8, 7, 0, clRed, clLime);
    // (x + y) and 7 below 4: the second colour ('b'), else the first ('a').
    EXPECT_EQ(Screen(screen),
              (std::vector<std::string>{"........", ".bbaaa..", ".b...a..", ".a...b..", ".a...b..",
                                        ".aabbb..", "........"}));
    WhiteScreen(screen, 8, 7);
    // Phase 4 shifts each sum by 4. At (1, 1) it becomes 6 and takes the first colour; at (3, 1)
    // it becomes 8, which wraps to 0 and takes the second.
    m.DrawOutline(*screen.Canvas(), 0, 0, 8, 7, 0, 0, 8, 7, 4, clRed, clLime);
    EXPECT_EQ(Screen(screen)[1], ".aabbb.."); // the phase shifts the pattern
    // Zoomed to twice the size, two display pixels up and left of the canvas: only display
    // pixels next to an unselected one are outline pixels, so the edge is one pixel thick.
    WhiteScreen(screen, 8, 7);
    // The mask is drawn at twice its size, starting two display pixels before the canvas. Canvas
    // (0, 0) is display (2, 2), the top-left outline pixel.
    m.DrawOutline(*screen.Canvas(), -2, -2, 16, 14, 0, 0, 8, 7, 0, clRed, clLime);
    const auto zoomed = Screen(screen);
    EXPECT_EQ(zoomed[0], "bbbbaaaa");
    EXPECT_EQ(zoomed[1], "b.......");
    EXPECT_EQ(zoomed[2], "b.......");
}

TEST_F(VLMaskCopy, BitmapToMaskAndBack) {
    TVLBitmap rgb(3, 1, vl24RGB);
    rgb.SetPixelRGB(0, 0, {255, 255, 255});
    rgb.SetPixelRGB(1, 0, {0, 0, 0});
    rgb.SetPixelRGB(2, 0, {0, 0, 100}); // red 100: 100 x 21 / 100
    TVLMask m;
    rgb.CopyToMask(&m);
    ASSERT_EQ(m.GetBitsPerPixel(), 8);
    EXPECT_EQ(m.GetPixel(0, 0), 255);
    EXPECT_EQ(m.GetPixel(1, 0), 0);
    EXPECT_EQ(m.GetPixel(2, 0), 21);
    // The box spans all three columns because pixel 2 holds 21, not 0. The black pixel at x = 1
    // lies inside the box.
    EXPECT_EQ(BoxOf(m), (Box{0, 0, 2, 0}));

    for (TVLPixelFormat f : {vl1g, vl8g}) {
        SCOPED_TRACE(int(f));
        TVLBitmap b(11, 3, f);
        b.Fill(0);
        // FillRect ends inclusive, so the box found by CopyToMask is exactly (2, 1, 9, 1).
        b.FillRect(2, 1, 9, 1, f == vl1g ? 1 : 200);
        TVLMask mask;
        b.CopyToMask(&mask);
        // The mask keeps the source's depth: 1 bit from vl1g, 8 from vl8g. CopyFromMask brings
        // back the same format.
        EXPECT_EQ(mask.GetBitsPerPixel(), f == vl1g ? 1 : 8);
        EXPECT_EQ(BoxOf(mask), (Box{2, 1, 9, 1}));
        TVLBitmap back;
        back.CopyFromMask(&mask);
        EXPECT_EQ(back.GetPixelFormat(), f);
        for (int32_t x = 0; x < 11; ++x)
            EXPECT_EQ(back.GetPixelAsRGB(x, 1), b.GetPixelAsRGB(x, 1)) << x;
    }
    TVLBitmap cmyk(2, 2, vlCMYK);
    TVLMask untouched;
    // A CMYK bitmap gives no mask, so the mask stays unallocated, with 0 bits per pixel.
    cmyk.CopyToMask(&untouched);
    EXPECT_EQ(untouched.GetBitsPerPixel(), 0);

    TVLBitmap filled(2, 2, vl8g);
    // With no mask, the bitmap is filled with 255 and marked Full, as if everything were selected.
    filled.CopyFromMask(nullptr);
    EXPECT_TRUE(filled.Full);
    EXPECT_EQ(filled.GetPixel8(1, 1), 255);
}

} // namespace
