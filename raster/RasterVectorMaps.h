// Unit Raster_VectorMaps: a grid of 16.16 fixed-point displacement vectors with bilinear reads
// and writes, merging of maps, and the liquify mesh file (".msh").
#pragma once

#include "raster/Bitmap32.h"

#include <functional>
#include <vector>

namespace raster {

using TFixedVector = TFixedPoint;
using TFloatVector = TFloatPoint;
using TArrayOfFixedVector = std::vector<TFixedVector>;
using TArrayOfFloatVector = std::vector<TFloatVector>;

enum TVectorCombineMode : uint8_t { vcmAdd, vcmReplace, vcmCustom };
// F: the source vector, P: where the cell lies in the merged area, from (-1, -1) at its top
// left to (1, 1) at its bottom right (16.16), B: the target vector.
using TVectorCombineEvent =
    std::function<void(const TFixedVector& F, const TFixedVector& P, TFixedVector& B)>;

// Width x Height vectors, row after row. The unchecked members leave the bounds to the caller;
// the S members check them.
class TVectorMap : public TCustomMap {
public:
    TVectorMap() = default;
    ~TVectorMap() override;
    TVectorMap(const TVectorMap&) = delete;
    TVectorMap& operator=(const TVectorMap&) = delete;

    TRect BoundsRect() const { return {0, 0, Width(), Height()}; }
    // Nil while empty.
    TFixedVector* GetVectors() { return FVectors.empty() ? nullptr : FVectors.data(); }
    void Clear();
    bool Empty() const override;

    TFixedVector GetFixedVector(int32_t X, int32_t Y) const { return FVectors[Index(X, Y)]; }
    // (0, 0) outside the map.
    TFixedVector GetFixedVectorS(int32_t X, int32_t Y) const;
    TFloatVector GetFloatVector(int32_t X, int32_t Y) const;
    TFloatVector GetFloatVectorS(int32_t X, int32_t Y) const;
    // Bilinear read; (0, 0) when the cell is outside the map; the last column and row use their
    // own cells as right and lower neighbours.
    TFixedVector GetFixedVectorX(TFixed X, TFixed Y) const;
    // Bilinear read with neighbours outside the map counting as (0, 0).
    TFixedVector GetFixedVectorXS(TFixed X, TFixed Y) const;
    TFloatVector GetFloatVectorF(float X, float Y) const;
    TFloatVector GetFloatVectorFS(float X, float Y) const;

    void SetFixedVector(int32_t X, int32_t Y, const TFixedVector& V) { FVectors[Index(X, Y)] = V; }
    // Nothing outside the map.
    void SetFixedVectorS(int32_t X, int32_t Y, const TFixedVector& V);
    void SetFloatVector(int32_t X, int32_t Y, const TFloatVector& V);
    void SetFloatVectorS(int32_t X, int32_t Y, const TFloatVector& V);
    // Bilinear write: each of the four cells around (X, Y) moves towards V by its weight. The
    // integer parts must satisfy 0 <= X < Width - 1 and 0 <= Y < Height - 1.
    void SetFixedVectorX(TFixed X, TFixed Y, const TFixedVector& V);
    // The same, touching only the cells inside the map.
    void SetFixedVectorXS(TFixed X, TFixed Y, const TFixedVector& V);
    void SetFloatVectorF(float X, float Y, const TFloatVector& V);
    void SetFloatVectorFS(float X, float Y, const TFloatVector& V);

    // Combines Src's vectors inside SrcRect into this map with SrcRect's top left at (X, Y), by
    // Src's VectorCombineMode. Raises "Src is empty!" or "Base is empty!" before changing
    // anything.
    void Merge(int32_t X, int32_t Y, TVectorMap& Src, TRect SrcRect);
    // The smallest rectangle (Right and Bottom exclusive) holding every non-zero vector;
    // (0, 0, 0, 0) without one.
    TRect GetTrimmedBounds() const;

    // Raises "File not found!", "Bad format - Photoshop .msh expected!" (also for sides below
    // 1), or EReadError when the file holds fewer vectors than its header says; a failed load
    // leaves the map as it was.
    void LoadFromFile(const String& FileName);
    // Replaces the file only once it is written whole.
    void SaveToFile(const String& FileName);

    TVectorCombineMode VectorCombineMode() const { return FVectorCombineMode; }
    void SetVectorCombineMode(TVectorCombineMode Value);

    TVectorCombineEvent OnVectorCombine;

protected:
    // Keeps the old size and vectors when the new storage cannot be had.
    void ChangeSize(int32_t& AWidth, int32_t& AHeight, int32_t NewWidth,
                    int32_t NewHeight) override;

private:
    int64_t Index(int32_t X, int32_t Y) const { return X + int64_t{Y} * Width(); }
    bool Inside(int32_t X, int32_t Y) const {
        return X >= 0 && Y >= 0 && X < Width() && Y < Height();
    }

    TArrayOfFixedVector FVectors;
    TVectorCombineMode FVectorCombineMode = vcmAdd;
};

} // namespace raster
