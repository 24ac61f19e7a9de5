// The list of the viewer's shortcut keys, in a sizeable tool window with a Close button.
#pragma once

#include "platform/ui/Forms.h"

#include <vector>

class TPanel;
class TButton;
class TMemo;

// The lines the list shows: key, one or two tabs, what the key does. Fixed text, not translated.
const std::vector<String>& ShortcutKeyLines();

class TfShortcut : public TForm {
public:
    explicit TfShortcut(TComponent* AOwner);

    TPanel* TntPanel1;
    TButton* btnClose;
    TMemo* Memo1;
};

// The list while it is shown, nil otherwise.
extern TfShortcut* fShortcut;
