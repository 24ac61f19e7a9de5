// How the multi-image view answers its user: the current image and the multi-selection, clicks
// and drags, navigation keys, the wheel and the scroll bars, and playing the images one after
// another in single mode.
#include "imaging/views/VLMView.h"

#include "imaging/core/VLWindowHelpers.h"
#include "imaging/view/ViewPaint.h"
#include "platform/ui/Forms.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Timer.h"
#include "platform/ui/WinUser.h"

#include <algorithm>
#include <cmath>

namespace {

// Shortest time an image of a play stays on screen, in milliseconds.
constexpr int32_t MinimumPlayDelay = 10;
// Keys 33 to 40: page up and down, end, home and the arrows.
constexpr uint16_t FirstNavigationKey = VK_PRIOR;
constexpr uint16_t LastNavigationKey = VK_DOWN;

bool Listed(const std::vector<int32_t>& List, int32_t Index) {
    return std::find(List.begin(), List.end(), Index) != List.end();
}

// Sets a flag for the life of a scope and puts the old value back.
class TFlagScope {
public:
    TFlagScope(bool& Flag, bool Value) : FFlag(Flag), FOld(Flag) { FFlag = Value; }
    ~TFlagScope() { FFlag = FOld; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
    bool FOld;
};

} // namespace

// ---- Selection ---------------------------------------------------------------------------------

void TVistrelMView::SelectImageIndex(int32_t Index) {
    // FSelectionChanged is cleared first so that each call reports only its own change; the early
    // return on the next line leaves it false.
    FSelectionChanged = false;
    // Ignored while playing and for an index that ValidIndex rejects; nothing is released or
    // deselected in that case.
    if (FPlaying || !ValidIndex(Index)) return;
    TCriticalSectionLock lock(FLock);
    ReleaseCurrentBitmap();
    if (FEnableMultiSelect) {
        // A plain selection first drops the whole multi-selection, with one deselect event per
        // listed image; the change is counted only if the list was not already empty.
        if (!MultiSelecting) {
            for (int32_t listed : FMultiSelectedImages)
                DoImageDeselect(listed);
            FSelectionChanged = !FMultiSelectedImages.empty();
            FMultiSelectedImages.clear();
        } else if (!BatchSelect && Listed(FMultiSelectedImages, Index)) {
            DoImageDeselect(Index);
            std::erase(FMultiSelectedImages, Index);
            FSelectionChanged = true;
            if (!FKeepReselected) {
                FSelectedImage = -1;
                return;
            }
        }
        // A batch never lists an image twice.
        if (!Listed(FMultiSelectedImages, Index)) {
            FMultiSelectedImages.push_back(Index);
            FSelectionChanged = true;
        }
    }
    // In a batch the image is only listed. No image becomes current, so no select event and no
    // bitmap change are raised.
    if (BatchSelect) {
        FSelectionChanged = FSelectionChanged || FSelectedImage != -1;
        FSelectedImage = -1;
        return;
    }
    // The image becomes current, and the bitmap change and select events follow in that order.
    FSelectionChanged = FSelectionChanged || FSelectedImage != Index;
    FSelectedImage = Index;
    ForgetCurrentBitmap();
    CallBitmapChangeEvents();
    DoImageSelect(Index);
}

// Reselecting the current image does nothing unless multi-selecting, where the repeat reaches
// SelectImageIndex's toggle. The layout refresh is skipped during a batch.
void TVistrelMView::SetSelectedImage(int32_t Index) {
    if (FPlaying || !ValidIndex(Index)) return;
    if (Index == FSelectedImage && !MultiSelecting) return;
    SelectImageIndex(Index);
    if (!BatchSelect) UpdateLayout(false);
}

// The same deselect events as DeselectAll but without the layout update, so that callers making
// several changes can refresh once.
void TVistrelMView::DeselectAllNoUpdate() {
    TCriticalSectionLock lock(FLock);
    ReleaseCurrentBitmap();
    if (FEnableMultiSelect) {
        for (int32_t listed : FMultiSelectedImages)
            DoImageDeselect(listed);
        FMultiSelectedImages.clear();
    } else {
        DoImageDeselect(FSelectedImage);
    }
    FSelectedImage = -1;
}

void TVistrelMView::DeselectAll() {
    DeselectAllNoUpdate();
    UpdateLayout(false);
}

// The current image counts as selected even when it is not listed, as in single-select mode or
// after a batch cleared the list.
bool TVistrelMView::IsSelected(int32_t Index) {
    return Index == FSelectedImage || Listed(FMultiSelectedImages, Index);
}

// Rows and columns of -1 count as 0.
void TVistrelMView::SelectRegion(int32_t From, int32_t To) {
    // The bounding rectangle of the two cells in grid coordinates. From at row 1 column 3 and To
    // at row 2 column 1 give rows 1 to 2 and columns 1 to 3, six cells. Both ends are skipped;
    // SelectAt selects To itself afterwards.
    const int32_t top = std::min(ImageRow(From), ImageRow(To));
    const int32_t bottom = std::max(ImageRow(From), ImageRow(To));
    const int32_t left = std::min(ImageCol(From), ImageCol(To));
    const int32_t right = std::max(ImageCol(From), ImageCol(To));
    for (int32_t row = top; row <= bottom; ++row)
        for (int32_t col = left; col <= right; ++col) {
            const int32_t index = ImageAtGridPos(row, col);
            if (index != From && index != To && !Listed(FMultiSelectedImages, index))
                SelectImageIndex(index);
        }
}

void TVistrelMView::SelectBetween(int32_t From, int32_t To) {
    // Only the indices strictly between the two ends are selected: From 3 and To 7 select 4, 5 and
    // 6. With no current image (From -1) the walk starts at 0.
    const int32_t step = From < To ? 1 : -1;
    for (int32_t index = From + step; index != To; index += step)
        if (!Listed(FMultiSelectedImages, index)) SelectImageIndex(index);
}

void TVistrelMView::SelectAt(int32_t X, int32_t Y, TShiftState Shift) {
    // Ctrl or Shift turns multi-selecting on for this call only; the scope puts the previous value
    // back on return.
    TFlagScope multi(MultiSelecting, MultiSelecting || (Shift & (ssCtrl | ssShift)) != 0);
    // Negative answers (outside every cell) select nothing.
    const int32_t index = ImageAtPos(X, Y);
    if (index < 0) return;
    const int32_t current = FSelectedImage;
    // Shift extends from the current image to the clicked one, as a grid rectangle with vlmoRegion
    // or in index order otherwise. The clicked image is selected last so that it ends up current.
    if (FEnableMultiSelect && (index != current || MultiSelecting) && (Shift & ssShift) != 0) {
        if ((MultiSelectionOptions & vlmoRegion) != 0)
            SelectRegion(current, index);
        else
            SelectBetween(current, index);
    }
    SelectImageIndex(index);
    if (FVisibleSelection) UpdateLayout(false);
    CallBitmapChangeEvents();
}

// The start of a range gesture: the selection becomes the anchor alone. Only what really
// changes is reported: images that leave the selection, and the anchor when it was not in it.
void TVistrelMView::RestartRangeAt(int32_t Anchor) {
    // The snapshot also holds the current image when it is not listed, so that its deselect is
    // reported too.
    std::vector<int32_t> before = FMultiSelectedImages;
    if (FSelectedImage >= 0 && !Listed(before, FSelectedImage)) before.push_back(FSelectedImage);
    {
        // Events are off while the selection is rebuilt; afterwards only the difference is
        // reported. With {2,5} and anchor 5, only 2 gets a deselect event and 5 gets no select
        // event.
        TFlagScope silent(FEventsEnabled, false);
        DeselectAllNoUpdate();
        if (ValidIndex(Anchor)) SelectImageIndex(Anchor);
    }
    for (int32_t index : before)
        if (index != Anchor) DoImageDeselect(index);
    if (ValidIndex(Anchor) && !Listed(before, Anchor)) DoImageSelect(Anchor);
}

// ---- Mouse
// ---------------------------------------------------------------------------------------

void TVistrelMView::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TVLView::MouseDown(Button, Shift, X, Y);
    // Events are forced on for this handler even if a caller had switched them off.
    TFlagScope events(FEventsEnabled, true);
    // Set by WM_LBUTTONDBLCLK. The down that comes with a double-click is swallowed, and because
    // FMouseDownPending is not set, the matching MouseUp returns early too.
    if (FDoubleClick) {
        FDoubleClick = false;
        return;
    }
    if (CanFocus()) SetFocus();
    // The press point and the view offset are kept so that MouseMove and MouseUp can scroll
    // relative to them.
    FDownX = X;
    FDownY = Y;
    FDownViewX = FViewX;
    FDownViewY = FViewY;
    FDownImage = ImageAtPos(X, Y);
    FLastDragImage = FDownImage;
    FRangeDone = false;
    FChangedAtDown = false;
    FMouseDownPending = true;
    // In select-on-up mode, for buttons other than left, or without mmiSelect, only the press is
    // recorded.
    if ((MultiSelectionOptions & vlmoSelectOnMouseUp) != 0 || Button != mbLeft ||
        (FMouseInteract & mmiSelect) == 0)
        return;
    const int32_t index = FDownImage;
    // Shift-click replaces the selection with the range from the previous click's FAnchor to this
    // one. FAnchor itself is left unchanged, so further Shift-clicks keep extending from the same
    // image.
    if ((Shift & ssShift) != 0 && FEnableMultiSelect && !MultiSelecting) {
        TFlagScope keep(FKeepReselected, true);
        RestartRangeAt(FAnchor);
        SelectAt(X, Y, ssShift);
        FRangeDone = true;
        FChangedAtDown = true;
    } else if (index >= 0 && IsSelected(index)) {
        // The selection stays, so that a group can be dragged.
        FAnchor = index;
    } else {
        // On an unselected image or on empty space (-1), the anchor moves here. FChangedAtDown
        // tells MouseUp whether this press already changed the selection.
        FAnchor = index;
        SelectAt(X, Y, Shift);
        FChangedAtDown = FSelectionChanged;
    }
}

void TVistrelMView::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TVLView::MouseMove(Shift, X, Y);
    TFlagScope events(FEventsEnabled, true);
    // Only while the mouse is captured, that is, during a drag.
    if (!MouseCapture()) return;
    const int32_t index = ImageAtPos(X, Y);
    // A drag selects from the image it started on to the one under the pointer; outside every
    // cell (-1) and from a border nothing is selected.
    if ((FMouseInteract & mmiSelect) != 0 && FEnableMultiSelect && index >= 0 && FDownImage >= 0 &&
        index != FLastDragImage) {
        // Remembering the last cell means the range is rebuilt only when the pointer enters a
        // different image, not on every move within one.
        FLastDragImage = index;
        TFlagScope keep(FKeepReselected, true);
        RestartRangeAt(FDownImage);
        SelectAt(X, Y, ssShift);
        FRangeDone = true;
    }
    if ((FMouseInteract & mmiScroll) != 0 && (X != FDownX || Y != FDownY)) {
        // The view moves against the pointer. A press at X 100 with the view at 50, then the
        // pointer at 80, gives a view of 70; SetViewXY clamps the result.
        SetViewXY(FDownViewX + FDownX - X, FDownViewY + FDownY - Y);
        DoViewChange(0);
    }
}

void TVistrelMView::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TVLView::MouseUp(Button, Shift, X, Y);
    TFlagScope events(FEventsEnabled, true);
    // This pairs the up with a press that MouseDown recorded; the down of a swallowed double-click
    // leaves it false.
    if (!FMouseDownPending) return;
    FMouseDownPending = false;
    if (FPlaying || Button != mbLeft) return;
    if ((MultiSelectionOptions & vlmoSelectOnMouseUp) != 0) {
        // In select-on-up mode the click selects here, unless a drag already built a range.
        if (!FRangeDone && (FMouseInteract & mmiSelect) != 0) SelectAt(X, Y, Shift);
    } else if (!FChangedAtDown && !FRangeDone) {
        // A click on an already selected image selects it alone now; a drag keeps its range.
        SelectAt(X, Y, Shift);
    }
    // The view is set once more from the release point, without a view-change event.
    if ((FMouseInteract & mmiScroll) != 0)
        SetViewXY(FDownViewX + FDownX - X, FDownViewY + FDownY - Y);
}

// ---- Keyboard ----------------------------------------------------------------------------------

void TVistrelMView::KeyDown(uint16_t& Key, TShiftState Shift) {
    TVLView::KeyDown(Key, Shift);
    TFlagScope events(FEventsEnabled, true);
    if (FPlaying || (FKeyInteract & mkiMoveSelected) == 0) return;
    // With multi-select on, Ctrl or Shift make arrow keys extend the selection: multi-selecting
    // and FKeepReselected stay set until KeyDown returns.
    const bool range = FEnableMultiSelect && (Shift & (ssCtrl | ssShift)) != 0;
    TFlagScope multi(MultiSelecting, MultiSelecting || range);
    TFlagScope keep(FKeepReselected, FKeepReselected || range);
    // Kind codes follow MoveSelection's switch: 0 left, 1 right, 2 up, 3 down, 4 home, 5 end, 6
    // page down, 7 page up. Any other key returns before the view-change event.
    int32_t kind = -1;
    switch (Key) {
    case VK_PRIOR:
        kind = 7;
        break;
    case VK_NEXT:
        kind = 6;
        break;
    case VK_END:
        kind = 5;
        break;
    case VK_HOME:
        kind = 4;
        break;
    case VK_LEFT:
        kind = 0;
        break;
    case VK_UP:
        kind = 2;
        break;
    case VK_RIGHT:
        kind = 1;
        break;
    case VK_DOWN:
        kind = 3;
        break;
    default:
        return;
    }
    MoveSelection(kind);
    DoViewChange(0);
    UpdateLayout(false);
}

// Brings the new current image into view: towards the top-left (Up) or the bottom-right (Down).
void TVistrelMView::ScrollToCurrent(bool Up) {
    TVLMImageRecord* record = ImageRecord(FSelectedImage);
    // Nothing scrolls without a current image or when its visibility is 2. The test is repeated
    // after the vertical move because that move can change the answer.
    if (record == nullptr || ImageVisibility(FSelectedImage) == 2) return;
    const int32_t x = record->X, y = record->Y;
    if (Up) {
        SetViewY(y - FVertBorder);
        if (ImageVisibility(FSelectedImage) != 2) SetViewX(x - FHorizBorder);
    } else {
        // The cell's bottom edge plus the border is aligned with the client bottom. With y 300,
        // thumb 100, border 10 and client height 400 this gives 10; SetViewY clamps it.
        SetViewY(y + FThumbHeight + FVertBorder - ClientHeight());
        if (ImageVisibility(FSelectedImage) != 2)
            SetViewX(x + FThumbWidth + FHorizBorder - ClientWidth());
    }
}

void TVistrelMView::MoveSelection(int32_t Kind) {
    const int32_t count = ImageCount();
    if (count == 0) return;
    const int32_t columns = ColumnCount();
    // Columns times the whole rows that fit. With client height 500, border 10 and thumb 100, that
    // is 490 / 110 = 4 rows; with 5 columns a page is 20 images.
    const int32_t perPage =
        columns * ((ClientHeight() - FVertBorder) / (FVertBorder + FThumbHeight));
    // c is -1 when no image is current, so Right then asks for image 0.
    const int32_t c = FSelectedImage;
    switch (Kind) {
    case 0:
        if (c >= 0) SetSelectedImage(c - 1);
        if (TVLMImageRecord* r = ImageRecord(FSelectedImage);
            r != nullptr && ImageVisibility(FSelectedImage) != 2)
            SetViewXY(r->X - FHorizBorder, r->Y - FVertBorder);
        break;
    case 1:
        SetSelectedImage(c + 1);
        if (TVLMImageRecord* r = ImageRecord(FSelectedImage);
            r != nullptr && ImageVisibility(FSelectedImage) != 2)
            SetViewXY(r->X + FThumbWidth + FHorizBorder - ClientWidth(),
                      r->Y + FThumbHeight + FVertBorder - ClientHeight());
        break;
    case 2:
        if (c >= 0) {
            // With FGridWidth 0, Up and Down step one image like Left and Right. In a grid they
            // move a whole row, and stay put when no image is above or below.
            if (FGridWidth == 0)
                SetSelectedImage(c - 1);
            else if (c - columns >= 0)
                SetSelectedImage(c - columns);
        }
        ScrollToCurrent(true);
        break;
    case 3:
        if (FGridWidth == 0)
            SetSelectedImage(c + 1);
        else if (c + columns < count)
            SetSelectedImage(c + columns);
        ScrollToCurrent(false);
        break;
    case 4:
        SetSelectedImage(0);
        // Home scrolls back to the origin instead of just bringing the first cell into view.
        if (ImageVisibility(FSelectedImage) != 2) SetViewXY(0, 0);
        break;
    case 5:
        SetSelectedImage(count - 1);
        ScrollToCurrent(false);
        break;
    case 6:
        // Page down stops at the last image and page up at 0: c 5 with 20 per page gives 0.
        SetSelectedImage(std::min(c + perPage, count - 1));
        ScrollToCurrent(false);
        break;
    case 7:
        if (c >= 0) SetSelectedImage(std::max(c - perPage, 0));
        ScrollToCurrent(true);
        break;
    default:
        break;
    }
}

// ---- Events
// --------------------------------------------------------------------------------------

void TVistrelMView::DoViewChange(int32_t Change) {
    // All three events are silenced while FEventsEnabled is false, as in RestartRangeAt. Deselect
    // events are also silenced while FDestroying is set.
    if (OnViewChange && FEventsEnabled) OnViewChange(this, Change);
}

void TVistrelMView::DoImageSelect(int32_t Index) {
    if (OnImageSelect && FEventsEnabled) OnImageSelect(this, Index);
}

void TVistrelMView::DoImageDeselect(int32_t Index) {
    if (OnImageDeselect && FEventsEnabled && !FDestroying) OnImageDeselect(this, Index);
}

void TVistrelMView::SetMouseInteract(TVLMMouseInteract Value) {
    FMouseInteract = Value;
}

void TVistrelMView::SetKeyInteract(TVLMKeyInteract Value) {
    FKeyInteract = Value;
}

// ---- Scrolling
// -----------------------------------------------------------------------------------

void TVistrelMView::UpdateScrollPos(bool Horizontal) {
    const bool shown = Horizontal ? FScrollBars == ssHorizontal || FScrollBars == ssBoth
                                  : FScrollBars == ssVertical || FScrollBars == ssBoth;
    // Nothing happens when this axis has no bar or no window handle exists yet.
    if (!shown || !HandleAllocated()) return;
    // The view offset is divided by the scale to get bar units, and the result is truncated: view
    // 1000 with scale 2 puts the thumb at 500. ScrollTarget multiplies to go back.
    const double position = Horizontal ? FViewX / FHScale : FViewY / FVScale;
    ScrollBarSetPos(Handle(), Horizontal ? SB_HORZ : SB_VERT, static_cast<int32_t>(position), true,
                    FFlatScrollBars);
}

void TVistrelMView::SetViewX(int32_t Value) {
    // An unchanged value skips the repaint. Other values are clamped to the range from 0 to the
    // maximum that GetMaxViewXY reports.
    if (Value == FViewX) return;
    int32_t maxX = 0, maxY = 0;
    GetMaxViewXY(maxX, maxY);
    FViewX = std::clamp(Value, 0, maxX);
    Invalidate();
    UpdateScrollPos(true);
}

void TVistrelMView::SetViewY(int32_t Value) {
    if (Value == FViewY) return;
    int32_t maxX = 0, maxY = 0;
    GetMaxViewXY(maxX, maxY);
    FViewY = std::clamp(Value, 0, maxY);
    Invalidate();
    UpdateScrollPos(false);
}

void TVistrelMView::SetViewXY(int32_t X, int32_t Y) {
    // The repaint is skipped only when both coordinates are unchanged.
    if (X == FViewX && Y == FViewY) return;
    int32_t maxX = 0, maxY = 0;
    GetMaxViewXY(maxX, maxY);
    FViewX = std::clamp(X, 0, maxX);
    FViewY = std::clamp(Y, 0, maxY);
    Invalidate();
    UpdateScrollPos(true);
    UpdateScrollPos(false);
}

// The new position for a scroll-bar code, or the old one for codes that do not scroll.
int32_t TVistrelMView::ScrollTarget(bool Horizontal, WPARAM Code, int32_t Thumb) {
    const TVLScrollBarParams& params = Horizontal ? *FHScrollBarParams : *FVScrollBarParams;
    const int32_t now = Horizontal ? FViewX : FViewY;
    // A step of -1 means the default. One line is a cell plus its border, so thumb 100 with border
    // 10 gives 110; one page is the client size.
    const int32_t line = params.LineStep != -1 ? params.LineStep
                         : Horizontal          ? FThumbWidth + FHorizBorder
                                               : FThumbHeight + FVertBorder;
    const int32_t page = params.PageStep != -1 ? params.PageStep
                         : Horizontal          ? ClientWidth()
                                               : ClientHeight();
    const double scale = Horizontal ? FHScale : FVScale;
    int32_t maxX = 0, maxY = 0;
    GetMaxViewXY(maxX, maxY);
    switch (Code) {
    case SB_LINEUP:
        // Targets may fall outside the view range; SetViewX and SetViewY clamp them.
        return now - line;
    case SB_LINEDOWN:
        return now + line;
    case SB_PAGEUP:
        return now - page;
    case SB_PAGEDOWN:
        return now + page;
    case SB_THUMBTRACK:
        // Without Tracking, the thumb is only followed once it is released, through
        // SB_THUMBPOSITION.
        if (!params.Tracking) return now;
        // Bar units times the scale, truncated toward zero: thumb 500 with scale 2 gives 1000.
        return static_cast<int32_t>(std::trunc(Thumb * scale));
    case SB_THUMBPOSITION:
        return static_cast<int32_t>(std::trunc(Thumb * scale));
    case SB_TOP:
        return 0;
    case SB_BOTTOM:
        return Horizontal ? maxX : maxY;
    default:
        return now;
    }
}

void TVistrelMView::ScrollMessage(bool Horizontal, WPARAM WParam) {
    // The low word carries the scroll code and the high word the 16-bit thumb position.
    const int32_t target = ScrollTarget(Horizontal, LOWORD(WParam), HIWORD(WParam));
    if (Horizontal)
        SetViewX(target);
    else
        SetViewY(target);
    DoViewChange(0);
}

void TVistrelMView::SetScrollBars(TScrollStyle Value) {
    FScrollBars = Value;
    // Without a form, a parent window or a handle, the style is only stored.
    if ((GetParentForm(this) == nullptr && ParentWindow() == nullptr) || !HandleAllocated()) return;
    ScrollBarShow(Handle(), SB_VERT, Value == ssVertical || Value == ssBoth, FFlatScrollBars);
    ScrollBarShow(Handle(), SB_HORZ, Value == ssHorizontal || Value == ssBoth, FFlatScrollBars);
    UpdateLayout(false);
}

void TVistrelMView::SetFlatScrollBars(bool Value) {
    if (Value == FFlatScrollBars) return;
    FFlatScrollBars = Value;
    if (!HandleAllocated()) return;
    HWND window = Handle();
    if (!Value) {
        UninitializeFlatSB(window);
        return;
    }
    // Both bars get the full 16-bit range, the same width as the thumb position a scroll message
    // carries.
    ScrollBarSetRange(window, SB_HORZ, 0, 65535, false, false);
    ScrollBarSetRange(window, SB_VERT, 0, 65535, false, false);
    InitializeFlatSB(window);
    // The next layout shows the bars that are needed.
    ScrollBarShow(window, SB_HORZ, false, true);
    ScrollBarShow(window, SB_VERT, false, true);
}

// ---- Playing
// -------------------------------------------------------------------------------------

void TVistrelMView::SetPlaying(bool Value) {
    if (Value == FPlaying) return;
    if (Value) {
        // The display mode and the current image are saved when a play starts and restored when it
        // stops.
        FSavedDisplayMode = FDisplayMode;
        FSavedSelectedImage = FSelectedImage;
        DeselectAll();
    }
    FPlaying = Value;
    // On start this shows the first frame. On stop PlayStep only disables the timer, because
    // FPlaying is already false.
    PlayStep();
    // FPlaying is cleared before the restore because SetSelectedImage ignores every call while
    // playing.
    if (!Value) {
        SetDisplayMode(FSavedDisplayMode);
        SetSelectedImage(FSavedSelectedImage);
    }
}

void TVistrelMView::PlayStep() {
    // A nested call, for example from OnPlayFrame, returns at once.
    if (FPlayStepRunning || FDestroying) return;
    TFlagScope running(FPlayStepRunning, true);
    // Each step disables the timer first and enables it again at its end only when the play goes
    // on, so every early return leaves it off.
    if (FPlayTimer != nullptr) FPlayTimer->SetEnabled(false);
    if (!FPlaying) return;
    if (FDisplayMode != mdSingle) {
        // Not through the setter, which only replaces the saved mode while playing.
        FDisplayMode = mdSingle;
        Update();
    }
    const int32_t count = ImageCount();
    // With no images the frame is 0 and the step returns before any timer is armed.
    DisplayedFrame = std::clamp(DisplayedFrame, 0, std::max(count - 1, 0));
    if (count == 0) return;
    const int32_t shown = DisplayedFrame;
    if (OnPlayFrame) OnPlayFrame(this, shown);
    Paint();
    // The frame is on the window already: a pending WM_PAINT would only draw it again.
    if (HandleAllocated()) ValidateRect(Handle(), nullptr);
    // After the last frame the play wraps to 0. Without LoopPlayback it ends by clearing FPlaying
    // directly and leaves the timer off.
    if (shown == count - 1) {
        DisplayedFrame = 0;
        CallBitmapChangeEvents();
        if (!LoopPlayback) {
            FPlaying = false;
            return;
        }
    } else {
        DisplayedFrame = shown + 1;
    }
    // The timer is created once, with this view as its owner, and each tick runs the next step.
    if (FPlayTimer == nullptr) {
        FPlayTimer = new TTimer(this);
        FPlayTimer->SetEnabled(false);
        FPlayTimer->SetOnTimer([this](TObject*) { PlayStep(); });
    }
    // The delay of the frame just shown, with 10 ms as the floor: a delay of 0 becomes 10.
    FPlayTimer->SetInterval(
        static_cast<uint32_t>(std::max(ImageDelayTime(shown), MinimumPlayDelay)));
    FPlayTimer->SetEnabled(true);
}

// ---- Messages
// ------------------------------------------------------------------------------------

bool TVistrelMView::DispatchInput(TMessage& Message) {
    switch (Message.Msg) {
    case WM_MOUSEWHEEL: {
        TVLView::Dispatch(Message);
        TFlagScope events(FEventsEnabled, true);
        const int32_t step = FThumbHeight + FVertBorder;
        // Each wheel message moves one cell row up or down; only the sign of the delta counts, so
        // 120 and 240 scroll the same.
        SetViewY(GET_WHEEL_DELTA_WPARAM(Message.WParam) > 0 ? FViewY - step : FViewY + step);
        DoViewChange(0);
        return true;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
        TVLView::Dispatch(Message);
        ScrollMessage(Message.Msg == WM_HSCROLL, Message.WParam);
        return true;
    case WM_LBUTTONDBLCLK:
        // The button-down that comes with it is not a click of its own.
        FDoubleClick = true;
        TVLView::Dispatch(Message);
        return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The selection frame's width follows the focus.
        TVLView::Dispatch(Message);
        Invalidate();
        return true;
    case CM_WANTSPECIALKEY:
        TVLView::Dispatch(Message);
        // Keys 33 to 40 inclusive are claimed by answering 1, so that they reach KeyDown.
        if (Message.WParam >= FirstNavigationKey && Message.WParam <= LastNavigationKey)
            Message.Result = 1;
        return true;
    case VLM_UPDATEVIEW:
        // A background load stored a picture.
        Invalidate();
        return true;
    default:
        return false;
    }
}
