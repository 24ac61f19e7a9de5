// Worker threads handing calls to the main thread through the message loop.
#include "platform/rtl/Thread.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/WinApi.h"
#include "tests/ExternalTool.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/system/NarrowedThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class TLambdaThread : public TThread {
public:
    explicit TLambdaThread(std::function<void(TLambdaThread&)> ABody) : Body(std::move(ABody)) {}
    ~TLambdaThread() override {
        Terminate();
        if (Started()) WaitFor();
    }
    std::function<void(TLambdaThread&)> Body;
    using TThread::Terminated;

protected:
    void Execute() override { Body(*this); }
};

TEST(Thread, SynchronizeAndQueueRunInTheMainThreadInOrder) {
    Application->Initialize();
    std::vector<int> order;
    std::atomic<bool> workerDone{false};
    TLambdaThread thread([&](TLambdaThread&) {
        TThread::Queue([&] { order.push_back(1); });
        TThread::Synchronize([&] {
            EXPECT_TRUE(IsMainThread());
            order.push_back(2);
        });
        // Synchronize returned, so the queued call before it has run too.
        TThread::Queue([&] { order.push_back(3); });
        workerDone = true;
    });
    bool terminated = false;
    thread.OnTerminate = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &thread);
        EXPECT_TRUE(IsMainThread());
        terminated = true;
    };
    thread.Start();
    PumpUntil([&] { return terminated; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(workerDone);
    EXPECT_TRUE(thread.FatalException().empty());
}

// A synchronised call that serves the queue itself (an event handler freeing an object that
// waits for its threads' calls) runs the calls queued behind it.
TEST(Thread, ACallServingTheQueueRunsTheCallsBehindIt) {
    Application->Initialize();
    bool secondRan = false;
    bool secondRanInsideFirst = false;
    std::atomic<bool> posted{false};
    TLambdaThread thread([&](TLambdaThread&) {
        TThread::Queue([&] {
            for (int i = 0; i < 500 && !secondRan; ++i)
                CheckSynchronize(10);
            secondRanInsideFirst = secondRan;
        });
        TThread::Queue([&] { secondRan = true; });
        posted = true;
    });
    thread.Start();
    while (!posted)
        std::this_thread::yield();
    CheckSynchronize(0);
    EXPECT_TRUE(secondRanInsideFirst);
    thread.WaitFor();
}

TEST(Thread, SynchronizedExceptionReachesTheWorkerAndWaitForServesTheLoop) {
    String caught;
    TLambdaThread thread([&](TLambdaThread&) {
        try {
            TThread::Synchronize([] { throw Exception(u"from main"); });
        } catch (const Exception& e) {
            caught = e.Message();
        }
        TThread::Synchronize([] {}); // WaitFor below must keep serving these
    });
    thread.ReturnValue = 7;
    thread.Start();
    EXPECT_EQ(thread.WaitFor(), 7); // would deadlock if the main thread did not serve calls
    EXPECT_EQ(caught, u"from main");
}

// The main thread waiting in WaitFor is woken by the thread's end: many threads, each ending
// right after a call the waiting main thread ran (so the end comes while it waits), some
// synchronising once more on their way out through OnTerminate. A lost wake-up hangs here.
TEST(Thread, WaitForWakesAtTheThreadsEndAndServesItsLastCalls) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const bool synchronisesOnItsWayOut = round % 2 == 1;
        bool servedWhileWaiting = false;
        bool terminated = false;
        TLambdaThread thread(
            [&](TLambdaThread&) { TThread::Synchronize([&] { servedWhileWaiting = true; }); });
        if (synchronisesOnItsWayOut)
            thread.OnTerminate = [&](TObject*) {
                EXPECT_TRUE(IsMainThread());
                terminated = true;
            };
        thread.Start();
        thread.WaitFor();
        EXPECT_TRUE(servedWhileWaiting);
        EXPECT_EQ(terminated, synchronisesOnItsWayOut);
        EXPECT_TRUE(thread.Finished());
    }
}

TEST(Thread, EscapedExceptionIsKeptAndFreeOnTerminateFreesTheThread) {
    TLambdaThread failing([](TLambdaThread&) { throw Exception(u"broken"); });
    failing.Start();
    failing.WaitFor();
    EXPECT_EQ(failing.FatalException(), u"broken");
    EXPECT_THROW(failing.Start(), EThread);

    static std::atomic<int> destroyed{0};
    struct TSelfFreeing : TThread {
        ~TSelfFreeing() override { ++destroyed; }
        void Execute() override {}
    };
    auto* self = new TSelfFreeing();
    self->FreeOnTerminate = true;
    bool terminated = false;
    self->OnTerminate = [&](TObject*) { terminated = true; };
    self->Start();
    PumpUntil([&] { return terminated && destroyed == 1; });
}

TEST(Thread, TerminateAsksTheLoopOfExecuteToEnd) {
    std::atomic<int> rounds{0};
    TLambdaThread thread([&](TLambdaThread& Self) {
        while (!Self.Terminated())
            ++rounds;
    });
    thread.Start();
    while (rounds == 0)
        std::this_thread::yield();
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
}

// An auto-reset event wakes one wait per signal, a signal given before the wait is kept, and a
// timed wait without a signal reports the timeout.
TEST(Thread, AutoResetEventWakesOneWaitPerSignal) {
    TEvent event;
    EXPECT_EQ(event.WaitFor(10), wrTimeout);
    event.SetEvent();
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
    EXPECT_EQ(event.WaitFor(0), wrTimeout);

    std::atomic<bool> woke{false};
    TLambdaThread waiter(
        [&](TLambdaThread&) { woke = event.WaitFor(TEvent::INFINITE) == wrSignaled; });
    waiter.Start();
    event.SetEvent();
    waiter.WaitFor();
    EXPECT_TRUE(woke);
    EXPECT_EQ(event.WaitFor(0), wrTimeout);

    // The multimedia clock is the tick count: read between two reads of it, it lies between them
    // however long a loaded machine makes the reads (the differences wrap as the counts do).
    const uint32_t before = GetTickCount();
    const uint32_t multimedia = timeGetTime();
    const uint32_t after = GetTickCount();
    EXPECT_LE(multimedia - before, after - before);
}

// Moving a thread onto a processor leaves the processors it may use as they were; a processor it
// may not use is refused.
TEST(Thread, MoveToProcessorKeepsTheThreadsProcessors) {
    const uint64_t allowed = GetThreadProcessors();
    ASSERT_NE(allowed, 0u);
    const int32_t last = 63 - std::countl_zero(allowed);
    std::thread([&] {
        EXPECT_TRUE(MoveToProcessor(last));
        EXPECT_EQ(GetThreadProcessors(), allowed);
        EXPECT_GE(GetCurrentProcessorNumber(), 0);
        EXPECT_FALSE(MoveToProcessor(-1));
        EXPECT_FALSE(MoveToProcessor(1 << 20));
        if (last < 63) {
            EXPECT_FALSE(MoveToProcessor(last + 1));
        }
        EXPECT_EQ(GetThreadProcessors(), allowed);
    }).join();
}

// A thread's processor time grows while it computes and hardly while it sleeps; the runnable
// threads of the system count at least the thread that asks, and a thread that spins beside it
// while it asks is counted too, at least once in a few tries.
TEST(Thread, ProcessorTimeAndRunnableThreadsFollowWhatThreadsDo) {
    std::thread([] {
        const double start = GetThreadCpuMs();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (GetThreadCpuMs() - start < 20 && std::chrono::steady_clock::now() < deadline) {
        }
        EXPECT_GE(GetThreadCpuMs() - start, 20);
        const double beforeSleep = GetThreadCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(GetThreadCpuMs() - beforeSleep, 100);
    }).join();
    EXPECT_GE(GetRunnableThreads(), 1);
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        while (!stop) {
        }
    });
    int32_t most = 0;
    for (int i = 0; i < 50 && most < 2; ++i) {
        most = std::max(most, GetRunnableThreads());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    spinner.join();
    EXPECT_GE(most, 2);
}

// The processors a thread may keep busy are those of its affinity, within the limit of the
// process's control group where the host sets one: a thread narrowed to one or two processors
// counts one or two, whatever the machine has.
TEST(Thread, UsableProcessorsFollowTheThreadsAffinity) {
    const uint64_t allowed = GetThreadProcessors();
    const int32_t all = GetUsableProcessorCount();
    EXPECT_GE(all, 1);
    if (std::popcount(allowed) < 64) {
        EXPECT_LE(all, std::popcount(allowed));
    }
    for (const int32_t count : {1, 2}) {
        if (std::popcount(allowed) < count) continue;
        SCOPED_TRACE(count);
        int32_t seen = 0;
        ASSERT_TRUE(RunOnProcessors(FirstProcessors(allowed, count),
                                    [&] { seen = GetUsableProcessorCount(); }));
        EXPECT_EQ(seen, std::min(count, all));
    }
}

// A control group's processor limit read from group folders laid out as the kernel mounts them:
// the unified hierarchy's cpu.max and the older cpu.cfs_quota_us over cpu.cfs_period_us, rounded
// up to whole processors, the tightest of the process's group and the groups above it, found
// through the mount table, also where the mount shows only the process's own part of the
// hierarchy (a container).
TEST(Thread, ControlGroupLimitsAreReadAsTheKernelLaysThemOut) {
    struct TCase {
        const char* Name;
        const char* Mounts; // "ROOT POINT TYPE SUPEROPTIONS", POINT in the scratch folder
        const char* Groups; // the group list
        std::map<std::string, std::string> Files;
        int32_t Limit;
    };
    const TCase cases[] = {
        {"unified, no limit", "/ unified cgroup2 rw", "0::/user/app",
         {{"unified/cpu.max", "max 100000"}, {"unified/user/app/cpu.max", "max 100000"}}, 0},
        {"unified, own group 2.5 processors", "/ unified cgroup2 rw", "0::/user/app",
         {{"unified/user/cpu.max", "max 100000"}, {"unified/user/app/cpu.max", "250000 100000"}},
         3},
        {"unified, a parent tighter", "/ unified cgroup2 rw", "0::/user/app",
         {{"unified/user/cpu.max", "150000 100000"},
          {"unified/user/app/cpu.max", "400000 100000"}},
         2},
        {"unified, less than one processor", "/ unified cgroup2 rw", "0::/a",
         {{"unified/a/cpu.max", "20000 100000"}}, 1},
        {"older hierarchy", "/ cpu,cpuacct cgroup rw,cpu,cpuacct", "4:cpu,cpuacct:/box",
         {{"cpu,cpuacct/box/cpu.cfs_quota_us", "300000"},
          {"cpu,cpuacct/box/cpu.cfs_period_us", "100000"}},
         3},
        {"older hierarchy, no quota", "/ cpu,cpuacct cgroup rw,cpu,cpuacct", "4:cpu,cpuacct:/box",
         {{"cpu,cpuacct/box/cpu.cfs_quota_us", "-1"},
          {"cpu,cpuacct/box/cpu.cfs_period_us", "100000"}},
         0},
        {"older hierarchy, container's own part mounted", "/docker/c1 cpu cgroup rw,cpu",
         "3:cpu:/docker/c1",
         {{"cpu/cpu.cfs_quota_us", "200000"}, {"cpu/cpu.cfs_period_us", "100000"}}, 2},
        {"both hierarchies, the tighter counts",
         "/ unified cgroup2 rw / cpu cgroup rw,cpu", "3:cpu:/b\n0::/a",
         {{"unified/a/cpu.max", "500000 100000"},
          {"cpu/b/cpu.cfs_quota_us", "150000"},
          {"cpu/b/cpu.cfs_period_us", "100000"}},
         2},
        {"a hierarchy without the cpu controller", "/ acct cgroup rw,cpuacct", "2:cpuacct:/",
         {{"acct/cpu.cfs_quota_us", "100000"}, {"acct/cpu.cfs_period_us", "100000"}}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder dir;
        std::string mounts;
        std::istringstream lines(c.Mounts);
        std::string root, point, type, options;
        int32_t id = 30;
        while (lines >> root >> point >> type >> options)
            mounts += std::to_string(id++) + " 25 0:27 " + root + " " + dir.File(point) +
                      " rw,nosuid,nodev shared:9 - " + type + " cgroup " + options + "\n";
        WriteFileBytes(dir.File("mountinfo"),
                       "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n" + mounts);
        WriteFileBytes(dir.File("cgroup"), std::string(c.Groups) + "\n");
        for (const auto& [name, text] : c.Files) {
            std::filesystem::create_directories(
                std::filesystem::path(dir.File(name)).parent_path());
            WriteFileBytes(dir.File(name), text + "\n");
        }
        EXPECT_EQ(CgroupProcessorLimit(dir.File("mountinfo"), dir.File("cgroup")), c.Limit);
    }
}

} // namespace
