// The vector view's VLV block (scale, shared bitmap slots, deflated object records) and ALL block
// (the layers block followed by a VLV block): writer, reader of every version "1" to "Q", and
// their stream tests.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLStreams.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VLZLib.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/view/ViewLayersStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// A block starts with these three bytes and one version character.
constexpr char Magic[3] = {'V', 'L', 'V'};
constexpr char FirstVersion = '1';
constexpr char CurrentVersion = 'Q';
// The smallest object record of any version: corners, kind, name length, tag, pen, brush and
// flags.
constexpr int64_t MinRecordSize = 40;
// Long fields are read in pieces of this size, so that a length the data does not hold costs
// no more memory than the data that is there.
constexpr int64_t ReadPiece = 65536;
// This is the highest valid index into VectTextQualities. A stored byte above it reads as quality
// 0.
constexpr auto LastTextQuality = static_cast<uint8_t>(VectTextQualities.size() - 1);

void Damaged() {
    // Every structural fault in a block ends the load with this one error.
    throw EReadError(u"Damaged vector objects block");
}

// Reads the fields of a block, each checked against the bytes the block can still hold: the
// rest of a stream with a size, or what is left of a budget (an inflating stream).
class TFieldReader {
public:
    // Budget < 0: the bytes left in Stream.
    TFieldReader(TStream& Stream, int64_t Budget) : FStream(Stream), FBudget(Budget) {}

    TStream& Stream() { return FStream; }
    int64_t Left() {
        // With a budget of 1000 and 600 bytes used, Left is 400. Without a budget, it is the
        // stream's size minus its position.
        return FBudget < 0 ? FStream.GetSize() - FStream.GetPosition() : FBudget - FUsed;
    }
    void Raw(void* Buffer, int64_t Count) {
        // A read that would pass Left throws before the stream is touched.
        if (Count < 0 || Count > Left()) Damaged();
        FStream.ReadBuffer(Buffer, Count);
        FUsed += Count;
    }
    template <class T> T Get() {
        // The value's bytes are copied in host layout, matching Put on the writing side.
        T value{};
        Raw(&value, sizeof(T));
        return value;
    }
    uint8_t Byte() { return Get<uint8_t>(); }
    bool Bool() { return Get<uint8_t>() != 0; }
    int32_t Int() { return Get<int32_t>(); }
    double Float() {
        const auto value = Get<double>();
        // NaN or infinite doubles reject the whole block.
        if (!std::isfinite(value)) Damaged();
        return value;
    }
    // A count of items of at least ItemSize bytes each.
    int32_t Count(int64_t ItemSize) {
        const int32_t count = Int();
        // A count can claim no more items than the remaining bytes can describe. With 400 bytes
        // left and 40-byte items, anything above 10 is rejected.
        if (count < 0 || count > Left() / ItemSize) Damaged();
        return count;
    }
    // Count items of type T, read piece by piece.
    template <class T> void Array(std::vector<T>& Items, int32_t Count) {
        Items.clear();
        // For int32 items a piece is 16384 items. The vector grows by one piece per read, so a
        // false count fails at Raw with at most one piece allocated beyond the data.
        const int64_t piece = ReadPiece / static_cast<int64_t>(sizeof(T));
        for (int64_t done = 0; done < Count;) {
            const int64_t n = std::min<int64_t>(piece, Count - done);
            Items.resize(static_cast<size_t>(done + n));
            Raw(Items.data() + done, n * static_cast<int64_t>(sizeof(T)));
            done += n;
        }
    }
    // int32 length, then the bytes.
    AnsiString Text() {
        std::vector<char> bytes;
        // Count(1) caps the length at the bytes left.
        Array(bytes, Count(1));
        return {bytes.begin(), bytes.end()};
    }
    // Bytes another reader took from the stream.
    void Consumed(int64_t Count) { FUsed += Count; }

private:
    TStream& FStream;
    int64_t FBudget;
    int64_t FUsed = 0;
};

template <class T> void Put(TStream& Stream, const T& Value) {
    // Values are written in host layout, exactly as TFieldReader::Get reads them.
    Stream.WriteBuffer(&Value, sizeof(T));
}

void PutText(TStream& Stream, const AnsiString& Text) {
    Put<int32_t>(Stream, static_cast<int32_t>(Text.size()));
    Stream.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

void PutFont(TStream& Stream, const std::optional<TVLMarkFont>& Font) {
    // A presence byte comes first, and the font structure follows only when there is one. ReadFont
    // reads the same way.
    Put<uint8_t>(Stream, Font ? 1 : 0);
    if (Font) Put(Stream, *Font);
}

bool IsTextKind(TVLVObjectKind Kind) {
    // These three kinds share the text fields. Memos have their own field set.
    return Kind == vlvkText || Kind == vlvkLabelLine || Kind == vlvkUserObject;
}

// An enumeration byte outside its range takes Fallback.
template <class T> T Enum(uint8_t Value, T Last, T Fallback) {
    // A byte above Last's value gives Fallback instead of an enumerator outside the type's range.
    return Value <= static_cast<uint8_t>(Last) ? static_cast<T>(Value) : Fallback;
}

// What the reader of one block knows besides the stream.
struct TRecordContext {
    TVistrelVect& View;
    char Version;
    // Slot numbers are kept only when they name a slot that holds an image.
    const std::vector<TVLVBitmapSlot>* Slots;
    // The input left to describe the records, which justifies their storage.
    int64_t InputBytes;
    // The last record read at the top level was a group.
    bool Group = false;
};

// The storage Count objects take: their records and their shadows.
int64_t ObjectStorage(int64_t Count) {
    return Count * static_cast<int64_t>(sizeof(TVLVObject) + sizeof(TVLVSoftShadow));
}

// Commits the storage of Count more objects, described by records of at least MinRecordSize
// deflated bytes each, to the load's budget.
bool CommitObjects(const TRecordContext& Context, int32_t Count) {
    // Count records need at least Count × MinRecordSize deflated bytes. That figure and the
    // storage they take are handed to CommitDeclaredSize with the deflate expansion factor and the
    // input left.
    return CommitDeclaredSize(ObjectStorage(Count), int64_t{Count} * MinRecordSize,
                              ExpansionDeflate, Context.InputBytes);
}

int32_t CheckedSlot(const TRecordContext& Context, int32_t Slot) {
    const auto* slots = Context.Slots;
    // Without slots, as when LoadObjectRecord has no bitmaps loaded, every slot reads as -1.
    // Otherwise an index out of range, or one naming an empty slot, also gives -1.
    if (slots == nullptr || Slot < 0 || Slot >= static_cast<int32_t>(slots->size()) ||
        !(*slots)[static_cast<size_t>(Slot)].Bitmap)
        return -1;
    return Slot;
}

std::optional<TVLMarkFont> ReadFont(TFieldReader& In) {
    if (!In.Bool()) return std::nullopt;
    auto font = In.Get<TVLMarkFont>();
    // The last byte of the face name is forced to zero, so the name ends inside its buffer
    // whatever the stream held.
    font.FaceName[sizeof font.FaceName - 1] = 0;
    return font;
}

// The template's font with another height and face, for rulers and angles of versions that
// stored none.
std::optional<TVLMarkFont> DefaultFont(const TVLVObject& Template, int32_t Height) {
    TVLMarkFont font = Template.Font.value_or(TVLMarkFont{});
    font.Height = Height;
    std::memset(font.FaceName, 0, sizeof font.FaceName);
    // The face name buffer was zeroed first, so the five copied letters are followed by a
    // terminator.
    std::memcpy(font.FaceName, "Arial", 5);
    return font;
}

// The record a reader starts from: the template's values for the fields an old version lacks
// and the documented defaults for the rest.
TVLVObject FreshRecord(const TVLVObject& Template) {
    TVLVObject record;
    // All plain fields come from the template. Every variable-size or owned field is then reset,
    // so nothing of the template's text, points or user data carries over.
    static_cast<TVLVObjectFields&>(record) = Template;
    record.UserData = nullptr;
    record.UserDataLength = 0;
    record.UserDataBytes.clear();
    record.Text.clear();
    record.Name.clear();
    record.Font.reset();
    record.FormatIndices.clear();
    record.Formats.clear();
    record.CurvePoints.clear();
    record.CurveAngle = -10;
    record.PolyPoints.clear();
    record.RefX1 = record.RefY1 = record.RefX2 = record.RefY2 = 0;
    record.Closed = false;
    record.ClientPoints.clear();
    record.PlainMemo = true;
    record.BitmapSlot = -1;
    record.BitmapBorder = false;
    record.Highlight = false;
    record.KeepAspect = false;
    record.MemoBitmap = false;
    record.TextQuality = 0;
    record.Transparency = 255;
    record.Editable = true;
    record.MarginLeft = record.MarginTop = record.MarginRight = record.MarginBottom = 0;
    record.MemoBackgroundStyle = bsSolid;
    // Each record gets its own shadow, never shared with the template.
    record.Shadow = std::make_unique<TVLVSoftShadow>();
    record.Shadow->OffsetX = 2;
    record.Shadow->OffsetY = 2;
    return record;
}

void ReadHead(TFieldReader& In, char V, TVLVObject& R) {
    // Versions compare by character code, so '1' to '9' come before ':', ';', '<', '=', '?', '@'
    // and then 'A' to 'Q'. From '<' on, a record starts with an int32 the reader skips; the writer
    // puts the object's handle there.
    if (V >= '<') In.Int();
    R.X1 = In.Int();
    R.Y1 = In.Int();
    R.X2 = In.Int();
    R.Y2 = In.Int();
    const uint8_t kind = In.Byte();
    // A kind byte above vlvkUserObject rejects the block, because every later field depends on the
    // kind.
    if (kind > vlvkUserObject) Damaged();
    R.Kind = static_cast<TVLVObjectKind>(kind);
    if (V >= 'M') R.KeepAspect = In.Bool();
    if (V >= '=') {
        R.Shadow->Enabled = In.Bool();
        R.Shadow->Radius = In.Float();
        R.Shadow->OffsetX = In.Int();
        R.Shadow->OffsetY = In.Int();
    }
    if (V >= 'O') {
        R.Shadow->Intensity = In.Int();
        // The shadow colour is stored as exactly three bytes, as the writer puts it.
        In.Raw(&R.Shadow->Color, 3);
    }
    R.Name = In.Text();
    R.Tag = In.Int();
    R.PenColor = static_cast<TColor>(In.Int());
    R.PenStyle = Enum(In.Byte(), psAlternate, psSolid);
    R.PenWidth = In.Int();
    R.BrushColor = static_cast<TColor>(In.Int());
    R.BrushStyle = Enum(In.Byte(), bsDiagCross, bsSolid);
    R.Flags = In.Byte();
    if (V >= '=') R.Transparency = In.Int();
    if (V >= '@') R.Highlight = In.Bool();
    if (V >= 'Q') R.TextQuality = Enum<uint8_t>(In.Byte(), LastTextQuality, 0);
    if (V >= 'I') {
        // User data is kept in UserDataBytes. The UserData pointer stays null, as FreshRecord left
        // it.
        std::vector<uint8_t> data;
        In.Array(data, In.Count(1));
        R.UserDataLength = static_cast<int32_t>(data.size());
        R.UserDataBytes = std::move(data);
    }
}

void ReadTextFields(TFieldReader& In, char V, TVLVObject& R) {
    if (V >= '4') R.Alignment = In.Byte();
    if (V >= '9') R.AutoSize = In.Bool();
    R.Text = In.Text();
    R.Font = ReadFont(In);
    if (V < '?') return;
    // With no curve points, no angle follows. The writer writes the angle only when the count is
    // above zero.
    const int32_t count = In.Count(sizeof(TVLVCurvePoint));
    if (count == 0) return;
    In.Array(R.CurvePoints, count);
    for (const auto& point : R.CurvePoints)
        if (!std::isfinite(point.X) || !std::isfinite(point.Y)) Damaged();
    R.CurveAngle = In.Int();
}

void ReadMemoFields(TFieldReader& In, const TRecordContext& Context, TVLVObject& R) {
    const char V = Context.Version;
    R.Text = In.Text();
    R.Font = ReadFont(In);
    // Before 'C', one index per text byte always follows. From 'C' on, a flag byte says whether
    // they do: 5 text bytes give 5 indices.
    if (V < 'C' || In.Bool()) In.Array(R.FormatIndices, static_cast<int32_t>(R.Text.size()));
    In.Array(R.Formats, In.Count(sizeof(TVLVCharFormat)));
    // An index that names no format takes the first; without formats there is nothing to name.
    const auto formats = static_cast<int32_t>(R.Formats.size());
    if (formats == 0) R.FormatIndices.clear();
    for (auto& index : R.FormatIndices)
        if (index < 0 || index >= formats) index = 0;
    R.PlainMemo = In.Bool();
    R.AutoSize = In.Bool();
    R.LineSpacing = In.Int();
    R.BorderColor = static_cast<TColor>(In.Int());
    R.BorderStyle = Enum(In.Byte(), psAlternate, psSolid);
    R.Alignment = In.Byte();
    R.LineHeight = In.Int();
    if (V >= 'I') R.MemoBitmap = In.Bool();
    // The slot field exists only when the memo has a bitmap. Before 'I' the flag is never read and
    // stays false.
    if (R.MemoBitmap) {
        R.BitmapSlot = CheckedSlot(Context, In.Int());
        if (V >= 'B') R.BitmapBorder = In.Bool();
    }
    if (V >= 'H') {
        R.MarginLeft = In.Float();
        R.MarginTop = In.Float();
        R.MarginRight = In.Float();
        R.MarginBottom = In.Float();
    }
    if (V >= 'L') R.MemoBackgroundStyle = Enum(In.Byte(), bsDiagCross, bsSolid);
}

// The rows after the editable byte. False when the extension's class is not registered.
bool ReadTailFields(TFieldReader& In, TRecordContext& Context, const TVLVObject& Template,
                    TVLVObject& R) {
    const char V = Context.Version;
    switch (R.Kind) {
    case vlvkRuler:
        if (V >= '5') {
            R.RulerUnit = Enum(In.Byte(), vluNANOMETERS, vluPIXELS);
            R.RulerType = In.Byte();
        }
        // Rulers before 'A' get an Arial font of height 12. Angles before 'K' get height 10.
        R.Font = V >= 'A' ? ReadFont(In) : DefaultFont(Template, 12);
        break;
    case vlvkPolyline:
        if (V >= '8') {
            In.Array(R.PolyPoints, In.Count(sizeof(TVLVPoint)));
            R.RefX1 = In.Int();
            R.RefY1 = In.Int();
            R.RefX2 = In.Int();
            R.RefY2 = In.Int();
        }
        if (V >= ';') R.Closed = In.Bool();
        break;
    case vlvkAngle:
        if (V >= ':')
            for (auto& point : R.AnglePoints) {
                point.X = In.Int();
                point.Y = In.Int();
            }
        R.Font = V >= 'K' ? ReadFont(In) : DefaultFont(Template, 10);
        break;
    case vlvkUserObject:
        if (V >= 'N' && In.Bool()) {
            // A class that is not registered cannot be read past.
            R.Extension = CreateVectObjectExtension(In.Text());
            if (!R.Extension) return false;
            R.Extension->Owner = &Context.View;
            R.Extension->Initialize();
            // The extension reads its own data straight from the stream.
            const int64_t before = In.Stream().GetPosition();
            R.Extension->ReadFromStream(In.Stream());
            // The bytes the extension read are charged to this reader, keeping Left correct for
            // the fields that follow.
            In.Consumed(In.Stream().GetPosition() - before);
        }
        break;
    default:
        break;
    }
    return true;
}

// Reads one record into Objects; a group record (kind 0) adds its nested records instead, which
// may not be groups themselves. False when an extension class is not registered or the budget
// refuses a group's records.
bool ReadRecord(TFieldReader& In, TRecordContext& Context, std::vector<TVLVObject>& Objects,
                bool Nested) {
    // The VLV_TEMPLATE record supplies every value an older version does not store.
    const TVLVObject& tpl = *Context.View.GetObjectRecord(VLV_TEMPLATE);
    const char V = Context.Version;
    TVLVObject R = FreshRecord(tpl);
    ReadHead(In, V, R);
    int32_t nested = 0;
    // Group is set only at the top level. LoadObjectRecord reads it to tell whether the record it
    // read was a group.
    if (!Nested) Context.Group = R.Kind == vlvkNone;
    if (R.Kind == vlvkNone) {
        if (Nested) Damaged();
        // The nested count is bounded by the bytes left and committed to the budget before any
        // space is reserved.
        nested = In.Count(MinRecordSize);
        if (!CommitObjects(Context, nested)) return false;
        Objects.reserve(Objects.size() + static_cast<size_t>(nested));
    }
    // The kind-specific fields follow in the order SaveObjectRecord writes them: label line, line
    // ends, arc, bitmap, text, memo, the editable byte, then the tail.
    if (R.Kind == vlvkLabelLine) {
        R.LabelBrushColor = static_cast<TColor>(In.Int());
        R.LabelBrushStyle = Enum(In.Byte(), bsDiagCross, bsSolid);
        R.LabelAtEnd = In.Byte();
        if (V >= 'P') R.LabelBorder = In.Byte();
    }
    if (R.Kind == vlvkLine || R.Kind == vlvkLabelLine) {
        R.BeginShape = In.Byte();
        R.EndShape = In.Byte();
        R.ShapeWidth = In.Int();
        R.ShapeLength = In.Int();
    }
    if (R.Kind == vlvkArc) {
        R.ArcStart = In.Float();
        R.ArcEnd = In.Float();
    }
    if (R.Kind == vlvkBitmap) {
        R.BitmapSlot = CheckedSlot(Context, In.Int());
        if (V >= 'B') R.BitmapBorder = In.Bool();
        if (V >= 'F') R.Text = In.Text();
    }
    if (IsTextKind(R.Kind)) ReadTextFields(In, V, R);
    if (R.Kind == vlvkMemo) ReadMemoFields(In, Context, R);
    if (V >= 'J') R.Editable = In.Bool();
    if (!ReadTailFields(In, Context, tpl, R)) return false;
    // A group record is never stored itself. Its nested records are appended flat, in stream
    // order.
    if (R.Kind != vlvkNone) {
        Objects.push_back(std::move(R));
        return true;
    }
    for (int32_t i = 0; i < nested; ++i)
        if (!ReadRecord(In, Context, Objects, true)) return false;
    return true;
}

// Restores a member on every exit.
template <class T> class TKeep {
public:
    // The current value is saved and During is set. Restore may run early, and the destructor then
    // restores the same saved value again.
    TKeep(T& Value, T During) : FValue(Value), FSaved(Value) { Value = During; }
    ~TKeep() { Restore(); }
    void Restore() { FValue = FSaved; }
    TKeep(const TKeep&) = delete;
    TKeep& operator=(const TKeep&) = delete;

private:
    T& FValue;
    T FSaved;
};

// While objects are added from a block: bitmap sharing on and the template without its slot;
// on every exit the sharing flag is restored and the template gets its own bitmap back.
class TTemplateBitmapAside {
public:
    explicit TTemplateBitmapAside(TVistrelVect& View)
        : FView(View), FSharing(View.ShareBitmaps, true) {
        if (TVLBitmap* own = View.GetObjBitmap(VLV_TEMPLATE)) {
            FAside = std::make_unique<TVLBitmap>();
            FAside->AssignImage(*own);
        }
        View.SetObjBitmap(VLV_TEMPLATE, nullptr);
    }
    ~TTemplateBitmapAside() {
        FSharing.Restore();
        // The template gets a bitmap back only if it had one when the scope began.
        if (FAside) FView.SetObjBitmap(VLV_TEMPLATE, FAside.get());
    }
    TTemplateBitmapAside(const TTemplateBitmapAside&) = delete;
    TTemplateBitmapAside& operator=(const TTemplateBitmapAside&) = delete;

private:
    TVistrelVect& FView;
    TKeep<bool> FSharing;
    std::unique_ptr<TVLBitmap> FAside;
};

} // namespace

// ---- Writing ----------------------------------------------------------------------------------

TVistrelIO* TVistrelVect::SlotIO() {
    // One I/O component is created on first use and reused for every slot image.
    if (FSlotIO == nullptr) FSlotIO = new TVistrelIO(this);
    return FSlotIO;
}

void TVistrelVect::SaveSlotImage(TStream& Stream, TVLBitmap& Bitmap) {
    TVistrelIO* io = SlotIO();
    io->SetAttachedBitmap(&Bitmap);
    const TVLPixelFormat pf = Bitmap.GetPixelFormat();
    // One-bit grey is written with 1 bit per sample and everything else with 8. Both grey formats
    // use one sample per pixel and the rest use three.
    io->IOParams().BitsPerSample = pf == TVLPixelFormat::vl1g ? 1 : 8;
    io->IOParams().SamplesPerPixel =
        pf == TVLPixelFormat::vl1g || pf == TVLPixelFormat::vl8g ? 1 : 3;
    io->SaveToStreamPNG(Stream);
    const bool failed = io->AbortingFlag;
    io->SetAttachedBitmap(nullptr);
    // The abort flag is read before the bitmap is detached, so the component is detached whether
    // or not the error is thrown.
    if (failed) throw EWriteError(u"Cannot write a bitmap slot");
}

void TVistrelVect::SaveObjectsToStream(TStream& Stream) {
    CompactBitmaps();
    const int64_t start = Stream.GetPosition();
    Stream.WriteBuffer(Magic, sizeof(Magic));
    Put<char>(Stream, CurrentVersion);
    // This is a placeholder for the block's total length, patched once the block is complete.
    Put<int32_t>(Stream, 0);
    Put<double>(Stream, FMeasureScale);
    Put<int32_t>(Stream, BitmapSlotCount());
    for (int32_t i = 0; i < BitmapSlotCount(); ++i) {
        // The template's own use of its slot is not counted. A slot with no other use is written
        // as its count alone, without an image, and the reader loads nothing for it.
        const int32_t uses = FBitmaps[i].UseCount - (i == FTemplate.BitmapSlot ? 1 : 0);
        Put<int32_t>(Stream, uses);
        if (uses > 0 && FBitmaps[i].Bitmap) SaveSlotImage(Stream, *FBitmaps[i].Bitmap);
    }
    {
        TZCompressionStream deflated(Stream, zcDefault);
        Put<int32_t>(deflated, static_cast<int32_t>(FZOrder.size()));
        SaveObjectRecord(deflated, VLV_ALL);
        // Finish flushes the deflated data before the end position is taken below.
        deflated.Finish();
    }
    const int64_t end = Stream.GetPosition();
    // start + 4 is just past the magic and version. The value is the whole block's length, and the
    // reader skips it.
    Stream.SetPosition(start + 4);
    Put<int32_t>(Stream, static_cast<int32_t>(end - start));
    Stream.SetPosition(end);
}

void TVistrelVect::SaveObjectRecord(TStream& Stream, int32_t hobj) {
    if (hobj == VLV_ALL) {
        // VLV_ALL writes the records in z-order.
        for (const int32_t index : FZOrder)
            SaveObjectRecord(Stream, index);
        return;
    }
    // VLV_LAST stands for the last object's index.
    if (hobj == VLV_LAST) hobj = ObjectsCount() - 1;
    const TVLVObject* object = GetObjectRecord(hobj);
    if (object == nullptr || hobj < 0) return;
    const TVLVObject& o = *object;
    // An object without a shadow writes the default shadow values.
    const TVLVSoftShadow shadow = o.Shadow ? *o.Shadow : TVLVSoftShadow{};
    // The handle comes first; the reader skips it from version '<' on.
    Put<int32_t>(Stream, hobj);
    for (const int32_t v : {o.X1, o.Y1, o.X2, o.Y2})
        Put<int32_t>(Stream, v);
    Put<uint8_t>(Stream, o.Kind);
    Put<uint8_t>(Stream, o.KeepAspect);
    Put<uint8_t>(Stream, shadow.Enabled);
    Put<double>(Stream, shadow.Radius);
    Put<int32_t>(Stream, shadow.OffsetX);
    Put<int32_t>(Stream, shadow.OffsetY);
    Put<int32_t>(Stream, shadow.Intensity);
    Stream.WriteBuffer(&shadow.Color, 3);
    PutText(Stream, o.Name);
    Put<int32_t>(Stream, o.Tag);
    Put<int32_t>(Stream, static_cast<int32_t>(o.PenColor));
    Put<uint8_t>(Stream, o.PenStyle);
    Put<int32_t>(Stream, o.PenWidth);
    Put<int32_t>(Stream, static_cast<int32_t>(o.BrushColor));
    Put<uint8_t>(Stream, o.BrushStyle);
    Put<uint8_t>(Stream, o.Flags);
    Put<int32_t>(Stream, o.Transparency);
    Put<uint8_t>(Stream, o.Highlight);
    Put<uint8_t>(Stream, o.TextQuality);
    const int32_t userLength = o.UserDataLength > 0 ? o.UserDataLength : 0;
    Put<int32_t>(Stream, userLength);
    if (userLength > 0) Stream.WriteBuffer(o.UserData, userLength);
    if (o.Kind == vlvkLabelLine) {
        Put<int32_t>(Stream, static_cast<int32_t>(o.LabelBrushColor));
        Put<uint8_t>(Stream, o.LabelBrushStyle);
        Put<uint8_t>(Stream, o.LabelAtEnd);
        Put<uint8_t>(Stream, o.LabelBorder);
    }
    if (o.Kind == vlvkLine || o.Kind == vlvkLabelLine) {
        Put<uint8_t>(Stream, o.BeginShape);
        Put<uint8_t>(Stream, o.EndShape);
        Put<int32_t>(Stream, o.ShapeWidth);
        Put<int32_t>(Stream, o.ShapeLength);
    }
    if (o.Kind == vlvkArc) {
        Put<double>(Stream, o.ArcStart);
        Put<double>(Stream, o.ArcEnd);
    }
    if (o.Kind == vlvkBitmap) {
        Put<int32_t>(Stream, o.BitmapSlot);
        Put<uint8_t>(Stream, o.BitmapBorder);
        PutText(Stream, o.Text);
    }
    if (IsTextKind(o.Kind)) {
        Put<uint8_t>(Stream, o.Alignment);
        Put<uint8_t>(Stream, o.AutoSize);
        PutText(Stream, o.Text);
        PutFont(Stream, o.Font);
        Put<int32_t>(Stream, o.CurveCount());
        if (o.CurveCount() > 0) {
            Stream.WriteBuffer(o.CurvePoints.data(),
                               int64_t{o.CurveCount()} * int64_t{sizeof(TVLVCurvePoint)});
            Put<int32_t>(Stream, o.CurveAngle);
        }
    }
    if (o.Kind == vlvkMemo) {
        PutText(Stream, o.Text);
        PutFont(Stream, o.Font);
        const bool indices = !o.FormatIndices.empty();
        Put<uint8_t>(Stream, indices);
        // One index per character, however the editor left the array.
        for (size_t i = 0; indices && i < o.Text.size(); ++i)
            Put<int32_t>(Stream, i < o.FormatIndices.size() ? o.FormatIndices[i] : 0);
        Put<int32_t>(Stream, static_cast<int32_t>(o.Formats.size()));
        for (const auto& format : o.Formats)
            Put(Stream, format);
        Put<uint8_t>(Stream, o.PlainMemo);
        Put<uint8_t>(Stream, o.AutoSize);
        Put<int32_t>(Stream, o.LineSpacing);
        Put<int32_t>(Stream, static_cast<int32_t>(o.BorderColor));
        Put<uint8_t>(Stream, o.BorderStyle);
        Put<uint8_t>(Stream, o.Alignment);
        Put<int32_t>(Stream, o.LineHeight);
        Put<uint8_t>(Stream, o.MemoBitmap);
        if (o.MemoBitmap) {
            Put<int32_t>(Stream, o.BitmapSlot);
            Put<uint8_t>(Stream, o.BitmapBorder);
        }
        for (const double margin : {o.MarginLeft, o.MarginTop, o.MarginRight, o.MarginBottom})
            Put<double>(Stream, margin);
        Put<uint8_t>(Stream, o.MemoBackgroundStyle);
    }
    Put<uint8_t>(Stream, o.Editable);
    if (o.Kind == vlvkRuler) {
        Put<uint8_t>(Stream, o.RulerUnit);
        Put<uint8_t>(Stream, o.RulerType);
        PutFont(Stream, o.Font);
    }
    if (o.Kind == vlvkPolyline) {
        Put<int32_t>(Stream, o.PolyCount());
        Stream.WriteBuffer(o.PolyPoints.data(),
                           int64_t{o.PolyCount()} * int64_t{sizeof(TVLVPoint)});
        for (const int32_t v : {o.RefX1, o.RefY1, o.RefX2, o.RefY2})
            Put<int32_t>(Stream, v);
        Put<uint8_t>(Stream, o.Closed);
    }
    if (o.Kind == vlvkAngle) {
        for (const auto& point : o.AnglePoints) {
            Put<int32_t>(Stream, point.X);
            Put<int32_t>(Stream, point.Y);
        }
        PutFont(Stream, o.Font);
    }
    if (o.Kind == vlvkUserObject) {
        // An extension whose class is not registered could not be read back: it is left out.
        const AnsiString name = o.Extension ? VectObjectClassName(*o.Extension) : AnsiString();
        // With no registered class name, only a 0 flag is written and no extension data.
        Put<uint8_t>(Stream, name.empty() ? 0 : 1);
        if (!name.empty()) {
            PutText(Stream, name);
            o.Extension->WriteToStream(Stream);
        }
    }
}

void TVistrelVect::SaveLayersAndObjectsToStream(TStream& Stream, int32_t LayersFormat) {
    const int64_t start = Stream.GetPosition();
    // This placeholder receives the absolute stream position where the VLV block starts. For
    // example, with start 0 and 500 bytes of layers, it becomes 504.
    Put<int32_t>(Stream, 0);
    SaveLayersToStream(Stream, LayersFormat);
    const int64_t objects = Stream.GetPosition();
    Stream.SetPosition(start);
    Put<int32_t>(Stream, static_cast<int32_t>(objects));
    Stream.SetPosition(objects);
    SaveObjectsToStream(Stream);
}

// ---- Reading ----------------------------------------------------------------------------------

std::unique_ptr<TVLBitmap> TVistrelVect::LoadSlotImage(TStream& Stream, char Version) {
    auto bitmap = std::make_unique<TVLBitmap>();
    TVistrelIO* io = SlotIO();
    io->SetAttachedBitmap(bitmap.get());
    // Versions '1' and '2' hold slot images as BMP, and later versions as PNG.
    if (Version <= '2')
        io->LoadFromStreamBMP(Stream);
    else
        io->LoadFromStreamPNG(Stream);
    const bool failed = io->AbortingFlag;
    io->SetAttachedBitmap(nullptr);
    if (failed || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) Damaged();
    // Only versions '7' to '<' store a separate alpha channel after the image.
    if (Version < '7' || Version > '<') return bitmap;
    // The alpha channel follows as deflated rows, the last row first.
    TFieldReader in(Stream, -1);
    TMemoryStream packed;
    // The packed length is bounded by the bytes left in Stream.
    const int32_t length = in.Count(1);
    if (length > 0) packed.CopyFrom(Stream, length);
    packed.SetPosition(0);
    TVLBitmap* alpha = bitmap->GetAlphaChannel();
    TZDecompressionStream rows(packed);
    // Each row is GetRowLen bytes, read from the bottom row up.
    for (int32_t y = alpha->GetHeight() - 1; y >= 0; --y)
        rows.ReadBuffer(alpha->GetScanline(y), alpha->GetRowLen());
    alpha->Full = false;
    return bitmap;
}

void TVistrelVect::InstallLoadedObjects(std::vector<TVLVBitmapSlot>& Slots,
                                        std::vector<TVLVObject>& Objects, double Scale) {
    TTemplateBitmapAside aside(*this);
    {
        // Auto undo is off only for the removal. Once the block ends, it is restored.
        TKeep<bool> noUndo(ObjAutoUndo, false);
        RemoveAllObjects();
    }
    FBitmaps = std::move(Slots);
    // Use counts start at zero for the objects that AdoptObjects adds.
    for (auto& slot : FBitmaps)
        slot.UseCount = 0;
    FMeasureScale = Scale;
    AdoptObjects(Objects);
}

bool TVistrelVect::LoadObjectsFromStream(TStream& Stream) {
    // Outside a load of the I/O component the block is a load of its own.
    TLoadScope load(InputBytesLeft(Stream));
    char head[4] = {};
    // A foreign or out-of-range header returns false rather than throwing. The stream is left
    // after the bytes read.
    if (Stream.Read(head, 4) != 4 || std::memcmp(head, Magic, sizeof(Magic)) != 0 ||
        head[3] < FirstVersion || head[3] > CurrentVersion)
        return false;
    const char version = head[3];
    TFieldReader in(Stream, -1);
    // The block length written by SaveObjectsToStream is skipped.
    in.Int();
    // Version '1' stores the scale as an int32, and later versions as a double.
    const double scale = version == '1' ? in.Int() : in.Float();
    // Each slot takes at least its 4-byte use count, which bounds the number of slots.
    std::vector<TVLVBitmapSlot> slots(static_cast<size_t>(in.Count(4)));
    for (auto& slot : slots)
        if (in.Int() > 0) slot.Bitmap = LoadSlotImage(Stream, version);

    const int64_t packed = InputBytesLeft(Stream);
    // Inflated bytes may not exceed the packed bytes times ExpansionDeflate, plus 64.
    const int64_t budget = packed * ExpansionDeflate + 64;
    // The inflater asks its source for its position at every read: through a buffer that costs
    // no call on a file.
    const int64_t packedStart = Stream.GetPosition();
    TVLBufferedReadStream source(Stream, 65536, true);
    TZDecompressionStream deflated(source);
    TFieldReader records(deflated, budget);
    TRecordContext context{*this, version, &slots, packed};
    std::vector<TVLVObject> objects;
    // The records read become the view's objects: one array holds them all.
    const int32_t count = records.Count(MinRecordSize);
    if (!CommitObjects(context, count)) return false;
    objects.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // The abort check runs every 1024 records, at records 0, 1024 and so on.
        if (i % 1024 == 0 && LoadAborting()) return false;
        if (!ReadRecord(records, context, objects, false)) return false;
    }
    // The outer stream is set to packedStart plus the buffered source's own position, since the
    // source reads Stream ahead.
    Stream.SetPosition(packedStart + source.GetPosition());
    // The view's objects are replaced only after the whole block has been read. Every earlier
    // failure leaves them untouched.
    InstallLoadedObjects(slots, objects, scale);
    Update();
    return true;
}

int32_t TVistrelVect::LoadObjectRecord(TStream& Stream, char Version, bool BitmapsLoaded) {
    // An unknown version reads nothing and returns VLV_NONE.
    if (Version < FirstVersion || Version > CurrentVersion) return VLV_NONE;
    TFieldReader in(Stream, -1);
    // Without loaded bitmaps, every bitmap slot in the record reads as -1.
    TRecordContext context{*this, Version, BitmapsLoaded ? &FBitmaps : nullptr,
                           InputBytesLeft(Stream)};
    std::vector<TVLVObject> objects;
    if (!ReadRecord(in, context, objects, false)) return VLV_NONE;
    AdoptObjects(objects);
    // A group adds its nested objects but returns VLV_NONE. Any other record returns the index of
    // the object just added.
    return context.Group ? VLV_NONE : ObjectsCount() - 1;
}

bool TVistrelVect::LoadObjectsFromFile(const String& FileName) {
    if (FileName.empty()) return false;
    TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return LoadObjectsFromStream(file);
}

bool TVistrelVect::LoadLayersAndObjectsFromStream(TStream& Stream) {
    TLoadScope load(InputBytesLeft(Stream));
    const int64_t start = Stream.GetPosition();
    int32_t objects = 0;
    // The stored offset must lie past its own field and leave room for at least the 4-byte VLV
    // header.
    if (Stream.Read(&objects, 4) != 4 || objects < start + 4 || objects > Stream.GetSize() - 4)
        return false;
    if (!LoadLayersFromStream(Stream)) return false;
    // The VLV block is read from the stored offset, wherever the layers reader stopped.
    Stream.SetPosition(objects);
    return LoadObjectsFromStream(Stream);
}

bool TVistrelVect::LoadLayersAndObjectsFromFile(const String& FileName) {
    if (FileName.empty()) return false;
    TVLWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return LoadLayersAndObjectsFromStream(file);
}

// ---- Stream tests -----------------------------------------------------------------------------

bool IsVectObjectsStream(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    char head[4] = {};
    const bool complete = Stream.Read(head, 4) == 4;
    // The position is restored whether or not four bytes could be read.
    Stream.SetPosition(start);
    return complete && std::memcmp(head, Magic, sizeof(Magic)) == 0 && head[3] > '0' &&
           head[3] <= CurrentVersion;
}

bool IsLayersAndObjectsStream(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    int32_t objects = 0;
    // IsLayersStream looks at the data just after the offset field, and the VLV test then runs at
    // the stored offset.
    bool result = Stream.Read(&objects, 4) == 4 && objects >= start + 4 &&
                  objects <= Stream.GetSize() - 4 && IsLayersStream(Stream);
    if (result) {
        Stream.SetPosition(objects);
        result = IsVectObjectsStream(Stream);
    }
    // The stream goes back to where the test began, whatever the result.
    Stream.SetPosition(start);
    return result;
}
