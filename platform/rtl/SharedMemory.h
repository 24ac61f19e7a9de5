// Memory shared with worker processes (platform/rtl/WorkerProcess.h): blocks backed by a memory
// file each, which a worker started from a program of its own maps through the file's handle,
// so that it reads its input and writes its results in place.
#pragma once

#include <cstddef>
#include <cstdint>

// Shared memory of Bytes bytes, backed by a memory file of its own: pages a worker given the
// file's handle writes are the caller's to read after it ended. Pages are taken as they are first
// touched, zero. nil when it cannot be mapped; given back, with its file, by UnmapSharedMemory.
void* MapSharedMemory(size_t Bytes);
void UnmapSharedMemory(void* Data, size_t Bytes);
// The handle of the memory file of the block of MapSharedMemory that holds Address, and the
// offset of Address in it; -1 when no such block holds it.
int SharedMemoryHandle(const void* Address, size_t& Offset);
// Takes the pages of Bytes bytes from Data into this process in one step, ready to be written
// (Write) or read: a fault for each page touched one by one costs several times more. Pages that
// cannot be had are left to their first touch.
void PrepareMemory(void* Data, size_t Bytes, bool Write);
// Writes Bytes bytes from Data into the memory file Handle from offset At through the system's
// copy, not through a mapping: pages the writer never maps cost it no fault each, which on a
// virtual machine costs far more than the copy. False when they cannot all be written.
bool WriteSharedMemory(int Handle, int64_t At, const void* Data, size_t Bytes);
// Writes Count rows of Bytes bytes, held one after another from Rows, into the memory file Handle
// as rows Step bytes apart from offset At, in as few calls as the system takes (a call for up to
// several hundred rows): the bytes between two rows (a row's padding, when it is short) are
// written as zeros. False when they cannot all be written.
bool WriteSharedMemoryRows(int Handle, int64_t At, size_t Step, const uint8_t* Rows, size_t Bytes,
                           size_t Count);
// Reads Bytes bytes of the file Handle (a memory file or a regular one) from offset At into Data
// through the system's copy, not through a mapping, whose pages would stay in the reader's
// resident memory beside the copy it makes of them. The bytes read, fewer at the file's end;
// -1 when none can be read.
int64_t ReadHandleBytes(int Handle, int64_t At, void* Data, size_t Bytes);
// The size of the regular file open as Handle, which a worker given the handle reads
// (ReadHandleBytes) instead of a copy of its bytes; -1 when Handle is no regular file.
int64_t MappableFileBytes(int Handle);

// A block of MapSharedMemory, given back when it goes.
class TSharedBlock {
public:
    explicit TSharedBlock(size_t Bytes);
    ~TSharedBlock();
    TSharedBlock(const TSharedBlock&) = delete;
    TSharedBlock& operator=(const TSharedBlock&) = delete;

    // nil when the block could not be mapped.
    uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }
    // The handle of its memory file, for a worker; -1 when the block could not be mapped.
    int Handle() const { return FHandle; }

    // PrepareMemory of the Bytes bytes from From, within the block.
    void Prepare(size_t From, size_t Bytes, bool Write) const;
    // Gives the pages lying wholly within Bytes bytes from From back to the system; they read
    // as zero afterwards.
    void Release(size_t From, size_t Bytes) const;

private:
    uint8_t* FData = nullptr;
    size_t FSize = 0;
    int FHandle = -1;
};
