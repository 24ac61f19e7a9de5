// The library's thread pool: workers started on first need, at most one fewer than the threads
// asked for (the calling thread takes bands too), stopped when the program ends.
#include "imaging/core/VLThreadPool.h"

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

int32_t VLThreadCount = 0;
double (*VLBandClock)() = GetThreadCpuMs;

namespace {

thread_local bool InsideBand = false;

// The work a helper must find for a call to wake it: a wake-up costs tens of microseconds.
constexpr double HelperWorkMs = 0.25;

// When every processor is busy the calling thread keeps the last band of a call for itself, and
// the one before it too when bands are shorter than ShortBandMs (a helper's band on a cold cache
// or uneven rows may take twice as long): the bands helpers started before them end while it
// runs them, whereas a caller that ran out of bands sleeps until they end and then waits for a
// scheduler's turn, milliseconds.
constexpr double ShortBandMs = 0.5;
int32_t BusyCallerBands(double BandMs) {
    return BandMs < ShortBandMs ? 2 : 1;
}

// Helpers worth waking for BandsLeft bands of about BandMs each, at most Most: each of them and
// the calling thread get at least HelperWorkMs of work.
int32_t HelpersFor(double BandMs, int32_t BandsLeft, int32_t Most) {
    const double work = BandMs * BandsLeft;
    const double helpers = std::floor(work / HelperWorkMs) - 1;
    return static_cast<int32_t>(std::clamp<double>(helpers, 0, std::min(Most, BandsLeft)));
}

// Every processor the calling thread may use has a thread running or waiting on it.
bool AllProcessorsBusy(uint64_t Allowed) {
    const int32_t runnable = GetRunnableThreads();
    return runnable < 0 || runnable >= std::popcount(Allowed);
}

// One call's bands, claimed one at a time by the calling thread and the workers it woke, so
// that the caller runs every band no worker has started; workers take only the first
// HelperBands. A worker woken late finds every band claimed and starts none; the call's record
// lives on while such a worker holds it.
struct TCall {
    TCall(const std::function<void(int32_t, int32_t)>& Band, int32_t Bands)
        : Band(Band), Bands(Bands), HelperBands(Bands), Load(CurrentLoadBudget()) {}

    // Runs bands First .. Last - 1 as one.
    const std::function<void(int32_t, int32_t)>& Band;
    const int32_t Bands;
    std::atomic<int32_t> Next{0};
    int32_t HelperBands;
    std::atomic<int32_t> Finished{0};
    // The calling thread's load, if any: each worker's band charges it with the processor time it
    // took as it ends, so that the load's time backstop sees all its work, not only what ran on
    // the loading thread, while the call still runs.
    TLoadBudget* const Load;
    std::exception_ptr Error;
    // The processors the call's threads may move to and those its threads have claimed.
    uint64_t Allowed = 0;
    uint64_t Claimed = 0;
};

// A call runs its first band on the calling thread alone and times it; from that it wakes as
// many workers as the rest of its bands can keep busy, and takes bands itself too. When no band
// is left to claim it waits only for the bands that workers have started: a worker that has not
// yet been given a processor holds nothing up. A call too short for any helper runs the rest of
// its bands as one.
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

    // False when another call holds the pool, or in a process forked from the one the pool
    // started in: its workers are not there, and the pool's locks are as the fork found them,
    // perhaps held by a worker of the parent for good.
    bool TryRun(int32_t Bands, int32_t Threads, const std::function<void(int32_t, int32_t)>& Band) {
        if (GetCurrentProcessId() != FProcess) return false;
        std::unique_lock<std::mutex> call(FCall, std::try_to_lock);
        if (!call.owns_lock()) return false;
        const auto current = std::make_shared<TCall>(Band, Bands);
        // Timed in processor time: a first band that waited for a processor is no longer.
        const double start = VLBandClock();
        TakeBands(*current, 1);
        const double first = VLBandClock() - start;
        const int32_t left = Bands - current->Next;
        int32_t helpers = HelpersFor(first, left, Threads - 1);
        if (helpers > 0) {
            // Where the helpers may run. A helper woken where another thread of the call runs
            // moves also when every processor is busy: there it would take turns with the
            // caller or a helper, elsewhere it takes turns with another process.
            const uint64_t allowed = GetThreadProcessors();
            if (AllProcessorsBusy(allowed)) {
                current->HelperBands = Bands - BusyCallerBands(first);
                helpers = std::min(helpers, current->HelperBands - current->Next);
            }
            if (helpers > 0) CallHelpers(current, helpers, allowed);
        }
        if (helpers > 0)
            TakeBands(*current, Bands);
        else
            RunBands(*current, current->Next.exchange(Bands), Bands);
        if (current->Finished != Bands) {
            std::unique_lock<std::mutex> lock(FLock);
            FDone.wait(lock, [&] { return current->Finished == Bands; });
        }
        if (current->Error) std::rethrow_exception(current->Error);
        return true;
    }

private:
    struct TWorker {
        std::condition_variable Wake;
        // The call the worker is asked to join, until it takes it.
        std::shared_ptr<TCall> Call;
        std::thread Thread;
    };

    // Starts the workers missing and wakes the first Helpers of them for Call; they may move to
    // the processors of Allowed that no thread of the call has.
    void CallHelpers(const std::shared_ptr<TCall>& Call, int32_t Helpers, uint64_t Allowed) {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto i = static_cast<int32_t>(FWorkers.size()); i < Helpers; ++i) {
            FWorkers.push_back(std::make_unique<TWorker>());
            TWorker& w = *FWorkers.back();
            w.Thread = std::thread([this, &w] { Serve(w); });
        }
        Call->Allowed = Allowed;
        ClaimProcessor(GetCurrentProcessorNumber(), Call->Claimed, Call->Allowed);
        for (int32_t i = 0; i < Helpers; ++i) {
            FWorkers[i]->Call = Call;
            FWorkers[i]->Wake.notify_one();
        }
    }

    void Serve(TWorker& W) {
        InsideBand = true;
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            W.Wake.wait(lock, [&] { return FStop || W.Call; });
            if (FStop) return;
            const std::shared_ptr<TCall> call = std::move(W.Call);
            if (call->Next >= call->Bands) continue;
            const int32_t move =
                ClaimProcessor(GetCurrentProcessorNumber(), call->Claimed, call->Allowed);
            lock.unlock();
            if (move >= 0) MoveToProcessor(move);
            HelpWith(*call);
            lock.lock();
        }
    }

    // Claims bands of Call one at a time and runs them while there are any a worker may take,
    // reading the worker's processor clock once before them and once after each.
    void HelpWith(TCall& Call) {
        double clock = GetThreadCpuMs();
        for (int32_t i = Call.Next; i < Call.HelperBands;) {
            if (Call.Next.compare_exchange_weak(i, i + 1)) {
                RunBands(Call, i, i + 1, &clock);
                i = Call.Next;
            }
        }
    }

    // Claims bands of Call one at a time and runs them while there are any, at most Most.
    void TakeBands(TCall& Call, int32_t Most) {
        for (int32_t taken = 0; taken < Most; ++taken) {
            const int32_t i = Call.Next++;
            if (i >= Call.Bands) break;
            RunBands(Call, i, i + 1);
        }
    }

    // Runs the claimed bands First .. Last - 1 of Call (none when First >= Last); the thread that
    // finishes the call's last band wakes the caller. A worker gives its processor clock's reading
    // before the bands (WorkerClock, in milliseconds), and the time they took is charged to the
    // caller's load before they count as finished. The calling thread looks at its load's budget
    // after its bands: a load whose time has run out, its workers' bands counted, has its flag
    // set there, which the bands still running look at.
    void RunBands(TCall& Call, int32_t First, int32_t Last, double* WorkerClock = nullptr) {
        if (First >= Last) return;
        const bool outer = InsideBand;
        InsideBand = true;
        try {
            Call.Band(First, Last);
        } catch (...) {
            std::lock_guard<std::mutex> lock(FLock);
            if (!Call.Error) Call.Error = std::current_exception();
        }
        if (WorkerClock == nullptr) {
            LoadAborting();
        } else if (Call.Load != nullptr) {
            const double now = GetThreadCpuMs();
            Call.Load->ChargeExternalCpu(static_cast<int64_t>((now - *WorkerClock) * 1e6));
            *WorkerClock = now;
        }
        InsideBand = outer;
        if ((Call.Finished += Last - First) == Call.Bands) {
            std::lock_guard<std::mutex> lock(FLock);
            FDone.notify_all();
        }
    }

public:
    // The process whose threads the workers are.
    const uint32_t FProcess = GetCurrentProcessId();

private:
    std::mutex FCall;
    std::mutex FLock;
    std::condition_variable FDone;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    bool FStop = false;
};

// The pool, ended at the program's end by the process it started in alone: a child forked from
// it that ends by exit() has none of its workers, and their locks and the conditions they waited
// on are as the fork found them (destroying a condition a thread of the parent waited on waits
// for good). The child's pool stays as it was, reachable, until the process is gone.
struct TPoolHolder {
    TBandPool* const Pool = new TBandPool;
    TPoolHolder() = default;
    TPoolHolder(const TPoolHolder&) = delete;
    TPoolHolder& operator=(const TPoolHolder&) = delete;
    ~TPoolHolder() {
        if (GetCurrentProcessId() == Pool->FProcess) delete Pool;
    }
};

int32_t ThreadsWanted() {
    if (VLThreadCount > 0) return VLThreadCount;
    // The processors this thread may use, not those of the machine: under a narrowed affinity
    // or a group's processor limit more threads would only take turns.
    return GetUsableProcessorCount();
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
    const auto bands =
        static_cast<int32_t>(std::min<int64_t>(threads, (int64_t{Count} + MinBand - 1) / MinBand));
    if (bands <= 1 || InsideBand) return Work(0, Count);
    // Several bands per thread even out uneven rows; a band is at least MinBand long.
    const auto pieces = static_cast<int32_t>(
        std::min<int64_t>(int64_t{bands} * 4, (int64_t{Count} + MinBand - 1) / MinBand));
    const auto size =
        static_cast<int32_t>(std::max<int64_t>(MinBand, (int64_t{Count} + pieces - 1) / pieces));
    const std::function<void(int32_t, int32_t)> band = [&](int32_t First, int32_t Last) {
        Work(First * size, static_cast<int32_t>(std::min<int64_t>(Count, int64_t{Last} * size)));
    };
    static TPoolHolder holder;
    const int32_t used = static_cast<int32_t>((int64_t{Count} + size - 1) / size);
    if (!holder.Pool->TryRun(used, bands, band)) Work(0, Count);
}
