// Logical palettes as registered drawing objects.
#include "platform/gfx/Palette.h"

#include "platform/gfx/GdiInternal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

// The registered palette object; Entries holds 1 to 256 colours for palettes made by CreatePalette
// or CopyPalette, and 20 for the stock default.
class TGdiPalette : public TGdiObject {
public:
    std::vector<PALETTEENTRY> Entries;
};

// Only version 0x300 with 1 to 256 entries is accepted; otherwise null is returned and nothing is
// registered. The entries are copied, so the caller's LOGPALETTE need not outlive the call.
HPALETTE CreatePalette(const LOGPALETTE* Palette) {
    if (Palette == nullptr || Palette->palVersion != 0x300 || Palette->palNumEntries == 0 ||
        Palette->palNumEntries > 256)
        return nullptr;
    auto palette = std::make_unique<TGdiPalette>();
    palette->Entries.assign(Palette->palPalEntry, Palette->palPalEntry + Palette->palNumEntries);
    return platform::detail::Register(std::move(palette));
}

// A null Entries asks only for the palette's size. Otherwise at most Count entries from Start are
// copied, cut at the end: with 20 entries, Start 15 and Count 10 copies and returns 5. A Start
// past the end or an unknown handle returns 0.
uint32_t GetPaletteEntries(HPALETTE Palette, uint32_t Start, uint32_t Count,
                           PALETTEENTRY* Entries) {
    auto* palette = platform::detail::Lookup<TGdiPalette>(Palette);
    if (palette == nullptr) return 0;
    const auto size = static_cast<uint32_t>(palette->Entries.size());
    if (Entries == nullptr) return size;
    if (Start >= size) return 0;
    const uint32_t n = std::min(Count, size - Start);
    std::copy_n(palette->Entries.begin() + Start, n, Entries);
    return n;
}

namespace {

// The 20 static colours: the first ten at 0..9, the last ten at 246..255 of a system palette.
constexpr PALETTEENTRY StaticColors[20] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
    {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}};

// Squared distance in RGB; the differences may be negative, and the sum is at most 3 × 255² =
// 195075.
int64_t Distance(const PALETTEENTRY& Entry, uint8_t R, uint8_t G, uint8_t B) {
    const int64_t dr = Entry.peRed - R;
    const int64_t dg = Entry.peGreen - G;
    const int64_t db = Entry.peBlue - B;
    return dr * dr + dg * dg + db * db;
}

// A COLORREF keeps red in its low byte, then green, then blue. The strict comparison keeps the
// lowest index on ties; an empty list gives 0. For pure blue (0x00FF0000) among the static colours
// this picks index 16.
uint32_t NearestEntry(const std::vector<PALETTEENTRY>& Entries, COLORREF Color) {
    const auto r = static_cast<uint8_t>(Color);
    const auto g = static_cast<uint8_t>(Color >> 8);
    const auto b = static_cast<uint8_t>(Color >> 16);
    uint32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < Entries.size(); ++i) {
        const int64_t d = Distance(Entries[i], r, g, b);
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<uint32_t>(i);
        }
    }
    return best;
}

// The selected palette counts only while its handle still looks up; otherwise the stock default
// stands in, so callers always get a palette.
TGdiPalette* PaletteOf(TDeviceContext& Dc) {
    if (Dc.Palette != nullptr && platform::detail::Lookup<TGdiPalette>(Dc.Palette) != nullptr)
        return Dc.Palette;
    return static_cast<TGdiPalette*>(platform::detail::StockDefaultPalette());
}

} // namespace

// Made and registered once on first use, marked Stock, with the 20 static colours in order.
TGdiObject* platform::detail::StockDefaultPalette() {
    static TGdiPalette* stock = [] {
        auto palette = std::make_unique<TGdiPalette>();
        palette->Stock = true;
        palette->Entries.assign(std::begin(StaticColors), std::end(StaticColors));
        return Register(std::move(palette));
    }();
    return stock;
}

// An unknown handle or an empty palette gives CLR_INVALID instead of an index.
uint32_t GetNearestPaletteIndex(HPALETTE Palette, COLORREF Color) {
    const auto* palette = platform::detail::Lookup<TGdiPalette>(Palette);
    if (palette == nullptr || palette->Entries.empty()) return CLR_INVALID;
    return NearestEntry(palette->Entries, Color);
}

// The copy is a new registered palette with the same entries; its Stock flag stays false.
HPALETTE CopyPalette(HPALETTE Palette) {
    const auto* palette = platform::detail::Lookup<TGdiPalette>(Palette);
    if (palette == nullptr) return nullptr;
    auto copy = std::make_unique<TGdiPalette>();
    copy->Entries = palette->Entries;
    return platform::detail::Register(std::move(copy));
}

// Layout: static colours at 0..9 and 246..255, a 6×6×6 cube at 10..225 in steps of 51 (i = 7 gives
// red 0, green 51, blue 51), and 20 greys of 12..240 at 226..245.
HPALETTE CreateHalftonePalette(HDC) {
    LOGPALETTE log;
    log.palNumEntries = 256;
    for (int i = 0; i < 10; ++i) {
        log.palPalEntry[i] = StaticColors[i];
        log.palPalEntry[246 + i] = StaticColors[10 + i];
    }
    for (int i = 0; i < 216; ++i)
        log.palPalEntry[10 + i] = {static_cast<uint8_t>(i / 36 * 51),
                                   static_cast<uint8_t>(i / 6 % 6 * 51),
                                   static_cast<uint8_t>(i % 6 * 51), 0};
    for (int i = 0; i < 20; ++i) {
        const auto grey = static_cast<uint8_t>(12 * (i + 1));
        log.palPalEntry[226 + i] = {grey, grey, grey, 0};
    }
    return CreatePalette(&log);
}

// Returns the palette in effect before, which is the stock one when none was selected. Null clears
// the selection; an unknown palette returns null and leaves the selection as it was.
HPALETTE SelectPalette(HDC Dc, HPALETTE Palette, bool) {
    auto* dc = platform::detail::Lookup<TDeviceContext>(Dc);
    if (dc == nullptr) return nullptr;
    TGdiPalette* previous = PaletteOf(*dc);
    if (Palette == nullptr) {
        dc->Palette = nullptr;
        return previous;
    }
    auto* palette = platform::detail::Lookup<TGdiPalette>(Palette);
    if (palette == nullptr) return nullptr;
    dc->Palette = palette;
    return previous;
}

uint32_t RealizePalette(HDC) {
    return 0;
}

bool GdiFlush() {
    return true;
}

// A table of 2^Bits quads. An indexed surface of the same depth lends its own colours, padded with
// zeros or cut to size. Otherwise the context's palette, or the stock one, is swapped into
// blue-green-red order; at 8 bits the stock palette fills 20 entries and leaves the rest black.
std::vector<TRGBQuad> platform::detail::DIBColorTable(const TSurface& Surface, TDeviceContext* Dc,
                                                      int32_t Bits) {
    const size_t size = size_t{1} << Bits;
    if (LayoutIndexed(Surface.Layout) && LayoutBits(Surface.Layout) == Bits &&
        Surface.Colors != nullptr) {
        std::vector<TRGBQuad> table(Surface.Colors, Surface.Colors + Surface.ColorCount);
        table.resize(size);
        return table;
    }
    std::vector<TRGBQuad> table(size);
    const TGdiPalette* palette =
        Dc != nullptr ? PaletteOf(*Dc) : static_cast<TGdiPalette*>(StockDefaultPalette());
    for (size_t i = 0; i < size && i < palette->Entries.size(); ++i) {
        const PALETTEENTRY& e = palette->Entries[i];
        table[i] = {e.peBlue, e.peGreen, e.peRed, 0};
    }
    return table;
}

// The quads are turned back into palette entries, so the search matches GetNearestPaletteIndex; an
// empty table gives 0.
uint32_t platform::detail::NearestTableIndex(const std::vector<TRGBQuad>& Table, COLORREF Color) {
    std::vector<PALETTEENTRY> entries(Table.size());
    for (size_t i = 0; i < Table.size(); ++i)
        entries[i] = {Table[i].rgbRed, Table[i].rgbGreen, Table[i].rgbBlue, 0};
    return NearestEntry(entries, Color);
}
