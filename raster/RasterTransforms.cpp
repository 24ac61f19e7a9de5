// Unit Raster_Transforms: the base behaviour of every transformation, the matrix helpers, the
// affine and projective transformations and the drivers that draw through a transformation.
#include "raster/RasterTransforms.h"

#include "raster/RasterBlend.h"
#include "raster/RasterMath.h"
#include "raster/RasterRasterizers.h"
#include "raster/RasterResamplers.h"

#include "platform/rtl/ClassName.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <typeinfo>

namespace raster {

namespace {

// Below this share of the largest determinant matrices of the same entry sizes can have (the
// Hadamard bound), the determinant is float rounding noise and the matrix counts as singular.
constexpr double SingularShare = 1e-6;
// 1.0 in 16.16. ProjectiveFixed and the stepped projective row skip the division when the weight
// equals it.
constexpr TFixed FixedOne = 0x10000;

// Rounded to nearest (halves to even) and saturated to the 32-bit range.
int32_t RoundSaturated(double Value) {
    // Both limits are exact in double. Anything beyond them clamps, so 1e12 saturates to
    // 2147483647 before rounding.
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // A NaN would pass through std::clamp unchanged, because both of its comparisons are false. It
    // is therefore caught first and maps to 0.
    if (std::isnan(Value)) return 0;
    return static_cast<int32_t>(RoundedSmall(std::clamp(Value, lo, hi)));
}

// 16.16 sums wrap around as the 32-bit registers do instead of overflowing.
TFixed WrapSum(int64_t Value) {
    // Keeps the low 32 bits, which is a modular conversion since C++20. An int64 sum of 0x80000000
    // becomes INT32_MIN rather than an error.
    return static_cast<TFixed>(Value);
}

// The bounds of the points, each side widened by half a pixel and rounded.
TRect WidenedBounds(const float* Xs, const float* Ys, size_t Count) {
    // Count must be at least 1. With none, both iterators are the end, and dereferencing them is
    // undefined. Both callers pass 4.
    const auto [minX, maxX] = std::minmax_element(Xs, Xs + Count);
    const auto [minY, maxY] = std::minmax_element(Ys, Ys + Count);
    // Example: corner x values from 10.2 to 20.7 give Left = round(9.7) = 10 and Right =
    // round(21.2) = 21.
    return {RoundSaturated(*minX - 0.5f), RoundSaturated(*minY - 0.5f),
            RoundSaturated(*maxX + 0.5f), RoundSaturated(*maxY + 0.5f)};
}

// The product of the columns' Euclidean lengths, taken in double so that three lengths multiplied
// together cannot overflow float. By Hadamard's inequality it bounds |det| from above.
double ColumnNormProduct(const TFloatMatrix3& M) {
    double product = 1;
    for (const auto& column : M)
        product *= std::hypot(double{column[0]}, double{column[1]}, double{column[2]});
    return product;
}

// The same product over the rows, which is also a Hadamard bound. Invert takes the smaller of the
// two, as the tighter one.
double RowNormProduct(const TFloatMatrix3& M) {
    double product = 1;
    for (int r = 0; r < 3; ++r)
        product *= std::hypot(double{M[0][r]}, double{M[1][r]}, double{M[2][r]});
    return product;
}

// Uses negated > so that a NaN edge makes the rectangle empty, as does a zero width or height.
bool IsEmpty(const TFloatRect& R) {
    return !(R.Right > R.Left) || !(R.Bottom > R.Top);
}

// The affine part of M applied in float.
void AffineFloat(const TFloatMatrix3& M, float X, float Y, float& OutX, float& OutY) {
    // The weight entries M[*][2] are ignored, so this is exact only for matrices whose weight row
    // is (0, 0, 1).
    OutX = X * M[0][0] + Y * M[1][0] + M[2][0];
    OutY = X * M[0][1] + Y * M[1][1] + M[2][1];
}

// The affine part of M applied in 16.16.
void AffineFixed(const TFixedMatrix3& M, TFixed X, TFixed Y, TFixed& OutX, TFixed& OutY) {
    OutX = WrapSum(int64_t{FixedMul(X, M[0][0])} + FixedMul(Y, M[1][0]) + M[2][0]);
    OutY = WrapSum(int64_t{FixedMul(X, M[0][1])} + FixedMul(Y, M[1][1]) + M[2][1]);
}

// The projective mapping in float; a zero weight leaves the point where it is.
void ProjectiveFloat(const TFloatMatrix3& M, float X, float Y, float& OutX, float& OutY) {
    const float z = M[0][2] * X + M[1][2] * Y + M[2][2];
    if (z == 0) {
        OutX = X;
        OutY = Y;
        return;
    }
    AffineFloat(M, X, Y, OutX, OutY);
    // For a matrix whose weight entries are (0, 0, 1), as a parallelogram of corners gives in the
    // forward direction, z is exactly 1. The reciprocal and both products are then skipped.
    if (z == 1) return;
    const float w = 1 / z;
    OutX *= w;
    OutY *= w;
}

// The projective mapping in 16.16; the division is skipped for a weight of exactly 1.0.
void ProjectiveFixed(const TFixedMatrix3& M, TFixed X, TFixed Y, TFixed& OutX, TFixed& OutY) {
    const TFixed z = WrapSum(int64_t{FixedMul(M[0][2], X)} + FixedMul(M[1][2], Y) + M[2][2]);
    if (z == 0) {
        OutX = X;
        OutY = Y;
        return;
    }
    AffineFixed(M, X, Y, OutX, OutY);
    if (z == FixedOne) return;
    // The ratio of two 16.16 values is unitless, so OutX times w stays 16.16. Example: z = 0x20000
    // (2.0) gives w = 0.5, and 0x30000 (3.0) becomes 0x18000 (1.5).
    const float w = 65536.0f / static_cast<float>(z);
    OutX = RoundSaturated(static_cast<float>(OutX) * w);
    OutY = RoundSaturated(static_cast<float>(OutY) * w);
}

// The pixel of a 16.16 position (an exact half goes down).
int32_t PixelOf(uint32_t Position) {
    // The stepped rows accumulate in uint32_t so that the wrap is defined. Casting back gives the
    // same signed 16.16 value that AffineFixed would produce.
    return FixedRound(static_cast<TFixed>(Position));
}

// Within these columns and rows a 16.16 position and its products with the matrix entries do
// not wrap differently when stepped.
bool SteppableRow(int32_t DstX, int32_t DstY, int32_t Count) {
    // Keeps every Fixed(DstX + i) and Fixed(DstY) inside int32. Example: DstX 32760 with Count 8
    // ends at 32767 and steps. Count 9 would reach 32768, so the row falls back to point-by-point
    // mapping.
    return DstX >= -32768 && DstX <= 32768 - Count && DstY >= -32768 && DstY <= 32767;
}

TFloatMatrix3 Translation(float Dx, float Dy) {
    // The offset lives in the constant column M[2], which AffineFloat adds unscaled.
    TFloatMatrix3 t = IdentityMatrix;
    t[2][0] = Dx;
    t[2][1] = Dy;
    return t;
}

} // namespace

void Adjoint(TFloatMatrix3& M) {
    // The copy is needed because M is overwritten while the cofactors are still being read from
    // the original entries.
    const TFloatMatrix3 a = M;
    // The cofactors with cyclic indices carry their signs; the adjugate is their transpose.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            // Example: c = 0, r = 0 gives a[1][1]·a[2][2] − a[2][1]·a[1][2], the minor left after
            // removing column 0 and row 0. The cyclic order supplies its sign.
            M[c][r] = a[r1][c1] * a[r2][c2] - a[r2][c1] * a[r1][c2];
        }
}

float Determinant(const TFloatMatrix3& M) {
    // A cofactor expansion along the entries M[*][0], the coefficients of x'.
    return M[0][0] * (M[1][1] * M[2][2] - M[2][1] * M[1][2]) -
           M[1][0] * (M[0][1] * M[2][2] - M[2][1] * M[0][2]) +
           M[2][0] * (M[0][1] * M[1][2] - M[1][1] * M[0][2]);
}

void Scale(TFloatMatrix3& M, float Factor) {
    for (auto& column : M)
        for (float& entry : column)
            entry *= Factor;
}

void Invert(TFloatMatrix3& M) {
    // A fixed threshold on the determinant would take strong reductions (0.3 % per axis gives
    // 1e-5) for singular; the determinant is judged against the entries' own size instead.
    const float d = Determinant(M);
    const double bound = std::min(ColumnNormProduct(M), RowNormProduct(M));
    if (!std::isfinite(d) || !std::isfinite(bound) ||
        std::fabs(double{d}) <= SingularShare * bound) {
        // The failure is not reported. A singular matrix silently inverts to the identity, so the
        // reverse mapping then leaves points where they are.
        M = IdentityMatrix;
        return;
    }
    Adjoint(M);
    // Adjugate divided by the determinant. d is nonzero here, because the test above rejects |d|
    // <= 0.
    Scale(M, 1 / d);
}

TFloatMatrix3 Mult(const TFloatMatrix3& M1, const TFloatMatrix3& M2) {
    TFloatMatrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = M1[0][j] * M2[i][0] + M1[1][j] * M2[i][1] + M1[2][j] * M2[i][2];
    return r;
}

TVector3F VectorTransform(const TFloatMatrix3& M, const TVector3F& V) {
    TVector3F r{};
    for (int i = 0; i < 3; ++i)
        r[i] = M[0][i] * V[0] + M[1][i] * V[1] + M[2][i] * V[2];
    return r;
}

TFixedMatrix3 FixedMatrix(const TFloatMatrix3& M) {
    TFixedMatrix3 r{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            r[c][i] = RoundSaturated(double{M[c][i]} * 65536);
    return r;
}

TFloatMatrix3 FloatMatrix(const TFixedMatrix3& M) {
    TFloatMatrix3 r{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            r[c][i] = static_cast<float>(M[c][i]) * (1.0f / 65536);
    return r;
}

void TTransformation::Changed() {
    // The flag is cleared before notifying, so any mapping made from within the notification
    // prepares again.
    FTransformReady = false;
    TNotifiablePersistent::Changed();
}

void TTransformation::SetSrcRect(const TFloatRect& Value) {
    FSrcRect = Value;
    Changed();
}

bool TTransformation::HasTransformedBounds() {
    return true;
}

TRect TTransformation::GetTransformedBounds(const TFloatRect& ASrcRect) {
    return MakeRect(ASrcRect, rrClosest);
}

TRect TTransformation::GetTransformedBounds() {
    return GetTransformedBounds(FSrcRect);
}

void TTransformation::EnsurePrepared() {
    // The base PrepareTransform never sets the flag. A class that does not set it is therefore
    // prepared again on every public call.
    if (!FTransformReady) PrepareTransform();
}

TPoint TTransformation::ReverseTransform(const TPoint& P) {
    EnsurePrepared();
    TPoint result;
    // Unless overridden, this goes through the chain Int → Fixed → Float, so a class with only a
    // float reverse gets all three.
    ReverseTransformInt(P.X, P.Y, result.X, result.Y);
    return result;
}

TFixedPoint TTransformation::ReverseTransform(const TFixedPoint& P) {
    EnsurePrepared();
    TFixedPoint result;
    ReverseTransformFixed(P.X, P.Y, result.X, result.Y);
    return result;
}

TFloatPoint TTransformation::ReverseTransform(const TFloatPoint& P) {
    EnsurePrepared();
    TFloatPoint result;
    ReverseTransformFloat(P.X, P.Y, result.X, result.Y);
    return result;
}

TPoint TTransformation::Transform(const TPoint& P) {
    EnsurePrepared();
    TPoint result;
    TransformInt(P.X, P.Y, result.X, result.Y);
    return result;
}

TFixedPoint TTransformation::Transform(const TFixedPoint& P) {
    EnsurePrepared();
    TFixedPoint result;
    TransformFixed(P.X, P.Y, result.X, result.Y);
    return result;
}

TFloatPoint TTransformation::Transform(const TFloatPoint& P) {
    EnsurePrepared();
    TFloatPoint result;
    TransformFloat(P.X, P.Y, result.X, result.Y);
    return result;
}

void TTransformation::ReverseTransformInt(int32_t DstX, int32_t DstY, int32_t& SrcX,
                                          int32_t& SrcY) {
    TFixed x = 0, y = 0;
    ReverseTransformFixed(Fixed(DstX), Fixed(DstY), x, y);
    SrcX = FixedRound(x);
    SrcY = FixedRound(y);
}

void TTransformation::ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY) {
    float x = 0, y = 0;
    // The float holds 24 bits, so 16.16 inputs above 256.0 in magnitude lose low fraction bits on
    // this conversion.
    ReverseTransformFloat(DstX / 65536.0f, DstY / 65536.0f, x, y);
    SrcX = Fixed(x);
    SrcY = Fixed(y);
}

void TTransformation::ReverseTransformFloat(float /*DstX*/, float /*DstY*/, float& /*SrcX*/,
                                            float& /*SrcY*/) {
    // The message names the dynamic class of the object, not TTransformation.
    throw ETransformNotImplemented(u"Reverse transformation is not implemented in " +
                                   ClassName(*this) + u".");
}

void TTransformation::ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src) {
    // Maps each point with its own virtual call. Derived classes and rows outside SteppableRow
    // come here.
    for (int32_t i = 0; i < Count; ++i)
        ReverseTransformInt(DstX + i, DstY, Src[i].X, Src[i].Y);
}

void TTransformation::TransformInt(int32_t SrcX, int32_t SrcY, int32_t& DstX, int32_t& DstY) {
    TFixed x = 0, y = 0;
    TransformFixed(Fixed(SrcX), Fixed(SrcY), x, y);
    DstX = FixedRound(x);
    DstY = FixedRound(y);
}

void TTransformation::TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY) {
    float x = 0, y = 0;
    TransformFloat(SrcX / 65536.0f, SrcY / 65536.0f, x, y);
    DstX = Fixed(x);
    DstY = Fixed(y);
}

void TTransformation::TransformFloat(float /*SrcX*/, float /*SrcY*/, float& /*DstX*/,
                                     float& /*DstY*/) {
    throw ETransformNotImplemented(u"Forward transformation is not implemented in " +
                                   ClassName(*this) + u".");
}

TAffineTransformation::TAffineTransformation() {
    Clear();
}

void TAffineTransformation::SetForwardMatrix(const TFloatMatrix3& Value) {
    FForwardMatrix = Value;
    Changed();
}

void TAffineTransformation::Clear() {
    FForwardMatrix = IdentityMatrix;
    Changed();
}

void TAffineTransformation::Append(const TFloatMatrix3& T) {
    // Mult(T, F) applies F first and T after. Example: Translate(10, 0) then Scale(2, 1) sends (1,
    // 0) to (11, 0), then to (22, 0).
    FForwardMatrix = Mult(T, FForwardMatrix);
    Changed();
}

void TAffineTransformation::Translate(float Dx, float Dy) {
    Append(Translation(Dx, Dy));
}

void TAffineTransformation::Scale(float Sx, float Sy) {
    TFloatMatrix3 t = IdentityMatrix;
    t[0][0] = Sx;
    t[1][1] = Sy;
    Append(t);
}

void TAffineTransformation::Skew(float Fx, float Fy) {
    TFloatMatrix3 t = IdentityMatrix;
    // Gives x' = x + Fx·y and y' = Fy·x + y.
    t[1][0] = Fx;
    t[0][1] = Fy;
    Append(t);
}

void TAffineTransformation::Rotate(float Cx, float Cy, float Alpha) {
    // Omitting the two translations for the origin gives the same matrix with two fewer products.
    const bool aboutCentre = Cx != 0 || Cy != 0;
    if (aboutCentre) Translate(-Cx, -Cy);
    float s = 0, c = 0;
    // Degrees to radians.
    SinCos(Alpha * std::numbers::pi_v<float> / 180, s, c);
    TFloatMatrix3 t = IdentityMatrix;
    // Gives x' = c·x + s·y and y' = −s·x + c·y. Example: Alpha 90 sends (1, 0) to (0, −1), which
    // is upward on a y-down screen.
    t[0][0] = c;
    t[1][0] = s;
    t[0][1] = -s;
    t[1][1] = c;
    Append(t);
    if (aboutCentre) Translate(Cx, Cy);
}

TRect TAffineTransformation::GetTransformedBounds(const TFloatRect& ASrcRect) {
    const float cornerX[] = {ASrcRect.Left, ASrcRect.Right, ASrcRect.Left, ASrcRect.Right};
    const float cornerY[] = {ASrcRect.Top, ASrcRect.Top, ASrcRect.Bottom, ASrcRect.Bottom};
    float xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        // The third component of the result is not used. The bounds come from the four mapped
        // corners only.
        const TVector3F v = VectorTransform(FForwardMatrix, {cornerX[i], cornerY[i], 1});
        xs[i] = v[0];
        ys[i] = v[1];
    }
    return WidenedBounds(xs, ys, 4);
}

void TAffineTransformation::PrepareTransform() {
    // A singular forward matrix leaves the identity here, as Invert does.
    FInverseMatrix = FForwardMatrix;
    Invert(FInverseMatrix);
    // The 16.16 copies serve the fixed and integer paths. Their rounded entries can differ
    // slightly from the float path.
    FInverseFixedMatrix = FixedMatrix(FInverseMatrix);
    FFixedMatrix = FixedMatrix(FForwardMatrix);
    FTransformReady = true;
}

void TAffineTransformation::ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX,
                                                  TFixed& SrcY) {
    AffineFixed(FInverseFixedMatrix, DstX, DstY, SrcX, SrcY);
}

void TAffineTransformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX,
                                                  float& SrcY) {
    AffineFloat(FInverseMatrix, DstX, DstY, SrcX, SrcY);
}

// The 16.16 sums of the matrix products wrap like the 32-bit registers, so stepping by the
// first column gives each point's sum exactly.
void TAffineTransformation::ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count,
                                                TPoint* Src) {
    // Only the exact class steps. A derived class may override the per-point operations, and
    // stepping would bypass them.
    if (typeid(*this) != typeid(TAffineTransformation) || !SteppableRow(DstX, DstY, Count)) {
        TTransformation::ReverseTransformRow(DstX, DstY, Count, Src);
        return;
    }
    TFixed x = 0, y = 0;
    // The first point is computed the same way ReverseTransformInt computes it through
    // ReverseTransformFixed.
    AffineFixed(FInverseFixedMatrix, Fixed(DstX), Fixed(DstY), x, y);
    auto u = static_cast<uint32_t>(x), v = static_cast<uint32_t>(y);
    // Example: M[0][0] = 0x8000 (0.5) advances u half a source pixel per destination column, so
    // each source column covers two destination pixels.
    const auto du = static_cast<uint32_t>(FInverseFixedMatrix[0][0]);
    const auto dv = static_cast<uint32_t>(FInverseFixedMatrix[0][1]);
    for (int32_t i = 0; i < Count; ++i, u += du, v += dv)
        Src[i] = {PixelOf(u), PixelOf(v)};
}

void TAffineTransformation::TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY) {
    AffineFixed(FFixedMatrix, SrcX, SrcY, DstX, DstY);
}

void TAffineTransformation::TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY) {
    AffineFloat(FForwardMatrix, SrcX, SrcY, DstX, DstY);
}

void TProjectiveTransformation::SetCorner(float& Corner, float Value) {
    // The setter marks the matrices stale. PrepareTransform rebuilds them from all eight corner
    // values.
    Corner = Value;
    Changed();
}

TFloatMatrix3 TProjectiveTransformation::UnitSquareMatrix() const {
    const auto& [x0, x1, x2, x3] = FX;
    const auto& [y0, y1, y2, y3] = FY;
    // px = py = 0 means x0 + x2 = x1 + x3 and the same for y: the diagonals bisect each other, so
    // the corners form a parallelogram and the map is affine.
    const float px = x0 - x1 + x2 - x3;
    const float py = y0 - y1 + y2 - y3;
    TFloatMatrix3 m{};
    if (px == 0 && py == 0) {
        m[0] = {x1 - x0, y1 - y0, 0};
        m[1] = {x2 - x1, y2 - y1, 0};
        // Check: (1, 1) maps to (x1 − x0) + (x2 − x1) + x0 = x2. (0, 1) maps to x2 − x1 + x0,
        // which equals x3 because px = 0.
        m[2] = {x0, y0, 1};
        return m;
    }
    const float dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const float k = dx1 * dy2 - dx2 * dy1;
    // Collinear corner differences leave the all-zero matrix. The forward weight is then 0
    // everywhere, so points stay put. Invert sees det 0 and a zero bound and returns the identity,
    // so both directions map points to themselves.
    if (k == 0) return m;
    const float g = (px * dy2 - py * dx2) / k;
    const float h = (dx1 * py - dy1 * px) / k;
    // Check for (1, 0): x = (x1 − x0 + g·x1 + x0) / (g + 1) = x1, and y works out the same way.
    m[0] = {x1 - x0 + g * x1, y1 - y0 + g * y1, g};
    m[1] = {x3 - x0 + h * x3, y3 - y0 + h * y3, h};
    m[2] = {x0, y0, 1};
    return m;
}

void TProjectiveTransformation::PrepareTransform() {
    const TFloatRect& src = SrcRect();
    if (IsEmpty(src)) throw ETransformError(u"SrcRect is empty!");
    TFloatMatrix3 toUnit = IdentityMatrix;
    // Example: SrcRect (10, 20)–(110, 220). The point (60, 120) is translated to (50, 100), scaled
    // to (0.5, 0.5), and then sent through UnitSquareMatrix.
    toUnit[0][0] = 1 / (src.Right - src.Left);
    toUnit[1][1] = 1 / (src.Bottom - src.Top);
    FForwardMatrix = Mult(Mult(UnitSquareMatrix(), toUnit), Translation(-src.Left, -src.Top));
    FInverseMatrix = FForwardMatrix;
    Invert(FInverseMatrix);
    FInverseFixedMatrix = FixedMatrix(FInverseMatrix);
    FFixedMatrix = FixedMatrix(FForwardMatrix);
    FTransformReady = true;
}

TRect TProjectiveTransformation::GetTransformedBounds(const TFloatRect& /*ASrcRect*/) {
    // Always the extent of the four corners, whatever rectangle is passed.
    return WidenedBounds(FX.data(), FY.data(), 4);
}

void TProjectiveTransformation::ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX,
                                                      TFixed& SrcY) {
    ProjectiveFixed(FInverseFixedMatrix, DstX, DstY, SrcX, SrcY);
}

void TProjectiveTransformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX,
                                                      float& SrcY) {
    ProjectiveFloat(FInverseMatrix, DstX, DstY, SrcX, SrcY);
}

// As ProjectiveFixed, with the numerators and the weight stepped by the first column.
void TProjectiveTransformation::ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count,
                                                    TPoint* Src) {
    // Steps only for the exact class, as the affine row does.
    if (typeid(*this) != typeid(TProjectiveTransformation) || !SteppableRow(DstX, DstY, Count)) {
        TTransformation::ReverseTransformRow(DstX, DstY, Count, Src);
        return;
    }
    const TFixedMatrix3& m = FInverseFixedMatrix;
    TFixed x = 0, y = 0;
    AffineFixed(m, Fixed(DstX), Fixed(DstY), x, y);
    auto u = static_cast<uint32_t>(x), v = static_cast<uint32_t>(y);
    // The weight is stepped the same way as the numerators, starting from its value at (DstX,
    // DstY).
    auto z = static_cast<uint32_t>(WrapSum(int64_t{FixedMul(m[0][2], Fixed(DstX))} +
                                           FixedMul(m[1][2], Fixed(DstY)) + m[2][2]));
    const auto du = static_cast<uint32_t>(m[0][0]), dv = static_cast<uint32_t>(m[0][1]),
               dz = static_cast<uint32_t>(m[0][2]);
    for (int32_t i = 0; i < Count; ++i, u += du, v += dv, z += dz) {
        const auto weight = static_cast<TFixed>(z);
        if (weight == 0) {
            // This matches ProjectiveFixed, which leaves Fixed(DstX + i) unchanged, rounding back
            // to DstX + i.
            Src[i] = {DstX + i, DstY};
        } else if (weight == FixedOne) {
            Src[i] = {PixelOf(u), PixelOf(v)};
        } else {
            // The same scaling and rounding as ProjectiveFixed, so each point equals what
            // ReverseTransformInt gives.
            const float w = 65536.0f / static_cast<float>(weight);
            Src[i] = {PixelOf(static_cast<uint32_t>(
                          RoundSaturated(static_cast<float>(static_cast<TFixed>(u)) * w))),
                      PixelOf(static_cast<uint32_t>(
                          RoundSaturated(static_cast<float>(static_cast<TFixed>(v)) * w)))};
        }
    }
}

void TProjectiveTransformation::TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX,
                                               TFixed& DstY) {
    ProjectiveFixed(FFixedMatrix, SrcX, SrcY, DstX, DstY);
}

void TProjectiveTransformation::TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY) {
    ProjectiveFloat(FForwardMatrix, SrcX, SrcY, DstX, DstY);
}

TArrayOfArrayOfFixedPoint TransformPoints(const TArrayOfArrayOfFixedPoint& Points,
                                          TTransformation& Transformation) {
    // Calls PrepareTransform directly, so it runs even when the prepared data is still current.
    Transformation.PrepareTransform();
    TArrayOfArrayOfFixedPoint result(Points.size());
    for (size_t i = 0; i < Points.size(); ++i) {
        result[i].resize(Points[i].size());
        for (size_t j = 0; j < Points[i].size(); ++j)
            Transformation.TransformFixed(Points[i][j].X, Points[i][j].Y, result[i][j].X,
                                          result[i][j].Y);
    }
    return result;
}

void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation) {
    // The rasterizer is owned here and freed when the call returns.
    const std::unique_ptr<TRasterizer> rasterizer = DefaultRasterizerClass();
    Transform(Dst, Src, Transformation, *rasterizer);
}

void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation,
               const TRect& DstClip) {
    const std::unique_ptr<TRasterizer> rasterizer = DefaultRasterizerClass();
    Transform(Dst, Src, Transformation, *rasterizer, DstClip);
}

void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation,
               TRasterizer& Rasterizer) {
    // Dst's bounds rectangle serves as the extra clip.
    Transform(Dst, Src, Transformation, Rasterizer, Dst.BoundsRect());
}

void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation,
               TRasterizer& Rasterizer, const TRect& DstClip) {
    // A rectangle of zero width or height still goes on and is reported.
    TRect dstRect = Transformation.GetTransformedBounds();
    // Cut first to Dst's clip rectangle, then to DstClip. If either intersection reports failure,
    // nothing is drawn or reported.
    if (!IntersectRect(dstRect, dstRect, Dst.ClipRect()) ||
        !IntersectRect(dstRect, dstRect, DstClip))
        return;
    if (!Dst.MeasuringMode()) {
        // A resampler that is not a TBitmap32Resampler, or none at all, gets the plain
        // TTransformer.
        auto* resampler = dynamic_cast<TBitmap32Resampler*>(Src.Resampler());
        const TTransformerClass transformerClass = resampler != nullptr
                                                       ? resampler->TransformSamplerClass()
                                                       : &NewTransformer<TTransformer>;
        const std::unique_ptr<TTransformer> transformer =
            transformerClass(Src.Resampler(), &Transformation);
        // The rasterizer is the caller's: it must not keep the sampler freed here.
        struct TRelease {
            TRasterizer& Rasterizer;
            ~TRelease() {
                EMMS();
                Rasterizer.SetSampler(nullptr);
            }
        } release{Rasterizer};
        Rasterizer.SetSampler(transformer.get());
        Rasterizer.Rasterize(Dst, dstRect, Src);
    }
    // Reported in measuring mode too, where nothing was drawn.
    Dst.Changed(dstRect, AREAINFO_RECT);
}

void SetBorderTransparent(TBitmap32& Bitmap, TRect R) {
    // R is cut to the bitmap's bounds, not to its clip rectangle.
    IntersectRect(R, R, Bitmap.BoundsRect());
    const TRect& clip = Bitmap.ClipRect();
    if (R.Right <= R.Left || R.Bottom <= R.Top) return;
    // Only whether R overlaps the clip rectangle at all is checked. Frame pixels outside the clip
    // are still written.
    if (R.Left >= clip.Right || R.Top >= clip.Bottom || clip.Left >= R.Right ||
        clip.Top >= R.Bottom)
        return;
    // From here the right and bottom edges are inclusive.
    --R.Right;
    --R.Bottom;
    // The mask clears the top byte of each pixel and keeps the low 24 colour bits.
    auto clearAlpha = [&Bitmap](int32_t X, int32_t Y) { *Bitmap.GetPixelPtr(X, Y) &= 0x00FFFFFF; };
    // The corners are visited twice, which leaves them the same. A one-pixel-wide R writes a
    // single column.
    for (int32_t x = R.Left; x <= R.Right; ++x) {
        clearAlpha(x, R.Top);
        clearAlpha(x, R.Bottom);
    }
    for (int32_t y = R.Top; y <= R.Bottom; ++y) {
        clearAlpha(R.Left, y);
        clearAlpha(R.Right, y);
    }
    // Reports the whole bitmap as changed, not just the frame.
    Bitmap.Changed();
}

} // namespace raster
