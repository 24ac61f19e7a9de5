// Rendering of the vector objects into an image: straight into a 24-bit image held in a
// class-library bitmap, otherwise onto a 24-bit copy of which only the pixels the drawing changed
// go back into the image's own pixel format.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLRowToRGB.h"
#include "platform/gfx/Bitmap.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

using enum TVLPixelFormat;

TVLRGB* CopyRow(TBitmap& Copy, int32_t Y) {
    return static_cast<TVLRGB*>(Copy.ScanLine(Y));
}

// The image's rows as 24-bit pixels, read by the rules of the conversion to vl24RGB.
void FillCopy(TVLBitmap& Image, TBitmap& Copy) {
    const TVLRowToRGB reader(Image);
    for (int32_t y = 0; y < Image.GetHeight(); ++y)
        if (const uint8_t* row = Image.GetScanline(y)) reader.Read(row, CopyRow(Copy, y));
}

// The smallest rectangle (right and bottom exclusive) holding every pixel whose drawn colour
// differs from the image's own read again by the same rules; empty when the drawing changed
// nothing. Comparing finds every pixel drawn, whatever reached it (pen widths, shadows, glyph
// overhangs, drawing events, user objects).
TRect ChangedArea(TVLBitmap& Image, TBitmap& Copy) {
    const int32_t width = Image.GetWidth();
    const TVLRowToRGB reader(Image);
    std::vector<TVLRGB> before(static_cast<size_t>(width));
    TRect area{width, Image.GetHeight(), 0, 0};
    for (int32_t y = 0; y < Image.GetHeight(); ++y) {
        const uint8_t* row = Image.GetScanline(y);
        if (row == nullptr) continue;
        reader.Read(row, before.data());
        const TVLRGB* after = CopyRow(Copy, y);
        int32_t first = 0, last = width - 1;
        while (first < width && before[first] == after[first])
            ++first;
        if (first == width) continue;
        while (before[last] == after[last])
            --last;
        area = TRect{std::min(area.Left, first), std::min(area.Top, y),
                     std::max(area.Right, last + 1), y + 1};
    }
    return area;
}

// The nearest entry of the image's own palette, so that drawing never requantises the palette.
class TPaletteMatch {
public:
    explicit TPaletteMatch(TVLBitmap& Image)
        : FEntries(Image.GetPalette()),
          FCount(Image.GetPalette() != nullptr ? std::clamp(Image.GetPaletteLength(), 0, 256) : 0) {
    }

    uint8_t Nearest(const TVLRGB& Color) {
        const uint32_t key = Color.b | Color.g << 8 | Color.r << 16;
        if (auto found = FCache.find(key); found != FCache.end()) return found->second;
        uint8_t best = 0;
        int32_t bestDistance = INT32_MAX;
        for (int32_t i = 0; i < FCount && bestDistance > 0; ++i) {
            const int32_t db = FEntries[i].b - Color.b, dg = FEntries[i].g - Color.g,
                          dr = FEntries[i].r - Color.r;
            const int32_t distance = db * db + dg * dg + dr * dr;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = static_cast<uint8_t>(i);
            }
        }
        FCache.emplace(key, best);
        return best;
    }

private:
    const TVLRGB* FEntries;
    int32_t FCount;
    std::unordered_map<uint32_t, uint8_t> FCache;
};

// The drawn area in the image's pixel format, converted by the library's conversion; nil for the
// formats that take their pixels one by one (vl1g, vl8p).
std::unique_ptr<TVLBitmap> ConvertedArea(TBitmap& Copy, const TRect& Area, TVLPixelFormat Format) {
    if (Format == vl1g || Format == vl8p) return nullptr;
    const int32_t w = Area.Right - Area.Left, h = Area.Bottom - Area.Top;
    auto area = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    if (area->IsEmpty()) throw EOutOfMemory(u"Out of memory");
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = area->GetScanline(y);
        if (row == nullptr) throw EOutOfMemory(u"Out of memory");
        std::memcpy(row, CopyRow(Copy, Area.Top + y) + Area.Left, 3 * static_cast<size_t>(w));
    }
    if (Format == vl24RGB) return area;
    auto converted = std::make_unique<TVLBitmap>(w, h, Format);
    if (converted->IsEmpty()) throw EOutOfMemory(u"Out of memory");
    converted->ConvertFrom(*area);
    return converted;
}

// Writes the changed pixels of Area back into the image: set or cleared bits by luminance for
// vl1g, the nearest palette entry for vl8p, the converted pixel for the other formats (whose
// fourth byte vl32RGB keeps). Pixels the drawing left alone keep their exact values.
void WriteBack(TVLBitmap& Image, TBitmap& Copy, const TRect& Area) {
    const TVLPixelFormat format = Image.GetPixelFormat();
    std::unique_ptr<TVLBitmap> converted = ConvertedArea(Copy, Area, format);
    const size_t pixelBytes = static_cast<size_t>(std::max(Image.GetBitCount() / 8, 1));
    const size_t keptBytes = format == vl32RGB ? 3 : pixelBytes;
    TPaletteMatch palette(Image);
    const TVLRowToRGB reader(Image);
    std::vector<TVLRGB> before(static_cast<size_t>(Image.GetWidth()));
    for (int32_t y = Area.Top; y < Area.Bottom; ++y) {
        const uint8_t* source = converted ? converted->GetScanline(y - Area.Top) : nullptr;
        uint8_t* row = Image.GetScanline(y);
        if (row == nullptr || (converted && source == nullptr)) continue;
        reader.Read(row, before.data());
        const TVLRGB* after = CopyRow(Copy, y);
        for (int32_t x = Area.Left; x < Area.Right; ++x) {
            const TVLRGB& c = after[x];
            if (before[x] == c) continue;
            if (format == vl1g) {
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
                if (c.r * 299 + c.g * 587 + c.b * 114 >= 128000)
                    row[x >> 3] |= bit;
                else
                    row[x >> 3] &= static_cast<uint8_t>(~bit);
            } else if (format == vl8p) {
                row[x] = palette.Nearest(c);
            } else {
                std::memcpy(row + x * pixelBytes, source + (x - Area.Left) * pixelBytes, keptBytes);
            }
        }
    }
    Image.UnmapAllScanlines();
}

} // namespace

void TVistrelVect::RenderObjectsToBitmap(TVLBitmap* Bitmap, bool Antialias, int32_t hobj) {
    if (Bitmap == nullptr || Bitmap->IsEmpty()) return;
    const int32_t which = hobj == VLV_ALL ? -1 : hobj == VLV_LAST ? ObjectsCount() - 1 : hobj;
    const bool savedAntialias = FAntialiasDraw;
    const bool savedFast = FFastDrawing;
    if (Antialias) SetAntialiasDraw(true);
    FFastDrawing = false;
    auto restore = [&] {
        FFastDrawing = savedFast;
        if (FAntialiasDraw != savedAntialias) SetAntialiasDraw(savedAntialias);
    };
    try {
        if (Bitmap->GetLocation() == TVLLocation::vlTBitmap &&
            Bitmap->GetPixelFormat() == vl24RGB) {
            // The objects drawn on its class-library bitmap's canvas change the picture, not
            // replace it.
            const uint64_t id = Bitmap->GetPictureId();
            const int32_t turns = Bitmap->GetQuarterTurns();
            DrawObjectsToBitmap(Bitmap, true, which, Antialias, Bitmap->GetVclBitmap());
            Bitmap->KeepPictureId(id, turns);
        } else {
            RenderThroughCopy(*Bitmap, Antialias, which);
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void TVistrelVect::RenderThroughCopy(TVLBitmap& Image, bool Antialias, int32_t hobj) {
    TBitmap copy;
    copy.SetPixelFormat(pf24bit);
    copy.SetSize(Image.GetWidth(), Image.GetHeight());
    if (copy.Width() != Image.GetWidth() || copy.Height() != Image.GetHeight())
        throw EOutOfMemory(u"Out of memory");
    FillCopy(Image, copy);
    TVLBitmap target;
    target.EncapsulateTBitmap(&copy, false);
    DrawObjectsToBitmap(&target, true, hobj, Antialias, &copy);
    const TRect area = ChangedArea(Image, copy);
    if (area.Right > area.Left) WriteBack(Image, copy, area);
}

void TVistrelVect::RenderObjectsToImage(bool Antialias) {
    RenderObjectsToBitmap(GetVLBitmap(), Antialias, VLV_ALL);
    Update();
    ImageChange();
}
