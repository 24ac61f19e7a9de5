// The anti-aliased canvas: the use count of the drawing interface, rectangles with corners in
// any order, clear pens and brushes, alpha, corner sizes, text through the canvas, the fall-back
// to the class-library canvas and the failure message.
#include "imaging/core/VLCanvas.h"

#include "platform/gfx/Bitmap.h"

#include "BitmapFixtures.h"

#include <gtest/gtest.h>

namespace {

// Compares raw rows over a's height and a's row length only, so b must be at least as large as a
// in both. Every call here passes two bitmaps created with the same size.
bool SamePixels(TBitmap& a, TBitmap& b) {
    for (int32_t y = 0; y < a.Height(); ++y)
        if (!std::equal(static_cast<uint8_t*>(a.ScanLine(y)),
                        static_cast<uint8_t*>(a.ScanLine(y)) + a.RowLength(),
                        static_cast<uint8_t*>(b.ScanLine(y))))
            return false;
    return true;
}

// Each fixture test resets the canvas unit and then holds one use of the drawing interface for its
// whole body. TearDown releases that use, so the acquire in SetUp is always matched.
class VLCanvasTest : public testing::Test {
protected:
    void SetUp() override {
        // The reset must come before the acquire. The library test shows that a reset leaves the
        // interface unloaded and GdiPlusEnabled true, so the acquire that follows loads it.
        InitializeCanvasUnit();
        AcquireGdiPlus();
    }
    void TearDown() override { ReleaseGdiPlus(); }
};

// Acquire and release behave like a reference count. Only the first acquire loads the interface,
// only the release that brings the count to zero unloads it, and extra releases never push the
// count below zero.
TEST(VLCanvasLibrary, UseCountLoadsOnceAndUnloadsWithTheLastRelease) {
    InitializeCanvasUnit();
    EXPECT_FALSE(GdiPlusLoaded());
    AcquireGdiPlus();
    EXPECT_TRUE(IsGdiPlusAvailable());
    // The token is kept so the test can show that the second acquire reuses the loaded instance
    // instead of making a new one.
    const uintptr_t token = GdiPlusToken;
    AcquireGdiPlus(); // a second view: no second load
    EXPECT_EQ(GdiPlusUseCount, 2);
    EXPECT_EQ(GdiPlusToken, token);
    ReleaseGdiPlus();
    EXPECT_TRUE(GdiPlusLoaded());
    ReleaseGdiPlus();
    EXPECT_FALSE(GdiPlusLoaded());
    ReleaseGdiPlus(); // unmatched: the count stays at 0
    EXPECT_EQ(GdiPlusUseCount, 0);
    AcquireGdiPlus(); // loads again
    EXPECT_TRUE(GdiPlusLoaded());
    ReleaseGdiPlus();

    // With GdiPlusEnabled cleared, an acquire still counts but reports the interface as
    // unavailable. A canvas that asks for anti-aliasing then falls back to class-library drawing.
    // The final reset restores the flag for the tests that follow.
    GdiPlusEnabled = false;
    AcquireGdiPlus();
    EXPECT_FALSE(IsGdiPlusAvailable());
    auto b = FilledBitmap(4, 4, clWhite);
    TVLCanvas c(b->Canvas(), true, true);
    EXPECT_FALSE(c.UseGdiPlus());
    ReleaseGdiPlus();
    InitializeCanvasUnit();
    EXPECT_TRUE(GdiPlusEnabled);
}

// The second pass gives the corners swapped. The canvas must put them in order, so both bitmaps
// come out byte for byte equal.
TEST_F(VLCanvasTest, RectangleIsNineByNineAndCornersMayComeInAnyOrder) {
    auto a = FilledBitmap(30, 30, clWhite);
    auto b = FilledBitmap(30, 30, clWhite);
    for (auto [bitmap, corners] :
         {std::pair{a.get(), Rect(10, 10, 20, 20)}, std::pair{b.get(), Rect(20, 20, 10, 10)}}) {
        TVLCanvas c(bitmap->Canvas(), true, true);
        ASSERT_TRUE(c.UseGdiPlus());
        c.Brush()->SetColor(clRed);
        c.Rectangle(corners.Left, corners.Top, corners.Right, corners.Bottom);
    }
    EXPECT_TRUE(SamePixels(*a, *b));
    TCanvas* canvas = a->Canvas();
    // The rectangle is half-open. Corners 10 and 20 cover columns and rows 10 to 19, so the pen,
    // which is never set here, draws black on 10 and 19 while column 20 stays white.
    for (int32_t i = 10; i <= 19; ++i) {
        EXPECT_EQ(canvas->Pixels(i, 10), clBlack) << i;
        EXPECT_EQ(canvas->Pixels(19, i), clBlack) << i;
        EXPECT_EQ(canvas->Pixels(20, i), clWhite) << i;
    }
    EXPECT_EQ(canvas->Pixels(15, 15), clRed);
}

// A clear pen and a clear brush must draw nothing, although the pen has a colour and MoveTo and
// LineTo still move the pen position.
TEST_F(VLCanvasTest, ClearPenAndBrushDrawNothingVisible) {
    auto b = FilledBitmap(20, 20, clWhite);
    TVLCanvas c(b->Canvas(), true, true);
    c.Pen()->SetColor(clRed);
    c.Pen()->SetStyle(psClear);
    c.MoveTo(0, 5);
    c.LineTo(19, 5);
    c.Brush()->SetStyle(bsClear);
    c.Rectangle(2, 8, 18, 18);
    auto white = FilledBitmap(20, 20, clWhite);
    EXPECT_TRUE(SamePixels(*b, *white));
    // The pen kept its colour for the next style.
    c.Pen()->SetStyle(psSolid);
    // DrawLine must leave the pen position at its end point, as LineTo does.
    c.DrawLine(0, 5, 19, 5);
    EXPECT_EQ(b->Canvas()->Pixels(10, 5), clRed);
    EXPECT_EQ(c.PenPos(), (TPoint{19, 5}));
}

// A brush alpha of 128 blends blue over white. Blue stays at 255, and red and green drop to about
// half. EXPECT_NEAR accepts 126 to 128, which leaves room for how the blend rounds.
TEST_F(VLCanvasTest, AlphaAndHatchBackground) {
    auto b = FilledBitmap(16, 8, clWhite);
    TVLCanvas c(b->Canvas(), true, true);
    c.Pen()->SetStyle(psClear);
    c.Brush()->SetColor(clBlue);
    c.Brush()->SetAlpha(128);
    c.FillRect(Rect(0, 0, 9, 9));
    const TColor half = b->Canvas()->Pixels(3, 3);
    EXPECT_EQ(GetBValue(half), 255);
    EXPECT_NEAR(GetRValue(half), 127, 1);
    c.Brush()->SetAlpha(255);
    // With a hatch style at full alpha, only the hatch lines take the brush colour. The rows
    // between them keep the white already there, so the hatch background is transparent.
    c.Brush()->SetStyle(bsHorizontal);
    c.FillRect(Rect(8, 0, 17, 9));
    EXPECT_EQ(b->Canvas()->Pixels(12, 3), clBlue);  // the hatch line
    EXPECT_EQ(b->Canvas()->Pixels(12, 2), clWhite); // transparent background
}

// Corner sizes larger than the rectangle are limited to its 20 x 12 size, so 100 x 100 draws
// exactly what 20 x 12 draws. The default brush leaves the centre white, the corner pixel falls
// outside the curve, and the middle of the left edge is drawn.
TEST_F(VLCanvasTest, OversizedCornersAreTheRectangleItself) {
    auto a = FilledBitmap(24, 16, clWhite);
    auto b = FilledBitmap(24, 16, clWhite);
    {
        TVLCanvas c(a->Canvas(), true, true);
        c.RoundRect(2, 2, 22, 14, 100, 100);
    }
    {
        TVLCanvas c(b->Canvas(), true, true);
        c.RoundRect(2, 2, 22, 14, 20, 12);
    }
    EXPECT_TRUE(SamePixels(*a, *b));
    EXPECT_EQ(a->Canvas()->Pixels(12, 8), clWhite);
    EXPECT_EQ(a->Canvas()->Pixels(2, 2), clWhite); // the corner is rounded off
    EXPECT_NE(a->Canvas()->Pixels(2, 8), clWhite);
}

// Both bitmaps get the same non-antialiased font, so text drawn through the canvas can be compared
// pixel for pixel with the class-library TextOut. The canvas must also measure with, and hand out,
// the wrapped canvas's own font object.
TEST_F(VLCanvasTest, TextGoesThroughTheCanvas) {
    auto a = FilledBitmap(60, 20, clWhite);
    auto b = FilledBitmap(60, 20, clWhite);
    for (TBitmap* bitmap : {a.get(), b.get()}) {
        bitmap->Canvas()->Font()->SetName(u"Arial");
        bitmap->Canvas()->Font()->SetQuality(fqNonAntialiased);
    }
    TVLCanvas c(a->Canvas(), true, true);
    c.TextOut(2, 2, u"Text");
    b->Canvas()->TextOut(2, 2, u"Text");
    EXPECT_TRUE(SamePixels(*a, *b));
    EXPECT_EQ(c.TextWidth(u"Text"), b->Canvas()->TextWidth(u"Text"));
    EXPECT_EQ(c.GetFont(), a->Canvas()->Font());
}

// When the last constructor argument is false, the canvas makes no graphics object and passes each
// call to the wrapped canvas. Mixes such as pmNot therefore give exactly what the same calls give
// on b.
TEST_F(VLCanvasTest, WithoutTheInterfaceTheCanvasDrawsItself) {
    auto a = FilledBitmap(12, 12, clWhite);
    auto b = FilledBitmap(12, 12, clWhite);
    TVLCanvas c(a->Canvas(), true, false);
    EXPECT_FALSE(c.UseGdiPlus());
    EXPECT_EQ(c.Graphics(), nullptr);
    c.Pen()->SetMode(pmNot); // only the class-library drawing knows mixes
    c.Rectangle(1, 1, 11, 11);
    c.Ellipse(2, 2, 10, 10);
    c.MoveTo(0, 0);
    c.LineTo(11, 0);
    b->Canvas()->Pen()->SetMode(pmNot);
    b->Canvas()->Rectangle(1, 1, 11, 11);
    b->Canvas()->Ellipse(2, 2, 10, 10);
    b->Canvas()->MoveTo(0, 0);
    b->Canvas()->LineTo(11, 0);
    EXPECT_TRUE(SamePixels(*a, *b));
    // pmNot inverts the white under the rectangle's top edge, so it turns black.
    EXPECT_EQ(a->Canvas()->Pixels(5, 1), clBlack);
}

// The arc's ends are given as points on rays from the centre (12, 12). Both backends must sweep
// counter-clockwise from the first point to the second, so every drawn pixel lies in the
// upper-right quarter. The bounds 11 and 13 allow one pixel of line width on either side of the
// centre.
TEST_F(VLCanvasTest, ArcsRunCounterClockwiseWithAndWithoutTheInterface) {
    for (bool gdiPlus : {true, false}) {
        SCOPED_TRACE(gdiPlus ? "anti-aliased" : "class library");
        auto b = FilledBitmap(24, 24, clWhite);
        // The test checks only where pixels land and that more than 8 were drawn, not the exact
        // curve, because the two backends rasterise differently.
        TVLCanvas c(b->Canvas(), false, gdiPlus);
        // From three o'clock to twelve o'clock: the upper right quarter.
        c.Arc(2, 2, 22, 22, 22, 12, 12, 0);
        int drawn = 0;
        for (int32_t y = 0; y < 24; ++y)
            for (int32_t x = 0; x < 24; ++x)
                if (b->Canvas()->Pixels(x, y) != clWhite) {
                    ++drawn;
                    EXPECT_GE(x, 11) << x << "," << y;
                    EXPECT_LE(y, 13) << x << "," << y;
                }
        EXPECT_GT(drawn, 8);
    }
}

// A TCanvas without a device context leaves the graphics object nothing to attach to. The
// constructor must throw with exactly this message rather than return a half-built canvas.
TEST_F(VLCanvasTest, GraphicsThatCannotBeMadeRaise) {
    TCanvas detached;
    try {
        TVLCanvas c(&detached, true, true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot create TVLCanvas. GdipCreateFromHDC failed.");
    }
}

} // namespace
