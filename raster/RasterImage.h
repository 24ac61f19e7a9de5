// Unit Raster_Image: window controls that paint through an off-screen TBitmap32 buffer. The
// paint box keeps the buffer a little larger than its viewport, lets descendants paint into it
// and copies to the window all of it, the areas the buffer reported, or the areas a repaint
// optimiser worked out.
#pragma once

#include "raster/Bitmap32.h"
#include "raster/RasterContainers.h"
#include "raster/RasterLayers.h"
#include "raster/RasterRangeBars.h"
#include "raster/RasterRepaintOpt.h"

#include "platform/ui/Controls.h"

#include <functional>
#include <memory>
#include <vector>

namespace raster {

enum TRepaintMode : uint8_t {
    // Every change repaints and copies the whole viewport.
    rmFull,
    // The buffer's changed areas are collected as reported and copied at once.
    rmDirect,
    // Changes go to the repaint optimiser, which works out the rectangles before painting.
    rmOptimizer
};

enum TPaintBoxOption : uint8_t { pboWantArrowKeys = 1u << 0, pboAutoFocus = 1u << 1 };
using TPaintBoxOptions = uint8_t;

// A repaint optimiser class as a value: makes one over the buffer and the invalid-rectangle list.
using TRepaintOptimizerClass =
    std::unique_ptr<TCustomRepaintOptimizer> (*)(TBitmap32& Buffer, TRectList& InvalidRects);

template <class OptimizerT> constexpr TRepaintOptimizerClass RepaintOptimizerClassOf() {
    return
        [](TBitmap32& Buffer, TRectList& InvalidRects) -> std::unique_ptr<TCustomRepaintOptimizer> {
            return std::make_unique<OptimizerT>(Buffer, InvalidRects);
        };
}

// The optimiser class every paint box made from now on uses; TMicroTilesRepaintOptimizer at
// start.
extern TRepaintOptimizerClass PaintBoxOptimizerClass;

class TCustomPaintBox32 : public TCustomControl {
public:
    // 192 x 192, repainting everything (rmFull).
    explicit TCustomPaintBox32(TComponent* AOwner);
    ~TCustomPaintBox32() override;
    TCustomPaintBox32(const TCustomPaintBox32&) = delete;
    TCustomPaintBox32& operator=(const TCustomPaintBox32&) = delete;

    TBitmap32& Buffer() { return *FBuffer; }
    // Extra pixels the buffer gets when it grows, and keeps when the viewport shrinks by less.
    int32_t BufferOversize() const { return FBufferOversize; }
    // Stores max(Value, 0); nothing is repainted.
    void SetBufferOversize(int32_t Value);
    TRepaintMode RepaintMode() const { return FRepaintMode; }
    virtual void SetRepaintMode(TRepaintMode Value);
    TPaintBoxOptions Options() const { return FOptions; }
    void SetOptions(TPaintBoxOptions Value) { FOptions = Value; }
    bool MouseInControl() const { return FMouseInControl; }

    // The part of the control the buffer shows, in control coordinates.
    virtual TRect GetViewportRect();
    // Copies the whole viewport, or Rect (buffer coordinates) to the viewport's corner plus its
    // offset, from the buffer to the window.
    void Flush();
    void Flush(const TRect& Rect);
    // Marks the buffer for repainting, then the class library's invalidation.
    void Invalidate() override;
    // Makes the next paint a full repaint of the buffer.
    virtual void ForceFullInvalidate();
    // Fits the buffer to the viewport (grow with the oversize, shrink past it).
    void ResizeBuffer();
    void ResetInvalidRects() { FInvalidRects.Clear(); }

    void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
    void Loaded() override;
    void Dispatch(TMessage& Message) override;

    TNotifyEvent OnGDIOverlay;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

protected:
    // Paint copies only the invalid rectangles, and an invalidation posts WM_PAINT instead of
    // invalidating the window: optimiser on, no full repaint forced, updates waiting.
    virtual bool CustomRepaint();
    virtual bool InvalidRectsAvailable();
    virtual void DoPrepareInvalidRects();
    // Descendants paint the buffer here and then call this, which settles the invalid list.
    virtual void DoPaintBuffer();
    virtual void DoPaintGDIOverlay();
    virtual void DoBufferResized(int32_t OldWidth, int32_t OldHeight);
    virtual void MouseEnter();
    virtual void MouseLeave();
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void Resize() override;
    // rmDirect: the buffer's changed area is copied at the next paint, repainting now unless a
    // paint runs already.
    void DirectAreaUpdateHandler(TObject* Sender, const TRect& Area, uint32_t Info);

    TRectList& InvalidRects() { return FInvalidRects; }
    TCustomRepaintOptimizer& RepaintOptimizer() { return *FRepaintOptimizer; }
    bool BufferValid() const { return FBufferValid; }
    void SetBufferValid(bool Value) { FBufferValid = Value; }
    bool ForceFullRepaint() const { return FForceFullRepaint; }

private:
    // Runs the class library's handling of Message.
    void Inherited(TMessage& Message) { TCustomControl::Dispatch(Message); }
    void PaintMessage(TMessage& Message);
    void CopyToCanvas(HDC Dc, const TRect& Rect);

    std::unique_ptr<TBitmap32> FBuffer;
    int32_t FBufferOversize = 40;
    bool FBufferValid = false;
    TRepaintMode FRepaintMode = rmFull;
    TRectList FInvalidRects;
    bool FForceFullRepaint = true;
    std::unique_ptr<TCustomRepaintOptimizer> FRepaintOptimizer;
    TPaintBoxOptions FOptions = 0;
    bool FMouseInControl = false;
};

// The paint box that leaves painting the buffer to OnPaintBuffer.
class TPaintBox32 : public TCustomPaintBox32 {
public:
    using TCustomPaintBox32::TCustomPaintBox32;

    TNotifyEvent OnPaintBuffer;

protected:
    // OnPaintBuffer, then the paint box's own.
    void DoPaintBuffer() override;
};

// ---- Image control ----

class TCustomLayer;
class TLayerCollection;

// Where the image places its bitmap in the control.
enum TBitmapAlign : uint8_t { baTopLeft, baCenter, baTile, baCustom };
// How the image sizes its bitmap on screen; the optimal modes shrink only what does not fit.
enum TScaleMode : uint8_t { smNormal, smStretch, smScale, smResize, smOptimal, smOptimalScaled };

// Paint stage kinds; any other kind is skipped when painting.
constexpr uint32_t psCustom = 1;
constexpr uint32_t psClearBuffer = 2;
constexpr uint32_t psClearBackgnd = 3;
constexpr uint32_t psDrawBitmap = 4;
constexpr uint32_t psDrawLayers = 5;
constexpr uint32_t psControlFrame = 6;
constexpr uint32_t psBitmapFrame = 7;

struct TPaintStageItem {
    bool DesignTime = false;
    bool RunTime = true;
    uint32_t Stage = 0;
    // For psDrawLayers, the layer option bits a layer must share to be painted.
    uint32_t Parameter = 0;
};

// The ordered, editable list of what the image paints into its buffer. References to items
// stay valid until the next Add, Insert or Delete.
class TPaintStages {
public:
    TPaintStageItem& Add();
    // Index clamped to 0 .. Count.
    TPaintStageItem& Insert(int32_t Index);
    // An index outside 0 .. Count - 1 raises EListError "Invalid stage index" (so does GetItem).
    void Delete(int32_t Index);
    void Clear() { FItems.clear(); }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TPaintStageItem& GetItem(int32_t Index);
    TPaintStageItem& operator[](int32_t Index) { return GetItem(Index); }

private:
    void CheckIndex(int32_t Index) const;

    std::vector<TPaintStageItem> FItems;
};

class TCustomImage32;

using TPaintStageEvent = std::function<void(TObject* Sender, TBitmap32& Buffer, uint32_t StageNum)>;
using TImgMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                          int32_t X, int32_t Y, TCustomLayer* Layer)>;
using TImgMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int32_t X,
                                              int32_t Y, TCustomLayer* Layer)>;
using TPaintStageHandler = void (TCustomImage32::*)(TBitmap32& Dest, int32_t StageNum);

// A paint box showing one bitmap, placed by a scale mode and an alignment, under a stack of
// layers; the buffer is composed by running the paint stages in order.
class TCustomImage32 : public TCustomPaintBox32, public TLayerHostImage {
public:
    explicit TCustomImage32(TComponent* AOwner);
    ~TCustomImage32() override;

    TBitmap32& Bitmap() { return *FBitmap; }
    // Assigns into the owned bitmap.
    void SetBitmap(TBitmap32* Value);
    TBitmapAlign BitmapAlign() const { return FBitmapAlign; }
    void SetBitmapAlign(TBitmapAlign Value);
    TLayerCollection& Layers() { return *FLayers; }
    // Assigns into the owned collection; a source holding layers raises and changes nothing.
    void SetLayers(TLayerCollection* Value);
    // The bitmap's place for baCustom, in control pixels.
    float OffsetHorz() const { return FOffsetHorz; }
    void SetOffsetHorz(float Value);
    float OffsetVert() const { return FOffsetVert; }
    void SetOffsetVert(float Value);
    TPaintStages& PaintStages() { return *FPaintStages; }
    // Scales below 0.001 are stored as 0.001. Scale reads ScaleX and sets both.
    float Scale() const { return FScaleX; }
    void SetScale(float Value);
    float ScaleX() const { return FScaleX; }
    void SetScaleX(float Value);
    float ScaleY() const { return FScaleY; }
    void SetScaleY(float Value);
    TScaleMode ScaleMode() const { return FScaleMode; }
    virtual void SetScaleMode(TScaleMode Value);
    TPixelCombineEvent GetOnPixelCombine() const;
    void SetOnPixelCombine(const TPixelCombineEvent& Value);
    // With AutoSize the control takes the size of its bitmap on screen.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);

    // Bitmap pixels to control pixels and back, through the cached transform.
    TPoint BitmapToControl(const TPoint& APoint);
    TPoint ControlToBitmap(const TPoint& APoint);
    // Where the bitmap lands in the control; empty for an empty bitmap.
    TRect GetBitmapRect() override;
    virtual TSize GetBitmapSize();
    bool PaintingTo() const override { return FPaintToMode; }

    // Nesting suppresses Changed and the direct-mode repaint; EndUpdate without a matching
    // BeginUpdate raises EAssertionFailed "Unpaired EndUpdate call".
    virtual void BeginUpdate();
    // Invalidate and OnChange, while no update is open.
    virtual void Changed();
    virtual void EndUpdate();
    void Invalidate() override;
    void InvalidateCache();
    // Runs the run-time stages into Dest with the bitmap placed at DestRect; the control's
    // repaint mode and cache come back as they were, also when a stage fails.
    virtual void PaintTo(TBitmap32* Dest, const TRect& DestRect);
    // Sizes the bitmap to the viewport, cleared to ClearColor when DoClear.
    virtual void SetupBitmap(bool DoClear = false, TColor32 ClearColor = 0xFF000000);
    void SetRepaintMode(TRepaintMode Value) override;
    void Loaded() override;

    TNotifyEvent OnBitmapResize;
    TNotifyEvent OnChange;
    TNotifyEvent OnInitStages;
    TImgMouseEvent OnMouseDown;
    TImgMouseMoveEvent OnMouseMove;
    TImgMouseEvent OnMouseUp;
    TPaintStageEvent OnPaintStage;
    TNotifyEvent OnScaleChange;

protected:
    virtual void BitmapResized();
    virtual void BitmapChanged(const TRect& Area);
    virtual void DoInitStages();
    virtual void DoScaleChange();
    virtual void InitDefaultStages();
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y,
                           TCustomLayer* Layer);
    virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y, TCustomLayer* Layer);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y,
                         TCustomLayer* Layer);
    virtual void ExecBitmapFrame(TBitmap32& Dest, int32_t StageNum);
    virtual void ExecClearBuffer(TBitmap32& Dest, int32_t StageNum);
    virtual void ExecClearBackgnd(TBitmap32& Dest, int32_t StageNum);
    virtual void ExecControlFrame(TBitmap32& Dest, int32_t StageNum);
    virtual void ExecCustom(TBitmap32& Dest, int32_t StageNum);
    virtual void ExecDrawBitmap(TBitmap32& Dest, int32_t StageNum);
    virtual void ExecDrawLayers(TBitmap32& Dest, int32_t StageNum);
    // Answers true with the size the bitmap wants; proposes the sides the alignment leaves free.
    virtual bool CanAutoSize(int32_t& NewWidth, int32_t& NewHeight);

    bool InvalidRectsAvailable() override;
    void DoPaintBuffer() override;
    void DoPaintGDIOverlay() override;
    void MouseLeave() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void Resize() override;

    // The bitmap's notices, one pair per repaint mode.
    void BitmapChangeHandler(TObject* Sender);
    void BitmapAreaChangeHandler(TObject* Sender, const TRect& Area, uint32_t Info);
    void BitmapDirectAreaChangeHandler(TObject* Sender, const TRect& Area, uint32_t Info);
    void UpdateCache();
    bool CacheValid() const { return FCacheValid; }

private:
    // The executor of a stage kind, nil for an unknown kind.
    static TPaintStageHandler StageHandler(uint32_t Stage);
    // The cached transform for the bitmap placed at Rect.
    void ComputeTransform(const TRect& Rect);
    // A bitmap area in control coordinates, once per tile with baTile.
    std::vector<TRect> ControlAreas(const TRect& BitmapArea, uint32_t Info);
    void RunStages(TBitmap32& Dest);

    std::unique_ptr<TBitmap32> FBitmap;
    TBitmapAlign FBitmapAlign = baTopLeft;
    std::unique_ptr<TLayerCollection> FLayers;
    float FOffsetHorz = 0;
    float FOffsetVert = 0;
    std::unique_ptr<TPaintStages> FPaintStages;
    std::vector<TPaintStageHandler> FPaintStageHandlers;
    std::vector<int32_t> FPaintStageNum;
    float FScaleX = 1;
    float FScaleY = 1;
    TScaleMode FScaleMode = smNormal;
    int32_t FUpdateCount = 0;
    bool FAutoSize = false;
    TRect FCachedBitmapRect{};
    // Scales in 16.16 fixed point, shifts in pixels.
    int32_t FCachedXForm[6] = {65536, 65536, 0, 0, 65536, 65536};
    bool FCacheValid = false;
    bool FPaintToMode = false;
};

// The image control with its properties published.
class TImage32 : public TCustomImage32 {
public:
    using TCustomImage32::TCustomImage32;
};

// ---- Scrolling image view ----

enum TScrollBarVisibility : uint8_t {
    svAlways,
    svHidden,
    // Shown while the scaled bitmap and its margins do not fit.
    svAuto
};
enum TSizeGripStyle : uint8_t {
    // Only on a view filling its form's client area through alClient parents.
    sgAuto,
    sgNone,
    sgAlways
};
// Offered the bars' positions after the bitmap's size changed; Handled keeps what it returns.
using TGrAdjustScrollEvent =
    std::function<void(TObject* Sender, float& HorzPos, float& VertPos, bool& Handled)>;

class TCustomImgView32;

// The view's scroll bars as one published property: appearance reaches both bars (the
// horizontal one is read).
class TIVScrollProperties : public TArrowBarAccess {
public:
    explicit TIVScrollProperties(TCustomImgView32* AImgView) : FImgView(AImgView) {}
    // Copies Source's published properties into this one, and so into the view's bars.
    void Assign(const TIVScrollProperties& Source);

    TRBIncrement Increment() const;
    void SetIncrement(TRBIncrement Value);
    // 0: the system's horizontal scroll-bar height.
    int32_t Size() const;
    void SetSize(int32_t Value);
    TScrollBarVisibility Visibility() const;
    void SetVisibility(TScrollBarVisibility Value);

private:
    TCustomImgView32* FImgView;
};

// The image control with two range bars as scroll bars and a size grip in the corner between
// them. The bitmap is scaled (smScale) and placed (baCustom) from the bars' positions, or
// centred while it fits; OverSize scaled pixels can be scrolled past every edge.
class TCustomImgView32 : public TCustomImage32 {
public:
    explicit TCustomImgView32(TComponent* AOwner);
    ~TCustomImgView32() override;

    bool Centered() const { return FCentered; }
    // Re-centres even when unchanged.
    void SetCentered(bool Value);
    TIVScrollProperties& ScrollBars() { return *FScrollBars; }
    void SetScrollBars(TIVScrollProperties* Value);
    TSizeGripStyle SizeGrip() const { return FSizeGrip; }
    void SetSizeGrip(TSizeGripStyle Value);
    // The margin in bitmap pixels; the ranges and the placement follow at once.
    int32_t OverSize() const { return FOverSize; }
    void SetOverSize(int32_t Value);

    TRect GetViewportRect() override;
    void SetScaleMode(TScaleMode Value) override;
    void Loaded() override;
    // Moves the bars by Dx, Dy / to X, Y (scaled pixels) and places the bitmap.
    void Scroll(int32_t Dx, int32_t Dy);
    void ScrollTo(float X, float Y);
    // Scrolls the bitmap point X, Y to the viewport's centre.
    void ScrollToCenter(int32_t X, int32_t Y);
    void Recenter();

    TNotifyEvent OnScroll;
    TGrAdjustScrollEvent OnAdjustScroll;

protected:
    virtual void DoScroll();
    virtual void ScrollHandler(TObject* Sender);
    virtual void UpdateImage();
    virtual void UpdateScrollBars();

    void AlignAll();
    void DoDrawSizeGrip(TRect R);
    int32_t GetScrollBarSize();
    bool GetScrollBarsVisible();
    TRect GetSizeGripRect();
    bool IsSizeGripVisible();
    TCustomRangeBar& HScroll() { return *FHScroll; }
    TCustomRangeBar& VScroll() { return *FVScroll; }

    using TCustomImage32::MouseDown;
    using TCustomImage32::MouseMove;
    void Paint() override;
    void BitmapResized() override;
    void DoScaleChange() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseLeave() override;
    void Resize() override;

private:
    // The grip, or the button face where there is none, in the corner between the bars.
    void PaintSizeGripCorner();
    TCustomRangeBar* MakeScrollBar(TScrollBarKind Kind);
    // Sets the screen cursor to the sizing one over the grip, and back once off it.
    void SetGripCursor(bool OverGrip);

    bool FCentered = true;
    int32_t FScrollBarSize = 0;
    TScrollBarVisibility FScrollBarVisibility = svAlways;
    std::unique_ptr<TIVScrollProperties> FScrollBars;
    TSizeGripStyle FSizeGrip = sgAuto;
    int32_t FOverSize = 0;
    // Set while the view moves its own bars.
    bool FScrollLock = false;
    bool FGripCursor = false;
    TCustomRangeBar* FHScroll = nullptr; // owned as a component
    TCustomRangeBar* FVScroll = nullptr; // owned as a component

    friend class TIVScrollProperties;
};

// The scrolling image view with its properties published.
class TImgView32 : public TCustomImgView32 {
public:
    using TCustomImgView32::TCustomImgView32;
};

// ---- Bitmap list ----

// An item that owns one bitmap.
class TBitmap32Item : public TCollectionItem {
public:
    explicit TBitmap32Item(TCollection* ACollection);
    TBitmap32& Bitmap() { return *FBitmap; }
    // Copies Value's pixels into the owned bitmap.
    void SetBitmap(TBitmap32* Value);

protected:
    // Into another bitmap item: the own bitmap is copied into its bitmap.
    void AssignTo(TPersistent* Dest) override;

private:
    std::unique_ptr<TBitmap32> FBitmap;
};

class TBitmap32Collection : public TCollection {
public:
    TBitmap32Collection(TPersistent* AOwner, TCollectionItemClass ItemClass);
    TBitmap32Item* Add();
    TBitmap32Item* GetItem(int32_t Index) const;
    void SetItem(int32_t Index, TBitmap32Item* Value);
    TPersistent* GetOwner() const override { return FOwner; }

private:
    TPersistent* FOwner;
};

// A non-visual component holding an indexed list of bitmaps.
class TBitmap32List : public TComponent {
public:
    explicit TBitmap32List(TComponent* AOwner);
    TBitmap32Collection& Bitmaps() { return FBitmaps; }
    // Copies Value's items into the owned collection, which stays the same object.
    void SetBitmap32Collection(TBitmap32Collection* Value);
    TBitmap32* GetBitmap(int32_t Index) const;
    // Copies Value into the bitmap of item Index.
    void SetBitmap(int32_t Index, TBitmap32* Value);

private:
    TBitmap32Collection FBitmaps;
};

} // namespace raster
