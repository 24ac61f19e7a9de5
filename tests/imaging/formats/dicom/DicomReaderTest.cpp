// The DICOM reader on the files of make_dicom_fixtures.py: grey frames against the DICOM
// toolkit's rendering, colour frames against their samples, every encoding of a picture alike,
// the tag list against pydicom's walk; the dictionary rows the reader relies on, hand-made edge
// cases and damage (also in a bounded fuzz loop), and loading through the I/O component.
#include "imaging/formats/dicom/VLDicomReader.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLStreams.h"
#include "imaging/core/VLTagsHandler.h"
#include "imaging/formats/dicom/VLDicomDictionary.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VistrelIO.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const char* const Python = "/usr/bin/python3";
const char* const Explicit = "1.2.840.10008.1.2.1";

TBytes ReadFile(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One read with its own record, bitmap and abort flag.
struct TRead {
    bool Aborting = false;
    TVLProgressRecord Progress;
    TIOParamsVals Params;
    TVLBitmap Bitmap;

    TRead() { Progress.AbortFlag = &Aborting; }
    explicit TRead(const TBytes& Bytes, int32_t ImageIndex = 0, bool ParamsOnly = false) : TRead() {
        Params.ImageIndex = ImageIndex;
        Run(Bytes, ParamsOnly ? nullptr : &Bitmap, ParamsOnly);
    }
    void Run(const TBytes& Bytes, TVLBitmap* Target, bool ParamsOnly) {
        TVLMemStream stream(const_cast<uint8_t*>(Bytes.data()), int64_t(Bytes.size()));
        ReadDICOMStream(stream, Params, Target, Progress, ParamsOnly);
    }
    int32_t TagCount(uint16_t Group, uint16_t Element) const {
        int32_t n = 0;
        for (int32_t i = 0; i < Params.DicomTags.GetCount(); ++i)
            n += Params.DicomTags.GetTag(i).Group == Group &&
                 Params.DicomTags.GetTag(i).Element == Element;
        return n;
    }
};

// The bitmap's samples, rows from the top: grey levels, or red, green, blue bytes.
std::vector<int32_t> SamplesOf(TVLBitmap& Bitmap) {
    std::vector<int32_t> out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            switch (Bitmap.GetPixelFormat()) {
            case TVLPixelFormat::vl8g:
                out.push_back(row[x]);
                break;
            case TVLPixelFormat::vl16g:
                out.push_back(reinterpret_cast<const uint16_t*>(row)[x]);
                break;
            default:
                out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
                break;
            }
        }
    }
    return out;
}

// ---- Hand-made files ------------------------------------------------------------------------

// Explicit little-endian elements one after another.
class TDataSet {
public:
    TDataSet& Element(uint16_t G, uint16_t E, const char* VR, const TBytes& Value) {
        Header(G, E, VR, uint32_t(Value.size()));
        FBytes.insert(FBytes.end(), Value.begin(), Value.end());
        return *this;
    }
    TDataSet& Text(uint16_t G, uint16_t E, const char* VR, std::string Value) {
        if (Value.size() % 2 != 0) Value += std::strcmp(VR, "UI") == 0 ? '\0' : ' ';
        return Element(G, E, VR, TBytes(Value.begin(), Value.end()));
    }
    TDataSet& US(uint16_t G, uint16_t E, uint16_t V) {
        return Element(G, E, "US", {uint8_t(V), uint8_t(V >> 8)});
    }
    // An element header alone: a sequence or encapsulated value of Length (undefined: ~0u).
    TDataSet& Header(uint16_t G, uint16_t E, const char* VR, uint32_t Length) {
        Put16(G), Put16(E);
        FBytes.insert(FBytes.end(), {uint8_t(VR[0]), uint8_t(VR[1])});
        static const std::set<std::string> Long = {"OB", "OW", "SQ", "UN", "UT", "UC", "UR"};
        if (Long.count(VR) != 0) {
            Put16(0);
            Put32(Length);
        } else {
            Put16(uint16_t(Length));
        }
        return *this;
    }
    // An item or delimitation tag and its length.
    TDataSet& Item(uint16_t E, uint32_t Length, const TBytes& Value = {}) {
        Put16(0xFFFE), Put16(E), Put32(Length);
        FBytes.insert(FBytes.end(), Value.begin(), Value.end());
        return *this;
    }
    TDataSet& Image(uint16_t Rows, uint16_t Cols, uint16_t Samples, uint16_t Bits) {
        US(0x0028, 0x0002, Samples)
            .Text(0x0028, 0x0004, "CS", Samples == 1 ? "MONOCHROME2" : "RGB");
        US(0x0028, 0x0010, Rows).US(0x0028, 0x0011, Cols).US(0x0028, 0x0100, Bits);
        return US(0x0028, 0x0101, Bits).US(0x0028, 0x0102, Bits - 1).US(0x0028, 0x0103, 0);
    }
    TDataSet& Pixels(const TBytes& Value) { return Element(0x7FE0, 0x0010, "OB", Value); }
    const TBytes& Bytes() const { return FBytes; }

private:
    void Put16(uint32_t V) { FBytes.insert(FBytes.end(), {uint8_t(V), uint8_t(V >> 8)}); }
    void Put32(uint32_t V) { Put16(V), Put16(V >> 16); }
    TBytes FBytes;
};

// A PS3.10 file: preamble, "DICM", the transfer syntax, then the data set.
TBytes FileOf(const std::string& Syntax, const TDataSet& Data) {
    TBytes out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    const TBytes meta = TDataSet().Text(0x0002, 0x0010, "UI", Syntax).Bytes();
    out.insert(out.end(), meta.begin(), meta.end());
    out.insert(out.end(), Data.Bytes().begin(), Data.Bytes().end());
    return out;
}

TBytes Ramp(size_t Count) {
    TBytes out(Count);
    for (size_t i = 0; i < Count; ++i)
        out[i] = uint8_t(i * 7);
    return out;
}

// A 3 x 2 grey picture of 8 bits.
TBytes SmallFile(const std::string& Syntax = Explicit) {
    return FileOf(Syntax, TDataSet().Image(2, 3, 1, 8).Pixels(Ramp(6)));
}

// ---- The value dictionary -------------------------------------------------------------------

TEST(DicomDictionary, HoldsTheRowsTheReaderReliesOn) {
    const std::tuple<uint16_t, uint16_t, const char*> rows[] = {
        {0x0000, 0x0000, "UL"},
        {0x0002, 0x0010, "UI"},
        {0x0028, 0x0002, "US"},
        {0x0028, 0x0004, "CS"},
        {0x0028, 0x0006, "US"},
        {0x0028, 0x0008, "IS"},
        {0x0028, 0x0010, "US"},
        {0x0028, 0x0011, "US"},
        {0x0028, 0x0100, "US"},
        {0x0028, 0x0101, "US"},
        {0x0028, 0x0103, "US"},
        {0x0028, 0x1050, "DS"},
        {0x0028, 0x1051, "DS"},
        {0x0028, 0x1052, "DS"},
        {0x0028, 0x1053, "DS"},
        {0x0040, 0xA160, "UT"},
        {0x0088, 0x0200, "SQ"},
        // Data-dependent VRs, and what the dictionary does not hold, take the file's VR.
        {0x7FE0, 0x0010, "xs"},
        {0x0028, 0x0106, "xs"},
        {0x0009, 0x0010, "xs"},
        {0x0029, 0x1010, "xs"},
        {0xFFFF, 0xFFFF, "xs"},
        {0xFFFC, 0xFFFC, "OB"},
        {0xFFFE, 0xE000, "!!"},
        {0xFFFE, 0xE00D, "!!"},
        {0xFFFE, 0xE0DD, "!!"},
        // Repeating groups: every even group of the range, no odd one, none beyond.
        {0x6000, 0x0010, "US"},
        {0x601E, 0x0010, "US"},
        {0x6001, 0x0010, "xs"},
        {0x6020, 0x0010, "xs"},
        {0x5002, 0x0005, "US"},
        {0x6004, 0x3000, "xs"},
    };
    for (const auto& [group, element, vr] : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << group << "," << element);
        EXPECT_STREQ(DicomDictionaryVR(group, element), vr);
    }
}

// ---- The generated files --------------------------------------------------------------------

// One line of cases.txt.
struct TCase {
    std::string Name, Syntax;
    int32_t Rows = 0, Cols = 0, Samples = 0, BitsAllocated = 0, BitsStored = 0, Signed = 0;
    std::string Photometric;
    int32_t Planar = 0, Frames = 0, Frame = 0;
    std::string Ref, Frag;

    bool Negative() const {
        return Syntax == "1.2.840.10008.1.2.1.99" || Syntax == "1.2.840.10008.1.2.4.80";
    }
    bool Native() const { return Frag == "-"; }
    bool Windowed() const { return Name.rfind("window", 0) == 0; }
    // Native grey of up to 8 bits is shown as stored, with no value mapping.
    bool StoredAsIs() const { return Native() && Samples == 1 && BitsStored <= 8; }
};

class DicomFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new fs::path(UniqueTempPath("dicomfixtures"));
        Made = std::system((std::string(Python) + " '" + TestsDir +
                            "/imaging/formats/dicom/make_dicom_fixtures.py' '" + Dir->string() +
                            "' >/dev/null 2>&1")
                               .c_str()) == 0;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*Dir);
        delete Dir;
    }
    void SetUp() override {
        if (!Made) SV_SKIP_WITHOUT_REFERENCE("pydicom, numpy and the DICOM toolkit");
    }

    static std::vector<TCase> Cases() {
        std::vector<TCase> cases;
        std::ifstream in(*Dir / "cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            TCase c;
            std::istringstream f(line);
            f >> c.Name >> c.Syntax >> c.Rows >> c.Cols >> c.Samples >> c.BitsAllocated >>
                c.BitsStored >> c.Signed >> c.Photometric >> c.Planar >> c.Frames >> c.Frame >>
                c.Ref >> c.Frag;
            cases.push_back(c);
        }
        return cases;
    }
    static TCase Case(const std::string& Name) {
        for (const TCase& c : Cases())
            if (c.Name == Name) return c;
        ADD_FAILURE() << "no case " << Name;
        return {};
    }
    static std::string File(const std::string& Name) { return (*Dir / Name).string(); }
    static TBytes Bytes(const std::string& Name) { return ReadFile(*Dir / (Name + ".dcm")); }

    static bool Helper(const std::string& Args, std::string& Output) {
        return RunTool(std::string(Python) + " '" + TestsDir +
                           "/imaging/formats/dicom/dicom_reference.py' " + Args,
                       Output);
    }

    // A native file of the case's frame: the case itself, or its reference samples in a copy of
    // its data set, which MakeNativeFiles wrote.
    static std::string NativeFile(const TCase& Case) {
        return File(Case.Name + (Case.Native() ? ".dcm" : ".twin.dcm"));
    }
    // Writes the copies NativeFile names for Cases, in one run of the helper.
    static bool MakeNativeFiles(const std::vector<TCase>& Cases) {
        std::string args;
        for (const TCase& c : Cases)
            if (!c.Native())
                args += " '" + File(c.Name + ".dcm") + "' '" + File(c.Ref) + "' '" + NativeFile(c) +
                        "'";
        std::string log;
        return args.empty() || Helper("twin" + args, log);
    }

    // The toolkit's rendering of frame Frame as an ASCII grey map: the file's first window, its
    // smallest to its largest value, or for grey shown as stored no window at all.
    static bool Rendering(const std::string& Path, const TCase& Case, int32_t Frame,
                          std::vector<int32_t>& Out, int32_t& Max) {
        const std::string out = Path + ".pgm";
        const char* window = Case.StoredAsIs() ? "-W " : Case.Windowed() ? "+Wi 1 " : "+Wm ";
        const std::string command = std::string("dcm2pnm ") + window +
                                    (Case.BitsStored <= 8 ? "+opb " : "+opw ") + "+F " +
                                    std::to_string(Frame + 1) + " '" + Path + "' '" + out + "'";
        std::string log;
        if (!RunTool(command, log)) return false;
        std::ifstream in(out);
        std::string magic;
        int32_t w = 0, h = 0;
        in >> magic >> w >> h >> Max;
        Out.assign(size_t(w) * h, 0);
        for (int32_t& v : Out)
            in >> v;
        return magic == "P2" && bool(in);
    }

    static inline fs::path* Dir = nullptr;
    static inline bool Made = false;
};

// The frame a case's reference describes; native multi-frame files are read at their last frame.
int32_t FrameOf(const TCase& Case) {
    return Case.Native() ? Case.Frames - 1 : Case.Frame;
}

// Native grey frames of up to 8 bits stored are their stored bits at the top of the byte,
// MONOCHROME1 inverted, with no value mapping: pydicom's samples so moved, and near the toolkit's
// rendering without a window. Other grey frames, mapped back from 0 .. full scale into the
// range of the toolkit's rendering, lie within 1 of it: unwindowed, both stretch the smallest to
// the largest value; windowed, the toolkit leaves the window's output as it is while the reader
// stretches it too.
TEST_F(DicomFiles, GreyFramesEqualTheToolkitRendering) {
    if (!ToolExists("dcm2pnm")) SV_SKIP_WITHOUT_REFERENCE("dcm2pnm");
    std::vector<TCase> grey;
    for (const TCase& c : Cases())
        if (!c.Negative() && c.Samples == 1) grey.push_back(c);
    ASSERT_TRUE(MakeNativeFiles(grey));
    int32_t compared = 0;
    for (const TCase& c : grey) {
        SCOPED_TRACE(c.Name);
        const int32_t frame = FrameOf(c);
        TRead read(Bytes(c.Name), frame);
        ASSERT_FALSE(read.Aborting);
        EXPECT_EQ(read.Params.ImageIndex, frame);
        EXPECT_EQ(read.Params.ImageCount, c.Frames);
        EXPECT_EQ(read.Bitmap.GetPixelFormat(),
                  c.BitsStored <= 8 ? TVLPixelFormat::vl8g : TVLPixelFormat::vl16g);
        std::vector<int32_t> reference;
        int32_t max = 0;
        ASSERT_TRUE(Rendering(NativeFile(c), c, c.Native() ? frame : 0, reference, max));
        const std::vector<int32_t> ours = SamplesOf(read.Bitmap);
        ASSERT_EQ(ours.size(), reference.size());
        ++compared;
        if (c.StoredAsIs()) {
            // pydicom's samples (of frame c.Frame) give the exact values; the toolkit scales
            // instead of shifting and rounds its inversion, so it lies within the bits below the
            // stored ones.
            TRead refFrame(Bytes(c.Name), c.Frame);
            const std::vector<int32_t> atRef = SamplesOf(refFrame.Bitmap);
            const TBytes stored = ReadFile(*Dir / c.Ref);
            const int32_t shift = 8 - c.BitsStored;
            const bool invert = c.Photometric == "MONOCHROME1";
            const size_t bytes = c.BitsAllocated / 8;
            ASSERT_EQ(stored.size(), ours.size() * bytes);
            for (size_t i = 0; i < ours.size(); ++i) {
                const int32_t sample =
                    bytes == 1 ? stored[i] : stored[2 * i] | stored[2 * i + 1] << 8;
                const int32_t exact = ((sample & ((1 << c.BitsStored) - 1)) << shift) & 255;
                ASSERT_EQ(atRef[i], invert ? 255 - exact : exact) << "sample " << i;
                ASSERT_LE(std::abs(ours[i] - reference[i]), 1 << shift) << "sample " << i;
            }
            continue;
        }
        const auto [lo, hi] = std::minmax_element(reference.begin(), reference.end());
        const double full = c.BitsStored <= 8 ? 255 : 65535;
        const double range = *hi - *lo;
        double worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(*lo + ours[i] / full * range - reference[i]));
        EXPECT_LE(worst, 1.0);
    }
    EXPECT_GE(compared, 40);
}

TEST_F(DicomFiles, ColourFramesEqualTheirSamples) {
    int32_t compared = 0;
    for (const TCase& c : Cases()) {
        if (c.Negative() || c.Samples != 3) continue;
        SCOPED_TRACE(c.Name);
        TRead read(Bytes(c.Name), FrameOf(c));
        ASSERT_FALSE(read.Aborting);
        ASSERT_EQ(read.Bitmap.GetPixelFormat(), TVLPixelFormat::vl24RGB);
        const TBytes ref = ReadFile(*Dir / c.Ref);
        EXPECT_EQ(SamplesOf(read.Bitmap), std::vector<int32_t>(ref.begin(), ref.end()));
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

// The first values of the rescale and window, as written.
std::string MappingOf(const TRead& Read) {
    std::string mapping;
    const TVLDICOMTags& tags = Read.Params.DicomTags;
    for (int32_t i = 0; i < tags.GetCount(); ++i) {
        const TVLDICOMTag& t = tags.GetTag(i);
        if (t.Group != 0x0028 || t.Element < 0x1050 || t.Element > 0x1053 || t.Data.empty())
            continue;
        const std::string text(t.Data.begin(), t.Data.end() - 1);
        mapping += std::to_string(t.Element) + "=" + text.substr(0, text.find('\\')) + ";";
    }
    return mapping;
}

// Cases holding the same samples under the same attributes (native in every byte order and VR
// encoding, run-length, lossless with every predictor, beside an icon or 32-bit-length elements)
// decode to the same bitmap.
TEST_F(DicomFiles, EveryEncodingOfAPictureDecodesAlike) {
    std::map<std::string, std::pair<std::string, std::vector<int32_t>>> first;
    int32_t matched = 0;
    for (const TCase& c : Cases()) {
        if (c.Negative()) continue;
        SCOPED_TRACE(c.Name);
        TRead read(Bytes(c.Name), c.Frame);
        ASSERT_FALSE(read.Aborting);
        const TBytes ref = ReadFile(*Dir / c.Ref);
        const std::string key = std::string(ref.begin(), ref.end()) + "|" + c.Photometric + "|" +
                                std::to_string(c.BitsStored) + "|" + std::to_string(c.Signed) +
                                "|" + MappingOf(read);
        const std::vector<int32_t> samples = SamplesOf(read.Bitmap);
        const auto [at, added] = first.try_emplace(key, c.Name, samples);
        if (added) continue;
        EXPECT_EQ(samples, at->second.second) << "differs from " << at->second.first;
        ++matched;
    }
    EXPECT_GE(matched, 40);
}

TEST_F(DicomFiles, Monochrome1IsInverted) {
    for (const auto& [mono1, mono2, full] :
         {std::tuple{"mono1_8", "native8", 255}, std::tuple{"mono1_16", "native16", 65535}}) {
        SCOPED_TRACE(mono1);
        TRead inverted(Bytes(mono1)), plain(Bytes(mono2));
        std::vector<int32_t> expected = SamplesOf(plain.Bitmap);
        for (int32_t& v : expected)
            v = full - v;
        EXPECT_EQ(SamplesOf(inverted.Bitmap), expected);
    }
}

// Every element up to the pixel data, in file order, with the VR and length pydicom sees.
TEST_F(DicomFiles, TagListFollowsPydicomsWalk) {
    const std::vector<std::string> names = {"native8",
                                            "native16_big",
                                            "native8_implicit",
                                            "bare",
                                            "explicit_long_vrs",
                                            "icon",
                                            "icon_explicit_length",
                                            "window_multi",
                                            "rle_frames",
                                            "jpll_frames_offsets",
                                            "baseline_grey",
                                            "jpegls16"};
    // pydicom's walks of every file, in one run: each file's lines, then an empty line.
    std::string files;
    for (const std::string& name : names)
        files += " '" + File(name + ".dcm") + "'";
    std::string walks;
    ASSERT_TRUE(Helper("walk" + files, walks));
    std::istringstream expected(walks);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TRead read(Bytes(name), 0, true);
        const TVLDICOMTags& tags = read.Params.DicomTags;
        std::string line;
        int32_t i = 0;
        for (; std::getline(expected, line) && !line.empty(); ++i) {
            ASSERT_LT(i, tags.GetCount()) << "missing " << line;
            std::istringstream fields(line);
            std::string group, element, vr;
            int64_t length = 0;
            fields >> group >> element >> vr >> length;
            const TVLDICOMTag& t = tags.GetTag(i);
            char ours[16];
            std::snprintf(ours, sizeof ours, "%04X %04X %c%c", t.Group, t.Element, t.VR[0],
                          t.VR[1]);
            EXPECT_EQ(ours, group + " " + element + " " + vr);
            // Values that were read carry their length; sequences and items carry no data.
            if (length > 0 && vr != "SQ" && group != "FFFE") {
                EXPECT_EQ(t.DataLen, length) << line;
            }
        }
        EXPECT_EQ(i, tags.GetCount());
    }
}

// Frame ImageIndex of the frames there, whether an offset table, one fragment per frame or the
// value length locates it; an index past the last frame is no frame of the file, and fails.
TEST_F(DicomFiles, ImageIndexBeyondTheLastFrameFails) {
    for (const char* name :
         {"multiframe16", "jpll_frames_offsets", "jpll_frames_no_offsets", "rle_frames"}) {
        SCOPED_TRACE(name);
        TRead beyond(Bytes(name), 3), last(Bytes(name), 2), first(Bytes(name), 0);
        EXPECT_TRUE(beyond.Aborting);
        EXPECT_TRUE(beyond.Bitmap.IsEmpty());
        EXPECT_EQ(beyond.Params.ImageCount, 3);
        EXPECT_FALSE(last.Aborting);
        EXPECT_EQ(last.Params.ImageIndex, 2);
        EXPECT_NE(SamplesOf(last.Bitmap), SamplesOf(first.Bitmap));
    }
}

TEST_F(DicomFiles, AttributesOfTheTopLevelAloneMakeThePicture) {
    // A window centre of 0 is a window; a multi-valued one takes its first values.
    TRead plain(Bytes("native16")), centre0(Bytes("window_centre0")), window(Bytes("window")),
        multi(Bytes("window_multi"));
    EXPECT_NE(SamplesOf(centre0.Bitmap), SamplesOf(plain.Bitmap));
    EXPECT_NE(SamplesOf(window.Bitmap), SamplesOf(centre0.Bitmap));
    EXPECT_EQ(SamplesOf(multi.Bitmap), SamplesOf(window.Bitmap));
    // The icon's rows, columns and pixel data are listed, not taken.
    for (const char* name : {"icon", "icon_explicit_length"}) {
        SCOPED_TRACE(name);
        TRead icon(Bytes(name)), main(Bytes("native8"));
        EXPECT_EQ(icon.TagCount(0x0028, 0x0010), 2);
        EXPECT_EQ(icon.TagCount(0x7FE0, 0x0010), 1);
        EXPECT_EQ(icon.Params.Width, 37);
        EXPECT_EQ(SamplesOf(icon.Bitmap), SamplesOf(main.Bitmap));
    }
}

TEST_F(DicomFiles, ParametersOnlyLeaveThePixelsAlone) {
    TRead read;
    ASSERT_TRUE(read.Bitmap.Allocate(3, 3, TVLPixelFormat::vl8g));
    read.Run(Bytes("rle_frames"), &read.Bitmap, true);
    TRead nil(Bytes("jpegls16"), 0, true);
    for (TRead* r : {&read, &nil}) {
        EXPECT_FALSE(r->Aborting);
        EXPECT_EQ(r->Params.Width, 37);
        EXPECT_EQ(r->Params.Height, 23);
        EXPECT_EQ(r->Params.OriginalWidth, 37);
        EXPECT_EQ(r->Params.BitsPerSample, 16);
        EXPECT_EQ(r->Params.SamplesPerPixel, 1);
        EXPECT_GT(r->Params.DicomTags.GetCount(), 10);
    }
    EXPECT_EQ(read.Params.ImageCount, 3);
    EXPECT_EQ(read.Bitmap.GetWidth(), 3);
}

TEST_F(DicomFiles, SyntaxesWithoutADecoderAbort) {
    for (const TCase& c : Cases()) {
        if (!c.Negative()) continue;
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(TRead(Bytes(c.Name)).Aborting);
    }
}

// Damaged and random data ends the read inside the input under the sanitizers.
TEST_F(DicomFiles, DamagedFilesEndCleanly) {
    for (const char* name : {"native16_big", "rgb_planar1_implicit", "rle_frames",
                             "jpll_frames_offsets", "jpllrgb_sv4", "baseline_rgb", "icon"}) {
        SCOPED_TRACE(name);
        FuzzParser(
            Bytes(name),
            [](const uint8_t* Data, int32_t Length) {
                const bool paramsOnly = Length % 3 == 0;
                TRead read;
                read.Params.ImageIndex = Length % 4;
                TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
                IsDICOMStream(stream);
                ReadDICOMStream(stream, read.Params, paramsOnly ? nullptr : &read.Bitmap,
                                read.Progress, paramsOnly);
            },
            600);
    }
}

// ---- pydicom's test files -------------------------------------------------------------------

// Baseline JPEG frames of three components are RGB or YCbCr as their JFIF or Adobe marker says,
// else as their component ids say (1, 2, 3 or "R", "G", "B"), else as the photometric
// interpretation says: ids 0, 1, 2 with no marker are RGB in a file labelled RGB, while ids
// 1, 2, 3 are YCbCr even there. Each file against pydicom's pixels of itself, or of its lossless
// run-length twin for the pictures the toolkits coded with loss.
TEST(DicomPydicomFiles, BaselineColourFollowsTheMarkerTheIdsAndThePhotometric) {
    std::string folder;
    const std::string helper =
        std::string(Python) + " '" + TestsDir + "/imaging/formats/dicom/dicom_reference.py' ";
    if (!RunTool(helper + "testfiles", folder)) SV_SKIP_WITHOUT_REFERENCE("pydicom");
    folder.erase(folder.find_last_not_of(" \n") + 1);
    if (!fs::exists(fs::path(folder) / "SC_jpeg_no_color_transform.dcm"))
        SV_SKIP_WITHOUT_REFERENCE("pydicom's test files");
    const std::pair<const char*, const char*> files[] = {
        // Ids 0, 1, 2, no marker, labelled RGB.
        {"SC_jpeg_no_color_transform.dcm", "SC_jpeg_no_color_transform.dcm"},
        // The same with an Adobe marker saying no transform.
        {"SC_jpeg_no_color_transform_2.dcm", "SC_jpeg_no_color_transform_2.dcm"},
        // Ids 1, 2, 3, subsampled, no marker, labelled RGB: YCbCr.
        {"SC_rgb_jpeg_lossy_gdcm.dcm", "SC_rgb_rle.dcm"},
        // JFIF, labelled YBR_FULL.
        {"SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_rle.dcm"},
        // Ids "R", "G", "B" and an Adobe marker, labelled RGB.
        {"SC_rgb_dcmtk_+eb+cr.dcm", "SC_rgb_rle.dcm"},
    };
    ScratchFolder dir;
    for (const auto& [name, reference] : files) {
        SCOPED_TRACE(name);
        std::string log;
        const std::string pixels = dir.File("pixels.bin");
        ASSERT_TRUE(
            RunTool(helper + "pixels '" + folder + "/" + reference + "' '" + pixels + "'", log));
        const TBytes expected = ReadFile(pixels);
        TRead read(ReadFile(fs::path(folder) / name));
        ASSERT_FALSE(read.Aborting);
        const std::vector<int32_t> ours = SamplesOf(read.Bitmap);
        ASSERT_EQ(ours.size(), expected.size());
        double error = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            error += std::abs(ours[i] - expected[i]);
        // The run-length twin differs from what the lossy coding kept by about 3 on average;
        // reading the components in the wrong colour space differs by about 50.
        EXPECT_LE(error / double(ours.size()), 3.0);
    }
}

// ---- Hand-made edge cases -------------------------------------------------------------------

struct THandMade {
    const char* Name;
    TBytes Bytes;
    bool Aborts;
    // The picture's width, 0 for none.
    int32_t Width;
};

TBytes BareExplicit() {
    return TDataSet().Text(0x0008, 0x0060, "CS", "OT").Image(2, 3, 1, 8).Pixels(Ramp(6)).Bytes();
}

// The icon in a sequence and item of undefined length, before the main picture's attributes.
TBytes UndefinedIcon() {
    TDataSet d;
    d.Header(0x0088, 0x0200, "SQ", ~0u).Item(0xE000, ~0u).Image(4, 5, 1, 8).Pixels(Ramp(20));
    d.Item(0xE00D, 0).Item(0xE0DD, 0).Image(2, 3, 1, 8).Pixels(Ramp(6));
    return FileOf(Explicit, d);
}

// Run-length data whose header names Count segments at Offset.
TBytes RunLength(uint32_t Count, uint32_t Offset, const TBytes& Segment) {
    TBytes frame(64, 0);
    frame[0] = uint8_t(Count);
    frame[4] = uint8_t(Offset), frame[5] = uint8_t(Offset >> 8);
    frame.insert(frame.end(), Segment.begin(), Segment.end());
    TDataSet d;
    d.Image(2, 3, 1, 8).Header(0x7FE0, 0x0010, "OB", ~0u).Item(0xE000, 0);
    d.Item(0xE000, uint32_t(frame.size()), frame).Item(0xE0DD, 0);
    return FileOf("1.2.840.10008.1.2.5", d);
}

// Encapsulated data whose offset table points to Offset.
TBytes OffsetTable(uint32_t Offset) {
    TDataSet d;
    d.Image(2, 3, 1, 8).Text(0x0028, 0x0008, "IS", "2").Header(0x7FE0, 0x0010, "OB", ~0u);
    d.Item(0xE000, 8, {0, 0, 0, 0, uint8_t(Offset), uint8_t(Offset >> 8), 0, 0});
    const TBytes packets = {5, 1, 2, 3, 4, 5, 6};
    TBytes frame(64, 0);
    frame[0] = 1, frame[4] = 64;
    frame.insert(frame.end(), packets.begin(), packets.end());
    d.Item(0xE000, uint32_t(frame.size()), frame).Item(0xE000, uint32_t(frame.size()), frame);
    return FileOf("1.2.840.10008.1.2.5", d.Item(0xE0DD, 0));
}

TBytes Truncated(TBytes Bytes, size_t Cut) {
    Bytes.resize(Bytes.size() - Cut);
    return Bytes;
}

TEST(DicomHandMade, EdgesAndDamage) {
    // Three literal bytes, then one repeated three times.
    const TBytes twoRuns = {2, 10, 20, 30, 0xFE, 40};
    const THandMade cases[] = {
        {"bare explicit data set", BareExplicit(), false, 3},
        {"undefined-length icon sequence", UndefinedIcon(), false, 3},
        {"run-length frame", RunLength(1, 64, twoRuns), false, 3},
        {"offset table naming both frames", OffsetTable(uint32_t(8 + 71)), false, 3},
        {"offset table between fragments", OffsetTable(5), false, 3},
        {"unknown transfer syntax", SmallFile("1.2.3.4"), true, 0},
        {"extended JPEG", SmallFile("1.2.840.10008.1.2.4.51"), true, 0},
        {"JPEG 2000", SmallFile("1.2.840.10008.1.2.4.90"), true, 0},
        {"three samples of 16 bits",
         FileOf(Explicit, TDataSet().Image(2, 3, 3, 16).Pixels(Ramp(36))), true, 0},
        {"one bit a sample", FileOf(Explicit, TDataSet().Image(2, 3, 1, 1).Pixels(Ramp(1))), true,
         0},
        {"pixel data shorter than the frame", Truncated(SmallFile(), 2), true, 3},
        {"value running past the end",
         FileOf(Explicit, TDataSet().Header(0x0010, 0x0010, "UT", 1000).Image(2, 3, 1, 8)), true,
         0},
        {"run-length segment count 0", RunLength(0, 64, twoRuns), true, 0},
        {"run-length offset inside the header", RunLength(1, 8, twoRuns), true, 0},
        {"run-length segment ending early", RunLength(1, 64, {1, 10, 20}), true, 3},
        {"encapsulated value without items",
         FileOf("1.2.840.10008.1.2.5",
                TDataSet().Image(2, 3, 1, 8).Header(0x7FE0, 0x0010, "OB", ~0u).Item(0xE0DD, 0)),
         true, 0},
        {"fragment running past the end", Truncated(RunLength(1, 64, twoRuns), 12), true, 3},
        {"native pixel data of undefined length",
         FileOf(Explicit, TDataSet().Image(2, 3, 1, 8).Header(0x7FE0, 0x0010, "OB", ~0u)), true, 0},
        {"deflated data set", SmallFile("1.2.840.10008.1.2.1.99"), true, 0},
        {"rescale beyond the range of a double",
         FileOf(Explicit,
                TDataSet().Text(0x0028, 0x1053, "DS", "1e308").Image(2, 3, 1, 8).Pixels(Ramp(6))),
         false, 3},
        {"half an element header", Truncated(SmallFile(), 6 + 12 + 4), true, 0},
    };
    for (const THandMade& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead read(c.Bytes);
        EXPECT_EQ(read.Aborting, c.Aborts);
        EXPECT_EQ(read.Bitmap.GetWidth(), c.Width);
    }
}

// Elements the dictionary knows take its VR whatever the file writes; others the file's.
TEST(DicomHandMade, RecordedVRs) {
    TDataSet d;
    d.Text(0x0008, 0x0060, "LO", "OT").Text(0x0009, 0x0010, "LO", "MAKER");
    d.Text(0x0009, 0x1001, "DS", "1.5").Element(0x0028, 0x0106, "SS", {0xFE, 0xFF});
    TRead read(FileOf(Explicit, d.Image(2, 3, 1, 8).Pixels(Ramp(6))));
    const std::pair<uint16_t, std::string> expected[] = {
        {0x0060, "CS"}, {0x0010, "LO"}, {0x1001, "DS"}, {0x0106, "SS"}};
    for (int32_t i = 0; i < 4; ++i) {
        const TVLDICOMTag& t = read.Params.DicomTags.GetTag(i + 1);
        EXPECT_EQ(t.Element, expected[i].first);
        EXPECT_EQ(std::string(t.VR, 2), expected[i].second);
    }
    EXPECT_FALSE(read.Aborting);
}

// A rescale that does not convert is the identity: a slope of -1 would turn the picture over.
// Native grey of up to 8 bits takes no rescale at all.
TEST(DicomHandMade, UnconvertedRescaleIsTheIdentity) {
    for (const uint16_t bits : {16, 8}) {
        TRead plain(FileOf(Explicit, TDataSet().Image(2, 3, 1, bits).Pixels(Ramp(6 * bits / 8))));
        for (const char* slope : {"abc", "-1"}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, slope " << slope);
            TDataSet d;
            d.Text(0x0028, 0x1052, "DS", "x").Text(0x0028, 0x1053, "DS", slope);
            TRead read(FileOf(Explicit, d.Image(2, 3, 1, bits).Pixels(Ramp(6 * bits / 8))));
            EXPECT_EQ(SamplesOf(read.Bitmap) == SamplesOf(plain.Bitmap),
                      slope[0] == 'a' || bits == 8);
        }
    }
}

// Native grey of up to 8 bits is shown as stored: the bits stored, ending at the high bit, move
// to the top of the byte; MONOCHROME1 is inverted; no rescale, window or stretch.
TEST(DicomHandMade, NativeGreyOfUpTo8BitsIsShownAsStored) {
    struct TCase {
        const char* Name;
        // Bits allocated, bits stored, high bit.
        std::array<uint16_t, 3> Bits;
        bool Monochrome1;
        TBytes Pixels;
        std::vector<int32_t> Expected;
    };
    const TBytes six = {0, 1, 2, 33, 63, 0xC1};
    const TCase cases[] = {
        {"a row stored 10..200",
         {8, 8, 7},
         false,
         {10, 50, 100, 150, 200, 10},
         {10, 50, 100, 150, 200, 10}},
        {"6 bits stored", {8, 6, 5}, false, six, {0, 4, 8, 132, 252, 4}},
        {"6 bits stored, MONOCHROME1", {8, 6, 5}, true, six, {255, 251, 247, 123, 3, 251}},
        {"6 bits stored ending at bit 7",
         {8, 6, 7},
         false,
         {0, 4, 8, 132, 252, 3},
         {0, 4, 8, 132, 252, 0}},
        {"8 bits stored in 16",
         {16, 8, 7},
         false,
         {10, 0, 200, 0, 100, 0xFF, 0, 0, 1, 0, 255, 0},
         {10, 200, 100, 0, 1, 255}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDataSet d;
        d.US(0x0028, 0x0002, 1)
            .Text(0x0028, 0x0004, "CS", c.Monochrome1 ? "MONOCHROME1" : "MONOCHROME2");
        d.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 3).US(0x0028, 0x0100, c.Bits[0]);
        d.US(0x0028, 0x0101, c.Bits[1]).US(0x0028, 0x0102, c.Bits[2]).US(0x0028, 0x0103, 0);
        d.Text(0x0028, 0x1050, "DS", "40").Text(0x0028, 0x1051, "DS", "80");
        d.Text(0x0028, 0x1053, "DS", "2");
        TRead read(FileOf(Explicit, d.Pixels(c.Pixels)));
        EXPECT_FALSE(read.Aborting);
        ASSERT_EQ(read.Bitmap.GetPixelFormat(), TVLPixelFormat::vl8g);
        EXPECT_EQ(SamplesOf(read.Bitmap), c.Expected);
    }
}

// The value mapping written out sample by sample, in row order, as a two-pass rule: the rescale;
// with a window, 0 at or below its truncated lower edge, Full at or above its truncated upper
// edge and the linear ramp between; a lift that grows with the most negative value met so far;
// the result truncated into the sample's bits; then the stored range stretched to 0 .. Full.
// Where the window clips both ends, or the most negative value comes first, the reader's table of
// stored values must give exactly this.
std::vector<int32_t> TwoPassMapping(const std::vector<int32_t>& Values, double Slope,
                                    double Intercept, double Centre, double Width, bool Window,
                                    double Full, bool Monochrome1) {
    const double lo = std::trunc(Centre - 0.5 - (Width - 1) / 2);
    const double hi = std::trunc(Centre - 0.5 + (Width - 1) / 2);
    const auto mask = static_cast<int64_t>(Full);
    double lift = 0;
    std::vector<int32_t> out;
    for (const int32_t v : Values) {
        double g = v * Slope + Intercept;
        if (Window)
            g = g <= lo ? 0 : g >= hi ? Full : ((g - (Centre - 0.5)) / (Width - 1) + 0.5) * Full;
        if (g < 0) lift = std::max(lift, -g);
        out.push_back(static_cast<int32_t>(static_cast<int64_t>(std::trunc(g + lift)) & mask));
    }
    const auto [small, large] = std::minmax_element(out.begin(), out.end());
    const double from = *small, range = *large - from;
    for (int32_t& s : out) {
        s = static_cast<int32_t>(std::trunc((s - from) / range * Full));
        if (Monochrome1) s = static_cast<int32_t>(Full) - s;
    }
    return out;
}

// Every stored value of a 16-bit picture (native) and of an 8-bit one (run-length coded, which
// maps 8-bit samples too), through a rescale and a window, against the two-pass rule.
TEST(DicomHandMade, ValueMappingOfEveryStoredValue) {
    struct TCase {
        const char* Name;
        uint16_t Bits;
        bool Signed;
        const char *Slope, *Intercept, *Centre, *Width;
        bool Monochrome1;
    };
    const TCase cases[] = {
        {"16 bits, rescale, window inside the range", 16, false, "0.5", "-100", "8000", "4000",
         false},
        {"16 bits signed, rescale, window", 16, true, "2", "10", "-3000", "20000", false},
        {"16 bits, MONOCHROME1", 16, false, "0.75", "3", "20000", "30000", true},
        {"16 bits, negative rescale, no window", 16, false, "1", "-1000", nullptr, nullptr, false},
        {"8 bits, rescale, window", 8, false, "1.5", "-20", "100", "120", false},
        {"8 bits signed, no window", 8, true, "1", "0", nullptr, nullptr, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int32_t count = 1 << c.Bits, side = c.Bits == 16 ? 256 : 16;
        std::vector<int32_t> values;
        TBytes stored;
        for (int32_t i = 0; i < count; ++i) {
            // Signed pictures run from the most negative value up, so the lift is whole from the
            // first sample.
            const int32_t v = c.Signed ? i - count / 2 : i;
            values.push_back(v);
            const auto bits = static_cast<uint32_t>(v) & uint32_t(count - 1);
            stored.push_back(uint8_t(bits));
            if (c.Bits == 16) stored.push_back(uint8_t(bits >> 8));
        }
        TDataSet d;
        d.US(0x0028, 0x0002, 1)
            .Text(0x0028, 0x0004, "CS", c.Monochrome1 ? "MONOCHROME1" : "MONOCHROME2");
        d.US(0x0028, 0x0010, uint16_t(side)).US(0x0028, 0x0011, uint16_t(side));
        d.US(0x0028, 0x0100, c.Bits).US(0x0028, 0x0101, c.Bits).US(0x0028, 0x0102, c.Bits - 1);
        d.US(0x0028, 0x0103, c.Signed ? 1 : 0);
        if (c.Centre != nullptr)
            d.Text(0x0028, 0x1050, "DS", c.Centre).Text(0x0028, 0x1051, "DS", c.Width);
        d.Text(0x0028, 0x1052, "DS", c.Intercept).Text(0x0028, 0x1053, "DS", c.Slope);
        TBytes file;
        if (c.Bits == 16) {
            file = FileOf(Explicit, d.Pixels(stored));
        } else {
            // One segment of literal runs of 128 bytes.
            TBytes frame(64, 0);
            frame[0] = 1, frame[4] = 64;
            for (size_t at = 0; at < stored.size(); at += 128) {
                frame.push_back(127);
                frame.insert(frame.end(), stored.begin() + at, stored.begin() + at + 128);
            }
            d.Header(0x7FE0, 0x0010, "OB", ~0u).Item(0xE000, 0);
            d.Item(0xE000, uint32_t(frame.size()), frame).Item(0xE0DD, 0);
            file = FileOf("1.2.840.10008.1.2.5", d);
        }
        TRead read(file);
        ASSERT_FALSE(read.Aborting);
        ASSERT_EQ(read.Bitmap.GetPixelFormat(),
                  c.Bits == 16 ? TVLPixelFormat::vl16g : TVLPixelFormat::vl8g);
        const double full = c.Bits == 16 ? 65535 : 255;
        const std::vector<int32_t> expected =
            TwoPassMapping(values, std::stod(c.Slope), std::stod(c.Intercept),
                           c.Centre ? std::stod(c.Centre) : 0, c.Width ? std::stod(c.Width) : 0,
                           c.Centre != nullptr, full, c.Monochrome1);
        const std::vector<int32_t> ours = SamplesOf(read.Bitmap);
        ASSERT_EQ(ours.size(), expected.size());
        int32_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            differing += ours[i] != expected[i];
        EXPECT_EQ(differing, 0) << "first: sample " << (std::mismatch(ours.begin(), ours.end(),
                                                                        expected.begin())
                                                              .first -
                                                          ours.begin());
    }
}

TEST(DicomHandMade, ProbeLooksForTheMagicAfterThePreamble) {
    TBytes withPreamble = SmallFile(), bare = BareExplicit(), shortOne(100, 0);
    for (const auto& [bytes, expected] :
         {std::pair{&withPreamble, true}, std::pair{&bare, false}, std::pair{&shortOne, false}}) {
        TVLMemStream stream(bytes->data(), int64_t(bytes->size()));
        EXPECT_EQ(IsDICOMStream(stream), expected);
        EXPECT_EQ(stream.GetPosition(), 0);
        // The magic counts from the position.
        stream.SetPosition(2);
        EXPECT_FALSE(IsDICOMStream(stream));
        EXPECT_EQ(stream.GetPosition(), 2);
    }
}

// ---- Through the I/O component --------------------------------------------------------------

TEST(DicomIO, LoadsAndQueriesDcmFiles) {
    const bool ownRegistry = GetFileFormatCount() == 0;
    if (ownRegistry) BuildFileFormatRegistry();
    ScratchFolder dir;
    dir.Write("picture.dcm", UndefinedIcon());
    TVistrelIO io(nullptr);
    TVLBitmap working;
    io.SetAttachedBitmap(&working);
    io.LoadFromFile(StrFromUtf8(dir.File("picture.dcm")));
    EXPECT_FALSE(io.AbortingFlag);
    EXPECT_EQ(io.IOParams().FileType, ffDICOM);
    EXPECT_EQ(working.GetWidth(), 3);
    EXPECT_EQ(working.GetHeight(), 2);
    working.FreeImage(true);
    io.ParamsFromFile(StrFromUtf8(dir.File("picture.dcm")));
    EXPECT_EQ(io.IOParams().FileType, ffDICOM);
    EXPECT_EQ(io.IOParams().Width, 3);
    // The transfer syntax, the sequence with its item, the icon's nine elements and both
    // delimiters, the picture's eight attributes.
    EXPECT_EQ(io.IOParams().DicomTags.GetCount(), 22);
    EXPECT_TRUE(working.IsEmpty());
    // There is no writer.
    ASSERT_TRUE(working.Allocate(2, 2, TVLPixelFormat::vl8g));
    io.SaveToFile(StrFromUtf8(dir.File("saved.dcm")));
    EXPECT_TRUE(io.AbortingFlag);
    EXPECT_FALSE(fs::exists(dir.File("saved.dcm")));
    if (ownRegistry) FreeFileFormatRegistry();
}

// A run-length file of Frames frames of 16 x 16, each a fragment of its own, that declares
// 99,999,999 frames.
TBytes RunLengthFramesDeclaringMore(int32_t Frames) {
    TDataSet d;
    d.Text(0x0028, 0x0008, "IS", "99999999").Image(16, 16, 1, 8);
    d.Header(0x7FE0, 0x0010, "OB", ~0u).Item(0xE000, 0);
    for (int32_t i = 0; i < Frames; ++i) {
        // One segment of two runs of 128 samples.
        TBytes frame(64, 0);
        frame[0] = 1, frame[4] = 64;
        frame.insert(frame.end(), {0x81, uint8_t(10 + i), 0x81, uint8_t(10 + i)});
        d.Item(0xE000, uint32_t(frame.size()), frame);
    }
    return FileOf("1.2.840.10008.1.2.5", d.Item(0xE0DD, 0));
}

// A 534-byte file of one 16 x 16 frame that declares 99,999,999 frames holds one frame, and a
// run-length file of two fragments that declares as many holds two: the count says so through
// every entry, parameters alone included, and an index past the frames held fails through the
// load entries instead of showing a frame there as another.
TEST(DicomIO, FramesAreThoseThePixelDataHolds) {
    const bool ownRegistry = GetFileFormatCount() == 0;
    if (ownRegistry) BuildFileFormatRegistry();
    const TBytes native = FileOf(
        Explicit,
        TDataSet().Text(0x0028, 0x0008, "IS", "99999999").Image(16, 16, 1, 8).Pixels(Ramp(256)));
    ASSERT_EQ(native.size(), 534u);
    struct TCase {
        const char* Name;
        TBytes Bytes;
        int32_t Held;
    };
    const TCase cases[] = {{"native", native, 1},
                           {"run-length", RunLengthFramesDeclaringMore(2), 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes& bytes = c.Bytes;
        ScratchFolder dir;
        dir.Write("declared.dcm", bytes);
        const String file = StrFromUtf8(dir.File("declared.dcm"));
        TVistrelIO io(nullptr);
        TVLBitmap working;
        io.SetAttachedBitmap(&working);
        io.ParamsFromFile(file);
        EXPECT_FALSE(io.AbortingFlag);
        EXPECT_EQ(io.IOParams().ImageCount, c.Held);
        const TRead paramsOnly(bytes, 0, true);
        EXPECT_FALSE(paramsOnly.Aborting);
        EXPECT_EQ(paramsOnly.Params.ImageCount, c.Held);
        const std::vector<std::pair<const char*, std::function<void()>>> entries = {
            {"LoadFromFile", [&] { io.LoadFromFile(file); }},
            {"LoadFromFileAuto", [&] { io.LoadFromFileAuto(file); }},
            {"LoadFromStream",
             [&] {
                 TMemoryStream stream;
                 stream.Write(bytes.data(), int32_t(bytes.size()));
                 stream.SetPosition(0);
                 io.LoadFromStream(stream);
             }},
            {"LoadFromBuffer",
             [&] { io.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), ffDICOM); }},
        };
        for (const auto& [name, load] : entries)
            for (const int32_t index : {0, c.Held - 1, c.Held, 5, 99999998}) {
                SCOPED_TRACE(std::string(name) + " frame " + std::to_string(index));
                io.IOParams().ImageIndex = index;
                load();
                EXPECT_EQ(io.AbortingFlag, index >= c.Held);
                EXPECT_EQ(io.IOParams().ImageCount, c.Held);
                EXPECT_EQ(working.GetWidth(), index < c.Held ? 16 : 0);
            }
    }
    if (ownRegistry) FreeFileFormatRegistry();
}

// ---- Hostile shapes, through the I/O component ----------------------------------------------

// A baseline JPEG of one grey component declaring Width x Height, with DataBytes of coded data.
TBytes DeclaredJpeg(uint16_t Width, uint16_t Height, size_t DataBytes) {
    TBytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, 0xC0, 0, 11, 8, uint8_t(Height >> 8), uint8_t(Height),
                           uint8_t(Width >> 8), uint8_t(Width), 1, 1, 0x11, 0});
    out.insert(out.end(), {0xFF, 0xC4, 0, 38});
    for (const uint8_t table : {0x00, 0x10}) {
        out.insert(out.end(), {table, 1});
        out.insert(out.end(), 16, 0);
    }
    out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0});
    out.insert(out.end(), DataBytes, 0);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// Encapsulated pixel data: an empty offset table, the fragments, the delimiter.
TDataSet& Fragments(TDataSet& D, const std::vector<TBytes>& Items) {
    D.Header(0x7FE0, 0x0010, "OB", ~0u).Item(0xE000, 0);
    for (const TBytes& item : Items)
        D.Item(0xE000, uint32_t(item.size()), item);
    return D.Item(0xE0DD, 0);
}

TBytes ManyFragments() {
    std::vector<TBytes> items(100000);
    TBytes frame(64, 0);
    frame[0] = 1, frame[4] = 64;
    frame.insert(frame.end(), {5, 1, 2, 3, 4, 5, 6});
    items.push_back(frame);
    TDataSet d;
    d.Image(2, 3, 1, 8);
    return FileOf("1.2.840.10008.1.2.5", Fragments(d, items));
}

TBytes DeepNesting() {
    TDataSet d;
    for (int32_t i = 0; i < 50000; ++i)
        d.Header(0x0088, 0x0200, "SQ", ~0u).Item(0xE000, ~0u);
    return FileOf(Explicit, d.Image(2, 3, 1, 8).Pixels(Ramp(6)));
}

TBytes ManyElements() {
    TDataSet d;
    for (int32_t i = 0; i < 80000; ++i)
        d.Text(0x0009, uint16_t(0x1000 + i % 0x1000), "LO", "ab");
    return FileOf(Explicit, d.Image(2, 3, 1, 8).Pixels(Ramp(6)));
}

TBytes HugeDeclared(const char* Syntax, uint16_t Bits, const std::vector<TBytes>& Items) {
    TDataSet d;
    d.Image(65535, 65535, 1, Bits);
    if (Items.empty()) return FileOf(Syntax, d.Pixels(Ramp(64)));
    return FileOf(Syntax, Fragments(d, Items));
}

// Each shape loads through the I/O component in a child whose address space may grow by 512 MiB
// (WithinLoadBound): the picture, or the abort flag and no picture.
TEST(DicomHostile, ShapesLoadOrAbortWithinTheBound) {
    struct TShape {
        const char* Name;
        std::function<TBytes()> Make;
        // The picture's width; 0: refused with the abort flag.
        int32_t Width;
    };
    TBytes rleHeader(64, 0);
    rleHeader[0] = 1, rleHeader[4] = 64;
    const std::vector<TShape> shapes = {
        {"2,147,483,647 frames declared, one there",
         [] {
             TDataSet d;
             d.Text(0x0028, 0x0008, "IS", "2147483647").Image(2, 3, 1, 8).Pixels(Ramp(6));
             return FileOf(Explicit, d);
         },
         3},
        {"100,000 empty fragments before the frame", ManyFragments, 3},
        {"50,000 nested sequences", DeepNesting, 0},
        {"80,000 elements", ManyElements, 3},
        {"an element of 4 GiB declared",
         [] {
             TDataSet d;
             d.Header(0x0010, 0x0010, "UT", 0xFFFFFFF0).Image(2, 3, 1, 8);
             return FileOf(Explicit, d);
         },
         0},
        {"65535 x 65535 native 16-bit, 64 bytes", [] { return HugeDeclared(Explicit, 16, {}); }, 0},
        {"65535 x 65535 run-length, one header",
         [&] { return HugeDeclared("1.2.840.10008.1.2.5", 8, {rleHeader}); }, 0},
        {"65535 x 65535 lossless JPEG, 64 bytes",
         [] { return HugeDeclared("1.2.840.10008.1.2.4.70", 16, {Ramp(64)}); }, 0},
        {"65535 x 65535 baseline JPEG, 64 bytes",
         [] { return HugeDeclared("1.2.840.10008.1.2.4.50", 8, {DeclaredJpeg(65535, 65535, 64)}); },
         0},
    };
    const bool ownRegistry = GetFileFormatCount() == 0;
    if (ownRegistry) BuildFileFormatRegistry();
    ScratchFolder dir;
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(shape.Name);
        const TBytes bytes = shape.Make();
        ASSERT_LE(bytes.size(), size_t{1} << 20);
        dir.Write("shape.dcm", bytes);
        const std::string file = dir.File("shape.dcm");
        EXPECT_TRUE(WithinLoadBound([&] {
            TVistrelIO io(nullptr);
            TVLBitmap working;
            io.SetAttachedBitmap(&working);
            io.LoadFromFile(StrFromUtf8(file));
            if (shape.Width == 0) return io.AbortingFlag && working.IsEmpty();
            return !io.AbortingFlag && working.GetWidth() == shape.Width;
        }));
    }
    if (ownRegistry) FreeFileFormatRegistry();
}

// Real multi-frame files of many rows, run-length and baseline JPEG as the toolkit's converters
// make them, load fully through the I/O component within the load bound: the rows of their
// frames answer the load without stopping it.
TEST_F(DicomFiles, LargeMultiFrameFilesLoadFully) {
    const bool ownRegistry = GetFileFormatCount() == 0;
    if (ownRegistry) BuildFileFormatRegistry();
    for (const char* name : {"rle_large_frames", "baseline_large_frames"}) {
        SCOPED_TRACE(name);
        const TCase c = Case(name);
        const std::string file = File(std::string(name) + ".dcm");
        EXPECT_TRUE(WithinLoadBound([&] {
            TVistrelIO io(nullptr);
            TVLBitmap working;
            io.SetAttachedBitmap(&working);
            io.IOParams().ImageIndex = c.Frame;
            io.LoadFromFile(StrFromUtf8(file));
            return !io.AbortingFlag && working.GetWidth() == c.Cols &&
                   working.GetHeight() == c.Rows && io.IOParams().ImageCount == c.Frames;
        }));
    }
    if (ownRegistry) FreeFileFormatRegistry();
}

} // namespace
