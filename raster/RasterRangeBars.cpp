// The arrow, range and gauge bars: geometry, mouse and auto-repeat, and the classic and flat
// painting.
#include "raster/RasterRangeBars.h"

#include "platform/rtl/RtlErrors.h"
#include "platform/rtl/System.h"
#include "platform/ui/WinUser.h"

#include <algorithm>
#include <array>

namespace raster {

namespace {

// The wait before a held button or track press starts repeating; RepeatInterval is the period of
// the repeats that follow.
constexpr uint32_t FirstRepeatDelay = 600;
constexpr uint32_t RepeatInterval = 100;
// The period at which hot tracking polls the cursor to notice that it has left the control.
constexpr uint32_t HotTrackInterval = 150;
// The smallest range-bar handle; a track shorter than this plus one has none.
constexpr int32_t MinHandleSize = 17;

// True when R has no width or no height, including inverted rectangles.
bool IsEmpty(const TRect& R) {
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

// Half-open test: the right and bottom edges are outside R, as with FillRect.
bool Holds(const TRect& R, int32_t X, int32_t Y) {
    return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom;
}

// One-pixel lines along the chosen sides, each side moved inward after it is drawn.
enum TSide : uint8_t { sdTop = 1, sdBottom = 2, sdLeft = 4, sdRight = 8, sdAll = 15 };

// Top and bottom are drawn first across the full width, so the left and right lines then fill only
// the rows between them. R is shrunk so the caller can fill the remaining inside.
void DrawSides(TCanvas& Canvas, TRect& R, TColor Color, uint8_t Sides) {
    Canvas.Brush()->SetColor(Color);
    if (Sides & sdTop) {
        Canvas.FillRect({R.Left, R.Top, R.Right, R.Top + 1});
        ++R.Top;
    }
    if (Sides & sdBottom) {
        Canvas.FillRect({R.Left, R.Bottom - 1, R.Right, R.Bottom});
        --R.Bottom;
    }
    if (Sides & sdLeft) {
        Canvas.FillRect({R.Left, R.Top, R.Left + 1, R.Bottom});
        ++R.Left;
    }
    if (Sides & sdRight) {
        Canvas.FillRect({R.Right - 1, R.Top, R.Right, R.Bottom});
        --R.Right;
    }
}

// A one-pixel frame: the left column and the top row but its last pixel in TopLeft, the right
// column and the bottom row but its first pixel in BottomRight.
void DrawBevel(TCanvas& Canvas, TRect& R, TColor TopLeft, TColor BottomRight, bool Shrink) {
    // An empty rectangle draws nothing and leaves R unchanged, even when Shrink is set.
    if (IsEmpty(R)) return;
    Canvas.Brush()->SetColor(TopLeft);
    Canvas.FillRect({R.Left, R.Top, R.Left + 1, R.Bottom});
    Canvas.FillRect({R.Left, R.Top, R.Right - 1, R.Top + 1});
    Canvas.Brush()->SetColor(BottomRight);
    Canvas.FillRect({R.Right - 1, R.Top, R.Right, R.Bottom});
    Canvas.FillRect({R.Left + 1, R.Bottom - 1, R.Right, R.Bottom});
    if (Shrink) R = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
}

void FillSolid(TCanvas& Canvas, const TRect& R, TColor Color) {
    Canvas.Brush()->SetColor(Color);
    Canvas.FillRect(R);
}

// An 8 × 8 checkerboard, First where x + y is even (counted from the client origin), Second
// elsewhere; one solid colour when both are equal.
void CheckerFill(TCanvas& Canvas, const TRect& R, TColor First, TColor Second) {
    // Compared after ColorToRGB, so a system colour and the RGB it resolves to count as equal and
    // skip building the pattern brush.
    if (ColorToRGB(First) == ColorToRGB(Second)) {
        FillSolid(Canvas, R, First);
        return;
    }
    // 1-bit rows padded to 16 bits: 0 bits take the text colour, 1 bits the background colour.
    static const std::array<uint8_t, 16> rows = {0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0,
                                                 0x55, 0, 0xAA, 0, 0x55, 0, 0xAA, 0};
    // The bitmap and brush are created for each call and deleted at the end, after the brush has
    // been used.
    HBITMAP pattern = CreateBitmap(8, 8, 1, 1, rows.data());
    HBRUSH brush = CreatePatternBrush(pattern);
    HDC dc = Canvas.Handle();
    // A monochrome pattern brush takes its colours from the DC's text and background colours, so
    // both are set here and restored afterwards for the canvas's later drawing.
    const COLORREF oldText = SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(First)));
    const COLORREF oldBack = SetBkColor(dc, static_cast<COLORREF>(ColorToRGB(Second)));
    FillRect(dc, &R, brush);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    DeleteObject(brush);
    DeleteObject(pattern);
}

// The flat arrow: a filled triangle centred in R, its base line shifted against the point.
void DrawArrow(TCanvas& Canvas, const TRect& R, TRBDirection Direction, TColor Color) {
    // Centre pixel of R. For R = {0, 0, 16, 16}: cx = cy = 15 / 2 = 7.
    const int32_t cx = (R.Left + R.Right - 1) / 2;
    const int32_t cy = (R.Top + R.Bottom - 1) / 2;
    // Half the arrow's base. For the 16 × 16 case: min(7, 7) * 3 / 4 - 1 = 4. A zero is raised to
    // 1 so the triangle keeps some size.
    int32_t a = std::min(cx - R.Left, cy - R.Top) * 3 / 4 - 1;
    if (a == 0) a = 1;
    // Offset of the base from the centre. Left and up arrows round it up, right and down arrows
    // down; with a = 4 both give 1. An up arrow is then (11, 8), (7, 4), (3, 8).
    const int32_t b = (Direction == drLeft || Direction == drUp) ? (a + 1) / 3 : a / 3;
    std::array<TPoint, 3> points;
    switch (Direction) {
    case drUp:
        points = {TPoint{cx + a, cy + b}, TPoint{cx, cy + b - a}, TPoint{cx - a, cy + b}};
        break;
    case drDown:
        points = {TPoint{cx + a, cy - b}, TPoint{cx, cy - b + a}, TPoint{cx - a, cy - b}};
        break;
    case drLeft:
        points = {TPoint{cx + b, cy + a}, TPoint{cx + b - a, cy}, TPoint{cx + b, cy - a}};
        break;
    case drRight:
        points = {TPoint{cx - b, cy + a}, TPoint{cx - b + a, cy}, TPoint{cx - b, cy - a}};
        break;
    }
    Canvas.Pen()->SetColor(Color);
    Canvas.Brush()->SetColor(Color);
    Canvas.Polygon(points);
}

// The side opposite to a direction: where a button of that direction meets the track, and
// where a track part of that direction meets the handle.
uint8_t OppositeSide(TRBDirection Direction) {
    // Indexed by Direction, so the entries follow the order of the TRBDirection values.
    static const uint8_t opposite[4] = {sdRight, sdBottom, sdLeft, sdTop};
    return opposite[Direction];
}

// The 8-bit channel of C that starts at bit Shift (0, 8 or 16).
int32_t Channel(TColor C, int32_t Shift) {
    return (C >> Shift) & 0xFF;
}

} // namespace

TColor BlendColors(TColor C1, TColor C2, int32_t W) {
    // W must fit in a byte: each channel sum below is at most 255 * 255 = 65025, which stays
    // inside the 16 bits that separate red from blue in the packed product.
    if (W > 255) throw EAssertionFailed(u"Assertion failure");
    const uint32_t c1 = static_cast<uint32_t>(ColorToRGB(C1));
    const uint32_t c2 = static_cast<uint32_t>(ColorToRGB(C2));
    // A negative weight counts as 0, giving C2's channels scaled by 255 / 256.
    const uint32_t w = static_cast<uint32_t>(std::max(W, 0));
    // Red and blue are blended together in one multiply. W is C1's weight out of 255 and the >> 8
    // divides by 256, so W = 255 on a red of 200 gives 51000 >> 8 = 199.
    const uint32_t redBlue = (((c1 & 0xFF00FF) * w + (c2 & 0xFF00FF) * (255 - w)) >> 8) & 0xFF00FF;
    const uint32_t green = (((c1 & 0x00FF00) * w + (c2 & 0x00FF00) * (255 - w)) >> 8) & 0x00FF00;
    return static_cast<TColor>(redBlue | green);
}

TColor LightenColor(TColor C, int32_t Amount) {
    const TColor rgb = ColorToRGB(C);
    const auto lighten = [&](int32_t Shift) {
        // Each channel moves by Amount and is clamped to 0..255: Amount 24 turns 0x80 into 0x98,
        // and -24 turns 0x10 into 0.
        return std::clamp(Channel(rgb, Shift) + Amount, 0, 255) << Shift;
    };
    return static_cast<TColor>(lighten(0) | lighten(8) | lighten(16));
}

// ---- TArrowBar ---------------------------------------------------------------------------

TArrowBar::TArrowBar(TComponent* AOwner) : TCustomControl(AOwner), FTimer(new TTimer(this)) {
    // Opaque because Paint covers the client itself; the control takes no child controls and no
    // double-click events.
    ControlStyle = (ControlStyle | csOpaque) & ~(csAcceptsControls | csDoubleClicks);
    FTimer->SetEnabled(false);
    // The timer serves both auto-repeat and hot tracking. FTimerMode tells TimerHandler which job
    // the current tick belongs to.
    FTimer->SetOnTimer([this](TObject* Sender) { TimerHandler(Sender); });
    SetColor(clScrollBar);
    // The default size is a horizontal bar 100 wide and 16 high.
    SetBounds(Left(), Top(), 100, 16);
}

// Shared by the plain property setters: the field is stored and a repaint is queued only when the
// value really changes.
template <class ValueT> void TArrowBar::SetAndInvalidate(ValueT& Field, ValueT Value) {
    if (Field == Value) return;
    Field = Value;
    Invalidate();
}

void TArrowBar::SetBackgnd(TRBBackgnd Value) {
    SetAndInvalidate(FBackgnd, Value);
}

void TArrowBar::SetBorderStyle(TBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    // The border lies in the non-client area, which WM_NCCALCSIZE sizes when the window is
    // created, so the window is rebuilt.
    RecreateWnd();
}

void TArrowBar::SetButtonSize(int32_t Value) {
    SetAndInvalidate(FButtonSize, Value);
}

void TArrowBar::SetHandleColor(TColor Value) {
    SetAndInvalidate(FHandleColor, Value);
}

void TArrowBar::SetButtonColor(TColor Value) {
    SetAndInvalidate(FButtonColor, Value);
}

void TArrowBar::SetHighLightColor(TColor Value) {
    SetAndInvalidate(FHighLightColor, Value);
}

void TArrowBar::SetShadowColor(TColor Value) {
    SetAndInvalidate(FShadowColor, Value);
}

void TArrowBar::SetBorderColor(TColor Value) {
    SetAndInvalidate(FBorderColor, Value);
}

void TArrowBar::SetShowArrows(bool Value) {
    SetAndInvalidate(FShowArrows, Value);
}

void TArrowBar::SetShowHandleGrip(bool Value) {
    SetAndInvalidate(FShowHandleGrip, Value);
}

void TArrowBar::SetKind(TScrollBarKind Value) {
    if (Value == FKind) return;
    FKind = Value;
    // At design time the bounds swap width and height so the bar turns with its kind. This is
    // skipped while loading, when the streamed bounds already match.
    if (InState(csDesigning) && !InState(csLoading)) SetBounds(Left(), Top(), Height(), Width());
    Invalidate();
}

void TArrowBar::SetStyle(TRBStyle Value) {
    // This setter has no equality check, so every call rebuilds the window.
    FStyle = Value;
    RecreateWnd();
}

TRect TArrowBar::ClientRect() {
    return {0, 0, ClientWidth(), ClientHeight()};
}

int32_t TArrowBar::BarLength() {
    return FKind == sbHorizontal ? ClientWidth() : ClientHeight();
}

int32_t TArrowBar::BarThickness() {
    return FKind == sbHorizontal ? ClientHeight() : ClientWidth();
}

// The coordinate that runs along the bar: X for a horizontal bar, Y for a vertical one.
int32_t TArrowBar::AlongBar(int32_t X, int32_t Y) const {
    return FKind == sbHorizontal ? X : Y;
}

int32_t TArrowBar::GetBorderSize() const {
    return FBorderStyle == bsSingle ? 1 : 0;
}

int32_t TArrowBar::GetButtonSize() {
    // Without arrows the buttons take no room, and the track fills the whole bar.
    if (!FShowArrows) return 0;
    const int32_t length = BarLength();
    // With no size set, a button is square to the bar's thickness, capped at 32. A 100 × 16
    // horizontal bar gets 16; the Mac style takes one off, giving 15.
    int32_t size = FButtonSize != 0 ? FButtonSize : std::min(BarThickness(), 32);
    // Two buttons never take more than the bar: a 20-long bar with 16-sized buttons gets 10 each.
    // A result below 2 means no buttons at all.
    if (2 * size >= length) size = length / 2;
    if (FStyle == rbsMac) --size;
    return size < 2 ? 0 : size;
}

// The part of the client between the two buttons, across the full thickness.
TRect TArrowBar::GetTrackBoundary() {
    TRect r = ClientRect();
    const int32_t s = GetButtonSize();
    if (FKind == sbHorizontal)
        r = {r.Left + s, r.Top, r.Right - s, r.Bottom};
    else
        r = {r.Left, r.Top + s, r.Right, r.Bottom - s};
    return r;
}

TRBZone TArrowBar::GetZone(int32_t X, int32_t Y) {
    // Buttons are tested before the handle, and the handle before the track parts, so a point
    // belongs to the first zone in that order that holds it.
    if (!Holds(ClientRect(), X, Y)) return zNone;
    const int32_t along = AlongBar(X, Y);
    const int32_t length = BarLength();
    const int32_t s = GetButtonSize();
    // A press on either end of the bar counts as the button there, within GetButtonSize pixels of
    // that end.
    if (along < s) return zBtnPrev;
    if (along >= length - s) return zBtnNext;
    const TRect h = GetHandleRect();
    if (Holds(h, X, Y)) return zHandle;
    const int32_t start = FKind == sbHorizontal ? h.Left : h.Top;
    const int32_t end = FKind == sbHorizontal ? h.Right : h.Bottom;
    if (along > 0 && along < start) return zTrackPrev;
    if (along >= end && along < length - 1) return zTrackNext;
    return zNone;
}

TRect TArrowBar::GetZoneRect(TRBZone Zone) {
    const TRect client = ClientRect();
    const int32_t s = GetButtonSize();
    const bool horz = FKind == sbHorizontal;
    switch (Zone) {
    case zBtnPrev:
        return horz ? TRect{0, 0, s, client.Bottom} : TRect{0, 0, client.Right, s};
    case zBtnNext:
        return horz ? TRect{client.Right - s, 0, client.Right, client.Bottom}
                    : TRect{0, client.Bottom - s, client.Right, client.Bottom};
    case zTrackPrev:
    case zHandle:
    case zTrackNext: {
        const TRect t = GetTrackBoundary();
        TRect h = GetHandleRect();
        // With no handle to show, a zero-width handle at the track's centre splits the track in
        // half. For a track from 16 to 84 the halves are 16..50 and 50..84.
        if (!DrawEnabled() || IsEmpty(h)) {
            const int32_t cx = (t.Left + t.Right) / 2, cy = (t.Top + t.Bottom) / 2;
            h = horz ? TRect{cx, t.Top, cx, t.Bottom} : TRect{t.Left, cy, t.Right, cy};
        }
        if (Zone == zHandle) return h;
        if (Zone == zTrackPrev)
            return horz ? TRect{t.Left, t.Top, h.Left, t.Bottom}
                        : TRect{t.Left, t.Top, t.Right, h.Top};
        return horz ? TRect{h.Right, t.Top, t.Right, t.Bottom}
                    : TRect{t.Left, h.Bottom, t.Right, t.Bottom};
    }
    case zNone:
        break;
    }
    // zNone has no area.
    return {};
}

TRect TArrowBar::GetHandleRect() {
    // The plain arrow bar has no handle. The range and gauge bars override this to place theirs.
    return {};
}

bool TArrowBar::DrawEnabled() {
    return Enabled();
}

void TArrowBar::DoChange() {
    if (OnChange) OnChange(this);
    // OnUserChange fires only while FGenChange is set, that is during a timer step or a handle
    // drag, and not when code sets the position.
    if (FGenChange && OnUserChange) OnUserChange(this);
}

// ---- Mouse and timer ----

void TArrowBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft) return;
    // The pressed zone stays captured until MouseUp. Painting and stepping use it, not the zone
    // now under the cursor.
    FDragZone = GetZone(X, Y);
    Invalidate();
    FPressX = X;
    FPressY = Y;
    // The first step happens at once, inside StartDragTracking, before any timer tick.
    StartDragTracking();
}

void TArrowBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseMove(Shift, X, Y);
    // Hot zones do not change while a press is held or while the bar draws as disabled.
    if (FDragZone != zNone || !DrawEnabled()) return;
    const TRBZone zone = GetZone(X, Y);
    if (zone == FHotZone) return;
    FHotZone = zone;
    // Entering a zone starts the hot-track timer, which later notices when the cursor leaves the
    // client.
    if (zone != zNone) StartHotTracking();
    Invalidate();
}

void TArrowBar::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    FDragZone = zNone;
    Invalidate();
    // This switches the timer to hot tracking rather than stopping it; the hot zone is cleared
    // only when the mouse leaves.
    StopDragTracking();
}

void TArrowBar::MouseLeft() {
    StopHotTracking();
}

void TArrowBar::StartDragTracking() {
    FTimer->SetInterval(FirstRepeatDelay);
    // Mode 2 makes the direct call below a plain step. Mode 1 then waits the longer first delay,
    // and the first tick switches to the short repeat.
    FTimerMode = 2;
    TimerHandler(this);
    // The step may have ended the repeat already (the position did not move).
    if (FTimerMode != 2) return;
    FTimerMode = 1;
    FTimer->SetEnabled(true);
}

void TArrowBar::StopDragTracking() {
    // Ending a repeat hands the timer over to hot tracking (mode 3), so the highlight survives the
    // release.
    StartHotTracking();
}

void TArrowBar::StartHotTracking() {
    FTimer->SetInterval(HotTrackInterval);
    FTimerMode = 3;
    FTimer->SetEnabled(true);
}

void TArrowBar::StopHotTracking() {
    // Mode 0 means the timer is idle.
    FTimerMode = 0;
    FTimer->SetEnabled(false);
    FHotZone = zNone;
    Invalidate();
}

void TArrowBar::TimerHandler(TObject*) {
    switch (FTimerMode) {
    case 1:
        // After the first delay, later ticks come at the faster repeat period.
        FTimer->SetInterval(RepeatInterval);
        FTimerMode = 2;
        break;
    case 3: {
        int32_t x = 0, y = 0;
        GetCursorPos(x, y);
        ScreenToClient(x, y);
        // Leaving the client stops the timer and clears the hot zone. The step below still runs
        // once for this tick.
        if (!Holds(ClientRect(), x, y)) StopHotTracking();
        break;
    }
    default:
        break;
    }
    // Every tick steps, but RepeatStep returns no step unless a button or track part is being
    // pressed.
    FGenChange = true;
    Step();
    FGenChange = false;
}

// Buttons step by a small amount for as long as they are held. Track presses step by a page, and
// only while the cursor is still on the pressed side of the handle.
TArrowBar::TRepeatStep TArrowBar::RepeatStep() {
    switch (FDragZone) {
    case zBtnPrev:
        return {-1, false};
    case zBtnNext:
        return {1, false};
    case zTrackPrev:
    case zTrackNext: {
        int32_t x = 0, y = 0;
        GetCursorPos(x, y);
        ScreenToClient(x, y);
        // The cursor is clamped into the client first, so moving it off the bar across its
        // thickness keeps the repeat alive; only where it lies along the bar counts.
        x = std::clamp(x, 0, std::max(ClientWidth() - 1, 0));
        y = std::clamp(y, 0, std::max(ClientHeight() - 1, 0));
        const TRBZone over = GetZone(x, y);
        // Once the handle has moved past the cursor, the cursor is over the handle or the other
        // track part, and the page repeat stops.
        if (FDragZone == zTrackPrev && (over == zBtnPrev || over == zTrackPrev)) return {-1, true};
        if (FDragZone == zTrackNext && (over == zTrackNext || over == zBtnNext)) return {1, true};
        return {};
    }
    default:
        return {};
    }
}

// ---- Messages and the border ----

void TArrowBar::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_NCCALCSIZE:
        // LParam 0 falls to the default handling. Otherwise LParam is read as the window
        // rectangle, which shrinks by the border width on each side to leave room for DrawNCArea.
        if (Message.LParam == 0) {
            TCustomControl::Dispatch(Message);
            break;
        }
        if (auto* r = reinterpret_cast<TRect*>(Message.LParam)) {
            const int32_t b = GetBorderSize();
            *r = {r->Left + b, r->Top + b, r->Right - b, r->Bottom - b};
        }
        break;
    case WM_NCPAINT:
        // Always drawn with the window DC, covering the whole window including the border.
        DrawNCArea(nullptr, nullptr);
        break;
    case WM_ERASEBKGND:
        // A non-zero result tells the system the background is already erased, so it is not
        // cleared before Paint.
        Message.Result = -1;
        break;
    case CM_ENABLEDCHANGED:
        TCustomControl::Dispatch(Message);
        // The enabled state changes how every part is drawn.
        Invalidate();
        break;
    case CM_MOUSELEAVE:
        TCustomControl::Dispatch(Message);
        MouseLeft();
        break;
    default:
        TCustomControl::Dispatch(Message);
        break;
    }
}

void TArrowBar::DrawNCArea(HDC Dc, HRGN) {
    if (GetBorderSize() == 0) return;
    // Without a DC from the caller, a window DC is taken and released here. Its origin is the
    // window corner, so the frame lands on the border outside the client.
    const bool own = Dc == nullptr;
    if (own) Dc = GetWindowDC(Handle());
    TRect r{0, 0, Width(), Height()};
    DrawEdge(Dc, &r, BDR_SUNKENOUTER, BF_RECT);
    if (own) ReleaseDC(Handle(), Dc);
}

// ---- Painting ----

void TArrowBar::Paint() {
    const bool horz = FKind == sbHorizontal;
    const bool e = DrawEnabled();
    const TRBDirection first = horz ? drLeft : drUp;
    const TRBDirection last = horz ? drRight : drDown;
    if (FShowArrows) {
        DoDrawButton(GetZoneRect(zBtnPrev), first, FDragZone == zBtnPrev, e, FHotZone == zBtnPrev);
        DoDrawButton(GetZoneRect(zBtnNext), last, FDragZone == zBtnNext, e, FHotZone == zBtnNext);
    }
    // A disabled bar draws no handle, and GetZoneRect then splits the track at its centre instead.
    const TRect handle = e ? GetHandleRect() : TRect{};
    DoDrawTrack(GetZoneRect(zTrackPrev), first, FDragZone == zTrackPrev, e, FHotZone == zTrackPrev);
    DoDrawTrack(GetZoneRect(zTrackNext), last, FDragZone == zTrackNext, e, FHotZone == zTrackNext);
    // Drawn after the track parts, which end at the handle's edges.
    if (!IsEmpty(handle)) DoDrawHandle(handle, horz, FDragZone == zHandle, FHotZone == zHandle);
}

void TArrowBar::DoDrawButton(TRect R, TRBDirection Direction, bool Pushed, bool Enabled, bool) {
    if (FStyle == rbsMac)
        DrawFlatButton(R, Direction, Pushed, Enabled);
    else
        DrawClassicButton(R, Direction, Pushed, Enabled);
}

void TArrowBar::DrawClassicButton(const TRect& R, TRBDirection Direction, bool Pushed,
                                  bool Enabled) {
    static const uint32_t parts[4] = {DFCS_SCROLLLEFT, DFCS_SCROLLUP, DFCS_SCROLLRIGHT,
                                      DFCS_SCROLLDOWN};
    // The table is indexed by Direction like the one in OppositeSide. A pushed button is drawn
    // flat as well as pushed.
    uint32_t state = parts[Direction];
    if (!Enabled) state |= DFCS_INACTIVE;
    if (Pushed) state |= DFCS_PUSHED | DFCS_FLAT;
    TRect r = R;
    // DrawFrameControl is given a copy because it takes a non-const rectangle.
    DrawFrameControl(Canvas()->Handle(), &r, DFC_SCROLL, state);
}

void TArrowBar::DrawFlatButton(TRect R, TRBDirection Direction, bool Pushed, bool Enabled) {
    TCanvas& canvas = *Canvas();
    // The side facing the track is left open, so the button joins the track without a line.
    const uint8_t sides = sdAll & ~OppositeSide(Direction);
    if (!Enabled) {
        DrawSides(canvas, R, FShadowColor, sides);
        FillSolid(canvas, R, FButtonColor);
        // Disabled look: a highlight arrow one pixel down and right, then a shadow arrow over it,
        // giving an embossed arrow.
        R = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
        const TRect moved{R.Left + 1, R.Top + 1, R.Right + 1, R.Bottom + 1};
        DrawArrow(canvas, moved, Direction, FHighLightColor);
        DrawArrow(canvas, R, Direction, FShadowColor);
        return;
    }
    DrawSides(canvas, R, FBorderColor, sides);
    if (Pushed) {
        FillSolid(canvas, R, FButtonColor);
        // Moved down and right by one pixel, then shrunk by one: the arrow sinks in.
        R = {R.Left + 2, R.Top + 2, R.Right, R.Bottom};
    } else {
        // Raised look: a highlight on the top and left, a shadow on the bottom and right; the
        // bevel shrinks R before the fill.
        DrawBevel(canvas, R, FHighLightColor, FShadowColor, true);
        FillSolid(canvas, R, FButtonColor);
    }
    DrawArrow(canvas, R, Direction, FBorderColor);
}

void TArrowBar::DoDrawTrack(TRect R, TRBDirection Direction, bool Pushed, bool Enabled, bool) {
    if (IsEmpty(R)) return;
    if (FStyle == rbsMac) {
        DrawFlatTrack(R, Direction, Pushed, Enabled);
        return;
    }
    if (Pushed)
        FillSolid(*Canvas(), R, clWindowFrame);
    else
        CheckerFill(*Canvas(), R, clBtnHighlight, Color());
}

void TArrowBar::DrawFlatTrack(TRect R, TRBDirection Direction, bool Pushed, bool Enabled) {
    TCanvas& canvas = *Canvas();
    // Every side but the one towards the handle.
    const uint8_t sides = sdAll & ~OppositeSide(Direction);
    DrawSides(canvas, R, Enabled ? FBorderColor : FShadowColor, sides);
    if (Pushed) {
        // A pressed flat track fills with the border colour inside its lines.
        FillSolid(canvas, R, FBorderColor);
        return;
    }
    if (!Enabled) {
        FillSolid(canvas, R, FButtonColor);
        return;
    }
    // An inner shadow colour: the highlight blended about halfway with the control's colour, then
    // 32/255 of the border colour mixed in.
    const TColor shade = BlendColors(FBorderColor, BlendColors(FHighLightColor, Color(), 127), 32);
    uint8_t shadeSides = 0;
    // The shadow lies only on sides that are not open toward the handle: left and top for the
    // first part; for the last part, top only when horizontal and left only when vertical.
    switch (Direction) {
    case drLeft:
    case drUp:
        shadeSides = sdLeft | sdTop;
        break;
    case drRight:
        shadeSides = sdTop;
        break;
    case drDown:
        shadeSides = sdLeft;
        break;
    }
    DrawSides(canvas, R, shade, shadeSides);
    if (FBackgnd == bgPattern)
        CheckerFill(canvas, R, FHighLightColor, Color());
    else
        FillSolid(canvas, R, Color());
}

void TArrowBar::DoDrawHandle(TRect R, bool Horz, bool Pushed, bool) {
    if (IsEmpty(R)) return;
    if (FStyle == rbsMac) {
        DrawFlatHandle(R, Horz, Pushed);
        return;
    }
    DrawEdge(Canvas()->Handle(), &R, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
}

void TArrowBar::DrawFlatHandle(TRect R, bool Horz, bool Pushed) {
    TCanvas& canvas = *Canvas();
    // Lighter and darker shades of the handle colour, each channel moved by 24, for the bevel and
    // the grip marks.
    const TColor hi = LightenColor(FHandleColor, 24);
    const TColor lo = LightenColor(FHandleColor, -24);
    canvas.Brush()->SetColor(FBorderColor);
    canvas.FrameRect(R);
    // Inside the one-pixel frame: a pushed handle swaps to a darker top-left for a sunken bevel.
    R = {R.Left + 1, R.Top + 1, R.Right - 1, R.Bottom - 1};
    if (Pushed)
        DrawBevel(canvas, R, lo, FHandleColor, true);
    else
        DrawBevel(canvas, R, hi, BlendColors(FBorderColor, FHandleColor, 96), true);
    FillSolid(canvas, R, FHandleColor);
    if (!FShowHandleGrip) return;
    // A pushed handle moves its grip one pixel down and right, like the pushed arrow.
    if (Pushed) R = {R.Left + 1, R.Top + 1, R.Right + 1, R.Bottom + 1};
    const int32_t inner = Horz ? R.Right - R.Left : R.Bottom - R.Top;
    // Four marks (i = 0..3) when the inside is longer than 10 pixels, otherwise the middle two (i
    // = 1..2).
    const int32_t first = inner > 10 ? 0 : 1;
    const int32_t last = inner > 10 ? 3 : 2;
    for (int32_t i = first; i <= last; ++i) {
        TRect mark;
        if (Horz) {
            // Marks are 2 pixels wide on a 3-pixel pitch from centre - 5. Around a centre of 50,
            // four marks start at 45, 48, 51 and 54.
            const int32_t x = (R.Left + R.Right) / 2 - 5 + 3 * i;
            mark = {x, R.Top + 1, x + 2, R.Bottom - 1};
        } else {
            const int32_t y = (R.Top + R.Bottom) / 2 - 5 + 3 * i;
            mark = {R.Left + 1, y, R.Right - 1, y + 2};
        }
        DrawBevel(canvas, mark, hi, lo, false);
    }
}

// ---- TCustomRangeBar ---------------------------------------------------------------------

TCustomRangeBar::TCustomRangeBar(TComponent* AOwner) : TArrowBar(AOwner) {
    // Here, before any window is set, the effective window is the bar's length in pixels.
    FEffectiveWindow = WindowFor(Kind() == sbHorizontal ? Width() : Height());
}

int32_t TCustomRangeBar::WindowFor(int32_t Length) const {
    // A window of 0 means the visible span equals the bar's length: on a 200-wide horizontal bar
    // it is 200.
    return FWindow > 0 ? FWindow : Length;
}

bool TCustomRangeBar::DrawEnabled() {
    // Nothing is drawn as active, and nothing scrolls, unless the window is smaller than the
    // range.
    return Enabled() && FEffectiveWindow < FRange;
}

// The same length as GetTrackBoundary, the length along the bar between the buttons.
int32_t TCustomRangeBar::TrackLength() {
    return BarLength() - 2 * GetButtonSize();
}

bool TCustomRangeBar::MinimumHandle(int32_t Track) const {
    // The same test GetHandleRect uses to decide whether the handle is held at its minimum size.
    return Round(double(Track) * FEffectiveWindow / FRange) < MinHandleSize;
}

TRect TCustomRangeBar::GetHandleRect() {
    const int32_t track = TrackLength();
    // A track of MinHandleSize or less shows no handle.
    if (track <= MinHandleSize) return {};
    TRect r = GetTrackBoundary();
    int32_t offset = 0;
    int32_t size = track;
    // Without anything to scroll, the handle fills the whole track, though Paint does not draw it
    // then.
    if (FRange > FEffectiveWindow) {
        // The handle's length is the window's share of the track: track 68, window 50, range 200
        // gives round(17.0) = 17.
        size = static_cast<int32_t>(Round(double(track) * FEffectiveWindow / FRange));
        if (size < MinHandleSize) {
            size = MinHandleSize;
            // A minimum handle moves over the track less its size. With track 68, range 200 and
            // window 10, position 190 gives round(51 * 190 / 190) = 51, so the handle ends at the
            // track's end.
            offset = static_cast<int32_t>(
                Round(double(track - MinHandleSize) * FPosition / (FRange - FEffectiveWindow)));
        } else {
            // Otherwise the offset keeps the ratio: track 68, position 60, range 200 gives
            // round(20.4) = 20.
            offset = static_cast<int32_t>(Round(double(track) * FPosition / FRange));
        }
    }
    if (Kind() == sbHorizontal) {
        r.Left += offset;
        r.Right = r.Left + size;
    } else {
        r.Top += offset;
        r.Bottom = r.Top + size;
    }
    return r;
}

void TCustomRangeBar::AdjustPosition() {
    // The position is kept within 0 .. range - window. When the window exceeds the range, the
    // first clamp goes negative and the second then sets 0.
    if (FPosition > FRange - FEffectiveWindow) FPosition = float(FRange - FEffectiveWindow);
    if (FPosition < 0) FPosition = 0;
}

void TCustomRangeBar::SetPosition(float Value) {
    // The change is reported only if the clamped position differs from the old one, so a push past
    // an end is silent.
    if (Value == FPosition) return;
    const float old = FPosition;
    FPosition = Value;
    AdjustPosition();
    if (FPosition == old) return;
    Invalidate();
    DoChange();
}

void TCustomRangeBar::SetRange(int32_t Value) {
    SetParams(Value, FWindow);
}

void TCustomRangeBar::SetWindow(int32_t Value) {
    SetParams(FRange, Value);
}

void TCustomRangeBar::CentreAt(float Fraction) {
    // Puts the centre of the window at Fraction of the range: range 400, fraction 0.5 and window
    // 50 give 175.
    FPosition = FRange * Fraction - FEffectiveWindow * 0.5f;
}

void TCustomRangeBar::SetParams(int32_t NewRange, int32_t NewWindow) {
    // Negative values count as 0. The early return compares the new window with the effective
    // window.
    NewRange = std::max(NewRange, 0);
    NewWindow = std::max(NewWindow, 0);
    if (NewRange == FRange && NewWindow == FEffectiveWindow) return;
    const int32_t oldWindow = FEffectiveWindow;
    const int32_t oldRange = FRange;
    FRange = NewRange;
    FWindow = NewWindow;
    FEffectiveWindow = WindowFor(Kind() == sbHorizontal ? Width() : Height());
    // A centred bar keeps the window's centre at the same fraction of the range. Range 200, window
    // 50, position 75 has its centre at 0.5; a new range of 400 moves the position to 175.
    if (FCentered && FRange > FEffectiveWindow) {
        const float c = oldRange > oldWindow && oldRange != 0
                            ? (oldWindow * 0.5f + FPosition) / float(oldRange)
                            : 0.5f;
        CentreAt(c);
    }
    AdjustPosition();
    Invalidate();
}

void TCustomRangeBar::Resize() {
    const int32_t oldWindow = FEffectiveWindow;
    // Only a window of 0 follows the bar's size, since it then equals the length in pixels.
    FEffectiveWindow = WindowFor(Kind() == sbHorizontal ? Width() : Height());
    if (FCentered && FRange > FEffectiveWindow) {
        // The old fraction uses the unchanged range, so a centred bar keeps its centre across
        // resizes.
        const float c = oldWindow < FRange && FRange != 0
                            ? (oldWindow * 0.5f + FPosition) / float(FRange)
                            : 0.5f;
        CentreAt(c);
    }
    AdjustPosition();
    TArrowBar::Resize();
}

void TCustomRangeBar::Step() {
    const TRepeatStep step = RepeatStep();
    if (step.Sign == 0) return;
    const float old = FPosition;
    // A page step moves by the window, a small step by FIncrement.
    SetPosition(FPosition + step.Sign * (step.Large ? FEffectiveWindow : FIncrement));
    // A small step that cannot move, at either end, ends the repeat, which hands the timer to hot
    // tracking.
    if (!step.Large && FPosition == old) StopDragTracking();
}

void TCustomRangeBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // Nothing to scroll: the press is ignored altogether.
    if (FEffectiveWindow >= FRange) return;
    TArrowBar::MouseDown(Button, Shift, X, Y);
    if (DragZone() != zHandle) return;
    // Dragging the handle needs no repeat, so the timer goes to hot tracking, and the drag starts
    // from the position at the press.
    StopDragTracking();
    FPosBeforeDrag = FPosition;
}

void TCustomRangeBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TArrowBar::MouseMove(Shift, X, Y);
    if (DragZone() != zHandle || FRange <= FEffectiveWindow) return;
    // The drag uses the track length the handle was laid out on, so the handle stays under
    // the mouse; a handle of the minimum size moves over the track less its size.
    const int32_t track = TrackLength();
    // Distance along the bar from the press point, in pixels.
    const float d = float(AlongBar(X, Y) - AlongBar(PressX(), PressY()));
    float delta;
    if (MinimumHandle(track))
        delta = (FRange - FEffectiveWindow) * d / float(std::max(track - MinHandleSize, 1));
    else
        delta = FRange * d / float(std::max(track, 1));
    // Marks the change as user-made for OnUserChange.
    FGenChange = true;
    SetPosition(FPosBeforeDrag + delta);
    FGenChange = false;
}

bool TCustomRangeBar::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, int32_t MouseX,
                                   int32_t MouseY) {
    if (!TArrowBar::DoMouseWheel(Shift, WheelDelta, MouseX, MouseY))
        SetPosition(FPosition + FIncrement * WheelDelta / 120.0f);
    return true;
}

// ---- TCustomGaugeBar ---------------------------------------------------------------------

TCustomGaugeBar::TCustomGaugeBar(TComponent* AOwner) : TArrowBar(AOwner) {}

int32_t TCustomGaugeBar::EffectiveHandleSize(int32_t Track) {
    // With no size set, the handle is square to the bar's thickness. It is always at least one
    // pixel shorter than the track (a 10-long track gives 9) and never negative.
    int32_t size = FHandleSize != 0 ? FHandleSize : BarThickness();
    if (Track - size <= 0) size = Track - 1;
    return std::max(size, 0);
}

TRect TCustomGaugeBar::GetHandleRect() {
    TRect r = GetTrackBoundary();
    const bool horz = Kind() == sbHorizontal;
    const int32_t track = horz ? r.Right - r.Left : r.Bottom - r.Top;
    const int32_t size = EffectiveHandleSize(track);
    const int32_t start = static_cast<int32_t>(
        Round(double(track - size) * (FPosition - FMin) / std::max(FMax - FMin, 1)));
    if (horz) {
        r.Left += start;
        r.Right = r.Left + size;
    } else {
        r.Top += start;
        r.Bottom = r.Top + size;
    }
    return r;
}

void TCustomGaugeBar::SetPosition(int32_t Value) {
    // The position always stays within FMin..FMax; only a real change repaints and reports.
    Value = std::clamp(Value, FMin, FMax);
    if (Value == FPosition) return;
    FPosition = Value;
    Invalidate();
    DoChange();
}

void TCustomGaugeBar::AdjustPosition() {
    // Re-clamps the position after the limits change. This may fire DoChange.
    SetPosition(FPosition);
}

void TCustomGaugeBar::SetMin(int32_t Value) {
    // Outside loading, the minimum stays below the maximum: with a maximum of 10, SetMin(15)
    // stores 9. While loading, the limits may arrive in any order.
    if (!InState(csLoading) && Value >= FMax) Value = FMax - 1;
    if (Value == FMin) return;
    FMin = Value;
    AdjustPosition();
    Invalidate();
}

void TCustomGaugeBar::SetMax(int32_t Value) {
    if (!InState(csLoading) && Value <= FMin) Value = FMin + 1;
    if (Value == FMax) return;
    FMax = Value;
    AdjustPosition();
    Invalidate();
}

void TCustomGaugeBar::SetLargeChange(int32_t Value) {
    // Steps are at least one unit, so a repeat always asks to move.
    FLargeChange = std::max(Value, 1);
}

void TCustomGaugeBar::SetSmallChange(int32_t Value) {
    FSmallChange = std::max(Value, 1);
}

void TCustomGaugeBar::SetHandleSize(int32_t Value) {
    // Negative sizes count as 0, which means square to the bar's thickness.
    Value = std::max(Value, 0);
    if (Value == FHandleSize) return;
    FHandleSize = Value;
    Invalidate();
}

void TCustomGaugeBar::Step() {
    const TRepeatStep step = RepeatStep();
    if (step.Sign == 0) return;
    const int32_t old = FPosition;
    SetPosition(FPosition + step.Sign * (step.Large ? FLargeChange : FSmallChange));
    // As for the range bar, a small step blocked at either end stops the repeat.
    if (!step.Large && FPosition == old) StopDragTracking();
}

void TCustomGaugeBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TArrowBar::MouseDown(Button, Shift, X, Y);
    if (DragZone() != zHandle) return;
    StopDragTracking();
    FPosBeforeDrag = float(FPosition);
}

void TCustomGaugeBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TArrowBar::MouseMove(Shift, X, Y);
    if (DragZone() != zHandle) return;
    const TRect t = GetTrackBoundary();
    const int32_t track = Kind() == sbHorizontal ? t.Right - t.Left : t.Bottom - t.Top;
    const int32_t free = std::max(track - EffectiveHandleSize(track), 1);
    // Pixels become units over the space the handle can travel: range 0..100, track 68 and handle
    // 16 give 52 free pixels, so 26 pixels move 50 units.
    const float d = float(AlongBar(X, Y) - AlongBar(PressX(), PressY())) * (FMax - FMin) / free;
    FGenChange = true;
    // The drag is measured from the position at the press and rounded to whole units.
    SetPosition(static_cast<int32_t>(Round(FPosBeforeDrag + d)));
    FGenChange = false;
}

bool TCustomGaugeBar::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, int32_t MouseX,
                                   int32_t MouseY) {
    if (!TArrowBar::DoMouseWheel(Shift, WheelDelta, MouseX, MouseY))
        SetPosition(FPosition + FSmallChange * WheelDelta / 120);
    return true;
}

// ---- TArrowBarAccess ---------------------------------------------------------------------

template <class SetterT> void TArrowBarAccess::ForBoth(SetterT Setter) {
    // Each setter goes to the master and the slave bar, skipping either when it is null, so both
    // bars stay alike.
    if (FMaster != nullptr) Setter(*FMaster);
    if (FSlave != nullptr) Setter(*FSlave);
}

void TArrowBarAccess::SetColor(TColor Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetColor(Value); });
}

void TArrowBarAccess::SetBackgnd(TRBBackgnd Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetBackgnd(Value); });
}

void TArrowBarAccess::SetButtonSize(int32_t Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetButtonSize(Value); });
}

void TArrowBarAccess::SetHandleColor(TColor Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetHandleColor(Value); });
}

void TArrowBarAccess::SetButtonColor(TColor Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetButtonColor(Value); });
}

void TArrowBarAccess::SetHighLightColor(TColor Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetHighLightColor(Value); });
}

void TArrowBarAccess::SetShadowColor(TColor Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetShadowColor(Value); });
}

void TArrowBarAccess::SetBorderColor(TColor Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetBorderColor(Value); });
}

void TArrowBarAccess::SetShowArrows(bool Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetShowArrows(Value); });
}

void TArrowBarAccess::SetShowHandleGrip(bool Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetShowHandleGrip(Value); });
}

void TArrowBarAccess::SetStyle(TRBStyle Value) {
    ForBoth([&](TArrowBar& Bar) { Bar.SetStyle(Value); });
}

} // namespace raster
