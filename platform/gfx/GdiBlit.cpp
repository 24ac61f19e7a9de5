// Blits: copies and stretches between surfaces under the raster operations and stretch modes,
// pattern fills, device-independent bitmaps drawn from memory, and gradient fills.
#include "platform/gfx/GdiBlit.h"
#include "platform/gfx/GdiInternal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <immintrin.h>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

using namespace platform::detail;

bool GdiFastCopies = true;
bool GdiShuffleCopies = true;
bool GdiVectorHalftone = true;

namespace {

// Places the three bytes of pixels 0 to 3 of each 128-bit lane in the low three bytes of its four
// words; the fourth byte of each word becomes 0 (an index with the high bit set).
alignas(32) constexpr int8_t BgrxLanes[32] = {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                              0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};

// Eight pixels a step: two loads of 16 bytes, 12 bytes apart, fill the two lanes. The last load
// reads 4 bytes past the 24 it uses, so a step runs only while 10 pixels remain. Returns the
// pixels copied. Streaming stores bypass the cache: their 32 bytes must be aligned, so they begin
// at the first pixel that is (none when Dest is not aligned to whole pixels) and the pixels before
// it are left to the caller's plain loop, as returned through Skipped.
template <bool Streaming>
__attribute__((target("avx2"))) int32_t Bgr24ToBgrx32Avx2(const uint8_t* Source, uint8_t* Dest,
                                                          int32_t Count, int32_t& Skipped) {
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(BgrxLanes));
    int32_t i = 0;
    if constexpr (Streaming) {
        const auto address = reinterpret_cast<uintptr_t>(Dest);
        if (address % 4 != 0) return 0;
        i = Skipped = std::min(static_cast<int32_t>((32 - address % 32) % 32 / 4), Count);
    }
    for (; i + 10 <= Count; i += 8) {
        const uint8_t* s = Source + static_cast<size_t>(i) * 3;
        const __m256i pixels = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 12),
                                                   reinterpret_cast<const __m128i*>(s));
        auto* d = reinterpret_cast<__m256i*>(Dest + static_cast<size_t>(i) * 4);
        if constexpr (Streaming)
            _mm256_stream_si256(d, _mm256_shuffle_epi8(pixels, shuffle));
        else
            _mm256_storeu_si256(d, _mm256_shuffle_epi8(pixels, shuffle));
    }
    // Later plain stores to the row are ordered after the streamed ones.
    if constexpr (Streaming) _mm_sfence();
    return i;
}

// Four pixels a step from one 16-byte load, which reads 4 bytes past the 12 it uses: a step runs
// only while 6 pixels remain. Returns the pixels copied.
__attribute__((target("ssse3"))) int32_t Bgr24ToBgrx32Ssse3(const uint8_t* Source, uint8_t* Dest,
                                                            int32_t Count) {
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(BgrxLanes));
    int32_t i = 0;
    for (; i + 6 <= Count; i += 4) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + static_cast<size_t>(i) * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + static_cast<size_t>(i) * 4),
                         _mm_shuffle_epi8(pixels, shuffle));
    }
    return i;
}

// The pixels the shuffles copied, from the Skipped-th on: those before it are left to the plain
// loop.
int32_t ShuffledBgr24ToBgrx32(const uint8_t* Source, uint8_t* Dest, int32_t Count, bool Streaming,
                              int32_t& Skipped) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    Skipped = 0;
    if (!GdiShuffleCopies) return 0;
    if (avx2 && Streaming) return Bgr24ToBgrx32Avx2<true>(Source, Dest, Count, Skipped);
    if (avx2) return Bgr24ToBgrx32Avx2<false>(Source, Dest, Count, Skipped);
    if (ssse3) return Bgr24ToBgrx32Ssse3(Source, Dest, Count);
    return 0;
}

// Plain copies of pixels From .. To - 1.
void PlainBgr24ToBgrx32(const uint8_t* Source, uint8_t* Dest, int32_t From, int32_t To) {
    const uint8_t* src = Source + static_cast<size_t>(From) * 3;
    uint8_t* dst = Dest + static_cast<size_t>(From) * 4;
    int32_t i = From;
    if constexpr (std::endian::native == std::endian::little) {
        // A pixel and the next one's first byte read as one word, that byte cleared; the last
        // pixel goes byte by byte, as its word could pass the row's end.
        for (; i + 1 < To; ++i, src += 3, dst += 4) {
            uint32_t word;
            std::memcpy(&word, src, 4);
            word &= 0x00FFFFFFu;
            std::memcpy(dst, &word, 4);
        }
    }
    for (; i < To; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 0;
    }
}

} // namespace

void Bgr24ToBgrx32Row(const uint8_t* Source, uint8_t* Dest, int32_t Count, bool Streaming) {
    int32_t skipped = 0;
    const int32_t done = ShuffledBgr24ToBgrx32(Source, Dest, Count, Streaming, skipped);
    PlainBgr24ToBgrx32(Source, Dest, 0, skipped);
    PlainBgr24ToBgrx32(Source, Dest, std::max(done, skipped), Count);
}

namespace {

// Converts source pixel values to destination pixel values: unchanged between equal layouts
// (the fourth byte of 32-bit pixels included), through a table from an indexed source, through
// the colour otherwise.
class ValueConverter {
public:
    ValueConverter(const TSurface& source, const TSurface& dest) : FSource(source), FMapper(dest) {
        const bool sameTable =
            source.ColorCount == dest.ColorCount &&
            (source.ColorCount == 0 ||
             std::equal(source.Colors, source.Colors + source.ColorCount, dest.Colors));
        FIdentity = source.Layout == dest.Layout && (!LayoutIndexed(source.Layout) || sameTable);
        if (!FIdentity && LayoutIndexed(source.Layout)) {
            FTable.resize(size_t{1} << LayoutBits(source.Layout));
            for (size_t i = 0; i < FTable.size(); ++i)
                FTable[i] = FMapper.Map(PixelToColor(source, static_cast<uint32_t>(i)));
        }
    }
    uint32_t Convert(uint32_t value) {
        if (FIdentity) return value;
        if (!FTable.empty()) return FTable[value & (FTable.size() - 1)];
        return FMapper.Map(PixelToColor(FSource, value));
    }

private:
    const TSurface& FSource;
    TColorMapper FMapper;
    bool FIdentity = false;
    std::vector<uint32_t> FTable;
};

// Which source pixels make destination pixel First + I along one axis: the nearest one (its
// centre sampled), or for shrinking AND/OR stretches every pixel that maps onto it. Only the
// destination pixels on the surface are mapped (a stretch may reach far beyond it).
struct AxisMap {
    int32_t First = 0;
    std::vector<std::vector<int32_t>> Taps;
};

// destStart: the destination's first pixel on the surface axis of destLimit pixels.
AxisMap MapAxis(int32_t destStart, int32_t destCount, int32_t destLimit, int32_t srcStart,
                int32_t srcCount, bool flip, int32_t mode, int32_t srcLimit) {
    AxisMap map;
    const int64_t d = destCount;
    const int64_t s = srcCount;
    const int64_t lo = std::clamp<int64_t>(-int64_t{destStart}, 0, d);
    const int64_t hi = std::clamp<int64_t>(int64_t{destLimit} - destStart, lo, d);
    map.First = static_cast<int32_t>(lo);
    map.Taps.resize(static_cast<size_t>(hi - lo));
    for (int64_t at = lo; at < hi; ++at) {
        const int64_t i = flip ? d - 1 - at : at;
        auto& taps = map.Taps[static_cast<size_t>(at - lo)];
        auto add = [&](int64_t k) {
            const int64_t index = srcStart + k;
            if (index >= 0 && index < srcLimit) taps.push_back(static_cast<int32_t>(index));
        };
        if ((mode == BLACKONWHITE || mode == WHITEONBLACK) && s > d) {
            // Only the source pixels that exist are visited.
            const int64_t end = std::min((i + 1) * s / d, int64_t{srcLimit} - srcStart);
            const int64_t begin = std::max(i * s / d, -int64_t{srcStart});
            if (end > begin) taps.reserve(static_cast<size_t>(end - begin));
            for (int64_t k = begin; k < end; ++k)
                add(k);
        } else {
            add((2 * i + 1) * s / (2 * d));
        }
        DrawWork(1 + std::ssize(taps));
    }
    return map;
}

// Pattern values of a device context's brush at (x, y) as the blits use it.
uint32_t PatternAt(const TBrushPaint& paint, int32_t x, int32_t y) {
    if (paint.None) return 0;
    if (!paint.Hatched) return paint.Fore;
    return paint.ForeAt(x, y) ? paint.Fore : paint.Back;
}

struct BlitRect {
    int32_t X, Y, Width, Height;
    bool FlipX = false, FlipY = false;
};

// Mirrored extents: a negative width covers X + Width + 1 .. X. Nothing when the rectangle
// cannot be told in 32 bits (the most negative extent, or a start beyond the range).
std::optional<BlitRect> Normalize(int32_t x, int32_t y, int32_t w, int32_t h) {
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    const int64_t x0 = w < 0 ? int64_t{x} + w + 1 : x;
    const int64_t y0 = h < 0 ? int64_t{y} + h + 1 : y;
    const int64_t width = w < 0 ? -int64_t{w} : w;
    const int64_t height = h < 0 ? -int64_t{h} : h;
    if (!fits(x0) || !fits(y0) || !fits(width) || !fits(height)) return std::nullopt;
    BlitRect r{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(width),
               static_cast<int32_t>(height)};
    r.FlipX = w < 0;
    r.FlipY = h < 0;
    return r;
}

// The work of a source pixel read and converted, in units of a load's work.
constexpr int64_t SourcePixelWork = 2;

// Rows of the source as the blit needs them: destination pixel values of the columns First ..
// Last; kept while the destination rows still use them.
class SourceRows {
public:
    SourceRows(const TSurface& source, const TSurface& dest, int32_t first, int32_t last)
        : FSource(source), FConverter(source, dest), FFirst(first), FCount(last - first + 1) {}

    // Forgets the rows that are not among Taps.
    void Keep(const std::vector<int32_t>& taps) {
        std::erase_if(FRows, [&](const auto& entry) {
            return std::find(taps.begin(), taps.end(), entry.first) == taps.end();
        });
    }
    // The values of row Y; entry i is column First() + i.
    const uint32_t* Row(int32_t y) {
        auto it = FRows.find(y);
        if (it != FRows.end()) return it->second.get();
        DrawWork(SourcePixelWork * FCount);
        // Every value is read into the row: it is not cleared first.
        std::unique_ptr<uint32_t[]> row(new uint32_t[static_cast<size_t>(FCount)]);
        ReadRow(FSource, y, FFirst, FCount, row.get());
        for (int32_t i = 0; i < FCount; ++i)
            row[static_cast<size_t>(i)] = FConverter.Convert(row[static_cast<size_t>(i)]);
        return FRows.emplace(y, std::move(row)).first->second.get();
    }
    int32_t First() const { return FFirst; }

private:
    const TSurface& FSource;
    ValueConverter FConverter;
    int32_t FFirst, FCount;
    std::map<int32_t, std::unique_ptr<uint32_t[]>> FRows;
};

// The source columns any destination pixel reads; false when there is none.
bool ColumnRange(const AxisMap& columns, int32_t& first, int32_t& last) {
    first = INT32_MAX;
    last = INT32_MIN;
    for (const auto& taps : columns.Taps)
        for (const int32_t t : taps) {
            first = std::min(first, t);
            last = std::max(last, t);
        }
    return first <= last;
}

// One row of a 1:1 copy: Count pixels from column Sx of source row Sy to column Dx of
// destination row Dy, with the conversion the general path makes. Whole bytes move with
// memmove (the fourth byte of 32-bit pixels included, as in the general path's identity), 24 to
// 32 bits writes 0 into the fourth byte.
class RowCopier {
public:
    RowCopier(const TSurface& source, const TSurface& dest)
        : FSource(source), FDest(dest), FConverter(source, dest) {
        const bool sameTable =
            source.ColorCount == dest.ColorCount &&
            std::equal(source.Colors, source.Colors + source.ColorCount, dest.Colors);
        const bool identity =
            source.Layout == dest.Layout && (!LayoutIndexed(source.Layout) || sameTable);
        FBytes = identity && LayoutBits(source.Layout) >= 8 ? LayoutBits(source.Layout) / 8 : 0;
    }

    // Whether 24 to 32 bits writes past the cache (see StreamedCopyBytes).
    void SetStreaming(bool Value) { FStreaming = Value; }

    void Copy(int32_t Sy, int32_t Sx, int32_t Dy, int32_t Dx, int32_t Count) {
        const uint8_t* src = FSource.Row(Sy);
        uint8_t* dst = FDest.Row(Dy);
        if (FBytes != 0) {
            std::memmove(dst + static_cast<size_t>(Dx) * FBytes,
                         src + static_cast<size_t>(Sx) * FBytes,
                         static_cast<size_t>(Count) * FBytes);
        } else if (FSource.Layout == TPixelLayout::Bgr24 && FDest.Layout == TPixelLayout::Bgrx32) {
            Bgr24ToBgrx32Row(src + static_cast<size_t>(Sx) * 3, dst + static_cast<size_t>(Dx) * 4,
                             Count, FStreaming);
        } else if (FSource.Layout == TPixelLayout::Bgrx32 && FDest.Layout == TPixelLayout::Bgr24) {
            src += static_cast<size_t>(Sx) * 4;
            dst += static_cast<size_t>(Dx) * 3;
            for (int32_t i = 0; i < Count; ++i, src += 4, dst += 3) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        } else {
            FLine.resize(static_cast<size_t>(Count));
            ReadRow(FSource, Sy, Sx, Count, FLine.data());
            for (uint32_t& v : FLine)
                v = FConverter.Convert(v);
            WriteRow(FDest, Dy, Dx, Count, FLine.data());
        }
    }

private:
    const TSurface& FSource;
    const TSurface& FDest;
    ValueConverter FConverter;
    size_t FBytes = 0;
    bool FStreaming = false;
    std::vector<uint32_t> FLine;
};

// Copies that write at least this many bytes stream them past the cache: a whole window's worth
// (8 MB at 1920 x 1080) leaves the cache anyway, and streaming saves reading every destination
// line in before it is overwritten, which took as long as the copy itself.
constexpr int64_t StreamedCopyBytes = int64_t{4} << 20;

// A SRCCOPY at 1:1 without mirroring: row copies over the visible spans, inside the source.
// Rows run bottom to top when a surface copies onto itself downwards, so no row is overwritten
// before it is read.
void CopyCore(TDeviceContext& dc, const BlitRect& dest, const BlitRect& from, const TSurface& src) {
    const TSurface& out = dc.Surface();
    RowCopier copier(src, out);
    copier.SetStreaming(int64_t{dest.Width} * dest.Height * 4 >= StreamedCopyBytes);
    const int32_t dx = from.X - dest.X, dy = from.Y - dest.Y;
    const bool upwards = src.Bits == out.Bits && dy < 0;
    for (int32_t k = 0; k < dest.Height; ++k) {
        const int32_t j = upwards ? dest.Height - 1 - k : k;
        const int32_t y = dest.Y + j;
        if (y + dy < 0 || y + dy >= src.Height) continue;
        const int32_t left = std::max(dest.X, -dx);
        const int32_t right = std::min(dest.X + dest.Width, src.Width - dx);
        ForEachVisibleSpan(dc, y, left, right,
                           [&](int32_t a, int32_t b) { copier.Copy(y + dy, a + dx, y, a, b - a); });
    }
}

// Halftone stretching. Along one axis of S source and D destination pixels, destination pixel i
// covers [i S, (i + 1) S) in units of 1 / D source pixel and source pixel k covers
// [k D, (k + 1) D); each source pixel weighs its overlap, and a destination channel is the
// weighted sum over both axes divided by the total weight, rounded to nearest (halves up). Every
// edge is a multiple of gcd(S, D), so weights are kept divided by it: the ratio stays the same.
// The weights are separable: each source row is filtered along x once, when the first
// destination row that needs it is drawn, and destination rows sum those rows along y.

struct HalftoneTap {
    int32_t Index;
    uint32_t Weight;
};

// The taps of one axis: destination pixel J of Count (mirrored when Flip) reads source pixels
// Start + k, only those inside 0 .. Limit - 1. Taps are listed in the order the destination walks
// the source, so the last source pixel of one destination pixel is the first of the next.
class HalftoneAxis {
public:
    HalftoneAxis(int32_t count, int32_t start, int32_t extent, bool flip, int32_t limit)
        : FCount(count), FStart(start), FExtent(extent), FLimit(limit), FFlip(flip),
          FUnit(std::gcd(count, extent)) {}

    // The largest total weight of a destination pixel.
    uint64_t MaxTotal() const { return static_cast<uint64_t>(FExtent / FUnit); }

    // Appends the taps of destination pixel J; returns their total weight (0 when none).
    uint64_t Taps(int64_t j, std::vector<HalftoneTap>& out) const {
        const int64_t d = FCount, s = FExtent;
        const int64_t i = FFlip ? d - 1 - j : j;
        const int64_t from = i * s, to = (i + 1) * s;
        const int64_t first = std::max(from / d, -int64_t{FStart});
        const int64_t last = std::min((to - 1) / d, int64_t{FLimit} - 1 - FStart);
        // A source pixel wholly inside the destination pixel weighs d; only the two at its
        // ends may be cut (a shrink by thousands lists thousands of taps a column).
        const int64_t whole = d / FUnit;
        const int64_t firstCut = from / d, lastCut = (to - 1) / d;
        uint64_t total = 0;
        for (int64_t n = 0; n <= last - first; ++n) {
            const int64_t k = FFlip ? last - n : first + n;
            const int64_t weight =
                k != firstCut && k != lastCut
                    ? whole
                    : (std::min(to, (k + 1) * d) - std::max(from, k * d)) / FUnit;
            out.push_back({static_cast<int32_t>(FStart + k), static_cast<uint32_t>(weight)});
            total += static_cast<uint64_t>(weight);
        }
        return total;
    }

private:
    int32_t FCount, FStart, FExtent, FLimit;
    bool FFlip;
    int32_t FUnit;
};

// The taps of the visible destination columns, their indexes counted from the first source
// column any of them reads, and the runs of neighbouring columns with equal totals (a few: only
// columns cut by the source's edges differ), so that a destination row needs one divider per run.
// When no column reads more than two source pixels (enlarging, or shrinking by less than two),
// every column holds Width taps, the columns with fewer padded with taps of weight 0, so that the
// filter runs an unrolled loop; padding wider columns could cost as much as the widest of them for
// every column.
struct HalftoneColumns {
    struct Run {
        size_t Begin, End;
        uint64_t Total;
    };
    std::vector<HalftoneTap> Taps;
    std::vector<size_t> Ends; // column c reads Taps[c == 0 ? 0 : Ends[c - 1] .. Ends[c] - 1]
    size_t Width = 0;         // the most taps of one column
    std::vector<Run> Runs;    // columns without taps belong to none
    int32_t SourceFirst = INT32_MAX;
    int32_t SourceLast = INT32_MIN;

    HalftoneColumns(const HalftoneAxis& axis, int64_t first, int64_t count) {
        for (size_t c = 0; c < static_cast<size_t>(count); ++c) {
            const size_t begin = Taps.size();
            const uint64_t total = axis.Taps(first + static_cast<int64_t>(c), Taps);
            Ends.push_back(Taps.size());
            Width = std::max(Width, Taps.size() - begin);
            if (total == 0) continue;
            if (!Runs.empty() && Runs.back().End == c && Runs.back().Total == total)
                ++Runs.back().End;
            else
                Runs.push_back({c, c + 1, total});
        }
        if (Taps.empty()) return;
        for (const HalftoneTap& t : Taps) {
            SourceFirst = std::min(SourceFirst, t.Index);
            SourceLast = std::max(SourceLast, t.Index);
        }
        for (HalftoneTap& t : Taps)
            t.Index -= SourceFirst;
        if (Width <= 2) Pad();
    }

private:
    void Pad() {
        std::vector<HalftoneTap> padded(Ends.size() * Width, {0, 0});
        size_t begin = 0;
        for (size_t c = 0; c < Ends.size(); ++c) {
            const size_t end = Ends[c];
            std::copy(Taps.begin() + ptrdiff_t(begin), Taps.begin() + ptrdiff_t(end),
                      padded.begin() + ptrdiff_t(c * Width));
            begin = end;
            Ends[c] = (c + 1) * Width;
        }
        Taps = std::move(padded);
    }
};

// Channel sums of 32 bits, divided by a multiply and a shift: for totals T with 511 T < 2^31,
// (2 V + T) / 2T is exact for every V <= 255 T, as 2 V + T stays below 2^31; the multiplier,
// 2^(31 + l) / 2T rounded up with 2^(l - 1) < 2T <= 2^l, stays below 2^32 for 2T < 2^23.
struct NarrowSums {
    using Row = uint32_t;
    using Pixel = uint32_t;
    static constexpr uint64_t Limit = ((uint64_t{1} << 31) - 1) / 511;
    class Divider {
    public:
        explicit Divider(uint64_t total)
            : FTotal(static_cast<uint32_t>(total)),
              FShift(31 + static_cast<int>(std::bit_width(2 * total - 1))),
              FMagic(
                  static_cast<uint32_t>(((uint64_t{1} << FShift) + 2 * total - 1) / (2 * total))) {}
        uint8_t operator()(Pixel v) const {
            return static_cast<uint8_t>((uint64_t{2 * v + FTotal} * FMagic) >> FShift);
        }

#if defined(__SSE2__)
        // The same rule on four sums a step, each pair of them one 32 x 32 to 64-bit multiply
        // (the shift is at least 32). Returns the sums divided, a multiple of four.
        size_t Vector(const Pixel* Sums, size_t Count, uint8_t* Out) const {
            const __m128i total = _mm_set1_epi32(static_cast<int32_t>(FTotal));
            const __m128i magic = _mm_set1_epi32(static_cast<int32_t>(FMagic));
            const __m128i shift = _mm_cvtsi32_si128(FShift);
            size_t i = 0;
            for (; i + 4 <= Count; i += 4) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sums + i));
                const __m128i x = _mm_add_epi32(_mm_add_epi32(v, v), total);
                const __m128i even = _mm_srl_epi64(_mm_mul_epu32(x, magic), shift);
                const __m128i odd =
                    _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), magic), shift);
                const __m128i words = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
                const __m128i bytes =
                    _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
                const auto four = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
                std::memcpy(Out + i, &four, 4);
            }
            return i;
        }

        // The same with AVX2, 32 sums a step: the odd sums' quotients are shifted into the high
        // half of their 64-bit products and blended with the even ones, and four vectors of
        // quotients pack into one 32-byte store.
        __attribute__((target("avx2"))) size_t VectorAvx2(const Pixel* Sums, size_t Count,
                                                          uint8_t* Out) const {
            const __m256i total = _mm256_set1_epi32(static_cast<int32_t>(FTotal));
            const __m256i magic = _mm256_set1_epi32(static_cast<int32_t>(FMagic));
            const __m128i shift = _mm_cvtsi32_si128(FShift);
            const __m128i oddShift = _mm_cvtsi32_si128(FShift - 32);
            // The packs interleave the 128-bit halves; the permute restores the sums' order.
            const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
            size_t i = 0;
            for (; i + 32 <= Count; i += 32) {
                const __m256i low =
                    _mm256_packs_epi32(Quotients(Sums + i, total, magic, shift, oddShift),
                                       Quotients(Sums + i + 8, total, magic, shift, oddShift));
                const __m256i high =
                    _mm256_packs_epi32(Quotients(Sums + i + 16, total, magic, shift, oddShift),
                                       Quotients(Sums + i + 24, total, magic, shift, oddShift));
                const __m256i bytes =
                    _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + i), bytes);
            }
            return i + Vector(Sums + i, Count - i, Out + i);
        }

    private:
        // The quotients of eight sums from At, one in each 32-bit lane.
        __attribute__((target("avx2"))) static __m256i
        Quotients(const Pixel* At, __m256i Total, __m256i Magic, __m128i Shift, __m128i OddShift) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(At));
            const __m256i x = _mm256_add_epi32(_mm256_add_epi32(v, v), Total);
            const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(x, Magic), Shift);
            const __m256i odd =
                _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), Magic), OddShift);
            return _mm256_blend_epi32(even, odd, 0xAA);
        }
#endif

        uint32_t FTotal;
        int FShift;
        uint32_t FMagic;
    };
};

// Sums for totals beyond that (source extents far larger than any surface): 64 bits along x,
// 128 along y, one division per channel.
struct WideSums {
    using Row = uint64_t;
    using Pixel = unsigned __int128;
    class Divider {
    public:
        explicit Divider(uint64_t total) : FTotal(total) {}
        uint8_t operator()(Pixel v) const {
            return static_cast<uint8_t>((2 * v + FTotal) / (Pixel{2} * FTotal));
        }

    private:
        uint64_t FTotal;
    };
};

// The columns' taps as pairs of neighbouring source pixels: column c reads from pixel First[c] on,
// its pairs at Weights[c == 0 ? 0 : Ends[c - 1] .. Ends[c] - 1], each the weight of one pixel in
// the low 16 bits and of the next in the high ones (0 past the column's last pixel). One 16-bit
// multiply-add then weighs two pixels' three channels.
struct HalftonePairs {
    std::vector<int32_t> First;
    std::vector<size_t> Ends;
    std::vector<int32_t> Weights;

    // Empty when a weight reaches 2^15 (source and destination extents both beyond it).
    explicit HalftonePairs(const HalftoneColumns& columns) {
        std::vector<HalftoneTap> taps;
        size_t begin = 0;
        for (const size_t end : columns.Ends) {
            taps.clear();
            for (size_t t = begin; t < end; ++t)
                if (columns.Taps[t].Weight != 0) taps.push_back(columns.Taps[t]);
            begin = end;
            // A mirrored axis lists a column's pixels from its last one.
            if (taps.size() > 1 && taps[0].Index > taps[1].Index)
                std::reverse(taps.begin(), taps.end());
            First.push_back(taps.empty() ? 0 : taps[0].Index);
            for (size_t k = 0; k < taps.size(); k += 2) {
                const uint32_t next = k + 1 < taps.size() ? taps[k + 1].Weight : 0;
                if (taps[k].Weight > 0x7FFF || next > 0x7FFF) {
                    *this = {};
                    return;
                }
                Weights.push_back(static_cast<int32_t>(taps[k].Weight | next << 16));
            }
            Ends.push_back(Weights.size());
        }
    }
    HalftonePairs() = default;
    bool Empty() const { return First.empty(); }
    // Whether every column holds exactly one pair (no column reads more than two pixels).
    bool OnePairEach() const {
        for (size_t c = 0; c < Ends.size(); ++c)
            if (Ends[c] != c + 1) return false;
        return !Empty();
    }
};

#if defined(__SSE2__)
// One column's Count pairs from Pixel on weighed byte by byte, a pixel read only when it weighs:
// its blue, green and red sums at Out[0 .. 2].
void WeighPairsByBytes(const uint8_t* Pixel, const int32_t* Weights, size_t Count, uint32_t* Out) {
    uint32_t sums[3] = {0, 0, 0};
    for (size_t k = 0; k < Count; ++k, Pixel += 6) {
        const auto first = static_cast<uint32_t>(Weights[k]) & 0xFFFF;
        const auto next = static_cast<uint32_t>(Weights[k]) >> 16;
        for (size_t ch = 0; ch < 3; ++ch)
            sums[ch] += first * Pixel[ch] + (next != 0 ? next * Pixel[3 + ch] : 0);
    }
    std::copy(sums, sums + 3, Out);
}

// Filters a row of blue, green, red bytes (Bytes long) through the pairs: the sums of column c at
// Out[3c .. 3c + 2]; a column written by the vector also writes the next column's first value,
// so Out has one value more than the columns. A column whose 16-byte loads would pass the row's
// end is weighed byte by byte, a pixel read only when it weighs.
__attribute__((target("ssse3"))) void FilterPairsSsse3(const uint8_t* Bgr, size_t Bytes,
                                                       const HalftonePairs& Pairs, uint32_t* Out) {
    const __m128i lanes =
        _mm_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128);
    const int32_t* weights = Pairs.Weights.data();
    size_t begin = 0;
    for (size_t c = 0; c < Pairs.First.size(); ++c, Out += 3) {
        const size_t end = Pairs.Ends[c];
        const size_t at = 3 * static_cast<size_t>(Pairs.First[c]);
        if (end == begin || at + 6 * (end - begin - 1) + 16 <= Bytes) {
            __m128i sums = _mm_setzero_si128();
            for (size_t k = begin; k < end; ++k) {
                const __m128i pixels = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bgr + at + 6 * (k - begin))),
                    lanes);
                sums = _mm_add_epi32(sums, _mm_madd_epi16(pixels, _mm_set1_epi32(weights[k])));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), sums);
        } else {
            WeighPairsByBytes(Bgr + at, weights + begin, end - begin, Out);
        }
        begin = end;
    }
}

// FilterPairsSsse3 for pairs that hold one pair a column: one load, shuffle and multiply-add a
// column, without the loop over a column's pairs.
__attribute__((target("ssse3"))) void
FilterOnePairSsse3(const uint8_t* Bgr, size_t Bytes, const HalftonePairs& Pairs, uint32_t* Out) {
    const __m128i lanes =
        _mm_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128);
    const int32_t* weights = Pairs.Weights.data();
    for (size_t c = 0; c < Pairs.First.size(); ++c, Out += 3) {
        const size_t at = 3 * static_cast<size_t>(Pairs.First[c]);
        if (at + 16 > Bytes) {
            WeighPairsByBytes(Bgr + at, weights + c, 1, Out);
            continue;
        }
        const __m128i pixels =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Bgr + at)), lanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out),
                         _mm_madd_epi16(pixels, _mm_set1_epi32(weights[c])));
    }
}

// Sums[i] = W In[i] (Add false) or Sums[i] += W In[i] for Count values, eight lanes a multiply.
__attribute__((target("avx2"))) void WeighRowAvx2(uint32_t* Sums, const uint32_t* In, uint32_t W,
                                                  size_t Count, bool Add) {
    if (Add)
        for (size_t i = 0; i < Count; ++i)
            Sums[i] += W * In[i];
    else
        for (size_t i = 0; i < Count; ++i)
            Sums[i] = W * In[i];
}
#endif

// Source pixels as blue, green, red bytes, from column First on; a 24-bit row is used in place.
class SourceColors {
public:
    SourceColors(const TSurface& source, int32_t first, int32_t last)
        : FSource(source), FFirst(first), FCount(last - first + 1) {
        if (source.Layout != TPixelLayout::Bgr24) {
            FValues.resize(static_cast<size_t>(std::min(FCount, ValuesChunk)));
            FBytes.resize(3 * static_cast<size_t>(FCount));
        }
        // An indexed row's colours are looked up in the palette's bytes, made once.
        if (LayoutIndexed(source.Layout)) {
            FPalette.resize(size_t{3} << LayoutBits(source.Layout));
            for (size_t v = 0; v < FPalette.size() / 3; ++v)
                PutBgr(PixelToColor(source, static_cast<uint32_t>(v)), &FPalette[3 * v]);
        }
    }
    const uint8_t* Row(int32_t y) {
        if (FSource.Layout == TPixelLayout::Bgr24) return FSource.Row(y) + 3 * size_t(FFirst);
        uint8_t* out = FBytes.data();
        const size_t mask = FPalette.empty() ? 0 : FPalette.size() / 3 - 1;
        for (int32_t x = 0; x < FCount; x += ValuesChunk) {
            const int32_t count = std::min(ValuesChunk, FCount - x);
            ReadRow(FSource, y, FFirst + x, count, FValues.data());
            const uint32_t* v = FValues.data();
            if (!FPalette.empty())
                for (int32_t i = 0; i < count; ++i, out += 3)
                    std::memcpy(out, &FPalette[3 * (v[i] & mask)], 3);
            else
                for (int32_t i = 0; i < count; ++i, out += 3)
                    PutBgr(PixelToColor(FSource, v[i]), out);
        }
        return FBytes.data();
    }
    // The bytes a row holds from column First on.
    size_t Bytes() const { return 3 * static_cast<size_t>(FCount); }

private:
    // A row's pixel values are read this many at a time.
    static constexpr int32_t ValuesChunk = 4096;

    static void PutBgr(COLORREF c, uint8_t* Out) {
        Out[0] = static_cast<uint8_t>(c >> 16);
        Out[1] = static_cast<uint8_t>(c >> 8);
        Out[2] = static_cast<uint8_t>(c);
    }

    const TSurface& FSource;
    int32_t FFirst, FCount;
    std::vector<uint32_t> FValues;
    std::vector<uint8_t> FBytes;
    std::vector<uint8_t> FPalette; // blue, green, red of each index, for an indexed layout
};

struct HalftoneJob {
    TDeviceContext& Dc;
    const TSurface& Source;
    uint8_t Code;
    TRect Visible; // the destination pixels on the surface
    int32_t DestY; // the destination rectangle's top row
    const HalftoneAxis& Rows;
    const HalftoneColumns& Columns;
    const HalftonePairs& Pairs; // empty when the columns are filtered tap by tap
};

template <class SumsT> class HalftoneDrawer {
    using Row = typename SumsT::Row;
    using Pixel = typename SumsT::Pixel;
    static constexpr bool Narrow = std::is_same_v<SumsT, NarrowSums>;

public:
    explicit HalftoneDrawer(const HalftoneJob& job)
        : FJob(job), FOut(job.Dc.Surface()),
          FSource(job.Source, job.Columns.SourceFirst, job.Columns.SourceLast),
          FWidth(static_cast<size_t>(job.Visible.Width())), FMapper(FOut),
          FPattern(MakeBrushPaint(job.Dc, job.Dc.Brush, true)) {
        // One value more for the vector filter's last store.
        for (CachedRow& slot : FCache)
            slot.Values.resize(3 * FWidth + 1);
        FPixels.resize(3 * FWidth);
        FBgr.resize(3 * FWidth);
        if constexpr (Narrow) FOnePairEach = job.Pairs.OnePairEach();
        if constexpr (Narrow) FCopiedColumns = GdiVectorHalftone && OneToOne(job.Columns);
    }

    void Draw() {
        for (int32_t y = FJob.Visible.Top; y < FJob.Visible.Bottom; ++y) {
            FRowTaps.clear();
            const uint64_t total = FJob.Rows.Taps(int64_t{y} - FJob.DestY, FRowTaps);
            if (total == 0) continue;
            // A source narrower than the destination, many of whose rows make a destination row,
            // is summed along y first: filtering each of its rows first would read each source
            // pixel again for every destination column it widens into.
            FColumnsLast = FRowTaps.size() > 2 && FSource.Bytes() < 3 * FWidth;
            const int64_t rows = std::ssize(FRowTaps);
            if (DrawWork(FColumnsLast ? rows * (SourcePixelWork + 3) *
                                                static_cast<int64_t>(FSource.Bytes() / 3) +
                                            3 * std::ssize(FJob.Columns.Taps)
                                      : rows * 3 * static_cast<int64_t>(FWidth)))
                return;
            // Every source row is filtered before the destination row is written, even where
            // the clip region hides the whole row: a surface stretched onto itself reads each
            // source row before the rows drawn after it can change it.
            SumRows(total);
            ForEachVisibleSpan(FJob.Dc, y, FJob.Visible.Left, FJob.Visible.Right,
                               [&](int32_t a, int32_t b) { WriteSpan(y, a, b); });
        }
    }

private:
    struct CachedRow {
        int32_t Index = -1;
        std::vector<Row> Values;
    };

    // Source row Y filtered along x: blue, green and red sums per visible column. The two rows
    // filtered last are kept; the destination rows walk the source in one direction, so a row
    // shared by two destination rows is the last one the first of them filtered.
    const Row* Filtered(int32_t y) {
        for (const CachedRow& slot : FCache)
            if (slot.Index == y) return slot.Values.data();
        CachedRow& slot = FCache[FNextSlot];
        FNextSlot ^= 1;
        slot.Index = y;
        DrawWork(SourcePixelWork * static_cast<int64_t>(FSource.Bytes() / 3) +
                 3 * std::ssize(FJob.Columns.Taps));
        const uint8_t* bgr = FSource.Row(y);
        if (FCopiedColumns) {
            // Each column is its source pixel with weight 1: the filter only widens the bytes.
            std::copy(bgr, bgr + 3 * FWidth, slot.Values.data());
            return slot.Values.data();
        }
#if defined(__SSE2__)
        if constexpr (Narrow)
            if (!FJob.Pairs.Empty()) {
                if (FOnePairEach)
                    FilterOnePairSsse3(bgr, FSource.Bytes(), FJob.Pairs, slot.Values.data());
                else
                    FilterPairsSsse3(bgr, FSource.Bytes(), FJob.Pairs, slot.Values.data());
                return slot.Values.data();
            }
#endif
        // Most stretches read one or two source pixels per column: their loops are unrolled.
        switch (FJob.Columns.Width) {
        case 1:
            FilterRow<1>(bgr, slot.Values.data());
            break;
        case 2:
            FilterRow<2>(bgr, slot.Values.data());
            break;
        default:
            FilterRow<0>(bgr, slot.Values.data());
        }
        return slot.Values.data();
    }

    // Whether every visible column is the source pixel it lies on, the next column the next pixel.
    static bool OneToOne(const HalftoneColumns& columns) {
        if (columns.Width != 1) return false;
        for (size_t c = 0; c < columns.Taps.size(); ++c)
            if (columns.Taps[c].Index != static_cast<int32_t>(c) || columns.Taps[c].Weight != 1)
                return false;
        return true;
    }

    // Filters with TapCount taps per column, or with each column's own count when it is 0.
    template <size_t TapCount, class In, class Out> void FilterRow(const In* bgr, Out* out) const {
        const HalftoneColumns& columns = FJob.Columns;
        const HalftoneTap* tap = columns.Taps.data();
        for (size_t c = 0; c < FWidth; ++c, out += 3) {
            const HalftoneTap* end =
                TapCount != 0 ? tap + TapCount : columns.Taps.data() + columns.Ends[c];
            Out b = 0, g = 0, r = 0;
            for (; tap != end; ++tap) {
                const In* p = bgr + 3 * size_t(tap->Index);
                const Out w = tap->Weight;
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
            }
            out[0] = b;
            out[1] = g;
            out[2] = r;
        }
    }

    // The filtered rows weighted along y and divided by the total weights: the blue, green and
    // red bytes of the visible columns that have taps.
    void SumRows(uint64_t rowTotal) {
        const Pixel* sums = FPixels.data();
        bool weighed = true;
        if constexpr (Narrow)
            if (FRowTaps.size() == 1 && GdiVectorHalftone) {
                // One source row: its weight is the row total, which the division cancels.
                sums = Filtered(FRowTaps[0].Index);
                rowTotal = 1;
                weighed = false;
            }
        if (weighed && FColumnsLast)
            SumColumnsLast();
        else if (weighed)
            WeighRows();
        uint8_t* bgr = FBgr.data();
        for (const HalftoneColumns::Run& run : FJob.Columns.Runs) {
            const typename SumsT::Divider divide(run.Total * rowTotal);
            const size_t end = 3 * run.End;
            size_t i = 3 * run.Begin;
#if defined(__SSE2__)
            static const bool avx2 = __builtin_cpu_supports("avx2");
            if constexpr (Narrow)
                if (GdiVectorHalftone)
                    i += avx2 ? divide.VectorAvx2(sums + i, end - i, bgr + i)
                              : divide.Vector(sums + i, end - i, bgr + i);
#endif
            for (; i < end; ++i)
                bgr[i] = divide(sums[i]);
        }
    }

    // FPixels: the source rows of FRowTaps summed along y, each times its weight, then filtered;
    // the sums are those of WeighRows, in another order.
    void SumColumnsLast() {
        const size_t count = FSource.Bytes();
        FColumnSums.assign(count, 0);
        for (const HalftoneTap& t : FRowTaps) {
            const uint8_t* bgr = FSource.Row(t.Index);
            const Pixel w = t.Weight;
            for (size_t i = 0; i < count; ++i)
                FColumnSums[i] += w * bgr[i];
        }
        switch (FJob.Columns.Width) {
        case 1:
            FilterRow<1>(FColumnSums.data(), FPixels.data());
            break;
        case 2:
            FilterRow<2>(FColumnSums.data(), FPixels.data());
            break;
        default:
            FilterRow<0>(FColumnSums.data(), FPixels.data());
        }
    }

    // FPixels: the sums of the filtered rows of FRowTaps, each times its weight.
    void WeighRows() {
        Pixel* sums = FPixels.data();
        const size_t count = 3 * FWidth;
        for (size_t t = 0; t < FRowTaps.size(); ++t) {
            const Pixel w = FRowTaps[t].Weight;
            const Row* in = Filtered(FRowTaps[t].Index);
#if defined(__SSE2__)
            static const bool avx2 = __builtin_cpu_supports("avx2");
            if constexpr (Narrow)
                if (GdiVectorHalftone && avx2) {
                    WeighRowAvx2(sums, in, w, count, t != 0);
                    continue;
                }
#endif
            if (t == 0)
                for (size_t i = 0; i < count; ++i)
                    sums[i] = w * in[i];
            else
                for (size_t i = 0; i < count; ++i)
                    sums[i] += w * in[i];
        }
    }

    // Calls Fn(From, To, Bgr) for the stretches of A .. B - 1 whose columns have taps, Bgr
    // pointing at the bytes of column From.
    template <class Fn> void ForEachRun(int32_t a, int32_t b, Fn&& fn) const {
        for (const HalftoneColumns::Run& run : FJob.Columns.Runs) {
            const int64_t from = std::max<int64_t>(a, FJob.Visible.Left + int64_t(run.Begin));
            const int64_t to = std::min<int64_t>(b, FJob.Visible.Left + int64_t(run.End));
            if (from < to)
                fn(static_cast<int32_t>(from), static_cast<int32_t>(to),
                   FBgr.data() + 3 * size_t(from - FJob.Visible.Left));
        }
    }

    void WriteSpan(int32_t y, int32_t a, int32_t b) {
        const bool bgr24 = FOut.Layout == TPixelLayout::Bgr24;
        const bool direct = bgr24 || FOut.Layout == TPixelLayout::Bgrx32;
        if (direct && FJob.Code == 0xCC) {
            // The bytes a pixel value of these layouts holds, 0 in the fourth.
            uint8_t* row = FOut.Row(y);
            ForEachRun(a, b, [&](int32_t from, int32_t to, const uint8_t* bgr) {
                if (bgr24) {
                    std::memcpy(row + 3 * size_t(from), bgr, 3 * size_t(to - from));
                    return;
                }
                Bgr24ToBgrx32Row(bgr, row + 4 * size_t(from), to - from);
            });
            return;
        }
        const uint32_t mask = LayoutColorMask(FOut.Layout);
        FLine.resize(static_cast<size_t>(b - a));
        ReadRow(FOut, y, a, b - a, FLine.data());
        ForEachRun(a, b, [&](int32_t from, int32_t to, const uint8_t* bgr) {
            for (int32_t x = from; x < to; ++x, bgr += 3) {
                const uint32_t s =
                    direct ? uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0]
                           : FMapper.Map(static_cast<COLORREF>(RGB(bgr[2], bgr[1], bgr[0])));
                uint32_t& d = FLine[static_cast<size_t>(x - a)];
                d = FJob.Code == 0xCC ? s : Mix3(FJob.Code, PatternAt(FPattern, x, y), s, d) & mask;
            }
        });
        WriteRow(FOut, y, a, b - a, FLine.data());
    }

    const HalftoneJob& FJob;
    const TSurface& FOut;
    SourceColors FSource;
    size_t FWidth;
    TColorMapper FMapper;
    TBrushPaint FPattern;
    CachedRow FCache[2];
    int FNextSlot = 0;
    bool FOnePairEach = false;
    bool FCopiedColumns = false;
    std::vector<HalftoneTap> FRowTaps;
    bool FColumnsLast = false;
    std::vector<Pixel> FColumnSums;
    std::vector<Pixel> FPixels;
    std::vector<uint8_t> FBgr;
    std::vector<uint32_t> FLine;
};

} // namespace

// The columns of the last halftone stretch made on a device context, and their pairs: a picture
// drawn in bands on one context stretches the same columns in every band, and a shrink by
// thousands lists millions of taps (a one-bit picture of 1,048,576 x 7 shrunk onto 8000 columns
// worked them out again in each of 32 bands, most of the drawing's time).
struct platform::detail::THalftoneMemo {
    int32_t DestWidth, FromX, FromWidth, SourceWidth;
    bool Flip;
    int64_t First, Count;
    HalftoneColumns Columns;
    std::optional<HalftonePairs> Pairs; // made when a narrow drawer first asks

    bool Matches(int32_t destWidth, int32_t fromX, int32_t fromWidth, bool flip,
                 int32_t sourceWidth, int64_t first, int64_t count) const {
        return DestWidth == destWidth && FromX == fromX && FromWidth == fromWidth && Flip == flip &&
               SourceWidth == sourceWidth && First == first && Count == count;
    }
};

namespace {

void HalftoneCore(TDeviceContext& dc, const BlitRect& dest, const BlitRect& from,
                  const TSurface& src, uint8_t code) {
    const TSurface& out = dc.Surface();
    const TRect visible{
        std::max(dest.X, 0), std::max(dest.Y, 0),
        static_cast<int32_t>(std::min<int64_t>(int64_t{dest.X} + dest.Width, out.Width)),
        static_cast<int32_t>(std::min<int64_t>(int64_t{dest.Y} + dest.Height, out.Height))};
    if (visible.IsEmpty()) return;
    const bool flip = dest.FlipX != from.FlipX;
    const HalftoneAxis columnAxis(dest.Width, from.X, from.Width, flip, src.Width);
    const HalftoneAxis rowAxis(dest.Height, from.Y, from.Height, dest.FlipY != from.FlipY,
                               src.Height);
    const int64_t first = int64_t{visible.Left} - dest.X;
    std::shared_ptr<THalftoneMemo>& memo = dc.HalftoneMemo;
    if (memo == nullptr ||
        !memo->Matches(dest.Width, from.X, from.Width, flip, src.Width, first, visible.Width()))
        memo = std::make_shared<THalftoneMemo>(
            THalftoneMemo{dest.Width, from.X, from.Width, src.Width, flip, first, visible.Width(),
                          HalftoneColumns(columnAxis, first, visible.Width()), std::nullopt});
    const HalftoneColumns& columns = memo->Columns;
    if (columns.Taps.empty()) return;
    static const HalftonePairs none;
    if (columnAxis.MaxTotal() * rowAxis.MaxTotal() <= NarrowSums::Limit) {
#if defined(__SSE2__)
        static const bool ssse3 = __builtin_cpu_supports("ssse3");
        if (GdiVectorHalftone && ssse3 && !memo->Pairs) memo->Pairs.emplace(columns);
#endif
        const HalftonePairs& pairs = GdiVectorHalftone && memo->Pairs ? *memo->Pairs : none;
        HalftoneDrawer<NarrowSums>({dc, src, code, visible, dest.Y, rowAxis, columns, pairs})
            .Draw();
    } else {
        HalftoneDrawer<WideSums>({dc, src, code, visible, dest.Y, rowAxis, columns, none}).Draw();
    }
}

bool StretchCore(TDeviceContext& dc, int32_t x, int32_t y, int32_t w, int32_t h,
                 const TSurface* src, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                 uint32_t rop) {
    const uint8_t code = Rop3Code(rop);
    const bool usesSource = Rop3UsesSource(code);
    if (usesSource && src == nullptr) return false;
    const std::optional<BlitRect> mirroredDest = Normalize(x, y, w, h);
    if (!mirroredDest) return false;
    const BlitRect dest = *mirroredDest;
    const std::optional<BlitRect> mirroredFrom =
        usesSource ? Normalize(sx, sy, sw, sh) : BlitRect{0, 0, dest.Width, dest.Height};
    if (!mirroredFrom) return false;
    const BlitRect from = *mirroredFrom;
    if (dest.Width == 0 || dest.Height == 0 || from.Width == 0 || from.Height == 0) return true;
    const TSurface& out = dc.Surface();
    if (out.Empty() || (usesSource && src->Empty())) return true;

    if (GdiFastCopies && code == 0xCC && !dest.FlipX && !dest.FlipY && !from.FlipX && !from.FlipY &&
        dest.Width == from.Width && dest.Height == from.Height) {
        CopyCore(dc, dest, from, *src);
        return true;
    }
    const int32_t mode = dc.StretchMode;
    if (usesSource && mode == HALFTONE) {
        HalftoneCore(dc, dest, from, *src, code);
        return true;
    }
    const AxisMap columns =
        MapAxis(dest.X, dest.Width, out.Width, from.X, from.Width, dest.FlipX != from.FlipX, mode,
                usesSource ? src->Width : INT32_MAX);
    const AxisMap rows =
        MapAxis(dest.Y, dest.Height, out.Height, from.Y, from.Height, dest.FlipY != from.FlipY,
                mode, usesSource ? src->Height : INT32_MAX);
    // The destination's columns on the surface.
    const int32_t left = dest.X + columns.First;
    const auto right = static_cast<int32_t>(left + std::ssize(columns.Taps));
    int32_t first = 0, last = 0;
    if (usesSource && !ColumnRange(columns, first, last)) return true;
    std::optional<SourceRows> source;
    if (usesSource) source.emplace(*src, out, first, last);
    const TBrushPaint pattern = MakeBrushPaint(dc, dc.Brush, true);
    const uint32_t mask = LayoutColorMask(out.Layout);
    const bool whiteOnBlack = mode == WHITEONBLACK;

    // The source value of each visible column for the rows of the destination row: the source
    // rows it reads combined first, then the columns each column reads, so that every source
    // pixel is read once for the destination rows that share those rows (a shrink by hundreds
    // read each source pixel once for every destination pixel it made), whatever the mode.
    std::vector<uint32_t> line, combined, values(usesSource ? columns.Taps.size() : 0);
    const std::vector<int32_t>* valuesRows = nullptr;
    for (size_t j = 0; j < rows.Taps.size(); ++j) {
        const auto dy = static_cast<int32_t>(dest.Y + rows.First + static_cast<int64_t>(j));
        const auto& ys = rows.Taps[j];
        if (usesSource) {
            if (ys.empty()) continue;
            if (valuesRows == nullptr || *valuesRows != ys) {
                source->Keep(ys);
                const uint32_t* in = source->Row(ys[0]);
                const auto count = static_cast<size_t>(last - first + 1);
                if (ys.size() > 1) {
                    combined.assign(in, in + count);
                    for (size_t t = 1; t < ys.size(); ++t) {
                        in = source->Row(ys[t]);
                        for (size_t k = 0; k < count; ++k)
                            combined[k] = whiteOnBlack ? combined[k] | in[k] : combined[k] & in[k];
                    }
                    in = combined.data();
                }
                int64_t taps = 0;
                for (size_t c = 0; c < values.size(); ++c) {
                    uint32_t v = whiteOnBlack ? 0u : ~0u;
                    for (const int32_t tx : columns.Taps[c])
                        v = whiteOnBlack ? v | in[tx - first] : v & in[tx - first];
                    values[c] = v;
                    taps += std::ssize(columns.Taps[c]);
                }
                if (DrawWork(static_cast<int64_t>((ys.size() - 1) * count) + taps)) return true;
                valuesRows = &ys;
            }
        }
        ForEachVisibleSpan(dc, dy, left, right, [&](int32_t a, int32_t b) {
            line.resize(static_cast<size_t>(b - a));
            ReadRow(out, dy, a, b - a, line.data());
            for (int32_t dx = a; dx < b; ++dx) {
                uint32_t& d = line[static_cast<size_t>(dx - a)];
                uint32_t s = 0;
                if (usesSource) {
                    const auto c = static_cast<size_t>(dx - left);
                    if (columns.Taps[c].empty()) continue;
                    s = values[c];
                }
                d = code == 0xCC ? s : Mix3(code, PatternAt(pattern, dx, dy), s, d) & mask;
            }
            WriteRow(out, dy, a, b - a, line.data());
        });
    }
    return true;
}

// A surface over a device-independent bitmap in the caller's memory; false for a header the
// drawing code does not know.
bool DibSurface(const BITMAPINFO* info, const void* bits, TSurface& surface,
                std::vector<TRGBQuad>& colors) {
    if (info == nullptr || bits == nullptr) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN || h.biPlanes != 1)
        return false;
    const auto* extra = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    bool is565 = false;
    if (h.biCompression == BI_BITFIELDS) {
        if (h.biBitCount != 16 && h.biBitCount != 32) return false;
        uint32_t masks[3];
        std::copy(reinterpret_cast<const uint32_t*>(extra),
                  reinterpret_cast<const uint32_t*>(extra) + 3, masks);
        const bool m555 = masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x1F;
        is565 = masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x1F;
        const bool m888 = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
        if (!((h.biBitCount == 16 && (m555 || is565)) || (h.biBitCount == 32 && m888)))
            return false;
    } else if (h.biCompression != BI_RGB) {
        return false;
    }
    TPixelLayout layout;
    if (!LayoutForBits(h.biBitCount, is565, layout)) return false;
    const int64_t stride = (int64_t{h.biWidth} * h.biBitCount + 31) / 32 * 4;
    if (stride > INT32_MAX) return false;
    if (LayoutIndexed(layout)) {
        const uint32_t limit = 1u << h.biBitCount;
        const uint32_t count = h.biClrUsed == 0 ? limit : std::min(h.biClrUsed, limit);
        const auto* table = reinterpret_cast<const TRGBQuad*>(extra);
        colors.assign(table, table + count);
    }
    surface = {const_cast<uint8_t*>(static_cast<const uint8_t*>(bits)),
               h.biWidth,
               h.biHeight < 0 ? -h.biHeight : h.biHeight,
               static_cast<int32_t>(stride),
               h.biHeight > 0,
               layout,
               colors.data(),
               static_cast<int32_t>(colors.size())};
    return true;
}

} // namespace

bool BitBlt(HDC Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, HDC Source, int32_t SrcX,
            int32_t SrcY, uint32_t Rop) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dest);
    if (dc == nullptr) return false;
    const TDeviceContext* source = Lookup<TDeviceContext>(Source);
    if (Source != nullptr && source == nullptr) return false;
    // A plain copy keeps the destination's stretch mode out of the way.
    const int32_t mode = dc->StretchMode;
    dc->StretchMode = COLORONCOLOR;
    const bool ok = StretchCore(*dc, X, Y, Width, Height, source ? &source->Surface() : nullptr,
                                SrcX, SrcY, Width, Height, Rop);
    dc->StretchMode = mode;
    return ok;
}

bool StretchBlt(HDC Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, HDC Source,
                int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight, uint32_t Rop) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dest);
    if (dc == nullptr) return false;
    const TDeviceContext* source = Lookup<TDeviceContext>(Source);
    if (Source != nullptr && source == nullptr) return false;
    return StretchCore(*dc, X, Y, Width, Height, source ? &source->Surface() : nullptr, SrcX, SrcY,
                       SrcWidth, SrcHeight, Rop);
}

namespace {

// One premultiplied source pixel over a destination colour.
COLORREF BlendOver(uint32_t Source, COLORREF Dest, uint32_t Constant, bool SourceAlpha) {
    const uint32_t alpha = SourceAlpha ? (Source >> 24) * Constant / 255 : Constant;
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
        // Source bytes are blue, green, red; a COLORREF holds red, green, blue.
        const uint32_t s = (Source >> (16 - shift) & 0xFF) * Constant / 255;
        const uint32_t d = Dest >> shift & 0xFF;
        out |= std::min<uint32_t>(s + d * (255 - alpha) / 255, 255) << shift;
    }
    return out;
}

} // namespace

bool AlphaBlend(HDC Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, HDC Source,
                int32_t SrcX, int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight,
                BLENDFUNCTION Blend) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dest);
    const TDeviceContext* source = Lookup<TDeviceContext>(Source);
    if (dc == nullptr || source == nullptr || Blend.BlendOp != AC_SRC_OVER) return false;
    const TSurface& src = source->Surface();
    if (Width <= 0 || Height <= 0 || SrcWidth <= 0 || SrcHeight <= 0 || SrcX < 0 || SrcY < 0 ||
        SrcX + SrcWidth > src.Width || SrcY + SrcHeight > src.Height)
        return false;
    const bool sourceAlpha = (Blend.AlphaFormat & AC_SRC_ALPHA) != 0;
    if (sourceAlpha && src.Layout != TPixelLayout::Bgrx32) return false;
    const TSurface& dst = dc->Surface();
    for (int32_t row = 0; row < Height; ++row) {
        const int32_t sy = SrcY + static_cast<int32_t>(int64_t{row} * SrcHeight / Height);
        ForEachVisibleSpan(*dc, Y + row, X, X + Width, [&](int32_t X0, int32_t X1) {
            for (int32_t x = X0; x < X1; ++x) {
                const int32_t sx = SrcX + static_cast<int32_t>(int64_t{x - X} * SrcWidth / Width);
                uint32_t s = ReadPixel(src, sx, sy);
                if (!sourceAlpha) { // the colour as blue, green, red bytes
                    const COLORREF c = PixelToColor(src, s);
                    s = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
                }
                const COLORREF d = PixelToColor(dst, ReadPixel(dst, x, Y + row));
                WritePixel(
                    dst, x, Y + row,
                    ColorToPixel(dst, BlendOver(s, d, Blend.SourceConstantAlpha, sourceAlpha)));
            }
        });
    }
    return true;
}

bool PatBlt(HDC Dc, int32_t X, int32_t Y, int32_t Width, int32_t Height, uint32_t Rop) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Rop3UsesSource(Rop3Code(Rop))) return false;
    // Pattern fills take a negative extent as the rectangle on the other side of X (or Y).
    const int32_t left = Width < 0 ? X + Width : X;
    const int32_t top = Height < 0 ? Y + Height : Y;
    return StretchCore(*dc, left, top, Width < 0 ? -Width : Width, Height < 0 ? -Height : Height,
                       nullptr, 0, 0, 0, 0, Rop);
}

int32_t StretchDIBits(HDC Dc, int32_t X, int32_t Y, int32_t Width, int32_t Height, int32_t SrcX,
                      int32_t SrcY, int32_t SrcWidth, int32_t SrcHeight, const void* Bits,
                      const BITMAPINFO* Info, uint32_t Usage, uint32_t Rop) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    TSurface surface;
    std::vector<TRGBQuad> colors;
    if (dc == nullptr || Usage != DIB_RGB_COLORS || !DibSurface(Info, Bits, surface, colors))
        return 0;
    if (surface.BottomUp) {
        // Rows are counted from the bottom of the stored picture: turn the source rectangle
        // into one counted from the top, keeping its direction.
        const std::optional<BlitRect> r = Normalize(SrcX, SrcY, SrcWidth, SrcHeight);
        const int64_t top = r ? int64_t{surface.Height} - r->Y - r->Height : 0;
        const int64_t first = r && r->FlipY ? top + r->Height - 1 : top;
        if (!r || first < INT32_MIN || first > INT32_MAX || top < INT32_MIN) return 0;
        SrcY = static_cast<int32_t>(first);
        SrcHeight = r->FlipY ? -r->Height : r->Height;
    }
    if (!StretchCore(*dc, X, Y, Width, Height, &surface, SrcX, SrcY, SrcWidth, SrcHeight, Rop))
        return 0;
    return Height < 0 ? -Height : Height;
}

bool GradientFill(HDC Dc, const TRIVERTEX* Vertices, uint32_t VertexCount, const void* Mesh,
                  uint32_t MeshCount, uint32_t Mode) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Vertices == nullptr || Mesh == nullptr ||
        (Mode != GRADIENT_FILL_RECT_H && Mode != GRADIENT_FILL_RECT_V))
        return false;
    const auto* rects = static_cast<const GRADIENT_RECT*>(Mesh);
    for (uint32_t m = 0; m < MeshCount; ++m)
        if (rects[m].UpperLeft >= VertexCount || rects[m].LowerRight >= VertexCount) return false;
    const TSurface& out = dc->Surface();
    const bool alphaByte = out.Layout == TPixelLayout::Bgrx32;
    TColorMapper mapper(out);
    std::vector<uint32_t> line;
    for (uint32_t m = 0; m < MeshCount; ++m) {
        const TRIVERTEX& v0 = Vertices[rects[m].UpperLeft];
        const TRIVERTEX& v1 = Vertices[rects[m].LowerRight];
        const bool vertical = Mode == GRADIENT_FILL_RECT_V;
        const int64_t from = vertical ? v0.y : v0.x;
        const int64_t span = (vertical ? v1.y : v1.x) - from;
        // Channel c at position p: c0 + (c1 - c0) (p - p0) / (p1 - p0), the high byte drawn.
        auto valueAt = [&](int64_t p) {
            auto channel = [&](uint16_t c0, uint16_t c1) {
                const int64_t c = span == 0 ? c0 : c0 + (int64_t{c1} - c0) * (p - from) / span;
                return static_cast<uint8_t>(c >> 8);
            };
            uint32_t v = mapper.Map(static_cast<COLORREF>(RGB(
                channel(v0.Red, v1.Red), channel(v0.Green, v1.Green), channel(v0.Blue, v1.Blue))));
            if (alphaByte) v |= static_cast<uint32_t>(channel(v0.Alpha, v1.Alpha)) << 24;
            return v;
        };
        const int32_t left = std::min(v0.x, v1.x), right = std::max(v0.x, v1.x);
        const int32_t top = std::min(v0.y, v1.y), bottom = std::max(v0.y, v1.y);
        for (int32_t y = top; y < bottom; ++y)
            ForEachVisibleSpan(*dc, y, left, right, [&](int32_t a, int32_t b) {
                line.resize(static_cast<size_t>(b - a));
                for (int32_t x = a; x < b; ++x)
                    line[static_cast<size_t>(x - a)] = valueAt(vertical ? y : x);
                WriteRow(out, y, a, b - a, line.data());
            });
    }
    return true;
}
