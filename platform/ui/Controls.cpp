// Controls: bounds, alignment, message dispatch, windows made on demand and painting.
#include "platform/ui/Controls.h"

#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/WinUser.h"

#include <algorithm>

namespace {

// Capture and focus are kept here for the whole process as window handles. GetCapture, SetCapture,
// GetFocus and ChangeFocus read and write only these variables.
HWND CaptureWnd = nullptr;
HWND FocusWnd = nullptr;
// The window-less control holding the capture through its parent's window.
TControl* CaptureControl = nullptr;

// Moves the keyboard focus, telling the window that loses it and the one that gets it.
void ChangeFocus(HWND Wnd) {
    // The new focus is stored before either message is sent, so handlers of WM_KILLFOCUS and
    // WM_SETFOCUS already see it through GetFocus. Each message carries the other window's handle
    // in WParam.
    if (Wnd == FocusWnd) return;
    HWND old = FocusWnd;
    FocusWnd = Wnd;
    if (old != nullptr) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(Wnd), 0);
    if (Wnd != nullptr) SendMessage(Wnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

} // namespace

namespace platform::detail {
// A loss clears the focus only while that window still holds it. A late loss notice from a window
// already replaced by another changes nothing.
void FocusChanged(HWND Wnd, bool Gained) {
    if (Gained)
        ChangeFocus(Wnd);
    else if (FocusWnd == Wnd)
        ChangeFocus(nullptr);
}
} // namespace platform::detail

// Maps the MK_ flags of a mouse message to the shift set. Alt has no such flag, so it is read from
// the key state, where a negative value means the key is down.
TShiftState KeysToShiftState(WPARAM Keys) {
    TShiftState s = 0;
    if (Keys & MK_SHIFT) s |= ssShift;
    if (Keys & MK_CONTROL) s |= ssCtrl;
    if (Keys & MK_LBUTTON) s |= ssLeft;
    if (Keys & MK_RBUTTON) s |= ssRight;
    if (Keys & MK_MBUTTON) s |= ssMiddle;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

TShiftState KeyboardShiftState() {
    TShiftState s = 0;
    // Reads the current keyboard state rather than message flags, for key messages that carry
    // none.
    if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
    return s;
}

TControl* FindDragTarget(TPoint Pos, bool AllowDisabled) {
    // Finds the window under the screen point. A point over no known window gives nil; otherwise
    // the point is turned into that window's client coordinates and the child there is chosen, or
    // the window itself.
    HWND wnd = WindowFromPoint(Pos);
    TWinControl* window = platform::detail::FindControl(wnd);
    if (window == nullptr) return nullptr;
    window->ScreenToClient(Pos.X, Pos.Y);
    TControl* child = window->ControlAtPos(Pos, AllowDisabled);
    return child != nullptr ? child : window;
}

HWND GetCapture() {
    return CaptureWnd;
}

// Capturing a window always clears the window-less holder. SetMouseCapture records one afterwards
// when a window-less control captures.
HWND SetCapture(HWND Wnd) {
    HWND old = CaptureWnd;
    CaptureWnd = Wnd;
    CaptureControl = nullptr;
    return old;
}

bool ReleaseCapture() {
    // Always succeeds.
    CaptureWnd = nullptr;
    CaptureControl = nullptr;
    return true;
}

HWND GetFocus() {
    return FocusWnd;
}

// ---- TControl ------------------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
    // Perform goes through WindowProc, so replacing it intercepts every message before WndProc.
    WindowProc = [this](TMessage& Message) { WndProc(Message); };
}

TControl::~TControl() {
    Destroying();
    // Clears the capture record so it never points at a deleted control.
    if (CaptureControl == this) CaptureControl = nullptr;
    if (FParent != nullptr) FParent->RemoveControl(this);
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    // Negative sizes become 0. For example, SetBounds(0, 0, -5, 10) stores width 0.
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // Unchanged bounds return here, which also ends the Realign to SetBounds round trip once every
    // aligned child is in place.
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
    const bool resized = AWidth != FWidth || AHeight != FHeight;
    // A top-level window hears of its new place before it takes it.
    if (auto* window = dynamic_cast<TWinControl*>(this);
        window != nullptr && FParent == nullptr && window->HandleAllocated()) {
        // Perform is synchronous, so the address of the local stays valid. The bounds stored below
        // are the arguments as given.
        WINDOWPOS pos{window->Handle(), nullptr, ALeft, ATop, AWidth, AHeight, 0};
        Perform(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    }
    // The old area is invalidated before the fields change; BoundsChanged invalidates the new one.
    if (FParent != nullptr && FVisible) FParent->Invalidate();
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    BoundsChanged(resized);
    // An aligned child that is moved or sized makes the parent lay it out again.
    if (FParent != nullptr && FAlign != alNone) FParent->Realign();
}

void TControl::BoundsChanged(bool Resized) {
    if (FParent != nullptr && FVisible) FParent->Invalidate();
    // Resize is held back while the component is loading.
    if (Resized && !InState(csLoading)) Resize();
}

// A window-less control has no border, so its client area is its whole size.
int32_t TControl::ClientWidth() {
    return FWidth;
}

int32_t TControl::ClientHeight() {
    return FHeight;
}

void TControl::SetClientSize(int32_t AWidth, int32_t AHeight) {
    // Adds the non-client part to the requested client size. For example, width 100 with client
    // width 96 and SetClientSize(200, …) gives width 204.
    SetBounds(FLeft, FTop, FWidth - ClientWidth() + AWidth, FHeight - ClientHeight() + AHeight);
}

void TControl::ClientOrigin(int32_t& X, int32_t& Y) {
    // Sums Left and Top up through the parents. A window parent also adds its border through its
    // own override.
    X = FLeft;
    Y = FTop;
    if (FParent != nullptr) {
        int32_t px, py;
        FParent->ClientOrigin(px, py);
        X += px;
        Y += py;
    }
}

void TControl::ClientToScreen(int32_t& X, int32_t& Y) {
    int32_t ox, oy;
    ClientOrigin(ox, oy);
    X += ox;
    Y += oy;
}

void TControl::ScreenToClient(int32_t& X, int32_t& Y) {
    int32_t ox, oy;
    ClientOrigin(ox, oy);
    X -= ox;
    Y -= oy;
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == FParent) return;
    // Only a control parenting itself is rejected here.
    if (AParent == this) throw EComponentError(u"A control cannot have itself as its parent");
    // Detaches from the old parent first. InsertControl sets FParent and may recreate the window.
    if (FParent != nullptr) FParent->RemoveControl(this);
    if (AParent != nullptr) AParent->InsertControl(this);
}

void TControl::SetAlign(TAlign Value) {
    if (Value == FAlign) return;
    FAlign = Value;
    if (FParent != nullptr) FParent->Realign();
}

void TControl::SetVisible(bool Value) {
    if (Value == FVisible) return;
    // VisibleChanging runs while the old value is still stored. CM_VISIBLECHANGED carries the new
    // value in WParam.
    VisibleChanging();
    FVisible = Value;
    Perform(CM_VISIBLECHANGED, Value ? 1 : 0, 0);
    if (FParent != nullptr) {
        FParent->Invalidate();
        if (FAlign != alNone) FParent->Realign();
    }
}

bool TControl::Showing() {
    // True only when this control and every parent are visible.
    for (TControl* c = this; c != nullptr; c = c->FParent)
        if (!c->FVisible) return false;
    return true;
}

void TControl::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    // Dispatch turns CM_COLORCHANGED into a repaint.
    Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetCursor(TCursor Value) {
    FCursor = Value;
}

bool TControl::MouseCapture() {
    auto* window = dynamic_cast<TWinControl*>(this);
    // A window-less control holds the capture only as CaptureControl. A window holds it when its
    // handle has the capture and no window-less child holds it through that handle;
    // HandleAllocated is checked first so asking never creates a window.
    if (window == nullptr) return CaptureControl == this;
    return window->HandleAllocated() && GetCapture() == window->Handle() &&
           CaptureControl == nullptr;
}

void TControl::SetMouseCapture(bool Value) {
    TWinControl* owner = dynamic_cast<TWinControl*>(this);
    // A window-less control captures through its parent's window; without a parent nothing
    // happens.
    if (owner == nullptr) owner = FParent;
    if (owner == nullptr || MouseCapture() == Value) return;
    if (Value) {
        SetCapture(owner->Handle());
        // Recorded after SetCapture, which clears CaptureControl.
        if (owner != this) CaptureControl = this;
    } else {
        // Releasing drops any capture, including one held by another control.
        ReleaseCapture();
    }
}

LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
    // The result starts at 0 and is whatever the handlers leave in it.
    TMessage message{Msg, WParam, LParam, 0};
    WindowProc(message);
    return message.Result;
}

void TControl::WndProc(TMessage& Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Capture starts on the press, before Dispatch, so a drag that leaves the control keeps
        // reaching it. csClicked marks the press so the matching release can raise Click.
        if (ControlStyle & csCaptureMouse) SetMouseCapture(true);
        if (ControlStyle & csClickEvents) FControlState |= csClicked;
        break;
    case WM_LBUTTONUP:
        if (ControlStyle & csCaptureMouse) SetMouseCapture(false);
        break;
    default:
        break;
    }
    Dispatch(Message);
}

void TControl::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
        HandleMouseButton(Message, mbLeft, true, false);
        break;
    case WM_LBUTTONDBLCLK:
        HandleMouseButton(Message, mbLeft, true, true);
        break;
    case WM_LBUTTONUP:
        HandleMouseButton(Message, mbLeft, false, false);
        break;
    case WM_RBUTTONDOWN:
        HandleMouseButton(Message, mbRight, true, false);
        break;
    case WM_RBUTTONDBLCLK:
        HandleMouseButton(Message, mbRight, true, true);
        break;
    case WM_RBUTTONUP: {
        HandleMouseButton(Message, mbRight, false, false);
        // The release of the right button asks for the context menu, as the system's default
        // handling of the message does.
        int32_t x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
        ClientToScreen(x, y);
        Perform(WM_CONTEXTMENU, 0, MAKELPARAM(x, y));
        break;
    }
    case WM_CONTEXTMENU:
        ContextMenu(Message);
        break;
    case WM_MBUTTONDOWN:
        HandleMouseButton(Message, mbMiddle, true, false);
        break;
    case WM_MBUTTONDBLCLK:
        HandleMouseButton(Message, mbMiddle, true, true);
        break;
    case WM_MBUTTONUP:
        HandleMouseButton(Message, mbMiddle, false, false);
        break;
    case WM_MOUSEMOVE:
        HandleMouseMove(Message);
        break;
    case WM_MOUSEWHEEL:
        // The key flags are the low word of WParam and the delta its high word. A wheel turn that
        // no handler takes goes to DefaultHandler and on to the parent.
        if (DoMouseWheel(KeysToShiftState(LOWORD(Message.WParam)),
                         GET_WHEEL_DELTA_WPARAM(Message.WParam), GET_X_LPARAM(Message.LParam),
                         GET_Y_LPARAM(Message.LParam)))
            Message.Result = 1;
        else
            DefaultHandler(Message);
        break;
    case CM_COLORCHANGED:
        Invalidate();
        break;
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
        // The parent hears of it too, with the control that the mouse entered or left.
        if (FParent != nullptr)
            FParent->Perform(Message.Msg, 0,
                             Message.LParam != 0 ? Message.LParam : reinterpret_cast<LPARAM>(this));
        break;
    default:
        DefaultHandler(Message);
        break;
    }
}

void TControl::SetPopupMenu(TPopupMenu* Value) {
    if (Value == FPopupMenu) return;
    // The free notification keeps FPopupMenu from pointing at a freed menu; Notification clears
    // it.
    if (FPopupMenu != nullptr) FPopupMenu->RemoveFreeNotification(this);
    FPopupMenu = Value;
    if (Value != nullptr) Value->FreeNotification(this);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// Shows the control's popup menu at the point, or hands the request to the parent.
void TControl::ContextMenu(TMessage& Message) {
    // With no menu, or AutoPopup off, the request climbs to the parent, and the parent's result
    // becomes this control's.
    if (FPopupMenu != nullptr && FPopupMenu->AutoPopup) {
        FPopupMenu->PopupComponent = this;
        FPopupMenu->Popup(GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
        Message.Result = 1;
    } else if (FParent != nullptr) {
        Message.Result = FParent->Perform(WM_CONTEXTMENU, Message.WParam, Message.LParam);
    }
}

// Every other message the control does not handle is dropped here with Result unchanged.
void TControl::DefaultHandler(TMessage& Message) {
    // A wheel notch nobody took goes on to the parent, as the system's default does.
    if (Message.Msg == WM_MOUSEWHEEL && FParent != nullptr)
        Message.Result = FParent->Perform(Message.Msg, Message.WParam, Message.LParam);
}

void TControl::HandleMouseButton(TMessage& Message, TMouseButton Button, bool Down, bool Double) {
    TShiftState shift = KeysToShiftState(Message.WParam);
    const int32_t x = GET_X_LPARAM(Message.LParam);
    const int32_t y = GET_Y_LPARAM(Message.LParam);
    if (!Down) {
        // Click needs a press marked csClicked and a release inside the bounds. For example, with
        // width 50, a release at x 50 is outside and raises no Click. Click runs before MouseUp.
        if (Button == mbLeft && (FControlState & csClicked) != 0) {
            FControlState &= ~csClicked;
            if (x >= 0 && y >= 0 && x < FWidth && y < FHeight) Click();
        }
        MouseUp(Button, shift, x, y);
        return;
    }
    // A double click raises DblClick before MouseDown, and MouseDown gets ssDouble in its shift
    // set.
    if (Double) {
        shift |= ssDouble;
        if (Button == mbLeft) DblClick();
    }
    MouseDown(Button, shift, x, y);
}

void TControl::HandleMouseMove(TMessage& Message) {
    MouseMove(KeysToShiftState(Message.WParam), GET_X_LPARAM(Message.LParam),
              GET_Y_LPARAM(Message.LParam));
}

// MouseDown, MouseMove, MouseUp, Click, DblClick and Resize only raise their events. Overrides
// call through to keep the events working.
void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TControl::Resize() {
    if (OnResize) OnResize(this);
}

bool TControl::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, int32_t MouseX, int32_t MouseY) {
    // OnMouseWheel is asked first. Only if it leaves handled false does the directional event run.
    // A delta of 0 runs neither.
    bool handled = false;
    if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MouseX, MouseY, handled);
    if (!handled) {
        if (WheelDelta < 0 && OnMouseWheelDown)
            OnMouseWheelDown(this, Shift, MouseX, MouseY, handled);
        else if (WheelDelta > 0 && OnMouseWheelUp)
            OnMouseWheelUp(this, Shift, MouseX, MouseY, handled);
    }
    return handled;
}

void TControl::Invalidate() {
    // A window-less control asks its parent to repaint its own area. It does nothing while hidden
    // or unparented.
    if (FParent != nullptr && FVisible)
        FParent->InvalidateRect(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
}

void TControl::Update() {
    // A window-less control has no surface of its own, so its parent paints it.
    if (FParent != nullptr) FParent->Update();
}

void TControl::Repaint() {
    Invalidate();
    Update();
}

// ---- TWinControl ---------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner)
    : TControl(AOwner), FWindow(std::make_unique<platform::detail::TNativeWindow>(this)) {}

TWinControl::~TWinControl() {
    Destroying();
    // The order matters: unlink from the parent, then destroy the windows of this control and its
    // children, then remove the children.
    if (FParent != nullptr) FParent->RemoveControl(this);
    if (FHandleAllocated) DestroyHandle();
    while (!FControls.empty()) {
        TControl* child = FControls.back();
        // Removed before any delete, so the child's destructor finds no parent to call back.
        RemoveControl(child);
        // A child with an owner goes with its owner; one without belongs to its parent.
        if (child->Owner() == nullptr) delete child;
    }
    if (GetCapture() == FWindow->Handle) ReleaseCapture();
    if (GetFocus() == FWindow->Handle) platform::detail::FocusChanged(FWindow->Handle, false);
    // The handle value outlives DestroyWnd and is registered only once, in the first CreateWnd. It
    // is unregistered only here, so the handle never maps to a deleted control.
    if (FWindow->Handle != nullptr) platform::detail::UnregisterWindow(FWindow->Handle);
}

HWND TWinControl::Handle() {
    // The window is made on demand, parents first.
    HandleNeeded();
    return FWindow->Handle;
}

void TWinControl::HandleNeeded() {
    if (FHandleAllocated) return;
    if (FParent != nullptr) FParent->HandleNeeded();
    CreateHandle();
}

void TWinControl::CreateHandle() {
    if (FHandleAllocated) return;
    platform::detail::StartWindowLayer();
    CreateWnd();
    FHandleAllocated = true;
    // The -1 sizes make the SendSize below always send the first WM_SIZE. The flag is set before
    // the children are made, so their CreateParams can take this handle.
    FLastClientWidth = FLastClientHeight = -1;
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->CreateHandle();
    Realign();
    SendSize();
}

void TWinControl::DestroyHandle() {
    if (!FHandleAllocated) return;
    // Children's windows go first, since they live inside this one.
    for (TControl* child : FControls)
        if (auto* win = dynamic_cast<TWinControl*>(child)) win->DestroyHandle();
    DestroyWnd();
    FHandleAllocated = false;
}

void TWinControl::RecreateWnd() {
    if (!FHandleAllocated) return;
    // FRecreating marks the destroy step of a recreation.
    FRecreating = true;
    DestroyHandle();
    FRecreating = false;
    CreateHandle();
}

void TWinControl::CreateParams(TCreateParams& Params) {
    Params = TCreateParams{};
    Params.Style = WS_CHILD | WS_CLIPSIBLINGS;
    if (TabStop) Params.Style |= WS_TABSTOP;
    if (!Enabled()) Params.Style |= WS_DISABLED;
    if (Visible()) Params.Style |= WS_VISIBLE;
    Params.X = Left();
    Params.Y = Top();
    Params.Width = Width();
    Params.Height = Height();
    // Reading the parent's Handle creates the parent's window if it has none.
    if (FParent != nullptr)
        Params.WndParent = FParent->Handle();
    else
        Params.WndParent = FParentWindow;
    Params.WindowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
}

void TWinControl::CreateWnd() {
    TCreateParams params;
    CreateParams(params);
    // A control with neither a parent nor a parent window becomes a top-level window.
    if (FParent == nullptr && FParentWindow == nullptr) params.Style &= ~WS_CHILD;
    QWidget* parentWidget = nullptr;
    if (params.WndParent != nullptr) {
        platform::detail::TNativeWindow* parent =
            platform::detail::NativeWindowOf(params.WndParent);
        if (parent != nullptr) parentWidget = parent->ClientWidget();
    }
    // The handle stays the same across recreations, so registration happens only on the first
    // creation.
    const bool firstWindow = FWindow->Handle == nullptr;
    FWindow->Create(params, parentWidget);
    if (firstWindow) platform::detail::RegisterWindow(FWindow->Handle, this);
    // Sent after registration, so a handler that looks up the handle finds this control.
    Perform(WM_CREATE, 0, 0);
}

void TWinControl::DestroyWnd() {
    // WM_DESTROY goes out while the window still exists. Capture and focus are dropped before it
    // goes.
    Perform(WM_DESTROY, 0, 0);
    if (GetCapture() == FWindow->Handle) ReleaseCapture();
    if (GetFocus() == FWindow->Handle) platform::detail::FocusChanged(FWindow->Handle, false);
    FWindow->Destroy();
}

void TWinControl::SetParentWindow(HWND Value) {
    if (Value == FParentWindow) return;
    FParentWindow = Value;
    // Only a top-level control with a window needs a new one to move under the new parent window.
    if (FParent == nullptr && FHandleAllocated) RecreateWnd();
}

int32_t TWinControl::ClientWidth() {
    if (!FHandleAllocated) return Width();
    const auto& nc = FWindow->NonClient;
    // Takes the border off both sides, and the scroll bar width when a vertical bar is shown. For
    // example, width 100 with a 2-pixel border and no bar gives 96. The result never goes below 0.
    return std::max(0, Width() - 2 * nc.Border - (nc.VScroll ? GetSystemMetrics(SM_CXVSCROLL) : 0));
}

int32_t TWinControl::ClientHeight() {
    if (!FHandleAllocated) return Height();
    const auto& nc = FWindow->NonClient;
    return std::max(0,
                    Height() - 2 * nc.Border - (nc.HScroll ? GetSystemMetrics(SM_CYHSCROLL) : 0));
}

void TWinControl::ClientOrigin(int32_t& X, int32_t& Y) {
    TControl::ClientOrigin(X, Y);
    if (FHandleAllocated) {
        X += FWindow->NonClient.Border;
        Y += FWindow->NonClient.Border;
    }
}

TControl* TWinControl::Controls(int32_t Index) const {
    if (Index < 0 || Index >= ControlCount())
        throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
    return FControls[static_cast<size_t>(Index)];
}

void TWinControl::InsertControl(TControl* AControl) {
    // Nil and controls already here are ignored.
    if (AControl == nullptr || AControl->FParent == this) return;
    FControls.push_back(AControl);
    AControl->FParent = this;
    if (auto* win = dynamic_cast<TWinControl*>(AControl)) {
        if (FHandleAllocated) {
            // FParent is already set, so the recreated window is made under this one's client
            // widget. With no handle here, a child's window is destroyed and made again on demand.
            if (win->FHandleAllocated) win->RecreateWnd();
            win->CreateHandle();
        } else if (win->FHandleAllocated) {
            win->DestroyHandle();
        }
    }
    if (AControl->Align() != alNone) Realign();
    AControl->Invalidate();
}

void TWinControl::RemoveControl(TControl* AControl) {
    auto it = std::find(FControls.begin(), FControls.end(), AControl);
    if (it == FControls.end()) return;
    // Invalidated while still linked, since Invalidate needs the parent.
    AControl->Invalidate();
    // The form forgets a focused control that leaves it with this child.
    if (TForm* form = GetParentForm(this))
        for (TControl* c = form->FocusedControl(); c != nullptr; c = c->Parent())
            if (c == AControl) form->SetFocusedControl(nullptr);
    FControls.erase(it);
    AControl->FParent = nullptr;
    // Forgotten so no later enter or leave is sent to a control that left.
    if (FMouseControl == AControl) FMouseControl = nullptr;
    // The child's window lives inside this one's: it cannot outlive the link.
    if (auto* win = dynamic_cast<TWinControl*>(AControl)) win->DestroyHandle();
    // No layout is done for a parent that is being destroyed.
    if (AControl->Align() != alNone && !InState(csDestroying)) Realign();
}

void TWinControl::AlignControlsIn(int32_t& X, int32_t& Y, int32_t& W, int32_t& H, TAlign Which) {
    // One pass per alignment, in child order, each child taking its strip from the remaining area.
    // For example, client 200 by 100 with a top child 20 high puts it at (0, 0, 200, 20). A left
    // child 30 wide then gets (0, 20, 30, 80), and a client child gets (30, 20, 170, 80).
    for (TControl* c : FControls) {
        if (c->Align() != Which || !c->Visible()) continue;
        switch (Which) {
        case alTop:
            c->SetBounds(X, Y, W, c->Height());
            Y += c->Height();
            H -= c->Height();
            break;
        case alBottom:
            c->SetBounds(X, Y + H - c->Height(), W, c->Height());
            H -= c->Height();
            break;
        case alLeft:
            c->SetBounds(X, Y, c->Width(), H);
            X += c->Width();
            W -= c->Width();
            break;
        case alRight:
            c->SetBounds(X + W - c->Width(), Y, c->Width(), H);
            W -= c->Width();
            break;
        case alClient:
            c->SetBounds(X, Y, W, H);
            break;
        default:
            break;
        }
        // Keeps the remaining area non-negative when children take more than there is.
        W = std::max(W, 0);
        H = std::max(H, 0);
    }
}

void TWinControl::BringToFront() {
    if (FWindow->Frame != nullptr) FWindow->Frame->raise();
}

void TWinControl::SetPadding(const TPadding& Value) {
    FPadding = Value;
    Realign();
}

void TWinControl::Realign() {
    if (InState(csDestroying)) return;
    int32_t x = FPadding.Left, y = FPadding.Top;
    int32_t w = std::max(0, ClientWidth() - FPadding.Left - FPadding.Right);
    int32_t h = std::max(0, ClientHeight() - FPadding.Top - FPadding.Bottom);
    // Tops and bottoms go first and span the full width. Sides fit between them, and alClient
    // takes what is left.
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient})
        AlignControlsIn(x, y, w, h, a);
}

bool TWinControl::Focused() {
    return FHandleAllocated && GetFocus() == FWindow->Handle;
}

bool TWinControl::CanFocus() {
    // Only visibility and enablement up the parent chain are checked; a window not yet made can
    // still be focused.
    for (TControl* c = this; c != nullptr; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    return true;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw EComponentError(u"Cannot focus a disabled or invisible window");
    // Handle creates the window if needed. The bookkeeping focus, with its kill and set messages,
    // moves before the widget is focused.
    HWND wnd = Handle();
    platform::detail::FocusChanged(wnd, true);
    if (FWindow->Client != nullptr) FWindow->Client->setFocus(Qt::OtherFocusReason);
}

void TWinControl::SetCtl3D(bool Value) {
    if (Value == FCtl3D) return;
    FCtl3D = Value;
    // An explicit value stops the control from following its parent.
    ParentCtl3D = false;
}

void TWinControl::Invalidate() {
    // Sent as a message so overrides of WndProc see it. Dispatch invalidates the whole client
    // area.
    Perform(CM_INVALIDATE, 0, 0);
}

void TWinControl::InvalidateRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    // Empty or inverted rectangles are ignored. Right and Bottom are exclusive.
    if (FHandleAllocated && Right > Left && Bottom > Top)
        FWindow->InvalidateRegion(QRegion(Left, Top, Right - Left, Bottom - Top));
}

void TWinControl::Update() {
    if (FHandleAllocated) FWindow->PaintNow();
}

void TWinControl::SetCursor(TCursor Value) {
    TControl::SetCursor(Value);
    if (FWindow->Client != nullptr) FWindow->Client->setCursor(platform::detail::ToQtCursor(Value));
}

void TWinControl::BoundsChanged(bool Resized) {
    if (FHandleAllocated) {
        // With a window, the native layout follows the new bounds, and SendSize raises WM_SIZE,
        // which realigns and runs Resize, only when the client size actually changed.
        FWindow->Layout();
        SendSize();
    } else if (Resized && !InState(csLoading)) {
        Resize();
    }
    if (FParent != nullptr && Visible()) FParent->Invalidate();
}

void TWinControl::SetVisible(bool Value) {
    TControl::SetVisible(Value);
    if (FWindow->Frame != nullptr) FWindow->Frame->setVisible(Value);
}

void TWinControl::SetEnabled(bool Value) {
    TControl::SetEnabled(Value);
    if (FWindow->Frame != nullptr) FWindow->Frame->setEnabled(Value);
}

void TWinControl::NonClientChanged() {
    if (!FHandleAllocated) return;
    FWindow->Layout();
    SendSize();
}

void TWinControl::SendSize() {
    const int32_t w = ClientWidth();
    const int32_t h = ClientHeight();
    // Repeated sizes are dropped, so WM_SIZE, Realign and OnResize run once per real change.
    if (w == FLastClientWidth && h == FLastClientHeight) return;
    FLastClientWidth = w;
    FLastClientHeight = h;
    // The surface is resized before WM_SIZE, so handlers already draw on a surface of the new
    // size.
    FWindow->ResizeSurface(w, h);
    Perform(WM_SIZE, SIZE_RESTORED, MAKELPARAM(w, h));
}

TControl* TWinControl::ControlAtPos(TPoint Pos, bool AllowDisabled, bool AllowWinControls) const {
    // Searched from the last child back, since PaintControls paints later children over earlier
    // ones. Hidden children are always skipped, disabled ones unless AllowDisabled.
    for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) {
        TControl* c = *it;
        if (!AllowWinControls && dynamic_cast<TWinControl*>(c) != nullptr) continue;
        if (!c->Visible() || (!c->Enabled() && !AllowDisabled)) continue;
        if (Pos.X >= c->Left() && Pos.Y >= c->Top() && Pos.X < c->Left() + c->Width() &&
            Pos.Y < c->Top() + c->Height())
            return c;
    }
    return nullptr;
}

void TWinControl::WndProc(TMessage& Message) {
    if (Message.Msg == WM_MOUSEMOVE) {
        const TPoint p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        // Disabled children count for enter and leave too.
        TrackMouseControl(ControlAtPos(p, true));
    } else if (Message.Msg == CM_MOUSELEAVE && Message.LParam == 0) {
        TrackMouseControl(nullptr);
    }
    // Mouse messages may go to a window-less child instead. When one does, this window's capture
    // and click handling are skipped.
    if (Message.Msg >= WM_MOUSEMOVE && Message.Msg <= WM_MBUTTONDBLCLK &&
        IsControlMouseMsg(Message))
        return;
    TControl::WndProc(Message);
}

bool TWinControl::IsControlMouseMsg(TMessage& Message) {
    TControl* target = nullptr;
    if (CaptureControl != nullptr) {
        // A window-less child capturing through another window gets nothing here.
        if (CaptureControl->Parent() != this) return false;
        target = CaptureControl;
    } else if (GetCapture() == nullptr || GetCapture() != FWindow->Handle) {
        target = ControlAtPos({GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)}, false);
    }
    if (target == nullptr) return false;
    // Turned into the child's coordinates. For example, a child at (10, 20) and a point (15, 30)
    // give (5, 10).
    const int32_t x = GET_X_LPARAM(Message.LParam) - target->Left();
    const int32_t y = GET_Y_LPARAM(Message.LParam) - target->Top();
    Message.Result = target->Perform(Message.Msg, Message.WParam, MAKELPARAM(x, y));
    return true;
}

void TWinControl::TrackMouseControl(TControl* Control) {
    if (Control == FMouseControl) return;
    TControl* old = FMouseControl;
    FMouseControl = Control;
    // The leave is sent before the enter.
    if (old != nullptr) old->Perform(CM_MOUSELEAVE, 0, 0);
    if (Control != nullptr) Control->Perform(CM_MOUSEENTER, 0, 0);
}

void TWinControl::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_SIZE:
        // Children are placed before OnResize runs, so the handler sees the new layout.
        Realign();
        if (!InState(csLoading)) Resize();
        break;
    case WM_SETFOCUS:
        TakeFocus();
        break;
    case WM_KILLFOCUS:
        // A control on a form exits only when another control of its form takes the focus; a
        // control that is being destroyed does not exit.
        if (GetParentForm(this) == nullptr && !InState(csDestroying)) DoExit();
        break;
    case WM_KEYDOWN:
        Message.Result = DoKeyDown(Message) ? 1 : 0;
        break;
    case WM_KEYUP: {
        uint16_t key = static_cast<uint16_t>(Message.WParam);
        KeyUp(key, KeyboardShiftState());
        break;
    }
    case WM_CHAR: {
        char16_t key = static_cast<char16_t>(Message.WParam);
        KeyPress(key);
        // KeyPress may set Key to 0 to swallow the character; Result is then 1.
        Message.Result = key == 0 ? 1 : 0;
        break;
    }
    case WM_PAINT:
        PaintHandler(Message);
        break;
    case CM_INVALIDATE:
        if (FHandleAllocated)
            FWindow->InvalidateRegion(QRegion(0, 0, ClientWidth(), ClientHeight()));
        break;
    case WM_ERASEBKGND:
        platform::detail::FillSurface(*FWindow, Color());
        Message.Result = 1;
        break;
    case WM_NCCALCSIZE:
        // With a rectangle (LParam) the window is being made and asks for its client area; the
        // styles' border is already taken from it.
        if (Message.LParam == 0) NonClientChanged();
        break;
    case CM_WANTSPECIALKEY:
    case WM_GETDLGCODE:
        // The control asks for no special keys.
        Message.Result = 0;
        break;
    default:
        TControl::Dispatch(Message);
        break;
    }
}

bool TWinControl::DoKeyDown(TMessage& Message) {
    uint16_t key = static_cast<uint16_t>(Message.WParam);
    const TShiftState shift = KeyboardShiftState();
    TWinControl* top = this;
    while (top->Parent() != nullptr)
        top = top->Parent();
    // The topmost parent previews the key first. A preview that returns true or zeroes the key
    // ends it there, and KeyDown never runs.
    if (top->PreviewKeyDown(this, key, shift, Message.LParam) || key == 0) return true;
    KeyDown(key, shift);
    // KeyDown may zero Key to mark it handled.
    return key == 0;
}

bool TWinControl::PreviewKeyDown(TWinControl*, uint16_t&, TShiftState, LPARAM) {
    // By default no preview takes the key.
    return false;
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
    if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char16_t& Key) {
    if (OnKeyPress) OnKeyPress(this, Key);
}

void TWinControl::TakeFocus() {
    TForm* form = GetParentForm(this);
    // A control without a form only enters; a repeat notice for the control already focused does
    // nothing.
    if (form == nullptr) return DoEnter();
    TWinControl* previous = form->FocusedControl();
    if (previous == this) return;
    // The form has no focused control while the one before exits: an exit handler that moves
    // the focus on makes that control the focused one, with its own enter, and this one none.
    form->SetFocusedControl(nullptr);
    if (previous != nullptr) previous->DoExit();
    if (form->FocusedControl() != nullptr) return;
    form->SetFocusedControl(this);
    DoEnter();
}

void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

void TWinControl::PaintHandler(TMessage& Message) {
    Message.Result = 0;
    // A WM_PAINT posted or sent outside the window's own paint cycle paints the update region
    // as it stands; with none, there is nothing to paint.
    if (FHandleAllocated && FWindow->Painting.isEmpty()) return FWindow->PaintNow();
    // Background first, then this control's own painting, then its window-less children on top.
    Perform(WM_ERASEBKGND, 0, 0);
    PaintWindow();
    PaintControls();
}

void TWinControl::PaintControls() {
    // Only visible window-less children are painted, in list order, so later ones cover earlier
    // ones.
    for (TControl* c : FControls)
        if (dynamic_cast<TWinControl*>(c) == nullptr && c->Visible()) c->Perform(WM_PAINT, 0, 0);
}

// ---- TCustomControl, TGraphicControl -------------------------------------------------------

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

TCustomControl::~TCustomControl() = default;

TCanvas* TCustomControl::Canvas() {
    // The canvas is made once. It has no surface while there is no window.
    if (!FCanvas) FCanvas = std::make_unique<TCanvas>();
    // The surface is made anew when the client area changes size: bind to the current one.
    FCanvas->SetHandle(HandleAllocated() ? NativeWindow()->SurfaceDC() : nullptr);
    return FCanvas.get();
}

void TCustomControl::PaintWindow() {
    // csCustomPaint is set only while Paint runs. It is cleared even when Paint throws, and the
    // exception then goes on.
    SetControlState(ControlState() | csCustomPaint);
    try {
        Paint();
    } catch (...) {
        SetControlState(ControlState() & ~csCustomPaint);
        throw;
    }
    SetControlState(ControlState() & ~csCustomPaint);
}

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

HDC TGraphicControl::ParentSurface() {
    // Graphic controls draw on their parent's surface. There is none without a parent or before
    // its window is made.
    if (Parent() == nullptr || !Parent()->HandleAllocated()) return nullptr;
    return Parent()->NativeWindow()->SurfaceDC();
}

void TGraphicControl::Dispatch(TMessage& Message) {
    // WM_PAINT goes straight to Paint, bypassing the base Dispatch.
    if (Message.Msg == WM_PAINT) {
        Paint();
        return;
    }
    TControl::Dispatch(Message);
}
