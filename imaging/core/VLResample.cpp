// The resampling engine: entry points that choose the resampler for the source's pixel format
// and the filter, and the two-pass kernel resampler with its filter table.
#include "imaging/core/VLResample.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLResampleArea.h"
#include "imaging/core/VLResampleFast.h"
#include "imaging/core/VLRowToRGB.h"
#include "imaging/core/VLThreadPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

using enum TVLPixelFormat;
using namespace imaging_core::detail;

bool ResampleVectorKernels = true;
bool ResampleAvx2Kernels = true;
bool ResampleAvx512Kernels = true;

bool IsKernelFilter(TResampleFilter Filter) {
    return Filter >= rfTriangle && Filter <= rfLinear;
}

namespace {

// Bytes past a row read as vl24RGB, so that the vector rows may read a little beyond it as they
// may in a bitmap's padded row.
constexpr size_t ReadRowSlack = 64;

double TriangleFilter(double x) {
    const double t = std::fabs(x);
    return t < 1 ? 1 - t : 0;
}

double HermiteFilter(double x) {
    const double t = std::fabs(x);
    return t < 1 ? (2 * t - 3) * t * t + 1 : 0;
}

double BellFilter(double x) {
    const double t = std::fabs(x);
    if (t < 0.5) return 0.75 - t * t;
    if (t < 1.5) return (t - 1.5) * (t - 1.5) * 0.5;
    return 0;
}

double BSplineFilter(double x) {
    const double t = std::fabs(x);
    if (t < 1) return t * t * t / 2 - t * t + 2.0 / 3;
    if (t < 2) return (2 - t) * (2 - t) * (2 - t) / 6;
    return 0;
}

double Sinc(double x) {
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double Lanczos3Filter(double x) {
    const double t = std::fabs(x);
    return t < 3 ? Sinc(t) * Sinc(t / 3) : 0;
}

// The cubic with B = C = 1/3.
double MitchellFilter(double x) {
    const double t = std::fabs(x);
    if (t < 1) return (7 * t * t * t - 12 * t * t + 16.0 / 3) / 6;
    if (t < 2) return (-(7.0 / 3) * t * t * t + 12 * t * t - 20 * t + 32.0 / 3) / 6;
    return 0;
}

// Not symmetric: 1 at +0.5 and 0 at -0.5, so a centre half-way takes the left pixel.
double BoxFilter(double x) {
    return x > -0.5 && x <= 0.5 ? 1 : 0;
}

double LinearFilter(double x) {
    return x >= -1 && x < 1 ? 1 - std::fabs(x) : 0;
}

struct TFilterRow {
    double (*Function)(double);
    double Support;
};

// Rows for rfTriangle to rfLinear.
constexpr std::array<TFilterRow, 8> FilterTable = {{{TriangleFilter, 1.0},
                                                    {HermiteFilter, 1.0},
                                                    {BellFilter, 1.5},
                                                    {BSplineFilter, 2.0},
                                                    {Lanczos3Filter, 3.0},
                                                    {MitchellFilter, 2.0},
                                                    {BoxFilter, 1.0},
                                                    {LinearFilter, 1.0}}};

// Weights are fixed point with this many fraction bits, and every list sums to exactly one, so a
// flat image stays flat at any reduction. Every weight fits 16 bits, so that the vector path can
// multiply two taps at once; sums of weight x byte stay far inside 32 bits.
constexpr int WeightBits = 14;
constexpr int32_t WeightOne = 1 << WeightBits;
// Added to every sum before the shift, so that the fixed-point result rounds to nearest.
constexpr int32_t WeightHalf = WeightOne / 2;

// The contributors of every destination column (or row) i: Count[i] consecutive source
// positions from First[i] with the weights from Weight[WeightStart[i]]. Positions outside the
// source are read reflected (see ReflectIndex); Before and After are how far they reach.
struct TContributors {
    std::vector<int32_t> First;
    std::vector<int32_t> Count;
    std::vector<int32_t> WeightStart;
    std::vector<int32_t> Weight;
    int32_t Before = 0;
    int32_t After = 0;
};

// Source index of a filter tap: reflected at the edges, then clamped into the image. The left
// reflection skips the edge pixel (-1 reads 1), the right one repeats it (SW reads SW - 1).
int32_t ReflectIndex(int64_t j, int32_t Size) {
    if (j < 0) j = -j;
    if (j >= Size) j = 2 * static_cast<int64_t>(Size) - 1 - j;
    return static_cast<int32_t>(std::clamp<int64_t>(j, 0, Size - 1));
}

// Appends the taps of one destination position with centre c: the filter sampled at the source
// positions, scaled to WeightOne in total, the rounding remainder given to the largest tap.
// Zero weights at either end are dropped.
void AppendTaps(TContributors& List, const TFilterRow& Filter, double c, double Width, double s,
                int32_t SrcSize, std::vector<double>& Values, std::vector<int32_t>& Weights) {
    const int64_t from = FloorToInt(c - Width);
    const int64_t to = CeilToInt(c + Width);
    Values.clear();
    double total = 0;
    for (int64_t j = from; j <= to; ++j) {
        const double v = Filter.Function((c - j) / s) / s;
        Values.push_back(v);
        total += v;
    }
    Weights.resize(Values.size());
    int64_t sum = 0;
    size_t largest = 0;
    for (size_t k = 0; k < Values.size(); ++k) {
        Weights[k] = static_cast<int32_t>(std::nearbyint(Values[k] / total * WeightOne));
        sum += Weights[k];
        if (std::fabs(Values[k]) > std::fabs(Values[largest])) largest = k;
    }
    Weights[largest] += static_cast<int32_t>(WeightOne - sum);
    size_t first = 0, last = Weights.size() - 1;
    while (Weights[first] == 0)
        ++first;
    while (Weights[last] == 0)
        --last;
    const auto position = static_cast<int32_t>(from + static_cast<int64_t>(first));
    const auto count = static_cast<int32_t>(last - first + 1);
    List.First.push_back(position);
    List.Count.push_back(count);
    List.WeightStart.push_back(static_cast<int32_t>(List.Weight.size()));
    List.Weight.insert(List.Weight.end(), Weights.begin() + first, Weights.begin() + last + 1);
    List.Before = std::max(List.Before, -position);
    List.After = std::max(List.After, position + count - SrcSize);
}

// Appends the positions of Part after those of List.
void AppendPart(TContributors& List, const TContributors& Part) {
    const auto offset = static_cast<int32_t>(List.Weight.size());
    List.First.insert(List.First.end(), Part.First.begin(), Part.First.end());
    List.Count.insert(List.Count.end(), Part.Count.begin(), Part.Count.end());
    for (const int32_t start : Part.WeightStart)
        List.WeightStart.push_back(offset + start);
    List.Weight.insert(List.Weight.end(), Part.Weight.begin(), Part.Weight.end());
    List.Before = std::max(List.Before, Part.Before);
    List.After = std::max(List.After, Part.After);
}

TContributors BuildContributors(int32_t SrcSize, int32_t DstSize, const TFilterRow& Filter) {
    // The first and last source pixels land exactly on the first and last destination pixels.
    const double scale = SrcSize == 1 || DstSize == 1
                             ? static_cast<double>(DstSize) / SrcSize
                             : static_cast<double>(DstSize - 1) / (SrcSize - 1);
    const double width = scale >= 1 ? Filter.Support : Filter.Support / scale;
    const double s = scale >= 1 ? 1 : 1 / scale;
    // Every position's taps are computed alone, so the positions are split into bands on the
    // library's threads (a large reduction samples the filter a hundred thousand times) and the
    // bands' lists joined in order.
    std::vector<std::pair<int32_t, TContributors>> parts;
    std::mutex partsLock;
    RunInBands(DstSize, 64, [&](int32_t First, int32_t Last) {
        TContributors part;
        std::vector<double> values;
        std::vector<int32_t> weights;
        for (int32_t i = First; i < Last; ++i)
            AppendTaps(part, Filter, i / scale, width, s, SrcSize, values, weights);
        const std::lock_guard<std::mutex> lock(partsLock);
        parts.emplace_back(First, std::move(part));
    });
    std::sort(parts.begin(), parts.end(),
              [](const auto& A, const auto& B) { return A.first < B.first; });
    TContributors list;
    for (const auto& [first, part] : parts)
        AppendPart(list, part);
    return list;
}

// The lists of the last few resamples, kept for the next one of the same sizes and filter (the
// next picture of a folder of photographs, fitted to the same window). A large reduction samples
// the filter a hundred thousand times: a twentieth of the whole resample on one thread and a
// fifth of it on eight, where its short bands wait for threads woken late.
std::shared_ptr<const TContributors> KeptContributors(int32_t SrcSize, int32_t DstSize,
                                                      const TFilterRow& Filter) {
    struct TKept {
        int32_t SrcSize, DstSize;
        const TFilterRow* Filter;
        std::shared_ptr<const TContributors> List;
    };
    static std::mutex lock;
    static std::array<TKept, 4> kept{};
    static size_t next = 0;
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (const TKept& k : kept)
            if (k.List && k.SrcSize == SrcSize && k.DstSize == DstSize && k.Filter == &Filter)
                return k.List;
    }
    auto list = std::make_shared<const TContributors>(BuildContributors(SrcSize, DstSize, Filter));
    const std::lock_guard<std::mutex> guard(lock);
    kept[next] = TKept{SrcSize, DstSize, &Filter, list};
    next = (next + 1) % kept.size();
    return list;
}

// A source row widened by the reach of the taps on both sides, the added pixels reflected, so
// that every destination column reads consecutive pixels.
template <int Channels> class TReflectedRow {
public:
    TReflectedRow(const TContributors& List, int32_t Width)
        : FBefore(List.Before), FWidth(Width),
          FPixels(static_cast<size_t>(List.Before + Width + List.After) * Channels) {}

    // The address of source pixel 0 in the widened copy of Row.
    const uint8_t* Widen(const uint8_t* Row) {
        uint8_t* origin = FPixels.data() + static_cast<size_t>(FBefore) * Channels;
        std::memcpy(origin, Row, static_cast<size_t>(FWidth) * Channels);
        const int32_t after = static_cast<int32_t>(FPixels.size() / Channels) - FBefore - FWidth;
        for (int32_t j = -FBefore; j < 0; ++j)
            std::memcpy(origin + j * Channels, Row + ReflectIndex(j, FWidth) * Channels, Channels);
        for (int32_t j = FWidth; j < FWidth + after; ++j)
            std::memcpy(origin + j * Channels, Row + ReflectIndex(j, FWidth) * Channels, Channels);
        return origin;
    }

private:
    int32_t FBefore;
    int32_t FWidth;
    std::vector<uint8_t> FPixels;
};

// One row of the horizontal pass: Channels bytes per pixel in and out. Origin is source pixel 0
// of a widened row.
template <int Channels>
void KernelRow(const uint8_t* Origin, uint8_t* Dest, const TContributors& List) {
    const auto count = static_cast<int32_t>(List.First.size());
    for (int32_t i = 0; i < count; ++i) {
        int32_t sums[Channels] = {};
        const uint8_t* p = Origin + List.First[i] * Channels;
        const int32_t* w = List.Weight.data() + List.WeightStart[i];
        const int32_t n = List.Count[i];
        for (int32_t k = 0; k < n; ++k, p += Channels)
            for (int c = 0; c < Channels; ++c)
                sums[c] += w[k] * p[c];
        for (int c = 0; c < Channels; ++c)
            *Dest++ = static_cast<uint8_t>(ClampToByte((sums[c] + WeightHalf) >> WeightBits));
    }
}

#if defined(__SSE2__)
// Two 16-bit weights repeated over a vector, the first of each pair in the low half.
struct alignas(16) TWeightPair {
    int32_t Lanes[4];
};

TWeightPair MakeWeightPair(int32_t First, int32_t Second) {
    const auto pair =
        static_cast<int32_t>(static_cast<uint16_t>(First) | (static_cast<uint32_t>(Second) << 16));
    return {{pair, pair, pair, pair}};
}

bool Ssse3Available() {
    static const bool available = __builtin_cpu_supports("ssse3");
    return available;
}

bool Avx2Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && ResampleAvx2Kernels;
}

// Byte shuffle that turns the six bytes of pixels j and j + 1 into the pair lanes below.
__attribute__((target("ssse3"))) __m128i PairLanes(const uint8_t* Pixel) {
    const __m128i order =
        _mm_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixel)), order);
}

// The weight pairs of two neighbouring columns side by side: the first column's in the low
// sixteen bytes, the second's in the high ones.
struct alignas(32) TWeightPairs {
    TWeightPair Columns[2];
};

// The horizontal pass on 24-bit rows with SSE2. Position j of the widened row is stored as the
// eight 16-bit lanes (blue j, blue j+1, green j, green j+1, red j, red j+1, 0, 0), so one
// multiply-add weighs two taps of all three channels. The results are those of KernelRow<3>.
// With SSSE3 the inner columns, a run whose taps lie inside the row, read the source row
// straight into those lanes with one byte shuffle per pair of taps; with AVX2 they go two
// columns to a 256-bit register, one in each half. Only the positions the edge columns before
// and after the run read are widened. The tables are built once and read by every band; each
// band widens into lanes of its own.
class TRgbKernelRowSse2 {
public:
    TRgbKernelRowSse2(const TContributors& List, int32_t Width) : FList(List), FWidth(Width) {
        const auto count = static_cast<int32_t>(List.First.size());
        for (int32_t i = 0; i < count; ++i) {
            FPairStart.push_back(static_cast<int32_t>(FPairs.size()));
            const int32_t* w = List.Weight.data() + List.WeightStart[i];
            for (int32_t k = 0; k < List.Count[i]; k += 2)
                FPairs.push_back(MakeWeightPair(w[k], k + 1 < List.Count[i] ? w[k + 1] : 0));
        }
        FPairStart.push_back(static_cast<int32_t>(FPairs.size()));
        if (Ssse3Available()) FindInnerColumns();
        if (Ssse3Available() && Avx2Available()) PairInnerColumns();
        for (int32_t i = 0; i < count; ++i)
            if (i < FInnerFirst || i >= FInnerLast)
                for (int32_t j = List.First[i]; j < List.First[i] + List.Count[i]; j += 2)
                    FEdgePositions.push_back(j);
        std::sort(FEdgePositions.begin(), FEdgePositions.end());
        FEdgePositions.erase(std::unique(FEdgePositions.begin(), FEdgePositions.end()),
                             FEdgePositions.end());
    }

    // The lanes a band widens its rows into.
    std::vector<int16_t> MakeLanes() const {
        return std::vector<int16_t>(static_cast<size_t>(FList.Before + FWidth + FList.After) * 8);
    }

    void Run(const uint8_t* Row, uint8_t* Dest, std::vector<int16_t>& Lanes) const {
        if (FPairedLast > FInnerFirst) PairedColumns<1>(&Row, &Dest);
        RunUnpaired(Row, Dest, Lanes);
    }

    // Two rows at once, which read the paired columns' weights once.
    void Run(const std::array<const uint8_t*, 2>& Rows, const std::array<uint8_t*, 2>& Dests,
             std::vector<int16_t>& Lanes) const {
        if (FPairedLast > FInnerFirst) PairedColumns<2>(Rows.data(), Dests.data());
        RunUnpaired(Rows[0], Dests[0], Lanes);
        RunUnpaired(Rows[1], Dests[1], Lanes);
    }

private:
    // Every column but the paired ones. The inner columns' fourth bytes land on the column after
    // them, written later.
    void RunUnpaired(const uint8_t* Row, uint8_t* Dest, std::vector<int16_t>& Lanes) const {
        Widen(Row, Lanes);
        const __m128i* origin = reinterpret_cast<const __m128i*>(Lanes.data()) + FList.Before;
        EdgeColumns(origin, 0, FInnerFirst, Dest);
        InnerColumns(Row, std::max(FInnerFirst, FPairedLast), FInnerLast, Dest);
        EdgeColumns(origin, FInnerLast, static_cast<int32_t>(FList.First.size()), Dest);
    }

    int32_t PairCount(int32_t I) const { return FPairStart[I + 1] - FPairStart[I]; }

    // Whether Pairs pairs of taps from column I's first one can be read straight from the row:
    // the last pair's sixteen-byte load stays inside it.
    bool Inside(int32_t I, int32_t Pairs) const {
        return FList.First[I] >= 0 && FList.First[I] + 2 * (Pairs - 1) <= FWidth - 6;
    }

    // The inner columns: the first run of columns read inside the row. The last column is never
    // one of them, as each inner column is stored as four bytes, the fourth overwritten by the
    // column after it.
    void FindInnerColumns() {
        const auto last = static_cast<int32_t>(FList.First.size()) - 1;
        FInnerFirst = 0;
        while (FInnerFirst < last && !Inside(FInnerFirst, PairCount(FInnerFirst)))
            ++FInnerFirst;
        FInnerLast = FInnerFirst;
        while (FInnerLast < last && Inside(FInnerLast, PairCount(FInnerLast)))
            ++FInnerLast;
    }

    // The weight pairs of the inner columns two by two, both lists padded with zero weights to
    // the same even number of pairs, as long as the padded taps stay inside the row (a sixteen-
    // byte load at an even pair holds the next pair too); the rest of the run goes one column at
    // a time.
    void PairInnerColumns() {
        FPairedLast = FInnerFirst;
        const TWeightPair none = MakeWeightPair(0, 0);
        for (; FPairedLast + 1 < FInnerLast; FPairedLast += 2) {
            const int32_t i = FPairedLast;
            const int32_t pairs = std::max(PairCount(i), PairCount(i + 1));
            if (!Inside(i, pairs) || !Inside(i + 1, pairs)) break;
            FColumnPairStart.push_back(static_cast<int32_t>(FColumnPairs.size()));
            for (int32_t k = 0; k < pairs + pairs % 2; ++k)
                FColumnPairs.push_back(
                    {{k < PairCount(i) ? FPairs[FPairStart[i] + k] : none,
                      k < PairCount(i + 1) ? FPairs[FPairStart[i + 1] + k] : none}});
        }
        FColumnPairStart.push_back(static_cast<int32_t>(FColumnPairs.size()));
    }

    // The bytes of one column's sums; the fourth is 0.
    static uint32_t PackSums(__m128i Sums) {
        const __m128i shifted = _mm_srai_epi32(Sums, WeightBits);
        const __m128i words = _mm_packs_epi32(shifted, shifted);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    }

    // Columns From to To from the widened lanes, stored as three bytes each.
    void EdgeColumns(const __m128i* Origin, int32_t From, int32_t To, uint8_t* Dest) const {
        const auto* pairs = reinterpret_cast<const __m128i*>(FPairs.data());
        for (int32_t i = From; i < To; ++i) {
            const __m128i* p = Origin + FList.First[i];
            __m128i sums = _mm_set1_epi32(WeightHalf);
            for (int32_t k = FPairStart[i]; k < FPairStart[i + 1]; ++k, p += 2)
                sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_loadu_si128(p), pairs[k]));
            const uint32_t bytes = PackSums(sums);
            std::memcpy(Dest + static_cast<ptrdiff_t>(i) * 3, &bytes, 3);
        }
    }

    // Inner columns From to To one at a time.
    __attribute__((target("ssse3"))) void InnerColumns(const uint8_t* Row, int32_t From, int32_t To,
                                                       uint8_t* Dest) const {
        const auto* pairs = reinterpret_cast<const __m128i*>(FPairs.data());
        for (int32_t i = From; i < To; ++i) {
            const uint8_t* pixel = Row + static_cast<ptrdiff_t>(FList.First[i]) * 3;
            __m128i sums = _mm_set1_epi32(WeightHalf);
            for (int32_t k = FPairStart[i]; k < FPairStart[i + 1]; ++k, pixel += 6)
                sums = _mm_add_epi32(sums, _mm_madd_epi16(PairLanes(pixel), pairs[k]));
            const uint32_t bytes = PackSums(sums);
            std::memcpy(Dest + static_cast<ptrdiff_t>(i) * 3, &bytes, 4);
        }
    }

    // The paired inner columns of Count rows: every two pairs of taps of two columns are one
    // load into each half, two byte shuffles and two multiply-adds; the rows share the weights.
    template <int Count>
    __attribute__((target("avx2"))) void PairedColumns(const uint8_t* const* Rows,
                                                       uint8_t* const* Dests) const {
        const __m256i even = _mm256_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128,
                                              -128, -128, -128, -128, 0, -128, 3, -128, 1, -128, 4,
                                              -128, 2, -128, 5, -128, -128, -128, -128, -128);
        const __m256i odd = _mm256_add_epi8(even, _mm256_set1_epi8(6));
        const auto* weights = reinterpret_cast<const __m256i*>(FColumnPairs.data());
        const int32_t* start = FColumnPairStart.data();
        const int32_t* first = FList.First.data();
        for (int32_t i = FInnerFirst; i < FPairedLast; i += 2, ++start) {
            const ptrdiff_t left = static_cast<ptrdiff_t>(first[i]) * 3;
            const ptrdiff_t right = static_cast<ptrdiff_t>(first[i + 1]) * 3 - left;
            const uint8_t* p[Count];
            __m256i sums[Count], oddSums[Count];
            for (int r = 0; r < Count; ++r) {
                p[r] = Rows[r] + left;
                sums[r] = _mm256_set1_epi32(WeightHalf);
                oddSums[r] = _mm256_setzero_si256();
            }
            for (int32_t k = start[0]; k < start[1]; k += 2) {
                const __m256i w0 = _mm256_load_si256(weights + k);
                const __m256i w1 = _mm256_load_si256(weights + k + 1);
                for (int r = 0; r < Count; ++r) {
                    const __m256i pixels =
                        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p[r] + right),
                                            reinterpret_cast<const __m128i*>(p[r]));
                    sums[r] = _mm256_add_epi32(
                        sums[r], _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, even), w0));
                    oddSums[r] = _mm256_add_epi32(
                        oddSums[r], _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, odd), w1));
                    p[r] += 12;
                }
            }
            for (int r = 0; r < Count; ++r) {
                const __m256i shifted =
                    _mm256_srai_epi32(_mm256_add_epi32(sums[r], oddSums[r]), WeightBits);
                const __m256i words = _mm256_packs_epi32(shifted, shifted);
                const __m256i bytes = _mm256_packus_epi16(words, words);
                const auto a = static_cast<uint32_t>(_mm256_cvtsi256_si32(bytes));
                const auto b =
                    static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
                uint8_t* out = Dests[r] + static_cast<ptrdiff_t>(i) * 3;
                std::memcpy(out, &a, 4);
                std::memcpy(out + 3, &b, 4);
            }
        }
    }

    // The pair lanes of the positions the widened row is read at, from the reflected pixels (a
    // tap's partner beyond the reach has weight 0, so any pixel serves there).
    void Widen(const uint8_t* Row, std::vector<int16_t>& Lanes) const {
        auto* lanes = Lanes.data() + static_cast<ptrdiff_t>(FList.Before) * 8;
        for (const int32_t j : FEdgePositions) {
            const uint8_t* a = Row + static_cast<ptrdiff_t>(ReflectIndex(j, FWidth)) * 3;
            const uint8_t* b = Row + static_cast<ptrdiff_t>(ReflectIndex(j + 1, FWidth)) * 3;
            int16_t* out = lanes + static_cast<ptrdiff_t>(j) * 8;
            out[0] = a[0];
            out[1] = b[0];
            out[2] = a[1];
            out[3] = b[1];
            out[4] = a[2];
            out[5] = b[2];
        }
    }

    const TContributors& FList;
    int32_t FWidth;
    std::vector<TWeightPair> FPairs;
    std::vector<int32_t> FPairStart;
    // The inner columns run from FInnerFirst to FInnerLast, those before FPairedLast two by two
    // with the weights of FColumnPairs from FColumnPairStart[(i - FInnerFirst) / 2].
    int32_t FInnerFirst = 0;
    int32_t FInnerLast = 0;
    int32_t FPairedLast = 0;
    std::vector<TWeightPairs> FColumnPairs;
    std::vector<int32_t> FColumnPairStart;
    // Positions of the edge columns' pairs.
    std::vector<int32_t> FEdgePositions;
};

// The vector horizontal passes of the last few resamples, each kept with the list it was built
// from, for the next resample of the same widths and filter: building its tables costs as much
// as a tenth of a 6-megapixel resample on one thread.
std::shared_ptr<const TRgbKernelRowSse2>
KeptRgbKernelRow(const std::shared_ptr<const TContributors>& List, int32_t Width) {
    struct TKept {
        std::shared_ptr<const TContributors> List;
        int32_t Width;
        bool Avx2;
        std::shared_ptr<const TRgbKernelRowSse2> Row;
    };
    static std::mutex lock;
    static std::array<TKept, 4> kept{};
    static size_t next = 0;
    const bool avx2 = Avx2Available();
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (const TKept& k : kept)
            if (k.Row && k.List == List && k.Width == Width && k.Avx2 == avx2) return k.Row;
    }
    auto row = std::make_shared<const TRgbKernelRowSse2>(*List, Width);
    const std::lock_guard<std::mutex> guard(lock);
    kept[next] = TKept{List, Width, avx2, row};
    next = (next + 1) % kept.size();
    return row;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The vertical pass with AVX2, thirty-two bytes at a time: the arithmetic of the SSE2 form on
// twice the lanes. Unpacking and packing both work within each 16-byte half, so the bytes come
// back in their order. Returns the bytes done; the caller finishes the rest.
__attribute__((target("avx2"))) size_t KernelColumnRowAvx2(const std::vector<const uint8_t*>& Rows,
                                                           const std::vector<int32_t>& Pairs,
                                                           size_t Bytes, uint8_t* Dest) {
    const __m256i zero = _mm256_setzero_si256();
    size_t x = 0;
    for (; x + 32 <= Bytes; x += 32) {
        const __m256i half = _mm256_set1_epi32(WeightHalf);
        __m256i s0 = half, s1 = half, s2 = half, s3 = half;
        for (size_t p = 0; p < Pairs.size(); ++p) {
            const __m256i w = _mm256_set1_epi32(Pairs[p]);
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[2 * p] + x));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[2 * p + 1] + x));
            const __m256i aLow = _mm256_unpacklo_epi8(a, zero);
            const __m256i aHigh = _mm256_unpackhi_epi8(a, zero);
            const __m256i bLow = _mm256_unpacklo_epi8(b, zero);
            const __m256i bHigh = _mm256_unpackhi_epi8(b, zero);
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(aLow, bLow), w));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(aLow, bLow), w));
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(aHigh, bHigh), w));
            s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(aHigh, bHigh), w));
        }
        const __m256i low = _mm256_packs_epi32(_mm256_srai_epi32(s0, WeightBits),
                                               _mm256_srai_epi32(s1, WeightBits));
        const __m256i high = _mm256_packs_epi32(_mm256_srai_epi32(s2, WeightBits),
                                                _mm256_srai_epi32(s3, WeightBits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dest + x), _mm256_packus_epi16(low, high));
    }
    return x;
}
#endif

#if defined(__SSE2__)
// The vertical pass with SSE2: the bytes of two contributing rows are interleaved as 16-bit
// lanes and weighed by one multiply-add, sixteen bytes at a time. The integer results are those
// of the plain loop. Rows holds the Count rows the taps read, in tap order.
void KernelColumnRowSse2(const uint8_t* const* Rows, int32_t Count, const int32_t* Weights,
                         size_t Bytes, uint8_t* Dest) {
    std::vector<const uint8_t*> rows;
    std::vector<int32_t> pairs;
    for (int32_t k = 0; k < Count; k += 2) {
        rows.push_back(Rows[k]);
        rows.push_back(k + 1 < Count ? Rows[k + 1] : rows.back());
        const int32_t next = k + 1 < Count ? Weights[k + 1] : 0;
        pairs.push_back(static_cast<int32_t>(static_cast<uint16_t>(Weights[k]) |
                                             (static_cast<uint32_t>(next) << 16)));
    }
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    if (Avx2Available()) x = KernelColumnRowAvx2(rows, pairs, Bytes, Dest);
    for (; x + 16 <= Bytes; x += 16) {
        const __m128i half = _mm_set1_epi32(WeightHalf);
        __m128i s0 = half, s1 = half, s2 = half, s3 = half;
        for (size_t p = 0; p < pairs.size(); ++p) {
            const __m128i w = _mm_set1_epi32(pairs[p]);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + x));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + x));
            const __m128i aLow = _mm_unpacklo_epi8(a, zero), aHigh = _mm_unpackhi_epi8(a, zero);
            const __m128i bLow = _mm_unpacklo_epi8(b, zero), bHigh = _mm_unpackhi_epi8(b, zero);
            s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(aLow, bLow), w));
            s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(aLow, bLow), w));
            s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(aHigh, bHigh), w));
            s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(aHigh, bHigh), w));
        }
        const __m128i low =
            _mm_packs_epi32(_mm_srai_epi32(s0, WeightBits), _mm_srai_epi32(s1, WeightBits));
        const __m128i high =
            _mm_packs_epi32(_mm_srai_epi32(s2, WeightBits), _mm_srai_epi32(s3, WeightBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + x), _mm_packus_epi16(low, high));
    }
    for (; x < Bytes; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < Count; ++k)
            sum += Weights[k] * Rows[k][x];
        Dest[x] = static_cast<uint8_t>(ClampToByte((sum + WeightHalf) >> WeightBits));
    }
}
#endif

// One row of the vertical pass: every byte of the Count rows the taps read, in tap order.
void KernelColumnRow(const uint8_t* const* Rows, int32_t Count, const int32_t* Weights,
                     std::vector<int32_t>& Sums, uint8_t* Dest) {
    std::fill(Sums.begin(), Sums.end(), 0);
    const size_t bytes = Sums.size();
    int32_t* sums = Sums.data();
    for (int32_t k = 0; k < Count; ++k) {
        const uint8_t* row = Rows[k];
        const int32_t w = Weights[k];
        for (size_t x = 0; x < bytes; ++x)
            sums[x] += w * row[x];
    }
    for (size_t x = 0; x < bytes; ++x)
        Dest[x] = static_cast<uint8_t>(ClampToByte((sums[x] + WeightHalf) >> WeightBits));
}

// The first and last source rows (reflected) the taps of destination row Y read: a run of
// consecutive rows, as reflection maps a run of positions onto one.
std::pair<int32_t, int32_t> RowsRead(const TContributors& Lines, int32_t Y, int32_t Height) {
    int32_t first = Height, last = -1;
    for (int32_t k = 0; k < Lines.Count[Y]; ++k) {
        const int32_t row = ReflectIndex(Lines.First[Y] + k, Height);
        first = std::min(first, row);
        last = std::max(last, row);
    }
    return {first, last};
}

// The horizontal pass's rows a band of destination rows reads: source row R is held in slot
// R % Slots, so that a run of up to Slots rows never shares a slot. Every destination row reads
// a run no longer than its tap count, and the runs of successive rows move down the picture, so
// a source row is passed once per band (a row passed again gives the same bytes) and the rows in
// use stay in the processor's cache (the whole intermediate picture, written and then read back,
// made the cost per pixel grow with the picture). A slot may hold a row passed elsewhere (see
// TSharedRows) instead of its own pixels.
class TRowRing {
public:
    TRowRing(int32_t Slots, size_t RowBytes)
        : FRowBytes(RowBytes), FHeld(static_cast<size_t>(Slots), -1),
          FLent(static_cast<size_t>(Slots), nullptr),
          FPixels(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(Slots) *
                                                            std::max<size_t>(RowBytes, 1))) {}

    bool Holds(int32_t Row) const { return FHeld[Slot(Row)] == Row; }

    // The slot of Row, marked as holding it.
    uint8_t* Take(int32_t Row) {
        FHeld[Slot(Row)] = Row;
        FLent[Slot(Row)] = nullptr;
        return FPixels.get() + Slot(Row) * FRowBytes;
    }

    // Marks the slot of Row as holding it in Pixels, passed elsewhere.
    void Lend(int32_t Row, const uint8_t* Pixels) {
        FHeld[Slot(Row)] = Row;
        FLent[Slot(Row)] = Pixels;
    }

    const uint8_t* Pixels(int32_t Row) const {
        const uint8_t* lent = FLent[Slot(Row)];
        return lent ? lent : FPixels.get() + Slot(Row) * FRowBytes;
    }

private:
    size_t Slot(int32_t Row) const { return static_cast<size_t>(Row) % FHeld.size(); }

    size_t FRowBytes;
    std::vector<int32_t> FHeld;
    std::vector<const uint8_t*> FLent;
    std::unique_ptr<uint8_t[]> FPixels;
};

// The horizontal pass's rows that two neighbouring bands read, each passed once by the band that
// comes to it first and read by both. A band that finds a row being passed by another passes it
// into its own ring rather than wait.
class TSharedRows {
public:
    TSharedRows(int32_t Rows, size_t RowBytes)
        : FRowBytes(RowBytes), FState(static_cast<size_t>(Rows)),
          FPixels(static_cast<size_t>(Rows)) {}

    // The passed pixels of Row; when no band has begun it, Pass(Pixels) passes it here first.
    // Null while another band passes it.
    template <typename TPass> const uint8_t* Get(int32_t Row, TPass&& Pass) {
        std::atomic<uint8_t>& state = FState[static_cast<size_t>(Row)];
        std::unique_ptr<uint8_t[]>& pixels = FPixels[static_cast<size_t>(Row)];
        uint8_t seen = Free;
        if (!state.compare_exchange_strong(seen, Passing, std::memory_order_acquire))
            return seen == Passed ? pixels.get() : nullptr;
        pixels = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(FRowBytes, 1));
        Pass(pixels.get());
        state.store(Passed, std::memory_order_release);
        return pixels.get();
    }

private:
    static constexpr uint8_t Free = 0, Passing = 1, Passed = 2;

    size_t FRowBytes;
    std::vector<std::atomic<uint8_t>> FState;
    std::vector<std::unique_ptr<uint8_t[]>> FPixels;
};

// The longest run of rows a destination row reads.
int32_t LongestRowsRead(const TContributors& Lines, int32_t Height) {
    int32_t longest = 1;
    for (size_t y = 0; y < Lines.Count.size(); ++y) {
        const auto [first, last] = RowsRead(Lines, static_cast<int32_t>(y), Height);
        longest = std::max(longest, last - first + 1);
    }
    return longest;
}

// What the kernel resampler reads and writes.
enum class TKernelPixels { Rgb24, Gray8, BitsToGray24 };

// The kernel resampler: destination rows in bands (on the library's threads when allowed), each
// band passing the source rows it reads horizontally into a ring of its own and weighing the
// ring's rows vertically; the rows a band shares with its neighbours are passed once for both.
// A row's bytes depend on nothing but its source rows, so bands and threads give the same bytes
// as one pass. A set AbortFlag stops each band before its next row. With Reader (Rgb24 only),
// each source row is read through it as vl24RGB pixels when a band comes to it.
template <TKernelPixels Pixels>
void KernelResample(TVLBitmap& Source, TVLBitmap& Dest, const TFilterRow& Filter,
                    TProgressReporter& Progress, bool* AbortFlag = nullptr,
                    const TVLRowToRGB* Reader = nullptr) {
    constexpr int channels = Pixels == TKernelPixels::Rgb24 ? 3 : 1;
    const int32_t SW = Source.GetWidth(), SH = Source.GetHeight();
    const int32_t DW = Dest.GetWidth(), DH = Dest.GetHeight();
    if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return;
    const double factor = 100 / (SH + DH + 0.5);

    const std::shared_ptr<const TContributors> keptColumns = KeptContributors(SW, DW, Filter);
    const std::shared_ptr<const TContributors> keptLines = KeptContributors(SH, DH, Filter);
    const TContributors& columns = *keptColumns;
    const TContributors& lines = *keptLines;
    const size_t rowBytes = static_cast<size_t>(DW) * channels;
    const int32_t slots = LongestRowsRead(lines, SH) + 1;
#if defined(__SSE2__)
    std::shared_ptr<const TRgbKernelRowSse2> vectorRow;
    if (Pixels == TKernelPixels::Rgb24 && ResampleVectorKernels)
        vectorRow = KeptRgbKernelRow(keptColumns, SW);
    // Rows of a picture in memory stay where they are, so two can be read at once.
    const bool twoRows =
        vectorRow && Reader == nullptr && Source.GetLocation() == TVLLocation::vlMemory;
    const bool vectorColumns = ResampleVectorKernels;
#else
    const bool vectorColumns = false;
#endif
    // A band of at least two rings' worth of source rows passes most of its rows alone.
    const auto minBand = static_cast<int32_t>(std::min<int64_t>(
        DH, std::max<int64_t>(16, static_cast<int64_t>(std::ceil(2.0 * slots * DH / SH)))));
    // CMYK is read through the colour profiles' transforms, which keep state of their own between
    // calls: it stays on one thread.
    const bool bands = RowBandsAllowed(Source, Dest, Progress) &&
                       (Reader == nullptr || Source.GetPixelFormat() != vlCMYK);
    TSharedRows shared(bands ? SH : 0, rowBytes);

    TRowPassScope reading(Source, VLAccessRead);
    TRowPassScope writing(Dest, VLAccessWrite);
    auto band = [&](int32_t First, int32_t Last) {
        // Progress is followed only when one band does all rows.
        int32_t passed = 0, weighed = 0;
        auto report = [&](int32_t& Count) {
            ++Count;
            Progress.ReportChange(TruncInt(std::min(passed + weighed, SH + DH) * factor));
        };
        TRowRing ring(slots, rowBytes);
        TReflectedRow<channels> widened(columns, SW);
#if defined(__SSE2__)
        std::vector<int16_t> lanes = vectorRow ? vectorRow->MakeLanes() : std::vector<int16_t>();
#endif
        std::vector<uint8_t> expanded(Pixels == TKernelPixels::BitsToGray24 ? SW : 0);
        std::vector<uint8_t> read(Reader != nullptr ? static_cast<size_t>(SW) * 3 + ReadRowSlack
                                                    : 0);
        auto horizontal = [&](int32_t Row, uint8_t* Target) {
            const uint8_t* src = CheckedScanline(Source, Row);
            if (Reader != nullptr) {
                Reader->Read(src, reinterpret_cast<TVLRGB*>(read.data()));
                src = read.data();
            }
            if constexpr (Pixels == TKernelPixels::BitsToGray24) {
                for (int32_t x = 0; x < SW; ++x)
                    expanded[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) != 0 ? 255 : 0;
                src = expanded.data();
            }
#if defined(__SSE2__)
            if (vectorRow) return vectorRow->Run(src, Target, lanes);
#endif
            KernelRow<channels>(widened.Widen(src), Target, columns);
        };
        // The rows this band shares with the bands before and after it.
        const int32_t sharedBefore =
            bands && First > 0 ? RowsRead(lines, First - 1, SH).second : -1;
        const int32_t sharedAfter = bands && Last < DH ? RowsRead(lines, Last, SH).first : SH;
        std::vector<int32_t> missing;
        std::vector<const uint8_t*> taps;
        std::vector<int32_t> sums(vectorColumns ? 0 : rowBytes);
        std::vector<uint8_t> out(Pixels == TKernelPixels::BitsToGray24 ? rowBytes : 0);
        for (int32_t y = First; y < Last; ++y) {
            if (FlagSet(AbortFlag)) return;
            const auto [first, last] = RowsRead(lines, y, SH);
            missing.clear();
            for (int32_t row = first; row <= last; ++row) {
                if (ring.Holds(row)) continue;
                const uint8_t* passed =
                    row <= sharedBefore || row >= sharedAfter
                        ? shared.Get(row, [&](uint8_t* Target) { horizontal(row, Target); })
                        : nullptr;
                if (passed)
                    ring.Lend(row, passed);
                else
                    missing.push_back(row);
            }
            size_t m = 0;
#if defined(__SSE2__)
            // An odd count takes the row after the run too, which the next destination row
            // reads, so that every row goes in a pair (the ring has a slot to spare for it).
            if (twoRows && missing.size() % 2 == 1 && last + 1 < SH && !ring.Holds(last + 1))
                missing.push_back(last + 1);
            if (twoRows)
                for (; m + 1 < missing.size(); m += 2) {
                    const int32_t a = missing[m], b = missing[m + 1];
                    vectorRow->Run({CheckedScanline(Source, a), CheckedScanline(Source, b)},
                                   {ring.Take(a), ring.Take(b)}, lanes);
                    report(passed);
                    report(passed);
                }
#endif
            for (; m < missing.size(); ++m) {
                horizontal(missing[m], ring.Take(missing[m]));
                report(passed);
            }
            const int32_t count = lines.Count[y];
            taps.resize(static_cast<size_t>(count));
            for (int32_t k = 0; k < count; ++k)
                taps[k] = ring.Pixels(ReflectIndex(lines.First[y] + k, SH));
            const int32_t* weights = lines.Weight.data() + lines.WeightStart[y];
            // Bytes the destination holds as they are go straight into its row.
            uint8_t* target =
                Pixels == TKernelPixels::BitsToGray24 ? out.data() : CheckedScanline(Dest, y);
#if defined(__SSE2__)
            if (vectorColumns)
                KernelColumnRowSse2(taps.data(), count, weights, rowBytes, target);
            else
#endif
                KernelColumnRow(taps.data(), count, weights, sums, target);
            if constexpr (Pixels == TKernelPixels::BitsToGray24)
                StoreGrayAs24(Dest, y, out.data(), DW);
            else
                std::memset(target + rowBytes, 0, Dest.GetRowLen() - rowBytes);
            report(weighed);
        }
    };
    if (bands)
        RunInBands(DH, minBand, band);
    else
        band(0, DH);
}

const TFilterRow& FilterRowOf(TResampleFilter Filter) {
    return FilterTable[Filter - rfTriangle];
}

} // namespace

void _ResampleEx(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter,
                 const TVLProgressEvent& OnProgress, TObject* Sender) {
    if (&Source == &Dest) return;
    const TVLPixelFormat format = Source.GetPixelFormat();
    const bool area = Filter == rfBicubic || Filter == rfBilinear;
    if (area && (format == vl24RGB || format == vl8g)) {
        ResampleBilinearBicubic8(Source, Dest, Filter == rfBicubic, OnProgress, Sender);
    } else if (area && (format == vlRGB48 || format == vl16g)) {
        ResampleBilinearBicubic16(Source, Dest, Filter == rfBicubic, OnProgress, Sender);
    } else if (format == vl8g) {
        _Resample8BitEx(Source, Dest, Filter);
    } else if (format != vl24RGB) {
        return;
    } else if (Filter == rfFastLinear) {
        ResampleFastLinear24(Source, Dest, OnProgress, Sender);
    } else if (Filter == rfProjectBW || Filter == rfProjectWB) {
        ProjectResample24(Source, Dest, Filter == rfProjectWB, OnProgress, Sender);
    } else if (IsKernelFilter(Filter) && Dest.GetPixelFormat() == vl24RGB) {
        TProgressReporter progress(OnProgress, Sender);
        KernelResample<TKernelPixels::Rgb24>(Source, Dest, FilterRowOf(Filter), progress);
    }
}

void _Resample8BitEx(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter) {
    Resample8BitUnless(Source, Dest, Filter, nullptr);
}

bool ResampleKernelUnless(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter,
                          bool* AbortFlag) {
    const TVLPixelFormat format = Source.GetPixelFormat();
    const TVLPixelFormat target = Dest.GetPixelFormat();
    if (&Source == &Dest || !IsKernelFilter(Filter) || format == vlNone || format == vl1g)
        return !FlagSet(AbortFlag);
    TProgressReporter none;
    if (format == vl8g && target == vl8g) {
        KernelResample<TKernelPixels::Gray8>(Source, Dest, FilterRowOf(Filter), none, AbortFlag);
    } else if (target == vl24RGB) {
        const TVLRowToRGB reader(Source);
        KernelResample<TKernelPixels::Rgb24>(Source, Dest, FilterRowOf(Filter), none, AbortFlag,
                                             format == vl24RGB ? nullptr : &reader);
    }
    return !FlagSet(AbortFlag);
}

bool ResampleUnless(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter, bool* AbortFlag) {
    const TVLPixelFormat format = Source.GetPixelFormat();
    const bool area = Filter == rfBicubic || Filter == rfBilinear;
    if (FlagSet(AbortFlag)) return false;
    if (&Source == &Dest) return true;
    if (area && (format == vl24RGB || format == vl8g || format == vlRGB48 || format == vl16g))
        return ResampleBilinearBicubicUnless(Source, Dest, Filter == rfBicubic, AbortFlag);
    if (format == vl8g) return Resample8BitUnless(Source, Dest, Filter, AbortFlag);
    if (format != vl24RGB) return !FlagSet(AbortFlag);
    if (Filter == rfFastLinear) {
        // The fast resampler copies a picture of the same size.
        if (Dest.GetWidth() == Source.GetWidth() && Dest.GetHeight() == Source.GetHeight()) {
            Dest.Assign(&Source);
            return !FlagSet(AbortFlag);
        }
        return ResampleFastLinearAsRGBUnless(Source, Dest, AbortFlag);
    }
    if (Filter == rfProjectBW || Filter == rfProjectWB)
        return ProjectResample24Unless(Source, Dest, Filter == rfProjectWB, AbortFlag);
    return ResampleKernelUnless(Source, Dest, Filter, AbortFlag);
}

bool Resample8BitUnless(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter,
                        bool* AbortFlag) {
    if (&Source == &Dest || Source.GetBitCount() != 8 || Dest.GetBitCount() != 8)
        return !FlagSet(AbortFlag);
    switch (Filter) {
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
    case rfProjectBW:
    case rfProjectWB:
        return ResampleFast8BitUnless(Source, Dest, AbortFlag);
    default:
        if (!IsKernelFilter(Filter)) return !FlagSet(AbortFlag);
        TProgressReporter none;
        KernelResample<TKernelPixels::Gray8>(Source, Dest, FilterRowOf(Filter), none, AbortFlag);
        return !FlagSet(AbortFlag);
    }
}

void _Resample1BitEx(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter) {
    if (&Source == &Dest || Source.GetPixelFormat() != vl1g) return;
    switch (Filter) {
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
        ResampleFast1Bit(Source, Dest);
        break;
    case rfProjectBW:
    case rfProjectWB:
        ProjectResample1Bit(Source, Dest, Filter == rfProjectWB);
        break;
    default:
        if (IsKernelFilter(Filter) && Dest.GetPixelFormat() == vl24RGB) {
            TProgressReporter none;
            KernelResample<TKernelPixels::BitsToGray24>(Source, Dest, FilterRowOf(Filter), none);
        }
        break;
    }
}
