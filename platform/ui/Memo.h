// The class library's memo: several lines of text in a window of their own, with scroll bars.
#pragma once

#include "platform/gfx/Font.h"
#include "platform/ui/Controls.h"

#include <memory>
#include <vector>

class QPlainTextEdit;

// A multi-line text field. Tabs in the text stop every eight average character widths, as the
// system's edit control sets them. Keys reach OnKeyDown first; Esc goes on to the form's cancel
// button, and so does Enter to its default button when the memo does not take it (read-only, or
// WantReturns off). Tab moves the focus on.
class TMemo : public TWinControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    // The text line by line, without line ends; empty text has no lines.
    const std::vector<String>& Lines() const { return FLines; }
    void SetLines(const std::vector<String>& Value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle Value);
    TFont* Font() { return FFont.get(); }
    // Enter types a line break (when not read-only).
    bool WantReturns = true;
    TNotifyEvent OnChange;

    void Dispatch(TMessage& Message) override;

protected:
    void CreateWnd() override;
    void DestroyWnd() override;

private:
    void ApplyFontAndColor();
    void ApplyScrollBars();
    void TextEdited();

    std::vector<String> FLines;
    bool FReadOnly = false;
    TScrollStyle FScrollBars = ssNone;
    std::unique_ptr<TFont> FFont;
    QPlainTextEdit* FEdit = nullptr;
};
