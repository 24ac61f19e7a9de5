// The main window while a picture loads on its thread, driven in-process on the offscreen
// platform with keys sent to the focused widget: a launch shows its first frame, and a step the
// picture before, under the title of a picture (never the empty window's invitation) until the
// new picture replaces them together with the window's new size; a key that no command takes
// holds no step typed after it. The loads are watched, and keys are typed, from the loading
// component's progress reports, which come between rows on the window's thread.
#include "app/SVLangManager.h"
#include "app/TitleLine.h"
#include "app/formMain.h"
#include "app/formThumbs.h"
#include "components/SVAALabel.h"
#include "components/SVLabel.h"
#include "imaging/io/VistrelIO.h"
#include "platform/ui/NativeWindow.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/desktop/MessageBoxWatch.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Calls Seen after each toolkit paint of a widget, which puts what the widget painted last on
// the screen.
class TScreenPaints : public QObject {
public:
    explicit TScreenPaints(std::function<void()> Seen) : FSeen(std::move(Seen)) {}
    bool eventFilter(QObject* Widget, QEvent* Event) override {
        if (Event->type() != QEvent::Paint) return false;
        Widget->event(Event);
        FSeen();
        return true;
    }

private:
    std::function<void()> FSeen;
};

class MainLoading : public TMainWindowTest {
protected:
    void SetUp() override {
        TMainWindowTest::SetUp();
        // The program's English texts, which sit beside the program, not beside the tests.
        delete LangManager;
        LangManager = new TSVLangManager(u"English", Str(std::string(TestsDir) + "/../data/"));
        Main->AutoSize = true;
        Main->FitToWindow = true;
    }
    void TearDown() override {
        if (Main) Main->View->GetIO()->OnProgress = nullptr;
        TMainWindowTest::TearDown();
    }

    QWidget* FocusWidget() const {
        QWidget* view = platform::detail::NativeWindowOf(Main->View->Handle())->Client;
        return view->window()->focusWidget();
    }
    // A key pressed and released in the focused widget, handled at once.
    void Press(int Key) {
        QWidget* focus = FocusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Key, Qt::NoModifier);
        QCoreApplication::sendEvent(focus, &press);
        QCoreApplication::sendEvent(focus, &release);
    }
    // A key typed on the window as the window system brings it: queued for the message loop.
    void Type(int Key, const QString& Text = {}, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
        TypeIn(FocusWidget()->window()->windowHandle(), Key, Text, Modifiers);
    }
    static void TypeIn(QWindow* Window, int Key, const QString& Text = {},
                       Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
        QCoreApplication::postEvent(Window, new QKeyEvent(QEvent::KeyPress, Key, Modifiers, Text));
        QCoreApplication::postEvent(Window,
                                    new QKeyEvent(QEvent::KeyRelease, Key, Modifiers, Text));
    }
    static QWindow* WindowOf(TWinControl& Control) {
        return platform::detail::NativeWindowOf(Control.Handle())->Client->window()->windowHandle();
    }
    // Lets the load's next progress report read the input: it reads it at most every 50 ms.
    static void LetTheLoadReadInput() {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // What the view shows: its window's retained surface, painted now for what is invalid.
    QImage ViewShows() {
        Main->View->Invalidate();
        Main->View->TWinControl::Update();
        return RetainedView();
    }
    // The view's retained surface as it is, painted or not.
    QImage RetainedView() {
        const platform::detail::TNativeWindow* window =
            platform::detail::NativeWindowOf(Main->View->Handle());
        return window->Surface ? window->Surface->Image().copy() : QImage();
    }
    static int CentreShade(const QImage& Image) {
        return Image.isNull() ? -1 : qRed(Image.pixel(Image.width() / 2, Image.height() / 2));
    }
    std::string Title() const { return Utf8FromStr(Main->lTitle->Caption()); }
    std::string Status() const { return Utf8FromStr(Main->lStatus->Caption()); }
    void ShowPicture(const std::string& Path) {
        Main->OpenPath(Str(Path));
        PumpUntil([&] { return Main->View->Focused() && RetainedView().width() > 0; });
        for (int round = 0; round < 5; ++round)
            Application->ProcessMessages();
    }
};

} // namespace

// Keys typed while the step's picture loads on the window's thread, then Page Down: a key that
// no command takes ("a", a key without a key code) leaves the step to cut the load short, as
// the step alone does; a key a command takes ("=", back to 100 %) acts on the loaded picture
// first, so the load goes on to its last row, as do the arrows that scroll the picture with Shift
// among their modifiers. Either way the step then shows the next picture,
// and while that loads the view shows the picture shown last, never an empty view.
TEST_F(MainLoading, AKeyNoCommandTakesHoldsNoStep) {
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 60, 40, 40);
    WritePicture(folder.File("b.png"), 200, 400, 128);
    WritePicture(folder.File("c.png"), 80, 60, 200);
    Main->AutoSize = false;
    Main->FitToWindow = false;
    Main->Show();
    // Nothing is decoded ahead: each step loads its picture on the window's thread.
    Main->PreloadThread->ByteLimit = 0;
    const struct {
        const char* Name;
        std::optional<int> Before; // typed before the step
        QString Text;
        bool Cut;
        Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
    } cases[] = {
        {"the step alone", std::nullopt, {}, true},
        {"a", Qt::Key_A, QStringLiteral("a"), true},
        {"a key without a code", Qt::Key_Eacute, QStringLiteral("\u00e9"), true},
        {"=", Qt::Key_Equal, QStringLiteral("="), false},
        {"Ctrl+Shift+Right", Qt::Key_Right, {}, false, Qt::ControlModifier | Qt::ShiftModifier},
        {"Alt+Shift+Down", Qt::Key_Down, {}, false, Qt::AltModifier | Qt::ShiftModifier}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ShowPicture(folder.File("a.png"));
        ASSERT_EQ(Shown(), u"a.png");
        bool lastRows = false;
        bool typed = false;
        // While c.png loads, the view shows the last picture shown: a.png when the step cut the
        // load of b.png short, else b.png.
        std::vector<int> shadesDuringC;
        Main->View->GetIO()->OnProgress = [&](TObject*, int32_t Percent) {
            if (Shown() == u"c.png" && Percent < 100)
                shadesDuringC.push_back(CentreShade(ViewShows()));
            if (Shown() != u"b.png") return;
            // The last rows' report; the report of the load's end says 100 in any case.
            if (Percent == 99) lastRows = true;
            if (typed) return;
            typed = true;
            if (c.Before) Type(*c.Before, c.Text, c.Modifiers);
            Type(Qt::Key_PageDown);
            LetTheLoadReadInput();
        };
        Press(Qt::Key_PageDown);
        ASSERT_TRUE(typed) << "b.png reported no progress";
        PumpUntil([&] { return Shown() == u"c.png"; });
        Main->View->GetIO()->OnProgress = nullptr;
        ASSERT_FALSE(shadesDuringC.empty());
        for (const int shade : shadesDuringC)
            EXPECT_EQ(shade, c.Cut ? 40 : 128);
        EXPECT_EQ(!lastRows, c.Cut) << "the load of b.png read its last rows";
        EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 80);
    }
}

// A step's load that a key stopped, where the key, handed on, shows no other picture: the window
// shows, under its name, the picture every command acts on. Page Down typed in the strip's search
// box is the box's and stops nothing. Typed in the strip's list, it is a step and stops the load,
// but the focus moves to the search box before the key is handed on, and the box takes it: the
// window then shows the stopped picture after all, never the picture before under the name and
// the strip's mark of the stopped one.
TEST_F(MainLoading, AStoppedLoadWhoseInputShowsNothingShowsItsPictureAfterAll) {
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 200, 400, 128);
    WritePicture(folder.File("b.png"), 60, 40, 40);
    WritePicture(folder.File("c.png"), 80, 60, 200);
    Main->AutoSize = false;
    Main->FitToWindow = false;
    fThumbnails = new TfThumbnails(nullptr);
    struct TStripScope {
        ~TStripScope() {
            delete fThumbnails;
            fThumbnails = nullptr;
        }
    } strip;
    Main->Show();
    Main->ShowThumbnails(true);
    // Nothing is decoded ahead: each step loads its picture on the window's thread.
    Main->PreloadThread->ByteLimit = 0;
    for (const bool inSearch : {true, false}) {
        SCOPED_TRACE(inSearch ? "typed in the search box" : "typed in the list");
        Main->View->SetFocus();
        ShowPicture(folder.File("b.png"));
        ASSERT_EQ(Shown(), u"b.png");
        TWinControl& typedIn =
            inSearch ? static_cast<TWinControl&>(*fThumbnails->eSearch) : *fThumbnails->lThumbs;
        typedIn.SetFocus();
        ASSERT_TRUE(typedIn.Focused());
        int reports = 0;
        bool stopped = false;
        Main->View->GetIO()->OnProgress = [&](TObject*, int32_t) {
            if (Shown() != u"a.png") return;
            ++reports;
            if (reports == 1) {
                TypeIn(WindowOf(typedIn), Qt::Key_PageDown);
                LetTheLoadReadInput();
            } else if (reports == 2) {
                // The load has read the key by now.
                stopped = Main->View->GetIO()->AbortingFlag;
                fThumbnails->eSearch->SetFocus();
            }
        };
        Main->ShowPreviousImage();
        for (int round = 0; round < 5; ++round)
            Application->ProcessMessages();
        Main->View->GetIO()->OnProgress = nullptr;
        ASSERT_GE(reports, 2) << "a.png reported too little progress";
        EXPECT_EQ(stopped, !inSearch);
        // What the window shows is what Delete and every other command act on.
        EXPECT_EQ(Shown(), u"a.png");
        EXPECT_TRUE(Main->PictureShown());
        EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 200);
        EXPECT_EQ(CentreShade(ViewShows()), 128);
        EXPECT_NE(Title().find("a.png"), std::string::npos) << Title();
        EXPECT_NE(Status().find("1 / 3"), std::string::npos) << Status();
        EXPECT_EQ(fThumbnails->lThumbs->ItemIndex(), 0);
    }
}

// A launch on a picture the window's thread loads: the title and status line name it from the
// start (with its size and zoom once its first frame is planned, else "Loading..."), never the
// empty window's; a JPEG shown reduced paints its first frame, which the view goes on showing
// while the full picture loads, until the full picture replaces it.
TEST_F(MainLoading, ALaunchShowsThePictureItLoadsNeverTheEmptyWindow) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert is missing");
    ScratchFolder folder;
    std::string output;
    ASSERT_TRUE(RunTool("convert -size 1800x1200 gradient:orange-navy -quality 90 '" +
                            folder.File("large.jpg") + "'",
                        output))
        << output;
    WritePicture(folder.File("large.png"), 1200, 900, 150);
    const struct {
        const char* Name;
        bool FirstFrame;
    } cases[] = {{"large.jpg", true}, {"large.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Main.reset();
        Main = std::make_unique<TfMain>(nullptr);
        delete LangManager;
        LangManager = new TSVLangManager(u"English", Str(std::string(TestsDir) + "/../data/"));
        Main->AutoSize = true;
        Main->FitToWindow = true;
        const std::vector<String> arguments{u"solvaneview", Str(folder.File(c.Name))};
        Main->DecodeCommandLinePathAhead(arguments);
        // The full decode ahead is dropped once the reduced one has ended: the window's thread
        // loads the picture after its first frame.
        if (Main->PreviewThread) Main->PreviewThread->WaitFor();
        Main->PreloadThread->WaitIdle();
        Main->PreloadThread->ClearFiles();
        Main->Show();
        Application->ProcessMessages();
        ASSERT_EQ(Main->lTitle->Caption(), IdleTitle);

        // The texts of each paint of the showing before the picture is there, and the first
        // frame: a paint of another picture than the empty window's.
        std::vector<std::string> texts;
        QImage firstFrame;
        TVLBitmap& shown = *Main->View->GetVLBitmap();
        const uint8_t* canvas = shown.IsEmpty() ? nullptr : shown.GetScanline(0);
        Main->View->OnPaint = [&](TObject*) {
            if (!Main->Busy || Main->CurrentIndex != -1) return;
            texts.push_back(Title() + " | " + Status());
            if (!shown.IsEmpty() && shown.GetScanline(0) != canvas) firstFrame = RetainedView();
        };
        // The window system shows a resized window with what it showed last until it paints
        // again: the view's background under the launched picture's name, not the empty
        // window's invitation.
        std::string screenTitle = Title();
        TScreenPaints screenPaints([&] { screenTitle = Title(); });
        platform::detail::NativeWindowOf(Main->View->Handle())
            ->Client->installEventFilter(&screenPaints);
        std::vector<std::string> titlesAtResize;
        const TNotifyEvent resize = Main->OnResize;
        Main->OnResize = [&](TObject* Sender) {
            titlesAtResize.push_back(screenTitle);
            resize(Sender);
        };
        int reports = 0;
        Main->View->GetIO()->OnProgress = [&](TObject*, int32_t) {
            if (reports++ % 10 != 0) return;
            texts.push_back(Title() + " | " + Status());
            const QImage shows = ViewShows();
            if (c.FirstFrame) EXPECT_TRUE(shows == firstFrame) << "not the first frame";
        };
        Main->OpenCommandLinePath(arguments);
        Main->View->OnPaint = nullptr;
        Main->View->GetIO()->OnProgress = nullptr;
        Main->OnResize = resize;
        EXPECT_EQ(!firstFrame.isNull(), c.FirstFrame);
        EXPECT_FALSE(titlesAtResize.empty());
        for (const std::string& title : titlesAtResize)
            EXPECT_NE(title.find(c.Name), std::string::npos) << title;
        ASSERT_GT(reports, 0);
        for (const std::string& text : texts) {
            EXPECT_NE(text.find(c.Name), std::string::npos) << text;
            EXPECT_EQ(text.find("Double click"), std::string::npos) << text;
            EXPECT_EQ(text.find("Loading") == std::string::npos, c.FirstFrame) << text;
        }
        ASSERT_EQ(Shown(), Str(c.Name));
        EXPECT_NE(Title().find(c.Name), std::string::npos);
    }
}

// A step from a large picture to a small one, whether the small one was decoded ahead or loads
// on the window's thread: while it loads, the view shows the large picture under its title; the
// step ends with the window at the small picture's size and that picture painted in the view
// under its own title, before any other event is handled, so the window never shows the large
// picture cut to the small one's size.
TEST_F(MainLoading, AStepToASmallerPictureShowsItWithTheWindowsNewSize) {
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 1200, 900, 200);
    WritePicture(folder.File("b.png"), 150, 120, 60);
    Main->Show();
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead ? "decoded ahead" : "loaded by the step");
        Main->PreloadThread->ByteLimit = ahead ? PreloadByteLimit() : 0;
        ShowPicture(folder.File("a.png"));
        ASSERT_EQ(Shown(), u"a.png");
        ASSERT_EQ(CentreShade(RetainedView()), 200);
        const TRect large = Main->BoundsRect();
        if (ahead) {
            Main->PreloadThread->WaitIdle();
            ASSERT_TRUE(Main->PreloadThread->Holds(Str(folder.File("b.png"))));
        }
        int reports = 0;
        Main->View->GetIO()->OnProgress = [&](TObject*, int32_t) {
            if (Shown() != u"b.png") return;
            ++reports;
            EXPECT_EQ(Main->BoundsRect(), large);
            EXPECT_EQ(CentreShade(ViewShows()), 200) << "not the picture before";
            EXPECT_NE(Title().find("a.png"), std::string::npos) << Title();
        };
        Press(Qt::Key_PageDown);
        Main->View->GetIO()->OnProgress = nullptr;
        if (!ahead) EXPECT_GT(reports, 1);
        ASSERT_EQ(Shown(), u"b.png");
        ASSERT_NE(Main->BoundsRect(), large);
        // Nothing handled since the step: the view already holds the small picture.
        EXPECT_EQ(CentreShade(RetainedView()), 60);
        EXPECT_NE(Title().find("b.png"), std::string::npos) << Title();
        Application->ProcessMessages();
        EXPECT_EQ(CentreShade(RetainedView()), 60);
    }
}

// Steps a → b → c between a small, a large and a small picture, with b loaded by the step or
// decoded ahead, and with "=" typed while b loads (a command held until b is shown). Each change
// of the window's size, each paint of the view and each time the view goes to the screen is
// noted with the picture the view holds and the one the title names: the window has a picture's
// own size (the size its showing ends with) only together with that picture, named. A window
// system shows a resized window with what the window showed last until it paints again, so the
// size changes only once the screen shows the view's empty background under the new title.
TEST_F(MainLoading, TheWindowTakesAPicturesSizeOnlyWithThatPicture) {
    ScratchFolder folder;
    const std::map<int, std::string> shades = {{40, "a.png"}, {128, "b.png"}, {200, "c.png"}};
    WritePicture(folder.File("a.png"), 60, 40, 40);
    WritePicture(folder.File("b.png"), 1500, 1000, 128);
    WritePicture(folder.File("c.png"), 80, 60, 200);
    Main->Show();
    struct TFrame {
        const char* Event;
        TSize Window;
        std::string Title;
        TSize Picture;      // the view's
        std::string Screen; // the picture the view showed on the screen last; empty for none
        std::string ScreenTitle;
    };
    std::vector<TFrame> frames;
    std::string screen, screenTitle;
    const auto note = [&](const char* Event) {
        TVLBitmap* shown = Main->View->GetVLBitmap();
        frames.push_back({Event,
                          {Main->Width(), Main->Height()},
                          Title(),
                          {shown->GetWidth(), shown->GetHeight()},
                          screen,
                          screenTitle});
    };
    const TNotifyEvent resize = Main->OnResize;
    Main->OnResize = [&](TObject* Sender) {
        note("resize");
        resize(Sender);
    };
    // A locked view paints nothing of its picture.
    Main->View->OnPaint = [&](TObject*) {
        if (Main->View->PaintLockCount() == 0) note("paint");
    };
    TScreenPaints screenPaints([&] {
        const auto picture = shades.find(CentreShade(RetainedView()));
        screen = picture == shades.end() ? std::string() : picture->second;
        screenTitle = Title();
        note("shown");
    });
    platform::detail::NativeWindowOf(Main->View->Handle())
        ->Client->installEventFilter(&screenPaints);
    const struct {
        const char* Name;
        bool Ahead;
        bool HeldCommand;
    } cases[] = {{"loaded by the step", false, false},
                 {"decoded ahead", true, false},
                 {"with a command held during the load", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Main->PreloadThread->ByteLimit = c.Ahead ? PreloadByteLimit() : 0;
        ShowPicture(folder.File("a.png"));
        ASSERT_EQ(Shown(), u"a.png");
        std::map<std::string, TSize> own{{"a.png", {Main->Width(), Main->Height()}}};
        if (c.Ahead) {
            Main->PreloadThread->WaitIdle();
            ASSERT_TRUE(Main->PreloadThread->Holds(Str(folder.File("b.png"))));
        }
        bool typed = false;
        Main->View->GetIO()->OnProgress = [&](TObject*, int32_t) {
            if (!c.HeldCommand || typed || Shown() != u"b.png") return;
            typed = true;
            Type(Qt::Key_Equal, QStringLiteral("="));
            LetTheLoadReadInput();
        };
        frames.clear();
        for (const char* name : {"b.png", "c.png"}) {
            Press(Qt::Key_PageDown);
            for (int round = 0; round < 5; ++round)
                Application->ProcessMessages();
            ASSERT_EQ(Shown(), Str(name));
            own[name] = {Main->Width(), Main->Height()};
        }
        Main->View->GetIO()->OnProgress = nullptr;
        EXPECT_EQ(typed, c.HeldCommand);
        ASSERT_NE(own["b.png"].cx, own["a.png"].cx);
        const auto namedIn = [&](const std::string& Title) {
            return std::find_if(own.begin(), own.end(), [&](const auto& Entry) {
                return Title.find(Entry.first) != std::string::npos;
            });
        };
        int32_t resizes = 0;
        for (const TFrame& frame : frames) {
            const std::string event = frame.Event;
            const std::string seen = event + " at " + std::to_string(frame.Window.cx) + "x" +
                                     std::to_string(frame.Window.cy) + ": " + frame.Title +
                                     " | screen: " + frame.Screen + " under " + frame.ScreenTitle;
            const auto named = namedIn(frame.Title);
            ASSERT_NE(named, own.end()) << seen;
            if (event == "shown") {
                if (frame.Screen.empty()) continue;
                EXPECT_EQ(named->first, frame.Screen) << seen;
            } else {
                int32_t width = 0, height = 0;
                const size_t sizes = frame.Title.find('[');
                ASSERT_NE(sizes, std::string::npos) << seen;
                ASSERT_EQ(std::sscanf(frame.Title.c_str() + sizes, "[%d x %d", &width, &height), 2)
                    << seen;
                EXPECT_EQ(frame.Picture.cx, width) << seen;
                EXPECT_EQ(frame.Picture.cy, height) << seen;
            }
            EXPECT_EQ(frame.Window.cx, named->second.cx) << seen;
            EXPECT_EQ(frame.Window.cy, named->second.cy) << seen;
            if (event != "resize") continue;
            ++resizes;
            // Until the window paints again, the screen shows it resized with what it showed
            // last: the view's background under the title of the picture the size is for.
            EXPECT_EQ(frame.Screen, "") << seen;
            EXPECT_EQ(namedIn(frame.ScreenTitle), named) << seen;
        }
        EXPECT_GE(resizes, 2);
    }
}

// A drop of another picture on the window, or Page Down, while a step from a small picture to a
// large one loads it, at counted points of the load: at its first report of rows (read by the
// load's next round of input), and at its finish report (every row read; the fit and the showing
// still to come, which no round of the load reads). The window ends with what the user asked for
// last, its size and its name, and never takes the large picture's size or name on the way, nor
// says an error.
TEST_F(MainLoading, InputDuringAStepShowsWhatWasAskedForLast) {
    ScratchFolder folder, other;
    WritePicture(folder.File("a.png"), 60, 40, 40);
    WritePicture(folder.File("b.png"), 1500, 1000, 128);
    WritePicture(folder.File("c.png"), 80, 60, 200);
    WritePicture(other.File("d.png"), 90, 70, 90);
    Main->Show();
    Main->PreloadThread->ByteLimit = 0;
    std::map<std::string, TSize> own;
    for (const std::string& path :
         {folder.File("b.png"), folder.File("c.png"), other.File("d.png"), folder.File("a.png")}) {
        ShowPicture(path);
        own[Utf8FromStr(Shown())] = {Main->Width(), Main->Height()};
    }
    ASSERT_NE(own["b.png"].cx, own["c.png"].cx);
    ASSERT_NE(own["b.png"].cx, own["d.png"].cx);
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.File("d.png")))});
    QWidget* dropWidget = platform::detail::NativeWindowOf(Main->Handle())->Client;
    // As the window system brings a drop on the middle of the view: queued for the message loop.
    const auto drop = [&] {
        const QPoint at = dropWidget->mapFromGlobal(
            platform::detail::NativeWindowOf(Main->View->Handle())
                ->Client->mapToGlobal(
                    QPoint(Main->View->ClientWidth() / 2, Main->View->ClientHeight() / 2)));
        const Qt::DropActions offered = Qt::CopyAction;
        QCoreApplication::postEvent(
            dropWidget, new QDragEnterEvent(at, offered, &dropped, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            dropWidget, new QDragMoveEvent(at, offered, &dropped, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(
            dropWidget, new QDropEvent(at, offered, &dropped, Qt::NoButton, Qt::NoModifier));
    };
    std::vector<std::pair<TSize, std::string>> resizes;
    struct TResizesNoted {
        TfMain& Main;
        const TNotifyEvent Resize = Main.OnResize;
        ~TResizesNoted() { Main.OnResize = Resize; }
    } noted{*Main};
    Main->OnResize = [&](TObject* Sender) {
        resizes.push_back({{Main->Width(), Main->Height()}, Title()});
        noted.Resize(Sender);
    };
    const struct {
        const char* Name;
        bool AtFinish;
        bool Drop;
        const char* Asked;
    } cases[] = {{"a drop at the first rows", false, true, "d.png"},
                 {"a drop at the finish report", true, true, "d.png"},
                 {"Page Down at the first rows", false, false, "c.png"},
                 {"Page Down at the finish report", true, false, "c.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ShowPicture(folder.File("a.png"));
        ASSERT_EQ(Shown(), u"a.png");
        const auto ask = [&] {
            if (c.Drop)
                drop();
            else
                Type(Qt::Key_PageDown);
        };
        bool rows = false, asked = false;
        TVistrelIO& io = *Main->View->GetIO();
        io.OnProgress = [&](TObject*, int32_t Percent) {
            if (rows || Shown() != u"b.png" || Percent == 0) return;
            rows = true;
            if (!c.AtFinish) {
                asked = true;
                ask();
            }
            LetTheLoadReadInput();
        };
        io.OnFinishWork = [&](TObject*) {
            if (!c.AtFinish || asked || Shown() != u"b.png") return;
            asked = true;
            ask();
        };
        resizes.clear();
        // An error said on the way (a drop handled inside the showing it should have stopped).
        const sv_test::TMessageBoxWatch errors(QMessageBox::Ok);
        Press(Qt::Key_PageDown);
        io.OnProgress = nullptr;
        io.OnFinishWork = nullptr;
        ASSERT_TRUE(asked) << "b.png's load reported no rows, or no finish";
        PumpUntil([&] { return Shown() == Str(c.Asked); });
        for (int round = 0; round < 5; ++round)
            Application->ProcessMessages();
        EXPECT_EQ(errors.Count, 0) << "an error was shown";
        EXPECT_EQ(Shown(), Str(c.Asked));
        EXPECT_EQ(Main->Width(), own[c.Asked].cx);
        EXPECT_EQ(Main->Height(), own[c.Asked].cy);
        EXPECT_NE(Title().find(c.Asked), std::string::npos) << Title();
        for (const auto& [size, title] : resizes) {
            EXPECT_EQ(title.find("b.png"), std::string::npos) << "resized under " << title;
            EXPECT_NE(size.cx, own["b.png"].cx) << "resized for b.png under " << title;
        }
    }
}
