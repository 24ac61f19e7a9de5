// The worker program's side of a worker: its start handshake, its heap, its status word.
#include "platform/rtl/WorkerMain.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The threads the caller allowed the work, read from the status before the work starts.
int32_t AllowedThreads = 1;

// Large pages, where the system gives them only to memory advised to them: a worker's work (a
// codec decoding hundreds of megabytes) faults in every page it allocates, and in small pages
// that costs as much as a third of its time. Its heap is therefore grown at once by about Bytes,
// advised to large pages, and every block, however large, is taken from the heap instead of from
// a mapping of its own, which no advice reaches; blocks past that reach take small pages again.
// The heap grows by a block larger than the free space its top may hold. The worker program is
// single-threaded until its work starts, so the heap is the main arena that its work's first
// allocations come from. Not where the sanitizers own the allocator.
void HeapInLargePages(int64_t Bytes) {
    constexpr int64_t LargePage = int64_t{2} << 20;
    constexpr size_t Probe = size_t{64} << 20;
    const int pad = static_cast<int>(std::min<int64_t>(Bytes, INT_MAX / 2) / LargePage * LargePage);
    if (WorkerSanitized || pad <= 0 || mallopt(M_MMAP_MAX, 0) != 1) return;
    void* probe = nullptr;
    if (mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1 && mallopt(M_TOP_PAD, pad) == 1)
        probe = std::malloc(Probe);
    mallopt(M_TOP_PAD, 0);
    auto* end = static_cast<char*>(sbrk(0));
    if (probe != nullptr && end != reinterpret_cast<char*>(-1)) {
        const auto last = reinterpret_cast<uintptr_t>(end) & ~static_cast<uintptr_t>(LargePage - 1);
        const uintptr_t reach = static_cast<uintptr_t>(pad) + Probe;
        if (last > reach + LargePage) {
            const uintptr_t first = last - reach + LargePage;
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        }
    } else {
        mallopt(M_MMAP_MAX, 65536);
    }
    std::free(probe);
}

ssize_t Transfer(bool Reading, char& Byte) {
    ssize_t done = 0;
    while ((done = Reading ? read(WorkerStartHandle, &Byte, 1)
                           : write(WorkerStartHandle, &Byte, 1)) < 0 &&
           errno == EINTR) {
    }
    return done;
}

} // namespace

void ServeWorker(const std::function<int32_t()>& Work) {
    struct stat about {};
    if (fstat(WorkerStatusHandle, &about) != 0 ||
        static_cast<size_t>(about.st_size) < sizeof(TWorkerStatus))
        _exit(126);
    void* page = mmap(nullptr, sizeof(TWorkerStatus), PROT_READ | PROT_WRITE, MAP_SHARED,
                      WorkerStatusHandle, 0);
    if (page == MAP_FAILED) _exit(126);
    auto& status = *static_cast<TWorkerStatus*>(page);
    // Ended with the caller (the thread that started it, and so the process); a caller already
    // gone before this line took effect ends it here.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != status.Caller) _exit(126);
    char byte = WorkerReadyByte;
    if (Transfer(false, byte) != 1 || Transfer(true, byte) != 1 || byte != WorkerStartByte)
        _exit(126);
    close(WorkerStartHandle);
    AllowedThreads = std::max(status.Threads, 1);
    HeapInLargePages(status.HeapBytes);
    int32_t code = 125;
    try {
        code = Work();
    } catch (...) {
        code = 125;
    }
    status.Word.store(code);
    _exit(code);
}

uint8_t* MapWorkerHandle(int32_t Index, size_t& Bytes, size_t Most) {
    Bytes = 0;
    struct stat about {};
    const int handle = WorkerFirstHandle + Index;
    if (Index < 0 || fstat(handle, &about) != 0 || about.st_size <= 0 || Most == 0) return nullptr;
    void* data = mmap(nullptr, std::min(static_cast<size_t>(about.st_size), Most),
                      PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, handle, 0);
    if (data == MAP_FAILED) return nullptr;
    Bytes = static_cast<size_t>(about.st_size);
    return static_cast<uint8_t*>(data);
}

int WorkerHandle(int32_t Index, size_t& Bytes) {
    Bytes = 0;
    struct stat about {};
    const int handle = WorkerFirstHandle + Index;
    if (Index < 0 || fstat(handle, &about) != 0 || about.st_size < 0) return -1;
    Bytes = static_cast<size_t>(about.st_size);
    return handle;
}

int32_t WorkerThreads() {
    return AllowedThreads;
}
