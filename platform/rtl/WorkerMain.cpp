// The worker program's side of a worker: its start handshake, its heap, its status word.
#include "platform/rtl/WorkerMain.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The threads the caller allowed the work, read from the status before the work starts.
int32_t AllowedThreads = 1;
// The worker's statm file (OpenStatm), read by KeepFigures.
int Statm = -1;

// Large pages, where the system gives them only to memory advised to them: a worker's work (a
// codec decoding hundreds of megabytes) faults in every page it allocates, and in small pages
// that costs as much as a third of its time. Its heap is therefore grown at once by about Bytes,
// advised to large pages, and every block, however large, is taken from the heap instead of from
// a mapping of its own, which no advice reaches; blocks past that reach take small pages again.
// The heap grows by a block larger than the free space its top may hold. The worker program is
// single-threaded until its work starts, so the heap is the main arena that its work's first
// allocations come from; the work's threads allocate from it too, instead of from arenas of their
// own whose fresh pages each thread would fault in again (a worker's memory is all fresh, and on
// a virtual machine whose host takes back the pages its guest frees, each large page of it costs
// milliseconds). Not where the sanitizers own the allocator.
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
        mallopt(M_ARENA_MAX, 1);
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

int64_t ClockNs(clockid_t Clock) {
    timespec now{};
    if (clock_gettime(Clock, &now) != 0) return 0;
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The resident bytes of this process from its statm file File, open; -1 when it cannot be read.
int64_t ResidentBytes(int File) {
    char text[128];
    const ssize_t got = File >= 0 ? pread(File, text, sizeof(text) - 1, 0) : -1;
    if (got <= 0) return -1;
    text[got] = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9')
        ++p;
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9') return -1;
    int64_t pages = 0;
    while (*p >= '0' && *p <= '9')
        pages = pages * 10 + (*p++ - '0');
    return pages * sysconf(_SC_PAGESIZE);
}

// The thread that keeps the worker's figures (TWorkerStatus): it sleeps on the process's
// processor clock until the work has used WorkerStampStepNs more, or reaches the caller's
// processor report point, then reads its figures and, past a report point it has not
// reported yet, wakes the caller. A worker that does not run wakes it neither: what it does not
// tell, its caller's stall rule sees.
void* KeepFigures(void* Status) {
    auto& status = *static_cast<TWorkerStatus*>(Status);
    int64_t reportedCpu = -1, reportedResident = -1;
    for (;;) {
        const int64_t cpu = ClockNs(CLOCK_PROCESS_CPUTIME_ID), resident = ResidentBytes(Statm);
        const int64_t atCpu = status.ReportCpuNs.load(), atResident = status.ReportResident.load();
        const bool pastCpu = cpu >= atCpu && atCpu != reportedCpu;
        const bool pastResident = resident >= atResident && atResident != reportedResident;
        if (pastCpu || pastResident) {
            if (pastCpu) reportedCpu = atCpu;
            if (pastResident) reportedResident = atResident;
            const char byte = WorkerReportByte;
            // A full socket holds reports the caller has not read yet: one more adds nothing.
            while (send(WorkerStartHandle, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
                   errno == EINTR) {
            }
        }
        int64_t until = cpu + WorkerStampStepNs;
        if (atCpu > cpu) until = std::min(until, atCpu);
        const timespec at{static_cast<time_t>(until / 1000000000),
                          static_cast<long>(until % 1000000000)};
        while (clock_nanosleep(CLOCK_PROCESS_CPUTIME_ID, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    return nullptr;
}

// This process's statm file, which KeepFigures reads, numbered above the handles the caller gave
// (at most 1,023, below the limit of handles), where the work, which finds its handles by their
// numbers, never takes it for one of them; -1 when it cannot be opened so.
int OpenStatm() {
    rlimit files{};
    const int opened = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (opened < 0 || getrlimit(RLIMIT_NOFILE, &files) != 0) {
        if (opened >= 0) close(opened);
        return -1;
    }
    const auto above = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1024) - 1);
    const int moved = opened >= above ? opened : fcntl(opened, F_DUPFD_CLOEXEC, above);
    if (moved != opened) close(opened);
    return moved;
}

// Starts KeepFigures on a small stack of its own; it allocates nothing of the heap.
bool StartKeepingFigures(TWorkerStatus& Status) {
    constexpr size_t StackBytes = size_t{256} << 10;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread{};
    const bool started = pthread_attr_setstacksize(&attributes, StackBytes) == 0 &&
                         pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         pthread_create(&thread, &attributes, KeepFigures, &Status) == 0;
    pthread_attr_destroy(&attributes);
    return started;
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
    AllowedThreads = std::max(status.Threads, 1);
    HeapInLargePages(status.HeapBytes);
    Statm = OpenStatm();
    if (!StartKeepingFigures(status)) _exit(126);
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
