// Unit Raster_Resamplers, nested samplers: samplers that take their colours from another sampler
// through a transformation, by super-sampling, or under an integer kernel.
#include "raster/RasterResamplers.h"

#include "raster/RasterBlend.h"
#include "raster/RasterMath.h"

#include "platform/rtl/System.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

namespace raster {

namespace {

// Bound while a nested sampler has no sampler of its own, so that sampling raises instead of
// calling through nil.
class TNilSampler : public TCustomSampler {
public:
    TColor32 GetSampleInt(int32_t, int32_t) override { Raise(); }
    TColor32 GetSampleFixed(TFixed, TFixed) override { Raise(); }
    TColor32 GetSampleFloat(float, float) override { Raise(); }

private:
    // Marked [[noreturn]] so that the three overrides above can end in this call without returning
    // a colour. A nested sampler whose sampler is nil sends sample calls here, so sampling raises
    // instead of touching a null pointer.
    [[noreturn]] static void Raise() { throw ENestedException(u"Nested sampler is nil"); }
};

// A function-local static, built on first use and shared by every nested sampler that has no
// sampler of its own.
TNilSampler& NilSampler() {
    static TNilSampler sampler;
    return sampler;
}

// Bound while a transformer has no transformation: its reverse mapping raises
// ETransformNotImplemented, and it never prepares anything, so it is never written.
TTransformation& NilTransformation() {
    static TTransformation transformation;
    return transformation;
}

// 16.16 positions wrap around like the processor's 32-bit registers.
TFixed Moved(TFixed Value, int64_t Delta) {
    // The sum is formed in 64 bits, so the addition itself cannot overflow. Only the narrowing
    // back to TFixed wraps.
    return static_cast<TFixed>(Value + Delta);
}

// Adds as unsigned 64-bit values, where overflow is defined modular arithmetic. The sum wraps
// around instead of overflowing a signed type.
int64_t WrapAdd(int64_t A, int64_t B) {
    return static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(B));
}

// Extracts one byte of the colour as a signed 64-bit value. For example, shift 8 of 0x80FF2010
// gives 0x20.
int64_t Channel(TColor32 Color, int Shift) {
    return (Color >> Shift) & 0xFF;
}

// Keeps only the low 8 bits of each channel, with B in the lowest byte and A in the highest. For
// example, 256 packs as 0 and -1 as 255, so callers clamp first when they need saturation.
TColor32 PackChannels(int64_t B, int64_t G, int64_t R, int64_t A) {
    return static_cast<TColor32>(B & 0xFF) | static_cast<TColor32>(G & 0xFF) << 8 |
           static_cast<TColor32>(R & 0xFF) << 16 | static_cast<TColor32>(A & 0xFF) << 24;
}

// Sums of the four channels of several colours.
struct TChannelSums {
    // Each field is the running sum of one channel over all added colours. Being 64-bit, the
    // fields cannot overflow for any realistic sample count.
    uint64_t B = 0, G = 0, R = 0, A = 0;
    void Add(TColor32 C) {
        B += C & 0xFF;
        G += (C >> 8) & 0xFF;
        R += (C >> 16) & 0xFF;
        // Alpha needs no mask because the shift already leaves only the top byte.
        A += C >> 24;
    }
    // Each channel: the low 8 bits of (sum * Factor) >> 16.
    TColor32 Scaled(uint64_t Factor) const {
        // Factor is a 16.16 reciprocal of the sample count. For example, four samples of blue 200
        // sum to 800, and 800 * 0x4000 >> 16 gives 200.
        return PackChannels(
            static_cast<int64_t>((B * Factor) >> 16), static_cast<int64_t>((G * Factor) >> 16),
            static_cast<int64_t>((R * Factor) >> 16), static_cast<int64_t>((A * Factor) >> 16));
    }
};

// Signed division truncating toward zero; a divisor of -1 negates with wrap-around.
int64_t Quotient(int64_t Sum, int64_t Divisor) {
    // The most negative Sum divided by -1 does not fit in int64, so that divisor negates through
    // unsigned arithmetic instead. Every other divisor uses the plain truncating division.
    if (Divisor == -1) return static_cast<int64_t>(0 - static_cast<uint64_t>(Sum));
    return Sum / Divisor;
}

} // namespace

TNestedSampler::TNestedSampler(TCustomSampler* ASampler) {
    // Goes through SetSampler so that a nil argument is bound to the shared nil sampler from the
    // start.
    SetSampler(ASampler);
}

void TNestedSampler::SetSampler(TCustomSampler* Value) {
    // FSampler keeps exactly what the caller gave, possibly nil, for the checks below. FBound is
    // never null.
    FSampler = Value;
    FBound = Value != nullptr ? Value : &NilSampler();
    // These pointers name the base class's virtual methods. A call through them on the bound
    // object therefore still dispatches to that object's own override.
    FGetSampleInt = &TCustomSampler::GetSampleInt;
    FGetSampleFixed = &TCustomSampler::GetSampleFixed;
    FGetSampleFloat = &TCustomSampler::GetSampleFloat;
}

bool TNestedSampler::ReadsBitmap(const TBitmap32& Bitmap) {
    // Reports true when there is no sampler, as well as when the nested sampler itself reads the
    // bitmap.
    return FSampler == nullptr || FSampler->ReadsBitmap(Bitmap);
}

TCustomSampler& TNestedSampler::CheckedSampler() const {
    // Unlike sampling, which goes through the nil sampler, preparing, finalizing and querying
    // bounds raise here directly when no sampler is set.
    if (FSampler == nullptr) throw ENestedException(u"Nested sampler is nil");
    return *FSampler;
}

void TNestedSampler::PrepareSampling() {
    CheckedSampler().PrepareSampling();
}

void TNestedSampler::FinalizeSampling() {
    CheckedSampler().FinalizeSampling();
}

bool TNestedSampler::HasBounds() {
    return CheckedSampler().HasBounds();
}

TRect TNestedSampler::GetSampleBounds() {
    return CheckedSampler().GetSampleBounds();
}

// A source that is not a nested sampler falls back to the base Assign. Otherwise only the state of
// the current sampler is copied, and the sampler pointer never changes. Nothing happens when
// either side has no sampler or both share the same sampler.
void TNestedSampler::Assign(TPersistent* Source) {
    auto* source = dynamic_cast<TNestedSampler*>(Source);
    if (source == nullptr) {
        TCustomSampler::Assign(Source);
        return;
    }
    if (FSampler != nullptr && source->FSampler != nullptr && FSampler != source->FSampler)
        FSampler->Assign(source->FSampler);
}

TTransformer::TTransformer(TCustomSampler* ASampler, TTransformation* ATransformation)
    : TNestedSampler(nullptr) {
    SetTransformation(ATransformation);
    SetSampler(ASampler);
}

void TTransformer::SetTransformation(TTransformation* Value) {
    FTransformation = Value;
    // Follows the same pattern as SetSampler: FTransformation may be nil, while
    // FBoundTransformation always points at an object.
    FBoundTransformation = Value != nullptr ? Value : &NilTransformation();
    FReverseTransformInt = &TTransformation::ReverseTransformInt;
    FReverseTransformFixed = &TTransformation::ReverseTransformFixed;
    FReverseTransformFloat = &TTransformation::ReverseTransformFloat;
}

TColor32 TTransformer::GetSampleInt(int32_t X, int32_t Y) {
    TFixed u = 0, v = 0;
    // The integer pixel is converted to 16.16, reverse-mapped, and then sampled at the resulting
    // fractional source position.
    ReverseFixed(Fixed(X), Fixed(Y), u, v);
    return NestedSampleFixed(u, v);
}

TColor32 TTransformer::GetSampleFixed(TFixed X, TFixed Y) {
    TFixed u = 0, v = 0;
    ReverseFixed(X, Y, u, v);
    return NestedSampleFixed(u, v);
}

TColor32 TTransformer::GetSampleFloat(float X, float Y) {
    float u = 0, v = 0;
    ReverseFloat(X, Y, u, v);
    return NestedSampleFloat(u, v);
}

void TTransformer::PrepareSampling() {
    TNestedSampler::PrepareSampling();
    // The nested sampler is prepared first. The transformation is prepared only when it is not
    // already ready, so repeated calls do not redo that work.
    if (!FBoundTransformation->FTransformReady) FBoundTransformation->PrepareTransform();
}

bool TTransformer::HasBounds() {
    // The transformation is asked first. The short-circuit means the nested sampler, which raises
    // when nil, is not queried when the transformation has no bounds.
    return FBoundTransformation->HasTransformedBounds() && TNestedSampler::HasBounds();
}

TRect TTransformer::GetSampleBounds() {
    // The nested sampler's bounds become a float rectangle and are mapped forward through the
    // transformation.
    return FBoundTransformation->GetTransformedBounds(FloatRect(TNestedSampler::GetSampleBounds()));
}

void TTransformer::Assign(TPersistent* Source) {
    // After the sampler state is copied, the transformation's state is copied under the same rule.
    // Both sides must have one, and they must differ.
    TNestedSampler::Assign(Source);
    auto* source = dynamic_cast<TTransformer*>(Source);
    if (source != nullptr && FTransformation != nullptr && source->FTransformation != nullptr &&
        FTransformation != source->FTransformation)
        FTransformation->Assign(source->FTransformation);
}

TColor32 TNearestTransformer::GetSampleInt(int32_t X, int32_t Y) {
    int32_t u = 0, v = 0;
    // The nearest variant uses the integer reverse mapping directly, with no fixed-point step.
    ReverseInt(X, Y, u, v);
    return NestedSampleInt(u, v);
}

TColor32 TNearestTransformer::GetSampleFixed(TFixed X, TFixed Y) {
    TFixed u = 0, v = 0;
    ReverseFixed(X, Y, u, v);
    // Shifting right by 16 floors the 16.16 position to a whole pixel. For example, -0x8000 (minus
    // half a pixel) becomes -1.
    return NestedSampleInt(u >> 16, v >> 16);
}

TColor32 TNearestTransformer::GetSampleFloat(float X, float Y) {
    float u = 0, v = 0;
    ReverseFloat(X, Y, u, v);
    return NestedSampleInt(static_cast<int32_t>(Round(u)), static_cast<int32_t>(Round(v)));
}

void TNearestTransformer::GetSampleRow(int32_t X, int32_t Y, int32_t Count, TColor32* Colors) {
    // A derived class samples one by one through its own methods.
    if (typeid(*this) != typeid(TNearestTransformer)) {
        TTransformer::GetSampleRow(X, Y, Count, Colors);
        return;
    }
    // FRowPoints is kept between calls and resized to Count each time. ReverseRow fills all Count
    // source points, and then one batch call samples them into Colors.
    FRowPoints.resize(size_t(Count));
    ReverseRow(X, Y, Count, FRowPoints.data());
    NestedSamplesInt(FRowPoints.data(), Count, Colors);
}

TSuperSampler::TSuperSampler(TCustomSampler* ASampler) : TNestedSampler(ASampler) {
    // Computes the steps and the averaging factor for the default sampling counts.
    UpdateFactors();
}

void TSuperSampler::SetSamplingX(TSamplingRange Value) {
    // Counts below 1 become 1, so the steps and the averaging factor never divide by zero.
    FSamplingX = std::max(Value, 1);
    UpdateFactors();
}

void TSuperSampler::SetSamplingY(TSamplingRange Value) {
    FSamplingY = std::max(Value, 1);
    UpdateFactors();
}

// The grid steps, the offset of its first point and the scale of the mean, from the
// single-precision fractions.
void TSuperSampler::UpdateFactors() {
    const float stepX = 1.0f / static_cast<float>(FSamplingX);
    const float stepY = 1.0f / static_cast<float>(FSamplingY);
    FStepX = Fixed(stepX);
    FStepY = Fixed(stepY);
    // Centres the sample grid on the pixel. For example, with four samples the step is 0x4000 and
    // the first offset is (0.25 - 1) / 2 = -0.375. The points then fall at -0.375, -0.125, 0.125
    // and 0.375.
    FFirstOffsetX = Fixed((stepX - 1.0f) / 2.0f);
    FFirstOffsetY = Fixed((stepY - 1.0f) / 2.0f);
    // A 4 x 4 grid gives 1/16, which is 0x1000 in 16.16.
    FAverageFactor =
        Fixed(1.0f / (static_cast<float>(FSamplingX) * static_cast<float>(FSamplingY)));
}

TColor32 TSuperSampler::GetSampleFixed(TFixed X, TFixed Y) {
    TChannelSums sums;
    TFixed y = Moved(Y, FFirstOffsetY);
    // Walks the grid row by row, restarting x at the first offset for each row. All samples are
    // accumulated before the single scaling step.
    for (int32_t j = 0; j < FSamplingY; ++j) {
        TFixed x = Moved(X, FFirstOffsetX);
        for (int32_t i = 0; i < FSamplingX; ++i) {
            sums.Add(NestedSampleFixed(x, y));
            x = Moved(x, FStepX);
        }
        y = Moved(y, FStepY);
    }
    return sums.Scaled(static_cast<uint32_t>(FAverageFactor));
}

void TSuperSampler::Assign(TPersistent* Source) {
    TNestedSampler::Assign(Source);
    if (auto* source = dynamic_cast<TSuperSampler*>(Source)) {
        // Goes through the setters so that the steps and factor are recomputed for the copied
        // counts.
        SetSamplingX(source->FSamplingX);
        SetSamplingY(source->FSamplingY);
    }
}

TAdaptiveSuperSampler::TAdaptiveSuperSampler(TCustomSampler* ASampler) : TNestedSampler(ASampler) {
    // Derives FSmallestOffset from the initial level, exactly as a later SetLevel call would.
    SetLevel(FLevel);
}

// The smallest subdivision is kept at 1/65536 pixel or more, so that the recursion ends.
void TAdaptiveSuperSampler::SetLevel(int32_t Value) {
    FLevel = Value;
    // The offset is 2 to the power of minus the clamped level. For example, level 4 gives 1/16,
    // which is 0x1000. Very high levels convert to 0 and are raised to 1 by the max below.
    const double offset = std::ldexp(1.0, -std::clamp(Value, -15, 64));
    FSmallestOffset = std::max(Fixed(static_cast<float>(offset)), 1);
}

bool TAdaptiveSuperSampler::CompareColors(TColor32 C1, TColor32 C2) {
    const TColor32 d = ColorDifference(C1, C2);
    // Returns true when the colours differ by more than FTolerance. The test sums the three colour
    // bytes of ColorDifference's result and ignores alpha. With a tolerance of 10, bytes 10, 5 and
    // 0 sum to 15, so the quadrant is subdivided.
    return FTolerance < static_cast<int32_t>(((d >> 16) & 0xFF) + ((d >> 8) & 0xFF) + (d & 0xFF));
}

TColor32 TAdaptiveSuperSampler::GetSampleFixed(TFixed X, TFixed Y) {
    constexpr TFixed half = 0x8000;
    // Samples the four corners half a pixel from the centre, plus the centre itself. The recursion
    // then starts at quadrant centres a quarter pixel (0x4000) away.
    const TColor32 a = NestedSampleFixed(Moved(X, -half), Moved(Y, -half));
    const TColor32 b = NestedSampleFixed(Moved(X, half), Moved(Y, -half));
    const TColor32 c = NestedSampleFixed(Moved(X, half), Moved(Y, half));
    const TColor32 d = NestedSampleFixed(Moved(X, -half), Moved(Y, half));
    const TColor32 e = NestedSampleFixed(X, Y);
    const TColor32 result = DoRecurse(X, Y, 0x4000, a, b, c, d, e);
    EMMS();
    return result;
}

TColor32 TAdaptiveSuperSampler::DoRecurse(TFixed X, TFixed Y, TFixed Offset, TColor32 A, TColor32 B,
                                          TColor32 C, TColor32 D, TColor32 E) {
    // Each quadrant is spanned by one outer corner and the centre E. Quadrants 1 and 3 lie on the
    // A-C diagonal and quadrants 2 and 4 on the B-D diagonal, so each gets the recursion that
    // knows its two diagonal corners.
    const TColor32 q1 = QuadrantColor(A, E, Moved(X, -Offset), Moved(Y, -Offset), Offset,
                                      &TAdaptiveSuperSampler::RecurseAC);
    const TColor32 q2 = QuadrantColor(B, E, Moved(X, Offset), Moved(Y, -Offset), Offset,
                                      &TAdaptiveSuperSampler::RecurseBD);
    const TColor32 q3 = QuadrantColor(E, C, Moved(X, Offset), Moved(Y, Offset), Offset,
                                      &TAdaptiveSuperSampler::RecurseAC);
    const TColor32 q4 = QuadrantColor(E, D, Moved(X, -Offset), Moved(Y, Offset), Offset,
                                      &TAdaptiveSuperSampler::RecurseBD);
    // The four quadrant colours are averaged pairwise and then together, so each quadrant weighs a
    // quarter.
    return ColorAverage(ColorAverage(q1, q2), ColorAverage(q3, q4));
}

TColor32 TAdaptiveSuperSampler::QuadrantColor(TColor32 P, TColor32 Q, TFixed X, TFixed Y,
                                              TFixed Offset, TRecurseProc Proc) {
    // Subdivides only while the two known samples differ beyond the tolerance and Offset is still
    // at least FSmallestOffset. Because Offset halves at each level, the recursion ends. For
    // example, with a smallest offset of 0x1000 it recurses at 0x4000, 0x2000 and 0x1000, and
    // stops at 0x800.
    if (CompareColors(P, Q) && Offset >= FSmallestOffset) return (this->*Proc)(X, Y, Offset, P, Q);
    return ColorAverage(P, Q);
}

TColor32 TAdaptiveSuperSampler::RecurseAC(TFixed X, TFixed Y, TFixed Offset, TColor32 A,
                                          TColor32 C) {
    EMMS();
    // A and C are the quadrant's known top-left and bottom-right corners. Only the other two
    // corners and the centre are sampled, and the next level uses half the offset.
    const TColor32 b = NestedSampleFixed(Moved(X, Offset), Moved(Y, -Offset));
    const TColor32 d = NestedSampleFixed(Moved(X, -Offset), Moved(Y, Offset));
    const TColor32 e = NestedSampleFixed(X, Y);
    return DoRecurse(X, Y, Offset >> 1, A, b, C, d, e);
}

TColor32 TAdaptiveSuperSampler::RecurseBD(TFixed X, TFixed Y, TFixed Offset, TColor32 B,
                                          TColor32 D) {
    EMMS();
    // This is the mirror case: B and D are the known top-right and bottom-left corners, so only A,
    // C and the centre are new samples.
    const TColor32 a = NestedSampleFixed(Moved(X, -Offset), Moved(Y, -Offset));
    const TColor32 c = NestedSampleFixed(Moved(X, Offset), Moved(Y, Offset));
    const TColor32 e = NestedSampleFixed(X, Y);
    return DoRecurse(X, Y, Offset >> 1, a, B, c, D, e);
}

void TAdaptiveSuperSampler::Assign(TPersistent* Source) {
    TNestedSampler::Assign(Source);
    if (auto* source = dynamic_cast<TAdaptiveSuperSampler*>(Source)) {
        // Goes through SetLevel so that FSmallestOffset follows the copied level.
        SetLevel(source->FLevel);
        SetTolerance(source->FTolerance);
    }
}

TFixedSamplePattern CreateJitteredPattern(int32_t TileWidth, int32_t TileHeight, int32_t SamplesX,
                                          int32_t SamplesY) {
    // Any non-positive size yields an empty pattern, which the pattern sampler treats as plain
    // sampling.
    if (TileWidth <= 0 || TileHeight <= 0 || SamplesX <= 0 || SamplesY <= 0) return {};
    const auto samples = static_cast<size_t>(int64_t{SamplesX} * SamplesY);
    // The pattern is indexed by row, then column: TileHeight rows of TileWidth cells, each cell
    // holding SamplesX * SamplesY offsets.
    TFixedSamplePattern pattern(TileHeight,
                                std::vector<TArrayOfFixedPoint>(TileWidth, TArrayOfFixedPoint()));
    for (auto& row : pattern)
        for (auto& cell : row) {
            cell.resize(samples);
            for (int64_t b = 0; b < SamplesY; ++b)
                for (int64_t a = 0; a < SamplesX; ++a) {
                    // Each offset falls in its own stratum of a grid over the pixel, centred on
                    // zero. For SamplesX of 2 and r1 from 0 to 65535, stratum 0 spans -32768 to -1
                    // and stratum 1 spans 0 to 32767.
                    const int64_t r1 = Random(65536), r2 = Random(65536);
                    cell[a + SamplesX * b] = {
                        static_cast<TFixed>((r1 + a * 65536) / SamplesX - 32768),
                        static_cast<TFixed>((r2 + b * 65536) / SamplesY - 32768)};
                }
        }
    return pattern;
}

void TPatternSampler::SetPattern(TFixedSamplePattern Value) {
    FPattern = std::move(Value);
    FPatternHeight = static_cast<int32_t>(FPattern.size());
    // The width is read from the first row only, and it is 0 for an empty pattern.
    FPatternWidth = FPattern.empty() ? 0 : static_cast<int32_t>(FPattern[0].size());
}

TColor32 TPatternSampler::GetSampleFixed(TFixed X, TFixed Y) {
    if (FPattern.empty()) return NestedSampleFixed(X, Y);
    // The whole-pixel position, taken as unsigned, picks the row and column modulo the pattern's
    // size. Negative coordinates therefore still give an index in range.
    const auto& row = FPattern[(static_cast<uint32_t>(Y) >> 16) % FPattern.size()];
    if (row.empty()) return NestedSampleFixed(X, Y);
    const auto& cell = row[(static_cast<uint32_t>(X) >> 16) % row.size()];
    if (cell.empty()) return NestedSampleFixed(X, Y);
    TChannelSums sums;
    for (const TFixedPoint& offset : cell)
        sums.Add(NestedSampleFixed(Moved(X, offset.X), Moved(Y, offset.Y)));
    // The factor is the reciprocal of the offset count in 16.16. For example, four offsets give
    // 0x4000.
    return sums.Scaled(0x10000 / cell.size());
}

TKernelSampler::TKernelSampler(TCustomSampler* ASampler)
    : TNestedSampler(ASampler), FOwnKernel(std::make_unique<TIntegerMap>()),
      FKernel(FOwnKernel.get()) {}

void TKernelSampler::SetKernel(TIntegerMap* Value) {
    // Nil restores the owned kernel. A kernel passed in here is only pointed at, never owned.
    FKernel = Value != nullptr ? Value : FOwnKernel.get();
}

TColor32 TKernelSampler::GetSampleFixed(TFixed X, TFixed Y) {
    const TFixed x = Moved(X, int64_t{FCenterX} * 65536);
    const TFixed y = Moved(Y, int64_t{FCenterY} * 65536);
    TBufferEntry buffer = FInitialSums;
    const int32_t width = FKernel->Width(), height = FKernel->Height();
    // Kernel entry (i, j) weights the sample at (X + CenterX - i, Y + CenterY - j), so the kernel
    // is applied mirrored. For a 3 x 3 kernel centred at (1, 1), entry (0, 0) weights the pixel
    // one step right and down. UpdateBuffer and ConvertBuffer decide how the weights combine.
    for (int32_t i = 0; i < width; ++i)
        for (int32_t j = 0; j < height; ++j)
            UpdateBuffer(
                buffer,
                NestedSampleFixed(Moved(x, -int64_t{i} * 65536), Moved(y, -int64_t{j} * 65536)),
                FKernel->GetValue(i, j));
    return ConvertBuffer(buffer);
}

TColor32 TKernelSampler::GetSampleInt(int32_t X, int32_t Y) {
    // Does the same as the fixed-point path, with whole-pixel steps and integer sampling.
    const int32_t x = Moved(X, FCenterX), y = Moved(Y, FCenterY);
    TBufferEntry buffer = FInitialSums;
    const int32_t width = FKernel->Width(), height = FKernel->Height();
    for (int32_t i = 0; i < width; ++i)
        for (int32_t j = 0; j < height; ++j)
            UpdateBuffer(buffer, NestedSampleInt(Moved(x, -i), Moved(y, -j)),
                         FKernel->GetValue(i, j));
    return ConvertBuffer(buffer);
}

TColor32 TKernelSampler::ConvertBuffer(TBufferEntry& Buffer) {
    // The sums are treated as 8.8 values, clamped to 0..0xFFFF and shifted down by 8. A lone
    // weight of 256 on blue 200 gives 51200, which shifts back to 200, so weights totalling 256
    // keep the brightness.
    const auto convert = [](int64_t Sum) { return std::clamp<int64_t>(Sum, 0, 0xFFFF) >> 8; };
    return PackChannels(convert(Buffer.B), convert(Buffer.G), convert(Buffer.R), convert(Buffer.A));
}

void TKernelSampler::Assign(TPersistent* Source) {
    TNestedSampler::Assign(Source);
    auto* source = dynamic_cast<TKernelSampler*>(Source);
    if (source == nullptr) return;
    // The kernel's contents are copied entry by entry into whichever kernel this sampler currently
    // uses, possibly an outside one. The copy is skipped when both point at the same map. The
    // centre is always copied.
    if (source->FKernel != FKernel) {
        const TIntegerMap& from = *source->FKernel;
        FKernel->SetSize(from.Width(), from.Height());
        for (int32_t j = 0; j < from.Height(); ++j)
            for (int32_t i = 0; i < from.Width(); ++i)
                FKernel->SetValue(i, j, from.GetValue(i, j));
    }
    FCenterX = source->FCenterX;
    FCenterY = source->FCenterY;
}

void TConvolver::UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) {
    // Channel returns a 64-bit value, so the weighted product is formed without 32-bit overflow,
    // and only the running sum wraps.
    Buffer.B = WrapAdd(Buffer.B, Weight * Channel(Color, 0));
    Buffer.G = WrapAdd(Buffer.G, Weight * Channel(Color, 8));
    Buffer.R = WrapAdd(Buffer.R, Weight * Channel(Color, 16));
    Buffer.A = WrapAdd(Buffer.A, Weight * Channel(Color, 24));
}

TColor32 TSelectiveConvolver::GetSampleInt(int32_t X, int32_t Y) {
    // The centre colour must be known before the base pass, because each UpdateBuffer call
    // compares against it. The accepted weights restart at zero for every sample.
    FCurrentCenter = NestedSampleInt(X, Y);
    FAcceptedWeights = {};
    return TConvolver::GetSampleInt(X, Y);
}

TColor32 TSelectiveConvolver::GetSampleFixed(TFixed X, TFixed Y) {
    FCurrentCenter = NestedSampleFixed(X, Y);
    FAcceptedWeights = {};
    return TConvolver::GetSampleFixed(X, Y);
}

void TSelectiveConvolver::UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) {
    // Each channel is judged on its own. A sample whose channel differs from the centre's by more
    // than FDelta is left out of both the sum and that channel's accepted weight. For example,
    // with FDelta 10 and a centre of 100, a value of 115 is skipped.
    const auto update = [&](int64_t& Sum, int64_t& Accepted, int Shift) {
        const int64_t c = Channel(Color, Shift);
        if (std::abs(Channel(FCurrentCenter, Shift) - c) > FDelta) return;
        Sum = WrapAdd(Sum, Weight * c);
        Accepted = WrapAdd(Accepted, Weight);
    };
    update(Buffer.B, FAcceptedWeights.B, 0);
    update(Buffer.G, FAcceptedWeights.G, 8);
    update(Buffer.R, FAcceptedWeights.R, 16);
    update(Buffer.A, FAcceptedWeights.A, 24);
}

// A channel whose accepted weights add up to 0 (a zero centre weight, or weights that cancel)
// keeps the centre sample's value instead of dividing by zero.
TColor32 TSelectiveConvolver::ConvertBuffer(TBufferEntry& Buffer) {
    const auto convert = [&](int64_t Sum, int64_t Accepted, int Shift) {
        // Dividing by the accepted weight gives the weighted mean of the accepted samples, with no
        // 8.8 shift. Weights 1 and 3 on 100 and 120 give (100 + 360) / 4 = 115.
        return Accepted == 0 ? Channel(FCurrentCenter, Shift) : Quotient(Sum, Accepted);
    };
    return PackChannels(
        convert(Buffer.B, FAcceptedWeights.B, 0), convert(Buffer.G, FAcceptedWeights.G, 8),
        convert(Buffer.R, FAcceptedWeights.R, 16), convert(Buffer.A, FAcceptedWeights.A, 24));
}

void TSelectiveConvolver::Assign(TPersistent* Source) {
    TConvolver::Assign(Source);
    // Copies the sampler and kernel state first, then the tolerance.
    if (auto* source = dynamic_cast<TSelectiveConvolver*>(Source)) FDelta = source->FDelta;
}

TColor32 TMorphologicalSampler::ConvertBuffer(TBufferEntry& Buffer) {
    // Morphological results are plain channel values, so they are clamped to 0..255 without any
    // shift.
    const auto convert = [](int64_t Sum) { return std::clamp<int64_t>(Sum, 0, 255); };
    return PackChannels(convert(Buffer.B), convert(Buffer.G), convert(Buffer.R), convert(Buffer.A));
}

void TDilater::UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) {
    // The weight is added to the channel rather than multiplied. A weight of 10 on 250 gives 260,
    // which conversion clamps to 255.
    Buffer.B = std::max(Buffer.B, Weight + Channel(Color, 0));
    Buffer.G = std::max(Buffer.G, Weight + Channel(Color, 8));
    Buffer.R = std::max(Buffer.R, Weight + Channel(Color, 16));
    Buffer.A = std::max(Buffer.A, Weight + Channel(Color, 24));
}

TEroder::TEroder(TCustomSampler* ASampler) : TMorphologicalSampler(ASampler) {
    // The minimum starts above any possible channel value, so the first sample always replaces it.
    FInitialSums = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
}

void TEroder::UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) {
    // Subtracting the weight can go below zero. Conversion clamps such results to 0.
    Buffer.B = std::min(Buffer.B, Channel(Color, 0) - Weight);
    Buffer.G = std::min(Buffer.G, Channel(Color, 8) - Weight);
    Buffer.R = std::min(Buffer.R, Channel(Color, 16) - Weight);
    Buffer.A = std::min(Buffer.A, Channel(Color, 24) - Weight);
}

void TExpander::UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) {
    // The weight scales the channel here instead of offsetting it, and the largest product wins.
    Buffer.B = std::max(Buffer.B, Weight * Channel(Color, 0));
    Buffer.G = std::max(Buffer.G, Weight * Channel(Color, 8));
    Buffer.R = std::max(Buffer.R, Weight * Channel(Color, 16));
    Buffer.A = std::max(Buffer.A, Weight * Channel(Color, 24));
}

void TContracter::PrepareSampling() {
    TExpander::PrepareSampling();
    int32_t peak = std::numeric_limits<int32_t>::min();
    const TIntegerMap& kernel = *Kernel();
    for (int32_t j = 0; j < kernel.Height(); ++j)
        for (int32_t i = 0; i < kernel.Width(); ++i)
            peak = std::max(peak, kernel.GetValue(i, j));
    // The largest kernel value, capped at 255, is repeated into all four bytes. For example, a
    // peak of 3 gives 0x03030303.
    FPeakColor = (static_cast<uint32_t>(std::min(peak, 255)) & 0xFF) * 0x01010101u;
}

TColor32 TContracter::GetSampleInt(int32_t X, int32_t Y) {
    // The expander runs over inverted colours, and its result is subtracted from the peak colour
    // by ColorSub.
    return ColorSub(FPeakColor, TExpander::GetSampleInt(X, Y));
}

TColor32 TContracter::GetSampleFixed(TFixed X, TFixed Y) {
    return ColorSub(FPeakColor, TExpander::GetSampleFixed(X, Y));
}

void TContracter::UpdateBuffer(TBufferEntry& Buffer, TColor32 Color, int32_t Weight) {
    // Inverts every channel, alpha included, so the expander's maximum is taken over 255 minus
    // each channel.
    TExpander::UpdateBuffer(Buffer, ~Color, Weight);
}

} // namespace raster
