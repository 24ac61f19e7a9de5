// A writer looks at the picture it is given: a picture written into the component's bitmap after
// a file (assigned, allocated and drawn, copied from a class-library bitmap) is saved as a fresh
// component saves it, with nothing of that file; a picture the processing component changed
// keeps the file's settings that still fit it and loses none of its colours to a reduction the
// file left; and every writer without an orientation field writes the picture as it is shown,
// after quarter turns of mirrored orientations too, made by the processing component on an
// image control's bitmap the I/O component wraps as well.
#include "gif/GIFImage.h"
#include "imaging/core/VLRotate.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/view/VistrelView.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Color.h"
#include "platform/ui/ExtCtrls.h"
#include "raster/Bitmap32.h"
#include "raster/RasterStartup.h"
#include "tests/imaging/core/IccProfiles.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/system/TestPaths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Fails with the saves that differ, one a line, of the Compared saves.
void ExpectNoDifferences(const std::vector<std::string>& Differences, int32_t Compared) {
    std::string all;
    for (const std::string& d : Differences)
        all += d + "\n";
    EXPECT_TRUE(Differences.empty())
        << Differences.size() << " of " << Compared << " saves differ:\n"
        << all;
}

using enum TVLPixelFormat;

// Runs Command in Dir's folder.
bool MakeFixture(const TScratch& Dir, const std::string& Command) {
    std::string ignored;
    return RunTool("cd '" + Dir.File("") + "' && " + Command, ignored);
}

// A file read first, made by another program in the scratch folder.
struct TSource {
    const char* Name;
    const char* File;
    const char* Command;
};

const TSource Sources[] = {
    {"grey JPEG", "grey.jpg", "convert -size 64x48 gradient: -colorspace Gray grey.jpg"},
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
    {"CMYK JPEG", "cmyk.jpg",
     "convert -seed 3 -size 64x48 plasma:fractal -colorspace CMYK cmyk.jpg"},
    {"TIFF of orientation 6", "turned.tif",
     "convert -size 64x48 gradient:red-blue -depth 8 -orient RightTop turned.tif"},
    {"JPEG of EXIF orientation 6", "exif6.jpg",
     "convert -seed 8 -size 64x48 plasma:fractal exif6.jpg && "
     "exiftool -q -overwrite_original -IFD0:Orientation#=6 exif6.jpg"},
};

// Every writer by its extension.
const char* const EveryWriter[] = {"tif", "png", "bmp", "ppm", "gif", "psd", "tga", "pcx",
                                   "dcx", "jpg", "jp2", "j2k", "ico", "ps",  "pdf"};

bool Document(const std::string& Extension) {
    return Extension == "ps" || Extension == "pdf";
}

// The bytes with the time a PostScript or PDF writer stamps blanked.
TBytes Unstamped(TBytes Bytes) {
    const std::string key = "CreationDate";
    auto at = Bytes.begin();
    while ((at = std::search(at, Bytes.end(), key.begin(), key.end())) != Bytes.end())
        for (at += key.size(); at != Bytes.end() && *at != '\n' && *at != ')'; ++at)
            *at = 'x';
    return Bytes;
}

// Options every save of a table takes alike: icons and pages of the picture's size, JPEG 2000
// without loss.
void SetSaveOptions(TVistrelIO& IO) {
    TVLBitmap& b = *IO.GetBitmap();
    IO.IOParams().IcoSizes = {{{std::min(b.GetWidth(), 256), std::min(b.GetHeight(), 256)}}};
    IO.IOParams().IcoBitCounts = {24};
    IO.IOParams().J2000Rate = 1;
}

// Saves by File's extension; the bytes written, empty on failure.
TBytes SaveBytes(TVistrelIO& IO, const std::string& File) {
    std::filesystem::remove(File);
    try {
        IO.SaveToFile(Wide(File));
    } catch (const std::exception&) {
        IO.AbortingFlag = true;
    }
    if (IO.AbortingFlag) return {};
    return ReadFileBytes(File);
}

// A 48 x 40 picture of 100 colours, none of them grey.
void HundredColours(TVLBitmap& Bitmap) {
    ASSERT_TRUE(Bitmap.Allocate(48, 40, vl24RGB));
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 48; ++x) {
            const int32_t k = (x * 7 + y * 13) % 100;
            uint8_t* p = Bitmap.GetScanline(y) + x * 3;
            p[0] = uint8_t(k * 2 + 10), p[1] = uint8_t(250 - k), p[2] = uint8_t((k * 37) % 200);
        }
}

// Picture saved alone, by a fresh component, into File; false when the save failed.
bool SavedAlone(TVLBitmap& Picture, const std::string& File) {
    TVistrelIO save(nullptr);
    save.GetBitmap()->Assign(&Picture);
    return !SaveBytes(save, File).empty();
}

// What the record says of the picture it describes.
std::vector<int32_t> Described(TIOParamsVals& P) {
    return {P.BitsPerSample,   P.SamplesPerPixel, P.TiffCompression,
            P.TiffPhotometric, P.TiffOrientation, P.ExifOrientation,
            P.GifTransparent,  P.JpegColorSpace,  P.GetPaletteCount()};
}

// The ways a caller writes a new picture into the component's own bitmap.
struct TReplacement {
    const char* Name;
    std::function<void(TVLBitmap& Target, TVLBitmap& Picture)> Put;
};

const TReplacement Replacements[] = {
    {"assigned", [](TVLBitmap& Target, TVLBitmap& Picture) { Target.Assign(&Picture); }},
    {"allocated and drawn",
     [](TVLBitmap& Target, TVLBitmap& Picture) {
         ASSERT_TRUE(Target.Allocate(Picture.GetWidth(), Picture.GetHeight(), vl24RGB));
         for (int32_t y = 0; y < Picture.GetHeight(); ++y)
             std::copy_n(Picture.GetScanline(y), Picture.GetWidth() * 3, Target.GetScanline(y));
     }},
    {"copied from a class-library bitmap",
     [](TVLBitmap& Target, TVLBitmap& Picture) {
         TBitmap vcl;
         vcl.SetPixelFormat(pf24bit);
         vcl.SetSize(Picture.GetWidth(), Picture.GetHeight());
         for (int32_t y = 0; y < Picture.GetHeight(); ++y)
             std::copy_n(Picture.GetScanline(y), Picture.GetWidth() * 3,
                         static_cast<uint8_t*>(vcl.ScanLine(y)));
         Target.CopyFromTBitmap(vcl);
     }},
};

bool ToolsPresent() {
    return ToolExists("convert") && ToolExists("tiffcp") && ToolExists("exiftool");
}

class ChangedPictureSave : public testing::Test {
protected:
    // The sources are made once for the suite (some 20 runs of the tools) and copied into each
    // test's folder, where the test may overwrite them.
    static void SetUpTestSuite() {
        if (!ToolsPresent()) return;
        SourceDir = std::make_unique<TScratch>();
        for (const TSource& source : Sources)
            if (!MakeFixture(*SourceDir, source.Command)) FailedSource = source.Name;
    }
    static void TearDownTestSuite() { SourceDir.reset(); }
    void SetUp() override {
        InitializeVistrelIOUnit();
        if (!ToolsPresent()) SV_SKIP_WITHOUT_REFERENCE("ImageMagick, libtiff's tools and exiftool");
    }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    void MakeSources() {
        ASSERT_EQ(FailedSource, nullptr) << FailedSource;
        for (const TSource& source : Sources)
            std::filesystem::copy_file(SourceDir->File(source.File), Dir.File(source.File));
    }
    static inline std::unique_ptr<TScratch> SourceDir;
    static inline const char* FailedSource = nullptr;
    TScratch Dir;
};

TEST_F(ChangedPictureSave, APictureWrittenIntoTheBitmapIsSavedAsByAFreshComponent) {
    MakeSources();
    TVLBitmap picture;
    HundredColours(picture);
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const TReplacement& replacement : Replacements)
        for (const char* extension : EveryWriter) {
            const std::string file = Dir.File(std::string("saved.") + extension);
            TBytes expected;
            {
                TVistrelIO fresh(nullptr);
                replacement.Put(*fresh.GetBitmap(), picture);
                SetSaveOptions(fresh);
                expected = Unstamped(SaveBytes(fresh, file));
                ASSERT_FALSE(expected.empty()) << replacement.Name << " as " << extension;
            }
            for (const TSource& source : Sources) {
                TVistrelIO io(nullptr);
                io.LoadFromFile(Wide(Dir.File(source.File)));
                ASSERT_FALSE(io.AbortingFlag) << source.Name;
                replacement.Put(*io.GetBitmap(), picture);
                const std::string what =
                    std::string(replacement.Name) + " after a " + source.Name + " as " + extension;
                SetSaveOptions(io);
                ++compared;
                if (Unstamped(SaveBytes(io, file)) != expected) differences.push_back(what);
            }
        }
    ExpectNoDifferences(differences, compared);
}

// What a caller sets on the record for a new picture it wrote into the bitmap after a file: each
// holds for the save as it holds on a fresh component, also where it equals what the file left
// (grey after a grey file, JPEG compression after a JPEG-compressed TIFF, CMYK after a CMYK one).
struct TCallerSetting {
    const char* Name;
    const char* Extension;
    std::function<void(TIOParamsVals& Params)> Set;
};

const TCallerSetting CallerSettings[] = {
    {"JPEG quality 35", "jpg", [](TIOParamsVals& P) { P.JpegQuality = 35; }},
    {"grey JPEG", "jpg", [](TIOParamsVals& P) { P.JpegColorSpace = jcGrayScale; }},
    {"CMYK JPEG", "jpg", [](TIOParamsVals& P) { P.JpegColorSpace = jcCMYK; }},
    {"TIFF compression LZW", "tif", [](TIOParamsVals& P) { P.TiffCompression = tcLZW; }},
    {"TIFF compression JPEG", "tif", [](TIOParamsVals& P) { P.TiffCompression = tcJPEG; }},
    {"CMYK TIFF", "tif", [](TIOParamsVals& P) { P.TiffPhotometric = tpCMYK; }},
    {"grey TGA", "tga", [](TIOParamsVals& P) { P.TgaGrayLevel = true; }},
    {"grey PNG of one 8-bit sample", "png",
     [](TIOParamsVals& P) {
         P.BitsPerSample = 8;
         P.SamplesPerPixel = 1;
     }},
};

TEST_F(ChangedPictureSave, WhatTheCallerSetsForANewPictureHolds) {
    MakeSources();
    TVLBitmap picture;
    HundredColours(picture);
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const TCallerSetting& setting : CallerSettings) {
        const std::string file = Dir.File(std::string("set.") + setting.Extension);
        TBytes expected;
        {
            TVistrelIO fresh(nullptr);
            fresh.GetBitmap()->Assign(&picture);
            setting.Set(fresh.IOParams());
            expected = SaveBytes(fresh, file);
            ASSERT_FALSE(expected.empty()) << setting.Name;
        }
        // Set after the picture was written, and before.
        for (const bool setFirst : {false, true})
            for (const TSource& source : Sources) {
                TVistrelIO io(nullptr);
                io.LoadFromFile(Wide(Dir.File(source.File)));
                ASSERT_FALSE(io.AbortingFlag) << source.Name;
                if (setFirst) setting.Set(io.IOParams());
                io.GetBitmap()->Assign(&picture);
                if (!setFirst) setting.Set(io.IOParams());
                ++compared;
                if (SaveBytes(io, file) != expected)
                    differences.push_back(std::string(setting.Name) + " set " +
                                          (setFirst ? "before" : "after") +
                                          " the picture came, after a " + source.Name);
            }
    }
    ExpectNoDifferences(differences, compared);
}

// Content replaced otherwise than through the component's bitmap calls: the processing
// component's Clear, and the image control's own bitmap loaded from a file by its owner while the
// component wraps it.
struct TReplacedContent {
    const char* Name;
    bool ImageControl;
    std::function<void(TVistrelIO& IO, TImage& Image, const std::string& Bmp)> Replace;
};

const TReplacedContent ReplacedContents[] = {
    {"cleared by the processing component", false,
     [](TVistrelIO& IO, TImage&, const std::string&) {
         TVistrelProc proc(nullptr);
         proc.SetAttachedBitmap(IO.GetBitmap());
         proc.SetBackground(clTeal);
         proc.Clear();
     }},
    {"the image control's bitmap loaded from a file", true,
     [](TVistrelIO&, TImage& Image, const std::string& Bmp) {
         Image.Picture()->Bitmap()->LoadFromFile(Wide(Bmp));
     }},
    // The picture takes a new graphic for the file and frees the bitmap it held.
    {"the image control's picture loaded from a file", true,
     [](TVistrelIO&, TImage& Image, const std::string& Bmp) {
         Image.Picture()->LoadFromFile(Wide(Bmp));
     }},
    {"the image control's bitmap given another size and painted over by its owner", true,
     [](TVistrelIO&, TImage& Image, const std::string&) {
         TBitmap& bitmap = *Image.Picture()->Bitmap();
         bitmap.SetSize(40, 30);
         TCanvas& canvas = *bitmap.Canvas();
         canvas.Brush()->SetColor(clNavy);
         canvas.FillRect(Rect(0, 0, 40, 30));
         canvas.Brush()->SetColor(clYellow);
         canvas.FillRect(Rect(0, 0, 12, 8));
         bitmap.SetModified(true);
     }},
};

// A picture that replaced the file's, however it came, is saved by every writer as a fresh
// component holding the same picture saves it.
TEST_F(ChangedPictureSave, ContentReplacedOtherwiseIsSavedAsByAFreshComponent) {
    MakeSources();
    ASSERT_TRUE(MakeFixture(Dir, "convert -seed 6 -size 40x30 plasma:fractal -type TrueColor "
                                 "BMP3:other.bmp"));
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const TReplacedContent& row : ReplacedContents)
        for (const TSource& source : Sources)
            for (const char* extension : EveryWriter) {
                const std::string what =
                    std::string(row.Name) + " after a " + source.Name + " as " + extension;
                SCOPED_TRACE(what);
                TImage image(nullptr);
                TVistrelIO io(nullptr);
                if (row.ImageControl) io.SetAttachedTImage(&image);
                io.LoadFromFile(Wide(Dir.File(source.File)));
                ASSERT_FALSE(io.AbortingFlag);
                row.Replace(io, image, Dir.File("other.bmp"));
                // The picture shown: the control's own, which its owner may have replaced.
                TVLBitmap control;
                if (row.ImageControl) control.EncapsulateTBitmap(image.Picture()->Bitmap(), true);
                TVLBitmap shown;
                shown.Assign(row.ImageControl ? &control : io.GetBitmap());
                TVistrelIO fresh(nullptr);
                fresh.GetBitmap()->Assign(&shown);
                const std::string file = Dir.File(std::string("replaced.") + extension);
                SetSaveOptions(fresh);
                const TBytes expected = Unstamped(SaveBytes(fresh, file));
                ASSERT_FALSE(expected.empty());
                SetSaveOptions(io);
                ++compared;
                if (Unstamped(SaveBytes(io, file)) != expected) differences.push_back(what);
            }
    ExpectNoDifferences(differences, compared);
}

// A picture replaced after an undo point and saved, then brought back by the processing
// component's undo, is the file's picture again: every writer saves it as a fresh component that
// loaded the file saves it, with the processing component on the component's bitmap or on a view.
TEST_F(ChangedPictureSave, APictureAnUndoBringsBackIsTheFilesAgain) {
    MakeSources();
    TVLBitmap picture;
    HundredColours(picture);
    const struct {
        const char* Name;
        std::function<void(TVistrelProc& Proc, TVLBitmap& Bitmap)> Replace;
    } replacements[] = {
        {"replaced by the caller",
         [&](TVistrelProc& Proc, TVLBitmap& Bitmap) {
             Proc.SaveUndo(vluImage);
             Bitmap.Assign(&picture);
         }},
        {"cleared by the processing component",
         [](TVistrelProc& Proc, TVLBitmap&) {
             Proc.AutoUndo = true;
             Proc.Clear();
         }},
    };
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const bool throughView : {false, true})
        for (const TSource& source : Sources) {
            // The saves of the file freshly loaded.
            std::vector<TBytes> expected;
            {
                TVistrelView view(nullptr);
                TVistrelIO fresh(nullptr);
                if (throughView) fresh.SetAttachedVistrel(&view);
                fresh.LoadFromFile(Wide(Dir.File(source.File)));
                ASSERT_FALSE(fresh.AbortingFlag) << source.Name;
                SetSaveOptions(fresh);
                for (const char* extension : EveryWriter)
                    expected.push_back(
                        Unstamped(SaveBytes(fresh, Dir.File(std::string("undone.") + extension))));
            }
            for (const auto& replacement : replacements) {
                const std::string what = std::string(source.Name) + " " + replacement.Name +
                                         (throughView ? " on a view" : "");
                SCOPED_TRACE(what);
                TVistrelView view(nullptr);
                TVistrelIO io(nullptr);
                TVistrelProc proc(nullptr);
                if (throughView) {
                    io.SetAttachedVistrel(&view);
                    proc.SetAttachedVistrel(&view);
                } else {
                    proc.SetAttachedBitmap(io.GetBitmap());
                }
                io.LoadFromFile(Wide(Dir.File(source.File)));
                ASSERT_FALSE(io.AbortingFlag);
                SetSaveOptions(io);
                replacement.Replace(proc, *io.GetBitmap());
                ASSERT_FALSE(SaveBytes(io, Dir.File("between.png")).empty());
                ASSERT_EQ(proc.GetUndoCount(), 1);
                proc.Undo(false);
                for (size_t i = 0; i < std::size(EveryWriter); ++i) {
                    ++compared;
                    const std::string file = Dir.File(std::string("undone.") + EveryWriter[i]);
                    if (Unstamped(SaveBytes(io, file)) != expected[i])
                        differences.push_back(what + " as " + EveryWriter[i]);
                }
            }
        }
    ExpectNoDifferences(differences, compared);
}

// A picture as ImageMagick shows it: its pixels (8-bit RGB) and its size.
struct TShown {
    std::string Pixels;
    int32_t Width = 0, Height = 0;
};

// The next number of a PNM header at At, past white space and comments (ImageMagick writes a
// picture's comment there, a Targa's empty one too).
bool PnmNumber(const std::string& Text, size_t& At, int32_t& Value) {
    while (At < Text.size() && (std::isspace(uint8_t(Text[At])) || Text[At] == '#'))
        At = Text[At] == '#' ? Text.find('\n', At) : At + 1;
    if (At >= Text.size() || !std::isdigit(uint8_t(Text[At]))) return false;
    Value = 0;
    for (; At < Text.size() && std::isdigit(uint8_t(Text[At])) && Value < 1000000; ++At)
        Value = Value * 10 + (Text[At] - '0');
    return true;
}

// The 8-bit binary PPM picture at At of Text, At moved past it.
bool NextPpm(const std::string& Text, size_t& At, TShown& Shown) {
    int32_t levels = 0;
    if (Text.compare(At, 2, "P6") != 0) return false;
    At += 2;
    if (!PnmNumber(Text, At, Shown.Width) || !PnmNumber(Text, At, Shown.Height) ||
        !PnmNumber(Text, At, levels) || levels != 255 || Shown.Width <= 0 || Shown.Height <= 0)
        return false;
    // A single white space ends the header.
    ++At;
    const size_t bytes = size_t(Shown.Width) * size_t(Shown.Height) * 3;
    if (At + bytes > Text.size()) return false;
    Shown.Pixels = Text.substr(At, bytes);
    At += bytes;
    return true;
}

// The first picture of each file as ImageMagick shows it, turned upright by its orientation, in
// the order of Files. One run of the tool reads them all: a run costs a tenth of a second and
// more, several times that on a busy machine, and the tables here compare hundreds of saves.
bool ShownPixelsOfEach(const std::vector<std::string>& Files, std::vector<TShown>& Shown) {
    std::string command = "convert";
    for (const std::string& file : Files)
        command += " '" + file + "[0]'";
    std::string out;
    if (!RunTool(command + " -auto-orient -depth 8 ppm:-", out)) return false;
    Shown.clear();
    size_t at = 0;
    for (size_t i = 0; i < Files.size(); ++i) {
        TShown shown;
        if (!NextPpm(out, at, shown)) return false;
        Shown.push_back(std::move(shown));
    }
    return at == out.size();
}

// Pixels of a file as ImageMagick shows them, turned upright by its orientation, and its size.
bool ShownPixels(const std::string& File, std::string& Pixels, int32_t& Width, int32_t& Height) {
    std::vector<TShown> shown;
    if (!ShownPixelsOfEach({File}, shown)) return false;
    Pixels = std::move(shown[0].Pixels);
    Width = shown[0].Width;
    Height = shown[0].Height;
    return true;
}

int32_t WorstDifference(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return 256;
    int32_t worst = 0;
    for (size_t i = 0; i < A.size(); ++i)
        worst = std::max(worst, std::abs(int32_t(uint8_t(A[i])) - int32_t(uint8_t(B[i]))));
    return worst;
}

// Where the I/O component and a processing component find the picture they share: the I/O
// component's own bitmap, a view both are attached to, an image control both hold, or a view
// whose own components they are.
enum TPath { OnOwn, OnView, OnControl, OnViewsOwn };

// An I/O component on Path, with a processing component on the same picture.
struct TPair {
    TVistrelView Shown{nullptr};
    TImage Control{nullptr};
    TVistrelIO OwnIO{nullptr};
    TVistrelProc OwnProc{nullptr};
    TVistrelIO& IO;
    TVistrelProc& Proc;
    explicit TPair(TPath Path)
        : IO(Path == OnViewsOwn ? *Shown.GetIO() : OwnIO),
          Proc(Path == OnViewsOwn ? *Shown.GetProc() : OwnProc) {
        if (Path == OnViewsOwn) return;
        if (Path == OnView) {
            IO.SetAttachedVistrel(&Shown);
            Proc.SetAttachedVistrel(&Shown);
        } else if (Path == OnControl) {
            IO.SetAttachedTImage(&Control);
            Proc.SetAttachedTImage(&Control);
        } else {
            Proc.SetAttachedBitmap(IO.GetBitmap());
        }
    }
};

// A picture declared turned (a TIFF of orientation 6, a JPEG of EXIF orientation 6), turned by
// the processing component, then another file loaded, and the turn undone: the picture back is
// the file's as it was read, with its orientation. Every writer saves it as a fresh component
// that read the file saves it, on the component's own bitmap, on a view and on an image control
// both components hold; ImageMagick shows the PNG as it shows the file.
TEST_F(ChangedPictureSave, AnUndoAcrossALaterLoadSavesThePictureAsShown) {
    MakeSources();
    TVLBitmap picture;
    HundredColours(picture);
    const std::string other = Dir.File("other.png");
    ASSERT_TRUE(SavedAlone(picture, other));
    const std::pair<TPath, const char*> paths[] = {{OnOwn, "on the component's bitmap"},
                                                   {OnView, "on a view"},
                                                   {OnControl, "on an image control"}};
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const char* source : {"turned.tif", "exif6.jpg"}) {
        std::string upright;
        int32_t uprightWidth = 0, uprightHeight = 0;
        ASSERT_TRUE(ShownPixels(Dir.File(source), upright, uprightWidth, uprightHeight));
        for (const auto& [path, how] : paths) {
            const std::string what = std::string(source) + " " + how;
            SCOPED_TRACE(what);
            std::vector<TBytes> expected;
            {
                TPair fresh(path);
                fresh.IO.LoadFromFile(Wide(Dir.File(source)));
                ASSERT_FALSE(fresh.IO.AbortingFlag);
                SetSaveOptions(fresh.IO);
                for (const char* extension : EveryWriter)
                    expected.push_back(Unstamped(
                        SaveBytes(fresh.IO, Dir.File(std::string("expected.") + extension))));
            }
            TPair pair(path);
            pair.IO.LoadFromFile(Wide(Dir.File(source)));
            ASSERT_FALSE(pair.IO.AbortingFlag);
            ASSERT_EQ(pair.IO.IOParams().TiffOrientation, 6);
            pair.Proc.AutoUndo = true;
            pair.Proc.Rotate(270, false, 0, -1);
            pair.IO.LoadFromFile(Wide(other));
            ASSERT_FALSE(pair.IO.AbortingFlag);
            ASSERT_EQ(pair.Proc.GetUndoCount(), 1);
            pair.Proc.Undo(false);
            SetSaveOptions(pair.IO);
            for (size_t i = 0; i < std::size(EveryWriter); ++i) {
                ++compared;
                const std::string file = Dir.File(std::string("undone.") + EveryWriter[i]);
                if (Unstamped(SaveBytes(pair.IO, file)) != expected[i])
                    differences.push_back(what + " as " + EveryWriter[i]);
                if (std::string(EveryWriter[i]) != "png") continue;
                std::string shown;
                int32_t w = 0, h = 0;
                ASSERT_TRUE(ShownPixels(file, shown, w, h));
                if (w != uprightWidth || h != uprightHeight ||
                    WorstDifference(shown, upright) > (std::string(source) == "exif6.jpg" ? 60 : 0))
                    differences.push_back(what + ": ImageMagick shows the PNG " +
                                          std::to_string(w) + " x " + std::to_string(h) + " for " +
                                          std::to_string(uprightWidth) + " x " +
                                          std::to_string(uprightHeight));
            }
        }
    }
    ExpectNoDifferences(differences, compared);
}

// A picture turned by the processing component, then more work of the I/O component before the
// turn is undone: two and three later loads, a file's parameters read alone, a later load and a
// new picture whose record is read. The picture back is the file's with its description (its
// orientation, its inks, the JPEG compression of a TIFF, an icon's entries): saved in its file's
// format and as PNG, it is what a fresh component that read the file saves, on the component's
// own bitmap, on a view, on an image control both components hold, and through a view's own
// components (whose undo entries once kept the orientation alone).
TEST_F(ChangedPictureSave, AnUndoAcrossLaterWorkBringsTheDescriptionBack) {
    MakeSources();
    ASSERT_TRUE(
        MakeFixture(Dir, "python3 '" + std::string(TestsDir) +
                             "/imaging/io/make_icon.py' three.ico 16x16x4 32x32x8 48x48x1"));
    TVLBitmap picture;
    HundredColours(picture);
    const std::string other = Dir.File("other.png");
    ASSERT_TRUE(SavedAlone(picture, other));
    const auto loadOther = [&](TVistrelIO& IO) {
        IO.LoadFromFile(Wide(other));
        EXPECT_FALSE(IO.AbortingFlag);
    };
    const struct {
        const char* Name;
        std::function<void(TVistrelIO& IO)> Between;
    } betweens[] = {
        {"two later loads",
         [&](TVistrelIO& IO) {
             loadOther(IO);
             loadOther(IO);
         }},
        {"three later loads",
         [&](TVistrelIO& IO) {
             loadOther(IO);
             loadOther(IO);
             loadOther(IO);
         }},
        {"a file's parameters read alone",
         [&](TVistrelIO& IO) {
             IO.ParamsFromFile(Wide(other));
             EXPECT_FALSE(IO.AbortingFlag);
         }},
        {"a later load and a new picture whose record is read",
         [&](TVistrelIO& IO) {
             loadOther(IO);
             IO.GetBitmap()->Assign(&picture);
             // The read describes the new picture: the file loaded last is forgotten.
             IO.IOParams();
         }},
    };
    const std::pair<TPath, const char*> paths[] = {{OnOwn, "on the component's bitmap"},
                                                   {OnView, "on a view"},
                                                   {OnControl, "on an image control"},
                                                   {OnViewsOwn, "through a view's own components"}};
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const char* source : {"exif6.jpg", "cmyk.jpg", "cmyk.tif", "jpeg.tif", "three.ico"})
        for (const auto& [path, how] : paths) {
            const std::string extensions[] = {
                std::filesystem::path(source).extension().string().substr(1), "png"};
            std::vector<TBytes> expected;
            {
                TPair fresh(path);
                fresh.IO.LoadFromFile(Wide(Dir.File(source)));
                ASSERT_FALSE(fresh.IO.AbortingFlag) << source;
                for (const std::string& extension : extensions) {
                    expected.push_back(SaveBytes(fresh.IO, Dir.File("expected." + extension)));
                    ASSERT_FALSE(expected.back().empty()) << source << " as " << extension;
                }
            }
            for (const auto& between : betweens) {
                const std::string what = std::string(source) + " " + how + ", " + between.Name;
                SCOPED_TRACE(what);
                TPair pair(path);
                pair.IO.LoadFromFile(Wide(Dir.File(source)));
                ASSERT_FALSE(pair.IO.AbortingFlag);
                pair.Proc.AutoUndo = true;
                pair.Proc.Rotate(270, false, 0, -1);
                between.Between(pair.IO);
                ASSERT_EQ(pair.Proc.GetUndoCount(), 1);
                pair.Proc.Undo(false);
                for (size_t i = 0; i < std::size(extensions); ++i) {
                    ++compared;
                    if (SaveBytes(pair.IO, Dir.File("undone." + extensions[i])) != expected[i])
                        differences.push_back(what + " as " + extensions[i]);
                }
            }
        }
    ExpectNoDifferences(differences, compared);
}

// Two pictures saved for undo, two later loads, then undos and redos that bring a picture back
// a second time after the other came back in between: after each step the picture saves as a
// fresh component that read its file saves it (a CMYK LZW TIFF, a JPEG-compressed one), on every
// path, whether or not the record looked at the pictures in between.
TEST_F(ChangedPictureSave, APictureBroughtBackAgainSavesWithItsDescription) {
    ASSERT_TRUE(MakeFixture(Dir, "convert -size 80x60 gradient:red-blue -colorspace CMYK "
                                 "-compress lzw a.tif && "
                                 "convert -size 64x48 gradient:red-blue -compress jpeg b.tif && "
                                 "convert -size 40x30 gradient:green-yellow c.png && "
                                 "convert -size 40x30 gradient:green-yellow d.bmp"));
    // A step and the file whose picture it brings back, nil for a step after which nothing is
    // saved.
    struct TStep {
        std::function<void(TVistrelIO& IO, TVistrelProc& Proc)> Do;
        const char* Back;
    };
    const auto undo = [](int32_t Index, bool SaveRedo) {
        return [=](TVistrelIO&, TVistrelProc& Proc) { Proc.UndoAt(Index, SaveRedo); };
    };
    const struct {
        const char* Name;
        std::vector<TStep> Steps;
    } rows[] = {
        {"B, A, B again by undo",
         {{undo(0, false), "b.tif"}, {undo(1, false), "a.tif"}, {undo(0, false), "b.tif"}}},
        {"B, A by undo saving redo, B by redo",
         {{undo(0, true), "b.tif"},
          {undo(1, true), "a.tif"},
          {[](TVistrelIO&, TVistrelProc& Proc) { Proc.Redo(); }, "b.tif"}}},
        {"A, a file's parameters read alone, B, A again",
         {{undo(1, false), "a.tif"},
          {[&](TVistrelIO& IO, TVistrelProc&) {
               IO.ParamsFromFile(Wide(Dir.File("c.png")));
               EXPECT_FALSE(IO.AbortingFlag);
           },
           nullptr},
          {undo(0, false), "b.tif"},
          {undo(1, false), "a.tif"}}},
    };
    const std::pair<TPath, const char*> paths[] = {{OnOwn, "on the component's bitmap"},
                                                   {OnView, "on a view"},
                                                   {OnControl, "on an image control"},
                                                   {OnViewsOwn, "through a view's own components"}};
    const auto load = [&](TVistrelIO& IO, const char* File) {
        IO.LoadFromFile(Wide(Dir.File(File)));
        EXPECT_FALSE(IO.AbortingFlag) << File;
    };
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const auto& [path, how] : paths) {
        std::map<std::string, TBytes> expected;
        for (const char* file : {"a.tif", "b.tif"}) {
            TPair fresh(path);
            load(fresh.IO, file);
            expected[file] = SaveBytes(fresh.IO, Dir.File("expected.tif"));
            ASSERT_FALSE(expected[file].empty()) << file;
        }
        // Saved after the last step alone, then after each.
        for (const bool eachStep : {false, true})
            for (const auto& row : rows) {
                const std::string what =
                    std::string(row.Name) + " " + how + (eachStep ? ", saved after each step" : "");
                SCOPED_TRACE(what);
                TPair pair(path);
                pair.Proc.SetUndoLimit(8);
                load(pair.IO, "a.tif");
                pair.Proc.SaveUndo(vluImage);
                load(pair.IO, "b.tif");
                pair.Proc.SaveUndo(vluImage);
                load(pair.IO, "c.png");
                load(pair.IO, "d.bmp");
                for (size_t i = 0; i < row.Steps.size(); ++i) {
                    const TStep& step = row.Steps[i];
                    step.Do(pair.IO, pair.Proc);
                    if (step.Back == nullptr || (!eachStep && i + 1 < row.Steps.size())) continue;
                    ++compared;
                    if (SaveBytes(pair.IO, Dir.File("back.tif")) != expected[step.Back])
                        differences.push_back(what + ": step " + std::to_string(i + 1));
                }
            }
    }
    ExpectNoDifferences(differences, compared);
}

// The parameters of a file read without its picture describe no picture the bitmap holds: a
// save of the picture the bitmap held before writes it as a fresh component does.
TEST_F(ChangedPictureSave, TheParametersOfAFileReadAloneDescribeNoPictureSaved) {
    MakeSources();
    TVLBitmap picture;
    HundredColours(picture);
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const char* extension : EveryWriter) {
        const std::string file = Dir.File(std::string("saved.") + extension);
        TBytes expected;
        {
            TVistrelIO fresh(nullptr);
            fresh.GetBitmap()->Assign(&picture);
            SetSaveOptions(fresh);
            expected = Unstamped(SaveBytes(fresh, file));
            ASSERT_FALSE(expected.empty()) << extension;
        }
        for (const TSource& source : Sources) {
            TVistrelIO io(nullptr);
            io.GetBitmap()->Assign(&picture);
            io.ParamsFromFile(Wide(Dir.File(source.File)));
            ASSERT_NE(io.IOParams().FileType, 0) << source.Name;
            SetSaveOptions(io);
            ++compared;
            if (Unstamped(SaveBytes(io, file)) != expected)
                differences.push_back(std::string("a ") + source.Name + " as " + extension);
        }
    }
    ExpectNoDifferences(differences, compared);
}

// A new picture written into the component's own bitmap is described as soon as the record is
// read, before any save: after a TIFF of orientation 6, a 1-bit one and a CMYK one the record
// reads as a fresh component's holding that picture, and the save after the read equals a fresh
// component's. A file's description read alone stays the record's, read after read, until a
// picture is written into the bitmap.
TEST_F(ChangedPictureSave, TheRecordReadBeforeASaveDescribesANewPicture) {
    MakeSources();
    ASSERT_TRUE(MakeFixture(Dir, "convert -size 64x48 pattern:checkerboard -monochrome -depth 1 "
                                 "bilevel.tif"));
    const char* const firstFiles[] = {"turned.tif", "bilevel.tif", "cmyk.tif"};
    TVLBitmap picture;
    HundredColours(picture);
    const std::string file = Dir.File("new.tif");
    for (const TReplacement& replacement : Replacements) {
        TVistrelIO fresh(nullptr);
        replacement.Put(*fresh.GetBitmap(), picture);
        const std::vector<int32_t> freshRecord = Described(fresh.IOParams());
        const TBytes expected = SaveBytes(fresh, file);
        ASSERT_FALSE(expected.empty());
        for (const char* first : firstFiles) {
            SCOPED_TRACE(std::string(replacement.Name) + " after " + first);
            const std::string path = Dir.File(first);
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(path));
            ASSERT_FALSE(io.AbortingFlag);
            const std::vector<int32_t> fileRecord = Described(io.IOParams());
            ASSERT_NE(fileRecord, freshRecord);
            replacement.Put(*io.GetBitmap(), picture);
            EXPECT_EQ(Described(io.IOParams()), freshRecord) << "read before the save";
            EXPECT_EQ(SaveBytes(io, file), expected) << "the save after that read";

            TVistrelIO alone(nullptr);
            alone.GetBitmap()->Assign(&picture);
            alone.ParamsFromFile(Wide(path));
            ASSERT_FALSE(alone.AbortingFlag);
            EXPECT_EQ(Described(alone.IOParams()), fileRecord) << "the file read alone";
            EXPECT_EQ(Described(alone.IOParams()), fileRecord) << "read again";
            replacement.Put(*alone.GetBitmap(), picture);
            EXPECT_EQ(Described(alone.IOParams()), freshRecord) << "a picture after the file";
            EXPECT_EQ(SaveBytes(alone, file), expected) << "its save";
        }
    }
}

// The page of a PDF file as poppler renders it at four times its size, read at every fourth
// pixel's centre (poppler smooths images drawn at less than that).
bool PopplerPixels(const std::string& File, std::string& Pixels, int32_t& Width, int32_t& Height) {
    std::string ppm;
    if (!RunTool("pdftoppm -r 288 -singlefile '" + File + "'", ppm)) return false;
    TShown full;
    size_t at = 0;
    if (!NextPpm(ppm, at, full)) return false;
    Width = full.Width / 4;
    Height = full.Height / 4;
    Pixels.clear();
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            Pixels.append(full.Pixels,
                          (size_t(y * 4 + 2) * size_t(Width * 4) + size_t(x * 4 + 2)) * 3, 3);
    return true;
}

// How many pixels are plainly red.
int64_t RedPixels(const std::string& Rgb) {
    int64_t n = 0;
    for (size_t i = 0; i + 2 < Rgb.size(); i += 3) {
        const auto r = uint8_t(Rgb[i]), g = uint8_t(Rgb[i + 1]), b = uint8_t(Rgb[i + 2]);
        if (r >= 150 && g <= 100 && b <= 100) ++n;
    }
    return n;
}

int64_t RedPixels(TVLBitmap& Bitmap) {
    int64_t n = 0;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
            if (c.r >= 150 && c.g <= 100 && c.b <= 100) ++n;
        }
    return n;
}

// What the processing component or a caller does to the picture of the file, keeping it the
// file's picture.
struct TChange {
    const char* Name;
    std::function<void(TVistrelIO& IO)> Make;
};

void RectangleOf(TVistrelIO& IO, TVLRGB Colour) {
    TVLBitmap& b = *IO.GetBitmap();
    b.SetPixelFormat(vl24RGB);
    for (int32_t y = b.GetHeight() / 4; y <= b.GetHeight() / 2; ++y)
        for (int32_t x = b.GetWidth() / 4; x <= b.GetWidth() / 2; ++x)
            b.SetPixelRGB(x, y, Colour);
}

const TChange Changes[] = {
    {"turned 30 degrees on red",
     [](TVistrelIO& IO) {
         TVistrelProc proc(nullptr);
         proc.SetAttachedBitmap(IO.GetBitmap());
         proc.Rotate(30, true, 0, clRed);
     }},
    {"a red rectangle drawn",
     [](TVistrelIO& IO) { RectangleOf(IO, TVLRGB{.b = 0, .g = 0, .r = 255}); }},
};

// A picture changed after the load keeps every colour, whatever the file left (a grey colour
// space, a grey TGA); each writer writes it, and what ImageMagick (poppler for PDF) shows holds
// its red pixels.
TEST_F(ChangedPictureSave, AChangedPictureKeepsItsColours) {
    MakeSources();
    std::vector<std::string> differences;
    int32_t compared = 0;
    // The saves ImageMagick shows, read by one run of it once all are written, and the red
    // pixels of each picture saved.
    std::vector<std::string> shownFiles, shownWhat;
    std::vector<int64_t> shownRed;
    const auto compare = [&](const std::string& What, const std::string& Shown, int64_t Red) {
        ++compared;
        // Lossy codings blur the edges of the red.
        if (RedPixels(Shown) * 10 < Red * 8)
            differences.push_back(What + ": " + std::to_string(RedPixels(Shown)) +
                                  " red pixels of " + std::to_string(Red));
    };
    for (const TSource& source : Sources) {
        // Its transparent pixels would hide the red.
        if (std::string(source.File) == "clear.gif") continue;
        for (const TChange& change : Changes)
            for (const char* extension : EveryWriter) {
                if (std::string(extension) == "ps") continue;
                const std::string what =
                    std::string(source.Name) + " " + change.Name + " as " + extension;
                SCOPED_TRACE(what);
                TVistrelIO io(nullptr);
                io.LoadFromFile(Wide(Dir.File(source.File)));
                ASSERT_FALSE(io.AbortingFlag);
                change.Make(io);
                SetSaveOptions(io);
                TVLBitmap& b = *io.GetBitmap();
                // The page of the picture as shown.
                const bool across = io.IOParams().TiffOrientation >= 5;
                io.IOParams().PdfPaperWidth = across ? b.GetHeight() : b.GetWidth();
                io.IOParams().PdfPaperHeight = across ? b.GetWidth() : b.GetHeight();
                io.IOParams().PdfCompression = 0;
                const int64_t red = RedPixels(b);
                ASSERT_GT(red, 50);
                const std::string file =
                    Dir.File("changed" + std::to_string(shownFiles.size()) + "." + extension);
                ASSERT_FALSE(SaveBytes(io, file).empty());
                if (!Document(extension)) {
                    shownFiles.push_back(file);
                    shownWhat.push_back(what);
                    shownRed.push_back(red);
                    continue;
                }
                std::string shown;
                int32_t w = 0, h = 0;
                ASSERT_TRUE(PopplerPixels(file, shown, w, h));
                compare(what, shown, red);
            }
    }
    std::vector<TShown> shown;
    ASSERT_TRUE(ShownPixelsOfEach(shownFiles, shown));
    for (size_t i = 0; i < shown.size(); ++i)
        compare(shownWhat[i], shown[i].Pixels, shownRed[i]);
    std::string all;
    for (const std::string& d : differences)
        all += d + "\n";
    EXPECT_TRUE(differences.empty())
        << differences.size() << " of " << compared << " saves lost colour:\n"
        << all;
}

// A change the file's settings still fit keeps them: a white rectangle on a grey picture keeps
// it grey, a JPEG-compressed or CMYK TIFF stays so, an orientation stays declared.
TEST_F(ChangedPictureSave, AChangedPictureKeepsTheSettingsThatStillFit) {
    MakeSources();
    struct TKept {
        const char* File;
        std::function<bool(const TIOParamsVals&)> Holds;
    };
    const TKept kept[] = {
        {"grey.jpg", [](const TIOParamsVals& P) { return P.JpegColorSpace == jcGrayScale; }},
        {"grey.tga", [](const TIOParamsVals& P) { return P.TgaGrayLevel; }},
        {"jpeg.tif", [](const TIOParamsVals& P) { return P.TiffCompression == tcJPEG; }},
        {"cmyk.tif", [](const TIOParamsVals& P) { return P.TiffPhotometric == tpCMYK; }},
        {"turned.tif", [](const TIOParamsVals& P) { return P.TiffOrientation == 6; }},
    };
    enum TKeptChange { WhiteRectangle, TurnedOnWhite, LayersMerged };
    for (const TKept& k : kept)
        for (const TKeptChange change : {WhiteRectangle, TurnedOnWhite, LayersMerged}) {
            SCOPED_TRACE(std::string(k.File) + (change == WhiteRectangle  ? " a white rectangle"
                                                : change == TurnedOnWhite ? " turned 30 degrees"
                                                                          : " layers merged"));
            TVistrelView view(nullptr);
            TVistrelIO io(nullptr);
            io.SetAttachedVistrel(&view);
            io.LoadFromFile(Wide(Dir.File(k.File)));
            ASSERT_FALSE(io.AbortingFlag);
            if (change == TurnedOnWhite) {
                TVistrelProc proc(nullptr);
                proc.SetAttachedBitmap(io.GetBitmap());
                proc.Rotate(30, true, 0, clWhite);
            } else if (change == LayersMerged) {
                ASSERT_TRUE(view.MergeAllLayers());
            } else {
                RectangleOf(io, TVLRGB{255, 255, 255});
            }
            ASSERT_TRUE(k.Holds(io.IOParams()));
            const std::string file = Dir.File(std::string("kept.") + k.File);
            ASSERT_FALSE(SaveBytes(io, file).empty());
            TVistrelIO back(nullptr);
            back.LoadFromFile(Wide(file));
            ASSERT_FALSE(back.AbortingFlag);
            EXPECT_TRUE(k.Holds(back.IOParams()));
        }
}

// A square of three colours in unequal corners: every turn and mirror shows.
bool MakeBlocks(const TScratch& Dir, const std::string& Orient, const std::string& File) {
    return MakeFixture(Dir, "convert -size 48x48 xc:red -fill blue -draw 'rectangle 0,0 19,11' "
                            "-fill lime -draw 'rectangle 30,36 47,47' -depth 8 -orient " +
                                Orient + " " + File);
}

const char* const OrientationNames[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                        "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

// The blocks upright in plain.tif, and for each of Orientations a TIFF and a JPEG (of quality
// 100, no subsampling) of them that declare it in their EXIF tags: oN.tif and oN.jpg. One run of
// ImageMagick and one of exiftool make them all.
bool MakeDeclaredBlocks(const TScratch& Dir, const std::vector<int32_t>& Orientations) {
    std::string copies, tags;
    for (const int32_t orientation : Orientations) {
        const std::string o = "o" + std::to_string(orientation);
        copies += " && cp plain.tif " + o + ".tif && cp plain.jpg " + o + ".jpg";
        tags += (tags.empty() ? "" : " -execute") + std::string(" -IFD0:Orientation#=") +
                std::to_string(orientation) + " " + o + ".tif " + o + ".jpg";
    }
    return MakeBlocks(Dir, "TopLeft", "plain.tif") &&
           MakeFixture(Dir, "convert plain.tif -quality 100 -sampling-factor 1x1 plain.jpg" +
                                copies + " && exiftool" + tags +
                                " -common_args -q -overwrite_original");
}

// Orientations 1 to 8 turned right by the processing component on the component's own bitmap,
// no view attached, saved by every writer, show the source turned right: the mirrors turn with
// the picture. The library's own quarter turn of a bitmap counts the same for a PNG and a TIFF.
TEST_F(ChangedPictureSave, AQuarterTurnOfEveryOrientationSavesAsShown) {
    if (!ToolExists("pdftoppm")) SV_SKIP_WITHOUT_REFERENCE("poppler's pdftoppm");
    // The blocks in every orientation (oN.tif) by one run of ImageMagick, and each turned right
    // by ImageMagick, all read by one more.
    std::string blocks = "convert -size 48x48 xc:red -fill blue -draw 'rectangle 0,0 19,11' "
                         "-fill lime -draw 'rectangle 30,36 47,47' -depth 8";
    std::string turns = "convert";
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        const std::string o = "o" + std::to_string(orientation) + ".tif";
        blocks += std::string(" \\( +clone -orient ") + OrientationNames[orientation - 1] +
                  " -write " + o + " \\)";
        turns += " '" + Dir.File(o) + "'";
    }
    ASSERT_TRUE(MakeFixture(Dir, blocks + " null:"));
    std::string allTurned;
    ASSERT_TRUE(RunTool(turns + " -auto-orient -rotate 90 -depth 8 rgb:-", allTurned));
    const size_t turnedSize = 48 * 48 * 3;
    ASSERT_EQ(allTurned.size(), 8 * turnedSize);
    std::vector<std::string> differences;
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        const std::string source = Dir.File("o" + std::to_string(orientation) + ".tif");
        const std::string turned =
            allTurned.substr(size_t(orientation - 1) * turnedSize, turnedSize);
        std::vector<std::pair<std::string, bool>> saves;
        for (const char* extension : EveryWriter)
            if (std::string(extension) != "ps") saves.emplace_back(extension, false);
        saves.emplace_back("png", true);
        saves.emplace_back("tif", true);
        // The saves that ImageMagick shows, all read by one run of it once they are written.
        std::vector<std::string> shownFiles, shownWhat;
        for (const auto& [extension, library] : saves) {
            const std::string what = "orientation " + std::to_string(orientation) + " as " +
                                     extension + (library ? " turned by the library" : "");
            SCOPED_TRACE(what);
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(source));
            ASSERT_FALSE(io.AbortingFlag);
            ASSERT_EQ(io.IOParams().TiffOrientation, orientation);
            TVistrelProc proc(nullptr);
            proc.SetAttachedBitmap(io.GetBitmap());
            if (library)
                ASSERT_TRUE(TurnBitmap(*io.GetBitmap(), VLTurnRight));
            else
                proc.Rotate(270, false, 0, -1);
            SetSaveOptions(io);
            io.IOParams().PdfPaperWidth = 48;
            io.IOParams().PdfPaperHeight = 48;
            io.IOParams().PdfCompression = 0;
            io.IOParams().JpegQuality = 100;
            io.IOParams().JpegChromaSubsampling = ss444;
            const std::string file =
                Dir.File(std::string(library ? "quarter-library." : "quarter.") + extension);
            ASSERT_FALSE(SaveBytes(io, file).empty());
            if (!Document(extension)) {
                shownFiles.push_back(file);
                shownWhat.push_back(what);
                continue;
            }
            std::string shown;
            int32_t w = 0, h = 0;
            ASSERT_TRUE(PopplerPixels(file, shown, w, h));
            if (const int32_t worst = WorstDifference(shown, turned); worst > 0)
                differences.push_back(what + ": " + std::to_string(worst) + " levels off");
        }
        std::vector<TShown> shown;
        ASSERT_TRUE(ShownPixelsOfEach(shownFiles, shown));
        for (size_t i = 0; i < shown.size(); ++i) {
            // JPEG blurs the corners' edges a little; a wrong turn differs by whole colours.
            const int32_t worst = WorstDifference(shown[i].Pixels, turned);
            if (worst > (shownFiles[i].ends_with(".jpg") ? 60 : 0))
                differences.push_back(shownWhat[i] + ": " + std::to_string(worst) + " levels off");
        }
    }
    std::string all;
    for (const std::string& d : differences)
        all += d + "\n";
    EXPECT_TRUE(differences.empty()) << all;
}

// Orientations 1 to 8 of a TIFF and of a JPEG with EXIF, read into an image control that the
// I/O and the processing component both wrap, turned a quarter either way by the processing
// component: every writer saves what a component that turned its own bitmap saves, and the
// picture shows the source turned. A PostScript save is compared by its bytes only.
TEST_F(ChangedPictureSave, AQuarterTurnOfAnImageControlsPictureSavesAsShown) {
    if (!ToolExists("pdftoppm")) SV_SKIP_WITHOUT_REFERENCE("poppler's pdftoppm");
    ASSERT_TRUE(MakeDeclaredBlocks(Dir, {1, 2, 3, 4, 5, 6, 7, 8}));
    const struct {
        double Angle;
        const char* Turn;
    } turns[] = {{270, "90"}, {90, "-90"}};
    const auto load = [](TVistrelIO& IO, const std::string& Source) {
        IO.LoadFromFile(Wide(Source));
        return !IO.AbortingFlag;
    };
    const auto save = [](TVistrelIO& IO, const std::string& File) {
        SetSaveOptions(IO);
        IO.IOParams().PdfPaperWidth = IO.IOParams().PsPaperWidth = 48;
        IO.IOParams().PdfPaperHeight = IO.IOParams().PsPaperHeight = 48;
        IO.IOParams().PdfCompression = IO.IOParams().PsCompression = 0;
        IO.IOParams().JpegQuality = 100;
        IO.IOParams().JpegChromaSubsampling = ss444;
        return Unstamped(SaveBytes(IO, File));
    };
    std::vector<std::string> differences;
    int32_t compared = 0;
    // Saves whose bytes differ, and the PNG saves, are compared by their pixels once all are
    // written: ImageMagick reads all of them in one run, and ImageMagick's turns in another.
    struct TPixelsCompared {
        std::string What;
        std::string File;
        std::string Own; // the save of the component that turned its own bitmap; empty: none
        size_t Turned;   // the turn of ImageMagick it shows, for a PNG
        bool Jpeg;       // of the JPEG source
    };
    std::vector<TPixelsCompared> pixelsCompared;
    std::string turnsCommand = "convert -respect-parentheses";
    size_t turnCount = 0;
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        const std::string o = "o" + std::to_string(orientation);
        for (const std::string& source : {Dir.File(o + ".tif"), Dir.File(o + ".jpg")})
            for (const auto& turn : turns) {
                const size_t turned = turnCount++;
                turnsCommand += " \\( '" + source + "' -auto-orient -rotate " + turn.Turn + " \\)";
                for (const std::string extension : EveryWriter) {
                    const std::string what = source.substr(source.size() - 3) + " of orientation " +
                                             std::to_string(orientation) + " turned " + turn.Turn +
                                             " as " + extension;
                    SCOPED_TRACE(what);
                    const std::string index = std::to_string(pixelsCompared.size()) + ".";
                    const std::string file = Dir.File("control" + index + extension),
                                      own = Dir.File("own" + index + extension);
                    TVistrelIO fresh(nullptr);
                    ASSERT_TRUE(load(fresh, source));
                    TVistrelProc freshProc(nullptr);
                    freshProc.SetAttachedBitmap(fresh.GetBitmap());
                    freshProc.Rotate(turn.Angle, false, 0, -1);
                    const TBytes expected = save(fresh, own);
                    ASSERT_FALSE(expected.empty());

                    TImage image(nullptr);
                    TVistrelIO io(nullptr);
                    TVistrelProc proc(nullptr);
                    io.SetAttachedTImage(&image);
                    proc.SetAttachedTImage(&image);
                    ASSERT_TRUE(load(io, source));
                    ASSERT_EQ(io.IOParams().TiffOrientation, orientation);
                    proc.Rotate(turn.Angle, false, 0, -1);
                    const TBytes written = save(io, file);
                    ASSERT_FALSE(written.empty());
                    ++compared;
                    const bool jpeg = source.ends_with(".jpg");
                    if (written != expected) {
                        if (extension == "ps")
                            differences.push_back(what + ": the PostScript differs");
                        else
                            pixelsCompared.push_back({what, file, own, 0, jpeg});
                    }
                    // The turn itself, against ImageMagick's.
                    if (extension == "png")
                        pixelsCompared.push_back({what, file, "", turned, jpeg});
                }
            }
    }
    std::string turnsOut;
    ASSERT_TRUE(RunTool(turnsCommand + " -depth 8 ppm:-", turnsOut));
    std::vector<TShown> turnedShown(turnCount);
    size_t at = 0;
    for (TShown& shown : turnedShown)
        ASSERT_TRUE(NextPpm(turnsOut, at, shown));
    // PDF pages are poppler's; the other files are read by one run of ImageMagick.
    std::vector<std::string> shownFiles;
    for (const TPixelsCompared& c : pixelsCompared)
        for (const std::string& file : {c.File, c.Own})
            if (!file.empty() && !file.ends_with(".pdf")) shownFiles.push_back(file);
    std::vector<TShown> shown;
    ASSERT_TRUE(ShownPixelsOfEach(shownFiles, shown));
    size_t next = 0;
    const auto pixelsOf = [&](const std::string& File, std::string& Pixels) {
        int32_t w = 0, h = 0;
        if (File.ends_with(".pdf")) return PopplerPixels(File, Pixels, w, h);
        Pixels = shown[next++].Pixels;
        return true;
    };
    for (const TPixelsCompared& c : pixelsCompared) {
        std::string pixels, own;
        ASSERT_TRUE(pixelsOf(c.File, pixels)) << c.What;
        if (!c.Own.empty()) {
            ASSERT_TRUE(pixelsOf(c.Own, own)) << c.What;
            if (pixels != own)
                differences.push_back(c.What + ": " + std::to_string(WorstDifference(pixels, own)) +
                                      " levels off");
            continue;
        }
        // JPEG blurs the blocks' edges a little, a wrong turn differs by whole colours.
        const int32_t worst = WorstDifference(pixels, turnedShown[c.Turned].Pixels);
        if (worst > (c.Jpeg ? 60 : 0))
            differences.push_back(c.What + ": " + std::to_string(worst) +
                                  " levels off ImageMagick's turn");
    }
    ExpectNoDifferences(differences, compared);
}

// A copy of Source: its format, colour table and rows.
void CopyVcl(const TBitmap& Source, TBitmap& Dest) {
    Dest.SetPixelFormat(Source.PixelFormat());
    Dest.SetSize(Source.Width(), Source.Height());
    if (!Source.ColorTable().empty())
        Dest.SetColorTable(0, Source.ColorTable().data(),
                           static_cast<int32_t>(Source.ColorTable().size()));
    for (int32_t y = 0; y < Source.Height(); ++y)
        std::copy_n(static_cast<const uint8_t*>(Source.ScanLine(y)), Source.RowLength(),
                    static_cast<uint8_t*>(Dest.ScanLine(y)));
}

// The files whose description a new picture must not take: JPEG coding, CMYK separation, an
// orientation tag, a transparent index.
bool DescribingSource(const TSource& Source) {
    const std::string name = Source.Name;
    return name == "JPEG-compressed TIFF" || name == "CMYK TIFF" ||
           name == "TIFF of orientation 6" || name == "GIF with a transparent index";
}

// A class-library bitmap the component wraps, or its own one that it hands out (GetVclBitmap,
// GetTBitmap), given another picture by a caller after a file was read into it (at another size,
// or at the same size and format through the raster library's assignment, its rows or its
// canvas): the record read before the first save, and that save, are a fresh component's that
// wraps a bitmap holding the same picture.
TEST_F(ChangedPictureSave, AWrappedBitmapsNewPictureIsSeenAtOnce) {
    MakeSources();
    raster::InitializeRasterLibrary();
    TVLBitmap picture;
    HundredColours(picture);
    const char* const tiffAndPng[] = {"tif", "png"};
    const struct {
        const char* Name;
        // The picture put is of the file's size; of its format too.
        bool SameSize, SameFormat;
        std::vector<const char*> Writers;
        std::function<void(TBitmap& Vcl)> Put;
    } ways[] = {
        {"another size through its rows",
         false,
         false,
         {std::begin(EveryWriter), std::end(EveryWriter)},
         [&picture](TBitmap& Vcl) {
             Vcl.SetPixelFormat(pf24bit);
             Vcl.SetSize(picture.GetWidth(), picture.GetHeight());
             for (int32_t y = 0; y < picture.GetHeight(); ++y)
                 std::copy_n(picture.GetScanline(y), picture.GetWidth() * 3,
                             static_cast<uint8_t*>(Vcl.ScanLine(y)));
         }},
        {"assigned from a raster bitmap of its size",
         true,
         false,
         {std::begin(tiffAndPng), std::end(tiffAndPng)},
         [](TBitmap& Vcl) {
             raster::TBitmap32 b32;
             b32.SetSize(Vcl.Width(), Vcl.Height());
             for (int32_t y = 0; y < Vcl.Height(); ++y)
                 for (int32_t x = 0; x < Vcl.Width(); ++x)
                     b32.SetPixel(x, y,
                                  raster::Color32(uint8_t(x * 5), uint8_t(y * 4), uint8_t(90)));
             b32.AssignTo(&Vcl);
         }},
        {"its rows written in its own format",
         true,
         true,
         {std::begin(tiffAndPng), std::end(tiffAndPng)},
         [](TBitmap& Vcl) {
             for (int32_t y = 0; y < Vcl.Height(); ++y) {
                 auto* row = static_cast<uint8_t*>(Vcl.ScanLine(y));
                 for (int32_t i = 0; i < Vcl.RowLength(); ++i)
                     row[i] = uint8_t((i * 7 + y * 13) % 251);
             }
         }},
        {"drawn over on its canvas",
         true,
         true,
         {std::begin(tiffAndPng), std::end(tiffAndPng)},
         [](TBitmap& Vcl) {
             TCanvas& canvas = *Vcl.Canvas();
             canvas.Brush()->SetColor(clTeal);
             canvas.FillRect(TRect{0, 0, Vcl.Width(), Vcl.Height()});
             canvas.Brush()->SetColor(clYellow);
             canvas.Ellipse(4, 4, Vcl.Width() - 4, Vcl.Height() - 4);
         }},
    };
    std::vector<std::string> differences;
    for (const bool owned : {false, true})
        for (const auto& way : ways)
            for (const TSource& source : Sources) {
                if (!DescribingSource(source)) continue;
                for (const char* extension : way.Writers) {
                    const std::string what = std::string(source.Name) + ", " +
                                             (owned ? "the component's own bitmap " : "") +
                                             way.Name + ", as " + extension;
                    SCOPED_TRACE(what);
                    const std::string file = Dir.File(std::string("wrapped.") + extension);
                    TBitmap callers;
                    TVistrelIO io(nullptr);
                    if (!owned) io.GetBitmap()->EncapsulateTBitmap(&callers, true);
                    io.LoadFromFile(Wide(Dir.File(source.File)));
                    ASSERT_FALSE(io.AbortingFlag);
                    TBitmap* held = owned ? io.GetBitmap()->GetVclBitmap() : &callers;
                    ASSERT_NE(held, nullptr);
                    ASSERT_EQ(io.GetTBitmap(), held);
                    TBitmap& vcl = *held;
                    const int32_t width = vcl.Width(), height = vcl.Height();
                    const TPixelFormat format = vcl.PixelFormat();
                    way.Put(vcl);
                    ASSERT_EQ(vcl.Width() == width && vcl.Height() == height, way.SameSize);
                    if (way.SameFormat) {
                        ASSERT_EQ(vcl.PixelFormat(), format);
                    }

                    TBitmap freshVcl;
                    CopyVcl(vcl, freshVcl);
                    TVistrelIO fresh(nullptr);
                    fresh.GetBitmap()->EncapsulateTBitmap(&freshVcl, false);
                    const std::vector<int32_t> freshRecord = Described(fresh.IOParams());
                    const TBytes expected = Unstamped(SaveBytes(fresh, file));
                    ASSERT_FALSE(expected.empty());

                    if (Described(io.IOParams()) != freshRecord)
                        differences.push_back(what + ": the record describes the file");
                    if (Unstamped(SaveBytes(io, file)) != expected)
                        differences.push_back(what + ": the first save differs");
                }
            }
    std::string all;
    for (const std::string& d : differences)
        all += d + "\n";
    EXPECT_TRUE(differences.empty()) << differences.size() << " differ:\n" << all;
    raster::FinalizeRasterLibrary();
}

// Reads of a wrapped class-library bitmap, or of the component's own one handed out (painted
// onto another canvas, copied by the raster library, made a GIF, saved), are no new picture: the
// record keeps the file, and the saves after them equal a save made straight after the load.
TEST_F(ChangedPictureSave, AWrappedBitmapPaintedOrSavedKeepsItsFile) {
    MakeSources();
    raster::InitializeRasterLibrary();
    const std::string file = Dir.File("kept.tif");
    for (const bool owned : {false, true})
        for (const TSource& source : Sources) {
            if (!DescribingSource(source)) continue;
            SCOPED_TRACE(std::string(source.Name) +
                         (owned ? " in the component's own bitmap" : ""));
            TBitmap plainVcl;
            TVistrelIO plain(nullptr);
            plain.GetBitmap()->EncapsulateTBitmap(&plainVcl, true);
            plain.LoadFromFile(Wide(Dir.File(source.File)));
            ASSERT_FALSE(plain.AbortingFlag);
            const std::vector<int32_t> record = Described(plain.IOParams());
            const TBytes expected = SaveBytes(plain, file);
            ASSERT_FALSE(expected.empty());

            TBitmap callers;
            TVistrelIO io(nullptr);
            if (!owned) io.GetBitmap()->EncapsulateTBitmap(&callers, true);
            io.LoadFromFile(Wide(Dir.File(source.File)));
            ASSERT_FALSE(io.AbortingFlag);
            TBitmap* held = owned ? io.GetTBitmap() : &callers;
            if (owned && held == nullptr) held = io.GetBitmap()->GetVclBitmap();
            ASSERT_NE(held, nullptr);
            TBitmap& vcl = *held;
            TBitmap screen;
            screen.SetPixelFormat(pf24bit);
            screen.SetSize(vcl.Width() * 2, vcl.Height() * 2);
            screen.Canvas()->Draw(0, 0, &vcl);
            screen.Canvas()->StretchDraw(TRect{0, 0, vcl.Width() * 2, vcl.Height() * 2}, &vcl);
            screen.Canvas()->CopyRect(TRect{0, 0, 8, 8}, vcl.Canvas(), TRect{0, 0, 8, 8});
            vcl.Draw(*screen.Canvas(), TRect{0, 0, vcl.Width(), vcl.Height()});
            EXPECT_NE(vcl.TransparentColor(), clDefault);
            raster::TBitmap32 copy;
            copy.Assign(&vcl);
            TGIFImage gif;
            gif.Assign(&vcl);
            ASSERT_FALSE(gif.Empty());
            EXPECT_EQ(Described(io.IOParams()), record) << "after a paint";
            EXPECT_EQ(SaveBytes(io, file), expected) << "the first save";
            EXPECT_EQ(Described(io.IOParams()), record) << "after a save";
            EXPECT_EQ(SaveBytes(io, file), expected) << "the second save";
        }
    raster::FinalizeRasterLibrary();
}

// Icons read first (one 1-bit entry, one 4-bit entry, three entries of other sizes and depths)
// leave nothing to a later picture's save: read from a file, through a view, into an image
// control or written into the bitmap, that picture is saved by every writer as a fresh component
// saves it the same way; an icon is written at the sizes and depths a fresh component writes.
TEST_F(ChangedPictureSave, AnIconsEntriesDecideNoLaterSave) {
    const std::string script = std::string(TestsDir) + "/imaging/io/make_icon.py";
    const struct {
        const char* Name;
        const char* File;
        const char* Entries;
    } icons[] = {
        {"1-bit icon", "one.ico", "32x32x1"},
        {"4-bit icon", "four.ico", "32x32x4"},
        {"three-entry icon", "three.ico", "16x16x4 32x32x8 48x48x1"},
    };
    for (const auto& icon : icons)
        ASSERT_TRUE(MakeFixture(Dir, "python3 '" + script + "' " + icon.File + " " + icon.Entries))
            << icon.Name;
    TVLBitmap picture;
    HundredColours(picture);
    const std::string png = Dir.File("picture.png");
    ASSERT_TRUE(SavedAlone(picture, png));
    enum TPath { Plain, View, Control, Written };
    const std::pair<TPath, const char*> paths[] = {{Plain, "read"},
                                                   {View, "read into a view"},
                                                   {Control, "read into an image control"},
                                                   {Written, "written into the bitmap"}};
    std::vector<std::string> differences;
    int32_t compared = 0;
    for (const auto& [path, how] : paths)
        for (const char* extension : EveryWriter) {
            // The picture saved through Path by a component that read First before, if any.
            const auto saved = [&, path = path](const std::string& First) {
                TVistrelView view(nullptr);
                TImage image(nullptr);
                TVistrelIO io(nullptr);
                if (path == View) io.SetAttachedVistrel(&view);
                if (path == Control) io.SetAttachedTImage(&image);
                if (!First.empty()) {
                    io.LoadFromFile(Wide(Dir.File(First)));
                    EXPECT_FALSE(io.AbortingFlag) << First;
                }
                if (path == Written)
                    io.GetBitmap()->Assign(&picture);
                else
                    io.LoadFromFile(Wide(png));
                return Unstamped(SaveBytes(io, Dir.File(std::string("saved.") + extension)));
            };
            const TBytes expected = saved("");
            ASSERT_FALSE(expected.empty()) << how << " as " << extension;
            for (const auto& icon : icons) {
                ++compared;
                if (saved(icon.File) != expected)
                    differences.push_back(std::string(how) + " after a " + icon.Name + " as " +
                                          extension);
            }
        }
    ExpectNoDifferences(differences, compared);
}

// Every processing operation, as the first one the processing component makes on an image
// control whose picture the I/O component just read, works on that picture: the save shows what
// the same operation makes of the same file read into a component's own bitmap.
TEST_F(ChangedPictureSave, EveryOperationFirstOnASharedImageControlSeesThePicture) {
    ASSERT_TRUE(MakeBlocks(Dir, "TopLeft", "plain.png"));
    const struct {
        const char* Name;
        std::function<void(TVistrelProc&)> Run;
    } operations[] = {
        {"Resample", [](TVistrelProc& P) { P.Resample(30, 20, rfBilinear); }},
        {"ImageResize", [](TVistrelProc& P) { P.ImageResize(60, 40, 0, 0, 255); }},
        {"Clear", [](TVistrelProc& P) { P.Clear(); }},
        {"Fill", [](TVistrelProc& P) { P.Fill(TVLRGB{.b = 9, .g = 99, .r = 199}); }},
        {"Crop", [](TVistrelProc& P) { P.Crop(4, 6, 30, 40); }},
        {"CropRect", [](TVistrelProc& P) { P.CropRect(Rect(2, 3, 20, 30)); }},
        {"Rotate", [](TVistrelProc& P) { P.Rotate(90, false, 0, -1); }},
        {"ConvertToGray", [](TVistrelProc& P) { P.ConvertToGray(); }},
        {"ConvertTo", [](TVistrelProc& P) { P.ConvertTo(2, true); }},
        {"ConvertToPalette", [](TVistrelProc& P) { P.ConvertToPalette(2, nullptr, false); }},
    };
    // The saves are read by one run of ImageMagick once all are written.
    std::vector<std::string> shownFiles;
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.Name);
        const std::string file = Dir.File(std::string("control-") + operation.Name + ".png"),
                          own = Dir.File(std::string("own-") + operation.Name + ".png");
        TVistrelIO plain(nullptr);
        plain.LoadFromFile(Wide(Dir.File("plain.png")));
        ASSERT_FALSE(plain.AbortingFlag);
        TVistrelProc plainProc(nullptr);
        plainProc.SetBackground(clYellow);
        plainProc.SetAttachedBitmap(plain.GetBitmap());
        operation.Run(plainProc);
        ASSERT_FALSE(SaveBytes(plain, own).empty());

        TImage image(nullptr);
        TVistrelIO io(nullptr);
        TVistrelProc proc(nullptr);
        proc.SetBackground(clYellow);
        io.SetAttachedTImage(&image);
        proc.SetAttachedTImage(&image);
        io.LoadFromFile(Wide(Dir.File("plain.png")));
        ASSERT_FALSE(io.AbortingFlag);
        operation.Run(proc);
        ASSERT_FALSE(SaveBytes(io, file).empty());
        shownFiles.push_back(file);
        shownFiles.push_back(own);
    }
    std::vector<TShown> shown;
    ASSERT_TRUE(ShownPixelsOfEach(shownFiles, shown));
    std::vector<std::string> differences;
    for (size_t i = 0; i < std::size(operations); ++i) {
        const TShown &got = shown[2 * i], &expected = shown[2 * i + 1];
        if (got.Width != expected.Width || got.Height != expected.Height ||
            got.Pixels != expected.Pixels)
            differences.push_back(
                std::string(operations[i].Name) + ": " + std::to_string(got.Width) + " x " +
                std::to_string(got.Height) + " for " + std::to_string(expected.Width) + " x " +
                std::to_string(expected.Height) + ", " +
                std::to_string(WorstDifference(got.Pixels, expected.Pixels)) + " levels off");
    }
    std::string all;
    for (const std::string& d : differences)
        all += d + "\n";
    EXPECT_TRUE(differences.empty()) << all;
}

// A file declared turned, read by a component attached to a view, is written upright as PSD;
// a PDF or PostScript page shows it upright.
TEST_F(ChangedPictureSave, DocumentsAndAViewsPsdShowThePictureUpright) {
    if (!ToolExists("pdftoppm") || !ToolExists("gs"))
        SV_SKIP_WITHOUT_REFERENCE("poppler's pdftoppm and Ghostscript");
    const std::vector<int32_t> orientations = {2, 5, 6, 8};
    ASSERT_TRUE(MakeDeclaredBlocks(Dir, orientations));
    std::vector<std::string> sources;
    for (const int32_t orientation : orientations)
        for (const char* extension : {".tif", ".jpg"})
            sources.push_back(Dir.File("o" + std::to_string(orientation) + extension));
    // The sources as shown, read by one run of ImageMagick, and the PSD saves by one more once
    // all are written.
    std::vector<TShown> uprights;
    ASSERT_TRUE(ShownPixelsOfEach(sources, uprights));
    std::vector<std::string> psds, psdWhat;
    std::vector<size_t> psdSource;
    for (size_t s = 0; s < sources.size(); ++s) {
        const std::string& source = sources[s];
        const std::string& upright = uprights[s].Pixels;
        const int32_t tolerance = source.ends_with(".jpg") ? 60 : 0;
        for (const bool throughView : {false, true}) {
            const std::string what = source + (throughView ? " through a view" : "");
            SCOPED_TRACE(what);
            TVistrelView view(nullptr);
            TVistrelIO io(nullptr);
            if (throughView) io.SetAttachedVistrel(&view);
            io.LoadFromFile(Wide(source));
            ASSERT_FALSE(io.AbortingFlag);
            io.IOParams().PdfPaperWidth = io.IOParams().PsPaperWidth = 48;
            io.IOParams().PdfPaperHeight = io.IOParams().PsPaperHeight = 48;
            io.IOParams().PdfCompression = 0;
            io.IOParams().PsCompression = 0;
            const std::string psd = Dir.File("shown" + std::to_string(psds.size()) + ".psd"),
                              pdf = Dir.File("shown.pdf"), ps = Dir.File("shown.ps");
            ASSERT_FALSE(SaveBytes(io, psd).empty());
            ASSERT_FALSE(SaveBytes(io, pdf).empty());
            ASSERT_FALSE(SaveBytes(io, ps).empty());
            psds.push_back(psd);
            psdWhat.push_back(what);
            psdSource.push_back(s);
            std::string shown;
            int32_t w = 0, h = 0;
            ASSERT_TRUE(PopplerPixels(pdf, shown, w, h));
            EXPECT_LE(WorstDifference(shown, upright), tolerance) << "PDF";
            ASSERT_TRUE(MakeFixture(Dir, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw "
                                         "-r288 -dDEVICEWIDTHPOINTS=48 "
                                         "-dDEVICEHEIGHTPOINTS=48 -dFIXEDMEDIA "
                                         "-sOutputFile=page.ppm shown.ps"));
            const TBytes page = ReadFileBytes(Dir.File("page.ppm"));
            TShown full;
            size_t at = 0;
            ASSERT_TRUE(NextPpm(std::string(page.begin(), page.end()), at, full));
            ASSERT_EQ(full.Width, 192);
            shown.clear();
            for (int32_t y = 0; y < 48; ++y)
                for (int32_t x = 0; x < 48; ++x)
                    shown.append(full.Pixels, (size_t(y * 4 + 2) * 192 + size_t(x * 4 + 2)) * 3, 3);
            EXPECT_LE(WorstDifference(shown, upright), tolerance) << "PostScript";
        }
    }
    std::vector<TShown> shown;
    ASSERT_TRUE(ShownPixelsOfEach(psds, shown));
    for (size_t i = 0; i < psds.size(); ++i) {
        const size_t s = psdSource[i];
        EXPECT_LE(WorstDifference(shown[i].Pixels, uprights[s].Pixels),
                  sources[s].ends_with(".jpg") ? 60 : 0)
            << psdWhat[i] << ": PSD";
    }
}

// A page of a multi-page TIFF saved alone is page 1 of 1.
TEST_F(ChangedPictureSave, APageSavedAloneIsTheOnlyPage) {
    ASSERT_TRUE(MakeFixture(Dir, "convert -size 16x8 xc:red xc:blue xc:lime pages.tif"));
    TVistrelIO io(nullptr);
    io.IOParams().SetImageIndex(1);
    io.LoadFromFile(Wide(Dir.File("pages.tif")));
    ASSERT_FALSE(io.AbortingFlag);
    const std::string file = Dir.File("alone.tif");
    ASSERT_FALSE(SaveBytes(io, file).empty());
    std::string info;
    ASSERT_TRUE(RunTool("tiffinfo '" + file + "'", info));
    const size_t at = info.find("Page Number:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(info.substr(at, 16), "Page Number: 0-1");
    TVistrelIO back(nullptr);
    back.LoadFromFile(Wide(file));
    EXPECT_EQ(back.IOParams().TiffPageNumber, 0);
    EXPECT_EQ(back.IOParams().TiffPageCount, 1);
    EXPECT_EQ(back.GetBitmap()->GetPixelAsRGB(0, 0), (TVLRGB{.b = 255, .g = 0, .r = 0}));
}

// A 16-bit CMYK TIFF saved again as TIFF stays CMYK, its inks within an 8-bit level.
TEST_F(ChangedPictureSave, ASixteenBitCmykTiffKeepsItsInks) {
    ASSERT_TRUE(MakeFixture(Dir, "convert -seed 3 -size 64x48 plasma:fractal -colorspace CMYK "
                                 "-depth 16 cmyk16.tif"));
    TVistrelIO io(nullptr);
    io.LoadFromFile(Wide(Dir.File("cmyk16.tif")));
    ASSERT_FALSE(io.AbortingFlag);
    const std::string file = Dir.File("again.tif");
    ASSERT_FALSE(SaveBytes(io, file).empty());
    std::string space, source, saved;
    ASSERT_TRUE(RunTool("identify -format '%[colorspace]' '" + file + "'", space));
    EXPECT_EQ(space, "CMYK");
    ASSERT_TRUE(
        RunTool("convert '" + Dir.File("cmyk16.tif") + "' -endian MSB -depth 16 cmyk:-", source));
    ASSERT_TRUE(RunTool("convert '" + file + "' -endian MSB -depth 16 cmyk:-", saved));
    ASSERT_EQ(saved.size(), source.size());
    int32_t worst = 0;
    for (size_t i = 0; i + 1 < source.size(); i += 2) {
        const auto word = [](const std::string& S, size_t At) {
            return int32_t(uint8_t(S[At])) << 8 | int32_t(uint8_t(S[At + 1]));
        };
        worst = std::max(worst, std::abs(word(source, i) - word(saved, i)));
    }
    EXPECT_LE(worst, 257);
}

// A file read by ImageMagick, and the orientation (a name of -orient) to show it in as a file of
// that orientation would be, after the orientation the file declares.
struct TShownAs {
    std::string File;
    const char* Orient;
};

// The pixels and alpha (8-bit RGBA) of each file as ImageMagick shows it, in the order of Files.
// One run of the tool reads them all, as in ShownPixelsOfEach; each PAM picture it writes is a
// header of lines (a comment among them, for some files) ending in ENDHDR, and the rows.
bool ShownRgbaOfEach(const std::vector<TShownAs>& Files, std::vector<std::string>& Pixels) {
    // Without -respect-parentheses an -orient would hold for the files after its own.
    std::string command = "convert -respect-parentheses";
    for (const TShownAs& file : Files)
        command +=
            " \\( '" + file.File + "[0]' -auto-orient -orient " + file.Orient + " -auto-orient \\)";
    std::string out;
    if (!RunTool(command + " -alpha on -type TrueColorAlpha -depth 8 pam:-", out)) return false;
    Pixels.clear();
    size_t at = 0;
    for (size_t i = 0; i < Files.size(); ++i) {
        const size_t end = out.find("\nENDHDR\n", at);
        if (out.compare(at, 3, "P7\n") != 0 || end == std::string::npos) return false;
        int32_t width = 0, height = 0, depth = 0, levels = 0;
        std::istringstream header(out.substr(at + 3, end - at - 3));
        for (std::string key; header >> key;) {
            int32_t* field = key == "WIDTH"    ? &width
                             : key == "HEIGHT" ? &height
                             : key == "DEPTH"  ? &depth
                             : key == "MAXVAL" ? &levels
                                               : nullptr;
            if (field != nullptr)
                header >> *field;
            else
                std::getline(header, key); // TUPLTYPE, or a comment line ImageMagick writes
        }
        if (width <= 0 || height <= 0 || depth != 4 || levels != 255) return false;
        at = end + 8;
        const size_t bytes = size_t(width) * size_t(height) * 4;
        if (at + bytes > out.size()) return false;
        Pixels.push_back(out.substr(at, bytes));
        at += bytes;
    }
    return at == out.size();
}

// Black made blue and white made red, in a 24-bit picture.
void RecolourBlackAndWhite(TVistrelIO& IO) {
    TVLBitmap& b = *IO.GetBitmap();
    b.SetPixelFormat(vl24RGB);
    for (int32_t y = 0; y < b.GetHeight(); ++y)
        for (int32_t x = 0; x < b.GetWidth(); ++x) {
            const TVLRGB c = b.GetPixelRGB(x, y);
            if (c == TVLRGB{0, 0, 0}) b.SetPixelRGB(x, y, TVLRGB{.b = 255, .g = 0, .r = 0});
            if (c == TVLRGB{255, 255, 255}) b.SetPixelRGB(x, y, TVLRGB{.b = 0, .g = 0, .r = 255});
        }
}

// The ten left columns of the stored picture made transparent.
void AlphaAdded(TVistrelIO& IO) {
    TVLBitmap& alpha = *IO.GetBitmap()->GetAlphaChannel();
    for (int32_t y = 0; y < alpha.GetHeight(); ++y)
        for (int32_t x = 0; x < alpha.GetWidth(); ++x)
            alpha.GetScanline(y)[x] = uint8_t(x < 10 ? 0 : 255);
    alpha.Full = false;
}

// Ten transparent columns added on the right by the processing component.
void WidenedOnClear(TVistrelIO& IO) {
    TVistrelProc proc(nullptr);
    proc.SetAttachedBitmap(IO.GetBitmap());
    proc.ImageResize(IO.GetBitmap()->GetWidth() + 10, IO.GetBitmap()->GetHeight(), 0, 0, 0);
}

// A file whose depth, coding or orientation leaves no room for what the picture became: two
// colours other than black and white, or alpha.
struct TRoomless {
    const char* Name;
    const char* File;
    const char* Command;
    // How the file declares its pixels turned.
    const char* Orient;
    void (*Change)(TVistrelIO&);
    std::vector<const char*> Writers;
};

// A picture the file's reduction no longer fits loses nothing to it: each writer saves it as a
// fresh component saves the same picture (the pixels as the file declares them turned), pixels
// and alpha as ImageMagick reads them.
TEST_F(ChangedPictureSave, AReductionTheFileLeftDropsNoColourNorAlpha) {
    const char* const bilevel = "convert -seed 3 -size 48x32 plasma:fractal -colorspace Gray "
                                "-threshold 50% -type Bilevel ";
    const std::string g4 = std::string(bilevel) + "-compress Group4 g4.tif";
    const std::string g3 = std::string(bilevel) + "-compress Fax g3.tif";
    const std::string png = std::string(bilevel) + "bw.png";
    const std::string bmp = std::string(bilevel) + "BMP3:bw.bmp";
    const std::string gif = "convert -size 48x32 xc:yellow -fill navy -draw 'rectangle 5,5 30,20' "
                            "two.gif";
    const char* const blocks = "convert -size 48x32 xc:red -fill blue -draw 'rectangle 0,0 19,11' "
                               "-fill lime -draw 'rectangle 30,20 47,31' -depth 8 ";
    const std::string o2 = std::string(blocks) + "-orient TopRight o2.tif";
    const std::string o3 = std::string(blocks) + "-orient BottomRight o3.tif";
    const std::string o5 = std::string(blocks) + "-orient LeftTop o5.tif";
    const std::string o6 = std::string(blocks) + "-orient RightTop o6.tif";
    const std::string exif6 = std::string(blocks) + "-quality 95 exif6.jpg && exiftool -q "
                                                    "-overwrite_original -IFD0:Orientation#=6 "
                                                    "exif6.jpg";
    const std::vector<const char*> tiff{"tif"}, pngTiff{"png", "tif"},
        alphaWriters{"tga", "png", "tif", "psd", "ico"};
    const TRoomless rows[] = {
        {"G4 TIFF in blue and red", "g4.tif", g4.c_str(), "TopLeft", RecolourBlackAndWhite, tiff},
        {"G3 TIFF in blue and red", "g3.tif", g3.c_str(), "TopLeft", RecolourBlackAndWhite, tiff},
        {"1-bit PNG with alpha", "bw.png", png.c_str(), "TopLeft", AlphaAdded, pngTiff},
        {"1-bit BMP with alpha", "bw.bmp", bmp.c_str(), "TopLeft", AlphaAdded, pngTiff},
        {"G4 TIFF with alpha", "g4.tif", g4.c_str(), "TopLeft", AlphaAdded, pngTiff},
        {"G3 TIFF with alpha", "g3.tif", g3.c_str(), "TopLeft", AlphaAdded, pngTiff},
        {"two-colour GIF with alpha", "two.gif", gif.c_str(), "TopLeft", AlphaAdded, pngTiff},
        {"1-bit PNG widened on clear", "bw.png", png.c_str(), "TopLeft", WidenedOnClear, pngTiff},
        {"1-bit BMP widened on clear", "bw.bmp", bmp.c_str(), "TopLeft", WidenedOnClear, pngTiff},
        {"G4 TIFF widened on clear", "g4.tif", g4.c_str(), "TopLeft", WidenedOnClear, pngTiff},
        {"8-bit CMYK TIFF with alpha", "cmyk.tif",
         "convert -seed 3 -size 48x32 plasma:fractal -colorspace CMYK -depth 8 cmyk.tif", "TopLeft",
         AlphaAdded, tiff},
        {"Lab TIFF with alpha", "lab.tif",
         "convert -seed 4 -size 48x32 plasma:fractal -colorspace Lab -depth 8 lab.tif", "TopLeft",
         AlphaAdded, tiff},
        {"JPEG-compressed TIFF with alpha", "jpeg.tif",
         "convert -seed 2 -size 48x32 plasma:fractal -depth 8 plain.tif && "
         "tiffcp -c jpeg -r 16 plain.tif jpeg.tif",
         "TopLeft", AlphaAdded, tiff},
        {"TIFF of orientation 2 with alpha", "o2.tif", o2.c_str(), "TopRight", AlphaAdded,
         alphaWriters},
        {"TIFF of orientation 3 with alpha", "o3.tif", o3.c_str(), "BottomRight", AlphaAdded,
         alphaWriters},
        {"TIFF of orientation 5 with alpha", "o5.tif", o5.c_str(), "LeftTop", AlphaAdded,
         alphaWriters},
        {"TIFF of orientation 6 with alpha", "o6.tif", o6.c_str(), "RightTop", AlphaAdded,
         alphaWriters},
        {"JPEG of EXIF orientation 6 with alpha", "exif6.jpg", exif6.c_str(), "RightTop",
         AlphaAdded, alphaWriters},
    };
    // Each file made once, and every save read by one run of ImageMagick once all are written.
    std::set<std::string> made;
    std::vector<std::string> saves;
    std::vector<TShownAs> shownFiles;
    for (const TRoomless& row : rows) {
        if (made.insert(row.File).second) ASSERT_TRUE(MakeFixture(Dir, row.Command)) << row.Name;
        for (const char* extension : row.Writers) {
            const std::string what = std::string(row.Name) + " as " + extension;
            SCOPED_TRACE(what);
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(Dir.File(row.File)));
            ASSERT_FALSE(io.AbortingFlag);
            row.Change(io);
            SetSaveOptions(io);
            // The icon of the picture as shown.
            if (io.IOParams().TiffOrientation >= 5) {
                TVLBitmap& b = *io.GetBitmap();
                io.IOParams().IcoSizes = {{{b.GetHeight(), b.GetWidth()}}};
            }
            TVistrelIO fresh(nullptr);
            fresh.GetBitmap()->Assign(io.GetBitmap());
            SetSaveOptions(fresh);
            const std::string index = std::to_string(saves.size()) + ".";
            const std::string saved = Dir.File("roomless" + index + extension);
            const std::string freshSaved = Dir.File("fresh" + index + extension);
            ASSERT_FALSE(SaveBytes(io, saved).empty());
            ASSERT_FALSE(SaveBytes(fresh, freshSaved).empty());
            saves.push_back(what);
            shownFiles.push_back({saved, "TopLeft"});
            shownFiles.push_back({freshSaved, row.Orient});
        }
    }
    std::vector<std::string> shown;
    ASSERT_TRUE(ShownRgbaOfEach(shownFiles, shown));
    std::vector<std::string> differences;
    for (size_t i = 0; i < saves.size(); ++i)
        if (shown[2 * i] != shown[2 * i + 1])
            differences.push_back(saves[i] + ": " +
                                  std::to_string(WorstDifference(shown[2 * i], shown[2 * i + 1])) +
                                  " levels off");
    ExpectNoDifferences(differences, int32_t(saves.size()));
}

// The colour space each written file holds, as the profile header names it, from ImageMagick's
// name of it, in the order of Files: one run of the tool for all of them.
std::vector<std::string> IccSpacesOf(const std::vector<std::string>& Files) {
    std::string command = "identify -format '%[colorspace]\\n'";
    for (const std::string& file : Files)
        command += " '" + file + "[0]'";
    std::string out;
    std::vector<std::string> spaces;
    if (!RunTool(command, out)) return spaces;
    std::istringstream lines(out);
    for (std::string space; std::getline(lines, space);)
        spaces.push_back(space == "Gray"   ? "GRAY"
                         : space == "CMYK" ? "CMYK"
                         : space == "sRGB" ? "RGB "
                                           : space);
    return spaces;
}

// The profile ImageMagick finds in File, empty without one.
std::string EmbeddedProfileOf(const std::string& File) {
    std::string profile;
    if (!RunTool("convert '" + File + "[0]' icc:-", profile)) profile.clear();
    return profile;
}

// A profile the loaded file left goes into a saved file only beside the samples it describes: a
// grey one beside grey samples, a CMYK one beside inks. Beside any other samples the picture is
// written as a fresh component writes it, without the profile; no save fails for the profile.
TEST_F(ChangedPictureSave, AProfileIsWrittenOnlyBesideTheSamplesItDescribes) {
    const std::vector<uint8_t> grey = GrayProfile(), cmyk = CmykProfile();
    WriteFileBytes(Dir.File("grey.icc"), std::string(grey.begin(), grey.end()));
    WriteFileBytes(Dir.File("cmyk.icc"), std::string(cmyk.begin(), cmyk.end()));
    const std::string greyPicture = "convert -size 64x48 gradient: -colorspace Gray -type "
                                    "Grayscale -depth 8 -profile grey.icc ";
    const std::string inkPicture = "convert -seed 3 -size 64x48 plasma:fractal -colorspace CMYK "
                                   "-depth 8 -profile cmyk.icc ";
    const TSource profiled[] = {
        {"grey PNG", "greyicc.png", ""},  {"grey JPEG", "greyicc.jpg", ""},
        {"grey TIFF", "greyicc.tif", ""}, {"CMYK TIFF", "cmykicc.tif", ""},
        {"CMYK JPEG", "cmykicc.jpg", ""},
    };
    for (const TSource& source : profiled) {
        const bool ink = std::string(source.Name).starts_with("CMYK");
        ASSERT_TRUE(MakeFixture(Dir, (ink ? inkPicture : greyPicture) + source.File));
        ASSERT_EQ(EmbeddedProfileOf(Dir.File(source.File)).size(), (ink ? cmyk : grey).size())
            << source.Name;
    }
    const TChange changes[] = {
        {"unchanged", [](TVistrelIO&) {}},
        Changes[0],
        Changes[1],
    };
    // Every save is written first, so that one run of ImageMagick names the colour space of each
    // and one more reads the pixels of those compared with a fresh save.
    struct TSaved {
        std::string What;
        bool Ink;
        std::unique_ptr<TVistrelIO> IO;
        std::string File;
        const char* Extension;
    };
    std::vector<TSaved> saves;
    std::vector<std::string> faults;
    for (const TSource& source : profiled) {
        const bool ink = std::string(source.Name).starts_with("CMYK");
        for (const TChange& change : changes)
            for (const char* extension : {"png", "tif", "jpg", "psd"}) {
                TSaved save{std::string(source.Name) + " " + change.Name + " as " + extension, ink,
                            std::make_unique<TVistrelIO>(nullptr),
                            Dir.File("profiled" + std::to_string(saves.size()) + "." + extension),
                            extension};
                TVistrelIO& io = *save.IO;
                io.LoadFromFile(Wide(Dir.File(source.File)));
                ASSERT_FALSE(io.AbortingFlag) << save.What;
                change.Make(io);
                if (SaveBytes(io, save.File).empty())
                    faults.push_back(save.What + ": the save failed");
                else
                    saves.push_back(std::move(save));
            }
    }
    std::vector<std::string> files;
    for (const TSaved& save : saves)
        files.push_back(save.File);
    const std::vector<std::string> spaces = IccSpacesOf(files);
    ASSERT_EQ(spaces.size(), saves.size());
    int32_t kept = 0;
    std::vector<std::string> shownFiles, shownWhat;
    for (size_t i = 0; i < saves.size(); ++i) {
        const TSaved& save = saves[i];
        const std::vector<uint8_t>& profile = save.Ink ? cmyk : grey;
        const std::string embedded = EmbeddedProfileOf(save.File);
        if (spaces[i] == (save.Ink ? "CMYK" : "GRAY")) {
            // The profile describes the samples written: it is kept.
            if (embedded != std::string(profile.begin(), profile.end()))
                faults.push_back(save.What + ": the fitting profile was not kept");
            ++kept;
            continue;
        }
        if (!embedded.empty())
            faults.push_back(save.What + ": the " + (save.Ink ? "CMYK" : "grey") +
                             " profile written beside samples of '" + spaces[i] + "'");
        // The samples are the ones a fresh component writes for the same picture.
        TVistrelIO fresh(nullptr);
        fresh.GetBitmap()->Assign(save.IO->GetBitmap());
        const std::string freshFile = Dir.File("fresh" + std::to_string(i) + "." + save.Extension);
        ASSERT_FALSE(SaveBytes(fresh, freshFile).empty()) << save.What;
        shownFiles.push_back(save.File);
        shownFiles.push_back(freshFile);
        shownWhat.push_back(save.What);
    }
    std::vector<TShown> shown;
    ASSERT_TRUE(ShownPixelsOfEach(shownFiles, shown));
    for (size_t i = 0; i < shownWhat.size(); ++i)
        if (shown[2 * i].Pixels != shown[2 * i + 1].Pixels)
            faults.push_back(shownWhat[i] + ": pixels differ from a fresh save");
    std::string all;
    for (const std::string& f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
    // Grey pictures saved grey and inks saved as inks keep their profiles.
    EXPECT_GE(kept, 8);
}

} // namespace
