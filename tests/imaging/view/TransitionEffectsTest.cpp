// The transition engine on a view with a window: the start from the shown picture to a new one,
// the frames of its own effects against references worked out pixel by pixel, the step clock, the
// end of a run (last step, target picture, events, paint lock), pan/zoom letter-boxing, the stops
// by resizing and blanking, and every effect run to its end at five sizes and three timings.
#include "imaging/view/VLTransitionEffects.h"
#include "platform/ui/Timer.h"
#include "tests/imaging/view/ViewTestSupport.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Pictures as rows of blue, green, red bytes, top row first.
using TPixels = std::vector<uint8_t>;

TPixels RandomPicture(int32_t Width, int32_t Height, uint32_t Seed) {
    std::mt19937 random(Seed);
    TPixels p(static_cast<size_t>(Width) * Height * 3);
    for (uint8_t& v : p)
        v = static_cast<uint8_t>(random());
    return p;
}

// Every byte differs from the picture's.
TPixels Inverted(TPixels P) {
    for (uint8_t& v : P)
        v = static_cast<uint8_t>(255 - v);
    return P;
}

TPixels BitmapPixels(TBitmap& Bitmap) {
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    TPixels p(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&p[static_cast<size_t>(y) * w * 3], Bitmap.ScanLine(y),
                    static_cast<size_t>(w) * 3);
    return p;
}

// What the view's window shows in its drawing area.
TPixels WindowPixels(TVistrelView& View) {
    TBitmap copy;
    copy.SetPixelFormat(pf24bit);
    copy.SetSize(View.ClientAreaWidth(), View.ClientAreaHeight());
    BitBlt(copy.Canvas()->Handle(), 0, 0, copy.Width(), copy.Height(), View.Canvas()->Handle(), 0,
           0, SRCCOPY);
    return BitmapPixels(copy);
}

uint64_t Hash(const TPixels& P) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t v : P)
        h = (h ^ v) * 1099511628211ull;
    return h;
}

// Reports the first differing pixel.
void ExpectSamePixels(const TPixels& Actual, const TPixels& Expected, int32_t Width) {
    ASSERT_EQ(Actual.size(), Expected.size());
    for (size_t i = 0; i < Actual.size(); ++i)
        if (Actual[i] != Expected[i]) {
            const size_t pixel = i / 3;
            ADD_FAILURE() << "pixel " << pixel % Width << "," << pixel / Width << " byte " << i % 3
                          << ": " << int{Actual[i]} << " instead of " << int{Expected[i]};
            return;
        }
}

// Nearest integer, halves to even (the floating-point environment's default rounding).
int32_t RoundEven(double V) {
    return static_cast<int32_t>(std::nearbyint(V));
}

// A view with a window showing a Width x Height picture at 100 %, and its engine.
struct TRun {
    TViewOnForm On;
    TVistrelView& View;
    TVLTransitionEffects& Engine;
    int32_t W, H;
    TPixels From, To;
    uint32_t Clock = 5000;

    TRun(int32_t Width, int32_t Height)
        : On(Width, Height), View(*On.View), Engine(*View.TransitionEffects()), W(Width), H(Height),
          From(RandomPicture(Width, Height, 11)), To(Inverted(From)) {
        View.SetBackground(clBtnFace);
        View.TickCount = [this] { return Clock; };
    }

    void ShowPicture(const TPixels& P) {
        TVLBitmap& b = *View.GetVLBitmap();
        ASSERT_TRUE(b.Allocate(W, H, TVLPixelFormat::vl24RGB));
        for (int32_t y = 0; y < H; ++y)
            std::memcpy(b.GetScanline(y), &P[static_cast<size_t>(y) * W * 3],
                        static_cast<size_t>(W) * 3);
        View.Update();
    }

    bool Start(TVLTransitionType Effect, uint8_t Timing = 0) {
        ShowPicture(From);
        if (!Engine.CaptureFrom()) return false;
        ShowPicture(To);
        return Engine.Start(Effect, 1000, Timing);
    }

    TPixels Work() { return BitmapPixels(*Engine.WorkBitmap()); }

    TPixels Filled(TColor Colour) {
        const auto c = static_cast<uint32_t>(ColorToRGB(Colour));
        TPixels p(From.size());
        for (size_t i = 0; i < p.size(); i += 3) {
            p[i] = static_cast<uint8_t>(c >> 16);
            p[i + 1] = static_cast<uint8_t>(c >> 8);
            p[i + 2] = static_cast<uint8_t>(c);
        }
        return p;
    }

    // Ticks every Interval ms from the start until the transition stops; the hash of the window
    // after each tick.
    std::vector<uint64_t> RunToEnd(uint32_t Interval) {
        std::vector<uint64_t> frames;
        const uint32_t start = Clock;
        for (int32_t i = 0; i < 100 && Engine.Running(); ++i) {
            Clock = start + static_cast<uint32_t>(i) * Interval;
            Engine.Tick(nullptr);
            frames.push_back(Hash(WindowPixels(View)));
        }
        EXPECT_FALSE(Engine.Running());
        return frames;
    }

    uint8_t* At(TPixels& P, int32_t X, int32_t Y) {
        return &P[(static_cast<size_t>(Y) * W + X) * 3];
    }
};

class TransitionEffects : public testing::Test {
protected:
    void SetUp() override {
        ReadScreenGlobals();
        std::fesetround(FE_TONEAREST);
    }
};

TEST_F(TransitionEffects, StartTakesTheShownPictureAndTheNewOneUnderThePaintLock) {
    TRun run(40, 30);
    ASSERT_TRUE(run.Start(vlttCrossDissolve));
    EXPECT_TRUE(run.Engine.Running());
    EXPECT_TRUE(run.Engine.Timer()->Enabled());
    EXPECT_EQ(run.Engine.Timer()->Interval(), 1u);
    EXPECT_EQ(run.View.PaintLockCount(), 1);
    EXPECT_EQ(BitmapPixels(*run.Engine.FromBitmap()), run.From);
    EXPECT_EQ(BitmapPixels(*run.Engine.ToBitmap()), run.To);
    EXPECT_EQ(run.Work(), run.From);
    run.Engine.Stop();
    EXPECT_EQ(run.View.PaintLockCount(), 0);
    EXPECT_EQ(run.Engine.WorkBitmap()->Width(), 1);
    EXPECT_FALSE(run.Engine.Timer()->Enabled());

    // Refused starts give the paint lock back at once.
    struct TCase {
        TVLTransitionType Effect;
        int32_t Duration;
        uint8_t Timing;
    };
    for (const TCase& c :
         {TCase{vlttNone, 1000, 0}, TCase{static_cast<TVLTransitionType>(165), 1000, 0},
          TCase{vlttFadeIn, 0, 0}, TCase{vlttFadeIn, 1000, 3}, TCase{vlttPanZoom, 1000, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << int{c.Effect} << " " << c.Duration << " " << int{c.Timing});
        ASSERT_TRUE(run.Engine.CaptureFrom());
        EXPECT_EQ(run.View.PaintLockCount(), 1);
        EXPECT_FALSE(run.Engine.Start(c.Effect, c.Duration, c.Timing));
        EXPECT_FALSE(run.Engine.Running());
        EXPECT_EQ(run.View.PaintLockCount(), 0);
    }
    EXPECT_FALSE(run.Engine.Start(vlttFadeIn));
    EXPECT_EQ(run.View.PaintLockCount(), 0);
}

TEST_F(TransitionEffects, DissolveAndFadesMatchTheirFormulas) {
    TRun run(37, 23);
    const auto b = static_cast<uint32_t>(ColorToRGB(clBtnFace));
    const uint32_t background[3] = {b >> 16 & 0xFF, b >> 8 & 0xFF, b & 0xFF};
    for (const TVLTransitionType effect :
         {vlttCrossDissolve, vlttFadeOut, vlttFadeIn, vlttFadeOutIn}) {
        ASSERT_TRUE(run.Start(effect));
        for (const int32_t s : {0, 1, 511, 512, 1023, 1024}) {
            SCOPED_TRACE(testing::Message() << "effect " << int{effect} << " step " << s);
            run.Engine.DrawFrame(s);
            TPixels expected(run.From.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                const uint32_t f = run.From[i], t = run.To[i], g = background[i % 3];
                const uint32_t c = 1024 - s;
                uint32_t v = (f * c + t * s) >> 10;
                if (effect == vlttFadeOut) v = (f * c + g * s) >> 10;
                if (effect == vlttFadeIn) v = (t * s + g * c) >> 10;
                if (effect == vlttFadeOutIn)
                    v = s < 512 ? (f * (1024 - 2 * s) + g * 2 * s) >> 10
                                : (t * (2 * s - 1024) + g * (2048 - 2 * s)) >> 10;
                // The last step of every effect is the end picture, the fade out's included.
                if (s == 1024) v = t;
                expected[i] = static_cast<uint8_t>(v);
            }
            ExpectSamePixels(run.Work(), expected, run.W);
        }
        run.Engine.Stop();
    }
    // The ends: exactly the start and the end pictures, and the background in the middle of a
    // fade out and in.
    ASSERT_TRUE(run.Start(vlttCrossDissolve));
    run.Engine.DrawFrame(0);
    EXPECT_EQ(run.Work(), run.From);
    run.Engine.DrawFrame(1024);
    EXPECT_EQ(run.Work(), run.To);
    run.Engine.Stop();
    ASSERT_TRUE(run.Start(vlttFadeOutIn));
    run.Engine.DrawFrame(512);
    EXPECT_EQ(run.Work(), run.Filled(clBtnFace));
}

// The wipe of effect 5 to 12 at step S drawn over Frame, worked out pixel by pixel.
void ReferenceWipe(TRun& Run, TPixels& Frame, TVLTransitionType Effect, int32_t S) {
    const int32_t w = Run.W, h = Run.H, c = 1024 - S;
    int32_t lineX = -1, lineY = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            bool inside = false;
            switch (Effect) {
            case vlttLeftRight1:
            case vlttLeftRight2:
                inside = x < (S * w >> 10);
                lineX = S * w >> 10;
                break;
            case vlttRightLeft1:
            case vlttRightLeft2: {
                const int32_t x0 = RoundEven(w * c / 1024.0);
                inside = x >= x0 && x < x0 + RoundEven(S * w / 1024.0);
                lineX = x0;
                break;
            }
            case vlttUpDown1:
            case vlttUpDown2:
                inside = y < RoundEven(S * h / 1024.0);
                lineY = RoundEven(S * h / 1024.0);
                break;
            default: {
                const int32_t y0 = RoundEven(h * c / 1024.0);
                inside = y >= y0 && y < y0 + RoundEven(S * h / 1024.0);
                lineY = y0;
                break;
            }
            }
            if (inside) std::memcpy(Run.At(Frame, x, y), Run.At(Run.To, x, y), 3);
        }
    if ((Effect - vlttLeftRight1) % 2 == 0) return;
    const uint8_t red[3] = {0, 0, 255};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (x == lineX || y == lineY) std::memcpy(Run.At(Frame, x, y), red, 3);
}

TEST_F(TransitionEffects, WipesUncoverTheNewPictureBehindTheRedLineUntilTheLastStep) {
    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{30, 20}}) {
        TRun run(w, h);
        for (int32_t e = vlttLeftRight1; e <= vlttDownUp2; ++e) {
            const auto effect = static_cast<TVLTransitionType>(e);
            for (const int32_t s : {1, 300, 512, 700, 1023, 1024}) {
                SCOPED_TRACE(testing::Message()
                             << w << "x" << h << " effect " << e << " step " << s);
                ASSERT_TRUE(run.Start(effect));
                run.Engine.DrawFrame(0);
                run.Engine.DrawFrame(s);
                TPixels expected = run.From;
                ReferenceWipe(run, expected, effect, 0);
                ReferenceWipe(run, expected, effect, s);
                // The last step leaves no red line.
                if (s == 1024) expected = run.To;
                ExpectSamePixels(run.Work(), expected, w);
                run.Engine.Stop();
            }
        }
    }
}

TEST_F(TransitionEffects, RowMovesJoinBothPicturesAtTheStep) {
    TRun run(37, 23);
    const int32_t w = run.W, h = run.H;
    for (int32_t e = vlttMoveLeftRight1; e <= vlttMoveDownUp2; ++e) {
        ASSERT_TRUE(run.Start(static_cast<TVLTransitionType>(e)));
        for (const int32_t s : {0, 1, 333, 512, 1023, 1024}) {
            SCOPED_TRACE(testing::Message() << "effect " << e << " step " << s);
            run.Engine.DrawFrame(s);
            const int32_t c = 1024 - s;
            TPixels expected(run.From.size());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* p = nullptr;
                    const int32_t ks = s * w >> 10, kc = c * w >> 10;
                    const int32_t ls = s * h >> 10, lc = c * h >> 10;
                    switch (e) {
                    case vlttMoveLeftRight1:
                        p = x < ks ? run.At(run.To, w - ks + x, y) : run.At(run.From, x - ks, y);
                        break;
                    case vlttMoveLeftRight2:
                        p = x < ks ? run.At(run.To, x, y) : run.At(run.From, x - ks, y);
                        break;
                    case vlttMoveRightLeft1:
                        p = x < kc ? run.At(run.From, w - kc + x, y) : run.At(run.To, x - kc, y);
                        break;
                    case vlttMoveRightLeft2:
                        p = x < kc ? run.At(run.From, x, y) : run.At(run.To, x - kc, y);
                        break;
                    case vlttMoveUpDown1:
                        p = y < ls ? run.At(run.To, x, h - ls + y) : run.At(run.From, x, y - ls);
                        break;
                    case vlttMoveUpDown2:
                        p = y < ls ? run.At(run.To, x, y) : run.At(run.From, x, y - ls);
                        break;
                    case vlttMoveDownUp1:
                        p = y < lc ? run.At(run.From, x, h - lc + y) : run.At(run.To, x, y - lc);
                        break;
                    default:
                        p = y < lc ? run.At(run.From, x, h - lc + y) : run.At(run.To, x, y);
                        break;
                    }
                    std::memcpy(run.At(expected, x, y), p, 3);
                }
            ExpectSamePixels(run.Work(), expected, w);
        }
        run.Engine.Stop();
    }
}

TEST_F(TransitionEffects, CentreBoxesGrowOverAndShrinkInto) {
    TRun run(37, 23);
    const int32_t w = run.W, h = run.H;
    for (const TVLTransitionType effect : {vlttCenter1, vlttCenter2}) {
        for (const int32_t s : {1, 200, 512, 1000, 1024}) {
            SCOPED_TRACE(testing::Message() << "effect " << int{effect} << " step " << s);
            ASSERT_TRUE(run.Start(effect));
            run.Engine.DrawFrame(0);
            run.Engine.DrawFrame(s);
            const int32_t t = effect == vlttCenter1 ? s : 1024 - s;
            const int32_t x0 = w / 2 - (t * (w / 2) >> 10), y0 = h / 2 - (t * (h / 2) >> 10);
            const int32_t bw = t * w >> 10, bh = t * h >> 10;
            TPixels expected(run.From.size());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const bool inBox = x >= x0 && x < x0 + bw && y >= y0 && y < y0 + bh;
                    const bool to = effect == vlttCenter1 ? inBox : !inBox;
                    std::memcpy(run.At(expected, x, y), run.At(to ? run.To : run.From, x, y), 3);
                }
            ExpectSamePixels(run.Work(), expected, w);
            run.Engine.Stop();
        }
    }
}

// The shrinking boxes draw every pixel of a frame: a frame is the same whatever frame was drawn
// before it.
TEST_F(TransitionEffects, ShrinkingBoxFramesDoNotDependOnThePreviousFrame) {
    TRun run(37, 23);
    for (const TVLTransitionType effect : {vlttCenter2, vlttCenterZoom2}) {
        for (const int32_t s : {1, 200, 512, 1000}) {
            SCOPED_TRACE(testing::Message() << "effect " << int{effect} << " step " << s);
            TPixels frames[2];
            for (const int32_t before : {0, 1024}) {
                ASSERT_TRUE(run.Start(effect));
                run.Engine.DrawFrame(before);
                run.Engine.DrawFrame(s);
                frames[before == 0 ? 0 : 1] = run.Work();
                run.Engine.Stop();
            }
            ExpectSamePixels(frames[1], frames[0], run.W);
        }
    }
}

TEST_F(TransitionEffects, EveryTimingKeepsItsStepsBetweenTheEnds) {
    for (uint8_t timing = 0; timing <= 2; ++timing) {
        SCOPED_TRACE(int{timing});
        EXPECT_EQ(TransitionStep(timing, 0, 1000), 0);
        int32_t previous = 0;
        for (uint32_t e = 0; e <= 3000; ++e) {
            const int32_t step = TransitionStep(timing, e, 1000);
            ASSERT_GE(step, previous) << e;
            ASSERT_LE(step, 1024) << e;
            previous = step;
        }
        EXPECT_EQ(TransitionStep(timing, 0xFFFFFFFFu, 1), 1024);
    }
    EXPECT_EQ(TransitionStep(0, 500, 1000), 512);
    EXPECT_EQ(TransitionStep(0, 1000, 1000), 1024);
    // The formulas' own values: accelerating ends below the last step, decelerating passes it.
    EXPECT_EQ(TransitionStep(1, 1000, 1000), 1003);
    EXPECT_EQ(TransitionStep(2, 1000, 1000), 1024);
    EXPECT_EQ(TransitionStep(2, 1, 1000), 0);
    EXPECT_EQ(TransitionStep(2, 100, 1000), static_cast<int32_t>(2.718 / 5 * 1024));
}

TEST_F(TransitionEffects, TicksFollowTheClockAndTheLastOneDrawsTheFinalStep) {
    for (uint8_t timing = 0; timing <= 2; ++timing) {
        SCOPED_TRACE(int{timing});
        TRun run(40, 30);
        EXPECT_FALSE(run.View.GetOnTransitionStop());
        std::vector<int32_t> steps;
        int32_t stops = 0;
        run.View.SetOnTransitionStep([&](TObject* Sender, int32_t Step) {
            EXPECT_EQ(Sender, &run.View);
            // Fired before the frame: the work bitmap still holds the frame before.
            if (Step > 0) {
                TPixels work = run.Work();
                const int32_t x = (Step * run.W >> 10) - 1;
                EXPECT_EQ(std::memcmp(run.At(work, x, 0), run.At(run.From, x, 0), 3), 0) << Step;
            }
            steps.push_back(Step);
        });
        run.View.SetOnTransitionStop([&](TObject* Sender) {
            EXPECT_EQ(Sender, &run.View);
            EXPECT_FALSE(run.Engine.Running());
            ++stops;
        });
        ASSERT_TRUE(run.View.GetOnTransitionStop());
        ASSERT_TRUE(run.Start(vlttLeftRight1, timing));
        const uint32_t start = run.Clock;
        run.Engine.Tick(nullptr);
        EXPECT_EQ(run.Engine.Step(), 0);
        run.Clock = start + 500;
        run.Engine.Tick(nullptr);
        EXPECT_EQ(run.Engine.Step(), TransitionStep(timing, 500, 1000));
        EXPECT_TRUE(run.Engine.Running());
        EXPECT_EQ(stops, 0);
        run.Clock = start + 1000;
        run.Engine.Tick(nullptr);
        EXPECT_FALSE(run.Engine.Running());
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(run.View.PaintLockCount(), 0);
        const std::vector<int32_t> expected{0, 0, TransitionStep(timing, 500, 1000), 1024};
        EXPECT_EQ(steps, expected);
        // The wipe's last frame leaves nothing of the old picture.
        EXPECT_EQ(WindowPixels(run.View), run.To);
        run.Engine.Tick(nullptr);
        EXPECT_EQ(stops, 1);
    }
}

TEST_F(TransitionEffects, TheTimerPlaysTheTransitionFromTheMessageLoop) {
    TRun run(40, 30);
    int32_t frames = 0;
    run.View.SetOnTransitionStep([&](TObject*, int32_t) {
        ++frames;
        run.Clock += 100;
    });
    ASSERT_TRUE(run.Start(vlttLeftRight1));
    PumpUntil([&] { return !run.Engine.Running(); });
    EXPECT_GE(frames, 10);
    EXPECT_EQ(run.View.PaintLockCount(), 0);
    EXPECT_EQ(WindowPixels(run.View), run.To);
}

TEST_F(TransitionEffects, TheTargetIsShownAtTheEndOnlyWhenAsked) {
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show);
        TRun run(40, 30);
        run.Engine.ShowTargetAtEnd = show;
        // Pan/zoom ends on its last rectangle, a lime picture here, not on the view's picture:
        // the last frame stays, unless the view is asked to show its own picture again.
        TVLBitmap source;
        ASSERT_TRUE(source.Allocate(run.W, run.H, TVLPixelFormat::vl24RGB));
        source.Fill(clLime);
        run.Engine.SetPanZoom(&source, Rect(0, 0, run.W, run.H), Rect(0, 0, run.W, run.H));
        ASSERT_TRUE(run.Start(vlttPanZoom));
        run.RunToEnd(250);
        if (!show) {
            ExpectSamePixels(WindowPixels(run.View), run.Filled(clLime), run.W);
        } else {
            // The view's update asks for a paint, which shows the view's picture.
            run.View.TWinControl::Update();
            ExpectSamePixels(WindowPixels(run.View), run.To, run.W);
        }
    }
}

TEST_F(TransitionEffects, RandomEffectsPlaceOnlyTheNewPointsAndBlocks) {
    TRun run(64, 64);
    ASSERT_TRUE(run.Start(vlttRandomBoxes));
    run.Engine.DrawFrame(0);
    run.Engine.DrawFrame(512);
    EXPECT_EQ(run.Engine.PreviousCount(), 91);
    // Every changed pixel is the new picture's, in whole aligned blocks.
    const TPixels work = run.Work();
    TPixels w = work;
    int32_t changed = 0;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const uint8_t* p = run.At(w, x, y);
            const bool isTo = std::memcmp(p, run.At(run.To, x, y), 3) == 0;
            ASSERT_TRUE(isTo || std::memcmp(p, run.At(run.From, x, y), 3) == 0);
            ASSERT_EQ(isTo, std::memcmp(run.At(w, x & ~7, y & ~7), run.At(run.To, x & ~7, y & ~7),
                                        3) == 0);
            changed += isTo;
        }
    EXPECT_EQ(changed % 64, 0);
    EXPECT_GT(changed, 0);
    run.Engine.Stop();

    ASSERT_TRUE(run.Start(vlttRandomPoints));
    run.Engine.DrawFrame(0);
    run.Engine.DrawFrame(512);
    EXPECT_EQ(run.Engine.PreviousCount(), 91);
    run.Engine.DrawFrame(512);
    EXPECT_EQ(run.Engine.PreviousCount(), 91);
}

TEST_F(TransitionEffects, PanZoomLetterBoxesWhatLeavesTheSourceAndClearsWhatIsOutside) {
    TRun run(80, 40);
    run.View.SetBackground(clRed);
    TVLBitmap source;
    ASSERT_TRUE(source.Allocate(100, 50, TVLPixelFormat::vl24RGB));
    source.Fill(clLime);
    struct TCase {
        TRect Rect;
        int32_t Left, Right; // columns of the picture; all rows
    };
    const TCase cases[] = {
        {{0, 0, 100, 50}, 0, 80},   // inside: the whole frame
        {{-50, 0, 50, 50}, 20, 60}, // left edge clipped: 50 x 50 into 40 x 40, centred
        {{60, 0, 140, 50}, 24, 56}, // right edge clipped: 40 x 50 into 32 x 40
        {{0, -25, 100, 75}, 0, 80}, // top and bottom clipped: 100 x 50 fills 80 x 40
        {{-80, 0, -10, 50}, 0, 0},  // wholly left of the source: background only
        {{120, 10, 150, 40}, 0, 0}, // wholly right of it
        {{30, 60, 60, 90}, 0, 0},   // wholly below it
        {{40, 10, 40, 30}, 0, 0},   // no width
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rect.Left << "," << c.Rect.Top << "," << c.Rect.Right
                                        << "," << c.Rect.Bottom);
        run.Engine.SetPanZoom(&source, c.Rect, c.Rect);
        ASSERT_TRUE(run.Start(vlttPanZoom));
        run.Engine.DrawFrame(512);
        TBitmap& work = *run.Engine.WorkBitmap();
        for (int32_t y = 0; y < run.H; ++y)
            for (int32_t x = 0; x < run.W; ++x) {
                const bool picture = x >= c.Left && x < c.Right;
                ASSERT_EQ(work.Canvas()->Pixels(x, y), picture ? clLime : clRed) << x << "," << y;
            }
        run.Engine.Stop();
    }
    // The rectangle moves from the first to the second over the steps.
    for (int32_t x = 0; x < 100; ++x)
        for (int32_t y = 0; y < 50; ++y)
            source.SetPixelRGB(x, y, TVLRGB{0, 0, static_cast<uint8_t>(x)});
    run.Engine.SetPanZoom(&source, Rect(0, 0, 80, 40), Rect(20, 10, 100, 50));
    ASSERT_TRUE(run.Start(vlttPanZoom));
    for (const auto& [s, left] : {std::pair{0, 0}, std::pair{512, 10}, std::pair{1024, 20}}) {
        run.Engine.DrawFrame(s);
        EXPECT_EQ(run.Engine.WorkBitmap()->Canvas()->Pixels(0, 0), RGB(left, 0, 0)) << s;
    }
}

TEST_F(TransitionEffects, ResizingOrBlankingStopsTheTransitionAndReleasesThePaintLock) {
    for (const int action : {0, 1}) {
        SCOPED_TRACE(action);
        TRun run(40, 30);
        int32_t stops = 0;
        run.View.SetOnTransitionStop([&](TObject*) { ++stops; });
        ASSERT_TRUE(run.Start(vlttCrossDissolve));
        run.Engine.Tick(nullptr);
        ASSERT_EQ(run.View.PaintLockCount(), 1);
        if (action == 0)
            run.View.SetBounds(0, 0, 50, 30);
        else
            run.View.Blank();
        EXPECT_FALSE(run.Engine.Running());
        EXPECT_FALSE(run.Engine.Timer()->Enabled());
        EXPECT_EQ(run.View.PaintLockCount(), 0);
        EXPECT_EQ(stops, 1);
    }
    // A view freed in the middle of a transition takes its engine and timer with it.
    TRun run(40, 30);
    ASSERT_TRUE(run.Start(vlttSweepClockwise));
    run.Engine.Tick(nullptr);
    delete run.On.View;
}

// Every effect ends exactly on the new picture: the wipes with a line, the random points and
// boxes, the fade out and the region and rotational effects of the table included; a view of
// one pixel (the size of the idle engine's bitmaps) and one of a few pixels too.
TEST_F(TransitionEffects, EveryEffectEndsOnTheNewPictureAtEverySizeAndTiming) {
    for (const auto& [w, h] : {std::pair{200, 120}, std::pair{37, 23}, std::pair{30, 20},
                               std::pair{1, 1}, std::pair{3, 2}}) {
        TRun run(w, h);
        // The view draws a picture of one pixel only when asked to: by default it shows the
        // background in its place, and the transition's ends are what the view shows.
        run.View.MinLayerDrawSize = 1;
        // Pan/zoom from the middle of the new picture out to all of it.
        TVLBitmap zoomSource;
        ASSERT_TRUE(zoomSource.Allocate(w, h, TVLPixelFormat::vl24RGB));
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(zoomSource.GetScanline(y), run.At(run.To, 0, y),
                        static_cast<size_t>(w) * 3);
        run.Engine.SetPanZoom(&zoomSource, Rect(w / 4, h / 4, w * 3 / 4, h * 3 / 4),
                              Rect(0, 0, w, h));
        for (int32_t e = 1; e <= vlttPanZoom; ++e)
            for (uint8_t timing = 0; timing <= 2; ++timing) {
                SCOPED_TRACE(testing::Message()
                             << w << "x" << h << " effect " << e << " timing " << int{timing});
                const auto effect = static_cast<TVLTransitionType>(e);
                std::vector<uint64_t> first;
                // Two runs with one seed draw the same frames (one run for the other timings).
                for (int32_t pass = 0; pass < (timing == 0 ? 2 : 1); ++pass) {
                    run.Engine.SetRandomSeed(7);
                    ASSERT_TRUE(run.Start(effect, timing));
                    const std::vector<uint64_t> frames = run.RunToEnd(90);
                    if (pass == 0)
                        first = frames;
                    else
                        EXPECT_EQ(frames, first);
                }
                ExpectSamePixels(WindowPixels(run.View), run.To, w);
            }
    }
}

} // namespace
