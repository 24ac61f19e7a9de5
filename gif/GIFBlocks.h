// The GIF file as a tree of blocks: items and owning lists, colour tables, the header with its
// logical screen, the trailer, the frame list, the stream helpers and the error and warning chain.
#pragma once

#include "platform/gfx/Palette.h"
#include "platform/rtl/Classes.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;

enum TGIFVersion : uint8_t { gvUnknown, gv87a, gv89a };
enum TGIFSeverity : uint8_t { gsInfo, gsWarning, gsError };

// The three version characters written after "GIF", indexed by version.
extern const char* const GIFVersions[3];

using TGIFWarning =
    std::function<void(TObject* Sender, TGIFSeverity Severity, const String& Message)>;

struct TGIFColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    friend bool operator==(const TGIFColor&, const TGIFColor&) = default;
};
static_assert(sizeof(TGIFColor) == 3);

struct TUsageCount {
    int32_t Count = 0;
    int32_t Index = 0;
};
// Colour-table optimisation (GIFOptimizer.cpp): use counts per colour index, and the new index
// of every old one.
using TColorMapHistogram = std::array<TUsageCount, 256>;
using TColorMapReverse = std::array<uint8_t, 256>;

class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// A block the end of the stream cut short.
class GIFEndOfData : public GIFException {
public:
    using GIFException::GIFException;
};

[[noreturn]] void RaiseGIFError(const String& Message);

void StreamWriteByte(TStream& Stream, uint8_t Value);
// 0 at the end of the stream: the callers take the byte as a block size, and 0 ends a block run.
uint8_t StreamReadByte(TStream& Stream);
// Raises GIFEndOfData, "Premature end of data", when fewer than Size bytes are left.
void StreamReadExact(TStream& Stream, void* Buffer, int64_t Size);
// The bytes left between the position and the end of the stream (never negative).
int64_t StreamBytesLeft(TStream& Stream);
// The data bytes of the sub-blocks that start at the stream's position, up to the terminator or
// the end of the stream; the position is left where it was.
int64_t MeasureSubBlocks(TStream& Stream);
// Storage of the frames and of the cached screen, in bytes for each byte of data: beyond the
// floor they stay within this much, as the library's other flat storage does (a canvas that a few
// codes mark out). LZW alone would let a byte stand for 2,731 pixels, so that 1 MiB of runs could
// declare 80 frames of 16 megapixels; this way 1 MiB never takes a load more than 256 MiB past
// the floor, while real frames, which spend far more than a byte on 120 pixels, pass.
constexpr int64_t StoragePerDataByte = 256;
// Storage of the picture, the first frame of a load, in bytes for each byte of its data: beyond
// the floor it stays within this much, as the library's readers hold a picture whose samples they
// widen (StoragePerCodedByte). LZW alone would let a byte stand for 2,731 pixels, so that 101 KB
// of one index could declare a frame of 4096 x 65,535 (1,074 MB counted as the library's reader
// counts it), while diagrams of four colours take 190 to 370 bytes a byte.
constexpr int64_t PictureStoragePerDataByte = 384;
// Commits Bytes of storage for a frame, from DataBytes of LZW data, to the budget of the load
// running on this thread, counted once for the load. The first storage of a load is the picture:
// beyond the floor within PictureStoragePerDataByte for each byte of its data; any later frame's
// within StoragePerDataByte. Outside a load the storage is judged alone against InputBytes, as a
// picture. Raises "Image is too large for its data" when refused.
void CommitImageStorage(int64_t Bytes, int64_t DataBytes, int64_t InputBytes);
// Counts Units of work to the load running on this thread (see LoadAborting) and raises
// "Loading stopped: time limit exceeded" when it has run past its time limit, "Loading stopped"
// when its abort flag is set or its work has gone past its allowance.
void CheckLoadStop(int64_t Units = 0);
// Raises the error of CheckLoadStop for a load that LoadAborting has told to stop.
[[noreturn]] void RaiseLoadStopped();
int32_t BitsForColors(int32_t Colors);
int32_t RowByteCount(int32_t Bits, int32_t BitsPerPixel, int32_t Alignment);
// Handle unchanged when it is not nil; nil raises EOutOfResources.
void* CheckGDIHandleValue(void* Handle);
template <class T> T CheckGDIHandle(T Handle) {
    return static_cast<T>(CheckGDIHandleValue(Handle));
}

// A block of a GIF file that reads and writes itself.
class TGIFItem : public TPersistent {
public:
    explicit TGIFItem(TGIFImage* GIFImage) : FGIFImage(GIFImage) {}
    virtual TGIFVersion GetVersion() const { return gv87a; }
    virtual void Warning(TGIFSeverity Severity, const String& Message);
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
    void SaveToFile(const String& FileName);
    void LoadFromFile(const String& FileName);
    TGIFImage* Image() const { return FGIFImage; }

protected:
    TGIFImage* FGIFImage;
};

// An ordered list that owns its items: Delete, Clear and the destructor free them.
class TGIFList : public TPersistent {
public:
    explicit TGIFList(TGIFImage* GIFImage) : FGIFImage(GIFImage) {}
    virtual void Warning(TGIFSeverity Severity, const String& Message);
    virtual void SaveToStream(TStream& Stream);

    int32_t Add(std::unique_ptr<TGIFItem> Item);
    void Clear();
    void Delete(int32_t Index);
    void Exchange(int32_t Index1, int32_t Index2);
    TGIFItem* First() const { return GetItem(0); }
    int32_t IndexOf(const TGIFItem* Item) const;
    void Insert(int32_t Index, std::unique_ptr<TGIFItem> Item);
    TGIFItem* Last() const { return GetItem(GetCount() - 1); }
    void Move(int32_t CurIndex, int32_t NewIndex);
    // Takes Item out of the list without freeing it; nil when it is not there.
    std::unique_ptr<TGIFItem> Remove(const TGIFItem* Item);
    TGIFItem* GetItem(int32_t Index) const;
    void SetItem(int32_t Index, std::unique_ptr<TGIFItem> Item);
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    TGIFImage* Image() const { return FGIFImage; }

private:
    void CheckIndex(int32_t Index) const;
    std::vector<std::unique_ptr<TGIFItem>> FItems;
    TGIFImage* FGIFImage;
};

// A colour table of 0 to 256 entries; the capacity is 0 or 16..256.
class TGIFColorMap : public TPersistent {
public:
    virtual void Warning(TGIFSeverity Severity, const String& Message) = 0;
    virtual void Changed() = 0;

    // Colour-table optimisation (GIFOptimizer.cpp): sorts the entries by use, most used first,
    // and drops those nothing uses; the pixels and every index that names an entry follow.
    virtual bool Optimize() = 0;
    bool DoOptimize();
    virtual void BuildHistogram(TColorMapHistogram& Histogram) = 0;
    virtual void MapImages(const TColorMapReverse& Map) = 0;

    void Clear();
    static TGIFColor Color2RGB(TColor Color);
    static TColor RGB2Color(TGIFColor Color);
    void SaveToStream(TStream& Stream) const;
    void LoadFromStream(TStream& Stream, int32_t Count);
    // Last match in an unsorted table, first match in a sorted one; -1 when absent.
    int32_t IndexOf(TColor Color) const;
    void SetCapacity(int32_t Size);
    void ImportPalette(HPALETTE Palette);
    void ImportColorMap(const TGIFColor* Map, int32_t Count);
    void ImportColorTable(const TRGBQuad* Table, int32_t Count);
    void ImportDIBColors(HDC Dc);
    // A new palette the caller owns; nil for an empty table.
    HPALETTE ExportPalette() const;
    int32_t Add(TColor Color);
    int32_t AddUnique(TColor Color);
    void Delete(int32_t Index);
    TColor GetColor(int32_t Index);
    void SetColor(int32_t Index, TColor Color);
    int32_t GetBitsPerPixel() const { return BitsForColors(FCount); }
    void Assign(const TGIFColorMap& Source);

    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    bool Optimized() const { return FOptimized; }
    void SetOptimized(bool Value) { FOptimized = Value; }
    const TGIFColor* Data() const { return FColors.data(); }

private:
    std::vector<TGIFColor> FColors;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
    bool FOptimized = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* Header) : FHeader(Header) {}
    void Warning(TGIFSeverity Severity, const String& Message) override;
    void Changed() override;
    // Colour-table optimisation (GIFOptimizer.cpp).
    bool Optimize() override;
    void BuildHistogram(TColorMapHistogram& Histogram) override;
    void MapImages(const TColorMapReverse& Map) override;

private:
    TGIFHeader* FHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* SubImage) : FSubImage(SubImage) {}
    void Warning(TGIFSeverity Severity, const String& Message) override;
    void Changed() override;
    // Colour-table optimisation (GIFOptimizer.cpp).
    bool Optimize() override;
    void BuildHistogram(TColorMapHistogram& Histogram) override;
    void MapImages(const TColorMapReverse& Map) override;

private:
    TGIFSubImage* FSubImage;
};

// The logical screen descriptor as its seven file bytes.
#pragma pack(push, 1)
struct TLogicalScreenDescriptor {
    uint16_t ScreenWidth = 0;
    uint16_t ScreenHeight = 0;
    uint8_t PackedFields = 0;
    uint8_t BackgroundColorIndex = 0;
    uint8_t AspectRatio = 0;
};
#pragma pack(pop)
static_assert(sizeof(TLogicalScreenDescriptor) == 7);

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* GIFImage);
    void Clear();
    void Assign(const TGIFHeader& Source);
    void Assign(const TGIFColorMap& Source);
    void Prepare();
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    TGIFVersion GetVersion() const override;
    TColor GetBackgroundColor();
    void SetBackgroundColor(TColor Color);
    uint8_t GetBackgroundColorIndex() const {
        return FLogicalScreenDescriptor.BackgroundColorIndex;
    }
    void SetBackgroundColorIndex(uint8_t Index);
    int32_t GetBitsPerPixel() const { return FColorMap.GetBitsPerPixel(); }
    int32_t GetColorResolution() const { return GetBitsPerPixel() - 1; }
    uint8_t GetAspectRatio() const { return FLogicalScreenDescriptor.AspectRatio; }
    void SetAspectRatio(uint8_t Value) { FLogicalScreenDescriptor.AspectRatio = Value; }
    uint16_t Width() const { return FLogicalScreenDescriptor.ScreenWidth; }
    uint16_t Height() const { return FLogicalScreenDescriptor.ScreenHeight; }
    void SetWidth(uint16_t Value) { FLogicalScreenDescriptor.ScreenWidth = Value; }
    void SetHeight(uint16_t Value) { FLogicalScreenDescriptor.ScreenHeight = Value; }
    const TLogicalScreenDescriptor& Descriptor() const { return FLogicalScreenDescriptor; }
    TGIFGlobalColorMap& ColorMap() { return FColorMap; }
    const TGIFGlobalColorMap& ColorMap() const { return FColorMap; }

private:
    TLogicalScreenDescriptor FLogicalScreenDescriptor;
    TGIFGlobalColorMap FColorMap;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
};

class TGIFImageList : public TGIFList {
public:
    using TGIFList::TGIFList;
    TGIFSubImage* GetImage(int32_t Index) const;
    void SetImage(int32_t Index, std::unique_ptr<TGIFSubImage> Image);
    // False when the stream ends before the trailer (a file cut short): the frames read are kept;
    // a frame whose blocks the end cut before its image data is not.
    bool LoadFromStream(TStream& Stream, TGIFImage* Parent);
    void SaveToStream(TStream& Stream) override;
};
