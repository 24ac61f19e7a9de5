// Unit Raster_MicroTiles: which parts of a buffer need repainting, kept per 32 x 32 tile as the
// union of everything reported inside the tile, turned back into a short list of rectangles; and
// the repaint optimiser that works on such grids.
#pragma once

#include "raster/RasterContainers.h"
#include "raster/RasterRepaintOpt.h"
#include "raster/RasterSystem.h"

#include <functional>
#include <vector>

namespace raster {

// A rectangle inside one tile, in pixels 0 to 32: Left in bits 24-31, Top in bits 16-23, Right in
// bits 8-15, Bottom in bits 0-7.
using TMicroTile = uint32_t;

constexpr int32_t MICROTILE_SHIFT = 5;
constexpr int32_t MICROTILE_SIZE = 1 << MICROTILE_SHIFT;
constexpr TMicroTile MICROTILE_EMPTY = 0;
constexpr TMicroTile MICROTILE_FULL = 0x00002020;

// A grid of tiles over a buffer. Tile coordinates start at pixel 0, not at the bounds' corner;
// tile (c, r) is Tiles[r * Columns + c]. Every non-empty tile lies inside the used-tile bounds.
struct TMicroTiles {
    TRect BoundsRect;
    // (bounds width shr 5) + 1 and (bounds height shr 5) + 1.
    int32_t Columns = 0;
    int32_t Rows = 0;
    // First used column and row, last used column and row (inclusive); (Columns, Rows, 0, 0)
    // when nothing is used.
    TRect BoundsUsedTiles;
    // (Columns + 1) * (Rows + 1): a margin follows the tiles; 0 for a grid without storage.
    int32_t Count = 0;
    std::vector<TMicroTile> Tiles;
};

TMicroTile MakeMicroTile(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
int32_t MicroTileHeight(TMicroTile Tile);
int32_t MicroTileWidth(TMicroTile Tile);

// Dst grows to hold Src: nothing for a full Dst or an empty, zero-width or zero-height Src; Src
// replaces an empty Dst and a full Src any Dst.
extern void (*MicroTileUnion)(TMicroTile& DstTile, TMicroTile SrcTile);
void MicroTileUnionPlain(TMicroTile& DstTile, TMicroTile SrcTile);

// The grid union's inner loop over Count tiles of one row: the tile union, or with
// RoundToWholeTiles a Src tile with area makes its Dst tile full.
using TMicroTileRowUnion = void (*)(TMicroTile* DstTiles, const TMicroTile* SrcTiles, int32_t Count,
                                    bool RoundToWholeTiles);
extern TMicroTileRowUnion MicroTileRowUnion;
void MicroTileRowUnionPlain(TMicroTile* DstTiles, const TMicroTile* SrcTiles, int32_t Count,
                            bool RoundToWholeTiles);

TMicroTiles MakeEmptyMicroTiles();
void MicroTilesCreate(TMicroTiles& MicroTiles);
// Frees the tiles; the grid is then without storage.
void MicroTilesDestroy(TMicroTiles& MicroTiles);
// Sizes the grid to DstRect and clears it. Reversed bounds, and bounds needing more than
// MaxMicroTileCount entries, give a grid without storage.
void MicroTilesSetSize(TMicroTiles& MicroTiles, const TRect& DstRect);
constexpr int64_t MaxMicroTileCount = int64_t{1} << 26;
void MicroTilesClear(TMicroTiles& MicroTiles, TMicroTile Value = MICROTILE_EMPTY);
// Sets the used tiles to Value and marks nothing used.
void MicroTilesClearUsed(TMicroTiles& MicroTiles, TMicroTile Value = MICROTILE_EMPTY);
// Dst becomes a copy of Src's size and used tiles.
void MicroTilesCopy(TMicroTiles& DstTiles, const TMicroTiles& SrcTiles);
// Marks the rectangle (either corner order), clamped to the grid.
void MicroTilesAddRect(TMicroTiles& MicroTiles, const TRect& Rect, bool RoundToWholeTiles);
// Marks a line LineWidth thick as a chain of boxes, one per 32 pixels along its longer axis. A
// line reaching beyond the grid grown by twice the width is first clipped to it; widths beyond
// 32768 count as 32768.
void MicroTilesAddLine(TMicroTiles& MicroTiles, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                       int32_t LineWidth, bool RoundToWholeTiles);
// Merges Src's used tiles into the same columns and rows of Dst.
void MicroTilesUnion(TMicroTiles& DstTiles, const TMicroTiles& SrcTiles, bool RoundToWholeTiles);
// The dirty tiles as rectangles (runs along each row, joined downward when their sides match),
// clamped to Clip; they are appended to DstRects unless CountOnly (DstRects may then be nil).
// Returns their number.
int32_t MicroTilesCalcRects(const TMicroTiles& MicroTiles, TRectList* DstRects, const TRect& Clip,
                            bool CountOnly, bool RoundToWholeTiles);
// The same, clamped to the grid's bounds.
int32_t MicroTilesCalcRects(const TMicroTiles& MicroTiles, TRectList* DstRects, bool CountOnly,
                            bool RoundToWholeTiles);
int32_t MicroTilesCountEmptyTiles(const TMicroTiles& MicroTiles);

// From a key (a layer) to its own grid.
class TMicroTilesMap : public TPointerMap {
public:
    ~TMicroTilesMap() override;
    // The key's data slot; a new key gets a fresh grid without storage.
    void** Add(void* Item);
    // Removes the entry and frees its grid; returns nil.
    void* Delete(int32_t BucketIndex, int32_t ItemIndex) override;
    // The key's grid; an absent key raises EListError.
    TMicroTiles* GetData(void* Item) const;
    // Copies Data into the key's grid, adding the key when new.
    void SetData(void* Item, const TMicroTiles& Data);
};

// Tracks the area every layer covered at the last repaint on micro-tile grids, and adapts how
// exactly it tracks to what partial repaints cost: level 0 gives exact tile rectangles, level 1
// whole tiles, level 2 whole tiles or a full repaint.
class TMicroTilesRepaintOptimizer : public TCustomRepaintOptimizer {
public:
    TMicroTilesRepaintOptimizer(TBitmap32& Buffer, TRectList& InvalidRects);
    ~TMicroTilesRepaintOptimizer() override;

    void SetEnabled(bool Value) override;
    void LayerCollectionNotifyHandler(TLayerCollection* Sender, TLayerListNotification Action,
                                      TCustomLayer* Layer, int32_t Index) override;
    void RegisterLayerCollection(TLayerCollection* Layers) override;
    void UnregisterLayerCollection(TLayerCollection* Layers) override;
    void BeginPaintBuffer() override;
    void EndPaintBuffer() override;
    void Reset() override;
    bool UpdatesAvailable() override;
    void PerformOptimization() override;
    void AreaUpdateHandler(TObject* Sender, const TRect& Area, uint32_t Info) override;
    void LayerUpdateHandler(TObject* Sender, TCustomLayer* Layer) override;
    void BufferResizedHandler(int32_t NewWidth, int32_t NewHeight) override;

    bool AdaptiveMode() const { return FAdaptiveMode; }
    void SetAdaptiveMode(bool Value);
    int32_t PerformanceLevel() const { return FPerformanceLevel; }

    // Replaces the stopwatch (microseconds since BeginPaintBuffer) and the millisecond tick the
    // adaptive mode reads; an empty function restores the default.
    void SetClock(std::function<int64_t()> ElapsedMicroseconds,
                  std::function<uint32_t()> TickCount);

private:
    void HookCollection(TLayerCollection& Layers);
    static void UnhookCollection(TLayerCollection& Layers);
    void ValidateWorkingTiles();
    void UpdateOldInvalidTiles();
    void DrawLayerToMicroTiles(TMicroTiles& DstTiles, TCustomLayer& Layer);
    void AddArea(TMicroTiles& Tiles, const TRect& Area, uint32_t Info);
    TMicroTiles& OldTilesOf(TCustomLayer* Layer);
    void ResetAdaptiveMode();
    void BeginAdaption();
    void EndAdaption();
    int64_t ElapsedMicroseconds();
    uint32_t TickCount() const;
    void ScheduleCheck(int32_t Delay);
    bool CheckDue() const;

    TRect FBufferBounds;
    TMicroTiles* FMeasuringTarget = nullptr;
    TMicroTiles FWorkTiles;
    TMicroTiles FInvalidTiles;
    TMicroTiles FForcedInvalidTiles;
    std::vector<TCustomLayer*> FInvalidLayers;
    TMicroTilesMap FOldInvalidTilesMap;
    bool FWorkingTilesValid = false;
    bool FOldInvalidTilesValid = false;
    bool FUpdatesPending = false;
    bool FAdaptiveMode = true;
    TPerfTimer FPerfTimer;
    int32_t FPerformanceLevel = 0;
    int64_t FElapsedTimeForFullSceneRepaint = 0;
    bool FAdaptionFailed = false;
    bool FTimedCheck = false;
    int32_t FTimeDelta = 1000;
    // The next check falls Delay milliseconds after the tick From (kept apart so that the tick's
    // wrap-around does not matter); initially any tick after 0.
    uint32_t FNextCheckFrom = 0;
    uint32_t FNextCheckDelay = 0;
    int64_t FElapsedTimeOnLastPenalty = 0;
    int32_t FOldInvalidRectsCount = 0;
    std::function<int64_t()> FElapsedSource;
    std::function<uint32_t()> FTickSource;
};

void InitializeMicroTilesUnit();

} // namespace raster
