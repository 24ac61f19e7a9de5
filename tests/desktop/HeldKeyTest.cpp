// Page Down held on the Xvfb display of the X11 tests while each step takes longer than the key's
// repeat: the window steps on while the key is down and stops within one step of its release.
#include "app/formMain.h"
#include "app/formMessage.h"
#include "platform/ui/Menus.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/app/ThumbnailPictures.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Whether Page Down is down as the window hears of it: a release between the key's repeats that
// the toolkit does not see as one is followed by a press at once.
class TKeyWatch : public QObject {
public:
    bool Down = false;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(Event);
        if (key->key() == Qt::Key_PageDown && !key->isAutoRepeat())
            Down = Event->type() == QEvent::KeyPress;
        return false;
    }
};

} // namespace

// The display's key repeats every 40 ms (25 a second, its default) and each step takes 150 ms
// more than its own work (as a large picture's decode does on a busy machine), so repeats queue
// up while the steps run. The key goes up after six steps; of the steps begun after that, at
// most one may run: the one the repeats that queued meanwhile make together.
TEST(DesktopHeldKey, AHeldPageDownStopsWithinOneStepOfItsRelease) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    if (!ToolExists("xdotool")) SV_SKIP_WITHOUT_REFERENCE("xdotool is missing");
    ScratchFolder folder;
    for (int i = 0; i < 100; ++i)
        WritePicture(folder.File("p" + std::to_string(1000 + i) + ".png"), 40, 30,
                     static_cast<uint8_t>(i));
    setenv("XDG_CONFIG_HOME", (folder.Path() / "config").c_str(), 1);
    raster::InitializeRasterLibrary();
    fMessage = new TfMessage(nullptr);
    auto main = std::make_unique<TfMain>(nullptr);
    main->AutoSize = false;
    main->FitToWindow = false;
    main->Show();
    main->OpenPath(Str(folder.File("p1000.png")));
    PumpUntil([&] { return main->View->Focused(); });

    std::atomic<int32_t> steps = 0;
    const TNotifyEvent step = main->miNextImage->OnClick;
    ASSERT_TRUE(step);
    main->miNextImage->OnClick = [&](TObject* Sender) {
        ++steps;
        step(Sender);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    TKeyWatch watch;
    qApp->installEventFilter(&watch);
    std::string output;
    ASSERT_TRUE(RunTool("xdotool keydown Next", output)) << output;
    // The message loop runs while the key is down; the key goes up from another thread.
    std::atomic<int32_t> atRelease = -1;
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (steps < 6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::string up;
        RunTool("xdotool keyup Next", up);
        atRelease = steps.load();
    });
    PumpUntil([&] { return atRelease >= 0 && !watch.Down; });
    release.join();
    // What the release left queued behind it.
    for (int round = 0; round < 20; ++round)
        Application->ProcessMessages();
    EXPECT_GE(atRelease, 6);
    EXPECT_LE(steps - atRelease, 1) << atRelease << " steps while the key was down";
    EXPECT_EQ(main->CurrentIndex, steps);

    qApp->removeEventFilter(&watch);
    main.reset();
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}
