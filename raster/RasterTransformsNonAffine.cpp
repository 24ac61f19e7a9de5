// Unit Raster_Transforms: the distortion transformations (twirl, bloat, disturbance, fish-eye,
// remap through a vector map) and the rasterizing of any transformation into a vector map.
#include "raster/RasterTransforms.h"

#include "raster/RasterMath.h"

#include "platform/rtl/System.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <iterator>
#include <numbers>
#include <typeinfo>
#include <utility>

namespace raster {

namespace {

constexpr float HalfPi = std::numbers::pi_v<float> / 2;

bool IsEmpty(const TFloatRect& R) {
    return !(R.Right > R.Left) || !(R.Bottom > R.Top);
}

// The width and height of SrcRect; raises for an empty one, which would divide by zero.
void CheckedSize(const TTransformation& T, float& W, float& H) {
    if (IsEmpty(T.SrcRect())) throw ETransformError(u"SrcRect is empty!");
    W = T.SrcRect().Right - T.SrcRect().Left;
    H = T.SrcRect().Bottom - T.SrcRect().Top;
}

// 16.16 arithmetic wraps around as the 32-bit registers do instead of overflowing.
TFixed WrapSum(int64_t Value) {
    return static_cast<TFixed>(Value);
}

TFixedPoint FixedPointOf(const TFloatPoint& P) {
    return {Fixed(P.X), Fixed(P.Y)};
}

// The float coordinate ReverseTransformInt hands on for a whole one.
float FloatOf(int32_t V) {
    return static_cast<float>(static_cast<TFixed>(static_cast<uint32_t>(V) << 16)) / 65536.0f;
}

// The pixel ReverseTransformInt rounds a float point to: through 16.16, an exact half down.
TPoint PixelOf(float X, float Y) {
    return {FixedRound(FixedOf(X)), FixedRound(FixedOf(Y))};
}

// PixelOf's pixels of four coordinates below 32768 in magnitude: their 16.16 values are exact
// in float and convert with the same rounding, halves to even.
__m128i PixelsOf(__m128 S) {
    const __m128i fixed = _mm_cvtps_epi32(_mm_mul_ps(S, _mm_set1_ps(65536)));
    return _mm_srai_epi32(_mm_add_epi32(fixed, _mm_set1_epi32(0x7FFF)), 16);
}

// Two offsets (Dx, Dy) turned by their distance r times Twirl, plus the centre, rounded to
// their pixels in X and Y. Answers a bit per offset that is set when the float path's result
// cannot lie on another pixel: no pixel edge (a half, widened by the 16.16 rounding) within the
// bound of its error, the pixel well inside the 16.16 range, and a turn below 2^20 radians. The
// turn's sine and cosine come within 1e-9: the angle less its multiple of pi / 2 (in two parts,
// the first exact in its product), then Taylor series on [-pi / 4, pi / 4] (the first omitted
// terms stay below 2e-9 and 1.2e-10).
int TurnPair(const double* Dx, double Dy, double Twirl, double Cx, double Cy, double CentreError,
             int32_t* X, int32_t* Y) {
    const __m128d dx = _mm_loadu_pd(Dx), dy = _mm_set1_pd(Dy);
    const __m128d r = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
    const __m128d turn = _mm_mul_pd(r, _mm_set1_pd(Twirl));
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d size = _mm_andnot_pd(signBit, turn);
    // Rounded to nearest, halves to even, as the processor's conversion does by default.
    const __m128i quadrants =
        _mm_cvtpd_epi32(_mm_mul_pd(turn, _mm_set1_pd(0.63661977236758134308)));
    const __m128d n = _mm_cvtepi32_pd(quadrants);
    const __m128d y =
        _mm_sub_pd(_mm_sub_pd(turn, _mm_mul_pd(n, _mm_set1_pd(1.57079632673412561417))),
                   _mm_mul_pd(n, _mm_set1_pd(6.07710050650619224932e-11)));
    const __m128d y2 = _mm_mul_pd(y, y), y4 = _mm_mul_pd(y2, y2);
    auto linear = [](__m128d A, double B, double C) {
        return _mm_add_pd(_mm_set1_pd(B), _mm_mul_pd(A, _mm_set1_pd(C)));
    };
    const __m128d s = _mm_add_pd(
        y, _mm_mul_pd(_mm_mul_pd(y, y2),
                      _mm_add_pd(linear(y2, -1.0 / 6, 1.0 / 120),
                                 _mm_mul_pd(y4, linear(y2, -1.0 / 5040, 1.0 / 362880)))));
    const __m128d c = _mm_add_pd(
        linear(y2, 1, -0.5),
        _mm_mul_pd(y4, _mm_add_pd(linear(y2, 1.0 / 24, -1.0 / 720),
                                  _mm_mul_pd(y4, linear(y2, 1.0 / 40320, -1.0 / 3628800)))));
    // Each quadrant number in both halves of its 64-bit lane: odd ones swap sine and cosine,
    // the sine is negative in quadrants 2 and 3, the cosine in 1 and 2.
    const __m128i q = _mm_shuffle_epi32(quadrants, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi64x(2);
    const __m128d odd = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(q, one), one));
    const __m128d sinSign = _mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(q, two), 62));
    const __m128d cosSign =
        _mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(_mm_add_epi32(q, one), two), 62));
    const __m128d sine = _mm_xor_pd(_mm_or_pd(_mm_and_pd(odd, c), _mm_andnot_pd(odd, s)), sinSign);
    const __m128d cosine =
        _mm_xor_pd(_mm_or_pd(_mm_and_pd(odd, s), _mm_andnot_pd(odd, c)), cosSign);
    const __m128d u =
        _mm_add_pd(_mm_sub_pd(_mm_mul_pd(dx, cosine), _mm_mul_pd(dy, sine)), _mm_set1_pd(Cx));
    const __m128d v =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, sine), _mm_mul_pd(dy, cosine)), _mm_set1_pd(Cy));
    const __m128d scale = _mm_set1_pd(0x1p-20);
    const __m128d error =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_mul_pd(linear(r, 1, 1), linear(size, 8, 1)), scale),
                              _mm_mul_pd(r, scale)),
                   _mm_set1_pd(CentreError));
    const __m128d reach = _mm_sub_pd(_mm_set1_pd(0.5 - 0x1p-14), error);
    // A NaN anywhere fails the comparisons.
    auto clear = [&](__m128d A, int32_t* Pixel) {
        const __m128i rounded = _mm_cvtpd_epi32(A);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Pixel), rounded);
        const __m128d off = _mm_andnot_pd(signBit, _mm_sub_pd(A, _mm_cvtepi32_pd(rounded)));
        return _mm_and_pd(_mm_cmplt_pd(off, reach),
                          _mm_cmplt_pd(_mm_andnot_pd(signBit, A), _mm_set1_pd(32000)));
    };
    const __m128d near = _mm_cmplt_pd(size, _mm_set1_pd(0x1p20));
    return _mm_movemask_pd(_mm_and_pd(near, _mm_and_pd(clear(u, X), clear(v, Y))));
}

__attribute__((target("avx2"))) inline __m256d Linear4(__m256d A, double B, double C) {
    return _mm256_add_pd(_mm256_set1_pd(B), _mm256_mul_pd(A, _mm256_set1_pd(C)));
}

// Stores the pixels of four coordinates and answers the lanes that lie within Reach of them and
// well inside the 16.16 range.
__attribute__((target("avx2"))) inline __m256d Clear4(__m256d A, __m256d Reach, int32_t* Pixel) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m128i rounded = _mm256_cvtpd_epi32(A);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Pixel), rounded);
    const __m256d off = _mm256_andnot_pd(signBit, _mm256_sub_pd(A, _mm256_cvtepi32_pd(rounded)));
    return _mm256_and_pd(
        _mm256_cmp_pd(off, Reach, _CMP_LT_OQ),
        _mm256_cmp_pd(_mm256_andnot_pd(signBit, A), _mm256_set1_pd(32000), _CMP_LT_OQ));
}

// TurnPair on four offsets, with the same operations in each lane, so the same results.
__attribute__((target("avx2"))) int TurnQuad(const double* Dx, double Dy, double Twirl, double Cx,
                                             double Cy, double CentreError, int32_t* X,
                                             int32_t* Y) {
    const __m256d dx = _mm256_loadu_pd(Dx), dy = _mm256_set1_pd(Dy);
    const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
    const __m256d turn = _mm256_mul_pd(r, _mm256_set1_pd(Twirl));
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d size = _mm256_andnot_pd(signBit, turn);
    const __m128i quadrants =
        _mm256_cvtpd_epi32(_mm256_mul_pd(turn, _mm256_set1_pd(0.63661977236758134308)));
    const __m256d n = _mm256_cvtepi32_pd(quadrants);
    const __m256d y =
        _mm256_sub_pd(_mm256_sub_pd(turn, _mm256_mul_pd(n, _mm256_set1_pd(1.57079632673412561417))),
                      _mm256_mul_pd(n, _mm256_set1_pd(6.07710050650619224932e-11)));
    const __m256d y2 = _mm256_mul_pd(y, y), y4 = _mm256_mul_pd(y2, y2);
    const auto linear = Linear4;
    const __m256d s = _mm256_add_pd(
        y, _mm256_mul_pd(_mm256_mul_pd(y, y2),
                         _mm256_add_pd(linear(y2, -1.0 / 6, 1.0 / 120),
                                       _mm256_mul_pd(y4, linear(y2, -1.0 / 5040, 1.0 / 362880)))));
    const __m256d c = _mm256_add_pd(
        linear(y2, 1, -0.5),
        _mm256_mul_pd(y4,
                      _mm256_add_pd(linear(y2, 1.0 / 24, -1.0 / 720),
                                    _mm256_mul_pd(y4, linear(y2, 1.0 / 40320, -1.0 / 3628800)))));
    const __m256i q = _mm256_cvtepi32_epi64(quadrants);
    const __m256i one = _mm256_set1_epi64x(1), two = _mm256_set1_epi64x(2);
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, one), one));
    const __m256d sinSign = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(q, two), 62));
    const __m256d cosSign =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(_mm256_add_epi64(q, one), two), 62));
    const __m256d sine = _mm256_xor_pd(_mm256_blendv_pd(s, c, odd), sinSign);
    const __m256d cosine = _mm256_xor_pd(_mm256_blendv_pd(c, s, odd), cosSign);
    const __m256d u = _mm256_add_pd(
        _mm256_sub_pd(_mm256_mul_pd(dx, cosine), _mm256_mul_pd(dy, sine)), _mm256_set1_pd(Cx));
    const __m256d v = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(dx, sine), _mm256_mul_pd(dy, cosine)), _mm256_set1_pd(Cy));
    const __m256d scale = _mm256_set1_pd(0x1p-20);
    const __m256d error = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(linear(r, 1, 1), linear(size, 8, 1)), scale),
                      _mm256_mul_pd(r, scale)),
        _mm256_set1_pd(CentreError));
    const __m256d reach = _mm256_sub_pd(_mm256_set1_pd(0.5 - 0x1p-14), error);
    const __m256d near = _mm256_cmp_pd(size, _mm256_set1_pd(0x1p20), _CMP_LT_OQ);
    return _mm256_movemask_pd(
        _mm256_and_pd(near, _mm256_and_pd(Clear4(u, reach, X), Clear4(v, reach, Y))));
}

// The turns of the N offsets of Dx (read up to the next multiple of four): their pixels in X and
// Y, and bit i % 64 of Clear[i / 64] set for each offset i whose pixels stand.
__attribute__((target("avx2"))) void TurnRowAvx2(const double* Dx, int32_t N, double Dy,
                                                 double Twirl, double Cx, double Cy,
                                                 double CentreError, int32_t* X, int32_t* Y,
                                                 uint64_t* Clear) {
    for (int32_t i = 0; i < N; i += 4)
        Clear[i >> 6] |= uint64_t(TurnQuad(Dx + i, Dy, Twirl, Cx, Cy, CentreError, X + i, Y + i))
                         << (i & 63);
}

// TurnRowAvx2 two offsets at a time.
void TurnRowSse2(const double* Dx, int32_t N, double Dy, double Twirl, double Cx, double Cy,
                 double CentreError, int32_t* X, int32_t* Y, uint64_t* Clear) {
    for (int32_t i = 0; i < N; i += 2)
        Clear[i >> 6] |= uint64_t(TurnPair(Dx + i, Dy, Twirl, Cx, Cy, CentreError, X + i, Y + i))
                         << (i & 63);
}

// The Taylor coefficients of the arc sine: term n multiplies x^(2n + 1).
constexpr std::array<double, 13> ArcSineTerms = [] {
    std::array<double, 13> c{};
    double t = 1;
    c[0] = 1;
    for (int n = 1; n < 13; ++n) {
        t = t * (2 * n - 1) / (2 * n);
        c[n] = t / (2 * n + 1);
    }
    return c;
}();

__attribute__((target("avx2"))) inline __m256d MulAdd4(__m256d A, __m256d B, double C) {
    return _mm256_add_pd(_mm256_mul_pd(A, B), _mm256_set1_pd(C));
}

// 1 / X and 1 / sqrt(X) within 1e-13 of their size, for X from 1e-30 to 1e30, without the
// divider (which the float square roots keep busy): the processor's 12-bit estimates, then two
// Newton steps in double precision. 1 / sqrt(0) is not a number.
__attribute__((target("avx2"))) inline __m256d Reciprocal4(__m256d X) {
    __m256d r = _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(X)));
    for (int step = 0; step < 2; ++step)
        r = _mm256_mul_pd(r, _mm256_sub_pd(_mm256_set1_pd(2), _mm256_mul_pd(X, r)));
    return r;
}

__attribute__((target("avx2"))) inline __m256d ReciprocalRoot4(__m256d X) {
    __m256d r = _mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(X)));
    const __m256d halfX = _mm256_mul_pd(X, _mm256_set1_pd(0.5));
    for (int step = 0; step < 2; ++step)
        r = _mm256_mul_pd(
            r, _mm256_sub_pd(_mm256_set1_pd(1.5), _mm256_mul_pd(halfX, _mm256_mul_pd(r, r))));
    return r;
}

// The arc sine of four values from 0 to 1, within 2e-10 of its size: its Taylor series to the
// 25th power up to 0.5, and pi / 2 - 2 asin(sqrt((1 - x) / 2)) above (whose argument is at most
// 0.5 there too); the terms left out stay below 6e-11. The powers are paired (Estrin's scheme)
// to keep the chain of dependent steps short.
__attribute__((target("avx2"))) inline __m256d ArcSine4(__m256d X) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d big = _mm256_cmp_pd(X, half, _CMP_GT_OQ);
    const __m256d folded = _mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1), X), half);
    const __m256d z = _mm256_blendv_pd(_mm256_mul_pd(X, X), folded, big);
    const __m256d s = _mm256_blendv_pd(X, _mm256_mul_pd(folded, ReciprocalRoot4(folded)), big);
    const __m256d z2 = _mm256_mul_pd(z, z), z4 = _mm256_mul_pd(z2, z2);
    const double* c = ArcSineTerms.data();
    const __m256d q0 = _mm256_add_pd(MulAdd4(z, _mm256_set1_pd(c[2]), c[1]),
                                     _mm256_mul_pd(MulAdd4(z, _mm256_set1_pd(c[4]), c[3]), z2));
    const __m256d q1 = _mm256_add_pd(MulAdd4(z, _mm256_set1_pd(c[6]), c[5]),
                                     _mm256_mul_pd(MulAdd4(z, _mm256_set1_pd(c[8]), c[7]), z2));
    const __m256d q2 = _mm256_add_pd(MulAdd4(z, _mm256_set1_pd(c[10]), c[9]),
                                     _mm256_mul_pd(MulAdd4(z, _mm256_set1_pd(c[12]), c[11]), z2));
    const __m256d p =
        _mm256_add_pd(q0, _mm256_mul_pd(z4, _mm256_add_pd(q1, _mm256_mul_pd(z4, q2))));
    const __m256d a = _mm256_add_pd(s, _mm256_mul_pd(_mm256_mul_pd(s, z), p));
    return _mm256_blendv_pd(
        a, _mm256_sub_pd(_mm256_set1_pd(std::numbers::pi / 2), _mm256_add_pd(a, a)), big);
}

// The pixels of four coordinates U = Offset + centre computed closely, and the bits of those
// whose float computation, off by Relative times Offset plus half a unit of U, cannot lie on
// another pixel (widened by the 16.16 rounding), well inside the 16.16 range.
__attribute__((target("avx2"))) inline int PixelsNear4(__m256d Offset, __m256d U, double Relative,
                                                       __m128i& Pixel) {
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d error = _mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_andnot_pd(signBit, Offset), _mm256_set1_pd(Relative)),
                      _mm256_mul_pd(_mm256_andnot_pd(signBit, U), _mm256_set1_pd(0x1p-24))),
        _mm256_set1_pd(0x1p-30));
    const __m256d reach = _mm256_sub_pd(_mm256_set1_pd(0.5 - 0x1p-14), error);
    Pixel = _mm256_cvtpd_epi32(U);
    const __m256d off = _mm256_andnot_pd(signBit, _mm256_sub_pd(U, _mm256_cvtepi32_pd(Pixel)));
    return _mm256_movemask_pd(_mm256_and_pd(
        _mm256_cmp_pd(off, reach, _CMP_LT_OQ),
        _mm256_cmp_pd(_mm256_andnot_pd(signBit, U), _mm256_set1_pd(32000), _CMP_LT_OQ)));
}

// What the fish-eye's rows need of the transformation.
struct TLens {
    float Rx, Ry, ScaleX, ScaleY, MinRadius, RecipRadius, ArcWeight;
};

// The fish-eye's pixels of the N points Xs (read up to the next multiple of four) of row Y, and
// bit i % 64 of Settled[i / 64] set for each point i whose pixels stand. Up to the arc sine's
// argument these are the float path's own operations (so the same points fall inside the lens);
// the rest is in double precision with a close arc sine. The float path's result differs from
// that by its arc sine's error (within 0.9 units in the last place; 4 allowed) and three
// roundings relative to the lens offset, and half a unit of the coordinate. Points outside the
// lens stay where they are, as in the float path.
__attribute__((target("avx2"))) void FishEyeRowAvx2(const float* Xs, int32_t N, float Y,
                                                    const TLens& L, int32_t* PixelX,
                                                    int32_t* PixelY, uint64_t* Settled) {
    constexpr double Relative = 4 * 0x1p-23 + 3 * 0x1p-24 + 1e-9;
    const __m128 rowY = _mm_set1_ps(Y);
    const __m128 sy = _mm_mul_ps(_mm_sub_ps(rowY, _mm_set1_ps(L.Ry)), _mm_set1_ps(L.ScaleY));
    const __m128 sy2 = _mm_mul_ps(sy, sy);
    const __m256d syd = _mm256_cvtps_pd(sy);
    const __m128 signBit = _mm_set1_ps(-0.0f), range = _mm_set1_ps(32768);
    const bool rowInRange = std::fabs(Y) < 32768;
    const __m128i outsideY = PixelsOf(rowY);
    const __m256d arcWeight = _mm256_set1_pd(L.ArcWeight), rxd = _mm256_set1_pd(L.Rx),
                  ryd = _mm256_set1_pd(L.Ry);
    for (int32_t i = 0; i < N; i += 4) {
        const __m128 x = _mm_load_ps(Xs + i);
        const __m128 sx = _mm_mul_ps(_mm_sub_ps(x, _mm_set1_ps(L.Rx)), _mm_set1_ps(L.ScaleX));
        const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(sx, sx), sy2));
        const __m128 inside = _mm_and_ps(_mm_cmplt_ps(d, _mm_set1_ps(L.MinRadius)),
                                         _mm_cmpgt_ps(d, _mm_setzero_ps()));
        const __m128 arg = _mm_min_ps(_mm_mul_ps(d, _mm_set1_ps(L.RecipRadius)), _mm_set1_ps(1));
        const int in = _mm_movemask_ps(inside);
        __m128i lensX = _mm_setzero_si128(), lensY = _mm_setzero_si128();
        int bits = 0;
        if (in != 0) {
            const __m256d k =
                _mm256_mul_pd(_mm256_mul_pd(ArcSine4(_mm256_cvtps_pd(arg)), arcWeight),
                              Reciprocal4(_mm256_cvtps_pd(d)));
            const __m256d du = _mm256_mul_pd(_mm256_cvtps_pd(sx), k), dv = _mm256_mul_pd(syd, k);
            bits = in & PixelsNear4(du, _mm256_add_pd(du, rxd), Relative, lensX) &
                   PixelsNear4(dv, _mm256_add_pd(dv, ryd), Relative, lensY);
        }
        if (rowInRange)
            bits |= ~in & _mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(signBit, x), range));
        const __m128i lens = _mm_castps_si128(inside);
        _mm_store_si128(reinterpret_cast<__m128i*>(PixelX + i),
                        _mm_blendv_epi8(PixelsOf(x), lensX, lens));
        _mm_store_si128(reinterpret_cast<__m128i*>(PixelY + i),
                        _mm_blendv_epi8(outsideY, lensY, lens));
        Settled[i >> 6] |= uint64_t(bits) << (i & 63);
    }
}

bool TransformAvx2Wanted = true;

} // namespace

void TTwirlTransformation::SetTwirl(float Value) {
    FTwirl = Value;
    Changed();
}

void TTwirlTransformation::PrepareTransform() {
    FHalfWidth = (SrcRect().Right - SrcRect().Left) / 2;
    FHalfHeight = (SrcRect().Bottom - SrcRect().Top) / 2;
}

void TTwirlTransformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) {
    const float dx = DstX - FHalfWidth;
    const float dy = DstY - FHalfHeight;
    const float r = std::sqrt(dx * dx + dy * dy);
    const float t = std::atan2(dy, dx) + r * FTwirl;
    SrcX = r * std::cos(t) + FHalfWidth;
    SrcY = r * std::sin(t) + FHalfHeight;
}

void TTwirlTransformation::ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count,
                                               TPoint* Src) {
    if (typeid(*this) != typeid(TTwirlTransformation)) {
        TTransformation::ReverseTransformRow(DstX, DstY, Count, Src);
        return;
    }
    // The turn of (dx, dy) by its angle plus r * Twirl equals the rotation of (dx, dy) by
    // r * Twirl, which needs neither the arc tangent nor the float functions. The float path's
    // error stays below (r + 1)(|turn| + 8) 2^-20 + r 2^-20 plus the centre's share (its angle
    // is within a few units in the last place of the turned angle, the products within their
    // rounding), several times what it can reach; a point that close to a pixel edge goes the
    // float path.
    const float y = FloatOf(DstY);
    const double dy = y - FHalfHeight;
    const double centreError = (std::fabs(FHalfWidth) + std::fabs(FHalfHeight)) * 0x1p-21 + 0x1p-12;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const auto turnRow = avx2 && TransformAvx2Wanted ? TurnRowAvx2 : TurnRowSse2;
    constexpr int32_t Chunk = 256;
    // Three more than a chunk, so that the last pair or four may run past the end.
    double dx[Chunk + 3];
    int32_t xs[Chunk + 3], ys[Chunk + 3];
    uint64_t clear[Chunk / 64];
    for (int32_t start = 0; start < Count; start += Chunk) {
        const int32_t n = std::min(Chunk, Count - start);
        for (int32_t i = 0; i < n; ++i)
            dx[i] = FloatOf(DstX + start + i) - FHalfWidth;
        std::fill(dx + n, dx + n + 3, 0.0);
        std::fill(std::begin(clear), std::end(clear), 0);
        turnRow(dx, n, dy, FTwirl, FHalfWidth, FHalfHeight, centreError, xs, ys, clear);
        TPoint* points = Src + start;
        for (int32_t i = 0; i < n; ++i)
            points[i] = {xs[i], ys[i]};
        for (int32_t word = 0; word * 64 < n; ++word) {
            const int32_t bits = std::min(64, n - word * 64);
            uint64_t unclear =
                ~clear[word] & (bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1);
            for (; unclear != 0; unclear &= unclear - 1) {
                const int32_t j = word * 64 + std::countr_zero(unclear);
                float su = 0, sv = 0;
                TTwirlTransformation::ReverseTransformFloat(FloatOf(DstX + start + j), y, su, sv);
                points[j] = PixelOf(su, sv);
            }
        }
    }
}

bool UseTransformAvx2(bool Enabled) {
    return std::exchange(TransformAvx2Wanted, Enabled);
}

TRect TTwirlTransformation::GetTransformedBounds(const TFloatRect& ASrcRect) {
    const float cx = (ASrcRect.Left + ASrcRect.Right) / 2;
    const float cy = (ASrcRect.Top + ASrcRect.Bottom) / 2;
    const float reach = std::max(cx - ASrcRect.Left, cy - ASrcRect.Top) * HalfPi;
    return MakeRect(FloatRect(cx - reach, cy - reach, cx + reach, cy + reach), rrClosest);
}

void TBloatTransformation::SetBloatPower(float Value) {
    FBloatPower = Value;
    Changed();
}

void TBloatTransformation::PrepareTransform() {
    float w = 0, h = 0;
    CheckedSize(*this, w, h);
    FPiW = std::numbers::pi_v<float> / w;
    FPiH = std::numbers::pi_v<float> / h;
    FBloatPowerScaled = FBloatPower * std::max(w, h);
    FColumnSinCos.clear();
}

void TBloatTransformation::ReverseFloat(float DstX, float DstY, float Sx, float Cx, float Sy,
                                        float Cy, float& SrcX, float& SrcY) const {
    const float t = FBloatPowerScaled * Sy * Sx;
    SrcX = DstX + t * Cx;
    SrcY = DstY + t * Cy;
}

void TBloatTransformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) {
    float sx = 0, cx = 0, sy = 0, cy = 0;
    SinCos(FPiH * DstY, sy, cy);
    SinCos(FPiW * DstX, sx, cx);
    ReverseFloat(DstX, DstY, sx, cx, sy, cy, SrcX, SrcY);
}

void TBloatTransformation::ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count,
                                               TPoint* Src) {
    if (typeid(*this) != typeid(TBloatTransformation)) {
        TTransformation::ReverseTransformRow(DstX, DstY, Count, Src);
        return;
    }
    const bool kept = DstX >= FColumnsLeft &&
                      int64_t{DstX} + Count <= FColumnsLeft + int64_t(FColumnSinCos.size());
    if (!kept) {
        FColumnsLeft = DstX;
        FColumnSinCos.resize(size_t(Count));
        for (int32_t i = 0; i < Count; ++i)
            SinCos(FPiW * FloatOf(DstX + i), FColumnSinCos[i][0], FColumnSinCos[i][1]);
    }
    const std::array<float, 2>* column = FColumnSinCos.data() + (DstX - FColumnsLeft);
    const float y = FloatOf(DstY);
    float sy = 0, cy = 0;
    SinCos(FPiH * y, sy, cy);
    for (int32_t i = 0; i < Count; ++i) {
        float u = 0, v = 0;
        ReverseFloat(FloatOf(DstX + i), y, column[i][0], column[i][1], sy, cy, u, v);
        Src[i] = PixelOf(u, v);
    }
}

void TDisturbanceTransformation::SetDisturbance(float Value) {
    FDisturbance = Value;
    Changed();
}

void TDisturbanceTransformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX,
                                                       float& SrcY) {
    const auto r1 = static_cast<float>(Random());
    const auto r2 = static_cast<float>(Random());
    SrcX = DstX + (r1 - 0.5f) * FDisturbance;
    SrcY = DstY + (r2 - 0.5f) * FDisturbance;
}

TRect TDisturbanceTransformation::GetTransformedBounds(const TFloatRect& ASrcRect) {
    const float half = FDisturbance / 2;
    return MakeRect(FloatRect(ASrcRect.Left - half, ASrcRect.Top - half, ASrcRect.Right + half,
                              ASrcRect.Bottom + half),
                    rrClosest);
}

void TFishEyeTransformation::PrepareTransform() {
    float w = 0, h = 0;
    CheckedSize(*this, w, h);
    FRx = w / 2;
    FRy = h / 2;
    if (FRx > FRy) {
        FMinRadius = FRy;
        FScaleX = 1 / (FRx / FRy);
        FScaleY = 1;
    } else {
        FMinRadius = FRx;
        FScaleX = 1;
        FScaleY = 1 / (FRy / FRx);
    }
    FRecipRadius = 1 / FMinRadius;
    FArcWeight = std::asin(std::clamp(FMinRadius * FRecipRadius, -1.0f, 1.0f));
    if (FArcWeight != 0) FArcWeight = 1 / FArcWeight;
    FArcWeight *= FMinRadius;
}

void TFishEyeTransformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX,
                                                   float& SrcY) {
    const float sx = (DstX - FRx) * FScaleX;
    const float sy = (DstY - FRy) * FScaleY;
    const float d = std::sqrt(sx * sx + sy * sy);
    if (d < FMinRadius && d > 0) {
        const float k = std::asin(std::min(d * FRecipRadius, 1.0f)) * FArcWeight / d;
        SrcX = sx * k + FRx;
        SrcY = sy * k + FRy;
    } else {
        SrcX = DstX;
        SrcY = DstY;
    }
}

void TFishEyeTransformation::ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count,
                                                 TPoint* Src) {
    if (typeid(*this) != typeid(TFishEyeTransformation)) {
        TTransformation::ReverseTransformRow(DstX, DstY, Count, Src);
        return;
    }
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && TransformAvx2Wanted) {
        ReverseLensRow(DstX, DstY, Count, Src);
        return;
    }
    // The float path's operations four points at a time, in the same order and precision, so
    // the results are the same; only the arc sine is called point by point, and only inside
    // the lens.
    const float y = FloatOf(DstY);
    const __m128 rowY = _mm_set1_ps(y);
    const __m128 sy = _mm_mul_ps(_mm_sub_ps(rowY, _mm_set1_ps(FRy)), _mm_set1_ps(FScaleY));
    const __m128 sy2 = _mm_mul_ps(sy, sy);
    const __m128 rx = _mm_set1_ps(FRx), scaleX = _mm_set1_ps(FScaleX);
    const __m128 minRadius = _mm_set1_ps(FMinRadius), zero = _mm_setzero_ps();
    auto lens = [&](__m128 X, __m128& Sx, __m128& D) {
        Sx = _mm_mul_ps(_mm_sub_ps(X, rx), scaleX);
        D = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(Sx, Sx), sy2));
        return _mm_and_ps(_mm_cmplt_ps(D, minRadius), _mm_cmpgt_ps(D, zero));
    };
    constexpr int32_t Chunk = 256;
    alignas(16) float xs[Chunk], arcs[Chunk], us[Chunk], vs[Chunk];
    alignas(16) int32_t pixelX[Chunk], pixelY[Chunk];
    for (int32_t start = 0; start < Count; start += Chunk) {
        const int32_t n = std::min(Chunk, Count - start);
        const int32_t padded = (n + 3) & ~3;
        for (int32_t i = 0; i < n; ++i)
            xs[i] = FloatOf(DstX + start + i);
        std::fill(xs + n, xs + padded, 0.0f);
        for (int32_t i = 0; i < padded; i += 4) {
            __m128 sx, d;
            const int inside = _mm_movemask_ps(lens(_mm_load_ps(xs + i), sx, d));
            const __m128 arg = _mm_min_ps(_mm_mul_ps(d, _mm_set1_ps(FRecipRadius)), _mm_set1_ps(1));
            _mm_store_ps(arcs + i, arg);
            for (int j = 0; j < 4; ++j)
                arcs[i + j] = (inside >> j & 1) != 0 ? std::asin(arcs[i + j]) : 0.0f;
        }
        for (int32_t i = 0; i < padded; i += 4) {
            __m128 sx, d;
            const __m128 x = _mm_load_ps(xs + i);
            const __m128 inside = lens(x, sx, d);
            const __m128 k =
                _mm_div_ps(_mm_mul_ps(_mm_load_ps(arcs + i), _mm_set1_ps(FArcWeight)), d);
            auto pick = [&](__m128 Lens, __m128 Outside) {
                return _mm_or_ps(_mm_and_ps(inside, Lens), _mm_andnot_ps(inside, Outside));
            };
            const __m128 u = pick(_mm_add_ps(_mm_mul_ps(sx, k), rx), x);
            const __m128 v = pick(_mm_add_ps(_mm_mul_ps(sy, k), _mm_set1_ps(FRy)), rowY);
            _mm_store_ps(us + i, u);
            _mm_store_ps(vs + i, v);
            _mm_store_si128(reinterpret_cast<__m128i*>(pixelX + i), PixelsOf(u));
            _mm_store_si128(reinterpret_cast<__m128i*>(pixelY + i), PixelsOf(v));
        }
        TPoint* points = Src + start;
        for (int32_t i = 0; i < n; ++i)
            points[i] = std::fabs(us[i]) < 32768 && std::fabs(vs[i]) < 32768
                            ? TPoint{pixelX[i], pixelY[i]}
                            : PixelOf(us[i], vs[i]);
    }
}

void TFishEyeTransformation::ReverseLensRow(int32_t DstX, int32_t DstY, int32_t Count,
                                            TPoint* Src) {
    const TLens lens{FRx, FRy, FScaleX, FScaleY, FMinRadius, FRecipRadius, FArcWeight};
    const float y = FloatOf(DstY);
    constexpr int32_t Chunk = 256;
    alignas(16) float xs[Chunk];
    alignas(16) int32_t pixelX[Chunk], pixelY[Chunk];
    uint64_t settled[Chunk / 64];
    for (int32_t start = 0; start < Count; start += Chunk) {
        const int32_t n = std::min(Chunk, Count - start);
        for (int32_t i = 0; i < n; ++i)
            xs[i] = FloatOf(DstX + start + i);
        std::fill(xs + n, xs + ((n + 3) & ~3), 0.0f);
        std::fill(std::begin(settled), std::end(settled), 0);
        FishEyeRowAvx2(xs, n, y, lens, pixelX, pixelY, settled);
        TPoint* points = Src + start;
        for (int32_t i = 0; i < n; ++i)
            points[i] = {pixelX[i], pixelY[i]};
        for (int32_t word = 0; word * 64 < n; ++word) {
            const int32_t bits = std::min(64, n - word * 64);
            uint64_t open =
                ~settled[word] & (bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1);
            for (; open != 0; open &= open - 1) {
                const int32_t j = word * 64 + std::countr_zero(open);
                float u = 0, v = 0;
                TFishEyeTransformation::ReverseTransformFloat(xs[j], y, u, v);
                points[j] = PixelOf(u, v);
            }
        }
    }
}

TRemapTransformation::TRemapTransformation() {
    FVectorMap.SetSize(1, 1);
}

void TRemapTransformation::SetVectorMap(const TVectorMap& Value) {
    if (&Value == &FVectorMap) return;
    FVectorMap.SetSize(Value.Width(), Value.Height());
    // The map keeps its old size when the storage cannot be had: then it is cleared instead.
    if (FVectorMap.Width() != Value.Width() || FVectorMap.Height() != Value.Height()) {
        FVectorMap.Clear();
    } else {
        for (int32_t y = 0; y < Value.Height(); ++y)
            for (int32_t x = 0; x < Value.Width(); ++x)
                FVectorMap.SetFixedVector(x, y, Value.GetFixedVector(x, y));
    }
    FVectorMap.SetVectorCombineMode(Value.VectorCombineMode());
    Changed();
}

void TRemapTransformation::Scale(float Sx, float Sy) {
    FScalingFixed = {Fixed(Sx), Fixed(Sy)};
    FScalingFloat = {Sx, Sy};
    Changed();
}

void TRemapTransformation::SetMappingRect(const TFloatRect& R) {
    FMappingRect = R;
    Changed();
}

void TRemapTransformation::SetOffset(const TFloatPoint& P) {
    FOffset = P;
    FOffsetInt = Point(P);
    FOffsetFixed = FixedPointOf(P);
    Changed();
}

bool TRemapTransformation::HasTransformedBounds() {
    return false;
}

TRect TRemapTransformation::GetTransformedBounds(const TFloatRect& /*ASrcRect*/) {
    return {-2147483647, -2147483647, 2147483647, 2147483647};
}

void TRemapTransformation::PrepareTransform() {
    if (IsEmpty(SrcRect())) throw Exception(u"SrcRect is empty!");
    if (IsEmpty(FMappingRect)) throw Exception(u"MappingRect is empty!");
    // The scales divide by the map's sides less one.
    if (FVectorMap.Width() < 2 || FVectorMap.Height() < 2)
        throw ETransformError(u"VectorMap is too small!");
    const TFloatRect& src = SrcRect();
    const auto cellsX = static_cast<float>(FVectorMap.Width() - 1);
    const auto cellsY = static_cast<float>(FVectorMap.Height() - 1);
    FSrcTranslationFloat = {src.Left, src.Top};
    FSrcScaleFloat = {(src.Right - src.Left) / cellsX, (src.Bottom - src.Top) / cellsY};
    FDstTranslationFloat = {FMappingRect.Left, FMappingRect.Top};
    FDstScaleFloat = {cellsX / (FMappingRect.Right - FMappingRect.Left),
                      cellsY / (FMappingRect.Bottom - FMappingRect.Top)};
    FCombinedScalingFloat = {FDstScaleFloat.X * FScalingFloat.X,
                             FDstScaleFloat.Y * FScalingFloat.Y};
    FSrcTranslationFixed = FixedPointOf(FSrcTranslationFloat);
    FSrcScaleFixed = FixedPointOf(FSrcScaleFloat);
    FDstTranslationFixed = FixedPointOf(FDstTranslationFloat);
    FDstScaleFixed = FixedPointOf(FDstScaleFloat);
    FCombinedScalingFixed = FixedPointOf(FCombinedScalingFloat);
}

void TRemapTransformation::ReverseFromFixedVector(TFixed DstX, TFixed DstY, const TFixedPoint& V,
                                                  TFixed& SrcX, TFixed& SrcY) const {
    auto axis = [](TFixed D, TFixed DstTranslation, TFixed DstScale, TFixed Vector, TFixed Combined,
                   TFixed SrcScale, TFixed SrcTranslation) {
        const TFixed local = FixedMul(WrapSum(int64_t{D} - DstTranslation), DstScale);
        const TFixed moved = WrapSum(int64_t{local} + FixedMul(Vector, Combined));
        return WrapSum(int64_t{FixedMul(moved, SrcScale)} + SrcTranslation);
    };
    SrcX = axis(DstX, FDstTranslationFixed.X, FDstScaleFixed.X, V.X, FCombinedScalingFixed.X,
                FSrcScaleFixed.X, FSrcTranslationFixed.X);
    SrcY = axis(DstY, FDstTranslationFixed.Y, FDstScaleFixed.Y, V.Y, FCombinedScalingFixed.Y,
                FSrcScaleFixed.Y, FSrcTranslationFixed.Y);
}

void TRemapTransformation::ReverseTransformInt(int32_t DstX, int32_t DstY, int32_t& SrcX,
                                               int32_t& SrcY) {
    const TFixedPoint v = FVectorMap.GetFixedVectorS(WrapSum(int64_t{DstX} - FOffsetInt.X),
                                                     WrapSum(int64_t{DstY} - FOffsetInt.Y));
    TFixed x = 0, y = 0;
    ReverseFromFixedVector(Fixed(DstX), Fixed(DstY), v, x, y);
    SrcX = FixedRound(x);
    SrcY = FixedRound(y);
}

void TRemapTransformation::ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count,
                                               TPoint* Src) {
    if (typeid(*this) != typeid(TRemapTransformation)) {
        TTransformation::ReverseTransformRow(DstX, DstY, Count, Src);
        return;
    }
    for (int32_t i = 0; i < Count; ++i)
        TRemapTransformation::ReverseTransformInt(DstX + i, DstY, Src[i].X, Src[i].Y);
}

void TRemapTransformation::ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX,
                                                 TFixed& SrcY) {
    const TFixedPoint v = FVectorMap.GetFixedVectorX(WrapSum(int64_t{DstX} - FOffsetFixed.X),
                                                     WrapSum(int64_t{DstY} - FOffsetFixed.Y));
    ReverseFromFixedVector(DstX, DstY, v, SrcX, SrcY);
}

void TRemapTransformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) {
    const TFloatPoint v = FVectorMap.GetFloatVectorF(DstX - FOffset.X, DstY - FOffset.Y);
    SrcX = ((DstX - FDstTranslationFloat.X) * FDstScaleFloat.X + v.X * FCombinedScalingFloat.X) *
               FSrcScaleFloat.X +
           FSrcTranslationFloat.X;
    SrcY = ((DstY - FDstTranslationFloat.Y) * FDstScaleFloat.Y + v.Y * FCombinedScalingFloat.Y) *
               FSrcScaleFloat.Y +
           FSrcTranslationFloat.Y;
}

void RasterizeTransformation(TVectorMap& VectorMap, TTransformation& Transformation, TRect DstRect,
                             TVectorCombineMode CombineMode,
                             const TVectorCombineEvent& CombineCallback) {
    if (!IntersectRect(DstRect, DstRect, VectorMap.BoundsRect())) return;
    if (DstRect.Right <= DstRect.Left || DstRect.Bottom <= DstRect.Top) return;
    if (CombineMode == vcmCustom && !CombineCallback) return;
    if (!Transformation.TransformReady()) Transformation.PrepareTransform();
    // The progression runs from 0 to 1 over the rows and columns; a single row or column stays
    // at 0.
    auto step = [](int32_t Count) { return Count > 1 ? Fixed(1.0f / float(Count - 1)) : 0; };
    const TFixed stepX = step(DstRect.Right - DstRect.Left);
    const TFixed stepY = step(DstRect.Bottom - DstRect.Top);
    TFixedPoint progression{0, 0};
    for (int32_t i = DstRect.Top; i < DstRect.Bottom; ++i, progression.Y += stepY) {
        progression.X = 0;
        for (int32_t j = DstRect.Left; j < DstRect.Right; ++j, progression.X += stepX) {
            const TFixedPoint p = FixedPoint(j - DstRect.Left, i - DstRect.Top);
            const TFixedPoint q = Transformation.ReverseTransform(p);
            const TFixedPoint d{WrapSum(int64_t{q.X} - p.X), WrapSum(int64_t{q.Y} - p.Y)};
            TFixedVector cell = VectorMap.GetFixedVector(j, i);
            switch (CombineMode) {
            case vcmAdd:
                cell = {WrapSum(int64_t{cell.X} + d.X), WrapSum(int64_t{cell.Y} + d.Y)};
                break;
            case vcmReplace:
                cell = d;
                break;
            case vcmCustom:
                CombineCallback(d, progression, cell);
                break;
            }
            VectorMap.SetFixedVector(j, i, cell);
        }
    }
}

} // namespace raster
