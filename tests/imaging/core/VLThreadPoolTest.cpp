// The library's thread pool: bands cover the rows once, the thread count bounds the threads that
// take bands (also after the pool has grown), a band's exception reaches the caller, and the
// workers of a call are placed on processors of their own.
#include "imaging/core/VLThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Restores the library's thread setting after each test.
class ThreadPool : public testing::Test {
protected:
    void TearDown() override { VLThreadCount = 0; }
};

// The distinct threads that ran bands of Count rows with Threads threads; every band lasts a
// moment, so that any idle worker allowed to join has time to.
size_t ThreadsThatWork(int32_t Threads, int32_t Count) {
    VLThreadCount = Threads;
    std::mutex lock;
    std::set<std::thread::id> seen;
    RunInBands(Count, 1, [&](int32_t, int32_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard<std::mutex> guard(lock);
        seen.insert(std::this_thread::get_id());
    });
    return seen.size();
}

TEST_F(ThreadPool, BandsCoverEveryRowOnce) {
    struct Case {
        int32_t Count, MinBand, Threads;
    };
    for (const Case c : {Case{1, 16, 8}, Case{17, 16, 8}, Case{1000, 16, 3}, Case{1001, 1, 8},
                         Case{5, 1, 2}, Case{4096, 64, 1}}) {
        SCOPED_TRACE(testing::Message() << c.Count << " rows, bands of " << c.MinBand << ", "
                                        << c.Threads << " threads");
        VLThreadCount = c.Threads;
        std::vector<std::atomic<int32_t>> runs(c.Count);
        std::atomic<int32_t> shortBands{0};
        RunInBands(c.Count, c.MinBand, [&](int32_t First, int32_t Last) {
            if (Last - First < c.MinBand && Last != c.Count) ++shortBands;
            for (int32_t i = First; i < Last; ++i)
                ++runs[i];
        });
        for (int32_t i = 0; i < c.Count; ++i)
            ASSERT_EQ(runs[i].load(), 1) << "row " << i;
        EXPECT_EQ(shortBands.load(), 0);
    }
}

// A count lowered after the pool has grown leaves the workers beyond it idle.
TEST_F(ThreadPool, LoweredCountBoundsTheThreadsThatWork) {
    EXPECT_LE(ThreadsThatWork(8, 64), 8u);
    EXPECT_LE(ThreadsThatWork(2, 64), 2u);
    EXPECT_EQ(ThreadsThatWork(1, 64), 1u);
    EXPECT_LE(ThreadsThatWork(3, 64), 3u);
}

TEST_F(ThreadPool, ABandsExceptionReachesTheCallerAndThePoolServesOn) {
    VLThreadCount = 4;
    std::atomic<int32_t> rows{0};
    EXPECT_THROW(RunInBands(400, 10,
                            [&](int32_t First, int32_t Last) {
                                rows += Last - First;
                                if (First == 0) throw std::runtime_error("band failed");
                            }),
                 std::runtime_error);
    EXPECT_EQ(rows.load(), 400);
    rows = 0;
    RunInBands(400, 10, [&](int32_t First, int32_t Last) { rows += Last - First; });
    EXPECT_EQ(rows.load(), 400);
}

} // namespace

// Workers take the allowed processors in order; the one whose processor the calling thread holds
// takes the first processor after the workers'; too few processors leave the scheduler to place.
TEST(ThreadPoolPlacement, WorkersTakeProcessorsTheCallerDoesNotHold) {
    struct Case {
        int32_t Index, Threads, Caller;
        uint64_t Allowed;
        int32_t Expected;
    };
    for (const Case c :
         {Case{0, 8, 7, 0xFF, 0}, Case{6, 8, 7, 0xFF, 6}, Case{3, 8, 3, 0xFF, 7},
          Case{0, 8, 0, 0xFF, 7}, Case{2, 4, 9, 0xFF, 2}, Case{2, 4, 2, 0xFF, 3},
          Case{0, 3, -1, 0b101100, 2}, Case{1, 3, -1, 0b101100, 3}, Case{1, 3, 3, 0b101100, 5},
          Case{1, 4, 3, 0b101100, -1}, Case{7, 8, 0, 0xFF, -1}, Case{0, 65, 0, ~uint64_t{0}, -1},
          Case{62, 64, 62, ~uint64_t{0}, 63}}) {
        SCOPED_TRACE(testing::Message() << "worker " << c.Index << " of " << c.Threads
                                        << ", caller on " << c.Caller << ", allowed " << c.Allowed);
        EXPECT_EQ(WorkerProcessor(c.Index, c.Threads, c.Caller, c.Allowed), c.Expected);
    }
}
