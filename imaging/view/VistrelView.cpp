// The single-image view: construction, the base view's operations, its window messages and the
// view unit's start-up.
#include "imaging/view/VistrelView.h"

#include "imaging/core/VLCanvas.h"
#include "imaging/io/VLDirectShow.h"
#include "imaging/io/VistrelIO.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Timer.h"

// Layer 0 is built and made current before any later step reads FBitmap. The calls from
// DisableUpdate to EnableUpdate at the end run with updates disabled, so setting the size, DPI,
// cursor and mask happens inside one disabled span.
TVistrelView::TVistrelView(TComponent* AOwner) : TVLView(AOwner) {
    // Layer 0 holds the view's own image: 24-bit pixels in a class-library bitmap, no box, no
    // grips.
    auto image = std::make_unique<TVLBitmap>();
    image->SetLocation(TVLLocation::vlTBitmap);
    FLayers.push_back(std::make_unique<TVLLayer>(this, std::move(image)));
    FLayers[0]->VisibleBox = false;
    FLayers[0]->Locked = true;
    MakeCurrent(0);
    DisableUpdate();
    AcquireGdiPlus();
    SetBounds(Left(), Top(), 105, 105);
    SetDpi(DefaultDpiX, DefaultDpiY);
    // Only a view made with an owner sets its own cursors while the mouse works in it. A view made
    // with a nil AOwner never does.
    InteractionCursors = AOwner != nullptr;
    RegisterViewCursors();
    TVLView::SetCursor(FOwnCursor);
    // This runs after MakeCurrent(0), so the mask follows layer 0's bitmap. With no selection yet,
    // the mask is left without pixels.
    SyncMaskToBitmap();
    // The navigator shows the current bitmap: it follows every replacement and lets go of it
    // before the bitmap goes.
    RegisterBitmapChangeEvent([this](TObject*, bool Destroying) {
        if (FNavigator != nullptr) FNavigator->SetExternalBitmap(Destroying ? nullptr : FBitmap);
    });
    FDrawDib = DrawDibOpen();
    // At design time no back buffer is made, and GetBackBuffer then gives nil.
    if (!InState(csDesigning)) CreateBackBuffer();
    EnableUpdate();
}

// Teardown runs in dependency order. Owned objects, the transition engine and the navigator link
// go first. Then the bitmap-destroying events fire and the timers, saved selections, back buffer
// and DrawDib handle go. The layers that own the bitmaps are freed last, and GDI+ is released to
// pair with AcquireGdiPlus in the constructor.
TVistrelView::~TVistrelView() {
    FOwnedObjects.clear();
    // The engine draws from the back buffer and the layers: it goes before them.
    FTransition.reset();
    SetNavigator(nullptr);
    // Attached components let go of the layers' bitmaps before they are freed.
    CallBitmapDestroyingEvents();
    delete FAntsTimer;
    FAntsTimer = nullptr;
    FSavedSelections.clear();
    delete FSmoothTimer;
    FSmoothTimer = nullptr;
    FBackBuffer.reset();
    DrawDibClose(FDrawDib);
    // Both pointers are non-owning. They are cleared before FLayers.clear() frees the layers that
    // own the bitmaps.
    FBitmap = nullptr;
    FLegacyBitmap = nullptr;
    FLayers.clear();
    ReleaseGdiPlus();
}

void TVistrelView::SetBackground(TColor Color) {
    TVLView::SetBackground(Color);
    Update();
    ImageChange();
    // The control paints at once only when the state equals csDesigning alone. Any other flag in
    // the set skips this.
    if (ComponentState() == TComponentState(csDesigning)) Paint();
}

TVLBitmap* TVistrelView::GetAlphaChannel() {
    return FBitmap->GetAlphaChannel();
}

bool TVistrelView::HasAlphaChannel() {
    return FBitmap->HasAlphaChannel();
}

void TVistrelView::RemoveAlphaChannel(bool Merge) {
    FBitmap->RemoveAlphaChannel(Merge, Background());
}

void TVistrelView::LockPaint() {
    ++FPaintLock;
}

// The count never drops below zero. For example, after two LockPaint calls the first unlock
// returns 1 without refreshing, and the second returns 0 and calls Update. An unlock at 0 also
// calls Update.
int32_t TVistrelView::UnlockPaint() {
    if (FPaintLock > 0) --FPaintLock;
    if (FPaintLock == 0) Update();
    return FPaintLock;
}

// This counts like UnlockPaint but never calls Update. The caller must refresh the view itself.
int32_t TVistrelView::UnlockPaintNoRefresh() {
    if (FPaintLock > 0) --FPaintLock;
    return FPaintLock;
}

void TVistrelView::ImageChange() {
    if (OnImageChange) OnImageChange(this);
}

void TVistrelView::DoViewChange(int32_t Change) {
    if (OnViewChange) OnViewChange(this, Change);
    // The navigator is synced after the program's handler has run.
    SyncNavigator();
}

bool TVistrelView::HasParentWindow() {
    return GetParentForm(this) != nullptr || ParentWindow() != nullptr;
}

int32_t TVistrelView::ClientAreaWidth() {
    // OffScreenDrawing takes precedence over any window. The client size is used only when a
    // parent and a window handle both exist; otherwise the area is 50.
    if (OffScreenDrawing) return Width();
    if (HasParentWindow() && HandleAllocated()) return ClientWidth();
    return 50;
}

int32_t TVistrelView::ClientAreaHeight() {
    if (OffScreenDrawing) return Height();
    if (HasParentWindow() && HandleAllocated()) return ClientHeight();
    return 50;
}

void TVistrelView::SetAutoFit(bool Value) {
    // An unchanged value returns at once, so setting the same option again causes no Update.
    if (Value == FAutoFit) return;
    FAutoFit = Value;
    Update();
}

void TVistrelView::SetAutoStretch(bool Value) {
    if (Value == FAutoStretch) return;
    FAutoStretch = Value;
    Update();
}

void TVistrelView::SetAutoShrink(bool Value) {
    if (Value == FAutoShrink) return;
    FAutoShrink = Value;
    Update();
}

void TVistrelView::SetBackgroundStyle(TVLBackgroundStyle Value) {
    if (Value == FBackgroundStyle) return;
    FBackgroundStyle = Value;
    Update();
}

void TVistrelView::SetZoomFilter(TResampleFilter Value) {
    if (Value == FZoomFilter) return;
    FZoomFilter = Value;
    Update();
}

// The component is made once and kept until Notification removes it. The lambdas read the view's
// handlers each time they fire, so a later SetOnProgress or SetOnFinishWork reaches FProc without
// touching it.
TVistrelProc* TVistrelView::GetProc() {
    if (FProc != nullptr) return FProc;
    FProc = new TVistrelProc(this);
    FProc->SetAttachedVistrel(this);
    FProc->OnProgress = [this](TObject* Sender, int32_t Percent) {
        if (FOnProgress) FOnProgress(Sender, Percent);
    };
    FProc->OnFinishWork = [this](TObject* Sender) {
        if (FOnFinishWork) FOnFinishWork(Sender);
    };
    FProc->OnSaveUndo = [this](TObject* Sender, TVLUndoSource Source) {
        if (OnSaveUndo) OnSaveUndo(Sender, Source);
    };
    return FProc;
}

void TVistrelView::Notification(TComponent* AComponent, TOperation Operation) {
    TVLView::Notification(AComponent, Operation);
    // After removal GetProc makes a fresh component instead of returning the removed one.
    if (Operation == opRemove && AComponent == FProc) FProc = nullptr;
    if (Operation == opRemove && AComponent == FNavigator) FNavigator = nullptr;
}

void TVistrelView::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_SIZE:
        TVLView::Dispatch(Message);
        // A WM_SIZE that arrives while Update is running goes to the base only, with no nested
        // Update.
        if (FUpdating) break;
        // A running transition is stopped before the view is laid out for its new size.
        if (FTransition) FTransition->Stop();
        Update();
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        TVLView::Dispatch(Message);
        Invalidate();
        break;
    case WM_LBUTTONDBLCLK:
        TVLView::Dispatch(Message);
        // A double click ends a polygon selection in progress with the shift state of the click.
        CloseSelectionPolygon(KeysToShiftState(Message.WParam));
        break;
    case CM_WANTSPECIALKEY: {
        TVLView::Dispatch(Message);
        if (!OnSpecialKey) break;
        bool handled = false;
        TShiftState shift = KeyboardShiftState();
        // Bit 29 of the key data: Alt was held.
        if ((Message.LParam & (1 << 29)) != 0) shift |= ssAlt;
        OnSpecialKey(this, static_cast<uint16_t>(Message.WParam), shift, handled);
        // Result becomes 1 only when the handler sets handled; otherwise the base's result stands.
        if (handled) Message.Result = 1;
        break;
    }
    case WM_ERASEBKGND:
        // The back buffer covers the whole drawing area.
        Message.Result = 0;
        break;
    case VLM_UPDATEVIEW:
        Update();
        break;
    case VLM_PROGRESS:
        if (FOnProgress) FOnProgress(this, static_cast<int32_t>(Message.WParam));
        break;
    case VLM_FINISHWORK:
        if (FOnFinishWork) FOnFinishWork(this);
        break;
    case VLM_DSHOWNEWFRAME:
        // The posting source travels in LParam.
        DShowNewFrame(reinterpret_cast<TVLDirectShow*>(Message.LParam));
        break;
    case VLM_DSHOWEVENT: {
        auto* source = reinterpret_cast<TVLDirectShow*>(Message.LParam);
        // A nil or disconnected source is ignored.
        if (source != nullptr && source->Connected() && OnDShowEvent) OnDShowEvent(source);
        break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        TVLView::Dispatch(Message);
        ScrollMessage(Message.Msg == WM_HSCROLL, Message.WParam);
        break;
    case WM_MOUSEWHEEL: {
        TVLView::Dispatch(Message);
        // Wheel messages carry screen coordinates, and WheelAction gets them converted to client
        // pixels. Ctrl comes from MK_CONTROL in the low word of WParam.
        int32_t x = GET_X_LPARAM(Message.LParam);
        int32_t y = GET_Y_LPARAM(Message.LParam);
        ScreenToClient(x, y);
        WheelAction(GET_WHEEL_DELTA_WPARAM(Message.WParam), x, y,
                    (LOWORD(Message.WParam) & MK_CONTROL) != 0);
        break;
    }
    default:
        TVLView::Dispatch(Message);
        break;
    }
}

// The source holds back further frames while the event takes this one.
void TVistrelView::DShowNewFrame(TVLDirectShow* Source) {
    if (Source == nullptr) return;
    // Frames are accepted again afterwards even when the source is not connected or has no
    // handler.
    Source->SetAcceptNextFrame(false);
    if (Source->Connected() && OnDShowNewFrame) OnDShowNewFrame(Source);
    Source->SetAcceptNextFrame(true);
}

TVistrelIO* TVistrelView::GetIO() {
    // The I/O component receives copies of the current handlers. SetOnProgress and SetOnFinishWork
    // keep it up to date from then on.
    if (FIO == nullptr) {
        FIO = new TVistrelIO(this);
        FIO->SetAttachedVistrel(this);
        FIO->OnProgress = FOnProgress;
        FIO->OnFinishWork = FOnFinishWork;
    }
    return FIO;
}

TVLTransitionEffects* TVistrelView::TransitionEffects() {
    if (!FTransition) FTransition = std::make_unique<TVLTransitionEffects>(this);
    return FTransition.get();
}

TNotifyEvent TVistrelView::GetOnTransitionStop() const {
    // Reading the event never creates the engine; only the setters do, through TransitionEffects.
    return FTransition ? FTransition->OnTransitionStop : TNotifyEvent();
}

void TVistrelView::SetOnTransitionStop(const TNotifyEvent& Value) {
    TransitionEffects()->OnTransitionStop = Value;
}

TVLTransitionStepEvent TVistrelView::GetOnTransitionStep() const {
    return FTransition ? FTransition->OnTransitionStep : TVLTransitionStepEvent();
}

void TVistrelView::SetOnTransitionStep(const TVLTransitionStepEvent& Value) {
    TransitionEffects()->OnTransitionStep = Value;
}

void TVistrelView::SetOnProgress(const TVLProgressEvent& Value) {
    FOnProgress = Value;
    // Only FIO needs updating here, because FProc's lambdas already read FOnProgress when called.
    if (FIO != nullptr) FIO->OnProgress = Value;
}

void TVistrelView::SetOnFinishWork(const TNotifyEvent& Value) {
    FOnFinishWork = Value;
    if (FIO != nullptr) FIO->OnFinishWork = Value;
}

void InitializeVistrelViewUnit() {
    // Start-up only reads the screen globals, and shut-down does nothing.
    ReadScreenGlobals();
}

void FinalizeVistrelViewUnit() {}

void RegisterVistrelViewUnit() {
    // The canvas unit is registered before the view unit.
    RegisterCanvasUnit();
    RegisterLibraryUnit(TLibraryUnit::VistrelView, InitializeVistrelViewUnit,
                        FinalizeVistrelViewUnit);
}
