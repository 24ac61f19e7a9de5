// Running part of a test in a child process of its own, a second process that holds what it made
// until it is killed, and what identifies a file (inode, owner, mode). The child runs under limits
// the test sets for itself: how far the address space may grow (RLIMIT_AS over what the child
// starts with, so that the sanitizers' own reservations do not count) or how large it may be, how
// large a file may grow (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails instead
// of ending the child), and which user it runs as (the suite runs as root, and root passes every
// permission check).
//
// A bound is shown by what the child reports, never by time: an operation that tried to take
// more than it may fails inside the limit, and the growth of its peak address space tells how
// far it got.
#pragma once

#include "platform/rtl/LoadBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TChildLimits {
    // Bytes the address space may grow by; -1 for no limit.
    int64_t AddressSpaceGrowth = -1;
    // Bytes the whole address space may take (as `prlimit --as` sets it); -1 for no limit.
    int64_t AddressSpace = -1;
    // Largest file the child may write, in bytes; -1 for no limit.
    int64_t FileSize = -1;
    // User and group the child runs as; -1 keeps the test's own.
    int UserId = -1;
    // Seconds of processor time the child may use (RLIMIT_CPU; it is stopped past them); -1 for
    // no limit.
    int64_t CpuSeconds = -1;
};

struct TChildResult {
    // The child ended normally (not by a signal, a crash or a sanitizer report).
    bool Ended = false;
    // The body returned true.
    bool Passed = false;
    // How far the child's peak address space grew while the body ran, in bytes.
    int64_t PeakGrowth = -1;
    // The processor time the child used, in milliseconds.
    int64_t CpuMs = 0;
    // The peak resident memory of the child or of the largest process it waited for, in bytes.
    int64_t PeakResident = 0;
};

// The user nobody, which owns nothing the tests make.
constexpr int NobodyId = 65534;

// What identifies a file and who may use it.
struct TFileIdentity {
    uint64_t Inode = 0;
    int UserId = -1, GroupId = -1;
    unsigned Mode = 0;
};

inline TFileIdentity IdentityOf(const std::string& Path) {
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_ino), static_cast<int>(st.st_uid),
            static_cast<int>(st.st_gid), static_cast<unsigned>(st.st_mode & 07777)};
}

// Gives the file or folder to the user and group Id; false when that is not allowed.
inline bool GiveTo(const std::string& Path, int Id) {
    return chown(Path.c_str(), static_cast<uid_t>(Id), static_cast<gid_t>(Id)) == 0;
}

inline bool RunsAsRoot() {
    return geteuid() == 0;
}

// A field of /proc/self/status in bytes ("VmPeak", "VmSize"); -1 when missing.
inline int64_t ProcessStatusBytes(const std::string& Field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(Field + ":", 0) == 0)
            return std::stoll(line.substr(Field.size() + 1)) * 1024;
    return -1;
}

inline bool SetLimit(int Resource, int64_t Value) {
    const rlimit limit{static_cast<rlim_t>(Value), static_cast<rlim_t>(Value)};
    return setrlimit(Resource, &limit) == 0;
}

// Runs Body in a forked child under Limits. Body must not rely on threads of the parent.
inline TChildResult RunInChild(const TChildLimits& Limits, const std::function<bool()>& Body) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(channel[0]);
        bool ready = true;
        if (Limits.FileSize >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            ready = SetLimit(RLIMIT_FSIZE, Limits.FileSize);
        }
        if (Limits.UserId >= 0)
            ready = ready && setgroups(0, nullptr) == 0 &&
                    setresgid(Limits.UserId, Limits.UserId, Limits.UserId) == 0 &&
                    setresuid(Limits.UserId, Limits.UserId, Limits.UserId) == 0;
        if (Limits.CpuSeconds >= 0) ready = ready && SetLimit(RLIMIT_CPU, Limits.CpuSeconds);
        const int64_t start = ProcessStatusBytes("VmSize");
        if (Limits.AddressSpaceGrowth >= 0)
            ready = ready && SetLimit(RLIMIT_AS, start + Limits.AddressSpaceGrowth);
        if (Limits.AddressSpace >= 0) ready = ready && SetLimit(RLIMIT_AS, Limits.AddressSpace);
        bool passed = false;
        if (ready) {
            try {
                passed = Body();
            } catch (...) {
                passed = false;
            }
        }
        const int64_t growth = ProcessStatusBytes("VmPeak") - start;
        (void)!write(channel[1], &growth, sizeof(growth));
        _exit(!ready ? 3 : passed ? 0 : 1);
    }
    close(channel[1]);
    TChildResult result;
    int64_t growth = -1;
    if (read(channel[0], &growth, sizeof(growth)) == static_cast<ssize_t>(sizeof(growth)))
        result.PeakGrowth = growth;
    close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.CpuMs = (int64_t{usage.ru_utime.tv_sec} + usage.ru_stime.tv_sec) * 1000 +
                   (int64_t{usage.ru_utime.tv_usec} + usage.ru_stime.tv_usec) / 1000;
    result.PeakResident = int64_t{usage.ru_maxrss} * 1024;
    result.Ended = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    result.Passed = result.Ended && WEXITSTATUS(status) == 0;
    return result;
}

// Body passed in a child whose address space could grow by 512 MiB, and the child grew by less
// than 64 MiB: what a file merely declares was refused before it was allocated.
inline ::testing::AssertionResult BoundedInChild(const std::function<bool()>& Body) {
    TChildLimits limits;
    limits.AddressSpaceGrowth = int64_t{512} << 20;
    const TChildResult result = RunInChild(limits, Body);
    if (!result.Ended) return ::testing::AssertionFailure() << "the child crashed or was stopped";
    if (!result.Passed) return ::testing::AssertionFailure() << "the child's checks failed";
    if (result.PeakGrowth < 0 || result.PeakGrowth >= (int64_t{64} << 20))
        return ::testing::AssertionFailure()
               << "the address space grew by " << result.PeakGrowth << " bytes";
    return ::testing::AssertionSuccess();
}

// The processor time, in seconds, past which a child that runs Loads loads of a hostile input
// one after another is stopped as hung: four times the time a load's own backstop allows at its
// floor in this build (the library's processor-time measure, LoadCpuBuildFactor times 2 s: 16 s
// under the sanitizers). A hang guard, not a bound: a load that reports its work stops itself by
// its counted allowance, or by that backstop, long before it; a legit load near its allowance of
// work (a white fax page of a gigapixel and its thumbnail, 2.7 s under the sanitizers on a quiet
// machine) took more than 10 s of processor time on a busy one, and a slow machine must not fail
// it. What the tables bound is counted: the storage (the address space) and the flag.
inline int64_t LoadHangGuardSeconds(int Loads = 1) {
    return int64_t{Loads} * 4 * 2 * LoadCpuBuildFactor();
}

// Body passed in a child whose address space could grow by 512 MiB, the most a load may take
// (what it holds beyond the storage its input pays for was refused before it was allocated), and
// which is stopped as hung past LoadHangGuardSeconds(Loads) of processor time. A child stopped by
// either limit, or that crashed, fails.
inline ::testing::AssertionResult WithinLoadBound(const std::function<bool()>& Body,
                                                  int Loads = 1) {
    TChildLimits limits;
    limits.AddressSpaceGrowth = int64_t{512} << 20;
    limits.CpuSeconds = LoadHangGuardSeconds(Loads);
    const TChildResult result = RunInChild(limits, Body);
    if (!result.Ended)
        return ::testing::AssertionFailure()
               << "the child was stopped by a limit or crashed, after " << result.CpuMs
               << " ms of processor time (stopped as hung at " << limits.CpuSeconds << " s)";
    if (!result.Passed)
        return ::testing::AssertionFailure()
               << "the child's checks failed, after " << result.CpuMs
               << " ms of processor time; the address space grew by " << result.PeakGrowth;
    return ::testing::AssertionSuccess() << "the address space grew by " << result.PeakGrowth
                                         << ", " << result.CpuMs << " ms of processor time";
}

// Runs each of Bodies in a forked child of its own, the children side by side: all are forked,
// from the calling thread, before any is waited for (a child forked while another thread holds
// an allocator's lock would wait for it for good). Per body: the child ended normally and the
// body returned true.
inline std::vector<bool> RunSideBySide(const std::vector<std::function<bool()>>& Bodies) {
    std::vector<pid_t> children;
    for (const auto& body : Bodies) {
        const pid_t pid = fork();
        if (pid == 0) {
            bool passed = false;
            try {
                passed = body();
            } catch (...) {
                passed = false;
            }
            _exit(passed ? 0 : 1);
        }
        children.push_back(pid);
    }
    std::vector<bool> passed;
    for (const pid_t pid : children) {
        int status = 0;
        passed.push_back(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0);
    }
    return passed;
}

// A second process that makes something and holds it (an open file, a lock) until it is killed or
// the object goes: Body runs in a forked child and calls Hold once it has made what it holds; Hold
// tells the parent and waits there until the object goes, then Body ends and the child with it.
class THeldChild {
public:
    explicit THeldChild(const std::function<void(const std::function<void()>& Hold)>& Body) {
        int ready[2], hold[2];
        if (pipe(ready) != 0) return;
        if (pipe(hold) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        FPid = fork();
        if (FPid == 0) {
            close(ready[0]);
            close(hold[1]);
            try {
                Body([&] {
                    if (write(ready[1], "h", 1) != 1) return;
                    char c;
                    while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
                    }
                });
            } catch (...) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        FHold = hold[1];
        char c = 0;
        FHolding = FPid > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~THeldChild() {
        if (FHold >= 0) close(FHold);
        if (FPid > 0) waitpid(FPid, nullptr, 0);
    }
    THeldChild(const THeldChild&) = delete;
    THeldChild& operator=(const THeldChild&) = delete;

    // The child reached Hold.
    bool Holding() const { return FHolding; }
    // Ends the child at once, as a crash or the system would: nothing of it runs any more.
    void Kill() {
        if (FPid <= 0) return;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    int FHold = -1;
    bool FHolding = false;
};

// A watch on the end of process Pid, taken when it is made (a pid reused afterwards is not
// watched): whether the process ends within a time.
class TProcessEndWatch {
public:
    explicit TProcessEndWatch(pid_t Pid)
        : FHandle(static_cast<int>(syscall(SYS_pidfd_open, Pid, 0))) {}
    ~TProcessEndWatch() {
        if (FHandle >= 0) close(FHandle);
    }
    TProcessEndWatch(const TProcessEndWatch&) = delete;
    TProcessEndWatch& operator=(const TProcessEndWatch&) = delete;

    // False when the process could not be watched (it had been reaped).
    bool Watching() const { return FHandle >= 0; }
    // True when the process has ended or ends within Milliseconds.
    bool EndsWithin(int Milliseconds) const {
        pollfd end{FHandle, POLLIN, 0};
        return FHandle >= 0 && poll(&end, 1, Milliseconds) == 1;
    }

private:
    int FHandle;
};
