// Unit Raster_Filters: each filter is one pass over the pixels in storage order.
#include "raster/RasterFilters.h"

namespace raster {

namespace {

// Dst pixel := Pixel(Src pixel, Dst pixel) over the whole bitmap, then Dst's notice.
template <class PixelOp> void Filter(TBitmap32* Dst, TBitmap32* Src, PixelOp&& Pixel) {
    // CheckParams sizes Dst before the bits are read, so when Dst is Src the size stays the same
    // and each pixel is rewritten in place; the old Dst pixel goes to Pixel as its second
    // argument.
    CheckParams(Dst, Src);
    // Widened to 64 bits before the multiply, so a large width times height cannot overflow a
    // 32-bit int.
    const int64_t count = int64_t{Src->Width()} * Src->Height();
    const TColor32* s = Src->Bits();
    TColor32* d = Dst->Bits();
    for (int64_t i = 0; i < count; ++i)
        d[i] = Pixel(s[i], d[i]);
    // Dst is notified once, after every pixel has been written.
    Dst->Changed();
}

// Alpha is the top byte, for example 0x80FF0000 gives 0x80.
TColor32 Alpha(TColor32 C) {
    return C >> 24;
}

} // namespace

void CheckParams(TBitmap32* Dst, TBitmap32* Src) {
    // Src is checked before Dst, so when both are nil the source message is the one raised.
    if (Src == nullptr) throw Exception(u"The source is nil");
    if (Dst == nullptr) throw Exception(u"Destination is nil");
    Dst->SetSize(Src->Width(), Src->Height());
}

void AlphaToGrayscale(TBitmap32* Dst, TBitmap32* Src) {
    Filter(Dst, Src, [](TColor32 C, TColor32) { return Gray32(static_cast<uint8_t>(Alpha(C))); });
}

void IntensityToAlpha(TBitmap32* Dst, TBitmap32* Src) {
    Filter(Dst, Src, [](TColor32 C, TColor32 D) { return SetAlpha(D, Intensity(C)); });
}

void Invert(TBitmap32* Dst, TBitmap32* Src) {
    Filter(Dst, Src, [](TColor32 C, TColor32) { return ~C; });
}

void InvertRGB(TBitmap32* Dst, TBitmap32* Src) {
    // XOR flips only the three colour bytes, for example 0x80102030 becomes 0x80EFDFCF.
    Filter(Dst, Src, [](TColor32 C, TColor32) { return C ^ 0x00FFFFFFu; });
}

void ColorToGrayscale(TBitmap32* Dst, TBitmap32* Src, bool PreserveAlpha) {
    Filter(Dst, Src, [PreserveAlpha](TColor32 C, TColor32) {
        return Gray32(static_cast<uint8_t>(Intensity(C)),
                      PreserveAlpha ? static_cast<uint8_t>(Alpha(C)) : 255);
    });
}

void ApplyLUT(TBitmap32* Dst, TBitmap32* Src, const TLUT8& LUT, bool PreserveAlpha) {
    Filter(Dst, Src, [&LUT, PreserveAlpha](TColor32 C, TColor32) {
        // The alpha byte is masked in place, so no shift is needed when it is ORed with the
        // channels.
        const TColor32 alpha = PreserveAlpha ? C & 0xFF000000u : 0xFF000000u;
        return alpha | TColor32{LUT[(C >> 16) & 0xFF]} << 16 | TColor32{LUT[(C >> 8) & 0xFF]} << 8 |
               LUT[C & 0xFF];
    });
}

void CromaKey(TBitmap32& Bitmap, TColor32 TrColor) {
    // key has a zero alpha byte, so writing it keeps the colour and clears alpha; for example
    // TrColor 0xFF00FF00 turns pixel 0x8000FF00 into 0x0000FF00.
    const TColor32 key = TrColor & 0x00FFFFFFu;
    const int64_t count = int64_t{Bitmap.Width()} * Bitmap.Height();
    TColor32* p = Bitmap.Bits();
    for (int64_t i = 0; i < count; ++i)
        if ((p[i] & 0x00FFFFFFu) == key) p[i] = key;
}

} // namespace raster
