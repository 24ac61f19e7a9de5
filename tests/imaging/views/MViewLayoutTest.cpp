// Multi-image view: grid layout, hit tests, the layout passes, and the image store (copies of
// the host's bitmaps, pictures kept while taken).
#include "imaging/views/VLMView.h"

#include "imaging/io/VistrelIO.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ScrollBar.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A view with a window on a form, scroll bars off so that the client width is the control's.
template <typename ViewT> struct TMViewOnFormOf {
    TForm Form{nullptr};
    ViewT* View;
    // The form is 40 pixels larger so that the view fits inside it. Handle() creates the window,
    // and with no border and no scroll bars the client is exactly Width x Height.
    TMViewOnFormOf(int32_t Width, int32_t Height) {
        Form.SetBounds(0, 0, Width + 40, Height + 40);
        View = new ViewT(&Form);
        View->SetBorderStyle(bsNone);
        View->SetParent(&Form);
        View->SetBounds(0, 0, Width, Height);
        View->Handle();
        View->ThreadPoolSize = 0;
        View->SetScrollBars(ssNone);
    }
    // Inserting at ImageCount appends, so the images keep the indices 0 to Count-1 in order.
    void AddImages(int32_t Count) {
        for (int32_t i = 0; i < Count; ++i)
            View->InsertImage(View->ImageCount());
    }
};
using TMViewOnForm = TMViewOnFormOf<TVistrelMView>;

// The bitmap is filled with Color. 0x0000FF reads back with red 255, as the store tests check.
std::unique_ptr<TVLBitmap> SolidBitmap(int32_t Width, int32_t Height, TColor Color) {
    auto bitmap = std::make_unique<TVLBitmap>(Width, Height, TVLPixelFormat::vl24RGB);
    bitmap->Fill(Color);
    return bitmap;
}

} // namespace

// GridWidth -1 fits the columns to the client: three columns need 4 + 3 x 104 = 316, which fits in
// 330, while four would need 420. Image 4 is then row 1, column 1, at 4 + 104 = 108 on both axes.
// The extent is 316 wide and, with two rows, 212 high.
TEST(MViewLayout, ColumnsFitTheClientWithGridWidthMinusOne) {
    TMViewOnForm on(330, 300);
    on.View->SetGridWidth(-1);
    on.AddImages(6);
    EXPECT_EQ(on.View->ColumnCount(), 3);
    const TVLMImageRecord* record = on.View->ImageRecord(4);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->X, 108);
    EXPECT_EQ(record->Y, 108);
    EXPECT_EQ(on.View->ImageRow(4), 1);
    EXPECT_EQ(on.View->ImageCol(4), 1);
    EXPECT_EQ(on.View->ExtentWidth(), 212 + 104);
    EXPECT_EQ(on.View->ExtentHeight(), 108 + 104);
}

TEST(MViewLayout, LayoutCases) {
    struct Case {
        const char* Name;
        int32_t GridWidth;
        int32_t ClientWidth;
        TVLMDisplayMode Mode;
        int32_t Count;
        int32_t LastX, LastY, ExtentW, ExtentH;
    };
    // GridWidth 0 puts all 6 images in one row, the last at 4 + 5 x 104. A client of 50 fits no
    // column, and the 3 images still end up in one row. GridWidth 2 gives two columns, with image
    // 3 at 108, 108. Single mode places the last image at 0, 0 with a one-cell extent of 104; an
    // empty view has the same extent.
    const Case cases[] = {
        {"one row", 0, 330, mdGrid, 6, 4 + 5 * 104, 4, 4 + 6 * 104, 108},
        {"narrow client, one row", -1, 50, mdGrid, 3, 4 + 2 * 104, 4, 4 + 3 * 104, 108},
        {"two columns", 2, 330, mdGrid, 4, 108, 108, 212, 212},
        {"single mode", 2, 330, mdSingle, 4, 0, 0, 104, 104},
        {"empty", -1, 330, mdGrid, 0, 0, 0, 104, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMViewOnForm on(c.ClientWidth, 300);
        on.View->SetGridWidth(c.GridWidth);
        on.View->SetDisplayMode(c.Mode);
        on.AddImages(c.Count);
        // An empty view has no record to check.
        if (c.Count > 0) {
            const TVLMImageRecord* last = on.View->ImageRecord(c.Count - 1);
            EXPECT_EQ(last->X, c.LastX);
            EXPECT_EQ(last->Y, c.LastY);
        }
        EXPECT_EQ(on.View->ExtentWidth(), c.ExtentW);
        EXPECT_EQ(on.View->ExtentHeight(), c.ExtentH);
    }
}

TEST(MViewLayout, HitTestsGiveCellsAndNothingInBorders) {
    TMViewOnForm on(330, 300);
    on.View->SetGridWidth(-1);
    on.AddImages(6);
    // Cell 4 covers 108 to 207 on both axes. 208 and 106 fall in the 4-pixel gaps beside cells and
    // 2 in the top border. 320 lies past the last column, which ends at 311, and 290 is in row 2,
    // which the 6 images don't reach.
    const struct {
        int32_t X, Y, Expected;
    } cases[] = {
        {108, 108, 4}, {207, 207, 4}, {4, 4, 0},     {208, 108, -1}, {106, 50, -1},
        {50, 2, -1},   {50, -10, -1}, {-10, 50, -1}, {320, 50, -1},  {50, 290, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
        EXPECT_EQ(on.View->ImageAtPos(c.X, c.Y), c.Expected);
    }
    // Row 1, column 2 of three columns is 1 x 3 + 2 = 5.
    EXPECT_EQ(on.View->ImageAtGridPos(1, 2), 5);
    EXPECT_EQ(on.View->ImageVisibility(4), 2);
    // Index 6 is past the last image and reports visibility 0.
    EXPECT_EQ(on.View->ImageVisibility(6), 0);
    EXPECT_TRUE(on.View->IsImageVisible(5));
}

TEST(MViewLayout, DeleteImageRejectsIndicesOutsideTheList) {
    TMViewOnForm on(330, 300);
    on.AddImages(3);
    // Indices outside 0 to 2 return false and leave the count at 3.
    EXPECT_FALSE(on.View->DeleteImage(-1));
    EXPECT_FALSE(on.View->DeleteImage(3));
    EXPECT_EQ(on.View->ImageCount(), 3);
    EXPECT_TRUE(on.View->DeleteImage(2));
    EXPECT_EQ(on.View->ImageCount(), 2);
    EXPECT_EQ(on.View->GetLastChange(), 0); // reset once the callbacks ran
}

namespace {

// Widens itself on every view-position change made by the layout, so that the client size never
// settles.
class TRestlessMView : public TVistrelMView {
public:
    using TVistrelMView::TVistrelMView;
    // While armed, every view change widens the control by 10 pixels and skips the base handler,
    // so each layout pass finds a new client size.
    void DoViewChange(int32_t Change) override {
        if (!Armed) return TVistrelMView::DoViewChange(Change);
        ++Calls;
        SetBounds(Left(), Top(), Width() + 10, Height());
    }
    // Stays false while images are added, so the layouts during setup go through the base handler.
    bool Armed = false;
    int32_t Calls = 0;
};

} // namespace

// In one row, 100 images are 10404 pixels wide. Against a client of 330 the largest ViewX is
// 10074, and the huge request is clamped to it.
TEST(MViewLayout, UpdateLayoutStopsAfterNinePasses) {
    TMViewOnFormOf<TRestlessMView> on(330, 300);
    TRestlessMView* view = on.View;
    view->SetGridWidth(0);
    on.AddImages(100);
    view->SetViewX(1000000);
    ASSERT_EQ(view->ViewX(), 100 * 104 + 4 - 330);
    view->Armed = true;
    // Widening to 340 lowers the largest ViewX, so the layout moves the view and fires a change,
    // which widens the control again. The count shows the layout gives up after nine such passes.
    view->SetBounds(0, 0, 340, 300); // the resize runs one layout
    EXPECT_EQ(view->Calls, 9);
}

// Thumbnails fit in 100 x 100 and keep the aspect ratio. With enlarging on, 50 x 30 is doubled to
// 100 x 60; with it off, 50 x 30 is kept. 400 x 200 is halved to 100 x 50, and 100 x 40 already
// fits. The normal store keeps 400 x 200. In every case ImageOriginalWidth gives the source width.
TEST(MViewStore, ThumbnailsAndUnchangedPictures) {
    const struct {
        const char* Name;
        TVLStoreType Store;
        bool Enlarge;
        int32_t W, H, StoredW, StoredH;
    } cases[] = {
        {"thumb, enlarged", vltThumb, true, 50, 30, 100, 60},
        {"thumb, small kept", vltThumb, false, 50, 30, 50, 30},
        {"thumb, reduced", vltThumb, true, 400, 200, 100, 50},
        {"thumb, already fitting", vltThumb, true, 100, 40, 100, 40},
        {"normal", vltNormal, true, 400, 200, 400, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMViewOnForm on(330, 300);
        on.AddImages(1);
        on.View->StoreType = c.Store;
        on.View->EnlargeSmallImages = c.Enlarge;
        auto source = SolidBitmap(c.W, c.H, 0x0000FF);
        on.View->SetImage(0, source.get());
        TVLBitmap* stored = on.View->GetImageBitmap(0);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetWidth(), c.StoredW);
        EXPECT_EQ(stored->GetHeight(), c.StoredH);
        // The centre pixel is still red after scaling.
        EXPECT_EQ(stored->GetPixelAsRGB(c.StoredW / 2, c.StoredH / 2).r, 255);
        EXPECT_EQ(on.View->ImageOriginalWidth(0), c.W);
        on.View->ImageStore().ReleaseBitmap(stored, false);
    }
}

TEST(MViewStore, SetImageLeavesTheCallersTransparentPixelsAlone) {
    ScratchFolder folder;
    const String path = StrFromUtf8(folder.File("transparent.png"));
    {
        auto picture = SolidBitmap(200, 100, 0x00FF00);
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x)
                picture->SetAlphaPixel(x, y, 0);
        TVistrelIO io(nullptr);
        io.SetAttachedBitmap(picture.get());
        io.SaveToFilePNG(path);
        ASSERT_FALSE(io.AbortingFlag);
    }
    TVLBitmap png;
    TVistrelIO io(nullptr);
    io.SetAttachedBitmap(&png);
    io.LoadFromFilePNG(path);
    ASSERT_FALSE(io.AbortingFlag);
    ASSERT_TRUE(png.HasAlphaChannel());
    ASSERT_EQ(png.GetAlphaPixel(10, 10), 0);
    // Records whatever RGB the loader left under a transparent pixel, so the check below doesn't
    // depend on that value.
    const TVLRGB hidden = png.GetPixelRGB(10, 10);

    TMViewOnForm on(330, 300);
    on.AddImages(1);
    on.View->StoreType = vltThumb;
    on.View->SetImage(0, &png);
    // Storing a thumbnail must not change the caller's bitmap: RGB and alpha at 10, 10 are as
    // before.
    const TVLRGB after = png.GetPixelRGB(10, 10);
    EXPECT_EQ(after.r, hidden.r);
    EXPECT_EQ(after.g, hidden.g);
    EXPECT_EQ(after.b, hidden.b);
    EXPECT_EQ(png.GetAlphaPixel(10, 10), 0);
    TVLBitmap* stored = on.View->GetImageBitmap(0);
    ASSERT_NE(stored, nullptr);
    // 200 x 100 becomes 100 x 50, so x 10 maps into the transparent half and x 90 into the opaque
    // one.
    EXPECT_EQ(stored->GetWidth(), 100);
    EXPECT_EQ(stored->GetAlphaPixel(10, 10), 0);
    EXPECT_EQ(stored->GetAlphaPixel(90, 10), 255);
    on.View->ImageStore().ReleaseBitmap(stored, false);
}

TEST(MViewStore, TakenPicturesSurviveTheReleaseOfFarPictures) {
    // A client 120 pixels high shows one row. With GridWidth 0 all 40 images lie in that row,
    // which runs far past the client.
    TMViewOnForm on(330, 120);
    on.View->SetGridWidth(0);
    // LoadedRange 0, together with a file name for every image, lets pictures outside the shown
    // cells be released when the view paints.
    on.View->LoadedRange = 0;
    on.AddImages(40);
    for (int32_t i = 0; i < 40; ++i) {
        auto picture = SolidBitmap(20, 20, 0x808080);
        on.View->SetImage(i, picture.get());
        on.View->SetImageFileName(i, u"/nonexistent/picture.png");
    }
    on.View->SetSelectedImage(30);
    // GetVLBitmap gives the bitmap of the current image, and the host's edit goes straight into
    // it.
    TVLBitmap* current = on.View->GetVLBitmap();
    ASSERT_NE(current, nullptr);
    current->SetPixelRGB(0, 0, TVLRGB{1, 2, 3});
    // Taking image 20 holds its picture until ReleaseBitmap.
    TVLBitmap* taken = on.View->GetImageBitmap(20);
    ASSERT_NE(taken, nullptr);

    TBitmap buffer;
    buffer.SetPixelFormat(pf24bit);
    buffer.SetSize(on.View->ClientWidth(), on.View->ClientHeight());
    // The paint releases far pictures such as 25, but neither the current bitmap nor the taken
    // one.
    on.View->PaintTo(&buffer);

    EXPECT_EQ(on.View->ImageRecord(25)->Image, nullptr); // far and reloadable: released
    EXPECT_EQ(on.View->GetVLBitmap(), current);
    EXPECT_EQ(current->GetPixelRGB(0, 0).b, 1);
    EXPECT_EQ(taken->GetWidth(), 20);
    on.View->ImageStore().ReleaseBitmap(taken, false);
    // The host's change is stored when the selection moves on.
    on.View->SetSelectedImage(0);
    TVLBitmap* stored = on.View->GetImageBitmap(30);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetPixelRGB(0, 0).g, 2);
    on.View->ImageStore().ReleaseBitmap(stored, false);
}

// A cell scrolled far away loses its stored picture but keeps its drawn copy; shown again from
// that copy, it still tells the size of the picture it came from.
TEST(MViewStore, ACellShownFromTheCacheKeepsItsOriginalSize) {
    TMViewOnForm on(330, 120);
    on.View->SetGridWidth(0);
    on.View->LoadedRange = 0;
    on.View->StoreType = vltThumb;
    on.AddImages(40);
    for (int32_t i = 0; i < 40; ++i) {
        // Widths of 150 + i let each image be told apart by its original size; each thumbnail fits
        // in 100.
        auto picture = SolidBitmap(150 + i, 90, 0x808080);
        on.View->SetImage(i, picture.get());
        on.View->SetImageFileName(i, u"/nonexistent/picture.png");
    }
    TBitmap buffer;
    buffer.SetPixelFormat(pf24bit);
    buffer.SetSize(on.View->ClientWidth(), on.View->ClientHeight());
    // The first paint draws image 0 and keeps a cached copy of the drawing.
    on.View->PaintTo(&buffer);
    const TVLMImageRecord* first = on.View->ImageRecord(0);
    ASSERT_NE(first->CachedImage, nullptr);
    int32_t maxX = 0, maxY = 0;
    on.View->GetMaxViewXY(maxX, maxY);
    // After scrolling to the far end, the next paint releases image 0's picture.
    on.View->SetViewXY(maxX, 0);
    on.View->PaintTo(&buffer);
    ASSERT_EQ(first->Image, nullptr) << "far and reloadable: released";
    on.View->SetViewXY(0, 0);
    // Back at the start, image 0 is drawn from its cached copy, and its original size still reads
    // 150 x 90.
    on.View->PaintTo(&buffer);
    EXPECT_EQ(first->Image, nullptr) << "drawn from the cache, not loaded";
    EXPECT_EQ(on.View->ImageOriginalWidth(0), 150);
    EXPECT_EQ(on.View->ImageOriginalHeight(0), 90);
    EXPECT_EQ(on.View->ImageOriginalWidth(1), 151);
}

TEST(MViewStore, MoveAndExchangeReportTheirChange) {
    TMViewOnForm on(330, 300);
    on.AddImages(4);
    // IDs 0 to 3 let the test follow the images through the move and the exchange.
    for (int32_t i = 0; i < 4; ++i)
        on.View->SetImageID(i, i);
    std::vector<std::vector<int32_t>> seen;
    TVistrelMView* view = on.View;
    // Each time it is called, the handler records the change code and both indices.
    const TVLBitmapChangeHandle handle = view->RegisterBitmapChangeEvent([&](TObject*, bool) {
        seen.push_back(
            {view->GetLastChange(), view->GetLastChangeIndex(), view->GetLastChangeIndex2()});
    });
    // With 4 images, destination 9 lands at 3, giving IDs 1, 2, 3, 0; exchanging 0 and 1 then
    // gives 2, 1, 3, 0.
    view->MoveImage(0, 9);
    view->ExchangeImages(0, 1);
    EXPECT_EQ(view->ImageID(0), 2);
    EXPECT_EQ(view->ImageID(1), 1);
    EXPECT_EQ(view->ImageID(3), 0);
    // Each operation calls the handler twice: once with its own code, 3 for the move and 4 for the
    // exchange, then again with the code reset to 0 and the indices unchanged.
    const std::vector<std::vector<int32_t>> expected{{3, 0, 3}, {0, 0, 3}, {4, 0, 1}, {0, 0, 1}};
    EXPECT_EQ(seen, expected);
    view->RemoveBitmapChangeEvent(handle);
}

TEST(MViewStore, EmptyOrMissingPicturesStoreNothing) {
    TMViewOnForm on(330, 300);
    on.AddImages(1);
    on.View->StoreType = vltThumb;
    TVLBitmap empty;
    // An empty bitmap, a null pointer and an index past the single image each store nothing.
    on.View->SetImage(0, &empty);
    on.View->SetImage(0, static_cast<TVLBitmap*>(nullptr));
    on.View->SetImage(5, &empty);
    EXPECT_EQ(on.View->ImageRecord(0)->Image, nullptr);
    EXPECT_EQ(on.View->GetImageBitmap(0), nullptr);
    EXPECT_EQ(on.View->GetImageBitmap(-1), nullptr);
}

TEST(MViewStore, CurrentIndexAcrossInsertAndDelete) {
    const struct {
        const char* Name;
        bool Insert;
        int32_t Index, Expected;
    } cases[] = {
        {"insert before", true, 1, 2},
        {"delete before", false, 0, 1},
        {"delete after", false, 3, 2},
        {"delete current", false, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMViewOnForm on(330, 300);
        on.AddImages(4);
        on.View->SetSelectedImage(2);
        // Image 2 of 4 is current. Inserting at 1 leaves the current index at 2, deleting 0 lowers
        // it to 1, deleting 3 leaves it at 2, and deleting 2 keeps index 2, which now holds the
        // image that came after.
        if (c.Insert)
            on.View->InsertImage(c.Index);
        else
            EXPECT_TRUE(on.View->DeleteImage(c.Index));
        EXPECT_EQ(on.View->SelectedImage(), c.Expected);
    }
    TMViewOnForm on(330, 300);
    on.AddImages(3);
    on.View->SetSelectedImage(2);
    // With 3 images no image follows 2, so the current index falls back by one.
    on.View->DeleteImage(2);
    EXPECT_EQ(on.View->SelectedImage(), 1); // the current image was the last one
}

TEST(MViewLayout, ScrollBarsFollowTheExtent) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "hidden");
        TMViewOnForm on(330, 300);
        // KeepScrollBars decides whether a bar with nothing to scroll is hidden or kept on screen
        // but disabled.
        on.View->KeepScrollBars = keep;
        on.View->SetGridWidth(0);
        // Ten images in one row are 1044 pixels wide, more than the 330-pixel control, so there is
        // horizontal scrolling, while the single row needs no vertical scrolling.
        on.AddImages(10);
        on.View->SetScrollBars(ssBoth);
        HWND window = on.View->Handle();
        ASSERT_TRUE(IsScrollBarVisible(window, SB_HORZ));
        EXPECT_TRUE(IsScrollBarEnabled(window, SB_HORZ));
        int32_t maxX = 0, maxY = 0;
        on.View->GetMaxViewXY(maxX, maxY);
        EXPECT_EQ(maxX, 4 + 10 * 104 - on.View->ClientWidth());
        EXPECT_EQ(maxY, 0);
        // The bar's range is fixed at 0 to 65535, so positions are scaled: HScrollScale spreads
        // ClientWidth + maxX - 1 pixels over 65536 steps.
        EXPECT_DOUBLE_EQ(on.View->HScrollScale(), (on.View->ClientWidth() + maxX - 1) / 65536.0);
        int32_t low = -1, high = -1;
        GetScrollRange(window, SB_HORZ, &low, &high);
        EXPECT_EQ(high, 65535);
        EXPECT_EQ(IsScrollBarVisible(window, SB_VERT), keep);
        if (keep) {
            EXPECT_FALSE(IsScrollBarEnabled(window, SB_VERT));
        }
    }
}

TEST(MViewStore, PreparedThumbnailIsNotFittedAgain) {
    TMViewOnForm on(330, 300);
    on.AddImages(2);
    on.View->StoreType = vltThumb;
    // 94 x 99 is the fitted size of 158 x 167; fitting it again would enlarge it to 94 x 100.
    auto thumbnail = SolidBitmap(94, 99, 0x0000FF);
    on.View->SetImageUnchanged(0, thumbnail.get());
    on.View->SetImage(1, thumbnail.get());
    // Image 0, set with SetImageUnchanged, keeps the given height of 99; image 1, set with
    // SetImage, is fitted again to 100.
    const int32_t heights[] = {99, 100};
    for (int32_t i = 0; i < 2; ++i) {
        TVLBitmap* stored = on.View->GetImageBitmap(i);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetHeight(), heights[i]);
        on.View->ImageStore().ReleaseBitmap(stored, false);
    }
}
