// A GIF image on the X11 clipboard of an Xvfb display of this program's own: xclip reads it as
// image/gif (decoded by ImageMagick into the frames the image shows) and as a picture
// (image/png), and a GIF that another program offers pastes as a GIF image.
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/gfx/Picture.h"
#include "platform/ui/Clipbrd.h"
#include "tests/ExternalTool.h"
#include "tests/desktop/XclipTool.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/platform/ui/PumpUntil.h"

#include <fcntl.h>
#include <unistd.h>


namespace {

const auto* Display = testing::AddGlobalTestEnvironment(new sv_test::TXvfbDisplay);

using sv_test::Xclip;

const TColor Colors[3] = {clRed, clLime, clBlue};

// 0xRRGGBB of a TColor.
uint32_t RgbOf(TColor Color) {
    return (Color & 0xFF) << 16 | (Color & 0xFF00) | (Color >> 16 & 0xFF);
}

// 6 x 4: a full frame of pixels (x + y) % 3 over red, lime, blue, then a 2 x 2 frame at (1, 1)
// of pixels (x + y + 1) % 3 of its own.
void MakeImage(TGIFImage& Image) {
    Image.SetWidth(6);
    Image.SetHeight(4);
    for (const auto& [left, top, width, height, shift] :
         {std::tuple{0, 0, 6, 4, 0}, std::tuple{1, 1, 2, 2, 1}}) {
        auto frame = std::make_unique<TGIFSubImage>(&Image);
        frame->DoSetBounds(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                           static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                frame->GetScanline(y)[x] = static_cast<uint8_t>((x + y + shift) % 3);
        for (TColor c : Colors)
            frame->ColorMap().Add(c);
        Image.Add(std::move(frame));
    }
}

// The frames as they show one after the other (the second drawn over the first), as RGB bytes.
std::string ExpectedFrames() {
    std::string frames;
    for (int32_t frame = 0; frame < 2; ++frame)
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                const bool inner = frame == 1 && x >= 1 && x < 3 && y >= 1 && y < 3;
                const uint32_t rgb = RgbOf(Colors[inner ? (x - 1 + y - 1 + 1) % 3 : (x + y) % 3]);
                for (int shift : {16, 8, 0})
                    frames += static_cast<char>(rgb >> shift);
            }
    return frames;
}

class DesktopGifClipboard : public testing::Test {
protected:
    void SetUp() override {
        if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
        for (const char* tool : {"xclip", "convert"})
            if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
        InitializeGIFImage();
    }
    void TearDown() override { FinalizeGIFImage(); }
    ScratchFolder Folder;
};

} // namespace

TEST_F(DesktopGifClipboard, OtherProgramsReadTheGIFAndThePicture) {
    TGIFImage image;
    MakeImage(image);
    TPicture picture;
    Clipboard()->Assign(&image);

    const std::string targets = Xclip("-o -t TARGETS");
    for (const char* type : {"image/gif", "image/png"})
        EXPECT_NE(targets.find(type), std::string::npos) << type << " in\n" << targets;
    WriteFileBytes(Folder.File("pasted.gif"), Xclip("-o -t image/gif"));
    std::string frames;
    ASSERT_TRUE(
        RunTool("convert '" + Folder.File("pasted.gif") + "' -coalesce -depth 8 rgb:-", frames));
    EXPECT_TRUE(frames == ExpectedFrames()) << frames.size() << " bytes";

    WriteFileBytes(Folder.File("pasted.png"), Xclip("-o -t image/png"));
    std::string still;
    ASSERT_TRUE(RunTool("convert '" + Folder.File("pasted.png") + "' -depth 8 rgb:-", still));
    EXPECT_TRUE(still == ExpectedFrames().substr(0, 6 * 4 * 3)) << still.size() << " bytes";
}

TEST_F(DesktopGifClipboard, GIFOfAnotherProgramPastesAsGIFImage) {
    const std::string file = Folder.File("offered.gif");
    std::string ignored;
    ASSERT_TRUE(RunTool("convert -size 5x3 xc:red -size 5x3 xc:blue '" + file + "'", ignored));
    const int input = open(file.c_str(), O_RDONLY);
    ASSERT_GE(input, 0);
    const pid_t owner = sv_test::SpawnProcess(
        {"xclip", "-selection", "clipboard", "-i", "-quiet", "-t", "image/gif"}, nullptr, input);
    close(input);
    ASSERT_GT(owner, 0);

    TPicture picture;
    // xclip takes the clipboard a moment after it starts; until then it holds what it held.
    PumpUntil([&] {
        try {
            Clipboard()->AssignTo(&picture);
        } catch (const EInvalidGraphic&) {
            return false;
        }
        return dynamic_cast<TGIFImage*>(picture.Graphic()) != nullptr && picture.Width() == 5;
    });
    sv_test::StopProcess(owner);
    auto* pasted = dynamic_cast<TGIFImage*>(picture.Graphic());
    ASSERT_NE(pasted, nullptr);
    ASSERT_EQ(pasted->Images().GetCount(), 2);
    TGIFSubImage& second = *pasted->Images().GetImage(1);
    EXPECT_EQ(second.GetActiveColorMap().GetColor(second.GetPixel(4, 2)), clBlue);
}
