// Logical palettes of the drawing interface: a table of colours kept as a drawing object.
#pragma once

#include "platform/gfx/Gdi.h"

class TGdiPalette;
using HPALETTE = TGdiPalette*;

// Entry flags; PC_NOCOLLAPSE keeps an entry out of the matching against the system palette.
constexpr uint8_t PC_RESERVED = 0x01;
constexpr uint8_t PC_EXPLICIT = 0x02;
constexpr uint8_t PC_NOCOLLAPSE = 0x04;

struct PALETTEENTRY {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    friend bool operator==(const PALETTEENTRY&, const PALETTEENTRY&) = default;
};

// A palette description: palNumEntries of the entries are used (at most 256).
struct LOGPALETTE {
    uint16_t palVersion = 0x300;
    uint16_t palNumEntries = 0;
    PALETTEENTRY palPalEntry[256];
};

// A palette with the described entries (freed with DeleteObject); nil for a version other than
// 0x300 or an entry count of 0 or above 256.
HPALETTE CreatePalette(const LOGPALETTE* Palette);
// Copies entries Start .. Start + Count - 1 (clipped to the palette) and returns how many; with
// a nil Entries returns the palette's entry count. 0 for an invalid handle.
uint32_t GetPaletteEntries(HPALETTE Palette, uint32_t Start, uint32_t Count, PALETTEENTRY* Entries);
// The entry nearest Color by squared RGB distance, the first among equals; CLR_INVALID for an
// invalid handle.
uint32_t GetNearestPaletteIndex(HPALETTE Palette, COLORREF Color);
// A new palette with the entries of Palette; nil for an invalid handle.
HPALETTE CopyPalette(HPALETTE Palette);
// Our halftone palette, the same on every device: the 20 static colours of the stock
// DEFAULT_PALETTE at 0..9 and 246..255, the 6 x 6 x 6 cube of multiples of 51 (red slowest) at
// 10..225 and 20 greys (12, 24, .., 240) at 226..245.
HPALETTE CreateHalftonePalette(HDC Dc);
// The palette a device context uses for indexed DIBs; nil selects DEFAULT_PALETTE. Returns the
// previous one (DEFAULT_PALETTE at first), nil for an invalid context or palette.
HPALETTE SelectPalette(HDC Dc, HPALETTE Palette, bool ForceBackground);
// Our surfaces are true colour: realising maps nothing and answers 0 entries.
uint32_t RealizePalette(HDC Dc);
// Drawing is done when a call returns: nothing is pending.
bool GdiFlush();
