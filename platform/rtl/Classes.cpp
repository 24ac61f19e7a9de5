// Streams over POSIX descriptors and memory, and the pointer list.
#include "platform/rtl/Classes.h"

#include "platform/rtl/ClassName.h"
#include "platform/rtl/FileReadObserver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

// Works for any descendant whose Seek returns the new position. It remembers the current position,
// seeks to the end to learn the size, then seeks back, so the caller's position is unchanged.
int64_t TStream::GetSize() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// The base has no storage to resize, so it does nothing; THandleStream and TMemoryStream override
// it.
void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    auto* dst = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        // Read takes an int32_t count, so a 64-bit request is split into pieces of at most 2^30
        // bytes. A 3,000,000,000-byte request becomes two reads of 1,073,741,824 bytes and one of
        // 852,516,352.
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(Count, 1 << 30));
        const int32_t got = Read(dst, chunk);
        // A short read, including end of stream, counts as a failure here. Bytes already read stay
        // in Buffer, and Count is left unconsumed.
        if (got != chunk) throw EReadError(u"Stream read error");
        dst += got;
        Count -= got;
    }
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    const auto* src = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(Count, 1 << 30));
        const int32_t put = Write(src, chunk);
        // As in ReadBuffer, any short write raises, even though part of the piece may already be
        // written.
        if (put != chunk) throw EWriteError(u"Stream write error");
        src += put;
        Count -= put;
    }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // A zero Count rewinds Source and takes its full size. A non-zero Count instead copies from
    // wherever Source's position already is.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.GetSize();
    }
    const int64_t total = Count;
    // The buffer is the smaller of Count and 1 MiB, so a small copy does not allocate a full
    // megabyte. A 3 MiB copy runs the loop three times.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Count, 1 << 20)));
    while (Count > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(Count, buffer.size()));
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        Count -= n;
    }
    // A short source throws inside ReadBuffer, so reaching here means every requested byte was
    // copied.
    return total;
}

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    // Reports the requested count, not the count actually read, before any bytes move.
    ObserveFileRead(Count);
    int32_t done = 0;
    while (done < Count) {
        const ssize_t n = ::read(FHandle, static_cast<uint8_t*>(Buffer) + done, Count - done);
        // A read interrupted by a signal is retried. Any other error, or end of file (0), ends the
        // loop, and the caller gets the short count rather than an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    int32_t done = 0;
    while (done < Count) {
        const ssize_t n =
            ::write(FHandle, static_cast<const uint8_t*>(Buffer) + done, Count - done);
        // Same retry rule as Read; a failed or zero-length write returns the bytes written so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    // Only soBeginning and soCurrent are tested, so any other origin value becomes SEEK_END.
    const int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
    // lseek returns -1 on failure, which GetPosition and GetSize pass on unchanged.
    return ::lseek(FHandle, Offset, whence);
}

void THandleStream::SetSize(int64_t NewSize) {
    // ftruncate does not move the file offset, so the position is taken first. If it now lies past
    // the new end, it is pulled back to the end; growing leaves it where it was.
    const int64_t pos = GetPosition();
    if (::ftruncate(FHandle, NewSize) != 0) throw EStreamError(u"Stream write error");
    if (pos > NewSize) Seek(NewSize, soBeginning);
}

namespace {
THandle OpenFileByMode(const String& FileName, uint16_t Mode) {
    // fmCreate is all ones, so it must be tested before the access table: its low two bits alone
    // would select entry 3, read-only.
    if (Mode == fmCreate) return OpenFileHandle(FileName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC);
    // Sharing (bits 4 to 6) cannot be enforced by POSIX file locks without the cooperation of
    // every other program, so only the access bits decide how the file is opened.
    static const int access[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDONLY};
    // Mode & 3 keeps only the access bits. The value 3, which no fm constant names, falls back to
    // read-only.
    return OpenFileHandle(FileName, access[Mode & 3] | O_CLOEXEC);
}
} // namespace

TFileStream::TFileStream(const String& FileName, uint16_t Mode)
    : THandleStream(OpenFileByMode(FileName, Mode)), FFileName(FileName) {
    // The file is opened in the base initializer, so failure is found here. reason is taken from
    // errno before ExpandFileName runs, since a later call could overwrite errno.
    if (FHandle == INVALID_HANDLE_VALUE) {
        const String reason = StrFromUtf8(std::strerror(errno));
        const String full = ExpandFileName(FileName);
        if (Mode == fmCreate)
            throw EFCreateError(u"Cannot create file \"" + full + u"\". " + reason);
        throw EFOpenError(u"Cannot open file \"" + full + u"\". " + reason);
    }
}

// Only TFileStream closes its descriptor; a plain THandleStream leaves it open.
TFileStream::~TFileStream() {
    if (FHandle != INVALID_HANDLE_VALUE) ::close(FHandle);
}

int32_t TCustomMemoryStream::Read(void* Buffer, int32_t Count) {
    // Seek lets the position go anywhere, so the range check happens here. With FSize 10,
    // FPosition 7 and Count 5, three bytes are copied and the position becomes 10.
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    std::memcpy(Buffer, static_cast<uint8_t*>(FMemory) + FPosition, n);
    FPosition += n;
    return n;
}

// No clamping: a negative or past-the-end position is stored as is, and Read and Write treat it as
// described there.
int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case soBeginning:
        FPosition = Offset;
        break;
    case soCurrent:
        FPosition += Offset;
        break;
    case soEnd:
        FPosition = FSize + Offset;
        break;
    }
    return FPosition;
}

// Changes only the block and size; the position is left for the caller to adjust.
void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size) {
    FMemory = Ptr;
    FSize = Size;
}

void TMemoryStream::TFree::operator()(uint8_t* Block) const {
    std::free(Block);
}

// Grows to at least 1.5 times the current capacity. With capacity 1000, asking for 1001 gives
// 1500, while asking for 4000 gives exactly 4000.
void TMemoryStream::Reserve(int64_t NewSize) {
    if (NewSize <= FCapacity) return;
    const int64_t capacity = std::max(NewSize, FCapacity + FCapacity / 2);
    // Guards platforms where size_t is narrower than int64_t before the cast.
    if (static_cast<uint64_t>(capacity) > SIZE_MAX) throw std::bad_alloc();
    // realloc of a null block acts as malloc on the first growth. On failure the old block is
    // untouched and still owned by FData.
    void* block = std::realloc(FData.get(), static_cast<size_t>(capacity));
    if (block == nullptr) throw std::bad_alloc();
    // realloc has already moved or kept the old block, so release detaches it without freeing
    // before reset takes the new pointer.
    FData.release();
    FData.reset(static_cast<uint8_t*>(block));
    FCapacity = capacity;
    // The block may have moved, so FMemory must be refreshed.
    SetPointer(FData.get(), FSize);
}

void TMemoryStream::Extend(int64_t NewSize) {
    Reserve(NewSize);
    // Only gained bytes are zeroed; shrinking keeps the capacity and the old bytes beyond the new
    // size.
    if (NewSize > FSize) std::memset(FData.get() + FSize, 0, static_cast<size_t>(NewSize - FSize));
    SetPointer(FData.get(), NewSize);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    // A write at a negative position stores nothing and reports 0.
    if (Count <= 0 || FPosition < 0) return 0;
    // Computed in 64 bits, so a position near the int32 limit plus Count cannot overflow.
    const int64_t end = FPosition + Count;
    if (end > FSize) {
        // Only a gap before the position is cleared: the written bytes follow at once.
        Reserve(end);
        if (FPosition > FSize)
            std::memset(FData.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
        SetPointer(FData.get(), end);
    }
    std::memcpy(FData.get() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    // A negative size is treated as 0. The position is then pulled back if it lies past the new
    // end.
    NewSize = std::max<int64_t>(NewSize, 0);
    Extend(NewSize);
    if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
    // Frees the block and drops the capacity, unlike SetSize(0), which keeps the capacity.
    FData.reset();
    FCapacity = 0;
    SetPointer(nullptr, 0);
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    // Always reads all of Stream from its start, whatever its position. ReadBuffer raises if fewer
    // bytes arrive than GetSize promised.
    Stream.SetPosition(0);
    const int64_t size = Stream.GetSize();
    SetSize(size);
    if (size > 0) Stream.ReadBuffer(FData.get(), size);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) {
    // Writes the whole content from offset 0, ignoring FPosition, at the destination's current
    // position.
    if (FSize > 0) Stream.WriteBuffer(FData.get(), FSize);
}

void TMemoryStream::LoadFromFile(const String& FileName) {
    // The sharing flag is ignored by OpenFileByMode, so only read access matters here.
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const String& FileName) {
    // fmCreate truncates an existing file before the content is written.
    TFileStream file(FileName, fmCreate);
    SaveToStream(file);
}

void TList::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
}

int32_t TList::Add(void* Item) {
    FItems.push_back(Item);
    return Count() - 1;
}

void TList::Insert(int32_t Index, void* Item) {
    // Index may equal Count, which appends; anything beyond raises.
    if (Index < 0 || Index > Count())
        throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
    FItems.insert(FItems.begin() + Index, Item);
}

void TList::Delete(int32_t Index) {
    CheckIndex(Index);
    FItems.erase(FItems.begin() + Index);
}

// Removes only the first occurrence. It returns its former index, or -1 when Item is absent.
int32_t TList::Remove(void* Item) {
    const int32_t index = IndexOf(Item);
    if (index >= 0) Delete(index);
    return index;
}

int32_t TList::IndexOf(void* Item) const {
    const auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// Both indexes are checked before the swap, so a bad second index leaves the list unchanged.
void TList::Exchange(int32_t Index1, int32_t Index2) {
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(FItems[Index1], FItems[Index2]);
}

void* TList::Get(int32_t Index) const {
    CheckIndex(Index);
    return FItems[Index];
}

void TList::Put(int32_t Index, void* Item) {
    CheckIndex(Index);
    FItems[Index] = Item;
}

// The collection's vector is private; friendship lets the item join it directly at the end.
TCollectionItem::TCollectionItem(TCollection* ACollection) : FCollection(ACollection) {
    if (FCollection != nullptr) FCollection->FItems.push_back(this);
}

// Removing itself here is what lets TCollection::Clear and Delete work by plain delete.
TCollectionItem::~TCollectionItem() {
    if (FCollection == nullptr) return;
    auto& items = FCollection->FItems;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
}

// A linear search, so the index shifts whenever an earlier item leaves.
int32_t TCollectionItem::Index() const {
    if (FCollection == nullptr) return -1;
    const auto& items = FCollection->FItems;
    return static_cast<int32_t>(std::find(items.begin(), items.end(), this) - items.begin());
}

// The copy is handed to Source->AssignTo(this). The base AssignTo always throws, so items copy
// only when Source's class overrides it. A non-item or null Source raises EConvertError naming its
// class or nil.
void TCollectionItem::Assign(TPersistent* Source) {
    auto* item = dynamic_cast<TCollectionItem*>(Source);
    if (item != nullptr)
        item->AssignTo(this);
    else
        throw EConvertError(u"Cannot assign a " +
                            (Source != nullptr ? ClassName(*Source) : String(u"nil")) + u" to a " +
                            ClassName(*this));
}

void TCollectionItem::AssignTo(TPersistent* Dest) {
    throw EConvertError(u"Cannot assign a " + ClassName(*this) + u" to a " +
                        (Dest != nullptr ? ClassName(*Dest) : String(u"nil")));
}

TCollection::TCollection(TCollectionItemClass ItemClass) : FItemClass(ItemClass) {}

// Items are owned, so destroying the collection deletes them all.
TCollection::~TCollection() {
    Clear();
}

TCollectionItem* TCollection::Add() {
    // The item class constructs the item with this collection, and the item's constructor appends
    // it.
    return FItemClass(this);
}

// Each delete runs the item's destructor, which erases it from FItems. That erase is what shrinks
// the vector and ends the loop.
void TCollection::Clear() {
    while (!FItems.empty())
        delete FItems.back();
}

void TCollection::Delete(int32_t Index) {
    CheckIndex(Index);
    // The item's destructor removes it from FItems, so later items move down one index.
    delete FItems[static_cast<size_t>(Index)];
}

void TCollection::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
}

TCollectionItem* TCollection::GetItem(int32_t Index) const {
    CheckIndex(Index);
    return FItems[static_cast<size_t>(Index)];
}

void TCollection::SetItem(int32_t Index, TCollectionItem* Value) {
    // Copies Value into the existing item rather than storing the pointer; Value stays owned by
    // the caller.
    GetItem(Index)->Assign(Value);
}

void TCollection::Assign(TPersistent* Source) {
    auto* source = dynamic_cast<TCollection*>(Source);
    if (source == nullptr)
        throw EConvertError(u"Cannot assign a " +
                            (Source != nullptr ? ClassName(*Source) : String(u"nil")) + u" to a " +
                            ClassName(*this));
    // Without this check, Clear would delete the source's own items before they could be copied.
    if (source == this) return;
    Clear();
    for (TCollectionItem* item : source->FItems)
        Add()->Assign(item);
}
