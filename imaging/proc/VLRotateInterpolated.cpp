// Rotation by inverse mapping with bilinear and bicubic samplers over a background border.
#include "imaging/proc/VLRotateInterpolated.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

using enum TVLPixelFormat;
using imaging_core::detail::CheckedScanline;
using imaging_core::detail::Load;
using imaging_core::detail::RowBandsAllowed;
using imaging_core::detail::TAccessScope;
using imaging_core::detail::TProgressReporter;
using imaging_core::detail::TRowPassScope;

bool RotateFastKernels = true;
bool RotateVectorKernels = true;

namespace {

// Width of the background frame laid around the picture before sampling.
constexpr int32_t Border = 3;

// The source as the samplers see it: the picture at (Border, Border) of an endless background.
template <int N> class TFramedSource {
public:
    TFramedSource(TVLBitmap& Bitmap, const uint8_t* Background)
        : FW(Bitmap.GetWidth()), FH(Bitmap.GetHeight()), FRows(Bitmap.GetHeight()) {
        for (int32_t y = 0; y < FH; ++y) {
            FRows[y] = Bitmap.MapScanline(y);
            if (FRows[y] == nullptr) throw EOutOfMemory(u"Out of memory");
        }
        std::copy(Background, Background + N, FBackground);
    }

    // Channel K of the pixel at framed (X, Y).
    int32_t At(int32_t X, int32_t Y, int K) const {
        const int32_t x = X - Border, y = Y - Border;
        if (x < 0 || x >= FW || y < 0 || y >= FH) return FBackground[K];
        return FRows[y][static_cast<size_t>(x) * N + K];
    }
    int32_t Width() const { return FW; }
    int32_t Height() const { return FH; }
    // The picture's rows, unframed.
    const uint8_t* const* Rows() const { return FRows.data(); }
    const uint8_t* Background() const { return FBackground; }

private:
    int32_t FW, FH;
    std::vector<const uint8_t*> FRows;
    uint8_t FBackground[N];
};

// ---- The generic samplers: any position, every tap through the frame ----

// Corner by truncation, fractions from the floor: they differ only left of and above the frame,
// where every pixel is background.
template <int N> void SampleBilinear(const TFramedSource<N>& S, double X, double Y, uint8_t* Out) {
    const auto ix = static_cast<int32_t>(Trunc(X)), iy = static_cast<int32_t>(Trunc(Y));
    const double fx = X - std::floor(X), fy = Y - std::floor(Y);
    for (int k = 0; k < N; ++k) {
        const int32_t p00 = S.At(ix, iy, k), p10 = S.At(ix + 1, iy, k);
        const int32_t p01 = S.At(ix, iy + 1, k), p11 = S.At(ix + 1, iy + 1, k);
        const double top = p00 + (p10 - p00) * fx;
        const double bottom = p01 + (p11 - p01) * fx;
        Out[k] = static_cast<uint8_t>(Trunc(top + (bottom - top) * fy));
    }
}

// Cubic convolution weights (a = -1) of the taps at -1, 0, +1, +2 for the fraction D.
void CubicWeights(double D, double (&W)[4]) {
    const double d2 = D * D, d3 = d2 * D;
    W[0] = -D * (1 - D) * (1 - D);
    W[1] = 1 - 2 * d2 + d3;
    W[2] = D + d2 - d3;
    W[3] = -d2 * (1 - D);
}

template <int N> void SampleBicubic(const TFramedSource<N>& S, double X, double Y, uint8_t* Out) {
    const auto ix = static_cast<int32_t>(Trunc(X)), iy = static_cast<int32_t>(Trunc(Y));
    double wx[4], wy[4];
    CubicWeights(X - ix, wx);
    CubicWeights(Y - iy, wy);
    for (int k = 0; k < N; ++k) {
        double sum = 0;
        for (int j = 0; j < 4; ++j) {
            double row = 0;
            for (int i = 0; i < 4; ++i)
                row += S.At(ix - 1 + i, iy - 1 + j, k) * wx[i];
            sum += row * wy[j];
        }
        // An undershoot below black is black, an overshoot above white white.
        Out[k] = ClampToByte(static_cast<int32_t>(Trunc(std::clamp(sum, -1.0, 256.0))));
    }
}

// ---- The fast loops ----
// They repeat the generic samplers' arithmetic operation for operation; only the row of four
// weighed taps starts from its first product where the generic one adds that to zero, which
// changes at most the sign of a zero and so no result.

// Pixel I of a row samples the framed source at (X[I] - DX, Y[I] + DY).
struct TRowPositions {
    const double* X;
    const double* Y;
    double DX, DY;
    double XAt(int32_t I) const { return X[I] - DX; }
    double YAt(int32_t I) const { return Y[I] + DY; }
};

// Where a sampler of Taps x Taps taps (its corner Taps / 2 - 1 pixels right of and below the
// first tap) finds them at a position: all inside the picture, all in the background, or some
// in each. Far and non-finite positions are left to the generic sampler.
enum class TPlace : uint8_t { Inside, Outside, Edge };

TPlace PlaceOf(double X, double Y, int32_t Taps, int32_t W, int32_t H) {
    constexpr double far = 1 << 30;
    if (!(std::fabs(X) < far && std::fabs(Y) < far)) return TPlace::Edge;
    const int32_t lead = Taps / 2 - 1 + Border;
    const int32_t x = static_cast<int32_t>(X) - lead, y = static_cast<int32_t>(Y) - lead;
    if (x >= 0 && y >= 0 && x + Taps <= W && y + Taps <= H) return TPlace::Inside;
    if (x + Taps <= 0 || y + Taps <= 0 || x >= W || y >= H) return TPlace::Outside;
    return TPlace::Edge;
}

// The bilinear sampler's taps at a position whose corner lies at or right of and below the
// frame's corner, where truncation and floor agree.
struct TLinearTaps {
    const uint8_t* Top;
    const uint8_t* Bottom;
    double FX, FY;
};

template <int N> TLinearTaps LinearTaps(const uint8_t* const* Rows, double X, double Y) {
    const auto ix = static_cast<int32_t>(X), iy = static_cast<int32_t>(Y);
    const size_t left = static_cast<size_t>(ix - Border) * N;
    return {Rows[iy - Border] + left, Rows[iy - Border + 1] + left, X - ix, Y - iy};
}

template <int N> void BilinearPixel(const TLinearTaps& T, uint8_t* Out) {
    for (int k = 0; k < N; ++k) {
        const int32_t p00 = T.Top[k], p10 = T.Top[N + k];
        const int32_t p01 = T.Bottom[k], p11 = T.Bottom[N + k];
        const double top = p00 + (p10 - p00) * T.FX;
        const double bottom = p01 + (p11 - p01) * T.FX;
        Out[k] = static_cast<uint8_t>(static_cast<int32_t>(top + (bottom - top) * T.FY));
    }
}

// The bicubic sampler's four rows of four taps and their weights.
struct TCubicTaps {
    const uint8_t* Rows[4];
    double WX[4], WY[4];
};

inline void CubicTapWeights(double X, double Y, TCubicTaps& T) {
    const auto ix = static_cast<int32_t>(X), iy = static_cast<int32_t>(Y);
    CubicWeights(X - ix, T.WX);
    CubicWeights(Y - iy, T.WY);
}

template <int N> TCubicTaps CubicTaps(const uint8_t* const* Rows, double X, double Y) {
    TCubicTaps t;
    const auto ix = static_cast<int32_t>(X), iy = static_cast<int32_t>(Y);
    const size_t left = static_cast<size_t>(ix - 1 - Border) * N;
    for (int j = 0; j < 4; ++j)
        t.Rows[j] = Rows[iy - 1 - Border + j] + left;
    CubicTapWeights(X, Y, t);
    return t;
}

template <int N> void BicubicPixel(const TCubicTaps& T, uint8_t* Out) {
    for (int k = 0; k < N; ++k) {
        double sum = 0;
        for (int j = 0; j < 4; ++j) {
            const uint8_t* p = T.Rows[j] + k;
            const double row =
                p[0] * T.WX[0] + p[N] * T.WX[1] + p[2 * N] * T.WX[2] + p[3 * N] * T.WX[3];
            sum += row * T.WY[j];
        }
        Out[k] = ClampToByte(static_cast<int32_t>(std::clamp(sum, -1.0, 256.0)));
    }
}

using TSpanLoop = void (*)(const uint8_t* const* Rows, const TRowPositions& P, int32_t First,
                           int32_t Last, uint8_t* Out);
using TCubicPixel = void (*)(const TCubicTaps& T, uint8_t* Out);

template <int N>
void BilinearSpan(const uint8_t* const* Rows, const TRowPositions& P, int32_t First, int32_t Last,
                  uint8_t* Out) {
    for (int32_t i = First; i < Last; ++i)
        BilinearPixel<N>(LinearTaps<N>(Rows, P.XAt(i), P.YAt(i)), Out + static_cast<size_t>(i) * N);
}

template <int N>
void BicubicSpan(const uint8_t* const* Rows, const TRowPositions& P, int32_t First, int32_t Last,
                 uint8_t* Out) {
    for (int32_t i = First; i < Last; ++i)
        BicubicPixel<N>(CubicTaps<N>(Rows, P.XAt(i), P.YAt(i)), Out + static_cast<size_t>(i) * N);
}

#if defined(__SSE2__)
// The 24-bit loops with AVX2: the three channels of a pixel in three lanes of four doubles (the
// fourth lane is discarded), each lane computed as the plain loop computes its channel.

bool Avx2Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// The four bytes at P as four doubles, exactly: each byte set into the low mantissa bits of
// 2^52 makes 2^52 + byte, and 2^52 is taken off again. Cheaper than a conversion from integers.
__attribute__((target("avx2"))) inline __m256d ByteDoubles(const uint8_t* P) {
    const __m256i bytes = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(Load<int32_t>(P)));
    const __m256i bits = _mm256_or_si256(bytes, _mm256_set1_epi64x(0x4330000000000000));
    return _mm256_sub_pd(_mm256_castsi256_pd(bits), _mm256_set1_pd(4503599627370496.0));
}

// The three bytes at P + 1 as doubles in lanes 0 to 2, without reading beyond them.
__attribute__((target("avx2"))) inline __m256d ByteDoublesAfter(const uint8_t* P) {
    return _mm256_permute4x64_pd(ByteDoubles(P), 0x39);
}

// Lanes 0 to 2, truncated, saturated to bytes and stored as one pixel.
__attribute__((target("avx2"))) inline void StorePixel24(__m256d Lanes, uint8_t* Out) {
    const __m128i words = _mm_packs_epi32(_mm256_cvttpd_epi32(Lanes), _mm_setzero_si128());
    const auto bytes =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, _mm_setzero_si128())));
    std::memcpy(Out, &bytes, 3);
}

__attribute__((target("avx2"))) inline void BilinearPixel24Avx2(const TLinearTaps& T,
                                                                uint8_t* Out) {
    // The left pixel's channels in lanes 0 to 2 (lane 3 is ignored), and the right one's from
    // the four bytes that end the pair: no byte beyond the pair is read. The differences of
    // bytes are exact in doubles, as they are in integers.
    const __m256d p00 = ByteDoubles(T.Top), p10 = ByteDoublesAfter(T.Top + 2);
    const __m256d p01 = ByteDoubles(T.Bottom), p11 = ByteDoublesAfter(T.Bottom + 2);
    const __m256d fx = _mm256_set1_pd(T.FX);
    const __m256d top = _mm256_add_pd(p00, _mm256_mul_pd(_mm256_sub_pd(p10, p00), fx));
    const __m256d bottom = _mm256_add_pd(p01, _mm256_mul_pd(_mm256_sub_pd(p11, p01), fx));
    const __m256d value =
        _mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), _mm256_set1_pd(T.FY)));
    // The value lies in 0 .. 255: truncation alone gives the byte.
    StorePixel24(value, Out);
}

__attribute__((target("avx2"))) inline void BicubicPixel24Avx2(const TCubicTaps& T, uint8_t* Out) {
    const __m256d w0 = _mm256_set1_pd(T.WX[0]), w1 = _mm256_set1_pd(T.WX[1]);
    const __m256d w2 = _mm256_set1_pd(T.WX[2]), w3 = _mm256_set1_pd(T.WX[3]);
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j < 4; ++j) {
        // The row's four taps, the last one read from the four bytes that end them, so that
        // no byte beyond is read.
        const uint8_t* p = T.Rows[j];
        __m256d row = _mm256_mul_pd(ByteDoubles(p), w0);
        row = _mm256_add_pd(row, _mm256_mul_pd(ByteDoubles(p + 3), w1));
        row = _mm256_add_pd(row, _mm256_mul_pd(ByteDoubles(p + 6), w2));
        row = _mm256_add_pd(row, _mm256_mul_pd(ByteDoublesAfter(p + 8), w3));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(row, _mm256_set1_pd(T.WY[j])));
    }
    sum = _mm256_min_pd(_mm256_max_pd(sum, _mm256_set1_pd(-1.0)), _mm256_set1_pd(256.0));
    // Saturation to bytes does what ClampToByte does.
    StorePixel24(sum, Out);
}

__attribute__((target("avx2"))) void BilinearSpan24Avx2(const uint8_t* const* Rows,
                                                        const TRowPositions& P, int32_t First,
                                                        int32_t Last, uint8_t* Out) {
    for (int32_t i = First; i < Last; ++i)
        BilinearPixel24Avx2(LinearTaps<3>(Rows, P.XAt(i), P.YAt(i)),
                            Out + static_cast<size_t>(i) * 3);
}

__attribute__((target("avx2"))) void BicubicSpan24Avx2(const uint8_t* const* Rows,
                                                       const TRowPositions& P, int32_t First,
                                                       int32_t Last, uint8_t* Out) {
    for (int32_t i = First; i < Last; ++i)
        BicubicPixel24Avx2(CubicTaps<3>(Rows, P.XAt(i), P.YAt(i)),
                           Out + static_cast<size_t>(i) * 3);
}
#endif

// Samples the rows of the rotated picture: the run of pixels whose taps all lie inside the
// picture with a span loop, the others one by one.
template <int N> class TRowSampler {
public:
    TRowSampler(const TFramedSource<N>& Source, bool Bicubic)
        : FSource(Source), FTaps(Bicubic ? 4 : 2),
          FGeneric(Bicubic ? SampleBicubic<N> : SampleBilinear<N>),
          FSpan(Bicubic ? BicubicSpan<N> : BilinearSpan<N>), FCubic(BicubicPixel<N>) {
#if defined(__SSE2__)
        if constexpr (N == 3)
            if (RotateVectorKernels && Avx2Available()) {
                FSpan = Bicubic ? BicubicSpan24Avx2 : BilinearSpan24Avx2;
                FCubic = BicubicPixel24Avx2;
            }
#endif
        const uint8_t* background = Source.Background();
        for (int i = 0; i < 4; ++i)
            std::copy(background, background + N, FBlock + i * N);
        // Every tap of a bilinear pixel outside the picture is background, and so is the
        // pixel; a bicubic one has weights summing to 1 only up to rounding, unless every
        // product is zero.
        FOutsideIsBackground =
            !Bicubic || std::all_of(background, background + N, [](uint8_t V) { return V == 0; });
    }

    // Samples columns First .. Last - 1 of the row whose first pixel is Out.
    void Run(const TRowPositions& P, int32_t First, int32_t Last, uint8_t* Out) const {
        if (!RotateFastKernels) {
            for (int32_t i = First; i < Last; ++i)
                FGeneric(FSource, P.XAt(i), P.YAt(i), Out + static_cast<size_t>(i) * N);
            return;
        }
        // Along a row both coordinates move monotonically (each a rounded affine function of
        // the column), so the pixels with all taps inside form one run between the others.
        while (First < Last && SampledOutside(P, First, Out))
            ++First;
        while (Last > First && SampledOutside(P, Last - 1, Out))
            --Last;
        FSpan(FSource.Rows(), P, First, Last, Out);
    }

private:
    // Samples pixel I unless all its taps lie inside the picture (false then).
    bool SampledOutside(const TRowPositions& P, int32_t I, uint8_t* Out) const {
        const double x = P.XAt(I), y = P.YAt(I);
        uint8_t* out = Out + static_cast<size_t>(I) * N;
        switch (PlaceOf(x, y, FTaps, FSource.Width(), FSource.Height())) {
        case TPlace::Inside:
            return false;
        case TPlace::Outside:
            if (FOutsideIsBackground) {
                std::copy(FBlock, FBlock + N, out);
            } else {
                TCubicTaps taps{{FBlock, FBlock, FBlock, FBlock}, {}, {}};
                CubicTapWeights(x, y, taps);
                FCubic(taps, out);
            }
            return true;
        case TPlace::Edge:
            FGeneric(FSource, x, y, out);
            return true;
        }
        return true;
    }

    const TFramedSource<N>& FSource;
    int32_t FTaps;
    void (*FGeneric)(const TFramedSource<N>&, double, double, uint8_t*);
    TSpanLoop FSpan;
    TCubicPixel FCubic;
    // A row of four background taps, for pixels outside the picture.
    uint8_t FBlock[4 * N];
    bool FOutsideIsBackground;
};

// The result is sampled in tiles of TileColumns x TileRows pixels, so that the source rows a
// tile reads stay in the cache from one of its rows to the next: along a full row a turn
// reads from a few thousand source rows.
constexpr int32_t TileColumns = 256, TileRows = 64;

// Rows per band: at least 64K pixels each, so that small pictures stay on the calling thread.
int32_t MinBandRows(int32_t Width) {
    return static_cast<int32_t>(std::max<int64_t>(16, (int64_t{65535} + Width) / Width));
}

template <int N>
void RotateInterpolatedN(TVLBitmap& Bitmap, double Angle, const uint8_t* Background, uint8_t Mode,
                         const TVLProgressEvent& OnProgress, TObject* Sender) {
    if (Bitmap.IsEmpty()) return;
    const int32_t w = Bitmap.GetWidth() + 2 * Border, h = Bitmap.GetHeight() + 2 * Border;
    const double a = Angle * std::numbers::pi / 180;
    const double sn = std::sin(a), cs = std::cos(a);
    const auto dw = static_cast<int32_t>(Round(std::fabs(sn) * (h - 1) + std::fabs(cs) * (w - 1)));
    const auto dh = static_cast<int32_t>(Round(std::fabs(cs) * (h - 1) + std::fabs(sn) * (w - 1)));
    // The frame comes off the result again: only its inside is sampled.
    const int32_t rw = std::max(1, dw - 2 * Border), rh = std::max(1, dh - 2 * Border);
    const double scx = (w - 1) / 2.0, scy = (h - 1) / 2.0;
    const double dcx = (dw - 1) / 2.0, dcy = (dh - 1) / 2.0;
    std::vector<double> tx(rw), ty(rw);
    for (int32_t i = 0; i < rw; ++i) {
        tx[i] = (i + Border - dcx) * cs + scx;
        ty[i] = (i + Border - dcx) * sn + scy;
    }
    TVLBitmap rotated;
    rotated.MinFileSize = Bitmap.MinFileSize;
    imaging_core::detail::AllocateOrThrow(rotated, rw, rh, Bitmap.GetPixelFormat());
    if (Bitmap.GetPixelFormat() == vl8p) Bitmap.CopyPaletteTo(rotated);
    {
        TAccessScope readOnly(Bitmap, VLAccessRead);
        const TFramedSource<N> source(Bitmap, Background);
        TRowPassScope pass(rotated, VLAccessWrite);
        TProgressReporter progress(OnProgress, Sender);
        const TRowSampler<N> sampler(source, Mode == 2);
        // Every pixel is sampled alone, so bands and tiles give the same bytes as one pass. A
        // file-located result holds one row at a time: its tiles are single rows.
        const int32_t tileRows = rotated.GetLocation() == TVLLocation::vlFile ? 1 : TileRows;
        const auto rows = [&](int32_t First, int32_t Last) {
            std::vector<uint8_t*> out(tileRows);
            for (int32_t top = First; top < Last; top += tileRows) {
                const int32_t count = std::min(tileRows, Last - top);
                for (int32_t j = 0; j < count; ++j)
                    out[j] = CheckedScanline(rotated, top + j);
                for (int32_t left = 0; left < rw; left += TileColumns)
                    for (int32_t j = 0; j < count; ++j) {
                        const double dy = top + j + Border - dcy;
                        sampler.Run({tx.data(), ty.data(), dy * sn, dy * cs}, left,
                                    std::min(rw, left + TileColumns), out[j]);
                    }
                for (int32_t j = 0; j < count; ++j) {
                    std::fill(out[j] + static_cast<size_t>(rw) * N, out[j] + rotated.GetRowLen(),
                              0);
                    progress.Report(static_cast<int32_t>(Trunc((top + j + Border) * 100.0 / dh)));
                }
            }
        };
        if (RowBandsAllowed(Bitmap, rotated, progress))
            RunInBands(rh, MinBandRows(rw), rows);
        else
            rows(0, rh);
        Bitmap.UnmapAllScanlines();
    }
    Bitmap.AssignImage(rotated);
}

} // namespace

void RotateInterpolated24(TVLBitmap& Bitmap, double Angle, TColor Background, uint8_t Mode,
                          const TVLProgressEvent& OnProgress, TObject* Sender) {
    if (Bitmap.GetPixelFormat() != vl24RGB) return;
    TVLRGB bg;
    ColorToRGBTriple(Background, bg);
    const uint8_t background[3] = {bg.b, bg.g, bg.r};
    RotateInterpolatedN<3>(Bitmap, Angle, background, Mode, OnProgress, Sender);
}

void RotateInterpolated8(TVLBitmap& Bitmap, double Angle, uint8_t Background, uint8_t Mode) {
    if (Bitmap.GetBitCount() != 8) return;
    RotateInterpolatedN<1>(Bitmap, Angle, &Background, Mode, nullptr, nullptr);
}
