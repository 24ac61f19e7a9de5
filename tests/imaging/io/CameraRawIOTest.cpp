// Camera raw through the I/O component: a headerless file known by its size loads by extension
// and develops as the numpy model of raw_colour_model.py says, its parameters read alone; the
// content detection; the embedded preview road; files the reader refuses; and the hostile shapes
// of the format, each loaded, read for its parameters and detected within the load bound.
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/io/VistrelIOStream.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"

#include <filesystem>
#include <random>

namespace {

using enum TVLPixelFormat;

const char* const Python = "/usr/bin/python3";
constexpr int32_t CamWidth = 1024, CamHeight = 768, CamHeader = 1024;

std::string FixtureScript(const std::string& Name) {
    return std::string(TestsDir) + "/imaging/formats/cameraraw/" + Name;
}

class CameraRawIO : public testing::Test {
protected:
    void SetUp() override { BuildFileFormatRegistry(); }
    void TearDown() override { BuildFileFormatRegistry(); }
};

// The preview road's CIFF files of make_identify_fixtures.py, in a folder of their own.
struct TPreviewFiles {
    TScratch Dir;
    bool Made = false;
    bool WithJpeg = false;
    TPreviewFiles() {
        std::string ignored;
        Made = RunTool(std::string(Python) + " '" + FixtureScript("make_identify_fixtures.py") +
                           "' '" + Dir.File("") + "' previews",
                       ignored);
        WithJpeg = Made && std::filesystem::exists(Dir.File("preview.crw")) && ToolExists("djpeg");
    }
};

// djpeg's picture as bytes blue, green, red, the order of a vl24RGB row.
bool DecodedBgr(const std::string& Jpeg, int32_t& Width, int32_t& Height, TBytes& Bgr) {
    std::string ppm;
    if (!RunTool("djpeg -pnm '" + Jpeg + "'", ppm)) return false;
    std::istringstream header(ppm);
    std::string magic;
    int32_t maxValue = 0;
    header >> magic >> Width >> Height >> maxValue;
    const size_t size = size_t(Width) * Height * 3;
    if (magic != "P6" || ppm.size() < size) return false;
    Bgr.assign(ppm.end() - static_cast<std::ptrdiff_t>(size), ppm.end());
    for (size_t i = 0; i < size; i += 3)
        std::swap(Bgr[i], Bgr[i + 2]);
    return true;
}

TBytes RowBytes(TVLBitmap& Bitmap) {
    TBytes out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        out.insert(out.end(), Bitmap.GetScanline(y),
                   Bitmap.GetScanline(y) + size_t(Bitmap.GetWidth()) * 3);
    return out;
}

// A smooth 8-bit mosaic, away from 0 and 255 (no sample is left out of the scaling and no
// byte pair looks like a JPEG marker to the content detection).
uint8_t MosaicValue(int32_t Row, int32_t Col) {
    return static_cast<uint8_t>(40 + (Row * 5 + Col * 3) % 97 + (Row / 64) * 4);
}

TEST_F(CameraRawIO, SizeRowDevelopsAsTheModel) {
    TScratch dir;
    std::string file(CamHeader, '\0');
    std::string samples;
    for (int32_t r = 0; r < CamHeight; ++r)
        for (int32_t c = 0; c < CamWidth; ++c) {
            file.push_back(static_cast<char>(MosaicValue(r, c)));
            const uint16_t v = uint16_t(MosaicValue(r, c) << 6);
            samples.push_back(static_cast<char>(v & 255));
            samples.push_back(static_cast<char>(v >> 8));
        }
    ASSERT_EQ(file.size(), 787456u);
    WriteFileBytes(dir.File("x.raw"), file);
    WriteFileBytes(dir.File("mosaic.bin"), samples);

    TCountingIO io;
    io.IO.LoadFromFile(Wide(dir.File("x.raw")));
    ASSERT_FALSE(io.IO.AbortingFlag);
    EXPECT_EQ(io.IO.IOParams().FileType, ffCameraRAW);
    EXPECT_EQ(io.TakeFinishes(), 1);
    TVLBitmap& bitmap = io.Bitmap();
    ASSERT_EQ(bitmap.GetWidth(), CamWidth - 2);
    ASSERT_EQ(bitmap.GetHeight(), CamHeight - 2);
    ASSERT_EQ(bitmap.GetPixelFormat(), vl24RGB);

    std::string ignored;
    const std::string command = std::string(Python) + " '" + FixtureScript("raw_colour_model.py") +
                                "' '" + dir.File("mosaic.bin") + "' 1024 768 " +
                                std::to_string(0x49494949) + " 0 16384 1.14 1 2.73 0.6 1 0.01 0 '" +
                                dir.File("model.bin") + "'";
    if (!RunTool(command, ignored)) SV_SKIP_WITHOUT_REFERENCE("python3 with numpy");
    const TBytes model = ReadFileBytes(dir.File("model.bin"));
    ASSERT_EQ(model.size(), size_t(CamWidth - 2) * (CamHeight - 2) * 3);
    int32_t worst = 0;
    int64_t sum = 0;
    for (int32_t y = 0; y < CamHeight - 2; ++y) {
        const uint8_t* row = bitmap.GetScanline(y);
        for (int32_t x = 0; x < CamWidth - 2; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t want = model[(size_t(y) * (CamWidth - 2) + x) * 3 + c];
                worst = std::max(worst, std::abs(row[x * 3 + 2 - c] - want));
                sum += want;
            }
    }
    EXPECT_LE(worst, 1);
    EXPECT_GT(sum, 0);

    // The parameters alone, by the file's content: camera, identified size less the border.
    TCountingIO params;
    params.IO.ParamsFromFile(Wide(dir.File("x.raw")));
    EXPECT_EQ(params.IO.IOParams().FileType, ffCameraRAW);
    EXPECT_EQ(params.IO.IOParams().RawCamera, "Creative PC-CAM 600 ");
    EXPECT_EQ(params.IO.IOParams().Width, CamWidth - 2);
    EXPECT_EQ(params.IO.IOParams().Height, CamHeight - 2);
    EXPECT_TRUE(params.Bitmap().IsEmpty());
}

TEST_F(CameraRawIO, ContentDetectionAndStreamLoad) {
    TPreviewFiles files;
    if (!files.Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the CIFF files");
    TBytes crw = ReadFileBytes(files.Dir.File("plain.crw"));
    TVLMemStream stream(crw.data(), int64_t(crw.size()));
    EXPECT_EQ(DetectStreamFormat(stream), ffCameraRAW);
    EXPECT_EQ(stream.GetPosition(), 0);
    // Unrecognised content: nothing detected.
    TBytes noise(4096);
    std::mt19937 random(7);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    TVLMemStream noiseStream(noise.data(), int64_t(noise.size()));
    EXPECT_EQ(DetectStreamFormat(noiseStream), 0);
    // The detected format loads from the stream: 64 x 48 samples less the border.
    TCountingIO io;
    io.IO.LoadFromStream(stream);
    EXPECT_FALSE(io.IO.AbortingFlag);
    EXPECT_EQ(io.IO.IOParams().FileType, ffCameraRAW);
    EXPECT_EQ(io.Bitmap().GetWidth(), 62);
    EXPECT_EQ(io.Bitmap().GetHeight(), 46);
    EXPECT_EQ(io.TakeFinishes(), 1);
}

TEST_F(CameraRawIO, EmbeddedPreviewInsteadOfDecoding) {
    TPreviewFiles files;
    if (!files.WithJpeg) SV_SKIP_WITHOUT_REFERENCE("python3, cjpeg and djpeg");
    int32_t width = 0, height = 0;
    TBytes bgr;
    ASSERT_TRUE(DecodedBgr(files.Dir.File("preview.jpg"), width, height, bgr));
    TCountingIO io;
    io.IO.IOParams().SetRawLoadThumbnail(true);
    io.IO.LoadFromFile(Wide(files.Dir.File("preview.crw")));
    EXPECT_FALSE(io.IO.AbortingFlag);
    EXPECT_TRUE(io.IO.IOParams().RawLoadThumbnail);
    EXPECT_EQ(io.IO.IOParams().FileType, ffCameraRAW);
    ASSERT_EQ(io.Bitmap().GetWidth(), width);
    ASSERT_EQ(io.Bitmap().GetHeight(), height);
    ASSERT_EQ(io.Bitmap().GetPixelFormat(), vl24RGB);
    EXPECT_EQ(RowBytes(io.Bitmap()), bgr);
    // Without the option the raw data is developed.
    io.IO.IOParams().SetRawLoadThumbnail(false);
    io.IO.LoadFromFile(Wide(files.Dir.File("preview.crw")));
    EXPECT_EQ(io.Bitmap().GetWidth(), 62);
}

// A parameters-only read fills the parameters and the preview but leaves the picture the
// component holds, also when the preview's colours are to be matched.
TEST_F(CameraRawIO, ParametersOnlyReadLeavesThePicture) {
    TPreviewFiles files;
    if (!files.WithJpeg) SV_SKIP_WITHOUT_REFERENCE("python3, cjpeg and djpeg");
    TCountingIO io;
    FillPicture(io.Bitmap(), 31, 17, vl24RGB);
    const TBytes before = RowBytes(io.Bitmap());
    io.IO.IOParams().RawHalfBrightness = true;
    io.IO.ParamsFromFile(Wide(files.Dir.File("preview.crw")));
    EXPECT_FALSE(io.IO.AbortingFlag);
    EXPECT_EQ(io.IO.IOParams().FileType, ffCameraRAW);
    ASSERT_NE(io.IO.IOParams().ExifThumbnail, nullptr);
    EXPECT_EQ(io.IO.IOParams().ExifThumbnail->GetWidth(), 40);
    ASSERT_EQ(io.Bitmap().GetWidth(), 31);
    ASSERT_EQ(io.Bitmap().GetHeight(), 17);
    EXPECT_EQ(RowBytes(io.Bitmap()), before);
}

// While another row lists the extension "RAW", the camera raw loader hands the stream to it.
TEST_F(CameraRawIO, RawExtensionOfAnotherRowTakesTheStream) {
    TPreviewFiles files;
    if (!files.Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the CIFF files");
    UnregisterFileFormat(ffCameraRAW);
    auto row = std::make_unique<TVLFileFormatInfo>();
    row->FormatId = 120;
    row->ExtensionList = u"RAW";
    row->Reader = [](TStream&, TVLBitmap& Bitmap, TIOParamsVals&, TVLProgressRecord&, bool) {
        Bitmap.Allocate(3, 2, vl24RGB);
    };
    RegisterFileFormat(std::move(row));
    TBytes crw = ReadFileBytes(files.Dir.File("plain.crw"));
    TVLMemStream stream(crw.data(), int64_t(crw.size()));
    TCountingIO io;
    io.IO.LoadFromStreamCameraRaw(stream);
    EXPECT_EQ(io.IO.IOParams().FileType, 120);
    EXPECT_EQ(io.Bitmap().GetWidth(), 3);
    EXPECT_EQ(io.TakeFinishes(), 1);
}

// A file whose camera is not recognised gives neither a picture nor its preview: the abort flag
// is set and the bitmap is empty, the picture it held before gone with the failed load.
TEST_F(CameraRawIO, UnrecognisedFilesLeaveTheBitmapEmpty) {
    TPreviewFiles files;
    if (!files.Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the CIFF files");
    std::vector<std::string> names = {"noise.raw"};
    if (files.WithJpeg) names.push_back("unknown_preview.crw");
    std::string noise(3000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(i * 131 + 7);
    WriteFileBytes(files.Dir.File("noise.raw"), noise);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TCountingIO io;
        FillPicture(io.Bitmap(), 5, 4, vl24RGB);
        const TBytes before = RowBytes(io.Bitmap());
        io.IO.IOParams().SetRawLoadThumbnail(true);
        io.IO.LoadFromFileCameraRaw(Wide(files.Dir.File(name)));
        EXPECT_TRUE(io.IO.AbortingFlag);
        EXPECT_TRUE(io.IO.IOParams().RawLoadThumbnail);
        EXPECT_FALSE(before.empty());
        EXPECT_TRUE(io.Bitmap().IsEmpty());
    }
}

// A stream that fails after its first bytes.
class TFailingStream : public TVLMemStream {
public:
    using TVLMemStream::TVLMemStream;
    int32_t Read(void* Buffer, int32_t Count) override {
        if (GetPosition() + Count > 16) throw Exception(u"read failed");
        return TVLMemStream::Read(Buffer, Count);
    }
};

TEST(CameraRawReader, PreviewOptionSurvivesAFailingRead) {
    TBytes data(64, 0);
    TFailingStream stream(data.data(), int64_t(data.size()));
    TIOParamsVals params;
    params.SetRawLoadThumbnail(true);
    TVLBitmap bitmap;
    TVLProgressRecord progress;
    EXPECT_THROW(ReadCameraRawStream(stream, bitmap, params, progress, false), Exception);
    EXPECT_TRUE(params.RawLoadThumbnail);
}

// ---- Hostile shapes -------------------------------------------------------------------------

void Text(TBytes& Out, const std::string& S) {
    Out.insert(Out.end(), S.begin(), S.end());
}

void PutLe32(TBytes& Out, size_t At, uint32_t V) {
    for (int32_t i = 0; i < 4; ++i)
        Out[At + i] = uint8_t(V >> (8 * i));
}

constexpr uint16_t Ascii = 2, Short = 3, Long = 4;

// A little-endian TIFF header whose first directory follows at 8.
TBytes TiffHeader() {
    TBytes out;
    Text(out, "II");
    Le16(out, 42);
    Le32(out, 8);
    return out;
}

// The Leaf back's shape: a CFA directory with tile offsets declaring Side x Side samples of 16
// bits, in Size bytes.
TBytes LeafTiff(uint32_t Side, size_t Size) {
    TBytes out = TiffHeader();
    AppendIfd(
        out,
        {{256, Long, 1, Side}, {257, Long, 1, Side}, {262, Short, 1, 32803}, {324, Long, 1, 64}},
        0);
    out.resize(Size, 0);
    return out;
}

TBytes LeafTiff16000() {
    return LeafTiff(16000, 16384);
}

TBytes LeafTiff40000() {
    return LeafTiff(40000, 102400);
}

// 5000 x 5000 samples: a buffer within the storage every load may take, from 16 KiB.
TBytes LeafTiffWithinTheFloor() {
    return LeafTiff(5000, 16384);
}

TBytes FovbHead() {
    TBytes out;
    Text(out, "FOVb");
    return out;
}

TBytes DscImageHead() {
    TBytes out;
    Text(out, "DSC-Image");
    return out;
}

// 1 MiB of directories, each linking to the next and pointing at one shared raw sub-directory.
TBytes TiffDirectoryChain() {
    TBytes out = TiffHeader();
    const uint32_t sub = 8;
    out.resize(8);
    AppendIfd(out, {{256, Long, 1, 64}, {257, Long, 1, 48}}, 0);
    PutLe32(out, 4, uint32_t(out.size()));
    while (out.size() + 36 < size_t(MiB)) {
        const auto next = uint32_t(out.size() + 18);
        AppendIfd(out, {{330, Long, 1, sub}}, next);
    }
    AppendIfd(out, {{330, Long, 1, sub}}, 0);
    return out;
}

// One directory whose sub-directory list holds 200,000 pointers to a directory of 4,000 entries.
TBytes TiffManySubDirectories() {
    constexpr uint32_t Pointers = 200000, Entries = 4000;
    TBytes out = TiffHeader();
    const uint32_t list = 8 + 2 + 12 + 4;
    const uint32_t sub = list + Pointers * 4;
    AppendIfd(out, {{330, Long, Pointers, list}}, 0);
    for (uint32_t i = 0; i < Pointers; ++i)
        Le32(out, sub);
    AppendIfd(out, std::vector<TIfdEntry>(Entries, TIfdEntry{256, Long, 1, 64}), 0);
    return out;
}

// A CIFF heap of 2,000 sub-heap records, each naming the heap's start with another length:
// every length ends in zeros, which point back at the same table, so heaps nest as deep and as
// wide as the parser lets them.
TBytes CiffNestedHeaps() {
    constexpr uint32_t Records = 2000, HeaderLength = 26;
    const uint32_t table = 2 + Records * 10;
    TBytes out;
    Text(out, "II");
    Le32(out, HeaderLength);
    Text(out, "HEAPCCDR");
    out.resize(HeaderLength, 0);
    Le16(out, Records);
    for (uint32_t i = 0; i < Records; ++i) {
        Le16(out, 0x300A);
        Le32(out, table + 4 + 4 * i);
        Le32(out, 0);
    }
    out.resize(HeaderLength + table + 4 * Records + 4, 0);
    return out;
}

// 1 MiB of Rollei header records, padded values as a real header writes them, declaring
// 65535 x 65535 samples, with no end record.
TBytes RolleiHugeHeader() {
    TBytes out;
    auto record = [&](const std::string& Line) {
        Text(out, Line);
        out.resize((out.size() + 127) / 128 * 128, 0);
    };
    record("DSC-Image");
    record("HDR=1024\r\n");
    record("X  =65535\r\n");
    record("Y  =65535\r\n");
    while (out.size() < size_t(MiB))
        record("ZZZ=1 ");
    return out;
}

// A Foveon head whose properties name a SIGMA camera of 65535 x 65535 pixels.
TBytes FoveonHugeNoData() {
    TBytes out(260, 0);
    std::memcpy(out.data(), "FOVb", 4);
    PutLe32(out, 248, 65535);
    PutLe32(out, 252, 65535);
    const auto section = uint32_t(out.size());
    out.resize(section + 24, 0);
    for (const char* text : {"CAMMANUF", "SIGMA", "CAMMODEL", "SD9"})
        for (const char* p = text;; ++p) {
            Le16(out, uint8_t(*p));
            if (*p == 0) break;
        }
    const auto directory = uint32_t(out.size());
    Text(out, "CAMF");
    Le32(out, section);
    Le32(out, directory);
    return out;
}

// A Canon TIFF of Width x Height samples whose lossless JPEG at 0x200 has the Huffman segment
// Table (table number and 16 counts, values following) and then Data.
TBytes CanonLossless(uint32_t Width, uint32_t Height, const TBytes& Table, const TBytes& Data) {
    TBytes out = TiffHeader();
    const uint32_t make = 8 + 2 + 3 * 12 + 4;
    const uint32_t sub = make + 6;
    AppendIfd(out, {{271, Ascii, 6, make}, {273, Long, 1, 0x200}, {330, Long, 1, sub}}, 0);
    Text(out, std::string("Canon", 6));
    AppendIfd(out, {{256, Long, 1, Width}, {257, Long, 1, Height}}, 0);
    out.resize(0x200, 0);
    Be16(out, 0xFFD8);
    Be16(out, 0xFFC4);
    Be16(out, uint32_t(Table.size() + 2));
    out.insert(out.end(), Table.begin(), Table.end());
    Be16(out, 0xFFC3);
    Be16(out, 8);
    out.insert(out.end(), {8, uint8_t(Height >> 8), uint8_t(Height), uint8_t(Width >> 9),
                           uint8_t(Width >> 1), 0});
    Be16(out, 0xFFDA);
    Be16(out, 2);
    out.insert(out.end(), Data.begin(), Data.end());
    return out;
}

// Code lengths 9 to 16 count 255 codes each: a tree of twice the node table's size.
TBytes LosslessHugeHuffmanTable() {
    TBytes table(9, 0);
    table.resize(17, 255);
    table.resize(250, 7);
    return CanonLossless(64, 48, table, TBytes(4096, 0x55));
}

// 2880 x 2880 samples of one-bit codes in just under 1 MiB: what the data really describes,
// developed in full.
TBytes LosslessFillsItsSamples() {
    TBytes table;
    for (uint8_t number : {0, 1}) {
        table.push_back(number);
        table.push_back(1);
        table.resize(table.size() + 15, 0);
        table.push_back(0);
    }
    const size_t samples = size_t(2880) * 2880;
    return CanonLossless(2880, 2880, table, TBytes(samples / 8 + 64, 0));
}

enum class TRawRoad { Load, Detect };

struct TRawShape {
    const char* Name;
    TBytes (*Make)();
    // The file is grown with zeros to this size (0: as made).
    int64_t PadTo;
    TRawRoad Road;
    // Load: the abort flag the load ends with, and the most storage it may commit.
    bool Aborts;
    int64_t MostCommitted;
};

const TRawShape RawShapes[] = {
    // The metadata read takes the first directory for a thumbnail of its size, one bit a
    // sample, which the TIFF reader may commit within the floor; the sample buffer is refused.
    {"LeafTiff16000", LeafTiff16000, 0, TRawRoad::Load, true, 64 * MiB},
    {"LeafTiff40000", LeafTiff40000, 0, TRawRoad::Load, true, 256 * MiB},
    {"FovbHead32MiB", FovbHead, 32 * MiB, TRawRoad::Detect, false, 0},
    {"DscImageHead32MiB", DscImageHead, 32 * MiB, TRawRoad::Detect, false, 0},
    {"LeafTiffWithinTheFloor", LeafTiffWithinTheFloor, 0, TRawRoad::Load, true, 64 * MiB},
    {"TiffDirectoryChain", TiffDirectoryChain, 0, TRawRoad::Load, true, 0},
    {"TiffManySubDirectories", TiffManySubDirectories, 0, TRawRoad::Load, true, 0},
    {"CiffNestedHeaps", CiffNestedHeaps, 0, TRawRoad::Load, true, 0},
    {"RolleiHugeHeader", RolleiHugeHeader, 0, TRawRoad::Load, true, 0},
    {"FoveonHugeNoData", FoveonHugeNoData, 0, TRawRoad::Load, true, 0},
    {"LosslessHugeHuffmanTable", LosslessHugeHuffmanTable, 0, TRawRoad::Load, true, MiB},
    {"LosslessFillsItsSamples", LosslessFillsItsSamples, 0, TRawRoad::Load, false, 128 * MiB},
};

// The shape's road in the child: a load ends with the abort flag the row names, having committed
// no more than the row allows (a refused picture is refused before its storage is committed),
// and the parameters-only read and the detection of the same file end too; a detection finds
// nothing.
bool EndsAsTheRowSays(const TRawShape& Shape, const std::string& File, int64_t Size) {
    if (Shape.Road == TRawRoad::Detect) return DetectFileFormat(Wide(File), false) == 0;
    bool aborted = false;
    int64_t committed = 0;
    {
        // The component's own scope shares this one, which has the same input and limits.
        TLoadScope scope(Size);
        TCountingIO io;
        io.IO.LoadFromFile(Wide(File));
        aborted = io.IO.AbortingFlag;
        committed = scope.Budget().CommittedBytes();
    }
    TCountingIO params;
    params.IO.ParamsFromFile(Wide(File));
    DetectFileFormat(Wide(File), false);
    if (aborted == Shape.Aborts && committed <= Shape.MostCommitted) return true;
    std::fprintf(stderr, "%s: aborted %d, committed %lld bytes\n", Shape.Name, int(aborted),
                 static_cast<long long>(committed));
    return false;
}

class CameraRawHostileShape : public testing::TestWithParam<TRawShape> {
protected:
    void SetUp() override { BuildFileFormatRegistry(); }
    void TearDown() override { BuildFileFormatRegistry(); }
};

TEST_P(CameraRawHostileShape, EndsWithinTheLoadBound) {
    const TRawShape& shape = GetParam();
    const TBytes bytes = shape.Make();
    ASSERT_LE(static_cast<int64_t>(bytes.size()), MiB);
    TScratch dir;
    const std::string file = dir.File("shape.raw");
    WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
    if (shape.PadTo > 0) std::filesystem::resize_file(file, static_cast<uintmax_t>(shape.PadTo));
    EXPECT_TRUE(WithinLoadBound(
        [&] { return EndsAsTheRowSays(shape, file, static_cast<int64_t>(bytes.size())); }));
}

// The picture that loads in full above stops at a deadline of the load: the loaders and the
// development look at it between rows.
TEST_F(CameraRawIO, DeadlineStopsTheDevelopment) {
    const TBytes bytes = LosslessFillsItsSamples();
    TScratch dir;
    const std::string file = dir.File("deadline.raw");
    WriteFileBytes(file, std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(WithinLoadBound([&] {
        TLoadLimits limits;
        limits.TimeLimitMs = 1;
        TLoadScope scope(static_cast<int64_t>(bytes.size()), limits);
        TCountingIO io;
        FillPicture(io.Bitmap(), 7, 5, vl24RGB);
        io.IO.LoadFromFile(Wide(file));
        return io.IO.AbortingFlag && io.Bitmap().IsEmpty();
    }));
}

INSTANTIATE_TEST_SUITE_P(Shapes, CameraRawHostileShape, testing::ValuesIn(RawShapes),
                         [](const testing::TestParamInfo<TRawShape>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
