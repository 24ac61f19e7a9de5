// Worker programs started clean by a child that shares the caller's memory until it runs the
// program, bounded by rlimits set before their start and a watch of their resident memory.
#include "platform/rtl/WorkerProcess.h"

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WinApi.h"
#include "platform/rtl/WorkerMain.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

thread_local std::string LastFailure;
// RunWorkersInProcess was called.
std::atomic<bool> InProcess{false};

// A worker that has used less processor time than WorkerStampStepNs and taken no page for the
// stall period is stuck: it never waits for input or output, so something outside it holds it (a
// stop signal). It is killed. One that progresses, however slowly, is not. Tests shorten it.
std::atomic<int64_t> StallPeriodMs{20000};
// The caller looks at the worker's figures as the system keeps them this many times a stall
// period: a worker is stuck once it has not progressed across the looks of the last period, so
// that a worker stopped ends at most a stall period after its stop.
constexpr int32_t StallLooks = 4;
// Address space a worker may reserve beyond its memory limit: the stacks and malloc arenas of
// the threads its work runs on (64 MiB of arena and 8 MiB of stack a thread, reserved rather
// than used), for as many threads as it will start.
constexpr int64_t AddressSpacePerThread = int64_t{80} << 20;
constexpr int64_t AddressSpaceSlack = int64_t{256} << 20;
// What the work allocates beyond the heap its caller foretold, as far as the threads it may run on
// are fitted within a limit of its caller's: a codec's records and buffers besides its picture.
constexpr int64_t FittedSlack = int64_t{64} << 20;
// Resident memory the sanitizers add to a worker's own: the shadow of what it allocates and the
// quarantine of what it freed (256 MiB by default).
constexpr int64_t SanitizerResidentSlack = WorkerSanitized ? int64_t{320} << 20 : 0;

// The virtual and resident sizes of the process whose statm file is open as Statm, in bytes; false
// when it cannot be read. The file is opened once for a worker and read afresh from its start at
// each look.
bool ReadSizes(int Statm, int64_t& Virtual, int64_t& Resident) {
    char text[128];
    const ssize_t got = Statm >= 0 ? pread(Statm, text, sizeof(text) - 1, 0) : -1;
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

// Lowers the soft and hard limits of Resource of process Pid to at most Soft and Hard; a limit the
// process runs under already (its caller's) stays, and the hard limit is never raised (which only
// a privileged process may).
bool LowerLimit(pid_t Pid, int Resource, rlim_t Soft, rlim_t Hard) {
    rlimit current{};
    if (prlimit(Pid, static_cast<__rlimit_resource>(Resource), nullptr, &current) != 0)
        return false;
    const rlim_t hard = std::min(Hard, current.rlim_max);
    const rlimit wanted{std::min({Soft, current.rlim_cur, hard}), hard};
    return prlimit(Pid, static_cast<__rlimit_resource>(Resource), &wanted, nullptr) == 0;
}

// The wait status of the ended process of PidFd as the system keeps it for its pidfd once the
// process is reaped, or -1 where the system keeps none (before Linux 6.15).
int KeptEndStatus(int PidFd) {
    // The pidfd's information as the system lays it out (its first version, 64 bytes), asked by
    // PIDFD_GET_INFO with PIDFD_INFO_EXIT, which the installed system headers may not name yet.
    struct TPidInfo {
        uint64_t Mask = 0, Group = 0;
        uint32_t Ids[11] = {};
        int32_t ExitCode = 0;
    };
    constexpr uint64_t ExitKnown = 1 << 3;
    constexpr unsigned long GetInfo = _IOWR(0xFF, 11, TPidInfo);
    TPidInfo info;
    info.Mask = ExitKnown;
    if (ioctl(PidFd, GetInfo, &info) != 0 || (info.Mask & ExitKnown) == 0) return -1;
    return info.ExitCode;
}

// Waits for the end of the worker of PidFd, which has ended or been killed, and reaps it. Where
// the system or another thread of the caller reaped it (a caller that ignores SIGCHLD, a thread
// waiting for any child), how it ended is taken from what the system keeps for its pidfd. Known:
// Info tells how it ended.
void AwaitEnd(int PidFd, siginfo_t& Info, bool& Known) {
    pollfd watch{PidFd, POLLIN, 0};
    while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
    }
    Info = {};
    int got = 0;
    while ((got = waitid(P_PIDFD, static_cast<id_t>(PidFd), &Info, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    Known = got == 0;
    if (Known) return;
    const int status = KeptEndStatus(PidFd);
    if (status < 0) return;
    Known = true;
    Info.si_code = WIFSIGNALED(status) ? CLD_KILLED : CLD_EXITED;
    Info.si_status = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
}

void KillAndAwait(int PidFd) {
    syscall(SYS_pidfd_send_signal, PidFd, SIGKILL, nullptr, 0);
    siginfo_t info{};
    bool known = false;
    AwaitEnd(PidFd, info, known);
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

// The outcome of an ended worker: the word it left, else how it ended when that is Known.
TWorkerOutcome Outcome(int32_t Word, const siginfo_t& Info, bool Known) {
    int32_t code = Word;
    if (code == WorkerNoWord && Known && Info.si_code == CLD_EXITED) code = Info.si_status;
    if (code == 0) return {TWorkerEnd::Finished, 0, {}};
    if (code != WorkerNoWord) {
        char text[96];
        std::snprintf(text, sizeof(text), "the worker process failed (exit code %d)", code);
        return {TWorkerEnd::Failed, code, text};
    }
    if (Known && (Info.si_code == CLD_KILLED || Info.si_code == CLD_DUMPED))
        return {TWorkerEnd::Killed, Info.si_status, SignalMessage(Info.si_status)};
    return {TWorkerEnd::Killed, 0, "the worker process ended before its work did"};
}

thread_local int64_t WakeUps = 0;

// The sleeps of a wait on a worker, each until one of its handles is ready, a look the wait asks
// for is due, or the load's deadline passes; at once when the abort flag of the load running on
// the calling thread is set, which writes an eventfd registered on it (at once when it is set
// already) and ends the worker itself.
class TWaitLooks {
public:
    // PidFd: the worker's, which stays open for the life of this.
    explicit TWaitLooks(int PidFd) {
        TLoadBudget* budget = CurrentLoadBudget();
        FFlag = budget != nullptr ? budget->AbortFlag() : nullptr;
        if (FFlag != nullptr) FHandle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (FHandle >= 0) FFlag->Watch(FHandle, PidFd);
    }
    ~TWaitLooks() {
        if (FHandle < 0) return;
        FFlag->Unwatch(FHandle);
        close(FHandle);
    }
    TWaitLooks(const TWaitLooks&) = delete;
    TWaitLooks& operator=(const TWaitLooks&) = delete;

    // Sleeps until a handle of Watched (Count of them, with room for one more) is ready, the flag
    // is set, Look comes or the load's deadline passes; Watched tells which handles are ready.
    // True when a look is due: the flag set, Look come, or the load's deadline passed.
    bool Sleep(pollfd* Watched, nfds_t Count, std::chrono::steady_clock::time_point Look) {
        auto now = std::chrono::steady_clock::now();
        auto until = Look;
        const TLoadBudget* budget = CurrentLoadBudget();
        if (budget != nullptr && budget->Deadline().has_value() && *budget->Deadline() > now)
            until = std::min(until, *budget->Deadline());
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        Watched[Count] = {FHandle, POLLIN, 0};
        bool flagged = false;
        // At most a day at a time: poll's timeout is an int of milliseconds.
        const int ready = poll(Watched, FHandle >= 0 ? Count + 1 : Count,
                               static_cast<int>(std::clamp<int64_t>(ms, 0, 86400000)));
        ++WakeUps;
        if (ready <= 0) {
            for (nfds_t i = 0; i < Count; ++i)
                Watched[i].revents = 0;
        } else if (FHandle >= 0 && (Watched[Count].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(FHandle, &count, sizeof(count));
            flagged = true;
        }
        now = std::chrono::steady_clock::now();
        return flagged || now >= Look || (budget != nullptr && budget->Expired());
    }

    // True when the flag's set ended the worker.
    bool FlagEndedWorker() const { return FHandle >= 0 && FFlag->EndedWorker(FHandle); }

private:
    TAbortFlag* FFlag = nullptr;
    int FHandle = -1;
};

// Sets where the worker of Status reports next, from the usage the caller's Stop was last given
// (the worker's processor time Cpu, its resident memory Resident; what it held at its start
// StartResident): its processor time once it has used, beyond Cpu, what the budget of the load
// running on the calling thread has left of its time (which Stop charges with the worker's); its
// memory past the growth the caller committed for it (Limits.CommittedBytes) and then at each
// eighth of its memory limit more, and at that limit. Each point lies past the figures given, so
// that the worker reports once for each.
void SetReportPoints(TWorkerStatus& Status, const TWorkerLimits& Limits, int64_t StartResident,
                     int64_t Cpu, int64_t Resident) {
    TLoadBudget* budget = CurrentLoadBudget();
    const int64_t left = budget != nullptr ? budget->CpuLeftNs() : INT64_MAX;
    Status.ReportCpuNs.store(left >= INT64_MAX - Cpu ? INT64_MAX
                                                     : Cpu + std::max(left, WorkerStampStepNs));
    const int64_t base = StartResident + SanitizerResidentSlack;
    const int64_t growth = std::max<int64_t>(Resident - base, 0);
    const int64_t step = std::max(Limits.CommittedBytes, Limits.MemoryBytes) / 8;
    int64_t point = INT64_MAX;
    if (Limits.CommittedBytes > 0)
        point = growth < Limits.CommittedBytes ? Limits.CommittedBytes : growth + step;
    if (Limits.MemoryBytes > 0) point = std::min(point, std::max(Limits.MemoryBytes, growth + 1));
    Status.ReportResident.store(point == INT64_MAX ? INT64_MAX : base + point + 1);
}

// The processor time of the process of Clock (all its threads) in nanoseconds as the system
// keeps it, or -1 when it cannot be read.
int64_t ProcessorNs(clockid_t Clock) {
    timespec time{};
    return clock_gettime(Clock, &time) == 0 ? int64_t{time.tv_sec} * 1000000000 + time.tv_nsec : -1;
}

// The peak resident bytes of the process whose status file is open as Status (VmHWM), or -1 when
// it cannot be read: unlike its resident bytes, it never falls, so that a point the worker saw
// its memory pass stays borne out.
int64_t PeakResident(int Status) {
    char text[2048];
    const ssize_t got = Status >= 0 ? pread(Status, text, sizeof(text) - 1, 0) : -1;
    if (got <= 0) return -1;
    text[got] = 0;
    const char* p = std::strstr(text, "VmHWM:");
    if (p == nullptr) return -1;
    p += 6;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9') return -1;
    int64_t kib = 0;
    while (*p >= '0' && *p <= '9')
        kib = kib * 10 + (*p++ - '0');
    return kib << 10;
}

// The stall rule: the caller reads the worker's processor time and resident memory as the system
// keeps them (never the figures the worker writes, which a worker taken over by its input
// forges), StallLooks times a stall period whatever the worker reports, and the worker is stuck
// once it used less than WorkerStampStepNs and took no page since the look a stall period before
// less one look's span, so that a stopped worker is ended at most a stall period after its stop.
// Before the worker's start only its processor time counts: until it runs its program it holds
// the caller's memory, whose pages are the caller's doing.
class TStallWatch {
public:
    TStallWatch(pid_t Pid, int Statm) : FStatm(Statm) {
        FClocked = clock_getcpuclockid(Pid, &FClock) == 0;
        Reset(-1);
    }

    // The worker's processor time as the system keeps it, or -1.
    int64_t Processor() const { return FClocked ? ProcessorNs(FClock) : -1; }

    // Counts pages from here on, from StartResident, its resident bytes at its start.
    void Reset(int64_t StartResident) {
        FPages = StartResident >= 0;
        FMost = StartResident;
        for (TLook& look : FLooks)
            look = {};
        FNext = std::chrono::steady_clock::now() + Span();
    }

    // When the caller looks at the worker next.
    std::chrono::steady_clock::time_point LookAt() const { return FNext; }

    // Looks at the worker once its look is due: true when it is stuck. Its processor time and
    // resident bytes in Cpu and Resident (-1 unknown).
    bool Stuck(int64_t& Cpu, int64_t& Resident) {
        Cpu = Processor();
        int64_t size = 0;
        if (!FPages || !ReadSizes(FStatm, size, Resident)) Resident = -1;
        const auto now = std::chrono::steady_clock::now();
        if (now < FNext) return false;
        FNext = now + Span();
        // The oldest look, a stall period less a look's span ago; what cannot be read (or was not
        // read yet) counts as progress, so that only a worker seen to stand still is ever stuck.
        // Pages it merely loses or gets back are not progress: the system reclaims and merges
        // pages of a frozen process too.
        const TLook oldest = FLooks[FAt];
        FMost = std::max(FMost, Resident);
        FLooks[FAt] = {Cpu, FMost};
        FAt = (FAt + 1) % (StallLooks - 1);
        return Cpu >= 0 && oldest.Cpu >= 0 && Cpu - oldest.Cpu < WorkerStampStepNs &&
               (!FPages || (Resident >= 0 && Resident <= oldest.Resident));
    }

private:
    struct TLook {
        int64_t Cpu = -1;
        // The most resident bytes seen up to this look.
        int64_t Resident = -1;
    };
    static std::chrono::milliseconds Span() {
        return std::chrono::milliseconds(std::max<int64_t>(StallPeriodMs.load() / StallLooks, 1));
    }

    int FStatm;
    clockid_t FClock{};
    bool FClocked = false;
    bool FPages = false;
    // The last looks but one, the oldest at FAt.
    TLook FLooks[StallLooks - 1];
    int32_t FAt = 0;
    int64_t FMost = -1;
    std::chrono::steady_clock::time_point FNext;
};

// Whether the worker of PidFd has ended.
bool HasEnded(int PidFd) {
    pollfd end{PidFd, POLLIN, 0};
    return poll(&end, 1, 0) > 0;
}

// Waits for the worker of PidFd to end, sleeping on its pidfd and on its reports on Socket: its
// end is seen there whoever reaps it, and a signal through it never reaches another process of a
// reused pid. Stop is given the worker's figures as the system keeps them and asked at each of its
// reports, at the load's deadline, at once when the load's flag is set, and at the looks of the
// Stall rule; at no other time. Each report is checked against the system's figures first (its
// processor time, its peak resident memory, on its status file StatusFile): a worker that reports
// a point it has not passed is misbehaving (no sound worker does, whatever its input) and ended,
// so that a worker taken over by its input neither holds its caller nor floods it with reports.
TWorkerOutcome Wait(int PidFd, int Socket, int StatusFile, TWorkerStatus& Status,
                    const TWorkerLimits& Limits, int64_t StartResident,
                    const std::function<bool(const TWorkerUsage&)>& Stop, TWaitLooks& Looks,
                    TStallWatch& Stall) {
    // The report points set before those in force: a report of a worker that read them before it
    // saw the new ones may come still, once for each kind.
    int64_t priorCpu = Status.ReportCpuNs.load(), priorResident = Status.ReportResident.load();
    for (;;) {
        pollfd watched[3] = {{PidFd, POLLIN, 0}, {Socket, POLLIN, 0}, {}};
        const bool look = Looks.Sleep(watched, 2, Stall.LookAt());
        bool ended = (watched[0].revents & POLLIN) != 0, reported = false;
        if (!ended && watched[1].revents != 0) {
            char bytes[16];
            ssize_t read = 0;
            while ((read = recv(Socket, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0 ||
                   (read < 0 && errno == EINTR)) {
                reported = reported || read > 0;
            }
            // The worker closes its side only by its end, which its pidfd tells at once.
            ended = read == 0;
        }
        if (ended) {
            siginfo_t info{};
            bool known = false;
            AwaitEnd(PidFd, info, known);
            const TWorkerOutcome outcome = Outcome(Status.Word.load(), info, known);
            if (outcome.End == TWorkerEnd::Killed && Looks.FlagEndedWorker())
                return {TWorkerEnd::Stopped, 0, "the worker process was stopped"};
            return outcome;
        }
        if (!look && !reported) continue;
        if (!look) {
            const int64_t cpu = Stall.Processor(), peak = PeakResident(StatusFile);
            if (cpu < Status.ReportCpuNs.load() && peak < Status.ReportResident.load()) {
                if (cpu >= priorCpu)
                    priorCpu = INT64_MAX;
                else if (peak >= priorResident)
                    priorResident = INT64_MAX;
                else if (!HasEnded(PidFd)) {
                    KillAndAwait(PidFd);
                    return {TWorkerEnd::Killed, SIGKILL,
                            "the worker process reported usage it did not have"};
                }
                continue;
            }
        }
        int64_t cpu = -1, resident = -1;
        const bool stuck = Stall.Stuck(cpu, resident);
        TWorkerUsage usage;
        usage.ProcessorMicroseconds = std::max<int64_t>(cpu, 0) / 1000;
        usage.ResidentGrowth =
            resident >= 0 ? std::max<int64_t>(resident - StartResident - SanitizerResidentSlack, 0)
                          : 0;
        usage.PassedProcessorPoint = cpu >= Status.ReportCpuNs.load();
        usage.PassedMemoryPoint = resident >= Status.ReportResident.load();
        if (Stop(usage)) {
            KillAndAwait(PidFd);
            return {TWorkerEnd::Stopped, 0, "the worker process was stopped"};
        }
        if (stuck) {
            KillAndAwait(PidFd);
            return {TWorkerEnd::Killed, SIGKILL, "the worker process was stuck"};
        }
        if (Limits.MemoryBytes > 0 && resident >= 0 &&
            resident - StartResident > Limits.MemoryBytes + SanitizerResidentSlack) {
            KillAndAwait(PidFd);
            char text[128];
            std::snprintf(text, sizeof(text),
                          "the worker process passed its memory limit of %lld MiB",
                          static_cast<long long>(Limits.MemoryBytes >> 20));
            return {TWorkerEnd::OverMemory, 0, text};
        }
        priorCpu = Status.ReportCpuNs.load();
        priorResident = Status.ReportResident.load();
        SetReportPoints(Status, Limits, StartResident, std::max<int64_t>(cpu, 0),
                        std::max(resident, StartResident));
    }
}

// Sets the limits of the worker Pid, which waits for its start: no core file, its processor time,
// its address space (what it holds, the handles it maps, its memory allowance and its threads'
// room), the threads its work may run on within the address space the caller's own limit
// leaves, and the heap its work may grow at once within that. False when a limit cannot be set.
bool SetLimits(pid_t Pid, const TWorkerLimits& Limits, int64_t HandleBytes, int64_t Size,
               TWorkerStatus& Status) {
    bool ready = LowerLimit(Pid, RLIMIT_CORE, 0, 0);
    if (Limits.ProcessorSeconds > 0) {
        const auto seconds = static_cast<rlim_t>(Limits.ProcessorSeconds);
        // SIGXCPU ends it at the soft limit; SIGKILL a second later if that signal is caught.
        ready = ready && LowerLimit(Pid, RLIMIT_CPU, seconds, seconds + 1);
    }
    // Under a limit of the caller's, as many threads as the room beside what the worker holds,
    // maps and allocates leaves.
    const int64_t mapped = HandleBytes - std::clamp<int64_t>(Limits.UnmappedBytes, 0, HandleBytes);
    const int64_t heap = std::max<int64_t>(Limits.HeapBytes, 0);
    int64_t threads = std::max(Limits.Threads, 1);
    rlimit space{};
    if (prlimit(Pid, RLIMIT_AS, nullptr, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        const int64_t room =
            static_cast<int64_t>(space.rlim_cur) - Size - mapped - heap - FittedSlack;
        threads = std::clamp<int64_t>(room / AddressSpacePerThread, 1, threads);
    }
    Status.Threads = static_cast<int32_t>(threads);
    const int64_t threadRoom = threads * AddressSpacePerThread;
    if (!WorkerSanitized && Limits.MemoryBytes > 0) {
        const auto wanted = static_cast<rlim_t>(Size + HandleBytes + Limits.MemoryBytes +
                                                AddressSpaceSlack + threadRoom);
        ready = ready && LowerLimit(Pid, RLIMIT_AS, wanted, wanted);
    }
    // The heap is grown by no more than the work will hold, and leaves the room its threads
    // take within the address space it may have.
    Status.HeapBytes = heap;
    if (prlimit(Pid, RLIMIT_AS, nullptr, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        Status.HeapBytes = std::min<int64_t>(heap, static_cast<int64_t>(space.rlim_cur) - Size -
                                                       mapped - threadRoom - FittedSlack);
    return ready;
}

// Waits for the worker of PidFd to say it waits for its start on Socket, sleeping until then,
// its end, the load's flag or deadline, or a look of the Stall rule, and asking Stop at each of
// these. False when it ended or failed to say so first, the caller stopped (Stopped) or it is
// stuck (Stuck).
bool AwaitReady(int Socket, int PidFd, const std::function<bool(const TWorkerUsage&)>& Stop,
                TWaitLooks& Looks, TStallWatch& Stall, bool& Stopped, bool& Stuck) {
    for (;;) {
        pollfd ready[3] = {{Socket, POLLIN, 0}, {PidFd, POLLIN, 0}, {}};
        const bool look = Looks.Sleep(ready, 2, Stall.LookAt());
        if ((ready[0].revents | ready[1].revents) != 0) {
            char byte = 0;
            ssize_t read = 0;
            while ((read = recv(Socket, &byte, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
            }
            if (read == 1) return byte == WorkerReadyByte;
            if (read == 0 || (read < 0 && errno != EAGAIN) || (ready[1].revents & POLLIN) != 0)
                return false;
            continue;
        }
        if (!look) continue;
        if (Stop(TWorkerUsage{})) {
            Stopped = true;
            return false;
        }
        int64_t cpu = -1, resident = -1;
        if (!Stall.Stuck(cpu, resident)) continue;
        Stuck = true;
        return false;
    }
}

// Whether the worker of PidFd, which has not started its work, is ending by itself: it has
// ended, or its side of the start Socket is closed (which it closes only by its end, as when it
// is killed from outside).
bool Ending(int Socket, int PidFd) {
    pollfd end{PidFd, POLLIN, 0};
    if (poll(&end, 1, 0) > 0) return true;
    char byte = 0;
    ssize_t read = 0;
    while ((read = recv(Socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Copies of the handles given to the worker, close-on-exec (the worker's copies are made by the
// start), in Moved, numbered above every fixed number of the worker so that no copy is
// overwritten before it is itself copied; false when one cannot be copied.
bool MoveHandles(const std::vector<int>& Handles, int Status, int Start, std::vector<int>& Moved) {
    std::vector<int> all{Start, Status};
    all.insert(all.end(), Handles.begin(), Handles.end());
    const int above = WorkerStartHandle + static_cast<int>(all.size());
    for (const int handle : all) {
        const int moved = fcntl(handle, F_DUPFD_CLOEXEC, above);
        if (moved < 0) return false;
        Moved.push_back(moved);
    }
    return true;
}

// A system call made without the C library, which would leave its error in the thread-local
// storage of the caller's thread, which the starting child shares: the result, or minus the
// error.
[[gnu::always_inline]] inline long SystemCall(long Number, long A = 0, long B = 0, long C = 0,
                                              long D = 0) {
#if defined(__x86_64__)
    long result = 0;
    register long d asm("r10") = D;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(Number), "D"(A), "S"(B), "d"(C), "r"(d)
                 : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long number asm("x8") = Number;
    register long a asm("x0") = A;
    register long b asm("x1") = B;
    register long c asm("x2") = C;
    register long d asm("x3") = D;
    asm volatile("svc 0" : "+r"(a) : "r"(number), "r"(b), "r"(c), "r"(d) : "memory");
    return a;
#else
#error "the worker's start makes its system calls itself on x86-64 and AArch64 only"
#endif
}

// A signal's action as the system takes it; all zero is the default action.
struct TSystemAction {
    void* Handler = nullptr;
    unsigned long Flags = 0;
    void* Restorer = nullptr;
    uint64_t Mask = 0;
};

// The start of a worker: a child process that shares the caller's memory (so that its start
// copies no page tables, and costs the same whatever the caller holds) until it runs the program.
// Unlike posix_spawn's, the caller goes on at once: a child frozen before it runs the program (a
// SIGSTOP from outside) holds no caller, whose stop and stall rule see to it as to any worker. The
// caller holds its pidfd from the start, so no kill, however early, leaves it without one (a pid
// opened later may already be reaped, by the system for a caller that ignores SIGCHLD).
class TWorkerStart {
public:
    // Moved: handles for the worker's fixed numbers, numbered above them.
    TWorkerStart(const std::string& Path, const std::vector<int>& Moved)
        : FPath(Path), FHandles(Moved) {
        FArguments = {FPath.data(), nullptr};
        FPlan.Path = FPath.c_str();
        FPlan.Arguments = FArguments.data();
        // The program's environment: the caller's, read here as any start of a program reads it
        // (another thread's change of the environment races with it), with the allocator's large
        // pages asked for every arena unless the caller's names that setting itself: the arenas
        // of the work's threads where its heap was not grown for them (which the worker's own
        // advice of its heap does not reach) and the heap past what it advised take a fault for
        // each small page otherwise. A system that refuses the longer setting as too long gets
        // the caller's environment as it stands.
        constexpr std::string_view tunables = "GLIBC_TUNABLES=";
        const char* settings = nullptr;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            if (std::string_view(*entry).starts_with(tunables))
                settings = *entry + tunables.size();
            else
                FEnvironment.push_back(*entry);
        }
        FTunables = std::string(tunables) + (settings != nullptr ? settings : "");
        if (FTunables.find("glibc.malloc.hugetlb=") == std::string::npos)
            FTunables += std::string(settings != nullptr && *settings != 0 ? ":" : "") +
                         "glibc.malloc.hugetlb=1";
        FEnvironment.push_back(FTunables.data());
        FEnvironment.push_back(nullptr);
        FPlan.Environment = FEnvironment.data();
        FPlan.CallerEnvironment = environ;
        FPlan.Handles = FHandles.data();
        FPlan.Count = static_cast<int>(FHandles.size());
    }
    // Only once the child has run the program or ended: until then it reads this.
    ~TWorkerStart() {
        if (FStack != MAP_FAILED) munmap(FStack, StackBytes);
    }
    TWorkerStart(const TWorkerStart&) = delete;
    TWorkerStart& operator=(const TWorkerStart&) = delete;

    // Starts the child, its pid in Pid and its pidfd in PidFd; the error, or 0.
    int Begin(pid_t& Pid, int& PidFd) {
        FStack = mmap(nullptr, StackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (FStack == MAP_FAILED) return errno;
        // The child starts with every signal blocked, so that no handler of the caller's runs in
        // it; it sets them all to their default before it unblocks them.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        PidFd = -1;
        Pid = clone(BecomeWorker, static_cast<char*>(FStack) + StackBytes,
                    CLONE_VM | CLONE_PIDFD | SIGCHLD, &FPlan, &PidFd);
        const int error = Pid < 0 ? errno : 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return error;
    }
    // Why the child could not run the program, once it has ended; 0 when it ran it or was
    // ended before.
    int Error() const { return FPlan.Error.load(); }

private:
    static constexpr size_t StackBytes = size_t{64} << 10;

    // What the child reads; it writes Error alone.
    struct TPlan {
        const char* Path = nullptr;
        char* const* Arguments = nullptr;
        char* const* Environment = nullptr;
        // The caller's own, run with when the system refuses Environment as too long.
        char* const* CallerEnvironment = nullptr;
        const int* Handles = nullptr;
        int Count = 0;
        std::atomic<int> Error{0};
    };

    // The child: in a process group of its own (a Ctrl-C or hangup sent to the caller's group
    // does not reach it; it ends with its caller all the same), with the handles of the plan at
    // the worker's fixed numbers and every other handle closed, its signals as a fresh program
    // has them, it runs the program. It runs in the caller's memory on a stack of its own: it
    // calls nothing of the C library and allocates nothing, and the sanitizers' bookkeeping,
    // which is the caller's thread's, is kept out of it.
    __attribute__((no_sanitize("address", "undefined"))) static int BecomeWorker(void* Data) {
        TPlan& plan = *static_cast<TPlan*>(Data);
        long result = SystemCall(SYS_setpgid, 0, 0);
        for (int i = 0; i < plan.Count && result >= 0; ++i)
            result = SystemCall(SYS_dup3, plan.Handles[i], WorkerStartHandle + i, 0);
        if (result >= 0)
            result = SystemCall(SYS_close_range, WorkerStartHandle + plan.Count, ~0U, 0);
        const TSystemAction standard;
        for (int signal = 1; signal < _NSIG && result >= 0; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                result = SystemCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&standard), 0,
                                    sizeof(uint64_t));
        const uint64_t none = 0;
        if (result >= 0)
            result = SystemCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0,
                                sizeof(none));
        if (result >= 0)
            result = SystemCall(SYS_execve, reinterpret_cast<long>(plan.Path),
                                reinterpret_cast<long>(plan.Arguments),
                                reinterpret_cast<long>(plan.Environment));
        if (result == -E2BIG)
            result = SystemCall(SYS_execve, reinterpret_cast<long>(plan.Path),
                                reinterpret_cast<long>(plan.Arguments),
                                reinterpret_cast<long>(plan.CallerEnvironment));
        plan.Error.store(static_cast<int>(-result));
        SystemCall(SYS_exit, 127);
        return 127;
    }

    std::string FPath;
    std::vector<int> FHandles;
    std::vector<char*> FArguments;
    std::string FTunables;
    std::vector<char*> FEnvironment;
    TPlan FPlan;
    void* FStack = MAP_FAILED;
};

std::string NotStartedMessage(const std::string& Path, int Error) {
    return "the worker program " + Path + " could not be started: " + std::strerror(Error);
}

// Starts a worker of the program at Path with Handles, hands it its start once the caller holds
// its pidfd and has set its limits, and waits for it.
TWorkerOutcome StartAndWait(const std::string& Path, const std::vector<int>& Handles,
                            const TWorkerLimits& Limits,
                            const std::function<bool(const TWorkerUsage&)>& Stop) {
    const TWorkerOutcome none{TWorkerEnd::NotStarted, 0, "no worker process could be started"};
    int64_t handleBytes = 0;
    for (const int handle : Handles) {
        struct stat about {};
        if (fstat(handle, &about) != 0) return none;
        handleBytes += about.st_size;
    }
    const TSharedBlock statusBlock(sizeof(TWorkerStatus));
    int start[2] = {-1, -1};
    if (statusBlock.Data() == nullptr ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, start) != 0)
        return none;
    auto& status = *new (statusBlock.Data()) TWorkerStatus;
    status.Caller = getpid();
    std::vector<int> moved;
    int error = MoveHandles(Handles, statusBlock.Handle(), start[1], moved) ? 0 : errno;
    // Declared before the wait: the child reads it until it runs the program or ends, which it
    // has done whenever this returns.
    TWorkerStart launch(Path, moved);
    pid_t pid = -1;
    int pidfd = -1;
    if (error == 0) error = launch.Begin(pid, pidfd);
    for (const int handle : moved)
        close(handle);
    close(start[1]);
    if (error != 0) {
        close(start[0]);
        return {TWorkerEnd::NotStarted, error, NotStartedMessage(Path, error)};
    }
    TWorkerOutcome outcome = none;
    char path[48];
    std::snprintf(path, sizeof(path), "/proc/%d/statm", static_cast<int>(pid));
    const int statm = open(path, O_RDONLY | O_CLOEXEC);
    std::snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    const int statusFile = open(path, O_RDONLY | O_CLOEXEC);
    int64_t size = 0, resident = 0;
    bool stopped = false, stuck = false;
    TStallWatch stall(pid, statm);
    // The looks hold the pidfd, so they end before it is closed.
    std::optional<TWaitLooks> looks(std::in_place, pidfd);
    bool ready = AwaitReady(start[0], pidfd, Stop, *looks, stall, stopped, stuck) &&
                 ReadSizes(statm, size, resident) &&
                 SetLimits(pid, Limits, handleBytes, size, status);
    if (ready) {
        SetReportPoints(status, Limits, resident, 0, resident);
        stall.Reset(resident);
        ready = send(start[0], &WorkerStartByte, 1, MSG_NOSIGNAL) == 1;
    }
    if (ready) {
        outcome = Wait(pidfd, start[0], statusFile, status, Limits, resident, Stop, *looks, stall);
    } else if (!stopped && !stuck && Ending(start[0], pidfd)) {
        // It ends before its start by itself: killed from outside (its signal is named), a
        // program that could not be run (its error is) or that is no worker (its exit code is).
        // Its end is waited for as any worker's.
        if (!ReadSizes(statm, size, resident)) resident = 0;
        outcome = Wait(pidfd, start[0], statusFile, status, {}, resident, Stop, *looks, stall);
        if (launch.Error() != 0)
            outcome = {TWorkerEnd::NotStarted, launch.Error(),
                       NotStartedMessage(Path, launch.Error())};
        else if (outcome.End == TWorkerEnd::Finished || outcome.End == TWorkerEnd::Failed)
            outcome = {TWorkerEnd::NotStarted, outcome.Code,
                       "the worker program " + Path + " ended before its start with exit code " +
                           std::to_string(outcome.Code)};
    } else {
        KillAndAwait(pidfd);
        if (stopped)
            outcome = {TWorkerEnd::Stopped, 0, "the worker process was stopped"};
        else if (stuck)
            outcome = {TWorkerEnd::Killed, SIGKILL,
                       "the worker process was stuck before its start"};
    }
    looks.reset();
    close(start[0]);
    if (statm >= 0) close(statm);
    if (statusFile >= 0) close(statusFile);
    close(pidfd);
    return outcome;
}

// The path of Program: Program itself when it names a folder, else the file of that name in the
// folder of the running program's file, wherever it was built, moved or installed.
std::string ProgramPath(const std::string& Program) {
    if (Program.find('/') != std::string::npos) return Program;
    const String file = GetModuleFileNameW();
    if (file.empty()) return Program;
    return FileSystemName(ExtractFilePath(file)) + Program;
}

} // namespace

TWorkerOutcome RunWorker(const std::string& Program, const std::vector<int>& Handles,
                         const TWorkerLimits& Limits,
                         const std::function<bool(const TWorkerUsage&)>& Stop) {
    const TWorkerOutcome outcome = StartAndWait(ProgramPath(Program), Handles, Limits, Stop);
    LastFailure = outcome.Message;
    return outcome;
}

void SetWorkerStallPeriod(int64_t Ms) {
    StallPeriodMs.store(Ms);
}

int64_t WorkerWaitWakeUps() {
    return WakeUps;
}

const std::string& LastWorkerFailure() {
    return LastFailure;
}

void ForgetWorkerFailure() {
    LastFailure.clear();
}
bool WorkersRunInProcess() {
    return InProcess.load(std::memory_order_relaxed);
}

void RunWorkersInProcess() {
    InProcess.store(true, std::memory_order_relaxed);
}
