// The viewer program started as a process on an Xvfb display of its own, without a window
// manager: where its window opens, when the help message appears, and that it starts and shuts
// down cleanly without its language files and with a home it cannot write to; without a display
// it says so and ends.
#include "tests/desktop/ViewerDesktop.h"
#include "tests/system/TestPaths.h"

#include <fstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace sv_test;

namespace {

class ViewerStart : public TViewerDesktop {};

} // namespace

// The help waits 300 ms from the window's showing. Seen from outside, on a busy machine the window
// may be mapped a while after the program started that wait, so that the help seems to come
// sooner: a start whose help came less than 200 ms after the window is tried again, twice at
// most, before the test fails.
TEST_F(ViewerStart, OpensAroundTheSavedCentreAndShowsTheHelpAfterAMoment) {
    const fs::path config = Root.Path() / "config";
    fs::create_directories(config / "Solvaneview");
    Clock::duration shownFor{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        // The thumbnail strip stays hidden: the only other window is then the help message.
        WriteFileBytes(config / "Solvaneview" / "solvaneview.ini",
                       Utf16Ascii("centerx=320\r\ncentery=260\r\nshowthumbs=0\r\n"));
        const auto start = Clock::now();
        const std::vector<std::string> env = Environment(Root.Path(), config);
        const pid_t viewer = sv_test::SpawnProcess({ViewerProgram}, &env);
        ASSERT_GT(viewer, 0);
        const TTopWindow* main = nullptr;
        std::vector<TTopWindow> windows;
        // The last look that did not see the main window: it appeared after that, so a popup
        // seen at popupAfter came at most popupAfter - beforeMain after it, however late a look
        // came on a loaded machine.
        Clock::duration beforeMain{}, popupAfter{};
        bool mainSeen = false;
        // A give-up limit.
        while (Clock::now() - start < std::chrono::seconds(60)) {
            const Clock::duration lookedAt = Clock::now() - start;
            windows = MappedWindows(Server.Display());
            main = FindWindow(windows, "\"Solvaneview\"");
            if (main == nullptr && !mainSeen) beforeMain = lookedAt;
            mainSeen = mainSeen || main != nullptr;
            if (main != nullptr && windows.size() > 1 &&
                std::any_of(windows.begin(), windows.end(), [&](const TTopWindow& w) {
                    return &w != main && w.Width > 40 && w.Height > 40;
                })) {
                popupAfter = Clock::now() - start;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(main, nullptr);
        // 500 x 500 around the centre, then one pixel wider when first shown.
        EXPECT_EQ(main->Width, 501);
        EXPECT_EQ(main->Height, 500);
        EXPECT_EQ(main->X, 70);
        EXPECT_EQ(main->Y, 10);
        ASSERT_NE(popupAfter, Clock::duration{});
        shownFor = popupAfter - beforeMain;
        kill(viewer, SIGTERM);
        EXPECT_EQ(WaitForExit(viewer), 0);
        // Shut-down saved the window's centre.
        std::ifstream saved(config / "Solvaneview" / "solvaneview.ini", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(saved), {}};
        EXPECT_NE(bytes.find(Utf16Ascii("centerx=320\r\n").substr(2)), std::string::npos);
        if (shownFor >= std::chrono::milliseconds(200)) break;
    }
    EXPECT_GE(shownFor, std::chrono::milliseconds(300) - std::chrono::milliseconds(100))
        << "the help came with the window";
}

TEST_F(ViewerStart, AnOffScreenCentreOpensInsideTheScreen) {
    const fs::path config = Root.Path() / "config";
    fs::create_directories(config / "Solvaneview");
    WriteFileBytes(config / "Solvaneview" / "solvaneview.ini",
                   Utf16Ascii("centerx=5000\r\ncentery=-3000\r\n"));
    const std::vector<std::string> env = Environment(Root.Path(), config);
    const pid_t viewer = sv_test::SpawnProcess({ViewerProgram}, &env);
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(WaitForWindow(Server.Display(), "\"Solvaneview\"", viewer));
    const std::vector<TTopWindow> windows = MappedWindows(Server.Display());
    const TTopWindow* main = FindWindow(windows, "\"Solvaneview\"");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->X, 300); // 800 - 500, the width before the first layout pass
    EXPECT_EQ(main->Y, 0);
    kill(viewer, SIGTERM);
    EXPECT_EQ(WaitForExit(viewer), 0);
}

TEST_F(ViewerStart, StartsWithoutLanguagesAndWithAnUnusableHome) {
    // The program alone in a folder of its own: no lang/, no skin/.
    const fs::path program = Root.Path() / "program" / "solvaneview";
    fs::create_directories(program.parent_path());
    fs::copy_file(ViewerProgram, program);
    WriteFileBytes(Root.Path() / "file", "x");
    const fs::path home = Root.Path() / "file" / "home"; // under a regular file: unusable
    const std::vector<std::string> env = Environment(home, home / ".config");
    const pid_t viewer = sv_test::SpawnProcess({program.string()}, &env);
    ASSERT_GT(viewer, 0);
    EXPECT_TRUE(WaitForWindow(Server.Display(), "\"Solvaneview\"", viewer));
    kill(viewer, SIGTERM);
    EXPECT_EQ(WaitForExit(viewer), 0);
    // The settings were kept for the session only: no portable folder was made beside the
    // program, no file written there.
    EXPECT_FALSE(fs::exists(program.parent_path() / "userdata"));
    EXPECT_FALSE(fs::exists(program.parent_path() / "solvaneview.ini"));
}

// Started where there is no display (a text console, an ssh session without X, a terminal
// session whose DISPLAY is empty or names a display that is gone): the program says so on
// standard error and ends with a failure code, rather than running unseen or aborting. Given a
// minute (WaitForExit), which a start that ends at once never comes near.
TEST_F(ViewerStart, WithoutADisplayItSaysSoAndEnds) {
    for (const char* display : {"", "DISPLAY=", "DISPLAY=:4711"}) {
        SCOPED_TRACE(*display != '\0' ? display : "no DISPLAY");
        std::vector<std::string> env = Environment(Root.Path(), Root.Path() / "config");
        std::erase_if(env, [](const std::string& Variable) {
            return Variable.starts_with("DISPLAY=") || Variable.starts_with("QT_QPA_PLATFORM=") ||
                   Variable.starts_with("WAYLAND_DISPLAY=");
        });
        if (*display != '\0') env.emplace_back(display);
        const fs::path output = Root.Path() / "output.txt";
        const int outputFile = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(outputFile, 0);
        const pid_t viewer = sv_test::SpawnProcess({ViewerProgram}, &env, -1, outputFile);
        close(outputFile);
        ASSERT_GT(viewer, 0);
        const int code = WaitForExit(viewer);
        EXPECT_NE(code, -1) << "the program did not end by itself";
        EXPECT_EQ(code, 1);
        std::ifstream in(output);
        const std::string said{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(said.find("no display"), std::string::npos) << said;
    }
}
