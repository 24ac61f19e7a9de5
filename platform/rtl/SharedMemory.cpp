// Shared memory in memory files, and the table of their handles.
#include "platform/rtl/SharedMemory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// The length passed to mmap and the memory file's handle. SharedMemoryHandle tests an address
// against Bytes, and UnmapSharedMemory closes Handle once the entry is out of the table.
struct TMapping {
    size_t Bytes = 0;
    int Handle = -1;
};

// The mapped blocks by their first byte's address. Never destroyed: blocks that static objects
// hold are given back after every static of this unit would be gone.
struct TMappings {
    std::mutex Lock;
    std::map<uintptr_t, TMapping> Blocks;
};

// The first call creates the table; the language makes that creation safe when several threads
// call at once.
TMappings& Mappings() {
    static auto* mappings = new TMappings;
    return *mappings;
}

} // namespace

void* MapSharedMemory(size_t Bytes) {
    if (Bytes == 0) return nullptr;
    // MFD_CLOEXEC marks the handle to be closed across exec. The name only labels the memory file
    // and does not need to be unique.
    const int handle = memfd_create("sv-shared", MFD_CLOEXEC);
    if (handle < 0) return nullptr;
    // ftruncate gives the memory file its size, and its unwritten pages read as zero. mmap is
    // tried only after the size is set; a failed ftruncate takes the same cleanup path as a failed
    // mmap.
    void* data =
        ftruncate(handle, static_cast<off_t>(Bytes)) == 0
            ? mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, handle, 0)
            : MAP_FAILED;
    if (data == MAP_FAILED) {
        close(handle);
        return nullptr;
    }
    TMappings& mappings = Mappings();
    std::lock_guard guard(mappings.Lock);
    // Entries are keyed by the block's first address. An address that was unmapped and then mapped
    // again overwrites its earlier entry.
    mappings.Blocks[reinterpret_cast<uintptr_t>(data)] = {Bytes, handle};
    return data;
}

// The lookup is by exact key, so only a block's first address finds its entry and closes its
// handle. Bytes must be the length it was mapped with.
void UnmapSharedMemory(void* Data, size_t Bytes) {
    if (Data == nullptr) return;
    int handle = -1;
    {
        // Out of the table first: the address may be mapped again as soon as it is free.
        TMappings& mappings = Mappings();
        std::lock_guard guard(mappings.Lock);
        const auto found = mappings.Blocks.find(reinterpret_cast<uintptr_t>(Data));
        if (found != mappings.Blocks.end()) {
            handle = found->second.Handle;
            mappings.Blocks.erase(found);
        }
    }
    // munmap runs even when the table had no entry for Data.
    munmap(Data, Bytes);
    if (handle >= 0) close(handle);
}

int SharedMemoryHandle(const void* Address, size_t& Offset) {
    const auto at = reinterpret_cast<uintptr_t>(Address);
    TMappings& mappings = Mappings();
    std::lock_guard guard(mappings.Lock);
    // upper_bound finds the first block that starts after the address, so the block just before it
    // is the only one that can hold it. For example, with blocks at 0x1000 (0x2000 bytes) and
    // 0x8000, address 0x2500 lands on 0x1000 and gets offset 0x1500.
    auto found = mappings.Blocks.upper_bound(at);
    if (found == mappings.Blocks.begin()) return -1;
    found = std::prev(found);
    if (at - found->first >= found->second.Bytes) return -1;
    Offset = at - found->first;
    return found->second.Handle;
}

void PrepareMemory(void* Data, size_t Bytes, bool Write) {
    if (Data == nullptr || Bytes == 0) return;
    // madvise needs a page-aligned start, so the start is rounded down and the length grows by the
    // part cut off. With 4096-byte pages, Data 0x10010 and 100 bytes give start 0x10000 and length
    // 116.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(Data);
    const uintptr_t first = start / page * page;
    madvise(reinterpret_cast<void*>(first), start + Bytes - first,
            Write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
}

bool WriteSharedMemory(int Handle, int64_t At, const void* Data, size_t Bytes) {
    const auto* from = static_cast<const uint8_t*>(Data);
    while (Bytes > 0) {
        // pwrite may write only part of the bytes. The loop goes on from where it stopped, retries
        // after EINTR, and reports an error or a zero write as false.
        const ssize_t written = pwrite(Handle, from, Bytes, static_cast<off_t>(At));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        from += written;
        At += written;
        Bytes -= static_cast<size_t>(written);
    }
    return true;
}

bool WriteSharedMemoryRows(int Handle, int64_t At, size_t Step, const uint8_t* Rows, size_t Bytes,
                           size_t Count) {
    // When rows have no gap between them, they lie one after another in the file as well, so one
    // write of Bytes*Count bytes covers them all.
    if (Step == Bytes) return WriteSharedMemory(Handle, At, Rows, Bytes * Count);
    // A padding longer than this (rows of a larger picture's) is left as it is, a row a call.
    static const uint8_t zeros[64] = {};
    // When Step < Bytes the unsigned subtraction wraps to a huge gap. The test below handles that
    // case before gap is used.
    const size_t gap = Step - Bytes;
    // Writing row by row leaves the bytes between rows in the file as they were.
    if (Step < Bytes || gap > sizeof(zeros)) {
        for (size_t row = 0; row < Count; ++row)
            if (!WriteSharedMemory(Handle, At + static_cast<int64_t>(Step * row),
                                   Rows + Bytes * row, Bytes))
                return false;
        return true;
    }
    std::vector<iovec> pieces;
    pieces.reserve(IOV_MAX);
    for (size_t row = 0; row < Count;) {
        const int64_t at = At + static_cast<int64_t>(Step * row);
        pieces.clear();
        // Each row is followed by a zero piece of gap bytes, except after the very last row, so
        // nothing is written past that row's end. The limit of two free slots keeps each batch
        // within IOV_MAX pieces: with IOV_MAX 1024 that is 512 rows per batch. A batch's last gap
        // reaches exactly to the next batch's offset.
        for (; row < Count && pieces.size() + 2 <= IOV_MAX; ++row) {
            pieces.push_back({const_cast<uint8_t*>(Rows + Bytes * row), Bytes});
            if (row + 1 < Count) pieces.push_back({const_cast<uint8_t*>(zeros), gap});
        }
        // A write cut short goes on from where it stopped.
        size_t first = 0;
        int64_t to = at;
        while (first < pieces.size()) {
            const ssize_t written =
                pwritev(Handle, pieces.data() + first, static_cast<int>(pieces.size() - first), to);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            to += written;
            auto left = static_cast<size_t>(written);
            // Pieces that were written whole are skipped and a partly written piece is trimmed.
            // With pieces of 100, 20 and 100 bytes and 150 written, the first two are skipped and
            // the third resumes 30 bytes in, with 70 left.
            while (first < pieces.size() && left >= pieces[first].iov_len)
                left -= pieces[first++].iov_len;
            if (left > 0) {
                pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + left;
                pieces[first].iov_len -= left;
            }
        }
    }
    return true;
}

// A read that reaches the end of the file (0) or fails stops the loop. The count read so far is
// returned, and -1 only when nothing at all was read and Bytes was not zero.
int64_t ReadHandleBytes(int Handle, int64_t At, void* Data, size_t Bytes) {
    auto* to = static_cast<uint8_t*>(Data);
    size_t done = 0;
    while (done < Bytes) {
        const ssize_t got = pread(Handle, to + done, Bytes - done, static_cast<off_t>(At));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
        At += got;
    }
    return done > 0 || Bytes == 0 ? static_cast<int64_t>(done) : -1;
}

int64_t MappableFileBytes(int Handle) {
    struct stat about {};
    // Pipes, sockets, devices and folders give -1.
    if (fstat(Handle, &about) != 0 || !S_ISREG(about.st_mode)) return -1;
    return about.st_size;
}

// FSize stays 0 when the mapping fails, so the destructor passes nil and does nothing. The offset
// is always 0, since FData is the block's first address.
TSharedBlock::TSharedBlock(size_t Bytes)
    : FData(static_cast<uint8_t*>(MapSharedMemory(Bytes))), FSize(FData != nullptr ? Bytes : 0) {
    size_t offset = 0;
    if (FData != nullptr) FHandle = SharedMemoryHandle(FData, offset);
}

TSharedBlock::~TSharedBlock() {
    UnmapSharedMemory(FData, FSize);
}

void TSharedBlock::Prepare(size_t From, size_t Bytes, bool Write) const {
    if (FData == nullptr || From >= FSize) return;
    // The range is cut at the block's end.
    PrepareMemory(FData + From, std::min(Bytes, FSize - From), Write);
}

void TSharedBlock::Release(size_t From, size_t Bytes) const {
    if (FData == nullptr || From >= FSize) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // From is rounded up and the end rounded down, so only whole pages inside the range are freed.
    // With 4096-byte pages, From 100 and 9000 bytes free 4096 to 8192. MADV_REMOVE also frees the
    // memory file's backing, so a worker holding the handle reads zeros there too.
    const size_t first = (From + page - 1) / page * page;
    const size_t end = std::min(FSize, From + std::min(Bytes, FSize - From)) / page * page;
    if (end > first) madvise(FData + first, end - first, MADV_REMOVE);
}
