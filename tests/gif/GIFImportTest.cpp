// Frames made from graphics: bitmaps of every depth (indices, colour tables, the 24-bit table in
// order of appearance, overflow), transparency from a bitmap's colour, an icon's mask and a
// metafile's background, and copies of frames.
#include "gif/GIFImport.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Icon.h"
#include "platform/gfx/Metafile.h"
#include "platform/gfx/Picture.h"
#include "platform/rtl/StringList.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace gif_test;

namespace {

// Copies the frame's whole index buffer, from Data() for DataSize() bytes, so two frames' pixels
// compare with one ==.
std::vector<uint8_t> Pixels(TGIFSubImage& Frame) {
    return std::vector<uint8_t>(Frame.Data(), Frame.Data() + Frame.DataSize());
}

// Converts each entry through Rgb in index order, so a whole table compares as one vector, and an
// index into the vector is the frame's pixel index.
std::vector<uint32_t> Table(const TGIFColorMap& Map) {
    std::vector<uint32_t> table;
    for (int32_t i = 0; i < Map.Count(); ++i)
        table.push_back(Rgb(Map.Data()[i]));
    return table;
}

// A 24-bit bitmap of one row per string of 0xRRGGBB colours.
void Fill24(TBitmap& Bitmap, const std::vector<std::vector<uint32_t>>& Rows) {
    // The format is set before the size, so the scanlines are three bytes per pixel. The width
    // comes from the first row: every row must be as long, and Rows must not be empty.
    Bitmap.SetPixelFormat(pf24bit);
    Bitmap.SetSize(static_cast<int32_t>(Rows[0].size()), static_cast<int32_t>(Rows.size()));
    for (size_t y = 0; y < Rows.size(); ++y) {
        auto* row = static_cast<uint8_t*>(Bitmap.ScanLine(static_cast<int32_t>(y)));
        for (size_t x = 0; x < Rows[y].size(); ++x) {
            // Bytes go blue, green, red: 0xFF0000 is stored as 0x00, 0x00, 0xFF.
            row[3 * x] = static_cast<uint8_t>(Rows[y][x]);
            row[3 * x + 1] = static_cast<uint8_t>(Rows[y][x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(Rows[y][x] >> 16);
        }
    }
}

// The colour a frame shows at (X, Y) as 0xRRGGBB.
uint32_t ColorAt(TGIFSubImage& Frame, int32_t X, int32_t Y) {
    // Uses the active map, whichever of the local and the global table the frame draws with, so
    // the result is the colour shown and not just the index.
    return Rgb(Frame.GetActiveColorMap().Data()[Frame.GetPixel(X, Y)]);
}

// Gives -1 both when the frame has no graphic control extension and when it has one with the
// transparent flag off.
int32_t TransparentIndex(TGIFSubImage& Frame) {
    const TGIFGraphicControlExtension* control = Frame.GraphicControlExtension();
    return control != nullptr && control->GetTransparent() ? control->GetTransparentColorIndex()
                                                           : -1;
}

// Little-endian, low byte first: 0xCDD7 becomes D7 then CD.
void PutWord(std::string& Out, uint16_t Value) {
    Out += static_cast<char>(Value & 0xFF);
    Out += static_cast<char>(Value >> 8);
}

// The low word goes first, so the 32-bit value is little-endian too.
void PutLong(std::string& Out, uint32_t Value) {
    PutWord(Out, static_cast<uint16_t>(Value));
    PutWord(Out, static_cast<uint16_t>(Value >> 16));
}

// A placeable Windows metafile of 12 x 12 pixels that fills (4, 4)-(8, 8) red with no outline.
std::string RedSquareMetafile() {
    std::string records;
    // A record's size counts its words: the two of the size, the function, the parameters.
    const auto record = [&](std::initializer_list<uint16_t> FunctionAndParameters) {
        // Rectangle's five words of function and parameters give it a size of 7.
        PutLong(records, static_cast<uint32_t>(FunctionAndParameters.size() + 2));
        for (uint16_t w : FunctionAndParameters)
            PutWord(records, w);
    };
    record({0x02FC, 0 /* BS_SOLID */, 0x00FF, 0x0000, 0}); // CreateBrushIndirect, red
    record({0x012D, 0});                                   // SelectObject
    record({0x02FA, 5 /* PS_NULL */, 0, 0, 0, 0});         // CreatePenIndirect
    record({0x012D, 1});                                   // SelectObject
    record({0x041B, 8, 8, 4, 4});                          // Rectangle: bottom, right, top, left
    record({0x0000});                                      // end of file
    // The placeable header: key, handle, box, units per inch, reserved, checksum of its words.
    const uint16_t placeable[10] = {0xCDD7, 0x9AC6, 0, 0, 0, 12, 12, 96, 0, 0};
    std::string file;
    uint16_t checksum = 0;
    // The checksum is the XOR of the ten words before it, so it is computed as they are written.
    for (uint16_t w : placeable) {
        PutWord(file, w);
        checksum ^= w;
    }
    // The header proper follows the checksum word, and its first three words are the ones written
    // in the loop below.
    PutWord(file, checksum);
    for (uint16_t w : {uint16_t{1}, uint16_t{9}, uint16_t{0x0300}})
        PutWord(file, w);
    // The file size is in words: the 18 bytes of this header plus all the records.
    PutLong(file, static_cast<uint32_t>((18 + records.size()) / 2));
    // Next come the object count, which is two for the brush and the pen, and the largest record
    // in words, which is CreatePenIndirect's six words plus its two-word size.
    PutWord(file, 2);
    PutLong(file, 8);
    PutWord(file, 0);
    // The placeable header and the metafile header come first, then the records.
    return file + records;
}

} // namespace

TEST(GIFImport, IndexedBitmapsKeepTheirIndicesAndTable) {
    struct TCase {
        TPixelFormat Format;
        int32_t Width;
        std::vector<uint8_t> Row; // the packed source row
        std::vector<uint8_t> Indices;
    };
    // The 4-bit row takes the high nibble first, so 0x5A gives 5 then 10, and the third pixel is
    // the high nibble of 0xF0.
    const TCase cases[] = {
        {pf8bit, 4, {7, 0, 255, 7}, {7, 0, 255, 7}},
        {pf4bit, 3, {0x5A, 0xF0}, {5, 10, 15}},
        // Width 10: bits are taken most significant first, into the second byte.
        {pf1bit, 10, {0xA1, 0x40}, {1, 0, 1, 0, 0, 0, 0, 1, 0, 1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Width);
        TBitmap bitmap;
        bitmap.SetPixelFormat(c.Format);
        bitmap.SetSize(c.Width, 3);
        // The table is as long as the bitmap's own table for its depth. Entry i has blue i, green
        // 255 - i and red 9, so every entry is distinct and a moved entry shows.
        std::vector<TRGBQuad> colors(bitmap.ColorTable().size());
        for (size_t i = 0; i < colors.size(); ++i)
            colors[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 9, 0};
        bitmap.SetColorTable(0, colors.data(), static_cast<int32_t>(colors.size()));
        // Every row gets the same packed bytes, so the expected indices are one row repeated three
        // times.
        for (int32_t y = 0; y < 3; ++y)
            std::memcpy(bitmap.ScanLine(y), c.Row.data(), c.Row.size());

        TGIFImage image;
        TGIFSubImage frame(&image);
        // Assigning a bitmap sizes the frame, and through it the image, as the checks below show.
        frame.Assign(&bitmap);
        ASSERT_EQ(frame.Width(), c.Width);
        ASSERT_EQ(frame.Height(), 3);
        EXPECT_EQ(image.Width(), c.Width);
        std::vector<uint8_t> expected;
        for (int32_t y = 0; y < 3; ++y)
            expected.insert(expected.end(), c.Indices.begin(), c.Indices.end());
        EXPECT_EQ(Pixels(frame), expected);
        ASSERT_EQ(frame.ColorMap().Count(), static_cast<int32_t>(colors.size()));
        for (size_t i = 0; i < colors.size(); ++i)
            EXPECT_EQ(Rgb(frame.ColorMap().Data()[i]), uint32_t{9} << 16 | (255 - i) % 256 << 8 | i)
                << i;
        // The bitmap was never made transparent, so no transparent index may appear.
        EXPECT_EQ(TransparentIndex(frame), -1);
    }
}

TEST(GIFImport, TrueColorTableFollowsTheFirstAppearance) {
    TGIFImage image;
    // rmNone makes a true-colour import list the exact colours instead of reducing them.
    image.ReductionMethod = rmNone;
    TGIFSubImage frame(&image);
    TBitmap bitmap;
    // 32-bit pixels are read as 24-bit ones.
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        // The fill is always written as 24 bits and then converted, so the 32-bit pass holds the
        // same colours.
        Fill24(bitmap, {{0xFF0000, 0xFF0000, 0x0000FF}});
        bitmap.SetPixelFormat(format);
        frame.Assign(&bitmap);
        // Red comes first and takes entry 0, the repeated red reuses it, and blue takes entry 1.
        EXPECT_EQ(Table(frame.ColorMap()), (std::vector<uint32_t>{0xFF0000, 0x0000FF})) << format;
        EXPECT_EQ(Pixels(frame), (std::vector<uint8_t>{0, 0, 1})) << format;
    }

    // More colours than the ring holds, coming back after they left it.
    std::vector<uint32_t> row;
    // 7 and 12 share no factor, so (i * 7) % 12 runs through all twelve values before repeating,
    // and multiplying by 0x010203 keeps the twelve colours distinct.
    for (int32_t i = 0; i < 40; ++i)
        row.push_back(static_cast<uint32_t>((i * 7) % 12) * 0x010203);
    Fill24(bitmap, {row, row});
    frame.Assign(&bitmap);
    ASSERT_EQ(frame.ColorMap().Count(), 12);
    // Every pixel of both rows has to map back to its own colour, including those of colours that
    // have come back after leaving the ring.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 40; ++x)
            ASSERT_EQ(ColorAt(frame, x, y), row[x]) << x;
}

TEST(GIFImport, MoreThan256ColorsOverflowUnlessReduced) {
    std::vector<uint32_t> row;
    // i * 0x000101 is distinct for each i, so the row holds 300 different colours.
    for (uint32_t i = 0; i < 300; ++i)
        row.push_back(i * 0x000101 + 0x100000);
    TBitmap bitmap;
    Fill24(bitmap, {row});
    TGIFImage image;
    image.ReductionMethod = rmNone;
    std::vector<TProgressStage> stages;
    std::vector<uint8_t> percents;
    // Only the "Converting..." messages are recorded, so the last entry is the conversion's final
    // report.
    image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const String& Msg) {
        if (Msg != u"Converting...") return;
        stages.push_back(Stage);
        percents.push_back(Percent);
    };
    TGIFSubImage frame(&image);
    // With rmNone and more than 256 colours the import has to throw instead of building a table.
    try {
        frame.Assign(&bitmap);
        FAIL() << "no overflow";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), u"Color table overflow");
    }
    // Even when it fails, the conversion reports psEnding, with 0 percent.
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back(), psEnding);
    EXPECT_EQ(percents.back(), 0);

    // The same bitmap reduced with rmNetscape fits in one table, and its conversion ends at 100
    // percent.
    image.ReductionMethod = rmNetscape;
    frame.Assign(&bitmap);
    EXPECT_LE(frame.ColorMap().Count(), 256);
    EXPECT_EQ(frame.Width(), 300);
    EXPECT_EQ(percents.back(), 100);
}

TEST(GIFImport, TransparentBitmapMarksItsColor) {
    TBitmap bitmap;
    // Green appears at (0, 0), (2, 0) and (1, 1), and those are exactly the pixels checked for the
    // transparent index.
    Fill24(bitmap, {{0x00FF00, 0xFF0000, 0x00FF00}, {0x0000FF, 0x00FF00, 0xFF0000}});
    bitmap.SetTransparentColor(0x00FF00 /* TColor green */);
    bitmap.SetTransparent(true);
    TGIFImage image;
    image.ReductionMethod = rmNone;
    TGIFSubImage frame(&image);
    frame.Assign(&bitmap);
    const int32_t transparent = TransparentIndex(frame);
    ASSERT_GE(transparent, 0);
    EXPECT_TRUE(frame.Transparent());
    const uint8_t t = static_cast<uint8_t>(transparent);
    EXPECT_EQ(frame.GetPixel(0, 0), t);
    EXPECT_EQ(frame.GetPixel(2, 0), t);
    EXPECT_EQ(frame.GetPixel(1, 1), t);
    EXPECT_EQ(ColorAt(frame, 1, 0), 0xFF0000u);
    EXPECT_EQ(ColorAt(frame, 0, 1), 0x0000FFu);
    EXPECT_EQ(ColorAt(frame, 2, 1), 0xFF0000u);
    // The transparent entry itself holds black.
    EXPECT_EQ(Table(frame.ColorMap())[transparent], 0u);

    // 256 colours in use leave no room for a transparent entry.
    std::vector<uint32_t> row;
    // 256 grey levels fill every slot, and 0x808080 is one of them. The transparent flag set above
    // still holds.
    for (uint32_t i = 0; i < 256; ++i)
        row.push_back(i * 0x010101);
    Fill24(bitmap, {row});
    bitmap.SetTransparentColor(0x808080);
    frame.Assign(&bitmap);
    EXPECT_EQ(frame.ColorMap().Count(), 256);
    EXPECT_EQ(TransparentIndex(frame), -1);
    // No graphic control extension is added at all, not even one with the flag off.
    EXPECT_EQ(frame.Extensions().GetCount(), 0);
}

// A frame made from a bitmap only reads it, whatever way the import takes (the indices copied,
// the true colours listed or reduced, a converted copy, the transparent colour's mask): the
// bitmap's content stamp stays, so a component wrapping it sees no new picture.
TEST(GIFImport, ABitmapReadIntoAFrameKeepsItsContentStamp) {
    const struct {
        const char* Name;
        TPixelFormat Format;
        TColorReduction Reduction;
        bool Transparent;
    } cases[] = {
        {"8-bit indices", pf8bit, rmNetscape, false},
        {"24-bit colours listed", pf24bit, rmNone, false},
        {"24-bit reduced to the web palette", pf24bit, rmNetscape, false},
        {"24-bit quantized", pf24bit, rmQuantize, false},
        {"24-bit quantized for the system palette", pf24bit, rmQuantizeWindows, false},
        {"24-bit with a transparent colour", pf24bit, rmNone, true},
        {"32-bit reduced through a copy", pf32bit, rmNetscape, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap bitmap;
        // The six pixels use four colours, one of them (0x123456) with no channel at 0 or 255.
        Fill24(bitmap, {{0x00FF00, 0xFF0000, 0x0000FF}, {0x0000FF, 0x00FF00, 0x123456}});
        bitmap.SetPixelFormat(c.Format);
        if (c.Transparent) {
            bitmap.SetTransparentColor(0x00FF00);
            bitmap.SetTransparent(true);
        }
        // The stamp is taken after all the setup, so only the import itself could change it.
        const uint64_t stamp = bitmap.ContentStamp();
        TGIFImage image;
        image.ReductionMethod = c.Reduction;
        // The import goes through the whole image, which creates the single frame checked next.
        image.Assign(&bitmap);
        ASSERT_EQ(image.Images().GetCount(), 1);
        EXPECT_EQ(image.Width(), 3);
        EXPECT_EQ(bitmap.ContentStamp(), stamp);
    }
}

TEST(GIFImport, IconMaskBecomesTheTransparentIndex) {
    // 4 x 2: the right half is masked; the colour pixels there are black, as icons keep them.
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = 4;
    // A negative height makes the DIB top-down, so pixels[0] is the top-left pixel.
    header.bmiHeader.biHeight = -2;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(colour, nullptr);
    // The two right columns of both rows are zero, matching the masked half.
    const uint32_t pixels[8] = {0x0000FF, 0x00FF00, 0, 0, 0xFF0000, 0x0000FF, 0, 0};
    std::memcpy(bits, pixels, sizeof pixels);
    const uint8_t maskRows[4] = {0x30, 0, 0x30, 0}; // 16-bit rows, top first
    // Bits are read from the most significant one: 0x30 is 0011 0000, which sets the mask for x =
    // 2 and 3, and each row is padded to two bytes.
    HBITMAP mask = CreateBitmap(4, 2, 1, 1, maskRows);
    ICONINFO info;
    info.hbmColor = colour;
    info.hbmMask = mask;
    TIcon icon;
    // The icon is built from the two bitmaps, and they are deleted before the icon is used.
    icon.SetHandle(CreateIconIndirect(&info));
    DeleteObject(colour);
    DeleteObject(mask);
    ASSERT_EQ(icon.Width(), 4);

    TGIFImage image;
    image.ReductionMethod = rmNone;
    TGIFSubImage frame(&image);
    frame.Assign(&icon);
    ASSERT_EQ(frame.Width(), 4);
    const int32_t transparent = TransparentIndex(frame);
    ASSERT_GE(transparent, 0);
    // Every masked pixel must carry the transparent index, even though its colour pixel is black.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 2; x < 4; ++x)
            EXPECT_EQ(frame.GetPixel(x, y), transparent) << x << y;
    // The DIB's pixels are 0x00RRGGBB.
    EXPECT_EQ(ColorAt(frame, 0, 0), 0x0000FFu);
    EXPECT_EQ(ColorAt(frame, 1, 0), 0x00FF00u);
    EXPECT_EQ(ColorAt(frame, 0, 1), 0xFF0000u);
    EXPECT_EQ(ColorAt(frame, 1, 1), 0x0000FFu);
}

TEST(GIFImport, MetafileBackgroundBecomesTransparent) {
    TMetafile metafile;
    TMemoryStream stream;
    const std::string bytes = RedSquareMetafile();
    // The bytes are written into a stream and then rewound, because the load reads from the
    // current position.
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    metafile.LoadFromStream(stream);
    // The width of 12 comes from the placeable header's box.
    ASSERT_EQ(metafile.Width(), 12);

    TGIFImage image;
    image.ReductionMethod = rmNone;
    TGIFSubImage frame(&image);
    frame.Assign(&metafile);
    ASSERT_EQ(frame.Width(), 12);
    const int32_t transparent = TransparentIndex(frame);
    ASSERT_GE(transparent, 0);
    // (5, 5) lies inside the square from 4 to 8.
    EXPECT_EQ(ColorAt(frame, 5, 5), 0xFF0000u);
    // Each of these points lies outside the square: two corners, one point below-left and one to
    // the right, so all of them are background.
    for (const auto& [x, y] : {std::pair{0, 0}, {11, 11}, {2, 9}, {10, 5}})
        EXPECT_EQ(frame.GetPixel(x, y), transparent) << x << "," << y;
}

TEST(GIFImport, FrameCopiesOwnTheirExtensions) {
    TGIFImage image;
    TGIFSubImage source(&image);
    // A 3 x 2 frame, matching the six indices written next, which run 0, 1, 2, 0, 1, 2.
    source.DoSetBounds(1, 2, 3, 2);
    for (int32_t i = 0; i < 6; ++i)
        source.Data()[i] = static_cast<uint8_t>(i % 3);
    source.ColorMap().Add(clRed);
    source.ColorMap().Add(clLime);
    source.ColorMap().Add(clBlue);
    // The extension is made for the source and its ownership moves into the source's list.
    auto control = std::make_unique<TGIFGraphicControlExtension>(&source);
    control->SetTransparent(true);
    control->SetTransparentColorIndex(2);
    control->SetDelay(7);
    source.Extensions().Add(std::move(control));

    TGIFSubImage copy(&image);
    copy.Assign(&source);
    EXPECT_EQ(copy.GetBoundsRect(), source.GetBoundsRect());
    EXPECT_EQ(Pixels(copy), Pixels(source));
    EXPECT_EQ(Table(copy.ColorMap()), Table(source.ColorMap()));
    ASSERT_EQ(copy.Extensions().GetCount(), 1);
    ASSERT_NE(copy.GraphicControlExtension(), nullptr);
    // The copy holds its own extension, not a pointer to the source's.
    EXPECT_NE(copy.GraphicControlExtension(), source.GraphicControlExtension());
    // The copy's lookup finds the extension in the copy's own list.
    EXPECT_EQ(copy.GraphicControlExtension(), copy.Extensions().GetExtension(0));
    EXPECT_EQ(copy.GraphicControlExtension()->GetDelay(), 7);
    EXPECT_EQ(TransparentIndex(copy), 2);
    EXPECT_TRUE(copy.Transparent());

    // A frame of extensions only copies as an empty frame without them.
    TGIFSubImage extensionsOnly(&image);
    // The comment extension belongs to the frame that has no image data.
    extensionsOnly.Extensions().Add(std::make_unique<TGIFCommentExtension>(&extensionsOnly));
    copy.Assign(&extensionsOnly);
    EXPECT_TRUE(copy.GetEmpty());
    EXPECT_EQ(copy.Extensions().GetCount(), 0);
    EXPECT_EQ(copy.GraphicControlExtension(), nullptr);
}

TEST(GIFImport, PicturesGiveTheirGraphicAndOtherObjectsAreRefused) {
    TPicture picture;
    // Fills the picture's own bitmap, so the picture holds a bitmap graphic.
    Fill24(*picture.Bitmap(), {{0x123456, 0x654321}});
    TGIFImage image;
    image.ReductionMethod = rmNone;
    TGIFSubImage frame(&image);
    frame.Assign(&picture);
    EXPECT_EQ(Table(frame.ColorMap()), (std::vector<uint32_t>{0x123456, 0x654321}));
    TBitmap rendered;
    // Renders the frame back into a bitmap of the same width.
    frame.AssignTo(&rendered);
    ASSERT_EQ(rendered.Width(), 2);
    // TColor keeps red in the low byte, so 0x654321 reads back as 0x214365.
    EXPECT_EQ(rendered.Canvas()->Pixels(1, 0), TColor{0x214365});
    // A null bitmap drops the frame's bitmap.
    frame.SetBitmap(nullptr);
    EXPECT_FALSE(frame.GetHasBitmap());
    // Setting the rendered bitmap imports it again, and pixel (0, 0) returns to 0x123456.
    frame.SetBitmap(&rendered);
    EXPECT_EQ(Table(frame.ColorMap())[frame.GetPixel(0, 0)], 0x123456u);
    // Assigning null empties the frame instead of throwing.
    frame.Assign(nullptr);
    EXPECT_TRUE(frame.GetEmpty());
    TStringList notAGraphic;
    // An object that is not a graphic is refused with EConvertError, both as a source and as a
    // target.
    EXPECT_THROW(frame.Assign(&notAGraphic), EConvertError);
    EXPECT_THROW(frame.AssignTo(&notAGraphic), EConvertError);
}
