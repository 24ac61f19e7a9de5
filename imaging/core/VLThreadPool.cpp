// The library's thread pool: workers started on first need, at most one fewer than the threads
// asked for (the calling thread takes bands too), stopped when the program ends.
#include "imaging/core/VLThreadPool.h"

#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

int32_t VLThreadCount = 0;

namespace {

thread_local bool InsideBand = false;

// The work a helper must find for a call to wake it: a wake-up costs tens of microseconds on an
// idle machine, and on a busy one a helper that loses its processor in the middle of a band
// holds the whole call until the scheduler gives it a turn again, milliseconds later.
constexpr double HelperWorkMs = 2.0;

// Helpers worth waking for BandsLeft bands of about BandMs each, at most Most: each of them and
// the calling thread get at least HelperWorkMs of work.
int32_t HelpersFor(double BandMs, int32_t BandsLeft, int32_t Most) {
    const double work = BandMs * BandsLeft;
    const double helpers = std::floor(work / HelperWorkMs) - 1;
    return static_cast<int32_t>(std::clamp<double>(helpers, 0, std::min(Most, BandsLeft)));
}

// A call runs its first band on the calling thread alone and times it; from that it wakes as
// many workers as the rest of its bands can keep busy (none for a short call), and takes bands
// itself too. When it has run out of bands it closes the call and waits only for the workers
// that joined. A worker woken late (the machine busy) finds the call closed and sleeps on, so a
// call never waits for a thread that has no band; workers not called are not woken at all.
class TBandPool {
public:
    ~TBandPool() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        for (const std::unique_ptr<TWorker>& w : FWorkers)
            w->Wake.notify_one();
        for (const std::unique_ptr<TWorker>& w : FWorkers)
            w->Thread.join();
    }

    // False when another call holds the pool.
    bool TryRun(int32_t Bands, int32_t Threads, const std::function<void(int32_t)>& Band) {
        std::unique_lock<std::mutex> call(FCall, std::try_to_lock);
        if (!call.owns_lock()) return false;
        {
            std::lock_guard<std::mutex> lock(FLock);
            FBand = &Band;
            FBands = Bands;
            FNext = 0;
            FOpen = true;
            FError = nullptr;
            ++FGeneration;
        }
        const auto start = std::chrono::steady_clock::now();
        TakeBands(1);
        const std::chrono::duration<double, std::milli> first =
            std::chrono::steady_clock::now() - start;
        const int32_t helpers = HelpersFor(first.count(), Bands - FNext.load(), Threads - 1);
        if (helpers > 0) CallHelpers(helpers);
        TakeBands(Bands);
        std::unique_lock<std::mutex> lock(FLock);
        FOpen = false;
        FDone.wait(lock, [this] { return FRunning == 0; });
        FBand = nullptr;
        if (FError) std::rethrow_exception(FError);
        return true;
    }

private:
    struct TWorker {
        std::condition_variable Wake;
        // The call the worker was last asked to join.
        uint64_t Called = 0;
        std::thread Thread;
    };

    // Starts the workers missing and wakes the first Helpers of them for the open call.
    void CallHelpers(int32_t Helpers) {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto i = static_cast<int32_t>(FWorkers.size()); i < Helpers; ++i) {
            FWorkers.push_back(std::make_unique<TWorker>());
            TWorker& w = *FWorkers.back();
            w.Thread = std::thread([this, &w] { Serve(w); });
        }
        FAllowed = GetThreadProcessors();
        FClaimed = 0;
        ClaimProcessor(GetCurrentProcessorNumber(), FClaimed, FAllowed);
        for (int32_t i = 0; i < Helpers; ++i) {
            FWorkers[i]->Called = FGeneration;
            FWorkers[i]->Wake.notify_one();
        }
    }

    void Serve(TWorker& W) {
        InsideBand = true;
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            W.Wake.wait(lock, [&] { return FStop || W.Called != seen; });
            if (FStop) return;
            seen = W.Called;
            if (!FOpen || seen != FGeneration) continue;
            ++FRunning;
            const int32_t move = ClaimProcessor(GetCurrentProcessorNumber(), FClaimed, FAllowed);
            lock.unlock();
            if (move >= 0) MoveToProcessor(move);
            TakeBands(FBands);
            lock.lock();
            if (--FRunning == 0 && !FOpen) FDone.notify_all();
        }
    }

    // Runs bands while there are any, at most Most of them.
    void TakeBands(int32_t Most) {
        const bool outer = InsideBand;
        InsideBand = true;
        for (int32_t taken = 0; taken < Most; ++taken) {
            const int32_t i = FNext++;
            if (i >= FBands) break;
            try {
                (*FBand)(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(FLock);
                if (!FError) FError = std::current_exception();
            }
        }
        InsideBand = outer;
    }

    std::mutex FCall;
    std::mutex FLock;
    std::condition_variable FDone;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    const std::function<void(int32_t)>* FBand = nullptr;
    int32_t FBands = 0;
    std::atomic<int32_t> FNext{0};
    // The workers that have joined the current call and not left it.
    int32_t FRunning = 0;
    bool FOpen = false;
    uint64_t FGeneration = 0;
    bool FStop = false;
    std::exception_ptr FError;
    // The processors the call's threads may use and those its threads have claimed.
    uint64_t FAllowed = 0;
    uint64_t FClaimed = 0;
};

int32_t ThreadsWanted() {
    if (VLThreadCount > 0) return VLThreadCount;
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

int32_t ClaimProcessor(int32_t Current, uint64_t& Claimed, uint64_t Allowed) {
    if (Current < 0 || Current >= 64) return -1;
    const uint64_t bit = uint64_t{1} << Current;
    const bool taken = (Claimed & bit) != 0;
    Claimed |= bit;
    const uint64_t free = Allowed & ~Claimed;
    if (!taken || free == 0) return -1;
    Claimed |= free & (~free + 1);
    return std::countr_zero(free);
}

void RunInBands(int32_t Count, int32_t MinBand, const std::function<void(int32_t, int32_t)>& Work) {
    if (Count <= 0) return;
    MinBand = std::max(MinBand, 1);
    const int32_t threads = ThreadsWanted();
    const auto bands = static_cast<int32_t>(
        std::min<int64_t>(threads, (int64_t{Count} + MinBand - 1) / MinBand));
    if (bands <= 1 || InsideBand) return Work(0, Count);
    // Several bands per thread even out uneven rows; a band is at least MinBand long.
    const auto pieces = static_cast<int32_t>(
        std::min<int64_t>(int64_t{bands} * 4, (int64_t{Count} + MinBand - 1) / MinBand));
    const auto size =
        static_cast<int32_t>(std::max<int64_t>(MinBand, (int64_t{Count} + pieces - 1) / pieces));
    const std::function<void(int32_t)> band = [&](int32_t I) {
        const int32_t first = I * size;
        Work(first, std::min(Count, first + size));
    };
    static TBandPool pool;
    const int32_t used = static_cast<int32_t>((int64_t{Count} + size - 1) / size);
    if (!pool.TryRun(used, bands, band)) Work(0, Count);
}
