// The library's thread pool: workers started on first need, one fewer than the threads asked
// for (the calling thread takes bands too), stopped when the program ends.
#include "imaging/core/VLThreadPool.h"

#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

int32_t VLThreadCount = 0;

namespace {

thread_local bool InsideBand = false;

// A call opens its bands to the first Helpers workers and takes bands itself; when it has run
// out of bands it closes the call and waits only for the workers that joined. A worker woken
// late (the machine busy, or the bands few) finds the call closed and sleeps on, so a call never
// waits for a thread that has no band, and workers beyond the count asked for never join.
class TBandPool {
public:
    ~TBandPool() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        for (std::thread& t : FThreads)
            t.join();
    }

    // False when another call holds the pool.
    bool TryRun(int32_t Bands, int32_t Threads, const std::function<void(int32_t)>& Band) {
        std::unique_lock<std::mutex> call(FCall, std::try_to_lock);
        if (!call.owns_lock()) return false;
        Grow(Threads - 1);
        {
            std::lock_guard<std::mutex> lock(FLock);
            FBand = &Band;
            FBands = Bands;
            FNext = 0;
            FHelpers = Threads - 1;
            FAllowed = GetThreadProcessors();
            FClaimed = 0;
            ClaimProcessor(GetCurrentProcessorNumber(), FClaimed, FAllowed);
            FOpen = true;
            FError = nullptr;
            ++FGeneration;
        }
        FWake.notify_all();
        TakeBands();
        std::unique_lock<std::mutex> lock(FLock);
        FOpen = false;
        FDone.wait(lock, [this] { return FRunning == 0; });
        FBand = nullptr;
        if (FError) std::rethrow_exception(FError);
        return true;
    }

private:
    // New workers wait for the next call's bands.
    void Grow(int32_t Workers) {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto i = static_cast<int32_t>(FThreads.size()); i < Workers; ++i)
            FThreads.emplace_back([this, i, seen = FGeneration] { Serve(i, seen); });
    }

    void Serve(int32_t Index, uint64_t Seen) {
        InsideBand = true;
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || (FGeneration != Seen && Index < FHelpers); });
            if (FStop) return;
            Seen = FGeneration;
            if (!FOpen) continue;
            ++FRunning;
            const int32_t move = ClaimProcessor(GetCurrentProcessorNumber(), FClaimed, FAllowed);
            lock.unlock();
            if (move >= 0) MoveToProcessor(move);
            TakeBands();
            lock.lock();
            if (--FRunning == 0 && !FOpen) FDone.notify_all();
        }
    }

    void TakeBands() {
        const bool outer = InsideBand;
        InsideBand = true;
        for (int32_t i = FNext++; i < FBands; i = FNext++) {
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
    std::condition_variable FWake;
    std::condition_variable FDone;
    std::vector<std::thread> FThreads;
    const std::function<void(int32_t)>* FBand = nullptr;
    int32_t FBands = 0;
    std::atomic<int32_t> FNext{0};
    // Workers 0 .. FHelpers - 1 may join the current call while it is open; FRunning have.
    int32_t FHelpers = 0;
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
