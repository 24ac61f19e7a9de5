// The plain blending set. Two channels are computed at once in one 32-bit word (red and blue,
// alpha and green) with the rounding bias 0x00800080; no lane ever carries into the next. Also
// the SSE2 and AVX2 forms of MergeLine, which give the plain loop's results exactly.
#include "raster/RasterBlend.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace raster {

std::array<std::array<uint8_t, 256>, 256> ProductTable{};
std::array<std::array<uint8_t, 256>, 256> QuotientTable{};
bool MMX_ACTIVE = false;

namespace {

constexpr uint32_t LaneMask = 0x00FF00FF;
constexpr uint32_t LaneBias = 0x00800080;

uint32_t Alpha(TColor32 C) {
    return C >> 24;
}

// Each channel: floor((Xc W + 128) / 256) + floor((Yc (255 - W) + 128) / 256); no quick outs.
TColor32 CombineChannels(TColor32 X, TColor32 Y, TColor32 W) {
    const uint32_t v = 255 - W;
    const uint32_t rb = ((((X & LaneMask) * W + LaneBias) >> 8) & LaneMask) +
                        ((((Y & LaneMask) * v + LaneBias) >> 8) & LaneMask);
    const uint32_t ag = (((((X >> 8) & LaneMask) * W + LaneBias) >> 8) & LaneMask) +
                        (((((Y >> 8) & LaneMask) * v + LaneBias) >> 8) & LaneMask);
    return rb | (ag << 8);
}

TColor32 CombineRegPlain(TColor32 X, TColor32 Y, TColor32 W) {
    if ((W & 0xFFFF) == 0) return Y;
    if (W == 255) return X;
    return CombineChannels(X, Y, W);
}

void CombineMemPlain(TColor32 X, TColor32& Y, TColor32 W) {
    if (W == 0) return;
    Y = W == 255 ? X : CombineChannels(X, Y, W);
}

void CombineLinePlain(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 W) {
    for (int32_t i = 0; i < Count; ++i)
        CombineMemPlain(Src[i], Dst[i], W);
}

TColor32 BlendRegPlain(TColor32 F, TColor32 B) {
    const uint32_t fa = Alpha(F);
    if (fa == 255) return F;
    if (fa == 0) return B;
    return CombineChannels(F, B, fa);
}

void BlendMemPlain(TColor32 F, TColor32& B) {
    const uint32_t fa = Alpha(F);
    if (fa == 0) return;
    B = fa == 255 ? F : CombineChannels(F, B, fa);
}

void BlendLinePlain(const TColor32* Src, TColor32* Dst, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i)
        BlendMemPlain(Src[i], Dst[i]);
}

// The alpha byte is blended with the same weight as the colour bytes, so that a foreground drawn
// with a master alpha keeps the destination as opaque as it should be (a destination alpha of
// 0 would make text drawn with a master alpha transparent).
TColor32 BlendRegExPlain(TColor32 F, TColor32 B, TColor32 M) {
    const uint32_t w = ((M + 1) * Alpha(F)) >> 8;
    if (w == 0) return B;
    return CombineChannels(F, B, w);
}

void BlendMemExPlain(TColor32 F, TColor32& B, TColor32 M) {
    const uint32_t w = ((M + 1) * Alpha(F)) >> 8;
    if (w == 0) return;
    B = CombineChannels(F, B, w);
}

void BlendLineExPlain(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
    for (int32_t i = 0; i < Count; ++i)
        BlendMemExPlain(Src[i], Dst[i], M);
}

TColor32 MergeRegPlain(TColor32 F, TColor32 B) {
    const uint32_t fa = Alpha(F), ba = Alpha(B);
    if (fa == 0) return B;
    if (ba == 255) return BlendReg(F, B) | 0xFF000000u;
    if (fa == 255 || ba == 0) return F;
    const uint32_t ra = fa + ba - ProductTable[ba][fa];
    const auto& products = ProductTable[fa];
    const auto& quotients = QuotientTable[ra];
    TColor32 result = ra << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t bp = ProductTable[ba][(B >> shift) & 0xFF];
        const int32_t d = static_cast<int32_t>((F >> shift) & 0xFF) - bp;
        const int32_t x = d >= 0 ? bp + products[d] : bp - products[-d];
        result |= static_cast<uint32_t>(quotients[x]) << shift;
    }
    return result;
}

void MergeMemPlain(TColor32 F, TColor32& B) {
    B = MergeRegPlain(F, B);
}

TColor32 MergeRegExPlain(TColor32 F, TColor32 B, TColor32 M) {
    const uint32_t fa = ProductTable[M & 0xFF][Alpha(F)];
    return MergeRegPlain((F & 0x00FFFFFF) | (fa << 24), B);
}

void MergeMemExPlain(TColor32 F, TColor32& B, TColor32 M) {
    B = MergeRegExPlain(F, B, M);
}

void MergeLinePlain(const TColor32* Src, TColor32* Dst, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i)
        Dst[i] = MergeRegPlain(Src[i], Dst[i]);
}

void MergeLineExPlain(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
    for (int32_t i = 0; i < Count; ++i)
        Dst[i] = MergeRegExPlain(Src[i], Dst[i], M);
}

#if defined(__SSE2__)
// The vector forms of MergeLine work on 16-bit lanes, one per channel (blue, green, red, alpha),
// with each pixel's alphas repeated over its four lanes. The tables are computed, not looked up.
// Round(I J / 255) never meets a half, so with u = I J + 128 it is (u + (u >> 8)) >> 8, which is
// the high half of u 257: ProductTable exactly. QuotientTable[J][I] is the float quotient
// I 255 / J rounded to nearest, halves to even: the division is correctly rounded, a true half
// (at most 255.5) is exact in a float, and any other quotient lies at least 1 / 510 from a half,
// far beyond the division's error. The merge reads QuotientTable at I <= J only, so no quotient
// passes 255.

constexpr int32_t Opaque = 255;
// In each pixel's 64 bits: its alpha lane, and 255 in that lane.
constexpr int64_t AlphaLaneMask = static_cast<int64_t>(0xFFFF000000000000ull);
constexpr int64_t OpaqueAlphaLane = 0x00FF000000000000;

// The quotients round by the processor's rounding mode: a line runs with it at nearest, as the
// tables were built, and gives the caller's mode back.
class TNearestRounding {
public:
    TNearestRounding() : FSaved(_MM_GET_ROUNDING_MODE()) {
        if (FSaved != _MM_ROUND_NEAREST) _MM_SET_ROUNDING_MODE(_MM_ROUND_NEAREST);
    }
    ~TNearestRounding() {
        if (FSaved != _MM_ROUND_NEAREST) _MM_SET_ROUNDING_MODE(FSaved);
    }
    TNearestRounding(const TNearestRounding&) = delete;
    TNearestRounding& operator=(const TNearestRounding&) = delete;

private:
    unsigned FSaved;
};

__m128i ProductSse2(__m128i A, __m128i B) {
    const __m128i u = _mm_add_epi16(_mm_mullo_epi16(A, B), _mm_set1_epi16(128));
    return _mm_mulhi_epu16(u, _mm_set1_epi16(257));
}

// QuotientTable[R][X] on 32-bit lanes from N = 255 X (X <= R, R >= 1).
__m128i QuotientSse2(__m128i N, __m128i R) {
    return _mm_cvtps_epi32(_mm_div_ps(_mm_cvtepi32_ps(N), _mm_cvtepi32_ps(R)));
}

__m128i AlphaLanesSse2(__m128i P) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(P, 0xFF), 0xFF);
}

__m128i SelectSse2(__m128i Mask, __m128i A, __m128i B) {
    return _mm_or_si128(_mm_and_si128(Mask, A), _mm_andnot_si128(Mask, B));
}

// The table path of MergeRegPlain for two pixels: the colours QuotientTable[RA][X], alpha RA.
__m128i MergeTablesSse2(__m128i F, __m128i B, __m128i FA, __m128i BA) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bp = ProductSse2(BA, B);
    const __m128i d = _mm_sub_epi16(F, bp);
    const __m128i negative = _mm_cmplt_epi16(d, zero);
    const __m128i p = ProductSse2(FA, _mm_sub_epi16(_mm_xor_si128(d, negative), negative));
    const __m128i x = _mm_add_epi16(bp, _mm_sub_epi16(_mm_xor_si128(p, negative), negative));
    const __m128i n = _mm_sub_epi16(_mm_slli_epi16(x, 8), x);
    const __m128i ra = _mm_sub_epi16(_mm_add_epi16(FA, BA), ProductSse2(BA, FA));
    const __m128i r = _mm_max_epi16(ra, _mm_set1_epi16(1)); // 0 only where both alphas are 0
    const __m128i colours =
        _mm_packs_epi32(QuotientSse2(_mm_unpacklo_epi16(n, zero), _mm_unpacklo_epi16(r, zero)),
                        QuotientSse2(_mm_unpackhi_epi16(n, zero), _mm_unpackhi_epi16(r, zero)));
    return SelectSse2(_mm_set1_epi64x(AlphaLaneMask), ra, colours);
}

// MergeRegPlain on two pixels; Tables false when neither needs the table path.
__m128i MergeTwoSse2(__m128i F, __m128i B, bool Tables) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi16(Opaque);
    const __m128i fa = AlphaLanesSse2(F), ba = AlphaLanesSse2(B);
    const __m128i fOpaque = _mm_cmpeq_epi16(fa, opaque);
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i blended = _mm_or_si128(
        _mm_add_epi16(
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(F, fa), bias), 8),
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(B, _mm_sub_epi16(opaque, fa)), bias), 8)),
        _mm_set1_epi64x(OpaqueAlphaLane));
    // MergeRegPlain's quick outs, the first that applies winning: an empty layer keeps B; over
    // an opaque background the blend, made opaque (F itself when F is opaque); an opaque layer or
    // an empty background gives F.
    __m128i result = Tables ? MergeTablesSse2(F, B, fa, ba) : F;
    result = SelectSse2(_mm_or_si128(fOpaque, _mm_cmpeq_epi16(ba, zero)), F, result);
    result = SelectSse2(_mm_andnot_si128(fOpaque, _mm_cmpeq_epi16(ba, opaque)), blended, result);
    return SelectSse2(_mm_cmpeq_epi16(fa, zero), B, result);
}

// True when some pixel has neither alpha at 0 or 255.
bool NeedsTablesSse2(__m128i F, __m128i B) {
    const __m128i zero = _mm_setzero_si128(), opaque = _mm_set1_epi32(Opaque);
    const __m128i fa = _mm_srli_epi32(F, 24), ba = _mm_srli_epi32(B, 24);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(fa, zero), _mm_cmpeq_epi32(fa, opaque)),
                     _mm_or_si128(_mm_cmpeq_epi32(ba, zero), _mm_cmpeq_epi32(ba, opaque)));
    return _mm_movemask_epi8(special) != 0xFFFF;
}

void MergeLineSse2(const TColor32* Src, TColor32* Dst, int32_t Count) {
    const TNearestRounding nearest;
    const __m128i zero = _mm_setzero_si128();
    int32_t i = 0;
    for (; Count - i >= 4; i += 4) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + i));
        const bool tables = NeedsTablesSse2(f, b);
        const __m128i low =
            MergeTwoSse2(_mm_unpacklo_epi8(f, zero), _mm_unpacklo_epi8(b, zero), tables);
        const __m128i high =
            MergeTwoSse2(_mm_unpackhi_epi8(f, zero), _mm_unpackhi_epi8(b, zero), tables);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), _mm_packus_epi16(low, high));
    }
    MergeLinePlain(Src + i, Dst + i, Count - i);
}

// The AVX2 form: the SSE2 arithmetic on twice the lanes. Unpacking and packing both work within
// each 16-byte half, so the pixels come back in their order.
__attribute__((target("avx2"))) __m256i ProductAvx2(__m256i A, __m256i B) {
    const __m256i u = _mm256_add_epi16(_mm256_mullo_epi16(A, B), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(u, _mm256_set1_epi16(257));
}

__attribute__((target("avx2"))) __m256i QuotientAvx2(__m256i N, __m256i R) {
    return _mm256_cvtps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(N), _mm256_cvtepi32_ps(R)));
}

__attribute__((target("avx2"))) __m256i AlphaLanesAvx2(__m256i P) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(P, 0xFF), 0xFF);
}

__attribute__((target("avx2"))) __m256i MergeTablesAvx2(__m256i F, __m256i B, __m256i FA,
                                                        __m256i BA) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bp = ProductAvx2(BA, B);
    const __m256i d = _mm256_sub_epi16(F, bp);
    const __m256i x =
        _mm256_add_epi16(bp, _mm256_sign_epi16(ProductAvx2(FA, _mm256_abs_epi16(d)), d));
    const __m256i n = _mm256_sub_epi16(_mm256_slli_epi16(x, 8), x);
    const __m256i ra = _mm256_sub_epi16(_mm256_add_epi16(FA, BA), ProductAvx2(BA, FA));
    const __m256i r = _mm256_max_epi16(ra, _mm256_set1_epi16(1));
    const __m256i colours = _mm256_packs_epi32(
        QuotientAvx2(_mm256_unpacklo_epi16(n, zero), _mm256_unpacklo_epi16(r, zero)),
        QuotientAvx2(_mm256_unpackhi_epi16(n, zero), _mm256_unpackhi_epi16(r, zero)));
    return _mm256_blendv_epi8(colours, ra, _mm256_set1_epi64x(AlphaLaneMask));
}

// MergeTwoSse2 on four pixels.
__attribute__((target("avx2"))) __m256i MergeFourAvx2(__m256i F, __m256i B, bool Tables) {
    const __m256i zero = _mm256_setzero_si256(), opaque = _mm256_set1_epi16(Opaque);
    const __m256i fa = AlphaLanesAvx2(F), ba = AlphaLanesAvx2(B);
    const __m256i fOpaque = _mm256_cmpeq_epi16(fa, opaque);
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i blended = _mm256_or_si256(
        _mm256_add_epi16(
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(F, fa), bias), 8),
            _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(B, _mm256_sub_epi16(opaque, fa)), bias), 8)),
        _mm256_set1_epi64x(OpaqueAlphaLane));
    __m256i result = Tables ? MergeTablesAvx2(F, B, fa, ba) : F;
    result = _mm256_blendv_epi8(result, F, _mm256_or_si256(fOpaque, _mm256_cmpeq_epi16(ba, zero)));
    result = _mm256_blendv_epi8(result, blended,
                                _mm256_andnot_si256(fOpaque, _mm256_cmpeq_epi16(ba, opaque)));
    return _mm256_blendv_epi8(result, B, _mm256_cmpeq_epi16(fa, zero));
}

__attribute__((target("avx2"))) bool NeedsTablesAvx2(__m256i F, __m256i B) {
    const __m256i zero = _mm256_setzero_si256(), opaque = _mm256_set1_epi32(Opaque);
    const __m256i fa = _mm256_srli_epi32(F, 24), ba = _mm256_srli_epi32(B, 24);
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(fa, zero), _mm256_cmpeq_epi32(fa, opaque)),
        _mm256_or_si256(_mm256_cmpeq_epi32(ba, zero), _mm256_cmpeq_epi32(ba, opaque)));
    return _mm256_movemask_epi8(special) != -1;
}

__attribute__((target("avx2"))) void MergeLineAvx2(const TColor32* Src, TColor32* Dst,
                                                   int32_t Count) {
    const TNearestRounding nearest;
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; Count - i >= 8; i += 8) {
        const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Dst + i));
        const bool tables = NeedsTablesAvx2(f, b);
        const __m256i low =
            MergeFourAvx2(_mm256_unpacklo_epi8(f, zero), _mm256_unpacklo_epi8(b, zero), tables);
        const __m256i high =
            MergeFourAvx2(_mm256_unpackhi_epi8(f, zero), _mm256_unpackhi_epi8(b, zero), tables);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i), _mm256_packus_epi16(low, high));
    }
    MergeLineSse2(Src + i, Dst + i, Count - i);
}

#endif

// Applies Op to each of the four channels.
template <class Op> TColor32 PerChannel(TColor32 C1, TColor32 C2, Op op) {
    TColor32 result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int32_t a = (C1 >> shift) & 0xFF, b = (C2 >> shift) & 0xFF;
        result |= static_cast<uint32_t>(op(a, b)) << shift;
    }
    return result;
}

TColor32 ColorAddPlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return std::min(a + b, 255); });
}
TColor32 ColorSubPlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return std::max(a - b, 0); });
}
TColor32 ColorDivPlain(TColor32 C1, TColor32 C2) {
    return PerChannel(
        C1, C2, [](int32_t a, int32_t b) { return a == 0 ? 255 : std::min(255, b * 256 / a); });
}
TColor32 ColorModulatePlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return (a * b) >> 8; });
}
TColor32 ColorMaxPlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return std::max(a, b); });
}
TColor32 ColorMinPlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return std::min(a, b); });
}
TColor32 ColorDifferencePlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return std::abs(a - b); });
}
TColor32 ColorAveragePlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return (a + b) >> 1; });
}
TColor32 ColorExclusionPlain(TColor32 C1, TColor32 C2) {
    return PerChannel(C1, C2, [](int32_t a, int32_t b) { return a + b - ((a * b) >> 7); });
}
TColor32 ColorScalePlain(TColor32 C, TColor32 W) {
    TColor32 result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint64_t scaled = (uint64_t{(C >> shift) & 0xFF} * W) >> 8;
        result |= static_cast<uint32_t>(std::min<uint64_t>(scaled, 255)) << shift;
    }
    return result;
}

TColor32 InterpolatorPlain(uint32_t WX, uint32_t WY, const TColor32* C11, const TColor32* C21) {
    WX = std::min<uint32_t>(WX, 255);
    WY = std::min<uint32_t>(WY, 255);
    const TColor32 top = CombineReg(C11[0], C11[1], WX);
    const TColor32 bottom = CombineReg(C21[0], C21[1], WX);
    return CombineReg(top, bottom, WY);
}

void BuildTables() {
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i) {
            ProductTable[j][i] = static_cast<uint8_t>(Round(i * j / 255.0));
            QuotientTable[j][i] = j == 0 ? 0 : static_cast<uint8_t>(Round(i * 255.0 / j) & 0xFF);
        }
}

} // namespace

TCombineReg CombineReg = CombineRegPlain;
TCombineMem CombineMem = CombineMemPlain;
TCombineLine CombineLine = CombineLinePlain;
TBlendReg BlendReg = BlendRegPlain;
TBlendMem BlendMem = BlendMemPlain;
TBlendLine BlendLine = BlendLinePlain;
TBlendRegEx BlendRegEx = BlendRegExPlain;
TBlendMemEx BlendMemEx = BlendMemExPlain;
TBlendLineEx BlendLineEx = BlendLineExPlain;
TBlendReg MergeReg = MergeRegPlain;
TBlendMem MergeMem = MergeMemPlain;
TBlendRegEx MergeRegEx = MergeRegExPlain;
TBlendMemEx MergeMemEx = MergeMemExPlain;
TBlendLine MergeLine = MergeLinePlain;
TBlendLineEx MergeLineEx = MergeLineExPlain;
TCombineColors ColorAdd = ColorAddPlain;
TCombineColors ColorSub = ColorSubPlain;
TCombineColors ColorDiv = ColorDivPlain;
TCombineColors ColorModulate = ColorModulatePlain;
TCombineColors ColorMax = ColorMaxPlain;
TCombineColors ColorMin = ColorMinPlain;
TCombineColors ColorDifference = ColorDifferencePlain;
TCombineColors ColorAverage = ColorAveragePlain;
TCombineColors ColorExclusion = ColorExclusionPlain;
TCombineColors ColorScale = ColorScalePlain;

std::array<TBlendReg, 2> BLEND_REG = {BlendRegPlain, MergeRegPlain};
std::array<TBlendMem, 2> BLEND_MEM = {BlendMemPlain, MergeMemPlain};
std::array<TBlendRegEx, 2> BLEND_REG_EX = {BlendRegExPlain, MergeRegExPlain};
std::array<TBlendMemEx, 2> BLEND_MEM_EX = {BlendMemExPlain, MergeMemExPlain};
std::array<TBlendLine, 2> BLEND_LINE = {BlendLinePlain, MergeLinePlain};
std::array<TBlendLineEx, 2> BLEND_LINE_EX = {BlendLineExPlain, MergeLineExPlain};

TInterpolator Interpolator = InterpolatorPlain;

void BindInterpolator() {
    Interpolator = InterpolatorPlain;
}

TColor32 Lighten(TColor32 C, int32_t Amount) {
    TColor32 result = C & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int64_t v = std::clamp<int64_t>(int64_t{(C >> shift) & 0xFF} + Amount, 0, 255);
        result |= static_cast<uint32_t>(v) << shift;
    }
    return result;
}

void EMMS() {}

TMergeLineForm BindMergeLine(TMergeLineForm Form) {
#if defined(__SSE2__)
    if (Form == mlAVX2 && !__builtin_cpu_supports("avx2")) Form = mlSSE2;
    MergeLine = Form == mlAVX2 ? MergeLineAvx2 : Form == mlSSE2 ? MergeLineSse2 : MergeLinePlain;
#else
    Form = mlPlain;
    MergeLine = MergeLinePlain;
#endif
    BLEND_LINE[cmMerge] = MergeLine;
    return Form;
}

void InitializeBlendUnit() {
    BuildTables();
    MMX_ACTIVE = false;
    CombineReg = CombineRegPlain;
    CombineMem = CombineMemPlain;
    CombineLine = CombineLinePlain;
    BlendReg = BlendRegPlain;
    BlendMem = BlendMemPlain;
    BlendLine = BlendLinePlain;
    BlendRegEx = BlendRegExPlain;
    BlendMemEx = BlendMemExPlain;
    BlendLineEx = BlendLineExPlain;
    MergeReg = MergeRegPlain;
    MergeMem = MergeMemPlain;
    MergeRegEx = MergeRegExPlain;
    MergeMemEx = MergeMemExPlain;
    BindMergeLine(mlAVX2);
    MergeLineEx = MergeLineExPlain;
    ColorAdd = ColorAddPlain;
    ColorSub = ColorSubPlain;
    ColorDiv = ColorDivPlain;
    ColorModulate = ColorModulatePlain;
    ColorMax = ColorMaxPlain;
    ColorMin = ColorMinPlain;
    ColorDifference = ColorDifferencePlain;
    ColorAverage = ColorAveragePlain;
    ColorExclusion = ColorExclusionPlain;
    ColorScale = ColorScalePlain;
    BLEND_REG = {BlendReg, MergeReg};
    BLEND_MEM = {BlendMem, MergeMem};
    BLEND_REG_EX = {BlendRegEx, MergeRegEx};
    BLEND_MEM_EX = {BlendMemEx, MergeMemEx};
    BLEND_LINE = {BlendLine, MergeLine};
    BLEND_LINE_EX = {BlendLineEx, MergeLineEx};
}

} // namespace raster
