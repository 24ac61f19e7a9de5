// Unit Raster_Resamplers: the resampling kernels, the four bitmap resamplers, their stretch
// routines, the bitmap transfers, and the registries of resampler and kernel classes through
// which a bitmap picks its resampler and a kernel resampler its kernel by class name.
#pragma once

#include "raster/Bitmap32.h"
#include "raster/RasterContainers.h"
#include "raster/RasterOrdinalMaps.h"
#include "raster/RasterTransforms.h"

#include "platform/rtl/RtlErrors.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace raster {

// Nil until the first registration; freed by the unit's shut-down.
extern TClassList* ResamplerList;
extern TClassList* KernelList;

// Appends the class to its registry (made on first use); a class registered twice is listed
// twice, and Find returns the first.
void RegisterResampler(TPersistentClass ResamplerClass);
void RegisterKernel(TPersistentClass KernelClass);

// Binds the helpers and registers the four resamplers and thirteen kernels.
void InitializeResamplersUnit();
// Frees ResamplerList, then KernelList.
void FinalizeResamplersUnit();

// The pixel grid of the stretch routines: true maps pixel edges onto pixel edges (a pixel
// covers [i, i + 1)); false maps the first and last pixel centres onto each other.
extern bool FullEdge;

class EBitmapException : public Exception {
public:
    using Exception::Exception;
};
class ESrcInvalidException : public Exception {
public:
    using Exception::Exception;
};

// A published single-precision parameter of a kernel, for copying between kernels by name.
struct TKernelProperty {
    std::string_view Name;
    float Value;
};

// A one-dimensional weighting function with its support radius in source pixels.
class TCustomKernel : public TNotifiablePersistent {
public:
    // True when Filter can go negative: results are then clamped to 0..255.
    virtual bool RangeCheck() { return false; }
    virtual float Filter(float Value) = 0;
    virtual float GetWidth() = 0;
    // Copies every published parameter that Source and this kernel share by name.
    void Assign(TPersistent* Source) override;
    virtual std::vector<TKernelProperty> PublishedProperties() const { return {}; }
    // Sets the parameter of that name through its setter; unknown names are ignored.
    virtual void SetPublished(std::string_view /*Name*/, float /*Value*/) {}
};

class TBoxKernel : public TCustomKernel {
public:
    float Filter(float Value) override;
    float GetWidth() override { return 1; }
};

class TLinearKernel : public TCustomKernel {
public:
    float Filter(float Value) override;
    float GetWidth() override { return 1; }
};

class TCosineKernel : public TCustomKernel {
public:
    float Filter(float Value) override;
    float GetWidth() override { return 1; }
};

class TSplineKernel : public TCustomKernel {
public:
    bool RangeCheck() override { return true; }
    float Filter(float Value) override;
    float GetWidth() override { return 2; }
};

class TMitchellKernel : public TCustomKernel {
public:
    bool RangeCheck() override { return true; }
    float Filter(float Value) override;
    float GetWidth() override { return 2; }
};

class TCubicKernel : public TCustomKernel {
public:
    bool RangeCheck() override { return true; }
    float Filter(float Value) override;
    float GetWidth() override { return 2; }
    float Coeff() const { return FCoeff; }
    void SetCoeff(float Value) { FCoeff = Value; }
    std::vector<TKernelProperty> PublishedProperties() const override;
    void SetPublished(std::string_view Name, float Value) override;

private:
    float FCoeff = -0.5f;
};

// Catmull-Rom with Bias and Tension 0.
class THermiteKernel : public TCustomKernel {
public:
    bool RangeCheck() override { return true; }
    float Filter(float Value) override;
    float GetWidth() override { return 2; }
    float Bias() const { return FBias; }
    void SetBias(float Value) { FBias = Value; }
    float Tension() const { return FTension; }
    void SetTension(float Value) { FTension = Value; }
    std::vector<TKernelProperty> PublishedProperties() const override;
    void SetPublished(std::string_view Name, float Value) override;

private:
    float FBias = 0;
    float FTension = 0;
};

class TSinshKernel : public TCustomKernel {
public:
    bool RangeCheck() override { return true; }
    float Filter(float Value) override;
    float GetWidth() override { return FWidth; }
    void SetWidth(float Value) { FWidth = Value; }
    float Coeff() const { return FCoeff; }
    // 0 is refused (the formula divides by it): the current value stays.
    void SetCoeff(float Value);
    std::vector<TKernelProperty> PublishedProperties() const override;
    void SetPublished(std::string_view Name, float Value) override;

private:
    float FWidth = 3;
    float FCoeff = 0.5f;
};

// Sinc under a window, cut off at Width.
class TWindowedSincKernel : public TCustomKernel {
public:
    bool RangeCheck() override { return true; }
    float Filter(float Value) override;
    float GetWidth() override { return Width; }
    virtual float Window(float Value) = 0;
    void SetWidth(float Value) { Width = Value; }
    std::vector<TKernelProperty> PublishedProperties() const override;
    void SetPublished(std::string_view Name, float Value) override;

    float Width = 3;
};

class TLanczosKernel : public TWindowedSincKernel {
public:
    float Window(float Value) override;
};

class TGaussianKernel : public TWindowedSincKernel {
public:
    float Window(float Value) override;
    float Sigma() const { return FSigma; }
    // 0 is refused (the window divides by it): the current value stays.
    void SetSigma(float Value);
    std::vector<TKernelProperty> PublishedProperties() const override;
    void SetPublished(std::string_view Name, float Value) override;

private:
    float FSigma = 1.33f;
};

class TBlackmanKernel : public TWindowedSincKernel {
public:
    float Window(float Value) override;
};

class THannKernel : public TWindowedSincKernel {
public:
    float Window(float Value) override;
};

class THammingKernel : public TWindowedSincKernel {
public:
    float Window(float Value) override;
};

class ENestedException : public Exception {
public:
    using Exception::Exception;
};

// A sampler that computes its colour from another one. The nested sampler's three sampling
// methods are bound when it is set and called through those bindings per sample. Without a
// nested sampler the forwarding operations and the sampling raise ENestedException.
class TNestedSampler : public TCustomSampler {
public:
    explicit TNestedSampler(TCustomSampler* ASampler = nullptr);
    void PrepareSampling() override;
    void FinalizeSampling() override;
    bool HasBounds() override;
    TRect GetSampleBounds() override;
    // What the nested sampler reads (everything while there is none).
    bool ReadsBitmap(const TBitmap32& Bitmap) override;
    // From another nested sampler: its nested sampler's settings into this one's (when both have
    // one), then the published settings each class adds.
    void Assign(TPersistent* Source) override;

    TCustomSampler* Sampler() const { return FSampler; }
    // Not owned; nil unbinds.
    void SetSampler(TCustomSampler* Value);

protected:
    TColor32 NestedSampleInt(int32_t X, int32_t Y) { return (FBound->*FGetSampleInt)(X, Y); }
    TColor32 NestedSampleFixed(TFixed X, TFixed Y) { return (FBound->*FGetSampleFixed)(X, Y); }
    TColor32 NestedSampleFloat(float X, float Y) { return (FBound->*FGetSampleFloat)(X, Y); }
    void NestedSamplesInt(const TPoint* Points, int32_t Count, TColor32* Colors) {
        FBound->GetSamplesInt(Points, Count, Colors);
    }
    TCustomSampler& CheckedSampler() const;

private:
    TCustomSampler* FSampler = nullptr;
    // The sampler the bindings call: FSampler, or one that raises while there is none.
    TCustomSampler* FBound = nullptr;
    TColor32 (TCustomSampler::*FGetSampleInt)(int32_t, int32_t) = nullptr;
    TColor32 (TCustomSampler::*FGetSampleFixed)(TFixed, TFixed) = nullptr;
    TColor32 (TCustomSampler::*FGetSampleFloat)(float, float) = nullptr;
};

// Samples the nested sampler at the reverse-transformed position. The transformation is not
// owned; without one, sampling raises ETransformNotImplemented.
class TTransformer : public TNestedSampler {
public:
    TTransformer(TCustomSampler* ASampler, TTransformation* ATransformation);
    TColor32 GetSampleInt(int32_t X, int32_t Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    TColor32 GetSampleFloat(float X, float Y) override;
    // Prepares the nested sampler, then the transformation unless it is ready.
    void PrepareSampling() override;
    bool HasBounds() override;
    // The nested sampler's bounds through the transformation.
    TRect GetSampleBounds() override;
    void Assign(TPersistent* Source) override;

    TTransformation* Transformation() const { return FTransformation; }
    void SetTransformation(TTransformation* Value);

protected:
    void ReverseInt(int32_t X, int32_t Y, int32_t& SrcX, int32_t& SrcY) {
        (FBoundTransformation->*FReverseTransformInt)(X, Y, SrcX, SrcY);
    }
    void ReverseFixed(TFixed X, TFixed Y, TFixed& SrcX, TFixed& SrcY) {
        (FBoundTransformation->*FReverseTransformFixed)(X, Y, SrcX, SrcY);
    }
    void ReverseFloat(float X, float Y, float& SrcX, float& SrcY) {
        (FBoundTransformation->*FReverseTransformFloat)(X, Y, SrcX, SrcY);
    }
    void ReverseRow(int32_t X, int32_t Y, int32_t Count, TPoint* Src) {
        FBoundTransformation->ReverseTransformRow(X, Y, Count, Src);
    }

private:
    TTransformation* FTransformation = nullptr;
    TTransformation* FBoundTransformation = nullptr;
    void (TTransformation::*FReverseTransformInt)(int32_t, int32_t, int32_t&, int32_t&) = nullptr;
    void (TTransformation::*FReverseTransformFixed)(TFixed, TFixed, TFixed&, TFixed&) = nullptr;
    void (TTransformation::*FReverseTransformFloat)(float, float, float&, float&) = nullptr;
};

// Samples the nested sampler at whole pixels: the reverse-transformed position rounded.
class TNearestTransformer : public TTransformer {
public:
    using TTransformer::TTransformer;
    TColor32 GetSampleInt(int32_t X, int32_t Y) override;
    // The 16.16 position's integer part (an arithmetic shift: -0.5 is pixel -1).
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    // Rounded to nearest, halves to even.
    TColor32 GetSampleFloat(float X, float Y) override;
    // The row's points through the transformation at once, then their samples at once.
    void GetSampleRow(int32_t X, int32_t Y, int32_t Count, TColor32* Colors) override;

private:
    std::vector<TPoint> FRowPoints;
};

// Makes a transformer of a given class over a sampler and a transformation.
using TTransformerClass = std::unique_ptr<TTransformer> (*)(TCustomSampler* ASampler,
                                                            TTransformation* ATransformation);
template <class T>
std::unique_ptr<TTransformer> NewTransformer(TCustomSampler* ASampler,
                                             TTransformation* ATransformation) {
    return std::make_unique<T>(ASampler, ATransformation);
}

// Values below 1 become 1.
using TSamplingRange = int32_t;

// The mean of a regular SamplingX x SamplingY grid of samples over the pixel around (X, Y).
class TSuperSampler : public TNestedSampler {
public:
    explicit TSuperSampler(TCustomSampler* ASampler = nullptr);
    // Each channel: the low 8 bits of (sum * AverageFactor) >> 16.
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    void Assign(TPersistent* Source) override;

    TSamplingRange SamplingX() const { return FSamplingX; }
    void SetSamplingX(TSamplingRange Value);
    TSamplingRange SamplingY() const { return FSamplingY; }
    void SetSamplingY(TSamplingRange Value);

private:
    void UpdateFactors();

    TSamplingRange FSamplingY = 4;
    TSamplingRange FSamplingX = 4;
    TFixed FStepX = 0;
    TFixed FStepY = 0;
    TFixed FFirstOffsetX = 0;
    TFixed FFirstOffsetY = 0;
    TFixed FAverageFactor = 0;
};

// Samples the pixel's corners and centre, and subdivides a quadrant while its corners differ by
// more than Tolerance (red, green and blue differences summed), down to 1 / 2^Level pixel.
class TAdaptiveSuperSampler : public TNestedSampler {
public:
    explicit TAdaptiveSuperSampler(TCustomSampler* ASampler = nullptr);
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    void Assign(TPersistent* Source) override;

    int32_t Level() const { return FLevel; }
    void SetLevel(int32_t Value);
    int32_t Tolerance() const { return FTolerance; }
    void SetTolerance(int32_t Value) { FTolerance = Value; }

protected:
    // True when the two colours differ by more than Tolerance.
    virtual bool CompareColors(TColor32 C1, TColor32 C2);

private:
    using TRecurseProc = TColor32 (TAdaptiveSuperSampler::*)(TFixed, TFixed, TFixed, TColor32,
                                                             TColor32);
    TColor32 DoRecurse(TFixed X, TFixed Y, TFixed Offset, TColor32 A, TColor32 B, TColor32 C,
                       TColor32 D, TColor32 E);
    TColor32 QuadrantColor(TColor32 P, TColor32 Q, TFixed X, TFixed Y, TFixed Offset,
                           TRecurseProc Proc);
    TColor32 RecurseAC(TFixed X, TFixed Y, TFixed Offset, TColor32 A, TColor32 C);
    TColor32 RecurseBD(TFixed X, TFixed Y, TFixed Offset, TColor32 B, TColor32 D);

    int32_t FLevel = 4;
    TFixed FSmallestOffset = 0;
    int32_t FTolerance = 256;
};

// Rows of cells, each cell the 16.16 offsets sampled for a pixel whose integer position falls
// on it (the pattern repeats over the plane).
using TFixedSamplePattern = std::vector<std::vector<TArrayOfFixedPoint>>;

// A pattern of TileHeight rows of TileWidth cells, each with one offset in every cell of a
// SamplesX x SamplesY grid over the pixel, jittered by Random and centred on 0. Empty for
// sizes below 1.
TFixedSamplePattern CreateJitteredPattern(int32_t TileWidth, int32_t TileHeight, int32_t SamplesX,
                                          int32_t SamplesY);

// The mean of the nested samples at the offsets of the pattern's cell for the pixel. Without
// a pattern (or with an empty cell) it answers the nested sample at the position itself.
class TPatternSampler : public TNestedSampler {
public:
    using TNestedSampler::TNestedSampler;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;

    const TFixedSamplePattern& Pattern() const { return FPattern; }
    void SetPattern(TFixedSamplePattern Value);
    // The rows' cell count is the first row's; PatternHeight is the number of rows.
    int32_t PatternWidth() const { return FPatternWidth; }
    int32_t PatternHeight() const { return FPatternHeight; }

private:
    TFixedSamplePattern FPattern;
    int32_t FPatternWidth = 0;
    int32_t FPatternHeight = 0;
};

// Per-channel accumulators of a kernel sampler, in memory order.
struct TBufferEntry {
    int64_t B = 0;
    int64_t G = 0;
    int64_t R = 0;
    int64_t A = 0;
};

// Combines the nested samples under an integer kernel: kernel cell (I, J) weighs the sample at
// (X + CenterX - I, Y + CenterY - J), so the kernel applies mirrored, as a convolution, with
// weights in 1/256.
class TKernelSampler : public TNestedSampler {
public:
    explicit TKernelSampler(TCustomSampler* ASampler = nullptr);
    TColor32 GetSampleInt(int32_t X, int32_t Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    // The kernel's cells, CenterX and CenterY.
    void Assign(TPersistent* Source) override;

    // Never nil: the sampler's own map (made empty) until another is set.
    TIntegerMap* Kernel() const { return FKernel; }
    // Refers to Value without taking it over: the caller's map stays the caller's. Nil returns
    // to the sampler's own map, which is the only one the sampler frees.
    void SetKernel(TIntegerMap* Value);
    int32_t CenterX() const { return FCenterX; }
    void SetCenterX(int32_t Value) { FCenterX = Value; }
    int32_t CenterY() const { return FCenterY; }
    void SetCenterY(int32_t Value) { FCenterY = Value; }

protected:
    virtual void UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) = 0;
    // Each sum clamped to 0..0xFFFF and shifted right by 8.
    virtual TColor32 ConvertBuffer(TBufferEntry& Buffer);

    TBufferEntry FInitialSums;

private:
    std::unique_ptr<TIntegerMap> FOwnKernel;
    TIntegerMap* FKernel;
    int32_t FCenterX = 0;
    int32_t FCenterY = 0;
};

class TConvolver : public TKernelSampler {
public:
    using TKernelSampler::TKernelSampler;

protected:
    void UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) override;
};

// A convolution over the neighbours whose channel lies within Delta of the centre sample's,
// divided by the weights taken; a channel without any weight taken answers the centre's.
class TSelectiveConvolver : public TConvolver {
public:
    using TConvolver::TConvolver;
    TColor32 GetSampleInt(int32_t X, int32_t Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    void Assign(TPersistent* Source) override;

    int32_t Delta() const { return FDelta; }
    void SetDelta(int32_t Value) { FDelta = Value; }

protected:
    void UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) override;
    TColor32 ConvertBuffer(TBufferEntry& Buffer) override;

private:
    TColor32 FCurrentCenter = 0;
    int32_t FDelta = 30;
    TBufferEntry FAcceptedWeights;
};

class TMorphologicalSampler : public TKernelSampler {
public:
    using TKernelSampler::TKernelSampler;

protected:
    // Each sum clamped to 0..255.
    TColor32 ConvertBuffer(TBufferEntry& Buffer) override;
};

// Per channel the largest Weight + channel.
class TDilater : public TMorphologicalSampler {
public:
    using TMorphologicalSampler::TMorphologicalSampler;

protected:
    void UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) override;
};

// Per channel the smallest channel - Weight, starting from 0xFFFF.
class TEroder : public TMorphologicalSampler {
public:
    explicit TEroder(TCustomSampler* ASampler = nullptr);

protected:
    void UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) override;
};

// Per channel the largest Weight * channel.
class TExpander : public TKernelSampler {
public:
    using TKernelSampler::TKernelSampler;

protected:
    void UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) override;
};

// The expansion of the inverted channels, subtracted from the grey of the kernel's peak.
class TContracter : public TExpander {
public:
    using TExpander::TExpander;
    // Also takes the peak: the largest kernel value capped at 255 (its low 8 bits when every
    // value is negative) in all four channels.
    void PrepareSampling() override;
    TColor32 GetSampleInt(int32_t X, int32_t Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;

protected:
    void UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) override;

private:
    TColor32 FPeakColor = 0;
};

enum TPixelAccessMode : uint8_t { pamUnsafe, pamSafe, pamWrap };
enum TKernelMode : uint8_t { kmDynamic, kmTableNearest, kmTableLinear };

// A resampler of the bitmap that owns it. Made with a bitmap, it installs itself as that
// bitmap's resampler (the bitmap frees it). Call PrepareSampling before point sampling and
// FinalizeSampling after.
class TBitmap32Resampler : public TCustomResampler {
public:
    explicit TBitmap32Resampler(TPersistent* Owner);
    // Forwards to the bitmap.
    void Changed() override;
    bool HasBounds() override { return true; }
    TRect GetSampleBounds() override;
    void PrepareSampling() override;
    // Copies the published properties of another bitmap resampler.
    void Assign(TPersistent* Source) override;

    TBitmap32* SourceBitmap() const { return FBitmap; }
    bool ReadsBitmap(const TBitmap32& Bitmap) override { return &Bitmap == FBitmap; }
    // The class of the transformer that samples this resampler through a transformation.
    TTransformerClass TransformSamplerClass() const { return FTransformSamplerClass; }
    TPixelAccessMode PixelAccessMode() const { return FPixelAccessMode; }
    void SetPixelAccessMode(TPixelAccessMode Value);

protected:
    TBitmap32* FBitmap;
    TRect FSamplingClip;
    TTransformerClass FTransformSamplerClass = &NewTransformer<TTransformer>;

private:
    TPixelAccessMode FPixelAccessMode = pamSafe;
};

// Its transformer samples whole pixels (TNearestTransformer).
class TNearestResampler : public TBitmap32Resampler {
public:
    explicit TNearestResampler(TPersistent* Owner);
    float GetWidth() override { return 1; }
    void PrepareSampling() override;
    TColor32 GetSampleInt(int32_t X, int32_t Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    TColor32 GetSampleFloat(float X, float Y) override;
    void GetSamplesInt(const TPoint* Points, int32_t Count, TColor32* Colors) override;
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineEvent) override;

private:
    TColor32 (TBitmap32::*FGetSampleInt)(int32_t, int32_t) const = &TBitmap32::GetPixelS;
};

class TLinearResampler : public TBitmap32Resampler {
public:
    explicit TLinearResampler(TPersistent* Owner);
    float GetWidth() override { return 1; }
    void PrepareSampling() override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    TColor32 GetSampleFloat(float X, float Y) override;
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineEvent) override;

protected:
    TLinearKernel FBilinearKernel;

private:
    TColor32 (TBitmap32::*FGetSampleFixed)(TFixed, TFixed) const = &TBitmap32::GetPixelXS;
};

class TDraftResampler : public TLinearResampler {
public:
    using TLinearResampler::TLinearResampler;
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineEvent) override;
};

class TKernelResampler : public TBitmap32Resampler {
public:
    // Starts with a box kernel and a table of 32 rows.
    explicit TKernelResampler(TPersistent* Owner);
    float GetWidth() override { return FKernel->GetWidth(); }
    void PrepareSampling() override;
    void FinalizeSampling() override;
    TColor32 GetSampleInt(int32_t X, int32_t Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    TColor32 GetSampleFloat(float X, float Y) override;
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineEvent) override;
    void Assign(TPersistent* Source) override;

    TCustomKernel* Kernel() const { return FKernel.get(); }
    // Takes Value over; nil and the current kernel are ignored.
    void SetKernel(TCustomKernel* Value);
    String KernelClassName() const;
    // A new kernel of the registered class of that exact name; empty, current and unknown
    // names change nothing.
    void SetKernelClassName(const String& Value);
    TKernelMode KernelMode() const { return FKernelMode; }
    void SetKernelMode(TKernelMode Value);
    int32_t TableSize() const { return FTableSize; }
    // Values below 2 become 2.
    void SetTableSize(int32_t Value);

private:
    void TableWeights(TArrayOfInteger& Weights, float Offset) const;

    std::unique_ptr<TCustomKernel> FKernel;
    TKernelMode FKernelMode = kmDynamic;
    int32_t FTableSize = 32;
    std::unique_ptr<TIntegerMap> FTapTable;
    TArrayOfInteger FWrappedColumns;
    TArrayOfInteger FRowWeights;
    TArrayOfInteger FColumnWeights;
    TColor32 FSampleOuterColor = 0;
    int32_t FRadius = 0;
};

// The stretch routines; DstClip is already clipped to Dst and DstRect and not empty.
struct TPointRec {
    int32_t Pos;
    int32_t Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// One cluster of source positions and weights (256 = 1.0, each cluster summing to 256) per
// destination position ClipLo .. ClipHi - 1.
TMappingTable MakeClusterTable(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                               int32_t SrcLo, int32_t SrcHi, TCustomKernel& Kernel);
void NearestStretch(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                    TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent);
void LinearEnlarge(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                   TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent);
void KernelStretch(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                   TCustomKernel& Kernel, TDrawMode CombineOp,
                   const TPixelCombineEvent& CombineEvent);
void DraftStretch(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                  TCustomKernel& Kernel, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineEvent);
// The mean of the W x H block at P (rows Stride bytes apart), truncated.
extern TColor32 (*BoxAverage)(uint32_t W, uint32_t H, const TColor32* P, uint32_t Stride);
// WX, WY: 0..256 weights of the left column and upper row in both 16-bit halves; P points at
// the upper left pixel, Q at the one below it.
extern TColor32 (*PairInterpolate)(uint32_t WX, uint32_t WY, const TColor32* P,
                                   const TColor32* Q);
// Copies the rows of DstClip from Src at (SrcX, SrcY) by the draw mode.
void TransferRows(TBitmap32& Dst, const TRect& DstClip, TBitmap32& Src, int32_t SrcX,
                  int32_t SrcY, TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent);

// The transfers. Each notifies Dst with AREAINFO_RECT; a nil bitmap raises EBitmapException.
// Copies SrcRect to (DstX, DstY) by the draw mode, clipped to DstClip and both bitmaps; notifies
// the unclipped target rectangle, also when everything was clipped away.
void BlockTransfer(TBitmap32* Dst, int32_t DstX, int32_t DstY, TRect DstClip, TBitmap32* Src,
                   TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent);
// Scales SrcRect onto DstRect through Resampler (equal sizes copy directly); a SrcRect outside
// Src raises ESrcInvalidException.
void StretchTransfer(TBitmap32* Dst, TRect DstRect, TRect DstClip, TBitmap32* Src, TRect SrcRect,
                     TCustomResampler* Resampler, TDrawMode CombineOp,
                     const TPixelCombineEvent& CombineEvent);
// Blends SrcRect onto Dst at the 16.16 position (DstX, DstY), bilinearly mixed, with Src's
// combine mode and master alpha (CombineOp only decides the early exit).
void BlockTransferX(TBitmap32* Dst, TFixed DstX, TFixed DstY, TBitmap32* Src, TRect SrcRect,
                    TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent);
// Dst pixel := BlendCallback(SrcF pixel, SrcB pixel) over the area both sources cover in
// DstClip.
void BlendTransfer(TBitmap32* Dst, int32_t DstX, int32_t DstY, const TRect& DstClip,
                   TBitmap32* SrcF, const TRect& SrcRectF, TBitmap32* SrcB, const TRect& SrcRectB,
                   TBlendReg BlendCallback);
void BlendTransfer(TBitmap32* Dst, int32_t DstX, int32_t DstY, const TRect& DstClip,
                   TBitmap32* SrcF, const TRect& SrcRectF, TBitmap32* SrcB, const TRect& SrcRectB,
                   TBlendRegEx BlendCallback, int32_t MasterAlpha);

// Whole-bitmap kernel filters: Dst, sized like Src, receives the kernel sampler of the name
// (TConvolver, TDilater, TEroder, TExpander, TContracter) over Src's resampler with Kernel
// centred at (CenterX, CenterY), filled by a rasterizer of DefaultRasterizerClass. Kernel stays
// the caller's. Defined with the rasterizers.
void Convolve(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX,
              int32_t CenterY);
void Dilate(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX, int32_t CenterY);
void Erode(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX, int32_t CenterY);
void Expand(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX, int32_t CenterY);
void Contract(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX,
              int32_t CenterY);

} // namespace raster
