// The viewer and its update check as programs on an Xvfb display without a window manager: a
// copy of the program folder whose update check is a stub that records its arguments; the start
// checks silently, F1 and Help > About open their windows and Esc closes them, Alt+X ends the
// program cleanly. The update check itself, given a description served on the loopback address,
// asks about the later build, and a key answers it: the desktop's opener (a stub first on PATH)
// gets the download page.
#include "tests/desktop/ViewerDesktop.h"
#include "tests/system/LocalServer.h"
#include "tests/system/RecordingProgram.h"
#include "tests/system/TestPaths.h"

#include <xcb/xcb.h>

#include <algorithm>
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
    // True when a client of the display holds the keyboard grab, as an open popup menu does:
    // the keys go to it from then on. Asked by a grab of a window of the test's own that is
    // never mapped, which the server refuses as already grabbed while another grab is active and
    // as not viewable otherwise, so that the question never takes the keyboard itself.
    bool KeyboardGrabbed() {
        xcb_connection_t* connection = xcb_connect(Server.Display().c_str(), nullptr);
        bool grabbed = false;
        if (xcb_connection_has_error(connection) == 0) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
            const xcb_window_t probe = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_grab_keyboard_reply_t* reply =
                xcb_grab_keyboard_reply(connection,
                                        xcb_grab_keyboard(connection, 0, probe, XCB_CURRENT_TIME,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                        nullptr);
            if (reply != nullptr) {
                grabbed = reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
                EXPECT_NE(reply->status, XCB_GRAB_STATUS_SUCCESS) << "the probe took the keyboard";
                free(reply);
            }
        }
        xcb_disconnect(connection);
        return grabbed;
    }
    // Polls until a popup holds the keyboard (KeyboardGrabbed); false after Wait.
    bool WaitKeyboardGrab(std::chrono::seconds Wait) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < Wait) {
            if (KeyboardGrabbed()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Polls until a window is mapped that is not one of Before (by name and place); false
    // after a minute. A window of Before that goes meanwhile is no sign of it.
    bool WaitNewWindow(const std::vector<TTopWindow>& Before) {
        const auto same = [](const TTopWindow& A, const TTopWindow& B) {
            return A.Name == B.Name && A.X == B.X && A.Y == B.Y && A.Width == B.Width &&
                   A.Height == B.Height;
        };
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            for (const TTopWindow& window : MappedWindows(Server.Display()))
                if (std::none_of(Before.begin(), Before.end(),
                                 [&](const TTopWindow& Old) { return same(Old, window); }))
                    return true;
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
        // A give-up limit.
        const auto start = std::chrono::steady_clock::now();
        while (!focused && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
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
    fs::copy_file(ViewerProgram, program / "solvaneview");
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
    // The menu is up once it holds the keyboard: it maps its window first and takes the
    // keyboard after, and a key sent between the two goes to the main window, which is not yet
    // in the menu's loop. A window mapped meanwhile (the button's hint) is no sign of it.
    const TTopWindow main = Window("\"Solvaneview\"");
    ASSERT_FALSE(KeyboardGrabbed());
    bool dropped = false;
    for (int attempt = 0; attempt < 4 && !dropped; ++attempt) {
        Tool("xdotool mousemove " + std::to_string(main.X + 9) + " " + std::to_string(main.Y + 14) +
             " click 1");
        dropped = WaitKeyboardGrab(std::chrono::seconds(15));
    }
    ASSERT_TRUE(dropped) << "the main menu did not drop";
    // The Help menu opens within the main menu's grab, as a key's work: the program reads the
    // next key only once that work, the menu's map and its place among the open menus, is done.
    const std::vector<TTopWindow> before = MappedWindows(Server.Display());
    Tool("xdotool key h");
    ASSERT_TRUE(WaitNewWindow(before)) << "the Help menu did not open";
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
    TLocalServer server(std::string(TestsDir) + "/system/url_server.py", {"http", served.string()});
    ASSERT_GT(server.Port(), 0);
    const std::vector<std::string> env = Env();
    const pid_t check = SpawnProcess(
        {UpdateCheckProgram, "Solvaneview", "200812171900", "1.0.2.195",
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
