// The progress bar: blocks, gaps, rim and frame read back from an offscreen window, the step
// arithmetic, and a progress change that repaints without running the message loop.
#include "components/SVProgressBar.h"
#include "platform/ui/Forms.h"
#include "platform/ui/WinUser.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Counts the WM_USER messages that reach it.
class TCountingForm : public TForm {
public:
    using TForm::TForm;
    int UserMessages = 0;
    void Dispatch(TMessage& Message) override {
        if (Message.Msg == WM_USER) ++UserMessages;
        TForm::Dispatch(Message);
    }
};

constexpr TColor Bar = 0x31D32E;

TColor Lightened(int32_t Amount) {
    const auto c = [Amount](uint8_t v) { return static_cast<uint8_t>(std::min(255, v + Amount)); };
    return RGB(c(GetRValue(Bar)), c(GetGValue(Bar)), c(GetBValue(Bar)));
}

class ProgressBarWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Form.SetBounds(0, 0, 200, 100);
        Form.SetColor(clNavy);
        ProgressBar = new TSVProgressBar(&Form);
        ProgressBar->SetParent(&Form);
        ProgressBar->SetLeft(10);
        ProgressBar->SetTop(20);
    }

    // The colour at (X, Y) of the bar as the form's surface holds it now.
    COLORREF Surface(int32_t X, int32_t Y) {
        HDC dc = GetDC(Form.Handle());
        const COLORREF c = GetPixel(dc, ProgressBar->Left() + X, ProgressBar->Top() + Y);
        ReleaseDC(Form.Handle(), dc);
        return c;
    }
    COLORREF At(int32_t X, int32_t Y) {
        Form.Handle();
        Form.Invalidate();
        Form.Update();
        return Surface(X, Y);
    }

    TCountingForm Form{nullptr};
    TSVProgressBar* ProgressBar = nullptr;
};

TEST_F(ProgressBarWindow, ANewBarHasSixBlocksOfFifteen) {
    EXPECT_EQ(ProgressBar->Width(), 100);
    EXPECT_EQ(ProgressBar->Height(), 20);
    EXPECT_EQ(ProgressBar->TotalStep(), 6);
    EXPECT_EQ(ProgressBar->MaxValue(), 100u);
    EXPECT_TRUE(ProgressBar->InnerShadow());
    EXPECT_FALSE(ProgressBar->Smooth());
}

// 50 of 100 is step 3: a bar from x = 3 to 47 cut by gaps at 16-17, 31-32 and 46-47.
TEST_F(ProgressBarWindow, HalfwayDrawsThreeBlocksWithGapsAndRims) {
    ProgressBar->SetProgress(50);
    const COLORREF window = ColorToRGB(clWindow);
    for (int32_t x = 3; x < 60; ++x) {
        SCOPED_TRACE(x);
        const bool gap = x == 16 || x == 17 || x == 31 || x == 32 || x >= 46;
        EXPECT_EQ(At(x, 10), gap ? window : static_cast<COLORREF>(Bar));
    }
    for (const auto& [y, amount] : {std::pair{3, 60}, {4, 30}, {15, 30}, {16, 60}}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(At(5, y), static_cast<COLORREF>(Lightened(amount)));
        EXPECT_EQ(At(17, y), window);
    }
    EXPECT_EQ(At(5, 5), static_cast<COLORREF>(Bar));
    // The frame, the inner shadow (the window colour less 60) and the corner under the bar.
    EXPECT_EQ(At(50, 0), static_cast<COLORREF>(0x3C3C3C));
    EXPECT_EQ(At(50, 19), static_cast<COLORREF>(0x3C3C3C));
    const TColor w = ColorToRGB(clWindow);
    const COLORREF shadow = RGB(static_cast<uint8_t>(std::abs(GetRValue(w) - 60)),
                                static_cast<uint8_t>(std::abs(GetGValue(w) - 60)),
                                static_cast<uint8_t>(std::abs(GetBValue(w) - 60)));
    EXPECT_EQ(At(50, 1), shadow);
    EXPECT_EQ(At(1, 10), shadow);
    EXPECT_EQ(At(2, 2), shadow);
    EXPECT_EQ(At(0, 0), static_cast<COLORREF>(clNavy));
}

TEST_F(ProgressBarWindow, AFullBarRunsToTheFrameWhenTheLastBlockDoesNotFit) {
    ProgressBar->SetProgress(100);
    EXPECT_EQ(At(95, 10), static_cast<COLORREF>(Bar));
    EXPECT_EQ(At(96, 10), static_cast<COLORREF>(Bar));
    EXPECT_EQ(At(91, 10), ColorToRGB(clWindow)); // the gap after the sixth block
    EXPECT_NE(At(97, 10), static_cast<COLORREF>(Bar));
}

TEST_F(ProgressBarWindow, AnEmptyBarShowsNoBlock) {
    for (int32_t x : {3, 10, 50})
        EXPECT_EQ(At(x, 10), ColorToRGB(clWindow));
}

// The bar is on the surface as soon as the call returns, while a message posted before it is
// still waiting: the call ran no message loop.
TEST_F(ProgressBarWindow, ProgressRepaintsAtOnceWithoutRunningTheMessageLoop) {
    EXPECT_EQ(At(5, 10), ColorToRGB(clWindow));
    PostMessage(Form.Handle(), WM_USER, 0, 0);
    ProgressBar->SetProgress(20);
    EXPECT_EQ(Surface(5, 10), static_cast<COLORREF>(Bar));
    EXPECT_EQ(Form.UserMessages, 0);
    Application->ProcessMessages();
    EXPECT_EQ(Form.UserMessages, 1);
}

TEST(ProgressBar, IgnoredValues) {
    TSVProgressBar bar(nullptr);
    bar.SetProgress(40);
    bar.SetProgress(101); // above the maximum
    EXPECT_EQ(bar.Progress(), 40u);
    bar.SetMaxValue(0);
    EXPECT_EQ(bar.MaxValue(), 100u);
    bar.SetTotalStep(10); // not smooth
    EXPECT_EQ(bar.TotalStep(), 6);
    bar.SetSmooth(true);
    for (int32_t ignored : {0, -1, 95}) {
        bar.SetTotalStep(ignored);
        EXPECT_EQ(bar.TotalStep(), 6);
    }
    bar.SetTotalStep(94);
    EXPECT_EQ(bar.TotalStep(), 94);
    // A smaller maximum keeps the progress.
    bar.SetMaxValue(10);
    EXPECT_EQ(bar.Progress(), 40u);
}

TEST(ProgressBar, HeightsOfFiveOrLessBecomeSixAndTheBlocksFollow) {
    TSVProgressBar bar(nullptr);
    for (const auto& [height, steps] : {std::pair{3, 94}, {5, 94}, {6, 94}, {25, 4}, {105, 0}}) {
        SCOPED_TRACE(height);
        bar.SetHeight(height);
        EXPECT_EQ(bar.Height(), std::max(height, 6));
        EXPECT_EQ(bar.TotalStep(), steps);
    }
    bar.SetBounds(0, 0, 2, 6);
    EXPECT_EQ(bar.TotalStep(), 0);
}

TEST_F(ProgressBarWindow, SmoothWithOneStepPerPixelFillsToTheProgress) {
    ProgressBar->SetSmooth(true);
    ProgressBar->SetTotalStep(94);
    ProgressBar->SetProgress(50); // step 47: x = 3 to 49
    EXPECT_EQ(At(49, 10), static_cast<COLORREF>(Bar));
    EXPECT_EQ(At(16, 10), static_cast<COLORREF>(Bar)); // no gaps
    EXPECT_EQ(At(50, 10), ColorToRGB(clWindow));
}

TEST_F(ProgressBarWindow, HugeProgressOverAReducedMaximumDrawsAFullBar) {
    ProgressBar->SetMaxValue(UINT64_MAX);
    ProgressBar->SetProgress(UINT64_MAX - 1);
    ProgressBar->SetMaxValue(7);
    EXPECT_EQ(At(95, 10), static_cast<COLORREF>(Bar));
}

} // namespace
