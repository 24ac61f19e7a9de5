// The class library's picture: holds one graphic of any registered class, and picks the class
// of a file by its extension and of clipboard data by its format.
#pragma once

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Graphic.h"

#include <memory>
#include <vector>

class TPicture : public TPersistent {
public:
    TPicture();
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // Nil while the picture is empty. Owned by the picture.
    TGraphic* Graphic() const { return FGraphic.get(); }
    // Takes Value over (nil empties the picture) and fires OnChange.
    void SetGraphic(std::unique_ptr<TGraphic> Value);
    // The picture's graphic as a bitmap: an empty bitmap replaces any other graphic first.
    // Marking it modified (TBitmap::SetModified) fires the picture's OnChange.
    TBitmap* Bitmap();
    int32_t Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int32_t Height() const { return FGraphic ? FGraphic->Height() : 0; }

    // A graphic of the class registered for the file's extension (case-insensitive) loads the
    // file; an unknown extension raises EInvalidGraphic "Unknown picture file extension (.ext)".
    void LoadFromFile(const String& FileName);
    // Nothing for an empty picture.
    void SaveToFile(const String& FileName);

    // Registers (or replaces) the class of an extension given without its dot. The built-in
    // classes: "bmp" the bitmap, "png" the PNG image.
    static void RegisterFileFormat(const String& Extension, const String& Description,
                                   TGraphicClass GraphicClass);
    static void UnregisterGraphicClass(TGraphicClass GraphicClass);
    // The class of an extension (with or without its dot); nil when none is registered.
    static TGraphicClass FileFormat(const String& Extension);

    // Registers (or replaces) the class that reads a clipboard format. Built in: CF_BITMAP, the
    // bitmap. UnregisterGraphicClass removes a class's formats too.
    static void RegisterClipboardFormat(uint16_t Format, TGraphicClass GraphicClass);
    static bool SupportsClipboardFormat(uint16_t Format);
    // The registered formats, the latest registered first and CF_BITMAP last: the order in which
    // a paste looks for them.
    static std::vector<uint16_t> ClipboardFormats();
    // A graphic of the format's class loads Data; EInvalidGraphic "Unsupported clipboard format"
    // for a format without a class.
    void LoadFromClipboardFormat(uint16_t Format, HGLOBAL Data, HPALETTE Palette);
    // The graphic's clipboard form (TGraphic::SaveToClipboardFormat); nothing for an empty
    // picture (Format 0, Data nil).
    void SaveToClipboardFormat(uint16_t& Format, HGLOBAL& Data, HPALETTE& Palette);

    TNotifyEvent OnChange;

private:
    void Changed();

    std::unique_ptr<TGraphic> FGraphic;
};
