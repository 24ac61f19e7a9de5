// Worker processes: a worker program started clean that makes no progress is ended instead of
// being waited for, one whose caller ends ends too; a missing program fails with a message; no
// handle stays open; the blocks a worker writes its results into.
#include "platform/rtl/WorkerProcess.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WorkerMain.h"
#include "tests/system/CaughtStart.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestWorker.h"
#include "tests/system/ThreadWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A stall is a worker that makes no progress, by the caller's clock, however seldom the caller
// is asked: a worker frozen from outside (SIGSTOP) once it runs is killed, and the wait then ends
// with a failure that says it was stuck, even for a caller whose answers come late (as on a busy
// machine: each here takes 30 ms more), at the stall's length, not after 2,000 of the worker's
// reports. Meanwhile a worker slowed from outside (niced to 19 and pinned to one processor beside
// two threads that spin there from its first report on, once its start is behind it) progresses
// and is not ended until its caller stops it, once the frozen one has been ended: it ran for
// longer than the stall's length. Counted in reports and outcomes, not in time.
TEST(WorkerProcess, AFrozenWorkerIsEndedAndASlowOneIsNot) {
    std::atomic<bool> slowRuns{false}, frozenEnded{false};
    TWorkerOutcome slow;
    std::thread slowCaller([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof(one), &one);
        std::atomic<bool> spinning{true}, spin{false};
        std::vector<std::thread> busy;
        for (int32_t i = 0; i < 2; ++i)
            busy.emplace_back([&] {
                spin.wait(false);
                while (spinning.load(std::memory_order_relaxed)) {
                }
            });
        const auto startSpinning = [&] {
            spin = true;
            spin.notify_all();
        };
        // The worker takes the nice value and the processor of the thread that starts it.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        slow = RunTestWorker({TTestWork::Spin}, -1, {}, [&](const TWorkerUsage& Usage) {
            if (Usage.ProcessorMicroseconds > 0 && !slowRuns) {
                startSpinning();
                slowRuns = true;
            }
            return frozenEnded.load();
        });
        spinning = false;
        startSpinning();
        for (std::thread& thread : busy)
            thread.join();
    });
    for (int32_t look = 0; look < 6000 && !slowRuns; ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t self = gettid();
    bool frozen = false;
    int32_t looks = 0;
    const TWorkerOutcome outcome =
        RunTestWorker({TTestWork::Spin}, -1, {}, [&](const TWorkerUsage& Usage) {
            ++looks;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (!frozen && Usage.ProcessorMicroseconds > 0)
                for (const pid_t worker : ChildrenOfThread(self))
                    frozen = kill(worker, SIGSTOP) == 0;
            return looks > 6000;
        });
    frozenEnded = true;
    slowCaller.join();
    EXPECT_TRUE(slowRuns);
    EXPECT_TRUE(frozen);
    EXPECT_EQ(outcome.End, TWorkerEnd::Killed);
    EXPECT_NE(outcome.Message.find("stuck"), std::string::npos) << outcome.Message;
    EXPECT_LT(looks, 1500);
    EXPECT_EQ(slow.End, TWorkerEnd::Stopped) << slow.Message;
}

// A worker program that never says it waits for its start is ended by the same rule: the wait
// ends with a failure that says it was stuck instead of holding the caller until a stop. Counted
// in looks: the stop would come at 6,000 of them, long after the stall's length (shortened to two
// seconds).
TEST(WorkerProcess, AWorkerThatNeverSaysReadyIsEnded) {
    const TChildResult result = RunInChild({}, [] {
        SetWorkerStallPeriod(2000);
        setenv(TestWorkerStallBeforeReady, "1", 1);
        int asked = 0;
        const TWorkerOutcome outcome = RunTestWorker(
            {TTestWork::Exit, 0}, -1, {}, [&](const TWorkerUsage&) { return ++asked > 6000; });
        return outcome.End == TWorkerEnd::Killed &&
               outcome.Message.find("stuck") != std::string::npos &&
               LastWorkerFailure() == outcome.Message;
    });
    EXPECT_TRUE(result.Ended);
    EXPECT_TRUE(result.Passed);
}

// The caller trusts no figure a worker writes itself (a worker runs a library on hostile input,
// which may take it over), and sleeps through a stuck start: with the stall period shortened to
// two seconds, each of these ends after a few wake-ups of the caller, counted. A worker that
// never says it waits for its start is stuck after the caller's stall looks, not after looks each
// 100 ms. A worker that writes fresh, rising figures into its status while it sleeps is stuck
// all the same, instead of holding its caller until it returns by itself (after 100 forgings,
// failing). A worker that floods its caller with report bytes is ended at its first report that
// the system's figures of it do not bear out, instead of waking its caller for each.
TEST(WorkerProcess, AStuckStartAForgerAndAFlooderEndAfterFewWakeUps) {
    struct TCase {
        const char* Name;
        bool BeforeStart;
        TTestJob Job;
        const char* Message;
    };
    for (const TCase& c : {TCase{"stuck start", true, {TTestWork::Exit, 0}, "stuck"},
                           TCase{"forger", false, {TTestWork::Forge, 9, 0, 100}, "stuck"},
                           TCase{"flooder", false, {TTestWork::Flood}, "reported"}}) {
        const TChildResult result = RunInChild({}, [&] {
            SetWorkerStallPeriod(2000);
            if (c.BeforeStart) setenv(TestWorkerStallBeforeReady, "1", 1);
            int32_t asked = 0;
            const int64_t before = WorkerWaitWakeUps();
            const TWorkerOutcome outcome =
                RunTestWorker(c.Job, -1, {}, [&](const TWorkerUsage&) { return ++asked > 1000; });
            const int64_t wakeUps = WorkerWaitWakeUps() - before;
            std::fprintf(stderr, "%s: %s, %lld wake-ups\n", c.Name, outcome.Message.c_str(),
                         static_cast<long long>(wakeUps));
            return outcome.End == TWorkerEnd::Killed &&
                   outcome.Message.find(c.Message) != std::string::npos && wakeUps <= 10;
        });
        EXPECT_TRUE(result.Ended) << c.Name;
        EXPECT_TRUE(result.Passed) << c.Name;
    }
}

// A worker killed from outside (by the system's memory killer, or a user) at any moment is
// reported as ended by that signal, named: before it says it waits for its start (where this
// worker waits for ever) as after its start, during its work; and so in a program that ignores
// SIGCHLD, whose children the system reaps.
TEST(WorkerProcess, AWorkerKilledFromOutsideIsReportedByItsSignal) {
    struct TCase {
        bool BeforeStart;
        int Signal;
        const char* Name;
        bool IgnoreChildren;
    };
    for (const TCase& c :
         {TCase{true, SIGKILL, "KILL", false}, TCase{true, SIGTERM, "TERM", false},
          TCase{false, SIGKILL, "KILL", false}, TCase{false, SIGTERM, "TERM", false},
          TCase{true, SIGKILL, "KILL", true}, TCase{false, SIGKILL, "KILL", true}}) {
        const TChildResult result = RunInChild({}, [&] {
            if (c.IgnoreChildren && signal(SIGCHLD, SIG_IGN) == SIG_ERR) return false;
            if (c.BeforeStart) setenv(TestWorkerStallBeforeReady, "1", 1);
            const pid_t self = gettid();
            bool sent = false;
            const TWorkerOutcome outcome =
                RunTestWorker({TTestWork::Spin}, -1, {}, [&](const TWorkerUsage& Usage) {
                    if (!sent && (c.BeforeStart || Usage.ProcessorMicroseconds > 0))
                        for (const pid_t worker : ChildrenOfThread(self))
                            sent = kill(worker, c.Signal) == 0;
                    return false;
                });
            if (outcome.End != TWorkerEnd::Killed || outcome.Code != c.Signal ||
                outcome.Message.find(c.Name) == std::string::npos)
                std::fprintf(stderr, "%s\n", outcome.Message.c_str());
            return sent && outcome.End == TWorkerEnd::Killed && outcome.Code == c.Signal &&
                   outcome.Message.find(c.Name) != std::string::npos;
        });
        EXPECT_TRUE(result.Ended);
        EXPECT_TRUE(result.Passed)
            << c.Name << (c.BeforeStart ? " before the start" : " in the work")
            << (c.IgnoreChildren ? ", SIGCHLD ignored" : "");
    }
}

// A worker program that is missing, or a program that is no worker, fails the run with a message
// that names it; what the work returns is the outcome's code.
TEST(WorkerProcess, AProgramThatCannotServeFailsWithAMessage) {
    const std::string missing = "/nonexistent/sv-worker-program";
    const TWorkerOutcome none =
        RunWorker(missing, {}, {}, [](const TWorkerUsage&) { return false; });
    EXPECT_EQ(none.End, TWorkerEnd::NotStarted);
    EXPECT_NE(none.Message.find(missing), std::string::npos) << none.Message;
    EXPECT_EQ(LastWorkerFailure(), none.Message);
    const TWorkerOutcome other =
        RunWorker("/bin/true", {}, {}, [](const TWorkerUsage&) { return false; });
    EXPECT_EQ(other.End, TWorkerEnd::NotStarted);
    EXPECT_NE(other.Message.find("/bin/true"), std::string::npos) << other.Message;
    const TWorkerOutcome failed = RunTestWorker({TTestWork::Exit, 7});
    EXPECT_EQ(failed.End, TWorkerEnd::Failed);
    EXPECT_EQ(failed.Code, 7);
    EXPECT_EQ(RunTestWorker({TTestWork::Exit, 0}).End, TWorkerEnd::Finished);
}

// The handles of this process open now.
int64_t OpenHandles() {
    const std::filesystem::directory_iterator handles("/proc/self/fd");
    return std::distance(begin(handles), end(handles));
}

// Workers that finish, fail, are stopped or cannot start leave no handle of theirs open in the
// caller, and shared blocks give their memory files back with their memory.
TEST(WorkerProcess, WorkersAndBlocksLeaveNoHandleOpen) {
    const int64_t before = OpenHandles();
    for (int32_t round = 0; round < 2; ++round) {
        const TSharedBlock block(4096);
        ASSERT_EQ(RunTestWorker({TTestWork::FillConstant, 1, 0, 4096}, block.Handle()).End,
                  TWorkerEnd::Finished);
        EXPECT_EQ(RunTestWorker({TTestWork::Exit, 3}).End, TWorkerEnd::Failed);
        EXPECT_EQ(
            RunTestWorker({TTestWork::Spin}, -1, {}, [](const TWorkerUsage&) { return true; }).End,
            TWorkerEnd::Stopped);
        EXPECT_EQ(RunWorker("/nonexistent/sv-worker-program", {}, {},
                            [](const TWorkerUsage&) { return false; })
                      .End,
                  TWorkerEnd::NotStarted);
    }
    EXPECT_EQ(OpenHandles(), before);
}

// A stop ends the worker at once: a worker that runs for ever is stopped at its third report.
TEST(WorkerProcess, AStopEndsTheWorker) {
    int asked = 0;
    const TWorkerOutcome outcome =
        RunTestWorker({TTestWork::Spin}, -1, {}, [&](const TWorkerUsage&) { return ++asked == 3; });
    EXPECT_EQ(outcome.End, TWorkerEnd::Stopped);
    EXPECT_EQ(asked, 3);
}

// A worker that runs past its load's processor time is stopped at its first report, which comes
// when its time (charged to the load by Stop, as a loader charges it) reaches what the load has
// left: Stop is asked once for the worker's processor time, and the load is past its time then. A
// caller that looked at its worker every tenth of a second was asked several times first (the
// load's time is 50 ms of one processor times LoadCpuBuildFactor). The stall rule's looks, which a
// slow machine's start or spin may reach, charge the time as any asking but are no report.
// Counted in askings for the processor time.
TEST(WorkerProcess, AWorkerPastItsLoadsTimeIsStoppedAtItsFirstReport) {
    TLoadLimits limits;
    limits.CpuFloorMs = 50;
    const TLoadScope load(0, limits);
    int32_t asked = 0, others = 0;
    int64_t charged = 0;
    bool past = false;
    const TWorkerOutcome outcome =
        RunTestWorker({TTestWork::Spin}, -1, {}, [&](const TWorkerUsage& Usage) {
            ChargeLoadCpu((Usage.ProcessorMicroseconds - charged) * 1000);
            charged = std::max(charged, Usage.ProcessorMicroseconds);
            if (!Usage.PassedProcessorPoint) return ++others > 1000;
            ++asked;
            past = CurrentLoadBudget()->CpuUsedNs() > CurrentLoadBudget()->CpuAllowanceNs();
            return LoadAborting() || asked > 1000;
        });
    EXPECT_EQ(outcome.End, TWorkerEnd::Stopped) << outcome.Message;
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(past);
}

// A worker's memory growth is reported as it passes what its caller committed for it, and then at
// each eighth of its memory limit, and a worker that grows past its limit is ended: Stop is never
// asked for growth within the committed memory, asked a few times beyond it, each with growth an
// eighth of the limit past the one before, and the run ends past the limit. A caller that looked at
// its worker every tenth of a second was asked as its worker grew by tens of MiB, within what it
// had committed. In a load whose processor time the worker does not reach (CPU reports would come
// in a ReportingLoad). The stall rule's looks every five seconds, which a slow machine's growth
// spans, are asked too, with the figures of that moment: only the askings for growth past a point
// are counted. Counted in askings and bytes.
TEST(WorkerProcess, AWorkersGrowthIsReportedPastWhatWasCommittedAndEndedPastItsLimit) {
    const TLoadScope load(0);
    TWorkerLimits limits;
    limits.CommittedBytes = int64_t{32} << 20;
    limits.MemoryBytes = int64_t{128} << 20;
    std::vector<int64_t> growths;
    const TWorkerOutcome outcome = RunTestWorker({TTestWork::Grow, 0, 0, int64_t{1} << 30}, -1,
                                                 limits, [&](const TWorkerUsage& Usage) {
                                                     if (Usage.PassedMemoryPoint)
                                                         growths.push_back(Usage.ResidentGrowth);
                                                     return growths.size() > 100;
                                                 });
    EXPECT_EQ(outcome.End, TWorkerEnd::OverMemory) << outcome.Message;
    ASSERT_FALSE(growths.empty());
    EXPECT_LE(growths.size(), 8u);
    EXPECT_GT(growths.front(), limits.CommittedBytes);
    // The last report is at the limit, which may come before the next eighth.
    for (size_t i = 1; i + 1 < growths.size(); ++i)
        EXPECT_GE(growths[i] - growths[i - 1], limits.MemoryBytes / 8) << i;
    EXPECT_GT(growths.back(), limits.MemoryBytes);
}

// Whether thread Tid of this process sleeps in poll (its system call as /proc shows it).
bool SleepsInPoll(pid_t Tid) {
    std::ifstream call("/proc/self/task/" + std::to_string(Tid) + "/syscall");
    long number = -1;
    call >> number;
#if defined(__x86_64__)
    return number == 7 || number == 271;
#else
    return number == 73;
#endif
}

// Rows written into a memory file in one go land each at its place: rows one after another, rows
// with a short padding (written as zeros), which may take more than one call of the system's
// (more rows than it takes pieces at once), and rows far apart, whose gaps stay as they were.
// The bytes before the first row and after the last stay too.
TEST(WorkerProcess, RowsWrittenInOneGoLandAtTheirPlaces) {
    struct TCase {
        size_t Bytes, Step, Count;
    };
    for (const TCase& c : {TCase{12, 12, 40}, TCase{9, 12, 3}, TCase{9, 12, 1500}, TCase{7, 8, 1},
                           TCase{10, 100, 30}}) {
        SCOPED_TRACE(std::to_string(c.Bytes) + " bytes a row, " + std::to_string(c.Step) +
                     " apart, " + std::to_string(c.Count) + " rows");
        constexpr size_t at = 5;
        const size_t fileBytes = at + c.Step * c.Count + 16;
        const TSharedBlock file(fileBytes);
        ASSERT_NE(file.Data(), nullptr);
        std::memset(file.Data(), 0xEE, fileBytes);
        std::vector<uint8_t> rows(c.Bytes * c.Count);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>(i * 7 + i / c.Bytes);
        ASSERT_TRUE(
            WriteSharedMemoryRows(file.Handle(), at, c.Step, rows.data(), c.Bytes, c.Count));
        const uint8_t kept = c.Step - c.Bytes > 64 ? 0xEE : 0;
        size_t wrong = 0;
        for (size_t i = 0; i < fileBytes; ++i) {
            const size_t row = i >= at ? (i - at) / c.Step : 0,
                         column = i >= at ? (i - at) % c.Step : 0;
            uint8_t expected = 0xEE;
            if (i >= at && row < c.Count && column < c.Bytes)
                expected = rows[row * c.Bytes + column];
            else if (i >= at && row + 1 < c.Count)
                expected = kept;
            wrong += file.Data()[i] != expected ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A stop from another thread ends the worker at once, from that thread, whatever the caller does
// meanwhile: on a busy machine the caller may wait for a processor while its worker decodes on.
// Once the caller sleeps on its spinning worker after a few looks, the abort flag of the load
// running on the caller's thread is set from another thread; the caller's next look is then held
// until that thread has seen the worker end (or given up after a minute). The worker ends within
// the set, before any look of the caller's could end it, and the run is reported as stopped.
TEST(WorkerProcess, AStopFromAnotherThreadEndsTheWorkerAtOnce) {
    TAbortFlag flag;
    const TLoadScope load(0, ReportingLoad(), &flag);
    const pid_t caller = CurrentThreadId();
    std::mutex lock;
    std::condition_variable changed;
    int32_t looks = 0;
    bool released = false, workerFound = false, endedByTheSet = false;
    std::thread stopper([&] {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return looks >= 4; });
        // With the lock held no look ends, so the caller seen in poll sleeps after the last one.
        while (!SleepsInPoll(caller)) {
            held.unlock();
            std::this_thread::yield();
            held.lock();
        }
        const std::vector<pid_t> workers = ChildrenOfThread(caller);
        const TProcessEndWatch worker(workers.size() == 1 ? workers[0] : -1);
        workerFound = worker.Watching();
        flag = true;
        endedByTheSet = worker.EndsWithin(60000);
        released = true;
        changed.notify_all();
    });
    const TWorkerOutcome outcome =
        RunTestWorker({TTestWork::Spin}, -1, {}, [&](const TWorkerUsage&) {
            std::unique_lock held(lock);
            ++looks;
            changed.notify_all();
            if (flag) changed.wait(held, [&] { return released; });
            return flag || looks > 2000;
        });
    stopper.join();
    ASSERT_TRUE(workerFound);
    EXPECT_TRUE(endedByTheSet) << "the worker ran on until its caller looked";
    EXPECT_EQ(outcome.End, TWorkerEnd::Stopped) << outcome.Message;
}

// The state letter of process Pid from /proc ('Z' for one that ended and waits to be reaped;
// 0 when there is no such process), and the processor time it has used in clock ticks.
char ProcessState(const std::string& Pid, int64_t& Ticks) {
    std::string text;
    std::getline(std::ifstream("/proc/" + Pid + "/stat"), text);
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    int64_t user = 0, system = 0;
    for (int32_t i = 0; i < 11 && fields >> field; ++i) {
    }
    fields >> user >> system;
    Ticks = user + system;
    return text[end + 2];
}

// A worker frozen from outside (SIGSTOP) before it runs the worker program holds no load: the
// caller's flag, set from another thread once the stop has taken, ends the run as stopped at the
// caller's next look (the stall rule would end it as stuck, and a run held by its worker not at
// all), and with no flag the stall rule ends it as stuck within the caller's looks the stall's
// length takes (some 200), not after 6,000. The wait for the run's return, a minute, is only a
// hang guard. Counted only when the stop caught the worker before its program ran (CatchAtStart,
// tried up to 20 times): a worker started by posix_spawn holds its caller there until it runs it.
TEST(WorkerProcess, AWorkerFrozenBeforeItsProgramRunsHoldsNoLoad) {
    for (const bool flagged : {true, false}) {
        SCOPED_TRACE(flagged ? "stopped by the caller's flag" : "ended by the stall rule");
        TCaughtStart caught;
        TWorkerOutcome outcome;
        int32_t looks = 0;
        for (int32_t attempt = 0; attempt < 20 && !caught.BeforeItsProgram; ++attempt) {
            std::atomic<bool> flag{false};
            looks = 0;
            // A worker caught after it ran its program is killed at once: the attempt does not
            // count.
            caught = CatchAtStart(
                [&] {
                    outcome = RunTestWorker({TTestWork::Spin}, -1, {}, [&](const TWorkerUsage&) {
                        return ++looks > 6000 || flag.load();
                    });
                },
                [&](pid_t Worker, bool Before) {
                    flag = flagged;
                    if (!Before) kill(Worker, SIGKILL);
                },
                6000);
        }
        ASSERT_TRUE(caught.BeforeItsProgram) << "no stop caught a worker before its program";
        EXPECT_TRUE(caught.Returned) << "the run was held by its frozen worker";
        if (flagged) {
            EXPECT_EQ(outcome.End, TWorkerEnd::Stopped) << outcome.Message;
        } else {
            EXPECT_EQ(outcome.End, TWorkerEnd::Killed) << outcome.Message;
            EXPECT_NE(outcome.Message.find("stuck"), std::string::npos) << outcome.Message;
            EXPECT_LT(looks, 1500);
        }
        EXPECT_NE(kill(caught.Worker, 0), 0) << "the frozen worker outlived its run";
    }
}

// A worker killed during its start is reported as killed by that signal even in a program that
// ignores SIGCHLD, where the system reaps the children that tell their end by it: in a child
// process ignoring SIGCHLD, 20 workers held in their start (before they say they wait for it) are
// each stopped as soon as they exist (CatchAtStart), most of them before they run the worker
// program, then killed; all 20 runs fail naming the signal.
TEST(WorkerProcess, AWorkerKilledDuringItsStartIsNamedWhenSIGCHLDIsIgnored) {
    const TChildResult result = RunInChild({}, [] {
        if (signal(SIGCHLD, SIG_IGN) == SIG_ERR) return false;
        setenv(TestWorkerStallBeforeReady, "1", 1);
        int32_t named = 0, beforeProgram = 0;
        for (int32_t round = 0; round < 20; ++round) {
            TWorkerOutcome outcome;
            const TCaughtStart caught = CatchAtStart(
                [&] {
                    outcome = RunTestWorker({TTestWork::Exit, 0});
                },
                [](pid_t Worker, bool) { kill(Worker, SIGKILL); }, 6000);
            beforeProgram += caught.BeforeItsProgram ? 1 : 0;
            if (caught.Returned && outcome.End == TWorkerEnd::Killed && outcome.Code == SIGKILL &&
                outcome.Message.find("signal 9 (KILL)") != std::string::npos)
                ++named;
            else
                std::fprintf(stderr, "round %d: %s\n", round, outcome.Message.c_str());
        }
        std::fprintf(stderr, "%d of 20 named, %d killed before their program ran\n", named,
                     beforeProgram);
        return named == 20;
    });
    EXPECT_TRUE(result.Ended);
    EXPECT_TRUE(result.Passed);
}

// A worker ends with the process that started it: a child process starts a worker that would run
// for ever from a thread of its own and ends while waiting for it; the worker is gone (or ended,
// waiting for the system to reap it) soon after, without a kill of its own.
TEST(WorkerProcess, AWorkerEndsWithItsCaller) {
    const std::filesystem::path report =
        std::filesystem::temp_directory_path() /
        ("sv-worker-pid-" + std::filesystem::read_symlink("/proc/self").string());
    const TChildResult result = RunInChild({}, [&] {
        std::thread([] { RunTestWorker({TTestWork::Spin}); }).detach();
        // The worker, once it runs its work: a child of one of this process's threads that has
        // used processor time.
        for (int32_t look = 0; look < 6000; ++look) {
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                std::string child;
                std::ifstream(task.path() / "children") >> child;
                int64_t ticks = 0;
                if (!child.empty() && ProcessState(child, ticks) == 'R' && ticks >= 5) {
                    std::ofstream(report) << child;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    });
    ASSERT_TRUE(result.Passed) << "no worker was started";
    std::string worker;
    std::ifstream(report) >> worker;
    std::filesystem::remove(report);
    ASSERT_FALSE(worker.empty());
    int64_t ticks = 0;
    char state = ProcessState(worker, ticks);
    for (int32_t look = 0; look < 6000 && state != 0 && state != 'Z'; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = ProcessState(worker, ticks);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "worker " << worker << " runs on, state " << state;
}

// The worker of a process that ignores Ctrl-C and hangups does not end by one sent to that
// process's group (as a terminal sends it): a child in a group of its own, ignoring SIGINT,
// starts a worker from a thread, sends SIGINT to its group once the worker runs its work, and
// the worker runs on until the caller stops it.
TEST(WorkerProcess, ASignalToTheCallersGroupDoesNotReachTheWorker) {
    const TChildResult result = RunInChild({}, [] {
        if (signal(SIGINT, SIG_IGN) == SIG_ERR || setpgid(0, 0) != 0) return false;
        std::atomic<bool> sent{false};
        TWorkerOutcome outcome;
        std::thread caller([&] {
            int after = 0;
            outcome = RunTestWorker({TTestWork::Spin}, -1, {},
                                    [&](const TWorkerUsage&) { return sent && ++after >= 100; });
        });
        bool found = false;
        for (int32_t look = 0; look < 6000 && !found; ++look) {
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                std::string child;
                std::ifstream(task.path() / "children") >> child;
                int64_t ticks = 0;
                if (!child.empty() && ProcessState(child, ticks) == 'R' && ticks >= 5) found = true;
            }
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (found) kill(0, SIGINT);
        sent = true;
        caller.join();
        return found && outcome.End == TWorkerEnd::Stopped;
    });
    EXPECT_TRUE(result.Ended);
    EXPECT_TRUE(result.Passed);
}

// A caller allowed few handles (32) still starts its workers: the handles given to a worker are
// copied to numbers just above the worker's own, not to fixed high ones.
TEST(WorkerProcess, AWorkerStartsUnderALowHandleLimit) {
    const TChildResult result = RunInChild({}, [] {
        const rlimit few{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) return false;
        const TSharedBlock block(4096);
        const TWorkerOutcome outcome =
            RunTestWorker({TTestWork::FillConstant, 9, 0, 4096}, block.Handle());
        return outcome.End == TWorkerEnd::Finished && block.Data()[4095] == 9;
    });
    EXPECT_TRUE(result.Ended);
    EXPECT_TRUE(result.Passed);
}

// Rows a worker writes into the block, its pages taken in one step first, are the caller's to
// read, taken in one step too; pages given back read as zero while those only partly in the range
// given back keep their bytes. Offsets of odd sizes; pages of up to 64 KiB.
TEST(WorkerProcess, TheSharedBlockCarriesTheWorkersBytesAndGivesPagesBack) {
    constexpr size_t Bytes = size_t{1} << 20;
    constexpr size_t MaxPage = size_t{64} << 10;
    const TSharedBlock block(Bytes);
    ASSERT_NE(block.Data(), nullptr);
    ASSERT_GE(block.Handle(), 0);
    size_t offset = 1;
    EXPECT_EQ(SharedMemoryHandle(block.Data() + 12345, offset), block.Handle());
    EXPECT_EQ(offset, 12345u);
    const TWorkerOutcome outcome =
        RunTestWorker({TTestWork::FillPattern, 1, 0, static_cast<int64_t>(Bytes)}, block.Handle());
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
    constexpr int64_t Bytes = int64_t{192} << 20;
    TWorkerLimits limits;
    limits.MemoryBytes = int64_t{1} << 30;
    // The heap the work says it will hold.
    limits.HeapBytes = int64_t{256} << 20;
    const TWorkerOutcome outcome = RunTestWorker({TTestWork::LargePages, 0, 0, Bytes}, -1, limits);
    EXPECT_EQ(outcome.End, TWorkerEnd::Finished) << outcome.Message;
}

// The threads of a worker's work allocate from the heap it grew in large pages for the work, not
// from arenas of their own whose fresh pages each thread would fault in again: a block of 8 MiB
// that a thread of the worker allocates and writes lies below the worker's break. The sanitizers
// own the allocator.
TEST(WorkerProcess, AWorkersThreadsAllocateFromItsHeap) {
    if (WorkerSanitized) GTEST_SKIP() << "the sanitizers' allocator";
    TWorkerLimits limits;
    limits.MemoryBytes = int64_t{256} << 20;
    limits.HeapBytes = int64_t{32} << 20;
    limits.Threads = 2;
    const TWorkerOutcome outcome =
        RunTestWorker({TTestWork::ThreadHeap, 0, 0, int64_t{8} << 20}, -1, limits);
    EXPECT_EQ(outcome.End, TWorkerEnd::Finished) << outcome.Message;
}

} // namespace
