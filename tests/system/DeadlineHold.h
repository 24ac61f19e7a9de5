// A load's deadline made to pass at a chosen point of its work, whatever else the machine is
// doing: the loading thread is held at its first work report after it has touched a given amount
// of fresh memory until the load's own deadline has passed, so that the report and every later
// look find the deadline gone. What the thread touches after that is counted by the kernel
// (ThreadWork.h), never by a clock. A watcher that waited for the deadline beside the load
// instead could find, on a busy machine, a load that had stopped and returned before the watcher
// ran, or could take its count long after the deadline.
#pragma once

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WinApi.h"
#include "tests/system/ThreadWork.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

struct TDeadlineRun {
    // The loading thread was held at a report past the trigger until its deadline had passed.
    bool Held = false;
    // The time limit of the try that was held (or of the last try).
    int64_t TimeLimitMs = 0;
    // The thread's fresh memory from the start to the point the deadline stands for, and from
    // there until the load returned; -1 when not held.
    int64_t TouchedBefore = -1;
    int64_t TouchedAfter = -1;
};

struct TDeadlineHold {
    pid_t Loader = 0;
    int64_t (*Count)() = nullptr;
    int64_t Start = 0;
    int64_t Trigger = 0;
    bool StepCountsAfter = false;
    // The thread's count at its last report before the trigger; -1 before its first.
    int64_t LastReport = -1;
    // The count the deadline stands for; -1 until held.
    int64_t At = -1;
    // The deadline of the load the reports came from; none before a report of a load with one.
    std::optional<std::chrono::steady_clock::time_point> Deadline;
};

inline std::atomic<TDeadlineHold*> DeadlineHold{nullptr};

inline void AtDeadlineHoldReport() {
    TDeadlineHold* h = DeadlineHold.load();
    if (h == nullptr || h->At >= 0 || CurrentThreadId() != h->Loader) return;
    const TLoadBudget* budget = CurrentLoadBudget();
    if (budget == nullptr || !budget->Deadline()) return;
    h->Deadline = budget->Deadline();
    const int64_t now = h->Count() - h->Start;
    if (now < h->Trigger) {
        h->LastReport = now;
        return;
    }
    // The budget looks at the clock after this call: once the clock has reached the deadline
    // here, the budget finds it passed.
    while (std::chrono::steady_clock::now() < *h->Deadline)
        std::this_thread::sleep_until(*h->Deadline);
    h->At = h->StepCountsAfter && h->LastReport >= 0 ? h->LastReport : now;
}

// Runs Load(TimeLimitMs) on this thread, which must start one load whose time limit is
// TimeLimitMs, and holds that load at its first report on this thread after Count (the fresh
// memory this thread touched, or the process's for a load whose work is spread over threads) has
// grown by TriggerBytes, until the load's deadline has passed. With StepCountsAfter the
// deadline stands for the report before that one, as if it had passed right after it: the work
// of a reader's step between two reports, the most it may run on, counts as after the deadline;
// else the held report itself, for work whose reports come between whole steps. A load that
// reached its deadline before the trigger (a machine slower than the limit allows) is run again
// with a limit four times as long, up to Tries runs in all.
inline TDeadlineRun RunHeldToTheDeadline(int64_t TriggerBytes, bool StepCountsAfter,
                                         const std::function<void(int64_t)>& Load,
                                         int64_t (*Count)() = OwnTouchedBytes,
                                         int64_t FirstTimeLimitMs = 500, int Tries = 4) {
    TurnOffLargePages();
    TDeadlineRun run;
    int64_t limit = FirstTimeLimitMs;
    for (int attempt = 0; attempt < Tries; ++attempt, limit *= 4) {
        // Memory freed before goes back to the system: the load's buffers are fresh memory.
        ReturnFreedMemory();
        TDeadlineHold h;
        h.Loader = CurrentThreadId();
        h.Trigger = TriggerBytes;
        h.StepCountsAfter = StepCountsAfter;
        h.Count = Count;
        h.Start = Count();
        DeadlineHold = &h;
        SetLoadWorkObserver(AtDeadlineHoldReport);
        Load(limit);
        SetLoadWorkObserver(nullptr);
        DeadlineHold = nullptr;
        const int64_t end = Count() - h.Start;
        run.TimeLimitMs = limit;
        if (h.At >= 0) {
            run.Held = true;
            run.TouchedBefore = h.At;
            run.TouchedAfter = end - h.At;
            return run;
        }
        // Not held, and not for want of time: a load that never reported past the trigger
        // before it ended, which another try would not change.
        if (!h.Deadline || std::chrono::steady_clock::now() < *h.Deadline) return run;
    }
    return run;
}
