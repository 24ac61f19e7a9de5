// The scrolling image view: placement from the bars with and without centring, margins, the
// adjust-scroll hook, the size grip's visibility and its press, user scrolling, and copying the
// scroll-bar properties.
#include "RasterTesting.h"

#include "raster/RasterImage.h"

#include "platform/ui/Forms.h"
#include "platform/ui/Input.h"
#include "platform/ui/Messages.h"

#include <memory>
#include <vector>

using namespace raster;

namespace {

// Opens the protected state up to the tests.
class TProbeView : public TImgView32 {
public:
    using TCustomImgView32::GetSizeGripRect;
    using TCustomImgView32::HScroll;
    using TCustomImgView32::IsSizeGripVisible;
    using TCustomImgView32::MouseDown;
    using TCustomImgView32::MouseMove;
    using TCustomImgView32::MouseUp;
    using TCustomImgView32::VScroll;
    using TImgView32::TImgView32;
};

class ImageView : public RasterTest {
protected:
    // A Width × Height view on the form with a BitmapWidth × BitmapHeight bitmap.
    TProbeView* View(int32_t Width, int32_t Height, TScrollBarVisibility Visibility, bool Centered,
                     int32_t BitmapWidth, int32_t BitmapHeight) {
        // The form owns the view. Loops delete their views so that each case starts alone.
        auto* view = new TProbeView(&Form);
        view->SetParent(&Form);
        view->SetBounds(0, 0, Width, Height);
        view->ScrollBars().SetVisibility(Visibility);
        view->SetCentered(Centered);
        view->Bitmap().SetSize(BitmapWidth, BitmapHeight);
        return view;
    }

    TForm Form{nullptr};
    // The form's non-client presses, kept from its window procedure.
    std::vector<TMessage> NcPresses;
};

TEST_F(ImageView, CentredBitmapAndViewport) {
    // With a bar size of 0 the bars take the system thickness, so the viewport is 300 - bar. With
    // size 12 it is 288.
    const int32_t bar = GetSystemMetrics(SM_CYHSCROLL);
    ASSERT_GT(bar, 0);
    const struct {
        TScrollBarVisibility Visibility;
        int32_t Size;
        int32_t Viewport;
    } cases[] = {{svHidden, 0, 300}, {svAlways, 0, 300 - bar}, {svAlways, 12, 288}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "visibility " << int(c.Visibility) << " size " << c.Size);
        auto* view = View(300, 300, c.Visibility, true, 100, 100);
        view->ScrollBars().SetSize(c.Size);
        view->Recenter();
        EXPECT_EQ(view->GetViewportRect(), (TRect{0, 0, c.Viewport, c.Viewport}));
        // The 100-pixel bitmap is centred in the viewport: (300 - 100) / 2 = 100 with hidden bars.
        EXPECT_EQ(view->OffsetHorz(), (c.Viewport - 100) / 2.0f);
        EXPECT_EQ(view->OffsetVert(), (c.Viewport - 100) / 2.0f);
        const TRect grip = view->GetSizeGripRect();
        // The grip is the corner square between the two bars; with hidden bars it has no size.
        EXPECT_EQ(grip.Width(), 300 - c.Viewport);
        EXPECT_EQ(grip.Height(), 300 - c.Viewport);
        EXPECT_EQ(grip.Right, 300);
        // The bars fill the strips beside the viewport, or are hidden.
        EXPECT_EQ(view->HScroll().Visible(), c.Visibility != svHidden);
        EXPECT_EQ(view->HScroll().BoundsRect(), (TRect{0, c.Viewport, c.Viewport, 300}));
        EXPECT_EQ(view->VScroll().BoundsRect(), (TRect{c.Viewport, 0, 300, c.Viewport}));
        delete view;
    }
}

TEST_F(ImageView, UncentredBitmapFollowsThePositions) {
    auto* view = View(300, 300, svHidden, false, 100, 100);
    EXPECT_EQ(view->OffsetHorz(), 0);
    EXPECT_EQ(view->OffsetVert(), 0);
    EXPECT_EQ(view->GetBitmapRect(), (TRect{0, 0, 100, 100}));

    view->Bitmap().SetSize(1000, 800);
    // Scroll positions become negative offsets.
    view->ScrollTo(150, 70);
    EXPECT_EQ(view->OffsetHorz(), -150);
    EXPECT_EQ(view->OffsetVert(), -70);
    // Scroll is relative: 150 + 10 = 160 and 70 - 20 = 50.
    view->Scroll(10, -20);
    EXPECT_EQ(view->OffsetHorz(), -160);
    EXPECT_EQ(view->OffsetVert(), -50);
    // Positions stop where the viewport shows the far edge.
    view->ScrollTo(5000, 5000);
    // The largest position is bitmap size minus viewport: 1000 - 300 = 700 and 800 - 300 = 500.
    EXPECT_EQ(view->HScroll().Position(), 700);
    EXPECT_EQ(view->VScroll().Position(), 500);
}

TEST_F(ImageView, OverSizeMarginsAtScaleTwo) {
    const struct {
        int32_t ViewSize;
        bool Centered;
        float Horz, Vert;
        float OffsetHorz, OffsetVert;
    } cases[] = {
        // 200 scaled pixels plus 2 × 20 of margin do not fit into 150: the bars place it.
        {150, false, 30, 5, 20 - 30, 20 - 5},
        {150, true, 30, 5, 20 - 30, 20 - 5},
        // The bitmap alone would fit into 220, with its margins it does not.
        {220, true, 15, 5, 20 - 15, 20 - 5},
        // They fit into 300: centred, or at the margin less the position when not.
        {300, false, 0, 0, 20, 20},
        {300, true, 0, 0, 50, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ViewSize << " centred " << c.Centered);
        auto* view = View(c.ViewSize, c.ViewSize, svHidden, c.Centered, 100, 100);
        // At scale 2 the range is the scaled 200 pixels.
        view->SetScale(2);
        EXPECT_EQ(view->HScroll().Range(), 200);
        // An oversize of 10 is scaled too: 20 of margin on each side makes a range of 240.
        view->SetOverSize(10);
        EXPECT_EQ(view->HScroll().Range(), 240);
        EXPECT_EQ(view->VScroll().Range(), 240);
        view->ScrollTo(c.Horz, c.Vert);
        EXPECT_EQ(view->OffsetHorz(), c.OffsetHorz);
        EXPECT_EQ(view->OffsetVert(), c.OffsetVert);
        delete view;
    }
}

TEST_F(ImageView, CentringPutsTheBitmapCentreInTheViewport) {
    auto* view = View(150, 150, svHidden, true, 100, 100);
    view->SetOverSize(10);
    view->SetScale(2);
    view->Recenter();
    // Position 50 × 2 − 75 + 20; the bitmap's centre lands on the viewport's.
    EXPECT_EQ(view->HScroll().Position(), 45);
    // The offset is 20 - 45 = -25, so the bitmap's scaled centre at 100 lands on 75, the middle of
    // the 150-pixel view.
    EXPECT_EQ(view->OffsetHorz() + 100, 75);
    EXPECT_EQ(view->OffsetVert() + 100, 75);
}

TEST_F(ImageView, AdjustScrollHandlerKeepsItsPositions) {
    auto* view = View(300, 300, svAlways, true, 100, 100);
    int32_t calls = 0;
    view->OnAdjustScroll = [&](TObject*, float& Horz, float& Vert, bool& Handled) {
        ++calls;
        Horz = 7;
        Vert = 9;
        Handled = true;
    };
    view->Bitmap().SetSize(1000, 1000);
    // Resizing the bitmap calls the hook once. With Handled set, its positions 7 and 9 are kept as
    // they are.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(view->HScroll().Position(), 7);
    EXPECT_EQ(view->VScroll().Position(), 9);
    EXPECT_EQ(view->OffsetHorz(), -7);
    EXPECT_EQ(view->OffsetVert(), -9);

    // Without Handled the centred view re-centres.
    view->OnAdjustScroll = [](TObject*, float& Horz, float&, bool&) { Horz = 7; };
    // A new size triggers the hook again. Without Handled, Horz = 7 is ignored and the view
    // centres on the 1000-wide bitmap's middle, 500.
    view->Bitmap().SetSize(1000, 1001);
    EXPECT_EQ(view->HScroll().Position(), 500 - view->GetViewportRect().Width() / 2.0f);
}

TEST_F(ImageView, SizeGripVisibility) {
    auto* panel = new TCustomControl(&Form);
    panel->SetParent(&Form);
    panel->SetBounds(10, 10, 200, 200);
    auto* view = new TProbeView(&Form);
    EXPECT_FALSE(view->IsSizeGripVisible()) << "no parent";
    view->SetParent(panel);
    view->SetAlign(alClient);
    EXPECT_FALSE(view->IsSizeGripVisible()) << "panel not aligned to its form";
    panel->SetAlign(alClient);
    // Once the panel is also aligned to fill the form, the default grip setting shows the grip.
    EXPECT_TRUE(view->IsSizeGripVisible());
    view->SetAlign(alNone);
    EXPECT_FALSE(view->IsSizeGripVisible());
    // sgAlways shows the grip whatever the alignment; sgNone hides it even when aligned.
    view->SetSizeGrip(sgAlways);
    EXPECT_TRUE(view->IsSizeGripVisible());
    view->SetAlign(alClient);
    view->SetSizeGrip(sgNone);
    EXPECT_FALSE(view->IsSizeGripVisible());
    // The panel now hangs under a control with no form above it.
    panel->SetParent(new TCustomControl(&Form));
    view->SetSizeGrip(sgAuto);
    EXPECT_FALSE(view->IsSizeGripVisible()) << "a parent chain without a form";
}

TEST_F(ImageView, GripPressSizesTheForm) {
    Form.SetBounds(50, 40, 400, 300);
    auto* view = new TProbeView(&Form);
    view->SetParent(&Form);
    view->SetAlign(alClient);
    view->Bitmap().SetSize(100, 100);
    Form.Show();
    view->Repaint();
    auto& sent = NcPresses;
    const auto original = Form.WindowProc;
    // Non-client presses are recorded rather than passed on, so the form does not start a real
    // resize.
    Form.WindowProc = [this, original](TMessage& Message) {
        if (Message.Msg == WM_NCLBUTTONDOWN)
            NcPresses.push_back(Message);
        else
            original(Message);
    };
    int32_t downs = 0;
    view->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t, TCustomLayer*) {
        ++downs;
    };

    const TRect grip = view->GetSizeGripRect();
    ASSERT_FALSE(grip.IsEmpty());
    // The right and bottom edges lie outside the grip.
    view->MouseDown(mbLeft, 0, grip.Right, grip.Bottom - 1);
    view->MouseUp(mbLeft, 0, grip.Right, grip.Bottom - 1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(downs, 1);

    // A press at the grip's top-left sends the form one HTBOTTOMRIGHT non-client press at screen
    // coordinates. OnMouseDown does not fire and no capture is taken.
    view->MouseDown(mbLeft, 0, grip.Left, grip.Top);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].WParam, HTBOTTOMRIGHT);
    int32_t x = grip.Left;
    int32_t y = grip.Top;
    view->ClientToScreen(x, y);
    EXPECT_EQ(sent[0].LParam, MAKELPARAM(x, y));
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(GetCapture(), nullptr);

    // Over the grip the sizing cursor shows, and goes once the mouse leaves it.
    view->MouseMove(0, grip.Left + 1, grip.Top + 1);
    EXPECT_EQ(Screen->Cursor(), crSizeNWSE);
    view->MouseMove(0, 5, 5);
    EXPECT_EQ(Screen->Cursor(), crDefault);

    // Without a grip the corner is an ordinary press.
    view->SetSizeGrip(sgNone);
    // With the grip set to sgNone, the same corner press goes to OnMouseDown and sends nothing.
    view->MouseDown(mbLeft, 0, grip.Left, grip.Top);
    view->MouseUp(mbLeft, 0, grip.Left, grip.Top);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(downs, 2);
    // Restores the form's own window procedure.
    Form.WindowProc = original;
}

TEST_F(ImageView, UserScrollingFiresOnScrollOncePerChange) {
    auto* view = View(300, 300, svAlways, true, 1000, 1000);
    int32_t scrolls = 0;
    view->OnScroll = [&](TObject*) { ++scrolls; };
    view->ScrollTo(100, 100);
    // The programmatic moves leave the position at 105 without firing OnScroll.
    view->Scroll(5, 5);
    EXPECT_EQ(scrolls, 0) << "the view's own moves are no user scrolling";

    auto& bar = view->HScroll();
    const int32_t across = bar.Height() / 2;
    const struct {
        int32_t X;
        float Position;
    } presses[] = {{bar.Width() - 3, 113}, {2, 105}, {2, 97}};
    int32_t expected = 0;
    for (const auto& p : presses) {
        SCOPED_TRACE(p.X);
        // Perform delivers the press and release straight to the bar.
        bar.Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.X, across));
        bar.Perform(WM_LBUTTONUP, 0, MAKELPARAM(p.X, across));
        EXPECT_EQ(bar.Position(), p.Position);
        EXPECT_EQ(scrolls, ++expected);
        EXPECT_EQ(view->OffsetHorz(), -p.Position);
    }
}

TEST_F(ImageView, AssigningScrollBarsCopiesTheirProperties) {
    auto* source = View(300, 300, svHidden, true, 100, 100);
    source->ScrollBars().SetIncrement(20);
    source->ScrollBars().SetSize(12);
    source->ScrollBars().SetStyle(rbsMac);
    source->ScrollBars().SetHandleColor(clRed);
    auto* view = View(300, 300, svAlways, true, 100, 100);
    // Increment, size, style, handle colour and visibility are copied. svHidden gives the view its
    // full 300 × 300 as viewport.
    view->SetScrollBars(&source->ScrollBars());
    EXPECT_EQ(view->ScrollBars().Increment(), 20);
    EXPECT_EQ(view->VScroll().Increment(), 20);
    EXPECT_EQ(view->ScrollBars().Size(), 12);
    EXPECT_EQ(view->ScrollBars().Visibility(), svHidden);
    EXPECT_EQ(view->VScroll().Style(), rbsMac);
    EXPECT_EQ(view->VScroll().HandleColor(), clRed);
    EXPECT_EQ(view->GetViewportRect(), (TRect{0, 0, 300, 300}));
    // Assigning null leaves the copied properties as they were.
    view->SetScrollBars(nullptr);
    EXPECT_EQ(view->ScrollBars().Increment(), 20);
}

} // namespace
