// Unit Raster_RepaintOpt: the base of the repaint optimisers, which turn what changed in a paint
// box's layer collections into the rectangles of its back buffer to repaint, and the outward
// growth of areas they share with the micro-tiles.
#pragma once

#include "raster/Bitmap32.h"
#include "raster/RasterContainers.h"
#include "raster/RasterLayers.h"

#include <vector>

namespace raster {

// Grows Area by Dx on the left and right and Dy on the top and bottom, outward also for a
// reversed area (Right < Left or Bottom < Top). Sides saturate at the 32-bit range.
void InflateArea(TRect& Area, int32_t Dx, int32_t Dy);

// Listens to layer collections and fills a list of invalid rectangles before each repaint of a
// back buffer. Neither the buffer nor the list is owned. Registered collections must stay alive
// until they are unregistered (the optimiser unregisters them all when destroyed).
class TCustomRepaintOptimizer : public TObject {
public:
    TCustomRepaintOptimizer(TBitmap32& Buffer, TRectList& InvalidRects);
    ~TCustomRepaintOptimizer() override;
    TCustomRepaintOptimizer(const TCustomRepaintOptimizer&) = delete;
    TCustomRepaintOptimizer& operator=(const TCustomRepaintOptimizer&) = delete;

    virtual bool GetEnabled() const;
    virtual void SetEnabled(bool Value);
    virtual void LayerCollectionNotifyHandler(TLayerCollection* Sender,
                                              TLayerListNotification Action, TCustomLayer* Layer,
                                              int32_t Index) = 0;
    // Adds the collection once and takes over its OnListNotify.
    virtual void RegisterLayerCollection(TLayerCollection* Layers);
    // Releases OnListNotify and forgets the collection.
    virtual void UnregisterLayerCollection(TLayerCollection* Layers);
    // Around copying the buffer to the screen.
    virtual void BeginPaint() {}
    virtual void EndPaint() {}
    // Around painting the buffer.
    virtual void BeginPaintBuffer() {}
    virtual void EndPaintBuffer() {}
    // Makes the next repaint a full one.
    virtual void Reset() = 0;
    virtual bool UpdatesAvailable() = 0;
    // Appends the rectangles to repaint to the invalid-rectangle list.
    virtual void PerformOptimization() = 0;
    // Info: AREAINFO_RECT, or AREAINFO_LINE plus the width, with Area's corners as end points.
    virtual void AreaUpdateHandler(TObject* Sender, const TRect& Area, uint32_t Info) = 0;
    virtual void LayerUpdateHandler(TObject* Sender, TCustomLayer* Layer) = 0;
    virtual void BufferResizedHandler(int32_t NewWidth, int32_t NewHeight) = 0;

    const std::vector<TLayerCollection*>& LayerCollections() const { return FLayerCollections; }

protected:
    // Unregisters every collection through the overrides of the object being destroyed: a
    // descendant's destructor calls this first, since the base destructor no longer reaches them.
    void UnregisterLayerCollections();
    // This object's LayerCollectionNotifyHandler as an event.
    TLayerListNotifyEvent ListNotifyHandler();

    TBitmap32& Buffer() const { return FBuffer; }
    TRectList& InvalidRects() const { return FInvalidRects; }

private:
    bool FEnabled = false;
    std::vector<TLayerCollection*> FLayerCollections;
    TRectList& FInvalidRects;
    TBitmap32& FBuffer;
};

} // namespace raster
