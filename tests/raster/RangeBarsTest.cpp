// Range and gauge bars: geometry, the position models, auto-repeat, the wheel, dragging the
// handle, and the pixels of the classic and flat looks.
#include "RasterTesting.h"

#include "raster/RasterRangeBars.h"

#include "platform/gfx/Gdi.h"
#include "platform/rtl/RtlErrors.h"
#include "platform/ui/Forms.h"
#include "platform/ui/WinUser.h"

#include <cstdlib>
#include <functional>
#include <vector>

using namespace raster;

namespace {

// Opens the protected state up to the tests.
template <class BarT> class TProbe : public BarT {
public:
    using BarT::BarT;
    using BarT::ClientRect;
    using BarT::DoMouseWheel;
    using BarT::DragZone;
    using BarT::GetButtonSize;
    using BarT::GetHandleRect;
    using BarT::MouseDown;
    using BarT::MouseMove;
    using BarT::MouseUp;
    using BarT::Timer;
    using BarT::TimerHandler;
};
using TProbeRangeBar = TProbe<TRangeBar>;
using TProbeGaugeBar = TProbe<TGaugeBar>;

// A bar on a form, its window made.
class RangeBars : public RasterTest {
protected:
    void SetUp() override { Form.SetBounds(0, 0, 400, 100); }

    // Calling Handle() creates the window, so later pixel reads and sent messages reach a real
    // window. The border choice maps true to bsSingle and false to bsNone.
    template <class BarT> BarT* Place(BarT* Bar, int32_t Width, int32_t Height, bool Border) {
        Bar->SetParent(&Form);
        Bar->SetBorderStyle(Border ? bsSingle : bsNone);
        Bar->SetBounds(0, 0, Width, Height);
        Bar->Handle();
        return Bar;
    }
    // Window is set before Range. Loops delete each bar they make; the other tests leave their
    // bars on the form.
    TProbeRangeBar* RangeBar(int32_t Width, int32_t Height, bool Border, int32_t Range,
                             int32_t Window) {
        auto* bar = Place(new TProbeRangeBar(&Form), Width, Height, Border);
        bar->SetWindow(Window);
        bar->SetRange(Range);
        return bar;
    }

    // The form has no owner; every bar is parented to it through Place.
    TForm Form{nullptr};
};

// For the 232-wide rows the track is 232 − 2 × 16 = 200 pixels, so window 100 over range 1000
// gives a 20-pixel handle. With a border the client shrinks by one pixel per side (100 × 16 gives
// 98 × 14), and the button takes the client height. Range 0 fills the whole track (14..84). At 20
// pixels wide the buttons halve to 10 and no track is left.
TEST_F(RangeBars, Geometry) {
    // The handle is placed at 16 + 200 × Position / 1000, so position 900 gives 196. With range
    // 10000 the track is 200 − 17 = 183, so position 4950 gives 16 + 91.5, which rounds to 108.
    const struct {
        int32_t Width, Height;
        bool Border;
        TRBStyle Style;
        int32_t Range, Window;
        float Position;
        int32_t ClientW, ClientH, Button;
        // Handle start and end along the bar; equal when there is none.
        int32_t HandleStart, HandleEnd;
    } cases[] = {
        {100, 16, true, rbsDefault, 0, 0, 0, 98, 14, 14, 14, 84},
        {100, 16, true, rbsMac, 0, 0, 0, 98, 14, 13, 13, 85},
        {20, 16, false, rbsDefault, 1000, 100, 0, 20, 16, 10, 0, 0},
        // A 200-pixel track between 16-pixel buttons.
        {232, 16, false, rbsDefault, 1000, 100, 0, 232, 16, 16, 16, 36},
        {232, 16, false, rbsDefault, 1000, 100, 900, 232, 16, 16, 196, 216},
        // The computed size 2 becomes 17; offsets run over the track less 17.
        {232, 16, false, rbsDefault, 10000, 100, 9900, 232, 16, 16, 199, 216},
        {232, 16, false, rbsDefault, 10000, 100, 4950, 232, 16, 16, 108, 125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << " range " << c.Range
                                        << " position " << c.Position);
        auto* bar = RangeBar(c.Width, c.Height, c.Border, c.Range, c.Window);
        // The style is set after the model, so the layout must follow a later style change.
        bar->SetStyle(c.Style);
        bar->SetPosition(c.Position);
        EXPECT_EQ(bar->ClientWidth(), c.ClientW);
        EXPECT_EQ(bar->ClientHeight(), c.ClientH);
        EXPECT_EQ(bar->GetButtonSize(), c.Button);
        const TRect h = bar->GetHandleRect();
        // A missing handle is only checked as an empty span, so its coordinates are left free.
        if (c.HandleStart == c.HandleEnd) {
            EXPECT_TRUE(h.Right <= h.Left);
        } else {
            EXPECT_EQ(h.Left, c.HandleStart);
            EXPECT_EQ(h.Right, c.HandleEnd);
            // The handle always spans the full client height of a horizontal bar.
            EXPECT_EQ(h.Top, 0);
            EXPECT_EQ(h.Bottom, c.ClientH);
        }
        delete bar;
    }
}

TEST_F(RangeBars, PositionIsLimitedAndBorderFollowsTheStyle) {
    auto* bar = RangeBar(232, 16, true, 1000, 100);
    // The largest position is Range − Window = 900, and negative positions clamp to 0.
    bar->SetPosition(950);
    EXPECT_EQ(bar->Position(), 900);
    bar->SetPosition(-3);
    EXPECT_EQ(bar->Position(), 0);
    // Dropping the border gives the one-pixel frame back to the client area.
    bar->SetBorderStyle(bsNone);
    EXPECT_EQ(bar->ClientWidth(), 232);
    EXPECT_EQ(bar->ClientHeight(), 16);

    // A vertical bar lays out along its height.
    auto* vertical = RangeBar(16, 232, false, 1000, 100);
    // The kind is changed after the bar is laid out horizontally. Position 500 then puts the
    // handle at 16 + 200 × 500 / 1000 = 116 along the height.
    vertical->SetKind(sbVertical);
    vertical->SetPosition(500);
    const TRect h = vertical->GetHandleRect();
    EXPECT_EQ(h.Top, 116);
    EXPECT_EQ(h.Bottom, 136);
    EXPECT_EQ(h.Left, 0);
    EXPECT_EQ(h.Right, 16);
    // y 120 lies inside the handle's 116..136, so the press starts a handle drag.
    vertical->MouseDown(mbLeft, 0, 8, 120);
    EXPECT_EQ(vertical->DragZone(), zHandle);
    // A 10-pixel move takes the handle top from 116 to 126, pixel for pixel with the mouse.
    vertical->MouseMove(0, 8, 130);
    EXPECT_EQ(vertical->GetHandleRect().Top, 126);
}

// In each case the centre fraction is kept: 450 + 50 is half of 1000, and half of 2000 less 50
// gives 950. Position 0 has its centre at 0.05, which gives 100 − 50 = 50. For 900 the centre 950
// / 1000 maps to 475 in 500, and 425 is then clamped to 500 − 100 = 400.
TEST_F(RangeBars, CentredBarKeepsTheCentreFraction) {
    const struct {
        float Position;
        int32_t NewRange;
        float Expected;
    } cases[] = {{450, 2000, 950}, {0, 2000, 50}, {900, 500, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Position);
        auto* bar = RangeBar(232, 16, false, 1000, 100);
        bar->SetCentered(true);
        bar->SetPosition(c.Position);
        bar->SetRange(c.NewRange);
        EXPECT_FLOAT_EQ(bar->Position(), c.Expected);
        delete bar;
    }
}

TEST_F(RangeBars, HoldingAButtonRepeatsUntilThePositionStops) {
    auto* bar = RangeBar(232, 16, false, 1000, 100);
    bar->SetPosition(40);
    std::vector<float> changes;
    int32_t userChanges = 0;
    // The handlers are attached after SetPosition(40), so that change is not recorded.
    bar->OnChange = [&](TObject*) { changes.push_back(bar->Position()); };
    bar->OnUserChange = [&](TObject*) { ++userChanges; };
    // x 3 is inside the previous button. The press steps the position at once by 8, from 40 to 32.
    bar->MouseDown(mbLeft, 0, 3, 8);
    // One step at once, the next after 600 ms.
    EXPECT_EQ(bar->Position(), 32);
    EXPECT_EQ(bar->Timer().Interval(), 600u);
    EXPECT_TRUE(bar->Timer().Enabled());
    std::vector<uint32_t> intervals;
    // The loop stops after 20 ticks or 10 intervals, so a repeat that never ends can't hang the
    // test. It also stops once the zone leaves the previous button or a tick leaves the position
    // unchanged.
    for (int i = 0; i < 20 && bar->DragZone() == zBtnPrev && intervals.size() < 10; ++i) {
        const float before = bar->Position();
        bar->TimerHandler(nullptr);
        intervals.push_back(bar->Timer().Interval());
        if (bar->Position() == before) break;
    }
    // 24, 16, 8, 0 every 100 ms; the tick that finds 0 ends the repeat and hot tracking begins.
    EXPECT_EQ(intervals, (std::vector<uint32_t>{100, 100, 100, 100, 150}));
    EXPECT_EQ(changes, (std::vector<float>{32, 24, 16, 8, 0}));
    // Every change here comes from the mouse, so the user-change count matches the five recorded
    // positions.
    EXPECT_EQ(userChanges, 5);
    bar->MouseUp(mbLeft, 0, 3, 8);
    EXPECT_EQ(bar->DragZone(), zNone);

    // Hovering hot-tracks every 150 ms until the cursor is found outside.
    bar->MouseMove(0, 100, 8);
    EXPECT_EQ(bar->Timer().Interval(), 150u);
    EXPECT_TRUE(bar->Timer().Enabled());
    // Moving the real cursor far off-screen makes the next tick see it outside and stop the timer.
    SetCursorPos(-10000, -10000);
    bar->TimerHandler(nullptr);
    EXPECT_FALSE(bar->Timer().Enabled());
}

TEST_F(RangeBars, WheelAndGaugeLimits) {
    auto* range = RangeBar(232, 16, false, 1000, 100);
    // One notch (delta 120) moves the range bar by 8, the same step as a button press, and reports
    // the wheel as handled.
    EXPECT_TRUE(range->DoMouseWheel(0, 120, 0, 0));
    EXPECT_EQ(range->Position(), 8);
    auto* gauge = Place(new TProbeGaugeBar(&Form), 200, 16, false);
    EXPECT_TRUE(gauge->DoMouseWheel(0, 120, 0, 0));
    EXPECT_EQ(gauge->Position(), 1);
    // 60 / 120 is 0 in integer division, so half a notch leaves the position unchanged.
    gauge->DoMouseWheel(0, 60, 0, 0); // less than a notch: integer division
    EXPECT_EQ(gauge->Position(), 1);
    // With Max at 100, a Min of 100 is held one below it at 99, and the position is pulled up to
    // 99.
    gauge->SetMin(100);
    EXPECT_EQ(gauge->Min(), 99);
    EXPECT_EQ(gauge->Position(), 99);
    // A Max below Min (99) is raised to Min + 1 = 100.
    gauge->SetMax(50);
    EXPECT_EQ(gauge->Max(), 100);
    // A large change of 0 is raised to 1.
    gauge->SetLargeChange(0);
    EXPECT_EQ(gauge->LargeChange(), 1);
}

TEST_F(RangeBars, DraggedHandleStaysUnderTheMouse) {
    // Range 105 gives a handle nearly the size of the track, 140 a middle one, and 1000 the
    // 17-pixel minimum.
    const struct { int32_t Range, Window; } models[] = {{105, 100}, {1000, 100}, {140, 100}};
    for (bool border : {false, true})
        for (int32_t track = 18; track <= 25; ++track)
            for (const auto& m : models) {
                SCOPED_TRACE(testing::Message()
                             << "track " << track << " border " << border << " range " << m.Range);
                // With a border the client is 14 high, so the buttons shrink to 14.
                const int32_t button = border ? 14 : 16;
                // The width adds back two buttons and, with a border, its two frame pixels, so the
                // track is exactly `track` pixels.
                const int32_t width = track + 2 * button + (border ? 2 : 0);
                auto* bar = RangeBar(width, 16, border, m.Range, m.Window);
                const TRect h0 = bar->GetHandleRect();
                ASSERT_GT(h0.Right, h0.Left);
                const int32_t size = h0.Right - h0.Left;
                // Pressing at the handle's middle makes any offset of the press inside the handle
                // show up as drift.
                const int32_t press = h0.Left + size / 2;
                bar->MouseDown(mbLeft, 0, press, 8);
                ASSERT_EQ(bar->DragZone(), zHandle);
                for (int32_t d = -4; d <= track; ++d) {
                    bar->MouseMove(0, press + d, 8);
                    // The handle may not leave the track, so its left edge is held between the end
                    // of the first button and the track end less the handle size. The tolerance of
                    // one pixel allows for rounding.
                    const int32_t expected = std::clamp(h0.Left + d, button, button + track - size);
                    EXPECT_LE(std::abs(bar->GetHandleRect().Left - expected), 1) << "moved " << d;
                }
                bar->MouseUp(mbLeft, 0, press, 8);
                delete bar;
            }
}

TEST_F(RangeBars, GaugeDragFollowsTheMouse) {
    // The gauge's position is an integer step count; the handle is 16 pixels wide.
    auto* gauge = Place(new TProbeGaugeBar(&Form), 132, 16, false);
    // A 100-pixel track and a 16-pixel handle: 84 pixels for 100 steps.
    const TRect h0 = gauge->GetHandleRect();
    EXPECT_EQ(h0.Left, 16);
    EXPECT_EQ(h0.Right, 32);
    // The press lands 4 pixels into the handle at 16..32.
    gauge->MouseDown(mbLeft, 0, 20, 8);
    // The 42-pixel move is 42 / 84 of 100 steps, which is 50. The handle then sits at 16 + 84 × 50
    // / 100 = 58.
    gauge->MouseMove(0, 62, 8);
    EXPECT_EQ(gauge->Position(), 50);
    EXPECT_EQ(gauge->GetHandleRect().Left, 58);
    // Moving far past the end clamps the position to the maximum, 100.
    gauge->MouseMove(0, 500, 8);
    EXPECT_EQ(gauge->Position(), 100);
}

TEST(RangeBarColours, BlendAndLighten) {
    // The weights are W for the first colour and 255 − W for the second, each over 256. So 255 ×
    // 255 / 256 gives 0xFE, and with W = 128 the two channels become 127 (0x7F) and 126 (0x7E).
    EXPECT_EQ(BlendColors(0xFFFFFF, 0x000000, 255), 0xFEFEFE);
    EXPECT_EQ(BlendColors(0xFFFFFF, 0x000000, 0), 0x000000);
    EXPECT_EQ(BlendColors(0x0000FF, 0xFF0000, 128), 0x7E007F);
    // System colour constants are turned into RGB before blending.
    EXPECT_EQ(BlendColors(clBtnFace, clBtnFace, 255),
              BlendColors(ColorToRGB(clBtnFace), ColorToRGB(clBtnFace), 255));
    // LightenColor adds the amount to each channel and clamps: 0x10 + 24 = 0x28, and 0xF0 + 24
    // saturates at 0xFF. Subtracting, 0x10 − 24 stops at 0.
    EXPECT_EQ(LightenColor(0x10F080, 24), 0x28FF98);
    EXPECT_EQ(LightenColor(0x10F080, -24), 0x00D868);
    try {
        // A weight above 255 raises EAssertionFailed.
        BlendColors(0, 0, 256);
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"Assertion failure");
    }
}

// The setters on the access object reach both bars, and reading back gives the value that was set.
TEST_F(RangeBars, AccessForwardsToBothBars) {
    auto* master = RangeBar(100, 16, true, 0, 0);
    auto* slave = RangeBar(100, 16, true, 0, 0);
    TArrowBarAccess access;
    access.SetMaster(master);
    access.SetSlave(slave);
    access.SetButtonSize(9);
    access.SetHandleColor(clRed);
    access.SetStyle(rbsMac);
    for (TArrowBar* bar : {static_cast<TArrowBar*>(master), static_cast<TArrowBar*>(slave)}) {
        EXPECT_EQ(bar->ButtonSize(), 9);
        EXPECT_EQ(bar->HandleColor(), clRed);
        EXPECT_EQ(bar->Style(), rbsMac);
    }
    EXPECT_EQ(access.ButtonSize(), 9);
}

// ---- Pixels ----

// A 232 × 16 bar without a border over range 1000, window 100, position 500: in the classic
// look 16-pixel buttons, in the flat look 15-pixel ones; the handle spans 116..136 in both.
class RangeBarPixels : public RangeBars {
protected:
    enum TState { Normal, Hot, Pushed, Disabled };

    // Each state is produced from real input. Hot is a mouse move and Pushed a left press at (X,
    // Y); Disabled is set after the position. Invalidate followed by Update paints synchronously,
    // so the pixels are there before Shown reads them.
    TProbeRangeBar* Painted(TRBStyle Style, TState State, int32_t X, int32_t Y) {
        auto* bar = RangeBar(232, 16, false, 1000, 100);
        bar->SetStyle(Style);
        bar->SetColor(Track);
        bar->SetHighLightColor(High);
        bar->SetShadowColor(Shadow);
        bar->SetBorderColor(Border);
        bar->SetButtonColor(Face);
        bar->SetHandleColor(HandleC);
        bar->SetPosition(500);
        if (State == Hot) bar->MouseMove(0, X, Y);
        if (State == Pushed) bar->MouseDown(mbLeft, 0, X, Y);
        if (State == Disabled) bar->SetEnabled(false);
        bar->Invalidate();
        bar->Update();
        return bar;
    }
    // The pixel is read from the window's client DC, as it is shown on screen.
    static TColor Shown(TProbeRangeBar* Bar, int32_t X, int32_t Y) {
        HDC dc = GetDC(Bar->Handle());
        const COLORREF c = GetPixel(dc, X, Y);
        ReleaseDC(Bar->Handle(), dc);
        return static_cast<TColor>(c);
    }

    // Distinct custom colours let each pixel tell which colour setting painted it.
    static constexpr TColor Track = 0x30A050, High = 0xE0E0F0, Shadow = 0x404070, Border = 0x102030,
                            Face = 0xC0B0A0, HandleC = 0x606060;
};

TEST_F(RangeBarPixels, ClassicLook) {
    // The classic look paints its buttons and handle with system colours, whatever custom colours
    // are set.
    const TColor face = ColorToRGB(clBtnFace), light = ColorToRGB(cl3DLight),
                 hi = ColorToRGB(clBtnHighlight), shadow = ColorToRGB(clBtnShadow),
                 text = ColorToRGB(clBtnText), frame = ColorToRGB(clWindowFrame);
    const struct {
        TState State;
        // Where the state's mouse goes (the previous button, or the track after the handle).
        int32_t MouseX;
        int32_t X, Y;
        TColor Expected;
    } cases[] = {
        // Previous button: raised edge, face, black arrow at the centre.
        {Normal, 3, 0, 0, light},
        {Normal, 3, 1, 1, hi},
        {Normal, 3, 3, 3, face},
        {Normal, 3, 7, 7, text},
        {Hot, 3, 1, 1, hi},
        {Hot, 3, 7, 7, text},
        // Pushed flat: a shadow frame, the arrow one pixel down and right.
        {Pushed, 3, 0, 0, shadow},
        {Pushed, 3, 1, 1, face},
        {Pushed, 3, 8, 8, text},
        {Disabled, 3, 7, 7, shadow},
        {Disabled, 3, 9, 8, hi},
        // The track: a checkerboard of the highlight and Color; solid frame colour pushed.
        {Normal, 3, 20, 4, hi},
        {Normal, 3, 21, 4, Track},
        {Disabled, 3, 20, 4, hi},
        {Pushed, 210, 210, 4, frame},
        // The handle at 116..136: raised edge and face.
        {Normal, 3, 116, 0, light},
        {Normal, 3, 117, 1, hi},
        {Normal, 3, 126, 8, face},
        {Normal, 3, 135, 15, ColorToRGB(cl3DDkShadow)},
        {Hot, 120, 126, 8, face},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.State << " at " << c.X << ", " << c.Y);
        auto* bar = Painted(rbsDefault, c.State, c.MouseX, 8);
        EXPECT_EQ(Shown(bar, c.X, c.Y), c.Expected);
        delete bar;
    }
}

TEST_F(RangeBarPixels, FlatLook) {
    // The handle bevel uses the handle colour lightened and darkened by 24 per channel.
    const TColor handleHi = LightenColor(HandleC, 24), handleLo = LightenColor(HandleC, -24);
    // The track shade is the border colour at weight 32 over an even-ish blend (127) of the
    // highlight and track colours.
    const TColor trackShade = BlendColors(Border, BlendColors(High, Track, 127), 32);
    const struct {
        TState State;
        int32_t MouseX;
        int32_t X, Y;
        TColor Expected;
    } cases[] = {
        // Previous button: border on three sides, bevel, face, arrow in the border colour.
        {Normal, 3, 0, 5, Border},
        {Normal, 3, 1, 5, High},
        {Normal, 3, 14, 5, Shadow},
        {Normal, 3, 3, 3, Face},
        {Normal, 3, 7, 7, Border},
        {Hot, 3, 1, 5, High},
        {Pushed, 3, 1, 5, Face},
        {Pushed, 3, 9, 8, Border},
        {Pushed, 3, 0, 5, Border},
        {Disabled, 3, 0, 5, Shadow},
        {Disabled, 3, 3, 3, Face},
        {Disabled, 3, 7, 7, Shadow},
        // The first track part: border, shade line, then the checkerboard.
        {Normal, 3, 15, 5, Border},
        {Normal, 3, 16, 5, trackShade},
        {Normal, 3, 20, 1, trackShade},
        {Normal, 3, 20, 4, High},
        {Normal, 3, 21, 4, Track},
        {Disabled, 3, 20, 4, Face},
        {Pushed, 40, 40, 4, Border},
        // The handle: border frame, bevel, fill.
        {Normal, 3, 116, 5, Border},
        {Normal, 3, 117, 5, handleHi},
        {Normal, 3, 118, 3, HandleC},
        {Pushed, 120, 117, 5, handleLo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.State << " at " << c.X << ", " << c.Y);
        auto* bar = Painted(rbsMac, c.State, c.MouseX, 8);
        EXPECT_EQ(Shown(bar, c.X, c.Y), c.Expected);
        delete bar;
    }
}

// The size grip drawn beside a pair of bars: diagonal ridges in the bottom-right corner.
TEST(RangeBarFrameControl, SizeGripRidges) {
    // A negative height makes the 16 × 16 DIB top-down, so (0, 0) is the top-left pixel.
    BITMAPINFO info{};
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    TRect r{0, 0, 16, 16};
    // The grip is drawn into a memory DC, so the test needs no window.
    EXPECT_TRUE(DrawFrameControl(dc, &r, DFC_SCROLL, DFCS_SCROLLSIZEGRIP));
    const auto at = [&](int32_t X, int32_t Y) { return static_cast<TColor>(GetPixel(dc, X, Y)); };
    EXPECT_EQ(at(0, 0), ColorToRGB(clBtnFace));
    EXPECT_EQ(at(15, 15), ColorToRGB(clBtnFace));
    // The ridge one pixel in from the corner: highlight, then two shadow lines, then a gap.
    EXPECT_EQ(at(14, 15), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(at(15, 14), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(at(13, 15), ColorToRGB(clBtnShadow));
    EXPECT_EQ(at(12, 15), ColorToRGB(clBtnShadow));
    EXPECT_EQ(at(11, 15), ColorToRGB(clBtnFace));
    // The call with type 2 and DFCS_SCROLLUP is expected to report failure.
    EXPECT_FALSE(DrawFrameControl(dc, &r, 2, DFCS_SCROLLUP));
    // The old object is selected back first, since GDI does not delete a bitmap while it is
    // selected into a DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(RangeBarPixels, BorderIsASunkenEdge) {
    auto* bar = RangeBar(100, 16, true, 1000, 100);
    // wParam 1 asks for the whole non-client area to be painted.
    bar->Perform(WM_NCPAINT, 1, 0);
    // The window DC covers the frame too, so (0, 0) and (99, 15) are the outer corners of the 100
    // × 16 bar: shadow at the top-left, highlight at the bottom-right.
    HDC dc = GetWindowDC(bar->Handle());
    EXPECT_EQ(static_cast<TColor>(GetPixel(dc, 0, 0)), ColorToRGB(clBtnShadow));
    EXPECT_EQ(static_cast<TColor>(GetPixel(dc, 99, 15)), ColorToRGB(clBtnHighlight));
    ReleaseDC(bar->Handle(), dc);
}

} // namespace
