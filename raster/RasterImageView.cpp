// The scrolling image view: two range bars drive the bitmap's placement, the bars' ranges
// follow the scaled bitmap plus its margins, and a size grip in the corner resizes the form.
#include "raster/RasterImage.h"

#include "raster/RasterSystem.h"

#include "platform/gfx/Gdi.h"
#include "platform/rtl/System.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Input.h"
#include "platform/ui/Messages.h"

#include <algorithm>

namespace raster {

namespace {

// Part and state ids that DoDrawSizeGrip passes to DrawThemeBackground for the corner grip.
constexpr int32_t ThemeSizeBoxPart = 10;
constexpr int32_t ThemeSizeBoxRightAlign = 1;

// Clamps to the int32 range before rounding, so a huge margin-times-scale product cannot overflow
// the cast. For example, 3e9 becomes INT32_MAX.
int32_t Clamped(double Value) {
    return static_cast<int32_t>(Round(std::clamp(Value, double{INT32_MIN}, double{INT32_MAX})));
}

// Right and bottom exclusive.
bool Contains(const TRect& R, int32_t X, int32_t Y) {
    return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

} // namespace

// ---- TIVScrollProperties ---------------------------------------------------------------------

void TIVScrollProperties::Assign(const TIVScrollProperties& Source) {
    // Each value goes through its setter, so the effects follow. SetSize realigns the bars, and
    // SetVisibility (set last) resizes the whole view.
    if (&Source == this) return;
    SetColor(Source.Color());
    SetBackgnd(Source.Backgnd());
    SetButtonSize(Source.ButtonSize());
    SetHandleColor(Source.HandleColor());
    SetButtonColor(Source.ButtonColor());
    SetHighLightColor(Source.HighLightColor());
    SetShadowColor(Source.ShadowColor());
    SetBorderColor(Source.BorderColor());
    SetShowArrows(Source.ShowArrows());
    SetShowHandleGrip(Source.ShowHandleGrip());
    SetStyle(Source.Style());
    SetIncrement(Source.Increment());
    SetSize(Source.Size());
    SetVisibility(Source.Visibility());
}

// Read from the horizontal bar alone. SetIncrement always writes the same value to both bars, so
// they agree.
TRBIncrement TIVScrollProperties::Increment() const {
    return FImgView->FHScroll->Increment();
}

void TIVScrollProperties::SetIncrement(TRBIncrement Value) {
    FImgView->FHScroll->SetIncrement(Value);
    FImgView->FVScroll->SetIncrement(Value);
}

int32_t TIVScrollProperties::Size() const {
    return FImgView->FScrollBarSize;
}

// There is no equality check, so every call realigns. A size of 0 makes GetScrollBarSize fall back
// to the system scroll bar height.
void TIVScrollProperties::SetSize(int32_t Value) {
    FImgView->FScrollBarSize = Value;
    FImgView->AlignAll();
}

TScrollBarVisibility TIVScrollProperties::Visibility() const {
    return FImgView->FScrollBarVisibility;
}

void TIVScrollProperties::SetVisibility(TScrollBarVisibility Value) {
    if (Value == FImgView->FScrollBarVisibility) return;
    FImgView->FScrollBarVisibility = Value;
    // Resize realigns the bars, recomputes their ranges and re-places the bitmap.
    FImgView->Resize();
}

// ---- TCustomImgView32 ------------------------------------------------------------------------

TCustomImgView32::TCustomImgView32(TComponent* AOwner) : TCustomImage32(AOwner) {
    // The bars must exist before SetScaleMode, because it calls Recenter, which uses both bars
    // without a null check. FScrollBars is still null at that point, so GetScrollBarsVisible
    // reports the bars as visible.
    FHScroll = MakeScrollBar(sbHorizontal);
    FVScroll = MakeScrollBar(sbVertical);
    SetScaleMode(smScale);
    SetBitmapAlign(baCustom);
    FScrollBars = std::make_unique<TIVScrollProperties>(this);
    FScrollBars->SetMaster(FHScroll);
    FScrollBars->SetSlave(FVScroll);
    AlignAll();
}

TCustomImgView32::~TCustomImgView32() {
    // SetGripCursor(false) puts the screen cursor back to the default if this view had set the
    // sizing cursor.
    FScrollBars.reset();
    SetGripCursor(false);
}

TCustomRangeBar* TCustomImgView32::MakeScrollBar(TScrollBarKind Kind) {
    auto* bar = new TCustomRangeBar(this);
    bar->SetParent(this);
    bar->SetBorderStyle(bsNone);
    bar->SetCentered(true);
    // User moves of either bar reach ScrollHandler, which ignores them while FScrollLock is held.
    bar->OnUserChange = [this](TObject* Sender) { ScrollHandler(Sender); };
    bar->SetKind(Kind);
    return bar;
}

void TCustomImgView32::SetCentered(bool Value) {
    // There is no equality check, so setting the same value still recenters and resets the scroll
    // position.
    FCentered = Value;
    Recenter();
}

void TCustomImgView32::SetScrollBars(TIVScrollProperties* Value) {
    // A null source is ignored. Otherwise the values are copied into the view's own properties
    // object, which stays in place.
    if (Value != nullptr) FScrollBars->Assign(*Value);
}

void TCustomImgView32::SetSizeGrip(TSizeGripStyle Value) {
    if (Value == FSizeGrip) return;
    FSizeGrip = Value;
    Invalidate();
}

void TCustomImgView32::SetOverSize(int32_t Value) {
    if (Value == FOverSize) return;
    FOverSize = Value;
    // The ranges and the placement depend on the margin, so a view already showing a bitmap
    // follows at once.
    UpdateScrollBars();
    UpdateImage();
    Invalidate();
}

void TCustomImgView32::SetScaleMode(TScaleMode Value) {
    TCustomImage32::SetScaleMode(Value);
    Recenter();
}

bool TCustomImgView32::GetScrollBarsVisible() {
    // This reports true while the bars or their properties object are not yet built, which is the
    // case during construction. Under svAuto the bars show as soon as either bar's window is
    // shorter than its range.
    if (FScrollBars == nullptr || FHScroll == nullptr || FVScroll == nullptr) return true;
    switch (FScrollBarVisibility) {
    case svAlways:
        return true;
    case svHidden:
        return false;
    case svAuto:
        return FHScroll->EffectiveWindow() < FHScroll->Range() ||
               FVScroll->EffectiveWindow() < FVScroll->Range();
    }
    return true;
}

int32_t TCustomImgView32::GetScrollBarSize() {
    if (!GetScrollBarsVisible()) return 0;
    // Hidden bars take no room, so the viewport covers the whole control. The horizontal bar's
    // system height serves as the thickness for both bars.
    return FScrollBarSize != 0 ? FScrollBarSize : GetSystemMetrics(SM_CYHSCROLL);
}

TRect TCustomImgView32::GetViewportRect() {
    const int32_t s = GetScrollBarSize();
    // For example, a 300x200 control with bars 17 thick gives {0, 0, 283, 183}.
    return {0, 0, Width() - s, Height() - s};
}

void TCustomImgView32::AlignAll() {
    if (FHScroll == nullptr || FVScroll == nullptr) return;
    const TRect v = GetViewportRect();
    const bool visible = GetScrollBarsVisible();
    // The horizontal bar fills the strip under the viewport and the vertical bar fills the strip
    // to its right. This leaves the bottom-right square free for the size grip.
    FHScroll->SetBounds(v.Left, v.Bottom, v.Right - v.Left, Height() - v.Bottom);
    FVScroll->SetBounds(v.Right, v.Top, Width() - v.Right, v.Bottom - v.Top);
    FHScroll->SetVisible(visible);
    FVScroll->SetVisible(visible);
    FHScroll->Repaint();
    FVScroll->Repaint();
}

TRect TCustomImgView32::GetSizeGripRect() {
    const int32_t s = GetScrollBarSize();
    const int32_t right = ClientWidth();
    const int32_t bottom = ClientHeight();
    // This is the square that AlignAll leaves uncovered. It is empty when the bars are hidden and
    // the size is 0.
    return {right - s, bottom - s, right, bottom};
}

bool TCustomImgView32::IsSizeGripVisible() {
    switch (FSizeGrip) {
    case sgNone:
        return false;
    case sgAlways:
        return true;
    case sgAuto:
        break;
    }
    // Under sgAuto the grip shows only if this view and every ancestor below the form are aligned
    // alClient, so the grip sits at the form's own bottom-right corner. A view with no parent
    // never shows it.
    for (TControl* control = this; control->Parent() != nullptr; control = control->Parent()) {
        if (control->Align() != alClient) return false;
        if (dynamic_cast<TForm*>(control->Parent()) != nullptr) return true;
    }
    return false;
}

void TCustomImgView32::Scroll(int32_t Dx, int32_t Dy) {
    // While the lock is held, ScrollHandler returns at once. The bitmap is therefore placed once,
    // by UpdateImage, after both positions are set.
    FScrollLock = true;
    FHScroll->SetPosition(FHScroll->Position() + Dx);
    FVScroll->SetPosition(FVScroll->Position() + Dy);
    FScrollLock = false;
    UpdateImage();
}

void TCustomImgView32::ScrollTo(float X, float Y) {
    FScrollLock = true;
    FHScroll->SetPosition(X);
    FVScroll->SetPosition(Y);
    FScrollLock = false;
    UpdateImage();
}

void TCustomImgView32::ScrollToCenter(int32_t X, int32_t Y) {
    FScrollLock = true;
    // The view is realigned first so that the viewport below reflects the current bar visibility.
    // For example, X=100, scale 2, viewport width 400 and FOverSize 10 give o=20 and position
    // 200-200+20=20. UpdateImage then yields offset 20-20=0, which puts bitmap pixel 100 at x=200,
    // the centre.
    AlignAll();
    // The horizontal scale serves both axes: the view scales uniformly (smScale).
    const float scale = ScaleX();
    const int32_t o = Clamped(static_cast<double>(FOverSize) * scale);
    const TRect v = GetViewportRect();
    FHScroll->SetPosition(X * scale - v.Width() / 2.0f + o);
    FVScroll->SetPosition(Y * scale - v.Height() / 2.0f + o);
    FScrollLock = false;
    UpdateImage();
}

void TCustomImgView32::Recenter() {
    InvalidateCache();
    FHScroll->SetCentered(FCentered);
    FVScroll->SetCentered(FCentered);
    // The ranges are recomputed before scrolling. When not centered, ScrollToCenter(0, 0) aims the
    // bitmap's top-left corner at the viewport centre.
    UpdateScrollBars();
    UpdateImage();
    if (FCentered)
        ScrollToCenter(Bitmap().Width() / 2, Bitmap().Height() / 2);
    else
        ScrollToCenter(0, 0);
}

void TCustomImgView32::UpdateScrollBars() {
    if (FHScroll == nullptr || FVScroll == nullptr) return;
    const TSize s = GetBitmapSize();
    // The margin counts on both sides. For example, GetBitmapSize cx 500, FOverSize 10 and scale 2
    // give m=40 and range 540.
    const int32_t m = Clamped(2.0 * FOverSize * ScaleX());
    FHScroll->SetRange(Clamped(static_cast<double>(s.cx) + m));
    FVScroll->SetRange(Clamped(static_cast<double>(s.cy) + m));
    // Under svAuto a new range can show or hide the bars, so the bars are realigned.
    if (FScrollBarVisibility == svAuto) AlignAll();
}

void TCustomImgView32::UpdateImage() {
    const TSize s = GetBitmapSize();
    const int32_t o = Clamped(static_cast<double>(FOverSize) * ScaleX());
    const TRect v = GetViewportRect();
    BeginUpdate();
    // When centering, and the bitmap plus both margins fits in the viewport, the bitmap is centred
    // and the bar position is ignored. For example, a viewport of 400, s.cx 300 and o 20 give
    // 340<400, so the offset is 50. Otherwise a position of 0 shows the full left margin.
    if (FCentered && 2.0 * o + s.cx < v.Width())
        SetOffsetHorz((v.Width() - s.cx) / 2.0f);
    else
        SetOffsetHorz(o - FHScroll->Position());
    if (FCentered && 2.0 * o + s.cy < v.Height())
        SetOffsetVert((v.Height() - s.cy) / 2.0f);
    else
        SetOffsetVert(o - FVScroll->Position());
    InvalidateCache();
    EndUpdate();
    Changed();
}

void TCustomImgView32::DoScroll() {
    if (OnScroll) OnScroll(this);
}

void TCustomImgView32::ScrollHandler(TObject* Sender) {
    // Only user changes made outside programmatic scrolling get here, so OnScroll never fires for
    // Scroll, ScrollTo or ScrollToCenter.
    if (FScrollLock) return;
    if (auto* bar = dynamic_cast<TControl*>(Sender)) bar->Repaint();
    UpdateImage();
    DoScroll();
    Repaint();
}

void TCustomImgView32::BitmapResized() {
    TCustomImage32::BitmapResized();
    UpdateScrollBars();
    float horz = FHScroll->Position();
    float vert = FVScroll->Position();
    bool handled = false;
    // The handler gets the current positions after the range update. It may rewrite them and set
    // handled, in which case they are applied as given. Otherwise the view centres or returns to
    // the origin.
    if (OnAdjustScroll) OnAdjustScroll(this, horz, vert, handled);
    if (handled) {
        ScrollTo(horz, vert);
    } else if (FCentered) {
        ScrollToCenter(Bitmap().Width() / 2, Bitmap().Height() / 2);
    } else {
        ScrollTo(0, 0);
    }
}

void TCustomImgView32::DoScaleChange() {
    TCustomImage32::DoScaleChange();
    InvalidateCache();
    // Both the ranges and the offsets use ScaleX through the margin, so they are rebuilt on every
    // scale change.
    UpdateScrollBars();
    UpdateImage();
    Invalidate();
}

void TCustomImgView32::Loaded() {
    AlignAll();
    Invalidate();
    UpdateScrollBars();
    if (FCentered) ScrollToCenter(Bitmap().Width() / 2, Bitmap().Height() / 2);
    // The base Loaded runs last, after the bars are placed and the ranges are set.
    TCustomImage32::Loaded();
}

void TCustomImgView32::Resize() {
    // The bars are aligned first, because the ranges and offsets below read the new viewport.
    AlignAll();
    PaintSizeGripCorner();
    InvalidateCache();
    UpdateScrollBars();
    UpdateImage();
    Invalidate();
    TCustomImage32::Resize();
}

// ---- Size grip ---------------------------------------------------------------------------------

void TCustomImgView32::Paint() {
    // The corner is painted before the base paint.
    PaintSizeGripCorner();
    TCustomImage32::Paint();
}

void TCustomImgView32::PaintSizeGripCorner() {
    const TRect r = GetSizeGripRect();
    if (IsSizeGripVisible()) {
        DoDrawSizeGrip(r);
    } else {
        // Without a grip, the square between the two bars is filled with the button face colour.
        Canvas()->Brush()->SetColor(clBtnFace);
        Canvas()->FillRect(r);
    }
}

void TCustomImgView32::DoDrawSizeGrip(TRect R) {
    // The themed path is taken only when themes are used and the theme call is available.
    // Otherwise the classic frame control draws the grip.
    if (USE_THEMES && DrawThemeBackground != nullptr) {
        Canvas()->Brush()->SetColor(clBtnFace);
        Canvas()->FillRect(R);
        DrawThemeBackground(SCROLLBAR_THEME, Canvas()->Handle(), ThemeSizeBoxPart,
                            ThemeSizeBoxRightAlign, &R, nullptr);
    } else {
        DrawFrameControl(Canvas()->Handle(), &R, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
    }
}

void TCustomImgView32::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    auto* form = dynamic_cast<TForm*>(Owner());
    // The grip works only when the Owner, not the Parent, is a form. A press anywhere else goes to
    // the base handler.
    if (Button == mbLeft && form != nullptr && IsSizeGripVisible() &&
        Contains(GetSizeGripRect(), X, Y)) {
        // The form sizes its window itself from here on, as a press on its own frame corner
        // would; the view must let the mouse go for that.
        Application->ProcessMessages();
        ReleaseCapture();
        int32_t screenX = X;
        int32_t screenY = Y;
        // WM_NCLBUTTONDOWN carries screen coordinates in its lParam.
        ClientToScreen(screenX, screenY);
        form->Perform(WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, MAKELPARAM(screenX, screenY));
        return;
    }
    TCustomImage32::MouseDown(Button, Shift, X, Y);
}

void TCustomImgView32::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TCustomImage32::MouseMove(Shift, X, Y);
    // The grip cursor is set after the base handler has run. SetGripCursor changes the screen
    // cursor only when the state flips.
    SetGripCursor(IsSizeGripVisible() && Contains(GetSizeGripRect(), X, Y));
}

void TCustomImgView32::MouseLeave() {
    SetGripCursor(false);
    TCustomImage32::MouseLeave();
}

void TCustomImgView32::SetGripCursor(bool OverGrip) {
    // FGripCursor records whether this view set the sizing cursor, so leaving the grip restores
    // crDefault exactly once.
    if (OverGrip == FGripCursor) return;
    FGripCursor = OverGrip;
    Screen->SetCursor(OverGrip ? crSizeNWSE : crDefault);
}

} // namespace raster
