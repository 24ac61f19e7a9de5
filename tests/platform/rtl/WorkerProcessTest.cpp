// Worker processes: a worker that makes no progress is ended instead of being waited for.
#include "platform/rtl/WorkerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A worker that uses no processor time (as one stuck on a lock that another thread of the caller
// held at the fork) is killed, forked once more, and the wait then ends with a failure that says
// so: the caller goes on instead of waiting for ever. Counted in workers, not in time.
TEST(WorkerProcess, AWorkerThatMakesNoProgressIsEndedAndTriedOnceMore) {
    std::atomic<int> asked{0};
    const TWorkerOutcome outcome = RunWorker(
        [] {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
            return 0;
        },
        TWorkerLimits{},
        [&] {
            ++asked;
            return false;
        });
    EXPECT_EQ(outcome.End, TWorkerEnd::Killed);
    EXPECT_NE(outcome.Message.find("stuck"), std::string::npos) << outcome.Message;
    EXPECT_EQ(LastWorkerFailure(), outcome.Message);
    // Two waits of at least the stall's length, in steps of 10 ms.
    EXPECT_GE(asked.load(), 2 * 2000);
}

} // namespace
