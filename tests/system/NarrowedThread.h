// Runs part of a test on a thread of its own that may use only some of the processors, as under
// `taskset` or a narrowed affinity set by the program that started the process, and keeps
// processors busy from a second process, as a second build or suite beside the test does.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The first Count processors of Allowed (bit N for processor N).
inline uint64_t FirstProcessors(uint64_t Allowed, int32_t Count) {
    uint64_t mask = 0;
    for (int32_t n = 0; n < Count && Allowed != 0; ++n) {
        mask |= Allowed & (~Allowed + 1);
        Allowed &= Allowed - 1;
    }
    return mask;
}

// Calls Work on a new thread allowed to run on the processors of Mask only, and waits for it;
// false when the kernel refused the set (Work is not called then). Threads that Work starts
// inherit the set.
inline bool RunOnProcessors(uint64_t Mask, const std::function<void()>& Work) {
    bool narrowed = false;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int n = 0; n < 64; ++n)
            if (Mask & (uint64_t{1} << n)) CPU_SET(n, &set);
        narrowed = sched_setaffinity(0, sizeof set, &set) == 0;
        if (narrowed) Work();
    }).join();
    return narrowed;
}

// Forks a process that keeps the processors of Mask busy for its life (a spinning thread each,
// as a second build or suite beside the load does); its id, or -1.
inline pid_t StartBusyProcess(uint64_t Mask) {
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) setpgid(pid, pid);
        return pid;
    }
    setpgid(0, 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int n = 0; n < 64; ++n)
        if (Mask & (uint64_t{1} << n)) CPU_SET(n, &set);
    sched_setaffinity(0, sizeof set, &set);
    // One spinning process a processor: forked from this single thread, none shares a lock.
    for (int n = 1; n < __builtin_popcountll(Mask); ++n)
        if (fork() == 0) break;
    volatile uint64_t spin = 0;
    for (;;)
        spin = spin + 1;
}

inline void StopBusyProcess(pid_t Pid) {
    if (Pid <= 0) return;
    // The whole group of spinners.
    kill(-Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
}

inline uint64_t AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    uint64_t mask = 0;
    for (int n = 0; n < 64; ++n)
        if (CPU_ISSET(n, &set)) mask |= uint64_t{1} << n;
    return mask;
}
