// A save writes what the picture holds and what was asked for that save, never what only the file
// read before left in the parameters: a picture pasted into, or loaded into, a component that
// read a file of another kind is saved by every writer as a fresh component saves it.
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/IOComponentSupport.h"

#include <set>

namespace {

using enum TVLPixelFormat;

constexpr int32_t W = 64, H = 64;

// A file read first, made by ImageMagick from Command's options.
struct TFirstFile {
    const char* Name;
    const char* File;
    const char* Command;
};

const TFirstFile FirstFiles[] = {
    {"fax TIFF", "fax.tif", "-size 64x48 pattern:checkerboard -monochrome -compress Group4"},
    {"grey + alpha PNG", "grey-alpha.png",
     "-size 64x48 gradient: -colorspace Gray -depth 8 -alpha set -channel A -evaluate set 60% "
     "+channel "
     "-define png:color-type=4"},
    {"16-bit grey PNG", "grey16.png",
     "-size 64x48 gradient: -colorspace Gray -depth 16 -define png:color-type=0 "
     "-define png:bit-depth=16"},
    {"TIFF of orientation 6", "turned.tif",
     "-size 64x48 gradient:red-blue -depth 8 -orient RightTop"},
    {"CMYK JPEG", "cmyk.jpg", "-seed 3 -size 64x48 plasma:fractal -colorspace CMYK"},
    {"16-colour GIF", "palette.gif", "-seed 5 -size 64x48 plasma:fractal -colors 16"},
};

// The picture saved after the first file: pasted into the component, or read from a PNG. A
// pasted picture may be the file's own picture edited, so the file's orientation and colour space
// stay with it; a picture read from a file has its own.
struct TPicture {
    const char* Name;
    void (*Make)(TVLBitmap& Bitmap);
    bool FromFile = false;
};

void Noise(TVLBitmap& Bitmap) {
    FillNoise(Bitmap, W, H, 11);
}

void Noise48(TVLBitmap& Bitmap) {
    ASSERT_TRUE(Bitmap.Allocate(W, H, vlRGB48));
    uint32_t v = 12345;
    for (int32_t y = 0; y < H; ++y) {
        auto* words = reinterpret_cast<uint16_t*>(Bitmap.GetScanline(y));
        for (int32_t i = 0; i < W * 3; ++i) {
            v = v * 1103515245 + 12345;
            words[i] = uint16_t(v >> 16);
        }
    }
}

// 100 colours, none of them grey.
void HundredColours(TVLBitmap& Bitmap) {
    ASSERT_TRUE(Bitmap.Allocate(W, H, vl24RGB));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const int32_t k = (x * 7 + y * 13) % 100;
            uint8_t* p = Bitmap.GetScanline(y) + x * 3;
            p[0] = uint8_t(k * 2 + 10), p[1] = uint8_t(250 - k), p[2] = uint8_t((k * 37) % 200);
        }
}

const TPicture Pictures[] = {
    {"24-bit noise", Noise},
    {"48-bit noise", Noise48},
    {"100 colours", HundredColours},
    {"24-bit noise read from a PNG", Noise, true},
};

struct TWriter {
    const char* Name;
    const char* Extension;
    TVLTIFFCompression Compression = tcNone;
};

const TWriter Writers[] = {
    {"tiff", "tif"},      {"tiff lzw", "tif", tcLZW},
    {"png", "png"},       {"bmp", "bmp"},
    {"pnm", "ppm"},       {"gif", "gif"},
    {"psd", "psd"},       {"tga", "tga"},
    {"pcx", "pcx"},       {"jpeg", "jpg"},
    {"jpeg 2000", "jp2"},
};

// Red, green, blue and alpha of every pixel in 16 bits: 48-bit and 16-bit grey pictures in their
// own precision.
std::vector<uint16_t> Rgba16(TVLBitmap& Bitmap) {
    std::vector<uint16_t> out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const auto* words = reinterpret_cast<const uint16_t*>(Bitmap.GetScanline(y));
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const uint16_t a = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaPixel(x, y) * 257 : 65535;
            if (Bitmap.GetPixelFormat() == vlRGB48) {
                out.insert(out.end(), {words[x * 3 + 2], words[x * 3 + 1], words[x * 3], a});
            } else if (Bitmap.GetPixelFormat() == vl16g) {
                out.insert(out.end(), {words[x], words[x], words[x], a});
            } else {
                const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
                out.insert(out.end(),
                           {uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257), a});
            }
        }
    }
    return out;
}

// What a save left: whether it failed, the pixels and the orientation our reader finds, and for
// TIFF and PNG the pixels and the orientation ImageMagick finds.
struct TOutcome {
    bool Failed = false;
    std::vector<uint16_t> Pixels;
    int32_t Orientation = 0;
    std::string ReferencePixels, ReferenceOrientation;
};

bool SameOutcome(const TOutcome& A, const TOutcome& B, bool Orientation) {
    return A.Failed == B.Failed && A.Pixels == B.Pixels && A.ReferencePixels == B.ReferencePixels &&
           (!Orientation ||
            (A.Orientation == B.Orientation && A.ReferenceOrientation == B.ReferenceOrientation));
}

std::string Describe(const TOutcome& O) {
    if (O.Failed) return "failed";
    return "orientation " + std::to_string(O.Orientation) + " (" + O.ReferenceOrientation + "), " +
           std::to_string(O.Pixels.size() / 4) + " pixels";
}

TOutcome SaveAndRead(TVistrelIO& IO, const TWriter& Writer, const std::string& File) {
    TOutcome outcome;
    IO.IOParams().TiffCompression = Writer.Compression;
    IO.IOParams().J2000Rate = 1;
    try {
        IO.SaveToFile(Wide(File));
    } catch (const std::exception&) {
        outcome.Failed = true;
    }
    outcome.Failed = outcome.Failed || IO.AbortingFlag;
    if (outcome.Failed) return outcome;
    TVistrelIO load(nullptr);
    load.IOParams().NativePixelFormat = true;
    load.LoadFromFile(Wide(File));
    outcome.Pixels = Rgba16(*load.GetBitmap());
    outcome.Orientation = load.IOParams().TiffOrientation;
    const std::string extension = Writer.Extension;
    if (extension == "tif" || extension == "png") {
        EXPECT_TRUE(RunTool("convert '" + File + "' -depth 16 rgba:-", outcome.ReferencePixels));
        EXPECT_TRUE(RunTool("identify -format '%[orientation]' '" + File + "'",
                            outcome.ReferenceOrientation));
    }
    return outcome;
}

// The picture into the component: pasted, or read from the PNG a fresh component saved of it.
void PutPicture(TVistrelIO& IO, const TPicture& Picture, TVLBitmap& Bitmap,
                const std::string& Png) {
    if (Picture.FromFile)
        IO.LoadFromFile(Wide(Png));
    else
        IO.GetBitmap()->Assign(&Bitmap);
}

class SaveAfterLoad : public testing::Test {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

TEST_F(SaveAfterLoad, APictureIsSavedAsFromAFreshComponent) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    std::string ignored;
    for (const TFirstFile& first : FirstFiles)
        ASSERT_TRUE(RunTool(
            std::string("convert ") + first.Command + " '" + Dir.File(first.File) + "'", ignored))
            << first.Name;
    std::vector<std::string> differences;
    for (const TPicture& picture : Pictures) {
        TVLBitmap bitmap;
        picture.Make(bitmap);
        const std::string png = Dir.File("picture.png");
        if (picture.FromFile) {
            TVistrelIO save(nullptr);
            save.GetBitmap()->Assign(&bitmap);
            save.SaveToFile(Wide(png));
            ASSERT_FALSE(save.AbortingFlag);
        }
        for (const TWriter& writer : Writers) {
            TVistrelIO fresh(nullptr);
            PutPicture(fresh, picture, bitmap, png);
            const std::string freshFile = Dir.File(std::string("fresh.") + writer.Extension);
            const TOutcome expected = SaveAndRead(fresh, writer, freshFile);
            ASSERT_FALSE(expected.Failed) << picture.Name << " as " << writer.Name;
            for (const TFirstFile& first : FirstFiles) {
                TVistrelIO io(nullptr);
                io.LoadFromFile(Wide(Dir.File(first.File)));
                ASSERT_FALSE(io.AbortingFlag) << first.Name;
                PutPicture(io, picture, bitmap, png);
                const TOutcome got =
                    SaveAndRead(io, writer, Dir.File(std::string("after.") + writer.Extension));
                // The inks of a CMYK JPEG are written again for its picture unchanged and a
                // pasted picture is separated as the colour space asks (see the deviations); a
                // pasted picture keeps the orientation of the file before, which a PNG holds by
                // turning the pixels upright.
                if (!picture.FromFile && ((std::string(first.Name) == "CMYK JPEG" &&
                                           std::string(writer.Name) == "jpeg") ||
                                          (std::string(first.Name) == "TIFF of orientation 6" &&
                                           std::string(writer.Name) == "png")))
                    continue;
                if (!SameOutcome(got, expected, picture.FromFile))
                    differences.push_back(std::string(picture.Name) + " after a " + first.Name +
                                          " as " + writer.Name + ": " + Describe(got) +
                                          (got.Pixels == expected.Pixels ? "" : ", other pixels") +
                                          (got.ReferencePixels == expected.ReferencePixels
                                               ? ""
                                               : ", other pixels in ImageMagick") +
                                          "; fresh: " + Describe(expected));
            }
        }
    }
    std::string all;
    for (const std::string& d : differences)
        all += d + "\n";
    EXPECT_TRUE(differences.empty()) << all;
}

// What a caller sets after a load is asked for the save: a 1-bit depth after a 4-bit file makes
// a colour picture black and white, and a grey JPEG colour space set after a CMYK JPEG stays
// through the next load, where the CMYK the file left is dropped.
TEST_F(SaveAfterLoad, WhatTheCallerSetsAfterALoadHolds) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    std::string ignored;
    const std::string gif = Dir.File("palette.gif"), cmyk = Dir.File("cmyk.jpg");
    const std::string png = Dir.File("picture.png");
    ASSERT_TRUE(
        RunTool("convert -seed 5 -size 64x48 plasma:fractal -colors 16 '" + gif + "'", ignored));
    ASSERT_TRUE(RunTool(
        "convert -seed 3 -size 64x48 plasma:fractal -colorspace CMYK '" + cmyk + "'", ignored));
    ASSERT_TRUE(RunTool("convert -seed 4 -size 64x48 plasma:fractal '" + png + "'", ignored));
    const auto colours = [](TVLBitmap& Bitmap) {
        std::set<uint32_t> found;
        for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
            for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
                const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
                found.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
            }
        return found.size();
    };
    const auto savedColours = [&](TVistrelIO& IO, const std::string& File) {
        IO.SaveToFile(Wide(File));
        EXPECT_FALSE(IO.AbortingFlag);
        TVistrelIO load(nullptr);
        load.LoadFromFile(Wide(File));
        return colours(*load.GetBitmap());
    };
    {
        TVistrelIO io(nullptr);
        io.LoadFromFile(Wide(gif));
        ASSERT_EQ(io.IOParams().BitsPerSample, 4);
        FillNoise(*io.GetBitmap(), W, H, 21);
        io.IOParams().BitsPerSample = 1;
        EXPECT_EQ(savedColours(io, Dir.File("bits.tif")), size_t{2});
        io.LoadFromFile(Wide(gif));
        FillNoise(*io.GetBitmap(), W, H, 21);
        EXPECT_GT(savedColours(io, Dir.File("left.tif")), size_t{256});
    }
    TVistrelIO io(nullptr);
    io.LoadFromFile(Wide(cmyk));
    ASSERT_TRUE(io.IOParams().JpegColorSpace == jcCMYK || io.IOParams().JpegColorSpace == jcYCbCrK);
    io.IOParams().JpegColorSpace = jcGrayScale;
    io.LoadFromFile(Wide(png));
    EXPECT_EQ(io.IOParams().JpegColorSpace, jcGrayScale);
    io.LoadFromFile(Wide(cmyk));
    io.LoadFromFile(Wide(png));
    EXPECT_EQ(io.IOParams().JpegColorSpace, jcYCbCr);
}

} // namespace
