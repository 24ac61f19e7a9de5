// The paint box: its buffer, the repaint modes and the copy of the buffer to the window.
#include "raster/RasterImage.h"

#include "raster/RasterLayers.h"
#include "raster/RasterMicroTiles.h"

#include "platform/gfx/Gdi.h"

#include <algorithm>

namespace raster {

// The constructor reads this when it runs, so assigning another class affects only paint boxes
// made afterwards.
TRepaintOptimizerClass PaintBoxOptimizerClass =
    RepaintOptimizerClassOf<TMicroTilesRepaintOptimizer>();

namespace {

// Holds an object's lock for a scope.
template <class LockableT> class TScopedLock {
public:
    // Unlocking in the destructor releases the lock even when the guarded code throws; copying is
    // deleted so each lock is released once.
    explicit TScopedLock(LockableT& Object) : FObject(Object) { FObject.Lock(); }
    ~TScopedLock() { FObject.Unlock(); }
    TScopedLock(const TScopedLock&) = delete;
    TScopedLock& operator=(const TScopedLock&) = delete;

private:
    LockableT& FObject;
};

// One side of the buffer for a viewport side: grows to the viewport plus the oversize, shrinks
// to the viewport only when more than the oversize too large, and is never below 1.
int32_t BufferSide(int32_t Current, int32_t Viewport, int32_t Oversize) {
    // A negative viewport counts as 0, and the sum is done in 64 bits; with Current 100 and
    // Oversize 40, viewport 150 gives 190, viewport 70 keeps 100, and viewport 50 gives 50.
    const int64_t needed = std::max(Viewport, 0);
    int64_t side = Current;
    if (needed > Current)
        side = needed + Oversize;
    else if (int64_t{Current} - Oversize > needed)
        side = needed;
    return static_cast<int32_t>(std::clamp<int64_t>(side, 1, INT32_MAX));
}

} // namespace

// FBuffer and FInvalidRects are declared before FRepaintOptimizer, so both exist when the
// optimiser is built over them.
TCustomPaintBox32::TCustomPaintBox32(TComponent* AOwner)
    : TCustomControl(AOwner), FBuffer(std::make_unique<TBitmap32>()),
      FRepaintOptimizer(PaintBoxOptimizerClass(*FBuffer, FInvalidRects)) {
    // The SetBounds override resizes the buffer here only at design time; at run time Resize does
    // it.
    SetBounds(Left(), Top(), 192, 192);
}

TCustomPaintBox32::~TCustomPaintBox32() {
    // The members go optimiser first, then the list and the buffer; the buffer must not report
    // to the optimiser once it is gone.
    FBuffer->OnAreaChanged = nullptr;
}

void TCustomPaintBox32::SetBufferOversize(int32_t Value) {
    FBufferOversize = std::max(Value, 0);
}

void TCustomPaintBox32::SetRepaintMode(TRepaintMode Value) {
    if (!FRepaintOptimizer) return;
    // An image control routes its buffer's changes itself.
    const bool imageControl = dynamic_cast<TLayerHostImage*>(this) != nullptr;
    // For an image control, rmOptimizer falls through to the last branch, so its buffer reports to
    // no handler here.
    if (Value == rmOptimizer && !imageControl) {
        TCustomRepaintOptimizer* optimizer = FRepaintOptimizer.get();
        FBuffer->OnAreaChanged = [optimizer](TObject* Sender, const TRect& Area, uint32_t Info) {
            optimizer->AreaUpdateHandler(Sender, Area, Info);
        };
    } else if (Value == rmDirect) {
        FBuffer->OnAreaChanged = [this](TObject* Sender, const TRect& Area, uint32_t Info) {
            DirectAreaUpdateHandler(Sender, Area, Info);
        };
    } else {
        FBuffer->OnAreaChanged = nullptr;
    }
    // The optimiser is enabled in rmOptimizer even for an image control whose buffer is not routed
    // to it.
    FRepaintOptimizer->SetEnabled(Value == rmOptimizer);
    FRepaintMode = Value;
    Invalidate();
}

TRect TCustomPaintBox32::GetViewportRect() {
    return {0, 0, Width(), Height()};
}

void TCustomPaintBox32::Flush() {
    const TRect viewport = GetViewportRect();
    // The rectangle is in buffer coordinates and starts at 0, 0 with the viewport's size.
    Flush({0, 0, viewport.Right - viewport.Left, viewport.Bottom - viewport.Top});
}

void TCustomPaintBox32::Flush(const TRect& Rect) {
    // Returns quietly while there is no window, device context or buffer handle.
    if (!HandleAllocated()) return;
    TCanvas& canvas = *Canvas();
    if (canvas.Handle() == nullptr || FBuffer->Handle() == nullptr) return;
    const TRect viewport = GetViewportRect();
    TScopedLock canvasLock(canvas);
    TScopedLock bufferLock(*FBuffer);
    // With viewport (10, 20, ...) and Rect (5, 5, 15, 15), a 10 x 10 block from buffer (5, 5)
    // lands at window (15, 25).
    BitBlt(canvas.Handle(), viewport.Left + Rect.Left, viewport.Top + Rect.Top,
           Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, FBuffer->Handle(), Rect.Left, Rect.Top,
           SRCCOPY);
}

void TCustomPaintBox32::Invalidate() {
    FBufferValid = false;
    TCustomControl::Invalidate();
}

void TCustomPaintBox32::ForceFullInvalidate() {
    // The optimiser is reset only while enabled; its pending updates are dropped, because the full
    // repaint covers them.
    if (FRepaintOptimizer->GetEnabled()) FRepaintOptimizer->Reset();
    FForceFullRepaint = true;
    Invalidate();
}

void TCustomPaintBox32::ResizeBuffer() {
    const TRect viewport = GetViewportRect();
    const int32_t width =
        BufferSide(FBuffer->Width(), viewport.Right - viewport.Left, FBufferOversize);
    const int32_t height =
        BufferSide(FBuffer->Height(), viewport.Bottom - viewport.Top, FBufferOversize);
    // The size is unchanged, so no resize notice and no forced repaint.
    if (width == FBuffer->Width() && height == FBuffer->Height()) return;
    const int32_t oldWidth = FBuffer->Width();
    const int32_t oldHeight = FBuffer->Height();
    {
        TScopedLock lock(*FBuffer);
        FBuffer->SetSize(width, height);
    }
    DoBufferResized(oldWidth, oldHeight);
    // After a resize the whole buffer content is stale, so the next paint must be a full one.
    ForceFullInvalidate();
}

void TCustomPaintBox32::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    if (InState(csDesigning)) ResizeBuffer();
    FBufferValid = false;
}

void TCustomPaintBox32::Loaded() {
    FBufferValid = false;
    TCustomControl::Loaded();
}

void TCustomPaintBox32::Resize() {
    ResizeBuffer();
    FBufferValid = false;
    TCustomControl::Resize();
}

bool TCustomPaintBox32::CustomRepaint() {
    return FRepaintOptimizer->GetEnabled() && !FForceFullRepaint &&
           FRepaintOptimizer->UpdatesAvailable();
}

bool TCustomPaintBox32::InvalidRectsAvailable() {
    // Always true, so PaintMessage always paints directly instead of invalidating the client area.
    return true;
}

void TCustomPaintBox32::DoPrepareInvalidRects() {
    if (FRepaintOptimizer->GetEnabled() && !FForceFullRepaint)
        FRepaintOptimizer->PerformOptimization();
}

void TCustomPaintBox32::DoPaintBuffer() {
    // A forced repaint empties the list, so Paint takes its empty-list branch and copies the whole
    // viewport.
    if (FForceFullRepaint) {
        FForceFullRepaint = false;
        FInvalidRects.Clear();
    } else {
        DoPrepareInvalidRects();
    }
    FBufferValid = true;
}

void TCustomPaintBox32::DoPaintGDIOverlay() {
    if (OnGDIOverlay) OnGDIOverlay(this);
}

void TCustomPaintBox32::DoBufferResized(int32_t, int32_t) {
    if (FRepaintOptimizer->GetEnabled())
        FRepaintOptimizer->BufferResizedHandler(FBuffer->Width(), FBuffer->Height());
}

void TCustomPaintBox32::MouseEnter() {
    FMouseInControl = true;
    if (OnMouseEnter) OnMouseEnter(this);
}

void TCustomPaintBox32::MouseLeave() {
    FMouseInControl = false;
    if (OnMouseLeave) OnMouseLeave(this);
}

void TCustomPaintBox32::CopyToCanvas(HDC Dc, const TRect& Rect) {
    BitBlt(Dc, Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top,
           FBuffer->Handle(), Rect.Left, Rect.Top, SRCCOPY);
}

void TCustomPaintBox32::Paint() {
    if (FRepaintOptimizer->GetEnabled()) FRepaintOptimizer->BeginPaint();
    if (!FBufferValid) DoPaintBuffer();
    {
        TScopedLock lock(*FBuffer);
        const HDC dc = Canvas()->Handle();
        // An empty list means the whole viewport is copied.
        if (FInvalidRects.Count() == 0) {
            CopyToCanvas(dc, GetViewportRect());
        } else {
            for (int32_t i = 0; i < FInvalidRects.Count(); ++i)
                CopyToCanvas(dc, *FInvalidRects.Get(i));
        }
    }
    DoPaintGDIOverlay();
    if (FRepaintOptimizer->GetEnabled()) FRepaintOptimizer->EndPaint();
    // The list and the force flag are cleared after every paint, so the next paint starts from the
    // areas reported since then.
    ResetInvalidRects();
    FForceFullRepaint = false;
}

void TCustomPaintBox32::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // Focus is taken only when the option bit is set and the control can take focus.
    if ((FOptions & pboAutoFocus) != 0 && CanFocus()) SetFocus();
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TCustomPaintBox32::DirectAreaUpdateHandler(TObject*, const TRect& Area, uint32_t) {
    FInvalidRects.Add(Area);
    if ((ControlState() & csCustomPaint) == 0) Repaint();
}

void TCustomPaintBox32::PaintMessage(TMessage& Message) {
    // After painting directly, the class library's handling still runs.
    if (CustomRepaint()) {
        if (InvalidRectsAvailable())
            Paint();
        else
            InvalidateRect(0, 0, ClientWidth(), ClientHeight());
    }
    Inherited(Message);
}

void TCustomPaintBox32::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_PAINT:
        PaintMessage(Message);
        break;
    case CM_INVALIDATE:
        // The optimiser knows what to copy: paint without making the window invalid.
        if (CustomRepaint() && HandleAllocated())
            PostMessage(Handle(), WM_PAINT, 0, 0);
        else
            Inherited(Message);
        break;
    case WM_ERASEBKGND:
        // Reports the background as erased, so it is never cleared; the buffer copy covers the
        // viewport.
        Message.Result = 1;
        break;
    case WM_GETDLGCODE:
        Inherited(Message);
        // The option sets or clears the arrow-key bit in the class library's answer.
        if ((FOptions & pboWantArrowKeys) != 0)
            Message.Result |= DLGC_WANTARROWS;
        else
            Message.Result &= ~DLGC_WANTARROWS;
        break;
    case CM_MOUSEENTER:
        // Entry is recorded after the class library has handled it, while leaving is recorded
        // before.
        Inherited(Message);
        MouseEnter();
        break;
    case CM_MOUSELEAVE:
        MouseLeave();
        Inherited(Message);
        break;
    default:
        Inherited(Message);
        break;
    }
}

void TPaintBox32::DoPaintBuffer() {
    // The event paints first; the base call then settles the invalid list and marks the buffer
    // valid.
    if (OnPaintBuffer) OnPaintBuffer(this);
    TCustomPaintBox32::DoPaintBuffer();
}

} // namespace raster
