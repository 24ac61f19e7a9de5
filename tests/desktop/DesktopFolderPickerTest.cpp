// The shell's folder picker run modally and answered through the toolkit's dialog: its title, the
// folder it starts in, the choice and cancelling.
#include "components/SVShellUtils.h"

#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

namespace {

String Str(const std::filesystem::path& Path) {
    return StrFromUtf8(Path.string());
}

// Once the picker shows, notes its title and folder and accepts or cancels it.
void AnswerPicker(bool Accept, QString& Title, QString& Folder) {
    QTimer::singleShot(0, [Accept, &Title, &Folder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        Title = dialog->windowTitle();
        Folder = dialog->directory().absolutePath();
        // The picker's own slot takes the folder shown, as its Choose button does.
        QMetaObject::invokeMethod(dialog, Accept ? "accept" : "reject");
    });
}

} // namespace

TEST(DesktopFolderPicker, ShowsOpenAtThePathAndReturnsTheChoice) {
    ScratchFolder folder;
    QString title, shown;
    AnswerPicker(true, title, shown);
    EXPECT_EQ(ombrelShell::BrowseForFolder(Str(folder.Path())), Str(folder.Path()));
    EXPECT_EQ(title, QStringLiteral("Open"));
    EXPECT_EQ(shown, QString::fromStdString(folder.Path().string()));
    AnswerPicker(false, title, shown);
    EXPECT_EQ(ombrelShell::BrowseForFolder(Str(folder.Path())), u"");
}
