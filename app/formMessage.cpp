// The on-screen message window.
#include "app/formMessage.h"

#include "app/formMain.h"
#include "platform/gfx/Bitmap.h"
#include "platform/ui/LayeredWindow.h"
#include "platform/ui/WindowLong.h"
#include "raster/Bitmap32.h"

#include <algorithm>

TfMessage* fMessage = nullptr;

namespace {

// Straight alpha to premultiplied, each colour channel times alpha / 255, halves rounded up.
uint32_t Premultiply(uint32_t Pixel) {
    const uint32_t alpha = Pixel >> 24;
    uint32_t out = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8)
        out |= ((((Pixel >> shift) & 0xFF) * alpha + 127) / 255) << shift;
    return out;
}

// The box's margin around its text on every side.
constexpr int32_t NoticeMargin = 20;
// The narrowest room a notice wraps to, however small its window.
constexpr int32_t MinimumNoticeRoom = 160;

// Text broken at blanks into lines no wider than Room where the words allow it; a word wider
// than Room keeps a line of its own. Line breaks in the text are kept.
std::vector<String> WrappedLines(const String& Text, int32_t Room, TCanvas& Canvas) {
    std::vector<String> lines;
    size_t start = 0;
    while (start <= Text.size()) {
        size_t end = Text.find(u'\n', start);
        if (end == String::npos) end = Text.size();
        String line;
        for (size_t at = start; at < end;) {
            size_t blank = Text.find(u' ', at);
            if (blank == String::npos || blank > end) blank = end;
            const String word = Text.substr(at, blank - at);
            const String longer = line.empty() ? word : line + u" " + word;
            if (!line.empty() && Canvas.TextWidth(longer) > Room) {
                lines.push_back(line);
                line = word;
            } else {
                line = longer;
            }
            at = blank + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace

TfMessage::TfMessage(TComponent* AOwner)
    : TForm(AOwner), Timer1(new TTimer(this)), FFont(new TFont) {
    SetBorderStyle(bsNone);
    SetColor(clBlack);
    FFont->SetName(u"Tahoma");
    FFont->SetHeight(-21);
    FFont->SetColor(clWhite);
    Timer1->SetEnabled(false);
    Timer1->SetInterval(3000);
    Timer1->SetOnTimer([this](TObject* Sender) { Timer1Timer(Sender); });
    SetBounds(Left(), Top(), 1, 1);
    Face = std::make_unique<raster::TBitmap32>();
}

TfMessage::~TfMessage() = default;

void TfMessage::CreateParams(TCreateParams& Params) {
    TForm::CreateParams(Params);
    Params.Style = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS;
    Params.WindowClass.style |= CS_VREDRAW | CS_HREDRAW;
    Params.ExStyle = WS_EX_TRANSPARENT; // mouse input passes through
}

void TfMessage::Popup(TControl* Owner, const String& AText, int32_t Milliseconds) {
    FadeStep = 0;
    Fading = false;
    Text = AText;
    TBitmap measure;
    TCanvas& canvas = *measure.Canvas();
    canvas.Font()->Assign(*FFont);
    // The text wraps to the owner's width, within the screen's; the box stays on the screen.
    const TRect work = Screen->MonitorWorkareaRect(Owner->BoundsRect());
    const int32_t room =
        std::max(std::min(Owner->Width(), work.Width()) - 2 * NoticeMargin, MinimumNoticeRoom);
    FLines = WrappedLines(Text, room, canvas);
    int32_t widest = 0;
    for (const String& line : FLines)
        widest = std::max(widest, canvas.TextWidth(line));
    FLineHeight = canvas.TextHeight(Text);
    const int32_t w = widest + 2 * NoticeMargin;
    const int32_t h = FLineHeight * static_cast<int32_t>(FLines.size()) + 2 * NoticeMargin;
    int32_t left = Owner->Left() + (Owner->Width() - w) / 2;
    int32_t top = Owner->Top() + (Owner->Height() - h) / 2;
    if (!work.IsEmpty()) {
        left = std::max(std::min(left, work.Right - w), static_cast<int32_t>(work.Left));
        top = std::max(std::min(top, work.Bottom - h), static_cast<int32_t>(work.Top));
    }
    SetBounds(left, top, w, h);
    SetWindowLongW(Handle(), GWL_EXSTYLE, GetWindowLongW(Handle(), GWL_EXSTYLE) | WS_EX_LAYERED);
    // Rendering the text costs far more than the rest of a message (it is drawn 16 times larger
    // and scaled down): the same notice shown again, at each quarter turn say, keeps its face.
    const bool rendered =
        FLines == FRenderedLines && Face->Width() == Width() && Face->Height() == Height();
    Timer1->SetInterval(static_cast<uint32_t>(std::max(Milliseconds, 0)));
    Timer1->SetEnabled(true);
    Show();
    RenderPopup(!rendered);
    BringToFront();
}

void TfMessage::RenderPopup(bool Redraw) {
    if (Redraw) {
        raster::TBitmap32 box;
        box.SetSize(Width(), Height());
        box.Clear(0x000000FF);
        TCanvas* canvas = box.Canvas();
        canvas->Brush()->SetColor(clBlack);
        canvas->Pen()->SetColor(clBlack);
        canvas->RoundRect(0, 0, Width(), Height(), 10, 10);
        // What the drawing covered (written as 0) is the box: black at alpha 0x66; the corners
        // outside it stay transparent.
        Face->SetSize(Width(), Height());
        Face->Clear(0);
        const int64_t count = int64_t{Width()} * Height();
        for (int64_t i = 0; i < count; ++i)
            if (box.Bits()[i] != 0x000000FF) Face->Bits()[i] = (box.Bits()[i] & 0xFFFFFF) | 0x66000000;
        Face->Font()->Assign(*FFont);
        for (size_t i = 0; i < FLines.size(); ++i) {
            const int32_t y = 19 + static_cast<int32_t>(i) * FLineHeight;
            Face->RenderText(21, y + 1, FLines[i], 4, 0xC0333333); // the shadow, right and down
            Face->RenderText(20, y, FLines[i], 4, 0xC0FFFFFF);
        }
        FPremultiplied.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            FPremultiplied[static_cast<size_t>(i)] = Premultiply(Face->Bits()[i]);
        FRenderedLines = FLines;
    }
    // The face is rendered once for its lines; the fade only lowers the window's constant alpha.
    if (!FPremultiplied.empty())
        UpdateLayeredWindow(Handle(), Left(), Top(), Face->Width(), Face->Height(),
                            FPremultiplied.data(), static_cast<uint8_t>(255 - 40 * FadeStep));
}

void TfMessage::Timer1Timer(TObject*) {
    if (!Fading) {
        Timer1->SetEnabled(false);
        Fading = true;
        Timer1->SetInterval(10);
        Timer1->SetEnabled(true);
        return;
    }
    if (FadeStep == 5) {
        Timer1->SetEnabled(false);
        Hide();
        return;
    }
    ++FadeStep;
    RenderPopup(false);
}

void TfMessage::HideNow() {
    Timer1->SetEnabled(false);
    Hide();
}

// ---- The main window's side ----------------------------------------------------------------

// The popup never takes the keyboard focus (its window is made so), so the main window keeps
// it without being asked.
void TfMain::ShowOsd(const String& Text, int32_t Milliseconds) {
    fMessage->Popup(this, Text, Milliseconds);
}

void TfMain::HideOsd() {
    fMessage->HideNow();
}
