// Work run in a process of its own: a worker program started clean, not a copy of its caller,
// which the caller can end at once (a library that cannot be interrupted, whose memory the system
// then bounds and gives back) and which reads its input and writes its results in memory shared
// with the caller (platform/rtl/SharedMemory.h). The worker program's side is
// platform/rtl/WorkerMain.h.
#pragma once

#include "platform/rtl/SharedMemory.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TWorkerLimits {
    // Bytes the worker's resident memory may grow by over what it holds when it waits for its
    // start; 0 for no limit. Past it the caller ends the worker; without the sanitizers (which
    // reserve terabytes of address space) its address space is bounded too, with room for the
    // handles it is given and for its threads.
    int64_t MemoryBytes = 0;
    // Bytes of growth of the worker's resident memory that its caller has committed for the work
    // already: the worker reports to its caller (Stop is asked) once it grows past them, and then
    // at each eighth of MemoryBytes it grows more, so that the caller commits the growth as it
    // comes; 0 for no such reports (it still reports at MemoryBytes).
    int64_t CommittedBytes = 0;
    // Processor time the worker may use, on all its threads, in seconds; 0 for no limit.
    int64_t ProcessorSeconds = 0;
    // Bytes the work will surely allocate: the worker's heap is grown once by at most this (and
    // within the address space its limit leaves beside its threads), advised to large pages.
    int64_t HeapBytes = 0;
    // Threads the work would run on, its own included, each with room in the address space for
    // its stack and its allocator's arena. Where the address space the caller's own limit leaves
    // (beside the handles the worker maps, HeapBytes and a slack) holds fewer, the work is allowed
    // fewer, one at least (WorkerThreads in the worker): a slower decode rather than a failed one.
    int32_t Threads = 1;
    // Bytes of the handles the worker never maps (files it writes through the system's copy) or
    // maps only when its work takes an unusual turn: the room its threads and its heap are fitted
    // in does not hold them (its address-space limit, a bound for the unusual turn, does).
    int64_t UnmappedBytes = 0;
};

enum class TWorkerEnd {
    // The work returned 0.
    Finished,
    // The worker program could not be started.
    NotStarted,
    // The work returned another code.
    Failed,
    // The caller's Stop answered true and the worker was ended.
    Stopped,
    // The worker's memory passed its limit and the worker was ended.
    OverMemory,
    // The worker ended by a signal: its processor limit, a fault, or a kill from outside.
    Killed,
};

struct TWorkerOutcome {
    TWorkerEnd End = TWorkerEnd::Failed;
    // What the work returned, or the signal that ended the worker.
    int32_t Code = 0;
    // Why the worker did not finish, for a person; empty when it finished.
    std::string Message;
};

// What a worker has used so far, as the system keeps its figures, and whether they passed the
// report points set from the figures Stop was given before: given to Stop at each of the worker's
// reports and when the load's abort flag or deadline or a look of the stall rule wakes the
// caller. A look that finds no point passed has both flags false (before the worker's start it
// has no figures either); one asking may pass both points.
struct TWorkerUsage {
    // Processor time on all its threads, in microseconds.
    int64_t ProcessorMicroseconds = 0;
    // Bytes its resident memory has grown by over what it held when it waited for its start, less
    // what the sanitizers add to it in a sanitized build.
    int64_t ResidentGrowth = 0;
    // ProcessorMicroseconds reached its report point: the time Stop was given before and what the
    // load had left of its time then.
    bool PassedProcessorPoint = false;
    // ResidentGrowth passed its report point: the growth committed (CommittedBytes), then an
    // eighth of MemoryBytes past the growth Stop was given before, and MemoryBytes.
    bool PassedMemoryPoint = false;
};

// Starts the worker program Program (a main that calls ServeWorker) with Handles, memory files of
// the caller (a TSharedBlock's or SharedMemoryHandle's) or files it maps for reading, and waits
// for it. Program is a path, or a file name alone for a program beside the running program's file
// (where the build and the install both put it). The caller sleeps on the worker's end and on its
// reports, and wakes for nothing else but the load's flag and deadline and the looks of the stall
// rule: the worker wakes the caller when it passes a report point the caller set: its processor
// time, once it has used beyond the usage Stop was last given what the budget of the load running
// on the calling thread (platform/rtl/LoadBudget.h) has left of its time (Stop is expected to
// charge the worker's time to the load), and its memory (CommittedBytes, MemoryBytes). The caller
// checks each report against the worker's figures as the system keeps them (the worker runs a
// library on hostile input, which may take it over): a worker that reports a point it has not
// passed is ended (Killed, as misbehaving). Stop is asked with what the worker has used at each
// report; a worker that passes MemoryBytes is ended. The abort flag of that load, set from another
// thread, ends the worker at once, from the setting thread, and wakes the caller, which reports it
// Stopped; the load's deadline ends its sleep, and Stop is asked then too. The program is
// started by a child that shares the caller's memory until it runs it, so its start copies none
// of the caller's memory or page tables and costs the same whatever the caller holds, from
// whichever thread; its allocator is its own. The caller does not wait for the child to run the
// program: a child frozen before it does is stopped and ended as stuck like any worker. Its
// limits are set before its start, never above the caller's own. Its end is seen through its
// pidfd and the status word it leaves, and how it ended from what the system keeps for that pidfd
// when another reaped it, so a caller that ignores SIGCHLD or has another thread reaping any child
// loses nothing, its signal included (the system keeps it from Linux 6.15).
// Whatever ends the wait (a stop, a limit, the worker's end), no process of it remains when this
// returns; a worker of a process that ends is ended with it. The worker runs in a process group of
// its own, so that a Ctrl-C or hangup to the caller's group reaches the caller alone, which may
// ignore it. A worker that uses less than 10 ms of processor time and takes no page (before its
// start: uses no processor time) over a stall period of the caller's clock (20 s) is stuck and
// ended: the caller reads the system's figures of the worker four times a stall period, before its
// start as after, and ends a worker frozen from outside at most a stall period after the freeze;
// one that progresses slowly is not ended.
// A worker that ends before its start by a signal (a kill from outside) is reported as ended by
// that signal, like one that ends after it.
TWorkerOutcome RunWorker(const std::string& Program, const std::vector<int>& Handles,
                         const TWorkerLimits& Limits,
                         const std::function<bool(const TWorkerUsage&)>& Stop);

// Whether the work meant for a worker runs in the calling process instead, without limits: true
// once RunWorkersInProcess was called, as the fuzz targets do at their start, whose coverage is
// counted in the fuzzer's process only.
bool WorkersRunInProcess();
void RunWorkersInProcess();

// Sets the stall period, in milliseconds (20,000 unless set), for every worker's wait from here
// on: tests shorten it.
void SetWorkerStallPeriod(int64_t Ms);

// The times the calling thread has woken while it waited on its workers, in all (a counter for
// tests): once when a worker says it waits for its start, once at its end, and at its reports and
// the load's flag, deadline and stall looks.
int64_t WorkerWaitWakeUps();

// The message of the last worker of the calling thread that did not finish; empty when the last
// one finished, or since ForgetWorkerFailure.
const std::string& LastWorkerFailure();
// Empties LastWorkerFailure of the calling thread: a work that may start a worker begins here, so
// that a failure it meets before any worker runs is not told as an earlier worker's.
void ForgetWorkerFailure();
