// The temporary-file store.
#include "imaging/core/VLFileBuffer.h"

#include "imaging/core/VLDefs.h"
#include "imaging/core/VLStreams.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace {

// Blocks lying end to end are written back together through a copy of at most this many bytes.
constexpr int64_t GatherBytes = int64_t{4} << 20;

std::atomic<int64_t> ReadCalls{0};
std::atomic<int64_t> ReadBytes{0};
std::atomic<int64_t> WriteCalls{0};
std::atomic<int64_t> WriteBytes{0};

} // namespace

bool TempFileFits(int64_t FreeBytes, int64_t Size) {
    return FreeBytes >= 0 && Size >= 0 && FreeBytes - TempFileDiskReserve >= Size;
}

TVLTemporaryFileStream::TVLTemporaryFileStream(const String& FileName)
    : THandleStream(CreateDeleteOnCloseFile(FileName)) {
    if (FHandle == INVALID_HANDLE_VALUE) throw EInOutError(u"Unable to create " + FileName);
}

TVLTemporaryFileStream::~TVLTemporaryFileStream() {
    CloseHandle(FHandle);
}

TVLFileBuffer::~TVLFileBuffer() {
    try {
        Close();
    } catch (const Exception&) {
        // A block that could not be written back is lost with the file it belonged to.
    }
    for (Block& block : FBlocks)
        std::free(block.Buffer);
}

bool TVLFileBuffer::AllocateFile(const String& Prefix, int64_t Size) {
    Close();
    const String folder = DefaultTempFolder.empty() ? GetTempPath() : DefaultTempFolder;
    // The free space is that of the filesystem the file will be made on.
    if (!TempFileFits(GetDiskFreeSpace(folder), Size)) return false;
    try {
        const String name = MakeTempFileName(Prefix, folder);
        auto stream = std::make_unique<TVLTemporaryFileStream>(name);
        if (!ReserveFileSpace(stream->Handle(), Size)) return false;
        FStream = std::move(stream);
        FFileName = name;
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TVLFileBuffer::SetSize(int64_t Size) {
    if (FStream) FStream->SetSize(Size);
}

void* TVLFileBuffer::MapBlock(uint8_t Access, int64_t Size, int64_t Offset) {
    if (Size < 0) return nullptr;
    auto* buffer =
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(std::max<int64_t>(Size, 1))));
    if (buffer == nullptr) return nullptr;
    if (FStream && (Access & VLAccessRead)) {
        FStream->Seek(Offset, soBeginning);
        int64_t done = 0;
        while (done < Size) {
            const auto chunk = static_cast<int32_t>(std::min<int64_t>(Size - done, 1 << 30));
            const int32_t got = FStream->Read(buffer + done, chunk);
            ReadCalls.fetch_add(1, std::memory_order_relaxed);
            if (got <= 0) break;
            ReadBytes.fetch_add(got, std::memory_order_relaxed);
            done += got;
        }
    }
    FBlocks.push_back({Offset, Size, buffer, Access});
    return buffer;
}

void TVLFileBuffer::UnmapBlock(void* Buffer) {
    const int32_t index = IndexOfBlock(Buffer);
    if (index >= 0) UnmapBlockPart(Buffer, 0, FBlocks[index].Size);
}

void TVLFileBuffer::UnmapBlockPart(void* Buffer, int64_t From, int64_t Bytes) {
    const int32_t index = IndexOfBlock(Buffer);
    if (index < 0) return;
    const Block block = FBlocks[index];
    // The block is given up whether or not its bytes reach the file.
    FBlocks.erase(FBlocks.begin() + index);
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(block.Buffer, &std::free);
    From = std::clamp<int64_t>(From, 0, block.Size);
    Bytes = std::clamp<int64_t>(Bytes, 0, block.Size - From);
    if (FStream && (block.Access & VLAccessWrite) && Bytes > 0)
        WriteAt(block.Buffer + From, Bytes, block.Offset + From);
}

void TVLFileBuffer::WriteAt(const uint8_t* Data, int64_t Size, int64_t Offset) {
    FStream->Seek(Offset, soBeginning);
    WriteCalls.fetch_add(1, std::memory_order_relaxed);
    WriteBytes.fetch_add(Size, std::memory_order_relaxed);
    // Blocks of 2 GiB and more go in several writes; a short one raises EWriteError.
    FStream->WriteBuffer(Data, Size);
}

void TVLFileBuffer::UnmapAll() {
    if (!FStream) return;
    std::vector<Block> blocks = std::move(FBlocks);
    FBlocks.clear();
    std::vector<const Block*> writes;
    for (const Block& block : blocks)
        if (block.Access & VLAccessWrite) writes.push_back(&block);
    std::stable_sort(writes.begin(), writes.end(),
                     [](const Block* A, const Block* B) { return A->Offset < B->Offset; });
    // Every block is released even when one cannot be written back; the first failure is
    // raised at the end.
    std::exception_ptr failure;
    // Kept for the file's next write-backs: fresh memory for each would cost a fault a page.
    if (!FGathered && writes.size() > 1) FGathered.reset(new (std::nothrow) uint8_t[GatherBytes]);
    const int64_t most = FGathered ? GatherBytes : 0;
    for (size_t i = 0; i < writes.size();) {
        size_t end = i + 1;
        int64_t bytes = writes[i]->Size;
        while (end < writes.size() &&
               writes[end]->Offset == writes[end - 1]->Offset + writes[end - 1]->Size &&
               bytes + writes[end]->Size <= most)
            bytes += writes[end++]->Size;
        try {
            if (end == i + 1) {
                WriteAt(writes[i]->Buffer, bytes, writes[i]->Offset);
            } else {
                uint8_t* to = FGathered.get();
                for (size_t k = i; k < end; ++k)
                    to = std::copy_n(writes[k]->Buffer, writes[k]->Size, to);
                WriteAt(FGathered.get(), bytes, writes[i]->Offset);
            }
        } catch (const Exception&) {
            if (!failure) failure = std::current_exception();
        }
        i = end;
    }
    for (const Block& block : blocks)
        std::free(block.Buffer);
    if (failure) std::rethrow_exception(failure);
}

void TVLFileBuffer::DiscardAll() {
    for (const Block& block : FBlocks)
        std::free(block.Buffer);
    FBlocks.clear();
}

int32_t TVLFileBuffer::IndexOfBlock(const void* Buffer) const {
    for (size_t i = 0; i < FBlocks.size(); ++i)
        if (FBlocks[i].Buffer == Buffer) return static_cast<int32_t>(i);
    return -1;
}

bool TVLFileBuffer::ZeroRange(int64_t Offset, int64_t Size) {
    return FStream && ZeroFileRange(FStream->Handle(), Offset, Size);
}

void TVLFileBuffer::CopyTo(TVLFileBuffer& Dest, int64_t Size, int64_t Offset) {
    if (!FStream || !Dest.FStream) return;
    UnmapAll();
    Dest.UnmapAll();
    FStream->Seek(Offset, soBeginning);
    Dest.FStream->Seek(Offset, soBeginning);
    constexpr int64_t ChunkSize = 1048576;
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(Size, ChunkSize)));
    while (Size > 0) {
        const auto n = static_cast<int32_t>(std::min(Size, ChunkSize));
        const int32_t got = FStream->Read(chunk.data(), n);
        ReadCalls.fetch_add(1, std::memory_order_relaxed);
        if (got <= 0) break;
        ReadBytes.fetch_add(got, std::memory_order_relaxed);
        WriteCalls.fetch_add(1, std::memory_order_relaxed);
        WriteBytes.fetch_add(got, std::memory_order_relaxed);
        Dest.FStream->WriteBuffer(chunk.data(), got);
        Size -= got;
    }
}

void TVLFileBuffer::Close() {
    if (!FStream) return;
    std::exception_ptr failure;
    try {
        UnmapAll();
    } catch (const Exception&) {
        failure = std::current_exception();
    }
    // The name was removed when the file was made; closing the handle frees the file. Nothing is
    // deleted by name, so a file of the same name made since by someone else stays.
    FStream.reset();
    FGathered.reset();
    FFileName.clear();
    if (failure) std::rethrow_exception(failure);
}

TVLFileBuffer::TTraffic TVLFileBuffer::Traffic() {
    return {ReadCalls.load(std::memory_order_relaxed), ReadBytes.load(std::memory_order_relaxed),
            WriteCalls.load(std::memory_order_relaxed), WriteBytes.load(std::memory_order_relaxed)};
}

int64_t GetPhysicalMemory(bool Available) {
    MEMORYSTATUSEX status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return static_cast<int64_t>(Available ? status.ullAvailPhys : status.ullTotalPhys);
}
