// The GIF codec against ImageMagick and Pillow: the frames of animations ImageMagick writes
// (sizes, places, local tables, transparency, interlacing, comments) read as ImageMagick reads
// them, composed frames as it coalesces them; our files decode in ImageMagick and Pillow to our
// indexes, palette, transparent index and comments; damaged files never crash, and hostile
// shapes end within the load bound.
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLMask.h"
#include "imaging/formats/VLGif.h"
#include "imaging/io/VLGifLZW.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOStream.h"
#include "imaging/io/VistrelIOUnit.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFDiagram.h"
#include "tests/system/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;
using enum TVLPixelFormat;

struct TFrameRead {
    TVLBitmap Bitmap;
    TIOParamsVals Params;
    std::unique_ptr<TVLMask> Alpha;
    int32_t Frames = 0;
    bool Aborted = false;
};

void ReadFrame(const TBytes& File, int32_t Index, TFrameRead& Out, bool Native = false,
               bool ParamsOnly = false, bool IgnoreAlpha = false) {
    TMemoryStream stream;
    if (!File.empty()) stream.WriteBuffer(File.data(), static_cast<int64_t>(File.size()));
    stream.SetPosition(0);
    Out.Params.GifLZWDecompress = GifLZWDecode;
    Out.Params.NativePixelFormat = Native;
    Out.Params.GifImageIndex = Index;
    TVLProgressRecord progress;
    progress.AbortFlag = &Out.Aborted;
    ReadGIFStream(stream, Out.Bitmap, Out.Frames, Out.Params, progress, ParamsOnly, Out.Alpha,
                  IgnoreAlpha);
}

TBytes Write(TVLBitmap& Bitmap, TIOParamsVals& Params, bool* Aborted = nullptr) {
    TMemoryStream stream;
    Params.GifLZWCompress = GifLZWEncode;
    bool aborted = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    WriteGIFStream(stream, Bitmap, Params, progress);
    if (Aborted != nullptr) *Aborted = aborted;
    const auto* m = static_cast<const uint8_t*>(stream.Memory());
    return TBytes(m, m + stream.GetSize());
}

// ImageMagick's RGBA of a picture (a frame or the output of options).
TBytes ImageMagickRGBA(const std::string& Source) {
    std::string out;
    RunTool("convert " + Source + " -depth 8 rgba:-", out);
    return TBytes(out.begin(), out.end());
}

// Frame Index of File as the I/O component composes it; the frame count it reports.
int32_t ComposeFrame(const std::string& File, int32_t Index, TVistrelIO& IO) {
    IO.IOParams().GifLZWDecompress = GifLZWDecode;
    IO.IOParams().GifImageIndex = Index;
    TFileStream stream(StrFromUtf8(File), fmOpenRead);
    return IO.LoadFromStreamGIF(stream);
}

// Red, green, blue and an opaque alpha of every pixel.
TBytes OpaqueRGBA(TVLBitmap& Bitmap) {
    TBytes out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b, 255});
        }
    return out;
}

class GifReference : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolExists("convert") || !ToolExists("identify"))
            SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert and identify");
    }
    // An animation of four frames: a full 50-colour first frame with a comment, a smaller one
    // placed inside with background disposal, a transparent one, one with "previous" disposal;
    // interlaced rows.
    void MakeAnimation() {
        std::string out;
        RunTool("convert -comment 'first line' -dispose none -delay 10 -size 40x30 "
                "gradient:yellow-blue -colors 50 -repage 40x30+0+0 "
                "\\( -dispose background -delay 20 -size 15x12 gradient:red-green -repage +5+7 \\) "
                "\\( -dispose none -delay 30 -size 12x9 xc:white -fill blue -draw 'rectangle 2,2 "
                "8,6' -transparent white -repage +20+3 \\) "
                "\\( -dispose previous -delay 5 -size 9x5 xc:orange -repage +1+1 \\) "
                "-interlace Line '" +
                    File("anim.gif") + "'",
                out);
    }
    std::string File(const std::string& Name) const { return FScratch.File(Name); }
    ScratchFolder FScratch;
};

int32_t DisposalOfName(const std::string& Name) {
    return Name == "None" ? 1 : Name == "Background" ? 2 : Name == "Previous" ? 3 : 0;
}

TEST_F(GifReference, EveryFrameReadsAsImageMagickReadsIt) {
    MakeAnimation();
    const TBytes file = FScratch.Read("anim.gif");
    ASSERT_GT(file.size(), 100u);
    std::string listing;
    ASSERT_TRUE(
        RunTool("identify -format '%w %h %X %Y %T %D\\n' '" + File("anim.gif") + "'", listing));
    std::istringstream lines(listing);
    for (int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        int32_t w = 0, h = 0, x = 0, y = 0, delay = 0;
        std::string disposal;
        char sign = 0;
        lines >> w >> h >> sign >> x >> sign >> y >> delay >> disposal;
        TFrameRead ours;
        ReadFrame(file, k, ours);
        EXPECT_FALSE(ours.Aborted);
        EXPECT_EQ(ours.Frames, 4);
        EXPECT_EQ(ours.Params.ImageCount, 4);
        EXPECT_EQ(ours.Params.Width, w);
        EXPECT_EQ(ours.Params.Height, h);
        EXPECT_EQ(ours.Params.GifXPos, x);
        EXPECT_EQ(ours.Params.GifYPos, y);
        EXPECT_EQ(ours.Params.GifDelayTime, delay);
        EXPECT_EQ(ours.Params.GifDisposal, DisposalOfName(disposal));
        EXPECT_TRUE(ours.Params.GifInterlaced);
        // ImageMagick repeats the comment in every frame; all of them are read.
        ASSERT_EQ(ours.Params.GifComments.Count(), 4);
        EXPECT_EQ(ours.Params.GifComments[3], u"first line");
        const TBytes ref =
            ImageMagickRGBA("'" + File("anim.gif") + "[" + std::to_string(k) + "]' +repage");
        ASSERT_EQ(ref.size(), static_cast<size_t>(w) * h * 4);
        ASSERT_EQ(ours.Bitmap.GetWidth(), w);
        int32_t wrong = 0, transparent = 0;
        for (int32_t py = 0; py < h; ++py)
            for (int32_t px = 0; px < w; ++px) {
                const uint8_t* r = &ref[(static_cast<size_t>(py) * w + px) * 4];
                const int32_t alpha = ours.Alpha != nullptr ? ours.Alpha->GetPixel(px, py) : 255;
                transparent += alpha == 0;
                if (alpha != r[3]) ++wrong;
                if (r[3] == 0) continue;
                const TVLRGB c = ours.Bitmap.GetPixelAsRGB(px, py);
                if (c.r != r[0] || c.g != r[1] || c.b != r[2]) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(ours.Params.GifTransparent, k == 2);
        EXPECT_EQ(transparent > 0, k == 2);
    }
}

TEST_F(GifReference, ComposedFramesMatchImageMagicksCoalescedFrames) {
    MakeAnimation();
    const TBytes coalesced = ImageMagickRGBA("'" + File("anim.gif") + "' -coalesce");
    ASSERT_EQ(coalesced.size(), size_t{40} * 30 * 4 * 4);
    for (int32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        TVistrelIO io(nullptr);
        EXPECT_EQ(ComposeFrame(File("anim.gif"), k, io), 4);
        EXPECT_FALSE(io.AbortingFlag);
        TVLBitmap& b = *io.GetBitmap();
        ASSERT_EQ(b.GetWidth(), 40);
        ASSERT_EQ(b.GetHeight(), 30);
        const uint8_t* ref = &coalesced[static_cast<size_t>(k) * 40 * 30 * 4];
        int32_t wrong = 0;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const uint8_t* r = ref + (static_cast<size_t>(y) * 40 + x) * 4;
                const uint8_t a = b.HasAlphaChannel() ? b.GetAlphaPixel(x, y) : 255;
                if ((a == 0) != (r[3] == 0)) ++wrong;
                if (r[3] == 0) continue;
                const TVLRGB c = b.GetPixelAsRGB(x, y);
                if (c.r != r[0] || c.g != r[1] || c.b != r[2]) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TBytes Join(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

TBytes FromHex(const std::string& Hex) {
    TBytes out;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return out;
}

// LZW data of Indexes at code size 2, a clear code before each index so that codes stay 3 bits.
TBytes ClearedLzw(const TBytes& Indexes) {
    std::vector<uint32_t> codes;
    for (const uint8_t index : Indexes)
        codes.insert(codes.end(), {4, index});
    codes.push_back(5);
    TBytes packed((codes.size() * 3 + 7) / 8, 0);
    for (size_t i = 0; i < codes.size(); ++i)
        for (uint32_t bit = 0; bit < 3; ++bit)
            if ((codes[i] >> bit) & 1)
                packed[(i * 3 + bit) / 8] |= uint8_t(1 << ((i * 3 + bit) % 8));
    TBytes out = {2, uint8_t(packed.size())};
    out.insert(out.end(), packed.begin(), packed.end());
    out.push_back(0);
    return out;
}

// A black-and-white animation whose first frame is all black: a 2 x 2 black image, then a
// 1 x 1 white one. The composed first frame, converted back to the frames' 1-bit format, stays
// black as ImageMagick and Pillow show it; the second adds one white pixel.
TEST_F(GifReference, AnAllBlackFrameOfABlackAndWhiteAnimationStaysBlack) {
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    TBytes file = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    const TBytes control = {0x21, 0xF9, 4, 4, 10, 0, 0, 0};
    const auto image = [&](uint8_t X, uint8_t Y, uint8_t W, uint8_t H, const TBytes& Indexes) {
        file.insert(file.end(), control.begin(), control.end());
        file.insert(file.end(), {0x2C, X, 0, Y, 0, W, 0, H, 0, 0});
        const TBytes data = ClearedLzw(Indexes);
        file.insert(file.end(), data.begin(), data.end());
    };
    image(0, 0, 2, 2, {0, 0, 0, 0});
    image(1, 1, 1, 1, {1});
    file.push_back(0x3B);
    FScratch.Write("blackwhite.gif", file);
    // Black, black, black, then black or white.
    const TBytes expected[] = {{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255},
                               {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}};
    const TBytes coalesced = ImageMagickRGBA("'" + File("blackwhite.gif") + "' -coalesce");
    EXPECT_EQ(coalesced, Join(expected[0], expected[1]));
    for (int32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        std::string hex;
        ASSERT_TRUE(RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "im = Image.open(sys.argv[1]); im.seek(" +
                                std::to_string(k) +
                                "); print(im.convert('RGBA').tobytes().hex())\" '" +
                                File("blackwhite.gif") + "'",
                            hex));
        EXPECT_EQ(FromHex(hex), expected[k]);
        TVistrelIO io(nullptr);
        EXPECT_EQ(ComposeFrame(File("blackwhite.gif"), k, io), 2);
        EXPECT_FALSE(io.AbortingFlag);
        EXPECT_EQ(io.GetBitmap()->GetPixelFormat(), vl1g);
        EXPECT_EQ(OpaqueRGBA(*io.GetBitmap()), expected[k]);
    }
}

// A picture of 6 colours (vl8p) with an index pattern.
void PalettePicture(TVLBitmap& Bitmap, int32_t W, int32_t H) {
    Bitmap.Allocate(W, H, vl8p);
    for (int32_t i = 0; i < 6; ++i)
        Bitmap.SetPaletteColor(i, TVLRGB{uint8_t(i * 40), uint8_t(200 - i * 30), uint8_t(i * 9)});
    Bitmap.PaletteUsed = 8;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            Bitmap.SetPixel8(x, y, static_cast<uint8_t>((x / 2 + y) % 6));
}

TEST_F(GifReference, OurFilesDecodeInPillowToOurIndexesPaletteTransparencyAndComments) {
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    TVLBitmap picture;
    PalettePicture(picture, 13, 7);
    TIOParamsVals params;
    params.BitsPerSample = 3;
    params.GifTransparentColor = picture.GetPalette()[4];
    params.GifTransparent = true;
    params.GifInterlaced = true;
    params.GifComments.Add(u"caf\u00e9 \u20ac");
    params.GifComments.Add(u"");
    params.GifComments.Add(String(300, u'x'));
    const TBytes file = Write(picture, params);
    FScratch.Write("ours.gif", file);
    const std::string script = File("read.py");
    WriteFileBytes(script, "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                           "im.load()\n"
                           "print(im.mode, im.info.get('transparency'))\n"
                           "print(' '.join(str(v) for v in im.getdata()))\n"
                           "print(' '.join(str(v) for v in (im.getpalette() + [0] * 24)[:24]))\n"
                           "\n");
    std::string out;
    ASSERT_TRUE(RunTool("/usr/bin/python3 '" + script + "' '" + File("ours.gif") + "'", out));
    std::istringstream in(out);
    std::string mode;
    int32_t transparency = -1;
    in >> mode >> transparency;
    EXPECT_EQ(mode, "P");
    EXPECT_EQ(transparency, 4);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 13; ++x) {
            int32_t v = -1;
            in >> v;
            EXPECT_EQ(v, picture.GetPixel8(x, y)) << x << "," << y;
        }
    for (int32_t i = 0; i < 6; ++i) {
        int32_t r = 0, g = 0, b = 0;
        in >> r >> g >> b;
        EXPECT_EQ((TVLRGB{uint8_t(b), uint8_t(g), uint8_t(r)}), picture.GetPalette()[i]) << i;
    }
    int32_t skip = 0;
    for (int32_t i = 0; i < 6; ++i)
        in >> skip;
    // The comment extension closes the file (neither reference reads a comment after the last
    // image): Windows-1252 text, the empty line left out, the long line in two sub-blocks.
    TBytes tail = {0x21, 0xFE, 6, 'c', 'a', 'f', 0xE9, ' ', 0x80, 255};
    tail.insert(tail.end(), 255, 'x');
    tail.push_back(45);
    tail.insert(tail.end(), 45, 'x');
    tail.insert(tail.end(), {0, 0x3B});
    ASSERT_GT(file.size(), tail.size());
    EXPECT_EQ(TBytes(file.end() - static_cast<std::ptrdiff_t>(tail.size()), file.end()), tail);

    // ImageMagick reads the same pixels; our reader reads our file back.
    const TBytes im = ImageMagickRGBA("'" + File("ours.gif") + "'");
    ASSERT_EQ(im.size(), size_t{13} * 7 * 4);
    TFrameRead back;
    ReadFrame(file, 0, back, true);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 13; ++x) {
            const TVLRGB c = picture.GetPalette()[picture.GetPixel8(x, y)];
            const uint8_t* r = &im[(static_cast<size_t>(y) * 13 + x) * 4];
            if (r[3] != 0) {
                EXPECT_EQ((TVLRGB{r[2], r[1], r[0]}), c);
            }
            EXPECT_EQ(back.Bitmap.GetPixel8(x, y), picture.GetPixel8(x, y));
        }
    ASSERT_EQ(back.Params.GifComments.Count(), 3);
    EXPECT_EQ(back.Params.GifComments[0], u"caf\u00e9 \u20ac");
    EXPECT_EQ(back.Params.GifComments[1].size(), 255u);
    EXPECT_EQ(back.Params.GifComments[2].size(), 45u);
    EXPECT_TRUE(back.Params.GifTransparent);
    EXPECT_EQ(back.Params.BitsPerSample, 3);
}

TEST(Gif, AlphaGetsAReservedIndexAndIndexesThatDoNotFitAreRequantized) {
    // Opaque pixels of the index that becomes the transparent one stay opaque.
    TVLBitmap picture;
    PalettePicture(picture, 8, 4);
    // Three colours, one of them at index 3, which becomes the transparent index of 2 bits.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x)
            picture.SetPixel8(x, y, static_cast<uint8_t>((x + y) % 3 == 2 ? 3 : (x + y) % 3));
    TIOParamsVals params;
    params.BitsPerSample = 2; // 3 colours and the transparent index 3
    picture.SetPixel8(0, 0, 3);
    picture.SetAlphaPixel(1, 0, 0);
    const TBytes file = Write(picture, params);
    EXPECT_TRUE(params.GifTransparent);
    TFrameRead back;
    ReadFrame(file, 0, back);
    ASSERT_NE(back.Alpha, nullptr);
    EXPECT_EQ(back.Alpha->GetPixel(0, 0), 255) << "an opaque pixel of index 3";
    EXPECT_EQ(back.Alpha->GetPixel(1, 0), 0);
    EXPECT_EQ(back.Params.BitsPerSample, 2);

    // Indexes beyond 2^b come back as the nearest of the colours written, never as other
    // indexes' colours.
    TVLBitmap two(4, 1, vl8p);
    two.SetPaletteColor(0, TVLRGB{0, 0, 0});
    two.SetPaletteColor(200, TVLRGB{255, 255, 255});
    two.PaletteUsed = 256;
    two.SetPixel8(1, 0, 200);
    two.SetPixel8(3, 0, 200);
    TIOParamsVals one;
    one.BitsPerSample = 1;
    TFrameRead bw;
    ReadFrame(Write(two, one), 0, bw);
    EXPECT_EQ(bw.Bitmap.GetPixelFormat(), vl1g);
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(bw.Bitmap.GetPixelAsRGB(x, 0), two.GetPalette()[two.GetPixel8(x, 0)]) << x;
}

TEST(Gif, TwoColourFramesAndParameters) {
    // A black-and-white table gives vl1g, every pixel of a 9-pixel row included.
    TVLBitmap bits(9, 2, vl1g);
    bits.GetScanline(0)[0] = 0xA5;
    bits.GetScanline(0)[1] = 0x80;
    bits.GetScanline(1)[0] = 0x01;
    bits.GetScanline(1)[1] = 0x00;
    TIOParamsVals params;
    params.BitsPerSample = 1;
    params.GifDelayTime = 70;
    params.GifDisposal = 1;
    params.GifXPos = 3;
    TFrameRead back;
    ReadFrame(Write(bits, params), 0, back);
    ASSERT_EQ(back.Bitmap.GetPixelFormat(), vl1g);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(back.Bitmap.GetPixelAsRGB(x, y), bits.GetPixelAsRGB(x, y)) << x << "," << y;
    EXPECT_EQ(back.Params.GifDelayTime, 70);
    EXPECT_EQ(back.Params.GifDisposal, 1);
    EXPECT_EQ(back.Params.GifXPos, 3);
    EXPECT_EQ(back.Alpha, nullptr);
    EXPECT_EQ(back.Params.GifComments.Count(), 0);

    // Parameters only: the frame fields and palette, the bitmap untouched; a frame index that is
    // not in the file decodes nothing.
    TFrameRead paramsOnly;
    ReadFrame(Write(bits, params), 0, paramsOnly, false, true);
    EXPECT_TRUE(paramsOnly.Bitmap.IsEmpty());
    EXPECT_EQ(paramsOnly.Params.Width, 9);
    EXPECT_EQ(paramsOnly.Params.GetPaletteCount(), 2);
    TFrameRead missing;
    ReadFrame(Write(bits, params), 5, missing);
    EXPECT_FALSE(missing.Aborted);
    EXPECT_EQ(missing.Frames, 1);
    EXPECT_TRUE(missing.Bitmap.IsEmpty());
}

// A minimal GIF: header of a W x H screen with a 2-entry table, one image of Data (LZW data
// with its code-size byte and sub-blocks), the trailer.
TBytes MinimalGif(int32_t W, int32_t H, const TBytes& Data, uint8_t Flags = 0x80) {
    TBytes f = {'G',        'I',
                'F',        '8',
                '9',        'a',
                uint8_t(W), uint8_t(W >> 8),
                uint8_t(H), uint8_t(H >> 8),
                Flags,      0,
                0,          0,
                0,          0,
                255,        255,
                255};
    const TBytes descriptor = {
        0x2C, 0, 0, 0, 0, uint8_t(W), uint8_t(W >> 8), uint8_t(H), uint8_t(H >> 8), 0};
    f.insert(f.end(), descriptor.begin(), descriptor.end());
    f.insert(f.end(), Data.begin(), Data.end());
    f.push_back(0x3B);
    return f;
}

TEST(Gif, DamagedFilesAbortOrDecodeWhatTheyHoldAndNeverCrash) {
    // Indexes beyond a short table read black; a frame with undecodable data aborts.
    TFrameRead notGif;
    ReadFrame({'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0, notGif);
    EXPECT_TRUE(notGif.Aborted);
    TFrameRead headerOnly;
    ReadFrame({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0, headerOnly);
    EXPECT_TRUE(headerOnly.Aborted);
    EXPECT_EQ(headerOnly.Params.ImageCount, 0);
    TFrameRead broken;
    ReadFrame(MinimalGif(4, 4, {}), 0, broken);
    EXPECT_TRUE(broken.Aborted) << "no image data";
    TFrameRead huge;
    ReadFrame(MinimalGif(65535, 65535, {2, 2, 0x4C, 0x01, 0}), 0, huge);
    EXPECT_TRUE(huge.Aborted) << "a huge frame with two bytes of data";
    EXPECT_TRUE(huge.Bitmap.IsEmpty());

    TVLBitmap picture;
    PalettePicture(picture, 17, 11);
    TIOParamsVals params;
    params.BitsPerSample = 4;
    params.GifComments.Add(u"comment");
    const TBytes seed = Write(picture, params);
    std::mt19937 random(99);
    for (int32_t round = 0; round < 1500; ++round) {
        TBytes file = seed;
        const int32_t flips = 1 + static_cast<int32_t>(random() % 5);
        for (int32_t i = 0; i < flips; ++i)
            file[random() % file.size()] = static_cast<uint8_t>(random());
        if (round % 5 == 0) file.resize(random() % file.size());
        // Frame sizes stay small so that the loop stays quick.
        if (file.size() > 9) file[7] = file[9] = 0;
        TFrameRead r;
        ReadFrame(file, round % 2, r, round % 3 == 0);
    }
}

// A frame side above 65000 is read like any other, with whatever data the frame holds: the
// load's budget, not the side, bounds what a short file may declare.
TEST(Gif, AFrameSideAbove65000IsReadWithTheDataItHolds) {
    const int32_t sides[][2] = {{65000, 1}, {1, 65000}, {65001, 1}, {1, 65001}, {65535, 1}};
    for (const bool bilevel : {false, true})
        for (const auto& side : sides) {
            SCOPED_TRACE(testing::Message() << side[0] << " x " << side[1]
                                            << (bilevel ? " black and white" : " red and blue"));
            TBytes file = MinimalGif(side[0], side[1], {2, 2, 0x4C, 0x01, 0});
            if (!bilevel) {
                const TBytes redBlue = {255, 0, 0, 0, 0, 255};
                std::copy(redBlue.begin(), redBlue.end(), file.begin() + 13);
            }
            TFrameRead r;
            ReadFrame(file, 0, r);
            EXPECT_FALSE(r.Aborted);
            EXPECT_EQ(r.Bitmap.GetWidth(), side[0]);
            EXPECT_EQ(r.Bitmap.GetHeight(), side[1]);
        }
}

// Sides of 65535, which ImageMagick's limits refuse: our writer's file reads back in Pillow and
// in our reader as written, and Pillow's files of one row or one column read as Pillow reads
// them.
TEST_F(GifReference, SidesOf65535ReadAsWrittenAndAsPillowReadsThem) {
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    TVLBitmap picture;
    PalettePicture(picture, 65535, 2);
    TIOParamsVals params;
    params.BitsPerSample = 3;
    FScratch.Write("wide.gif", Write(picture, params));
    const TBytes expected = OpaqueRGBA(picture);
    std::string ignored;
    ASSERT_TRUE(RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image\n"
                        "for name, size in (('row', (65535, 1)), ('column', (1, 65535))):\n"
                        "    im = Image.new('P', size)\n"
                        "    im.putpalette([0, 0, 0, 250, 20, 20, 20, 200, 90, 9, 9, 240])\n"
                        "    im.putdata([(i // 7) % 4 for i in range(65535)])\n"
                        "    im.save(sys.argv[1] + '/' + name + '.gif')\" '" +
                            File("") + "'",
                        ignored));
    for (const char* name : {"wide.gif", "row.gif", "column.gif"}) {
        SCOPED_TRACE(name);
        std::string hex;
        ASSERT_TRUE(RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "print(Image.open(sys.argv[1]).convert('RGBA').tobytes().hex())\" '" +
                                File(name) + "'",
                            hex));
        const TBytes pillow = FromHex(hex);
        if (std::string(name) == "wide.gif") {
            EXPECT_TRUE(pillow == expected);
        }
        TFrameRead ours;
        ReadFrame(FScratch.Read(name), 0, ours);
        ASSERT_FALSE(ours.Aborted);
        const TBytes read = OpaqueRGBA(ours.Bitmap);
        EXPECT_EQ(read.size(), size_t{65535} * 4 * (std::string(name) == "wide.gif" ? 2 : 1));
        EXPECT_TRUE(read == pillow);
    }
}

// ---- Files cut short -------------------------------------------------------------------------

// A 48 x 40 picture of seeded noise in 16 colours, as our writer writes it.
TBytes NoiseGif(uint32_t Seed) {
    TVLBitmap picture;
    picture.Allocate(48, 40, vl8p);
    for (int32_t i = 0; i < 16; ++i)
        picture.SetPaletteColor(i, TVLRGB{uint8_t(i * 16), uint8_t(255 - i * 8), uint8_t(i * 3)});
    picture.PaletteUsed = 16;
    std::mt19937 random(Seed);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 48; ++x)
            picture.SetPixel8(x, y, static_cast<uint8_t>(random() % 16));
    TIOParamsVals params;
    params.BitsPerSample = 4;
    return Write(picture, params);
}

// Where the blocks of the only frame of one of our files lie: after the header and table, to
// the end of its data.
std::pair<size_t, size_t> FrameBlocks(const TBytes& File) {
    const size_t start = 13 + 3 * (size_t{2} << (File[10] & 7));
    size_t at = start + 8 + 10 + 1;
    while (File[at] != 0)
        at += 1 + File[at];
    return {start, at + 1};
}

// The rows of a load through the component at Index, as RGBA; whether it ended with the flag.
TBytes LoadGifFile(const ScratchFolder& Scratch, const TBytes& File, int32_t Index, bool& Aborted) {
    Scratch.Write("file.gif", File);
    InitializeVistrelIOUnit();
    TVistrelIO io(nullptr);
    io.IOParams().GifImageIndex = Index;
    io.LoadFromFile(StrFromUtf8(Scratch.File("file.gif")));
    Aborted = io.AbortingFlag;
    if (io.GetBitmap()->GetWidth() != 48 || io.GetBitmap()->GetHeight() != 40) return {};
    return OpaqueRGBA(*io.GetBitmap());
}

// A file cut short keeps the rows it holds and ends with the flag, as a TIFF strip cut short does:
// cut in the data of the frame asked for, whether its only frame or the second of two, the rows
// the data held are the whole file's; cut anywhere in the second frame (its graphic control, its
// descriptor, just before its data or in its data) or before it, the first frame asked for is
// shown whole; without its trailer alone, the second frame asked for is shown whole.
TEST(Gif, ACutFileKeepsItsRowsAndEndsWithTheFlag) {
    const TBytes first = NoiseGif(1), second = NoiseGif(2);
    const auto [from, to] = FrameBlocks(first);
    const auto [secondFrom, secondTo] = FrameBlocks(second);
    TBytes two(first.begin(), first.begin() + static_cast<ptrdiff_t>(to));
    two.insert(two.end(), second.begin() + static_cast<ptrdiff_t>(secondFrom),
               second.begin() + static_cast<ptrdiff_t>(secondTo));
    two.push_back(0x3B);
    // The second frame's blocks in two: a graphic control of 8 bytes, the descriptor of 10, the
    // code size and the data.
    const size_t descriptor = to + 8, data = descriptor + 10;
    const struct {
        const char* Name;
        const TBytes& Whole;
        size_t Cut;
        int32_t Index;
        // The frame asked for is whole before the cut.
        bool AllRows;
    } cases[] = {
        {"the only frame cut", first, (from + to) / 2, 0, false},
        {"the second frame cut", two, (to + two.size()) / 2, 1, false},
        {"the second frame's data cut, the first asked for", two, (to + two.size()) / 2, 0, true},
        {"the second frame's graphic control cut, the first asked for", two, to + 3, 0, true},
        {"the second frame's descriptor cut, the first asked for", two, descriptor + 5, 0, true},
        {"the second frame cut before its data, the first asked for", two, data, 0, true},
        {"cut between the frames, the first asked for", two, to, 0, true},
        {"the trailer missing, the second asked for", two, two.size() - 1, 1, true},
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        bool aborted = false;
        const TBytes whole = LoadGifFile(scratch, c.Whole, c.Index, aborted);
        ASSERT_FALSE(aborted);
        ASSERT_FALSE(whole.empty());
        const TBytes cut = LoadGifFile(
            scratch, TBytes(c.Whole.begin(), c.Whole.begin() + static_cast<ptrdiff_t>(c.Cut)),
            c.Index, aborted);
        EXPECT_TRUE(aborted) << "the load does not say the file was cut";
        ASSERT_EQ(cut.size(), whole.size()) << "the picture is not shown";
        const size_t row = 48 * 4;
        size_t kept = 0;
        while (kept < 40 && std::equal(whole.begin() + kept * row, whole.begin() + (kept + 1) * row,
                                       cut.begin() + kept * row))
            ++kept;
        if (c.AllRows) {
            EXPECT_EQ(kept, 40u);
        } else {
            EXPECT_GE(kept, 10u);
            EXPECT_LT(kept, 40u);
        }
    }
}

// ---- Hostile shapes -------------------------------------------------------------------------

constexpr int64_t MiB = int64_t{1} << 20;

void Le16(TBytes& Out, uint32_t V) {
    Out.insert(Out.end(), {uint8_t(V), uint8_t(V >> 8)});
}

void Append(TBytes& Out, const TBytes& Unit, size_t Count = 1) {
    for (size_t i = 0; i < Count; ++i)
        Out.insert(Out.end(), Unit.begin(), Unit.end());
}

// The header of a screen of Width x Height with a red and blue global table (frames read as
// 24-bit pictures).
TBytes HostileHeader(uint32_t Width, uint32_t Height) {
    TBytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Le16(out, Width);
    Le16(out, Height);
    Append(out, {0x80, 0, 0, 255, 0, 0, 0, 0, 255});
    return out;
}

// LZW data of code size 2 in one sub-block: the clear code, then the end code.
const TBytes ClearEnd = {0x02, 0x01, 0x2C, 0x00};

// An image of Width x Height at (0, 0) with Data (code size, sub-blocks, terminator).
TBytes HostileImage(uint32_t Width, uint32_t Height, const TBytes& Data) {
    TBytes out = {0x2C, 0, 0, 0, 0};
    Le16(out, Width);
    Le16(out, Height);
    out.push_back(0);
    Append(out, Data);
    return out;
}

// Count sub-blocks of one zero byte each, then the terminator.
TBytes TinySubBlocks(size_t Count) {
    TBytes out;
    Append(out, {0x01, 0x00}, Count);
    out.push_back(0);
    return out;
}

TBytes Frames(uint32_t Screen, uint32_t Side, size_t Count) {
    TBytes out = HostileHeader(Screen, Screen);
    Append(out, HostileImage(Side, Side, ClearEnd), Count);
    out.push_back(0x3B);
    return out;
}

// 8,420 bytes: 600 frames of 4096 x 4096, each one sub-block of clear and end.
TBytes Frames600Of4096() {
    return Frames(4096, 4096, 600);
}

// 140,020 bytes: 10,000 frames of 16384 x 16384 of the same data.
TBytes Frames10000Of16384() {
    return Frames(16384, 16384, 10000);
}

// 34 bytes: a screen of 65535 x 65535 and one frame of 1 x 1.
TBytes HugeScreen() {
    return Frames(65535, 1, 1);
}

// The screen of 65535 x 65535 under two frames: the composition's canvas.
TBytes HugeScreenTwoFrames() {
    return Frames(65535, 1, 2);
}

// 47,000 frames of 1 x 1, each with a graphic control extension.
TBytes ManyTinyFrames() {
    TBytes out = HostileHeader(1, 1);
    TBytes unit = {0x21, 0xF9, 0x04, 0x04, 0x02, 0x00, 0x00, 0x00};
    Append(unit, HostileImage(1, 1, ClearEnd));
    Append(out, unit, 47000);
    out.push_back(0x3B);
    return out;
}

// Frames of size 0 (the reader refuses the first): 74,000 of them.
TBytes ManyEmptyFrames() {
    return Frames(2048, 0, 74000);
}

// A frame of 65535 x 65535 whose data is the code size and the terminator.
TBytes HugeFrameNoData() {
    TBytes out = HostileHeader(65535, 65535);
    Append(out, HostileImage(65535, 65535, {0x02, 0x00}));
    out.push_back(0x3B);
    return out;
}

// A frame of 7710 x 7710 with a transparent colour, whose data is a clear and an end code: its
// indexes, 24-bit pixels and mask (297 MB) go past the floor. The GIF picture unit holds the
// same file to the same rule.
TBytes TransparentFrameOf7710() {
    TBytes out = HostileHeader(7710, 7710);
    Append(out, {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00});
    Append(out, HostileImage(7710, 7710, ClearEnd));
    out.push_back(0x3B);
    return out;
}

// A decompression bomb of 34 bytes: a frame of 9306 x 9306 (86.6 megapixels, 346 MB with its
// pixels) from a clear and an end code.
TBytes BombOf9306() {
    TBytes out = HostileHeader(9306, 9306);
    Append(out, HostileImage(9306, 9306, ClearEnd));
    out.push_back(0x3B);
    return out;
}

// 200,000 comment extensions of one byte before a frame.
TBytes LongExtensionChain() {
    TBytes out = HostileHeader(1, 1);
    Append(out, {0x21, 0xFE, 0x01, 'x', 0x00}, 200000);
    Append(out, HostileImage(1, 1, ClearEnd));
    out.push_back(0x3B);
    return out;
}

// An unknown extension and a 1000 x 1000 frame of 8-bit codes (literal zeros), each in 250,000
// sub-blocks of one byte.
TBytes LongSubBlockScan() {
    TBytes out = HostileHeader(1000, 1000);
    Append(out, {0x21, 0x99});
    Append(out, TinySubBlocks(250000));
    TBytes data = {0x08};
    Append(data, TinySubBlocks(250000));
    Append(out, HostileImage(1000, 1000, data));
    out.push_back(0x3B);
    return out;
}

// LZW data of code size 2 for Pixels pixels of index 0, in sub-blocks of 255 bytes: the clear
// code, a literal, then each new code in turn (a string one pixel longer than the last) and, once
// the table is full, its longest string again and again (4,091 pixels a code): about the least
// data that can stand for the pixels, 8.8 KB for 4096 x 4096.
TBytes RunData(int64_t Pixels) {
    TBytes bytes;
    uint64_t bits = 0;
    int32_t count = 0;
    int32_t width = 3;
    const auto put = [&](uint32_t Code) {
        bits |= uint64_t{Code} << count;
        count += width;
        for (; count >= 8; count -= 8, bits >>= 8)
            bytes.push_back(static_cast<uint8_t>(bits));
    };
    put(4);
    put(0);
    int64_t done = 1;
    int32_t next = 6;
    while (done < Pixels) {
        const int32_t code = std::min(next, 4095);
        put(static_cast<uint32_t>(code));
        done += code - 4;
        if (next < 4096 && ++next == (1 << width) && width < 12) ++width;
    }
    put(5);
    if (count > 0) bytes.push_back(static_cast<uint8_t>(bits));
    TBytes out = {0x02};
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                   bytes.begin() + static_cast<ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

// 700 KB: 80 frames of 4096 x 4096 that cover the screen, each coded as such a run after a
// graphic control extension that sends the screen back to what it was before the frame.
TBytes Runs80Of4096Previous() {
    TBytes out = HostileHeader(4096, 4096);
    TBytes unit = {0x21, 0xF9, 0x04, 3 << 2, 0x02, 0x00, 0x00, 0x00};
    Append(unit, HostileImage(4096, 4096, RunData(int64_t{4096} * 4096)));
    Append(out, unit, 80);
    out.push_back(0x3B);
    return out;
}

// Two frames of 4096 x 4096 that cover the screen, each coded as such a run (17.7 KB): an
// animation of real size, whose second frame the composition delivers whole.
TBytes TwoRunsOf4096() {
    TBytes out = HostileHeader(4096, 4096);
    Append(out, HostileImage(4096, 4096, RunData(int64_t{4096} * 4096)), 2);
    out.push_back(0x3B);
    return out;
}

// 101 KB: one frame of 4096 x 65,535 of one index, coded as such a run. LZW's own bound lets its
// data stand for its 268 megapixels, 1,074 MB of indexes and 24-bit pixels; beyond the floor a
// picture's storage stays within 384 bytes for each byte of its data, as every reader's does.
TBytes OneIndexOf4096By65535() {
    TBytes out = HostileHeader(4096, 65535);
    Append(out, HostileImage(4096, 65535, RunData(int64_t{4096} * 65535)));
    out.push_back(0x3B);
    return out;
}

// 646 KB: 30,000 frames of 1 x 65,535, each sent back to what the screen was before it: the
// composition's rows cost by their number more than by their one pixel.
TBytes ThinFrames30000Previous() {
    TBytes out = HostileHeader(1, 65535);
    TBytes unit = {0x21, 0xF9, 0x04, 3 << 2, 0x00, 0x00, 0x00, 0x00};
    Append(unit, HostileImage(1, 65535, ClearEnd));
    Append(out, unit, 30000);
    out.push_back(0x3B);
    return out;
}

struct THostileGif {
    const char* Name;
    TBytes (*Make)();
    // The frame asked for (GifImageIndex): the composition reads every frame up to it.
    int32_t Index;
    // The load ends with the abort flag.
    bool Aborts;
    // The most the load may commit to its budget.
    int64_t MostCommitted;
    // The counted work alone ends it: the processor-time backstop is off.
    bool Counted = false;
    // The loads' worth of processor time past which the child is stopped as hung (WithinLoadBound):
    // two for a row whose frames take half a load's under the sanitizers (5 to 6 s, on a busy
    // machine as on a quiet one), which its counted work alone ends.
    int Loads = 1;
};

const THostileGif HostileShapes[] = {
    {"Frames600Of4096", Frames600Of4096, 0, false, 256 * MiB},
    // The floor, and the copy of the composed screen (64 MiB) delivered once the frame past the
    // floor is refused.
    {"Frames600Of4096ToTheLast", Frames600Of4096, 599, true, 320 * MiB},
    {"Frames10000Of16384ToTheLast", Frames10000Of16384, 9999, true, 0},
    {"HugeScreen", HugeScreen, 0, false, MiB},
    {"HugeScreenTwoFrames", HugeScreenTwoFrames, 1, true, MiB},
    {"ManyTinyFramesToTheLast", ManyTinyFrames, 46999, false, MiB},
    {"ManyEmptyFramesToTheLast", ManyEmptyFrames, 73999, true, 0},
    {"HugeFrameNoData", HugeFrameNoData, 0, true, 0},
    {"TransparentFrameOf7710", TransparentFrameOf7710, 0, true, 0},
    {"BombOf9306", BombOf9306, 0, true, 0},
    {"LongExtensionChain", LongExtensionChain, 0, false, MiB},
    {"LongSubBlockScan", LongSubBlockScan, 0, false, 8 * MiB},
    {"Runs80Of4096PreviousToTheLast", Runs80Of4096Previous, 79, true, 512 * MiB, true, 2},
    // The composed screen is delivered once, not copied for every frame before the one asked
    // for: those copies took the second frame of a real animation past the floor.
    {"TwoRunsOf4096ToTheLast", TwoRunsOf4096, 1, false, 320 * MiB, true, 2},
    {"ThinFrames30000PreviousToTheLast", ThinFrames30000Previous, 29999, true, 256 * MiB, true},
    {"OneIndexOf4096By65535", OneIndexOf4096By65535, 0, true, 0},
};

// The load of the file through the I/O component inside a budget of the file's size, then a
// parameters-only read and a detection; true when the load ended as the row says.
bool LoadsAsExpected(const THostileGif& Shape, const std::string& File, int64_t Size) {
    if (Shape.Counted) LoadLimits.CpuFloorMs = 0;
    InitializeVistrelIOUnit();
    bool aborted = false;
    int64_t committed = 0;
    {
        // The component's own scope shares this one, which has the same input and limits.
        TLoadScope scope(Size);
        TVistrelIO io(nullptr);
        io.IOParams().GifImageIndex = Shape.Index;
        io.LoadFromFile(StrFromUtf8(File));
        aborted = io.AbortingFlag;
        committed = scope.Budget().CommittedBytes();
    }
    TVistrelIO io(nullptr);
    io.ParamsFromFile(StrFromUtf8(File));
    DetectFileFormat(StrFromUtf8(File), false);
    if (aborted != Shape.Aborts || committed > Shape.MostCommitted) {
        std::fprintf(stderr, "%s: aborted %d, committed %lld bytes\n", Shape.Name, int(aborted),
                     static_cast<long long>(committed));
        return false;
    }
    return true;
}

class HostileGif : public ::testing::TestWithParam<THostileGif> {};

TEST_P(HostileGif, EndsWithinTheLoadBound) {
    const THostileGif& shape = GetParam();
    const TBytes bytes = shape.Make();
    ASSERT_LE(static_cast<int64_t>(bytes.size()), MiB);
    ScratchFolder scratch;
    scratch.Write("shape.gif", bytes);
    const std::string file = scratch.File("shape.gif");
    EXPECT_TRUE(WithinLoadBound(
        [&] { return LoadsAsExpected(shape, file, static_cast<int64_t>(bytes.size())); },
        shape.Loads));
}

std::string HostileName(const ::testing::TestParamInfo<THostileGif>& Info) {
    return Info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Gif, HostileGif, ::testing::ValuesIn(HostileShapes), HostileName);

// Large diagrams of four colours as Pillow writes them (make_gif_diagram.py): grids of lines,
// boxes and the lines between them (8500 x 8500 in 890 KB, 9000 x 9000 in 980 KB) and a flow chart
// of boxes, some filled, holding lines of marks the size of letters (9000 x 9000 in 1.4 MB). Their
// indexes and 24-bit pixels go past the floor, 324 to 332 bytes of storage for each byte of their
// data for the grids, 225 for the chart, within the 384 a picture may take: each loads whole,
// within the load bound, with its colours where the drawing put them. (The sanitizers take most of
// two loads' processor time on their 72 to 81 megapixels.)
struct TLargeDiagram {
    const char* Name;
    const char* Kind;
    int32_t Side;
};

class LargeGifDiagram : public ::testing::TestWithParam<TLargeDiagram> {};

TEST_P(LargeGifDiagram, LoadsWholeWithinTheLoadBound) {
    const TLargeDiagram& diagram = GetParam();
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    ScratchFolder scratch;
    const std::string file = scratch.File("diagram.gif");
    std::vector<gif_test::TDiagramProbe> probes;
    ASSERT_TRUE(gif_test::MakeGifDiagram(diagram.Kind, diagram.Side, file, probes));
    const auto size = static_cast<int64_t>(std::filesystem::file_size(file));
    EXPECT_TRUE(WithinLoadBound(
        [&] {
            InitializeVistrelIOUnit();
            // The component's own scope shares this one, which has the same input and limits.
            TLoadScope scope(size);
            TVistrelIO io(nullptr);
            io.LoadFromFile(StrFromUtf8(file));
            TVLBitmap& picture = *io.GetBitmap();
            const int64_t committed = scope.Budget().CommittedBytes();
            if (io.AbortingFlag || picture.GetWidth() != diagram.Side ||
                picture.GetHeight() != diagram.Side || committed <= 256 * MiB) {
                std::fprintf(stderr, "aborted %d, %d x %d, committed %lld bytes\n",
                             int(io.AbortingFlag), picture.GetWidth(), picture.GetHeight(),
                             static_cast<long long>(committed));
                return false;
            }
            for (const gif_test::TDiagramProbe& probe : probes) {
                const TVLRGB got = picture.GetPixelAsRGB(probe.X, probe.Y);
                if (got.r != probe.R || got.g != probe.G || got.b != probe.B) {
                    std::fprintf(stderr, "(%d, %d) is %d %d %d\n", probe.X, probe.Y, got.r, got.g,
                                 got.b);
                    return false;
                }
            }
            return true;
        },
        2));
}

const TLargeDiagram LargeDiagrams[] = {
    {"Grid8500", "grid", 8500},
    {"Grid9000", "grid", 9000},
    {"Chart9000", "chart", 9000},
};

INSTANTIATE_TEST_SUITE_P(Gif, LargeGifDiagram, ::testing::ValuesIn(LargeDiagrams),
                         [](const ::testing::TestParamInfo<TLargeDiagram>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
