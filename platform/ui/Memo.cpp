// The memo over the toolkit's plain-text field.
#include "platform/ui/Memo.h"

#include "platform/ui/Forms.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

QColor QtColorOf(TColor Color) {
    const TColor rgb = ColorToRGB(Color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// Lines are joined with a line feed between them and none after the last, so an empty vector gives
// empty text; for example {"a", ""} gives "a\n", which TextEdited splits back into the same two
// lines.
QString JoinedLines(const std::vector<String>& Lines) {
    QString text;
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (i > 0) text += u'\n';
        text += QString::fromStdU16String(Lines[i]);
    }
    return text;
}

// Hands the memo's keys to its control as key messages first, as the system's edit control
// does; Esc, and Enter the memo does not take, then go to the form's buttons.
class TMemoKeys : public QObject {
public:
    TMemoKeys(TMemo* AControl, QObject* AParent) : QObject(AParent), FControl(AControl) {}

protected:
    // Only key presses are looked at; answering true keeps the key from the field, false lets the
    // field type or act on it.
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(Event);
        const platform::detail::TKeyMessageScope keyState(key->modifiers());
        const uint16_t vk =
            platform::detail::VirtualKeyOf(key->key(), key->modifiers() & Qt::KeypadModifier);
        // The control's own key handling runs first with a repeat count of 1; a nonzero answer
        // means it took the key, and the field never sees it.
        if (vk != 0 && FControl->Perform(WM_KEYDOWN, vk, 1) != 0) return true;
        // Enter belongs to the memo only when WantReturns is on and the memo is not read-only;
        // otherwise it is offered to the form like Esc.
        const bool takesReturn = FControl->WantReturns && !FControl->ReadOnly();
        if (vk == VK_ESCAPE || (vk == VK_RETURN && !takesReturn))
            return platform::detail::SendDialogKey(FControl, vk) || vk == VK_ESCAPE;
        return false;
    }

private:
    TMemo* FControl;
};

} // namespace

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner), FFont(new TFont) {
    // Only the size is set; the position stays as the base constructor left it.
    SetBounds(Left(), Top(), 185, 89);
    SetColor(clWindow);
    TabStop = true;
    FFont->OnChange = [this](TObject*) { ApplyFontAndColor(); };
}

TMemo::~TMemo() {
    // The font outlives this body and its callback captures this memo, so it is cleared to keep a
    // late change from calling ApplyFontAndColor on a memo being destroyed.
    FFont->OnChange = nullptr;
}

void TMemo::SetLines(const std::vector<String>& Value) {
    if (FEdit != nullptr) {
        // Without the early return, OnChange would run twice, once from the field's change signal
        // and once here.
        FEdit->setPlainText(JoinedLines(Value)); // tells OnChange through the field
        return;
    }
    // With no field yet, identical lines are skipped so OnChange runs only on a real change.
    if (Value == FLines) return;
    FLines = Value;
    if (OnChange) OnChange(this);
}

void TMemo::SetReadOnly(bool Value) {
    FReadOnly = Value;
    if (FEdit != nullptr) FEdit->setReadOnly(Value);
}

void TMemo::SetScrollBars(TScrollStyle Value) {
    FScrollBars = Value;
    ApplyScrollBars();
}

void TMemo::ApplyScrollBars() {
    if (FEdit == nullptr) return;
    const bool vertical = FScrollBars == ssVertical || FScrollBars == ssBoth;
    const bool horizontal = FScrollBars == ssHorizontal || FScrollBars == ssBoth;
    FEdit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    FEdit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAlwaysOff);
    // Without a horizontal bar long lines wrap at the field's edge, as the system's memo does.
    FEdit->setLineWrapMode(horizontal ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

void TMemo::ApplyFontAndColor() {
    if (FEdit == nullptr) return;
    QFont font(QString::fromStdU16String(FFont->Name()));
    // A negative height is taken by its size, since the toolkit needs a positive pixel size.
    font.setPixelSize(std::abs(FFont->Height()));
    font.setBold(FFont->Style().Contains(fsBold));
    FEdit->setFont(font);
    FEdit->setTabStopDistance(QFontMetricsF(font).averageCharWidth() * 8);
    QPalette palette = FEdit->palette();
    palette.setColor(QPalette::Base, QtColorOf(Color()));
    palette.setColor(QPalette::Text, QtColorOf(FFont->Color()));
    FEdit->setPalette(palette);
}

void TMemo::TextEdited() {
    const QString text = FEdit->toPlainText();
    FLines.clear();
    // Empty text gives no lines rather than one empty line, matching JoinedLines for an empty
    // vector.
    if (!text.isEmpty())
        for (const QString& line : text.split(u'\n'))
            FLines.push_back(line.toStdU16String());
    if (OnChange) OnChange(this);
}

void TMemo::Dispatch(TMessage& Message) {
    TWinControl::Dispatch(Message);
    // The base runs first so that Color() already answers the new colour.
    if (Message.Msg == CM_COLORCHANGED) ApplyFontAndColor();
}

void TMemo::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* client = NativeWindow()->ClientWidget();
    FEdit = new QPlainTextEdit(client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FEdit);
    // Tab moves the focus on instead of typing a tab character.
    FEdit->setTabChangesFocus(true);
    FEdit->setReadOnly(FReadOnly);
    // Keyboard selection and the caret stay in a read-only memo, as in the system's.
    FEdit->setTextInteractionFlags(FEdit->textInteractionFlags() | Qt::TextSelectableByKeyboard);
    {
        // Signals are blocked so that loading the stored lines does not run TextEdited and raise
        // OnChange.
        const QSignalBlocker quiet(FEdit); // the lines are already the control's
        FEdit->setPlainText(JoinedLines(FLines));
    }
    // The filter is a child of the field and is freed with it.
    FEdit->installEventFilter(new TMemoKeys(this, FEdit));
    platform::detail::TakeFocusFor(FEdit, this);
    QObject::connect(FEdit, &QPlainTextEdit::textChanged, FEdit,
                     [this] { platform::detail::RunHandler([this] { TextEdited(); }); });
    ApplyFontAndColor();
    ApplyScrollBars();
}

void TMemo::DestroyWnd() {
    // Nulling first makes SetLines, SetReadOnly and the Apply methods fall back to the stored
    // state until CreateWnd makes a new field.
    FEdit = nullptr; // deleted with the client widget; FLines follows every edit
    TWinControl::DestroyWnd();
}
