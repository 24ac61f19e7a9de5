// The class library's graphic: the common face of bitmaps, PNG images and the graphics a picture
// holds (size, drawing onto a canvas, streams and files, transparency).
#pragma once

#include "platform/gfx/GlobalMemory.h"
#include "platform/gfx/Palette.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Types.h"

#include <memory>

class TCanvas;

// The clipboard format of bitmaps. On this system a bitmap travels as a packed
// device-independent bitmap in a global block; the clipboard offers it to the desktop as CF_DIB.
constexpr uint16_t CF_BITMAP = 2;

// Stages of a long graphic operation reported through OnProgress.
enum TProgressStage : uint8_t { psStarting, psRunning, psEnding };
using TProgressEvent =
    std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                       const TRect& R, const String& Msg)>;

class TGraphic : public TPersistent {
public:
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual bool Empty() const { return Width() == 0 || Height() == 0; }
    // Draws the graphic stretched onto Rect of ACanvas.
    virtual void Draw(TCanvas& ACanvas, const TRect& Rect) = 0;
    // Bad data raises EInvalidGraphic (or the stream's EReadError) and leaves the graphic empty.
    virtual void LoadFromStream(TStream& Stream) = 0;
    virtual void SaveToStream(TStream& Stream) = 0;
    void LoadFromFile(const String& FileName);
    void SaveToFile(const String& FileName);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    // The graphic's clipboard form: Format and a global block (Data) that the caller places on
    // the clipboard, and a palette or nil. By default the graphic drawn into a 32-bit bitmap, as
    // that bitmap gives it.
    virtual void SaveToClipboardFormat(uint16_t& Format, HGLOBAL& Data, HPALETTE& Palette);
    // Loads Data of Format; by default EInvalidGraphic "Unsupported clipboard format".
    virtual void LoadFromClipboardFormat(uint16_t Format, HGLOBAL Data, HPALETTE Palette);
    // Writes the graphic for a form stream: SaveToStream unless a class does more first.
    virtual void WriteData(TStream& Stream);

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    void Changed();
    // Calls OnProgress when it is set.
    void Progress(TObject* Sender, TProgressStage Stage, uint8_t PercentDone, bool RedrawNow,
                  const TRect& R, const String& Msg);

private:
    bool FTransparent = false;
};

// Makes a new, empty graphic of one class.
using TGraphicClass = std::unique_ptr<TGraphic> (*)();
