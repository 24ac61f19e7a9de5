// Unit Raster_Math: arithmetic on 16.16 fixed-point numbers, a rounding multiply-divide and
// sine-cosine helpers.
#pragma once

#include "raster/RasterTypes.h"

namespace raster {

// Rounds toward minus infinity.
inline TFixed FixedFloor(TFixed A) {
    return A >> 16;
}
// The bias is added with 32-bit wrap-around before the arithmetic shift.
inline TFixed FixedCeil(TFixed A) {
    return static_cast<int32_t>(static_cast<uint32_t>(A) + 0xFFFF) >> 16;
}
// An exact half rounds down: 1.5 gives 1, -1.5 gives -2.
inline TFixed FixedRound(TFixed A) {
    return static_cast<int32_t>(static_cast<uint32_t>(A) + 0x7FFF) >> 16;
}
// The low 32 bits of the 64-bit product shifted right by 16 (overflow wraps silently).
inline TFixed FixedMul(TFixed A, TFixed B) {
    return static_cast<int32_t>((static_cast<int64_t>(A) * B) >> 16);
}
// Truncates toward zero. A divisor of 0 or a quotient beyond 32 bits raises EDivByZero.
TFixed FixedDiv(TFixed A, TFixed B);
TFixed FixedSqr(TFixed A);
// Square root with 8 fraction bits; 0 for a negative A.
TFixed FixedSqrtLP(TFixed A);
// Square root with 16 fraction bits, exact (floor) for A below 16384.0.
TFixed FixedSqrtHP(TFixed A);

// Value rounded to an integer in the current rounding mode (halves to even), as nearbyint does,
// for a magnitude below 2^51: adding 1.5 * 2^52 leaves no fraction bits.
inline double RoundedSmall(double Value) {
    constexpr double shift = 6755399441055744.0;
    return (Value + shift) - shift;
}
// Fixed(S) for a magnitude of S * 65536 from 2^51 on (and NaN): saturated, then wrapped.
TFixed FixedOfLarge(float S);
// Fixed(S) without its calls, with the same result.
inline TFixed FixedOf(float S) {
    const double scaled = static_cast<double>(S) * 65536;
    if (!(scaled < 2251799813685248.0 && scaled > -2251799813685248.0)) return FixedOfLarge(S);
    return static_cast<TFixed>(static_cast<int64_t>(RoundedSmall(scaled)));
}

void SinCos(float Theta, float& Sin, float& Cos);
void SinCos(float Theta, float Radius, float& Sin, float& Cos);

// Multiplicand * Multiplier / Divisor rounded half away from zero; -1 for a divisor of 0 and
// for a quotient that does not fit 32 bits.
int32_t MulDiv(int32_t Multiplicand, int32_t Multiplier, int32_t Divisor);

} // namespace raster
