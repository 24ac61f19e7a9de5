// A picture loaded into a component that already holds one of the same size and format reads as
// it does in a fresh component: the readers do not clear storage before the rows, so pixels that
// their data leaves unreached (rows after a cut, rows and pixels a run-length coding skips, the
// bits a plain bilevel raster never sets) must be made background where the storage is not fresh.
// Nor does the page a reader of a multi-image file read choose the page of the next file.
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/AbortFixtures.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 61, H = 37;

class SecondLoad : public testing::Test {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

// A W x H picture of Format saved by our writer: all white, or a gradient (of 16 palette
// indexes for vl8p).
void SavePicture(const std::string& File, TVLPixelFormat Format, bool White,
                 void (*Setup)(TIOParamsVals&) = nullptr) {
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    if (Format == TVLPixelFormat::vl8p && !White) {
        FillPicture(bitmap, W, H, Format);
    } else {
        ASSERT_TRUE(bitmap.Allocate(W, H, Format));
        for (int32_t y = 0; y < H; ++y)
            for (int32_t i = 0; i < bitmap.GetRowLen(); ++i)
                bitmap.GetScanline(y)[i] = White ? 255 : uint8_t((i * 5 + y * 11) % 251);
        if (Format == TVLPixelFormat::vl8p)
            for (int32_t i = 0; i < 256; ++i)
                bitmap.SetPaletteColor(i, TVLRGB{255, 255, 255});
    }
    if (Setup != nullptr) Setup(io.IOParams());
    io.SaveToFile(Wide(File));
}

// The file cut to its first Fraction of bytes.
void Cut(const std::string& File, double Fraction) {
    TBytes bytes = ReadFileBytes(File);
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * Fraction));
    WriteFileBytes(File, std::string(bytes.begin(), bytes.end()));
}

// An 8-bit run-length BMP of W x H whose first colour is not black: runs, a delta that skips
// rows and pixels, a row ended early and an end of bitmap long before the last row.
void RunLengthBmp(const std::string& File) {
    TBytes data;
    auto packet = [&](uint8_t A, uint8_t B) { data.insert(data.end(), {A, B}); };
    packet(10, 3);
    packet(0, 0);
    packet(W, 5);
    packet(0, 0);
    packet(0, 2);
    packet(7, 4);
    packet(20, 6);
    packet(0, 0);
    packet(3, 7);
    packet(0, 1);
    TBytes file;
    constexpr uint32_t tableBytes = 16 * 4, offset = 14 + 40 + tableBytes;
    file.insert(file.end(), {'B', 'M'});
    Le32(file, offset + uint32_t(data.size()));
    Le32(file, 0);
    Le32(file, offset);
    Le32(file, 40);
    Le32(file, W);
    Le32(file, H);
    Le16(file, 1);
    Le16(file, 8);
    Le32(file, 1);
    Le32(file, uint32_t(data.size()));
    Le32(file, 2835);
    Le32(file, 2835);
    Le32(file, 16);
    Le32(file, 0);
    for (uint8_t i = 0; i < 16; ++i)
        file.insert(file.end(), {uint8_t(40 + i), uint8_t(90 + i), uint8_t(140 + i), 0});
    file.insert(file.end(), data.begin(), data.end());
    WriteFileBytes(File, std::string(file.begin(), file.end()));
}

// A plain bilevel PBM of W x H: only its white pixels set bits in the bitmap.
void PlainPbm(const std::string& File) {
    std::string text = "P1\n" + std::to_string(W) + " " + std::to_string(H) + "\n";
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x)
            text += (x * y) % 3 == 0 ? "1 " : "0 ";
        text += "\n";
    }
    WriteFileBytes(File, text);
}

// A grey TIFF of W x H in strips of 10 rows whose third strip lies past the file's end.
void TiffMissingStrip(const std::string& File) {
    constexpr uint32_t rowsPerStrip = 10, strips = (H + rowsPerStrip - 1) / rowsPerStrip;
    constexpr uint32_t entries = 9, arrays = 8 + 2 + entries * 12 + 4, data = arrays + 8 * strips;
    TBytes file = {'I', 'I', 42, 0};
    Le32(file, 8);
    AppendIfd(file,
              {{256, 3, 1, W},
               {257, 3, 1, H},
               {258, 3, 1, 8},
               {259, 3, 1, 1},
               {262, 3, 1, 1},
               {273, 4, strips, arrays},
               {277, 3, 1, 1},
               {278, 3, 1, rowsPerStrip},
               {279, 4, strips, arrays + 4 * strips}},
              0);
    for (uint32_t i = 0; i < strips; ++i)
        Le32(file, i == 2 ? 1000000 : data + i * rowsPerStrip * W);
    for (uint32_t i = 0; i < strips; ++i)
        Le32(file, std::min<uint32_t>(rowsPerStrip, H - i * rowsPerStrip) * W);
    for (uint32_t i = 0; i < uint32_t{W} * H; ++i)
        file.push_back(uint8_t(i * 7));
    WriteFileBytes(File, std::string(file.begin(), file.end()));
}

// An LZW grey TIFF of W x H whose strip offsets cannot be used: Type and Count of the offsets
// tag as given (a count far beyond the file, or a type no reader knows with a huge count).
void TiffUnusableOffsets(const std::string& File, uint16_t Type, uint32_t Count) {
    TBytes file = {'I', 'I', 42, 0};
    Le32(file, 8);
    AppendIfd(file,
              {{256, 3, 1, W},
               {257, 3, 1, H},
               {258, 3, 1, 8},
               {259, 3, 1, 5},
               {262, 3, 1, 1},
               {273, Type, Count, 8},
               {277, 3, 1, 1},
               {278, 3, 1, H},
               {279, 4, 1, 64}},
              0);
    file.resize(file.size() + 64, 0x80);
    WriteFileBytes(File, std::string(file.begin(), file.end()));
}
void TiffOffsetsBeyondTheFile(const std::string& File) {
    TiffUnusableOffsets(File, 4, 0x10000000);
}
void TiffOffsetsOfAnUnknownType(const std::string& File) {
    TiffUnusableOffsets(File, 99, 0x7FFFFFFF);
}

struct TSecondLoadRow {
    const char* Name;
    const char* Extension;
    // Writes the file that fills the component first: white, of the second picture's size and
    // format once decoded.
    void (*First)(const std::string& File);
    // Writes the picture loaded second, which leaves pixels unreached.
    void (*Second)(const std::string& File);
};

void WhiteRgb(const std::string& File) {
    SavePicture(File, TVLPixelFormat::vl24RGB, true);
}
void WhiteBits(const std::string& File) {
    SavePicture(File, TVLPixelFormat::vl1g, true);
}
void CutRgb(const std::string& File) {
    SavePicture(File, TVLPixelFormat::vl24RGB, false);
    Cut(File, 0.4);
}
// The GIF's colour table takes most of a small file: the cut falls in its image data.
void CutGif(const std::string& File) {
    SavePicture(File, TVLPixelFormat::vl8p, false);
    Cut(File, 0.9);
}
void CutBits(const std::string& File) {
    SavePicture(File, TVLPixelFormat::vl1g, false);
    Cut(File, 0.4);
}
// Our PSD writer stores the picture twice, as its only layer and as the merged picture: the cut
// falls in the merged picture's rows.
void CutPsd(const std::string& File) {
    SavePicture(File, TVLPixelFormat::vl24RGB, false);
    Cut(File, 0.8);
}
void CutRunLengthTga(const std::string& File) {
    SavePicture(File, TVLPixelFormat::vl24RGB, false,
                [](TIOParamsVals& Params) { Params.TgaCompressed = true; });
    Cut(File, 0.4);
}

const std::vector<TSecondLoadRow>& Rows() {
    static const std::vector<TSecondLoadRow> rows = {
        {"bmp run-length skips", "bmp", WhiteRgb, RunLengthBmp},
        {"bmp cut", "bmp", WhiteRgb, CutRgb},
        {"tga run-length cut", "tga", WhiteRgb, CutRunLengthTga},
        {"pcx cut", "pcx", WhiteRgb, CutRgb},
        {"ppm cut", "ppm", WhiteRgb, CutRgb},
        {"pbm plain", "pbm", WhiteBits, PlainPbm},
        {"wbmp cut", "wbmp", WhiteBits, CutBits},
        {"psd cut", "psd", WhiteRgb, CutPsd},
        {"gif cut", "gif", WhiteRgb, CutGif},
        {"tiff missing strip", "tif", WhiteRgb, TiffMissingStrip},
        {"tiff strip offsets beyond the file", "tif", WhiteRgb, TiffOffsetsBeyondTheFile},
        {"tiff strip offsets of an unknown type", "tif", WhiteRgb, TiffOffsetsOfAnUnknownType},
    };
    return rows;
}

TEST_F(SecondLoad, APictureReadsInAFullComponentAsInAFreshOne) {
    for (const TSecondLoadRow& row : Rows()) {
        SCOPED_TRACE(row.Name);
        const std::string first = Dir.File(std::string("first.") + row.Extension);
        const std::string second = Dir.File(std::string("second.") + row.Extension);
        row.First(first);
        row.Second(second);
        TCountingIO fresh;
        fresh.IO.LoadFromFile(Wide(second));
        TCountingIO full;
        full.IO.LoadFromFile(Wide(first));
        ASSERT_FALSE(full.IO.AbortingFlag);
        ASSERT_EQ(full.Bitmap().GetPixelFormat(), fresh.Bitmap().GetPixelFormat());
        ASSERT_EQ(full.Bitmap().GetWidth(), W);
        ASSERT_EQ(full.Bitmap().GetHeight(), H);
        full.IO.LoadFromFile(Wide(second));
        EXPECT_EQ(full.IO.AbortingFlag, fresh.IO.AbortingFlag);
        ASSERT_EQ(fresh.Bitmap().GetWidth(), W);
        ASSERT_EQ(fresh.Bitmap().GetHeight(), H);
        EXPECT_EQ(PixelsRGBA(full.Bitmap()), PixelsRGBA(fresh.Bitmap()));
    }
}

// ---- The alpha channel over an earlier picture's ----------------------------------------------

// Pictures of AW x AH whose colours are noise (the coded data outweighs the headers, so a cut
// falls in the rows) and whose alpha lies in one of two ranges that never meet: the earlier
// picture's in 0..49, the later's in 128..227. The later one may also have no alpha.
constexpr int32_t AW = 200, AH = 150;
enum class TAlphaOf { Earlier, Later, None };

uint8_t AlphaSample(int32_t X, int32_t Y, int32_t C, TAlphaOf Alpha) {
    if (C == 3)
        return Alpha == TAlphaOf::Earlier ? uint8_t((X + Y) % 50)
               : Alpha == TAlphaOf::Later ? uint8_t(128 + (2 * X + Y) % 100)
                                          : 255;
    const uint32_t seed = Alpha == TAlphaOf::Earlier ? 1 : 2;
    return uint8_t((uint32_t(X) * 73856093u ^ uint32_t(Y) * 19349663u ^ uint32_t(C) * 83492791u ^
                    seed * 2654435761u) >>
                   11);
}

void SaveAlphaPicture(const std::string& File, TAlphaOf Alpha) {
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    ASSERT_TRUE(bitmap.Allocate(AW, AH, TVLPixelFormat::vl24RGB));
    for (int32_t y = 0; y < AH; ++y)
        for (int32_t x = 0; x < AW; ++x)
            for (int32_t c = 0; c < 3; ++c)
                bitmap.GetScanline(y)[3 * x + c] = AlphaSample(x, y, 2 - c, Alpha);
    if (Alpha != TAlphaOf::None) {
        TVLBitmap& alpha = *bitmap.GetAlphaChannel();
        for (int32_t y = 0; y < AH; ++y)
            for (int32_t x = 0; x < AW; ++x)
                alpha.GetScanline(y)[x] = AlphaSample(x, y, 3, Alpha);
        alpha.SyncFull();
    }
    io.SaveToFile(Wide(File));
}

// An uncompressed RGBA TIFF, its directory first and then its data: in strips of 8 rows, or in
// tiles of 16 x 16.
void AlphaTiff(const std::string& File, TAlphaOf Alpha, bool Tiled) {
    constexpr uint32_t side = 16, across = (AW + side - 1) / side, down = (AH + side - 1) / side;
    const uint32_t pieces = Tiled ? across * down : (AH + 7) / 8;
    const uint32_t entries = Tiled ? 13 : 12;
    const uint32_t bitsAt = 8 + 2 + entries * 12 + 4, offsetsAt = bitsAt + 8,
                   countsAt = offsetsAt + 4 * pieces, dataAt = countsAt + 4 * pieces;
    std::vector<TBytes> data(pieces);
    for (uint32_t p = 0; p < pieces; ++p) {
        const int32_t top = int32_t(Tiled ? p / across * side : p * 8);
        const int32_t left = int32_t(Tiled ? p % across * side : 0);
        const int32_t rows = Tiled ? int32_t(side) : std::min(8, AH - top);
        const int32_t columns = Tiled ? int32_t(side) : AW;
        for (int32_t y = top; y < top + rows; ++y)
            for (int32_t x = left; x < left + columns; ++x)
                for (int32_t c = 0; c < 4; ++c)
                    data[p].push_back(x < AW && y < AH ? AlphaSample(x, y, c, Alpha) : 0);
    }
    std::vector<TIfdEntry> ifd = {
        {256, 3, 1, AW}, {257, 3, 1, AH}, {258, 3, 4, bitsAt}, {259, 3, 1, 1}, {262, 3, 1, 2}};
    if (Tiled)
        ifd.insert(ifd.end(), {{277, 3, 1, 4},
                               {284, 3, 1, 1},
                               {322, 3, 1, side},
                               {323, 3, 1, side},
                               {324, 4, pieces, offsetsAt},
                               {325, 4, pieces, countsAt}});
    else
        ifd.insert(ifd.end(), {{273, 4, pieces, offsetsAt},
                               {277, 3, 1, 4},
                               {278, 3, 1, 8},
                               {279, 4, pieces, countsAt},
                               {284, 3, 1, 1}});
    ifd.push_back({338, 3, 1, 2});
    ifd.insert(ifd.begin() + 5, {296, 3, 1, 1});
    std::sort(ifd.begin(), ifd.end(),
              [](const TIfdEntry& L, const TIfdEntry& R) { return L.Tag < R.Tag; });
    TBytes file = {'I', 'I', 42, 0};
    Le32(file, 8);
    AppendIfd(file, ifd, 0);
    for (int i = 0; i < 4; ++i)
        Le16(file, 8);
    uint32_t at = dataAt;
    for (const TBytes& piece : data) {
        Le32(file, at);
        at += uint32_t(piece.size());
    }
    for (const TBytes& piece : data)
        Le32(file, uint32_t(piece.size()));
    for (const TBytes& piece : data)
        file.insert(file.end(), piece.begin(), piece.end());
    WriteFileBytes(File, std::string(file.begin(), file.end()));
}

struct TAlphaRow {
    const char* Name;
    const char* Extension;
    // Turns in.png, our writer's, into the file loaded, with the reference tools; or nil for a
    // TIFF of ours, in tiles when Tiled.
    const char* Tool;
    bool Tiled;
    // The fraction of the file's bytes kept (1 for the whole file).
    double Kept;
    TAlphaOf Later;
    // What both components are asked before the loads, if anything.
    void (*Ask)(TIOParamsVals& Params) = nullptr;
};

// The fourth bytes of a 32-bit BMP are its alpha only when asked.
void AskBmpAlpha(TIOParamsVals& Params) {
    Params.BmpWriteAlpha = true;
}

// Each file is read twice: as the earlier picture, its alpha in 0..49, and as the later one, cut
// or whole. The later picture read over the earlier one in the same component reads as it does
// in a fresh component, colours and alpha: no alpha of the earlier picture shows in a row the cut
// left unread, nor where the later picture has no alpha at all, and the rows the cut file held
// stay (the end of the failed load clears no row a reader wrote after filling its picture).
TEST_F(SecondLoad, NoAlphaOfTheEarlierPictureIsLeft) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick");
    if (!ToolExists("opj_compress")) SV_SKIP_WITHOUT_REFERENCE("opj_compress");
    constexpr const char* png = "convert in.png PNG32:";
    constexpr const char* interlaced = "convert in.png -interlace PNG PNG32:";
    constexpr const char* same = "convert in.png ";
    constexpr const char* jp2 = "opj_compress -i in.png -o ";
    constexpr const char* rgb = "convert in.png -alpha off ";
    constexpr auto later = TAlphaOf::Later, none = TAlphaOf::None;
    const std::vector<TAlphaRow> rows = {
        {"png cut", "png", png, false, 0.75, later},
        {"png interlaced cut", "png", interlaced, false, 0.75, later},
        {"psd cut", "psd", same, false, 0.75, later},
        {"tiff strips cut", "tif", nullptr, false, 0.5, later},
        {"tiff tiles cut", "tif", nullptr, true, 0.5, later},
        {"bmp cut", "bmp", same, false, 0.5, later, AskBmpAlpha},
        {"tga cut", "tga", same, false, 0.5, later},
        {"ico cut", "ico", same, false, 0.5, later},
        {"jp2 cut", "jp2", jp2, false, 0.5, later},
        {"png", "png", png, false, 1, later},
        {"png interlaced", "png", interlaced, false, 1, later},
        {"psd", "psd", same, false, 1, later},
        {"tiff strips", "tif", nullptr, false, 1, later},
        {"tiff tiles", "tif", nullptr, true, 1, later},
        {"bmp", "bmp", same, false, 1, later, AskBmpAlpha},
        {"tga", "tga", same, false, 1, later},
        {"ico", "ico", same, false, 1, later},
        {"jp2", "jp2", jp2, false, 1, later},
        {"png without alpha cut", "png", "convert in.png PNG24:", false, 0.5, none},
        {"png without alpha", "png", "convert in.png PNG24:", false, 1, none},
        {"tiff without alpha cut", "tif", rgb, false, 0.5, none},
        {"tga without alpha", "tga", rgb, false, 1, none},
        {"psd without alpha", "psd", rgb, false, 1, none},
    };
    // A tool's file of a picture is made once and copied for every row that loads it: the rows
    // of an extension share their earlier picture, a cut row and its whole twin their later one.
    std::map<std::string, std::string> made;
    const auto make = [&](const TAlphaRow& Row, TAlphaOf Alpha, const std::string& Name) {
        if (Row.Tool == nullptr) return AlphaTiff(Dir.File(Name), Alpha, Row.Tiled);
        // The earlier picture has alpha whatever the later one has.
        const char* tool = Alpha == TAlphaOf::Earlier ? same : Row.Tool;
        const auto [at, fresh] =
            made.try_emplace(std::string(tool) + Row.Extension + char('0' + int(Alpha)),
                             "made" + std::to_string(made.size()) + "." + Row.Extension);
        const std::string file = Dir.File(at->second);
        if (fresh) {
            SaveAlphaPicture(Dir.File("in.png"), Alpha);
            std::string ignored;
            const std::string command = "cd '" + Dir.File("") + "' && " + tool + "'" + file + "'";
            EXPECT_TRUE(RunTool(command, ignored)) << command;
        }
        std::filesystem::copy_file(file, Dir.File(Name),
                                   std::filesystem::copy_options::overwrite_existing);
    };
    for (const TAlphaRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string first = std::string("first.") + row.Extension;
        const std::string second = std::string("second.") + row.Extension;
        make(row, TAlphaOf::Earlier, first);
        make(row, row.Later, second);
        if (row.Kept < 1) Cut(Dir.File(second), row.Kept);
        TCountingIO fresh, full;
        if (row.Ask != nullptr) {
            row.Ask(fresh.IO.IOParams());
            row.Ask(full.IO.IOParams());
        }
        fresh.IO.LoadFromFile(Wide(Dir.File(second)));
        EXPECT_EQ(fresh.IO.AbortingFlag, row.Kept < 1);
        full.IO.LoadFromFile(Wide(Dir.File(first)));
        ASSERT_FALSE(full.IO.AbortingFlag);
        ASSERT_EQ(full.Bitmap().GetWidth(), AW);
        ASSERT_EQ(full.Bitmap().GetHeight(), AH);
        ASSERT_TRUE(full.Bitmap().HasAlphaChannel());
        full.IO.LoadFromFile(Wide(Dir.File(second)));
        EXPECT_EQ(full.IO.AbortingFlag, fresh.IO.AbortingFlag);
        ASSERT_EQ(full.Bitmap().GetWidth(), fresh.Bitmap().GetWidth());
        ASSERT_EQ(full.Bitmap().GetHeight(), fresh.Bitmap().GetHeight());
        EXPECT_EQ(full.Bitmap().HasAlphaChannel(), fresh.Bitmap().HasAlphaChannel());
        if (full.Bitmap().IsEmpty()) continue;
        const TBytes got = PixelsRGBA(full.Bitmap()), want = PixelsRGBA(fresh.Bitmap());
        int32_t earlier = 0;
        for (int32_t y = 0; y < AH; ++y)
            for (int32_t x = 0; x < AW; ++x) {
                const size_t i = 4 * size_t(y * AW + x) + 3;
                const uint8_t a = AlphaSample(x, y, 3, TAlphaOf::Earlier);
                earlier += got[i] == a && want[i] != a ? 1 : 0;
            }
        EXPECT_EQ(earlier, 0) << "pixels with the earlier picture's alpha";
        EXPECT_EQ(got, want);
    }
}

// A file of several images read at a page the caller asked, then another file: the page the first
// reader stored back (in every format's index) is that file's, and the second file reads as a
// fresh component reads it with the caller's settings alone, at the page the caller asked of it.
struct TPageRow {
    const char* Name;
    const char* First;
    void (*AskFirst)(TIOParamsVals& Params);
    void (*LoadFirst)(TVistrelIO& IO, const String& File);
    const char* Second;
    void (*AskSecond)(TIOParamsVals& Params);
    void (*LoadSecond)(TVistrelIO& IO, const String& File);
};

void AskNothing(TIOParamsVals&) {}
void AskDcxPage2(TIOParamsVals& Params) {
    Params.DcxImageIndex = 1;
}
void AskDicomFrame3(TIOParamsVals& Params) {
    Params.ImageIndex = 2;
}
void AskTiffPage2(TIOParamsVals& Params) {
    Params.TiffImageIndex = 1;
}
void AskEveryPage2(TIOParamsVals& Params) {
    Params.SetImageIndex(1);
}
void ByName(TVistrelIO& IO, const String& File) {
    IO.LoadFromFile(File);
}
void AsDcx(TVistrelIO& IO, const String& File) {
    IO.LoadFromFileDCX(File);
}
void AsDicom(TVistrelIO& IO, const String& File) {
    IO.LoadFromFileDICOM(File);
}
void AsTiff(TVistrelIO& IO, const String& File) {
    IO.LoadFromFileTIFF(File);
}
void AsGif(TVistrelIO& IO, const String& File) {
    IO.LoadFromFileGIF(File);
}
void AsIcon(TVistrelIO& IO, const String& File) {
    IO.LoadFromFileICO(File);
}
void ParamsOnly(TVistrelIO& IO, const String& File) {
    IO.ParamsFromFile(File);
}

TEST_F(SecondLoad, ThePageAReaderReadDecidesNoLaterFilesPage) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick");
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    const std::vector<std::string> commands = {
        "convert -size 40x30 xc:red xc:blue pages.dcx",
        "convert -size 40x30 gradient:green-yellow one.tif",
        "convert -size 40x30 xc:orange xc:navy xc:gray pages.tif",
        "convert -size 32x32 xc:red -size 16x16 xc:blue two.ico",
    };
    for (const std::string& command : commands) {
        std::string ignored;
        ASSERT_TRUE(RunTool("cd '" + Dir.File("") + "' && " + command, ignored)) << command;
    }
    // The animated GIF from Pillow: ImageMagick's GIF writer takes a second of processor time a
    // frame, however small.
    std::string log;
    ASSERT_TRUE(Dir.Python("import sys\nfrom PIL import Image\n"
                           "frames = [Image.new('RGB', (40, 30), c) for c in ('red', 'lime', "
                           "'blue')]\n"
                           "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], "
                           "duration=100, loop=0)\n",
                           "'" + Dir.File("frames.gif") + "'", log))
        << log;
    abortfixtures::SaveDicomRunLength(Dir.File("frames.dcm"), 24, 4);
    const std::vector<TPageRow> rows = {
        {"DCX page 2, then a one-page TIFF", "pages.dcx", AskDcxPage2, AsDcx, "one.tif", AskNothing,
         AsTiff},
        {"DCX page 2, then a TIFF by name", "pages.dcx", AskDcxPage2, AsDcx, "pages.tif",
         AskNothing, ByName},
        {"DCX page 2, then an animated GIF", "pages.dcx", AskDcxPage2, AsDcx, "frames.gif",
         AskNothing, AsGif},
        {"DCX page 2, then an icon of two images", "pages.dcx", AskDcxPage2, AsDcx, "two.ico",
         AskNothing, AsIcon},
        {"DCX page 2, then the same DCX", "pages.dcx", AskDcxPage2, AsDcx, "pages.dcx", AskNothing,
         AsDcx},
        {"DCX page 2 by name, then a TIFF", "pages.dcx", AskDcxPage2, ByName, "pages.tif",
         AskNothing, AsTiff},
        {"DCX page 2 read for its parameters, then a TIFF", "pages.dcx", AskDcxPage2, ParamsOnly,
         "pages.tif", AskNothing, AsTiff},
        {"DICOM frame 3, then a one-page TIFF", "frames.dcm", AskDicomFrame3, AsDicom, "one.tif",
         AskNothing, AsTiff},
        {"DICOM frame 3, then a TIFF of three pages", "frames.dcm", AskDicomFrame3, AsDicom,
         "pages.tif", AskNothing, AsTiff},
        {"DICOM frame 3, then an animated GIF", "frames.dcm", AskDicomFrame3, AsDicom, "frames.gif",
         AskNothing, ByName},
        {"DICOM frame 3, then the same DICOM", "frames.dcm", AskDicomFrame3, AsDicom, "frames.dcm",
         AskNothing, AsDicom},
        // The caller asks again the page the first reader stored: the caller's, not the file's.
        {"DCX page 2, then a TIFF's page 2 asked", "pages.dcx", AskDcxPage2, AsDcx, "pages.tif",
         AskTiffPage2, AsTiff},
        {"DCX page 2, then page 2 of every format asked", "pages.dcx", AskDcxPage2, AsDcx,
         "frames.gif", AskEveryPage2, AsGif},
        {"DICOM frame 2 of every format asked, then a TIFF", "frames.dcm", AskEveryPage2, AsDicom,
         "pages.tif", AskNothing, AsTiff},
    };
    for (const TPageRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TCountingIO fresh;
        row.AskFirst(fresh.IO.IOParams());
        row.AskSecond(fresh.IO.IOParams());
        row.LoadSecond(fresh.IO, Wide(Dir.File(row.Second)));
        ASSERT_FALSE(fresh.IO.AbortingFlag);
        TCountingIO full;
        row.AskFirst(full.IO.IOParams());
        row.LoadFirst(full.IO, Wide(Dir.File(row.First)));
        ASSERT_FALSE(full.IO.AbortingFlag);
        row.AskSecond(full.IO.IOParams());
        row.LoadSecond(full.IO, Wide(Dir.File(row.Second)));
        EXPECT_FALSE(full.IO.AbortingFlag);
        EXPECT_EQ(full.Bitmap().GetWidth(), fresh.Bitmap().GetWidth());
        EXPECT_EQ(full.Bitmap().GetHeight(), fresh.Bitmap().GetHeight());
        if (full.Bitmap().GetWidth() == fresh.Bitmap().GetWidth() &&
            full.Bitmap().GetHeight() == fresh.Bitmap().GetHeight())
            EXPECT_EQ(PixelsRGBA(full.Bitmap()), PixelsRGBA(fresh.Bitmap()));
        const TIOParamsVals& got = full.IO.IOParams();
        const TIOParamsVals& want = fresh.IO.IOParams();
        EXPECT_EQ(got.ImageCount, want.ImageCount);
        EXPECT_EQ(got.MediaFrameCount, want.MediaFrameCount);
        EXPECT_EQ(int32_t(got.ImageIndex), int32_t(want.ImageIndex));
        EXPECT_EQ(int32_t(got.TiffImageIndex), int32_t(want.TiffImageIndex));
        EXPECT_EQ(int32_t(got.DcxImageIndex), int32_t(want.DcxImageIndex));
        EXPECT_EQ(int32_t(got.GifImageIndex), int32_t(want.GifImageIndex));
        EXPECT_EQ(int32_t(got.IcoImageIndex), int32_t(want.IcoImageIndex));
        EXPECT_EQ(int32_t(got.CurImageIndex), int32_t(want.CurImageIndex));
    }
}

} // namespace
