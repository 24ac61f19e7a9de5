// The class-library bitmap: row order, resizing with content, format conversion, colour table.
#include "platform/gfx/Bitmap.h"

#include "platform/gfx/Canvas.h"
#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Each case pairs a width with the expected row length in bytes, which is rounded up to a multiple
// of 4. For pf1bit, 33 pixels take 33 bits, which is 5 bytes, padded to 8. For pf4bit, 9 pixels
// take 36 bits, which is 5 bytes, padded to 8. For pf24bit, 3 pixels take 9 bytes, padded to 12.
TEST(TBitmapRows, BottomUpAndPaddedTo32Bits) {
    struct Case {
        TPixelFormat format;
        int32_t width, rowLength;
    };
    const Case cases[] = {{pf1bit, 33, 8}, {pf4bit, 9, 8},   {pf8bit, 5, 8},   {pf15bit, 3, 8},
                          {pf16bit, 2, 4}, {pf24bit, 3, 12}, {pf32bit, 3, 12}, {pfDevice, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        TBitmap b;
        b.SetPixelFormat(c.format);
        b.SetSize(c.width, 4);
        EXPECT_EQ(b.RowLength(), c.rowLength);
        auto* top = static_cast<uint8_t*>(b.ScanLine(0));
        auto* bottom = static_cast<uint8_t*>(b.ScanLine(3));
        EXPECT_EQ(top - bottom, 3 * c.rowLength); // row 0 is last in memory
    }
}

TEST(TBitmapRows, OutOfRangeRowRaises) {
    TBitmap b;
    b.SetSize(2, 2);
    // Rows run from 0 to Height-1, so row 2 of a two-row bitmap is out of range, as is row -1. A
    // negative size raises too.
    EXPECT_THROW(b.ScanLine(2), EInvalidGraphic);
    EXPECT_THROW(b.ScanLine(-1), EInvalidGraphic);
    EXPECT_THROW(b.SetSize(-1, 2), EInvalidGraphic);
}

// Byte i of row r holds 10*r+i+1, so each value shows which row and byte it came from. After the
// bitmap grows to 3x3, the first 6 bytes of the two old rows must keep their values, and the new
// row 2 starts at 0.
TEST(TBitmapResize, KeepsTopLeftPixels) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(2, 2);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 6; ++i)
            static_cast<uint8_t*>(b.ScanLine(r))[i] = static_cast<uint8_t>(10 * r + i + 1);
    b.SetSize(3, 3);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(r))[i], 10 * r + i + 1);
    EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(2))[0], 0);
    // Width 1 keeps only the first pixel of each row, bytes 0 to 2. Byte 2 of row 1 was written as
    // 10*1+2+1 = 13.
    b.SetWidth(1);
    EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(1))[2], 13);
}

TEST(TBitmapFormat, ConversionKeepsColoursThroughTheColourTable) {
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(2, 1);
    auto* row = static_cast<uint8_t*>(b.ScanLine(0));
    const uint8_t pixels[] = {0, 0, 255, 255, 255, 255}; // red, white (blue, green, red)
    std::copy(pixels, pixels + 6, row);
    b.SetPixelFormat(pf1bit);
    // In pf1bit the first pixel is the highest bit, so the mask 0xC0 takes pixels 0 and 1. The
    // value 0x40 means pixel 0 is 0 and pixel 1 is 1.
    EXPECT_EQ(static_cast<uint8_t*>(b.ScanLine(0))[0] & 0xC0, 0x40); // red -> black, white -> 1
    // Converting back to 32 bits reads the 1-bit pixels through the two-entry colour table: pixel
    // 0 becomes black in bytes 0 to 3 and pixel 1 becomes white in bytes 4 to 7.
    b.SetPixelFormat(pf32bit);
    row = static_cast<uint8_t*>(b.ScanLine(0));
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[4], 255);
    EXPECT_EQ(row[7], 0); // the fourth byte stays 0
}

TEST(TBitmapFormat, ColourTableSizesAndClippedUpdates) {
    TBitmap b;
    b.SetPixelFormat(pf8bit);
    EXPECT_EQ(b.ColorTable().size(), 256u);
    b.SetPixelFormat(pf4bit);
    EXPECT_EQ(b.ColorTable().size(), 16u);
    const TRGBQuad entries[4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {1, 1, 1, 0}};
    // The table has 16 entries, so writing 4 entries from index 14 fits only indices 14 and 15.
    // The call returns 2, the number of entries actually written.
    EXPECT_EQ(b.SetColorTable(14, entries, 4), 2);
    EXPECT_EQ(b.ColorTable()[15], entries[1]);
    b.SetPixelFormat(pf24bit);
    // A 24-bit format has no colour table, so the table is emptied.
    EXPECT_TRUE(b.ColorTable().empty());
}

} // namespace

namespace {

// A BMP file image of a bitmap.
std::vector<uint8_t> BmpOf(TBitmap& B) {
    TMemoryStream stream;
    B.SaveToStream(stream);
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    // Copies the whole saved stream, from its first byte to its size, so the result is the
    // complete file.
    return {p, p + stream.GetSize()};
}

void LoadBmp(TBitmap& B, const std::vector<uint8_t>& Bytes) {
    TMemoryStream stream;
    // Empty input writes nothing, so the load sees a zero-length stream.
    if (!Bytes.empty()) stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    // Rewinds after writing, since the load reads from the current position.
    stream.SetPosition(0);
    B.LoadFromStream(stream);
}

// Writes V in little-endian order, the byte order of BMP header fields.
void PutLong(std::vector<uint8_t>& B, size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        B[At + i] = static_cast<uint8_t>(V >> (8 * i));
}

TEST(TBitmapFile, EveryPixelFormatRoundTripsExactly) {
    for (const TPixelFormat format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        SCOPED_TRACE(static_cast<int>(format));
        TBitmap b, back;
        b.SetPixelFormat(format);
        b.SetSize(13, 5);
        for (int y = 0; y < 5; ++y) {
            auto* row = static_cast<uint8_t*>(b.ScanLine(y));
            // Filling the whole row length also writes the padding bytes.
            for (int i = 0; i < b.RowLength(); ++i)
                row[i] = static_cast<uint8_t>(i * 37 + y * 11);
        }
        LoadBmp(back, BmpOf(b));
        ASSERT_EQ(back.PixelFormat(), format);
        ASSERT_EQ(back.Width(), 13);
        ASSERT_EQ(back.Height(), 5);
        EXPECT_EQ(back.ColorTable().size(), b.ColorTable().size());
        // Only the bytes that hold pixels are compared, so the padding is left out. For pf4bit, 13
        // pixels take 52 bits, which is 7 of the 8 row bytes.
        const int used = (13 * PixelFormatBits(format) + 7) / 8;
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(std::memcmp(back.ScanLine(y), b.ScanLine(y), static_cast<size_t>(used)), 0)
                << y;
    }
}

TEST(TBitmapFile, DamagedFilesRaiseWithoutAllocating) {
    TBitmap good;
    good.SetPixelFormat(pf8bit);
    good.SetSize(8, 4);
    const std::vector<uint8_t> valid = BmpOf(good);
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"signature", valid});
    cases.back().Bytes[0] = 'X';
    // The pixel data is one byte short.
    cases.push_back({"pixels cut", {valid.begin(), valid.end() - 1}});
    cases.push_back({"huge size", valid});
    // Width and height, at offsets 18 and 22, are both set to the largest positive 32-bit value.
    PutLong(cases.back().Bytes, 18, 0x7FFFFFFF);
    PutLong(cases.back().Bytes, 22, 0x7FFFFFFF);
    cases.push_back({"zero width", valid});
    PutLong(cases.back().Bytes, 18, 0);
    cases.push_back({"too many colours", valid});
    // Offset 46 is the number of colours used; 257 is more than an 8-bit table can hold.
    PutLong(cases.back().Bytes, 46, 257);
    cases.push_back({"run-length", valid});
    // Offset 30 is the compression field; the value 1 selects 8-bit run-length encoding.
    PutLong(cases.back().Bytes, 30, 1);
    cases.push_back({"pixels beyond the end", valid});
    // Offset 10 is where the pixel data starts; this moves it far past the end of the file.
    PutLong(cases.back().Bytes, 10, 0x7FFFFFF0);
    cases.push_back({"header size", valid});
    // Offset 14 is the size of the info header.
    PutLong(cases.back().Bytes, 14, 0x10000);
    cases.push_back({"bit count", valid});
    // The bit count at offset 28 becomes 7, which is not a BMP depth.
    cases.back().Bytes[28] = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap b;
        EXPECT_THROW(LoadBmp(b, c.Bytes), Exception);
    }
}

// Every way of writing a bitmap's pixels gives it a new content stamp, at its size and format
// too, as its owner may have put another picture in it; reading them keeps the stamp.
TEST(TBitmapContentStamp, EveryWriteChangesItAndNoReadDoes) {
    TBitmap sameSize;
    sameSize.SetPixelFormat(pf8bit);
    sameSize.SetSize(8, 6);
    // This BMP has the same 8x6 pf8bit size and format as the bitmap under test, so loading it
    // changes neither size nor format, and only the stamp can show that the load happened.
    const std::vector<uint8_t> sameSizeBmp = BmpOf(sameSize);
    // TRGBQuad stores blue, green, red, then a reserved byte, so this entry is red.
    const TRGBQuad red = {0, 0, 255, 0};
    const struct {
        const char* Name;
        bool Writes;
        std::function<void(TBitmap& B, TBitmap& Screen)> Use;
    } uses[] = {
        {"a writable row", true,
         [](TBitmap& B, TBitmap&) { static_cast<uint8_t*>(B.ScanLine(2))[1] = 9; }},
        {"another pixel format", true, [](TBitmap& B, TBitmap&) { B.SetPixelFormat(pf24bit); }},
        {"a colour table entry", true, [&](TBitmap& B, TBitmap&) { B.SetColorTable(3, &red, 1); }},
        {"a BMP of its size and format loaded", true,
         [&](TBitmap& B, TBitmap&) { LoadBmp(B, sameSizeBmp); }},
        {"the bitmap's handle", true, [](TBitmap& B, TBitmap&) { B.Handle(); }},
        {"its canvas filled", true,
         [](TBitmap& B, TBitmap&) {
             B.Canvas()->FillRect(TRect{0, 0, 8, 6});
         }},
        {"a pixel set on its canvas", true,
         [](TBitmap& B, TBitmap&) { B.Canvas()->SetPixels(1, 1, clRed); }},
        {"its canvas's device context", true, [](TBitmap& B, TBitmap&) { B.Canvas()->Handle(); }},
        {"its canvas's selected device context", true,
         [](TBitmap& B, TBitmap&) { B.Canvas()->SelectedHandle(); }},
        {"a const row", false,
         [](TBitmap& B, TBitmap&) { EXPECT_NE(std::as_const(B).ScanLine(2), nullptr); }},
        {"its size and format set again", false,
         [](TBitmap& B, TBitmap&) {
             // Setting the size and format a bitmap already has does not count as a write.
             B.SetSize(8, 6);
             B.SetPixelFormat(pf8bit);
         }},
        {"saved", false, [](TBitmap& B, TBitmap&) { EXPECT_FALSE(BmpOf(B).empty()); }},
        {"drawn onto another canvas", false,
         [](TBitmap& B, TBitmap& Screen) {
             // Drawing the bitmap elsewhere only reads it. Screen changes, but only b's stamp is
             // checked.
             Screen.Canvas()->Draw(0, 0, &B);
             Screen.Canvas()->StretchDraw(TRect{0, 0, 16, 12}, &B);
             B.Draw(*Screen.Canvas(), TRect{0, 0, 8, 6});
         }},
        {"copied from its canvas", false,
         [](TBitmap& B, TBitmap& Screen) {
             // b's canvas is only the source of the copy here.
             Screen.Canvas()->CopyRect(TRect{0, 0, 4, 4}, B.Canvas(), TRect{0, 0, 4, 4});
             EXPECT_NE(B.Canvas()->SourceHandle(), nullptr);
         }},
        {"pixels and text measured on its canvas", false,
         [](TBitmap& B, TBitmap&) {
             // Pixels gives -1 only outside the bitmap, so (1,1) must read back a colour.
             EXPECT_NE(B.Canvas()->Pixels(1, 1), -1);
             EXPECT_NE(B.TransparentColor(), clDefault);
             B.Canvas()->TextExtent(u"text");
         }},
    };
    // Each use gets a fresh bitmap and screen, so stamps from one use never carry over to the
    // next.
    for (const auto& use : uses) {
        SCOPED_TRACE(use.Name);
        TBitmap b, screen;
        b.SetPixelFormat(pf8bit);
        b.SetSize(8, 6);
        screen.SetPixelFormat(pf24bit);
        screen.SetSize(16, 12);
        // A canvas made and drawn on before, so that a read finds its device context there.
        b.Canvas()->FillRect(TRect{0, 0, 1, 1});
        // The stamp is read after the preparatory fill, so that fill's own change is not counted.
        const uint64_t before = b.ContentStamp();
        use.Use(b, screen);
        // The stamp must change exactly when the use writes and stay the same when it only reads.
        EXPECT_EQ(b.ContentStamp() != before, use.Writes);
    }
}

} // namespace
