// What a thread did after an event, read from outside it and counted by the kernel, not by a
// clock: the memory it touched for the first time. With large pages turned off for the process,
// each minor page fault of a thread is one page it wrote or read for the first time, so the count
// after an abort tells how many rows, frames or bands of a fresh picture the thread went on to
// fill, whatever else the machine is doing. Where a load's work is not fresh memory (a codec
// library's own buffers, a thread of its own), the processor time the process used after the
// event counts it instead; where it is reading its input, the bytes the thread read.
#pragma once

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Turns large pages off for this process, so that a fault is one small page.
inline void TurnOffLargePages() {
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

inline pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Bytes of memory first touched so far by what the stat file Path describes (its minor faults
// times the page size); -1 when the kernel does not tell.
inline int64_t TouchedBytesOf(const std::string& Path) {
    std::ifstream in(Path);
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name, in parentheses, may hold spaces: the fields counted from after it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt.
    for (int i = 0; i < 8 && fields >> field; ++i) {
    }
    if (field.empty()) return -1;
    return std::stoll(field) * sysconf(_SC_PAGESIZE);
}

// Bytes of memory the thread Tid of this process has touched for the first time so far; -1 when
// the kernel does not tell.
inline int64_t TouchedBytes(pid_t Tid) {
    return TouchedBytesOf("/proc/self/task/" + std::to_string(Tid) + "/stat");
}

// Bytes of memory all the threads of this process, ended ones too, have touched for the first
// time so far; -1 when the kernel does not tell.
inline int64_t ProcessTouchedBytes() {
    return TouchedBytesOf("/proc/self/stat");
}

// A count of the thread Tid's input and output (a field of its io file: rchar, wchar); -1 when the
// kernel does not tell.
inline int64_t ThreadIoCount(pid_t Tid, const std::string& Field) {
    std::ifstream in("/proc/self/task/" + std::to_string(Tid) + "/io");
    std::string key;
    int64_t value = 0;
    while (in >> key >> value)
        if (key == Field + ":") return value;
    return -1;
}

// Bytes the thread Tid of this process has read so far through the system's read calls (from
// files, the page cache included, pipes or sockets); -1 when the kernel does not tell.
inline int64_t BytesReadBy(pid_t Tid) {
    return ThreadIoCount(Tid, "rchar");
}

// Bytes the thread Tid of this process has written so far through the system's write calls (to
// files, memory files, pipes or sockets, sendfile and copy_file_range included); -1 when the
// kernel does not tell.
inline int64_t BytesWrittenBy(pid_t Tid) {
    return ThreadIoCount(Tid, "wchar");
}

struct TAbortedRun {
    // The thread's fresh memory when the event came, and what it touched after it until the
    // load returned.
    int64_t TouchedBefore = -1;
    int64_t TouchedAfter = -1;
    // The event came while the load ran.
    bool EventInside = false;
};

// Processor time, in microseconds, that the threads of this process have used so far: what a
// load did, whichever of the process's threads did it, and not the time its threads waited for a
// processor, so another program's work beside it changes it little.
inline int64_t ProcessCpuMicroseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return -1;
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// Processor time, in microseconds, that the calling thread has used so far.
inline int64_t ThreadCpuMicroseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return -1;
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// The handshake of an event at a load's work reports (the load budget's observer): the loading
// thread takes its own count at each report, and once that has grown by the trigger before the
// watcher acted, it waits until the watcher has called the event. So the event comes within the
// load however long the watcher waited for a processor on a busy machine, while a fast build
// runs the load to its end. The work since the loader's previous report then counts as after the
// event, as if the event had come right after that report: the most a reader may run on is its
// step between two reports, wherever the event comes.
struct TWorkHandshake {
    pid_t Loader = 0;
    int64_t (*LoaderCount)() = nullptr;
    int64_t Start = 0;
    int64_t Trigger = 0;
    // The loader's count at its last report before the trigger; -1 before its first.
    int64_t LastReport = -1;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Due = false, Fired = false;
};

inline std::atomic<TWorkHandshake*> WorkHandshake{nullptr};

inline void AtLoadWork() {
    TWorkHandshake* h = WorkHandshake.load();
    if (h == nullptr || CurrentThreadId() != h->Loader) return;
    const int64_t now = h->LoaderCount();
    std::unique_lock lock(h->Lock);
    if (h->Fired) return;
    if (now - h->Start < h->Trigger) {
        h->LastReport = now;
        return;
    }
    h->Due = true;
    h->Changed.notify_all();
    h->Changed.wait(lock, [h] { return h->Fired; });
}

// Runs Load on this thread while another thread watches Count, a count of work that only grows
// and that any thread may read: once it has grown by Trigger since the start, the watcher calls
// Event (setting an abort flag, say) and takes the count. Without a trigger (0) the watcher waits
// until Deadline instead, for a load's own deadline. The count is taken again when Load returns;
// the run's "touched" fields are then Count's growth before and after the event. With
// LoaderCount, the same count as the loading thread reads it itself, the loading thread also
// looks at it at its work reports (TWorkHandshake).
inline TAbortedRun RunWithEventCounting(const std::function<int64_t()>& Count, int64_t Trigger,
                                        const std::function<void()>& Event,
                                        const std::function<void()>& Load,
                                        std::chrono::steady_clock::time_point Deadline = {},
                                        int64_t (*LoaderCount)() = nullptr) {
    TWorkHandshake h;
    h.Loader = CurrentThreadId();
    h.LoaderCount = LoaderCount;
    h.Start = Count();
    h.Trigger = Trigger;
    const int64_t start = h.Start;
    std::atomic<bool> done{false};
    std::atomic<int64_t> atEvent{-1};
    std::thread watcher([&] {
        std::unique_lock lock(h.Lock);
        while (!done) {
            const bool due = h.Due || (Trigger > 0 ? Count() - start >= Trigger
                                                   : std::chrono::steady_clock::now() >= Deadline);
            if (due) {
                // The count right after the event: what the load does from then on is after the
                // event for sure. (Taken before it, the count would put on the load the work it
                // did while this thread waited for a processor between the two, which a loaded
                // machine decides.)
                if (Event) Event();
                int64_t at = Count();
                if (h.Due && h.LastReport >= 0) at = std::min(at, h.LastReport);
                atEvent = at;
                h.Fired = true;
                h.Changed.notify_all();
                return;
            }
            h.Changed.wait_for(lock, std::chrono::microseconds(200));
        }
    });
    if (LoaderCount != nullptr && Trigger > 0) {
        WorkHandshake = &h;
        SetLoadWorkObserver(AtLoadWork);
    }
    Load();
    SetLoadWorkObserver(nullptr);
    WorkHandshake = nullptr;
    const int64_t end = Count();
    done = true;
    watcher.join();
    TAbortedRun run;
    run.EventInside = atEvent >= 0;
    if (run.EventInside) {
        run.TouchedBefore = atEvent - start;
        run.TouchedAfter = end - atEvent;
    }
    return run;
}

// The fresh memory the calling thread has touched so far, as TouchedBytes counts it.
inline int64_t OwnTouchedBytes() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    return int64_t{usage.ru_minflt} * sysconf(_SC_PAGESIZE);
}

// The system time the calling thread has used so far, in nanoseconds, as the kernel counts it
// (where it charges the faults of the thread's fresh pages); -1 when the kernel does not tell.
inline int64_t OwnSystemNs() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    return int64_t{usage.ru_stime.tv_sec} * 1000000000 + int64_t{usage.ru_stime.tv_usec} * 1000;
}

// RunWithEventCounting over the fresh memory this thread touches: the event comes once it has
// touched TriggerBytes (or at Deadline without a trigger).
inline TAbortedRun RunWithEvent(int64_t TriggerBytes, const std::function<void()>& Event,
                                const std::function<void()>& Load,
                                std::chrono::steady_clock::time_point Deadline = {}) {
    TurnOffLargePages();
    // Memory freed before, which the C library's allocator would hand out again, goes back to
    // the system: the load's buffers are fresh memory whatever ran before it, as in a new
    // process (the sanitizers' allocator gives back large blocks by itself).
    ReturnFreedMemory();
    const pid_t loader = CurrentThreadId();
    return RunWithEventCounting([loader] { return TouchedBytes(loader); }, TriggerBytes, Event,
                                Load, Deadline, OwnTouchedBytes);
}

// A process whose parent is this process, and the processor time it has used so far.
struct TChildWork {
    pid_t Pid = 0;
    int64_t CpuMicroseconds = 0;
};

// The live child processes of this process (ended ones not yet waited for count too).
inline std::vector<TChildWork> ChildProcesses() {
    std::vector<TChildWork> children;
    const pid_t self = getpid();
    const int64_t tick = sysconf(_SC_CLK_TCK);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string text;
        if (!std::getline(file, text)) continue;
        // The fields after the command's name, which is in parentheses and may hold spaces:
        // state, parent, ... the user and system time are the 12th and 13th of them.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field && values.size() < 13)
            values.push_back(field);
        if (values.size() < 13 || std::stoll(values[1]) != self) continue;
        const int64_t ticks = std::stoll(values[11]) + std::stoll(values[12]);
        children.push_back({static_cast<pid_t>(std::stoll(name)), ticks * 1000000 / tick});
    }
    return children;
}

// Processor time, in microseconds, of this process's threads and of its live child processes.
// The process's own is taken last, so that it holds the walk over the processes it took.
inline int64_t ProcessAndChildrenCpuMicroseconds() {
    int64_t total = 0;
    for (const TChildWork& child : ChildProcesses())
        total += child.CpuMicroseconds;
    return total + ProcessCpuMicroseconds();
}

// Processor time, in microseconds, of this process's threads and of every child process it has
// waited for: a decode that ran in a worker process counts once the worker has been reaped.
inline int64_t ProcessAndReapedChildrenCpuMicroseconds() {
    rusage children{};
    if (getrusage(RUSAGE_CHILDREN, &children) != 0) return -1;
    const auto micro = [](const timeval& T) { return int64_t{T.tv_sec} * 1000000 + T.tv_usec; };
    return micro(children.ru_utime) + micro(children.ru_stime) + ProcessCpuMicroseconds();
}

// The live child processes of this process, read from its threads' own lists of children (ended
// ones not yet waited for count too): quicker than a walk over every process of a busy machine,
// which takes longer than a short-lived worker lives and touches fresh memory of this process, a
// file buffer a process, under the sanitizers.
inline std::vector<pid_t> ChildPids() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child = 0; children >> child;)
            pids.push_back(child);
    }
    return pids;
}

// Bytes of memory the child processes of this process have touched for the first time so far,
// live ones and those it has waited for: a worker's decode, counted whether or not the worker
// has ended (a worker inherits the setting of TurnOffLargePages).
inline int64_t ChildrenTouchedBytes() {
    int64_t touched = 0;
    for (const pid_t child : ChildPids())
        touched += std::max<int64_t>(TouchedBytesOf("/proc/" + std::to_string(child) + "/stat"), 0);
    rusage reaped{};
    if (getrusage(RUSAGE_CHILDREN, &reaped) != 0) return touched;
    return touched + int64_t{reaped.ru_minflt} * sysconf(_SC_PAGESIZE);
}

// Ends the process Pid at once, as a user's kill -9 does.
inline bool KillProcess(pid_t Pid) {
    return kill(Pid, SIGKILL) == 0;
}
