// Unit Raster_Rasterizers: fills a rectangle of a bitmap from a sampler, pixel by pixel, in one
// of several visiting orders, storing each colour by the rule of a draw mode.
#pragma once

#include "raster/Bitmap32.h"

#include <memory>

namespace raster {

// How a rasterizer writes a sampled colour; a plain record copied by value.
struct TCombineInfo {
    uint32_t SrcAlpha = 255;
    TDrawMode DrawMode = dmOpaque;
    TCombineMode CombineMode = cmBlend;
    TPixelCombineEvent CombineCallBack;
    TColor32 TransparentColor = 0xFF000000;
};

// The bitmap's master alpha, draw mode, combine mode, combine event and outer colour; a custom
// draw mode without an event becomes opaque.
TCombineInfo CombineInfo(const TBitmap32& Bitmap);

class TRasterizer;
using TAssignColor = void (TRasterizer::*)(TColor32& Dst, TColor32 Src);

class TRasterizer : public TThreadPersistent {
public:
    TCustomSampler* Sampler() const { return FSampler; }
    // Not owned.
    void SetSampler(TCustomSampler* Value);

    // The whole bitmap with the default combine info.
    void Rasterize(TBitmap32& Dst);
    void Rasterize(TBitmap32& Dst, const TRect& DstRect);
    void Rasterize(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src);
    void Rasterize(TBitmap32& Dst, const TRect& DstRect, const TCombineInfo& CombineInfo);
    // Samples every pixel of DstRect, cut to Dst and to the sampler's bounds, and stores it by
    // the rule of DstMode. Without a sampler nothing happens. Dst's update nesting is restored
    // and the sampler finalised also when sampling raises.
    void Rasterize(TBitmap32& Dst, const TRect& DstRect, uint32_t SrcAlpha, TDrawMode DstMode,
                   TCombineMode CombineMode, const TPixelCombineEvent& CombineEvent);
    // From another rasterizer: its sampler and the settings both classes have.
    void Assign(TPersistent* Source) override;

protected:
    // R is already cut to Dst and the sampler's bounds.
    virtual void DoRasterize(TBitmap32& Dst, const TRect& R) = 0;
    // Samples (X, Y) and stores the colour in Dst's pixel there.
    void SamplePixel(TBitmap32& Dst, int32_t X, int32_t Y) {
        AssignColor(*Dst.GetPixelPtr(X, Y), FSampler->GetSampleInt(X, Y));
    }
    // Samples Count pixels of row Y from Left on at once (into Row unless they are stored
    // opaque), then stores them into Dst. Only for a sampler that does not read Dst.
    void SampleRow(TBitmap32& Dst, int32_t Left, int32_t Y, int32_t Count, TColor32* Row);
    void AssignColor(TColor32& Dst, TColor32 Src) { (this->*FAssignColor)(Dst, Src); }
    // Notifies Dst of a finished rectangle.
    static void Report(TBitmap32& Dst, const TRect& R) { Dst.Changed(R, AREAINFO_RECT); }

private:
    void AssignColorOpaque(TColor32& Dst, TColor32 Src);
    void AssignColorBlend(TColor32& Dst, TColor32 Src);
    void AssignColorTransparent(TColor32& Dst, TColor32 Src);
    void AssignColorCustom(TColor32& Dst, TColor32 Src);

    TCustomSampler* FSampler = nullptr;
    uint32_t FSrcAlpha = 255;
    TBlendMemEx FBlendMemEx = nullptr;
    TPixelCombineEvent FCombineCallBack;
    TAssignColor FAssignColor = &TRasterizer::AssignColorOpaque;
    TColor32 FTransparentColor = 0xFF000000;
};

// Rows from the top, pixels from the left; every UpdateRowCount rows (0: only at the end) the
// rows drawn since the last report are reported.
class TRegularRasterizer : public TRasterizer {
public:
    int32_t UpdateRowCount() const { return FUpdateRowCount; }
    // Stored without a change notice.
    void SetUpdateRowCount(int32_t Value) { FUpdateRowCount = Value; }
    void Assign(TPersistent* Source) override;

protected:
    void DoRasterize(TBitmap32& Dst, const TRect& R) override;

private:
    int32_t FUpdateRowCount = 0;
};

// Along an interleaved-bit (Z-order) curve; blocks of 2^BlockSize pixels are reported.
class TSwizzlingRasterizer : public TRasterizer {
public:
    int32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int32_t Value);
    void Assign(TPersistent* Source) override;

protected:
    void DoRasterize(TBitmap32& Dst, const TRect& R) override;

private:
    int32_t FBlockSize = 3;
};

// Blocks of 2^Steps pixels filled with their corner's sample, then halved until every pixel
// has its own; each position is sampled once. Colours are stored directly (no draw-mode rule)
// and the passes go to Dst's OnAreaChanged, row by row (UpdateRows) or per pass.
class TProgressiveRasterizer : public TRasterizer {
public:
    int32_t Steps() const { return FSteps; }
    void SetSteps(int32_t Value);
    bool UpdateRows() const { return FUpdateRows; }
    void SetUpdateRows(bool Value);
    void Assign(TPersistent* Source) override;

protected:
    void DoRasterize(TBitmap32& Dst, const TRect& R) override;

private:
    void Pass(TBitmap32& Dst, const TRect& R, int32_t S, bool First, bool DoUpdate);

    int32_t FSteps = 4;
    bool FUpdateRows = true;
};

// The top row and left column, then grid lines halving the longer side of each part.
class TTesseralRasterizer : public TRasterizer {
protected:
    void DoRasterize(TBitmap32& Dst, const TRect& R) override;

private:
    void SplitX(TBitmap32& Dst, int32_t X, int32_t Y, int32_t W, int32_t H);
    void SplitY(TBitmap32& Dst, int32_t X, int32_t Y, int32_t W, int32_t H);
};

// A greedy walk to the unvisited neighbour of the most similar colour; a dead end reports the
// walk's extent and restarts at the next unvisited pixel.
class TContourRasterizer : public TRasterizer {
protected:
    void DoRasterize(TBitmap32& Dst, const TRect& R) override;
};

// Makes a rasterizer of a given class (the class reference of the toolkit).
using TRasterizerClass = std::unique_ptr<TRasterizer> (*)();
template <class T> std::unique_ptr<TRasterizer> NewRasterizer() {
    return std::make_unique<T>();
}

// The class the transformations and the whole-bitmap filters rasterize with.
extern TRasterizerClass DefaultRasterizerClass;

// Start-up: the default class becomes the regular rasterizer.
void InitializeRasterizersUnit();

} // namespace raster
