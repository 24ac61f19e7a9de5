// The main window's menus: the main menu with its shortcut keys, opened by the menu button in
// the title bar, the picture view's context menu, and the Language menu.
#include "app/SVLangManager.h"
#include "app/SWSetting.h"
#include "app/formAbout.h"
#include "app/formMain.h"
#include "app/formShortcut.h"
#include "app/formThumbs.h"
#include "components/SVImageButton.h"
#include "components/SVPaintPanel.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextUtils.h"
#include "platform/shell/ShellExecute.h"

#include <memory>

namespace {

// Commands whose handlers belong to other parts of the window are made disabled, without a
// handler; the part that binds a command enables it.
enum TItemState : uint8_t { Ready, Waiting };

// Owner owns the item, so it is freed with the window; the caller keeps the returned pointer. Key
// defaults to scNone, no shortcut, and a Ready item is enabled at once, so its handler must be
// bound by the caller.
TMenuItem* AddItem(TComponent* Owner, TMenuItem* Parent, const char16_t* Name,
                   const String& Caption, TShortCut Key = scNone, TItemState State = Ready) {
    auto* item = new TMenuItem(Owner);
    item->SetName(Name);
    item->SetCaption(Caption);
    item->SetShortCut(Key);
    item->SetEnabled(State == Ready);
    Parent->Add(item);
    return item;
}

// The caption "-" makes the item a separator line; it gets no shortcut, and ItemOfShortCut in the
// file commands passes lines by.
TMenuItem* AddLine(TComponent* Owner, TMenuItem* Parent, const char16_t* Name) {
    return AddItem(Owner, Parent, Name, u"-");
}

// Case is ignored by lowering both sides, so "english" and "English" count as the same name.
bool SameName(const String& A, const String& B) {
    return LowerCase(A) == LowerCase(B);
}

// Makes a FormT over Owner and shows it modally; Current names it while it is open. It is freed
// on closing, so every showing starts anew.
template <class FormT> void ShowModalOnce(TfMain* Owner, FormT*& Current) {
    // The form lives only for this call: unique_ptr frees it once ShowModal returns or throws.
    const auto form = std::make_unique<FormT>(Owner);
    Current = form.get();
    // Declared after form, so it is destroyed first: Current is cleared before the form it names
    // is freed, and the form is never named after it is gone.
    struct TForget {
        FormT*& Form;
        ~TForget() { Form = nullptr; }
    } forget{Current};
    form->ShowModal();
}

} // namespace

// Items appear in the order they are added. AutoHotkeys is manual, so the "&" letters stay as
// written. Only the items whose handlers are bound below start enabled; BindFileCommands and the
// other binders set the rest through these fields, so this must run before them.
void TfMain::CreateMenus() {
    pmMain = new TPopupMenu(this);
    pmMain->SetName(u"pmMain");
    pmMain->AutoHotkeys = maManual;
    TMenuItem* root = pmMain->Items();

    miFile = AddItem(this, root, u"miFile", u"&File");
    miOpen = AddItem(this, miFile, u"miOpen", u"&Open", ShortCut('O', ssCtrl), Waiting);
    miClose = AddItem(this, miFile, u"miClose", u"&Close", scNone, Waiting);
    miSaveAs = AddItem(this, miFile, u"miSaveAs", u"Save &As", ShortCut('S', ssCtrl), Waiting);
    N12 = AddLine(this, miFile, u"N12");
    miEditCaption = AddItem(this, miFile, u"miEditCaption", u"Edit Caption", scNone, Waiting);
    N2 = AddLine(this, miFile, u"N2");
    miDelete = AddItem(this, miFile, u"miDelete", u"Delete", ShortCut(VK_DELETE, 0), Waiting);
    N1 = AddLine(this, miFile, u"N1");

    miEdit = AddItem(this, root, u"miEdit", u"&Edit");
    miCopyImage =
        AddItem(this, miEdit, u"miCopyImage", u"&Copy Image", ShortCut('C', ssCtrl), Waiting);
    N3 = AddLine(this, miEdit, u"N3");
    miCopyFile = AddItem(this, miEdit, u"miCopyFile", u"Copy &File",
                         ShortCut('C', ssShift | ssCtrl), Waiting);
    // miCopyFile and miCutFile share one handler, miCopyFileClick, which treats only Tag 1 as a
    // cut.
    miCopyFile->Tag = 0;
    miCutFile =
        AddItem(this, miEdit, u"miCutFile", u"Cu&t File", ShortCut('X', ssShift | ssCtrl), Waiting);
    miCutFile->Tag = 1;

    miView = AddItem(this, root, u"miView", u"&View");
    // Opening the View submenu refreshes its check marks from the window's current state.
    miView->OnClick = [this](TObject* Sender) { miViewClick(Sender); };
    miPreviousImage = AddItem(this, miView, u"miPreviousImage", u"Previous Image",
                              ShortCut(VK_PRIOR, 0), Waiting);
    miNextImage =
        AddItem(this, miView, u"miNextImage", u"Next Image", ShortCut(VK_NEXT, 0), Waiting);
    N7 = AddLine(this, miView, u"N7");
    miFirstImage =
        AddItem(this, miView, u"miFirstImage", u"First Image", ShortCut(VK_HOME, 0), Waiting);
    miLastImage =
        AddItem(this, miView, u"miLastImage", u"Last Image", ShortCut(VK_END, 0), Waiting);
    N6 = AddLine(this, miView, u"N6");
    miZoomIn = AddItem(this, miView, u"miZoomIn", u"Zoom In", ShortCut(VK_ADD, 0), Waiting);
    miZoomOut = AddItem(this, miView, u"miZoomOut", u"Zoom Out", ShortCut(VK_SUBTRACT, 0), Waiting);
    miZoom100 =
        AddItem(this, miView, u"miZoom100", u"Zoom 100%", ShortCut(VK_MULTIPLY, 0), Waiting);
    N5 = AddLine(this, miView, u"N5");
    // Ready, since its handler is bound on the next line.
    miBackgroundColor =
        AddItem(this, miView, u"miBackgroundColor", u"Background Color", ShortCut('B', ssAlt));
    miBackgroundColor->OnClick = [this](TObject* Sender) { miBackgroundColorClick(Sender); };
    N4 = AddLine(this, miView, u"N4");
    miAutoSize =
        AddItem(this, miView, u"miAutoSize", u"Auto Window Size", ShortCut('A', ssAlt), Waiting);
    miFitToWindow = AddItem(this, miView, u"miFitToWindow", u"Fit Image to Window",
                            ShortCut('F', ssAlt), Waiting);
    N11 = AddLine(this, miView, u"N11");
    miThumbnails =
        AddItem(this, miView, u"miThumbnails", u"Thumbnails", ShortCut(VK_F11, 0), Waiting);

    // Left empty here; BuildLanguageMenu fills it from the language manager's list.
    miLanguage = AddItem(this, root, u"miLanguage", u"&Language");

    miTools = AddItem(this, root, u"miTools", u"&Tools");
    miRotateLeft =
        AddItem(this, miTools, u"miRotateLeft", u"Rotate Left", ShortCut(VK_LEFT, ssCtrl), Waiting);
    miRotateRight = AddItem(this, miTools, u"miRotateRight", u"Rotate Right",
                            ShortCut(VK_RIGHT, ssCtrl), Waiting);

    miHelp = AddItem(this, root, u"miHelp", u"&Help");
    miShortcutKeys = AddItem(this, miHelp, u"miShortcutKeys", u"Shortcut Keys", ShortCut(VK_F1, 0));
    miShortcutKeys->OnClick = [this](TObject* Sender) { miShortcutKeysClick(Sender); };
    N9 = AddLine(this, miHelp, u"N9");
    // The caption is the address itself; miHomepageClick opens the constant, not this caption.
    miHomepage = AddItem(this, miHelp, u"miHomepage", HomepageAddress);
    miHomepage->OnClick = [this](TObject* Sender) { miHomepageClick(Sender); };
    miCheckUpdate = AddItem(this, miHelp, u"miCheckUpdate", u"Check Update...");
    miCheckUpdate->OnClick = [this](TObject* Sender) { miCheckUpdateClick(Sender); };
    N8 = AddLine(this, miHelp, u"N8");
    miAbout = AddItem(this, miHelp, u"miAbout", u"&About...");
    miAbout->OnClick = [this](TObject* Sender) { miAboutClick(Sender); };

    N10 = AddLine(this, root, u"N10");
    miExit = AddItem(this, root, u"miExit", u"E&xit", ShortCut('X', ssAlt));
    miExit->OnClick = [this](TObject* Sender) { miExitClick(Sender); };

    pmContext = new TPopupMenu(this);
    pmContext->SetName(u"pmContext");
    // The context menu's Open waits, like miOpen, for the part that binds it.
    mipOpen = AddItem(this, pmContext->Items(), u"mipOpen", u"&Open", scNone, Waiting);

    // Made last: the button's drop-down is pmMain, which must exist by then.
    CreateMenuButton();
}

void TfMain::CreateMenuButton() {
    btnMenu = new TSVImageButton(this);
    btnMenu->SetName(u"btnMenu");
    btnMenu->SetAutoSize(false);
    // A 16 by 16 button at x 0, y 5 of the title bar.
    btnMenu->SetBounds(0, 5, 16, 16);
    btnMenu->Hint = u"Menu";
    btnMenu->SetCaption(u"Menu");
    btnMenu->SetNumImages(3);
    btnMenu->SetDropDownMenu(pmMain);
    btnMenu->SetParent(pTitleBar);
}

void TfMain::miExitClick(TObject*) {
    Close();
}

// Check marks are set only here, when the menu opens, so they may lag behind between openings.
void TfMain::miViewClick(TObject*) {
    miAutoSize->SetChecked(AutoSize);
    miFitToWindow->SetChecked(FitToWindow);
    miThumbnails->SetChecked(fThumbnails != nullptr && fThumbnails->Visible());
}

void TfMain::BuildLanguageMenu() {
    // Clears the previous items, so a second build does not list each language twice.
    while (miLanguage->Count() > 0)
        delete miLanguage->Items(0);
    for (int32_t i = 0; i < LangManager->Languages.Count(); ++i) {
        auto* item = new TMenuItem(this);
        item->SetCaption(LangManager->Languages[i]);
        item->SetRadioItem(true);
        item->OnClick = [this](TObject* Sender) { OnLanguageItemClick(Sender); };
        miLanguage->Add(item);
        // Checked after Add, so the radio group it joins is miLanguage's; the saved language is
        // matched whatever its case.
        item->SetChecked(SameName(item->Caption(), Settings->Language));
    }
}

void TfMain::OnLanguageItemClick(TObject* Sender) {
    // The cast takes Sender to be one of the items BuildLanguageMenu made, the only ones given
    // this handler.
    auto* item = static_cast<TMenuItem*>(Sender);
    item->SetChecked(true);
    LangManager->SetLanguage(item->Caption());
    // The manager's own spelling of the language is stored, not the item's caption.
    Settings->Language = LangManager->Language;
    // Translating the form resets the status line, so UpdateTitle must follow it.
    LangManager->TranslateForm(u"formMain", this);
    // The translation gives the status line the start hint: it shows the open picture's status
    // again (or the hint in the new language).
    UpdateTitle();
}

void TfMain::miShortcutKeysClick(TObject*) {
    // fShortcut names the dialog only while it is open, and is nullptr again once it closes.
    ShowModalOnce(this, fShortcut);
}

void TfMain::miAboutClick(TObject*) {
    ShowModalOnce(this, fAbout);
}

void TfMain::miHomepageClick(TObject*) {
    // The constant address: a language file may give the item any caption.
    ShellExecuteW(Handle(), u"open", HomepageAddress, {}, u"", SW_SHOW);
}

void TfMain::miCheckUpdateClick(TObject*) {
    RunUpdateCheck(false);
}

// The helper is found as "updatecheck" in the program's folder; the trailing delimiter is added so
// that ExeDir works with or without one.
void TfMain::RunUpdateCheck(bool Silent) {
    // One argument per field, no shell in between: a field is passed on as it is, quotes and all.
    std::vector<String> arguments = {u"Solvaneview", u"200812171900", u"1.0.2.195",
                                     UpdateDescriptionAddress, u"English"};
    // Only a check the user asked for adds this argument, so a Silent check passes one argument
    // fewer.
    if (!Silent) arguments.push_back(u"showupdatemsg");
    ShellExecuteW(nullptr, u"open", IncludeTrailingPathDelimiter(ExeDir) + u"updatecheck",
                  arguments, u"", SW_SHOW);
}
