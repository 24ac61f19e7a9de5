// Storage and row access of the library's bitmap.
#include "imaging/core/VLBitmap.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLStreams.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

using enum TVLPixelFormat;
using enum TVLLocation;
using imaging_core::detail::CommitCopyStorage;
using imaging_core::detail::LocationForSize;
using imaging_core::detail::TAccessScope;

namespace {

// The most bytes of a run of rows GetScanline maps together out of a file-located bitmap.
constexpr int64_t FileRowRunBytes = int64_t{4} << 20;

// Old rows from this many bytes on are cleared by giving their pages back.
constexpr size_t PageDiscardMinBytes = size_t{8} << 20;

// The next picture identity; 0 is never given.
std::atomic<uint64_t> NextPictureId{1};

// The holds on picture identities (HoldPicture); an identity's entry goes with its last hold.
std::mutex PictureHoldsLock;
std::unordered_map<uint64_t, std::weak_ptr<const void>> PictureHolds;

// The class-library format whose rows hold a pixel format's rows (8-bit grey as 8-bit with a grey
// table; the formats a class-library bitmap cannot hold are refused before).
TPixelFormat ClassBitmapFormat(TVLPixelFormat Format) {
    switch (Format) {
    case vl1g:
        return pf1bit;
    case vl8p:
    case vl8g:
        return pf8bit;
    case vl24RGB:
        return pf24bit;
    default:
        return pf32bit;
    }
}

constexpr int64_t DefaultMinFileSizeFallback = 33554432;
constexpr int64_t FragmentMinBytes = 10485760;
constexpr uint32_t BlockAlignment = 64;
constexpr uint32_t BlockSlack = 128;

bool IsValidFormat(TVLPixelFormat Format) {
    return Format != vlNone && static_cast<int>(Format) < VLPixelFormatCount;
}

// Sets the 256-entry colour table to the grey ramp (i, i, i).
void SetTBitmapGrayPalette(TBitmap& Bitmap) {
    TRGBQuad ramp[256];
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        ramp[i] = {v, v, v, 0};
    }
    Bitmap.SetColorTable(0, ramp, 256);
}

// Every entry i of the colour table equals (i, i, i); true for an empty table.
bool IsTBitmapGrayPalette(const TBitmap& Bitmap) {
    const auto& table = Bitmap.ColorTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].rgbRed != i || table[i].rgbGreen != i || table[i].rgbBlue != i) return false;
    return true;
}

// Copies the colour table into Dest's palette when Bitmap is 8 bits and Dest is vl8p.
void CopyTBitmapPaletteTo(const TBitmap& Bitmap, TVLBitmap& Dest) {
    if (Bitmap.PixelFormat() != pf8bit || Dest.GetPalette() == nullptr) return;
    const auto& table = Bitmap.ColorTable();
    TVLRGB* palette = Dest.GetPalette();
    const auto n = std::min<size_t>(table.size(), static_cast<size_t>(Dest.GetPaletteLength()));
    for (size_t i = 0; i < n; ++i)
        palette[i] = {table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed};
}

} // namespace

TVLBitmap::TVLBitmap() : FFileBuffer(std::make_unique<TVLFileBuffer>()) {
    RenewPictureId();
    Access = VLAccessRead | VLAccessWrite;
    if (DefaultMinFileSize != -1) {
        MinFileSize = DefaultMinFileSize;
    } else {
        MinFileSize = Trunc(static_cast<double>(GetPhysicalMemory(false)) / 1.3);
        if (MinFileSize == 0) MinFileSize = DefaultMinFileSizeFallback;
    }
}

TVLBitmap::TVLBitmap(int32_t Width, int32_t Height, TVLPixelFormat PixelFormat) : TVLBitmap() {
    Allocate(Width, Height, PixelFormat);
}

TVLBitmap::~TVLBitmap() {
    try {
        FreeImage(true);
    } catch (const Exception&) {
        // Rows that could not be written back go with the temporary file.
    }
}

std::unique_ptr<TVLBitmap> TVLBitmap::CreateAsAlpha(int32_t Width, int32_t Height,
                                                    TVLLocation Location) {
    auto alpha = std::make_unique<TVLBitmap>();
    alpha->IsAlpha = true;
    alpha->FLocation = Location == vlTBitmap ? vlMemory : Location;
    if (alpha->Allocate(Width, Height, vl8g)) alpha->Fill(255);
    return alpha;
}

void TVLBitmap::RenewPictureId() {
    FPictureId = NextPictureId.fetch_add(1, std::memory_order_relaxed);
    FQuarterTurns = 0;
    NoteVclPicture();
}

std::shared_ptr<const void> TVLBitmap::HoldPicture(uint64_t Id) {
    const std::lock_guard lock(PictureHoldsLock);
    std::weak_ptr<const void>& entry = PictureHolds[Id];
    if (std::shared_ptr<const void> held = entry.lock()) return held;
    // The hold's last release drops the entry, unless a new hold of the identity took its place
    // meanwhile.
    std::shared_ptr<const void> hold(new uint64_t(Id), [](const uint64_t* Held) {
        {
            const std::lock_guard lock(PictureHoldsLock);
            const auto at = PictureHolds.find(*Held);
            if (at != PictureHolds.end() && at->second.expired()) PictureHolds.erase(at);
        }
        delete Held;
    });
    entry = hold;
    return hold;
}

bool TVLBitmap::PictureHeld(uint64_t Id) {
    const std::lock_guard lock(PictureHoldsLock);
    const auto at = PictureHolds.find(Id);
    return at != PictureHolds.end() && !at->second.expired();
}

void TVLBitmap::KeepPictureId(uint64_t Id, int32_t QuarterTurns) {
    FPictureId = Id;
    FQuarterTurns = QuarterTurns & 3;
    NoteVclPicture();
}

// The class-library bitmap held now holds this picture: every other bitmap wrapping it (an
// image control's bitmap the processing and the I/O component both wrap) takes the identity and
// the turns from it at its next look.
void TVLBitmap::NoteVclPicture() {
    if (FLocation != vlTBitmap || FVclBitmap == nullptr) return;
    FVclStamp = FVclBitmap->ContentStamp();
    FVclBitmap->NotePicture(FPictureId, FQuarterTurns);
}

bool TVLBitmap::IsEmpty() const {
    return FWidth == 0 || FHeight == 0 || FRowLen == 0 || FBitCount == 0;
}

struct TVLBitmap::TJointBlock {
    TJointBlock(TMemoryRoute Route, void* Raw, size_t RawBytes)
        : FRoute(Route), FRaw(Raw), FRawBytes(RawBytes) {
        ++JointBlocks;
    }
    ~TJointBlock() {
        ReleaseMemoryBlock(FRoute, FRaw, FRawBytes);
        --JointBlocks;
    }
    TJointBlock(const TJointBlock&) = delete;
    TJointBlock& operator=(const TJointBlock&) = delete;

    static inline std::atomic<int64_t> JointBlocks{0};

private:
    const TMemoryRoute FRoute;
    void* const FRaw;
    const size_t FRawBytes;
};

void TVLBitmap::ReleaseMemoryBlock(TMemoryRoute Route, void* Raw, size_t RawBytes) {
    switch (Route) {
    case TMemoryRoute::Heap:
        std::free(Raw);
        break;
    case TMemoryRoute::Global:
        FreeGlobal(Raw);
        break;
    case TMemoryRoute::Block:
        FreeBlock(Raw);
        break;
    case TMemoryRoute::Large:
    case TMemoryRoute::SharedLarge:
        ReleaseLargeBlock({Raw, RawBytes, false, Route == TMemoryRoute::SharedLarge});
        break;
    case TMemoryRoute::None:
    case TMemoryRoute::Joint:
        break;
    }
}

void TVLBitmap::FreeMemoryBlock() {
    // A joint block goes with the last bitmap that holds it.
    if (FMemoryRoute == TMemoryRoute::Joint)
        FJointBlock.reset();
    else
        ReleaseMemoryBlock(FMemoryRoute, FRawMemory, FRawBytes);
    FMemoryRoute = TMemoryRoute::None;
    FRawMemory = nullptr;
    FRawBytes = 0;
    FMemory = nullptr;
    FKeptSize = 0;
    FOldPixels = false;
}

void TVLBitmap::FreeFragments() {
    for (uint8_t* fragment : FFragments)
        std::free(fragment);
    FFragments.clear();
    FFragmentCount = 0;
    FRowsPerFragment = 0;
}

void TVLBitmap::FreeImage(bool FreeAlpha) {
    if (FreeAlpha) FAlphaChannel.reset();
    FPalette.reset();
    FPaletteLength = 0;
    // The storage goes even when rows cannot be written back; that failure is raised at the end.
    std::exception_ptr failure;
    for (auto step : {&TVLBitmap::UnmapAllScanlines, &TVLBitmap::CloseFile}) {
        try {
            (this->*step)();
        } catch (const Exception&) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (FEncapsulatedMemory) {
        FMemoryRoute = TMemoryRoute::None;
        FRawMemory = nullptr;
        FRawBytes = 0;
        FMemory = nullptr;
        FOldPixels = false;
    } else {
        FreeMemoryBlock();
    }
    if (!FEncapsulatedTBitmap) delete FVclBitmap;
    // A class-library bitmap let go of keeps its picture, and the note of it.
    FVclBitmap = nullptr;
    RenewPictureId();
    FScanlineCache.clear();
    FreeFragments();
    FWidth = FHeight = FRowLen = FBitCount = FChannelCount = 0;
    Full = false;
    FEncapsulatedTBitmap = FEncapsulatedMemory = false;
    if (failure) std::rethrow_exception(failure);
}

void TVLBitmap::FreeImageKeepingStorage() {
    const bool ownBlock = FLocation == vlMemory && FMemoryRoute != TMemoryRoute::None &&
                          FMemoryRoute != TMemoryRoute::Joint && !FEncapsulatedMemory &&
                          FFragmentCount == 0 && !IsEmpty();
    if (!ownBlock) {
        FreeImage(true);
        return;
    }
    RenewPictureId();
    const int64_t size = static_cast<int64_t>(FRowLen) * FHeight;
    FAlphaChannel.reset();
    FPalette.reset();
    FPaletteLength = 0;
    FWidth = FHeight = FRowLen = FBitCount = FChannelCount = 0;
    Full = false;
    FKeptSize = size;
}

void TVLBitmap::CloseFile() {
    FFileBuffer->Close();
}

bool TVLBitmap::Allocate(int32_t NewWidth, int32_t NewHeight, TVLPixelFormat NewFormat) {
    RenewPictureId();
    return AllocateAs(NewWidth, NewHeight, NewFormat, false);
}

bool TVLBitmap::AllocateAs(int32_t NewWidth, int32_t NewHeight, TVLPixelFormat NewFormat,
                           bool Overwrite, bool Shared) {
    // Storage asked shared that is not is had afresh.
    const bool sharedMissing = Shared && FLocation == vlMemory && !HoldsSharedStorage();
    // Nor is a joint block, which other bitmaps read, written again.
    if (!FullReallocate && !sharedMissing && FMemoryRoute != TMemoryRoute::Joint &&
        NewWidth == FWidth && NewHeight == FHeight && NewFormat == FPixelFormat) {
        // The storage kept holds the picture before, whoever asks: a reader that writes fewer
        // rows than it asked for leaves some of them, and the end of a failed load clears them.
        FOldPixels = true;
        return true;
    }
    if (FEncapsulatedTBitmap && FVclBitmap != nullptr) {
        // The caller's TBitmap is reused; only what belongs to this bitmap goes.
        FAlphaChannel.reset();
        FPalette.reset();
        FPaletteLength = 0;
        UnmapAllScanlines();
        FScanlineCache.clear();
    } else {
        FreeImage(true);
    }
    FWidth = NewWidth;
    FHeight = NewHeight;
    FPixelFormat = NewFormat;
    const bool ok = AllocateStorageFor(Overwrite, Shared);
    if (!ok) FWidth = FHeight = FRowLen = 0;
    FullReallocate = false;
    return ok;
}

bool TVLBitmap::AllocateForOverwrite(int32_t NewWidth, int32_t NewHeight, TVLPixelFormat NewFormat,
                                     bool Shared) {
    RenewPictureId();
    const int64_t kept = std::exchange(FKeptSize, 0);
    if (kept == 0 || FLocation != vlMemory || NewWidth <= 0 || NewHeight <= 0 ||
        !IsValidFormat(NewFormat) || kept > MinFileSize ||
        (Shared && FMemoryRoute != TMemoryRoute::SharedLarge))
        return AllocateAs(NewWidth, NewHeight, NewFormat, true, Shared);
    const TVLPixelFormatInfo info = PixelFormatInfo(NewFormat);
    const int64_t rowLen = AlignedRowLength(NewWidth, info.BitCount, FBitAlignment);
    if (rowLen <= 0 || rowLen > INT32_MAX || rowLen * NewHeight != kept)
        return AllocateAs(NewWidth, NewHeight, NewFormat, true, Shared);
    if (NewFormat == vl8p) {
        FPalette.reset(new (std::nothrow) TVLRGB[256]());
        if (!FPalette) return AllocateAs(NewWidth, NewHeight, NewFormat, true, Shared);
        FPaletteLength = 256;
    }
    FWidth = NewWidth;
    FHeight = NewHeight;
    FPixelFormat = NewFormat;
    RecomputeLayout();
    FOldPixels = true;
    ClearRowPadding();
    Full = false;
    FullReallocate = false;
    return true;
}

void TVLBitmap::ClearRowPadding() {
    // The caller never writes the padding: it is cleared, as fresh storage has it.
    const int64_t used = (int64_t{FWidth} * FBitCount + 7) / 8;
    if (used >= FRowLen) return;
    // A large private block's pages are given back instead, and its pixels are fresh: a pass
    // over the padding of every row would touch every page of the block before the first row,
    // a step no stop can interrupt.
    const auto total = static_cast<size_t>(FRowLen) * static_cast<size_t>(FHeight);
    if (total >= PageDiscardMinBytes && FLocation == vlMemory && FFragmentCount == 0 &&
        FMemoryRoute == TMemoryRoute::Large) {
        ZeroPrivateMemory(FMemory, total);
        FOldPixels = false;
        return;
    }
    for (int32_t r = 0; r < FHeight; ++r)
        std::memset(GetScanline(r) + used, 0, static_cast<size_t>(FRowLen - used));
}

void TVLBitmap::ClearOldRowsFrom(int32_t First, int32_t Count) {
    if (!FOldPixels) return;
    const auto bytes = static_cast<size_t>(GetRowLen());
    const auto end = static_cast<int32_t>(std::min<int64_t>(GetHeight(), int64_t{First} + Count));
    const int32_t first = std::max(First, 0);
    if (end >= GetHeight()) FOldPixels = false;
    if (first >= end) return;
    // The rows of a large private block lie bottom-up in one run: when they are many, its whole
    // pages are given back instead of written, so that a load stopped early does not pass over
    // the rest of a reused picture's block before it returns. (A few rows are cleared as they
    // are: they are written next, and a page given back would be faulted in again.)
    const size_t total = bytes * static_cast<size_t>(end - first);
    if (total >= PageDiscardMinBytes && FLocation == vlMemory && FFragmentCount == 0 &&
        FMemoryRoute == TMemoryRoute::Large) {
        ZeroPrivateMemory(FMemory + static_cast<int64_t>(FRowLen) * (FHeight - end), total);
        return;
    }
    // Likewise the rows of a file: the file's blocks are given back, not written (a stop would
    // otherwise write the rest of a reused picture's file before it returns). Rows mapped there
    // would keep their copies, so they are cleared as they are.
    if (total >= PageDiscardMinBytes && FLocation == vlFile &&
        std::none_of(FMappedRowIndexes.begin(), FMappedRowIndexes.end(),
                     [&](int32_t Row) { return Row >= first && Row < end; })) {
        ReleaseRowRun();
        if (FFileBuffer->ZeroRange(int64_t{first} * FRowLen, static_cast<int64_t>(total))) return;
    }
    for (int32_t r = first; r < end; ++r)
        if (uint8_t* row = GetScanline(r)) std::memset(row, 0, bytes);
}

void TVLBitmap::ClearOldRowsAbove(int32_t Written) {
    if (!FOldPixels) return;
    ClearOldRowsFrom(0, GetHeight() - std::max(Written, 0));
    FOldPixels = false;
}

bool TVLBitmap::AllocateStorage() {
    return AllocateStorageFor(false);
}

bool TVLBitmap::AllocateStorageFor(bool Overwrite, bool Shared) {
    auto fail = [this] {
        FPalette.reset();
        FPaletteLength = 0;
        return false;
    };
    if (FWidth <= 0 || FHeight <= 0 || !IsValidFormat(FPixelFormat)) return false;
    // Storage had afresh (a size set on an emptied bitmap) lets a kept block go first.
    if (FKeptSize > 0) FreeMemoryBlock();
    FOldPixels = false;
    if (FPixelFormat == vl8p) {
        FPalette.reset(new (std::nothrow) TVLRGB[256]());
        if (!FPalette) return false;
        FPaletteLength = 256;
    }
    FBitCount = PixelFormatInfo(FPixelFormat).BitCount;
    FChannelCount = PixelFormatInfo(FPixelFormat).ChannelCount;
    const int64_t rowLen = AlignedRowLength(FWidth, FBitCount, FBitAlignment);
    if (rowLen <= 0 || rowLen > INT32_MAX) return fail();
    FRowLen = static_cast<int32_t>(rowLen);
    const int64_t size = rowLen * FHeight;

    FLocation = LocationForSize(FLocation, size, MinFileSize);

    if (FLocation == vlFile && !FFileBuffer->AllocateFile(u"IMG", size)) FLocation = vlMemory;
    if (FLocation == vlMemory && !AllocateMemoryBlock(size, Overwrite, Shared) &&
        !AllocateFragments()) {
        FLocation = vlFile;
        if (!FFileBuffer->AllocateFile(u"IMG", size)) return fail();
    }
    if (FLocation == vlTBitmap && !AllocateVclBitmap()) return fail();
    if (FOldPixels) ClearRowPadding();
    Full = false;
    return true;
}

bool TVLBitmap::AllocateMemoryBlock(int64_t Size, bool Overwrite, bool Shared) {
    if (Size > MaxPixelBlockSize) return false;
    const auto bytes = static_cast<size_t>(Size) + BlockSlack;
    void* block = nullptr;
    TMemoryRoute route = TMemoryRoute::None;
    // Large blocks of every allocator come zero-filled, except for a caller that overwrites them:
    // a block given back by another bitmap or intermediate is then taken as it is. Blocks shared
    // with workers, of any size, are had the same way.
    if (bytes >= LargeBlockMinBytes || Shared) {
        const TLargeBlock large = AcquireLargeBlock(bytes, !Overwrite, Shared);
        block = large.Data;
        route = large.Shared ? TMemoryRoute::SharedLarge : TMemoryRoute::Large;
        FRawBytes = large.Bytes;
        FOldPixels = block != nullptr && !large.Zeroed;
    } else {
        switch (MemoryAllocator) {
        case 0:
            block = std::malloc(bytes);
            route = TMemoryRoute::Heap;
            // The heap's bytes are whatever its last user left.
            FOldPixels = block != nullptr;
            break;
        case 1:
            block = AllocGlobalZeroed(bytes);
            route = TMemoryRoute::Global;
            break;
        default:
            block = AllocBlock(bytes);
            route = TMemoryRoute::Block;
            break;
        }
    }
    if (block == nullptr) return false;
    FRawMemory = block;
    FMemoryRoute = route;
    const auto address = reinterpret_cast<uintptr_t>(block);
    FMemory =
        reinterpret_cast<uint8_t*>((address + BlockAlignment - 1) & ~uintptr_t{BlockAlignment - 1});
    return true;
}

bool TVLBitmap::AllocateFragments() {
    FreeFragments();
    for (int64_t n = 4;; n *= 2) {
        const auto rowsPer = static_cast<int32_t>((FHeight + n - 1) / n);
        const int64_t fragmentBytes = static_cast<int64_t>(rowsPer) * FRowLen;
        if (fragmentBytes < FragmentMinBytes && n > 4) return false;
        FFragments.assign(n, nullptr);
        bool ok = true;
        for (int64_t i = 0; i < n && ok; ++i) {
            FFragments[i] =
                static_cast<uint8_t*>(AllocGlobalZeroed(static_cast<size_t>(fragmentBytes)));
            ok = FFragments[i] != nullptr;
        }
        if (ok) {
            FFragmentCount = static_cast<int32_t>(n);
            FRowsPerFragment = rowsPer;
            return true;
        }
        FreeFragments();
        if (n * 2 >= FHeight) return false;
    }
}

bool TVLBitmap::AllocateVclBitmap() {
    try {
        if (static_cast<int64_t>(FHeight) * FRowLen > GetPhysicalMemory(false)) return false;
        static const char16_t* const refused[VLPixelFormatCount] = {
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            u"vl32f pixel format not allowed when Location=vlTBitmap",
            u"vlCMYK pixel format not allowed when Location=vlTBitmap",
            u"vlRGB48 pixel format not allowed when Location=vlTBitmap",
            u"vlCIELab pixel format not allowed when Location=vlTBitmap",
            nullptr};
        if (const char16_t* message = refused[static_cast<int>(FPixelFormat)])
            throw EInvalidGraphic(message);
        if (FVclBitmap == nullptr) {
            FVclBitmap = new TBitmap();
            FEncapsulatedTBitmap = false;
        }
        FVclBitmap->SetSize(1, 1);
        FVclBitmap->SetPixelFormat(pfDevice);
        // A class-library bitmap has no 16-bit grey format: the pixels become 8-bit grey.
        if (FPixelFormat == vl16g) FPixelFormat = vl8g;
        FVclBitmap->SetPixelFormat(ClassBitmapFormat(FPixelFormat));
        FVclBitmap->SetSize(FWidth, FHeight);
        RecomputeLayout();
        if (FPixelFormat == vl8g) SetTBitmapGrayPalette(*FVclBitmap);
        BuildScanlineCache();
        NoteVclPicture();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TVLBitmap::RecomputeLayout() {
    FBitCount = PixelFormatInfo(FPixelFormat).BitCount;
    FChannelCount = PixelFormatInfo(FPixelFormat).ChannelCount;
    // The class-library bitmap pads its rows to 32 bits whatever BitAlignment says.
    const bool vclRows = FLocation == vlTBitmap && FVclBitmap != nullptr;
    const int64_t rowLen =
        vclRows ? FVclBitmap->RowLength() : AlignedRowLength(FWidth, FBitCount, FBitAlignment);
    FRowLen = rowLen > INT32_MAX ? 0 : static_cast<int32_t>(rowLen);
}

void TVLBitmap::BuildScanlineCache() {
    FScanlineCache.clear();
    if (FVclBitmap == nullptr || FHeight <= 0) return;
    // Rows this bitmap writes through its own calls, which keep or renew its picture identity
    // themselves: they are taken as reads, which change no content stamp.
    const TBitmap& vcl = *FVclBitmap;
    auto* first = static_cast<uint8_t*>(const_cast<void*>(vcl.ScanLine(0)));
    const ptrdiff_t step = FHeight > 1 ? static_cast<const uint8_t*>(vcl.ScanLine(1)) - first : 0;
    FScanlineCache.Set(first, step, FHeight);
}

uint8_t* TVLBitmap::GetScanline(int32_t Row) {
    // A size stored without pixels (see Resize) has no rows.
    if (Row < 0 || Row >= FHeight || FRowLen == 0) return nullptr;
    switch (FLocation) {
    case vlMemory:
        if (FFragmentCount > 0)
            return FFragments[Row / FRowsPerFragment] +
                   static_cast<int64_t>(Row % FRowsPerFragment) * FRowLen;
        return FMemory + static_cast<int64_t>(FRowLen) * (FHeight - 1 - Row);
    case vlFile:
        // A second copy of a mapped row would undo the writes of whichever is released first.
        if (uint8_t* mapped = MappedRow(Row)) return mapped;
        return RunRow(Row);
    case vlTBitmap:
        return Row < FScanlineCache.size() ? FScanlineCache[Row] : nullptr;
    }
    return nullptr;
}

void TVLBitmap::ReleaseRowRun() {
    // Forgotten before it is released: a failed write-back (raised) still frees the run.
    const TRowRun run = std::exchange(FRun, TRowRun{});
    if (run.Block == nullptr) return;
    FFileBuffer->UnmapBlockPart(run.Block, int64_t{run.Lo - run.First} * FRowLen,
                                int64_t{run.Hi - run.Lo} * FRowLen);
}

uint8_t* TVLBitmap::RunRow(int32_t Row) {
    TRowRun& run = FRun;
    const bool inside = run.Block != nullptr && Row >= run.First && Row < run.First + run.Rows;
    // Only rows the file was read into may be written back between rows handed out; the others
    // hold nothing of the file, so the rows handed out stay one span.
    if (inside && run.Access == Access &&
        ((run.Access & VLAccessRead) != 0 || (Row >= run.Lo - 1 && Row <= run.Hi))) {
        run.Lo = std::min(run.Lo, Row);
        run.Hi = std::max(run.Hi, Row + 1);
        return run.Block + int64_t{Row - run.First} * FRowLen;
    }
    const int32_t most =
        static_cast<int32_t>(std::clamp<int64_t>(FileRowRunBytes / FRowLen, 1, FHeight));
    int32_t first = Row, rows = 1;
    if (run.Block != nullptr && !inside && Row == run.First + run.Rows) {
        rows = std::min(most, FHeight - Row);
    } else if (run.Block != nullptr && !inside && Row == run.First - 1) {
        first = std::max(Row - most + 1, 0);
        rows = Row - first + 1;
    }
    ReleaseRowRun();
    auto* block = static_cast<uint8_t*>(FFileBuffer->MapBlock(
        Access, int64_t{rows} * FRowLen, static_cast<int64_t>(first) * FRowLen));
    if (block == nullptr) return nullptr;
    FRun = {block, first, rows, Row, Row + 1, Access};
    return block + int64_t{Row - first} * FRowLen;
}

uint8_t* TVLBitmap::MappedRow(int32_t Row) const {
    if (FMappedRowIndexes.empty()) return nullptr;
    // Rows mapped in order, a band of them, are found at once.
    const int64_t guess = int64_t{Row} - FMappedRowIndexes.front();
    if (guess >= 0 && guess < static_cast<int64_t>(FMappedRowIndexes.size()) &&
        FMappedRowIndexes[static_cast<size_t>(guess)] == Row)
        return FMappedRowPointers[static_cast<size_t>(guess)];
    const auto it = std::find(FMappedRowIndexes.begin(), FMappedRowIndexes.end(), Row);
    return it == FMappedRowIndexes.end() ? nullptr
                                         : FMappedRowPointers[it - FMappedRowIndexes.begin()];
}

uint8_t* TVLBitmap::MapScanline(int32_t Row) {
    if (FLocation != vlFile) return GetScanline(Row);
    if (Row < 0 || Row >= FHeight || FRowLen == 0) return nullptr;
    ReleaseRowRun();
    auto* row = static_cast<uint8_t*>(
        FFileBuffer->MapBlock(Access, FRowLen, static_cast<int64_t>(Row) * FRowLen));
    if (row != nullptr) {
        FMappedRowPointers.push_back(row);
        FMappedRowIndexes.push_back(Row);
    }
    return row;
}

void TVLBitmap::UnmapScanline(int32_t Row) {
    if (FLocation != vlFile) return;
    const auto it = std::find(FMappedRowIndexes.begin(), FMappedRowIndexes.end(), Row);
    if (it == FMappedRowIndexes.end()) return;
    // The run may hold an older copy of the row: it goes first, so that the mapped row is the one
    // the file keeps and the one a next GetScanline reads.
    ReleaseRowRun();
    const auto index = it - FMappedRowIndexes.begin();
    uint8_t* row = FMappedRowPointers[index];
    FMappedRowPointers.erase(FMappedRowPointers.begin() + index);
    FMappedRowIndexes.erase(it);
    FFileBuffer->UnmapBlock(row);
}

void TVLBitmap::UnmapAllScanlines() {
    FMappedRowPointers.clear();
    FMappedRowIndexes.clear();
    // Every row is released; the first one that cannot be written back is raised at the end.
    // The mapped rows go after the run, which may hold older copies of them, and rows lying end
    // to end are written together.
    std::exception_ptr failure;
    try {
        ReleaseRowRun();
    } catch (const Exception&) {
        failure = std::current_exception();
    }
    try {
        FFileBuffer->UnmapAll();
    } catch (const Exception&) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

void TVLBitmap::DropMappedScanlines() {
    FMappedRowPointers.clear();
    FMappedRowIndexes.clear();
    FRun = {};
    FFileBuffer->DiscardAll();
}

int32_t TVLBitmap::GetBitCount() {
    if (FLocation == vlTBitmap) SyncFromTBitmap();
    return FBitCount;
}

int32_t TVLBitmap::GetHeight() {
    if (FLocation == vlTBitmap) SyncFromTBitmap();
    return FHeight;
}

int32_t TVLBitmap::GetWidth() {
    if (FLocation == vlTBitmap) SyncFromTBitmap();
    return FWidth;
}

TVLPixelFormat TVLBitmap::GetPixelFormat() {
    if (FLocation == vlTBitmap) SyncFromTBitmap();
    return FPixelFormat;
}

int32_t TVLBitmap::GetRowLen() {
    if (FLocation == vlTBitmap) SyncFromTBitmap();
    return FRowLen;
}

int32_t TVLBitmap::GetChannelCount() {
    if (FLocation == vlTBitmap) SyncFromTBitmap();
    return FChannelCount;
}

void TVLBitmap::GetPaletteColor(int32_t Index, TVLRGB& Color) {
    if (Index >= 0 && Index < FPaletteLength) Color = FPalette[Index];
}

void TVLBitmap::SetPaletteColor(int32_t Index, const TVLRGB& Color) {
    if (Index < 0 || Index >= FPaletteLength) return;
    FPalette[Index] = Color;
    UpdateTBitmapPalette();
}

int32_t TVLBitmap::GetPaletteLength() {
    return FPaletteLength;
}

void TVLBitmap::UpdateTBitmapPalette() {
    if (FLocation != vlTBitmap || FVclBitmap == nullptr || FPaletteLength < 1) return;
    std::vector<TRGBQuad> table(FPaletteLength);
    for (int32_t i = 0; i < FPaletteLength; ++i)
        table[i] = {FPalette[i].b, FPalette[i].g, FPalette[i].r, 0};
    // This bitmap's own palette written there: the picture noted stays noted.
    uint64_t id = 0;
    int32_t turns = 0;
    const bool noted = FVclBitmap->NotedPicture(id, turns);
    FVclBitmap->SetColorTable(0, table.data(), FPaletteLength);
    if (noted) FVclBitmap->NotePicture(id, turns);
}

void TVLBitmap::SyncFromTBitmap() {
    if (FVclBitmap == nullptr) return;
    if (FEncapsulatedTBitmap && FVclLife.expired()) {
        // Its owner freed the wrapped bitmap: this bitmap is left empty, holding nothing of it,
        // until it wraps another.
        FVclBitmap = nullptr;
        FEncapsulatedTBitmap = false;
        FLocation = vlMemory;
        FAlphaChannel.reset();
        FPalette.reset();
        FPaletteLength = 0;
        FWidth = FHeight = FRowLen = FBitCount = FChannelCount = 0;
        FScanlineCache.clear();
        FMappedRowPointers.clear();
        FMappedRowIndexes.clear();
        FRun = {};
        Full = false;
        RenewPictureId();
        return;
    }
    // Formats without an equivalent here are converted to 24 bits first, so that the rows
    // always have the layout the pixel format says. Only a picture no bitmap noted has one.
    switch (FVclBitmap->PixelFormat()) {
    case pf1bit:
    case pf8bit:
    case pf24bit:
    case pf32bit:
        break;
    default:
        FVclBitmap->SetPixelFormat(pf24bit);
        break;
    }
    uint64_t noted = 0;
    int32_t turns = 0;
    if (FVclBitmap->NotedPicture(noted, turns)) {
        // The picture another bitmap wrapping it gave an identity or turned.
        FPictureId = noted;
        FQuarterTurns = turns;
        FVclStamp = FVclBitmap->ContentStamp();
    } else if (FOwnChanges > 0) {
        // Written by an operation of this bitmap that keeps the picture.
        NoteVclPicture();
    } else {
        // No note at its content stamp: whoever holds it wrote it (a load, an assignment, a new
        // size or format, rows, drawing), the owner of a bitmap wrapped as well as a caller this
        // bitmap handed its own one to (GetVclBitmap, GetCanvas), or no bitmap wrapping it looked
        // at it before. An alpha channel kept here was the former picture's.
        RenewPictureId();
        FAlphaChannel.reset();
    }
    TVLPixelFormat format = vl24RGB;
    switch (FVclBitmap->PixelFormat()) {
    case pf1bit:
        format = vl1g;
        break;
    case pf8bit:
        format = IsAlpha || IsTBitmapGrayPalette(*FVclBitmap) ? vl8g : vl8p;
        break;
    case pf32bit:
        format = vl32RGB;
        break;
    default:
        break;
    }
    if (FVclBitmap->Width() != FWidth || FVclBitmap->Height() != FHeight ||
        format != FPixelFormat || FVclBitmap->RowLength() != FRowLen) {
        FWidth = FVclBitmap->Width();
        FHeight = FVclBitmap->Height();
        FPixelFormat = format;
        RecomputeLayout();
        if (FAlphaChannel && (FAlphaChannel->FWidth != FWidth || FAlphaChannel->FHeight != FHeight))
            FAlphaChannel->Allocate(FWidth, FHeight, vl8g);
        BuildScanlineCache();
    }
    if (FHeight > 0 && !FScanlineCache.empty() &&
        std::as_const(*FVclBitmap).ScanLine(0) != FScanlineCache[0])
        BuildScanlineCache();
    if (FPixelFormat == vl8p) {
        if (!FPalette) {
            FPalette.reset(new TVLRGB[256]());
            FPaletteLength = 256;
        }
        CopyTBitmapPaletteTo(*FVclBitmap, *this);
    } else {
        FPalette.reset();
        FPaletteLength = 0;
    }
}

void TVLBitmap::EncapsulateTBitmap(TBitmap* Bitmap, bool FreeFirst) {
    if (FreeFirst) FreeImage(true);
    if (Bitmap == nullptr) return;
    // The class-library bitmap held already is only synchronised again; another one holds
    // another picture, the one noted there if a bitmap wrapping it noted it (SyncFromTBitmap).
    if (!FEncapsulatedTBitmap || FVclBitmap != Bitmap) FVclStamp = 0;
    if (!FEncapsulatedTBitmap && FVclBitmap != Bitmap) delete FVclBitmap;
    UnmapAllScanlines();
    FFileBuffer->Close();
    if (!FEncapsulatedMemory) FreeMemoryBlock();
    FreeFragments();
    FLocation = vlTBitmap;
    FEncapsulatedTBitmap = true;
    FEncapsulatedMemory = false;
    FVclBitmap = Bitmap;
    FVclLife = Bitmap->Life();
    // An impossible width makes the sync derive format, layout and row cache from the bitmap.
    FWidth = -1;
    SyncFromTBitmap();
}

void TVLBitmap::EncapsulateMemory(void* Data, int32_t NewWidth, int32_t NewHeight,
                                  TVLPixelFormat NewFormat, bool FreeFirst) {
    // FreeImage gives the new identity once a class-library bitmap held is let go of.
    if (FreeFirst) {
        FreeImage(true);
    } else {
        const bool keepAlpha = FAlphaChannel != nullptr;
        auto alpha = std::move(FAlphaChannel);
        auto palette = std::move(FPalette);
        const int32_t paletteLength = FPaletteLength;
        FreeImage(true);
        if (keepAlpha) FAlphaChannel = std::move(alpha);
        FPalette = std::move(palette);
        FPaletteLength = paletteLength;
    }
    if (Data == nullptr || NewWidth <= 0 || NewHeight <= 0 || !IsValidFormat(NewFormat)) return;
    FWidth = NewWidth;
    FHeight = NewHeight;
    FPixelFormat = NewFormat;
    RecomputeLayout();
    if (FRowLen == 0) {
        FWidth = FHeight = 0;
        return;
    }
    if (FPixelFormat == vl8p && !FPalette) {
        FPalette.reset(new TVLRGB[256]());
        FPaletteLength = 256;
    }
    FLocation = vlMemory;
    FEncapsulatedMemory = true;
    FMemory = static_cast<uint8_t*>(Data);
    FRawMemory = Data;
}

void TVLBitmap::MoveContentsTo(TVLBitmap& Dest) {
    if (&Dest == this) return;
    Dest.FreeImage(true);
    Dest.FWidth = FWidth;
    Dest.FHeight = FHeight;
    Dest.FBitCount = FBitCount;
    Dest.FChannelCount = FChannelCount;
    Dest.FRun = std::exchange(FRun, TRowRun{});
    Dest.FRowLen = FRowLen;
    Dest.FPixelFormat = FPixelFormat;
    Dest.FPalette = std::move(FPalette);
    Dest.FPaletteLength = FPaletteLength;
    Dest.FAlphaChannel = std::move(FAlphaChannel);
    Dest.IsAlpha = IsAlpha;
    Dest.FMemory = FMemory;
    Dest.FRawMemory = FRawMemory;
    Dest.FMemoryRoute = FMemoryRoute;
    Dest.FJointBlock = std::move(FJointBlock);
    Dest.FRawBytes = std::exchange(FRawBytes, 0);
    Dest.FOldPixels = std::exchange(FOldPixels, false);
    Dest.FKeptSize = std::exchange(FKeptSize, 0);
    Dest.FVclBitmap = FVclBitmap;
    Dest.FVclLife = std::move(FVclLife);
    Dest.FLocation = FLocation;
    Dest.Full = Full;
    Dest.FEncapsulatedTBitmap = FEncapsulatedTBitmap;
    Dest.FEncapsulatedMemory = FEncapsulatedMemory;
    Dest.FScanlineCache = FScanlineCache;
    Dest.FFragmentCount = FFragmentCount;
    Dest.FRowsPerFragment = FRowsPerFragment;
    Dest.FFragments = std::move(FFragments);
    Dest.DefaultDitherMethod = DefaultDitherMethod;
    Dest.FBitAlignment = FBitAlignment;
    Dest.MemoryAllocator = MemoryAllocator;
    Dest.FFileBuffer = std::move(FFileBuffer);
    Dest.FMappedRowPointers = std::move(FMappedRowPointers);
    Dest.FMappedRowIndexes = std::move(FMappedRowIndexes);
    // The picture moves with its identity; this bitmap is left empty, a picture of its own.
    Dest.FPictureId = FPictureId;
    Dest.FQuarterTurns = FQuarterTurns;

    FFileBuffer = std::make_unique<TVLFileBuffer>();
    FMappedRowPointers.clear();
    FMappedRowIndexes.clear();
    FScanlineCache.clear();
    FFragments.clear();
    FPaletteLength = 0;
    FMemory = nullptr;
    FRawMemory = nullptr;
    FMemoryRoute = TMemoryRoute::None;
    FVclBitmap = nullptr;
    FWidth = FHeight = FBitCount = FChannelCount = FRowLen = 0;
    FFragmentCount = FRowsPerFragment = 0;
    FPixelFormat = vlNone;
    Full = false;
    FullReallocate = true;
    FEncapsulatedTBitmap = FEncapsulatedMemory = false;
    RenewPictureId();
}

std::unique_ptr<TVLBitmap> TVLBitmap::JointImage() {
    if (IsEmpty() || FLocation != vlMemory || FFragmentCount > 0 || FEncapsulatedMemory ||
        FMemoryRoute == TMemoryRoute::None)
        return nullptr;
    auto image = std::make_unique<TVLBitmap>();
    if (FPaletteLength > 0) {
        image->FPalette.reset(new TVLRGB[static_cast<size_t>(FPaletteLength)]);
        std::copy_n(FPalette.get(), FPaletteLength, image->FPalette.get());
        image->FPaletteLength = FPaletteLength;
    }
    // The block's owner becomes the joint holder; nothing of this bitmap changes before the
    // holder is had.
    if (FMemoryRoute != TMemoryRoute::Joint) {
        FJointBlock = std::make_shared<TJointBlock>(FMemoryRoute, FRawMemory, FRawBytes);
        FMemoryRoute = TMemoryRoute::Joint;
        FRawBytes = 0;
    }
    image->FJointBlock = FJointBlock;
    image->FMemoryRoute = TMemoryRoute::Joint;
    image->FRawMemory = FRawMemory;
    image->FMemory = FMemory;
    image->FLocation = vlMemory;
    image->FBitAlignment = FBitAlignment;
    image->FWidth = FWidth;
    image->FHeight = FHeight;
    image->FPixelFormat = FPixelFormat;
    image->FBitCount = FBitCount;
    image->FChannelCount = FChannelCount;
    image->FRowLen = FRowLen;
    image->IsAlpha = IsAlpha;
    image->Full = Full;
    image->MinFileSize = MinFileSize;
    image->MemoryAllocator = MemoryAllocator;
    image->DefaultDitherMethod = DefaultDitherMethod;
    return image;
}

bool TVLBitmap::LeaveJointBlock(bool KeepPixels) {
    if (FMemoryRoute != TMemoryRoute::Joint) return true;
    auto target = BuildRelayout(FWidth, FHeight, FLocation, FBitAlignment, KeepPixels);
    if (!target) return false;
    CommitRelayout(*target);
    return true;
}

int64_t TVLBitmap::JointBlockCount() {
    return TJointBlock::JointBlocks;
}

std::unique_ptr<TVLBitmap> TVLBitmap::BuildRelayout(int32_t NewWidth, int32_t NewHeight,
                                                    TVLLocation NewLocation, int32_t NewAlignment,
                                                    bool CopyRows) {
    auto target = std::make_unique<TVLBitmap>();
    target->MinFileSize = MinFileSize;
    target->MemoryAllocator = MemoryAllocator;
    target->FBitAlignment = NewAlignment;
    target->FLocation = NewLocation;
    target->IsAlpha = IsAlpha;
    if (!target->Allocate(NewWidth, NewHeight, FPixelFormat)) return nullptr;
    TAccessScope readOnly(*this, VLAccessRead);
    TAccessScope writeOnly(*target, VLAccessWrite);
    const int32_t rows = CopyRows ? std::min(FHeight, target->FHeight) : 0;
    const int32_t bytes = std::min(FRowLen, target->FRowLen);
    // vl16g becomes vl8g in a class-library bitmap: keep the high byte of every word.
    const bool narrow = FPixelFormat == vl16g && target->FPixelFormat == vl8g;
    const int32_t columns = std::min(FWidth, target->FWidth);
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* src = GetScanline(r);
        uint8_t* dst = target->GetScanline(r);
        if (narrow) {
            for (int32_t x = 0; x < columns; ++x)
                dst[x] = src[2 * x + 1];
        } else {
            std::memcpy(dst, src, bytes);
        }
    }
    UnmapAllScanlines();
    target->UnmapAllScanlines();
    if (FPaletteLength > 0 && target->FPaletteLength > 0)
        std::copy_n(FPalette.get(), std::min(FPaletteLength, target->FPaletteLength),
                    target->FPalette.get());
    return target;
}

void TVLBitmap::CommitRelayout(TVLBitmap& Target) {
    const TPictureIdKept kept(*this);
    auto alpha = std::move(FAlphaChannel);
    const bool isAlpha = IsAlpha;
    const bool full = Full;
    const uint8_t dither = DefaultDitherMethod;
    Target.MoveContentsTo(*this);
    FAlphaChannel = std::move(alpha);
    IsAlpha = isAlpha;
    Full = full;
    DefaultDitherMethod = dither;
    FullReallocate = false;
    UpdateTBitmapPalette();
}

bool TVLBitmap::SetLocation(TVLLocation NewLocation) {
    if (NewLocation == FLocation) return true;
    const TPictureIdKept kept(*this);
    if (IsEmpty()) {
        FreeImage(false);
        FLocation = NewLocation;
        FullReallocate = false;
        return true;
    }
    if (!CommitCopyStorage(FWidth, FHeight, FPixelFormat)) return false;
    auto target = BuildRelayout(FWidth, FHeight, NewLocation, FBitAlignment);
    if (!target) return false;
    CommitRelayout(*target);
    return true;
}

TBitmap* TVLBitmap::GetVclBitmap() {
    SetLocation(vlTBitmap);
    return FLocation == vlTBitmap ? FVclBitmap : nullptr;
}

TCanvas* TVLBitmap::GetCanvas() {
    TBitmap* bitmap = GetVclBitmap();
    return bitmap != nullptr ? bitmap->Canvas() : nullptr;
}

void TVLBitmap::SetWidth(int32_t Value) {
    if (Value != FWidth) Resize(Value, FHeight);
}

void TVLBitmap::SetHeight(int32_t Value) {
    if (Value != FHeight) Resize(FWidth, Value);
}

bool TVLBitmap::SetSize(int32_t NewWidth, int32_t NewHeight) {
    if (NewWidth != FWidth || NewHeight != FHeight) Resize(NewWidth, NewHeight);
    return FWidth == NewWidth && FHeight == NewHeight;
}

void TVLBitmap::Resize(int32_t NewWidth, int32_t NewHeight) {
    const TPictureIdKept kept(*this);
    if (FLocation == vlTBitmap) {
        if (FAlphaChannel) FAlphaChannel->Resize(NewWidth, NewHeight);
        // The class-library bitmap keeps its pixels when resized, whatever its format.
        try {
            if (FVclBitmap == nullptr) {
                // Made in the bitmap's own format, not the screen's, so that its rows have the
                // layout the pixel format says.
                FVclBitmap = new TBitmap();
                if (FPixelFormat == vl16g || FPixelFormat == vlNone)
                    FPixelFormat = FPixelFormat == vl16g ? vl8g : vl24RGB;
                FVclBitmap->SetPixelFormat(ClassBitmapFormat(FPixelFormat));
                if (FPixelFormat == vl8g) SetTBitmapGrayPalette(*FVclBitmap);
            }
            FVclBitmap->SetSize(std::max(NewWidth, 0), std::max(NewHeight, 0));
        } catch (const Exception&) {
            return;
        }
        FWidth = FVclBitmap->Width();
        FHeight = FVclBitmap->Height();
        RecomputeLayout();
        BuildScanlineCache();
        return;
    }
    if (IsEmpty()) {
        // Nothing to keep: the numbers are stored, and the pixels are had as soon as both sides
        // and the format are known, so that a bitmap can be built up one property at a time.
        FWidth = std::max(NewWidth, 0);
        FHeight = std::max(NewHeight, 0);
        if (FWidth > 0 && FHeight > 0 && FPixelFormat != vlNone && !AllocateStorage())
            FWidth = FHeight = FRowLen = 0;
        return;
    }
    if (NewWidth <= 0 || NewHeight <= 0) {
        FreeImage(true);
        return;
    }
    // Both new storages are had before either old one is given up.
    auto target = BuildRelayout(NewWidth, NewHeight, FLocation, FBitAlignment);
    if (!target) return;
    if (FAlphaChannel && !FAlphaChannel->IsEmpty()) {
        auto alphaTarget = FAlphaChannel->BuildRelayout(
            NewWidth, NewHeight, FAlphaChannel->FLocation, FAlphaChannel->FBitAlignment);
        if (!alphaTarget) return;
        FAlphaChannel->CommitRelayout(*alphaTarget);
        FAlphaChannel->Full = false;
    }
    CommitRelayout(*target);
    Full = false;
}

bool IsRowAlignment(int32_t Bits) {
    return Bits == 8 || Bits == 16 || Bits == 32 || Bits == 64;
}

void TVLBitmap::SetBitAlignment(int32_t Bits) {
    // Only whole-byte alignments that the raw dump can store: any other value would make rows
    // shorter than their pixels.
    if (Bits == FBitAlignment || !IsRowAlignment(Bits)) return;
    FullReallocate = true;
    if (FLocation != vlTBitmap && !IsEmpty()) {
        auto target = BuildRelayout(FWidth, FHeight, FLocation, Bits);
        if (!target) return;
        CommitRelayout(*target);
    }
    FBitAlignment = Bits;
}
