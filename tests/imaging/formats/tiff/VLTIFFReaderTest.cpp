// The TIFF reader and its row engine: pictures made by ImageMagick and libtiff's tiffcp decode
// as libtiff's tiff2rgba decodes them; hand-built files and rows show the edge cases.
#include "imaging/formats/tiff/VLTIFFReader.h"

#include "imaging/core/VLColorSpace.h"
#include "imaging/core/VLMask.h"
#include "imaging/formats/VLCCITT.h"
#include "imaging/formats/tiff/VLTIFFSamples.h"
#include "imaging/formats/tiff/VLTIFFTags.h"
#include "imaging/io/VLTiffLZW.h"
#include "tests/ExternalTool.h"
#include "tests/PeakMemory.h"
#include "tests/imaging/formats/tiff/TiffBuilder.h"
#include "tests/imaging/formats/tiff/TiffFile.h"
#include "tests/system/TestPaths.h"
#include "tests/system/ThreadWork.h"

#include <zlib.h>

#include <array>
#include <fstream>
#include <map>
#include <random>

namespace {

class TIFFReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildCCITTDecodeTrees(); }
    static void TearDownTestSuite() { FreeCCITTDecodeTrees(); }
};

// What the reader gave: RGBA bytes (alpha 255 without a mask), the page count, the abort flag.
struct TDecoded {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> RGBA;
    int32_t PageCount = 0;
    bool Aborted = false;
    TVLPixelFormat Format = TVLPixelFormat::vlNone;
    TVLLocation Location = TVLLocation::vlMemory;
};

std::string FileBytes(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes into a bitmap whose pixels lie in memory or, for Location vlFile, in a temporary file.
TDecoded Decode(const std::string& Bytes, TIOParamsVals& Params, bool ThumbnailMode = false,
                TVLLocation Location = TVLLocation::vlMemory) {
    TDecoded d;
    auto stream = StreamOf(Bytes);
    TVLBitmap bitmap;
    bitmap.MinFileSize = Location == TVLLocation::vlFile ? 0 : int64_t{1} << 40;
    TVLProgressRecord progress;
    progress.AbortFlag = &d.Aborted;
    std::unique_ptr<TVLMask> mask;
    Params.TiffLZWDecompress = TiffLZWDecode;
    ReadTIFFStream(bitmap, *stream, d.PageCount, Params, progress, false, mask, true, false,
                   ThumbnailMode);
    d.Width = bitmap.GetWidth();
    d.Height = bitmap.GetHeight();
    d.Format = bitmap.GetPixelFormat();
    d.Location = bitmap.GetLocation();
    for (int32_t y = 0; y < d.Height; ++y)
        for (int32_t x = 0; x < d.Width; ++x) {
            const TVLRGB c = bitmap.GetPixelAsRGB(x, y);
            d.RGBA.insert(d.RGBA.end(), {c.r, c.g, c.b,
                                         static_cast<uint8_t>(mask ? mask->GetPixel(x, y) : 255)});
        }
    return d;
}

// Reads Stream from its start into Bitmap, leaving its pixels as they are (for pages too wide to
// turn into bytes); true when the reader raised the abort flag.
bool ReadInto(TStream& Stream, TVLBitmap& Bitmap) {
    TIOParamsVals params;
    bool aborted = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    std::unique_ptr<TVLMask> mask;
    int32_t pages = 0;
    Stream.SetPosition(0);
    ReadTIFFStream(Bitmap, Stream, pages, params, progress, false, mask, true, false, false);
    return aborted;
}

bool ReadInto(const std::string& Bytes, TVLBitmap& Bitmap) {
    return ReadInto(*StreamOf(Bytes), Bitmap);
}

TDecoded Decode(const std::string& Bytes) {
    TIOParamsVals params;
    return Decode(Bytes, params);
}

// RGBA bytes of what Command writes to its standard output.
bool DumpRGBA(const std::string& Command, std::vector<uint8_t>& RGBA) {
    std::string raw;
    const bool ok = RunTool(Command, raw);
    RGBA.assign(raw.begin(), raw.end());
    return ok;
}

// The references of the fixtures Names in Folder, in one run of the tools. CIELab goes through
// the CIE formulas in python (libtiff's RGBA interface renders Lab through its own display model,
// with a gamma of its own); grey with alpha (libtiff hands grey under alpha on unpremultiplied but
// marks it premultiplied) and 16-bit grey tiles (libtiff's RGBA tile reading gives the cut tiles
// at the right edge other values than its strip reading of the same samples) against
// ImageMagick's reading; everything else against libtiff's own decoding, tiff2rgba, whose RGBA
// output ImageMagick dumps as bytes. A single convert dumps them all, one file each (its start
// costs more than a tool run of libtiff's).
bool References(const std::filesystem::path& Folder, const std::vector<std::string>& Names,
                std::map<std::string, std::vector<uint8_t>>& RGBA) {
    std::string tiff2rgba, dumped;
    std::vector<std::string> order;
    for (const std::string& name : Names) {
        if (name.find("lab") != std::string::npos) {
            if (!DumpRGBA(std::string("python3 '") + TestsDir +
                              "/imaging/formats/tiff/lab_to_rgba.py' '" + (Folder / name).string() +
                              "' 37 23",
                          RGBA[name]))
                return false;
            continue;
        }
        order.push_back(name);
        if (name.find("greya") != std::string::npos ||
            name.find("grey16-tiles") != std::string::npos) {
            dumped += " '" + name + "'";
        } else {
            tiff2rgba += " && tiff2rgba -c none '" + name + "' 'rgba-" + name + "'";
            dumped += " 'rgba-" + name + "'";
        }
    }
    std::string log;
    if (!RunTool("cd '" + Folder.string() + "'" + tiff2rgba + " && convert" + dumped +
                     " -depth 8 +adjoin 'rgba:reference-%d.rgba'",
                 log))
        return false;
    // One file for each fixture, none more: no fixture gave convert more than one picture.
    if (std::filesystem::exists(Folder / ("reference-" + std::to_string(order.size()) + ".rgba")))
        return false;
    for (size_t i = 0; i < order.size(); ++i) {
        const std::string bytes = FileBytes(Folder / ("reference-" + std::to_string(i) + ".rgba"));
        if (bytes.empty()) return false;
        RGBA[order[i]].assign(bytes.begin(), bytes.end());
    }
    return true;
}

bool HaveTools() {
    return ToolExists("convert") && ToolExists("tiffcp") && ToolExists("tiff2rgba") &&
           ToolExists("tiffinfo");
}

// The fixtures of the script, made once per program.
class TFixtures {
public:
    static TFixtures& Get() {
        static TFixtures fixtures;
        return fixtures;
    }
    bool Ready = false;
    std::filesystem::path Folder() const { return FFolder.Path(); }
    std::vector<std::string> Names;
    // The reference of fixture Name, made with the fixtures.
    bool ReferenceOf(const std::string& Name, std::vector<uint8_t>& RGBA) const {
        const auto made = FReferences.find(Name);
        if (made == FReferences.end()) return false;
        RGBA = made->second;
        return true;
    }

private:
    TFixtures() {
        if (!HaveTools()) return;
        std::string log;
        Ready = RunTool(std::string("bash '") + TestsDir +
                            "/imaging/formats/tiff/make_tiff_fixtures.sh' '" +
                            FFolder.Path().string() + "'",
                        log);
        std::ifstream list(FFolder.Path() / "list");
        for (std::string name; std::getline(list, name);) Names.push_back(name);
        // Every page of the multi-page file is checked by its own test.
        std::vector<std::string> single;
        std::copy_if(Names.begin(), Names.end(), std::back_inserter(single),
                     [](const std::string& Name) { return Name != "multi.tif"; });
        Ready = Ready && References(FFolder.Path(), single, FReferences);
    }
    ScratchFolder FFolder;
    std::map<std::string, std::vector<uint8_t>> FReferences;
};

#define SV_NEED_FIXTURES()                                                                         \
    do {                                                                                           \
        if (!HaveTools()) SV_SKIP_WITHOUT_REFERENCE("convert, tiffcp, tiff2rgba and tiffinfo");    \
        ASSERT_TRUE(TFixtures::Get().Ready) << "fixtures or references failed";                    \
    } while (false)

// How far a fixture may be from its reference, per channel: JPEG (the two decoders' colour
// conversion and upsampling), 16-bit samples (libtiff rounds them to 8 bits, the library keeps
// the high byte), CIELab (floating point against the library's rounding). Colour under partial
// alpha gets more below (libtiff premultiplies, and ImageMagick divides that back).
int Tolerance(const std::string& Name) {
    if (Name.find("jpeg") != std::string::npos) return 3;
    if (Name.find("16") != std::string::npos) return 1;
    if (Name.find("lab") != std::string::npos) return 1;
    return 0;
}

// CMYK goes through the formula libtiff also uses while the test runs.
class TFormulaCMYK {
public:
    TFormulaCMYK() : FSaved(CMYKColorManagement) { CMYKColorManagement = false; }
    ~TFormulaCMYK() { CMYKColorManagement = FSaved; }
    TFormulaCMYK(const TFormulaCMYK&) = delete;
    TFormulaCMYK& operator=(const TFormulaCMYK&) = delete;

private:
    bool FSaved;
};

// Ours against the reference of fixture Name, within the fixture's tolerance.
void ExpectLikeReference(const std::string& Name, const TDecoded& Ours,
                         const std::vector<uint8_t>& Ref) {
    EXPECT_FALSE(Ours.Aborted);
    if (Ours.RGBA.size() != Ref.size()) {
        ADD_FAILURE() << "size " << Ours.RGBA.size() << " against " << Ref.size();
        return;
    }
    const int tolerance = Tolerance(Name);
    int worst = 0;
    size_t alphaWrong = 0, firstAlphaWrong = 0;
    for (size_t i = 0; i < Ref.size(); i += 4) {
        const int alpha = Ref[i + 3];
        if (Ours.RGBA[i + 3] != alpha && alphaWrong++ == 0) firstAlphaWrong = i / 4;
        // Colour is compared where libtiff's premultiplied output keeps it to a level.
        if (alpha < 128) continue;
        const int colourTolerance = alpha == 255 ? tolerance : tolerance + 255 / alpha + 1;
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(Ours.RGBA[i + k] - Ref[i + k]) - colourTolerance);
    }
    EXPECT_EQ(alphaWrong, 0u) << "alpha wrong from pixel " << firstAlphaWrong;
    EXPECT_LE(worst, 0) << "beyond the tolerance of " << tolerance;
}

TEST_F(TIFFReader, FixturesDecodeLikeTiff2rgba) {
    SV_NEED_FIXTURES();
    TFixtures& f = TFixtures::Get();
    ASSERT_GT(f.Names.size(), 40u);
    TFormulaCMYK formula;
    for (const std::string& name : f.Names) {
        // Every page of it is decoded by tiff2rgba; the pages are checked below.
        if (name == "multi.tif") continue;
        SCOPED_TRACE(name);
        const TDecoded ours = Decode(FileBytes(f.Folder() / name));
        std::vector<uint8_t> ref;
        ASSERT_TRUE(f.ReferenceOf(name, ref));
        ExpectLikeReference(name, ours, ref);
    }
}

// A bitmap whose rows lie in a temporary file is written a row at a time through copies of its
// rows: every layout (tiles across, separate planes, bits within bytes, alpha, 16-bit samples)
// gives there the same pixels as in memory, and as libtiff.
TEST_F(TIFFReader, FixturesDecodeIntoAFileAsIntoMemory) {
    SV_NEED_FIXTURES();
    TFixtures& f = TFixtures::Get();
    TFormulaCMYK formula;
    for (const std::string& name : f.Names) {
        if (name == "multi.tif") continue;
        SCOPED_TRACE(name);
        const std::string bytes = FileBytes(f.Folder() / name);
        TIOParamsVals params;
        const TDecoded inFile = Decode(bytes, params, false, TVLLocation::vlFile);
        ASSERT_EQ(inFile.Location, TVLLocation::vlFile);
        const TDecoded inMemory = Decode(bytes);
        ASSERT_EQ(inMemory.Location, TVLLocation::vlMemory);
        EXPECT_EQ(inFile.Format, inMemory.Format);
        EXPECT_TRUE(inFile.RGBA == inMemory.RGBA);
        std::vector<uint8_t> ref;
        ASSERT_TRUE(f.ReferenceOf(name, ref));
        ExpectLikeReference(name, inFile, ref);
    }
}

TEST_F(TIFFReader, PageCountIsTiffinfosDirectoryCount) {
    SV_NEED_FIXTURES();
    const auto file = TFixtures::Get().Folder() / "multi.tif";
    std::string info;
    ASSERT_TRUE(RunTool("tiffinfo '" + file.string() + "' | grep -c 'TIFF Directory'", info));
    const std::string bytes = FileBytes(file);
    const int expected = std::stoi(info);
    ASSERT_EQ(expected, 3);
    for (int page = 0; page < expected; ++page) {
        TIOParamsVals params;
        params.TiffImageIndex = page;
        const TDecoded d = Decode(bytes, params);
        EXPECT_EQ(d.PageCount, expected);
        EXPECT_FALSE(d.Aborted);
        EXPECT_EQ(params.TiffImageCount, expected);
    }
    // An index past the last page ends quietly with the count and no picture.
    TIOParamsVals params;
    params.TiffImageIndex = 3;
    const TDecoded beyond = Decode(bytes, params);
    EXPECT_EQ(beyond.PageCount, 3);
    EXPECT_FALSE(beyond.Aborted);
    EXPECT_EQ(beyond.Width, 0);
}

TEST_F(TIFFReader, TilesEqualTheirStripTwinAndOneTileIsReadAlone) {
    SV_NEED_FIXTURES();
    const auto folder = TFixtures::Get().Folder();
    const TDecoded strips = Decode(FileBytes(folder / "rgb-none.tif"));
    for (const char* name : {"rgb-tiles.tif", "rgb-tiles-none.tif", "rgb-tiles-planar.tif",
                             "rgb-tiles-none-planar.tif"}) {
        const TDecoded tiles = Decode(FileBytes(folder / name));
        EXPECT_EQ(tiles.Width, 37);
        EXPECT_EQ(tiles.Height, 23);
        EXPECT_EQ(tiles.RGBA, strips.RGBA) << name;
    }
    // Tiles of 16 x 16 over 37 columns: tile 2 is the third of the top row, at column 32.
    TIOParamsVals params;
    params.TiffTileIndex = 2;
    const TDecoded tile = Decode(FileBytes(folder / "rgb-tiles-none.tif"), params);
    ASSERT_FALSE(tile.Aborted);
    ASSERT_EQ(tile.Width, 16);
    ASSERT_EQ(tile.Height, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 37 - 32; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(tile.RGBA[(y * 16 + x) * 4 + k], strips.RGBA[(y * 37 + 32 + x) * 4 + k])
                    << x << "," << y;
}

// The bytes this process has read through read calls so far, as the kernel counts them.
int64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// A row of tiles decoded into a bitmap kept in a temporary file holds only what its tiles write:
// its rows are not read back from the file before the tiles write them (a fresh file's rows read
// back cost the kernel more than the decode), and a second picture into the same bitmap, whose
// rows are cleared once, leaves nothing of the first.
TEST_F(TIFFReader, ARowOfTilesIntoAFileIsNotReadBack) {
    constexpr int64_t width = 1024, height = 64, side = 64, tiles = width / side;
    TVLBitmap bitmap;
    bitmap.MinFileSize = 0;
    for (const int first : {8, 200}) {
        SCOPED_TRACE(first);
        // Stored grey tiles, each of one value of its own.
        TTestTiff tiff(true);
        std::vector<int64_t> offsets, counts;
        for (int64_t t = 0; t < tiles; ++t) {
            offsets.push_back(8 + t * side * side);
            counts.push_back(side * side);
            tiff.Data += std::string(side * side, static_cast<char>(first + 3 * t));
        }
        tiff.IFD({{256, 4, {width}},
                  {257, 4, {height}},
                  {258, 3, {8}},
                  {259, 3, {1}},
                  {262, 3, {1}},
                  {277, 3, {1}},
                  {322, 4, {side}},
                  {323, 4, {side}},
                  {324, 4, offsets},
                  {325, 4, counts}});
        const std::string bytes = tiff.Build();
        const int64_t before = BytesReadSoFar();
        ASSERT_GE(before, 0) << "no count of the bytes read";
        ASSERT_FALSE(ReadInto(bytes, bitmap));
        const int64_t read = BytesReadSoFar() - before;
        ASSERT_EQ(bitmap.GetLocation(), TVLLocation::vlFile);
        // A fresh file is read for nothing; the rows of an earlier picture once, to clear them.
        // The count's own file is read too.
        const int64_t picture = int64_t{bitmap.GetRowLen()} * bitmap.GetHeight();
        EXPECT_LE(read, (first == 8 ? 0 : picture) + 4096) << "of a picture of " << picture;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; x += 7)
                ASSERT_EQ(bitmap.GetPixelAsRGB(x, y).g, first + 3 * (x / side)) << x << ", " << y;
    }
}

// Truncated and mutated fixtures never make the reader touch memory it does not own (the
// sanitizers watch); they end in a picture, the abort flag or a library exception.
TEST_F(TIFFReader, TruncatedAndMutatedFilesAreSafe) {
    SV_NEED_FIXTURES();
    std::mt19937 random(22);
    TFixtures& f = TFixtures::Get();
    for (const std::string& name : f.Names) {
        const std::string original = FileBytes(f.Folder() / name);
        for (int round = 0; round < 12; ++round) {
            std::string bytes = original;
            if (round % 3 == 0) {
                bytes.resize(random() % bytes.size());
            } else {
                const int changes = 1 + static_cast<int>(random() % 8);
                for (int i = 0; i < changes; ++i)
                    bytes[random() % bytes.size()] = static_cast<char>(random());
            }
            try {
                TIOParamsVals params;
                Decode(bytes, params);
            } catch (const Exception&) {
                // Broken Deflate data raises the zlib stream's error; that is a clear failure.
            }
        }
    }
}

// The values of one array tag of a little-endian file's first directory, patched in place.
class TPieceArray {
public:
    TPieceArray(std::string& File, uint16_t Tag) : FFile(File) {
        const uint32_t ifd = Get(4, 4);
        for (uint32_t i = 0, n = Get(ifd, 2); i < n; ++i) {
            const uint32_t entry = ifd + 2 + 12 * i;
            if (Get(entry, 2) != Tag) continue;
            FSize = Get(entry + 2, 2) == 3 ? 2 : 4;
            Count = Get(entry + 4, 4);
            FAt = Count * FSize <= 4 ? entry + 8 : Get(entry + 8, 4);
        }
    }
    uint32_t Count = 0;
    uint32_t operator[](uint32_t I) const { return Get(FAt + I * FSize, FSize); }
    void Set(uint32_t I, uint32_t Value) {
        for (int b = 0; b < FSize; ++b)
            FFile[FAt + I * FSize + b] = static_cast<char>(Value >> (8 * b));
    }

private:
    uint32_t Get(uint32_t At, int Bytes) const {
        uint32_t v = 0;
        for (int b = Bytes - 1; b >= 0; --b)
            v = (v << 8) | static_cast<uint8_t>(FFile[At + b]);
        return v;
    }
    std::string& FFile;
    uint32_t FAt = 0;
    int FSize = 4;
};

// A strip or tile whose bytes the file cuts short, whose count ends before its rows, or which is
// missing (its offset, and those of every later piece, past the file's end) ends the load with
// the abort flag in every coding, strips and tiles: the pieces before it read as libtiff reads
// the whole file, and the pieces after it (and a missing one) are 0, never made up. The piece
// cut is the second (of the first plane, in files of separate planes), whose rows all lie within
// the picture; its first half moves to the file's end, which cuts it there.
TEST_F(TIFFReader, PiecesCutShortOrMissingKeepThePiecesBeforeAndFail) {
    SV_NEED_FIXTURES();
    enum TCut { FileEnds, CountShort, Missing };
    struct TCase {
        const char* Name;
        std::vector<TCut> Cuts;
    };
    // An uncompressed piece is read by its rows whatever its count says: it is cut by the file
    // alone.
    const TCase cases[] = {
        {"rgb-none.tif", {FileEnds, Missing}},
        {"rgb-lzw.tif", {FileEnds, CountShort, Missing}},
        {"rgb-lzw_2.tif", {FileEnds, CountShort, Missing}},
        {"rgb-zip.tif", {FileEnds, CountShort, Missing}},
        {"rgb-packbits.tif", {FileEnds, CountShort, Missing}},
        {"rgb-jpeg.tif", {FileEnds, CountShort, Missing}},
        {"bilevel-g3_1d.tif", {FileEnds, CountShort, Missing}},
        {"bilevel-g4.tif", {FileEnds, CountShort, Missing}},
        {"rgb-tiles-none.tif", {FileEnds, Missing}},
        {"grey-tiles.tif", {FileEnds, CountShort, Missing}},
        {"rgb-tiles.tif", {FileEnds, CountShort, Missing}},
        {"bilevel-minblack-tiles.tif", {FileEnds, CountShort, Missing}},
        {"rgb-jpeg-tiles.tif", {FileEnds, CountShort, Missing}},
        {"bilevel-g4-tiles.tif", {FileEnds, CountShort, Missing}},
        {"rgb-none-planar.tif", {FileEnds, Missing}},
        {"rgb-lzw-planar.tif", {FileEnds, CountShort, Missing}},
        {"rgb-zip-planar.tif", {FileEnds, CountShort, Missing}},
        {"rgb-packbits-planar.tif", {FileEnds, CountShort, Missing}},
        {"rgb-tiles-planar.tif", {FileEnds, CountShort, Missing}},
        {"rgb-tiles-none-planar.tif", {FileEnds, Missing}},
    };
    const char* cutNames[] = {"the file ends inside it", "its count ends before its rows",
                              "missing"};
    TFixtures& f = TFixtures::Get();
    const auto folder = f.Folder();
    for (const TCase& c : cases) {
        const std::string original = FileBytes(folder / c.Name);
        std::vector<uint8_t> ref;
        ASSERT_TRUE(f.ReferenceOf(c.Name, ref)) << c.Name;
        const TTiffFile info = ReadTiffBytes(original);
        ASSERT_TRUE(info.Valid) << c.Name;
        const bool tiled = info.Tag(322, 0) > 0;
        const int64_t width = info.Tag(256, 0), height = info.Tag(257, 0);
        const int64_t pieceW = tiled ? info.Tag(322, 0) : width;
        const int64_t pieceH = tiled ? info.Tag(323, 0) : info.Tag(278, height);
        const int64_t across = (width + pieceW - 1) / pieceW;
        const uint32_t planes = info.Tag(284, 1) == 2 ? static_cast<uint32_t>(info.Tag(277, 1)) : 1;
        for (const TCut cut : c.Cuts) {
            SCOPED_TRACE(std::string(c.Name) + ", the second piece " + cutNames[cut]);
            std::string bytes = original;
            TPieceArray offsets(bytes, tiled ? 324 : 273), counts(bytes, tiled ? 325 : 279);
            ASSERT_GT(offsets.Count, planes);
            const uint32_t k = 1, perPlane = offsets.Count / planes;
            const uint32_t beyond = static_cast<uint32_t>(original.size()) + 1000000;
            if (cut == FileEnds) {
                bytes += original.substr(offsets[k], counts[k] / 2);
                offsets.Set(k, static_cast<uint32_t>(original.size()));
            } else if (cut == CountShort) {
                counts.Set(k, counts[k] / 2);
            } else {
                offsets.Set(k, beyond);
            }
            // The pieces after the cut one, in every plane.
            if (cut != CountShort)
                for (uint32_t i = 0; i < offsets.Count; ++i)
                    if (i % perPlane > k) offsets.Set(i, beyond);
            const TDecoded ours = Decode(bytes);
            EXPECT_TRUE(ours.Aborted);
            ASSERT_EQ(ours.RGBA.size(), ref.size());
            const int tolerance = Tolerance(c.Name);
            int64_t before = 0, after = 0, wrong = 0;
            for (int64_t y = 0; y < height; ++y)
                for (int64_t x = 0; x < width; ++x) {
                    const int64_t piece = y / pieceH * across + x / pieceW;
                    const size_t at = static_cast<size_t>(y * width + x) * 4;
                    if (piece < k) {
                        ++before;
                        for (int ch = 0; ch < 3; ++ch)
                            wrong += std::abs(ours.RGBA[at + ch] - ref[at + ch]) > tolerance;
                    } else if (piece > k || cut == Missing) {
                        ++after;
                        wrong +=
                            ours.RGBA[at] != 0 || ours.RGBA[at + 1] != 0 || ours.RGBA[at + 2] != 0;
                    }
                }
            EXPECT_GT(before, 0);
            if (k + 1 < perPlane || cut == Missing) {
                EXPECT_GT(after, 0);
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// ---- Hand-built files --------------------------------------------------------------------------

// A one-strip image of the given tags, the strip being Data.
std::string OneStrip(int Width, int Height, std::vector<TTestEntry> Extra, const std::string& Data,
                     bool Intel = true) {
    TTestTiff tiff(Intel);
    tiff.Data = Data;
    std::vector<TTestEntry> entries = {{256, ttLong, {Width}},
                                       {257, ttLong, {Height}},
                                       {273, ttLong, {8}},
                                       {279, ttLong, {static_cast<int64_t>(Data.size())}}};
    entries.insert(entries.end(), Extra.begin(), Extra.end());
    std::sort(entries.begin(), entries.end(),
              [](const TTestEntry& A, const TTestEntry& B) { return A.Tag < B.Tag; });
    return tiff.IFD(entries).Build();
}

std::string GreyStrip(int Width, int Height, int Bits, const std::string& Data,
                      std::vector<TTestEntry> Extra = {}) {
    Extra.push_back({258, ttShort, {Bits}});
    Extra.push_back({262, ttShort, {1}});
    return OneStrip(Width, Height, Extra, Data);
}

TEST_F(TIFFReader, SamplesWidenToFullRange) {
    struct TCase {
        const char* What;
        int Width;
        int Bits;
        std::string Data;
        std::vector<uint8_t> Grey;
    };
    const TCase cases[] = {
        {"4-bit 0x0F 0xF0", 4, 4, std::string("\x0F\xF0", 2), {0, 255, 255, 0}},
        {"2-bit 3 and 0", 2, 2, std::string("\xC0", 1), {255, 0}},
        {"7-bit 127 and 0", 2, 7, std::string("\xFE\x00", 2), {254, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TDecoded d = Decode(GreyStrip(c.Width, 1, c.Bits, c.Data));
        ASSERT_FALSE(d.Aborted);
        for (int x = 0; x < c.Width; ++x) EXPECT_EQ(d.RGBA[x * 4], c.Grey[x]) << x;
    }
}

TEST_F(TIFFReader, TwelveBitGreyInSixteenBitsFromTheKnownWriterKeepsContrast) {
    const std::string word("\xFF\x0F", 2); // 4095, little-endian
    const TDecoded molli = Decode(GreyStrip(1, 1, 16, word, {{305, ttAscii, {}, "Look@Molli v1.1"}}));
    const TDecoded other = Decode(GreyStrip(1, 1, 16, word, {{305, ttAscii, {}, "Other program"}}));
    EXPECT_EQ(molli.RGBA[0], 255);
    EXPECT_EQ(other.RGBA[0], 15);
}

TEST_F(TIFFReader, LayoutsAndCompressionsOutsideTheEngineAbort) {
    struct TCase {
        const char* What;
        std::string File;
    };
    const TCase cases[] = {
        {"3-bit grey", GreyStrip(8, 1, 3, std::string(3, '\x55'))},
        {"5-bit grey", GreyStrip(8, 1, 5, std::string(5, '\x55'))},
        {"6-bit grey", GreyStrip(4, 1, 6, std::string(3, '\x55'))},
        {"12-bit grey", GreyStrip(2, 1, 12, std::string(3, '\x55'))},
        {"32-bit grey", GreyStrip(1, 1, 32, std::string(4, '\x55'))},
        {"65535 samples", OneStrip(2, 1, {{258, ttShort, {8}}, {277, ttShort, {65535}}}, "ab")},
        {"unknown compression", GreyStrip(2, 1, 8, "ab", {{259, ttShort, {34712}}})},
        {"YCbCr 2 x 2", OneStrip(2, 2,
                                 {{258, ttShort, {8, 8, 8}}, {262, ttShort, {6}},
                                  {277, ttShort, {3}}, {530, ttShort, {2, 2}}},
                                 std::string(6, '\x80'))},
        {"YCbCr 1 x 1", OneStrip(2, 1,
                                 {{258, ttShort, {8, 8, 8}}, {262, ttShort, {6}},
                                  {277, ttShort, {3}}, {530, ttShort, {1, 1}}},
                                 std::string(6, '\x80'))},
        {"more than 10 planes", OneStrip(1, 1,
                                         {{258, ttShort, std::vector<int64_t>(11, 8)},
                                          {262, ttShort, {5}}, {277, ttShort, {11}},
                                          {284, ttShort, {2}}},
                                         std::string(11, '\x10'))},
        {"zero tile length", OneStrip(4, 4,
                                      {{258, ttShort, {8}}, {262, ttShort, {1}},
                                       {322, ttShort, {16}}, {323, ttShort, {0}},
                                       {324, ttLong, {8}}, {325, ttLong, {16}}},
                                      std::string(16, '\x10'))},
        {"SubIFDs offset to nothing", OneStrip(1, 1,
                                               {{258, ttShort, {8}}, {262, ttShort, {1}},
                                                {330, ttLong, {0x7FFFFFF0, 0x7FFFFFF0}}},
                                               "a")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TIOParamsVals params;
        params.TiffSubIndex = std::string(c.What).find("SubIFDs") != std::string::npos ? 1 : -1;
        EXPECT_TRUE(Decode(c.File, params).Aborted);
    }
}

// The bits of a CCITT strip are sample values, as they are for every other compression: a
// BlackIsZero page reads the same whether it is stored plain, modified Huffman, G3 1-D, G3 2-D
// or G4 (only G3 used to be inverted, so G3 and G4 copies of one page differed), and a
// WhiteIsZero page reads as its inverse.
TEST_F(TIFFReader, BilevelSamplesReadThroughPhotometricForEveryCompression) {
    constexpr int Width = 13;
    constexpr int Height = 3;
    const uint8_t rows[Height][2] = {{0xF0, 0x08}, {0x0F, 0xF0}, {0xA5, 0x50}};
    struct TCase {
        const char* What;
        int Compression;
        int T4Options;
    };
    const TCase cases[] = {{"none", 1, 0}, {"modified Huffman", 2, 0}, {"G3 1-D", 3, 0},
                           {"G3 2-D", 3, 1}, {"G4", 4, 0}};
    for (const TCase& c : cases) {
        TMemoryStream strip;
        bool aborting = false;
        uint8_t pendingByte = 0;
        int32_t pendingBits = 0;
        uint8_t* reference = nullptr;
        for (const auto& row : rows) {
            switch (c.Compression) {
            case 1: strip.WriteBuffer(row, 2); break;
            case 2: EncodeCCITTRowMH(row, Width, strip, aborting, 1); break;
            case 3:
                if (c.T4Options == 1)
                    EncodeCCITTG3Row2D(row, Width, strip, pendingByte, pendingBits, reference,
                                       aborting, 1);
                else
                    EncodeCCITTG3Row1D(row, Width, strip, pendingByte, pendingBits, aborting, 1);
                break;
            default:
                EncodeCCITTG4Row(row, Width, strip, pendingByte, pendingBits, reference,
                                 aborting, 1);
            }
        }
        if (c.Compression == 3 && c.T4Options == 1)
            EncodeCCITTG3Row2D(nullptr, 0, strip, pendingByte, pendingBits, reference, aborting, 1);
        else if (c.Compression == 3)
            EncodeCCITTG3Row1D(nullptr, 0, strip, pendingByte, pendingBits, aborting, 1);
        else if (c.Compression == 4)
            EncodeCCITTG4Row(nullptr, 0, strip, pendingByte, pendingBits, reference, aborting, 1);
        ASSERT_FALSE(aborting);
        const std::string data(static_cast<const char*>(strip.Memory()),
                               static_cast<size_t>(strip.GetSize()));
        // -1: no Photometric tag at all, which a bilevel page reads as WhiteIsZero.
        for (int photometric : {0, 1, -1}) {
            SCOPED_TRACE(std::string(c.What) + (photometric == 1   ? ", BlackIsZero"
                                                : photometric == 0 ? ", WhiteIsZero"
                                                                   : ", no Photometric"));
            std::vector<TTestEntry> tags = {
                {258, ttShort, {1}}, {259, ttShort, {c.Compression}}, {292, ttLong, {c.T4Options}}};
            if (photometric >= 0) tags.push_back({262, ttShort, {photometric}});
            const TDecoded d = Decode(OneStrip(Width, Height, tags, data));
            ASSERT_FALSE(d.Aborted);
            ASSERT_EQ(d.RGBA.size(), size_t{Width * Height * 4});
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x) {
                    const bool sample = (rows[y][x >> 3] >> (7 - (x & 7))) & 1;
                    const bool white = photometric == 1 ? sample : !sample;
                    EXPECT_EQ(d.RGBA[(y * Width + x) * 4], white ? 255 : 0) << x << "," << y;
                }
        }
    }
}

// A CCITT row costs a bit whatever its width, so a small strip may hold a very wide page. Its
// rows go into the bitmap's bits without a colour row beside them (1.2 GB here).
TEST_F(TIFFReader, WideCCITTRowsTakeNoColourRow) {
    constexpr int Width = 400000000;
    // G4: one vertical-mode V0 code finishes an all-white row over the white reference row, then
    // the end-of-block codes.
    const std::string data("\x80\x08\x00\x80", 4);
    const std::string file =
        OneStrip(Width, 1, {{258, ttShort, {1}}, {259, ttShort, {4}}, {262, ttShort, {0}}}, data);
    TVLBitmap bitmap;
    const int64_t before = PeakAddressSpaceBytes();
    ASSERT_GT(before, 0);
    const bool aborted = ReadInto(file, bitmap);
    EXPECT_LT(PeakAddressSpaceBytes() - before, int64_t{512} << 20);
    ASSERT_FALSE(aborted);
    ASSERT_EQ(bitmap.GetWidth(), Width);
    ASSERT_EQ(bitmap.GetPixelFormat(), TVLPixelFormat::vl1g);
    for (const int x : {0, Width / 2, Width - 1})
        EXPECT_EQ(bitmap.GetPixelAsRGB(x, 0).r, 255) << x;
}

// Pages of the widest width a directory can give: the row's byte count and pixel positions are
// worked out without overflowing, and the read ends in a picture or the abort flag.
TEST_F(TIFFReader, CCITTRowsOfTheLargestWidthAreSafe) {
    struct TCase {
        const char* What;
        int Compression;
        int T4Options;
    };
    // One-dimensional rows (the row's bytes) and two-dimensional ones (also the search for the
    // next changing pixel of the reference row, which steps a byte at a time up to the width).
    const TCase cases[] = {{"G3 1-D", 3, 0}, {"G4", 4, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string file = OneStrip(INT32_MAX, 1,
                                          {{258, ttShort, {1}},
                                           {259, ttShort, {c.Compression}},
                                           {262, ttShort, {0}},
                                           {292, ttLong, {c.T4Options}}},
                                          std::string("\x00\x01\x80\x08\x00\x80", 6));
        TVLBitmap bitmap;
        const bool aborted = ReadInto(file, bitmap);
        EXPECT_TRUE(aborted || bitmap.GetWidth() == INT32_MAX);
    }
}

TEST_F(TIFFReader, PackBitsSkipsTheNoOpHeader) {
    // 2 literal bytes, the no-op -128, a run of 3 x 7.
    const std::string data("\x01\x10\x20\x80\xFE\x07", 6);
    const TDecoded d = Decode(GreyStrip(5, 1, 8, data, {{259, ttShort, {32773}}}));
    ASSERT_FALSE(d.Aborted);
    const uint8_t expected[5] = {0x10, 0x20, 7, 7, 7};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.RGBA[x * 4], expected[x]) << x;
}

TEST_F(TIFFReader, ExtraSamplesGiveAlphaAndUndoPremultiplication) {
    struct TCase {
        const char* What;
        std::vector<int64_t> Extra;
        std::string Pixel;
        std::array<int, 4> RGBA;
    };
    const TCase cases[] = {
        {"premultiplied then unspecified", {1, 0}, std::string("\x64\x32\x00\x80\x07", 5),
         {199, 99, 0, 128}},
        {"premultiplied beyond its alpha stays a byte", {1, 0},
         std::string("\xC8\x00\x00\x64\x00", 5), {255, 0, 0, 100}},
        {"plain alpha", {2, 0}, std::string("\x64\x32\x00\x80\x07", 5), {100, 50, 0, 128}},
        {"four samples, premultiplied", {1}, std::string("\x64\x32\x00\x80", 4), {199, 99, 0, 128}},
        {"four samples, plain alpha", {2}, std::string("\x64\x32\x00\x80", 4), {100, 50, 0, 128}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const int spp = static_cast<int>(c.Pixel.size());
        const TDecoded d = Decode(OneStrip(1, 1,
                                           {{258, ttShort, std::vector<int64_t>(spp, 8)},
                                            {262, ttShort, {2}},
                                            {277, ttShort, {spp}},
                                            {338, ttShort, c.Extra}},
                                           c.Pixel));
        ASSERT_FALSE(d.Aborted);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(d.RGBA[k], c.RGBA[k]) << k;
    }
}

std::vector<int64_t> Map(int Entries, int Index, int R, int G, int B) {
    std::vector<int64_t> map(3 * Entries, 0);
    map[Index] = R * 257;
    map[Entries + Index] = G * 257;
    map[2 * Entries + Index] = B * 257;
    return map;
}

TEST_F(TIFFReader, PaletteSamples) {
    // Two samples: the second one, 255, gives mask value 0.
    const TDecoded alpha = Decode(OneStrip(1, 1,
                                           {{258, ttShort, {8, 8}},
                                            {262, ttShort, {3}},
                                            {277, ttShort, {2}},
                                            {320, ttShort, Map(256, 5, 10, 20, 30)}},
                                           std::string("\x05\xFF", 2)));
    ASSERT_FALSE(alpha.Aborted);
    EXPECT_EQ(alpha.RGBA, (std::vector<uint8_t>{10, 20, 30, 0}));
    // One bit per sample: every bit is an index.
    const TDecoded bits = Decode(OneStrip(3, 1,
                                          {{258, ttShort, {1}},
                                           {262, ttShort, {3}},
                                           {320, ttShort, Map(2, 1, 200, 100, 50)}},
                                          std::string("\xA0", 1)));
    ASSERT_FALSE(bits.Aborted);
    EXPECT_EQ(bits.RGBA,
              (std::vector<uint8_t>{200, 100, 50, 255, 0, 0, 0, 255, 200, 100, 50, 255}));
}

// A strip whose data ends before its rows keeps the rows it holds, makes up none and fails.
TEST_F(TIFFReader, DeflateStripThatInflatesShortKeepsItsRowAndFails) {
    // Three rows declared, one row of data.
    const std::string row = "\x11\x22\x33\x44";
    std::string packed(64, '\0');
    uLongf size = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                       reinterpret_cast<const Bytef*>(row.data()), row.size()),
              Z_OK);
    packed.resize(size);
    const TDecoded d = Decode(GreyStrip(4, 3, 8, packed, {{259, ttShort, {8}}}));
    EXPECT_TRUE(d.Aborted);
    EXPECT_EQ(d.RGBA[0], 0x11);
    EXPECT_EQ(d.RGBA[3 * 4], 0x44);
    for (int i = 4; i < 12; ++i) EXPECT_EQ(d.RGBA[i * 4], 0) << i;
}

// Pieces that the offsets do not name are missing: strips (one offset, four strips of a row
// each), tiles (one offset, four tiles) and separate-plane strips (one strip a plane, two rows of
// a strip each). The piece named is kept, the rest is 0 and the load fails.
TEST_F(TIFFReader, StripsTheOffsetsDoNotNameAreMissing) {
    const std::string tile(256, '\x11');
    TTestTiff planar(true);
    planar.Data = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC";
    const std::string planarFile = planar
                                       .IFD({{256, ttLong, {4}},
                                             {257, ttLong, {2}},
                                             {258, ttShort, {8, 8, 8}},
                                             {262, ttShort, {2}},
                                             {273, ttLong, {8, 12, 16}},
                                             {277, ttShort, {3}},
                                             {278, ttShort, {1}},
                                             {279, ttLong, {4, 4, 4}},
                                             {284, ttShort, {2}}})
                                       .Build();
    struct TCase {
        const char* Name;
        std::string File;
        int32_t Width, Height;
        // The piece named: its columns and rows from the top left corner, and its first pixel.
        int32_t KeptWidth, KeptHeight;
        std::array<uint8_t, 3> First;
    };
    const TCase cases[] = {
        {"strips of a row", GreyStrip(4, 4, 8, "\x11\x22\x33\x44", {{278, ttShort, {1}}}), 4, 4,
         4, 1, {0x11, 0x11, 0x11}},
        {"tiles of 16 x 16",
         GreyStrip(32, 32, 8, tile,
                   {{322, ttShort, {16}}, {323, ttShort, {16}}, {324, ttLong, {8}},
                    {325, ttLong, {256}}}),
         32, 32, 16, 16, {0x11, 0x11, 0x11}},
        {"separate-plane strips", planarFile, 4, 2, 4, 1, {0x11, 0x55, 0x99}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDecoded d = Decode(c.File);
        EXPECT_TRUE(d.Aborted);
        ASSERT_EQ(d.Width, c.Width);
        ASSERT_EQ(d.Height, c.Height);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(d.RGBA[k], c.First[k]) << k;
        int64_t kept = 0, wrong = 0;
        for (int32_t y = 0; y < c.Height; ++y)
            for (int32_t x = 0; x < c.Width; ++x) {
                const uint8_t* p = &d.RGBA[static_cast<size_t>(y * c.Width + x) * 4];
                if (x < c.KeptWidth && y < c.KeptHeight) kept += p[0] != 0;
                else wrong += p[0] != 0 || p[1] != 0 || p[2] != 0;
            }
        EXPECT_EQ(kept, int64_t{c.KeptWidth} * c.KeptHeight);
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TIFFReader, HeaderResolutionThumbnailAndDetection) {
    const std::string plain = GreyStrip(2, 1, 8, "ab", {{282, ttRational, {72, 1}},
                                                        {283, ttRational, {72, 1}},
                                                        {296, ttShort, {3}}});
    TIOParamsVals params;
    EXPECT_FALSE(Decode(plain, params).Aborted);
    EXPECT_EQ(params.DpiX, 183);
    EXPECT_NEAR(params.ExifXResolution, 72 * 2.54, 1e-9);

    // A version word other than 42 reads like any other.
    std::string odd = plain;
    odd[2] = 7;
    EXPECT_FALSE(Decode(odd).Aborted);

    TIOParamsVals noResolution;
    Decode(GreyStrip(2, 1, 8, "ab"), noResolution);
    EXPECT_EQ(noResolution.DpiX, DefaultDpiX);

    TIOParamsVals thumb;
    EXPECT_TRUE(Decode(GreyStrip(401, 1, 8, std::string(401, 'a')), thumb, true).Aborted);
    TIOParamsVals small;
    EXPECT_FALSE(Decode(GreyStrip(400, 1, 8, std::string(400, 'a')), small, true).Aborted);

    auto stream = StreamOf(plain);
    EXPECT_TRUE(IsTIFFStream(*stream));
    EXPECT_EQ(stream->GetPosition(), 0);
    EXPECT_FALSE(IsTIFFStream(*StreamOf(plain.substr(0, 8))));
    std::string bigEndian = OneStrip(2, 1, {{258, ttShort, {8}}}, "ab", false);
    EXPECT_TRUE(IsTIFFStream(*StreamOf(bigEndian)));
    bigEndian[8] = static_cast<char>(0xBA);
    EXPECT_FALSE(IsTIFFStream(*StreamOf(bigEndian)));

    EXPECT_FALSE(IsCameraRawTIFFStream(*StreamOf(plain)));
    EXPECT_TRUE(IsCameraRawTIFFStream(
        *StreamOf(OneStrip(2, 1, {{50706, ttByte, {1, 4, 0, 0}}}, "ab"))));
    EXPECT_TRUE(IsCameraRawTIFFStream(*StreamOf(OneStrip(2, 1, {{262, ttShort, {32803}}}, "ab"))));
}

TEST_F(TIFFReader, AdjustedOrientationTurnsPictureAndMaskAndLeavesOrientationOne) {
    // 3 x 1 grey and alpha, stored turned a quarter counter-clockwise (orientation 6).
    const std::string file = OneStrip(3, 1,
                                      {{258, ttShort, {8, 8}}, {262, ttShort, {1}},
                                       {274, ttShort, {6}}, {277, ttShort, {2}},
                                       {338, ttShort, {2}}},
                                      std::string("\x10\xA0\x20\xB0\x30\xC0", 6));
    TIOParamsVals params;
    params.TiffAdjustOrientation = true;
    const TDecoded turned = Decode(file, params);
    ASSERT_FALSE(turned.Aborted);
    ASSERT_EQ(turned.Width, 1);
    ASSERT_EQ(turned.Height, 3);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(turned.RGBA[y * 4], 0x10 * (y + 1));
        EXPECT_EQ(turned.RGBA[y * 4 + 3], 0xA0 + 0x10 * y);
    }
    EXPECT_EQ(params.TiffOrientation, 1);
    EXPECT_EQ(params.ExifOrientation, 1);

    TIOParamsVals asStored;
    const TDecoded stored = Decode(file, asStored);
    EXPECT_EQ(stored.Width, 3);
    EXPECT_EQ(asStored.ExifOrientation, 6);
}

// Bilevel tiles whose width is no multiple of 8 put their pixels at every bit offset of the
// picture's bytes, next to their neighbours' pixels and no further.
TEST_F(TIFFReader, BilevelTilesOffTheByteKeepTheirNeighboursBits) {
    constexpr int Width = 29, Height = 2, TileWidth = 11;
    // Three tiles across, two rows of two bytes each.
    const std::string tiles[3] = {std::string("\xA5\x40\x3C\xE0", 4),
                                  std::string("\xFF\x20\x01\x80", 4),
                                  std::string("\x96\x60\x00\x20", 4)};
    TTestTiff tiff(true);
    tiff.Data = tiles[0] + tiles[1] + tiles[2];
    tiff.IFD({{256, ttLong, {Width}},
              {257, ttLong, {Height}},
              {258, ttShort, {1}},
              {262, ttShort, {1}},
              {322, ttShort, {TileWidth}},
              {323, ttShort, {Height}},
              {324, ttLong, {8, 12, 16}},
              {325, ttLong, {4, 4, 4}}});
    const TDecoded d = Decode(tiff.Build());
    ASSERT_FALSE(d.Aborted);
    ASSERT_EQ(d.Width, Width);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const int i = x % TileWidth;
            const auto byte = static_cast<uint8_t>(tiles[x / TileWidth][y * 2 + i / 8]);
            const uint8_t expected = ((byte >> (7 - i % 8)) & 1) != 0 ? 255 : 0;
            EXPECT_EQ(d.RGBA[(y * Width + x) * 4], expected) << x << "," << y;
        }
}

// Excess tile offsets and a picture smaller than its tiles: rows stop at the picture's height
// and the reported progress stays within 0..100.
TEST_F(TIFFReader, ExcessTilesStopAtThePictureAndProgressStaysInRange) {
    TTestTiff tiff(true);
    tiff.Data = std::string(16 * 16, '\x40');
    std::vector<int64_t> offsets(40, 8), counts(40, 256);
    tiff.IFD({{256, ttLong, {20}},
              {257, ttLong, {5}},
              {258, ttShort, {8}},
              {262, ttShort, {1}},
              {322, ttShort, {16}},
              {323, ttShort, {16}},
              {324, ttLong, offsets},
              {325, ttLong, counts}});
    auto stream = StreamOf(tiff.Build());
    TVLBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
    std::vector<int32_t> reports;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.Handler = [&](TObject*, int32_t Per) { reports.push_back(Per); };
    std::unique_ptr<TVLMask> mask;
    int32_t pages = 0;
    ReadTIFFStream(bitmap, *stream, pages, params, progress, false, mask, true, false, false);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(bitmap.GetWidth(), 20);
    EXPECT_EQ(bitmap.GetHeight(), 5);
    EXPECT_EQ(bitmap.GetPixelAsRGB(19, 4).r, 0x40);
    ASSERT_FALSE(reports.empty());
    for (int32_t per : reports) {
        EXPECT_GE(per, 0);
        EXPECT_LE(per, 100);
    }
}

// A piece's coded bytes go into room taken once for the load's largest strip or tile. Deflate
// pieces of 256 KB of grey samples (a 4096 x 2048 picture in 32 strips or in 32 tiles), each
// coding a KB more noise than the one before, read a second time into the same bitmap (its rows
// already in memory) touch little more fresh memory than one piece's bytes. Room grown to each
// larger piece in turn was a fresh block every piece, its pages faulted in again: the bytes of
// all 32 pieces together.
TEST_F(TIFFReader, PiecesOfGrowingSizesTouchTheRoomOfOnePiece) {
    constexpr int Width = 4096, Height = 2048, Pieces = 32;
    constexpr int64_t PieceBytes = int64_t{Width} * Height / Pieces;
    std::mt19937 random(7);
    std::string data;
    std::vector<int64_t> offsets, counts;
    for (int k = 0; k < Pieces; ++k) {
        std::string samples(PieceBytes, '\0');
        for (int64_t i = 0; i < PieceBytes - (Pieces - 1 - k) * 1024; ++i)
            samples[i] = static_cast<char>(random());
        std::string packed(compressBound(PieceBytes), '\0');
        uLongf size = packed.size();
        ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                           reinterpret_cast<const Bytef*>(samples.data()), samples.size()),
                  Z_OK);
        offsets.push_back(8 + static_cast<int64_t>(data.size()));
        counts.push_back(static_cast<int64_t>(size));
        data.append(packed.data(), size);
    }
    const std::vector<TTestEntry> common = {{256, ttLong, {Width}},
                                            {257, ttLong, {Height}},
                                            {258, ttShort, {8}},
                                            {259, ttShort, {8}},
                                            {262, ttShort, {1}}};
    struct TCase {
        const char* Name;
        std::vector<TTestEntry> Layout;
    };
    const TCase cases[] = {
        {"strips of 64 rows",
         {{273, ttLong, offsets}, {278, ttLong, {Height / Pieces}}, {279, ttLong, counts}}},
        {"tiles of 512 x 512",
         {{322, ttLong, {512}},
          {323, ttLong, {512}},
          {324, ttLong, offsets},
          {325, ttLong, counts}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestTiff tiff(true);
        tiff.Data = data;
        std::vector<TTestEntry> entries = common;
        entries.insert(entries.end(), c.Layout.begin(), c.Layout.end());
        auto stream = StreamOf(tiff.IFD(entries).Build());
        TVLBitmap bitmap;
        // The same stream each time: a fresh copy of the file would be fresh memory too.
        const auto read = [&] {
            return !ReadInto(*stream, bitmap) && bitmap.GetWidth() == Width &&
                   bitmap.GetHeight() == Height;
        };
        ASSERT_TRUE(read());
        const int64_t before = OwnTouchedBytes();
        ASSERT_TRUE(read());
        const int64_t touched = OwnTouchedBytes() - before;
        EXPECT_LT(touched, 4 * PieceBytes) << "pieces' bytes " << Pieces * PieceBytes;
    }
}

} // namespace
