// Pixel, palette and alpha operations of the library's bitmap: whole-bitmap and rectangle copies,
// fills, pixel accessors, the alpha channel and the whole-image tests.
#include "imaging/core/VLBitmap.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLColorSpace.h"
#include "imaging/core/VLDibbitmap.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLMask.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

using enum TVLPixelFormat;
using imaging_core::detail::Blend255;
using imaging_core::detail::CommitCopyStorage;
using imaging_core::detail::LocationForSize;
using imaging_core::detail::TAccessScope;
using enum TVLLocation;

using imaging_core::detail::Grey;
using imaging_core::detail::Load;
using imaging_core::detail::Store;

namespace {

// ---------------------------------------------------------------------------------------------
// Reading any pixel as blue, green, red.

struct TPaletteView {
    // Entries is read only after the index is checked against Length, so a view with Length 0 is
    // never dereferenced.
    const TVLRGB* Entries;
    int32_t Length;
};

// Values at or above 1 return early, so the product passed to Trunc stays below 255 and fits the
// byte cast.
uint8_t FloatToByte(float Value) {
    if (!(Value > 0)) return 0; // NaN and negatives are black
    if (Value >= 1) return 255;
    return static_cast<uint8_t>(Trunc(Value * 255.0));
}

// Reads pixel X of one row as blue, green, red, with the format chosen at compile time. A 1-bit
// pixel becomes a Grey of 0 or 255. 16-bit grey keeps only the high byte of each word, so 0x12FF
// reads as 0x12. An unknown format yields a default TVLRGB.
template <TVLPixelFormat F> TVLRGB PixelToRGB(const uint8_t* Row, int32_t X, TPaletteView Pal) {
    if constexpr (F == vl1g) {
        return Grey(GetRowBit(Row, static_cast<uint32_t>(X)) ? 255 : 0);
    } else if constexpr (F == vl8p) {
        // An index at or past Pal.Length gives a default TVLRGB instead of reading outside the
        // palette; for example, index 200 in a 16-entry palette.
        const uint8_t index = Row[X];
        return index < Pal.Length ? Pal.Entries[index] : TVLRGB{};
    } else if constexpr (F == vl8g) {
        return Grey(Row[X]);
    } else if constexpr (F == vl16g) {
        return Grey(static_cast<uint8_t>(Load<uint16_t>(Row + 2 * X) >> 8));
    } else if constexpr (F == vl24RGB || F == vl32RGB) {
        // Both formats keep blue, green, red in their first three bytes, so a plain load works.
        // The stride is 3 or 4 bytes, and the fourth byte of vl32RGB is not read.
        return Load<TVLRGB>(Row + (F == vl24RGB ? 3 : 4) * X);
    } else if constexpr (F == vl32f) {
        return Grey(FloatToByte(Load<float>(Row + 4 * X)));
    } else if constexpr (F == vlCMYK) {
        TVLRGB rgb;
        ConvertCMYKToRGB(Load<uint32_t>(Row + 4 * X), rgb);
        return rgb;
    } else if constexpr (F == vlCIELab) {
        TVLRGB rgb;
        // The three Lab bytes are packed with byte 0 lowest into one integer before CIELabToRGB
        // converts them.
        CIELabToRGB(rgb, Row[3 * X] | (Row[3 * X + 1] << 8) | (Row[3 * X + 2] << 16));
        return rgb;
    } else if constexpr (F == vlRGB48) {
        // Each 16-bit channel keeps its high byte: 65535 gives 255, and 257 gives 1.
        const auto p = Load<TVLRGB48>(Row + 6 * X);
        return {static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8),
                static_cast<uint8_t>(p.r >> 8)};
    } else {
        return TVLRGB{};
    }
}

using TRowToRGB = void (*)(const uint8_t* Row, int32_t X, int32_t Count, TPaletteView Pal,
                           TVLRGB* Out);

// Applies the per-pixel conversion to Count pixels starting at X and writes Out[0..Count-1], so
// Out must hold Count entries.
template <TVLPixelFormat F>
void RowToRGB(const uint8_t* Row, int32_t X, int32_t Count, TPaletteView Pal, TVLRGB* Out) {
    for (int32_t i = 0; i < Count; ++i)
        Out[i] = PixelToRGB<F>(Row, X + i, Pal);
}

// CMYK rows go through the colour conversion one row at a time.
void CMYKRowToRGB(const uint8_t* Row, int32_t X, int32_t Count, TPaletteView, TVLRGB* Out) {
    // The offset is computed in ptrdiff_t so that 4 * X is not done in 32-bit arithmetic.
    ConvertCMYKRowToRGB(Row + 4 * static_cast<ptrdiff_t>(X), Out, Count);
}

// Picks the row converter once per call, so loops over many pixels do not switch per pixel. vlCMYK
// takes the row-wide conversion rather than the per-pixel template. An unknown format gets the
// vlNone instance, which writes default TVLRGB values.
TRowToRGB RowToRGBKernel(TVLPixelFormat Format) {
    switch (Format) {
    case vl1g:
        return RowToRGB<vl1g>;
    case vl8p:
        return RowToRGB<vl8p>;
    case vl8g:
        return RowToRGB<vl8g>;
    case vl16g:
        return RowToRGB<vl16g>;
    case vl24RGB:
        return RowToRGB<vl24RGB>;
    case vl32f:
        return RowToRGB<vl32f>;
    case vlRGB48:
        return RowToRGB<vlRGB48>;
    case vlCMYK:
        return CMYKRowToRGB;
    case vlCIELab:
        return RowToRGB<vlCIELab>;
    case vl32RGB:
        return RowToRGB<vl32RGB>;
    default:
        return RowToRGB<vlNone>;
    }
}

// ---------------------------------------------------------------------------------------------
// Fill values: one pixel's bytes, computed once per call.

struct TFillPattern {
    // Six bytes hold the widest pixel, RGB48. Narrower formats use the leading bytes and leave the
    // rest zero.
    std::array<uint8_t, 6> Bytes{};
    // The value sets every byte to 255 (white, the opaque alpha, a set bit).
    bool Full = false;
};

// For colour formats the fill value is a TColor number; the double goes through Trunc before
// ColorToRGBTriple splits it.
TVLRGB FillColor(double Value) {
    TVLRGB rgb;
    ColorToRGBTriple(static_cast<TColor>(Trunc(Value)), rgb);
    return rgb;
}

// Blue goes into bits 0-7, green into 8-15 and red into 16-23; for example, r = 1, g = 2, b = 3
// gives 0x010203.
uint32_t PackRGB(const TVLRGB& C) {
    return C.b | (C.g << 8) | (C.r << 16);
}

bool IsWhite(const TVLRGB& C) {
    return C.r == 255 && C.g == 255 && C.b == 255;
}

// Turns the caller's double into the bytes of one pixel of Format, plus whether those bytes mean
// all-255. Grey levels are clamped, so 300 fills vl8g with 255 and -5 with 0. vl32f stores the
// float as given and counts as full only at exactly 1.0. Colour formats read the value as a
// TColor, and unknown formats give six zero bytes.
TFillPattern MakeFillPattern(TVLPixelFormat Format, double Value) {
    TFillPattern p;
    switch (Format) {
    case vl1g:
        // Any nonzero value sets the bits. The byte is 255 so that a whole-row memset of it writes
        // eight set bits per byte.
        p.Full = Trunc(Value) != 0;
        p.Bytes[0] = p.Full ? 255 : 0;
        break;
    case vl8p:
    case vl8g: {
        // For vl8p the byte is a palette index, clamped to 0..255 like a grey level.
        const auto level = static_cast<uint8_t>(std::clamp<int64_t>(Trunc(Value), 0, 255));
        p.Bytes[0] = level;
        p.Full = level == 255;
        break;
    }
    case vl16g: {
        const auto level = static_cast<uint16_t>(std::clamp<int64_t>(Trunc(Value), 0, 65535));
        Store(p.Bytes.data(), level);
        p.Full = level == 65535;
        break;
    }
    case vl32f:
        Store(p.Bytes.data(), static_cast<float>(Value));
        p.Full = Value == 1.0;
        break;
    case vl24RGB:
    case vl32RGB: {
        const TVLRGB c = FillColor(Value);
        Store(p.Bytes.data(), c);
        p.Full = IsWhite(c);
        break;
    }
    case vlCMYK: {
        const TVLRGB c = FillColor(Value);
        // The CMYK conversion takes the packed blue-green-red integer. Full still looks at the RGB
        // colour, so white counts as full whatever CMYK bytes it becomes.
        Store(p.Bytes.data(), ConvertRGBToCMYK(PackRGB(c)));
        p.Full = IsWhite(c);
        break;
    }
    case vlCIELab: {
        const TVLRGB c = FillColor(Value);
        RGBToCIELab(p.Bytes.data(), PackRGB(c));
        p.Full = IsWhite(c);
        break;
    }
    case vlRGB48: {
        const TVLRGB c = FillColor(Value);
        // Each byte is multiplied by 257, so 255 becomes 65535 and 128 becomes 32896, spanning the
        // 16-bit range exactly.
        Store(p.Bytes.data(),
              TVLRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                       static_cast<uint16_t>(c.b * 257)});
        p.Full = IsWhite(c);
        break;
    }
    default:
        break;
    }
    return p;
}

using TFillKernel = void (*)(uint8_t* Row, int32_t X, int32_t Count, const uint8_t* Pixel);

// N bytes of Pixel at every Stride bytes.
template <int N, int Stride = N>
void FillPixels(uint8_t* Row, int32_t X, int32_t Count, const uint8_t* Pixel) {
    // Pixel X starts X * Stride bytes into the row. When Stride exceeds N, the bytes between N and
    // Stride are stepped over, not written.
    uint8_t* p = Row + static_cast<ptrdiff_t>(X) * Stride;
    for (int32_t i = 0; i < Count; ++i, p += Stride)
        std::memcpy(p, Pixel, N);
}

// Only the first pattern byte matters for 1-bit rows: nonzero sets and zero clears the Count bits
// from X.
void FillBits(uint8_t* Row, int32_t X, int32_t Count, const uint8_t* Pixel) {
    FillRowBits(Row, X, Count, Pixel[0] != 0);
}

// The byte counts match the pattern sizes MakeFillPattern writes. A nullptr for an unknown format
// makes Fill and FillRect return without writing.
TFillKernel FillKernel(TVLPixelFormat Format) {
    switch (Format) {
    case vl1g:
        return FillBits;
    case vl8p:
    case vl8g:
        return FillPixels<1>;
    case vl16g:
        return FillPixels<2>;
    case vl24RGB:
    case vlCIELab:
        return FillPixels<3>;
    case vl32f:
    case vlCMYK:
        return FillPixels<4>;
    case vlRGB48:
        return FillPixels<6>;
    case vl32RGB:
        return FillPixels<3, 4>; // the fourth byte of every pixel is kept
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Rectangles.

// A copy rectangle clipped to a source and a destination of the given sizes.
struct TClippedRect {
    // Pixel coordinates after clipping; Width and Height are positive whenever ClipCopyRect
    // returns true.
    int32_t SrcX = 0, SrcY = 0, DstX = 0, DstY = 0, Width = 0, Height = 0;
};

// False when nothing is left. A negative start on either side moves both starts by its amount;
// 64-bit arithmetic keeps far-away coordinates from wrapping.
bool ClipCopyRect(int64_t SrcW, int64_t SrcH, int64_t DstW, int64_t DstH, int64_t SrcX,
                  int64_t SrcY, int64_t DstX, int64_t DstY, int64_t W, int64_t H,
                  TClippedRect& Out) {
    // Clips one axis. Example: s = -3, d = 5, n = 10, sLimit = 20, dLimit = 12. The negative s
    // moves d to 8 and n to 7, and s becomes 0. Then n = min(7, 20 - 0, 12 - 8) = 4, so source
    // 0..3 lands on destination 8..11.
    auto clipAxis = [](int64_t& s, int64_t& d, int64_t& n, int64_t sLimit, int64_t dLimit) {
        if (s < 0) {
            d -= s;
            n += s;
            s = 0;
        }
        if (d < 0) {
            s -= d;
            n += d;
            d = 0;
        }
        n = std::min({n, sLimit - s, dLimit - d});
        return n > 0;
    };
    // The Y axis is clipped only when X left something, and Out is left untouched on false.
    if (!clipAxis(SrcX, DstX, W, SrcW, DstW) || !clipAxis(SrcY, DstY, H, SrcH, DstH)) return false;
    // After a true clip each start lies below its int32 limit and each end within it, so the
    // narrowing casts keep every value.
    Out = {static_cast<int32_t>(SrcX), static_cast<int32_t>(SrcY), static_cast<int32_t>(DstX),
           static_cast<int32_t>(DstY), static_cast<int32_t>(W),    static_cast<int32_t>(H)};
    return true;
}

using TCopyRowKernel = void (*)(uint8_t* Dst, const uint8_t* Src, const TClippedRect& R,
                                int32_t SrcRowLen);

// memmove rather than memcpy, because a bitmap copying onto itself can have overlapping spans in
// the same row.
template <int N> void CopyPixels(uint8_t* Dst, const uint8_t* Src, const TClippedRect& R, int32_t) {
    std::memmove(Dst + static_cast<ptrdiff_t>(R.DstX) * N, Src + static_cast<ptrdiff_t>(R.SrcX) * N,
                 static_cast<size_t>(R.Width) * N);
}

// A set source bit writes 255 into all three bytes of the destination pixel and a clear bit writes
// 0, giving black or white.
void CopyBitsToRGB(uint8_t* Dst, const uint8_t* Src, const TClippedRect& R, int32_t) {
    uint8_t* d = Dst + static_cast<ptrdiff_t>(R.DstX) * 3;
    for (int32_t i = 0; i < R.Width; ++i, d += 3)
        std::memset(d, GetRowBit(Src, static_cast<uint32_t>(R.SrcX + i)) ? 255 : 0, 3);
}

// Passes the clipped bit offsets and width on to CopyBits, together with the source row length.
void CopyBitsToBits(uint8_t* Dst, const uint8_t* Src, const TClippedRect& R, int32_t SrcRowLen) {
    CopyBits(Dst, Src, R.DstX, R.SrcX, R.Width, SrcRowLen);
}

// Only 1-bit to 24-bit is converted. Any other pair of differing formats, and bit counts other
// than 8, 16, 24, 32 and 48, give nullptr, and CopyRectTo then copies nothing. Same-format copies
// choose by bit count alone, so formats of equal size share one kernel.
TCopyRowKernel CopyRowKernel(TVLPixelFormat From, TVLPixelFormat To) {
    if (From == vl1g) return To == vl1g ? CopyBitsToBits : To == vl24RGB ? CopyBitsToRGB : nullptr;
    if (From != To) return nullptr;
    switch (PixelFormatInfo(From).BitCount) {
    case 8:
        return CopyPixels<1>;
    case 16:
        return CopyPixels<2>;
    case 24:
        return CopyPixels<3>;
    case 32:
        return CopyPixels<4>;
    case 48:
        return CopyPixels<6>;
    default:
        return nullptr;
    }
}

// Runs Row(src, dst, r) over the rows of a clipped rectangle, both rows held at once. Rows of
// the same bitmap are walked in the order that reads every source row before it is written.
template <typename RowFn>
void ForEachRectRow(TVLBitmap& Src, TVLBitmap& Dst, const TClippedRect& R, RowFn&& Row) {
    // A bitmap copied onto itself keeps its current access setting, since its rows are written as
    // well as read. A separate source is set to read access for the scope.
    const bool same = &Src == &Dst;
    TAccessScope readOnly(Src, same ? Src.Access : VLAccessRead);
    // Example: copying rows 0..9 onto rows 5..14 of the same bitmap top-down would overwrite
    // source row 5 before reading it. Walking from r = 9 downwards avoids that, and when DstY is
    // not below SrcY, top-down order already reads first.
    const bool upwards = same && R.DstY > R.SrcY;
    for (int32_t i = 0; i < R.Height; ++i) {
        const int32_t r = upwards ? R.Height - 1 - i : i;
        const uint8_t* src = Src.MapScanline(R.SrcY + r);
        uint8_t* dst = Dst.GetScanline(R.DstY + r);
        if (src != nullptr && dst != nullptr) Row(dst, src);
        // Each source row is unmapped once its row is done, and both bitmaps drop all mappings
        // after the loop.
        Src.UnmapScanline(R.SrcY + r);
    }
    Src.UnmapAllScanlines();
    Dst.UnmapAllScanlines();
}

} // namespace

// Sets or clears Count bits from bit X. Example X = 5, Count = 20: bits 5..7 go one by one and x
// reaches 8 with end 25. Then (25 - 8) >> 3 = 2 whole bytes cover bits 8..23, and bit 24 goes
// alone.
void FillRowBits(uint8_t* Row, int32_t X, int32_t Count, bool Set) {
    auto putBit = [Row, Set](int32_t x) {
        // 0x80 >> (x & 7) makes bit 0 of the row the top bit of byte 0.
        const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
        Row[x >> 3] = static_cast<uint8_t>(Set ? Row[x >> 3] | bit : Row[x >> 3] & ~bit);
    };
    int32_t x = X;
    const int32_t end = X + Count;
    for (; x < end && (x & 7) != 0; ++x)
        putBit(x);
    const int32_t wholeBytes = (end - x) >> 3;
    if (wholeBytes > 0) std::memset(Row + (x >> 3), Set ? 0xFF : 0, wholeBytes);
    for (x += wholeBytes * 8; x < end; ++x)
        putBit(x);
}

// Makes Dest match Source's format, size, colour table and row bytes. Copying onto itself does
// nothing, and an empty Source leaves Dest at 1 x 1 in Source's format.
void CopyTBitmap(TBitmap& Source, TBitmap& Dest) {
    if (&Source == &Dest) return;
    const TPixelFormat format = Source.PixelFormat();
    if (Dest.PixelFormat() != format || Dest.Width() != Source.Width() ||
        Dest.Height() != Source.Height() || Source.Empty()) {
        // Through 1 x 1 so that the format change converts no pixels.
        Dest.SetSize(1, 1);
        Dest.SetPixelFormat(format);
        if (Source.Empty()) return;
        Dest.SetSize(Source.Width(), Source.Height());
    }
    // Dest's colour table is written from index 0 with as many entries as Source has, even when
    // size and format already matched.
    const auto& table = Source.ColorTable();
    Dest.SetColorTable(0, table.data(), static_cast<int32_t>(table.size()));
    // Each row copies RowLength bytes, padding included. std::as_const selects the read-only
    // ScanLine overload of Source.
    for (int32_t r = 0; r < Source.Height(); ++r)
        std::memcpy(Dest.ScanLine(r), std::as_const(Source).ScanLine(r),
                    static_cast<size_t>(Source.RowLength()));
}

// The caller owns the new TBitmap; an empty source gives a 1 x 1 one.
std::unique_ptr<TBitmap> DuplicateTBitmap(TBitmap& Source) {
    auto copy = std::make_unique<TBitmap>();
    CopyTBitmap(Source, *copy);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Palette.

void TVLBitmap::CopyPaletteTo(TVLBaseBitmap& Dest) {
    // Only another TVLBitmap receives the palette. An existing destination palette is dropped and
    // PaletteUsed is reset to 256. A source without palette leaves the destination without one,
    // and UpdateTBitmapPalette runs on the destination in every case.
    auto* dest = dynamic_cast<TVLBitmap*>(&Dest);
    if (dest == nullptr || dest == this) return;
    if (dest->FPalette) {
        dest->FPalette.reset();
        dest->FPaletteLength = 0;
        dest->PaletteUsed = 256;
    }
    if (FPaletteLength > 0) {
        // The destination gets its own array of FPaletteLength entries, so the two bitmaps never
        // share one.
        dest->FPalette.reset(new TVLRGB[FPaletteLength]);
        std::copy_n(FPalette.get(), FPaletteLength, dest->FPalette.get());
        dest->FPaletteLength = FPaletteLength;
        dest->PaletteUsed = PaletteUsed;
    }
    dest->UpdateTBitmapPalette();
}

void TVLBitmap::ReadTBitmapPalette(TBitmap& Source, int32_t Count) {
    // Fills the existing palette only and never allocates one. All entries are zeroed first, so a
    // 16-entry table read into a 256-entry palette leaves entries 16..255 zeroed.
    if (!FPalette) return;
    std::fill_n(FPalette.get(), FPaletteLength, TVLRGB{});
    const auto& table = Source.ColorTable();
    // At most the smaller of Count, the palette length and the table size is copied; each quad's
    // fourth byte is dropped.
    const int32_t n = std::min({Count, FPaletteLength, static_cast<int32_t>(table.size())});
    for (int32_t i = 0; i < n; ++i)
        FPalette[i] = {table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed};
}

// ---------------------------------------------------------------------------------------------
// Whole-bitmap copies.

void TVLBitmap::Assign(TObject* Source) {
    // A TVLBitmap source copies pixels, alpha channel, palette and dither method. A class-library
    // TBitmap goes through CopyFromTBitmap, and any other object is ignored.
    if (auto* bitmap = dynamic_cast<TVLBitmap*>(Source)) {
        if (bitmap == this) return;
        RenewPictureId();
        // Copying our own alpha channel into us: keep it alive while our storage is replaced.
        std::unique_ptr<TVLBitmap> keep;
        // keep is destroyed only when Assign returns, after TakeImageOf has read from it.
        if (bitmap == FAlphaChannel.get()) keep = std::move(FAlphaChannel);
        FullReallocate = true;
        // A failed copy returns early only for a class-library bitmap; otherwise the alpha and
        // palette steps still run on the zero-sized bitmap.
        if (!TakeImageOf(*bitmap, true) && FLocation == vlTBitmap) return;
        // An alpha bitmap carries no alpha of its own. Otherwise the source's alpha is copied into
        // ours, creating ours if needed, or ours is dropped without merging when the source has
        // none.
        if (!IsAlpha) {
            if (bitmap->FAlphaChannel) {
                if (!FAlphaChannel) {
                    FAlphaChannel = std::make_unique<TVLBitmap>();
                    FAlphaChannel->IsAlpha = true;
                    // The new channel never lives in a class-library bitmap: that location is
                    // replaced by memory.
                    FAlphaChannel->FLocation = FLocation == vlTBitmap ? vlMemory : FLocation;
                }
                // The channel's own Assign copies its pixels; with IsAlpha set it skips the alpha
                // step.
                FAlphaChannel->Assign(bitmap->FAlphaChannel.get());
            } else {
                RemoveAlphaChannel(false, clWhite);
            }
        }
        bitmap->CopyPaletteTo(*this);
        DefaultDitherMethod = bitmap->DefaultDitherMethod;
    } else if (auto* vcl = dynamic_cast<TBitmap*>(Source)) {
        CopyFromTBitmap(*vcl);
    }
}

// Copies only pixels and palette: no alpha channel, alignment, Full flag or dither method. An
// empty source or self-assignment changes nothing, not even the picture id.
void TVLBitmap::AssignImage(TVLBitmap& Source) {
    if (Source.IsEmpty() || &Source == this) return;
    RenewPictureId();
    FullReallocate = true;
    TakeImageOf(Source, false);
    Source.CopyPaletteTo(*this);
}

// Reallocates to Source's size and format, then copies rows; WholeCopy also brings the alignment
// and the Full flag. Returns false with width, height and row length zeroed when storage cannot be
// had. A class-library bitmap returns false for an empty source before changing anything.
bool TVLBitmap::TakeImageOf(TVLBitmap& Source, bool WholeCopy) {
    // A client may have changed the source's class-library bitmap through its canvas.
    if (Source.FLocation == vlTBitmap) Source.SyncFromTBitmap();
    if (FLocation == vlTBitmap) {
        if (Source.IsEmpty()) return false;
        // The class-library bitmap is kept (it may be the caller's); only our own state goes.
        UnmapAllScanlines();
        FPalette.reset();
        FPaletteLength = 0;
        FScanlineCache.clear();
        FWidth = Source.FWidth;
        FHeight = Source.FHeight;
        switch (Source.FPixelFormat) {
        case vl32f:
        case vlCMYK:
        case vlRGB48:
        case vlCIELab:
            // No class-library format holds these: they arrive converted to vl24RGB.
            FPixelFormat = vl24RGB;
            break;
        default:
            FPixelFormat = Source.FPixelFormat;
            break;
        }
        // The class-library bitmap's rows are always 32-bit aligned: the alignment stays.
    } else {
        FreeImage(WholeCopy);
        FWidth = Source.FWidth;
        FHeight = Source.FHeight;
        FPixelFormat = Source.FPixelFormat;
        if (WholeCopy) FBitAlignment = Source.FBitAlignment;
    }
    // A refusal from CommitCopyStorage is handled like a failed allocation: the size fields are
    // zeroed.
    if (!CommitCopyStorage(FWidth, FHeight, FPixelFormat) || !AllocateStorage()) {
        FWidth = FHeight = FRowLen = 0;
        return false;
    }
    if (WholeCopy) Full = Source.Full;
    // CopyRowsFrom converts per row, so the vl24RGB chosen above receives converted pixels.
    CopyRowsFrom(Source);
    return true;
}

// Copies the overlapping rows and columns of Source. Two file-backed bitmaps with equal row length
// and format copy file buffer to file buffer. Otherwise the same format is copied with memcpy per
// row, vl16g into vl8g keeps high bytes, and anything else is converted and written as TVLRGB
// values.
void TVLBitmap::CopyRowsFrom(TVLBitmap& Source) {
    TAccessScope readOnly(Source, VLAccessRead);
    TAccessScope writeOnly(*this, VLAccessWrite);
    if (FLocation == vlFile && Source.FLocation == vlFile && FRowLen == Source.FRowLen &&
        FPixelFormat == Source.FPixelFormat) {
        UnmapAllScanlines();
        Source.UnmapAllScanlines();
        Source.FFileBuffer->CopyTo(*FFileBuffer, static_cast<int64_t>(FRowLen) * FHeight, 0);
        return;
    }
    const int32_t rows = std::min(FHeight, Source.FHeight);
    const int32_t columns = std::min(FWidth, Source.FWidth);
    const TRowToRGB toRGB = RowToRGBKernel(Source.FPixelFormat);
    const TPaletteView pal{Source.FPalette.get(), Source.FPaletteLength};
    const bool sameFormat = FPixelFormat == Source.FPixelFormat;
    // vl16g becomes vl8g in a class-library bitmap: keep the high byte of every word.
    const bool narrow = FPixelFormat == vl8g && Source.FPixelFormat == vl16g;
    // The shorter row length bounds each memcpy, so a different alignment on either side never
    // reads or writes past a row.
    const auto bytes = static_cast<size_t>(std::min(FRowLen, Source.FRowLen));
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* src = Source.GetScanline(r);
        uint8_t* dst = GetScanline(r);
        // A row that cannot be had stops the copy, and later rows keep what they held.
        if (src == nullptr || dst == nullptr) break;
        if (sameFormat) {
            std::memcpy(dst, src, bytes);
        } else if (narrow) {
            // Byte 2x+1 is the high byte of each little-endian word: 0x80FF copies 0x80.
            for (int32_t x = 0; x < columns; ++x)
                dst[x] = src[2 * x + 1];
        } else {
            toRGB(src, 0, columns, pal, reinterpret_cast<TVLRGB*>(dst));
        }
    }
    UnmapAllScanlines();
    Source.UnmapAllScanlines();
}

// When this bitmap lives in a class-library bitmap, Source is copied into our own TBitmap and our
// state is rebuilt from it. Otherwise its pixels are converted into our storage: 1-bit with an
// exact black-white table becomes vl1g, and other 1-bit, 4-bit and 8-bit become vl8p. 15, 16 and
// 24-bit become vl24RGB and 32-bit becomes vl32RGB. Other formats change nothing but the picture
// id.
void TVLBitmap::CopyFromTBitmap(TBitmap& Source) {
    RenewPictureId();
    if (FLocation == vlTBitmap) {
        const TPixelFormat format = Source.PixelFormat();
        // The conversion is done in Source itself, so the caller's bitmap changes format.
        if (format != pf1bit && format != pf24bit && format != pf32bit)
            Source.SetPixelFormat(pf24bit);
        UnmapAllScanlines();
        FPalette.reset();
        FPaletteLength = 0;
        // A TBitmap is created only when none is held; one made here gets FEncapsulatedTBitmap
        // false.
        if (FVclBitmap == nullptr) {
            FVclBitmap = new TBitmap();
            FEncapsulatedTBitmap = false;
        }
        CopyTBitmap(Source, *FVclBitmap);
        // An impossible width makes the sync derive format, layout and row cache anew.
        FWidth = -1;
        SyncFromTBitmap();
        Full = false;
        return;
    }
    const TPixelFormat format = Source.PixelFormat();
    // Monochrome means exactly two entries, black then white. A reversed or coloured table takes
    // the palette route, so its colours are kept.
    const bool monochrome = format == pf1bit && Source.ColorTable().size() == 2 &&
                            Source.ColorTable()[0] == TRGBQuad{0, 0, 0, 0} &&
                            Source.ColorTable()[1] == TRGBQuad{255, 255, 255, 0};
    TVLPixelFormat target = vlNone;
    switch (format) {
    case pf1bit:
        target = monochrome ? vl1g : vl8p;
        break;
    case pf4bit:
    case pf8bit:
        target = vl8p;
        break;
    case pf15bit:
    case pf16bit:
    case pf24bit:
        target = vl24RGB;
        break;
    case pf32bit:
        target = vl32RGB;
        break;
    default:
        return;
    }
    if (!Allocate(Source.Width(), Source.Height(), target)) return;
    // The palette entries read match the source depth: 2, 16 or 256.
    if (target == vl8p)
        ReadTBitmapPalette(Source, format == pf1bit ? 2 : format == pf4bit ? 16 : 256);
    TAccessScope writeOnly(*this, VLAccessWrite);
    // Rows are cleared before writing, so padding and any bytes past the copied length are zero.
    const auto bytes = static_cast<size_t>(std::min<int64_t>(FRowLen, Source.RowLength()));
    for (int32_t r = 0; r < FHeight; ++r) {
        const auto* src = static_cast<const uint8_t*>(std::as_const(Source).ScanLine(r));
        uint8_t* dst = GetScanline(r);
        if (dst == nullptr) break;
        std::memset(dst, 0, FRowLen);
        switch (format) {
        case pf1bit:
            if (monochrome) {
                std::memcpy(dst, src, bytes);
            } else {
                // Each bit becomes a palette index 0 or 1 in its own byte, most significant bit
                // first.
                for (int32_t x = 0; x < FWidth; ++x)
                    dst[x] = GetRowBit(src, static_cast<uint32_t>(x)) ? 1 : 0;
            }
            break;
        case pf4bit:
            // Even x takes the high nibble and odd x the low one: byte 0xAB gives index 0x0A, then
            // 0x0B.
            for (int32_t x = 0; x < FWidth; ++x)
                dst[x] = (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
            break;
        case pf15bit:
        case pf16bit: {
            // pf16bit is read as 5-6-5 and pf15bit as 5-5-5, blue in the low bits. Fields are
            // shifted up without filling low bits, so full-scale 31 becomes 248 and 63 becomes
            // 252.
            const bool six = format == pf16bit;
            for (int32_t x = 0; x < FWidth; ++x) {
                const uint16_t w = Load<uint16_t>(src + 2 * x);
                const TVLRGB c = six ? TVLRGB{static_cast<uint8_t>((w & 31) << 3),
                                              static_cast<uint8_t>(((w >> 5) & 63) << 2),
                                              static_cast<uint8_t>(((w >> 11) & 31) << 3)}
                                     : TVLRGB{static_cast<uint8_t>((w & 31) << 3),
                                              static_cast<uint8_t>(((w >> 5) & 31) << 3),
                                              static_cast<uint8_t>(((w >> 10) & 31) << 3)};
                Store(dst + 3 * x, c);
            }
            break;
        }
        default:
            // pf24bit and pf32bit rows are copied byte for byte into vl24RGB and vl32RGB rows.
            std::memcpy(dst, src, bytes);
            break;
        }
    }
    UnmapAllScanlines();
    Full = false;
}

// Accepts 1-bit and 24-bit sections everywhere, and 8-bit ones as grey levels outside a
// class-library bitmap. A null source or any other depth leaves the bitmap unchanged.
void TVLBitmap::CopyFromDibbitmap(TVLDibbitmap* Source) {
    if (Source == nullptr) return;
    const int32_t bits = Source->GetBitCount();
    TVLPixelFormat format = bits == 1 ? vl1g : bits == 24 ? vl24RGB : vlNone;
    // An 8-bit section becomes grey levels; a class-library bitmap takes only 1 and 24 bits here.
    if (bits == 8 && FLocation != vlTBitmap) format = vl8g;
    if (format == vlNone) return;
    FullReallocate = true;
    if (!Allocate(Source->GetWidth(), Source->GetHeight(), format)) return;
    TAccessScope writeOnly(*this, VLAccessWrite);
    // Rows copy up to the shorter row length and the rest of ours is zeroed, so tighter source
    // alignment leaves zero padding.
    const auto bytes = static_cast<size_t>(std::min(FRowLen, Source->GetRowLen()));
    for (int32_t r = 0; r < FHeight; ++r)
        if (uint8_t* row = GetScanline(r)) {
            std::memcpy(row, Source->GetScanline(r), bytes);
            std::memset(row + bytes, 0, FRowLen - bytes);
        }
    UnmapAllScanlines();
}

// A null mask fills the current pixels with 255 in their present format, without reallocating.
void TVLBitmap::CopyFromMask(TVLMask* Mask) {
    if (Mask == nullptr) {
        Fill(255);
        return;
    }
    CopyMaskRows(*Mask, false);
}

// Reallocates to the mask's size as vl1g or vl8g and copies rows. With Counted, LoadAborting is
// checked before starting and before each row; a stop leaves the remaining rows unwritten and
// returns false. An unsupported depth or failed allocation returns true with nothing copied, so
// only a stop is reported as failure.
bool TVLBitmap::CopyMaskRows(TVLMask& Mask, bool Counted) {
    if (Counted && LoadAborting()) return false;
    const int32_t bits = Mask.GetBitsPerPixel();
    if ((bits != 1 && bits != 8) ||
        !Allocate(Mask.GetWidth(), Mask.GetHeight(), bits == 1 ? vl1g : vl8g))
        return true;
    TAccessScope writeOnly(*this, VLAccessWrite);
    const auto bytes = static_cast<size_t>(std::min(FRowLen, Mask.GetRowLen()));
    bool stopped = false;
    for (int32_t r = 0; r < FHeight && !stopped; ++r) {
        stopped = Counted && LoadAborting(FRowLen);
        if (uint8_t* row = stopped ? nullptr : GetScanline(r)) {
            std::memcpy(row, Mask.GetScanline(r), bytes);
            std::memset(row + bytes, 0, FRowLen - bytes);
        }
    }
    UnmapAllScanlines();
    Full = Mask.Full;
    return !stopped;
}

// Adopts the mask's 8-bit block as our pixels without copying. This happens only when the row
// length matches, the size maps to memory, and it is at most MaxPixelBlockSize bytes. Otherwise it
// returns false with this bitmap untouched, so the caller can copy rows instead.
bool TVLBitmap::TakeMaskBlock(TVLMask& Mask) {
    if (Mask.GetBitsPerPixel() != 8) return false;
    const int32_t width = Mask.GetWidth();
    const int32_t height = Mask.GetHeight();
    const int64_t rowLen = AlignedRowLength(width, 8, FBitAlignment);
    const int64_t size = rowLen * height;
    // Where Allocate would keep the pixels.
    if (LocationForSize(FLocation, size, MinFileSize) != vlMemory || rowLen != Mask.GetRowLen() ||
        size > MaxPixelBlockSize)
        return false;
    const bool full = Mask.Full;
    FreeImage(true);
    const TLargeBlock block = Mask.TakeBits();
    FLocation = vlMemory;
    FWidth = width;
    FHeight = height;
    FPixelFormat = vl8g;
    RecomputeLayout();
    // The memory route records whether the adopted block was shared.
    FMemoryRoute = block.Shared ? TMemoryRoute::SharedLarge : TMemoryRoute::Large;
    FRawMemory = block.Data;
    FRawBytes = block.Bytes;
    FMemory = static_cast<uint8_t*>(block.Data);
    FullReallocate = false;
    Full = full;
    return true;
}

// Replaces the alpha channel with the mask's pixels, adopting its block when possible and
// otherwise copying rows with load-abort checks. An alpha bitmap does nothing.
void TVLBitmap::TakeAlphaFromMask(TVLMask& Mask) {
    if (IsAlpha) return;
    // A channel made here starts without storage, not opaque as GetAlphaChannel makes it: the
    // mask's pixels replace it whole, and a stopped load does not pass over it first.
    std::unique_ptr<TVLBitmap> alpha = std::move(FAlphaChannel);
    if (!alpha) {
        alpha = std::make_unique<TVLBitmap>();
        alpha->IsAlpha = true;
        alpha->FLocation = FLocation == vlTBitmap ? vlMemory : FLocation;
    }
    // The || short-circuits: rows are copied only when the block cannot be adopted.
    const bool taken = alpha->TakeMaskBlock(Mask) || alpha->CopyMaskRows(Mask, true);
    // The mask's bits are freed whether they were adopted, copied or the copy stopped.
    Mask.FreeBits();
    // A stopped copy leaves no part of a channel, nor a channel of an earlier picture.
    if (!taken) return;
    // A mask without pixels (none could be had) leaves a channel made here opaque.
    if (alpha->IsEmpty()) alpha = CreateAsAlpha(GetWidth(), GetHeight(), FLocation);
    FAlphaChannel = std::move(alpha);
}

// vl1g and vl8g rows are copied directly and vl24RGB rows pass through RGBTripleToGray. Other
// formats, a null mask or a failed AllocateBits leave the mask as it was. Converted rows never
// mark the mask full.
void TVLBitmap::CopyToMask(TVLMask* Mask) {
    if (Mask == nullptr ||
        (FPixelFormat != vl1g && FPixelFormat != vl8g && FPixelFormat != vl24RGB) ||
        !Mask->AllocateBits(FWidth, FHeight, FPixelFormat == vl1g ? 1 : 8))
        return;
    TAccessScope readOnly(*this, VLAccessRead);
    const auto bytes = static_cast<size_t>(std::min(FRowLen, Mask->GetRowLen()));
    for (int32_t r = 0; r < FHeight; ++r) {
        const uint8_t* src = GetScanline(r);
        uint8_t* dst = Mask->GetScanline(r);
        // A missing source row ends the loop, and the remaining mask rows are not written.
        if (src == nullptr) break;
        if (FPixelFormat != vl24RGB) {
            std::memcpy(dst, src, bytes);
            continue;
        }
        for (int32_t x = 0; x < FWidth; ++x, src += 3)
            dst[x] = static_cast<uint8_t>(RGBTripleToGray(Load<TVLRGB>(src)));
    }
    UnmapAllScanlines();
    Mask->Full = FPixelFormat != vl24RGB && Full;
    // The box is a cache of the pixels: without it the copied selection would count as empty.
    Mask->SyncBoundingBox();
}

// ---------------------------------------------------------------------------------------------
// Rectangles and canvas size.

void TVLBitmap::CopyRectTo(TVLBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t W, int32_t H) {
    // Dest may be this bitmap. An unsupported format pair or an empty clip returns before anything
    // is touched.
    const TCopyRowKernel kernel = CopyRowKernel(FPixelFormat, Dest.FPixelFormat);
    TClippedRect r;
    if (kernel == nullptr ||
        !ClipCopyRect(FWidth, FHeight, Dest.FWidth, Dest.FHeight, SrcX, SrcY, DstX, DstY, W, H, r))
        return;
    // A false result stops the copy before any row of Dest is written.
    if (!Dest.LeaveJointBlock(true)) return;
    // Only the 1-bit kernel uses the source row length; the others ignore it.
    const int32_t srcRowLen = FRowLen;
    ForEachRectRow(*this, Dest, r,
                   [&](uint8_t* dst, const uint8_t* src) { kernel(dst, src, r, srcRowLen); });
    // The destination stays known-opaque only when what came in was too.
    Dest.Full = Dest.Full && Full;
}

// Combines alpha channels over a clipped rectangle by keeping the larger value per pixel: 100 over
// 180 stays 180, and 200 over 180 becomes 200. Both channels are created through GetAlphaChannel
// if missing. Alpha bitmaps and a merge into itself do nothing.
void TVLBitmap::MergeAlphaRectTo(TVLBitmap& Dest, int32_t SrcX, int32_t SrcY, int32_t DstX,
                                 int32_t DstY, int32_t W, int32_t H) {
    if (IsAlpha || Dest.IsAlpha || &Dest == this) return;
    TVLBitmap* src = GetAlphaChannel();
    TVLBitmap* dst = Dest.GetAlphaChannel();
    TClippedRect r;
    if (!ClipCopyRect(src->FWidth, src->FHeight, dst->FWidth, dst->FHeight, SrcX, SrcY, DstX, DstY,
                      W, H, r))
        return;
    ForEachRectRow(*src, *dst, r, [&](uint8_t* d, const uint8_t* s) {
        for (int32_t i = 0; i < r.Width; ++i)
            d[r.DstX + i] = std::max(d[r.DstX + i], s[r.SrcX + i]);
    });
}

// Moves the inclusive rectangle X1..X2, Y1..Y2 to DestX, DestY through a temporary bitmap, filling
// the vacated area with FillValue first. Example: X1 = -2 with DestX = 10 clips to cx1 = 0, and
// the copy lands at dx = 12, keeping each pixel's offset from the original corner.
void TVLBitmap::MoveRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DestX,
                         int32_t DestY, double FillValue) {
    // Only the part inside the bitmap moves; its target shifts with the clipped corner.
    const int32_t cx1 = std::max(X1, 0);
    const int32_t cy1 = std::max(Y1, 0);
    const int32_t cx2 = std::min(X2, FWidth - 1);
    const int32_t cy2 = std::min(Y2, FHeight - 1);
    if (cx2 < cx1 || cy2 < cy1) return;
    const int32_t w = cx2 - cx1 + 1;
    const int32_t h = cy2 - cy1 + 1;
    // The copy is taken before the fill, so the source and target rectangles may overlap freely.
    TVLBitmap temp;
    temp.MinFileSize = MinFileSize;
    if (!temp.Allocate(w, h, FPixelFormat)) return;
    CopyRectTo(temp, cx1, cy1, 0, 0, w, h);
    // temp takes our Full flag, so copying back leaves Full as the fill set it rather than
    // depending on the fresh bitmap's flag.
    temp.Full = Full;
    FillRect(cx1, cy1, cx2, cy2, FillValue);
    const int64_t dx = static_cast<int64_t>(DestX) + (cx1 - X1);
    const int64_t dy = static_cast<int64_t>(DestY) + (cy1 - Y1);
    // A target past the int32 range cannot land inside the bitmap, so only the fill remains.
    if (dx > INT32_MAX || dy > INT32_MAX) return;
    temp.CopyRectTo(*this, 0, 0, static_cast<int32_t>(dx), static_cast<int32_t>(dy), w, h);
}

// Resizes to NW x NH and places the old picture by HA and VA: 1 centres it, 2 keeps the right or
// bottom edge, and any other value keeps the left or top. Shrinking first shifts the kept part to
// the origin so SetSize cuts the rest. Growing fills the new area and then moves the picture into
// place. The alpha channel takes the same steps with AlphaFill.
void TVLBitmap::ResizeCanvas(int32_t NW, int32_t NH, double FillValue, int32_t AlphaFill,
                             uint8_t HA, uint8_t VA) {
    const int32_t W = FWidth;
    const int32_t H = FHeight;
    auto shiftBeforeShrink = [&](TVLBitmap& b, double fill) {
        // Example: W = 100, NW = 60, HA = 1 moves columns 20..79 to 0..59, and SetSize then drops
        // columns 60..99.
        if (NW < W && HA == 1)
            b.MoveRect((W - NW) / 2, 0, (W - NW) / 2 + NW - 1, H - 1, 0, 0, fill);
        if (NW < W && HA == 2) b.MoveRect(W - NW, 0, W - 1, H - 1, 0, 0, fill);
        if (NH < H && VA == 1)
            b.MoveRect(0, (H - NH) / 2, W - 1, (H - NH) / 2 + NH - 1, 0, 0, fill);
        if (NH < H && VA == 2) b.MoveRect(0, H - NH, W - 1, H - 1, 0, 0, fill);
    };
    auto placeAfterGrow = [&](TVLBitmap& b, double fill) {
        const int32_t nw = b.FWidth;
        const int32_t nh = b.FHeight;
        if (W < nw) {
            b.FillRect(W, 0, nw - 1, nh - 1, fill);
            // Example: W = 60 grown to nw = 100 with HA = 1 moves columns 0..59 to 20..79.
            // MoveRect fills 0..19, and the FillRect above already filled 80..99.
            if (HA == 1) b.MoveRect(0, 0, W - 1, H - 1, (nw - W) / 2, 0, fill);
            if (HA == 2) b.MoveRect(0, 0, W - 1, H - 1, nw - W, 0, fill);
        }
        if (H < nh) {
            b.FillRect(0, H, nw - 1, nh - 1, fill);
            if (VA == 1) b.MoveRect(0, 0, nw - 1, H - 1, 0, (nh - H) / 2, fill);
            if (VA == 2) b.MoveRect(0, 0, nw - 1, H - 1, 0, nh - H, fill);
        }
    };
    shiftBeforeShrink(*this, FillValue);
    if (FAlphaChannel) shiftBeforeShrink(*FAlphaChannel, AlphaFill);
    SetSize(NW, NH);
    placeAfterGrow(*this, FillValue);
    if (FAlphaChannel) placeAfterGrow(*FAlphaChannel, AlphaFill);
}

// Fills every pixel with one value; Full ends up exactly whether that value is all-255. Except for
// vl32RGB, one prepared row is copied into every row.
void TVLBitmap::Fill(double Value) {
    const TFillKernel kernel = FillKernel(FPixelFormat);
    // Only vl32RGB keeps a byte of every pixel.
    if (kernel == nullptr || IsEmpty() || !LeaveJointBlock(FPixelFormat == vl32RGB)) return;
    // Every pixel of the picture goes: the bitmap holds another one.
    RenewPictureId();
    const TFillPattern pattern = MakeFillPattern(FPixelFormat, Value);
    if (FPixelFormat == vl32RGB) {
        // The fourth byte of every pixel is kept, so the rows are read as well as written.
        for (int32_t r = 0; r < FHeight; ++r)
            if (uint8_t* row = GetScanline(r)) kernel(row, 0, FWidth, pattern.Bytes.data());
    } else {
        std::vector<uint8_t> line(FRowLen, 0);
        // For vl1g and 8-bit formats the repeated pattern byte fills the whole row, padding
        // included. Other formats run the kernel over FWidth pixels and leave padding zero.
        if (FPixelFormat == vl1g || FBitCount == 8)
            std::memset(line.data(), pattern.Bytes[0], FRowLen);
        else
            kernel(line.data(), 0, FWidth, pattern.Bytes.data());
        TAccessScope writeOnly(*this, VLAccessWrite);
        for (int32_t r = 0; r < FHeight; ++r)
            if (uint8_t* row = GetScanline(r)) std::memcpy(row, line.data(), FRowLen);
        // Every byte is written: none of an earlier picture is left for the end of a failed
        // load to clear, nor may it clear the rows a reader writes after the fill.
        FOldPixels = false;
    }
    UnmapAllScanlines();
    Full = pattern.Full;
}

void TVLBitmap::FillRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Value) {
    const TFillKernel kernel = FillKernel(FPixelFormat);
    X1 = std::max(X1, 0);
    Y1 = std::max(Y1, 0);
    // Coordinates are inclusive and clipped: X1 = -5, X2 = 3 fills columns 0..3.
    X2 = std::min(X2, FWidth - 1);
    Y2 = std::min(Y2, FHeight - 1);
    if (kernel == nullptr || Y2 < Y1 || X2 < X1 || !LeaveJointBlock(true)) return;
    const TFillPattern pattern = MakeFillPattern(FPixelFormat, Value);
    for (int32_t r = Y1; r <= Y2; ++r)
        if (uint8_t* row = GetScanline(r)) kernel(row, X1, X2 - X1 + 1, pattern.Bytes.data());
    UnmapAllScanlines();
    // A full value never sets Full, since pixels outside the rectangle may not be 255; any other
    // value clears it.
    if (!pattern.Full) Full = false;
}

// ---------------------------------------------------------------------------------------------
// Pixels.

uint8_t* TVLBitmap::PixelRow(int32_t X, int32_t Y, int32_t Bits) {
    // Returns the row for an in-range pixel when the bit count equals Bits, or nullptr. The format
    // itself is not checked, so any 32-bit format passes the test GetPixel32 makes.
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || FBitCount != Bits) return nullptr;
    return GetScanline(Y);
}

uint8_t* TVLBitmap::WritablePixelRow(int32_t X, int32_t Y, int32_t Bits) {
    // Writers also need LeaveJointBlock(true) to succeed before they get the row.
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || FBitCount != Bits ||
        !LeaveJointBlock(true))
        return nullptr;
    return GetScanline(Y);
}

uint8_t TVLBitmap::GetPixel8(int32_t X, int32_t Y) {
    const uint8_t* row = PixelRow(X, Y, 8);
    // An out-of-range pixel or a different bit count reads as 0.
    return row != nullptr ? row[X] : 0;
}

void TVLBitmap::SetPixel8(int32_t X, int32_t Y, uint8_t Value) {
    if (uint8_t* row = WritablePixelRow(X, Y, 8)) {
        row[X] = Value;
        // Writing 255 leaves Full as it was. The other setters do the same with their own all-ones
        // value.
        if (Value != 255) Full = false;
    }
}

uint16_t TVLBitmap::GetPixel16(int32_t X, int32_t Y) {
    const uint8_t* row = PixelRow(X, Y, 16);
    return row != nullptr ? Load<uint16_t>(row + 2 * X) : 0;
}

void TVLBitmap::SetPixel16(int32_t X, int32_t Y, uint16_t Value) {
    if (uint8_t* row = WritablePixelRow(X, Y, 16)) {
        Store(row + 2 * X, Value);
        if (Value != 65535) Full = false;
    }
}

float TVLBitmap::GetPixelFloat(int32_t X, int32_t Y) {
    // vl32f is checked by name, because other 32-bit formats pass the bit-count test.
    const uint8_t* row = FPixelFormat == vl32f ? PixelRow(X, Y, 32) : nullptr;
    return row != nullptr ? Load<float>(row + 4 * X) : 0.0f;
}

void TVLBitmap::SetPixelFloat(int32_t X, int32_t Y, float Value) {
    if (uint8_t* row = FPixelFormat == vl32f ? WritablePixelRow(X, Y, 32) : nullptr) {
        Store(row + 4 * X, Value);
        // Written as !(Value >= 1.0f), so a NaN also clears Full.
        if (!(Value >= 1.0f)) Full = false;
    }
}

int32_t TVLBitmap::GetPixel32(int32_t X, int32_t Y) {
    const uint8_t* row = PixelRow(X, Y, 32);
    return row != nullptr ? Load<int32_t>(row + 4 * X) : 0;
}

void TVLBitmap::SetPixel32(int32_t X, int32_t Y, int32_t Value) {
    if (uint8_t* row = WritablePixelRow(X, Y, 32)) {
        Store(row + 4 * X, Value);
        // -1 is the 32-bit value whose four bytes are all 255.
        if (Value != -1) Full = false;
    }
}

TVLRGB TVLBitmap::GetPixelRGB(int32_t X, int32_t Y) {
    const uint8_t* row = PixelRow(X, Y, 24);
    return row != nullptr ? Load<TVLRGB>(row + 3 * X) : TVLRGB{};
}

void TVLBitmap::SetPixelRGB(int32_t X, int32_t Y, const TVLRGB& Value) {
    if (uint8_t* row = WritablePixelRow(X, Y, 24)) {
        Store(row + 3 * X, Value);
        if (!IsWhite(Value)) Full = false;
    }
}

// Returns a pointer into the row, not a copy; writes through it bypass the Full bookkeeping of
// SetPixelRGB.
TVLRGB* TVLBitmap::GetRGBPixelAddress(int32_t X, int32_t Y) {
    uint8_t* row = PixelRow(X, Y, 24);
    return row != nullptr ? reinterpret_cast<TVLRGB*>(row + 3 * X) : nullptr;
}

TVLRGB48 TVLBitmap::GetPixelRGB48(int32_t X, int32_t Y) {
    const uint8_t* row = PixelRow(X, Y, 48);
    return row != nullptr ? Load<TVLRGB48>(row + 6 * X) : TVLRGB48{};
}

void TVLBitmap::SetPixelRGB48(int32_t X, int32_t Y, const TVLRGB48& Value) {
    if (uint8_t* row = WritablePixelRow(X, Y, 48)) {
        Store(row + 6 * X, Value);
        if (Value.r != 65535 || Value.g != 65535 || Value.b != 65535) Full = false;
    }
}

TVLRGB TVLBitmap::GetPixelAsRGB(int32_t X, int32_t Y) {
    // Passing FBitCount makes the bit-count test always pass, so any format is read and converted
    // with the palette through RowToRGBKernel.
    const uint8_t* row = PixelRow(X, Y, FBitCount);
    if (row == nullptr) return TVLRGB{};
    TVLRGB out;
    RowToRGBKernel(FPixelFormat)(row, X, 1, {FPalette.get(), FPaletteLength}, &out);
    return out;
}

uint8_t TVLBitmap::GetAlphaPixel(int32_t X, int32_t Y) {
    // On a non-alpha bitmap, reading a pixel creates the alpha channel if none exists.
    return IsAlpha ? GetPixel8(X, Y) : GetAlphaChannel()->GetPixel8(X, Y);
}

void TVLBitmap::SetAlphaPixel(int32_t X, int32_t Y, uint8_t Value) {
    if (IsAlpha)
        SetPixel8(X, Y, Value);
    else
        GetAlphaChannel()->SetPixel8(X, Y, Value);
    if (Value != 255) Full = false;
}

// ---------------------------------------------------------------------------------------------
// Alpha channel.

TVLBitmap* TVLBitmap::GetAlphaChannel() {
    // Returns nullptr for an alpha bitmap. Otherwise it creates the channel at our size and
    // location on first use, and this bitmap keeps ownership.
    if (IsAlpha) return nullptr;
    if (!FAlphaChannel) FAlphaChannel = CreateAsAlpha(GetWidth(), GetHeight(), FLocation);
    return FAlphaChannel.get();
}

// Marks Alpha as an alpha bitmap, installs it, and returns the previous channel, which may be
// null. Passing nullptr detaches the current one.
std::unique_ptr<TVLBitmap> TVLBitmap::AttachAlphaChannel(std::unique_ptr<TVLBitmap> Alpha) {
    if (Alpha) Alpha->IsAlpha = true;
    std::swap(Alpha, FAlphaChannel);
    return Alpha;
}

// With Merge, the pixels are blended over Background first; without it, the alpha is simply
// dropped.
void TVLBitmap::RemoveAlphaChannel(bool Merge, TColor Background) {
    if (IsAlpha || !FAlphaChannel) return;
    if (Merge) MergeAlpha(Background);
    FAlphaChannel.reset();
}

// Builds a vl24RGB copy with the same allocation settings and location, fills it through
// CopyRowsFrom, and lets CommitRelayout take its storage. On allocation failure this bitmap is
// left as it was and false is returned.
bool TVLBitmap::ConvertToRGB24() {
    auto target = std::make_unique<TVLBitmap>();
    target->MinFileSize = MinFileSize;
    target->MemoryAllocator = MemoryAllocator;
    target->FBitAlignment = FBitAlignment;
    target->FLocation = FLocation;
    if (!target->Allocate(FWidth, FHeight, vl24RGB)) return false;
    target->CopyRowsFrom(*this);
    CommitRelayout(*target);
    Full = false;
    return true;
}

void TVLBitmap::MergeAlpha(TColor Background) {
    if (IsEmpty()) return;
    // Palette and 1-bit pixels cannot hold blended colours, so they become vl24RGB first; if that
    // fails, nothing is merged.
    if ((FPixelFormat == vl1g || FPixelFormat == vl8p) && !ConvertToRGB24()) return;
    if (!LeaveJointBlock(true)) return;
    const TVLRGB bg = FillColor(Background);
    // Precondition: an alpha channel exists, since FAlphaChannel is dereferenced directly.
    TVLBitmap& alpha = *FAlphaChannel;
    TAccessScope readOnly(alpha, VLAccessRead);
    // Only the overlap of bitmap and channel is blended; pixels outside it keep their values.
    const int32_t rows = std::min(FHeight, alpha.FHeight);
    const int32_t columns = std::min(FWidth, alpha.FWidth);
    // The background is prepared once in each form a format may need: a grey level, Lab bytes and
    // CMYK bytes.
    const auto grey = static_cast<uint32_t>(RGBTripleToGray(bg));
    uint8_t bgLab[3];
    RGBToCIELab(bgLab, PackRGB(bg));
    uint8_t bgCMYK[4];
    Store(bgCMYK, ConvertRGBToCMYK(PackRGB(bg)));
    const TVLPixelFormat format = FPixelFormat;
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* a = alpha.GetScanline(r);
        uint8_t* row = GetScanline(r);
        if (a == nullptr || row == nullptr) break;
        switch (format) {
        case vl8g:
            for (int32_t x = 0; x < columns; ++x)
                row[x] = Blend255<uint8_t>(row[x], static_cast<uint8_t>(grey), a[x]);
            break;
        case vl16g:
            // The grey byte is multiplied by 257 to reach the 16-bit scale: 128 becomes 32896.
            for (int32_t x = 0; x < columns; ++x)
                Store(row + 2 * x, Blend255<uint16_t>(Load<uint16_t>(row + 2 * x),
                                                      static_cast<uint16_t>(grey * 257), a[x]));
            break;
        case vl32f:
            // Weighted by alpha out of 255. Example: pixel 1.0, grey 0 and a = 51 give (51 + 0) /
            // 255 = 0.2.
            for (int32_t x = 0; x < columns; ++x)
                Store(row + 4 * x,
                      (Load<float>(row + 4 * x) * a[x] + grey / 255.0f * (255 - a[x])) / 255.0f);
            break;
        case vl24RGB:
        case vl32RGB: {
            const int32_t step = format == vl24RGB ? 3 : 4;
            for (int32_t x = 0; x < columns; ++x) {
                uint8_t* p = row + step * x;
                p[0] = Blend255<uint8_t>(p[0], bg.b, a[x]);
                p[1] = Blend255<uint8_t>(p[1], bg.g, a[x]);
                p[2] = Blend255<uint8_t>(p[2], bg.r, a[x]);
            }
            break;
        }
        case vlCMYK:
            for (int32_t x = 0; x < columns; ++x)
                for (int c = 0; c < 4; ++c)
                    row[4 * x + c] = Blend255<uint8_t>(row[4 * x + c], bgCMYK[c], a[x]);
            break;
        case vlCIELab:
            // a and b are signed: they are blended shifted into 0..255.
            for (int32_t x = 0; x < columns; ++x) {
                uint8_t* p = row + 3 * x;
                p[0] = Blend255<uint8_t>(p[0], bgLab[0], a[x]);
                // XOR 0x80 maps signed -128..127 onto 0..255 so the blend works on ordered values:
                // -1 (0xFF) becomes 127 and 1 becomes 129, and the result is mapped back the same
                // way.
                for (int c = 1; c < 3; ++c)
                    p[c] = static_cast<uint8_t>(
                        Blend255<uint8_t>(static_cast<uint8_t>(p[c] ^ 0x80),
                                          static_cast<uint8_t>(bgLab[c] ^ 0x80), a[x]) ^
                        0x80);
            }
            break;
        case vlRGB48:
            for (int32_t x = 0; x < columns; ++x) {
                auto p = Load<TVLRGB48>(row + 6 * x);
                p.r = Blend255<uint16_t>(p.r, static_cast<uint16_t>(bg.r * 257), a[x]);
                p.g = Blend255<uint16_t>(p.g, static_cast<uint16_t>(bg.g * 257), a[x]);
                p.b = Blend255<uint16_t>(p.b, static_cast<uint16_t>(bg.b * 257), a[x]);
                Store(row + 6 * x, p);
            }
            break;
        default:
            break;
        }
    }
    UnmapAllScanlines();
    alpha.UnmapAllScanlines();
    // Full is cleared whatever the alpha held.
    Full = false;
}

// ---------------------------------------------------------------------------------------------
// Whole-image tests.

namespace {

// Runs Test over the used bytes of every row; stops at the first false.
template <typename TestFn> bool AllRows(TVLBitmap& B, TestFn&& Test) {
    TAccessScope readOnly(B, VLAccessRead);
    // used is the row length recomputed at alignment 8 rather than the bitmap's own, so bytes past
    // it are not tested.
    const auto used = static_cast<size_t>(AlignedRowLength(B.GetWidth(), B.GetBitCount(), 8));
    bool result = true;
    for (int32_t r = 0; r < B.GetHeight() && result; ++r) {
        const uint8_t* row = B.GetScanline(r);
        // A row that cannot be mapped makes the whole test false.
        result = row != nullptr && Test(row, used);
    }
    B.UnmapAllScanlines();
    return result;
}

bool AllBytesAre(const uint8_t* Row, size_t Count, uint8_t Value) {
    return std::all_of(Row, Row + Count, [Value](uint8_t b) { return b == Value; });
}

} // namespace

// Recomputes Full by scanning: true only when every used byte is 255, so a 24-bit bitmap must be
// all white. An empty bitmap counts as full.
void TVLBitmap::SyncFull() {
    Full = AllRows(*this, [](const uint8_t* row, size_t n) { return AllBytesAre(row, n, 255); });
}

// An empty bitmap, having no rows, counts as all zero.
bool TVLBitmap::IsAllZero() {
    return AllRows(*this, [](const uint8_t* row, size_t n) { return AllBytesAre(row, n, 0); });
}

// vl8p is judged by its palette entries only. 24-bit, 32-bit and RGB48 need equal channels in
// every pixel, and any other format answers true.
bool TVLBitmap::IsGrayScale() {
    switch (FPixelFormat) {
    case vl8p:
        return std::all_of(FPalette.get(), FPalette.get() + FPaletteLength,
                           [](const TVLRGB& c) { return c.r == c.g && c.g == c.b; });
    case vl24RGB:
    case vl32RGB: {
        const size_t step = FPixelFormat == vl24RGB ? 3 : 4;
        const int32_t width = FWidth;
        // The test steps by pixels over FWidth and ignores the used count, so the fourth byte of
        // vl32RGB is never compared.
        return AllRows(*this, [step, width](const uint8_t* row, size_t) {
            for (int32_t x = 0; x < width; ++x, row += step)
                if (row[0] != row[1] || row[1] != row[2]) return false;
            return true;
        });
    }
    case vlRGB48: {
        const int32_t width = FWidth;
        return AllRows(*this, [width](const uint8_t* row, size_t) {
            for (int32_t x = 0; x < width; ++x) {
                const auto p = Load<TVLRGB48>(row + 6 * x);
                if (p.r != p.g || p.g != p.b) return false;
            }
            return true;
        });
    }
    default:
        return true;
    }
}
