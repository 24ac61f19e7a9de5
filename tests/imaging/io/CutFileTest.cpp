// A file cut short in its pixel data, format by format, loaded through the component: the rows
// the file still holds are those of the whole file, and the load ends with the abort flag, as a
// TIFF strip cut short does.
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using enum TVLPixelFormat;

constexpr int32_t W = 64, H = 128;

// A picture of W x Height of seeded noise (no codec packs it much, so its data runs evenly down
// the rows) in Format; vl8p takes 16 colours.
void Noise(TVLBitmap& Bitmap, TVLPixelFormat Format, int32_t Height) {
    if (Format == vl24RGB) {
        FillNoise(Bitmap, W, Height, 7);
        return;
    }
    ASSERT_TRUE(Bitmap.Allocate(W, Height, vl8p));
    for (int32_t i = 0; i < 16; ++i)
        Bitmap.SetPaletteColor(i, TVLRGB{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8)});
    Bitmap.PaletteUsed = 16;
    std::mt19937 random(7);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < W; ++x)
            Bitmap.GetScanline(y)[x] = uint8_t(random() % 16);
}

struct TCutFormat {
    const char* Name;
    const char* Extension;
    TVLPixelFormat Format;
    // Sets the writer's options.
    std::function<void(TIOParamsVals&)> Options;
    // Where the file is cut, as a share of its size: in the middle of the pixel data.
    double Cut = 0.5;
    // Where the file is cut instead, as bytes before its end: in the middle of the last plane of
    // planar data.
    size_t CutBeforeEnd = 0;
    // The load says it was cut by the flag; the JPEG reader says it by a warning instead
    // (JpegWarningCount), as the library's truncated files have always read.
    bool Flagged = true;
    // The file is written by Pillow from our PNG of the picture instead of by our writer (a TIFF
    // whose directory comes before its strips, so that a cut leaves the directory).
    const char* PillowSave = nullptr;
    // The file is made by Pages of the file our writer writes with this extension instead (a
    // container of its pages).
    const char* PageExtension = nullptr;
    std::function<TBytes(const TBytes&)> Pages{};
    // Where the file is cut instead, from its bytes.
    std::function<size_t(const TBytes&)> CutAt{};
    // The cut lies past the picture, which stays whole.
    bool AllRows = false;
    // The file is written by opj_compress with these options from our BMP of the picture instead
    // (in tiles of whole rows, so that a cut leaves the tiles before it).
    const char* OpjCompress = nullptr;
    // The picture's rows.
    int32_t Height = H;
    // Changes the cut file's bytes.
    std::function<void(TBytes&)> ChangeCut{};
    // The cut file has no extension: it is read by what it holds, as a file without one is.
    bool ByContent = false;
};

constexpr uint32_t DcxMagic = 987654321;

// A DCX of two copies of Page: the magic, the offsets of the pages and the end of the table.
TBytes TwoPageDcx(const TBytes& Page) {
    TBytes file;
    for (const uint32_t word : {DcxMagic, 16u, 16u + uint32_t(Page.size()), 0u})
        file.insert(file.end(),
                    {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)});
    file.insert(file.end(), Page.begin(), Page.end());
    file.insert(file.end(), Page.begin(), Page.end());
    return file;
}

// Where the second page of a DCX starts.
size_t SecondDcxPage(const TBytes& File) {
    return File[8] | File[9] << 8 | File[10] << 16 | size_t{File[11]} << 24;
}

// Where the tile-parts of a JPEG 2000 file lie: the offsets of their SOT markers, in order.
std::vector<size_t> TileParts(const TBytes& File) {
    const TBytes sot = {0xFF, 0x90, 0, 10};
    std::vector<size_t> parts;
    auto at = static_cast<size_t>(std::search(File.begin(), File.end(), sot.begin(), sot.end()) -
                                  File.begin());
    while (at + 12 <= File.size() && File[at] == 0xFF && File[at + 1] == 0x90) {
        parts.push_back(at);
        const size_t length =
            size_t{File[at + 6]} << 24 | File[at + 7] << 16 | File[at + 8] << 8 | File[at + 9];
        if (length == 0) break;
        at += length;
    }
    return parts;
}

// The tile-part in the middle of a JPEG 2000 file.
size_t MiddleTilePart(const TBytes& File) {
    const std::vector<size_t> parts = TileParts(File);
    return parts.empty() ? 0 : parts[parts.size() / 2];
}

// The SOT marker segment of the tile-part a cut JPEG 2000 file ends in.
size_t LastTilePart(const TBytes& Cut) {
    const std::vector<size_t> parts = TileParts(Cut);
    return parts.empty() ? 0 : parts.back();
}

// Sets the length the tile-part of a cut JPEG 2000 file ends in declares.
void DeclareCutPartLength(TBytes& Cut, uint32_t Length) {
    const size_t at = LastTilePart(Cut) + 6;
    for (int32_t i = 0; i < 4; ++i)
        Cut[at + i] = uint8_t(Length >> (24 - 8 * i));
}

// Makes the tile-part a cut JPEG 2000 file ends in run to the end, its last two bytes those of
// the end marker.
void EndLikeAnEndMarker(TBytes& Cut) {
    DeclareCutPartLength(Cut, 0);
    Cut[Cut.size() - 2] = 0xFF;
    Cut[Cut.size() - 1] = 0xD9;
}

const TCutFormat CutFormats[] = {
    {"gif", "gif", vl8p, {}},
    // Our writer ends a file with an empty comment block (21 FE 00) and the trailer (3B).
    {.Name = "gif without its trailer",
     .Extension = "gif",
     .Format = vl8p,
     .CutBeforeEnd = 1,
     .AllRows = true},
    {.Name = "gif cut before its data ends",
     .Extension = "gif",
     .Format = vl8p,
     .CutBeforeEnd = 5,
     .AllRows = true},
    {"png", "png", vl24RGB, {}},
    {"jpeg", "jpg", vl24RGB, {}, 0.5, 0, false},
    {"bmp", "bmp", vl24RGB, {}},
    {"bmp rle", "bmp", vl8p, [](TIOParamsVals& P) { P.BmpCompression = 1; }},
    {"pcx", "pcx", vl24RGB, {}},
    {"tga", "tga", vl24RGB, [](TIOParamsVals& P) { P.TgaCompressed = false; }},
    {"tga rle", "tga", vl24RGB, [](TIOParamsVals& P) { P.TgaCompressed = true; }},
    {"pnm", "ppm", vl24RGB, {}},
    {"psd", "psd", vl24RGB, {}, 0, size_t{W} * H / 2},
    {"tiff", "tif", vl24RGB, {}, 0.5, 0, true, "im.save(sys.argv[2])"},
    // Two pages, cut in the middle of the first, and where the second should start.
    {.Name = "dcx",
     .Extension = "dcx",
     .Format = vl24RGB,
     .Cut = 0.25,
     .PageExtension = "pcx",
     .Pages = TwoPageDcx},
    {.Name = "dcx without its second page",
     .Extension = "dcx",
     .Format = vl24RGB,
     .PageExtension = "pcx",
     .Pages = TwoPageDcx,
     .CutAt = SecondDcxPage,
     .AllRows = true},
    {.Name = "dcx read by its content",
     .Extension = "dcx",
     .Format = vl24RGB,
     .Cut = 0.25,
     .PageExtension = "pcx",
     .Pages = TwoPageDcx,
     .ByContent = true},
    // Decoded in the loading process, and by a worker (a picture of more samples than a load
    // decodes in its own process).
    {.Name = "jpeg 2000", .Extension = "j2k", .Format = vl24RGB, .OpjCompress = "-t 64,16 -n 4"},
    {.Name = "jpeg 2000 in a worker",
     .Extension = "jp2",
     .Format = vl24RGB,
     .OpjCompress = "-t 64,16 -n 4",
     .Height = 2048},
    // Only the end marker is missing: every tile is whole.
    {.Name = "jpeg 2000 without its end marker",
     .Extension = "j2k",
     .Format = vl24RGB,
     .CutBeforeEnd = 2,
     .AllRows = true,
     .OpjCompress = "-t 64,16 -n 4"},
    // Cut in the header of the middle tile-part (its packet lengths): the tiles before it show.
    {.Name = "jpeg 2000 cut in a tile part header",
     .Extension = "j2k",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return MiddleTilePart(File) + 16; },
     .OpjCompress = "-t 64,16 -n 4 -PLT"},
    {.Name = "jpeg 2000 in a worker cut in a tile part header",
     .Extension = "jp2",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return MiddleTilePart(File) + 5; },
     .OpjCompress = "-t 64,16 -n 4",
     .Height = 2048},
    // The tile-part the cut lies in runs to the end of the codestream: cut a byte into its data,
    // and right after its SOD marker.
    {.Name = "jpeg 2000 cut in a tile part that runs to the end",
     .Extension = "j2k",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return MiddleTilePart(File) + 15; },
     .OpjCompress = "-t 64,16 -n 4",
     .ChangeCut = [](TBytes& Cut) { DeclareCutPartLength(Cut, 0); }},
    {.Name = "jpeg 2000 cut after the header of a tile part that runs to the end",
     .Extension = "j2k",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return MiddleTilePart(File) + 14; },
     .OpjCompress = "-t 64,16 -n 4",
     .ChangeCut = [](TBytes& Cut) { DeclareCutPartLength(Cut, 0); }},
    // The last tile-part runs to the end, cut in its data where the last two bytes read as the
    // end marker: the file passes for whole until OpenJPEG finds its data short.
    {.Name = "jpeg 2000 cut in its last tile part that runs to the end ending like an end marker",
     .Extension = "j2k",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return (LastTilePart(File) + File.size()) / 2; },
     .OpjCompress = "-t 64,16 -n 4",
     .ChangeCut = EndLikeAnEndMarker},
    {.Name = "jpeg 2000 in a worker cut in its last tile part that runs to the end ending like an "
             "end marker",
     .Extension = "jp2",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return (LastTilePart(File) + File.size()) / 2; },
     .OpjCompress = "-t 64,16 -n 4",
     .Height = 2048,
     .ChangeCut = EndLikeAnEndMarker},
    // The tile-part the cut lies in declares 2 GB: the load pays for the bytes there are.
    {.Name = "jpeg 2000 cut in a tile part that declares 2 GB",
     .Extension = "j2k",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return MiddleTilePart(File) + 1800; },
     .OpjCompress = "-t 64,16 -n 4",
     .ChangeCut = [](TBytes& Cut) { DeclareCutPartLength(Cut, 0x7FFFFFF0); }},
    {.Name = "jpeg 2000 in a worker cut in a tile part that declares 2 GB",
     .Extension = "jp2",
     .Format = vl24RGB,
     .CutAt = [](const TBytes& File) { return MiddleTilePart(File) + 1800; },
     .OpjCompress = "-t 64,16 -n 4",
     .Height = 2048,
     .ChangeCut = [](TBytes& Cut) { DeclareCutPartLength(Cut, 0x7FFFFFF0); }},
};

// The rows of Cut equal to Whole's, counted from the top or from the bottom (a format that
// stores its rows bottom up), whichever run is longer.
int32_t RowsKept(const TBytes& Whole, const TBytes& Cut, int32_t H) {
    const size_t row = size_t{W} * 4;
    const auto same = [&](int32_t Y) {
        return std::equal(Whole.begin() + Y * row, Whole.begin() + (Y + 1) * row,
                          Cut.begin() + Y * row);
    };
    int32_t top = 0, bottom = 0;
    while (top < H && same(top))
        ++top;
    while (bottom < H && same(H - 1 - bottom))
        ++bottom;
    return std::max(top, bottom);
}

class CutFile : public ::testing::TestWithParam<TCutFormat> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    TScratch Dir;
    TCountingIO C;
};

TEST_P(CutFile, KeepsTheRowsItHoldsAndEndsWithTheFlag) {
    const TCutFormat& format = GetParam();
    const std::string whole = Dir.File(std::string("whole.") + format.Extension);
    Noise(C.Bitmap(), format.Format, format.Height);
    if (format.Options) format.Options(C.IO.IOParams());
    if (format.PillowSave != nullptr) {
        if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
        const std::string png = Dir.File("picture.png");
        C.IO.SaveToFile(Wide(png));
        ASSERT_FALSE(C.IO.AbortingFlag);
        std::string log;
        ASSERT_TRUE(Dir.Python(std::string("import sys\nfrom PIL import Image\n"
                                           "im = Image.open(sys.argv[1])\n") +
                                   format.PillowSave + "\n",
                               "'" + png + "' '" + whole + "'", log))
            << log;
    } else if (format.OpjCompress != nullptr) {
        if (!ToolExists("opj_compress")) SV_SKIP_WITHOUT_REFERENCE("OpenJPEG's opj_compress");
        const std::string bmp = Dir.File("picture.bmp");
        C.IO.SaveToFile(Wide(bmp));
        ASSERT_FALSE(C.IO.AbortingFlag);
        std::string log;
        ASSERT_TRUE(
            RunTool("opj_compress -i '" + bmp + "' -o '" + whole + "' " + format.OpjCompress, log))
            << log;
    } else if (format.PageExtension != nullptr) {
        const std::string page = Dir.File(std::string("page.") + format.PageExtension);
        C.IO.SaveToFile(Wide(page));
        ASSERT_FALSE(C.IO.AbortingFlag);
        WriteBytes(whole, format.Pages(ReadFileBytes(page)));
    } else {
        C.IO.SaveToFile(Wide(whole));
        ASSERT_FALSE(C.IO.AbortingFlag);
    }
    C.IO.LoadFromFile(Wide(whole));
    ASSERT_FALSE(C.IO.AbortingFlag);
    ASSERT_EQ(C.Bitmap().GetWidth(), W);
    ASSERT_EQ(C.Bitmap().GetHeight(), format.Height);
    const TBytes wholeRows = PixelsRGBA(C.Bitmap());

    const TBytes bytes = ReadFileBytes(whole);
    const std::string cut =
        Dir.File(format.ByContent ? std::string("cut") : std::string("cut.") + format.Extension);
    const auto cutAt = static_cast<ptrdiff_t>(
        format.CutAt              ? format.CutAt(bytes)
        : format.CutBeforeEnd > 0 ? bytes.size() - format.CutBeforeEnd
                                  : static_cast<size_t>(double(bytes.size()) * format.Cut));
    TBytes cutBytes(bytes.begin(), bytes.begin() + cutAt);
    if (format.ChangeCut) format.ChangeCut(cutBytes);
    WriteBytes(cut, cutBytes);
    C.Bitmap().FreeImage(true);
    if (format.ByContent)
        C.IO.LoadFromFileAuto(Wide(cut));
    else
        C.IO.LoadFromFile(Wide(cut));
    if (format.Flagged)
        EXPECT_TRUE(C.IO.AbortingFlag) << "the load does not say the file was cut";
    else
        EXPECT_GE(C.IO.IOParams().JpegWarningCount, 1) << "the load does not say it was cut";
    ASSERT_EQ(C.Bitmap().GetWidth(), W);
    ASSERT_EQ(C.Bitmap().GetHeight(), format.Height);
    // The cut halves the pixel data: about half the rows are whole, some lost in what a codec
    // had buffered.
    const int32_t kept = RowsKept(wholeRows, PixelsRGBA(C.Bitmap()), format.Height);
    if (format.AllRows) {
        EXPECT_EQ(kept, format.Height);
    } else {
        EXPECT_GE(kept, format.Height / 4);
        EXPECT_LT(kept, format.Height);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutFile, ::testing::ValuesIn(CutFormats),
                         [](const ::testing::TestParamInfo<TCutFormat>& Info) {
                             std::string name = Info.param.Name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
