// The track bar and the progress bar on the toolkit's widgets; the up-down buttons and the page
// control paint themselves.
#include "platform/ui/ComCtrls.h"

#include "platform/rtl/SysUtils.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"

#include <QProgressBar>

#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

// Default size 150 by 45 at the current Left and Top. TabStop makes CreateParams add WS_TABSTOP.
TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
    SetBounds(Left(), Top(), 150, 45);
    TabStop = true;
}

void TTrackBar::SetMin(int32_t Value) {
    if (Value == FMin) return;
    FMin = Value;
    // Raising Min above Max drags Max up with it, so Min <= Max always holds. For example, range
    // 0..10 and SetMin(15) gives 15..15, and RangeChanged then moves Position to 15 and runs
    // OnChange.
    FMax = std::max(FMax, FMin);
    RangeChanged();
}

void TTrackBar::SetMax(int32_t Value) {
    if (Value == FMax) return;
    FMax = Value;
    // Lowering Max below Min drags Min down with it. For example, range 5..10 and SetMax(3) gives
    // 3..3.
    FMin = std::min(FMin, FMax);
    RangeChanged();
}

void TTrackBar::SetPosition(int32_t Value) {
    // The value is clamped before the comparison, so an out-of-range value that clamps to the
    // current position does nothing and runs no OnChange. For example, range 0..10 at 10 and
    // SetPosition(99) clamps to 10 and returns.
    const int32_t position = std::clamp(Value, FMin, FMax);
    if (position == FPosition) return;
    FPosition = position;
    // The slider is brought in step before OnChange, so a handler that reads the widget sees the
    // new value.
    ShowState();
    if (OnChange) OnChange(this);
}

void TTrackBar::SetPageSize(int32_t Value) {
    // Negative page sizes are stored as 0.
    FPageSize = std::max(0, Value);
    ShowState();
}

void TTrackBar::SetFrequency(int32_t Value) {
    // The tick spacing is kept at least 1.
    FFrequency = std::max(1, Value);
    ShowState();
}

void TTrackBar::RangeChanged() {
    // ShowState pushes the new range first. SetPosition(FPosition) then re-clamps the stored
    // position against it and runs OnChange only when the clamp actually moved it.
    ShowState();
    SetPosition(FPosition);
}

void TTrackBar::ShowState() {
    // Before CreateWnd there is no slider. The state lives in the fields, and CreateWnd replays it
    // through ShowState.
    if (FSlider == nullptr) return;
    // Without the blocker, setRange and setValue would emit valueChanged, which the connection
    // made in CreateWnd turns back into SetPosition. The range is set before the value so the
    // value is not clamped by the old range.
    const QSignalBlocker quiet(FSlider);
    FSlider->setRange(FMin, FMax);
    FSlider->setPageStep(FPageSize);
    FSlider->setTickInterval(FFrequency);
    FSlider->setValue(FPosition);
}

void TTrackBar::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* client = NativeWindow()->ClientWidget();
    // The slider fills the native window's client widget through a zero-margin layout, and is
    // deleted along with that widget.
    FSlider = new QSlider(Qt::Horizontal, client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FSlider);
    FSlider->setTickPosition(QSlider::TicksBelow);
    // Replays Min, Max, PageSize, Frequency and Position set before the window existed.
    ShowState();
    platform::detail::TakeFocusFor(FSlider, this);
    // A move by the user reaches SetPosition, which stores it and runs OnChange. Its equality
    // check ends the round trip when ShowState writes the same value back.
    QObject::connect(FSlider, &QSlider::valueChanged, FSlider, [this](int Value) {
        platform::detail::RunHandler([this, Value] { SetPosition(Value); });
    });
}

void TTrackBar::DestroyWnd() {
    // Cleared before the base destroys the window, so a later ShowState finds no widget and only
    // the fields change.
    FSlider = nullptr; // deleted with the client widget
    TWinControl::DestroyWnd();
}

// ---- TProgressBar ---------------------------------------------------------------------------

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner) {
    // Default size 150 by 17.
    SetBounds(Left(), Top(), 150, 17);
}

void TProgressBar::SetMin(int32_t Value) {
    FMin = Value;
    // Same range rule as the track bar. SetPosition then re-clamps and already repaints, so the
    // ShowState after it repeats that work. No event is raised on any change.
    FMax = std::max(FMax, FMin);
    SetPosition(FPosition);
    ShowState();
}

void TProgressBar::SetMax(int32_t Value) {
    FMax = Value;
    FMin = std::min(FMin, FMax);
    SetPosition(FPosition);
    ShowState();
}

void TProgressBar::SetPosition(int32_t Value) {
    // Clamped into Min..Max with no equality check and no change event.
    FPosition = std::clamp(Value, FMin, FMax);
    ShowState();
}

void TProgressBar::ShowState() {
    if (FBar == nullptr) return;
    // The range is set before the value so the new value is not cut to the old range.
    FBar->setRange(FMin, FMax);
    FBar->setValue(FPosition);
}

void TProgressBar::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* client = NativeWindow()->ClientWidget();
    FBar = new QProgressBar(client);
    // Only the filled bar is shown, with no percentage text.
    FBar->setTextVisible(false);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FBar);
    ShowState();
}

void TProgressBar::DestroyWnd() {
    FBar = nullptr; // deleted with the client widget
    TWinControl::DestroyWnd();
}

// ---- TUpDown --------------------------------------------------------------------------------

TUpDown::TUpDown(TComponent* AOwner) : TCustomControl(AOwner) {
    // Default size 17 by 21 with the button face colour.
    SetBounds(Left(), Top(), 17, 21);
    SetColor(clBtnFace);
}

void TUpDown::SetMin(int32_t Value) {
    FMin = Value;
    // Keeps Min <= Max as the other controls do, then re-clamps Position and rewrites the
    // associate's text.
    FMax = std::max(FMax, FMin);
    SetPosition(FPosition);
}

void TUpDown::SetMax(int32_t Value) {
    FMax = Value;
    FMin = std::min(FMin, FMax);
    SetPosition(FPosition);
}

void TUpDown::SetPosition(int32_t Value) {
    // There is no equality check, so every call goes on to ShowPosition, which writes only when
    // the text differs.
    FPosition = std::clamp(Value, FMin, FMax);
    ShowPosition();
}

void TUpDown::SetAssociate(TCustomEdit* Value) {
    if (Value == FAssociate) return;
    // The old edit stops notifying this control. The new one calls Notification when it is freed,
    // so FAssociate never points at a freed edit.
    if (FAssociate != nullptr) FAssociate->RemoveFreeNotification(this);
    FAssociate = Value;
    if (FAssociate == nullptr) return;
    FAssociate->FreeNotification(this);
    ShowPosition();
}

void TUpDown::ShowPosition() {
    if (FAssociate == nullptr) return;
    // The magnitude is taken in 64 bits because the absolute value of the lowest int32 does not
    // fit in int32.
    String text = IntToStr(std::abs(static_cast<int64_t>(FPosition)));
    // Inserts a comma every three digits from the right. For example, "1234567" (size 7) gets one
    // at 4 ("1234,567") and one at 1 ("1,234,567"), then stops at -2. "123" starts at 0 and gets
    // none.
    if (Thousands)
        for (ptrdiff_t at = static_cast<ptrdiff_t>(text.size()) - 3; at > 0; at -= 3)
            text.insert(static_cast<size_t>(at), 1, u',');
    // The sign is added after the separators, so no comma lands next to the minus.
    if (FPosition < 0) text.insert(0, 1, u'-');
    if (FAssociate->Text() != text) FAssociate->SetText(text);
}

void TUpDown::Paint() {
    TCanvas* canvas = Canvas();
    // For example, height 21 gives half 10: the upper box covers rows 0..10, and the lower box
    // starts at row 10.
    const int32_t half = Height() / 2;
    canvas->Brush()->SetColor(clBtnFace);
    canvas->Pen()->SetColor(clBtnShadow);
    canvas->Rectangle(0, 0, Width(), half);
    canvas->Rectangle(0, half, Width(), Height());
    canvas->Brush()->SetColor(Enabled() ? clWindowText : clBtnShadow);
    canvas->Pen()->SetColor(Enabled() ? clWindowText : clBtnShadow);
    const int32_t middle = Width() / 2;
    // For example, width 17 gives middle 8, so each triangle spans x 5..11. With half 10, the up
    // arrow has its base at y 7 and its tip at y 4. The down arrow has its base at y 14 and its
    // tip at y 17.
    const TPoint up[] = {
        {middle - 3, half / 2 + 2}, {middle + 3, half / 2 + 2}, {middle, half / 2 - 1}};
    const TPoint down[] = {{middle - 3, half + half / 2 - 1},
                           {middle + 3, half + half / 2 - 1},
                           {middle, half + half / 2 + 2}};
    canvas->Polygon(up);
    canvas->Polygon(down);
}

void TUpDown::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft || !Enabled()) return;
    // Rows above Height/2 step up, the rest step down (height 21: rows 0..9 up). At Max a press on
    // the upper half leaves the position where it is, because SetPosition clamps.
    SetPosition(Y < Height() / 2 ? FPosition + 1 : FPosition - 1);
}

void TUpDown::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomControl::Notification(AComponent, Operation);
    // Pairs with the FreeNotification in SetAssociate.
    if (Operation == opRemove && AComponent == FAssociate) FAssociate = nullptr;
}

// ---- TTabSheet and TPageControl -------------------------------------------------------------

namespace {

// Height of the tab row. Sheets and the frame begin below it.
constexpr int32_t TabHeight = 20;
// Extra width added to each caption's text width; half of it goes before the text.
constexpr int32_t TabPadding = 12;
// Inset of the display area from the control's edges and from the tab row.
constexpr int32_t DisplayBorder = 4;

} // namespace

TTabSheet::TTabSheet(TComponent* AOwner) : TCustomControl(AOwner) {
    // A sheet holds child controls. It stays hidden until its page control makes it active.
    ControlStyle |= csAcceptsControls;
    SetColor(clBtnFace);
    SetVisible(false);
}

TTabSheet::~TTabSheet() {
    // Unlinks from the page control so the control keeps no pointer to a deleted sheet.
    SetPageControl(nullptr);
}

void TTabSheet::SetCaption(const String& Value) {
    FCaption = Value;
    // The caption changes the tab's width, so the whole control is repainted.
    if (FPageControl != nullptr) FPageControl->Invalidate();
}

void TTabSheet::SetPageControl(TPageControl* Value) {
    if (Value == FPageControl) return;
    // The old control drops the sheet first, deactivating it and taking its parent away.
    // InsertPage then adds it as the last page of the new one.
    if (FPageControl != nullptr) FPageControl->RemovePage(this);
    FPageControl = Value;
    if (FPageControl != nullptr) FPageControl->InsertPage(this);
}

void TTabSheet::SetTabVisible(bool Value) {
    if (Value == FTabVisible) return;
    FTabVisible = Value;
    // Lets the control move the active page away from a sheet whose tab was hidden.
    if (FPageControl != nullptr) FPageControl->TabVisibilityChanged(this);
}

// FMeasure is an off-screen bitmap used only for its canvas, to measure caption widths.
TPageControl::TPageControl(TComponent* AOwner) : TCustomControl(AOwner), FMeasure(new TBitmap) {
    ControlStyle |= csAcceptsControls;
    SetBounds(Left(), Top(), 289, 193);
    SetColor(clBtnFace);
}

TPageControl::~TPageControl() {
    // The sheets are not deleted here. Clearing their back pointers stops a sheet freed later from
    // calling RemovePage on this control.
    for (TTabSheet* page : FPages)
        page->FPageControl = nullptr;
}

void TPageControl::SetActivePage(TTabSheet* Page) {
    // Pages of other controls are ignored. Nil is accepted and leaves no page shown.
    if (Page != nullptr && Page->PageControl() != this) return;
    if (Page == FActivePage) return;
    if (FActivePage != nullptr) FActivePage->SetVisible(false);
    FActivePage = Page;
    if (FActivePage != nullptr) {
        // The sheet is sized to the current display area before it is shown, in case the control
        // was resized after it was last placed.
        PlaceSheet(FActivePage);
        FActivePage->SetVisible(true);
    }
    Invalidate();
}

TRect TPageControl::DisplayRect() const {
    // For the default 289 by 193 this gives {4, 24, 285, 189}. The max calls keep Bottom at or
    // below Top never; on a tiny control, PlaceSheet's SetBounds clamps the sheet's width and
    // height to 0.
    return TRect{DisplayBorder, TabHeight + DisplayBorder, std::max(Width() - DisplayBorder, 0),
                 std::max(Height() - DisplayBorder, TabHeight + DisplayBorder)};
}

int32_t TPageControl::TabWidth(int32_t Index) {
    // The control's current font is copied onto the measuring canvas on every call, so widths
    // follow font changes. The result is text width plus 12.
    FMeasure->Canvas()->Font()->Assign(*Canvas()->Font());
    return FMeasure->Canvas()->TextWidth(Pages(Index)->Caption()) + TabPadding;
}

TRect TPageControl::TabRect(int32_t Index) {
    // Out-of-range indexes and hidden tabs give an empty rectangle, which TabAt never hits and
    // Paint skips.
    if (Index < 0 || Index >= PageCount() || !Pages(Index)->TabVisible()) return TRect{};
    // Tabs start 2 pixels in and take the widths of the visible tabs before this one. For example,
    // captions 40 and 60 wide give tab 0 {2, 0, 54, 20} and tab 1 {54, 0, 126, 20}.
    int32_t left = 2;
    for (int32_t i = 0; i < Index; ++i)
        if (Pages(i)->TabVisible()) left += TabWidth(i);
    return TRect{left, 0, left + TabWidth(Index), TabHeight};
}

int32_t TPageControl::TabAt(int32_t X, int32_t Y) {
    for (int32_t i = 0; i < PageCount(); ++i) {
        const TRect tab = TabRect(i);
        // The test is half-open, so the pixel at tab.Right belongs to the next tab.
        if (X >= tab.Left && X < tab.Right && Y >= tab.Top && Y < tab.Bottom) return i;
    }
    // -1 when the point is over no visible tab.
    return -1;
}

void TPageControl::Paint() {
    TCanvas* canvas = Canvas();
    canvas->Brush()->SetColor(clBtnFace);
    canvas->FillRect(TRect{0, 0, Width(), Height()});
    canvas->Pen()->SetColor(clBtnShadow);
    canvas->Brush()->SetStyle(bsClear);
    // With the clear brush only the outline of the display area's frame is drawn, from the tab row
    // down.
    canvas->Rectangle(0, TabHeight, Width(), Height());
    for (int32_t i = 0; i < PageCount(); ++i) {
        const TRect tab = TabRect(i);
        if (tab.Right == tab.Left) continue;
        const bool active = Pages(i) == FActivePage;
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(active ? clBtnFace : clBtnShadow);
        // The active tab is drawn in the face colour at full height. Inactive tabs start 2 pixels
        // lower in the shadow colour. Each tab reaches one row past TabHeight, onto the frame's
        // top edge.
        canvas->Rectangle(tab.Left, tab.Top + (active ? 0 : 2), tab.Right, tab.Bottom + 1);
        canvas->Brush()->SetStyle(bsClear);
        canvas->Font()->SetColor(HotTrack && i == FHotIndex ? clHotLight : clWindowText);
        // The caption starts half the padding (6 pixels) in and 3 pixels down.
        canvas->TextOut(tab.Left + TabPadding / 2, tab.Top + 3, Pages(i)->Caption());
    }
}

void TPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    const int32_t index = TabAt(X, Y);
    // The base runs OnMouseDown for every button and place. Only a left press on a different
    // visible tab goes on.
    if (Button != mbLeft || index < 0 || Pages(index) == FActivePage) return;
    bool allowChange = true;
    // A handler sets allowChange to false to keep the current page. OnChange runs only after the
    // switch.
    if (OnChanging) OnChanging(this, allowChange);
    if (!allowChange) return;
    SetActivePage(Pages(index));
    if (OnChange) OnChange(this);
}

void TPageControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseMove(Shift, X, Y);
    // With HotTrack off the hot index stays -1. A repaint happens only when the tab under the
    // mouse changes.
    const int32_t hot = HotTrack ? TabAt(X, Y) : -1;
    if (hot == FHotIndex) return;
    FHotIndex = hot;
    Invalidate();
}

void TPageControl::BoundsChanged(bool Resized) {
    TCustomControl::BoundsChanged(Resized);
    // Every sheet is re-placed, not only the active one, so a page activated later already fits.
    if (Resized)
        for (TTabSheet* page : FPages)
            PlaceSheet(page);
}

void TPageControl::PlaceSheet(TTabSheet* Page) {
    const TRect area = DisplayRect();
    Page->SetBounds(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top);
}

void TPageControl::InsertPage(TTabSheet* Page) {
    // A page is always appended, so it becomes the last tab.
    FPages.push_back(Page);
    Page->SetParent(this);
    PlaceSheet(Page);
    // The first page with a visible tab becomes active by itself. Later pages stay hidden.
    if (FActivePage == nullptr && Page->TabVisible()) SetActivePage(Page);
    Invalidate();
}

void TPageControl::RemovePage(TTabSheet* Page) {
    // Removing the active page leaves the control with no active page; another one is not chosen.
    if (Page == FActivePage) SetActivePage(nullptr);
    std::erase(FPages, Page);
    // The parent is cleared only if the sheet still sits in this control.
    if (Page->Parent() == this) Page->SetParent(nullptr);
    Invalidate();
}

void TPageControl::TabVisibilityChanged(TTabSheet* Page) {
    if (Page == FActivePage && !Page->TabVisible()) {
        // The search starts at the page itself, which is skipped because its tab is now hidden,
        // and goes only forward. For example, with pages A, B and C where C is active, hiding C's
        // tab leaves no active page even while A's tab is visible.
        const auto at = std::find(FPages.begin(), FPages.end(), Page);
        const auto next =
            std::find_if(at, FPages.end(), [](TTabSheet* Sheet) { return Sheet->TabVisible(); });
        SetActivePage(next != FPages.end() ? *next : nullptr);
    }
    // Tab positions shift when a tab appears or goes, so the hot index is dropped until the next
    // mouse move.
    FHotIndex = -1;
    Invalidate();
}
