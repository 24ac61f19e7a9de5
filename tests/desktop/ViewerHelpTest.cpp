// The viewer and its update check as programs on an Xvfb display without a window manager: a
// copy of the program folder whose update check is a stub that records its arguments; the start
// checks silently, F1 and Help > About open their windows and Esc closes them, Alt+X ends the
// program cleanly. The update check itself, given a description served on the loopback address,
// asks about the later build, and a key answers it: the desktop's opener (a stub first on PATH)
// gets the download page.
#include "tests/desktop/ViewerDesktop.h"
#include "tests/system/LocalServer.h"
#include "tests/system/RecordingProgram.h"

#include <cstdlib>

namespace fs = std::filesystem;
using namespace sv_test;

namespace {

using TArgs = std::vector<std::string>;

class ViewerHelp : public TViewerDesktop {
protected:
    void SetUp() override {
        TViewerDesktop::SetUp();
        if (IsSkipped()) return;
        if (!ToolExists("xdotool")) SV_SKIP_WITHOUT_REFERENCE("xdotool is missing");
        WriteRecordingProgram(Root.Path() / "bin" / "xdg-open", Opened());
    }
    // The test's environment with the stub opener first on PATH.
    std::vector<std::string> Env() const {
        std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
        const char* path = std::getenv("PATH");
        env.push_back("PATH=" + (Root.Path() / "bin").string() + ":" + (path ? path : ""));
        return env;
    }
    // Runs an X tool on the test's display.
    void Tool(const std::string& Command) {
        std::string output;
        EXPECT_TRUE(RunTool("DISPLAY=" + Server.Display() + " " + Command, output)) << Command;
    }
    // Polls until the window Name is mapped (Mapped) or gone; false after a minute.
    bool WaitMapped(const std::string& Name, bool Mapped) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            const bool shown = FindWindow(MappedWindows(Server.Display()), Name) != nullptr;
            if (shown == Mapped) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Polls until at least Count windows are mapped; false after Wait.
    bool WaitMappedCount(size_t Count, std::chrono::seconds Wait = std::chrono::seconds(60)) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < Wait) {
            if (MappedWindows(Server.Display()).size() >= Count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    TTopWindow Window(const std::string& Name) {
        const std::vector<TTopWindow> windows = MappedWindows(Server.Display());
        const TTopWindow* window = FindWindow(windows, Name);
        return window != nullptr ? *window : TTopWindow{};
    }
    // Gives the window Name the keyboard focus, as a window manager would (a window just mapped
    // may refuse it for a moment), and presses Key.
    void KeyIn(const std::string& Name, const std::string& Key) {
        const std::string focus = "DISPLAY=" + Server.Display() +
                                  " xdotool search --onlyvisible --name '^" + Name +
                                  "$' windowfocus --sync";
        bool focused = false;
        std::string output;
        for (int attempt = 0; attempt < 200 && !focused; ++attempt) {
            focused = RunTool(focus, output);
            if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(focused) << Name;
        Tool("xdotool key " + Key);
    }
    fs::path Opened() const { return Root.Path() / "opened"; }
    fs::path Checked() const { return Root.Path() / "checked"; }
};

} // namespace

TEST_F(ViewerHelp, StartChecksSilentlyHelpWindowsOpenAndCloseAndAltXEnds) {
    const fs::path program = Root.Path() / "program";
    fs::create_directories(program);
    fs::copy_file(SV_VIEWER_EXE, program / "solvaneview");
    WriteRecordingProgram(program / "updatecheck", Checked());
    fs::create_directories(Root.Path() / "config" / "Solvaneview");
    WriteFileBytes(Root.Path() / "config" / "Solvaneview" / "solvaneview.ini",
                   Utf16Ascii("centerx=400\r\ncentery=300\r\nshowthumbs=0\r\ncheckupdate=1\r\n"));
    const std::vector<std::string> env = Env();
    const pid_t viewer = SpawnProcess({(program / "solvaneview").string()}, &env);
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(WaitForWindow(Server.Display(), "\"Solvaneview\"", viewer));
    ASSERT_TRUE(WaitForRuns(Checked(), 1));
    EXPECT_EQ(RecordedRuns(Checked())[0].Args,
              (TArgs{"Solvaneview", "200812171900", "1.0.2.195",
                     "https://solvaneview.example.org/update/solvaneview.update", "English"}));

    KeyIn("Solvaneview", "F1");
    ASSERT_TRUE(WaitMapped("\"Shortcut Keys\"", true));
    KeyIn("Shortcut Keys", "Escape");
    ASSERT_TRUE(WaitMapped("\"Shortcut Keys\"", false));

    // The menu button at the title bar's left end drops the main menu: Help, About. Each key
    // goes once its menu is up, which a loaded machine can take a while to show.
    // The main window stays disabled until the modal window's loop has returned, a moment
    // after that window is gone, and drops a click that comes meanwhile, as a disabled window
    // does: a click that opens nothing within 15 s is made again.
    const TTopWindow main = Window("\"Solvaneview\"");
    const size_t shown = MappedWindows(Server.Display()).size();
    bool dropped = false;
    for (int attempt = 0; attempt < 4 && !dropped; ++attempt) {
        Tool("xdotool mousemove " + std::to_string(main.X + 9) + " " + std::to_string(main.Y + 14) +
             " click 1");
        dropped = WaitMappedCount(shown + 1, std::chrono::seconds(15));
    }
    ASSERT_TRUE(dropped) << "the main menu did not drop";
    Tool("xdotool key h");
    ASSERT_TRUE(WaitMappedCount(shown + 2)) << "the Help menu did not open";
    Tool("xdotool key a");
    ASSERT_TRUE(WaitMapped("\"About Solvaneview\"", true));
    const TTopWindow about = Window("\"About Solvaneview\"");
    EXPECT_EQ(about.Width, 329);
    EXPECT_EQ(about.Height, 200);
    KeyIn("About Solvaneview", "Escape");
    ASSERT_TRUE(WaitMapped("\"About Solvaneview\"", false));

    KeyIn("Solvaneview", "alt+x");
    EXPECT_EQ(WaitForExit(viewer), 0);
    EXPECT_EQ(RecordedRuns(Checked()).size(), 1u);
    EXPECT_TRUE(RecordedRuns(Opened()).empty());
}

TEST_F(ViewerHelp, TheUpdateCheckAsksAndAKeyOpensTheDownloadPage) {
    const fs::path served = Root.Path() / "served";
    fs::create_directories(served);
    WriteFileBytes(served / "later.update", "build=200901150900\nversion=1.0.3.201\n"
                                            "url=https://solvaneview.example.org/download?v=2\n");
    TLocalServer server(SV_TESTS_DIR "/system/url_server.py", {"http", served.string()});
    ASSERT_GT(server.Port(), 0);
    const std::vector<std::string> env = Env();
    const pid_t check = SpawnProcess(
        {SV_UPDATECHECK_EXE, "Solvaneview", "200812171900", "1.0.2.195",
         "http://127.0.0.1:" + std::to_string(server.Port()) + "/file/later.update", "English"},
        &env);
    ASSERT_GT(check, 0);
    ASSERT_TRUE(WaitForWindow(Server.Display(), "\"Solvaneview\"", check));
    KeyIn("Solvaneview", "Return");
    EXPECT_EQ(WaitForExit(check), 0);
    ASSERT_TRUE(WaitForRuns(Opened(), 1));
    EXPECT_EQ(RecordedRuns(Opened())[0].Args,
              TArgs{"https://solvaneview.example.org/download?v=2"});
}
