// Pixel-format conversion of TVLBitmap: every ordered pair of formats against values worked out
// here from the conversion rules, alpha hand-over, storage and failure behaviour.
#include "imaging/core/VLRowToRGB.h"

#include "TempFolder.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLColorReduce.h"
#include "imaging/core/VLColorSpace.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLQuantizer.h"
#include "imaging/core/VLThreadPool.h"
#include "platform/rtl/SysUtils.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using enum TVLPixelFormat;
using enum TVLLocation;

// The ten formats the pair loops walk; a loop over both source and destination runs 100 ordered
// pairs, 90 of them between different formats.
constexpr TVLPixelFormat AllFormats[] = {vl1g,  vl8p,   vl8g,    vl16g,    vl24RGB,
                                         vl32f, vlCMYK, vlRGB48, vlCIELab, vl32RGB};

// Eleven columns are not a whole number of bytes at one bit a pixel, so vl1g rows end in a
// part-filled second byte whose three used bits must still come out right.
constexpr int32_t W = 11;
constexpr int32_t H = 9;
// Each sample table below has this many entries, indexed by SampleAt.
constexpr int Samples = 9;

// Sample i sits at every pixel with (x + 2y) mod 9 = i.
int SampleAt(int32_t X, int32_t Y) {
    // Example: pixel (3, 4) takes sample (3 + 8) mod 9 = 2. Each row starts two samples further
    // on, and since a row holds 11 consecutive values of x and 2 shares no factor with 9, every
    // sample turns up in every row and in every column of the nine rows.
    return (X + 2 * Y) % Samples;
}

// TVLRGB is filled blue first, so the R, G, B arguments are reordered into the braces; the casts
// keep only the low byte of each.
TVLRGB Rgb(int R, int G, int B) {
    return {static_cast<uint8_t>(B), static_cast<uint8_t>(G), static_cast<uint8_t>(R)};
}

// Extremes, mid-greys, primaries, a near-white and an arbitrary colour.
const TVLRGB Colors[Samples] = {Rgb(0, 0, 0),       Rgb(255, 255, 255), Rgb(128, 128, 128),
                                Rgb(255, 0, 0),     Rgb(0, 255, 0),     Rgb(0, 0, 255),
                                Rgb(252, 251, 255), Rgb(10, 200, 90),   Rgb(127, 127, 127)};
// 8-bit grey samples for vl8g. 250 and 251 sit on either side of the near-white cut at 251 that
// ExpectPixel applies to ordered dither, and 127 and 128 on either side of the middle.
const uint8_t Levels[Samples] = {0, 255, 128, 127, 251, 250, 1, 64, 200};
// 16-bit grey samples for vl16g. Their high bytes repeat the cuts of Levels: 0xFB00 and 0xFAFF
// give 251 and 250, 0x8000 and 0x7FFF give 128 and 127, while the low byte only shows in 16-bit
// and float results.
const uint16_t Words[Samples] = {0, 65535, 0x8000, 0x7FFF, 0xFB00, 0xFAFF, 1, 0x4000, 0xC8C8};
// Float samples include 1.5 and -0.5 outside 0..1 and a NaN; ReferenceOf clamps the first two and
// reads NaN as 0.
const float Floats[Samples] = {
    0.0f, 1.0f, 0.5f, 0.25f, 1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.985f, 0.0039f};
// 48-bit samples whose high bytes match Colors entry for entry: {2570, 51400, 23130} shifted right
// by 8 is {10, 200, 90}, and {64512, 64256, 65535} gives {252, 251, 255}.
const TVLRGB48 Words48[Samples] = {{0, 0, 0},
                                   {65535, 65535, 65535},
                                   {0x8000, 0x8000, 0x8000},
                                   {65535, 0, 0},
                                   {0, 65535, 0},
                                   {0, 0, 65535},
                                   {64512, 64256, 65535},
                                   {2570, 51400, 23130},
                                   {0x7FFF, 0x7FFF, 0x7FFF}};
// CMYK samples as the four raw bytes of each pixel; ReferenceOf reads the same bytes back through
// ConvertCMYKToRGB, so the expected colour comes from that helper rather than from a formula here.
const uint8_t Cmyk[Samples][4] = {{255, 255, 255, 255}, {0, 0, 0, 0},       {255, 255, 255, 0},
                                  {255, 0, 0, 255},     {0, 255, 0, 255},   {0, 0, 255, 255},
                                  {128, 128, 128, 255}, {200, 30, 90, 180}, {255, 255, 255, 128}};
// CIELab samples as the three raw bytes of each pixel, turned into an expected colour by
// CIELabToRGB in ReferenceOf.
const uint8_t Lab[Samples][3] = {{0, 0, 0},     {255, 0, 0},    {128, 0, 0},
                                 {136, 80, 67}, {224, 170, 80}, {82, 79, 149},
                                 {250, 2, 254}, {180, 200, 40}, {30, 10, 10}};

// memcpy writes a value at any byte offset, which the 3- and 6-byte pixel strides need, without an
// unaligned or type-punned store.
template <typename T> void Put(uint8_t* P, const T& V) {
    std::memcpy(P, &V, sizeof(T));
}
// The read counterpart of Put, by memcpy for the same reason.
template <typename T> T Get(const uint8_t* P) {
    T v;
    std::memcpy(&v, P, sizeof(T));
    return v;
}

// A W x H bitmap of Format holding the samples of that format.
std::unique_ptr<TVLBitmap> MakeSource(TVLPixelFormat Format) {
    // Where the bitmap is stored follows DefaultMinFileSize at construction, which the
    // file-location test changes between two calls.
    auto b = std::make_unique<TVLBitmap>(W, H, Format);
    // Only the first nine palette entries are set; the vl8p pixel bytes below are the sample
    // indexes 0..8 themselves.
    if (Format == vl8p)
        for (int i = 0; i < Samples; ++i)
            b->SetPaletteColor(i, Colors[i]);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = b->GetScanline(y);
        // Clearing the whole row first gives vl1g a zero start for the ORs below and leaves no
        // stale bytes for the byte-wise row comparisons.
        std::memset(row, 0, b->GetRowLen());
        for (int32_t x = 0; x < W; ++x) {
            const int i = SampleAt(x, y);
            switch (Format) {
            case vl1g:
                // Samples 1, 4 and 7 are set bits, the rest clear; bits run most significant
                // first, so pixel x is bit 7 - x mod 8 of byte x / 8.
                if (i % 3 == 1) row[x / 8] |= 0x80 >> (x % 8);
                break;
            case vl8p:
                row[x] = static_cast<uint8_t>(i);
                break;
            case vl8g:
                row[x] = Levels[i];
                break;
            case vl16g:
                Put(row + 2 * x, Words[i]);
                break;
            case vl24RGB:
                Put(row + 3 * x, Colors[i]);
                break;
            case vl32f:
                Put(row + 4 * x, Floats[i]);
                break;
            case vlCMYK:
                std::memcpy(row + 4 * x, Cmyk[i], 4);
                break;
            case vlRGB48:
                Put(row + 6 * x, Words48[i]);
                break;
            case vlCIELab:
                std::memcpy(row + 3 * x, Lab[i], 3);
                break;
            case vl32RGB:
                Put(row + 4 * x, Colors[i]);
                // The fourth byte is 77, while ReferenceOf ignores it and ExpectPixel wants 255 in
                // a vl32RGB destination, so a conversion that carried it over or mixed it into the
                // colour would fail.
                row[4 * x + 3] = 77;
                break;
            default:
                break;
            }
        }
    }
    return b;
}

// Copies each row only up to the length AlignedRowLength gives for the width and bit count at
// alignment 8, so any further bytes of GetRowLen stay out of the comparisons.
std::vector<std::vector<uint8_t>> RowsOf(TVLBitmap& B) {
    std::vector<std::vector<uint8_t>> rows;
    const auto used = static_cast<size_t>(AlignedRowLength(B.GetWidth(), B.GetBitCount(), 8));
    for (int32_t y = 0; y < B.GetHeight(); ++y) {
        const uint8_t* row = B.GetScanline(y);
        rows.emplace_back(row, row + used);
    }
    return rows;
}

// Integer luminance with weights summing to 100, truncated: pure red gives 255 × 21 / 100 = 53,
// the value KnownValues expects, and white gives 255.
int Grey8(const TVLRGB& C) {
    return (C.r * 21 + C.g * 71 + C.b * 8) / 100;
}

// What the rules make of one source pixel, in every form a destination reads.
struct Ref {
    // The colour expected in vl24RGB and vl32RGB destinations and fed to the CMYK and CIELab
    // helpers.
    TVLRGB Rgb;
    // 8-bit grey expected in vl8g, used as the vl8p index from grey sources and for the
    // ordered-dither level.
    int Gray8;
    // 16-bit grey expected in vl16g.
    int Gray16;
    // Float grey expected in vl32f, within 0..1.
    double GrayF;
    // Words expected in a vlRGB48 destination.
    TVLRGB48 Rgb16;
    bool Grey; // the source format is a grey one (dither level from the grey value alone)
};

// Reference for an 8-bit colour. Gray16 widens each channel by 257 and weights it per mille,
// truncated: red gives 65535 × 212 / 1000 = 13893. GrayF uses the unrounded weights over 255, and
// Rgb16 is each channel × 257, so 255 becomes 65535. The largest sum, 65,535,000, fits the
// unsigned arithmetic.
Ref FromColor(const TVLRGB& C) {
    return {C,
            Grey8(C),
            static_cast<int>((C.r * 257u * 212 + C.g * 257u * 713 + C.b * 257u * 75) / 1000),
            (C.r * 0.2126 + C.g * 0.7152 + C.b * 0.0722) / 255,
            {static_cast<uint16_t>(C.r * 257), static_cast<uint16_t>(C.g * 257),
             static_cast<uint16_t>(C.b * 257)},
            false};
}

// Reference for a grey word: the 8-bit forms take its high byte and drop the rest, so 0xFAFF gives
// 250 and 0x8000 gives 128, while Gray16, GrayF and Rgb16 keep the whole word.
Ref FromWord(int Word) {
    const auto high = static_cast<uint8_t>(Word >> 8);
    const auto w = static_cast<uint16_t>(Word);
    return {Rgb(high, high, high), high, Word, Word / 65535.0, {w, w, w}, true};
}

// Expected values for the source pixel at (X, Y), found from the sample tables rather than read
// from Source.
Ref ReferenceOf(TVLPixelFormat Format, TVLBitmap& Source, int32_t X, int32_t Y) {
    const int i = SampleAt(X, Y);
    switch (Format) {
    case vl1g:
        // A set bit counts as the top word, so it reads as white in every destination, and a clear
        // bit as black.
        return FromWord(i % 3 == 1 ? 65535 : 0);
    case vl8p:
        return FromColor(Colors[i]);
    case vl8g: {
        // Widening by 257 maps 255 to 65535 for Gray16 and Rgb16; GrayF is then taken from the
        // 8-bit level over 255 instead of from the widened word.
        Ref r = FromWord(Levels[i] * 257);
        r.GrayF = Levels[i] / 255.0;
        return r;
    }
    case vl16g:
        return FromWord(Words[i]);
    case vl24RGB:
        return FromColor(Colors[i]);
    case vl32f: {
        const float f = Floats[i];
        // NaN reads as 0 and values are clamped to 0..1 before scaling, so 1.5 gives 1 and -0.5
        // gives 0. Bytes truncate: 0.5 gives 127 and 0.985 gives 251.
        const double unit = std::isnan(f) ? 0 : std::clamp<double>(f, 0, 1);
        const auto byte = static_cast<uint8_t>(std::trunc(unit * 255));
        // Words are rounded (halves to even), so that 16-bit grey comes back from float exactly.
        const auto word = static_cast<uint16_t>(std::nearbyint(unit * 65535));
        // The float reference counts as grey, so its near-white test and dither level come from
        // Gray8 alone.
        return {Rgb(byte, byte, byte), byte, word, unit, {word, word, word}, true};
    }
    case vlRGB48: {
        const TVLRGB48 p = Words48[i];
        // The 8-bit forms use the high byte of each word, while Gray16 and GrayF weight the full
        // words, so the low bytes show only there; Rgb16 is the words unchanged.
        const TVLRGB high = Rgb(p.r >> 8, p.g >> 8, p.b >> 8);
        return {high,
                Grey8(high),
                static_cast<int>((p.r * 212u + p.g * 713u + p.b * 75u) / 1000),
                (p.r * 0.2126 + p.g * 0.7152 + p.b * 0.0722) / 65535,
                p,
                false};
    }
    case vlCMYK: {
        TVLRGB c;
        // The four sample bytes are read as one uint32 in memory order, as a vlCMYK row holds
        // them, and every expected form follows from the colour ConvertCMYKToRGB makes of them.
        ConvertCMYKToRGB(Get<uint32_t>(Cmyk[i]), c);
        return FromColor(c);
    }
    case vlCIELab: {
        TVLRGB c;
        // The three bytes are packed first byte lowest before CIELabToRGB turns them into the
        // expected colour.
        CIELabToRGB(c, Lab[i][0] | (Lab[i][1] << 8) | (Lab[i][2] << 16));
        return FromColor(c);
    }
    case vl32RGB:
        return FromColor(Colors[i]);
    default:
        (void)Source;
        return {};
    }
}

// The threshold at the mean luminance: per-row channel means, their mean, its grey level.
int MeanThreshold(TVLPixelFormat Format, TVLBitmap& Source) {
    // Totals of the per-row means: each row mean is truncated before it is added, and the total is
    // divided by H and truncated again. The 32-column gradient of AnUnknownDitherMethodThresholds
    // averages 124 in each row this way.
    int64_t r = 0, g = 0, b = 0;
    for (int32_t y = 0; y < H; ++y) {
        int64_t rr = 0, rg = 0, rb = 0;
        for (int32_t x = 0; x < W; ++x) {
            const TVLRGB c = ReferenceOf(Format, Source, x, y).Rgb;
            rr += c.r;
            rg += c.g;
            rb += c.b;
        }
        r += rr / W;
        g += rg / W;
        b += rb / W;
    }
    // Grey8 is applied once, to the mean colour, rather than to each pixel and then averaged.
    return Grey8(Rgb(static_cast<int>(r / H), static_cast<int>(g / H), static_cast<int>(b / H)));
}

// Checks one destination pixel against R by the destination format; From matters only for vl8p
// indexes, and Method and Threshold only for vl1g.
void ExpectPixel(TVLPixelFormat To, TVLBitmap& Dest, const Ref& R, int32_t X, int32_t Y,
                 TVLPixelFormat From, uint8_t Method, int Threshold) {
    SCOPED_TRACE("pixel " + std::to_string(X) + "," + std::to_string(Y));
    const uint8_t* row = Dest.GetScanline(Y);
    switch (To) {
    case vl1g: {
        const bool set = (row[X / 8] & (0x80 >> (X % 8))) != 0;
        if (Method == 0) {
            // A grey source counts as near-white by its 8-bit grey, a colour source only when all
            // three channels reach 251, so pure red (255, 0, 0) does not.
            const bool nearWhite =
                R.Grey ? R.Gray8 >= 251 : R.Rgb.r >= 251 && R.Rgb.g >= 251 && R.Rgb.b >= 251;
            // The level is Gray8 / 4, so grey 128 gives 32, 127 gives 31 and 250 gives 62;
            // near-white takes 64 instead, which OrderedDitherLevels expects to set all 64 cells
            // of a block.
            const int level = nearWhite ? 64 : R.Gray8 / 4;
            EXPECT_EQ(set, OrderedDitherMatrix[X % 8][Y % 8] < level);
        } else {
            // Every other method is a plain threshold: a bit is set where the reference grey
            // reaches the mean grey of the whole source.
            EXPECT_EQ(set, Grey8(R.Rgb) >= Threshold);
        }
        break;
    }
    case vl8p: {
        TVLRGB entry;
        Dest.GetPaletteColor(row[X], entry);
        // From vl1g the index is 0 or 1, and its entry must be black or white.
        if (From == vl1g) {
            EXPECT_EQ(row[X], R.Gray8 ? 1 : 0);
            EXPECT_EQ(entry, R.Rgb);
        } else if (From == vl8g || From == vl16g || From == vl32f) {
            // From a grey format the index is the 8-bit grey itself, and entry g must be (g, g,
            // g).
            EXPECT_EQ(row[X], R.Gray8);
            EXPECT_EQ(entry, R.Rgb);
        } else {
            EXPECT_EQ(entry, R.Rgb) << "at most nine colours: the exact set";
        }
        break;
    }
    case vl8g:
        EXPECT_EQ(row[X], R.Gray8);
        break;
    case vl16g:
        // Each vl16g pixel is two bytes, at offset 2x.
        EXPECT_EQ(Get<uint16_t>(row + 2 * X), R.Gray16);
        break;
    case vl24RGB:
        EXPECT_EQ(Get<TVLRGB>(row + 3 * X), R.Rgb);
        break;
    case vl32f:
        // EXPECT_FLOAT_EQ allows a few units in the last place, since the reference's double is
        // narrowed to float here.
        EXPECT_FLOAT_EQ(Get<float>(row + 4 * X), static_cast<float>(R.GrayF));
        break;
    case vlRGB48:
        EXPECT_EQ(Get<TVLRGB48>(row + 6 * X), R.Rgb16);
        break;
    case vl32RGB:
        // A vl32RGB destination carries the colour in its first three bytes and 255 in the fourth.
        EXPECT_EQ(Get<TVLRGB>(row + 4 * X), R.Rgb);
        EXPECT_EQ(row[4 * X + 3], 255);
        break;
    case vlCMYK:
        // The CMYK and CIELab helpers take a colour packed as red << 16 | green << 8 | blue.
        EXPECT_EQ(Get<uint32_t>(row + 4 * X),
                  ConvertRGBToCMYK(R.Rgb.b | (R.Rgb.g << 8) | (R.Rgb.r << 16)));
        break;
    case vlCIELab: {
        uint8_t lab[3];
        RGBToCIELab(lab, R.Rgb.b | (R.Rgb.g << 8) | (R.Rgb.r << 16));
        EXPECT_EQ(std::memcmp(row + 3 * X, lab, 3), 0);
        break;
    }
    default:
        break;
    }
}

// The fixture raises DefaultMinFileSize to 2^40 bytes so each bitmap a test makes is held in
// memory unless the test lowers it.
class PixelFormatConvert : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        DefaultMinFileSize = int64_t{1} << 40;
    }
};

// Every ordered pair of formats, with the whole destination checked pixel by pixel against the
// references.
TEST_F(PixelFormatConvert, EveryPairFollowsItsRule) {
    for (TVLPixelFormat from : AllFormats)
        for (TVLPixelFormat to : AllFormats)
            for (uint8_t method : {0, 1, 7}) {
                // Only a vl1g destination reads the dither method, so other pairs run once with
                // method 0; for vl1g, methods 1 and 7 are both checked as thresholds by
                // ExpectPixel.
                if (to != vl1g && method != 0) continue;
                SCOPED_TRACE("from " + std::to_string(int(from)) + " to " +
                             std::to_string(int(to)) + ", dither method " + std::to_string(method));
                auto source = MakeSource(from);
                const auto sourceRows = RowsOf(*source);
                TVLBitmap dest(W, H, to);
                dest.DefaultDitherMethod = method;
                // Filling the destination with 0xA5 first shows whether ConvertFrom wrote it:
                // equal formats must leave the fill, and other pairs must overwrite every checked
                // byte.
                for (int32_t y = 0; y < H; ++y)
                    std::memset(dest.GetScanline(y), 0xA5, dest.GetRowLen());
                const auto untouched = RowsOf(dest);
                dest.ConvertFrom(*source);
                // The source keeps its format and pixels, whatever route the pair takes.
                ASSERT_EQ(source->GetPixelFormat(), from);
                ASSERT_EQ(RowsOf(*source), sourceRows);
                if (from == to) {
                    EXPECT_EQ(RowsOf(dest), untouched) << "equal formats write nothing";
                    continue;
                }
                // The threshold is worked out from the source's references, since the conversion
                // sees only the source.
                const int threshold = MeanThreshold(from, *source);
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        ExpectPixel(to, dest, ReferenceOf(from, *source, x, y), x, y, from, method,
                                    threshold);
                // The first failing combination ends the test, so later pairs are not run.
                if (HasFailure()) return;
            }
}

// The conversion that looks at a flag gives, with the flag clear, the bytes of the plain one for
// every pair; with the flag set it stops and leaves the image as it was.
TEST_F(PixelFormatConvert, AFlaggedConversionIsThePlainOneOrNone) {
    for (TVLPixelFormat from : AllFormats)
        for (TVLPixelFormat to : AllFormats) {
            if (from == to) continue;
            SCOPED_TRACE("from " + std::to_string(int(from)) + " to " + std::to_string(int(to)));
            // Three identical sources: one converted plainly, one with the flag clear and one with
            // it set.
            auto plain = MakeSource(from);
            auto flagged = MakeSource(from);
            auto stopped = MakeSource(from);
            // Taken from the copy that will be stopped, to check afterwards that its rows are as
            // before.
            const auto sourceRows = RowsOf(*stopped);
            plain->SetPixelFormat(to);
            bool flag = false;
            // With the flag clear, SetPixelFormatUnless must report success and match the plain
            // conversion byte for byte.
            EXPECT_TRUE(flagged->SetPixelFormatUnless(to, &flag));
            EXPECT_EQ(flagged->GetPixelFormat(), plain->GetPixelFormat());
            EXPECT_EQ(RowsOf(*flagged), RowsOf(*plain));
            // Set before the call, the flag must make it return false with the format and rows
            // untouched.
            flag = true;
            EXPECT_FALSE(stopped->SetPixelFormatUnless(to, &flag));
            EXPECT_EQ(stopped->GetPixelFormat(), from);
            EXPECT_EQ(RowsOf(*stopped), sourceRows);
        }
}

TEST_F(PixelFormatConvert, KnownValues) {
    // Pure red through grey gives Grey8's 53.
    TVLBitmap red(1, 1, vl24RGB);
    red.SetPixelRGB(0, 0, Rgb(255, 0, 0));
    red.SetPixelFormat(vl8g);
    EXPECT_EQ(red.GetPixel8(0, 0), 53);

    // White from vl24RGB must reach the top value of each wider or float format: 255, 65535, 1.0
    // and 65535 per channel.
    const std::pair<TVLPixelFormat, std::function<void(TVLBitmap&)>> whites[] = {
        {vl8g, [](TVLBitmap& b) { EXPECT_EQ(b.GetPixel8(0, 0), 255); }},
        {vl16g, [](TVLBitmap& b) { EXPECT_EQ(b.GetPixel16(0, 0), 65535); }},
        {vl32f, [](TVLBitmap& b) { EXPECT_EQ(b.GetPixelFloat(0, 0), 1.0f); }},
        {vlRGB48,
         [](TVLBitmap& b) {
             EXPECT_EQ(b.GetPixelRGB48(0, 0), (TVLRGB48{65535, 65535, 65535}));
         }},
    };
    for (const auto& [format, check] : whites) {
        SCOPED_TRACE(int(format));
        TVLBitmap white(1, 1, vl24RGB);
        white.SetPixelRGB(0, 0, Rgb(255, 255, 255));
        white.SetPixelFormat(format);
        ASSERT_EQ(white.GetPixelFormat(), format);
        check(white);
    }
}

TEST_F(PixelFormatConvert, WhiteSurvivesSixteenBitAndFloatRoundTrips) {
    // 48-bit white to float is exactly 1, and back to 8 bits it stays white.
    TVLBitmap b(3, 1, vlRGB48);
    b.SetPixelRGB48(0, 0, {65535, 65535, 65535});
    b.SetPixelRGB48(1, 0, {0, 0, 0});
    // 32768 / 65535 is a little above 0.5; times 255 it is about 127.5, and the 127 expected below
    // shows that bytes are truncated, not rounded.
    b.SetPixelRGB48(2, 0, {32768, 32768, 32768});
    b.SetPixelFormat(vl32f);
    EXPECT_EQ(b.GetPixelFloat(0, 0), 1.0f);
    b.SetPixelFormat(vl8g);
    EXPECT_EQ(b.GetPixel8(0, 0), 255);
    EXPECT_EQ(b.GetPixel8(1, 0), 0);
    EXPECT_EQ(b.GetPixel8(2, 0), 127);

    // Samples outside 0..1 are clamped before they are scaled.
    TVLBitmap f(3, 1, vl32f);
    // 1.0039 is just above 1, 70000 far above and -3 below 0; each destination must read the first
    // two as white and the last as black.
    f.SetPixelFloat(0, 0, 1.0039f);
    f.SetPixelFloat(1, 0, -3.0f);
    f.SetPixelFloat(2, 0, 70000.0f);
    // GetPixelAsRGB reads each destination back as a colour, so one set of checks fits grey,
    // 24-bit and 48-bit destinations.
    for (TVLPixelFormat to : {vl8g, vl16g, vl24RGB, vlRGB48}) {
        SCOPED_TRACE(int(to));
        TVLBitmap dest(3, 1, to);
        dest.ConvertFrom(f);
        const TVLRGB white = Rgb(255, 255, 255);
        EXPECT_EQ(dest.GetPixelAsRGB(0, 0), white);
        EXPECT_EQ(dest.GetPixelAsRGB(1, 0), Rgb(0, 0, 0));
        EXPECT_EQ(dest.GetPixelAsRGB(2, 0), white);
    }
}

TEST_F(PixelFormatConvert, SixteenBitGreyThroughFloatComesBackExactly) {
    // All 65,536 16-bit levels, one per pixel: pixel (x, y) holds y × 256 + x.
    TVLBitmap b(256, 256, vl16g);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            b.SetPixel16(x, y, static_cast<uint16_t>(y * 256 + x));
    b.SetPixelFormat(vl32f);
    // After the float image goes back to 16 bits, every pixel must hold its own level again.
    b.SetPixelFormat(vl16g);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
            ASSERT_EQ(b.GetPixel16(x, y), y * 256 + x); // truncation lost one level on half
}

TEST_F(PixelFormatConvert, OrderedDitherLevels) {
    struct Case {
        uint8_t Level;
        int BitsPerBlock;
    };
    // Grey 128 sets the 32 matrix cells below 32; white and near-white set all 64.
    for (const Case c :
         {Case{0, 0}, Case{128, 32}, Case{127, 31}, Case{250, 62}, Case{251, 64}, Case{255, 64}}) {
        // 127 gives 127 / 4 = 31 set cells and 250 gives 62, while 251 counts as near-white.
        SCOPED_TRACE(int(c.Level));
        // 16 x 16 holds four 8 x 8 blocks, so the repetition check below compares three of them
        // with the first.
        TVLBitmap grey(16, 16, vl8g);
        grey.Fill(c.Level);
        grey.DefaultDitherMethod = 0;
        grey.SetPixelFormat(vl1g);
        int set = 0;
        // Counts the set bits of the first block only.
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                set += GetRowBit(grey.GetScanline(y), x) ? 1 : 0;
        EXPECT_EQ(set, c.BitsPerBlock);
        // Every 8 x 8 block repeats the first.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ASSERT_EQ(GetRowBit(grey.GetScanline(y), x) != 0,
                          GetRowBit(grey.GetScanline(y % 8), x % 8) != 0);
    }
    // A float image of 0.5 dithers like grey 127.
    TVLBitmap half(8, 8, vl32f);
    // 0.5 × 255 truncates to 127, so the rows must equal those of grey 127, not 128.
    half.Fill(0.5);
    half.DefaultDitherMethod = 0;
    half.SetPixelFormat(vl1g);
    TVLBitmap grey(8, 8, vl8g);
    grey.Fill(127);
    grey.DefaultDitherMethod = 0;
    grey.SetPixelFormat(vl1g);
    EXPECT_EQ(RowsOf(half), RowsOf(grey));
}

TEST_F(PixelFormatConvert, AnUnknownDitherMethodThresholds) {
    // Column x holds level 8x, from 0 to 248.
    auto gradient = [] {
        auto b = std::make_unique<TVLBitmap>(32, 4, vl8g);
        for (int32_t x = 0; x < 32; ++x)
            for (int32_t y = 0; y < 4; ++y)
                b->SetPixel8(x, y, static_cast<uint8_t>(x * 8));
        return b;
    };
    auto threshold = gradient();
    // Method 1 is the plain threshold; method 9 names no method and must give the same bits.
    threshold->DefaultDitherMethod = 1;
    threshold->SetPixelFormat(vl1g);
    auto unknown = gradient();
    unknown->DefaultDitherMethod = 9;
    unknown->SetPixelFormat(vl1g);
    EXPECT_EQ(RowsOf(*unknown), RowsOf(*threshold));
    // Mean 124: the columns from 16 (level 128) up are white.
    EXPECT_FALSE(GetRowBit(unknown->GetScanline(0), 15));
    EXPECT_TRUE(GetRowBit(unknown->GetScanline(0), 16));
}

TEST_F(PixelFormatConvert, SetPixelFormatKeepsTheAlphaChannelThroughEveryPair) {
    for (TVLPixelFormat from : AllFormats)
        for (TVLPixelFormat to : AllFormats) {
            if (from == to) continue;
            SCOPED_TRACE(std::to_string(int(from)) + " to " + std::to_string(int(to)));
            auto b = MakeSource(from);
            // Alpha x × 20 + y runs up to 10 × 20 + 8 = 208, so it never wraps and differs between
            // neighbouring pixels.
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    b->SetAlphaPixel(x, y, static_cast<uint8_t>(x * 20 + y));
            // Whatever route the pair takes, each pixel's alpha must come through unchanged.
            b->SetPixelFormat(to);
            ASSERT_EQ(b->GetPixelFormat(), to);
            ASSERT_TRUE(b->HasAlphaChannel());
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x)
                    ASSERT_EQ(b->GetAlphaPixel(x, y), static_cast<uint8_t>(x * 20 + y));
        }
}

TEST_F(PixelFormatConvert, ConvertFromHandsTheAlphaChannelOver) {
    auto source = MakeSource(vl24RGB);
    // Setting one alpha pixel gives the source an alpha channel; ConvertFrom moves it to the
    // destination and leaves the source without one.
    source->SetAlphaPixel(3, 4, 9);
    TVLBitmap dest(W, H, vl8g);
    dest.ConvertFrom(*source);
    EXPECT_FALSE(source->HasAlphaChannel());
    ASSERT_TRUE(dest.HasAlphaChannel());
    EXPECT_EQ(dest.GetAlphaPixel(3, 4), 9);

    // Another size, or a class-library destination: nothing at all changes.
    auto other = MakeSource(vl24RGB);
    other->SetAlphaPixel(0, 0, 5);
    // One column wider than the source: the channel is not handed over, and the source keeps it.
    TVLBitmap wrongSize(W + 1, H, vl8g);
    wrongSize.ConvertFrom(*other);
    EXPECT_TRUE(other->HasAlphaChannel());
    EXPECT_FALSE(wrongSize.HasAlphaChannel());
    TVLBitmap classBitmap;
    // A destination held as a class-library bitmap does not take the channel either.
    classBitmap.SetLocation(vlTBitmap);
    ASSERT_TRUE(classBitmap.Allocate(W, H, vl8g));
    classBitmap.ConvertFrom(*other);
    EXPECT_TRUE(other->HasAlphaChannel());
}

TEST_F(PixelFormatConvert, PaletteFromTheQuantizerForPaletteUsedColours) {
    auto image = std::make_unique<TVLBitmap>(64, 48, vl24RGB);
    // Channels stay within a byte: red up to 252, green up to 235, and blue masked to its low
    // eight bits.
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image->SetPixelRGB(x, y, Rgb(x * 4, y * 5, (x * y) & 255));
    std::vector<TVLRGB> expected(16);
    // The quantizer run directly on the image gives the palette and indexes the conversion of a
    // copy with PaletteUsed 16 must reproduce.
    TVLQuantizer quantizer(*image, expected, 16);

    TVLBitmap copy;
    copy.Assign(image.get());
    copy.PaletteUsed = 16;
    copy.SetPixelFormat(vl8p);
    ASSERT_EQ(copy.GetPixelFormat(), vl8p);
    for (int i = 0; i < 16; ++i) {
        TVLRGB entry;
        copy.GetPaletteColor(i, entry);
        EXPECT_EQ(entry, expected[i]) << i;
    }
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(copy.GetPixel8(x, y), quantizer.RGBToIndex(image->GetPixelRGB(x, y)));

    // Counts outside 1..256 stay inside the 8-bit palette.
    for (int32_t used : {0, 1000}) {
        // 0 and 1000 lie outside 1..256; the conversion must still end at vl8p.
        SCOPED_TRACE(used);
        TVLBitmap b;
        b.Assign(image.get());
        b.PaletteUsed = used;
        b.SetPixelFormat(vl8p);
        EXPECT_EQ(b.GetPixelFormat(), vl8p);
    }
}

TEST_F(PixelFormatConvert, FileLocatedBitmapsConvertLikeMemoryOnes) {
    for (TVLPixelFormat from : {vl8p, vl24RGB, vlRGB48, vlCMYK})
        for (TVLPixelFormat to : AllFormats) {
            if (from == to) continue;
            SCOPED_TRACE(std::to_string(int(from)) + " to " + std::to_string(int(to)));
            // The threshold at construction decides storage: 2^40 keeps the first source in
            // memory, and 0 puts the second in a file, as the assertion checks.
            DefaultMinFileSize = int64_t{1} << 40;
            auto memory = MakeSource(from);
            // Both use ordered dither, so vl1g results compare bit for bit.
            memory->DefaultDitherMethod = 0;
            DefaultMinFileSize = 0;
            auto file = MakeSource(from);
            file->DefaultDitherMethod = 0;
            ASSERT_EQ(file->GetLocation(), vlFile);
            memory->SetPixelFormat(to);
            file->SetPixelFormat(to);
            // Only the bytes RowsOf copies are compared, so row padding may differ between the two
            // storages.
            EXPECT_EQ(RowsOf(*memory), RowsOf(*file));
        }
}

TEST_F(PixelFormatConvert, StorageThatCannotBeHadLeavesTheImage) {
    // A row of 360,000,000 vlRGB48 pixels is longer than any row can be; as vl1g it is 45 MB.
    const int32_t width = 360000000;
    TVLBitmap b(width, 1, vl1g);
    ASSERT_EQ(b.GetPixelFormat(), vl1g);
    // Marker bytes at the first byte and the last, width / 8 - 1 = 44,999,999, show afterwards
    // that the pixels were kept.
    b.GetScanline(0)[0] = 0xA0;
    b.GetScanline(0)[width / 8 - 1] = 0x05;
    // The conversion throws EOutOfMemory and must leave the format, width and rows as they were.
    EXPECT_THROW(b.SetPixelFormat(vlRGB48), EOutOfMemory);
    EXPECT_EQ(b.GetPixelFormat(), vl1g);
    EXPECT_EQ(b.GetWidth(), width);
    EXPECT_EQ(b.GetScanline(0)[0], 0xA0);
    EXPECT_EQ(b.GetScanline(0)[width / 8 - 1], 0x05);
}

TEST_F(PixelFormatConvert, ClassLibraryBitmapConversions) {
    // 1 bit to 24 bits: set bits white, clear bits black, in the same class-library bitmap.
    TVLBitmap mono;
    mono.SetLocation(vlTBitmap);
    ASSERT_TRUE(mono.Allocate(10, 2, vl1g));
    TBitmap* vcl = mono.GetVclBitmap();
    // Byte 0 = 0xC0 sets pixels 0 and 1, and byte 1 = 0x40 sets pixel 9, the second bit of the
    // second byte; only row 0 is checked.
    static_cast<uint8_t*>(vcl->ScanLine(0))[0] = 0xC0;
    static_cast<uint8_t*>(vcl->ScanLine(0))[1] = 0x40;
    mono.SetPixelFormat(vl24RGB);
    // The same TBitmap object must be kept, now at pf24bit.
    EXPECT_EQ(mono.GetVclBitmap(), vcl);
    EXPECT_EQ(vcl->PixelFormat(), pf24bit);
    EXPECT_EQ(mono.GetPixelFormat(), vl24RGB);
    for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(mono.GetPixelRGB(x, 0),
                  (x == 0 || x == 1 || x == 9) ? Rgb(255, 255, 255) : Rgb(0, 0, 0))
            << x;

    // 24 bits to 1 bit by each method, and to grey.
    auto colour = MakeSource(vl24RGB);
    // Each method on a class-library bitmap must match the same conversion done by ConvertFrom in
    // memory from a fresh source.
    for (uint8_t method : {0, 1}) {
        SCOPED_TRACE(int(method));
        TVLBitmap classBitmap;
        classBitmap.SetLocation(vlTBitmap);
        classBitmap.Assign(colour.get());
        classBitmap.DefaultDitherMethod = method;
        classBitmap.SetPixelFormat(vl1g);
        EXPECT_EQ(classBitmap.GetVclBitmap()->PixelFormat(), pf1bit);
        TVLBitmap expected(W, H, vl1g);
        expected.DefaultDitherMethod = method;
        auto again = MakeSource(vl24RGB);
        expected.ConvertFrom(*again);
        // Compared bit by bit over the 11 pixels, so padding bits play no part.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                ASSERT_EQ(GetRowBit(classBitmap.GetScanline(y), x) != 0,
                          GetRowBit(expected.GetScanline(y), x) != 0);
    }
    TVLBitmap toGrey;
    toGrey.SetLocation(vlTBitmap);
    toGrey.Assign(colour.get());
    toGrey.SetPixelFormat(vl8g);
    EXPECT_EQ(toGrey.GetPixelFormat(), vl8g);
    EXPECT_EQ(toGrey.GetPixel8(3, 0), 53); // sample 3 is pure red

    // Formats no class-library bitmap holds are converted in memory, never stored over rows of
    // another size; vl16g is held as vl8g there.
    for (TVLPixelFormat to : {vl32f, vlCMYK, vlRGB48, vlCIELab, vl16g}) {
        SCOPED_TRACE(int(to));
        TVLBitmap classBitmap;
        classBitmap.SetLocation(vlTBitmap);
        classBitmap.Assign(colour.get());
        classBitmap.SetPixelFormat(to);
        // Each of these formats must end up in memory, as the location check shows, except vl16g,
        // which stays a class-library bitmap at vl8g; the rows must match an in-memory ConvertFrom
        // to the held format.
        const TVLPixelFormat held = to == vl16g ? vl8g : to;
        EXPECT_EQ(classBitmap.GetPixelFormat(), held);
        EXPECT_EQ(classBitmap.GetLocation() == vlTBitmap, to == vl16g);
        TVLBitmap expected(W, H, held);
        auto again = MakeSource(vl24RGB);
        expected.ConvertFrom(*again);
        // Compares BitCount × W / 8 bytes a row, e.g. 32 × 11 / 8 = 44 for vl32f and 66 for
        // vlRGB48.
        for (int32_t y = 0; y < H; ++y)
            ASSERT_EQ(std::memcmp(classBitmap.GetScanline(y), expected.GetScanline(y),
                                  PixelFormatInfo(held).BitCount * W / 8),
                      0)
                << y;
        classBitmap.Fill(0); // overran the class bitmap's rows
    }
    // Other pairs keep the pixels and the fields say what the class bitmap holds.
    TVLBitmap kept;
    kept.SetLocation(vlTBitmap);
    kept.Assign(colour.get());
    kept.SetPixelFormat(vl32RGB);
    EXPECT_EQ(kept.GetPixelFormat(), vl24RGB);
    EXPECT_EQ(kept.GetRowLen(), kept.GetVclBitmap()->RowLength());
    kept.Fill(0);

    // An empty class-library bitmap takes the 1-bit and 24-bit formats.
    TVLBitmap empty;
    empty.SetLocation(vlTBitmap);
    ASSERT_TRUE(empty.Allocate(1, 1, vl8g));
    // The TBitmap is shrunk to 0 x 0 behind the wrapper before the conversion, which must still
    // set pf1bit.
    empty.GetVclBitmap()->SetSize(0, 0);
    empty.SetPixelFormat(vl1g);
    EXPECT_EQ(empty.GetVclBitmap()->PixelFormat(), pf1bit);
}

// Rows are converted in bands on the library's threads where the pair allows it: every pair, on
// random pixels tall enough for several bands, gives the bytes of one thread with 2, 3 and 8.
TEST_F(PixelFormatConvert, EveryThreadCountGivesTheSameBytes) {
    // A fixed seed repeats the same random pixels on each run; the generator runs on across pairs,
    // so each pair gets different pixels.
    std::mt19937 random(2718);
    for (TVLPixelFormat from : AllFormats)
        for (TVLPixelFormat to : AllFormats) {
            if (from == to) continue;
            SCOPED_TRACE(std::to_string(int(from)) + " to " + std::to_string(int(to)));
            // 203 rows of 37 pixels; the one-thread result is the reference for the other counts.
            TVLBitmap source(37, 203, from);
            if (from == vl8p)
                for (int i = 0; i < 256; ++i)
                    source.SetPaletteColor(i, TVLRGB{static_cast<uint8_t>(random()),
                                                     static_cast<uint8_t>(random()),
                                                     static_cast<uint8_t>(random())});
            for (int32_t y = 0; y < source.GetHeight(); ++y) {
                uint8_t* row = source.GetScanline(y);
                // Every byte of every row up to GetRowLen is random, so vl32f sources hold
                // arbitrary float bit patterns and vl8p sources index all 256 random palette
                // entries.
                for (int32_t i = 0; i < source.GetRowLen(); ++i)
                    row[i] = static_cast<uint8_t>(random());
            }
            auto convert = [&](int32_t Threads) {
                // VLThreadCount is set only around the one conversion and put back to 0 before the
                // rows are read.
                VLThreadCount = Threads;
                TVLBitmap dest(source.GetWidth(), source.GetHeight(), to);
                dest.ConvertFrom(source);
                VLThreadCount = 0;
                return RowsOf(dest);
            };
            const auto one = convert(1);
            // 2, 3 and 8 threads must each give the bytes of one.
            for (const int32_t threads : {2, 3, 8})
                EXPECT_EQ(convert(threads), one) << threads << " threads";
        }
}

TEST(RowToRGB, ReadsEveryFormatAsTheConversionToRGBDoes) {
    for (TVLPixelFormat format : AllFormats) {
        SCOPED_TRACE(int(format));
        auto source = MakeSource(format);
        TVLBitmap converted(W, H, vl24RGB);
        // ConvertFrom between equal formats writes nothing, as EveryPairFollowsItsRule expects, so
        // a vl24RGB source is copied by Assign instead.
        if (format == vl24RGB)
            converted.Assign(source.get());
        else
            converted.ConvertFrom(*source);
        // The reader is built from the source bitmap and turns one of its rows at a time into W
        // colours, which must equal the bytes of the converted row.
        const TVLRowToRGB reader(*source);
        std::vector<TVLRGB> pixels(W);
        for (int32_t y = 0; y < H; ++y) {
            reader.Read(source->GetScanline(y), pixels.data());
            EXPECT_EQ(std::memcmp(pixels.data(), converted.GetScanline(y), 3 * W), 0);
        }
    }
}

} // namespace
