// The icon and cursor readers against icoutils: every entry of icons and cursors icotool and
// ImageMagick make reads as "icotool -x" extracts it; hand-built files for the format's edge
// cases and for damaged data. The icon writer: its bytes, icotool's and Pillow's reading of its
// files, the same bytes from another thread. Icon handles and the desktop's file icons.
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLMask.h"
#include "imaging/formats/VLBmp.h"
#include "imaging/formats/VLIco.h"
#include "imaging/formats/VLIcoWriter.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VLPng.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOStream.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Thread.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;
using enum TVLPixelFormat;

const char* const Python = "/usr/bin/python3";

// Stores the low 16 bits of V little-endian at At and At + 1, so 0x1234 becomes 0x34 then 0x12. It
// indexes rather than grows, so B must already reach At + 1.
void Put16(TBytes& B, size_t At, uint32_t V) {
    B[At] = static_cast<uint8_t>(V);
    B[At + 1] = static_cast<uint8_t>(V >> 8);
}

// Two little-endian halves, low half first: 22 is stored as 22, 0, 0, 0. The same layout the icon
// directory and the 40-byte header use.
void Put32(TBytes& B, size_t At, uint32_t V) {
    Put16(B, At, V);
    Put16(B, At + 2, V >> 16);
}

// Reads back what Put16 stores: the byte at At is the low one.
uint32_t Get16(const TBytes& B, size_t At) {
    return B[At] | (uint32_t{B[At + 1]} << 8);
}

// Combines two Get16 reads, low half at At, so it inverts Put32 for every 32-bit value.
uint32_t Get32(const TBytes& B, size_t At) {
    return Get16(B, At) | (Get16(B, At + 2) << 16);
}

void Append(TBytes& A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
}

// Copies every byte the stream holds, from its start, whatever its current position, so a writer's
// output can be taken without rewinding.
TBytes StreamBytes(TMemoryStream& Stream) {
    const auto* m = static_cast<const uint8_t*>(Stream.Memory());
    return TBytes(m, m + Stream.GetSize());
}

// One image of a hand-built directory: its entry's fields and its bytes.
struct TImageSpec {
    // Width and Height are the directory's single bytes, where 0 is the form a 256-pixel entry
    // takes. For a cursor (type 2), the reader takes Planes and BitCount as the hot spot's X and
    // Y, as the cursor cases below show.
    uint8_t Width = 0, Height = 0, Colours = 0;
    uint16_t Planes = 0, BitCount = 0;
    TBytes Data;
};

TBytes Directory(uint16_t Type, const std::vector<TImageSpec>& Images) {
    // Header and every 16-byte entry start zeroed, so the reserved word at 0 and each entry's
    // reserved byte at e + 3 stay 0 unless a test patches them.
    TBytes file(6 + 16 * Images.size(), 0);
    Put16(file, 2, Type);
    Put16(file, 4, static_cast<uint32_t>(Images.size()));
    for (size_t i = 0; i < Images.size(); ++i) {
        const TImageSpec& image = Images[i];
        // Entry i sits after the 6-byte header at 6 + 16 i; its fields are width, height, colour
        // count, reserved, two 16-bit words, then size and offset.
        const size_t e = 6 + 16 * i;
        file[e] = image.Width;
        file[e + 1] = image.Height;
        file[e + 2] = image.Colours;
        Put16(file, e + 4, image.Planes);
        Put16(file, e + 6, image.BitCount);
        Put32(file, e + 8, static_cast<uint32_t>(image.Data.size()));
        // The offset is taken before this image is appended, so it points at the image's first
        // byte: with one image the data starts at 6 + 16 = 22.
        Put32(file, e + 12, static_cast<uint32_t>(file.size()));
        Append(file, image.Data);
    }
    return file;
}

// A 40-byte header; HeightField holds both halves' height.
TBytes InfoHeader(int32_t Width, int32_t HeightField, uint16_t Bits, int32_t PixelsPerMetre = 0) {
    // Fields follow the standard 40-byte bitmap info header: size at 0, width 4, height 8, planes
    // 12, bit count 14, compression 16 left 0, pixels per metre at 24 and 28. A picture h rows
    // high is given HeightField 2h, as the colour rows and the AND rows are stacked.
    TBytes h(40, 0);
    Put32(h, 0, 40);
    Put32(h, 4, static_cast<uint32_t>(Width));
    Put32(h, 8, static_cast<uint32_t>(HeightField));
    Put16(h, 12, 1);
    Put16(h, 14, Bits);
    // 3780 pixels per metre is 3780 / 39.37, about 96 per inch, which one case below expects back
    // as DpiX.
    Put32(h, 24, static_cast<uint32_t>(PixelsPerMetre));
    Put32(h, 28, static_cast<uint32_t>(PixelsPerMetre));
    return h;
}

TBytes Table(const std::vector<TVLRGB>& Colours, size_t Count) {
    // Count entries of blue, green, red, 0. Slots past the given colours stay zero, that is black,
    // and colours past Count are dropped.
    TBytes t(4 * Count, 0);
    for (size_t i = 0; i < Colours.size() && i < Count; ++i) {
        t[4 * i] = Colours[i].b;
        t[4 * i + 1] = Colours[i].g;
        t[4 * i + 2] = Colours[i].r;
    }
    return t;
}

// Rows given from the top, stored bottom row first, each padded to 32 bits.
TBytes Rows(const std::vector<TBytes>& TopDown) {
    TBytes out;
    // Walks the rows backwards because the format stores the bottom row first.
    for (auto row = TopDown.rbegin(); row != TopDown.rend(); ++row) {
        TBytes padded = *row;
        // Rounds each row up to a multiple of 4 bytes: a 1-byte AND row {0xC0} becomes C0 00 00
        // 00, and a 6-byte 24-bit row becomes 8 bytes.
        padded.resize((padded.size() + 3) / 4 * 4, 0);
        Append(out, padded);
    }
    return out;
}

// Collects one read's outputs: the bitmap, the parameters (also its inputs, as indexes and
// background are set before reading), the optional mask, and the abort flag the reader raises.
struct TIconRead {
    TVLBitmap Bitmap;
    TIOParamsVals Params;
    std::unique_ptr<TVLMask> Mask;
    bool Aborted = false;

    // With no mask every pixel counts as fully opaque, which lets the checks compare alpha whether
    // or not the reader produced a mask.
    int32_t Alpha(int32_t X, int32_t Y) { return Mask != nullptr ? Mask->GetPixel(X, Y) : 255; }
    TVLRGB Pixel(int32_t X, int32_t Y) { return Bitmap.GetPixelAsRGB(X, Y); }
};

// Loads the bytes into a memory stream, rewinds it, and routes the progress record's abort flag to
// Out.Aborted. Out.Params is passed in as well, so image indexes or a background set on it
// beforehand steer the read.
void ReadIcon(const TBytes& File, TIconRead& Out, bool Cursor = false, bool ParamsOnly = false,
              bool IgnoreAlpha = false) {
    TMemoryStream stream;
    // An empty vector writes nothing, leaving an empty stream, which is the "empty stream" fault
    // below.
    if (!File.empty()) stream.WriteBuffer(File.data(), static_cast<int64_t>(File.size()));
    stream.SetPosition(0);
    TVLProgressRecord progress;
    progress.AbortFlag = &Out.Aborted;
    (Cursor ? ReadCURStream : ReadICOStream)(stream, Out.Bitmap, Out.Params, ParamsOnly, progress,
                                             Out.Mask, IgnoreAlpha);
}

// Compares only red, green and blue.
bool Same(const TVLRGB& A, const TVLRGB& B) {
    return A.r == B.r && A.g == B.g && A.b == B.b;
}

// A path that cannot be opened yields an empty string, which the caller then fails on by size.
std::string FileText(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TBytes FileBytes(const std::string& Path) {
    const std::string text = FileText(Path);
    return TBytes(text.begin(), text.end());
}

// ---- Reading files icoutils and ImageMagick make ---------------------------------------------

class IcoReference : public ::testing::Test {
protected:
    // Needs icotool, ImageMagick's convert and Python, then runs the fixture script with the
    // scratch folder as its output directory. Any missing tool or a failing script returns false,
    // so the caller skips instead of failing.
    bool MakeFixtures() {
        for (const char* tool : {"icotool", "convert", Python})
            if (!ToolExists(tool)) return false;
        std::string log;
        return RunTool(std::string(Python) + " '" + TestsDir +
                           "/imaging/formats/make_ico_fixtures.py' '" + Dir.Path().string() + "'",
                       log);
    }
    // A fresh folder per test, where the script leaves its icons, the raw RGBA extractions and
    // entries.txt.
    ScratchFolder Dir;
};

// Each entry equals icotool's extraction: the same size, alpha equal, RGB equal where opaque;
// cursors keep their hot spots; the content tells icons and cursors apart.
TEST_F(IcoReference, EveryEntryReadsAsIcotoolExtractsIt) {
    if (!MakeFixtures()) SV_SKIP_WITHOUT_REFERENCE("icoutils, ImageMagick and Pillow");
    // Each line of entries.txt names an icon file, the entry index, its width and height, a cursor
    // flag, the hot spot and the file with icotool's raw RGBA extraction.
    std::istringstream list(FileText(Dir.File("entries.txt")));
    std::string name, raw;
    int32_t index = 0, width = 0, height = 0, cursor = 0, hotX = 0, hotY = 0, entries = 0;
    // The loop stops at the first line that does not parse, and the count checked at the end
    // catches a list that stops early.
    while (list >> name >> index >> width >> height >> cursor >> hotX >> hotY >> raw) {
        SCOPED_TRACE(name + " #" + std::to_string(index));
        ++entries;
        const TBytes file = FileBytes(Dir.File(name));
        TIconRead read;
        // Both indexes are set so the same line serves whichever reader the cursor flag picks.
        read.Params.IcoImageIndex = read.Params.CurImageIndex = index;
        ReadIcon(file, read, cursor != 0);
        ASSERT_FALSE(read.Aborted);
        ASSERT_EQ(read.Bitmap.GetWidth(), width);
        ASSERT_EQ(read.Bitmap.GetHeight(), height);
        const TBytes rgba = FileBytes(Dir.File(raw));
        // The raw file holds 4 bytes per pixel, top row first, so pixel (x, y) starts at (y *
        // width + x) * 4.
        ASSERT_EQ(rgba.size(), size_t(width) * height * 4);
        int32_t alphaFaults = 0, colourFaults = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                alphaFaults += read.Alpha(x, y) != p[3];
                // Colour is compared only where alpha is 255, as the RGB under a partly or fully
                // transparent pixel need not match. The raw bytes run R, G, B, A, while TVLRGB
                // runs b, g, r, hence p[2], p[1], p[0].
                if (p[3] == 255) colourFaults += !Same(read.Pixel(x, y), TVLRGB{p[2], p[1], p[0]});
            }
        EXPECT_EQ(alphaFaults, 0);
        EXPECT_EQ(colourFaults, 0);
        if (cursor != 0) {
            EXPECT_EQ(read.Params.CurHotSpotX, hotX);
            EXPECT_EQ(read.Params.CurHotSpotY, hotY);
        }
        TMemoryStream stream;
        stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
        stream.SetPosition(0);
        // Detection sees only the bytes, so an icon read as a cursor or the reverse would show
        // here.
        EXPECT_EQ(DetectStreamFormat(stream), cursor != 0 ? ffCUR : ffICO);
    }
    // The number of entries the fixture script is expected to list.
    EXPECT_EQ(entries, 31);
}

// The directory's sizes and bit counts come back in IcoSizes and IcoBitCounts, also when only
// the parameters are read.
TEST_F(IcoReference, TheDirectoryIsListed) {
    if (!MakeFixtures()) SV_SKIP_WITHOUT_REFERENCE("icoutils, ImageMagick and Pillow");
    // Once with the full read and once with parameters only, to show the directory lists the same
    // either way.
    for (const bool paramsOnly : {false, true}) {
        TIconRead read;
        ReadIcon(FileBytes(Dir.File("depth-4.ico")), read, false, paramsOnly);
        EXPECT_FALSE(read.Aborted);
        // A parameters-only read leaves the bitmap empty, and the full read fills it.
        EXPECT_EQ(read.Bitmap.IsEmpty(), paramsOnly);
        EXPECT_EQ(read.Params.IcoSizes[0], (TVLIcoSize{16, 16}));
        EXPECT_EQ(read.Params.IcoSizes[2], (TVLIcoSize{48, 48}));
        // The slot after the file's last listed entry stays {0, 0}.
        EXPECT_EQ(read.Params.IcoSizes[3], (TVLIcoSize{0, 0}));
        EXPECT_EQ(read.Params.IcoBitCounts[1], 4);
        // The entry read here is the 4-bit one: its 16-colour palette and 4 bits per sample come
        // back in the parameters.
        EXPECT_EQ(read.Params.GetPaletteCount(), 16);
        EXPECT_EQ(read.Params.BitsPerSample, 4);
    }
}

// ---- Hand-built edge cases ---------------------------------------------------------------------

// TVLRGB holds blue, green, red.
const TVLRGB Red{0, 0, 255}, Green{0, 255, 0}, Blue{255, 0, 0}, White{255, 255, 255},
    Black{0, 0, 0};

// A 2 x 2 32-bit image: red, green over blue, white, with the given alpha bytes and AND rows.
TImageSpec ThirtyTwoBit(uint8_t Alpha, const TBytes& AndTopRow) {
    // Two by two, colour count 0, one plane, 32 bits, header height 4 for the two stacked halves.
    // The colour rows are B, G, R, A: red then green on top, blue then white below.
    TImageSpec image{2, 2, 0, 1, 32, InfoHeader(2, 4, 32)};
    Append(image.Data,
           Rows({{0, 0, 255, Alpha, 0, 255, 0, Alpha}, {255, 0, 0, Alpha, 255, 255, 255, Alpha}}));
    // The bottom AND row is always clear, and AndTopRow sets the top one: 0x40 is bit 6, the
    // second pixel of the top row.
    Append(image.Data, Rows({AndTopRow, {0}}));
    return image;
}

// A 4 x 1 1-bit image: bits 0, 1, 0, 1 with AND bits 1, 1, 0, 0 (the first two transparent).
TImageSpec OneBit(const std::vector<TVLRGB>& Colours = {Black, White}) {
    // Colour count 2, one plane, 1 bit, header height 2 for the single row. The table has two
    // entries, so bit 1 selects Colours[1].
    TImageSpec image{4, 1, 2, 1, 1, InfoHeader(4, 2, 1)};
    Append(image.Data, Table(Colours, 2));
    Append(image.Data, Rows({{0x50}}));
    Append(image.Data, Rows({{0xC0}}));
    return image;
}

struct TEdgeCase {
    const char* Name;
    bool Cursor;
    // Make builds the file and may set parameters on the read first, as the black-background case
    // does. Check then inspects the result.
    std::function<TBytes(TIconRead&)> Make;
    std::function<void(TIconRead&)> Check;
};

TEST(Ico, EdgeCases) {
    const std::vector<TEdgeCase> cases = {
        {"a bare bitmap reads as a BMP", false,
         [](TIconRead&) {
             // A plain BMP stream with a single green pixel at (2, 1), handed to the icon reader
             // as is.
             TVLBitmap picture(3, 2, vl24RGB);
             picture.Fill(0);
             picture.SetPixelRGB(2, 1, Green);
             TIOParamsVals params;
             TVLProgressRecord progress;
             TMemoryStream stream;
             WriteBMPStream(stream, picture, params, progress, false);
             return StreamBytes(stream);
         },
         [](TIconRead& R) {
             EXPECT_EQ(R.Bitmap.GetWidth(), 3);
             EXPECT_TRUE(Same(R.Pixel(2, 1), Green));
         }},
        {"zero alpha bytes take the AND rows", false,
         [](TIconRead&) { return Directory(1, {ThirtyTwoBit(0, {0x40})}); },
         [](TIconRead& R) {
             EXPECT_TRUE(Same(R.Pixel(0, 0), Red));
             EXPECT_TRUE(Same(R.Pixel(1, 1), White));
             ASSERT_NE(R.Mask, nullptr);
             EXPECT_EQ(R.Alpha(0, 0), 255);
             EXPECT_EQ(R.Alpha(1, 0), 0);
             EXPECT_EQ(R.Alpha(0, 1), 255);
         }},
        {"opaque alpha bytes give no mask", false,
         [](TIconRead&) { return Directory(1, {ThirtyTwoBit(255, {0})}); },
         [](TIconRead& R) { EXPECT_EQ(R.Mask, nullptr); }},
        {"1 bit on white shows transparent pixels white", false,
         [](TIconRead&) { return Directory(1, {OneBit()}); },
         [](TIconRead& R) {
             // With the table black then white and the background left unset, the pixel with bit 0
             // and AND 1 shows as white (0, 0). Bit 1 under AND 1 is the inverting pixel, shown
             // black; the two opaque pixels keep their bits.
             EXPECT_EQ(R.Bitmap.GetPixelFormat(), vl1g);
             EXPECT_TRUE(Same(R.Pixel(0, 0), White));
             EXPECT_TRUE(Same(R.Pixel(1, 0), Black)); // the inverting pixel
             EXPECT_TRUE(Same(R.Pixel(2, 0), Black));
             EXPECT_TRUE(Same(R.Pixel(3, 0), White));
             EXPECT_EQ(R.Alpha(0, 0), 0);
             EXPECT_EQ(R.Alpha(1, 0), 0);
             EXPECT_EQ(R.Alpha(2, 0), 255);
         }},
        {"1 bit on black keeps the bits", false,
         [](TIconRead& R) {
             // A black background given through the parameters before the read: the same file now
             // shows its colour bits unchanged.
             R.Params.IcoBackground = Black;
             return Directory(1, {OneBit()});
         },
         [](TIconRead& R) {
             EXPECT_TRUE(Same(R.Pixel(0, 0), Black));
             EXPECT_TRUE(Same(R.Pixel(1, 0), White));
         }},
        // Mended: the bits went into a vl1g bitmap whatever the table, so green came out white.
        {"1 bit of black and green reads through its table", false,
         [](TIconRead&) {
             return Directory(1, {OneBit({Black, Green})});
         },
         [](TIconRead& R) {
             // A table with a colour other than black and white makes the reader use 24 bits.
             // Pixel 3 has bit 1 with AND 0, so it shows table entry 1, green.
             EXPECT_EQ(R.Bitmap.GetPixelFormat(), vl24RGB);
             EXPECT_TRUE(Same(R.Pixel(0, 0), White)); // transparent: the icon background
             EXPECT_TRUE(Same(R.Pixel(1, 0), White));
             EXPECT_TRUE(Same(R.Pixel(2, 0), Black));
             EXPECT_TRUE(Same(R.Pixel(3, 0), Green));
             EXPECT_EQ(R.Alpha(1, 0), 0);
             EXPECT_EQ(R.Alpha(3, 0), 255);
         }},
        {"1 bit of white then black reads as its colours", false,
         [](TIconRead&) {
             return Directory(1, {OneBit({White, Black})});
         },
         [](TIconRead& R) {
             // White as entry 0 and black as entry 1 still reads into vl1g. Bit 0 with AND 0 at
             // (2, 0) is white, and bit 1 with AND 0 at (3, 0) is black.
             EXPECT_EQ(R.Bitmap.GetPixelFormat(), vl1g);
             EXPECT_TRUE(Same(R.Pixel(0, 0), Black)); // the inverting pixel
             EXPECT_TRUE(Same(R.Pixel(1, 0), White));
             EXPECT_TRUE(Same(R.Pixel(2, 0), White));
             EXPECT_TRUE(Same(R.Pixel(3, 0), Black));
             EXPECT_EQ(R.Alpha(0, 0), 0);
             EXPECT_EQ(R.Alpha(2, 0), 255);
         }},
        {"a 48 x 48 entry with a 32 x 64 header reads as 32 x 32", false,
         [](TIconRead&) {
             // The entry claims 48 by 48, but the header says 32 wide and 64 high for both halves.
             // 32 rows of 96 colour bytes plus 32 AND rows of 4 bytes follow; the reader goes by
             // the header and gives 32 by 32.
             TImageSpec image{48, 48, 0, 1, 24, InfoHeader(32, 64, 24, 3780)};
             image.Data.resize(image.Data.size() + 32 * 32 * 3 + 32 * 4, 0);
             return Directory(1, {image});
         },
         [](TIconRead& R) {
             EXPECT_EQ(R.Bitmap.GetWidth(), 32);
             EXPECT_EQ(R.Bitmap.GetHeight(), 32);
             EXPECT_EQ(R.Params.DpiX, 96);
             EXPECT_EQ(R.Mask, nullptr); // 24 bits come back opaque
         }},
        {"a 256-pixel entry is not listed and the last entry is read", false,
         [](TIconRead&) {
             // Width and height bytes 0 mark a 256-pixel entry. Its data is a 5 by 5, 24-bit
             // picture: 5 rows of 15 bytes padded to 16, plus 5 AND rows of 4.
             TImageSpec big{0, 0, 0, 1, 24, InfoHeader(5, 10, 24)};
             big.Data.resize(big.Data.size() + 5 * 16 + 5 * 4, 0);
             TImageSpec small{2, 2, 0, 1, 24, InfoHeader(2, 4, 24)};
             // Each 2-pixel 24-bit row is 6 bytes of red, padded to 8; no AND rows follow.
             Append(small.Data, Rows({{0, 0, 255, 0, 0, 255}, {0, 0, 255, 0, 0, 255}}));
             return Directory(1, {big, small});
         },
         [](TIconRead& R) {
             // The 0 width and height come back in the size list as {0, 0}, while the read with
             // the default index shows the last entry, the 2 by 2 red one.
             EXPECT_EQ(R.Params.IcoSizes[0], (TVLIcoSize{0, 0}));
             EXPECT_EQ(R.Params.IcoSizes[1], (TVLIcoSize{2, 2}));
             EXPECT_EQ(R.Params.IcoBitCounts[1], 24);
             EXPECT_EQ(R.Bitmap.GetWidth(), 2);
             EXPECT_TRUE(Same(R.Pixel(1, 1), Red));
         }},
        {"a cursor with colour count 255 has 256 colours and its hot spot", true,
         [](TIconRead&) {
             // A cursor entry: colour count byte 255, planes word 7 and bit-count word 9, which
             // the reader returns as hot spot X 7 and Y 9. The header makes it 8 bits, so the
             // palette holds 256 entries.
             TImageSpec image{2, 1, 255, 7, 9, InfoHeader(2, 2, 8)};
             std::vector<TVLRGB> table(256, Black);
             table[255] = Blue;
             Append(image.Data, Table(table, 256));
             // Index 255 (blue), then index 0; the AND row 0x40 marks the second pixel
             // transparent, so it shows the white background.
             Append(image.Data, Rows({{255, 0}}));
             Append(image.Data, Rows({{0x40}}));
             return Directory(2, {image});
         },
         [](TIconRead& R) {
             EXPECT_EQ(R.Params.GetPaletteCount(), 256);
             EXPECT_EQ(R.Params.CurHotSpotX, 7);
             EXPECT_EQ(R.Params.CurHotSpotY, 9);
             EXPECT_TRUE(Same(R.Pixel(0, 0), Blue));
             EXPECT_TRUE(Same(R.Pixel(1, 0), White)); // transparent: the cursor background
             ASSERT_NE(R.Mask, nullptr);
             EXPECT_EQ(R.Alpha(0, 0), 255);
             EXPECT_EQ(R.Alpha(1, 0), 0);
         }},
        {"an opaque cursor still returns its mask", true,
         [](TIconRead&) {
             // Hot spot (0, 0) and every AND bit clear: unlike the opaque 32-bit icon above, the
             // cursor reader still returns a mask, all 255.
             TImageSpec image{4, 1, 2, 0, 0, InfoHeader(4, 2, 1)};
             Append(image.Data, Table({Black, White}, 2));
             Append(image.Data, Rows({{0x50}}));
             Append(image.Data, Rows({{0x00}}));
             return Directory(2, {image});
         },
         [](TIconRead& R) {
             ASSERT_NE(R.Mask, nullptr);
             EXPECT_EQ(R.Alpha(0, 0), 255);
         }},
        {"a 32-bit cursor reads its alpha bytes and hot spot", true,
         [](TIconRead&) {
             // The 2 by 2 picture with every alpha byte 128, turned into a cursor whose planes and
             // bit-count words give hot spot (3, 5). The 32 bits come from the header and give
             // four samples per pixel.
             TImageSpec image = ThirtyTwoBit(128, {0});
             image.Planes = 3;
             image.BitCount = 5;
             return Directory(2, {image});
         },
         [](TIconRead& R) {
             EXPECT_EQ(R.Params.CurHotSpotX, 3);
             EXPECT_EQ(R.Params.CurHotSpotY, 5);
             EXPECT_EQ(R.Params.SamplesPerPixel, 4);
             EXPECT_TRUE(Same(R.Pixel(0, 0), Red));
             EXPECT_TRUE(Same(R.Pixel(1, 1), White));
             // The 128 comes straight from the alpha bytes, as the AND rows are all clear.
             EXPECT_EQ(R.Alpha(1, 0), 128);
         }},
        // Mended: the colour count of 2 chose a 1-bit bitmap for 8-bit rows.
        {"an 8-bit cursor with colour count 2 is read in 24 bits", true,
         [](TIconRead&) {
             // Three 8-bit pixels against a 2-entry table: 1 selects green, 0 red, and 200 lies
             // past the table and reads as black.
             TImageSpec image{3, 1, 2, 0, 0, InfoHeader(3, 2, 8)};
             Append(image.Data, Table({Red, Green}, 2));
             Append(image.Data, Rows({{1, 0, 200}}));
             Append(image.Data, Rows({{0}}));
             return Directory(2, {image});
         },
         [](TIconRead& R) {
             EXPECT_EQ(R.Bitmap.GetPixelFormat(), vl24RGB);
             EXPECT_TRUE(Same(R.Pixel(0, 0), Green));
             EXPECT_TRUE(Same(R.Pixel(1, 0), Red));
             EXPECT_TRUE(Same(R.Pixel(2, 0), Black)); // past the table
         }},
    };
    for (const TEdgeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TIconRead read;
        // Make runs before the read so that parameters it sets take effect.
        const TBytes file = c.Make(read);
        ReadIcon(file, read, c.Cursor);
        EXPECT_FALSE(read.Aborted);
        c.Check(read);
    }
}

// Damaged or unsupported files set the abort flag (a picture left from before is never passed
// off as theirs); rows read before a file ends early stay.
TEST(Ico, DamagedFilesAbort) {
    // One opaque 32-bit icon of 86 bytes. Its entry's size field is at 14 and offset at 18, and
    // its header starts at 22, with width at 26, height at 30 and bit count at 36.
    const TBytes good = Directory(1, {ThirtyTwoBit(255, {0})});
    // Copies the good file and overwrites 4 bytes, or 2 when Bytes is 2, at At.
    auto patched = [&](size_t At, uint32_t Value, int Bytes = 4) {
        TBytes b = good;
        if (Bytes == 4)
            Put32(b, At, Value);
        else
            Put16(b, At, Value);
        return b;
    };
    // A header asking for 16 bits per pixel, with 16 zero bytes behind it.
    TImageSpec sixteen{2, 2, 0, 1, 16, InfoHeader(2, 4, 16)};
    sixteen.Data.resize(sixteen.Data.size() + 16, 0);
    struct TFault {
        const char* Name;
        TBytes File;
        bool Cursor;
        int32_t Index;
    };
    // Each file is read with the given index and must raise the abort flag.
    const std::vector<TFault> faults = {
        {"an empty stream", {}, false, 0},
        {"an index past the directory", good, false, 1},
        {"a negative index", good, false, -1},
        {"a cursor index past the directory", Directory(2, {OneBit()}), true, 3},
        {"an image outside the stream", patched(18, 5000), false, 0},
        {"a directory cut short", TBytes(good.begin(), good.begin() + 14), false, 0},
        {"a header cut short", TBytes(good.begin(), good.begin() + 40), false, 0},
        {"width 0",
         [&] {
             // Header width 0 and the directory's width byte 0 together.
             TBytes b = patched(22 + 4, 0);
             b[6] = 0;
             return b;
         }(),
         false, 0},
        {"a huge declared size",
         [&] {
             // The header claims 400000 by 400000 (height field 800000), and the directory's width
             // and height bytes are 0 like a 256-pixel entry's, so they do not contradict it.
             TBytes b = patched(22 + 4, 400000);
             Put32(b, 22 + 8, 800000);
             b[6] = b[7] = 0;
             return b;
         }(),
         false, 0},
        {"no bit count and no colour count",
         [&] {
             // Bit count 0 in the header and in the entry, and the entry's colour count byte is
             // already 0, leaving no field that gives a depth.
             TBytes b = patched(22 + 14, 0, 2);
             Put16(b, 6 + 6, 0);
             return b;
         }(),
         false, 0},
        {"a picture far larger than its rows",
         [&] {
             // The header claims 2000 by 2000 while the data holds only the 2 by 2 picture's rows.
             TBytes b = patched(22 + 4, 2000);
             Put32(b, 22 + 8, 4000);
             b[6] = b[7] = 0;
             return b;
         }(),
         false, 0},
        {"16 bits", Directory(1, {sixteen}), false, 0},
        {"rows cut short", TBytes(good.begin(), good.end() - 12), false, 0},
    };
    for (const TFault& f : faults) {
        SCOPED_TRACE(f.Name);
        TIconRead read;
        // A picture already in the bitmap must not make a failed read look like a success.
        read.Bitmap.Allocate(7, 7, vl24RGB);
        read.Params.IcoImageIndex = read.Params.CurImageIndex = f.Index;
        ReadIcon(f.File, read, f.Cursor);
        EXPECT_TRUE(read.Aborted);
    }
    // The bottom row came before the file ended: it stays, the row not reached is black.
    TIconRead cut;
    // Dropping the last 12 bytes removes the two 4-byte AND rows and the last 4 bytes of the top
    // colour row. The bottom row (blue, white) stored first is whole; the top row is incomplete,
    // so it is left black.
    ReadIcon(TBytes(good.begin(), good.end() - 12), cut);
    EXPECT_TRUE(Same(cut.Pixel(0, 1), Blue));
    EXPECT_TRUE(Same(cut.Pixel(0, 0), Black));
}

TEST(Ico, ProbesTellIconsAndCursorsApart) {
    // An icon (type 1) and a cursor (type 2), then three icons each damaged in one way.
    const TBytes icon = Directory(1, {ThirtyTwoBit(255, {0})});
    const TBytes cursor = Directory(2, {OneBit()});
    TBytes reserved = icon;
    // The reserved byte of the first entry, at 6 + 3, made non-zero.
    reserved[6 + 3] = 1;
    TBytes early = icon;
    Put32(early, 6 + 12, 10); // an offset inside the directory
    const struct {
        TBytes File;
        bool Icon, Cursor;
    } cases[] = {{icon, true, false},
                 {cursor, false, true},
                 {reserved, false, false},
                 {early, false, false},
                 {TBytes(icon.begin(), icon.begin() + 22), false, false}};
    for (const auto& c : cases) {
        TMemoryStream stream;
        stream.WriteBuffer(c.File.data(), static_cast<int64_t>(c.File.size()));
        stream.SetPosition(0);
        EXPECT_EQ(IsICOStream(stream), c.Icon);
        EXPECT_EQ(IsCURStream(stream), c.Cursor);
        // Each probe must leave the stream where it found it, so that both probes, and detection
        // after them, see the same start.
        EXPECT_EQ(stream.GetPosition(), 0);
    }
}

TEST(Ico, DamagedFilesNeverCrash) {
    // 3 by 2 at 8 bits, colour count 0 and planes 0, with a 256-entry table, so a mutation has an
    // index, a palette and AND rows to damage.
    TImageSpec eight{3, 2, 0, 0, 8, InfoHeader(3, 4, 8)};
    Append(eight.Data, Table({Red, Green, Blue}, 256));
    Append(eight.Data, Rows({{0, 1, 2}, {2, 1, 0}}));
    Append(eight.Data, Rows({{0x20}, {0x80}}));
    // A 4-bit entry whose directory gives only the colour count 16, the bit count left 0. Its rows
    // hold nibbles 0, 1, 2 on top and 1, 0, 0 below, each 2 bytes padded to 4.
    TImageSpec four{3, 2, 16, 0, 0, InfoHeader(3, 4, 4)};
    Append(four.Data, Table({Red, Green}, 16));
    Append(four.Data, Rows({{0x01, 0x20}, {0x10, 0x00}}));
    Append(four.Data, Rows({{0x20}, {0x80}}));
    // Four entries of different depths in one file, so mutations reach the 8-bit, 4-bit, 32-bit
    // and 1-bit paths.
    const TBytes icon = Directory(1, {eight, four, ThirtyTwoBit(0, {0x40}), OneBit()});
    for (const bool cursor : {false, true}) {
        TBytes sample = icon;
        // Byte 2 is the low byte of the type word, and 2 turns the icon into a cursor.
        if (cursor) sample[2] = 2;
        FuzzParser(sample, [cursor](const uint8_t* Data, int32_t Length) {
            // Every mutated buffer is read at indexes 0 and 1; the results are not checked, only
            // that reading returns.
            for (int32_t index = 0; index < 2; ++index) {
                TIconRead read;
                read.Params.IcoImageIndex = read.Params.CurImageIndex = index;
                ReadIcon(TBytes(Data, Data + Length), read, cursor);
            }
        });
    }
}

// ---- The writer ------------------------------------------------------------------------------

// A picture with a colour gradient, transparent corners and a half-transparent band.
void MakePicture(TVLBitmap& Picture, int32_t W, int32_t H) {
    // Blue rises with x and green with y, red stays 128. Corner pixels lie within a fifth of the
    // width from either side and a fifth of the height from either end, and get alpha 0. For 40 by
    // 40: x below 8 or from 32 on, the same for y.
    Picture.Allocate(W, H, vl24RGB);
    TVLBitmap* alpha = Picture.GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            Picture.SetPixelRGB(
                x, y,
                TVLRGB{static_cast<uint8_t>(x * 255 / W), static_cast<uint8_t>(y * 255 / H), 128});
            const bool corner = (x < W / 5 || x >= W - W / 5) && (y < H / 5 || y >= H - H / 5);
            // Rows strictly between H / 2 and H / 2 + H / 10 get alpha 128: rows 21 to 23 for H =
            // 40, and none for H = 16, where the range is empty.
            alpha->SetPixel8(x, y, corner ? 0 : y > H / 2 && y < H / 2 + H / 10 ? 128 : 255);
        }
    alpha->Full = false;
}

// Sizes[i] and Counts[i] describe image i of the written file. The bytes are returned even when
// the writer aborts, so callers check Aborted first.
TBytes WriteIcon(TVLBitmap& Picture, TIOParamsVals& Params, const std::vector<TVLIcoSize>& Sizes,
                 const std::vector<int32_t>& Counts, bool& Aborted) {
    TMemoryStream stream;
    TVLProgressRecord progress;
    progress.AbortFlag = &Aborted;
    WriteICOStream(stream, Picture, Params, progress, Sizes, Counts);
    return StreamBytes(stream);
}

TEST(IcoWriter, TheDefaultsGiveOne64PixelImageOf8Bits) {
    TVLBitmap picture;
    MakePicture(picture, 100, 80);
    TIOParamsVals params;
    bool aborted = false;
    const TBytes file =
        WriteIcon(picture, params, {params.IcoSizes[0]}, {params.IcoBitCounts[0]}, aborted);
    EXPECT_FALSE(aborted);
    // One 64 by 64 8-bit image: 40 header bytes, 256 palette entries of 4 bytes, one byte per
    // pixel, and AND rows of 64 bits, that is 8 bytes.
    const size_t image = 40 + 1024 + 64 * 64 + 64 * 8;
    ASSERT_EQ(file.size(), 22 + image);
    EXPECT_EQ(TBytes(file.begin(), file.begin() + 6), (TBytes{0, 0, 1, 0, 1, 0}));
    // Width 64, height 64, colour count byte 255, then reserved, planes and bit count all 0.
    EXPECT_EQ(TBytes(file.begin() + 6, file.begin() + 14), (TBytes{64, 64, 255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Get32(file, 14), image);
    // A single 16-byte entry puts the image at 6 + 16 = 22.
    EXPECT_EQ(Get32(file, 18), 22u);
    EXPECT_EQ(Get32(file, 22 + 8), 128u); // twice the height
    // The header's image-size field at 22 + 20 counts the colour rows and the AND rows together:
    // 4096 + 512.
    EXPECT_EQ(Get32(file, 22 + 20), 64u * 64 + 64 * 8);
    EXPECT_EQ(Get32(file, 22 + 40), 0u); // entry 0: black, kept for transparent pixels
    EXPECT_EQ(params.GetPaletteCount(), 256);
}

// The header's image size holds the AND rows with their padding (mended: width x height div 8
// left it out), and sizes of 256 are written as 0.
TEST(IcoWriter, SizesInHeaderAndDirectory) {
    TVLBitmap picture;
    MakePicture(picture, 30, 30);
    TIOParamsVals params;
    bool aborted = false;
    const TBytes file = WriteIcon(picture, params, {{20, 20}, {256, 256}}, {4, 32}, aborted);
    EXPECT_FALSE(aborted);
    // With two entries the first image starts at 6 + 32 = 38, and its image-size field is 20 bytes
    // in. Twenty 4-bit pixels are 10 bytes, padded to 12; twenty AND bits are 3 bytes, padded to
    // 4.
    EXPECT_EQ(Get32(file, 6 + 32 + 20), 20u * 12 + 20u * 4);
    // The second entry's width and height bytes are 0 for 256, and the header behind its offset
    // holds the true 256.
    EXPECT_EQ(file[6 + 16], 0);
    EXPECT_EQ(file[6 + 17], 0);
    EXPECT_EQ(Get16(file, 6 + 16 + 6), 32u);
    const uint32_t second = Get32(file, 6 + 16 + 12);
    EXPECT_EQ(Get32(file, second + 4), 256u);
    // The 256-pixel image is written last and runs exactly to the end of the file.
    EXPECT_EQ(second + Get32(file, 6 + 16 + 8), file.size());
}

class IcoWriterReference : public ::testing::Test {
protected:
    ScratchFolder Dir;
};

// icotool lists every size and depth asked for; Pillow opens every entry; our reader reads every
// entry back, transparent where the picture was not opaque and only there.
TEST_F(IcoWriterReference, EveryRequestedImageIsThere) {
    if (!ToolExists("icotool") || !ToolExists(Python))
        SV_SKIP_WITHOUT_REFERENCE("icoutils and Pillow");
    for (const TVLPixelFormat format : {vl24RGB, vl1g}) {
        SCOPED_TRACE(format == vl1g ? "bilevel picture" : "24-bit picture");
        TVLBitmap picture;
        MakePicture(picture, 60, 50);
        if (format == vl1g) {
            // The bilevel run drops the alpha channel first, so its images have nothing
            // transparent.
            picture.RemoveAlphaChannel(false, 0);
            picture.SetPixelFormat(vl1g);
        }
        TIOParamsVals params;
        // Parameters asking for one 8-bit sample, which feed the entry whose count is 0.
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 8;
        const std::vector<TVLIcoSize> sizes = {{16, 16}, {24, 24},   {32, 32},
                                               {48, 48}, {256, 256}, {20, 20}};
        // Each size is paired with the count at the same index; the 0 lets the writer choose the
        // 20 by 20 entry's depth.
        const std::vector<int32_t> counts = {1, 4, 8, 24, 32, 0};
        bool aborted = false;
        const TBytes file = WriteIcon(picture, params, sizes, counts, aborted);
        ASSERT_FALSE(aborted);
        Dir.Write("ours.ico", file);
        std::string listing;
        ASSERT_TRUE(RunTool("icotool -l '" + Dir.File("ours.ico") + "'", listing));
        // A bilevel picture's default depth is 1 bit (its parameters say so); the 8 bits the
        // 24-bit picture's parameters ask for give way to 32, which keep its soft alpha.
        const int32_t lastDepth = format == vl1g ? 1 : 32;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const int32_t depth = counts[i] != 0 ? counts[i] : lastDepth;
            // icotool's listing gives one such line per entry, with indexes starting at 1.
            const std::string line = "--index=" + std::to_string(i + 1) +
                                     " --width=" + std::to_string(sizes[i].Width) +
                                     " --height=" + std::to_string(sizes[i].Height) +
                                     " --bit-depth=" + std::to_string(depth);
            EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
        }
        std::string pillow;
        EXPECT_TRUE(
            RunTool(std::string(Python) +
                        " -c 'import sys\nfrom PIL import IcoImagePlugin\n"
                        "ico = IcoImagePlugin.IcoFile(open(sys.argv[1], \"rb\"))\n"
                        "for i in range(len(ico.entry)):\n"
                        "    im = ico.frame(i); im.load(); print(im.size[0], im.size[1])' '" +
                        Dir.File("ours.ico") + "'",
                    pillow));
        // Pillow lists the entries largest first.
        EXPECT_EQ(pillow, "256 256\n48 48\n32 32\n24 24\n20 20\n16 16\n");
        for (int32_t i = 0; i < static_cast<int32_t>(sizes.size()); ++i) {
            SCOPED_TRACE(i);
            TIconRead read;
            read.Params.IcoImageIndex = i;
            ReadIcon(file, read);
            ASSERT_FALSE(read.Aborted);
            // A 256-pixel entry (width byte 0) is never chosen by its index: the last one is.
            const TVLIcoSize shown = sizes[i].Width == 256 ? sizes.back() : sizes[i];
            EXPECT_EQ(read.Bitmap.GetWidth(), shown.Width);
            // The 24-bit entry is expected to read back opaque even from the 24-bit picture, as in
            // the 48 by 48 edge case.
            const bool hasAlpha = format == vl24RGB && counts[i] != 24;
            // Corners transparent, the centre opaque.
            EXPECT_EQ(read.Alpha(0, 0), hasAlpha ? 0 : 255);
            // A quarter down the middle column is past the top corners and above the
            // half-transparent band for every size used, so it must be opaque.
            EXPECT_EQ(read.Alpha(shown.Width / 2, shown.Height / 4), 255);
            // Index 0 exactly where the AND bit is set.
            const uint32_t at = Get32(file, 6 + 16 * i + 12);
            const int32_t w = sizes[i].Width, h = sizes[i].Height;
            const int32_t bits = static_cast<int32_t>(Get16(file, at + 14));
            // Only palette entries of 4 or 8 bits with transparency are checked against their AND
            // rows.
            if ((bits != 4 && bits != 8) || !hasAlpha) continue;
            // Colour and AND rows are padded to 32 bits: a 16-pixel 4-bit row is 8 bytes, its AND
            // row 4.
            const size_t rowLength = (size_t(w) * bits + 31) / 32 * 4;
            const size_t andLength = (size_t(w) + 31) / 32 * 4;
            // The colour rows start after the 40-byte header and a palette of 2^bits entries of 4
            // bytes.
            const size_t rows = at + 40 + 4 * (size_t(1) << bits);
            int32_t mismatches = 0, transparent = 0;
            for (int32_t k = 0; k < h; ++k)
                for (int32_t x = 0; x < w; ++x) {
                    // k counts stored rows, bottom first. Colour row k and AND row k describe the
                    // same picture row, so the order cancels out.
                    const uint8_t* row = &file[rows + k * rowLength];
                    // In 4 bits the even pixel takes the high nibble, the odd one the low nibble.
                    const int32_t index = bits == 8 ? row[x] : (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
                    const bool andBit =
                        (file[rows + h * rowLength + k * andLength + x / 8] >> (7 - x % 8)) & 1;
                    mismatches += (index == 0) != andBit;
                    transparent += andBit;
                }
            EXPECT_EQ(mismatches, 0);
            // At least one AND bit must be set, so that zero mismatches is not met trivially.
            EXPECT_GT(transparent, 0);
        }
    }
}

class TSaveThread : public TThread {
public:
    // Keeps references only: the picture and the output vector must outlive the thread.
    TSaveThread(TVLBitmap& Picture, TBytes& Out) : FPicture(Picture), FOut(Out) {}
    // Waiting in the destructor means leaving the scope that holds the thread also waits for its
    // write to finish.
    ~TSaveThread() override { WaitFor(); }

protected:
    void Execute() override {
        TIOParamsVals params;
        bool aborted = false;
        // The same sizes and depths as the test's own call, with fresh parameters, so equal bytes
        // show the write depends only on the picture and its arguments.
        FOut = WriteIcon(FPicture, params, {{16, 16}, {32, 32}, {48, 48}}, {4, 8, 32}, aborted);
    }

private:
    TVLBitmap& FPicture;
    TBytes& FOut;
};

TEST(IcoWriter, ASaveOnAThreadGivesTheSameBytes) {
    TVLBitmap picture;
    MakePicture(picture, 40, 40);
    TIOParamsVals params;
    bool aborted = false;
    const TBytes here =
        WriteIcon(picture, params, {{16, 16}, {32, 32}, {48, 48}}, {4, 8, 32}, aborted);
    TBytes there;
    {
        // The block ends with the destructor's wait, so there is complete before it is compared.
        TSaveThread thread(picture, there);
        thread.Start();
    }
    EXPECT_EQ(there, here);
}

// An image of bit count 0 takes the depth the parameters ask for (left by the last file read)
// only when its colours fit it, and otherwise the depth it needs: every pixel comes back, and
// the alpha where the picture has one.
TEST(IcoWriter, TheParametersDepthHoldsOnlyWhenThePictureFitsIt) {
    // Colours is the number of distinct colours drawn, 0 meaning the black and white checkerboard.
    // Bits and Samples go into the parameters, and Depth is the bit count the header must hold.
    const struct {
        const char* Name;
        int32_t Colours;
        bool Transparent;
        int32_t Bits, Samples, Depth;
    } cases[] = {
        {"black and white, 1 bit asked", 0, false, 1, 1, 1},
        {"two colours, 1 bit asked", 2, false, 1, 1, 4},
        {"12 colours, 4 bits asked", 12, false, 4, 1, 4},
        {"100 colours, 4 bits asked", 100, false, 4, 1, 8},
        {"1024 colours, 4 bits asked", 1024, false, 4, 1, 24},
        {"1024 colours, 8 bits asked", 1024, false, 8, 1, 24},
        {"1024 colours of 5 bits a channel", 1024, false, 5, 3, 24},
        {"100 colours with transparent pixels, 4 bits asked", 100, true, 4, 1, 8},
        {"1024 colours with transparent pixels, 4 bits asked", 1024, true, 4, 1, 32},
    };
    constexpr int32_t Size = 32;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLBitmap picture;
        ASSERT_TRUE(picture.Allocate(Size, Size, vl24RGB));
        for (int32_t y = 0; y < Size; ++y)
            for (int32_t x = 0; x < Size; ++x) {
                // Pixels take colours in raster order, cycling through Colours; 0 becomes 1, so
                // every pixel uses the checkerboard value instead.
                const int32_t i = (y * Size + x) % std::max(c.Colours, 1);
                const auto v = static_cast<uint8_t>(((x + y) % 2) * 255);
                picture.SetPixelRGB(x, y,
                                    c.Colours == 0 ? TVLRGB{v, v, v}
                                                   : TVLRGB{static_cast<uint8_t>(i % 32 * 8 + 3),
                                                            static_cast<uint8_t>(i / 32 * 8 + 5),
                                                            static_cast<uint8_t>(200 - i % 7)});
            }
        if (c.Transparent) {
            TVLBitmap* alpha = picture.GetAlphaChannel();
            for (int32_t y = 0; y < Size; ++y)
                for (int32_t x = 0; x < Size; ++x)
                    alpha->SetPixel8(x, y, x < 4 ? 0 : 255);
            alpha->Full = false;
        }
        TIOParamsVals params;
        params.BitsPerSample = c.Bits;
        params.SamplesPerPixel = c.Samples;
        bool aborted = false;
        // Count 0 leaves the depth to the writer.
        const TBytes file = WriteIcon(picture, params, {{Size, Size}}, {0}, aborted);
        ASSERT_FALSE(aborted);
        // The header's bit-count field at 22 + 14.
        EXPECT_EQ(Get16(file, 22 + 14), uint32_t(c.Depth));
        TIconRead read;
        ReadIcon(file, read);
        ASSERT_FALSE(read.Aborted);
        ASSERT_EQ(read.Bitmap.GetWidth(), Size);
        int32_t wrong = 0;
        for (int32_t y = 0; y < Size; ++y)
            for (int32_t x = 0; x < Size; ++x) {
                const bool clear = c.Transparent && x < 4;
                // Counts a pixel once if its alpha is wrong or, where it should be opaque, its
                // colour differs from the picture.
                wrong += read.Alpha(x, y) != (clear ? 0 : 255) ||
                         (!clear && !Same(read.Pixel(x, y), picture.GetPixelAsRGB(x, y)));
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(IcoWriter, FaultsAndAbortStopTheWriter) {
    TVLBitmap picture;
    MakePicture(picture, 20, 20);
    TIOParamsVals params;
    bool aborted = false;
    // An empty size list raises the abort flag.
    WriteIcon(picture, params, {}, {}, aborted);
    EXPECT_TRUE(aborted);
    aborted = false;
    // A size of height 0 does too.
    WriteIcon(picture, params, {{16, 0}}, {8}, aborted);
    EXPECT_TRUE(aborted);
    // Cancelled from the progress event after the first image: no directory is written.
    aborted = false;
    TMemoryStream stream;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    // The handler sets the flag once progress reports 50 percent or more.
    progress.Handler = [&](TObject*, int32_t Percent) { aborted = Percent >= 50; };
    const std::vector<TVLIcoSize> sizes = {{16, 16}, {32, 32}};
    const std::vector<int32_t> counts = {8, 8};
    WriteICOStream(stream, picture, params, progress, sizes, counts);
    EXPECT_TRUE(aborted);
    // Bytes 14 to 17, where the first entry's size would be, hold 0.
    EXPECT_EQ(Get32(StreamBytes(stream), 6 + 8), 0u);
}

// ---- Through the I/O component ----------------------------------------------------------------

TEST(IcoIO, SavedIconsLoadBackWithTheirTransparency) {
    // The format registry the component dispatches through, unless the program made it.
    const bool ownRegistry = GetFileFormatCount() == 0;
    // Only a registry built here is freed at the end.
    if (ownRegistry) BuildFileFormatRegistry();
    TVistrelIO io(nullptr);
    TVLBitmap working;
    // Attached before MakePicture, so the picture is drawn into the component's own bitmap.
    io.SetAttachedBitmap(&working);
    MakePicture(working, 40, 40);
    // Two entries: 32 by 32 at 32 bits, then 16 by 16 at 4 bits.
    io.IOParams().IcoSizes[0] = {32, 32};
    io.IOParams().IcoSizes[1] = {16, 16};
    io.IOParams().IcoBitCounts[0] = 32;
    io.IOParams().IcoBitCounts[1] = 4;
    TMemoryStream stream;
    io.SaveToStreamFormat(stream, ffICO);
    ASSERT_FALSE(io.AbortingFlag);
    stream.SetPosition(0);
    EXPECT_EQ(DetectStreamFormat(stream), ffICO);
    // Index 1 picks the 16 by 16 4-bit entry, whose transparency comes from its AND rows only.
    io.IOParams().IcoImageIndex = 1;
    io.LoadFromStream(stream);
    ASSERT_FALSE(io.AbortingFlag);
    EXPECT_EQ(io.IOParams().FileType, ffICO);
    EXPECT_EQ(working.GetWidth(), 16);
    ASSERT_TRUE(working.HasAlphaChannel());
    EXPECT_EQ(working.GetAlphaPixel(0, 0), 0);
    // (8, 4) lies outside the corners of a 16-pixel image, whose corners end 3 pixels in.
    EXPECT_EQ(working.GetAlphaPixel(8, 4), 255);
    stream.SetPosition(0);
    // Reading only the parameters lists the directory again, starting with the 32 by 32 entry.
    io.ParamsFromStream(stream);
    EXPECT_EQ(io.IOParams().FileType, ffICO);
    EXPECT_EQ(io.IOParams().IcoSizes[0], (TVLIcoSize{32, 32}));
    // A damaged icon is a failed load.
    TMemoryStream broken;
    // Only the first 40 bytes: the two-entry directory needs 38, so an image header is cut off.
    broken.WriteBuffer(stream.Memory(), 40);
    broken.SetPosition(0);
    io.LoadFromStreamFormat(broken, ffICO);
    EXPECT_TRUE(io.AbortingFlag);
    if (ownRegistry) FreeFileFormatRegistry();
}

// ---- Icon handles and the desktop's file icons ------------------------------------------------

TEST(IconHandles, AnIconComesBackAsItsPicture) {
    // 5 by 3 at 32 bits; a positive height makes the section's rows run bottom up.
    constexpr int32_t W = 5, H = 3;
    BITMAPINFO header{};
    header.bmiHeader.biWidth = W;
    header.bmiHeader.biHeight = H;
    header.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(colour, nullptr);
    auto* pixels = static_cast<uint8_t*>(bits);
    // Bottom-up rows; pixel i is (i * 10 blue, i * 20 green, 200 red) at alpha i * 17.
    for (int32_t i = 0; i < W * H; ++i) {
        pixels[4 * i] = static_cast<uint8_t>(i * 10);
        pixels[4 * i + 1] = static_cast<uint8_t>(i * 20);
        pixels[4 * i + 2] = 200;
        pixels[4 * i + 3] = static_cast<uint8_t>(i * 17);
    }
    // Each 5-bit mask row takes 2 bytes, as monochrome rows passed to CreateBitmap are padded to
    // 16 bits; all zero leaves every pixel to the colour bitmap's alpha.
    const uint8_t maskRows[H * 2] = {};
    HBITMAP mask = CreateBitmap(W, H, 1, 1, maskRows);
    ICONINFO info;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect keeps its own copies, so both bitmaps can go before the icon is used.
    DeleteObject(colour);
    DeleteObject(mask);
    ASSERT_NE(icon, nullptr);
    TVLBitmap bitmap;
    IconHandleToBitmap(icon, bitmap);
    // Destroying the icon succeeds after the conversion and a second attempt fails, so the
    // conversion left the handle alive.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    ASSERT_EQ(bitmap.GetWidth(), W);
    ASSERT_EQ(bitmap.GetHeight(), H);
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    for (int32_t i = 0; i < W * H; ++i) {
        // Pixel i was written bottom up, so it lands at column i % W and row H - 1 - i / W,
        // counted from the top.
        const int32_t x = i % W, y = H - 1 - i / W;
        SCOPED_TRACE(i);
        EXPECT_TRUE(Same(bitmap.GetPixelAsRGB(x, y),
                         TVLRGB{static_cast<uint8_t>(i * 10), static_cast<uint8_t>(i * 20), 200}));
        // At most 14 * 17 = 238, so the alpha never wraps.
        EXPECT_EQ(bitmap.GetAlphaPixel(x, y), i * 17);
    }
    // A handle that is not an icon gives no picture.
    IconHandleToBitmap(nullptr, bitmap);
    // The bitmap held the icon's picture just before, so empty means the call cleared it.
    EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(IconHandles, FileIconsOfTheDesktop) {
    ScratchFolder dir;
    // A text file and a real PNG, so the desktop assigns them different file types.
    dir.Write("notes.txt", TBytes{'h', 'i', '\n'});
    TVLBitmap png(4, 4, vl24RGB);
    png.Fill(0);
    TIOParamsVals params;
    TVLProgressRecord progress;
    TMemoryStream stream;
    // A black 4 by 4 picture encoded as PNG.
    WritePNGStream(stream, png, params, progress, nullptr);
    dir.Write("picture.png", StreamBytes(stream));
    TVLBitmap text, picture, missing;
    LoadShellFileIcon(StrFromUtf8(dir.File("notes.txt")), text);
    LoadShellFileIcon(StrFromUtf8(dir.File("picture.png")), picture);
    // A path that does not exist.
    LoadShellFileIcon(StrFromUtf8(dir.File("missing.txt")), missing);
    // Both icons come back at 32 by 32 with an alpha channel.
    for (TVLBitmap* icon : {&text, &picture}) {
        ASSERT_EQ(icon->GetWidth(), 32);
        ASSERT_EQ(icon->GetHeight(), 32);
        EXPECT_TRUE(icon->HasAlphaChannel());
    }
    int32_t differences = 0;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            differences += !Same(text.GetPixelAsRGB(x, y), picture.GetPixelAsRGB(x, y)) ||
                           text.GetAlphaPixel(x, y) != picture.GetAlphaPixel(x, y);
    // More than 32 of the 1024 pixels must differ in colour or alpha, so the two icons are not the
    // same picture.
    EXPECT_GT(differences, 32);
    // The missing file gives no picture and no handle.
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_EQ(GetShellFileIconHandle(StrFromUtf8(dir.File("missing.txt"))), nullptr);
}

} // namespace
