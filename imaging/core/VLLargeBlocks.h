// Large blocks of memory for pixels, with the few most recently given back kept for the next
// request of a like size: a picture or a resample intermediate that follows one of the same size
// then goes into pages the process already has (large pages included) instead of fresh pages that
// the kernel must fault in and clear one by one.
#pragma once

#include <cstddef>

struct TLargeBlock {
    void* Data = nullptr;
    // What the block holds, at least the bytes asked for; given back with the block.
    size_t Bytes = 0;
    // False when the block may still hold the bytes of its last user.
    bool Zeroed = false;
    // Memory in a memory file of its own, shared with the worker processes given its handle
    // (platform/rtl/SharedMemory.h), which can then write into it in place.
    bool Shared = false;
};

// Blocks below this size are neither kept nor taken from the kept ones.
constexpr size_t LargeBlockMinBytes = size_t{1} << 20;
// At most this many blocks are kept at a time.
constexpr int LargeBlockKeptCount = 4;

// A block of at least Bytes (1 for 0), Shared when asked. A kept block is taken when it is no
// more than an eighth larger (a private one only for a request that is not Shared; the result's
// Shared tells which kind came); with Zeroed it is cleared, otherwise it keeps its old bytes. A
// fresh block is zero-filled when Zeroed is asked or when it is large enough to be fresh pages,
// zero at no cost (Zeroed in the result then says so; a shared one always is), and advised to
// large pages.
// Data is nil when no memory can be had even after the kept blocks are freed.
TLargeBlock AcquireLargeBlock(size_t Bytes, bool Zeroed, bool Shared = false);
// Gives a block of AcquireLargeBlock back: kept when it is large and the kept blocks stay within
// their count and LargeBlockKeptLimit (the oldest go first), freed otherwise. A nil block is
// ignored.
void ReleaseLargeBlock(const TLargeBlock& Block);
// Frees every kept block: the answer to memory pressure, and part of the library's shut-down.
void ReleaseKeptLargeBlocks();
// Bytes of the blocks kept now.
size_t KeptLargeBlockBytes();
// The most the kept blocks hold together: an eighth of the physical memory, and no more than a
// 100-megapixel 24-bit picture.
size_t LargeBlockKeptLimit();
