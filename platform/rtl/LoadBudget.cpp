// The resource budget of one load.
#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <limits>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

thread_local TLoadBudget* Current = nullptr;

std::atomic<TLoadWorkObserver> WorkObserver{nullptr};

int64_t SaturatedSum(int64_t A, int64_t B) {
    return A > Int64Max - B ? Int64Max : A + B;
}

int64_t SaturatedProduct(int64_t A, int64_t B) {
    if (A <= 0 || B <= 0) return 0;
    return A > Int64Max / B ? Int64Max : A * B;
}

// The least input that can describe Output units at MaxExpansion units a byte.
int64_t LeastInput(int64_t Output, int64_t MaxExpansion) {
    if (Output <= 0) return 0;
    return Output / MaxExpansion + (Output % MaxExpansion != 0 ? 1 : 0);
}

static_assert(std::is_same_v<clockid_t, int>);

// The reading of a thread's processor clock in nanoseconds; 0 when it cannot be read.
int64_t ThreadCpuNs(clockid_t Clock) {
    timespec now{};
    if (clock_gettime(Clock, &now) != 0) return 0;
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t SanitizerFactor = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr int64_t SanitizerFactor = 8;
#else
constexpr int64_t SanitizerFactor = 1;
#endif
#else
constexpr int64_t SanitizerFactor = 1;
#endif

#if defined(__OPTIMIZE__)
constexpr int64_t OptimiserFactor = 1;
#else
constexpr int64_t OptimiserFactor = 8;
#endif

// A load of less input than this stays within the floor's processor time (CpuFloorMs).
constexpr int64_t SmallInputBytes = int64_t{1} << 20;

// For an input of SmallInputBytes or more, the time the load may use also grows with what a
// legit picture of that size costs whatever its codec counts or allows, in units of work (a unit
// standing for as much time as one of the work floor's): each byte of storage committed, within
// the floor too, and each byte of output its codecs declared (the samples decoded, converted into
// the storage and passed over), together up to TimePictureBytesPerInputByte bytes for each byte of
// input, and each byte of the input (the coded data the codecs decode). The TIFF, PCX, PSD and PNG
// codecs allow no work for their coded data, so a 12-megapixel RGBA photo in Deflate (39 MB) or a
// 100-megapixel one in LZW (207 MB) near the storage floor kept the floor's time, and were refused
// on a slow, loaded machine of two processors after 2 s. A drawing compresses far better: a
// 10000 x 10000 diagram of 16-bit RGBA samples in Deflate (1.6 MB) decodes 800 MB into a bitmap of
// 400 MB and took 6.5 s there, one of 8-bit RGBA in LZW (8.2 MB) 15 s; the cap lets a drawing of
// 1 MiB whose codec decodes at most 1032 bytes a byte (Deflate) count all of its samples and
// storage, and keeps a load of 1 MiB to about a minute of one processor (31 floors).
constexpr int64_t TimeUnitsPerPictureByte = 40;
constexpr int64_t TimePictureBytesPerInputByte = 1536;
constexpr int64_t TimeUnitsPerInputByte = 128;

// The most time of the storage's first touch that the time backstop leaves out, in nanoseconds a
// byte of storage committed. The kernel faults fresh pages in and clears them as a load first
// writes its picture, and charges that to the loading thread as system time. What it costs varies
// many times over with the machine and what the machine did before: on a virtual machine, a 4 KB
// page cost 1.3 to 1.7 us where the host already backed the memory, 9 us where it did not yet and
// 20 to 29 us beside busy processes; 512 MiB of large pages took 0.07 s backed, 1 GiB of them 2.7 s
// not yet. So the backstop leaves out the faults the thread took, at what a fault costs measured
// in this process when the load first needs it, never more than the system time the kernel
// charged the thread (its system calls are the load's own work, not a touch), and at most this:
// twice the dearest touch measured (7 ns a byte).
constexpr int64_t FirstTouchNsPerStorageByte = 16;

// The system time the calling thread has used, in nanoseconds; 0 when it cannot be read.
int64_t ThreadSystemNs() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return int64_t{usage.ru_stime.tv_sec} * 1000000000 + int64_t{usage.ru_stime.tv_usec} * 1000;
}

// The page faults the calling thread has taken; 0 when they cannot be read.
int64_t ThreadFaults() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return int64_t{usage.ru_minflt} + int64_t{usage.ru_majflt};
}

// What a page fault of fresh memory costs the calling thread now, in nanoseconds: the dearer of a
// small page's (64 of them) and a large page's (one, where the kernel gives them: a fault then
// clears 2 MiB), each faulted in for real, and twice that for the spread between faults. The
// loads' large blocks ask for large pages, their other memory has small ones, and the thread's
// fault count does not tell the two apart.
int64_t MeasuredFaultNs() {
    constexpr size_t Large = size_t{2} << 20;
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int64_t dearest = 0;
    for (const bool large : {false, true}) {
        void* map =
            mmap(nullptr, 2 * Large, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) continue;
        auto* block = reinterpret_cast<volatile uint8_t*>(
            (reinterpret_cast<uintptr_t>(map) + Large - 1) & ~uintptr_t{Large - 1});
        madvise(const_cast<uint8_t*>(block), Large, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
        const size_t span = large ? Large : 64 * page;
        const int64_t faults = ThreadFaults(), start = ThreadCpuNs(CLOCK_THREAD_CPUTIME_ID);
        for (size_t at = 0; at < span; at += page)
            block[at] = 1;
        const int64_t ns = ThreadCpuNs(CLOCK_THREAD_CPUTIME_ID) - start;
        const int64_t taken = ThreadFaults() - faults;
        munmap(map, 2 * Large);
        if (taken > 0) dearest = std::max(dearest, ns / taken);
    }
    return std::max<int64_t>(2 * dearest, 1);
}

// The processor clock is read at most this often: a read is a system call.
constexpr int64_t CpuLookInterval =
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(1))
        .count();

int64_t SteadyTicks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

TLoadLimits LoadLimits;

int64_t LoadCpuBuildFactor() {
    return SanitizerFactor * OptimiserFactor;
}

TLoadBudget::TLoadBudget(int64_t InputBytes, const TLoadLimits& Limits)
    : FLimits(Limits), FInputBytes(InputBytes > 0 ? InputBytes : 0) {
    if (Limits.TimeLimitMs > 0)
        FDeadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.TimeLimitMs);
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    // The clock of this thread by its own id, so that it measures the loading thread whichever
    // thread reads it.
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_THREAD_CPUTIME_ID;
    FCpuClock = clock;
    FCpuStartNs = ThreadCpuNs(clock);
    FSystemStartNs = ThreadSystemNs();
    FFaultsStart = ThreadFaults();
    FCpuLook = SteadyTicks();
}

bool TLoadBudget::Commit(int64_t Bytes, int64_t Output, int64_t MaxExpansion, int64_t InputLeft) {
    if (Bytes < 0) return false;
    const int64_t committed = SaturatedSum(FCommittedBytes, Bytes);
    if (FLimits.MaxBytes > 0 && committed > FLimits.MaxBytes) return false;
    const bool known = MaxExpansion > 0;
    const int64_t least = known ? LeastInput(Output, MaxExpansion) : 0;
    const int64_t claimed = SaturatedSum(FClaimedInput, least);
    if (committed > FLimits.FloorBytes) {
        // The whole input of the load bounds the storage; an unknown size is what is left.
        const int64_t input = FInputBytes > 0 ? FInputBytes : InputLeft;
        // Storage that no declared output justifies, or that the coded data cannot describe.
        if (!known || Output <= 0 || InputLeft <= 0 || least > InputLeft || claimed > input ||
            committed > SaturatedProduct(input, FLimits.StoragePerInputByte))
            return false;
    }
    FCommittedBytes = committed;
    FClaimedInput = claimed;
    if (known) FDecodedBytes = SaturatedSum(FDecodedBytes, Output);
    return true;
}

bool TLoadBudget::CommitCopy(int64_t Bytes) {
    if (Bytes < 0) return false;
    const int64_t committed = SaturatedSum(FCommittedBytes, Bytes);
    if (FLimits.MaxBytes > 0 && committed > FLimits.MaxBytes) return false;
    if (committed > FLimits.FloorBytes &&
        (Bytes > FCommittedBytes ||
         committed > SaturatedProduct(FInputBytes, FLimits.StoragePerInputByte)))
        return false;
    FCommittedBytes = committed;
    return true;
}

void TLoadBudget::AllowWork(int64_t CodedBytes, int64_t UnitsPerByte) {
    if (CodedBytes <= 0 || UnitsPerByte <= 0) return;
    // Input the load does not know the size of grants only what the codec names.
    const int64_t left = FInputBytes > 0 ? FInputBytes - FWorkInput : CodedBytes;
    const int64_t bytes = std::min(CodedBytes, left);
    if (bytes <= 0) return;
    FWorkInput = SaturatedSum(FWorkInput, bytes);
    FWorkAllowed = SaturatedSum(FWorkAllowed, SaturatedProduct(bytes, UnitsPerByte));
}

void TLoadBudget::AddDecodedOutput(int64_t Bytes) {
    if (Bytes > 0) FDecodedBytes = SaturatedSum(FDecodedBytes, Bytes);
}

int64_t TLoadBudget::WorkAllowance() const {
    const int64_t beyond = FCommittedBytes - FLimits.FloorBytes;
    return SaturatedSum(SaturatedSum(FLimits.WorkFloor, FWorkAllowed),
                        SaturatedProduct(beyond, FLimits.WorkPerStorageByte));
}

bool TLoadBudget::Work(int64_t Units) {
    if (Units > 0) FWorkDone = SaturatedSum(FWorkDone, Units);
    if (const TLoadWorkObserver observer = WorkObserver.load(std::memory_order_relaxed)) observer();
    if (FAbortFlag != nullptr && *FAbortFlag) return true;
    const bool stop = FWorkDone > WorkAllowance() || Expired() || CpuSpent();
    if (stop && FAbortFlag != nullptr) *FAbortFlag = true;
    return stop;
}

void TLoadBudget::ChargeExternalCpu(int64_t Nanoseconds) {
    if (Nanoseconds > 0) {
        int64_t charged = FExternalCpuNs.load(std::memory_order_relaxed);
        while (!FExternalCpuNs.compare_exchange_weak(charged, SaturatedSum(charged, Nanoseconds),
                                                     std::memory_order_relaxed)) {
        }
    }
    // The next report looks at the clock whenever it comes.
    FCpuLook.store(0, std::memory_order_relaxed);
}

void TLoadBudget::AllowExternalCpu(int64_t Nanoseconds) {
    if (Nanoseconds > 0) FExternalAllowedNs = SaturatedSum(FExternalAllowedNs, Nanoseconds);
}

int64_t TLoadBudget::CpuUsedNs() const {
    // The measure of a fault's cost is the budget's, not the load's.
    const int64_t own =
        ThreadCpuNs(FCpuClock) - FCpuStartNs - FMeasureNs.load(std::memory_order_relaxed);
    return SaturatedSum(std::max<int64_t>(own, 0), FExternalCpuNs.load(std::memory_order_relaxed));
}

int64_t TLoadBudget::CpuAllowanceNs() const {
    if (FLimits.CpuFloorMs <= 0 || FLimits.WorkFloor <= 0) return 0;
    // The allowance of work and what the picture and the input stand for, in floors of work,
    // each standing for the floor's time; a load of less input than SmallInputBytes keeps to the
    // floor's time, whatever work its coded data allowed and whatever it committed.
    const bool small = FInputBytes > 0 && FInputBytes < SmallInputBytes;
    const int64_t picture = std::min(SaturatedSum(FCommittedBytes, FDecodedBytes),
                                     SaturatedProduct(FInputBytes, TimePictureBytesPerInputByte));
    const int64_t units = SaturatedSum(
        SaturatedSum(WorkAllowance(), SaturatedProduct(picture, TimeUnitsPerPictureByte)),
        SaturatedProduct(FInputBytes, TimeUnitsPerInputByte));
    const double floors =
        small ? 1.0 : static_cast<double>(units) / static_cast<double>(FLimits.WorkFloor);
    const double ns = (floors * static_cast<double>(FLimits.CpuFloorMs) * 1e6 +
                       static_cast<double>(FExternalAllowedNs)) *
                      static_cast<double>(LoadCpuBuildFactor());
    return ns >= static_cast<double>(Int64Max) ? Int64Max : static_cast<int64_t>(ns);
}

int64_t TLoadBudget::CpuLeftNs() const {
    if (FLimits.CpuFloorMs <= 0) return Int64Max;
    const int64_t over = CpuUsedNs() - CpuAllowanceNs();
    if (over < 0) return -over;
    return std::max<int64_t>(FirstTouchCreditNs() - over, 0);
}

bool TLoadBudget::CpuSpent() {
    if (FLimits.CpuFloorMs <= 0) return false;
    const int64_t now = SteadyTicks();
    if (now - FCpuLook.load(std::memory_order_relaxed) < CpuLookInterval) return false;
    FCpuLook.store(now, std::memory_order_relaxed);
    const int64_t used = CpuUsedNs(), allowed = CpuAllowanceNs();
    if (used <= allowed) return false;
    // Over: the first touch of the committed storage (faulting its fresh pages in and clearing
    // them, small or large) is left out.
    return used - FirstTouchCreditNs() > allowed;
}

int64_t TLoadBudget::FirstTouchCreditNs() const {
    const int64_t bound = FirstTouchNs();
    if (bound == 0) return 0;
    if (FFaultNs == 0) {
        // The measure is no work of the load's: its time is not the load's (CpuUsedNs), and its
        // faults and system time are no touch of the load's storage.
        const int64_t faults = ThreadFaults(), system = ThreadSystemNs();
        const int64_t start = ThreadCpuNs(CLOCK_THREAD_CPUTIME_ID);
        FFaultNs = MeasuredFaultNs();
        FMeasureNs.store(ThreadCpuNs(CLOCK_THREAD_CPUTIME_ID) - start, std::memory_order_relaxed);
        FFaultsStart += ThreadFaults() - faults;
        FSystemStartNs += ThreadSystemNs() - system;
    }
    const int64_t system = std::max<int64_t>(ThreadSystemNs() - FSystemStartNs, 0);
    const int64_t faults = std::max<int64_t>(ThreadFaults() - FFaultsStart, 0);
    return std::min({system, bound, SaturatedProduct(faults, FFaultNs)});
}

int64_t TLoadBudget::FirstTouchNs() const {
    return SaturatedProduct(FCommittedBytes, FirstTouchNsPerStorageByte);
}

bool TLoadBudget::Expired() const {
    return FDeadline.has_value() && std::chrono::steady_clock::now() >= *FDeadline;
}

TAbortFlag& TAbortFlag::operator=(bool Value) {
    std::atomic_ref<bool>(FValue).store(Value, std::memory_order_relaxed);
    if (Value) {
        const std::lock_guard lock(FLock);
        Wake();
    }
    return *this;
}

void TAbortFlag::Watch(int Handle, int Worker) {
    const std::lock_guard lock(FLock);
    FWaiter = Handle;
    FWorker = Worker;
    FEndedWorker = false;
    if (*this) Wake();
}

void TAbortFlag::Unwatch(int Handle) {
    const std::lock_guard lock(FLock);
    if (FWaiter != Handle) return;
    FWaiter = -1;
    FWorker = -1;
}

bool TAbortFlag::EndedWorker(int Handle) {
    const std::lock_guard lock(FLock);
    return FWaiter == Handle && FEndedWorker;
}

// Called with the lock held, so that the waiter's handles stay open until they are used.
void TAbortFlag::Wake() {
    if (FWaiter < 0) return;
    // A worker that has ended already is not ended again, nor said to be ended by the set.
    if (FWorker >= 0 && !FEndedWorker)
        FEndedWorker = syscall(SYS_pidfd_send_signal, FWorker, SIGKILL, nullptr, 0) == 0;
    const uint64_t one = 1;
    // A failed write leaves the waiter to its next look.
    [[maybe_unused]] const ssize_t written = write(FWaiter, &one, sizeof(one));
}

void SetLoadWorkObserver(TLoadWorkObserver Observer) {
    WorkObserver.store(Observer);
}

TLoadBudget* CurrentLoadBudget() {
    return Current;
}

bool LoadAborting(int64_t Units) {
    return Current != nullptr && Current->Work(Units);
}

bool CommitLoadCopy(int64_t Bytes) {
    if (Current == nullptr || Current->CommitCopy(Bytes)) return true;
    if (TAbortFlag* flag = Current->AbortFlag()) *flag = true;
    return false;
}

void ChargeLoadCpu(int64_t Nanoseconds) {
    if (Current != nullptr) Current->ChargeExternalCpu(Nanoseconds);
}

TLoadScope::TLoadScope(int64_t InputBytes, const TLoadLimits& Limits, TAbortFlag* AbortFlag) {
    if (Current != nullptr) {
        if (AbortFlag != nullptr && Current->AbortFlag() == nullptr) {
            Current->SetAbortFlag(AbortFlag);
            FLentFlag = true;
        }
        return;
    }
    FOwn.emplace(InputBytes, Limits);
    FOwn->SetAbortFlag(AbortFlag);
    Current = &*FOwn;
}

TLoadScope::~TLoadScope() {
    if (FOwn.has_value())
        Current = nullptr;
    else if (FLentFlag)
        Current->SetAbortFlag(nullptr);
}

TLoadSetAside::TLoadSetAside() : FSetAside(std::exchange(Current, nullptr)) {}

TLoadSetAside::~TLoadSetAside() {
    Current = FSetAside;
}
