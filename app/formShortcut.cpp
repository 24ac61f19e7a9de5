// The shortcut key list.
#include "app/formShortcut.h"

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Memo.h"
#include "platform/ui/StdCtrls.h"

TfShortcut* fShortcut = nullptr;

// Built on the first call and kept for the program's life, so every caller shares the same list.
// The empty strings become blank lines between the key groups. A short key gets two tabs and a
// longer one a single tab, so the descriptions tend to line up.
const std::vector<String>& ShortcutKeyLines() {
    static const std::vector<String> lines = {
        u"Ctrl+O\t\tOpen",
        u"Ctrl+S\t\tSave As",
        u"Delete\t\tDelete File",
        u"Alt+X\t\tExit Program",
        u"ESC\t\tMinimize Window",
        u"Ctrl+C\t\tCopy Image",
        u"Shift+Ctrl+C\tCopy File",
        u"Shift+Ctrl+X\tCut File",
        u"PageUp\t\tPrevious Image",
        u"PageDown\tNext Image",
        u"Home\t\tFirst Image",
        u"End\t\tLast Image",
        u"Num + \t\tZoom In",
        u"Num -\t\tZoom Out",
        u"Num *\t\tZoom 100%",
        u"B\t\tSet background color",
        u"A\t\tToggle Auto Window Size",
        u"F\t\tToggle Fit Image to Window",
        u"Ctrl+Left\t\tRotate Left",
        u"Ctrl+Right\tRotate Right",
        u"F1\t\tShortcut Keys",
        u"",
        u"Left\t\tScroll Left (10 pixels)",
        u"Right\t\tScroll Right (10 pixels)",
        u"Up\t\tScroll Up (10 pixels)",
        u"Down\t\tScroll Down (10 pixels)",
        u"Shift+Left\tScroll Left (Window Width)",
        u"Shift+Right\tScroll Right (Window Width)",
        u"Shift+Up\t\tScroll Up (Window Height)",
        u"Shift+Down\tScroll Down (Window Height)",
        u"",
        u"Wheel Down\tNext Image",
        u"Wheel Up\tPrevious Image",
        u"Ctrl+Wheel Down\tZoom Out",
        u"Ctrl+Wheel Up\tZoom In",
    };
    return lines;
}

namespace {

// The Close button's distance from the right edge, taken from the design: the client width 492
// less the button's left 408, which is 84 pixels. If the panel is resized to 600 wide, the button
// moves to 600 - 84 = 516.
constexpr int32_t CloseButtonRightGap = 492 - 408;

void SetTahoma(TFont* Font) {
    Font->SetName(u"Tahoma");
    Font->SetHeight(-11);
}

} // namespace

// The window is built in code. A 35-pixel panel docked at the bottom holds the Close button, and a
// read-only memo fills the rest of the window with the key list.
TfShortcut::TfShortcut(TComponent* AOwner)
    : TForm(AOwner), TntPanel1(new TPanel(this)), btnClose(new TButton(this)),
      Memo1(new TMemo(this)) {
    SetBorderStyle(bsSizeToolWin);
    SetCaption(u"Shortcut Keys");
    SetClientSize(492, 379);
    SetColor(clBtnFace);
    Position = poOwnerFormCenter;

    TntPanel1->SetName(u"TntPanel1");
    TntPanel1->SetHeight(35);
    TntPanel1->SetAlign(alBottom);
    TntPanel1->SetBevelOuter(bvNone);
    TntPanel1->SetParent(this);
    // The button keeps its distance to the panel's right edge, as anchored top and right.
    TntPanel1->OnResize = [this](TObject*) {
        btnClose->SetLeft(TntPanel1->Width() - CloseButtonRightGap);
    };

    btnClose->SetName(u"btnClose");
    btnClose->SetBounds(408, 6, 75, 25);
    btnClose->SetCaption(u"&Close");
    SetTahoma(btnClose->Font());
    // With both Default and Cancel set, Close answers the default key and the cancel key alike.
    // Its mrOk result ends a modal showing of the list.
    btnClose->Default = true;
    btnClose->Cancel = true;
    btnClose->ModalResult = mrOk;
    btnClose->SetParent(TntPanel1);

    Memo1->SetName(u"Memo1");
    Memo1->SetAlign(alClient);
    Memo1->SetReadOnly(true);
    Memo1->SetScrollBars(ssVertical);
    SetTahoma(Memo1->Font());
    Memo1->SetLines(ShortcutKeyLines());
    Memo1->SetParent(this);
    // Focus starts in the memo, so the list can be scrolled from the keyboard at once.
    ActiveControl = Memo1;
}
