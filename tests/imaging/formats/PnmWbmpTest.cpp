// The PNM and WBMP codecs: files netpbm makes at every depth, raw and plain, read as netpbm reads
// them; hand-built files for scaling, comments, clamping and rasters cut short; our files read by
// netpbm and Pillow as the pictures they came from; damaged files never crash.
#include "imaging/core/VLBitmap.h"
#include "imaging/formats/VLPnmWbmp.h"
#include "imaging/io/VLIOParams.h"
#include "platform/rtl/Classes.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;
using enum TVLPixelFormat;

// Interpreter used to check for Pillow and to run it.
const char* const Python = "/usr/bin/python3";

// The text's characters as bytes, with no terminating zero.
TBytes Bytes(const std::string& Text) {
    return TBytes(Text.begin(), Text.end());
}

TBytes Join(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Copies the whole stream from its start, whatever the current position.
TBytes StreamBytes(TMemoryStream& Stream) {
    const auto* m = static_cast<const uint8_t*>(Stream.Memory());
    return TBytes(m, m + Stream.GetSize());
}

// Outcome of one read; Aborted starts false and is the flag the progress record points at.
struct TRead {
    TVLBitmap Bitmap;
    TIOParamsVals Params;
    bool Aborted = false;
};

using TCodecReader = void (*)(TStream&, TVLBitmap&, TIOParamsVals&, TVLProgressRecord&, bool);

// Runs any reader of this signature over a rewound memory stream, passing ParamsOnly as the last
// argument.
void Read(TCodecReader Reader, const TBytes& File, TRead& Out, bool ParamsOnly = false) {
    TMemoryStream stream;
    if (!File.empty()) stream.WriteBuffer(File.data(), static_cast<int64_t>(File.size()));
    stream.SetPosition(0);
    TVLProgressRecord progress;
    progress.AbortFlag = &Out.Aborted;
    Reader(stream, Out.Bitmap, Out.Params, progress, ParamsOnly);
}

using TCodecWriter = void (*)(TStream&, TVLBitmap&, TIOParamsVals&, TVLProgressRecord&);

// Writes Bitmap to Stream; true when the writer set the abort flag.
bool WriteAborts(TCodecWriter Writer, TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params) {
    bool aborted = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    // Takes a TStream, so a stream subclass that refuses writes can stand in.
    Writer(Stream, Bitmap, Params, progress);
    return aborted;
}

// Returns whatever bytes the writer produced, even when it aborted.
TBytes Write(TCodecWriter Writer, TVLBitmap& Bitmap, TIOParamsVals& Params, bool& Aborted) {
    TMemoryStream stream;
    Aborted = WriteAborts(Writer, stream, Bitmap, Params);
    return StreamBytes(stream);
}

// Red, green and blue of every pixel, rows from the top.
TBytes RGBOf(TVLBitmap& Bitmap) {
    TBytes out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// A netpbm file as netpbm's own plain text gives it: the size, maxval and every sample.
struct TNetpbm {
    int32_t Width = 0, Height = 0, MaxVal = 0, Channels = 0;
    std::vector<uint32_t> Samples;
};

// Parses plain P1, P2 or P3 text and checks the sample count. P1 has no maxval, and its digits are
// read one character at a time, since they may be unseparated, as in 01010.
bool ParsePlain(const std::string& Text, TNetpbm& Out) {
    std::istringstream in(Text);
    std::string magic;
    in >> magic >> Out.Width >> Out.Height;
    if (magic == "P1") {
        Out.MaxVal = 1;
        Out.Channels = 1;
        char c = 0;
        while (in >> c)
            Out.Samples.push_back(c == '0' ? 1 : 0); // as brightness: 0 is white
        return Out.Samples.size() == size_t(Out.Width) * Out.Height;
    }
    in >> Out.MaxVal;
    Out.Channels = magic == "P3" ? 3 : 1;
    uint32_t v = 0;
    while (in >> v)
        Out.Samples.push_back(v);
    // Binary forms and any other magic return false, as does a sample count other than width x
    // height x channels.
    return (magic == "P2" || magic == "P3") &&
           Out.Samples.size() == size_t(Out.Width) * Out.Height * Out.Channels;
}

std::string FileText(const std::string& Path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own scratch folder through Dir.
class PnmWbmp : public ::testing::Test {
protected:
    // The fixtures of make_pnm_fixtures.sh; false when netpbm or ImageMagick is missing.
    bool MakeFixtures() {
        for (const char* tool : {"pgmramp", "pnmdepth", "pnmtoplainpnm", "pbmtowbmp", "convert"})
            if (!ToolExists(tool)) return false;
        std::string log;
        // The script gets the scratch folder and writes the fixtures, their .ref files and the
        // lists there.
        return RunTool(std::string("bash '") + TestsDir +
                           "/imaging/formats/make_pnm_fixtures.sh' '" + Dir.Path().string() + "'",
                       log);
    }
    // The file as netpbm reads it, in plain form.
    bool NetpbmRead(const std::string& Path, TNetpbm& Out) {
        std::string text;
        // pamtopnm first turns any PAM into PNM; both stages and the parse must succeed.
        return RunTool("pamtopnm < '" + Path + "' | pnmtoplainpnm", text) && ParsePlain(text, Out);
    }
    // The file as Pillow reads it in RGB.
    bool PillowRead(const std::string& Path, TBytes& Out) {
        std::string text;
        // A one-line Python script writes Pillow's RGB bytes to stdout, 3 per pixel, and the
        // captured text becomes those bytes.
        if (!RunTool(std::string(Python) +
                         " -c 'import sys\nfrom PIL import Image\n"
                         "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\")"
                         ".tobytes())' '" +
                         Path + "'",
                     text))
            return false;
        Out = Bytes(text);
        return true;
    }
    ScratchFolder Dir;
};

// Every fixture reads within one level of netpbm's 8-bit reading (the high byte of a 16-bit
// pixmap's sample where netpbm rounds); files of more than 8 bits, raw and plain, read under
// NativePixelFormat give 16-bit samples exactly as netpbm scales them to maxval 65535.
TEST_F(PnmWbmp, NetpbmFilesReadAsNetpbmReadsThem) {
    if (!MakeFixtures() || !ToolExists("pamdepth"))
        SV_SKIP_WITHOUT_REFERENCE("netpbm and ImageMagick");
    // pnm.txt names one fixture per entry, each with a plain reference named with .ref.
    std::istringstream list(FileText(Dir.File("pnm.txt")));
    std::string name;
    int32_t files = 0, deep = 0;
    while (list >> name) {
        SCOPED_TRACE(name);
        ++files;
        TNetpbm ref;
        ASSERT_TRUE(ParsePlain(FileText(Dir.File(name + ".ref")), ref));
        TRead read;
        Read(ReadPNMStream, Dir.Read(name), read);
        ASSERT_FALSE(read.Aborted);
        ASSERT_EQ(read.Bitmap.GetWidth(), ref.Width);
        ASSERT_EQ(read.Bitmap.GetHeight(), ref.Height);
        const TBytes ours = RGBOf(read.Bitmap);
        // Tracks the largest difference of any sample; netpbm's rounding may differ from ours by
        // one level.
        int32_t worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(int32_t(ours[i]) - int32_t(ref.Samples[i])));
        EXPECT_LE(worst, 1);

        // Only names marking maxval 1023 or 65535 get the 16-bit check below.
        if (name.find("-1023") == std::string::npos && name.find("-65535") == std::string::npos)
            continue;
        ++deep;
        std::string text;
        TNetpbm wide;
        // pamdepth rescales the fixture to maxval 65535, the scale our native read must match.
        ASSERT_TRUE(
            RunTool("pamdepth 65535 < '" + Dir.File(name) + "' | pamtopnm | pnmtoplainpnm", text) &&
            ParsePlain(text, wide));
        TRead native;
        // NativePixelFormat keeps 16-bit samples, so a colour file gives vlRGB48 and a grey one
        // gives vl16g.
        native.Params.NativePixelFormat = true;
        Read(ReadPNMStream, Dir.Read(name), native);
        ASSERT_FALSE(native.Aborted);
        ASSERT_EQ(native.Bitmap.GetPixelFormat(), wide.Channels == 3 ? vlRGB48 : vl16g);
        EXPECT_EQ(native.Params.BitsPerSample, 16);
        std::vector<uint32_t> samples;
        for (int32_t y = 0; y < native.Bitmap.GetHeight(); ++y) {
            // Scanlines are read as 16-bit words in host order, Channels words per pixel.
            const auto* row = reinterpret_cast<const uint16_t*>(native.Bitmap.GetScanline(y));
            samples.insert(samples.end(), row, row + native.Bitmap.GetWidth() * wide.Channels);
        }
        EXPECT_EQ(samples, wide.Samples);
    }
    // Fixed counts catch a list that came out shorter.
    EXPECT_EQ(files, 22);
    EXPECT_EQ(deep, 8);
}

struct THandCase {
    const char* Name;
    TBytes File;
    bool Aborts;
    TBytes RGB; // empty: no pixels
};

// Repeats each level as an equal RGB triple.
TBytes Grey(std::initializer_list<uint8_t> Levels) {
    TBytes out;
    for (uint8_t v : Levels)
        out.insert(out.end(), {v, v, v});
    return out;
}

// Hand-built files: the kinds, the scaling of every form, comments, clamped samples, refused
// headers, and rasters cut short (the rest black over a bitmap that was white).
TEST_F(PnmWbmp, HandBuiltFilesReadAsTheyMean) {
    // Plain P1 0 is white. P4 bits are MSB first, with 1 black. Samples scale by 255/maxval and
    // round to the nearest level: 500/1000 gives 128, and 1, 3, 4 of 7 give 36, 109, 146. Samples
    // above maxval clamp to 255. With maxval 4095, 0x0FFF gives 255 and 0x0800 gives 128. With
    // maxval 65535, the high byte is kept. Maxval 0, maxval above 65535, a non-number, no size,
    // zero width and P7 are refused.
    const THandCase cases[] = {
        {"P1 0 1", Bytes("P1 2 1\n0 1"), false, Grey({255, 0})},
        {"P4 0x80", Join(Bytes("P4 8 1\n"), {0x80}), false,
         Grey({0, 255, 255, 255, 255, 255, 255, 255})},
        {"P2 maxval 15", Bytes("P2 2 1 15\n15 0"), false, Grey({255, 0})},
        {"P5 maxval 15", Join(Bytes("P5 2 1 15\n"), {15, 0}), false, Grey({255, 0})},
        {"P3 maxval 1000", Bytes("P3 1 1 1000\n1000 500 0"), false, {255, 128, 0}},
        {"comment inside a plain raster", Bytes("P2 2 1 15\n15 # 9 9\n15"), false,
         Grey({255, 255})},
        {"comment inside a P1 raster", Bytes("P1 2 1\n0 # 1 1\n0"), false, Grey({255, 255})},
        {"samples above maxval", Bytes("P2 2 1 15\n20 15"), false, Grey({255, 255})},
        {"P5 above maxval", Join(Bytes("P5 1 1 15\n"), {200}), false, Grey({255})},
        {"P6 maxval 15", Join(Bytes("P6 1 1 15\n"), {15, 0, 7}), false, {255, 0, 119}},
        {"P5 of two-byte samples", Join(Bytes("P5 2 1 1000\n"), {0x03, 0xE8, 0x01, 0xF4}), false,
         Grey({255, 128})},
        {"P2 maxval 7 to the nearest level", Bytes("P2 3 1 7\n1 3 4"), false, Grey({36, 109, 146})},
        {"16-bit P6 below 65535",
         Join(Bytes("P6 1 1 4095\n"), {0x0F, 0xFF, 0, 0, 0x08, 0}),
         false,
         {255, 0, 128}},
        {"16-bit P6 keeps the high bytes",
         Join(Bytes("P6 1 1 65535\n"), {0x12, 0x34, 0xFF, 0xFF, 0, 1}),
         false,
         {0x12, 0xFF, 0}},
        {"maxval 0", Bytes("P2 1 1 0\n0"), true, {}},
        {"maxval above 65535", Join(Bytes("P6 1 1 65536\n"), TBytes(6, 0)), true, {}},
        {"maxval not a number", Join(Bytes("P5 1 1 abc\n"), {1}), true, {}},
        {"no size", Bytes("P6"), true, {}},
        {"zero width", Bytes("P5 0 1 255\n"), true, {}},
        {"P7", Join(Bytes("P7 1 1 255\n"), {1}), true, {}},
        {"P5 cut short", Join(Bytes("P5 2 2 255\n"), {1, 2, 3}), true, Grey({1, 2, 3, 0})},
        {"P6 cut in a sample",
         Join(Bytes("P6 2 1 65535\n"), {0xFF, 0xFF, 0x80}),
         true,
         {255, 0, 0, 0, 0, 0}},
        {"P3 cut short", Bytes("P3 2 1 255\n1 2 3 4"), true, {1, 2, 3, 4, 0, 0}},
        {"P1 cut short", Bytes("P1 3 1\n0"), true, Grey({255, 0, 0})},
        {"P4 cut short", Join(Bytes("P4 9 2\n"), {0x7F}), true,
         Grey({255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    // Cut-short rasters leave the rest black. A P6 sample cut after one byte counts as 0, and 0x7F
    // gives one white then seven black in row 0 of the 9x2 P4, with the rest black.
    for (const THandCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead read;
        // A bitmap of the same size left white: pixels the raster does not reach must not keep it.
        const int32_t pixels = static_cast<int32_t>(c.RGB.size() / 3);
        if (pixels > 0) {
            ASSERT_TRUE(
                read.Bitmap.Allocate(pixels > 8 ? 9 : pixels, pixels > 8 ? 2 : 1,
                                     c.File[1] == '1' || c.File[1] == '4' ? vl1g : vl24RGB));
            read.Bitmap.Fill(c.File[1] == '1' || c.File[1] == '4' ? 1 : 0xFFFFFF);
        }
        Read(ReadPNMStream, c.File, read);
        EXPECT_EQ(read.Aborted, c.Aborts);
        if (c.RGB.empty()) continue;
        EXPECT_EQ(RGBOf(read.Bitmap), c.RGB);
    }
}

// A header comment is trimmed and kept, then written on its own line after the magic. The sample
// 0x1234 keeps only its high byte in the 8-bit bitmap and is written back as 0x1212, that byte
// times 257.
TEST_F(PnmWbmp, CommentsAndHighBytesAreWrittenBack) {
    TRead read;
    Read(ReadPNMStream,
         Join(Bytes("P6 #   made by hand  \n1 1 65535\n"), {0xFF, 0xFF, 0x12, 0x34, 0, 0}), read);
    ASSERT_FALSE(read.Aborted);
    ASSERT_EQ(read.Params.PxmComments.Count(), 1);
    EXPECT_EQ(read.Params.PxmComments[0], u"made by hand");
    EXPECT_EQ(read.Params.BitsPerSample, 16);
    bool aborted = false;
    const TBytes written = Write(WritePNMStream, read.Bitmap, read.Params, aborted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(written,
              Join(Bytes("P6 \n# made by hand\n1 1 65535\n"), {0xFF, 0xFF, 0x12, 0x12, 0, 0}));
}

// What the writer makes of each bitmap format and parameter pair, read back by netpbm and
// Pillow: the samples of the picture it came from.
TEST_F(PnmWbmp, OurFilesReadByNetpbmAndPillowAsTheSource) {
    if (!ToolExists("pamtopnm") || !ToolExists("pnmtoplainpnm"))
        SV_SKIP_WITHOUT_REFERENCE("netpbm");
    // Checks that Python can import Pillow before any case runs.
    if (std::system((std::string(Python) + " -c 'import PIL' >/dev/null 2>&1").c_str()) != 0)
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    struct TCase {
        const char* Name;
        TVLPixelFormat Format;
        int32_t BitsPerSample, SamplesPerPixel;
        const char* Magic;
        int32_t MaxVal;
    };
    // Format choice: a bilevel bitmap stays P4 whatever the parameters, and grey pixels stay P5. A
    // 16-bit request gives maxval 65535, and one sample of 24-bit colour still gives P6. Pure
    // black and white asked as 1 bit gives P4, and vlRGB48 keeps 16 bits even when 8 are asked.
    const TCase cases[] = {
        {"bilevel", vl1g, 8, 3, "P4", 1},
        {"grey with colour parameters", vl8g, 8, 3, "P5", 255},
        {"colour as 8 bits", vl24RGB, 8, 3, "P6", 255},
        {"colour as 16 bits", vl24RGB, 16, 3, "P6", 65535},
        {"grey pixels as grey", vl24RGB, 8, 1, "P5", 255},
        {"colour with grey parameters", vl24RGB, 8, 1, "P6", 255},
        {"black and white colour as bits", vl24RGB, 1, 1, "P4", 1},
        {"16-bit colour", vlRGB48, 8, 3, "P6", 65535},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLBitmap picture;
        const int32_t w = 13, h = 5;
        ASSERT_TRUE(picture.Allocate(w, h, c.Format));
        std::vector<uint32_t> expected; // samples as netpbm gives them
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // About 3 of every 7 pixels are set, in a diagonal pattern.
                const bool on = (x * 3 + y * 5) % 7 < 3;
                const uint8_t r = uint8_t(x * 19), g = uint8_t(y * 50), b = uint8_t(x * y * 3);
                uint8_t* row = picture.GetScanline(y);
                if (c.Format == vl1g) {
                    // Bits are MSB first; a set bit reads white, which ParsePlain reports as 1.
                    if (on)
                        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                    else
                        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
                    expected.push_back(on ? 1 : 0);
                } else if (c.Format == vl8g) {
                    row[x] = r;
                    expected.push_back(r);
                } else if (c.Format == vlRGB48) {
                    // Raw 16-bit words; with maxval 65535, netpbm gives them back unchanged.
                    auto* words = reinterpret_cast<uint16_t*>(row) + x * 3;
                    words[0] = uint16_t(r * 251);
                    words[1] = uint16_t(g * 257 + 7);
                    words[2] = uint16_t(b * 13);
                    expected.insert(expected.end(), {words[0], words[1], words[2]});
                } else if (c.BitsPerSample == 1) {
                    const uint8_t v = on ? 255 : 0;
                    row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = v;
                    expected.push_back(on ? 1 : 0);
                } else if (std::string(c.Magic) == "P5") {
                    // Equal channels, so the grey request keeps them as one level.
                    row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = g;
                    expected.push_back(g);
                } else {
                    // The first memory byte is blue and the third red; netpbm lists red first. For
                    // a 16-bit request, each level times 257 fills the range, so x=1 gives 19*257
                    // = 4883.
                    row[x * 3] = b;
                    row[x * 3 + 1] = g;
                    row[x * 3 + 2] = r;
                    const uint32_t scale = c.MaxVal == 65535 ? 257 : 1;
                    expected.insert(expected.end(), {r * scale, g * scale, b * scale});
                }
            }
        TIOParamsVals params;
        params.BitsPerSample = c.BitsPerSample;
        params.SamplesPerPixel = c.SamplesPerPixel;
        bool aborted = false;
        const TBytes file = Write(WritePNMStream, picture, params, aborted);
        ASSERT_FALSE(aborted);
        ASSERT_GE(file.size(), 2u);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 2), c.Magic);
        Dir.Write("ours.pnm", file);

        TNetpbm netpbm;
        ASSERT_TRUE(NetpbmRead(Dir.File("ours.pnm"), netpbm));
        EXPECT_EQ(netpbm.Width, w);
        EXPECT_EQ(netpbm.Height, h);
        EXPECT_EQ(netpbm.MaxVal, c.MaxVal);
        EXPECT_EQ(netpbm.Samples, expected);

        TBytes pillow;
        ASSERT_TRUE(PillowRead(Dir.File("ours.pnm"), pillow));
        TVLBitmap eight;
        // A copy is compared against Pillow, narrowed to 24-bit when the source is 48-bit.
        eight.Assign(&picture);
        if (c.Format == vlRGB48) eight.SetPixelFormat(vl24RGB);
        const TBytes source = RGBOf(eight);
        ASSERT_EQ(pillow.size(), source.size());
        int32_t worst = 0;
        for (size_t i = 0; i < source.size(); ++i)
            worst = std::max(worst, std::abs(int32_t(pillow[i]) - int32_t(source[i])));
        // Pillow and the bitmap take 8 bits from 16 in their own ways.
        EXPECT_LE(worst, c.Format == vlRGB48 ? 1 : 0);
    }
}

TEST_F(PnmWbmp, WbmpHeadersAndSizes) {
    TRead read;
    // With ParamsOnly, only the header is read. Width 0x81 0x00 is read as 1*128 + 0 = 128, and
    // 0x50 as 80.
    Read(ReadWBMPStream, TBytes{0, 0, 0x81, 0x00, 0x50}, read, true);
    EXPECT_FALSE(read.Aborted);
    EXPECT_EQ(read.Params.Width, 128);
    EXPECT_EQ(read.Params.Height, 80);

    TVLBitmap wide;
    ASSERT_TRUE(wide.Allocate(200, 2, vl1g));
    wide.Fill(0);
    TIOParamsVals params;
    bool aborted = false;
    const TBytes file = Write(WriteWBMPStream, wide, params, aborted);
    EXPECT_FALSE(aborted);
    // 200 is written as 0x81 0x48 (128 + 72) and the height as 2, followed by 2 rows of 200/8 = 25
    // bytes.
    EXPECT_EQ(TBytes(file.begin(), file.begin() + 5), (TBytes{0, 0, 0x81, 0x48, 0x02}));
    EXPECT_EQ(file.size(), 5u + 2 * 25);

    // Refused: a nonzero type byte, a nonzero second byte, zero width, zero height, and an empty
    // file.
    const TBytes refused[] = {{1, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {}};
    for (const TBytes& bytes : refused) {
        TRead bad;
        Read(ReadWBMPStream, bytes, bad);
        EXPECT_TRUE(bad.Aborted);
    }
    // Rows cut short: what is there stays, the rest is black.
    TRead cut;
    // Width 8, height 3, but only two row bytes. 0xF0 gives four white then four black, 0xFF all
    // white, and the absent third row black.
    Read(ReadWBMPStream, TBytes{0, 0, 8, 3, 0xF0, 0xFF}, cut);
    EXPECT_TRUE(cut.Aborted);
    EXPECT_EQ(RGBOf(cut.Bitmap), Join(Join(Grey({255, 255, 255, 255, 0, 0, 0, 0}),
                                           Grey({255, 255, 255, 255, 255, 255, 255, 255})),
                                      Grey({0, 0, 0, 0, 0, 0, 0, 0})));
}

TEST_F(PnmWbmp, WbmpAgreesWithNetpbm) {
    if (!MakeFixtures() || !ToolExists("wbmptopbm")) SV_SKIP_WITHOUT_REFERENCE("netpbm");
    TNetpbm ramp;
    ASSERT_TRUE(NetpbmRead(Dir.File("ramp.pbm"), ramp));
    TRead theirs;
    // A WBMP made from ramp.pbm must give the same bits netpbm reads from ramp.pbm.
    Read(ReadWBMPStream, Dir.Read("ramp.wbmp"), theirs);
    ASSERT_FALSE(theirs.Aborted);
    ASSERT_EQ(theirs.Bitmap.GetPixelFormat(), vl1g);
    std::vector<uint32_t> white;
    for (size_t i = 0; i < RGBOf(theirs.Bitmap).size(); i += 3)
        white.push_back(RGBOf(theirs.Bitmap)[i] == 255 ? 1 : 0);
    EXPECT_EQ(white, ramp.Samples);

    bool aborted = false;
    TIOParamsVals params;
    // Our own write of that bitmap must come back through wbmptopbm to the same bits.
    Dir.Write("ours.wbmp", Write(WriteWBMPStream, theirs.Bitmap, params, aborted));
    EXPECT_FALSE(aborted);
    std::string text;
    ASSERT_TRUE(RunTool("wbmptopbm '" + Dir.File("ours.wbmp") + "' | pnmtoplainpnm", text));
    TNetpbm back;
    ASSERT_TRUE(ParsePlain(text, back));
    EXPECT_EQ(back.Samples, ramp.Samples);
}

// A stream that takes nothing: both writers report the failure.
class TFullStream : public TMemoryStream {
public:
    // Accepts no bytes, so every write comes up short.
    int32_t Write(const void*, int32_t) override { return 0; }
};

TEST_F(PnmWbmp, ShortWritesAbort) {
    TVLBitmap picture;
    ASSERT_TRUE(picture.Allocate(9, 3, vl1g));
    // Each writer must set the abort flag when the stream takes nothing.
    for (auto writer : {WritePNMStream, WriteWBMPStream}) {
        TFullStream full;
        TIOParamsVals params;
        EXPECT_TRUE(WriteAborts(writer, full, picture, params));
    }
}

TEST_F(PnmWbmp, DamagedFilesNeverCrash) {
    // Seeds cover all six magics, a comment in the header and inside a raster, 16-bit samples and
    // unseparated P1 digits.
    const TBytes samples[] = {
        Join(Bytes("P6\n# c\n4 3\n255\n"), TBytes(36, 0x7F)),
        Join(Bytes("P5 4 3 65535\n"), TBytes(24, 0x81)),
        Join(Bytes("P4 12 3\n"), TBytes(6, 0x5A)),
        Bytes("P3 2 2 255\n1 2 3 4 5 6 # x\n7 8 9 10 11 12\n"),
        Bytes("P2 3 2 15\n1 2 3\n4 5 6\n"),
        Bytes("P1 5 2\n01010\n10101\n"),
    };
    for (const TBytes& sample : samples)
        FuzzParser(
            sample,
            [](const uint8_t* Data, int32_t Length) {
                TRead read;
                // The length's parity alternates the native 16-bit path. IsPNMStream also runs on
                // the same damaged bytes, and only the absence of a crash is checked.
                read.Params.NativePixelFormat = Length % 2 == 0;
                Read(ReadPNMStream, TBytes(Data, Data + Length), read);
                TMemoryStream stream;
                if (Length > 0) stream.WriteBuffer(Data, Length);
                stream.SetPosition(0);
                IsPNMStream(stream);
            },
            1500);
    // A 12 x 3 WBMP: 2 bytes per row, 6 bytes of rows.
    FuzzParser(Join(TBytes{0, 0, 12, 3}, TBytes(6, 0xC3)), [](const uint8_t* Data, int32_t Length) {
        TRead read;
        Read(ReadWBMPStream, TBytes(Data, Data + Length), read);
    });
}

} // namespace
