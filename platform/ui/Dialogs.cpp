// The standard dialogs on the toolkit's dialogs: file open, colour, font and the message box.
#include "platform/ui/Dialogs.h"

#include "platform/gfx/QtRuntime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

namespace {

// The parts of Text between Separator characters.
std::vector<String> Split(const String& Text, char16_t Separator) {
    std::vector<String> parts;
    size_t start = 0;
    while (true) {
        const size_t end = Text.find(Separator, start);
        parts.push_back(Text.substr(start, end == String::npos ? String::npos : end - start));
        if (end == String::npos) return parts;
        start = end + 1;
    }
}

// Description without a trailing " (...)" group and trailing blanks.
String PlainDescription(String Description) {
    if (!Description.empty() && Description.back() == u')') {
        const size_t open = Description.rfind(u'(');
        if (open != String::npos) Description.erase(open);
    }
    while (!Description.empty() && Description.back() == u' ')
        Description.pop_back();
    return Description;
}

} // namespace

std::vector<String> DialogNameFilters(const String& Filter) {
    std::vector<String> filters;
    if (Filter.empty()) return filters;
    const std::vector<String> parts = Split(Filter, u'|');
    for (size_t i = 0; i < parts.size(); i += 2) {
        String patterns;
        if (i + 1 < parts.size())
            for (const String& pattern : Split(parts[i + 1], u';'))
                if (!pattern.empty()) patterns += (patterns.empty() ? u"" : u" ") + pattern;
        filters.push_back(PlainDescription(parts[i]) + u" (" + patterns + u")");
    }
    return filters;
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

namespace {

// The extension a filter's patterns name when they are exactly one "*.ext"; empty otherwise.
QString SingleExtension(const QString& Filter) {
    const qsizetype open = Filter.lastIndexOf(u'(');
    if (open < 0 || !Filter.endsWith(u')')) return {};
    const QStringList patterns =
        Filter.sliced(open + 1, Filter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
    if (patterns.size() != 1 || !patterns[0].startsWith(QStringLiteral("*."))) return {};
    const QString ext = patterns[0].mid(2);
    return ext.contains(u'*') || ext.contains(u'?') ? QString() : ext;
}

// The file dialog that asks itself before a save replaces an existing file. The toolkit's own
// question looks for the file by the name's UTF-8 bytes, so a name kept with bytes that are not
// UTF-8 would pass unasked; this one looks for the very name the dialog returns.
class TFileDialog : public QFileDialog {
public:
    bool AskBeforeReplacing = false;

    void accept() override {
        const QStringList files = selectedFiles();
        if (AskBeforeReplacing && acceptMode() == AcceptSave && !files.isEmpty()) {
            const QFileInfo chosen(files.first());
            if (FileExists(chosen.absoluteFilePath().toStdU16String()) &&
                !ReplaceConfirmed(chosen.fileName()))
                return;
        }
        QFileDialog::accept();
    }

private:
    // The toolkit's question, with No as the default and focused answer; the dialog stays open
    // after No.
    bool ReplaceConfirmed(const QString& Name) {
        const QString shown = QString::fromStdU16String(DisplayFileName(Name.toStdU16String()));
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(shown),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        box.button(QMessageBox::No)->setFocus(Qt::OtherFocusReason);
        return box.exec() == QMessageBox::Yes;
    }
};

} // namespace

bool TOpenDialog::Execute() {
    return RunDialog(false);
}

bool TSaveDialog::Execute() {
    return RunDialog(true);
}

bool TOpenDialog::RunDialog(bool Save) {
    EnsureGuiApplication();
    TFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.AskBeforeReplacing = (Options & ofOverwritePrompt) != 0;
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (!FTitle.empty()) dialog.setWindowTitle(QString::fromStdU16String(FTitle));
    QStringList filters;
    for (const String& filter : DialogNameFilters(FFilter))
        filters.append(QString::fromStdU16String(filter));
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        if (FFilterIndex >= 1 && FFilterIndex <= filters.size())
            dialog.selectNameFilter(filters[FFilterIndex - 1]);
    }
    const String folder = !FInitialDir.empty() ? FInitialDir : ExtractFilePath(FFileName);
    if (!folder.empty()) dialog.setDirectory(QString::fromStdU16String(folder));
    if (!FFileName.empty())
        dialog.selectFile(QFileInfo(QString::fromStdU16String(FFileName)).fileName());
    if (Save) {
        const auto suffixFor = [this](const QString& Filter) {
            const QString ext = SingleExtension(Filter);
            return ext.isEmpty() ? QString::fromStdU16String(FDefaultExt) : ext;
        };
        dialog.setDefaultSuffix(suffixFor(dialog.selectedNameFilter()));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog, suffixFor](const QString& Filter) {
                             dialog.setDefaultSuffix(suffixFor(Filter));
                         });
    }

    // A shut-down under way cancels every dialog that is still to come.
    if (platform::detail::TerminationRequested()) return false;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    FFileName = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdU16String();
    const qsizetype shown = filters.indexOf(dialog.selectedNameFilter());
    if (shown >= 0) FFilterIndex = static_cast<int32_t>(shown) + 1;
    return true;
}

namespace {

QWidget* OwnerWidget(HWND Owner) {
    platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Owner);
    return window == nullptr || window->Frame == nullptr ? nullptr : window->Frame->window();
}

QMessageBox::Icon IconOf(uint32_t Type) {
    switch (Type & 0xF0) {
    case MB_ICONSTOP:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int32_t MessageBoxW(HWND Owner, const String& Text, const String& Caption, uint32_t Type) {
    platform::detail::StartWindowLayer();
    QMessageBox box(IconOf(Type), QString::fromStdU16String(Caption),
                    QString::fromStdU16String(Text), QMessageBox::NoButton, OwnerWidget(Owner));
    const bool second = (Type & MB_DEFBUTTON2) != 0;
    switch (Type & 0x0F) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(second ? QMessageBox::Cancel : QMessageBox::Ok);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    if (platform::detail::TerminationRequested()) return IDCANCEL;
    // The program's windows take no input while the box is up; the box itself, a child of its
    // owner's window in the toolkit, stays enabled.
    const platform::detail::TDisabledTaskWindows others(nullptr);
    box.setEnabled(true);
    // Disabling moved the box's focus off its default button; Enter and Space go to the focused
    // button, so the default takes the focus again.
    if (QPushButton* answer = box.defaultButton()) answer->setFocus(Qt::OtherFocusReason);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

bool TFontDialog::Execute() {
    platform::detail::StartWindowLayer();
    QFont initial(QString::fromStdU16String(FFont.Name()));
    // A negative height is the character height in pixels; a cell height is near enough.
    initial.setPixelSize(std::max(1, std::abs(FFont.Height())));
    const TFontStyles style = FFont.Style();
    initial.setBold(style.Contains(fsBold));
    initial.setItalic(style.Contains(fsItalic));
    initial.setUnderline(style.Contains(fsUnderline));
    initial.setStrikeOut(style.Contains(fsStrikeOut));
    QFontDialog dialog(initial);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QFont chosen = dialog.selectedFont();
    FFont.SetName(chosen.family().toStdU16String());
    if (chosen.pixelSize() > 0)
        FFont.SetHeight(-chosen.pixelSize());
    else
        FFont.SetSize(static_cast<int32_t>(Round(chosen.pointSizeF())));
    TFontStyles chosenStyle;
    if (chosen.bold()) chosenStyle.Include(fsBold);
    if (chosen.italic()) chosenStyle.Include(fsItalic);
    if (chosen.underline()) chosenStyle.Include(fsUnderline);
    if (chosen.strikeOut()) chosenStyle.Include(fsStrikeOut);
    FFont.SetStyle(chosenStyle);
    return true;
}

bool TColorDialog::Execute() {
    platform::detail::StartWindowLayer();
    const TColor rgb = ColorToRGB(Color);
    QColorDialog dialog(QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb)));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QColor chosen = dialog.selectedColor();
    Color = RGB(chosen.red(), chosen.green(), chosen.blue());
    return true;
}
