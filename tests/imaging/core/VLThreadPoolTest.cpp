// The library's thread pool: bands cover the rows once, the thread count bounds the threads that
// take bands (also after the pool has grown), quick bands stay on the calling thread, a band's
// exception reaches the caller, the caller keeps the last band when every processor is busy, and
// a thread joining a call moves off a processor another thread of the call has.
#include "imaging/core/VLThreadPool.h"

#include "platform/rtl/WinApi.h"
#include "tests/system/NarrowedThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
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

// Spins until the calling thread has used Ms of processor time.
void Compute(double Ms) {
    const double start = GetThreadCpuMs();
    while (GetThreadCpuMs() - start < Ms) {
    }
}

// By default a call takes as many threads as the calling thread has processors: narrowed to two
// (as under taskset), long bands run on at most two threads, where the machine's count of
// processors would start a thread for each and let them take turns.
TEST_F(ThreadPool, TheDefaultCountIsTheCallersProcessors) {
    const uint64_t allowed = GetThreadProcessors();
    if (std::popcount(allowed) < 3) GTEST_SKIP() << "fewer than three processors to narrow";
    VLThreadCount = 0;
    std::set<std::thread::id> seen;
    ASSERT_TRUE(RunOnProcessors(FirstProcessors(allowed, 2), [&] {
        std::mutex lock;
        RunInBands(64, 1, [&](int32_t, int32_t) {
            Compute(2);
            const std::lock_guard<std::mutex> guard(lock);
            seen.insert(std::this_thread::get_id());
        });
    }));
    EXPECT_GE(seen.size(), 1u);
    EXPECT_LE(seen.size(), 2u);
}

// Bands of a few microseconds (a sixth of a millisecond in all) are not worth a wake-up: the
// calling thread runs them all, the first alone (it is timed) and the others as one piece. Helpers
// are woken for half a millisecond of work, three times what these bands hold, so that a first
// band slowed by the sanitizers or a cold cache still looks short. A band that loses the
// processor can make a call look long, so most calls, not all, are checked.
TEST_F(ThreadPool, QuickBandsRunOnTheCallingThread) {
    VLThreadCount = 8;
    int32_t alone = 0;
    for (int call = 0; call < 20; ++call) {
        std::atomic<int32_t> elsewhere{0}, pieces{0};
        const std::thread::id caller = std::this_thread::get_id();
        RunInBands(4096, 1, [&](int32_t, int32_t) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
            while (std::chrono::steady_clock::now() < end) {
            }
            ++pieces;
            if (std::this_thread::get_id() != caller) ++elsewhere;
        });
        if (elsewhere.load() == 0 && pieces.load() == 2) ++alone;
    }
    EXPECT_GE(alone, 15);
}

// With a spinning thread for every processor, the calling thread keeps the last band of a call
// for itself even while it sleeps through its other bands and the helpers have run out of work:
// a caller that waited for a helper's last band would wait for a scheduler's turn besides.
TEST_F(ThreadPool, TheCallerRunsTheLastBandWhenEveryProcessorIsBusy) {
    VLThreadCount = 8;
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < std::popcount(GetThreadProcessors()); ++i)
        spinners.emplace_back([&] {
            while (!stop) {
            }
        });
    int32_t lastByCaller = 0;
    for (int call = 0; call < 3; ++call) {
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> lastOnCaller{false};
        RunInBands(32, 1, [&](int32_t First, int32_t Last) {
            Compute(1);
            const bool onCaller = std::this_thread::get_id() == caller;
            if (onCaller && First > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (Last == 32) lastOnCaller = onCaller;
        });
        if (lastOnCaller) ++lastByCaller;
    }
    stop = true;
    for (std::thread& t : spinners)
        t.join();
    EXPECT_EQ(lastByCaller, 3);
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

// The threads of a call, joining one after the other on the processors given, each stay where
// they are unless another thread of the call is there; then they move to the first processor
// allowed that none of them has.
TEST(ThreadPoolPlacement, AThreadMovesOnlyOffAProcessorAnotherThreadOfTheCallHas) {
    struct Case {
        uint64_t Allowed;
        std::vector<int32_t> Joining, Moves;
    };
    const Case cases[] = {
        {0xFF, {3, 5, 0, 7}, {-1, -1, -1, -1}},   {0xFF, {3, 3, 3, 0, 1}, {-1, 0, 1, 2, 4}},
        {0b101100, {3, 3, 3, 3}, {-1, 2, 5, -1}}, {0xFF, {-1, 70, 2}, {-1, -1, -1}},
        {~uint64_t{0}, {63, 63}, {-1, 0}},
    };
    for (const Case& c : cases) {
        uint64_t claimed = 0;
        for (size_t i = 0; i < c.Joining.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "allowed " << c.Allowed << ", thread " << i);
            EXPECT_EQ(ClaimProcessor(c.Joining[i], claimed, c.Allowed), c.Moves[i]);
        }
    }
}
