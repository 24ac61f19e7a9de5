// The readers' common check of a declared picture size against the coded input that is left.
#include "imaging/io/VLInputBounds.h"

#include "imaging/core/VLHelpers.h"

#include <limits>

namespace {

constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

int64_t SaturatedSum(int64_t A, int64_t B) {
    return A > Int64Max - B ? Int64Max : A + B;
}

} // namespace

int64_t InputBytesLeft(TStream& Stream) {
    try {
        const int64_t left = Stream.GetSize() - Stream.GetPosition();
        return left > 0 ? left : 0;
    } catch (const Exception&) {
        return 0;
    }
}

int64_t SaturatedProduct(int64_t A, int64_t B) {
    if (A <= 0 || B <= 0) return 0;
    return A > Int64Max / B ? Int64Max : A * B;
}

int64_t PlannedBitmapBytes(int64_t Width, int64_t Height, TVLPixelFormat Format, bool WithAlpha) {
    const int64_t pixels =
        SaturatedProduct(AlignedRowLength(Width, PixelFormatInfo(Format).BitCount, 32), Height);
    return WithAlpha ? SaturatedSum(pixels, SaturatedProduct(Width, Height)) : pixels;
}

bool CommitDeclaredSize(int64_t AllocationBytes, int64_t Output, int64_t MaxExpansion,
                        int64_t InputBytes) {
    if (TLoadBudget* budget = CurrentLoadBudget())
        return budget->Commit(AllocationBytes, Output, MaxExpansion, InputBytes);
    TLoadBudget alone(InputBytes, LoadLimits);
    return alone.Commit(AllocationBytes, Output, MaxExpansion, InputBytes);
}

bool CommitFlatStorage(int64_t AllocationBytes, int64_t CodedBytes) {
    return CommitDeclaredSize(AllocationBytes, AllocationBytes, ExpansionFlatStorage, CodedBytes);
}

bool CommitCodedStorage(int64_t AllocationBytes, int64_t Output, int64_t MaxExpansion,
                        int64_t CodedBytes) {
    // Storage no larger than the decoded output widens nothing and is judged as declared, as
    // is storage without a declared output or a known codec.
    if (Output > 0 && MaxExpansion > 0 && AllocationBytes > Output &&
        AllocationBytes / StoragePerCodedByte > Output / MaxExpansion)
        return CommitDeclaredSize(AllocationBytes, AllocationBytes, StoragePerCodedByte,
                                  CodedBytes);
    return CommitDeclaredSize(AllocationBytes, Output, MaxExpansion, CodedBytes);
}
