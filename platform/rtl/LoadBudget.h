// The resource budget of one load: the limits a library user sets for every load (storage and
// time), what the load running on this thread has committed so far, and its deadline.
//
// A reader commits each large buffer before it allocates it (a picture, a frame, a page, a
// layer, a sample buffer) together with the output its coded data must produce to fill it. The
// budget refuses a commitment the input cannot justify, counting every commitment of the load
// together, so that many frames, pages or layers that each look plausible cannot add up to
// gigabytes. The load's abort checks honour its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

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
};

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
    // True when the load has run past its time limit.
    bool Expired() const;

    int64_t CommittedBytes() const { return FCommittedBytes; }
    int64_t ClaimedInput() const { return FClaimedInput; }

private:
    TLoadLimits FLimits;
    int64_t FInputBytes = 0;
    int64_t FCommittedBytes = 0;
    // Input bytes that the commitments so far needed to describe their output.
    int64_t FClaimedInput = 0;
    std::optional<std::chrono::steady_clock::time_point> FDeadline;
};

// The budget of the load running on this thread; nil outside a load.
TLoadBudget* CurrentLoadBudget();

// True when a load runs on this thread and has run past its time limit.
bool LoadDeadlinePassed();

// Makes a budget the current one of this thread for the scope's life. Inside a load that
// already has one (a reader calling another, a container holding pictures), the scope shares
// the outer budget, so that everything the outer load commits counts together.
class TLoadScope {
public:
    explicit TLoadScope(int64_t InputBytes, const TLoadLimits& Limits = LoadLimits);
    ~TLoadScope();
    TLoadScope(const TLoadScope&) = delete;
    TLoadScope& operator=(const TLoadScope&) = delete;

    TLoadBudget& Budget() { return *CurrentLoadBudget(); }

private:
    std::optional<TLoadBudget> FOwn;
};
