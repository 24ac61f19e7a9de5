// Unit Raster_Resamplers: the class registries, the unit's start-up and the four resamplers with
// their point sampling.
#include "raster/RasterResamplers.h"

#include "raster/RasterLowLevel.h"
#include "raster/RasterMath.h"

#include "platform/rtl/ClassName.h"
#include "platform/rtl/System.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace raster {

// These raw pointers alias the unique_ptr registries below and stay nil until the first
// registration.
TClassList* ResamplerList = nullptr;
TClassList* KernelList = nullptr;
bool FullEdge = true;

namespace {

std::unique_ptr<TClassList> Resamplers;
std::unique_ptr<TClassList> Kernels;

// The first registration creates the list and publishes its address through List. Later
// registrations append to that list, duplicates included.
void Register(std::unique_ptr<TClassList>& Owner, TClassList*& List, TPersistentClass AClass) {
    if (!Owner) {
        Owner = std::make_unique<TClassList>();
        List = Owner.get();
    }
    List->Add(AClass);
}

// Lowers the centre entry so that the weights sum to 256.
void Normalize(TArrayOfInteger& Weights) {
    int32_t sum = 0;
    for (const int32_t w : Weights)
        sum += w;
    // The rounding error lands on the centre entry. Example: weights {64, 129, 64} sum to 257, so
    // the centre becomes 128 and the sum is 256.
    Weights[Weights.size() / 2] -= sum - 256;
}

} // namespace

void RegisterResampler(TPersistentClass ResamplerClass) {
    Register(Resamplers, ResamplerList, ResamplerClass);
}

void RegisterKernel(TPersistentClass KernelClass) {
    Register(Kernels, KernelList, KernelClass);
}

// Registration order is the order of the lists, and with it the order in which Find meets
// duplicate names.
void InitializeResamplersUnit() {
    RegisterResampler(ClassOf<TNearestResampler>());
    RegisterResampler(ClassOf<TLinearResampler>());
    RegisterResampler(ClassOf<TDraftResampler>());
    RegisterResampler(ClassOf<TKernelResampler>());
    RegisterKernel(ClassOf<TBoxKernel>());
    RegisterKernel(ClassOf<TLinearKernel>());
    RegisterKernel(ClassOf<TCosineKernel>());
    RegisterKernel(ClassOf<TSplineKernel>());
    RegisterKernel(ClassOf<TCubicKernel>());
    RegisterKernel(ClassOf<TMitchellKernel>());
    RegisterKernel(ClassOf<TLanczosKernel>());
    RegisterKernel(ClassOf<TGaussianKernel>());
    RegisterKernel(ClassOf<TBlackmanKernel>());
    RegisterKernel(ClassOf<THannKernel>());
    RegisterKernel(ClassOf<THammingKernel>());
    RegisterKernel(ClassOf<TSinshKernel>());
    RegisterKernel(ClassOf<THermiteKernel>());
}

// After this, both public pointers are nil, and the next RegisterResampler or RegisterKernel call
// creates a fresh list.
void FinalizeResamplersUnit() {
    ResamplerList = nullptr;
    Resamplers.reset();
    KernelList = nullptr;
    Kernels.reset();
}

TBitmap32Resampler::TBitmap32Resampler(TPersistent* Owner)
    : FBitmap(dynamic_cast<TBitmap32*>(Owner)) {
    if (FBitmap != nullptr) FBitmap->SetResampler(this);
}

void TBitmap32Resampler::Changed() {
    if (FBitmap != nullptr) FBitmap->Changed();
}

TRect TBitmap32Resampler::GetSampleBounds() {
    return FBitmap->ClipRect();
}

void TBitmap32Resampler::PrepareSampling() {
    FSamplingClip = FBitmap->ClipRect();
}

void TBitmap32Resampler::Assign(TPersistent* Source) {
    // A source that is not a bitmap resampler goes to the base class's Assign; otherwise only the
    // access mode is copied.
    auto* resampler = dynamic_cast<TBitmap32Resampler*>(Source);
    if (resampler == nullptr) {
        TCustomResampler::Assign(Source);
        return;
    }
    SetPixelAccessMode(resampler->FPixelAccessMode);
}

void TBitmap32Resampler::SetPixelAccessMode(TPixelAccessMode Value) {
    // Setting the current value again sends no change notification.
    if (FPixelAccessMode == Value) return;
    FPixelAccessMode = Value;
    Changed();
}

TNearestResampler::TNearestResampler(TPersistent* Owner) : TBitmap32Resampler(Owner) {
    FTransformSamplerClass = &NewTransformer<TNearestTransformer>;
}

void TNearestResampler::PrepareSampling() {
    TBitmap32Resampler::PrepareSampling();
    // The pixel reader is chosen once per preparation, so per-sample calls go through the member
    // pointer without a switch.
    switch (PixelAccessMode()) {
    case pamUnsafe: FGetSampleInt = &TBitmap32::GetPixel; break;
    case pamSafe: FGetSampleInt = &TBitmap32::GetPixelS; break;
    case pamWrap: FGetSampleInt = &TBitmap32::GetPixelW; break;
    }
}

TColor32 TNearestResampler::GetSampleInt(int32_t X, int32_t Y) {
    return (FBitmap->*FGetSampleInt)(X, Y);
}

TColor32 TNearestResampler::GetSampleFixed(TFixed X, TFixed Y) {
    // 16.16 coordinates are rounded to the nearest whole pixel before the lookup.
    return (FBitmap->*FGetSampleInt)(FixedRound(X), FixedRound(Y));
}

TColor32 TNearestResampler::GetSampleFloat(float X, float Y) {
    return (FBitmap->*FGetSampleInt)(static_cast<int32_t>(Round(X)),
                                     static_cast<int32_t>(Round(Y)));
}

void TNearestResampler::GetSamplesInt(const TPoint* Points, int32_t Count, TColor32* Colors) {
    // A derived class or another access mode samples one by one.
    if (typeid(*this) != typeid(TNearestResampler) || FGetSampleInt != &TBitmap32::GetPixelS) {
        TBitmap32Resampler::GetSamplesInt(Points, Count, Colors);
        return;
    }
    const TRect clip = FBitmap->ClipRect();
    const TColor32 outer = FBitmap->OuterColor;
    // An empty clip makes every point fall outside, so all outputs are the outer colour.
    if (clip.Right <= clip.Left || clip.Bottom <= clip.Top) {
        std::fill_n(Colors, Count, outer);
        return;
    }
    // One unsigned comparison per axis; a point outside reads the first pixel and drops it,
    // which needs no branch.
    const auto left = static_cast<uint32_t>(clip.Left), top = static_cast<uint32_t>(clip.Top);
    const auto width = static_cast<uint32_t>(clip.Right - clip.Left);
    const auto height = static_cast<uint32_t>(clip.Bottom - clip.Top);
    const TColor32* bits = FBitmap->Bits();
    // The stride is 64-bit, so p.Y * stride is computed without int32 overflow.
    const int64_t stride = FBitmap->Width();
    for (int32_t i = 0; i < Count; ++i) {
        const TPoint p = Points[i];
        // Unsigned subtraction turns a coordinate left of or above the clip into a huge value.
        // Example: Left 0, width 10, X -1 gives 0xFFFFFFFF, which is not less than 10, so the
        // point is outside.
        const bool inside =
            static_cast<uint32_t>(p.X) - left < width && static_cast<uint32_t>(p.Y) - top < height;
        // An outside point reads index 0 instead of branching, and the next line replaces that
        // value with the outer colour.
        const TColor32 c = bits[inside ? p.X + p.Y * stride : 0];
        Colors[i] = inside ? c : outer;
    }
}

void TNearestResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                                 TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                                 const TPixelCombineEvent& CombineEvent) {
    NearestStretch(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineEvent);
}

TLinearResampler::TLinearResampler(TPersistent* Owner) : TBitmap32Resampler(Owner) {}

void TLinearResampler::PrepareSampling() {
    TBitmap32Resampler::PrepareSampling();
    // The X readers take 16.16 positions and mix neighbouring pixels. One reader is chosen per
    // access mode, as in the nearest resampler.
    switch (PixelAccessMode()) {
    case pamUnsafe: FGetSampleFixed = &TBitmap32::GetPixelX; break;
    case pamSafe: FGetSampleFixed = &TBitmap32::GetPixelXS; break;
    case pamWrap: FGetSampleFixed = &TBitmap32::GetPixelXW; break;
    }
}

TColor32 TLinearResampler::GetSampleFixed(TFixed X, TFixed Y) {
    return (FBitmap->*FGetSampleFixed)(X, Y);
}

TColor32 TLinearResampler::GetSampleFloat(float X, float Y) {
    // Floats are converted to 16.16 fixed point: 1.5 becomes 98304.
    return (FBitmap->*FGetSampleFixed)(static_cast<TFixed>(Round(double{X} * 65536)),
                                       static_cast<TFixed>(Round(double{Y} * 65536)));
}

void TLinearResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                                TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                                const TPixelCombineEvent& CombineEvent) {
    const int32_t srcW = SrcRect.Width(), srcH = SrcRect.Height();
    // LinearEnlarge is used only when both axes grow and the source is wider and taller than one
    // pixel. Example: 100x100 onto 200x50 goes to KernelStretch with the linear kernel.
    if (DstRect.Width() > srcW && DstRect.Height() > srcH && srcW > 1 && srcH > 1)
        LinearEnlarge(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineEvent);
    else
        KernelStretch(Dst, DstRect, DstClip, Src, SrcRect, FBilinearKernel, CombineOp,
                      CombineEvent);
}

void TDraftResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                               TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                               const TPixelCombineEvent& CombineEvent) {
    DraftStretch(Dst, DstRect, DstClip, Src, SrcRect, FBilinearKernel, CombineOp, CombineEvent);
}

TKernelResampler::TKernelResampler(TPersistent* Owner)
    : TBitmap32Resampler(Owner), FKernel(std::make_unique<TBoxKernel>()) {}

void TKernelResampler::Assign(TPersistent* Source) {
    // The base Assign copies the access mode first. The class name is set before FKernel->Assign
    // so that the parameters go into the newly created kernel.
    TBitmap32Resampler::Assign(Source);
    auto* resampler = dynamic_cast<TKernelResampler*>(Source);
    if (resampler == nullptr) return;
    SetKernelClassName(resampler->KernelClassName());
    FKernel->Assign(resampler->FKernel.get());
    SetKernelMode(resampler->FKernelMode);
    SetTableSize(resampler->FTableSize);
}

void TKernelResampler::SetKernel(TCustomKernel* Value) {
    if (Value == nullptr || Value == FKernel.get()) return;
    // The resampler takes ownership, and reset deletes the previous kernel.
    FKernel.reset(Value);
    Changed();
}

String TKernelResampler::KernelClassName() const {
    return ClassName(*FKernel);
}

void TKernelResampler::SetKernelClassName(const String& Value) {
    // This also returns while the kernel registry has not been created.
    if (Value.empty() || Value == KernelClassName() || KernelList == nullptr) return;
    const TPersistentClass kernelClass = KernelList->Find(Value);
    if (kernelClass == nullptr) return;
    // The unique_ptr frees the created object if it is not a TCustomKernel; ownership is released
    // only after the cast succeeds.
    std::unique_ptr<TPersistent> made(kernelClass->Create(nullptr));
    auto* kernel = dynamic_cast<TCustomKernel*>(made.get());
    if (kernel == nullptr) return;
    made.release();
    SetKernel(kernel);
}

void TKernelResampler::SetKernelMode(TKernelMode Value) {
    if (FKernelMode == Value) return;
    FKernelMode = Value;
    Changed();
}

void TKernelResampler::SetTableSize(int32_t Value) {
    // PrepareSampling divides by FTableSize - 1, so the floor of 2 keeps that divisor at least 1.
    Value = std::max(Value, 2);
    if (FTableSize == Value) return;
    FTableSize = Value;
    Changed();
}

void TKernelResampler::PrepareSampling() {
    TBitmap32Resampler::PrepareSampling();
    FSampleOuterColor = FBitmap->OuterColor;
    // The tap count is 2 * ceil(width) + 1. Example: a width-3 kernel gives 7 taps, and the box
    // kernel gives 3.
    FRadius = static_cast<int32_t>(std::ceil(FKernel->GetWidth()));
    const int32_t taps = 2 * FRadius + 1;
    if (PixelAccessMode() == pamWrap) FWrappedColumns.assign(taps, 0);
    if (FKernelMode != kmDynamic) {
        // Both table modes build FTableSize + 1 rows. Row i samples the kernel at j + i /
        // (FTableSize - 1), scaled to 1/256 and normalised to 256. Example: with 32 rows, row 31
        // is offset 1.0, and the extra row 32 lets the linear mode read row + 1 at the top offset.
        FTapTable = std::make_unique<TIntegerMap>();
        FTapTable->SetSize(taps, FTableSize + 1);
        for (int32_t i = 0; i <= FTableSize; ++i) {
            TArrayOfInteger row(taps);
            for (int32_t j = -FRadius; j <= FRadius; ++j)
                row[j + FRadius] = static_cast<int32_t>(Round(
                    FKernel->Filter(static_cast<float>(j) + static_cast<float>(i) /
                                                                (FTableSize - 1)) *
                    256.0f));
            Normalize(row);
            for (int32_t j = 0; j < taps; ++j)
                FTapTable->SetValue(j, i, row[j]);
        }
    }
    if (FKernelMode != kmTableNearest) {
        // Preallocates the per-sample weight buffers; GetSampleFloat resizes them anyway.
        FRowWeights.assign(taps, 0);
        FColumnWeights.assign(taps, 0);
    }
}

void TKernelResampler::FinalizeSampling() {
    // Releases everything PrepareSampling built, so preparation must come before sampling again.
    FTapTable.reset();
    FWrappedColumns.clear();
    FRowWeights.clear();
    FColumnWeights.clear();
}

void TKernelResampler::TableWeights(TArrayOfInteger& Weights, float Offset) const {
    const int32_t taps = 2 * FRadius + 1;
    Weights.resize(taps);
    if (FKernelMode == kmTableNearest) {
        // Picks the nearest table row. Example: Offset 0.25 with 32 rows gives 0.25 * 31 = 7.75,
        // rounded to row 8. Table rows are already normalised.
        const auto row = static_cast<int32_t>(Round(double{Offset} * (FTableSize - 1)));
        for (int32_t i = 0; i < taps; ++i)
            Weights[i] = FTapTable->GetValue(i, row);
        return;
    }
    // Splits the offset into a 16.16 row and fraction. Example: Offset 0.25 gives 7.75 * 65536 =
    // 507904, so row 7 with fraction 0xC000. Entries are then blended toward the next row with
    // rounding (+0x7FFF), and the result is renormalised because rounding can break the 256 sum.
    const auto f = static_cast<int32_t>(Round(double{Offset} * (FTableSize - 1) * 65536));
    const int32_t row = f >> 16, fraction = f & 0xFFFF;
    const int32_t next = std::min(row + 1, FTableSize);
    for (int32_t i = 0; i < taps; ++i) {
        const int32_t lo = FTapTable->GetValue(i, row), hi = FTapTable->GetValue(i, next);
        Weights[i] = static_cast<int32_t>((int64_t{fraction} * (hi - lo) + 0x7FFF) >> 16) + lo;
    }
    Normalize(Weights);
}

TColor32 TKernelResampler::GetSampleInt(int32_t X, int32_t Y) {
    return GetSampleFloat(static_cast<float>(X), static_cast<float>(Y));
}

TColor32 TKernelResampler::GetSampleFixed(TFixed X, TFixed Y) {
    return GetSampleFloat(X / 65536.0f, Y / 65536.0f);
}

TColor32 TKernelResampler::GetSampleFloat(float X, float Y) {
    // cx and cy are the pixels at or past the position, so every tap offset is measured from them,
    // as cx - X in the table path.
    const auto cx = static_cast<int32_t>(std::ceil(X)), cy = static_cast<int32_t>(std::ceil(Y));
    const int32_t r = FRadius, taps = 2 * r + 1;
    int32_t colLo = -r, colHi = r, rowLo = -r, rowHi = r;
    const TRect& clip = FSamplingClip;
    // Safe mode trims the taps to the clip and answers the outer colour when the centre pixel lies
    // past an edge. Example: clip.Left 0, r 2, cx 1 gives colLo -1, so columns 0..3 are read. With
    // cx == clip.Right, colHi becomes -1 and only columns to the left are read.
    if (PixelAccessMode() == pamSafe) {
        if (cx - r < clip.Left) {
            if (cx < clip.Left) return FSampleOuterColor;
            colLo = clip.Left - cx;
        }
        if (cy - r < clip.Top) {
            if (cy < clip.Top) return FSampleOuterColor;
            rowLo = clip.Top - cy;
        }
        if (cx + r >= clip.Right) {
            if (clip.Right < cx) return FSampleOuterColor;
            colHi = clip.Right - cx - 1;
        }
        if (cy + r >= clip.Bottom) {
            if (clip.Bottom < cy) return FSampleOuterColor;
            rowHi = clip.Bottom - cy - 1;
        }
    }
    if (FKernelMode == kmDynamic) {
        FColumnWeights.resize(taps);
        FRowWeights.resize(taps);
        for (int32_t i = -r; i <= r; ++i) {
            FColumnWeights[i + r] = static_cast<int32_t>(
                Round(FKernel->Filter(static_cast<float>(i + cx) - X) * 256.0f));
            FRowWeights[i + r] = static_cast<int32_t>(
                Round(FKernel->Filter(static_cast<float>(i + cy) - Y) * 256.0f));
        }
        Normalize(FColumnWeights);
        Normalize(FRowWeights);
    } else {
        TableWeights(FColumnWeights, static_cast<float>(cx) - X);
        TableWeights(FRowWeights, static_cast<float>(cy) - Y);
    }
    const bool wrap = PixelAccessMode() == pamWrap;
    // Wrapped column indices are computed once per sample; each row wraps only its own y.
    const TWrapProcEx wrapProc = WRAP_PROCS_EX[FBitmap->WrapMode()];
    if (wrap) {
        FWrappedColumns.resize(taps);
        for (int32_t i = -r; i <= r; ++i)
            FWrappedColumns[i + r] = wrapProc(cx + i, clip.Left, clip.Right - 1);
    }
    // One 64-bit sum per byte of the colour, with byte k being channel k.
    int64_t sums[4] = {0, 0, 0, 0};
    for (int32_t j = rowLo; j <= rowHi; ++j) {
        const int32_t rowWeight = FRowWeights[j + r];
        if (rowWeight == 0) continue;
        const int32_t y = wrap ? wrapProc(cy + j, clip.Top, clip.Bottom - 1) : cy + j;
        int64_t row[4] = {0, 0, 0, 0};
        for (int32_t i = colLo; i <= colHi; ++i) {
            const int32_t x = wrap ? FWrappedColumns[i + r] : cx + i;
            const TColor32 c = FBitmap->GetPixel(x, y);
            for (int k = 0; k < 4; ++k)
                row[k] += int64_t{FColumnWeights[i + r]} * ((c >> (8 * k)) & 0xFF);
        }
        for (int k = 0; k < 4; ++k)
            sums[k] += row[k] * rowWeight;
    }
    TColor32 result = 0;
    for (int k = 0; k < 4; ++k) {
        // Column and row weights are each in 1/256, so the total scale is 65536. Example: a flat
        // channel of 200 with both weight sets summing to 256 gives 200 * 65536 >> 16 = 200.
        int64_t v = sums[k] >> 16;
        // Kernels with RangeCheck can push a sum below 0 or above 255, so they are clamped; other
        // kernels keep the low 8 bits.
        v = FKernel->RangeCheck() ? std::clamp<int64_t>(v, 0, 255) : (v & 0xFF);
        result |= static_cast<TColor32>(v) << (8 * k);
    }
    return result;
}

void TKernelResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                                TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                                const TPixelCombineEvent& CombineEvent) {
    // The stretch uses the owned kernel directly, with no tables built by PrepareSampling.
    KernelStretch(Dst, DstRect, DstClip, Src, SrcRect, *FKernel, CombineOp, CombineEvent);
}

} // namespace raster
