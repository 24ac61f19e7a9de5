// The main window's commands on the shown picture and its file: quarter turns in memory, the
// picture and the file on the clipboard, deleting the file, and Save As.
#include "app/Browsing.h"
#include "app/Captions.h"
#include "app/FileCommands.h"
#include "app/SVLangManager.h"
#include "app/SWSetting.h"
#include "app/SaveImageAs.h"
#include "app/ZoomGeometry.h"
#include "app/formJPEG.h"
#include "app/formMain.h"
#include "app/formThumbs.h"
#include "components/SVLabel.h"
#include "components/SVPngButton.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"

#include <optional>

namespace {

constexpr int32_t NoticeTime = 800;

// The item under Item that Key gives, whatever its state; nil when there is none.
const TMenuItem* ItemOfShortCut(const TMenuItem& Item, TShortCut Key) {
    for (int32_t i = 0; i < Item.Count(); ++i) {
        const TMenuItem* child = Item.Items(i);
        if (child->ShortCut() == Key && !child->IsLine()) return child;
        if (const TMenuItem* found = ItemOfShortCut(*child, Key)) return found;
    }
    return nullptr;
}

} // namespace

void TfMain::BindFileCommands() {
    SaveDialog = new TSaveDialog(this);
    SaveDialog->SetName(u"SaveDialog");
    SaveDialog->SetDefaultExt(u"jpg");
    SaveDialog->SetFilter(u"Bitmap Image(*.bmp)|*.bmp|JPEG Image(*.jpg)|*.jpg|GIF "
                          u"Image(*.gif)|*.gif|PNG Image(*.png)|*.png|TIFF Image(*.tif)|*.tif");
    SaveDialog->SetFilterIndex(2);
    SaveDialog->Options = ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;

    const struct {
        TMenuItem* Item;
        void (TfMain::*Handler)(TObject*);
    } items[] = {
        {miSaveAs, &TfMain::miSaveAsClick},          {miDelete, &TfMain::miDeleteClick},
        {miCopyImage, &TfMain::miCopyImageClick},    {miCopyFile, &TfMain::miCopyFileClick},
        {miCutFile, &TfMain::miCopyFileClick},       {miRotateLeft, &TfMain::miRotateLeftClick},
        {miRotateRight, &TfMain::miRotateRightClick}};
    for (const auto& item : items) {
        item.Item->OnClick = [this, handler = item.Handler](TObject* Sender) {
            (this->*handler)(Sender);
        };
        item.Item->SetEnabled(true);
    }
}

// ---- Rotation and the clipboard ------------------------------------------------------------

void TfMain::RotateImage(bool Left) {
    if (!PictureShown()) return;
    // The turn runs on a thread of its own, as a save does; the turned picture is shown before
    // the input held meanwhile acts on it.
    RunHoldingInput(
        [&](const TWorkWaitEvent& WhileTurning) {
            if (!RotatePicture(*View, Left, WhileTurning)) return;
            if (FitToWindow)
                FitZoom(View->ClientWidth(), View->ClientHeight());
            else
                CenterImage();
            UpdateTitle(); // the title names the picture's size, which the turn swapped
            ShowOsd(LangStr(Left ? u"SVSTR_ROTATELEFT" : u"SVSTR_ROTATERIGHT"), NoticeTime);
        },
        u"SVSTR_ROTATEWAIT", u"SVSTR_ROTATEWAITINPUT");
}

void TfMain::miRotateLeftClick(TObject*) {
    RotateImage(true);
}

void TfMain::miRotateRightClick(TObject*) {
    RotateImage(false);
}

void TfMain::miCopyImageClick(TObject*) {
    if (!PictureShown()) return;
    const bool copied = CopyPictureToClipboard(*View->GetVLBitmap());
    ShowOsd(LangStr(copied ? u"SVSTR_IMAGECOPIED" : u"SVSTR_IMAGENOTCOPIED"), NoticeTime);
}

void TfMain::miCopyFileClick(TObject* Sender) {
    // Only the file the user sees goes on the clipboard: a paste that moves it moves that file.
    if (CurrentIndex == -1 || ShowReplacedPicture()) return;
    const auto* item = dynamic_cast<const TComponent*>(Sender);
    const bool cut = item != nullptr && item->Tag == 1;
    if (!CopyFileToClipboard(this, (*FileList)[CurrentIndex], cut)) return;
    ShowOsd(LangStr(cut ? u"SVSTR_IMAGEFILECUT" : u"SVSTR_IMAGEFILECOPIED"), NoticeTime);
}

// ---- Delete --------------------------------------------------------------------------------

void TfMain::miDeleteClick(TObject*) {
    // Only the file the user sees is deleted, never one put under its name since.
    if (CurrentIndex == -1 || ShowReplacedPicture()) return;
    const bool permanently = GetKeyState(VK_SHIFT) < 0;
    bool replaced = false;
    const auto confirm = [this, permanently, &replaced](const String& Path) {
        const String text = ReplaceFirstPlaceholder(
            LangStr(permanently ? u"SVSTR_CONFIRMDELETE" : u"SVSTR_CONFIRMTRASH"),
            DisplayFileName(ExtractFileName(Path)));
        // A question that cannot be undone answers a stray Enter with No.
        const uint32_t type = MB_YESNO | MB_ICONQUESTION | (permanently ? MB_DEFBUTTON2 : 0);
        if (MessageBoxW(Handle(), text, Application->Title, type) != IDYES) return false;
        // Asked again once answered: the file may have been replaced while the question was open.
        replaced = ShownFileReplaced();
        return !replaced;
    };
    const String path = (*FileList)[CurrentIndex];
    std::vector<String> paths = FileList->Strings();
    // The caption file is kept by Captions; the copy only tells whether the picture had a line.
    TStringList lines;
    lines.Assign(Captions->Lines());
    const TDeleteOutcome outcome = DeletePicture(paths, CurrentIndex, lines, permanently, confirm);
    if (replaced) {
        ShowReplacedPicture();
        return;
    }
    // Cancelled or refused: list, captions and picture stay; a refusal is said with the system's
    // reason (a read-only folder or file system, say).
    if (outcome.Failed) {
        String text = ReplaceFirstPlaceholder(LangStr(u"SVSTR_DELETEFAILED"),
                                              DisplayFileName(ExtractFileName(path)));
        if (outcome.Error != 0) text += u"\n" + SysErrorMessage(outcome.Error);
        MessageBoxW(Handle(), text, Application->Title, MB_OK | MB_ICONSTOP);
    }
    if (!outcome.Deleted) return;

    FileList->Delete(outcome.DeletedIndex);
    PreloadThread->DropFile(path);
    if (fThumbnails != nullptr && fThumbnails->Visible())
        fThumbnails->DeleteThumbnail(outcome.DeletedIndex);
    // Before the folder may close below, which forgets its captions; always asked, since a line
    // kept as the bytes of a name that is not UTF-8 is found only by the captions themselves. A
    // caption file that cannot be changed is said once the next picture shows: the file is gone.
    // While another program holds the folder's lock, the removal waits for CaptionRetry.
    String captionError;
    try {
        Captions->RemoveCaption(path);
    } catch (const Exception& E) {
        captionError = E.Message();
    }
    // The window shows no picture until the one that takes the deleted one's place is loaded.
    const int32_t next = PictureAfterDelete(outcome.NewIndex);
    CurrentIndex = -1;
    if (next == -1)
        CloseImage();
    else
        ShowImage(next);
    if (!Captions->Pending().empty()) CaptionRetry->SetEnabled(true);
    ShowOsd(LangStr(u"SVSTR_IMAGEDELETED"), NoticeTime);
    if (!captionError.empty())
        MessageBoxW(Handle(),
                    ReplaceFirstPlaceholder(LangStr(u"SVSTR_CAPTIONNOTSAVED"),
                                            DisplayFileName(ExtractFileName(path))) +
                        u"\n" + captionError,
                    Application->Title, MB_OK | MB_ICONSTOP);
}

// The picture that takes a deleted one's place: the one now at its index, or, when that file has
// vanished meanwhile, the nearest one still on disk after it, else before it; -1 for none.
int32_t TfMain::PictureAfterDelete(int32_t Index) const {
    if (Index == -1 || FileExists((*FileList)[Index])) return Index;
    const std::vector<String>& paths = FileList->Strings();
    const int32_t after = StepTarget(paths, Index, TBrowseStep::Next).Index;
    return after != -1 ? after : StepTarget(paths, Index, TBrowseStep::Previous).Index;
}

bool TfMain::ShownFileReplaced() const {
    if (CurrentIndex == -1) return false;
    const std::optional<TFileStatus> stamp = FileStampOf((*FileList)[CurrentIndex]);
    return !stamp || stamp != ShownStamp;
}

bool TfMain::ShowReplacedPicture() {
    if (!ShownFileReplaced()) return false;
    const String path = (*FileList)[CurrentIndex];
    // A name that holds no file leaves the picture, which is then in memory only.
    if (FileExists(path)) ShowImage(CurrentIndex);
    ShowReplacedNotice(path);
    return true;
}

void TfMain::ShowReplacedNotice(const String& Path) {
    ShowOsd(LangStr(FileExists(Path) ? u"SVSTR_FILEREPLACED" : u"SVSTR_FILEGONE"), NoticeTime);
}

// ---- Save As -------------------------------------------------------------------------------

void TfMain::miSaveAsClick(TObject*) {
    if (!PictureShown()) return;
    SaveDialog->SetFilterIndex(SaveFilterIndex);
    SaveDialog->SetFileName((*FileList)[CurrentIndex]);
    if (!SaveDialog->Execute()) return;
    SaveFilterIndex = SaveDialog->FilterIndex();
    SaveImageAs(SaveDialog->FileName());
}

THeldInputStop TfMain::InputStopsSave(const THeldInputEvent& Input) const {
    if (InputEndsProgram(Input)) return THeldInputStop::End;
    if (Input.Kind != THeldInputEvent::TKind::Key || SearchHasFocus()) return THeldInputStop::None;
    const TShortCut key = ShortCut(Input.Key, Input.Shift);
    return key != scNone && miClose->ShortCut() == key && miClose->Enabled() ? THeldInputStop::Stop
                                                                             : THeldInputStop::None;
}

String TfMain::WaitNotice(const THeldInputEvent& Input, const String& Named,
                          const String& Unnamed) const {
    if (Input.Kind == THeldInputEvent::TKind::Key) {
        if (Input.Key == VK_SHIFT || Input.Key == VK_CONTROL || Input.Key == VK_MENU) return {};
        const TShortCut key = ShortCut(Input.Key, Input.Shift);
        if (const TMenuItem* item =
                key == scNone ? nullptr : ItemOfShortCut(*pmMain->Items(), key)) {
            String caption = item->Caption();
            std::erase(caption, u'&');
            return ReplaceFirstPlaceholder(LangStr(Named), caption);
        }
    }
    return LangStr(Unnamed);
}

void TfMain::RunHoldingInput(const std::function<void(const TWorkWaitEvent& WhileWorking)>& Work,
                             const String& Named, const String& Unnamed) {
    // Input that waits for the work says so in the status line until the work ends, so that a
    // step that does not come at once is not taken for one lost. The line is put back after the
    // held input has been handed on, which may hold (and note) input that comes meanwhile.
    struct TWaitNotice {
        TfMain& Main;
        bool Shown = false;
        ~TWaitNotice() {
            if (Shown) Main.UpdateStatus();
        }
    } waitNotice{*this};
    struct TReleaseHeldInput {
        ~TReleaseHeldInput() { Application->ReleaseHeldInput(); }
    } releasing;
    // A picture kept in a temporary file or a toolkit bitmap has one row reachable at a time,
    // which the work moves: the view paints only its background until the work ends.
    struct TPaintBackground {
        TVistrelView& View;
        const TNotifyEvent Paint;
        explicit TPaintBackground(TVistrelView& AView) : View(AView), Paint(AView.OnPaint) {
            View.OnPaint = [this](TObject*) {
                TCanvas* canvas = View.Canvas();
                canvas->Brush()->SetStyle(bsSolid);
                canvas->Brush()->SetColor(View.Background());
                canvas->FillRect(TRect{0, 0, View.ClientWidth(), View.ClientHeight()});
            };
        }
        ~TPaintBackground() { View.OnPaint = Paint; }
    };
    std::optional<TPaintBackground> background;
    if (View->GetVLBitmap()->GetLocation() != TVLLocation::vlMemory) background.emplace(*View);
    const THeldInputStops stops = [&](const THeldInputEvent& Input) {
        const THeldInputStop stop = InputStopsSave(Input);
        if (stop != THeldInputStop::None) return stop;
        if (const String notice = WaitNotice(Input, Named, Unnamed); !notice.empty()) {
            lStatus->SetCaption(notice);
            waitNotice.Shown = true;
        }
        return stop;
    };
    Work([&] {
        return Application->ProcessMessagesHoldingInput(stops) ||
               Application->TerminationSignalled();
    });
}

bool TfMain::KeyTakenByCommand(uint16_t Key, TShiftState Shift) const {
    if (Key == VK_TAB || WindowKeyOf(Key, Shift) != TWindowKey::None) return true;
    const TShortCut key = ShortCut(Key, Shift);
    return key != scNone && ItemOfShortCut(*pmMain->Items(), key) != nullptr;
}

TfMain::TWindowKey TfMain::WindowKeyOf(uint16_t Key, TShiftState Shift) {
    const TShiftState modifiers = Shift & (ssShift | ssCtrl | ssAlt);
    switch (Key) {
    case VK_SPACE:
        return TWindowKey::EditCaption;
    case VK_ESCAPE:
        return TWindowKey::Minimize;
    case VK_DELETE:
        return (modifiers & ssShift) != 0 ? TWindowKey::DeletePastTrash : TWindowKey::None;
    case VK_OEM_PLUS: // the key carrying "=" and "+" on the main keyboard
        return modifiers == 0 ? TWindowKey::OriginalSize : TWindowKey::None;
    default:
        return ArrowKeyScrolls(Key, Shift) ? TWindowKey::Scroll : TWindowKey::None;
    }
}

bool TfMain::SearchHasFocus() const {
    return fThumbnails != nullptr && fThumbnails->eSearch->Focused();
}

bool TfMain::InputEndsProgram(const THeldInputEvent& Input) const {
    if (Input.Kind == THeldInputEvent::TKind::Mouse)
        return Input.WheelDelta == 0 && Input.Control == btnClose;
    if (Input.Kind != THeldInputEvent::TKind::Key || SearchHasFocus()) return false;
    const TShortCut key = ShortCut(Input.Key, Input.Shift);
    return key != scNone && miExit->ShortCut() == key && miExit->Enabled();
}

void TfMain::SaveImageAs(const String& FileName) {
    if (!PictureShown()) return;
    // Written over the shown file only while it is the file the picture was read from.
    // The dialog spells a folder its own way (without the ".." of a path given on the command
    // line, say), so the file is compared by its place on the file system.
    const bool overShown = SameFolderEntry(FileName, (*FileList)[CurrentIndex]);
    // Another file under the shown name is not written over. A name that holds no file any more
    // (another program renamed the shown file away or deleted it) takes the picture: nothing of
    // anyone's is replaced.
    const auto heldByAnother = [&] {
        return overShown && ShownFileReplaced() && FileExists((*FileList)[CurrentIndex]);
    };
    if (heldByAnother() && ShowReplacedPicture()) return;
    int32_t quality = Settings->JpegQuality;
    bool replaced = false;
    // The writer runs on a thread of its own while the windows paint and their input is held:
    // a way out stops the save, the rest reaches the message loop once the save has ended.
    TSaveAsResult result;
    RunHoldingInput(
        [&](const TWorkWaitEvent& WhileWriting) {
            result = ::SaveImageAs(
                *View->GetIO(), FileName, quality,
                [&](int32_t& Quality) {
                    if (!AskJpegQuality(this, Quality)) return false;
                    // Asked again once answered: the file may have been replaced while the
                    // dialog was open.
                    replaced = heldByAnother();
                    return !replaced;
                },
                WhileWriting);
        },
        u"SVSTR_SAVEWAIT", u"SVSTR_SAVEWAITINPUT");
    Settings->JpegQuality = quality;
    // Stopped by a way out: the program ends, and the target is as it was.
    if (result.Stopped) return;
    if (replaced) {
        ShowReplacedPicture();
        return;
    }
    // The save changed the I/O component's parameters, which the neighbours' loads start from,
    // and may have written over a neighbour's file.
    PreloadNeighbours();
    if (!result.Error.empty()) {
        MessageBoxW(Handle(), result.Error, Application->Title, MB_OK | MB_ICONSTOP);
        return;
    }
    // A picture of the folder written over gets its thumbnail made again.
    if (result.Saved && fThumbnails != nullptr && fThumbnails->Visible())
        fThumbnails->RenewThumbnail(overShown ? (*FileList)[CurrentIndex]
                                              : ExpandFileName(FileName));
    // Written over the shown file, the file is the picture shown.
    if (result.Saved && CurrentIndex != -1 && overShown)
        ShownStamp = FileStampOf((*FileList)[CurrentIndex]);
    if (!result.Message.empty()) ShowOsd(result.Message, NoticeTime);
}
