// Fast linear resamplers (integer arithmetic, 17-bit fractions), black-and-white to grey
// reduction and the black-and-white projection resamplers that keep thin lines.
#include "imaging/core/VLResampleFast.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLResample.h"
#include "imaging/core/VLRowToRGB.h"
#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SV_FAST_SPAN_VECTORS 1
#endif

using enum TVLPixelFormat;
using namespace imaging_core::detail;

namespace {

// Positions between two source pixels are kept in units of 1/131072.
constexpr int32_t FractionBits = 17;
constexpr double FractionScale = 131072;

// Per destination column: the source column at or left of its position, the position's
// fraction, and the start of the next column's span (the end of this column's span).
struct TFastColumns {
    std::vector<int32_t> X0;
    std::vector<int32_t> Frac;
    std::vector<int32_t> X1;
};

TFastColumns BuildFastColumns(int32_t SW, int32_t DW, double xs) {
    TFastColumns columns;
    columns.X0.resize(DW);
    columns.Frac.resize(DW);
    columns.X1.resize(DW);
    for (int32_t i = 0; i < DW; ++i) {
        const double position = i / xs;
        const int32_t x0 = TruncInt(position);
        columns.X0[i] = std::min(x0, SW - 1);
        columns.Frac[i] = TruncInt((position - x0) * FractionScale);
        columns.X1[i] = std::min(TruncInt(std::min(i + 1, DW - 1) / xs + 1e-10), SW - 1);
    }
    return columns;
}

// Truncating division by a fixed divisor through one 64-bit multiply; exact for numerators up
// to 255 x divisor while the divisor stays below 2^24 / 16 (larger ones divide).
class TMeanDivider {
public:
    explicit TMeanDivider(uint32_t Divisor)
        : FDivisor(Divisor),
          FMultiplier(Divisor <= MaxFastDivisor ? (uint64_t{1} << Shift) / Divisor + 1 : 0) {}
    uint32_t Divide(uint64_t Sum) const {
        return static_cast<uint32_t>(FMultiplier != 0 ? (Sum * FMultiplier) >> Shift
                                                      : Sum / FDivisor);
    }

private:
    static constexpr int Shift = 48;
    static constexpr uint32_t MaxFastDivisor = 1000000;
    uint32_t FDivisor;
    uint64_t FMultiplier;
};

uint8_t Interpolate(int32_t A, int32_t B, int32_t Frac) {
    // The product is signed: the shift rounds toward minus infinity.
    return static_cast<uint8_t>(A + (((B - A) * Frac) >> FractionBits));
}

// Destination row Y of an enlargement by Ys rows per source row: the Count bytes of the two
// source rows around it, interpolated by the fraction between them. Rows.Row(y) gives the
// horizontal pass's row y.
template <class AcrossRows>
void InterpolateRow(AcrossRows& Rows, int32_t SH, double Ys, int32_t Y, size_t Count,
                    uint8_t* Out) {
    const double t = Y / Ys;
    const int32_t y0 = std::min(TruncInt(t), SH - 1);
    const int32_t f = TruncInt((t - y0) * FractionScale);
    const uint8_t* r0 = Rows.Row(y0);
    const uint8_t* r1 = Rows.Row(std::min(y0 + 1, SH - 1));
    for (size_t x = 0; x < Count; ++x)
        Out[x] = Interpolate(r0[x], r1[x], f);
}

template <int Channels>
void InterpolateColumns(const uint8_t* Source, uint8_t* Dest, const TFastColumns& Columns,
                        int32_t SW) {
    const auto DW = static_cast<int32_t>(Columns.X0.size());
    for (int32_t i = 0; i < DW; ++i) {
        const uint8_t* a = Source + Columns.X0[i] * Channels;
        const uint8_t* b = Source + std::min(Columns.X0[i] + 1, SW - 1) * Channels;
        const int32_t frac = Columns.Frac[i];
        for (int c = 0; c < Channels; ++c)
            *Dest++ = Interpolate(a[c], b[c], frac);
    }
}

template <int Channels>
void AverageColumns(const uint8_t* Source, uint8_t* Dest, const TFastColumns& Columns,
                    const std::vector<TMeanDivider>& Dividers) {
    const auto DW = static_cast<int32_t>(Columns.X0.size());
    for (int32_t i = 0; i < DW; ++i) {
        uint64_t sums[Channels] = {};
        const uint8_t* p = Source + Columns.X0[i] * Channels;
        const uint8_t* end = Source + (Columns.X1[i] + 1) * Channels;
        for (; p < end; p += Channels)
            for (int c = 0; c < Channels; ++c)
                sums[c] += p[c];
        for (int c = 0; c < Channels; ++c)
            *Dest++ = static_cast<uint8_t>(Dividers[i].Divide(sums[c]));
    }
}

// Groups of a reduction's columns for the AVX-512 form, groups of four for the AVX2 form (defined
// with them below).
class TSpanPlan;
class TSpanQuads;

#if defined(SV_FAST_SPAN_VECTORS)
// Byte selections of one 16-byte load of three-channel pixels: for spans of 1 to 5 pixels, the
// first channel's bytes into lanes 0..4 and the second's into lanes 8..12 (Low), the third's
// into lanes 0..4 (High); the other lanes are cleared.
struct TSpanShuffles {
    __m128i Low[6]{}, High[6]{};
    TSpanShuffles() {
        for (int n = 1; n <= 5; ++n) {
            alignas(16) int8_t low[16], high[16];
            std::fill_n(low, 16, int8_t{-128});
            std::fill_n(high, 16, int8_t{-128});
            for (int j = 0; j < n; ++j) {
                low[j] = static_cast<int8_t>(3 * j);
                low[8 + j] = static_cast<int8_t>(3 * j + 1);
                high[j] = static_cast<int8_t>(3 * j + 2);
            }
            Low[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
            High[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
        }
    }
};

const TSpanShuffles& SpanShuffles() {
    static const TSpanShuffles shuffles;
    return shuffles;
}

bool SpanVectorsAvailable() {
    static const bool available = __builtin_cpu_supports("ssse3");
    return available;
}

bool Avx2Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && ResampleAvx2Kernels;
}

// The three channel sums of the pixels X .. End - 1 of a row of SW pixels, five pixels per load:
// the bytes of a channel are gathered into one half of a register and added up by a sum of
// absolute differences with zero. Loads that would pass the row's last pixel are summed byte by
// byte.
__attribute__((target("ssse3"))) void SpanSums3(const uint8_t* Source, int32_t x, int32_t End,
                                                int32_t SW, uint64_t* Sums) {
    const TSpanShuffles& shuffles = SpanShuffles();
    const __m128i zero = _mm_setzero_si128();
    __m128i first = zero, third = zero;
    while (x < End) {
        const int32_t n = std::min(End - x, 5);
        if (3 * x + 16 > 3 * SW) {
            for (; x < End; ++x)
                for (int c = 0; c < 3; ++c)
                    Sums[c] += Source[3 * x + c];
            break;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 3 * x));
        first = _mm_add_epi64(first, _mm_sad_epu8(_mm_shuffle_epi8(v, shuffles.Low[n]), zero));
        third = _mm_add_epi64(third, _mm_sad_epu8(_mm_shuffle_epi8(v, shuffles.High[n]), zero));
        x += n;
    }
    Sums[0] += static_cast<uint64_t>(_mm_cvtsi128_si64(first));
    Sums[1] += static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(first, first)));
    Sums[2] += static_cast<uint64_t>(_mm_cvtsi128_si64(third));
}

// AverageColumns<3> with SpanSums3: the sums, and so the means, are those of the plain loop.
__attribute__((target("ssse3"))) void
AverageColumns3Vector(const uint8_t* Source, uint8_t* Dest, const TFastColumns& Columns,
                      const std::vector<TMeanDivider>& Dividers, int32_t SW, int32_t From) {
    const auto DW = static_cast<int32_t>(Columns.X0.size());
    for (int32_t i = From; i < DW; ++i) {
        uint64_t sums[3] = {};
        SpanSums3(Source, Columns.X0[i], Columns.X1[i] + 1, SW, sums);
        for (int c = 0; c < 3; ++c)
            Dest[3 * i + c] = static_cast<uint8_t>(Dividers[i].Divide(sums[c]));
    }
}

// For four neighbouring spans of 2 to 5 pixels, loaded as two registers of two 16-byte halves
// (the first and third span, then the second and fourth): the byte selections that gather the
// first two channels of each half (TSpanShuffles's Low), the third channel of the first register
// into lanes 0..4 and of the second into lanes 8..12, and per half the multipliers 65536 / n + 1
// that divide the sums of two spans by their pixel counts: (S x M) >> 16 is S div n while
// S x n < 65536, which holds for sums of at most 5 bytes.
struct alignas(32) TSpanQuadTable {
    int8_t LowA[32], LowB[32], HighA[32], HighB[32];
    uint16_t Multiplier[16];
};

// A reduction's destination columns from From on in groups of four for AverageColumns3Avx2,
// worked out once for all of its rows: each group's four first source bytes and the index of its
// table, none (-1) where a span has fewer than two or more than five pixels, the last load would
// pass the source row's end or the group's 16-byte store the destination row's. Groups alike
// share their table. Columns after the last whole group are not in a group. KeepTables: the
// tables change for fewer than one group in eight, so that a table is best kept in registers
// while it repeats; where they change more often that costs more than it saves (the test whether
// they changed is mispredicted).
class TSpanQuads {
public:
    struct TQuad {
        int32_t Offset[4];
        int32_t Table;
    };

    TSpanQuads(const TFastColumns& Columns, int32_t SW, int32_t First) : From(First) {
        const auto DW = static_cast<int32_t>(Columns.X0.size());
        std::array<int32_t, 6 * 6 * 6 * 6> shared;
        shared.fill(-1);
        size_t changes = 0;
        for (int32_t i = From; i + 4 <= DW; i += 4) {
            TQuad quad{};
            int32_t n[4], key = 0;
            bool fits = 3 * Columns.X0[i + 3] + 16 <= 3 * SW && 3 * i + 16 <= 3 * DW;
            for (int k = 0; k < 4; ++k) {
                quad.Offset[k] = 3 * Columns.X0[i + k];
                n[k] = Columns.X1[i + k] + 1 - Columns.X0[i + k];
                fits = fits && n[k] >= 2 && n[k] <= 5;
                key = 6 * key + std::clamp(n[k], 0, 5);
            }
            quad.Table = -1;
            if (fits) {
                if (shared[key] < 0) {
                    shared[key] = static_cast<int32_t>(Tables.size());
                    Tables.push_back(MakeTable(n));
                }
                quad.Table = shared[key];
            }
            if (!Quads.empty() && quad.Table != Quads.back().Table) ++changes;
            Quads.push_back(quad);
        }
        KeepTables = changes * 8 < Quads.size();
    }

    int32_t From;
    bool KeepTables = false;
    std::vector<TQuad> Quads;
    std::vector<TSpanQuadTable> Tables;

private:
    // N: the pixel counts of the four spans in row order.
    static TSpanQuadTable MakeTable(const int32_t (&N)[4]) {
        const TSpanShuffles& single = SpanShuffles();
        TSpanQuadTable table{};
        // Register A holds spans 0 and 2, register B spans 1 and 3.
        const int32_t a[2] = {N[0], N[2]}, b[2] = {N[1], N[3]};
        for (int half = 0; half < 2; ++half) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(table.LowA + 16 * half),
                             single.Low[a[half]]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(table.LowB + 16 * half),
                             single.Low[b[half]]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(table.HighA + 16 * half),
                             single.High[a[half]]);
            // The third channel of register B into lanes 8..12; the lanes moved in are cleared.
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(table.HighB + 16 * half),
                _mm_or_si128(_mm_slli_si128(single.High[b[half]], 8), _mm_set_epi64x(0, -1)));
            for (int c = 0; c < 3; ++c) {
                table.Multiplier[8 * half + c] = static_cast<uint16_t>(65536 / a[half] + 1);
                table.Multiplier[8 * half + 4 + c] = static_cast<uint16_t>(65536 / b[half] + 1);
            }
        }
        return table;
    }
};

// The long spans' pixels ten at a time, five per 16-byte half; the rest as SpanSums3 does.
__attribute__((target("avx2"))) void SpanSums3Avx2(const uint8_t* Source, int32_t x, int32_t End,
                                                   int32_t SW, uint64_t* Sums) {
    const TSpanShuffles& shuffles = SpanShuffles();
    const __m256i low = _mm256_set_m128i(shuffles.Low[5], shuffles.Low[5]);
    const __m256i high = _mm256_set_m128i(shuffles.High[5], shuffles.High[5]);
    const __m256i zero = _mm256_setzero_si256();
    __m256i first = zero, third = zero;
    for (; x + 10 <= End && 3 * (x + 5) + 16 <= 3 * SW; x += 10) {
        const uint8_t* p = Source + 3 * x;
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 15),
                                              reinterpret_cast<const __m128i*>(p));
        first = _mm256_add_epi64(first, _mm256_sad_epu8(_mm256_shuffle_epi8(v, low), zero));
        third = _mm256_add_epi64(third, _mm256_sad_epu8(_mm256_shuffle_epi8(v, high), zero));
    }
    const __m128i firstSum =
        _mm_add_epi64(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1));
    const __m128i thirdSum =
        _mm_add_epi64(_mm256_castsi256_si128(third), _mm256_extracti128_si256(third, 1));
    Sums[0] += static_cast<uint64_t>(_mm_cvtsi128_si64(firstSum));
    Sums[1] += static_cast<uint64_t>(_mm_extract_epi64(firstSum, 1));
    Sums[2] += static_cast<uint64_t>(_mm_cvtsi128_si64(thirdSum));
    SpanSums3(Source, x, End, SW, Sums);
}

// How far ahead of the span being summed its row is asked for, the bytes past the row's end from
// the next row, which lies before it in memory (rows are stored bottom up): it takes a twentieth
// off a 24-megapixel reduction, which otherwise waits on memory.
constexpr int64_t PrefetchDistance = 2048;

// Columns K to K + 3 of a group without a table, through SpanSums3Avx2. Kept out of the groups'
// loop, which has registers enough for its constants only without it.
__attribute__((target("avx2"), noinline)) void
AverageUngroupedColumns(const uint8_t* Source, uint8_t* Dest, const TFastColumns& Columns,
                        const std::vector<TMeanDivider>& Dividers, int32_t SW, int32_t K) {
    for (int32_t k = K; k < K + 4; ++k) {
        uint64_t sums[3] = {};
        SpanSums3Avx2(Source, Columns.X0[k], Columns.X1[k] + 1, SW, sums);
        for (int c = 0; c < 3; ++c)
            Dest[3 * k + c] = static_cast<uint8_t>(Dividers[k].Divide(sums[c]));
    }
}

__attribute__((target("avx2"))) inline __m256i Table256(const void* Bytes) {
    return _mm256_load_si256(static_cast<const __m256i*>(Bytes));
}

// The groups of AverageColumns3Avx2, each group's table loaded with it, or (KeepTables) kept in
// registers while it repeats (see TSpanQuads::KeepTables). Returns the first column after them.
template <bool KeepTables>
__attribute__((target("avx2"))) int32_t
AverageGroups3Avx2(const uint8_t* Source, const uint8_t* Next, uint8_t* Dest,
                   const TFastColumns& Columns, const std::vector<TMeanDivider>& Dividers,
                   int32_t SW, const TSpanQuads& Quads) {
    const int64_t rowBytes = 3 * int64_t{SW};
    // Where the bytes past the row's end are asked for: the next row's, when known.
    const uintptr_t within = reinterpret_cast<uintptr_t>(Source);
    const uintptr_t beyond =
        Next != nullptr ? reinterpret_cast<uintptr_t>(Next) - rowBytes : within;
    const __m256i zero = _mm256_setzero_si256();
    // Each half's means sit in words 0, 2, 1 (channels 0, 1, 2 of its first span) and 4, 6, 5 (of
    // its second): their low bytes in channel order, to bytes 0..5 of the low half and 6..11 of
    // the high one.
    const __m256i gather = _mm256_setr_epi8(0, 4, 2, 8, 12, 10, -128, -128, -128, -128, -128, -128,
                                            -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                            -128, 0, 4, 2, 8, 12, 10, -128, -128, -128, -128);
    const TSpanQuadTable* tables = Quads.Tables.data();
    int32_t kept = -1;
    __m256i lowA = zero, lowB = zero, highA = zero, highB = zero, multiplier = zero;
    int32_t i = Quads.From;
    for (const TSpanQuads::TQuad& quad : Quads.Quads) {
        const int64_t ahead = quad.Offset[0] + PrefetchDistance;
        _mm_prefetch(reinterpret_cast<const char*>((ahead < rowBytes ? within : beyond) + ahead),
                     _MM_HINT_T0);
        if (quad.Table < 0) {
            AverageUngroupedColumns(Source, Dest, Columns, Dividers, SW, i);
            i += 4;
            continue;
        }
        const TSpanQuadTable& t = tables[quad.Table];
        if (!KeepTables || quad.Table != kept) {
            kept = quad.Table;
            lowA = Table256(t.LowA);
            lowB = Table256(t.LowB);
            highA = Table256(t.HighA);
            highB = Table256(t.HighB);
            multiplier = Table256(t.Multiplier);
        }
        const __m256i a =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(Source + quad.Offset[2]),
                                reinterpret_cast<const __m128i*>(Source + quad.Offset[0]));
        const __m256i b =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(Source + quad.Offset[3]),
                                reinterpret_cast<const __m128i*>(Source + quad.Offset[1]));
        // Per half, 64-bit sums: channels 0 and 1 of each span, then channel 2 of both.
        const __m256i firstA = _mm256_sad_epu8(_mm256_shuffle_epi8(a, lowA), zero);
        const __m256i firstB = _mm256_sad_epu8(_mm256_shuffle_epi8(b, lowB), zero);
        const __m256i third = _mm256_sad_epu8(
            _mm256_or_si256(_mm256_shuffle_epi8(a, highA), _mm256_shuffle_epi8(b, highB)), zero);
        // Words (c0, c2, c1, 0) of the half's first span, then of its second.
        const __m256i sums =
            _mm256_or_si256(_mm256_packus_epi32(firstA, firstB), _mm256_slli_epi64(third, 16));
        const __m256i means = _mm256_mulhi_epu16(sums, multiplier);
        const __m256i bytes = _mm256_shuffle_epi8(means, gather);
        // Sixteen bytes: the four past the group are the next group's, written after it.
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(Dest + 3 * i),
            _mm_or_si128(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
        i += 4;
    }
    return i;
}

// AverageColumns<3> with AVX2 from Quads.From on: four neighbouring spans of two to five pixels
// are summed and divided together; other spans go through SpanSums3Avx2. The means are those of
// the plain loop. Next is the row read after Source, or null.
__attribute__((target("avx2"))) void AverageColumns3Avx2(const uint8_t* Source, const uint8_t* Next,
                                                         uint8_t* Dest, const TFastColumns& Columns,
                                                         const std::vector<TMeanDivider>& Dividers,
                                                         int32_t SW, const TSpanQuads& Quads) {
    const int32_t i =
        Quads.KeepTables
            ? AverageGroups3Avx2<true>(Source, Next, Dest, Columns, Dividers, SW, Quads)
            : AverageGroups3Avx2<false>(Source, Next, Dest, Columns, Dividers, SW, Quads);
    AverageColumns3Vector(Source, Dest, Columns, Dividers, SW, i);
}

bool Avx512Available() {
    static const bool available = __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi");
    return available && ResampleAvx512Kernels && Avx2Available();
}

// A reduction's destination columns from 0 in groups of up to eight whose spans are at most
// eight pixels and whose source bytes lie within 128 of the group's start. A group's 24 channel
// sums are three registers of eight 8-byte lanes, sum q being channel q mod 3 of the group's
// column q div 3: per register, which of the group's bytes each lane takes (from two 64-byte
// loads), which of its bytes count, and the multipliers 65536 / n + 1 that divide a lane's sum
// by its pixel count n. Groups whose lanes are alike share them: a reduction's spans repeat
// along the row, so the lanes of a whole row stay in the first-level cache. Columns from Done on
// are left to the groups of four of AverageColumns3Avx2.
class TSpanPlan {
public:
    TSpanPlan(const TFastColumns& Columns, int32_t SW) : FRowBytes(3 * int64_t{SW}) {
        const auto DW = static_cast<int32_t>(Columns.X0.size());
        std::unordered_map<std::string, int32_t> shared;
        for (int32_t i = 0; i < DW;) {
            const int32_t start = 3 * Columns.X0[i];
            int32_t count = 0;
            while (count < 8 && i + count < DW && Fits(Columns, i + count, start))
                ++count;
            if (count == 0) break;
            AddGroup(Columns, i, count, start, shared);
            i += count;
            Done = i;
        }
    }

    // Columns 0 .. Done - 1 of Source's row into Dest. Next is the row read after it, or null
    // when there is none or it is not known.
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) void
    Run(const uint8_t* Source, const uint8_t* Next, uint8_t* Dest) const {
        const __m512i zero = _mm512_setzero_si512();
        // Bytes past the row's end are asked for from the start of the next row: rows are stored
        // bottom up, so the bytes after a row are those of the row before.
        const auto ahead = [&](int64_t Offset) {
            return reinterpret_cast<const char*>(Offset < FRowBytes || Next == nullptr
                                                     ? Source + Offset
                                                     : Next + (Offset - FRowBytes));
        };
        for (const TGroup& group : FGroups) {
            // Asked for ahead, near into the first-level cache and farther into the second: the
            // processor's own prefetching left this loop waiting on memory for a third of its
            // time. Groups whose 128 bytes lie in the row take plain loads.
            _mm_prefetch(ahead(group.Start + 1024), _MM_HINT_T0);
            _mm_prefetch(ahead(group.Start + 6144), _MM_HINT_T1);
            const bool inside = group.High == ~__mmask64{0};
            const __m512i a = inside ? _mm512_loadu_si512(Source + group.Start)
                                     : _mm512_maskz_loadu_epi8(group.Low, Source + group.Start);
            const __m512i b = inside
                                  ? _mm512_loadu_si512(Source + group.Start + 64)
                                  : _mm512_maskz_loadu_epi8(group.High, Source + group.Start + 64);
            alignas(16) uint8_t bytes[24];
            uint8_t* out = group.Count == 8 ? Dest + 3 * group.First : bytes;
            const TLanes* lanes = &FLanes[group.Lanes];
            for (int r = 0; r < 3; ++r) {
                const __m512i picked = _mm512_maskz_permutex2var_epi8(
                    lanes[r].Keep, a, _mm512_load_si512(lanes[r].Select), b);
                const __m512i sums = _mm512_sad_epu8(picked, zero);
                // The masked forms: the plain ones read an undefined source register.
                const __m512i means = _mm512_maskz_srli_epi64(
                    0xFF,
                    _mm512_maskz_mul_epu32(0xFF, sums, _mm512_load_si512(lanes[r].Multiplier)), 16);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * r),
                                 _mm512_maskz_cvtepi64_epi8(0xFF, means));
            }
            if (group.Count < 8)
                std::memcpy(Dest + 3 * group.First, bytes, 3 * static_cast<size_t>(group.Count));
        }
    }

    int32_t Done = 0;

private:
    // A group's columns, its first source byte, the bytes of its two loads that lie in the row,
    // and the first of its three lane sets.
    struct TGroup {
        int32_t First, Count, Start, Lanes;
        __mmask64 Low, High;
    };
    struct alignas(64) TLanes {
        uint8_t Select[64];
        uint64_t Multiplier[8];
        uint64_t Keep;
    };

    static bool Fits(const TFastColumns& Columns, int32_t I, int32_t Start) {
        return Columns.X1[I] - Columns.X0[I] < 8 && 3 * (Columns.X1[I] + 1) - Start <= 128;
    }

    static __mmask64 BytesUpTo(int64_t Count) {
        return Count >= 64 ? ~__mmask64{0} : Count > 0 ? (__mmask64{1} << Count) - 1 : 0;
    }

    void AddGroup(const TFastColumns& Columns, int32_t First, int32_t Count, int32_t Start,
                  std::unordered_map<std::string, int32_t>& Shared) {
        std::array<TLanes, 3> sets{};
        for (int r = 0; r < 3; ++r) {
            TLanes& lanes = sets[r];
            for (int j = 0; j < 8; ++j) {
                const int q = 8 * r + j, column = First + q / 3, channel = q % 3;
                if (q / 3 >= Count) continue;
                const int32_t n = Columns.X1[column] - Columns.X0[column] + 1;
                lanes.Multiplier[j] = 65536 / static_cast<uint32_t>(n) + 1;
                for (int32_t p = 0; p < n; ++p) {
                    lanes.Select[8 * j + p] =
                        static_cast<uint8_t>(3 * (Columns.X0[column] + p) + channel - Start);
                    lanes.Keep |= uint64_t{1} << (8 * j + p);
                }
            }
        }
        std::string key;
        for (const TLanes& lanes : sets) {
            key.append(reinterpret_cast<const char*>(lanes.Select), sizeof lanes.Select);
            key.append(reinterpret_cast<const char*>(lanes.Multiplier), sizeof lanes.Multiplier);
            key.append(reinterpret_cast<const char*>(&lanes.Keep), sizeof lanes.Keep);
        }
        const auto [found, added] =
            Shared.try_emplace(std::move(key), static_cast<int32_t>(FLanes.size()));
        if (added) FLanes.insert(FLanes.end(), sets.begin(), sets.end());
        const int64_t left = FRowBytes - Start;
        FGroups.push_back(
            {First, Count, Start, found->second, BytesUpTo(left), BytesUpTo(left - 64)});
    }

    int64_t FRowBytes;
    std::vector<TGroup> FGroups;
    std::vector<TLanes> FLanes;
};
#endif

// One source row reduced or interpolated across into Out (DW pixels); Next is the source row
// read after it, when known.
template <int Channels>
void FastRowAcross(const uint8_t* Source, const uint8_t* Next, uint8_t* Out,
                   const TFastColumns& Columns, const std::vector<TMeanDivider>& Dividers,
                   int32_t SW, bool Enlarge, const TSpanPlan* Plan, const TSpanQuads* Quads) {
    if (Enlarge) return InterpolateColumns<Channels>(Source, Out, Columns, SW);
#if defined(SV_FAST_SPAN_VECTORS)
    if (Channels == 3 && ResampleVectorKernels && SpanVectorsAvailable()) {
        int32_t from = 0;
        if (Plan != nullptr) {
            Plan->Run(Source, Next, Out);
            from = Plan->Done;
        }
        if (Quads != nullptr)
            return AverageColumns3Avx2(Source, Next, Out, Columns, Dividers, SW, *Quads);
        return AverageColumns3Vector(Source, Out, Columns, Dividers, SW, from);
    }
#endif
    AverageColumns<Channels>(Source, Out, Columns, Dividers);
}

// Truncating means of rows Y0 to Y1 of the horizontal pass (Bytes bytes each). SumT holds 255 x
// the rows.
template <typename SumT, class AcrossRows>
void MeanOfRows(AcrossRows& Rows, size_t Bytes, int32_t Y0, int32_t Y1, std::vector<SumT>& Sums,
                uint8_t* Out) {
    // The first row sets the sums, so they need no clearing.
    Sums.resize(Bytes);
    SumT* sums = Sums.data();
    const uint8_t* first = Rows.Row(Y0);
    for (size_t x = 0; x < Bytes; ++x)
        sums[x] = first[x];
    for (int32_t r = Y0 + 1; r <= Y1; ++r) {
        const uint8_t* row = Rows.Row(r);
        for (size_t x = 0; x < Bytes; ++x)
            sums[x] += row[x];
    }
    const TMeanDivider divider(Y1 - Y0 + 1);
    for (size_t x = 0; x < Bytes; ++x)
        Out[x] = static_cast<uint8_t>(divider.Divide(sums[x]));
}

// The longest span of rows whose means MeanOfRowsAvx2 takes.
constexpr int32_t MaxVectorMeanRows = 16;

#if defined(SV_FAST_SPAN_VECTORS)
// MeanOfRows for spans of 2 to 16 rows with AVX2: 32 bytes at a time, their 16-bit sums (at most
// 255 x 16) kept in registers over all rows, divided as (S x (65536 / n + 1)) >> 16, which is
// S div n while S x n < 65536. The means are those of MeanOfRows.
template <class AcrossRows>
__attribute__((target("avx2"))) void MeanOfRowsAvx2(AcrossRows& Rows, size_t Bytes, int32_t Y0,
                                                    int32_t Y1, uint8_t* Out) {
    // Asked for in rising order before any is read: the rows stay where they are until then.
    const uint8_t* rows[MaxVectorMeanRows];
    const int32_t count = Y1 - Y0 + 1;
    for (int32_t r = 0; r < count; ++r)
        rows[r] = Rows.Row(Y0 + r);
    const uint32_t multiplier = 65536 / static_cast<uint32_t>(count) + 1;
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(multiplier));
    const __m256i zero = _mm256_setzero_si256();
    size_t x = 0;
    for (; x + 32 <= Bytes; x += 32) {
        // Bytes 0..7 and 16..23 widened in low, the others in high; the pack puts them back.
        __m256i low = zero, high = zero;
        for (int32_t r = 0; r < count; ++r) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x));
            low = _mm256_add_epi16(low, _mm256_unpacklo_epi8(v, zero));
            high = _mm256_add_epi16(high, _mm256_unpackhi_epi8(v, zero));
        }
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(Out + x),
            _mm256_packus_epi16(_mm256_mulhi_epu16(low, m), _mm256_mulhi_epu16(high, m)));
    }
    for (; x < Bytes; ++x) {
        uint32_t sum = 0;
        for (int32_t r = 0; r < count; ++r)
            sum += rows[r][x];
        Out[x] = static_cast<uint8_t>((sum * multiplier) >> 16);
    }
}
#endif

// The horizontal pass's rows kept whole.
struct TWholeAcross {
    TIntermediate& Rows;
    const uint8_t* Row(int32_t Y) { return Rows.Row(Y); }
};

// The horizontal pass's rows computed as a band of destination rows first asks for them. Rows
// are asked for in rising order, and a destination row reads at most Slots rows, the first of
// which may be the last one of the row before it (the boundary its span shares, or the upper row
// of an interpolation): the last Slots rows are kept, row Y in slot Y mod Slots.
template <class Compute> class TAcrossWindow {
public:
    TAcrossWindow(size_t RowBytes, int32_t Slots, const Compute& Across)
        : FBytes(RowBytes), FPixels(Slots * RowBytes), FRow(Slots, -1), FAcross(Across) {}
    const uint8_t* Row(int32_t Y) {
        const auto k = static_cast<size_t>(Y) % FRow.size();
        uint8_t* out = FPixels.data() + k * FBytes;
        if (FRow[k] != Y) {
            FRow[k] = Y;
            FAcross(Y, out);
        }
        return out;
    }

private:
    size_t FBytes;
    std::vector<uint8_t> FPixels;
    std::vector<int32_t> FRow;
    const Compute& FAcross;
};

// Vertical pass of the fast family into Dest's rows (Bytes bytes each): interpolated rows when
// enlarging, truncating means of row spans otherwise, over the rows BandRows() gives each band.
// Progress continues from the horizontal pass. Rows run in bands on the library's threads
// when Bands. A set AbortFlag, which another thread may set, stops each band before its next row.
template <class BandRows>
void FastVerticalPass(size_t Bytes, int32_t SH, int32_t DH, TProgressReporter& Progress,
                      double Factor, bool Bands, const BandRows& MakeRows, TVLBitmap& Dest,
                      bool* AbortFlag) {
    const double ys = static_cast<double>(DH) / SH;
    // 32-bit sums add four bytes per vector lane; spans of more rows need 64 bits.
    const bool narrowSums = SH <= static_cast<int32_t>(UINT32_MAX / 255);
    // Rows in memory are computed in place; a file-located row is mapped only to be stored.
    const bool inPlace = Dest.GetLocation() != TVLLocation::vlFile;
    const size_t rowLen = Dest.GetRowLen();
    RunRows(Bands, DH, [&](int32_t First, int32_t Last) {
        auto rows = MakeRows();
        std::vector<uint8_t> out(inPlace ? 0 : Bytes);
        std::vector<uint32_t> sums32;
        std::vector<uint64_t> sums64;
        for (int32_t y = First; y < Last; ++y) {
            if (FlagSet(AbortFlag)) return;
            uint8_t* target = inPlace ? CheckedScanline(Dest, y) : out.data();
            if (ys > 1) {
                InterpolateRow(rows, SH, ys, y, Bytes, target);
            } else {
                const int32_t y0 = std::min(TruncInt(y / ys), SH - 1);
                const int32_t y1 = std::min(TruncInt(std::min(y + 1, DH - 1) / ys), SH - 1);
#if defined(SV_FAST_SPAN_VECTORS)
                if (y1 > y0 && y1 - y0 < MaxVectorMeanRows && ResampleVectorKernels &&
                    Avx2Available())
                    MeanOfRowsAvx2(rows, Bytes, y0, y1, target);
                else
#endif
                    if (narrowSums)
                    MeanOfRows(rows, Bytes, y0, y1, sums32, target);
                else
                    MeanOfRows(rows, Bytes, y0, y1, sums64, target);
            }
            if (inPlace)
                std::memset(target + Bytes, 0, rowLen - Bytes);
            else
                StoreRow(Dest, y, target, Bytes);
            Progress.Report(TruncInt((y + SH) * Factor));
        }
    });
}

// Bytes past a row read as vl24RGB, so that the vector reductions may read a little beyond it as
// they may in a bitmap's padded row.
constexpr size_t ReadRowSlack = 64;

// Resamples the part of Source with its top-left pixel at (Left, Top) and SW x SH pixels, until
// AbortFlag is set. With Reader (and three channels), each source row is read through it as
// vl24RGB pixels when the reduction comes to it, on the thread that reduces it.
template <int Channels>
void FastLinear(TVLBitmap& Source, int32_t Left, int32_t Top, int32_t SW, int32_t SH,
                TVLBitmap& Dest, TProgressReporter& Progress, bool* AbortFlag = nullptr,
                const TVLRowToRGB* Reader = nullptr) {
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    const double xs = static_cast<double>(DW) / SW;
    const TFastColumns columns = BuildFastColumns(SW, DW, xs);
    std::vector<TMeanDivider> dividers;
    if (xs <= 1)
        for (int32_t i = 0; i < DW; ++i)
            dividers.emplace_back(columns.X1[i] - columns.X0[i] + 1);
    const double factor = 100 / (SH + DH + 0.5);
    const size_t bytes = static_cast<size_t>(DW) * Channels;
    std::optional<TSpanPlan> plan;
    std::optional<TSpanQuads> quads;
#if defined(SV_FAST_SPAN_VECTORS)
    if (Channels == 3 && xs <= 1 && ResampleVectorKernels && Avx512Available())
        plan.emplace(columns, SW);
    if (Channels == 3 && xs <= 1 && ResampleVectorKernels && SpanVectorsAvailable() &&
        Avx2Available())
        quads.emplace(columns, SW, plan ? plan->Done : 0);
#endif
    // The next row is looked up for the vector reductions' reading ahead, where finding it
    // leaves the current row in place.
    const bool nextRows =
        (plan || quads) && Reader == nullptr && Source.GetLocation() != TVLLocation::vlFile;
    const size_t readBytes = static_cast<size_t>(Source.GetWidth()) * 3 + ReadRowSlack;
    const auto across = [&](int32_t Y, uint8_t* Out) {
        const uint8_t* next = nextRows && Y + 1 < SH ? Source.GetScanline(Top + Y + 1) : nullptr;
        if (next != nullptr) next += static_cast<size_t>(Left) * Channels;
        const uint8_t* row = CheckedScanline(Source, Top + Y);
        if (Reader != nullptr) {
            // Each thread reads its rows into a buffer of its own.
            thread_local std::vector<uint8_t> read;
            if (read.size() < readBytes) read.assign(readBytes, 0);
            Reader->Read(row, reinterpret_cast<TVLRGB*>(read.data()));
            row = read.data();
        }
        FastRowAcross<Channels>(row + static_cast<size_t>(Left) * Channels, next, Out, columns,
                                dividers, SW, xs > 1, plan ? &*plan : nullptr,
                                quads ? &*quads : nullptr);
    };
    TRowPassScope reading(Source, VLAccessRead);
    if (!Progress.Active()) {
        // Enough rows kept for the longest span of rows the vector means read at once: a span
        // covers at most SH / DH rows rounded up, its boundary row and one more where the row
        // positions round apart.
        const int32_t slots = std::clamp((SH + DH - 1) / DH + 2, 2, MaxVectorMeanRows);
        // Each band of destination rows computes the source rows it reads as it goes: no
        // intermediate image, and every row it reads is computed as in the passes below.
        TRowPassScope writing(Dest, VLAccessWrite);
        // CMYK is read through the colour profiles' transforms, which keep state of their own
        // between calls: it stays on one thread.
        const bool bands = RowBandsAllowed(Source, Dest, Progress) &&
                           (Reader == nullptr || Source.GetPixelFormat() != vlCMYK);
        FastVerticalPass(
            bytes, SH, DH, Progress, factor, bands,
            [&] { return TAcrossWindow<decltype(across)>(bytes, slots, across); }, Dest, AbortFlag);
        return;
    }
    // Progress is reported row by row through the horizontal pass, then the vertical one.
    TIntermediate rows(DW, SH, Channels);
    for (int32_t y = 0; y < SH; ++y) {
        if (FlagSet(AbortFlag)) return;
        across(y, rows.Row(y));
        Progress.Report(TruncInt(y * factor));
    }
    TRowPassScope writing(Dest, VLAccessWrite);
    FastVerticalPass(
        bytes, SH, DH, Progress, factor, false, [&] { return TWholeAcross{rows}; }, Dest,
        AbortFlag);
}

template <int Channels>
void FastLinearEntry(TVLBitmap& Source, TVLBitmap& Dest, const TVLProgressEvent& OnProgress,
                     TObject* Sender, bool* AbortFlag = nullptr) {
    if (&Source == &Dest) return;
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return;
    if (DW == SW && DH == SH) {
        Dest.Assign(&Source);
        return;
    }
    TProgressReporter progress(OnProgress, Sender);
    FastLinear<Channels>(Source, 0, 0, SW, SH, Dest, progress, AbortFlag);
}

int RowBit(const uint8_t* Row, int32_t X) {
    return (Row[X >> 3] >> (7 - (X & 7))) & 1;
}

void Interpolate1Bit(TVLBitmap& Source, TVLBitmap& Dest, TProgressReporter& Progress) {
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    const TFastColumns columns = BuildFastColumns(SW, DW, static_cast<double>(DW) / SW);
    const double factor = 100 / (SH + DH + 0.5);

    TIntermediate rows(DW, SH, 1);
    TRowPassScope reading(Source, VLAccessRead);
    for (int32_t y = 0; y < SH; ++y) {
        const uint8_t* src = CheckedScanline(Source, y);
        uint8_t* gray = rows.Row(y);
        for (int32_t i = 0; i < DW; ++i) {
            const int32_t a = RowBit(src, columns.X0[i]) * 255;
            const int32_t b = RowBit(src, std::min(columns.X0[i] + 1, SW - 1)) * 255;
            gray[i] = Interpolate(a, b, columns.Frac[i]);
        }
        Progress.Report(TruncInt(y * factor));
    }
    // Reduced rows are point-sampled with interpolation too, never averaged.
    TRowPassScope writing(Dest, VLAccessWrite);
    const double ys = static_cast<double>(DH) / SH;
    std::vector<uint8_t> gray(DW);
    for (int32_t y = 0; y < DH; ++y) {
        InterpolateRow(rows, SH, ys, y, gray.size(), gray.data());
        StoreGrayAs24(Dest, y, gray.data(), DW);
        Progress.Report(TruncInt((y + SH) * factor));
    }
}

// Whether a source pixel of a projection box changes the destination bit.
template <bool OneBit, bool WhiteOnBlack> bool Qualifies(const uint8_t* Row, int32_t X) {
    if constexpr (OneBit) {
        return RowBit(Row, X) == (WhiteOnBlack ? 1 : 0);
    } else {
        const uint8_t* p = Row + 3 * X;
        // A channel of exactly 128 counts as neither dark nor light.
        if constexpr (WhiteOnBlack)
            return p[0] > 128 && p[1] > 128 && p[2] > 128;
        else
            return p[0] < 128 && p[1] < 128 && p[2] < 128;
    }
}

template <bool OneBit, bool WhiteOnBlack>
void Project(TVLBitmap& Source, TVLBitmap& Dest, TProgressReporter& Progress, bool* AbortFlag) {
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    const double columnStep = static_cast<double>(SW) / DW;
    std::vector<int32_t> colStart(DW);
    for (int32_t k = 0; k < DW; ++k)
        colStart[k] = std::min(TruncInt(columnStep * k), SW - 1);
    const double ry = static_cast<double>(SH) / DH;
    const double factor = 100 / (DH + 0.5);

    TRowPassScope reading(Source, VLAccessRead);
    TRowPassScope writing(Dest, VLAccessWrite);
    for (int32_t j = 0; j < DH; ++j) {
        if (FlagSet(AbortFlag)) return;
        uint8_t* row = CheckedScanline(Dest, j);
        std::memset(row, WhiteOnBlack ? 0 : 255, Dest.GetRowLen());
        // Each box runs from the previous sample position to the current one.
        const int32_t r0 = j == 0 ? 0 : std::min(TruncInt(ry * (j - 1)), SH - 1);
        const int32_t r1 = j == 0 ? 0 : std::min(TruncInt(ry * j), SH - 1);
        for (int32_t r = r0; r <= r1; ++r) {
            const uint8_t* src = CheckedScanline(Source, r);
            for (int32_t k = 0; k < DW; ++k) {
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (k & 7));
                uint8_t& byte = row[k >> 3];
                if (((byte & mask) != 0) == WhiteOnBlack) continue; // already changed
                const int32_t c0 = k == 0 ? 0 : colStart[k - 1];
                const int32_t c1 = k == 0 ? 0 : colStart[k];
                for (int32_t c = c0; c <= c1; ++c) {
                    if (Qualifies<OneBit, WhiteOnBlack>(src, c)) {
                        byte = WhiteOnBlack ? (byte | mask) : (byte & ~mask);
                        break;
                    }
                }
            }
        }
        Progress.Report(TruncInt(j * factor));
    }
}

template <bool OneBit>
void ProjectEntry(TVLBitmap& Source, TVLBitmap& Dest, bool WhiteOnBlack,
                  const TVLProgressEvent& OnProgress, TObject* Sender, bool* AbortFlag = nullptr) {
    if (&Source == &Dest || Source.GetPixelFormat() != (OneBit ? vl1g : vl24RGB)) return;
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return;
    if (Dest.GetPixelFormat() != vl1g) AllocateOrThrow(Dest, DW, DH, vl1g);
    TProgressReporter progress(OnProgress, Sender);
    if (WhiteOnBlack)
        Project<OneBit, true>(Source, Dest, progress, AbortFlag);
    else
        Project<OneBit, false>(Source, Dest, progress, AbortFlag);
}

// Set bits of Row from column From to column To inclusive: the bits of the first and last bytes
// one by one, whole words and bytes between them at once.
int32_t CountSetBits(const uint8_t* Row, int32_t From, int32_t To) {
    int32_t count = 0;
    int32_t x = From;
    for (; x <= To && (x & 7) != 0; ++x)
        count += RowBit(Row, x);
    for (uint64_t word; x + 63 <= To; x += 64) {
        std::memcpy(&word, Row + (x >> 3), 8);
        count += std::popcount(word);
    }
    for (; x + 7 <= To; x += 8)
        count += std::popcount(Row[x >> 3]);
    for (; x <= To; ++x)
        count += RowBit(Row, x);
    return count;
}

} // namespace

void ResampleFastLinear24(TVLBitmap& Source, TVLBitmap& Dest, const TVLProgressEvent& OnProgress,
                          TObject* Sender) {
    if (Source.GetPixelFormat() != vl24RGB || Dest.GetPixelFormat() != vl24RGB) return;
    FastLinearEntry<3>(Source, Dest, OnProgress, Sender);
}

void ResampleFastLinear24Part(TVLBitmap& Source, const TRect& Part, TVLBitmap& Dest) {
    if (&Source == &Dest || Source.GetPixelFormat() != vl24RGB || Dest.GetPixelFormat() != vl24RGB)
        return;
    const int32_t SW = Part.Right - Part.Left, SH = Part.Bottom - Part.Top;
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    if (Part.Left < 0 || Part.Top < 0 || Part.Right > Source.GetWidth() ||
        Part.Bottom > Source.GetHeight() || SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0)
        return;
    if (DW == SW && DH == SH) {
        Source.CopyRectTo(Dest, Part.Left, Part.Top, 0, 0, SW, SH);
        return;
    }
    TProgressReporter none;
    FastLinear<3>(Source, Part.Left, Part.Top, SW, SH, Dest, none);
}

bool ResampleFastLinearAsRGBUnless(TVLBitmap& Source, TVLBitmap& Dest, bool* AbortFlag) {
    const TVLPixelFormat format = Source.GetPixelFormat();
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    if (&Source == &Dest || format == vlNone || format == vl1g ||
        Dest.GetPixelFormat() != vl24RGB || SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0 ||
        (DW == SW && DH == SH))
        return !FlagSet(AbortFlag);
    const TVLRowToRGB reader(Source);
    TProgressReporter none;
    FastLinear<3>(Source, 0, 0, SW, SH, Dest, none, AbortFlag,
                  format == vl24RGB ? nullptr : &reader);
    return !FlagSet(AbortFlag);
}

void ResampleFast8Bit(TVLBitmap& Source, TVLBitmap& Dest, const TVLProgressEvent& OnProgress,
                      TObject* Sender) {
    if (Source.GetBitCount() != 8 || Dest.GetBitCount() != 8) return;
    FastLinearEntry<1>(Source, Dest, OnProgress, Sender);
}

bool ResampleFast8BitUnless(TVLBitmap& Source, TVLBitmap& Dest, bool* AbortFlag) {
    if (Source.GetBitCount() != 8 || Dest.GetBitCount() != 8) return !FlagSet(AbortFlag);
    FastLinearEntry<1>(Source, Dest, nullptr, nullptr, AbortFlag);
    return !FlagSet(AbortFlag);
}

void ResampleFast1Bit(TVLBitmap& Source, TVLBitmap& Dest, const TVLProgressEvent& OnProgress,
                      TObject* Sender) {
    if (&Source == &Dest || Source.GetPixelFormat() != vl1g) return;
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return;
    if (DW == SW && DH == SH) {
        Dest.Assign(&Source);
        return;
    }
    if (Dest.GetPixelFormat() != vl24RGB) return;
    if (DW >= SW || DH >= SH) {
        TProgressReporter progress(OnProgress, Sender);
        Interpolate1Bit(Source, Dest, progress);
    } else {
        Shrink1BitToGray(Source, 0, 0, SW - 1, SH - 1, Dest);
    }
}

void Shrink1BitToGray(TVLBitmap& Source, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                      TVLBitmap& Dest) {
    if (&Source == &Dest || Source.GetPixelFormat() != vl1g || Dest.GetPixelFormat() != vl24RGB)
        return;
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    X2 = std::min(X2, SW - 1);
    Y2 = std::min(Y2, SH - 1);
    if (DW <= 0 || DH <= 0 || X2 < X1 || Y2 < Y1) return;
    const double sx = static_cast<double>(X2 - X1 + 1) / DW;
    const double sy = static_cast<double>(Y2 - Y1 + 1) / DH;
    // The column span ends with the exact step, the row span with the truncated one.
    std::vector<int32_t> colFrom(DW), colTo(DW);
    for (int32_t j = 0; j < DW; ++j) {
        const double c = j * sx;
        colFrom[j] = std::max(X1 + TruncInt(c - sx / 2), 0);
        colTo[j] = std::min(X1 + TruncInt(c + sx / 2), SW - 1);
    }
    const double rowHalf = static_cast<double>(TruncInt(sy)) / 2;

    std::vector<int32_t> setBits(DW);
    std::vector<uint8_t> gray(DW);
    TRowPassScope reading(Source, VLAccessRead);
    TRowPassScope writing(Dest, VLAccessWrite);
    for (int32_t i = 0; i < DH; ++i) {
        const double c = i * sy;
        const int32_t rowFrom = std::clamp(Y1 + TruncInt(c - sy / 2), 0, SH - 1);
        const int32_t rowTo = std::clamp(Y1 + TruncInt(c + rowHalf), 0, SH - 1);
        // A pass over the pixels of the rows, counted to the load that makes the picture (a
        // thumbnail): a white fax page of a few kilobytes can hold billions of them.
        if (LoadAborting(int64_t{rowTo - rowFrom + 1} * (X2 - X1 + 1))) return;
        std::fill(setBits.begin(), setBits.end(), 0);
        for (int32_t r = rowFrom; r <= rowTo; ++r) {
            const uint8_t* src = CheckedScanline(Source, r);
            for (int32_t j = 0; j < DW; ++j)
                setBits[j] += CountSetBits(src, colFrom[j], colTo[j]);
        }
        const int32_t rows = rowTo - rowFrom + 1;
        for (int32_t j = 0; j < DW; ++j)
            gray[j] =
                static_cast<uint8_t>(255 * static_cast<int64_t>(setBits[j]) /
                                     (static_cast<int64_t>(rows) * (colTo[j] - colFrom[j] + 1)));
        StoreGrayAs24(Dest, i, gray.data(), DW);
    }
}

void ProjectResample24(TVLBitmap& Source, TVLBitmap& Dest, bool WhiteOnBlack,
                       const TVLProgressEvent& OnProgress, TObject* Sender) {
    ProjectEntry<false>(Source, Dest, WhiteOnBlack, OnProgress, Sender);
}

bool ProjectResample24Unless(TVLBitmap& Source, TVLBitmap& Dest, bool WhiteOnBlack,
                             bool* AbortFlag) {
    ProjectEntry<false>(Source, Dest, WhiteOnBlack, nullptr, nullptr, AbortFlag);
    return !FlagSet(AbortFlag);
}

void ProjectResample1Bit(TVLBitmap& Source, TVLBitmap& Dest, bool WhiteOnBlack,
                         const TVLProgressEvent& OnProgress, TObject* Sender) {
    ProjectEntry<true>(Source, Dest, WhiteOnBlack, OnProgress, Sender);
}
