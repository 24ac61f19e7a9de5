// The class library's bitmap as a BMP file image and as a packed bitmap on the clipboard, its
// drawing onto a canvas and its transparent colour.
#include "platform/gfx/Bitmap.h"

#include "platform/gfx/Canvas.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// This is the file signature, read little-endian from the first two bytes.
constexpr uint16_t BmpSignature = 0x4D42; // "BM"
// These are the sizes of the file header and of the core and info headers. A header's size is also
// the first field the header holds.
constexpr int32_t FileHeaderSize = 14;
constexpr int32_t CoreHeaderSize = 12;
constexpr int32_t InfoHeaderSize = 40;
// The largest picture a BMP may describe here (as the bitmap's own allocation limit).
constexpr int64_t MaxPixelBytes = int64_t{1} << 31;

// Little-endian readers and writers. Long widens the top byte before shifting it, so it cannot
// land in an int's sign bit.
uint16_t Word(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | P[1] << 8);
}
uint32_t Long(const uint8_t* P) {
    return P[0] | P[1] << 8 | P[2] << 16 | static_cast<uint32_t>(P[3]) << 24;
}
void PutWord(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
}
void PutLong(uint8_t* P, uint32_t V) {
    PutWord(P, V);
    PutWord(P + 2, V >> 16);
}

// Every validation failure raises EInvalidGraphic with its reason.
[[noreturn]] void Invalid(const char16_t* Why) {
    throw EInvalidGraphic(Why);
}

// Holds the header fields the loader uses. Core marks the 12-byte form, whose colour entries are
// three bytes each.
struct TBmpHeader {
    int32_t Width = 0;
    int32_t Height = 0; // negative: rows from the top
    int32_t BitCount = 0;
    uint32_t Compression = BI_RGB;
    uint32_t Masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    int32_t ColorCount = 0;
    bool Core = false;
};

// The caller has already read the header's 4-byte size field, hence Size - 4. The core form has
// unsigned 16-bit width and height, so its rows always run bottom-up. Any other size must lie in
// 40..1024. Headers of 52 bytes or more carry the red, green and blue masks, and 56 bytes or more
// also alpha. A 40-byte header with BI_BITFIELDS has its three masks in the 12 bytes after it.
TBmpHeader ReadInfoHeader(TStream& Stream, int32_t Size) {
    TBmpHeader h;
    if (Size == CoreHeaderSize) {
        uint8_t b[CoreHeaderSize - 4];
        Stream.ReadBuffer(b, sizeof b);
        h.Width = Word(b);
        h.Height = Word(b + 2);
        h.BitCount = Word(b + 6);
        h.Core = true;
    } else {
        if (Size < InfoHeaderSize || Size > 1024) Invalid(u"Bitmap image is not valid");
        std::vector<uint8_t> b(static_cast<size_t>(Size - 4));
        Stream.ReadBuffer(b.data(), Size - 4);
        h.Width = static_cast<int32_t>(Long(&b[0]));
        h.Height = static_cast<int32_t>(Long(&b[4]));
        h.BitCount = Word(&b[10]);
        h.Compression = Long(&b[12]);
        h.ColorCount = static_cast<int32_t>(Long(&b[28]));
        const int32_t masks = Size >= 56 ? 4 : Size >= 52 ? 3 : 0;
        for (int i = 0; i < masks; ++i)
            h.Masks[i] = Long(&b[36 + 4 * i]);
        if (h.Compression == BI_BITFIELDS && masks == 0) {
            uint8_t m[12];
            Stream.ReadBuffer(m, sizeof m);
            for (int i = 0; i < 3; ++i)
                h.Masks[i] = Long(m + 4 * i);
        }
    }
    return h;
}

// BI_RGB maps each bit count directly, with 16 bits taken as 5-5-5. Bit fields must be 16 or 32
// bits. 16-bit 5-5-5 or 5-6-5 masks keep their own format, and any other masks become pf32bit, to
// be expanded on load.
TPixelFormat FormatOf(const TBmpHeader& H) {
    if (H.Compression == BI_RGB) {
        switch (H.BitCount) {
        case 1:
            return pf1bit;
        case 4:
            return pf4bit;
        case 8:
            return pf8bit;
        case 16:
            return pf15bit;
        case 24:
            return pf24bit;
        case 32:
            return pf32bit;
        default:
            Invalid(u"Bitmap image is not valid");
        }
    }
    if (H.Compression != BI_BITFIELDS || (H.BitCount != 16 && H.BitCount != 32))
        Invalid(u"Unsupported bitmap compression");
    const uint32_t* m = H.Masks;
    if (H.BitCount == 16 && m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F) return pf15bit;
    if (H.BitCount == 16 && m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) return pf16bit;
    return pf32bit;
}

// One channel of a bit-field pixel scaled to 8 bits.
uint8_t Field(uint32_t Pixel, uint32_t Mask) {
    // Scales the field so its largest value gives 255. Mask 0x7C00 has shift 10 and maximum 31, so
    // a field of 16 gives 16 * 255 / 31 = 131. An absent mask gives 0.
    if (Mask == 0) return 0;
    const int shift = std::countr_zero(Mask);
    const uint32_t max = Mask >> shift;
    return static_cast<uint8_t>(((Pixel & Mask) >> shift) * 255 / max);
}

// A bit-field row into 32-bit blue, green, red, alpha.
void ExpandFields(const uint8_t* Src, uint8_t* Dst, int32_t Width, const TBmpHeader& H) {
    // The masks are in red, green, blue, alpha order, while the output bytes are blue, green, red,
    // alpha, so the first three masks are taken in reverse.
    for (int32_t x = 0; x < Width; ++x) {
        const uint32_t p = H.BitCount == 16 ? Word(Src + 2 * x) : Long(Src + 4 * x);
        Dst[4 * x] = Field(p, H.Masks[2]);
        Dst[4 * x + 1] = Field(p, H.Masks[1]);
        Dst[4 * x + 2] = Field(p, H.Masks[0]);
        Dst[4 * x + 3] = Field(p, H.Masks[3]);
    }
}

// True when file rows can be copied straight into the pixels. That holds for uncompressed data,
// for 5-5-5 or 5-6-5 bit fields, and for 32-bit 8-8-8 masks with no alpha or alpha in the top
// byte.
bool StandardFields(const TBmpHeader& H, TPixelFormat Format) {
    return H.Compression == BI_RGB || Format != pf32bit ||
           (H.BitCount == 32 && H.Masks[0] == 0xFF0000 && H.Masks[1] == 0xFF00 &&
            H.Masks[2] == 0xFF && (H.Masks[3] == 0 || H.Masks[3] == 0xFF000000));
}

} // namespace

// Reads and checks the file header, info header and colour table against the bytes between the
// start position and the stream's end, all before the bitmap changes; only then does it reallocate
// and read the rows. available is measured from the starting position, so the image may sit inside
// a larger stream.
void TBitmap::LoadFromStream(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    const int64_t available = Stream.GetSize() - start;
    uint8_t file[FileHeaderSize];
    Stream.ReadBuffer(file, sizeof file);
    if (Word(file) != BmpSignature) Invalid(u"Bitmap image is not valid");
    const uint32_t offBits = Long(file + 10);
    uint8_t sizeBytes[4];
    Stream.ReadBuffer(sizeBytes, 4);
    const TBmpHeader h = ReadInfoHeader(Stream, static_cast<int32_t>(Long(sizeBytes)));
    // INT32_MIN is refused because negating it would overflow.
    if (h.Width <= 0 || h.Height == 0 || h.Height == INT32_MIN) Invalid(u"Invalid image size");
    const TPixelFormat format = FormatOf(h);
    const int32_t height = h.Height < 0 ? -h.Height : h.Height;
    const int64_t rowBytes = ((int64_t{h.Width} * h.BitCount + 31) >> 5) * 4;
    // For example, width 100 at 24 bits gives 300 bytes per row, and a height of 10 million then
    // needs 3e9 bytes, over 2^31, so the image is refused.
    if (rowBytes * height > MaxPixelBytes) Invalid(u"Invalid image size");

    // The colour table: at most 2^bits entries, and only what the header says is there.
    std::vector<TRGBQuad> colors;
    if (h.BitCount <= 8) {
        const int32_t maxColors = 1 << h.BitCount;
        // A colour count of zero means the full 2^bits entries; a larger count is refused. The
        // table is read as count entries of 3 bytes for a core header or 4 bytes otherwise.
        const int32_t count = h.ColorCount > 0 ? h.ColorCount : maxColors;
        if (count > maxColors) Invalid(u"Bitmap image is not valid");
        const int32_t entry = h.Core ? 3 : 4;
        std::vector<uint8_t> table(static_cast<size_t>(count) * entry);
        Stream.ReadBuffer(table.data(), static_cast<int64_t>(table.size()));
        for (int32_t i = 0; i < count; ++i)
            colors.push_back({table[i * entry], table[i * entry + 1], table[i * entry + 2], 0});
    }
    // The pixel offset may not point back into the headers already read, and the whole pixel block
    // it points to must lie inside the stream.
    if (offBits < static_cast<uint32_t>(Stream.GetPosition() - start) ||
        int64_t{offBits} + rowBytes * height > available)
        throw EReadError(u"Stream read error");

    // Emptying first means the second call copies no old pixels. The table carried through is the
    // current one or the format's default, and the file's entries then overwrite its first ones.
    Reallocate(0, 0, format);
    Reallocate(h.Width, height, format);
    SetColorTable(0, colors.data(), static_cast<int32_t>(colors.size()));
    Stream.SetPosition(start + offBits);
    const bool direct = StandardFields(h, format);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int32_t r = 0; r < height; ++r) {
        // Stored rows run bottom-up unless the height is negative.
        const int32_t y = h.Height > 0 ? height - 1 - r : r;
        // Each row is taken through the writable ScanLine, which counts as a change.
        auto* dst = static_cast<uint8_t*>(ScanLine(y));
        if (direct) {
            // In the direct case the file's row length equals the bitmap's, because the chosen
            // format has the file's bit count.
            Stream.ReadBuffer(dst, rowBytes);
        } else {
            // Otherwise a row of 16- or 32-bit fields goes through a scratch row and is expanded
            // to four bytes per pixel.
            Stream.ReadBuffer(row.data(), rowBytes);
            ExpandFields(row.data(), dst, h.Width, h);
        }
    }
    // Passes the colour table set after the reallocation to the handle.
    UpdateHandle();
    // Fires OnChange.
    SetModified(true);
}

// Writes the bitmap's own format. pfDevice is saved as 32 bits, pf16bit as BI_BITFIELDS with 5-6-5
// masks, and pf15bit as plain 16 bits, which readers take as 5-5-5. The height is positive to
// match the bottom-up buffer, which is written whole, padding included.
void TBitmap::SaveToStream(TStream& Stream) {
    const TPixelFormat format = FPixelFormat == pfDevice ? pf32bit : FPixelFormat;
    const int32_t bits = PixelFormatBits(format);
    const bool fields = format == pf16bit;
    const auto colors = static_cast<int32_t>(FColorTable.size());
    // For example, pf8bit gives 14 + 40 + 256 * 4 = 1078 bytes before the pixels, and pf16bit
    // gives 14 + 40 + 12 = 66.
    const int32_t headers = FileHeaderSize + InfoHeaderSize + (fields ? 12 : 0) + colors * 4;
    const int64_t pixels = int64_t{FRowLength} * FHeight;
    // The zero fill leaves the reserved fields and the fourth byte of each colour entry at 0.
    std::vector<uint8_t> head(static_cast<size_t>(headers), 0);
    PutWord(&head[0], BmpSignature);
    PutLong(&head[2], static_cast<uint32_t>(headers + pixels));
    PutLong(&head[10], static_cast<uint32_t>(headers));
    uint8_t* info = &head[FileHeaderSize];
    PutLong(info, InfoHeaderSize);
    PutLong(info + 4, static_cast<uint32_t>(FWidth));
    PutLong(info + 8, static_cast<uint32_t>(FHeight));
    PutWord(info + 12, 1);
    PutWord(info + 14, static_cast<uint32_t>(bits));
    PutLong(info + 16, fields ? BI_BITFIELDS : BI_RGB);
    PutLong(info + 20, static_cast<uint32_t>(pixels));
    // The value is in pixels per metre.
    PutLong(info + 24, 3780); // 96 dots per inch
    PutLong(info + 28, 3780);
    PutLong(info + 32, static_cast<uint32_t>(colors));
    uint8_t* after = info + InfoHeaderSize;
    if (fields) {
        PutLong(after, 0xF800);
        PutLong(after + 4, 0x07E0);
        PutLong(after + 8, 0x001F);
        after += 12;
    }
    for (int32_t i = 0; i < colors; ++i) {
        after[4 * i] = FColorTable[i].rgbBlue;
        after[4 * i + 1] = FColorTable[i].rgbGreen;
        after[4 * i + 2] = FColorTable[i].rgbRed;
    }
    Stream.WriteBuffer(head.data(), headers);
    // The rows are stored bottom-up, as the file wants them.
    if (pixels > 0) Stream.WriteBuffer(FBits.get(), pixels);
}

// Stretches the whole bitmap into Rect. When shrinking, COLORONCOLOR drops rows and columns
// instead of blending them, and the canvas's previous mode is restored afterwards. The source is
// the bitmap canvas's SourceHandle, so drawing reads the pixels without a content change.
void TBitmap::Draw(TCanvas& ACanvas, const TRect& Rect) {
    if (Empty() || ACanvas.Handle() == nullptr) return;
    const int32_t mode = SetStretchBltMode(ACanvas.Handle(), COLORONCOLOR);
    StretchBlt(ACanvas.Handle(), Rect.Left, Rect.Top, Rect.Width(), Rect.Height(),
               Canvas()->SourceHandle(), 0, 0, FWidth, FHeight, ACanvas.CopyMode);
    SetStretchBltMode(ACanvas.Handle(), mode);
}

TColor TBitmap::TransparentColor() {
    if (FTransparentColor != clDefault) return FTransparentColor;
    if (Empty()) return clDefault;
    // Pixels(0, FHeight - 1) is the bottom-left pixel, since row 0 is the top.
    return Canvas()->Pixels(0, FHeight - 1);
}

// An unchanged value does nothing; otherwise the graphic's change notification fires.
void TBitmap::SetTransparentColor(TColor Value) {
    if (Value == FTransparentColor) return;
    FTransparentColor = Value;
    Changed();
}

namespace {

constexpr int32_t BmpFileHeaderSize = 14;

uint32_t LongAt(const uint8_t* P) {
    return P[0] | P[1] << 8 | P[2] << 16 | static_cast<uint32_t>(P[3]) << 24;
}

// A packed bitmap read through a BMP file header put in front of it; the reader checks every
// size against the block.
void LoadPackedDib(const uint8_t* Block, size_t Size, TBitmap& Bitmap) {
    // At least 16 bytes are needed so that the bit count at offset 10 or 14 can be read.
    if (Size < 16) throw EInvalidGraphic(u"Bitmap image is not valid");
    const uint32_t header = LongAt(Block);
    // The core header holds its bit count at offset 10 and the info headers at offset 14.
    const int at = header == 12 ? 10 : 14;
    const uint32_t bitCount = Block[at] | Block[at + 1] << 8;
    uint64_t tableBytes = 0;
    if (header >= 40 && Size >= 40) {
        uint64_t colors = LongAt(Block + 32);
        // A colour count of zero means 2^bits entries for the indexed formats. A large count is
        // kept as it is, and LoadFromStream then rejects the resulting offset against the block.
        if (colors == 0 && bitCount <= 8) colors = uint64_t{1} << bitCount;
        tableBytes = colors * 4;
        // Only a 40-byte header has its bit-field masks after it; larger headers hold them inside.
        if (LongAt(Block + 16) == BI_BITFIELDS && header == 40) tableBytes += 12;
    } else if (header == 12 && bitCount <= 8) {
        tableBytes = (uint64_t{1} << bitCount) * 3;
    }
    // For example, an 8-bit image with a 40-byte header and no colour count gives 14 + 40 + 1024 =
    // 1078.
    const uint64_t offBits = BmpFileHeaderSize + uint64_t{header} + tableBytes;
    uint8_t file[BmpFileHeaderSize] = {'B', 'M'};
    const uint64_t total = BmpFileHeaderSize + Size;
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = static_cast<uint8_t>(total >> (8 * i));
        // The offset is clamped to 32 bits; an offset that large fails LoadFromStream's check
        // against the stream.
        file[10 + i] = static_cast<uint8_t>(std::min<uint64_t>(offBits, UINT32_MAX) >> (8 * i));
    }
    // The built file header and the block are copied into one memory stream, so LoadFromStream
    // performs every check.
    TMemoryStream stream;
    stream.WriteBuffer(file, sizeof file);
    stream.WriteBuffer(Block, static_cast<int64_t>(Size));
    stream.SetPosition(0);
    Bitmap.LoadFromStream(stream);
}

} // namespace

// Saves a full BMP file image, then copies it without its 14-byte file header into a new
// zero-filled movable block, which the caller receives in Data. No palette is returned.
void TBitmap::SaveToClipboardFormat(uint16_t& Format, HGLOBAL& Data, HPALETTE& Palette) {
    TMemoryStream file;
    SaveToStream(file);
    const int64_t size = file.GetSize() - BmpFileHeaderSize;
    HGLOBAL block = GlobalAlloc(GHND, static_cast<size_t>(size));
    void* at = GlobalLock(block);
    // A failed GlobalAlloc gives a null block, whose lock also fails, so both failures end here.
    if (at == nullptr) {
        GlobalFree(block);
        throw EOutOfMemory(u"Out of memory");
    }
    std::memcpy(at, static_cast<const uint8_t*>(file.Memory()) + BmpFileHeaderSize,
                static_cast<size_t>(size));
    GlobalUnlock(block);
    Format = CF_BITMAP;
    Data = block;
    Palette = nullptr;
}

// The palette argument goes unused; the colours come from the packed bitmap's own table.
void TBitmap::LoadFromClipboardFormat(uint16_t Format, HGLOBAL Data, HPALETTE) {
    if (Format != CF_BITMAP) throw EInvalidGraphic(u"Unsupported clipboard format");
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(Data));
    if (bytes == nullptr) throw EInvalidGraphic(u"Bitmap image is not valid");
    // The block is unlocked whether the load succeeds or throws.
    try {
        LoadPackedDib(bytes, GlobalSize(Data), *this);
    } catch (...) {
        GlobalUnlock(Data);
        throw;
    }
    GlobalUnlock(Data);
}
