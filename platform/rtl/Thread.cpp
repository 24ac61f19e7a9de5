// Worker threads and the hand-over of calls to the main thread.
#include "platform/rtl/Thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// The static initialiser runs in the thread that starts the program.
const std::thread::id MainThread = std::this_thread::get_id();

struct TSyncRequest {
    TThreadMethod Method;
    bool Waiting = false; // Synchronize: the caller sleeps until Done
    bool Done = false;
    std::exception_ptr Error;
};

struct TSyncQueue {
    std::mutex Lock;
    std::condition_variable Posted; // a request was added
    std::condition_variable Ran;    // a waiting request was run
    std::deque<std::shared_ptr<TSyncRequest>> Requests;
    std::atomic<TWakeMainThread> Wake{nullptr};
};

TSyncQueue& SyncQueue() {
    static TSyncQueue queue;
    return queue;
}

void HandOver(const std::shared_ptr<TSyncRequest>& Request) {
    TSyncQueue& queue = SyncQueue();
    {
        std::lock_guard guard(queue.Lock);
        queue.Requests.push_back(Request);
    }
    queue.Posted.notify_all();
    if (TWakeMainThread wake = queue.Wake.load()) wake();
}

// Marks a thread finished under the queue's lock and wakes the main thread, which may be waiting
// for that end in WaitFor (it checks the flag under the same lock, so the wake is never lost).
void MarkFinished(std::atomic<bool>& Finished) {
    TSyncQueue& queue = SyncQueue();
    {
        std::lock_guard guard(queue.Lock);
        Finished = true;
    }
    queue.Posted.notify_all();
}

// The main thread's wait for a thread's end: it sleeps until the thread ends or a call is handed
// over, and runs the calls, so a thread synchronising on its way out is served.
void ServeUntilFinished(const std::atomic<bool>& Finished) {
    TSyncQueue& queue = SyncQueue();
    for (;;) {
        {
            std::unique_lock guard(queue.Lock);
            queue.Posted.wait(guard, [&] { return Finished || !queue.Requests.empty(); });
            if (Finished) return;
        }
        CheckSynchronize();
    }
}

} // namespace

std::thread::id MainThreadID() {
    return MainThread;
}

bool IsMainThread() {
    return std::this_thread::get_id() == MainThread;
}

void SetWakeMainThread(TWakeMainThread Wake) {
    SyncQueue().Wake = Wake;
}

bool CheckSynchronize(int32_t TimeoutMs) {
    if (!IsMainThread()) throw EThread(u"CheckSynchronize called from a worker thread");
    TSyncQueue& queue = SyncQueue();
    size_t count = 0;
    {
        std::unique_lock guard(queue.Lock);
        if (queue.Requests.empty() && TimeoutMs > 0)
            queue.Posted.wait_for(guard, std::chrono::milliseconds(TimeoutMs),
                                  [&] { return !queue.Requests.empty(); });
        count = queue.Requests.size();
    }
    // The calls waiting now, each taken off the queue only when its turn comes: a call that
    // serves the queue itself while it runs (waiting for other threads' calls from inside an
    // event handler) finds the calls behind it still there.
    bool ran = false;
    for (; count > 0; --count) {
        std::shared_ptr<TSyncRequest> request;
        {
            std::lock_guard guard(queue.Lock);
            if (queue.Requests.empty()) break;
            request = std::move(queue.Requests.front());
            queue.Requests.pop_front();
        }
        try {
            request->Method();
        } catch (...) {
            // A queued call has no caller to receive its exception; a waiting one gets it.
            request->Error = std::current_exception();
        }
        if (request->Waiting) {
            {
                std::lock_guard guard(queue.Lock);
                request->Done = true;
            }
            queue.Ran.notify_all();
        }
        ran = true;
    }
    return ran;
}

TThread::TThread() = default;

TThread::~TThread() {
    if (FThread.joinable()) {
        Terminate();
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach(); // freeing itself at the end of Run
        else
            WaitFor();
    }
}

void TThread::Start() {
    if (FStarted) throw EThread(u"Cannot call Start on a running or terminated thread");
    FStarted = true;
    FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
    FThreadID = std::this_thread::get_id();
    try {
        Execute();
    } catch (const Exception& e) {
        FFatalException = e.Message();
    } catch (const std::exception& e) {
        FFatalException = StrFromUtf8(e.what());
    }
    try {
        DoTerminate();
    } catch (...) {
        // OnTerminate's exception stays in the main thread's handler; nothing to report here.
    }
    const bool freeSelf = FreeOnTerminate;
    MarkFinished(FFinished);
    if (freeSelf) delete this;
}

void TThread::DoTerminate() {
    if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

int32_t TThread::WaitFor() {
    if (FThread.get_id() == std::this_thread::get_id())
        throw EThread(u"Thread cannot wait for itself");
    if (!FThread.joinable()) return ReturnValue;
    // The main thread keeps serving Synchronize while it waits, or the two would block each
    // other when the thread synchronises on its way out.
    if (IsMainThread()) ServeUntilFinished(FFinished);
    FThread.join();
    return ReturnValue;
}

void TThread::Synchronize(const TThreadMethod& Method) {
    if (IsMainThread()) {
        Method();
        return;
    }
    auto request = std::make_shared<TSyncRequest>();
    request->Method = Method;
    request->Waiting = true;
    HandOver(request);
    TSyncQueue& queue = SyncQueue();
    {
        std::unique_lock guard(queue.Lock);
        queue.Ran.wait(guard, [&] { return request->Done; });
    }
    if (request->Error) std::rethrow_exception(request->Error);
}

void TThread::Queue(const TThreadMethod& Method) {
    if (IsMainThread()) {
        Method();
        return;
    }
    auto request = std::make_shared<TSyncRequest>();
    request->Method = Method;
    HandOver(request);
}
