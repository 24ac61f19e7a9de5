// The graphic's file, clipboard and form-stream forms over its stream forms.
#include "platform/gfx/Graphic.h"

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"
#include "platform/rtl/SysUtils.h"

// Opens the file read-only and lets other readers share it while it is being read. The stream's
// destructor closes the file when this returns or when LoadFromStream throws.
void TGraphic::LoadFromFile(const String& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// fmCreate makes a new file or empties an existing one before SaveToStream writes into it.
void TGraphic::SaveToFile(const String& FileName) {
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
}

void TGraphic::SetTransparent(bool Value) {
    // Returning on an unchanged value means OnChange fires only when transparency really flips.
    if (Value == FTransparent) return;
    FTransparent = Value;
    Changed();
}

void TGraphic::SaveToClipboardFormat(uint16_t& Format, HGLOBAL& Data, HPALETTE& Palette) {
    // Any graphic reaches the clipboard through a temporary 32-bit bitmap of its own size. Draw
    // fills the whole bitmap, so the copy is 1:1, and the bitmap's own clipboard code fills
    // Format, Data and Palette.
    TBitmap drawn;
    drawn.SetPixelFormat(pf32bit);
    drawn.SetSize(Width(), Height());
    Draw(*drawn.Canvas(), Rect(0, 0, drawn.Width(), drawn.Height()));
    drawn.SaveToClipboardFormat(Format, Data, Palette);
}

void TGraphic::LoadFromClipboardFormat(uint16_t, HGLOBAL, HPALETTE) {
    throw EInvalidGraphic(u"Unsupported clipboard format");
}

void TGraphic::WriteData(TStream& Stream) {
    SaveToStream(Stream);
}

void TGraphic::Changed() {
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const String& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}
