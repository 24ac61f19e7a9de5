// Icon handles over our own registered objects, the icon graphic and its icon files, and
// GetDIBits on the drawing layer's surfaces.
#include "platform/gfx/Icon.h"

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/GdiInternal.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace platform::detail;

// The pixels of an icon, rows from the top: the colour as B, G, R and the fourth byte in bits 24
// to 31, and the mask with one byte a pixel (1 = transparent).
class TGdiIcon : public TGdiObject {
public:
    // Size in pixels; Pixels and Mask each hold Width * Height entries, row by row from the top.
    int32_t Width = 0;
    int32_t Height = 0;
    bool IsIcon = true;
    uint32_t HotX = 0;
    uint32_t HotY = 0;
    std::vector<uint32_t> Pixels;
    std::vector<uint8_t> Mask;
};

namespace {

// A colour is light when its channels add up to at least half of white's.
bool Light(COLORREF Color) {
    // Mid grey (128, 128, 128) sums to exactly 384 and so counts as light.
    return (Color & 0xFF) + ((Color >> 8) & 0xFF) + ((Color >> 16) & 0xFF) >= 384;
}

uint32_t BgrOf(COLORREF Color) {
    // Swaps the red and blue bytes, for example COLORREF 0x00112233 (red 0x33) becomes 0x00332211
    // with blue 0x11 in the low byte.
    return ((Color & 0xFF) << 16) | (Color & 0xFF00) | ((Color >> 16) & 0xFF);
}

// Pixel X, Y (Y from the top) of a surface as B, G, R in the low bytes; a 32-bit surface keeps
// its fourth byte, other layouts give 0 there.
uint32_t PixelValue(const TSurface& Surface, int32_t X, int32_t Y) {
    const uint32_t raw = ReadPixel(Surface, X, Y);
    // Only a 32-bit surface can carry a fourth byte, so its raw value is returned unchanged.
    if (Surface.Layout == TPixelLayout::Bgrx32) return raw;
    return BgrOf(PixelToColor(Surface, raw));
}

// Bit of a monochrome picture: a 1-bit surface's own bit, otherwise set for light pixels.
bool PixelBit(const TSurface& Surface, int32_t X, int32_t Y) {
    const uint32_t raw = ReadPixel(Surface, X, Y);
    // A 1-bit surface without a colour table uses the stored bit itself; with a table, the bit's
    // colour is judged by lightness.
    if (Surface.Layout == TPixelLayout::Mono1 && Surface.Colors == nullptr) return raw != 0;
    return Light(PixelToColor(Surface, raw));
}

int64_t DibStride(int32_t Width, int32_t Bits) {
    // Rows are padded to whole 32-bit words, for example a width of 10 at 24 bits needs 30 bytes
    // and takes (240 + 31) / 32 * 4 = 32.
    return (int64_t{Width} * Bits + 31) / 32 * 4;
}

} // namespace

HICON CreateIconIndirect(const ICONINFO* Info) {
    if (Info == nullptr) return nullptr;
    const TGdiBitmap* mask = Lookup<TGdiBitmap>(Info->hbmMask);
    const TGdiBitmap* colour =
        Info->hbmColor != nullptr ? Lookup<TGdiBitmap>(Info->hbmColor) : nullptr;
    // Fails when the mask is missing or empty, or when a colour bitmap is named but cannot be
    // looked up or is empty.
    if (mask == nullptr || mask->Surface.Empty() ||
        (Info->hbmColor != nullptr && (colour == nullptr || colour->Surface.Empty())))
        return nullptr;
    const TSurface& m = mask->Surface;
    const int32_t width = colour != nullptr ? colour->Surface.Width : m.Width;
    // Without a colour bitmap, the mask holds two stacked halves, so the icon is half its height.
    const int32_t height = colour != nullptr ? colour->Surface.Height : m.Height / 2;
    // The mask must cover every pixel of the icon, otherwise PixelBit would read outside it.
    if (width <= 0 || height <= 0 || m.Width < width || m.Height < height) return nullptr;
    auto icon = std::make_unique<TGdiIcon>();
    icon->OwnerManaged = true;
    icon->Width = width;
    icon->Height = height;
    icon->IsIcon = Info->fIcon;
    icon->HotX = Info->xHotspot;
    icon->HotY = Info->yHotspot;
    const auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
    icon->Pixels.resize(count);
    icon->Mask.resize(count);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + x;
            icon->Mask[at] = PixelBit(m, x, y) ? 1 : 0;
            // A monochrome icon keeps its XOR half below the AND half.
            icon->Pixels[at] = colour != nullptr            ? PixelValue(colour->Surface, x, y)
                               : PixelBit(m, x, y + height) ? 0xFFFFFF
                                                            : 0;
        }
    // Register takes ownership of the object and gives back the handle the caller later passes to
    // DestroyIcon.
    return Register(std::move(icon));
}

bool GetIconInfo(HICON Icon, ICONINFO* Info) {
    const TGdiIcon* icon = Lookup<TGdiIcon>(Icon);
    if (icon == nullptr || Info == nullptr) return false;
    // A positive biHeight makes a bottom-up section, which is why each icon row y is written to
    // row Height - 1 - y below.
    BITMAPINFO header{};
    header.bmiHeader.biWidth = icon->Width;
    header.bmiHeader.biHeight = icon->Height;
    header.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (colour == nullptr) return false;
    // Device-dependent monochrome rows run from the top, padded to 16 bits.
    const int64_t maskStride = (int64_t{icon->Width} + 15) / 16 * 2;
    std::vector<uint8_t> maskBits(static_cast<size_t>(maskStride * icon->Height), 0);
    auto* rows = static_cast<uint8_t*>(bits);
    // Rows of 32-bit pixels are already multiples of four bytes, so they need no padding.
    const int64_t stride = int64_t{icon->Width} * 4;
    for (int32_t y = 0; y < icon->Height; ++y) {
        uint8_t* dst = rows + (icon->Height - 1 - y) * stride;
        for (int32_t x = 0; x < icon->Width; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(icon->Width) + x;
            const uint32_t v = icon->Pixels[at];
            dst[4 * x] = static_cast<uint8_t>(v);
            dst[4 * x + 1] = static_cast<uint8_t>(v >> 8);
            dst[4 * x + 2] = static_cast<uint8_t>(v >> 16);
            dst[4 * x + 3] = static_cast<uint8_t>(v >> 24);
            // Bits fill each byte from the most significant end, so pixel 0 is 0x80 and pixel 9 is
            // 0x40 of byte 1.
            if (icon->Mask[at] != 0) maskBits[y * maskStride + x / 8] |= 0x80 >> (x & 7);
        }
    }
    HBITMAP mask = CreateBitmap(icon->Width, icon->Height, 1, 1, maskBits.data());
    // If the mask cannot be made, the colour section is deleted so that no bitmap is left behind.
    // On success, the caller receives both bitmaps.
    if (mask == nullptr) {
        DeleteObject(colour);
        return false;
    }
    Info->fIcon = icon->IsIcon;
    Info->xHotspot = icon->HotX;
    Info->yHotspot = icon->HotY;
    Info->hbmColor = colour;
    Info->hbmMask = mask;
    return true;
}

bool DestroyIcon(HICON Icon) {
    TGdiIcon* icon = Lookup<TGdiIcon>(Icon);
    if (icon == nullptr) return false;
    ForceDeleteObject(icon);
    return true;
}

int32_t GetDIBits(HDC Dc, HBITMAP Bitmap, uint32_t Start, uint32_t Lines, void* Bits,
                  BITMAPINFO* Info, uint32_t Usage) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    // A null Dc is allowed and is passed on to DIBColorTable, but a non-null Dc that does not
    // resolve fails.
    if (Dc != nullptr && dc == nullptr) return 0;
    const TGdiBitmap* bitmap = Lookup<TGdiBitmap>(Bitmap);
    if (bitmap == nullptr || bitmap->Surface.Empty() || Info == nullptr || Usage != DIB_RGB_COLORS)
        return 0;
    BITMAPINFOHEADER& h = Info->bmiHeader;
    const int32_t bits = h.biBitCount;
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        h.biCompression != BI_RGB || h.biSize < sizeof(BITMAPINFOHEADER))
        return 0;
    const TSurface& s = bitmap->Surface;
    // A negative biHeight requests rows from the top, and the sign is kept when the header is
    // filled in.
    const bool topDown = h.biHeight < 0;
    const int64_t stride = DibStride(s.Width, bits);
    h.biWidth = s.Width;
    h.biHeight = topDown ? -s.Height : s.Height;
    h.biPlanes = 1;
    h.biSizeImage = static_cast<uint32_t>(stride * s.Height);
    if (bits == 1) {
        // The colour table sits directly after the header at offset biSize; a 1-bit result always
        // uses black for 0 and white for 1.
        auto* table = reinterpret_cast<TRGBQuad*>(reinterpret_cast<uint8_t*>(Info) + h.biSize);
        table[0] = TRGBQuad{0, 0, 0, 0};
        table[1] = TRGBQuad{255, 255, 255, 0};
    }
    std::vector<TRGBQuad> colours;
    if (bits == 4 || bits == 8) {
        colours = DIBColorTable(s, dc, bits);
        std::copy(colours.begin(), colours.end(),
                  reinterpret_cast<TRGBQuad*>(reinterpret_cast<uint8_t*>(Info) + h.biSize));
    }
    // When the surface already has indices of the requested depth, raw indices are copied;
    // otherwise each colour maps to its nearest table entry.
    const bool sameIndices = LayoutIndexed(s.Layout) && LayoutBits(s.Layout) == bits;
    // With no buffer, only the header and the colour table are filled in, and the full height is
    // reported.
    if (Bits == nullptr) return s.Height;
    const auto first = static_cast<int64_t>(Start);
    // Lines are clipped to the surface height. A Start at or past the height copies nothing and
    // returns 0 through the max below.
    const int64_t last = std::min<int64_t>(first + Lines, s.Height);
    auto* out = static_cast<uint8_t*>(Bits);
    for (int64_t k = first; k < last; ++k) {
        // Output row 0 is line Start, and each row is cleared first because the 1-bit and 4-bit
        // cases only OR bits in.
        uint8_t* dst = out + (k - first) * stride;
        std::memset(dst, 0, static_cast<size_t>(stride));
        const auto y = static_cast<int32_t>(topDown ? k : s.Height - 1 - k);
        for (int32_t x = 0; x < s.Width; ++x) {
            if (bits == 1) {
                if (PixelBit(s, x, y)) dst[x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
                continue;
            }
            if (bits == 4 || bits == 8) {
                const uint32_t raw = ReadPixel(s, x, y);
                const uint32_t index =
                    sameIndices ? raw : NearestTableIndex(colours, PixelToColor(s, raw));
                if (bits == 8)
                    dst[x] = static_cast<uint8_t>(index);
                else
                    dst[x / 2] |= static_cast<uint8_t>((x & 1) != 0 ? index & 0x0F : index << 4);
                continue;
            }
            const uint32_t v = PixelValue(s, x, y);
            if (bits == 16) {
                // 5-5-5 words from the blue, green, red bytes of v.
                const uint32_t word =
                    (((v >> 19) & 0x1F) << 10) | (((v >> 11) & 0x1F) << 5) | ((v >> 3) & 0x1F);
                dst[2 * x] = static_cast<uint8_t>(word);
                dst[2 * x + 1] = static_cast<uint8_t>(word >> 8);
                continue;
            }
            // 24-bit and 32-bit pixels take 3 or 4 bytes; only the 32-bit form keeps the fourth
            // byte.
            uint8_t* p = dst + static_cast<ptrdiff_t>(x) * (bits / 8);
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
            if (bits == 32) p[3] = static_cast<uint8_t>(v >> 24);
        }
    }
    return static_cast<int32_t>(std::max<int64_t>(0, last - first));
}

// The icon graphic.

namespace {

// Sizes of the icon directory header, of one directory entry, and of the info header that starts
// each image.
constexpr int64_t IconDirSize = 6;
constexpr int64_t IconEntrySize = 16;
constexpr int64_t InfoHeaderSize = 40;
// The largest icon side the reader takes; icon files store at most 256.
constexpr int32_t MaxIconSide = 1024;

uint16_t WordAt(const uint8_t* P) {
    // Values in icon files are little-endian, with the low byte first.
    return static_cast<uint16_t>(P[0] | P[1] << 8);
}

uint32_t LongAt(const uint8_t* P) {
    return P[0] | P[1] << 8 | P[2] << 16 | static_cast<uint32_t>(P[3]) << 24;
}

void PutWord(std::vector<uint8_t>& Out, uint32_t Value) {
    Out.push_back(static_cast<uint8_t>(Value));
    Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void PutLong(std::vector<uint8_t>& Out, uint32_t Value) {
    PutWord(Out, Value & 0xFFFF);
    PutWord(Out, Value >> 16);
}

[[noreturn]] void InvalidIcon() {
    throw EInvalidGraphic(u"Icon image is not valid");
}

// The colour rows of an icon image (Image points at its info header; Size bytes hold the header,
// a table of Colors entries and the rows) read as a BMP file of the image's height, so that the
// bitmap reader checks them; then made 32-bit.
void ReadIconColors(const uint8_t* Image, int64_t Size, int32_t Height, int64_t Colors,
                    TBitmap& Bitmap) {
    // Pixel data starts after the 14-byte file header, the info header of the size stored in its
    // first field, and the colour table.
    const int64_t offBits = 14 + int64_t{LongAt(Image)} + Colors * 4;
    std::vector<uint8_t> file{'B', 'M'};
    PutLong(file, static_cast<uint32_t>(14 + Size));
    PutLong(file, 0);
    PutLong(file, static_cast<uint32_t>(offBits));
    file.insert(file.end(), Image, Image + Size);
    // The stored height counts the mask rows too; the image size is left to the reader.
    uint8_t* header = file.data() + 14;
    for (int i = 0; i < 4; ++i) {
        // Offset 8 is the height, overwritten with the real image height in place of the doubled
        // one. Offset 20 is the image size, cleared. Offset 32 is the number of table colours, set
        // to Colors.
        header[8 + i] = static_cast<uint8_t>(Height >> (8 * i));
        header[20 + i] = 0;
        header[32 + i] = static_cast<uint8_t>(Colors >> (8 * i));
    }
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    Bitmap.LoadFromStream(stream);
    // Converting to 32 bits gives every ScanLine four bytes per pixel in B, G, R order whatever
    // the stored depth.
    Bitmap.SetPixelFormat(pf32bit);
}

} // namespace

TIcon::~TIcon() {
    // The icon owns its handle and destroys it with itself.
    if (FHandle != nullptr) DestroyIcon(FHandle);
}

// Taking a new handle destroys the old one. The early return keeps a repeated handle from being
// destroyed while still held, and an unknown handle gives a size of 0.
void TIcon::SetHandle(HICON Value) {
    if (Value == FHandle) return;
    if (FHandle != nullptr) DestroyIcon(FHandle);
    FHandle = Value;
    const TGdiIcon* icon = Lookup<TGdiIcon>(Value);
    FWidth = icon != nullptr ? icon->Width : 0;
    FHeight = icon != nullptr ? icon->Height : 0;
    Changed();
}

void TIcon::Draw(TCanvas& ACanvas, const TRect& Rect) {
    const TGdiIcon* icon = Lookup<TGdiIcon>(FHandle);
    if (icon == nullptr || Rect.IsEmpty()) return;
    // The fourth byte is treated as alpha only when some pixel sets it; otherwise every unmasked
    // pixel is drawn opaque.
    const bool alpha = std::ranges::any_of(icon->Pixels, [](uint32_t v) { return v >> 24 != 0; });
    HDC dc = ACanvas.Handle();
    for (int32_t y = Rect.Top; y < Rect.Bottom; ++y) {
        // Nearest-neighbour scaling, for example a 32-pixel icon in a 64-wide rect maps offset 63
        // to 63 * 32 / 64 = 31.
        const auto sy = static_cast<int64_t>(y - Rect.Top) * icon->Height / Rect.Height();
        for (int32_t x = Rect.Left; x < Rect.Right; ++x) {
            const auto sx = static_cast<int64_t>(x - Rect.Left) * icon->Width / Rect.Width();
            const auto at = static_cast<size_t>(sy * icon->Width + sx);
            const uint32_t v = icon->Pixels[at];
            const uint32_t a = alpha ? v >> 24 : 255;
            // A set mask bit or zero alpha leaves the canvas pixel unchanged.
            if (icon->Mask[at] != 0 || a == 0) continue;
            uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
            if (a < 255) {
                const COLORREF under = GetPixel(dc, x, y);
                // Blends with the canvas pixel and rounds, for example red 255 at a = 128 over
                // black gives (32640 + 127) / 255 = 128.
                r = (r * a + (under & 0xFF) * (255 - a) + 127) / 255;
                g = (g * a + ((under >> 8) & 0xFF) * (255 - a) + 127) / 255;
                b = (b * a + ((under >> 16) & 0xFF) * (255 - a) + 127) / 255;
            }
            SetPixelV(dc, x, y, RGB(r, g, b));
        }
    }
}

void TIcon::LoadFromStream(TStream& Stream) {
    // Clearing first leaves the icon empty if any check below throws.
    SetHandle(nullptr);
    const int64_t size = std::max<int64_t>(Stream.GetSize() - Stream.GetPosition(), 0);
    if (size < IconDirSize + IconEntrySize) InvalidIcon();
    std::vector<uint8_t> data(static_cast<size_t>(size));
    Stream.ReadBuffer(data.data(), size);
    // The reserved word must be 0, the type must be 1 and the image count nonzero; only the first
    // entry's image is read.
    if (WordAt(&data[0]) != 0 || WordAt(&data[2]) != 1 || WordAt(&data[4]) == 0) InvalidIcon();
    const uint32_t offset = LongAt(&data[IconDirSize + 12]);
    // The first entry's image offset, at byte 12 of the entry, must leave room for a whole info
    // header.
    if (offset > size - InfoHeaderSize) InvalidIcon();
    const uint8_t* image = &data[offset];
    const int64_t left = size - offset;
    const uint32_t headerSize = LongAt(image);
    const auto width = static_cast<int32_t>(LongAt(image + 4));
    // The stored height covers both the colour rows and the mask rows, so it must be even.
    const auto doubled = static_cast<int32_t>(LongAt(image + 8));
    const uint16_t bits = WordAt(image + 14);
    // Offset 16 is the compression field, and only uncompressed images pass.
    if (headerSize < InfoHeaderSize || headerSize > left || LongAt(image + 16) != 0 || width <= 0 ||
        width > MaxIconSide || doubled <= 0 || doubled % 2 != 0 || doubled / 2 > MaxIconSide ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
        InvalidIcon();
    const int32_t height = doubled / 2;
    int64_t colors = LongAt(image + 32);
    // A colour count of 0, or one too large for the depth, means the full table, for example 256
    // entries at 8 bits.
    if (bits <= 8 && (colors == 0 || colors > (int64_t{1} << bits))) colors = int64_t{1} << bits;
    if (colors > 256) InvalidIcon();
    // For example, a 16x16 image at 4 bits with 16 colours needs 40 + 64 + 8 * 16 = 232 bytes
    // before the mask, plus 4 * 16 = 64 mask bytes.
    const int64_t colorRows = headerSize + colors * 4 + DibStride(width, bits) * height;
    const int64_t maskStride = DibStride(width, 1);
    if (colorRows + maskStride * height > left) InvalidIcon();
    TBitmap colour;
    ReadIconColors(image, colorRows, height, colors, colour);
    auto icon = std::make_unique<TGdiIcon>();
    icon->OwnerManaged = true;
    icon->Width = width;
    icon->Height = height;
    const auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
    icon->Pixels.resize(count);
    icon->Mask.resize(count);
    const uint8_t* maskRows = image + colorRows;
    for (int32_t y = 0; y < height; ++y) {
        const auto* row = static_cast<const uint8_t*>(colour.ScanLine(y));
        // Mask rows are stored from the bottom, so image row y uses mask row height - 1 - y.
        const uint8_t* mask = maskRows + (height - 1 - y) * maskStride;
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + x;
            // Only a 32-bit image keeps its fourth byte. Others get 0 there, so Draw treats them
            // as opaque.
            const uint32_t fourth = bits == 32 ? row[4 * x + 3] : 0;
            icon->Pixels[at] =
                row[4 * x] | row[4 * x + 1] << 8 | row[4 * x + 2] << 16 | fourth << 24;
            icon->Mask[at] = (mask[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    // Registering the new object gives its handle, and SetHandle takes it over and signals the
    // change.
    SetHandle(Register(std::move(icon)));
}

void TIcon::SaveToStream(TStream& Stream) {
    const TGdiIcon* icon = Lookup<TGdiIcon>(FHandle);
    // Saving with no valid icon throws instead of writing an empty file.
    if (icon == nullptr) throw EInvalidGraphic(u"Icon image is empty");
    const int32_t w = icon->Width;
    const int32_t h = icon->Height;
    const int64_t maskStride = DibStride(w, 1);
    // One image: the info header, 32-bit colour rows, and the 1-bit mask rows.
    const int64_t imageSize = InfoHeaderSize + int64_t{w} * 4 * h + maskStride * h;
    std::vector<uint8_t> out;
    PutWord(out, 0);
    PutWord(out, 1);
    PutWord(out, 1);
    // A width or height of 256 or more is written as 0 in the one-byte fields.
    out.push_back(static_cast<uint8_t>(w < 256 ? w : 0));
    out.push_back(static_cast<uint8_t>(h < 256 ? h : 0));
    // The colour count and the reserved byte are both 0, then 1 plane and 32 bits a pixel.
    PutWord(out, 0);
    PutWord(out, 1);
    PutWord(out, 32);
    PutLong(out, static_cast<uint32_t>(imageSize));
    // The image follows directly after the 6-byte header and the single 16-byte entry, at offset
    // 22.
    PutLong(out, static_cast<uint32_t>(IconDirSize + IconEntrySize));
    // The info header size is 40, then the width and a height doubled to include the mask rows.
    for (uint32_t v : {uint32_t{40}, static_cast<uint32_t>(w), static_cast<uint32_t>(2 * h)})
        PutLong(out, v);
    PutWord(out, 1);
    PutWord(out, 32);
    // Compression, image size, both resolutions and both colour counts are all written as 0.
    for (int i = 0; i < 6; ++i)
        PutLong(out, 0);
    // Colour rows are written bottom row first, as B, G, R and the fourth byte.
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = 0; x < w; ++x)
            PutLong(out, icon->Pixels[static_cast<size_t>(y) * w + x]);
    // Mask rows also run from the bottom, with the most significant bit first, padded to 32 bits.
    for (int32_t y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> row(static_cast<size_t>(maskStride), 0);
        for (int32_t x = 0; x < w; ++x)
            if (icon->Mask[static_cast<size_t>(y) * w + x] != 0)
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    Stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}
