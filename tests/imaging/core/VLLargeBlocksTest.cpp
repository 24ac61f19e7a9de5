// The large pixel blocks: reuse of a block given back, clearing where asked, the bounds of what
// is kept, and two threads taking and giving back blocks at once.
#include "imaging/core/VLLargeBlocks.h"

#include "platform/rtl/WorkerProcess.h"
#include "tests/system/TestWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t MiB = size_t{1} << 20;

bool AllBytesAre(const TLargeBlock& Block, uint8_t Value) {
    const auto* p = static_cast<const uint8_t*>(Block.Data);
    return std::all_of(p, p + Block.Bytes, [Value](uint8_t b) { return b == Value; });
}

// 1 when the mapping that holds Address is advised to large pages, as /proc/self/smaps tells, 0
// when it is not, -1 when no mapping holds it.
int LargePagesAdvised(const void* Address) {
    const auto at = reinterpret_cast<uintptr_t>(Address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long low = 0, high = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &low, &high) == 2)
            inside = at >= low && at < high;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.find(" hg") != std::string::npos ? 1 : 0;
    }
    return -1;
}

class VLLargeBlocks : public ::testing::Test {
protected:
    void SetUp() override { ReleaseKeptLargeBlocks(); }
    void TearDown() override { ReleaseKeptLargeBlocks(); }
};

TEST_F(VLLargeBlocks, ABlockGivenBackServesTheNextRequestOfALikeSize) {
    const size_t size = 3 * MiB;
    const struct {
        const char* Name;
        size_t Bytes;
        bool Zeroed, Reused;
    } cases[] = {{"same size, old bytes kept", size, false, true},
                 {"same size, cleared", size, true, true},
                 {"an eighth smaller", size - size / 9, true, true},
                 {"half the size", size / 2, false, false},
                 {"larger", size + 1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ReleaseKeptLargeBlocks();
        const TLargeBlock first = AcquireLargeBlock(size, false);
        ASSERT_NE(first.Data, nullptr);
        std::memset(first.Data, 0xA5, first.Bytes);
        ReleaseLargeBlock(first);
        EXPECT_EQ(KeptLargeBlockBytes(), size);

        const TLargeBlock next = AcquireLargeBlock(c.Bytes, c.Zeroed);
        ASSERT_NE(next.Data, nullptr);
        EXPECT_GE(next.Bytes, c.Bytes);
        EXPECT_EQ(next.Data == first.Data, c.Reused);
        EXPECT_EQ(KeptLargeBlockBytes(), c.Reused ? 0 : size);
        if (c.Zeroed) {
            EXPECT_TRUE(next.Zeroed);
            EXPECT_TRUE(AllBytesAre(next, 0));
        } else if (c.Reused) {
            EXPECT_FALSE(next.Zeroed);
            EXPECT_TRUE(AllBytesAre(next, 0xA5));
        }
        ReleaseLargeBlock(next);
    }
}

// A fresh block of a large picture's size is zero and advised to large pages from its first byte
// to its last, so that the picture's first and last rows are faulted in large as the rest are. A
// block where the allocator put it kept small pages before its first 2 MB boundary and after its
// last: up to 1,022 faults of their own, more than all the large pages of a 100-megapixel picture.
TEST_F(VLLargeBlocks, AFreshLargeBlockIsAdvisedToLargePagesToItsEnds) {
    const TLargeBlock block = AcquireLargeBlock(40 * MiB + 12345, false);
    ASSERT_NE(block.Data, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(block.Data);
    if (LargePagesAdvised(bytes + block.Bytes / 2) != 1) {
        ReleaseLargeBlock(block);
        GTEST_SKIP() << "the kernel takes no advice of large pages";
    }
    EXPECT_TRUE(block.Zeroed);
    EXPECT_EQ(LargePagesAdvised(bytes), 1);
    EXPECT_EQ(LargePagesAdvised(bytes + block.Bytes - 1), 1);
    EXPECT_TRUE(AllBytesAre(block, 0));
    ReleaseLargeBlock(block);
}

TEST_F(VLLargeBlocks, KeptBlocksStayWithinTheirCountAndLimit) {
    // Small blocks are freed at once.
    ReleaseLargeBlock(AcquireLargeBlock(LargeBlockMinBytes - 1, false));
    EXPECT_EQ(KeptLargeBlockBytes(), 0u);

    // Six blocks given back: the four latest stay.
    std::vector<TLargeBlock> blocks;
    for (size_t n = 1; n <= 6; ++n)
        blocks.push_back(AcquireLargeBlock(n * 2 * MiB, false));
    for (const TLargeBlock& b : blocks) {
        ASSERT_NE(b.Data, nullptr);
        ReleaseLargeBlock(b);
    }
    EXPECT_EQ(KeptLargeBlockBytes(), (6 + 8 + 10 + 12) * MiB);
    ReleaseKeptLargeBlocks();
    EXPECT_EQ(KeptLargeBlockBytes(), 0u);

    // Blocks of nearly half the limit: two fit, the third pushes the oldest out. A block larger
    // than the limit is never kept, and its request lets every kept block go.
    const size_t limit = LargeBlockKeptLimit();
    ASSERT_GE(limit, 16 * MiB);
    const size_t half = limit / 2 - MiB;
    for (int i = 0; i < 3; ++i) {
        const TLargeBlock b = AcquireLargeBlock(half + static_cast<size_t>(i) * 4096, false);
        ASSERT_NE(b.Data, nullptr);
        ReleaseLargeBlock(b);
        EXPECT_LE(KeptLargeBlockBytes(), limit);
    }
    EXPECT_EQ(KeptLargeBlockBytes(), 2 * half + 3 * 4096);
    const TLargeBlock huge = AcquireLargeBlock(limit + 1, false);
    ASSERT_NE(huge.Data, nullptr);
    EXPECT_EQ(KeptLargeBlockBytes(), 0u);
    ReleaseLargeBlock(huge);
    EXPECT_EQ(KeptLargeBlockBytes(), 0u);
}

// A shared block is one a worker process writes in place: its bytes are the caller's after the
// worker ended. Given back, it is kept: a shared request of a like size takes it, a private one
// only when no private block fits (it serves as well, in small pages), and a shared request
// never takes a private block, which a worker could not write.
TEST_F(VLLargeBlocks, ASharedBlockIsWrittenByAWorkerAndKeptForTheNextRequests) {
    const size_t size = 3 * MiB;
    const TLargeBlock shared = AcquireLargeBlock(size, false, true);
    ASSERT_NE(shared.Data, nullptr);
    EXPECT_TRUE(shared.Shared);
    EXPECT_TRUE(shared.Zeroed);
    EXPECT_TRUE(AllBytesAre(shared, 0));
    size_t at = 1;
    const int handle = SharedMemoryHandle(shared.Data, at);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(at, 0u);
    const TWorkerOutcome outcome = RunTestWorker(
        {TTestWork::FillConstant, 0x5A, 0, static_cast<int64_t>(shared.Bytes)}, handle);
    ASSERT_EQ(outcome.End, TWorkerEnd::Finished) << outcome.Message;
    EXPECT_TRUE(AllBytesAre(shared, 0x5A));

    const TLargeBlock privateBlock = AcquireLargeBlock(size, false);
    ASSERT_NE(privateBlock.Data, nullptr);
    EXPECT_FALSE(privateBlock.Shared);
    ReleaseLargeBlock(shared);
    ReleaseLargeBlock(privateBlock);
    EXPECT_EQ(KeptLargeBlockBytes(), 2 * size);
    // Both kinds kept: each request takes its own kind.
    const TLargeBlock privateAgain = AcquireLargeBlock(size, false);
    const TLargeBlock sharedAgain = AcquireLargeBlock(size, false, true);
    EXPECT_EQ(privateAgain.Data, privateBlock.Data);
    EXPECT_FALSE(privateAgain.Shared);
    EXPECT_EQ(sharedAgain.Data, shared.Data);
    EXPECT_TRUE(sharedAgain.Shared);
    EXPECT_FALSE(sharedAgain.Zeroed);
    // Only a private block kept: a shared request has a fresh one.
    ReleaseLargeBlock(privateAgain);
    const TLargeBlock freshShared = AcquireLargeBlock(size, false, true);
    EXPECT_NE(freshShared.Data, privateBlock.Data);
    EXPECT_TRUE(freshShared.Shared);
    // Only a shared block kept: a private request takes it, shared still.
    ReleaseKeptLargeBlocks();
    ReleaseLargeBlock(sharedAgain);
    const TLargeBlock privateFromShared = AcquireLargeBlock(size, false);
    EXPECT_EQ(privateFromShared.Data, shared.Data);
    EXPECT_TRUE(privateFromShared.Shared);
    ReleaseLargeBlock(privateFromShared);
    ReleaseLargeBlock(freshShared);
    EXPECT_EQ(KeptLargeBlockBytes(), 2 * size);
}

TEST_F(VLLargeBlocks, TwoThreadsNeverHoldTheSameBlock) {
    // Each thread marks the blocks it holds with its own byte; a block handed to both would show
    // the other's mark, and a cleared block that was not cleared would show a mark at all.
    auto work = [](uint8_t Mark, int& Failures) {
        for (int i = 0; i < 200; ++i) {
            const bool zeroed = i % 3 == 0;
            const TLargeBlock b = AcquireLargeBlock((1 + i % 2) * MiB, zeroed);
            if (b.Data == nullptr || (zeroed && !AllBytesAre(b, 0))) {
                ++Failures;
                ReleaseLargeBlock(b);
                continue;
            }
            std::memset(b.Data, Mark, b.Bytes);
            std::this_thread::yield();
            if (!AllBytesAre(b, Mark)) ++Failures;
            ReleaseLargeBlock(b);
        }
    };
    int failuresA = 0, failuresB = 0;
    std::thread a(work, uint8_t{0x11}, std::ref(failuresA));
    std::thread b(work, uint8_t{0x22}, std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
    EXPECT_LE(KeptLargeBlockBytes(), static_cast<size_t>(LargeBlockKeptCount) * 2 * MiB);
}

} // namespace
