// The I/O unit's settings are put to their start-up values at the unit's place in the library
// start-up, and the unit started alone starts what its codecs need.
#include "imaging/io/VistrelIOUnit.h"

#include "imaging/formats/VLCCITT.h"
#include "imaging/io/VLGifLZW.h"
#include "imaging/io/VLJpeg2000.h"
#include "imaging/io/VLTiffLZW.h"
#include "imaging/io/VistrelIO.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(VistrelIOUnit, StartUpResetsTheSettings) {
    RegisterVistrelIOUnit();
    DefaultTempFolder = u"/elsewhere/";
    DefaultGifLZWDecompress = nullptr;
    DefaultTiffLZWCompress = nullptr;
    AVIFileInitialized = true;
    UseICCProfiles = true;
    QuantizerMethod = 3;
    QuantizerQuality = 9;
    BufferedStreamRelative = true;
    CMYKColorManagement = false;
    MetafileSizeLimit = 1;
    InitializeLibrary();
    EXPECT_TRUE(DefaultTempFolder.empty());
    EXPECT_FALSE(AVIFileInitialized);
    EXPECT_FALSE(UseICCProfiles);
    EXPECT_EQ(QuantizerMethod, -1);
    EXPECT_EQ(QuantizerQuality, -1);
    EXPECT_FALSE(BufferedStreamRelative);
    EXPECT_TRUE(CMYKColorManagement);
    EXPECT_EQ(MetafileSizeLimit, 8000);
    EXPECT_EQ(DefaultGifLZWDecompress, &GifLZWDecode);
    EXPECT_EQ(DefaultGifLZWCompress, &GifLZWEncode);
    EXPECT_EQ(DefaultTiffLZWDecompress, &TiffLZWDecode);
    EXPECT_EQ(DefaultTiffLZWCompress, &TiffLZWEncode);
    FinalizeLibrary();
}

// A program may start the I/O unit without the library's start-up: the decoding trees and tables
// its codecs need start with it, so fax pages read as ImageMagick wrote them.
TEST(VistrelIOUnit, StartedAloneItsCodecsHaveTheirTables) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    ScratchFolder folder;
    const int32_t width = 67, height = 23;
    std::string pgm = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            pgm += static_cast<char>((x / 3 + y / 2) % 3 == 0 || x == y ? 0 : 255);
    WriteFileBytes(folder.Path() / "page.pgm", pgm);
    // As a program that never ran the library's start-up finds them.
    FreeCCITTDecodeTrees();
    J2KCrToR.fill(0);
    J2KCbToB.fill(0);
    InitializeVistrelIOUnit();
    EXPECT_GT(J2KCrToR[255], 0);
    EXPECT_GT(J2KCbToB[255], 0);
    for (const char* compression : {"Fax", "Group4"}) {
        SCOPED_TRACE(compression);
        const std::string tiff = folder.File(std::string(compression) + ".tif");
        std::string ignored;
        ASSERT_TRUE(RunTool("convert '" + folder.File("page.pgm") + "' -monochrome -compress " +
                                compression + " '" + tiff + "'",
                            ignored));
        TVLBitmap page;
        TVistrelIO io(nullptr);
        io.SetAttachedBitmap(&page);
        io.LoadFromFile(StrFromUtf8(tiff));
        ASSERT_FALSE(io.AbortingFlag);
        ASSERT_EQ(page.GetWidth(), width);
        ASSERT_EQ(page.GetHeight(), height);
        int32_t differences = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                differences +=
                    page.GetPixelAsRGB(x, y).r !=
                    static_cast<uint8_t>(pgm[pgm.size() - width * height + y * width + x]);
        EXPECT_EQ(differences, 0);
    }
    FinalizeVistrelIOUnit();
}

TEST(DebugLog, WritesNothingByDefaultAndDatedLinesWhenAsked) {
    ASSERT_TRUE(DebugLogFileName.empty());
    ASSERT_FALSE(DebugLogToStdErr);
    testing::internal::CaptureStderr();
    DebugLog(u"quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    DebugLogToStdErr = true;
    testing::internal::CaptureStderr();
    DebugLog(u"caf\u00e9 loud");
    const std::string err = testing::internal::GetCapturedStderr();
    DebugLogToStdErr = false;
    // "yyyy-mm-dd hh:nn:ss " then the message in UTF-8 and a line end.
    const std::string shape = "dddd-dd-dd dd:dd:dd ";
    ASSERT_EQ(err.size(), shape.size() + 11) << err;
    for (size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(err[i])) != 0
                                    : err[i] == shape[i])
            << err;
    EXPECT_EQ(err.substr(shape.size()), "caf\xC3\xA9 loud\n");

    const auto file = UniqueTempPath("debug-log");
    DebugLogFileName = StrFromUtf8(file.string());
    DebugLog(u"first");
    DebugLog(u"second");
    DebugLogFileName = StrFromUtf8((file / "no-such-folder" / "log").string());
    DebugLog(u"lost"); // a log that cannot be written is skipped
    DebugLogFileName.clear();
    std::ifstream in(file);
    std::string first, second, more;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_TRUE(first.ends_with(" first")) << first;
    EXPECT_TRUE(second.ends_with(" second")) << second;
    EXPECT_FALSE(std::getline(in, more));
    std::filesystem::remove(file);
}

} // namespace
