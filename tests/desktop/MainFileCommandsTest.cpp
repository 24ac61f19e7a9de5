// The main window's file commands driven in-process on the offscreen platform, their dialogs
// answered as a user would: Delete to a trash of the test's own (Shift+Delete for good), the
// quarter turns, Copy and Cut File, and Save As with its dialog, the quality dialog and a save
// that fails half-way.
#include "app/Captions.h"
#include "app/SVLangManager.h"
#include "app/SWSetting.h"
#include "app/TitleLine.h"
#include "app/formJPEG.h"
#include "app/formMain.h"
#include "app/formMessage.h"
#include "components/SVAALabel.h"
#include "components/SVDropSource.h"
#include "components/SVDropTarget.h"
#include "components/SVLabel.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/view/VistrelView.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "platform/ui/NativeWindow.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/desktop/MessageBoxWatch.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using enum TVLPixelFormat;

namespace {

String Str(const std::string& Path) {
    return StrFromUtf8(Path);
}

// A PNG (or a BMP or a JPEG, by the name) of Width x Height with pixels from Seed.
void WritePicture(const std::string& Path, int32_t Width, int32_t Height, int32_t Seed) {
    TVLBitmap bitmap(Width, Height, vl24RGB);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int32_t x = 0; x < Width * 3; ++x)
            row[x] = static_cast<uint8_t>(x * 7 + y * 3 + Seed);
    }
    TVistrelIO io(nullptr);
    io.SetAttachedBitmap(&bitmap);
    if (Path.ends_with(".bmp"))
        io.SaveToFileBMP(Str(Path));
    else if (Path.ends_with(".jpg"))
        io.SaveToFileJPEG(StrFromFileSystemName(Path));
    else
        io.SaveToFilePNG(Str(Path));
    ASSERT_FALSE(io.AbortingFlag) << Path;
}

// True when Info has a line "DeletionDate=YYYY-MM-DDThh:mm:ss".
bool IsDeletionDateLine(const std::string& Info) {
    const std::string key = "\nDeletionDate=";
    const size_t at = Info.find(key);
    if (at == std::string::npos) return false;
    const std::string date = Info.substr(at + key.size(), 20);
    const std::string shape = "dddd-dd-ddTdd:dd:dd\n";
    if (date.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(date[i]))
                            : date[i] != shape[i])
            return false;
    return true;
}

// Runs Answer with the active modal widget of type WidgetT once the event loop runs.
template <class WidgetT> void AnswerModal(std::function<void(WidgetT&)> Answer) {
    QTimer::singleShot(0, [Answer = std::move(Answer)] {
        auto* widget = qobject_cast<WidgetT*>(QApplication::activeModalWidget());
        ASSERT_NE(widget, nullptr);
        Answer(*widget);
    });
}

// Answers the next message box with Button; Text receives its text.
void AnswerBox(QMessageBox::StandardButton Button, QString* Text = nullptr) {
    AnswerModal<QMessageBox>([=](QMessageBox& Box) {
        if (Text != nullptr) *Text = Box.text();
        Box.button(Button)->click();
    });
}

// Answers with Button the message box whose text holds Part, whenever it opens; Text receives its
// text. The box is waited for while the returned timer lives.
std::unique_ptr<QTimer> AnswerBoxHolding(const QString& Part, QMessageBox::StandardButton Button,
                                         QString* Text) {
    auto poll = std::make_unique<QTimer>();
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->text().contains(Part)) return;
        timer->stop();
        *Text = box->text();
        box->button(Button)->click();
    });
    timer->start(5);
    return poll;
}

// Once a message box is up and a button of it has the application's keyboard focus, presses and
// releases Key on that widget, as the keyboard does; Text receives the box's text and Focused the
// focused button's text. A box without a focused button, or one that Key leaves open, fails the
// test and is answered No. The box is waited for while the returned timer lives.
std::unique_ptr<QTimer> PressOnTheFocusedWidget(Qt::Key Key, QString* Text, QString* Focused) {
    auto poll = std::make_unique<QTimer>();
    QTimer* timer = poll.get();
    QObject::connect(timer, &QTimer::timeout, timer, [=, polls = 0]() mutable {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        if (box != nullptr && ++polls == 12000) { // a minute without a focused button: a give-up
            timer->stop();
            ADD_FAILURE() << "no button of the box has the keyboard focus";
            box->button(QMessageBox::No)->click();
            return;
        }
        if (box == nullptr || button == nullptr || !box->isAncestorOf(button)) return;
        timer->stop();
        *Text = box->text();
        *Focused = button->text();
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier);
        QApplication::sendEvent(button, &release);
        QTimer::singleShot(0, [open = QPointer<QMessageBox>(box)] {
            if (open.isNull() || !open->isVisible()) return;
            ADD_FAILURE() << "the key left the box open";
            open->button(QMessageBox::No)->click();
        });
    });
    timer->start(5);
    return poll;
}

// Runs Command; true when a modal window opened meanwhile (it is closed at once).
bool OpensAModalWindow(const std::function<void()>& Command) {
    bool opened = false;
    QTimer::singleShot(0, [&opened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    Command();
    QApplication::processEvents();
    return opened;
}

// Answers the next save dialog: picks filter number Filter (from 1) and saves as Name.
void AnswerSaveDialog(int Filter, const QString& Name, QString* ShownFilter = nullptr,
                      QString* ShownName = nullptr) {
    AnswerModal<QFileDialog>([=](QFileDialog& d) {
        if (ShownFilter != nullptr) *ShownFilter = d.selectedNameFilter();
        if (ShownName != nullptr && !d.selectedFiles().isEmpty())
            *ShownName = QFileInfo(d.selectedFiles().first()).fileName();
        d.selectNameFilter(d.nameFilters()[Filter - 1]);
        emit d.filterSelected(d.nameFilters()[Filter - 1]);
        d.selectFile(Name);
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    });
}

// Runs Answer once the JPEG quality dialog is open.
void AnswerJpegDialog(std::function<void(TfJPEGOption&)> Answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, Answer = std::move(Answer)] {
        if (fJPEGOption == nullptr || !fJPEGOption->Visible()) return;
        poll->stop();
        poll->deleteLater();
        Answer(*fJPEGOption);
    });
    poll->start(5);
}

class MainFiles : public testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) FOldDataHome = old;
        setenv("XDG_CONFIG_HOME", (Root.Path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Root.Path() / "data").c_str(), 1);
        raster::InitializeRasterLibrary();
        fMessage = new TfMessage(nullptr);
        Main = std::make_unique<TfMain>(nullptr);
        // The program's English texts, which sit beside the program, not beside the tests.
        delete LangManager;
        LangManager = new TSVLangManager(u"English", Str(std::string(TestsDir) + "/../data/"));
        Main->Show();
        fs::create_directories(Pictures());
        for (int32_t i = 1; i <= 5; ++i)
            WritePicture(Picture(i), 20 + i, 10 + i, i);
        WriteFileBytes(Pictures() / ".description",
                       "\xEF\xBB\xBFp3.png=The third\r\np5.png=The last\r\n");
    }
    void TearDown() override {
        Main.reset();
        delete fMessage;
        fMessage = nullptr;
        raster::FinalizeRasterLibrary();
        if (FOldDataHome)
            setenv("XDG_DATA_HOME", FOldDataHome->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    fs::path Pictures() const { return Root.Path() / "pics"; }
    std::string Picture(int32_t N) const {
        return (Pictures() / ("p" + std::to_string(N) + ".png")).string();
    }
    fs::path Trash() const { return Root.Path() / "data" / "Trash"; }
    String Shown() const {
        if (Main->CurrentIndex < 0) return {};
        const String path = (*Main->FileList)[Main->CurrentIndex];
        return path.substr(path.find_last_of(u'/') + 1);
    }
    std::string Descriptions() const { return FileContents(Pictures() / ".description"); }
    // Presses Key with Modifiers in the picture view, as the keyboard does.
    void PressKey(Qt::Key Key, Qt::KeyboardModifiers Modifiers) {
        Main->View->SetFocus();
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Solvaneview")) window = w;
        ASSERT_NE(window, nullptr);
        ASSERT_NE(window->focusWidget(), nullptr);
        QKeyEvent press(QEvent::KeyPress, Key, Modifiers);
        QApplication::sendEvent(window->focusWidget(), &press);
    }
    void PressShiftDelete() { PressKey(Qt::Key_Delete, Qt::ShiftModifier); }
    // Presses and releases Key, typing Text, in the widget of the window that has the focus.
    void Type(Qt::Key Key, const QString& Text) {
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("Solvaneview")) window = w;
        ASSERT_NE(window, nullptr);
        QWidget* focus = window->focusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
        QApplication::sendEvent(focus, &release);
    }

    ScratchFolder Root;
    std::unique_ptr<TfMain> Main;

private:
    std::optional<std::string> FOldDataHome;
};

} // namespace

TEST_F(MainFiles, DeleteMovesTheThirdOfFiveToTheTrashAndShowsTheFormerFourth) {
    Main->OpenPath(Str(Picture(3)));
    ASSERT_EQ(Shown(), u"p3.png");
    QString question;
    AnswerBox(QMessageBox::Yes, &question);
    Main->miDeleteClick(Main->miDelete);

    EXPECT_EQ(question, QStringLiteral("Move \"p3.png\" to the trash?"));
    EXPECT_FALSE(fs::exists(Picture(3)));
    EXPECT_TRUE(fs::exists(Trash() / "files" / "p3.png"));
    std::string info;
    ASSERT_TRUE(RunTool("cat '" + (Trash() / "info" / "p3.png.trashinfo").string() + "'", info));
    EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
    EXPECT_NE(info.find("\nPath=" + Picture(3) + "\n"), std::string::npos) << info;
    EXPECT_TRUE(IsDeletionDateLine(info)) << info;

    ASSERT_EQ(Main->FileList->Count(), 4);
    EXPECT_EQ(Main->CurrentIndex, 2);
    EXPECT_EQ(Shown(), u"p4.png");
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 24); // the picture itself, not only the list
    EXPECT_NE(Main->lTitle->Caption().find(u"p4.png"), String::npos);
    EXPECT_TRUE(fMessage->Visible());
    // Its caption line went; the other stays.
    const std::string captions = Descriptions();
    EXPECT_EQ(captions.find("p3.png"), std::string::npos) << captions;
    EXPECT_NE(captions.find("p5.png=The last"), std::string::npos) << captions;
}

TEST_F(MainFiles, ACancelledDeleteChangesNothing) {
    Main->OpenPath(Str(Picture(3)));
    const std::string captions = Descriptions();
    const std::string title = Utf8FromStr(Main->lTitle->Caption());
    AnswerBox(QMessageBox::No);
    Main->miDeleteClick(Main->miDelete);
    EXPECT_TRUE(fs::exists(Picture(3)));
    EXPECT_FALSE(fs::exists(Trash() / "files" / "p3.png"));
    EXPECT_EQ(Main->FileList->Count(), 5);
    EXPECT_EQ(Shown(), u"p3.png");
    EXPECT_EQ(Utf8FromStr(Main->lTitle->Caption()), title);
    EXPECT_EQ(Descriptions(), captions);
    EXPECT_FALSE(fMessage->Visible());
}

// Another program puts a different picture under the shown name (a second process renames a
// file over it), or renames the shown file away or deletes it, before the key or while the
// question, the caption editor or Save As's question is open: Delete, Shift+Delete, a typed
// caption, Shift+Ctrl+C, Shift+Ctrl+X and Save As over the file act on nothing the user has not
// seen. The picture now under the name shows, or the picture stays when no file has the name, a
// message says which, and the next Delete asks about the picture under the name. Save As over a
// name that no file holds any more writes the picture there, replacing nothing of anyone's.
TEST_F(MainFiles, ACommandOnAFileAnotherProgramReplacedActsOnNothingUnseen) {
    enum class TCommand { Trash, DeleteForGood, Caption, CopyFile, CutFile, SaveOver };
    enum class TChange { Replaced, RenamedAway, Deleted };
    struct Case {
        TCommand Command;
        bool WhileAsked; // changed while the question or the editor is open
        const char* Name;
    };
    const Case cases[] = {
        {TCommand::Trash, false, "Delete"},
        {TCommand::Trash, true, "Delete, changed while asked"},
        {TCommand::DeleteForGood, false, "Shift+Delete"},
        {TCommand::DeleteForGood, true, "Shift+Delete, changed while asked"},
        {TCommand::Caption, false, "caption"},
        {TCommand::Caption, true, "caption, changed while typed"},
        {TCommand::CopyFile, false, "Shift+Ctrl+C"},
        {TCommand::CutFile, false, "Shift+Ctrl+X"},
        {TCommand::SaveOver, false, "Save As over it"},
        {TCommand::SaveOver, true, "Save As over it, changed while asked"},
    };
    const std::string other = (Root.Path() / "other.png").string();
    const std::string away = (Root.Path() / "away.png").string();
    const String kept = Str((Root.Path() / "kept.png").string());
    const std::string captions = Descriptions();
    std::vector<uint8_t> replacement;
    // The picture under the name last: the commands after the table act on it.
    for (const TChange change : {TChange::Deleted, TChange::RenamedAway, TChange::Replaced}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (change == TChange::Replaced      ? ", replaced"
                                                : change == TChange::RenamedAway ? ", renamed away"
                                                                                 : ", deleted"));
            WritePicture(Picture(3), 23, 13, 3);
            const std::vector<uint8_t> original = Root.Read("pics/p3.png");
            Main->OpenPath(Str(Picture(3)));
            ASSERT_EQ(Main->View->GetVLBitmap()->GetWidth(), 23);
            WritePicture(other, 40, 17, 9);
            replacement = Root.Read("other.png");
            {
                // On the clipboard before: another file, which no command here replaces.
                TSVDropFileSource source(nullptr);
                source.Files().Add(kept);
                ASSERT_TRUE(source.CopyToClipboard());
            }
            bool changed = false;
            // The calls another program's mv or rm makes, made here without a process each.
            const auto changeFile = [&] {
                std::error_code error;
                if (change == TChange::Replaced)
                    fs::rename(other, Picture(3), error);
                else if (change == TChange::RenamedAway)
                    fs::rename(Picture(3), away, error);
                else if (!fs::remove(Picture(3), error))
                    error = std::make_error_code(std::errc::no_such_file_or_directory);
                changed = !error;
                EXPECT_TRUE(changed) << error.message();
            };
            fMessage->HideNow();
            if (!c.WhileAsked) changeFile();

            // Save As is given the shown file's own name.
            if (c.Command == TCommand::SaveOver) AnswerSaveDialog(4, QStringLiteral("p3.png"));
            int questions = 0;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                ++questions;
                if (!changed) changeFile();
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                (yes != nullptr ? yes : box->button(QMessageBox::Ok))->click();
            });
            poll.start(5);
            switch (c.Command) {
            case TCommand::Caption:
                Main->View->SetFocus();
                Type(Qt::Key_Space, QStringLiteral(" "));
                EXPECT_EQ(Main->eCaption->Visible(), c.WhileAsked);
                if (Main->eCaption->Visible()) {
                    for (const char letter : std::string("neu"))
                        Type(static_cast<Qt::Key>(Qt::Key_A + (letter - 'a')),
                             QString(QChar(letter)));
                    if (!changed) changeFile();
                    Type(Qt::Key_Return, QStringLiteral("\r"));
                }
                break;
            case TCommand::CopyFile:
            case TCommand::CutFile:
                PressKey(c.Command == TCommand::CutFile ? Qt::Key_X : Qt::Key_C,
                         Qt::ShiftModifier | Qt::ControlModifier);
                break;
            case TCommand::SaveOver:
                PressKey(Qt::Key_S, Qt::ControlModifier);
                break;
            default:
                PressKey(Qt::Key_Delete,
                         c.Command == TCommand::DeleteForGood ? Qt::ShiftModifier : Qt::NoModifier);
            }
            poll.stop();

            // Asked: Delete's question, and Save As's before it replaces a file there.
            const bool asked = c.Command == TCommand::Trash ||
                               c.Command == TCommand::DeleteForGood ||
                               c.Command == TCommand::SaveOver;
            const bool there = c.Command == TCommand::SaveOver && change == TChange::Replaced;
            const bool savedOver = c.Command == TCommand::SaveOver && change != TChange::Replaced;
            EXPECT_TRUE(changed);
            EXPECT_EQ(questions, asked && (c.WhileAsked || there) ? 1 : 0);
            if (change == TChange::Replaced) {
                EXPECT_TRUE(Root.Read("pics/p3.png") == replacement) << "the replacing file went";
            } else if (savedOver) {
                ASSERT_TRUE(fs::exists(Picture(3))) << "the picture was not saved";
                TVistrelIO io(nullptr);
                TVLBitmap saved;
                io.SetAttachedBitmap(&saved);
                io.LoadFromFile(Str(Picture(3)));
                EXPECT_EQ(saved.GetWidth(), 23) << "the picture was not saved";
            } else {
                EXPECT_FALSE(fs::exists(Picture(3)));
            }
            if (change == TChange::RenamedAway) {
                EXPECT_TRUE(Root.Read("away.png") == original) << "the renamed file changed";
            }
            EXPECT_FALSE(fs::exists(Trash() / "files" / "p3.png"));
            EXPECT_EQ(Descriptions(), captions);
            TSVDropFileTarget clipboard(nullptr);
            clipboard.PasteFromClipboard();
            EXPECT_EQ(clipboard.Files().Strings(), std::vector<String>{kept});
            EXPECT_FALSE(Main->eCaption->Visible());
            EXPECT_EQ(Main->FileList->Count(), 5);
            EXPECT_EQ(Shown(), u"p3.png");
            EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), change == TChange::Replaced ? 40 : 23);
            EXPECT_TRUE(fMessage->Visible());
            if (savedOver) continue;
            EXPECT_EQ(fMessage->Text,
                      change == TChange::Replaced
                          ? u"Another file has taken the picture's place; it is shown now, and "
                            u"nothing was done."
                          : u"The picture's file is no longer there; nothing was done.");
        }
    }

    // The picture shown now is the file: Delete asks about it and trashes it.
    QString question;
    AnswerBox(QMessageBox::Yes, &question);
    PressKey(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(question, QStringLiteral("Move \"p3.png\" to the trash?"));
    EXPECT_FALSE(fs::exists(Picture(3)));
    EXPECT_TRUE(Root.Read("data/Trash/files/p3.png") == replacement);
    EXPECT_EQ(Shown(), u"p4.png");
}

// The picture opened by a name with ".." in its folder, the file then replaced by another
// program: Save As over it, the dialog giving the folder its plain name, is still a save over
// the shown file and writes nothing.
TEST_F(MainFiles, SaveAsOverTheShownFileByAnotherSpellingOfItsFolderWritesNothingUnseen) {
    const fs::path roundabout = Root.Path() / "pics" / ".." / "pics" / "p3.png";
    Main->OpenPath(Str(roundabout.string()));
    ASSERT_EQ(Shown(), u"p3.png");
    const std::string other = (Root.Path() / "other.png").string();
    WritePicture(other, 40, 17, 9);
    const std::vector<uint8_t> replacement = Root.Read("other.png");
    std::string output;
    ASSERT_TRUE(RunTool("mv -f '" + other + "' '" + Picture(3) + "'", output)) << output;
    fMessage->HideNow();
    AnswerSaveDialog(4, QString::fromStdString(Picture(3)));
    // The dialog's question whether to replace the file there is answered Yes.
    QString question;
    const std::unique_ptr<QTimer> yes =
        AnswerBoxHolding(QStringLiteral("replace"), QMessageBox::Yes, &question);
    PressKey(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(Root.Read("pics/p3.png") == replacement) << "the replacing file was written over";
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 40);
    EXPECT_EQ(fMessage->Text, u"Another file has taken the picture's place; it is shown now, and "
                              u"nothing was done.");
}

TEST_F(MainFiles, ShiftDeleteRemovesTheFileForGood) {
    Main->OpenPath(Str(Picture(1)));
    QString question;
    AnswerBox(QMessageBox::Yes, &question);
    PressShiftDelete();
    EXPECT_EQ(question, QStringLiteral("Delete \"p1.png\" for good? It cannot be restored."));
    EXPECT_FALSE(fs::exists(Picture(1)));
    EXPECT_FALSE(fs::exists(Trash() / "files" / "p1.png"));
    EXPECT_EQ(Shown(), u"p2.png");
    EXPECT_EQ(Main->FileList->Count(), 4);
}

// A stray Enter or Space on the question that cannot be undone answers No: the key goes where the
// keyboard sends it, to the widget with the focus, which is the default button No. The trash
// question, which can be undone, keeps Yes as its default.
TEST_F(MainFiles, EnterOrSpaceOnTheDeleteForGoodQuestionKeepsTheFile) {
    Main->OpenPath(Str(Picture(1)));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        QString question, focused;
        const std::unique_ptr<QTimer> answer = PressOnTheFocusedWidget(key, &question, &focused);
        PressShiftDelete();
        EXPECT_EQ(question, QStringLiteral("Delete \"p1.png\" for good? It cannot be restored."));
        EXPECT_EQ(focused, QStringLiteral("&No"));
        EXPECT_TRUE(fs::exists(Picture(1)));
        EXPECT_EQ(Main->FileList->Count(), 5);
        EXPECT_EQ(Shown(), u"p1.png");
    }

    // Esc on the focused button leaves the box by its No.
    QString question, focused;
    const std::unique_ptr<QTimer> answer =
        PressOnTheFocusedWidget(Qt::Key_Escape, &question, &focused);
    PressKey(Qt::Key_Delete, Qt::NoModifier);
    EXPECT_EQ(question, QStringLiteral("Move \"p1.png\" to the trash?"));
    EXPECT_EQ(focused, QStringLiteral("&Yes"));
    EXPECT_TRUE(fs::exists(Picture(1)));
}

// An exception that leaves a command's handler is shown in a message box, as the application
// object shows one, and the message loop goes on: the window stays, with the turn of its picture
// that was not saved, and takes the next key.
TEST_F(MainFiles, AnExceptionOfAKeysHandlerIsShownAndTheLoopGoesOn) {
    Main->OpenPath(Str(Picture(1)));
    Main->miRotateLeft->Click();
    TVLBitmap* picture = Main->View->GetVLBitmap();
    ASSERT_EQ(picture->GetWidth(), 11);
    const String failure = u"Cannot create file " + Str((Pictures() / ".description").string());
    Main->miBackgroundColor->OnClick = [&failure](TObject*) { throw EFCreateError(failure); };
    QString shown;
    const std::unique_ptr<QTimer> answer =
        AnswerBoxHolding(QStringLiteral("Cannot create"), QMessageBox::Ok, &shown);
    int32_t widthAfterTheBox = 0;
    bool finished = false;
    QTimer::singleShot(0, [&] {
        PressKey(Qt::Key_B, Qt::AltModifier);
        widthAfterTheBox = Main->View->GetVLBitmap()->GetWidth();
        PressKey(Qt::Key_Right, Qt::ControlModifier);
        finished = true;
    });
    EXPECT_NO_THROW(PumpUntil([&] { return finished; }));
    EXPECT_EQ(shown, QString::fromStdU16String(failure));
    EXPECT_EQ(widthAfterTheBox, 11);
    EXPECT_TRUE(Main->Visible());
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 21); // turned back by the next key
    EXPECT_EQ(Shown(), u"p1.png");
}

// A file named with an extension the list leaves out is the one shown, and the one Delete moves.
TEST_F(MainFiles, DeleteMovesTheNamedFileTheListLeavesOut) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert is missing");
    const std::string named = (Pictures() / "p25.tga").string();
    std::string output;
    ASSERT_TRUE(RunTool("convert -size 31x9 gradient:red-blue '" + named + "'", output));
    Main->OpenPath(Str(named));
    ASSERT_EQ(Shown(), u"p25.tga");
    EXPECT_EQ(Main->CurrentIndex, 5); // after p5, 25 coming after 5
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 31);
    QString question;
    AnswerBox(QMessageBox::Yes, &question);
    Main->miDeleteClick(Main->miDelete);
    EXPECT_EQ(question, QStringLiteral("Move \"p25.tga\" to the trash?"));
    EXPECT_FALSE(fs::exists(named));
    EXPECT_TRUE(fs::exists(Trash() / "files" / "p25.tga"));
    for (int32_t i = 1; i <= 5; ++i)
        EXPECT_TRUE(fs::exists(Picture(i))) << i;
    EXPECT_EQ(Shown(), u"p5.png");
}

// Names with bytes that are not UTF-8 (a Latin-1 archive): opened, stepped onto, saved beside,
// captioned, trashed and deleted for good, each reaching the file of that name; the title shows
// the byte as a replacement character.
TEST_F(MainFiles, NamesThatAreNotUtf8ReachTheirFiles) {
    const std::string latin = "q\xE9t\xFF.png", other = "r\xFF.png";
    WritePicture(Picture(1), 21, 11, 1);
    fs::copy_file(Picture(2), Pictures() / latin);
    fs::copy_file(Picture(4), Pictures() / other);
    const String latinPath = StrFromFileSystemName((Pictures() / latin).string());

    Main->OpenPath(latinPath);
    ASSERT_EQ(Main->FileList->Count(), 7);
    EXPECT_EQ(Main->CurrentIndex, 5);
    EXPECT_FALSE(Main->LoadFailed);
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 22);
    EXPECT_NE(Main->lTitle->Caption().find(u"q\uFFFDt\uFFFD.png"), String::npos)
        << Utf8FromStr(Main->lTitle->Caption());
    EXPECT_EQ(GetFileSize64(latinPath), static_cast<int64_t>(fs::file_size(Pictures() / latin)));
    // Stepped onto from its neighbours.
    Main->ShowNextImage();
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 24);
    EXPECT_FALSE(Main->LoadFailed);
    Main->ShowPreviousImage();
    Main->ShowPreviousImage();
    Main->ShowNextImage();
    EXPECT_EQ((*Main->FileList)[Main->CurrentIndex], latinPath);
    EXPECT_FALSE(Main->LoadFailed);

    // Saved beside under a name with the same bytes.
    const String besidePath = StrFromFileSystemName((Pictures() / "q\xE9t\xFF-copy.bmp").string());
    Main->SaveImageAs(besidePath);
    EXPECT_TRUE(fs::exists(Pictures() / "q\xE9t\xFF-copy.bmp"));

    // A caption goes into the caption file under the name's own bytes and is found again.
    ASSERT_TRUE(Main->Captions->BeginCaptionEdit(latinPath));
    Main->Captions->CommitCaptionEdit(u"Old archive");
    EXPECT_NE(Descriptions().find(latin + "=Old archive\r\n"), std::string::npos) << Descriptions();
    Main->OpenPath(latinPath);
    EXPECT_EQ(Main->Captions->CaptionOf(latinPath), std::optional<String>(u"Old archive"));
    EXPECT_EQ(Main->lCaption->Caption(), u"Old archive");

    // To the trash, its record holding the bytes percent-encoded, and its caption line gone.
    QString question;
    AnswerBox(QMessageBox::Yes, &question);
    Main->miDeleteClick(Main->miDelete);
    EXPECT_EQ(question, QString::fromStdU16String(u"Move \"q\uFFFDt\uFFFD.png\" to the trash?"));
    EXPECT_FALSE(fs::exists(Pictures() / latin));
    EXPECT_TRUE(fs::exists(Trash() / "files" / latin));
    std::string info;
    ASSERT_TRUE(
        RunTool("cat '" + (Trash() / "info" / (latin + ".trashinfo")).string() + "'", info));
    EXPECT_NE(info.find("/q%E9t%FF.png\n"), std::string::npos) << info;
    EXPECT_EQ(Descriptions().find("Old archive"), std::string::npos);

    // For good.
    Main->OpenPath(StrFromFileSystemName((Pictures() / other).string()));
    EXPECT_FALSE(Main->LoadFailed);
    AnswerBox(QMessageBox::Yes);
    PressShiftDelete();
    EXPECT_FALSE(fs::exists(Pictures() / other));
    EXPECT_FALSE(fs::exists(Trash() / "files" / other));
}

TEST_F(MainFiles, DeletingTheLastShowsTheNewLastAndTheOnlyClosesTheFolder) {
    Main->OpenPath(Str(Picture(5)));
    AnswerBox(QMessageBox::Yes);
    Main->miDeleteClick(Main->miDelete);
    EXPECT_EQ(Shown(), u"p4.png");
    EXPECT_EQ(Main->CurrentIndex, 3);

    for (int32_t i : {1, 2, 4})
        fs::remove(Picture(i));
    Main->OpenPath(Str(Picture(3)));
    ASSERT_EQ(Main->FileList->Count(), 1);
    AnswerBox(QMessageBox::Yes);
    Main->miDeleteClick(Main->miDelete);
    EXPECT_EQ(Main->CurrentIndex, -1);
    EXPECT_EQ(Main->FileList->Count(), 0);
    EXPECT_EQ(Main->lTitle->Caption(), u"Solvaneview");
    // The last caption line went with its picture, and so did the caption file.
    EXPECT_FALSE(fs::exists(Pictures() / ".description"));

    // Nothing open: nothing asked, nothing done.
    Main->miDeleteClick(Main->miDelete);
    Main->miRotateLeftClick(Main->miRotateLeft);
    Main->miCopyFileClick(Main->miCopyFile);
    Main->miSaveAsClick(Main->miSaveAs);
    EXPECT_EQ(Main->CurrentIndex, -1);
}

// A picture that vanished behind the viewer's back is passed over after a delete: the next one on
// disk is shown, else the one before, never the deleted picture under a vanished file's name.
TEST_F(MainFiles, DeleteSkipsAFollowingPictureThatVanished) {
    Main->OpenPath(Str(Picture(3)));
    fs::remove(Picture(4));
    AnswerBox(QMessageBox::Yes);
    Main->miDeleteClick(Main->miDelete);
    EXPECT_EQ(Shown(), u"p5.png");
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 25);
    EXPECT_NE(Main->lTitle->Caption().find(u"p5.png"), String::npos);

    AnswerBox(QMessageBox::Yes);
    Main->miDeleteClick(Main->miDelete); // p5 goes; p4, now last, has vanished
    EXPECT_EQ(Shown(), u"p2.png");
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 22);
}

TEST_F(MainFiles, TurnsRewriteTheTitleAndLeaveTheFile) {
    Main->OpenPath(Str(Picture(2)));
    const std::vector<uint8_t> file = Root.Read("pics/p2.png");
    EXPECT_NE(Main->lTitle->Caption().find(u"22 x 12"), String::npos);
    Main->miRotateLeftClick(Main->miRotateLeft);
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 12);
    EXPECT_NE(Main->lTitle->Caption().find(u"12 x 22"), String::npos)
        << Utf8FromStr(Main->lTitle->Caption());
    EXPECT_TRUE(fMessage->Visible());
    // Save As writes the picture as turned.
    Main->SaveImageAs(Str((Pictures() / "turned.bmp").string()));
    TVistrelIO reader(nullptr);
    reader.LoadFromFile(Str((Pictures() / "turned.bmp").string()));
    EXPECT_EQ(reader.GetBitmap()->GetWidth(), 12);
    EXPECT_EQ(reader.GetBitmap()->GetHeight(), 22);
    Main->miRotateRightClick(Main->miRotateRight);
    EXPECT_NE(Main->lTitle->Caption().find(u"22 x 12"), String::npos);
    EXPECT_TRUE(Root.Read("pics/p2.png") == file);
}

TEST_F(MainFiles, CopyAndCutFileShowTheirMessages) {
    Main->OpenPath(Str(Picture(1)));
    for (TMenuItem* item : {Main->miCopyFile, Main->miCutFile}) {
        fMessage->HideNow();
        EXPECT_TRUE(item->Enabled());
        item->Click();
        EXPECT_TRUE(fMessage->Visible());
        EXPECT_TRUE(fs::exists(Picture(1))); // the file stays until a paste
    }
}

// Copy Image says when no picture reached the clipboard (here another thread holds it, as
// another program can) instead of saying that the picture was copied.
TEST_F(MainFiles, CopyImageSaysWhetherThePictureReachedTheClipboard) {
    Main->OpenPath(Str(Picture(1)));
    std::promise<bool> held;
    std::promise<void> done;
    std::thread holder([&] {
        const bool opened = OpenClipboard();
        held.set_value(opened);
        done.get_future().wait();
        if (opened) CloseClipboard();
    });
    EXPECT_TRUE(held.get_future().get());
    fMessage->HideNow();
    Main->miCopyImage->Click();
    EXPECT_TRUE(fMessage->Visible());
    EXPECT_EQ(fMessage->Text, u"The picture could not be copied.");
    done.set_value();
    holder.join();

    fMessage->HideNow();
    Main->miCopyImage->Click();
    EXPECT_TRUE(fMessage->Visible());
    EXPECT_EQ(fMessage->Text, u"Image copied");
}

// The user the process acts as while the object lives (root can play any user): file access is
// checked against User's rights, as for a program started by that user.
class TActingUser {
public:
    explicit TActingUser(int User) : FChanged(User >= 0) {
        if (FChanged) {
            EXPECT_EQ(seteuid(static_cast<uid_t>(User)), 0);
        }
    }
    ~TActingUser() {
        if (FChanged) {
            EXPECT_EQ(seteuid(0), 0);
        }
    }
    TActingUser(const TActingUser&) = delete;
    TActingUser& operator=(const TActingUser&) = delete;

private:
    bool FChanged;
};

// A bind mount of Folder onto itself, made read-only, while the object lives; Made() is false
// where this process may not mount (a user's run, a container without the right).
class TReadOnlyMount {
public:
    explicit TReadOnlyMount(const fs::path& Folder) : FFolder(Folder.string()) {
        std::string output;
        if (!RunTool("mount --bind '" + FFolder + "' '" + FFolder + "' 2>&1", output)) return;
        FMounted = true;
        FMade = RunTool("mount -o remount,bind,ro '" + FFolder + "' 2>&1", output);
    }
    ~TReadOnlyMount() {
        std::string output;
        if (FMounted) {
            EXPECT_TRUE(RunTool("umount -l '" + FFolder + "' 2>&1", output)) << output;
        }
    }
    TReadOnlyMount(const TReadOnlyMount&) = delete;
    TReadOnlyMount& operator=(const TReadOnlyMount&) = delete;
    bool Made() const { return FMade; }

private:
    std::string FFolder;
    bool FMounted = false, FMade = false;
};

// A delete the system refuses, by Delete and Shift+Delete as the user types them, is said in a
// message with the system's reason, and nothing changes: a trash that cannot be made, a folder
// the user may not write (the user nobody when run as root, whose rights pass every permission
// bit), and a read-only mount (where this process may make one).
TEST_F(MainFiles, ARefusedDeleteSaysTheSystemsReasonAndChangesNothing) {
    Main->OpenPath(Str(Picture(3)));
    const std::string captions = Descriptions();
    WriteFileBytes(Root.Path() / "file", "x");
    // The user nobody's own trash, which it may write.
    const fs::path nobodyData = Root.Path() / "nobody";
    for (const char* folder : {"", "Trash", "Trash/files", "Trash/info"}) {
        fs::create_directories(nobodyData / folder);
        if (RunsAsRoot()) {
            ASSERT_TRUE(GiveTo((nobodyData / folder).string(), NobodyId));
        }
    }
    // A trash whose "files" is a file.
    const fs::path brokenData = Root.Path() / "broken";
    fs::create_directories(brokenData / "Trash");
    WriteFileBytes(brokenData / "Trash" / "files", "x");
    enum class TRefusal { NoTrash, TrashFilesAFile, ReadOnlyFolder, ReadOnlyMount };
    struct Case {
        TRefusal Refusal;
        bool Permanently;
        const char* Name;
        const char* Reason;
    };
    for (const Case& c :
         {Case{TRefusal::NoTrash, false, "no trash", "Not a directory"},
          Case{TRefusal::TrashFilesAFile, false, "trash's files a file", "Not a directory"},
          Case{TRefusal::ReadOnlyFolder, false, "read-only folder, trash", "Permission denied"},
          Case{TRefusal::ReadOnlyFolder, true, "read-only folder, for good", "Permission denied"},
          Case{TRefusal::ReadOnlyMount, false, "read-only mount, trash", "Read-only file system"},
          Case{TRefusal::ReadOnlyMount, true, "read-only mount, for good",
               "Read-only file system"}}) {
        SCOPED_TRACE(c.Name);
        setenv("XDG_DATA_HOME",
               (c.Refusal == TRefusal::NoTrash           ? Root.Path() / "file" / "data"
                : c.Refusal == TRefusal::TrashFilesAFile ? brokenData
                : c.Refusal == TRefusal::ReadOnlyFolder && RunsAsRoot() ? nobodyData
                                                                        : Root.Path() / "data")
                   .c_str(),
               1);
        std::optional<TReadOnlyMount> mount;
        if (c.Refusal == TRefusal::ReadOnlyMount) {
            mount.emplace(Pictures());
            if (!mount->Made()) {
                std::cerr << "no read-only mount can be made here: row left out\n";
                continue;
            }
        }
        if (c.Refusal == TRefusal::ReadOnlyFolder) fs::permissions(Pictures(), fs::perms(0555));
        fMessage->HideNow();
        QString question, refusal;
        AnswerBox(QMessageBox::Yes, &question);
        const std::unique_ptr<QTimer> answer =
            AnswerBoxHolding(QStringLiteral("could not"), QMessageBox::Ok, &refusal);
        {
            const TActingUser user(c.Refusal == TRefusal::ReadOnlyFolder && RunsAsRoot() ? NobodyId
                                                                                         : -1);
            PressKey(Qt::Key_Delete, c.Permanently ? Qt::ShiftModifier : Qt::NoModifier);
        }
        if (c.Refusal == TRefusal::ReadOnlyFolder) fs::permissions(Pictures(), fs::perms(0755));
        EXPECT_TRUE(question.contains(QStringLiteral("\"p3.png\""))) << question.toStdString();
        EXPECT_EQ(refusal, QStringLiteral("\"p3.png\" could not be deleted; it is left as it "
                                          "was.\n") +
                               QString::fromUtf8(c.Reason));
        EXPECT_TRUE(fs::exists(Picture(3)));
        EXPECT_EQ(Main->FileList->Count(), 5);
        EXPECT_EQ(Shown(), u"p3.png");
        EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 23);
        EXPECT_EQ(Descriptions(), captions);
        EXPECT_FALSE(fMessage->Visible());
        // Nothing stays in either trash.
        for (const fs::path& trash : {Trash(), nobodyData / "Trash"})
            EXPECT_TRUE(!fs::exists(trash / "files") || fs::is_empty(trash / "files")) << trash;
    }
}

// Settings that cannot be written when the program ends, in a settings folder that is there but
// read-only, are not lost silently: the user is told which file could not be written.
TEST_F(MainFiles, SettingsThatCannotBeWrittenAtTheEndAreReported) {
    const fs::path folder = Root.Path() / "config" / "Solvaneview";
    ASSERT_EQ(Main->DataDir, Str(folder.string()));
    Settings->JpegQuality = 75;
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    QString text;
    {
        // Root writes into any folder, so the window closes as the user nobody, for whom the
        // folder is there and readable but not writable.
        const TActingUser user(RunsAsRoot() ? NobodyId : -1);
        ASSERT_EQ(eaccess(folder.c_str(), R_OK | X_OK), 0);
        ASSERT_NE(eaccess(folder.c_str(), W_OK), 0);
        const std::unique_ptr<QTimer> answer =
            AnswerBoxHolding(QStringLiteral("settings"), QMessageBox::Ok, &text);
        Main.reset();
    }
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(text, QStringLiteral("The settings could not be written to \"") +
                        QString::fromStdString((folder / "solvaneview.ini").string()) +
                        QStringLiteral("\"; the changes of this session are lost."));
    EXPECT_FALSE(fs::exists(folder / "solvaneview.ini"));
}

TEST_F(MainFiles, SaveAsRemembersTheFilterAndTheQuality) {
    Main->OpenPath(Str(Picture(4)));
    Settings->JpegQuality = 90;
    // The dialog opens on the shown file with JPEG chosen; PNG is picked and "copy" typed.
    QString shownFilter;
    QString shownName;
    AnswerSaveDialog(4, QStringLiteral("copy"), &shownFilter, &shownName);
    Main->miSaveAsClick(Main->miSaveAs);
    EXPECT_EQ(shownFilter, QStringLiteral("JPEG Image (*.jpg)"));
    EXPECT_EQ(shownName, QStringLiteral("p4.png"));
    EXPECT_EQ(Main->SaveFilterIndex, 4);
    EXPECT_EQ(Root.Read("pics/copy.png").size() > 8, true);
    EXPECT_TRUE(fMessage->Visible());

    // The next Save As starts with PNG; JPEG asks for the quality, which is kept.
    String offered;
    AnswerSaveDialog(2, QStringLiteral("q.jpg"), &shownFilter);
    AnswerJpegDialog([&](TfJPEGOption& Dialog) {
        offered = Dialog.eQuality->Text();
        Dialog.eQuality->SetText(u"75");
        Dialog.btnOk->Click();
    });
    Main->miSaveAsClick(Main->miSaveAs);
    EXPECT_EQ(shownFilter, QStringLiteral("PNG Image (*.png)"));
    EXPECT_EQ(offered, u"90");
    EXPECT_EQ(Settings->JpegQuality, 75);
    if (ToolExists("identify")) {
        std::string quality;
        ASSERT_TRUE(
            RunTool("identify -format %Q '" + (Pictures() / "q.jpg").string() + "'", quality));
        EXPECT_EQ(quality, "75");
    }

    // An extension without a writer writes nothing and says so.
    for (const char* name : {"x.webp", "x.ico"}) {
        SCOPED_TRACE(name);
        fMessage->HideNow();
        QString refusal;
        AnswerBox(QMessageBox::Ok, &refusal);
        Main->SaveImageAs(Str((Pictures() / name).string()));
        EXPECT_EQ(refusal, QStringLiteral("\"%1\" cannot be saved: choose a name ending in .jpg, "
                                          ".bmp, .gif, .png or .tif.")
                               .arg(QString::fromUtf8(name)));
        EXPECT_FALSE(fs::exists(Pictures() / name));
        EXPECT_FALSE(fMessage->Visible());
    }
}

// The commonest 8-bit PNG of the web, a palette with a tRNS chunk of many levels: an
// anti-aliased disc over transparency, shown and saved as PNG through the dialog, comes back
// with every alpha level and every colour, as ImageMagick, Pillow and our reader see it.
TEST_F(MainFiles, SaveAsOfAPalettePngWithSoftTransparencyKeepsItsAlphaAndColours) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    // 63 levels of alpha on the disc's edge, each entry its own colour, and an opaque second
    // colour in squares inside.
    const std::string source = (Pictures() / "disc.png").string();
    WriteFileBytes(Root.Path() / "disc.py", R"(import math, sys
from PIL import Image
im = Image.new('P', (96, 72))
palette, alpha = [], []
for i in range(63):
    palette += [200, 40 + i * 3, 255 - i * 2]
    alpha.append(round(i * 255 / 62))
palette += [20, 120, 60]
alpha.append(255)
im.putpalette(palette)
for y in range(72):
    for x in range(96):
        t = min(max((34 - math.hypot(x + 0.5 - 48, y + 0.5 - 36)) / 14, 0), 1)
        i = round(t * 62)
        im.putpixel((x, y), 63 if i == 62 and (x // 6 + y // 6) % 2 else i)
im.save(sys.argv[1], transparency=bytes(alpha))
)");
    std::string output;
    ASSERT_TRUE(RunTool(
        "/usr/bin/python3 '" + (Root.Path() / "disc.py").string() + "' '" + source + "'", output));
    const auto imageMagick = [](const std::string& File) {
        std::string rgba;
        EXPECT_TRUE(RunTool("convert '" + File + "' -depth 8 rgba:-", rgba)) << File;
        return rgba;
    };
    const auto pillow = [](const std::string& File) {
        std::string rgba;
        EXPECT_TRUE(RunTool("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                            "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGBA\")."
                            "tobytes())' '" +
                                File + "'",
                            rgba))
            << File;
        return rgba;
    };
    const auto ours = [](const std::string& File) {
        TVistrelIO reader(nullptr);
        reader.LoadFromFile(Str(File));
        EXPECT_FALSE(reader.AbortingFlag) << File;
        TVLBitmap& bitmap = *reader.GetBitmap();
        std::string rgba;
        for (int32_t y = 0; y < bitmap.GetHeight(); ++y)
            for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
                const TVLRGB c = bitmap.GetPixelAsRGB(x, y);
                const uint8_t a = bitmap.HasAlphaChannel() ? bitmap.GetAlphaPixel(x, y) : 255;
                rgba += {char(c.r), char(c.g), char(c.b), char(a)};
            }
        return rgba;
    };
    const std::string shown = imageMagick(source);
    ASSERT_EQ(shown.size(), size_t{96 * 72 * 4});
    std::set<uint8_t> levels;
    for (size_t i = 3; i < shown.size(); i += 4)
        levels.insert(static_cast<uint8_t>(shown[i]));
    ASSERT_EQ(levels.size(), size_t{63}) << "the fixture's alpha levels";

    Main->OpenPath(Str(source));
    ASSERT_EQ(Shown(), u"disc.png");
    AnswerSaveDialog(4, QStringLiteral("saved.png"));
    Main->miSaveAsClick(Main->miSaveAs);
    const std::string saved = (Pictures() / "saved.png").string();
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_TRUE(imageMagick(saved) == shown) << "ImageMagick";
    EXPECT_TRUE(pillow(saved) == pillow(source)) << "Pillow";
    EXPECT_TRUE(ours(saved) == ours(source)) << "our reader";
    EXPECT_TRUE(ours(source) == shown) << "our reader of the source";
}

// Files that give no picture (empty, text, a PNG named .jpg, a format without a reader) shown
// after a good picture: the view is empty, the title names the file, the status line says it
// could not be read, and the picture commands do nothing until a picture is shown again.
TEST_F(MainFiles, AFileThatCannotBeReadLeavesTheViewEmptyAndThePictureCommandsIdle) {
    WriteFileBytes(Pictures() / "p1a.png", "");
    WriteFileBytes(Pictures() / "p1b.png", "not a picture at all");
    WriteFileBytes(Pictures() / "p1c.jpg", "\xFF\xD8\xFF\xE0 a JPEG that breaks off");
    WriteFileBytes(Pictures() / "p1d.wmf", std::string(64, 'w'));
    Main->OpenPath(Str(Picture(1)));
    ASSERT_EQ(Main->View->GetVLBitmap()->GetWidth(), 21);
    Main->miRotateLeftClick(Main->miRotateLeft); // a turned picture is what Save As would write
    for (const char16_t* name : {u"p1a.png", u"p1b.png", u"p1c.jpg", u"p1d.wmf"}) {
        SCOPED_TRACE(Utf8FromStr(name));
        Main->ShowNextImage();
        ASSERT_EQ(Shown(), name);
        EXPECT_TRUE(Main->LoadFailed);
        EXPECT_TRUE(Main->View->IsEmpty());
        const String title = Main->lTitle->Caption();
        EXPECT_NE(title.find(name), String::npos) << Utf8FromStr(title);
        EXPECT_EQ(title.find(u" x "), String::npos) << Utf8FromStr(title);
        EXPECT_NE(Main->lStatus->Caption().find(u"Could not be read"), String::npos);

        const double zoom = Main->View->ZoomX();
        fMessage->HideNow();
        EXPECT_FALSE(OpensAModalWindow([&] { Main->miSaveAsClick(Main->miSaveAs); }));
        Main->miRotateLeftClick(Main->miRotateLeft);
        Main->miCopyImageClick(Main->miCopyImage);
        Main->miZoomInClick(Main->miZoomIn);
        EXPECT_FALSE(fMessage->Visible());
        EXPECT_TRUE(Main->View->IsEmpty());
        EXPECT_EQ(Main->View->ZoomX(), zoom);
    }
    Main->ShowNextImage();
    EXPECT_EQ(Shown(), u"p2.png");
    EXPECT_FALSE(Main->LoadFailed);
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 22);
    EXPECT_NE(Main->lStatus->Caption().find(u"%"), String::npos);
    Main->miRotateLeftClick(Main->miRotateLeft);
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 12);
    EXPECT_TRUE(fMessage->Visible());
}

// Save As over the shown file, by keys as a user does it: Ctrl+Right turns the picture, Ctrl+S
// opens the dialog on the file's own name, Return takes it. The viewer asks before it replaces
// the file, with No focused, also when the name's bytes are not UTF-8; Return on No keeps the
// file as it was and the dialog open, and Esc there ends Save As without a quality asked.
TEST_F(MainFiles, SaveAsOverAnExistingFileAsksFirstWhateverTheNamesBytes) {
    for (const std::string name : {"plain.jpg", "caf\xE9 cr\xE8me.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = (Pictures() / name).string();
        WritePicture(path, 40, 20, 5);
        const std::vector<uint8_t> original = Root.Read("pics/" + name);
        Main->OpenPath(StrFromFileSystemName(path));
        ASSERT_FALSE(Main->LoadFailed);
        PressKey(Qt::Key_Right, Qt::ControlModifier);
        ASSERT_EQ(Main->View->GetVLBitmap()->GetWidth(), 20);

        // Return in the dialog, then on the question's focused button, then Esc in the dialog.
        QString question, focused;
        int steps = 0;
        bool qualityAsked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (fJPEGOption != nullptr && fJPEGOption->Visible() && !qualityAsked) {
                qualityAsked = true; // and answered as the user would, with its offer
                fJPEGOption->btnOk->Click();
                return;
            }
            // The widget of the modal window that has its keyboard focus, which takes the keys.
            QWidget* modal = QApplication::activeModalWidget();
            QWidget* focus = modal == nullptr ? nullptr : modal->focusWidget();
            if (focus == nullptr) return;
            // Posted, as the keyboard's events come: a window the key opens runs its own loop,
            // in which this timer goes on.
            const auto press = [focus](Qt::Key Key) {
                QApplication::postEvent(focus,
                                        new QKeyEvent(QEvent::KeyPress, Key, Qt::NoModifier));
                QApplication::postEvent(focus,
                                        new QKeyEvent(QEvent::KeyRelease, Key, Qt::NoModifier));
            };
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (qobject_cast<QFileDialog*>(modal) != nullptr && steps != 1) {
                press(steps == 0 ? Qt::Key_Return : Qt::Key_Escape);
                steps = steps == 0 ? 1 : 3;
            } else if (box != nullptr && steps == 1) {
                question = box->text();
                focused = focus->property("text").toString();
                press(Qt::Key_Return);
                steps = 2;
            }
        });
        poll.start(5);
        PressKey(Qt::Key_S, Qt::ControlModifier);
        poll.stop();

        EXPECT_EQ(question,
                  QString::fromStdU16String(DisplayFileName(StrFromFileSystemName(name)) +
                                            u" already exists.\nDo you want to replace it?"));
        EXPECT_EQ(focused, QStringLiteral("&No"));
        EXPECT_EQ(steps, 3);
        EXPECT_FALSE(qualityAsked);
        EXPECT_TRUE(Root.Read("pics/" + name) == original) << "the file was replaced";
    }
}

// A layers file, as the library writes it: a 160 x 100 picture with an opaque 80 x 50 layer at
// (40, 30), the smaller layer last. The viewer shows, titles and saves the whole picture the two
// make, not the last layer nor a crop of the merge at its size.
TEST_F(MainFiles, ALayersFileIsShownTitledAndSavedAsItsMergedPicture) {
    TVistrelView layers(nullptr);
    TVLBitmap& base = *layers.GetVLBitmap();
    ASSERT_TRUE(base.Allocate(160, 100, vl24RGB));
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 160; ++x)
            base.SetPixelRGB(x, y, TVLRGB{uint8_t(x), uint8_t(y * 2), 200});
    layers.AddLayer();
    TVLBitmap& top = *layers.GetVLBitmap();
    ASSERT_TRUE(top.Allocate(80, 50, vl24RGB));
    top.Fill(0x2060A0);
    layers.GetLayer(1)->PosX = 40;
    layers.GetLayer(1)->PosY = 30;
    const TVLRGB topColour = top.GetPixelAsRGB(0, 0);
    TMemoryStream stream;
    layers.SaveLayersToStream(stream, -1);
    WriteFileBytes(Pictures() / "layers.lyr", std::string(static_cast<const char*>(stream.Memory()),
                                                          static_cast<size_t>(stream.GetSize())));
    // Inside the layer, and in three corners of the picture the layer leaves free.
    const auto expected = [&](int32_t X, int32_t Y) {
        return X >= 40 && X < 120 && Y >= 30 && Y < 80 ? topColour : base.GetPixelAsRGB(X, Y);
    };
    const auto samePicture = [&](TVLBitmap& Picture) {
        ASSERT_EQ(Picture.GetWidth(), 160);
        ASSERT_EQ(Picture.GetHeight(), 100);
        for (const auto& [x, y] : {std::pair{50, 40}, {119, 79}, {5, 5}, {150, 90}, {10, 95}}) {
            const TVLRGB shown = Picture.GetPixelAsRGB(x, y), wanted = expected(x, y);
            EXPECT_TRUE(shown.r == wanted.r && shown.g == wanted.g && shown.b == wanted.b)
                << x << "," << y << ": " << int(shown.r) << " " << int(shown.g) << " "
                << int(shown.b);
        }
    };

    Main->OpenPath(Str((Pictures() / "layers.lyr").string()));
    ASSERT_EQ(Shown(), u"layers.lyr");
    ASSERT_FALSE(Main->LoadFailed);
    EXPECT_NE(Main->lTitle->Caption().find(u"160 x 100"), String::npos)
        << Utf8FromStr(Main->lTitle->Caption());
    EXPECT_EQ(Main->View->GetLayerCount(), 1);
    samePicture(*Main->View->GetVLBitmap());

    AnswerSaveDialog(4, QStringLiteral("merged.png"));
    Main->miSaveAsClick(Main->miSaveAs);
    TVistrelIO saved(nullptr);
    saved.LoadFromFile(Str((Pictures() / "merged.png").string()));
    ASSERT_FALSE(saved.AbortingFlag);
    samePicture(*saved.GetBitmap());

    // The next picture is a picture of its own, not a layer over the merge.
    Main->ShowNextImage();
    EXPECT_EQ(Shown(), u"p1.png");
    EXPECT_EQ(Main->View->GetLayerCount(), 1);
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 21);
}

TEST_F(MainFiles, ASaveOverTheShownFileThatFailsKeepsItAndSaysSo) {
    if (!ToolExists("prlimit")) SV_SKIP_WITHOUT_REFERENCE("prlimit is not installed");
    const std::string shown = (Pictures() / "big.bmp").string();
    WritePicture(shown, 400, 400, 9); // 480 KB
    Main->OpenPath(Str(shown));
    ASSERT_EQ(Shown(), u"big.bmp");
    const std::vector<uint8_t> original = Root.Read("pics/big.bmp");
    // Files are limited to 64 KiB, so the writer stops half-way (permissions stop nothing
    // here, the tests run as root).
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    std::string output;
    ASSERT_TRUE(RunTool("prlimit --pid $PPID --fsize=65536:", output));
    fMessage->HideNow();
    QString error;
    AnswerBox(QMessageBox::Ok, &error);
    Main->SaveImageAs(Str(shown));
    ASSERT_TRUE(RunTool("prlimit --pid $PPID --fsize=unlimited:", output));
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(error.startsWith(QStringLiteral("The picture could not be saved as \"%1\".")
                                     .arg(QString::fromStdString(shown))))
        << error.toStdString();
    EXPECT_FALSE(fMessage->Visible());
    EXPECT_TRUE(Root.Read("pics/big.bmp") == original) << "the shown file changed";
    int32_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Pictures()))
        ++files;
    EXPECT_EQ(files, 7) << "a temporary file was left"; // five pictures, captions, big.bmp
}

// The quality dialog over a shown picture shuts out the window behind it: Home, Page Down,
// Delete, Space and Esc typed in its field, and the wheel turned over the picture, leave the
// picture, the folder, the captions and the window as they were; the file saved is the shown
// picture, and Esc only cancels the dialog.
TEST_F(MainFiles, TheQualityDialogShutsOutTheWindowBehind) {
    Application->SetMainForm(Main.get());
    Main->OpenPath(Str(Picture(3)));
    ASSERT_EQ(Shown(), u"p3.png");
    const std::string captions = Descriptions();
    const auto folder = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Pictures()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> files = folder();
    const auto typeInField = [](int Key, const QString& Text) {
        auto* field = QApplication::activeModalWidget()->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier, Text);
        QApplication::sendEvent(field, &release);
    };
    // Esc in the field cancels the dialog, and only that.
    bool held = false;
    AnswerJpegDialog([&](TfJPEGOption& Dialog) {
        typeInField(Qt::Key_Escape, QStringLiteral("\x1b"));
        held = Dialog.ModalResult() == mrNone;
        if (held) Dialog.btnCancel->Click(); // so that the test goes on
    });
    Main->SaveImageAs(Str((Pictures() / "cancelled.jpg").string()));
    EXPECT_FALSE(held);
    EXPECT_NE(Main->WindowState(), wsMinimized);
    EXPECT_EQ(Shown(), u"p3.png");
    const sv_test::TMessageBoxWatch boxes(QMessageBox::No);
    bool mainTookInput = true;
    AnswerJpegDialog([&](TfJPEGOption& Dialog) {
        mainTookInput = IsWindowEnabled(Main->Handle());
        for (auto [key, text] : {std::pair<int, QString>{Qt::Key_Home, {}},
                                 {Qt::Key_PageDown, {}},
                                 {Qt::Key_Delete, {}},
                                 {Qt::Key_Space, QStringLiteral(" ")}})
            typeInField(key, text);
        QWidget* view = platform::detail::NativeWindowOf(Main->View->Handle())->Client;
        const QPointF at(10, 10);
        QWheelEvent wheel(at, view->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
        Dialog.eQuality->SetText(u"100");
        Dialog.btnOk->Click();
    });
    Main->SaveImageAs(Str((Pictures() / "saved.jpg").string()));
    EXPECT_FALSE(mainTookInput);
    EXPECT_EQ(Shown(), u"p3.png");
    EXPECT_EQ(boxes.Count, 0);
    EXPECT_FALSE(Main->eCaption->Visible());
    EXPECT_EQ(Descriptions(), captions);
    EXPECT_TRUE(IsWindowEnabled(Main->Handle()));
    // The saved file holds the shown picture: its size and, within the loss of JPEG, its pixels.
    TVistrelIO saved(nullptr);
    saved.LoadFromFile(Str((Pictures() / "saved.jpg").string()));
    TVLBitmap* shown = Main->View->GetVLBitmap();
    ASSERT_EQ(saved.GetBitmap()->GetWidth(), shown->GetWidth());
    ASSERT_EQ(saved.GetBitmap()->GetHeight(), shown->GetHeight());
    int64_t difference = 0;
    for (int32_t y = 0; y < shown->GetHeight(); ++y)
        for (int32_t x = 0; x < shown->GetWidth() * 3; ++x)
            difference += std::abs(saved.GetBitmap()->GetScanline(y)[x] - shown->GetScanline(y)[x]);
    EXPECT_LT(difference / (shown->GetWidth() * 3 * shown->GetHeight()), 16);

    std::vector<std::string> expected = files;
    expected.push_back("saved.jpg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder(), expected);
    Application->SetMainForm(nullptr);
}

// A JPEG 2000 picture while the decoder program is not where the build put it (as when the build
// folder moved): here its folder is hidden under an empty one, in a mount namespace of a second
// run of this test. The picture cannot be read, and the message says why, naming the program and
// its path.
TEST_F(MainFiles, AFailedLoadNamesTheMissingDecoderProgram) {
    const std::string worker = J2KWorkerProgram;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    if (std::getenv("SV_DECODER_HIDDEN") == nullptr) {
        if (!ToolExists("unshare") || !ToolExists("opj_compress"))
            SV_SKIP_WITHOUT_REFERENCE("unshare or opj_compress is missing");
        std::string probe;
        if (!RunTool("unshare -m true 2>&1", probe))
            GTEST_SKIP() << "no mount namespace can be made here: " << probe;
        std::string output;
        const bool passed = RunTool(
            "SV_DECODER_HIDDEN=1 unshare -m --propagation private sh -c \"mount -t tmpfs none '" +
                fs::path(worker).parent_path().string() + "' && exec '" + self +
                "' --gtest_filter=MainFiles.AFailedLoadNamesTheMissingDecoderProgram\"",
            output);
        EXPECT_TRUE(passed) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    ASSERT_FALSE(fs::exists(worker));
    const fs::path grey = Root.Path() / "grey.pgm";
    // Past the size that decodes in the viewer's own process.
    WriteFileBytes(grey, "P5\n1200 1000\n255\n" + std::string(1200 * 1000, '\x80'));
    const fs::path picture = Pictures() / "p.jp2";
    std::string output;
    ASSERT_TRUE(RunTool(
        "opj_compress -n 3 -i '" + grey.string() + "' -o '" + picture.string() + "'", output))
        << output;
    Main->OpenPath(Str(picture.string()));
    EXPECT_EQ(Shown(), u"p.jp2");
    EXPECT_TRUE(Main->LoadFailed);
    EXPECT_TRUE(Main->View->IsEmpty());
    // The viewer looks for the program beside its own file, where the build links it.
    const std::string beside = (fs::path(self).parent_path() / "sv_j2k_worker").string();
    EXPECT_TRUE(fMessage->Visible());
    EXPECT_NE(fMessage->Text.find(Str(beside)), String::npos) << Utf8FromStr(fMessage->Text);
    // A JPEG 2000 file cut short, small enough to decode in the viewer's own process, fails
    // without the decoder program: no reason of the earlier picture is told for it.
    const fs::path small = Root.Path() / "small.pgm";
    WriteFileBytes(small, "P5\n64 48\n255\n" + std::string(64 * 48, '\x40'));
    const fs::path whole = Root.Path() / "small.jp2";
    ASSERT_TRUE(RunTool("opj_compress -i '" + small.string() + "' -o '" + whole.string() + "'",
                        output))
        << output;
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteFileBytes(Pictures() / "q.jp2", bytes.substr(0, bytes.size() / 2));
    fMessage->Hide();
    Main->OpenPath(Str((Pictures() / "q.jp2").string()));
    EXPECT_EQ(Shown(), u"q.jp2");
    EXPECT_TRUE(Main->LoadFailed);
    EXPECT_FALSE(fMessage->Visible() && fMessage->Text.find(Str(beside)) != String::npos)
        << Utf8FromStr(fMessage->Text);
}
