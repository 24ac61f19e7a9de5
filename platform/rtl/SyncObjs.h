// Critical section: a lock the owning thread may enter more than once; an auto-reset event.
#pragma once

#include "platform/rtl/System.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TCriticalSection : public TObject {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }

private:
    std::recursive_mutex FMutex;
};

// Holds a critical section for the lifetime of a scope.
class TCriticalSectionLock {
public:
    explicit TCriticalSectionLock(TCriticalSection& Section) : FSection(Section) {
        FSection.Enter();
    }
    ~TCriticalSectionLock() { FSection.Leave(); }
    TCriticalSectionLock(const TCriticalSectionLock&) = delete;
    TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

private:
    TCriticalSection& FSection;
};

enum TWaitResult { wrSignaled, wrTimeout };

// An auto-reset event: SetEvent releases one waiter (or the next one to wait) and clears
// itself as that waiter wakes. WaitFor takes a timeout in milliseconds; INFINITE waits forever.
class TEvent : public TObject {
public:
    static constexpr uint32_t INFINITE = 0xFFFFFFFFu;

    void SetEvent() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FSignaled = true;
        }
        FChanged.notify_one();
    }
    void ResetEvent() {
        std::lock_guard<std::mutex> lock(FMutex);
        FSignaled = false;
    }
    TWaitResult WaitFor(uint32_t TimeoutMs) {
        std::unique_lock<std::mutex> lock(FMutex);
        const auto signaled = [this] { return FSignaled; };
        if (TimeoutMs == INFINITE)
            FChanged.wait(lock, signaled);
        else if (!FChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), signaled))
            return wrTimeout;
        FSignaled = false;
        return wrSignaled;
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FSignaled = false;
};
