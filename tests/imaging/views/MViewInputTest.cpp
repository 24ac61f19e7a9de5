// The multi-image view's interaction driven by window messages on the off-screen platform:
// clicks, Shift and Ctrl ranges, drags, navigation keys, the wheel, scroll-bar codes and playing.
#include "imaging/views/VLMView.h"

#include "platform/ui/Forms.h"
#include "platform/ui/WinUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// 100 x 100 cells with borders of 4: cell (Row, Col) starts at 4 + 104 x Col, 4 + 104 x Row.
constexpr int32_t Pitch = 104;

// Mouse messages carry the client X in the low word of LPARAM and Y in the high word.
LPARAM At(int32_t X, int32_t Y) {
    return MAKELPARAM(X, Y);
}

// A view on a form, Columns cells wide and Rows cells high, holding Count empty images.
struct TGrid {
    // The form is both owner and parent of the view, so the view is freed with the form and TGrid
    // never deletes it.
    TForm Form{nullptr};
    TVistrelMView* View;
    std::vector<int32_t> Selected;
    std::vector<int32_t> Deselected;
    int32_t ViewChanges = 0;

    // The form is 40 pixels larger so that the view fits inside it. The view is exactly Columns
    // cells plus the leading border, e.g. 4 x 3 gives 420 x 316. Handle() creates the window, and
    // with the scroll bars off the client is the whole control.
    TGrid(int32_t Columns, int32_t Rows, int32_t Count, int32_t GridWidth) {
        Form.SetBounds(0, 0, 4 + Columns * Pitch + 40, 4 + Rows * Pitch + 40);
        View = new TVistrelMView(&Form);
        View->SetBorderStyle(bsNone);
        View->SetParent(&Form);
        View->SetBounds(0, 0, 4 + Columns * Pitch, 4 + Rows * Pitch);
        View->Handle();
        View->SetScrollBars(ssNone);
        View->SetGridWidth(GridWidth);
        for (int32_t i = 0; i < Count; ++i)
            View->InsertImage(i);
        // Every select and deselect event is logged and every view change counted, for the tests
        // to compare.
        View->OnImageSelect = [this](TObject*, int32_t Index) { Selected.push_back(Index); };
        View->OnImageDeselect = [this](TObject*, int32_t Index) { Deselected.push_back(Index); };
        View->OnViewChange = [this](TObject*, int32_t) { ++ViewChanges; };
    }
    // Gives the centre of a cell in client coordinates: 50 past the cell's corner, less the scroll
    // position. With four columns, image 5 is column 1, row 1, so its unscrolled centre is 158,
    // 158.
    int32_t CellX(int32_t Index) { return 4 + View->ImageCol(Index) * Pitch + 50 - View->ViewX(); }
    int32_t CellY(int32_t Index) { return 4 + View->ImageRow(Index) * Pitch + 50 - View->ViewY(); }
    // The key flags go on both messages, as with a real click made while Shift or Ctrl is held.
    void Click(int32_t Index, WPARAM Keys = 0) {
        View->Perform(WM_LBUTTONDOWN, MK_LBUTTON | Keys, At(CellX(Index), CellY(Index)));
        View->Perform(WM_LBUTTONUP, Keys, At(CellX(Index), CellY(Index)));
    }
    std::vector<int32_t> List() {
        // Sorted so that the checks don't depend on the order in which the view keeps its
        // selection.
        std::vector<int32_t> list = View->MultiSelectedImages();
        std::sort(list.begin(), list.end());
        return list;
    }
};

TEST(MViewInput, ShiftClickWithRegionSelectsTheRectangleOfCells) {
    TGrid grid(4, 3, 12, 4);
    grid.View->SetEnableMultiSelect(true);
    grid.View->MultiSelectionOptions = vlmoRegion;
    // Region mode takes the rectangle between anchor and target. Image 1 is row 0, column 1 and
    // image 10 is row 2, column 2, so rows 0 to 2 and columns 1 to 2 give 1, 2, 5, 6, 9 and 10.
    grid.Click(1);
    grid.Click(10, MK_SHIFT);
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{1, 2, 5, 6, 9, 10}));
    EXPECT_EQ(grid.View->SelectedImage(), 10);
}

TEST(MViewInput, ShiftClickWithoutRegionSelectsTheIndicesBetweenInOrder) {
    TGrid grid(4, 3, 12, 4);
    grid.View->SetEnableMultiSelect(true);
    grid.Click(7);
    EXPECT_EQ(grid.Selected, (std::vector<int32_t>{7}));
    grid.Selected.clear();
    // The range is walked from the anchor towards the target with one select event per newly added
    // index, so 6, 5, 4, 3 arrive in that order and 7 is not reported again.
    grid.Click(3, MK_SHIFT);
    EXPECT_EQ(grid.Selected, (std::vector<int32_t>{6, 5, 4, 3}));
    EXPECT_TRUE(grid.Deselected.empty()) << "the anchor stays selected";
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{3, 4, 5, 6, 7}));
}

TEST(MViewInput, CtrlClickTogglesOffAndLeavesNoCurrentImage) {
    TGrid grid(4, 3, 12, 4);
    grid.View->SetEnableMultiSelect(true);
    grid.Click(2);
    // Ctrl adds 5 without dropping 2.
    grid.Click(5, MK_CONTROL);
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{2, 5}));
    grid.Selected.clear();
    // A second Ctrl click on 5 removes it and fires only a deselect. No image is left current; the
    // view does not fall back to 2.
    grid.Click(5, MK_CONTROL);
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{2}));
    EXPECT_EQ(grid.View->SelectedImage(), -1);
    EXPECT_TRUE(grid.Selected.empty());
    EXPECT_EQ(grid.Deselected.back(), 5);
}

TEST(MViewInput, ClickOnASelectedImageSelectsItAloneAtMouseUp) {
    TGrid grid(4, 3, 12, 4);
    grid.View->SetEnableMultiSelect(true);
    grid.Click(1);
    grid.Click(3, MK_SHIFT);
    ASSERT_EQ(grid.List(), (std::vector<int32_t>{1, 2, 3}));
    // Mouse down on a cell that is already selected keeps the whole selection; only the mouse up
    // narrows it to that cell.
    grid.View->Perform(WM_LBUTTONDOWN, MK_LBUTTON, At(grid.CellX(2), grid.CellY(2)));
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{1, 2, 3})) << "kept at mouse down";
    grid.View->Perform(WM_LBUTTONUP, 0, At(grid.CellX(2), grid.CellY(2)));
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{2}));
    EXPECT_EQ(grid.View->SelectedImage(), 2);
}

TEST(MViewInput, DragsSelectRangesButNotFromOutsideTheCells) {
    TGrid grid(4, 3, 12, 4);
    TVistrelMView& view = *grid.View;
    view.SetEnableMultiSelect(true);
    // Mouse down takes the capture, so later moves outside the control still reach it.
    view.Perform(WM_LBUTTONDOWN, MK_LBUTTON, At(grid.CellX(5), grid.CellY(5)));
    ASSERT_TRUE(view.MouseCapture());
    // 300 pixels above the control: no cell is there, whatever the row arithmetic says.
    view.Perform(WM_MOUSEMOVE, MK_LBUTTON, At(grid.CellX(5), -300));
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{5}));
    // Moving to 7 extends the range from the anchor 5 through 6 to 7.
    view.Perform(WM_MOUSEMOVE, MK_LBUTTON, At(grid.CellX(7), grid.CellY(7)));
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{5, 6, 7}));
    view.Perform(WM_MOUSEMOVE, MK_LBUTTON, At(grid.CellX(5), -300));
    // Moving to and releasing at a point with no cell neither shrinks nor clears the range built
    // so far.
    view.Perform(WM_LBUTTONUP, 0, At(grid.CellX(5), -300));
    EXPECT_EQ(grid.List(), (std::vector<int32_t>{5, 6, 7})) << "the drag's range stays";
}

TEST(MViewInput, CodeSelectionsFireNoEventsClicksDo) {
    TGrid grid(4, 3, 12, 4);
    // Setting the selection from code changes the current image but fires no select event.
    grid.View->SetSelectedImage(4);
    EXPECT_EQ(grid.View->SelectedImage(), 4);
    EXPECT_TRUE(grid.Selected.empty());
    grid.Click(6);
    EXPECT_EQ(grid.Selected, (std::vector<int32_t>{6}));
    // A click fires a select for the new image. With multi-selection off, the old image 4 gets no
    // deselect.
    EXPECT_EQ(grid.Deselected, (std::vector<int32_t>{}))
        << "without multi-selection nothing is listed";
    // 99 is past the 12 images, so 6 stays current.
    grid.View->SetSelectedImage(99);
    EXPECT_EQ(grid.View->SelectedImage(), 6) << "indices outside the list are ignored";
}

TEST(MViewInput, NavigationKeys) {
    struct TCase {
        int32_t GridWidth, Start;
        uint16_t Key;
        int32_t Expected;
    };
    // 4 columns and 3 visible rows: a page is 12 images.
    const TCase cases[] = {
        {4, -1, VK_RIGHT, 0}, {4, -1, VK_LEFT, -1}, {4, 5, VK_LEFT, 4},  {4, 5, VK_RIGHT, 6},
        {4, 5, VK_UP, 1},     {4, 1, VK_UP, 1},     {4, 5, VK_DOWN, 9},  {4, 9, VK_DOWN, 9},
        {4, 5, VK_HOME, 0},   {4, 5, VK_END, 11},   {4, 5, VK_NEXT, 11}, {4, 10, VK_PRIOR, 0},
        {0, 5, VK_UP, 4},     {0, 5, VK_DOWN, 6},   {4, 5, VK_TAB, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "grid " << c.GridWidth << ", from " << c.Start << ", key " << c.Key);
        // Each case gets a new grid, so the view-change count starts at 0.
        TGrid grid(4, 3, 12, c.GridWidth);
        if (c.Start >= 0) grid.View->SetSelectedImage(c.Start);
        grid.View->Perform(WM_KEYDOWN, c.Key, 0);
        EXPECT_EQ(grid.View->SelectedImage(), c.Expected);
        // Every key except Tab fires exactly one view change, even when the selection doesn't
        // move, as with Left when no image is current.
        EXPECT_EQ(grid.ViewChanges, c.Key == VK_TAB ? 0 : 1);
    }
}

TEST(MViewInput, KeysBringTheNewCurrentImageIntoView) {
    // 40 images in 4 columns make 10 rows, of which 3 fit the client.
    TGrid grid(4, 3, 40, 4);
    TVistrelMView& view = *grid.View;
    view.SetSelectedImage(0);
    view.Perform(WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(view.SelectedImage(), 39);
    // End makes 39 current and scrolls until 39 reports visibility 2, the value the layout tests
    // get for a cell inside the client.
    EXPECT_EQ(view.ImageVisibility(39), 2);
    view.Perform(WM_KEYDOWN, VK_HOME, 0);
    EXPECT_EQ(view.ViewY(), 0);
}

TEST(MViewInput, ScrollBarCodesAndTheWheel) {
    struct TCase {
        WPARAM Code;
        int32_t Thumb, From, LineStep;
        bool Tracking;
        int32_t Expected;
    };
    // 40 images in 10 rows: the extent is 1044 high, the client 316, so the largest ViewY is 728.
    const TCase cases[] = {
        {SB_LINEDOWN, 0, 0, -1, true, 104},
        {SB_LINEUP, 0, 104, -1, true, 0},
        {SB_LINEUP, 0, 0, -1, true, 0},
        {SB_LINEDOWN, 0, 0, 10, true, 10},
        {SB_PAGEDOWN, 0, 0, -1, true, 316},
        {SB_PAGEUP, 0, 316, -1, true, 0},
        {SB_THUMBPOSITION, 200, 0, -1, false, 200},
        {SB_THUMBTRACK, 150, 0, -1, true, 150},
        {SB_THUMBTRACK, 150, 0, -1, false, 0},
        {SB_TOP, 0, 300, -1, true, 0},
        {SB_BOTTOM, 0, 0, -1, true, 728},
        {SB_ENDSCROLL, 0, 300, -1, true, 300},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.Code << " from " << c.From);
        TGrid grid(4, 3, 40, 4);
        TVistrelMView& view = *grid.View;
        // LineStep -1 makes a line one cell pitch, 104 pixels, and 10 makes it 10 pixels. Tracking
        // decides SB_THUMBTRACK: 150 is taken with Tracking on and ignored with it off, while
        // SB_THUMBPOSITION moves to 200 even with Tracking off. A page is one client height, 316.
        view.VScrollBarParams().LineStep = c.LineStep;
        view.VScrollBarParams().Tracking = c.Tracking;
        // Each case starts from its own position, e.g. SB_PAGEUP goes from 316 back to 0,
        // SB_LINEUP at 0 stays at 0, and SB_ENDSCROLL leaves 300 alone.
        view.SetViewY(c.From);
        // The code goes in the low word of WPARAM and the thumb position in the high word.
        view.Perform(WM_VSCROLL, MAKEWPARAM(static_cast<uint16_t>(c.Code), c.Thumb), 0);
        EXPECT_EQ(view.ViewY(), c.Expected);
        EXPECT_EQ(grid.ViewChanges, 0) << "scroll bars fire no view change";
    }
    // GridWidth 0 lays the 40 images in one row, so a line right moves 104 and SB_RIGHT goes to
    // the extent width minus the client width.
    TGrid grid(4, 3, 40, 0);
    TVistrelMView& view = *grid.View;
    view.Perform(WM_HSCROLL, SB_LINERIGHT, 0);
    EXPECT_EQ(view.ViewX(), 104);
    view.Perform(WM_HSCROLL, SB_RIGHT, 0);
    EXPECT_EQ(view.ViewX(), view.ExtentWidth() - view.ClientWidth());
    TGrid wheel(4, 3, 40, 4);
    // A delta of -120, one notch towards the user, scrolls down one row of 104; +120 scrolls back
    // to 0.
    wheel.View->Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<uint16_t>(-120)), 0);
    EXPECT_EQ(wheel.View->ViewY(), 104);
    wheel.View->Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(wheel.View->ViewY(), 0);
    // Unlike the scroll-bar codes, each wheel notch fires a view change.
    EXPECT_EQ(wheel.ViewChanges, 2);
}

TEST(MViewInput, SpecialKeysAndDoubleClicks) {
    TGrid grid(4, 3, 12, 4);
    // Only keys 33 to 40 are claimed: the page, End, Home and arrow keys. Keys 30 to 32, 41 and 42
    // are not.
    for (uint16_t key = 30; key <= 42; ++key)
        EXPECT_EQ(grid.View->Perform(CM_WANTSPECIALKEY, key, 0), key >= 33 && key <= 40 ? 1 : 0)
            << key;
    // The button-down a double click brings selects nothing of its own.
    grid.Click(1);
    int32_t doubleClicks = 0;
    grid.View->OnDblClick = [&](TObject*) { ++doubleClicks; };
    // A double click on 3 fires OnDblClick once and leaves 1 current.
    grid.View->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, At(grid.CellX(3), grid.CellY(3)));
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(grid.View->SelectedImage(), 1);
}

TEST(MViewInput, PlayingShowsEachImageOnceWithoutLooping) {
    TGrid grid(4, 3, 3, 4);
    TVistrelMView& view = *grid.View;
    view.SetSelectedImage(1);
    std::vector<int32_t> frames;
    view.OnPlayFrame = [&](TObject*, int32_t Frame) { frames.push_back(Frame); };
    view.LoopPlayback = false;
    // Starting clears the current image, switches to single mode and shows frame 0 at once.
    view.SetPlaying(true);
    EXPECT_EQ(view.SelectedImage(), -1);
    EXPECT_EQ(view.DisplayMode(), mdSingle);
    // The timer's steps.
    view.PlayStep();
    // The two steps show 1 and 2. Without looping, the step that reaches the last frame also ends
    // the play and sets DisplayedFrame back to 0.
    view.PlayStep();
    EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(view.Playing());
    EXPECT_EQ(view.DisplayedFrame, 0);
    EXPECT_EQ(view.DisplayMode(), mdSingle);
    view.PlayStep();
    EXPECT_EQ(frames.size(), 3u) << "a stopped play shows nothing more";

    view.LoopPlayback = true;
    // With looping the frames wrap: the start shows 0 and three steps give 1, 2, 0.
    view.SetPlaying(true);
    view.PlayStep();
    view.PlayStep();
    view.PlayStep();
    EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2, 0, 1, 2, 0}));
    view.SetPlaying(false);
    EXPECT_EQ(view.DisplayMode(), mdSingle) << "the mode saved when this play started";
    EXPECT_FALSE(view.Playing());
}

TEST(MViewInput, APlayStepLeavesNoRepaintPending) {
    TGrid grid(4, 3, 3, 4);
    TVistrelMView& view = *grid.View;
    view.LoopPlayback = true;
    view.SetPlaying(true);
    // A repaint is made pending before the step runs.
    view.Invalidate();
    view.PlayStep();
    // The step's own paint is on the window: a pixel drawn after it is not painted over by a
    // pending WM_PAINT.
    const HDC dc = GetDC(view.Handle());
    SetPixel(dc, 10, 10, RGB(1, 2, 3));
    // Update paints only what is still invalid, so a repaint still pending after the step would
    // paint over the pixel at 10, 10.
    view.TWinControl::Update();
    EXPECT_EQ(GetPixel(dc, 10, 10), RGB(1, 2, 3));
    view.SetPlaying(false);
}

TEST(MViewInput, StoppingRestoresTheModeAndTheSelection) {
    TGrid grid(4, 3, 3, 4);
    TVistrelMView& view = *grid.View;
    view.SetSelectedImage(2);
    view.SetPlaying(true);
    // Changing the mode while playing changes only the mode saved for the end of the play, so the
    // view stays in single mode.
    view.SetDisplayMode(mdGrid);
    EXPECT_EQ(view.DisplayMode(), mdSingle) << "while playing only the saved mode changes";
    // Stopping restores mdGrid and the current image 2 that starting the play had cleared.
    view.SetPlaying(false);
    EXPECT_EQ(view.DisplayMode(), mdGrid);
    EXPECT_EQ(view.SelectedImage(), 2);
    view.SetPlaying(true);
    view.InsertImage(0);
    EXPECT_FALSE(view.Playing()) << "inserting stops playing";
}

} // namespace
