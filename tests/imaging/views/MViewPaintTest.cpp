// Multi-image view painting: cells, pictures, strips, captions, selection and shadow drawn where
// the layout puts them, read back from the painted client area; the caption fitting rule.
#include "imaging/views/VLMView.h"

#include "platform/gfx/Gdi.h"
#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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

namespace {

std::vector<uint8_t> Pixels(TBitmap& Buffer) {
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < Buffer.Height(); ++y) {
        const auto* row = static_cast<const uint8_t*>(Buffer.ScanLine(y));
        bytes.insert(bytes.end(), row, row + Buffer.Width() * 3);
    }
    return bytes;
}

// What the view's window shows, in the back buffer's layout.
std::vector<uint8_t> WindowPixels(TVistrelMView& View) {
    TBitmap shown;
    shown.SetPixelFormat(pf24bit);
    shown.SetSize(View.ClientWidth(), View.ClientHeight());
    BitBlt(shown.Canvas()->Handle(), 0, 0, shown.Width(), shown.Height(), View.Canvas()->Handle(),
           0, 0, SRCCOPY);
    return Pixels(shown);
}

// The paint of the view as it is, and the same paint with every cell drawn in place (a host
// drawing event keeps the view from copying kept cell drawings).
void ExpectKeptEqualsDrawnInPlace(TPaintedView& P) {
    P.Paint();
    const std::vector<uint8_t> kept = Pixels(P.Buffer);
    P.View->OnImageDraw2 = [](TObject*, int32_t, int32_t, int32_t, TRect, TCanvas*) {};
    P.Paint();
    P.View->OnImageDraw2 = nullptr;
    EXPECT_TRUE(kept == Pixels(P.Buffer)) << "a kept cell drawing differs from drawing in place";
}

// Puts a caption on cell 7 and paints with the window clipped to another cell, then changes the
// caption of cell 8: the next paint must bring both to the window.
void CaptionPaintedClippedToAnotherCell(TPaintedView& P) {
    P.View->SetImageBottomText(7, u"new");
    HRGN clip = CreateRectRgn(4, 4, 104, 104);
    SelectClipRgn(P.View->Canvas()->Handle(), clip);
    DeleteObject(clip);
    P.View->Paint();
    SelectClipRgn(P.View->Canvas()->Handle(), nullptr);
    P.View->SetImageBottomText(8, u"new");
}

} // namespace

// Repaints copy each cell's kept drawing; whatever changes (a new picture, captions, selection,
// scrolling, a setting changed without telling the view, the size), the pixels are those of
// drawing every cell in place.
TEST(MViewPaint, KeptCellDrawingsFollowEveryChange) {
    const struct {
        const char* Name;
        std::function<void(TVistrelMView&)> Setup;
    } looks[] = {
        {"flat", [](TVistrelMView&) {}},
        {"ACD with captions",
         [](TVistrelMView& v) {
             v.SetStyle(vlmsACD);
             v.SetImageTopText(0, u"top caption");
             v.SetImageBottomText(1, u"bottom");
             v.SetImageInfoText(2, u"info");
             v.SetSelectionStyle(vlssACD);
             v.SetSelectedImage(2);
         }},
        {"caption wider than its cell",
         [](TVistrelMView& v) {
             v.ImageTopText(0)->TruncSide = 2;
             v.SetImageTopText(0, u"a caption far wider than its cell of a hundred pixels");
         }},
        {"frames, borders, round corners, shadow",
         [](TVistrelMView& v) {
             v.SetThumbnailsBorderWidth(2);
             v.SetThumbnailsInternalBorder(true);
             v.ThumbsRoundCorners = 8;
             v.SoftShadow().Enabled = true;
             v.SetSelectedImage(1);
         }},
    };
    const struct {
        const char* Name;
        std::function<void(TPaintedView&)> Change;
    } changes[] = {
        {"nothing", [](TPaintedView&) {}},
        {"a new picture", [](TPaintedView& p) { p.SetPicture(1, 30, 70, Green); }},
        {"a caption", [](TPaintedView& p) { p.View->SetImageBottomText(0, u"new"); }},
        {"caption font", [](TPaintedView& p) { p.View->ImageTopText(0)->Font()->SetSize(14); }},
        {"selection", [](TPaintedView& p) { p.View->SetSelectedImage(4); }},
        {"selection style", [](TPaintedView& p) { p.View->SetSelectionStyle(vlssACD); }},
        {"scrolled by an odd amount", [](TPaintedView& p) { p.View->SetViewY(37); }},
        {"cell colour set directly", [](TPaintedView& p) { p.View->ThumbnailsBackground = Blue; }},
        {"texts hidden directly", [](TPaintedView& p) { p.View->ShowTexts = false; }},
        {"resized", [](TPaintedView& p) { p.View->SetBounds(0, 0, 230, 170); }},
        {"captions, one painted while the window was clipped to another cell",
         CaptionPaintedClippedToAnotherCell},
    };
    for (const auto& look : looks)
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(look.Name) + ", " + change.Name);
            TPaintedView p(9);
            for (int32_t i = 0; i < 9; ++i)
                p.SetPicture(i, 60 + i * 10, 100 - i * 5, i % 2 == 0 ? Red : Blue);
            p.View->SelectionAntialiased = false;
            look.Setup(*p.View);
            // The first paint makes the display pictures, the second the kept drawings.
            p.Paint();
            ExpectKeptEqualsDrawnInPlace(p);
            change.Change(p);
            ExpectKeptEqualsDrawnInPlace(p);
        }
}

// A cell still waiting for its picture is painted from a kept drawing as well; when the picture
// arrives, at a thumbnail's size or larger than the cell, the cell shows it, in both storage modes.
TEST(MViewPaint, CellsWaitingForTheirPictureShowItOnceItArrives) {
    for (const TVLStoreType store : {vltNormal, vltThumb})
        for (const TVLMStyle style : {vlmsFlat, vlmsACD}) {
            SCOPED_TRACE(std::string(store == vltThumb ? "thumbnails" : "full size") +
                         (style == vlmsACD ? ", ACD" : ", flat"));
            TPaintedView p(6);
            p.View->StoreType = store;
            p.View->SetStyle(style);
            p.View->SetImageTopText(3, u"waiting");
            for (int32_t i = 0; i < 3; ++i)
                p.SetPicture(i, 80, 60, Red);
            p.Paint();
            ExpectKeptEqualsDrawnInPlace(p);
            EXPECT_EQ(p.Pixel(54, 158), Yellow);
            EXPECT_EQ(p.Pixel(158, 158), Yellow);
            p.SetPicture(3, 400, 300, Green);
            p.SetPicture(4, 60, 45, Blue);
            ExpectKeptEqualsDrawnInPlace(p);
            EXPECT_EQ(p.Pixel(54, 158), Green);
            EXPECT_EQ(p.Pixel(158, 158), Blue);
            EXPECT_EQ(p.Pixel(262, 158), Yellow);
        }
}

// Paint copies into its back buffer only the cells that changed when nothing else did, and from it
// into the window only those cells; after any change the buffer holds the pixels of painting the
// whole view afresh, and the window shows the buffer, also after a paint clipped to a part of it.
TEST(MViewPaint, BackBufferUpdatesEqualAWholePaint) {
    const struct {
        const char* Name;
        std::function<void(TPaintedView&)> Change;
    } changes[] = {
        {"nothing", [](TPaintedView&) {}},
        {"a picture arrives", [](TPaintedView& p) { p.SetPicture(7, 400, 300, Green); }},
        {"a picture changes", [](TPaintedView& p) { p.SetPicture(1, 30, 70, Green); }},
        {"a caption", [](TPaintedView& p) { p.View->SetImageBottomText(0, u"new"); }},
        {"a caption wider than its cell",
         [](TPaintedView& p) {
             p.View->ImageTopText(4)->TruncSide = 2;
             p.View->SetImageTopText(4, u"a caption far wider than its cell of a hundred pixels");
         }},
        {"selected", [](TPaintedView& p) { p.View->SetSelectedImage(4); }},
        {"selected and painted, then not",
         [](TPaintedView& p) {
             p.View->SetSelectedImage(4);
             p.View->Paint();
             p.View->DeselectAll();
         }},
        {"selected in ACD style",
         [](TPaintedView& p) {
             p.View->SetSelectionStyle(vlssACD);
             p.View->SetSelectedImage(2);
         }},
        {"scrolled by an odd amount", [](TPaintedView& p) { p.View->SetViewY(37); }},
        {"cell colour set directly", [](TPaintedView& p) { p.View->ThumbnailsBackground = Blue; }},
        {"view colour", [](TPaintedView& p) { p.View->SetBackground(Green); }},
        {"an image deleted", [](TPaintedView& p) { p.View->DeleteImage(8); }},
        {"an image inserted", [](TPaintedView& p) { p.View->InsertImage(3); }},
        {"fewer columns", [](TPaintedView& p) { p.View->SetGridWidth(2); }},
        {"a cell border", [](TPaintedView& p) { p.View->SetThumbnailsBorderWidth(2); }},
        {"resized", [](TPaintedView& p) { p.View->SetBounds(0, 0, 230, 170); }},
        {"captions, one painted while the window was clipped to another cell",
         CaptionPaintedClippedToAnotherCell},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.Name);
        TPaintedView p(9);
        for (int32_t i = 0; i < 9; ++i)
            if (i != 7) p.SetPicture(i, 60 + i * 10, 100 - i * 5, i % 2 == 0 ? Red : Blue);
        p.View->SelectionAntialiased = false;
        p.View->SetStyle(vlmsACD);
        p.View->SetImageInfoText(5, u"info");
        // A paint that brings display pictures, one that makes the kept drawings, one that
        // finds them in the buffer.
        for (int32_t i = 0; i < 3; ++i)
            p.View->Paint();
        // The buffer is being updated cell by cell: a mark in an unchanged cell stays.
        TCanvas& buffer = *p.View->GetBackBuffer()->Canvas();
        const TColor under = buffer.Pixels(54, 54);
        buffer.SetPixels(54, 54, Green);
        p.View->Paint();
        ASSERT_EQ(buffer.Pixels(54, 54), Green);
        buffer.SetPixels(54, 54, under);
        change.Change(p);
        for (int32_t i = 0; i < 2; ++i) {
            p.View->Paint();
            p.Paint();
            EXPECT_TRUE(Pixels(*p.View->GetBackBuffer()) == Pixels(p.Buffer))
                << "the back buffer differs from a whole paint after paint " << i;
            EXPECT_TRUE(WindowPixels(*p.View) == Pixels(*p.View->GetBackBuffer()))
                << "the window differs from the back buffer after paint " << i;
        }
    }
}

// The back buffer of a new size comes from the starter thread when it is ready before the paint,
// from the paint otherwise; either way the paint fills all of it and the window shows it.
TEST(MViewPaint, BackBuffersOfNewSizesArePaintedWhole) {
    TPaintedView p(9);
    for (int32_t i = 0; i < 9; ++i)
        p.SetPicture(i, 50 + i * 20, 90 - i * 7, i % 2 == 0 ? Red : Blue);
    p.View->Paint();
    const std::pair<int32_t, int32_t> sizes[] = {{250, 330}, {330, 230}, {420, 120}, {97, 61}};
    for (const int32_t wait : {0, 300})
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", waited " +
                         std::to_string(wait));
            p.View->SetBounds(0, 0, width, height);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            p.View->Paint();
            TBitmap& buffer = *p.View->GetBackBuffer();
            ASSERT_EQ(buffer.Width(), p.View->ClientWidth());
            ASSERT_EQ(buffer.Height(), p.View->ClientHeight());
            EXPECT_EQ(buffer.PixelFormat(), pf24bit);
            p.Paint();
            EXPECT_TRUE(Pixels(buffer) == Pixels(p.Buffer)) << "the buffer differs from a paint";
            EXPECT_TRUE(WindowPixels(*p.View) == Pixels(buffer)) << "the window differs";
        }
}

// The view's solid background is the pixels of the canvas's solid fill, for a plain and a system
// colour.
TEST(MViewPaint, SolidBackgroundIsTheCanvasFill) {
    for (const TColor colour : {TColor{0x336699}, clBtnFace, clHighlight}) {
        SCOPED_TRACE(colour);
        TPaintedView p(2);
        p.SetPicture(0, 40, 40, Red);
        p.View->SetBackground(colour);
        p.Paint();
        TBitmap expected;
        expected.SetPixelFormat(pf24bit);
        expected.SetSize(p.Buffer.Width(), p.Buffer.Height());
        expected.Canvas()->Brush()->SetStyle(bsSolid);
        expected.Canvas()->Brush()->SetColor(colour);
        expected.Canvas()->FillRect(Rect(0, 0, expected.Width(), expected.Height()));
        const TColor filled = expected.Canvas()->Pixels(1, 1);
        for (const auto& [x, y] :
             {std::pair{1, 1}, std::pair{329, 229}, std::pair{106, 50}, std::pair{2, 200}})
            EXPECT_EQ(p.Pixel(x, y), filled) << x << "," << y;
    }
}
