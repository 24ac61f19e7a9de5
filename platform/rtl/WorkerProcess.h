// Work run in a process of its own: a worker forked from the caller, which the caller can end at
// once (a library that cannot be interrupted, whose memory the system then bounds and gives
// back), and a block of memory the worker writes its results into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Anonymous memory of Bytes bytes shared with the workers forked while it is mapped: pages a
// worker writes are the caller's to read after it ended. Pages are taken as they are first
// touched, zero. nil when it cannot be mapped; given back by UnmapSharedMemory.
void* MapSharedMemory(size_t Bytes);
void UnmapSharedMemory(void* Data, size_t Bytes);
// Takes the pages of Bytes bytes from Data into this process in one step, ready to be written
// (Write) or read: a fault for each page touched one by one costs several times more. Pages that
// cannot be had are left to their first touch.
void PrepareMemory(void* Data, size_t Bytes, bool Write);

// A block of MapSharedMemory, given back when it goes.
class TSharedBlock {
public:
    explicit TSharedBlock(size_t Bytes);
    ~TSharedBlock();
    TSharedBlock(const TSharedBlock&) = delete;
    TSharedBlock& operator=(const TSharedBlock&) = delete;

    // nil when the block could not be mapped.
    uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }

    // PrepareMemory of the Bytes bytes from From, within the block.
    void Prepare(size_t From, size_t Bytes, bool Write) const;
    // Gives the pages lying wholly within Bytes bytes from From back to the system; they read
    // as zero afterwards.
    void Release(size_t From, size_t Bytes) const;

private:
    uint8_t* FData = nullptr;
    size_t FSize = 0;
};

struct TWorkerLimits {
    // Bytes the worker's resident memory may grow by over what it starts with (the caller's); 0
    // for no limit. Past it the caller ends the worker; without the sanitizers (which reserve
    // terabytes of address space) its address space is bounded too, with room for its threads.
    int64_t MemoryBytes = 0;
    // Processor time the worker may use, on all its threads, in seconds; 0 for no limit.
    int64_t ProcessorSeconds = 0;
    // Bytes the work will surely allocate: the worker's heap is grown once by at most this (and
    // within the address space its limit leaves beside its threads), advised to large pages.
    int64_t HeapBytes = 0;
};

enum class TWorkerEnd {
    // The work returned 0.
    Finished,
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

// What a worker has used so far, read by its caller at a wait step.
struct TWorkerUsage {
    // Processor time on all its threads, in microseconds (counted in the system's clock ticks).
    int64_t ProcessorMicroseconds = 0;
    // Bytes its resident memory has grown by over what it started with (the caller's), less what
    // the sanitizers add to it in a sanitized build.
    int64_t ResidentGrowth = 0;
};

// Runs Work in a worker process forked from the calling thread and waits for it, asking Stop
// every wait step (10 ms), with what the worker has used so far, and watching its memory. The
// worker's end is seen through its pidfd and a word it leaves in shared memory, so a caller that
// ignores SIGCHLD or has another thread reaping any child loses nothing; the worker's limits never
// pass the caller's own. Work returns the worker's exit code (0 to 125); it runs in a copy of the
// caller's memory with the calling thread alone, so it must use no lock another thread of the
// caller may hold and touch no toolkit state; the worker ends with _exit after it, no exit handlers
// running. Whatever ends the wait (a stop, a limit, the worker's end), no process of it remains
// when this returns; a worker of a process that ends is ended with it. In the fuzz build, where
// coverage is counted in the fuzzer's process, Work runs in the calling thread instead, without
// limits.
TWorkerOutcome RunWorker(const std::function<int32_t()>& Work, const TWorkerLimits& Limits,
                         const std::function<bool(const TWorkerUsage&)>& Stop);

// The message of the last worker of the calling thread that did not finish; empty when the last
// one finished.
const std::string& LastWorkerFailure();
