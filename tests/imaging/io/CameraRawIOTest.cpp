// Camera raw through the I/O component: a headerless file known by its size loads by extension
// and develops as the numpy model of raw_colour_model.py says, its parameters read alone; the
// content detection; the embedded preview road; and files the reader refuses.
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/io/VistrelIOStream.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <random>

namespace {

using enum TVLPixelFormat;

const char* const Python = "/usr/bin/python3";
constexpr int32_t CamWidth = 1024, CamHeight = 768, CamHeader = 1024;

std::string FixtureScript(const std::string& Name) {
    return std::string(SV_TESTS_DIR) + "/imaging/formats/cameraraw/" + Name;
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
// is set and the bitmap keeps what it held.
TEST_F(CameraRawIO, UnrecognisedFilesLeaveTheBitmap) {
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
        ASSERT_EQ(io.Bitmap().GetWidth(), 5);
        EXPECT_EQ(RowBytes(io.Bitmap()), before);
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

} // namespace
