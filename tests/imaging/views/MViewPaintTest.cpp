// Multi-image view painting: cells, pictures, strips, captions, selection and shadow drawn where
// the layout puts them, read back from the painted client area; the caption fitting rule.
#include "imaging/views/VLMView.h"

#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr TColor Yellow = 0x00FFFF;
constexpr TColor Red = 0x0000FF;
constexpr TColor Blue = 0xFF0000;
constexpr TColor Green = 0x00FF00;

// A 330 x 230 view on a form: three columns of 100 x 100 cells with 4-pixel borders, a white
// background, yellow cells and flat style.
struct TPaintedView {
    TForm Form{nullptr};
    TVistrelMView* View;
    TBitmap Buffer;
    explicit TPaintedView(int32_t Images) {
        Form.SetBounds(0, 0, 400, 300);
        View = new TVistrelMView(&Form);
        View->SetBorderStyle(bsNone);
        View->SetParent(&Form);
        View->SetBounds(0, 0, 330, 230);
        View->Handle();
        View->ThreadPoolSize = 0;
        View->SetScrollBars(ssNone);
        View->SetGridWidth(-1);
        View->SetBackground(clWhite);
        View->ThumbnailsBackground = Yellow;
        View->SetStyle(vlmsFlat);
        for (int32_t i = 0; i < Images; ++i)
            View->InsertImage(i);
    }
    void SetPicture(int32_t Index, int32_t Width, int32_t Height, TColor Color) {
        TVLBitmap picture(Width, Height, TVLPixelFormat::vl24RGB);
        picture.Fill(Color);
        View->SetImage(Index, &picture);
    }
    void Paint() {
        Buffer.SetPixelFormat(pf24bit);
        Buffer.SetSize(View->ClientWidth(), View->ClientHeight());
        View->PaintTo(&Buffer);
    }
    TColor Pixel(int32_t X, int32_t Y) {
        const auto* row = static_cast<const uint8_t*>(Buffer.ScanLine(Y)) + X * 3;
        return static_cast<TColor>(row[2] | (row[1] << 8) | (row[0] << 16));
    }
};

} // namespace

TEST(MViewPaint, CellsSitWhereTheLayoutPutsThem) {
    TPaintedView p(3);
    for (int32_t i = 0; i < 3; ++i)
        p.SetPicture(i, 100, 100, Red);
    p.Paint();
    EXPECT_EQ(p.Pixel(54, 54), Red);
    EXPECT_EQ(p.Pixel(4, 4), Red);
    EXPECT_EQ(p.Pixel(103, 103), Red);
    EXPECT_EQ(p.Pixel(158, 54), Red);
    EXPECT_EQ(p.Pixel(262, 54), Red);
    EXPECT_EQ(p.Pixel(2, 2), clWhite);
    EXPECT_EQ(p.Pixel(106, 54), clWhite);
    EXPECT_EQ(p.Pixel(54, 160), clWhite); // no fourth image
}

TEST(MViewPaint, SmallPictureIsCentredAndFramedByCellStrips) {
    TPaintedView p(1);
    p.View->EnlargeSmallImages = false;
    p.SetPicture(0, 50, 30, Blue);
    p.Paint();
    // (4 + 25, 4 + 35) to (78, 68).
    EXPECT_EQ(p.Pixel(29, 39), Blue);
    EXPECT_EQ(p.Pixel(78, 68), Blue);
    EXPECT_EQ(p.Pixel(28, 39), Yellow);
    EXPECT_EQ(p.Pixel(79, 68), Yellow);
    EXPECT_EQ(p.Pixel(29, 38), Yellow);
    EXPECT_EQ(p.Pixel(29, 69), Yellow);
    const TRect r = p.View->ImageRecord(0)->ImageRect;
    EXPECT_EQ(r.Right, 50);
    EXPECT_EQ(r.Bottom, 30);
}

TEST(MViewPaint, SelectionFrameOrSelectionColours) {
    const struct {
        const char* Name;
        TVLSStyle Style;
        TColor Frame;
        TColor Strip;
    } cases[] = {
        {"around", vlssAround, 0xFFA0A0, Yellow},
        {"cell colours", vlssACD, clWhite, Green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPaintedView p(2);
        p.View->EnlargeSmallImages = false;
        p.View->SelectionAntialiased = false;
        p.View->SelectedBackgroundColor = Green;
        p.View->SetSelectionStyle(c.Style);
        p.SetPicture(0, 50, 50, Red);
        p.SetPicture(1, 50, 50, Red);
        p.View->SetSelectedImage(1);
        p.Paint();
        // Cell 1 spans (108, 4) to (207, 103); without the focus the frame is one pixel just
        // outside it.
        EXPECT_EQ(p.Pixel(107, 50), c.Frame);
        EXPECT_EQ(p.Pixel(208, 50), c.Frame);
        EXPECT_EQ(p.Pixel(150, 3), c.Frame);
        EXPECT_EQ(p.Pixel(150, 104), c.Frame);
        EXPECT_EQ(p.Pixel(110, 50), c.Strip);
        EXPECT_EQ(p.Pixel(3, 50), clWhite);
        EXPECT_EQ(p.Pixel(6, 50), Yellow);
    }
}

TEST(MViewPaint, BottomCaptionTakesItsStripFromThePicture) {
    TPaintedView p(1);
    p.SetPicture(0, 100, 100, Red);
    TVLMText* caption = p.View->ImageBottomText(0);
    ASSERT_NE(caption, nullptr);
    caption->Background = Green;
    p.View->SetImageBottomText(0, u"x");
    p.Paint();
    TBitmap measure;
    measure.SetSize(8, 8);
    measure.Canvas()->Font()->Assign(*caption->Font());
    const int32_t bh = measure.Canvas()->TextHeight(u"x");
    ASSERT_GT(bh, 0);
    EXPECT_EQ(p.Pixel(4, 103), Green);
    EXPECT_EQ(p.Pixel(103, 104 - bh), Green);
    EXPECT_EQ(p.Pixel(50, 103 - bh), Red);
    // The picture shrinks to the remaining height and is centred across.
    EXPECT_EQ(p.Pixel(4, 50), Yellow);
    EXPECT_EQ(p.Pixel(54, 4), Red);
}

TEST(MViewPaint, SoftShadowDarkensBesideThePicture) {
    for (const bool shadow : {false, true}) {
        SCOPED_TRACE(shadow ? "shadow" : "no shadow");
        TPaintedView p(1);
        p.View->EnlargeSmallImages = false;
        p.View->SoftShadow().Enabled = shadow;
        p.SetPicture(0, 60, 60, Red);
        p.Paint();
        int32_t dark = 0;
        for (int32_t y = 4; y < 104; ++y)
            for (int32_t x = 4; x < 104; ++x) {
                const TColor c = p.Pixel(x, y);
                const int32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
                if (r == g && r < 200 && b < 16) ++dark;
            }
        const TRect rect = p.View->ImageRecord(0)->ImageRect;
        if (shadow) {
            EXPECT_GT(dark, 0);
            EXPECT_LT(rect.Right - rect.Left, 60);
        } else {
            EXPECT_EQ(dark, 0);
            EXPECT_EQ(rect.Right, 60);
        }
    }
}

TEST(MViewPaint, AllDisplayedFiresOnceWhenTheMissingPictureArrives) {
    TPaintedView p(2);
    for (int32_t i = 0; i < 2; ++i)
        p.View->SetImageID(i, i);
    p.View->OnImageIDRequestEx = [](TObject*, int32_t, TVLBitmap*& Bitmap) {
        static TVLBitmap picture(10, 10, TVLPixelFormat::vl24RGB);
        Bitmap = &picture;
    };
    int32_t fired = 0;
    p.View->OnAllDisplayed = [&](TObject*) { ++fired; };
    p.Paint();
    EXPECT_EQ(fired, 1);
    p.Paint();
    EXPECT_EQ(fired, 1);
}

TEST(MViewPaint, CaptionFittingRule) {
    TBitmap measure;
    measure.SetSize(8, 8);
    TCanvas& canvas = *measure.Canvas();
    const struct {
        const char* Name;
        String Caption;
        String Fits; // the width allowed is this text's
        uint8_t Side;
        String Expected;
    } cases[] = {
        {"end side drops from the end", u"abcdefgh", u"abcd...", 0, u"abcd..."},
        {"start side drops from the start", u"abcdefgh", u"...efgh", 1, u"...efgh"},
        {"side 2 never shortens", u"abcdefgh", u"ab", 2, u"abcdefgh"},
        {"fitting caption stays", u"abc", u"abcdef", 0, u"abc"},
        {"one character stays", u"W", u"", 0, u"W"},
        {"end side keeps its last form", u"abc", u"", 0, u"a..."},
        {"start side keeps its last form", u"abc", u"", 1, u"...c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int32_t width = c.Fits.empty() ? 0 : canvas.TextWidth(c.Fits);
        EXPECT_EQ(FitMViewCaption(canvas, c.Caption, width, c.Side), c.Expected);
    }
}

TEST(MViewPaint, PaintCopiesTheComposedCellsToTheWindow) {
    TPaintedView p(1);
    p.SetPicture(0, 100, 100, Red);
    p.View->Paint();
    EXPECT_EQ(p.View->Canvas()->Pixels(54, 54), Red);
    EXPECT_EQ(p.View->Canvas()->Pixels(2, 2), clWhite);
    EXPECT_EQ(p.View->GetBackBuffer()->Width(), p.View->ClientWidth());
    EXPECT_EQ(p.View->GetBackBuffer()->Canvas()->Pixels(54, 54), Red);
}

TEST(MViewPaint, DrawProgressOnlyWhenSeveralImagesArePainted) {
    for (const TVLMDisplayMode mode : {mdGrid, mdSingle}) {
        SCOPED_TRACE(mode == mdGrid ? "grid" : "single");
        TPaintedView p(3);
        for (int32_t i = 0; i < 3; ++i)
            p.SetPicture(i, 10, 10, Red);
        p.View->SetDisplayMode(mode);
        std::vector<std::pair<int32_t, int32_t>> calls;
        p.View->OnDrawProgress = [&](TObject*, int32_t Percent, int32_t Index) {
            calls.emplace_back(Percent, Index);
        };
        p.Paint();
        const std::vector<std::pair<int32_t, int32_t>> expected =
            mode == mdGrid
                ? std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {33, 1}, {66, 2}, {100, 0}}
                : std::vector<std::pair<int32_t, int32_t>>{};
        EXPECT_EQ(calls, expected);
    }
}

TEST(MViewPaint, RemoveCorruptedDeletesTheShownUnreadableImage) {
    TPaintedView p(3);
    p.View->ShellIconsForUnreadable = false;
    p.View->SetRemoveCorrupted(true);
    for (int32_t i = 0; i < 3; ++i)
        p.View->SetImageID(i, i);
    p.SetPicture(0, 10, 10, Red);
    p.SetPicture(2, 10, 10, Blue);
    p.View->SetImageFileName(1, u"/nonexistent/folder/unreadable.png");
    p.View->SetDisplayMode(mdSingle);
    p.View->DisplayedFrame = 1;
    p.Paint();
    ASSERT_EQ(p.View->ImageCount(), 2);
    EXPECT_EQ(p.View->ImageID(0), 0);
    EXPECT_EQ(p.View->ImageID(1), 2);
    EXPECT_EQ(p.Pixel(50, 50), Blue); // the next image takes the single cell at (0, 0)
}
