// The temporary-file store: one delete-on-close file per store, sized up front, whose byte
// ranges are handed out as heap copies and written back when released.
#pragma once

#include "platform/rtl/Classes.h"

#include <memory>
#include <vector>

// Bytes the filesystem must keep free beyond a temporary file.
constexpr int64_t TempFileDiskReserve = 128000000;
// A file of Size bytes may be created where FreeBytes are free (FreeBytes -1 = unknown).
bool TempFileFits(int64_t FreeBytes, int64_t Size);

// A handle stream on a new file that disappears when the stream is closed, even after a crash.
class TVLTemporaryFileStream : public THandleStream {
public:
    // Creates FileName exclusively; raises EInOutError "Unable to create <name>" when the file
    // exists or cannot be created.
    explicit TVLTemporaryFileStream(const String& FileName);
    ~TVLTemporaryFileStream() override;
};

// Access bits of a mapped block.
constexpr uint8_t VLAccessRead = 1;  // read from the file when mapped
constexpr uint8_t VLAccessWrite = 2; // written back when unmapped

class TVLFileBuffer : public TObject {
public:
    ~TVLFileBuffer() override;

    // Creates and sizes the file in DefaultTempFolder (or the system temporary folder) when its
    // filesystem keeps TempFileDiskReserve bytes free beyond Size; false, creating nothing,
    // otherwise. A file already open is closed first.
    bool AllocateFile(const String& Prefix, int64_t Size);
    bool IsAllocated() const { return FStream != nullptr; }
    void SetSize(int64_t Size);

    // A heap copy of Size bytes at Offset (read from the file when Access has VLAccessRead;
    // undefined bytes otherwise); nil when the memory cannot be had.
    void* MapBlock(uint8_t Access, int64_t Size, int64_t Offset);
    // Releases a mapped block, writing it back first when it was mapped with VLAccessWrite.
    // A write that does not complete raises EWriteError; the block is released all the same.
    void UnmapBlock(void* Buffer);
    // The same, writing back only the Bytes of the block from its byte From (none for 0).
    void UnmapBlockPart(void* Buffer, int64_t From, int64_t Bytes);
    // Releases every block, blocks lying end to end written back together; the first failed
    // write-back is raised after all are released.
    void UnmapAll();
    // Releases every block without writing any back.
    void DiscardAll();
    int32_t IndexOfBlock(const void* Buffer) const;
    int32_t BlockCount() const { return static_cast<int32_t>(FBlocks.size()); }

    // Makes Size bytes at Offset of the file zeros without writing them; false when the
    // filesystem cannot. Blocks mapped over them keep their copies.
    bool ZeroRange(int64_t Offset, int64_t Size);
    // Copies Size bytes at Offset from this file to Dest's file, in chunks of at most 1 MiB.
    void CopyTo(TVLFileBuffer& Dest, int64_t Size, int64_t Offset);
    // Writes back what is mapped for writing and closes (and so deletes) the file; a failed
    // write-back is raised once the file is closed.
    void Close();
    const String& FileName() const { return FFileName; }

    // The reads and writes of the files of every store of the process, in calls and bytes.
    struct TTraffic {
        int64_t Reads = 0;
        int64_t ReadBytes = 0;
        int64_t Writes = 0;
        int64_t WriteBytes = 0;
    };
    static TTraffic Traffic();

private:
    struct Block {
        int64_t Offset;
        int64_t Size;
        uint8_t* Buffer;
        uint8_t Access;
    };

    void WriteAt(const uint8_t* Data, int64_t Size, int64_t Offset);

    std::unique_ptr<TVLTemporaryFileStream> FStream;
    String FFileName;
    std::vector<Block> FBlocks;
    // Where blocks lying end to end are put together to be written back.
    std::unique_ptr<uint8_t[]> FGathered;
};

// Bytes of physical memory: the available amount when Available, else the total; 0 when unknown.
int64_t GetPhysicalMemory(bool Available);
