// The first frame of a launch on the Xvfb display of the X11 tests: a key the user pressed
// before it waits while the first frame is painted and then acts on the full picture.
#include "app/formMain.h"
#include "app/formMessage.h"
#include "imaging/view/VistrelView.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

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
    std::string output;
    ASSERT_TRUE(RunTool(
        "convert -size 2400x1600 gradient:orange-navy -quality 90 '" + picture + "'", output))
        << output;
    setenv("XDG_CONFIG_HOME", (folder.Path() / "config").c_str(), 1);
    raster::InitializeRasterLibrary();
    fMessage = new TfMessage(nullptr);
    auto main = std::make_unique<TfMain>(nullptr);
    main->AutoSize = false;
    main->FitToWindow = true;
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
    main.reset();
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}
