// The GIF block model: stream helpers, items and lists, colour tables, header, trailer and the
// walk over the frame list.
#include "gif/GIFBlocks.h"

#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

// Indexed by TGIFVersion, so gvUnknown maps to the empty entry. SaveToStream refuses gvUnknown
// before it writes three characters from this table.
const char* const GIFVersions[3] = {"", "87a", "89a"};

void RaiseGIFError(const String& Message) {
    throw GIFException(Message);
}

void StreamWriteByte(TStream& Stream, uint8_t Value) {
    Stream.WriteBuffer(&Value, 1);
}

uint8_t StreamReadByte(TStream& Stream) {
    uint8_t value = 0;
    if (Stream.Read(&value, 1) != 1) return 0;
    return value;
}

int64_t StreamBytesLeft(TStream& Stream) {
    // Clamped at zero, so a position set past the end reads as nothing left rather than as a
    // negative count that would pass every size comparison.
    return std::max<int64_t>(0, Stream.GetSize() - Stream.GetPosition());
}

// Seeks to each size byte in turn and never reads the data itself. A block counts at most the
// bytes the stream still holds after its size byte: with 10 bytes left and a size byte of 255, the
// total gains 9, and the walk ends because the next offset lies past the end.
int64_t MeasureSubBlocks(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    const int64_t end = Stream.GetSize();
    int64_t total = 0;
    for (int64_t at = start; at < end;) {
        uint8_t size = 0;
        Stream.SetPosition(at);
        if (Stream.Read(&size, 1) != 1 || size == 0) break;
        // Each block is charged to the load's work as its size byte plus its data, so a long run
        // of tiny blocks still counts toward stopping the load.
        CheckLoadStop(1 + size);
        total += std::min<int64_t>(size, end - at - 1);
        at += 1 + size;
    }
    // Restores the start so the caller can read the same sub-blocks after sizing them.
    Stream.SetPosition(start);
    return total;
}

void CommitImageStorage(int64_t Bytes, int64_t DataBytes, int64_t InputBytes) {
    TLoadBudget* budget = CurrentLoadBudget();
    std::optional<TLoadBudget> alone;
    // With no load running on this thread, a budget local to this call, sized from InputBytes,
    // judges the storage. The optional keeps it alive until the function returns.
    if (budget == nullptr) budget = &alone.emplace(InputBytes, LoadLimits);
    // The storage itself is the output the data must describe: it asks more of the data than
    // LZW's own bound does, the picture as widened storage, a later frame as flat storage.
    const bool picture = budget->CommittedBytes() == 0;
    // The ratio depends on the budget's committed total: while it is still zero the picture ratio
    // applies, and after that the flat one. A refused commit raises instead of returning.
    if (!budget->Commit(Bytes, Bytes, picture ? PictureStoragePerDataByte : StoragePerDataByte,
                        DataBytes))
        RaiseGIFError(u"Image is too large for its data");
}

void RaiseLoadStopped() {
    const TLoadBudget* budget = CurrentLoadBudget();
    // The time-limit message needs a budget that reports expiry. Every other stop, including one
    // with no load running, gets the plain message.
    if (budget != nullptr && budget->Expired())
        RaiseGIFError(u"Loading stopped: time limit exceeded");
    RaiseGIFError(u"Loading stopped");
}

void CheckLoadStop(int64_t Units) {
    // Callers only need to call this between steps: when LoadAborting says stop, the raise happens
    // here.
    if (LoadAborting(Units)) RaiseLoadStopped();
}

void StreamReadExact(TStream& Stream, void* Buffer, int64_t Size) {
    // A zero or negative size reads nothing and never raises.
    if (Size <= 0) return;
    // Checked against the bytes left before any read, so a short stream fails without filling part
    // of Buffer.
    if (StreamBytesLeft(Stream) < Size) throw GIFEndOfData(u"Premature end of data");
    auto* out = static_cast<uint8_t*>(Buffer);
    while (Size > 0) {
        // Each read is capped at 2^30 bytes so its count fits the int32_t cast. A 3 GiB read, for
        // instance, takes three calls.
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(Size, 1 << 30));
        if (Stream.Read(out, chunk) != chunk) throw GIFEndOfData(u"Premature end of data");
        out += chunk;
        Size -= chunk;
    }
}

int32_t BitsForColors(int32_t Colors) {
    if (Colors <= 0) return 0;
    // This finds the smallest bit count, at least 1, whose power of two covers Colors. For
    // example, 1 or 2 colours give 1, 3 give 2, 256 give 8 and 257 give 9.
    int32_t bits = 1;
    while ((1 << bits) < Colors)
        ++bits;
    return bits;
}

int32_t RowByteCount(int32_t Bits, int32_t BitsPerPixel, int32_t Alignment) {
    // Rounds the row's bit length up to a multiple of Alignment, which must be a power of two for
    // the mask to work. For 10 pixels at 4 bits with Alignment 32: 40 + 31 = 71, masked to 64
    // bits, which is 8 bytes. The sum is done in 64 bits, so width times depth cannot overflow.
    const int64_t bits = int64_t{Bits} * BitsPerPixel + Alignment - 1;
    return static_cast<int32_t>((bits & ~int64_t{Alignment - 1}) / 8);
}

void* CheckGDIHandleValue(void* Handle) {
    if (Handle == nullptr) throw EOutOfResources(u"Out of system resources");
    return Handle;
}

// Items and lists.

void TGIFItem::Warning(TGIFSeverity Severity, const String& Message) {
    // Warnings from an item with no owning image are dropped.
    if (FGIFImage != nullptr) FGIFImage->Warning(this, Severity, Message);
}

void TGIFItem::SaveToFile(const String& FileName) {
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
}

void TGIFItem::LoadFromFile(const String& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TGIFList::Warning(TGIFSeverity Severity, const String& Message) {
    if (FGIFImage != nullptr) FGIFImage->Warning(this, Severity, Message);
}

void TGIFList::SaveToStream(TStream& Stream) {
    // Items are written in list order, with nothing of the list's own before, between or after
    // them.
    for (auto& item : FItems)
        item->SaveToStream(Stream);
}

void TGIFList::CheckIndex(int32_t Index) const {
    // Valid indices run from 0 to Count - 1. Insert checks separately because it also accepts
    // Count.
    if (Index < 0 || Index >= GetCount()) throw EListError(u"List index out of bounds");
}

int32_t TGIFList::Add(std::unique_ptr<TGIFItem> Item) {
    FItems.push_back(std::move(Item));
    // Returns the new item's index, which is always the last.
    return GetCount() - 1;
}

void TGIFList::Clear() {
    // Out of the list before they are freed, first to last: a destructor that looks for itself
    // finds nothing at once, instead of every item searching and shifting the items left.
    std::vector<std::unique_ptr<TGIFItem>> items;
    items.swap(FItems);
    for (auto& item : items)
        item.reset();
}

void TGIFList::Delete(int32_t Index) {
    CheckIndex(Index);
    // Out of the list before it is freed: a destructor that looks for itself finds nothing.
    auto item = std::move(FItems[Index]);
    FItems.erase(FItems.begin() + Index);
    item.reset();
}

void TGIFList::Exchange(int32_t Index1, int32_t Index2) {
    CheckIndex(Index1);
    CheckIndex(Index2);
    // Only the owning pointers are swapped; the items themselves keep their addresses.
    std::swap(FItems[Index1], FItems[Index2]);
}

int32_t TGIFList::IndexOf(const TGIFItem* Item) const {
    // Compares by address, so only that very object matches, at its first position.
    for (int32_t i = 0; i < GetCount(); ++i)
        if (FItems[i].get() == Item) return i;
    return -1;
}

void TGIFList::Insert(int32_t Index, std::unique_ptr<TGIFItem> Item) {
    // Index may equal Count, which appends.
    if (Index < 0 || Index > GetCount()) throw EListError(u"List index out of bounds");
    FItems.insert(FItems.begin() + Index, std::move(Item));
}

void TGIFList::Move(int32_t CurIndex, int32_t NewIndex) {
    if (CurIndex == NewIndex) return;
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    // NewIndex is the item's position after the move. With items A B C D, Move(0, 2) gives B C A
    // D.
    auto item = std::move(FItems[CurIndex]);
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, std::move(item));
}

std::unique_ptr<TGIFItem> TGIFList::Remove(const TGIFItem* Item) {
    const int32_t index = IndexOf(Item);
    // A missing item returns nullptr rather than raising; a found one is handed to the caller, who
    // now owns it.
    if (index < 0) return nullptr;
    auto item = std::move(FItems[index]);
    FItems.erase(FItems.begin() + index);
    return item;
}

TGIFItem* TGIFList::GetItem(int32_t Index) const {
    CheckIndex(Index);
    return FItems[Index].get();
}

void TGIFList::SetItem(int32_t Index, std::unique_ptr<TGIFItem> Item) {
    CheckIndex(Index);
    // The item previously at Index is freed when it is replaced.
    FItems[Index] = std::move(Item);
}

// Colour tables.

void TGIFColorMap::Clear() {
    // Capacity drops to 0 along with the storage, so the next SetCapacity always grows.
    FColors.clear();
    FCount = 0;
    FCapacity = 0;
    FOptimized = false;
}

TGIFColor TGIFColorMap::Color2RGB(TColor Color) {
    const auto c = static_cast<uint32_t>(Color);
    // Red comes from the low byte, green from the next and blue from the third; higher bytes are
    // dropped. RGB2Color packs the same way back.
    return {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
}

TColor TGIFColorMap::RGB2Color(TGIFColor Color) {
    return static_cast<TColor>(Color.Red | (Color.Green << 8) | (Color.Blue << 16));
}

void TGIFColorMap::SaveToStream(TStream& Stream) const {
    // An empty table writes nothing, not even padding.
    if (FCount == 0) return;
    Stream.WriteBuffer(FColors.data(), int64_t{FCount} * 3);
    // The table written is a power of two long, so entries past Count are padded with black. For
    // example, 5 colours need 3 bits, so 8 entries are written, 3 of them zero.
    const int32_t padded = 1 << GetBitsPerPixel();
    const TGIFColor zero;
    for (int32_t i = FCount; i < padded; ++i)
        Stream.WriteBuffer(&zero, 3);
}

void TGIFColorMap::LoadFromStream(TStream& Stream, int32_t Count) {
    Clear();
    // Clamping keeps the table within 256 entries. FCount is set only after StreamReadExact has
    // read all Count * 3 bytes, so a short stream raises GIFEndOfData and leaves the table empty.
    Count = std::clamp(Count, 0, 256);
    SetCapacity(Count);
    StreamReadExact(Stream, FColors.data(), int64_t{Count} * 3);
    FCount = Count;
}

int32_t TGIFColorMap::IndexOf(TColor Color) const {
    const TGIFColor rgb = Color2RGB(Color);
    if (FOptimized) {
        for (int32_t i = 0; i < FCount; ++i)
            if (FColors[i] == rgb) return i;
    } else {
        for (int32_t i = FCount - 1; i >= 0; --i)
            if (FColors[i] == rgb) return i;
    }
    return -1;
}

void TGIFColorMap::SetCapacity(int32_t Size) {
    if (Size < FCapacity) return;
    // A small table gets 16 slots. Anything larger gets the next multiple of 32, capped at 256:
    // Size 17 gives 32, 100 gives 128 and 250 gives 256. A smaller Size returns early, so capacity
    // never shrinks.
    FCapacity = Size <= 16 ? 16 : std::min((Size + 31) / 32 * 32, 256);
    FColors.resize(FCapacity);
}

void TGIFColorMap::ImportPalette(HPALETTE Palette) {
    Clear();
    PALETTEENTRY entries[256];
    // GetPaletteEntries returns how many entries it copied; at zero the table stays cleared and
    // Changed is not called.
    const auto count = static_cast<int32_t>(GetPaletteEntries(Palette, 0, 256, entries));
    if (count == 0) return;
    SetCapacity(count);
    for (int32_t i = 0; i < count; ++i)
        FColors[i] = {entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
    FCount = count;
    Changed();
}

void TGIFColorMap::ImportColorMap(const TGIFColor* Map, int32_t Count) {
    Clear();
    // The clamped Count is how many entries are read from Map, so Map must hold at least that
    // many.
    Count = std::clamp(Count, 0, 256);
    if (Count == 0) return;
    SetCapacity(Count);
    std::copy_n(Map, Count, FColors.begin());
    FCount = Count;
    Changed();
}

void TGIFColorMap::ImportColorTable(const TRGBQuad* Table, int32_t Count) {
    Clear();
    Count = std::clamp(Count, 0, 256);
    if (Count == 0) return;
    SetCapacity(Count);
    for (int32_t i = 0; i < Count; ++i)
        FColors[i] = {Table[i].rgbRed, Table[i].rgbGreen, Table[i].rgbBlue};
    FCount = Count;
    Changed();
}

void TGIFColorMap::ImportDIBColors(HDC Dc) {
    TRGBQuad table[256];
    // GetDIBColorTable returns the number of entries retrieved, which is zero when the bitmap
    // selected into Dc has no colour table. ImportColorTable then leaves the table empty.
    const auto count = static_cast<int32_t>(GetDIBColorTable(Dc, 0, 256, table));
    ImportColorTable(table, count);
    Changed();
}

HPALETTE TGIFColorMap::ExportPalette() const {
    if (FCount == 0) return nullptr;
    LOGPALETTE palette;
    palette.palNumEntries = static_cast<uint16_t>(FCount);
    for (int32_t i = 0; i < FCount; ++i)
        palette.palPalEntry[i] = {FColors[i].Red, FColors[i].Green, FColors[i].Blue, PC_NOCOLLAPSE};
    return CreatePalette(&palette);
}

int32_t TGIFColorMap::Add(TColor Color) {
    // At 256 entries Add raises instead of growing; below that, capacity grows in SetCapacity's
    // steps. Any edit clears FOptimized, because the order no longer follows use.
    if (FCount >= 256) RaiseGIFError(u"Color table overflow");
    if (FCount >= FCapacity) SetCapacity(FCount + 1);
    FColors[FCount] = Color2RGB(Color);
    ++FCount;
    FOptimized = false;
    Changed();
    return FCount - 1;
}

int32_t TGIFColorMap::AddUnique(TColor Color) {
    const int32_t index = IndexOf(Color);
    // An entry is added only when no existing entry has the same RGB, so repeated calls with one
    // colour return one index.
    return index >= 0 ? index : Add(Color);
}

void TGIFColorMap::Delete(int32_t Index) {
    if (Index < 0 || Index >= FCount) RaiseGIFError(u"Invalid color index");
    // Later entries shift down by one, so every index above Index changes. Pixel data naming those
    // indices is not renumbered here.
    std::copy(FColors.begin() + Index + 1, FColors.begin() + FCount, FColors.begin() + Index);
    --FCount;
    FOptimized = false;
    Changed();
}

TColor TGIFColorMap::GetColor(int32_t Index) {
    // An out-of-range index warns and falls back to entry 0; only an empty table raises.
    if (Index < 0 || Index >= FCount) {
        Warning(gsWarning, u"Invalid color index");
        if (FCount == 0) RaiseGIFError(u"Color table is empty");
        Index = 0;
    }
    return RGB2Color(FColors[Index]);
}

void TGIFColorMap::SetColor(int32_t Index, TColor Color) {
    if (Index < 0 || Index >= FCount) RaiseGIFError(u"Invalid color index");
    FColors[Index] = Color2RGB(Color);
    Changed();
}

void TGIFColorMap::Assign(const TGIFColorMap& Source) {
    // Without this guard, Clear would empty the source before it is copied.
    if (&Source == this) return;
    Clear();
    FCapacity = Source.FCapacity;
    FCount = Source.FCount;
    FOptimized = Source.FOptimized;
    // Copies the source's capacity exactly, filling unused slots with black, so the copy grows at
    // the same point as the source.
    FColors.assign(FCapacity, TGIFColor{});
    std::copy_n(Source.FColors.begin(), FCount, FColors.begin());
    Changed();
}

void TGIFGlobalColorMap::Warning(TGIFSeverity Severity, const String& Message) {
    // Warnings go to the header, which passes them to its image through TGIFItem::Warning.
    FHeader->Warning(Severity, Message);
}

void TGIFGlobalColorMap::Changed() {
    // Any change to the global table clears the image's palette; with no image set, nothing
    // happens.
    if (FHeader->Image() != nullptr) FHeader->Image()->SetPalette(nullptr);
}

void TGIFLocalColorMap::Warning(TGIFSeverity Severity, const String& Message) {
    FSubImage->Warning(Severity, Message);
}

void TGIFLocalColorMap::Changed() {
    // A change to a local table clears the palette of its own frame.
    FSubImage->SetPalette(nullptr);
}

// Header and trailer.

TGIFHeader::TGIFHeader(TGIFImage* GIFImage) : TGIFItem(GIFImage), FColorMap(this) {
    Clear();
}

void TGIFHeader::Clear() {
    FColorMap.Clear();
    FLogicalScreenDescriptor = {};
}

void TGIFHeader::Assign(const TGIFHeader& Source) {
    if (&Source == this) return;
    // PackedFields is copied as it stands; Prepare recomputes it when the header is saved.
    FColorMap.Assign(Source.FColorMap);
    FLogicalScreenDescriptor = Source.FLogicalScreenDescriptor;
}

void TGIFHeader::Assign(const TGIFColorMap& Source) {
    // The descriptor is zeroed before the table is copied, so screen size and background index are
    // reset.
    Clear();
    FColorMap.Assign(Source);
}

void TGIFHeader::Prepare() {
    // Bit 7 marks a global table and bit 3 a sorted one. Bits 4 to 6 hold the image's colour
    // resolution, and bits 0 to 2 the table's bits minus one. For example, 16 colours with
    // resolution 3 give 0x80 | 0x30 | 0x03 = 0xB3.
    uint8_t packed = 0;
    if (FColorMap.Count() > 0) {
        packed |= 0x80;
        if (FColorMap.Optimized()) packed |= 0x08;
    }
    const int32_t resolution = FGIFImage != nullptr ? FGIFImage->GetColorResolution() : 0;
    packed |= static_cast<uint8_t>((resolution & 7) << 4);
    packed |= static_cast<uint8_t>((FColorMap.GetBitsPerPixel() - 1) & 7);
    FLogicalScreenDescriptor.PackedFields = packed;
}

void TGIFHeader::SaveToStream(TStream& Stream) {
    // The version comes from the owning image, not from this header's GetVersion; with no image,
    // the save raises.
    const TGIFVersion version = FGIFImage != nullptr ? FGIFImage->GetVersion() : gvUnknown;
    if (version == gvUnknown) RaiseGIFError(u"Unsupported GIF version");
    Stream.WriteBuffer("GIF", 3);
    Stream.WriteBuffer(GIFVersions[version], 3);
    // Prepare runs before the descriptor is written, so the packed byte matches the table that
    // follows it.
    Prepare();
    Stream.WriteBuffer(&FLogicalScreenDescriptor, sizeof(FLogicalScreenDescriptor));
    if ((FLogicalScreenDescriptor.PackedFields & 0x80) != 0) FColorMap.SaveToStream(Stream);
}

namespace {

bool IsSignature(const char* Bytes) {
    // The check ignores case and looks only at the three signature letters; the version characters
    // are read but never compared.
    return std::toupper(static_cast<unsigned char>(Bytes[0])) == 'G' &&
           std::toupper(static_cast<unsigned char>(Bytes[1])) == 'I' &&
           std::toupper(static_cast<unsigned char>(Bytes[2])) == 'F';
}

} // namespace

void TGIFHeader::LoadFromStream(TStream& Stream) {
    const int64_t position = Stream.GetPosition();
    char signature[6];
    StreamReadExact(Stream, signature, 6);
    if (!IsSignature(signature)) {
        // Some files carry four bytes of their own before the signature.
        Stream.SetPosition(position + 4);
        StreamReadExact(Stream, signature, 6);
        // The retry reads six bytes starting four bytes further on; a second mismatch raises.
        if (!IsSignature(signature)) RaiseGIFError(u"Invalid GIF signature");
    }
    StreamReadExact(Stream, &FLogicalScreenDescriptor, sizeof(FLogicalScreenDescriptor));
    // The size field gives the table as 2 << n entries, from 2 for n = 0 up to 256 for n = 7.
    if ((FLogicalScreenDescriptor.PackedFields & 0x80) != 0)
        FColorMap.LoadFromStream(Stream, 2 << (FLogicalScreenDescriptor.PackedFields & 7));
    else
        FColorMap.Clear();
}

TGIFVersion TGIFHeader::GetVersion() const {
    // The sort flag and a non-zero aspect ratio exist only in GIF89a, so either one makes the
    // header 89a; otherwise it reports 87a.
    return FColorMap.Optimized() || FLogicalScreenDescriptor.AspectRatio != 0 ? gv89a : gv87a;
}

TColor TGIFHeader::GetBackgroundColor() {
    return FColorMap.GetColor(FLogicalScreenDescriptor.BackgroundColorIndex);
}

void TGIFHeader::SetBackgroundColor(TColor Color) {
    // Reuses a matching entry or appends one. The index is narrowed to a byte, which holds every
    // index a 256-entry table can return.
    SetBackgroundColorIndex(static_cast<uint8_t>(FColorMap.AddUnique(Color)));
}

void TGIFHeader::SetBackgroundColorIndex(uint8_t Index) {
    // An empty table accepts any index; otherwise an index past the end warns and is replaced by
    // 0.
    if (FColorMap.Count() > 0 && Index >= FColorMap.Count()) {
        Warning(gsWarning, u"Invalid color index");
        Index = 0;
    }
    FLogicalScreenDescriptor.BackgroundColorIndex = Index;
}

void TGIFTrailer::SaveToStream(TStream& Stream) {
    // A semicolon is the GIF trailer byte.
    StreamWriteByte(Stream, ';');
}

void TGIFTrailer::LoadFromStream(TStream& Stream) {
    uint8_t value = 0;
    // A missing byte at the end passes silently; only a different byte warns.
    if (Stream.Read(&value, 1) == 1 && value != ';') Warning(gsWarning, u"Invalid Image trailer");
}

// The frame list.

namespace {

// The next byte that is not zero; false at the end of the stream.
bool ReadBlockStart(TStream& Stream, uint8_t& Value) {
    do {
        // Zero bytes between blocks are skipped, so stray terminators do not stop the walk.
        if (Stream.Read(&Value, 1) != 1) return false;
    } while (Value == 0);
    return true;
}

} // namespace

TGIFSubImage* TGIFImageList::GetImage(int32_t Index) const {
    return static_cast<TGIFSubImage*>(GetItem(Index));
}

void TGIFImageList::SetImage(int32_t Index, std::unique_ptr<TGIFSubImage> Image) {
    SetItem(Index, std::move(Image));
}

bool TGIFImageList::LoadFromStream(TStream& Stream, TGIFImage* Parent) {
    // Only the trailer ends the blocks: a file that ends without it was cut, though the frames
    // before the end are whole.
    uint8_t value = 0;
    // A stream that ends right after the header returns false with no frames.
    if (!ReadBlockStart(Stream, value)) return false;
    while (value != ';') {
        // Steps back over the introducer so the frame reads its own first byte.
        Stream.Seek(-1, soCurrent);
        // '!' starts an extension and ',' an image descriptor, and both are read as part of a
        // frame. Any other byte ends the walk with a warning and returns true, keeping the frames
        // read so far.
        if (value != '!' && value != ',') {
            Warning(gsWarning, u"Unknown GIF block type");
            return true;
        }
        CheckLoadStop();
        auto frame = std::make_unique<TGIFSubImage>(Parent);
        try {
            frame->LoadFromStream(Stream);
        } catch (const GIFEndOfData&) {
            // A file cut after its first frames keeps them; one cut before any frame has nothing
            // to show and fails.
            if (GetCount() == 0) throw;
            return false;
        }
        Add(std::move(frame));
        // The size is held at 1 or more so the division is defined. At position 3000 of 12000
        // bytes, for example, the progress is 25.
        const int64_t size = std::max<int64_t>(1, Stream.GetSize());
        Parent->DoProgress(
            psRunning,
            static_cast<uint8_t>(std::clamp<int64_t>(Stream.GetPosition() * 100 / size, 0, 100)),
            GIFImageRenderOnLoad, u"Loading...");
        if (!ReadBlockStart(Stream, value)) return false;
    }
    // Leaves the position on the trailer byte so the trailer's own reader finds it.
    Stream.Seek(-1, soCurrent);
    return true;
}

void TGIFImageList::SaveToStream(TStream& Stream) {
    const int32_t count = GetCount();
    // Progress is reported after each frame: with 4 frames it is 25, 50, 75 and 100. An empty list
    // never enters the loop, so it never divides by zero.
    for (int32_t i = 0; i < count; ++i) {
        GetItem(i)->SaveToStream(Stream);
        if (Image() != nullptr)
            Image()->DoProgress(psRunning, static_cast<uint8_t>((i + 1) * 100 / count), false,
                                u"Saving...");
    }
}
