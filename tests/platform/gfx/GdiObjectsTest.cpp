// Device contexts and drawing objects: handle lifetimes, selection rules, DIB sections of every
// depth and row order, object descriptions, pixels and colour mapping, global memory blocks.
#include "GdiPictures.h"
#include "platform/gfx/GdiInternal.h"

#include "platform/gfx/GlobalMemory.h"

#include <cstring>

namespace {

using gdi_test::Surface;

// Each handle here is stale, foreign or of the wrong kind, and every call must report failure
// through its own failure value (false, null, zero or CLR_INVALID) instead of acting on it.
TEST(GdiHandles, DeletedOrForeignHandlesFailCleanly) {
    // The device context comes first: nothing may be allocated between the pen's deletion and
    // its use, or the new object could take the freed address (a reused handle refers to the new
    // object, as the system's handles do).
    HDC dc = CreateCompatibleDC(nullptr);
    HPEN pen = CreatePen(PS_SOLID, 1, 0);
    ASSERT_NE(pen, nullptr);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_FALSE(DeleteObject(pen)); // already gone
    // Selecting the freed pen returns null, not a previous object, so the context's selection is
    // left as it was.
    EXPECT_EQ(SelectObject(dc, pen), nullptr);
    int local = 0;
    // The address of a stack integer was never a handle, so selection, deletion and description
    // all refuse it.
    EXPECT_EQ(SelectObject(dc, &local), nullptr);
    EXPECT_FALSE(DeleteObject(&local));
    EXPECT_FALSE(DeleteObject(dc)); // a device context is not an object to delete
    EXPECT_EQ(GetObjectW(&local, 0, nullptr), 0);
    EXPECT_TRUE(DeleteDC(dc));
    // A context deleted once fails a second deletion, and drawing or reading through it afterwards
    // fails too.
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_FALSE(LineTo(dc, 1, 1));
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);
}

TEST(GdiHandles, SelectedObjectsCannotBeDeletedAndStockObjectsStay) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBRUSH brush = CreateSolidBrush(0x123456);
    HGDIOBJ previous = SelectObject(dc, brush);
    // A new memory context starts with the stock white brush selected, so the first selection
    // hands that brush back.
    EXPECT_EQ(previous, GetStockObject(WHITE_BRUSH));
    // Deletion is refused while the brush is selected. Putting the previous brush back returns the
    // one it displaced, and after that deletion succeeds.
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_EQ(SelectObject(dc, previous), brush);
    EXPECT_TRUE(DeleteObject(brush));
    // Deleting a stock object reports success but leaves it in place: the same pen is still
    // described below as a solid pen.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
    LOGPEN pen;
    EXPECT_EQ(GetObjectW(GetStockObject(BLACK_PEN), sizeof(pen), &pen), int32_t(sizeof(pen)));
    EXPECT_EQ(pen.lopnStyle, PS_SOLID);
    // 99 is outside the stock indices and yields null.
    EXPECT_EQ(GetStockObject(99), nullptr);
    DeleteDC(dc);
}

TEST(GdiHandles, ABitmapIsSelectedIntoOneDeviceContextAtATime) {
    Surface s(2, 2);
    HDC other = CreateCompatibleDC(nullptr);
    // The surface's bitmap is already selected into its own context, so a second context cannot
    // take it and it cannot be deleted.
    EXPECT_EQ(SelectObject(other, s.Bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(s.Bitmap));
    // A new memory device context holds a 1 x 1 monochrome bitmap, so compatible bitmaps made
    // from it are monochrome.
    HBITMAP mono = CreateCompatibleBitmap(other, 4, 4);
    BITMAP info;
    ASSERT_EQ(GetObjectW(mono, sizeof(info), &info), int32_t(sizeof(info)));
    EXPECT_EQ(info.bmBitsPixel, 1);
    // Made from the surface's context instead, the compatible bitmap takes that context's depth
    // rather than the monochrome default.
    HBITMAP colour = CreateCompatibleBitmap(s.Dc, 4, 4);
    ASSERT_EQ(GetObjectW(colour, sizeof(info), &info), int32_t(sizeof(info)));
    EXPECT_EQ(info.bmBitsPixel, 32);
    DeleteObject(mono);
    DeleteObject(colour);
    DeleteDC(other);
}

// Each case sets one pixel in a 5 x 3 section and checks the stride, the sign of the header height
// and where the pixel lands in memory.
TEST(GdiDibSection, RowOrderStrideAndDescription) {
    struct Case {
        uint16_t bits;
        bool topDown;
        int32_t stride;
    };
    // Strides are the 5-pixel row rounded up to four bytes: 5 bits make 1 byte, padded to 4; 20
    // bits make 3 bytes, padded to 4; 5 bytes pad to 8; 10 to 12; 15 to 16; 20 bytes stay 20.
    const Case cases[] = {{1, false, 4},   {4, false, 4},  {8, true, 8},
                          {16, false, 12}, {24, true, 16}, {32, false, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << (c.topDown ? " top-down" : " bottom-up"));
        Surface s(5, 3, c.bits, c.topDown, {{0, 0, 0, 0}, {255, 255, 255, 0}});
        ASSERT_NE(s.Bitmap, nullptr);
        DIBSECTION ds;
        ASSERT_EQ(GetObjectW(s.Bitmap, sizeof(ds), &ds), int32_t(sizeof(ds)));
        EXPECT_EQ(ds.dsBm.bmWidthBytes, c.stride);
        EXPECT_EQ(ds.dsBm.bmHeight, 3);
        EXPECT_EQ(ds.dsBm.bmBits, s.Bits);
        // The header keeps a negative height for top-down rows, while the bitmap description's
        // height stays positive.
        EXPECT_EQ(ds.dsBmih.biHeight, c.topDown ? -3 : 3);
        // Pixel (0, 0) is the top-left pixel: in the first row in memory top-down, in the last
        // bottom-up.
        SetPixel(s.Dc, 0, 0, 0xFFFFFF);
        const auto* bytes = static_cast<const uint8_t*>(s.Bits);
        // With 3 rows, the last row in memory starts 2 strides in.
        const uint8_t* top = c.topDown ? bytes : bytes + 2 * c.stride;
        EXPECT_NE(top[0], 0);
        // The count of nonzero bytes over all three rows must equal that of the top row alone, so
        // setting the pixel wrote nothing outside that row.
        const auto changed = 3 * c.stride - std::count(bytes, bytes + 3 * c.stride, 0);
        EXPECT_EQ(changed, top + c.stride - top - std::count(top, top + c.stride, 0));
    }
}

// Each header is invalid in one way. The call must return null and also clear the caller's bits
// pointer.
TEST(GdiDibSection, RefusesHeadersItCannotDraw) {
    struct Case {
        const char* what;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression;
    };
    // In the last case, 0x7FFFFFFF by 0x7FFFFFFF pixels at 4 bytes each is a size no memory can
    // hold, and the call must still return null.
    const Case cases[] = {{"zero width", 0, 4, 24, BI_RGB},
                          {"zero height", 4, 0, 24, BI_RGB},
                          {"unknown depth", 4, 4, 12, BI_RGB},
                          {"compressed", 4, 4, 8, 1},
                          {"bit fields of 24 bits", 4, 4, 24, BI_BITFIELDS},
                          {"rows beyond any memory", 0x7FFFFFFF, 0x7FFFFFFF, 32, BI_RGB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BITMAPINFO bmi{};
        bmi.bmiHeader.biWidth = c.width;
        bmi.bmiHeader.biHeight = c.height;
        bmi.bmiHeader.biBitCount = c.bits;
        bmi.bmiHeader.biCompression = c.compression;
        // The out pointer starts non-null, so the check below shows that the failure path writes
        // null into it.
        void* bits = &bmi;
        EXPECT_EQ(CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    // A null header is refused outright, and there is no bits pointer to fill.
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

// SetPixel returns the table colour it actually stored, and the section's bytes hold table
// indices.
TEST(GdiPixels, IndexedSurfacesTakeTheNearestTableColour) {
    const std::vector<TRGBQuad> table = {{0, 0, 0, 0}, {0, 0, 200, 0}, {255, 255, 255, 0}};
    Surface s(3, 1, 8, false, table);
    // (250, 10, 10) is 50² + 10² + 10² = 2700 from entry 1's red 200 and much farther from black
    // and white, so entry 1 is chosen.
    EXPECT_EQ(SetPixel(s.Dc, 0, 0, RGB(250, 10, 10)), COLORREF(RGB(200, 0, 0)));
    // Grey 90 is 3 × 90² = 24300 from black, 110² + 90² + 90² = 28300 from red 200 and 3 × 165² =
    // 81675 from white, so black wins and 0 is returned.
    EXPECT_EQ(SetPixel(s.Dc, 1, 0, RGB(90, 90, 90)), 0u);
    EXPECT_EQ(SetPixel(s.Dc, 2, 0, RGB(200, 200, 200)), COLORREF(0xFFFFFF));
    const auto* row = static_cast<const uint8_t*>(s.Bits);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 0);
    EXPECT_EQ(row[2], 2);
    // x = 3 is one past a 3-pixel row and x = -1 is before it, and both give CLR_INVALID.
    EXPECT_EQ(GetPixel(s.Dc, 3, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(s.Dc, -1, 0, 0), CLR_INVALID);
    TRGBQuad read[3];
    // Starting at entry 1 and asking for 5, only entries 1 and 2 exist, so 2 are copied.
    EXPECT_EQ(GetDIBColorTable(s.Dc, 1, 5, read), 2u);
    EXPECT_EQ(read[0], table[1]);
    const TRGBQuad green{0, 255, 0, 0};
    EXPECT_EQ(SetDIBColorTable(s.Dc, 1, 1, &green), 1u);
    // The pixel stores index 1, so rewriting that entry changes the colour read back without
    // touching the pixel's byte.
    EXPECT_EQ(GetPixel(s.Dc, 0, 0), COLORREF(RGB(0, 255, 0)));
}

TEST(GdiPixels, SixteenBitLayoutsRoundTripTheirBits) {
    Surface s(1, 1, 16);
    // Each channel keeps its top 5 bits (31, 16, 1). Reading back rebuilds 8 bits, and 16 returns
    // as 132, which matches repeating the top bits in the low ones: 128 | 4.
    EXPECT_EQ(SetPixel(s.Dc, 0, 0, RGB(255, 128, 8)), COLORREF(RGB(255, 132, 8)));
    // Red takes bits 10 to 14, green 5 to 9 and blue 0 to 4.
    EXPECT_EQ(*static_cast<const uint16_t*>(s.Bits), (31 << 10) | (16 << 5) | 1);
}

TEST(GdiPixels, DrawingWritesZeroIntoTheFourthByte) {
    Surface s(2, 1, 32);
    // The 0xAB fill over both 4-byte pixels makes any byte the draw leaves alone visible.
    std::memset(s.Bits, 0xAB, 8);
    SetPixel(s.Dc, 0, 0, RGB(1, 2, 3));
    const auto* bytes = static_cast<const uint8_t*>(s.Bits);
    // Bytes are stored blue, green, red, so RGB(1, 2, 3) lands as 3, 2, 1.
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(bytes[7], 0xAB); // the untouched pixel keeps its fourth byte
}

TEST(GdiDeviceContext, StateSettersReturnThePreviousValueAndRefuseBadValues) {
    HDC dc = CreateCompatibleDC(nullptr);
    // Each setter returns the old value. A fresh context starts at copy pen, opaque,
    // black-on-white stretching, alternate filling, a white background and black text.
    EXPECT_EQ(SetROP2(dc, R2_XORPEN), R2_COPYPEN);
    // 17 is past the last raster operation, so 0 comes back and the mode stays XOR, as GetROP2
    // shows.
    EXPECT_EQ(SetROP2(dc, 17), 0);
    EXPECT_EQ(GetROP2(dc), R2_XORPEN);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    // 3 is neither transparent nor opaque and is refused the same way.
    EXPECT_EQ(SetBkMode(dc, 3), 0);
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE);
    EXPECT_EQ(SetPolyFillMode(dc, WINDING), ALTERNATE);
    EXPECT_EQ(SetBkColor(dc, 0x123456), 0xFFFFFFu);
    EXPECT_EQ(SetTextColor(dc, 0x654321), 0u);
    TPoint previous;
    MoveToEx(dc, 5, 6, &previous);
    // The second move reports the point set by the first.
    MoveToEx(dc, 7, 8, &previous);
    EXPECT_EQ(previous, (TPoint{5, 6}));
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_GT(GetDeviceCaps(dc, HORZRES), 0);
    // With no context, every capability reads 0.
    EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 0);
    DeleteDC(dc);
}

TEST(GdiObjects, DescriptionsOfPensBrushesAndFonts) {
    HPEN pen = CreatePen(PS_DOT, 3, 0x0000FF);
    LOGPEN lp;
    // A 2-byte buffer cannot hold a LOGPEN, so 0 comes back.
    EXPECT_EQ(GetObjectW(pen, 2, &lp), 0); // buffer too small
    ASSERT_EQ(GetObjectW(pen, sizeof(lp), &lp), int32_t(sizeof(lp)));
    EXPECT_EQ(lp.lopnStyle, PS_DOT);
    EXPECT_EQ(lp.lopnWidth.X, 3);
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, 0xFF);
    LOGBRUSH lb;
    ASSERT_EQ(GetObjectW(hatch, sizeof(lb), &lb), int32_t(sizeof(lb)));
    EXPECT_EQ(lb.lbStyle, BS_HATCHED);
    EXPECT_EQ(lb.lbHatch, uintptr_t(HS_CROSS));
    // Style 6 is past the last hatch style, so no brush is made.
    EXPECT_EQ(CreateHatchBrush(6, 0), nullptr);
    LOGFONTW in;
    in.lfHeight = -13;
    // Six characters copy the terminator as well, since u"Arial" has five.
    std::char_traits<char16_t>::copy(in.lfFaceName, u"Arial", 6);
    HFONT font = CreateFontIndirectW(&in);
    LOGFONTW out;
    ASSERT_EQ(GetObjectW(font, sizeof(out), &out), int32_t(sizeof(out)));
    EXPECT_EQ(out.lfHeight, -13);
    EXPECT_EQ(std::u16string(out.lfFaceName), u"Arial");
    // None of the three is selected anywhere, so each deletion succeeds.
    for (HGDIOBJ object : {HGDIOBJ(pen), HGDIOBJ(hatch), HGDIOBJ(font)})
        EXPECT_TRUE(DeleteObject(object));
}

TEST(GlobalMemory, BlocksLockUnlockAndFree) {
    // GHND asks for a moveable, zero-filled block, which the count of 10 zero bytes checks.
    HGLOBAL block = GlobalAlloc(GHND, 10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 10u);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::count(bytes, bytes + 10, 0), 10);
    // A second lock returns the same address. The first unlock reports true because one lock is
    // still held; the second reports false as the count reaches zero.
    EXPECT_EQ(GlobalLock(block), bytes);
    EXPECT_TRUE(GlobalUnlock(block));
    EXPECT_FALSE(GlobalUnlock(block));
    // GlobalFree returns null on success and hands the handle back on failure, so a double free
    // shows in the return value.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block); // a second free fails
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    // 1 << 50 bytes cannot be allocated, and the failure is reported as null.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, size_t{1} << 50), nullptr);
}

} // namespace
