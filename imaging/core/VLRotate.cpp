// Exact quarter turns and mirrors of every pixel format, and the nearest-neighbour rotation of a
// bitmap by any angle.
#include "imaging/core/VLRotate.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

using enum TVLPixelFormat;
using imaging_core::detail::TAccessScope;
using imaging_core::detail::TProgressReporter;

namespace {

// One pixel of N bytes.
template <int N> void CopyPixel(uint8_t* Dst, const uint8_t* Src) {
    std::memcpy(Dst, Src, N);
}

// Maps every row of Bitmap for the length of a pass; released on exit.
class TMappedRows {
public:
    explicit TMappedRows(TVLBitmap& Bitmap) : FBitmap(Bitmap), FRows(Bitmap.GetHeight()) {
        for (int32_t r = 0; r < Bitmap.GetHeight(); ++r)
            FRows[r] = Bitmap.MapScanline(r);
    }
    ~TMappedRows() { FBitmap.UnmapAllScanlines(); }
    TMappedRows(const TMappedRows&) = delete;
    TMappedRows& operator=(const TMappedRows&) = delete;
    const uint8_t* operator[](int32_t Row) const { return FRows[Row]; }

private:
    TVLBitmap& FBitmap;
    std::vector<const uint8_t*> FRows;
};

// The tiles a transposing turn copies at a time: TurnTile destination rows by TurnTileColumns
// destination columns (source rows), each source row read over TurnTile pixels and each
// destination row written over TurnTileColumns pixels, a few whole cache lines either way.
constexpr int32_t TurnTile = 64;
constexpr int32_t TurnTileColumns = 64;

// What a transposing turn reads: for each destination column x, the source row it comes from.
struct TTransposeSource {
    std::vector<const uint8_t*> RowOfColumn;
    int32_t SourceWidth = 0;
    bool MirrorX = false;
    // The source column of destination row Y.
    int32_t ColumnOf(int32_t Y) const { return MirrorX ? SourceWidth - 1 - Y : Y; }
};

// How many bytes a pixel of N bytes is read as inside a run of pixels: 3- and 6-byte pixels as
// one 4- or 8-byte word whose spare bytes come from the next pixel of the run.
template <int N> constexpr size_t WideBytes = N == 3 ? 4 : N == 6 ? 8 : N;

// Column X of a buffer from the run of Count N-byte pixels at Run, pixel k of the run into the
// buffer row Step * k bytes after Column (the column's byte in the first row). A pixel but the
// last is written as a word of WideBytes<N> bytes, whose spare bytes land where column X + 1 goes.
template <int N>
void RunDownColumn(const uint8_t* Run, int32_t Count, uint8_t* Column, ptrdiff_t Step) {
    for (int32_t k = 1; k < Count; ++k, Run += N, Column += Step)
        std::memcpy(Column, Run, WideBytes<N>);
    std::memcpy(Column, Run, N);
}

// The bytes of a buffer row past a tile's pixels, for the spare bytes of the last column's words.
constexpr size_t TurnTilePadding = 16;

// How many source rows ahead of the one being read a band fetches.
constexpr int32_t TurnFetchAhead = 8;

// Destination rows First .. Last - 1 (at most TurnTile of them, Rows[0] the first) of a
// transposing turn of N-byte pixels, a tile of TurnTileColumns columns at a time. Each source
// row's run of the band's pixels is read in order and written down a column of a buffer whose
// rows are then copied whole, so that the destination is written in whole cache lines, one row
// after another. Reading a column of the tile instead (a pixel of each source row in turn) makes
// nearly every read a cache miss: source rows a multiple of 4 KiB long all fall into the same few
// sets of the level-one cache.
template <int N>
void TransposeBand(const TTransposeSource& S, int32_t First, int32_t Last, uint8_t* const* Rows) {
    const auto width = static_cast<int32_t>(S.RowOfColumn.size());
    const int32_t count = Last - First;
    // A little longer than a tile's row, so that a buffer column also spreads over the cache's
    // sets.
    constexpr size_t stride = TurnTileColumns * N + TurnTilePadding;
    alignas(64) uint8_t buffer[TurnTile * stride];
    // Pixel k of the run goes to destination row First + k, or Last - 1 - k when mirrored.
    const size_t from = static_cast<size_t>(std::min(S.ColumnOf(First), S.ColumnOf(Last - 1))) * N;
    const size_t runBytes = static_cast<size_t>(count) * N;
    uint8_t* const firstRow = S.MirrorX ? buffer + (count - 1) * stride : buffer;
    const ptrdiff_t step = S.MirrorX ? -static_cast<ptrdiff_t>(stride) : stride;
    // Runs a whole row apart: too far apart for the processor to fetch ahead by itself.
    const auto fetch = [&](int32_t X) {
        const uint8_t* ahead = S.RowOfColumn[std::min(X + TurnFetchAhead, width - 1)] + from;
        for (size_t at = 0; at < runBytes; at += 64)
            __builtin_prefetch(ahead + at);
        __builtin_prefetch(ahead + runBytes - 1);
    };
    for (int32_t x0 = 0; x0 < width; x0 += TurnTileColumns) {
        const int32_t x1 = std::min(x0 + TurnTileColumns, width);
        // Column by column from left to right, so that each column's spare bytes are written
        // over by the next.
        for (int32_t x = x0; x < x1; ++x) {
            fetch(x);
            RunDownColumn<N>(S.RowOfColumn[x] + from, count,
                             firstRow + static_cast<size_t>(x - x0) * N, step);
        }
        const size_t offset = static_cast<size_t>(x0) * N;
        if (x1 - x0 == TurnTileColumns) {
            for (int32_t k = 0; k < count; ++k)
                std::memcpy(Rows[k] + offset, buffer + k * stride, TurnTileColumns * N);
        } else {
            for (int32_t k = 0; k < count; ++k)
                std::memcpy(Rows[k] + offset, buffer + k * stride,
                            static_cast<size_t>(x1 - x0) * N);
        }
    }
}

// The same for 1-bit pixels, eight destination pixels (one byte) at a time; the row's bytes past
// its last pixel become 0.
void TransposeBandBits(const TTransposeSource& S, int32_t First, int32_t Last, uint8_t* const* Rows,
                       int32_t RowLen) {
    const auto width = static_cast<int32_t>(S.RowOfColumn.size());
    const int32_t used = (width + 7) / 8;
    for (int32_t y = First; y < Last; ++y)
        std::memset(Rows[y - First] + used, 0, static_cast<size_t>(RowLen - used));
    for (int32_t x0 = 0; x0 < width; x0 += TurnTile) {
        const int32_t x1 = std::min(x0 + TurnTile, width);
        for (int32_t y = First; y < Last; ++y) {
            const auto sx = static_cast<uint32_t>(S.ColumnOf(y));
            const uint32_t byte = sx >> 3, shift = 7 - (sx & 7);
            uint8_t* d = Rows[y - First];
            for (int32_t x = x0; x < x1; x += 8) {
                uint32_t bits = 0;
                const int32_t end = std::min(x + 8, x1);
                for (int32_t k = x; k < end; ++k)
                    bits |= ((S.RowOfColumn[k][byte] >> shift) & 1u) << (7 - (k - x));
                d[x >> 3] = static_cast<uint8_t>(bits);
            }
        }
    }
}

// Fills Dst (already sized) with Src transposed as T says, in bands of TurnTile destination rows:
// on the library's threads when neither bitmap lies in a temporary file, else one band after
// another, the destination's band mapped and written back. Band(S, First, Last, Rows) fills a
// band.
template <class BandT>
void TransposeRows(TVLBitmap& Src, TVLBitmap& Dst, const TVLPixelTurn& T, const BandT& Band) {
    const int32_t w = Src.GetWidth(), h = Src.GetHeight();
    const int32_t dw = Dst.GetWidth(), dh = Dst.GetHeight();
    const TMappedRows rows(Src);
    TTransposeSource source;
    source.SourceWidth = w;
    source.MirrorX = T.MirrorX;
    source.RowOfColumn.resize(static_cast<size_t>(dw));
    for (int32_t x = 0; x < dw; ++x)
        source.RowOfColumn[x] = rows[T.MirrorY ? h - 1 - x : x];
    const int32_t bands = (dh + TurnTile - 1) / TurnTile;
    if (Src.GetLocation() == TVLLocation::vlFile || Dst.GetLocation() == TVLLocation::vlFile) {
        std::vector<uint8_t*> band(TurnTile);
        for (int32_t b = 0; b < bands; ++b) {
            const int32_t first = b * TurnTile, last = std::min(first + TurnTile, dh);
            for (int32_t y = first; y < last; ++y)
                band[y - first] = Dst.MapScanline(y);
            Band(source, first, last, band.data());
            Dst.UnmapAllScanlines();
        }
        return;
    }
    std::vector<uint8_t*> dstRows(static_cast<size_t>(dh));
    for (int32_t y = 0; y < dh; ++y)
        dstRows[y] = Dst.GetScanline(y);
    RunInBands(bands, 1, [&](int32_t First, int32_t Last) {
        for (int32_t b = First; b < Last; ++b) {
            const int32_t first = b * TurnTile;
            Band(source, first, std::min(first + TurnTile, dh), dstRows.data() + first);
        }
    });
}

// Fills Dst (already sized) with Src turned as T says; N bytes per pixel.
template <int N> void TurnRows(TVLBitmap& Src, TVLBitmap& Dst, const TVLPixelTurn& T) {
    if (T.Transpose) {
        TransposeRows(Src, Dst, T, TransposeBand<N>);
        return;
    }
    const int32_t w = Src.GetWidth(), h = Src.GetHeight();
    const int32_t dw = Dst.GetWidth(), dh = Dst.GetHeight();
    for (int32_t y = 0; y < dh; ++y) {
        const uint8_t* s = Src.GetScanline(T.MirrorY ? h - 1 - y : y);
        uint8_t* d = Dst.GetScanline(y);
        if (!T.MirrorX) {
            std::memcpy(d, s, static_cast<size_t>(w) * N);
            continue;
        }
        for (int32_t x = 0; x < dw; ++x)
            CopyPixel<N>(d + static_cast<size_t>(x) * N, s + static_cast<size_t>(w - 1 - x) * N);
    }
}

void TurnBits(TVLBitmap& Src, TVLBitmap& Dst, const TVLPixelTurn& T) {
    const int32_t w = Src.GetWidth(), h = Src.GetHeight();
    const int32_t dw = Dst.GetWidth(), dh = Dst.GetHeight();
    if (T.Transpose) {
        const int32_t rowLen = Dst.GetRowLen();
        TransposeRows(
            Src, Dst, T,
            [rowLen](const TTransposeSource& S, int32_t First, int32_t Last, uint8_t* const* Rows) {
                TransposeBandBits(S, First, Last, Rows, rowLen);
            });
        return;
    }
    for (int32_t y = 0; y < dh; ++y) {
        const uint8_t* s = Src.GetScanline(T.MirrorY ? h - 1 - y : y);
        uint8_t* d = Dst.GetScanline(y);
        std::memset(d, 0, Dst.GetRowLen());
        for (int32_t x = 0; x < dw; ++x)
            if (GetRowBit(s, static_cast<uint32_t>(T.MirrorX ? w - 1 - x : x)) != 0)
                SetRowBit(d, x, true);
    }
}

using TTurnKernel = void (*)(TVLBitmap&, TVLBitmap&, const TVLPixelTurn&);

TTurnKernel TurnKernelFor(int32_t BitCount) {
    switch (BitCount) {
    case 1:
        return TurnBits;
    case 8:
        return TurnRows<1>;
    case 16:
        return TurnRows<2>;
    case 24:
        return TurnRows<3>;
    case 32:
        return TurnRows<4>;
    case 48:
        return TurnRows<6>;
    default:
        return nullptr;
    }
}

// Fills Dest, allocated at the turned size in Source's format, with Source turned.
bool TurnInto(TVLBitmap& Source, TVLBitmap& Dest, const TVLPixelTurn& Turn) {
    const TTurnKernel kernel = TurnKernelFor(Source.GetBitCount());
    if (kernel == nullptr) return false;
    TAccessScope readOnly(Source, VLAccessRead);
    TAccessScope writeOnly(Dest, VLAccessWrite);
    kernel(Source, Dest, Turn);
    Dest.UnmapAllScanlines();
    return true;
}

void CopyPixelsInto(TVLBitmap& Source, TVLBitmap& Dest) {
    const auto bytes =
        static_cast<size_t>(AlignedRowLength(Dest.GetWidth(), Dest.GetBitCount(), 8));
    for (int32_t y = 0; y < Dest.GetHeight(); ++y)
        std::memcpy(Dest.GetScanline(y), Source.GetScanline(y), bytes);
    Dest.UnmapAllScanlines();
    Source.UnmapAllScanlines();
}

// The quarter turn of a whole multiple of 90 degrees (R = Trunc(Angle) mod 360, sign kept).
TVLPixelTurn QuarterTurnOf(int32_t R) {
    if (R == 90 || R == -270) return VLTurnLeft;
    if (R == 270 || R == -90) return VLTurnRight;
    return VLTurnHalf;
}

// Inverse mapping for angles that are not whole multiples of 90 degrees.
struct TInverseMap {
    std::vector<double> TX, TY;
    double Sin = 0, Cos = 0, DCY = 0;
    int32_t W = 0, H = 0;
};

template <int N>
void InverseRows(TVLBitmap& Src, TVLBitmap& Dst, const TInverseMap& M,
                 TProgressReporter& Progress) {
    const TMappedRows rows(Src);
    const int32_t dw = Dst.GetWidth(), dh = Dst.GetHeight();
    for (int32_t y = 0; y < dh; ++y) {
        const double dy = y - M.DCY;
        uint8_t* d = Dst.GetScanline(y);
        for (int32_t i = 0; i < dw; ++i) {
            const auto sx = static_cast<int32_t>(Round(M.TX[i] - dy * M.Sin));
            const auto sy = static_cast<int32_t>(Round(M.TY[i] + dy * M.Cos));
            if (sx < 0 || sx >= M.W || sy < 0 || sy >= M.H) continue;
            if constexpr (N == 0) {
                if (GetRowBit(rows[sy], static_cast<uint32_t>(sx)) != 0) SetRowBit(d, i, true);
            } else {
                CopyPixel<N>(d + static_cast<size_t>(i) * N,
                             rows[sy] + static_cast<size_t>(sx) * N);
            }
        }
        Progress.Report(static_cast<int32_t>(Trunc(y * 100.0 / dh)));
    }
}

using TInverseKernel = void (*)(TVLBitmap&, TVLBitmap&, const TInverseMap&, TProgressReporter&);

TInverseKernel InverseKernelFor(int32_t BitCount) {
    switch (BitCount) {
    case 1:
        return InverseRows<0>;
    case 8:
        return InverseRows<1>;
    case 16:
        return InverseRows<2>;
    case 24:
        return InverseRows<3>;
    case 32:
        return InverseRows<4>;
    case 48:
        return InverseRows<6>;
    default:
        return nullptr;
    }
}

void RotateByInverseMap(TVLBitmap& Source, TVLBitmap& Dest, double Angle, int32_t Background,
                        const TVLProgressEvent& OnProgress, TObject* Sender) {
    const TInverseKernel kernel = InverseKernelFor(Source.GetBitCount());
    if (kernel == nullptr) return;
    TInverseMap m;
    m.W = Source.GetWidth();
    m.H = Source.GetHeight();
    int32_t dw = 0, dh = 0;
    RotatedBox(m.W, m.H, Angle, dw, dh);
    imaging_core::detail::AllocateOrThrow(Dest, dw, dh, Source.GetPixelFormat());
    if (Source.GetPixelFormat() == vl8p) Source.CopyPaletteTo(Dest);
    Dest.Fill(Source.GetPixelFormat() == vl1g ? 0 : Background);
    const double a = Angle * std::numbers::pi / 180;
    m.Sin = std::sin(a);
    m.Cos = std::cos(a);
    const double scx = (m.W - 1) / 2.0, scy = (m.H - 1) / 2.0;
    const double dcx = (dw - 1) / 2.0;
    m.DCY = (dh - 1) / 2.0;
    m.TX.resize(dw);
    m.TY.resize(dw);
    for (int32_t i = 0; i < dw; ++i) {
        m.TX[i] = (i - dcx) * m.Cos + scx;
        m.TY[i] = (i - dcx) * m.Sin + scy;
    }
    TAccessScope readOnly(Source, VLAccessRead);
    TProgressReporter progress(OnProgress, Sender);
    kernel(Source, Dest, m, progress);
}

} // namespace

std::unique_ptr<TVLBitmap> TurnedPixels(TVLBitmap& Source, const TVLPixelTurn& Turn) {
    if (TurnKernelFor(Source.GetBitCount()) == nullptr) return nullptr;
    auto result = std::make_unique<TVLBitmap>();
    result->MinFileSize = Source.MinFileSize;
    const int32_t w = Turn.Transpose ? Source.GetHeight() : Source.GetWidth();
    const int32_t h = Turn.Transpose ? Source.GetWidth() : Source.GetHeight();
    if (!result->Allocate(w, h, Source.GetPixelFormat())) return nullptr;
    TurnInto(Source, *result, Turn);
    return result;
}

bool TurnBitmap(TVLBitmap& Bitmap, const TVLPixelTurn& Turn) {
    if (Bitmap.IsEmpty()) return true;
    auto pixels = TurnedPixels(Bitmap, Turn);
    if (!pixels) return false;
    TVLBitmap* alpha = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaChannel() : nullptr;
    std::unique_ptr<TVLBitmap> alphaPixels;
    if (alpha != nullptr && !alpha->IsEmpty()) {
        alphaPixels = TurnedPixels(*alpha, Turn);
        if (!alphaPixels) return false;
    }
    // One step to the turned size: a side at a time would pass through a square of the longer
    // side, gigabytes for a long thin picture.
    if (Turn.Transpose && !Bitmap.SetSize(pixels->GetWidth(), pixels->GetHeight())) return false;
    CopyPixelsInto(*pixels, Bitmap);
    if (alphaPixels) CopyPixelsInto(*alphaPixels, *alpha);
    // A quarter turn keeps the picture and is counted on it, so that a record describing the
    // picture turns its orientation with it (a mirrored one changes with a quarter turn).
    if (Turn.Transpose && Turn.MirrorX != Turn.MirrorY)
        Bitmap.KeepPictureId(Bitmap.GetPictureId(), Bitmap.GetQuarterTurns() + 1);
    return true;
}

bool IsMultipleOf90(double Angle) {
    return Angle == std::trunc(Angle) && std::fmod(std::trunc(Angle), 90.0) == 0;
}

void RotatedBox(int32_t W, int32_t H, double Angle, int32_t& NewW, int32_t& NewH) {
    const double a = Angle * std::numbers::pi / 180;
    const double s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
    NewW = static_cast<int32_t>(Round(s * H + c * W));
    NewH = static_cast<int32_t>(Round(s * W + c * H));
}

void RotateNearest(TVLBitmap& Source, TVLBitmap& Dest, double Angle, int32_t Background,
                   const TVLProgressEvent& OnProgress, TObject* Sender) {
    if (&Source == &Dest || Source.IsEmpty()) return;
    if (!IsMultipleOf90(Angle)) {
        RotateByInverseMap(Source, Dest, Angle, Background, OnProgress, Sender);
        return;
    }
    const auto r = static_cast<int32_t>(std::fmod(std::trunc(Angle), 360.0));
    if (r == 0) {
        Dest.Assign(&Source);
        return;
    }
    if (TurnKernelFor(Source.GetBitCount()) == nullptr) return;
    const TVLPixelTurn turn = QuarterTurnOf(r);
    const int32_t w = turn.Transpose ? Source.GetHeight() : Source.GetWidth();
    const int32_t h = turn.Transpose ? Source.GetWidth() : Source.GetHeight();
    // The turn writes every pixel of every row: a block given back by an earlier picture (the
    // one before the last turn, say) is taken as it is, with no clearing nor fresh pages.
    if (!Dest.AllocateForOverwrite(w, h, Source.GetPixelFormat()))
        throw EOutOfMemory(u"Out of memory");
    if (Source.GetPixelFormat() == vl8p) Source.CopyPaletteTo(Dest);
    TurnInto(Source, Dest, turn);
    Dest.ClearOldRowsFrom(h);
}

void SetUpTurnTarget(TVLBitmap& Bitmap, TVLBitmap& Target) {
    Target.MinFileSize = Bitmap.MinFileSize;
    Target.SetBitAlignment(Bitmap.GetBitAlignment());
    Target.MemoryAllocator = Bitmap.MemoryAllocator;
    Target.DefaultDitherMethod = Bitmap.DefaultDitherMethod;
    Target.IsAlpha = Bitmap.IsAlpha;
}

void TakeTurnedPixels(TVLBitmap& Bitmap, TVLBitmap& Turned) {
    if (Turned.IsEmpty()) return;
    // Pixels in memory of the bitmap's own take the turned storage itself, without a second pass
    // over the picture; a class-library bitmap, a caller's memory or a file keep theirs and take
    // a copy.
    if (Bitmap.GetLocation() != TVLLocation::vlMemory || Bitmap.GetEncapsulatedMemory() ||
        Turned.GetLocation() != TVLLocation::vlMemory || Turned.GetEncapsulatedMemory()) {
        Bitmap.AssignImage(Turned);
        return;
    }
    std::unique_ptr<TVLBitmap> alpha = Bitmap.AttachAlphaChannel(nullptr);
    Turned.MoveContentsTo(Bitmap);
    Bitmap.AttachAlphaChannel(std::move(alpha));
}

void RotateNearestInPlace(TVLBitmap& Bitmap, double Angle, int32_t Background,
                          const TVLProgressEvent& OnProgress, TObject* Sender) {
    TVLBitmap rotated;
    SetUpTurnTarget(Bitmap, rotated);
    RotateNearest(Bitmap, rotated, Angle, Background, OnProgress, Sender);
    TakeTurnedPixels(Bitmap, rotated);
}
