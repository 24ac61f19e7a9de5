// The palette dialog, built in code: swatches painted on the form's canvas, highlight by mouse
// movement, pick by click.
#include "imaging/io/PaletteDialog.h"

#include "imaging/core/VLColorHelpers.h"

namespace {

constexpr int32_t SwatchesPerRow = 32;
constexpr int32_t SwatchPitch = 16;

} // namespace

TVistrelPaletteDialog::TVistrelPaletteDialog(TComponent* AOwner) : TForm(AOwner) {
    SetCaption(u"Palette");
    SetBorderStyle(bsDialog);
    SetBounds(Left(), Top(), 520, 199);
    Position = poOwnerFormCenter;
    CancelButton = new TButton(this);
    CancelButton->SetCaption(u"&Cancel");
    CancelButton->ModalResult = mrCancel;
    CancelButton->Cancel = true;
    CancelButton->SetBounds(4, 136, CancelButton->Width(), CancelButton->Height());
    CancelButton->SetParent(this);
    OnMouseMove = [this](TObject* Sender, TShiftState Shift, int32_t X, int32_t Y) {
        TrackSwatch(Sender, Shift, X, Y);
    };
    OnClick = [this](TObject* Sender) { PickSwatch(Sender); };
    SelectedIndex = -1;
}

void TVistrelPaletteDialog::SetPalette(const TVLRGB* AEntries, int32_t Count) {
    Entries = AEntries;
    EntryCount = AEntries == nullptr ? 0 : std::max(Count, 0);
}

bool TVistrelPaletteDialog::Execute() {
    return ShowModal() == mrOk;
}

TRect TVistrelPaletteDialog::SwatchRect(int32_t Index) {
    const int32_t left = Index % SwatchesPerRow * SwatchPitch + 1;
    const int32_t top = Index / SwatchesPerRow * SwatchPitch + 1;
    return TRect{left, top, left + SwatchPitch - 1, top + SwatchPitch - 1};
}

void TVistrelPaletteDialog::Paint() {
    PaintSwatches(this);
}

void TVistrelPaletteDialog::PaintSwatches(TObject*) {
    TCanvas* canvas = Canvas();
    canvas->Pen()->SetWidth(1);
    for (int32_t i = 0; i < EntryCount; ++i) {
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(RGBTripleToColor(Entries[i]));
        canvas->Pen()->SetColor(i == SelectedIndex ? clBlack : clWhite);
        canvas->Rectangle(SwatchRect(i));
    }
}

// Division truncates toward zero, so points left of or above the first swatch count as its
// column or row; a point right of the last column reads as the next row's first swatch.
void TVistrelPaletteDialog::TrackSwatch(TObject* Sender, TShiftState, int32_t X, int32_t Y) {
    const int32_t index = (X - 1) / SwatchPitch + (Y - 1) / SwatchPitch * SwatchesPerRow;
    if (index < 0 || index >= EntryCount || index == SelectedIndex) return;
    SelectedIndex = index;
    PaintSwatches(Sender);
}

// A click before any swatch was highlighted picks nothing and leaves the dialog open.
void TVistrelPaletteDialog::PickSwatch(TObject*) {
    if (SelectedIndex < 0 || SelectedIndex >= EntryCount) return;
    PickedColor = RGBTripleToColor(Entries[SelectedIndex]);
    SetModalResult(mrOk);
}
