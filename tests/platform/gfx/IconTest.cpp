// Icon handles and GetDIBits: a monochrome icon's two halves, the bitmaps GetIconInfo hands out,
// rows read back in either order and depth, handles that are not icons, and the icon graphic's
// files against ImageMagick.
#include "platform/gfx/Icon.h"

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"
#include "platform/rtl/SysUtils.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A 32-bit bottom-up DIB section of Width x Height whose pixel i (in storage order) is Pixel(i).
template <class PixelFn> HBITMAP ColourSection(int32_t Width, int32_t Height, PixelFn Pixel) {
    BITMAPINFO info{};
    info.bmiHeader.biWidth = Width;
    info.bmiHeader.biHeight = Height;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* p = static_cast<uint32_t*>(bits);
    for (int32_t i = 0; bitmap != nullptr && i < Width * Height; ++i)
        p[i] = Pixel(i);
    return bitmap;
}

struct TDib {
    BITMAPINFOHEADER Header;
    TRGBQuad Table[2];
};

TEST(Icons, AMonochromeIconKeepsItsTwoHalves) {
    // 3 x 2: AND rows 101, 000 over XOR rows 011, 110 (device rows from the top, 16-bit padded).
    const uint8_t rows[8] = {0xA0, 0, 0x00, 0, 0x60, 0, 0xC0, 0};
    HBITMAP mask = CreateBitmap(3, 4, 1, 1, rows);
    ICONINFO info;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    ASSERT_NE(icon, nullptr);
    ICONINFO out;
    ASSERT_TRUE(GetIconInfo(icon, &out));
    // The colour half as 32-bit rows from the top (negative height), the mask as 1-bit rows.
    TDib colour{};
    colour.Header.biBitCount = 32;
    colour.Header.biHeight = -1;
    uint32_t pixels[6] = {};
    EXPECT_EQ(GetDIBits(nullptr, out.hbmColor, 0, 2, pixels, reinterpret_cast<BITMAPINFO*>(&colour),
                        DIB_RGB_COLORS),
              2);
    EXPECT_EQ(colour.Header.biWidth, 3);
    EXPECT_EQ(colour.Header.biHeight, -2);
    const uint32_t expected[6] = {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0};
    EXPECT_EQ(std::memcmp(pixels, expected, sizeof(pixels)), 0);
    TDib andRows{};
    andRows.Header.biBitCount = 1;
    andRows.Header.biHeight = 2;
    uint32_t bits[2] = {};
    EXPECT_EQ(GetDIBits(nullptr, out.hbmMask, 0, 2, bits, reinterpret_cast<BITMAPINFO*>(&andRows),
                        DIB_RGB_COLORS),
              2);
    EXPECT_EQ(andRows.Header.biSizeImage, 8u);
    EXPECT_EQ(bits[0], 0u);    // the bottom row first
    EXPECT_EQ(bits[1], 0xA0u); // 101
    EXPECT_EQ(andRows.Table[1].rgbRed, 255);
    EXPECT_TRUE(DeleteObject(out.hbmColor));
    EXPECT_TRUE(DeleteObject(out.hbmMask));
    EXPECT_TRUE(DestroyIcon(icon));
}

TEST(Icons, ColourPixelsKeepTheirFourthByte) {
    HBITMAP colour = ColourSection(2, 2, [](int32_t i) { return 0x11223344u * (i + 1); });
    HBITMAP mask = CreateBitmap(2, 2, 1, 1, nullptr);
    ICONINFO info;
    info.hbmColor = colour;
    info.hbmMask = mask;
    info.xHotspot = 1;
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);
    ICONINFO out;
    ASSERT_TRUE(GetIconInfo(icon, &out));
    EXPECT_EQ(out.xHotspot, 1u);
    TDib dib{};
    dib.Header.biBitCount = 32;
    dib.Header.biHeight = 2;
    uint32_t pixels[4] = {};
    GetDIBits(nullptr, out.hbmColor, 0, 2, pixels, reinterpret_cast<BITMAPINFO*>(&dib),
              DIB_RGB_COLORS);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(pixels[i], 0x11223344u * (i + 1));
    // 24-bit rows drop the fourth byte.
    dib.Header.biBitCount = 24;
    uint8_t rows[16] = {};
    EXPECT_EQ(
        GetDIBits(nullptr, colour, 1, 1, rows, reinterpret_cast<BITMAPINFO*>(&dib), DIB_RGB_COLORS),
        1);
    EXPECT_EQ(rows[0], 0x44u * 3 & 0xFF);
    EXPECT_EQ(dib.Header.biSizeImage, 16u);
    for (HGDIOBJ object :
         {HGDIOBJ(colour), HGDIOBJ(mask), HGDIOBJ(out.hbmColor), HGDIOBJ(out.hbmMask)})
        EXPECT_TRUE(DeleteObject(object));
    EXPECT_TRUE(DestroyIcon(icon));
}

TEST(Icons, HandlesThatAreNotIconsFail) {
    int local = 0;
    ICONINFO info;
    EXPECT_FALSE(GetIconInfo(nullptr, &info));
    EXPECT_FALSE(GetIconInfo(reinterpret_cast<HICON>(&local), &info));
    EXPECT_FALSE(DestroyIcon(nullptr));
    EXPECT_EQ(CreateIconIndirect(&info), nullptr); // no mask
    HBITMAP colour = ColourSection(4, 4, [](int32_t) { return 0u; });
    HBITMAP small = CreateBitmap(2, 2, 1, 1, nullptr);
    info.hbmColor = colour;
    info.hbmMask = small;
    EXPECT_EQ(CreateIconIndirect(&info), nullptr); // a mask smaller than the picture
    TDib dib{};
    dib.Header.biBitCount = 2; // no such DIB depth
    uint32_t pixels[16];
    EXPECT_EQ(GetDIBits(nullptr, colour, 0, 4, pixels, reinterpret_cast<BITMAPINFO*>(&dib),
                        DIB_RGB_COLORS),
              0);
    DeleteObject(colour);
    DeleteObject(small);
}

} // namespace

TEST(Icons, IconFilesReadDrawAndWriteBack) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert is missing");
    ScratchFolder folder;
    const std::string original = folder.File("original.ico");
    std::string output;
    // Red with a blue pixel at (1, 1) and a transparent one at (4, 2).
    ASSERT_TRUE(RunTool("convert -size 5x3 xc:red -alpha set -fill blue -draw 'point 1,1' "
                        "-fill 'rgba(0,0,0,0)' -draw 'color 4,2 point' '" +
                            original + "'",
                        output));
    TIcon icon;
    icon.LoadFromFile(StrFromUtf8(original));
    ASSERT_EQ(icon.Width(), 5);
    ASSERT_EQ(icon.Height(), 3);

    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(10, 6);
    canvas.Canvas()->Brush()->SetColor(clWhite);
    canvas.Canvas()->FillRect(Rect(0, 0, 10, 6));
    icon.Draw(*canvas.Canvas(), Rect(0, 0, 10, 6));
    EXPECT_EQ(canvas.Canvas()->Pixels(0, 0), clRed);
    EXPECT_EQ(canvas.Canvas()->Pixels(3, 3), clBlue);
    EXPECT_EQ(canvas.Canvas()->Pixels(9, 5), clWhite);

    const std::string saved = folder.File("saved.ico");
    icon.SaveToFile(StrFromUtf8(saved));
    std::string before, after;
    ASSERT_TRUE(RunTool("convert '" + original + "' -depth 8 rgba:-", before));
    ASSERT_TRUE(RunTool("convert '" + saved + "' -depth 8 rgba:-", after));
    EXPECT_EQ(after, before);

    // Cut anywhere, the file is refused and the icon left empty.
    const std::vector<uint8_t> bytes = folder.Read("original.ico");
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        folder.Write("cut.ico", std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
        EXPECT_THROW(icon.LoadFromFile(StrFromUtf8(folder.File("cut.ico"))), EInvalidGraphic);
        EXPECT_EQ(icon.Handle(), nullptr);
        EXPECT_EQ(icon.Width(), 0);
    }
}
