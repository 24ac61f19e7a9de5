// The worker program of the tests: runs the job of TestWorker.h as a worker.
#include "tests/system/TestWorker.h"

#include "platform/rtl/SharedMemory.h"
#include "platform/rtl/WorkerMain.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the job at the start of handle 0, writing into the memory of handle 1 where the work needs
// it, and returns the work's code: 3 when the job or its target range cannot be used, or for a
// work value it does not know.
int32_t Run() {
    size_t jobBytes = 0, targetBytes = 0;
    const uint8_t* jobData = MapWorkerHandle(0, jobBytes);
    if (jobData == nullptr || jobBytes < sizeof(TTestJob)) return 3;
    TTestJob job;
    // The job is copied out of the mapped block once, so each later step reads that one copy.
    std::memcpy(&job, jobData, sizeof(job));
    uint8_t* target = MapWorkerHandle(1, targetBytes);
    // The range must lie inside the mapped target: Offset 4096 and Bytes 8192 need at least 12288
    // mapped bytes.
    const bool fits = target != nullptr && job.Offset >= 0 && job.Bytes >= 0 &&
                      static_cast<size_t>(job.Offset + job.Bytes) <= targetBytes;
    switch (job.Work) {
    case TTestWork::Exit:
        return job.Value;
    case TTestWork::FillPattern:
        if (!fits) return 3;
        PrepareMemory(target + job.Offset, static_cast<size_t>(job.Bytes), true);
        for (int64_t i = job.Offset; i < job.Offset + job.Bytes; ++i)
            target[i] = static_cast<uint8_t>((i % 251 + job.Value) & 255);
        return 0;
    case TTestWork::FillConstant:
        if (!fits) return 3;
        std::memset(target + job.Offset, job.Value, static_cast<size_t>(job.Bytes));
        return 0;
    case TTestWork::Sleep:
        // Never returns: pause waits for a signal, so the worker uses no processor time until it
        // is ended.
        for (;;)
            pause();
    case TTestWork::Spin: {
        // An atomic add keeps the endless loop from being dropped as having no effect.
        std::atomic<uint64_t> turns{0};
        for (;;)
            turns.fetch_add(1, std::memory_order_relaxed);
    }
    case TTestWork::LargePages: {
        auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(job.Bytes)));
        if (block == nullptr) return 2;
        std::memset(block, 1, static_cast<size_t>(job.Bytes));
        std::ifstream status("/proc/self/smaps_rollup");
        int64_t large = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("AnonHugePages:", 0) == 0) large = std::stoll(line.substr(14));
        std::free(block);
        return large > 0 ? 0 : 1;
    }
    case TTestWork::ThreadHeap: {
        bool inHeap = false;
        std::thread allocating([&] {
            auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(job.Bytes)));
            if (block == nullptr) return;
            std::memset(block, 1, static_cast<size_t>(job.Bytes));
            // The block counts as in the heap when it ends at or below the program break; join
            // makes the write visible to the read below.
            inHeap = block + job.Bytes <= static_cast<uint8_t*>(sbrk(0));
            std::free(block);
        });
        allocating.join();
        return inHeap ? 0 : 1;
    }
    case TTestWork::Grow: {
        constexpr int64_t Piece = int64_t{1} << 20;
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        int64_t next = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
        // Kept until the worker is ended.
        std::vector<std::unique_ptr<uint8_t[]>> pieces;
        for (int64_t grown = 0;;) {
            if (grown < job.Bytes) {
                pieces.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(Piece)));
                std::memset(pieces.back().get(), 1, static_cast<size_t>(Piece));
                grown += Piece;
            }
            // Each round adds one MiB, until Bytes is reached, then spins until a millisecond more
            // of this thread's processor time has passed: a Bytes of 3 MiB is reached after about
            // 3 ms of it.
            next += 1000000;
            do
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            while (int64_t{now.tv_sec} * 1000000000 + now.tv_nsec < next);
        }
    }
    case TTestWork::Forge: {
        void* page = mmap(nullptr, sizeof(TWorkerStatus), PROT_READ | PROT_WRITE, MAP_SHARED,
                          WorkerStatusHandle, 0);
        if (page == MAP_FAILED) return 3;
        // The offset just past Threads, rounded up to 8 bytes: with Threads at offset 20, (20 + 4
        // + 7) / 8 * 8 = 24.
        constexpr size_t Fixed =
            (offsetof(TWorkerStatus, Threads) + sizeof(int32_t) + 7) / 8 * sizeof(int64_t);
        for (int64_t round = 0; round < job.Bytes; ++round) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const int64_t ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
            for (size_t at = Fixed; at + sizeof(int64_t) <= sizeof(TWorkerStatus);
                 at += sizeof(int64_t))
                reinterpret_cast<std::atomic<int64_t>*>(static_cast<uint8_t*>(page) + at)
                    ->store(ns);
            usleep(100000);
        }
        return job.Value;
    }
    case TTestWork::Flood:
        for (const char byte = WorkerReportByte;;) {
            // MSG_DONTWAIT keeps a full socket from blocking the loop, MSG_NOSIGNAL keeps a closed
            // one from raising SIGPIPE; failed sends are ignored.
            send(WorkerStartHandle, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            usleep(20);
        }
    }
    return 3;
}

} // namespace

int main() {
    // With the variable set, the worker waits here and never reaches ServeWorker.
    if (std::getenv(TestWorkerStallBeforeReady) != nullptr)
        for (;;)
            pause();
    ServeWorker(Run);
}
