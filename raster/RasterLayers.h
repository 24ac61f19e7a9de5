// Unit Raster_Layers: the ordered stack of layers an image control draws over its bitmap. The
// collection owns its layers and tells its owner, through events, when the stack changed, which
// layer changed and which area changed; a layer paints itself into the control's buffer.
#pragma once

#include "raster/Bitmap32.h"

#include "platform/rtl/Classes.h"
#include "platform/ui/Controls.h"

#include <functional>
#include <memory>
#include <vector>

namespace raster {

// Layer option bits; the low 24 bits are free for users.
constexpr uint32_t loVisible = 0x80000000;
constexpr uint32_t loGDIOverlay = 0x40000000;
constexpr uint32_t loMouseEvents = 0x20000000;
constexpr uint32_t loNoUpdate = 0x10000000;
constexpr uint32_t loNoCapture = 0x08000000;
constexpr uint32_t loInvalid = 0x04000000;
constexpr uint32_t loForceUpdate = 0x02000000;

enum TLayerListNotification : uint8_t { lnLayerAdded, lnLayerInserted, lnLayerDeleted, lnCleared };

// The mouse buttons a layer holds down, as a set of bits.
enum TLayerState : uint8_t { lsMouseLeft, lsMouseRight, lsMouseMiddle };
using TLayerStates = uint8_t;
constexpr TLayerStates LayerStateBit(TLayerState State) {
    return static_cast<TLayerStates>(1u << State);
}
constexpr TLayerStates AllMouseStates =
    LayerStateBit(lsMouseLeft) | LayerStateBit(lsMouseRight) | LayerStateBit(lsMouseMiddle);

class TCustomLayer;
class TLayerCollection;

using TLayerListNotifyEvent = std::function<void(
    TLayerCollection* Sender, TLayerListNotification Action, TCustomLayer* Layer, int32_t Index)>;
using TLayerUpdateEvent = std::function<void(TObject* Sender, TCustomLayer* Layer)>;
using TPaintLayerEvent = std::function<void(TObject* Sender, TBitmap32& Buffer)>;
using TGetScaleEvent = std::function<void(TObject* Sender, float& ScaleX, float& ScaleY)>;
using TGetShiftEvent = std::function<void(TObject* Sender, float& ShiftX, float& ShiftY)>;
using THitTestEvent = std::function<void(TObject* Sender, int32_t X, int32_t Y, bool& Passed)>;

// The image control as its layers see it: where its bitmap lies in the buffer, and whether it
// paints into another bitmap now. A cropped bitmap layer of a collection owned by such an image
// keeps inside the image's bitmap.
class TLayerHostImage {
public:
    virtual TRect GetBitmapRect() = 0;
    virtual bool PaintingTo() const = 0;

protected:
    ~TLayerHostImage() = default;
};

// A layer class as a value: makes a layer of that class in the given collection.
using TLayerClass = TCustomLayer* (*)(TLayerCollection* Collection);

template <class LayerT> TLayerClass LayerClassOf() {
    return [](TLayerCollection* Collection) -> TCustomLayer* { return new LayerT(Collection); };
}

// Owns its layers: index 0 is painted first, the last index is on top.
class TLayerCollection : public TPersistent {
public:
    explicit TLayerCollection(TPersistent* AOwner);
    // Holds the update count at 1 (no change events), then frees the layers (the list events
    // still fire).
    ~TLayerCollection() override;
    TLayerCollection(const TLayerCollection&) = delete;
    TLayerCollection& operator=(const TLayerCollection&) = delete;

    // A new layer of that class on top; lnLayerAdded is reported twice (once as the layer joins).
    TCustomLayer* Add(TLayerClass LayerClass);
    template <class LayerT> LayerT* Add() {
        return static_cast<LayerT*>(Add(LayerClassOf<LayerT>()));
    }
    // Add, then moves the layer to Index (clamped) and reports lnLayerInserted with Index as given.
    TCustomLayer* Insert(int32_t Index, TLayerClass LayerClass);
    // Frees the layer at Index; an index out of range raises EListError (so does GetItem).
    void Delete(int32_t Index);
    // Frees the layers from the top down, then reports lnCleared.
    void Clear();

    // Assigns Layer into the layer at Index; layers take no assignment, so this raises.
    void SetItem(int32_t Index, TCustomLayer* Layer);
    // From another collection: its layers' copies replace this one's. Layers take no
    // assignment, so a source holding layers raises the assignment error before anything
    // changes; an empty source clears this collection. Anything else raises as well.
    virtual void Assign(TPersistent* Source);

    TCustomLayer* GetItem(int32_t Index) const;
    int32_t GetCount() const { return FItems.Count(); }
    int32_t IndexOf(const TCustomLayer* Layer) const;
    TPersistent* GetOwner() const { return FOwner; }

    // OnChanging when the count leaves 0; EndUpdate fires OnChange when it returns to 0 and
    // raises EAssertionFailed "Unpaired EndUpdate" below 0.
    void BeginUpdate();
    void EndUpdate();
    int32_t UpdateCount() const { return FUpdateCount; }
    void Changed();
    void Changing();
    // OnGDIUpdate, only while no update is open.
    void GDIUpdate();
    void Notify(TLayerListNotification Action, TCustomLayer* Layer, int32_t Index);
    // OnLayerUpdated, then Changed.
    void DoUpdateLayer(TCustomLayer* Layer);
    // OnAreaUpdated with AREAINFO_RECT, then Changed.
    void DoUpdateArea(const TRect& Area);

    // The owner's scale (1, 1 without OnGetViewportScale) and shift (0, 0).
    virtual void GetViewportScale(float& ScaleX, float& ScaleY);
    virtual void GetViewportShift(float& ShiftX, float& ShiftY);
    // Layer coordinates to the owner's viewport and back; unchanged unless Scaled.
    TFloatPoint LocalToViewport(const TFloatPoint& APoint, bool Scaled);
    TFloatPoint ViewportToLocal(const TFloatPoint& APoint, bool Scaled);

    // The topmost layer sharing a bit with OptionMask whose HitTest passes; nil for none.
    TCustomLayer* FindLayerAtPos(int32_t X, int32_t Y, uint32_t OptionMask);
    // Mouse routing in control coordinates: the mouse listener takes every event while it holds
    // a button, otherwise the topmost layer with loMouseEvents under the mouse. Each answers
    // the layer found (a hit layer with loNoCapture is answered but not told).
    TCustomLayer* MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
    TCustomLayer* MouseMove(TShiftState Shift, int32_t X, int32_t Y);
    TCustomLayer* MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);

    bool MouseEvents() const { return FMouseEvents; }
    // Stores the value and drops the mouse listener.
    void SetMouseEvents(bool Value);
    TCustomLayer* MouseListener() const { return FMouseListener; }
    // The layer losing the part gives up its button states.
    void SetMouseListener(TCustomLayer* Value);

    TNotifyEvent OnChanging;
    TNotifyEvent OnChange;
    TNotifyEvent OnGDIUpdate;
    TLayerListNotifyEvent OnListNotify;
    TLayerUpdateEvent OnLayerUpdated;
    TAreaChangedEvent OnAreaUpdated;
    TGetScaleEvent OnGetViewportScale;
    TGetShiftEvent OnGetViewportShift;

private:
    friend class TCustomLayer;
    // The only places that change membership; both run inside an update.
    void InsertItem(TCustomLayer* Item);
    void RemoveItem(TCustomLayer* Item);
    void MoveItem(int32_t CurIndex, int32_t NewIndex);
    // The listener, or else the layer hit at (X, Y).
    TCustomLayer* MouseTarget(int32_t X, int32_t Y);

    TList FItems;
    bool FMouseEvents = true;
    TCustomLayer* FMouseListener = nullptr;
    int32_t FUpdateCount = 0;
    TPersistent* FOwner;
};

// The abstract layer: descendants draw in Paint.
class TCustomLayer : public TNotifiablePersistent {
public:
    // Joins the collection (none for a free layer).
    explicit TCustomLayer(TLayerCollection* ALayerCollection);
    // Fires OnDestroy, tells the layers that asked for it (Notification), then leaves the
    // collection.
    ~TCustomLayer() override;
    TCustomLayer(const TCustomLayer&) = delete;
    TCustomLayer& operator=(const TCustomLayer&) = delete;

    // Reports the layer (Update) and the collection's change; nothing while an update is open,
    // outside a collection or with loNoUpdate. Then OnChange.
    void Changed() override;
    // The same with the area instead of the whole layer.
    void Changed(const TRect& Area);
    // The collection's Changing, for a visible layer in a collection without loNoUpdate and no
    // update open.
    void Changing();

    // Paint, then OnPaint.
    void DoPaint(TBitmap32& Buffer);
    // The collection's DoUpdateLayer, when the layer is visible or loForceUpdate is set.
    void Update();
    // The collection's DoUpdateArea.
    void Update(const TRect& Area);

    // Position in the collection, -1 outside one.
    int32_t GetIndex() const;
    // Moves the layer to Value clamped to the collection's range.
    virtual void SetIndex(int32_t Value);
    void BringToFront();
    void SendToBack();

    TLayerCollection* LayerCollection() const { return FLayerCollection; }
    virtual void SetLayerCollection(TLayerCollection* Value);

    uint32_t LayerOptions() const { return FLayerOptions; }
    // Changing, store, Changed.
    virtual void SetLayerOptions(uint32_t Value);
    bool Visible() const { return (FLayerOptions & loVisible) != 0; }
    // Hiding reports the layer's area once more, though it no longer counts as visible.
    void SetVisible(bool Value);
    // The two marks below change without any notification.
    bool GetInvalid() const { return (FLayerOptions & loInvalid) != 0; }
    void SetInvalid(bool Value);
    bool ForceUpdate() const { return (FLayerOptions & loForceUpdate) != 0; }
    void SetForceUpdate(bool Value);

    // DoHitTest, then OnLayerHitTest may change the answer.
    bool HitTest(int32_t X, int32_t Y);
    bool MouseEvents() const { return (FLayerOptions & loMouseEvents) != 0; }
    void SetMouseEvents(bool Value);
    TLayerStates LayerStates() const { return FLayerStates; }

    // Cursor shown while the layer is the mouse listener (crDefault: the control's).
    TCursor Cursor() const { return FCursor; }
    virtual void SetCursor(TCursor Value);
    // Makes the layer its collection's mouse listener and shows its cursor.
    void SetAsMouseListener();

    // Layer gets Notification(this) when this layer is destroyed; each layer once.
    void AddNotification(TCustomLayer* Layer);
    void RemoveNotification(TCustomLayer* Layer);

    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
    virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
    // Painted through the control's canvas after each copy of the buffer (loGDIOverlay).
    virtual void PaintGDI(TCanvas& Canvas);

    THitTestEvent OnLayerHitTest;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TPaintLayerEvent OnPaint;
    TNotifyEvent OnDestroy;

protected:
    virtual bool DoHitTest(int32_t X, int32_t Y);
    // A layer that asked with AddNotification is being destroyed.
    virtual void Notification(TCustomLayer* ALayer);
    virtual void Paint(TBitmap32& Buffer);

private:
    friend class TLayerCollection;

    // No update open, in a collection, without loNoUpdate.
    bool Propagates() const;
    // The collection's change (or its GDI update for a hidden overlay), then OnChange.
    void ChangedAfterUpdate();
    void SetOptionBit(uint32_t Bit, bool Value);

    TCursor FCursor = crDefault;
    // Made on first use and freed when it empties.
    std::unique_ptr<std::vector<TCustomLayer*>> FFreeNotifies;
    TLayerCollection* FLayerCollection = nullptr;
    TLayerStates FLayerStates = 0;
    uint32_t FLayerOptions = loVisible;
};

// A layer with a place: Location in the owner's bitmap coordinates when Scaled, in control
// coordinates otherwise.
class TPositionedLayer : public TCustomLayer {
public:
    // Visible and taking mouse events, at (0, 0, 64, 64).
    explicit TPositionedLayer(TLayerCollection* ALayerCollection);

    // Location in control coordinates: moved by the collection's shift and scale when Scaled.
    virtual TFloatRect GetAdjustedRect(const TFloatRect& R);
    TFloatRect GetAdjustedLocation() { return GetAdjustedRect(FLocation); }

    const TFloatRect& Location() const { return FLocation; }
    // Changing, DoSetLocation, Changed.
    void SetLocation(const TFloatRect& Value);
    bool Scaled() const { return FScaled; }
    void SetScaled(bool Value);

protected:
    // Inside the adjusted location, right and bottom excluded.
    bool DoHitTest(int32_t X, int32_t Y) override;
    virtual void DoSetLocation(const TFloatRect& NewLocation);

private:
    TFloatRect FLocation{0, 0, 64, 64};
    bool FScaled = false;
};

// Shows its own bitmap stretched over the adjusted location.
class TBitmapLayer : public TPositionedLayer {
public:
    explicit TBitmapLayer(TLayerCollection* ALayerCollection);
    ~TBitmapLayer() override;

    TBitmap32& Bitmap() { return *FBitmap; }
    // Assigns into the owned bitmap.
    void SetBitmap(TBitmap32* Value);
    // Hit tests pass only where painting leaves a pixel whose alpha is not 0.
    bool HitByAlpha = false;
    bool Cropped() const { return FCropped; }
    // Painting keeps inside the owning image's bitmap rectangle.
    void SetCropped(bool Value);

protected:
    bool DoHitTest(int32_t X, int32_t Y) override;
    void Paint(TBitmap32& Buffer) override;

private:
    // The bitmap's area notice: the control area it covers, grown by the resampler's reach.
    void BitmapAreaChanged(TObject* Sender, const TRect& Area, uint32_t Info);

    std::unique_ptr<TBitmap32> FBitmap;
    bool FCropped = false;
};

// What the mouse grabbed of a rubber band.
enum TDragState : uint8_t {
    dsNone,
    dsMove,
    dsSizeL,
    dsSizeT,
    dsSizeR,
    dsSizeB,
    dsSizeTL,
    dsSizeTR,
    dsSizeBL,
    dsSizeBR
};

// The parts of a rubber band that are drawn and can be grabbed, as a set of bits; each rhNot…
// bit removes one handle.
enum TRBHandle : uint8_t {
    rhCenter,
    rhSides,
    rhCorners,
    rhFrame,
    rhNotLeftSide,
    rhNotRightSide,
    rhNotTopSide,
    rhNotBottomSide,
    rhNotTLCorner,
    rhNotTRCorner,
    rhNotBLCorner,
    rhNotBRCorner
};
using TRBHandles = uint16_t;
constexpr TRBHandles RBHandleBit(TRBHandle Handle) {
    return static_cast<TRBHandles>(1u << Handle);
}

// May change NewLocation, the place a drag proposes; OldLocation is where the drag began.
using TRBResizingEvent =
    std::function<void(TObject* Sender, const TFloatRect& OldLocation, TFloatRect& NewLocation,
                       TDragState DragState, TShiftState Shift)>;

// A band the user moves and resizes with the mouse: a stippled frame with square handles at
// its corners and side midpoints. A child layer, not owned, follows its location.
class TRubberbandLayer : public TPositionedLayer {
public:
    explicit TRubberbandLayer(TLayerCollection* ALayerCollection);
    ~TRubberbandLayer() override;

    // The part of the band under the control point (X, Y).
    virtual TDragState GetDragState(int32_t X, int32_t Y);

    TPositionedLayer* ChildLayer() const { return FChildLayer; }
    // The band takes over the child's location and Scaled value, and forgets the child when
    // the child is freed.
    void SetChildLayer(TPositionedLayer* Value);
    const TArrayOfColor32& FrameStipple() const { return FFrameStipple; }
    // Nothing is repainted.
    void SetFrameStipple(const TArrayOfColor32& Value);
    float FrameStippleStep() const { return FFrameStippleStep; }
    void SetFrameStippleStep(float Value);
    float FrameStippleCounter() const { return FFrameStippleCounter; }
    void SetFrameStippleCounter(float Value);
    TColor32 HandleFrame() const { return FHandleFrame; }
    void SetHandleFrame(TColor32 Value);
    TColor32 HandleFill() const { return FHandleFill; }
    void SetHandleFill(TColor32 Value);
    TRBHandles Handles() const { return FHandles; }
    void SetHandles(TRBHandles Value);
    // Half the side of a handle square; at least 1.
    int32_t HandleSize() const { return FHandleSize; }
    void SetHandleSize(int32_t Value);
    // loNoUpdate is always removed.
    void SetLayerOptions(uint32_t Value) override;

    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;

    // Size limits of a drag in location units; a maximum of 0 or below the minimum is none.
    float MinWidth = 10;
    float MaxHeight = 0;
    float MinHeight = 10;
    float MaxWidth = 0;
    // After a drag has moved the band.
    TNotifyEvent OnUserChange;
    TRBResizingEvent OnBandResizing;

protected:
    virtual void DoResizing(const TFloatRect& OldLocation, TFloatRect& NewLocation,
                            TDragState DragState, TShiftState Shift);
    // Near a handle or, with rhCenter, inside.
    bool DoHitTest(int32_t X, int32_t Y) override;
    void DoSetLocation(const TFloatRect& NewLocation) override;
    void Notification(TCustomLayer* ALayer) override;
    void Paint(TBitmap32& Buffer) override;

private:
    bool Has(TRBHandle Handle) const { return (FHandles & RBHandleBit(Handle)) != 0; }
    // The collection's GDIUpdate, when in one.
    void GDIChanged();
    void UpdateChildLayer();
    // The location a drag to the mouse point M proposes, size limits applied.
    TFloatRect DraggedLocation(const TFloatPoint& M) const;
    void PaintHandle(TBitmap32& Buffer, int32_t X, int32_t Y) const;

    TPositionedLayer* FChildLayer = nullptr;
    TArrayOfColor32 FFrameStipple{0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000};
    float FFrameStippleStep = 1;
    float FFrameStippleCounter = 0;
    TColor32 FHandleFrame = 0xFF000000;
    TColor32 FHandleFill = 0xFFFFFFFF;
    TRBHandles FHandles = RBHandleBit(rhCenter) | RBHandleBit(rhSides) | RBHandleBit(rhCorners) |
                          RBHandleBit(rhFrame);
    int32_t FHandleSize = 3;
    bool FIsDragging = false;
    TDragState FDragState = dsNone;
    TFloatRect FOldLocation;
    TFloatPoint FMouseShift;
    // Set while the child follows, so a child chain that leads back here ends.
    bool FUpdatingChild = false;
};

} // namespace raster
