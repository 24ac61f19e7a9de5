// EXIF blocks against exiftool and ImageMagick: fields and thumbnails of tagged JPEGs, blocks the
// library writes, pictures turned upright by their orientation, TIFF headers inside other data,
// and damaged blocks.
#include "imaging/io/VLExif.h"

#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLMask.h"
#include "imaging/formats/tiff/VLTIFFReader.h"
#include "imaging/formats/tiff/VLTIFFWriter.h"
#include "imaging/io/VLJpeg.h"
#include "imaging/io/VistrelIOFormats.h"
#include "tests/imaging/io/JpegTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

using enum TVLPixelFormat;

class Exif : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolExists("exiftool") || !ToolExists("convert") || !ToolExists("cjpeg"))
            SV_SKIP_WITHOUT_REFERENCE("exiftool, ImageMagick and cjpeg");
    }

    std::string File(const std::string& Name) const { return (Folder.Path() / Name).string(); }

    // Source copied to o1 to o8 with Extension, each tagged with its orientation in EXIF and in
    // XMP (and with exiftool's Extra settings), and shown upright by ImageMagick's -auto-orient
    // in upright1.ppm to upright8.ppm: each tool runs once for the eight files. The tagged files.
    std::vector<std::string> OrientedCopies(const std::string& Source, const std::string& Extension,
                                            const std::string& Extra = "") {
        std::vector<std::string> files;
        std::string tagging = "exiftool", upright = "convert -respect-parentheses";
        for (int32_t orientation = 1; orientation <= 8; ++orientation) {
            const std::string tag = std::to_string(orientation);
            files.push_back(File("o" + tag + Extension));
            std::filesystem::copy_file(Source, files.back());
            tagging += std::string(orientation > 1 ? " -execute" : "") + " -Orientation#=" + tag +
                       " -XMP-tiff:Orientation#=" + tag + Extra + " '" + files.back() + "'";
            upright += " \\( '" + files.back() + "' -auto-orient -write '" +
                       File("upright" + tag + ".ppm") + "' \\)";
        }
        RunCommand(tagging + " -common_args -q -overwrite_original");
        RunCommand(upright + " null:");
        return files;
    }

    // exiftool's -n values of Tags, one line each.
    std::vector<std::string> ExiftoolValues(const std::string& Path, const std::string& Tags) {
        std::string out;
        RunTool("exiftool -n -s3 -f " + Tags + " '" + Path + "'", out);
        std::vector<std::string> values;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            values.push_back(line);
        return values;
    }

    // exiftool's -n values of Tags for each of Files, a row a file in the order of Files ("-" for
    // a tag the file lacks). One run of the tool for them all: its start costs more than a read.
    std::vector<std::vector<std::string>>
    ExiftoolValuesOfEach(const std::vector<std::string>& Files, const std::string& Tags) {
        std::string command = "exiftool -n -T " + Tags;
        for (const std::string& file : Files)
            command += " '" + file + "'";
        std::string out;
        RunTool(command, out);
        std::vector<std::vector<std::string>> rows;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> row;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');)
                row.push_back(field);
            rows.push_back(row);
        }
        rows.resize(Files.size());
        return rows;
    }

    // Reads a JPEG file as the I/O component does, with the orientation option.
    void ReadJpeg(const std::string& Path, TVLBitmap& Bitmap, TIOParamsVals& Params,
                  bool ParamsOnly = false) {
        TMemoryStream stream;
        LoadStream(stream, ReadFileBytes(Path));
        bool aborting = false;
        TVLProgressRecord progress;
        progress.AbortFlag = &aborting;
        ReadJPEGStream(stream, nullptr, Bitmap, Params, progress, ParamsOnly, false, true, false,
                       true, true, -1, false);
        ASSERT_FALSE(aborting);
    }

    // Saves as the JPEG savers do: the metadata markers rebuilt, then the picture.
    void SaveJpeg(const std::string& Path, TVLBitmap& Bitmap, TIOParamsVals& Params) {
        RebuildJpegMetadata(Params, Bitmap);
        TMemoryStream stream;
        bool aborting = false;
        TVLProgressRecord progress;
        progress.AbortFlag = &aborting;
        WriteJPEGStream(stream, Bitmap, Params, progress);
        ASSERT_FALSE(aborting);
        const auto* p = static_cast<const uint8_t*>(stream.Memory());
        WriteBytes(Path, std::vector<uint8_t>(p, p + stream.GetSize()));
    }

    ScratchFolder Folder;
};

// An asymmetric picture: every orientation gives a different one.
void WriteAsymmetricPhoto(const std::string& Path) {
    WriteSyntheticPhoto(Path, 40, 24);
}

TEST_F(Exif, TaggedJpegReadsAsExiftoolReports) {
    WriteAsymmetricPhoto(File("p.ppm"));
    RunCommand("cjpeg -quality 95 -outfile '" + File("p.jpg") + "' '" + File("p.ppm") + "'");
    RunCommand("convert -size 20x12 gradient:red-blue '" + File("t.jpg") + "'");
    std::string ignored;
    ASSERT_TRUE(
        RunTool("exiftool -q -overwrite_original -Make=Camera -Model='Model 7' -ExposureTime=0.004 "
                "-FNumber=2.8 -ISO=200 -ExposureCompensation=-0.7 -Orientation#=6 "
                "-XResolution=240 -YResolution=180 -ResolutionUnit=inches -GPSLatitude=48.5 "
                "-GPSLatitudeRef=N -GPSLongitude=2.25 -GPSLongitudeRef=W -GPSAltitude=35 "
                "'-ThumbnailImage<=" +
                    File("t.jpg") + "' '" + File("p.jpg") + "'",
                ignored));
    const auto v = ExiftoolValues(File("p.jpg"),
                                  "-Make -Model -ExposureTime -FNumber -ISO -ExposureCompensation "
                                  "-Orientation -XResolution -GPSLatitude -GPSLongitude "
                                  "-GPSAltitude");
    ASSERT_EQ(v.size(), 11u);
    TVLBitmap bitmap;
    TIOParamsVals params;
    ReadJpeg(File("p.jpg"), bitmap, params);
    EXPECT_TRUE(params.HasExif);
    EXPECT_EQ(params.ExifMake, v[0]);
    EXPECT_EQ(params.ExifModel, v[1]);
    EXPECT_DOUBLE_EQ(params.ExifExposureTime, std::stod(v[2]));
    EXPECT_DOUBLE_EQ(params.ExifFNumber, std::stod(v[3]));
    EXPECT_EQ(params.ExifISOSpeedRatings[0], std::stoi(v[4]));
    EXPECT_NEAR(params.ExifExposureBiasValue, std::stod(v[5]), 1e-6);
    EXPECT_EQ(params.ExifOrientation, std::stoi(v[6]));
    EXPECT_EQ(params.DpiX, 240) << "the JFIF density 1:1 gives way to the EXIF resolution";
    EXPECT_EQ(params.DpiY, 180);
    const double latitude = params.ExifGPSLatitude[0] + params.ExifGPSLatitude[1] / 60 +
                            params.ExifGPSLatitude[2] / 3600;
    const double longitude = params.ExifGPSLongitude[0] + params.ExifGPSLongitude[1] / 60 +
                             params.ExifGPSLongitude[2] / 3600;
    EXPECT_NEAR(latitude, std::stod(v[8]), 1e-6);
    EXPECT_NEAR(-longitude, std::stod(v[9]), 1e-6); // exiftool -n signs by the reference
    EXPECT_EQ(params.ExifGPSLongitudeRef, "W");
    EXPECT_NEAR(params.ExifGPSAltitude, std::stod(v[10]), 1e-6);
    // The thumbnail arrives upright: orientation 6 turns the 20 x 12 picture.
    ASSERT_TRUE(params.ExifThumbnail);
    EXPECT_EQ(params.ExifThumbnail->GetWidth(), 12);
    EXPECT_EQ(params.ExifThumbnail->GetHeight(), 20);
}

// The mean difference of two pictures of one size and kind, over every sample; 255 when they
// differ in size or kind.
double MeanDifference(const TPnm& A, const TPnm& B) {
    if (A.Width != B.Width || A.Height != B.Height || A.Channels != B.Channels || A.Width == 0)
        return 255;
    double sum = 0;
    for (size_t i = 0; i < A.Pixels.size(); ++i)
        sum += std::abs(int32_t{A.Pixels[i]} - int32_t{B.Pixels[i]});
    return sum / static_cast<double>(A.Pixels.size());
}

// The quoted names of Files, each after a space, for a tool's command line.
std::string QuotedNames(const std::vector<std::string>& Files) {
    std::string names;
    for (const std::string& file : Files)
        names += " '" + file + "'";
    return names;
}

// Orientations 1 to 8 open as ImageMagick's -auto-orient shows them; the record then says 1. The
// file carries a thumbnail and an XMP orientation too, and the picture is turned (a quarter or a
// half) before it is saved: the saved file says 1 in EXIF and in XMP, so no reader turns it
// again, and its thumbnail shows the saved picture. A parameters-only read turns nothing. The
// eight files go through each tool in one run.
TEST_F(Exif, OrientationsOpenUprightAndAreSavedAsUpright) {
    WriteAsymmetricPhoto(File("p.ppm"));
    RunCommand("convert '" + File("p.ppm") + "' -resize '20x12!' '" + File("t.jpg") + "'");
    RunCommand("cjpeg -quality 90 -outfile '" + File("p.jpg") + "' '" + File("p.ppm") + "'");
    const std::vector<std::string> jpgs =
        OrientedCopies(File("p.jpg"), ".jpg", " '-ThumbnailImage<=" + File("t.jpg") + "'");
    std::vector<std::string> resaved;
    for (int32_t orientation = 1; orientation <= 8; ++orientation)
        resaved.push_back(File("resaved" + std::to_string(orientation) + ".jpg"));
    const auto xmpOrientations = ExiftoolValuesOfEach(jpgs, "-XMP-tiff:Orientation");
    std::vector<bool> wide;
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string tag = std::to_string(orientation);
        const std::string& jpg = jpgs[orientation - 1];
        ASSERT_EQ(xmpOrientations[orientation - 1], std::vector<std::string>{tag});
        const TPnm uprightPicture = ReadPnm(File("upright" + tag + ".ppm"));
        ASSERT_GT(uprightPicture.Width, 0);

        TVLBitmap bitmap;
        TIOParamsVals params;
        params.JpegAdjustOrientation = true;
        ReadJpeg(jpg, bitmap, params);
        EXPECT_EQ(CountDifferences(bitmap, uprightPicture), 0);
        EXPECT_EQ(params.ExifOrientation, 1);
        EXPECT_EQ(params.TiffOrientation, 1);

        ApplyExifOrientation(bitmap, orientation % 2 == 0 ? 6 : 3);
        SaveJpeg(resaved[orientation - 1], bitmap, params);
        wide.push_back(bitmap.GetWidth() > bitmap.GetHeight());

        TVLBitmap unread;
        TIOParamsVals paramsOnly;
        paramsOnly.JpegAdjustOrientation = true;
        ReadJpeg(jpg, unread, paramsOnly, true);
        EXPECT_EQ(paramsOnly.ExifOrientation, orientation);
        EXPECT_TRUE(unread.IsEmpty());
    }

    // The saved files: their orientations, their thumbnails, and the pictures reduced to the
    // thumbnails' sizes.
    const auto savedOrientations =
        ExiftoolValuesOfEach(resaved, "-EXIF:Orientation -XMP-tiff:Orientation");
    std::string ignored;
    RunTool("exiftool -b -ThumbnailImage -w '%d%f.thumb.jpg'" + QuotedNames(resaved), ignored);
    std::string thumbnails = "convert -respect-parentheses";
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        const std::string tag = std::to_string(orientation);
        thumbnails += " \\( '" + File("resaved" + tag + ".thumb.jpg") + "' -write '" +
                      File("thumbnail" + tag + ".ppm") + "' \\)";
    }
    RunCommand(thumbnails + " null:");
    std::vector<TPnm> shown;
    std::string reduced = "convert -respect-parentheses";
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string tag = std::to_string(orientation);
        EXPECT_EQ(savedOrientations[orientation - 1], (std::vector<std::string>{"1", "1"}));
        shown.push_back(ReadPnm(File("thumbnail" + tag + ".ppm")));
        ASSERT_GT(shown.back().Width, 0);
        EXPECT_EQ(shown.back().Width > shown.back().Height, wide[orientation - 1]);
        reduced += " \\( '" + resaved[orientation - 1] + "' -resize '" +
                   std::to_string(shown.back().Width) + "x" + std::to_string(shown.back().Height) +
                   "!' -write '" + File("reduced" + tag + ".ppm") + "' \\)";
    }
    RunCommand(reduced + " null:");
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        EXPECT_LT(MeanDifference(shown[orientation - 1],
                                 ReadPnm(File("reduced" + std::to_string(orientation) + ".ppm"))),
                  12);
    }
}

// The same for TIFF files with an XMP orientation beside tag 274 (both set by exiftool), and no
// EXIF directory. Opened with TiffAdjustOrientation they look as ImageMagick's -auto-orient
// shows them, the record says 1 and a re-saved file says 1 in the tag (or leaves it out) and in
// XMP. Opened as stored, as the viewer opens TIFF files, a re-saved file keeps the turn in both
// and shows as the source does. The files go through each tool in one run.
TEST_F(Exif, TiffOrientationsOpenUprightAndAreSavedAsUpright) {
    WriteAsymmetricPhoto(File("p.ppm"));
    RunCommand("convert '" + File("p.ppm") + "' -compress none '" + File("p.tif") + "'");
    const std::vector<std::string> tifs = OrientedCopies(File("p.tif"), ".tif");
    const auto tagged = ExiftoolValuesOfEach(tifs, "-IFD0:Orientation -XMP-tiff:Orientation");
    std::vector<TPnm> uprightPictures;
    std::vector<std::string> resaved;
    std::string shown = "convert -respect-parentheses";
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string tag = std::to_string(orientation);
        ASSERT_EQ(tagged[orientation - 1], (std::vector<std::string>{tag, tag}));
        uprightPictures.push_back(ReadPnm(File("upright" + tag + ".ppm")));
        ASSERT_GT(uprightPictures.back().Width, 0);

        for (const bool adjust : {true, false}) {
            SCOPED_TRACE(adjust ? "turned upright" : "as stored");
            TMemoryStream stream;
            LoadStream(stream, ReadFileBytes(tifs[orientation - 1]));
            TVLBitmap bitmap;
            TIOParamsVals params;
            params.TiffAdjustOrientation = adjust;
            bool aborting = false;
            TVLProgressRecord progress;
            progress.AbortFlag = &aborting;
            std::unique_ptr<TVLMask> mask;
            int32_t pages = 0;
            ReadTIFFStream(bitmap, stream, pages, params, progress, false, mask, true, false,
                           false);
            ASSERT_FALSE(aborting);
            EXPECT_FALSE(params.HasExif);
            EXPECT_EQ(params.TiffOrientation, adjust ? 1 : orientation);
            EXPECT_EQ(params.ExifOrientation, adjust ? 1 : orientation);
            if (adjust) {
                EXPECT_EQ(CountDifferences(bitmap, uprightPictures.back()), 0);
            }

            TMemoryStream saved;
            WriteTIFFStream(saved, false, &bitmap, params, progress);
            ASSERT_FALSE(aborting);
            const auto* p = static_cast<const uint8_t*>(saved.Memory());
            const std::string name = "resaved" + tag + (adjust ? "a" : "s");
            resaved.push_back(File(name + ".tif"));
            WriteBytes(resaved.back(), std::vector<uint8_t>(p, p + saved.GetSize()));
            shown += " \\( '" + resaved.back() + "' -auto-orient -write '" + File(name + ".ppm") +
                     "' \\)";
        }
    }
    RunCommand(shown + " null:");
    const auto written = ExiftoolValuesOfEach(resaved, "-IFD0:Orientation -XMP-tiff:Orientation");
    for (size_t i = 0; i < resaved.size(); ++i) {
        const int32_t orientation = static_cast<int32_t>(i / 2) + 1;
        const bool adjust = i % 2 == 0;
        SCOPED_TRACE(resaved[i]);
        const std::string expected = adjust ? "1" : std::to_string(orientation);
        ASSERT_EQ(written[i].size(), 2u);
        EXPECT_TRUE(written[i] == (std::vector<std::string>{expected, expected}) ||
                    (expected == "1" && written[i] == std::vector<std::string>{"-", "1"}))
            << written[i][0] << " " << written[i][1];
        const std::string picture = resaved[i].substr(0, resaved[i].size() - 4) + ".ppm";
        EXPECT_EQ(MeanDifference(ReadPnm(picture), uprightPictures[orientation - 1]), 0);
    }
}

// A picture saved with a rebuilt EXIF block passes exiftool's validation; its thumbnail, made
// from the picture saved at the size of the one read, is stored turned back to the declared
// orientation and reads upright again.
TEST_F(Exif, WrittenBlockValidatesAndKeepsItsThumbnail) {
    // The picture as stored: orientation 6 turns it upright into what the thumbnail shows.
    TVLBitmap picture(36, 60, vl24RGB);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 36; ++x)
            picture.SetPixelRGB(x, y, TVLRGB{0, uint8_t(y * 4), uint8_t(x * 20 / 3)});
    ApplyExifOrientation(picture, 8);
    TIOParamsVals params;
    params.HasExif = true;
    params.ExifMake = "Maker";
    params.ExifModel = "Model";
    params.ExifDateTime = "2024:05:06 07:08:09";
    params.ExifExposureTime = 0.01;
    params.ExifFNumber = 4;
    params.ExifExposureBiasValue = -0.7;
    params.SetExifOrientation(6);
    // What EXIF requires of a JPEG file beside the fields above.
    params.ExifFlashPixVersion = "0100";
    params.ExifColorSpace = 1;
    params.ExifPixelXDimension = 60;
    params.ExifPixelYDimension = 36;
    params.ExifYCbCrPositioning = 1;
    params.SetDpiX(300);
    params.SetDpiY(300);
    params.ExifGPSVersionID = "2.2.0.0";
    params.ExifGPSLatitudeRef = "N";
    params.ExifGPSLatitude = {48, 30, 0};
    params.ExifThumbnail = std::make_unique<TVLBitmap>(12, 20, vl24RGB);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 12; ++x)
            params.ExifThumbnail->SetPixelRGB(x, y, TVLRGB{0, uint8_t(y * 12), uint8_t(x * 20)});
    SaveJpeg(File("w.jpg"), picture, params);

    // ComponentsConfiguration has no field in the record, so the block cannot carry it.
    std::string report;
    RunTool("exiftool -validate -warning -a '" + File("w.jpg") + "'", report);
    EXPECT_NE(report.find("Validate                        : 1 Warning\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("Missing required JPEG ExifIFD tag 0x9101 ComponentsConfiguration"),
              std::string::npos)
        << report;
    EXPECT_EQ(ExiftoolValues(File("w.jpg"), "-Make -Orientation -ExposureCompensation"),
              (std::vector<std::string>{"Maker", "6", "-0.7"}));
    std::string thumbnail;
    RunTool("exiftool -b -ThumbnailImage '" + File("w.jpg") + "'", thumbnail);
    WriteFileBytes(File("t.jpg"), thumbnail);
    std::string size;
    RunTool("identify -format '%wx%h' '" + File("t.jpg") + "'", size);
    EXPECT_EQ(size, "20x12") << "stored as orientation 6 declares";

    TVLBitmap back;
    TIOParamsVals read;
    ReadJpeg(File("w.jpg"), back, read);
    ASSERT_TRUE(read.ExifThumbnail);
    EXPECT_EQ(read.ExifThumbnail->GetWidth(), 12);
    EXPECT_EQ(read.ExifThumbnail->GetHeight(), 20);
    const TVLRGB corner = read.ExifThumbnail->GetPixelRGB(11, 19);
    EXPECT_NEAR(corner.r, 220, 12);
    EXPECT_NEAR(corner.g, 228, 12);
}

// A turned picture saved as JPEG and as TIFF: libtiff and exiftool read every EXIF field without
// a complaint about its type (FileSource and SceneType are UNDEFINED bytes, the pixel dimensions
// LONG), and the pixel dimensions are the saved picture's, not those of the picture as read.
TEST_F(Exif, SavedFieldsHaveTheirExifTypesAndTheSavedSize) {
    if (!ToolExists("tiffinfo")) SV_SKIP_WITHOUT_REFERENCE("tiffinfo");
    TVLBitmap turned(24, 40, vl24RGB);
    turned.Fill(0x406080);
    TIOParamsVals params;
    params.HasExif = true;
    params.ExifMake = "Maker";
    params.ExifColorSpace = 1;
    params.ExifFileSource = 3;
    params.ExifSceneType = 1;
    params.ExifPixelXDimension = 40; // read from the picture before it was turned
    params.ExifPixelYDimension = 24;
    SaveJpeg(File("w.jpg"), turned, params);
    {
        TMemoryStream stream;
        bool aborting = false;
        TVLProgressRecord progress;
        progress.AbortFlag = &aborting;
        params.ExifPixelXDimension = 40;
        params.ExifPixelYDimension = 24;
        WriteTIFFStream(stream, false, &turned, params, progress);
        ASSERT_FALSE(aborting);
        const auto* p = static_cast<const uint8_t*>(stream.Memory());
        WriteBytes(File("w.tif"), std::vector<uint8_t>(p, p + stream.GetSize()));
    }

    std::string listing;
    RunTool("(tiffinfo '" + File("w.tif") + "' 2>&1)", listing);
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    for (const char* field : {"PixelXDimension: 24\n", "PixelYDimension: 40\n", "FileSource: 0x3\n",
                              "SceneType: 0x1\n"})
        EXPECT_NE(listing.find(field), std::string::npos) << field << listing;
    // Each exiftool run reads both files: its start costs more than the reads.
    const std::string both = " '" + File("w.jpg") + "' '" + File("w.tif") + "'";
    std::string verbose;
    RunTool("(exiftool -v" + both + " 2>&1)", verbose);
    EXPECT_EQ(verbose.find("Warning"), std::string::npos) << verbose;
    std::string report;
    RunTool("exiftool -validate -warning -a" + both, report);
    EXPECT_EQ(report.find("Non-standard format"), std::string::npos) << report;
    EXPECT_EQ(ExiftoolValuesOfEach({File("w.jpg"), File("w.tif")},
                                   "-ExifImageWidth -ExifImageHeight -FileSource -SceneType"),
              (std::vector<std::vector<std::string>>(2, {"24", "40", "3", "1"})));
    TVLBitmap back;
    TIOParamsVals read;
    ReadJpeg(File("w.jpg"), back, read);
    EXPECT_EQ(read.ExifFileSource, 3);
    EXPECT_EQ(read.ExifSceneType, 1);
    EXPECT_EQ(read.ExifPixelXDimension, 24);
    EXPECT_EQ(read.ExifPixelYDimension, 40);
}

// The thumbnail pass delivers the EXIF thumbnail as the picture, upright.
TEST_F(Exif, ThumbnailPassDeliversTheUprightThumbnail) {
    WriteAsymmetricPhoto(File("p.ppm"));
    RunCommand("cjpeg -outfile '" + File("p.jpg") + "' '" + File("p.ppm") + "'");
    RunCommand("convert -size 20x12 gradient:red-blue '" + File("t.jpg") + "'");
    RunCommand("exiftool -q -overwrite_original -Orientation#=8 '-ThumbnailImage<=" +
               File("t.jpg") + "' '" + File("p.jpg") + "'");
    TVLBitmap bitmap;
    TIOParamsVals params;
    params.SetLoadThumbnail(true);
    ReadJpeg(File("p.jpg"), bitmap, params);
    EXPECT_EQ(bitmap.GetWidth(), 12);
    EXPECT_EQ(bitmap.GetHeight(), 20);
    EXPECT_EQ(params.ExifOrientation, 1);
    EXPECT_TRUE(params.JpegLoadExifThumbnail);
    // Without a thumbnail the picture itself is read.
    RunCommand("cjpeg -outfile '" + File("q.jpg") + "' '" + File("p.ppm") + "'");
    TVLBitmap full;
    ReadJpeg(File("q.jpg"), full, params);
    EXPECT_EQ(full.GetWidth(), 40);
}

// A TIFF of the given pages (photos, or black where Blank), true colour and uncompressed, with
// Make and Orientation in its first directory.
struct TPage {
    int32_t Width;
    int32_t Height;
    bool Blank;
};

struct TPagesTiff {
    std::vector<TPage> Pages;
    int32_t Orientation;
};

// The bytes of each TIFF of Tiffs, made in Folder by one run of ImageMagick and one of exiftool;
// page i of TIFF n is kept there as "<n>page<i>.ppm".
std::vector<std::vector<uint8_t>> PagesTiffs(const std::string& Folder,
                                             const std::vector<TPagesTiff>& Tiffs) {
    std::string pack = "convert -respect-parentheses", tagging = "exiftool";
    std::vector<std::string> names;
    for (size_t n = 0; n < Tiffs.size(); ++n) {
        pack += " \\(";
        for (size_t i = 0; i < Tiffs[n].Pages.size(); ++i) {
            const std::string page =
                Folder + "/" + std::to_string(n) + "page" + std::to_string(i) + ".ppm";
            const TPage& p = Tiffs[n].Pages[i];
            if (p.Blank) {
                std::ofstream out(page, std::ios::binary);
                out << "P6\n" << p.Width << " " << p.Height << "\n255\n";
                out << std::string(static_cast<size_t>(p.Width) * p.Height * 3, '\0');
            } else {
                WriteSyntheticPhoto(page, p.Width, p.Height, static_cast<uint32_t>(i + 3));
            }
            pack += " '" + page + "'";
        }
        names.push_back(Folder + "/pages" + std::to_string(n) + ".tif");
        pack += " -type TrueColor -compress none -write '" + names.back() + "' \\)";
        tagging += std::string(n > 0 ? " -execute" : "") +
                   " -IFD0:Make=Cam -IFD0:Orientation#=" + std::to_string(Tiffs[n].Orientation) +
                   " '" + names.back() + "'";
    }
    RunCommand(pack + " null:");
    RunCommand(tagging + " -common_args -q -overwrite_original");
    std::vector<std::vector<uint8_t>> bytes;
    for (const std::string& name : names)
        bytes.push_back(ReadFileBytes(name));
    return bytes;
}

// An EXIF block whose second directory is an uncompressed picture (not a JPEG datastream).
TEST_F(Exif, UncompressedThumbnailsAreReadAndTurnedUpright) {
    // The second TIFF's second directory, above 400 pixels a side, gives no thumbnail.
    const auto tiffs =
        PagesTiffs(Folder.Path().string(), {{{{30, 20, false}, {12, 20, false}}, 6},
                                            {{{30, 20, false}, {410, 8, false}}, 1}});
    const std::vector<uint8_t>& tiff = tiffs[0];
    ASSERT_GT(tiff.size(), 8u);
    std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), tiff.begin(), tiff.end());
    TIOParamsVals params;
    ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int32_t>(block.size()), params));
    EXPECT_EQ(params.ExifMake, "Cam");
    EXPECT_EQ(params.TiffOrientation, 6);
    ASSERT_TRUE(params.ExifThumbnail);
    RunCommand("convert '" + File("0page1.ppm") + "' -rotate 90 '" + File("upright.ppm") + "'");
    EXPECT_EQ(CountDifferences(*params.ExifThumbnail, ReadPnm(File("upright.ppm"))), 0);
    const std::vector<uint8_t>& large = tiffs[1];
    block.resize(6);
    block.insert(block.end(), large.begin(), large.end());
    ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int32_t>(block.size()), params));
    EXPECT_TRUE(params.ExifThumbnail->IsEmpty());
}

// Camera raw files: the narrower picture of the first two images becomes the thumbnail.
TEST_F(Exif, CameraRawThumbnailIsTheNarrowerPicture) {
    struct TCase {
        std::vector<TPage> Pages;
        int32_t Expected; // index of the page that becomes the thumbnail, -1 for none
    };
    const TCase cases[] = {
        {{{64, 48, false}, {16, 12, false}}, 1},
        {{{16, 12, false}, {64, 48, false}}, 0},
        {{{64, 48, false}, {16, 12, true}}, 0}, // a blank preview is no picture
        {{{16, 12, true}, {64, 48, false}}, 1},
        {{{500, 20, false}, {16, 12, false}}, 1}, // above 400 pixels: refused
        {{{500, 20, false}, {450, 10, false}}, -1},
        {{{16, 12, false}, {16, 8, false}}, -1}, // one width
        {{{30, 20, false}}, 0},
    };
    std::vector<TPagesTiff> specs;
    for (const TCase& c : cases)
        specs.push_back({c.Pages, 1});
    const auto tiffs = PagesTiffs(Folder.Path().string(), specs);
    const std::string junk = "raw file prefix";
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(n);
        const TCase& c = cases[n];
        const std::vector<uint8_t>& tiff = tiffs[n];
        TMemoryStream stream;
        stream.Write(junk.data(), static_cast<int32_t>(junk.size()));
        stream.Write(tiff.data(), static_cast<int32_t>(tiff.size()));
        stream.SetPosition(0);
        ASSERT_EQ(FindTiffHeader(stream), static_cast<int64_t>(junk.size()));
        stream.SetPosition(static_cast<int64_t>(junk.size()));
        TIOParamsVals params;
        EXPECT_TRUE(LoadCameraRawExif(stream, params));
        EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(junk.size()));
        EXPECT_TRUE(params.HasExif);
        EXPECT_EQ(params.ExifMake, "Cam");
        ASSERT_TRUE(params.ExifThumbnail);
        if (c.Expected < 0) {
            EXPECT_TRUE(params.ExifThumbnail->IsEmpty());
            continue;
        }
        const TPnm expected =
            ReadPnm(File(std::to_string(n) + "page" + std::to_string(c.Expected) + ".ppm"));
        EXPECT_EQ(CountDifferences(*params.ExifThumbnail, expected), 0);
    }
}

TEST(ExifBlock, ShortAndDamagedBlocksAreRefusedWithoutCrashing) {
    TIOParamsVals params;
    const uint8_t shortBlock[] = {'E', 'x', 'i', 'f', 0};
    EXPECT_FALSE(ReadExifBlock(shortBlock, 5, params));
    EXPECT_FALSE(ReadExifBlock(shortBlock, 0, params));
    EXPECT_FALSE(params.HasExif);
    // A block of our own, truncated and mutated at random: never a crash or a hang.
    TIOParamsVals source;
    source.HasExif = true;
    source.ExifMake = "Maker";
    source.ExifGPSVersionID = "2.2.0.0";
    source.ExifThumbnail = std::make_unique<TVLBitmap>(16, 8, vl24RGB);
    source.ExifThumbnail->Fill(0x808080);
    const std::vector<uint8_t> block = WriteExifBlock(source);
    TIOParamsVals whole;
    ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int32_t>(block.size()), whole));
    EXPECT_EQ(whole.ExifMake, "Maker");
    ASSERT_TRUE(whole.ExifThumbnail);
    EXPECT_EQ(whole.ExifThumbnail->GetWidth(), 16);
    std::mt19937 random(11);
    for (int32_t round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = block;
        damaged.resize(6 + random() % (block.size() - 6));
        for (int32_t k = 0; k < 4 && damaged.size() > 6; ++k)
            damaged[6 + random() % (damaged.size() - 6)] = static_cast<uint8_t>(random());
        TIOParamsVals p;
        ReadExifBlock(damaged.data(), static_cast<int32_t>(damaged.size()), p);
    }
}

TEST(ExifBlock, JpegThumbnailsAbove400PixelsAreNotRead) {
    for (const int32_t width : {400, 401}) {
        SCOPED_TRACE(width);
        TIOParamsVals source;
        source.ExifThumbnail = std::make_unique<TVLBitmap>(width, 8, vl24RGB);
        source.ExifThumbnail->Fill(0x406080);
        const std::vector<uint8_t> block = WriteExifBlock(source);
        TIOParamsVals read;
        ASSERT_TRUE(ReadExifBlock(block.data(), static_cast<int32_t>(block.size()), read));
        ASSERT_TRUE(read.ExifThumbnail);
        EXPECT_EQ(read.ExifThumbnail->GetWidth(), width == 400 ? 400 : 0);
    }
}

// A JPEG save beside an EXIF block sets the packet's TIFF orientation to the EXIF one, in either
// form and under whatever prefix the packet binds to the TIFF namespace; the rest of the packet,
// and properties of other names or namespaces, stay as they were.
TEST(ExifBlock, JpegSavesSetTheXmpOrientationToTheExifOne) {
    const std::string tiffNs = "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" ";
    const std::string otherNs = "xmlns:t2='http://ns.adobe.com/tiff/1.0/' ";
    const std::string exifNs = "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" ";
    struct TCase {
        std::string Packet, Saved;
    };
    const TCase cases[] = {
        {"<d " + tiffNs + "tiff:Orientation=\"6\"/>", "<d " + tiffNs + "tiff:Orientation=\"1\"/>"},
        {"<d " + otherNs + "t2:Orientation = '8' />", "<d " + otherNs + "t2:Orientation = '1' />"},
        {"<d " + tiffNs + ">\n <tiff:Orientation>6</tiff:Orientation>\n</d>",
         "<d " + tiffNs + ">\n <tiff:Orientation>1</tiff:Orientation>\n</d>"},
        {"<d " + tiffNs + "tiff:OrientationNote='6' " + exifNs + "exif:Orientation='6'/>",
         "<d " + tiffNs + "tiff:OrientationNote='6' " + exifNs + "exif:Orientation='6'/>"},
        {"<d tiff:Orientation='6'/>", "<d tiff:Orientation='6'/>"}, // no namespace bound
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Packet);
        TVLBitmap picture(4, 2, vl24RGB);
        TIOParamsVals params;
        params.HasExif = true;
        params.SetExifOrientation(1);
        params.XmpInfo = c.Packet;
        RebuildJpegMetadata(params, picture);
        EXPECT_EQ(params.XmpInfo, c.Saved);
        bool found = false;
        for (int32_t i = 0; i < params.JpegMarkers.GetCount(); ++i) {
            TIOParamsVals read;
            if (ReadXMPFromAPP1(params.JpegMarkers.GetMarkerData(i),
                                params.JpegMarkers.GetMarkerLength(i), read))
                found = read.XmpInfo == c.Saved;
        }
        EXPECT_TRUE(found) << "the marker carries the packet saved";
    }
}

TEST(ExifBlock, CopyTakesTheGroupAndTheTiffDescription) {
    TIOParamsVals source;
    source.TiffImageDescription = "from tag 270";
    source.ExifModel = "M";
    source.ExifOrientation = 3;
    source.ExifXResolution = 123.5;
    source.HasExif = true;
    TIOParamsVals dest;
    CopyExifParams(source, dest);
    EXPECT_EQ(dest.ExifImageDescription, "from tag 270");
    EXPECT_EQ(dest.ExifModel, "M");
    EXPECT_EQ(dest.TiffOrientation, 3);
    EXPECT_EQ(dest.DpiX, 123);
    EXPECT_FALSE(dest.HasExif);
}

TEST(ExifBlock, TiffHeadersAreFoundInsideOtherData) {
    struct TCase {
        std::string Bytes;
        int64_t Expected;
    };
    const std::string padding(40, 'x');
    const TCase cases[] = {
        {std::string("IIRO\x08\0\0\0", 8) + padding, 0},                     // a camera's magic
        {"ab" + std::string("MM\0*\0\0\0\x08", 8) + padding, 2},             // big-endian
        {std::string("IIRO\xff\xff\0\0", 8) + padding, -1},                  // directory outside
        {std::string(0x20010, 'y') + std::string("II*\0\x08\0\0\0", 8), -1}, // beyond 128 KiB
        {"II*", -1},
    };
    for (const TCase& c : cases) {
        TMemoryStream stream;
        stream.Write(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()));
        stream.SetPosition(0);
        EXPECT_EQ(FindTiffHeader(stream), c.Expected);
        EXPECT_EQ(stream.GetPosition(), 0);
    }
}

} // namespace
