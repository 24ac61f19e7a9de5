// The JPEG adapter against libjpeg-turbo's own tools (cjpeg, djpeg), ImageMagick, Pillow and
// exiftool: pixels, scales, DCT methods, colour spaces, profiles, markers, options of the writer,
// and damaged input.
#include "imaging/io/VLJpeg.h"

#include "imaging/core/VLColorSpace.h"
#include "imaging/io/VLExif.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/imaging/io/JpegTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <jpeglib.h>
#include <optional>
#include <thread>

namespace {

// Each test gets a fresh fixture, but within one test the same Stream, Bitmap, Params and Progress
// carry over from one read to the next. A setting placed in Params (scale, DCT method, wanted
// size) stays in force until the test changes it, and each new read lands in the bitmap the last
// one filled.
class Jpeg : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before Folder is made, so a skipped test leaves Folder empty and TearDown
        // has nothing to remove.
        if (!ToolExists("cjpeg") || !ToolExists("djpeg"))
            GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are needed";
        Folder = UniqueTempPath("jpeg");
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override {
        // Folder is still empty when SetUp skipped, and then nothing is removed.
        if (!Folder.empty()) std::filesystem::remove_all(Folder);
    }

    // Every helper writes fixed names in Folder, so each call overwrites the files the previous
    // call left.
    std::string File(const std::string& Name) const { return (Folder / Name).string(); }

    // A JPEG of the synthetic photo made by cjpeg with Options.
    std::vector<uint8_t> MakeJpeg(const std::string& Options, int32_t Width, int32_t Height) {
        // The photo is written again on each call because callers ask for different sizes.
        WriteSyntheticPhoto(File("photo.ppm"), Width, Height);
        // Paths are single-quoted for the shell; cjpeg writes made.jpg, which is then read back
        // whole.
        RunCommand("cjpeg " + Options + " -outfile '" + File("made.jpg") + "' '" +
                   File("photo.ppm") + "'");
        return ReadFileBytes(File("made.jpg"));
    }

    // djpeg's picture of Jpeg with Options.
    TPnm Djpeg(const std::vector<uint8_t>& Jpeg, const std::string& Options) {
        WriteBytes(File("in.jpg"), Jpeg);
        // The old output goes first, so a djpeg that fails leaves no earlier picture for ReadPnm
        // to pick up; the damaged-length test takes a width of 0 as djpeg having failed.
        std::filesystem::remove(File("out.pnm"));
        RunCommand("djpeg " + Options + " -outfile '" + File("out.pnm") + "' '" + File("in.jpg") +
                   "'");
        return ReadPnm(File("out.pnm"));
    }

    // The I/O component's load: every row, metadata and profile, 24-bit unless Native.
    int32_t Read(const std::vector<uint8_t>& Jpeg, bool Native = false, int32_t MaxLines = -1) {
        // The answer is the number of rows delivered; a MaxLines of -1 asks for all of them.
        LoadStream(Stream, Jpeg);
        // The progress record points at Aborted, so the reader sets it on failure or cancel;
        // clearing it here makes each read report only its own outcome.
        Aborted = false;
        return ReadJPEGStream(Stream, nullptr, Bitmap, Params, Progress, false, false, true, false,
                              true, true, MaxLines, Native);
    }

    std::filesystem::path Folder;
    TMemoryStream Stream;
    TVLBitmap Bitmap;
    TIOParamsVals Params;
    bool Aborted = false;
    // The last member is the address of Aborted: a progress handler stops a read by setting the
    // flag, and the reader reports its own failures through the same flag.
    TVLProgressRecord Progress{{}, nullptr, 0, 0, 0, &Aborted};
};

// Runs Body on another thread and fails the program when it does not end in generous time: a
// reader that loops for ever on bad data must not hang the suite.
template <class Body> void RunBounded(Body&& Work) {
    // launch::async forces a real thread, so the wait below times the read itself rather than
    // deferring the work to get().
    auto done = std::async(std::launch::async, std::forward<Body>(Work));
    // On a timeout the program aborts instead of failing the test, because the future's destructor
    // would wait for the stuck thread and hang the suite anyway.
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "a JPEG read did not end\n");
        std::abort();
    }
    // get() passes any exception the body raised on to the caller.
    done.get();
}

// One decode case: Cjpeg makes the file, Scale and Dct configure the reader, and Djpeg gives djpeg
// the same scale and DCT, so the two outputs must match byte for byte.
struct TPixelCase {
    const char* Name;
    std::string Cjpeg;
    int32_t Width, Height;
    TVLJpegScale Scale;
    TVLJpegDCTMethod Dct;
    std::string Djpeg;
};

TEST_F(Jpeg, PixelsEqualDjpegForEveryLayoutScaleAndDct) {
    // Odd sizes such as 37 x 23 and 67 x 45 end in partial blocks and give scaled sizes that are
    // not exact divisions; the expected size always comes from djpeg's output and is never
    // computed here.
    const TPixelCase cases[] = {
        {"4:2:0", "-quality 90 -sample 2x2", 64, 48, jsFull, dmISlow, "-dct int"},
        {"4:2:2", "-quality 85 -sample 2x1", 64, 48, jsFull, dmISlow, "-dct int"},
        {"4:4:4", "-quality 95 -sample 1x1", 64, 48, jsFull, dmISlow, "-dct int"},
        {"grey", "-grayscale", 40, 30, jsFull, dmISlow, "-dct int"},
        {"progressive", "-progressive", 64, 48, jsFull, dmISlow, "-dct int"},
        {"restarts", "-restart 1", 64, 48, jsFull, dmISlow, "-dct int"},
        {"rgb", "-rgb", 48, 32, jsFull, dmISlow, "-dct int"},
        {"odd size", "-quality 80", 37, 23, jsFull, dmISlow, "-dct int"},
        {"odd size 4:2:2", "-sample 2x1", 31, 17, jsFull, dmISlow, "-dct int"},
        {"half", "", 64, 48, jsHalf, dmISlow, "-dct int -scale 1/2"},
        {"quarter", "", 67, 45, jsQuarter, dmISlow, "-dct int -scale 1/4"},
        {"eighth", "", 64, 48, jsEighth, dmISlow, "-dct int -scale 1/8"},
        {"grey eighth", "-grayscale", 64, 48, jsEighth, dmISlow, "-dct int -scale 1/8"},
        {"fast dct", "", 64, 48, jsFull, dmIFast, "-dct fast"},
        {"float dct", "", 64, 48, jsFull, dmFloat, "-dct float"},
        {"progressive half", "-progressive -sample 1x1", 50, 40, jsHalf, dmISlow,
         "-dct int -scale 1/2"},
    };
    for (const TPixelCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto jpeg = MakeJpeg(c.Cjpeg, c.Width, c.Height);
        ASSERT_FALSE(jpeg.empty());
        const TPnm expected = Djpeg(jpeg, c.Djpeg);
        ASSERT_GT(expected.Width, 0);
        // Both settings are set on every case because Params keeps whatever the previous case
        // left.
        Params.JpegScale = c.Scale;
        Params.JpegDCTMethod = c.Dct;
        // The row count is the scaled height, while OriginalWidth and OriginalHeight stay those of
        // the file and Params.Width receives the scaled width.
        EXPECT_EQ(Read(jpeg), expected.Height);
        EXPECT_FALSE(Aborted);
        EXPECT_EQ(Bitmap.GetPixelFormat(), TVLPixelFormat::vl24RGB);
        EXPECT_EQ(CountDifferences(Bitmap, expected), 0);
        EXPECT_EQ(Params.Width, expected.Width);
        EXPECT_EQ(Params.OriginalWidth, c.Width);
        EXPECT_EQ(Params.OriginalHeight, c.Height);
        EXPECT_EQ(Params.JpegWarningCount, 0);
        // Only the grayscale files make djpeg write a one-channel picture, so only they get the
        // second, native read.
        if (expected.Channels == 1) {
            // Native grey: one byte per pixel, the same levels.
            EXPECT_EQ(Read(jpeg, true), expected.Height);
            EXPECT_EQ(Bitmap.GetPixelFormat(), TVLPixelFormat::vl8g);
            EXPECT_EQ(CountDifferences(Bitmap, expected), 0);
            EXPECT_EQ(Params.JpegColorSpace, jcGrayScale);
            EXPECT_EQ(Params.SamplesPerPixel, 1);
        }
    }
    // Back to full scale and the accurate integer DCT after the loop.
    Params.JpegScale = jsFull;
    Params.JpegDCTMethod = dmISlow;
}

TEST_F(Jpeg, EveryLocationOfTheBitmapReceivesTheSamePixels) {
    const auto jpeg = MakeJpeg("-quality 88", 45, 37);
    const TPnm expected = Djpeg(jpeg, "-dct int");
    // MinFileSize is set per case: 1 byte for the temporary file and 2^40 for the other two, far
    // above this 45 x 37 picture. After the read, the bitmap must still be in the location set
    // before it.
    const struct {
        const char* Name;
        TVLLocation Location;
        int64_t MinFileSize;
    } cases[] = {{"memory", TVLLocation::vlMemory, int64_t{1} << 40},
                 {"temporary file", TVLLocation::vlFile, 1},
                 {"class-library bitmap", TVLLocation::vlTBitmap, int64_t{1} << 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLBitmap target;
        target.MinFileSize = c.MinFileSize;
        target.SetLocation(c.Location);
        LoadStream(Stream, jpeg);
        Aborted = false;
        // All 37 rows of the file are expected back.
        EXPECT_EQ(ReadJPEGStream(Stream, nullptr, target, Params, Progress, false, false, false,
                                 false, true, false, -1, false),
                  37);
        EXPECT_FALSE(Aborted);
        EXPECT_EQ(target.GetLocation(), c.Location);
        EXPECT_EQ(CountDifferences(target, expected), 0);
    }
}

TEST_F(Jpeg, FileFactsGoToTheRecord) {
    // First a progressive RGB file, then a default baseline one, whose YCbCr colour space and full
    // scale (denominator 1) replace the first read's facts in the same Params.
    Read(MakeJpeg("-progressive -rgb", 20, 10));
    EXPECT_TRUE(Params.JpegProgressive);
    EXPECT_EQ(Params.JpegColorSpace, jcRGB);
    EXPECT_EQ(Params.SamplesPerPixel, 3);
    EXPECT_EQ(Params.BitsPerSample, 8);
    Read(MakeJpeg("", 20, 10));
    EXPECT_FALSE(Params.JpegProgressive);
    EXPECT_EQ(Params.JpegColorSpace, jcYCbCr);
    EXPECT_EQ(Params.JpegScaleUsed, 1);
}

// The image size and wanted size go in; the expected denominator and delivered size come out.
struct TAutoCase {
    int32_t ImageWidth, ImageHeight, WantedWidth, WantedHeight;
    int32_t Denominator, Width, Height;
};

TEST_F(Jpeg, AutomaticScaleTakesTheLargestReductionThatStillCoversTheWantedSize) {
    // Traced: 1600 x 1200 at 1/8 is 200 x 150, which still covers 100 x 100. For 700 x 700 wanted
    // at 100, 1/8 gives 88 (too small) and 1/4 gives 175, so 4. A wanted 350 is met exactly at
    // 1/2. A wanted width of 351 exceeds 350, so full size, and a wanted width of 0 also keeps
    // full size. 64 x 48 wanted at 8 x 6 is met exactly at 1/8.
    const TAutoCase cases[] = {
        {1600, 1200, 100, 100, 8, 200, 150}, {700, 700, 100, 100, 4, 175, 175},
        {700, 700, 350, 350, 2, 350, 350},   {700, 700, 351, 10, 1, 700, 700},
        {700, 700, 0, 100, 1, 700, 700},     {64, 48, 8, 6, 8, 8, 6},
    };
    for (const TAutoCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.ImageWidth) + "x" + std::to_string(c.ImageHeight) + " for " +
                     std::to_string(c.WantedWidth) + "x" + std::to_string(c.WantedHeight));
        const auto jpeg = MakeJpeg("", c.ImageWidth, c.ImageHeight);
        // Params.Width and Params.Height are the wanted size going in and the delivered size
        // coming out, so each case sets them again.
        Params.JpegScale = jsAuto;
        Params.Width = c.WantedWidth;
        Params.Height = c.WantedHeight;
        Read(jpeg);
        EXPECT_EQ(Params.JpegScaleUsed, c.Denominator);
        EXPECT_EQ(Bitmap.GetWidth(), c.Width);
        EXPECT_EQ(Bitmap.GetHeight(), c.Height);
        // Params.Width has been overwritten with the width actually delivered.
        EXPECT_EQ(Params.Width, c.Width);
    }
    Params.JpegScale = jsFull;
}

TEST_F(Jpeg, DataIsFoundWhenItStartsWithin150BytesOfThePosition) {
    const auto jpeg = MakeJpeg("", 16, 16);
    const struct {
        int32_t Lead;
        bool Found;
    } cases[] = {{0, true}, {100, true}, {149, true}, {150, false}, {400, false}};
    // A lead of 149 bytes is the largest that is still found; at 150 the start is out of reach and
    // the read aborts.
    for (const auto& c : cases) {
        SCOPED_TRACE("lead " + std::to_string(c.Lead));
        // The lead is spaces, 0x20, so it contains no 0xFF byte that could pass for a marker.
        std::vector<uint8_t> bytes(static_cast<size_t>(c.Lead), 0x20);
        bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
        LoadStream(Stream, bytes);
        Stream.SetPosition(0);
        // The answer is the offset of the start-of-image marker, or -1, and the stream position is
        // put back to where it was either way.
        EXPECT_EQ(FindJPEGStart(Stream), c.Found ? c.Lead : -1);
        EXPECT_EQ(Stream.GetPosition(), 0);
        // The bitmap is cleared first, so a read that fails leaves width 0 rather than the
        // previous case's picture.
        Bitmap.FreeImage(true);
        Read(bytes);
        EXPECT_EQ(Aborted, !c.Found);
        EXPECT_EQ(Bitmap.GetWidth(), c.Found ? 16 : 0);
    }
    // From a position inside a stream: the offset is absolute.
    std::vector<uint8_t> bytes(500, 0);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    LoadStream(Stream, bytes);
    // Searching from 420, the start is 80 bytes ahead and within reach; the answer 500 counts from
    // the beginning of the stream, not from 420.
    Stream.SetPosition(420);
    EXPECT_EQ(FindJPEGStart(Stream), 500);
    EXPECT_EQ(Stream.GetPosition(), 420);
}

TEST_F(Jpeg, ATruncatedFileGivesDjpegsPixelsAndAWarning) {
    // Cut to 3/5 of its bytes, the file ends partway through the scan data.
    auto jpeg = MakeJpeg("-quality 90", 64, 64);
    jpeg.resize(jpeg.size() * 3 / 5);
    // djpeg still writes a full 64 x 64 picture for the cut file, and the reader must fill the
    // same rows with the same values.
    const TPnm expected = Djpeg(jpeg, "-dct int");
    ASSERT_EQ(expected.Width, 64);
    EXPECT_EQ(Read(jpeg), 64);
    EXPECT_FALSE(Aborted);
    EXPECT_EQ(CountDifferences(Bitmap, expected), 0);
    // The cut is reported as a warning rather than an abort, and the last library message code is
    // kept.
    EXPECT_GE(Params.JpegWarningCount, 1);
    EXPECT_NE(Params.JpegLastMessageCode, 0);
}

TEST_F(Jpeg, ReadingFewerRowsThanTheImageEndsQuietly) {
    const auto jpeg = MakeJpeg("-quality 90", 40, 32);
    const TPnm expected = Djpeg(jpeg, "-dct int");
    // A limit of 10 returns 10 rows, while the bitmap keeps the image's full 32-row height.
    EXPECT_EQ(Read(jpeg, false, 10), 10);
    EXPECT_FALSE(Aborted);
    ASSERT_EQ(Bitmap.GetHeight(), 32);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const uint8_t* e = &expected.Pixels[(static_cast<size_t>(y) * 40 + x) * 3];
            // The bitmap's pixels are blue first and the PNM's are red first, hence the crossed
            // indices.
            const uint8_t* p = Bitmap.GetScanline(y) + x * 3;
            ASSERT_TRUE(p[0] == e[2] && p[1] == e[1] && p[2] == e[0]) << x << "," << y;
        }
    // Asking for more rows than the image has is a failure.
    Read(jpeg, false, 40);
    // 40 is more rows than the image's 32.
    EXPECT_TRUE(Aborted);
}

TEST_F(Jpeg, APictureReadIntoKeptStorageEqualsOneReadIntoFreshStorage) {
    // Quality 30 gives pixels that differ from the quality-90 picture, so any of its rows left
    // behind in the storage would show.
    const auto before = MakeJpeg("-quality 30", 40, 32);
    const auto jpeg = MakeJpeg("-quality 90", 40, 32);
    const TPnm expected = Djpeg(jpeg, "-dct int");
    // One full read, then one stopped after 10 rows.
    for (const int32_t rows : {32, 10}) {
        SCOPED_TRACE(rows);
        ASSERT_EQ(Read(before), 32);
        // This confirms the old picture really differs before its storage is reused.
        ASSERT_GT(CountDifferences(Bitmap, expected), 0);
        // The next read takes over this storage, after which HoldsKeptStorage turns false.
        Bitmap.FreeImageKeepingStorage();
        ASSERT_TRUE(Bitmap.HoldsKeptStorage());
        EXPECT_EQ(Read(jpeg, false, rows), rows);
        EXPECT_FALSE(Bitmap.HoldsKeptStorage());
        ASSERT_EQ(Bitmap.GetHeight(), 32);
        // Rows a read stopped early did not deliver are black, as in fresh storage, never the
        // picture before.
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const uint8_t* e = &expected.Pixels[(static_cast<size_t>(y) * 40 + x) * 3];
                const uint8_t* p = Bitmap.GetScanline(y) + x * 3;
                if (y < rows)
                    ASSERT_TRUE(p[0] == e[2] && p[1] == e[1] && p[2] == e[0]) << x << "," << y;
                else
                    ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
            }
    }
}

TEST_F(Jpeg, AReadStoppedEarlyInABlockAnotherPictureGaveBackShowsNothingOfThatPicture) {
    // 640 x 560 pixels of 24 bits pass 1 MiB: the storage of a large block, which the library
    // keeps when it is freed and hands to the next picture of the size uncleared.
    const auto before = MakeJpeg("-quality 30", 640, 560);
    const auto jpeg = MakeJpeg("-quality 90", 640, 560);
    const TPnm expected = Djpeg(jpeg, "-dct int");
    // 640 x 560 x 3 is 1,075,200 bytes, above the 1,048,576 of 1 MiB.
    ASSERT_EQ(Read(before), 560);
    Bitmap.FreeImage(true);
    // Only 10 of the 560 rows are decoded, and all 550 others must be zero.
    EXPECT_EQ(Read(jpeg, false, 10), 10);
    ASSERT_EQ(Bitmap.GetHeight(), 560);
    for (int32_t y = 0; y < 560; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const uint8_t* e = &expected.Pixels[(static_cast<size_t>(y) * 640 + x) * 3];
            const uint8_t* p = Bitmap.GetScanline(y) + x * 3;
            if (y < 10)
                ASSERT_TRUE(p[0] == e[2] && p[1] == e[1] && p[2] == e[0]) << x << "," << y;
            else
                ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
        }
}

TEST_F(Jpeg, ProgressRisesTo100AndAHandlerCanStopTheRead) {
    const auto jpeg = MakeJpeg("", 32, 64);
    std::vector<int32_t> reports;
    // The percentage of each report is recorded.
    Progress.Handler = [&](TObject*, int32_t Per) { reports.push_back(Per); };
    EXPECT_EQ(Read(jpeg), 64);
    ASSERT_FALSE(reports.empty());
    // The percentages never go down, and the last is exactly 100.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 100);
    // Setting the shared flag at the first report of 25 % or more cancels the read partway.
    Progress.Handler = [&](TObject*, int32_t Per) {
        if (Per >= 25) Aborted = true;
    };
    EXPECT_LT(Read(jpeg), 64);
    EXPECT_TRUE(Aborted);
    // A handler that raises stops the read the same way, with no exception for the caller.
    Progress.Handler = [&](TObject*, int32_t) { throw Exception(u"stop"); };
    // With a handler that throws, the Read call itself must not raise; it returns a short count
    // and sets the flag.
    EXPECT_LT(Read(jpeg), 64);
    EXPECT_TRUE(Aborted);
    // Cleared so that later reads run with no handler.
    Progress.Handler = nullptr;
}

// A cancel from the progress handler, or the load's time running out, stops the read at the next
// rows: the rows read before are djpeg's, the rows after them are never filled. The handler acts
// at its first report of 1 % or more; the deadline is made to pass by the handler waiting for it
// there, so nothing depends on speed.
TEST_F(Jpeg, ACancelOrTheLoadsDeadlineStopsTheReadAndKeepsTheRowsRead) {
    // 2048 rows put the first 1 % report early: 21 rows is 1.03 % of 2048, while 20 rows is only
    // 0.98 %.
    const auto jpeg = MakeJpeg("-quality 90", 96, 2048);
    const TPnm expected = Djpeg(jpeg, "-dct int");
    ASSERT_EQ(expected.Height, 2048);
    for (const bool deadline : {false, true}) {
        SCOPED_TRACE(deadline ? "the load's deadline" : "the progress handler");
        // A copy of the global limits with a one-second time limit; the scope is made only in the
        // deadline case and ends with the loop body.
        TLoadLimits limits = LoadLimits;
        limits.TimeLimitMs = 1000;
        std::optional<TLoadScope> load;
        if (deadline) load.emplace(int64_t(jpeg.size()), limits);
        // Reports below 1 % pass through. At the first one at or above it, the cancel case sets
        // the flag, and the deadline case sleeps in 10 ms steps until LoadAborting turns true, so
        // the time limit has surely passed when the handler returns.
        Progress.Handler = [&](TObject*, int32_t Per) {
            if (Per < 1) return;
            if (!deadline) Aborted = true;
            while (deadline && !LoadAborting())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        const int32_t rows = Read(jpeg);
        Progress.Handler = nullptr;
        EXPECT_TRUE(Aborted);
        // The report of 1 % comes after 21 rows; the read stops within the next call.
        EXPECT_GE(rows, 21);
        // 2048 / 10 is 204 rows, well beyond where a prompt stop ends.
        EXPECT_LT(rows, 2048 / 10);
        ASSERT_EQ(Bitmap.GetHeight(), 2048);
        // In both cases, every row from the returned count onward must still be black.
        for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
            for (int32_t x = 0; x < 96; ++x) {
                const uint8_t* e = &expected.Pixels[(static_cast<size_t>(y) * 96 + x) * 3];
                const uint8_t* p = Bitmap.GetScanline(y) + x * 3;
                if (y < rows)
                    ASSERT_TRUE(p[0] == e[2] && p[1] == e[1] && p[2] == e[0]) << x << "," << y;
                else
                    ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
            }
    }
}

TEST_F(Jpeg, ResolutionComesFromTheJfifDensity) {
    const auto made = MakeJpeg("", 16, 16);
    // The JFIF APP0 starts at offset 2, so its identifier is bytes 6 to 10. After the two version
    // bytes, byte 13 is the density unit and bytes 14 to 17 are the big-endian X and Y densities.
    ASSERT_EQ(std::string(made.begin() + 6, made.begin() + 11), std::string("JFIF\0", 5));
    const struct {
        uint8_t Unit;
        uint16_t X, Y;
        int32_t DpiX, DpiY;
    } cases[] = {{0, 1, 1, 1, 1}, {1, 72, 96, 72, 96}, {2, 100, 50, 254, 127}, {3, 10, 10, 7, 7}};
    // Unit 1 is dots per inch, taken as is. Unit 2 is dots per centimetre: 100 and 50 times 2.54
    // give 254 and 127. Unit 3 is no JFIF unit and leaves the preset 7. Unit 0 with a 1:1 ratio
    // gives 1.
    for (const auto& c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.Unit));
        auto jpeg = made;
        jpeg[13] = c.Unit;
        jpeg[14] = static_cast<uint8_t>(c.X >> 8);
        jpeg[15] = static_cast<uint8_t>(c.X);
        jpeg[16] = static_cast<uint8_t>(c.Y >> 8);
        jpeg[17] = static_cast<uint8_t>(c.Y);
        // Both DPIs are preset to 7, so a case the reader does not take leaves a known value
        // behind.
        Params.SetDpiX(7);
        Params.SetDpiY(7);
        Read(jpeg);
        EXPECT_EQ(Params.DpiX, c.DpiX);
        EXPECT_EQ(Params.DpiY, c.DpiY);
    }
}

TEST_F(Jpeg, CmykIsReadNativeOrThroughTheFormula) {
    if (!ToolExists("convert") || PillowPython().empty())
        GTEST_SKIP() << "ImageMagick and python3 with Pillow are needed";
    WriteSyntheticPhoto(File("photo.ppm"), 24, 16);
    // ImageMagick writes the CMYK JPEG. Pillow asserts it opened in CMYK mode and dumps the raw
    // inks, 4 bytes a pixel, as the reference.
    RunCommand("convert '" + File("photo.ppm") + "' -colorspace CMYK -quality 95 '" +
               File("cmyk.jpg") + "'");
    RunCommand(PillowPython() + " -c \"from PIL import Image; im = Image.open('" +
               File("cmyk.jpg") + "'); assert im.mode == 'CMYK'; open('" + File("cmyk.raw") +
               "', 'wb').write(im.tobytes())\"");
    const auto jpeg = ReadFileBytes(File("cmyk.jpg"));
    const auto inks = ReadFileBytes(File("cmyk.raw"));
    ASSERT_EQ(inks.size(), size_t{24} * 16 * 4);

    // The native read keeps the four channels.
    Read(jpeg, true);
    EXPECT_FALSE(Aborted);
    ASSERT_EQ(Bitmap.GetPixelFormat(), TVLPixelFormat::vlCMYK);
    EXPECT_EQ(Params.SamplesPerPixel, 4);
    // The file may be stored as plain CMYK or as YCbCrK; both are accepted.
    EXPECT_TRUE(Params.JpegColorSpace == jcCMYK || Params.JpegColorSpace == jcYCbCrK);
    // The bitmap stores each ink inverted; Pillow gives the inks.
    int64_t differences = 0;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t i = 0; i < 24 * 4; ++i)
            if (Bitmap.GetScanline(y)[i] != 255 - inks[static_cast<size_t>(y) * 24 * 4 + i])
                ++differences;
    EXPECT_EQ(differences, 0);

    // The native rows are kept as the input to the formula checks below.
    std::vector<std::vector<uint8_t>> stored;
    for (int32_t y = 0; y < 16; ++y)
        stored.emplace_back(Bitmap.GetScanline(y), Bitmap.GetScanline(y) + 24 * 4);
    // The global setting is saved here and restored at the end. With management off and the cached
    // transforms freed, the 24-bit read must equal ConvertCMYKRowToRGB exactly.
    const bool managed = CMYKColorManagement;
    CMYKColorManagement = false;
    FreeCMYKTransforms();
    Read(jpeg, false);
    ASSERT_EQ(Bitmap.GetPixelFormat(), TVLPixelFormat::vl24RGB);
    std::vector<TVLRGB> expected(24);
    for (int32_t y = 0; y < 16; ++y) {
        // Converting the stored native rows gives the colours the reader must produce.
        ConvertCMYKRowToRGB(stored[y].data(), expected.data(), 24);
        EXPECT_EQ(std::memcmp(Bitmap.GetScanline(y), expected.data(), 24 * 3), 0) << "row " << y;
    }
    // Inverted first (the TIFF reader's CMYK), then through the same formula.
    LoadStream(Stream, jpeg);
    ReadJPEGStream(Stream, nullptr, Bitmap, Params, Progress, false, false, false, true, true,
                   false, -1, false);
    std::vector<uint8_t> inverted(24 * 4);
    // 255 minus a stored byte undoes the bitmap's inversion, so each expected row is the formula
    // applied to the inks as Pillow gave them.
    for (int32_t y = 0; y < 16; ++y) {
        for (size_t i = 0; i < inverted.size(); ++i)
            inverted[i] = static_cast<uint8_t>(255 - stored[y][i]);
        ConvertCMYKRowToRGB(inverted.data(), expected.data(), 24);
        EXPECT_EQ(std::memcmp(Bitmap.GetScanline(y), expected.data(), 24 * 3), 0) << "row " << y;
    }
    CMYKColorManagement = managed;
}

TEST_F(Jpeg, KeepingYCbCrDeliversTheLumaDjpegGivesForGrey) {
    const auto jpeg = MakeJpeg("-sample 2x2", 33, 21);
    // djpeg's grayscale output of a YCbCr file is its luma channel.
    const TPnm luma = Djpeg(jpeg, "-dct int -grayscale");
    ASSERT_EQ(luma.Channels, 1);
    LoadStream(Stream, jpeg);
    // With the second flag set, only the first byte of each three-byte pixel is compared with
    // djpeg's luma.
    ReadJPEGStream(Stream, nullptr, Bitmap, Params, Progress, false, true, false, false, true,
                   false, -1, false);
    EXPECT_FALSE(Aborted);
    ASSERT_EQ(Bitmap.GetWidth(), 33);
    int64_t differences = 0;
    for (int32_t y = 0; y < 21; ++y)
        for (int32_t x = 0; x < 33; ++x)
            if (Bitmap.GetScanline(y)[x * 3] != luma.Pixels[static_cast<size_t>(y) * 33 + x])
                ++differences;
    EXPECT_EQ(differences, 0);
}

// An APP2 segment carrying one chunk of an ICC profile.
std::vector<uint8_t> IccChunk(const std::vector<uint8_t>& Profile, size_t From, size_t Count,
                              uint8_t Sequence, uint8_t Total) {
    // The marker bytes FF E2, followed by two length bytes that are filled in at the end.
    std::vector<uint8_t> segment = {0xFF, 0xE2, 0, 0};
    const char signature[] = "ICC_PROFILE";
    // The 12 bytes include the signature's terminating NUL, which the chunk header needs.
    segment.insert(segment.end(), signature, signature + 12);
    // The signature is followed by the chunk's sequence number and the number of chunks in the
    // set.
    segment.push_back(Sequence);
    segment.push_back(Total);
    segment.insert(segment.end(), Profile.begin() + From, Profile.begin() + From + Count);
    // The length counts its own two bytes and everything after them, but not the marker: for Count
    // 100 it is 2 + 12 + 2 + 100 = 116. Because the field is two bytes, Count can be at most
    // 65519.
    const size_t length = segment.size() - 2;
    segment[2] = static_cast<uint8_t>(length >> 8);
    segment[3] = static_cast<uint8_t>(length);
    return segment;
}

// Jpeg with Segments inserted after its start-of-image marker.
std::vector<uint8_t> WithSegments(const std::vector<uint8_t>& Jpeg,
                                  const std::vector<std::vector<uint8_t>>& Segments) {
    // The first two bytes are the start-of-image marker; the rest of Jpeg follows after the
    // inserted segments.
    std::vector<uint8_t> out(Jpeg.begin(), Jpeg.begin() + 2);
    for (const auto& s : Segments)
        out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), Jpeg.begin() + 2, Jpeg.end());
    return out;
}

TEST_F(Jpeg, ProfileChunksOutOfOrderJoinAsExiftoolJoinsThem) {
    if (!ToolExists("exiftool")) GTEST_SKIP() << "exiftool is needed";
    std::vector<uint8_t> profile;
    // The first profile larger than 600 bytes is taken, which gives each third a couple of hundred
    // bytes or more; if there is none, the test skips.
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/color/icc"))
        if (entry.path().extension() == ".icc" || entry.path().extension() == ".icm") {
            profile = ReadFileBytes(entry.path());
            if (profile.size() > 600) break;
        }
    if (profile.size() <= 600) GTEST_SKIP() << "no ICC profile under /usr/share/color/icc";
    // The third chunk takes the remainder, so a 1,000-byte profile splits into 333, 333 and 334
    // bytes.
    const size_t third = profile.size() / 3;
    const auto c1 = IccChunk(profile, 0, third, 1, 3);
    const auto c2 = IccChunk(profile, third, third, 2, 3);
    const auto c3 = IccChunk(profile, 2 * third, profile.size() - 2 * third, 3, 3);
    const auto base = MakeJpeg("", 16, 16);
    // The chunks are stored as 3, 1, 2; they must be joined by sequence number, not by file order.
    const auto jpeg = WithSegments(base, {c3, c1, c2});
    WriteBytes(File("icc.jpg"), jpeg);
    std::string joined;
    // exiftool's joined profile is the reference, and its length must equal the source's.
    ASSERT_TRUE(RunTool("exiftool -b -icc_profile '" + File("icc.jpg") + "'", joined));
    ASSERT_EQ(joined.size(), profile.size());

    Read(jpeg);
    EXPECT_FALSE(Aborted);
    TVLICC* embedded = Params.GetEmbeddedICCProfile();
    ASSERT_EQ(embedded->GetRawLength(), static_cast<int32_t>(joined.size()));
    EXPECT_EQ(std::memcmp(embedded->GetRaw(), joined.data(), joined.size()), 0);

    // A repeated or a missing chunk, a chunk count of 0, or a sequence number of 0: no profile.
    const std::vector<std::vector<std::vector<uint8_t>>> broken = {
        {c1, c1, c2},
        {c1, c3},
        {IccChunk(profile, 0, profile.size(), 1, 0)},
        {IccChunk(profile, 0, profile.size(), 0, 1)},
    };
    // Each broken set goes through the profile scanner alone, into fresh parameters; these must
    // show no profile, with the stream back at position 0.
    for (size_t i = 0; i < broken.size(); ++i) {
        SCOPED_TRACE("broken set " + std::to_string(i));
        TIOParamsVals fresh;
        LoadStream(Stream, WithSegments(base, broken[i]));
        ReadJPEGICCProfile(Stream, fresh);
        EXPECT_EQ(Stream.GetPosition(), 0);
        EXPECT_EQ(fresh.GetEmbeddedICCProfile()->GetRawLength(), 0);
    }
}

TEST_F(Jpeg, ImpossibleSegmentLengthsStopTheScannersAndTheReadEndsAsDjpegs) {
    const auto base = MakeJpeg("", 16, 16);
    // APP1, APP2 and APP14, each with lengths 0 and 1, both smaller than the two bytes the length
    // field itself takes.
    for (uint8_t marker : {uint8_t{0xE1}, uint8_t{0xE2}, uint8_t{0xEE}})
        for (uint8_t length : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE("marker " + std::to_string(marker) + " length " + std::to_string(length));
            const auto jpeg = WithSegments(base, {{0xFF, marker, 0, length}});
            LoadStream(Stream, jpeg);
            // The length scanner gives up with -1.
            EXPECT_EQ(GetJPEGStreamLength(Stream), -1);
            TIOParamsVals fresh;
            ReadJPEGICCProfile(Stream, fresh);
            EXPECT_EQ(Stream.GetPosition(), 0);
            EXPECT_EQ(fresh.GetEmbeddedICCProfile()->GetRawLength(), 0);
            // The library takes the length as an empty segment and goes on to the next marker,
            // as djpeg does.
            const TPnm expected = Djpeg(jpeg, "-dct int");
            // The read runs bounded, and its outcome must follow djpeg's: an abort where djpeg
            // wrote nothing, the same pixels where it wrote a picture.
            RunBounded([&] { Read(jpeg); });
            if (expected.Width == 0) {
                EXPECT_TRUE(Aborted);
            } else {
                EXPECT_FALSE(Aborted);
                EXPECT_EQ(CountDifferences(Bitmap, expected), 0);
            }
        }
    // An ICC_PROFILE segment too short for its chunk header is no chunk.
    std::vector<uint8_t> shortChunk = {0xFF, 0xE2, 0, 14};
    // A length of 14 covers the two length bytes and the 12-byte signature, leaving nothing for
    // the sequence and count bytes.
    const char signature[] = "ICC_PROFILE";
    shortChunk.insert(shortChunk.end(), signature, signature + 12);
    TIOParamsVals fresh;
    LoadStream(Stream, WithSegments(base, {shortChunk}));
    ReadJPEGICCProfile(Stream, fresh);
    EXPECT_EQ(fresh.GetEmbeddedICCProfile()->GetRawLength(), 0);
}

TEST_F(Jpeg, StreamLengthReachesTheEndOfImageOrAnswersMinusOne) {
    // A progressive file with a restart marker after every row of blocks puts many scans and
    // markers between the header and the end, and the scanner has to step over all of them.
    const auto jpeg = MakeJpeg("-progressive -restart 1", 40, 40);
    std::vector<uint8_t> bytes(7, 0);
    // Seven zero bytes before the JPEG and 33 bytes of 0x55 after it.
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    bytes.insert(bytes.end(), 33, 0x55);
    LoadStream(Stream, bytes);
    Stream.SetPosition(7);
    // Measured from position 7, the length covers the JPEG alone, end-of-image marker included,
    // and excludes the trailing bytes; the position is restored afterwards.
    EXPECT_EQ(GetJPEGStreamLength(Stream), static_cast<int32_t>(jpeg.size()));
    EXPECT_EQ(Stream.GetPosition(), 7);
    // Without its end-of-image marker the data has no length.
    LoadStream(Stream, std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2));
    EXPECT_EQ(GetJPEGStreamLength(Stream), -1);
    // A segment that runs past the end.
    LoadStream(Stream, {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 1, 2, 3});
    EXPECT_EQ(GetJPEGStreamLength(Stream), -1);
}

// Writes a 2-component JPEG through the library itself: a colour space no output exists for.
std::vector<uint8_t> TwoComponentJpeg() {
    // The standard error manager from jpeg_std_error ends the process on a library error, which is
    // acceptable for this fixed input.
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The library allocates the output buffer itself and stores its address and size in these two
    // variables.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 8;
    // Two components of an unknown colour space. in_color_space must be set before
    // jpeg_set_defaults, because that call chooses the file's colour space from it.
    info.input_components = 2;
    info.in_color_space = JCS_UNKNOWN;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of 16 pixels x 2 components is 32 samples, all 100, written once for each of the 8
    // rows.
    std::vector<JSAMPLE> row(32, 100);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied out before the library's buffer is released with free.
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

TEST_F(Jpeg, AFileOfUnknownColourSpaceAbortsInsteadOfLooping) {
    const auto jpeg = TwoComponentJpeg();
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "24-bit");
        // Cleared first, so the empty-bitmap check sees only this read's result.
        Bitmap.FreeImage(true);
        int32_t rows = -1;
        RunBounded([&] { rows = Read(jpeg, native); });
        // No row is delivered, the flag is set and no bitmap is left. The header was still read,
        // as OriginalWidth of 16 shows.
        EXPECT_EQ(rows, 0);
        EXPECT_TRUE(Aborted);
        EXPECT_TRUE(Bitmap.IsEmpty());
        EXPECT_EQ(Params.OriginalWidth, 16);
    }
}

TEST_F(Jpeg, RandomDamageNeverCrashesOrHangs) {
    const auto jpeg = MakeJpeg("-sample 2x2", 48, 40);
    // Damage after the frame header only: a damaged frame size would ask for a huge bitmap.
    size_t frameEnd = 2;
    // Segments are walked by their lengths (2 marker bytes plus the length field) from offset 2 up
    // to the SOF0 marker FF C0. The line after the loop steps past that segment too, so frameEnd
    // is the first byte after the frame header.
    while (frameEnd + 4 < jpeg.size() && !(jpeg[frameEnd] == 0xFF && jpeg[frameEnd + 1] == 0xC0))
        frameEnd += 2 + (jpeg[frameEnd + 2] << 8 | jpeg[frameEnd + 3]);
    frameEnd += 2 + (jpeg[frameEnd + 2] << 8 | jpeg[frameEnd + 3]);
    ASSERT_LT(frameEnd, jpeg.size());
    // A fixed seed makes every run damage the same bytes.
    std::mt19937 random(1234);
    RunBounded([&] {
        for (int round = 0; round < 150; ++round) {
            auto damaged = jpeg;
            // Between 1 and 12 bytes get random values, all at or after frameEnd.
            const int flips = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < flips; ++i)
                damaged[frameEnd + random() % (damaged.size() - frameEnd)] =
                    static_cast<uint8_t>(random());
            // Every third round also cuts the file at a random point after the frame header.
            if (round % 3 == 0) damaged.resize(frameEnd + random() % (damaged.size() - frameEnd));
            // Each damaged file goes through the reader, the length scanner and the profile
            // scanner. Results are ignored; only a crash or a hang fails the test.
            Read(damaged);
            LoadStream(Stream, damaged);
            GetJPEGStreamLength(Stream);
            TIOParamsVals fresh;
            ReadJPEGICCProfile(Stream, fresh);
        }
    });
}

TEST_F(Jpeg, AnEmptyOrFailingStreamAborts) {
    // An empty stream.
    Read({});
    EXPECT_TRUE(Aborted);
    // Only the start-of-image marker: the library meets the inserted end of image at once.
    Read({0xFF, 0xD8, 0xFF});
    EXPECT_TRUE(Aborted);

    // A device that fails in the middle of the data: a failed read, not a short file.
    class TFailingStream : public TMemoryStream {
    public:
        // At most 16 bytes are served per call, so reading proceeds in small steps, and the throw
        // lands inside the JPEG data once the position reaches 400.
        int32_t Read(void* Buffer, int32_t Count) override {
            if (GetPosition() >= 400) throw EReadError(u"device gone");
            return TMemoryStream::Read(Buffer, std::min(Count, 16));
        }
    } failing;
    const auto jpeg = MakeJpeg("", 32, 32);
    failing.Write(jpeg.data(), static_cast<int32_t>(jpeg.size()));
    failing.SetPosition(0);
    Aborted = false;
    // No exception may reach the test: the device error must turn into the abort flag.
    ReadJPEGStream(failing, nullptr, Bitmap, Params, Progress, false, false, true, false, true,
                   false, -1, false);
    EXPECT_TRUE(Aborted);
}

TEST_F(Jpeg, MarkersAreKeptInFileOrderWithoutTheFirstApp0AndXmpIsRead) {
    if (!ToolExists("exiftool")) GTEST_SKIP() << "exiftool is needed";
    // A minimal XMP packet; exiftool must later return exactly these bytes.
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>"
                               "</x:xmpmeta>";
    TIOParamsVals source;
    source.XmpInfo = packet;
    std::vector<uint8_t> xmp = {0xFF, 0xE1, 0, 0};
    // BuildXMPAPP1 gives the APP1 payload; the marker and a length that counts its own two bytes
    // go in front of it.
    const auto payload = BuildXMPAPP1(source);
    xmp.insert(xmp.end(), payload.begin(), payload.end());
    xmp[2] = static_cast<uint8_t>((xmp.size() - 2) >> 8);
    xmp[3] = static_cast<uint8_t>(xmp.size() - 2);
    // A comment segment with length 5: two length bytes plus 'abc'.
    const std::vector<uint8_t> comment = {0xFF, 0xFE, 0, 5, 'a', 'b', 'c'};
    // A second APP0 with length 4: two length bytes plus two data bytes.
    const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0, 4, 'Z', 'Z'};
    // cjpeg's JFIF APP0 is the first; the second APP0 is kept.
    auto base = MakeJpeg("", 8, 8);
    // cjpeg's JFIF APP0 runs from offset 2 to offset 19 (2 marker bytes and a length of 16), so
    // the new segments go in right after it.
    std::vector<uint8_t> jpeg(base.begin(), base.begin() + 20);
    for (const auto& s : {comment, app0, xmp})
        jpeg.insert(jpeg.end(), s.begin(), s.end());
    jpeg.insert(jpeg.end(), base.begin() + 20, base.end());
    Read(jpeg);
    EXPECT_FALSE(Aborted);
    // Three markers are kept, in file order: the comment, the second APP0 and the XMP APP1.
    ASSERT_EQ(Params.JpegMarkers.GetCount(), 3);
    EXPECT_EQ(Params.JpegMarkers.GetMarkerType(0), 0xFE);
    EXPECT_EQ(Params.JpegMarkers.GetMarkerType(1), 0xE0);
    // The stored length is that of the data, 2 bytes, without the length field.
    EXPECT_EQ(Params.JpegMarkers.GetMarkerLength(1), 2);
    EXPECT_EQ(Params.JpegMarkers.GetMarkerType(2), 0xE1);
    EXPECT_EQ(Params.XmpInfo, packet);
    WriteBytes(File("xmp.jpg"), jpeg);
    std::string fromTool;
    ASSERT_TRUE(RunTool("exiftool -b -xmp '" + File("xmp.jpg") + "'", fromTool));
    EXPECT_EQ(fromTool, packet);
}

TEST(Xmp, PayloadsAreRecognisedBuiltAndRefused) {
    TIOParamsVals params;
    // The header is the 28-character namespace identifier plus its NUL, 29 bytes; an empty packet
    // adds nothing to it.
    EXPECT_EQ(BuildXMPAPP1(params).size(), size_t{29}); // empty packet: the header only
    const auto empty = BuildXMPAPP1(params);
    // A header with no packet after it is not found as XMP.
    EXPECT_EQ(FindXMPInAPP1(empty.data(), static_cast<int32_t>(empty.size())), nullptr);
    params.XmpInfo = "<x/>";
    const auto block = BuildXMPAPP1(params);
    // 29 header bytes plus the 4 bytes of "<x/>".
    ASSERT_EQ(block.size(), size_t{33});
    EXPECT_EQ(std::string(block.begin(), block.begin() + 29),
              std::string("http://ns.adobe.com/xap/1.0/\0", 29));
    TIOParamsVals read;
    ASSERT_TRUE(ReadXMPFromAPP1(block.data(), static_cast<int32_t>(block.size()), read));
    EXPECT_EQ(read.XmpInfo, "<x/>");
    // An EXIF payload, and an identifier without its NUL inside the payload, are not XMP.
    const std::string exif("Exif\0\0MM\0*\0\0\0\x08http://ns.adobe.com/xap/1.0/", 42);
    EXPECT_FALSE(ReadXMPFromAPP1(reinterpret_cast<const uint8_t*>(exif.data()),
                                 static_cast<int32_t>(exif.size()), read));
    const std::string unterminated = "http://ns.adobe.com/xap/1.0/<x:xmpmeta>";
    EXPECT_EQ(FindXMPInAPP1(reinterpret_cast<const uint8_t*>(unterminated.data()),
                            static_cast<int32_t>(unterminated.size())),
              nullptr);
    // The refused payloads left the earlier packet in place.
    EXPECT_EQ(read.XmpInfo, "<x/>");
}

// ---- Writing ----

class JpegWrite : public Jpeg {
protected:
    // Writes the synthetic photo with Params' options and answers the file.
    std::vector<uint8_t> Write() {
        // The source bitmap is filled from the same 48 x 32 synthetic photo that cjpeg is given.
        WriteSyntheticPhoto(File("photo.ppm"), 48, 32);
        const TPnm photo = ReadPnm(File("photo.ppm"));
        TVLBitmap source(photo.Width, photo.Height, TVLPixelFormat::vl24RGB);
        for (int32_t y = 0; y < photo.Height; ++y)
            for (int32_t x = 0; x < photo.Width; ++x) {
                const uint8_t* p = &photo.Pixels[(static_cast<size_t>(y) * photo.Width + x) * 3];
                // The braces list the PNM's bytes blue first; the read-back checks compare r with
                // the PNM's first byte.
                source.SetPixelRGB(x, y, TVLRGB{p[2], p[1], p[0]});
            }
        TMemoryStream out;
        // Cleared first, so tests can read the writer's outcome from the flag.
        Aborted = false;
        WriteJPEGStream(out, source, Params, Progress);
        // The whole output stream is read back from its start.
        std::vector<uint8_t> bytes(static_cast<size_t>(out.GetSize()));
        out.SetPosition(0);
        out.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }

    // What Pillow says of a file: Expression over the opened image "im".
    std::string Pillow(const std::vector<uint8_t>& Jpeg, const std::string& Expression) {
        // The printed value comes back with the trailing newline that print adds.
        WriteBytes(File("pillow.jpg"), Jpeg);
        std::string out;
        RunTool(PillowPython() + " -c \"from PIL import Image; im = Image.open('" +
                    File("pillow.jpg") + "'); print(" + Expression + ")\"",
                out);
        return out;
    }
};

TEST_F(JpegWrite, QuantisationTablesEqualCjpegBaseline) {
    if (PillowPython().empty()) GTEST_SKIP() << "python3 with Pillow is needed";
    // cjpeg's -baseline keeps the tables within 8-bit values, as a baseline file needs, so even
    // the low qualities can be compared.
    for (int32_t quality : {5, 25, 50, 75, 90, 100}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        Params.JpegQuality = quality;
        const auto ours = Write();
        EXPECT_FALSE(Aborted);
        const auto theirs = MakeJpeg("-baseline -quality " + std::to_string(quality), 48, 32);
        // Pillow's printout of the quantisation tables must be identical for the two files.
        const std::string tables = Pillow(ours, "im.quantization");
        EXPECT_FALSE(tables.empty());
        EXPECT_EQ(tables, Pillow(theirs, "im.quantization"));
    }
}

TEST_F(JpegWrite, OptionsReachTheFile) {
    if (PillowPython().empty()) GTEST_SKIP() << "python3 with Pillow is needed";
    const struct {
        TVLJpegSubsampling Sampling;
        const char* Layer;
    } samplings[] = {{ss420, "[(1, 2, 2, 0), (2, 1, 1, 1), (3, 1, 1, 1)]"},
                     {ss422, "[(1, 2, 1, 0), (2, 1, 1, 1), (3, 1, 1, 1)]"},
                     {ss444, "[(1, 1, 1, 0), (2, 1, 1, 1), (3, 1, 1, 1)]"}};
    // For each component, Pillow's im.layer gives its id, horizontal and vertical sampling factors
    // and table number: 4:2:0 samples luma 2 x 2, 4:2:2 samples it 2 x 1.
    for (const auto& s : samplings) {
        Params.JpegChromaSubsampling = s.Sampling;
        EXPECT_EQ(Pillow(Write(), "im.layer"), std::string(s.Layer) + "\n");
    }
    Params.JpegProgressive = true;
    Params.SetDpiX(150);
    // With a DPI of 0 for Y, the file carries DefaultDpiY instead.
    Params.SetDpiY(0);
    const auto progressive = Write();
    EXPECT_EQ(Pillow(progressive, "im.info.get('progressive', 0), im.info['dpi']"),
              "1 (150, " + std::to_string(DefaultDpiY) + ")\n");
    Params.JpegProgressive = false;
    Params.JpegColorSpace = jcGrayScale;
    EXPECT_EQ(Pillow(Write(), "im.mode"), "L\n");
    Params.JpegColorSpace = jcRGB;
    // RGB stored unconverted: read back, the colours stay close to the source.
    const auto rgb = Write();
    EXPECT_EQ(Pillow(rgb, "im.mode, 'adobe' in im.info"), "RGB True\n");
    Read(rgb);
    const TPnm photo = ReadPnm(File("photo.ppm"));
    // Pixel (7, 5) of the 48-wide photo; red and blue must come back within 12 levels.
    const uint8_t* p = &photo.Pixels[(5 * 48 + 7) * 3];
    const TVLRGB got = Bitmap.GetPixelRGB(7, 5);
    EXPECT_NEAR(got.r, p[0], 12);
    EXPECT_NEAR(got.b, p[2], 12);
    Params.JpegColorSpace = jcCMYK;
    EXPECT_EQ(Pillow(Write(), "im.mode, 'adobe' in im.info, 'jfif' in im.info"),
              "CMYK True True\n");
    // CMYK gets both an Adobe and a JFIF marker, while YCbCrK gets no JFIF marker.
    Params.JpegColorSpace = jcYCbCrK;
    EXPECT_EQ(Pillow(Write(), "im.mode, 'jfif' in im.info"), "CMYK False\n");
}

TEST_F(JpegWrite, MarkersAreWrittenSortedAndApp14Never) {
    const std::vector<uint8_t> text = {'n', 'o', 't', 'e'};
    // The markers are added out of order, with APP14 (0xEE) among them.
    Params.JpegMarkers.AddMarker(0xFE, text.data(), 4);
    Params.JpegMarkers.AddMarker(0xEE, text.data(), 4);
    Params.JpegMarkers.AddMarker(0xED, text.data(), 4);
    Params.JpegMarkers.AddMarker(0xE1, text.data(), 4);
    const auto jpeg = Write();
    // The markers before the first frame header, in file order.
    std::vector<uint8_t> order;
    // Segments are walked by their lengths from offset 2 up to the frame header, keeping markers
    // of 0xE0 and above (APPn and the comment); the quantisation tables, 0xDB, are left out.
    for (size_t i = 2; i + 4 < jpeg.size() && jpeg[i + 1] != 0xC0;
         i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]))
        if (jpeg[i + 1] >= 0xE0) order.push_back(jpeg[i + 1]);
    // The writer's own APP0 comes first, the added markers follow in ascending order, and APP14 is
    // not written.
    EXPECT_EQ(order, (std::vector<uint8_t>{0xE0, 0xE1, 0xED, 0xFE}));
    Read(jpeg);
    // On reading back, the first APP0 is dropped as before, leaving APP1, APP13 and the comment,
    // with the comment last.
    ASSERT_EQ(Params.JpegMarkers.GetCount(), 3);
    EXPECT_EQ(Params.JpegMarkers.GetMarkerType(2), 0xFE);
    EXPECT_EQ(std::vector<uint8_t>(Params.JpegMarkers.GetMarkerData(2),
                                   Params.JpegMarkers.GetMarkerData(2) + 4),
              text);
}

TEST_F(JpegWrite, FailuresSetTheAbortFlagOrRaise) {
    TMemoryStream out;
    TVLBitmap empty;
    // An empty bitmap: nothing is written and the flag is set.
    WriteJPEGStream(out, empty, Params, Progress);
    EXPECT_TRUE(Aborted);
    EXPECT_EQ(out.GetSize(), 0);

    // Wider than the format allows: the library's error, with the abort flag.
    TVLBitmap wide(70000, 1, TVLPixelFormat::vl24RGB);
    // 70000 does not fit the format's 16-bit width field. The library's message arrives as an
    // EVLJpegException, and the flag is set as well.
    Aborted = false;
    try {
        WriteJPEGStream(out, wide, Params, Progress);
        ADD_FAILURE() << "no exception";
    } catch (const EVLJpegException& e) {
        EXPECT_EQ(e.Message(), u"Maximum supported image dimension is ? pixels");
    }
    EXPECT_TRUE(Aborted);

    class TShortStream : public TMemoryStream {
    public:
        // Only half of each write is accepted, so the writer meets a short write.
        int32_t Write(const void* Buffer, int32_t Count) override {
            return TMemoryStream::Write(Buffer, Count / 2);
        }
    } shortStream;
    TVLBitmap picture(16, 16, TVLPixelFormat::vl24RGB);
    Aborted = false;
    WriteJPEGStream(shortStream, picture, Params, Progress);
    EXPECT_TRUE(Aborted);
}

TEST_F(JpegWrite, OtherPixelFormatsAreWrittenAs24BitColour) {
    TVLBitmap grey(20, 10, TVLPixelFormat::vl8g);
    // Row y is filled with level y * 20, so row 9 holds 180.
    for (int32_t y = 0; y < 10; ++y)
        std::memset(grey.GetScanline(y), y * 20, 20);
    TMemoryStream out;
    WriteJPEGStream(out, grey, Params, Progress);
    EXPECT_FALSE(Aborted);
    // The source bitmap keeps its grey format after the write.
    EXPECT_EQ(grey.GetPixelFormat(), TVLPixelFormat::vl8g);
    std::vector<uint8_t> bytes(static_cast<size_t>(out.GetSize()));
    out.SetPosition(0);
    out.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    Read(bytes);
    EXPECT_EQ(Bitmap.GetWidth(), 20);
    // A grey of 180 survives compression within 3 levels in the green channel.
    EXPECT_NEAR(Bitmap.GetPixelRGB(3, 9).g, 180, 3);
}

// ---- Camera-raw wrappers ----

TEST_F(Jpeg, WrappersDecodeAsTheReaderDoesAndRaiseLibraryErrors) {
    const auto jpeg = MakeJpeg("-sample 1x1", 24, 12);
    // The fixture's own read is the reference for the decompressor below.
    Read(jpeg);
    TMemoryStream source;
    LoadStream(source, jpeg);
    // The wrappers follow the library's order: allocate, error manager, create, source, header,
    // start, rows, finish. Tear-down at the end runs in the reverse order.
    TVLJpegDecompressor* d = JPEGAllocDecompress();
    JPEGAllocErrorManager(d);
    JPEGCreateDecompress(d);
    JPEGSetStreamSource(d, source);
    EXPECT_EQ(JPEGReadHeader(d, true), JPEG_HEADER_OK);
    EXPECT_TRUE(JPEGStartDecompress(d));
    ASSERT_EQ(JPEGGetOutputWidth(d), 24);
    EXPECT_EQ(JPEGGetOutputHeight(d), 12);
    ASSERT_EQ(JPEGGetOutputComponents(d), 3);
    // One row of 24 pixels x 3 bytes, allocated in the image pool.
    uint8_t** rows = JPEGAllocSampleArray(d, JPOOL_IMAGE, 24 * 3, 1);
    while (JPEGGetOutputScanline(d) < 12) {
        const int32_t y = JPEGGetOutputScanline(d);
        ASSERT_EQ(JPEGReadScanlines(d, rows, 1), 1u);
        for (int32_t x = 0; x < 24; ++x) {
            const TVLRGB p = Bitmap.GetPixelRGB(x, y);
            // In every row, red and blue must equal the bitmap's pixel.
            ASSERT_TRUE(rows[0][x * 3] == p.r && rows[0][x * 3 + 2] == p.b) << x << "," << y;
        }
    }
    EXPECT_TRUE(JPEGFinishDecompress(d));

    // The same decompressor on bytes that are no JPEG: the library's error as an exception.
    const std::vector<uint8_t> garbage(64, 0x41);
    // After finishing, the same decompressor takes a new source.
    JPEGSetSourceBuffer(d, garbage.data(), static_cast<uint32_t>(garbage.size()));
    try {
        // The library's fatal error arrives as an EVLJpegException instead of ending the program.
        JPEGReadHeader(d, true);
        ADD_FAILURE() << "no exception";
    } catch (const EVLJpegException& e) {
        EXPECT_EQ(e.Message(), u"Not a JPEG file: starts with 0x? 0x?");
    }
    JPEGDestroyDecompress(d);
    JPEGFreeErrorManager(d);
    JPEGFreeDecompress(d);
}

TEST_F(Jpeg, AnErrorInTheTablesStreamRaisesAfterCleanUp) {
    const auto jpeg = MakeJpeg("", 8, 8);
    TMemoryStream tables;
    // A tables stream: start of image, a quantisation-table segment whose length leaves room for
    // one data byte, then end of image.
    LoadStream(tables, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x03, 0x77, 0xFF, 0xD9});
    LoadStream(Stream, jpeg);
    Aborted = false;
    // An error in the tables stream leaves the reader as an exception, and the abort flag is set
    // as well.
    EXPECT_THROW(ReadJPEGStream(Stream, &tables, Bitmap, Params, Progress, false, false, false,
                                false, true, false, -1, false),
                 EVLJpegException);
    EXPECT_TRUE(Aborted);
}

} // namespace
