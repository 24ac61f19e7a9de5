// The worker program of the tests (TestWorker.cpp): what it does is the job at the start of the
// first handle it is given; a second handle is the memory it writes into.
#pragma once

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WorkerProcess.h"
#include "tests/system/TestPaths.h"

#include <cstdint>
#include <cstring>

// An environment variable that, set, makes the program wait for ever, using no processor time,
// before it says it waits for its start.
constexpr const char* TestWorkerStallBeforeReady = "SV_TEST_WORKER_STALL_BEFORE_READY";

enum class TTestWork : int32_t {
    // Returns Value.
    Exit,
    // Writes byte (Index % 251 + Value) & 255 at every Index in [Offset, Offset + Bytes) of the
    // second handle, its pages taken in one step first.
    FillPattern,
    // Writes Value into every byte of [Offset, Offset + Bytes) of the second handle.
    FillConstant,
    // Waits for ever, using no processor time.
    Sleep,
    // Runs for ever on one processor.
    Spin,
    // Allocates Bytes and writes them; returns 0 when some of them lie in large pages.
    LargePages,
    // Allocates Bytes on a thread of its own, as a codec's threads do, and writes them; returns 0
    // when they lie in the heap the worker grew (below its break).
    ThreadHeap,
    // Grows its memory by a MiB written for each millisecond of its processor time, up to Bytes,
    // and runs for ever.
    Grow,
    // Writes the time now (the monotonic clock's nanoseconds, rising) into every field of its
    // status past the fixed ones each 100 ms, Bytes times, using almost no processor time, as a
    // worker taken over by its input may; then returns Value.
    Forge,
    // Writes a report byte to its caller each 20 microseconds, for ever, as a worker taken over
    // by its input may.
    Flood,
};

struct TTestJob {
    TTestWork Work = TTestWork::Exit;
    int32_t Value = 0;
    int64_t Offset = 0;
    int64_t Bytes = 0;
};

// The limits of a load whose processor time is a millisecond (times LoadCpuBuildFactor): a worker
// run in it whose Stop charges nothing reports to its caller, and Stop is asked, each time the
// worker has used that much more processor time, or its figures' step (WorkerStampStepNs).
inline TLoadLimits ReportingLoad() {
    TLoadLimits limits;
    limits.CpuFloorMs = 1;
    return limits;
}

// Runs Job in the test worker, given Target (a memory file's handle, or -1 for none), and waits for
// it, with Limits and Stop, in a load of ReportingLoad unless the calling thread runs a load
// already.
inline TWorkerOutcome RunTestWorker(
    const TTestJob& Job, int Target = -1, const TWorkerLimits& Limits = {},
    const std::function<bool(const TWorkerUsage&)>& Stop = [](const TWorkerUsage&) {
        return false;
    }) {
    const TSharedBlock job(sizeof(TTestJob));
    if (job.Data() == nullptr) return {TWorkerEnd::NotStarted, 0, "no job block"};
    std::memcpy(job.Data(), &Job, sizeof(Job));
    std::vector<int> handles{job.Handle()};
    if (Target >= 0) handles.push_back(Target);
    const TLoadScope load(0, ReportingLoad());
    return RunWorker(TestWorkerProgram, handles, Limits, Stop);
}
