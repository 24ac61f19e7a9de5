// The transition effect table: the frame geometry, the names, reference frames of the wipe, bar,
// blind and diagonal families computed here from their rules, the end frame of every procedure,
// degenerate frames, and repeatable random effects.
#include "imaging/view/VLTransitionTable.h"

#include "platform/gfx/Gdi.h"
#include "platform/gfx/GdiBlit.h"
#include "platform/rtl/WinApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using TMember = std::function<bool(int32_t X, int32_t Y)>;

// Pixel format 24 bits makes each pixel three bytes in a scan line, which the helpers below rely
// on when they offset a row by 3 * X.
std::unique_ptr<TBitmap> MakeBitmap(int32_t W, int32_t H) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(W, H);
    return b;
}

// Two pictures that differ in every channel of every pixel.
struct TPictures {
    std::unique_ptr<TBitmap> From, To;
    // To is From with the top bit of every byte flipped, so every byte differs and a pixel can
    // match at most one of the two pictures. For example x = 2, y = 1, c = 1 gives From 10 + 3 +
    // 40 = 53 and To 181.
    TPictures(int32_t W, int32_t H) : From(MakeBitmap(W, H)), To(MakeBitmap(W, H)) {
        for (int32_t y = 0; y < H; ++y) {
            auto* from = static_cast<uint8_t*>(From->ScanLine(y));
            auto* to = static_cast<uint8_t*>(To->ScanLine(y));
            for (int32_t x = 0; x < W; ++x)
                for (int32_t c = 0; c < 3; ++c) {
                    const int32_t i = 3 * x + c;
                    from[i] = static_cast<uint8_t>(x * 5 + y * 3 + c * 40);
                    to[i] = static_cast<uint8_t>(from[i] ^ 0x80);
                }
        }
    }
    // A canvas holding the start picture.
    std::unique_ptr<TBitmap> Work() const {
        // A fresh copy for each run, so a frame depends only on the calls made on it and not on
        // earlier tests.
        auto work = MakeBitmap(From->Width(), From->Height());
        work->Canvas()->Draw(0, 0, From.get());
        return work;
    }
};

// Compares the three bytes of one pixel. X and Y must lie inside both bitmaps.
bool SamePixel(TBitmap& A, TBitmap& B, int32_t X, int32_t Y) {
    return std::memcmp(static_cast<uint8_t*>(A.ScanLine(Y)) + 3 * X,
                       static_cast<uint8_t*>(B.ScanLine(Y)) + 3 * X, 3) == 0;
}

// Compares only the 3 * Width pixel bytes of each row, so padding at a row's end never counts. A's
// size is used for both bitmaps, so B must be at least as large.
bool SameFrame(TBitmap& A, TBitmap& B) {
    for (int32_t y = 0; y < A.Height(); ++y)
        if (std::memcmp(A.ScanLine(y), B.ScanLine(y), 3 * static_cast<size_t>(A.Width())) != 0)
            return false;
    return true;
}

// Fraction of pixels of Frame that equal Picture's. It is compared against 0.95 for the effects
// whose end frame need not be exact.
double ShareOf(TBitmap& Frame, TBitmap& Picture) {
    int64_t same = 0;
    for (int32_t y = 0; y < Frame.Height(); ++y)
        for (int32_t x = 0; x < Frame.Width(); ++x)
            same += SamePixel(Frame, Picture, x, y);
    return double(same) / (double(Frame.Width()) * Frame.Height());
}

// Each pixel must be To's where Member holds and From's elsewhere; Tolerated pixels may be
// either. Reports the first wrong pixel.
void ExpectFrame(TBitmap& Frame, const TPictures& P, const TMember& Member,
                 const TMember& Tolerated = nullptr) {
    // Stops at the first wrong pixel, so a broken effect reports one line instead of thousands. A
    // tolerated pixel must still equal one of the two pictures.
    for (int32_t y = 0; y < Frame.Height(); ++y)
        for (int32_t x = 0; x < Frame.Width(); ++x) {
            const bool isTo = SamePixel(Frame, *P.To, x, y);
            const bool isFrom = SamePixel(Frame, *P.From, x, y);
            if (Tolerated && Tolerated(x, y) && (isTo || isFrom)) continue;
            if (Member(x, y) ? isTo : isFrom) continue;
            ADD_FAILURE() << "pixel " << x << "," << y << " should hold "
                          << (Member(x, y) ? "To" : "From");
            return;
        }
}

// Products divided with rounding, halves away from zero (non-negative values only).
int32_t RoundedDiv(int64_t A, int64_t B, int64_t C) {
    // Computes floor(A * B / C + 1/2). For example A = 201, B = 50, C = 100 gives (20100 + 100) /
    // 200 = 101, where 100.5 rounds up.
    return static_cast<int32_t>((2 * A * B + C) / (2 * C));
}

struct TGeometry {
    int32_t W, H, X, Y, U;
};

// Mirrors ComputeProgress at step 1. The longer side gets Percent of its length and the other side
// is scaled to keep the aspect ratio. A square takes the first branch. For example 37x23 at 50
// gives X = 3800 / 200 = 19, Y = (874 + 37) / 74 = 12 and U = (74 + 90) / 180 = 0, matching the
// ComputeProgress case below.
TGeometry Geometry(int32_t W, int32_t H, int32_t Percent) {
    TGeometry g{W, H, 0, 0, 0};
    if (W >= H) {
        g.X = RoundedDiv(W, Percent, 100);
        g.Y = RoundedDiv(g.X, H, W);
        g.U = RoundedDiv(W, 1, 90);
    } else {
        g.Y = RoundedDiv(H, Percent, 100);
        g.X = RoundedDiv(g.Y, W, H);
        g.U = RoundedDiv(H, 1, 90);
    }
    return g;
}

TEffectProc ProcOf(int32_t Effect) {
    // Effects is numbered from 1, so row n sits at index n - 1. Only rows from 31 on have a
    // procedure.
    return Effects[Effect - 1].Proc;
}

void RunEffect(int32_t Effect, TBitmap& Work, const TPictures& P, int32_t Percent) {
    // Runs over the whole bitmap with step 1, the step that Geometry assumes.
    ProcOf(Effect)(Work.Canvas(), P.From.get(), P.To.get(),
                   TRect{0, 0, Work.Width(), Work.Height()}, 1, Percent);
}

bool InRect(int32_t X, int32_t Y, const TRect& R) {
    // Half-open: Right and Bottom are outside the rectangle.
    return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

struct TSize2 {
    int32_t W, H;
};
// 37x23 and 30x20 both give U = 0, so they exercise the small-picture paths. 200x120 gives U = 2.
constexpr TSize2 Sizes[] = {{200, 120}, {37, 23}, {30, 20}};
// Includes both ends and 1 and 99, where rounding and the snap to full length matter.
constexpr int32_t Percents[] = {0, 1, 13, 50, 77, 99, 100};

TEST(TransitionTable, ComputeProgressFollowsTheLongerSide) {
    struct TCase {
        TRect Area;
        int32_t Step, Percent;
        int32_t W, H, X, Y, U;
    };
    // Step scales only U. The 900x600 area at step 2 keeps X = 450 and Y = 300 but gives U = 20.
    // 201x100 at 50 gives X = 101, Y = 10100 / 201 rounded = 50 and U = 2.
    const TCase cases[] = {
        {{0, 0, 900, 600}, 1, 50, 900, 600, 450, 300, 10},
        {{0, 0, 600, 900}, 1, 50, 600, 900, 300, 450, 10},
        {{0, 0, 900, 600}, 1, 100, 900, 600, 900, 600, 10},
        {{0, 0, 900, 600}, 1, 0, 900, 600, 0, 0, 10},
        {{0, 0, 201, 100}, 1, 50, 201, 100, 101, 50, 2},
        {{10, 20, 910, 620}, 2, 50, 900, 600, 450, 300, 20},
        {{0, 0, 37, 23}, 1, 50, 37, 23, 19, 12, 0},
        // Empty rectangles divide by nothing and give no progress.
        {{0, 0, 0, 0}, 1, 50, 0, 0, 0, 0, 0},
        {{0, 0, 40, 0}, 1, 50, 40, 0, 0, 0, 0},
        {{5, 5, 0, 0}, 1, 50, -5, -5, 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Area.Width() << "x" << c.Area.Height() << " at " << c.Percent);
        // Outputs start at -1, so a field that ComputeProgress leaves unwritten fails the
        // comparison.
        int32_t w = -1, h = -1, x = -1, y = -1, u = -1;
        ComputeProgress(c.Area, c.Step, c.Percent, w, h, x, y, u);
        EXPECT_EQ(w, c.W);
        EXPECT_EQ(h, c.H);
        EXPECT_EQ(x, c.X);
        EXPECT_EQ(y, c.Y);
        EXPECT_EQ(u, c.U);
    }
}

TEST(TransitionTable, NamesEveryEffectAndGivesProceduresFrom31On) {
    // Effects must hold exactly 163 rows.
    ASSERT_EQ(std::size(Effects), 163u);
    const std::pair<int32_t, const char*> rows[] = {
        {1, "Cross Fade"},
        {30, "Expand In to Center"},
        {31, "Expand from Left"},
        {89, "Bars from both Sides"},
        {136, "Diagonal Sweep Counter-Clockwise"},
        {148, "Push up and Slide out"},
        {163, "Rectangles from the Bottom"},
    };
    for (const auto& [row, name] : rows)
        EXPECT_STREQ(Effects[row - 1].Name, name) << "row " << row;
    for (int32_t n = 1; n <= 163; ++n) {
        // Every row has a non-empty name. Rows 1 to 30 must have a null procedure and every later
        // row a non-null one.
        EXPECT_NE(Effects[n - 1].Name[0], '\0') << "row " << n;
        EXPECT_EQ(Effects[n - 1].Proc != nullptr, n >= 31) << "row " << n;
    }
}

// The same-rectangle wipes copy To into these rectangles and leave the rest.
std::vector<TRect> WipeRects(int32_t Effect, const TGeometry& g) {
    // At 200x120 and 50 %, X = 100 and Y = 60, so effect 53 covers rows 30 to 89. Effects 54 and
    // 74 add one pixel to each piece, so even at 0 % they cover one column, or one corner pixel,
    // at each side.
    const int32_t W = g.W, H = g.H, X = g.X, Y = g.Y;
    switch (Effect) {
    case 49:
        return {{0, 0, X, Y}};
    case 50:
        return {{W - X, 0, W, Y}};
    case 51:
        return {{0, H - Y, X, H}};
    case 52:
        return {{W - X, H - Y, W, H}};
    case 53:
        return {{0, (H - Y) / 2, W, (H + Y) / 2}};
    case 54:
        return {{0, 0, X / 2 + 1, H}, {W - X / 2 - 1, 0, W, H}};
    case 55:
        return {{(W - X) / 2, 0, (W + X) / 2, H}};
    default: // 74
        return {{0, 0, X / 2 + 1, Y / 2 + 1},
                {0, H - Y / 2 - 1, X / 2 + 1, H},
                {W - X / 2 - 1, H - Y / 2 - 1, W, H},
                {W - X / 2 - 1, 0, W, Y / 2 + 1}};
    }
}

TEST(TransitionTable, SameRectangleWipesMatchTheirRectangles) {
    // The 30x20 size is left out here, since both other sizes already give the small and large U
    // cases.
    for (const int32_t effect : {49, 50, 51, 52, 53, 54, 55, 74})
        for (const TSize2 size : {Sizes[0], Sizes[1]})
            for (const int32_t percent : Percents) {
                SCOPED_TRACE(testing::Message() << "effect " << effect << " " << size.W << "x"
                                                << size.H << " at " << percent);
                const TPictures p(size.W, size.H);
                auto work = p.Work();
                RunEffect(effect, *work, p, percent);
                const auto rects = WipeRects(effect, Geometry(size.W, size.H, percent));
                ExpectFrame(*work, p, [&](int32_t x, int32_t y) {
                    for (const TRect& r : rects)
                        if (InRect(x, y, r)) return true;
                    return false;
                });
            }
}

// The bar rule for horizontal bands growing along x (the vertical bands swap the axes).
bool InBands(int32_t X, int32_t Y, int32_t Len, int32_t W, int32_t U, int32_t Kind) {
    // Bands are five rows high with a pitch of ten, so rows 0-4, 10-14 and so on form the first
    // bands. Below W the first bands grow, from the right for kinds 1 and 5, from the left for 2
    // and 4, and from both ends for the others. When Len comes within U of W it snaps to W.
    const bool firstBand = Y % 10 < 5;
    if (Len <= W) {
        if (W < Len + U) Len = W;
        const bool right = X >= W - Len, left = X < Len;
        switch (Kind) {
        case 1:
        case 5:
            return firstBand && right;
        case 2:
        case 4:
            return firstBand && left;
        default:
            return firstBand ? right : left;
        }
    }
    // Second phase: the first bands are full and the other bands grow by Len - W. For example W =
    // 200 and Len = 260 covers x >= 140 for kinds 1 and 4, and x < 60 otherwise.
    if (firstBand) return true;
    return Kind == 1 || Kind == 4 ? X >= 2 * W - Len : X < Len - W;
}

struct TKinds {
    int32_t Effect, XKind, YKind;
};
// XKind names the rule for bands growing along x, and YKind the rule for bands growing along y.
// Kind 0 leaves that axis unused.
constexpr TKinds BarKinds[] = {{81, 2, 0},  {82, 1, 0},  {83, 0, 2},  {84, 0, 1},  {85, 4, 0},
                               {86, 5, 0},  {87, 0, 4},  {88, 0, 5},  {89, 3, 0},  {90, 0, 3},
                               {117, 2, 2}, {118, 1, 2}, {119, 2, 1}, {120, 1, 1}, {121, 4, 4},
                               {122, 5, 4}, {123, 4, 5}, {124, 5, 5}, {125, 3, 2}, {126, 3, 1},
                               {127, 2, 3}, {128, 3, 3}, {129, 1, 3}};

bool InBars(int32_t X, int32_t Y, const TGeometry& g, int32_t XKind, int32_t YKind) {
    // With scale 2 the first bands fill by 50 % and the others fill over the second half. Kind 3
    // in either axis uses scale 1 and no snap, so only the first phase ever runs and the bands
    // meet from both ends at 100 %. A pixel is covered when either axis covers it.
    const bool bothEnds = XKind == 3 || YKind == 3;
    const int32_t scale = bothEnds ? 1 : 2, u = bothEnds ? 0 : g.U;
    return (XKind != 0 && InBands(X, Y, scale * g.X, g.W, u, XKind)) ||
           (YKind != 0 && InBands(Y, X, scale * g.Y, g.H, u, YKind));
}

TEST(TransitionTable, BarsAndCrisscrossWipesFollowTheBandRule) {
    for (const TKinds& k : BarKinds)
        for (const TSize2 size : {Sizes[0], Sizes[1]})
            for (const int32_t percent : Percents) {
                SCOPED_TRACE(testing::Message() << "effect " << k.Effect << " " << size.W << "x"
                                                << size.H << " at " << percent);
                const TPictures p(size.W, size.H);
                auto work = p.Work();
                RunEffect(k.Effect, *work, p, percent);
                const TGeometry g = Geometry(size.W, size.H, percent);
                ExpectFrame(*work, p, [&](int32_t x, int32_t y) {
                    return InBars(x, y, g, k.XKind, k.YKind);
                });
            }
}

TEST(TransitionTable, CrisscrossMeetingIsWhereBothCrossingsOverlap) {
    // At 200x120 and 40 %, X = 80, so Len = 160 stays below W - U = 198 and the frame is still in
    // its first phase with no snap.
    const TPictures p(200, 120);
    auto work = p.Work();
    RunEffect(130, *work, p, 40);
    const TGeometry g = Geometry(200, 120, 40);
    ExpectFrame(*work, p, [&](int32_t x, int32_t y) {
        // Effect 130 shows To only where the pattern of kinds (1, 1) and the pattern of kinds (2,
        // 2) both hold, which is their intersection rather than their union.
        return InBars(x, y, g, 1, 1) && InBars(x, y, g, 2, 2);
    });
}

// Bands of pitch W / U (H / U) open from their left (top) edge to Percent of the pitch.
TEST(TransitionTable, BlindsOpenEveryBandByThePercent) {
    for (const int32_t effect : {154, 155})
        for (const TSize2 size : Sizes)
            for (const int32_t percent : Percents) {
                SCOPED_TRACE(testing::Message() << "effect " << effect << " " << size.W << "x"
                                                << size.H << " at " << percent);
                const TPictures p(size.W, size.H);
                auto work = p.Work();
                RunEffect(effect, *work, p, percent);
                // U is at least 2 here, so the 37x23 and 30x20 sizes, where Geometry gives U = 0,
                // still get bands.
                const int32_t u = std::max(Geometry(size.W, size.H, percent).U, 2);
                const int32_t side = effect == 155 ? size.W : size.H;
                // Effect 155 makes bands across x and 154 across y. For example 200 wide gives
                // pitch 100, so at 50 % columns with x % 100 < 50 show To. 37x23 with effect 154
                // gives pitch 11, so at 50 % rows with y % 11 < 5 show To, since 550 / 100
                // truncates to 5.
                const int32_t pitch = std::max(side / u, 1);
                ExpectFrame(*work, p, [&](int32_t x, int32_t y) {
                    return (effect == 155 ? x : y) % pitch < percent * pitch / 100;
                });
            }
}

// The triangle (0, 0), (2X, 0), (0, 2Y) from the effect's corner; pixels within one pixel of the
// slanted edge may go either way.
TEST(TransitionTable, DiagonalWipesFillTheirCornerTriangle) {
    for (const int32_t effect : {131, 132, 133, 134})
        for (const TSize2 size : {Sizes[0], Sizes[1]})
            for (const int32_t percent : Percents) {
                SCOPED_TRACE(testing::Message() << "effect " << effect << " " << size.W << "x"
                                                << size.H << " at " << percent);
                const TPictures p(size.W, size.H);
                auto work = p.Work();
                RunEffect(effect, *work, p, percent);
                const TGeometry g = Geometry(size.W, size.H, percent);
                // Effects 132 and 134 mirror x, and 133 and 134 mirror y, so every corner is
                // measured as if it were the top left.
                const bool right = effect == 132 || effect == 134;
                const bool bottom = effect == 133 || effect == 134;
                // Signed distance of the pixel centre from the slanted edge, negative inside.
                auto distance = [&](int32_t x, int32_t y) {
                    const double u = right ? g.W - (x + 0.5) : x + 0.5;
                    const double v = bottom ? g.H - (y + 0.5) : y + 0.5;
                    const double a = 2.0 * g.X, b = 2.0 * g.Y;
                    // Distance from the line u / a + v / b = 1, scaled into pixels. For example at
                    // 200x120 and 50 %, a = 200 and b = 120, so the centre (0.5, 0.5) gives (60 +
                    // 100 - 24000) / 233 < 0, which is inside.
                    return (u * b + v * a - a * b) / std::hypot(a, b);
                };
                // With X or Y zero the triangle has no area. Then the whole frame must stay From
                // and no pixel is tolerated.
                const bool empty = g.X == 0 || g.Y == 0;
                ExpectFrame(
                    *work, p, [&](int32_t x, int32_t y) { return !empty && distance(x, y) < 0; },
                    [&](int32_t x, int32_t y) { return !empty && std::abs(distance(x, y)) <= 1; });
            }
}

bool CopyKind(int32_t Effect) {
    // Effects in these ranges must end exactly on To. The rest only need to match To on 95 % of
    // pixels.
    return (Effect >= 31 && Effect <= 76) || (Effect >= 146 && Effect <= 153);
}

void ExpectEndFrame(int32_t Effect, TBitmap& Frame, const TPictures& P) {
    if (CopyKind(Effect))
        EXPECT_TRUE(SameFrame(Frame, *P.To));
    else
        EXPECT_GE(ShareOf(Frame, *P.To), 0.95);
}

// Every procedure runs through a transition of uneven steps on each size (the smallest under the
// guard for U) and ends on To: exactly for the copy kinds, on 95 % of the pixels for the others.
TEST(TransitionTable, EveryProcedureRunsToTheTargetPicture) {
    for (const TSize2 size : Sizes) {
        const TPictures p(size.W, size.H);
        for (int32_t effect = 31; effect <= 163; ++effect) {
            SCOPED_TRACE(testing::Message()
                         << "effect " << effect << " " << size.W << "x" << size.H);
            auto work = p.Work();
            // All percents run on one canvas, so each step starts from the previous frame. The
            // second run below reaches 100 % straight from From.
            for (const int32_t percent : {0, 1, 7, 25, 50, 63, 99, 100})
                RunEffect(effect, *work, p, percent);
            ExpectEndFrame(effect, *work, p);

            auto once = p.Work();
            RunEffect(effect, *once, p, 100);
            ExpectEndFrame(effect, *once, p);
        }
    }
}

TEST(TransitionTable, DegenerateFramesDrawNothing) {
    const TPictures p(37, 23);
    // Zero-width, zero-height and inverted rectangles. Each must leave the canvas untouched, as
    // must a null To or a null canvas.
    const TRect empty[] = {{0, 0, 0, 0}, {0, 0, 37, 0}, {0, 0, 0, 23}, {37, 23, 0, 0}};
    for (int32_t effect = 31; effect <= 163; ++effect) {
        SCOPED_TRACE(testing::Message() << "effect " << effect);
        auto work = p.Work();
        for (const TRect& r : empty)
            ProcOf(effect)(work->Canvas(), p.From.get(), p.To.get(), r, 1, 50);
        ProcOf(effect)(work->Canvas(), p.From.get(), nullptr, TRect{0, 0, 37, 23}, 1, 50);
        ProcOf(effect)(nullptr, p.From.get(), p.To.get(), TRect{0, 0, 37, 23}, 1, 50);
        EXPECT_TRUE(SameFrame(*work, *p.From));
        // Percents outside 0 to 100 count as the nearest end.
        RunEffect(effect, *work, p, -20);
        RunEffect(effect, *work, p, 250);
        ExpectEndFrame(effect, *work, p);
    }
}

TEST(TransitionTable, RandomEffectsRepeatWithTheirSeed) {
    std::vector<int32_t> effects;
    for (int32_t n = 91; n <= 108; ++n)
        effects.push_back(n);
    for (int32_t n = 142; n <= 145; ++n)
        effects.push_back(n);
    const TPictures p(200, 120);
    bool seedsDiffer = false;
    for (const int32_t effect : effects) {
        SCOPED_TRACE(testing::Message() << "effect " << effect);
        auto first = p.Work(), second = p.Work(), other = p.Work();
        // a and b share a seed and must give identical frames at every step. c only has to differ
        // for some effect at some percent over the whole test.
        TEffectRandom a(7), b(7), c(8);
        for (const int32_t percent : {10, 40, 70}) {
            SetEffectRandom(&a);
            RunEffect(effect, *first, p, percent);
            SetEffectRandom(&b);
            RunEffect(effect, *second, p, percent);
            SetEffectRandom(&c);
            RunEffect(effect, *other, p, percent);
            EXPECT_TRUE(SameFrame(*first, *second)) << percent;
            seedsDiffer = seedsDiffer || !SameFrame(*first, *other);
        }
    }
    // The last generator set, c, went out of scope with its loop iteration, so the pointer is
    // cleared before the test ends.
    SetEffectRandom(nullptr);
    EXPECT_TRUE(seedsDiffer);
}

TEST(TransitionTable, RandomIsUniformOverItsRange) {
    TEffectRandom random(3);
    int32_t counts[6] = {};
    // 60000 draws over six values give an expected 10000 each with a standard deviation near 91.
    // The tolerance of 400 is about four of those.
    for (int32_t i = 0; i < 60000; ++i) {
        const int32_t v = random.Random(6);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 6);
        ++counts[v];
    }
    for (const int32_t count : counts)
        EXPECT_NEAR(count, 10000, 400);
    // Zero and negative ranges give 0.
    EXPECT_EQ(random.Random(0), 0);
    EXPECT_EQ(random.Random(-5), 0);
}

// Which pixels of a W x H picture a region covers, found by drawing through it.
std::vector<bool> Coverage(HRGN Region, int32_t W, int32_t H) {
    // Takes ownership of Region. SelectClipRgn keeps its own copy, so the region can be deleted
    // right after it is selected. A pixel counts as covered when To was drawn through the clip.
    // The result is in row-major order, indexed y * W + x.
    const TPictures p(W, H);
    auto work = p.Work();
    HDC dc = work->Canvas()->Handle();
    SelectClipRgn(dc, Region);
    DeleteObject(Region);
    work->Canvas()->Draw(0, 0, p.To.get());
    SelectClipRgn(dc, nullptr);
    std::vector<bool> covered;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            covered.push_back(SamePixel(*work, *p.To, x, y));
    return covered;
}

TEST(TransitionTable, RotatePolygonPointsTurnsClockwiseOnScreen) {
    TPoint points[] = {{20, 10}, {10, 0}, {13, 10}};
    // The expected points are the inputs turned a quarter turn about (10, 10): offset (dx, dy)
    // becomes (-dy, dx). For example (20, 10), with offset (10, 0), goes to offset (0, 10), which
    // is (10, 20).
    RotatePolygonPoints(points, 10, std::numbers::pi / 2, 10);
    EXPECT_EQ(points[0], (TPoint{10, 20}));
    EXPECT_EQ(points[1], (TPoint{20, 10}));
    EXPECT_EQ(points[2], (TPoint{10, 13}));
    double s = 0, c = 0;
    AngleSinCos(std::numbers::pi / 6, s, c);
    // DOUBLE_EQ allows only a few units in the last place, so AngleSinCos must agree with the
    // standard functions almost exactly.
    EXPECT_DOUBLE_EQ(s, std::sin(std::numbers::pi / 6));
    EXPECT_DOUBLE_EQ(c, std::cos(std::numbers::pi / 6));
}

TEST(TransitionTable, SectorRegionSweepsFromStartToEnd) {
    // A half turn clockwise from twelve o'clock covers the right half of the disc.
    const auto half = Coverage(
        SectorRegion(50, 50, 40, 50, std::numbers::pi / 2, -std::numbers::pi / 2), 100, 100);
    // (30, 50) lies in the left half and (95, 50) lies 45 pixels from the centre (50, 50), so both
    // must stay uncovered.
    for (const auto& [x, y, inside] :
         {std::tuple{70, 50, true}, std::tuple{55, 20, true}, std::tuple{55, 80, true},
          std::tuple{30, 50, false}, std::tuple{95, 50, false}})
        EXPECT_EQ(half[static_cast<size_t>(y * 100 + x)], inside) << x << "," << y;
    // This call must give a region that covers no pixel.
    const auto none = Coverage(SectorRegion(50, 50, 40, 0, 1, 0), 100, 100);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
}

TEST(TransitionTable, WholeLengthShredsAndSpecklesCoverEverything) {
    for (int32_t kind = 1; kind <= 4; ++kind) {
        SCOPED_TRACE(kind);
        // Each kind with the full length along x, then along y, must cover every pixel of the
        // 60x33 picture.
        const auto x = Coverage(ShredRegion(60, 0, 60, 33, kind, 0), 60, 33);
        EXPECT_EQ(std::count(x.begin(), x.end(), false), 0);
        const auto y = Coverage(ShredRegion(0, 33, 60, 33, 0, kind), 60, 33);
        EXPECT_EQ(std::count(y.begin(), y.end(), false), 0);
    }
    for (int32_t kind = 1; kind <= 2; ++kind) {
        const auto s = Coverage(SpeckleRegion(60, 33, 60, 33, kind, kind), 60, 33);
        EXPECT_EQ(std::count(s.begin(), s.end(), false), 0);
    }
}

TEST(TransitionTable, StretchFlippedMirrorsInsideTheDestination) {
    const TPictures p(40, 30);
    for (const auto& [flipX, flipY] :
         {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(testing::Message() << flipX << flipY);
        auto work = p.Work();
        // Destination and clipped source are both 10x12, so the copy is one to one and every pixel
        // has an exact expected source.
        const TRect dest{10, 5, 20, 17};
        // The source reaches past the bitmap's left edge and is clipped to (0, 2, 10, 14).
        StretchFlipped(work->Canvas(), dest, p.To.get(), TRect{-4, 2, 10, 14}, flipX, flipY);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                if (!InRect(x, y, dest)) {
                    ASSERT_TRUE(SamePixel(*work, *p.From, x, y)) << x << "," << y;
                    continue;
                }
                // Mirroring maps x = 10 to source column 9 and x = 19 to column 0. Likewise y = 5
                // maps to source row 13 and y = 16 to row 2.
                const int32_t sx = flipX ? 19 - x : x - 10;
                const int32_t sy = 2 + (flipY ? 16 - y : y - 5);
                ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(work->ScanLine(y)) + 3 * x,
                                      static_cast<uint8_t*>(p.To->ScanLine(sy)) + 3 * sx, 3),
                          0)
                    << x << "," << y;
            }
    }
}

// Where a push-and-squeeze frame at progress X (along y for up and down) puts the old frame
// squeezed, and which part of the new picture it shows beside it, from its top left corner.
struct TSqueezeFrame {
    TRect Squeezed, Shown;
    TPoint From;
};

// For effect 150 the old frame is squeezed into the left W - X columns. The right X columns show
// To from its left edge, and effect 151 mirrors this. Effects 152 and 153 do the same along y.
TSqueezeFrame SqueezeFrame(int32_t Effect, int32_t W, int32_t H, int32_t X) {
    switch (Effect) {
    case 150: // left
        return {{0, 0, W - X, H}, {W - X, 0, W, H}, {0, 0}};
    case 151: // right
        return {{X, 0, W, H}, {0, 0, X, H}, {W - X, 0}};
    case 152: // up
        return {{0, 0, W, H - X}, {0, H - X, W, H}, {0, 0}};
    default: // down
        return {{0, X, W, H}, {0, 0, W, X}, {0, H - X}};
    }
}

// The push-and-squeeze effects draw the old frame squeezed beside the new picture's edge. They
// squeeze the frame on the canvas onto itself where that reads every row before it is
// overwritten: each frame of a run from a noisy start must equal the old frame squeezed from a
// copy, with the same halftone stretch, beside the part of the new picture, on the stretch's
// vector path and on its plain one.
TEST(TransitionTable, PushAndSqueezeFramesEqualTheSqueezeOfACopy) {
    // A fixed seed makes the noisy start frames the same on every run.
    std::mt19937 random(150153);
    // The global halftone switch is saved here and restored at the end, since the loop changes it.
    const bool vectorPath = GdiVectorHalftone;
    for (const bool vector : {true, false})
        for (const TSize2 size : {TSize2{200, 120}, TSize2{37, 23}}) {
            GdiVectorHalftone = vector;
            const TPictures p(size.W, size.H);
            for (const int32_t effect : {150, 151, 152, 153}) {
                SCOPED_TRACE(testing::Message() << "effect " << effect << " " << size.W << "x"
                                                << size.H << (vector ? " vector" : " plain"));
                // The start frame is noise rather than From, so a row read after it was
                // overwritten would show up in the comparison. The work canvas carries over
                // between percents, so each frame squeezes the one before.
                auto work = MakeBitmap(size.W, size.H);
                for (int32_t y = 0; y < size.H; ++y) {
                    auto* row = static_cast<uint8_t*>(work->ScanLine(y));
                    for (int32_t i = 0; i < 3 * size.W; ++i)
                        row[i] = static_cast<uint8_t>(random());
                }
                // The effect stretches on this canvas, so it gets the same halftone mode as the
                // expected frame below.
                SetStretchBltMode(work->Canvas()->Handle(), HALFTONE);
                for (const int32_t percent : {7, 25, 50, 63, 99}) {
                    SCOPED_TRACE(testing::Message() << percent << " %");
                    const TGeometry g = Geometry(size.W, size.H, percent);
                    const TSqueezeFrame frame =
                        SqueezeFrame(effect, size.W, size.H, effect >= 152 ? g.Y : g.X);
                    // The squeeze for the expected frame reads from this untouched copy, never
                    // from a canvas that is being overwritten.
                    auto previous = MakeBitmap(size.W, size.H);
                    previous->Canvas()->Draw(0, 0, work.get());
                    auto expected = MakeBitmap(size.W, size.H);
                    expected->Canvas()->Draw(0, 0, work.get());
                    const TRect& squeezed = frame.Squeezed;
                    SetStretchBltMode(expected->Canvas()->Handle(), HALFTONE);
                    StretchBlt(expected->Canvas()->Handle(), squeezed.Left, squeezed.Top,
                               squeezed.Width(), squeezed.Height(), previous->Canvas()->Handle(), 0,
                               0, size.W, size.H, SRCCOPY);
                    const TRect& shown = frame.Shown;
                    BitBlt(expected->Canvas()->Handle(), shown.Left, shown.Top, shown.Width(),
                           shown.Height(), p.To->Canvas()->Handle(), frame.From.X, frame.From.Y,
                           SRCCOPY);
                    // The effect runs last, so the expected frame is built from the frame before
                    // this step.
                    RunEffect(effect, *work, p, percent);
                    ASSERT_TRUE(SameFrame(*work, *expected));
                }
            }
        }
    GdiVectorHalftone = vectorPath;
}

} // namespace
