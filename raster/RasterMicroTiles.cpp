// Micro-tile grids: marking rectangles and lines, merging grids and turning a grid into
// rectangles. Every loop over tiles stays inside the grid's own Columns x Rows tiles, so the
// margin entries after them are never written and a used-tile range reaching past the grid (a
// rectangle ending on the grid's right or bottom edge) is harmless.
#include "raster/RasterMicroTiles.h"

#include <algorithm>
#include <cmath>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raster {

// Defaults to the plain union so that calls made before InitializeMicroTilesUnit still work; that
// function assigns it again.
void (*MicroTileUnion)(TMicroTile& DstTile, TMicroTile SrcTile) = MicroTileUnionPlain;
// Used by MicroTilesUnion for each row. InitializeMicroTilesUnit may switch it to the SSE2
// version, which gives the same tiles.
TMicroTileRowUnion MicroTileRowUnion = MicroTileRowUnionPlain;

namespace {

// Twice the widest line counted. The boxes of a line reach this far beyond the grid, so the
// stepping, one box per 32 pixels of the clipped line, stays within a few thousand steps more
// than the grid's own length.
constexpr int64_t MaxLineInflation = int64_t{1} << 16;

// Rows are Columns tiles apart, and the (Columns + 1) * (Rows + 1) allocation puts its spare
// entries after the last row. The index is computed in size_t so that large grids do not overflow
// int32.
TMicroTile* RowOf(TMicroTiles& M, int32_t Row) {
    return M.Tiles.data() + static_cast<size_t>(Row) * static_cast<size_t>(M.Columns);
}

const TMicroTile* RowOf(const TMicroTiles& M, int32_t Row) {
    return M.Tiles.data() + static_cast<size_t>(Row) * static_cast<size_t>(M.Columns);
}

// Left = Columns and Top = Rows with Right = Bottom = 0 is an inverted range. MarkUsed's min and
// max then take the first marked rectangle's bounds exactly, and NothingUsed reports true as long
// as the grid has at least one column and row.
void MarkNothingUsed(TMicroTiles& M) {
    M.BoundsUsedTiles = {M.Columns, M.Rows, 0, 0};
}

bool NothingUsed(const TMicroTiles& M) {
    const TRect& u = M.BoundsUsedTiles;
    return u.Right < u.Left || u.Bottom < u.Top;
}

// Widens the inclusive used-tile range to cover Tiles. Tiles may reach one past the grid, for
// example column Columns when a box ends on the right edge.
void MarkUsed(TMicroTiles& M, const TRect& Tiles) {
    TRect& u = M.BoundsUsedTiles;
    u = {std::min(u.Left, Tiles.Left), std::min(u.Top, Tiles.Top), std::max(u.Right, Tiles.Right),
         std::max(u.Bottom, Tiles.Bottom)};
}

// The used-tile range (inclusive) cut to the tiles that both grids have.
TRect UsedRangeWithin(const TRect& Used, const TMicroTiles& A, const TMicroTiles& B) {
    // Right and Bottom can be Columns or Rows after a box that ends on the grid edge, so they are
    // cut to the last real tile of both grids before any row is indexed.
    return {std::max(Used.Left, 0), std::max(Used.Top, 0),
            std::min({Used.Right, A.Columns - 1, B.Columns - 1}),
            std::min({Used.Bottom, A.Rows - 1, B.Rows - 1})};
}

// One row's part of a rectangle given in tile-local bounds of its first and last tile.
void SpreadRow(TMicroTile* Row, int32_t C0, int32_t C1, int32_t LastColumn, int32_t L, int32_t R,
               int32_t Top, int32_t Bottom) {
    // The first tile gets the span from L to its right edge, or from L to R when the rectangle
    // starts and ends in the same tile. For example, with 32-pixel tiles, L = 10 and R = 70 give
    // tile 0 (10..32), tile 1 (0..32) and tile 2 (0..6).
    MicroTileUnionPlain(Row[C0], MakeMicroTile(L, Top, C0 == C1 ? R : MICROTILE_SIZE, Bottom));
    // Inner tiles stop before C1 and never go past the grid's last column.
    const int32_t innerEnd = std::min(C1 - 1, LastColumn);
    // A part that covers the full tile height makes every inner tile whole, so a plain fill
    // replaces the per-tile union.
    if (Top == 0 && Bottom == MICROTILE_SIZE) {
        if (innerEnd > C0) std::fill(Row + C0 + 1, Row + innerEnd + 1, MICROTILE_FULL);
    } else {
        for (int32_t c = C0 + 1; c <= innerEnd; ++c)
            MicroTileUnionPlain(Row[c], MakeMicroTile(0, Top, MICROTILE_SIZE, Bottom));
    }
    // The last tile is skipped when it lies in the margin. When R falls on a tile boundary, R is 0
    // here and the union ignores the zero-width tile.
    if (C1 > C0 && C1 <= LastColumn) MicroTileUnionPlain(Row[C1], MakeMicroTile(0, Top, R, Bottom));
}

// Each touched tile gets the union with its part of the rectangle (L, T, R, B), which lies in the
// grid's pixel range; parts in the margin have no width or height.
void SpreadRect(TMicroTiles& M, int32_t L, int32_t T, int32_t R, int32_t B) {
    // Tile indices of the corners. R and B may equal the grid's pixel size, which gives index
    // Columns or Rows.
    const int32_t c0 = L >> MICROTILE_SHIFT, r0 = T >> MICROTILE_SHIFT;
    const int32_t c1 = R >> MICROTILE_SHIFT, r1 = B >> MICROTILE_SHIFT;
    // When c1 or r1 is past the grid, the row or column loops stop at the last real tile. The last
    // real row then has r != r1, so it takes the full bottom.
    const int32_t lastColumn = std::min(c1, M.Columns - 1), lastRow = std::min(r1, M.Rows - 1);
    // Returns when the rectangle starts at or past the grid's right edge (L equal to Columns *
    // tile size), because it has no tile to mark.
    if (c0 > lastColumn) return;
    const int32_t mask = MICROTILE_SIZE - 1;
    for (int32_t r = r0; r <= lastRow; ++r) {
        // Only the first row keeps the rectangle's top offset and only the row r1 keeps its bottom
        // offset. A B on a tile boundary gives row r1 a height of 0, which the union ignores.
        const int32_t top = r == r0 ? T & mask : 0;
        const int32_t bottom = r == r1 ? B & mask : MICROTILE_SIZE;
        SpreadRow(RowOf(M, r), c0, c1, lastColumn, L & mask, R & mask, top, bottom);
    }
}

// Whole-tile marking. Every tile in the inclusive range up to the grid's last row and column
// becomes MICROTILE_FULL, even when the box only touches it.
void FillTiles(TMicroTiles& M, const TRect& Tiles) {
    const int32_t lastColumn = std::min(Tiles.Right, M.Columns - 1);
    const int32_t lastRow = std::min(Tiles.Bottom, M.Rows - 1);
    // Same early exit as SpreadRect for a box that begins at the right edge.
    if (Tiles.Left > lastColumn) return;
    for (int32_t r = Tiles.Top; r <= lastRow; ++r)
        std::fill(RowOf(M, r) + Tiles.Left, RowOf(M, r) + lastColumn + 1, MICROTILE_FULL);
}

// The rectangle in either corner order, in 64 bits so that callers may grow it freely.
void AddBox(TMicroTiles& M, int64_t Left, int64_t Top, int64_t Right, int64_t Bottom,
            bool RoundToWholeTiles) {
    // A grid that failed to size or was destroyed has Count 0, and every box added to it is
    // dropped.
    if (M.Count == 0) return;
    if (Right < Left) std::swap(Left, Right);
    if (Bottom < Top) std::swap(Top, Bottom);
    // Clamps to the grid's pixel area, which starts at 0 and ends at Columns (or Rows) times the
    // tile size. The 32-bit casts below rely on this range.
    Left = std::max<int64_t>(Left, 0);
    Top = std::max<int64_t>(Top, 0);
    Right = std::min<int64_t>(Right, int64_t{M.Columns} * MICROTILE_SIZE);
    Bottom = std::min<int64_t>(Bottom, int64_t{M.Rows} * MICROTILE_SIZE);
    // Both corners lay outside on the same side, so after clamping the box is inverted and marks
    // nothing. A box with zero width or height still passes: with RoundToWholeTiles it fills its
    // tile, and otherwise it marks only the used range.
    if (Right < Left || Bottom < Top) return;
    const auto l = static_cast<int32_t>(Left), t = static_cast<int32_t>(Top);
    const auto r = static_cast<int32_t>(Right), b = static_cast<int32_t>(Bottom);
    const TRect tiles{l >> MICROTILE_SHIFT, t >> MICROTILE_SHIFT, r >> MICROTILE_SHIFT,
                      b >> MICROTILE_SHIFT};
    if (RoundToWholeTiles)
        FillTiles(M, tiles);
    else
        SpreadRect(M, l, t, r, b);
    // The used range is updated even when SpreadRect skipped zero-area parts, and it may reach one
    // past the grid.
    MarkUsed(M, tiles);
}

// AddBox of the rectangle grown outward by W on every side (InflateArea's rule).
void AddInflatedBox(TMicroTiles& M, int64_t L, int64_t T, int64_t R, int64_t B, int64_t W,
                    bool RoundToWholeTiles) {
    // The sign of W follows the corner order so that the box grows outward either way. For
    // example, L = 10, R = 2 and W = 3 give dx = -3 and the box from 13 to -1, which AddBox swaps
    // back. A negative W shrinks the box instead.
    const int64_t dx = R < L ? -W : W, dy = B < T ? -W : W;
    AddBox(M, L - dx, T - dy, R + dx, B + dy, RoundToWholeTiles);
}

// 16.16 rounding to nearest, an exact half down.
int64_t RoundFixed(int64_t Value) {
    // For example, 1.5 (0x18000) gives 1 and -1.5 gives -2, the same as FixedRound but without the
    // 32-bit limit.
    return (Value + 0x7FFF) >> 16;
}

// Cuts the segment to Box (Liang-Barsky); false when nothing of it is inside.
bool ClipSegment(int64_t& X1, int64_t& Y1, int64_t& X2, int64_t& Y2, const int64_t (&Box)[4]) {
    // Box holds left, top, right and bottom, and all four bounds are inclusive.
    const auto inside = [&](int64_t X, int64_t Y) {
        return X >= Box[0] && X <= Box[2] && Y >= Box[1] && Y <= Box[3];
    };
    // A segment that lies wholly inside keeps its exact integer endpoints, without the
    // floating-point round trip below.
    if (inside(X1, Y1) && inside(X2, Y2)) return true;
    const double dx = static_cast<double>(X2 - X1), dy = static_cast<double>(Y2 - Y1);
    // For each side i, p[i] is the direction term and q[i] the start point's distance to that
    // side. With p[i] < 0 the segment enters across side i, and with p[i] > 0 it leaves.
    const double p[4] = {-dx, -dy, dx, dy};
    const double q[4] = {static_cast<double>(X1 - Box[0]), static_cast<double>(Y1 - Box[1]),
                         static_cast<double>(Box[2] - X1), static_cast<double>(Box[3] - Y1)};
    double t0 = 0.0, t1 = 1.0;
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to a side is rejected when it lies outside that side and otherwise is
        // not limited by it.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    // The entry parameter passes the exit parameter, so the segment misses the box.
    if (t0 > t1) return false;
    // Rounds the point at parameter T and clamps it into Box so that floating-point error cannot
    // push an endpoint outside.
    const auto at = [](int64_t A, double D, double T, int64_t Lo, int64_t Hi) {
        return std::clamp(static_cast<int64_t>(std::llround(static_cast<double>(A) + D * T)), Lo,
                          Hi);
    };
    // The original start is saved because X1 and Y1 are overwritten before the end point is
    // computed from them. For example, Box {0,0,10,10} and (-10,5)-(20,5) give t0 = 1/3 and t1 =
    // 2/3, so the segment becomes (0,5)-(10,5).
    const int64_t x1 = X1, y1 = Y1;
    X1 = at(x1, dx, t0, Box[0], Box[2]);
    Y1 = at(y1, dy, t0, Box[1], Box[3]);
    X2 = at(x1, dx, t1, Box[0], Box[2]);
    Y2 = at(y1, dy, t1, Box[1], Box[3]);
    return true;
}

// A chain of boxes, one per 32 pixels along the longer axis, stepped in 16.16 fixed point held
// in 64 bits (the same values as 32-bit fixed point wherever that does not overflow).
void AddSteppedLine(TMicroTiles& M, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, int64_t W,
                    bool RoundToWholeTiles) {
    int64_t dx = X2 - X1, dy = Y2 - Y1;
    // After clipping, a horizontal or vertical segment is marked as a single grown box.
    if (dx == 0 || dy == 0) {
        AddInflatedBox(M, X1, Y1, X2, Y2, W, RoundToWholeTiles);
        return;
    }
    const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    dx = std::abs(dx);
    dy = std::abs(dy);
    // The longer axis is the major one and is stepped a whole tile at a time. The other axis
    // advances in proportion.
    const bool steep = dx < dy;
    const int64_t major = steep ? dy : dx, minor = steep ? dx : dy;
    const int64_t steps = major * 2048; // major / 32 in 16.16
    const int64_t majorStep = int64_t{MICROTILE_SIZE} << 16;
    // minor / major of one tile, in 16.16 fixed point (minor * 2^32 / (major * 2^11)).
    const int64_t minorStep = minor * (int64_t{1} << 32) / steps;
    const int64_t stepX = sx * (steep ? minorStep : majorStep);
    const int64_t stepY = sy * (steep ? majorStep : minorStep);
    // ceil(major / 32). For example, dx = 100 and dy = 40 give 4 boxes with X advancing 32 and Y
    // about 12.8 per step, so the last box ends up to 28 pixels past the segment end.
    const int64_t count = (steps + 0xFFFF) >> 16;
    int64_t px = X1 * 65536, py = Y1 * 65536;
    for (int64_t i = 0; i < count; ++i) {
        // Each box spans from the rounded current point to the rounded next point and is then
        // grown by W on every side.
        AddInflatedBox(M, RoundFixed(px), RoundFixed(py), RoundFixed(px + stepX),
                       RoundFixed(py + stepY), W, RoundToWholeTiles);
        px += stepX;
        py += stepY;
    }
}

} // namespace

// Left goes in the top byte, then Top, then Right, and Bottom in the low byte. Every value must
// fit a byte.
TMicroTile MakeMicroTile(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return static_cast<uint32_t>(Left) << 24 | static_cast<uint32_t>(Top) << 16 |
           static_cast<uint32_t>(Right) << 8 | static_cast<uint32_t>(Bottom);
}

int32_t MicroTileHeight(TMicroTile Tile) {
    // Bottom minus Top, which is 0 for a tile without height.
    return static_cast<int32_t>(Tile & 0xFF) - static_cast<int32_t>(Tile >> 16 & 0xFF);
}

int32_t MicroTileWidth(TMicroTile Tile) {
    return static_cast<int32_t>(Tile >> 8 & 0xFF) - static_cast<int32_t>(Tile >> 24);
}

// Adds the source tile's rectangle to the destination tile's rectangle. The result is the bounding
// rectangle, not an exact union.
void MicroTileUnionPlain(TMicroTile& DstTile, TMicroTile SrcTile) {
    // A full destination cannot grow, and a source with no area adds nothing.
    if (DstTile == MICROTILE_FULL || SrcTile == MICROTILE_EMPTY || MicroTileWidth(SrcTile) == 0 ||
        MicroTileHeight(SrcTile) == 0)
        return;
    // Copies the source directly, because the byte min and max below would otherwise mix in the
    // empty tile's own bytes.
    if (DstTile == MICROTILE_EMPTY || SrcTile == MICROTILE_FULL) {
        DstTile = SrcTile;
        return;
    }
    // Left and Top take the byte minimum, Right and Bottom the byte maximum.
    const TMicroTile lowerLeftTop = std::min(DstTile & 0xFF000000, SrcTile & 0xFF000000) |
                                    std::min(DstTile & 0x00FF0000, SrcTile & 0x00FF0000);
    const TMicroTile upperRightBottom = std::max(DstTile & 0x0000FF00, SrcTile & 0x0000FF00) |
                                        std::max(DstTile & 0x000000FF, SrcTile & 0x000000FF);
    DstTile = lowerLeftTop | upperRightBottom;
}

// With RoundToWholeTiles, every source tile with area makes its destination MICROTILE_FULL. A
// source tile without area leaves the destination unchanged, even if it is partial.
void MicroTileRowUnionPlain(TMicroTile* DstTiles, const TMicroTile* SrcTiles, int32_t Count,
                            bool RoundToWholeTiles) {
    for (int32_t i = 0; i < Count; ++i) {
        const TMicroTile src = SrcTiles[i];
        if (!RoundToWholeTiles)
            MicroTileUnionPlain(DstTiles[i], src);
        else if (src != MICROTILE_EMPTY && MicroTileWidth(src) != 0 && MicroTileHeight(src) != 0)
            DstTiles[i] = MICROTILE_FULL;
    }
}

#if defined(__SSE2__)
namespace {

// Picks IfSet's bits where Mask is set and IfClear's bits elsewhere.
__m128i Select(__m128i Mask, __m128i IfSet, __m128i IfClear) {
    return _mm_or_si128(_mm_and_si128(Mask, IfSet), _mm_andnot_si128(Mask, IfClear));
}

// MicroTileRowUnionPlain four tiles at a time, with the same bits.
void MicroTileRowUnionSSE2(TMicroTile* DstTiles, const TMicroTile* SrcTiles, int32_t Count,
                           bool RoundToWholeTiles) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(static_cast<int32_t>(MICROTILE_FULL));
    const __m128i rightBottom = _mm_set1_epi32(0x0000FFFF);
    int32_t i = 0;
    for (; i + 4 <= Count; i += 4) {
        auto* dstPointer = reinterpret_cast<__m128i*>(DstTiles + i);
        // Unaligned loads, because rows start at any tile index.
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(SrcTiles + i));
        const __m128i dst = _mm_loadu_si128(dstPointer);
        // Bytes 0 and 1 (Bottom, Right) against bytes 2 and 3 (Top, Left): a tile has area when
        // neither pair is equal (an empty tile has none).
        const __m128i equalSides =
            _mm_and_si128(_mm_cmpeq_epi8(src, _mm_srli_epi32(src, 16)), rightBottom);
        // A lane is all ones when neither the Bottom/Top pair nor the Right/Left pair matched.
        const __m128i hasArea = _mm_cmpeq_epi32(equalSides, zero);
        if (RoundToWholeTiles) {
            // Round mode: each tile with area becomes full, and each other tile is kept.
            _mm_storeu_si128(dstPointer, Select(hasArea, full, dst));
            continue;
        }
        // Byte minimum in the Left and Top bytes, byte maximum in the Right and Bottom bytes, as
        // in MicroTileUnionPlain.
        const __m128i merged = _mm_or_si128(_mm_andnot_si128(rightBottom, _mm_min_epu8(dst, src)),
                                            _mm_and_si128(rightBottom, _mm_max_epu8(dst, src)));
        const __m128i noArea = _mm_xor_si128(hasArea, _mm_cmpeq_epi32(zero, zero));
        // Keep wins over take, which wins over the merge. This matches the order of the plain
        // early returns: first full destination or no-area source, then empty destination or full
        // source.
        const __m128i keep = _mm_or_si128(_mm_cmpeq_epi32(dst, full), noArea);
        const __m128i take = _mm_or_si128(_mm_cmpeq_epi32(dst, zero), _mm_cmpeq_epi32(src, full));
        _mm_storeu_si128(dstPointer, Select(keep, dst, Select(take, src, merged)));
    }
    // The 0 to 3 tiles left over go through the plain loop.
    MicroTileRowUnionPlain(DstTiles + i, SrcTiles + i, Count - i, RoundToWholeTiles);
}

} // namespace
#endif

TMicroTiles MakeEmptyMicroTiles() {
    return {};
}

// Resets every field to its default, including the tile storage.
void MicroTilesCreate(TMicroTiles& MicroTiles) {
    MicroTiles = {};
}

// Frees the tiles and sets Count to 0, so every later add, union, copy or CalcRects on this grid
// does nothing until MicroTilesSetSize runs again.
void MicroTilesDestroy(TMicroTiles& MicroTiles) {
    MicroTiles.Tiles = {};
    MicroTiles.Count = 0;
}

void MicroTilesSetSize(TMicroTiles& MicroTiles, const TRect& DstRect) {
    // BoundsRect is stored even when sizing fails. MicroTilesCalcRects uses it as the default
    // clip.
    MicroTiles.BoundsRect = DstRect;
    const int64_t width = int64_t{DstRect.Right} - DstRect.Left;
    const int64_t height = int64_t{DstRect.Bottom} - DstRect.Top;
    // One column more than width / tile size. For example, with 32-pixel tiles a width of 64 gives
    // 3 columns, so pixels at the right edge still have a tile.
    const int64_t columns = (width >> MICROTILE_SHIFT) + 1, rows = (height >> MICROTILE_SHIFT) + 1;
    // A negative size or a tile count over MaxMicroTileCount leaves an empty grid with Count 0.
    // The product is formed in 64 bits so it cannot wrap first.
    if (width < 0 || height < 0 || (columns + 1) * (rows + 1) > MaxMicroTileCount) {
        MicroTiles.Columns = 0;
        MicroTiles.Rows = 0;
        MicroTiles.Count = 0;
        MicroTiles.Tiles = {};
        MarkNothingUsed(MicroTiles);
        return;
    }
    MicroTiles.Columns = static_cast<int32_t>(columns);
    MicroTiles.Rows = static_cast<int32_t>(rows);
    // The extra column and row are the margin that the overview describes.
    MicroTiles.Count = static_cast<int32_t>((columns + 1) * (rows + 1));
    MicroTiles.Tiles.resize(static_cast<size_t>(MicroTiles.Count));
    MicroTilesClear(MicroTiles);
}

// Writes every entry including the margin, and marks nothing used even when Value is not empty.
void MicroTilesClear(TMicroTiles& MicroTiles, TMicroTile Value) {
    MarkNothingUsed(MicroTiles);
    std::ranges::fill(MicroTiles.Tiles, Value);
}

// Only the used range is rewritten, which is cheaper than MicroTilesClear. Tiles outside it must
// already hold Value for the whole grid to end up cleared.
void MicroTilesClearUsed(TMicroTiles& MicroTiles, TMicroTile Value) {
    const TRect used = UsedRangeWithin(MicroTiles.BoundsUsedTiles, MicroTiles, MicroTiles);
    if (MicroTiles.Count > 0 && used.Left <= used.Right)
        for (int32_t r = used.Top; r <= used.Bottom; ++r)
            std::fill(RowOf(MicroTiles, r) + used.Left, RowOf(MicroTiles, r) + used.Right + 1,
                      Value);
    MarkNothingUsed(MicroTiles);
}

void MicroTilesCopy(TMicroTiles& DstTiles, const TMicroTiles& SrcTiles) {
    // Copying a grid onto itself would clear its used range first, so it returns unchanged.
    if (&DstTiles == &SrcTiles) return;
    // With the same shape the storage is reused, and only Dst's old used tiles are cleared. This
    // relies on Dst having no marks outside its used range.
    if (DstTiles.Count > 0 && DstTiles.Columns == SrcTiles.Columns &&
        DstTiles.Count == SrcTiles.Count)
        MicroTilesClearUsed(DstTiles);
    else
        DstTiles.Tiles.assign(static_cast<size_t>(SrcTiles.Count), MICROTILE_EMPTY);
    DstTiles.BoundsRect = SrcTiles.BoundsRect;
    DstTiles.Columns = SrcTiles.Columns;
    DstTiles.Rows = SrcTiles.Rows;
    DstTiles.BoundsUsedTiles = SrcTiles.BoundsUsedTiles;
    DstTiles.Count = SrcTiles.Count;
    const TRect used = UsedRangeWithin(SrcTiles.BoundsUsedTiles, SrcTiles, SrcTiles);
    // Only Src's used rows and columns are copied. Everything else stays empty from the clear or
    // the assign above.
    if (SrcTiles.Count > 0 && used.Left <= used.Right)
        for (int32_t r = used.Top; r <= used.Bottom; ++r)
            std::copy(RowOf(SrcTiles, r) + used.Left, RowOf(SrcTiles, r) + used.Right + 1,
                      RowOf(DstTiles, r) + used.Left);
}

void MicroTilesAddRect(TMicroTiles& MicroTiles, const TRect& Rect, bool RoundToWholeTiles) {
    // Passes the rectangle in 64 bits, so AddBox handles reversed corners and clamping.
    AddBox(MicroTiles, Rect.Left, Rect.Top, Rect.Right, Rect.Bottom, RoundToWholeTiles);
}

void MicroTilesAddLine(TMicroTiles& MicroTiles, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                       int32_t LineWidth, bool RoundToWholeTiles) {
    if (MicroTiles.Count == 0) return;
    // The growth is twice LineWidth, limited to ±2^16 so that it stays within the bounds the
    // stepping relies on.
    const int64_t w =
        std::clamp<int64_t>(int64_t{LineWidth} * 2, -MaxLineInflation, MaxLineInflation);
    int64_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
    if (x1 == x2 || y1 == y2) {
        AddInflatedBox(MicroTiles, x1, y1, x2, y2, w, RoundToWholeTiles);
        return;
    }
    // Parts of the line farther than its growth from the grid cannot mark a tile; cutting them
    // off keeps the stepping inside 32-bit fixed point's range and the step count bounded.
    const int64_t margin = std::abs(w) + 1;
    // The grid's pixel area grown by the margin on every side. Clipping to it changes no tile that
    // the line's boxes could mark.
    const int64_t box[4] = {-margin, -margin, int64_t{MicroTiles.Columns} * MICROTILE_SIZE + margin,
                            int64_t{MicroTiles.Rows} * MICROTILE_SIZE + margin};
    if (ClipSegment(x1, y1, x2, y2, box))
        AddSteppedLine(MicroTiles, x1, y1, x2, y2, w, RoundToWholeTiles);
}

void MicroTilesUnion(TMicroTiles& DstTiles, const TMicroTiles& SrcTiles, bool RoundToWholeTiles) {
    // Returns when either grid has no tiles or Src has nothing marked.
    if (SrcTiles.Count == 0 || DstTiles.Count == 0 || NothingUsed(SrcTiles)) return;
    const TRect used = UsedRangeWithin(SrcTiles.BoundsUsedTiles, SrcTiles, DstTiles);
    if (used.Left <= used.Right)
        for (int32_t r = used.Top; r <= used.Bottom; ++r)
            MicroTileRowUnion(RowOf(DstTiles, r) + used.Left, RowOf(SrcTiles, r) + used.Left,
                              used.Right - used.Left + 1, RoundToWholeTiles);
    // Dst's used range takes Src's uncut range, which can reach past Dst's grid.
    MarkUsed(DstTiles, SrcTiles.BoundsUsedTiles);
}

namespace {

int32_t ClampTo(int32_t Value, int32_t Lo, int32_t Hi) {
    return std::min(std::max(Value, Lo), Hi);
}

// Column of the last tile of the run that starts at column C of Row.
int32_t RunEnd(const TMicroTile* Row, int32_t C, int32_t Columns, bool RoundToWholeTiles) {
    // In round mode, a run is any stretch of non-empty tiles.
    const TMicroTile first = Row[C];
    if (RoundToWholeTiles) {
        while (C + 1 < Columns && Row[C + 1] != MICROTILE_EMPTY)
            ++C;
        return C;
    }
    // A partial run continues only from a tile that reaches its right edge.
    if ((first >> 8 & 0xFF) != MICROTILE_SIZE) return C;
    // Same Top and Bottom as the first tile, and Left 0.
    const auto joins = [first](TMicroTile Next) {
        // The next tile must start at Left 0 and have the same Top and Bottom. The test compares
        // bytes 2 and 0 together.
        return (Next & 0xFF000000) == 0 && (Next & 0x00FF00FF) == (first & 0x00FF00FF);
    };
    while (C + 1 < Columns && joins(Row[C + 1]))
        ++C;
    return C;
}

} // namespace

int32_t MicroTilesCalcRects(const TMicroTiles& MicroTiles, TRectList* DstRects, const TRect& Clip,
                            bool CountOnly, bool RoundToWholeTiles) {
    // A grid with no tiles or nothing used yields no rectangles and leaves DstRects untouched.
    if (MicroTiles.Count == 0 || NothingUsed(MicroTiles)) return 0;
    const int32_t columns = MicroTiles.Columns, rows = MicroTiles.Rows;
    std::vector<TRect> rects;
    // For each column, the rectangle that ends just above the tile in this row (and the next).
    std::vector<int32_t> links(static_cast<size_t>(columns), -1);
    std::vector<int32_t> nextLinks(static_cast<size_t>(columns), -1);
    // Every edge is clamped into Clip, so rectangles never reach outside it.
    const auto clampX = [&](int32_t X) { return ClampTo(X, Clip.Left, Clip.Right); };
    const auto clampY = [&](int32_t Y) { return ClampTo(Y, Clip.Top, Clip.Bottom); };
    for (int32_t r = 0; r < rows; ++r) {
        std::ranges::fill(nextLinks, -1);
        const TMicroTile* row = RowOf(MicroTiles, r);
        // Pixel coordinates start at 0 for the grid's first tile.
        const int32_t y = r * MICROTILE_SIZE;
        for (int32_t c = 0; c < columns; ++c) {
            const TMicroTile tile = row[c];
            if (tile == MICROTILE_EMPTY) continue;
            const int32_t last = RunEnd(row, c, columns, RoundToWholeTiles);
            const int32_t x = c * MICROTILE_SIZE, lastX = last * MICROTILE_SIZE;
            TRect rect;
            // Whole tiles cover the run's full pixel span. Otherwise the rectangle uses the first
            // tile's Left, Top and Bottom and the last tile's Right.
            if (RoundToWholeTiles)
                rect = {clampX(x), clampY(y), clampX(lastX + MICROTILE_SIZE),
                        clampY(y + MICROTILE_SIZE)};
            else
                rect = {clampX(x + static_cast<int32_t>(tile >> 24)),
                        clampY(y + static_cast<int32_t>(tile >> 16 & 0xFF)),
                        clampX(lastX + static_cast<int32_t>(row[last] >> 8 & 0xFF)),
                        clampY(y + static_cast<int32_t>(tile & 0xFF))};
            const int32_t k = links[static_cast<size_t>(c)];
            int32_t target = k;
            // Extends the rectangle from the row above when a run starts in the same column, has
            // the same Left and Right, and begins where that rectangle ends. For example, full
            // tiles at columns 0 and 1 in rows 0 and 1 give {0,0,64,32}, which grows to
            // {0,0,64,64}.
            if (k >= 0 && rects[k].Left == rect.Left && rects[k].Right == rect.Right &&
                rects[k].Bottom == rect.Top) {
                rects[k].Bottom = rect.Bottom;
            } else {
                target = static_cast<int32_t>(rects.size());
                rects.push_back(rect);
            }
            // The link records either the extended rectangle or the new one. Runs in the next row
            // can only join through their first column.
            if (r < rows - 1) nextLinks[static_cast<size_t>(c)] = target;
            // The loop's increment then moves past the run.
            c = last;
        }
        std::swap(links, nextLinks);
    }
    // The rectangles are counted in every case, but DstRects receives them only when CountOnly is
    // false and it is not null.
    if (!CountOnly && DstRects != nullptr)
        for (const TRect& rect : rects)
            DstRects->Add(rect);
    return static_cast<int32_t>(rects.size());
}

// Uses the grid's own BoundsRect as the clip.
int32_t MicroTilesCalcRects(const TMicroTiles& MicroTiles, TRectList* DstRects, bool CountOnly,
                            bool RoundToWholeTiles) {
    return MicroTilesCalcRects(MicroTiles, DstRects, MicroTiles.BoundsRect, CountOnly,
                               RoundToWholeTiles);
}

int32_t MicroTilesCountEmptyTiles(const TMicroTiles& MicroTiles) {
    if (MicroTiles.Count == 0) return 0;
    // Counts only the Columns x Rows grid tiles, not the margin entries.
    const auto tiles = static_cast<std::ptrdiff_t>(MicroTiles.Columns) * MicroTiles.Rows;
    return static_cast<int32_t>(
        std::count(MicroTiles.Tiles.begin(), MicroTiles.Tiles.begin() + tiles, MICROTILE_EMPTY));
}

TMicroTilesMap::~TMicroTilesMap() {
    Clear();
}

// The new grid is handed to the map but stays owned by the unique_ptr until the map reports the
// key as new. If Item was already present, the spare grid is freed and the slot refers to the
// existing one.
void** TMicroTilesMap::Add(void* Item) {
    auto fresh = std::make_unique<TMicroTiles>();
    bool isNew = false;
    void** slot = TPointerMap::Add(Item, fresh.get(), isNew);
    if (isNew) fresh.release();
    return slot;
}

void* TMicroTilesMap::Delete(int32_t BucketIndex, int32_t ItemIndex) {
    // The map gives back the stored grid, which this override deletes.
    delete static_cast<TMicroTiles*>(TPointerMap::Delete(BucketIndex, ItemIndex));
    return nullptr;
}

TMicroTiles* TMicroTilesMap::GetData(void* Item) const {
    return static_cast<TMicroTiles*>(TPointerMap::GetData(Item));
}

// Creates the entry if needed, then copy-assigns Data into the stored grid.
void TMicroTilesMap::SetData(void* Item, const TMicroTiles& Data) {
    *static_cast<TMicroTiles*>(*Add(Item)) = Data;
}

TMicroTilesRepaintOptimizer::TMicroTilesRepaintOptimizer(TBitmap32& Buffer, TRectList& InvalidRects)
    : TCustomRepaintOptimizer(Buffer, InvalidRects) {}

TMicroTilesRepaintOptimizer::~TMicroTilesRepaintOptimizer() {
    UnregisterLayerCollections();
}

// Either source can be left empty. ElapsedMicroseconds and TickCount then fall back to the
// performance timer and GetTickCount.
void TMicroTilesRepaintOptimizer::SetClock(std::function<int64_t()> ElapsedMicroseconds,
                                           std::function<uint32_t()> TickCount) {
    FElapsedSource = std::move(ElapsedMicroseconds);
    FTickSource = std::move(TickCount);
}

void TMicroTilesRepaintOptimizer::HookCollection(TLayerCollection& Layers) {
    // The handlers capture this, so UnhookCollection must run before the optimizer goes away. The
    // destructor and UnregisterLayerCollection do this.
    Layers.OnLayerUpdated = [this](TObject* Sender, TCustomLayer* Layer) {
        LayerUpdateHandler(Sender, Layer);
    };
    Layers.OnAreaUpdated = [this](TObject* Sender, const TRect& Area, uint32_t Info) {
        AreaUpdateHandler(Sender, Area, Info);
    };
    Layers.OnListNotify = ListNotifyHandler();
}

void TMicroTilesRepaintOptimizer::UnhookCollection(TLayerCollection& Layers) {
    Layers.OnLayerUpdated = nullptr;
    Layers.OnAreaUpdated = nullptr;
    Layers.OnListNotify = nullptr;
}

void TMicroTilesRepaintOptimizer::RegisterLayerCollection(TLayerCollection* Layers) {
    TCustomRepaintOptimizer::RegisterLayerCollection(Layers);
    // When disabled, a collection is only recorded. SetEnabled(true) hooks it later.
    if (GetEnabled() && Layers != nullptr) HookCollection(*Layers);
}

void TMicroTilesRepaintOptimizer::UnregisterLayerCollection(TLayerCollection* Layers) {
    // Unhooks before the base class forgets the collection.
    if (Layers != nullptr) UnhookCollection(*Layers);
    TCustomRepaintOptimizer::UnregisterLayerCollection(Layers);
}

void TMicroTilesRepaintOptimizer::SetEnabled(bool Value) {
    // Repeated calls with the same value do nothing, so collections are never hooked twice.
    if (Value == GetEnabled()) return;
    if (Value) {
        for (TLayerCollection* layers : LayerCollections())
            HookCollection(*layers);
        // Sizes the grids for the current buffer and forces a full repaint through Reset.
        BufferResizedHandler(Buffer().Width(), Buffer().Height());
    } else {
        for (TLayerCollection* layers : LayerCollections())
            UnhookCollection(*layers);
        // Frees the three grids. ValidateWorkingTiles re-sizes them when the flag below is false.
        MicroTilesDestroy(FWorkTiles);
        MicroTilesDestroy(FInvalidTiles);
        MicroTilesDestroy(FForcedInvalidTiles);
        // The grids are gone, so they must be sized again before use.
        FWorkingTilesValid = false;
        FUpdatesPending = false;
        FOldInvalidTilesValid = false;
        FOldInvalidTilesMap.Clear();
        FInvalidLayers.clear();
    }
    // The base state changes last, so GetEnabled still reports the old value during the loops
    // above.
    TCustomRepaintOptimizer::SetEnabled(Value);
}

void TMicroTilesRepaintOptimizer::ValidateWorkingTiles() {
    if (FWorkingTilesValid) return;
    // The three grids are sized only when first needed after a reset, and all three from the same
    // buffer bounds.
    MicroTilesSetSize(FWorkTiles, FBufferBounds);
    MicroTilesSetSize(FInvalidTiles, FBufferBounds);
    MicroTilesSetSize(FForcedInvalidTiles, FBufferBounds);
    FWorkingTilesValid = true;
}

void TMicroTilesRepaintOptimizer::BufferResizedHandler(int32_t NewWidth, int32_t NewHeight) {
    // The buffer's pixel area starts at 0,0, matching the grids' pixel coordinates.
    FBufferBounds = {0, 0, NewWidth, NewHeight};
    Reset();
}

void TMicroTilesRepaintOptimizer::Reset() {
    FWorkingTilesValid = false;
    FOldInvalidTilesValid = false;
    // Rebuilds every layer's recorded area for the new bounds. This also sizes the working grids
    // because FWorkingTilesValid was just cleared.
    UpdateOldInvalidTiles();
    // Marks the whole buffer as forced repaint. MicroTilesClear marks nothing used, so the used
    // range is set explicitly below, or CalcRects would return no rectangles.
    MicroTilesClear(FForcedInvalidTiles, MICROTILE_FULL);
    FForcedInvalidTiles.BoundsUsedTiles = {0, 0, FForcedInvalidTiles.Columns,
                                           FForcedInvalidTiles.Rows};
    // Set after UpdateOldInvalidTiles, which clears the flag.
    FUpdatesPending = true;
}

// Returns the layer's recorded grid, creating an empty, unsized one if the map has none.
TMicroTiles& TMicroTilesRepaintOptimizer::OldTilesOf(TCustomLayer* Layer) {
    return *static_cast<TMicroTiles*>(*FOldInvalidTilesMap.Add(Layer));
}

void TMicroTilesRepaintOptimizer::UpdateOldInvalidTiles() {
    if (FOldInvalidTilesValid) return;
    ValidateWorkingTiles();
    for (TLayerCollection* layers : LayerCollections())
        for (int32_t i = 0; i < layers->GetCount(); ++i) {
            TCustomLayer* layer = layers->GetItem(i);
            TMicroTiles& tiles = OldTilesOf(layer);
            // Each layer's grid gets the buffer's size and then the areas that the layer's
            // painting reports.
            MicroTilesSetSize(tiles, FBufferBounds);
            DrawLayerToMicroTiles(tiles, *layer);
            // The layers are cleared of their invalid mark, and the pending list is dropped,
            // because these recordings already reflect the current paint.
            layer->SetInvalid(false);
        }
    FInvalidLayers.clear();
    FOldInvalidTilesValid = true;
    FUpdatesPending = false;
}

void TMicroTilesRepaintOptimizer::DrawLayerToMicroTiles(TMicroTiles& DstTiles,
                                                        TCustomLayer& Layer) {
    TBitmap32& buffer = Buffer();
    // Areas reported while measuring go to FMeasuringTarget. The callback reads that member at
    // call time, so the member must be set before the layer paints.
    buffer.BeginMeasuring([this](TObject*, const TRect& Area, uint32_t Info) {
        AddArea(*FMeasuringTarget, Area, Info);
    });
    FMeasuringTarget = &DstTiles;
    try {
        Layer.DoPaint(buffer);
    } catch (...) {
        buffer.EndMeasuring();
        throw;
    }
    buffer.EndMeasuring();
}

void TMicroTilesRepaintOptimizer::AddArea(TMicroTiles& Tiles, const TRect& Area, uint32_t Info) {
    // Levels 1 and 2 mark whole tiles, and level 0 marks exact rectangles.
    const bool round = FPerformanceLevel > 0;
    if ((Info & AREAINFO_LINE) == 0) {
        MicroTilesAddRect(Tiles, Area, round);
        return;
    }
    // For a line, the low 24 bits of Info give its width.
    const auto width = static_cast<int32_t>(Info & 0x00FFFFFF);
    TRect ends = Area;
    // The line's endpoints are grown by the width first. MicroTilesAddLine then grows each box by
    // twice the width.
    InflateArea(ends, width, width);
    MicroTilesAddLine(Tiles, ends.Left, ends.Top, ends.Right, ends.Bottom, width, round);
}

void TMicroTilesRepaintOptimizer::AreaUpdateHandler(TObject*, const TRect& Area, uint32_t Info) {
    ValidateWorkingTiles();
    // Forced areas bypass the per-layer tracking and are repainted as given.
    AddArea(FForcedInvalidTiles, Area, Info);
    FUpdatesPending = true;
}

void TMicroTilesRepaintOptimizer::LayerUpdateHandler(TObject*, TCustomLayer* Layer) {
    // Ignored until the recordings exist, and for a layer that is already listed. The invalid flag
    // keeps each layer in FInvalidLayers at most once.
    if (!FOldInvalidTilesValid || Layer == nullptr || Layer->GetInvalid()) return;
    FInvalidLayers.push_back(Layer);
    Layer->SetInvalid(true);
    FUpdatesPending = true;
}

void TMicroTilesRepaintOptimizer::LayerCollectionNotifyHandler(TLayerCollection*,
                                                               TLayerListNotification Action,
                                                               TCustomLayer* Layer, int32_t) {
    switch (Action) {
    case lnLayerAdded:
    case lnLayerInserted:
        // A new layer starts with an empty recording, so its first update marks only its new area.
        MicroTilesSetSize(OldTilesOf(Layer), FBufferBounds);
        FOldInvalidTilesValid = true;
        break;
    case lnLayerDeleted: {
        void** old = nullptr;
        // The deleted layer's last recorded area is added to the invalid tiles, so the area it
        // covered gets repainted.
        if (FOldInvalidTilesValid && FOldInvalidTilesMap.Find(Layer, old)) {
            MicroTilesUnion(FInvalidTiles, *static_cast<TMicroTiles*>(*old), false);
            FUpdatesPending = true;
        }
        // The layer is removed from the pending list and the map so that PerformOptimization never
        // reaches it.
        std::erase(FInvalidLayers, Layer);
        FOldInvalidTilesMap.Remove(Layer);
        break;
    }
    case lnCleared:
        if (FOldInvalidTilesValid) {
            TPointerMapIterator entries(FOldInvalidTilesMap);
            // Every recorded layer area becomes invalid, because all layers are gone.
            while (entries.Next())
                MicroTilesUnion(FInvalidTiles, *static_cast<TMicroTiles*>(entries.CurrentData),
                                false);
            FUpdatesPending = true;
            // Adaptive timing restarts, since the scene changed wholesale.
            ResetAdaptiveMode();
        }
        FOldInvalidTilesMap.Clear();
        // The layers are gone; none of them may stay listed.
        FInvalidLayers.clear();
        FOldInvalidTilesValid = true;
        break;
    }
}

bool TMicroTilesRepaintOptimizer::UpdatesAvailable() {
    // Builds the recordings first. This can clear FUpdatesPending when it rebuilds them.
    UpdateOldInvalidTiles();
    return FUpdatesPending;
}

void TMicroTilesRepaintOptimizer::PerformOptimization() {
    if (FUpdatesPending) {
        ValidateWorkingTiles();
        const bool round = FPerformanceLevel > 0;
        // By index: a layer's painting may list or delete layers.
        for (size_t i = 0; i < FInvalidLayers.size(); ++i) {
            TCustomLayer* layer = FInvalidLayers[i];
            // The work grid is cleared by used range only, since it holds nothing but the previous
            // layer's marks.
            MicroTilesClearUsed(FWorkTiles);
            DrawLayerToMicroTiles(FWorkTiles, *layer);
            TMicroTiles& old = OldTilesOf(layer);
            MicroTilesUnion(FInvalidTiles, FWorkTiles, round);
            // The old recording is merged into the invalid tiles before MicroTilesCopy replaces it
            // with the new one. This covers both where the layer was and where it is now.
            MicroTilesUnion(FInvalidTiles, old, round);
            MicroTilesCopy(old, FWorkTiles);
            layer->SetInvalid(false);
        }
        FInvalidLayers.clear();
        // Both grids add their rectangles to the invalid list. Forced areas are not merged with
        // layer areas.
        MicroTilesCalcRects(FInvalidTiles, &InvalidRects(), false, round);
        MicroTilesCalcRects(FForcedInvalidTiles, &InvalidRects(), false, round);
    }
    // Runs even without pending updates, so a timed check can lower the level.
    BeginAdaption();
    // The invalid grids start empty for the next round. The layer recordings persist.
    MicroTilesClearUsed(FInvalidTiles);
    MicroTilesClearUsed(FForcedInvalidTiles);
}

void TMicroTilesRepaintOptimizer::BeginPaintBuffer() {
    // The timer runs only in adaptive mode. ElapsedMicroseconds reads it unless a clock source was
    // set.
    if (FAdaptiveMode) FPerfTimer.Start();
}

void TMicroTilesRepaintOptimizer::EndPaintBuffer() {
    FUpdatesPending = false;
    EndAdaption();
}

void TMicroTilesRepaintOptimizer::SetAdaptiveMode(bool Value) {
    if (Value == FAdaptiveMode) return;
    FAdaptiveMode = Value;
    ResetAdaptiveMode();
}

void TMicroTilesRepaintOptimizer::ResetAdaptiveMode() {
    // Level 0 is exact rectangles. The check delay starts at 1000 ticks.
    FTimeDelta = 1000;
    FAdaptionFailed = false;
    FPerformanceLevel = 0;
}

int64_t TMicroTilesRepaintOptimizer::ElapsedMicroseconds() {
    return FElapsedSource ? FElapsedSource() : FPerfTimer.ReadValue();
}

uint32_t TMicroTilesRepaintOptimizer::TickCount() const {
    // Used by ScheduleCheck and CheckDue.
    return FTickSource ? FTickSource() : GetTickCount();
}

void TMicroTilesRepaintOptimizer::ScheduleCheck(int32_t Delay) {
    FNextCheckFrom = TickCount();
    FNextCheckDelay = static_cast<uint32_t>(Delay);
}

bool TMicroTilesRepaintOptimizer::CheckDue() const {
    // Unsigned subtraction keeps working across a tick wrap. For example, 0x100 - 0xFFFFFF00 is
    // 0x200.
    return TickCount() - FNextCheckFrom > FNextCheckDelay;
}

void TMicroTilesRepaintOptimizer::BeginAdaption() {
    // Only an adaptive optimizer above level 0 can step down.
    if (!FAdaptiveMode || FPerformanceLevel == 0) return;
    // When the scheduled delay has passed, the level drops one step and EndAdaption judges the
    // result as a timed check.
    if (CheckDue()) {
        FPerformanceLevel = std::clamp(FPerformanceLevel - 1, 0, 2);
        FTimedCheck = true;
    } else if (!FAdaptionFailed && InvalidRects().Count() < FOldInvalidRectsCount - 10) {
        FPerformanceLevel = std::clamp(FPerformanceLevel - 1, 0, 2);
    } else if (FPerformanceLevel == 2) {
        // At level 2 the invalid list is emptied.
        InvalidRects().Clear();
    }
}

void TMicroTilesRepaintOptimizer::EndAdaption() {
    const int64_t elapsed = ElapsedMicroseconds();
    // A paint with an empty invalid list counts as a full-scene repaint, and its time becomes the
    // benchmark.
    if (InvalidRects().Count() == 0) {
        FElapsedTimeForFullSceneRepaint = elapsed;
    } else if (FAdaptiveMode) {
        // Slower than a full-scene repaint: the level rises one step, up to 2, and the count is
        // recorded for BeginAdaption's comparison.
        if (elapsed > FElapsedTimeForFullSceneRepaint) {
            const int32_t level = std::clamp(FPerformanceLevel + 1, 0, 2);
            if (level != FPerformanceLevel) {
                FOldInvalidRectsCount = InvalidRects().Count();
                FPerformanceLevel = level;
            }
            if (FTimedCheck) {
                // A timed check that failed waits 250 ticks longer before the next try, within
                // 1000 to 5000.
                FTimeDelta = std::clamp(FTimeDelta + 250, 1000, 5000);
                ScheduleCheck(FTimeDelta);
                FElapsedTimeOnLastPenalty = elapsed;
                FTimedCheck = false;
            }
            FAdaptionFailed = true;
        } else if (elapsed < FElapsedTimeForFullSceneRepaint) {
            if (FTimedCheck) {
                FTimeDelta = 1000;
                ScheduleCheck(FTimeDelta);
                FTimedCheck = false;
            } else if (FTimeDelta > 1000) {
                FTimeDelta = std::clamp(FTimeDelta - 1000, 1000, 5000);
                ScheduleCheck(FTimeDelta);
            }
            FAdaptionFailed = false;
        } else if (elapsed < FElapsedTimeOnLastPenalty && FTimedCheck) {
            FTimeDelta = std::clamp(FTimeDelta - 250, 1000, 5000);
            ScheduleCheck(FTimeDelta);
            FTimedCheck = false;
        }
    }
}

void InitializeMicroTilesUnit() {
    // Sets the row union to the SSE2 version only when compiled with SSE2 and HasSSE2 returns
    // true.
    MicroTileUnion = MicroTileUnionPlain;
#if defined(__SSE2__)
    MicroTileRowUnion = HasSSE2() ? MicroTileRowUnionSSE2 : MicroTileRowUnionPlain;
#else
    MicroTileRowUnion = MicroTileRowUnionPlain;
#endif
}

} // namespace raster
