// The progress bar.
#include "components/SVProgressBar.h"

#include "platform/gfx/Bitmap.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Channel by channel: c + Amount, at most 255.
TColor Lighten(TColor Color, int32_t Amount) {
    const TColor c = ColorToRGB(Color);
    const auto channel = [Amount](uint8_t Value) {
        return static_cast<uint8_t>(std::min(255, Value + Amount));
    };
    return RGB(channel(GetRValue(c)), channel(GetGValue(c)), channel(GetBValue(c)));
}

// Channel by channel: |c - Amount|.
TColor Shadow(TColor Color, int32_t Amount) {
    const TColor c = ColorToRGB(Color);
    const auto channel = [Amount](uint8_t Value) {
        return static_cast<uint8_t>(std::abs(Value - Amount));
    };
    return RGB(channel(GetRValue(c)), channel(GetGValue(c)), channel(GetBValue(c)));
}

} // namespace

TSVProgressBar::TSVProgressBar(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(Left(), Top(), 100, 20);
    SetColor(clWindow);
    FTotalStep = BlocksThatFit();
}

// Blocks are square, Height - 5 wide with their gap, inside a 3-pixel frame on each side. A bar
// too small for one block has none.
int32_t TSVProgressBar::BlocksThatFit() const {
    const int32_t block = Height() - 5;
    return block > 0 ? std::max(0, (Width() - 6) / block) : 0;
}

void TSVProgressBar::SetBorderColor(TColor Value) {
    if (Value == FBorderColor) return;
    FBorderColor = Value;
    Invalidate();
}

void TSVProgressBar::SetBarColor(TColor Value) {
    if (Value == FBarColor) return;
    FBarColor = Value;
    Invalidate();
}

void TSVProgressBar::SetInnerShadow(bool Value) {
    if (Value == FInnerShadow) return;
    FInnerShadow = Value;
    Invalidate();
}

// Repaints the bar itself instead of running the message loop, which would let a close, or the
// bar's own destruction, happen inside this call.
void TSVProgressBar::SetProgress(uint64_t Value) {
    if (Value == FProgress || Value > FMaxValue) return;
    FProgress = Value;
    if (StepChanged()) Repaint();
}

void TSVProgressBar::SetMaxValue(uint64_t Value) {
    if (Value == FMaxValue || Value == 0) return;
    if (!FSmooth) FTotalStep = BlocksThatFit();
    FMaxValue = Value;
    if (StepChanged()) Invalidate();
}

void TSVProgressBar::SetTotalStep(int32_t Value) {
    if (!FSmooth || Value == FTotalStep || Value <= 0 || Value > Width() - 6) return;
    FTotalStep = Value;
    if (StepChanged()) Invalidate();
}

void TSVProgressBar::SetSmooth(bool Value) {
    if (Value == FSmooth) return;
    FSmooth = Value;
    StepChanged();
    Invalidate();
}

// Progress × TotalStep div MaxValue, in 128 bits so that no 64-bit progress overflows it; a
// progress left above a reduced maximum counts as full.
bool TSVProgressBar::StepChanged() {
    const auto progress = static_cast<unsigned __int128>(std::min(FProgress, FMaxValue));
    const auto position =
        static_cast<int32_t>(progress * static_cast<uint32_t>(FTotalStep) / FMaxValue);
    if (position == FPosition) return false;
    FPosition = position;
    return true;
}

void TSVProgressBar::Resize() {
    TGraphicControl::Resize();
    if (Height() <= 5) SetHeight(6);
    if (!FSmooth) FTotalStep = BlocksThatFit();
}

void TSVProgressBar::Paint() {
    HDC dc = ParentSurface();
    const int32_t w = Width(), h = Height();
    if (dc == nullptr || w <= 0 || h <= 0) return;
    TCanvas surface;
    surface.SetHandle(dc);
    const TRect bounds = BoundsRect();
    const TRect client = Rect(0, 0, w, h);
    TBitmap buffer;
    buffer.SetPixelFormat(pf24bit);
    buffer.SetSize(w, h);
    TCanvas* canvas = buffer.Canvas();
    // The rounded corners show what lies under the bar.
    canvas->CopyRect(client, &surface, bounds);
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(Color());
    canvas->Pen()->SetColor(FBorderColor);
    canvas->RoundRect(0, 0, w, h, 5, 5);
    if (FInnerShadow) {
        canvas->Pen()->SetColor(Shadow(Color(), 60));
        canvas->MoveTo(2, 1);
        canvas->LineTo(w - 2, 1);
        canvas->MoveTo(1, 2);
        canvas->LineTo(1, h - 2);
        canvas->SetPixels(2, 2, canvas->Pen()->Color());
    }
    if (!FSmooth && BlocksThatFit() != FTotalStep) {
        FTotalStep = BlocksThatFit();
        StepChanged();
    }
    if (FPosition > 0 || FTotalStep != 0) DrawBar(canvas);
    surface.CopyRect(bounds, canvas, client);
    surface.SetHandle(nullptr);
}

void TSVProgressBar::DrawBar(TCanvas* Canvas) {
    const int32_t w = Width(), h = Height(), block = h - 5;
    int32_t right;
    if (FSmooth) {
        right = FTotalStep > 0
                    ? static_cast<int32_t>(static_cast<int64_t>(w - 6) * FPosition / FTotalStep) + 3
                    : 3;
    } else {
        right = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(block) * FPosition + 3, w - 3));
        if (block > (w - 3) - right) right = w - 3; // the last block does not fit: run to the end
    }
    Canvas->Brush()->SetColor(FBarColor);
    Canvas->FillRect(Rect(3, 3, right, h - 3));
    const int32_t rim = h - 6;
    const int32_t rows = std::clamp(rim % 2 == 0 ? (rim - 2) / 2 : (rim - 1) / 2, 0, 2);
    for (int32_t i = 0; i < rows; ++i) {
        Canvas->Pen()->SetColor(Lighten(FBarColor, (rows - i) * 30));
        Canvas->MoveTo(3, 3 + i);
        Canvas->LineTo(right, 3 + i);
        Canvas->MoveTo(3, h - 4 - i);
        Canvas->LineTo(right, h - 4 - i);
    }
    if (FSmooth) return;
    Canvas->Brush()->SetColor(Color());
    for (int32_t i = 1; i <= FPosition; ++i)
        Canvas->FillRect(Rect(block * i + 1, 3, block * i + 3, h - 3));
}
