// Palettes: nearest entries, copies, the stock and halftone palettes, selection, the bitmap's
// palette handle, and GetDIBits in every depth it writes.
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Icon.h"
#include "platform/gfx/Palette.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a palette whose entries are the given ones in order, with the count narrowed to 16 bits
// for palNumEntries.
HPALETTE MakePalette(std::initializer_list<PALETTEENTRY> Entries) {
    LOGPALETTE log;
    log.palNumEntries = static_cast<uint16_t>(Entries.size());
    std::copy(Entries.begin(), Entries.end(), log.palPalEntry);
    return CreatePalette(&log);
}

} // namespace

TEST(GdiPalette, NearestIndexByDistanceFirstOnTies) {
    HPALETTE palette = MakePalette(
        {{0, 0, 0, 0}, {100, 100, 100, 0}, {100, 100, 100, 0}, {90, 110, 100, 0}, {255, 0, 0, 0}});
    // The exact match (100, 100, 100) has two equal entries and returns the first, 1. (95, 105,
    // 100) is 25 + 25 = 50 from entry 1 and also 50 from entry 3, so the tie goes to the lower
    // index. (89, 111, 100) is 1 + 1 = 2 from entry 3.
    const std::pair<COLORREF, uint32_t> cases[] = {{RGB(0, 0, 0), 0},
                                                   {RGB(100, 100, 100), 1},
                                                   {RGB(95, 105, 100), 1},
                                                   {RGB(89, 111, 100), 3},
                                                   {RGB(200, 10, 10), 4}};
    for (const auto& [color, index] : cases)
        EXPECT_EQ(GetNearestPaletteIndex(palette, color), index);
    // The copy is a new handle with the same entries, checked through its last entry.
    HPALETTE copy = CopyPalette(palette);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, palette);
    PALETTEENTRY entries[5];
    EXPECT_EQ(GetPaletteEntries(copy, 0, 5, entries), 5u);
    EXPECT_EQ(entries[4].peRed, 255);
    DeleteObject(copy);
    DeleteObject(palette);
    // Once deleted, the handle is no longer a palette and the lookup fails with CLR_INVALID.
    EXPECT_EQ(GetNearestPaletteIndex(palette, 0), CLR_INVALID);
    EXPECT_EQ(CopyPalette(nullptr), nullptr);
}

TEST(GdiPalette, StockAndHalftonePalettes) {
    auto* stock = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    PALETTEENTRY system[20];
    ASSERT_EQ(GetPaletteEntries(stock, 0, 20, system), 20u);
    EXPECT_EQ(system[0], (PALETTEENTRY{0, 0, 0, 0}));
    EXPECT_EQ(system[19], (PALETTEENTRY{255, 255, 255, 0}));
    // Deleting the stock palette reports success, but it stays: a request with 0 entries and no
    // buffer still returns its 20 entries.
    EXPECT_TRUE(DeleteObject(stock));
    EXPECT_EQ(GetPaletteEntries(stock, 0, 0, nullptr), 20u);
    HPALETTE halftone = CreateHalftonePalette(nullptr);
    PALETTEENTRY entries[256];
    ASSERT_EQ(GetPaletteEntries(halftone, 0, 256, entries), 256u);
    // The halftone palette keeps the first 10 system colours at its start and the last 10 at its
    // end, in entries 246 to 255.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(entries[i], system[i]);
        EXPECT_EQ(entries[246 + i], system[10 + i]);
    }
    // Between them sits a 6 x 6 x 6 cube in steps of 51, with red varying slowest: index 10 + 36 ×
    // 5 + 6 × 3 + 1 = 209 is (5 × 51, 3 × 51, 1 × 51) = (255, 153, 51).
    EXPECT_EQ(entries[10 + 36 * 5 + 6 * 3 + 1], (PALETTEENTRY{255, 153, 51, 0}));
    DeleteObject(halftone);
}

TEST(GdiPalette, SelectAndRealize) {
    HDC dc = CreateCompatibleDC(nullptr);
    HPALETTE palette = MakePalette({{1, 2, 3, 0}});
    HPALETTE previous = SelectPalette(dc, palette, false);
    // A new context starts with the stock palette selected.
    EXPECT_EQ(previous, GetStockObject(DEFAULT_PALETTE));
    // Realizing on a memory context maps no entries and returns 0.
    EXPECT_EQ(RealizePalette(dc), 0u);
    EXPECT_EQ(SelectPalette(dc, previous, false), palette);
    EXPECT_TRUE(GdiFlush());
    DeleteDC(dc);
    DeleteObject(palette);
}

TEST(GdiPalette, BitmapPaletteFollowsItsTable) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(2, 2);
    // A 24-bit bitmap has no colour table and so no palette.
    EXPECT_EQ(bitmap.Palette(), nullptr);
    bitmap.SetPixelFormat(pf8bit);
    HPALETTE first = bitmap.Palette();
    ASSERT_NE(first, nullptr);
    // Switching to 8 bits gives a palette of 256 entries, counted here with a null buffer.
    EXPECT_EQ(GetPaletteEntries(first, 0, 0, nullptr), 256u);
    const TRGBQuad red{0, 0, 255, 0};
    // The table stores blue first, so {0, 0, 255} is red, and the palette fetched afterwards shows
    // the change at entry 3.
    bitmap.SetColorTable(3, &red, 1);
    PALETTEENTRY entry;
    GetPaletteEntries(bitmap.Palette(), 3, 1, &entry);
    EXPECT_EQ(entry.peRed, 255);
    bitmap.SetPalette(MakePalette({{9, 8, 7, 0}}));
    // Setting a palette rewrites the table: palette red, green, blue 9, 8, 7 becomes table blue,
    // green, red 7, 8, 9.
    EXPECT_EQ(bitmap.ColorTable()[0], (TRGBQuad{7, 8, 9, 0}));
}

TEST(GdiPalette, GetDIBitsInEachDepth) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(3, 2);
    // Rows are stored blue, green, red, so the top row is black, white and red.
    const uint8_t colours[2][9] = {{0, 0, 0, 255, 255, 255, 0, 0, 255},
                                   {0, 255, 0, 128, 128, 128, 255, 0, 0}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(bitmap.ScanLine(y), colours[y], 9);
    // The bottom row holds green, grey 128 and blue: 4 and 8 bits take the stock palette's
    // entries 14, 12 and 16; 16 bits are 5-5-5 words.
    for (const uint16_t bitCount : {4, 8, 16, 24}) {
        SCOPED_TRACE(bitCount);
        // Room for a 40-byte header and 256 colour entries, which the lower depths fill.
        std::vector<uint8_t> info(40 + 256 * 4);
        auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
        bi->bmiHeader.biSize = 40;
        bi->bmiHeader.biBitCount = bitCount;
        bi->bmiHeader.biHeight = 1;
        // With no bits buffer the call only completes the header, width and image size included,
        // and still reports 2 lines.
        EXPECT_EQ(GetDIBits(nullptr, bitmap.Handle(), 0, 2, nullptr, bi, DIB_RGB_COLORS), 2);
        EXPECT_EQ(bi->bmiHeader.biWidth, 3);
        // biSizeImage covers both rows, so half of it is one padded row. At 8 bits, for example, 3
        // bytes round up to 4.
        const uint32_t stride = bi->bmiHeader.biSizeImage / 2;
        std::vector<uint8_t> bits(bi->bmiHeader.biSizeImage);
        ASSERT_EQ(GetDIBits(nullptr, bitmap.Handle(), 0, 2, bits.data(), bi, DIB_RGB_COLORS), 2);
        if (bitCount == 24) {
            // A positive height asks for bottom-up output, so the first row in the buffer is the
            // bitmap's bottom row.
            EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 9),
                      std::vector<uint8_t>(colours[1], colours[1] + 9));
            continue;
        }
        if (bitCount == 8) {
            EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.begin() + 3),
                      (std::vector<uint8_t>{14, 12, 16}));
            // The second row in the buffer is the bitmap's top row, whose first pixel is black,
            // entry 0.
            EXPECT_EQ(bits[stride], 0);
        } else if (bitCount == 4) {
            // The first pixel sits in the high nibble, so entries 14 and 12 pack into 0xEC, and
            // the third pixel takes the high nibble of the next byte.
            EXPECT_EQ(bits[0], 0xEC);
            EXPECT_EQ(bits[1] & 0xF0, 0x40);
        } else {
            // Only green is nonzero: 31 in bits 5 to 9, with the word read low byte first.
            EXPECT_EQ(bits[0] | (bits[1] << 8), 31 << 5);
        }
    }
}
