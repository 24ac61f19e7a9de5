// The resource budget of one load: the limits a library user sets for every load (storage, work
// and time), what the load running on this thread has committed and done so far, its deadline
// and its abort flag.
//
// A reader commits each large buffer before it allocates it (a picture, a frame, a page, a
// layer, a sample buffer) together with the output its coded data must produce to fill it. The
// budget refuses a commitment the input cannot justify, counting every commitment of the load
// together, so that many frames, pages or layers that each look plausible cannot add up to
// gigabytes.
//
// Every loop of a load that runs long (rows, frames, records, bands, packets, a pass that fills or
// copies memory) reports its work in one call, LoadAborting(Units), which answers whether the
// load must stop: its abort flag is set (by the caller, from any thread), its deadline has passed,
// or its work has gone past its allowance. A unit of work is about one byte of output written or
// of memory passed over, or one sample, coefficient or pixel processed.
//
// The counted work is the rule, the same for every machine and build. Beside it, at each report
// the budget sets the processor time the load has used (the loading thread's, and what was
// charged to it from elsewhere, less the time the kernel spent for the loading thread faulting in
// the storage it committed) against the time its allowance of work stands for, so that a loop no
// one counted still ends within the rule: a generous backstop, never the usual stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

// A load's abort flag, which another thread may set: read and assigned like a bool, atomically.
// A set wakes the one waiter registered on it (a load that sleeps on a worker process), so that
// it answers the stop at once rather than at its next look, and ends the worker it waits on: the
// setting thread runs when it sets the flag, while the waiter may wait for a processor on a busy
// machine, and the worker would decode on meanwhile.
class TAbortFlag {
public:
    TAbortFlag(bool Value = false) : FValue(Value) {}
    // A copy is of the value alone, as a bool's: the waiter stays with the flag it watches.
    TAbortFlag(const TAbortFlag& Other) : FValue(Other) {}
    TAbortFlag& operator=(const TAbortFlag& Other) { return *this = static_cast<bool>(Other); }

    TAbortFlag& operator=(bool Value);
    operator bool() const { return std::atomic_ref<bool>(FValue).load(std::memory_order_relaxed); }
    // The flag as a bool, for the calls of the pixel and conversion code that take it so: they
    // read it, and a set through it (on the loading thread, never by a stopping one) wakes no
    // waiter.
    bool* Address() { return &FValue; }
    // Registers Handle (an eventfd) as the waiter, written when the flag is set, at once when it
    // is set already, and Worker (a pidfd; -1 for none) as the process that the set ends with
    // SIGKILL; Unwatch takes them back, after which no set writes or ends them. Both stay open
    // until then.
    void Watch(int Handle, int Worker = -1);
    void Unwatch(int Handle);
    // True when a set ended the worker registered with Handle.
    bool EndedWorker(int Handle);

private:
    void Wake();

    // Read through an atomic reference, which takes it as mutable.
    mutable bool FValue;
    std::mutex FLock;
    int FWaiter = -1;
    int FWorker = -1;
    bool FEndedWorker = false;
};

struct TLoadLimits {
    // Storage a load may commit in total whatever its input holds, so that small pictures and
    // truncated photos of ordinary size still open and show what they hold (256 MiB).
    int64_t FloorBytes = int64_t{256} << 20;
    // Beyond the floor, the most storage a load may commit for each byte of its input: the codecs
    // whose rows or blocks cost a bit or less (fax pages, arithmetic-coded JPEG) stay within it,
    // and a file of 8 KiB takes at most 1 GiB (128 KiB a byte).
    int64_t StoragePerInputByte = int64_t{128} << 10;
    // The most storage one load may commit whatever its input, in bytes; 0 for no such limit.
    int64_t MaxBytes = 0;
    // How long a load may run before its abort checks stop it, in milliseconds; 0 for no limit.
    int64_t TimeLimitMs = 0;
    // Work any load may do whatever its input holds, in units of work: several passes over a
    // picture that fills the storage floor, about a second of one processor.
    int64_t WorkFloor = int64_t{2} << 30;
    // Beyond the storage floor, the work that each further byte of committed storage allows:
    // storage the coded data justified may be decoded, converted and passed over a few times.
    int64_t WorkPerStorageByte = 8;
    // The processor time, in milliseconds, that the work floor stands for; a load's allowance of
    // work stands for the same time in proportion, in an optimised build without the sanitizers
    // (which take three to five times as long, more on a loaded machine: an unoptimised or
    // sanitized build has a multiple of it, LoadCpuBuildFactor). A load that has used more stops as
    // if its work had gone past its allowance. A load of less than 1 MiB of input keeps to this
    // time whatever work it is allowed: no such input may cost more. 0 for no such measure.
    int64_t CpuFloorMs = 2000;
};

// What the processor time a load may use is multiplied by in this build: 1 in an optimised build
// without the sanitizers, 8 under the sanitizers, 8 more without optimisation.
int64_t LoadCpuBuildFactor();

// The limits that loads starting from now on take.
extern TLoadLimits LoadLimits;

class TLoadBudget {
public:
    // InputBytes: the size of the load's whole input (0 when unknown).
    TLoadBudget(int64_t InputBytes, const TLoadLimits& Limits);

    // Commits Bytes of storage whose coded data must decode to at least Output units (0 when the
    // caller cannot tell), at most MaxExpansion units a byte of coded data (0 when the codec has
    // no known bound), from the InputLeft bytes of coded data that hold it (not padding, comments
    // or bytes after the data's end). True when committed. Within the floor (all commitments of
    // the load together) every commitment passes; beyond it, the storage must stay within the
    // limits, the output must be declared, and the coded data must hold the least data that
    // could describe the output, counted once for the whole load: bytes that justify one frame
    // do not justify the next.
    bool Commit(int64_t Bytes, int64_t Output, int64_t MaxExpansion, int64_t InputLeft);
    // Commits Bytes of storage for a copy of a picture the load already holds: a copy declares no
    // output of its own. Within the floor it passes as every commitment does; beyond it, the copy
    // is no larger than the storage committed before it and the whole stays within the storage
    // the load's input may take (StoragePerInputByte a byte), so that the copies of a picture a
    // few bytes declare cannot double what the floor lets them take.
    bool CommitCopy(int64_t Bytes);
    // Allows UnitsPerByte units of work beyond the floor for each of CodedBytes bytes of coded
    // data, for a codec whose coded data can ask for many passes over storage it already holds
    // (scans over the same coefficients, records drawn over the same frame). Each byte of the
    // load's input is granted once: bytes that justified one pass do not justify the next.
    void AllowWork(int64_t CodedBytes, int64_t UnitsPerByte);
    // Counts Bytes more of samples that the load's codecs decode than its commitments declared as
    // their output (a commitment judged by its storage declares that storage, while 16-bit samples
    // decode to twice the bytes the bitmap keeps). Only the processor time the load may use grows
    // with it.
    void AddDecodedOutput(int64_t Bytes);
    // Counts Units of work done and answers whether the load must stop: its abort flag is set, its
    // deadline has passed, or its work or its processor time has gone past its allowance. The
    // last three set the flag. Called on the loading thread.
    bool Work(int64_t Units);
    // Adds Nanoseconds of processor time that the load used outside the loading thread (a worker
    // process, or a helper thread doing its work as each piece of it ends) to the time set against
    // its allowance at the next report, which reads the clock whenever it comes. Called from any
    // thread while the load lasts.
    void ChargeExternalCpu(int64_t Nanoseconds);
    // Allows the load Nanoseconds more processor time (in an optimised build; LoadCpuBuildFactor
    // times as much in this one) for a decode outside the loading thread whose cost the coded
    // data's own figures foretell (a JPEG 2000 worker's), an input under 1 MiB too: the figures
    // are bounded by the coded data that passed the storage rules.
    void AllowExternalCpu(int64_t Nanoseconds);
    // The flag that stops the load, shared with its caller, who may set it from another thread;
    // nil for none.
    void SetAbortFlag(TAbortFlag* Flag) { FAbortFlag = Flag; }
    TAbortFlag* AbortFlag() const { return FAbortFlag; }
    // True when the load has run past its time limit.
    bool Expired() const;
    // When the load's time limit ends it; none without a limit.
    std::optional<std::chrono::steady_clock::time_point> Deadline() const { return FDeadline; }

    int64_t CommittedBytes() const { return FCommittedBytes; }
    int64_t ClaimedInput() const { return FClaimedInput; }
    int64_t WorkDone() const { return FWorkDone; }
    // The work the load may do: the floor, the storage committed beyond the storage floor and
    // what the codecs allowed for their coded data.
    int64_t WorkAllowance() const;
    // The processor time the load has used so far, in nanoseconds: the loading thread's since
    // the budget was made and what was charged to it.
    int64_t CpuUsedNs() const;
    // The processor time the load may use, in nanoseconds: what its work allowance, storage,
    // decoded output and input stand for in this build (the floor's time for an input under
    // 1 MiB), and what AllowExternalCpu allowed; 0 for no limit.
    int64_t CpuAllowanceNs() const;
    // The processor time, in nanoseconds, the load may still use before a report stops it as
    // past its time (its first-touch credit counted as that stop counts it); INT64_MAX without a
    // limit. A worker's caller wakes for no look at the load's time before that is used.
    int64_t CpuLeftNs() const;
    // The most processor time, in nanoseconds, that the time set against the allowance leaves
    // out for the first touch of the storage the load committed, which the kernel faults in and
    // clears, small pages or large: 16 ns a byte committed. What it leaves out is the page faults
    // the loading thread took since the budget was made, at what a fault costs as measured in
    // this process, and never more than the system time the kernel charged the thread, up to this.
    int64_t FirstTouchNs() const;

private:
    // What the time set against the allowance leaves out now (see FirstTouchNs); read on the
    // loading thread.
    int64_t FirstTouchCreditNs() const;
    // True when the processor time used, less the first touch's credit, has gone past its
    // allowance; the clock is read at most once a millisecond, the system time and the faults
    // only when the clock alone is past the allowance.
    bool CpuSpent();

    TLoadLimits FLimits;
    int64_t FInputBytes = 0;
    int64_t FCommittedBytes = 0;
    // Input bytes that the commitments so far needed to describe their output.
    int64_t FClaimedInput = 0;
    int64_t FWorkDone = 0;
    int64_t FWorkAllowed = 0;
    // Input bytes that have allowed work beyond the floor.
    int64_t FWorkInput = 0;
    // The output the commitments declared and the samples decoded beyond it.
    int64_t FDecodedBytes = 0;
    TAbortFlag* FAbortFlag = nullptr;
    std::optional<std::chrono::steady_clock::time_point> FDeadline;
    // The loading thread's processor clock (a clockid_t), its reading when the budget was made,
    // the time charged from elsewhere (from any thread), and when the clock was last read (in
    // steady-clock ticks; 0 for a look at the next report).
    int FCpuClock = 0;
    int64_t FCpuStartNs = 0;
    // The loading thread's system time and page faults when the budget was made (the measure of
    // a fault's cost taken out).
    mutable int64_t FSystemStartNs = 0;
    mutable int64_t FFaultsStart = 0;
    // What a page fault of fresh memory costs the loading thread, measured at the first look
    // that needs it (0 before), and the processor time the measure took, which is not the load's.
    mutable int64_t FFaultNs = 0;
    mutable std::atomic<int64_t> FMeasureNs{0};
    std::atomic<int64_t> FExternalCpuNs{0};
    // Processor time allowed for decodes outside the loading thread, in an optimised build.
    int64_t FExternalAllowedNs = 0;
    std::atomic<int64_t> FCpuLook{0};
};

// The budget of the load running on this thread; nil outside a load.
TLoadBudget* CurrentLoadBudget();

// Counts Units of work of the load running on this thread and answers whether it must stop (see
// TLoadBudget::Work). Outside a load nothing is counted and the answer is false.
bool LoadAborting(int64_t Units = 0);

// An observer of the loads' work reports, for tests that must act at a given point of a load's
// work as another thread would: TLoadBudget::Work calls it on the loading thread before it looks
// at the flag, so that it may hold the load until it has acted.
using TLoadWorkObserver = void (*)();

// Sets the observer of every thread's work reports; nil, the default, for none.
void SetLoadWorkObserver(TLoadWorkObserver Observer);

// Commits Bytes of storage for a copy of a picture to the load running on this thread (see
// TLoadBudget::CommitCopy); a refused copy sets the load's abort flag. True outside a load.
bool CommitLoadCopy(int64_t Bytes);

// Charges Nanoseconds of processor time used elsewhere for the load running on this thread (see
// TLoadBudget::ChargeExternalCpu); nothing outside a load.
void ChargeLoadCpu(int64_t Nanoseconds);

// Makes a budget the current one of this thread for the scope's life. Inside a load that
// already has one (a reader calling another, a container holding pictures), the scope shares
// the outer budget, so that everything the outer load commits and does counts together; an
// abort flag given to an inner scope is taken by an outer budget that has none.
class TLoadScope {
public:
    explicit TLoadScope(int64_t InputBytes, const TLoadLimits& Limits = LoadLimits,
                        TAbortFlag* AbortFlag = nullptr);
    TLoadScope(int64_t InputBytes, TAbortFlag* AbortFlag)
        : TLoadScope(InputBytes, LoadLimits, AbortFlag) {}
    ~TLoadScope();
    TLoadScope(const TLoadScope&) = delete;
    TLoadScope& operator=(const TLoadScope&) = delete;

    TLoadBudget& Budget() { return *CurrentLoadBudget(); }

private:
    std::optional<TLoadBudget> FOwn;
    // True when this scope lent its abort flag to the outer budget, which forgets it again when
    // the scope ends.
    bool FLentFlag = false;
};

// Outside any load for its life: the load running on this thread, if any, is set aside and
// comes back at the scope's end. A caller's handler called from within a load (its finish report)
// runs as the caller's code, and a load it starts has a budget of its own.
class TLoadSetAside {
public:
    TLoadSetAside();
    ~TLoadSetAside();
    TLoadSetAside(const TLoadSetAside&) = delete;
    TLoadSetAside& operator=(const TLoadSetAside&) = delete;

private:
    TLoadBudget* FSetAside;
};
