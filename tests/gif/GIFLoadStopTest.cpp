// A load of the GIF unit stops within a row of its work once it must: its time limit has passed,
// or its abort flag is set. What the loading thread did after that is counted as the fresh memory
// it went on to touch (tests/system/ThreadWork.h), never as time, so a loaded machine changes
// nothing.
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFTesting.h"
#include "tests/system/DeadlineHold.h"
#include "tests/system/ThreadWork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace gif_test;

namespace {

constexpr int64_t MiB = int64_t{1} << 20;
constexpr int32_t Side = 7000;

// A Side x Side frame of 256 colours with smooth areas and some texture, as photographs reduced
// to a palette look, written by our encoder.
std::string LargeGif() {
    TGIFImage image;
    for (int32_t i = 0; i < 256; ++i)
        image.GetColorMap().Add(RGB(i, 255 - i, (i * 7) & 255));
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->DoSetBounds(0, 0, Side, Side);
    for (int32_t y = 0; y < Side; ++y) {
        uint8_t* row = frame->GetScanline(y);
        for (int32_t x = 0; x < Side; ++x) {
            const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (y * 40503u);
            row[x] = static_cast<uint8_t>((x / 16 + (y / 12) * 5 + ((h >> 28) & 3)) & 255);
        }
    }
    image.Add(std::move(frame));
    return SaveBytes(image);
}

// The deadline passes in the frame's decode: the load is held at a row's report once it has
// touched its input's worth of fresh memory and 16 MiB more, until its deadline has passed, and
// the row the decode reported before that one stands for the deadline. After it the load touches
// no more than a row and what freeing costs under the sanitizers (the shadow of the 49 MB frame,
// an eighth of it, and of the input's 24 MB). A load that fills the rest of the frame before it
// stops touches the rest of its 49 MB; one that looks at its deadline only between frames touches
// the whole frame after the row that stands for it.
TEST(GIFLoadStop, ALoadStopsWithinARowOfItsDeadline) {
    const std::string bytes = LargeGif();
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // A row, the shadow the sanitizers write over the freed frame and over what the load held of
    // its input (an eighth of each), and 4 MiB for raising the error and the allocator: about
    // 13 MiB, where a load that went on filling its frame touches most of the frame's 47 MiB.
    const int64_t bound =
        Side + int64_t{Side} * Side / 8 + static_cast<int64_t>(bytes.size()) / 8 + 4 * MiB;
    // Tried again once before it fails: the allocator of a process beside many others may take
    // a few MiB of fresh pages once; a load that fills its frame touches them in every try.
    std::string tries;
    bool within = false;
    for (int t = 0; t < 2 && !within; ++t) {
        std::u16string message;
        bool empty = false;
        const TDeadlineRun run = RunHeldToTheDeadline(
            static_cast<int64_t>(bytes.size()) + 16 * MiB, true, [&](int64_t TimeLimitMs) {
                stream.SetPosition(0);
                TLoadLimits limits;
                limits.TimeLimitMs = TimeLimitMs;
                // The image's own scope shares this one.
                TLoadScope scope(static_cast<int64_t>(bytes.size()), limits);
                TGIFImage image;
                message.clear();
                try {
                    image.LoadFromStream(stream);
                } catch (const GIFException& e) {
                    message = e.Message();
                }
                empty = image.Empty();
            },
            OwnTouchedBytes, 2000);
        ASSERT_TRUE(run.Held) << "the load reported no row of its frame before it ended, with a "
                              << run.TimeLimitMs << " ms limit";
        EXPECT_EQ(message, u"Loading stopped: time limit exceeded");
        EXPECT_TRUE(empty);
        within = run.TouchedAfter <= bound;
        tries += "\nMiB touched before the deadline: " + std::to_string(run.TouchedBefore / MiB) +
                 ", after it: " + std::to_string(run.TouchedAfter / MiB);
    }
    EXPECT_TRUE(within) << "more than " << bound / MiB << " MiB after the deadline:" << tries;
}

// A load from a file reads its input into memory before it looks at it. A flag set from another
// thread once the load has touched a MiB stops it within the piece of input it is reading; what
// it touches after that is that piece of a MiB, what raising its error costs and the shadow of
// the copy it frees under the sanitizers (an eighth of it). A load that reads all its input
// first touches all of it.
TEST(GIFLoadStop, TheAbortFlagStopsTheReadOfTheInput) {
    const std::string bytes = LargeGif();
    ASSERT_GT(static_cast<int64_t>(bytes.size()), 8 * MiB);
    const std::filesystem::path file = UniqueTempPath("loadstop") += ".gif";
    WriteBytes(file, bytes);
    TGIFImage image;
    std::u16string message;
    const TAbortedRun run = RunWithEvent(
        MiB, [&] { image.AbortingFlag = true; },
        [&] {
            try {
                image.LoadFromFile(StrFromUtf8(file.string()));
            } catch (const GIFException& e) {
                message = e.Message();
            }
        });
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    ASSERT_TRUE(run.EventInside) << "the load ended before the flag was set";
    EXPECT_EQ(message, u"Loading stopped");
    EXPECT_TRUE(image.Empty());
    EXPECT_LE(run.TouchedAfter, 3 * MiB + static_cast<int64_t>(bytes.size()) / 8)
        << "MiB touched before the flag: " << run.TouchedBefore / MiB
        << ", after it: " << run.TouchedAfter / MiB << ", of an input of " << bytes.size() / MiB;
}

// A stop that the caller's progress handler gives as the load starts is kept for the load, whose
// look at the flag before the first piece of its input stops it: it reads less than a piece of
// a MiB of the 24 MB file. A load that cleared its flag after the start reads all of it.
TEST(GIFLoadStop, AStopAsTheLoadStartsIsKept) {
    const std::string bytes = LargeGif();
    ASSERT_GT(static_cast<int64_t>(bytes.size()), 8 * MiB);
    const std::filesystem::path file = UniqueTempPath("startstop") += ".gif";
    WriteBytes(file, bytes);
    TGIFImage image;
    image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t, bool, const TRect&,
                           const String&) {
        if (Stage == psStarting) image.AbortingFlag = true;
    };
    std::u16string message;
    const pid_t loader = CurrentThreadId();
    const int64_t before = BytesReadBy(loader);
    try {
        image.LoadFromFile(StrFromUtf8(file.string()));
    } catch (const GIFException& e) {
        message = e.Message();
    }
    const int64_t read = BytesReadBy(loader) - before;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    EXPECT_EQ(message, u"Loading stopped");
    EXPECT_TRUE(image.Empty());
    EXPECT_LE(read, MiB) << "MiB read: " << read / MiB;
}

// Frames of 16 megapixels whose data is the shortest run that fills them, going back to the
// previous picture (700 KB): a flag set from another thread once the load has touched 18 MiB, the
// first frame and the start of the second, stops it within the row it decodes. After the flag the
// load touches a row, what raising its error costs and the shadow of the frames it frees under the
// sanitizers (an eighth of what it touched, and of the frame it gives up): at most 8.5 MiB, where
// a load that finished the frame it was on touches some 14 MiB more, and one that went on to the
// next frames 16 MiB a frame.
TEST(GIFLoadStop, TheAbortFlagStopsFullCanvasRunsWithinARow) {
    constexpr int32_t RunSide = 4096;
    const std::string bytes = FullCanvasRuns(RunSide, RunSide, 80, 3);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    TGIFImage image;
    std::u16string message;
    const TAbortedRun run = RunWithEvent(
        18 * MiB, [&] { image.AbortingFlag = true; },
        [&] {
            try {
                image.LoadFromStream(stream);
            } catch (const GIFException& e) {
                message = e.Message();
            }
        });
    ASSERT_TRUE(run.EventInside) << "the load ended before the flag was set";
    EXPECT_EQ(message, u"Loading stopped");
    // The frames decoded before the flag stay.
    EXPECT_LT(image.Images().GetCount(), 80);
    const int64_t frame = int64_t{RunSide} * RunSide;
    const int64_t bound = RunSide + run.TouchedBefore / 8 + frame / 8 + 4 * MiB;
    EXPECT_LE(run.TouchedAfter, bound) << "MiB touched before the flag: " << run.TouchedBefore / MiB
                                       << ", after it: " << run.TouchedAfter / MiB;
}

} // namespace
