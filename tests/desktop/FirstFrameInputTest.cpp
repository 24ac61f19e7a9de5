// The first frame of a launch on the Xvfb display of the X11 tests: a key the user pressed
// before it waits while the first frame is painted and then acts on the full picture; under a
// window manager the first frame is fitted as the full picture is. A step with Page Down paints
// the next picture's first frame from its reduced decode, under its own title, before the full
// picture replaces it, beside its own caption and strip mark, and only at the scale chosen for the
// view it is painted in; no reduced decode is made ahead for a neighbour whose first frame could
// not be painted or whose decode would keep more than the preload allows.
#include "app/SWSetting.h"
#include "app/formMain.h"
#include "app/formMessage.h"
#include "app/formThumbs.h"
#include "components/SVAALabel.h"
#include "imaging/view/VistrelView.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/app/ThumbnailPictures.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/desktop/XvfbServer.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

namespace {

// The main window of a fresh session whose settings live in Folder, fitting pictures to the
// window, with the raster library and the message window it needs, for the life of the object.
class TMainWindowSession {
public:
    TMainWindowSession(const ScratchFolder& Folder, bool AutoSize) {
        setenv("XDG_CONFIG_HOME", (Folder.Path() / "config").c_str(), 1);
        raster::InitializeRasterLibrary();
        fMessage = new TfMessage(nullptr);
        Main = std::make_unique<TfMain>(nullptr);
        Main->AutoSize = AutoSize;
        Main->FitToWindow = true;
    }
    ~TMainWindowSession() {
        Main.reset();
        delete fMessage;
        fMessage = nullptr;
        raster::FinalizeRasterLibrary();
    }
    TMainWindowSession(const TMainWindowSession&) = delete;
    TMainWindowSession& operator=(const TMainWindowSession&) = delete;

    std::unique_ptr<TfMain> Main;
};

// Every hundredth row of a picture.
std::string SampledRows(TVLBitmap& Bitmap) {
    std::string rows;
    for (int32_t y = 0; y < Bitmap.GetHeight(); y += 100)
        rows.append(reinterpret_cast<const char*>(Bitmap.GetScanline(y)),
                    static_cast<size_t>(Bitmap.GetWidth()) * Bitmap.GetBitCount() / 8);
    return rows;
}

// Writes the JPEGs of the folder: each of Pictures is a name and the ImageMagick convert options
// (size, picture and coding) that make it. Each picture is made once for the program and copied
// where a test names it, since the tests make the same few again and again, and a test may
// write over its copy.
::testing::AssertionResult
WriteJpegs(const ScratchFolder& Folder,
           const std::vector<std::pair<std::string, std::string>>& Pictures) {
    static const ScratchFolder made;
    static std::map<std::string, std::string> files; // the options, and the file they made
    for (const auto& [name, options] : Pictures) {
        const auto [at, fresh] =
            files.try_emplace(options, made.File(std::to_string(files.size()) + ".jpg"));
        if (fresh) {
            std::string output;
            if (!RunTool("convert " + options + " -quality 90 '" + at->second + "'", output)) {
                files.erase(at);
                return ::testing::AssertionFailure() << name << ": " << output;
            }
        }
        std::filesystem::copy_file(at->second, Folder.File(name),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// "=" pressed on the keyboard before the window opens the picture named on the command line: no
// key is handled while the view holds the first frame's reduced picture, nor while the window
// handles what else waits (ProcessMessagesExceptInput), and the message loop then hands it to
// the window, which shows the full picture at 100 %.
TEST(DesktopFirstFrame, AKeyPressedBeforeTheFirstFrameActsOnTheFullPicture) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    for (const char* tool : {"convert", "xdotool"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ScratchFolder folder;
    const std::string picture = folder.File("large.jpg");
    ASSERT_TRUE(WriteJpegs(folder, {{"large.jpg", "-size 2400x1600 gradient:orange-navy"}}));
    TMainWindowSession session(folder, false);
    auto& main = session.Main;
    const std::vector<String> arguments{u"solvaneview", StrFromUtf8(picture)};
    // The full decode is dropped once the reduced one has ended, so that the first frame is
    // painted whatever the machine's speed.
    main->DecodeCommandLinePathAhead(arguments);
    ASSERT_NE(main->PreviewThread, nullptr);
    main->PreviewThread->WaitFor();
    main->PreloadThread->WaitIdle();
    main->PreloadThread->ClearFiles();

    main->Show();
    PumpUntil([&] { return main->View->Focused(); });
    int32_t keys = 0;
    const auto keyDown = main->OnKeyDown;
    main->OnKeyDown = [&](TObject* Sender, uint16_t& Key, TShiftState Shift) {
        ++keys;
        keyDown(Sender, Key, Shift);
    };
    bool firstFrame = false;
    main->View->OnPaint = [&](TObject*) {
        if (main->View->GetVLBitmap()->GetWidth() == 2400) return;
        firstFrame = true;
        EXPECT_EQ(keys, 0) << "a key was handled while the first frame was in the view";
    };
    std::string output;
    ASSERT_TRUE(RunTool("xdotool key equal", output)) << output;
    // The key is on its way: rounds without input leave it waiting.
    for (int round = 0; round < 50; ++round) {
        Application->ProcessMessagesExceptInput();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(keys, 0);
    main->OpenCommandLinePath(arguments);
    EXPECT_TRUE(firstFrame);
    EXPECT_EQ(keys, 0);
    ASSERT_LT(main->View->ZoomX(), 100);
    PumpUntil([&] { return keys == 1; });
    EXPECT_EQ(main->View->GetVLBitmap()->GetWidth(), 2400);
    EXPECT_EQ(main->View->ZoomX(), 100);

    main->View->OnPaint = nullptr;
}

namespace {

// Output of an X tool run on the display, without its line end.
std::string Tool(const std::string& Command) {
    std::string output;
    RunTool(Command, output);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Polls Condition for up to a minute.
bool Eventually(const std::function<bool()>& Condition) {
    const auto start = std::chrono::steady_clock::now();
    // A give-up limit: a window manager and the viewer on two busy cores can take most of a
    // minute to map a window under the sanitizers.
    while (std::chrono::steady_clock::now() - start < std::chrono::minutes(2)) {
        if (Condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A window manager for the life of the object, which may be stopped and continued.
class TWindowManager {
public:
    explicit TWindowManager(const std::string& ReadyFile)
        : FReadyFile(ReadyFile), FPid(sv_test::SpawnWindowManager(ReadyFile)) {}
    ~TWindowManager() {
        Continue();
        sv_test::StopProcess(FPid);
    }
    TWindowManager(const TWindowManager&) = delete;
    TWindowManager& operator=(const TWindowManager&) = delete;
    bool Started() const { return FPid > 0; }
    // True once it handles the display's events, so that a window shown then is mapped.
    bool Ready() const { return std::filesystem::exists(FReadyFile); }
    void Stop() { kill(FPid, SIGSTOP); }
    void Continue() { kill(FPid, SIGCONT); }

private:
    std::string FReadyFile;
    pid_t FPid;
};

} // namespace

// A launch under a window manager, which answers the window's resize to the full picture's
// bounds only later: here it is held stopped from the moment the window is shown until the
// first frame has been painted, while the messages of the window's showing (its earlier size)
// still wait. The first frame is the reduced picture fitted and centred as the full picture
// then is, not fitted to the window's earlier size.
TEST(DesktopFirstFrame, TheFirstFrameIsFittedAsTheFullPictureUnderAWindowManager) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    for (const char* tool : {"convert", "xdotool", "openbox"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ScratchFolder folder;
    const std::string picture = folder.File("large.jpg");
    ASSERT_TRUE(WriteJpegs(folder, {{"large.jpg", "-size 2400x1600 gradient:orange-navy"}}));
    TWindowManager manager(folder.File("wm-ready"));
    ASSERT_TRUE(manager.Started());
    ASSERT_TRUE(Eventually([&] { return manager.Ready(); })) << "the window manager did not start";
    TMainWindowSession session(folder, true);
    auto& main = session.Main;
    const std::vector<String> arguments{u"solvaneview", StrFromUtf8(picture)};
    // As in the test above: the first frame is painted whatever the machine's speed.
    main->DecodeCommandLinePathAhead(arguments);
    ASSERT_NE(main->PreviewThread, nullptr);
    main->PreviewThread->WaitFor();
    main->PreloadThread->WaitIdle();
    main->PreloadThread->ClearFiles();

    main->Show();
    ASSERT_TRUE(Eventually(
        [] { return !Tool("xdotool search --onlyvisible --name '^Solvaneview$'").empty(); }));
    manager.Stop();
    double firstZoom = 0;
    int32_t firstX = 0, firstY = 0;
    main->View->OnPaint = [&](TObject*) {
        TVLBitmap* shown = main->View->GetVLBitmap();
        // The reduced picture: 3 by 2 as the photograph, and smaller.
        const bool reduced = shown->GetWidth() < 2400 && shown->GetWidth() > 0 &&
                             shown->GetWidth() * 2 == shown->GetHeight() * 3;
        if (!reduced || firstZoom != 0) return;
        // The zoom of the full picture that the first frame's size stands for.
        firstZoom = main->View->ZoomX() * shown->GetWidth() / 2400;
        firstX = main->View->ViewX();
        firstY = main->View->ViewY();
    };
    main->OpenCommandLinePath(arguments);
    manager.Continue();
    main->View->OnPaint = nullptr;
    ASSERT_NE(firstZoom, 0) << "no first frame was painted";
    ASSERT_EQ(main->View->GetVLBitmap()->GetWidth(), 2400);
    EXPECT_NEAR(firstZoom, main->View->ZoomX(), 1e-9);
    // The scaled pictures differ by the truncation of their sides at most.
    EXPECT_NEAR(firstX, main->View->ViewX(), 1);
    EXPECT_NEAR(firstY, main->View->ViewY(), 1);

}

// Page Down typed to the view showing a.jpg steps to b.jpg, whose reduced decode was made beside
// the worker's full decode once a.jpg was shown (the full decode is dropped here, so that the
// first frame is painted whatever the machine's speed): the first frame is b.jpg decoded at a DCT
// scale of 1/2, 1/4 or 1/8, painted under b.jpg's title, and the full picture then replaces it,
// as opening b.jpg shows it. No paint shows a picture under the other one's title.
TEST(DesktopFirstFrame, AStepPaintsTheReducedDecodeBeforeTheFullPicture) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    for (const char* tool : {"convert", "xdotool"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ScratchFolder folder;
    ASSERT_TRUE(WriteJpegs(folder, {{"a.jpg", "-size 2400x1600 gradient:orange-navy"},
                                    {"b.jpg", "-size 2400x1500 gradient:navy-orange"}}));
    std::string output;
    TMainWindowSession session(folder, false);
    auto& main = session.Main;
    main->Show();
    main->OpenPath(Str(folder.File("a.jpg")));
    ASSERT_EQ(main->View->GetVLBitmap()->GetHeight(), 1600);
    if (main->PreviewThread) {
        EXPECT_EQ(main->PreviewThread->Path, Str(folder.File("b.jpg")));
        main->PreviewThread->WaitFor();
    }
    main->PreloadThread->WaitIdle();
    main->PreloadThread->ClearFiles();
    PumpUntil([&] { return main->View->Focused(); });

    int32_t firstFrames = 0, fullFrames = 0;
    int32_t reducedWidth = 0, reducedHeight = 0;
    main->View->OnPaint = [&](TObject*) {
        TVLBitmap* shown = main->View->GetVLBitmap();
        const int32_t width = shown->GetWidth(), height = shown->GetHeight();
        // A locked view draws nothing: the screen keeps the frame it had.
        if (width == 0 || main->View->PaintLockCount() > 0) return;
        const bool titledB = main->lTitle->Caption().find(u"b.jpg") != String::npos;
        if (width == 2400) {
            EXPECT_EQ(titledB, height == 1500) << "a picture under the other one's title";
            if (height == 1500) ++fullFrames;
            return;
        }
        EXPECT_TRUE(titledB) << "the first frame under another title";
        EXPECT_EQ(fullFrames, 0) << "the first frame after the full picture";
        ++firstFrames;
        reducedWidth = width;
        reducedHeight = height;
    };
    ASSERT_TRUE(RunTool("xdotool key Next", output)) << output;
    PumpUntil([&] { return fullFrames > 0; });
    main->View->OnPaint = nullptr;
    EXPECT_GT(firstFrames, 0);
    const bool scaled = [&] {
        for (const int32_t scale : {2, 4, 8})
            if (reducedWidth * scale == 2400 && reducedHeight * scale == 1500) return true;
        return false;
    }();
    EXPECT_TRUE(scaled) << "first frame of " << reducedWidth << " x " << reducedHeight;
    TVLBitmap& stepped = *main->View->GetVLBitmap();
    ASSERT_EQ(stepped.GetWidth(), 2400);
    ASSERT_EQ(stepped.GetHeight(), 1500);
    const double zoom = main->View->ZoomX();
    const std::string steppedRows = SampledRows(stepped);

    main->PreloadThread->ClearFiles();
    main->PreviewThread.reset();
    main->OpenPath(Str(folder.File("b.jpg")));
    TVLBitmap& opened = *main->View->GetVLBitmap();
    ASSERT_EQ(opened.GetHeight(), 1500);
    EXPECT_TRUE(steppedRows == SampledRows(opened));
    EXPECT_EQ(zoom, main->View->ZoomX());

}

// Two steps where the first frame would mislead: the window grows to a picture of another size
// (the picture shown would be painted again at the new size, under the new title), and b.jpg
// written anew after its reduced decode was made (the first frame would show the picture it held
// before). Neither paints a first frame, no paint shows a picture under the other one's title, and
// the full picture is the file as it is now.
TEST(DesktopFirstFrame, AStepToAResizedWindowOrARewrittenFilePaintsNoFirstFrame) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    for (const char* tool : {"convert", "xdotool"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    const struct {
        const char* What;
        bool AutoSize;
        const char* SizeOfB;
        const char* Rewrite; // b.jpg's new picture, written once its reduced decode has ended
        int32_t WidthOfB, HeightOfB;
    } rows[] = {
        {"the window takes the size of a taller picture", true, "1600x2400", nullptr, 1600, 2400},
        {"b.jpg written anew", false, "2400x1500", "gradient:red-green", 2400, 1500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        ScratchFolder folder;
        ASSERT_TRUE(WriteJpegs(
            folder, {{"a.jpg", "-size 2400x1600 gradient:orange-navy"},
                     {"b.jpg", "-size " + std::string(row.SizeOfB) + " gradient:navy-orange"}}));
        TMainWindowSession session(folder, row.AutoSize);
        auto& main = session.Main;
        main->Show();
        main->OpenPath(Str(folder.File("a.jpg")));
        ASSERT_EQ(main->View->GetVLBitmap()->GetHeight(), 1600);
        if (main->PreviewThread) main->PreviewThread->WaitFor();
        main->PreloadThread->WaitIdle();
        main->PreloadThread->ClearFiles();
        if (row.Rewrite)
            ASSERT_TRUE(WriteJpegs(
                folder, {{"b.jpg", "-size " + std::string(row.SizeOfB) + " " + row.Rewrite}}));
        PumpUntil([&] { return main->View->Focused(); });

        int32_t firstFrames = 0, fullFrames = 0;
        main->View->OnPaint = [&](TObject*) {
            TVLBitmap* shown = main->View->GetVLBitmap();
            const int32_t width = shown->GetWidth(), height = shown->GetHeight();
            if (width == 0 || main->View->PaintLockCount() > 0) return;
            const bool titledB = main->lTitle->Caption().find(u"b.jpg") != String::npos;
            const bool isA = width == 2400 && height == 1600;
            const bool isB = width == row.WidthOfB && height == row.HeightOfB;
            if (isA || isB) {
                EXPECT_EQ(titledB, isB) << "a picture under the other one's title";
                fullFrames += isB;
                return;
            }
            ++firstFrames;
        };
        std::string output;
        ASSERT_TRUE(RunTool("xdotool key Next", output)) << output;
        PumpUntil([&] { return fullFrames > 0; });
        main->View->OnPaint = nullptr;
        EXPECT_EQ(firstFrames, 0);
        const std::string stepped = SampledRows(*main->View->GetVLBitmap());
        main->OpenPath(Str(folder.File("b.jpg")));
        EXPECT_TRUE(stepped == SampledRows(*main->View->GetVLBitmap()));
    }
}

namespace {

// Opens Path in the session's window, waits for the decodes ahead of its neighbour and drops the
// worker's full ones, so that a step finds only the reduced decode, whatever the machine's speed;
// then waits for the view to take the keyboard.
void OpenWithReducedDecodeAhead(TfMain& Main, const std::string& Path) {
    Main.OpenPath(Str(Path));
    if (Main.PreviewThread) Main.PreviewThread->WaitFor();
    Main.PreloadThread->WaitIdle();
    Main.PreloadThread->ClearFiles();
    PumpUntil([&] { return Main.View->Focused(); });
}

// True when Bitmap holds a picture of Width x Height as the JPEG reader reduces it: by 2, 4 or 8,
// its sides rounded up.
bool ReducedPicture(TVLBitmap& Bitmap, int32_t Width, int32_t Height) {
    for (const int32_t scale : {2, 4, 8})
        if (Bitmap.GetWidth() == (Width + scale - 1) / scale &&
            Bitmap.GetHeight() == (Height + scale - 1) / scale)
            return true;
    return false;
}

// Runs Step, which shows b.jpg (2400 x 1500), and pumps messages until the view has painted its
// full picture: the number of paints of b.jpg's reduced picture meanwhile (first frames), each
// also handed to AtFirstFrame.
int32_t FirstFramesOfB(TfMain& Main, const std::function<void()>& Step,
                       const std::function<void()>& AtFirstFrame) {
    int32_t firstFrames = 0, fullFrames = 0;
    Main.View->OnPaint = [&](TObject*) {
        TVLBitmap* shown = Main.View->GetVLBitmap();
        if (Main.View->PaintLockCount() > 0) return;
        fullFrames += shown->GetWidth() == 2400 && shown->GetHeight() == 1500;
        if (!ReducedPicture(*shown, 2400, 1500)) return;
        ++firstFrames;
        AtFirstFrame();
    };
    Step();
    PumpUntil([&] { return fullFrames > 0; });
    Main.View->OnPaint = nullptr;
    return firstFrames;
}

// Page Down typed to the focused window.
void TypePageDown() {
    std::string output;
    ASSERT_TRUE(RunTool("xdotool key Next", output)) << output;
}

// The strip of thumbnails beside the main window, for the life of the object.
class TStripScope {
public:
    TStripScope() { fThumbnails = new TfThumbnails(nullptr); }
    ~TStripScope() {
        delete fThumbnails;
        fThumbnails = nullptr;
    }
    TStripScope(const TStripScope&) = delete;
    TStripScope& operator=(const TStripScope&) = delete;
};

} // namespace

// a.jpg and b.jpg, each with its line in the folder's caption file: the first frame of b.jpg,
// after a step with Page Down from a.jpg with the strip shown, and at a launch with b.jpg, is
// painted with b.jpg's caption beside it and, with the strip, b.jpg marked there, as the full
// picture is, never with what a.jpg's showing left.
TEST(DesktopFirstFrame, TheFirstFrameShowsItsPicturesCaptionAndStripMark) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    for (const char* tool : {"convert", "xdotool"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    for (const bool launch : {false, true}) {
        SCOPED_TRACE(launch ? "a launch" : "a step");
        ScratchFolder folder;
        ASSERT_TRUE(WriteJpegs(folder, {{"a.jpg", "-size 2400x1600 gradient:orange-navy"},
                                        {"b.jpg", "-size 2400x1500 gradient:navy-orange"}}));
        WriteFileBytes(folder.Path() / ".description", "a.jpg=Caption of a\nb.jpg=Caption of b\n");
        TMainWindowSession session(folder, false);
        auto& main = session.Main;
        std::optional<TStripScope> strip;
        const std::vector<String> arguments{u"solvaneview", StrFromUtf8(folder.File("b.jpg"))};
        if (launch) {
            main->DecodeCommandLinePathAhead(arguments);
            ASSERT_NE(main->PreviewThread, nullptr);
            main->PreviewThread->WaitFor();
            main->PreloadThread->WaitIdle();
            main->PreloadThread->ClearFiles();
            main->Show();
        } else {
            strip.emplace();
            main->Show();
            main->ShowThumbnails(true);
            OpenWithReducedDecodeAhead(*main, folder.File("a.jpg"));
            ASSERT_EQ(main->lCaption->Caption(), u"Caption of a");
        }
        const int32_t firstFrames = FirstFramesOfB(
            *main,
            [&] {
                if (launch)
                    main->OpenCommandLinePath(arguments);
                else
                    TypePageDown();
            },
            [&] {
                EXPECT_TRUE(main->lCaption->Visible());
                EXPECT_EQ(main->lCaption->Caption(), u"Caption of b");
                if (strip) EXPECT_EQ(fThumbnails->lThumbs->ItemIndex(), 1);
            });
        EXPECT_GT(firstFrames, 0);
        EXPECT_EQ(main->lCaption->Caption(), u"Caption of b");
    }
}

// The reduced decode of b.jpg is planned for the view a.jpg was shown in, then that view changes
// before Page Down: the fit to the window turned off or on with its menu command (the plan made
// again for the new fit), or the window enlarged. A first frame is painted only from the scale
// chosen for the view the step shows b.jpg in: the reduced picture drawn at more than half its size
// and at most at its size, never enlarged (blurred) nor from a larger decode than that view needs.
TEST(DesktopFirstFrame, AFirstFrameIsPaintedOnlyAtTheScaleChosenForItsView) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    for (const char* tool : {"convert", "xdotool"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    const struct {
        const char* What;
        bool FitToWindow;
        bool Toggle; // the fit turned on or off after the plan; else the window enlarged
        bool FirstFrame;
    } rows[] = {
        {"the fit turned off", true, true, false},
        {"the fit turned on", false, true, true},
        {"the window enlarged", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        ScratchFolder folder;
        ASSERT_TRUE(WriteJpegs(folder, {{"a.jpg", "-size 2400x1600 gradient:orange-navy"},
                                        {"b.jpg", "-size 2400x1500 gradient:navy-orange"}}));
        TMainWindowSession session(folder, false);
        auto& main = session.Main;
        main->FitToWindow = Settings->FitToWindow = row.FitToWindow;
        main->Show();
        // Small, and still under the pointer at the middle of the screen, which the keys go to.
        main->SetBounds(170, 90, main->MinWindowWidth, main->MinWindowHeight);
        OpenWithReducedDecodeAhead(*main, folder.File("a.jpg"));
        if (row.Toggle) {
            main->miFitToWindow->Click();
            ASSERT_NE(main->FitToWindow, row.FitToWindow);
            if (main->PreviewThread) main->PreviewThread->WaitFor();
        } else {
            main->SetBounds(0, 0, 640, 480);
        }
        const int32_t firstFrames = FirstFramesOfB(*main, TypePageDown, [&] {
            const int32_t width = main->View->GetVLBitmap()->GetWidth();
            EXPECT_GT(main->View->ZoomX(), 50) << "a reduced picture of " << width;
            EXPECT_LE(main->View->ZoomX(), 100) << "a reduced picture of " << width;
        });
        EXPECT_EQ(firstFrames > 0, row.FirstFrame);
    }
}

// No reduced decode is made ahead for a neighbour whose first frame a step could not paint, or
// whose decode would keep more than the worker's byte limit (16 MB here, which each full picture
// of 2400 x 1600 passes within): b.jpg coded progressively with full colour sampling (23 MB of
// coefficients, which the decoder keeps whole at any scale), and, with the window sized to the
// picture, b.jpg of a taller shape (the window would change its size). A progressive b.jpg of
// subsampled colour (12 MB), a single-scan one, and one of a.jpg's shape are decoded ahead. A
// single-scan b.jpg whose scan follows 8 MB of fill bytes (which every decoder skips) gets none:
// its headers are looked for in its first bytes alone (a walk over them a byte at a time held the
// window for seconds at each step).
TEST(DesktopFirstFrame, NoReducedDecodeAheadThatCouldNotBeShownOrPassesTheLimit) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("convert is missing");
    const struct {
        const char* What;
        bool AutoSize;
        const char* PictureOfB;
        bool Reduced;
        size_t FillBytes = 0; // before b.jpg's scan
    } rows[] = {
        {"progressive, full colour", false,
         "-size 2400x1600 gradient:navy-orange -interlace JPEG -sampling-factor 1x1", false},
        {"progressive, subsampled colour", false,
         "-size 2400x1600 gradient:navy-orange -interlace JPEG -sampling-factor 2x2", true},
        {"one scan, full colour", false,
         "-size 2400x1600 gradient:navy-orange -sampling-factor 1x1", true},
        {"one scan after 8 MB of fill bytes", false, "-size 2400x1600 gradient:navy-orange", false,
         size_t{8} << 20},
        {"a taller shape in a window sized to it", true, "-size 1600x2400 gradient:navy-orange",
         false},
        {"the same shape in a window sized to it", true, "-size 2400x1600 gradient:navy-orange",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        ScratchFolder folder;
        ASSERT_TRUE(WriteJpegs(folder, {{"a.jpg", "-size 2400x1600 gradient:orange-navy"},
                                        {"b.jpg", row.PictureOfB}}));
        if (row.FillBytes > 0) {
            std::string bytes = FileContents(folder.File("b.jpg"));
            const size_t scan = bytes.find("\xFF\xDA");
            ASSERT_NE(scan, std::string::npos);
            bytes.insert(scan, row.FillBytes, '\xFF');
            WriteFileBytes(folder.File("b.jpg"), bytes);
        }
        TMainWindowSession session(folder, row.AutoSize);
        auto& main = session.Main;
        main->PreloadThread->ByteLimit = 16000000;
        main->Show();
        main->OpenPath(Str(folder.File("a.jpg")));
        ASSERT_NE(main->PreviewThread, nullptr);
        EXPECT_EQ(main->PreviewThread->Path, Str(folder.File("b.jpg")));
        EXPECT_EQ(main->PreviewThread->TakePreview() != nullptr, row.Reduced);
    }
}
