// The page control: tabs of visible pages only, a press on a tab asking OnChanging before the
// change and OnChange after it, hidden active tabs handing the page on, hot tracking. The up-down
// buttons stepping within their range into their edit field; the check box and combo box events;
// the progress bar keeping its position in range.
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/WinUser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A shown form with a page control of three sheets, One, Two and Three. It logs OnChanging with
// the caption of the page active before a change, and OnChange with the caption of the page active
// after it.
struct TTabs {
    TForm Form{nullptr};
    TPageControl* Control = nullptr;
    std::vector<TTabSheet*> Sheets;
    std::vector<String> Events;

    TTabs() {
        Form.SetBounds(0, 0, 400, 300);
        Control = new TPageControl(&Form);
        Control->SetParent(&Form);
        Control->SetBounds(8, 8, 300, 200);
        for (const char16_t* caption : {u"One", u"Two", u"Three"}) {
            auto* sheet = new TTabSheet(&Form);
            sheet->SetCaption(caption);
            sheet->SetPageControl(Control);
            Sheets.push_back(sheet);
        }
        // The answer given to OnChanging comes from Allow, so a test can refuse the next change by
        // setting Allow to false.
        Control->OnChanging = [this](TObject*, bool& AllowChange) {
            Events.push_back(u"changing " + Control->ActivePage()->Caption());
            AllowChange = Allow;
        };
        Control->OnChange = [this](TObject*) {
            Events.push_back(u"change " + Control->ActivePage()->Caption());
        };
        Form.Show();
    }

    // Presses 3 pixels inside the tab's top-left corner; a button-down followed by a button-up
    // makes one press.
    void PressTab(int32_t Index) {
        const TRect tab = Control->TabRect(Index);
        const LPARAM at = MAKELPARAM(tab.Left + 3, tab.Top + 3);
        Control->Perform(WM_LBUTTONDOWN, MK_LBUTTON, at);
        Control->Perform(WM_LBUTTONUP, 0, at);
    }

    bool Allow = true;
};

} // namespace

TEST(PageControl, TabPressesAskBeforeChangingAndOnlyTheActiveSheetShows) {
    TTabs tabs;
    EXPECT_EQ(tabs.Control->ActivePage(), tabs.Sheets[0]);
    tabs.Control->SetActivePage(tabs.Sheets[1]); // in code: no events
    EXPECT_TRUE(tabs.Events.empty());
    tabs.PressTab(2);
    tabs.Allow = false;
    tabs.PressTab(0);
    // SetActivePage from code logged nothing. Pressing tab 2 logged "changing Two" and then
    // "change Three". With Allow false, pressing tab 0 logged only "changing Three", and Three
    // stays active.
    EXPECT_EQ(tabs.Events,
              (std::vector<String>{u"changing Two", u"change Three", u"changing Three"}));
    EXPECT_EQ(tabs.Control->ActivePage(), tabs.Sheets[2]);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(tabs.Sheets[i]->Visible(), i == 2);
    const TRect area = tabs.Control->DisplayRect();
    // The active sheet fills the page control's display area.
    EXPECT_EQ(tabs.Sheets[2]->BoundsRect(), area);
}

TEST(PageControl, HiddenTabsTakeNoRoomAndHidingTheActiveOneMovesOn) {
    TTabs tabs;
    const TRect third = tabs.Control->TabRect(2);
    tabs.Sheets[1]->SetTabVisible(false);
    // A hidden tab keeps its index, but its rectangle has zero width, and the next tab moves left
    // to start where tab 0 ends.
    EXPECT_EQ(tabs.Control->TabRect(1).Right, tabs.Control->TabRect(1).Left);
    EXPECT_LT(tabs.Control->TabRect(2).Left, third.Left);
    EXPECT_EQ(tabs.Control->TabRect(2).Left, tabs.Control->TabRect(0).Right);
    tabs.Sheets[0]->SetTabVisible(false);
    // Hiding the active tab, tab 0, moves on to the next visible one; with Two hidden, that is
    // Three.
    EXPECT_EQ(tabs.Control->ActivePage(), tabs.Sheets[2]);
    tabs.Sheets[2]->SetTabVisible(false);
    // Once no tab is visible, no page is active and no sheet is shown.
    EXPECT_EQ(tabs.Control->ActivePage(), nullptr);
    for (TTabSheet* sheet : tabs.Sheets)
        EXPECT_FALSE(sheet->Visible());
}

TEST(PageControl, HotTrackingFollowsTheMouseOverTabs) {
    TTabs tabs;
    const TRect second = tabs.Control->TabRect(1);
    tabs.Control->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(second.Left + 2, 5));
    // HotIndex stays -1 while HotTrack is off, even with the mouse over a tab.
    EXPECT_EQ(tabs.Control->HotIndex(), -1); // not tracking
    tabs.Control->HotTrack = true;
    tabs.Control->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(second.Left + 2, 5));
    EXPECT_EQ(tabs.Control->HotIndex(), 1);
    tabs.Control->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(second.Left + 2, 100));
    // At y = 100 the mouse is below the tabs, so no tab is hot.
    EXPECT_EQ(tabs.Control->HotIndex(), -1);
}

TEST(UpDown, StepsWithinItsRangeIntoTheAssociatedEdit) {
    TForm form(nullptr);
    auto* edit = new TEdit(&form);
    edit->SetParent(&form);
    auto* updown = new TUpDown(&form);
    updown->SetParent(&form);
    updown->SetMax(1000);
    updown->SetPosition(999);
    updown->SetAssociate(edit);
    // SetAssociate writes the current position into the edit at once.
    EXPECT_EQ(edit->Text(), u"999");
    updown->Thousands = false;
    // Each press near the top steps up: from 999 the first press reaches Max, 1000, and the other
    // two stay there.
    for (int32_t press = 0; press < 3; ++press)
        updown->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    EXPECT_EQ(updown->Position(), 1000);
    EXPECT_EQ(edit->Text(), u"1000");
    updown->Thousands = true;
    updown->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, updown->Height() - 2));
    updown->SetPosition(1000);
    // With Thousands on, the edit's text is grouped with a comma.
    EXPECT_EQ(edit->Text(), u"1,000");
    updown->SetPosition(-5);
    // A position below Min is clipped to 0.
    EXPECT_EQ(updown->Position(), 0);
}

TEST(ProgressBar, PositionStaysInItsRange) {
    TProgressBar bar(nullptr);
    // The default range is 0 to 100, and values outside it are clipped to the nearer end.
    for (auto [set, expected] : {std::pair{50, 50}, {150, 100}, {-3, 0}}) {
        bar.SetPosition(set);
        EXPECT_EQ(bar.Position(), expected);
    }
}

TEST(CheckBoxAndComboBox, ChangesAreReportedAsTheClassLibraryDoes) {
    TForm form(nullptr);
    auto* box = new TCheckBox(&form);
    box->SetParent(&form);
    auto* combo = new TComboBox(&form);
    combo->SetParent(&form);
    form.Show();
    std::vector<String> events;
    box->OnClick = [&](TObject*) { events.push_back(box->Checked() ? u"on" : u"off"); };
    // SetChecked fires OnClick only when the state changes, so true, true, false logs "on" and
    // then "off".
    box->SetChecked(true);
    box->SetChecked(true);
    box->SetChecked(false);
    for (const char16_t* item : {u"a", u"b", u"c"})
        combo->Items()->Add(item);
    combo->OnClick = [&](TObject*) { events.push_back(u"click " + IntToStr(combo->ItemIndex())); };
    combo->OnChange = [&](TObject*) { events.push_back(u"change"); };
    // The combo box events are set before these calls, yet SetItemIndex from code logs nothing;
    // Select(2) fires OnClick and then OnChange.
    combo->SetItemIndex(1); // code: silent
    combo->SetItemIndex(7); // outside: nothing chosen
    EXPECT_EQ(combo->ItemIndex(), -1);
    combo->Select(2);
    EXPECT_EQ(events, (std::vector<String>{u"on", u"off", u"click 2", u"change"}));
    combo->Items()->Clear();
    // Clearing the items resets ItemIndex to -1.
    EXPECT_EQ(combo->ItemIndex(), -1);
    // Reading item 0 of the empty list throws EListError.
    EXPECT_THROW(combo->Items()->Get(0), EListError);
}
