// Colour reduction: lookups, the spreading of each dithering engine, octree palettes and
// ReduceColors on generated pictures.
#include "gif/GIFColorReduction.h"
#include "gif/GIFBlocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <type_traits>

namespace {

// A 24- or 32-bit bitmap with colour Pixel(x, y) (and alpha 200 + x % 50 for 32 bits).
std::unique_ptr<TBitmap> MakeBitmap(int32_t Width, int32_t Height, TPixelFormat Format,
                                    const std::function<TRGBQuad(int32_t, int32_t)>& Pixel) {
    // Any format other than pf32bit is filled at 3 bytes per pixel, so callers pass only pf24bit
    // or pf32bit.
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(Format);
    bitmap->SetSize(Width, Height);
    const int32_t bytes = Format == pf32bit ? 4 : 3;
    for (int32_t y = 0; y < Height; ++y) {
        // Each row is reached through ScanLine, so any padding at the end of a row is left
        // untouched; the bytes go blue, green, red in memory order.
        auto* row = static_cast<uint8_t*>(bitmap->ScanLine(y));
        for (int32_t x = 0; x < Width; ++x) {
            const TRGBQuad c = Pixel(x, y);
            row[bytes * x] = c.rgbBlue;
            row[bytes * x + 1] = c.rgbGreen;
            row[bytes * x + 2] = c.rgbRed;
            // Alpha runs from 200 to 249 along a row; for example, x = 37 and x = 87 both get 237.
            if (bytes == 4) row[4 * x + 3] = static_cast<uint8_t>(200 + x % 50);
        }
    }
    return bitmap;
}

// Reads an 8-bit bitmap: the byte at X is a palette index, which ColorTable turns into a colour.
// This does not hold for any other pixel format.
TRGBQuad ColorAt(TBitmap& Bitmap, int32_t X, int32_t Y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap.ScanLine(Y));
    return Bitmap.ColorTable()[row[X]];
}

// Copies RowLength bytes per row from top to bottom, so two calls on an unchanged bitmap give
// equal vectors.
std::vector<uint8_t> RawBytes(TBitmap& Bitmap) {
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        const auto* row = static_cast<const uint8_t*>(Bitmap.ScanLine(y));
        bytes.insert(bytes.end(), row, row + Bitmap.RowLength());
    }
    return bytes;
}

// Answers black for the first pixel (its whole value becomes the error) and each later colour
// unchanged (no error), recording the red value each pixel arrives with.
class TProbeLookup : public TColorLookup {
public:
    TProbeLookup() : TColorLookup(256) {}
    uint16_t NearestColor(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                          uint8_t& B) override {
        Seen.push_back(Red);
        // With a red of 200, the black answer turns the whole 200 into error, and exact answers
        // after that add no error of their own.
        if (Seen.size() == 1) {
            R = G = B = 0;
        } else {
            R = Red;
            G = Green;
            B = Blue;
        }
        // Index 0 is returned every time; the tests read only Seen and the colour outputs.
        return 0;
    }
    std::vector<int32_t> Seen;
};

} // namespace

// Checks the Netscape cube, the monochrome threshold and the grey ramp against values worked out
// by hand.
TEST(GIFColorLookups, FixedTables) {
    uint8_t r, g, b;
    TNetscapeColorLookup netscape;
    // The Netscape index is 36 times the red level plus 6 times the green level plus the blue
    // level, with levels 51 apart. 255 is level 5, 128 rounds to level 3 (153) and 0 is level 0,
    // which gives 198.
    EXPECT_EQ(netscape.NearestColor(255, 128, 0, r, g, b), 36 * 5 + 6 * 3);
    EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(255, 153, 0));
    for (int c = 0; c < 256; ++c) {
        netscape.NearestColor(static_cast<uint8_t>(c), 0, 0, r, g, b);
        // Every pure red must land on a multiple of 51 at most half a step (25) away.
        EXPECT_LE(std::abs(r - c), 25) << c;
        EXPECT_EQ(r % 51, 0);
    }
    TMonochromeLookup mono;
    // 77 R + 150 G + 29 B: 127 grey is exactly 32512 (black); find a colour at 32513.
    EXPECT_EQ(mono.NearestColor(127, 127, 127, r, g, b), 0);
    // Brute force over all colours stops at the first whose weighted sum is one above the
    // threshold; EXPECT_TRUE(found) catches a search that finds none.
    bool found = false;
    for (int red = 0; red < 256 && !found; ++red)
        for (int green = 0; green < 256 && !found; ++green)
            for (int blue = 0; blue < 256 && !found; ++blue)
                if (77 * red + 150 * green + 29 * blue == 32513) {
                    EXPECT_EQ(mono.NearestColor(static_cast<uint8_t>(red),
                                                static_cast<uint8_t>(green),
                                                static_cast<uint8_t>(blue), r, g, b),
                              1);
                    // A sum just above 32512 must give white, index 1.
                    EXPECT_EQ(r, 255);
                    found = true;
                }
    EXPECT_TRUE(found);
    TGrayScaleLookup grey;
    // The grey index is the weighted sum shifted right by 8: white gives 255, and red 100 gives
    // 7700 >> 8 = 30.
    EXPECT_EQ(grey.NearestColor(255, 255, 255, r, g, b), 255);
    EXPECT_EQ(grey.NearestColor(100, 0, 0, r, g, b), (77 * 100) >> 8);
}

TEST(GIFColorLookups, PaletteLookupAnswersAsTheNearestIndex) {
    // Few distinct colours, so that ties between entries are common.
    LOGPALETTE log;
    // Each channel takes one of 0, 60, 120 or 180, so at most 64 distinct colours fill the 200
    // entries.
    log.palNumEntries = 200;
    // A fixed seed keeps the palette and the probe colours the same on every run.
    std::mt19937 rng(7);
    for (int32_t i = 0; i < 200; ++i)
        log.palPalEntry[i] = {static_cast<uint8_t>(rng() % 4 * 60),
                              static_cast<uint8_t>(rng() % 4 * 60),
                              static_cast<uint8_t>(rng() % 4 * 60), 0};
    HPALETTE palette = CreatePalette(&log);
    TSlowColorLookup lookup(palette);
    EXPECT_EQ(lookup.Colors(), 200);
    for (int32_t i = 0; i < 20000; ++i) {
        const auto red = static_cast<uint8_t>(rng()), green = static_cast<uint8_t>(rng()),
                   blue = static_cast<uint8_t>(rng());
        uint8_t r, g, b;
        // GDI's GetNearestPaletteIndex is the reference. Matching it where entries are duplicates
        // means the lookup must break ties the same way, not just pick any nearest entry.
        const uint32_t expected = GetNearestPaletteIndex(palette, RGB(red, green, blue));
        // ASSERT stops at the first mismatch, so one divergence does not produce 20000 failures.
        ASSERT_EQ(lookup.NearestColor(red, green, blue, r, g, b), expected);
        EXPECT_EQ(r, log.palPalEntry[expected].peRed);
    }
    DeleteObject(palette);
}

TEST(GIFDitherEngines, EachSpreadsWithItsWeights) {
    // One engine per case: a factory, the divisor of its weights, and the cells beside and below
    // the current pixel that receive a share.
    struct TCase {
        const char* Name;
        std::function<std::unique_ptr<TDitherEngine>(int32_t, TColorLookup*)> Make;
        int32_t Divisor;
        // (row, offset, weight)
        std::vector<TDitherWeight> Weights;
    };
    // make turns a type tag into a factory lambda, so each case names its engine type once;
    // std::type_identity carries the type without constructing anything.
    auto make = [](auto tag) {
        using T = typename decltype(tag)::type;
        return [](int32_t W, TColorLookup* L) -> std::unique_ptr<TDitherEngine> {
            return std::make_unique<T>(W, L);
        };
    };
    const TCase cases[] = {
        {"Floyd-Steinberg",
         make(std::type_identity<TFloydSteinbergDitherer>{}),
         16,
         {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}},
        {"Stucki",
         make(std::type_identity<TStuckiDitherer>{}),
         42,
         {{0, 1, 8},
          {0, 2, 4},
          {1, -2, 2},
          {1, -1, 4},
          {1, 0, 8},
          {1, 1, 4},
          {1, 2, 2},
          {2, -2, 1},
          {2, -1, 2},
          {2, 0, 4},
          {2, 1, 2},
          {2, 2, 1}}},
        {"Sierra",
         make(std::type_identity<TSierraDitherer>{}),
         32,
         {{0, 1, 5},
          {0, 2, 3},
          {1, -2, 2},
          {1, -1, 4},
          {1, 0, 5},
          {1, 1, 4},
          {1, 2, 2},
          {2, -1, 2},
          {2, 0, 3},
          {2, 1, 2}}},
        {"Jarvis-Judice-Ninke",
         make(std::type_identity<TJaJuNiDitherer>{}),
         48,
         {{0, 1, 7},
          {0, 2, 5},
          {1, -2, 3},
          {1, -1, 5},
          {1, 0, 7},
          {1, 1, 5},
          {1, 2, 3},
          {2, -2, 1},
          {2, -1, 3},
          {2, 0, 5},
          {2, 1, 3},
          {2, 2, 1}}},
        {"Stevenson-Arce",
         make(std::type_identity<TSteveArcheDitherer>{}),
         200,
         {{0, 2, 32},
          {1, -3, 12},
          {1, -1, 26},
          {1, 1, 30},
          {1, 3, 16},
          {2, -2, 12},
          {2, 0, 26},
          {2, 2, 12},
          {3, -3, 5},
          {3, -1, 12},
          {3, 1, 12},
          {3, 3, 5}}},
        {"Burkes",
         make(std::type_identity<TBurkesDitherer>{}),
         32,
         {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}},
    };
    // One pixel of 200 at column 3 of a row of 7; the rest 0. Each later pixel arrives with its
    // share (200 w + d / 2) / d and passes it on unchanged.
    constexpr int32_t Width = 7, Start = 3, Error = 200;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TProbeLookup lookup;
        auto engine = c.Make(Width, &lookup);
        std::map<std::pair<int32_t, int32_t>, int32_t> seen;
        uint8_t r, g, b;
        // Four rows cover the deepest kernel, Stevenson-Arce, which reaches three rows below.
        for (int32_t row = 0; row < 4; ++row) {
            // Row 0 starts at the error pixel; skip the pixels before it.
            for (int32_t x = engine->Column(); x >= 0 && x < Width; x = engine->Column()) {
                if (row == 0 && x < Start) {
                    // Skipped pixels are not dithered, so the error pixel is the first one the
                    // probe sees, and the probe answers it with black.
                    engine->SkipPixel();
                    continue;
                }
                const size_t before = lookup.Seen.size();
                // Only the pixel at (0, 3) enters with 200 and all others enter with 0, so
                // whatever reaches the lookup is diffused error.
                engine->DitherPixel(row == 0 && x == Start ? Error : 0, 0, 0, r, g, b);
                // The size of Seen taken before the call picks out this pixel's own entry.
                seen[std::make_pair(row, x)] = lookup.Seen[before];
            }
            engine->EndRow();
        }
        for (int32_t row = 0; row < 4; ++row)
            for (int32_t x = 0; x < Width; ++x) {
                // Pixels up to and including the error pixel on row 0 get nothing from it, so they
                // are not checked.
                if (row == 0 && x <= Start) continue;
                int32_t weight = 0;
                for (const TDitherWeight& w : c.Weights)
                    if (w.Row == row && w.Offset == x - Start) weight = w.Weight;
                // Rounded share: for Floyd-Steinberg the right neighbour expects (200 * 7 + 8) /
                // 16 = 88 and the pixel below-left expects (600 + 8) / 16 = 38.
                const int32_t expected = (Error * weight + c.Divisor / 2) / c.Divisor;
                EXPECT_EQ(seen[std::make_pair(row, x)], expected) << "row " << row << " x " << x;
            }
    }
}

TEST(GIFDitherEngines, RowsAlternate) {
    TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer engine(5, &lookup);
    EXPECT_EQ(engine.Column(), 0);
    EXPECT_EQ(engine.Direction(), 1);
    // Ending a row reverses direction, so the next row starts at the right edge, column 4 of 5,
    // and walks left.
    engine.EndRow();
    EXPECT_EQ(engine.Column(), 4);
    EXPECT_EQ(engine.Direction(), -1);
    uint8_t r, g, b;
    // DitherPixel moves one column in the current direction, from 4 to 3.
    engine.DitherPixel(0, 0, 0, r, g, b);
    EXPECT_EQ(engine.Column(), 3);
}

TEST(GIFReduceColors, NetscapeRampIsNearestMultipleOf51) {
    auto ramp = MakeBitmap(256, 2, pf24bit, [](int32_t x, int32_t) {
        return TRGBQuad{static_cast<uint8_t>(x), static_cast<uint8_t>(x), static_cast<uint8_t>(x),
                        0};
    });
    // dmNearest does no diffusion, so each pixel maps on its own to the nearest cube level.
    auto result = ReduceColors(ramp.get(), rmNetscape, dmNearest, 8, nullptr);
    ASSERT_EQ(result->PixelFormat(), pf8bit);
    for (int32_t x = 0; x < 256; ++x) {
        const TRGBQuad c = ColorAt(*result, x, 1);
        // Nearest multiple of 51, with the halfway case rounding down: x = 25 gives 0, x = 26
        // gives 51, and x = 230 gives 255.
        const int32_t nearest = (x + 25) / 51 * 51;
        EXPECT_EQ(c.rgbRed, nearest) << x;
        EXPECT_EQ(c.rgbBlue, nearest) << x;
    }
}

TEST(GIFReduceColors, QuantizeKeepsToItsBits) {
    auto noise = MakeBitmap(64, 48, pf24bit, [](int32_t x, int32_t y) {
        // An integer hash of x and y gives many distinct colours, more than any of the tested bit
        // depths can hold.
        const uint32_t h = (x * 2654435761u) ^ (y * 40503u * 97u);
        return TRGBQuad{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                        static_cast<uint8_t>(h >> 16), 0};
    });
    // The indices used must number at most 2^bits and all lie below 2^bits; with 3 bits, that
    // means at most 8 indices, each below 8.
    for (int32_t bits : {1, 3, 4, 8}) {
        auto result = ReduceColors(noise.get(), rmQuantize, dmNearest, bits, nullptr);
        std::set<uint8_t> indices;
        for (int32_t y = 0; y < result->Height(); ++y)
            for (int32_t x = 0; x < result->Width(); ++x)
                indices.insert(static_cast<const uint8_t*>(result->ScanLine(y))[x]);
        EXPECT_LE(indices.size(), size_t{1} << bits) << bits;
        EXPECT_LT(*indices.rbegin(), 1 << bits);
    }
    // Five colours with 4 bits: a table of 16 whose last 11 entries are black.
    auto five = MakeBitmap(5, 1, pf24bit, [](int32_t x, int32_t) {
        return TRGBQuad{static_cast<uint8_t>(40 * x + 10), 200, 100, 0};
    });
    // Five colours fit within 16 entries, so quantisation can keep each one exactly.
    auto result = ReduceColors(five.get(), rmQuantize, dmNearest, 4, nullptr);
    HPALETTE palette = result->Palette();
    // GetPaletteEntries with a count of 0 and a null buffer returns the palette size, which is 256
    // even though only 4 bits were asked for.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 256u);
    PALETTEENTRY entries[16];
    GetPaletteEntries(palette, 0, 16, entries);
    // Checking red + green = 0 is enough, since neither can be negative.
    for (int32_t i = 5; i < 16; ++i)
        EXPECT_EQ(entries[i].peRed + entries[i].peGreen, 0) << i;
    for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(ColorAt(*result, x, 0).rgbBlue, 40 * x + 10);
}

TEST(GIFReduceColors, FloydSteinbergKeepsTileMeans) {
    // Smooth gradients in each channel; x * 2 stays within 0..254 for x up to 127.
    auto picture = MakeBitmap(128, 128, pf24bit, [](int32_t x, int32_t y) {
        return TRGBQuad{static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 2),
                        static_cast<uint8_t>((x + y) % 256), 0};
    });
    // Error diffusion carries each pixel's quantisation error onward, so the mean over a tile
    // survives even though single pixels change.
    auto result = ReduceColors(picture.get(), rmNetscape, dmFloydSteinberg, 8, nullptr);
    // Four 64 x 64 tiles of 4096 pixels each.
    for (int32_t ty = 0; ty < 128; ty += 64)
        for (int32_t tx = 0; tx < 128; tx += 64) {
            double in[3] = {0, 0, 0}, out[3] = {0, 0, 0};
            for (int32_t y = ty; y < ty + 64; ++y)
                for (int32_t x = tx; x < tx + 64; ++x) {
                    // The source is 24-bit, so byte 3x is blue, which matches rgbBlue on the
                    // output side.
                    const auto* row = static_cast<const uint8_t*>(picture->ScanLine(y));
                    const TRGBQuad c = ColorAt(*result, x, y);
                    in[0] += row[3 * x];
                    in[1] += row[3 * x + 1];
                    in[2] += row[3 * x + 2];
                    out[0] += c.rgbBlue;
                    out[1] += c.rgbGreen;
                    out[2] += c.rgbRed;
                }
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(in[c] / 4096, out[c] / 4096, 2.0);
        }
}

TEST(GIFReduceColors, SourcesStayUnchanged) {
    auto source = MakeBitmap(20, 10, pf32bit, [](int32_t x, int32_t y) {
        return TRGBQuad{static_cast<uint8_t>(x * 12), static_cast<uint8_t>(y * 25), 77, 0};
    });
    // A snapshot of every source byte, compared after all the reductions and palette builds.
    const std::vector<uint8_t> before = RawBytes(*source);
    // Every method is run with Sierra dithering and 6 bits; rmNone still turns the 32-bit source
    // into a 24-bit result.
    for (TColorReduction method : {rmNone, rmWindows20, rmWindows256, rmWindowsGray, rmMonochrome,
                                   rmGrayScale, rmNetscape, rmQuantize, rmQuantizeWindows}) {
        auto result = ReduceColors(source.get(), method, dmSierra, 6, nullptr);
        EXPECT_EQ(result->Width(), 20);
        EXPECT_EQ(result->PixelFormat(), method == rmNone ? pf24bit : pf8bit);
    }
    TList list;
    list.Add(source.get());
    // The returned palette handles are deleted at once; only their effect on the source is
    // checked.
    DeleteObject(CreateOptimizedPaletteFromManyBitmaps(&list, 16, 8, false));
    DeleteObject(CreateOctreePaletteOf(source.get(), 16, 8, false));
    EXPECT_EQ(source->PixelFormat(), pf32bit);
    EXPECT_EQ(RawBytes(*source), before);
    TList empty;
    // An empty list gives nothing to build a palette from and must raise GIFException.
    EXPECT_THROW(CreateOptimizedPaletteFromManyBitmaps(&empty, 16, 8, false), GIFException);
    // A value outside the listed methods yields an empty bitmap rather than an exception.
    EXPECT_TRUE(ReduceColors(source.get(), static_cast<TColorReduction>(12), dmNearest, 8, nullptr)
                    ->Empty());
}

TEST(GIFReduceColors, WindowsQuantizeKeepsSystemColours) {
    auto source = MakeBitmap(30, 30, pf24bit, [](int32_t x, int32_t y) {
        return TRGBQuad{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), 30, 0};
    });
    // Passing true keeps the system colours in the 256-entry palette.
    HPALETTE palette = CreateOctreePaletteOf(source.get(), 256, 8, true);
    PALETTEENTRY entries[256], system[20];
    ASSERT_EQ(GetPaletteEntries(palette, 0, 256, entries), 256u);
    // DEFAULT_PALETTE's first 10 entries must open the built palette, and its last 10 must close
    // it at 246..255.
    GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 20, system);
    for (int32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(entries[i].peRed, system[i].peRed);
        EXPECT_EQ(entries[246 + i].peGreen, system[10 + i].peGreen);
    }
    DeleteObject(palette);
}

TEST(GIFDIBAccess, WriterAndDIBOfABitmap) {
    TBitmap target;
    // The writer rejects a 32-bit format and a zero width, raising GIFException.
    EXPECT_THROW(TDIBWriter(&target, pf32bit, 2, 2, nullptr), GIFException);
    EXPECT_THROW(TDIBWriter(&target, pf8bit, 0, 2, nullptr), GIFException);
    HPALETTE web = WebPalette();
    {
        TDIBWriter writer(&target, pf8bit, 3, 2, web);
        // Index 215 of the web palette is written at (2, 0); it must read back as white, 765 = 3 x
        // 255.
        static_cast<uint8_t*>(writer.ScanLine(0))[2] = 215;
        // Row 2 lies past the last row of a bitmap of height 2.
        EXPECT_THROW(writer.ScanLine(2), EInvalidGraphicOperation);
    }
    DeleteObject(web);
    // The target is checked only after the writer's scope has closed.
    ASSERT_EQ(target.PixelFormat(), pf8bit);
    const TRGBQuad white = ColorAt(target, 2, 0);
    EXPECT_EQ(white.rgbRed + white.rgbGreen + white.rgbBlue, 765);
    int32_t infoSize = 0, imageSize = 0;
    InternalGetDIBSizes(target.Handle(), infoSize, imageSize, pf8bit);
    // A 40-byte header plus 256 four-byte colour entries gives 40 + 1024.
    EXPECT_EQ(infoSize, 40 + 1024);
    // Two rows of three 1-byte pixels, each row padded to 4 bytes: 2 x 4 = 8.
    EXPECT_EQ(imageSize, 8);
    std::vector<uint8_t> info(static_cast<size_t>(infoSize)), bits(static_cast<size_t>(imageSize));
    ASSERT_TRUE(InternalGetDIB(target.Handle(), nullptr, info.data(), bits.data(), pf8bit));
    // Bottom-up: the top row comes second.
    EXPECT_EQ(bits[4 + 2], 215);
}
