// Workers forked from the caller, bounded by rlimits and a watch of their resident memory.
#include "platform/rtl/WorkerProcess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

thread_local std::string LastFailure;

#if !defined(SV_WORKERS_IN_PROCESS)

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

constexpr int WaitStepMs = 10;
// A worker that has used no processor time for this long is stuck: it never waits for input or
// output, so only a lock held by another thread of the caller at the fork (and so never freed in
// the worker) holds it. It is killed and the work forked again, once.
constexpr int StallMs = 20000;
// Address space a worker may reserve beyond its memory limit: the stacks and malloc arenas of
// the threads a library starts in it (64 MiB of arena and 8 MiB of stack a thread, reserved
// rather than used), for as many threads as the machine has processors.
constexpr int64_t AddressSpacePerThread = int64_t{80} << 20;
constexpr int64_t AddressSpaceSlack = int64_t{256} << 20;
// Resident memory the sanitizers add to a worker's own: the shadow of what it allocates and the
// quarantine of what it freed (256 MiB by default).
constexpr int64_t SanitizerResidentSlack = Sanitized ? int64_t{320} << 20 : 0;

// The virtual and resident sizes of the process whose statm file is Path, in bytes; false when
// it cannot be read. Plain system calls only: the worker calls it too, right after the fork.
bool ReadSizes(const char* Path, int64_t& Virtual, int64_t& Resident) {
    const int fd = open(Path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = 0;
    int64_t fields[2] = {0, 0};
    const char* p = text;
    for (int64_t& field : fields) {
        while (*p == ' ')
            ++p;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9')
            field = field * 10 + (*p++ - '0');
    }
    const int64_t page = sysconf(_SC_PAGESIZE);
    Virtual = fields[0] * page;
    Resident = fields[1] * page;
    return true;
}

bool SetLimit(int Resource, rlim_t Soft, rlim_t Hard) {
    const rlimit limit{Soft, Hard};
    return setrlimit(Resource, &limit) == 0;
}

// Large pages, where the system gives them only to memory advised to them: a worker's work (a
// codec decoding hundreds of megabytes) faults in every page it allocates, and in small pages
// that costs as much as a third of its time. Its heap is therefore grown at once by about Bytes,
// advised to large pages, and every block, however large, is taken from the heap instead of from
// a mapping of its own, which no advice reaches; blocks past that reach take small pages again.
// The heap grows by a block larger than the free space its top may hold. Not where the
// sanitizers own the allocator.
void HeapInLargePages(int64_t Bytes) {
    constexpr int64_t LargePage = int64_t{2} << 20;
    constexpr size_t Probe = size_t{64} << 20;
    const int pad = static_cast<int>(std::min<int64_t>(Bytes, INT_MAX / 2) / LargePage * LargePage);
    if (Sanitized || pad <= 0 || mallopt(M_MMAP_MAX, 0) != 1) return;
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

// The word a worker leaves in a page shared with its caller once its work has returned: what the
// work returned, or NoWord before. The caller reads it when it sees the worker's end, whoever
// reaped the worker (the system, for a caller that ignores SIGCHLD, or another thread of it).
constexpr int32_t NoWord = -1;
using TWorkerWord = std::atomic<int32_t>;

// Lowers the soft and hard limits of Resource to at most Soft and Hard; a limit the caller runs
// under already stays, and the hard limit is never raised (which only a privileged process may).
bool LowerLimit(int Resource, rlim_t Soft, rlim_t Hard) {
    rlimit current{};
    if (getrlimit(Resource, &current) != 0) return false;
    const rlim_t hard = std::min(Hard, current.rlim_max);
    return SetLimit(Resource, std::min({Soft, current.rlim_cur, hard}), hard);
}

// In the worker, started once its caller holds its pidfd (a byte on Start): the limits, then the
// work; never returns.
[[noreturn]] void RunInWorker(const std::function<int32_t()>& Work, const TWorkerLimits& Limits,
                              pid_t Parent, int Start, TWorkerWord& Word) {
    // Ended with the caller (the thread that forked it, and so the process); a caller already
    // gone before this line took effect ends it here.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != Parent) _exit(126);
    char go = 0;
    ssize_t got = 0;
    while ((got = read(Start, &go, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) _exit(126);
    close(Start);
    // A worker ended by a limit leaves no core file behind.
    bool ready = LowerLimit(RLIMIT_CORE, 0, 0);
    if (Limits.ProcessorSeconds > 0) {
        const auto seconds = static_cast<rlim_t>(Limits.ProcessorSeconds);
        // SIGXCPU ends it at the soft limit; SIGKILL a second later if that signal is caught.
        ready = ready && LowerLimit(RLIMIT_CPU, seconds, seconds + 1);
    }
    int64_t size = 0, resident = 0;
    const int64_t threads = std::max<int64_t>(sysconf(_SC_NPROCESSORS_ONLN), 1);
    const int64_t threadRoom = AddressSpaceSlack + threads * AddressSpacePerThread;
    const bool sized = ReadSizes("/proc/self/statm", size, resident);
    if (!Sanitized && Limits.MemoryBytes > 0 && sized) {
        const auto wanted = static_cast<rlim_t>(size + Limits.MemoryBytes + threadRoom);
        ready = ready && LowerLimit(RLIMIT_AS, wanted, wanted);
    }
    // The heap is grown by no more than the work will hold, and leaves the room its threads
    // take within the address space it may have.
    rlimit space{};
    int64_t heap = Limits.HeapBytes;
    if (sized && getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        heap = std::min<int64_t>(heap, static_cast<int64_t>(space.rlim_cur) - size - threadRoom);
    HeapInLargePages(heap);
    int32_t code = 127;
    if (ready) {
        try {
            code = Work();
        } catch (...) {
            code = 125;
        }
    }
    Word.store(code);
    _exit(code);
}

int OpenPidFd(pid_t Pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
}

// Waits for the end of the worker of PidFd, which has ended or been killed, and reaps it unless
// the system or another thread of the caller did.
void AwaitEnd(int PidFd, siginfo_t& Info, bool& Reaped) {
    pollfd watch{PidFd, POLLIN, 0};
    while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    Info = {};
    int got = 0;
    while ((got = waitid(P_PIDFD, static_cast<id_t>(PidFd), &Info, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    Reaped = got == 0;
}

void KillAndAwait(int PidFd) {
    syscall(SYS_pidfd_send_signal, PidFd, SIGKILL, nullptr, 0);
    siginfo_t info{};
    bool reaped = false;
    AwaitEnd(PidFd, info, reaped);
}

std::string SignalMessage(int Signal) {
    char text[160];
    if (Signal == SIGXCPU)
        std::snprintf(text, sizeof(text), "the worker process used up its processor time");
    else
        std::snprintf(text, sizeof(text), "the worker process was ended by signal %d (%s)", Signal,
                      sigabbrev_np(Signal) != nullptr ? sigabbrev_np(Signal) : "unknown");
    return text;
}

// The outcome of an ended worker: the word it left, else how it ended when the caller reaped it.
TWorkerOutcome Outcome(int32_t Word, const siginfo_t& Info, bool Reaped) {
    int32_t code = Word;
    if (code == NoWord && Reaped && Info.si_code == CLD_EXITED) code = Info.si_status;
    if (code == 0) return {TWorkerEnd::Finished, 0, {}};
    if (code != NoWord) {
        char text[96];
        std::snprintf(text, sizeof(text), "the worker process failed (exit code %d)", code);
        return {TWorkerEnd::Failed, code, text};
    }
    if (Reaped && (Info.si_code == CLD_KILLED || Info.si_code == CLD_DUMPED))
        return {TWorkerEnd::Killed, Info.si_status, SignalMessage(Info.si_status)};
    return {TWorkerEnd::Killed, 0, "the worker process ended before its work did"};
}

// Processor time of process Pid in clock ticks, or -1 when it cannot be read.
int64_t ProcessTicks(const char* StatPath) {
    char text[1024];
    const int fd = open(StatPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = 0;
    // After the command's name in parentheses: state and ten fields, then user and system time.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) return -1;
    long long user = 0, system = 0;
    if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &user,
                    &system) != 2)
        return -1;
    return user + system;
}

// Waits for the worker Pid of PidFd to end, looking at its pidfd every wait step: its end is seen
// there whoever reaps it, and a signal through it never reaches another process of a reused pid.
TWorkerOutcome Wait(pid_t Pid, int PidFd, const TWorkerWord& Word, const TWorkerLimits& Limits,
                    int64_t StartResident, const std::function<bool(const TWorkerUsage&)>& Stop,
                    bool& Stuck) {
    Stuck = false;
    char statm[48], stat[48];
    std::snprintf(statm, sizeof(statm), "/proc/%d/statm", static_cast<int>(Pid));
    std::snprintf(stat, sizeof(stat), "/proc/%d/stat", static_cast<int>(Pid));
    const int64_t TicksPerSecond = std::max<int64_t>(sysconf(_SC_CLK_TCK), 1);
    int64_t ticks = -1;
    int stalledSteps = 0;
    for (;;) {
        pollfd watch{PidFd, POLLIN, 0};
        if (poll(&watch, 1, WaitStepMs) > 0) {
            siginfo_t info{};
            bool reaped = false;
            AwaitEnd(PidFd, info, reaped);
            return Outcome(Word.load(), info, reaped);
        }
        const int64_t now = ProcessTicks(stat);
        int64_t size = 0, resident = 0;
        const bool sized = ReadSizes(statm, size, resident);
        TWorkerUsage usage;
        usage.ProcessorMicroseconds = std::max<int64_t>(now, 0) * 1000000 / TicksPerSecond;
        usage.ResidentGrowth =
            sized ? std::max<int64_t>(resident - StartResident - SanitizerResidentSlack, 0) : 0;
        if (Stop(usage)) {
            KillAndAwait(PidFd);
            return {TWorkerEnd::Stopped, 0, "the worker process was stopped"};
        }
        stalledSteps = now >= 0 && now == ticks ? stalledSteps + 1 : 0;
        ticks = now;
        if (stalledSteps * WaitStepMs >= StallMs) {
            KillAndAwait(PidFd);
            Stuck = true;
            return {TWorkerEnd::Killed, SIGKILL, "the worker process was stuck"};
        }
        if (Limits.MemoryBytes > 0 && sized &&
            resident - StartResident > Limits.MemoryBytes + SanitizerResidentSlack) {
            KillAndAwait(PidFd);
            char text[128];
            std::snprintf(text, sizeof(text),
                          "the worker process passed its memory limit of %lld MiB",
                          static_cast<long long>(Limits.MemoryBytes >> 20));
            return {TWorkerEnd::OverMemory, 0, text};
        }
    }
}

// Forks a worker for Work, hands it its start once the caller holds its pidfd, and waits for it.
TWorkerOutcome ForkAndWait(const std::function<int32_t()>& Work, const TWorkerLimits& Limits,
                           const std::function<bool(const TWorkerUsage&)>& Stop, bool& Stuck) {
    Stuck = false;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* word = static_cast<TWorkerWord*>(MapSharedMemory(page));
    int start[2];
    if (word == nullptr || pipe2(start, O_CLOEXEC) != 0) {
        UnmapSharedMemory(word, page);
        return {TWorkerEnd::Failed, 0, "no worker process could be started"};
    }
    new (word) TWorkerWord(NoWord);
    int64_t size = 0, resident = 0;
    ReadSizes("/proc/self/statm", size, resident);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(start[1]);
        RunInWorker(Work, Limits, parent, start[0], *word);
    }
    close(start[0]);
    // The worker waits for its start, so it is alive and its pid its own while the pidfd opens.
    const int pidfd = pid > 0 ? OpenPidFd(pid) : -1;
    TWorkerOutcome outcome{TWorkerEnd::Failed, 0, "no worker process could be started"};
    if (pidfd >= 0 && write(start[1], "g", 1) == 1)
        outcome = Wait(pid, pidfd, *word, Limits, resident, Stop, Stuck);
    else if (pidfd >= 0)
        KillAndAwait(pidfd);
    else if (pid > 0) {
        // Without a pidfd the worker, still waiting for its start, ends at the pipe's end.
        close(start[1]);
        start[1] = -1;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (start[1] >= 0) close(start[1]);
    if (pidfd >= 0) close(pidfd);
    UnmapSharedMemory(word, page);
    return outcome;
}

#endif

} // namespace

void* MapSharedMemory(size_t Bytes) {
    if (Bytes == 0) return nullptr;
    void* data = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void UnmapSharedMemory(void* Data, size_t Bytes) {
    if (Data != nullptr) munmap(Data, Bytes);
}

void PrepareMemory(void* Data, size_t Bytes, bool Write) {
    if (Data == nullptr || Bytes == 0) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(Data);
    const uintptr_t first = start / page * page;
    madvise(reinterpret_cast<void*>(first), start + Bytes - first,
            Write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
}

TSharedBlock::TSharedBlock(size_t Bytes)
    : FData(static_cast<uint8_t*>(MapSharedMemory(Bytes))), FSize(FData != nullptr ? Bytes : 0) {}

TSharedBlock::~TSharedBlock() {
    UnmapSharedMemory(FData, FSize);
}

void TSharedBlock::Prepare(size_t From, size_t Bytes, bool Write) const {
    if (FData == nullptr || From >= FSize) return;
    PrepareMemory(FData + From, std::min(Bytes, FSize - From), Write);
}

void TSharedBlock::Release(size_t From, size_t Bytes) const {
    if (FData == nullptr || From >= FSize) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t first = (From + page - 1) / page * page;
    const size_t end = std::min(FSize, From + std::min(Bytes, FSize - From)) / page * page;
    if (end > first) madvise(FData + first, end - first, MADV_REMOVE);
}

TWorkerOutcome RunWorker(const std::function<int32_t()>& Work, const TWorkerLimits& Limits,
                         const std::function<bool(const TWorkerUsage&)>& Stop) {
#if defined(SV_WORKERS_IN_PROCESS)
    (void)Limits;
    (void)Stop;
    const int32_t code = Work();
    TWorkerOutcome outcome{code == 0 ? TWorkerEnd::Finished : TWorkerEnd::Failed, code, {}};
    if (code != 0) outcome.Message = "the work failed";
#else
    TWorkerOutcome outcome;
    bool stuck = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        outcome = ForkAndWait(Work, Limits, Stop, stuck);
        if (!stuck) break;
    }
#endif
    LastFailure = outcome.Message;
    return outcome;
}

const std::string& LastWorkerFailure() {
    return LastFailure;
}
