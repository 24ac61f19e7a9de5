// The library's thread pool: bands cover the rows once, the thread count bounds the threads that
// take bands (also after the pool has grown), quick bands stay on the calling thread, a band's
// exception reaches the caller, the caller keeps the last band when every processor is busy, and
// a thread joining a call moves off a processor another thread of the call has.
#include "imaging/core/VLThreadPool.h"

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WinApi.h"
#include "tests/system/NarrowedThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A clock that moves on by StepMs at each reading: a call reads it before and after its first
// band, which so takes StepMs however long it ran and however busy the machine is.
double StepMs = 0;
double SteppedMs = 0;
double SteppingClock() {
    return SteppedMs += StepMs;
}

// Restores the library's thread setting and band clock after each test.
class ThreadPool : public testing::Test {
protected:
    void TearDown() override {
        VLThreadCount = 0;
        VLBandClock = GetThreadCpuMs;
    }
};

// The distinct threads that ran bands of Count rows with Threads threads; a first band looks a
// millisecond long, enough to wake every helper allowed, and every band lasts a moment, so that
// any idle worker allowed to join has time to.
size_t ThreadsThatWork(int32_t Threads, int32_t Count) {
    VLThreadCount = Threads;
    VLBandClock = SteppingClock;
    StepMs = 1;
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

// The pool wakes helpers only for half a millisecond of work or more (the first band, timed,
// times the bands of the call): below that the calling thread runs every band, the first alone
// and the others as one piece; above it bands are taken one at a time, by the caller and the
// helpers. A quick call after a long one stays alone too: the workers woken before are idle and
// join only the call they are woken for. The first band's time comes from a clock the test
// steps, so the choice is the same on a busy machine and under the sanitizers.
TEST_F(ThreadPool, QuickBandsRunOnTheCallingThread) {
    struct Case {
        double FirstBandMs;
        bool Helpers;
    };
    // 4096 rows for 8 threads are 32 bands of 128 rows: 31 are left after the first.
    for (const Case c : {Case{0.005, false}, Case{2, true}, Case{0.014, false}, Case{0.02, true},
                         Case{0.005, false}}) {
        SCOPED_TRACE(testing::Message() << "a first band of " << c.FirstBandMs << " ms");
        VLThreadCount = 8;
        VLBandClock = SteppingClock;
        StepMs = c.FirstBandMs;
        std::atomic<int32_t> elsewhere{0}, pieces{0}, rows{0};
        const std::thread::id caller = std::this_thread::get_id();
        RunInBands(4096, 1, [&](int32_t First, int32_t Last) {
            ++pieces;
            rows += Last - First;
            if (std::this_thread::get_id() != caller) ++elsewhere;
        });
        EXPECT_EQ(rows.load(), 4096);
        if (c.Helpers) {
            EXPECT_EQ(pieces.load(), 32);
        } else {
            EXPECT_EQ(pieces.load(), 2);
            EXPECT_EQ(elsewhere.load(), 0);
        }
    }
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

// What the calling thread's looks at its load's budget found, for the test of a load whose time
// runs out during a call: the time the load had certainly used at each look (the calling thread's
// own and that of the workers' bands certainly charged), and whether its flag was set by then.
struct TCallLooks {
    TAbortFlag* Flag = nullptr;
    // The calling thread's processor time once the load's budget was made.
    int64_t CallerStartNs = 0;
    // The processor time of the workers' bands that have been charged to the load for sure.
    std::atomic<int64_t> ChargedNs{0};
    struct TLook {
        int64_t UsedNs;
        bool FlagSet;
    };
    std::vector<TLook> Looks;
};
TCallLooks* CallLooks = nullptr;

int64_t ThreadCpuNs() {
    return static_cast<int64_t>(GetThreadCpuMs() * 1e6);
}

void AtCallerLook() {
    TCallLooks& c = *CallLooks;
    c.Looks.push_back({ThreadCpuNs() - c.CallerStartNs + c.ChargedNs.load(), *c.Flag});
}

// A call within a load whose processor time runs out during the call stops within it: each
// worker's band charges its time to the load as it ends, and the calling thread looks at the
// budget after each of its bands, setting the flag that every band looks at before each row.
// Sixteen bands on four threads, each band a quarter of the load's time, rows counted in
// processor time. Which thread runs how many bands is the scheduler's choice, so the rule is
// checked at each look of the calling thread, in what it had certainly used then: its own time,
// and the bands that workers had ended and charged (a worker charges a band before it takes its
// next). At the first look where that passes the allowance the flag is set. The calling thread's
// second band ends only once the workers have charged three bands for sure (as a busy machine may
// hold it while they run), so that its look after it comes when they and its own two have passed
// the allowance: with the workers' time charged only when the call ended, it would find its own
// time alone there, short of the allowance for two more of its bands, while the workers ran on.
TEST_F(ThreadPool, ALoadWhoseTimeRunsOutStopsWithinTheCall) {
    VLThreadCount = 4;
    VLBandClock = SteppingClock;
    StepMs = 1;
    TLoadLimits limits;
    limits.CpuFloorMs = 40;
    TAbortFlag flag;
    TLoadScope load(1000, limits, &flag);
    TCallLooks looks;
    looks.Flag = &flag;
    looks.CallerStartNs = ThreadCpuNs();
    constexpr int32_t Bands = 16, RowsPerBand = 8;
    const int64_t allowance = load.Budget().CpuAllowanceNs();
    const double rowMs = static_cast<double>(allowance) / 1e6 / 4 / RowsPerBand;
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex lock;
    // The processor time of each worker's band that has ended and is not yet charged for sure.
    std::map<std::thread::id, int64_t> ended;
    std::atomic<int32_t> callerBands{0};
    CallLooks = &looks;
    SetLoadWorkObserver(AtCallerLook);
    RunInBands(Bands * RowsPerBand, RowsPerBand, [&](int32_t First, int32_t Last) {
        const bool onCaller = std::this_thread::get_id() == caller;
        if (onCaller) {
            ++callerBands;
        } else {
            // The band before this one of the same worker has been charged.
            const std::lock_guard<std::mutex> guard(lock);
            looks.ChargedNs += std::exchange(ended[std::this_thread::get_id()], 0);
        }
        const int64_t start = ThreadCpuNs();
        for (int32_t row = First; row < Last && !flag; ++row)
            Compute(rowMs);
        // A minute is a hang guard only.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (onCaller && callerBands == 2 && looks.ChargedNs < 3 * allowance / 4 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!onCaller) {
            const std::lock_guard<std::mutex> guard(lock);
            ended[std::this_thread::get_id()] = ThreadCpuNs() - start;
        }
    });
    SetLoadWorkObserver(nullptr);
    CallLooks = nullptr;
    EXPECT_TRUE(flag) << "the load's time ran out";
    EXPECT_GE(looks.Looks.size(), static_cast<size_t>(callerBands.load()))
        << "the calling thread looks after each of its bands";
    for (size_t i = 0; i < looks.Looks.size(); ++i) {
        // A millisecond over, beyond the rounding of the two clocks' readings.
        if (looks.Looks[i].UsedNs <= allowance + 1000000) continue;
        const bool setThere = i + 1 < looks.Looks.size() ? looks.Looks[i + 1].FlagSet : bool(flag);
        EXPECT_TRUE(setThere) << "look " << i + 1 << " of " << looks.Looks.size() << " found "
                              << looks.Looks[i].UsedNs << " ns used of " << allowance
                              << " allowed and let the load go on";
        break;
    }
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

namespace {

// Set in a forked child: the leak checker's look at the heap at exit locks its allocator, which a
// thread of the parent may have held at the fork, and the heap holds the parent's objects.
std::atomic<bool> ForkedChild{false};

} // namespace

// The leak checker asks this before its look at exit.
extern "C" int __lsan_is_turned_off() {
    return ForkedChild ? 1 : 0;
}

// A process forked while another thread keeps the pool busy (a caller that forks, or a test's
// child) runs its calls on its own thread: the workers are the parent's, and a lock one of them
// held at the fork stays held in the child. Every child ends, its rows covered once, whether it
// leaves by _exit or by exit, which ends the program's statics (the pool's among them); a child
// that has not ended after a minute is counted as hung.
TEST_F(ThreadPool, AForkedChildRunsItsCallsAlone) {
    VLThreadCount = 4;
    VLBandClock = SteppingClock;
    StepMs = 1;
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop)
            RunInBands(64, 1, [](int32_t, int32_t) { std::this_thread::yield(); });
    });
    int32_t hung = 0, failed = 0;
    for (int32_t i = 0; i < 300 && hung == 0; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<int32_t> runs(64);
            RunInBands(64, 1, [&](int32_t First, int32_t Last) {
                for (int32_t r = First; r < Last; ++r)
                    ++runs[r];
            });
            const int code =
                std::all_of(runs.begin(), runs.end(), [](int32_t R) { return R == 1; }) ? 0 : 1;
            if (i % 2 == 0) _exit(code);
            ForkedChild = true;
            std::exit(code);
        }
        int status = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > giveUp) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ++hung;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ++failed;
    }
    stop = true;
    busy.join();
    EXPECT_EQ(hung, 0) << "children that did not end";
    EXPECT_EQ(failed, 0) << "children whose rows were not covered once";
}
