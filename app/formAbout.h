// The about box: a borderless window showing the program's picture with its per-pixel alpha and
// the version written on it; a click or Esc closes it.
#pragma once

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/PngImage.h"
#include "platform/ui/Forms.h"

#include <memory>

// Bitmap (made 32-bit, the picture's size) takes Png's pixels with their colours premultiplied:
// each of red, green and blue times alpha / 255 (the factor held in single precision), rounded
// to the nearest integer with halves to even; 0 where alpha is 0. Alpha stays as it is.
void PngToPremultipliedBitmap(TBitmap& Bitmap, const TPngImage& Png);

// The picture of the about box, compiled into the program (329 x 200, with alpha).
std::unique_ptr<TPngImage> LoadAboutPicture();

class TfAbout : public TForm {
public:
    explicit TfAbout(TComponent* AOwner);

    void TntFormShow(TObject* Sender);
    void TntFormClick(TObject* Sender);
    void TntFormKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);

    // Esc comes to the form's own key handler: there is no cancel button to take it.
    void Dispatch(TMessage& Message) override;
};

// The about box while it is shown, nil otherwise.
extern TfAbout* fAbout;
