// The paint box: buffer sizing, repaint-mode wiring, what each mode copies to the window, and
// the messages it answers itself.
#include "RasterTesting.h"

#include "raster/RasterImage.h"

#include "platform/gfx/Gdi.h"
#include "platform/ui/Forms.h"
#include "platform/ui/WinUser.h"

#include <string>

using namespace raster;

namespace {

// Opens the protected state up to the tests.
class TProbePaintBox : public TPaintBox32 {
public:
    using TCustomPaintBox32::CustomRepaint;
    using TCustomPaintBox32::RepaintOptimizer;
    using TPaintBox32::TPaintBox32;
};

constexpr TColor32 Grey = 0xFF808080, Red = 0xFFFF0000, Blue = 0xFF0000FF;

TEST(PaintBoxBuffer, GrowsWithTheOversizeAndShrinksPastIt) {
    TPaintBox32 box(nullptr);
    EXPECT_EQ(box.BufferOversize(), 40);
    EXPECT_EQ(box.Buffer().Width(), 232);
    const struct {
        int32_t Viewport, Buffer;
    } steps[] = {{100, 100}, {101, 141}, {130, 141}, {101, 141}, {100, 100}, {0, 1}, {3, 43}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Viewport);
        box.SetBounds(0, 0, s.Viewport, s.Viewport);
        EXPECT_EQ(box.Buffer().Width(), s.Buffer);
        EXPECT_EQ(box.Buffer().Height(), s.Buffer);
    }
    box.SetBufferOversize(-5);
    EXPECT_EQ(box.BufferOversize(), 0);
    box.SetBounds(0, 0, 50, 44);
    EXPECT_EQ(box.Buffer().Width(), 50);
    EXPECT_EQ(box.Buffer().Height(), 44);
}

TEST(PaintBoxBuffer, RepaintModeWiresTheBuffer) {
    TProbePaintBox box(nullptr);
    EXPECT_EQ(box.RepaintMode(), rmFull);
    EXPECT_FALSE(box.Buffer().OnAreaChanged);
    box.SetRepaintMode(rmOptimizer);
    EXPECT_TRUE(box.Buffer().OnAreaChanged);
    EXPECT_TRUE(box.RepaintOptimizer().GetEnabled());
    box.Buffer().Changed({0, 0, 8, 8}, AREAINFO_RECT);
    EXPECT_TRUE(box.RepaintOptimizer().UpdatesAvailable());
    // A resized buffer forces a full repaint, so no optimised one is attempted.
    EXPECT_FALSE(box.CustomRepaint());
    box.SetRepaintMode(rmDirect);
    EXPECT_TRUE(box.Buffer().OnAreaChanged);
    EXPECT_FALSE(box.RepaintOptimizer().GetEnabled());
    box.SetRepaintMode(rmFull);
    EXPECT_FALSE(box.Buffer().OnAreaChanged);
    EXPECT_FALSE(box.RepaintOptimizer().GetEnabled());
}

TEST(PaintBoxMessages, AnswersItself) {
    TPaintBox32 box(nullptr);
    EXPECT_EQ(box.Perform(WM_ERASEBKGND, 0, 0), 1);
    EXPECT_EQ(box.Perform(WM_GETDLGCODE, 0, 0), 0);
    box.SetOptions(pboWantArrowKeys);
    EXPECT_EQ(box.Perform(WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);

    std::string log;
    box.OnMouseEnter = [&](TObject*) { log += "enter "; };
    box.OnMouseLeave = [&](TObject*) { log += "leave "; };
    box.Perform(CM_MOUSEENTER, 0, 0);
    EXPECT_TRUE(box.MouseInControl());
    box.Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(box.MouseInControl());
    EXPECT_EQ(log, "enter leave ");
}

// A 50 x 40 paint box on a form, painted once: its buffer grey, the window showing it.
class PaintBoxWindow : public RasterTest {
protected:
    void SetUp() override {
        Form.SetBounds(0, 0, 120, 100);
        Box = new TProbePaintBox(&Form);
        Box->SetParent(&Form);
        Box->SetBounds(0, 0, 50, 40);
        Box->OnPaintBuffer = [this](TObject*) { ++BufferPaints; };
        Box->Buffer().Clear(Grey);
        Box->Handle();
        Box->Update();
    }

    // The colour (0xAARRGGBB with alpha 0xFF) the window shows at (X, Y).
    TColor32 Shown(int32_t X, int32_t Y) {
        HDC dc = GetDC(Box->Handle());
        const COLORREF c = GetPixel(dc, X, Y);
        ReleaseDC(Box->Handle(), dc);
        return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }

    TForm Form{nullptr};
    TProbePaintBox* Box = nullptr;
    int BufferPaints = 0;
};

TEST_F(PaintBoxWindow, FullPaintCopiesTheViewport) {
    EXPECT_EQ(BufferPaints, 1);
    EXPECT_EQ(Shown(0, 0), Grey);
    EXPECT_EQ(Shown(49, 39), Grey);
    Box->Buffer().SetPixel(3, 3, Red);
    Box->Buffer().SetPixel(8, 8, Red);
    Box->Flush({0, 0, 5, 5});
    EXPECT_EQ(Shown(3, 3), Red);
    EXPECT_EQ(Shown(8, 8), Grey);
    Box->Flush();
    EXPECT_EQ(Shown(8, 8), Red);
}

TEST_F(PaintBoxWindow, DirectModeCopiesWhatTheBufferReports) {
    Box->SetRepaintMode(rmDirect);
    Box->Update();
    Box->Buffer().SetPixel(45, 35, Blue); // not reported
    Box->Buffer().FillRectS(10, 10, 20, 20, Red);
    EXPECT_EQ(Shown(15, 15), Red);
    EXPECT_EQ(Shown(45, 35), Grey);
}

TEST_F(PaintBoxWindow, OptimizerModePostsAPaintInsteadOfInvalidating) {
    Box->SetRepaintMode(rmOptimizer);
    Box->Update();
    // The first optimised paint after enabling the optimiser still copies everything.
    Box->Invalidate();
    Application->ProcessMessages();
    const int paints = BufferPaints;
    Box->Buffer().SetPixel(45, 35, Blue); // not reported
    Box->Buffer().FillRectS(10, 10, 20, 20, Red);
    ASSERT_TRUE(Box->CustomRepaint());
    Box->Invalidate();
    // The window has nothing to update: only the posted WM_PAINT paints.
    Box->Update();
    EXPECT_EQ(BufferPaints, paints);
    EXPECT_EQ(Shown(15, 15), Grey);
    Application->ProcessMessages();
    EXPECT_EQ(BufferPaints, paints + 1);
    EXPECT_EQ(Shown(15, 15), Red);
    EXPECT_EQ(Shown(45, 35), Grey);
}

TEST_F(PaintBoxWindow, AutoFocusTakesTheFocusOnAPress) {
    Form.Show();
    Box->SetOptions(pboAutoFocus);
    Box->Perform(WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
    Box->Perform(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(Box->Focused());
}

} // namespace
