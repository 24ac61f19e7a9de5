// The button bar: item geometry, clicks, hot tracking, the size grip's resize request, item
// changes, and what the default drawing puts on an offscreen window.
#include "components/SVButtonBar.h"
#include "platform/ui/Forms.h"
#include "platform/ui/WinUser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the non-client presses that reach it.
class TGripForm : public TForm {
public:
    using TForm::TForm;
    std::vector<WPARAM> NonClientPresses;
    void Dispatch(TMessage& Message) override {
        if (Message.Msg == WM_NCLBUTTONDOWN) NonClientPresses.push_back(Message.WParam);
        TForm::Dispatch(Message);
    }
};

class ButtonBarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Form.SetBounds(0, 0, 300, 100);
        Form.SetClientSize(300, 100);
        Bar = new TSVButtonBar(&Form);
        Bar->SetParent(&Form);
        Bar->SetText(u"Size=640 x 480\r\nZoom=100%");
        Bar->OnClick = [this](TObject* Sender, int32_t Index) {
            EXPECT_EQ(Sender, Bar);
            Clicks.push_back(Index);
        };
    }

    void Mouse(UINT Msg, int32_t X, int32_t Y) {
        Bar->Perform(Msg, Msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(X, Y));
    }

    COLORREF At(int32_t X, int32_t Y) {
        Form.Handle();
        Bar->Invalidate();
        Form.Update();
        Bar->Update();
        HDC dc = GetDC(Bar->Handle());
        const COLORREF c = GetPixel(dc, X, Y);
        ReleaseDC(Bar->Handle(), dc);
        return c;
    }

    TGripForm Form{nullptr};
    TSVButtonBar* Bar = nullptr;
    std::vector<int32_t> Clicks;
};

TEST_F(ButtonBarWindow, SitsAtTheBottomNineteenHigh) {
    EXPECT_EQ(Bar->Align(), alBottom);
    EXPECT_EQ(Bar->Height(), 19);
    EXPECT_EQ(Bar->Width(), 300);
    EXPECT_EQ(Bar->Top(), 81);
    EXPECT_EQ(Bar->Color(), clBtnFace);
    EXPECT_EQ(Bar->Items().Count(), 2);
}

TEST_F(ButtonBarWindow, TwoItemsOnThreeHundredPixels) {
    EXPECT_EQ(Bar->ItemRect(0), Rect(0, 1, 139, 19));
    EXPECT_EQ(Bar->ItemRect(1), Rect(141, 1, 282, 19));
    for (const auto& [x, y, item] : {std::tuple{0, 1, 0},
                                     {138, 18, 0},
                                     {139, 5, -1},
                                     {140, 5, -1},
                                     {141, 5, 1},
                                     {281, 5, 1},
                                     {282, 5, -1},
                                     {50, 0, -1}}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(Bar->GetItemAt(x, y), item);
    }
    Bar->SetSizeGrip(false);
    EXPECT_EQ(Bar->ItemRect(0), Rect(0, 1, 148, 19));
    EXPECT_EQ(Bar->ItemRect(1), Rect(150, 1, 300, 19));
}

TEST_F(ButtonBarWindow, AClickNeedsPressAndReleaseOnTheSameItem) {
    Mouse(WM_LBUTTONDOWN, 10, 5);
    EXPECT_EQ(Bar->DownItem(), 0);
    Mouse(WM_LBUTTONUP, 200, 5);
    EXPECT_EQ(Bar->DownItem(), -1);
    EXPECT_TRUE(Clicks.empty());
    Mouse(WM_LBUTTONDOWN, 200, 5);
    Mouse(WM_LBUTTONUP, 210, 10);
    EXPECT_EQ(Clicks, std::vector<int32_t>{1});
    // A release without a press on an item clicks nothing.
    Mouse(WM_LBUTTONDOWN, 139, 5);
    Mouse(WM_LBUTTONUP, 139, 5);
    EXPECT_EQ(Clicks.size(), 1u);
}

TEST_F(ButtonBarWindow, APressInTheGripAsksTheParentForAResize) {
    Mouse(WM_LBUTTONDOWN, 285, 10);
    EXPECT_EQ(Form.NonClientPresses, std::vector<WPARAM>{HTBOTTOMRIGHT});
    EXPECT_EQ(Bar->DownItem(), -1);
    Mouse(WM_LBUTTONUP, 285, 10);
    EXPECT_TRUE(Clicks.empty());
    // Without the grip the same place is part of the last item.
    Bar->SetSizeGrip(false);
    Mouse(WM_LBUTTONDOWN, 285, 10);
    Mouse(WM_LBUTTONUP, 285, 10);
    EXPECT_EQ(Form.NonClientPresses.size(), 1u);
    EXPECT_EQ(Clicks, std::vector<int32_t>{1});
}

TEST_F(ButtonBarWindow, TheMouseLightsItemsAndTheGripCursor) {
    Bar->SetCursor(crHandPoint);
    Mouse(WM_MOUSEMOVE, 150, 5);
    EXPECT_EQ(Bar->HotItem(), 1);
    Mouse(WM_MOUSEMOVE, 290, 5);
    EXPECT_EQ(Bar->HotItem(), -1);
    EXPECT_EQ(Bar->Cursor(), crSizeNWSE);
    Mouse(WM_MOUSEMOVE, 20, 5);
    EXPECT_EQ(Bar->HotItem(), 0);
    EXPECT_EQ(Bar->Cursor(), crHandPoint);
    Bar->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(Bar->HotItem(), -1);
}

TEST_F(ButtonBarWindow, EachItemChangeIsReportedOnceWithoutAPaintInBetween) {
    Form.Handle();
    int changes = 0, paints = 0;
    Bar->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&) { ++paints; };
    Bar->OnItemsChange = [&](TObject*) {
        ++changes;
        Bar->Repaint();
    };
    Bar->SetText(u"A=1\nB=2\rC=3\n");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(Bar->Items().Strings(), (std::vector<String>{u"A=1", u"B=2", u"C=3"}));
    Bar->SetText(u"");
    EXPECT_EQ(changes, 1);
    TStringList one;
    one.Add(u"D=4");
    Bar->SetItems(one);
    EXPECT_EQ(changes, 2);
    Bar->Repaint();
    EXPECT_GT(paints, 0);
}

TEST_F(ButtonBarWindow, ALongValueIsElidedWithoutChangingTheItem) {
    const String line = u"Name=" + String(400, u'W');
    Bar->SetText(line + u"\nB=" + String(3, u'W'));
    At(0, 0);
    EXPECT_EQ(Bar->Items()[0], line);
    EXPECT_EQ(Bar->Items()[1], u"B=WWW");
}

// The default look: three darkened rows on top (the items cover the lower two), the items' colour,
// each divider a shadow and a highlight line 2 pixels before the item's end, the grip's line pair
// at 20 and 19 pixels from the right edge.
TEST_F(ButtonBarWindow, DefaultBackgroundDividersAndGrip) {
    Bar->SetColor(RGB(200, 100, 50));
    Bar->SetText(u"=\n=");
    for (const auto& [row, c] :
         {std::pair{0, RGB(180, 90, 45)}, {1, RGB(188, 94, 47)}, {2, RGB(194, 97, 48)}}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(At(140, row), static_cast<COLORREF>(c));
        EXPECT_EQ(At(290, row), static_cast<COLORREF>(c));
    }
    // The items cover the rows below the first with their own colour.
    EXPECT_EQ(At(150, 0), RGB(180, 90, 45));
    EXPECT_EQ(At(150, 1), RGB(200, 100, 50));
    EXPECT_EQ(At(50, 10), RGB(200, 100, 50));
    EXPECT_EQ(At(137, 10), ColorToRGB(clBtnShadow));
    EXPECT_EQ(At(138, 10), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(At(280, 10), ColorToRGB(clBtnShadow));
    EXPECT_EQ(At(281, 10), ColorToRGB(clBtnHighlight));
    // The corner dot of the grip: a highlight under a shadow one pixel up and left.
    EXPECT_EQ(At(297, 18), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(At(295, 16), ColorToRGB(clBtnShadow));
    EXPECT_EQ(At(298, 18), RGB(200, 100, 50));
    Bar->SetShowDivider(false);
    EXPECT_EQ(At(137, 10), RGB(200, 100, 50));
}

TEST(ButtonBar, AnEmptyBarDrawsNoGrip) {
    TForm form(nullptr);
    form.SetClientSize(300, 100);
    auto* bar = new TSVButtonBar(&form);
    bar->SetParent(&form);
    bar->SetColor(clWhite);
    form.Handle();
    bar->Invalidate();
    form.Update();
    bar->Update();
    HDC dc = GetDC(bar->Handle());
    EXPECT_EQ(GetPixel(dc, 280, 10), static_cast<COLORREF>(clWhite));
    ReleaseDC(bar->Handle(), dc);
    EXPECT_EQ(bar->GetItemAt(10, 10), -1);
}

} // namespace
