// The component's abort flag, set from another thread while a reader decodes a large picture,
// ends the load soon after: every reader looks at the flag between rows, strips or frames.
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

struct TAbortRow {
    const char* Name;
    const char* Extension;
    TVLPixelFormat Format;
    TVLTIFFCompression Compression;
};

const TAbortRow AbortRows[] = {
    {"gif", "gif", TVLPixelFormat::vl8p, tcNone},
    {"pnm", "ppm", TVLPixelFormat::vl24RGB, tcNone},
    {"psd", "psd", TVLPixelFormat::vl24RGB, tcNone},
    {"tiff", "tif", TVLPixelFormat::vl24RGB, tcNone},
    {"tiff lzw", "tif", TVLPixelFormat::vl24RGB, tcLZW},
};

class AbortFromThread : public testing::TestWithParam<TAbortRow> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

std::string RowName(const testing::TestParamInfo<TAbortRow>& Info) {
    std::string name = Info.param.Name;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

// A 6000 x 4000 picture is written by our own writer; another thread sets the abort flag once the
// load reports its first progress. The load ends aborted within 100 ms of the flag.
TEST_P(AbortFromThread, TheLoadEndsSoonAfterTheFlag) {
    const TAbortRow& row = GetParam();
    const std::string file = Dir.File(std::string("large.") + row.Extension);
    {
        TCountingIO save;
        FillPicture(save.Bitmap(), 6000, 4000, row.Format);
        save.IO.IOParams().TiffCompression = row.Compression;
        save.IO.SaveToFile(Wide(file));
        ASSERT_FALSE(save.IO.AbortingFlag);
    }
    TCountingIO io;
    std::atomic<bool> started{false}, done{false};
    io.IO.OnProgress = [&](TObject*, int32_t) { started = true; };
    std::atomic<TClock::rep> flagged{0};
    std::thread aborter([&] {
        while (!started && !done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done) return;
        flagged = TClock::now().time_since_epoch().count();
        std::atomic_ref<bool>(io.IO.AbortingFlag).store(true);
    });
    io.IO.LoadFromFile(Wide(file));
    const TClock::time_point returned = TClock::now();
    done = true;
    aborter.join();
    ASSERT_TRUE(started) << "the reader reported no progress";
    EXPECT_TRUE(io.IO.AbortingFlag);
    const auto late = returned - TClock::time_point(TClock::duration(flagged.load()));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(late).count(), 100);
}

INSTANTIATE_TEST_SUITE_P(Readers, AbortFromThread, testing::ValuesIn(AbortRows), RowName);

} // namespace
