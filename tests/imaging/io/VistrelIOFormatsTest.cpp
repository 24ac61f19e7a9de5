// The per-format entry points and loading and saving by name: round trips against Pillow and
// ImageMagick, the safe replacement of the target, the JPEG savers' metadata read by exiftool,
// and the dispatch of formats without a codec.
#include "imaging/io/VistrelIOFormats.h"

#include "imaging/io/VLGifLZW.h"
#include "imaging/io/VistrelIOFile.h"
#include "imaging/io/VistrelIOStream.h"
#include "tests/imaging/io/IOComponentSupport.h"

namespace {

using enum TVLPixelFormat;
namespace fs = std::filesystem;

class IOFormats : public ::testing::Test {
protected:
    // Builds the file format registry before each test, so that saves and loads by extension or by
    // id, and the rows that RegisterWriter adds, go through the registry.
    void SetUp() override { BuildFileFormatRegistry(); }
    // Scratch folder that holds every file a test writes, and that runs the Python scripts against
    // those files.
    TScratch Dir;
    // Component under test with its bitmap; the tests read TakeFinishes as the number of finish
    // reports since the previous call.
    TCountingIO C;
};

// One case of the round trip by name, saved under Name plus "." plus Extension.
struct TRoundTrip {
    const char* Name;
    const char* Extension;
    // Pixel format and alpha flag handed to FillPicture for the original picture.
    TVLPixelFormat Format;
    bool Alpha;
    // Written into the component's parameters before the save, as the number of samples the saver
    // should write.
    int32_t SamplesPerPixel;
    // Largest per-channel difference allowed between Pillow's read and the original: 0 for the
    // lossless formats and 12 for JPEG.
    int32_t Tolerance;
};

// What Pillow finds in a file: its mode and the number of entries of its palette ("P 2", "1 0"),
// its size and its pixels in RGBA; empty where it cannot read the file.
struct TPillowRead {
    // The mode line holds the mode and the palette count separated by a space, compared whole
    // against strings such as "P 2".
    std::string Mode;
    int32_t Width = 0, Height = 0;
    TBytes Pixels;
};

// Pillow's reads of Files, in one run of it for them all (a run for each cost most of the test's
// time).
std::vector<TPillowRead> PillowReadsOfEach(const TScratch& Dir,
                                           const std::vector<std::string>& Files) {
    // Each file name is quoted with single quotes and joined into one argument string for the
    // single Python run.
    std::string names;
    for (const std::string& file : Files)
        names += " '" + file + "'";
    // Receives everything the script prints, exactly three lines for each file.
    std::string text;
    // On an exception the script prints an empty line, "0 0" and another empty line, so a file
    // Pillow cannot read still takes three lines and the files after it stay aligned with their
    // reads.
    Dir.Python("import sys\nfrom PIL import Image\nfor name in sys.argv[1:]:\n"
               "    try:\n"
               "        im = Image.open(name)\n"
               "        p = im.getpalette()\n"
               "        print(im.mode, len(p) // 3 if p else 0)\n"
               "        print(im.size[0], im.size[1])\n"
               "        print(im.convert('RGBA').tobytes().hex())\n"
               "    except Exception:\n"
               "        print('\\n0 0\\n')\n",
               names, text);
    // One read per file in argument order, filled by taking three lines for each.
    std::vector<TPillowRead> reads(Files.size());
    std::istringstream lines(text);
    for (TPillowRead& read : reads) {
        std::string size, hex;
        std::getline(lines, read.Mode);
        std::getline(lines, size);
        // The size line "37 23" gives Width 37 and Height 23; a failed read gives 0 and 0.
        std::istringstream(size) >> read.Width >> read.Height;
        std::getline(lines, hex);
        // Two hex digits make one byte, so "ff00" gives 255 then 0; the bound i + 1 < size drops a
        // stray last digit, and an empty line leaves Pixels empty.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            read.Pixels.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return reads;
}

TEST_F(IOFormats, RoundTripsByNameAgreeWithPillow) {
    // The test is skipped where no python3 with Pillow is found.
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    // The upper-case "PNG" case must still load as PNG, and "pnm" is saved from both a grey and an
    // RGB picture.
    const TRoundTrip cases[] = {
        {"rgb", "png", vl24RGB, false, 3, 0},  {"grey", "png", vl8g, false, 1, 0},
        {"palette", "png", vl8p, false, 1, 0}, {"rgba", "PNG", vl24RGB, true, 3, 0},
        {"rgb", "jpg", vl24RGB, false, 3, 12}, {"grey", "jpeg", vl8g, false, 1, 12},
        {"rgb", "bmp", vl24RGB, false, 3, 0},  {"palette", "dib", vl8p, false, 1, 0},
        {"rgb", "ppm", vl24RGB, false, 3, 0},  {"grey", "pgm", vl8g, false, 1, 0},
        {"grey", "pbm", vl8g, false, 1, 0},    {"rgb", "pnm", vl24RGB, false, 3, 0},
        {"grey", "pnm", vl8g, false, 1, 0},    {"rgb", "psd", vl24RGB, false, 3, 0},
        {"grey", "psd", vl8g, false, 1, 0},    {"rgb", "pcx", vl24RGB, false, 3, 0},
        {"rgba", "tga", vl24RGB, true, 3, 0},
    };
    // Every case is saved and loaded again first, then Pillow reads all the files at once.
    std::vector<std::string> files;
    std::vector<TBytes> loaded;
    // In this first pass each case is saved and loaded back, and the loaded pixels are kept for
    // the comparison with Pillow.
    for (const TRoundTrip& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "." + c.Extension);
        TVLBitmap original;
        FillPicture(original, 37, 23, c.Format, c.Alpha);
        // The picture is copied into the component's bitmap, so the original stays untouched for
        // the comparisons after the save and the load.
        C.Bitmap().Assign(&original);
        C.IO.IOParams().SamplesPerPixel = c.SamplesPerPixel;
        // Quality 95 keeps the JPEG cases within their tolerance of 12.
        C.IO.IOParams().JpegQuality = 95;
        const std::string file = Dir.File(std::string(c.Name) + "." + c.Extension);
        C.IO.SaveToFile(Wide(file));
        EXPECT_FALSE(C.IO.AbortingFlag);
        // A save reports its finish exactly once.
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(PixelsRGBA(C.Bitmap()), PixelsRGBA(original)) << "the saver changed the image";
        // A grey picture is kept grey whatever the PNM extension.
        if (c.Format == vl8g && c.Extension[0] == 'p' && c.Extension[2] == 'm') {
            EXPECT_EQ(ReadFileBytes(file).at(1), '5');
        }
        files.push_back(file);

        // The bitmap is emptied so that the load has to fill it from the file and cannot leave the
        // saved pixels in place.
        C.Bitmap().FreeImage(true);
        C.IO.LoadFromFile(Wide(file));
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(C.IO.IOParams().Width, 37);
        EXPECT_EQ(C.IO.IOParams().Height, 23);
        EXPECT_EQ(C.IO.IOParams().FileName, Wide(file));
        const std::string ext = c.Extension;
        // The expected id follows the extension: jpg and jpeg are JPEG, bmp and dib are BMP, any
        // p?m is PXM, and anything else (png, PNG) is PNG.
        EXPECT_EQ(C.IO.IOParams().FileType, ext == "jpg" || ext == "jpeg"    ? ffJPEG
                                            : ext == "bmp" || ext == "dib"   ? ffBMP
                                            : ext[0] == 'p' && ext[2] == 'm' ? ffPXM
                                            : ext == "psd"                   ? ffPSD
                                            : ext == "pcx"                   ? ffPCX
                                            : ext == "tga"                   ? ffTGA
                                                                             : ffPNG);
        loaded.push_back(PixelsRGBA(C.Bitmap()));
    }
    // A single Python run reads every file, in the order of cases.
    const std::vector<TPillowRead> reads = PillowReadsOfEach(Dir, files);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TRoundTrip& c = cases[i];
        SCOPED_TRACE(std::string(c.Name) + "." + c.Extension);
        const TBytes& pillow = reads[i].Pixels;
        // ASSERT stops the test at the first file Pillow cannot read, before reads[i] is compared
        // as an image.
        ASSERT_FALSE(pillow.empty()) << "Pillow cannot read " << files[i];
        EXPECT_EQ(reads[i].Width, 37);
        EXPECT_EQ(reads[i].Height, 23);
        TVLBitmap original;
        // The original is drawn again the same way, since the component's bitmap now holds only
        // the last loaded case.
        FillPicture(original, 37, 23, c.Format, c.Alpha);
        // Pillow must see the original within the case's tolerance: exact for lossless formats, at
        // most 12 per channel for JPEG.
        EXPECT_LE(MaxDifference(pillow, PixelsRGBA(original)), c.Tolerance);
        // Our loader must agree exactly with Pillow on lossless files; for JPEG a difference of 2
        // is allowed, as two decoders may round differently.
        EXPECT_LE(MaxDifference(loaded[i], pillow), c.Tolerance == 0 ? 0 : 2);
    }
}

// Raw pixels go into the bitmap as prepared, with file type 21; WBMP and PNM pass through the
// stream dispatch by id and the parameters-only reads.
TEST_F(IOFormats, RawPixelsWbmpAndPnmThroughTheComponent) {
    // Raw loads take their size and pixel format from the prepared bitmap: 2 by 1 pixels of 3
    // bytes use all 6 bytes of the file.
    ASSERT_TRUE(C.Bitmap().Allocate(2, 1, vl24RGB));
    const std::string raw = Dir.File("pixels.raw");
    WriteFileBytes(raw, std::string("\x01\x02\x03\x04\x05\x06", 6));
    C.IO.LoadFromFileRawPixels(Wide(raw));
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_EQ(C.IO.IOParams().FileType, ffRawPixels);
    EXPECT_EQ(C.IO.IOParams().FileName, Wide(raw));
    // The bytes land in file order, each pixel given full alpha by PixelsRGBA.
    EXPECT_EQ(PixelsRGBA(C.Bitmap()), (TBytes{1, 2, 3, 255, 4, 5, 6, 255}));

    // With a row alignment of 0 the stream form of the raw load must abort, and it still reports
    // exactly one finish.
    C.IO.IOParams().RawPixelsRowAlign = 0;
    TMemoryStream rawStream;
    rawStream.WriteBuffer("\x01\x02\x03\x04\x05\x06", 6);
    rawStream.SetPosition(0);
    C.IO.LoadFromStreamRawPixels(rawStream);
    EXPECT_TRUE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);

    // Each id is saved, read for its parameters only, then loaded, all through the dispatch by id
    // on one memory stream.
    for (const TVLFileFormatId id : {ffWBMP, ffPXM}) {
        SCOPED_TRACE(id);
        FillPicture(C.Bitmap(), 20, 7, vl24RGB);
        // Asks for 8 bits and 3 samples; WBMP still loads back as one bit of grey, as the check at
        // the end expects.
        C.IO.IOParams().BitsPerSample = 8;
        C.IO.IOParams().SamplesPerPixel = 3;
        TMemoryStream stream;
        C.IO.SaveToStreamFormat(stream, id);
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        // The stream is rewound before each read, since the save left it positioned at its end.
        stream.SetPosition(0);
        // A parameters-only read must give the id, width and height and report one finish of its
        // own.
        C.IO.ParamsFromStreamFormat(stream, id);
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.IO.IOParams().FileType, id);
        EXPECT_EQ(C.IO.IOParams().Width, 20);
        EXPECT_EQ(C.IO.IOParams().Height, 7);
        EXPECT_EQ(C.TakeFinishes(), 1);
        C.Bitmap().FreeImage(true);
        stream.SetPosition(0);
        C.IO.LoadFromStreamFormat(stream, id);
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(C.IO.IOParams().FileType, id);
        EXPECT_EQ(C.Bitmap().GetWidth(), 20);
        // WBMP comes back as 1-bit grey, PNM as the 24-bit RGB that was saved.
        EXPECT_EQ(C.Bitmap().GetPixelFormat(), id == ffWBMP ? vl1g : vl24RGB);
    }
}

TEST_F(IOFormats, Jpeg2000RoundTripsByNameAgreeWithOpenJpegTools) {
    // Both the OpenJPEG decoder and Pillow are needed to check the files independently.
    if (!ToolExists("opj_decompress")) SV_SKIP_WITHOUT_REFERENCE("opj_decompress");
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    struct TCase {
        const char* Name;
        TVLPixelFormat Format;
        bool Alpha;
        TVLJ2000ColorSpace Space;
    };
    // ".jp2" names give the JP2 container, ".j2k" and ".j2c" the bare codestream (ffJ2K), as the
    // file type check below expects.
    const TCase cases[] = {{"grey.jp2", vl8g, false, j2GrayScale},
                           {"grey.j2k", vl8g, false, j2GrayScale},
                           {"rgb.jp2", vl24RGB, false, j2RGB},
                           {"rgb.j2c", vl24RGB, false, j2RGB},
                           {"rgba.jp2", vl24RGB, true, j2RGB}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLBitmap original;
        FillPicture(original, 29, 19, c.Format, c.Alpha);
        C.Bitmap().Assign(&original);
        // The colour space is chosen by the case: grey for the grey pictures, RGB for the others,
        // including the one with alpha.
        C.IO.IOParams().J2000ColorSpace = c.Space;
        const std::string file = Dir.File(c.Name);
        C.IO.SaveToFile(Wide(file));
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(C.IO.IOParams().FileType,
                  std::string(c.Name).find(".jp2") != std::string::npos ? ffJP2 : ffJ2K);
        EXPECT_EQ(PixelsRGBA(C.Bitmap()), PixelsRGBA(original)) << "the saver changed the image";

        const std::string decoded = file + ".png";
        std::string out;
        // opj_decompress writes a PNG, which Pillow then reads as the reference pixels.
        ASSERT_TRUE(RunTool("opj_decompress -i '" + file + "' -o '" + decoded + "'", out));
        TBytes reference;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(PillowRGBA(Dir, decoded, reference, w, h));
        // The reference decode must equal the original exactly, alpha included.
        EXPECT_EQ(reference, PixelsRGBA(original)) << "lossless at rate 1";

        C.Bitmap().FreeImage(true);
        C.IO.LoadFromFile(Wide(file));
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(C.IO.IOParams().Width, 29);
        EXPECT_EQ(C.IO.IOParams().FileName, Wide(file));
        // An opacity component comes back as the alpha channel.
        EXPECT_EQ(PixelsRGBA(C.Bitmap()), reference);
        TMemoryStream stream;
        // The picture is saved again to a stream by the id the load reported, and content
        // detection must find that same id.
        C.IO.SaveToStreamFormat(stream, C.IO.IOParams().FileType);
        EXPECT_EQ(C.TakeFinishes(), 1);
        stream.SetPosition(0);
        EXPECT_EQ(DetectStreamFormat(stream), C.IO.IOParams().FileType);
    }
}

TEST_F(IOFormats, ForeignFilesLoadAsImageMagickDecodesThem) {
    // ImageMagick makes the foreign files and also gives the reference pixels.
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    for (const char* name : {"a.jpg", "b.png"}) {
        SCOPED_TRACE(name);
        const std::string file = Dir.File(name);
        std::string ignored;
        // A 31 by 17 gradient is written as JPEG or PNG according to the file's extension.
        ASSERT_TRUE(
            RunTool("convert -size 31x17 gradient:red-blue -quality 90 '" + file + "'", ignored));
        // The file is decoded to raw 8-bit RGBA on standard output, which becomes the reference
        // bytes.
        ASSERT_TRUE(RunTool("convert '" + file + "' -depth 8 rgba:-", ignored));
        TBytes magick(ignored.begin(), ignored.end());
        C.IO.LoadFromFile(Wide(file));
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        // A difference of up to 2 per channel is allowed, which covers rounding differences
        // between the JPEG decoders.
        EXPECT_LE(MaxDifference(PixelsRGBA(C.Bitmap()), magick), 2);
    }
}

// Readers that write rows out of order or in parts (tiles across, interlaced passes, bottom-up
// rows, planes one after another) give a bitmap whose rows lie in a temporary file the pixels
// they give one in memory, which are ImageMagick's.
TEST_F(IOFormats, ReadersWritingRowsOutOfOrderFillAFileLocatedBitmapAsMemory) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    const struct {
        const char* Name;
        const char* Options;
    } cases[] = {
        {"tiles.tif", "-define tiff:tile-geometry=64x64 -compress zip"},
        {"tiles-alpha.tif", "-alpha set -channel A -fx 'j/h' +channel "
                            "-define tiff:tile-geometry=64x64 -compress none"},
        {"interlaced.png", "-interlace PNG"},
        {"interlaced.gif", "-interlace GIF"},
        {"bottom-up.bmp", ""},
        {"planes.psd", ""},
    };
    // DefaultMinFileSize is global, so its value is kept to restore after each load.
    const int64_t savedMinFileSize = DefaultMinFileSize;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File(c.Name);
        std::string out;
        // 150 columns: tiles of 64 lie three across, the last cut.
        ASSERT_TRUE(RunTool("convert -size 70x150 gradient:'#f03010-#1060e0' -rotate 90 "
                            "-fill '#20c040' -draw 'circle 75,35 95,50' " +
                                std::string(c.Options) + " -depth 8 '" + file + "'",
                            out));
        // "[0]" takes the first image of the file, which is the one the component loads.
        ASSERT_TRUE(RunTool("convert '" + file + "[0]' -depth 8 rgba:-", out));
        const TBytes magick(out.begin(), out.end());
        TBytes inMemory;
        // The memory case runs first, so inMemory is already filled when the file-located bitmap
        // is compared with it.
        for (const TVLLocation location : {TVLLocation::vlMemory, TVLLocation::vlFile}) {
            // A limit of 0 sends the bitmap to a temporary file; a limit of 2^40 bytes keeps it in
            // memory.
            DefaultMinFileSize = location == TVLLocation::vlFile ? 0 : int64_t{1} << 40;
            TCountingIO io;
            // GIF decoding needs the LZW decoder to be given through the parameters.
            io.IO.IOParams().GifLZWDecompress = GifLZWDecode;
            io.IO.LoadFromFile(Wide(file));
            // The limit is restored right after the load, before any check, so no later load sees
            // the forced value.
            DefaultMinFileSize = savedMinFileSize;
            EXPECT_FALSE(io.IO.AbortingFlag);
            EXPECT_EQ(io.Bitmap().GetLocation(), location);
            const TBytes pixels = PixelsRGBA(io.Bitmap());
            // Both locations must match ImageMagick's pixels exactly.
            EXPECT_EQ(MaxDifference(pixels, magick), 0);
            if (location == TVLLocation::vlMemory) {
                inMemory = pixels;
            } else {
                EXPECT_TRUE(pixels == inMemory);
            }
        }
    }
}

TEST_F(IOFormats, ASixteenBitGreyWorkingBitmapIsUnchangedByAJpegSave) {
    // The working bitmap is 16-bit grey, a format the JPEG savers cannot write as it stands.
    FillPicture(C.Bitmap(), 20, 10, vl16g);
    TVLBitmap before;
    before.Assign(&C.Bitmap());
    TMemoryStream stream;
    // Both the stream saver and the save by file name must leave the bitmap as it was.
    C.IO.SaveToStreamJPEG(stream);
    EXPECT_FALSE(C.IO.AbortingFlag);
    // More than 100 bytes shows that a picture was actually written.
    EXPECT_GT(stream.GetSize(), 100);
    C.IO.SaveToFile(Wide(Dir.File("grey16.jpg")));
    EXPECT_FALSE(C.IO.AbortingFlag);
    ASSERT_EQ(C.Bitmap().GetPixelFormat(), vl16g);
    // Row 3 is compared sample by sample at full 16-bit precision, so any conversion left behind
    // in the bitmap would show.
    for (int32_t x = 0; x < 20; ++x)
        EXPECT_EQ(C.Bitmap().GetPixel16(x, 3), before.GetPixel16(x, 3));
}

// ---- Safe replacement -----------------------------------------------------------------------

// A writer that puts some bytes out and then fails.
void FailingWriter(TStream& Stream, TVLBitmap&, TIOParamsVals&, TVLProgressRecord& Progress) {
    // Some bytes are written before the abort, so the target would differ if they reached it.
    Stream.WriteBuffer("partial", 7);
    Progress.Abort();
}

void ThrowingWriter(TStream& Stream, TVLBitmap&, TIOParamsVals&, TVLProgressRecord&) {
    Stream.WriteBuffer("partial", 7);
    // The exception leaves the writer after 7 bytes have been written.
    throw EWriteError(u"disk full");
}

// Registers a row that has only a writer, so the save dispatch can reach it by the extension
// given.
void RegisterWriter(TVLFileFormatId Id, const char* Ext, TVLFormatWriter Writer) {
    auto row = std::make_unique<TVLFileFormatInfo>();
    row->FormatId = Id;
    row->DisplayName = u"test";
    row->ExtensionList = Wide(Ext);
    row->Writer = Writer;
    RegisterFileFormat(std::move(row));
}

size_t FilesIn(const fs::path& Folder) {
    // Counts every entry of the folder, files and folders alike, from the first entry to the end
    // iterator.
    return static_cast<size_t>(std::distance(fs::directory_iterator(Folder), {}));
}

TEST_F(IOFormats, AFailedWriteLeavesTheTargetByteIdentical) {
    // Ids 100 and 101 are used only for these two test rows; the rows are registered in upper case
    // and reached through the lower-case names below.
    RegisterWriter(100, "FAILX", FailingWriter);
    RegisterWriter(101, "THROWX", ThrowingWriter);
    FillPicture(C.Bitmap(), 8, 8, vl24RGB);
    const fs::path folder = fs::path(Dir.File("save"));
    fs::create_directories(folder);
    for (const char* name : {"t.failx", "t.throwx"}) {
        SCOPED_TRACE(name);
        const std::string target = (folder / name).string();
        // The target already holds five known bytes, which must survive the failed save unchanged.
        WriteBytes(target, TBytes{1, 2, 3, 4, 5});
        if (std::string(name) == "t.failx") {
            // The aborting writer gives no exception; the throwing writer's EWriteError passes out
            // of SaveToFile.
            C.IO.SaveToFile(Wide(target));
        } else {
            EXPECT_THROW(C.IO.SaveToFile(Wide(target)), EWriteError);
        }
        EXPECT_TRUE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(ReadFileBytes(target), (TBytes{1, 2, 3, 4, 5}));
        // Only the target remains in the folder, so nothing written during the failed save was
        // left beside it.
        EXPECT_EQ(FilesIn(folder), 1u) << "a temporary file was left";
        // The target is removed so that the next case starts again from an empty folder.
        fs::remove(target);
    }
}

TEST_F(IOFormats, AReadOnlyFolderKeepsTheTargetAndGetsNoFile) {
    FillPicture(C.Bitmap(), 8, 8, vl24RGB);
    const fs::path folder = fs::path(Dir.File("ro"));
    fs::create_directories(folder);
    const std::string target = (folder / "t.png").string();
    WriteBytes(target, TBytes{9, 9, 9});
    // 0555 takes write permission from everyone, so no new file can be created in the folder.
    fs::permissions(folder, fs::perms(0555));
    // A user who can still create the probe file (such as root) cannot show the failure, so the
    // folder is restored and the test skipped.
    if (std::ofstream(folder / "probe").is_open()) {
        fs::remove(folder / "probe");
        fs::permissions(folder, fs::perms(0755));
        GTEST_SKIP() << "this user writes into read-only folders";
    }
    // The save must throw EFCreateError, which shows it fails at creating a file rather than by
    // opening the target in place.
    EXPECT_THROW(C.IO.SaveToFile(Wide(target)), EFCreateError);
    // Write permission is given back at once, so the scratch folder can be cleaned up whatever the
    // checks below find.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_TRUE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_EQ(ReadFileBytes(target), (TBytes{9, 9, 9}));
    EXPECT_EQ(FilesIn(folder), 1u);
}

TEST_F(IOFormats, SavingWithoutAnImageCreatesNothing) {
    // With no bitmap attached there is nothing to save: the save aborts, reports one finish, and
    // creates no file.
    C.IO.SetAttachedBitmap(nullptr);
    const std::string target = Dir.File("none.jpg");
    C.IO.SaveToFile(Wide(target));
    EXPECT_TRUE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(IOFormats, SavesWriteThroughLinksAndKeepPermissions) {
    FillPicture(C.Bitmap(), 8, 8, vl24RGB);
    const std::string real = Dir.File("real.png");
    const std::string link = Dir.File("link.png");
    WriteBytes(real, TBytes{1});
    // The real file gets 0640 so the test can tell whether a save keeps its mode.
    fs::permissions(real, fs::perms(0640));
    // The relative link target resolves beside the link, inside the scratch folder.
    fs::create_symlink("real.png", link);
    C.IO.SaveToFile(Wide(link));
    EXPECT_FALSE(C.IO.AbortingFlag);
    // The link must remain a link, not be replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(link));
    // The real file grows from 1 byte to a whole PNG, so the data went through the link.
    EXPECT_GT(fs::file_size(real), 8u);
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
}

TEST_F(IOFormats, BmpStreamsAreDetectedAndKeepTheirAlphaWhenAskedTo) {
    TVLBitmap original;
    FillPicture(original, 19, 11, vl24RGB, true);
    C.Bitmap().Assign(&original);
    // With BmpWriteAlpha set, the BMP saver keeps the alpha channel, which the reload must show.
    C.IO.IOParams().BmpWriteAlpha = true;
    TMemoryStream stream;
    C.IO.SaveToStreamFormat(stream, ffBMP);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    const TBytes bytes = StreamBytes(stream);

    C.Bitmap().FreeImage(true);
    // An id of 0 leaves the format to be found from the content, which must be BMP.
    C.IO.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_EQ(C.IO.IOParams().FileType, ffBMP);
    EXPECT_EQ(PixelsRGBA(C.Bitmap()), PixelsRGBA(original));

    // Without BmpWriteAlpha the fourth bytes are not alpha.
    C.IO.IOParams().BmpWriteAlpha = false;
    stream.SetPosition(0);
    // The bitmap is not freed here; the load replaces it, and with BmpWriteAlpha off it must have
    // no alpha channel.
    C.IO.LoadFromStream(stream);
    EXPECT_FALSE(C.Bitmap().HasAlphaChannel());

    C.Bitmap().FreeImage(true);
    stream.SetPosition(0);
    C.IO.ParamsFromStream(stream);
    // Two finishes: the load above and the parameters-only read.
    EXPECT_EQ(C.TakeFinishes(), 2);
    EXPECT_EQ(C.IO.IOParams().FileType, ffBMP);
    EXPECT_EQ(C.IO.IOParams().Width, 19);
    EXPECT_EQ(C.IO.IOParams().Height, 11);
    // Four samples per pixel because the stream was written with alpha.
    EXPECT_EQ(C.IO.IOParams().SamplesPerPixel, 4);
    EXPECT_TRUE(C.Bitmap().IsEmpty()) << "a parameters-only read leaves the bitmap alone";

    // The BMP magic followed by 14 bytes is too short for a picture, so a load forced to BMP must
    // abort.
    const TBytes broken = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    C.IO.LoadFromBuffer(broken.data(), static_cast<int32_t>(broken.size()), ffBMP);
    EXPECT_TRUE(C.IO.AbortingFlag);
}

TEST_F(IOFormats, GifFilesAndStreamsRoundTripWithTheirParameters) {
    // The GIF codec needs its LZW decoder and encoder given through the parameters.
    C.IO.IOParams().GifLZWDecompress = GifLZWDecode;
    C.IO.IOParams().GifLZWCompress = GifLZWEncode;
    TVLBitmap original;
    FillPicture(original, 23, 13, vl8p);
    // 16 palette entries need 4 bits per sample, matching BitsPerSample below.
    original.PaletteUsed = 16;
    C.Bitmap().Assign(&original);
    C.IO.IOParams().BitsPerSample = 4;
    C.IO.IOParams().NativePixelFormat = true;
    const std::string file = Dir.File("a.gif");
    C.IO.SaveToFile(Wide(file));
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);

    C.Bitmap().FreeImage(true);
    C.IO.LoadFromFile(Wide(file));
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_EQ(C.IO.IOParams().FileType, ffGIF);
    EXPECT_EQ(C.IO.IOParams().FileName, Wide(file));
    // The load must give the palette format back, not a conversion to RGB.
    EXPECT_EQ(C.Bitmap().GetPixelFormat(), vl8p);
    EXPECT_EQ(PixelsRGBA(C.Bitmap()), PixelsRGBA(original));

    TMemoryStream stream;
    C.IO.SaveToStreamFormat(stream, ffGIF);
    // The save's finish is discarded so the count below covers the parameters-only read alone.
    C.TakeFinishes();
    stream.SetPosition(0);
    C.IO.ParamsFromStream(stream);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_EQ(C.IO.IOParams().FileType, ffGIF);
    EXPECT_EQ(C.IO.IOParams().Width, 23);
    EXPECT_EQ(C.IO.IOParams().BitsPerSample, 4);
    // The parameters read reports 4 bits per sample and a single image for the one-frame stream.
    EXPECT_EQ(C.IO.IOParams().ImageCount, 1);

    stream.SetPosition(0);
    C.Bitmap().FreeImage(true);
    C.IO.LoadFromStream(stream);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(PixelsRGBA(C.Bitmap()), PixelsRGBA(original));
}

// ---- Formats without a codec here -----------------------------------------------------------

TEST_F(IOFormats, ExtensionsWithoutAWriterCreateNothingAndReportFailure) {
    FillPicture(C.Bitmap(), 8, 8, vl24RGB);
    struct TCase {
        const char* Name;
        TVLFileFormatId SaverId;
        int32_t Finishes;
    };
    // The vector formats and a layers file without a view have no writer; an unknown extension
    // is refused before any report.
    const TCase cases[] = {{"a.vlv", ffVect, 1},
                           {"a.lyr", ffLayers, 1},
                           {"a.all", ffLayersObjects, 1},
                           {"a.xyz", 0, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // substr(2) strips "a.", leaving the bare extension to look up.
        EXPECT_EQ(SaverFormatOfExtension(Wide(c.Name).substr(2)), c.SaverId);
        // The flag is cleared so each case's abort is its own and not left over from the case
        // before.
        C.IO.AbortingFlag = false;
        C.IO.SaveToFile(Wide(Dir.File(c.Name)));
        EXPECT_TRUE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), c.Finishes);
        EXPECT_FALSE(fs::exists(Dir.File(c.Name)));
    }
}

// ".pix" and ".win" save Targa, ".dcx" a one-page container: ImageMagick reads each as the
// picture saved, and the component loads it back by name.
TEST_F(IOFormats, PcxDcxAndTargaSavesImageMagickReads) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    TVLBitmap original;
    FillPicture(original, 13, 7, vl24RGB);
    struct TCase {
        const char* Name;
        const char* Coder;
        TVLFileFormatId Saver;
    };
    // The coder prefix makes ImageMagick decode each file as that format, whatever its extension,
    // so ".pix" and ".win" are checked as Targa.
    const TCase cases[] = {{"a.pcx", "pcx", ffPCX},
                           {"a.pix", "tga", ffTGA},
                           {"a.win", "tga", ffTGA},
                           {"a.tga", "tga", ffTGA},
                           {"a.dcx", "dcx", ffDCX}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SaverFormatOfExtension(Wide(c.Name).substr(2)), c.Saver);
        C.Bitmap().Assign(&original);
        // Three samples are asked for, so the saved file holds no alpha and matches the original's
        // RGBA.
        C.IO.IOParams().SamplesPerPixel = 3;
        C.IO.SaveToFile(Wide(Dir.File(c.Name)));
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(C.IO.IOParams().FileType, c.Saver);
        std::string rgba;
        ASSERT_TRUE(RunTool(std::string("convert '") + c.Coder + ":" + Dir.File(c.Name) +
                                "' -depth 8 rgba:-",
                            rgba));
        // The saved picture must come back from ImageMagick byte for byte.
        EXPECT_EQ(TBytes(rgba.begin(), rgba.end()), PixelsRGBA(original));
        // ".win" is saved as Targa, but no registry row loads it.
        if (std::string(c.Name) == "a.win") continue;
        C.Bitmap().FreeImage(true);
        C.IO.LoadFromFile(Wide(Dir.File(c.Name)));
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        EXPECT_EQ(PixelsRGBA(C.Bitmap()), PixelsRGBA(original));
    }
}

// The stream forms: a "PCX2" header around the data, pages of a DCX stream, Targa alpha.
TEST_F(IOFormats, PcxDcxAndTargaStreams) {
    TVLBitmap original;
    FillPicture(original, 11, 5, vl24RGB, true);
    C.Bitmap().Assign(&original);
    TMemoryStream two;
    // With stream headers on, two PCX saves follow one another in the same stream, each with its
    // own header.
    C.IO.StreamHeaders = true;
    C.IO.SaveToStreamPCX(two);
    C.IO.SaveToStreamPCX(two);
    EXPECT_FALSE(C.IO.AbortingFlag);
    const TBytes bytes = StreamBytes(two);
    ASSERT_GT(bytes.size(), 12u);
    // The first four bytes are the "PCX2" header; the check above makes sure the stream is longer
    // than 12 bytes.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PCX2");
    two.SetPosition(0);
    // Each load reads one record, so two loads take both pictures in turn.
    for (int32_t i = 0; i < 2; ++i) {
        C.Bitmap().FreeImage(true);
        C.IO.LoadFromStreamPCX(two);
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.IO.IOParams().FileType, ffPCX);
        EXPECT_EQ(C.Bitmap().GetWidth(), 11);
    }
    // After both loads the position is at the end, so each load consumed exactly its own record.
    EXPECT_EQ(two.GetPosition(), two.GetSize());
    // The older header: "PCX" and a zero byte before the data.
    TMemoryStream plain;
    C.IO.StreamHeaders = false;
    C.IO.SaveToStreamPCX(plain);
    TMemoryStream old;
    old.WriteBuffer("PCX\0", 4);
    // The stream saved without a header is copied behind a hand-written "PCX\0" prefix.
    old.WriteBuffer(plain.Memory(), plain.GetSize());
    old.SetPosition(0);
    C.IO.StreamHeaders = true;
    C.IO.LoadFromStreamPCX(old);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.Bitmap().GetWidth(), 11);
    // Without a header the loader refuses the data.
    plain.SetPosition(0);
    // With StreamHeaders still on, data that has no header is refused.
    C.IO.LoadFromStreamPCX(plain);
    EXPECT_TRUE(C.IO.AbortingFlag);
    C.IO.StreamHeaders = false;
    // The finishes of this part are discarded, as none of them are checked.
    C.TakeFinishes();

    // A DCX save replaces what the stream held; parameters and pages read back.
    TMemoryStream dcx;
    // Bytes put in first, so the check below can show that the save wrote over them.
    dcx.WriteBuffer("old content", 11);
    C.Bitmap().Assign(&original);
    C.IO.SaveToStreamFormat(dcx, ffDCX);
    EXPECT_FALSE(C.IO.AbortingFlag);
    dcx.SetPosition(0);
    // Detection from position 0 finds DCX, so the save began at the start rather than after "old
    // content".
    EXPECT_EQ(DetectStreamFormat(dcx), ffDCX);
    C.IO.ParamsFromStreamFormat(dcx, ffDCX);
    EXPECT_EQ(C.IO.IOParams().FileType, ffDCX);
    EXPECT_EQ(C.IO.IOParams().Width, 11);
    dcx.SetPosition(0);
    C.IO.LoadFromStream(dcx);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.IO.IOParams().FileType, ffDCX);

    // Targa keeps the alpha channel.
    TMemoryStream tga;
    C.Bitmap().Assign(&original);
    C.IO.SaveToStreamFormat(tga, ffTGA);
    tga.SetPosition(0);
    C.Bitmap().FreeImage(true);
    C.IO.LoadFromStream(tga);
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.IO.IOParams().FileType, ffTGA);
    // Targa must give back the alpha as well as the colours.
    EXPECT_EQ(PixelsRGBA(C.Bitmap()), PixelsRGBA(original));
    tga.SetPosition(0);
    C.IO.ParamsFromStream(tga);
    EXPECT_EQ(C.IO.IOParams().FileType, ffTGA);
    TMemoryStream pcx;
    // The PCX stream is saved from the bitmap loaded from Targa, which is still 11 by 5.
    C.IO.SaveToStreamFormat(pcx, ffPCX);
    pcx.SetPosition(0);
    C.IO.ParamsFromStream(pcx);
    EXPECT_EQ(C.IO.IOParams().FileType, ffPCX);
    EXPECT_EQ(C.IO.IOParams().Height, 5);
}

// A load no reader takes, like a reader that makes no picture of the bytes (the GIF reader
// here), leaves the bitmap empty.
TEST_F(IOFormats, LoadsWithoutAReaderReportFailureOnce) {
    // The address is one nothing answers at, on the loopback address.
    for (const char* name : {"x.ps", "x.txt", "x.gif", "x.avi", "http://127.0.0.1:1/a.png"}) {
        SCOPED_TRACE(name);
        FillPicture(C.Bitmap(), 4, 4, vl24RGB);
        // The URL is used as it stands; every other name becomes a path in the scratch folder.
        const std::string file = std::string(name).rfind("http", 0) == 0 ? name : Dir.File(name);
        // Only paths in the folder, which begin with '/', get a file, holding three bytes no
        // reader makes a picture of.
        if (file[0] == '/') WriteBytes(file, TBytes{1, 2, 3});
        // Cleared so each name's abort shows on its own.
        C.IO.AbortingFlag = false;
        C.IO.LoadFromFile(Wide(file));
        EXPECT_TRUE(C.IO.AbortingFlag);
        EXPECT_EQ(C.TakeFinishes(), 1);
        // The 4 by 4 picture drawn before the load must be gone even though nothing was read.
        EXPECT_TRUE(C.Bitmap().IsEmpty());
    }
    // An id with no registry row is refused without any finish report.
    C.IO.LoadFromFileFormat(Wide(Dir.File("x.gif")), ffAVI);
    EXPECT_EQ(C.TakeFinishes(), 0) << "an id without a row reports no finished work";
}

TEST_F(IOFormats, TheLoaderOfTheExtensionFailsOnOtherContentAndAutoFindsIt) {
    TVLBitmap original;
    FillPicture(original, 16, 16, vl24RGB);
    C.Bitmap().Assign(&original);
    C.IO.SaveToFile(Wide(Dir.File("real.jpg")));
    C.TakeFinishes();
    // The JPEG is copied under a PNG name, so the extension and the content disagree.
    fs::copy_file(Dir.File("real.jpg"), Dir.File("named.png"));
    // A load by name uses the loader of the extension, PNG, which fails on the JPEG content.
    C.IO.LoadFromFile(Wide(Dir.File("named.png")));
    EXPECT_TRUE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    // The automatic load finds the format from the content and reads the JPEG.
    C.IO.LoadFromFileAuto(Wide(Dir.File("named.png")));
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.TakeFinishes(), 1);
    EXPECT_EQ(C.IO.IOParams().FileType, ffJPEG);
    EXPECT_EQ(C.Bitmap().GetWidth(), 16);
}

// ---- JPEG metadata --------------------------------------------------------------------------

// A Photoshop APP13 payload with one resolution resource (empty name) at 72 dpi.
TBytes PhotoshopResolutionBlock(uint16_t NameLength = 0, uint32_t ResourceSize = 16) {
    // The "Photoshop 3.0" signature with its terminating zero comes first, then one "8BIM"
    // resource with its two id bytes.
    TBytes b = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    const TBytes resource = {'8', 'B', 'I', 'M', 0x03, 0xED};
    b.insert(b.end(), resource.begin(), resource.end());
    // The name length is two bytes, most significant first; with a length of 0 no name bytes
    // follow.
    b.push_back(uint8_t(NameLength >> 8));
    b.push_back(uint8_t(NameLength));
    // The size is four bytes, most significant first: 16 gives 0, 0, 0, 16.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(ResourceSize >> s));
    // The resource's 16 data bytes, written as they stand.
    const TBytes res72 = {0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};
    b.insert(b.end(), res72.begin(), res72.end());
    return b;
}

TEST_F(IOFormats, TheResolutionPatchSkipsResourcesThatDoNotFit) {
    struct TCase {
        const char* Name;
        uint16_t NameLength;
        uint32_t Size;
        bool Patched;
    };
    // A name too long for the block and a declared size of 8 are both skipped; the test expects a
    // size larger than the marker still to be patched.
    const TCase cases[] = {{"plain", 0, 16, true},
                           {"name past the marker", 0xFFFF, 16, false},
                           {"size past the marker", 0, 0xFFFFFFFF, true},
                           {"short resource", 0, 8, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A standalone parameter set, used here without a component.
        TIOParamsVals params(nullptr);
        TBytes block = PhotoshopResolutionBlock(c.NameLength, c.Size);
        // Ten bytes are cut from the end, so a name of 65535 bytes cannot lie within the block.
        if (c.NameLength != 0) block.resize(block.size() - 10); // the name cannot fit
        params.JpegMarkers.AddMarker(0xED, block.data(), uint16_t(block.size()));
        params.DpiX = 300;
        params.DpiY = 150;
        // The return value tells whether the new DPI values were written into the marker.
        EXPECT_EQ(PatchJpegResolution(params), c.Patched);
        // The marker's length stays the same in every case, so a patch never grows or shrinks it.
        EXPECT_EQ(params.JpegMarkers.GetMarkerLength(0), int32_t(block.size()));
    }
}

TEST_F(IOFormats, JpegSavesCarryIptcXmpAndTheNewResolution) {
    if (!ToolExists("exiftool")) SV_SKIP_WITHOUT_REFERENCE("exiftool");
    // A file with a Photoshop resolution resource of 72 dpi, as another program writes it.
    FillPicture(C.Bitmap(), 24, 16, vl24RGB);
    const std::string resolution = Dir.File("resolution.jpg");
    // A plain JPEG is saved first, and the resolution block is inserted into it afterwards.
    C.IO.SaveToFile(Wide(resolution));
    std::string out;
    // The APP13 marker goes right after the start of image.
    const std::string blockFile = Dir.File("block.bin");
    WriteBytes(blockFile, PhotoshopResolutionBlock());
    // The script puts the APP13 marker right after the first two bytes; its length field counts
    // itself, hence len(block) + 2.
    ASSERT_TRUE(Dir.Python("import sys, struct\n"
                           "jpg = open(sys.argv[1], 'rb').read()\n"
                           "block = open(sys.argv[2], 'rb').read()\n"
                           "app13 = b'\\xff\\xed' + struct.pack('>H', len(block) + 2) + block\n"
                           "open(sys.argv[1], 'wb').write(jpg[:2] + app13 + jpg[2:])\n",
                           "'" + resolution + "' '" + blockFile + "'", out));
    ASSERT_TRUE(RunTool("exiftool -s -s -s -Photoshop:XResolution '" + resolution + "'", out));
    // exiftool must see 72 dpi before the component touches the file.
    ASSERT_EQ(out, "72\n");
    C.IO.LoadFromFile(Wide(resolution));
    ASSERT_FALSE(C.IO.AbortingFlag);
    TIOParamsVals& params = C.IO.IOParams();
    // The load must keep the APP13 marker among the parameters' markers, so the next save can
    // carry it.
    ASSERT_GE(params.JpegMarkers.IndexOf(0xED), 0);
    params.SetDpiX(300);
    params.SetDpiY(200);
    // Saving over the same file must write the new 300 by 200 dpi into the Photoshop resource.
    C.IO.SaveToFile(Wide(resolution));
    ASSERT_FALSE(C.IO.AbortingFlag);
    ASSERT_TRUE(RunTool("exiftool -s -s -s -Photoshop:XResolution -Photoshop:YResolution '" +
                            resolution + "'",
                        out));
    EXPECT_EQ(out, "300\n200\n");

    // A changed IPTC list and an XMP packet are written as their markers.
    const std::string caption = "A caption from the viewer";
    // Record 2, dataset 120 is the item exiftool reports as Caption-Abstract, which is checked
    // below.
    params.IPTCInfo.AddItem(2, 120, int32_t(caption.size()), caption.data());
    params.XmpInfo = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                     "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                     "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                     "<dc:format>image/jpeg</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string meta = Dir.File("meta.jpg");
    C.IO.SaveToFile(Wide(meta));
    ASSERT_FALSE(C.IO.AbortingFlag);
    ASSERT_TRUE(
        RunTool("exiftool -s -s -s -IPTC:Caption-Abstract -XMP-dc:Format '" + meta + "'", out));
    EXPECT_EQ(out, caption + "\nimage/jpeg\n");
    // Saving again replaces the XMP marker instead of adding a second one.
    C.IO.SaveToFile(Wide(meta));
    // The count is taken from the parameters' marker list after the second save.
    int32_t xmpMarkers = 0;
    for (int32_t i = 0; i < params.JpegMarkers.GetCount(); ++i)
        if (params.JpegMarkers.GetMarkerType(i) == 0xE1) ++xmpMarkers;
    EXPECT_EQ(xmpMarkers, 1);
}

TEST_F(IOFormats, StreamHeadersLetJpegsFollowOneAnother) {
    // Stream headers let the second JPEG follow the first in the same stream and be read after it.
    C.IO.StreamHeaders = true;
    TMemoryStream stream;
    for (int32_t w : {10, 20}) {
        FillPicture(C.Bitmap(), w, 5, vl24RGB);
        C.IO.SaveToStreamJPEG(stream);
        ASSERT_FALSE(C.IO.AbortingFlag);
    }
    const int64_t end = stream.GetSize();
    C.IO.StreamHeaders = false; // the loader finds the header by its content
    stream.SetPosition(0);
    EXPECT_EQ(DetectStreamFormat(stream), ffJPEG);
    // The finishes of the saves are discarded so the final count covers only the two loads.
    C.TakeFinishes();
    for (int32_t w : {10, 20}) {
        // Each load continues from where the previous one stopped, so the widths come back as 10
        // and then 20.
        C.IO.LoadFromStream(stream);
        EXPECT_FALSE(C.IO.AbortingFlag);
        EXPECT_EQ(C.Bitmap().GetWidth(), w);
        EXPECT_EQ(C.IO.IOParams().FileType, ffJPEG);
        // A load from a stream leaves no file name in the parameters.
        EXPECT_TRUE(C.IO.IOParams().FileName.empty());
    }
    // The two loads together consume the whole stream.
    EXPECT_EQ(stream.GetPosition(), end);
    EXPECT_EQ(C.TakeFinishes(), 2);
}

// A save by a TIFF extension ("xif" belongs to the TIFF saver too) writes a file libtiff reads;
// the stream form puts a "TIFF" stream header before a file whose offsets count from its own
// start.
TEST_F(IOFormats, TiffSavesByNameAndToStreams) {
    // libtiff's tiffinfo checks the saved files independently of the component.
    if (!ToolExists("tiffinfo")) SV_SKIP_WITHOUT_REFERENCE("libtiff's tiffinfo");
    FillPicture(C.Bitmap(), 9, 7, vl24RGB);
    C.IO.SaveToFile(Wide(Dir.File("a.xif")));
    EXPECT_FALSE(C.IO.AbortingFlag);
    EXPECT_EQ(C.IO.IOParams().FileType, ffTIFF);
    std::string info;
    ASSERT_TRUE(RunTool("tiffinfo '" + Dir.File("a.xif") + "'", info));
    // tiffinfo must report the 9 by 7 size.
    EXPECT_NE(info.find("Image Width: 9 Image Length: 7"), std::string::npos) << info;

    C.IO.StreamHeaders = true;
    TMemoryStream stream;
    // Three bytes come before the save, so the stream header starts at offset 3 rather than at 0.
    stream.WriteBuffer("pad", 3);
    C.IO.SaveToStreamFormat(stream, ffTIFF);
    ASSERT_FALSE(C.IO.AbortingFlag);
    const auto* bytes = static_cast<const char*>(stream.Memory());
    EXPECT_EQ(std::string(bytes + 3, 4), "TIFF");
    // The TIFF data follows a 12-byte stream header; written alone to a file, it can only be read
    // if its offsets count from its own start.
    const std::string tiff(bytes + 3 + 12, bytes + stream.GetSize());
    WriteFileBytes(Dir.File("s.tif"), tiff);
    ASSERT_TRUE(RunTool("tiffinfo '" + Dir.File("s.tif") + "'", info));
    EXPECT_NE(info.find("Image Width: 9 Image Length: 7"), std::string::npos) << info;
}

} // namespace

// A picture of one or two colours saved with one bit per sample: black and white stay a bilevel
// file, any other pair (or a single colour) becomes a two-entry palette, so that no colour turns
// black or white.
TEST_F(IOFormats, TwoColourPicturesKeepTheirColoursWhenSavedWithOneBit) {
    // Pillow checks both the pixels and the mode it sees for each file.
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    struct Case {
        const char* name;
        TVLRGB first, second;
        const char* pillowMode;
    };
    // The expected Pillow mode is "P 2" (a palette of two entries) for colour pairs, and "1 0"
    // (bilevel with no palette) only for black and white in either order.
    const Case cases[] = {
        {"red and blue", {0, 0, 255}, {255, 0, 0}, "P 2"},
        {"two greys", {60, 60, 60}, {200, 200, 200}, "P 2"},
        {"white and a dark green", {255, 255, 255}, {0, 90, 0}, "P 2"},
        {"black and white", {0, 0, 0}, {255, 255, 255}, "1 0"},
        {"white and black", {255, 255, 255}, {0, 0, 0}, "1 0"},
        {"one colour", {0, 0, 255}, {0, 0, 255}, "P 2"},
    };
    struct Saver {
        const char* extension;
        TVLTIFFCompression compression;
    };
    // TIFF is tried with no compression, LZW and PackBits; PNG and BMP without compression.
    const Saver savers[] = {{".png", tcNone},
                            {".tif", tcNone},
                            {".tif", tcLZW},
                            {".tif", tcPackBits},
                            {".bmp", tcNone}};
    // Every file is saved and read back by our readers first, then Pillow reads them all.
    struct TSaved {
        std::string What, File, Mode;
        TBytes Expected;
    };
    std::vector<TSaved> saved;
    for (const Case& c : cases)
        for (const Saver& saver : savers)
            for (const TVLPixelFormat format : {vl24RGB, vl8p}) {
                const std::string what = std::string(c.name) + " " + saver.extension +
                                         " compression " + std::to_string(saver.compression) +
                                         (format == vl8p ? " from a palette" : "");
                SCOPED_TRACE(what);
                // 13 by 5 pixels is not a whole number of bytes per row at one bit per pixel.
                ASSERT_TRUE(C.Bitmap().Allocate(13, 5, format));
                if (format == vl8p) {
                    // Only entries 0 and 1 are set; the scanline bytes below use only those two
                    // indices.
                    C.Bitmap().SetPaletteColor(0, c.first);
                    C.Bitmap().SetPaletteColor(1, c.second);
                }
                for (int32_t y = 0; y < 5; ++y)
                    for (int32_t x = 0; x < 13; ++x) {
                        // The second colour lies where (x * 3 + y) % 4 is 0: x = 0, 4, 8, 12 in
                        // row 0 and x = 1, 5, 9 in row 1.
                        const bool second = (x * 3 + y) % 4 == 0;
                        if (format == vl8p)
                            C.Bitmap().GetScanline(y)[x] = second ? 1 : 0;
                        else
                            C.Bitmap().SetPixelRGB(x, y, second ? c.second : c.first);
                    }
                // The expected pixels come from the bitmap itself, so both formats are compared
                // against what they show.
                const TBytes expected = PixelsRGBA(C.Bitmap());
                TIOParamsVals& params = C.IO.IOParams();
                params.BitsPerSample = 1;
                params.SamplesPerPixel = 1;
                params.TiffCompression = saver.compression;
                // Black-is-zero photometry is asked for, yet the checks expect every colour to be
                // kept.
                params.TiffPhotometric = tpBlackIsZero;
                // A name built from the running count, so no file is overwritten.
                const std::string file =
                    Dir.File("two" + std::to_string(saved.size()) + saver.extension);
                C.IO.SaveToFile(Wide(file));
                ASSERT_FALSE(C.IO.AbortingFlag);
                saved.push_back({what, file, c.pillowMode, expected});
                // A separate component reads the file back, so C's bitmap and parameters stay as
                // they were for the next save.
                TCountingIO back;
                back.IO.LoadFromFile(Wide(file));
                ASSERT_FALSE(back.IO.AbortingFlag);
                EXPECT_EQ(PixelsRGBA(back.Bitmap()), expected);
            }
    std::vector<std::string> files;
    for (const TSaved& s : saved)
        files.push_back(s.File);
    // A single Python run reads all the files, in the order they were saved.
    const std::vector<TPillowRead> reads = PillowReadsOfEach(Dir, files);
    for (size_t i = 0; i < saved.size(); ++i) {
        SCOPED_TRACE(saved[i].What);
        ASSERT_FALSE(reads[i].Pixels.empty()) << "Pillow cannot read " << saved[i].File;
        EXPECT_EQ(reads[i].Pixels, saved[i].Expected);
        // The mode shows whether the saver wrote a bilevel file or a two-entry palette.
        EXPECT_EQ(reads[i].Mode, saved[i].Mode);
    }
}
