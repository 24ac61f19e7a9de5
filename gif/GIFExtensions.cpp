// GIF extension blocks and their registries.
#include "gif/GIFExtensions.h"

#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Built on first call as a function-local static. Each row maps a label to a class. FindExtension
// searches from the back, so a row that RegisterExtension appends later for the same label
// overrides a built-in row.
std::vector<std::pair<uint8_t, TGIFExtensionClass>>& ExtensionRegistry() {
    static std::vector<std::pair<uint8_t, TGIFExtensionClass>> registry{
        {0x01, ExtensionClassOf<TGIFTextExtension>()},
        {0xF9, ExtensionClassOf<TGIFGraphicControlExtension>()},
        {0xFE, ExtensionClassOf<TGIFCommentExtension>()},
        {0xFF, ExtensionClassOf<TGIFApplicationExtension>()}};
    return registry;
}

// The parameter array sizes accept only literals of exactly 8 and 3 characters. Only those
// characters are copied, so the literals' terminators never enter the 11-byte record.
TGIFApplicationRec ApplicationRec(const char (&Identifier)[9], const char (&Authentication)[4]) {
    TGIFApplicationRec rec;
    std::memcpy(rec.Identifier, Identifier, 8);
    std::memcpy(rec.Authentication, Authentication, 3);
    return rec;
}

// Both rows give the loop class. FindSubExtension compares the whole 11-byte record, so identifier
// and authentication must both match byte for byte.
std::vector<std::pair<TGIFApplicationRec, TGIFExtensionClass>>& AppExtensionRegistry() {
    static std::vector<std::pair<TGIFApplicationRec, TGIFExtensionClass>> registry{
        {ApplicationRec("NETSCAPE", "2.0"), ExtensionClassOf<TGIFAppExtNSLoop>()},
        {ApplicationRec("ANIMEXTS", "1.0"), ExtensionClassOf<TGIFAppExtNSLoop>()}};
    return registry;
}

// Writes Text as sub-blocks of at most 255 bytes (Windows-1252) after each other, then the
// terminator.
void WriteTextBlocks(TStream& Stream, const TStringList& Text) {
    // Each line is cut into chunks of at most 255 bytes. For example, a 600-byte line is written
    // as sub-blocks of 255, 255 and 90 bytes, each preceded by its length byte.
    for (const String& line : Text.Strings()) {
        const AnsiString bytes = Windows1252FromStr(line);
        for (size_t start = 0; start < bytes.size(); start += 255) {
            // The cast cannot lose bits because the value is at most 255.
            const auto size = static_cast<uint8_t>(std::min<size_t>(255, bytes.size() - start));
            StreamWriteByte(Stream, size);
            Stream.WriteBuffer(bytes.data() + start, size);
        }
    }
    // This zero length byte ends the sequence for ReadTextBlocks, SkipSubBlocks and LoadGIFBlocks.
    StreamWriteByte(Stream, 0);
}

// Each sub-block becomes one line; a zero length or the end of the stream ends the text.
void ReadTextBlocks(TStream& Stream, TStringList& Text) {
    // Cleared first, so loaded text replaces the old lines rather than adding to them.
    Text.Clear();
    for (uint8_t size = StreamReadByte(Stream); size != 0; size = StreamReadByte(Stream)) {
        CheckLoadStop(1 + size);
        // A single length byte can never exceed 255, so this buffer holds any sub-block.
        char bytes[255];
        StreamReadExact(Stream, bytes, size);
        Text.Add(StrFromWindows1252(std::string_view(bytes, size)));
    }
}

// Clamped to the bytes left, so a count past the end stops at the end. For example, Count 10 with
// 4 bytes left moves 4.
void SkipBytes(TStream& Stream, int64_t Count) {
    Stream.Seek(std::min(Count, StreamBytesLeft(Stream)), soCurrent);
}

// Skips sub-blocks up to and including the terminator (or to the end of the stream).
void SkipSubBlocks(TStream& Stream) {
    for (uint8_t size = StreamReadByte(Stream); size != 0; size = StreamReadByte(Stream)) {
        CheckLoadStop(1 + size);
        SkipBytes(Stream, size);
    }
}

// A shorter value is padded with spaces and then NUL-terminated right after its text. For example,
// "AB" into 3 bytes gives 'A','B',0. A value of Size bytes or more is cut to Size bytes with no
// NUL.
void SetFixedField(char* Field, size_t Size, const AnsiString& Value) {
    if (Value.size() < Size) {
        std::memset(Field, ' ', Size);
        std::memcpy(Field, Value.data(), Value.size());
        Field[Value.size()] = 0;
    } else {
        std::memcpy(Field, Value.data(), Size);
    }
}

AnsiString GetFixedField(const char* Field, size_t Size) {
    // Reading stops at the first NUL or after Size bytes, so the spaces SetFixedField pads after a
    // NUL are never returned.
    const char* end = std::find(Field, Field + Size, '\0');
    return AnsiString(Field, end);
}

} // namespace

template <> TGIFExtensionClass ExtensionClassOf<TGIFApplicationExtension>() {
    // The abstract application class is never made: a block that the sub-lookup cannot place
    // becomes a verbatim keeper, which also reports a block size below 10.
    static const TGIFExtensionClassRec Rec{
        [](TGIFSubImage* Frame) -> std::unique_ptr<TGIFExtension> {
            return std::make_unique<TGIFUnknownAppExtension>(Frame);
        },
        &TGIFApplicationExtension::FindSubExtension};
    // The row is a function-local static, so every call returns the same address. FindExtension
    // relies on this pointer identity to see a class answer itself and end its chain.
    return &Rec;
}

// Base.

TGIFExtension::TGIFExtension(TGIFSubImage* Frame)
    : TGIFItem(Frame != nullptr ? Frame->Image() : nullptr), FSubImage(Frame) {}

// Subclasses call this first and then write their own body after the introducer and label.
void TGIFExtension::SaveToStream(TStream& Stream) {
    StreamWriteByte(Stream, 0x21);
    StreamWriteByte(Stream, GetExtensionType());
}

// Returns the label without checking it. TGIFUnknownExtension uses this to accept whatever label
// is present.
uint8_t TGIFExtension::DoReadFromStream(TStream& Stream) {
    uint8_t bytes[2];
    StreamReadExact(Stream, bytes, 2);
    if (bytes[0] != 0x21) RaiseGIFError(u"Invalid extension introducer");
    return bytes[1];
}

// Guards against a class being loaded over a block with another label. This can happen only if the
// class chosen by FindExtension disagrees with GetExtensionType.
void TGIFExtension::LoadFromStream(TStream& Stream) {
    if (DoReadFromStream(Stream) != GetExtensionType())
        RaiseGIFError(u"Internal error: Extension Instance does not match Extension Label");
}

// Duplicates are allowed. The newest row for a label wins because lookup walks the registry from
// the back.
void TGIFExtension::RegisterExtension(uint8_t Label, TGIFExtensionClass Class) {
    ExtensionRegistry().emplace_back(Label, Class);
}

TGIFExtensionClass TGIFExtension::FindExtension(TStream& Stream) {
    const int64_t position = Stream.GetPosition();
    uint8_t label = 0;
    TGIFExtensionClass result = nullptr;
    // If no label byte can be read, the result stays null. The list then treats the block as
    // unknown.
    if (Stream.Read(&label, 1) == 1) {
        const auto& registry = ExtensionRegistry();
        for (auto it = registry.rbegin(); it != registry.rend(); ++it)
            if (it->first == label) {
                result = it->second;
                break;
            }
        // Each class may narrow the choice; the chain ends at a class that answers itself.
        while (result != nullptr) {
            // A sub-lookup may read past the label and leave the stream moved. Restoring the
            // position at the end undoes this for the caller. For example, the application row
            // reads the size and record and answers the loop class or TGIFUnknownAppExtension;
            // each of those answers itself on the next pass.
            const TGIFExtensionClass next = result->FindSubExtension(Stream);
            // Without this check, a class that answers itself would loop forever.
            if (next == result) break;
            result = next;
        }
    }
    Stream.SetPosition(position);
    return result;
}

// The list of one frame.

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* Frame)
    : TGIFList(Frame->Image()), FSubImage(Frame) {}

// The cast assumes every item is a TGIFExtension, as are the items that LoadFromStream adds.
TGIFExtension* TGIFExtensionList::GetExtension(int32_t Index) const {
    return static_cast<TGIFExtension*>(GetItem(Index));
}

void TGIFExtensionList::SetExtension(int32_t Index, std::unique_ptr<TGIFExtension> Extension) {
    SetItem(Index, std::move(Extension));
}

void TGIFExtensionList::LoadFromStream(TStream& Stream, TGIFSubImage* Frame) {
    uint8_t value = 0;
    // If the stream is empty, the method returns without stepping back, since no byte was
    // consumed.
    if (Stream.Read(&value, 1) != 1) return;
    while (value != ',' && value != ';') {
        // Any byte other than the introducer stops the loop. The seek after the loop then returns
        // that byte to the caller.
        if (value != '!') {
            Warning(gsWarning, u"Invalid extension introducer");
            break;
        }
        CheckLoadStop();
        // The stream is positioned just after the '!' at the label, and FindExtension leaves it
        // there.
        TGIFExtensionClass cls = TGIFExtension::FindExtension(Stream);
        std::unique_ptr<TGIFExtension> extension;
        if (cls == nullptr) {
            // Kept verbatim instead of failing the whole file.
            Warning(gsWarning, u"Unknown extension type");
            extension = std::make_unique<TGIFUnknownExtension>(Frame);
        } else {
            extension = cls->Create(Frame);
        }
        // Steps back onto the introducer, because each extension's LoadFromStream reads the
        // introducer and label itself.
        Stream.Seek(-1, soCurrent);
        extension->LoadFromStream(Stream);
        Add(std::move(extension));
        // If the stream ends after an extension, there is no byte to hand back, so the method
        // returns without the final seek.
        if (Stream.Read(&value, 1) != 1) return;
    }
    // The ',' or ';' is left unread, so TGIFSubImage::LoadFromStream can peek at it.
    Stream.Seek(-1, soCurrent);
}

// Graphic control.

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame)
    : TGIFExtension(Frame) {
    // Only the first graphic control extension made for a frame is linked to it. Later ones sit in
    // the list unlinked.
    if (Frame != nullptr && Frame->GraphicControlExtension() == nullptr)
        Frame->SetGraphicControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (FSubImage == nullptr) return;
    // Clears the frame's transparent flag whenever this block's transparent bit is set, even if
    // this block is not the linked one.
    if (GetTransparent()) FSubImage->SetTransparentFlag(false);
    // Unlinks only if the frame points at this block, so the frame never keeps a pointer to a
    // destroyed block.
    if (FSubImage->GraphicControlExtension() == this)
        FSubImage->SetGraphicControlExtension(nullptr);
}

void TGIFGraphicControlExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    // Works on a copy, so the member's BlockSize and Terminator are forced to 4 and 0 only in the
    // written bytes.
    TGIFGCExtensionRec rec = FGCExtension;
    rec.BlockSize = 4;
    rec.Terminator = 0;
    Stream.WriteBuffer(&rec, sizeof(rec));
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    uint8_t size = 0;
    uint8_t data[4] = {0, 0, 0, 0};
    // If the block-size byte or the bytes it announces (capped at 4) are missing, the method warns
    // and moves to the end of the stream. The list then sees the end and stops.
    if (Stream.Read(&size, 1) != 1 || StreamBytesLeft(Stream) < std::min<int>(size, 4)) {
        Warning(gsWarning, u"Premature end of data");
        SkipBytes(Stream, StreamBytesLeft(Stream));
        return;
    }
    // A block size of 2 reads two bytes and leaves data[2] and data[3] at zero, so the delay's
    // high byte and the colour index are 0. A size of 6 reads four bytes, and the next line skips
    // two.
    Stream.ReadBuffer(data, std::min<int>(size, 4));
    // A block size other than 4 is taken as 4 bytes of data; the rest up to the terminator goes.
    SkipBytes(Stream, size - std::min<int>(size, 4));
    // This also consumes the zero terminator, leaving the stream at the next introducer or
    // separator.
    SkipSubBlocks(Stream);
    FGCExtension.BlockSize = 4;
    FGCExtension.PackedFields = data[0];
    // Little-endian: data[1]=0x2C and data[2]=0x01 give a delay of 300.
    FGCExtension.DelayTime = static_cast<uint16_t>(data[1] | (data[2] << 8));
    FGCExtension.TransparentColorIndex = data[3];
    // This runs during the frame's extension load, before the descriptor.
    // TGIFSubImage::LoadFromStream reads the transparent flag later for its storage estimate.
    if (GetTransparent() && FSubImage != nullptr) FSubImage->SetTransparentFlag(true);
}

void TGIFGraphicControlExtension::SetTransparent(bool Value) {
    if (FSubImage != nullptr) FSubImage->SetTransparentFlag(Value);
    // The bool converts to 0 or 1, so only bit 0 changes.
    FGCExtension.PackedFields = static_cast<uint8_t>((FGCExtension.PackedFields & ~0x01) | Value);
}

// Requires a frame. The index is looked up in the frame's active colour map.
TColor TGIFGraphicControlExtension::GetTransparentColor() const {
    return FSubImage->GetActiveColorMap().GetColor(FGCExtension.TransparentColorIndex);
}

void TGIFGraphicControlExtension::SetTransparentColor(TColor Color) {
    // AddUnique adds the colour to the active map if it is absent, and the returned index is
    // stored.
    FGCExtension.TransparentColorIndex =
        static_cast<uint8_t>(FSubImage->GetActiveColorMap().AddUnique(Color));
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(uint8_t Index) {
    const TGIFColorMap& map = FSubImage->GetActiveColorMap();
    // An index past a non-empty map becomes 0 with a warning; for example, index 20 in a 16-colour
    // map becomes 0. An empty map accepts any index.
    if (map.Count() > 0 && Index >= map.Count()) {
        Warning(gsWarning, u"Invalid color index");
        Index = 0;
    }
    FGCExtension.TransparentColorIndex = Index;
}

void TGIFGraphicControlExtension::SetUserInput(bool Value) {
    FGCExtension.PackedFields =
        static_cast<uint8_t>((FGCExtension.PackedFields & ~0x02) | (Value ? 0x02 : 0));
}

TDisposalMethod TGIFGraphicControlExtension::GetDisposal() const {
    // Bits 2 to 4 hold the disposal method. For example, packed 0x09 gives (0x09 & 0x1C) >> 2 = 2,
    // which is dmBackground.
    return static_cast<TDisposalMethod>((FGCExtension.PackedFields & 0x1C) >> 2);
}

void TGIFGraphicControlExtension::SetDisposal(TDisposalMethod Value) {
    // Other bits are kept, and the value is masked to three bits. For example, dmPrevious (3) sets
    // 0x0C.
    FGCExtension.PackedFields =
        static_cast<uint8_t>((FGCExtension.PackedFields & ~0x1C) | ((Value << 2) & 0x1C));
}

// Plain text.

TGIFTextExtension::TGIFTextExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {}

void TGIFTextExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    // The 13-byte record is written as held, including whatever block size was read on load.
    Stream.WriteBuffer(&FPlainTextExtension, sizeof(FPlainTextExtension));
    WriteTextBlocks(Stream, FText);
}

void TGIFTextExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    // Exactly 13 bytes are read whatever the stored block size says. Text sub-blocks are then read
    // up to the terminator.
    StreamReadExact(Stream, &FPlainTextExtension, sizeof(FPlainTextExtension));
    ReadTextBlocks(Stream, FText);
}

TColor TGIFTextExtension::GetForegroundColor() const {
    return FSubImage->GetActiveColorMap().GetColor(FPlainTextExtension.TextFGColorIndex);
}

void TGIFTextExtension::SetForegroundColor(TColor Color) {
    FPlainTextExtension.TextFGColorIndex =
        static_cast<uint8_t>(FSubImage->GetActiveColorMap().AddUnique(Color));
}

TColor TGIFTextExtension::GetBackgroundColor() const {
    return FSubImage->GetActiveColorMap().GetColor(FPlainTextExtension.TextBGColorIndex);
}

void TGIFTextExtension::SetBackgroundColor(TColor Color) {
    FPlainTextExtension.TextBGColorIndex =
        static_cast<uint8_t>(FSubImage->GetActiveColorMap().AddUnique(Color));
}

uint16_t TGIFTextExtension::GetBounds(int32_t Index) const {
    switch (Index) {
    case 1:
        return FPlainTextExtension.Left;
    case 2:
        return FPlainTextExtension.Top;
    case 3:
        return FPlainTextExtension.Width;
    case 4:
        return FPlainTextExtension.Height;
    // Indexes outside 1 to 4 read as 0 here and are ignored by SetBounds.
    default:
        return 0;
    }
}

void TGIFTextExtension::SetBounds(int32_t Index, uint16_t Value) {
    switch (Index) {
    case 1:
        FPlainTextExtension.Left = Value;
        break;
    case 2:
        FPlainTextExtension.Top = Value;
        break;
    case 3:
        FPlainTextExtension.Width = Value;
        break;
    case 4:
        FPlainTextExtension.Height = Value;
        break;
    default:
        break;
    }
}

uint8_t TGIFTextExtension::GetCharWidthHeight(int32_t Index) const {
    // Any index other than 1 selects the height, not only 2. The same holds for the colour-index
    // accessors below.
    return Index == 1 ? FPlainTextExtension.CellWidth : FPlainTextExtension.CellHeight;
}

void TGIFTextExtension::SetCharWidthHeight(int32_t Index, uint8_t Value) {
    (Index == 1 ? FPlainTextExtension.CellWidth : FPlainTextExtension.CellHeight) = Value;
}

uint8_t TGIFTextExtension::GetColorIndex(int32_t Index) const {
    return Index == 1 ? FPlainTextExtension.TextFGColorIndex : FPlainTextExtension.TextBGColorIndex;
}

void TGIFTextExtension::SetColorIndex(int32_t Index, uint8_t Value) {
    (Index == 1 ? FPlainTextExtension.TextFGColorIndex : FPlainTextExtension.TextBGColorIndex) =
        Value;
}

// Comment.

void TGIFCommentExtension::SaveToStream(TStream& Stream) {
    // A comment has no fixed record, so the label is followed directly by the text sub-blocks.
    TGIFExtension::SaveToStream(Stream);
    WriteTextBlocks(Stream, FText);
}

void TGIFCommentExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    ReadTextBlocks(Stream, FText);
}

// Application.

void TGIFApplicationExtension::SaveToStream(TStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    // The first block's size covers the 11-byte record plus any kept extra bytes. For example, 3
    // extra bytes give 14.
    StreamWriteByte(Stream, static_cast<uint8_t>(11 + FExtraBytes.size()));
    Stream.WriteBuffer(&FApplicationRec, sizeof(FApplicationRec));
    Stream.WriteBuffer(FExtraBytes.data(), static_cast<int64_t>(FExtraBytes.size()));
    // The subclass writes its own sub-blocks and the terminator.
    SaveData(Stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    const uint8_t size = StreamReadByte(Stream);
    FExtraBytes.clear();
    // A size below 10 cannot hold the record. TGIFUnknownAppExtension reaches this line when
    // FindSubExtension answered the application row itself.
    if (size < 10) RaiseGIFError(u"Unsupported Application Extension block size");
    if (size == 10) {
        // A 10-byte block fills the identifier and two authentication bytes. The zeroed record
        // leaves the third byte 0, and saving then writes an 11-byte block.
        FApplicationRec = {};
        StreamReadExact(Stream, &FApplicationRec, 10);
    } else {
        StreamReadExact(Stream, &FApplicationRec, sizeof(FApplicationRec));
        // For example, a size of 14 keeps 3 extra bytes.
        FExtraBytes.resize(size - 11);
        StreamReadExact(Stream, FExtraBytes.data(), static_cast<int64_t>(FExtraBytes.size()));
    }
    LoadData(Stream);
}

AnsiString TGIFApplicationExtension::GetIdentifier() const {
    return GetFixedField(FApplicationRec.Identifier, 8);
}

void TGIFApplicationExtension::SetIdentifier(const AnsiString& Value) {
    SetFixedField(FApplicationRec.Identifier, 8, Value);
}

AnsiString TGIFApplicationExtension::GetAuthentication() const {
    return GetFixedField(FApplicationRec.Authentication, 3);
}

void TGIFApplicationExtension::SetAuthentication(const AnsiString& Value) {
    SetFixedField(FApplicationRec.Authentication, 3, Value);
}

void TGIFApplicationExtension::RegisterExtension(const TGIFApplicationRec& Application,
                                                 TGIFExtensionClass Class) {
    // Appended, and searched from the back, so the newest registration for a record wins.
    AppExtensionRegistry().emplace_back(Application, Class);
}

TGIFExtensionClass TGIFApplicationExtension::FindSubExtension(TStream& Stream) {
    const TGIFExtensionClass self = ExtensionClassOf<TGIFApplicationExtension>();
    const int64_t position = Stream.GetPosition();
    uint8_t size = 0;
    // A null answer makes the list keep the whole block as an unknown extension.
    if (Stream.Read(&size, 1) != 1) return nullptr;
    if (size == 10) {
        // A 10-byte record goes to the verbatim application keeper only when its bytes are
        // present. Otherwise the answer is null.
        if (StreamBytesLeft(Stream) < 10) return nullptr;
        return ExtensionClassOf<TGIFUnknownAppExtension>();
    }
    TGIFApplicationRec rec;
    // Sizes from 0 to 9, or a record cut short, answer the application row itself. The position is
    // restored, and that row's Create makes a TGIFUnknownAppExtension, whose load raises for a
    // size below 10.
    if (size < 11 || Stream.Read(&rec, sizeof(rec)) != sizeof(rec)) {
        Stream.SetPosition(position);
        return self;
    }
    // A longer first block is kept verbatim whatever application it names.
    if (size > 11) return ExtensionClassOf<TGIFUnknownAppExtension>();
    const auto& registry = AppExtensionRegistry();
    for (auto it = registry.rbegin(); it != registry.rend(); ++it)
        if (std::memcmp(&it->first, &rec, sizeof(rec)) == 0) return it->second;
    return ExtensionClassOf<TGIFUnknownAppExtension>();
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* Frame) : TGIFApplicationExtension(Frame) {
    // A loop extension loaded from an ANIMEXTS record gets its record overwritten by
    // LoadFromStream.
    FApplicationRec = ApplicationRec("NETSCAPE", "2.0");
}

void TGIFAppExtNSLoop::SaveData(TStream& Stream) {
    // Sub-block of length 3 with id 1 and the count little-endian. For example, Loops 0x0102
    // writes 3,1,0x02,0x01.
    const uint8_t loop[4] = {3, 1, static_cast<uint8_t>(Loops), static_cast<uint8_t>(Loops >> 8)};
    Stream.WriteBuffer(loop, 4);
    // The buffer sub-block (length 5, id 2, four little-endian bytes) is written only when
    // BufferSize is non-zero.
    if (BufferSize != 0) {
        uint8_t buffer[6] = {5, 2};
        for (int i = 0; i < 4; ++i)
            buffer[2 + i] = static_cast<uint8_t>(BufferSize >> (8 * i));
        Stream.WriteBuffer(buffer, 6);
    }
    StreamWriteByte(Stream, 0);
}

void TGIFAppExtNSLoop::LoadData(TStream& Stream) {
    for (uint8_t size = StreamReadByte(Stream); size != 0; size = StreamReadByte(Stream)) {
        CheckLoadStop(1 + size);
        const uint8_t id = StreamReadByte(Stream);
        int32_t used = 1;
        // Only the low three bits of the id are compared, so an id of 0x09 is read as a loop
        // count.
        if ((id & 7) == 1) {
            // These checks ensure the value bytes lie inside the sub-block before reading them.
            if (size < 3) RaiseGIFError(u"Invalid GIF data");
            uint8_t bytes[2];
            StreamReadExact(Stream, bytes, 2);
            Loops = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
            used = 3;
        } else if ((id & 7) == 2) {
            if (size < 5) RaiseGIFError(u"Invalid GIF data");
            uint8_t bytes[4];
            StreamReadExact(Stream, bytes, 4);
            BufferSize = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 24);
            used = 5;
        }
        // Skips the rest of the sub-block. For example, size 5 with id 1 uses 3 bytes and skips 2,
        // and an unknown id skips size − 1.
        SkipBytes(Stream, size - used);
    }
}

// Verbatim keepers.

void TGIFBlock::SaveToStream(TStream& Stream) const {
    StreamWriteByte(Stream, Size());
    // Size() is the vector length set at construction, so length byte and data always agree.
    Stream.WriteBuffer(FData.data(), Size());
}

void TGIFBlock::LoadFromStream(TStream& Stream) {
    // The constructor already sized the buffer from the length byte, so exactly that many bytes
    // are read.
    StreamReadExact(Stream, FData.data(), Size());
}

void LoadGIFBlocks(TStream& Stream, std::vector<TGIFBlock>& Blocks) {
    // Cleared first, so a reload replaces the earlier blocks.
    Blocks.clear();
    for (uint8_t size = StreamReadByte(Stream); size != 0; size = StreamReadByte(Stream)) {
        CheckLoadStop(1 + size);
        TGIFBlock block(size);
        block.LoadFromStream(Stream);
        Blocks.push_back(std::move(block));
    }
}

void SaveGIFBlocks(TStream& Stream, const std::vector<TGIFBlock>& Blocks) {
    for (const TGIFBlock& block : Blocks)
        block.SaveToStream(Stream);
    // An empty vector writes only the terminator.
    StreamWriteByte(Stream, 0);
}

void TGIFUnknownAppExtension::SaveData(TStream& Stream) {
    SaveGIFBlocks(Stream, FBlocks);
}

void TGIFUnknownAppExtension::LoadData(TStream& Stream) {
    LoadGIFBlocks(Stream, FBlocks);
}

void TGIFUnknownExtension::SaveToStream(TStream& Stream) {
    // The base writes GetExtensionType(), which here is the label stored on load.
    TGIFExtension::SaveToStream(Stream);
    SaveGIFBlocks(Stream, FBlocks);
}

void TGIFUnknownExtension::LoadFromStream(TStream& Stream) {
    // The base LoadFromStream would compare the label with FLabel, which is still 0 before
    // loading. Reading the label directly accepts any label.
    FLabel = DoReadFromStream(Stream);
    LoadGIFBlocks(Stream, FBlocks);
}
