// The bitmap's lines: edge cases as a table (pixels drawn and notices sent), the clipped lines
// against the unclipped ones on a larger bitmap for seeded random segments, the stipple over a
// clipped-away line, and far-off and huge coordinates through every clipped routine.
#include "RasterTesting.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <utility>

using namespace raster;

namespace {

using Lines = RasterTest;

// Opaque, so each pixel it draws is non-zero on the cleared bitmap.
constexpr TColor32 Red = 0xFFFF0000;
// The Info the expectations require on most line notices; the vertical and whole-bitmap notices
// carry 0x80000000 and the stippled one 0x40000004.
constexpr uint32_t LineInfo = 0x40000002;

// One OnAreaChanged call; equality and the printer below let gtest compare and show lists of them.
struct TNotice {
    TRect Area;
    uint32_t Info;
    friend bool operator==(const TNotice& A, const TNotice& B) {
        return A.Area == B.Area && A.Info == B.Info;
    }
};

// Prints Info in hex, then switches the stream back to decimal.
std::ostream& operator<<(std::ostream& Out, const TNotice& N) {
    return Out << "(" << N.Area.Left << "," << N.Area.Top << "," << N.Area.Right << ","
               << N.Area.Bottom << " 0x" << std::hex << N.Info << std::dec << ")";
}

using TPixelSet = std::set<std::pair<int32_t, int32_t>>;

// A cleared W x H bitmap that records its notices.
struct TCanvasUnderTest {
    TBitmap32 Bitmap;
    std::vector<TNotice> Notices;

    // The handler is attached after the clear, so only notices from the drawing under test are
    // recorded.
    TCanvasUnderTest(int32_t W, int32_t H) {
        Bitmap.SetSize(W, H);
        Bitmap.Clear(0);
        Bitmap.OnAreaChanged = [this](TObject*, const TRect& Area, uint32_t Info) {
            Notices.push_back({Area, Info});
        };
    }
    TPixelSet Touched() const {
        TPixelSet result;
        for (int32_t y = 0; y < Bitmap.Height(); ++y)
            for (int32_t x = 0; x < Bitmap.Width(); ++x)
                if (Bitmap.GetPixel(x, y) != 0) result.insert({x, y});
        return result;
    }
    int32_t MaxTouchedX() const {
        int32_t result = -1;
        for (const auto& p : Touched())
            result = std::max(result, p.first);
        return result;
    }
};

// Pixels to 16.16 fixed, rounded to nearest: Fx(2.25) is 147456, Fx(-10) is -655360.
TFixed Fx(double Pixels) {
    return static_cast<TFixed>(std::lround(Pixels * 65536));
}

TEST_F(Lines, EdgeCases) {
    const TRect whole{0, 0, 16, 16};
    struct Case {
        const char* Name;
        std::function<void(TBitmap32&)> Draw;
        TPixelSet Pixels;
        std::vector<TNotice> Notices;
        // When not 0, the colour of every drawn pixel on the cleared bitmap.
        TColor32 Colour = 0;
    };
    const std::vector<Case> cases = {
        {"Line without end point",
         [](TBitmap32& b) { b.Line(0, 0, 3, 0, Red, false); },
         {{0, 0}, {1, 0}, {2, 0}},
         {{{0, 0, 3, 0}, LineInfo}}},
        {"Line with end point",
         [](TBitmap32& b) { b.Line(0, 0, 3, 0, Red, true); },
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}},
         {{{0, 0, 3, 0}, LineInfo}}},
        {"Line stepping starts at half",
         [](TBitmap32& b) { b.Line(0, 0, 4, 2, Red, true); },
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}},
         {{{0, 0, 4, 2}, LineInfo}}},
        {"Line backwards",
         [](TBitmap32& b) { b.Line(4, 2, 0, 0, Red, false); },
         {{4, 2}, {3, 1}, {2, 1}, {1, 0}},
         {{{4, 2, 0, 0}, LineInfo}}},
        {"LineS outside on one side",
         [](TBitmap32& b) {
             // The segment stays at x 0 to 3, left of the clip's column 4, so it draws nothing and
             // sends no notice.
             b.SetClipRect({4, 4, 12, 12});
             b.LineS(0, 0, 3, 15, Red, true);
         },
         {},
         {}},
        {"LineS crossing the clip",
         [](TBitmap32& b) {
             // The clip keeps columns 2 and 3; the drawn pixels lie at y 1, while the notice still
             // gives the whole segment's ends.
             b.SetClipRect({2, 0, 4, 16});
             b.LineS(0, 0, 8, 2, Red, true);
         },
         {{2, 1}, {3, 1}},
         {{{0, 0, 8, 2}, LineInfo}}},
        {"LineS vertical",
         [](TBitmap32& b) { b.LineS(3, 1, 3, 4, Red, false); },
         {{3, 1}, {3, 2}, {3, 3}},
         {{{3, 1, 4, 4}, 0x80000000}, {whole, 0x80000000}}},
        {"LineTS vertical",
         [](TBitmap32& b) { b.LineTS(3, 1, 3, 4, Red, false); },
         {{3, 1}, {3, 2}, {3, 3}},
         {{{3, 1, 4, 4}, 0x80000000}}},
        {"LineS single point with end",
         [](TBitmap32& b) { b.LineS(5, 5, 5, 5, Red, true); },
         {{5, 5}},
         {{whole, 0x80000000}}},
        {"LineS measuring",
         [](TBitmap32& b) {
             // While measuring nothing is drawn, yet the notice with the segment's ends still
             // arrives.
             b.BeginMeasuring(b.OnAreaChanged);
             b.LineS(0, 0, 9, 3, Red, true);
             b.EndMeasuring();
         },
         {},
         {{{0, 0, 9, 3}, LineInfo}}},
        {"LineA exact diagonal",
         [](TBitmap32& b) { b.LineA(1, 1, 4, 4, Red, false); },
         {{1, 1}, {2, 2}, {3, 3}},
         {{{1, 1, 4, 4}, LineInfo}}},
        {"LineA exact diagonal draws its colour whole",
         [](TBitmap32& b) { b.LineA(4, 1, 1, 4, 0xFFFFFFFF, true); },
         {{4, 1}, {3, 2}, {2, 3}, {1, 4}},
         {{{4, 1, 1, 4}, LineInfo}},
         0xFFFFFFFF},
        {"LineAS exact diagonal draws its colour whole",
         [](TBitmap32& b) { b.LineAS(4, 1, 1, 4, 0xFFFFFFFF, true); },
         {{4, 1}, {3, 2}, {2, 3}, {1, 4}},
         {{{4, 1, 1, 4}, LineInfo}},
         0xFFFFFFFF},
        {"LineAS diagonal is LineTS",
         [](TBitmap32& b) { b.LineAS(1, 1, 4, 4, Red, false); },
         {{1, 1}, {2, 2}, {3, 3}},
         {{{1, 1, 4, 4}, LineInfo}}},
        {"LineA shallow spreads across",
         [](TBitmap32& b) { b.LineA(0, 0, 4, 1, Red, true); },
         {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 1}},
         {{{0, 0, 4, 1}, LineInfo}}},
        {"LineA notifies the ends as passed",
         [](TBitmap32& b) { b.LineA(9, 2, 2, 6, Red, false); },
         {},
         {{{9, 2, 2, 6}, LineInfo}}},
        {"LineToS leaves the end point",
         [](TBitmap32& b) {
             // LineToS starts at the pen position and, as the expected pixels show, stops short of
             // (5,5).
             b.PenColor = Red;
             b.MoveTo(0, 0);
             b.LineToS(5, 5);
         },
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
         {{{0, 0, 5, 5}, LineInfo}}},
        {"LineX shorter than 1/256 notifies",
         [](TBitmap32& b) { b.LineX(Fx(3), Fx(3), Fx(3) + 100, Fx(3), Red, false); },
         {},
         {{{3, 3, 3, 3}, LineInfo}}},
        {"LineXS shorter than 1/256 is silent",
         [](TBitmap32& b) { b.LineXS(Fx(3), Fx(3), Fx(3) + 100, Fx(3), Red, false); },
         {},
         {}},
        {"LineXSP notifies as stippled",
         [](TBitmap32& b) {
             // The stippled routine takes its colours from this pattern, not from an argument; its
             // notice carries a different Info.
             b.SetStipple({Red, Red});
             b.LineXSP(0, 0, Fx(6), 0, false);
         },
         {},
         {{{0, 0, 6, 0}, 0x40000004}}},
    };
    // Each case draws on a fresh cleared 16 by 16 bitmap.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCanvasUnderTest t(16, 16);
        c.Draw(t.Bitmap);
        // Pixels are checked unless the case lists only notices: an empty set with notices leaves
        // the drawing unexamined, while both empty demands that nothing be drawn.
        if (!c.Pixels.empty() || c.Notices.empty()) {
            EXPECT_EQ(t.Touched(), c.Pixels);
        }
        // The exact diagonals must draw each listed pixel with its full colour, not a blend.
        if (c.Colour != 0) {
            for (const auto& [x, y] : c.Pixels) {
                EXPECT_EQ(t.Bitmap.GetPixel(x, y), c.Colour) << x << "," << y;
            }
        }
        // Notices must match in number, order, area and Info.
        EXPECT_EQ(t.Notices, c.Notices);
    }
}

// The pen ends at each target, even after a line drawn wholly off the bitmap; only the first line,
// which lies on it, sends a notice.
TEST_F(Lines, PensMoveWhetherOrNotTheyDraw) {
    TCanvasUnderTest t(8, 8);
    t.Bitmap.MoveTo(0, 0);
    t.Bitmap.LineToS(5, 5);
    EXPECT_EQ(t.Bitmap.PenPos(), (TPoint{5, 5}));
    t.Bitmap.MoveToF(-40, -40);
    t.Bitmap.LineToFS(-30, -20);
    EXPECT_EQ(t.Bitmap.FixedPenPos(), (TFixedPoint{Fx(-30), Fx(-20)}));
    t.Bitmap.LineToXSP(Fx(-10), Fx(-10));
    EXPECT_EQ(t.Bitmap.FixedPenPos(), (TFixedPoint{Fx(-10), Fx(-10)}));
    EXPECT_EQ(t.Notices.size(), 1u);
}

TEST_F(Lines, FixedLinesReachFurtherWithTheEndPoint) {
    TCanvasUnderTest open(16, 16), closed(16, 16);
    // From x 2 to 10 at y 2: without the end point the last pixel is 9, with it 10.
    open.Bitmap.LineX(Fx(2), Fx(2), Fx(10), Fx(2), Red, false);
    closed.Bitmap.LineX(Fx(2), Fx(2), Fx(10), Fx(2), Red, true);
    EXPECT_EQ(open.MaxTouchedX(), 9);
    EXPECT_EQ(closed.MaxTouchedX(), 10);

    // An end cut by the clip draws as if the end point were included.
    auto clipped = [](TFixed X2, bool L) {
        TCanvasUnderTest t(16, 16);
        t.Bitmap.SetClipRect({0, 0, 8, 16});
        // The clip ends at x 8, so a line to 14 is cut there.
        t.Bitmap.LineXS(Fx(2.25), Fx(4.5), X2, Fx(4.5), Red, L);
        return std::vector<TColor32>(t.Bitmap.Bits(), t.Bitmap.Bits() + 16 * 16);
    };
    // Cut at the clip, the line to 14 matches the line to 8 with its end point, which differs from
    // the same line without it.
    EXPECT_EQ(clipped(Fx(14), false), clipped(Fx(8), true));
    EXPECT_NE(clipped(Fx(8), true), clipped(Fx(8), false));
}

// Each clipped line inside its clip equals the unclipped one drawn on a bitmap large enough to
// hold it, and leaves every pixel outside the clip alone.
TEST_F(Lines, ClippedLinesEqualUnclippedOnesInsideTheClip) {
    // coordinate gives -24 to 71, so segments reach up to 24 pixels past any side of the 48-pixel
    // bitmap; the 96-pixel reference holds them all once shifted by Margin.
    constexpr int32_t Size = 48, Margin = 24, RefSize = Size + 2 * Margin;
    std::mt19937 random(20261212);
    auto coordinate = [&] { return static_cast<int32_t>(random() % RefSize) - Margin; };
    TBitmap32 reference, clipped;
    reference.SetSize(RefSize, RefSize);
    clipped.SetSize(Size, Size);
    using TDraw = void (TBitmap32::*)(int32_t, int32_t, int32_t, int32_t, TColor32, bool);
    // Each clipped routine paired with the unclipped one it must match inside the clip.
    const struct {
        const char* Name;
        TDraw Unclipped, Clipped;
    } kinds[] = {{"LineS", &TBitmap32::Line, &TBitmap32::LineS},
                 {"LineTS", &TBitmap32::LineT, &TBitmap32::LineTS},
                 {"LineAS", &TBitmap32::LineA, &TBitmap32::LineAS}};
    // The run stops once five mismatches are reported, keeping the output short.
    int failures = 0;
    for (int n = 0; n < 10000 && failures < 5; ++n) {
        const int32_t x1 = coordinate(), y1 = coordinate(), x2 = coordinate(), y2 = coordinate();
        const bool l = random() % 2 == 0;
        // Clip edges are picked anywhere in the bitmap and swapped into order; the rect adds 1
        // because cr and cb are inclusive, so picks 30 and 10 give columns 10 to 30 and Right 31.
        int32_t cl = static_cast<int32_t>(random() % Size),
                cr = static_cast<int32_t>(random() % Size);
        int32_t ct = static_cast<int32_t>(random() % Size),
                cb = static_cast<int32_t>(random() % Size);
        if (cl > cr) std::swap(cl, cr);
        if (ct > cb) std::swap(ct, cb);
        const TRect clip{cl, ct, cr + 1, cb + 1};
        // Translucent, so that blends show every write.
        const TColor32 colour = 0x80000000 | (random() & 0xFFFFFF) | 0x010101;
        for (const auto& kind : kinds) {
            // The old clip is dropped before clearing and the new one set after, so each draw
            // starts from an all-zero bitmap with only this clip.
            reference.Clear(0);
            clipped.ResetClipRect();
            clipped.Clear(0);
            clipped.SetClipRect(clip);
            (reference.*kind.Unclipped)(x1 + Margin, y1 + Margin, x2 + Margin, y2 + Margin, colour,
                                        l);
            (clipped.*kind.Clipped)(x1, y1, x2, y2, colour, l);
            // Inside the clip each pixel must equal the reference pixel shifted by Margin; outside
            // it must still be 0.
            for (int32_t y = 0; y < Size; ++y)
                for (int32_t x = 0; x < Size; ++x) {
                    const bool inside = x >= cl && x <= cr && y >= ct && y <= cb;
                    const TColor32 expected =
                        inside ? reference.GetPixel(x + Margin, y + Margin) : 0;
                    // failures counts only mismatches, and the post-increment means just the first
                    // five are printed.
                    if (clipped.GetPixel(x, y) != expected && failures++ < 5)
                        ADD_FAILURE() << kind.Name << " (" << x1 << "," << y1 << ")-(" << x2 << ","
                                      << y2 << ") L=" << l << " clip " << cl << "," << ct << ","
                                      << cr + 1 << "," << cb + 1 << " at " << x << "," << y;
                }
        }
    }
}

// A line from (-50,-50) to (-20,-10) is 30 by 40, so 50 long: wholly off the bitmap, it still
// moves the stipple counter on 50, or 49 with the end point, while drawing and notifying nothing.
TEST_F(Lines, StippleAdvancesOverALineOutsideTheClip) {
    for (const bool l : {false, true}) {
        SCOPED_TRACE(l);
        TCanvasUnderTest t(16, 16);
        // 1000 entries, far more than the roughly 50 steps the line covers.
        TArrayOfColor32 pattern(1000, Red);
        t.Bitmap.SetStipple(pattern);
        t.Bitmap.LineXSP(Fx(-50), Fx(-50), Fx(-20), Fx(-10), l);
        EXPECT_NEAR(t.Bitmap.StippleCounter(), l ? 49.0 : 50.0, 1e-3);
        EXPECT_TRUE(t.Touched().empty());
        EXPECT_TRUE(t.Notices.empty());
    }
    // Cut at both ends, a line moves the pattern on about as far as the whole line does.
    TArrayOfColor32 pattern(1000, Red);
    // Clipped to 20..40, the cut line must leave the counter within 2 of the uncut line's.
    TCanvasUnderTest whole(64, 64), cut(64, 64);
    whole.Bitmap.SetStipple(pattern);
    cut.Bitmap.SetStipple(pattern);
    cut.Bitmap.SetClipRect({20, 20, 40, 40});
    whole.Bitmap.LineXSP(Fx(3.3), Fx(5.1), Fx(57.7), Fx(50.2), false);
    cut.Bitmap.LineXSP(Fx(3.3), Fx(5.1), Fx(57.7), Fx(50.2), false);
    EXPECT_NEAR(cut.Bitmap.StippleCounter(), whole.Bitmap.StippleCounter(), 2.0);
}

// Far-off and extreme coordinates neither crash nor touch anything outside the clip.
TEST_F(Lines, FarOffCoordinatesStayInsideTheClip) {
    // Values at both ends of the int32_t range, plus moderate and small ones.
    const int32_t ints[] = {INT_MIN, INT_MIN + 1, -1000000,    -3,     0,
                            7,       1000000,     INT_MAX - 1, INT_MAX};
    // Float extremes, including both infinities and NaN, for the float routines.
    const float floats[] = {
        -std::numeric_limits<float>::infinity(), -1e30f, -40000.5f, 3.25f, 40000.5f, 1e30f,
        std::numeric_limits<float>::quiet_NaN()};
    // The clip leaves a border of at least 2 pixels on every side, where nothing may be drawn.
    TCanvasUnderTest t(12, 12);
    t.Bitmap.SetClipRect({2, 3, 9, 10});
    t.Bitmap.SetStipple({Red, 0xFF00FF00});
    // Uses the same bounds as the clip rect: left and top inclusive, right and bottom exclusive.
    auto outsideUntouched = [&] {
        for (const auto& [x, y] : t.Touched())
            if (x < 2 || x >= 9 || y < 3 || y >= 10) return false;
        return true;
    };
    // 9 by 9 by 9 by 3, or 2187, combinations, each fed in permuted orders to eight clipped draws
    // and two pen moves.
    for (const int32_t a : ints)
        for (const int32_t b : ints)
            for (const int32_t c : ints)
                for (const int32_t d : {INT_MIN, 5, INT_MAX}) {
                    // The end-point flag follows the low bit of a ^ c, so both settings occur.
                    const bool l = (a ^ c) & 1;
                    t.Bitmap.LineS(a, b, c, d, Red, l);
                    t.Bitmap.LineTS(b, a, d, c, 0x80FF0000, l);
                    t.Bitmap.LineAS(a, d, c, b, 0x80FF0000, l);
                    t.Bitmap.LineAS(d, a, b, c, 0x80FF0000, l);
                    // These take the ints as 16.16 fixed values, so INT_MAX here is just under
                    // 32768 pixels.
                    t.Bitmap.LineXS(a, b, c, d, Red, l);
                    t.Bitmap.LineXSP(d, c, b, a, l);
                    t.Bitmap.MoveTo(a, b);
                    t.Bitmap.LineToAS(c, d);
                    t.Bitmap.MoveToX(c, a);
                    t.Bitmap.LineToXSP(b, d);
                }
    for (const float a : floats)
        for (const float b : floats)
            for (const float c : floats) {
                t.Bitmap.LineFS(a, b, c, 5.5f, Red, true);
                t.Bitmap.LineFSP(5.5f, a, b, c, false);
                t.Bitmap.MoveToF(a, c);
                t.Bitmap.LineToFS(b, 6.0f);
            }
    EXPECT_TRUE(outsideUntouched());
    // Something must land inside the clip, so the test cannot pass by drawing nothing.
    EXPECT_FALSE(t.Touched().empty());
}

} // namespace
