// The palette dialog: a modal picker that shows up to 256 palette entries as a grid of swatches
// and answers the colour of the one clicked.
#pragma once

#include "imaging/core/VLDefs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

// 32 swatches of 15 x 15 pixels per row on a 16-pixel pitch, one pixel from the client area's
// top-left corner. Moving the mouse over a swatch highlights it (black outline, the others
// white); a click anywhere outside the button picks the highlighted one and closes with OK.
class TVistrelPaletteDialog : public TForm {
public:
    explicit TVistrelPaletteDialog(TComponent* AOwner);

    /// Entries stay the caller's and must outlive the dialog's Execute.
    void SetPalette(const TVLRGB* AEntries, int32_t Count);
    bool Execute();
    // The rectangle of swatch Index in client coordinates, right and bottom exclusive.
    static TRect SwatchRect(int32_t Index);

    int32_t SelectedIndex = -1;
    TButton* CancelButton;
    // Valid after Execute answered true.
    TColor PickedColor = clBlack;

    void PaintSwatches(TObject* Sender);
    void TrackSwatch(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y);
    void PickSwatch(TObject* Sender);

protected:
    void Paint() override;

private:
    const TVLRGB* Entries = nullptr;
    int32_t EntryCount = 0;
};
