// The component's abort flag, set from another thread while a reader decodes a large picture,
// ends the load within one step of the reader's work: every long loop of a reader (rows, frames,
// bands, a pass that fills memory) answers the flag. What the reader did after the flag is
// counted as the fresh memory its thread went on to touch (tests/system/ThreadWork.h), never
// as time, so a loaded machine changes nothing.
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/AbortFixtures.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/system/ThreadWork.h"

#include <atomic>
#include <string>

namespace {

// What a load may touch after the flag beside its last step: the reader's bookkeeping and
// what freeing a large buffer costs under the sanitizers.
constexpr int64_t SlackBytes = 8 * MiB;

class AbortFromThread : public testing::TestWithParam<TAbortFixture> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

std::string RowName(const testing::TestParamInfo<TAbortFixture>& Info) {
    std::string name = Info.param.Name;
    for (char& c : name)
        if (c == ' ' || c == '-') c = '_';
    return name;
}

// The flag is set once the reader has touched a part of its picture's memory; after it the
// reader touches no more than its step of work. A reader that runs on to the end of a frame, a
// fill or the whole picture touches the rest of it.
TEST_P(AbortFromThread, TheReaderStopsWithinOneStepOfTheFlag) {
    const TAbortFixture& row = GetParam();
    const std::string file = Dir.File(std::string("large.") + row.Extension);
    row.Make(file);
    // Blocks kept from an earlier picture would be filled without a fault.
    ReleaseKeptLargeBlocks();
    TCountingIO io;
    const TAbortedRun run = RunWithEvent(
        row.TriggerBytes, [&] { std::atomic_ref<bool>(io.IO.AbortingFlag).store(true); },
        [&] { io.IO.LoadFromFile(Wide(file)); });
    ASSERT_TRUE(run.EventInside) << "the load ended before it touched " << row.TriggerBytes / MiB
                                 << " MiB";
    EXPECT_TRUE(io.IO.AbortingFlag);
    EXPECT_LE(run.TouchedAfter, 2 * row.StepBytes + SlackBytes)
        << "MiB touched before the flag: " << run.TouchedBefore / MiB
        << ", after it: " << run.TouchedAfter / MiB;
}

INSTANTIATE_TEST_SUITE_P(Readers, AbortFromThread, testing::ValuesIn(AbortFixtures()), RowName);

} // namespace
