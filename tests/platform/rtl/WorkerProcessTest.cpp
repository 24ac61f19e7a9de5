// Worker processes: a worker that makes no progress is ended instead of being waited for; the
// block a worker writes its results into.
#include "platform/rtl/WorkerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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
        [&](const TWorkerUsage&) {
            ++asked;
            return false;
        });
    EXPECT_EQ(outcome.End, TWorkerEnd::Killed);
    EXPECT_NE(outcome.Message.find("stuck"), std::string::npos) << outcome.Message;
    EXPECT_EQ(LastWorkerFailure(), outcome.Message);
    // Two waits of at least the stall's length, in steps of 10 ms.
    EXPECT_GE(asked.load(), 2 * 2000);
}

// Rows a worker writes into the block, its pages taken in one step first, are the caller's to
// read, taken in one step too; pages given back read as zero while those only partly in the range
// given back keep their bytes. Offsets of odd sizes; pages of up to 64 KiB.
TEST(WorkerProcess, TheSharedBlockCarriesTheWorkersBytesAndGivesPagesBack) {
    constexpr size_t Bytes = size_t{1} << 20;
    constexpr size_t MaxPage = size_t{64} << 10;
    const TSharedBlock block(Bytes);
    ASSERT_NE(block.Data(), nullptr);
    const TWorkerOutcome outcome = RunWorker(
        [&] {
            block.Prepare(100, Bytes - 100, true);
            for (size_t i = 0; i < Bytes; ++i)
                block.Data()[i] = static_cast<uint8_t>(i % 251 + 1);
            return 0;
        },
        TWorkerLimits{}, [](const TWorkerUsage&) { return false; });
    ASSERT_EQ(outcome.End, TWorkerEnd::Finished) << outcome.Message;
    block.Prepare(0, Bytes, false);
    for (size_t i = 0; i < Bytes; i += 997)
        ASSERT_EQ(block.Data()[i], i % 251 + 1) << i;
    const size_t from = 3 * 4096 + 5, count = 300000;
    block.Release(from, count);
    // Beyond the end of the block, nothing happens.
    block.Release(Bytes, MaxPage);
    block.Prepare(Bytes, MaxPage, true);
    size_t zeros = 0;
    for (size_t i = 0; i < Bytes; ++i) {
        const bool inside = i >= from && i < from + count;
        if (block.Data()[i] == 0) {
            ++zeros;
            ASSERT_TRUE(inside) << i;
        } else if (inside) {
            // Only the partial pages at either end of the range keep their bytes.
            ASSERT_TRUE(i < from + MaxPage || i >= from + count - MaxPage) << i;
        }
    }
    EXPECT_GE(zeros, count - 2 * MaxPage);
}

// A worker's large blocks lie in large pages where the system gives them to memory advised to
// them: a block of 192 MiB the worker allocates and writes is, in part at least, in large pages,
// not in the small ones a block mapped on its own takes. The sanitizers own the allocator, and a
// system without large pages has none to give.
TEST(WorkerProcess, AWorkersLargeBlocksLieInLargePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
    GTEST_SKIP() << "the sanitizers' allocator";
#endif
#endif
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    if (mode.empty() || mode.find("[never]") != std::string::npos)
        GTEST_SKIP() << "no large pages on this system";
    constexpr size_t Bytes = size_t{192} << 20;
    TWorkerLimits limits;
    limits.MemoryBytes = int64_t{1} << 30;
    // The heap the work says it will hold.
    limits.HeapBytes = int64_t{256} << 20;
    const TWorkerOutcome outcome = RunWorker(
        [&] {
            auto* block = static_cast<uint8_t*>(std::malloc(Bytes));
            if (block == nullptr) return 2;
            std::memset(block, 1, Bytes);
            std::ifstream status("/proc/self/smaps_rollup");
            int64_t large = 0;
            for (std::string line; std::getline(status, line);)
                if (line.rfind("AnonHugePages:", 0) == 0) large = std::stoll(line.substr(14));
            std::free(block);
            return large > 0 ? 0 : 1;
        },
        limits, [](const TWorkerUsage&) { return false; });
    EXPECT_EQ(outcome.End, TWorkerEnd::Finished) << outcome.Message;
}

} // namespace
