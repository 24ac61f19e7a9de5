// The vector-object view's in-place editing of texts and memos, its keys and focus, and the
// object undo snapshots (the view's own list or the processing component's undo list).
#include "imaging/views/VLVect.h"

#include "imaging/proc/VistrelProc.h"
#include "platform/rtl/System.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Function-key codes run in sequence, so F2 is the code after F1. KeyDown uses it to open the
// editor of the first selected text or memo.
constexpr uint16_t VK_F2 = VK_F1 + 1;

// Base + Delta rounded (halves to even), kept inside the coordinate range of the objects.
int32_t OffsetCoord(int32_t Base, double Delta) {
    // A NaN delta leaves the coordinate where it was, because std::clamp would pass NaN straight
    // through to Round.
    if (std::isnan(Delta)) return Base;
    // The delta is clamped before rounding and the sum is taken in 64 bits. For example, Base
    // INT32_MAX plus 5.0 gives 2147483652, which the next line clamps back to INT32_MAX.
    const int64_t sum = int64_t{Base} + Round(std::clamp(Delta, -1e9, 1e9));
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

int32_t RoundedHeight(double Value) {
    // Clamping before the cast keeps any finite height inside int32.
    return static_cast<int32_t>(Round(std::clamp(Value, -1e6, 1e6)));
}


} // namespace

// ---- Editors ----------------------------------------------------------------------------------

TVLEdit* TVistrelVect::TextEditor() {
    // The editor is created on first request and hidden at once. The same instance serves every
    // later edit.
    if (FTextEditor == nullptr) {
        FTextEditor = new TVLEdit(this);
        FTextEditor->Hide();
    }
    return FTextEditor;
}

TVLTextControl* TVistrelVect::MemoEditor() {
    if (FMemoEditor == nullptr) {
        FMemoEditor = new TVLTextControl(this);
        FMemoEditor->Hide();
    }
    return FMemoEditor;
}

TNotifyEvent TVistrelVect::GetOnTextEditCursorMoved() {
    // The cursor-moved handler lives only on the memo editor, so reading or setting it creates
    // that editor if there is none.
    return MemoEditor()->OnCursorMoved;
}

void TVistrelVect::SetOnTextEditCursorMoved(const TNotifyEvent& Value) {
    MemoEditor()->OnCursorMoved = Value;
}

void TVistrelVect::PlaceTextEditor() {
    // Nothing is placed unless an editor is open on an object whose record still exists.
    TVLVObject* object =
        FOpenEditor != nullptr && FOpenObject >= 0 ? GetObjectRecord(FOpenObject) : nullptr;
    if (object == nullptr) return;
    // Both editors are fitted to the object's box as mapped to the view. The editor that is open
    // decides which placement runs.
    const TRect box = MappedBox(*object, 1, true);
    if (FOpenEditor == FTextEditor)
        PlaceTextObjectEditor(*object, box);
    else
        PlaceMemoEditor(*object, box);
}

void TVistrelVect::PlaceTextObjectEditor(const TVLVObject& Object, const TRect& Box) {
    TVLEdit& edit = *FTextEditor;
    const int32_t height = Box.Bottom - Box.Top;
    edit.SetBounds(Box.Left, Box.Top, Box.Right - Box.Left, height);
    // A solid brush colours the editor. Any other brush style shows the view's background instead.
    edit.SetColor(Object.BrushStyle == bsSolid ? Object.BrushColor : Background());
    TFont& font = *edit.Font();
    font.SetColor(Object.PenColor);
    const int32_t stored = StoredFontHeight(Object);
    // A stored font height is scaled by the vertical zoom percent: 20 at ZoomY 200 gives 40.
    // Without one, the font fills the box height.
    font.SetHeight(stored != 0 ? RoundedHeight(stored * ZoomY() / 100) : height);
    ApplyObjectFace(font, Object);
}

void TVistrelVect::PlaceMemoEditor(const TVLVObject& Object, const TRect& Box) {
    TVLTextControl& memo = *FMemoEditor;
    // The memo's bounds include the box's right and bottom edges, one pixel more each way than the
    // single-line editor.
    memo.SetBounds(Box.Left, Box.Top, Box.Right - Box.Left + 1, Box.Bottom - Box.Top + 1);
    ApplyObjectFace(memo.Font, Object);
    // The memo keeps the unscaled font height and gets the zoom through Zoom below, whereas the
    // text editor's font height is already scaled.
    if (StoredFontHeight(Object) != 0) memo.Font.SetHeight(StoredFontHeight(Object));
    memo.Font.SetColor(Object.PenColor);
    ApplyMemoLayout(memo, Object);
    memo.Zoom = ZoomY() / 100;
}

// ---- Starting and ending ----------------------------------------------------------------------

void TVistrelVect::StartTextEdit() {
    // The object to edit is read before any open editor is closed, and it is written back only
    // when it passes the checks below.
    const int32_t hobj = FEditedObject;
    // An editor still open goes back to its own object first.
    CloseTextEditor(false);
    TVLVObject* object = hobj >= 0 ? GetObjectRecord(hobj) : nullptr;
    // Only editable text and memo objects open an editor. A negative handle, a missing record or
    // any other kind clears FEditedObject and opens nothing.
    if (object == nullptr || !object->Editable ||
        (object->Kind != vlvkText && object->Kind != vlvkMemo)) {
        FEditedObject = -1;
        return;
    }
    FEditedObject = hobj;
    // FOpenObject names the object whose content the open editor holds, and CloseTextEditor writes
    // that content back to it.
    FOpenObject = hobj;
    if (object->Kind == vlvkText)
        StartTextObjectEdit(*object);
    else
        StartMemoEdit(*object);
    // The activation event fires only after the editor has been placed, filled and given the
    // focus.
    if (OnActivateTextEdit) OnActivateTextEdit(this);
}

void TVistrelVect::StartTextObjectEdit(TVLVObject& Object) {
    TVLEdit* edit = TextEditor();
    // The object holds its text as Windows-1252 bytes. CloseTextEditor converts the editor's text
    // back the same way.
    const String text = StrFromWindows1252(Object.Text);
    // FOpenEditor must be set before PlaceTextEditor, which places only the editor marked as open.
    FOpenEditor = edit;
    edit->SetParent(this);
    // The editor takes the object's box exactly: no height of its own, no border, no 3-D look.
    edit->SetAutoSize(false);
    edit->SetBorderStyle(bsNone);
    edit->SetCtl3D(false);
    PlaceTextEditor();
    // The handlers are bound again on every start, because ShutDownTextEditing clears them.
    edit->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
        TextEditorKeyDown(Sender, Key, Shift);
    };
    edit->OnChange = [this](TObject* Sender) { TextEditorChange(Sender); };
    edit->SetText(text);
    // Shown before it takes the focus: a hidden window cannot have it.
    edit->Show();
    if (edit->CanFocus()) edit->SetFocus();
}

void TVistrelVect::StartMemoEdit(TVLVObject& Object) {
    TVLTextControl* memo = MemoEditor();
    FOpenEditor = memo;
    memo->BackgroundPicture = GetBackBuffer();
    memo->SetParent(this);
    PlaceTextEditor();
    memo->OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
        MemoEditorKeyDown(Sender, Key, Shift);
    };
    // The memo takes over the object's text and formats for the whole edit. The object stays empty
    // until CloseTextEditor moves them back.
    memo->TextBuffer = std::move(Object.Text);
    memo->Formats = std::move(Object.Formats);
    memo->FormatIndices = std::move(Object.FormatIndices);
    // The moved-from containers are cleared explicitly, since a move leaves their content
    // unspecified.
    Object.Text.clear();
    Object.Formats.clear();
    Object.FormatIndices.clear();
    // The memo rebuilds its content from the buffers only after all three have been assigned.
    memo->ResetContent();
    memo->Show();
    if (memo->CanFocus()) memo->SetFocus();
}

void TVistrelVect::EndTextEdit() {
    // While the view is being destroyed, closing skips the auto-size update and the focus change.
    CloseTextEditor(InState(csDestroying));
}

void TVistrelVect::CloseTextEditor(bool Destroying) {
    // Both the editor and the object are cleared before the write-back, so a repeated call returns
    // at once and the events fired below see no open editor.
    TWinControl* editor = FOpenEditor;
    if (editor == nullptr) return;
    // When the record is gone, the typed content is dropped. The memo's buffers are still emptied.
    TVLVObject* object = GetObjectRecord(FOpenObject);
    FOpenEditor = nullptr;
    FOpenObject = -1;
    if (editor == FTextEditor) {
        const String text = FTextEditor->Text();
        if (object != nullptr) {
            object->Text = Windows1252FromStr(text);
            // Auto size sets the right edge from the text's pixel width divided by the horizontal
            // zoom: 120 pixels at ZoomX 200 put X2 at X1 + 60.
            if (!Destroying && object->AutoSize)
                object->X2 = OffsetCoord(object->X1, EditorTextWidth(text) / (ZoomX() / 100));
        }
    } else {
        TVLTextControl& memo = *FMemoEditor;
        // Formats that no character uses are dropped before the arrays go back to the object.
        memo.RemoveUnusedFormats();
        if (object != nullptr) {
            if (!Destroying && object->AutoSize)
                object->Y2 = OffsetCoord(object->Y1, memo.ClientHeight() / (ZoomY() / 100));
            object->Text = std::move(memo.TextBuffer);
            object->Formats = std::move(memo.Formats);
            object->FormatIndices = std::move(memo.FormatIndices);
        }
        // The memo is left empty between edits and holds nothing of any object.
        memo.TextBuffer.clear();
        memo.Formats.clear();
        memo.FormatIndices.clear();
    }
    editor->Hide();
    if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
    if (!Destroying && CanFocus()) SetFocus();
    // The change notice is sent even during destruction, after the content is back in the object.
    DoVectorialChanged();
}

void TVistrelVect::ShutDownTextEditing() {
    // Any content still in an editor goes back to its object, without auto size and without moving
    // the focus.
    CloseTextEditor(true);
    FEditedObject = -1;
    // The editors outlive this part of the view: they must no longer call into it.
    if (FTextEditor != nullptr) {
        FTextEditor->OnKeyDown = nullptr;
        FTextEditor->OnChange = nullptr;
    }
    if (FMemoEditor != nullptr) FMemoEditor->OnKeyDown = nullptr;
}

// ---- Editor events ----------------------------------------------------------------------------

int32_t TVistrelVect::EditorTextWidth(const String& Text) {
    TCanvas* canvas = Canvas();
    // The text is measured on the view's canvas with the editor's font lent to it. The canvas font
    // is then restored, so later drawing on the canvas is unchanged.
    TFont saved;
    saved.Assign(*canvas->Font());
    canvas->Font()->Assign(*TextEditor()->Font());
    const int32_t width = canvas->TextWidth(Text);
    canvas->Font()->Assign(saved);
    return width;
}

// With auto size the box follows the text while it is typed, one letter "M" wider so that the
// next letter fits before the box grows again.
void TVistrelVect::TextEditorChange(TObject*) {
    // Only the single-line editor resizes this way, and only for an object that still exists and
    // has AutoSize set.
    if (FOpenEditor != FTextEditor) return;
    TVLVObject* object = GetObjectRecord(FOpenObject);
    if (object == nullptr || !object->AutoSize) return;
    const int32_t width = EditorTextWidth(FTextEditor->Text());
    const int32_t letter = EditorTextWidth(u"M");
    // The editor gets the bare text width, while the object gets one letter more. For example, 90
    // plus 12 at ZoomX 200 puts X2 at X1 + 51.
    FTextEditor->SetWidth(width);
    object->X2 = OffsetCoord(object->X1, (width + letter) / (ZoomX() / 100));
    Update();
}

void TVistrelVect::TextEditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift) {
    // OnTextKeyDown sees every key first and may change or clear Key before the handling below.
    if (OnTextKeyDown) OnTextKeyDown(Sender, Key, Shift);
    if (FOpenEditor != FTextEditor) return;
    // Key is cleared so that the edit control does not also act on Enter or Escape.
    if (Key == VK_RETURN) {
        Key = 0;
        CancelInteraction();
        DoVectorialChanged();
    } else if (Key == VK_ESCAPE) {
        Key = 0;
        // WM_UNDO makes the edit control revert its last edit operation before the interaction is
        // cancelled. Unlike Enter, Escape sends no change notice.
        FTextEditor->Perform(WM_UNDO, 0, 0);
        CancelInteraction();
    }
}

// Enter belongs to the memo (a line break).
void TVistrelVect::MemoEditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift) {
    if (OnTextKeyDown) OnTextKeyDown(Sender, Key, Shift);
    // Only Escape is taken by the view. Every other key, Enter included, stays with the memo.
    if (FOpenEditor != FMemoEditor || Key != VK_ESCAPE) return;
    Key = 0;
    CancelInteraction();
}

// ---- Keys and messages of the view ------------------------------------------------------------

void TVistrelVect::KeyDown(uint16_t& Key, TShiftState Shift) {
    // Escape while an object is marked for editing closes the editor and forgets the object.
    if (Key == VK_ESCAPE && FEditedObject >= 0) {
        EndTextEdit();
        FEditedObject = -1;
        Update();
    } else if (Key == VK_F2 && !FSelected.empty() && FSelected.front() < ObjectsCount()) {
        const int32_t hobj = FSelected.front();
        const TVLVObjectKind kind = FObjects[hobj].Kind;
        if (kind == vlvkText || kind == vlvkMemo) {
            FEditedObject = hobj;
            StartTextEdit();
            Update();
        }
    }
    // Every key, handled here or not, still reaches the base view.
    TVistrelView::KeyDown(Key, Shift);
}

void TVistrelVect::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_KEYDOWN: {
        // The base view handles the key first. After that, a key goes to the extension only when
        // exactly one user object with an extension is selected.
        TVistrelView::Dispatch(Message);
        if (FSelected.size() != 1) return;
        TVLVObject* object = GetObjectRecord(FSelected.front());
        if (object == nullptr || object->Kind != vlvkUserObject || !object->Extension) return;
        TShiftState shift = KeyboardShiftState();
        // Bit 29 of the key data: Alt was held.
        if ((Message.LParam & (1 << 29)) != 0) shift |= ssAlt;
        object->Extension->KeyDown(static_cast<uint16_t>(Message.WParam), shift);
        return;
    }
    case WM_GETDLGCODE:
        // Asking for arrows and characters keeps those keys in the view, so the dialog manager
        // does not use them to move the focus.
        Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
        return;
    case WM_SIZE:
        // Any interaction in progress is cancelled before the base view handles the new size.
        CancelInteraction();
        TVistrelView::Dispatch(Message);
        return;
    case WM_SETFOCUS:
        TVistrelView::Dispatch(Message);
        // Focus given to the view passes on to an open editor, so typing keeps going to the text.
        if (FOpenEditor != nullptr && FOpenEditor->CanFocus()) FOpenEditor->SetFocus();
        return;
    default:
        TVistrelView::Dispatch(Message);
    }
}

// ---- Object undo ------------------------------------------------------------------------------

void TVistrelVect::AutoSaveObjUndo() {
    // Each call starts a new interaction: the taken flag and the pushed-out snapshots are reset.
    // With auto undo off, nothing more happens.
    FObjUndoTaken = false;
    FObjUndoPushedOut.clear();
    if (!ObjAutoUndo) return;
    if (ObjUndoMode == vlumSeparated) {
        SaveObjUndo();
        // FObjUndoTaken records whether a snapshot could be kept at all, which means a limit above
        // zero. DropUnchangedObjUndo relies on it.
        FObjUndoTaken = ObjUndoLimit > 0;
    } else {
        TVistrelProc* proc = GetProc();
        proc->SaveUndo(vluObject);
        FObjUndoTaken = proc->UndoLimit() > 0;
    }
}

void TVistrelVect::SaveObjUndo() {
    // A limit of zero or less keeps no snapshots.
    if (ObjUndoLimit <= 0) return;
    auto stream = std::make_unique<TMemoryStream>();
    // Each snapshot is a complete VLV block of all objects.
    SaveObjectsToStream(*stream);
    FObjUndoPushedOut.clear();
    // The oldest snapshots are pushed out while the list is at the limit. With limit 3 and 3 held,
    // one moves to FObjUndoPushedOut, kept so a dropped snapshot can restore it.
    while (ObjUndoCount() >= ObjUndoLimit) {
        FObjUndoPushedOut.push_back(std::move(FObjUndo.front()));
        FObjUndo.erase(FObjUndo.begin());
    }
    FObjUndo.push_back(std::move(stream));
    if (OnSaveUndo) OnSaveUndo(this, vluObject);
}

void TVistrelVect::DropUnchangedObjUndo() {
    // A snapshot is dropped only when this interaction took one under auto undo and changed
    // nothing.
    const bool drop = FObjUndoTaken && ObjAutoUndo && !FChangedInInteraction;
    FObjUndoTaken = false;
    // The pushed-out list is taken and emptied on every call, so a later drop can never bring back
    // snapshots from an earlier interaction.
    auto pushedOut = std::move(FObjUndoPushedOut);
    FObjUndoPushedOut.clear();
    if (!drop) return;
    if (ObjUndoMode == vlumShared) {
        DropNewestSharedObjUndo();
        return;
    }
    RemoveNewestObjUndo();
    // The pushed-out snapshots go back in front, in their old order, so the list is as it was
    // before AutoSaveObjUndo.
    FObjUndo.insert(FObjUndo.begin(), std::make_move_iterator(pushedOut.begin()),
                    std::make_move_iterator(pushedOut.end()));
}

void TVistrelVect::DropNewestSharedObjUndo() {
    TVistrelProc* proc = GetProc();
    const int32_t count = proc->GetUndoCount();
    // The search runs from the last entry down to the first object snapshot, which is removed by
    // its distance from the end: with 5 entries and a match at 3, RemoveUndo(1).
    for (int32_t i = count - 1; i >= 0; --i)
        if (proc->GetUndoSource(i) == vluObject) {
            proc->RemoveUndo(count - 1 - i);
            return;
        }
}

TMemoryStream* TVistrelVect::ObjUndoStream(int32_t Index) const {
    // An index out of range gives null rather than throwing.
    if (Index < 0 || Index >= ObjUndoCount()) return nullptr;
    return FObjUndo[static_cast<size_t>(Index)].get();
}

void TVistrelVect::RemoveNewestObjUndo() {
    if (!FObjUndo.empty()) FObjUndo.pop_back();
}

void TVistrelVect::ClearObjUndo() {
    FObjUndo.clear();
    FObjUndoPushedOut.clear();
}
