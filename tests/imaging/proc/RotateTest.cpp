// Rotation: exact quarter turns of every format against ImageMagick, the sizes of the three
// techniques, the shears and the interpolated and nearest rotations against ImageMagick in the
// interior of a smooth picture, the routines' own cases, the interpolated rotation's sampling
// paths and thread counts, and undo over many turns.
#include "imaging/proc/VistrelProc.h"

#include "ProcTestSupport.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLRotate.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/proc/VLRotateInterpolated.h"
#include "imaging/proc/VLRotateShears.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>

using enum TVLPixelFormat;

namespace {

// A picture read back from a PPM (P6) or PAM (P7) file of 8-bit samples.
struct TNetpbm {
    // Depth is the number of 8-bit samples per pixel: 3 for a P6 file, and whatever the DEPTH key
    // says for a P7 file. Samples holds the rows top to bottom with the samples of each pixel
    // interleaved.
    int32_t Width = 0, Height = 0, Depth = 0;
    std::string Samples;
    // No bounds check: the offset is (Y * Width + X) * Depth, so pixel (2, 1) of an 11-pixel-wide
    // RGBA picture starts at byte (11 + 2) * 4 = 52.
    const uint8_t* At(int32_t X, int32_t Y) const {
        return reinterpret_cast<const uint8_t*>(Samples.data()) + (Y * Width + X) * Depth;
    }
};

// Succeeds only when the header names a maximum of 255 and the whole Width * Height * Depth block
// of samples could be read; any other magic number fails at once.
bool ReadNetpbm(const std::filesystem::path& Path, TNetpbm& Out) {
    std::ifstream in(Path, std::ios::binary);
    std::string magic;
    in >> magic;
    int32_t maxval = 0;
    if (magic == "P6") {
        in >> Out.Width >> Out.Height >> maxval;
        Out.Depth = 3;
    } else if (magic == "P7") {
        std::string key;
        // Reads PAM header keys until ENDHDR; a key it does not use, such as TUPLTYPE, has the
        // rest of its line skipped so its value is not taken for a key.
        while (in >> key && key != "ENDHDR") {
            if (key == "WIDTH")
                in >> Out.Width;
            else if (key == "HEIGHT")
                in >> Out.Height;
            else if (key == "DEPTH")
                in >> Out.Depth;
            else if (key == "MAXVAL")
                in >> maxval;
            else
                std::getline(in, key);
        }
    } else {
        return false;
    }
    // Consumes the single whitespace byte that ends the header, so the first byte read next is the
    // first sample rather than a newline.
    in.get();
    Out.Samples.resize(static_cast<size_t>(Out.Width) * Out.Height * Out.Depth);
    in.read(Out.Samples.data(), static_cast<std::streamsize>(Out.Samples.size()));
    // Maxval must be exactly 255, because a larger one would mean two bytes per sample and the
    // block read above would be misaligned.
    return maxval == 255 && in.gcount() == static_cast<std::streamsize>(Out.Samples.size());
}

// Writes the picture as RGB (PPM) or, with its alpha channel, as RGBA (PAM).
void WriteNetpbm(TVLBitmap& B, const std::filesystem::path& Path, bool WithAlpha) {
    // The whole file is built in memory and written in one call; samples go out as red, green,
    // blue and then alpha when WithAlpha is set.
    std::ostringstream s;
    const int32_t w = B.GetWidth(), h = B.GetHeight();
    if (WithAlpha)
        s << "P7\nWIDTH " << w << "\nHEIGHT " << h
          << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        s << "P6\n" << w << " " << h << "\n255\n";
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const TVLRGB p = B.GetPixelAsRGB(x, y);
            s << static_cast<char>(p.r) << static_cast<char>(p.g) << static_cast<char>(p.b);
            if (WithAlpha) s << static_cast<char>(B.GetAlphaPixel(x, y));
        }
    WriteFileBytes(Path, s.str());
}

// The tests that need ImageMagick skip themselves when this returns false, rather than failing.
bool HaveConvert() {
    return ToolExists("convert");
}

// Runs convert on the picture with Options between input and output; the reference and the
// page offset of the result (zero when convert reports none).
bool ConvertPicture(TVLBitmap& B, bool WithAlpha, const std::string& Options, TNetpbm& Out,
                    int32_t& PageX, int32_t& PageY) {
    // Both temporary files carry the .pam extension when alpha is wanted and .ppm otherwise, so
    // convert reads and writes the matching Netpbm variant.
    const auto in = UniqueTempPath("rot-in"), out = UniqueTempPath("rot-out");
    const std::string ext = WithAlpha ? ".pam" : ".ppm";
    WriteNetpbm(B, in.string() + ext, WithAlpha);
    std::string info;
    // One convert run applies Options, writes the result as 8-bit samples with -write, and then
    // prints the page offset of that result through the info: output with the %X %Y escapes.
    const bool ran =
        RunTool("convert '" + in.string() + ext + "' " + Options + " -depth 8 -write '" +
                    out.string() + ext + "' -format '%X %Y' info:",
                info);
    std::istringstream page(info);
    // If convert prints nothing the stream extraction fails and both offsets stay at the zero set
    // here.
    PageX = PageY = 0;
    page >> PageX >> PageY;
    // The result file is read only if the tool ran; both temporary files are removed whether or
    // not that succeeded.
    const bool read = ran && ReadNetpbm(out.string() + ext, Out);
    std::filesystem::remove(in.string() + ext);
    std::filesystem::remove(out.string() + ext);
    return read;
}

// A picture with no edges inside: waves of about 40 pixels per period.
void MakeSmooth(TVLBitmap& B, int32_t W, int32_t H) {
    // ASSERT_TRUE returns from this void function on failure, leaving B unfilled.
    ASSERT_TRUE(B.Allocate(W, H, vl24RGB));
    // Each channel is 128 plus or minus 90, so every value lies in 38..218 and the cast to uint8_t
    // never wraps; the cast truncates toward zero.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            B.SetPixelRGB(x, y,
                          TVLRGB{static_cast<uint8_t>(128 + 90 * std::cos((x + 2 * y) / 29.0)),
                                 static_cast<uint8_t>(128 + 90 * std::cos(y / 23.0)),
                                 static_cast<uint8_t>(128 + 90 * std::sin(x / 31.0))});
}

// PSNR of our rotation against the reference over the pixels that come from at least Margin
// pixels inside the W x H source. Both results are placed by the position of the source centre
// in them; Mismatches counts the pixels that differ at all.
struct TComparison {
    // Psnr is in decibels, DifferentShare is the fraction of compared pixels that differ in any
    // channel, and Count is how many pixels were compared.
    double Psnr = 0;
    double DifferentShare = 0;
    int64_t Count = 0;
};

// For each reference pixel, takes its offset from the reference centre, rotates that offset back
// into source coordinates around the source centre, and skips it when it lands within Margin of
// the source border. Our pixel is then taken at the same offset from our own centre. Centre
// parameters are in pixel coordinates of each result.
TComparison CompareInterior(TVLBitmap& Ours, double OursCX, double OursCY, const TNetpbm& Ref,
                            double RefCX, double RefCY, double Angle, int32_t W, int32_t H,
                            double Margin) {
    const double a = Angle * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
    const double scx = (W - 1) / 2.0, scy = (H - 1) / 2.0;
    double squared = 0;
    int64_t count = 0, different = 0;
    for (int32_t j = 0; j < Ref.Height; ++j)
        for (int32_t i = 0; i < Ref.Width; ++i) {
            const double dx = i - RefCX, dy = j - RefCY;
            // The inverse rotation of the offset: at 90 degrees c is 0 and s is 1, so sx = scx -
            // dy and sy = scy + dx.
            const double sx = dx * c - dy * s + scx, sy = dx * s + dy * c + scy;
            // Pixels near the source border mix in background, and the two programs treat that
            // band differently, so only the interior is scored.
            if (sx < Margin || sy < Margin || sx > W - 1 - Margin || sy > H - 1 - Margin) continue;
            // When both centres fall on whole pixels and the offsets are whole numbers, the
            // rounding is exact and no pixel is shifted by half a step.
            const auto ox = static_cast<int32_t>(std::lround(OursCX + dx));
            const auto oy = static_cast<int32_t>(std::lround(OursCY + dy));
            if (ox < 0 || oy < 0 || ox >= Ours.GetWidth() || oy >= Ours.GetHeight()) continue;
            const TVLRGB p = Ours.GetPixelAsRGB(ox, oy);
            const uint8_t* r = Ref.At(i, j);
            const int dr = p.r - r[0], dg = p.g - r[1], db = p.b - r[2];
            squared += dr * dr + dg * dg + db * db;
            // OR of the signed differences is non-zero exactly when at least one channel differs.
            different += (dr | dg | db) != 0;
            ++count;
        }
    TComparison result;
    result.Count = count;
    // Mean squared error per channel; max with 1 avoids division by zero, and an empty comparison
    // reports 99 through the zero branch below, which is why the tests also check Count.
    const double mse = squared / (3.0 * std::max<int64_t>(count, 1));
    // Example: an MSE of 6.5 gives 10 * log10(65025 / 6.5), about 10 * 4.0 = 40 dB.
    result.Psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    result.DifferentShare = static_cast<double>(different) / std::max<int64_t>(count, 1);
    return result;
}

// A source size near Base whose rotated size Size(W, H) differs from it by an even number on
// both sides, so that the centres of both pictures fall on pixels.
// Odd sizes put the source centre on a pixel too, so that no source position is a tie between
// two pixels that the two programs could break differently.
template <class SizeFn> void EvenlyCentred(int32_t Base, SizeFn Size, int32_t& W, int32_t& H) {
    // Both W and H stay odd because they start ORed with 1 and step by 2; for Base 110, W runs
    // through 111..133 and H through 91..109, and the first pair that works is kept.
    for (W = Base | 1; W < Base + 24; W += 2)
        for (H = (Base - 20) | 1; H < Base; H += 2) {
            int32_t rw = 0, rh = 0;
            Size(W, H, rw, rh);
            // Size reports the rotated size for the candidate; an even growth on both axes keeps
            // the rotated centre (size - 1) / 2 on a whole pixel just as the odd source's centre
            // is.
            if ((rw - W) % 2 == 0 && (rh - H) % 2 == 0) return;
        }
    // Reached only when no pair in the ranges works; FAIL() returns from this void function with W
    // and H left past the end of their ranges.
    FAIL() << "no evenly centred size";
}

// The colour comes out as a single-quoted rgb(r,g,b) argument, so the shell passes the parentheses
// through to convert.
std::string ColorArg(TColor Color) {
    TVLRGB rgb;
    ColorToRGBTriple(Color, rgb);
    return "'rgb(" + std::to_string(rgb.r) + "," + std::to_string(rgb.g) + "," +
           std::to_string(rgb.b) + ")'";
}

// A component with undo, owned for the length of a test.
struct TOwnedProc {
    // Owner is declared first, so it exists before Proc's initialiser takes its address.
    TComponent Owner{nullptr};
    TVistrelProc* Proc = new TVistrelProc(&Owner);
};

// The pixels of Source turned a quarter left (Left) or right, as a plain transpose gives them: the
// used bytes of every row, a 1-bit row's bits past its last pixel 0.
std::string TransposedPixels(TVLBitmap& Source, bool Left) {
    // Output row y holds what was source column y, so there are w output rows of h pixels each.
    const int32_t w = Source.GetWidth(), h = Source.GetHeight(), bits = Source.GetBitCount();
    // Bytes per output row, rounded up: for h = 45 that is (45 + 7) / 8 = 6 bytes at 1 bit and (45
    // * 24 + 7) / 8 = 135 bytes at 24 bits.
    const int32_t bytes = (h * bits + 7) / 8;
    std::string s;
    for (int32_t y = 0; y < w; ++y) {
        std::string row(static_cast<size_t>(bytes), '\0');
        for (int32_t x = 0; x < h; ++x) {
            // Turning left, output (0, 0) comes from the source's top-right pixel (column w - 1,
            // row 0); turning right, it comes from the bottom-left pixel (column 0, row h - 1).
            const uint8_t* from = Source.GetScanline(Left ? x : h - 1 - x);
            const int32_t column = Left ? w - 1 - y : y;
            if (bits == 1) {
                // Bits are most significant first within each byte, in both the source row and the
                // built row; bits past the last pixel are never set, so they stay 0.
                if ((from[column / 8] >> (7 - column % 8)) & 1) row[x / 8] |= char(0x80 >> (x % 8));
            } else {
                // Formats other than 1-bit are treated as whole bytes per pixel, and each pixel's
                // n bytes are copied unchanged.
                const int32_t n = bits / 8;
                row.replace(static_cast<size_t>(x * n), n,
                            reinterpret_cast<const char*>(from + column * n), n);
            }
        }
        // Rows are joined with no padding, so only the used bytes of each row are compared.
        s += row;
    }
    return s;
}

} // namespace

// ---- Quarter turns ----

TEST(RotateQuarterTurns, EveryFormatWithAlphaMatchesImageMagick) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert missing";
    // Starts at 1, so the format with code 0 is not tested.
    for (int code = 1; code < VLPixelFormatCount; ++code) {
        for (double angle : {90.0, 180.0, 270.0, -90.0}) {
            for (bool antiAlias : {false, true}) {
                const auto format = static_cast<TVLPixelFormat>(code);
                SCOPED_TRACE("format " + std::to_string(code) + " at " + std::to_string(angle) +
                             (antiAlias ? " antialiased" : ""));
                TVLBitmap image;
                // The format code doubles as the picture's seed, and the last argument gives the
                // picture an alpha channel.
                MakePicture(image, 11, 6, format, static_cast<uint32_t>(code), true);
                TNetpbm ref;
                int32_t px = 0, py = 0;
                // convert's -rotate turns clockwise for positive angles, while Rotate turns
                // counterclockwise (see the letters test), hence the negated angle.
                ASSERT_TRUE(ConvertPicture(image, true,
                                           "-rotate " + std::to_string(static_cast<int>(-angle)),
                                           ref, px, py));
                TVistrelProc proc(nullptr);
                proc.SetAttachedBitmap(&image);
                // Quarter turns must match exactly whether or not antialiasing is asked for.
                proc.Rotate(angle, antiAlias, 0, -1);
                ASSERT_EQ(image.GetPixelFormat(), format);
                ASSERT_EQ(image.GetWidth(), ref.Width);
                ASSERT_EQ(image.GetHeight(), ref.Height);
                for (int32_t y = 0; y < ref.Height; ++y)
                    for (int32_t x = 0; x < ref.Width; ++x) {
                        const TVLRGB p = image.GetPixelAsRGB(x, y);
                        const uint8_t* r = ref.At(x, y);
                        // The reference holds red, green, blue, alpha in that order, as
                        // WriteNetpbm wrote them; they are listed here in reverse for the TVLRGB
                        // brace initialiser.
                        ASSERT_EQ((TVLRGB{r[2], r[1], r[0]}), p) << x << "," << y;
                        ASSERT_EQ(image.GetAlphaPixel(x, y), r[3]) << x << "," << y;
                    }
            }
        }
    }
}

// Every pixel format at sizes across the turn's tiles (64 rows by 64 columns), in memory on one
// thread and on the library's threads and in a temporary file: the pixels and the alpha channel
// are a plain transpose's. The work, run here on a thread of its own, only reads the image, and
// an undo brings the picture back (a picture of 2 x 2 pixels or more).
TEST(RotateQuarterTurns, EveryFormatAndOddSizeIsAPlainTranspose) {
    const struct {
        int32_t W, H;
    } sizes[] = {{1, 1}, {2, 3}, {67, 45}, {16, 130}, {130, 17}, {129, 65}, {68, 20}};
    const struct {
        const char* Name;
        int64_t MinFileSize;
        int32_t Threads;
    } places[] = {{"memory, one thread", INT64_MAX, 1},
                  {"memory, all threads", INT64_MAX, 0},
                  {"file", 0, 1}};
    const int32_t savedThreads = VLThreadCount;
    for (const auto& place : places) {
        VLThreadCount = place.Threads;
        for (int code = 1; code < VLPixelFormatCount; ++code) {
            for (const auto& size : sizes) {
                for (double angle : {90.0, 270.0, -90.0}) {
                    const auto format = static_cast<TVLPixelFormat>(code);
                    SCOPED_TRACE(std::string(place.Name) + ", format " + std::to_string(code) +
                                 ", " + std::to_string(size.W) + " x " + std::to_string(size.H) +
                                 " at " + std::to_string(angle));
                    TVLBitmap image;
                    image.MinFileSize = place.MinFileSize;
                    MakePicture(image, size.W, size.H, format, static_cast<uint32_t>(code), true);
                    ASSERT_EQ(image.GetLocation() == TVLLocation::vlFile, place.MinFileSize == 0);
                    TVLBitmap source;
                    // Kept for building the expected transpose and for checking the undo.
                    source.Assign(&image);
                    // Only +90 turns left; 270 and -90 both turn right.
                    const bool left = angle == 90;
                    const std::string expected = TransposedPixels(source, left) + "|" +
                                                 TransposedPixels(*source.GetAlphaChannel(), left);
                    TOwnedProc owned;
                    owned.Proc->SetAttachedBitmap(&image);
                    int32_t works = 0;
                    // Runs the work on a thread of its own and checks that the image bytes are
                    // unchanged while it runs, so the rotated result must be built apart from the
                    // image and applied afterwards. Exactly one call is expected per rotation.
                    owned.Proc->RunWork = [&](const std::function<void()>& Work) {
                        const std::string before = Pixels(image);
                        std::thread(Work).join();
                        EXPECT_EQ(Pixels(image), before) << "the work changed the image";
                        ++works;
                    };
                    owned.Proc->Rotate(angle, false, 0, -1);
                    EXPECT_EQ(works, 1);
                    ASSERT_EQ(image.GetPixelFormat(), format);
                    ASSERT_EQ(image.GetWidth(), size.H);
                    ASSERT_EQ(image.GetHeight(), size.W);
                    EXPECT_EQ(Pixels(image), expected);
                    // A picture under 2 x 2 pixels is not worth an undo entry.
                    if (size.W < 2 || size.H < 2) continue;
                    // After the undo the pixels and alpha must equal the copy taken before the
                    // turn.
                    owned.Proc->Undo(false);
                    EXPECT_EQ(Pixels(image), Pixels(source)) << "the undo";
                }
            }
        }
    }
    // Restores the global thread count so later tests see it as they found it.
    VLThreadCount = savedThreads;
}

TEST(RotateQuarterTurns, LettersAndTheWholeTurn) {
    TVLBitmap image;
    // Each grey byte holds a letter, so a row reads as text: the picture is ABCD over EFGH.
    ASSERT_TRUE(image.Allocate(4, 2, vl8g));
    for (int32_t i = 0; i < 8; ++i)
        image.GetScanline(i / 4)[i % 4] = static_cast<uint8_t>('A' + i);
    auto letters = [&] {
        std::string s;
        for (int32_t y = 0; y < image.GetHeight(); ++y) {
            if (y > 0) s += '/';
            s.append(reinterpret_cast<const char*>(image.GetScanline(y)), image.GetWidth());
        }
        return s;
    };
    TOwnedProc owned;
    TEventLog log;
    log.Attach(*owned.Proc);
    owned.Proc->SetAttachedBitmap(&image);
    // A zero angle must do nothing, not even start progress or record an undo.
    owned.Proc->Rotate(0, false, 0, -1);
    EXPECT_TRUE(log.Events.empty());
    owned.Proc->Rotate(90, false, 0, -1);
    // Turning 90 degrees counterclockwise puts the last column, D over H, on top.
    EXPECT_EQ(letters(), "DH/CG/BF/AE");
    owned.Proc->Rotate(-90, false, 0, -1);
    // The -90 undoes the previous turn and 270 then turns right from the start, putting the first
    // column, read upward as E then A, on top.
    owned.Proc->Rotate(270, false, 0, -1);
    EXPECT_EQ(letters(), "EA/FB/GC/HD");
    // Brings the picture back to ABCD/EFGH before the whole turn.
    owned.Proc->Rotate(90, false, 0, -1);
    log.Events.clear();
    owned.Proc->Rotate(360, false, 0, -1);
    EXPECT_EQ(letters(), "ABCD/EFGH");
    // A whole turn leaves the pixels as they were but still records an undo entry and reports
    // progress, unlike the zero angle above.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"undo:1", "p:100", "finish"}));
    EXPECT_EQ(owned.Proc->GetUndoCaption(0), u"Rotate 360");
}

TEST(RotateQuarterTurns, QuarterCopiesAndOneBitExactAngles) {
    TVLBitmap source, cw, ccw;
    MakePicture(source, 5, 3, vl24RGB, 1);
    // Clockwise: output (0, 0) is the source's bottom-left pixel (0, 2), and the width becomes the
    // source height of 3.
    RotateQuarterCW24(source, cw);
    RotateQuarterCCW24(source, ccw);
    ASSERT_EQ(cw.GetWidth(), 3);
    EXPECT_EQ(cw.GetPixelRGB(0, 0), source.GetPixelRGB(0, 2));
    EXPECT_EQ(ccw.GetPixelRGB(0, 0), source.GetPixelRGB(4, 0));
    TVLBitmap grey, cw8;
    MakePicture(grey, 5, 3, vl8g, 2);
    RotateQuarterCW8(grey, cw8);
    // Clockwise maps source (x, y) to output (h - 1 - y, x) with h = 3, so grey (4, 0) lands at
    // (2, 4).
    EXPECT_EQ(cw8.GetPixel8(2, 4), grey.GetPixel8(4, 0));
    // Reuses cw8 as destination; with a 24-bit source it keeps its 8-bit grey format.
    RotateQuarterCCW8(source, cw8); // not one byte per pixel: untouched
    EXPECT_EQ(cw8.GetPixelFormat(), vl8g);

    for (double angle : {90.0, -90.0, 270.0, 180.0, -180.0}) {
        SCOPED_TRACE(angle);
        TVLBitmap bits, expected;
        MakePicture(bits, 13, 5, vl1g, 3);
        // At exact multiples of 90 the 1-bit routine must give the nearest rotation's bytes.
        RotateNearest(bits, expected, angle, 0);
        Rotate1Bit(bits, angle, false);
        EXPECT_EQ(Pixels(bits), Pixels(expected));
    }
}

// ---- Sizes ----

TEST(RotateSizes, TheThreeTechniques) {
    struct TCase {
        TVLPixelFormat Format;
        int32_t W, H;
        double Angle;
        bool AntiAlias;
        // Mode 0 with antialiasing selects shears, 1 bilinear and 2 bicubic interpolation,
        // matching the modes compared against ImageMagick below.
        uint8_t Mode;
        int32_t ExpectW, ExpectH;
    };
    const TCase cases[] = {
        {vl24RGB, 100, 50, 45, false, 0, 106, 106}, // nearest: the rotated box
        {vl24RGB, 100, 100, 45, true, 0, 143, 141}, // shears
        {vl24RGB, 100, 100, 30, true, 1, 137, 137}, // interpolated
        {vl24RGB, 100, 100, 30, true, 2, 137, 137},
        {vl24RGB, 100, 100, 90, true, 1, 100, 100}, // a quarter turn: exact
        {vl24RGB, 1, 1, 30, true, 1, 2, 2},
        {vl1g, 100, 50, 30, true, 0, 111, 93}, // four-decimal sine and cosine
        {vl8g, 100, 50, 30, true, 2, 112, 93}, // only 24-bit images interpolate
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.Format)) + " at " + std::to_string(c.Angle) +
                     " mode " + std::to_string(c.Mode));
        TVLBitmap image;
        MakePicture(image, c.W, c.H, c.Format, 1, true);
        TVistrelProc proc(nullptr);
        proc.SetAttachedBitmap(&image);
        proc.Rotate(c.Angle, c.AntiAlias, c.Mode, -1);
        EXPECT_EQ(image.GetWidth(), c.ExpectW);
        EXPECT_EQ(image.GetHeight(), c.ExpectH);
        // The alpha channel must exist after the turn and have the same size as the picture.
        ASSERT_TRUE(image.HasAlphaChannel());
        EXPECT_EQ(image.GetAlphaChannel()->GetWidth(), c.ExpectW);
        EXPECT_EQ(image.GetAlphaChannel()->GetHeight(), c.ExpectH);
    }
}

// ---- Against ImageMagick ----

TEST(RotateAgainstImageMagick, ShearsInTheInterior) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert missing";
    // The background is handed to both programs, so the corners outside the rotated source agree.
    const TColor background = 0x205080;
    for (double angle : {17.0, 30.0, 45.0, -30.0, 120.0}) {
        SCOPED_TRACE(angle);
        TVLBitmap image;
        MakeSmooth(image, 121, 97);
        TNetpbm ref;
        int32_t px = 0, py = 0;
        ASSERT_TRUE(ConvertPicture(image, false,
                                   "-background " + ColorArg(background) + " -rotate " +
                                       std::to_string(-angle),
                                   ref, px, py));
        TVistrelProc proc(nullptr);
        proc.SetAttachedBitmap(&image);
        proc.Rotate(angle, true, 0, background);
        const TComparison c =
            CompareInterior(image, (image.GetWidth() - 1) / 2.0, (image.GetHeight() - 1) / 2.0, ref,
                            121 / 2.0 - px - 0.5, 97 / 2.0 - py - 0.5, angle, 121, 97, 6);
        // A floor on the compared pixels, so that a near-empty overlap cannot pass on a high PSNR.
        EXPECT_GT(c.Count, 3000);
        EXPECT_GE(c.Psnr, 30.0);
        // The corners are background.
        EXPECT_EQ(RGBTripleToColor(image.GetPixelRGB(0, 0)), background);
    }
}

TEST(RotateAgainstImageMagick, InterpolatedAndNearestInTheInterior) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick convert missing";
    struct TCase {
        const char* Name;
        bool AntiAlias;
        uint8_t Mode;
        const char* Interpolate;
        double MinPsnr;
        double MaxDifferent;
    };
    // Bicubic is compared with ImageMagick's Catmull-Rom interpolation. A MaxDifferent of 1 puts
    // no limit on differing pixels for the interpolated modes, while nearest may differ at 1
    // percent of pixels at most, with no PSNR floor.
    const TCase cases[] = {{"bilinear", true, 1, "bilinear", 35, 1},
                           {"bicubic", true, 2, "catrom", 35, 1},
                           {"nearest", false, 0, "nearest", 0, 0.01}};
    for (const TCase& t : cases) {
        for (double angle : {17.0, 30.0, 45.0}) {
            SCOPED_TRACE(std::string(t.Name) + " at " + std::to_string(angle));
            // Sizes whose rotated centres fall on pixels in both results.
            const bool interpolated = t.AntiAlias;
            int32_t w = 0, h = 0;
            EvenlyCentred(
                110,
                [&](int32_t W, int32_t H, int32_t& RW, int32_t& RH) {
                    // Mirrors the interpolated size formula worked through in the sizes test;
                    // nearest uses the rotated box instead.
                    if (interpolated) {
                        const double a = angle * std::numbers::pi / 180;
                        const double s = std::fabs(std::sin(a)), c = std::fabs(std::cos(a));
                        RW = static_cast<int32_t>(std::nearbyint(s * (H + 5) + c * (W + 5))) - 6;
                        RH = static_cast<int32_t>(std::nearbyint(c * (H + 5) + s * (W + 5))) - 6;
                    } else {
                        RotatedBox(W, H, angle, RW, RH);
                    }
                },
                w, h);
            TVLBitmap image;
            MakeSmooth(image, w, h);
            TNetpbm ref;
            int32_t px = 0, py = 0;
            // With a point filter the reference is plain interpolation, and +distort SRT enlarges
            // the canvas to hold the whole rotated picture, with black outside the source.
            ASSERT_TRUE(ConvertPicture(image, false,
                                       std::string("-virtual-pixel background -background black "
                                                   "-filter point -interpolate ") +
                                           t.Interpolate + " +distort SRT " +
                                           std::to_string(-angle),
                                       ref, px, py));
            TVistrelProc proc(nullptr);
            proc.SetAttachedBitmap(&image);
            // Background 0 corresponds to the reference's black background.
            proc.Rotate(angle, t.AntiAlias, t.Mode, 0);
            const TComparison c =
                CompareInterior(image, (image.GetWidth() - 1) / 2.0, (image.GetHeight() - 1) / 2.0,
                                ref, w / 2.0 - px - 0.5, h / 2.0 - py - 0.5, angle, w, h, 4);
            EXPECT_GT(c.Count, 3000);
            EXPECT_GE(c.Psnr, t.MinPsnr);
            EXPECT_LE(c.DifferentShare, t.MaxDifferent);
        }
    }
}

// ---- The routines' own cases ----

TEST(RotateByShears, AngleNormalisationAndExactCopies) {
    TVLBitmap source;
    MakePicture(source, 30, 20, vl24RGB, 5);
    auto rotated = [&](double Angle, bool AntiAlias) {
        TVLBitmap b;
        b.Assign(&source);
        RotateByShears(b, AntiAlias, Angle, 0x102030);
        // An empty string stands for a result with no width, so failing rotations compare unequal
        // to real results.
        return b.GetWidth() > 0
                   ? std::to_string(b.GetWidth()) + "x" + std::to_string(b.GetHeight()) + Pixels(b)
                   : std::string();
    };
    // 400 degrees must fold to 40, and -100 must equal a right quarter turn followed by -10.
    EXPECT_EQ(rotated(400, true), rotated(40, true));
    EXPECT_EQ(rotated(-100, true), [&] {
        TVLBitmap b;
        b.Assign(&source);
        TurnBitmap(b, VLTurnRight);
        RotateByShears(b, true, -10, 0x102030);
        return std::to_string(b.GetWidth()) + "x" + std::to_string(b.GetHeight()) + Pixels(b);
    }());
    // 0.0004 degrees is below a thousandth, so the picture comes back unchanged at its size.
    EXPECT_EQ(rotated(0.0004, true), "30x20" + Pixels(source));
    EXPECT_EQ(rotated(90, true), [&] {
        TVLBitmap b;
        RotateNearest(source, b, 90, 0);
        return "20x30" + Pixels(b);
    }());
    // Without antialiasing every pixel is a source pixel or the background.
    TVLBitmap flat;
    ASSERT_TRUE(flat.Allocate(40, 30, vl24RGB));
    flat.Fill(0x0000FF);
    // With antialiasing off, any mixing of the two colours would show as a third colour.
    RotateByShears(flat, false, 33, 0x00FF00);
    for (int32_t y = 0; y < flat.GetHeight(); ++y)
        for (int32_t x = 0; x < flat.GetWidth(); ++x) {
            const TVLRGB p = flat.GetPixelRGB(x, y);
            ASSERT_TRUE(p == (TVLRGB{0, 0, 255}) || p == (TVLRGB{0, 255, 0})) << x << "," << y;
        }
    // Flat areas keep their colour exactly, odd levels included.
    ASSERT_TRUE(flat.Allocate(40, 30, vl24RGB));
    // 0x65 is 101, an odd level, and the background is the same colour, so every output pixel must
    // stay exactly 101 despite the three shears.
    flat.Fill(0x656565);
    RotateByShears(flat, true, 17, 0x656565);
    for (int32_t y = 0; y < flat.GetHeight(); ++y)
        for (int32_t x = 0; x < flat.GetWidth(); ++x)
            ASSERT_EQ(flat.GetPixelRGB(x, y), (TVLRGB{0x65, 0x65, 0x65})) << x << "," << y;
}

TEST(RotateByShears, AnglesAreCutToThousandthsOfADegreeTowardZero) {
    // Sizes from the three-shear formulas for a 100 x 60 picture: a thousandth of a degree
    // already shears (102 x 61), nine ten-thousandths do not; 45 degrees shears without a
    // quarter turn (114 x 114), 45.001 after one (114 x 113). Rounding the thousandths, or
    // cutting them toward minus infinity, moves some of these across.
    struct TCase {
        double Angle;
        int32_t W, H;
        bool Unchanged;
    };
    const TCase cases[] = {
        {0.0009, 100, 60, true},     {-0.0009, 100, 60, true},   {0.001, 102, 61, false},
        {-0.001, 102, 61, false},    {45.0009, 114, 114, false}, {45.001, 114, 113, false},
        {-45.0009, 114, 114, false}, {-45.001, 114, 113, false}, {360.0009, 100, 60, true},
    };
    TVLBitmap source;
    MakePicture(source, 100, 60, vl24RGB, 9);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Angle);
        TVLBitmap b;
        b.Assign(&source);
        RotateByShears(b, true, c.Angle, 0x102030);
        EXPECT_EQ(b.GetWidth(), c.W);
        EXPECT_EQ(b.GetHeight(), c.H);
        // Below a thousandth of a degree the pixels as well as the size must be the source's.
        if (c.Unchanged) {
            EXPECT_EQ(Pixels(b), Pixels(source));
        }
    }
    // Just past a quarter turn the angle folds to exactly 0: the turn alone, as at 90.
    TVLBitmap turned, exact;
    turned.Assign(&source);
    exact.Assign(&source);
    RotateByShears(turned, true, 90.0009, 0);
    RotateByShears(exact, true, 90, 0);
    EXPECT_EQ(turned.GetWidth(), 60);
    EXPECT_EQ(Pixels(turned), Pixels(exact));
}

TEST(RotateByShears, OtherFormatsAreTurnedByWholePixels) {
    // RotateByShears on any of these formats must equal the nearest rotation byte for byte,
    // including exact quarter turns.
    for (TVLPixelFormat format : {vl8g, vl8p, vl16g, vl32f, vlCMYK, vlRGB48, vlCIELab, vl32RGB}) {
        for (double angle : {90.0, -90.0, 30.0}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " at " + std::to_string(angle));
            TVLBitmap image, expected;
            MakePicture(image, 9, 6, format, 4);
            RotateNearest(image, expected, angle, RGBTripleToColor(TVLRGB{3, 2, 1}));
            RotateByShears(image, true, angle, 0x010203);
            ASSERT_EQ(image.GetPixelFormat(), format);
            EXPECT_EQ(Pixels(image), Pixels(expected));
        }
    }
}

TEST(Rotate1Bit, CornersFollowTheBackground) {
    struct TCase {
        bool AntiAlias;
        TColor Background;
        bool WhiteCorners;
    };
    // With antialiasing the corners are white for the first two backgrounds and black for
    // 0x00FFFF, and without antialiasing they are black even on a white background.
    const TCase cases[] = {{true, 0xFFFFFF, true},
                           {true, 0x0101FF, true},
                           {true, 0x00FFFF, false},
                           {false, 0xFFFFFF, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Background);
        TVLBitmap bits;
        ASSERT_TRUE(bits.Allocate(40, 30, vl1g));
        bits.Fill(0);
        TVistrelProc proc(nullptr);
        proc.SetAttachedBitmap(&bits);
        proc.Rotate(30, c.AntiAlias, 0, c.Background);
        ASSERT_EQ(bits.GetPixelFormat(), vl1g);
        // The top-left and bottom-right corners lie outside the turned picture, so they show the
        // background, while the centre keeps the all-zero source.
        EXPECT_EQ(GetRowBit(bits.GetScanline(0), 0) != 0, c.WhiteCorners);
        const int32_t w = bits.GetWidth() - 1;
        EXPECT_EQ(GetRowBit(bits.GetScanline(bits.GetHeight() - 1), static_cast<uint32_t>(w)) != 0,
                  c.WhiteCorners);
        EXPECT_EQ(GetRowBit(bits.GetScanline(bits.GetHeight() / 2), bits.GetWidth() / 2), 0);
    }
}

TEST(Rotate8Bit, KeepsThePaletteAndFillsTheBackground) {
    TVLBitmap image;
    MakePicture(image, 20, 12, vl8p, 1);
    image.SetPaletteColor(7, TVLRGB{1, 2, 3});
    // The background is given as palette index 7, which was set to a known colour just above.
    Rotate8Bit(image, 30, 7);
    EXPECT_EQ(image.GetPixelFormat(), vl8p);
    EXPECT_EQ(image.GetPixel8(0, 0), 7);
    // The palette survives, so index 7 still reads as the colour set before the turn.
    EXPECT_EQ(image.GetPixelAsRGB(0, 0), (TVLRGB{1, 2, 3}));
}

TEST(RotateNearestPath, PaletteAlphaAndProgress) {
    TVLBitmap image;
    MakePicture(image, 40, 20, vl8p, 2, true);
    image.SetPaletteColor(9, TVLRGB{10, 20, 30});
    image.GetAlphaChannel()->Fill(200);
    TOwnedProc owned;
    TEventLog log;
    log.Attach(*owned.Proc);
    owned.Proc->SetAttachedBitmap(&image);
    // Background 9 is a palette index here too; the alpha outside the turned picture becomes 0
    // while the inside keeps 200.
    owned.Proc->Rotate(45, false, 0, 9);
    EXPECT_EQ(image.GetPixelFormat(), vl8p);
    EXPECT_EQ(image.GetPixelAsRGB(0, 0), (TVLRGB{10, 20, 30}));
    EXPECT_EQ(image.GetAlphaPixel(0, 0), 0);
    EXPECT_EQ(image.GetAlphaPixel(image.GetWidth() / 2, image.GetHeight() / 2), 200);
    // Full is expected to be false once the alpha channel mixes 0 and 200.
    EXPECT_FALSE(image.GetAlphaChannel()->Full);
    EXPECT_TRUE(log.ProgressInRange());
    // One undo entry, progress to 100 and a finish are the milestones of a rotation.
    EXPECT_EQ(log.Milestones(), (std::vector<std::string>{"undo:1", "p:100", "finish"}));
}

TEST(RotateInterpolated, ModesEdgesAndAlpha) {
    TVLBitmap bilinear, other;
    MakePicture(bilinear, 30, 20, vl24RGB, 3);
    other.Assign(&bilinear);
    RotateInterpolated24(bilinear, 30, 0x102030, 1);
    // Mode 7 is not a known mode and must give the bilinear bytes.
    RotateInterpolated24(other, 30, 0x102030, 7); // an unknown mode samples bilinearly
    EXPECT_EQ(Pixels(other), Pixels(bilinear));

    // A black-to-white edge: the bicubic undershoot on the black side is clamped to black, so
    // that it is black wherever the bilinear result (which cannot undershoot) is.
    TVLBitmap edge, linear;
    ASSERT_TRUE(edge.Allocate(40, 40, vl24RGB));
    edge.Fill(0);
    // The right half, columns 20..39, is white and the left is black, so a half-degree turn puts
    // an edge down the middle.
    edge.FillRect(20, 0, 39, 39, 0xFFFFFF);
    linear.Assign(&edge);
    RotateInterpolated24(edge, 0.5, 0, 2);
    RotateInterpolated24(linear, 0.5, 0, 1);
    ASSERT_EQ(edge.GetWidth(), linear.GetWidth());
    // Only the interior is checked, away from the background at the borders.
    for (int32_t y = 10; y < 30; ++y)
        for (int32_t x = 3; x < 28; ++x)
            if (linear.GetPixelRGB(x, y).g == 0) {
                EXPECT_EQ(edge.GetPixelRGB(x, y).g, 0) << x << "," << y;
            }

    TVLBitmap image;
    MakePicture(image, 30, 20, vl24RGB, 3, true);
    image.GetAlphaChannel()->Fill(255);
    TVistrelProc proc(nullptr);
    TEventLog log;
    log.Attach(proc);
    proc.SetAttachedBitmap(&image);
    // Bicubic on 24-bit with alpha: the alpha is rotated too, 0 outside the source and 255 inside.
    proc.Rotate(30, true, 2, 0);
    EXPECT_EQ(image.GetAlphaPixel(0, 0), 0);
    EXPECT_EQ(image.GetAlphaPixel(image.GetWidth() / 2, image.GetHeight() / 2), 255);
    EXPECT_TRUE(log.ProgressInRange());
}

TEST(RotateShearsPath, AlphaAndProgress) {
    TVLBitmap image;
    MakePicture(image, 50, 30, vl24RGB, 3, true);
    image.GetAlphaChannel()->Fill(255);
    TVistrelProc proc(nullptr);
    TEventLog log;
    log.Attach(proc);
    proc.SetAttachedBitmap(&image);
    // Mode 0 with antialiasing takes the shear path; its alpha must follow the same rule as the
    // interpolated one.
    proc.Rotate(30, true, 0, 0);
    EXPECT_EQ(image.GetAlphaPixel(0, 0), 0);
    EXPECT_EQ(image.GetAlphaPixel(image.GetWidth() / 2, image.GetHeight() / 2), 255);
    EXPECT_TRUE(log.ProgressInRange());
    // finish must be the last event, after all progress.
    EXPECT_EQ(log.Events.back(), "finish");
}

// The sampling paths of the interpolated rotation on seeded random pictures: the generic
// sampler alone, the plain fast loops and the vector ones give the same bytes, for any number
// of threads.
namespace {

void FillRandom(TVLBitmap& B, int32_t W, int32_t H, TVLPixelFormat Format, uint32_t Seed) {
    // Writes W * channels random bytes per row, which covers each pixel's bytes for the two
    // one-byte-per-channel formats used here; the fixed seed makes each picture repeatable.
    ASSERT_TRUE(B.Allocate(W, H, Format));
    std::mt19937 random(Seed);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = B.GetScanline(y);
        for (int32_t i = 0; i < W * B.GetChannelCount(); ++i)
            row[i] = static_cast<uint8_t>(random());
    }
}

// Works on a copy so the same source can be rotated under several switch settings.
std::string RotatedInterpolated(TVLBitmap& Source, double Angle, TColor Background, uint8_t Mode) {
    TVLBitmap b;
    b.Assign(&Source);
    if (b.GetPixelFormat() == vl24RGB)
        RotateInterpolated24(b, Angle, Background, Mode);
    else
        RotateInterpolated8(b, Angle, static_cast<uint8_t>(Background), Mode);
    return std::to_string(b.GetWidth()) + "x" + std::to_string(b.GetHeight()) + Pixels(b);
}

// Restores the sampling switches and the thread count however a test ends.
struct TSamplingScope {
    // Captures the switches and thread count when constructed; the destructor puts them back even
    // when an ASSERT returns early.
    bool Fast = RotateFastKernels, Vector = RotateVectorKernels;
    int32_t Threads = VLThreadCount;
    ~TSamplingScope() {
        RotateFastKernels = Fast;
        RotateVectorKernels = Vector;
        VLThreadCount = Threads;
    }
};

} // namespace

TEST(RotateInterpolated, FastAndVectorLoopsMatchTheGenericSampler) {
    TSamplingScope scope;
    struct TSize {
        int32_t W, H;
    };
    // 300 x 90 turns into more than one tile of columns and of rows.
    const TSize sizes[] = {{1, 1}, {2, 3}, {37, 23}, {300, 90}};
    const double angles[] = {17, -17, 0.3, 45, 100, -135, 260, 359.9};
    const TColor backgrounds[] = {0, 0xFFFFFF, 0x102030};
    uint32_t seed = 1;
    // The seed rises with each case, so every case has its own picture and the background cycles
    // through the three colours.
    for (TVLPixelFormat format : {vl24RGB, vl8g})
        for (const TSize& size : sizes)
            for (double angle : angles)
                for (uint8_t mode : {1, 2}) {
                    const TColor background = backgrounds[seed % 3];
                    SCOPED_TRACE(std::to_string(size.W) + "x" + std::to_string(size.H) +
                                 (format == vl8g ? " grey" : " rgb") + " at " +
                                 std::to_string(angle) + " mode " + std::to_string(mode) +
                                 " background " + std::to_string(background));
                    TVLBitmap source;
                    FillRandom(source, size.W, size.H, format, seed++);
                    // The generic sampler's bytes are the reference; the plain fast loops and then
                    // the vector loops must reproduce them exactly.
                    RotateFastKernels = false;
                    const std::string generic =
                        RotatedInterpolated(source, angle, background, mode);
                    RotateFastKernels = true;
                    RotateVectorKernels = false;
                    EXPECT_EQ(RotatedInterpolated(source, angle, background, mode), generic);
                    RotateVectorKernels = true;
                    EXPECT_EQ(RotatedInterpolated(source, angle, background, mode), generic);
                }
}

TEST(RotateInterpolated, SameBytesForAnyThreadCount) {
    TSamplingScope scope;
    for (TVLPixelFormat format : {vl24RGB, vl8g}) {
        TVLBitmap source;
        // 600 x 400 gives enough rows and columns for the work to be split across threads.
        FillRandom(source, 600, 400, format, 77);
        for (uint8_t mode : {1, 2}) {
            SCOPED_TRACE(std::string(format == vl8g ? "grey" : "rgb") + " mode " +
                         std::to_string(mode));
            VLThreadCount = 1;
            // One thread sets the expected bytes; two and eight threads must not change any of
            // them.
            const std::string single = RotatedInterpolated(source, 17, 0x405060, mode);
            for (int32_t threads : {2, 8}) {
                VLThreadCount = threads;
                EXPECT_EQ(RotatedInterpolated(source, 17, 0x405060, mode), single) << threads;
            }
        }
    }
}

// ---- Undo over many turns ----

TEST(RotateUndo, ThreeHundredQuarterTurnsComeBackAtEveryDepth) {
    TVLBitmap image;
    MakePicture(image, 7, 5, vl24RGB, 9, true);
    // turned[k] is the picture after k left turns, so turned[0] is the original.
    std::string turned[4];
    {
        TVLBitmap copy;
        copy.Assign(&image);
        for (std::string& s : turned) {
            s = Pixels(copy);
            TurnBitmap(copy, VLTurnLeft);
        }
    }
    TOwnedProc owned;
    owned.Proc->SetAttachedBitmap(&image);
    // A limit of 300 keeps an undo entry for every one of the 300 turns below.
    owned.Proc->SetUndoLimit(300);
    for (int i = 0; i < 300; ++i)
        owned.Proc->Rotate(90, false, 0, -1);
    ASSERT_EQ(owned.Proc->GetUndoCount(), 300);
    // 300 quarter turns are 75 whole turns, so the picture is back to the original.
    EXPECT_EQ(Pixels(image), turned[0]); // 300 turns = 75 whole turns
    for (int32_t depth : {0, 1, 2, 3, 150, 298, 299}) {
        SCOPED_TRACE(depth);
        // Entry 299 - depth holds the picture before turn 299 - depth.
        owned.Proc->UndoAt(depth, true);
        // Entry 299 - depth holds the picture after 299 - depth turns: depth 0 gives turned[3] and
        // depth 150 gives turned[149 % 4] = turned[1].
        EXPECT_EQ(Pixels(image), turned[(299 - depth) % 4]);
        // Changes the picture by hand so the redo cannot appear to work merely by leaving the
        // undone state in place.
        TurnBitmap(image, VLTurnHalf);
        owned.Proc->Redo();
        EXPECT_EQ(Pixels(image), turned[0]) << "redo restores the state before the undo";
        // Drops the redo entries before the next depth is undone.
        owned.Proc->DiscardRedo();
    }
}
