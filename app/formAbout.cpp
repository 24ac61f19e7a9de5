// The about box.
#include "app/formAbout.h"

#include "platform/rtl/Classes.h"
#include "platform/ui/LayeredWindow.h"
#include "platform/ui/WindowLong.h"

#include <algorithm>
#include <cmath>
#include <vector>

TfAbout* fAbout = nullptr;

namespace {

#include "app/AboutPicture.inc"

// Writes Text at (X, Y) in Tahoma of Size points and Color with a clear brush.
void WriteText(TCanvas& Canvas, int32_t X, int32_t Y, int32_t Size, TColor Color,
               const String& Text) {
    Canvas.Font()->SetName(u"Tahoma");
    Canvas.Font()->SetSize(Size);
    Canvas.Font()->SetColor(Color);
    Canvas.TextOut(X, Y, Text);
}

// Writes the release and the version on the picture. The text changes colours only: it is drawn
// on a copy of the picture's colours, which then go back under the picture's own alpha, so the
// text shows only where the picture does.
void WriteVersion(TPngImage& Png) {
    const int32_t width = Png.Width();
    const int32_t height = Png.Height();
    TBitmap canvas;
    canvas.SetPixelFormat(pf32bit);
    canvas.SetSize(width, height);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = static_cast<uint32_t*>(canvas.ScanLine(y));
        const uint32_t* from = Png.Scanline(y);
        for (int32_t x = 0; x < width; ++x)
            row[x] = from[x];
    }
    canvas.Canvas()->Brush()->SetStyle(bsClear);
    WriteText(*canvas.Canvas(), 165, 37, 10, 0x0000FE, u"Beta2");
    WriteText(*canvas.Canvas(), 44, 58, 7, 0xF5F5F5, u"ver 1.0.2.195 (2008.12.17)");
    std::vector<uint32_t> pixels(static_cast<size_t>(int64_t{width} * height));
    for (int32_t y = 0; y < height; ++y) {
        const auto* row = static_cast<const uint32_t*>(canvas.ScanLine(y));
        const uint32_t* from = Png.Scanline(y);
        for (int32_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(int64_t{y} * width + x)] =
                (row[x] & 0x00FFFFFF) | (from[x] & 0xFF000000);
    }
    Png.SetPixels(width, height, pixels.data());
}

uint32_t PremultipliedChannel(uint32_t Value, float Factor) {
    // The product of an 8-bit value and a single is exact in double; nearbyint rounds halves to
    // even in the default rounding mode.
    return static_cast<uint32_t>(std::nearbyint(static_cast<double>(Value) * Factor));
}

} // namespace

void PngToPremultipliedBitmap(TBitmap& Bitmap, const TPngImage& Png) {
    Bitmap.SetPixelFormat(pf32bit);
    Bitmap.SetSize(Png.Width(), Png.Height());
    for (int32_t y = 0; y < Png.Height(); ++y) {
        auto* row = static_cast<uint32_t*>(Bitmap.ScanLine(y));
        const uint32_t* from = Png.Scanline(y);
        for (int32_t x = 0; x < Png.Width(); ++x) {
            const uint32_t alpha = from[x] >> 24;
            uint32_t out = alpha << 24;
            if (alpha != 0) {
                const float factor = static_cast<float>(alpha) / 255.0f;
                for (int shift = 0; shift < 24; shift += 8)
                    out |= PremultipliedChannel((from[x] >> shift) & 0xFF, factor) << shift;
            }
            row[x] = out;
        }
    }
}

std::unique_ptr<TPngImage> LoadAboutPicture() {
    auto png = std::make_unique<TPngImage>();
    TMemoryStream stream;
    stream.WriteBuffer(AboutPicturePng, sizeof(AboutPicturePng));
    stream.SetPosition(0);
    png->LoadFromStream(stream);
    return png;
}

TfAbout::TfAbout(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsNone);
    SetCaption(u"About Solvaneview");
    SetColor(clBtnFace);
    Position = poOwnerFormCenter;
    // The window takes the picture's size before it is placed, so that it is centred as shown.
    const std::unique_ptr<TPngImage> picture = LoadAboutPicture();
    SetClientSize(picture->Width(), picture->Height());
    // Without controls, the window itself takes the keyboard when shown.
    ActiveControl = this;
    OnShow = [this](TObject* Sender) { TntFormShow(Sender); };
    OnClick = [this](TObject* Sender) { TntFormClick(Sender); };
    OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) {
        TntFormKeyDown(Sender, Key, Shift);
    };
}

void TfAbout::TntFormShow(TObject*) {
    // Layered without WS_EX_TRANSPARENT: the window takes clicks and keys where it shows.
    SetWindowLongW(Handle(), GWL_EXSTYLE, GetWindowLongW(Handle(), GWL_EXSTYLE) | WS_EX_LAYERED);
    const std::unique_ptr<TPngImage> png = LoadAboutPicture();
    WriteVersion(*png);
    TBitmap bitmap;
    SetClientSize(png->Width(), png->Height());
    PngToPremultipliedBitmap(bitmap, *png);
    std::vector<uint32_t> face(static_cast<size_t>(int64_t{bitmap.Width()} * bitmap.Height()));
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const auto* row = static_cast<const uint32_t*>(bitmap.ScanLine(y));
        std::copy(row, row + bitmap.Width(), face.begin() + int64_t{y} * bitmap.Width());
    }
    UpdateLayeredWindow(Handle(), Left(), Top(), bitmap.Width(), bitmap.Height(), face.data(), 255);
}

void TfAbout::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_WANTSPECIALKEY && Message.WParam == VK_ESCAPE) {
        Message.Result = 1;
        return;
    }
    TForm::Dispatch(Message);
}

void TfAbout::TntFormClick(TObject*) {
    Close();
}

void TfAbout::TntFormKeyDown(TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_ESCAPE) Close();
}
