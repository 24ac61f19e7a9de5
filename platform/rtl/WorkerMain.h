// The side of a worker process (platform/rtl/WorkerProcess.h) that runs in the worker program:
// its start, its status word, the handles its caller gave it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/types.h>

// Whether the build runs under the sanitizers, which own the allocator and add to a worker's
// address space and resident memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool WorkerSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
constexpr bool WorkerSanitized = true;
#else
constexpr bool WorkerSanitized = false;
#endif
#else
constexpr bool WorkerSanitized = false;
#endif

// The handles a worker program is started with, at fixed numbers: the socket its start comes
// through (and its reports to its caller after it), the memory file of its status
// (TWorkerStatus), then the caller's handles in order. Every other handle of the caller is closed.
constexpr int WorkerStartHandle = 3;
constexpr int WorkerStatusHandle = 4;
constexpr int WorkerFirstHandle = 5;
// The byte a worker writes on its start socket once it waits for its start, and the byte that
// starts it.
constexpr char WorkerReadyByte = 'r';
constexpr char WorkerStartByte = 'g';
// The status word before the work has returned.
constexpr int32_t WorkerNoWord = -1;
// The byte a worker writes on its start socket to wake its caller once it has passed a report
// point (TWorkerStatus::ReportCpuNs, ReportResident).
constexpr char WorkerReportByte = 'p';
// The processor time of the worker, on all its threads, after which it looks at its memory again
// for its caller's report point (10 ms); the least processor time its caller's stall rule counts
// as progress.
constexpr int64_t WorkerStampStepNs = 10000000;

// What caller and worker share besides the caller's handles, at the start of the status file.
struct TWorkerStatus {
    // What the work returned, or WorkerNoWord before: the caller reads it when it sees the
    // worker's end, whoever reaped the worker.
    std::atomic<int32_t> Word{WorkerNoWord};
    // The caller's process: a worker whose parent is another one (its caller ended before it
    // could be tied to it) ends at once.
    pid_t Caller = 0;
    // Bytes the work will surely allocate, within the worker's address space: its heap is grown
    // once by this, advised to large pages. Written by the caller before the start byte.
    int64_t HeapBytes = 0;
    // Threads the work may run on, its own included: as many as the caller asked for, fewer where
    // the address space its limit leaves holds no more. Written by the caller before the start
    // byte.
    int32_t Threads = 1;
    // Where the worker wakes its caller with WorkerReportByte: once its processor time reaches
    // ReportCpuNs or its resident memory ReportResident bytes. Written by the caller before the
    // start byte and after each report, each time past the figures it was woken for, so that the
    // worker reports once for each point.
    std::atomic<int64_t> ReportCpuNs{INT64_MAX};
    std::atomic<int64_t> ReportResident{INT64_MAX};
};

// The main function of a worker program: ties the worker to its caller (it ends when its caller
// does), waits for its start, grows its heap into large pages (which the work's threads allocate
// from too), starts the thread that keeps its figures and wakes its caller at the report points
// (a thread that sleeps on the process's processor clock, so that it costs nothing while the work
// does not run), runs Work and leaves what it returns (0 to 125) in the status word, then ends
// the process at once, with that code. A program not started as a worker ends with code 126.
[[noreturn]] void ServeWorker(const std::function<int32_t()>& Work);
// The Index-th handle the caller gave the worker, mapped from its start over its first Most bytes
// (the whole of it when it is smaller; Bytes its whole size); nil when there is none or it cannot
// be mapped. It stays mapped until the worker ends.
uint8_t* MapWorkerHandle(int32_t Index, size_t& Bytes, size_t Most = SIZE_MAX);
// The Index-th handle the caller gave the worker, unmapped, and its size in Bytes; -1 when there
// is none.
int WorkerHandle(int32_t Index, size_t& Bytes);
// The threads the work may run on, its own included (TWorkerStatus::Threads), 1 at least.
int32_t WorkerThreads();
