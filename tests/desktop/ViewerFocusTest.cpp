// The viewer program under a window manager that gives each new window the keyboard focus: with
// the thumbnail strip shown at start and shown again by F11, the main window keeps the focus,
// so Page Down steps to the next picture at once; after Save As and its dialogs the window has
// the keyboard again. A shut-down request of the session ends the program behind a message box,
// and stops the decode of a large picture a step has begun; the session's end (SIGHUP, the X
// server's end) writes the settings.
// A caption typed for a picture whose name is not UTF-8 reads back as typed; one half typed when
// the program ends is kept, whichever way it ends.
#include "tests/desktop/ViewerDesktop.h"
#include "tests/desktop/XdndSource.h"
#include "tests/system/TestPaths.h"
#include "tests/system/ThreadWork.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using namespace sv_test;

namespace {

// Processor time the process has used so far, in microseconds.
int64_t ProcessorTime(pid_t Process) {
    std::ifstream in("/proc/" + std::to_string(Process) + "/stat");
    std::string line;
    std::getline(in, line);
    if (line.empty()) return 0;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    int64_t ticks = 0;
    // After the name: state and ten fields more, then user and system time.
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i >= 11) ticks += std::stoll(field);
    return ticks * 1000000 / sysconf(_SC_CLK_TCK);
}

// What a program has done so far, counted by the kernel rather than timed, so that a busy
// machine changes neither count: the memory it touched for the first time (its minor faults;
// large pages are off for the test and the programs it starts, so a fault is one small page) and
// the bytes it passed to write calls. -1 where the kernel does not tell.
struct TWork {
    int64_t Touched = -1;
    int64_t Written = -1;
};

TWork WorkOf(pid_t Process) {
    const std::string folder = "/proc/" + std::to_string(Process);
    TWork work;
    work.Touched = TouchedBytesOf(folder + "/stat");
    std::ifstream io(folder + "/io");
    std::string key;
    for (int64_t value = 0; io >> key >> value;)
        if (key == "wchar:") work.Written = value;
    return work;
}

// How a program ended: whether it did within two minutes (else it is killed), its wait status and
// the work it did in all.
struct TProgramEnd {
    bool Ended = false;
    int Status = 0;
    TWork Work;
};

TProgramEnd WaitForTheEnd(pid_t Program) {
    TProgramEnd end;
    siginfo_t info{};
    for (int i = 0; i < 1200 && info.si_pid != Program; ++i) {
        // Ended, it is left unreaped for a moment, so that its counts can still be read.
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(Program), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            break;
        if (info.si_pid != Program) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (info.si_pid != Program) {
        kill(Program, SIGKILL);
        waitpid(Program, nullptr, 0);
        return end;
    }
    end.Work = WorkOf(Program);
    end.Ended = waitpid(Program, &end.Status, 0) == Program;
    return end;
}

// Makes Request of Program while Program is stopped (SIGSTOP), and lets it go on after: however
// long the request takes to come on a busy machine, it is there when the program goes on, so that
// the work counted from here on is what the program did after the request. The work it had done
// before.
TWork StoppedForRequest(pid_t Program, const std::function<void()>& Request) {
    kill(Program, SIGSTOP);
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(Program), &info, WSTOPPED | WEXITED | WNOWAIT);
    const TWork before = WorkOf(Program);
    Request();
    kill(Program, SIGCONT);
    return before;
}

// The large pictures are made once for the program, in a folder of its own, and linked into each
// test's folder: making one costs seconds of processor time, and no test changes them.
const fs::path& SharedPictures() {
    static const ScratchFolder folder;
    return folder.Path();
}

// Puts at Path the picture Make writes into the shared folder as Name, made at the first call.
void LinkShared(const fs::path& Path, const std::string& Name,
                const std::function<void(const fs::path&)>& Make) {
    const fs::path made = SharedPictures() / Name;
    if (!fs::exists(made)) {
        const fs::path partial = SharedPictures() / (Name + ".partial");
        ASSERT_NO_FATAL_FAILURE(Make(partial));
        fs::rename(partial, made);
    }
    std::error_code error;
    fs::create_hard_link(made, Path, error);
    if (error) fs::copy_file(made, Path);
}

// Writes a Size x Size JPEG of noise tiles at full chroma: each tile costs the decoder and the
// clipboard's PNG what a photo does.
void WriteNoiseJpeg(const fs::path& Path, int Size) {
    LinkShared(Path, "noise" + std::to_string(Size) + ".jpg", [Size](const fs::path& Made) {
        std::string output;
        ASSERT_TRUE(RunTool(
            "/usr/bin/python3 -c \"import sys; from PIL import Image; n = int(sys.argv[2]); "
            "t = Image.merge('RGB', [Image.effect_noise((1000, 1000), 40 + 10 * i) for i in "
            "range(3)]); p = Image.new('RGB', (n, n)); "
            "[p.paste(t, (x, y)) for y in range(0, n, 1000) for x in range(0, n, 1000)]; "
            "p.save(sys.argv[1], format='JPEG', quality=95, subsampling=0)\" '" +
                Made.string() + "' " + std::to_string(Size),
            output))
            << output;
    });
}

class ViewerFocus : public TViewerDesktop {
protected:
    void SetUp() override {
        TViewerDesktop::SetUp();
        if (IsSkipped()) return;
        // For the programs started too: their work is counted in small pages.
        TurnOffLargePages();
        for (const char* tool : {"openbox", "xdotool", "xprop", "convert"})
            if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
        const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
        const fs::path ready = Root.Path() / "wm-ready";
        Manager = SpawnWindowManager(ready.string(), &env);
        ASSERT_GT(Manager, 0);
        ASSERT_TRUE(Eventually([&] { return fs::exists(ready); }))
            << "the window manager did not start";
    }
    void TearDown() override { StopProcess(Manager); }

    // Output of an X tool run on the test's display, without its line end.
    std::string Tool(const std::string& Command) {
        std::string output;
        RunTool("DISPLAY=" + Server.Display() + " " + Command, output);
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }
    // Polls Condition for up to a minute, or Seconds: a give-up limit.
    static bool Eventually(const std::function<bool()>& Condition, int Seconds = 60) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(Seconds)) {
            if (Condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string MainWindow() { return Tool("xdotool search --onlyvisible --name '^Solvaneview$'"); }
    // "WIDTHxHEIGHT" of the main window.
    std::string MainSize() {
        const std::string shell = Tool("xdotool getwindowgeometry --shell " + MainWindow());
        const size_t width = shell.find("WIDTH="), height = shell.find("\nHEIGHT=");
        if (width == std::string::npos || height == std::string::npos) return shell;
        return std::to_string(std::atoi(shell.c_str() + width + 6)) + "x" +
               std::to_string(std::atoi(shell.c_str() + height + 8));
    }
    // Waits until the main window has the size the automatic sizing gives the picture.
    void ExpectSize(const std::string& Size) {
        std::string last;
        EXPECT_TRUE(Eventually([&] { return (last = MainSize()) == Size; }))
            << "the window is " << last << ", not " << Size;
    }
    // Waits until the program shows Count windows.
    void ShowsWindows(pid_t Program, size_t Count) {
        EXPECT_TRUE(Eventually([&] {
            const std::string ids =
                Tool("xdotool search --onlyvisible --pid " + std::to_string(Program));
            const auto lines = static_cast<size_t>(std::count(ids.begin(), ids.end(), '\n'));
            return (ids.empty() ? 0 : lines + 1) == Count;
        })) << "the program does not show "
            << Count << " windows";
    }
    // The same, then gives the window manager a moment to hand the focus to a window just shown:
    // a strip that took the focus would have it by then, and the main window would not have it
    // back, which MainHasTheFocus waits for in vain. Where the program shows its main window
    // alone, or a dialog meant to take the focus, the wait for the focus itself is enough.
    void SettleWith(pid_t Program, size_t Count) {
        ShowsWindows(Program, Count);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    // True once a program owns the display's clipboard (asked through libX11 by python3, which
    // no xclip request does: xclip names its property when it asks).
    bool ClipboardOwned() {
        const std::string owner =
            Tool("/usr/bin/python3 -c \"import ctypes; x = ctypes.CDLL('libX11.so.6'); "
                 "x.XOpenDisplay.restype = ctypes.c_void_p; "
                 "x.XInternAtom.restype = x.XGetSelectionOwner.restype = ctypes.c_ulong; "
                 "d = ctypes.c_void_p(x.XOpenDisplay(None)); "
                 "print(x.XGetSelectionOwner(d, ctypes.c_ulong(x.XInternAtom(d, b'CLIPBOARD', "
                 "0))))\"");
        return !owner.empty() && owner.find_first_not_of("0123456789") == std::string::npos &&
               owner != "0";
    }
    // Writes the settings (window centred at 330, 300; the strip shown or not) and a folder
    // "pictures" of plain pictures made by ImageMagick, each a name and its convert size and
    // colour ("200x100 xc:blue"); returns the folder.
    fs::path
    WriteSettingsAndPictures(bool Strip,
                             const std::vector<std::pair<std::string, std::string>>& Files) {
        const fs::path config = Root.Path() / "config" / "Solvaneview";
        fs::create_directories(config);
        WriteFileBytes(config / "solvaneview.ini",
                       Utf16Ascii(std::string("centerx=330\r\ncentery=300\r\nshowthumbs=") +
                                  (Strip ? "1" : "0") + "\r\n"));
        const fs::path pictures = Root.Path() / "pictures";
        fs::create_directories(pictures);
        for (const auto& [name, picture] : Files) {
            std::string output;
            EXPECT_TRUE(RunTool(
                "convert -size " + picture + " '" + (pictures / name).string() + "'", output))
                << output;
        }
        return pictures;
    }
    // Starts the viewer on a Size x Size noise JPEG, once it has the keyboard focus.
    void StartWithANoisePicture(int Size, pid_t& Viewer) {
        WriteSettingsAndPictures(false, {});
        const fs::path picture = Root.Path() / "noise.jpg";
        ASSERT_NO_FATAL_FAILURE(WriteNoiseJpeg(picture, Size));
        const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
        Viewer = SpawnProcess({ViewerProgram, picture.string()}, &env);
        ASSERT_GT(Viewer, 0);
        ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }, 120));
        ShowsWindows(Viewer, 1);
        ASSERT_TRUE(MainHasTheFocus());
    }
    // The same, and copies the picture (Ctrl+C to the focused window), until the viewer owns the
    // clipboard.
    void StartAndCopyANoisePicture(int Size, pid_t& Viewer) {
        ASSERT_NO_FATAL_FAILURE(StartWithANoisePicture(Size, Viewer));
        Tool("xdotool key ctrl+c");
        ASSERT_TRUE(Eventually([&] { return ClipboardOwned(); }, 120))
            << "the picture never reached the clipboard";
    }
    bool MainHasTheFocus() {
        return Eventually([&] { return Tool("xdotool getwindowfocus") == MainWindow(); });
    }
    // Waits until a window of Program other than the main window has the keyboard focus: one it
    // has just shown, which the keys that follow are meant for. A window manager maps a window
    // before it hands it the focus, and on a busy machine a key between the two goes elsewhere.
    bool AnotherWindowHasTheFocus(pid_t Program) {
        return Eventually([&] {
            const std::string focus = Tool("xdotool getwindowfocus");
            if (focus.empty() || focus == MainWindow()) return false;
            std::istringstream ids(
                Tool("xdotool search --onlyvisible --pid " + std::to_string(Program)));
            for (std::string id; std::getline(ids, id);)
                if (id == focus) return true;
            return false;
        });
    }
    // End, a step past the neighbours the preload decodes ahead: true once the program decodes
    // the last picture on its main thread, its rows having filled 16 MiB of fresh memory.
    bool StepToTheLastPictureDecoding(pid_t Program) {
        const int64_t beforeStep = WorkOf(Program).Touched;
        Tool("xdotool key End");
        return Eventually([&] { return WorkOf(Program).Touched - beforeStep >= (16 << 20); });
    }
    // True once the window manager has handled the input sent to the display so far (a key it
    // acts on, say, and what it sent on to a program's window): it handles a request of its own
    // after it, one more desktop, whose answer shows on the root window.
    bool WindowManagerCaughtUp() {
        const int desktops = std::atoi(Tool("xdotool get_num_desktops").c_str());
        Tool("xdotool set_num_desktops " + std::to_string(desktops + 1));
        return Eventually(
            [&] { return std::atoi(Tool("xdotool get_num_desktops").c_str()) == desktops + 1; });
    }
    // A way out asked of Program, as the test names it: a signal ("SIGTERM", "SIGINT",
    // "SIGHUP"), the X server's end ("XServerEnd"), a click on the title bar's close button
    // ("click"), or keys ("alt+x"; "alt+F4", the window manager's close, handed on to the window
    // before the call returns).
    void AskToEnd(pid_t Program, const std::string& Way) {
        if (Way == "XServerEnd") {
            Server.Stop();
        } else if (Way.starts_with("SIG")) {
            kill(Program, Way == "SIGTERM" ? SIGTERM : Way == "SIGINT" ? SIGINT : SIGHUP);
        } else if (Way == "click") {
            // The close button: 17 pixels wide, 23 from the title bar's right end, 5 from its
            // top.
            Tool("xdotool mousemove --window " + MainWindow() + " " +
                 std::to_string(std::atoi(MainSize().c_str()) - 15) + " 13 click 1");
        } else {
            Tool("xdotool key " + Way);
            if (Way == "alt+F4") EXPECT_TRUE(WindowManagerCaughtUp()) << "the window manager";
        }
    }

    pid_t Manager = -1;
};

} // namespace

// The pictures' windows (see ViewerRoadTest): 200 x 100 in the smallest window, 300 x 300;
// 600 x 400 in 604 x 450; 400 x 300 in 404 x 350.
TEST_F(ViewerFocus, TheMainWindowKeepsTheKeyboardWhenTheStripIsShown) {
    const fs::path pictures = WriteSettingsAndPictures(
        true,
        {{"1.png", "200x100 xc:blue"}, {"2.png", "600x400 xc:green"}, {"3.png", "400x300 xc:red"}});
    const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
    const pid_t viewer = SpawnProcess({ViewerProgram, (pictures / "1.png").string()}, &env);
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
    ExpectSize("300x300");
    SettleWith(viewer, 2); // the window and the strip
    EXPECT_TRUE(MainHasTheFocus()) << "after start-up";
    Tool("xdotool key Next");
    ExpectSize("604x450");

    Tool("xdotool key F11"); // the strip goes
    ShowsWindows(viewer, 1);
    Tool("xdotool key F11"); // and comes back
    SettleWith(viewer, 2);
    EXPECT_TRUE(MainHasTheFocus()) << "after F11";
    Tool("xdotool key Next");
    ExpectSize("404x350");

    // Save As, its file dialog, and the quality dialog left with Esc: the window has the
    // keyboard again.
    Tool("xdotool key ctrl+s");
    ShowsWindows(viewer, 3);
    ASSERT_TRUE(AnotherWindowHasTheFocus(viewer)) << "the save dialog";
    Tool("xdotool type '" + (pictures / "saved.jpg").string() + "'");
    Tool("xdotool key Return");
    ASSERT_TRUE(Eventually(
        [&] { return !Tool("xdotool search --onlyvisible --name '^JPEG Option$'").empty(); }));
    ShowsWindows(viewer, 3);
    ASSERT_TRUE(Eventually([&] {
        return Tool("xdotool getwindowfocus getwindowname") == "JPEG Option";
    })) << "the quality dialog";
    Tool("xdotool key Escape");
    EXPECT_TRUE(MainHasTheFocus()) << "after the dialogs";
    Tool("xdotool key Home");
    ExpectSize("300x300");
    EXPECT_FALSE(fs::exists(pictures / "saved.jpg"));
    kill(viewer, SIGTERM);
    EXPECT_EQ(WaitForExit(viewer), 0);
}

// SIGTERM and SIGINT while the Shift+Delete question is up: the question is answered as
// cancelled, the program ends and writes its settings; the picture stays.
TEST_F(ViewerFocus, AShutDownRequestEndsTheProgramBehindAMessageBox) {
    const fs::path config = Root.Path() / "config" / "Solvaneview";
    const fs::path settings = config / "solvaneview.ini";
    const fs::path picture = Root.Path() / "picture.png";
    std::string output;
    ASSERT_TRUE(RunTool("convert -size 200x100 xc:blue '" + picture.string() + "'", output));
    const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        fs::create_directories(config);
        // Only the start-up keys: the shut-down writes every key.
        WriteFileBytes(settings, Utf16Ascii("centerx=330\r\ncentery=300\r\nshowthumbs=0\r\n"));
        const pid_t viewer = SpawnProcess({ViewerProgram, picture.string()}, &env);
        ASSERT_GT(viewer, 0);
        ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
        ShowsWindows(viewer, 1);
        ASSERT_TRUE(MainHasTheFocus());
        Tool("xdotool key shift+Delete");
        ASSERT_TRUE(Eventually([&] {
            return !Tool("xdotool search --onlyvisible --pid " + std::to_string(viewer) +
                         " --name '^Solvaneview$'")
                        .empty() &&
                   Tool("xdotool search --onlyvisible --pid " + std::to_string(viewer))
                           .find('\n') != std::string::npos;
        })) << "the question did not come up";
        kill(viewer, signal);
        EXPECT_EQ(WaitForExit(viewer), 0);
        EXPECT_TRUE(fs::exists(picture));
        std::ifstream saved(settings, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(saved), {}};
        EXPECT_NE(bytes.find(Utf16Ascii("jpegquality=").substr(2)), std::string::npos);
    }
}

// The end of the session while the program runs, after F11 showed the thumbnail strip: the
// terminal it was started from closes (SIGHUP), or the X server ends, also while the Shift+Delete
// question is up. Each way the program leaves through its usual end and writes its settings, the
// strip's new state among them; the picture stays. Each end on a display of its own.
class ViewerFocusSessionEnd : public ViewerFocus,
                              public testing::WithParamInterface<const char*> {};

TEST_P(ViewerFocusSessionEnd, TheSettingsAreWritten) {
    const std::string end = GetParam();
    const fs::path pictures = WriteSettingsAndPictures(false, {{"1.png", "200x100 xc:blue"}});
    const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
    const pid_t viewer = SpawnProcess({ViewerProgram, (pictures / "1.png").string()}, &env);
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
    SettleWith(viewer, 1);
    ASSERT_TRUE(MainHasTheFocus());
    Tool("xdotool key F11");
    SettleWith(viewer, 2);
    if (end == "SIGHUP") {
        kill(viewer, SIGHUP);
        EXPECT_EQ(WaitForExit(viewer), 0);
    } else {
        if (end == "XServerEndBehindAQuestion") {
            ASSERT_TRUE(MainHasTheFocus());
            Tool("xdotool key shift+Delete");
            SettleWith(viewer, 3);
        }
        Server.Stop();
        EXPECT_NE(WaitForExit(viewer), -1) << "the program did not end by itself";
    }
    EXPECT_TRUE(fs::exists(pictures / "1.png"));
    std::ifstream saved(Root.Path() / "config" / "Solvaneview" / "solvaneview.ini",
                        std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(saved), {}};
    EXPECT_NE(bytes.find(Utf16Ascii("showthumbs=1").substr(2)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SessionEnds, ViewerFocusSessionEnd,
                         testing::Values("SIGHUP", "XServerEnd", "XServerEndBehindAQuestion"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                             return std::string(Info.param);
                         });

// Ctrl+C on a 49-megapixel picture, and another program (xclip) asks for its PNG while the PNG is
// being made, so that the window holds the request; then the program is asked to end: by Alt+X
// (the Exit key), by the window manager's close (Alt+F4), by SIGTERM, SIGINT or SIGHUP. The paste
// is refused (or given the picture) before the program ends, never left waiting until it is
// stopped, and the program ends in full. Each way out on a display of its own, where no xclip
// has named its property before.
class ViewerFocusEnd : public ViewerFocus, public testing::WithParamInterface<const char*> {};

TEST_P(ViewerFocusEnd, APasteHeldWhenTheProgramEndsIsAnswered) {
    const std::string request = GetParam();
    if (!ToolExists("xclip") || !ToolExists("xlsatoms"))
        SV_SKIP_WITHOUT_REFERENCE("xclip or xlsatoms is missing");
    pid_t viewer = -1;
    ASSERT_NO_FATAL_FAILURE(StartAndCopyANoisePicture(7000, viewer));
    auto paste = std::async(std::launch::async, [this] {
        std::string status;
        RunTool("DISPLAY=" + Server.Display() +
                    " timeout 180 xclip -selection clipboard -o -t image/png > /dev/null 2>&1; "
                    "echo $?",
                status);
        return status;
    });
    // xclip names the property for the answer just before it asks; a request of a second xclip
    // is answered by the window after the first one came, which the window holds then unless the
    // PNG was made already.
    EXPECT_TRUE(Eventually([&] {
        return Tool("xlsatoms -name XCLIP_OUT 2>/dev/null").find("XCLIP_OUT") != std::string::npos;
    }));
    const std::string targets = Tool("timeout 120 xclip -selection clipboard -o -t TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    const bool held = paste.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (request.starts_with("SIG"))
        kill(viewer, request == "SIGTERM" ? SIGTERM : request == "SIGINT" ? SIGINT : SIGHUP);
    else
        Tool("xdotool key " + request);
    const std::string status = paste.get();
    EXPECT_TRUE(status == "0\n" || status == "1\n")
        << "xclip ended with " << status << " (124: it waited until it was stopped)";
    EXPECT_EQ(WaitForExit(viewer), 0);
    if (!held) GTEST_SKIP() << "the PNG was made before the program was asked to end";
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, ViewerFocusEnd,
                         testing::Values("alt+x", "alt+F4", "SIGTERM", "SIGINT", "SIGHUP"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                             const std::string name = Info.param;
                             return name == "alt+x"    ? std::string("AltX")
                                    : name == "alt+F4" ? std::string("Close")
                                                       : name;
                         });

// Alt+X while the thread making the clipboard's bitmap of a 100-megapixel picture copied with
// Ctrl+C is under way: it stops at its next band of rows, and the program ends in full having
// touched far less fresh memory after the key than the rest of the bitmap (a copy of the
// picture's rows) would. The end alone touches some 50 to 80 MiB under the sanitizers, which
// mark the freed pictures' memory in their own.
TEST_F(ViewerFocus, AltXRightAfterTheCopyOfALargePictureEndsTheProgramAtOnce) {
    constexpr int64_t pictureBytes = int64_t{10000} * 10000 * 3;
    pid_t viewer = -1;
    ASSERT_NO_FATAL_FAILURE(StartWithANoisePicture(10000, viewer));
    const int64_t beforeCopy = WorkOf(viewer).Touched;
    Tool("xdotool key ctrl+c");
    // The bitmap is under way once its bands fill fresh memory.
    ASSERT_TRUE(Eventually([&] { return WorkOf(viewer).Touched - beforeCopy >= (16 << 20); }))
        << "the copy did not begin";
    const TWork atKey = StoppedForRequest(viewer, [&] { AskToEnd(viewer, "alt+x"); });
    const TProgramEnd end = WaitForTheEnd(viewer);
    ASSERT_TRUE(end.Ended) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(end.Status) && WEXITSTATUS(end.Status) == 0) << "status " << end.Status;
    const int64_t afterKey = end.Work.Touched - atKey.Touched;
    EXPECT_LT(afterKey, pictureBytes / 2)
        << "the program touched " << (afterKey >> 20) << " MiB of fresh memory after the key";
}

// SIGTERM, Alt+X (the Exit key) sent to the window, or Alt+F4 (the window manager's close), while
// End decodes a 100-megapixel JPEG of noise (a step past the neighbours the preload decodes
// ahead): the decode stops at its next rows and the program ends in full, having touched far less
// fresh memory after the request than the rest of the picture's rows would (the end alone: some
// 50 to 80 MiB, as above).
TEST_F(ViewerFocus, AShutDownRequestStopsTheDecodeOfTheShownPicture) {
    constexpr int64_t pictureBytes = int64_t{10000} * 10000 * 3;
    const fs::path pictures = WriteSettingsAndPictures(
        false, {{"1.png", "200x100 xc:blue"}, {"2.png", "200x100 xc:blue"}});
    ASSERT_NO_FATAL_FAILURE(WriteNoiseJpeg(pictures / "3.jpg", 10000));
    for (const char* request : {"SIGTERM", "alt+x", "alt+F4"}) {
        SCOPED_TRACE(request);
        const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
        const pid_t viewer = SpawnProcess({ViewerProgram, (pictures / "1.png").string()}, &env);
        ASSERT_GT(viewer, 0);
        ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
        ShowsWindows(viewer, 1);
        ASSERT_TRUE(MainHasTheFocus());

        ASSERT_TRUE(StepToTheLastPictureDecoding(viewer)) << "the step did not decode the picture";
        const TWork atRequest = StoppedForRequest(viewer, [&] { AskToEnd(viewer, request); });
        const TProgramEnd end = WaitForTheEnd(viewer);
        ASSERT_TRUE(end.Ended) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(end.Status) && WEXITSTATUS(end.Status) == 0)
            << "status " << end.Status;
        const int64_t after = end.Work.Touched - atRequest.Touched;
        EXPECT_LT(after, pictureBytes / 2)
            << "the program touched " << (after >> 20) << " MiB of fresh memory after the request";
    }
}

// Page Up, or a click on the title bar's close button, while End decodes a 100-megapixel JPEG
// (as above): the decode stops at its next rows and the input is handled as when the window is
// idle, before the decode could have ended. Page Up shows the picture before (600 x 400 in 604 x
// 450), the click closes the window, which was still where the click was aimed, and the program
// ends. The sizes the window took, as its configure events tell them, show that the stopped
// picture never sized it, as the decode's end would have before the input was handled. A key that
// acts on the picture (Zoom 100%, Rotate Right) stops nothing: the decode ends and its picture
// sizes the window, the key then acting on it.
TEST_F(ViewerFocus, InputDuringTheDecodeOfTheShownPictureStopsItAndIsHandled) {
    if (!ToolExists("xev") || !ToolExists("stdbuf"))
        SV_SKIP_WITHOUT_REFERENCE("xev or stdbuf is missing");
    const fs::path pictures = WriteSettingsAndPictures(
        false, {{"1.png", "200x100 xc:blue"}, {"2.png", "600x400 xc:green"}});
    ASSERT_NO_FATAL_FAILURE(WriteNoiseJpeg(pictures / "3.jpg", 10000));
    const struct {
        const char* Input;
        // The window's size once the input was handled; none when it closes the window.
        const char* Size;
        // The load goes on: the input acts on the picture it makes, which sizes the window.
        bool LoadGoesOn;
    } cases[] = {{"key Prior", "604x450", false},
                 {"click", nullptr, false},
                 {"key KP_Multiply", nullptr, true},
                 {"key ctrl+Right", nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Input);
        const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
        const pid_t viewer = SpawnProcess({ViewerProgram, (pictures / "1.png").string()}, &env);
        ASSERT_GT(viewer, 0);
        ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
        ExpectSize("300x300");
        ShowsWindows(viewer, 1);
        ASSERT_TRUE(MainHasTheFocus());
        const std::string window = MainWindow();
        const fs::path sizes = Root.Path() / "sizes.txt";
        const int sizesFile = open(sizes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(sizesFile, 0);
        const pid_t watcher = SpawnProcess(
            {"stdbuf", "-oL", "xev", "-id", window, "-event", "structure", "-event", "property"},
            &env, -1, sizesFile);
        close(sizesFile);
        ASSERT_GT(watcher, 0);
        // A property set on the window shows when the watcher reads its events.
        ASSERT_TRUE(Eventually([&] {
            Tool("xprop -id " + window + " -f SV_WATCHED 8s -set SV_WATCHED 1");
            std::ifstream in(sizes);
            const std::string events{std::istreambuf_iterator<char>(in), {}};
            return events.find("PropertyNotify") != std::string::npos;
        })) << "xev does not watch the window";

        ASSERT_TRUE(StepToTheLastPictureDecoding(viewer)) << "the step did not decode the picture";
        if (c.LoadGoesOn) {
            Tool("xdotool " + std::string(c.Input));
            // The whole decode, up to four times the usual limit on a busy machine.
            bool sized = false;
            for (int i = 0; i < 4 && !sized; ++i)
                sized = Eventually([&] {
                    const std::string size = MainSize();
                    return !size.empty() && std::isdigit(static_cast<unsigned char>(size[0])) &&
                           size != "300x300";
                });
            EXPECT_TRUE(sized) << "the picture was not shown";
            EXPECT_EQ(kill(viewer, 0), 0) << "the program ended";
            StopProcess(watcher);
            kill(viewer, SIGTERM);
            EXPECT_EQ(WaitForExit(viewer), 0);
            continue;
        }
        if (c.Size != nullptr) {
            Tool("xdotool " + std::string(c.Input));
            ExpectSize(c.Size);
        } else {
            // The close button: 17 pixels wide, 23 from the title bar's right end, 5 from its top.
            Tool("xdotool mousemove --window " + window + " 285 13 click 1");
            EXPECT_EQ(WaitForExit(viewer), 0) << "the window did not close";
        }
        StopProcess(watcher);
        std::ifstream in(sizes);
        const std::string events{std::istreambuf_iterator<char>(in), {}};
        // "(x,y), width W, height H," in each configure event; "border_width" follows.
        for (size_t at = events.find(", width "); at != std::string::npos;
             at = events.find(", width ", at + 1)) {
            int width = 0, height = 0;
            ASSERT_EQ(std::sscanf(events.c_str() + at, ", width %d, height %d", &width, &height),
                      2);
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            EXPECT_TRUE(size == "300x300" || (c.Size != nullptr && size == c.Size))
                << "the window was sized to " << size;
        }
        if (c.Size != nullptr) {
            kill(viewer, SIGTERM);
            EXPECT_EQ(WaitForExit(viewer), 0);
        }
    }
}

namespace {

// The viewer on a folder whose third picture is a 100-megapixel JPEG of noise, under the window
// manager: started on the first picture, stepped to the last with End, which decodes it on the
// main thread; the main window's configure events are watched from then on.
class ViewerInputDuringALoad : public ViewerFocus {
protected:
    // Starts the viewer on Pictures[0]; the folder's last picture is the large one.
    void StartAndDecodeTheLast(bool Strip,
                               const std::vector<std::pair<std::string, std::string>>& Pictures) {
        const fs::path pictures = WriteSettingsAndPictures(Strip, Pictures);
        ASSERT_NO_FATAL_FAILURE(WriteNoiseJpeg(pictures / "9.jpg", 10000));
        const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
        const int output = open(Output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(output, 0);
        Viewer = SpawnProcess({ViewerProgram, (pictures / Pictures[0].first).string()}, &env, -1,
                              output);
        close(output);
        ASSERT_GT(Viewer, 0);
        ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
        ExpectSize("300x300");
        if (Strip)
            SettleWith(Viewer, 2);
        else
            ShowsWindows(Viewer, 1);
        ASSERT_TRUE(MainHasTheFocus());
        Before = Geometry(MainWindow());
        const fs::path events = Root.Path() / "configures.txt";
        const int eventsFile = open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(eventsFile, 0);
        Watcher = SpawnProcess({"stdbuf", "-oL", "xev", "-id", MainWindow(), "-event", "structure",
                                "-event", "property"},
                               &env, -1, eventsFile);
        close(eventsFile);
        ASSERT_GT(Watcher, 0);
        // A property set on the window shows when the watcher reads its events.
        ASSERT_TRUE(Eventually([&] {
            Tool("xprop -id " + MainWindow() + " -f SV_WATCHED 8s -set SV_WATCHED 1");
            return Configures().find("PropertyNotify") != std::string::npos;
        })) << "xev does not watch the window";
        ASSERT_TRUE(StepToTheLastPictureDecoding(Viewer)) << "the step did not decode the picture";
    }
    void TearDown() override {
        StopProcess(Watcher);
        StopProcess(Viewer);
        ViewerFocus::TearDown();
    }
    fs::path Output() const { return Root.Path() / "output.txt"; }
    std::string Configures() const {
        std::ifstream in(Root.Path() / "configures.txt");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The sizes the main window took since the watch began, as its configure events tell them.
    // True once the main window took another size than the first picture's (300 x 300).
    bool Grown() const {
        for (const std::string& size : SizesTaken())
            if (size != "300x300") return true;
        return false;
    }
    // The viewer's shown window that is not the main one: the strip; empty when none.
    std::string StripWindow() {
        std::string strip;
        std::istringstream ids(
            Tool("xdotool search --onlyvisible --pid " + std::to_string(Viewer)));
        for (std::string id; std::getline(ids, id);)
            if (id != MainWindow()) strip = id;
        return strip;
    }
    std::vector<std::string> SizesTaken() const {
        std::vector<std::string> sizes;
        const std::string events = Configures();
        // "(x,y), width W, height H," in each configure event; "border_width" follows.
        for (size_t at = events.find(", width "); at != std::string::npos;
             at = events.find(", width ", at + 1)) {
            int width = 0, height = 0;
            if (std::sscanf(events.c_str() + at, ", width %d, height %d", &width, &height) == 2)
                sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
        }
        return sizes;
    }
    // Where a window is on the screen and its size.
    struct TGeometry {
        int X = -1, Y = -1, Width = 0, Height = 0;
        bool operator==(const TGeometry&) const = default;
    };
    TGeometry Geometry(const std::string& Window) {
        std::istringstream shell(Tool("xdotool getwindowgeometry --shell " + Window));
        TGeometry geometry;
        for (std::string line; std::getline(shell, line);) {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = line.substr(0, equals);
            const int value = std::atoi(line.c_str() + equals + 1);
            if (key == "X") geometry.X = value;
            if (key == "Y") geometry.Y = value;
            if (key == "WIDTH") geometry.Width = value;
            if (key == "HEIGHT") geometry.Height = value;
        }
        return geometry;
    }
    // The colour of a point of the main window on the screen, as "RRGGBB": (FX, FY) of its width
    // and height from its top-left corner.
    std::string WindowPixel(double FX, double FY) {
        const TGeometry window = Geometry(MainWindow());
        const fs::path grab = Root.Path() / "screen.png";
        std::string output;
        if (!RunTool("DISPLAY=" + Server.Display() + " import -window root '" + grab.string() + "'",
                     output))
            return "no grab";
        RunTool("convert '" + grab.string() + "' -format '%[hex:p{" +
                    std::to_string(window.X + static_cast<int>(window.Width * FX)) + "," +
                    std::to_string(window.Y + static_cast<int>(window.Height * FY)) + "}]' info:-",
                output);
        return output;
    }
    std::string CentrePixel() { return WindowPixel(0.5, 0.5); }
    // The program's output so far (messages of errors shown go there too).
    std::string ProgramOutput() const {
        std::ifstream in(Output());
        return {std::istreambuf_iterator<char>(in), {}};
    }

    pid_t Viewer = -1;
    pid_t Watcher = -1;
    TGeometry Before;
};

} // namespace

// A file dropped from another program (XDND, text/uri-list, as a file manager sends it) on the
// window while End decodes a 100-megapixel JPEG: the decode stops and the drop opens the dropped
// picture (600 x 400 green in 604 x 450). No error is shown, the large picture never sizes the
// window, and the program goes on.
TEST_F(ViewerInputDuringALoad, ADropOpensWhatWasDropped) {
    for (const char* tool : {"xev", "stdbuf", "import"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    const fs::path other = Root.Path() / "other-file";
    fs::create_directories(other);
    std::string output;
    ASSERT_TRUE(RunTool("convert -size 600x400 xc:lime '" + (other / "5.png").string() +
                            "' && convert -size 400x300 xc:red '" + (other / "6.png").string() +
                            "'",
                        output))
        << output;
    ASSERT_NO_FATAL_FAILURE(
        StartAndDecodeTheLast(false, {{"1.png", "200x100 xc:blue"}, {"2.png", "200x100 xc:blue"}}));
    const std::string dropped = "file://" + (other / "5.png").string() + "\r\n";
    TXdndSource source(Server.Display());
    const TGeometry window = Geometry(MainWindow());
    EXPECT_TRUE(source.Drop(static_cast<xcb_window_t>(std::stoul(MainWindow())),
                            window.X + window.Width / 2, window.Y + window.Height / 2, dropped,
                            std::chrono::seconds(120)))
        << "the drop was not taken";
    ExpectSize("604x450");
    std::string pixel;
    EXPECT_TRUE(Eventually([&] { return (pixel = CentrePixel()) == "00FF00"; }))
        << "the window shows " << pixel;
    for (const std::string& size : SizesTaken())
        EXPECT_TRUE(size == "300x300" || size == "604x450") << "the window was sized to " << size;
    EXPECT_EQ(kill(Viewer, 0), 0) << "the program ended";
    SettleWith(Viewer, 1);
    EXPECT_EQ(ProgramOutput().find("out of bounds"), std::string::npos) << ProgramOutput();
}

// A click on the second picture of the thumbnail strip while End decodes the 100-megapixel JPEG:
// the decode stops and the clicked picture (200 x 100 red, in the smallest window) shows at
// once, in the window where it was; the large picture never sizes or moves it.
TEST_F(ViewerInputDuringALoad, AClickOnTheStripStepsToTheClickedPicture) {
    for (const char* tool : {"xev", "stdbuf", "import"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ASSERT_NO_FATAL_FAILURE(
        StartAndDecodeTheLast(true, {{"1.png", "200x100 xc:blue"}, {"2.png", "200x100 xc:red"}}));
    const std::string strip = StripWindow();
    ASSERT_FALSE(strip.empty()) << "the strip is not shown";
    // The second item: below the strip's 23-pixel search bar and the first 100-pixel item.
    Tool("xdotool mousemove --window " + strip + " 70 173 click 1");
    std::string pixel;
    EXPECT_TRUE(Eventually([&] { return (pixel = CentrePixel()) == "FF0000"; }, 120))
        << "the window shows " << pixel;
    EXPECT_EQ(Geometry(MainWindow()), Before) << "the window moved";
    for (const std::string& size : SizesTaken())
        EXPECT_EQ(size, "300x300") << "the window was sized to " << size;
    EXPECT_EQ(kill(Viewer, 0), 0) << "the program ended";
}

// The thumbnail strip closed by the window manager's Alt+F4 while End decodes the 100-megapixel
// JPEG: a close of another window than the main one neither shows another picture nor ends the
// main window, so it waits for the picture, which shows and grows the window; then the strip
// closes.
TEST_F(ViewerInputDuringALoad, ClosingTheStripWaitsForThePicture) {
    for (const char* tool : {"xev", "stdbuf", "import"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ASSERT_NO_FATAL_FAILURE(
        StartAndDecodeTheLast(true, {{"1.png", "200x100 xc:blue"}, {"2.png", "200x100 xc:red"}}));
    const std::string strip = StripWindow();
    ASSERT_FALSE(strip.empty()) << "the strip is not shown";
    Tool("xdotool windowactivate --sync " + strip);
    Tool("xdotool key alt+F4");
    EXPECT_TRUE(Eventually([&] { return Grown(); }, 120)) << "the picture did not show";
    EXPECT_TRUE(Eventually(
        [&] {
            return Tool("xdotool search --onlyvisible --pid " + std::to_string(Viewer)) ==
                   MainWindow();
        },
        120))
        << "the strip did not close";
    EXPECT_EQ(kill(Viewer, 0), 0) << "the program ended";
}

// Page Down while End decodes the 100-megapixel JPEG, the last picture, so that the key steps
// nowhere and waits for the picture; then Alt+X (the Exit key) or a click on the title bar's close
// button: the way out stops the decode all the same, and the program ends in full, having touched
// far less fresh memory after it than the rest of the picture's rows would (counted as above).
// Each on a display of its own.
class ViewerWayOutDuringALoad : public ViewerInputDuringALoad,
                                public testing::WithParamInterface<const char*> {};

TEST_P(ViewerWayOutDuringALoad, AWayOutAfterAHeldStepEndsTheProgram) {
    constexpr int64_t pictureBytes = int64_t{10000} * 10000 * 3;
    for (const char* tool : {"xev", "stdbuf"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ASSERT_NO_FATAL_FAILURE(
        StartAndDecodeTheLast(false, {{"1.png", "200x100 xc:blue"}, {"2.png", "200x100 xc:blue"}}));
    Tool("xdotool key Next");
    const TWork atRequest = StoppedForRequest(Viewer, [&] { AskToEnd(Viewer, GetParam()); });
    const TProgramEnd end = WaitForTheEnd(std::exchange(Viewer, -1));
    ASSERT_TRUE(end.Ended) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(end.Status) && WEXITSTATUS(end.Status) == 0) << "status " << end.Status;
    const int64_t after = end.Work.Touched - atRequest.Touched;
    EXPECT_LT(after, pictureBytes / 2)
        << "the program touched " << (after >> 20) << " MiB of fresh memory after the request";
    for (const std::string& size : SizesTaken())
        EXPECT_EQ(size, "300x300") << "the window was sized to " << size;
}

INSTANTIATE_TEST_SUITE_P(StepThenWayOut, ViewerWayOutDuringALoad, testing::Values("alt+x", "click"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                             return std::string(Info.param) == "click" ? std::string("CloseButton")
                                                                       : std::string("AltX");
                         });

// A click on the window's own title bar while End decodes the 100-megapixel JPEG: the click
// waits, and the button is up again long before the picture shows, so no move of the window
// starts: the mouse moved afterwards leaves the window where the picture put it.
TEST_F(ViewerInputDuringALoad, AClickOnTheTitleBarLeavesTheWindowOffThePointer) {
    for (const char* tool : {"xev", "stdbuf", "import"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ASSERT_NO_FATAL_FAILURE(
        StartAndDecodeTheLast(false, {{"1.png", "200x100 xc:blue"}, {"2.png", "200x100 xc:blue"}}));
    Tool("xdotool mousemove --window " + MainWindow() + " 150 10 click 1");
    ASSERT_TRUE(Eventually([&] { return Grown(); }, 120)) << "the picture did not show";
    // The moment the program has to hand the held click on, which would start the move.
    SettleWith(Viewer, 1);
    const TGeometry shown = Geometry(MainWindow());
    // A move under way follows each step of the pointer once the window manager has handled it.
    for (const int step : {1, 2, 3}) {
        Tool("xdotool mousemove " + std::to_string(100 + 60 * step) + " " +
             std::to_string(200 + 50 * step));
        ASSERT_TRUE(WindowManagerCaughtUp()) << "the window manager";
    }
    EXPECT_EQ(Geometry(MainWindow()), shown) << "the window follows the pointer";
    EXPECT_EQ(kill(Viewer, 0), 0) << "the program ended";
}

// Rotate Right (Ctrl+Right) while End decodes the 100-megapixel JPEG: the key waits for the
// picture, which grows the window; the window shows the picture before the turn, whose work keeps
// the program from painting for seconds, begins. Counted in the program's processor time from
// the moment the window is seen grown until the program idles: the grown window is white on the
// screen for less than half of it (it was white for all of it while the turn ran first).
TEST_F(ViewerInputDuringALoad, ATurnWaitsUntilTheGrownWindowIsPainted) {
    for (const char* tool : {"xev", "stdbuf", "import"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ASSERT_NO_FATAL_FAILURE(
        StartAndDecodeTheLast(false, {{"1.png", "200x100 xc:blue"}, {"2.png", "200x100 xc:blue"}}));
    Tool("xdotool key ctrl+Right");
    int64_t grown = -1, painted = -1, idle = -1, before = -1;
    int32_t still = 0;
    // A give-up limit: the decode and the turn take minutes on two busy cores.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (idle < 0 && std::chrono::steady_clock::now() < giveUp) {
        const int64_t time = ProcessorTime(Viewer);
        const TGeometry window = Geometry(MainWindow());
        // Away from the window's first 300 x 300 pixels, which keep what they showed.
        const bool white = WindowPixel(0.8, 0.8) == "FFFFFF";
        if (grown < 0 && window.Width != 300) grown = time;
        if (grown >= 0 && painted < 0 && !white) painted = time;
        still = time == before ? still + 1 : 0;
        before = time;
        if (painted >= 0 && still >= 3) idle = time;
    }
    ASSERT_GE(grown, 0) << "the picture did not grow the window";
    ASSERT_GE(idle, 0) << "the window was not painted, or the program did not idle";
    EXPECT_LT(painted - grown, (idle - grown) / 2)
        << "white for " << (painted - grown) / 1000 << " of " << (idle - grown) / 1000
        << " ms of processor time";
    EXPECT_EQ(kill(Viewer, 0), 0) << "the program ended";
}

namespace {

// A Width x Height 24-bit BMP of noise: read at once, and costly to compress, every row alike.
void MakeNoiseBmp(const fs::path& Path, uint32_t Width, uint32_t Height) {
    const uint32_t stride = (Width * 3 + 3) / 4 * 4;
    const uint32_t pixels = stride * Height;
    std::string bytes(54 + size_t{pixels}, '\0');
    const auto put = [&bytes](size_t At, uint32_t Value, int Count) {
        for (int i = 0; i < Count; ++i)
            bytes[At + i] = static_cast<char>(Value >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, 54 + pixels, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, Width, 4);
    put(22, Height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    // Eight bytes a step of a xorshift generator, written through a pointer: a call of the
    // library's generator and of the string's index for each of the 144 million bytes took seconds
    // in the test build.
    uint64_t state = 48;
    for (char *at = bytes.data() + 54, *end = bytes.data() + bytes.size(); at < end; at += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(at, &state, std::min<size_t>(8, static_cast<size_t>(end - at)));
    }
    WriteFileBytes(Path, bytes);
}

// A digest of the picture's pixels as ImageMagick reads them.
std::string PixelDigest(const fs::path& Picture) {
    std::string digest;
    EXPECT_TRUE(RunTool("convert '" + Picture.string() + "' -depth 8 rgb:- | md5sum", digest));
    return digest;
}

// The 8000 x 6000 noise BMP at Path, and the digest of its pixels, both made once for the program.
void WriteNoiseBmp(const fs::path& Path) {
    LinkShared(Path, "noise.bmp", [](const fs::path& Made) { MakeNoiseBmp(Made, 8000, 6000); });
}
const std::string& NoiseBmpDigest() {
    static const std::string digest = PixelDigest(SharedPictures() / "noise.bmp");
    return digest;
}

} // namespace

// Save As PNG of a 48-megapixel picture of noise (read from a BMP), and during the write: Page
// Down, Alt+X (the Exit key), Alt+F4 (the window manager's close), SIGTERM, SIGINT, SIGHUP, or
// the X server's end. While the writer works, the window answers another program's request for
// the clipboard's types. Page Down waits for the save and then steps, the saved file holding the
// picture. Each way out stops the write at its next rows and the program ends in full, having
// written far fewer bytes after the request than the rest of the file would take (counted by the
// kernel, not timed), also Alt+X or a click on the title bar's close button after a Page Down that
// waits for the save. The target is
// never partial, and no temporary file is left beside it. Each on a display of its own.
class ViewerSaveAs : public ViewerFocus, public testing::WithParamInterface<const char*> {};

TEST_P(ViewerSaveAs, TheWindowServesDuringTheWriteAndEveryWayOutStopsIt) {
    constexpr int64_t pictureBytes = int64_t{8000} * 6000 * 3;
    const std::string input = GetParam();
    if (!ToolExists("xclip")) SV_SKIP_WITHOUT_REFERENCE("xclip is missing");
    const fs::path pictures = WriteSettingsAndPictures(false, {{"2.png", "200x100 xc:blue"}});
    const fs::path source = pictures / "1.bmp";
    const fs::path target = pictures / "saved.png";
    ASSERT_NO_FATAL_FAILURE(WriteNoiseBmp(source));
    // Any file of the folder but the pictures and the target: the save's temporary file.
    const auto temporary = [&]() -> std::optional<fs::path> {
        for (const fs::directory_entry& entry : fs::directory_iterator(pictures)) {
            const fs::path name = entry.path().filename();
            if (name != "1.bmp" && name != "2.png" && name != "saved.png") return entry.path();
        }
        return std::nullopt;
    };
    const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
    const pid_t viewer = SpawnProcess({ViewerProgram, source.string()}, &env);
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }, 120));
    SettleWith(viewer, 1);
    ASSERT_TRUE(MainHasTheFocus());
    // The window owns the clipboard: a request for its types needs the window's loop.
    Tool("xdotool key ctrl+c");
    ASSERT_TRUE(Eventually([&] { return ClipboardOwned(); }, 120));
    Tool("xdotool key ctrl+s");
    SettleWith(viewer, 2);
    ASSERT_TRUE(AnotherWindowHasTheFocus(viewer)) << "the save dialog";
    Tool("xdotool type '" + target.string() + "'");
    Tool("xdotool key Return");
    // The writer is in the rows once its temporary file holds a few of them.
    ASSERT_TRUE(Eventually(
        [&] {
            const std::optional<fs::path> file = temporary();
            std::error_code error;
            return file && fs::file_size(*file, error) > (uintmax_t{1} << 20);
        },
        120))
        << "the save did not begin";

    const std::string types = Tool("timeout 120 xclip -selection clipboard -o -t TARGETS");
    EXPECT_NE(types.find("image/png"), std::string::npos) << types;
    EXPECT_TRUE(temporary().has_value()) << "the clipboard's types came only after the save";

    if (input == "Next") {
        Tool("xdotool key Next");
        ASSERT_TRUE(Eventually([&] { return !temporary() && fs::exists(target); }, 120))
            << "the save did not end";
        // 200 x 100 in the smallest window: the step came after the save.
        ExpectSize("300x300");
        EXPECT_EQ(PixelDigest(target), NoiseBmpDigest()) << "the saved picture differs";
        kill(viewer, SIGTERM);
        EXPECT_EQ(WaitForExit(viewer), 0);
        return;
    }
    // A step first, which waits for the save: the way out after it is answered all the same.
    std::string way = input;
    if (way.starts_with("Next ")) {
        Tool("xdotool key Next");
        way.erase(0, 5);
    }
    const TWork atRequest = StoppedForRequest(viewer, [&] { AskToEnd(viewer, way); });
    const TProgramEnd end = WaitForTheEnd(viewer);
    ASSERT_TRUE(end.Ended) << "the program did not end";
    if (input != "XServerEnd") {
        EXPECT_TRUE(WIFEXITED(end.Status) && WEXITSTATUS(end.Status) == 0)
            << "status " << end.Status;
    }
    const int64_t written = end.Work.Written - atRequest.Written;
    EXPECT_LT(written, pictureBytes / 4)
        << "the program wrote " << (written >> 20) << " MiB after the request";
    const std::optional<fs::path> left = temporary();
    EXPECT_FALSE(left.has_value()) << left.value_or(fs::path()).string() << " was left";
    if (fs::exists(target)) {
        EXPECT_EQ(PixelDigest(target), NoiseBmpDigest()) << "the target is partial";
    }
}

INSTANTIATE_TEST_SUITE_P(StepAndWaysOut, ViewerSaveAs,
                         testing::Values("Next", "alt+x", "alt+F4", "SIGTERM", "SIGINT", "SIGHUP",
                                         "XServerEnd", "Next alt+x", "Next click"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                             const std::string name = Info.param;
                             return name == "alt+x"        ? std::string("AltX")
                                    : name == "alt+F4"     ? std::string("Close")
                                    : name == "Next alt+x" ? std::string("NextThenAltX")
                                    : name == "Next click" ? std::string("NextThenCloseButton")
                                                           : name;
                         });

// A picture whose name is not UTF-8 (Latin-1 bytes) captioned "été" by keys: the caption file
// holds the name's bytes and the text in UTF-8. After another picture's caption changed the
// file, an edit of the first caption starts from the text as typed and writes it as typed.
TEST_F(ViewerFocus, ACaptionOfANameThatIsNotUtf8ReadsBackAsTyped) {
    const std::string latin = "\xC9t\xE9.png";
    const fs::path pictures =
        WriteSettingsAndPictures(false, {{"1.png", "200x100 xc:blue"}, {latin, "200x100 xc:blue"}});
    const fs::path captions = pictures / ".description";
    const auto expectCaptions = [&](const std::string& Lines) {
        std::string last;
        EXPECT_TRUE(Eventually([&] {
            std::ifstream in(captions, std::ios::binary);
            last.assign(std::istreambuf_iterator<char>(in), {});
            return last == "\xEF\xBB\xBF" + Lines;
        })) << "the caption file holds \""
            << last << "\"";
    };
    // A layout with a key of its own for é: xdotool types a character the layout lacks by
    // mapping a spare key to it for the moment of the key press and back, and a program still
    // busy when the mapping goes back reads that key as nothing.
    if (!ToolExists("setxkbmap")) SV_SKIP_WITHOUT_REFERENCE("setxkbmap is missing");
    std::string layout;
    ASSERT_TRUE(RunTool("DISPLAY=" + Server.Display() + " setxkbmap fr", layout)) << layout;
    const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
    const pid_t viewer = SpawnProcess({ViewerProgram, (pictures / latin).string()}, &env);
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
    ShowsWindows(viewer, 1);
    ASSERT_TRUE(MainHasTheFocus());

    Tool("xdotool key space");
    Tool("xdotool type --delay 100 'été'");
    Tool("xdotool key Return");
    expectCaptions(latin + "=été\r\n");
    // The other picture's caption (the first in the folder's order).
    Tool("xdotool key Home");
    Tool("xdotool key space");
    Tool("xdotool type --delay 100 'eins'");
    Tool("xdotool key Return");
    expectCaptions(latin + "=été\r\n1.png=eins\r\n");
    // Back to the last picture, whose caption the edit starts from.
    Tool("xdotool key End");
    Tool("xdotool key space");
    Tool("xdotool key End");
    Tool("xdotool type --delay 100 'x'");
    Tool("xdotool key Return");
    expectCaptions(latin + "=étéx\r\n1.png=eins\r\n");
    kill(viewer, SIGTERM);
    EXPECT_EQ(WaitForExit(viewer), 0);
}

// A caption half typed when the program is asked to end: by Alt+X in the caption field (the Exit
// key works there too), the window manager's close (Alt+F4), SIGTERM, SIGINT, SIGHUP or the X
// server's end. Every way out keeps the text, as a step away from the picture does, and the
// program ends in full. The end is asked once the program has handled the typed keys (its
// processor time stands still). Each way out on a display of its own.
class ViewerFocusCaptionEnd : public ViewerFocus,
                              public testing::WithParamInterface<const char*> {};

TEST_P(ViewerFocusCaptionEnd, AHalfTypedCaptionIsKept) {
    const std::string request = GetParam();
    const fs::path pictures = WriteSettingsAndPictures(false, {{"1.png", "200x100 xc:blue"}});
    const std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
    const pid_t viewer = SpawnProcess({ViewerProgram, (pictures / "1.png").string()}, &env);
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(Eventually([&] { return !MainWindow().empty(); }));
    SettleWith(viewer, 1);
    ASSERT_TRUE(MainHasTheFocus());
    Tool("xdotool key space");
    Tool("xdotool type --delay 50 'kept'");
    int still = 0;
    for (int64_t before = -1; still < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int64_t time = ProcessorTime(viewer);
        still = time == before ? still + 1 : 0;
        before = time;
    }
    if (request == "XServerEnd")
        Server.Stop();
    else if (request.starts_with("SIG"))
        kill(viewer, request == "SIGTERM" ? SIGTERM : request == "SIGINT" ? SIGINT : SIGHUP);
    else
        Tool("xdotool key " + request);
    const int status = WaitForExit(viewer);
    if (request != "XServerEnd") EXPECT_EQ(status, 0);
    EXPECT_NE(status, -1) << "the program did not end by itself";
    std::ifstream in(pictures / ".description", std::ios::binary);
    const std::string lines{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(lines, "\xEF\xBB\xBF"
                     "1.png=kept\r\n");
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, ViewerFocusCaptionEnd,
                         testing::Values("alt+x", "alt+F4", "SIGTERM", "SIGINT", "SIGHUP",
                                         "XServerEnd"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                             const std::string name = Info.param;
                             return name == "alt+x"    ? std::string("AltX")
                                    : name == "alt+F4" ? std::string("Close")
                                                       : name;
                         });
