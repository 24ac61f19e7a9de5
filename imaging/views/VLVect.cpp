// The vector-object view's object model: object records and ids, the shared bitmap table, the
// template, selection, copying between views and the registry of user-object extensions.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLDefs.h"
#include "platform/ui/Ole.h"
#include "platform/ui/Timer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <typeindex>
#include <utility>

// Stays 0 until InitializeVectUnit registers the "VISTREL VECT" clipboard format.
uint32_t VectClipboardFormat = 0;

namespace {

// One registered user-object class. Type is the dynamic type of a sample the factory made, and it
// lets VectObjectClassName map an extension back to its name.
struct TNamedClass {
    AnsiString Name;
    TVLVExtensionFactory Factory;
    std::type_index Type;
};

// The named-class list; null outside the unit's start-up and shut-down.
std::unique_ptr<std::vector<TNamedClass>>& NamedClasses() {
    // Created by InitializeVectUnit and reset by FinalizeVectUnit. While it is null, registering
    // does nothing and both lookups return nothing.
    static std::unique_ptr<std::vector<TNamedClass>> list;
    return list;
}

// Two bitmaps count as equal when their size, pixel format and row length match and the used bytes
// of each row match. Row padding is not compared. Example: width 10 at 24 bits gives (240 + 7) / 8
// = 30 bytes per row, even when the row length is larger.
bool BitmapsEqual(TVLBitmap& A, TVLBitmap& B) {
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() ||
        A.GetPixelFormat() != B.GetPixelFormat() || A.GetRowLen() != B.GetRowLen())
        return false;
    const auto bytes =
        static_cast<size_t>((static_cast<int64_t>(A.GetWidth()) * A.GetBitCount() + 7) / 8);
    for (int32_t y = 0; y < A.GetHeight(); ++y)
        if (std::memcmp(A.GetScanline(y), B.GetScanline(y), bytes) != 0) return false;
    return true;
}

// The table keeps its own copy, so the caller's bitmap can be freed or changed afterwards.
std::unique_ptr<TVLBitmap> CopyOf(TVLBitmap& Source) {
    auto copy = std::make_unique<TVLBitmap>();
    copy->AssignImage(Source);
    return copy;
}

// Coverage (0..1) of the error icon's disc and of its cross at one sample point, the icon
// being 64 x 64 with its centre at (32, 32).
void IconSample(double X, double Y, double& Disc, double& Cross) {
    // The disc has radius 29.5. The bars are the two diagonals, within 4.6 of dx = dy or dx = -dy,
    // and they are clipped to a 13-pixel square inside the disc. Example: (60, 32) gives dx 28 and
    // dy 0, so Disc is 1 (28 <= 29.5), and Cross is 0 because both |dx - dy| and |dx + dy| are 28,
    // more than 4.6.
    const double dx = X - 32, dy = Y - 32;
    Disc = std::hypot(dx, dy) <= 29.5 ? 1 : 0;
    const bool inBars = std::abs(dx - dy) <= 4.6 || std::abs(dx + dy) <= 4.6;
    Cross = Disc > 0 && inBars && std::abs(dx) <= 13 && std::abs(dy) <= 13 ? 1 : 0;
}

} // namespace

// Grows the box so it holds the point, so the box must start from valid bounds.
void TVLVDrawnBounds::Extend(int32_t X, int32_t Y) {
    X1 = std::min(X1, X);
    Y1 = std::min(Y1, Y);
    X2 = std::max(X2, X);
    Y2 = std::max(Y2, Y);
}

TVLVObject::TVLVObject() = default;
TVLVObject::~TVLVObject() = default;
TVLVObject::TVLVObject(TVLVObject&&) noexcept = default;
TVLVObject& TVLVObject::operator=(TVLVObject&&) noexcept = default;

// ---- Named-class list -------------------------------------------------------------------------

void RegisterVectObjectClass(const AnsiString& Name, TVLVExtensionFactory Factory) {
    // The factory is called once to get a sample, so the class's dynamic type is known. A null
    // factory or a null sample registers nothing. A name that is already listed gets the new
    // factory and type instead of a second entry.
    auto& list = NamedClasses();
    if (!list || !Factory) return;
    const auto sample = Factory();
    if (!sample) return;
    const auto& object = *sample;
    // The type is taken from the object the sample points to, not from the pointer.
    const std::type_index type(typeid(object));
    for (auto& entry : *list)
        if (entry.Name == Name) {
            entry.Factory = std::move(Factory);
            entry.Type = type;
            return;
        }
    list->push_back({Name, std::move(Factory), type});
}

// Returns a fresh extension from the first entry with that name, or null when the name is unknown
// or the list does not exist.
std::unique_ptr<TVLVObjectExtension> CreateVectObjectExtension(const AnsiString& Name) {
    const auto& list = NamedClasses();
    if (!list) return nullptr;
    for (const auto& entry : *list)
        if (entry.Name == Name) return entry.Factory();
    return nullptr;
}

// Only an exact dynamic-type match counts, so a class derived from a registered one has no name.
// The result is empty when nothing matches.
AnsiString VectObjectClassName(const TVLVObjectExtension& Extension) {
    const auto& list = NamedClasses();
    if (!list) return {};
    const std::type_index type(typeid(Extension));
    for (const auto& entry : *list)
        if (entry.Type == type) return entry.Name;
    return {};
}

// ---- Unit start-up ----------------------------------------------------------------------------

void InitializeVectUnit() {
    VectClipboardFormat = RegisterClipboardFormatW(u"VISTREL VECT");
    NamedClasses() = std::make_unique<std::vector<TNamedClass>>();
}

void FinalizeVectUnit() {
    NamedClasses().reset();
}

void RegisterVectUnit() {
    // Ties start-up and shut-down to the Vect slot of the library start-up, so the named-class
    // list lives only between them.
    RegisterLibraryUnit(TLibraryUnit::Vect, InitializeVectUnit, FinalizeVectUnit);
}

// ---- Construction -----------------------------------------------------------------------------

TVistrelVect::TVistrelVect(TComponent* AOwner)
    : TVistrelView(AOwner), FGripImage(std::make_unique<TPicture>()),
      FGripPen(std::make_unique<TPen>()), FGripBrush(std::make_unique<TBrush>()),
      FHintFont(std::make_unique<TFont>()), FHintBrush(std::make_unique<TBrush>()) {
    RecomputeUnits();
    InitTemplate();
    FHintFont->SetStyle(TFontStyles().Include(fsBold));
    FHintFont->SetColor(0x000000);
    FHintBrush->SetColor(0x60FFFF);
    FHintBrush->SetStyle(bsSolid);
    FGripPen->SetColor(0x000000);
    FGripPen->SetStyle(psSolid);
    FGripPen->SetMode(pmCopy);
    FGripPen->SetWidth(1);
    FGripBrush->SetColor(0xBAFFFF);
    FGripBrush->SetStyle(bsSolid);
    // The timer belongs to the view as its owner. It fires every 50 ms once enabled and calls
    // FastDrawTimerTick.
    FFastDrawTimer = new TTimer(this);
    FFastDrawTimer->SetEnabled(false);
    FFastDrawTimer->SetInterval(50);
    FFastDrawTimer->SetOnTimer([this](TObject* Sender) { FastDrawTimerTick(Sender); });
}

TVistrelVect::~TVistrelVect() {
    // Text editing is shut down before the records are freed. Each object then releases its bitmap
    // slot use and owned parts, and the template goes last.
    ShutDownTextEditing();
    for (auto& object : FObjects)
        FreeObjectParts(object);
    FreeObjectParts(FTemplate);
}

void TVistrelVect::InitTemplate() {
    // The template starts from a default record. It gets a 64 x 64 box (0..63), the view's ruler
    // unit, a shadow with no offset, the canvas font set to Arial, and the error icon.
    // SetObjBitmap copies the icon into a slot, so the local icon can go out of scope.
    FTemplate = TVLVObject();
    FTemplate.X2 = 63;
    FTemplate.Y2 = 63;
    FTemplate.RulerUnit = FMUnit;
    FTemplate.Shadow = std::make_unique<TVLVSoftShadow>();
    FTemplate.Shadow->OffsetX = 0;
    FTemplate.Shadow->OffsetY = 0;
    TFont* font = Canvas()->Font();
    font->SetName(u"Arial");
    SetObjFont(VLV_TEMPLATE, *font);
    TVLBitmap icon;
    MakeErrorIcon(icon);
    SetObjBitmap(VLV_TEMPLATE, &icon);
}

// The system's error sign (a red disc with a white cross) at 64 x 64 on white, 4 x 4
// supersampled.
void TVistrelVect::MakeErrorIcon(TVLBitmap& Icon) {
    // If the allocation fails, the icon is left as it was.
    if (!Icon.Allocate(64, 64, TVLPixelFormat::vl24RGB)) return;
    const TVLRGB red{0x2B, 0x2B, 0xD6}, white{0xFF, 0xFF, 0xFF};
    for (int32_t y = 0; y < 64; ++y) {
        auto* row = reinterpret_cast<TVLRGB*>(Icon.GetScanline(y));
        for (int32_t x = 0; x < 64; ++x) {
            double disc = 0, cross = 0;
            // Each pixel takes 16 samples weighted 1/16, so disc and cross become coverage
            // fractions from 0 to 1.
            for (int32_t sy = 0; sy < 4; ++sy)
                for (int32_t sx = 0; sx < 4; ++sx) {
                    double d = 0, c = 0;
                    IconSample(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4, d, c);
                    disc += d / 16;
                    cross += c / 16;
                }
            // The cross lies only inside the disc, so redPart stays within 0..1. Example: fully
            // inside the disc and off the bars gives 1 - 0 = pure red; on the cross it gives 1 - 1
            // = white; outside the disc it gives white.
            const double redPart = disc - cross;
            auto mix = [&](uint8_t r, uint8_t w) {
                return static_cast<uint8_t>(std::lround(r * redPart + w * (1 - redPart)));
            };
            row[x] = {mix(red.b, white.b), mix(red.g, white.g), mix(red.r, white.r)};
        }
    }
}

// ---- Virtual operations -----------------------------------------------------------------------

void TVistrelVect::Update() {
    TVistrelView::Update();
    // The editor is placed after the base update, so it follows the view's new geometry.
    PlaceTextEditor();
}

void TVistrelVect::SetMouseInteract(TVLMouseInteract Value) {
    TVistrelView::SetMouseInteract(Value);
    // Any non-zero mouse interaction clears every vector interaction bit except the measuring and
    // ignore-clicks bits. Any pending creation, drag or text edit is cancelled.
    if (Value != 0) VectorInteract &= vliMeasureArea | vliMeasurePerimeter | vliIgnoreClicks;
    CancelInteraction();
}

void TVistrelVect::DoViewChange(int32_t Change) {
    TVistrelView::DoViewChange(Change);
    // The editor is moved only while an object is being edited.
    if (FEditedObject >= 0) PlaceTextEditor();
}

void TVistrelVect::OffsetDragPoints(int32_t DX, int32_t DY) {
    TVistrelView::OffsetDragPoints(DX, DY);
    // These stored client points move with the base class's drag points, so they stay over the
    // same spot after the view shifts.
    FMeasureFrom.X -= DX;
    FMeasureFrom.Y -= DY;
    FMousePoint.X -= DX;
    FMousePoint.Y -= DY;
    FLastPolyPoint.X -= DX;
    FLastPolyPoint.Y -= DY;
}

void TVistrelVect::DoVectorialChanged() {
    // Always fires and re-arms the once flag. Example: Changed fires and clears the flag; the next
    // Once fires and sets it; a further Once does nothing.
    FChangedInInteraction = true;
    FChangedOnceFired = false;
    if (OnVectorialChanged) OnVectorialChanged(this);
}

void TVistrelVect::DoVectorialChangedOnce() {
    if (!FChangedOnceFired && OnVectorialChanged) OnVectorialChanged(this);
    // The flag is set even without a handler, so a handler attached later does not get the skipped
    // notice.
    FChangedOnceFired = true;
}

void TVistrelVect::DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& OffsetX,
                                      int32_t& OffsetY) {
    // The offsets are passed by reference, so the handler can change the move or resize.
    if (OnObjectMoveResize) OnObjectMoveResize(this, hobj, Grip, OffsetX, OffsetY);
}

void TVistrelVect::DoObjectClick(int32_t hobj) {
    if (OnObjectClick) OnObjectClick(this, hobj);
}

void TVistrelVect::DoObjectDblClick(int32_t hobj) {
    if (OnObjectDblClick) OnObjectDblClick(this, hobj);
}

void TVistrelVect::DoObjectOver(int32_t hobj) {
    if (OnObjectOver) OnObjectOver(this, hobj);
}

void TVistrelVect::SetAntialiasDraw(bool Value) {
    FAntialiasDraw = Value;
    // Redraws with the new setting.
    Update();
}

void TVistrelVect::DoNewObject(int32_t hobj) {
    if (OnNewObject) OnNewObject(this, hobj);
}

void TVistrelVect::DoUserSelectObject(int32_t hobj) {
    if (OnUserSelectObject) OnUserSelectObject(this, hobj);
}

void TVistrelVect::DoUserDeselectObject(int32_t hobj) {
    if (OnUserDeselectObject) OnUserDeselectObject(this, hobj);
}

// ---- Objects ----------------------------------------------------------------------------------

TVLVObject* TVistrelVect::GetObjectRecord(int32_t hobj) {
    // VLV_TEMPLATE gives the template record. VLV_LAST gives the last record, or null when there
    // are none. Any other id outside 0..count-1 gives null.
    if (hobj == VLV_TEMPLATE) return &FTemplate;
    if (hobj == VLV_LAST) return FObjects.empty() ? nullptr : &FObjects.back();
    if (hobj < 0 || hobj >= ObjectsCount()) return nullptr;
    return &FObjects[hobj];
}

// Extensions keep a raw pointer to their record. After the array moves, that pointer must be set
// again or it would point at freed memory.
void TVistrelVect::RepointExtensions() {
    for (auto& object : FObjects)
        if (object.Extension) object.Extension->Record = &object;
}

int32_t TVistrelVect::AddObject(const TVLVObject& Source) {
    return AppendObject(Source, true);
}

// Source may be one of this view's own records, so everything is read from it before the
// array can move.
int32_t TVistrelVect::AppendObject(const TVLVObject& Source, bool ShareSourceSlot) {
    // Only the plain fields are copied through the base-class slice. The shadow is always new, and
    // an extension is cloned only for user objects.
    TVLVObject copy;
    static_cast<TVLVObjectFields&>(copy) = Source;
    copy.Shadow = std::make_unique<TVLVSoftShadow>();
    if (Source.Shadow) copy.Shadow->Assign(*Source.Shadow);
    if (Source.Kind == vlvkUserObject && Source.Extension)
        copy.Extension = Source.Extension->Clone();
    // The host's data stays with the source.
    copy.UserData = nullptr;
    copy.UserDataLength = 0;
    copy.UserDataBytes.clear();
    copy.ClientPoints.clear();
    copy.BitmapSlot = -1;
    TrimToKind(copy);
    // ShareSourceSlot false leaves the copy without a bitmap, so a caller such as CopyObjectsTo
    // can give it one of its own.
    const int32_t slot = Source.BitmapSlot;
    const bool takesSlot = TakesSlot(Source);

    const int32_t index = ObjectsCount();
    // The arrays grow geometrically, so that adding many objects moves each record a few times
    // at most.
    const auto* before = FObjects.data();
    FObjects.push_back(std::move(copy));
    // The pointers are set again only when push_back reallocated.
    if (FObjects.data() != before) RepointExtensions();
    PlaceAddedObject(index);
    // SetObjBitmapIndex either counts another use of the slot or copies its bitmap, depending on
    // ShareBitmaps. An empty or out-of-range slot leaves the copy without a bitmap.
    if (takesSlot && ShareSourceSlot) SetObjBitmapIndex(index, slot);
    return index;
}

void TVistrelVect::AdoptObjects(std::vector<TVLVObject>& Records) {
    // Only the records from first onward are new and get set up below. Records is left empty.
    const auto first = static_cast<int32_t>(FObjects.size());
    if (FObjects.empty()) {
        // One array for the records read and the view: a large drawing is not held twice.
        FObjects = std::move(Records);
    } else {
        FObjects.reserve(FObjects.size() + Records.size());
        for (auto& record : Records)
            FObjects.push_back(std::move(record));
    }
    Records.clear();
    // Needed after both the whole-array move and the appends, since either can move records.
    RepointExtensions();
    FZOrder.reserve(FObjects.size());
    for (int32_t index = first; index < ObjectsCount(); ++index) {
        TVLVObject& object = FObjects[static_cast<size_t>(index)];
        const int32_t slot = object.BitmapSlot;
        // The slot is cleared before SetObjBitmapIndex so that TakeBitmapSlot releases nothing.
        // The slot the record named then gains one counted use instead of losing one.
        object.BitmapSlot = -1;
        object.ClientPoints.clear();
        // UserData is pointed at the record's own bytes, because any earlier pointer is stale
        // after the move. Zero length gives null.
        object.UserData = object.UserDataLength > 0 ? object.UserDataBytes.data() : nullptr;
        if (!object.Shadow) object.Shadow = std::make_unique<TVLVSoftShadow>();
        TrimToKind(object);
        PlaceAddedObject(index);
        if (TakesSlot(object)) SetObjBitmapIndex(index, slot);
    }
}

bool TVistrelVect::TakesSlot(const TVLVObject& Object) {
    return Object.Kind == vlvkBitmap || (Object.Kind == vlvkMemo && Object.MemoBitmap);
}

// Removes data the object's kind does not use. Text stays for text kinds and memos; the font also
// stays for rulers and angles. A memo with format indices gets exactly one per character, padded
// with 0. Example: 5 characters and 3 indices gives 5 indices, the last two being 0. Line-like
// kinds keep their endpoint order, while other kinds get X1 <= X2 and Y1 <= Y2. Polyline data
// stays only on polylines.
void TVistrelVect::TrimToKind(TVLVObject& Object) {
    const auto kind = Object.Kind;
    const bool textKind = kind == vlvkText || kind == vlvkLabelLine || kind == vlvkUserObject;
    if (!textKind && kind != vlvkMemo) Object.Text.clear();
    if (!textKind && kind != vlvkMemo && kind != vlvkRuler && kind != vlvkAngle)
        Object.Font.reset();
    if (!textKind) Object.CurvePoints.clear();
    if (kind == vlvkMemo && !Object.FormatIndices.empty()) {
        Object.FormatIndices.resize(Object.Text.size(), 0);
    } else {
        Object.FormatIndices.clear();
        if (kind != vlvkMemo) Object.Formats.clear();
    }
    if (kind != vlvkLine && kind != vlvkRuler && kind != vlvkPolyline && kind != vlvkLabelLine) {
        if (Object.X1 > Object.X2) std::swap(Object.X1, Object.X2);
        if (Object.Y1 > Object.Y2) std::swap(Object.Y1, Object.Y2);
    }
    if (kind != vlvkPolyline) {
        Object.PolyPoints.clear();
        Object.RefX1 = Object.RefY1 = Object.RefX2 = Object.RefY2 = 0;
        Object.Closed = false;
    }
}

void TVistrelVect::PlaceAddedObject(int32_t Index) {
    // A new object goes on top of the z-order. Its extension learns its owner, its record and its
    // index.
    FZOrder.push_back(Index);
    auto& added = FObjects[static_cast<size_t>(Index)];
    if (added.Extension) {
        added.Extension->Owner = this;
        added.Extension->Record = &added;
        added.Extension->SetObjectIndex(Index);
    }
}

void TVistrelVect::FreeObjectParts(TVLVObject& Object) {
    // Releases one use of the bitmap slot and empties every owned part. The record itself stays in
    // the array.
    ReleaseBitmapSlot(Object.BitmapSlot);
    Object.BitmapSlot = -1;
    Object.Name.clear();
    Object.Font.reset();
    Object.Text.clear();
    Object.FormatIndices.clear();
    Object.Formats.clear();
    Object.CurvePoints.clear();
    Object.PolyPoints.clear();
    Object.ClientPoints.clear();
    Object.Shadow.reset();
    Object.Extension.reset();
    Object.UserData = nullptr;
    Object.UserDataLength = 0;
    Object.UserDataBytes.clear();
}

void TVistrelVect::RemoveAllObjects() {
    // Interaction, including text editing, ends before the undo state is saved and the records are
    // freed.
    CancelInteraction();
    AutoSaveObjUndo();
    for (auto& object : FObjects)
        FreeObjectParts(object);
    FObjects.clear();
    FObjects.shrink_to_fit();
    FZOrder.clear();
    FZOrder.shrink_to_fit();
    ClearObjectSelection();
    // The template's bitmap is moved out before the table is cleared and comes back as slot 0 with
    // one use. Only the template can still use it.
    std::unique_ptr<TVLBitmap> kept;
    if (FTemplate.BitmapSlot >= 0 && FTemplate.BitmapSlot < BitmapSlotCount())
        kept = std::move(FBitmaps[FTemplate.BitmapSlot].Bitmap);
    FBitmaps.clear();
    FTemplate.BitmapSlot = -1;
    if (kept) {
        FBitmaps.push_back({std::move(kept), 1});
        FTemplate.BitmapSlot = 0;
    }
    DoVectorialChanged();
    Update();
}

void TVistrelVect::CopyObjectsTo(TVistrelVect& Dest) {
    // A copy into this view itself copies the objects there were at the start.
    const std::vector<int32_t> order = FZOrder;
    for (const int32_t index : order) {
        const int32_t added = Dest.AppendObject(FObjects[index], false);
        // The reference is taken after AppendObject, because appending to this view can reallocate
        // FObjects.
        const auto& source = FObjects[index];
        const bool hasBitmap =
            source.Kind == vlvkBitmap || (source.Kind == vlvkMemo && source.MemoBitmap);
        TVLBitmap* bitmap = GetObjBitmap(index);
        if (!hasBitmap || bitmap == nullptr) continue;
        // Each copied bitmap gets its own slot with one use in Dest, whatever ShareBitmaps says.
        auto copy = CopyOf(*bitmap);
        const int32_t slot = Dest.FindFreeBitmapSlot();
        Dest.FBitmaps[slot] = {std::move(copy), 1};
        Dest.FObjects[added].BitmapSlot = slot;
    }
    Dest.Update();
}

void TVistrelVect::Assign(TObject* Source) {
    // Assigning the view to itself does nothing. A source that is not a vector view only runs the
    // base Assign and keeps the objects. A null source removes all objects.
    if (Source == this) return;
    TVistrelView::Assign(Source);
    auto* vect = dynamic_cast<TVistrelVect*>(Source);
    if (Source != nullptr && vect == nullptr) return;
    CancelInteraction();
    RemoveAllObjects();
    if (vect == nullptr) return;
    vect->CopyObjectsTo(*this);
    SetMeasureScale(vect->MeasureScale());
    DoVectorialChanged();
    Update();
}

void TVistrelVect::GetObjectsExtent(TRect& Rect) {
    // The extent runs from the origin to the largest coordinate plus 1, counted in 64 bits and
    // clamped to INT32_MAX. Example: X1 10 and X2 -5 give right 11. No objects gives an empty
    // rectangle.
    int64_t right = 0, bottom = 0;
    for (const auto& object : FObjects) {
        right = std::max<int64_t>(right, int64_t{std::max(object.X1, object.X2)} + 1);
        bottom = std::max<int64_t>(bottom, int64_t{std::max(object.Y1, object.Y2)} + 1);
    }
    Rect = TRect{0, 0, static_cast<int32_t>(std::min<int64_t>(right, INT32_MAX)),
                 static_cast<int32_t>(std::min<int64_t>(bottom, INT32_MAX))};
}

void TVistrelVect::CancelInteraction() {
    FHoveredObject = -1;
    FCreatingKind = vlvkNone;
    FDraggedGrip = 0;
    FNewPolyline = FNewAngle = -1;
    FEditVertex = FEditSegment = -1;
    FLeftPressed = FDragging = FBandSelecting = FDeferredSelect = false;
    FObjectDragging = false;
    FRubberShape = 0;
    // The measure hint is switched off only when it was on.
    if (FMeasuringLength) SetMeasureHintActive(false);
    FMeasuringLength = false;
    // A running text edit is ended and the view redrawn.
    if (FEditedObject >= 0) {
        EndTextEdit();
        FEditedObject = -1;
        Update();
    }
}

void TVistrelVect::ChangedObject(int32_t hobj) {
    // Changes to the template redraw nothing.
    if (hobj != VLV_TEMPLATE) Update();
}

// ---- Bitmap slots -----------------------------------------------------------------------------

int32_t TVistrelVect::FindFreeBitmapSlot() {
    // The first empty slot is reused before the table grows. The slot returned is empty, and the
    // caller fills it.
    for (int32_t i = 0; i < BitmapSlotCount(); ++i)
        if (!FBitmaps[i].Bitmap) return i;
    FBitmaps.emplace_back();
    return BitmapSlotCount() - 1;
}

int32_t TVistrelVect::FindEqualBitmapSlot(TVLBitmap& Bitmap) {
    // The search starts from the newest slot, and the first equal bitmap wins.
    for (int32_t i = BitmapSlotCount() - 1; i >= 0; --i)
        if (FBitmaps[i].Bitmap && BitmapsEqual(*FBitmaps[i].Bitmap, Bitmap)) return i;
    return -1;
}

void TVistrelVect::ReleaseBitmapSlot(int32_t Slot) {
    // Out-of-range slots, -1 included, are ignored. The last use frees the bitmap but keeps the
    // entry, so other slot numbers stay valid and FindFreeBitmapSlot can reuse it.
    if (Slot < 0 || Slot >= BitmapSlotCount()) return;
    auto& slot = FBitmaps[Slot];
    if (slot.UseCount <= 1) {
        slot.Bitmap.reset();
        slot.UseCount = 0;
    } else {
        --slot.UseCount;
    }
}

// The new slot is taken before the old one is released, so that giving an object the slot it
// already holds (or that slot's own bitmap) changes nothing.
void TVistrelVect::TakeBitmapSlot(TVLVObject& Object, int32_t Slot) {
    const int32_t old = Object.BitmapSlot;
    Object.BitmapSlot = Slot;
    ReleaseBitmapSlot(old);
}

void TVistrelVect::SetObjBitmap(int32_t hobj, TVLBitmap* Bitmap) {
    TVLVObject* object = GetObjectRecord(hobj);
    if (object == nullptr) return;
    int32_t slot = -1;
    if (Bitmap != nullptr) {
        // With ShareBitmaps, an equal bitmap already in the table gains a use; otherwise the
        // bitmap is copied into a free slot. A null Bitmap removes the object's bitmap.
        slot = ShareBitmaps ? FindEqualBitmapSlot(*Bitmap) : -1;
        if (slot >= 0) {
            ++FBitmaps[slot].UseCount;
        } else {
            auto copy = CopyOf(*Bitmap);
            slot = FindFreeBitmapSlot();
            FBitmaps[slot] = {std::move(copy), 1};
        }
    }
    TakeBitmapSlot(*object, slot);
    ChangedObject(hobj);
}

void TVistrelVect::SetObjBitmapIndex(int32_t hobj, int32_t Slot) {
    TVLVObject* object = GetObjectRecord(hobj);
    if (object == nullptr) return;
    // A slot outside the table or without a bitmap names none.
    if (Slot >= BitmapSlotCount() || (Slot >= 0 && !FBitmaps[Slot].Bitmap)) Slot = -1;
    int32_t slot = Slot;
    // Without sharing, the slot's bitmap is copied to another slot. Example with sharing: the
    // object holds slot 2 with one use; passing 2 raises it to 2, and releasing the old slot
    // brings it back to 1.
    if (Slot >= 0 && ShareBitmaps) {
        ++FBitmaps[Slot].UseCount;
    } else if (Slot >= 0) {
        auto copy = CopyOf(*FBitmaps[Slot].Bitmap);
        slot = FindFreeBitmapSlot();
        FBitmaps[slot] = {std::move(copy), 1};
    }
    TakeBitmapSlot(*object, slot);
    ChangedObject(hobj);
}

TVLBitmap* TVistrelVect::GetObjBitmap(int32_t hobj) {
    const TVLVObject* object = GetObjectRecord(hobj);
    if (object == nullptr || object->BitmapSlot < 0 || object->BitmapSlot >= BitmapSlotCount())
        return nullptr;
    return FBitmaps[object->BitmapSlot].Bitmap.get();
}

void TVistrelVect::CompactBitmaps() {
    // Drops empty slots and maps each old slot number to its new one. Example: [A, empty, B] gives
    // the map [0, -1, 1], so an object on slot 2 moves to slot 1. A number beyond the old table
    // becomes -1.
    std::vector<int32_t> map(FBitmaps.size(), -1);
    std::vector<TVLVBitmapSlot> compacted;
    for (size_t i = 0; i < FBitmaps.size(); ++i)
        if (FBitmaps[i].Bitmap) {
            map[i] = static_cast<int32_t>(compacted.size());
            compacted.push_back(std::move(FBitmaps[i]));
        }
    FBitmaps = std::move(compacted);
    auto renumber = [&](TVLVObject& object) {
        if (object.BitmapSlot >= 0)
            object.BitmapSlot =
                object.BitmapSlot < static_cast<int32_t>(map.size()) ? map[object.BitmapSlot] : -1;
    };
    renumber(FTemplate);
    for (const int32_t index : FZOrder)
        renumber(FObjects[index]);
}

// ---- Properties by id -------------------------------------------------------------------------

void* TVistrelVect::GetObjUserData(int32_t hobj) {
    const TVLVObject* object = GetObjectRecord(hobj);
    return object != nullptr ? object->UserData : nullptr;
}

int32_t TVistrelVect::GetObjUserDataLength(int32_t hobj) {
    const TVLVObject* object = GetObjectRecord(hobj);
    return object != nullptr ? object->UserDataLength : 0;
}

void TVistrelVect::SetObjUserData(int32_t hobj, const void* Data, int32_t Length) {
    TVLVObject* object = GetObjectRecord(hobj);
    if (object == nullptr) return;
    // Data with a positive length is copied into the record's own buffer. Anything else stores the
    // pointer as given, with length 0, and the record does not own it.
    if (Length > 0 && Data != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(Data);
        object->UserDataBytes.assign(bytes, bytes + Length);
        object->UserData = object->UserDataBytes.data();
        object->UserDataLength = Length;
    } else {
        object->UserDataBytes.clear();
        object->UserData = const_cast<void*>(Data);
        object->UserDataLength = 0;
    }
    ChangedObject(hobj);
}

const TVLMarkFont* TVistrelVect::GetObjLogFont(int32_t hobj) {
    const TVLVObject* object = GetObjectRecord(hobj);
    return object != nullptr && object->Font ? &*object->Font : nullptr;
}

void TVistrelVect::SetObjFont(int32_t hobj, TFont& Font) {
    TVLVObject* object = GetObjectRecord(hobj);
    if (object == nullptr) return;
    const LOGFONTW log = Font.LogFont();
    TVLMarkFont mark;
    mark.Height = log.lfHeight;
    mark.Width = log.lfWidth;
    mark.Escapement = log.lfEscapement;
    mark.Orientation = log.lfOrientation;
    mark.Weight = log.lfWeight;
    mark.Italic = log.lfItalic;
    mark.Underline = log.lfUnderline;
    mark.StrikeOut = log.lfStrikeOut;
    mark.CharSet = log.lfCharSet;
    mark.OutPrecision = log.lfOutPrecision;
    mark.ClipPrecision = log.lfClipPrecision;
    mark.Quality = log.lfQuality;
    mark.PitchAndFamily = log.lfPitchAndFamily;
    // At most sizeof FaceName - 1 bytes of the Windows-1252 face name are copied, so the last byte
    // is never written. The font colour also becomes the object's pen colour.
    const std::u16string_view face(log.lfFaceName,
                                   std::char_traits<char16_t>::length(log.lfFaceName));
    const AnsiString bytes = Windows1252FromStr(face);
    std::memcpy(mark.FaceName, bytes.data(), std::min(bytes.size(), sizeof mark.FaceName - 1));
    object->Font = mark;
    object->PenColor = Font.Color();
    ChangedObject(hobj);
}

TFontStyles TVistrelVect::GetObjFontStyles(int32_t hobj) {
    TFontStyles styles;
    const TVLMarkFont* font = GetObjLogFont(hobj);
    if (font == nullptr) return styles;
    // A weight of 700 or more counts as bold.
    if (font->Weight >= 700) styles.Include(fsBold);
    if (font->Italic != 0) styles.Include(fsItalic);
    if (font->Underline != 0) styles.Include(fsUnderline);
    if (font->StrikeOut != 0) styles.Include(fsStrikeOut);
    return styles;
}

// ---- Selection --------------------------------------------------------------------------------

int32_t TVistrelVect::ResolveSelectionId(int32_t hobj) const {
    // VLV_LAST becomes the last index. The template and every out-of-range id give -1, and so does
    // VLV_LAST when there are no objects.
    if (hobj == VLV_LAST) hobj = ObjectsCount() - 1;
    return hobj >= 0 && hobj < ObjectsCount() ? hobj : -1;
}

void TVistrelVect::AddToSelection(int32_t hobj) {
    hobj = ResolveSelectionId(hobj);
    // Only selectable objects that are not already selected are added. No event is fired here.
    if (hobj < 0 || (FObjects[hobj].Flags & vlvfSelectable) == 0 || IsSelObject(hobj)) return;
    FSelected.push_back(hobj);
}

void TVistrelVect::SelectObject(int32_t hobj) {
    // OnSelectObject fires for any valid id, even when AddToSelection added nothing.
    if (ResolveSelectionId(hobj) < 0) return;
    AddToSelection(hobj);
    if (OnSelectObject) OnSelectObject(this);
}

bool TVistrelVect::IsSelObject(int32_t hobj) {
    hobj = ResolveSelectionId(hobj);
    return hobj >= 0 && std::find(FSelected.begin(), FSelected.end(), hobj) != FSelected.end();
}

void TVistrelVect::UnSelObject(int32_t hobj) {
    hobj = ResolveSelectionId(hobj);
    const auto found = std::find(FSelected.begin(), FSelected.end(), hobj);
    // The event fires only when an object was actually removed.
    if (hobj < 0 || found == FSelected.end()) return;
    FSelected.erase(found);
    if (OnSelectObject) OnSelectObject(this);
}

void TVistrelVect::ClearObjectSelection() {
    // Fires even when nothing was selected.
    FSelected = {};
    if (OnSelectObject) OnSelectObject(this);
}

void TVistrelVect::UnSelAllObjects() {
    ClearObjectSelection();
    Update();
}
