// Catching a worker process at its start: a load (or any run that starts a worker) on a thread
// whose start of a child is slowed, and a SIGSTOP sent to the child as soon as it exists, most
// often before it runs the worker program.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The child processes that thread Tid of this process has started and not reaped.
inline std::vector<pid_t> ChildrenOfThread(pid_t Tid) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/self/task/" + std::to_string(Tid) + "/children");
    for (pid_t pid = 0; list >> pid;)
        children.push_back(pid);
    return children;
}

// The state letter of process Pid ('T' stopped); 0 when there is no such process.
inline char StateOfProcess(pid_t Pid) {
    std::string text;
    std::getline(std::ifstream("/proc/" + std::to_string(Pid) + "/stat"), text);
    const size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? 0 : text[end + 2];
}

// Whether process Pid runs this program still: a child that becomes a worker does until it runs
// the worker program.
inline bool RunsThisProgram(pid_t Pid) {
    std::error_code failed;
    const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", failed);
    const std::filesystem::path its =
        std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/exe", failed);
    return !failed && its == own;
}

struct TCaughtStart {
    // The worker stopped; 0 when none was seen before the run returned.
    pid_t Worker = 0;
    // The stop caught it before it ran the worker program.
    bool BeforeItsProgram = false;
    // The run returned within the looks this thread allows it after the stop.
    bool Returned = false;
};

// Calls Run on a thread of its own whose start of a child is slowed: the thread is niced to 19
// and pinned to one processor beside two threads that spin there, which the child takes from it.
// This thread, on the other processors, looks at that thread's children without a pause and
// stops (SIGSTOP) the first it sees, which goes on at once at its usual priority on any
// processor: a stop sent is taken at its next step whatever its priority, and a worker killed
// later ends without waiting for the pinned processor, which a busy machine may give a niced
// process for a few milliseconds a second. Once the stop has taken, the spinning ends, the thread
// runs again where and as any other (where this process may raise its priority back), and
// Then(worker, whether the stop caught it before its program) runs. Then this thread waits for Run
// to return within WaitLooks looks of 10 ms; past them it kills the worker, so that a run held by
// it ends.
inline TCaughtStart CatchAtStart(const std::function<void()>& Run,
                                 const std::function<void(pid_t, bool)>& Then, int32_t WaitLooks) {
    cpu_set_t allowed, others;
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int32_t first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed))
        ++first;
    others = allowed;
    CPU_CLR(first, &others);
    if (CPU_COUNT(&others) > 0) sched_setaffinity(0, sizeof(others), &others);
    TCaughtStart caught;
    std::atomic<pid_t> caller{0};
    std::atomic<bool> spinning{true}, returned{false};
    std::thread run([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        sched_setaffinity(0, sizeof(one), &one);
        std::vector<std::thread> busy;
        for (int32_t i = 0; i < 2; ++i)
            busy.emplace_back([&] {
                while (spinning.load(std::memory_order_relaxed)) {
                }
            });
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        caller = gettid();
        Run();
        returned = true;
        spinning = false;
        for (std::thread& thread : busy)
            thread.join();
    });
    while (caller == 0) {
    }
    while (caught.Worker == 0 && !returned)
        for (const pid_t worker : ChildrenOfThread(caller))
            if (kill(worker, SIGSTOP) == 0) caught.Worker = worker;
    if (caught.Worker != 0) {
        sched_setaffinity(caught.Worker, sizeof(allowed), &allowed);
        setpriority(PRIO_PROCESS, static_cast<id_t>(caught.Worker), 0);
        // A give-up of a minute: the stop is taken once the worker runs.
        for (int32_t look = 0; look < 60000; ++look) {
            const char state = StateOfProcess(caught.Worker);
            if (state == 'T' || state == 'Z' || state == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        caught.BeforeItsProgram = RunsThisProgram(caught.Worker);
        spinning = false;
        // The start is caught: the run goes on at its usual priority on any processor, so that
        // a machine busy on the pinned processor does not hold it past its looks.
        sched_setaffinity(caller, sizeof(allowed), &allowed);
        setpriority(PRIO_PROCESS, static_cast<id_t>(caller.load()), 0);
        Then(caught.Worker, caught.BeforeItsProgram);
        for (int32_t look = 0; look < WaitLooks && !returned; ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    caught.Returned = returned;
    if (!returned) kill(caught.Worker, SIGKILL);
    run.join();
    sched_setaffinity(0, sizeof(allowed), &allowed);
    return caught;
}
