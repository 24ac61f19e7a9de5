// Persistent objects, the stream family and the pointer list of the class library.
#pragma once

#include "platform/rtl/SysUtils.h"

#include <functional>
#include <memory>
#include <vector>

class TPersistent : public TObject {};

// An event without arguments beyond its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// File-open modes: the access in the low two bits, the sharing in bits 4 to 6.
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A sequence of bytes with a position. Seeking from the end places the position at
// size + offset. Read and Write move at most Count bytes and return how many moved.
class TStream : public TObject {
public:
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t NewSize);

    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

    // Move exactly Count bytes or raise EReadError / EWriteError.
    void ReadBuffer(void* Buffer, int64_t Count);
    void WriteBuffer(const void* Buffer, int64_t Count);
    // Copies Count bytes from Source's position (the whole of Source when Count is 0).
    int64_t CopyFrom(TStream& Source, int64_t Count);
};

// Handle of an open file: a POSIX descriptor, -1 when invalid.
using THandle = int;
constexpr THandle INVALID_HANDLE_VALUE = -1;

// A stream over a file handle it does not own.
class THandleStream : public TStream {
public:
    explicit THandleStream(THandle AHandle) : FHandle(AHandle) {}
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    THandle Handle() const { return FHandle; }

protected:
    THandle FHandle;
};

// A stream over a named file; it opens the file (or creates it with fmCreate) and closes it.
class TFileStream : public THandleStream {
public:
    TFileStream(const String& FileName, uint16_t Mode);
    ~TFileStream() override;
    const String& FileName() const { return FFileName; }

private:
    String FFileName;
};

// A read/seek stream over a memory block set by the descendant.
class TCustomMemoryStream : public TStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void* Memory() const { return FMemory; }

protected:
    void SetPointer(void* Ptr, int64_t Size);
    void* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A growable stream in heap memory. Its block grows by half its size at least, so that many
// small writes copy each byte a bounded number of times. Bytes the stream gains by SetSize, and
// the gap a write past the end leaves, read as zero; bytes a write covers are not cleared first.
class TMemoryStream : public TCustomMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override;
    void SetSize(int64_t NewSize) override;
    void Clear();
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream);
    void LoadFromFile(const String& FileName);
    void SaveToFile(const String& FileName);

private:
    // Room for at least NewSize bytes, keeping the stream's bytes; the new room is not cleared.
    void Reserve(int64_t NewSize);
    // Sets the size to NewSize, clearing the bytes it gains.
    void Extend(int64_t NewSize);

    struct TFree {
        void operator()(uint8_t* Block) const;
    };
    // From malloc, so that a large block grows in place (realloc) without copying.
    std::unique_ptr<uint8_t, TFree> FData;
    int64_t FCapacity = 0;
};

// The class library's list of untyped pointers.
class TList : public TObject {
public:
    int32_t Add(void* Item);
    void Insert(int32_t Index, void* Item);
    void Delete(int32_t Index);
    int32_t Remove(void* Item);
    int32_t IndexOf(void* Item) const;
    void Clear() { FItems.clear(); }
    void Exchange(int32_t Index1, int32_t Index2);
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    void* Get(int32_t Index) const;
    void Put(int32_t Index, void* Item);
    void* First() const { return Get(0); }
    void* Last() const { return Get(Count() - 1); }

private:
    void CheckIndex(int32_t Index) const;
    std::vector<void*> FItems;
};

class TCollection;

// An item of a collection: made by the collection's item class, owned by the collection.
class TCollectionItem : public TPersistent {
public:
    // Joins ACollection (at its end) when given.
    explicit TCollectionItem(TCollection* ACollection);
    // Leaves its collection.
    ~TCollectionItem() override;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return FCollection; }
    int32_t Index() const;
    // Copies Source into this item: the base asks Source to assign itself (AssignTo).
    virtual void Assign(TPersistent* Source);

protected:
    // The base knows no destination: EConvertError "Cannot assign a <this> to a <Dest>".
    virtual void AssignTo(TPersistent* Dest);

private:
    TCollection* FCollection = nullptr;
    friend class TCollection;
};

// Makes an item of the collection's kind inside Collection.
using TCollectionItemClass = TCollectionItem* (*)(TCollection* Collection);

// An owned, indexed list of items of one kind; a bad index raises EListError as TList does.
class TCollection : public TPersistent {
public:
    explicit TCollection(TCollectionItemClass ItemClass);
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    TCollectionItem* Add();
    void Clear();
    void Delete(int32_t Index);
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TCollectionItem* GetItem(int32_t Index) const;
    // Assigns Value into the item at Index.
    void SetItem(int32_t Index, TCollectionItem* Value);
    // From another collection: clears, then adds one item per source item and assigns it.
    virtual void Assign(TPersistent* Source);
    // The persistent that owns the collection, for naming it; nil here.
    virtual TPersistent* GetOwner() const { return nullptr; }

private:
    void CheckIndex(int32_t Index) const;
    TCollectionItemClass FItemClass;
    std::vector<TCollectionItem*> FItems;
    friend class TCollectionItem;
};

// The item class of ItemT (constructible from a TCollection*).
template <class ItemT> TCollectionItemClass CollectionItemClassOf() {
    return [](TCollection* Collection) -> TCollectionItem* { return new ItemT(Collection); };
}
