// The large pixel blocks and the few recently given back that are kept for reuse.
#include "imaging/core/VLLargeBlocks.h"

#include "imaging/core/VLFileBuffer.h"
#include "platform/rtl/SharedMemory.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// A 100-megapixel picture of 24 bits, with room for row padding and alignment.
constexpr size_t HundredMegapixelBytes = size_t{300'000'000} + (size_t{8} << 20);

struct TKeptBlocks {
    std::mutex Lock;
    // Oldest first.
    std::deque<TLargeBlock> Blocks;
    size_t Bytes = 0;
};

// Never destroyed: bitmaps that static objects own give their blocks back after every static
// of this unit would be gone.
TKeptBlocks& Kept() {
    static auto* kept = new TKeptBlocks;
    return *kept;
}

// Blocks from this size on are mapped fresh pages of their own (MapLargePageBlock), zero already:
// asking for them cleared costs nothing, and a caller that stops before writing them all need not
// clear the rest, a pass that would fault in every page of the picture. They start on a large
// page's boundary, so that the picture's first and last rows are in large pages as the rest.
constexpr size_t FreshZeroedBytes = size_t{32} << 20;

void FreeBlock(const TLargeBlock& Block) {
    if (Block.Shared)
        UnmapSharedMemory(Block.Data, Block.Bytes);
    else if (Block.Bytes >= FreshZeroedBytes)
        UnmapLargePageBlock(Block.Data, Block.Bytes);
    else
        std::free(Block.Data);
}

// Takes the smallest kept block that holds Bytes and is no more than an eighth larger: a shared
// one for a shared request; for another, a private one before a shared one (which serves as
// well, but in small pages).
TLargeBlock TakeKept(size_t Bytes, bool Shared) {
    TKeptBlocks& kept = Kept();
    std::lock_guard guard(kept.Lock);
    auto best = kept.Blocks.end();
    const auto better = [&](const TLargeBlock& Block) {
        if (best == kept.Blocks.end()) return true;
        if (Block.Shared != best->Shared) return Block.Shared == Shared;
        return Block.Bytes < best->Bytes;
    };
    for (auto it = kept.Blocks.begin(); it != kept.Blocks.end(); ++it)
        if ((it->Shared || !Shared) && it->Bytes >= Bytes && it->Bytes - Bytes <= Bytes / 8 &&
            better(*it))
            best = it;
    if (best == kept.Blocks.end()) return {};
    const TLargeBlock block = *best;
    kept.Blocks.erase(best);
    kept.Bytes -= block.Bytes;
    return block;
}

// Frees the oldest kept blocks until Room more bytes in Slots more blocks fit beside the rest
// (all of them when Room alone passes the limit). Called with the lock held.
void MakeRoom(TKeptBlocks& Kept, size_t Room, size_t Slots) {
    const size_t limit = LargeBlockKeptLimit();
    while (!Kept.Blocks.empty() &&
           (Kept.Blocks.size() + Slots > static_cast<size_t>(LargeBlockKeptCount) || Room > limit ||
            Kept.Bytes > limit - Room)) {
        FreeBlock(Kept.Blocks.front());
        Kept.Bytes -= Kept.Blocks.front().Bytes;
        Kept.Blocks.pop_front();
    }
}

void* FreshBlock(size_t Bytes, bool& Zeroed, bool Shared) {
    if (Shared || Bytes >= FreshZeroedBytes) {
        Zeroed = true;
        return Shared ? MapSharedMemory(Bytes) : MapLargePageBlock(Bytes);
    }
    return Zeroed ? std::calloc(Bytes, 1) : std::malloc(Bytes);
}

} // namespace

TLargeBlock AcquireLargeBlock(size_t Bytes, bool Zeroed, bool Shared) {
    Bytes = std::max<size_t>(Bytes, 1);
    if (Bytes >= LargeBlockMinBytes) {
        TLargeBlock block = TakeKept(Bytes, Shared);
        if (block.Data != nullptr) {
            // A private block's pages are given back rather than written: a pass over a whole
            // block before the first row would be a step no stop could interrupt.
            if (Zeroed && block.Shared) {
                std::memset(block.Data, 0, block.Bytes);
            } else if (Zeroed) {
                // Its pages, given back, are faulted in afresh, in large pages as before.
                ZeroPrivateMemory(block.Data, block.Bytes);
                AdviseLargePages(block.Data, block.Bytes);
            }
            block.Zeroed = Zeroed;
            return block;
        }
        // A miss: the kept blocks that did not fit give way, so that they and the fresh block
        // together stay within the limit.
        TKeptBlocks& kept = Kept();
        std::lock_guard guard(kept.Lock);
        MakeRoom(kept, Bytes, 0);
    }
    void* data = FreshBlock(Bytes, Zeroed, Shared);
    if (data == nullptr && KeptLargeBlockBytes() > 0) {
        ReleaseKeptLargeBlocks();
        data = FreshBlock(Bytes, Zeroed, Shared);
    }
    if (data == nullptr) return {};
    // Before the first touch, so that the pages are faulted in large where the kernel can.
    if (Bytes >= LargeBlockMinBytes) AdviseLargePages(data, Bytes);
    return {data, Bytes, Zeroed, Shared};
}

void ReleaseLargeBlock(const TLargeBlock& Block) {
    if (Block.Data == nullptr) return;
    if (Block.Bytes >= LargeBlockMinBytes && Block.Bytes <= LargeBlockKeptLimit()) {
        TKeptBlocks& kept = Kept();
        std::lock_guard guard(kept.Lock);
        MakeRoom(kept, Block.Bytes, 1);
        kept.Blocks.push_back({Block.Data, Block.Bytes, false, Block.Shared});
        kept.Bytes += Block.Bytes;
        return;
    }
    FreeBlock(Block);
}

void ReleaseKeptLargeBlocks() {
    TKeptBlocks& kept = Kept();
    std::lock_guard guard(kept.Lock);
    for (const TLargeBlock& block : kept.Blocks)
        FreeBlock(block);
    kept.Blocks.clear();
    kept.Bytes = 0;
}

size_t KeptLargeBlockBytes() {
    TKeptBlocks& kept = Kept();
    std::lock_guard guard(kept.Lock);
    return kept.Bytes;
}

size_t LargeBlockKeptLimit() {
    static const size_t limit = [] {
        const int64_t physical = GetPhysicalMemory(false);
        const size_t eighth = physical > 0 ? static_cast<size_t>(physical / 8) : 0;
        return std::min(eighth, HundredMegapixelBytes);
    }();
    return limit;
}
