// The repaint optimisers' base: registration of layer collections, and area inflation.
#include "raster/RasterRepaintOpt.h"

#include <algorithm>
#include <limits>

namespace raster {

namespace {

// Clamps a 64-bit result into the int32 range, so InflateArea saturates instead of wrapping:
// INT32_MAX + 5 becomes INT32_MAX.
int32_t Saturated(int64_t Value) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

} // namespace

void InflateArea(TRect& Area, int32_t Dx, int32_t Dy) {
    // The sign flips for a reversed axis so the growth still points outward. Example: Left 10,
    // Right 0, Dx 2 gives dx -2, so Left becomes 12 and Right becomes -2. The arithmetic runs in
    // 64 bits so the sums cannot overflow before Saturated clamps them.
    const int64_t dx = Area.Right < Area.Left ? -int64_t{Dx} : int64_t{Dx};
    const int64_t dy = Area.Bottom < Area.Top ? -int64_t{Dy} : int64_t{Dy};
    Area = {Saturated(Area.Left - dx), Saturated(Area.Top - dy), Saturated(Area.Right + dx),
            Saturated(Area.Bottom + dy)};
}

TCustomRepaintOptimizer::TCustomRepaintOptimizer(TBitmap32& Buffer, TRectList& InvalidRects)
    : FInvalidRects(InvalidRects), FBuffer(Buffer) {}

TCustomRepaintOptimizer::~TCustomRepaintOptimizer() {
    // Inside the base destructor, virtual calls resolve to this class's UnregisterLayerCollection,
    // so descendants must unregister in their own destructors.
    UnregisterLayerCollections();
}

bool TCustomRepaintOptimizer::GetEnabled() const {
    return FEnabled;
}

void TCustomRepaintOptimizer::SetEnabled(bool Value) {
    FEnabled = Value;
}

void TCustomRepaintOptimizer::RegisterLayerCollection(TLayerCollection* Layers) {
    // A nil collection or one already listed is ignored, so each collection appears at most once
    // in FLayerCollections.
    if (Layers == nullptr ||
        std::ranges::find(FLayerCollections, Layers) != FLayerCollections.end())
        return;
    FLayerCollections.push_back(Layers);
    // This replaces whatever handler the collection had before.
    Layers->OnListNotify = ListNotifyHandler();
}

void TCustomRepaintOptimizer::UnregisterLayerCollection(TLayerCollection* Layers) {
    // The handler is cleared even if the collection was never registered, and std::erase removes
    // every entry equal to Layers.
    if (Layers != nullptr) Layers->OnListNotify = nullptr;
    std::erase(FLayerCollections, Layers);
}

void TCustomRepaintOptimizer::UnregisterLayerCollections() {
    // The loop runs over a copy because each UnregisterLayerCollection call erases from
    // FLayerCollections, which would invalidate iterators into the live vector.
    const std::vector<TLayerCollection*> registered = FLayerCollections;
    for (TLayerCollection* layers : registered)
        UnregisterLayerCollection(layers);
}

TLayerListNotifyEvent TCustomRepaintOptimizer::ListNotifyHandler() {
    // The lambda captures this, which is why every collection must be unregistered before the
    // optimiser dies.
    return [this](TLayerCollection* Sender, TLayerListNotification Action, TCustomLayer* Layer,
                  int32_t Index) { LayerCollectionNotifyHandler(Sender, Action, Layer, Index); };
}

} // namespace raster
