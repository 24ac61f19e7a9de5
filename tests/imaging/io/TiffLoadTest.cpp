// The TIFF entry points of the I/O component: loading by name and from streams against Pillow,
// pages, the "TIFF" stream header, content detection and the parameters-only read.
#include "imaging/io/VistrelIOFormats.h"

#include "imaging/core/VLFileBuffer.h"
#include "imaging/io/VLJpeg.h"
#include "imaging/io/VLTiffLZW.h"
#include "imaging/io/VistrelIOStream.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/imaging/formats/tiff/TiffBuilder.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include <zlib.h>

namespace {

class TiffLoad : public ::testing::Test {
protected:
    void SetUp() override {
        BuildFileFormatRegistry();
        // The decoder the I/O unit's start-up makes the default, on this record alone.
        C.IO.IOParams().TiffLZWDecompress = TiffLZWDecode;
        if (!ToolExists("convert") || !ToolExists("tiffcp"))
            SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert and libtiff's tiffcp");
        std::string log;
        // Page 0: RGB with alpha, LZW with the predictor; page 1: grey.
        ASSERT_TRUE(RunTool("convert -size 29x17 gradient:'#f03010-#1060e0' -alpha set -channel A "
                            "-fx 'i/w' +channel -depth 8 -compress lzw '" +
                                Dir.File("rgba.tif") + "'",
                            log));
        ASSERT_TRUE(RunTool("convert -size 13x7 gradient:white-black -depth 8 -type Grayscale '" +
                                Dir.File("grey.tif") + "'",
                            log));
        ASSERT_TRUE(RunTool("tiffcp '" + Dir.File("rgba.tif") + "' '" + Dir.File("grey.tif") +
                                "' '" + Dir.File("two.tif") + "'",
                            log));
    }
    TScratch Dir;
    TCountingIO C;
};

TEST_F(TiffLoad, FilesLoadAsPillowReadsThemWithTheirPages) {
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    const std::string file = Dir.File("two.tif");
    C.IO.LoadFromFile(Wide(file));
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_EQ(C.IO.IOParams().FileType, ffTIFF);
    EXPECT_EQ(C.IO.IOParams().FileName, Wide(file));
    ASSERT_TRUE(C.Bitmap().HasAlphaChannel());
    TBytes pillow;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(PillowRGBA(Dir, Dir.File("rgba.tif"), pillow, w, h));
    EXPECT_EQ(PixelsRGBA(C.Bitmap()), pillow);

    C.IO.IOParams().TiffImageIndex = 1;
    EXPECT_EQ(C.IO.LoadFromFileTIFF(Wide(file)), 2);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.Bitmap().GetWidth(), 13);
    EXPECT_FALSE(C.Bitmap().HasAlphaChannel());
    EXPECT_EQ(C.IO.IOParams().TiffImageCount, 2);
}

TEST_F(TiffLoad, StreamsAreDetectedAndTheStreamHeaderIsHonoured) {
    const TBytes bytes = ReadFileBytes(Dir.File("grey.tif"));
    TMemoryStream stream;
    LoadStream(stream, bytes);
    EXPECT_EQ(DetectStreamFormat(stream), ffTIFF);
    C.IO.LoadFromStream(stream);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.Bitmap().GetWidth(), 13);
    C.TakeFinishes();

    // With stream headers, data without one is refused; with one, the stream is left after it.
    C.IO.StreamHeaders = true;
    stream.SetPosition(0);
    EXPECT_EQ(C.IO.LoadFromStreamTIFF(stream), 0);
    EXPECT_TRUE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);

    uint8_t header[StreamHeaderSize];
    MakeStreamHeader("TIFF", static_cast<int64_t>(bytes.size()), header);
    TBytes framed(header, header + StreamHeaderSize);
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    framed.insert(framed.end(), {9, 9, 9});
    LoadStream(stream, framed);
    C.Bitmap().FreeImage(true);
    EXPECT_EQ(C.IO.LoadFromStreamTIFF(stream), 1);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.Bitmap().GetWidth(), 13);
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(StreamHeaderSize + bytes.size()));
}

TEST_F(TiffLoad, ParametersOnlyReadsTheSizeAndLeavesTheBitmap) {
    FillPicture(C.Bitmap(), 4, 4, TVLPixelFormat::vl24RGB);
    const TBytes before = PixelsRGBA(C.Bitmap());
    TMemoryStream stream;
    LoadStream(stream, ReadFileBytes(Dir.File("two.tif")));
    C.IO.ParamsFromStream(stream);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.IO.IOParams().FileType, ffTIFF);
    EXPECT_EQ(C.IO.IOParams().Width, 29);
    EXPECT_EQ(C.IO.IOParams().Height, 17);
    EXPECT_EQ(C.IO.IOParams().SamplesPerPixel, 4);
    EXPECT_EQ(C.IO.IOParams().TiffCompression, tcLZW);
    EXPECT_EQ(PixelsRGBA(C.Bitmap()), before);
}

// The alpha channel a file's alpha samples make holds the same bytes, row padding and Full flag
// whether it lies in memory (the mask's own block) or in a temporary file (its rows copied).
TEST_F(TiffLoad, TheAlphaChannelIsTheSameInMemoryAndInAFile) {
    const int64_t savedMinFileSize = DefaultMinFileSize;
    struct TLoaded {
        TVLLocation Location;
        TBytes Rows;
        bool Full;
    };
    std::vector<TLoaded> loaded;
    for (const int64_t minFileSize : {int64_t{1} << 40, int64_t{0}}) {
        DefaultMinFileSize = minFileSize;
        TCountingIO io;
        io.IO.IOParams().TiffLZWDecompress = TiffLZWDecode;
        io.IO.LoadFromFile(Wide(Dir.File("rgba.tif")));
        EXPECT_FALSE(io.IO.AbortingFlag);
        if (!io.Bitmap().HasAlphaChannel()) break;
        TVLBitmap& alpha = *io.Bitmap().GetAlphaChannel();
        TLoaded one{alpha.GetLocation(), {}, alpha.Full};
        EXPECT_EQ(alpha.GetWidth(), 29);
        EXPECT_EQ(alpha.GetHeight(), 17);
        for (int32_t y = 0; y < alpha.GetHeight(); ++y) {
            const uint8_t* row = alpha.GetScanline(y);
            one.Rows.insert(one.Rows.end(), row, row + alpha.GetRowLen());
        }
        loaded.push_back(one);
    }
    DefaultMinFileSize = savedMinFileSize;
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].Location, TVLLocation::vlMemory);
    EXPECT_EQ(loaded[1].Location, TVLLocation::vlFile);
    EXPECT_EQ(loaded[0].Rows, loaded[1].Rows);
    EXPECT_EQ(loaded[0].Full, loaded[1].Full);
}

// Tiled files that libtiff's tiffcp makes from ImageMagick's picture load exactly as
// ImageMagick reads the picture: tiles cut at both edges, a tile larger than the picture, and
// tiles far deeper than it, whose rows below the picture are not decoded.
TEST_F(TiffLoad, TiledFilesOfEveryTileShapeLoadExactly) {
    struct TShape {
        const char* Name;
        const char* Type;
        const char* Tiles;
    };
    const TShape shapes[] = {
        {"TilesCutAtBothEdges", "TrueColor", "-w 48 -l 32 -c zip"},
        {"TileLargerThanThePicture", "TrueColor", "-w 128 -l 128 -c lzw"},
        {"TilesDeeperThanThePicture", "TrueColor", "-w 16 -l 512 -c zip:2"},
        {"GreyTilesCutAtBothEdges", "Grayscale", "-w 32 -l 16 -c lzw:2"},
        {"GreyTilesDeeperThanThePicture", "Grayscale", "-w 64 -l 1024 -c none"},
    };
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(shape.Name);
        const std::string source = Dir.File("source.tif"), tiled = Dir.File("tiled.tif");
        const std::string reference = Dir.File("reference.rgb");
        std::string log;
        ASSERT_TRUE(RunTool(std::string("convert -size 100x70 gradient:'#f03010-#1060e0' -seed 5 "
                                        "-attenuate 0.4 +noise Random -type ") +
                                shape.Type + " -depth 8 -compress none '" + source + "'",
                            log))
            << log;
        ASSERT_TRUE(RunTool("convert '" + source + "' -depth 8 'rgb:" + reference + "'", log))
            << log;
        ASSERT_TRUE(RunTool(
            std::string("tiffcp -t ") + shape.Tiles + " '" + source + "' '" + tiled + "'", log))
            << log;
        C.IO.LoadFromFile(Wide(tiled));
        ASSERT_FALSE(C.IO.AbortingFlag);
        ASSERT_EQ(C.Bitmap().GetWidth(), 100);
        ASSERT_EQ(C.Bitmap().GetHeight(), 70);
        TBytes rgb;
        const TBytes rgba = PixelsRGBA(C.Bitmap());
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        EXPECT_EQ(rgb, ReadFileBytes(reference));
    }
}

// A row of tiles deeper than the rows a bitmap kept in a file maps together (256 MiB) loads whole
// into such a bitmap, each row written once for all the tiles across: a 48,000 x 1,950 RGB
// picture (281 MB) in 188 tiles of 256 x 1,950 takes two windows of rows, and its counted work
// stays within four passes over the picture with Deflate tiles (zeroing the rows, decoding the
// tiles' rows, writing them, the first window's decoded again: 3.5), eight with JPEG tiles, each
// decoded whole with the work of its blocks for each window (7). The 86 rows below the band went
// through a row of their own for each tile across: 11.3 passes more. Each decode of a JPEG tile
// claimed its coded bytes again: tiles that hold 1.5 bytes a block claimed more than the file
// once decoded twice, and the load ended with the flag.
TEST_F(TiffLoad, ARowOfTilesDeeperThanTheBandLoadsIntoAFileOncePerRow) {
    constexpr int32_t width = 48000, height = 1950, tileWidth = 256;
    constexpr int32_t across = (width + tileWidth - 1) / tileWidth;
    constexpr int64_t picture = int64_t{width} * height * 3;
    constexpr size_t tileBytes = size_t{tileWidth} * height * 3;
    for (const bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "JPEG" : "Deflate");
        // Every tile the same, its rows as the bitmap holds them (blue, green, red) in Rows.
        std::string coded, rows(tileBytes, '\0');
        if (!jpeg) {
            // One colour but for a random byte every 1,024, which deflates at some 220 bytes a
            // byte, within the 384 bytes of storage a byte of a picture beyond the floor.
            std::string tile(tileBytes, '\x5a');
            uint32_t noise = 7;
            for (size_t i = 0; i < tile.size(); i += 1024)
                tile[i] = static_cast<char>((noise = noise * 1103515245u + 12345u) >> 24);
            uLongf size = compressBound(uLong(tile.size()));
            coded.assign(size, '\0');
            ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(coded.data()), &size,
                                reinterpret_cast<const Bytef*>(tile.data()), uLong(tile.size()), 6),
                      Z_OK);
            coded.resize(size);
            for (size_t i = 0; i < tileBytes; i += 3)
                rows.replace(i, 3, {tile[i + 2], tile[i + 1], tile[i]});
        } else {
            // A pattern of squares of two pixels, which the writer's quality 80 and 4:2:0
            // sampling code in some 1.5 bytes for each of the tile's 11,712 blocks: more than
            // the one a block the reader claims, less than two.
            TVLBitmap tile(tileWidth, height, TVLPixelFormat::vl24RGB);
            for (int32_t y = 0; y < height; ++y) {
                uint8_t* row = tile.GetScanline(y);
                for (int32_t x = 0; x < tileWidth; ++x) {
                    const auto v = static_cast<uint8_t>((x / 2) ^ (y / 2));
                    row[x * 3] = static_cast<uint8_t>(v / 2 + 60);
                    row[x * 3 + 1] = static_cast<uint8_t>(255 - v);
                    row[x * 3 + 2] = v;
                }
            }
            TIOParamsVals params;
            bool aborted = false;
            TVLProgressRecord progress{{}, nullptr, 0, 0, 0, &aborted};
            TMemoryStream out;
            WriteJPEGStream(out, tile, params, progress);
            ASSERT_FALSE(aborted);
            coded.resize(static_cast<size_t>(out.GetSize()));
            out.SetPosition(0);
            out.Read(coded.data(), static_cast<int32_t>(coded.size()));
            constexpr size_t blocks = 32 * 244 + 2 * 16 * 122;
            ASSERT_GT(coded.size(), blocks + blocks / 4);
            ASSERT_LT(coded.size(), 2 * blocks);
            // The tile as the JPEG reader decodes it alone.
            TVLBitmap decoded;
            out.SetPosition(0);
            ReadJPEGStream(out, nullptr, decoded, params, progress, false, false, false, false,
                           false, false, -1, false);
            ASSERT_FALSE(aborted);
            ASSERT_EQ(decoded.GetWidth(), tileWidth);
            ASSERT_EQ(decoded.GetHeight(), height);
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(rows.data() + size_t(y) * tileWidth * 3, decoded.GetScanline(y),
                            size_t{tileWidth} * 3);
        }
        TTestTiff tiff(true);
        std::vector<int64_t> offsets, counts;
        for (int32_t i = 0; i < across; ++i) {
            offsets.push_back(8 + int64_t{i} * static_cast<int64_t>(coded.size()));
            counts.push_back(static_cast<int64_t>(coded.size()));
            tiff.Data += coded;
        }
        const std::string bytes = tiff.IFD({{256, 4, {width}},
                                            {257, 4, {height}},
                                            {258, 3, {8, 8, 8}},
                                            {259, 3, {jpeg ? 7 : 8}},
                                            {262, 3, {2}},
                                            {277, 3, {3}},
                                            {322, 4, {tileWidth}},
                                            {323, 4, {height}},
                                            {324, 4, offsets},
                                            {325, 4, counts}})
                                      .Build();
        ASSERT_LT(picture / static_cast<int64_t>(bytes.size()), 384);
        const std::string file = Dir.File(jpeg ? "band-jpeg.tif" : "band.tif");
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

        int64_t work = 0;
        {
            // The component's own scope shares this one, which has the same input.
            TLoadScope scope(static_cast<int64_t>(bytes.size()));
            C.Bitmap().MinFileSize = 0;
            C.IO.LoadFromFile(Wide(file));
            work = scope.Budget().WorkDone();
        }
        ASSERT_FALSE(C.IO.AbortingFlag);
        ASSERT_EQ(C.Bitmap().GetLocation(), TVLLocation::vlFile);
        ASSERT_EQ(C.Bitmap().GetWidth(), width);
        ASSERT_EQ(C.Bitmap().GetHeight(), height);
        EXPECT_LT(work, (jpeg ? 8 : 4) * picture);
        // Every row the tile's row repeated across.
        int32_t wrongRows = 0;
        std::string expected(size_t{width} * 3, '\0');
        for (int32_t y = 0; y < height; ++y) {
            const char* from = rows.data() + int64_t{y} * tileWidth * 3;
            for (int32_t x = 0; x < width; x += tileWidth)
                std::memcpy(expected.data() + size_t(x) * 3, from,
                            size_t(std::min(tileWidth, width - x)) * 3);
            const uint8_t* row = C.Bitmap().GetScanline(y);
            wrongRows += row == nullptr || std::memcmp(row, expected.data(), expected.size()) != 0;
        }
        EXPECT_EQ(wrongRows, 0);
        C.Bitmap().FreeImage(true);
    }
}

// A 16 x 8 grey picture in uncompressed strips of 4 rows whose first strip is whole (every sample
// 0x40) and whose second runs past the end of the file (Cut) or starts beyond it.
std::string SecondStripLost(bool Cut) {
    const auto build = [Cut](int64_t FileSize) {
        TTestTiff tiff(true);
        tiff.Data.assign(64, '\x40');
        return tiff
            .IFD({{256, 3, {16}},
                  {257, 3, {8}},
                  {258, 3, {8}},
                  {259, 3, {1}},
                  {262, 3, {1}},
                  {273, 4, {8, Cut ? FileSize - 20 : FileSize + 100}},
                  {277, 3, {1}},
                  {278, 3, {4}},
                  {279, 4, {64, 64}}})
            .Build();
    };
    return build(static_cast<int64_t>(build(0).size()));
}

// An uncompressed strip cut short or missing is damage, as a truncated file is to every other
// reader: every load entry ends with the flag, and shows the rows the file held.
TEST_F(TiffLoad, StripsCutShortOrMissingFailThroughEveryEntry) {
    const std::string file = Dir.File("lost.tif");
    for (const bool cut : {true, false}) {
        const std::string bytes = SecondStripLost(cut);
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const TBytes content(bytes.begin(), bytes.end());
        TMemoryStream stream;
        const std::vector<std::pair<const char*, std::function<void()>>> entries = {
            {"LoadFromFile", [&] { C.IO.LoadFromFile(Wide(file)); }},
            {"LoadFromFileTIFF", [&] { C.IO.LoadFromFileTIFF(Wide(file)); }},
            {"LoadFromFileAuto", [&] { C.IO.LoadFromFileAuto(Wide(file)); }},
            {"LoadFromStream",
             [&] {
                 LoadStream(stream, content);
                 C.IO.LoadFromStream(stream);
             }},
            {"LoadFromStreamTIFF",
             [&] {
                 LoadStream(stream, content);
                 C.IO.LoadFromStreamTIFF(stream);
             }},
            {"LoadFromBuffer",
             [&] { C.IO.LoadFromBuffer(content.data(), int32_t(content.size()), ffTIFF); }},
        };
        for (const auto& [name, load] : entries) {
            SCOPED_TRACE(std::string(name) + (cut ? ", cut short" : ", missing"));
            C.Bitmap().FreeImage(true);
            load();
            EXPECT_TRUE(C.IO.AbortingFlag);
            ASSERT_EQ(C.Bitmap().GetWidth(), 16);
            ASSERT_EQ(C.Bitmap().GetHeight(), 8);
            const TBytes rgba = PixelsRGBA(C.Bitmap());
            EXPECT_EQ(rgba[0], 0x40);
            EXPECT_EQ(rgba[(3 * 16 + 15) * 4], 0x40);
            if (!cut) EXPECT_EQ(rgba[(4 * 16) * 4], 0);
        }
    }
}

// A picture in stored strips laid out as the row says: a YCbCr row subsampled 2 x 1 (as cameras
// write it), separate planes, or samples of fewer than 8 bits.
struct TStripLayout {
    const char* Name;
    int32_t Width, Height, RowsPerStrip;
    uint16_t Photometric, Samples, Bits, Planar;
    // The reference: ImageMagick for samples libtiff's RGBA interface does not take, else
    // tiff2rgba.
    bool Magick;
    int32_t Tolerance;
};

// Bytes of one coded row of a plane (of all the samples in a chunky row).
int64_t CodedRowBytes(const TStripLayout& L) {
    if (L.Photometric == 6) return (int64_t{L.Width} + 1) / 2 * 4;
    return (int64_t{L.Width} * (L.Planar == 2 ? 1 : L.Samples) * L.Bits + 7) / 8;
}

// The layout's file of seeded noise, its strips (plane after plane) after the directory, the
// last ending at the file's end.
std::string StripsAtTheEnd(const TStripLayout& L) {
    const int64_t rowBytes = CodedRowBytes(L);
    const int32_t perPlane = (L.Height + L.RowsPerStrip - 1) / L.RowsPerStrip;
    std::vector<int64_t> counts;
    for (int32_t p = 0; p < (L.Planar == 2 ? L.Samples : 1); ++p)
        for (int32_t i = 0; i < perPlane; ++i)
            counts.push_back(rowBytes * std::min(L.RowsPerStrip, L.Height - i * L.RowsPerStrip));
    std::mt19937 random(uint32_t(L.Width * 131 + L.Bits));
    std::string strips;
    for (const int64_t count : counts)
        for (int64_t i = 0; i < count; ++i)
            strips += char(random());
    const auto build = [&](int64_t Start) {
        std::vector<int64_t> offsets;
        for (const int64_t count : counts) {
            offsets.push_back(Start);
            Start += count;
        }
        std::vector<TTestEntry> entries = {{256, 4, {L.Width}},
                                           {257, 4, {L.Height}},
                                           {258, 3, std::vector<int64_t>(L.Samples, L.Bits)},
                                           {259, 3, {1}},
                                           {262, 3, {L.Photometric}},
                                           {273, 4, offsets},
                                           {277, 3, {L.Samples}},
                                           {278, 4, {L.RowsPerStrip}},
                                           {279, 4, counts},
                                           {284, 3, {L.Planar}}};
        if (L.Photometric == 6) entries.push_back({530, 3, {2, 1}});
        return TTestTiff(true).IFD(entries).Build();
    };
    return build(int64_t(build(0).size())) + strips;
}

// Stored strips of every row layout load whole when the file holds them all, the last one ending
// at the file's end; the same file cut inside its last strip (of the last plane) keeps every row
// it holds whole and ends with the flag.
TEST_F(TiffLoad, StripsOfEveryRowLayoutLoadWholeOrKeepTheRowsACutFileHolds) {
    if (!ToolExists("tiff2rgba")) SV_SKIP_WITHOUT_REFERENCE("libtiff's tiff2rgba");
    const TStripLayout layouts[] = {
        // A camera's row; libtiff's conversion table rounds a level apart from the reader's.
        {"YCbCr 2 x 1", 640, 30, 15, 6, 3, 8, 1, false, 1},
        {"YCbCr 2 x 1, odd width", 37, 24, 5, 6, 3, 8, 1, false, 1},
        {"RGB in planes", 37, 24, 5, 2, 3, 8, 2, false, 0},
        {"1-bit", 37, 24, 5, 1, 1, 1, 1, false, 0},
        {"2-bit grey", 37, 24, 5, 1, 1, 2, 1, false, 0},
        {"4-bit grey", 37, 24, 5, 1, 1, 4, 1, false, 0},
        // ImageMagick spreads 7-bit samples over 0..255 (127 is 255), the reader doubles them.
        {"7-bit grey", 37, 24, 5, 1, 1, 7, 1, true, 1},
    };
    const std::string file = Dir.File("layout.tif"), converted = Dir.File("rgba.tif");
    for (const TStripLayout& l : layouts) {
        SCOPED_TRACE(l.Name);
        const std::string whole = StripsAtTheEnd(l);
        std::ofstream(file, std::ios::binary).write(whole.data(), std::streamsize(whole.size()));
        std::string reference, log;
        ASSERT_TRUE(l.Magick
                        ? RunTool("convert '" + file + "' -depth 8 rgba:-", reference)
                        : RunTool("tiff2rgba -c none '" + file + "' '" + converted + "'", log) &&
                              RunTool("convert '" + converted + "' -depth 8 rgba:-", reference));
        ASSERT_EQ(reference.size(), size_t(l.Width) * l.Height * 4);
        const int64_t rowBytes = CodedRowBytes(l);
        const int32_t lastFirstRow = (l.Height - 1) / l.RowsPerStrip * l.RowsPerStrip;
        const int64_t lastStrip = rowBytes * (l.Height - lastFirstRow);
        // Cut after the first row and a half of the last strip.
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(cut ? "cut" : "whole");
            const std::string bytes =
                cut ? whole.substr(0, whole.size() - lastStrip + rowBytes * 3 / 2) : whole;
            std::ofstream(file, std::ios::binary)
                .write(bytes.data(), std::streamsize(bytes.size()));
            C.Bitmap().FreeImage(true);
            C.IO.LoadFromFile(Wide(file));
            EXPECT_EQ(bool(C.IO.AbortingFlag), cut);
            ASSERT_EQ(C.Bitmap().GetWidth(), l.Width);
            ASSERT_EQ(C.Bitmap().GetHeight(), l.Height);
            const TBytes ours = PixelsRGBA(C.Bitmap());
            const int32_t held = cut ? lastFirstRow + 1 : l.Height;
            int64_t wrong = 0;
            for (size_t i = 0; i < size_t(l.Width) * held * 4; ++i)
                wrong += i % 4 != 3 && std::abs(ours[i] - uint8_t(reference[i])) > l.Tolerance;
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Fax codings describe rows of one bit a pixel: a fax-coded strip of any other layout (colour,
// grey of 8 or 16 bits, CMYK) is refused with the flag, never read as the picture's samples (a
// row of the picture's bits read as 640 colour pixels ran past its end).
TEST_F(TiffLoad, AFaxCodedStripOfAnotherLayoutIsRefused) {
    struct TFaxLayout {
        const char* Name;
        uint16_t Photometric, Samples, Bits, Compression;
    };
    const TFaxLayout layouts[] = {
        {"RGB, Group 4", 2, 3, 8, 4}, {"RGB, Group 3", 2, 3, 8, 3},
        {"grey 8, Group 4", 1, 1, 8, 4}, {"grey 16, Group 4", 1, 1, 16, 4},
        {"CMYK, Group 4", 5, 4, 8, 4},   {"RGB in planes, Group 4", 2, 3, 8, 4},
    };
    const std::string file = Dir.File("fax.tif");
    for (const TFaxLayout& l : layouts) {
        SCOPED_TRACE(l.Name);
        const bool planar = std::string(l.Name).find("planes") != std::string::npos;
        const int32_t strips = planar ? l.Samples : 1;
        // White fax rows: all ones for Group 4, end-of-line codes and ones for Group 3.
        std::string data = l.Compression == 3 ? std::string("\x00\x01") : std::string();
        data += std::string(62, '\xFF');
        const auto build = [&](int64_t Start) {
            std::vector<int64_t> offsets, counts;
            for (int32_t i = 0; i < strips; ++i) {
                offsets.push_back(Start + i * int64_t(data.size()));
                counts.push_back(int64_t(data.size()));
            }
            return TTestTiff(true)
                .IFD({{256, 4, {640}},
                      {257, 4, {40}},
                      {258, 3, std::vector<int64_t>(l.Samples, l.Bits)},
                      {259, 3, {l.Compression}},
                      {262, 3, {l.Photometric}},
                      {273, 4, offsets},
                      {277, 3, {l.Samples}},
                      {278, 4, {40}},
                      {279, 4, counts},
                      {284, 3, {planar ? 2 : 1}}})
                .Build();
        };
        std::string bytes = build(int64_t(build(0).size()));
        for (int32_t i = 0; i < strips; ++i)
            bytes += data;
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        C.Bitmap().FreeImage(true);
        C.IO.LoadFromFile(Wide(file));
        EXPECT_TRUE(C.IO.AbortingFlag);
    }
}

// An uncompressed picture of random samples (Bits 1 or 24) in strips of 64 rows, or in tiles of
// TileWidth x TileLength when TileWidth is set.
std::string RandomPicture(int32_t Width, int32_t Height, int32_t Bits, int32_t TileWidth,
                          int32_t TileLength) {
    const int32_t samples = Bits == 24 ? 3 : 1;
    const bool tiled = TileWidth > 0;
    const int64_t pieceWidth = tiled ? TileWidth : Width;
    const int64_t pieceRows = tiled ? TileLength : 64;
    const int64_t rowBytes = Bits == 1 ? (pieceWidth + 7) / 8 : pieceWidth * samples;
    const int64_t across = tiled ? (Width + TileWidth - 1) / TileWidth : 1;
    const int64_t down = (Height + pieceRows - 1) / pieceRows;
    std::vector<int64_t> offsets, counts;
    TTestTiff tiff(true);
    std::mt19937 random(static_cast<uint32_t>(Width * 31 + Height * 7 + Bits + TileWidth));
    for (int64_t p = 0; p < across * down; ++p) {
        // Strips end at the picture's last row; tiles are whole.
        const int64_t rows = tiled ? pieceRows : std::min<int64_t>(pieceRows, Height - p * 64);
        offsets.push_back(8 + static_cast<int64_t>(tiff.Data.size()));
        counts.push_back(rows * rowBytes);
        for (int64_t i = 0; i < rows * rowBytes; ++i)
            tiff.Data += static_cast<char>(random() & 0xFF);
    }
    std::vector<TTestEntry> entries = {
        {256, 4, {Width}},
        {257, 4, {Height}},
        {258, 3, Bits == 24 ? std::vector<int64_t>{8, 8, 8} : std::vector<int64_t>{1}},
        {259, 3, {1}},
        {262, 3, {Bits == 24 ? 2 : 1}},
        {277, 3, {samples}}};
    if (tiled) {
        entries.insert(
            entries.end(),
            {{322, 4, {TileWidth}}, {323, 4, {TileLength}}, {324, 4, offsets}, {325, 4, counts}});
    } else {
        entries.insert(entries.begin() + 5, {273, 4, offsets});
        entries.insert(entries.end(), {{278, 4, {64}}, {279, 4, counts}});
    }
    return tiff.IFD(entries).Build();
}

struct TFileLoadCase {
    const char* Name;
    int32_t Width, Height, Bits, TileWidth, TileLength;
};

// A picture loaded into a bitmap kept in a temporary file holds the rows a load into memory makes,
// and the file is read and written in large pieces: a call or two a row made a load into a file
// many times dearer than the same load into memory.
TEST(FileLocatedLoad, RowsGoToTheFileInLargePiecesAndMatchAMemoryLoad) {
    BuildFileFormatRegistry();
    TScratch dir;
    const TFileLoadCase cases[] = {
        {"1-bit strips", 4000, 3000, 1, 0, 0},
        {"RGB tiles side by side", 1200, 600, 24, 128, 256},
        {"1-bit tiles side by side", 4096, 1024, 1, 256, 256},
    };
    const int64_t savedMinFileSize = DefaultMinFileSize;
    for (const TFileLoadCase& row : cases) {
        SCOPED_TRACE(row.Name);
        const std::string file = dir.File("random.tif");
        const std::string bytes =
            RandomPicture(row.Width, row.Height, row.Bits, row.TileWidth, row.TileLength);
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        std::vector<std::string> rows[2];
        TVLFileBuffer::TTraffic before, after;
        for (const bool inFile : {false, true}) {
            DefaultMinFileSize = inFile ? 0 : int64_t{1} << 40;
            TCountingIO io;
            before = TVLFileBuffer::Traffic();
            io.IO.LoadFromFile(Wide(file));
            EXPECT_FALSE(io.IO.AbortingFlag);
            TVLBitmap& bitmap = io.Bitmap();
            EXPECT_EQ(bitmap.GetLocation(), inFile ? TVLLocation::vlFile : TVLLocation::vlMemory);
            ASSERT_EQ(bitmap.GetHeight(), row.Height);
            // The rows read back count with the load's: the load may leave its last rows to be
            // written when they are next asked for.
            bitmap.Access = VLAccessRead;
            for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
                const auto* line = reinterpret_cast<const char*>(bitmap.GetScanline(y));
                ASSERT_NE(line, nullptr);
                rows[inFile].emplace_back(line, static_cast<size_t>(bitmap.GetRowLen()));
            }
            bitmap.UnmapAllScanlines();
            after = TVLFileBuffer::Traffic();
        }
        DefaultMinFileSize = savedMinFileSize;
        EXPECT_EQ(rows[0], rows[1]);
        const int64_t picture = int64_t{row.Height} * static_cast<int64_t>(rows[1][0].size());
        // A call for each MiB of the picture (the load's writes, the reads back), and a few more
        // for the pieces' ends.
        const int64_t calls = 2 * picture / (1 << 20) + 4;
        EXPECT_EQ(after.WriteBytes - before.WriteBytes, picture);
        EXPECT_LE(after.Writes - before.Writes, calls);
        EXPECT_LE(after.Reads - before.Reads, calls);
    }
}

} // namespace
