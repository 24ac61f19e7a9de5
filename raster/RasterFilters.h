// Unit Raster_Filters: whole-bitmap per-pixel filters (alpha, intensity and grey conversions,
// inversion, a lookup table over the colour channels) and the chroma key.
#pragma once

#include "raster/Bitmap32.h"

#include <array>

namespace raster {

using TLUT8 = std::array<uint8_t, 256>;

// The two-bitmap filters size Dst like Src, write every pixel of it (the clip rectangle is not
// looked at) from Src's pixel at the same place, and notify Dst. Dst may be Src. A nil Src
// raises "The source is nil", then a nil Dst "Destination is nil", before anything changes.
void CheckParams(TBitmap32* Dst, TBitmap32* Src);

// Opaque grey of the alpha.
void AlphaToGrayscale(TBitmap32* Dst, TBitmap32* Src);
// Dst keeps its colours and takes Src's intensity as alpha.
void IntensityToAlpha(TBitmap32* Dst, TBitmap32* Src);
// All four bytes inverted.
void Invert(TBitmap32* Dst, TBitmap32* Src);
// The colour inverted, alpha kept.
void InvertRGB(TBitmap32* Dst, TBitmap32* Src);
// Grey of the intensity with Src's alpha, or opaque.
void ColorToGrayscale(TBitmap32* Dst, TBitmap32* Src, bool PreserveAlpha = false);
// Red, green and blue through LUT, with Src's alpha or opaque.
void ApplyLUT(TBitmap32* Dst, TBitmap32* Src, const TLUT8& LUT, bool PreserveAlpha = false);
// In place: every pixel whose colour is TrColor's (alpha not compared) gets alpha 0. Sends no
// notice.
void CromaKey(TBitmap32& Bitmap, TColor32 TrColor);

} // namespace raster
