// The image control: placing its bitmap, the cached bitmap-to-control transform, the repaint
// modes' bitmap notices, painting the buffer through the paint stages, and mouse routing to
// the layers.
#include "raster/RasterImage.h"

#include "raster/RasterLayers.h"
#include "raster/RasterRepaintOpt.h"

#include "platform/gfx/Gdi.h"
#include "platform/rtl/RtlErrors.h"
#include "platform/rtl/System.h"
#include "platform/rtl/WinApi.h"
#include "platform/ui/Forms.h"

#include <algorithm>
#include <array>

namespace raster {

namespace {

// One in 16.16 fixed point: the transform's scale entries are multiples of it, so 65536 stands for
// a factor of 1.0 and 131072 for 2.0.
constexpr int64_t FixedOne = 65536;

// Saturates instead of wrapping, so 3000000000 becomes INT32_MAX and -3000000000 becomes
// INT32_MIN.
int32_t Clamped(int64_t Value) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

// Side × Scale rounded halves to even, kept in the 32-bit range.
int32_t ScaledSide(int32_t Side, float Scale) {
    // The product is taken in double and clamped before Round, so a huge scale cannot push the
    // value out of range; for example 5 × 0.5 = 2.5 gives 2.
    const double value = static_cast<double>(Side) * Scale;
    return Clamped(Round(std::clamp(value, double{INT32_MIN}, double{INT32_MAX})));
}

// Swaps edges so that Left <= Right and Top <= Bottom; for example {10, 5, 2, 8} becomes {2, 5,
// 10, 8}.
TRect NormalizedRect(const TRect& R) {
    return {std::min(R.Left, R.Right), std::min(R.Top, R.Bottom), std::max(R.Left, R.Right),
            std::max(R.Top, R.Bottom)};
}

// Each edge is shifted in 64 bits and then saturated, so large tile offsets cannot wrap to
// negative coordinates.
TRect OffsetClamped(const TRect& R, int64_t Dx, int64_t Dy) {
    return {Clamped(R.Left + Dx), Clamped(R.Top + Dy), Clamped(R.Right + Dx),
            Clamped(R.Bottom + Dy)};
}

// Runs Body between the bitmap's BeginUpdate and EndUpdate, closing the update on failure.
template <class BodyT> void InBitmapUpdate(TBitmap32& Bitmap, BodyT&& Body) {
    Bitmap.BeginUpdate();
    try {
        Body();
    } catch (...) {
        Bitmap.EndUpdate();
        throw;
    }
    // The normal path and the exception path each call EndUpdate once, so the bitmap's update
    // nesting stays balanced.
    Bitmap.EndUpdate();
}

} // namespace

// ---- TPaintStages ----------------------------------------------------------------------------

TPaintStageItem& TPaintStages::Add() {
    // Appends a default item and hands it back for the caller to fill, as InitDefaultStages does.
    return FItems.emplace_back();
}

TPaintStageItem& TPaintStages::Insert(int32_t Index) {
    // The index is clamped to [0, Count()], so -3 inserts at the front and Count() + 5 appends;
    // unlike Delete and GetItem, a bad index never throws here.
    const auto at = static_cast<size_t>(std::clamp(Index, 0, Count()));
    return *FItems.emplace(FItems.begin() + static_cast<std::ptrdiff_t>(at));
}

void TPaintStages::Delete(int32_t Index) {
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
}

TPaintStageItem& TPaintStages::GetItem(int32_t Index) {
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)];
}

// Valid indexes run from 0 to Count() - 1; any other value raises EListError.
void TPaintStages::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw EListError(u"Invalid stage index");
}

// ---- TCustomImage32: life and properties -----------------------------------------------------

TCustomImage32::TCustomImage32(TComponent* AOwner)
    : TCustomPaintBox32(AOwner), FBitmap(std::make_unique<TBitmap32>()) {
    ControlStyle = csAcceptsControls | csCaptureMouse | csClickEvents | csDoubleClicks | csOpaque |
                   csReplicatable;
    // A bitmap resize goes to BitmapResized, which handles AutoSize, the cache and a full
    // invalidate.
    FBitmap->OnResize = [this](TObject*) { BitmapResized(); };
    FLayers = std::make_unique<TLayerCollection>(this);
    FLayers->OnChange = [this](TObject*) { Changed(); };
    // A layer's GDI update calls Paint directly and does not go through Changed.
    FLayers->OnGDIUpdate = [this](TObject*) { Paint(); };
    // UpdateCache runs first so the entries are current; entries 0 and 1 are fixed point, so
    // dividing by FixedOne gives the factor (131072 gives 2.0).
    FLayers->OnGetViewportScale = [this](TObject*, float& ScaleX, float& ScaleY) {
        UpdateCache();
        ScaleX = static_cast<float>(FCachedXForm[0]) / FixedOne;
        ScaleY = static_cast<float>(FCachedXForm[1]) / FixedOne;
    };
    // Entries 2 and 3 are plain pixel offsets (the bitmap rectangle's Left and Top), so they are
    // not divided.
    FLayers->OnGetViewportShift = [this](TObject*, float& ShiftX, float& ShiftY) {
        UpdateCache();
        ShiftX = static_cast<float>(FCachedXForm[2]);
        ShiftY = static_cast<float>(FCachedXForm[3]);
    };
    // Registered here and unregistered in the destructor before the collection is destroyed.
    RepaintOptimizer().RegisterLayerCollection(FLayers.get());
    // This wires the bitmap's OnChange to BitmapChangeHandler, so FBitmap must already exist,
    // which the initializer guarantees.
    SetRepaintMode(rmFull);
    FPaintStages = std::make_unique<TPaintStages>();
    InitDefaultStages();
}

// BeginUpdate comes first, so any notice fired during teardown stops at Changed's update-count
// check. The callbacks are then cleared before each object is reset, so nothing calls back into a
// half-destroyed control.
TCustomImage32::~TCustomImage32() {
    BeginUpdate();
    FPaintStages.reset();
    RepaintOptimizer().UnregisterLayerCollection(FLayers.get());
    FLayers->OnChange = nullptr;
    FLayers->OnGDIUpdate = nullptr;
    FLayers.reset();
    FBitmap->OnResize = nullptr;
    FBitmap->OnChange = nullptr;
    FBitmap->OnAreaChanged = nullptr;
    FBitmap.reset();
}

// FBitmap remains the same object; Value is passed to its Assign, and the bitmap's own notices
// report the result.
void TCustomImage32::SetBitmap(TBitmap32* Value) {
    InvalidateCache();
    FBitmap->Assign(Value);
}

// There is no equality check, so every call invalidates the cache and calls Changed.
void TCustomImage32::SetBitmapAlign(TBitmapAlign Value) {
    InvalidateCache();
    FBitmapAlign = Value;
    Changed();
}

void TCustomImage32::SetLayers(TLayerCollection* Value) {
    FLayers->Assign(Value);
}

// Setting an equal value returns early, which avoids a needless cache reset and repaint.
void TCustomImage32::SetOffsetHorz(float Value) {
    if (Value == FOffsetHorz) return;
    InvalidateCache();
    FOffsetHorz = Value;
    Changed();
}

void TCustomImage32::SetOffsetVert(float Value) {
    if (Value == FOffsetVert) return;
    InvalidateCache();
    FOffsetVert = Value;
    Changed();
}

// Values below 0.001 are raised to it, so a zero or negative factor never reaches the transform;
// both axes get the same factor.
void TCustomImage32::SetScale(float Value) {
    Value = std::max(Value, 0.001f);
    if (Value == FScaleX) return;
    InvalidateCache();
    FScaleX = Value;
    FScaleY = Value;
    DoScaleChange();
    Changed();
}

void TCustomImage32::SetScaleX(float Value) {
    Value = std::max(Value, 0.001f);
    if (Value == FScaleX) return;
    InvalidateCache();
    FScaleX = Value;
    DoScaleChange();
    Changed();
}

void TCustomImage32::SetScaleY(float Value) {
    Value = std::max(Value, 0.001f);
    if (Value == FScaleY) return;
    InvalidateCache();
    FScaleY = Value;
    DoScaleChange();
    Changed();
}

void TCustomImage32::SetScaleMode(TScaleMode Value) {
    if (Value == FScaleMode) return;
    InvalidateCache();
    FScaleMode = Value;
    Changed();
}

TPixelCombineEvent TCustomImage32::GetOnPixelCombine() const {
    return FBitmap->OnPixelCombine;
}

// The combine event belongs to the bitmap, but it changes what is drawn, so the control repaints.
void TCustomImage32::SetOnPixelCombine(const TPixelCombineEvent& Value) {
    FBitmap->OnPixelCombine = Value;
    Changed();
}

// Turning AutoSize on fits the control at once through CanAutoSize; turning it off leaves the
// current size as it is.
void TCustomImage32::SetAutoSize(bool Value) {
    if (Value == FAutoSize) return;
    FAutoSize = Value;
    if (!FAutoSize) return;
    int32_t width = Width();
    int32_t height = Height();
    if (CanAutoSize(width, height)) SetBounds(Left(), Top(), width, height);
}

// The bitmap is sized to the viewport, with negative extents treated as 0. Resizing and clearing
// happen inside one bitmap update; afterwards the cache is dropped and Changed repaints.
void TCustomImage32::SetupBitmap(bool DoClear, TColor32 ClearColor) {
    InBitmapUpdate(*FBitmap, [&] {
        const TRect viewport = GetViewportRect();
        FBitmap->SetSize(std::max(viewport.Right - viewport.Left, 0),
                         std::max(viewport.Bottom - viewport.Top, 0));
        if (DoClear) FBitmap->Clear(ClearColor);
    });
    InvalidateCache();
    Changed();
}

void TCustomImage32::Loaded() {
    // Once streaming is done, OnInitStages lets the owner adjust the default stages.
    TCustomPaintBox32::Loaded();
    DoInitStages();
}

void TCustomImage32::Resize() {
    // The bitmap's placement depends on the control's size (centering, stretching, fitting), so
    // the cached rectangle is stale after a resize.
    InvalidateCache();
    TCustomPaintBox32::Resize();
}

void TCustomImage32::DoInitStages() {
    if (OnInitStages) OnInitStages(this);
}

void TCustomImage32::DoScaleChange() {
    if (OnScaleChange) OnScaleChange(this);
}

// Five stages are created. The control frame and bitmap frame have RunTime false, so they paint
// only at design time. loVisible is the mask that ExecDrawLayers tests against each layer's
// options.
void TCustomImage32::InitDefaultStages() {
    const struct {
        bool DesignTime, RunTime;
        uint32_t Stage, Parameter;
    } defaults[] = {{true, true, psClearBackgnd, 0},
                    {true, false, psControlFrame, 0},
                    {true, true, psDrawBitmap, 0},
                    {true, false, psBitmapFrame, 0},
                    {true, true, psDrawLayers, loVisible}};
    for (const auto& d : defaults) {
        TPaintStageItem& item = FPaintStages->Add();
        item.DesignTime = d.DesignTime;
        item.RunTime = d.RunTime;
        item.Stage = d.Stage;
        item.Parameter = d.Parameter;
    }
}

// ---- Updates and invalidation ----------------------------------------------------------------

void TCustomImage32::BeginUpdate() {
    // Calls nest, and Changed does nothing while the count is above zero.
    ++FUpdateCount;
}

void TCustomImage32::EndUpdate() {
    // Reaching zero again does not repaint by itself, so callers call Changed themselves
    // afterwards.
    --FUpdateCount;
    if (FUpdateCount < 0) {
        // Keep the control usable: an unpaired call must not silence Changed for good.
        FUpdateCount = 0;
        throw EAssertionFailed(u"Unpaired EndUpdate call");
    }
}

// Marks the buffer and cache invalid, then tells OnChange listeners.
void TCustomImage32::Changed() {
    if (FUpdateCount != 0) return;
    Invalidate();
    if (OnChange) OnChange(this);
}

void TCustomImage32::Invalidate() {
    // DoPaintBuffer rebuilds the buffer and UpdateCache recomputes the transform on the next
    // paint.
    SetBufferValid(false);
    FCacheValid = false;
    TCustomPaintBox32::Invalidate();
}

void TCustomImage32::InvalidateCache() {
    // Areas the optimizer has collected were mapped through the old transform, so they are thrown
    // away with it.
    if (RepaintOptimizer().GetEnabled()) RepaintOptimizer().Reset();
    FCacheValid = false;
}

// With smScale, both sides use FScaleX: a 200×100 bitmap at 1.5 sets the control to 300×150. A
// zero side leaves the bounds alone, and OnBitmapResize fires only outside updates.
void TCustomImage32::BitmapResized() {
    if (FAutoSize) {
        const int32_t width =
            FScaleMode == smScale ? ScaledSide(FBitmap->Width(), FScaleX) : FBitmap->Width();
        const int32_t height =
            FScaleMode == smScale ? ScaledSide(FBitmap->Height(), FScaleX) : FBitmap->Height();
        if (width > 0 && height > 0) SetBounds(Left(), Top(), width, height);
    }
    if (FUpdateCount == 0 && OnBitmapResize) OnBitmapResize(this);
    InvalidateCache();
    ForceFullInvalidate();
}

// The area is ignored; any change repaints through Changed.
void TCustomImage32::BitmapChanged(const TRect&) {
    Changed();
}

// Always returns true. At design time, an empty scaled size leaves the proposed size unchanged.
// Otherwise only the sides not fixed by Align follow the bitmap: alLeft and alRight set just the
// width, alTop and alBottom just the height, and alClient neither.
bool TCustomImage32::CanAutoSize(int32_t& NewWidth, int32_t& NewHeight) {
    InvalidateCache();
    int32_t width = FBitmap->Width();
    int32_t height = FBitmap->Height();
    if (FScaleMode == smScale) {
        width = ScaledSide(width, FScaleX);
        height = ScaledSide(height, FScaleX);
    }
    if (InState(csDesigning) && (width <= 0 || height <= 0)) return true;
    if (Align() == alNone || Align() == alLeft || Align() == alRight) NewWidth = width;
    if (Align() == alNone || Align() == alTop || Align() == alBottom) NewHeight = height;
    return true;
}

// ---- Placement and the transform cache -------------------------------------------------------

TSize TCustomImage32::GetBitmapSize() {
    // An empty bitmap or a zero-sized control gives a zero size; this also keeps bw and bh nonzero
    // for the divisions below.
    if (FBitmap->Empty() || Width() == 0 || Height() == 0) return {};
    const TRect viewport = GetViewportRect();
    const int32_t vw = viewport.Right - viewport.Left;
    const int32_t vh = viewport.Bottom - viewport.Top;
    const int32_t bw = FBitmap->Width();
    const int32_t bh = FBitmap->Height();
    TScaleMode mode = FScaleMode;
    // The optimal modes are reduced to a concrete mode first. For example, with a 400×300
    // viewport, an 800×600 bitmap under smOptimal becomes smResize, while a 200×100 bitmap becomes
    // smNormal.
    if (mode == smOptimal)
        mode = bw > vw || bh > vh ? smResize : smNormal;
    else if (mode == smOptimalScaled)
        mode = vw < ScaledSide(bw, FScaleX) || vh < ScaledSide(bh, FScaleY) ? smResize : smScale;
    TSize size;
    switch (mode) {
    case smNormal:
        size = {bw, bh};
        break;
    case smStretch:
        size = {vw, vh};
        break;
    case smScale:
        size = {ScaledSide(bw, FScaleX), ScaledSide(bh, FScaleY)};
        break;
    // This branch fits the bitmap to the viewport and keeps its aspect ratio by using the smaller
    // factor. With a 400×300 viewport and an 800×400 bitmap, sx = 0.5 and sy = 0.75, so the size
    // is 400×200.
    default: {
        const float sx = static_cast<float>(vw) / static_cast<float>(bw);
        const float sy = static_cast<float>(vh) / static_cast<float>(bh);
        size = sx >= sy ? TSize{ScaledSide(bw, sy), vh} : TSize{vw, ScaledSide(bh, sx)};
        break;
    }
    }
    size.cx = std::max(size.cx, 0);
    size.cy = std::max(size.cy, 0);
    return size;
}

// The rectangle starts at the origin. baCenter moves it to the middle (control 500 wide, size 300
// gives Left 100), and baCustom moves it by the offsets rounded to whole pixels. Every other
// alignment stays at 0,0.
TRect TCustomImage32::GetBitmapRect() {
    if (FBitmap->Empty()) return {};
    const TSize size = GetBitmapSize();
    TRect r{0, 0, size.cx, size.cy};
    if (FBitmapAlign == baCenter)
        r = OffsetClamped(r, (int64_t{Width()} - size.cx) / 2, (int64_t{Height()} - size.cy) / 2);
    else if (FBitmapAlign == baCustom)
        r = OffsetClamped(r, ScaledSide(1, FOffsetHorz), ScaledSide(1, FOffsetVert));
    return r;
}

// Entries 0 and 1 map bitmap to control in 16.16, entries 2 and 3 are the shift, and entries 4 and
// 5 map back. A 100-pixel-wide bitmap in a 200-wide rectangle gives [0] = 131072 and [4] = 32768.
// A degenerate case falls back to identity with no shift.
void TCustomImage32::ComputeTransform(const TRect& Rect) {
    const int32_t w = Rect.Right - Rect.Left;
    const int32_t h = Rect.Bottom - Rect.Top;
    if (FBitmap->Empty() || w <= 0 || h <= 0) {
        FCachedXForm[0] = FCachedXForm[1] = FCachedXForm[4] = FCachedXForm[5] = FixedOne;
        FCachedXForm[2] = FCachedXForm[3] = 0;
        return;
    }
    FCachedXForm[0] = MulDiv(w, FixedOne, FBitmap->Width());
    FCachedXForm[1] = MulDiv(h, FixedOne, FBitmap->Height());
    FCachedXForm[2] = Rect.Left;
    FCachedXForm[3] = Rect.Top;
    FCachedXForm[4] = MulDiv(FBitmap->Width(), FixedOne, w);
    FCachedXForm[5] = MulDiv(FBitmap->Height(), FixedOne, h);
}

// Computed lazily: only the first call after an invalidation does the work.
void TCustomImage32::UpdateCache() {
    if (FCacheValid) return;
    FCachedBitmapRect = GetBitmapRect();
    ComputeTransform(FCachedBitmapRect);
    FCacheValid = true;
}

// The products are taken in 64 bits: at scale 1 a coordinate of 32768 already overflows 32.
TPoint TCustomImage32::BitmapToControl(const TPoint& APoint) {
    // With [0] = 131072 and [2] = 10, bitmap X = 50 maps to 50 × 131072 / 65536 + 10 = 110.
    UpdateCache();
    return {Clamped(APoint.X * int64_t{FCachedXForm[0]} / FixedOne + FCachedXForm[2]),
            Clamped(APoint.Y * int64_t{FCachedXForm[1]} / FixedOne + FCachedXForm[3])};
}

// The inverse of the above: (110 - 10) × 32768 / 65536 = 50.
TPoint TCustomImage32::ControlToBitmap(const TPoint& APoint) {
    UpdateCache();
    return {Clamped((int64_t{APoint.X} - FCachedXForm[2]) * FCachedXForm[4] / FixedOne),
            Clamped((int64_t{APoint.Y} - FCachedXForm[3]) * FCachedXForm[5] / FixedOne)};
}

// ---- Repaint modes and the bitmap's notices --------------------------------------------------

void TCustomImage32::SetRepaintMode(TRepaintMode Value) {
    // Exactly one of OnAreaChanged and OnChange is set, so each bitmap change arrives by one path.
    // The optimizer mode collects areas, the direct mode adds invalid rectangles, and every other
    // mode treats any change as a change to the whole bitmap.
    TCustomPaintBox32::SetRepaintMode(Value);
    switch (Value) {
    case rmOptimizer:
        FBitmap->OnAreaChanged = [this](TObject* Sender, const TRect& Area, uint32_t Info) {
            BitmapAreaChangeHandler(Sender, Area, Info);
        };
        FBitmap->OnChange = nullptr;
        break;
    case rmDirect:
        FBitmap->OnAreaChanged = [this](TObject* Sender, const TRect& Area, uint32_t Info) {
            BitmapDirectAreaChangeHandler(Sender, Area, Info);
        };
        FBitmap->OnChange = nullptr;
        break;
    default:
        FBitmap->OnAreaChanged = nullptr;
        FBitmap->OnChange = [this](TObject* Sender) { BitmapChangeHandler(Sender); };
        break;
    }
}

void TCustomImage32::BitmapChangeHandler(TObject*) {
    // The whole bitmap counts as changed, so the areas collected so far are of no use.
    RepaintOptimizer().Reset();
    BitmapChanged(FBitmap->BoundsRect());
}

std::vector<TRect> TCustomImage32::ControlAreas(const TRect& BitmapArea, uint32_t Info) {
    // What the resampler reads around a changed pixel changes on screen as well; a line's
    // corners are its end points, so half its width lies beyond them.
    TCustomResampler* resampler = FBitmap->Resampler();
    // Example: a resampler width of 2.0 gives a reach of 3, and a line whose low 16 bits hold 5
    // adds 5 / 2 + 1 = 3, for a total reach of 6.
    int32_t reach = (resampler != nullptr ? Clamped(Trunc(resampler->GetWidth())) : 0) + 1;
    if ((Info & AREAINFO_LINE) != 0) reach = Clamped(int64_t{reach} + (Info & 0xFFFF) / 2 + 1);
    TRect area = NormalizedRect(BitmapArea);
    InflateArea(area, reach, reach);
    UpdateCache();
    const TPoint topLeft = BitmapToControl({area.Left, area.Top});
    const TPoint bottomRight = BitmapToControl({area.Right, area.Bottom});
    const TRect converted{topLeft.X, topLeft.Y, bottomRight.X, bottomRight.Y};
    if (FBitmapAlign != baTile) return {converted};
    // An empty control or bitmap has no tiles to repeat the area over.
    const int32_t tileWidth = FCachedBitmapRect.Right;
    const int32_t tileHeight = FCachedBitmapRect.Bottom;
    if (tileWidth <= 0 || tileHeight <= 0) return {};
    // One extra row and column cover partial tiles at the edge: a buffer 250 wide with 100-wide
    // tiles gives columns 2, so the offsets are 0, 100 and 200.
    const int32_t columns = Buffer().Width() / tileWidth;
    const int32_t rows = Buffer().Height() / tileHeight;
    std::vector<TRect> areas;
    areas.reserve(static_cast<size_t>(columns + 1) * static_cast<size_t>(rows + 1));
    for (int32_t r = 0; r <= rows; ++r)
        for (int32_t c = 0; c <= columns; ++c)
            areas.push_back(
                OffsetClamped(converted, int64_t{c} * tileWidth, int64_t{r} * tileHeight));
    return areas;
}

// Only the control's own bitmap gives areas. They are already in control space with the line width
// folded in, so they are passed on as plain rectangles; Changed then invalidates through
// BitmapChanged.
void TCustomImage32::BitmapAreaChangeHandler(TObject* Sender, const TRect& Area, uint32_t Info) {
    if (Sender == FBitmap.get()) {
        for (const TRect& area : ControlAreas(Area, Info))
            RepaintOptimizer().AreaUpdateHandler(this, area, AREAINFO_RECT);
    }
    BitmapChanged(Area);
}

// Unlike the optimizer path, this adds rectangles straight to InvalidRects. It then repaints at
// once, unless the control is custom-painting or inside an update.
void TCustomImage32::BitmapDirectAreaChangeHandler(TObject* Sender, const TRect& Area,
                                                   uint32_t Info) {
    if (Sender == FBitmap.get()) {
        for (const TRect& area : ControlAreas(Area, Info))
            InvalidRects().Add(area);
    }
    if (FUpdateCount != 0) return;
    if ((ControlState() & csCustomPaint) == 0) Repaint();
    if (OnChange) OnChange(this);
}

// ---- Painting --------------------------------------------------------------------------------

TPaintStageHandler TCustomImage32::StageHandler(uint32_t Stage) {
    // The stage value indexes this table directly; entry 0 and any value past the end give
    // nullptr, and such stages are skipped.
    static constexpr std::array<TPaintStageHandler, 8> handlers = {
        nullptr,
        &TCustomImage32::ExecCustom,
        &TCustomImage32::ExecClearBuffer,
        &TCustomImage32::ExecClearBackgnd,
        &TCustomImage32::ExecDrawBitmap,
        &TCustomImage32::ExecDrawLayers,
        &TCustomImage32::ExecControlFrame,
        &TCustomImage32::ExecBitmapFrame};
    return Stage < handlers.size() ? handlers[Stage] : nullptr;
}

bool TCustomImage32::InvalidRectsAvailable() {
    // Collected areas are prepared first, so the count reflects them.
    DoPrepareInvalidRects();
    return InvalidRects().Count() > 0;
}

// FPaintStageNum holds each handler's index into FPaintStages, so a handler such as ExecDrawLayers
// can read its own item's Parameter.
void TCustomImage32::RunStages(TBitmap32& Dest) {
    for (size_t i = 0; i < FPaintStageHandlers.size(); ++i)
        (this->*FPaintStageHandlers[i])(Dest, FPaintStageNum[i]);
}

// The active stage list is rebuilt on every paint, filtered by design or run time. With no invalid
// rectangles, the stages run once clipped to the viewport; otherwise they run once per rectangle,
// so 3 rectangles and 4 stages make 12 handler calls. The clip is then reset to the viewport.
void TCustomImage32::DoPaintBuffer() {
    if (RepaintOptimizer().GetEnabled()) RepaintOptimizer().BeginPaintBuffer();
    UpdateCache();
    // A forced full repaint (a resized buffer) paints everything whatever was collected.
    if (ForceFullRepaint()) ResetInvalidRects();

    const bool designing = InState(csDesigning);
    FPaintStageHandlers.clear();
    FPaintStageNum.clear();
    for (int32_t i = 0; i < FPaintStages->Count(); ++i) {
        const TPaintStageItem& item = FPaintStages->GetItem(i);
        const TPaintStageHandler handler = StageHandler(item.Stage);
        if ((designing ? item.DesignTime : item.RunTime) && handler != nullptr) {
            FPaintStageHandlers.push_back(handler);
            FPaintStageNum.push_back(i);
        }
    }

    TBitmap32& buffer = Buffer();
    InBitmapUpdate(buffer, [&] {
        const TRect viewport = GetViewportRect();
        if (InvalidRects().Count() == 0) {
            buffer.SetClipRect(viewport);
            RunStages(buffer);
            return;
        }
        for (int32_t i = 0; i < InvalidRects().Count(); ++i) {
            buffer.SetClipRect(*InvalidRects().Get(i));
            RunStages(buffer);
        }
        buffer.SetClipRect(viewport);
    });

    if (RepaintOptimizer().GetEnabled()) RepaintOptimizer().EndPaintBuffer();
    SetBufferValid(true);
}

void TCustomImage32::ExecCustom(TBitmap32& Dest, int32_t StageNum) {
    // The handler receives the stage's index in FPaintStages, not its stage value.
    if (OnPaintStage) OnPaintStage(this, Dest, static_cast<uint32_t>(StageNum));
}

void TCustomImage32::ExecClearBuffer(TBitmap32& Dest, int32_t) {
    Dest.Clear(Color32(Color()));
}

// Over an opaque bitmap, only the margins around it are filled: full-width strips above and below,
// then the left and right strips between them. A tiled bitmap, or one that covers the whole
// control, needs no fill at all.
void TCustomImage32::ExecClearBackgnd(TBitmap32& Dest, int32_t) {
    const TColor32 color = Color32(Color());
    // The invalid rectangles are the buffer's; another destination is painted whole.
    if (&Dest == &Buffer() && InvalidRects().Count() > 0) {
        for (int32_t i = 0; i < InvalidRects().Count(); ++i)
            Dest.FillRectS(*InvalidRects().Get(i), color);
        return;
    }
    if (FBitmap->Empty() || FBitmap->DrawMode() != dmOpaque) {
        Dest.Clear(color);
        return;
    }
    const TRect& r = FCachedBitmapRect;
    const int32_t w = Width();
    const int32_t h = Height();
    if (FBitmapAlign == baTile || (r.Left <= 0 && r.Right >= w && r.Top <= 0 && r.Bottom >= h))
        return;
    Dest.FillRectS(0, 0, w, r.Top, color);
    Dest.FillRectS(0, r.Bottom, w, h, color);
    Dest.FillRectS(0, r.Top, r.Left, r.Bottom, color);
    Dest.FillRectS(r.Right, r.Top, w, r.Bottom, color);
}

// Lock and Unlock are paired on both paths. When tiled, the tile range comes from the clip: with
// 100-pixel tiles and a clip from 150 to 260, columns 1 and 2 are drawn.
void TCustomImage32::ExecDrawBitmap(TBitmap32& Dest, int32_t) {
    const TRect r = FCachedBitmapRect;
    if (FBitmap->Empty() || IsRectEmpty(r)) return;
    FBitmap->Lock();
    try {
        if (FBitmapAlign != baTile) {
            FBitmap->DrawTo(&Dest, r);
        } else {
            // Only the tiles that meet the clip rectangle draw anything.
            const TRect& clip = Dest.ClipRect();
            const int32_t lastColumn = Dest.Width() / r.Right;
            const int32_t lastRow = Dest.Height() / r.Bottom;
            for (int32_t row = std::max(clip.Top / r.Bottom, 0);
                 row <= std::min(lastRow, (clip.Bottom - 1) / r.Bottom); ++row)
                for (int32_t column = std::max(clip.Left / r.Right, 0);
                     column <= std::min(lastColumn, (clip.Right - 1) / r.Right); ++column)
                    FBitmap->DrawTo(&Dest, OffsetClamped(r, int64_t{column} * r.Right,
                                                         int64_t{row} * r.Bottom));
        }
    } catch (...) {
        FBitmap->Unlock();
        throw;
    }
    FBitmap->Unlock();
}

void TCustomImage32::ExecDrawLayers(TBitmap32& Dest, int32_t StageNum) {
    // The mask is this stage's Parameter; any shared bit paints the layer. Layers paint in
    // collection order, so later ones land on top.
    const uint32_t mask = FPaintStages->GetItem(StageNum).Parameter;
    for (int32_t i = 0; i < FLayers->GetCount(); ++i) {
        TCustomLayer* layer = FLayers->GetItem(i);
        if ((layer->LayerOptions() & mask) != 0) layer->DoPaint(Dest);
    }
}

void TCustomImage32::ExecControlFrame(TBitmap32& Dest, int32_t) {
    const TRect frame{0, 0, Width(), Height()};
    // Drawn with the Windows focus-rectangle call on the buffer's device context, which inverts
    // pixels, so drawing it twice erases it.
    DrawFocusRect(Dest.Handle(), &frame);
}

void TCustomImage32::ExecBitmapFrame(TBitmap32& Dest, int32_t) {
    Dest.Canvas()->DrawFocusRect(FCachedBitmapRect);
}

void TCustomImage32::DoPaintGDIOverlay() {
    // Layers flagged loGDIOverlay paint on the control's canvas on top of the buffer, before the
    // base class's overlay.
    for (int32_t i = 0; i < FLayers->GetCount(); ++i) {
        TCustomLayer* layer = FLayers->GetItem(i);
        if ((layer->LayerOptions() & loGDIOverlay) != 0) layer->PaintGDI(*Canvas());
    }
    TCustomPaintBox32::DoPaintGDIOverlay();
}

// The repaint mode is set to rmFull, and the cache is overridden so the bitmap and frames land in
// DestRect. Only run-time stages run, and ExecClearBackgnd fills all of Dest because Dest is not
// the buffer. The restore step drops the cache so the next UpdateCache recomputes it for the
// control.
void TCustomImage32::PaintTo(TBitmap32* Dest, const TRect& DestRect) {
    if (Dest == nullptr) return;
    const TRepaintMode oldMode = RepaintMode();
    SetRepaintMode(rmFull);
    FCachedBitmapRect = DestRect;
    ComputeTransform(DestRect);
    FCacheValid = true;
    FPaintToMode = true;
    // Whatever a stage does, the control's own cache and repaint mode come back.
    const auto restore = [&] {
        FPaintToMode = false;
        FCacheValid = false;
        SetRepaintMode(oldMode);
    };
    try {
        for (int32_t i = 0; i < FPaintStages->Count(); ++i) {
            const TPaintStageItem& item = FPaintStages->GetItem(i);
            const TPaintStageHandler handler = StageHandler(item.Stage);
            if (item.RunTime && handler != nullptr) (this->*handler)(*Dest, i);
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// ---- Mouse -----------------------------------------------------------------------------------

void TCustomImage32::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // The base class runs first, then focus. Layers are hit-tested only when mouse events are on,
    // and the mouse is captured for the left button or whenever a layer is listening. Finally, the
    // overload with the layer fires OnMouseDown.
    TCustomPaintBox32::MouseDown(Button, Shift, X, Y);
    if (TabStop && CanFocus()) SetFocus();
    TCustomLayer* layer =
        FLayers->MouseEvents() ? FLayers->MouseDown(Button, Shift, X, Y) : nullptr;
    if (Button == mbLeft || FLayers->MouseListener() != nullptr) SetMouseCapture(true);
    MouseDown(Button, Shift, X, Y, layer);
}

void TCustomImage32::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TCustomPaintBox32::MouseMove(Shift, X, Y);
    TCustomLayer* layer = FLayers->MouseEvents() ? FLayers->MouseMove(Shift, X, Y) : nullptr;
    MouseMove(Shift, X, Y, layer);
}

void TCustomImage32::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TCustomLayer* layer = FLayers->MouseEvents() ? FLayers->MouseUp(Button, Shift, X, Y) : nullptr;
    // Capture is released only for the left button and only when no layer still listens.
    if (Button == mbLeft && FLayers->MouseListener() == nullptr) SetMouseCapture(false);
    MouseUp(Button, Shift, X, Y, layer);
}

void TCustomImage32::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y,
                               TCustomLayer* Layer) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y, Layer);
}

void TCustomImage32::MouseMove(TShiftState Shift, int32_t X, int32_t Y, TCustomLayer* Layer) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y, Layer);
}

void TCustomImage32::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y,
                             TCustomLayer* Layer) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y, Layer);
}

void TCustomImage32::MouseLeave() {
    // The cursor is reset only when no layer holds the mouse, so a dragging layer keeps its
    // cursor.
    if (FLayers->MouseEvents() && FLayers->MouseListener() == nullptr) Screen->SetCursor(crDefault);
    TCustomPaintBox32::MouseLeave();
}

} // namespace raster
