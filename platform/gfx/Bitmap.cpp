// The class library's bitmap as a plain memory buffer.
#include "platform/gfx/Bitmap.h"

#include "platform/gfx/Canvas.h"
#include "platform/gfx/GdiInternal.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

// Bits per stored pixel. pf15bit and pf16bit both take a 16-bit word, and pfDevice and pf32bit
// take four bytes. pfCustom gives 0, which makes a zero-length row in the row-size formulas.
int32_t PixelFormatBits(TPixelFormat Format) {
    switch (Format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    case pfDevice:
    case pf32bit:
        return 32;
    case pfCustom:
        return 0;
    }
    return 0;
}

namespace {

// The colour table that a newly chosen format starts with: 2 entries for pf1bit, 16 for pf4bit,
// 256 for pf8bit (216 from the cube plus 40 greys) and an empty table for every other format. Each
// entry is stored as blue, green, red and a zero byte.
std::vector<TRGBQuad> DefaultColorTable(TPixelFormat Format) {
    std::vector<TRGBQuad> table;
    auto add = [&](uint8_t r, uint8_t g, uint8_t b) { table.push_back({b, g, r, 0}); };
    switch (Format) {
    case pf1bit:
        add(0, 0, 0);
        add(255, 255, 255);
        break;
    case pf4bit: {
        static const uint8_t vga[16][3] = {
            {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
        for (const auto& c : vga)
            add(c[0], c[1], c[2]);
        break;
    }
    case pf8bit:
        // A 6 x 6 x 6 colour cube followed by a ramp of 40 greys.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    add(r * 51, g * 51, b * 51);
        // The grey ramp i * 255 / 39 runs from 0 to 255; for example i = 1 gives 6 and i = 20
        // gives 130. The cube's step of 51 likewise reaches 5 * 51 = 255.
        for (int i = 0; i < 40; ++i) {
            const auto v = static_cast<uint8_t>(i * 255 / 39);
            add(v, v, v);
        }
        break;
    default:
        break;
    }
    return table;
}

struct Rgb {
    uint8_t r, g, b;
};

// Reads pixel x of a row as 8-bit red, green and blue. Indexed formats look the index up in the
// table and give black for an index past its end. 5- and 6-bit channels are scaled so their
// largest value maps to 255: a 5-bit 16 gives 16 * 255 / 31 = 131. The default case covers
// pfDevice and pf32bit and ignores the fourth byte.
Rgb ReadPixel(const uint8_t* row, int32_t x, TPixelFormat format,
              const std::vector<TRGBQuad>& table) {
    auto fromTable = [&](size_t index) {
        if (index >= table.size()) return Rgb{0, 0, 0};
        return Rgb{table[index].rgbRed, table[index].rgbGreen, table[index].rgbBlue};
    };
    switch (format) {
    case pf1bit:
        // Pixels are packed most significant bit first: x = 10 reads byte 1, bit 7 - 2 = 5.
        return fromTable((row[x >> 3] >> (7 - (x & 7))) & 1);
    case pf4bit:
        // An even x is the high nibble and an odd x the low one.
        return fromTable((x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4);
    case pf8bit:
        return fromTable(row[x]);
    case pf15bit: {
        // The word is little-endian, low byte first.
        const uint16_t w = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
        return {static_cast<uint8_t>(((w >> 10) & 31) * 255 / 31),
                static_cast<uint8_t>(((w >> 5) & 31) * 255 / 31),
                static_cast<uint8_t>((w & 31) * 255 / 31)};
    }
    case pf16bit: {
        const uint16_t w = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
        return {static_cast<uint8_t>(((w >> 11) & 31) * 255 / 31),
                static_cast<uint8_t>(((w >> 5) & 63) * 255 / 63),
                static_cast<uint8_t>((w & 31) * 255 / 31)};
    }
    case pf24bit:
        return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    default:
        return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    }
}

// Gives the index of the table entry with the smallest squared RGB distance. Ties keep the lower
// index, and an empty table gives 0.
uint8_t NearestIndex(Rgb c, const std::vector<TRGBQuad>& table) {
    int best = 0;
    int bestDistance = INT32_MAX;
    for (size_t i = 0; i < table.size(); ++i) {
        const int dr = c.r - table[i].rgbRed;
        const int dg = c.g - table[i].rgbGreen;
        const int db = c.b - table[i].rgbBlue;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<uint8_t>(best);
}

// Stores c at pixel x and touches only that pixel's bits. Indexed formats store the nearest table
// entry. The 15- and 16-bit formats keep the top bits of each channel: red 200 gives 200 >> 3 = 25
// in bits 10..14 for pf15bit. The 24- and 32-bit formats store blue, green and red, and 32 bits
// adds a zero fourth byte.
void WritePixel(uint8_t* row, int32_t x, TPixelFormat format, const std::vector<TRGBQuad>& table,
                Rgb c) {
    switch (format) {
    case pf1bit: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        // A 1-bit table has two entries, so a nonzero nearest index means entry 1 and sets the
        // bit.
        if (NearestIndex(c, table))
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= static_cast<uint8_t>(~bit);
        break;
    }
    case pf4bit: {
        const uint8_t i = NearestIndex(c, table);
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | i)
                    : static_cast<uint8_t>((b & 0x0F) | (i << 4));
        break;
    }
    case pf8bit:
        row[x] = NearestIndex(c, table);
        break;
    case pf15bit: {
        const uint16_t w =
            static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
        row[2 * x] = static_cast<uint8_t>(w);
        row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    case pf16bit: {
        const uint16_t w =
            static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
        row[2 * x] = static_cast<uint8_t>(w);
        row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
        break;
    }
    case pf24bit:
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
        break;
    default:
        row[4 * x] = c.b;
        row[4 * x + 1] = c.g;
        row[4 * x + 2] = c.r;
        row[4 * x + 3] = 0;
        break;
    }
}

// A content stamp no bitmap had before.
uint64_t NewContentStamp() {
    // fetch_add on the atomic gives every caller a distinct value, even across threads. Starting
    // at 1 keeps 0 out of the stamps handed out.
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Bytes per stored row, padded to a multiple of 4. Width 10 at 4 bits gives (40 + 31) >> 5 = 2
// words, which is 8 bytes; width 3 at 24 bits gives 12 bytes. The product is taken in 64 bits so
// that a large width cannot overflow before the shift.
int32_t RowBytes(int32_t width, TPixelFormat format) {
    return static_cast<int32_t>(
        ((static_cast<int64_t>(width) * PixelFormatBits(format) + 31) >> 5) * 4);
}

} // namespace

namespace {

// Maps each format to the drawing interface's memory layout; pfDevice and pf32bit both map to
// Bgrx32.
platform::detail::TPixelLayout LayoutOf(TPixelFormat format) {
    using enum platform::detail::TPixelLayout;
    switch (format) {
    case pf1bit:
        return Mono1;
    case pf4bit:
        return Index4;
    case pf8bit:
        return Index8;
    case pf15bit:
        return Rgb555;
    case pf16bit:
        return Rgb565;
    case pf24bit:
        return Bgr24;
    default:
        return Bgrx32;
    }
}

} // namespace

// The canvas of a bitmap: a memory device context, owned by the canvas, with the bitmap's
// handle selected. Drawing on it, or its device context handed out for drawing, changes the
// bitmap's content.
class TBitmap::TBitmapCanvas : public TCanvas {
public:
    // Holds a reference, so the canvas must not outlive the bitmap; the bitmap's destructor
    // destroys the canvas first.
    explicit TBitmapCanvas(TBitmap& Bitmap) : FBitmap(Bitmap) {}
    // The canvas lets go of its device context before that context is deleted.
    ~TBitmapCanvas() override {
        if (!HandleAllocated()) return;
        HDC dc = SourceHandle();
        SetHandle(nullptr);
        platform::detail::ForceDeleteObject(platform::detail::Lookup<TDeviceContext>(dc));
    }

protected:
    // Selects SurfaceHandle rather than Handle, so making the device context is not itself a
    // content change; drawing is counted through Changing below.
    void CreateHandle() override {
        HDC dc = CreateCompatibleDC(nullptr);
        platform::detail::Lookup<TDeviceContext>(dc)->OwnerManaged = true;
        SelectObject(dc, FBitmap.SurfaceHandle());
        SetHandle(dc);
    }
    // Moves the bitmap's content stamp before the canvas's own change handling runs.
    void Changing() override {
        FBitmap.Changing();
        TCanvas::Changing();
    }

private:
    TBitmap& FBitmap;
};

// Each bitmap starts with a stamp that no other bitmap has had.
TBitmap::TBitmap() : FContentStamp(NewContentStamp()) {}

// The canvas goes first because its device context has this bitmap's handle selected. The palette
// and then the handle follow.
TBitmap::~TBitmap() {
    FCanvas.reset();
    FreePalette();
    platform::detail::ForceDeleteObject(FHandle);
}

void TBitmap::Changing() {
    FContentStamp = NewContentStamp();
}

// This counts as a change because the caller can draw into the pixels through the handle.
HBITMAP TBitmap::Handle() {
    Changing();
    return SurfaceHandle();
}

// The handle is created empty, then pointed at the current pixels and table by UpdateHandle. Later
// changes of size, format and table reach it through UpdateHandle again.
HBITMAP TBitmap::SurfaceHandle() {
    if (FHandle == nullptr) {
        FHandle = platform::detail::CreateForeignBitmap({});
        UpdateHandle();
    }
    return FHandle;
}

TCanvas* TBitmap::Canvas() {
    if (!FCanvas) FCanvas = std::make_unique<TBitmapCanvas>(*this);
    return FCanvas.get();
}

// Clearing FTablePalette as well lets the next Palette call rebuild the palette from the table.
void TBitmap::FreePalette() {
    if (FPalette != nullptr) DeleteObject(FPalette);
    FPalette = nullptr;
    FTablePalette = false;
}

// Returns a palette that is already there, whether set or made earlier. Otherwise it makes one
// from a non-empty colour table and marks it as table-made, so that a later table change frees it.
// Non-indexed formats have an empty table and get nil.
HPALETTE TBitmap::Palette() {
    if (FPalette != nullptr || FColorTable.empty()) return FPalette;
    LOGPALETTE log;
    log.palNumEntries = static_cast<uint16_t>(FColorTable.size());
    for (size_t i = 0; i < FColorTable.size(); ++i)
        log.palPalEntry[i] = {FColorTable[i].rgbRed, FColorTable[i].rgbGreen,
                              FColorTable[i].rgbBlue, 0};
    FPalette = CreatePalette(&log);
    FTablePalette = true;
    return FPalette;
}

// Setting the current palette again does nothing. Otherwise the old palette is freed and the new
// one is owned. The new palette's first entries, up to the table's size, overwrite the colour
// table, so a non-indexed bitmap copies none. A null Value leaves the bitmap without a palette.
void TBitmap::SetPalette(HPALETTE Value) {
    if (Value == FPalette) return;
    Changing();
    FreePalette();
    if (Value == nullptr) return;
    PALETTEENTRY entries[256];
    const auto count = static_cast<int32_t>(
        std::min<uint32_t>(GetPaletteEntries(Value, 0, 256, entries), FColorTable.size()));
    for (int32_t i = 0; i < count; ++i)
        FColorTable[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    FPalette = Value;
}

// A palette made from the old table would now be out of date, so it is freed; a palette given to
// SetPalette is kept. With no handle there is nothing to update, and SurfaceHandle calls this once
// it makes one.
void TBitmap::UpdateHandle() {
    if (FTablePalette) FreePalette();
    if (FHandle == nullptr) return;
    platform::detail::SetBitmapSurface(FHandle, {FBits.get(), FWidth, FHeight, FRowLength, true,
                                                 LayoutOf(FPixelFormat), FColorTable.data(),
                                                 static_cast<int32_t>(FColorTable.size())});
}

// OnChange fires only when the value set is true.
void TBitmap::SetModified(bool Value) {
    FModified = Value;
    if (Value && OnChange) OnChange(this);
}

// An unchanged size returns without a content change.
void TBitmap::SetSize(int32_t NewWidth, int32_t NewHeight) {
    if (NewWidth == FWidth && NewHeight == FHeight) return;
    Reallocate(NewWidth, NewHeight, FPixelFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
    if (Value == FPixelFormat) return;
    // pfCustom has no stored layout (0 bits), so it is refused.
    if (Value == pfCustom) throw EInvalidGraphic(u"Invalid pixel format");
    Reallocate(FWidth, FHeight, Value);
}

// Builds a new buffer and table, copies the kept pixels and then swaps everything in. All steps
// that can throw run before Changing and before any member changes, so a refused size or a failed
// allocation leaves the bitmap as it was.
void TBitmap::Reallocate(int32_t NewWidth, int32_t NewHeight, TPixelFormat NewFormat) {
    if (NewWidth < 0 || NewHeight < 0) throw EInvalidGraphic(u"Invalid image size");
    const int64_t rowBytes64 =
        ((static_cast<int64_t>(NewWidth) * PixelFormatBits(NewFormat) + 31) >> 5) * 4;
    // A row wider than int32 or a buffer larger than 2^40 bytes is refused. A zero width or height
    // gives a total of 0 and no buffer.
    if (rowBytes64 > INT32_MAX || rowBytes64 * NewHeight > (int64_t{1} << 40))
        throw EOutOfResources(u"Out of system resources");
    const auto rowBytes = static_cast<int32_t>(rowBytes64);
    const int64_t total = rowBytes64 * NewHeight;

    std::unique_ptr<uint8_t[]> bits;
    if (total > 0) {
        bits.reset(new (std::nothrow) uint8_t[static_cast<size_t>(total)]);
        if (!bits) throw EOutOfResources(u"Out of system resources");
        AdviseLargePages(bits.get(), static_cast<size_t>(total));
        // Zero filling makes the uncovered pixels index 0, or black.
        std::memset(bits.get(), 0, static_cast<size_t>(total));
    }
    // Keeping the format keeps the current table; a new format starts from its default table.
    std::vector<TRGBQuad> table =
        NewFormat == FPixelFormat ? FColorTable : DefaultColorTable(NewFormat);

    // Only the rows and columns that the old and new sizes share keep their pixels, anchored at
    // the top left.
    const int32_t rows = std::min(FHeight, NewHeight);
    const int32_t cols = std::min(FWidth, NewWidth);
    Changing();
    for (int32_t r = 0; r < rows; ++r) {
        // Row r from the top is stored at height - 1 - r in both buffers, because rows run
        // bottom-up. With an old height of 5 and a new height of 3, stored rows 4, 3 and 2 go to
        // 2, 1 and 0.
        const uint8_t* src = FBits.get() + static_cast<int64_t>(FHeight - 1 - r) * FRowLength;
        uint8_t* dst = bits.get() + static_cast<int64_t>(NewHeight - 1 - r) * rowBytes;
        if (NewFormat == FPixelFormat) {
            // With the same format, the bytes covering the kept columns are copied, never more
            // than one new row.
            std::memcpy(dst, src,
                        static_cast<size_t>(std::min(RowBytes(cols, NewFormat), rowBytes)));
        } else {
            // A format change converts pixel by pixel through 8-bit RGB; indexed formats take the
            // nearest entry of the new table.
            for (int32_t x = 0; x < cols; ++x)
                WritePixel(dst, x, NewFormat, table, ReadPixel(src, x, FPixelFormat, FColorTable));
        }
    }
    FBits = std::move(bits);
    FWidth = NewWidth;
    FHeight = NewHeight;
    FPixelFormat = NewFormat;
    FRowLength = rowBytes;
    FColorTable = std::move(table);
    // Points an existing handle at the new buffer and table.
    UpdateHandle();
}

// Stores the numbers together with the current stamp, so any later change makes them stale.
void TBitmap::NotePicture(uint64_t Id, int32_t Turns) {
    FNoteStamp = FContentStamp;
    FNoteId = Id;
    FNoteTurns = Turns;
}

bool TBitmap::NotedPicture(uint64_t& Id, int32_t& Turns) const {
    // The note is stale after any change since it was made, and absent while Id is 0, which is
    // also its value before any note.
    if (FNoteStamp != FContentStamp || FNoteId == 0) return false;
    Id = FNoteId;
    Turns = FNoteTurns;
    return true;
}

// The const overload checks the range first, so an out-of-range row throws without counting as a
// change.
void* TBitmap::ScanLine(int32_t Row) {
    const void* row = std::as_const(*this).ScanLine(Row);
    Changing();
    return const_cast<void*>(row);
}

const void* TBitmap::ScanLine(int32_t Row) const {
    if (Row < 0 || Row >= FHeight) throw EInvalidGraphic(u"Scan line index out of range");
    // Row 0 is the top row and is stored last: with a height of 3, row 0 starts at 2 * FRowLength.
    return FBits.get() + static_cast<int64_t>(FHeight - 1 - Row) * FRowLength;
}

// A Start outside the table or a Count of zero or less sets nothing and returns 0 with no change.
// Otherwise the count is clipped at the table's end: a 16-entry table with Start 14 and Count 5
// sets 2 entries. A palette made from the table is freed so that it is rebuilt.
int32_t TBitmap::SetColorTable(int32_t Start, const TRGBQuad* Entries, int32_t Count) {
    const auto size = static_cast<int32_t>(FColorTable.size());
    if (Start < 0 || Start >= size || Count <= 0) return 0;
    const int32_t n = std::min(Count, size - Start);
    Changing();
    std::copy(Entries, Entries + n, FColorTable.begin() + Start);
    if (FTablePalette) FreePalette();
    return n;
}
