// A GIF playing on a form of an Xvfb display of this program's own: a control draws the image
// through its Draw with goAsync, and after each frame the screen shows the frame ImageMagick
// coalesces.
#include "gif/GIFPainter.h"
#include "platform/gfx/Canvas.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"
#include "tests/ExternalTool.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Registered during static initialisation, so the Xvfb display is set up before any test of this
// program runs.
const auto* Display = testing::AddGlobalTestEnvironment(new sv_test::TXvfbDisplay);

// Three opaque frames over one table, the first covering the logical screen of 40 x 30.
constexpr const char* FramesScript = R"(
import random, sys
from PIL import Image
rng = random.Random(11)
pal = []
for i in range(12):
    pal += [rng.randrange(256), rng.randrange(256), rng.randrange(256)]
pal += [0] * (768 - len(pal))
for n, (w, h) in enumerate([(40, 30), (16, 10), (12, 12)]):
    im = Image.new("P", (w, h))
    im.putpalette(pal)
    im.putdata([(x // 4 + y // 3 + 5 * n) % 12 for y in range(h) for x in range(w)])
    im.save("%s/f%d.gif" % (sys.argv[1], n))
)";

// The logical screen of the GIF, which is also the size of the first frame; both the drawing
// rectangle and the screen crop use it.
constexpr int32_t ImageWidth = 40, ImageHeight = 30;

// Draws the image at its own size in its top-left corner.
class TGifControl : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    // Not owned; the test clears it before freeing the image.
    TGIFImage* Image = nullptr;

protected:
    void Paint() override {
        // Drawn into a rectangle of the image's own size, so what reaches the screen is unscaled
        // and can be compared pixel for pixel.
        if (Image != nullptr) Image->Draw(*Canvas(), TRect{0, 0, ImageWidth, ImageHeight});
    }
};

void Settle() {
    for (int round = 0; round < 60; ++round) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

} // namespace

TEST(DesktopGifAnimation, FramesDrawnThroughDrawReachTheScreen) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    for (const char* tool : {"gifsicle", "import", "convert", "compare"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ScratchFolder scratch;
    std::string output;
    WriteFileBytes(scratch.Path() / "frames.py", FramesScript);
    ASSERT_TRUE(scratch.Run("/usr/bin/python3 '" + scratch.File("frames.py") + "' '" +
                                scratch.Path().string() + "'",
                            output));
    const std::string f = scratch.File("f");
    const std::string gif = scratch.File("anim.gif");
    // Frames at (0, 0), (6, 4) and (22, 14), with disposal none, so each frame stays under the
    // next; 22 + 12 = 34 and 14 + 12 = 26 keep the third frame inside the 40 x 30 screen.
    ASSERT_TRUE(scratch.Run("gifsicle --no-warnings --disposal=none --delay=10 '" + f +
                                "0.gif' --position 6,4 '" + f + "1.gif' --position 22,14 '" + f +
                                "2.gif' -o '" + gif + "'",
                            output));
    // -coalesce writes every frame as the whole screen shows it after that frame, in files
    // numbered 0 to 2, which are the references.
    ASSERT_TRUE(scratch.Run(
        "convert '" + gif + "' -coalesce '" + scratch.File("coalesced-") + "%d.ppm'", output));

    auto image = std::make_unique<TGIFImage>();
    image->LoadFromFile(StrFromUtf8(gif));
    // The test relies on asynchronous drawing, so it stops here if the loaded image lacks goAsync.
    ASSERT_NE(image->DrawOptions() & DrawOption(goAsync), 0);
    TForm form(nullptr);
    form.SetBounds(30, 20, 120, 90);
    auto* control = new TGifControl(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 100, 60);
    control->Image = image.get();
    // Each change of the image invalidates the control, so the next frame gets painted.
    image->OnChange = [control](TObject*) { control->Invalidate(); };
    // Each frame holds the painter until the screen has been looked at.
    int32_t done = 0;
    // Pausing in the frame callback holds the animation on frame k until the screen has been
    // captured.
    image->OnFrameDone = [&](TObject*) {
        ++done;
        image->PaintPause();
    };
    form.Show();
    for (int32_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The k-th frame is done once the counter reaches k + 1.
        PumpUntil([&] { return done == k + 1; });
        Settle();
        int32_t left = 0, top = 0;
        // The control's client origin in screen coordinates becomes the offset of the crop.
        control->ClientToScreen(left, top);
        const std::string png = scratch.File("screen.png");
        const std::string shown = scratch.File("shown.ppm");
        ASSERT_TRUE(scratch.Run("import -window root '" + png + "'", output));
        ASSERT_TRUE(scratch.Run("convert '" + png + "' -crop " + std::to_string(ImageWidth) + "x" +
                                    std::to_string(ImageHeight) + "+" + std::to_string(left) + "+" +
                                    std::to_string(top) + " +repage '" + shown + "'",
                                output));
        std::string differing;
        // compare writes the count of differing pixels to stderr, hence 2>&1; its exit status is
        // ignored because it is nonzero whenever the images differ.
        scratch.Run("(compare -metric AE '" + shown + "' '" + scratch.File("coalesced-") +
                        std::to_string(k) + ".ppm' null: 2>&1)",
                    differing);
        // "0" means every pixel of the crop matches the coalesced frame.
        EXPECT_EQ(differing, "0");
        image->PaintResume();
    }
    // Waits until no painter is left before detaching and freeing the image, so nothing draws from
    // it after reset.
    PumpUntil([&] { return image->PainterCount() == 0; });
    control->Image = nullptr;
    image.reset();
}
