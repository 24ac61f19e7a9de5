// The resource budget of one load.
#include "platform/rtl/LoadBudget.h"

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
        FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limits.TimeLimitMs);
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

bool TLoadBudget::Expired() const {
    return FDeadline.has_value() && std::chrono::steady_clock::now() >= *FDeadline;
}

TLoadBudget* CurrentLoadBudget() {
    return Current;
}

bool LoadDeadlinePassed() {
    return Current != nullptr && Current->Expired();
}

TLoadScope::TLoadScope(int64_t InputBytes, const TLoadLimits& Limits) {
    if (Current != nullptr) return;
    FOwn.emplace(InputBytes, Limits);
    Current = &*FOwn;
}

TLoadScope::~TLoadScope() {
    if (FOwn.has_value()) Current = nullptr;
}
