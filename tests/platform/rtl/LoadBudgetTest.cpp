// The per-load resource budget: commitments counted together against the input that justifies
// them, the limits a library user sets, nested loads sharing one budget, the deadline, the work
// allowance and the abort flag that one call answers, and the processor time set against the
// time the allowance stands for.
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WinApi.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/ThreadWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

TLoadLimits SmallFloor() {
    TLoadLimits limits;
    limits.FloorBytes = 10 * MiB;
    limits.StoragePerInputByte = 4096;
    return limits;
}

TEST(LoadBudget, CommitmentsBeyondTheFloorNeedInputThatNoOtherCommitmentClaimed) {
    struct Step {
        int64_t bytes, output, expansion, inputLeft;
        bool committed;
    };
    struct Case {
        const char* name;
        int64_t inputBytes;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"within the floor anything passes, even without a known expansion",
         100,
         {{4 * MiB, 4 * MiB, 0, 100, true}, {6 * MiB, 0, 0, 100, true}}},
        {"the floor counts every commitment of the load together",
         100,
         {{6 * MiB, 0, 0, 100, true}, {6 * MiB, 0, 0, 100, false}}},
        // 16 frames of 1 MiB each at 1,000 units a byte claim 1,049 bytes each: the input of
        // 20 KiB justifies them all, once the floor is passed.
        {"frames whose data is there pass",
         20 * 1024,
         {{10 * MiB, MiB, 1000, 20 * 1024, true},
          {MiB, MiB, 1000, 10 * 1024, true},
          {MiB, MiB, 1000, 9 * 1024, true}}},
        // The same frames from 4 KiB: each frame alone could be described by the bytes left,
        // but the bytes that justified one frame do not justify the next.
        {"bytes that justified one frame do not justify the next",
         4 * 1024,
         {{10 * MiB, MiB, 1000, 4096, true},
          {MiB, MiB, 1000, 4096, true},
          {MiB, MiB, 1000, 4096, true},
          {MiB, MiB, 1000, 4096, false}}},
        {"output the bytes left cannot describe", MiB, {{11 * MiB, 11 * MiB, 16, 100, false}}},
        {"storage past the bytes per input byte", 2 * 1024, {{11 * MiB, 0, 16, 2 * 1024, false}}},
        {"an unknown expansion beyond the floor", MiB, {{11 * MiB, 0, 0, MiB, false}}},
        {"no declared output beyond the floor",
         MiB,
         {{4 * MiB, 0, 16, MiB, true}, {7 * MiB, 0, 16, MiB, false}, {7 * MiB, 1, 16, MiB, true}}},
        {"a refused commitment takes nothing",
         100,
         {{11 * MiB, 0, 0, 100, false}, {10 * MiB, 0, 0, 100, true}}},
        {"a negative or saturated size",
         MiB,
         {{-1, 0, 16, MiB, false}, {INT64_MAX, INT64_MAX, 16, MiB, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoadBudget budget(c.inputBytes, SmallFloor());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            EXPECT_EQ(budget.Commit(s.bytes, s.output, s.expansion, s.inputLeft), s.committed);
        }
    }
}

TEST(LoadBudget, TheUsersMemoryLimitHoldsWhateverTheInput) {
    TLoadLimits limits;
    limits.MaxBytes = 3 * MiB;
    TLoadBudget budget(1024 * MiB, limits);
    EXPECT_TRUE(budget.Commit(2 * MiB, 0, 16, 1024 * MiB));
    EXPECT_FALSE(budget.Commit(2 * MiB, 0, 16, 1024 * MiB));
    EXPECT_TRUE(budget.Commit(MiB, 0, 16, 1024 * MiB));
    EXPECT_EQ(budget.CommittedBytes(), 3 * MiB);
}

TEST(LoadBudget, NestedScopesShareTheOuterBudgetAndEachThreadHasItsOwn) {
    EXPECT_EQ(CurrentLoadBudget(), nullptr);
    {
        TLoadScope outer(100, SmallFloor());
        TLoadBudget* budget = CurrentLoadBudget();
        ASSERT_NE(budget, nullptr);
        EXPECT_TRUE(budget->Commit(6 * MiB, 0, 0, 100));
        {
            TLoadScope inner(100, SmallFloor());
            EXPECT_EQ(CurrentLoadBudget(), budget);
            EXPECT_FALSE(inner.Budget().Commit(6 * MiB, 0, 0, 100));
        }
        EXPECT_EQ(CurrentLoadBudget(), budget);
        TLoadBudget* other = budget;
        std::thread([&] { other = CurrentLoadBudget(); }).join();
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(CurrentLoadBudget(), nullptr);
}

TEST(LoadBudget, TheDeadlinePassesOnlyWithATimeLimit) {
    TLoadLimits limits;
    {
        TLoadScope none(100, limits);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(LoadAborting());
    }
    limits.TimeLimitMs = 10;
    TLoadScope timed(100, limits);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(LoadAborting());
}

// Work within the floor goes on; past it the load stops and its flag says so. Storage committed
// beyond the storage floor and coded data a codec names allow more, each input byte once.
TEST(LoadBudget, WorkStopsPastItsAllowanceAndSetsTheFlag) {
    TLoadLimits limits = SmallFloor();
    limits.WorkFloor = 1000;
    limits.WorkPerStorageByte = 2;
    TAbortFlag flag;
    TLoadScope scope(4000, limits, &flag);
    TLoadBudget& budget = scope.Budget();
    EXPECT_FALSE(LoadAborting(600));
    EXPECT_FALSE(LoadAborting(400));
    EXPECT_FALSE(flag);
    // 1 MiB beyond the storage floor allows 2 MiB of work.
    ASSERT_TRUE(budget.Commit(11 * MiB, 11 * MiB, 1 << 20, 4000));
    EXPECT_EQ(budget.WorkAllowance(), 1000 + 2 * MiB);
    // 3000 bytes of coded data at 10 units a byte, twice: the second grant has only the 1000
    // bytes of the input that the first left.
    budget.AllowWork(3000, 10);
    budget.AllowWork(3000, 10);
    EXPECT_EQ(budget.WorkAllowance(), 1000 + 2 * MiB + 40000);
    EXPECT_FALSE(LoadAborting(2 * MiB + 40000));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(LoadAborting(1));
    EXPECT_TRUE(flag);
}

// The flag a caller sets from another thread stops the load at its next report, and an inner
// scope that lends its flag to an outer load without one takes it back when it ends.
TEST(LoadBudget, TheCallersFlagFromAnotherThreadStopsTheLoad) {
    TAbortFlag flag;
    {
        TLoadScope outer(100);
        {
            TLoadScope inner(100, &flag);
            EXPECT_EQ(CurrentLoadBudget()->AbortFlag(), &flag);
            EXPECT_FALSE(LoadAborting(1));
            std::thread([&] { flag = true; }).join();
            EXPECT_TRUE(LoadAborting(1));
        }
        EXPECT_EQ(CurrentLoadBudget()->AbortFlag(), nullptr);
        EXPECT_FALSE(LoadAborting(1));
    }
    EXPECT_FALSE(LoadAborting(1));
}

// A loop that reports no work at all (a loop no one counted) still stops once the load's thread
// has used the time its allowance of work stands for, shortly after, and says so on its flag: at
// its first report once 20 ms of the clock have passed since the time it used went past the
// allowance, at the latest (the budget looks at the clock at most once a millisecond). A busy
// machine only lets more of the clock pass between two reports, never less.
TEST(LoadBudget, ALoopThatCountsNothingStopsByItsProcessorTime) {
    using Clock = std::chrono::steady_clock;
    TLoadLimits limits;
    limits.CpuFloorMs = 100;
    TAbortFlag flag;
    TLoadScope scope(100, limits, &flag);
    TLoadBudget& budget = scope.Budget();
    const int64_t allowance = budget.CpuAllowanceNs();
    EXPECT_EQ(allowance, 100 * 1000000 * LoadCpuBuildFactor());
    std::vector<uint8_t> block(64 << 10);
    std::optional<Clock::time_point> over;
    int64_t passes = 0, lateReports = 0;
    for (;;) {
        // A step never counted takes some tens of microseconds.
        for (int i = 0; i < 5; ++i)
            std::memset(block.data(), int(passes + i), block.size());
        ++passes;
        const Clock::time_point now = Clock::now();
        if (!over && budget.CpuUsedNs() > allowance) over = now;
        const bool late = over && now - *over >= std::chrono::milliseconds(20);
        if (LoadAborting()) break;
        // A load that never stops ends the test after a thousand late reports.
        if (late && ++lateReports >= 1000) break;
    }
    EXPECT_TRUE(flag);
    EXPECT_EQ(budget.WorkDone(), 0);
    EXPECT_GE(budget.CpuUsedNs(), allowance);
    EXPECT_EQ(lateReports, 0) << "reports answered after the time ran out, of " << passes;
}

// The work a codec allows for its coded data, and the storage a load commits and the output it
// declares, stand for more time only for an input of 1 MiB or more: a smaller input keeps to the
// floor's time, however many bands or passes its bytes allowed, whatever storage it took within
// the floor and however many samples it says its codec decodes.
TEST(LoadBudget, ASmallInputKeepsToTheFloorsTimeWhateverWorkItIsAllowed) {
    TLoadLimits limits;
    const int64_t floorNs = limits.CpuFloorMs * 1000000 * LoadCpuBuildFactor();
    for (const int64_t input : {int64_t{100}, int64_t{1} << 19, (int64_t{1} << 20) - 1}) {
        SCOPED_TRACE(input);
        TLoadBudget budget(input, limits);
        budget.AllowWork(input, 32 * 44);
        budget.AllowWork(input, 1 << 20);
        EXPECT_TRUE(budget.Commit(limits.FloorBytes, 0, 0, input));
        EXPECT_TRUE(budget.Commit(0, int64_t{1} << 40, 1032, input));
        budget.AddDecodedOutput(int64_t{1} << 40);
        EXPECT_GT(budget.WorkAllowance(), limits.WorkFloor);
        EXPECT_EQ(budget.CpuAllowanceNs(), floorNs);
    }
    TLoadBudget large(int64_t{4} << 20, limits);
    large.AllowWork(int64_t{4} << 20, 1024);
    EXPECT_EQ(large.WorkAllowance(), limits.WorkFloor * 3);
    EXPECT_GE(large.CpuAllowanceNs(), 3 * floorNs);
}

// A large photo or drawing whose codec allows no work for its coded data (TIFF, PCX, PSD, PNG)
// has time for its storage, the samples its codec decodes and its coded bytes, whether its storage
// stays within the floor or goes beyond it. On a slow, loaded machine a 12-megapixel photo in
// Deflate took more than the floor's 2 s, a 100-megapixel one in LZW 15 s, a 10000 x 10000
// diagram of 16-bit RGBA samples in Deflate, which decodes 800 MB into a bitmap of 400 MB from
// 1.6 MB, 6.5 s, and one of 8-bit RGBA in LZW 15 s: each has several times that. Samples that the
// input cannot describe as a real picture (a file of 1 MiB declaring a terabyte) stand for no more
// time than 1536 bytes a byte of it do.
TEST(LoadBudget, APicturesTimeGrowsWithItsStorageSamplesAndCodedBytes) {
    TLoadLimits limits;
    const int64_t floorNs = limits.CpuFloorMs * 1000000 * LoadCpuBuildFactor();
    constexpr int64_t Mega = 1000000;
    const struct {
        const char* Name;
        // The input, the storage committed (declared as the output, as a reader whose samples
        // may be widened declares it) and the bytes the codec decodes.
        int64_t Input, Storage, Decoded;
        // The least time, in floors' time, and the most.
        double Least, Most;
    } cases[] = {
        {"4000 x 3000 RGB photo in Deflate", 33900000, 36 * Mega, 36 * Mega, 3, 6},
        {"4000 x 3000 RGBA photo in Deflate", 38600000, 48 * Mega, 48 * Mega, 3, 6},
        {"10000 x 10000 RGB photo in LZW", 206600000, 300 * Mega, 300 * Mega, 20, 40},
        {"10000 x 10000 16-bit RGBA diagram in Deflate", 1600000, 400 * Mega, 800 * Mega, 16, 30},
        {"10000 x 10000 RGBA diagram in LZW", 8200000, 400 * Mega, 400 * Mega, 15, 20},
        {"10000 x 10000 16-bit grey diagram in LZW", 2400000, 300 * Mega, 200 * Mega, 8, 14},
        {"a file of 1 MiB taking the floor", MiB, limits.FloorBytes, limits.FloorBytes, 8, 13},
        {"a file of 1 MiB declaring a terabyte", MiB, limits.FloorBytes, int64_t{1} << 40, 25, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoadBudget budget(c.Input, limits);
        ASSERT_TRUE(budget.Commit(c.Storage, c.Storage, 384, c.Input));
        budget.AddDecodedOutput(c.Decoded - c.Storage);
        const double floors = static_cast<double>(budget.CpuAllowanceNs()) / floorNs;
        EXPECT_GE(floors, c.Least);
        EXPECT_LE(floors, c.Most);
    }
}

// The first touch of storage the load committed is not the load's time: a load that writes its
// fresh pages once (a picture filled row by row, the kernel faulting each page in and clearing
// it) runs on past the floor's time by what the kernel spent on them, while one that only spins
// over memory it holds already stops there however much storage it committed. The pages are
// small, every page written a fault of its own, or large where the storage asks for them (a large
// page clears 2 MiB in one fault). What is left out is what the kernel charged the loading thread
// for it (its system time since the load began), never a figure for each fault, which credited
// 64 us a page where a page cost a few: up to 16 ns for each byte committed. System time the
// thread spent on calls that fault nothing in (a file written again and again) is the load's own
// work, and is not left out: it let a load write a row at a time to a file for seconds past its
// time.
//
// What a touch costs depends on the machine and how busy it is, so the time set against the
// allowance is not the touch's own here: each row touches its pages for real, then charges the
// load the time that brings what it used to just short of the allowance and the system time the
// thread used for the touch (as the kernel counts it, read on the loading thread as the budget
// reads it), and then to just past them. The load goes on at the first and stops at the second,
// whatever the touch cost. The budget leaves the faults out at a cost it measures once, and on a
// busy machine the kernel may give small pages where large ones were asked for while it measures,
// and large ones slowly, after compacting memory, while the row touches them: a row that fails is
// asked again, in a fresh process, twice at most.
TEST(LoadBudget, TheFirstTouchOfCommittedStorageIsNotTheLoadsTime) {
    // Far more than the processor time between a charge and the report after it.
    constexpr int64_t Margin = 10 * 1000000;
    const struct {
        const char* Name;
        int64_t Storage, Written;
        bool LargePages;
        // 1 MiB written 1,000 times over the start of a file instead of pages touched.
        bool Calls = false;
    } rows[] = {
        {"fresh small pages of the committed storage, each written once", 64 * MiB, 64 * MiB,
         false},
        {"fresh large pages of the committed storage, each written once", 128 * MiB, 128 * MiB,
         true},
        {"a quarter of the committed storage's fresh small pages written", 64 * MiB, 16 * MiB,
         false},
        {"fresh small pages far beyond the storage committed", MiB / 4, 64 * MiB, false},
        {"nothing written, a loop over 64 KiB held already", 64 * MiB, 0, false},
        {"no page touched, 1 MiB written to a file 1,000 times", 64 * MiB, 0, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TChildResult result;
        for (int attempt = 0; attempt < 3 && !(result.Ended && result.Passed); ++attempt)
            result = RunInChild({}, [&] {
                if (!row.LargePages) TurnOffLargePages();
                std::vector<uint8_t> held(64 << 10, 1);
                const std::vector<uint8_t> written(row.Calls ? MiB : 0, 2);
                std::FILE* file = row.Calls ? std::tmpfile() : nullptr;
                if (row.Calls && (file == nullptr || std::setvbuf(file, nullptr, _IONBF, 0) != 0))
                    return false;
                TLoadLimits limits;
                // Far more than the touch takes on any machine: the charges below set the time.
                limits.CpuFloorMs = 60000;
                TAbortFlag flag;
                TLoadScope scope(100, limits, &flag);
                TLoadBudget& budget = scope.Budget();
                const int64_t systemBefore = OwnSystemNs();
                const int64_t faultedBefore = OwnTouchedBytes();
                const int64_t allowance = budget.CpuAllowanceNs();
                if (!budget.Commit(row.Storage, 0, 0, 100)) return false;
                const std::unique_ptr<uint8_t[]> picture(
                    new uint8_t[static_cast<size_t>(row.Written)]);
                if (row.LargePages)
                    AdviseLargePages(picture.get(), static_cast<size_t>(row.Written));
                for (int64_t at = 0; at < row.Written; at += 4096)
                    picture[static_cast<size_t>(at)] = 1;
                for (int pass = 0; pass < 100; ++pass)
                    std::memset(held.data(), pass, held.size());
                for (int call = 0; row.Calls && call < 1000; ++call)
                    if (std::fseek(file, 0, SEEK_SET) != 0 ||
                        std::fwrite(written.data(), 1, written.size(), file) != written.size())
                        return false;
                if (file != nullptr) std::fclose(file);
                const int64_t faulted = OwnTouchedBytes() - faultedBefore;
                const int64_t system = OwnSystemNs() - systemBefore;
                const int64_t leftOut = row.Calls ? 0 : std::min(system, row.Storage * 16);
                ChargeLoadCpu(allowance + leftOut - Margin - budget.CpuUsedNs());
                const bool wentOn = !LoadAborting() && !flag;
                ChargeLoadCpu(allowance + leftOut + Margin - budget.CpuUsedNs());
                const bool stopped = LoadAborting() && flag;
                std::fprintf(
                    stderr,
                    "%lld bytes faulted in, %lld ns of system time; %s short of %lld ns left "
                    "out, %s past it\n",
                    static_cast<long long>(faulted), static_cast<long long>(system),
                    wentOn ? "went on" : "stopped", static_cast<long long>(leftOut),
                    stopped ? "stopped" : "went on");
                return wentOn && stopped;
            });
        EXPECT_TRUE(result.Ended);
        EXPECT_TRUE(result.Passed);
    }
}

// Time a load used elsewhere (a worker process) and charged to it counts as the thread's own.
TEST(LoadBudget, ProcessorTimeChargedFromElsewhereCountsAsTheLoadsOwn) {
    TLoadLimits limits;
    limits.CpuFloorMs = 1000;
    TAbortFlag flag;
    TLoadScope scope(100, limits, &flag);
    EXPECT_FALSE(LoadAborting(1));
    ChargeLoadCpu(scope.Budget().CpuAllowanceNs() / 2);
    EXPECT_FALSE(LoadAborting(1));
    ChargeLoadCpu(scope.Budget().CpuAllowanceNs() / 2 + 1000000);
    EXPECT_TRUE(LoadAborting(1));
    EXPECT_TRUE(flag);
}

// Work counted at what it costs runs to its allowance without the processor time stopping it:
// the time is a backstop, the count the rule. Without a time for the floor no time is measured.
TEST(LoadBudget, CountedWorkWithinItsAllowanceIsNotStoppedByItsTime) {
    TLoadLimits limits;
    limits.WorkFloor = 256 * MiB;
    TAbortFlag flag;
    {
        TLoadScope scope(100, limits, &flag);
        std::vector<uint8_t> block(64 << 10);
        for (int64_t done = 0; done + int64_t(block.size()) <= limits.WorkFloor;
             done += int64_t(block.size())) {
            std::memset(block.data(), int(done >> 16), block.size());
            ASSERT_FALSE(LoadAborting(int64_t(block.size())));
        }
        EXPECT_LT(scope.Budget().CpuUsedNs(), scope.Budget().CpuAllowanceNs());
    }
    limits.CpuFloorMs = 0;
    TLoadScope unmeasured(100, limits, &flag);
    EXPECT_EQ(unmeasured.Budget().CpuAllowanceNs(), 0);
    ChargeLoadCpu(int64_t{1} << 50);
    EXPECT_FALSE(LoadAborting(1));
    EXPECT_FALSE(flag);
}

} // namespace
