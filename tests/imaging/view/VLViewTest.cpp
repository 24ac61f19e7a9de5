// The base view: bitmap-change callbacks, resolution, paint lock, border and the unit's globals.
#include "imaging/view/VLView.h"
#include "tests/imaging/view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two handlers are registered, fired once by hand and then the view is destroyed; the log shows
// that each handler gets Destroying false from the explicit call and true from the destructor,
// both times in registration order, and that the sender passed is the view itself.
TEST(VLView, DestroyingTellsEveryCallbackInRegistrationOrder) {
    std::vector<std::string> log;
    auto view = std::make_unique<TVistrelView>(nullptr);
    TObject* sender = nullptr;
    view->RegisterBitmapChangeEvent([&](TObject* S, bool Destroying) {
        sender = S;
        log.push_back(std::string("first ") + (Destroying ? "gone" : "changed"));
    });
    view->RegisterBitmapChangeEvent([&](TObject*, bool Destroying) {
        log.push_back(std::string("second ") + (Destroying ? "gone" : "changed"));
    });
    view->CallBitmapChangeEvents();
    EXPECT_EQ(sender, view.get());
    // Resetting the unique_ptr runs the view's destructor, and that is where the two "gone"
    // entries come from.
    view.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"first changed", "second changed", "first gone",
                                             "second gone"}));
}

TEST(VLView, HandlesArePointerSizedAndOnlyKnownOnesAreRemoved) {
    // The handle must be exactly pointer-sized, so that an arbitrary address can be cast to a
    // handle, as is done further down.
    static_assert(sizeof(TVLBitmapChangeHandle) == sizeof(void*));
    // Counted before the view is made: its end calls the handlers too.
    int calls = 0;
    TVistrelView view(nullptr);
    std::vector<TVLBitmapChangeHandle> handles;
    // Sixty-four registrations, all bumping the same counter, so the final count shows how many
    // survived removal.
    for (int i = 0; i < 64; ++i)
        handles.push_back(view.RegisterBitmapChangeEvent([&](TObject*, bool) { ++calls; }));
    // Every handle removes its own registration, whatever its numeric value looks like.
    for (int i = 0; i < 64; i += 2)
        view.RemoveBitmapChangeEvent(handles[i]);
    view.RemoveBitmapChangeEvent(handles[0]); // twice: harmless
    // A null handle and an address that Register never returned must both be ignored and must not
    // remove any real registration.
    view.RemoveBitmapChangeEvent(nullptr);
    view.RemoveBitmapChangeEvent(reinterpret_cast<TVLBitmapChangeHandle>(&calls));
    view.CallBitmapChangeEvents();
    // The even indices 0 to 62 remove 32 of the 64 handlers, so the remaining 32 each add one on
    // the single call.
    EXPECT_EQ(calls, 32);
}

// The view starts from the global DefaultDpiX, and zero passed to either setter keeps the value
// set before.
TEST(VLView, ResolutionOfZeroIsIgnoredAndTheDefaultIsTheLibrarys) {
    TVistrelView view(nullptr);
    EXPECT_EQ(view.DpiX(), DefaultDpiX);
    view.SetDpi(72, 150);
    view.SetDpiX(0);
    view.SetDpiY(0);
    EXPECT_EQ(view.DpiX(), 72);
    EXPECT_EQ(view.DpiY(), 150);
}

TEST(VLView, UnlockPaintNeverGoesBelowZeroAndStillUpdates) {
    auto view = MakeOffScreenView(100, 100);
    // Unlocking with no lock held stays at 0 instead of going negative.
    EXPECT_EQ(view->UnlockPaint(), 0);
    view->LockPaint();
    view->LockPaint();
    // Two locks and one unlock without refresh leave the count at 1, so the size seen by
    // BitmapWidth is not refreshed yet.
    EXPECT_EQ(view->UnlockPaintNoRefresh(), 1);
    ASSERT_TRUE(view->GetVLBitmap()->Allocate(40, 30, TVLPixelFormat::vl24RGB));
    // While painting is locked, BitmapWidth still reports the size from the last update, not the
    // newly allocated 40.
    EXPECT_EQ(view->BitmapWidth(), 0);
    EXPECT_EQ(view->UnlockPaint(), 0); // reaching 0 updates
    EXPECT_EQ(view->BitmapWidth(), 40);
    ASSERT_TRUE(view->GetVLBitmap()->Allocate(20, 30, TVLPixelFormat::vl24RGB));
    EXPECT_EQ(view->UnlockPaint(), 0); // already 0: still updates
    EXPECT_EQ(view->BitmapWidth(), 20);
}

// The client width is 100 minus the frame on both sides: 2 px per side with a single border and
// Ctl3D (96), 1 px without Ctl3D (98), and none with bsNone (100).
TEST(VLView, BorderStyleAndCtl3DDecideTheFrame) {
    struct TCase {
        TBorderStyle Border;
        bool Ctl3D;
        int32_t ClientWidth;
    };
    for (const TCase& c :
         {TCase{bsSingle, true, 96}, TCase{bsSingle, false, 98}, TCase{bsNone, true, 100}}) {
        SCOPED_TRACE(c.ClientWidth);
        TForm form(nullptr);
        auto* view = new TVistrelView(&form);
        view->SetParent(&form);
        view->SetBounds(0, 0, 100, 80);
        view->SetBorderStyle(c.Border);
        view->SetCtl3D(c.Ctl3D);
        // Reading Handle forces the window to be created, so the client area reflects the border.
        view->Handle();
        EXPECT_EQ(view->ClientAreaWidth(), c.ClientWidth);
        // Re-created with another border, the window keeps working.
        view->SetBorderStyle(c.Border == bsNone ? bsSingle : bsNone);
        EXPECT_TRUE(view->HandleAllocated());
        EXPECT_NE(view->ClientAreaWidth(), c.ClientWidth);
    }
}

TEST(VLView, MouseEnterAndLeaveFireTheirEvents) {
    TVistrelView view(nullptr);
    std::vector<std::string> log;
    view.OnMouseEnter = [&](TObject*) { log.push_back("enter"); };
    view.OnMouseLeave = [&](TObject*) { log.push_back("leave"); };
    // Perform dispatches the messages synchronously, so the log order is the order in which they
    // were sent.
    view.Perform(CM_MOUSEENTER, 0, 0);
    view.Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"enter", "leave"}));
}

TEST(VLView, RemovingTheAlphaChannelCanMergeItOverTheBackground) {
    TVistrelView view(nullptr);
    TVLBitmap& bitmap = *view.GetVLBitmap();
    ASSERT_TRUE(bitmap.Allocate(2, 1, TVLPixelFormat::vl24RGB));
    uint8_t* row = bitmap.GetScanline(0);
    std::fill_n(row, 6, 255); // two white pixels
    // A freshly allocated 24-bit bitmap has no alpha until GetAlphaChannel creates one.
    EXPECT_FALSE(view.HasAlphaChannel());
    TVLBitmap* alpha = view.GetAlphaChannel();
    ASSERT_NE(alpha, nullptr);
    alpha->GetScanline(0)[0] = 0;
    alpha->GetScanline(0)[1] = 255;
    view.SetBackground(clBlack);
    // Removing with true blends each pixel over the background colour before the alpha is dropped,
    // which gives the two values checked below.
    view.RemoveAlphaChannel(true);
    EXPECT_FALSE(view.HasAlphaChannel());
    row = bitmap.GetScanline(0);
    EXPECT_EQ(row[0], 0);          // transparent white over black
    EXPECT_EQ(row[3], 255);        // opaque white stays exactly white (exact division by 255)
    view.RemoveAlphaChannel(true); // no alpha: nothing
}

// The unit's start-up is run after DefaultDpiX and DefaultDpiY are zeroed, so the 300 read back
// can only come from it; the screen metrics that vary are only required to be positive.
TEST(VLView, UnitStartUpSetsTheScreenGlobals) {
    RegisterVistrelViewUnit();
    DefaultDpiX = DefaultDpiY = 0;
    InitializeLibrary();
    EXPECT_EQ(DefaultDpiX, 300);
    EXPECT_EQ(DefaultDpiY, 300);
    EXPECT_EQ(EdgeWidth, 2);
    EXPECT_EQ(BorderHeight, 1);
    EXPECT_GT(VScrollBarWidth, 0);
    EXPECT_GT(ScreenBitsPerPixel, 0);
    EXPECT_GT(ScreenDpiX, 0);
    EXPECT_FALSE(RemoteSession);
    FinalizeLibrary();
}

} // namespace
