// The caption editor of the main window driven in-process on the offscreen platform with keys and
// the wheel as the toolkit delivers them: a caption typed in a folder the user may not write is
// reported and the program goes on with the picture as it was, a step of the wheel ends the edit
// before the next picture shows, and the status line shows the caption the file holds now.
#include "app/SVLangManager.h"
#include "app/formMain.h"
#include "components/SVLabel.h"
#include "platform/ui/Menus.h"
#include "platform/ui/NativeWindow.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder nobody may write while the object lives: mode 0555, and for the calling thread the
// capability by which root passes every permission check laid down (from its effective set only,
// so that it is taken up again at the end), so that the folder refuses root as it refuses a user.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(fs::path Folder) : FFolder(std::move(Folder)) {
        fs::permissions(FFolder, fs::perms(0555));
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, FSaved) != 0) return;
        __user_cap_data_struct lowered[2] = {FSaved[0], FSaved[1]};
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        FLowered = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~TReadOnlyFolder() {
        if (FLowered) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            syscall(SYS_capset, &header, FSaved);
        }
        fs::permissions(FFolder, fs::perms(0755));
    }
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

    // True when no file can be made in the folder.
    bool Holds() const {
        const fs::path probe = FFolder / "probe";
        if (!std::ofstream(probe).is_open()) return true;
        fs::remove(probe);
        return false;
    }

private:
    fs::path FFolder;
    __user_cap_data_struct FSaved[2] = {};
    bool FLowered = false;
};

// Answers every message box with Answer while the object lives, keeping the texts shown.
class TMessageBoxTexts {
public:
    explicit TMessageBoxTexts(QMessageBox::StandardButton Answer = QMessageBox::Ok) {
        QObject::connect(&FPoll, &QTimer::timeout, &FPoll, [this, Answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            Texts.push_back(box->text().toStdU16String());
            box->button(Answer)->click();
        });
        FPoll.start(5);
    }
    std::vector<String> Texts;

private:
    QTimer FPoll;
};

// Another program holding a folder's lock: a child process that takes it, rewrites the caption
// file under it as a viewer does (Lines, written in place; none: the file stays as it is, not
// touched), and lets go once the test tells it
// to (by closing the pipe it watches, which never raises SIGPIPE, whether it is there or not).
// Never told (the test is held up: the window waited for the lock), it gives up after a minute,
// so that the test ends.
class TLockHolder {
public:
    TLockHolder(const fs::path& Folder, const std::string& Lines) {
        const std::string folder = Folder.string();
        const std::string captions = (Folder / ".description").string();
        if (pipe2(FTell, O_CLOEXEC) != 0 || pipe2(FReady, O_CLOEXEC) != 0) return;
        FChild = fork();
        if (FChild == 0) {
            // System calls alone from here: the test's process has threads.
            close(FTell[1]);
            const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(2);
            if (!Lines.empty()) {
                const int file = open(captions.c_str(), O_WRONLY | O_TRUNC);
                if (file < 0 ||
                    write(file, Lines.data(), Lines.size()) != static_cast<ssize_t>(Lines.size()))
                    _exit(2);
                close(file);
            }
            const char ready = 1;
            if (write(FReady[1], &ready, 1) != 1) _exit(2);
            pollfd told{FTell[0], POLLIN, 0};
            _exit(poll(&told, 1, 60000) == 1 ? 0 : 1);
        }
        close(FTell[0]);
        close(FReady[1]);
        char ready = 0;
        FHolds = FChild > 0 && read(FReady[0], &ready, 1) == 1;
        close(FReady[0]);
    }
    ~TLockHolder() {
        if (FChild > 0 && !FEnded) LetGo();
    }
    TLockHolder(const TLockHolder&) = delete;
    TLockHolder& operator=(const TLockHolder&) = delete;

    // True once the holder has the lock and has rewritten the file.
    bool Holds() const { return FHolds; }
    // Tells the holder to let go and waits for its end; false when it had given up before.
    bool LetGo() {
        close(std::exchange(FTell[1], -1));
        int status = 0;
        FEnded = waitpid(FChild, &status, 0) == FChild;
        return FEnded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int FTell[2] = {-1, -1};
    int FReady[2] = {-1, -1};
    pid_t FChild = -1;
    bool FHolds = false;
    bool FEnded = false;
};

class MainCaptions : public TMainWindowTest {
protected:
    void SetUp() override {
        TMainWindowTest::SetUp();
        // The program's English texts, which sit beside the program, not beside the tests.
        delete LangManager;
        LangManager = new TSVLangManager(u"English", Str(std::string(TestsDir) + "/../data/"));
        Main->AutoSize = false;
        Main->FitToWindow = false;
        Main->Show();
        fs::create_directories(Pictures());
    }

    fs::path Pictures() const { return Root.Path() / "pics"; }
    String Picture(const std::string& Name) const { return Str((Pictures() / Name).string()); }
    // The widget of the main window that has the keyboard focus.
    QWidget* FocusWidget() const {
        QWidget* view = platform::detail::NativeWindowOf(Main->View->Handle())->Client;
        return view->window()->focusWidget();
    }
    // Key pressed and released in the widget that has the focus, with the text it types.
    void Press(int Key, const QString& Text = {}, Qt::KeyboardModifiers Modifiers = {}) {
        QWidget* focus = FocusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent press(QEvent::KeyPress, Key, Modifiers, Text);
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, Key, Modifiers, Text);
        QApplication::sendEvent(focus, &release);
    }
    // Space in the picture view opens the caption editor; then Text is typed into it.
    void TypeCaption(const std::string& Text) {
        Main->View->SetFocus();
        Press(Qt::Key_Space, QStringLiteral(" "));
        ASSERT_TRUE(Main->eCaption->Visible());
        ASSERT_TRUE(Main->eCaption->Focused());
        for (const char c : Text)
            Press(Qt::Key_A + (std::toupper(c) - 'A'), QString(QChar(c)));
        ASSERT_EQ(Main->eCaption->Text(), Str(Text));
    }
    // One notch of the wheel towards the user, to the widget under the cursor over the view.
    void WheelDown() {
        QWidget* view = platform::detail::NativeWindowOf(Main->View->Handle())->Client;
        const QPointF at(view->width() / 2, view->height() / 2);
        const QPoint global = view->mapToGlobal(at.toPoint());
        QWidget* under = QApplication::widgetAt(global);
        ASSERT_EQ(under, view);
        QWheelEvent wheel(at, QPointF(global), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(under, &wheel);
    }
};

} // namespace

// A caption typed and entered in a folder that cannot be written: the program says that the
// caption could not be saved, and why, and goes on, with the picture's turn (not saved) kept, and
// it leaves nothing in the folder.
TEST_F(MainCaptions, ACaptionInAReadOnlyFolderIsReportedAndThePictureStays) {
    WritePicture((Pictures() / "a.png").string(), 30, 20, 90);
    WritePicture((Pictures() / "b.png").string(), 30, 20, 90);
    Main->OpenPath(Picture("a.png"));
    Main->miRotateLeft->Click();
    ASSERT_EQ(Main->View->GetVLBitmap()->GetWidth(), 20);

    const TReadOnlyFolder readOnly(Pictures());
    if (!readOnly.Holds()) GTEST_SKIP() << "this process writes into read-only folders";
    TypeCaption("hafen");
    const TMessageBoxTexts boxes;
    Press(Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_EQ(boxes.Texts.size(), 1u);
    // With the system's reason.
    EXPECT_EQ(boxes.Texts[0],
              u"The caption of \"a.png\" could not be saved.\nCannot create file \"" +
                  Picture(".description") + u"\". Permission denied");
    EXPECT_FALSE(Main->eCaption->Visible());
    EXPECT_FALSE(Main->lCaption->Visible());
    EXPECT_EQ(Shown(), u"a.png");
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 20);
    EXPECT_EQ(Main->View->GetVLBitmap()->GetHeight(), 30);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Pictures()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png"}));

    // The window goes on taking keys.
    Main->View->SetFocus();
    Press(Qt::Key_PageDown);
    EXPECT_EQ(Shown(), u"b.png");
}

// A caption file that cannot be changed is never changed silently: the last caption cleared in a
// read-only folder (the file cannot be deleted) and a caption typed where ".description" cannot
// be read (a folder of that name) are each said with the system's reason, and the file stays.
TEST_F(MainCaptions, ACaptionFileThatCannotBeChangedIsReportedWithTheReason) {
    WritePicture((Pictures() / "a.png").string(), 30, 20, 90);
    struct Case {
        const char* Name;
        bool Unreadable;
        std::u16string Reason;
    };
    for (const Case& c :
         {Case{"last caption cleared, read-only folder", false,
               u"Cannot delete file \"" + Picture(".description") + u"\". Permission denied"},
          Case{"caption file unreadable", true,
               u"Cannot open file \"" + Picture(".description") + u"\". Is a directory"}}) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Pictures() / ".description");
        if (c.Unreadable)
            fs::create_directory(Pictures() / ".description");
        else
            WriteFileBytes(Pictures() / ".description", "a.png=x\r\n");
        Main->OpenPath(Picture("a.png"));
        std::optional<TReadOnlyFolder> readOnly;
        if (!c.Unreadable) {
            readOnly.emplace(Pictures());
            if (!readOnly->Holds()) GTEST_SKIP() << "this process writes into read-only folders";
        }
        Main->View->SetFocus();
        Press(Qt::Key_Space, QStringLiteral(" "));
        ASSERT_TRUE(Main->eCaption->Visible());
        if (c.Unreadable)
            Press(Qt::Key_Y, QStringLiteral("y"));
        else
            Press(Qt::Key_Backspace, QStringLiteral("\b"));
        ASSERT_EQ(Main->eCaption->Text(), c.Unreadable ? u"y" : u"");
        const TMessageBoxTexts boxes;
        Press(Qt::Key_Return, QStringLiteral("\r"));
        ASSERT_EQ(boxes.Texts.size(), 1u);
        EXPECT_EQ(boxes.Texts[0], u"The caption of \"a.png\" could not be saved.\n" + c.Reason);
        readOnly.reset();
        if (c.Unreadable) {
            EXPECT_TRUE(fs::is_directory(Pictures() / ".description"));
        } else {
            EXPECT_EQ(ReadBytes(Pictures() / ".description"), "a.png=x\r\n");
        }
        EXPECT_EQ(Shown(), u"a.png");
    }
}

// The wheel turned over the picture while the caption editor holds typed text: the step ends the
// edit first, as closing the picture does, so the text is the caption of the picture it was typed
// for, and the next picture shows without the editor.
TEST_F(MainCaptions, AWheelStepEndsTheCaptionEditFirst) {
    for (const char* name : {"1.png", "2.png", "3.png"})
        WritePicture((Pictures() / name).string(), 30, 20, 90);
    Main->OpenPath(Picture("1.png"));
    TypeCaption("eins");
    WheelDown();
    EXPECT_EQ(Shown(), u"2.png");
    EXPECT_FALSE(Main->eCaption->Visible());
    EXPECT_EQ(ReadBytes(Pictures() / ".description"), "\xEF\xBB\xBF"
                                                      "1.png=eins\r\n");

    // Typed on the next picture, the text goes to that one.
    TypeCaption("zwei");
    WheelDown();
    EXPECT_EQ(Shown(), u"3.png");
    EXPECT_EQ(ReadBytes(Pictures() / ".description"), "\xEF\xBB\xBF"
                                                      "1.png=eins\r\n2.png=zwei\r\n");
}

// Another program writes ".description" while the folder is open, as a second viewer does: Space
// starts the edit from the line the file holds then, not from the line read when the folder
// opened; and a line it changes while the editor is open is kept, the typed text after it. A text
// left as it was writes nothing over their line. Each write is a real second process.
TEST_F(MainCaptions, AnEditKeepsTheLinesAnotherProgramWrote) {
    for (const char* name : {"1.png", "2.png"})
        WritePicture((Pictures() / name).string(), 30, 20, 90);
    const fs::path captions = Pictures() / ".description";
    WriteFileBytes(captions, "1.png=old\r\n2.png=zwei\r\n");
    Main->OpenPath(Picture("1.png"));
    const auto otherProgramWrites = [&](const std::string& Lines) {
        std::string output;
        ASSERT_TRUE(RunTool("{ printf '" + Lines + "' > '" + captions.string() + "'; }", output))
            << output;
    };
    const auto typeAndEnter = [&](const std::string& Text) {
        for (const char c : Text)
            Press(Qt::Key_A + (std::toupper(c) - 'A'), QString(QChar(c)));
        Press(Qt::Key_Return, QStringLiteral("\r"));
        ASSERT_FALSE(Main->eCaption->Visible());
    };
    const auto lines = [&] {
        std::string bytes = ReadBytes(captions);
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
        return bytes;
    };

    otherProgramWrites("1.png=theirs\\r\\n2.png=zwei\\r\\n");
    Main->View->SetFocus();
    Press(Qt::Key_Space, QStringLiteral(" "));
    ASSERT_TRUE(Main->eCaption->Visible());
    EXPECT_EQ(Main->eCaption->Text(), u"theirs");
    typeAndEnter("x");
    EXPECT_EQ(lines(), "1.png=theirsx\r\n2.png=zwei\r\n");

    // Changed while the editor is open, with a typed text: both are kept.
    Main->View->SetFocus();
    Press(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(Main->eCaption->Text(), u"theirsx");
    otherProgramWrites("1.png=again\\r\\n2.png=zwei\\r\\n");
    typeAndEnter("y");
    EXPECT_EQ(lines(), "1.png=again / theirsxy\r\n2.png=zwei\r\n");

    // Changed while the editor is open, the text left as it was: theirs stays.
    Main->View->SetFocus();
    Press(Qt::Key_Space, QStringLiteral(" "));
    otherProgramWrites("1.png=third\\r\\n2.png=zwei\\r\\n");
    typeAndEnter("");
    EXPECT_EQ(lines(), "1.png=third\r\n2.png=zwei\r\n");
    EXPECT_EQ(Main->lCaption->Caption(), u"third");
}

// Another program rewrites ".description" while a picture is shown: the status line's caption
// follows the file while the picture stays, without a step; and a picture stepped to at once
// after a rewrite, before the window has taken any message, shows the caption the file holds
// then. Each write is a real second process.
TEST_F(MainCaptions, TheLabelShowsTheCaptionTheFileHoldsNow) {
    for (const char* name : {"1.png", "2.png"})
        WritePicture((Pictures() / name).string(), 30, 20, 90);
    const fs::path captions = Pictures() / ".description";
    WriteFileBytes(captions, "1.png=old\r\n2.png=zwei\r\n");
    Main->OpenPath(Picture("1.png"));
    ASSERT_EQ(Main->lCaption->Caption(), u"old");
    const auto otherProgramWrites = [&](const std::string& Lines) {
        std::string output;
        ASSERT_TRUE(RunTool("{ printf '" + Lines + "' > '" + captions.string() + "'; }", output))
            << output;
    };

    otherProgramWrites("1.png=theirs\\r\\n2.png=andere\\r\\n");
    // The window takes its messages until the label follows; the bound only ends a wait for a
    // label that never does.
    const auto start = std::chrono::steady_clock::now();
    while (Main->lCaption->Caption() != u"theirs" &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Main->lCaption->Caption(), u"theirs");
    EXPECT_TRUE(Main->lCaption->Visible());
    EXPECT_EQ(Shown(), u"1.png");

    otherProgramWrites("1.png=theirs\\r\\n2.png=drei\\r\\n");
    Main->View->SetFocus();
    Press(Qt::Key_PageDown);
    EXPECT_EQ(Shown(), u"2.png");
    EXPECT_EQ(Main->lCaption->Caption(), u"drei");
}

// A picture named by a character past U+FFFF whose low surrogate lies in U+DC80..U+DCFF (the
// camera emoji) opens by its name on the command line and shows the caption of its line; a step to
// the picture before it and back finds it again.
TEST_F(MainCaptions, APictureNamedByAnEmojiOpensWithItsCaption) {
    const std::string camera = "\xF0\x9F\x93\xB7";
    // Put under its name by the file system's own calls, not the library's.
    WritePicture((Pictures() / "a.png").string(), 30, 20, 90);
    fs::copy_file(Pictures() / "a.png", Pictures() / (camera + ".png"));
    WriteFileBytes(Pictures() / ".description", camera + ".png=" + camera + " cam\r\n");
    Main->MissingStartPath.clear();
    Main->OpenCommandLinePath({u"solvaneview", Picture(camera + ".png")});
    EXPECT_TRUE(Main->MissingStartPath.empty());
    EXPECT_EQ(Shown(), u"\U0001F4F7.png");
    EXPECT_FALSE(Main->LoadFailed);
    EXPECT_EQ(Main->lCaption->Caption(), u"\U0001F4F7 cam");
    Main->View->SetFocus();
    Press(Qt::Key_PageUp);
    EXPECT_EQ(Shown(), u"a.png");
    Press(Qt::Key_PageDown);
    EXPECT_EQ(Shown(), u"\U0001F4F7.png");
    EXPECT_FALSE(Main->LoadFailed);
    EXPECT_EQ(Main->lCaption->Caption(), u"\U0001F4F7 cam");
}

// Another program holds the folder's lock (as a viewer does while it rewrites the caption file)
// when the file has changed: a step shows the next picture at once, its label from the lines read
// before, and the label follows the file once the lock is given back. The lock is held here on a
// descriptor of its own, as another process holds it; a holder that is never told to let go (the
// window waited for it) lets go after 20 seconds, and the step is then too late.
TEST_F(MainCaptions, TheLabelNeverWaitsForAnotherProgramsLock) {
    for (const char* name : {"1.png", "2.png"})
        WritePicture((Pictures() / name).string(), 30, 20, 90);
    const fs::path captions = Pictures() / ".description";
    WriteFileBytes(captions, "1.png=eins\r\n2.png=zwei\r\n");
    Main->OpenPath(Picture("1.png"));
    ASSERT_EQ(Main->lCaption->Caption(), u"eins");

    const int folder = open(Pictures().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(flock(folder, LOCK_EX), 0);
    std::mutex mutex;
    std::condition_variable told;
    bool letGo = false, gaveUp = false;
    std::thread holder([&] {
        std::unique_lock lock(mutex);
        gaveUp = !told.wait_for(lock, std::chrono::seconds(20), [&] { return letGo; });
        close(folder);
    });
    const auto release = [&] {
        std::lock_guard lock(mutex);
        letGo = true;
        told.notify_one();
    };

    WriteFileBytes(captions, "1.png=eins\r\n2.png=neu\r\n");
    Main->View->SetFocus();
    Press(Qt::Key_PageDown);
    const String held = Main->lCaption->Caption();
    release();
    holder.join();
    EXPECT_FALSE(gaveUp) << "the step waited for the lock";
    EXPECT_EQ(Shown(), u"2.png");
    EXPECT_EQ(held, u"zwei");

    // Given back, the lock is taken at the next try and the label follows the file.
    const auto start = std::chrono::steady_clock::now();
    while (Main->lCaption->Caption() != u"neu" &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Main->lCaption->Caption(), u"neu");
}

// A program that writes the caption file in two pieces, the second after the label has read the
// first (within the span in which the folder watch holds a file's later writes back): the label
// follows the whole line in the end, not the part read first.
TEST_F(MainCaptions, TheLabelFollowsASlowWriterToTheEnd) {
    WritePicture((Pictures() / "1.png").string(), 30, 20, 90);
    const fs::path captions = Pictures() / ".description";
    WriteFileBytes(captions, "1.png=old\r\n");
    Main->OpenPath(Picture("1.png"));
    ASSERT_EQ(Main->lCaption->Caption(), u"old");
    const auto pumpUntil = [&](const String& Label) {
        // The bound only ends a wait for a label that never comes.
        const auto start = std::chrono::steady_clock::now();
        while (Main->lCaption->Caption() != Label &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            Application->ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Main->lCaption->Caption();
    };
    {
        std::ofstream out(captions, std::ios::binary | std::ios::trunc);
        out << "1.png=Part" << std::flush;
        ASSERT_EQ(pumpUntil(u"Part"), u"Part");
        out << "Whole\r\n" << std::flush;
    }
    EXPECT_EQ(pumpUntil(u"PartWhole"), u"PartWhole");
}

// Another program holds the folder's lock while the user edits a caption, and rewrites the
// picture's line under it: Space opens the editor at once, from the line read before, and Enter
// keeps the typed text, which waits while the status line says so; the window goes on taking
// keys meanwhile (a step acts). Once the lock is given back, the caption lands in the file by
// the rules of a concurrent change: their text, then the typed one. The holder lets go only after
// the step has acted; a window that waited for the lock holds the test up until the holder gives
// up.
TEST_F(MainCaptions, AnEditNeverWaitsForAnotherProgramsLock) {
    for (const char* name : {"1.png", "2.png"})
        WritePicture((Pictures() / name).string(), 30, 20, 90);
    const fs::path captions = Pictures() / ".description";
    WriteFileBytes(captions, "\xEF\xBB\xBF"
                             "1.png=old\r\n2.png=zwei\r\n");
    Main->OpenPath(Picture("1.png"));
    ASSERT_EQ(Main->lCaption->Caption(), u"old");
    const std::string theirs = "\xEF\xBB\xBF"
                               "1.png=theirs\r\n2.png=zwei\r\n";
    TLockHolder holder(Pictures(), theirs);
    ASSERT_TRUE(holder.Holds());

    Main->View->SetFocus();
    Press(Qt::Key_Space, QStringLiteral(" "));
    ASSERT_TRUE(Main->eCaption->Visible());
    EXPECT_EQ(Main->eCaption->Text(), u"old");
    Press(Qt::Key_X, QStringLiteral("x"));
    Press(Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_FALSE(Main->eCaption->Visible());
    const String waiting = u"Caption waiting... The caption of \"1.png\" is saved once another "
                           u"program lets go of the folder.";
    EXPECT_EQ(Main->lStatus->Caption(), waiting);
    EXPECT_EQ(ReadBytes(captions), theirs);
    Press(Qt::Key_PageDown);
    EXPECT_EQ(Shown(), u"2.png");
    EXPECT_EQ(Main->lStatus->Caption(), waiting);

    EXPECT_TRUE(holder.LetGo()) << "the window waited for the lock";
    const std::string merged = "\xEF\xBB\xBF"
                               "1.png=theirs / oldx\r\n2.png=zwei\r\n";
    // The window takes its messages until the caption is written; the bound only ends a wait
    // for a write that never comes.
    const auto start = std::chrono::steady_clock::now();
    while (ReadBytes(captions) != merged &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ReadBytes(captions), merged);
    Application->ProcessMessages();
    EXPECT_EQ(Main->lStatus->Caption().find(u"waiting"), String::npos);
    EXPECT_EQ(Main->lCaption->Caption(), u"zwei");
    Press(Qt::Key_PageUp);
    EXPECT_EQ(Main->lCaption->Caption(), u"theirs / oldx");
}

// A caption that waits for another program's lock when the program ends (Exit, where every way
// out comes): the lock given back before, yet no retry run since, the end writes it by the rules
// of a concurrent change; still held through the end's wait, the caption is lost and the user
// told why. The holder lets go only once the text waits (or the end is over); a window that
// waited for the lock holds the test up until the holder gives up.
class MainCaptionsAtTheEnd : public MainCaptions, public testing::WithParamInterface<bool> {};

TEST_P(MainCaptionsAtTheEnd, ACaptionWaitingForALockIsWrittenAtTheEnd) {
    const bool heldThroughTheEnd = GetParam();
    WritePicture((Pictures() / "1.png").string(), 30, 20, 90);
    const fs::path captions = Pictures() / ".description";
    WriteFileBytes(captions, "\xEF\xBB\xBF"
                             "1.png=old\r\n");
    Main->OpenPath(Picture("1.png"));
    const std::string theirs = "\xEF\xBB\xBF"
                               "1.png=theirs\r\n";
    TLockHolder holder(Pictures(), theirs);
    ASSERT_TRUE(holder.Holds());
    Main->View->SetFocus();
    Press(Qt::Key_Space, QStringLiteral(" "));
    ASSERT_TRUE(Main->eCaption->Visible());
    Press(Qt::Key_X, QStringLiteral("x"));
    Press(Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_EQ(ReadBytes(captions), theirs);
    if (!heldThroughTheEnd) EXPECT_TRUE(holder.LetGo()) << "the window waited for the lock";

    const TMessageBoxTexts boxes;
    Main->miExit->Click();
    if (heldThroughTheEnd) {
        EXPECT_TRUE(holder.LetGo()) << "the window waited for the lock";
        EXPECT_EQ(ReadBytes(captions), theirs);
        EXPECT_EQ(boxes.Texts,
                  (std::vector<String>{u"The caption of \"1.png\" could not be saved.\nAnother "
                                       u"program kept the folder locked."}));
    } else {
        EXPECT_EQ(ReadBytes(captions), "\xEF\xBB\xBF"
                                       "1.png=theirs / oldx\r\n");
        EXPECT_TRUE(boxes.Texts.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(LockGivenBackOrHeld, MainCaptionsAtTheEnd, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "HeldThroughTheEnd"
                                                           : "GivenBackBeforeTheEnd");
                         });

// Another program holds the folder's lock, the caption file untouched or with a line it added
// under the lock, when the user deletes a picture that has a caption (Shift+Delete, answered
// Yes): the command returns at once, the picture gone and the next one shown, while the caption
// file stays as the other program left it and the status line says that a caption waits; the
// window goes on taking keys (a step acts, when a picture is left). Once the lock is given back,
// the deleted picture's line goes and every other line stays, also when the picture was the
// folder's last (the window then shows none) and when the folder was closed meanwhile. The holder
// lets go only after the window has acted; a window that waited for the lock holds the test up
// until the holder gives up.
TEST_F(MainCaptions, ADeleteNeverWaitsForAnotherProgramsLock) {
    struct Case {
        const char* What;
        std::vector<std::string> Pictures;
        const char16_t* Next; // the picture shown after the delete; empty: none
        bool Closed;          // the folder closed (Close) while the lock is held
        std::string Added;    // the line the other program adds under the lock
    };
    const std::vector<Case> cases = {
        {"a picture follows", {"1.png", "2.png", "3.png"}, u"3.png", false, ""},
        {"the folder's last picture", {"2.png"}, u"", false, "4.png=theirs\r\n"},
        {"the folder closed meanwhile",
         {"1.png", "2.png", "3.png"},
         u"3.png",
         true,
         "4.png=theirs\r\n"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.What);
        const fs::path folder = Pictures() / std::to_string(i);
        fs::create_directories(folder);
        for (const std::string& name : c.Pictures)
            WritePicture((folder / name).string(), 30, 20, 90);
        const fs::path captions = folder / ".description";
        const std::string ours = "\xEF\xBB\xBF"
                                 "1.png=eins\r\n2.png=zwei\r\n";
        WriteFileBytes(captions, ours);
        Main->OpenPath(Str((folder / "2.png").string()));
        ASSERT_EQ(Main->lCaption->Caption(), u"zwei");
        const std::string theirs = ours + c.Added;
        TLockHolder holder(folder, c.Added.empty() ? "" : theirs);
        ASSERT_TRUE(holder.Holds());

        {
            const TMessageBoxTexts boxes(QMessageBox::Yes);
            Main->View->SetFocus();
            Press(Qt::Key_Delete, {}, Qt::ShiftModifier);
            EXPECT_EQ(boxes.Texts,
                      (std::vector<String>{u"Delete \"2.png\" for good? It cannot be restored."}));
        }
        EXPECT_FALSE(fs::exists(folder / "2.png"));
        EXPECT_EQ(Shown(), c.Next);
        EXPECT_EQ(ReadBytes(captions), theirs);
        const String waiting = u"Caption waiting... The caption of \"2.png\" is saved once "
                               u"another program lets go of the folder.";
        EXPECT_EQ(Main->lStatus->Caption(), waiting);
        if (!Shown().empty()) {
            Press(Qt::Key_PageUp);
            EXPECT_EQ(Shown(), u"1.png");
        }
        if (c.Closed) {
            Main->miClose->Click();
            EXPECT_EQ(Shown(), u"");
            EXPECT_EQ(Main->lStatus->Caption(), waiting);
        }

        EXPECT_TRUE(holder.LetGo()) << "the window waited for the lock";
        const std::string left = "\xEF\xBB\xBF"
                                 "1.png=eins\r\n" +
                                 c.Added;
        PumpUntil([&] { return ReadBytes(captions) == left; });
        Application->ProcessMessages();
        EXPECT_EQ(Main->lStatus->Caption().find(u"waiting"), String::npos);
    }
}
