// A save writes what the picture holds and what was asked for that save, never what only the file
// read before left in the parameters: a picture pasted into, or loaded into, a component that
// read a file of another kind is saved by every writer as a fresh component saves it.
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/imaging/io/OptionAssignments.h"
#include "tests/system/TestPaths.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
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

// The picture saved after the first file: pasted into the component (handed over as the
// caller's bitmap), or read from a PNG. Neither came from the first file: both are saved with
// nothing of it, upright as shown.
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

// What a save left: whether it failed, the bytes written, the pixels and the orientation our
// reader finds, and for TIFF and PNG the pixels and the orientation ImageMagick finds.
struct TOutcome {
    bool Failed = false;
    TBytes Bytes;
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

// Fresh, when given, is the outcome of a fresh component's save by the same writer: where the
// bytes are its bytes, ImageMagick's reading of them is its reading, and ImageMagick is not run.
TOutcome SaveAndRead(TVistrelIO& IO, const TWriter& Writer, const std::string& File,
                     const TOutcome* Fresh = nullptr) {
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
    outcome.Bytes = ReadFileBytes(File);
    TVistrelIO load(nullptr);
    load.IOParams().NativePixelFormat = true;
    load.LoadFromFile(Wide(File));
    outcome.Pixels = Rgba16(*load.GetBitmap());
    outcome.Orientation = load.IOParams().TiffOrientation;
    const std::string extension = Writer.Extension;
    if ((extension == "tif" || extension == "png") && Fresh != nullptr &&
        outcome.Bytes == Fresh->Bytes) {
        outcome.ReferenceOrientation = Fresh->ReferenceOrientation;
        outcome.ReferencePixels = Fresh->ReferencePixels;
    } else if (extension == "tif" || extension == "png") {
        // One run of ImageMagick: the orientation and a line end, then the pixels.
        std::string out;
        EXPECT_TRUE(
            RunTool("convert '" + File + "' -print '%[orientation]\\n' -depth 16 rgba:-", out));
        const size_t end = out.find('\n');
        EXPECT_NE(end, std::string::npos) << File;
        if (end != std::string::npos) {
            outcome.ReferenceOrientation = out.substr(0, end);
            outcome.ReferencePixels = out.substr(end + 1);
        }
    }
    return outcome;
}

// The picture into the component: pasted (a copy of Bitmap in Pasted, handed over as the
// caller's bitmap), or read from the PNG a fresh component saved of it.
void PutPicture(TVistrelIO& IO, const TPicture& Picture, TVLBitmap& Bitmap, TVLBitmap& Pasted,
                const std::string& Png) {
    if (Picture.FromFile) {
        IO.LoadFromFile(Wide(Png));
        return;
    }
    Pasted.Assign(&Bitmap);
    IO.SetAttachedBitmap(&Pasted);
}

class SaveAfterLoad : public testing::Test {
protected:
    // The files of every kind read first (SourceFiles) are made once for the suite, some 25 runs
    // of the tools, and only read by the tests.
    static void SetUpTestSuite();
    static void TearDownTestSuite() { SourceDir.reset(); }
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    // The source file of that name, made for the suite.
    static std::string Source(const char* File) {
        EXPECT_TRUE(FailedSource.empty()) << FailedSource;
        return SourceDir->File(File);
    }
    static inline std::unique_ptr<TScratch> SourceDir;
    static inline std::string FailedSource;
    TScratch Dir;
};

TEST_F(SaveAfterLoad, APictureIsSavedAsFromAFreshComponent) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    // Each file read first is made by one command of a single run of ImageMagick.
    std::string command = "convert -respect-parentheses";
    for (const TFirstFile& first : FirstFiles)
        command +=
            std::string(" \\( ") + first.Command + " -write '" + Dir.File(first.File) + "' \\)";
    std::string ignored;
    ASSERT_TRUE(RunTool(command + " null:", ignored));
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
            TVLBitmap freshPasted;
            PutPicture(fresh, picture, bitmap, freshPasted, png);
            const std::string freshFile = Dir.File(std::string("fresh.") + writer.Extension);
            const TOutcome expected = SaveAndRead(fresh, writer, freshFile);
            ASSERT_FALSE(expected.Failed) << picture.Name << " as " << writer.Name;
            for (const TFirstFile& first : FirstFiles) {
                TVistrelIO io(nullptr);
                io.LoadFromFile(Wide(Dir.File(first.File)));
                ASSERT_FALSE(io.AbortingFlag) << first.Name;
                TVLBitmap pasted;
                PutPicture(io, picture, bitmap, pasted, png);
                const TOutcome got =
                    SaveAndRead(io, writer, Dir.File(std::string("after.") + writer.Extension),
                                &expected);
                if (!SameOutcome(got, expected, true))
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

// What a caller sets after a load is asked for the save: a 1-bit depth set after a 4-bit file
// makes a colour picture written into the bitmap then black and white, and a grey JPEG colour
// space set after a CMYK JPEG stays through the next load, where the CMYK the file left is
// dropped.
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
        io.IOParams().BitsPerSample = 1;
        FillNoise(*io.GetBitmap(), W, H, 21);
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

// ---- The record's life: a load starts from the defaults, a save changes no option ------------

// The record's fields, the file name and format aside.
struct TFields {
    TIOParamsFields Fields;
    TIOExifFields Exif;
    explicit TFields(TIOParamsVals& Params) : Fields(Params), Exif(Params) {
        Fields.FileName.clear();
        Fields.FileType = 0;
    }
    bool operator==(const TFields&) const = default;
};

// Runs Command in Dir's folder.
bool MakeFixture(const TScratch& Dir, const std::string& Command) {
    std::string ignored;
    return RunTool("cd '" + Dir.File("") + "' && " + Command, ignored);
}

// A file read first, made by another program in the scratch folder.
struct TSourceFile {
    const char* Name;
    const char* File;
    std::string Command;
};

// The command that writes an icon of Entries (WxHxBITS each) to File.
std::string Icon(const std::string& File, const std::string& Entries) {
    return "python3 '" + std::string(TestsDir) + "/imaging/io/make_icon.py' " + File + " " +
           Entries;
}

std::vector<TSourceFile> SourceFiles() {
    const std::string pillow = PillowPython();
    return {
        {"grey TGA", "grey.tga",
         "convert -size 64x48 gradient: -colorspace Gray -type Grayscale -depth 8 grey.tga"},
        {"GIF with a transparent index", "clear.gif",
         "convert -size 64x48 xc:none -fill red -draw 'rectangle 0,0 40,47' -fill blue "
         "-draw 'rectangle 10,10 20,20' clear.gif"},
        {"JPEG-compressed TIFF", "jpeg.tif",
         "convert -seed 2 -size 64x48 plasma:fractal -depth 8 plain.tif && "
         "tiffcp -c jpeg -r 16 plain.tif jpeg.tif"},
        {"CMYK TIFF", "cmyk.tif",
         "convert -seed 3 -size 64x48 plasma:fractal -depth 8 -colorspace CMYK -depth 8 cmyk.tif"},
        {"Lab TIFF", "lab.tif",
         "convert -seed 4 -size 64x48 plasma:fractal -colorspace Lab -depth 8 lab.tif"},
        {"grey JPEG", "grey.jpg", "convert -size 64x48 gradient: -colorspace Gray grey.jpg"},
        {"palette TIFF", "palette.tif",
         "convert -seed 5 -size 64x48 plasma:fractal -colors 16 -type Palette palette.tif"},
        {"fax TIFF", "fax.tif",
         "convert -size 64x48 pattern:checkerboard -monochrome -compress Group4 fax.tif"},
        {"16-bit PNG", "deep.png", "convert -size 64x48 gradient:red-blue -depth 16 deep.png"},
        {"TIFF of orientation 6", "turned.tif",
         "convert -size 64x48 gradient:red-blue -depth 8 -orient RightTop turned.tif"},
        {"TIFF of orientation 6 from libtiff's tools", "set.tif",
         "convert -seed 9 -size 64x48 plasma:fractal -depth 8 set.tif && "
         "tiffset -s 274 6 set.tif"},
        {"progressive JPEG from Pillow", "progressive.jpg",
         pillow + " -c \"from PIL import Image; Image.linear_gradient('L').resize((64, 48))"
                  ".convert('RGB').save('progressive.jpg', progressive=True)\""},
        {"run-length BMP", "rle.bmp",
         "convert -seed 6 -size 64x48 plasma:fractal -colors 16 -compress RLE BMP3:rle.bmp"},
        {"interlaced GIF", "interlaced.gif",
         "convert -seed 7 -size 64x48 plasma:fractal -colors 32 -interlace GIF interlaced.gif"},
        {"grey JPEG 2000 from opj_compress", "grey.jp2",
         "convert -size 64x48 gradient: -colorspace Gray -depth 8 grey.pgm && "
         "opj_compress -i grey.pgm -o grey.jp2 >/dev/null"},
        {"1-bit icon", "one.ico", Icon("one.ico", "32x32x1")},
        {"4-bit icon", "four.ico", Icon("four.ico", "32x32x4")},
        {"three-entry icon", "three.ico", Icon("three.ico", "16x16x4 32x32x8 48x48x1")},
    };
}

bool SourceToolsPresent() {
    return ToolExists("convert") && ToolExists("tiffcp") && ToolExists("opj_compress") &&
           !PillowPython().empty();
}

void SaveAfterLoad::SetUpTestSuite() {
    if (!SourceToolsPresent()) return;
    SourceDir = std::make_unique<TScratch>();
    for (const TSourceFile& source : SourceFiles())
        if (!MakeFixture(*SourceDir, source.Command)) FailedSource = source.Name;
}

// Every writer by its extension.
const char* const EveryWriter[] = {"tif", "png", "bmp", "ppm", "gif", "psd", "tga", "pcx",
                                   "dcx", "jpg", "jp2", "j2k", "ico", "ps",  "pdf"};

// The bytes with the time a PostScript or PDF writer stamps (the creation date, of one width)
// blanked.
TBytes Unstamped(TBytes Bytes) {
    const std::string key = "CreationDate";
    auto at = Bytes.begin();
    while ((at = std::search(at, Bytes.end(), key.begin(), key.end())) != Bytes.end())
        for (at += key.size(); at != Bytes.end() && *at != '\n' && *at != ')'; ++at)
            *at = 'x';
    return Bytes;
}

// Saves the component's picture by File's extension; the bytes written, empty on failure. The
// record's fields are the same after the save as before it.
TBytes SaveBytes(TVistrelIO& IO, const std::string& File) {
    std::filesystem::remove(File);
    const TFields before(IO.IOParams());
    try {
        IO.SaveToFile(Wide(File));
    } catch (const std::exception&) {
        IO.AbortingFlag = true;
    }
    EXPECT_TRUE(TFields(IO.IOParams()) == before)
        << "the save of " << File << " changed the record";
    if (IO.AbortingFlag) return {};
    return ReadFileBytes(File);
}

// A picture of at most 256 colours and one of many, read from a PNG or pasted, after a file of
// any kind, is saved by every writer as a fresh component saves it, and no save changes the
// record.
TEST_F(SaveAfterLoad, AnotherPictureForgetsTheFileBefore) {
    if (!SourceToolsPresent())
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, libtiff's tools, opj_compress and Pillow");
    const std::vector<TSourceFile> sources = SourceFiles();
    const TPicture pictures[] = {
        {"100 colours", HundredColours, true},
        {"100 colours", HundredColours, false},
        {"24-bit noise", Noise, true},
        {"24-bit noise", Noise, false},
    };
    std::vector<std::string> differences;
    for (const TPicture& picture : pictures) {
        TVLBitmap bitmap;
        picture.Make(bitmap);
        const std::string png = Dir.File("picture.png");
        {
            TVistrelIO save(nullptr);
            save.GetBitmap()->Assign(&bitmap);
            save.SaveToFile(Wide(png));
            ASSERT_FALSE(save.AbortingFlag);
        }
        const std::string how =
            std::string(picture.Name) + (picture.FromFile ? " read" : " pasted");
        for (const char* extension : EveryWriter) {
            const std::string file = Dir.File(std::string("saved.") + extension);
            TBytes expected;
            {
                TVistrelIO fresh(nullptr);
                TVLBitmap pasted;
                PutPicture(fresh, picture, bitmap, pasted, png);
                expected = Unstamped(SaveBytes(fresh, file));
                ASSERT_FALSE(expected.empty()) << how << " as " << extension;
            }
            for (const TSourceFile& source : sources) {
                TVistrelIO io(nullptr);
                io.LoadFromFile(Wide(Source(source.File)));
                ASSERT_FALSE(io.AbortingFlag) << source.Name;
                TVLBitmap pasted;
                PutPicture(io, picture, bitmap, pasted, png);
                if (Unstamped(SaveBytes(io, file)) != expected)
                    differences.push_back(how + " after a " + source.Name + " as " + extension);
            }
        }
    }
    std::string all;
    for (const std::string& d : differences)
        all += d + "\n";
    EXPECT_TRUE(differences.empty()) << differences.size() << " saves differ:\n" << all;
}

void Bilevel(TVLBitmap& Bitmap) {
    ASSERT_TRUE(Bitmap.Allocate(W, H, vl1g));
    Bitmap.Fill(0);
    for (int32_t y = 0; y < H; y += 16)
        for (int32_t x = (y / 16 % 2) * 8; x < W; x += 16)
            Bitmap.FillRect(x, y, x + 7, y + 7, 1);
}

void Grey(TVLBitmap& Bitmap) {
    FillPicture(Bitmap, W, H, vl8g);
}

void WithAlpha(TVLBitmap& Bitmap) {
    FillPicture(Bitmap, W, H, vl24RGB, true);
}

// What a writer decided for one picture (a grey colour space and depth for a bilevel one, a
// transparent index for alpha, a grey file for a grey one) stays with that file: the next
// picture the same component saves is written as a fresh component writes it.
TEST_F(SaveAfterLoad, ASaveChangesNoOption) {
    struct TRow {
        const char* Name;
        void (*First)(TVLBitmap&);
        const char* Extension;
    };
    const TRow rows[] = {
        {"bilevel then colour", Bilevel, "jp2"}, {"alpha then opaque", WithAlpha, "gif"},
        {"grey then colour", Grey, "tif"},       {"grey then colour", Grey, "tga"},
        {"grey then colour", Grey, "png"},       {"bilevel then colour", Bilevel, "tif"},
        {"alpha then opaque", WithAlpha, "tga"},
    };
    TVLBitmap colour;
    Noise(colour);
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Name) + " as " + row.Extension);
        const std::string file = Dir.File(std::string("second.") + row.Extension);
        TVistrelIO fresh(nullptr);
        fresh.GetBitmap()->Assign(&colour);
        const TBytes expected = SaveBytes(fresh, file);
        ASSERT_FALSE(expected.empty());
        TVistrelIO io(nullptr);
        TVLBitmap first;
        row.First(first);
        io.GetBitmap()->Assign(&first);
        ASSERT_FALSE(SaveBytes(io, Dir.File(std::string("first.") + row.Extension)).empty());
        // The picture edited in place: the component is not told of a new one.
        io.GetBitmap()->Assign(&colour);
        EXPECT_TRUE(SaveBytes(io, file) == expected);
    }
}

// Pixels of the first picture of each file as ImageMagick shows them, turned upright by its
// orientation, one after the other: one run of the tool reads them all.
bool UprightPixels(const std::vector<std::string>& Files, std::string& Pixels) {
    std::string command = "convert";
    for (const std::string& file : Files)
        command += " '" + file + "[0]'";
    return RunTool(command + " -auto-orient -depth 8 rgb:-", Pixels);
}

// A file of orientation 2, 5, 6 or 8 saved by any writer shows upright: a format without an
// orientation field gets its pixels turned, the others carry the orientation.
TEST_F(SaveAfterLoad, EveryWriterSavesThePictureUpright) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    const char* extensions[] = {"tif", "png", "bmp", "ppm", "gif", "psd", "tga",
                                "pcx", "dcx", "jpg", "jp2", "j2k", "ico"};
    const std::pair<int32_t, const char*> orientations[] = {
        {2, "TopRight"}, {5, "LeftTop"}, {6, "RightTop"}, {8, "LeftBottom"}};
    // Three colours in unequal corners of a square: every turn and mirror shows. One run of
    // ImageMagick writes it in each orientation.
    std::string command = "convert -size 48x48 xc:red -fill blue -draw 'rectangle 0,0 19,11' "
                          "-fill lime -draw 'rectangle 30,36 47,47' -depth 8";
    for (const auto& [orientation, name] : orientations)
        command += std::string(" \\( +clone -orient ") + name + " -write turned" +
                   std::to_string(orientation) + ".tif \\)";
    ASSERT_TRUE(MakeFixture(Dir, command + " null:"));
    // Every save is written first; one run of ImageMagick then shows the sources and the saves.
    std::vector<std::string> files, what;
    for (const auto& [orientation, name] : orientations) {
        const std::string source = Dir.File("turned" + std::to_string(orientation) + ".tif");
        files.push_back(source);
        what.push_back("orientation " + std::to_string(orientation));
        for (const char* extension : extensions) {
            const std::string save =
                "orientation " + std::to_string(orientation) + " as " + extension;
            SCOPED_TRACE(save);
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(source));
            ASSERT_FALSE(io.AbortingFlag);
            ASSERT_EQ(io.IOParams().TiffOrientation, orientation);
            io.IOParams().IcoSizes = {{{48, 48}}};
            io.IOParams().IcoBitCounts = {24};
            io.IOParams().J2000Rate = 1;
            const std::string file =
                Dir.File("upright" + std::to_string(orientation) + "." + extension);
            ASSERT_FALSE(SaveBytes(io, file).empty());
            files.push_back(file);
            what.push_back(save);
        }
    }
    std::string pixels;
    ASSERT_TRUE(UprightPixels(files, pixels));
    // Each picture is 48 x 48 as shown; a save of another size leaves the pixels of a wrong count.
    const size_t size = 48 * 48 * 3;
    ASSERT_EQ(pixels.size(), files.size() * size);
    std::string upright;
    for (size_t f = 0; f < files.size(); ++f) {
        const std::string shown = pixels.substr(f * size, size);
        if (f % (std::size(extensions) + 1) == 0) {
            upright = shown;
            continue;
        }
        SCOPED_TRACE(what[f]);
        const bool jpeg = files[f].ends_with(".jpg");
        int32_t worst = 0;
        for (size_t i = 0; i < shown.size(); ++i)
            worst = std::max(worst,
                             std::abs(int32_t(uint8_t(shown[i])) - int32_t(uint8_t(upright[i]))));
        // JPEG blurs the corners' edges; a turned picture differs by whole colours.
        EXPECT_LE(worst, jpeg ? 160 : 0);
        if (jpeg) {
            int64_t total = 0;
            for (size_t i = 0; i < shown.size(); ++i)
                total += std::abs(int32_t(uint8_t(shown[i])) - int32_t(uint8_t(upright[i])));
            EXPECT_LT(total / int64_t(shown.size()), 6);
        }
    }
}

// The picture of a file saved again keeps that file's settings, and a choice made after the
// load (as the options dialog makes it) is the save's.
TEST_F(SaveAfterLoad, TheSamePictureKeepsItsFilesSettings) {
    if (!SourceToolsPresent())
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, libtiff's tools, opj_compress and Pillow");
    const auto reread = [&](TVistrelIO& IO) {
        const std::string file = Dir.File("again.tif");
        EXPECT_FALSE(SaveBytes(IO, file).empty());
        auto load = std::make_unique<TVistrelIO>(nullptr);
        load->LoadFromFile(Wide(file));
        EXPECT_FALSE(load->AbortingFlag);
        return load;
    };
    {
        TVistrelIO io(nullptr);
        io.LoadFromFile(Wide(Source("jpeg.tif")));
        ASSERT_EQ(io.IOParams().TiffCompression, tcJPEG);
        EXPECT_EQ(reread(io)->IOParams().TiffCompression, tcJPEG);
        io.IOParams().TiffCompression = tcLZW;
        EXPECT_EQ(reread(io)->IOParams().TiffCompression, tcLZW);
    }
    {
        TVistrelIO io(nullptr);
        io.LoadFromFile(Wide(Source("cmyk.tif")));
        ASSERT_EQ(io.IOParams().TiffPhotometric, tpCMYK);
        EXPECT_EQ(reread(io)->IOParams().TiffPhotometric, tpCMYK);
        io.IOParams().TiffPhotometric = tpRGB;
        EXPECT_EQ(reread(io)->IOParams().TiffPhotometric, tpRGB);
    }
    {
        TVistrelIO io(nullptr);
        io.LoadFromFile(Wide(Source("turned.tif")));
        ASSERT_EQ(io.IOParams().TiffOrientation, 6);
        EXPECT_EQ(reread(io)->IOParams().TiffOrientation, 6);
        std::string orientation;
        EXPECT_TRUE(RunTool("identify -format '%[orientation]' '" + Dir.File("again.tif") + "'",
                            orientation));
        EXPECT_EQ(orientation, "RightTop");
    }
    // A choice made after one file is still the caller's when the next file is read, where a
    // value only that file left is not.
    {
        TVistrelIO io(nullptr);
        io.LoadFromFile(Wide(Source("jpeg.tif")));
        io.IOParams().TiffJpegQuality = 55;
        io.LoadFromFile(Wide(Source("cmyk.tif")));
        EXPECT_EQ(io.IOParams().TiffJpegQuality, 55);
        EXPECT_EQ(io.IOParams().TiffPhotometric, tpCMYK);
        io.LoadFromFile(Wide(Source("deep.png")));
        EXPECT_EQ(io.IOParams().TiffJpegQuality, 55);
        EXPECT_EQ(io.IOParams().TiffPhotometric, TIOParamsFields{}.TiffPhotometric);
        EXPECT_EQ(io.IOParams().TiffCompression, TIOParamsFields{}.TiffCompression);
    }
}

} // namespace

namespace {

// A field of the record with a value no reader or default gives it.
struct TMarked {
    const char* Name;
    std::function<void(TIOParamsVals&)> Set;
    std::function<bool(const TIOParamsVals&)> Holds;
};

template <typename F, typename V> TMarked Marked(const char* Name, F Field, V Value) {
    return {Name, [Field, Value](TIOParamsVals& P) { P.*Field = Value; },
            [Field, Value](const TIOParamsVals& P) { return P.*Field == Value; }};
}

} // namespace

// A field the record keeps from one file to the next (not the size and resolution a read asks
// for and the reader answers) keeps nothing a reader wrote: a record whose fields all hold the
// caller's marks holds each mark the reset keeps again once the file of every kind read since is
// forgotten, whether its reader left the field alone or wrote it (a page count).
TEST_F(SaveAfterLoad, NoReaderFillsAFieldTheResetKeeps) {
    if (!SourceToolsPresent())
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick, libtiff's tools, opj_compress and Pillow");
    // The suite's sources, and five kinds more made here.
    std::vector<std::pair<std::string, std::string>> sources;
    for (const TSourceFile& source : SourceFiles())
        sources.emplace_back(source.Name, Source(source.File));
    const std::pair<const char*, const char*> more[] = {{"PCX", "plain.pcx"},
                                                        {"DCX", "pages.dcx"},
                                                        {"PSD", "plain.psd"},
                                                        {"PPM", "plain.ppm"},
                                                        {"cursor", "plain.cur"}};
    for (const auto& [name, file] : more)
        sources.emplace_back(name, Dir.File(file));
    ASSERT_TRUE(MakeFixture(Dir, "convert -seed 1 -size 40x30 plasma:fractal -write plain.pcx "
                                 "-write plain.psd plain.ppm && "
                                 "convert -size 40x30 xc:red xc:blue pages.dcx && "
                                 "convert -size 32x32 xc:red plain.cur"));
    const TVLRGB colour{.b = 3, .g = 5, .r = 7};
    // The icon writer's sizes and bit counts are save options: the icon reader's are the file's
    // by the save requests' own rule, tested with them.
    const std::vector<TMarked> fields = {
        Marked("IcoBackground", &TIOParamsFields::IcoBackground, colour),
        Marked("CurBackground", &TIOParamsFields::CurBackground, colour),
        Marked("PsPaperWidth", &TIOParamsFields::PsPaperWidth, 333),
        Marked("PsPaperHeight", &TIOParamsFields::PsPaperHeight, 444),
        Marked("PsCompression", &TIOParamsFields::PsCompression, uint8_t{0}),
        Marked("PsTitle", &TIOParamsFields::PsTitle, AnsiString("marked")),
        Marked("PdfPaperWidth", &TIOParamsFields::PdfPaperWidth, 333),
        Marked("PdfPaperHeight", &TIOParamsFields::PdfPaperHeight, 444),
        Marked("PdfCompression", &TIOParamsFields::PdfCompression, uint8_t{0}),
        Marked("PdfTitle", &TIOParamsFields::PdfTitle, AnsiString("marked")),
        Marked("PdfAuthor", &TIOParamsFields::PdfAuthor, AnsiString("marked")),
        Marked("PdfSubject", &TIOParamsFields::PdfSubject, AnsiString("marked")),
        Marked("PdfKeywords", &TIOParamsFields::PdfKeywords, AnsiString("marked")),
        Marked("PdfCreator", &TIOParamsFields::PdfCreator, AnsiString("marked")),
        Marked("PdfProducer", &TIOParamsFields::PdfProducer, AnsiString("marked")),
        Marked("JpegDCTMethod", &TIOParamsFields::JpegDCTMethod, dmFloat),
        Marked("JpegScale", &TIOParamsFields::JpegScale, jsFull),
        Marked("TiffAdjustOrientation", &TIOParamsFields::TiffAdjustOrientation, false),
        Marked("JpegAdjustOrientation", &TIOParamsFields::JpegAdjustOrientation, false),
        Marked("RawGamma", &TIOParamsFields::RawGamma, 0.25),
        Marked("RawBrightness", &TIOParamsFields::RawBrightness, 0.75),
        Marked("RawPixelsRowAlign", &TIOParamsFields::RawPixelsRowAlign, 32),
        Marked("RawPixelsHeaderSize", &TIOParamsFields::RawPixelsHeaderSize, 12),
        Marked("PsdLoadLayers", &TIOParamsFields::PsdLoadLayers, false),
        Marked("PsdReplaceLayers", &TIOParamsFields::PsdReplaceLayers, false),
        Marked("MediaFrameCount", &TIOParamsFields::MediaFrameCount, 77),
    };
    const auto mark = [&fields](TIOParamsVals& P) {
        for (const TMarked& field : fields)
            field.Set(P);
    };
    std::vector<const TMarked*> kept;
    {
        TIOParamsVals record;
        mark(record);
        record.ResetInfo();
        for (const TMarked& field : fields)
            if (field.Holds(record)) kept.push_back(&field);
    }
    std::vector<std::string> filled;
    for (const auto& [name, file] : sources) {
        TVistrelIO io(nullptr);
        mark(io.IOParams());
        io.LoadFromFile(Wide(file));
        EXPECT_FALSE(io.AbortingFlag) << name;
        io.IOParams().ResetInfo();
        for (const TMarked* field : kept)
            if (!field->Holds(io.IOParams()))
                filled.push_back("the " + name + " reader's " + field->Name + " outlives its file");
    }
    std::string all;
    for (const std::string& f : filled)
        all += f + "\n";
    EXPECT_TRUE(filled.empty()) << all;
}

// ---- Callers' code written when the save options were plain fields ---------------------------

namespace {

void HalveQuality(int32_t& Quality) {
    Quality /= 2;
}

void SetQualityThroughPointer(int32_t* Quality) {
    *Quality = 40;
}

// A caller's write to the record in code of the plain field's shape, and the options a fresh
// component is given for the same save.
struct TOldShape {
    const char* Name;
    void (*Write)(TIOParamsVals& P);
    void (*Expected)(TIOParamsVals& P);
};

void Quality40(TIOParamsVals& P) {
    P.JpegQuality = 40;
}

void Progressive(TIOParamsVals& P) {
    P.JpegProgressive = true;
}

const TOldShape OldShapes[] = {
    {"compound assignment", [](TIOParamsVals& P) { P.JpegQuality -= 40; }, Quality40},
    {"compound or of the file's own value", [](TIOParamsVals& P) { P.JpegProgressive |= true; },
     Progressive},
    {"increment", [](TIOParamsVals& P) { ++P.JpegQuality; },
     [](TIOParamsVals& P) { P.JpegQuality = 81; }},
    {"decrement after", [](TIOParamsVals& P) { EXPECT_EQ(P.JpegQuality--, 80); },
     [](TIOParamsVals& P) { P.JpegQuality = 79; }},
    {"conditional of the option and a plain value",
     [](TIOParamsVals& P) { P.JpegQuality = P.JpegQuality > 50 ? 40 : P.JpegQuality; }, Quality40},
    {"conditional keeping the file's own value",
     [](TIOParamsVals& P) {
         const bool keep = P.JpegProgressive;
         P.JpegProgressive = keep ? P.JpegProgressive : false;
     },
     Progressive},
    {"reference",
     [](TIOParamsVals& P) {
         int32_t& quality = P.JpegQuality;
         quality = 40;
     },
     Quality40},
    {"reference to const reading a later write",
     [](TIOParamsVals& P) {
         const int32_t& quality = P.JpegQuality;
         P.JpegQuality = 40;
         EXPECT_EQ(quality, 40);
     },
     Quality40},
    {"pointer",
     [](TIOParamsVals& P) {
         int32_t* quality = &P.JpegQuality;
         *quality = 40;
     },
     Quality40},
    {"function taking a reference", [](TIOParamsVals& P) { HalveQuality(P.JpegQuality); },
     Quality40},
    {"function taking a pointer",
     [](TIOParamsVals& P) { SetQualityThroughPointer(&P.JpegQuality); }, Quality40},
    {"cast of the file's own value to the field's type",
     [](TIOParamsVals& P) {
         const bool keep = P.JpegProgressive;
         P.JpegProgressive = static_cast<decltype(P.JpegProgressive)>(keep);
     },
     Progressive},
    {"cast of a list index to the field's type",
     [](TIOParamsVals& P) {
         P.JpegChromaSubsampling = static_cast<decltype(P.JpegChromaSubsampling)>(2);
     },
     [](TIOParamsVals& P) { P.JpegChromaSubsampling = ss444; }},
};

} // namespace

// Each write of the old shape compiles with the plain field's meaning and is the caller's: after
// a progressive JPEG (which leaves its progression in the record) and a later load of a PNG, the
// JPEG saved equals the one a fresh component saves of that PNG with the option set, even where
// the caller wrote the value the first file left.
TEST_F(SaveAfterLoad, ACallersWriteOfThePlainFieldsShapeHolds) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    ASSERT_TRUE(MakeFixture(Dir,
                            "convert -seed 8 -size 64x48 plasma:fractal -interlace Plane "
                            "first.jpg && convert -seed 4 -size 64x48 plasma:fractal next.png"));
    const std::string png = Dir.File("next.png");
    TVistrelIO plain(nullptr);
    plain.LoadFromFile(Wide(png));
    const TBytes plainSave = SaveBytes(plain, Dir.File("plain.jpg"));
    ASSERT_FALSE(plainSave.empty());
    for (const TOldShape& shape : OldShapes) {
        SCOPED_TRACE(shape.Name);
        TVistrelIO fresh(nullptr);
        fresh.LoadFromFile(Wide(png));
        shape.Expected(fresh.IOParams());
        const TBytes expected = SaveBytes(fresh, Dir.File("fresh.jpg"));
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(expected, plainSave) << "the option set changes nothing saved";
        TVistrelIO io(nullptr);
        io.LoadFromFile(Wide(Dir.File("first.jpg")));
        ASSERT_FALSE(io.AbortingFlag);
        ASSERT_TRUE(io.IOParams().JpegProgressive);
        shape.Write(io.IOParams());
        io.LoadFromFile(Wide(png));
        ASSERT_FALSE(io.AbortingFlag);
        EXPECT_EQ(SaveBytes(io, Dir.File("after.jpg")), expected);
    }
}

namespace {

// A save option a reader fills, the file read first that leaves Value in it (not the default),
// and the extension of the writer that follows the option.
struct TFilledOption {
    const char* Name;
    const char* First;
    const char* Extension;
    void (*Assign)(TFromOption How, TIOParamsVals& To, TIOParamsVals& From);
    bool (*HoldsValue)(const TIOParamsVals& P);
    void (*SetValue)(TIOParamsVals& P);
};

template <auto Option, auto Value>
TFilledOption Filled(const char* Name, const char* First, const char* Extension) {
    return {Name,
            First,
            Extension,
            [](TFromOption How, TIOParamsVals& To, TIOParamsVals& From) {
                AssignFrom(How, To.*Option, From.*Option);
            },
            [](const TIOParamsVals& P) { return P.*Option == Value; },
            [](TIOParamsVals& P) { P.*Option = Value; }};
}

} // namespace

// An option a caller assigns from another component's after a load, however the code hands it
// over (copied, moved, swapped, a temporary, a function's result), is the caller's even where both
// hold what the same file left: after a later load of a PNG, the file saved equals the one a fresh
// component saves of that PNG with the option set, on each side of a swap.
TEST_F(SaveAfterLoad, AnOptionAssignedFromAnotherComponentsHolds) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    ASSERT_TRUE(MakeFixture(Dir, "convert -seed 8 -size 64x48 plasma:fractal -interlace Plane "
                                 "first.jpg && convert -seed 8 -size 64x48 plasma:fractal "
                                 "-compress LZW first.tif && convert -seed 4 -size 64x48 "
                                 "plasma:fractal next.png"));
    const std::string png = Dir.File("next.png");
    const TFilledOption options[] = {
        Filled<&TIOParamsFields::JpegProgressive, true>("progression of a progressive JPEG",
                                                        "first.jpg", "jpg"),
        Filled<&TIOParamsFields::TiffCompression, tcLZW>("compression of an LZW TIFF", "first.tif",
                                                         "tif"),
    };
    for (const TFilledOption& option : options) {
        SCOPED_TRACE(option.Name);
        const std::string saved = Dir.File(std::string("saved.") + option.Extension);
        TVistrelIO plain(nullptr);
        plain.LoadFromFile(Wide(png));
        const TBytes plainSave = SaveBytes(plain, saved);
        TVistrelIO fresh(nullptr);
        fresh.LoadFromFile(Wide(png));
        option.SetValue(fresh.IOParams());
        const TBytes expected = SaveBytes(fresh, saved);
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(expected, plainSave) << "the option set changes nothing saved";
        for (const TOptionAssignment& assignment : OptionAssignments) {
            SCOPED_TRACE(assignment.Name);
            TVistrelIO io(nullptr), other(nullptr);
            for (TVistrelIO* each : {&io, &other}) {
                each->LoadFromFile(Wide(Dir.File(option.First)));
                ASSERT_FALSE(each->AbortingFlag);
                ASSERT_TRUE(option.HoldsValue(each->IOParams()));
            }
            option.Assign(assignment.How, io.IOParams(), other.IOParams());
            std::vector<TVistrelIO*> assigned{&io};
            if (assignment.BothSides) assigned.push_back(&other);
            for (TVistrelIO* each : assigned) {
                each->LoadFromFile(Wide(png));
                ASSERT_FALSE(each->AbortingFlag);
                EXPECT_TRUE(SaveBytes(*each, saved) == expected)
                    << (each == &io ? "the assigned" : "the other side") << " saves otherwise";
            }
        }
    }
}
