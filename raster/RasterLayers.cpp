// The layer collection and the abstract layer: membership, update nesting and change propagation.
#include "raster/RasterLayers.h"

#include "raster/RasterInternal.h"
#include "raster/RasterRepaintOpt.h"
#include "raster/RasterResamplers.h"

#include "platform/rtl/ClassName.h"
#include "platform/rtl/RtlErrors.h"
#include "platform/rtl/System.h"
#include "platform/ui/Forms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace raster {

namespace {

// Mouse buttons other than right and middle count as the left button.
TLayerState StateOfButton(TMouseButton Button) {
    switch (Button) {
    case mbRight:
        return lsMouseRight;
    case mbMiddle:
        return lsMouseMiddle;
    default:
        return lsMouseLeft;
    }
}

// The class library's refusal of an assignment between two persistents.
[[noreturn]] void RaiseAssignError(const TObject* Source, const TObject& Target) {
    // A null source is reported by the name nil.
    const String from = Source != nullptr ? ClassName(*Source) : u"nil";
    throw Exception(u"Cannot assign a " + from + u" to a " + ClassName(Target));
}

} // namespace

TLayerCollection::TLayerCollection(TPersistent* AOwner) : FOwner(AOwner) {}

TLayerCollection::~TLayerCollection() {
    // With the count already at 1, Clear's BeginUpdate skips Changing and its EndUpdate stops at
    // 1. The destruction therefore fires neither Changing nor Changed, and GDIUpdate stays silent.
    FUpdateCount = 1;
    Clear();
}

TCustomLayer* TLayerCollection::Add(TLayerClass LayerClass) {
    // The layer's constructor joins this collection through SetLayerCollection, which appends it
    // at the end. The SetIndex to the last index that follows therefore changes nothing.
    TCustomLayer* layer = LayerClass(this);
    layer->SetIndex(GetCount() - 1);
    Notify(lnLayerAdded, layer, layer->GetIndex());
    return layer;
}

TCustomLayer* TLayerCollection::Insert(int32_t Index, TLayerClass LayerClass) {
    // The insert and the move to Index, which SetIndex clamps, produce one Changing/Changed pair.
    // If a step throws, the catch still ends the update, so the count stays paired.
    BeginUpdate();
    TCustomLayer* layer = nullptr;
    try {
        layer = Add(LayerClass);
        layer->SetIndex(Index);
        Notify(lnLayerInserted, layer, Index);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return layer;
}

void TLayerCollection::Delete(int32_t Index) {
    // Deleting the layer frees it, and its destructor takes it out of the list.
    delete GetItem(Index);
}

void TLayerCollection::Clear() {
    BeginUpdate();
    // Deletion runs from the back. Each destructor removes its own entry, which shrinks the count
    // and ends the loop.
    while (GetCount() > 0)
        delete GetItem(GetCount() - 1);
    Notify(lnCleared, nullptr, 0);
    EndUpdate();
}

void TLayerCollection::SetItem(int32_t Index, TCustomLayer* Layer) {
    // The existing layer at Index is assigned into; it is not replaced.
    GetItem(Index)->Assign(Layer);
}

void TLayerCollection::Assign(TPersistent* Source) {
    auto* source = dynamic_cast<TLayerCollection*>(Source);
    // A null source or one that is not a layer collection raises.
    if (source == nullptr) RaiseAssignError(Source, *this);
    // Each source layer would be assigned into a new layer of its class, which no layer
    // accepts: refuse before this collection's layers are freed.
    if (source->GetCount() > 0) {
        const TCustomLayer* first = source->GetItem(0);
        RaiseAssignError(first, *first);
    }
    // This is reached only for an empty source, so assigning an empty collection empties this one.
    Clear();
}

TCustomLayer* TLayerCollection::GetItem(int32_t Index) const {
    return static_cast<TCustomLayer*>(FItems.Get(Index));
}

int32_t TLayerCollection::IndexOf(const TCustomLayer* Layer) const {
    return FItems.IndexOf(const_cast<TCustomLayer*>(Layer));
}

void TLayerCollection::BeginUpdate() {
    // Changing fires on the outermost BeginUpdate, and Changed fires on the matching EndUpdate.
    if (FUpdateCount == 0) Changing();
    ++FUpdateCount;
}

void TLayerCollection::EndUpdate() {
    // An unpaired EndUpdate throws and leaves the count untouched.
    if (FUpdateCount <= 0) throw EAssertionFailed(u"Unpaired EndUpdate");
    if (--FUpdateCount == 0) Changed();
}

void TLayerCollection::Changed() {
    if (OnChange) OnChange(this);
}

void TLayerCollection::Changing() {
    if (OnChanging) OnChanging(this);
}

void TLayerCollection::GDIUpdate() {
    // During an update the call is dropped, not deferred: EndUpdate fires only Changed.
    if (FUpdateCount == 0 && OnGDIUpdate) OnGDIUpdate(this);
}

void TLayerCollection::Notify(TLayerListNotification Action, TCustomLayer* Layer, int32_t Index) {
    if (OnListNotify) OnListNotify(this, Action, Layer, Index);
}

void TLayerCollection::DoUpdateLayer(TCustomLayer* Layer) {
    if (OnLayerUpdated) OnLayerUpdated(this, Layer);
    // Changed fires here whatever the update count, because Changed itself does not check it.
    Changed();
}

void TLayerCollection::DoUpdateArea(const TRect& Area) {
    if (OnAreaUpdated) OnAreaUpdated(this, Area, AREAINFO_RECT);
    Changed();
}

void TLayerCollection::GetViewportScale(float& ScaleX, float& ScaleY) {
    // With no handler the mapping is the identity.
    ScaleX = 1;
    ScaleY = 1;
    if (OnGetViewportScale) OnGetViewportScale(this, ScaleX, ScaleY);
}

void TLayerCollection::GetViewportShift(float& ShiftX, float& ShiftY) {
    ShiftX = 0;
    ShiftY = 0;
    if (OnGetViewportShift) OnGetViewportShift(this, ShiftX, ShiftY);
}

TFloatPoint TLayerCollection::LocalToViewport(const TFloatPoint& APoint, bool Scaled) {
    if (!Scaled) return APoint;
    float shiftX, shiftY, scaleX, scaleY;
    GetViewportShift(shiftX, shiftY);
    GetViewportScale(scaleX, scaleY);
    // For example, point (10, 5) with scale 2 and shift (30, 0) maps to (50, 10). ViewportToLocal
    // reverses this.
    return {APoint.X * scaleX + shiftX, APoint.Y * scaleY + shiftY};
}

TFloatPoint TLayerCollection::ViewportToLocal(const TFloatPoint& APoint, bool Scaled) {
    if (!Scaled) return APoint;
    float shiftX, shiftY, scaleX, scaleY;
    GetViewportShift(shiftX, shiftY);
    GetViewportScale(scaleX, scaleY);
    return {(APoint.X - shiftX) / scaleX, (APoint.Y - shiftY) / scaleY};
}

TCustomLayer* TLayerCollection::FindLayerAtPos(int32_t X, int32_t Y, uint32_t OptionMask) {
    // The search runs from the last index down, so the topmost layer wins. A layer qualifies when
    // it has any bit of OptionMask and passes HitTest.
    for (int32_t i = GetCount() - 1; i >= 0; --i) {
        TCustomLayer* layer = GetItem(i);
        if ((layer->LayerOptions() & OptionMask) != 0 && layer->HitTest(X, Y)) return layer;
    }
    return nullptr;
}

TCustomLayer* TLayerCollection::MouseTarget(int32_t X, int32_t Y) {
    // While a listener holds the mouse, every event goes to it wherever the pointer is.
    return FMouseListener != nullptr ? FMouseListener : FindLayerAtPos(X, Y, loMouseEvents);
}

TCustomLayer* TLayerCollection::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X,
                                          int32_t Y) {
    TCustomLayer* target = MouseTarget(X, Y);
    // A found layer with loNoCapture does not become the listener. When no listener exists it is
    // returned without receiving the press. A miss clears the listener.
    if (target != FMouseListener &&
        (target == nullptr || (target->LayerOptions() & loNoCapture) == 0))
        SetMouseListener(target);
    if (FMouseListener != nullptr) {
        FMouseListener->FLayerStates |= LayerStateBit(StateOfButton(Button));
        FMouseListener->MouseDown(Button, Shift, X, Y);
    }
    return target;
}

TCustomLayer* TLayerCollection::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TCustomLayer* target = MouseTarget(X, Y);
    if (target != nullptr)
        target->MouseMove(Shift, X, Y);
    else if (auto* control = dynamic_cast<TControl*>(FOwner))
        Screen->SetCursor(control->Cursor());
    return target;
}

TCustomLayer* TLayerCollection::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X,
                                        int32_t Y) {
    TCustomLayer* target = MouseTarget(X, Y);
    if (target != nullptr) {
        target->FLayerStates &= ~LayerStateBit(StateOfButton(Button));
        target->MouseUp(Button, Shift, X, Y);
    }
    // The release handler may have dropped or replaced the listener.
    if (FMouseListener != nullptr && (FMouseListener->FLayerStates & AllMouseStates) == 0)
        SetMouseListener(nullptr);
    return target;
}

void TLayerCollection::SetMouseEvents(bool Value) {
    FMouseEvents = Value;
    // Any change drops the current listener.
    SetMouseListener(nullptr);
}

void TLayerCollection::SetMouseListener(TCustomLayer* Value) {
    if (Value == FMouseListener) return;
    // The old listener loses its button bits, so it does not keep a stale pressed state.
    if (FMouseListener != nullptr) FMouseListener->FLayerStates &= ~AllMouseStates;
    FMouseListener = Value;
}

void TLayerCollection::InsertItem(TCustomLayer* Item) {
    BeginUpdate();
    // Items are appended, and the back-pointer is set here, inside one update pair.
    const int32_t index = FItems.Add(Item);
    Item->FLayerCollection = this;
    Notify(lnLayerAdded, Item, index);
    EndUpdate();
}

void TLayerCollection::RemoveItem(TCustomLayer* Item) {
    BeginUpdate();
    // An item that is not in the list is ignored, but the Changing/Changed pair still fires.
    const int32_t index = FItems.IndexOf(Item);
    if (index >= 0) {
        FItems.Delete(index);
        Item->FLayerCollection = nullptr;
        Notify(lnLayerDeleted, Item, index);
    }
    EndUpdate();
}

void TLayerCollection::MoveItem(int32_t CurIndex, int32_t NewIndex) {
    // This fires no notification or update; SetIndex wraps it when one is needed.
    void* item = FItems.Get(CurIndex);
    FItems.Delete(CurIndex);
    FItems.Insert(NewIndex, item);
}

TCustomLayer::TCustomLayer(TLayerCollection* ALayerCollection) {
    SetLayerCollection(ALayerCollection);
}

TCustomLayer::~TCustomLayer() {
    if (OnDestroy) OnDestroy(this);
    // A told layer may remove itself (or others) from the list, and the list goes with its
    // last entry.
    while (FFreeNotifies && !FFreeNotifies->empty()) {
        TCustomLayer* layer = FFreeNotifies->back();
        FFreeNotifies->pop_back();
        layer->Notification(this);
    }
    FFreeNotifies.reset();
    // The layer leaves the collection last. That releases the mouse if this layer held it and
    // fires lnLayerDeleted.
    SetLayerCollection(nullptr);
}

void TCustomLayer::Changed() {
    // Nothing propagates during the layer's own update, while it is detached, or while it has
    // loNoUpdate.
    if (!Propagates()) return;
    Update();
    ChangedAfterUpdate();
}

void TCustomLayer::Changed(const TRect& Area) {
    if (!Propagates()) return;
    Update(Area);
    ChangedAfterUpdate();
}

bool TCustomLayer::Propagates() const {
    return UpdateCount() == 0 && FLayerCollection != nullptr && (FLayerOptions & loNoUpdate) == 0;
}

void TCustomLayer::ChangedAfterUpdate() {
    // The update's handlers may have taken the layer out of its collection.
    if (FLayerCollection != nullptr) {
        // A visible layer marks the collection changed. A hidden GDI overlay requests only a GDI
        // refresh.
        if (Visible())
            FLayerCollection->Changed();
        else if ((FLayerOptions & loGDIOverlay) != 0)
            FLayerCollection->GDIUpdate();
    }
    TNotifiablePersistent::Changed();
}

void TCustomLayer::Changing() {
    // Only visible layers announce Changing, while Update also reports hidden ones that have
    // loForceUpdate.
    if (UpdateCount() == 0 && Visible() && FLayerCollection != nullptr &&
        (FLayerOptions & loNoUpdate) == 0)
        FLayerCollection->Changing();
}

void TCustomLayer::DoPaint(TBitmap32& Buffer) {
    Paint(Buffer);
    // The OnPaint handler draws over what Paint left.
    if (OnPaint) OnPaint(this, Buffer);
}

void TCustomLayer::Paint(TBitmap32&) {}

void TCustomLayer::PaintGDI(TCanvas&) {}

void TCustomLayer::Notification(TCustomLayer*) {}

bool TCustomLayer::DoHitTest(int32_t, int32_t) {
    // By default every point hits. HitTest lets OnLayerHitTest overwrite the result.
    return true;
}

bool TCustomLayer::HitTest(int32_t X, int32_t Y) {
    bool passed = DoHitTest(X, Y);
    if (OnLayerHitTest) OnLayerHitTest(this, X, Y, passed);
    return passed;
}

void TCustomLayer::SetMouseEvents(bool Value) {
    // The option goes through SetLayerOptions, so Changing and Changed fire.
    SetLayerOptions(Value ? FLayerOptions | loMouseEvents : FLayerOptions & ~loMouseEvents);
}

void TCustomLayer::SetCursor(TCursor Value) {
    if (Value == FCursor) return;
    FCursor = Value;
    // The new cursor shows at once only while this layer holds the mouse.
    if (FLayerCollection != nullptr && FLayerCollection->MouseListener() == this)
        Screen->SetCursor(Value);
}

void TCustomLayer::SetAsMouseListener() {
    // A detached layer cannot capture, and its cursor is left as it was.
    if (FLayerCollection == nullptr) return;
    FLayerCollection->SetMouseListener(this);
    Screen->SetCursor(FCursor);
}

void TCustomLayer::AddNotification(TCustomLayer* Layer) {
    // The list is allocated lazily. A duplicate is ignored, so each registered layer gets one
    // Notification.
    if (!FFreeNotifies) FFreeNotifies = std::make_unique<std::vector<TCustomLayer*>>();
    if (std::find(FFreeNotifies->begin(), FFreeNotifies->end(), Layer) == FFreeNotifies->end())
        FFreeNotifies->push_back(Layer);
}

void TCustomLayer::RemoveNotification(TCustomLayer* Layer) {
    if (!FFreeNotifies) return;
    std::erase(*FFreeNotifies, Layer);
    // An emptied list is freed, matching the null-means-none test in the destructor.
    if (FFreeNotifies->empty()) FFreeNotifies.reset();
}

void TCustomLayer::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TCustomLayer::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    // Each move reapplies the layer's cursor, and MouseUp resets it to crDefault.
    Screen->SetCursor(FCursor);
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TCustomLayer::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    Screen->SetCursor(crDefault);
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TCustomLayer::Update() {
    // The whole-layer update skips hidden layers unless loForceUpdate is set. The area form
    // reports regardless of visibility.
    if (FLayerCollection != nullptr && (Visible() || ForceUpdate()))
        FLayerCollection->DoUpdateLayer(this);
}

void TCustomLayer::Update(const TRect& Area) {
    if (FLayerCollection != nullptr) FLayerCollection->DoUpdateArea(Area);
}

int32_t TCustomLayer::GetIndex() const {
    return FLayerCollection != nullptr ? FLayerCollection->IndexOf(this) : -1;
}

void TCustomLayer::SetIndex(int32_t Value) {
    if (FLayerCollection == nullptr) return;
    const int32_t current = GetIndex();
    // The target is clamped to the list. For example, with 3 layers, 10 becomes 2 and -1 becomes
    // 0.
    const int32_t target = std::clamp(Value, 0, std::max(FLayerCollection->GetCount() - 1, 0));
    if (target == current) return;
    // A hidden layer moves silently, since its order changes nothing on screen. A visible move is
    // wrapped in an update pair so Changing and Changed fire.
    if (!Visible()) {
        FLayerCollection->MoveItem(current, target);
        return;
    }
    FLayerCollection->BeginUpdate();
    FLayerCollection->MoveItem(current, target);
    FLayerCollection->EndUpdate();
}

void TCustomLayer::BringToFront() {
    // GetCount is one past the end, and SetIndex clamps it to the last index.
    if (FLayerCollection != nullptr) SetIndex(FLayerCollection->GetCount());
}

void TCustomLayer::SendToBack() {
    SetIndex(0);
}

void TCustomLayer::SetLayerCollection(TLayerCollection* Value) {
    if (Value == FLayerCollection) return;
    if (FLayerCollection != nullptr) {
        // Capture is released before removal so the old collection keeps no pointer to this layer.
        // FLayerCollection itself is set by InsertItem and RemoveItem.
        if (FLayerCollection->MouseListener() == this) FLayerCollection->SetMouseListener(nullptr);
        FLayerCollection->RemoveItem(this);
    }
    if (Value != nullptr) Value->InsertItem(this);
}

void TCustomLayer::SetLayerOptions(uint32_t Value) {
    // Changing and Changed fire even when the value is unchanged.
    Changing();
    FLayerOptions = Value;
    Changed();
}

void TCustomLayer::SetVisible(bool Value) {
    if (Value) {
        SetLayerOptions(FLayerOptions | loVisible);
        return;
    }
    // With loForceUpdate set during the change, Update still reports the now-hidden layer so its
    // old area is redrawn. SetOptionBit itself fires nothing.
    SetForceUpdate(true);
    SetLayerOptions(FLayerOptions & ~loVisible);
    SetForceUpdate(false);
}

void TCustomLayer::SetInvalid(bool Value) {
    SetOptionBit(loInvalid, Value);
}

void TCustomLayer::SetForceUpdate(bool Value) {
    SetOptionBit(loForceUpdate, Value);
}

void TCustomLayer::SetOptionBit(uint32_t Bit, bool Value) {
    // This flips the bit with no Changing or Changed.
    FLayerOptions = Value ? FLayerOptions | Bit : FLayerOptions & ~Bit;
}

// ---- TPositionedLayer ----------------------------------------------------------------------

TPositionedLayer::TPositionedLayer(TLayerCollection* ALayerCollection)
    : TCustomLayer(ALayerCollection) {
    // Positioned layers start visible and accepting mouse events.
    SetLayerOptions(loVisible | loMouseEvents);
}

TFloatRect TPositionedLayer::GetAdjustedRect(const TFloatRect& R) {
    if (!FScaled || LayerCollection() == nullptr) return R;
    float shiftX, shiftY, scaleX, scaleY;
    LayerCollection()->GetViewportShift(shiftX, shiftY);
    LayerCollection()->GetViewportScale(scaleX, scaleY);
    // For example, Left 10 with scale 2 and shift 5 gives 25.
    return {R.Left * scaleX + shiftX, R.Top * scaleY + shiftY, R.Right * scaleX + shiftX,
            R.Bottom * scaleY + shiftY};
}

bool TPositionedLayer::DoHitTest(int32_t X, int32_t Y) {
    const TFloatRect r = GetAdjustedLocation();
    const auto x = static_cast<float>(X);
    const auto y = static_cast<float>(Y);
    // The test is half-open, like Contains in the image view.
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

void TPositionedLayer::SetLocation(const TFloatRect& Value) {
    Changing();
    DoSetLocation(Value);
    Changed();
}

void TPositionedLayer::DoSetLocation(const TFloatRect& NewLocation) {
    // SetLocation wraps this hook in Changing and Changed, and TRubberbandLayer extends it to move
    // its child.
    FLocation = NewLocation;
}

void TPositionedLayer::SetScaled(bool Value) {
    if (Value == FScaled) return;
    Changing();
    FScaled = Value;
    Changed();
}

// ---- TBitmapLayer --------------------------------------------------------------------------

TBitmapLayer::TBitmapLayer(TLayerCollection* ALayerCollection)
    : TPositionedLayer(ALayerCollection), FBitmap(std::make_unique<TBitmap32>()) {
    FBitmap->OnAreaChanged = [this](TObject* Sender, const TRect& Area, uint32_t Info) {
        BitmapAreaChanged(Sender, Area, Info);
    };
}

TBitmapLayer::~TBitmapLayer() = default;

void TBitmapLayer::SetBitmap(TBitmap32* Value) {
    // The layer copies the source's content and keeps its own bitmap.
    FBitmap->Assign(Value);
}

void TBitmapLayer::SetCropped(bool Value) {
    if (Value == FCropped) return;
    FCropped = Value;
    Changed();
}

void TBitmapLayer::BitmapAreaChanged(TObject*, const TRect& Area, uint32_t) {
    // An empty bitmap returns early, which also avoids dividing by a zero width.
    if (FBitmap->Empty() || LayerCollection() == nullptr || (LayerOptions() & loNoUpdate) != 0)
        return;
    const TFloatRect t = GetAdjustedLocation();
    const float fx = (t.Right - t.Left) / static_cast<float>(FBitmap->Width());
    const float fy = (t.Bottom - t.Top) / static_cast<float>(FBitmap->Height());
    // Floor and ceil widen the mapped rectangle to whole covered pixels. For example, location
    // left 100, width 200 over a 100-pixel bitmap gives fx=2, so Area 10..20 becomes 120..140
    // before inflation.
    TRect changed{static_cast<int32_t>(std::floor(t.Left + static_cast<float>(Area.Left) * fx)),
                  static_cast<int32_t>(std::floor(t.Top + static_cast<float>(Area.Top) * fy)),
                  static_cast<int32_t>(std::ceil(t.Left + static_cast<float>(Area.Right) * fx)),
                  static_cast<int32_t>(std::ceil(t.Top + static_cast<float>(Area.Bottom) * fy))};
    // The resampler reaches this far beyond a changed pixel.
    const int32_t reach = static_cast<int32_t>(FBitmap->Resampler()->GetWidth()) + 1;
    InflateArea(changed, reach, reach);
    Changed(changed);
}

bool TBitmapLayer::DoHitTest(int32_t X, int32_t Y) {
    if (!HitByAlpha) return TPositionedLayer::DoHitTest(X, Y);
    // By alpha, the pixel Paint leaves at (X, Y) answers: Paint's rectangle (the location
    // rounded) and the nearest stretch's mapping, so that a magnified pixel is hit wherever it
    // shows. Rounding to the nearest source pixel would move the hit half a source pixel up and
    // to the left, and the unrounded location would miss the edge pixels the rounding paints.
    const TRect dst = MakeRect(GetAdjustedLocation(), rrClosest);
    // A point outside the painted rectangle, or any point over an empty bitmap, misses.
    if (FBitmap->Empty() || X < dst.Left || X >= dst.Right || Y < dst.Top || Y >= dst.Bottom)
        return false;
    const int32_t bx = detail::NearestSource(dst.Left, dst.Right, X, 0, FBitmap->Width());
    const int32_t by = detail::NearestSource(dst.Top, dst.Bottom, Y, 0, FBitmap->Height());
    // Only a pixel with a nonzero alpha byte counts as a hit.
    return (FBitmap->GetPixel(bx, by) & 0xFF000000) != 0;
}

void TBitmapLayer::Paint(TBitmap32& Buffer) {
    if (FBitmap->Empty()) return;
    const TRect dst = MakeRect(GetAdjustedLocation(), rrClosest);
    TRect clip = Buffer.ClipRect();
    TRect visible;
    // Painting stops when the destination misses the buffer's clip.
    if (!IntersectRect(visible, clip, dst)) return;
    auto* image = LayerCollection() != nullptr
                      ? dynamic_cast<TLayerHostImage*>(LayerCollection()->GetOwner())
                      : nullptr;
    // When cropped, the clip is narrowed to the host image's bitmap rectangle, except while the
    // host is painting to another target.
    if (FCropped && image != nullptr && !image->PaintingTo()) {
        if (dst.Right - dst.Left <= 0 || dst.Bottom - dst.Top <= 0) return;
        IntersectRect(clip, clip, image->GetBitmapRect());
    }
    StretchTransfer(&Buffer, dst, clip, FBitmap.get(), FBitmap->BoundsRect(), FBitmap->Resampler(),
                    FBitmap->DrawMode(), FBitmap->OnPixelCombine);
}

// ---- TRubberbandLayer ----------------------------------------------------------------------

namespace {

// The screen cursor while the mouse hovers over each part; dsMove shows the layer's own.
constexpr TCursor DragStateCursors[] = {crDefault, crDefault,  crSizeWE,   crSizeNS,   crSizeWE,
                                        crSizeNS,  crSizeNWSE, crSizeNESW, crSizeNESW, crSizeNWSE};

// The table length is tied to the enum's last value, so indexing by any TDragState stays in
// bounds.
static_assert(std::size(DragStateCursors) == dsSizeBR + 1);

bool Near(int64_t Coord, int64_t Value, int64_t Distance) {
    // The test is inclusive: a coordinate within Distance on either side is near.
    return std::abs(Coord - Value) <= Distance;
}

// Moves the low edge Lo towards the mouse, keeping Hi - Lo within the limits.
void DragLowEdge(float& Lo, float Hi, float M, float Min, float Max) {
    Lo = M;
    if (Hi - Lo < Min) Lo = Hi - Min;
    // Min is applied before Max, and Max counts only when it is positive and not below Min. So Max
    // 0 means no upper limit. For example, Hi 100, mouse 95 and Min 10 give Lo 90.
    if (Max > 0 && Max >= Min && Hi - Lo > Max) Lo = Hi - Max;
}

// This mirrors DragLowEdge for the high edge, with Hi following the mouse and Lo fixed.
void DragHighEdge(float Lo, float& Hi, float M, float Min, float Max) {
    Hi = M;
    if (Hi - Lo < Min) Hi = Lo + Min;
    if (Max > 0 && Max >= Min && Hi - Lo > Max) Hi = Lo + Max;
}

// Corner states move two edges; side states move one.
bool MovesLeft(TDragState S) {
    return S == dsSizeL || S == dsSizeTL || S == dsSizeBL;
}
bool MovesRight(TDragState S) {
    return S == dsSizeR || S == dsSizeTR || S == dsSizeBR;
}
bool MovesTop(TDragState S) {
    return S == dsSizeT || S == dsSizeTL || S == dsSizeTR;
}
bool MovesBottom(TDragState S) {
    return S == dsSizeB || S == dsSizeBL || S == dsSizeBR;
}

int32_t ClampToInt(int64_t Value) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

} // namespace

TRubberbandLayer::TRubberbandLayer(TLayerCollection* ALayerCollection)
    : TPositionedLayer(ALayerCollection) {
    SetLayerOptions(loVisible | loMouseEvents);
}

TRubberbandLayer::~TRubberbandLayer() {
    // Unregisters so that the child's destructor does not notify this freed layer.
    if (FChildLayer != nullptr) FChildLayer->RemoveNotification(this);
}

TDragState TRubberbandLayer::GetDragState(int32_t X, int32_t Y) {
    const TRect r = MakeRect(GetAdjustedLocation(), rrClosest);
    // The frame's last pixels, computed in 64 bits so extreme locations cannot overflow.
    const int64_t left = r.Left, top = r.Top;
    const int64_t right = int64_t{r.Right} - 1, bottom = int64_t{r.Bottom} - 1;
    // A handle grabs within FHandleSize + 1 pixels of its line. For example, a rectangle of 10..50
    // with FHandleSize 3 gives right 49, centre 29 and d 4.
    const int64_t d = int64_t{FHandleSize} + 1;
    const bool nearLeft = Near(X, left, d), nearRight = Near(X, right, d);
    const bool nearTop = Near(Y, top, d), nearBottom = Near(Y, bottom, d);
    const bool nearCentreX = Near(X, (left + right) / 2, d);
    const bool nearCentreY = Near(Y, (top + bottom) / 2, d);
    const bool corners = Has(rhCorners), sides = Has(rhSides);

    // Corners are tested before sides, and sides before the interior. Where zones overlap on a
    // small band, corners win.
    if (nearRight && nearBottom && corners && !Has(rhNotBRCorner)) return dsSizeBR;
    if (nearLeft && nearBottom && corners && !Has(rhNotBLCorner)) return dsSizeBL;
    if (nearRight && nearTop && corners && !Has(rhNotTRCorner)) return dsSizeTR;
    if (nearLeft && nearTop && corners && !Has(rhNotTLCorner)) return dsSizeTL;
    if (nearRight && nearCentreY && sides && !Has(rhNotRightSide)) return dsSizeR;
    if (nearBottom && nearCentreX && sides && !Has(rhNotBottomSide)) return dsSizeB;
    if (nearLeft && nearCentreY && sides && !Has(rhNotLeftSide)) return dsSizeL;
    if (nearTop && nearCentreX && sides && !Has(rhNotTopSide)) return dsSizeT;
    // The interior excludes the last column and row, since right and bottom are last pixels and
    // the comparisons are strict.
    if (Has(rhCenter) && left <= X && X < right && top <= Y && Y < bottom) return dsMove;
    return dsNone;
}

bool TRubberbandLayer::DoHitTest(int32_t X, int32_t Y) {
    // Only handle zones, and the interior when rhCenter is set, take the mouse.
    return GetDragState(X, Y) != dsNone;
}

void TRubberbandLayer::DoResizing(const TFloatRect& OldLocation, TFloatRect& NewLocation,
                                  TDragState DragState, TShiftState Shift) {
    if (OnBandResizing) OnBandResizing(this, OldLocation, NewLocation, DragState, Shift);
}

void TRubberbandLayer::DoSetLocation(const TFloatRect& NewLocation) {
    TPositionedLayer::DoSetLocation(NewLocation);
    // The child follows every location change.
    UpdateChildLayer();
}

void TRubberbandLayer::UpdateChildLayer() {
    // FUpdatingChild blocks re-entry if setting the child's location leads back here.
    if (FChildLayer == nullptr || FUpdatingChild) return;
    FUpdatingChild = true;
    FChildLayer->SetLocation(Location());
    FUpdatingChild = false;
}

void TRubberbandLayer::SetChildLayer(TPositionedLayer* Value) {
    if (FChildLayer != nullptr) FChildLayer->RemoveNotification(this);
    FChildLayer = Value;
    if (Value == nullptr) return;
    // The band takes the child's location and scaling, then registers so that Notification clears
    // the pointer when the child is destroyed.
    SetLocation(Value->Location());
    SetScaled(Value->Scaled());
    Value->AddNotification(this);
}

void TRubberbandLayer::Notification(TCustomLayer* ALayer) {
    if (ALayer == FChildLayer) FChildLayer = nullptr;
}

void TRubberbandLayer::SetLayerOptions(uint32_t Value) {
    // loNoUpdate is always stripped, so a band's changes always propagate.
    TPositionedLayer::SetLayerOptions(Value & ~loNoUpdate);
}

void TRubberbandLayer::GDIChanged() {
    // The appearance setters request only a GDI refresh. SetFrameStipple requests none.
    if (LayerCollection() != nullptr) LayerCollection()->GDIUpdate();
}

void TRubberbandLayer::SetFrameStipple(const TArrayOfColor32& Value) {
    FFrameStipple = Value;
}

void TRubberbandLayer::SetFrameStippleStep(float Value) {
    if (Value == FFrameStippleStep) return;
    FFrameStippleStep = Value;
    GDIChanged();
}

void TRubberbandLayer::SetFrameStippleCounter(float Value) {
    if (Value == FFrameStippleCounter) return;
    FFrameStippleCounter = Value;
    GDIChanged();
}

void TRubberbandLayer::SetHandleFrame(TColor32 Value) {
    if (Value == FHandleFrame) return;
    FHandleFrame = Value;
    GDIChanged();
}

void TRubberbandLayer::SetHandleFill(TColor32 Value) {
    if (Value == FHandleFill) return;
    FHandleFill = Value;
    GDIChanged();
}

void TRubberbandLayer::SetHandles(TRBHandles Value) {
    if (Value == FHandles) return;
    FHandles = Value;
    GDIChanged();
}

void TRubberbandLayer::SetHandleSize(int32_t Value) {
    // The size is kept at 1 or more.
    Value = std::max(Value, 1);
    if (Value == FHandleSize) return;
    FHandleSize = Value;
    GDIChanged();
}

void TRubberbandLayer::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // A press during a drag, for example with a second button, starts nothing new.
    if (FIsDragging) return;
    FDragState = GetDragState(X, Y);
    FIsDragging = FDragState != dsNone;
    if (FIsDragging) {
        FOldLocation = Location();
        const TFloatRect a = GetAdjustedLocation();
        // For a move, the shift is the press's offset inside the band, so the band keeps its grip
        // point instead of jumping its corner to the mouse. Resizes use no shift.
        FMouseShift = FDragState == dsMove ? TFloatPoint{static_cast<float>(X) - a.Left,
                                                         static_cast<float>(Y) - a.Top}
                                           : TFloatPoint{};
    }
    TPositionedLayer::MouseDown(Button, Shift, X, Y);
}

void TRubberbandLayer::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    if (!FIsDragging) {
        FDragState = GetDragState(X, Y);
        // When not dragging, hovering only sets the cursor for the part under the mouse.
        Screen->SetCursor(FDragState == dsMove ? Cursor() : DragStateCursors[FDragState]);
        return;
    }
    TFloatPoint m{static_cast<float>(X) - FMouseShift.X, static_cast<float>(Y) - FMouseShift.Y};
    if (Scaled()) {
        // From control pixels into location units.
        const TFloatRect a = GetAdjustedLocation();
        const float aw = a.Right - a.Left, ah = a.Bottom - a.Top;
        // A zero-sized adjusted rectangle would divide by zero, so the move is dropped.
        if (!(aw > 0 && ah > 0)) return;
        const TFloatRect& loc = Location();
        // For example, adjusted left 100 and width 200 over location left 10 and width 100 map m.X
        // 150 to 50/200*100+10 = 35.
        m.X = (m.X - a.Left) / aw * (loc.Right - loc.Left) + loc.Left;
        m.Y = (m.Y - a.Top) / ah * (loc.Bottom - loc.Top) + loc.Top;
    }
    TFloatRect n = DraggedLocation(m);
    // OnBandResizing may rewrite n. An unchanged result neither sets the location nor fires
    // OnUserChange.
    DoResizing(FOldLocation, n, FDragState, Shift);
    if (n == Location()) return;
    SetLocation(n);
    if (OnUserChange) OnUserChange(this);
}

TFloatRect TRubberbandLayer::DraggedLocation(const TFloatPoint& M) const {
    // The drag is measured from the location at press time, so the limits apply to the original
    // rectangle, not to the last step.
    TFloatRect n = FOldLocation;
    if (FDragState == dsMove) {
        const float w = n.Right - n.Left, h = n.Bottom - n.Top;
        return {M.X, M.Y, M.X + w, M.Y + h};
    }
    if (MovesLeft(FDragState)) DragLowEdge(n.Left, n.Right, M.X, MinWidth, MaxWidth);
    if (MovesRight(FDragState)) DragHighEdge(n.Left, n.Right, M.X, MinWidth, MaxWidth);
    if (MovesTop(FDragState)) DragLowEdge(n.Top, n.Bottom, M.Y, MinHeight, MaxHeight);
    if (MovesBottom(FDragState)) DragHighEdge(n.Top, n.Bottom, M.Y, MinHeight, MaxHeight);
    return n;
}

void TRubberbandLayer::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // Any button's release ends the drag.
    FIsDragging = false;
    TPositionedLayer::MouseUp(Button, Shift, X, Y);
}

void TRubberbandLayer::PaintHandle(TBitmap32& Buffer, int32_t X, int32_t Y) const {
    const int64_t s = FHandleSize;
    // The square extends FHandleSize to each side of the point. The sums run in 64 bits and are
    // then clamped, so points near the int32 limits cannot overflow.
    const TRect square{ClampToInt(X - s), ClampToInt(Y - s), ClampToInt(X + s), ClampToInt(Y + s)};
    Buffer.FillRectTS(square, FHandleFill);
    Buffer.FrameRectTS(square, FHandleFrame);
}

void TRubberbandLayer::Paint(TBitmap32& Buffer) {
    const TRect r = MakeRect(GetAdjustedLocation(), rrClosest);
    if (Has(rhFrame)) {
        // The band's stipple pattern, step and counter are written into the buffer before the
        // frame is drawn with them.
        Buffer.SetStipple(FFrameStipple);
        Buffer.SetStippleStep(FFrameStippleStep);
        Buffer.SetStippleCounter(FFrameStippleCounter);
        Buffer.FrameRectTSP(r.Left, r.Top, r.Right, r.Bottom);
    }
    // Handles are drawn after the frame, at the corners and side midpoints, and each one can be
    // left out by its rhNot flag.
    if (Has(rhCorners)) {
        if (!Has(rhNotTLCorner)) PaintHandle(Buffer, r.Left, r.Top);
        if (!Has(rhNotTRCorner)) PaintHandle(Buffer, r.Right, r.Top);
        if (!Has(rhNotBLCorner)) PaintHandle(Buffer, r.Left, r.Bottom);
        if (!Has(rhNotBRCorner)) PaintHandle(Buffer, r.Right, r.Bottom);
    }
    if (Has(rhSides)) {
        const auto cx = static_cast<int32_t>((int64_t{r.Left} + r.Right) / 2);
        const auto cy = static_cast<int32_t>((int64_t{r.Top} + r.Bottom) / 2);
        if (!Has(rhNotTopSide)) PaintHandle(Buffer, cx, r.Top);
        if (!Has(rhNotLeftSide)) PaintHandle(Buffer, r.Left, cy);
        if (!Has(rhNotRightSide)) PaintHandle(Buffer, r.Right, cy);
        if (!Has(rhNotBottomSide)) PaintHandle(Buffer, cx, r.Bottom);
    }
}

} // namespace raster
