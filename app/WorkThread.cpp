// A command's work on a thread of its own.
#include "app/WorkThread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// A work running on a thread of its own.
struct TWorkRun {
    // Ended is read and written only under Lock; EndSignal wakes the waiting caller when it turns
    // true.
    std::thread Worker;
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable EndSignal;
    bool Ended = false;

    void Join() {
        if (Worker.joinable()) Worker.join();
    }
};

// The work under way on the main thread, if any.
TWorkRun* RunningWork = nullptr;

} // namespace

bool RunWorkOnThread(const std::function<void(const std::atomic<bool>& Stop)>& Work,
                     const TWorkWaitEvent& WhileWorking) {
    TWorkRun run;
    struct TRestore {
        // Remembers the work under way before this one and puts it back on every exit. Because
        // restore is declared after run, it is destroyed first, so StopWorkUnderWay never reaches
        // a run that is already gone.
        TWorkRun* Before = RunningWork;
        ~TRestore() { RunningWork = Before; }
    } restore;
    std::exception_ptr raised;
    // Every raise is caught on the worker so that it can be raised again on the calling thread.
    // Ended is set under the lock only after Work has returned.
    run.Worker = std::thread([&] {
        try {
            Work(run.Stop);
        } catch (...) {
            raised = std::current_exception();
        }
        const std::lock_guard lock(run.Lock);
        run.Ended = true;
        run.EndSignal.notify_all();
    });
    RunningWork = &run;
    try {
        auto round = std::chrono::milliseconds(100);
        for (;;) {
            {
                std::unique_lock lock(run.Lock);
                // The first wait is 100 ms and later ones are 20 ms, so work that ends quickly
                // never runs WhileWorking.
                run.EndSignal.wait_for(lock, round, [&] { return run.Ended; });
                if (run.Ended) break;
            }
            round = std::chrono::milliseconds(20);
            if (WhileWorking()) run.Stop = true;
        }
    } catch (...) {
        // If WhileWorking raises, the worker is stopped and joined before the raise passes on,
        // since a std::thread destroyed while still joinable terminates the program.
        run.Stop = true;
        run.Join();
        throw;
    }
    run.Join();
    if (raised) std::rethrow_exception(raised);
    // Stop is returned rather than WhileWorking's answer, so a stop from StopWorkUnderWay also
    // counts.
    return run.Stop;
}

void StopWorkUnderWay() {
    if (RunningWork == nullptr) return;
    RunningWork->Stop = true;
    // After this join, the caller's own Join finds the thread no longer joinable and does nothing.
    RunningWork->Join();
}
