/*
 * Gathers, in one pass over a picture's rows read as 24-bit pixels, its distinct colour count up
 * to a limit, whether it is grey or black and white, and every sample value; SamplesFit then tests
 * those values against a bit depth.
 */
#include "imaging/core/VLColorCensus.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLQuantizer.h"
#include "imaging/core/VLRowToRGB.h"

#include <vector>

bool TVLColorCensus::SamplesFit(int32_t Bits) const {
    if (Bits >= 8) return true;
    if (Bits < 1) return false;
    const int32_t top = (1 << Bits) - 1;
    for (int32_t v = 0; v < 256; ++v) {
        if (!Samples[v]) continue;
        // k is v x top / 255 rounded, and the next line widens it back; for Bits 1, v 128 gives k
        // 1, which widens to 255, so it fails.
        const int32_t k = (v * top * 2 + 255) / 510;
        if ((k * 255 * 2 + top) / (2 * top) != v) return false;
    }
    return true;
}

TVLColorCensus TakeColorCensus(TVLBitmap& Picture, int32_t Limit, TVLBitmap* Alpha) {
    TVLColorCensus census;
    const int32_t w = Picture.GetWidth(), h = Picture.GetHeight();
    // An empty picture keeps the defaults: no colours, grey and black and white.
    if (w <= 0 || h <= 0) return census;
    const TVLRowToRGB reader(Picture);
    std::vector<TVLRGB> row(static_cast<size_t>(w));
    TVLExactColors colors(Limit);
    bool more = false;
    for (int32_t y = 0; y < h; ++y) {
        reader.Read(Picture.GetScanline(y), row.data());
        for (const TVLRGB& c : row) {
            census.Samples.set(c.r).set(c.g).set(c.b);
            census.Grey = census.Grey && c.r == c.g && c.g == c.b;
            census.BlackAndWhite =
                census.BlackAndWhite && (c == TVLRGB{0, 0, 0} || c == TVLRGB{255, 255, 255});
            // Once Add returns false, later pixels are no longer added, and the count reports
            // Limit + 1.
            if (!more && !colors.Add(c)) more = true;
        }
    }
    census.Colors = more ? Limit + 1 : colors.Count();
    // An alpha of another size or format adds nothing.
    if (Alpha != nullptr && Alpha->GetWidth() == w && Alpha->GetHeight() == h &&
        Alpha->GetPixelFormat() == TVLPixelFormat::vl8g)
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* a = Alpha->GetScanline(y);
            for (int32_t x = 0; x < w; ++x)
                census.Samples.set(a[x]);
        }
    return census;
}
