// Worker programs started clean by posix_spawn, bounded by rlimits set before their start and a
// watch of their resident memory.
#include "platform/rtl/WorkerProcess.h"

#include "platform/rtl/WorkerMain.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

thread_local std::string LastFailure;

constexpr int WaitStepMs = 10;
// A worker that has used no processor time for this long is stuck: it never waits for input or
// output, so something outside it holds it. It is killed.
constexpr int StallMs = 20000;
// Address space a worker may reserve beyond its memory limit: the stacks and malloc arenas of
// the threads a library starts in it (64 MiB of arena and 8 MiB of stack a thread, reserved
// rather than used), for as many threads as the machine has processors.
constexpr int64_t AddressSpacePerThread = int64_t{80} << 20;
constexpr int64_t AddressSpaceSlack = int64_t{256} << 20;
// Resident memory the sanitizers add to a worker's own: the shadow of what it allocates and the
// quarantine of what it freed (256 MiB by default).
constexpr int64_t SanitizerResidentSlack = WorkerSanitized ? int64_t{320} << 20 : 0;

// The virtual and resident sizes of the process whose statm file is Path, in bytes; false when
// it cannot be read.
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
    if (code == WorkerNoWord && Reaped && Info.si_code == CLD_EXITED) code = Info.si_status;
    if (code == 0) return {TWorkerEnd::Finished, 0, {}};
    if (code != WorkerNoWord) {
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

// Counts the wait steps in which a worker has used no processor time: one that uses none for
// StallMs is stuck.
class TStallWatch {
public:
    // Whether the worker is stuck, given its processor time Now in clock ticks (-1 unknown).
    bool Stuck(int64_t Now) {
        StalledSteps = Now >= 0 && Now == Ticks ? StalledSteps + 1 : 0;
        Ticks = Now;
        return StalledSteps * WaitStepMs >= StallMs;
    }

private:
    int64_t Ticks = -1;
    int StalledSteps = 0;
};

// Waits for the worker Pid of PidFd to end, looking at its pidfd every wait step: its end is seen
// there whoever reaps it, and a signal through it never reaches another process of a reused pid.
TWorkerOutcome Wait(pid_t Pid, int PidFd, const TWorkerStatus& Status, const TWorkerLimits& Limits,
                    int64_t StartResident, const std::function<bool(const TWorkerUsage&)>& Stop) {
    char statm[48], stat[48];
    std::snprintf(statm, sizeof(statm), "/proc/%d/statm", static_cast<int>(Pid));
    std::snprintf(stat, sizeof(stat), "/proc/%d/stat", static_cast<int>(Pid));
    const int64_t TicksPerSecond = std::max<int64_t>(sysconf(_SC_CLK_TCK), 1);
    TStallWatch stall;
    for (;;) {
        pollfd watch{PidFd, POLLIN, 0};
        if (poll(&watch, 1, WaitStepMs) > 0) {
            siginfo_t info{};
            bool reaped = false;
            AwaitEnd(PidFd, info, reaped);
            return Outcome(Status.Word.load(), info, reaped);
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
        if (stall.Stuck(now)) {
            KillAndAwait(PidFd);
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

// Sets the limits of the worker Pid, which waits for its start: no core file, its processor time,
// its address space (what it holds, the handles it maps, its memory allowance and its threads'
// room), and the heap its work may grow at once within that. False when a limit cannot be set.
bool SetLimits(pid_t Pid, const TWorkerLimits& Limits, int64_t HandleBytes, int64_t Size,
               TWorkerStatus& Status) {
    bool ready = LowerLimit(Pid, RLIMIT_CORE, 0, 0);
    if (Limits.ProcessorSeconds > 0) {
        const auto seconds = static_cast<rlim_t>(Limits.ProcessorSeconds);
        // SIGXCPU ends it at the soft limit; SIGKILL a second later if that signal is caught.
        ready = ready && LowerLimit(Pid, RLIMIT_CPU, seconds, seconds + 1);
    }
    const int64_t threads = std::max<int64_t>(sysconf(_SC_NPROCESSORS_ONLN), 1);
    const int64_t threadRoom = AddressSpaceSlack + threads * AddressSpacePerThread;
    if (!WorkerSanitized && Limits.MemoryBytes > 0) {
        const auto wanted =
            static_cast<rlim_t>(Size + HandleBytes + Limits.MemoryBytes + threadRoom);
        ready = ready && LowerLimit(Pid, RLIMIT_AS, wanted, wanted);
    }
    // The heap is grown by no more than the work will hold, and leaves the room its threads
    // take within the address space it may have.
    rlimit space{};
    int64_t heap = Limits.HeapBytes;
    if (prlimit(Pid, RLIMIT_AS, nullptr, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        heap = std::min<int64_t>(heap, static_cast<int64_t>(space.rlim_cur) - Size - HandleBytes -
                                           threadRoom);
    Status.HeapBytes = heap;
    return ready;
}

// Waits for the worker Pid of PidFd to say it waits for its start on Socket, asking Stop each
// wait step. False when it ended first, the caller stopped (Stopped) or it is stuck (Stuck).
bool AwaitReady(int Socket, pid_t Pid, int PidFd,
                const std::function<bool(const TWorkerUsage&)>& Stop, bool& Stopped, bool& Stuck) {
    char stat[48];
    std::snprintf(stat, sizeof(stat), "/proc/%d/stat", static_cast<int>(Pid));
    TStallWatch stall;
    for (;;) {
        pollfd watch[2] = {{Socket, POLLIN, 0}, {PidFd, POLLIN, 0}};
        const int got = poll(watch, 2, WaitStepMs);
        if (got < 0 && errno != EINTR) return false;
        if (got > 0) {
            char byte = 0;
            ssize_t read = 0;
            while ((read = recv(Socket, &byte, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
            }
            if (read == 1) return byte == WorkerReadyByte;
            if (read == 0 || (read < 0 && errno != EAGAIN) || (watch[1].revents & POLLIN) != 0)
                return false;
        } else if (got == 0 && Stop(TWorkerUsage{})) {
            Stopped = true;
            return false;
        } else if (got == 0 && stall.Stuck(ProcessTicks(stat))) {
            Stuck = true;
            return false;
        }
    }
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

// Starts Program with the handles of Moved at the worker's fixed numbers and every other handle
// closed, its signals as a fresh program has them, in a process group of its own: a Ctrl-C or
// hangup sent to the caller's group does not reach it (it ends with its caller all the same);
// the error of the start, or 0.
int Spawn(const std::string& Program, const std::vector<int>& Moved, pid_t& Pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    int error = 0;
    for (size_t i = 0; i < Moved.size() && error == 0; ++i)
        error = posix_spawn_file_actions_adddup2(&actions, Moved[i],
                                                 WorkerStartHandle + static_cast<int>(i));
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(
            &actions, WorkerStartHandle + static_cast<int>(Moved.size()));
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
    if (error == 0)
        error = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(Program.c_str()), nullptr};
    if (error == 0)
        error = posix_spawn(&Pid, Program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Starts a worker of Program with Handles, hands it its start once the caller holds its pidfd and
// has set its limits, and waits for it.
TWorkerOutcome StartAndWait(const std::string& Program, const std::vector<int>& Handles,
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
    pid_t pid = -1;
    int error = MoveHandles(Handles, statusBlock.Handle(), start[1], moved) ? 0 : errno;
    if (error == 0) error = Spawn(Program, moved, pid);
    for (const int handle : moved)
        close(handle);
    close(start[1]);
    if (error != 0) {
        close(start[0]);
        char text[512];
        std::snprintf(text, sizeof(text), "the worker program %s could not be started: %s",
                      Program.c_str(), std::strerror(error));
        return {TWorkerEnd::NotStarted, error, text};
    }
    // The worker waits for its start, so it is alive and its pid its own while the pidfd opens.
    const int pidfd = OpenPidFd(pid);
    TWorkerOutcome outcome = none;
    if (pidfd < 0) {
        // Without a pidfd the worker, still waiting for its start, ends at the socket's end.
        close(start[0]);
        int code = 0;
        while (waitpid(pid, &code, 0) < 0 && errno == EINTR) {
        }
        return outcome;
    }
    char statm[48];
    std::snprintf(statm, sizeof(statm), "/proc/%d/statm", static_cast<int>(pid));
    int64_t size = 0, resident = 0;
    bool stopped = false, stuck = false;
    if (AwaitReady(start[0], pid, pidfd, Stop, stopped, stuck) &&
        ReadSizes(statm, size, resident) && SetLimits(pid, Limits, handleBytes, size, status) &&
        send(start[0], &WorkerStartByte, 1, MSG_NOSIGNAL) == 1) {
        outcome = Wait(pid, pidfd, status, Limits, resident, Stop);
    } else {
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        siginfo_t info{};
        bool reaped = false;
        AwaitEnd(pidfd, info, reaped);
        if (stopped)
            outcome = {TWorkerEnd::Stopped, 0, "the worker process was stopped"};
        else if (stuck)
            outcome = {TWorkerEnd::Killed, SIGKILL,
                       "the worker process was stuck before its start"};
        else if (reaped && info.si_code == CLD_EXITED)
            outcome.Message = "the worker program " + Program +
                              " ended before its start with exit code " +
                              std::to_string(info.si_status);
    }
    close(start[0]);
    close(pidfd);
    return outcome;
}

} // namespace

TWorkerOutcome RunWorker(const std::string& Program, const std::vector<int>& Handles,
                         const TWorkerLimits& Limits,
                         const std::function<bool(const TWorkerUsage&)>& Stop) {
    const TWorkerOutcome outcome = StartAndWait(Program, Handles, Limits, Stop);
    LastFailure = outcome.Message;
    return outcome;
}

const std::string& LastWorkerFailure() {
    return LastFailure;
}
