// Storage and row access of TVLBitmap in every location and pixel format.
#include "imaging/core/VLBitmap.h"

#include "BitmapFixtures.h"
#include "TempFolder.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLLargeBlocks.h"
#include "platform/gfx/Canvas.h"
#include "platform/rtl/WorkerProcess.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestWorker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace {

using enum TVLPixelFormat;
using enum TVLLocation;

void WriteRows(TVLBitmap& b) {
    for (int32_t r = 0; r < b.GetHeight(); ++r) {
        uint8_t* row = b.GetScanline(r);
        for (int32_t i = 0; i < b.GetRowLen(); ++i)
            row[i] = Pattern(r, i);
    }
}

void ExpectRows(TVLBitmap& b, int32_t bytes) {
    for (int32_t r = 0; r < b.GetHeight(); ++r) {
        const uint8_t* row = b.GetScanline(r);
        for (int32_t i = 0; i < bytes; ++i)
            ASSERT_EQ(row[i], Pattern(r, i)) << "row " << r << " byte " << i;
    }
}

class VLBitmapStorage : public TempFolderTest {
protected:
    void TearDown() override {
        MaxPixelBlockSize = INT64_MAX;
        TempFolderTest::TearDown();
    }

    // A bitmap made to allocate in the given storage.
    std::unique_ptr<TVLBitmap> Make(Storage storage) {
        DefaultMinFileSize = storage == Storage::File ? 0 : int64_t{1} << 40;
        MaxPixelBlockSize = storage == Storage::Fragments ? 1 : INT64_MAX;
        auto b = std::make_unique<TVLBitmap>();
        if (storage == Storage::ClassBitmap) b->SetLocation(vlTBitmap);
        return b;
    }
};

TEST_F(VLBitmapStorage, RowsByNumberInEveryStorageAndFormat) {
    for (Storage storage : AllStorages) {
        for (int f = 1; f < VLPixelFormatCount; ++f) {
            const auto format = static_cast<TVLPixelFormat>(f);
            const bool classFormat = format == vl1g || format == vl8p || format == vl8g ||
                                     format == vl16g || format == vl24RGB || format == vl32RGB;
            if (storage == Storage::ClassBitmap && !classFormat) continue;
            SCOPED_TRACE(std::string(StorageName(storage)) + ", format " + std::to_string(f));
            auto b = Make(storage);
            ASSERT_TRUE(b->Allocate(5, 7, format));
            const TVLLocation expected = storage == Storage::File          ? vlFile
                                         : storage == Storage::ClassBitmap ? vlTBitmap
                                                                           : vlMemory;
            EXPECT_EQ(b->GetLocation(), expected);
            EXPECT_EQ(b->GetFragmentCount() > 0, storage == Storage::Fragments);
            EXPECT_EQ(b->GetRowLen(), AlignedRowLength(5, b->GetBitCount(), 32));
            WriteRows(*b);
            ExpectRows(*b, b->GetRowLen());
            if (storage == Storage::Memory) { // bottom-up: row 0 is the last in memory
                EXPECT_EQ(b->GetScanline(0) - b->GetScanline(1), b->GetRowLen());
            } else if (storage == Storage::Fragments) { // top-down inside a fragment
                EXPECT_EQ(b->GetScanline(1) - b->GetScanline(0), b->GetRowLen());
            } else if (storage == Storage::ClassBitmap) {
                EXPECT_EQ(b->GetScanline(3), b->GetVclBitmap()->ScanLine(3));
            }
            b.reset();
            EXPECT_TRUE(FolderIsEmpty());
        }
    }
}

TEST_F(VLBitmapStorage, MinFileSizeDecidesMemoryOrFile) {
    // 4 x 4 vl8g = 16 bytes.
    struct Case {
        int64_t minFileSize;
        TVLLocation expected;
    };
    const Case cases[] = {{17, vlMemory}, {16, vlFile}, {15, vlFile}, {0, vlFile}};
    for (const Case& c : cases) {
        DefaultMinFileSize = c.minFileSize;
        TVLBitmap b(4, 4, vl8g);
        EXPECT_EQ(b.GetLocation(), c.expected) << c.minFileSize;
    }
    DefaultMinFileSize = 16;
    TVLBitmap inMemory;
    inMemory.SetLocation(vlMemory);
    ASSERT_TRUE(inMemory.Allocate(4, 4, vl8g)); // equal size keeps the location it had
    EXPECT_EQ(inMemory.GetLocation(), vlMemory);
}

TEST_F(VLBitmapStorage, FileRowsFromGetScanlineAreValidUntilTheNextCall) {
    DefaultMinFileSize = 0;
    TVLBitmap b(8, 3, vl8g);
    ASSERT_EQ(b.GetLocation(), vlFile);
    uint8_t* row0 = b.GetScanline(0);
    std::memset(row0, 0x10, 8);
    uint8_t* row1 = b.GetScanline(1); // row0 is written back and released here
    std::memset(row1, 0x20, 8);
    EXPECT_EQ(b.GetScanline(0)[7], 0x10);
    EXPECT_EQ(b.GetScanline(1)[0], 0x20);

    // Mapped rows stay valid together until unmapped.
    uint8_t* a = b.MapScanline(0);
    uint8_t* c = b.MapScanline(2);
    std::memcpy(c, a, 8);
    b.UnmapScanline(2);
    b.UnmapScanline(1); // not mapped: ignored
    b.UnmapAllScanlines();
    EXPECT_EQ(b.GetScanline(2)[3], 0x10);
}

// A mapped row and GetScanline of it are one copy: a part of the row written through each (as
// tiles side by side write it) reaches the file, whichever is released first.
TEST_F(VLBitmapStorage, GetScanlineOfAMappedFileRowIsTheMappedCopy) {
    DefaultMinFileSize = 0;
    TVLBitmap b(8, 4, vl8g);
    ASSERT_EQ(b.GetLocation(), vlFile);
    for (const bool releaseMappedFirst : {false, true}) {
        SCOPED_TRACE(releaseMappedFirst);
        uint8_t* mapped = b.MapScanline(2);
        ASSERT_NE(mapped, nullptr);
        std::memset(mapped, 0x11, 4);
        uint8_t* row = b.GetScanline(2);
        EXPECT_EQ(row, mapped);
        EXPECT_EQ(row[0], 0x11);
        std::memset(row + 4, releaseMappedFirst ? 0x33 : 0x22, 4);
        if (releaseMappedFirst) {
            b.UnmapScanline(2);
            b.GetScanline(0);
        } else {
            b.GetScanline(0);
            b.UnmapScanline(2);
        }
        b.UnmapAllScanlines();
        const uint8_t* back = b.GetScanline(2);
        EXPECT_EQ(back[0], 0x11);
        EXPECT_EQ(back[7], releaseMappedFirst ? 0x33 : 0x22);
    }
}

TEST_F(VLBitmapStorage, WriteOnlyAccessSkipsTheReadButWritesBack) {
    DefaultMinFileSize = 0;
    TVLBitmap b(4, 2, vl8g);
    std::memset(b.GetScanline(0), 0x33, 4);
    b.UnmapAllScanlines();
    b.Access = VLAccessWrite;
    std::memset(b.GetScanline(0), 0x44, 4);
    b.GetScanline(1); // releases row 0, writing it back
    b.Access = VLAccessRead | VLAccessWrite;
    EXPECT_EQ(b.GetScanline(0)[0], 0x44);
}

TEST_F(VLBitmapStorage, AllocateTwiceDoesNothingUnlessFullReallocate) {
    DefaultMinFileSize = 0;
    TVLBitmap b(4, 4, vl24RGB);
    const String first = b.GetFileBuffer().FileName();
    EXPECT_FALSE(b.FullReallocate);
    ASSERT_TRUE(b.Allocate(4, 4, vl24RGB));
    EXPECT_EQ(b.GetFileBuffer().FileName(), first);
    b.FullReallocate = true;
    ASSERT_TRUE(b.Allocate(4, 4, vl24RGB));
    EXPECT_NE(b.GetFileBuffer().FileName(), first);
}

TEST_F(VLBitmapStorage, KeptStorageGoesOnlyToAnOverwriteOfAsManyBytes) {
    // 7 x 5 vl24RGB rows are 21 bytes padded to 24, 120 bytes in all.
    const struct {
        const char* Name;
        int32_t Width, Height;
        TVLPixelFormat Format;
        bool Overwrite, Reused;
    } cases[] = {{"same size and format", 7, 5, vl24RGB, true, true},
                 {"as many bytes in another format", 24, 5, vl8g, true, true},
                 {"a palette format", 24, 5, vl8p, true, true},
                 {"another size", 9, 5, vl24RGB, true, false},
                 {"a plain Allocate", 7, 5, vl24RGB, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto b = Make(Storage::Memory);
        ASSERT_TRUE(b->Allocate(7, 5, vl24RGB));
        WriteRows(*b);
        b->GetAlphaChannel();
        b->FreeImageKeepingStorage();
        EXPECT_TRUE(b->IsEmpty());
        EXPECT_FALSE(b->HasAlphaChannel());
        EXPECT_EQ(b->GetScanline(0), nullptr);
        EXPECT_TRUE(b->HoldsKeptStorage());
        ASSERT_TRUE(c.Overwrite ? b->AllocateForOverwrite(c.Width, c.Height, c.Format)
                                : b->Allocate(c.Width, c.Height, c.Format));
        EXPECT_FALSE(b->HoldsKeptStorage());
        EXPECT_EQ(b->GetPixelFormat(), c.Format);
        EXPECT_EQ(b->GetPaletteLength(), c.Format == vl8p ? 256 : 0);
        // Taken back, the block keeps its pixels but not its row padding; else it is fresh.
        const int32_t used = c.Width * PixelFormatInfo(c.Format).BitCount / 8;
        const int32_t rowLen = b->GetRowLen();
        for (int32_t r = 0; r < c.Height; ++r)
            for (int32_t i = 0; i < rowLen; ++i)
                ASSERT_EQ(b->GetScanline(r)[i], c.Reused && i < used ? Pattern(r, i) : 0)
                    << r << "," << i;
    }
}

TEST_F(VLBitmapStorage, OnlyAnOwnMemoryBlockIsKept) {
    for (Storage storage : AllStorages) {
        SCOPED_TRACE(StorageName(storage));
        auto b = Make(storage);
        ASSERT_TRUE(b->Allocate(6, 4, vl8g));
        b->FreeImageKeepingStorage();
        EXPECT_TRUE(b->IsEmpty());
        EXPECT_EQ(b->HoldsKeptStorage(), storage == Storage::Memory);
        // Any other way of storage lets a kept block go.
        b->FreeImage(true);
        EXPECT_FALSE(b->HoldsKeptStorage());
    }
    auto from = Make(Storage::Memory);
    ASSERT_TRUE(from->Allocate(6, 4, vl8g));
    from->FreeImageKeepingStorage();
    TVLBitmap to;
    from->MoveContentsTo(to);
    EXPECT_FALSE(from->HoldsKeptStorage());
    ASSERT_TRUE(to.HoldsKeptStorage());
    ASSERT_TRUE(from->AllocateForOverwrite(6, 4, vl8g));
    ASSERT_TRUE(to.AllocateForOverwrite(6, 4, vl8g));
    EXPECT_NE(from->GetScanline(0), to.GetScanline(0));
    // Sides set one by one on an emptied bitmap take fresh storage.
    auto sized = Make(Storage::Memory);
    ASSERT_TRUE(sized->Allocate(6, 4, vl8g));
    WriteRows(*sized);
    sized->FreeImageKeepingStorage();
    sized->SetWidth(6);
    sized->SetHeight(4);
    EXPECT_FALSE(sized->HoldsKeptStorage());
    ASSERT_NE(sized->GetScanline(0), nullptr);
    EXPECT_EQ(sized->GetScanline(0)[1], 0);
}

TEST_F(VLBitmapStorage, ALargeBlockGivenBackComesCleanWhereverTheNextBitmapMayReadIt) {
    // 999 x 400 vl24RGB rows are 2997 bytes padded to 3000: 1.2 MB, a large block.
    constexpr int32_t w = 999, h = 400, used = 3 * w;
    ReleaseKeptLargeBlocks();
    auto fill = [&] {
        auto b = Make(Storage::Memory);
        EXPECT_TRUE(b->Allocate(w, h, vl24RGB));
        WriteRows(*b);
        return b->GetScanline(h - 1);
    };
    const struct {
        const char* Name;
        bool Overwrite;
    } cases[] = {{"Allocate", false}, {"AllocateForOverwrite", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const uint8_t* before = fill();
        EXPECT_GT(KeptLargeBlockBytes(), 0u);
        auto b = Make(Storage::Memory);
        ASSERT_TRUE(c.Overwrite ? b->AllocateForOverwrite(w, h, vl24RGB)
                                : b->Allocate(w, h, vl24RGB));
        EXPECT_EQ(b->GetScanline(h - 1), before);
        EXPECT_EQ(b->MayHoldOldPixels(), c.Overwrite);
        // Allocate promises zeroed pixels; an overwrite keeps the old ones but not the padding.
        for (int32_t r = 0; r < h; ++r)
            for (int32_t i = 0; i < b->GetRowLen(); ++i)
                ASSERT_EQ(b->GetScanline(r)[i], c.Overwrite && i < used ? Pattern(r, i) : 0)
                    << r << "," << i;
        b->FreeImage(true);
        EXPECT_FALSE(b->MayHoldOldPixels());
    }
    // A bitmap of another size leaves the block given back kept.
    fill();
    auto other = Make(Storage::Memory);
    ASSERT_TRUE(other->AllocateForOverwrite(w, 2 * h, vl24RGB));
    EXPECT_GT(KeptLargeBlockBytes(), 0u);
    ReleaseKeptLargeBlocks();
}

// A picture's first block of its size comes from fresh pages, zero already: a reader that stops
// part way has no rows to clear, a pass that would fault in the whole picture.
TEST_F(VLBitmapStorage, AFreshLargeBlockForOverwriteHoldsNoOldPixels) {
    // 6000 x 2000 vl24RGB: 36 MB.
    constexpr int32_t w = 6000, h = 2000;
    ReleaseKeptLargeBlocks();
    auto b = Make(Storage::Memory);
    ASSERT_TRUE(b->AllocateForOverwrite(w, h, vl24RGB));
    EXPECT_FALSE(b->MayHoldOldPixels());
    for (const int32_t r : {0, h / 2, h - 1}) {
        const uint8_t* row = b->GetScanline(r);
        EXPECT_TRUE(std::all_of(row, row + b->GetRowLen(), [](uint8_t V) { return V == 0; })) << r;
    }
    b->FreeImage(true);
    ReleaseKeptLargeBlocks();
}

// Storage asked shared is memory a worker process writes in place, at any size; storage held
// that is not shared is had afresh for such a request, shared storage kept serves any overwrite of
// as many bytes, and it goes with the pixels wherever they move, freed the way it was had.
TEST_F(VLBitmapStorage, SharedStorageIsWrittenByAWorkerAndFollowsThePixels) {
    ReleaseKeptLargeBlocks();
    for (const int32_t w : {7, 999}) {
        SCOPED_TRACE(w);
        const int32_t h = 400;
        auto b = Make(Storage::Memory);
        ASSERT_TRUE(b->AllocateForOverwrite(w, h, vl24RGB));
        EXPECT_FALSE(b->HoldsSharedStorage());
        ASSERT_TRUE(b->AllocateForOverwrite(w, h, vl24RGB, true));
        ASSERT_TRUE(b->HoldsSharedStorage());
        uint8_t* bottom = b->GetScanline(h - 1);
        const size_t bytes = static_cast<size_t>(b->GetRowLen()) * h;
        size_t at = 0;
        const int handle = SharedMemoryHandle(bottom, at);
        ASSERT_GE(handle, 0);
        // The worker's pattern counts from the start of the file: byte i of the rows is
        // (at + i) % 251.
        const TWorkerOutcome outcome = RunTestWorker(
            {TTestWork::FillPattern, 0, static_cast<int64_t>(at), static_cast<int64_t>(bytes)},
            handle);
        ASSERT_EQ(outcome.End, TWorkerEnd::Finished) << outcome.Message;
        for (size_t i = 0; i < bytes; i += 997)
            ASSERT_EQ(bottom[i], (at + i) % 251) << i;
        // The same request keeps the storage; kept and taken back, it is still shared.
        ASSERT_TRUE(b->AllocateForOverwrite(w, h, vl24RGB, true));
        EXPECT_EQ(b->GetScanline(h - 1), bottom);
        b->FreeImageKeepingStorage();
        ASSERT_TRUE(b->AllocateForOverwrite(w, h, vl24RGB, true));
        EXPECT_TRUE(b->HoldsSharedStorage());
        EXPECT_EQ(b->GetScanline(h - 1), bottom);
        // A request that does not ask for sharing takes it as well.
        b->FreeImageKeepingStorage();
        ASSERT_TRUE(b->AllocateForOverwrite(w, h, vl24RGB));
        EXPECT_TRUE(b->HoldsSharedStorage());
        EXPECT_EQ(b->GetScanline(h - 1), bottom);
        TVLBitmap moved;
        b->MoveContentsTo(moved);
        EXPECT_TRUE(moved.HoldsSharedStorage());
        EXPECT_EQ(moved.GetScanline(h - 1), bottom);
        moved.FreeImage(true);
        EXPECT_FALSE(moved.HoldsSharedStorage());
    }
    ReleaseKeptLargeBlocks();
}

TEST_F(VLBitmapStorage, RefusedAllocationsLeaveAnEmptyBitmap) {
    TVLBitmap b;
    EXPECT_FALSE(b.Allocate(0, 5, vl8g));
    EXPECT_FALSE(b.Allocate(5, 5, vlNone));
    EXPECT_FALSE(b.Allocate(5, 5, static_cast<TVLPixelFormat>(42)));
    // A width whose row would exceed 32 bits is refused instead of wrapping to a short row.
    EXPECT_FALSE(b.Allocate(0x7FFFFFFF, 2, vlRGB48));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetScanline(0), nullptr);
}

TEST_F(VLBitmapStorage, ClassBitmapFormats) {
    TVLBitmap grey;
    grey.SetLocation(vlTBitmap);
    ASSERT_TRUE(grey.Allocate(3, 3, vl16g));
    EXPECT_EQ(grey.GetPixelFormat(), vl8g);
    EXPECT_EQ(grey.GetRowLen(), 4);

    TVLBitmap cmyk;
    cmyk.SetLocation(vlTBitmap);
    EXPECT_FALSE(cmyk.Allocate(3, 3, vlCMYK));
    EXPECT_TRUE(cmyk.IsEmpty());

    TVLBitmap floats(3, 3, vl32f);
    WriteRows(floats);
    EXPECT_FALSE(floats.SetLocation(vlTBitmap)); // refused: the pixels stay where they were
    EXPECT_EQ(floats.GetLocation(), vlMemory);
    ExpectRows(floats, floats.GetRowLen());
}

TEST_F(VLBitmapStorage, ClassBitmapEnlargedBehindOurBackIsFollowed) {
    TVLBitmap b;
    b.SetLocation(vlTBitmap);
    ASSERT_TRUE(b.Allocate(4, 4, vl24RGB));
    TBitmap* vcl = b.GetVclBitmap();
    vcl->SetSize(9, 6);
    EXPECT_EQ(b.GetWidth(), 9);
    EXPECT_EQ(b.GetHeight(), 6);
    EXPECT_EQ(b.GetScanline(5), vcl->ScanLine(5));
}

// A class-library bitmap finds its rows without a table of a pointer a row: 12 x 50,331,904
// one-bit pixels (a 32-bit word a row, 201 MB) take their pixels and little more, where such a
// table would add 403 MB; every row is where the class-library bitmap holds it.
TEST_F(VLBitmapStorage, ATallNarrowClassBitmapAddsNothingForEachRow) {
    TChildLimits limits;
    limits.AddressSpaceGrowth = int64_t{320} << 20;
    const TChildResult result = RunInChild(limits, [] {
        constexpr int32_t Rows = 50331904;
        TVLBitmap b;
        b.SetLocation(vlTBitmap);
        if (!b.Allocate(12, Rows, vl1g) || b.GetVclBitmap() == nullptr) return false;
        TBitmap& vcl = *b.GetVclBitmap();
        for (const int32_t row : {0, 1, 2, Rows / 2, Rows - 2, Rows - 1})
            if (b.GetScanline(row) != vcl.ScanLine(row)) return false;
        return b.GetScanline(Rows) == nullptr && b.GetScanline(-1) == nullptr;
    });
    EXPECT_TRUE(result.Ended);
    EXPECT_TRUE(result.Passed);
}

TEST_F(VLBitmapStorage, EncapsulatedClassBitmapStaysTheCallers) {
    TBitmap vcl;
    vcl.SetPixelFormat(pf8bit);
    vcl.SetSize(6, 2);
    {
        TVLBitmap b;
        b.EncapsulateTBitmap(&vcl, true);
        EXPECT_EQ(b.GetPixelFormat(), vl8p); // the default colour table is not a grey ramp
        EXPECT_EQ(b.GetWidth(), 6);
        EXPECT_EQ(b.GetScanline(1), vcl.ScanLine(1));
        TVLRGB c{1, 2, 3};
        b.SetPaletteColor(5, c);
        EXPECT_EQ(vcl.ColorTable()[5], (TRGBQuad{1, 2, 3, 0}));
    }
    EXPECT_EQ(vcl.Width(), 6); // still alive and unchanged

    // A class bitmap format without an equivalent is converted, never read with a wrong layout.
    TBitmap words;
    words.SetPixelFormat(pf16bit);
    words.SetSize(4, 2);
    TVLBitmap b;
    b.EncapsulateTBitmap(&words, true);
    EXPECT_EQ(b.GetPixelFormat(), vl24RGB);
    EXPECT_EQ(words.PixelFormat(), pf24bit);
    EXPECT_EQ(b.GetRowLen(), 12);
}

TEST_F(VLBitmapStorage, EncapsulatedMemoryIsBottomUpAndNotFreed) {
    std::vector<uint8_t> block(8 * 3, 0);
    block[2 * 8] = 0x77; // the last row in memory is row 0
    {
        TVLBitmap b;
        b.EncapsulateMemory(block.data(), 8, 3, vl8g, true);
        EXPECT_EQ(b.GetLocation(), vlMemory);
        EXPECT_EQ(b.GetScanline(0)[0], 0x77);
    }
    EXPECT_EQ(block[16], 0x77);
}

TEST_F(VLBitmapStorage, SetLocationMovesPixelsBetweenEveryPair) {
    const TVLLocation locations[] = {vlMemory, vlFile, vlTBitmap};
    for (TVLLocation from : locations) {
        for (TVLLocation to : locations) {
            SCOPED_TRACE(std::to_string(int(from)) + " -> " + std::to_string(int(to)));
            DefaultMinFileSize = from == vlFile ? 0 : int64_t{1} << 40;
            TVLBitmap b;
            b.SetLocation(from);
            ASSERT_TRUE(b.Allocate(5, 4, vl8p));
            b.SetPaletteColor(9, TVLRGB{9, 8, 7});
            WriteRows(b);
            b.MinFileSize = to == vlFile ? 0 : int64_t{1} << 40;
            ASSERT_TRUE(b.SetLocation(to));
            EXPECT_EQ(b.GetLocation(), to);
            EXPECT_EQ(b.GetPixelFormat(), vl8p);
            ExpectRows(b, 5);
            TVLRGB c;
            b.GetPaletteColor(9, c);
            EXPECT_EQ(c, (TVLRGB{9, 8, 7}));
        }
    }
    EXPECT_TRUE(FolderIsEmpty());
}

TEST_F(VLBitmapStorage, SixteenBitGreyIntoClassBitmapKeepsTheHighBytes) {
    TVLBitmap b(2, 1, vl16g);
    auto* row = reinterpret_cast<uint16_t*>(b.GetScanline(0));
    row[0] = 0x12FF;
    row[1] = 0xAB00;
    ASSERT_TRUE(b.SetLocation(vlTBitmap));
    EXPECT_EQ(b.GetPixelFormat(), vl8g);
    EXPECT_EQ(b.GetScanline(0)[0], 0x12);
    EXPECT_EQ(b.GetScanline(0)[1], 0xAB);
}

TEST_F(VLBitmapStorage, SizeChangesKeepTheTopLeftPixelsAndTheAlphaFollows) {
    for (TVLLocation location : {vlMemory, vlFile, vlTBitmap}) {
        SCOPED_TRACE(int(location));
        DefaultMinFileSize = location == vlFile ? 0 : int64_t{1} << 40;
        TVLBitmap b;
        b.SetLocation(location);
        ASSERT_TRUE(b.Allocate(3, 3, vl24RGB));
        WriteRows(b);
        b.SetWidth(5);
        b.SetHeight(4);
        EXPECT_EQ(b.GetWidth(), 5);
        EXPECT_EQ(b.GetHeight(), 4);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t i = 0; i < 9; ++i)
                ASSERT_EQ(b.GetScanline(r)[i], Pattern(r, i)) << r << "," << i;
        b.SetWidth(2);
        EXPECT_EQ(b.GetScanline(2)[5], Pattern(2, 5));
    }

    TVLBitmap empty;
    empty.SetWidth(7);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(VLBitmapStorage, BitAlignmentRelaysTheRows) {
    TVLBitmap b(3, 2, vl24RGB);
    WriteRows(b);
    b.SetBitAlignment(8);
    EXPECT_EQ(b.GetRowLen(), 9);
    ExpectRows(b, 9);
    EXPECT_FALSE(b.FullReallocate);
}

TEST_F(VLBitmapStorage, OnlyWholeByteAlignmentsAreTaken) {
    // Any other alignment would give rows shorter than their pixels.
    for (int32_t bits : {12, 20, 0, -8, 24, 48, 128}) {
        SCOPED_TRACE(bits);
        TVLBitmap b(3, 2, vl24RGB);
        b.SetBitAlignment(bits);
        EXPECT_EQ(b.GetBitAlignment(), 32);
        EXPECT_EQ(b.GetRowLen(), 12);
        b.SetPixelRGB(0, 0, TVLRGB{1, 2, 3});
        b.SetPixelRGB(2, 1, TVLRGB{7, 8, 9});
        EXPECT_EQ(b.GetPixelRGB(0, 0), (TVLRGB{1, 2, 3}));
    }
    const std::pair<int32_t, int32_t> rowLengths[] = {{8, 9}, {16, 10}, {32, 12}, {64, 16}};
    for (auto [bits, rowLen] : rowLengths) {
        TVLBitmap b(3, 2, vl24RGB);
        b.SetBitAlignment(bits);
        EXPECT_EQ(b.GetBitAlignment(), bits);
        EXPECT_EQ(b.GetRowLen(), rowLen) << bits;
    }
}

TEST_F(VLBitmapStorage, ClassBitmapRowsAreTheClassBitmapsWhateverTheAlignment) {
    for (int32_t bits : {8, 16, 64}) {
        SCOPED_TRACE(bits);
        TVLBitmap b;
        b.SetBitAlignment(bits);
        b.SetLocation(vlTBitmap);
        ASSERT_TRUE(b.Allocate(3, 2, vl24RGB));
        TBitmap* vcl = b.GetVclBitmap();
        EXPECT_EQ(b.GetRowLen(), vcl->RowLength());
        b.Fill(clRed); // wrote past the class bitmap's rows with 64-bit rows
        EXPECT_EQ(b.GetPixelRGB(2, 1), (TVLRGB{0, 0, 255}));

        // Moved there from memory, and re-encapsulated, the rows are the class bitmap's too.
        TVLBitmap moved(5, 3, vl8g);
        moved.SetBitAlignment(bits);
        moved.Fill(9);
        ASSERT_TRUE(moved.SetLocation(vlTBitmap));
        EXPECT_EQ(moved.GetRowLen(), moved.GetVclBitmap()->RowLength());
        moved.Fill(200);
        TVLBitmap wrapper;
        wrapper.SetBitAlignment(bits);
        wrapper.EncapsulateTBitmap(moved.GetVclBitmap(), true);
        EXPECT_EQ(wrapper.GetRowLen(), 8);
        EXPECT_EQ(wrapper.GetPixel8(4, 2), 200);
    }
}

TEST_F(VLBitmapStorage, SizeAndFormatSetOneByOneOnAnEmptyBitmapAllocateOnce) {
    using Step = void (*)(TVLBitmap&);
    const Step width = [](TVLBitmap& b) { b.SetWidth(10); };
    const Step height = [](TVLBitmap& b) { b.SetHeight(20); };
    const Step format = [](TVLBitmap& b) { b.SetPixelFormat(vl24RGB); };
    const std::array<std::array<Step, 3>, 3> orders = {
        {{width, height, format}, {format, width, height}, {width, format, height}}};
    for (size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE(i);
        TVLBitmap b;
        for (Step step : orders[i])
            step(b);
        EXPECT_FALSE(b.IsEmpty());
        EXPECT_EQ(b.GetWidth(), 10);
        EXPECT_EQ(b.GetHeight(), 20);
        EXPECT_EQ(b.GetPixelFormat(), vl24RGB);
        ASSERT_NE(b.GetScanline(19), nullptr);
        b.SetPixelRGB(9, 19, TVLRGB{4, 5, 6});
        EXPECT_EQ(b.GetPixelRGB(9, 19), (TVLRGB{4, 5, 6}));
    }
    // A stored size without a format has no rows.
    TVLBitmap sized;
    sized.SetWidth(4);
    sized.SetHeight(4);
    EXPECT_TRUE(sized.IsEmpty());
    EXPECT_EQ(sized.GetScanline(0), nullptr);
}

TEST_F(VLBitmapStorage, CanvasDrawsIntoThePixels) {
    for (TVLLocation location : {vlMemory, vlFile, vlTBitmap}) {
        SCOPED_TRACE(int(location));
        DefaultMinFileSize = location == vlFile ? 0 : int64_t{1} << 40;
        TVLBitmap b;
        b.SetLocation(location);
        ASSERT_TRUE(b.Allocate(4, 3, vl24RGB));
        b.Fill(clBlack);
        TCanvas* canvas = b.GetCanvas();
        ASSERT_NE(canvas, nullptr);
        EXPECT_EQ(b.GetLocation(), vlTBitmap);
        EXPECT_EQ(canvas, b.GetVclBitmap()->Canvas());
        canvas->Brush()->SetColor(clRed);
        canvas->FillRect(Rect(0, 0, 2, 3));
        EXPECT_EQ(b.GetPixelRGB(1, 2), (TVLRGB{0, 0, 255}));
        EXPECT_EQ(b.GetPixelRGB(2, 2), (TVLRGB{0, 0, 0}));
    }
    // A format no class-library bitmap holds keeps its place and has no canvas.
    TVLBitmap floats(2, 2, vl32f);
    EXPECT_EQ(floats.GetCanvas(), nullptr);
    EXPECT_EQ(floats.GetLocation(), vlMemory);
}

TEST_F(VLBitmapStorage, MoveContentsHandsOverEverything) {
    DefaultMinFileSize = 0;
    TVLBitmap a(4, 4, vl8g);
    WriteRows(a);
    TVLBitmap b(2, 2, vl24RGB);
    a.MoveContentsTo(b);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(a.FullReallocate);
    EXPECT_EQ(b.GetPixelFormat(), vl8g);
    EXPECT_EQ(b.GetLocation(), vlFile);
    ExpectRows(b, 4);
}

// A joint image reads its bitmap's block, not a copy: whatever the bitmap does next with its
// storage (a load into the storage it keeps, an allocation of the same size, a hand-over of its
// contents, a conversion, its end) or its pixels (a fill, a filled or copied rectangle, a pixel
// set), the joint image keeps the pixels, and the block goes with the last of the two. The
// bitmap's own writes keep what they do not write. Only a memory block of the bitmap's own is
// held jointly.
TEST_F(VLBitmapStorage, AJointImageKeepsThePixelsWhateverItsBitmapDoesNext) {
    // Overwrites the bitmap's pixels the way a next picture or an edit would.
    const auto overwrite = [](TVLBitmap& b) {
        for (int32_t r = 0; r < b.GetHeight(); ++r)
            std::memset(b.GetScanline(r), 0xEE, static_cast<size_t>(b.GetRowLen()));
    };
    const struct {
        const char* Name;
        std::function<void(std::unique_ptr<TVLBitmap>&)> Next;
    } nexts[] = {
        {"a next picture into the kept storage",
         [&](std::unique_ptr<TVLBitmap>& b) {
             const int32_t w = b->GetWidth(), h = b->GetHeight();
             b->FreeImageKeepingStorage();
             ASSERT_TRUE(b->AllocateForOverwrite(w, h, vl24RGB));
             overwrite(*b);
         }},
        {"an allocation of the same size",
         [&](std::unique_ptr<TVLBitmap>& b) {
             b->FullReallocate = false;
             ASSERT_TRUE(b->Allocate(b->GetWidth(), b->GetHeight(), vl24RGB));
             overwrite(*b);
         }},
        {"its contents handed over and loaded again",
         [&](std::unique_ptr<TVLBitmap>& b) {
             auto other = std::make_unique<TVLBitmap>();
             b->MoveContentsTo(*other);
             const int32_t w = other->GetWidth(), h = other->GetHeight();
             other->FreeImageKeepingStorage();
             ASSERT_TRUE(other->AllocateForOverwrite(w, h, vl24RGB));
             overwrite(*other);
             b = std::move(other);
         }},
        {"a conversion", [&](std::unique_ptr<TVLBitmap>& b) { b->SetPixelFormat(vl32RGB); }},
        {"a fill",
         [&](std::unique_ptr<TVLBitmap>& b) {
             b->Fill(0);
             EXPECT_EQ(b->GetPixelRGB(b->GetWidth() - 1, b->GetHeight() - 1), (TVLRGB{0, 0, 0}));
         }},
        {"a filled rectangle",
         [&](std::unique_ptr<TVLBitmap>& b) {
             b->FillRect(0, 0, 1, 1, 0);
             EXPECT_EQ(b->GetPixelRGB(1, 1), (TVLRGB{0, 0, 0}));
             EXPECT_EQ(b->GetScanline(2)[0], Pattern(2, 0)) << "the fill lost other rows";
         }},
        {"a copied rectangle",
         [&](std::unique_ptr<TVLBitmap>& b) {
             TVLBitmap black(2, 2, vl24RGB);
             black.CopyRectTo(*b, 0, 0, 0, 0, 2, 2);
             EXPECT_EQ(b->GetPixelRGB(1, 1), (TVLRGB{0, 0, 0}));
             EXPECT_EQ(b->GetScanline(2)[0], Pattern(2, 0)) << "the copy lost other rows";
         }},
        {"a pixel set",
         [&](std::unique_ptr<TVLBitmap>& b) {
             b->SetPixelRGB(0, 0, TVLRGB{1, 2, 3});
             EXPECT_EQ(b->GetPixelRGB(0, 0), (TVLRGB{1, 2, 3}));
             EXPECT_EQ(b->GetScanline(1)[0], Pattern(1, 0)) << "the set lost other rows";
         }},
        {"its end", [&](std::unique_ptr<TVLBitmap>& b) { b.reset(); }},
    };
    // Small blocks of each allocator, and a large block (999 x 400 x 3 bytes).
    const struct {
        int32_t Width, Height;
        uint8_t Allocator;
    } sizes[] = {{7, 5, 0}, {7, 5, 1}, {7, 5, 2}, {999, 400, 2}};
    const int64_t before = TVLBitmap::JointBlockCount();
    for (const auto& size : sizes)
        for (const auto& next : nexts) {
            SCOPED_TRACE(std::string(next.Name) + ", " + std::to_string(size.Width) + " wide, " +
                         "allocator " + std::to_string(size.Allocator));
            auto b = Make(Storage::Memory);
            b->MemoryAllocator = size.Allocator;
            ASSERT_TRUE(b->Allocate(size.Width, size.Height, vl24RGB));
            WriteRows(*b);
            std::unique_ptr<TVLBitmap> joint = b->JointImage();
            ASSERT_NE(joint, nullptr);
            EXPECT_EQ(joint->GetScanline(0), b->GetScanline(0)) << "the rows were copied";
            // A second joint image holds the same block.
            EXPECT_EQ(b->JointImage()->GetScanline(0), b->GetScanline(0));
            EXPECT_EQ(TVLBitmap::JointBlockCount(), before + 1);
            ASSERT_NO_FATAL_FAILURE(next.Next(b));
            ASSERT_EQ(joint->GetWidth(), size.Width);
            ASSERT_EQ(joint->GetHeight(), size.Height);
            ASSERT_EQ(joint->GetPixelFormat(), vl24RGB);
            ExpectRows(*joint, size.Width * 3);
            joint.reset();
            b.reset();
            EXPECT_EQ(TVLBitmap::JointBlockCount(), before) << "the block was never given back";
        }
    for (Storage storage : {Storage::Fragments, Storage::File, Storage::ClassBitmap}) {
        SCOPED_TRACE(StorageName(storage));
        auto b = Make(storage);
        ASSERT_TRUE(b->Allocate(6, 4, vl8g));
        EXPECT_EQ(b->JointImage(), nullptr);
    }
    TVLBitmap empty;
    EXPECT_EQ(empty.JointImage(), nullptr);
}

TEST_F(VLBitmapStorage, BlocksAreFreedByTheRouteThatAllocatedThem) {
    for (uint8_t allocator : {0, 1, 2}) {
        TVLBitmap b;
        b.MemoryAllocator = allocator;
        ASSERT_TRUE(b.Allocate(10, 10, vl24RGB));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetScanline(9)) % 64, 0u);
        b.MemoryAllocator = static_cast<uint8_t>((allocator + 1) % 3); // must not matter
        b.FreeImage(true);
    }
}

TEST_F(VLBitmapStorage, AlphaChannelIsOpaqueAndFull) {
    for (TVLLocation location : {vlMemory, vlFile, vlTBitmap}) {
        DefaultMinFileSize = location == vlFile ? 0 : int64_t{1} << 40;
        auto alpha = TVLBitmap::CreateAsAlpha(3, 2, location);
        EXPECT_TRUE(alpha->IsAlpha);
        EXPECT_TRUE(alpha->Full);
        EXPECT_NE(alpha->GetLocation(), vlTBitmap);
        EXPECT_EQ(alpha->GetPixelFormat(), vl8g);
        EXPECT_EQ(alpha->GetScanline(1)[2], 255);
    }
}

} // namespace
