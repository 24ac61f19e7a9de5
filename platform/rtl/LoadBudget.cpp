// The resource budget of one load.
#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

thread_local TLoadBudget* Current = nullptr;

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

} // namespace

TLoadLimits LoadLimits;

TLoadBudget::TLoadBudget(int64_t InputBytes, const TLoadLimits& Limits)
    : FLimits(Limits), FInputBytes(InputBytes > 0 ? InputBytes : 0) {
    if (Limits.TimeLimitMs > 0)
        FDeadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.TimeLimitMs);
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

int64_t TLoadBudget::WorkAllowance() const {
    const int64_t beyond = FCommittedBytes - FLimits.FloorBytes;
    return SaturatedSum(SaturatedSum(FLimits.WorkFloor, FWorkAllowed),
                        SaturatedProduct(beyond, FLimits.WorkPerStorageByte));
}

bool TLoadBudget::Work(int64_t Units) {
    if (Units > 0) FWorkDone = SaturatedSum(FWorkDone, Units);
    bool stop =
        FAbortFlag != nullptr && std::atomic_ref<bool>(*FAbortFlag).load(std::memory_order_relaxed);
    if (!stop) stop = FWorkDone > WorkAllowance() || Expired();
    if (stop && FAbortFlag != nullptr)
        std::atomic_ref<bool>(*FAbortFlag).store(true, std::memory_order_relaxed);
    return stop;
}

bool TLoadBudget::Expired() const {
    return FDeadline.has_value() && std::chrono::steady_clock::now() >= *FDeadline;
}

TLoadBudget* CurrentLoadBudget() {
    return Current;
}

bool LoadAborting(int64_t Units) {
    return Current != nullptr && Current->Work(Units);
}

TLoadScope::TLoadScope(int64_t InputBytes, const TLoadLimits& Limits, bool* AbortFlag) {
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
