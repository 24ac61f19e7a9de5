// The progress and button bars as the X server shows them: a form on an Xvfb display of this
// program's own, grabbed with ImageMagick's import, and the grip's resize of the form there.
#include "components/SVButtonBar.h"
#include "components/SVProgressBar.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NativeWindow.h"
#include "tests/ExternalTool.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/platform/ui/PumpUntil.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const auto* Display = testing::AddGlobalTestEnvironment(new sv_test::TXvfbDisplay);

// The form's place on the screen: no window manager, so it stays where it is put.
constexpr int32_t FormLeft = 40, FormTop = 30, FormWidth = 320, FormHeight = 120;

// Pixels of a screen area as red, green, blue bytes.
class TScreenGrab {
public:
    bool Take(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
        FWidth = Width;
        const auto png = UniqueTempPath("bars-screen") += ".png";
        const auto rgb = UniqueTempPath("bars-screen") += ".rgb";
        std::string output;
        const bool ok =
            RunTool("import -window root '" + png.string() + "'", output) &&
            RunTool("convert '" + png.string() + "' -crop " + std::to_string(Width) + "x" +
                        std::to_string(Height) + "+" + std::to_string(Left) + "+" +
                        std::to_string(Top) + " +repage -depth 8 'rgb:" + rgb.string() + "'",
                    output);
        std::ifstream in(rgb, std::ios::binary);
        FBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(png);
        std::filesystem::remove(rgb);
        return ok && FBytes.size() == static_cast<size_t>(Width) * Height * 3;
    }
    // As a COLORREF (red in the low byte).
    COLORREF At(int32_t X, int32_t Y) const {
        const size_t at = (static_cast<size_t>(Y) * FWidth + X) * 3;
        return RGB(static_cast<uint8_t>(FBytes[at]), static_cast<uint8_t>(FBytes[at + 1]),
                   static_cast<uint8_t>(FBytes[at + 2]));
    }

private:
    int32_t FWidth = 0;
    std::string FBytes;
};

void Settle() {
    for (int round = 0; round < 100; ++round) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

class SkinnedBarsScreen : public testing::Test {
protected:
    void SetUp() override {
        if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
        for (const char* tool : {"import", "convert"})
            if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(FormLeft, FormTop, FormWidth, FormHeight);
        Form->SetClientSize(FormWidth, FormHeight);
        Form->SetColor(clNavy);
        for (int32_t i = 0; i < 3; ++i) {
            Bars[i] = new TSVProgressBar(Form.get());
            Bars[i]->SetParent(Form.get());
            Bars[i]->SetBounds(10, 10 + 25 * i, 100, 20);
            Bars[i]->SetProgress(static_cast<uint64_t>(50 * i));
        }
        Buttons = new TSVButtonBar(Form.get());
        Buttons->SetParent(Form.get());
        Buttons->SetText(u"A=one\nB=two\nC=three");
        Form->Show();
        Settle();
    }
    void TearDown() override { Form.reset(); }

    // The screen point of a client point of the form.
    TPoint OnScreen(TControl* Control, int32_t X, int32_t Y) {
        Control->ClientToScreen(X, Y);
        return {X, Y};
    }

    std::unique_ptr<TForm> Form;
    std::array<TSVProgressBar*, 3> Bars{};
    TSVButtonBar* Buttons = nullptr;
};

constexpr COLORREF Bar = 0x31D32E;

COLORREF Lightened(int32_t Amount) {
    const auto c = [Amount](uint8_t v) { return static_cast<uint8_t>(std::min(255, v + Amount)); };
    return RGB(c(GetRValue(Bar)), c(GetGValue(Bar)), c(GetBValue(Bar)));
}

} // namespace

TEST_F(SkinnedBarsScreen, BlocksGapsRimsDividersAndGripShowOnTheScreen) {
    // The middle item hot, as the mouse over it makes it.
    Buttons->Perform(WM_MOUSEMOVE, 0, MAKELPARAM(150, 8));
    ASSERT_EQ(Buttons->HotItem(), 1);
    Form->Invalidate();
    Settle();
    int32_t left = 0, top = 0;
    Form->ClientOrigin(left, top);
    TScreenGrab screen;
    ASSERT_TRUE(screen.Take(left, top, FormWidth, FormHeight));

    const COLORREF window = ColorToRGB(clWindow);
    // Progress 0, 50 and 100 %: an empty bar; three blocks with their gaps; six blocks and a bar
    // that runs on to the frame.
    for (int32_t x = 3; x < 97; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(screen.At(10 + x, 10 + 10), window);
        const bool gap = x == 16 || x == 17 || x == 31 || x == 32 || x >= 46;
        EXPECT_EQ(screen.At(10 + x, 35 + 10), gap ? window : Bar);
        const bool fullGap = x % 15 == 1 || x % 15 == 2;
        EXPECT_EQ(screen.At(10 + x, 60 + 10), fullGap ? window : Bar);
    }
    for (const auto& [y, amount] : {std::pair{3, 60}, {4, 30}, {15, 30}, {16, 60}}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(screen.At(10 + 5, 35 + y), Lightened(amount));
    }
    EXPECT_EQ(screen.At(10 + 50, 35), static_cast<COLORREF>(0x3C3C3C)); // the frame
    EXPECT_EQ(screen.At(10, 35), static_cast<COLORREF>(clNavy));        // a rounded corner

    // The button bar, 19 high at the bottom: items of (320 - 18) div 3 = 100 pixels, dividers 4
    // and 3 pixels before the next item, the grip's lines 20 and 19 pixels from the right.
    const int32_t barTop = FormHeight - 19;
    for (const int32_t x : {96, 196, 300}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(screen.At(x, barTop + 10), ColorToRGB(clBtnShadow));
        EXPECT_EQ(screen.At(x + 1, barTop + 10), ColorToRGB(clBtnHighlight));
    }
    EXPECT_EQ(screen.At(317, barTop + 18), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(screen.At(315, barTop + 16), ColorToRGB(clBtnShadow));
    // The hot item's value is red, the others' are not; every item has its blue header. Text
    // edges are smoothed: a pixel counts by its strongest channel.
    const auto strongest = [](COLORREF C, int Channel) {
        const uint8_t c[] = {GetRValue(C), GetGValue(C), GetBValue(C)};
        return c[Channel] > 150 && c[(Channel + 1) % 3] < 100 && c[(Channel + 2) % 3] < 100;
    };
    for (int32_t item = 0; item < 3; ++item) {
        SCOPED_TRACE(item);
        int red = 0, blue = 0;
        for (int32_t y = barTop + 3; y < FormHeight; ++y)
            for (int32_t x = item * 100; x < item * 100 + 96; ++x) {
                red += strongest(screen.At(x, y), 0);
                blue += strongest(screen.At(x, y), 2);
            }
        EXPECT_EQ(red > 0, item == 1);
        EXPECT_GT(blue, 0);
    }
}

// Without a window manager the form resizes itself as the mouse moves, until the release.
TEST_F(SkinnedBarsScreen, APressInTheGripResizesTheFormWithTheMouse) {
    QWidget* frame = platform::detail::NativeWindowOf(Form->Handle())->Frame;
    ASSERT_NE(frame, nullptr);
    const int32_t width = Form->Width(), height = Form->Height();
    Buttons->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(FormWidth - 5, 10));
    const QPointF to = QCursor::pos() + QPoint(40, 30);
    QMouseEvent move(QEvent::MouseMove, frame->mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(frame, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, frame->mapFromGlobal(to), to, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frame, &release);
    PumpUntil([&] { return Form->Width() == width + 40 && Form->Height() == height + 30; });
    EXPECT_EQ(Buttons->Width(), FormWidth + 40);
}
