// The vector-object view's object model: the template, array growth, copies, the shared bitmap
// table, ids that name no object, selection and the registry of user-object extensions.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLDefs.h"
#include "platform/gfx/Font.h"
#include "platform/ui/Ole.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Reads one pixel by casting the scanline to TVLRGB, so it gives sensible values only for 24-bit
// bitmaps like those Solid builds; X is not checked against the width.
TVLRGB PixelAt(TVLBitmap& Bitmap, int32_t X, int32_t Y) {
    return reinterpret_cast<TVLRGB*>(Bitmap.GetScanline(Y))[X];
}

// A 24-bit W x H bitmap filled with one colour.
std::unique_ptr<TVLBitmap> Solid(int32_t W, int32_t H, TVLRGB Colour) {
    auto bitmap = std::make_unique<TVLBitmap>();
    EXPECT_TRUE(bitmap->Allocate(W, H, TVLPixelFormat::vl24RGB));
    // Writes exactly W pixels per row through each scanline pointer, so any padding at the end of
    // a row is left untouched.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            reinterpret_cast<TVLRGB*>(bitmap->GetScanline(y))[x] = Colour;
    // Ownership stays with the caller; the tests keep the unique_ptr alive for the whole test and
    // pass only get() to the view.
    return bitmap;
}

// Only the kind and corners are set, so every other field keeps the record's declared default; the
// default corners (0,0)-(10,10) matter only in tests that read geometry back. Returns the id that
// AddObject hands out.
int32_t AddKind(TVistrelVect& View, TVLVObjectKind Kind, int32_t X1 = 0, int32_t Y1 = 0,
                int32_t X2 = 10, int32_t Y2 = 10) {
    TVLVObject source;
    source.Kind = Kind;
    source.X1 = X1;
    source.Y1 = Y1;
    source.X2 = X2;
    source.Y2 = Y2;
    return View.AddObject(source);
}

// Clone carries Value over, so a clone the view makes can be told apart from a fresh default
// instance: it reads 7, not 0.
class TCountingExtension : public TVLVObjectExtension {
public:
    int32_t Value = 0;
    std::unique_ptr<TVLVObjectExtension> Clone() const override {
        auto copy = std::make_unique<TCountingExtension>();
        copy->Value = Value;
        return copy;
    }
};

// A second registered class, so name lookup has more than one entry to choose between.
class TOtherExtension : public TVLVObjectExtension {
public:
    std::unique_ptr<TVLVObjectExtension> Clone() const override {
        return std::make_unique<TOtherExtension>();
    }
};

// The unit's start-up around one test.
struct TVectUnit {
    // Ties InitializeVectUnit and FinalizeVectUnit to scope, so the class registrations a test
    // makes are torn down even when an ASSERT returns early.
    TVectUnit() { InitializeVectUnit(); }
    ~TVectUnit() { FinalizeVectUnit(); }
};

// VLV_TEMPLATE addresses the record that new objects start from. The icon checks sample only fixed
// points, namely a corner, the centre, a point above the centre and a mirrored pair, so they do
// not depend on exact drawing.
TEST(VectModel, TemplateStartsWithTheErrorIconAndTheDocumentedDefaults) {
    TVistrelVect view(nullptr);
    const TVLVObject* tpl = view.GetObjectRecord(VLV_TEMPLATE);
    ASSERT_NE(tpl, nullptr);
    EXPECT_EQ(tpl->X2, 63);
    EXPECT_EQ(tpl->Flags, 15);
    EXPECT_EQ(tpl->RulerType, 2);
    EXPECT_EQ(tpl->CurveAngle, -10);
    EXPECT_EQ(tpl->BrushStyle, bsClear);
    ASSERT_TRUE(tpl->Shadow);
    EXPECT_EQ(tpl->Shadow->OffsetX, 0);
    EXPECT_DOUBLE_EQ(tpl->Shadow->Radius, 3.0);
    ASSERT_NE(view.GetObjLogFont(VLV_TEMPLATE), nullptr);
    EXPECT_STREQ(view.GetObjLogFont(VLV_TEMPLATE)->FaceName, "Arial");

    TVLBitmap* icon = view.GetObjBitmap(VLV_TEMPLATE);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetWidth(), 64);
    EXPECT_EQ(icon->GetHeight(), 64);
    EXPECT_EQ(icon->GetPixelFormat(), TVLPixelFormat::vl24RGB);
    const TVLRGB white{255, 255, 255};
    EXPECT_EQ(PixelAt(*icon, 0, 0), white);    // outside the disc
    EXPECT_EQ(PixelAt(*icon, 32, 32), white);  // the cross's centre
    const TVLRGB disc = PixelAt(*icon, 32, 8); // the disc above the cross
    EXPECT_GT(disc.r, 200);
    EXPECT_LT(disc.g, 80);
    // Mirror pair about the vertical axis: x = 20 and x = 63 - 20 = 43 in a 64-pixel-wide icon.
    EXPECT_EQ(PixelAt(*icon, 63 - 20, 20), PixelAt(*icon, 20, 20)); // symmetric
}

// Capacity is read before each add, so a changed value means that add reallocated. Doubling from a
// capacity of 1 reaches 1024 after 10 moves, which keeps 513 records under the bound of 11. A
// fixed step of 16 would move them about 32 times.
TEST(VectModel, ArrayGrowsGeometricallyAndKeepsEarlierRecords) {
    TVistrelVect view(nullptr);
    int32_t moves = 0;
    for (int32_t i = 0; i < 513; ++i) {
        const int32_t capacity = view.ObjectsCapacity();
        AddKind(view, vlvkBox, i, 0, i + 1, 1);
        if (view.ObjectsCapacity() != capacity) ++moves;
    }
    // Growing by a fixed step would move the records once per step.
    EXPECT_LE(moves, 11);
    ASSERT_EQ(view.ObjectsCount(), 513);
    ASSERT_EQ(view.ZOrder().size(), 513u);
    // After all the reallocations, every record must still hold its own X1, and the z-order must
    // list the ids in insertion order.
    for (int32_t i = 0; i < 513; ++i) {
        ASSERT_EQ(view.GetObjectRecord(i)->X1, i);
        ASSERT_EQ(view.ZOrder()[i], i);
    }
}

// Each row states, for one kind, whether a copy keeps Text and Font and whether its corners come
// out ordered. The source corners are given reversed (X1 = 10 > X2 = 5, Y1 = 40 > Y2 = 20), so
// Ordered shows which kinds sort them on AddObject.
TEST(VectModel, CopiesDropUserDataOrderCornersAndKeepKindFields) {
    struct TCase {
        TVLVObjectKind Kind;
        bool KeepsText, KeepsFont, Ordered;
    };
    const TCase cases[] = {
        {vlvkLine, false, false, false}, {vlvkBox, false, false, true},
        {vlvkText, true, true, true},    {vlvkRuler, false, true, false},
        {vlvkAngle, false, true, true},  {vlvkLabelLine, true, true, false},
        {vlvkMemo, true, true, true},    {vlvkUserObject, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Kind));
        TVistrelVect view(nullptr);
        TVLVObject source;
        source.Kind = c.Kind;
        source.X1 = 10;
        source.Y1 = 40;
        source.X2 = 5;
        source.Y2 = 20;
        // Text and Font are set on every kind, so a copy that lacks them shows that AddObject
        // dropped them for that kind.
        source.Text = "caf\xE9";
        source.Font = TVLMarkFont{};
        source.Name = "n";
        const int32_t first = view.AddObject(source);
        const char data[4] = {1, 2, 3, 4};
        // User data is attached to the first record after it was added; the copy must come out
        // with a null pointer and length 0, never sharing the 4 bytes.
        view.SetObjUserData(first, data, 4);
        EXPECT_EQ(view.GetObjUserDataLength(first), 4);
        // A copy of the view's own record, which the growing array may move.
        const int32_t second = view.AddObject(*view.GetObjectRecord(first));
        const TVLVObject* copy = view.GetObjectRecord(second);
        EXPECT_EQ(copy->UserData, nullptr);
        EXPECT_EQ(copy->UserDataLength, 0);
        EXPECT_EQ(copy->Text.empty(), !c.KeepsText);
        EXPECT_EQ(copy->Font.has_value(), c.KeepsFont);
        EXPECT_EQ(copy->Name, "n");
        EXPECT_EQ(copy->X1 <= copy->X2, c.Ordered);
        ASSERT_TRUE(copy->Shadow);
    }
}

// "abc" has 3 characters but only 2 format indices. The copy pads FormatIndices to 3 while keeping
// the existing entries, and it holds its own Formats vector.
TEST(VectModel, MemoCopiesGetTheirOwnFormats) {
    TVistrelVect view(nullptr);
    TVLVObject memo;
    memo.Kind = vlvkMemo;
    memo.Text = "abc";
    memo.Formats.resize(2);
    memo.Formats[1].FontHeight = -20;
    // One index short of the text: the copy gets one per character.
    memo.FormatIndices = {0, 1};
    const int32_t a = view.AddObject(memo);
    const int32_t b = view.AddObject(*view.GetObjectRecord(a));
    TVLVObject* copy = view.GetObjectRecord(b);
    ASSERT_EQ(copy->FormatIndices.size(), 3u);
    EXPECT_EQ(copy->FormatIndices[1], 1);
    ASSERT_EQ(copy->Formats.size(), 2u);
    // Writing -30 into the copy and still reading -20 from the original shows the two records do
    // not share format storage.
    copy->Formats[1].FontHeight = -30;
    EXPECT_EQ(view.GetObjectRecord(a)->Formats[1].FontHeight, -20);
}

// Runs once with sharing and once without. The template's icon already occupies a slot, which is
// why growth is measured from baseSlots rather than from 0.
TEST(VectModel, SharedBitmapSlotsCountTheirUsers) {
    for (const bool share : {true, false}) {
        SCOPED_TRACE(share);
        TVistrelVect view(nullptr);
        view.ShareBitmaps = share;
        const int32_t a = AddKind(view, vlvkBitmap);
        const int32_t b = AddKind(view, vlvkBitmap);
        const int32_t baseSlots = view.BitmapSlotCount();
        // TVLRGB lists its channels blue, green, red, so {0, 0, 255} is full red; the .r read of
        // 255 further down confirms this.
        auto red1 = Solid(4, 3, {0, 0, 255});
        auto red2 = Solid(4, 3, {0, 0, 255});
        view.SetObjBitmap(a, red1.get());
        view.SetObjBitmap(b, red2.get());
        const int32_t slotA = view.GetObjectRecord(a)->BitmapSlot;
        const int32_t slotB = view.GetObjectRecord(b)->BitmapSlot;
        // With sharing, two bitmaps of equal content land in one slot with UseCount 2, adding one
        // slot in total. Without sharing, each object gets its own slot and its own bitmap.
        if (share) {
            EXPECT_EQ(slotA, slotB);
            EXPECT_EQ(view.BitmapSlot(slotA).UseCount, 2);
            EXPECT_EQ(view.BitmapSlotCount(), baseSlots + 1);
        } else {
            EXPECT_NE(slotA, slotB);
            EXPECT_NE(view.GetObjBitmap(a), view.GetObjBitmap(b));
        }
        // Clearing a's bitmap sets its slot to -1, but b's picture must survive. (3, 2) is the
        // last pixel of the 4 x 3 bitmap.
        view.SetObjBitmap(a, nullptr);
        EXPECT_EQ(view.GetObjectRecord(a)->BitmapSlot, -1);
        ASSERT_NE(view.BitmapSlot(slotB).Bitmap, nullptr);
        EXPECT_EQ(PixelAt(*view.GetObjBitmap(b), 3, 2).r, 255);
        // Releasing the last user frees the bitmap and zeroes the count, but the slot entry stays
        // in the table, so slotB is still a valid index.
        view.SetObjBitmap(b, nullptr);
        EXPECT_EQ(view.BitmapSlot(slotB).Bitmap, nullptr);
        EXPECT_EQ(view.BitmapSlot(slotB).UseCount, 0);
    }
}

// Giving an object the slot (or the very bitmap) it holds must not free it first.
TEST(VectModel, ReassigningTheSameSlotChangesNothing) {
    for (const bool share : {true, false}) {
        SCOPED_TRACE(share);
        TVistrelVect view(nullptr);
        view.ShareBitmaps = share;
        const int32_t a = AddKind(view, vlvkBitmap);
        auto green = Solid(5, 5, {0, 255, 0});
        view.SetObjBitmap(a, green.get());
        const int32_t slot = view.GetObjectRecord(a)->BitmapSlot;
        ASSERT_EQ(view.BitmapSlot(slot).UseCount, 1);
        view.SetObjBitmapIndex(a, slot);
        ASSERT_NE(view.GetObjBitmap(a), nullptr);
        EXPECT_EQ(PixelAt(*view.GetObjBitmap(a), 4, 4).g, 255);
        view.SetObjBitmap(a, view.GetObjBitmap(a));
        ASSERT_NE(view.GetObjBitmap(a), nullptr);
        EXPECT_EQ(PixelAt(*view.GetObjBitmap(a), 0, 0).g, 255);
        // Adds up the users of every slot holding a's bitmap pointer. A total of exactly 1 means
        // neither reassignment added a second user or left a stale one.
        int32_t users = 0;
        for (int32_t i = 0; i < view.BitmapSlotCount(); ++i)
            if (view.BitmapSlot(i).Bitmap &&
                view.BitmapSlot(i).Bitmap.get() == view.GetObjBitmap(a))
                users += view.BitmapSlot(i).UseCount;
        EXPECT_EQ(users, 1);
    }
}

// VLV_LAST resolves to the most recently added object: none in an empty view, id 1 after two adds.
// The probed ids lie just past the end, far past it, below zero and at both int32 extremes.
TEST(VectModel, IdsThatNameNoObjectReadNilAndWriteNothing) {
    TVistrelVect view(nullptr);
    EXPECT_EQ(view.GetObjectRecord(VLV_LAST), nullptr);
    AddKind(view, vlvkBox);
    AddKind(view, vlvkBitmap);
    EXPECT_EQ(view.GetObjectRecord(VLV_LAST), view.GetObjectRecord(1));
    TFont font;
    auto bitmap = Solid(2, 2, {1, 2, 3});
    const char data[2] = {7, 8};
    // Slot count taken before the loop, so it can show that no failed write allocated a bitmap
    // slot.
    const int32_t slots = view.BitmapSlotCount();
    for (const int32_t id : {2, 99, -3, -4, -5, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(view.GetObjectRecord(id), nullptr);
        EXPECT_EQ(view.GetObjBitmap(id), nullptr);
        EXPECT_EQ(view.GetObjUserData(id), nullptr);
        EXPECT_EQ(view.GetObjLogFont(id), nullptr);
        view.SetObjBitmap(id, bitmap.get());
        view.SetObjBitmapIndex(id, 0);
        view.SetObjUserData(id, data, 2);
        view.SetObjFont(id, font);
        view.SelectObject(id);
        view.UnSelObject(id);
        EXPECT_FALSE(view.IsSelObject(id));
    }
    EXPECT_EQ(view.BitmapSlotCount(), slots);
    EXPECT_TRUE(view.SelectedObjects().empty());
    // A slot index past the table or of a freed slot names no bitmap.
    view.SetObjBitmapIndex(1, 1000);
    EXPECT_EQ(view.GetObjectRecord(1)->BitmapSlot, -1);
    view.SetObjBitmapIndex(1, -7);
    EXPECT_EQ(view.GetObjBitmap(1), nullptr);
}

// Four unshared 2 x 2 bitmaps with blue values 10, 20, 30 and 40. Freeing the first and third
// leaves two holes in the slot table.
TEST(VectModel, CompactBitmapsRenumbersAndKeepsEachObjectsPicture) {
    TVistrelVect view(nullptr);
    view.ShareBitmaps = false;
    int32_t ids[4];
    for (int32_t i = 0; i < 4; ++i) {
        ids[i] = AddKind(view, vlvkBitmap);
        auto b = Solid(2, 2, {static_cast<uint8_t>(10 * (i + 1)), 0, 0});
        view.SetObjBitmap(ids[i], b.get());
    }
    view.SetObjBitmap(ids[0], nullptr);
    view.SetObjBitmap(ids[2], nullptr);
    // Compaction drops the freed slots (5 to 3) and renumbers the rest. Each surviving object must
    // still find its own colour, 20 and 40, through its updated BitmapSlot.
    view.CompactBitmaps();
    // The template's icon and the two remaining pictures.
    EXPECT_EQ(view.BitmapSlotCount(), 3);
    for (int32_t i = 0; i < view.BitmapSlotCount(); ++i)
        EXPECT_NE(view.BitmapSlot(i).Bitmap, nullptr);
    EXPECT_EQ(view.GetObjBitmap(VLV_TEMPLATE)->GetWidth(), 64);
    EXPECT_EQ(PixelAt(*view.GetObjBitmap(ids[1]), 0, 0).b, 20);
    EXPECT_EQ(PixelAt(*view.GetObjBitmap(ids[3]), 1, 1).b, 40);
    EXPECT_EQ(view.GetObjectRecord(ids[0])->BitmapSlot, -1);
}

// An empty view yields (0,0,0,0). The extent starts at the origin and reaches one past the largest
// coordinate in either corner: the line (10,40)-(5,20) gives right 11 and bottom 41.
TEST(VectModel, ExtentCoversEveryObject) {
    TVistrelVect view(nullptr);
    TRect r;
    view.GetObjectsExtent(r);
    EXPECT_EQ(r, Rect(0, 0, 0, 0));
    AddKind(view, vlvkLine, 10, 40, 5, 20);
    view.GetObjectsExtent(r);
    EXPECT_EQ(r, Rect(0, 0, 11, 41));
    // At INT32_MAX, one past the coordinate would overflow, so Right must stay at INT32_MAX.
    AddKind(view, vlvkBox, INT32_MAX - 1, 0, INT32_MAX, 0);
    view.GetObjectsExtent(r);
    EXPECT_EQ(r.Right, INT32_MAX);
}

// The second object is visible but lacks vlvfSelectable, so SelectObject(VLV_LAST) is refused.
// Events count only real changes: unselecting an object that is not selected fires nothing,
// whether or not it was ever selected.
TEST(VectModel, SelectionFiresOnlyForChanges) {
    TVistrelVect view(nullptr);
    int32_t events = 0;
    view.OnSelectObject = [&](TObject*) { ++events; };
    AddKind(view, vlvkBox);
    TVLVObject locked;
    locked.Kind = vlvkBox;
    locked.Flags = vlvfVisible;
    view.AddObject(locked);
    view.UnSelObject(0);
    EXPECT_EQ(events, 0);
    view.SelectObject(0);
    view.SelectObject(VLV_LAST); // not selectable: not added
    EXPECT_EQ(view.SelectedObjects(), std::vector<int32_t>{0});
    EXPECT_TRUE(view.IsSelObject(0));
    events = 0;
    view.UnSelObject(0);
    EXPECT_EQ(events, 1);
    view.UnSelObject(0);
    EXPECT_EQ(events, 1);
}

// Clearing removes objects, z-order, selection and every bitmap slot except the template's. It
// fires OnVectorialChanged once, and ids start again at 0.
TEST(VectModel, RemoveAllObjectsKeepsTheTemplateBitmap) {
    TVistrelVect view(nullptr);
    view.ShareBitmaps = false;
    int32_t changes = 0;
    view.OnVectorialChanged = [&](TObject*) { ++changes; };
    const int32_t a = AddKind(view, vlvkBitmap);
    auto blue = Solid(3, 3, {255, 0, 0});
    view.SetObjBitmap(a, blue.get());
    view.SelectObject(a);
    view.RemoveAllObjects();
    EXPECT_EQ(view.ObjectsCount(), 0);
    EXPECT_TRUE(view.ZOrder().empty());
    EXPECT_TRUE(view.SelectedObjects().empty());
    EXPECT_EQ(view.BitmapSlotCount(), 1);
    ASSERT_NE(view.GetObjBitmap(VLV_TEMPLATE), nullptr);
    EXPECT_EQ(view.GetObjBitmap(VLV_TEMPLATE)->GetWidth(), 64);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(AddKind(view, vlvkBox), 0);
}

// The copied bitmap object gets a new slot in dest with UseCount 1 and a distinct bitmap holding
// the same pixels, while the template slot's count is unchanged. Objects without bitmaps are
// copied as they are.
TEST(VectModel, CopyObjectsToGivesBitmapsNewSlotsAndLeavesOthers) {
    TVistrelVect source(nullptr), dest(nullptr);
    const int32_t a = AddKind(source, vlvkBitmap);
    auto pic = Solid(2, 2, {9, 9, 9});
    source.SetObjBitmap(a, pic.get());
    AddKind(source, vlvkEllipse, 3, 3, 1, 1);
    const int32_t before = dest.BitmapSlotCount();
    const int32_t templateSlot = dest.GetObjectRecord(VLV_TEMPLATE)->BitmapSlot;
    const int32_t templateUsers = dest.BitmapSlot(templateSlot).UseCount;
    source.CopyObjectsTo(dest);
    ASSERT_EQ(dest.ObjectsCount(), 2);
    EXPECT_EQ(dest.BitmapSlotCount(), before + 1);
    EXPECT_EQ(dest.BitmapSlot(templateSlot).UseCount, templateUsers);
    const int32_t slot = dest.GetObjectRecord(0)->BitmapSlot;
    EXPECT_EQ(dest.BitmapSlot(slot).UseCount, 1);
    EXPECT_NE(dest.GetObjBitmap(0), source.GetObjBitmap(a));
    EXPECT_EQ(PixelAt(*dest.GetObjBitmap(0), 1, 1).g, 9);
    EXPECT_EQ(dest.GetObjectRecord(1)->Kind, vlvkEllipse);
    // Copying a view into itself doubles its objects once.
    source.CopyObjectsTo(source);
    EXPECT_EQ(source.ObjectsCount(), 4);
}

// Assign replaces dest's arc with source's two objects and also takes the measure scale. Assigning
// a view to itself changes nothing, and nil clears the objects but keeps the template icon.
TEST(VectModel, AssignCopiesAnotherViewsObjectsOrClearsForNil) {
    TVistrelVect source(nullptr), dest(nullptr);
    AddKind(source, vlvkBox, 1, 2, 3, 4);
    AddKind(source, vlvkLine, 9, 9, 0, 0);
    source.SetMeasureScale(0.25);
    AddKind(dest, vlvkArc);
    dest.Assign(&source);
    ASSERT_EQ(dest.ObjectsCount(), 2);
    EXPECT_EQ(dest.GetObjectRecord(0)->Y2, 4);
    EXPECT_EQ(dest.GetObjectRecord(1)->Kind, vlvkLine);
    EXPECT_DOUBLE_EQ(dest.MeasureScale(), 0.25);
    dest.Assign(&dest);
    EXPECT_EQ(dest.ObjectsCount(), 2);
    dest.Assign(nullptr);
    EXPECT_EQ(dest.ObjectsCount(), 0);
    EXPECT_NE(dest.GetObjBitmap(VLV_TEMPLATE), nullptr);
}

// The face name is stored as single bytes: U+00E9 becomes 0xE9 and U+20AC becomes 0x80. The font
// colour lands in the record's PenColor.
TEST(VectModel, FontFaceNamesAreWindows1252AndStylesReadBack) {
    TVistrelVect view(nullptr);
    const int32_t a = AddKind(view, vlvkText);
    TFont font;
    font.SetName(u"Caf\u00E9 \u20AC");
    font.SetColor(0x123456);
    font.SetStyle(TFontStyles().Include(fsBold).Include(fsItalic));
    view.SetObjFont(a, font);
    const TVLMarkFont* mark = view.GetObjLogFont(a);
    ASSERT_NE(mark, nullptr);
    EXPECT_STREQ(mark->FaceName, "Caf\xE9 \x80");
    EXPECT_EQ(view.GetObjectRecord(a)->PenColor, 0x123456u);
    const TFontStyles styles = view.GetObjFontStyles(a);
    EXPECT_TRUE(styles.Contains(fsBold));
    EXPECT_TRUE(styles.Contains(fsItalic));
    EXPECT_FALSE(styles.Contains(fsUnderline));
    // A face longer than the record keeps 31 bytes and its terminator.
    font.SetName(String(40, u'x'));
    view.SetObjFont(a, font);
    EXPECT_EQ(std::strlen(view.GetObjLogFont(a)->FaceName), 31u);
}

// Lookup is by exact, case-sensitive name. An extension made by the factory has Index -1 until a
// view attaches it. VectObjectClassName maps an instance back to its registered name by its class,
// even for an instance never made through the registry.
TEST(VectModel, ExtensionClassesAreFoundByNameAndClonedWithTheirObject) {
    TVectUnit unit;
    EXPECT_EQ(CreateVectObjectExtension("Counter"), nullptr);
    RegisterVectObjectClass("Counter", [] { return std::make_unique<TCountingExtension>(); });
    RegisterVectObjectClass("Other", [] { return std::make_unique<TOtherExtension>(); });
    EXPECT_EQ(CreateVectObjectExtension("counter"), nullptr); // case-sensitive
    auto made = CreateVectObjectExtension("Counter");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Index, -1);
    EXPECT_EQ(VectObjectClassName(*made), "Counter");
    EXPECT_EQ(VectObjectClassName(TOtherExtension()), "Other");

    TVistrelVect view(nullptr);
    TVLVObject user;
    user.Kind = vlvkUserObject;
    // Value is set before the extension moves into the source record, so every clone AddObject
    // makes carries 7.
    static_cast<TCountingExtension&>(*made).Value = 7;
    user.Extension = std::move(made);
    // All 600 adds copy the same source record, so each object gets its own clone. After the
    // reallocations, each clone's Index and Record must match its current id and record address,
    // which requires the view to re-point them when the array moves.
    for (int32_t i = 0; i < 600; ++i)
        view.AddObject(user); // the array moves on the way
    for (const int32_t id : {0, 599}) {
        auto* ext = dynamic_cast<TCountingExtension*>(view.GetObjectRecord(id)->Extension.get());
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(ext->Value, 7);
        EXPECT_EQ(ext->Index, id);
        EXPECT_EQ(ext->Record, view.GetObjectRecord(id));
    }
}

// Resetting VectClipboardFormat to 0 first shows that this start-up assigns it. The closing check
// shows FinalizeLibrary leaves no class registered under "Counter".
TEST(VectModel, UnitStartUpRegistersTheClipboardFormat) {
    RegisterVectUnit();
    VectClipboardFormat = 0;
    InitializeLibrary();
    EXPECT_EQ(VectClipboardFormat, RegisterClipboardFormatW(u"VISTREL VECT"));
    FinalizeLibrary();
    EXPECT_EQ(CreateVectObjectExtension("Counter"), nullptr);
}

} // namespace
