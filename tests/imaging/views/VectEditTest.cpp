// In-place editing of the vector view's texts and memos (keys, automatic size, placement of the
// editors), the view's keys and dialog code, and the object undo snapshots in the view's own list
// and in the processing component's list.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLCanvas.h"
#include "imaging/proc/VistrelProc.h"
#include "platform/gfx/Bitmap.h"
#include "platform/rtl/System.h"
#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

TVLMarkFont ArialFont(int32_t Height) {
    TVLMarkFont font;
    // Weight 400 is the regular weight.
    font.Height = Height;
    font.Weight = 400;
    std::strcpy(font.FaceName, "Arial");
    return font;
}

TVLVObject TextObject(TVLVObjectKind Kind, const char* Text, int32_t Height) {
    TVLVObject object;
    // Every object built here spans image pixels (10, 20) to (60, 35), a 50 x 15 box, with a solid
    // fill.
    object.Kind = Kind;
    object.X1 = 10;
    object.Y1 = 20;
    object.X2 = 60;
    object.Y2 = 35;
    object.Text = Text;
    object.Font = ArialFont(Height);
    object.PenColor = 0x102030;
    object.BrushColor = 0x40C0E0;
    object.BrushStyle = bsSolid;
    return object;
}

// Width of Text in Arial of the given height, measured on a bitmap of its own.
int32_t ArialWidth(const String& Text, int32_t Height) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    // Only the canvas is used, to measure, so an 8 x 8 bitmap is enough.
    bitmap.SetSize(8, 8);
    bitmap.Canvas()->Font()->SetName(u"Arial");
    bitmap.Canvas()->Font()->SetHeight(Height);
    return bitmap.Canvas()->TextWidth(Text);
}

int32_t Rounded(double V) {
    // Narrows Round's result so it compares with int32_t coordinates.
    return static_cast<int32_t>(Round(V));
}

// A shown vector view of 400 x 300 client pixels over a white 100 x 60 picture at 200 %.
class VectEdit : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeCanvasUnit();
        Form.SetBounds(0, 0, 480, 360);
        View = new TVistrelVect(&Form);
        View->SetBorderStyle(bsNone);
        View->SetParent(&Form);
        View->SetBounds(0, 0, 400, 300);
        View->GetVLBitmap()->Allocate(100, 60, TVLPixelFormat::vl24RGB);
        View->GetVLBitmap()->Fill(clWhite);
        Form.Show();
        View->Handle();
        View->Update();
        // At 200 % with origin (0, 0), object widths in client pixels are twice their image
        // widths.
        View->SetZoom(200);
        View->SetViewXY(0, 0);
        // The counters let tests check that each edit session opens and closes once.
        View->OnActivateTextEdit = [this](TObject*) { ++Activations; };
        View->OnDeactivateTextEdit = [this](TObject*) { ++Deactivations; };
    }
    void TearDown() override { Form.Hide(); }

    // Selects the object and presses F2.
    void EditWithF2(int32_t hobj) {
        View->SelectObject(hobj);
        // VK_F1 + 1 is F2.
        View->Perform(WM_KEYDOWN, VK_F1 + 1, 0);
    }

    void Type(const char16_t* Text) {
        // EM_REPLACESEL with wParam 1 inserts at the selection as an undoable replace, like
        // typing, but sends no key messages.
        View->TextEditor()->Perform(EM_REPLACESEL, 1, reinterpret_cast<LPARAM>(Text));
    }

    TForm Form{nullptr};
    TVistrelVect* View = nullptr;
    int32_t Activations = 0;
    int32_t Deactivations = 0;
};

TEST_F(VectEdit, EscapeRevertsTheLastTypingAndEnterKeepsIt) {
    struct Case {
        uint16_t Key;
        const char* Expected;
    };
    // Escape restores the text from when editing began and Enter keeps the typed text; either ends
    // editing, hides the editor and is reported as handled. The stored text takes ö as the single
    // byte \xF6.
    for (const Case c : {Case{VK_ESCAPE, "Hello"}, Case{VK_RETURN, "Hello w\xF6rld"}}) {
        SCOPED_TRACE(c.Key);
        View->RemoveAllObjects();
        View->AddObject(TextObject(vlvkText, "Hello", -12));
        EditWithF2(0);
        ASSERT_EQ(View->EditedObject(), 0);
        ASSERT_TRUE(View->TextEditor()->Visible());
        EXPECT_EQ(View->TextEditor()->Text(), u"Hello");
        Type(u" w\u00F6rld");
        EXPECT_EQ(View->TextEditor()->Perform(WM_KEYDOWN, c.Key, 0), 1); // swallowed
        EXPECT_EQ(View->EditedObject(), -1);
        EXPECT_FALSE(View->TextEditor()->Visible());
        EXPECT_EQ(View->GetObjectRecord(0)->Text, c.Expected);
    }
    // Two loop passes, each with one activation and one deactivation.
    EXPECT_EQ(Activations, 2);
    EXPECT_EQ(Deactivations, 2);
}

TEST_F(VectEdit, AutoSizeFollowsTheTextInImagePixels) {
    TVLVObject text = TextObject(vlvkText, "Hello", -12);
    text.AutoSize = true;
    View->AddObject(text);
    std::vector<uint16_t> keys;
    // OnTextKeyDown hears only Enter, since EM_REPLACESEL sends no keys.
    View->OnTextKeyDown = [&](TObject* Sender, uint16_t& Key, TShiftState) {
        EXPECT_EQ(Sender, View->TextEditor());
        keys.push_back(Key);
    };
    // The editor's font is 24 pixels high at 200 %; image widths are half the client widths.
    const int32_t letter = ArialWidth(u"M", -24);
    ASSERT_GT(letter, 10);
    EditWithF2(0);
    const TVLVObject& object = *View->GetObjectRecord(0);
    // While editing, X2 is the text's width plus one M, halved back to image pixels and added to
    // X1 = 10.
    EXPECT_EQ(object.X2, 10 + Rounded((ArialWidth(u"Hello", -24) + letter) / 2.0));
    // Inserted at the caret, right after "Hello", so the text becomes "HelloHello Hello".
    Type(u"Hello Hello");
    const int32_t typed = ArialWidth(u"HelloHello Hello", -24);
    EXPECT_EQ(object.X2, 10 + Rounded((typed + letter) / 2.0));
    View->TextEditor()->Perform(WM_KEYDOWN, VK_RETURN, 0);
    // Enter drops the extra letter's room, leaving X2 = 10 + round(width / 2).
    EXPECT_EQ(object.X2, 10 + Rounded(typed / 2.0));
    EXPECT_EQ(object.Text, "HelloHello Hello");
    EXPECT_EQ(keys, std::vector<uint16_t>{VK_RETURN});
}

TEST_F(VectEdit, EditorsSitOnTheObjectAndFollowTheZoom) {
    struct Case {
        TVLVObjectKind Kind;
        int32_t StoredHeight;
        TBrushStyle Brush;
    };
    for (const Case c :
         {Case{vlvkText, -12, bsSolid}, Case{vlvkText, 0, bsClear}, Case{vlvkMemo, -12, bsSolid}}) {
        SCOPED_TRACE(testing::Message() << c.Kind << " " << c.StoredHeight);
        View->RemoveAllObjects();
        TVLVObject object = TextObject(c.Kind, "ab", c.StoredHeight);
        object.BrushStyle = c.Brush;
        View->AddObject(object);
        for (const double zoom : {200.0, 300.0}) {
            View->SetZoom(zoom);
            View->SetViewXY(0, 0);
            if (View->EditedObject() < 0) EditWithF2(0);
            ASSERT_EQ(View->EditedObject(), 0);
            const int32_t x1 = View->BitmapToClientX(10), y1 = View->BitmapToClientY(20);
            const int32_t x2 = View->BitmapToClientX(60), y2 = View->BitmapToClientY(35);
            ASSERT_EQ(x2 - x1, Rounded(50 * zoom / 100));
            if (c.Kind == vlvkText) {
                TVLEdit& edit = *View->TextEditor();
                // The editor lies on the view and is the object's box: no height of its own,
                // no border, no 3-D look.
                EXPECT_EQ(edit.Parent(), View);
                EXPECT_FALSE(edit.AutoSize());
                EXPECT_EQ(edit.BorderStyle(), bsNone);
                EXPECT_FALSE(edit.Ctl3D());
                EXPECT_EQ(edit.BoundsRect(), (TRect{x1, y1, x2, y2}));
                EXPECT_EQ(edit.ClientWidth(), x2 - x1);
                EXPECT_EQ(edit.ClientHeight(), y2 - y1);
                EXPECT_EQ(edit.Font()->Height(),
                          c.StoredHeight != 0 ? Rounded(c.StoredHeight * zoom / 100) : y2 - y1);
                EXPECT_EQ(edit.Font()->Color(), object.PenColor);
                EXPECT_EQ(edit.Color(),
                          c.Brush == bsSolid ? object.BrushColor : View->Background());
            } else {
                TVLTextControl& memo = *View->MemoEditor();
                // The memo editor is one pixel larger on the right and bottom, keeps the unscaled
                // font height and applies the zoom itself, such as 3.0 at 300 %.
                EXPECT_EQ(memo.BoundsRect(), (TRect{x1, y1, x2 + 1, y2 + 1}));
                EXPECT_EQ(memo.Font.Height(), c.StoredHeight);
                EXPECT_DOUBLE_EQ(memo.Zoom, zoom / 100);
                EXPECT_EQ(memo.FrameBrush.Color(), object.BrushColor);
            }
        }
        // Ends the edit so the next kind starts with none open.
        View->CancelInteraction();
    }
}

TEST_F(VectEdit, F2EditsOnlyASelectedEditableTextOrMemo) {
    struct Case {
        TVLVObjectKind Kind;
        bool Editable;
        bool Select;
        bool Edits;
    };
    // F2 edits only a selected, editable text or memo: an unselected text, a box and a text that
    // is not editable all leave editing off.
    for (const Case c : {Case{vlvkText, true, false, false}, Case{vlvkBox, true, true, false},
                         Case{vlvkText, false, true, false}, Case{vlvkMemo, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.Kind << c.Editable << c.Select);
        View->RemoveAllObjects();
        TVLVObject object = TextObject(c.Kind, "ab\ncd", -12);
        object.Editable = c.Editable;
        View->AddObject(object);
        const int32_t before = Activations;
        if (c.Select) View->SelectObject(0);
        View->Perform(WM_KEYDOWN, VK_F1 + 1, 0);
        EXPECT_EQ(Activations - before, c.Edits ? 1 : 0);
        EXPECT_EQ(View->EditedObject(), c.Edits ? 0 : -1);
        if (!c.Edits) continue;
        // The memo editor holds the text while it is edited; Escape gives it back.
        TVLTextControl& memo = *View->MemoEditor();
        EXPECT_TRUE(memo.Visible());
        EXPECT_EQ(memo.TextBuffer, "ab\ncd");
        // The object's own text is empty while the memo holds it.
        EXPECT_TRUE(View->GetObjectRecord(0)->Text.empty());
        memo.Perform(WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_EQ(View->EditedObject(), -1);
        EXPECT_FALSE(memo.Visible());
        EXPECT_EQ(View->GetObjectRecord(0)->Text, "ab\ncd");
        // On return the object has one format index per character of "ab\ncd", five, all pointing
        // at one shared format.
        EXPECT_EQ(View->GetObjectRecord(0)->FormatIndices.size(), 5u);
        EXPECT_EQ(View->GetObjectRecord(0)->Formats.size(), 1u);
    }
}

TEST_F(VectEdit, TheViewWantsArrowsAndCharactersAndASizeEndsEditing) {
    // 129 is DLGC_WANTARROWS (1) | DLGC_WANTCHARS (128).
    EXPECT_EQ(View->Perform(WM_GETDLGCODE, 0, 0), 129);
    View->AddObject(TextObject(vlvkText, "ab", -12));
    EditWithF2(0);
    ASSERT_EQ(View->EditedObject(), 0);
    EXPECT_TRUE(View->TextEditor()->Focused());
    // The focus given to the view while editing goes on to the editor.
    View->SetFocus();
    EXPECT_TRUE(View->TextEditor()->Focused());
    Type(u"c");
    // Resizing the view ends editing and keeps the typed text, as Enter would.
    View->SetBounds(0, 0, 380, 280);
    EXPECT_EQ(View->EditedObject(), -1);
    EXPECT_EQ(View->GetObjectRecord(0)->Text, "abc");
}

TEST_F(VectEdit, DestroyingTheViewTakesBackTheMemoBeingEdited) {
    int32_t changes = 0;
    View->OnVectorialChanged = [&](TObject*) { ++changes; };
    View->AddObject(TextObject(vlvkMemo, "memo", -12));
    EditWithF2(0);
    ASSERT_EQ(View->EditedObject(), 0);
    // Deleting the view with a memo open still ends the edit: one deactivation and one
    // vectorial-change notice.
    delete View;
    EXPECT_EQ(Deactivations, 1);
    EXPECT_EQ(changes, 1);
}

// Records the keys it hears in a list shared by its clones.
class TKeyExtension : public TVLVObjectExtension {
public:
    // Every clone shares the same list, so keys heard by any copy the view makes reach the test's
    // list.
    explicit TKeyExtension(std::shared_ptr<std::vector<uint16_t>> AKeys) : Keys(std::move(AKeys)) {}
    std::unique_ptr<TVLVObjectExtension> Clone() const override {
        return std::make_unique<TKeyExtension>(Keys);
    }
    void KeyDown(uint16_t Key, TShiftState) override { Keys->push_back(Key); }
    std::shared_ptr<std::vector<uint16_t>> Keys;
};

TEST_F(VectEdit, KeysReachTheExtensionOfTheOnlySelectedUserObject) {
    auto keys = std::make_shared<std::vector<uint16_t>>();
    TVLVObject user = TextObject(vlvkUserObject, "", 0);
    user.Extension = std::make_unique<TKeyExtension>(keys);
    View->AddObject(user);
    View->AddObject(TextObject(vlvkBox, "", 0));
    // Keys reach the user object's extension only while it is the selected object; once the box is
    // selected, 'B' does not reach it.
    View->SelectObject(0);
    View->Perform(WM_KEYDOWN, 'A', 0);
    View->SelectObject(1);
    View->Perform(WM_KEYDOWN, 'B', 0);
    EXPECT_EQ(*keys, std::vector<uint16_t>{'A'});
}

// ---- Object undo ------------------------------------------------------------------------------

// The number of objects a snapshot holds.
int32_t ObjectsIn(TMemoryStream* Snapshot) {
    TVistrelVect view(nullptr);
    // Rewinds first, so the snapshot is read from its start whatever position earlier use left.
    Snapshot->SetPosition(0);
    EXPECT_TRUE(view.LoadObjectsFromStream(*Snapshot));
    return view.ObjectsCount();
}

TEST(VectObjUndo, AClickThatChangesNothingLeavesTheOwnListAsItWas) {
    // Run with limit 1 and limit 3, so a full list and one with room are both covered.
    for (const int32_t limit : {1, 3}) {
        SCOPED_TRACE(limit);
        TVistrelVect view(nullptr);
        int32_t saves = 0;
        view.OnSaveUndo = [&](TObject* Sender, TVLUndoSource Source) {
            EXPECT_EQ(Sender, &view);
            EXPECT_EQ(Source, vluObject);
            ++saves;
        };
        view.ObjAutoUndo = true;
        view.ObjUndoLimit = limit;
        view.AddObject(TextObject(vlvkBox, "", 0));
        view.SaveObjUndo();
        TMemoryStream* first = view.ObjUndoStream(0);
        view.AddObject(TextObject(vlvkBox, "", 0));
        // A press and a release with no change between them.
        view.AutoSaveObjUndo();
        // The limit caps the list: 1 entry with limit 1, 2 with limit 3.
        EXPECT_EQ(view.ObjUndoCount(), limit == 1 ? 1 : 2);
        view.DropUnchangedObjUndo();
        ASSERT_EQ(view.ObjUndoCount(), 1);
        // Dropping leaves the very stream saved before, not a copy of it.
        EXPECT_EQ(view.ObjUndoStream(0), first);
        // A press, a change and a release: one new snapshot of the objects at the press.
        view.AutoSaveObjUndo();
        view.AddObject(TextObject(vlvkBox, "", 0));
        // DoVectorialChanged marks the change, so this snapshot is kept; with limit 1 it pushes
        // out the first one.
        view.DoVectorialChanged();
        view.DropUnchangedObjUndo();
        ASSERT_EQ(view.ObjUndoCount(), limit == 1 ? 1 : 2);
        EXPECT_EQ(view.ObjUndoStream(0) == first, limit > 1);
        // The kept snapshot holds the two objects present at the press, not the three after it.
        EXPECT_EQ(ObjectsIn(view.ObjUndoStream(view.ObjUndoCount() - 1)), 2);
        // Removing every object snapshots them first.
        view.RemoveAllObjects();
        EXPECT_EQ(ObjectsIn(view.ObjUndoStream(view.ObjUndoCount() - 1)), 3);
        // Four OnSaveUndo calls: the explicit save, two auto-saves and the save before removal;
        // the dropped auto-save still raised its event.
        EXPECT_EQ(saves, 4);
    }
}

TEST(VectObjUndo, LimitZeroOrNoAutoUndoStoresNothing) {
    struct Case {
        int32_t Limit;
        bool Auto;
    };
    // A limit of 0, or auto-undo off, makes auto-saves, removal and, for limit 0, an explicit save
    // store nothing and raise no OnSaveUndo.
    for (const Case c : {Case{0, true}, Case{2, false}}) {
        TVistrelVect view(nullptr);
        int32_t saves = 0;
        view.OnSaveUndo = [&](TObject*, TVLUndoSource) { ++saves; };
        view.ObjUndoLimit = c.Limit;
        view.ObjAutoUndo = c.Auto;
        view.AddObject(TextObject(vlvkBox, "", 0));
        view.AutoSaveObjUndo();
        view.DropUnchangedObjUndo();
        view.AutoSaveObjUndo();
        view.RemoveAllObjects();
        if (c.Limit == 0) view.SaveObjUndo();
        EXPECT_EQ(view.ObjUndoCount(), 0);
        EXPECT_EQ(saves, 0);
    }
}

TEST(VectObjUndo, SharedModeDropsOnlyTheNewestObjectEntry) {
    TVistrelVect view(nullptr);
    view.GetVLBitmap()->Allocate(8, 8, TVLPixelFormat::vl24RGB);
    view.Update();
    view.ObjAutoUndo = true;
    // In shared mode object snapshots go onto the processing component's undo list instead of the
    // view's.
    view.ObjUndoMode = vlumShared;
    TVistrelProc& proc = *view.GetProc();
    proc.SetUndoLimit(10);
    view.AddObject(TextObject(vlvkBox, "", 0));
    proc.SaveUndo(vluObject);
    proc.SaveUndo(vluSelection);
    // A press that changes nothing, during which an image entry came on top.
    view.AutoSaveObjUndo();
    proc.SaveUndo(vluImage);
    ASSERT_EQ(proc.GetUndoCount(), 4);
    EXPECT_EQ(proc.GetUndoSource(2), vluObject);
    // Only the newest vluObject entry, the auto-save at index 2, is removed, even with the image
    // entry above it; the others keep their order.
    view.DropUnchangedObjUndo();
    ASSERT_EQ(proc.GetUndoCount(), 3);
    EXPECT_EQ(proc.GetUndoSource(0), vluObject);
    EXPECT_EQ(proc.GetUndoSource(1), vluSelection);
    EXPECT_EQ(proc.GetUndoSource(2), vluImage);
    // A change keeps its snapshot.
    view.AutoSaveObjUndo();
    view.DoVectorialChanged();
    view.DropUnchangedObjUndo();
    ASSERT_EQ(proc.GetUndoCount(), 4);
    EXPECT_EQ(proc.GetUndoSource(3), vluObject);
    // The view's own list stays empty in shared mode.
    EXPECT_EQ(view.ObjUndoCount(), 0);
}

} // namespace
