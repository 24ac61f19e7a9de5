// Icon handles, the class library's icon graphic, and the reading of a bitmap's rows as a
// device-independent bitmap. An icon is our own registered object holding a colour DIB section
// (32 bits, alpha in the fourth byte) and a 1-bit mask (1 = transparent); a handle that is not a
// live icon makes the calls fail.
#pragma once

#include "platform/gfx/Gdi.h"
#include "platform/gfx/Graphic.h"

class TGdiIcon;
using HICON = TGdiIcon*;

struct ICONINFO {
    bool fIcon = true;
    uint32_t xHotspot = 0;
    uint32_t yHotspot = 0;
    HBITMAP hbmMask = nullptr;
    HBITMAP hbmColor = nullptr;
};

// An icon of copies of the info's bitmaps: the colour bitmap's pixels (with their fourth byte)
// and the mask's bits, both of the colour bitmap's size. Without a colour bitmap the mask holds
// both halves, AND over XOR, as a monochrome icon does. nil when a bitmap is missing or invalid
// or the sizes do not fit.
HICON CreateIconIndirect(const ICONINFO* Info);
// Fills Info with new bitmaps the caller deletes: a 32-bit DIB section of the colour pixels and
// a 1-bit mask. False for a handle that is not a live icon.
bool GetIconInfo(HICON Icon, ICONINFO* Info);
bool DestroyIcon(HICON Icon);

// Copies rows Start to Start + Lines - 1 (counted from the bottom, as a bottom-up DIB stores
// them) of Bitmap into Bits in the layout Info asks for: 1, 4, 8, 16 (5-5-5), 24 or 32 bits,
// BI_RGB, bottom-up for a positive height and top-down for a negative one; the header's image
// size is filled in. A 1-bit layout gets the table black, white after the header; a 1-bit bitmap
// keeps its bits, other pixels are set when they are light. 4 and 8 bits get the bitmap's own
// table when it is indexed at that depth (and keep its indices), else the palette selected into
// Dc (DEFAULT_PALETTE when none or nil), other colours taking the nearest entry. 32 bits keep the
// fourth byte of 32-bit pixels. With nil Bits only the header and table are filled. Returns the
// rows copied, 0 on failure; Dc may be nil or any live context.
int32_t GetDIBits(HDC Dc, HBITMAP Bitmap, uint32_t Start, uint32_t Lines, void* Bits,
                  BITMAPINFO* Info, uint32_t Usage);

// The class library's icon: one icon handle that the graphic owns.
class TIcon : public TGraphic {
public:
    TIcon() = default;
    ~TIcon() override;
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    int32_t Width() const override { return FWidth; }
    int32_t Height() const override { return FHeight; }
    // Nil while the icon is empty.
    HICON Handle() const { return FHandle; }
    // Takes Value over (nil empties the icon); the previous icon is destroyed.
    void SetHandle(HICON Value);
    // The icon stretched (nearest pixel) onto Rect: masked pixels leave the canvas as it is, and
    // an icon with alpha in its fourth bytes is blended by it.
    void Draw(TCanvas& ACanvas, const TRect& Rect) override;
    // The first image of an icon file (.ico) stored as a device-independent bitmap of 1, 4, 8, 24
    // or 32 bits with its mask; a PNG-coded image or anything else raises EInvalidGraphic and
    // leaves the icon empty. Every size is checked against the stream's bytes.
    void LoadFromStream(TStream& Stream) override;
    // An icon file of one 32-bit image with its mask; EInvalidGraphic for an empty icon.
    void SaveToStream(TStream& Stream) override;

private:
    HICON FHandle = nullptr;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
};
