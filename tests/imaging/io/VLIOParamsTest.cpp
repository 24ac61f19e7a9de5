// The per-image parameter record: defaults, copies, setters and the metadata it owns.
#include "imaging/io/VLIOParams.h"
#include "tests/imaging/io/OptionAssignments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Does nothing; only its address matters: as a function distinct from any codec a fresh record
// holds, it serves as the other value of the GIF decoder field in the table and as a process-wide
// default in the codec test.
void OtherGifDecoder(TStream&, int32_t, int32_t, bool, uint8_t*) {}
// Likewise only its address is used, as the other value of the GIF encoder field.
void OtherGifEncoder(TStream&, int32_t, int32_t, bool, const uint8_t*, int32_t) {}
// Its null result is never read; its address is the other value of the TIFF decoder field.
uint8_t* OtherTiffDecoder(const uint8_t*, int32_t, int32_t, void*&, int32_t) {
    return nullptr;
}
// Its address is the other value of the TIFF encoder field.
void OtherTiffEncoder(const uint8_t*, int32_t, TStream&, void*&) {}

// White is the default background of the icon and cursor fields in the table.
const TVLRGB White{255, 255, 255};
// Used as the other value of every colour field, so it must differ from both the zero colour and
// White for the default and other checks to tell the two apart.
const TVLRGB Teal{0x80, 0x80, 0x00};

// One field: how it reads after the defaults, and a value different from the default.
struct FieldCase {
    // Printed by SCOPED_TRACE and looked up in the name sets below by exact string; FIELD
    // stringizes the member, so this always matches the member's spelling, but a misspelled entry
    // in a name set compiles and quietly matches nothing.
    std::string Name;
    // True when the record holds the default this case was built with.
    std::function<bool(const TIOParamsVals&)> IsDefault;
    // Writes the other value straight into the member, never through a setter, so fields a setter
    // keeps in step, such as TiffOrientation and ExifOrientation, are each written on their own.
    std::function<void(TIOParamsVals&)> SetOther;
    // True when the record holds the other value, used after a copy or reset to show the field
    // survived.
    std::function<bool(const TIOParamsVals&)> IsOther;
};

// One field's case, from a pointer to the field: the cases of fields of one type share their code
// (three lambdas of a case's own made this file the slowest of the build to compile).
template <typename Member, typename Record, typename Default, typename Other>
FieldCase MakeField(const char* Name, Member Record::*Field, Default D, Other O) {
    // Each lambda captures only the member pointer and one value, so cases whose member and value
    // types match share one instantiation; the value is converted to the member's type before the
    // write, which lets a literal such as a u"" string or a plain array fill a field of the
    // record's own type, and the comparisons rely on an operator== between the member type and the
    // value's type.
    return {Name, [Field, D](const TIOParamsVals& p) { return p.*Field == D; },
            [Field, O](TIOParamsVals& p) { p.*Field = Member(O); },
            [Field, O](const TIOParamsVals& p) { return p.*Field == O; }};
}

// #Name gives the case its name and &TIOParamsVals::Name its member, so a name that is not a
// member of the record fails to compile.
#define FIELD(Name, Default, Other) MakeField(#Name, &TIOParamsVals::Name, Default, Other)

using A2 = std::array<double, 2>;
using A3 = std::array<double, 3>;
using A6 = std::array<double, 6>;

// Every plain field of the record. Width, Height, DpiX and DpiY are 0 here: a record without
// owner keeps them, and they start at 0.
const std::array<TVLIcoSize, 16> IcoSizes{{{64, 64}}};
// Only the first two entries are filled; the other fourteen are value-initialised to zero, as in
// IcoSizes, so the two arrays differ only in their first entries.
const std::array<TVLIcoSize, 16> OtherIcoSizes{{{32, 32}, {16, 16}}};
// Entry 0 is 8 and the other fifteen are zero, the same as a fresh record's IcoBitCounts; the
// structured-binding test below depends on those zeros when it sums entries 1 to 14.
const std::array<int32_t, 16> IcoBits{8};
// Two entries differ from IcoBits, so an element-wise comparison tells the two arrays apart.
const std::array<int32_t, 16> OtherIcoBits{24, 4};

// Builds a new vector on each call, so every loop that walks the table pays for all the cases
// again. A field added here is checked by every loop over the table: a loop expects the field to
// end at its default unless its name is in the set that loop consults (NotAssigned,
// EncodingOptions, KeptByDefaults, ReadOptions, ReadNotes or the kept list of the ResetInfo test),
// so a new field must be placed in those sets too.
std::vector<FieldCase> AllFields() {
    return {
        FIELD(BitsPerSample, 8, 16),
        FIELD(FileName, u"", u"/tmp/a.tif"),
        FIELD(SamplesPerPixel, 3, 4),
        FIELD(Width, 0, 640),
        FIELD(Height, 0, 480),
        FIELD(DpiX, 0, 72),
        FIELD(DpiY, 0, 96),
        FIELD(FileType, 0, 3),
        FIELD(ImageIndex, 0, 1),
        FIELD(ImageCount, 0, 2),
        FIELD(LoadThumbnail, false, true),
        FIELD(AdjustOrientation, false, true),
        FIELD(OriginalWidth, 0, 1280),
        FIELD(OriginalHeight, 0, 960),
        FIELD(TiffCompression, tcNone, tcLZW),
        FIELD(TiffImageIndex, 0, 3),
        FIELD(TiffSubIndex, -1, 1),
        FIELD(TiffPhotometric, tpRGB, tpCMYK),
        FIELD(TiffPlanarConfig, 1, 2),
        FIELD(TiffXPos, 0, 5),
        FIELD(TiffYPos, 0, 6),
        FIELD(TiffTileIndex, -1, 2),
        FIELD(TiffDocumentName, "", "doc"),
        FIELD(TiffImageDescription, "", "desc"),
        FIELD(TiffPageName, "", "page"),
        FIELD(TiffPageNumber, -1, 1),
        FIELD(TiffPageCount, -1, 9),
        FIELD(TiffOrientation, 1, 6),
        FIELD(TiffLZWDecompress, nullptr, &OtherTiffDecoder),
        FIELD(TiffLZWCompress, nullptr, &OtherTiffEncoder),
        FIELD(TiffAdjustOrientation, false, true),
        FIELD(TiffJpegQuality, 80, 60),
        FIELD(TiffJpegColorSpace, jcYCbCr, jcRGB),
        FIELD(TiffDeflateLevel, 1, 2),
        FIELD(TiffImageCount, 0, 4),
        FIELD(TiffFillOrder, 1, 2),
        FIELD(TiffIntelByteOrder, true, false),
        FIELD(DcxImageIndex, 0, 5),
        FIELD(GifVersion, "GIF89a", "GIF87a"),
        FIELD(GifImageIndex, 0, 7),
        FIELD(GifXPos, 0, 10),
        FIELD(GifYPos, 0, 11),
        FIELD(GifDelayTime, 0, 50),
        FIELD(GifTransparent, false, true),
        FIELD(GifTransparentColor, TVLRGB{}, Teal),
        FIELD(GifInterlaced, false, true),
        FIELD(GifScreenWidth, 0, 320),
        FIELD(GifScreenHeight, 0, 200),
        FIELD(GifBackground, TVLRGB{}, Teal),
        FIELD(GifAspectRatio, 0, 49),
        FIELD(GifDisposal, 2, 1),
        FIELD(GifLZWDecompress, nullptr, &OtherGifDecoder),
        FIELD(GifLZWCompress, nullptr, &OtherGifEncoder),
        FIELD(GifImageCount, 0, 12),
        FIELD(JpegColorSpace, jcYCbCr, jcCMYK),
        FIELD(JpegQuality, 80, 95),
        FIELD(JpegDCTMethod, dmISlow, dmFloat),
        FIELD(JpegChromaSubsampling, ss420, ss444),
        FIELD(JpegOptimalHuffman, false, true),
        FIELD(JpegSmoothing, 0, 10),
        FIELD(JpegProgressive, false, true),
        FIELD(JpegScale, jsFull, jsHalf),
        FIELD(JpegScaleUsed, 1, 2),
        FIELD(JpegWarningCount, 0, 3),
        FIELD(JpegLastMessageCode, 0, 116),
        FIELD(JpegAdjustOrientation, false, true),
        FIELD(JpegLoadExifThumbnail, false, true),
        FIELD(J2000ColorSpace, j2RGB, j2YCbCr),
        FIELD(J2000Rate, 1.0, 0.25),
        FIELD(J2000Progression, j2LRCP, j2RLCP),
        FIELD(PcxVersion, 5, 3),
        FIELD(PcxCompression, 1, 0),
        FIELD(BmpHeaderVersion, bvWin3, bvOS2v1),
        FIELD(BmpCompression, 0, 1),
        FIELD(BmpWriteAlpha, false, true),
        FIELD(IcoImageIndex, 0, 8),
        FIELD(IcoBackground, White, Teal),
        FIELD(CurImageIndex, 0, 9),
        FIELD(CurHotSpotX, 0, 4),
        FIELD(CurHotSpotY, 0, 5),
        FIELD(CurBackground, White, Teal),
        FIELD(PngInterlaced, false, true),
        FIELD(PngBackground, TVLRGB{}, Teal),
        FIELD(PngFilter, pfNone, pfPaeth),
        FIELD(PngCompression, 5, 9),
        FIELD(TgaXPos, 0, 3),
        FIELD(TgaYPos, 0, 4),
        FIELD(TgaCompressed, true, false),
        FIELD(TgaDescription, "", "id"),
        FIELD(TgaAuthor, "", "me"),
        FIELD(TgaImageName, "", "job"),
        FIELD(TgaBackground, TVLRGB{}, Teal),
        FIELD(TgaAspectRatio, 1.0, 2.0),
        FIELD(TgaGamma, 2.2, 1.8),
        FIELD(TgaGrayLevel, false, true),
        FIELD(AviFrameCount, 0, 100),
        FIELD(AviFrameDelay, 0, 40),
        FIELD(MediaFrameCount, 0, 200),
        FIELD(MediaFrameDelay, 0, 33),
        FIELD(PsPaperWidth, 595, 612),
        FIELD(PsPaperHeight, 842, 792),
        FIELD(PsCompression, 1, 2),
        FIELD(PsTitle, "No Title", "Report"),
        FIELD(PdfPaperWidth, 595, 612),
        FIELD(PdfPaperHeight, 842, 792),
        FIELD(PdfCompression, 2, 1),
        FIELD(PdfTitle, "", "t"),
        FIELD(PdfAuthor, "", "a"),
        FIELD(PdfSubject, "", "s"),
        FIELD(PdfKeywords, "", "k"),
        FIELD(PdfCreator, "", "c"),
        FIELD(PdfProducer, "", "p"),
        FIELD(RawHalfSize, false, true),
        FIELD(RawGamma, 0.6, 0.45),
        FIELD(RawBrightness, 1.0, 1.5),
        FIELD(RawRedScale, 1.0, 1.1),
        FIELD(RawBlueScale, 1.0, 0.9),
        FIELD(RawQuickInterpolate, true, false),
        FIELD(RawAutoWhiteBalance, false, true),
        FIELD(RawCameraWhiteBalance, false, true),
        FIELD(RawFourColorRGB, false, true),
        FIELD(RawLoadThumbnail, false, true),
        FIELD(RawHalfBrightness, false, true),
        FIELD(RawCamera, "", "Maker Model"),
        FIELD(RawPixelsBGR, false, true),
        FIELD(RawPixelsPlanar, 0, 1),
        FIELD(RawPixelsRowAlign, 8, 32),
        FIELD(RawPixelsHeaderSize, 0, 128),
        FIELD(PsdLoadLayers, false, true),
        FIELD(PsdReplaceLayers, true, false),
        FIELD(XmpInfo, "", "<x:xmpmeta/>"),
        FIELD(NativePixelFormat, false, true),
        FIELD(IcoSizes, IcoSizes, OtherIcoSizes),
        FIELD(IcoBitCounts, IcoBits, OtherIcoBits),
        FIELD(HasExif, false, true),
        FIELD(ExifImageDescription, "", "d"),
        FIELD(ExifMake, "", "make"),
        FIELD(ExifModel, "", "model"),
        FIELD(ExifOrientation, 0, 6),
        FIELD(ExifXResolution, 0.0, 72.5),
        FIELD(ExifYResolution, 0.0, 96.5),
        FIELD(ExifResolutionUnit, 0, 2),
        FIELD(ExifSoftware, "", "sw"),
        FIELD(ExifArtist, "", "artist"),
        FIELD(ExifDateTime, "", "2020:01:02 03:04:05"),
        FIELD(ExifWhitePoint, A2{}, (A2{0.3127, 0.329})),
        FIELD(ExifPrimaryChromaticities, A6{}, (A6{0.64, 0.33, 0.3, 0.6, 0.15, 0.06})),
        FIELD(ExifYCbCrCoefficients, A3{}, (A3{0.299, 0.587, 0.114})),
        FIELD(ExifYCbCrPositioning, 0, 1),
        FIELD(ExifReferenceBlackWhite, A6{}, (A6{0, 255, 128, 255, 128, 255})),
        FIELD(ExifCopyright, "", "(c)"),
        FIELD(ExifExposureTime, 0.0, 0.004),
        FIELD(ExifFNumber, 0.0, 2.8),
        FIELD(ExifExposureProgram, 0, 2),
        FIELD(ExifISOSpeedRatings, (std::array<int32_t, 2>{}), (std::array<int32_t, 2>{100, 200})),
        FIELD(ExifVersion, "", "0220"),
        FIELD(ExifDateTimeOriginal, "", "o"),
        FIELD(ExifDateTimeDigitized, "", "g"),
        FIELD(ExifCompressedBitsPerPixel, 0.0, 2.0),
        FIELD(ExifShutterSpeedValue, 0.0, 7.0),
        FIELD(ExifApertureValue, 0.0, 3.0),
        FIELD(ExifBrightnessValue, 0.0, 1.5),
        FIELD(ExifExposureBiasValue, 0.0, -0.3),
        FIELD(ExifMaxApertureValue, 0.0, 2.9),
        FIELD(ExifSubjectDistance, 0.0, 1.2),
        FIELD(ExifMeteringMode, 0, 5),
        FIELD(ExifLightSource, 0, 1),
        FIELD(ExifFlash, 0, 16),
        FIELD(ExifFocalLength, 0.0, 35.0),
        FIELD(ExifSubsecTime, "", "1"),
        FIELD(ExifSubsecTimeOriginal, "", "2"),
        FIELD(ExifSubsecTimeDigitized, "", "3"),
        FIELD(ExifFlashPixVersion, "", "0100"),
        FIELD(ExifColorSpace, 0, 1),
        FIELD(ExifPixelXDimension, 0, 4000),
        FIELD(ExifPixelYDimension, 0, 3000),
        FIELD(ExifRelatedSoundFile, "", "snd.wav"),
        FIELD(ExifFocalPlaneXResolution, 0.0, 4000.0),
        FIELD(ExifFocalPlaneYResolution, 0.0, 3000.0),
        FIELD(ExifFocalPlaneResolutionUnit, 0, 2),
        FIELD(ExifExposureIndex, 0.0, 1.0),
        FIELD(ExifSensingMethod, 0, 2),
        FIELD(ExifFileSource, 0, 3),
        FIELD(ExifSceneType, 0, 1),
        FIELD(ExifUserCommentCode, "", "ASCII"),
        FIELD(ExifUserComment, "", "hello"),
        FIELD(ExifRating, -1, 4),
        FIELD(ExifXPTitle, u"", u"title"),
        FIELD(ExifXPComment, u"", u"comment"),
        FIELD(ExifXPAuthor, u"", u"author"),
        FIELD(ExifXPKeywords, u"", u"keys"),
        FIELD(ExifXPSubject, u"", u"subject"),
        FIELD(ExifExposureMode, -1, 0),
        FIELD(ExifWhiteBalance, -1, 1),
        FIELD(ExifDigitalZoomRatio, -1.0, 2.0),
        FIELD(ExifFocalLengthIn35mmFilm, -1, 50),
        FIELD(ExifSceneCaptureType, -1, 0),
        FIELD(ExifGainControl, -1, 0),
        FIELD(ExifContrast, -1, 0),
        FIELD(ExifSaturation, -1, 0),
        FIELD(ExifSharpness, -1, 0),
        FIELD(ExifSubjectDistanceRange, -1, 0),
        FIELD(ExifImageUniqueID, "", "uid"),
        FIELD(ExifGPSVersionID, "", "2.2.0.0"),
        FIELD(ExifGPSLatitudeRef, "", "N"),
        FIELD(ExifGPSLatitude, A3{}, (A3{45, 30, 15})),
        FIELD(ExifGPSLongitudeRef, "", "E"),
        FIELD(ExifGPSLongitude, A3{}, (A3{9, 10, 11})),
        FIELD(ExifGPSAltitudeRef, "", "0"),
        FIELD(ExifGPSAltitude, 0.0, 120.0),
        FIELD(ExifGPSTimeStamp, A3{}, (A3{12, 30, 0})),
        FIELD(ExifGPSSatellites, "", "5"),
        FIELD(ExifGPSStatus, "", "A"),
        FIELD(ExifGPSMeasureMode, "", "3"),
        FIELD(ExifGPSDOP, 0.0, 1.1),
        FIELD(ExifGPSSpeedRef, "", "K"),
        FIELD(ExifGPSSpeed, 0.0, 50.0),
        FIELD(ExifGPSTrackRef, "", "T"),
        FIELD(ExifGPSTrack, 0.0, 90.0),
        FIELD(ExifGPSImgDirectionRef, "", "M"),
        FIELD(ExifGPSImgDirection, 0.0, 180.0),
        FIELD(ExifGPSMapDatum, "", "WGS-84"),
        FIELD(ExifGPSDestLatitudeRef, "", "S"),
        FIELD(ExifGPSDestLatitude, A3{}, (A3{1, 2, 3})),
        FIELD(ExifGPSDestLongitudeRef, "", "W"),
        FIELD(ExifGPSDestLongitude, A3{}, (A3{4, 5, 6})),
        FIELD(ExifGPSDestBearingRef, "", "T"),
        FIELD(ExifGPSDestBearing, 0.0, 45.0),
        FIELD(ExifGPSDestDistanceRef, "", "K"),
        FIELD(ExifGPSDestDistance, 0.0, 10.0),
        FIELD(ExifGPSDateStamp, "", "2020:01:02"),
    };
}

// A record with every field set to its other value.
void SetAllOther(TIOParamsVals& Params) {
    // Walks the table in its order and writes each other value directly, so after this call
    // IsOther holds for every field until something resets the record.
    for (const FieldCase& f : AllFields())
        f.SetOther(Params);
}

// Fields that Assign does not copy, and the fields CopyEncodingOptions copies (ExifOrientation
// follows TiffOrientation through its setter).
const std::set<std::string> NotAssigned = {"JpegWarningCount", "JpegLastMessageCode",
                                           "MediaFrameCount", "MediaFrameDelay",
                                           "NativePixelFormat"};
// Read only by the CopyEncodingOptions test: each name listed must come out as the source's other
// value, and every other field must stay at its default.
const std::set<std::string> EncodingOptions = {"BitsPerSample",         "SamplesPerPixel",
                                               "TiffCompression",       "TiffPhotometric",
                                               "TiffPlanarConfig",      "TiffOrientation",
                                               "ExifOrientation",       "TiffLZWDecompress",
                                               "TiffLZWCompress",       "TiffAdjustOrientation",
                                               "TiffJpegQuality",       "TiffJpegColorSpace",
                                               "TiffFillOrder",         "TiffDeflateLevel",
                                               "GifInterlaced",         "GifLZWDecompress",
                                               "GifLZWCompress",        "JpegColorSpace",
                                               "JpegQuality",           "JpegDCTMethod",
                                               "JpegChromaSubsampling", "JpegOptimalHuffman",
                                               "JpegSmoothing",         "JpegProgressive",
                                               "J2000ColorSpace",       "J2000Rate",
                                               "J2000Progression",      "PcxVersion",
                                               "PcxCompression",        "BmpHeaderVersion",
                                               "BmpCompression",        "BmpWriteAlpha",
                                               "PngInterlaced",         "PngFilter",
                                               "PngCompression",        "TgaCompressed",
                                               "TgaGrayLevel"};
// Values SetDefaults leaves alone on a record without owner.
const std::set<std::string> KeptByDefaults = {
    "Width",           "Height",         "DpiX", "DpiY", "JpegWarningCount", "JpegLastMessageCode",
    "MediaFrameCount", "MediaFrameDelay"};

// "Exif" and two zero bytes, then Tag, so two payloads made with different tags can be told apart
// once ClearExif has dropped one of them.
std::vector<uint8_t> ExifPayload(uint8_t Tag) {
    return {'E', 'x', 'i', 'f', 0, 0, Tag};
}
// An APP1 payload that begins with an XMP namespace identifier rather than "Exif", followed by the
// identifier's terminating zero byte, used to show that ClearExif leaves a non-Exif APP1 block
// alone.
std::vector<uint8_t> XmpPayload() {
    const std::string ns = "http://ns.adobe.com/xap/1.0/";
    std::vector<uint8_t> bytes(ns.begin(), ns.end());
    bytes.push_back(0);
    return bytes;
}
// The size is narrowed to 16 bits, so a payload longer than 65535 bytes would be passed with a
// wrapped length; every payload here is only a few bytes.
void AddMarker(TVLMarkerList& List, uint8_t Type, const std::vector<uint8_t>& Payload) {
    List.AddMarker(Type, Payload.data(), static_cast<uint16_t>(Payload.size()));
}

// A maker-note directory of Count entries.
void FillMakerNote(TVLTagsHandler& Handler, uint16_t Count) {
    // Lays out a 2-byte count followed by 12-byte entries, so Count 3 gives 2 + 36 = 38 bytes with
    // tags 0x10, 0x11 and 0x12, which is what the maker-note checks in the Assign test expect.
    std::vector<uint8_t> bytes(2 + 12 * Count, 0);
    // Only the low byte of the count is written, so Count must stay below 256.
    bytes[0] = static_cast<uint8_t>(Count);
    for (uint16_t i = 0; i < Count; ++i)
        bytes[2 + 12 * i] = static_cast<uint8_t>(0x10 + i);
    // Clears first so bytes left from an earlier fill cannot remain past the new data.
    Handler.Data().Clear();
    Handler.Data().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Parses the bytes just written, so GetEntryCount and GetEntry report these entries from then
    // on.
    Handler.ReadDirectory();
}

// A small 24-bit picture in memory whose pixels depend on Seed.
std::unique_ptr<TVLBitmap> Picture(int32_t Width, int32_t Height, uint8_t Seed) {
    // Each byte is Seed + 31·y + i, reduced to 8 bits; with Seed 40, row 1 and byte 2 this gives
    // 40 + 31 + 2 = 73. Different seeds give different pixels, so SamePixels can tell one
    // thumbnail from another.
    auto bitmap = std::make_unique<TVLBitmap>();
    bitmap->Allocate(Width, Height, TVLPixelFormat::vl24RGB);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = bitmap->GetScanline(y);
        for (int32_t i = 0; i < Width * 3; ++i)
            row[i] = static_cast<uint8_t>(Seed + y * 31 + i);
    }
    return bitmap;
}

// Size and format must match first; then the rows are compared byte by byte.
bool SamePixels(TVLBitmap& A, TVLBitmap& B) {
    if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight() ||
        A.GetPixelFormat() != B.GetPixelFormat())
        return false;
    for (int32_t y = 0; y < A.GetHeight(); ++y) {
        // Each row is taken as Width·3 bytes, so this holds only for the 24-bit pictures Picture
        // makes, and any row padding past that length is not compared.
        std::vector<uint8_t> a(A.GetScanline(y), A.GetScanline(y) + A.GetWidth() * 3);
        if (std::memcmp(a.data(), B.GetScanline(y), a.size()) != 0) return false;
    }
    return true;
}

// An owner with a class-library bitmap and a view that records the resolutions it receives.
class FakeOwner : public TIOParamsOwner {
public:
    // Returns null when HasBitmap is cleared, so a test can make SetDefaults run against an owner
    // that has no bitmap.
    TBitmap* GetTBitmap() override { return HasBitmap ? &Bitmap : nullptr; }
    // Appends each value received rather than keeping the last, so a test can count the calls as
    // well as check their values.
    void SetViewDpiX(int32_t Value) override { ViewDpiX.push_back(Value); }
    void SetViewDpiY(int32_t Value) override { ViewDpiY.push_back(Value); }
    TBitmap Bitmap;
    bool HasBitmap = true;
    std::vector<int32_t> ViewDpiX, ViewDpiY;
};

} // namespace

// A record built without an owner must read its default in every field of the table.
TEST(IOParamsDefaults, EveryFieldAfterConstructionWithoutOwner) {
    TIOParamsVals params;
    for (const FieldCase& f : AllFields()) {
        SCOPED_TRACE(f.Name);
        EXPECT_TRUE(f.IsDefault(params));
    }
    // TgaDate, the palette, the thumbnail and the owner are not in the table, so they are checked
    // here one by one.
    EXPECT_EQ(params.TgaDate, Date());
    EXPECT_EQ(params.GetPalette(), nullptr);
    EXPECT_EQ(params.GetPaletteCount(), 0);
    EXPECT_EQ(params.ExifThumbnail, nullptr);
    EXPECT_EQ(params.GetOwner(), nullptr);
}

// Dirties every field, the palette, the thumbnail, every list and the metadata holders, then shows
// that SetDefaults puts all of them back except the KeptByDefaults fields, which must still hold
// their other values.
TEST(IOParamsDefaults, SetDefaultsRestoresEveryOptionAndKeepsTheRest) {
    TIOParamsVals params;
    SetAllOther(params);
    params.AllocPalette(4);
    params.ExifThumbnail = Picture(2, 2, 1);
    params.GifComments.Add(u"c");
    params.PngTextKeys.Add(u"k");
    params.PngTextValues.Add(u"v");
    params.PxmComments.Add(u"p");
    params.DicomTags.AddTag(8, 16, "CS", "AB", 2);
    params.IPTCInfo.AddItem(2, 5, 3, "abc");
    AddMarker(params.JpegMarkers, 0xE0, {'J', 'F', 'I', 'F', 0});
    // Two maker-note entries, so the reset has a non-empty directory and non-empty data to clear.
    FillMakerNote(params.ExifMakerNote, 2);
    params.SetDefaults();
    for (const FieldCase& f : AllFields()) {
        SCOPED_TRACE(f.Name);
        // Width, Height and the two resolutions are kept because this record has no owner, and the
        // JPEG and media counters are kept as well.
        if (KeptByDefaults.count(f.Name))
            EXPECT_TRUE(f.IsOther(params));
        else
            EXPECT_TRUE(f.IsDefault(params));
    }
    EXPECT_EQ(params.GetPalette(), nullptr);
    EXPECT_EQ(params.ExifThumbnail, nullptr);
    EXPECT_EQ(params.GifComments.Count() + params.PngTextKeys.Count() +
                  params.PngTextValues.Count() + params.PxmComments.Count(),
              0);
    EXPECT_EQ(params.DicomTags.GetCount(), 0);
    EXPECT_EQ(params.IPTCInfo.GetCount(), 0);
    EXPECT_EQ(params.JpegMarkers.GetCount(), 0);
    EXPECT_EQ(params.ExifMakerNote.GetEntryCount(), 0);
    EXPECT_EQ(params.ExifMakerNote.Data().GetSize(), 0);
}

// The four global codec pointers are copied into the record when it is built: they are set just
// before construction and set back to null right after, so the record can only hold them if it
// took them at that point.
TEST(IOParamsDefaults, CopyTheProcessWideLZWCodecs) {
    DefaultGifLZWDecompress = &OtherGifDecoder;
    DefaultGifLZWCompress = &OtherGifEncoder;
    DefaultTiffLZWDecompress = &OtherTiffDecoder;
    DefaultTiffLZWCompress = &OtherTiffEncoder;
    TIOParamsVals params;
    // Put back before any check, so a failed expectation cannot leave the globals changed; the
    // other tests' tables expect a fresh record's codec fields to be null.
    DefaultGifLZWDecompress = nullptr;
    DefaultGifLZWCompress = nullptr;
    DefaultTiffLZWDecompress = nullptr;
    DefaultTiffLZWCompress = nullptr;
    EXPECT_EQ(params.GifLZWDecompress, &OtherGifDecoder);
    EXPECT_EQ(params.GifLZWCompress, &OtherGifEncoder);
    EXPECT_EQ(params.TiffLZWDecompress, &OtherTiffDecoder);
    EXPECT_EQ(params.TiffLZWCompress, &OtherTiffEncoder);
}

// A record built with an owner takes its size from the owner's bitmap and sets the default
// resolution on both the record and the owner's view.
TEST(IOParamsDefaults, OwnerGivesSizeAndDefaultResolutionToRecordAndView) {
    FakeOwner owner;
    owner.Bitmap.SetSize(40, 30);
    TIOParamsVals params(&owner);
    EXPECT_EQ(params.GetOwner(), &owner);
    EXPECT_EQ(params.Width, 40);
    EXPECT_EQ(params.Height, 30);
    EXPECT_EQ(params.DpiX, DefaultDpiX);
    EXPECT_EQ(params.DpiY, DefaultDpiY);
    // Pins the default resolution, so the view's recorded calls can be compared with the literal
    // 300 below.
    EXPECT_EQ(DefaultDpiX, 300);
    // The EXIF group is cleared after the resolution was set.
    EXPECT_EQ(params.ExifXResolution, 0.0);
    EXPECT_EQ(params.ExifYResolution, 0.0);
    // Exactly one call on each axis during construction, each with the default resolution.
    EXPECT_EQ(owner.ViewDpiX, std::vector<int32_t>{300});
    EXPECT_EQ(owner.ViewDpiY, std::vector<int32_t>{300});

    // With no bitmap, SetDefaults has no size to take, so the Width written just before is left as
    // it was.
    owner.HasBitmap = false;
    params.Width = 7;
    params.SetDefaults();
    EXPECT_EQ(params.Width, 7); // no bitmap: the size stays
}

// Copies a record whose every field holds its other value into a fresh one, then checks each
// field: NotAssigned fields keep the destination's default, the six image indexes are checked
// apart, and every other field must arrive with the source's value.
TEST(IOParamsAssign, CopiesEveryFieldExceptTheRunState) {
    TIOParamsVals source, dest;
    SetAllOther(source);
    dest.Assign(source);
    // The image indexes all take the source's CurImageIndex (below).
    const std::set<std::string> indexes = {"ImageIndex",    "TiffImageIndex", "DcxImageIndex",
                                           "GifImageIndex", "IcoImageIndex",  "CurImageIndex"};
    for (const FieldCase& f : AllFields()) {
        SCOPED_TRACE(f.Name);
        if (indexes.count(f.Name) != 0) continue;
        if (NotAssigned.count(f.Name))
            EXPECT_TRUE(f.IsDefault(dest));
        else
            EXPECT_TRUE(f.IsOther(dest));
    }
    // The source's CurImageIndex is 9 in the table, so this also shows the TIFF index did not keep
    // its own value of 3.
    EXPECT_EQ(dest.TiffImageIndex, source.CurImageIndex);
}

// The destination starts with every index at 9, a value none of the cases expects, so an index
// Assign left untouched would show up. The third case expects 0: the cursor index is used even
// when it is zero and all the other indexes are 7.
TEST(IOParamsAssign, EveryImageIndexTakesTheSourcesCurImageIndex) {
    struct Case {
        const char* name;
        std::array<int32_t, 6> source; // Image, Tiff, Gif, Dcx, Ico, Cur
        int32_t expected;
    };
    const Case cases[] = {{"all different", {1, 2, 3, 4, 5, 6}, 6},
                          {"the cursor's alone set", {0, 0, 0, 0, 0, 5}, 5},
                          {"all but the cursor's set", {7, 7, 7, 7, 7, 0}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals source, dest;
        dest.SetImageIndex(9);
        source.ImageIndex = c.source[0];
        source.TiffImageIndex = c.source[1];
        source.GifImageIndex = c.source[2];
        source.DcxImageIndex = c.source[3];
        source.IcoImageIndex = c.source[4];
        source.CurImageIndex = c.source[5];
        dest.Assign(source);
        for (const int32_t index : {dest.ImageIndex, dest.TiffImageIndex, dest.GifImageIndex,
                                    dest.DcxImageIndex, dest.IcoImageIndex, dest.CurImageIndex})
            EXPECT_EQ(index, c.expected);
    }
}

// The destination has an owner, so the resolution must reach the owner's view as well as the
// record.
TEST(IOParamsAssign, ResolutionGoesThroughTheSettersAndKeepsTheExactExifValue) {
    FakeOwner owner;
    TIOParamsVals source, dest(&owner);
    // The source's whole-number DpiX becomes 71 while the exact 71.9 is kept in the EXIF field;
    // Assign has to carry both through.
    source.SetExifXResolution(71.9);
    source.SetExifYResolution(95.5);
    // Building the destination with an owner already pushed the default 300; clearing X leaves
    // only the calls made by Assign, which must be exactly one with 71. The Y list is not cleared,
    // so it holds 300 then 95 and only its last value is checked.
    owner.ViewDpiX.clear();
    dest.Assign(source);
    EXPECT_EQ(dest.DpiX, 71);
    EXPECT_EQ(dest.DpiY, 95);
    EXPECT_EQ(dest.ExifXResolution, 71.9);
    EXPECT_EQ(dest.ExifYResolution, 95.5);
    EXPECT_EQ(owner.ViewDpiX, std::vector<int32_t>{71});
    EXPECT_EQ(owner.ViewDpiY.back(), 95);
}

// Fills every kind of owned data in the source, then shows that Assign gives the destination
// separate copies with the same content.
TEST(IOParamsAssign, MakesPrivateCopiesOfPaletteListsAndMetadata) {
    TIOParamsVals source, dest;
    TVLRGB* palette = source.AllocPalette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7};
    source.GifComments.Add(u"gif");
    source.PngTextKeys.Add(u"Title");
    source.PngTextValues.Add(u"Value");
    source.PxmComments.Add(u"pnm");
    source.DicomTags.AddTag(0x10, 0x20, "PN", "Doe", 3);
    source.IPTCInfo.AddItem(2, 120, 4, "note");
    AddMarker(source.JpegMarkers, 0xFE, {'h', 'i'});
    FillMakerNote(source.ExifMakerNote, 3);
    // The destination already holds a DICOM tag, so a count of exactly 1 after Assign shows its
    // tags were replaced, not added to.
    dest.DicomTags.AddTag(1, 1, "", nullptr, 0);

    dest.Assign(source);
    ASSERT_EQ(dest.GetPaletteCount(), 256);
    // A different pointer with equal bytes shows a deep copy; 768 is 256 entries of 3 bytes each.
    EXPECT_NE(dest.GetPalette(), source.GetPalette());
    EXPECT_EQ(std::memcmp(dest.GetPalette(), source.GetPalette(), 768), 0);
    EXPECT_EQ(dest.GifComments, source.GifComments);
    EXPECT_EQ(dest.PngTextKeys, source.PngTextKeys);
    EXPECT_EQ(dest.PngTextValues, source.PngTextValues);
    EXPECT_EQ(dest.PxmComments, source.PxmComments);
    ASSERT_EQ(dest.DicomTags.GetCount(), 1);
    EXPECT_EQ(dest.DicomTags.GetTag(0).Group, 0x10);
    ASSERT_EQ(dest.IPTCInfo.GetCount(), 1);
    EXPECT_EQ(dest.IPTCInfo.GetDataSet(0), 120);
    ASSERT_EQ(dest.JpegMarkers.GetCount(), 1);
    EXPECT_EQ(dest.JpegMarkers.GetMarkerType(0), 0xFE);
    ASSERT_EQ(dest.ExifMakerNote.GetEntryCount(), 3);
    EXPECT_EQ(dest.ExifMakerNote.GetEntry(2).Tag, 0x12);
    // Three entries of 12 bytes after the 2-byte count: 38 bytes.
    EXPECT_EQ(dest.ExifMakerNote.Data().GetSize(), 2 + 36);

    // Entry 0 of the destination still holds i = 0, 255 − i = 255 and 7 after the source's palette
    // is changed, so the two palettes share no storage.
    palette[0] = {1, 2, 3};
    EXPECT_EQ(dest.GetPalette()[0], (TVLRGB{0, 255, 7}));

    // From a source without palette or maker note, the destination's are dropped.
    TIOParamsVals empty;
    // Unlike the thumbnail below, the palette and the maker note follow the source even when the
    // source has none.
    dest.Assign(empty);
    EXPECT_EQ(dest.GetPalette(), nullptr);
    EXPECT_EQ(dest.GetPaletteCount(), 0);
    EXPECT_EQ(dest.ExifMakerNote.GetEntryCount(), 0);
    EXPECT_EQ(dest.ExifMakerNote.Data().GetSize(), 0);
}

// Assign copies the thumbnail's pixels into a new bitmap, and keeps the destination's own
// thumbnail when the source has none.
TEST(IOParamsAssign, ExifThumbnailIsCopiedOrKept) {
    TIOParamsVals source, dest;
    source.ExifThumbnail = Picture(5, 3, 40);
    dest.Assign(source);
    ASSERT_NE(dest.ExifThumbnail, nullptr);
    EXPECT_NE(dest.ExifThumbnail.get(), source.ExifThumbnail.get());
    EXPECT_TRUE(SamePixels(*dest.ExifThumbnail, *source.ExifThumbnail));

    // A source without thumbnail leaves the destination's own; one with a thumbnail replaces it.
    TIOParamsVals other;
    dest.Assign(other);
    ASSERT_NE(dest.ExifThumbnail, nullptr);
    // Still the first source's pixels, so the thumbnail-less Assign left it alone.
    EXPECT_TRUE(SamePixels(*dest.ExifThumbnail, *source.ExifThumbnail));
    // Seed 90 gives pixels unlike the first picture's, so the check after the next Assign can only
    // pass if the thumbnail was replaced.
    other.ExifThumbnail = Picture(2, 2, 90);
    dest.Assign(other);
    ASSERT_NE(dest.ExifThumbnail, nullptr);
    EXPECT_TRUE(SamePixels(*dest.ExifThumbnail, *other.ExifThumbnail));
}

// Every EncodingOptions field must take the source's other value and every other field must stay
// at its default, so a field copied by mistake fails just as one missed does; the palette and
// comment list must not be copied either.
TEST(IOParamsCopyEncodingOptions, CopiesExactlyTheEncodingOptions) {
    TIOParamsVals source, dest;
    SetAllOther(source);
    source.AllocPalette(2);
    source.GifComments.Add(u"x");
    dest.CopyEncodingOptions(source);
    for (const FieldCase& f : AllFields()) {
        SCOPED_TRACE(f.Name);
        if (EncodingOptions.count(f.Name))
            EXPECT_TRUE(f.IsOther(dest));
        else
            EXPECT_TRUE(f.IsDefault(dest));
    }
    EXPECT_EQ(dest.GetPalette(), nullptr);
    EXPECT_EQ(dest.GifComments.Count(), 0);
}

// What a read is asked for, kept from one file to the next.
const std::set<std::string> ReadOptions = {
    // The options a read follows and the codecs.
    "ImageIndex", "LoadThumbnail", "AdjustOrientation", "TiffImageIndex", "TiffSubIndex",
    "TiffTileIndex", "TiffLZWDecompress", "TiffLZWCompress", "TiffAdjustOrientation",
    "DcxImageIndex", "GifImageIndex", "GifLZWDecompress", "GifLZWCompress", "JpegDCTMethod",
    "JpegScale", "JpegAdjustOrientation", "JpegLoadExifThumbnail", "IcoImageIndex", "IcoBackground",
    "CurImageIndex", "CurBackground", "MediaFrameCount", "MediaFrameDelay", "RawHalfSize",
    "RawGamma", "RawBrightness", "RawRedScale", "RawBlueScale", "RawQuickInterpolate",
    "RawAutoWhiteBalance", "RawCameraWhiteBalance", "RawFourColorRGB", "RawLoadThumbnail",
    "RawHalfBrightness", "RawPixelsBGR", "RawPixelsPlanar", "RawPixelsRowAlign",
    "RawPixelsHeaderSize", "PsdLoadLayers", "PsdReplaceLayers", "NativePixelFormat",
    // Save options of formats no reader fills.
    "PsPaperWidth", "PsPaperHeight", "PsCompression", "PsTitle", "PdfPaperWidth", "PdfPaperHeight",
    "PdfCompression", "PdfTitle", "PdfAuthor", "PdfSubject", "PdfKeywords", "PdfCreator",
    "PdfProducer"};
// What the component keeps of the file being read, and the reader's counters.
const std::set<std::string> ReadNotes = {
    "FileName",         "FileType",           "Width", "Height", "DpiX", "DpiY",
    "JpegWarningCount", "JpegLastMessageCode"};

// A load starts from a fresh record: every field a file can carry goes back to its default, and
// what no file carries stays: the options a read follows, the save options of formats no reader
// fills, the codecs and the reader's counters, and the save options the caller set since the
// last file was read (here every one, no file having been read).
TEST(IOParamsResetInfo, ForgetsTheFileAndKeepsTheOptions) {
    // Dirties the record, then calls ResetInfo once with no read in between, so every option the
    // caller wrote since construction still counts as the caller's setting.
    TIOParamsVals params;
    SetAllOther(params);
    params.GifComments.Add(u"c");
    params.PxmComments.Add(u"p");
    params.PngTextKeys.Add(u"k");
    params.PngTextValues.Add(u"v");
    params.DicomTags.AddTag(8, 16, "CS", "AB", 2);
    params.IPTCInfo.AddItem(2, 5, 3, "abc");
    AddMarker(params.JpegMarkers, 0xE0, {'J'});
    params.ExifThumbnail = Picture(2, 2, 1);
    params.AllocPalette(2);
    params.ResetInfo();
    // The options a caller sets for saving; with the read options and the reader's notes they make
    // every field that must keep its other value.
    std::set<std::string> kept = {
        // Save options the caller set.
        "BitsPerSample",    "SamplesPerPixel", "TiffCompression",       "TiffPhotometric",
        "TiffPlanarConfig", "TiffJpegQuality", "TiffJpegColorSpace",    "TiffDeflateLevel",
        "TiffFillOrder",    "GifInterlaced",   "GifTransparent",        "GifTransparentColor",
        "JpegColorSpace",   "JpegQuality",     "JpegChromaSubsampling", "JpegOptimalHuffman",
        "JpegSmoothing",    "JpegProgressive", "J2000ColorSpace",       "J2000Rate",
        "J2000Progression", "PcxVersion",      "PcxCompression",        "BmpHeaderVersion",
        "BmpCompression",   "BmpWriteAlpha",   "PngInterlaced",         "PngFilter",
        "PngCompression",   "TgaCompressed",   "TgaGrayLevel",          "IcoSizes",
        "IcoBitCounts"};
    kept.insert(ReadOptions.begin(), ReadOptions.end());
    kept.insert(ReadNotes.begin(), ReadNotes.end());
    for (const FieldCase& f : AllFields()) {
        SCOPED_TRACE(f.Name);
        // The Targa date is the day of the load.
        if (f.Name == "TgaDate") continue;
        // Any field not in the kept set is file data and must be back at its default.
        if (kept.count(f.Name))
            EXPECT_TRUE(f.IsOther(params));
        else
            EXPECT_TRUE(f.IsDefault(params));
    }
    EXPECT_EQ(params.GifComments.Count() + params.PxmComments.Count() + params.PngTextKeys.Count() +
                  params.PngTextValues.Count(),
              0);
    EXPECT_EQ(params.DicomTags.GetCount() + params.IPTCInfo.GetCount() +
                  params.JpegMarkers.GetCount(),
              0);
    EXPECT_EQ(params.ExifThumbnail, nullptr);
    EXPECT_EQ(params.GetPalette(), nullptr);
}

// A read option the last read changed (the page a reader stored back in every format's index,
// the page count it stored in the media frame count) was that file's: the next file is read with
// the value the option had before that read, unless the caller set it since.
TEST(IOParamsResetInfo, AReadOptionTheReaderChangedGoesWithItsFile) {
    // For each read option a load is simulated: ResetInfo starts it, SetOther stands for the
    // reader's write, and NoteLoadedOptions ends it. The next ResetInfo must bring back the value
    // from before the load, which here is the default.
    for (const FieldCase& f : AllFields()) {
        if (ReadOptions.count(f.Name) == 0) continue;
        SCOPED_TRACE(f.Name);
        TIOParamsVals params;
        params.ResetInfo();
        f.SetOther(params);
        params.NoteLoadedOptions();
        // NoteLoadedOptions does not undo the reader's write; the value stays until the next load
        // begins.
        EXPECT_TRUE(f.IsOther(params));
        params.ResetInfo();
        EXPECT_TRUE(f.IsDefault(params));
        // The reader's value is gone for good: the read after it left the option alone.
        params.NoteLoadedOptions();
        params.ResetInfo();
        EXPECT_TRUE(f.IsDefault(params));
    }
    // Set by the caller before the read and left alone by the reader: the caller's still.
    {
        // The caller writes every option before the first load and the reader writes none of them,
        // so after a full load cycle each read option still holds the caller's value.
        TIOParamsVals params;
        SetAllOther(params);
        params.ResetInfo();
        params.NoteLoadedOptions();
        params.ResetInfo();
        for (const FieldCase& f : AllFields()) {
            SCOPED_TRACE(f.Name);
            if (ReadOptions.count(f.Name)) EXPECT_TRUE(f.IsOther(params));
        }
    }
    // The six image indexes, in the same order as the Expected vectors below.
    const auto indexes = [](const TIOParamsVals& P) {
        return std::vector<int32_t>{P.ImageIndex,    P.TiffImageIndex, P.DcxImageIndex,
                                    P.GifImageIndex, P.IcoImageIndex,  P.CurImageIndex};
    };
    // Each case runs one load in which the reader stores a page and an image count, then shows
    // which indexes the next load starts from.
    struct Case {
        const char* Name;
        int32_t CallerBefore; // every format's index the caller set before the read, or -1
        int32_t Stored;       // the page the reader stored back
        // The caller after the read: nothing, the TIFF index alone, or every index.
        void (*After)(TIOParamsVals& Params, int32_t Stored);
        std::vector<int32_t> Expected;
    };
    // Case 1: the caller set nothing, so the stored page 2 is dropped and every index goes back to
    // 0. Case 2: the caller asked for 5 and the reader stored 2, so every index goes back to 5.
    // Case 3: after the load the caller writes only the TIFF index, and that write counts even
    // though it equals the stored 2, so only the TIFF index stays at 2. Case 4: SetImageIndex
    // writes every index, so all six keep 2.
    const std::vector<Case> cases = {
        {"stored page forgotten", -1, 2, [](TIOParamsVals&, int32_t) {}, {0, 0, 0, 0, 0, 0}},
        {"asked page clamped by the reader, asked again",
         5,
         2,
         [](TIOParamsVals&, int32_t) {},
         {5, 5, 5, 5, 5, 5}},
        {"the TIFF index set to the stored page",
         -1,
         2,
         [](TIOParamsVals& P, int32_t Stored) { P.TiffImageIndex = Stored; },
         {0, 2, 0, 0, 0, 0}},
        {"every index set to the stored page",
         -1,
         2,
         [](TIOParamsVals& P, int32_t Stored) { P.SetImageIndex(Stored); },
         {2, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIOParamsVals params;
        // SetImageCount during the load also writes MediaFrameCount, so its return to 40 shows
        // that a count the reader stored goes with its file like the indexes do.
        params.MediaFrameCount = 40;
        // SetImageIndex rather than single fields, so every format's index is the caller's before
        // the load starts.
        if (c.CallerBefore >= 0) params.SetImageIndex(c.CallerBefore);
        params.ResetInfo();
        params.SetImageIndex(c.Stored);
        params.SetImageCount(3);
        params.NoteLoadedOptions();
        c.After(params, c.Stored);
        params.ResetInfo();
        EXPECT_EQ(indexes(params), c.Expected);
        EXPECT_EQ(params.MediaFrameCount, 40);
    }
}

// Only the first 0xE1 marker whose payload begins with "Exif" and a zero byte is removed. The
// remaining cases leave everything in place: an XMP APP1 block, a second Exif block, an Exif
// payload under a different marker type, "Exif" followed by a non-zero byte, and a payload too
// short to hold the prefix.
TEST(IOParamsClearExif, DropsOnlyTheFirstExifApp1Marker) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> markers;
        std::vector<std::vector<uint8_t>> remaining;
    };
    const std::vector<Case> cases = {
        {"xmp then exif", {{0xE1, XmpPayload()}, {0xE1, ExifPayload(1)}}, {XmpPayload()}},
        {"two exif blocks", {{0xE1, ExifPayload(1)}, {0xE1, ExifPayload(2)}}, {ExifPayload(2)}},
        {"exif payload in another marker", {{0xE2, ExifPayload(1)}}, {ExifPayload(1)}},
        {"Exif without its zero byte",
         {{0xE1, {'E', 'x', 'i', 'f', 'X'}}},
         {{'E', 'x', 'i', 'f', 'X'}}},
        {"short payload", {{0xE1, {'E', 'x'}}}, {{'E', 'x'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals params;
        for (const auto& [type, payload] : c.markers)
            AddMarker(params.JpegMarkers, type, payload);
        params.ClearExif();
        // The count shows how many markers were removed; the loop then checks which markers were
        // kept and in what order.
        ASSERT_EQ(params.JpegMarkers.GetCount(), static_cast<int32_t>(c.remaining.size()));
        for (size_t i = 0; i < c.remaining.size(); ++i) {
            const uint8_t* data = params.JpegMarkers.GetMarkerData(static_cast<int32_t>(i));
            // Compares only as many bytes as the expected payload holds.
            EXPECT_EQ(std::vector<uint8_t>(data, data + c.remaining[i].size()), c.remaining[i]);
        }
    }
}

// After ClearExif every field whose name begins with Exif, and HasExif, must be back at its
// default, while every other field keeps its other value.
TEST(IOParamsClearExif, EmptiesTheGroupThumbnailAndMakerNote) {
    TIOParamsVals params;
    SetAllOther(params);
    params.ExifThumbnail = Picture(2, 2, 9);
    FillMakerNote(params.ExifMakerNote, 4);
    params.ClearExif();
    for (const FieldCase& f : AllFields()) {
        SCOPED_TRACE(f.Name);
        // rfind with start position 0 tests only for the prefix, so a name such as
        // JpegLoadExifThumbnail, with Exif in the middle, is not counted as EXIF.
        if (f.Name.rfind("Exif", 0) == 0 || f.Name == "HasExif")
            EXPECT_TRUE(f.IsDefault(params));
        else
            EXPECT_TRUE(f.IsOther(params));
    }
    EXPECT_EQ(params.ExifThumbnail, nullptr);
    EXPECT_EQ(params.ExifMakerNote.GetEntryCount(), 0);
    EXPECT_EQ(params.ExifMakerNote.Data().GetSize(), 0);
}

// Each setter writes a group of fields together: the image index into six fields, the image count
// into five, orientation adjustment into three, and thumbnail loading into the generic and JPEG
// flags. The TIFF and EXIF orientations mirror each other whichever setter is used.
TEST(IOParamsSetters, KeepRelatedFieldsInStep) {
    TIOParamsVals params;
    params.SetImageIndex(3);
    for (int32_t v : {params.ImageIndex, params.TiffImageIndex, params.DcxImageIndex,
                      params.GifImageIndex, params.IcoImageIndex, params.CurImageIndex})
        EXPECT_EQ(v, 3);
    params.SetImageCount(9);
    for (int32_t v : {params.ImageCount, params.TiffImageCount, params.AviFrameCount,
                      params.GifImageCount, params.MediaFrameCount})
        EXPECT_EQ(v, 9);
    params.SetAdjustOrientation(true);
    EXPECT_TRUE(params.AdjustOrientation && params.TiffAdjustOrientation &&
                params.JpegAdjustOrientation);
    params.SetLoadThumbnail(true);
    EXPECT_TRUE(params.LoadThumbnail && params.JpegLoadExifThumbnail);
    params.SetRawLoadThumbnail(true);
    EXPECT_TRUE(params.RawLoadThumbnail);
    params.SetExifOrientation(6);
    EXPECT_EQ(params.TiffOrientation, 6);
    EXPECT_EQ(params.ExifOrientation, 6);
    params.SetTIFFOrientation(3);
    EXPECT_EQ(params.ExifOrientation, 3);
}

TEST(IOParamsSetters, ExifResolutionKeepsTheExactValue) {
    TIOParamsVals params;
    params.SetExifXResolution(71.9);
    EXPECT_EQ(params.DpiX, 71);
    EXPECT_EQ(params.ExifXResolution, 71.9);
    params.SetDpiX(72);
    EXPECT_EQ(params.ExifXResolution, 72.0);
    params.SetExifYResolution(-3.7);
    EXPECT_EQ(params.DpiY, -3);

    // Values read from a file that do not fit the integer resolution.
    const double inf = std::numeric_limits<double>::infinity();
    // 1e12 is above the int32 range, so it is clamped to the maximum; negative infinity is clamped
    // to the minimum.
    params.SetExifXResolution(1e12);
    EXPECT_EQ(params.DpiX, std::numeric_limits<int32_t>::max());
    params.SetExifXResolution(-inf);
    EXPECT_EQ(params.DpiX, std::numeric_limits<int32_t>::min());
    // NaN has no integer value, so the whole-number resolution becomes 0 while the EXIF field
    // keeps the NaN.
    params.SetExifXResolution(std::nan(""));
    EXPECT_EQ(params.DpiX, 0);
    EXPECT_TRUE(std::isnan(params.ExifXResolution));
}

// Each indexed setter writes into its own array and the getter reads back from it, using the last
// valid index of each array (1 of 2, 5 of 6, 2 of 3, 0 of 6, 1 of 2).
TEST(IOParamsSetters, IndexedExifEntriesStayInTheirArrays) {
    TIOParamsVals params;
    params.SetExifWhitePoint(1, 0.33);
    params.SetExifPrimaryChromaticities(5, 0.06);
    params.SetExifYCbCrCoefficients(2, 0.114);
    params.SetExifReferenceBlackWhite(0, 16);
    params.SetExifISOSpeedRatings(1, 400);
    EXPECT_EQ(params.GetExifWhitePoint(1), 0.33);
    EXPECT_EQ(params.GetExifPrimaryChromaticities(5), 0.06);
    EXPECT_EQ(params.GetExifYCbCrCoefficients(2), 0.114);
    EXPECT_EQ(params.GetExifReferenceBlackWhite(0), 16);
    EXPECT_EQ(params.GetExifISOSpeedRatings(1), 400);

    // Out of range: nothing is written next to the array, and 0 is read.
    const double rating = params.ExifDigitalZoomRatio;
    // Index 2 is one past the end and −1 is one before the start; the array still reads {0, 0.33}
    // afterwards, so neither write reached an element.
    params.SetExifWhitePoint(2, 9);
    params.SetExifWhitePoint(-1, 9);
    params.SetExifISOSpeedRatings(2, 9);
    params.SetExifReferenceBlackWhite(6, 9);
    params.SetExifYCbCrCoefficients(3, 9);
    params.SetExifPrimaryChromaticities(6, 9);
    EXPECT_EQ(params.ExifWhitePoint, (A2{0, 0.33}));
    EXPECT_EQ(params.ExifISOSpeedRatings, (std::array<int32_t, 2>{0, 400}));
    EXPECT_EQ(params.ExifDigitalZoomRatio, rating);
    EXPECT_EQ(params.GetExifWhitePoint(2), 0.0);
    EXPECT_EQ(params.GetExifISOSpeedRatings(-1), 0);
}

// Counts from 1 to 65536 are accepted, and new entries read as the zero colour. A rejected count
// returns null and also drops the palette the record held, which is why the checks after each
// rejected call find no palette even though 16 entries were allocated before.
TEST(IOParamsPalette, AllocatesOnlySaneCounts) {
    TIOParamsVals params;
    ASSERT_NE(params.AllocPalette(16), nullptr);
    EXPECT_EQ(params.GetPaletteCount(), 16);
    EXPECT_EQ(params.GetPalette()[15], TVLRGB{});
    for (int32_t bad : {0, -1, 65537}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(params.AllocPalette(bad), nullptr);
        EXPECT_EQ(params.GetPalette(), nullptr);
        EXPECT_EQ(params.GetPaletteCount(), 0);
    }
    EXPECT_NE(params.AllocPalette(65536), nullptr);
    params.FreePalette();
    EXPECT_EQ(params.GetPaletteCount(), 0);
}

// The annotation holder is created on first request, and later requests return the same object.
// Its Parent points back at the record that owns it. Assign gives the destination its own copy,
// with Parent pointing at the destination, and Assign from a record without one drops it, as do
// ResetInfo and SetDefaults.
TEST(IOParamsImagingAnnot, MadeOnFirstUseCopiedAndFreed) {
    TIOParamsVals source, dest;
    EXPECT_EQ(source.ImagingAnnot, nullptr);
    TVLImagingAnnot* annot = source.GetImagingAnnot();
    EXPECT_EQ(source.GetImagingAnnot(), annot);
    EXPECT_EQ(annot->Parent, &source);
    auto mark = std::make_unique<TVLImagingObject>();
    mark->Attributes.MarkType = 3;
    mark->Points = {{1, 2}, {3, 4}};
    annot->Objects.push_back(std::move(mark));

    // The source holds one mark with two points; the copy must have its own object with the same
    // points.
    dest.Assign(source);
    ASSERT_NE(dest.ImagingAnnot, nullptr);
    EXPECT_NE(dest.ImagingAnnot.get(), annot);
    EXPECT_EQ(dest.ImagingAnnot->Parent, &dest);
    ASSERT_EQ(dest.ImagingAnnot->Objects.size(), 1u);
    EXPECT_EQ(dest.ImagingAnnot->Objects[0]->Points, annot->Objects[0]->Points);

    TIOParamsVals none;
    dest.Assign(none);
    EXPECT_EQ(dest.ImagingAnnot, nullptr);
    source.ResetInfo();
    EXPECT_EQ(source.ImagingAnnot, nullptr);
    source.GetImagingAnnot();
    source.SetDefaults();
    EXPECT_EQ(source.ImagingAnnot, nullptr);
}

// The sRGB profile is created valid on first request; the embedded and default profiles are
// created empty. Assign copies each profile the source holds, even an empty one.
TEST(IOParamsProfiles, MadeOnFirstUseCopiedAndFreed) {
    TIOParamsVals source, dest;
    EXPECT_EQ(source.EmbeddedICC, nullptr);
    TVLICC* srgb = source.GetSRGBICCProfile();
    EXPECT_TRUE(srgb->IsValid());
    EXPECT_EQ(source.GetSRGBICCProfile(), srgb);
    EXPECT_FALSE(source.GetEmbeddedICCProfile()->IsValid()); // created empty
    EXPECT_FALSE(source.GetDefaultICCProfile()->IsValid());
    source.GetEmbeddedICCProfile()->Assign(srgb);

    // The destination creates its own default profile first; the source's was created empty above,
    // so after Assign the destination's profile is a copy of that empty one.
    dest.GetDefaultICCProfile();
    dest.Assign(source);
    ASSERT_NE(dest.SRGBICC, nullptr);
    EXPECT_NE(dest.SRGBICC.get(), srgb);
    EXPECT_TRUE(dest.SRGBICC->IsValid());
    ASSERT_NE(dest.EmbeddedICC, nullptr);
    EXPECT_TRUE(dest.EmbeddedICC->IsValid());
    ASSERT_NE(dest.DefaultICC, nullptr); // the source has one (empty): so has the copy
    EXPECT_FALSE(dest.DefaultICC->IsValid());

    // From a source without profiles, the destination's are freed.
    TIOParamsVals none;
    // The source has none of the three profiles, so all of the destination's are freed.
    dest.Assign(none);
    EXPECT_EQ(dest.EmbeddedICC, nullptr);
    EXPECT_EQ(dest.SRGBICC, nullptr);
    EXPECT_EQ(dest.DefaultICC, nullptr);

    // ResetInfo forgets only the file's own profile; SetDefaults all three.
    source.ResetInfo();
    EXPECT_EQ(source.EmbeddedICC, nullptr);
    EXPECT_NE(source.SRGBICC, nullptr);
    EXPECT_NE(source.DefaultICC, nullptr);
    source.SetDefaults();
    EXPECT_EQ(source.SRGBICC, nullptr);
    EXPECT_EQ(source.DefaultICC, nullptr);
}

// A caller's code written when the save options were plain fields compiles and reads as before:
// members of a record option, an element of a list option, a cast to the field's type; and every
// such write is the caller's setting, where an assignment of the value the option held is too.
TEST(IOParamsSaveOption, ReadsAndWritesLikeThePlainField) {
    // Member access through a record option, subscripting of a list option and a cast to the
    // option's type each work as on a plain field, and each write makes the option set.
    // NoteLoadedOptions clears those marks, and the next write sets the mark again.
    TIOParamsVals params;
    params.GifTransparentColor.r = 200;
    params.GifTransparentColor.g = params.GifTransparentColor.r / 2;
    EXPECT_EQ(params.GifTransparentColor.g, 100);
    const TVLRGB colour = params.GifTransparentColor;
    EXPECT_EQ(colour.r, 200);
    EXPECT_TRUE(params.GifTransparentColor.IsSet());
    params.IcoSizes[1] = {32, 32};
    params.IcoBitCounts[1] = 4;
    EXPECT_EQ(params.IcoSizes.size(), 16u);
    EXPECT_EQ(params.IcoSizes[1].Width, 32);
    EXPECT_TRUE(params.IcoSizes.IsSet());
    EXPECT_TRUE(params.IcoBitCounts.IsSet());
    // Casting 0 to the option's type and assigning it gives j2GrayScale, so this enum's zero value
    // is j2GrayScale.
    params.J2000ColorSpace = static_cast<decltype(params.J2000ColorSpace)>(0);
    EXPECT_EQ(params.J2000ColorSpace, j2GrayScale);
    EXPECT_TRUE(params.J2000ColorSpace.IsSet());
    EXPECT_EQ(static_cast<int>(params.J2000ColorSpace), 0);
    params.PcxCompression = static_cast<decltype(params.PcxCompression)>(1);
    EXPECT_TRUE(params.PcxCompression.IsSet());
    // Taken back as a file's, each reads unset until the caller writes it again.
    params.NoteLoadedOptions();
    EXPECT_FALSE(params.GifTransparentColor.IsSet());
    EXPECT_FALSE(params.IcoSizes.IsSet());
    EXPECT_FALSE(params.J2000ColorSpace.IsSet());
    params.GifTransparentColor.b = 9;
    EXPECT_TRUE(params.GifTransparentColor.IsSet());
    params.J2000ColorSpace = j2GrayScale;
    EXPECT_TRUE(params.J2000ColorSpace.IsSet());
    // A record option made from a value of the field's own type and assigned, and a write through
    // a reference or a pointer of the field's type.
    params.NoteLoadedOptions();
    // Assigns back the value the option already holds; even so, the option becomes set again after
    // NoteLoadedOptions had cleared it.
    const TVLRGB same = params.GifTransparentColor;
    params.GifTransparentColor = static_cast<decltype(params.GifTransparentColor)>(same);
    EXPECT_TRUE(params.GifTransparentColor.IsSet());
    // The reference and pointer are taken now, and each is used only after a later
    // NoteLoadedOptions, so the checks show that a write through an old handle still marks the
    // option. Each write changes g, from 100 to 1 and then from 1 to 2.
    TVLRGB& colourRef = params.GifTransparentColor;
    TVLRGB* colourPtr = &params.GifTransparentColor;
    params.NoteLoadedOptions();
    colourRef.g = 1;
    EXPECT_TRUE(params.GifTransparentColor.IsSet());
    params.NoteLoadedOptions();
    colourPtr->g = 2;
    EXPECT_EQ(params.GifTransparentColor.g, 2);
    EXPECT_TRUE(params.GifTransparentColor.IsSet());
    // A fresh record's options are nobody's setting.
    const TIOParamsVals fresh;
    EXPECT_FALSE(fresh.PcxCompression.IsSet());
    EXPECT_FALSE(fresh.BmpCompression.IsSet());
    EXPECT_FALSE(fresh.IcoSizes.IsSet());
}

// A caller's swap of an option with a plain value of the field's type, and a structured binding of
// a record option or a list option, compile and work as on the plain fields; the swap is the
// caller's setting whatever the value, and a write through a bound member counts once it changes
// the value, as one through a reference to the field does.
TEST(IOParamsSaveOption, SwapsWithAPlainValueAndBindsTheRecordsMembers) {
    // Swapping an option with a plain int exchanges the two values and marks the option set; this
    // holds for the unqualified swap found through using std::swap, for std::ranges::swap with the
    // option as the second operand, and for a swap with an equal value.
    TIOParamsVals params;
    int32_t quality = 55;
    using std::swap;
    swap(params.JpegQuality, quality);
    EXPECT_EQ(params.JpegQuality, 55);
    EXPECT_EQ(quality, 80);
    EXPECT_TRUE(params.JpegQuality.IsSet());
    params.NoteLoadedOptions();
    std::ranges::swap(quality, params.JpegQuality);
    EXPECT_EQ(params.JpegQuality, 80);
    EXPECT_EQ(quality, 55);
    EXPECT_TRUE(params.JpegQuality.IsSet());
    params.NoteLoadedOptions();
    // Equal to the option's current value, so the swap changes nothing and yet marks the option
    // set.
    int32_t same = params.JpegQuality;
    swap(params.JpegQuality, same);
    EXPECT_TRUE(params.JpegQuality.IsSet());
    TVLRGB colour{.b = 1, .g = 2, .r = 3};
    swap(params.GifTransparentColor, colour);
    EXPECT_EQ(params.GifTransparentColor.Get(), (TVLRGB{.b = 1, .g = 2, .r = 3}));
    // After the swap the local colour holds the option's old value, the zero colour.
    EXPECT_EQ(colour, TVLRGB{});
    EXPECT_TRUE(params.GifTransparentColor.IsSet());

    params.GifTransparentColor = TVLRGB{.b = 10, .g = 20, .r = 30};
    params.NoteLoadedOptions();
    // A copy binding only reads the option, so the mark stays clear, as the check after the const
    // binding confirms.
    auto [b, g, r] = params.GifTransparentColor;
    EXPECT_EQ(b, 10);
    EXPECT_EQ(g, 20);
    EXPECT_EQ(r, 30);
    const auto& [cb, cg, cr] = std::as_const(params).GifTransparentColor;
    EXPECT_EQ(cb + cg + cr, 60);
    EXPECT_FALSE(params.GifTransparentColor.IsSet());
    // A mutable binding refers to the option's own members; writing 31 over r's 30 changes the
    // value and so marks the option.
    auto& [mb, mg, mr] = params.GifTransparentColor;
    mr = 31;
    EXPECT_EQ(params.GifTransparentColor.r, 31);
    EXPECT_EQ(mb + mg, 30);
    EXPECT_TRUE(params.GifTransparentColor.IsSet());

    // A list option reports 16 elements through tuple_size, which is what lets it be bound to
    // sixteen names.
    static_assert(std::tuple_size_v<decltype(params.IcoBitCounts)> == 16);
    auto& [c0, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15] =
        params.IcoBitCounts;
    // Entry 0 holds the default 8, and entries 1 to 14 hold zero, as IcoBits sets them.
    EXPECT_EQ(c0, 8);
    c15 = 4;
    EXPECT_EQ(params.IcoBitCounts[15], 4);
    EXPECT_EQ(c1 + c2 + c3 + c4 + c5 + c6 + c7 + c8 + c9 + c10 + c11 + c12 + c13 + c14, 0);
}

// An option assigned from another record's, copied, moved, swapped, or through a temporary or a
// function's result, is the caller's setting whatever that record's mark, so it stays a request
// when the next file is read, also where it equals what the last file left; the same value left by
// a file goes with it, and a whole record copied keeps the file's mark.
TEST(IOParamsSaveOption, AnOptionAssignedFromAnotherRecordsIsTheCallers) {
    // OptionAssignments comes from the included header; each entry is applied by AssignFrom to one
    // JPEG quality and one colour option, and BothSides marks the entries that also write the
    // other record.
    constexpr TVLRGB colour{.b = 1, .g = 2, .r = 3};
    for (const TOptionAssignment& assignment : OptionAssignments) {
        SCOPED_TRACE(assignment.Name);
        // Both records as a reader left them: its writes are the file's.
        TIOParamsVals params, other;
        // Both records are given the same values, and then NoteLoadedOptions marks those values as
        // a file's, not the caller's.
        for (TIOParamsVals* record : {&params, &other}) {
            record->JpegQuality = 35;
            record->GifTransparentColor = colour;
            record->NoteLoadedOptions();
        }
        // A whole record copied with Assign keeps the file's mark, so both options must read unset
        // on the copy.
        TIOParamsVals copy;
        copy.Assign(other);
        EXPECT_FALSE(copy.JpegQuality.IsSet());
        EXPECT_FALSE(copy.GifTransparentColor.IsSet());

        AssignFrom(assignment.How, params.JpegQuality, other.JpegQuality);
        AssignFrom(assignment.How, params.GifTransparentColor, other.GifTransparentColor);
        std::vector<TIOParamsVals*> assigned{&params};
        if (assignment.BothSides) assigned.push_back(&other);
        // Each record the assignment wrote now has both options set, so ResetInfo keeps 35 and the
        // colour even though those equal what the file left.
        for (TIOParamsVals* record : assigned) {
            EXPECT_TRUE(record->JpegQuality.IsSet());
            EXPECT_TRUE(record->GifTransparentColor.IsSet());
            record->ResetInfo();
            EXPECT_EQ(record->JpegQuality, 35);
            EXPECT_EQ(record->GifTransparentColor.r, colour.r);
            EXPECT_EQ(record->GifTransparentColor.b, colour.b);
        }
        // When the assignment did not write the other record, its options are still the file's, so
        // ResetInfo returns them to the defaults of a value-initialised TIOParamsFields.
        if (!assignment.BothSides) {
            other.ResetInfo();
            EXPECT_EQ(other.JpegQuality, TIOParamsFields{}.JpegQuality);
            EXPECT_EQ(other.GifTransparentColor.r, 0);
        }
    }
}

namespace {

// Every option of the record, listed here apart from the record's own lists: the save options and
// the image indexes.
constexpr auto EverySaveOption = std::tuple{
    &TIOParamsFields::BitsPerSample,         &TIOParamsFields::SamplesPerPixel,
    &TIOParamsFields::TiffCompression,       &TIOParamsFields::TiffPhotometric,
    &TIOParamsFields::TiffPlanarConfig,      &TIOParamsFields::TiffJpegQuality,
    &TIOParamsFields::TiffJpegColorSpace,    &TIOParamsFields::TiffDeflateLevel,
    &TIOParamsFields::TiffFillOrder,         &TIOParamsFields::GifInterlaced,
    &TIOParamsFields::GifTransparent,        &TIOParamsFields::GifTransparentColor,
    &TIOParamsFields::JpegColorSpace,        &TIOParamsFields::JpegQuality,
    &TIOParamsFields::JpegChromaSubsampling, &TIOParamsFields::JpegOptimalHuffman,
    &TIOParamsFields::JpegSmoothing,         &TIOParamsFields::JpegProgressive,
    &TIOParamsFields::J2000ColorSpace,       &TIOParamsFields::J2000Rate,
    &TIOParamsFields::J2000Progression,      &TIOParamsFields::PcxVersion,
    &TIOParamsFields::PcxCompression,        &TIOParamsFields::BmpHeaderVersion,
    &TIOParamsFields::BmpCompression,        &TIOParamsFields::BmpWriteAlpha,
    &TIOParamsFields::PngInterlaced,         &TIOParamsFields::PngFilter,
    &TIOParamsFields::PngCompression,        &TIOParamsFields::TgaCompressed,
    &TIOParamsFields::TgaGrayLevel,          &TIOParamsFields::IcoSizes,
    &TIOParamsFields::IcoBitCounts,
};
// The six image indexes, in the same order as the index vectors of the ResetInfo test.
constexpr auto EveryImageIndex = std::tuple{
    &TIOParamsFields::ImageIndex,    &TIOParamsFields::TiffImageIndex,
    &TIOParamsFields::DcxImageIndex, &TIOParamsFields::GifImageIndex,
    &TIOParamsFields::IcoImageIndex, &TIOParamsFields::CurImageIndex,
};

// Calls Do with each member pointer of Options and its index there.
template <typename Tuple, typename F> void EachOption(const Tuple& Options, F&& Do) {
    // std::apply unpacks the tuple into a pack of member pointers, each of its own type, so Do
    // must be generic. The comma fold calls Do left to right, which makes index count 0, 1, 2 and
    // so on in tuple order.
    std::apply(
        [&](auto... Option) {
            size_t index = 0;
            (Do(Option, index++), ...);
        },
        Options);
}

// Which options of Options a record holds as set.
template <typename Tuple> std::vector<bool> Marks(const TIOParamsFields& Record, Tuple Options) {
    // One flag per option, in tuple order, so two records' marks can be compared as vectors.
    std::vector<bool> marks;
    EachOption(Options, [&](auto Option, size_t) { marks.push_back((Record.*Option).IsSet()); });
    return marks;
}

} // namespace

// A whole record copied, made or assigned, from a record or moved, keeps each option's mark: a
// set option stays set and one a reader left stays unset. Assign keeps the save options' marks
// (it sets the image indexes through their setter).
TEST(IOParamsSaveOption, AWholeRecordCopiedKeepsEveryMark) {
    // Running once with the even options set and once with the odd ones gives a source with both
    // set and unset marks in each run, so a copy that set every mark or cleared every mark would
    // fail.
    for (const size_t parity : {0, 1}) {
        SCOPED_TRACE(parity == 0 ? "even options set" : "odd options set");
        TIOParamsVals source;
        // Clears every mark first, so only the options setSome writes are set.
        source.NoteLoadedOptions();
        const auto setSome = [&](auto Option, size_t Index) {
            // Assigning an option its own current value marks it set without changing any value.
            if (Index % 2 == parity) source.*Option = (source.*Option).Get();
        };
        EachOption(EverySaveOption, setSome);
        EachOption(EveryImageIndex, setSome);
        const std::vector<bool> saveMarks = Marks(source, EverySaveOption);
        const std::vector<bool> indexMarks = Marks(source, EveryImageIndex);
        // Guards the premise: the source must hold at least one set and one unset save option.
        ASSERT_NE(std::count(saveMarks.begin(), saveMarks.end(), true), 0);
        ASSERT_NE(std::count(saveMarks.begin(), saveMarks.end(), false), 0);
        const auto keeps = [&](const TIOParamsFields& Copy, bool WithIndexes) {
            EXPECT_EQ(Marks(Copy, EverySaveOption), saveMarks);
            if (WithIndexes) {
                EXPECT_EQ(Marks(Copy, EveryImageIndex), indexMarks);
            }
        };

        // Copy construction from the source.
        const TIOParamsFields made(source);
        keeps(made, true);
        // Assigned over records whose options are all set, and over fresh ones (all unset).
        TIOParamsFields allSet, fresh, movedOver;
        // Marks every option of allSet, so the copy assignment over it must clear the marks the
        // source does not hold.
        const auto set = [&](auto Option, size_t) { allSet.*Option = (allSet.*Option).Get(); };
        EachOption(EverySaveOption, set);
        EachOption(EveryImageIndex, set);
        // Fills movedOver with all-set marks, so the move assignment from a temporary below has
        // marks to overwrite.
        movedOver = allSet;
        allSet = source;
        keeps(allSet, true);
        fresh = source;
        keeps(fresh, true);
        movedOver = TIOParamsFields(source);
        keeps(movedOver, true);
        // Move construction from a record that itself got its marks by move assignment.
        const TIOParamsFields movedInto(std::move(movedOver));
        keeps(movedInto, true);
        TIOParamsVals assigned;
        // Assign is checked for the save options' marks only.
        assigned.Assign(source);
        keeps(assigned, false);
    }
}
