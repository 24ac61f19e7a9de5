// Colour reduction of true-colour bitmaps: DIB access, lookups, dithering engines, the octree
// quantizer, fixed palettes and the reduction entry points.
#include "gif/GIFColorReduction.h"

#include "gif/GIFBlocks.h"
#include "platform/gfx/Icon.h"

#include <algorithm>
#include <cstring>

namespace {

// Bits per pixel of the four formats this file reads or writes; any other format goes to
// RaiseGIFError.
int32_t PixelFormatBitCount(TPixelFormat Format) {
    switch (Format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf24bit:
        return 24;
    default:
        RaiseGIFError(u"Unsupported PixelFormat");
    }
}

// The DIB header of Bitmap in Format: the bitmap's size, one plane, no compression.
BITMAPINFOHEADER DIBHeader(HBITMAP Bitmap, TPixelFormat Format) {
    // GetObjectW answers 0 when it cannot describe the handle, which is reported as an invalid
    // image.
    DIBSECTION section;
    if (GetObjectW(Bitmap, sizeof(section), &section) == 0)
        RaiseGIFError(u"Bitmap image is not valid");
    BITMAPINFOHEADER header;
    header.biWidth = section.dsBm.bmWidth;
    header.biHeight = section.dsBm.bmHeight;
    header.biBitCount = static_cast<uint16_t>(PixelFormatBitCount(Format));
    header.biPlanes = 1;
    header.biCompression = BI_RGB;
    // The image size is RowByteCount's row length times the row count; abs is taken because a
    // negative biHeight marks a top-down DIB with the same number of rows.
    header.biSizeImage = static_cast<uint32_t>(
        int64_t{RowByteCount(header.biWidth, header.biBitCount, 32)} * std::abs(header.biHeight));
    return header;
}

// A copy of Bitmap with its pixels in Format.
std::unique_ptr<TBitmap> ConvertedCopy(TBitmap& Bitmap, TPixelFormat Format) {
    // Round-trips through a memory stream, so the format change acts on an independent bitmap and
    // the caller's bitmap keeps its own format.
    TMemoryStream stream;
    Bitmap.SaveToStream(stream);
    stream.SetPosition(0);
    auto copy = std::make_unique<TBitmap>();
    copy->LoadFromStream(stream);
    copy->SetPixelFormat(Format);
    return copy;
}

// Builds a logical palette from the first Count entries; the callers here pass 216, 256, 2 or 4.
HPALETTE MakePalette(const PALETTEENTRY* Entries, int32_t Count) {
    LOGPALETTE log;
    log.palNumEntries = static_cast<uint16_t>(Count);
    std::copy_n(Entries, Count, log.palPalEntry);
    return CreatePalette(&log);
}

} // namespace

// DIB access.

TDIBReader::TDIBReader(TBitmap* Bitmap, TPixelFormat PixelFormat) : FSource(Bitmap) {
    // Only a bitmap of another format is converted; otherwise FSource points at the caller's
    // bitmap and FCopy stays empty. The copy is owned by the reader and freed with it.
    if (Bitmap->PixelFormat() != PixelFormat) {
        FCopy = ConvertedCopy(*Bitmap, PixelFormat);
        FSource = FCopy.get();
    }
}

const void* TDIBReader::ScanLine(int32_t Row) const {
    return FSource->ScanLine(Row);
}

TDIBWriter::TDIBWriter(TBitmap* Bitmap, TPixelFormat PixelFormat, int32_t Width, int32_t Height,
                       HPALETTE Palette)
    : TDIB(Bitmap, PixelFormat), FWidth(Width), FHeight(Height), FPalette(Palette) {
    // Only the arguments are checked here; the pixel memory is allocated on the first ScanLine, so
    // a writer never asked for a row leaves Bitmap untouched.
    if (PixelFormat != pf8bit && PixelFormat != pf24bit) RaiseGIFError(u"Unsupported PixelFormat");
    if (Width <= 0 || Height <= 0) RaiseGIFError(u"Invalid image dimensions");
}

void TDIBWriter::CreateDIB() {
    const int32_t bits = FPixelFormat == pf8bit ? 8 : 24;
    // 40 bytes is the BITMAPINFOHEADER. An 8-bit DIB adds a 256-entry table of 4-byte quads, 1064
    // bytes in all, zero-filled so slots past the palette's colours are black.
    FInfo.assign(FPixelFormat == pf8bit ? 40 + 256 * 4 : 40, 0);
    BITMAPINFOHEADER header;
    header.biWidth = FWidth;
    header.biHeight = FHeight;
    header.biBitCount = static_cast<uint16_t>(bits);
    if (bits == 8) {
        PALETTEENTRY entries[256];
        // Without a palette no colours are copied and the whole table stays black.
        const auto count = FPalette != nullptr
                               ? static_cast<int32_t>(GetPaletteEntries(FPalette, 0, 256, entries))
                               : 0;
        for (int32_t i = 0; i < count; ++i) {
            // Palette entries run red-green-blue while DIB table entries run
            // blue-green-red-reserved, hence the reordering.
            const TRGBQuad quad{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
            std::memcpy(FInfo.data() + 40 + 4 * i, &quad, 4);
        }
        // The table always declares 256 slots; biClrImportant records how many of them hold
        // palette colours.
        header.biClrUsed = 256;
        header.biClrImportant = static_cast<uint32_t>(count);
    }
    std::memcpy(FInfo.data(), &header, sizeof(header));
    FRowBytes = RowByteCount(FWidth, bits, 32);
    FBitsSize = int64_t{FRowBytes} * FHeight;
    // The nothrow allocation turns a failure into a null pointer, reported as EOutOfMemory.
    // Zeroing makes every unwritten pixel index 0.
    FBits.reset(new (std::nothrow) uint8_t[static_cast<size_t>(FBitsSize)]);
    if (FBits == nullptr) throw EOutOfMemory(u"Failed to allocate memory for GIF DIB");
    std::memset(FBits.get(), 0, static_cast<size_t>(FBitsSize));
}

void* TDIBWriter::ScanLine(int32_t Row) {
    // The DIB is built lazily, so FPalette must still be valid at the first call.
    if (FBits == nullptr) CreateDIB();
    if (Row < 0 || Row >= FHeight) throw EInvalidGraphicOperation(u"Scan line index out of range");
    GdiFlush();
    // Rows are stored bottom-up as in a BMP file: with FHeight 4, Row 0 (the top) starts at 3 *
    // FRowBytes and Row 3 at 0.
    return FBits.get() + int64_t{FHeight - Row - 1} * FRowBytes;
}

TDIBWriter::~TDIBWriter() {
    // Nothing is handed over when no row was ever requested, or when more exceptions are in flight
    // than at construction, that is, when an error raised in the writer's scope is destroying it.
    if (FBits == nullptr || std::uncaught_exceptions() > FUncaught) return;
    try {
        TMemoryStream stream;
        // The pixels follow the 14-byte file header and FInfo: for an 8-bit DIB that is 14 + 1064
        // = 1078 bytes.
        const int64_t offset = 14 + static_cast<int64_t>(FInfo.size());
        // 'BM' at offset 0, the total file size at offset 2 and the pixel offset at offset 10; the
        // other bytes stay zero.
        uint8_t file[14] = {'B', 'M'};
        const auto total = static_cast<uint32_t>(offset + FBitsSize);
        std::memcpy(file + 2, &total, 4);
        const auto pixels = static_cast<uint32_t>(offset);
        std::memcpy(file + 10, &pixels, 4);
        stream.WriteBuffer(file, 14);
        stream.WriteBuffer(FInfo.data(), static_cast<int64_t>(FInfo.size()));
        stream.WriteBuffer(FBits.get(), FBitsSize);
        FBits.reset();
        stream.SetPosition(0);
        // Any error while building or loading the stream is swallowed, since a destructor must not
        // throw.
        FBitmap->LoadFromStream(stream);
    } catch (...) {
    }
}

void InternalGetDIBSizes(HBITMAP Bitmap, int32_t& InfoHeaderSize, int32_t& ImageSize,
                         TPixelFormat PixelFormat) {
    const BITMAPINFOHEADER header = DIBHeader(Bitmap, PixelFormat);
    // At 8 bits or fewer the header carries 2^bits colour quads: 1 bit gives 48 bytes, 4 bits 104
    // and 8 bits 1064. A 24-bit DIB has no table and gives 40.
    InfoHeaderSize = header.biBitCount <= 8                 ? 40 + 4 * (1 << header.biBitCount)
                     : header.biCompression == BI_BITFIELDS ? 52
                                                            : 40;
    ImageSize = static_cast<int32_t>(header.biSizeImage);
}

bool InternalGetDIB(HBITMAP Bitmap, HPALETTE Palette, void* BitmapInfo, void* Bits,
                    TPixelFormat PixelFormat) {
    // BitmapInfo receives the wanted header, so GetDIBits delivers the rows in PixelFormat rather
    // than in the bitmap's own format.
    const BITMAPINFOHEADER header = DIBHeader(Bitmap, PixelFormat);
    std::memcpy(BitmapInfo, &header, sizeof(header));
    // GetDIBits needs a device context; Palette, when given, is selected and realized in it for
    // the call.
    HDC dc = CheckGDIHandle(CreateCompatibleDC(nullptr));
    HPALETTE oldPalette = nullptr;
    if (Palette != nullptr) {
        oldPalette = SelectPalette(dc, Palette, false);
        RealizePalette(dc);
    }
    const int32_t rows = GetDIBits(dc, Bitmap, 0, static_cast<uint32_t>(std::abs(header.biHeight)),
                                   Bits, static_cast<BITMAPINFO*>(BitmapInfo), DIB_RGB_COLORS);
    // The former palette goes back in before DeleteDC, so Palette is no longer selected when the
    // context is deleted.
    if (oldPalette != nullptr) SelectPalette(dc, oldPalette, false);
    DeleteDC(dc);
    // GetDIBits answers the number of rows copied, 0 on failure.
    return rows != 0;
}

// Lookups.

TSlowColorLookup::TSlowColorLookup(HPALETTE Palette)
    : TColorLookup(0), FCacheKeys(1 << 16, 0xFF000000u), FCacheIndices(1 << 16) {
    // FColors becomes the palette's entry count, so a palette with no readable entries gives
    // Colors() 0, which ReduceColors checks before mapping. Every cache key starts as 0xFF000000,
    // which no 24-bit key equals, so all 65536 slots start empty.
    FEntries.resize(256);
    FColors = static_cast<int32_t>(GetPaletteEntries(Palette, 0, 256, FEntries.data()));
    FEntries.resize(static_cast<size_t>(FColors));
    for (int32_t i = 0; i < FColors; ++i)
        FByRed.push_back({FEntries[i].peRed, FEntries[i].peGreen, FEntries[i].peBlue, i});
    // Arrays compare element by element, so the order is by red, then green, blue and index.
    std::sort(FByRed.begin(), FByRed.end());
}

uint16_t TSlowColorLookup::Nearest(uint8_t Red, uint8_t Green, uint8_t Blue) const {
    const auto n = static_cast<int32_t>(FByRed.size());
    // Probing with {Red, 0, 0, 0} finds the first entry whose red is at least Red, since the other
    // fields are never negative; up walks upward from it and down from the entry just below.
    int32_t up = static_cast<int32_t>(
        std::lower_bound(FByRed.begin(), FByRed.end(), std::array<int32_t, 4>{Red, 0, 0, 0}) -
        FByRed.begin());
    int32_t down = up - 1;
    int32_t best = INT32_MAX;
    int32_t bestIndex = 0;
    auto consider = [&](const std::array<int32_t, 4>& e) {
        const int32_t dr = e[0] - Red, dg = e[1] - Green, db = e[2] - Blue;
        const int32_t d = dr * dr + dg * dg + db * db;
        // Equal distances keep the lowest palette index, whichever side reached it first.
        if (d < best || (d == best && e[3] < bestIndex)) {
            best = d;
            bestIndex = e[3];
        }
    };
    // The red difference alone bounds the distance: a side stops once it exceeds the best.
    while (up < n || down >= 0) {
        if (up < n) {
            const int32_t dr = FByRed[up][0] - Red;
            // The test is strictly greater, so an entry whose red gap alone equals the best can
            // still tie at a lower index. Example: reds 0, 100, 200 (green and blue 0), query
            // (90,0,0): up takes 100 (distance 100), down stops since 90² = 8100 > 100, up stops
            // at 200; answer index 1.
            if (dr * dr > best)
                up = n;
            else
                consider(FByRed[up++]);
        }
        if (down >= 0) {
            const int32_t dr = FByRed[down][0] - Red;
            if (dr * dr > best)
                down = -1;
            else
                consider(FByRed[down--]);
        }
    }
    // With no entries neither side runs and the answer is index 0.
    return static_cast<uint16_t>(bestIndex);
}

uint16_t TSlowColorLookup::NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R,
                                        uint8_t& G, uint8_t& B) {
    const uint32_t key = (uint32_t{Red} << 16) | (uint32_t{Green} << 8) | Blue;
    // Multiplicative hashing spreads the 24-bit key over 65536 slots. Each slot holds one colour,
    // so a colliding colour overwrites the earlier one, which is searched again when next asked.
    const uint32_t slot = ((key * 2654435761u) >> 16) & 0xFFFF;
    if (FCacheKeys[slot] != key) {
        FCacheKeys[slot] = key;
        FCacheIndices[slot] = Nearest(Red, Green, Blue);
    }
    const uint16_t index = FCacheIndices[slot];
    const PALETTEENTRY& entry = FEntries[index];
    R = entry.peRed;
    G = entry.peGreen;
    B = entry.peBlue;
    return index;
}

uint16_t TNetscapeColorLookup::NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R,
                                            uint8_t& G, uint8_t& B) {
    // The nearest multiple of 51 (halves up).
    const int32_t kr = (Red + 25) / 51;
    const int32_t kg = (Green + 25) / 51;
    const int32_t kb = (Blue + 25) / 51;
    // Example: 26 gives (26+25)/51 = 1, so 51, while 25 gives 0. The index 36r+6g+b follows
    // WebPalette's order: (255,128,0) gives steps 5, 3 and 0, index 198, colour (255,153,0).
    R = static_cast<uint8_t>(51 * kr);
    G = static_cast<uint8_t>(51 * kg);
    B = static_cast<uint8_t>(51 * kb);
    return static_cast<uint16_t>(36 * kr + 6 * kg + kb);
}

uint16_t TGrayScaleLookup::NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R,
                                        uint8_t& G, uint8_t& B) {
    // The weights sum to 256, so the shift keeps the level within 0..255, and the level is itself
    // the index into GrayPalette256, whose entry i is (i,i,i). Pure red (255,0,0) gives 19635 >> 8
    // = 76.
    const auto g = static_cast<uint8_t>((77 * Red + 150 * Green + 29 * Blue) >> 8);
    R = G = B = g;
    return g;
}

uint16_t TMonochromeLookup::NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R,
                                         uint8_t& G, uint8_t& B) {
    // 32512 is 127 * 256, so a pixel is white when its weighted sum over 256 exceeds 127:
    // (128,128,128) gives 32768, white; (127,127,127) gives exactly 32512, black. Index 1 is
    // white, as in BlackWhitePalette.
    const bool white = 77 * Red + 150 * Green + 29 * Blue > 32512;
    R = G = B = white ? 255 : 0;
    return white ? 1 : 0;
}

// Engines.

uint16_t TDitherEngine::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R,
                                    uint8_t& G, uint8_t& B) {
    // No error is carried. The column steps in the row's direction and ends at -1 or FWidth once
    // the row is done, which ends ReduceColors' row loop.
    const uint16_t index = FLookup->NearestColor(Red, Green, Blue, R, G, B);
    FColumn += FDirection;
    return index;
}

void TDitherEngine::EndRow() {
    // After a left-to-right row the next starts at FWidth - 1 and runs leftward, and the other way
    // round.
    FDirection = -FDirection;
    FColumn = FDirection > 0 ? 0 : FWidth - 1;
}

TKernelDitherer::TKernelDitherer(int32_t Width, TColorLookup* Lookup, int32_t Divisor,
                                 std::vector<TDitherWeight> Weights)
    : TDitherEngine(Width, Lookup), FDivisor(Divisor), FWeights(std::move(Weights)) {
    // FMargin is the widest sideways reach and rows the deepest row plus one. Floyd–Steinberg
    // gives margin 1 and two rows, so width 10 gets 12 entries (36 ints) per row. The margins take
    // writes past either end; DitherPixel reads only at FColumn.
    int32_t rows = 0;
    for (const TDitherWeight& w : FWeights) {
        FMargin = std::max(FMargin, std::abs(w.Offset));
        rows = std::max(rows, w.Row + 1);
    }
    FRows.assign(static_cast<size_t>(rows),
                 std::vector<int32_t>(3 * static_cast<size_t>(Width + 2 * FMargin), 0));
}

uint16_t TKernelDitherer::DitherPixel(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R,
                                      uint8_t& G, uint8_t& B) {
    // Entries are shifted by FMargin, so column 0 is entry FMargin.
    const size_t entry = 3 * static_cast<size_t>(FColumn + FMargin);
    int32_t* here = FRows[0].data() + entry;
    const uint8_t input[3] = {Red, Green, Blue};
    uint8_t value[3];
    // Errors are stored times their weights and divided here, half the divisor added before the
    // truncating division; the result is clamped to 0..255. With Floyd–Steinberg a red error of 16
    // adds 7 * 16 = 112 ahead, read back as (112 + 8) / 16 = 7.
    for (int c = 0; c < 3; ++c)
        value[c] = static_cast<uint8_t>(
            std::clamp(input[c] + (here[c] + FDivisor / 2) / FDivisor, 0, 255));
    const uint16_t index = FLookup->NearestColor(value[0], value[1], value[2], R, G, B);
    // The error is measured from the clamped value, so the part lost in clamping is not passed on.
    const int32_t error[3] = {value[0] - R, value[1] - G, value[2] - B};
    if (error[0] != 0 || error[1] != 0 || error[2] != 0)
        for (const TDitherWeight& w : FWeights) {
            // Offsets are multiplied by FDirection so positive offsets point ahead in the scan,
            // leftward on right-to-left rows.
            int32_t* target = FRows[w.Row].data() + entry + 3 * w.Offset * FDirection;
            for (int c = 0; c < 3; ++c)
                target[c] += w.Weight * error[c];
        }
    FColumn += FDirection;
    return index;
}

void TKernelDitherer::EndRow() {
    // Row 0 is cleared before the rotation, which makes row 1 current and moves the cleared buffer
    // to the deepest row for fresh errors.
    std::fill(FRows[0].begin(), FRows[0].end(), 0);
    std::rotate(FRows.begin(), FRows.begin() + 1, FRows.end());
    TDitherEngine::EndRow();
}

// Each tuple is Row, Offset, Weight. In every kernel here the weights add up to the divisor (here
// 7+3+5+1 = 16), so the whole error is passed on.
TFloydSteinbergDitherer::TFloydSteinbergDitherer(int32_t Width, TColorLookup* Lookup)
    : TKernelDitherer(Width, Lookup, 16, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}) {}

TStuckiDitherer::TStuckiDitherer(int32_t Width, TColorLookup* Lookup)
    : T5by3Ditherer(Width, Lookup, 42,
                    {{0, 1, 8},
                     {0, 2, 4},
                     {1, -2, 2},
                     {1, -1, 4},
                     {1, 0, 8},
                     {1, 1, 4},
                     {1, 2, 2},
                     {2, -2, 1},
                     {2, -1, 2},
                     {2, 0, 4},
                     {2, 1, 2},
                     {2, 2, 1}}) {}

// The deepest row reaches only one pixel to each side; the weights sum to 32.
TSierraDitherer::TSierraDitherer(int32_t Width, TColorLookup* Lookup)
    : T5by3Ditherer(Width, Lookup, 32,
                    {{0, 1, 5},
                     {0, 2, 3},
                     {1, -2, 2},
                     {1, -1, 4},
                     {1, 0, 5},
                     {1, 1, 4},
                     {1, 2, 2},
                     {2, -1, 2},
                     {2, 0, 3},
                     {2, 1, 2}}) {}

TJaJuNiDitherer::TJaJuNiDitherer(int32_t Width, TColorLookup* Lookup)
    : T5by3Ditherer(Width, Lookup, 48,
                    {{0, 1, 7},
                     {0, 2, 5},
                     {1, -2, 3},
                     {1, -1, 5},
                     {1, 0, 7},
                     {1, 1, 5},
                     {1, 2, 3},
                     {2, -2, 1},
                     {2, -1, 3},
                     {2, 0, 5},
                     {2, 1, 3},
                     {2, 2, 1}}) {}

// Reaches three pixels to each side and three rows down, so the margin is 3 and four error rows
// are kept; the weights sum to 200.
TSteveArcheDitherer::TSteveArcheDitherer(int32_t Width, TColorLookup* Lookup)
    : TKernelDitherer(Width, Lookup, 200,
                      {{0, 2, 32},
                       {1, -3, 12},
                       {1, -1, 26},
                       {1, 1, 30},
                       {1, 3, 16},
                       {2, -2, 12},
                       {2, 0, 26},
                       {2, 2, 12},
                       {3, -3, 5},
                       {3, -1, 12},
                       {3, 1, 12},
                       {3, 3, 5}}) {}

// Reaches only one row down, so two error rows are kept though it spans five pixels; the weights
// sum to 32.
TBurkesDitherer::TBurkesDitherer(int32_t Width, TColorLookup* Lookup)
    : TKernelDitherer(
          Width, Lookup, 32,
          {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}) {}

// Octree.

struct TColorQuantizer::TOctreeNode {
    bool Leaf = false;
    int32_t PixelCount = 0;
    int32_t RedSum = 0;
    int32_t GreenSum = 0;
    int32_t BlueSum = 0;
    TOctreeNode* Child[8] = {};

    // Deletes the whole subtree, so deleting the root frees the tree.
    ~TOctreeNode() {
        for (TOctreeNode* child : Child)
            delete child;
    }
};

// ColorBits is the leaf depth; holding it within 1..8 keeps inner nodes at levels 0..7, one per
// FReducibleNodes list.
TColorQuantizer::TColorQuantizer(int32_t MaxColors, int32_t ColorBits)
    : FMaxColors(std::max(MaxColors, 1)), FColorBits(std::clamp(ColorBits, 1, 8)) {}

TColorQuantizer::~TColorQuantizer() {
    delete FTree;
}

void TColorQuantizer::AddColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
    TOctreeNode** node = &FTree;
    // Walks down from the root, creating missing nodes: a node made at depth FColorBits is a leaf,
    // any shallower one is listed as reducible at its level.
    for (int32_t level = 0;; ++level) {
        if (*node == nullptr) {
            *node = new TOctreeNode;
            if (level == FColorBits) {
                (*node)->Leaf = true;
                ++FLeafCount;
            } else {
                FReducibleNodes[level].push_back(*node);
            }
        }
        TOctreeNode* current = *node;
        // This also stops at an inner node that MergeNode made a leaf, so later colours below it
        // fold into it.
        if (current->Leaf) {
            ++current->PixelCount;
            current->RedSum += Red;
            current->GreenSum += Green;
            current->BlueSum += Blue;
            break;
        }
        const int32_t shift = 7 - level;
        const int32_t mask = 0x80 >> level;
        // The child is picked by bit 7 - level of each channel: at level 0, (200,100,50) has red
        // bit 1, green 0 and blue 0, giving child 4.
        const int32_t index = (((Red & mask) >> shift) << 2) | (((Green & mask) >> shift) << 1) |
                              ((Blue & mask) >> shift);
        node = &current->Child[index];
    }
    // Merging after each colour keeps the leaf count at or below FMaxColors.
    while (FLeafCount > FMaxColors)
        MergeNode();
}

void TColorQuantizer::MergeNode() {
    int32_t level = FColorBits - 1;
    // Every deeper list is empty, so each deeper inner node has already been merged and the chosen
    // node's children are all leaves.
    while (level > 0 && FReducibleNodes[level].empty())
        --level;
    if (FReducibleNodes[level].empty()) return;
    // The most recently created node of the deepest level with reducible nodes.
    TOctreeNode* node = FReducibleNodes[level].back();
    FReducibleNodes[level].pop_back();
    int32_t children = 0;
    for (TOctreeNode*& child : node->Child) {
        if (child == nullptr) continue;
        node->PixelCount += child->PixelCount;
        node->RedSum += child->RedSum;
        node->GreenSum += child->GreenSum;
        node->BlueSum += child->BlueSum;
        delete child;
        child = nullptr;
        ++children;
    }
    node->Leaf = true;
    // The children's leaves become one: a node with 3 leaf children lowers the count by 2, and one
    // with a single child leaves it unchanged, so AddColor's loop merges again.
    FLeafCount -= children - 1;
}

void TColorQuantizer::AddImage(TDIBReader& Reader) {
    for (int32_t y = 0; y < Reader.Height(); ++y) {
        // The reader must be pf24bit: three bytes per pixel in blue-green-red order, so red is at
        // 3x + 2.
        const auto* row = static_cast<const uint8_t*>(Reader.ScanLine(y));
        for (int32_t x = 0; x < Reader.Width(); ++x)
            AddColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
}

int32_t TColorQuantizer::WriteColorTable(TRGBQuad* Table, int32_t Count) const {
    int32_t written = 0;
    // The lambda passes itself in to recurse. Leaves are visited in child-index order until Count
    // entries are written.
    auto walk = [&](auto&& self, const TOctreeNode* node) -> void {
        if (node == nullptr || written >= Count) return;
        if (node->Leaf) {
            const int32_t n = node->PixelCount;
            // The mean is truncated by integer division; a leaf with no pixels gives black.
            Table[written++] = n == 0 ? TRGBQuad{}
                                      : TRGBQuad{static_cast<uint8_t>(node->BlueSum / n),
                                                 static_cast<uint8_t>(node->GreenSum / n),
                                                 static_cast<uint8_t>(node->RedSum / n), 0};
            return;
        }
        for (const TOctreeNode* child : node->Child)
            self(self, child);
    };
    walk(walk, FTree);
    return written;
}

// Palettes.

HPALETTE WebPalette() {
    PALETTEENTRY entries[216];
    // Entry i has red step i/36, green i/6%6 and blue i%6, each times 51: the order of
    // TNetscapeColorLookup's index.
    for (int32_t i = 0; i < 216; ++i)
        entries[i] = {static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
                      static_cast<uint8_t>(i % 6 * 51), 0};
    return MakePalette(entries, 216);
}

HPALETTE GrayPalette256() {
    PALETTEENTRY entries[256];
    for (int32_t i = 0; i < 256; ++i) {
        const auto g = static_cast<uint8_t>(i);
        entries[i] = {g, g, g, PC_NOCOLLAPSE};
    }
    return MakePalette(entries, 256);
}

HPALETTE BlackWhitePalette() {
    // Black at 0 and white at 1, matching TMonochromeLookup's indexes.
    const PALETTEENTRY entries[2] = {{0, 0, 0, PC_NOCOLLAPSE}, {255, 255, 255, PC_NOCOLLAPSE}};
    return MakePalette(entries, 2);
}

HPALETTE FourGrayPalette() {
    const PALETTEENTRY entries[4] = {{0, 0, 0, PC_NOCOLLAPSE},
                                     {128, 128, 128, PC_NOCOLLAPSE},
                                     {192, 192, 192, PC_NOCOLLAPSE},
                                     {255, 255, 255, PC_NOCOLLAPSE}};
    return MakePalette(entries, 4);
}

HPALETTE HalftonePalette() {
    return CreateHalftonePalette(nullptr);
}

namespace {

HPALETTE OctreePalette(TColorQuantizer& Quantizer, int32_t Colors, bool Windows) {
    LOGPALETTE log;
    int32_t start = 0;
    log.palNumEntries = static_cast<uint16_t>(Colors);
    // All entries start black, so slots beyond the quantized colours stay black.
    for (PALETTEENTRY& entry : log.palPalEntry)
        entry = {0, 0, 0, PC_NOCOLLAPSE};
    // With Windows the 20 stock colours keep slots 0..9 and 246..255, the palette always has 256
    // entries and the quantized colours start at slot 10; the callers pass 236 colours then,
    // exactly the slots between.
    if (Windows) {
        PALETTEENTRY system[20];
        GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 20, system);
        std::copy_n(system, 10, log.palPalEntry);
        std::copy_n(system + 10, 10, log.palPalEntry + 246);
        log.palNumEntries = 256;
        start = 10;
    }
    TRGBQuad table[256];
    // count can fall short of Colors when the images give fewer leaves.
    const int32_t count = Quantizer.WriteColorTable(table, Colors);
    for (int32_t i = 0; i < count; ++i)
        log.palPalEntry[start + i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    return CreatePalette(&log);
}

} // namespace

HPALETTE CreateOctreePalette(TDIBReader& Reader, int32_t Colors, int32_t ColorBits, bool Windows) {
    // 236 is 256 less the 20 stock colours OctreePalette reserves; the clamp keeps the count
    // within its 256-entry tables.
    if (Windows) Colors = 236;
    Colors = std::clamp(Colors, 1, 256);
    TColorQuantizer quantizer(Colors, ColorBits);
    quantizer.AddImage(Reader);
    return OctreePalette(quantizer, Colors, Windows);
}

HPALETTE CreateOctreePaletteOf(TBitmap* Bitmap, int32_t Colors, int32_t ColorBits, bool Windows) {
    TDIBReader reader(Bitmap, pf24bit);
    return CreateOctreePalette(reader, Colors, ColorBits, Windows);
}

HPALETTE CreateOptimizedPaletteFromManyBitmaps(const TList* Bitmaps, int32_t Colors,
                                               int32_t ColorBits, bool Windows) {
    if (Bitmaps == nullptr || Bitmaps->Count() == 0) RaiseGIFError(u"Invalid bitmap list");
    if (Windows) Colors = 236;
    Colors = std::clamp(Colors, 1, 256);
    TColorQuantizer quantizer(Colors, ColorBits);
    // All bitmaps feed one quantizer, so the palette covers their colours together; each reader
    // and any converted copy is freed before the next bitmap.
    for (int32_t i = 0; i < Bitmaps->Count(); ++i) {
        TDIBReader reader(static_cast<TBitmap*>(Bitmaps->Get(i)), pf24bit);
        quantizer.AddImage(reader);
    }
    return OctreePalette(quantizer, Colors, Windows);
}

// Reduction.

namespace {

HPALETTE TargetPalette(TColorReduction Reduction, TBitmap* Bitmap, TDIBReader& Reader,
                       int32_t ReductionBits, HPALETTE CustomPalette) {
    // Each case answers a new palette that the holder in ReduceColors deletes; the stock palette
    // and CustomPalette are copied so that this deletion leaves them alone.
    switch (Reduction) {
    case rmWindows20:
        return CopyPalette(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)));
    case rmWindows256:
        return HalftonePalette();
    case rmWindowsGray:
        return FourGrayPalette();
    case rmMonochrome:
        return BlackWhitePalette();
    case rmGrayScale:
        return GrayPalette256();
    case rmNetscape:
        return WebPalette();
    case rmQuantizeWindows:
        return CreateOctreePaletteOf(Bitmap, 256, 8, true);
    case rmPalette:
        return CopyPalette(CustomPalette);
    case rmQuantize:
        // ReductionBits held within 1..8 gives 2 to 256 colours: 5 gives 32.
        return CreateOctreePalette(Reader, 1 << std::clamp(ReductionBits, 1, 8), 8, false);
    default:
        return nullptr;
    }
}

std::unique_ptr<TColorLookup> LookupFor(TColorReduction Reduction, HPALETTE Palette) {
    // The three computed lookups yield indexes in the order of their fixed palettes; every other
    // method searches the palette's own entries.
    switch (Reduction) {
    case rmMonochrome:
        return std::make_unique<TMonochromeLookup>();
    case rmGrayScale:
        return std::make_unique<TGrayScaleLookup>();
    case rmNetscape:
        return std::make_unique<TNetscapeColorLookup>();
    default:
        return std::make_unique<TSlowColorLookup>(Palette);
    }
}

std::unique_ptr<TDitherEngine> EngineFor(TDitherMode Mode, int32_t Width, TColorLookup* Lookup) {
    switch (Mode) {
    case dmNearest:
        return std::make_unique<TDitherEngine>(Width, Lookup);
    case dmFloydSteinberg:
        return std::make_unique<TFloydSteinbergDitherer>(Width, Lookup);
    case dmStucki:
        return std::make_unique<TStuckiDitherer>(Width, Lookup);
    case dmSierra:
        return std::make_unique<TSierraDitherer>(Width, Lookup);
    case dmJaJuNI:
        return std::make_unique<TJaJuNiDitherer>(Width, Lookup);
    case dmSteveArche:
        return std::make_unique<TSteveArcheDitherer>(Width, Lookup);
    case dmBurkes:
        return std::make_unique<TBurkesDitherer>(Width, Lookup);
    default:
        // ReduceColors rejects modes past dmBurkes first, so this is not reached from there.
        return nullptr;
    }
}

// Deletes a palette when it goes out of scope.
struct TPaletteHolder {
    HPALETTE Palette;
    ~TPaletteHolder() {
        if (Palette != nullptr) DeleteObject(Palette);
    }
};

} // namespace

std::unique_ptr<TBitmap> ReduceColors(TBitmap* Bitmap, TColorReduction ColorReduction,
                                      TDitherMode DitherMode, int32_t ReductionBits,
                                      HPALETTE CustomPalette) {
    // rmNone skips reduction and answers a 24-bit copy.
    if (ColorReduction == rmNone) return ConvertedCopy(*Bitmap, pf24bit);
    auto result = std::make_unique<TBitmap>();
    TDIBReader reader(Bitmap, pf24bit);
    // Relies on rmPalette and dmBurkes being the last enumerators.
    if (ColorReduction > rmPalette || DitherMode > dmBurkes) return result;
    const TPaletteHolder palette{
        TargetPalette(ColorReduction, Bitmap, reader, ReductionBits, CustomPalette)};
    auto lookup = LookupFor(ColorReduction, palette.Palette);
    // A palette with no entries gives an empty bitmap.
    if (lookup->Colors() == 0) return result;
    const int32_t width = reader.Width();
    const int32_t height = reader.Height();
    if (width <= 0 || height <= 0) return result;
    auto engine = EngineFor(DitherMode, width, lookup.get());
    {
        // The writer has its own scope so its destructor hands the DIB to result before it is
        // returned; it reads the palette's colours at its first ScanLine, while the holder still
        // owns them.
        TDIBWriter writer(result.get(), pf8bit, width, height, palette.Palette);
        for (int32_t y = 0; y < height; ++y) {
            const auto* src = static_cast<const uint8_t*>(reader.ScanLine(y));
            auto* dst = static_cast<uint8_t*>(writer.ScanLine(y));
            uint8_t r, g, b;
            // x starts where the engine's row begins (0 or width - 1) and follows Column until it
            // leaves the row, giving the serpentine order. Source bytes are blue-green-red; r, g
            // and b receive the palette colour, unused here.
            for (int32_t x = engine->Column(); x >= 0 && x < width; x = engine->Column())
                dst[x] = static_cast<uint8_t>(
                    engine->DitherPixel(src[3 * x + 2], src[3 * x + 1], src[3 * x], r, g, b));
            engine->EndRow();
        }
    }
    return result;
}
