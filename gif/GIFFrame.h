// One frame of a GIF file: its extensions, image descriptor, local colour table and pixel
// indices; loading and saving, geometry, palette, rendering to a bitmap with a transparency
// mask, and drawing.
#pragma once

#include "gif/GIFBlocks.h"
#include "gif/GIFExtensions.h"
#include "platform/gfx/Bitmap.h"

#include <memory>

class TCanvas;

#pragma pack(push, 1)
struct TImageDescriptor {
    uint8_t Separator = 0x2C;
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PackedFields = 0;
};
#pragma pack(pop)
static_assert(sizeof(TImageDescriptor) == 10);

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* GIFImage);
    ~TGIFSubImage() override;
    TGIFSubImage(const TGIFSubImage&) = delete;
    TGIFSubImage& operator=(const TGIFSubImage&) = delete;

    void Clear();
    bool GetEmpty() const;
    // Allocates zeroed pixels for the descriptor's size; raises GIFException when it cannot.
    void NewImage();
    void FreeImage();
    // Raises "Image is empty" for a frame of size 0.
    void NeedImage();
    uint8_t GetPixel(int32_t X, int32_t Y);
    uint8_t* GetScanline(int32_t Y);
    uint8_t* Data() { return FData.get(); }
    int64_t DataSize() const { return FDataSize; }

    TGIFColorMap& GetActiveColorMap();
    TGIFLocalColorMap& ColorMap() { return FColorMap; }
    bool GetInterlaced() const { return (FImageDescriptor.PackedFields & 0x40) != 0; }
    void SetInterlaced(bool Value);
    TGIFVersion GetVersion() const override;
    int32_t GetColorResolution() const { return GetBitsPerPixel() - 1; }
    int32_t GetBitsPerPixel() const { return FColorMap.GetBitsPerPixel(); }
    void Prepare();
    const TImageDescriptor& Descriptor() const { return FImageDescriptor; }

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    // False when the stream ends in the data before the frame's pixels do (a file cut short):
    // the pixels it did not reach are the fill.
    bool Decompress(TStream& Stream);
    void Compress(TStream& Stream);

    // Index 1 left, 2 top, 3 width, 4 height.
    uint16_t GetBounds(int32_t Index) const;
    void SetBounds(int32_t Index, uint16_t Value);
    void DoSetBounds(uint16_t Left, uint16_t Top, uint16_t Width, uint16_t Height);
    TRect GetBoundsRect() const;
    // Width R.Right - R.Left + 1 and height R.Bottom - R.Top + 1.
    void SetBoundsRect(const TRect& R);
    TRect GetClientRect() const;
    TRect ScaleRect(const TRect& R) const;
    int32_t Left() const { return FImageDescriptor.Left; }
    int32_t Top() const { return FImageDescriptor.Top; }
    int32_t Width() const { return FImageDescriptor.Width; }
    int32_t Height() const { return FImageDescriptor.Height; }

    TGIFExtensionList& Extensions() { return *FExtensions; }
    bool Transparent() const { return FTransparent; }
    void SetTransparentFlag(bool Value) { FTransparent = Value; }
    TGIFGraphicControlExtension* GraphicControlExtension() const { return FGCE; }
    void SetGraphicControlExtension(TGIFGraphicControlExtension* Value) { FGCE = Value; }

    // The frame's palette: the bitmap's, the cached one, the web palette when rendering dithered,
    // the local table's, else the image's. The frame or the image keeps the answer.
    HPALETTE GetPalette();
    void SetPalette(HPALETTE Value);

    // The rendered frame: an 8-bit bitmap (nil for an empty frame), made on first use.
    TBitmap* GetBitmap();
    bool GetHasBitmap() const { return FBitmap != nullptr; }
    void SetHasBitmap(bool Value);
    void FreeBitmap();
    void FreeMask();
    // The one-bit mask (1 = transparent, rows from the top, 16-bit aligned); builds it first.
    bool HasMask();
    HBITMAP Mask() const { return FMask; }
    void Draw(TCanvas& ACanvas, const TRect& Rect, bool DoTransparent, bool DoTile);
    void StretchDraw(TCanvas& ACanvas, const TRect& Rect, bool DoTransparent, bool DoTile);

    // Optimisation (GIFOptimizer.cpp).
    // Shrinks a transparent frame to the rectangle around its opaque pixels; a frame without any
    // is cleared.
    void Crop();
    // Turns this frame's pixels that show the same colour as Previous underneath transparent.
    void Merge(TGIFSubImage* Previous);

    // Import from graphics (GIFImport.cpp).
    // Another frame is copied (an empty one gives an empty frame); a bitmap becomes the frame's
    // pixels and local table, reduced first when it has more than 8 bits per pixel; an icon or a
    // metafile is drawn into a bitmap first, keeping its transparency; a picture gives its
    // graphic, any other graphic is drawn; nil clears. Anything else raises EConvertError.
    void Assign(TPersistent* Source);
    // Frees the cached bitmap; a bitmap given becomes the frame's content (Assign).
    void SetBitmap(TBitmap* Value);
    // A bitmap receives the rendered frame (GetBitmap); anything else raises EConvertError.
    void AssignTo(TPersistent* Dest);

private:
    // The pixel buffer of width x height bytes, its contents left as they come.
    void AllocateImage();
    void AssignFrame(const TGIFSubImage& Source);
    void AssignGraphic(TGraphic& Source);
    void ImportBitmap(TBitmap& Source);
    void ImportRows(TBitmap& Bitmap);
    void ImportTrueColorRows(TBitmap& Bitmap);
    void ConvertProgress(TProgressStage Stage, int32_t Percent);
    // Pixels whose mask colour is not black take a new transparent index.
    void ApplyMask(TBitmap& Mask);

    std::unique_ptr<TBitmap> DoGetBitmap();
    std::unique_ptr<TBitmap> DoGetDitherBitmap();
    void MakeMask(std::vector<uint8_t> Bits, bool AnySet);
    void RenderProgress(int32_t Row);
    // Our masked copy: frame pixels stretched (nearest) onto Dest, leaving the destination
    // where the mask marks them transparent.
    void MaskedStretchCopy(TCanvas& ACanvas, const TRect& Dest);

    std::unique_ptr<TBitmap> FBitmap;
    HBITMAP FMask = nullptr;
    // The mask's rows as given to it: (width + 15) div 16 x 2 bytes each, top row first.
    std::vector<uint8_t> FMaskBits;
    bool FNeedMask = true;
    HPALETTE FLocalPalette = nullptr;
    std::unique_ptr<uint8_t[]> FData;
    int64_t FDataSize = 0;
    TGIFLocalColorMap FColorMap;
    TImageDescriptor FImageDescriptor;
    std::unique_ptr<TGIFExtensionList> FExtensions;
    bool FTransparent = false;
    TGIFGraphicControlExtension* FGCE = nullptr;
};
