// Metafile import through the player (shapes at the pixels their records name, the three
// encodings of a scene alike, map modes, the size rules, the transparent background, damaged
// files) and the source-text export (the four kinds read back by independent readers).
#include "imaging/core/VLDefs.h"
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLRowToRGB.h"
#include "imaging/core/VLStreams.h"
#include "imaging/io/VistrelIOUnit.h"
#include "platform/gfx/Metafile.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/imaging/io/AbortFixtures.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"
#include "tests/system/ThreadWork.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

namespace {

using enum TVLPixelFormat;
namespace fs = std::filesystem;

// The fixtures of make_metafiles.py, written once per test program.
class TMetafileFixtures {
public:
    TMetafileFixtures() : FDir(UniqueTempPath("metafiles")) {
        std::string output;
        FMade = RunTool("/usr/bin/python3 '" + std::string(TestsDir) +
                            "/imaging/io/make_metafiles.py' '" +
                            FDir.string() + "'",
                        output);
    }
    ~TMetafileFixtures() { fs::remove_all(FDir); }
    TMetafileFixtures(const TMetafileFixtures&) = delete;
    TMetafileFixtures& operator=(const TMetafileFixtures&) = delete;
    bool Made() const { return FMade; }
    std::string File(const std::string& Name) const { return (FDir / Name).string(); }

private:
    fs::path FDir;
    bool FMade = false;
};

const TMetafileFixtures& Fixtures() {
    static const TMetafileFixtures fixtures;
    return fixtures;
}

const char* const Encodings[] = {".pwmf.wmf", ".plain.wmf", ".emf"};

class MetafileImport : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeVistrelIOUnit();
        if (!Fixtures().Made()) SV_SKIP_WITHOUT_REFERENCE("python3 could not write the fixtures");
    }
    void TearDown() override { FinalizeVistrelIOUnit(); }

    // Imports a scene at its natural size over Background.
    void Import(const std::string& File, TColor Background = 0x404040, bool Alpha = false) {
        IO.IO.SetBackground(Background);
        IO.IO.ImportMetafile(Wide(Fixtures().File(File)), -1, -1, Alpha);
    }
    uint32_t At(int32_t X, int32_t Y) {
        const TVLRGB c = IO.Bitmap().GetPixelAsRGB(X, Y);
        return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
    }
    TCountingIO IO;
};

constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF, Yellow = 0xFFFF00, Black = 0,
                   White = 0xFFFFFF, Magenta = 0xFF00FF, Cyan = 0x00FFFF, Back = 0x404040;

struct TProbe {
    int32_t X, Y;
    uint32_t Rgb;
    const char* What;
};

// Points inside shapes (exact) and one pixel either side of their edges, as the records of the
// 'shapes' scene put them.
const TProbe ShapeProbes[] = {
    {70, 60, Red, "rectangle interior"},
    {20, 20, Black, "rectangle's top-left outline pixel"},
    {119, 99, Black, "rectangle's last outline pixel (right and bottom excluded)"},
    {120, 100, Back, "right of and below the rectangle"},
    {210, 60, Blue, "ellipse centre"},
    {151, 21, Back, "outside the ellipse in its box corner"},
    {340, 30, Green, "star tip, alternate"},
    {340, 72, Back, "star centre under alternate filling"},
    {440, 72, Green, "star centre under winding filling"},
    {540, 60, Yellow, "rounded rectangle interior"},
    {501, 21, Back, "cut corner of the rounded rectangle"},
    {21, 130, Blue, "dash"},
    {40, 130, White, "dash gap in the opaque background colour"},
    {300, 157, Red, "wide pen above the line"},
    {300, 164, Red, "wide pen below the line"},
    {300, 166, Back, "past the wide pen"},
    {36, 200, Blue, "hatch line"},
    {33, 201, Back, "hatch gap over a transparent background"},
    {170, 210, Red, "24-bit DIB top left"},
    {210, 210, Green, "24-bit DIB top right"},
    {170, 250, Blue, "24-bit DIB bottom left"},
    {210, 250, Yellow, "24-bit DIB bottom right"},
    {270, 210, Magenta, "8-bit DIB top left"},
    {310, 210, Cyan, "8-bit DIB top right"},
    {270, 250, Black, "8-bit DIB bottom left"},
    {310, 250, White, "8-bit DIB bottom right"},
    {360, 200, Green, "inside the clip rectangle"},
    {400, 240, Back, "in the excluded rectangle"},
    {340, 200, Back, "left of the clip rectangle"},
    {460, 200, Back, "right of the clip rectangle"},
    {510, 200, Blue, "drawn after both states were restored"},
    {30, 330, Blue, "poly-polygon ring"},
    {70, 355, Back, "poly-polygon hole"},
};

TEST_F(MetafileImport, ShapesLandOnThePixelsTheirRecordsName) {
    for (const char* encoding : Encodings) {
        SCOPED_TRACE(encoding);
        Import(std::string("shapes") + encoding);
        ASSERT_FALSE(IO.IO.AbortingFlag);
        ASSERT_EQ(IO.Bitmap().GetWidth(), 600);
        ASSERT_EQ(IO.Bitmap().GetHeight(), 400);
        EXPECT_EQ(IO.Bitmap().GetPixelFormat(), vl24RGB);
        for (const TProbe& probe : ShapeProbes)
            EXPECT_EQ(At(probe.X, probe.Y), probe.Rgb)
                << probe.What << " at " << probe.X << "," << probe.Y;
        // The text line marks pixels near its corner and none far right of it.
        int32_t marked = 0, stray = 0;
        for (int32_t y = 325; y < 360; ++y)
            for (int32_t x = 145; x < 300; ++x)
                (x < 240 ? marked : stray) += At(x, y) != Back ? 1 : 0;
        EXPECT_GT(marked, 20);
        EXPECT_EQ(stray, 0);
        EXPECT_EQ(IO.IO.IOParams().FileType, std::string(encoding) == ".emf" ? ffEMF : ffWMF);
    }
}

TEST_F(MetafileImport, TheThreeEncodingsOfAScenePaintAlike) {
    for (const char* scene : {"shapes", "anisotropic", "lometric", "wide"}) {
        SCOPED_TRACE(scene);
        Import(std::string(scene) + Encodings[0]);
        const TBytes first = PixelsRGBA(IO.Bitmap());
        for (const char* encoding : {Encodings[1], Encodings[2]}) {
            Import(std::string(scene) + encoding);
            EXPECT_TRUE(PixelsRGBA(IO.Bitmap()) == first) << encoding;
        }
    }
}

TEST_F(MetafileImport, MapModesScaleAndFlipAsTheirUnitsSay) {
    for (const char* encoding : Encodings) {
        SCOPED_TRACE(encoding);
        // Two logical units a pixel: the rectangle (40, 40, 200, 120) covers (20, 20, 100, 60),
        // without its right column and bottom row as it has no pen.
        Import(std::string("anisotropic") + encoding);
        EXPECT_EQ(At(20, 20), Red);
        EXPECT_EQ(At(98, 58), Red);
        EXPECT_EQ(At(19, 20), Back);
        EXPECT_EQ(At(100, 40), Back);
        EXPECT_EQ(At(50, 60), Back);
        // Tenths of a millimetre upwards at 96 dots per inch: (12.7 mm, -12.7 mm) to
        // (38.1 mm, -25.4 mm) is (48, 48) to (144, 96).
        Import(std::string("lometric") + encoding);
        EXPECT_EQ(At(48, 48), Blue);
        EXPECT_EQ(At(142, 94), Blue);
        EXPECT_EQ(At(47, 60), Back);
        EXPECT_EQ(At(60, 47), Back);
        EXPECT_EQ(At(144, 60), Back);
    }
}

TEST_F(MetafileImport, SizeRulesFollowTheAspectAndTheLimit) {
    struct TCase {
        int32_t W, H, WantW, WantH;
    } cases[] = {
        {200, -1, 200, 50},     {-1, 50, 200, 50},      {-1, -1, 400, 100},
        {20000, 100, 8000, 40}, {100, 20000, 40, 8000}, {37, 23, 37, 23},
    };
    for (const char* encoding : Encodings)
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(encoding) + " " + std::to_string(c.W) + "x" +
                         std::to_string(c.H));
            IO.IO.ImportMetafile(Wide(Fixtures().File(std::string("wide") + encoding)), c.W, c.H,
                                 false);
            ASSERT_FALSE(IO.IO.AbortingFlag);
            EXPECT_EQ(IO.Bitmap().GetWidth(), c.WantW);
            EXPECT_EQ(IO.Bitmap().GetHeight(), c.WantH);
            EXPECT_EQ(IO.IO.IOParams().Width, c.WantW);
            EXPECT_EQ(IO.IO.IOParams().DpiX, DefaultDpiX);
            // The red left half stays the left half at every size.
            EXPECT_EQ(At(c.WantW / 4, c.WantH / 2), Red);
            EXPECT_EQ(IO.TakeFinishes(), 1);
        }
    // A size of 0 on either side does nothing and reports success.
    IO.Bitmap().Allocate(3, 3, vl8g);
    IO.IO.ImportMetafile(Wide(Fixtures().File("wide.emf")), 0, 10, false);
    EXPECT_FALSE(IO.IO.AbortingFlag);
    EXPECT_EQ(IO.Bitmap().GetWidth(), 3);
}

TEST_F(MetafileImport, APictureWithoutAreaAbortsInsteadOfDividingByZero) {
    TBytes bytes = ReadFileBytes(Fixtures().File("wide.pwmf.wmf"));
    // The placeable box's right edge onto its left one, and the checksum left as it is.
    bytes[10] = bytes[6];
    bytes[11] = bytes[7];
    TScratch dir;
    WriteBytes(dir.File("flat.wmf"), bytes);
    for (auto [w, h] : {std::pair{200, -1}, {-1, 50}, {-1, -1}}) {
        IO.IO.ImportMetafile(Wide(dir.File("flat.wmf")), w, h, false);
        EXPECT_TRUE(IO.IO.AbortingFlag) << w << "x" << h;
    }
}

TEST_F(MetafileImport, WithAlphaTheUntouchedBackgroundIsTransparent) {
    for (TColor background : {TColor(0), TColor(0xFFFFFF), TColor(0x010203)}) {
        Import("wide.emf", background, true);
        ASSERT_TRUE(IO.Bitmap().HasAlphaChannel());
        EXPECT_EQ(IO.Bitmap().GetAlphaPixel(50, 50), 255);
        EXPECT_EQ(IO.Bitmap().GetAlphaPixel(198, 98), 255);
        EXPECT_EQ(IO.Bitmap().GetAlphaPixel(199, 99), 0); // no pen: right column, bottom row left
        EXPECT_EQ(IO.Bitmap().GetAlphaPixel(200, 50), 0);
        EXPECT_EQ(IO.Bitmap().GetAlphaPixel(399, 0), 0);
        EXPECT_EQ(At(50, 50), Red);
    }
    Import("wide.emf", 0, false);
    EXPECT_FALSE(IO.Bitmap().HasAlphaChannel());
}

TEST_F(MetafileImport, AFileThatIsNoMetafileRaisesWithTheFlagSet) {
    TScratch dir;
    WriteBytes(dir.File("bad.wmf"), TBytes(64, 0x41));
    IO.IO.AbortingFlag = false;
    EXPECT_THROW(IO.IO.ImportMetafile(Wide(dir.File("bad.wmf")), -1, -1, true), Exception);
    EXPECT_TRUE(IO.IO.AbortingFlag);
    EXPECT_EQ(IO.TakeFinishes(), 1);
    EXPECT_THROW(IO.IO.ImportMetafile(Wide(dir.File("missing.emf")), -1, -1, true), Exception);
    EXPECT_TRUE(IO.IO.AbortingFlag);
}

TEST_F(MetafileImport, LoadByNameExtensionAndContentOpenMetafilesWithAlpha) {
    TScratch dir;
    fs::copy_file(Fixtures().File("wide.emf"), dir.File("no-extension"));
    const std::string byName = Fixtures().File("wide.pwmf.wmf");
    IO.IO.LoadFromFile(Wide(byName));
    EXPECT_FALSE(IO.IO.AbortingFlag);
    EXPECT_EQ(IO.Bitmap().GetWidth(), 400);
    EXPECT_EQ(IO.IO.IOParams().FileType, ffWMF);
    EXPECT_TRUE(IO.IO.IOParams().FileName == Wide(byName));
    EXPECT_EQ(IO.Bitmap().GetAlphaPixel(300, 50), 0);
    IO.IO.LoadFromFileAuto(Wide(dir.File("no-extension")));
    EXPECT_FALSE(IO.IO.AbortingFlag);
    EXPECT_EQ(IO.IO.IOParams().FileType, ffEMF);
    IO.IO.LoadFromFileFormat(Wide(dir.File("no-extension")), ffEMF);
    EXPECT_FALSE(IO.IO.AbortingFlag);
    EXPECT_EQ(IO.Bitmap().GetHeight(), 100);
}

// Another WMF renderer (libwmf's wmf2gd) agrees on the pixels away from edges, in scenes made of
// what it draws: outlined and hollow shapes, wide lines, holes, an anisotropic window. It stretches
// the drawing's bounding box over its output, so these scenes mark their picture's corners.
TEST_F(MetafileImport, WindowsMetafilesAgreeWithAnotherRenderer) {
    if (!ToolExists("wmf2gd")) SV_SKIP_WITHOUT_REFERENCE("wmf2gd (libwmf-bin)");
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    TScratch dir;
    // Pixels whose 5 x 5 neighbourhood is one colour in both pictures, and how many agree. A
    // neighbourhood is one colour where each band's least and greatest value in it are equal
    // (Pillow's rank filters repeat the edge pixels, which adds no value of its own).
    const std::string compare =
        "import sys\nfrom PIL import Image, ImageChops, ImageFilter\n"
        "a = Image.open(sys.argv[1]).convert('RGB')\n"
        "b = Image.open(sys.argv[2]).convert('RGBA')\n"
        "w = Image.new('RGBA', b.size, (255, 255, 255, 255)); w.alpha_composite(b)\n"
        "b = w.convert('RGB')\n"
        "def same(p, q):\n"
        "    m = None\n"
        "    for c in ImageChops.difference(p, q).split():\n"
        "        c = c.point(lambda v: 255 * (v == 0))\n"
        "        m = c if m is None else ImageChops.darker(m, c)\n"
        "    return m\n"
        "def flat(p):\n"
        "    return same(p.filter(ImageFilter.MinFilter(5)), p.filter(ImageFilter.MaxFilter(5)))\n"
        "if a.size != b.size:\n"
        "    print(0, 0, False)\n"
        "else:\n"
        "    both = ImageChops.darker(flat(a), flat(b))\n"
        "    print(both.histogram()[255], ImageChops.darker(both, same(a, b)).histogram()[255], "
        "True)\n";
    for (const char* scene : {"reference", "anisotropic", "wide"})
        for (const char* encoding : {".pwmf.wmf", ".plain.wmf"}) {
            SCOPED_TRACE(std::string(scene) + encoding);
            Import(std::string(scene) + encoding, 0xFFFFFF);
            const int32_t w = IO.Bitmap().GetWidth(), h = IO.Bitmap().GetHeight();
            IO.IO.SaveToFile(Wide(dir.File("ours.png")));
            std::string output;
            ASSERT_TRUE(RunTool("wmf2gd --maxwidth=" + std::to_string(w) +
                                    " --maxheight=" + std::to_string(h) + " --maxsize -t png -o '" +
                                    dir.File("theirs.png") + "' '" +
                                    Fixtures().File(std::string(scene) + encoding) + "'",
                                output));
            ASSERT_TRUE(dir.Python(
                compare, "'" + dir.File("ours.png") + "' '" + dir.File("theirs.png") + "'",
                output));
            std::istringstream in(output);
            int64_t counted = 0, agreeing = 0;
            std::string sameSize;
            in >> counted >> agreeing >> sameSize;
            EXPECT_EQ(sameSize, "True");
            EXPECT_GT(counted, int64_t{w} * h / 2);
            EXPECT_GE(agreeing * 100, counted * 99) << agreeing << " of " << counted;
        }
}

// Truncated and mutated metafiles through the graphic and the rendering: a partial picture or a
// refusal, never a fault.
// ---- Hostile shapes ---------------------------------------------------------------------------

// A byte at a time: the hostile files hold millions of fields, and a range insert costs several
// times a push in this unoptimised test code.
void Put16(TBytes& Out, uint32_t V) {
    Out.push_back(uint8_t(V));
    Out.push_back(uint8_t(V >> 8));
}

void Put32(TBytes& Out, uint32_t V) {
    Put16(Out, V);
    Put16(Out, V >> 16);
}

// One enhanced-metafile record: type, size, then the 32-bit fields.
void EmfRecord(TBytes& Out, uint32_t Type, std::initializer_list<uint32_t> Fields) {
    Put32(Out, Type);
    Put32(Out, 8 + 4 * static_cast<uint32_t>(Fields.size()));
    for (uint32_t field : Fields)
        Put32(Out, field);
}

// A 108-byte header whose frame spans Frame x Frame hundredths of a millimetre, on a
// reference device of 1024 x 768 pixels and 320 x 240 mm (3.2 pixels a millimetre).
TBytes EmfHeader(uint32_t Frame) {
    TBytes out;
    Put32(out, 1);
    Put32(out, 108);
    for (uint32_t v : {0u, 0u, 1000u, 1000u, 0u, 0u, Frame, Frame})
        Put32(out, v);
    Put32(out, 0x464D4520);
    Put32(out, 0x10000);
    Put32(out, 0); // file size, not checked
    Put32(out, 0); // record count, not checked
    Put16(out, 8); // handles
    Put16(out, 0);
    for (uint32_t v : {0u, 0u, 0u, 1024u, 768u, 320u, 240u, 0u, 0u, 0u, 320000u, 240000u})
        Put32(out, v);
    return out;
}

void EmfEnd(TBytes& Out) {
    EmfRecord(Out, 14, {0, 16, 20});
}

// The placeable header of a Windows metafile whose box spans 0 .. Right, 0 .. Bottom at Inch
// units an inch, with its checksum.
void PutPlaceableHeader(TBytes& Out, uint32_t Right, uint32_t Bottom, uint32_t Inch) {
    const size_t start = Out.size();
    Put32(Out, 0x9AC6CDD7);
    for (uint32_t v : {0u, 0u, 0u, Right, Bottom, Inch, 0u, 0u})
        Put16(Out, v);
    uint16_t sum = 0;
    for (size_t i = start; i < start + 20; i += 2)
        sum ^= static_cast<uint16_t>(Out[i] | Out[i + 1] << 8);
    Put16(Out, sum);
}

// A placeable Windows metafile of 46 bytes whose box spans 0 .. 32767 at 1 unit an inch.
TBytes HugePlaceableWmf() {
    TBytes out;
    PutPlaceableHeader(out, 32767, 32767, 1);
    for (uint32_t v : {1u, 9u, 0x300u, 23u, 0u, 0u, 3u, 0u, 0u})
        Put16(out, v);
    Put32(out, 3); // the end record
    Put16(out, 0);
    return out;
}

// An 876-byte enhanced metafile whose frame is as large as a frame can say, with an ellipse and
// a rectangle over it and a comment.
TBytes HugeFrameEmf() {
    TBytes out = EmfHeader(0x7FFFFFFF);
    EmfRecord(out, 42, {0, 0, 600, 600});
    EmfRecord(out, 43, {100, 100, 900, 900});
    Put32(out, 70); // a comment filling the file to 876 bytes
    Put32(out, 700);
    Put32(out, 688);
    out.resize(out.size() + 688, 0);
    EmfEnd(out);
    return out;
}

// 4,000 rectangles and ellipses over a 1000 x 1000 picture.
TBytes ManyRecordsEmf() {
    TBytes out = EmfHeader(31250);
    for (uint32_t i = 0; i < 4000; ++i)
        EmfRecord(out, i % 2 == 0 ? 43 : 42,
                  {i % 900, (i * 7) % 900, i % 900 + 100, (i * 7) % 900 + 100});
    EmfEnd(out);
    return out;
}

// Wide and thin pens drawing lines, a polyline and shapes between coordinates near the 32-bit
// limits, over a 500 x 500 picture.
TBytes HugeCoordinatesEmf() {
    TBytes out = EmfHeader(15625);
    const uint32_t low = 0x80000001, high = 0x7FFFFFFE;
    for (uint32_t width : {1u, 25u, 5000u, 1u << 20}) {
        EmfRecord(out, 38, {1, 0, width, 0, 0x0000FF}); // pen 1
        EmfRecord(out, 37, {1});
        EmfRecord(out, 27, {low, low});        // move to
        EmfRecord(out, 54, {high, 0x7000000}); // line to
        EmfRecord(out, 54, {300, low});
        EmfRecord(out, 87, {0, 0, 0, 0, 3, 0x80018001, 0x7FFF7FFF, 0x7FFF8001});
        EmfRecord(out, 42, {low, low, high, high});
        EmfRecord(out, 43, {low, 10, high, 20});
        EmfRecord(out, 37, {0x80000007}); // the stock black pen back, so pen 1 can go
        EmfRecord(out, 40, {1});
    }
    EmfEnd(out);
    return out;
}

// A polyline of 30,000 points zigzagging across a 500 x 500 picture, and 20,000 nested saves of
// the drawing state.
TBytes HugePolyAndNestingEmf() {
    TBytes out = EmfHeader(15625);
    constexpr uint32_t points = 30000;
    Put32(out, 87);
    Put32(out, 28 + 4 * points);
    for (uint32_t v : {0u, 0u, 1000u, 1000u, points})
        Put32(out, v);
    for (uint32_t i = 0; i < points; ++i) {
        Put16(out, i % 2 == 0 ? 0 : 1000);
        Put16(out, (i * 13) % 1000);
    }
    for (uint32_t i = 0; i < 20000; ++i)
        EmfRecord(out, 33, {});
    EmfRecord(out, 43, {0, 0, 500, 500});
    EmfEnd(out);
    return out;
}

// Pictures at the import's largest size, 8000 x 8000 (a frame of 2.5 m at 3.2 pixels a
// millimetre), drawn in many bands: every band replays every record.
constexpr uint32_t LargestFrame = 250000;

// A rectangle, an ellipse, a rounded rectangle and a polygon with corners near +-2^30, filled
// and outlined with thin, wide and dashed pens, over the largest picture.
TBytes FarShapesEmf() {
    TBytes out = EmfHeader(LargestFrame);
    const uint32_t low = 0xC0000000, high = 0x40000000;
    EmfRecord(out, 39, {1, 0, 0x00FF00, 0}); // brush 1: solid green
    EmfRecord(out, 37, {1});
    for (uint32_t style : {0u, 1u}) {
        for (uint32_t width : {1u, 40u}) {
            EmfRecord(out, 38, {2, style, width, 0, 0x0000FF}); // pen 2
            EmfRecord(out, 37, {2});
            EmfRecord(out, 43, {low, low, high, high});
            EmfRecord(out, 42, {low, 100, high, high});
            EmfRecord(out, 44, {low, low, high, 7000, high, high});
            EmfRecord(out, 3, {0, 0, 0, 0, 3, low, low, high, high, low, high}); // polygon
            EmfRecord(out, 37, {0x80000007});
            EmfRecord(out, 40, {2});
        }
    }
    EmfEnd(out);
    return out;
}

// 2,000 outlines reaching 4,000 pixels beyond every side of a 1000 x 1000 picture, as far as the
// player hands shapes to the drawing layer whole: rectangles, ellipses, rounded rectangles, pies,
// chords and arcs, with wide and dotted pens. Unfilled, so that the pixels they paint are few and
// the work is the shapes'.
TBytes ManyLargeOutlinesEmf() {
    TBytes out = EmfHeader(31250);
    EmfRecord(out, 37, {0x80000005}); // the stock hollow brush
    EmfRecord(out, 38, {2, 0, 25, 0, 0x0000FF});
    EmfRecord(out, 38, {3, 2, 1, 0, 0xFF0000});
    const uint32_t types[] = {43, 42, 44, 47, 46, 45};
    for (uint32_t i = 0; i < 2000; ++i) {
        if (i % 500 == 0) EmfRecord(out, 37, {i % 1000 == 0 ? 2u : 3u});
        const uint32_t l = static_cast<uint32_t>(-4000 + static_cast<int32_t>(i));
        const uint32_t r = 5000 - i, b = 4900 - i;
        const uint32_t type = types[i % 6];
        if (type == 43 || type == 42)
            EmfRecord(out, type, {l, l, r, b});
        else if (type == 44)
            EmfRecord(out, type, {l, l, r, b, 3000, 2000});
        else
            EmfRecord(out, type, {l, l, r, b, 5000, 4000, 0, 4000 + i});
    }
    EmfEnd(out);
    return out;
}

TBytes Bytes(const std::string& Text) {
    return TBytes(Text.begin(), Text.end());
}

// 2,000 rectangles each filling the import's largest picture (44 KB and 72 KB): each of its 31
// bands plays every one again.
TBytes FilledFramesWmf() {
    return Bytes(abortfixtures::FilledFramesWmfBytes(2000));
}
TBytes FilledFramesEmf() {
    return Bytes(abortfixtures::FilledFramesEmfBytes(2000));
}

// Geometry that paints little or nothing over the import's largest picture: the work is in the
// shapes, regions and states the records build, in every band.
//
// A placeable Windows metafile of 8000 x 8000 pixels (96 units an inch, a unit a pixel) holding
// Records, with room for Objects objects.
TBytes LargestWmf(const TBytes& Records, uint32_t Objects) {
    TBytes out;
    PutPlaceableHeader(out, 8000, 8000, 96);
    const auto words = static_cast<uint32_t>(9 + Records.size() / 2 + 3);
    for (uint32_t v : {1u, 9u, 0x300u, words & 0xFFFF, words >> 16, Objects, 0u, 0u, 0u})
        Put16(out, v);
    out.insert(out.end(), Records.begin(), Records.end());
    Put32(out, 3); // the end record
    Put16(out, 0);
    return out;
}

// One Windows-metafile record: size in words, function, then the 16-bit parameters as stored.
void WmfRecord(TBytes& Out, uint16_t Function, std::initializer_list<uint16_t> Words) {
    Put32(Out, 3 + static_cast<uint32_t>(Words.size()));
    Put16(Out, Function);
    for (uint16_t word : Words)
        Put16(Out, word);
}

// Polygons of 32,766 points without area, drawn with the null pen: a comb of 8,192 teeth the
// picture's height, walked to its end and back over the same points (131 KB a polygon).
TBytes CombPolygonsWmf(uint32_t Polygons) {
    TBytes records;
    WmfRecord(records, 0x02FA, {5, 0, 0, 0, 0}); // CreatePenIndirect: the null pen
    WmfRecord(records, 0x012D, {0});             // SelectObject
    std::vector<std::pair<uint16_t, uint16_t>> forward;
    for (uint32_t tooth = 0; tooth < 8192; ++tooth) {
        const auto x = static_cast<uint16_t>(tooth * 8000 / 8192);
        const uint16_t from = tooth % 2 == 0 ? 0 : 8000;
        forward.push_back({x, from});
        forward.push_back({x, static_cast<uint16_t>(8000 - from)});
    }
    std::vector<std::pair<uint16_t, uint16_t>> comb = forward;
    comb.insert(comb.end(), forward.rbegin() + 1, forward.rend() - 1);
    for (uint32_t i = 0; i < Polygons; ++i) {
        Put32(records, 4 + 2 * static_cast<uint32_t>(comb.size()));
        Put16(records, 0x0324); // Polygon
        Put16(records, static_cast<uint32_t>(comb.size()));
        for (const auto& [x, y] : comb) {
            Put16(records, x);
            Put16(records, y);
        }
    }
    return LargestWmf(records, 1);
}
TBytes CombPolygonWmf() {
    return CombPolygonsWmf(1);
}
TBytes SevenCombPolygonsWmf() {
    return CombPolygonsWmf(7);
}

// Exclusions of one pixel from the clip region, each on a row of its own, then Pairs saves and
// restores of the state holding that clip, then a rectangle filling what is left.
TBytes ExclusionsWmf(uint32_t Exclusions, uint32_t Pairs) {
    TBytes records;
    for (uint32_t i = 0; i < Exclusions; ++i) {
        const auto x = static_cast<uint16_t>(i * 7 % 8000), y = static_cast<uint16_t>(i % 8000);
        // ExcludeClipRect: bottom, right, top, left.
        WmfRecord(records, 0x0415,
                  {static_cast<uint16_t>(y + 1), static_cast<uint16_t>(x + 1), y, x});
    }
    for (uint32_t i = 0; i < Pairs; ++i) {
        WmfRecord(records, 0x001E, {});       // SaveDC
        WmfRecord(records, 0x0127, {0xFFFF}); // RestoreDC(-1)
    }
    WmfRecord(records, 0x041B, {8000, 8000, 0, 0}); // Rectangle
    return LargestWmf(records, 0);
}
TBytes FiveThousandExclusionsWmf() {
    return ExclusionsWmf(5000, 0);
}
TBytes ExclusionsThenSavesWmf() {
    return ExclusionsWmf(2000, 60000);
}

// Polylines of 32,766 points drawn with a thin pen through a clip region of one pixel: lines
// across the picture, each on a row of its own, that the clip hides whole (131 KB a polyline).
TBytes HiddenPolylinesWmf() {
    TBytes records;
    WmfRecord(records, 0x0416, {1, 1, 0, 0}); // IntersectClipRect: bottom, right, top, left
    for (uint32_t i = 0; i < 7; ++i) {
        Put32(records, 4 + 2 * 32766);
        Put16(records, 0x0325); // Polyline
        Put16(records, 32766);
        for (uint32_t k = 0; k < 32766; ++k) {
            Put16(records, k % 2 == 0 ? 0 : 7999);
            Put16(records, (k / 2 + i * 1000) % 8000);
        }
    }
    return LargestWmf(records, 0);
}

// An enhanced metafile over the largest picture whose clip region is set by one record of
// Rectangles rectangles of one pixel, several to a row, then a rectangle drawn through it.
TBytes ClipRegionEmf(uint32_t Rectangles) {
    TBytes out = EmfHeader(LargestFrame);
    Put32(out, 75); // ExtSelectClipRgn
    Put32(out, 16 + 32 + 16 * Rectangles);
    Put32(out, 32 + 16 * Rectangles);
    Put32(out, 5); // RGN_COPY
    for (uint32_t v : {32u, 1u, Rectangles, 16 * Rectangles, 0u, 0u, 8000u, 8000u})
        Put32(out, v);
    for (uint32_t i = 0; i < Rectangles; ++i) {
        const uint32_t x = i / 8000 * 2 + i % 8000 * 13 % 7000, y = i % 8000;
        for (uint32_t v : {x, y, x + 1, y + 1})
            Put32(out, v);
    }
    EmfRecord(out, 43, {0, 0, 8000, 8000});
    EmfEnd(out);
    return out;
}
TBytes LargeClipRegionEmf() {
    return ClipRegionEmf(60000);
}

// ---- Shapes whose work lies inside one drawing call ----------------------------------------

// An enhanced-metafile record of Type holding Body, padded to whole 32-bit words.
void EmfRecordOf(TBytes& Out, uint32_t Type, TBytes Body) {
    Body.resize((Body.size() + 3) / 4 * 4, 0);
    Put32(Out, Type);
    Put32(Out, 8 + static_cast<uint32_t>(Body.size()));
    Out.insert(Out.end(), Body.begin(), Body.end());
}

// The largest picture, its pen (a geometric one Width pixels wide in Style, 0 for a cosmetic
// one-pixel pen) selected.
TBytes LargestEmfWithPen(uint32_t Style, uint32_t Width) {
    TBytes out = EmfHeader(LargestFrame);
    EmfRecord(out, 38, {1, Style, Width, 0, 0x0000FF}); // CreatePen
    EmfRecord(out, 37, {1});
    return out;
}

// Count arcs of the box from (L, T) to (R, B), from its right to its left through its top.
TBytes ArcsEmf(uint32_t Style, uint32_t Width, int32_t L, int32_t T, int32_t R, int32_t B,
               uint32_t Count) {
    TBytes out = LargestEmfWithPen(Style, Width);
    const auto y = static_cast<uint32_t>((T + B) / 2);
    for (uint32_t i = 0; i < Count; ++i)
        EmfRecord(
            out, 45,
            {uint32_t(L), uint32_t(T), uint32_t(R), uint32_t(B), uint32_t(R), y, uint32_t(L), y});
    EmfEnd(out);
    return out;
}
// 20,000 arcs of the frame under a pen 8,000 pixels wide (800 KB).
TBytes ArcsUnderAFrameWidePenEmf() {
    return ArcsEmf(0, 8000, 0, 0, 8000, 8000, 20000);
}
// 2,000 arcs of a box of 2000 x 2000 under a pen 3,000 pixels wide.
TBytes ArcsUnderAWidePenEmf() {
    return ArcsEmf(0, 3000, 3000, 3000, 5000, 5000, 2000);
}
// 20,000 dotted one-pixel arcs of a box of 2040 x 2040, whose dots are walked in order along the
// whole ring (800 KB).
TBytes DottedArcsEmf() {
    return ArcsEmf(2, 1, 3000, 3000, 5040, 5040, 20000);
}
// The Windows twin of ArcsUnderAWidePenEmf.
TBytes ArcsUnderAWidePenWmf() {
    TBytes records;
    WmfRecord(records, 0x02FA, {0, 3000, 0, 0x00FF, 0}); // CreatePenIndirect
    WmfRecord(records, 0x012D, {0});
    for (uint32_t i = 0; i < 2000; ++i) // Arc: end, start, bottom, right, top, left
        WmfRecord(records, 0x0817, {4000, 3000, 4000, 5000, 5000, 5000, 3000, 3000});
    return LargestWmf(records, 1);
}

// 30,000 rounded rectangles of the frame under a pen 7,000 pixels wide.
TBytes WideRoundRectsEmf() {
    TBytes out = LargestEmfWithPen(0, 7000);
    for (uint32_t i = 0; i < 30000; ++i)
        EmfRecord(out, 44, {0, 0, 8000, 8000, 1000, 1000});
    EmfEnd(out);
    return out;
}

// The left edge of the I-th step of a staircase of Steps: 60,000 one-pixel columns spread over
// the width the clip keeps (the surface and as much again on the left), each from a row of its
// own to the bottom.
void StaircaseStep(uint32_t I, uint32_t Steps, int32_t& X, int32_t& Y) {
    X = static_cast<int32_t>(I * 7919 % 8000) * 2 - 8000;
    Y = static_cast<int32_t>(uint64_t{I} * 8000 / Steps);
}

// One clip-region record of 60,000 such columns (960 KB), then a rectangle through it.
TBytes StaircaseClipRegionEmf() {
    constexpr uint32_t Steps = 60000;
    TBytes out = EmfHeader(LargestFrame);
    Put32(out, 75); // ExtSelectClipRgn
    Put32(out, 16 + 32 + 16 * Steps);
    Put32(out, 32 + 16 * Steps);
    Put32(out, 5); // RGN_COPY
    for (uint32_t v : {32u, 1u, Steps, 16 * Steps, 0u, 0u, 8000u, 8000u})
        Put32(out, v);
    for (uint32_t i = 0; i < Steps; ++i) {
        int32_t x, y;
        StaircaseStep(i, Steps, x, y);
        for (int32_t v : {x, y, x + 1, 8000})
            Put32(out, static_cast<uint32_t>(v));
    }
    EmfRecord(out, 43, {0, 0, 8000, 8000});
    EmfEnd(out);
    return out;
}

// A staircase of 39,000 columns on the surface as a clip path: a path of one rectangle figure a
// column, each one pixel wide from a row of its own to the bottom (940 KB), selected as the clip,
// then a rectangle through it.
TBytes StaircaseClipPathEmf() {
    constexpr uint32_t Steps = 39000;
    TBytes out = EmfHeader(LargestFrame);
    EmfRecord(out, 59, {}); // BeginPath
    for (uint32_t i = 0; i < Steps; ++i) {
        const uint32_t x = i * 7919 % 8000, y = static_cast<uint32_t>(uint64_t{i} * 8000 / Steps);
        EmfRecord(out, 43, {x, y, x + 1, 8000}); // Rectangle
    }
    EmfRecord(out, 60, {});  // EndPath
    EmfRecord(out, 67, {5}); // SelectClipPath: RGN_COPY
    EmfRecord(out, 43, {0, 0, 8000, 8000});
    EmfEnd(out);
    return out;
}

// The corners of Count thin triangles, each as tall as the picture, spread over its width.
std::vector<std::pair<int16_t, int16_t>> TallTriangles(uint32_t Count) {
    std::vector<std::pair<int16_t, int16_t>> points;
    for (uint32_t i = 0; i < Count; ++i) {
        const auto x = static_cast<int16_t>(i * 8000 / Count);
        points.push_back({x, 0});
        points.push_back({static_cast<int16_t>(x + 3), 8000});
        points.push_back({static_cast<int16_t>(x - 3), 8000});
    }
    return points;
}

// One poly-polygon record of 60,000 such triangles (960 KB).
TBytes TallTrianglesEmf() {
    constexpr uint32_t Count = 60000;
    TBytes body;
    for (uint32_t v : {0u, 0u, 8000u, 8000u, Count, 3 * Count})
        Put32(body, v);
    for (uint32_t i = 0; i < Count; ++i)
        Put32(body, 3);
    for (const auto& [x, y] : TallTriangles(Count)) {
        Put16(body, static_cast<uint16_t>(x));
        Put16(body, static_cast<uint16_t>(y));
    }
    TBytes out = EmfHeader(LargestFrame);
    EmfRecordOf(out, 91, body); // PolyPolygon16
    EmfEnd(out);
    return out;
}

// The Windows twin, of 65,000 triangles (910 KB).
TBytes TallTrianglesWmf() {
    constexpr uint32_t Count = 65000;
    TBytes records;
    Put32(records, 3 + 1 + Count + 6 * Count);
    Put16(records, 0x0538); // PolyPolygon
    Put16(records, Count);
    for (uint32_t i = 0; i < Count; ++i)
        Put16(records, 3);
    for (const auto& [x, y] : TallTriangles(Count)) {
        Put16(records, static_cast<uint16_t>(x));
        Put16(records, static_cast<uint16_t>(y));
    }
    return LargestWmf(records, 0);
}

// Records texts of Chars characters each; with Stacked, every character advances by nothing.
TBytes TextsEmf(uint32_t Records, uint32_t Chars, bool Stacked) {
    TBytes out = EmfHeader(LargestFrame);
    for (uint32_t r = 0; r < Records; ++r) {
        TBytes body;
        for (uint32_t v : {0u, 0u, 8000u, 8000u, 1u}) // bounds, graphics mode
            Put32(body, v);
        for (uint32_t v : {0u, 0u}) // scales
            Put32(body, v);
        const uint32_t textAt = 76, dxAt = textAt + (2 * Chars + 3) / 4 * 4;
        for (uint32_t v : {100u, 4000u, Chars, textAt, 0u, 0u, 0u, 0u, 0u, Stacked ? dxAt : 0u})
            Put32(body, v);
        for (uint32_t i = 0; i < Chars; ++i)
            Put16(body, 'A' + i % 26);
        body.resize(dxAt - 8, 0);
        if (Stacked)
            for (uint32_t i = 0; i < Chars; ++i)
                Put32(body, 0);
        EmfRecordOf(out, 84, body); // ExtTextOutW
    }
    EmfEnd(out);
    return out;
}
// 170,000 characters at one place (1 MB).
TBytes StackedGlyphsEmf() {
    return TextsEmf(1, 170000, true);
}
// 20 lines of 24,000 characters (960 KB).
TBytes LongTextLinesEmf() {
    return TextsEmf(20, 24000, false);
}
// Appends 30 Windows text records of 32,000 letters, the r-th at (X, 100 + Step r).
void PutLongTextOuts(TBytes& Records, uint16_t Step, uint16_t X) {
    for (uint32_t r = 0; r < 30; ++r) {
        Put32(Records, 3 + 1 + 16000 + 2);
        Put16(Records, 0x0521); // TextOut: count, string, y, x
        Put16(Records, 32000);
        for (uint32_t i = 0; i < 32000; ++i)
            Records.push_back(static_cast<uint8_t>('A' + i % 26));
        Put16(Records, static_cast<uint16_t>(100 + Step * r));
        Put16(Records, X);
    }
}
// 30 Windows text records of 32,000 characters (960 KB).
TBytes LongTextLinesWmf() {
    TBytes records;
    PutLongTextOuts(records, 200, 100);
    return LargestWmf(records, 0);
}

// 10,000 stars of eight points a few units wide under a world transform that scales them by
// 1,000, over the picture's edges (920 KB).
TBytes ScaledStarsEmf() {
    TBytes out = EmfHeader(LargestFrame);
    TBytes transform;
    for (float v : {1000.0f, 0.0f, 0.0f, 1000.0f, 0.0f, 0.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Put32(transform, bits);
    }
    EmfRecordOf(out, 35, transform);            // SetWorldTransform
    EmfRecord(out, 38, {1, 0, 1, 0, 0x0000FF}); // a geometric pen of a unit
    EmfRecord(out, 37, {1});
    const int32_t star[16] = {4, -2, 5, 3, 10, 4, 5, 5, 4, 10, 3, 5, -2, 4, 3, 3};
    for (uint32_t i = 0; i < 10000; ++i) {
        TBytes body;
        for (uint32_t v : {0u, 0u, 10u, 10u, 8u})
            Put32(body, v);
        for (int32_t v : star)
            Put32(body, static_cast<uint32_t>(v));
        EmfRecordOf(out, 3, body); // Polygon
    }
    EmfEnd(out);
    return out;
}

// One Bezier record of 249,997 points spread over the whole 16-bit range (1 MB): 83,332 curves,
// each reaching across and far beyond the picture.
TBytes WideBeziersEmf() {
    constexpr uint32_t Count = 249997;
    TBytes body;
    for (uint32_t v : {0u, 0u, 8000u, 8000u, Count})
        Put32(body, v);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < 2 * Count; ++i) {
        seed = seed * 1103515245u + 12345u;
        Put16(body, static_cast<uint16_t>((seed >> 8) % 65535 - 32767));
    }
    TBytes out = EmfHeader(LargestFrame);
    EmfRecordOf(out, 85, body); // PolyBezier16
    EmfEnd(out);
    return out;
}

// One polyline of 200,000 points under a world transform that shears by 50,000: each segment
// crosses the whole width of the picture along its top rows and reaches far beyond it (800 KB).
TBytes ShearedPolylineEmf() {
    constexpr uint32_t Count = 200000;
    TBytes out = EmfHeader(LargestFrame);
    TBytes transform;
    for (float v : {1.0f, 0.0f, 50000.0f, 1.0f, 0.0f, 0.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Put32(transform, bits);
    }
    EmfRecordOf(out, 35, transform); // SetWorldTransform
    TBytes body;
    for (uint32_t v : {0u, 0u, 8000u, 8000u, Count})
        Put32(body, v);
    for (uint32_t i = 0; i < Count; ++i) {
        Put16(body, static_cast<uint16_t>(i % 8000));
        Put16(body, static_cast<uint16_t>(i % 2 == 0 ? 0 : 1));
    }
    EmfRecordOf(out, 87, body); // Polyline16
    EmfEnd(out);
    return out;
}

// ---- Shapes whose work lies beyond their records' bytes --------------------------------------

// A solid brush of Color (CreateBrushIndirect: style, colour, hatch).
void WmfBrush(TBytes& Records, uint32_t Color) {
    WmfRecord(Records, 0x02FC, {0, uint16_t(Color & 0xFFFF), uint16_t(Color >> 16), 0});
}

// A table of 65,535 objects filled by as many brushes, none deleted (917 KB): each takes the
// lowest free slot.
TBytes FullObjectTableWmf() {
    TBytes records;
    for (uint32_t i = 0; i < 65535; ++i)
        WmfBrush(records, i);
    return LargestWmf(records, 65535);
}

// Half a table of 65,535 objects filled by brushes, then 6,000 pattern brushes of an 8 x 8
// one-bit picture (998 KB).
TBytes HalfTableThenPatternBrushesWmf() {
    TBytes records;
    for (uint32_t i = 0; i < 32768; ++i)
        WmfBrush(records, i);
    for (uint32_t i = 0; i < 6000; ++i) {
        Put32(records, 45);
        Put16(records, 0x0142); // DIBCreatePatternBrush: style, usage, the picture
        Put16(records, 5);
        Put16(records, 0);
        for (uint32_t v : {40u, 8u, 8u})
            Put32(records, v);
        Put16(records, 1); // planes
        Put16(records, 1); // bits a pixel
        for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0x000000u, 0xFFFFFFu})
            Put32(records, v);
        for (uint32_t row = 0; row < 8; ++row)
            Put32(records, (row + i) % 2 == 0 ? 0x55u : 0xAAu);
    }
    return LargestWmf(records, 65535);
}

// The record of a stretched device-independent bitmap (StretchDIBits) drawing the whole of Dib
// (its 40-byte header, colour table and rows) onto Width x Height at (X, Y).
void StretchDibRecord(TBytes& Out, const TBytes& Dib, uint32_t InfoBytes, int32_t DibWidth,
                      int32_t DibHeight, int32_t X, int32_t Y, int32_t Width, int32_t Height) {
    TBytes body;
    for (uint32_t v : {0u, 0u, 0u, 0u})
        Put32(body, v); // bounds
    for (int32_t v : {X, Y, 0, 0, DibWidth, DibHeight})
        Put32(body, static_cast<uint32_t>(v));
    for (uint32_t v : {80u, InfoBytes, 80 + InfoBytes,
                       static_cast<uint32_t>(Dib.size()) - InfoBytes, 0u, 0x00CC0020u})
        Put32(body, v); // header and rows, colours by value, a copy
    Put32(body, static_cast<uint32_t>(Width));
    Put32(body, static_cast<uint32_t>(Height));
    body.insert(body.end(), Dib.begin(), Dib.end());
    EmfRecordOf(Out, 81, body);
}

// A one-bit device-independent bitmap of Width x Height (black and white), its rows of Bit.
TBytes OneBitDib(int32_t Width, int32_t Height, const std::function<bool(int32_t, int32_t)>& Bit) {
    TBytes dib;
    for (uint32_t v : {40u, static_cast<uint32_t>(Width), static_cast<uint32_t>(Height)})
        Put32(dib, v);
    Put16(dib, 1);
    Put16(dib, 1);
    for (uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u, 0x000000u, 0xFFFFFFu})
        Put32(dib, v);
    const size_t stride = (static_cast<size_t>(Width) + 31) / 32 * 4;
    for (int32_t y = 0; y < Height; ++y) {
        const size_t row = dib.size();
        dib.resize(row + stride, 0);
        for (int32_t x = 0; x < Width; ++x)
            if (Bit(x, y)) dib[row + static_cast<size_t>(x) / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return dib;
}

// A one-bit picture of 1,048,576 x 7 stretched onto the whole of the largest picture under
// Mode (918 KB): each column shrinks 131 source pixels. The picture is made once for every mode.
TBytes WideStretchedDibEmf(uint32_t Mode) {
    static const TBytes dib =
        OneBitDib(1 << 20, 7, [](int32_t x, int32_t y) { return (x + y) % 3 != 0; });
    TBytes out = EmfHeader(LargestFrame);
    EmfRecord(out, 21, {Mode}); // SetStretchBltMode
    StretchDibRecord(out, dib, 48, 1 << 20, 7, 0, 0, 8000, 8000);
    EmfEnd(out);
    return out;
}
TBytes WideStretchedDibAndEmf() {
    return WideStretchedDibEmf(1); // BLACKONWHITE
}
TBytes WideStretchedDibOrEmf() {
    return WideStretchedDibEmf(2); // WHITEONBLACK
}
TBytes WideStretchedDibNearestEmf() {
    return WideStretchedDibEmf(3); // COLORONCOLOR
}
TBytes WideStretchedDibHalftoneEmf() {
    return WideStretchedDibEmf(4); // HALFTONE
}

// A one-bit picture of 32 x 250,000 stretched onto the whole of the largest picture under
// Mode (1 MB): each row shrinks 31 source rows, each column widens one source pixel. The picture
// is made once for every mode.
TBytes TallStretchedDibEmf(uint32_t Mode) {
    static const TBytes dib =
        OneBitDib(32, 250000, [](int32_t x, int32_t y) { return (x + y) % 3 != 0; });
    TBytes out = EmfHeader(LargestFrame);
    EmfRecord(out, 21, {Mode});
    StretchDibRecord(out, dib, 48, 32, 250000, 0, 0, 8000, 8000);
    EmfEnd(out);
    return out;
}
TBytes TallStretchedDibAndEmf() {
    return TallStretchedDibEmf(1);
}
TBytes TallStretchedDibHalftoneEmf() {
    return TallStretchedDibEmf(4);
}

// A font of Height pixels (ExtCreateFontIndirectW, object 1) selected.
void EmfFont(TBytes& Out, int32_t Height) {
    TBytes body;
    Put32(body, 1);
    for (int32_t v : {-Height, 0, 0, 0, 400})
        Put32(body, static_cast<uint32_t>(v));
    body.resize(body.size() + 8 + 64, 0); // the byte fields and an empty face name
    EmfRecordOf(Out, 82, body);
    EmfRecord(Out, 37, {1});
}

// One text record of Chars characters in a font of Height pixels at (X, Y); each advances by
// Advance when given (the characters are placed one by one), else by its own width.
TBytes GlyphsEmf(int32_t Height, uint32_t Chars, std::optional<int32_t> Advance, int32_t X = 100,
                 int32_t Y = 1000) {
    TBytes out = EmfHeader(LargestFrame);
    EmfFont(out, Height);
    TBytes body;
    for (uint32_t v : {0u, 0u, 8000u, 8000u, 1u, 0u, 0u}) // bounds, graphics mode, scales
        Put32(body, v);
    const uint32_t textAt = 76, dxAt = textAt + (2 * Chars + 3) / 4 * 4;
    for (uint32_t v : {static_cast<uint32_t>(X), static_cast<uint32_t>(Y), Chars, textAt, 0u, 0u,
                       0u, 0u, 0u, Advance ? dxAt : 0u})
        Put32(body, v);
    for (uint32_t i = 0; i < Chars; ++i)
        Put16(body, 0x100 + i % 0x430); // Latin, Greek and Cyrillic letters
    body.resize(dxAt - 8, 0);
    if (Advance)
        for (uint32_t i = 0; i < Chars; ++i)
            Put32(body, static_cast<uint32_t>(*Advance));
    EmfRecordOf(out, 84, body); // ExtTextOutW
    EmfEnd(out);
    return out;
}
// 170,000 glyphs of 60 pixels placed at one place (1 MB), more than a run may hold.
TBytes StackedSmallGlyphsEmf() {
    return GlyphsEmf(60, 170000, 0);
}
// 65,000 glyphs of 60 and of 200 pixels at one place (390 KB).
TBytes StackedGlyphsOf60Emf() {
    return GlyphsEmf(60, 65000, 0);
}
TBytes StackedGlyphsOf200Emf() {
    return GlyphsEmf(200, 65000, 0);
}
// 60,000 glyphs of 600 pixels at one place (360 KB).
TBytes StackedLargeGlyphsEmf() {
    return GlyphsEmf(600, 60000, 0);
}
// 1,700 glyphs of 6,000 pixels at one place (10 KB).
TBytes StackedHugeGlyphsEmf() {
    return GlyphsEmf(6000, 1700, 0, 0, 0);
}
// 2,000 glyphs of 600 pixels, each a step of 4 pixels on from the last (20 KB).
TBytes CrowdedLargeGlyphsEmf() {
    return GlyphsEmf(600, 2000, 4);
}
// One line of 65,000 characters of 600 pixels, laid out by the font engine (130 KB).
TBytes LongLargeTextLineEmf() {
    return GlyphsEmf(600, 65000, std::nullopt);
}

// 30 Windows text records of 32,000 characters in a font of 200 pixels (960 KB).
TBytes LongLargeTextLinesWmf() {
    TBytes records;
    WmfRecord(records, 0x02FB, {uint16_t(-200), 0, 0, 0, 400, 0, 0, 0, 0}); // CreateFontIndirect
    WmfRecord(records, 0x012D, {0});
    PutLongTextOuts(records, 250, 0);
    return LargestWmf(records, 1);
}

// One Bezier record of 249,997 points spread over the picture (1 MB): 83,332 curves, each
// flattened and drawn across it.
TBytes LongBeziersEmf() {
    constexpr uint32_t Count = 249997;
    TBytes body;
    for (uint32_t v : {0u, 0u, 8000u, 8000u, Count})
        Put32(body, v);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < 2 * Count; ++i) {
        seed = seed * 1103515245u + 12345u;
        Put16(body, static_cast<uint16_t>((seed >> 8) % 8000));
    }
    TBytes out = EmfHeader(LargestFrame);
    EmfRecordOf(out, 85, body); // PolyBezier16
    EmfEnd(out);
    return out;
}

// ---- Text and curves whose cost repeats or grows beyond their characters and points ---------

// A font of Height pixels turned by Escapement tenths of a degree (ExtCreateFontIndirectW,
// object 1) selected.
void EmfTurnedFont(TBytes& Out, int32_t Height, int32_t Escapement) {
    TBytes body;
    Put32(body, 1);
    for (int32_t v : {-Height, 0, Escapement, Escapement, 400})
        Put32(body, static_cast<uint32_t>(v));
    body.resize(body.size() + 8 + 64, 0); // the byte fields and an empty face name
    EmfRecordOf(Out, 82, body);
    EmfRecord(Out, 37, {1});
}

// A text record of Text at (X, Y), laid out by the font engine (no advances given).
void EmfText(TBytes& Out, const std::u16string& Text, int32_t X, int32_t Y) {
    TBytes body;
    for (uint32_t v : {0u, 0u, 8000u, 8000u, 1u, 0u, 0u}) // bounds, graphics mode, scales
        Put32(body, v);
    const auto chars = static_cast<uint32_t>(Text.size());
    for (uint32_t v :
         {static_cast<uint32_t>(X), static_cast<uint32_t>(Y), chars, 76u, 0u, 0u, 0u, 0u, 0u, 0u})
        Put32(body, v);
    for (char16_t c : Text)
        Put16(body, c);
    EmfRecordOf(Out, 84, body); // ExtTextOutW
}

// Records texts in a font of Height pixels, one every 7000 / Records rows from row 800, each a
// letter under Marks acute accents, or with Varied under the combining marks from U+0300 on in
// turn, over a frame of Frame hundredths of a millimetre (the largest picture's by default).
TBytes AccentStacksEmf(uint32_t Records, uint32_t Marks, int32_t Height, bool Varied = false,
                       char16_t Between = 0, uint32_t Frame = LargestFrame) {
    std::u16string text = u"a";
    for (uint32_t m = 0; m < Marks; ++m) {
        text.push_back(Varied ? static_cast<char16_t>(0x300 + m % 0x70) : u'\u0301');
        if (Between != 0) text.push_back(Between);
    }
    TBytes out = EmfHeader(Frame);
    EmfTurnedFont(out, Height, 0);
    EmfRecord(out, 24, {0x0000FF}); // SetTextColor: red
    for (uint32_t r = 0; r < Records; ++r)
        EmfText(out, text, 100, static_cast<int32_t>(800 + r * 7000 / Records));
    EmfEnd(out);
    return out;
}

// A page of Lines lines of text in a font of 20 pixels, 25 rows apart: words whose letters carry
// accents as combining marks (one or two) and as precomposed letters.
TBytes AccentedPageEmf(uint32_t Lines) {
    TBytes out = EmfHeader(LargestFrame);
    EmfTurnedFont(out, 20, 0);
    EmfRecord(out, 24, {0x0000FF}); // SetTextColor: red
    EmfRecord(out, 18, {1});        // SetBkMode: transparent
    for (uint32_t i = 0; i < Lines; ++i)
        EmfText(out,
                u"Cre\u0300me bru\u0302le\u0301e, \u00E9t\u00E9 \u00E0 Sa\u0303o Paulo: "
                u"na\u0308i\u0308ve ro\u0302\u0301le, \u0171 \u1EC7 x\u0323\u0302",
                100, static_cast<int32_t>(100 + 25 * i));
    EmfEnd(out);
    return out;
}

// Records of turned text: Lines lines of Chars letters in a font of Height pixels turned by a
// quarter, each from the picture's bottom up across every band (Lines x (Chars + 76) bytes).
TBytes TurnedTextsAt(uint32_t Lines, uint32_t Chars, int32_t Height, int32_t Escapement) {
    TBytes out = EmfHeader(LargestFrame);
    EmfTurnedFont(out, Height, Escapement);
    EmfRecord(out, 24, {0x0000FF}); // SetTextColor: red
    for (uint32_t i = 0; i < Lines; ++i) {
        std::u16string text;
        for (uint32_t c = 0; c < Chars; ++c)
            text.push_back(static_cast<char16_t>(u'a' + (c + i) % 26));
        EmfText(out, text, static_cast<int32_t>(100 + i * 7900 / Lines), 7900);
    }
    EmfEnd(out);
    return out;
}

TBytes TurnedTextsEmf(uint32_t Lines, uint32_t Chars, int32_t Height) {
    return TurnedTextsAt(Lines, Chars, Height, 900);
}

// Count fonts, each made, selected, used for one word and deleted, the words spread over the
// picture (a font of its own for each: heights and weights differ).
TBytes ManyFontsWmf(uint32_t Count) {
    TBytes records;
    for (uint32_t i = 0; i < Count; ++i) {
        const auto height = static_cast<uint16_t>(-static_cast<int32_t>(12 + i % 64));
        const auto weight = static_cast<uint16_t>(1 + i / 64);
        WmfRecord(records, 0x02FB, {height, 0, 0, 0, weight, 0, 0, 0, 0}); // CreateFontIndirect
        WmfRecord(records, 0x012D, {0});                                   // SelectObject
        WmfRecord(records, 0x0521,
                  {2, 'A' | 'b' << 8, static_cast<uint16_t>(i * 7919 % 7900),
                   static_cast<uint16_t>(i * 104729 % 7900)}); // TextOut: count, "Ab", y, x
        WmfRecord(records, 0x01F0, {0});                       // DeleteObject
    }
    return LargestWmf(records, 1);
}

// A world transform of (M11, M12, M21, M22) and a pen of Style and Width (object 2) selected.
void EmfTransformAndPen(TBytes& Out, std::array<float, 4> M, uint32_t Style, uint32_t Width) {
    TBytes transform;
    for (float v : {M[0], M[1], M[2], M[3], 0.0f, 0.0f}) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Put32(transform, bits);
    }
    EmfRecordOf(Out, 35, transform); // SetWorldTransform
    EmfRecord(Out, 38, {2, Style, Width, 0, 0x0000FF});
    EmfRecord(Out, 37, {2});
}

// One Bezier record of Count points (Count = 3n + 1) within 0 .. Reach, under a world transform
// of M and a pen of Style and Width.
TBytes BezierEmf(uint32_t Count, uint32_t Reach, std::array<float, 4> M, uint32_t Style,
                 uint32_t Width) {
    TBytes body;
    for (uint32_t v : {0u, 0u, 8000u, 8000u, Count})
        Put32(body, v);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < 2 * Count; ++i) {
        seed = seed * 1103515245u + 12345u;
        Put16(body, static_cast<uint16_t>((seed >> 8) % Reach));
    }
    TBytes out = EmfHeader(LargestFrame);
    EmfTransformAndPen(out, M, Style, Width);
    EmfRecordOf(out, 85, body); // PolyBezier16
    EmfEnd(out);
    return out;
}

// 8 texts of a letter under 65,000 acute accents in a font of 60 pixels, one every 875 rows
// (1 MB).
TBytes StackedAccentsEmf() {
    return AccentStacksEmf(8, 65000, 60);
}
// 200 lines of 60 letters of 64 pixels turned upright, side by side across the picture (40 KB).
TBytes TurnedLinesEmf() {
    return TurnedTextsEmf(200, 60, 64);
}
// 500 fonts, each used for one word (27 KB).
TBytes FontsUsedOnceWmf() {
    return ManyFontsWmf(500);
}

// Lines of Hangul written as conjoining jamo, each syllable a leading consonant, a vowel and a
// trailing consonant (U+1100.., U+1161.., U+11A8..) that the font engine composes: Lines texts of
// Syllables syllables in a font of Height pixels, one every 7000 / Lines rows from row 100.
TBytes HangulJamoEmf(uint32_t Lines, uint32_t Syllables, int32_t Height) {
    std::u16string text;
    for (uint32_t k = 0; k < Syllables; ++k)
        text += {static_cast<char16_t>(0x1100 + k % 19), static_cast<char16_t>(0x1161 + k % 21),
                 static_cast<char16_t>(0x11A8 + k % 27)};
    TBytes out = EmfHeader(LargestFrame);
    EmfTurnedFont(out, Height, 0);
    EmfRecord(out, 24, {0x0000FF}); // SetTextColor: red
    EmfRecord(out, 18, {1});        // SetBkMode: transparent
    for (uint32_t i = 0; i < Lines; ++i)
        EmfText(out, text, 100, static_cast<int32_t>(100 + i * 7000 / Lines));
    EmfEnd(out);
    return out;
}
// 7 texts of 65,000 jamo (21,666 syllables) in a font of 60 pixels (910 KB).
TBytes HangulJamoLinesEmf() {
    return HangulJamoEmf(7, 21666, 60);
}

// Count texts of 100 letters in a font of 1,000,000 pixels (the largest the font engine makes),
// each clipped to a column of one pixel: every glyph's outline is walked on every row the column
// shows, few of its pixels painted (Count x 304 bytes).
TBytes ClippedHugeLettersEmf(uint32_t Count) {
    TBytes out = EmfHeader(LargestFrame);
    EmfTurnedFont(out, 1000000, 0);
    for (uint32_t r = 0; r < Count; ++r) {
        TBytes body;
        for (uint32_t v : {0u, 0u, 8000u, 8000u, 1u, 0u, 0u}) // bounds, graphics mode, scales
            Put32(body, v);
        // At (0, 0), 100 characters from offset 76, clipped to 4000 .. 4001 x 0 .. 8000.
        for (uint32_t v : {0u, 0u, 100u, 76u, 4u, 4000u, 0u, 4001u, 8000u, 0u})
            Put32(body, v);
        for (uint32_t i = 0; i < 100; ++i)
            Put16(body, i % 2 == 0 ? u'W' : u'@');
        EmfRecordOf(out, 84, body); // ExtTextOutW
    }
    EmfEnd(out);
    return out;
}
TBytes ClippedHugeLetterLinesEmf() {
    return ClippedHugeLettersEmf(1000);
}
// 6,000 glyphs of 2,000 pixels at one place (36 KB).
TBytes StackedGlyphsOf2000Emf() {
    return GlyphsEmf(2000, 6000, 0);
}

struct THostileMetafile {
    const char* What;
    TBytes (*Make)();
    const char* Extension;
    // The width of the picture the load must deliver; 0 for any.
    int32_t Width;
    // The load's work allowance ends it, with the abort flag and the bands drawn so far.
    bool Stops = false;
    // The load may also end by its processor time, which a fast build may not reach: either end
    // is within the bound.
    bool MayStop = false;
    // The work the load counts must stop it by itself: the load's processor time is not
    // measured.
    bool Counted = false;
};

// Each row's child may use a minute of processor time: a give-up limit for a loop that never
// reports its work, which the load's own processor-time backstop (CpuFloorMs times
// LoadCpuBuildFactor, 16 s under the sanitizers) cannot end. The player's rows take 1 to 14 s
// under the sanitizers on a quiet machine, and a busy machine charges two or three times the
// processor time for the same work, so a tighter limit, or the backstop, would decide by the
// machine's load. Every row that must draw whole therefore runs without the backstop, as the
// counted rows do: the work it counts alone decides its end, the same on every machine.
constexpr int MetafileGiveUpLoads = 6;

TEST(MetafileHostileShapes, EveryShapeEndsWithinTheLoadBound) {
    const THostileMetafile rows[] = {
        {"46-byte placeable WMF, box 0..32767 at 1 unit an inch", &HugePlaceableWmf, ".wmf", 8000},
        {"876-byte EMF with the largest frame", &HugeFrameEmf, ".emf", 8000},
        {"4,000 records", &ManyRecordsEmf, ".emf", 0},
        {"coordinates near the 32-bit limits, pens up to 2^20 wide", &HugeCoordinatesEmf, ".emf",
         0},
        {"30,000-point polyline and 20,000 nested saves", &HugePolyAndNestingEmf, ".emf", 0},
        {"shapes with corners near +-2^30 over 8000 x 8000", &FarShapesEmf, ".emf", 8000},
        // Drawn whole, in 3 to 10 s of processor time under the sanitizers (before and after
        // geometry was counted alike); walking the shapes' whole rings took minutes.
        {"2,000 outlines reaching 4,000 pixels beyond 1000 x 1000", &ManyLargeOutlinesEmf, ".emf",
         0},
        {"placeable WMF of 2,000 rectangles filling 8000 x 8000", &FilledFramesWmf, ".wmf", 8000,
         true},
        {"EMF of 2,000 rectangles filling 8000 x 8000", &FilledFramesEmf, ".emf", 8000, true},
        {"WMF polygon of 32,766 points without area over 8000 x 8000", &CombPolygonWmf, ".wmf",
         8000, true},
        {"WMF of 7 polygons of 32,766 points without area", &SevenCombPolygonsWmf, ".wmf", 8000,
         true},
        {"WMF of 5,000 exclusions of a pixel from the clip, each on a row of its own",
         &FiveThousandExclusionsWmf, ".wmf", 8000, true},
        {"WMF of 2,000 exclusions, then 60,000 saves and restores", &ExclusionsThenSavesWmf, ".wmf",
         8000, true},
        {"EMF clip region of 60,000 rectangles in one record", &LargeClipRegionEmf, ".emf", 8000},
        {"WMF of 7 polylines of 32,766 points hidden by the clip", &HiddenPolylinesWmf, ".wmf",
         8000, true},
        // The work of one drawing call: each ran for many seconds or without end while only
        // the records counted their work; the drawing layer now counts it as it goes. The texts
        // draw whole: the lines are measured and drawn in the band they reach only (a run of
        // more than 65,536 characters, as the 170,000 at one place, is refused whole).
        {"EMF of 20,000 arcs of the frame under a pen 8,000 pixels wide",
         &ArcsUnderAFrameWidePenEmf, ".emf", 8000, true},
        {"EMF of 2,000 arcs of 2000 x 2000 under a pen 3,000 pixels wide", &ArcsUnderAWidePenEmf,
         ".emf", 8000, true},
        {"WMF of 2,000 arcs of 2000 x 2000 under a pen 3,000 pixels wide", &ArcsUnderAWidePenWmf,
         ".wmf", 8000, true},
        {"EMF of 20,000 dotted one-pixel arcs of 2040 x 2040", &DottedArcsEmf, ".emf", 8000, true},
        {"EMF of 30,000 rounded rectangles of the frame under a pen 7,000 pixels wide",
         &WideRoundRectsEmf, ".emf", 8000, true},
        {"EMF clip region of a staircase of 60,000 columns", &StaircaseClipRegionEmf, ".emf", 8000,
         true},
        {"EMF clip path of a staircase of 39,000 rectangle figures", &StaircaseClipPathEmf, ".emf",
         8000, true},
        {"EMF poly-polygon of 60,000 triangles as tall as the picture", &TallTrianglesEmf, ".emf",
         8000, true},
        {"WMF poly-polygon of 65,000 triangles as tall as the picture", &TallTrianglesWmf, ".wmf",
         8000, true},
        {"EMF text of 170,000 characters at one place", &StackedGlyphsEmf, ".emf", 8000, false},
        {"EMF of 20 texts of 24,000 characters", &LongTextLinesEmf, ".emf", 8000, false},
        {"WMF of 30 texts of 32,000 characters", &LongTextLinesWmf, ".wmf", 8000, false},
        {"EMF of 10,000 stars of eight points scaled by 1,000", &ScaledStarsEmf, ".emf", 8000,
         true},
        {"EMF Bezier record of 249,997 points over the whole 16-bit range", &WideBeziersEmf, ".emf",
         8000, true},
        {"EMF polyline of 200,000 points under a shear of 50,000", &ShearedPolylineEmf, ".emf",
         8000, true},
        // Work beyond the records' bytes, which ran for many seconds or without end: a table
        // searched from its start for each object, a shrink reading each source pixel again for
        // every destination pixel it made, glyphs counted alike whatever their size. The table,
        // the stretches and the glyphs a run may hold of a small font draw whole; large glyphs
        // stop at the work their size counts.
        {"WMF table of 65,535 brushes, none deleted", &FullObjectTableWmf, ".wmf", 8000},
        {"WMF half a table of brushes, then 6,000 pattern brushes", &HalfTableThenPatternBrushesWmf,
         ".wmf", 8000},
        {"EMF one-bit picture of 1,048,576 x 7 shrunk onto 8000 x 8000, and of pixels",
         &WideStretchedDibAndEmf, ".emf", 8000},
        {"EMF one-bit picture of 1,048,576 x 7 shrunk onto 8000 x 8000, or of pixels",
         &WideStretchedDibOrEmf, ".emf", 8000},
        {"EMF one-bit picture of 1,048,576 x 7 shrunk onto 8000 x 8000, nearest pixel",
         &WideStretchedDibNearestEmf, ".emf", 8000},
        {"EMF one-bit picture of 1,048,576 x 7 shrunk onto 8000 x 8000, halftone",
         &WideStretchedDibHalftoneEmf, ".emf", 8000},
        {"EMF one-bit picture of 32 x 250,000 shrunk onto 8000 x 8000, and of pixels",
         &TallStretchedDibAndEmf, ".emf", 8000},
        {"EMF one-bit picture of 32 x 250,000 shrunk onto 8000 x 8000, halftone",
         &TallStretchedDibHalftoneEmf, ".emf", 8000},
        {"EMF text of 170,000 glyphs of 60 pixels at one place", &StackedSmallGlyphsEmf, ".emf",
         8000},
        // Drawn whole in about 6 s of processor time under the sanitizers on a quiet machine, 16
        // on a busy one: within the work it counts, and without the backstop.
        {"EMF text of 65,000 glyphs of 60 pixels at one place", &StackedGlyphsOf60Emf, ".emf",
         8000},
        {"EMF text of 65,000 glyphs of 200 pixels at one place", &StackedGlyphsOf200Emf, ".emf",
         8000, true},
        {"EMF text of 60,000 glyphs of 600 pixels at one place", &StackedLargeGlyphsEmf, ".emf",
         8000, true},
        {"EMF text of 1,700 glyphs of 6,000 pixels at one place", &StackedHugeGlyphsEmf, ".emf",
         8000, true},
        {"EMF text of 2,000 glyphs of 600 pixels, 4 pixels apart", &CrowdedLargeGlyphsEmf, ".emf",
         8000, true},
        {"EMF line of 65,000 characters of 600 pixels", &LongLargeTextLineEmf, ".emf", 8000, false,
         true},
        {"WMF of 30 texts of 32,000 characters of 200 pixels", &LongLargeTextLinesWmf, ".wmf", 8000,
         true},
        {"EMF Bezier record of 249,997 points over the picture", &LongBeziersEmf, ".emf", 8000,
         true},
        // Text whose cost repeated in every band or grew beyond its characters, which a load
        // stopped after seconds: a stack of marks laid out whole, a turned line laid out and its
        // layer composed over the whole width in every band, a font matched again in every band.
        // Each draws whole now.
        {"EMF of 8 texts of a letter under 65,000 accents", &StackedAccentsEmf, ".emf", 8000},
        {"EMF of 200 lines of 60 characters of 64 pixels turned upright", &TurnedLinesEmf, ".emf",
         8000},
        {"WMF of 500 fonts each used once, over every band", &FontsUsedOnceWmf, ".wmf", 8000},
        // Text whose cost the counted work must stop well within the bound by itself: letters no
        // installed font holds, which the font engine looks for through every font (Hangul
        // written as jamo among them), and glyphs so large that the font engine fills their
        // outlines, walking every edge on every row it shows.
        {"EMF of 7 texts of 65,000 Hangul jamo", &HangulJamoLinesEmf, ".emf", 8000, true, false,
         true},
        {"EMF of 1,000 texts of 100 letters of 1,000,000 pixels clipped to a pixel's column",
         &ClippedHugeLetterLinesEmf, ".emf", 8000, true, false, true},
        {"EMF text of 6,000 glyphs of 2,000 pixels at one place", &StackedGlyphsOf2000Emf, ".emf",
         8000, true, false, true},
    };
    TScratch dir;
    for (const THostileMetafile& row : rows) {
        SCOPED_TRACE(row.What);
        const std::string file = dir.File(std::string("hostile") + row.Extension);
        WriteBytes(file, row.Make());
        EXPECT_TRUE(WithinLoadBound(
            [&] {
                if (row.Counted || !(row.Stops || row.MayStop)) LoadLimits.CpuFloorMs = 0;
                InitializeVistrelIOUnit();
                TCountingIO io;
                io.IO.LoadFromFile(Wide(file));
                // Each shape is a picture the records really draw: it is delivered, not refused,
                // whole or as far as the work allowance let it be drawn.
                const int32_t width = io.Bitmap().GetWidth();
                const bool ended = (io.IO.AbortingFlag == row.Stops || row.MayStop) && width > 0 &&
                                   (row.Width == 0 || width == row.Width);
                FinalizeVistrelIOUnit();
                return ended;
            },
            MetafileGiveUpLoads));
    }
}

// A clip region of Stripes columns one pixel wide across the largest picture, then Lines lines
// from its left edge to its right through the clip.
TBytes StripedClipThenLinesEmf(uint32_t Stripes, uint32_t Lines) {
    TBytes out = EmfHeader(LargestFrame);
    Put32(out, 75); // ExtSelectClipRgn
    Put32(out, 16 + 32 + 16 * Stripes);
    Put32(out, 32 + 16 * Stripes);
    Put32(out, 5); // RGN_COPY
    for (uint32_t v : {32u, 1u, Stripes, 16 * Stripes, 0u, 0u, 8000u, 8000u})
        Put32(out, v);
    for (uint32_t i = 0; i < Stripes; ++i)
        for (uint32_t v : {2 * i, 0u, 2 * i + 1, 8000u})
            Put32(out, v);
    for (uint32_t i = 0; i < Lines; ++i) {
        EmfRecord(out, 27, {0, i % 8000});        // MoveToEx
        EmfRecord(out, 54, {8000, i * 7 % 8000}); // LineTo
    }
    EmfEnd(out);
    return out;
}

// Work the drawing layer counts at a flat weight costs about what it counts, so that the counted
// rule alone ends a shape, with the processor-time backstop off: a pixel's clip test costs a few
// steps whatever the number of spans in its row (a scan of the 4,000 spans of each pixel's row
// took tens of seconds here).
TEST(MetafileHostileShapes, CountedWorkAloneEndsEachShape) {
    const struct {
        const char* What;
        TBytes Bytes;
    } rows[] = {
        {"EMF clip of 4,000 stripes, then 1,500 lines through it",
         StripedClipThenLinesEmf(4000, 1500)},
    };
    TScratch dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.What);
        const std::string file = dir.File("counted.emf");
        WriteBytes(file, row.Bytes);
        EXPECT_TRUE(WithinLoadBound([&] {
            LoadLimits.CpuFloorMs = 0;
            InitializeVistrelIOUnit();
            TCountingIO io;
            io.IO.LoadFromFile(Wide(file));
            const bool drawn = io.Bitmap().GetWidth() == 8000;
            FinalizeVistrelIOUnit();
            return drawn;
        }));
    }
}

// The legitimate twins of the text and curve shapes draw whole and where their records put them:
// a page of accented text (marks combined and precomposed), upright labels, a drawing of Bezier
// curves. A letter's marks are drawn up to a stack no writing system passes, and a longer stack
// draws as that one.
TEST(MetafileHostileShapes, LegitTextAndCurvesDrawWhole) {
    InitializeVistrelIOUnit();
    TScratch dir;
    auto load = [&](const TBytes& Bytes, TCountingIO& Io, int32_t Width = 8000) {
        const std::string file = dir.File("twin.emf");
        WriteBytes(file, Bytes);
        Io.IO.LoadFromFile(Wide(file));
        return !Io.IO.AbortingFlag && Io.Bitmap().GetWidth() == Width;
    };
    // Red pixels (the text's and the pen's colour) in a box of the picture.
    auto red = [](TCountingIO& Io, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
        TVLBitmap& picture = Io.Bitmap();
        const TVLRowToRGB reader(picture);
        std::vector<TVLRGB> row(static_cast<size_t>(picture.GetWidth()));
        int64_t n = 0;
        for (int32_t y = Y0; y < Y1; ++y) {
            reader.Read(picture.GetScanline(y), row.data());
            for (int32_t x = X0; x < X1; ++x)
                n += row[x].r > 128 && row[x].g < 100 && row[x].b < 100;
        }
        return n;
    };
    {
        SCOPED_TRACE("a page of 300 lines of accented text");
        TCountingIO io;
        ASSERT_TRUE(load(AccentedPageEmf(300), io));
        int32_t bare = 0;
        for (int32_t i = 0; i < 300; ++i)
            bare += red(io, 100, 100 + 25 * i, 700, 125 + 25 * i) < 500;
        EXPECT_EQ(bare, 0);
    }
    {
        SCOPED_TRACE("40 labels turned upright");
        TCountingIO io;
        ASSERT_TRUE(load(TurnedTextsEmf(40, 30, 16), io));
        int32_t bare = 0;
        for (int32_t i = 0; i < 40; ++i) {
            const int32_t x = 100 + i * 7900 / 40;
            // Each label rises from its point across two bands (of 256 rows: one starts at 7680).
            for (int32_t top : {7640, 7700})
                bare += red(io, x, top, x + 24, top + 40) < 20;
        }
        EXPECT_EQ(bare, 0);
    }
    {
        // No installed font holds Hangul: the font engine draws what stands in for each
        // syllable, on every line.
        SCOPED_TRACE("a page of 300 lines of Hangul written as jamo");
        TCountingIO io;
        ASSERT_TRUE(load(HangulJamoEmf(300, 30, 20), io));
        int32_t bare = 0;
        for (int32_t i = 0; i < 300; ++i) {
            const int32_t top = 100 + i * 7000 / 300;
            bare += red(io, 100, top, 700, top + 23) < 200;
        }
        EXPECT_EQ(bare, 0);
    }
    for (const int32_t height : {300, 12}) {
        SCOPED_TRACE(testing::Message() << "a headline of " << height << " pixels");
        TBytes out = EmfHeader(LargestFrame);
        EmfTurnedFont(out, height, 0);
        EmfRecord(out, 24, {0x0000FF}); // SetTextColor: red
        EmfRecord(out, 18, {1});        // SetBkMode: transparent
        EmfText(out, u"Quarterly results: sales up 12%", 100, 1000);
        EmfEnd(out);
        TCountingIO io;
        ASSERT_TRUE(load(out, io));
        const int64_t inked = red(io, 100, 1000, 8000, 1000 + height * 5 / 4);
        EXPECT_GT(inked, int64_t{height} * height);
        EXPECT_LT(inked, int64_t{height} * height * 10);
    }
    {
        SCOPED_TRACE("1,000 Bezier curves over the picture");
        TCountingIO io;
        ASSERT_TRUE(load(BezierEmf(3001, 8000, {1, 0, 0, 1}, 0, 0), io));
        EXPECT_GT(red(io, 0, 0, 8000, 8000), 1000000);
    }
    constexpr uint32_t StackFrame = 31750; // 12.5 inches: 1200 pixels
    // The pixels of a stack of marks drawn on a picture of 1200 x 1200, empty when the load
    // failed: where the stack is cut does not depend on the picture's size, so the largest
    // picture's 32 bands would show nothing more.
    const auto drawnStack = [&](const TBytes& Bytes) {
        TCountingIO io;
        std::vector<uint8_t> rows;
        if (!load(Bytes, io, 1200)) return rows;
        for (int32_t y = 0; y < 1200; ++y) {
            const uint8_t* row = io.Bitmap().GetScanline(y);
            rows.insert(rows.end(), row, row + 1200 * 3);
        }
        return rows;
    };
    {
        SCOPED_TRACE("a letter under 10, 20, 32 and 40 accents");
        std::vector<std::vector<uint8_t>> drawn;
        for (uint32_t marks : {10u, 20u, 32u, 40u}) {
            drawn.push_back(drawnStack(AccentStacksEmf(1, marks, 20, true, 0, StackFrame)));
            ASSERT_FALSE(drawn.back().empty()) << "the stack of " << marks << " was not drawn";
        }
        EXPECT_NE(drawn[0], drawn[1]);
        EXPECT_NE(drawn[1], drawn[2]);
        EXPECT_EQ(drawn[2], drawn[3]);
    }
    // Invisible format characters between the marks (a zero-width non-joiner, a soft hyphen, a
    // word joiner) are passed over by the font engine as it stacks the marks, so they belong to
    // the stack and count to its length: a letter under 20 accents each followed by one draws as
    // under 16 (32 characters of its stack).
    for (const char16_t between : {u'\u200C', u'\u00AD', u'\u2060'}) {
        SCOPED_TRACE(testing::Message() << "accents each followed by U+" << std::hex
                                        << static_cast<int>(between));
        std::vector<std::vector<uint8_t>> drawn;
        for (uint32_t marks : {8u, 16u, 20u}) {
            drawn.push_back(drawnStack(AccentStacksEmf(1, marks, 20, true, between, StackFrame)));
            ASSERT_FALSE(drawn.back().empty()) << "the stack of " << marks << " was not drawn";
        }
        EXPECT_NE(drawn[0], drawn[1]);
        EXPECT_EQ(drawn[1], drawn[2]);
    }
    FinalizeVistrelIOUnit();
}

// A drawing of many thousands of small records, as charts, maps and clip art are: a grid of
// 80 x 60 cells of 20 units (1600 x 1200 pixels at 96 units an inch), each a triangle filled
// in one of three colours with a line at its right, and every sixth cell a letter in its lower
// right part: 20,006 records, 240 KB.
constexpr int32_t GridColumns = 80, GridRows = 60, CellSize = 20;

bool HasLetter(int32_t Column, int32_t Row) {
    return (Row * GridColumns + Column) % 6 == 0;
}

TBytes SmallRecordsWmf() {
    TBytes records;
    auto record = [&](uint16_t Function, std::initializer_list<int32_t> Words) {
        Put32(records, 3 + static_cast<uint32_t>(Words.size()));
        Put16(records, Function);
        for (int32_t word : Words)
            Put16(records, static_cast<uint32_t>(word));
    };
    for (uint32_t color : {0x0000FFu, 0x00FF00u, 0xFF0000u}) // red, green, blue
        record(0x02FC, {0, int32_t(color & 0xFFFF), int32_t(color >> 16), 0});
    // A bold font of 12 units, face "Sans".
    record(0x02FB, {-12, 0, 0, 0, 700, 0, 0, 0, 0, 'S' | 'a' << 8, 'n' | 's' << 8, 0});
    record(0x012D, {3});
    record(0x0102, {TRANSPARENT});
    for (int32_t row = 0; row < GridRows; ++row)
        for (int32_t column = 0; column < GridColumns; ++column) {
            const int32_t x = column * CellSize, y = row * CellSize;
            record(0x012D, {(row + column) % 3});
            record(0x0324, {3, x + 2, y + 2, x + 17, y + 2, x + 2, y + 17});     // Polygon
            record(0x0214, {y + 2, x + 18});                                     // MoveTo
            record(0x0213, {y + 18, x + 18});                                    // LineTo
            if (HasLetter(column, row)) record(0x0521, {1, 'W', y + 8, x + 10}); // TextOut
        }
    record(0, {});
    TBytes out;
    PutPlaceableHeader(out, 1600, 1200, 96);
    for (uint32_t v : {1u, 9u, 0x300u})
        Put16(out, v);
    Put32(out, 9 + static_cast<uint32_t>(records.size() / 2));
    Put16(out, 4);
    Put32(out, 32);
    Put16(out, 0);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// Real drawings of many small records load whole, at their own size and at the import's largest,
// where every band plays every record again: the work the records count stays within what a
// load may do.
TEST_F(MetafileImport, ManyThousandsOfSmallRecordsLoadWholeAtAnySize) {
    TScratch dir;
    const std::string file = dir.File("grid.wmf");
    WriteBytes(file, SmallRecordsWmf());
    const uint32_t colors[3] = {Red, Green, Blue};
    for (const int32_t scale : {1, 5}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        IO.IO.SetBackground(0x404040);
        IO.IO.ImportMetafile(Wide(file), 1600 * scale, -1, false);
        ASSERT_FALSE(IO.IO.AbortingFlag);
        ASSERT_EQ(IO.Bitmap().GetWidth(), 1600 * scale);
        ASSERT_EQ(IO.Bitmap().GetHeight(), 1200 * scale);
        int32_t wrong = 0, lettersMissing = 0, stray = 0;
        for (int32_t row = 0; row < GridRows; ++row)
            for (int32_t column = 0; column < GridColumns; ++column) {
                const int32_t x = column * CellSize * scale, y = row * CellSize * scale;
                wrong += At(x + 5 * scale, y + 5 * scale) != colors[(row + column) % 3];
                wrong += At(x + 18 * scale, y + 5 * scale) != Black;
                // The lower right part, away from the triangle and the line, holds the letter
                // or nothing.
                int32_t marked = 0;
                for (int32_t v = 11 * scale; v < 19 * scale; v += scale)
                    for (int32_t u = 10 * scale; u < 17 * scale; u += scale)
                        marked += At(x + u, y + v) != Back;
                if (HasLetter(column, row))
                    lettersMissing += marked == 0;
                else
                    stray += marked;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(lettersMissing, 0);
        EXPECT_EQ(stray, 0);
    }
}

// A stop that comes while the file is read is kept for the drawing, which answers it at its
// first band: the flag is set from another thread once the loading thread has read 8 MiB of a
// 64 MiB metafile of an 8000 x 8000 picture (a comment holds most of the file). What the loading
// thread touches for the first time after the flag stays within the rest of the file and 64 MiB
// (a band of 8 MiB, and the sanitizers' shadow of the file's copy and of the band); drawing the
// picture, 192 MB more, would pass it.
TEST_F(MetafileImport, AStopDuringTheReadIsAnsweredByTheFirstBand) {
    constexpr uint32_t Comment = 64u << 20;
    TBytes bytes = EmfHeader(LargestFrame);
    Put32(bytes, 70);
    Put32(bytes, 12 + Comment);
    Put32(bytes, Comment);
    bytes.resize(bytes.size() + Comment, 0x20);
    EmfEnd(bytes);
    TScratch dir;
    const std::string file = dir.File("long.emf");
    WriteBytes(file, bytes);
    bytes = TBytes();
    // Blocks kept from an earlier picture would be filled without a fault.
    ReleaseKeptLargeBlocks();
    const TAbortedRun run = RunWithEvent(
        8 * MiB, [&] { IO.IO.AbortingFlag = true; },
        [&] { IO.IO.ImportMetafile(Wide(file), -1, -1, false); });
    ASSERT_TRUE(run.EventInside) << "the load ended before it touched 8 MiB";
    EXPECT_TRUE(IO.IO.AbortingFlag);
    EXPECT_LE(run.TouchedAfter, int64_t{Comment} + 64 * MiB)
        << "MiB touched before the flag: " << run.TouchedBefore / MiB
        << ", after it: " << run.TouchedAfter / MiB;
}

// A drawing that creates, selects, draws with and deletes 20,001 objects in a table of 8, as long
// documents do: a null pen first, then in each of 5,000 cells three brushes take the lowest free
// slots, the second is deleted and a fourth takes its slot; the cell's upper half is painted with
// the fourth and its lower half with the first (1000 x 800 pixels).
TEST_F(MetafileImport, ObjectsTakeTheLowestFreeSlotsOfASmallTable) {
    constexpr int32_t Cells = 5000, Columns = 100;
    // Colours as the records hold them (red in the low byte).
    auto upper = [](uint32_t i) { return 0x200000u | (i % 251) << 8 | (i * 7 % 256); };
    auto lower = [](uint32_t i) { return 0x00C000u | (i % 241) << 16 | (i * 3 % 256); };
    auto rgb = [](uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); };
    TBytes records;
    WmfRecord(records, 0x02FA, {5, 0, 0, 0, 0}); // CreatePenIndirect: the null pen, slot 0
    WmfRecord(records, 0x012D, {0});
    for (uint32_t i = 0; i < Cells; ++i) {
        const auto x = static_cast<uint16_t>(i % Columns * 10),
                   y = static_cast<uint16_t>(i / Columns * 16);
        // Slots 1, 2 and 3, slot 2 freed and taken again, and the rectangles (bottom, right,
        // top, left) of the brushes in slots 2 and 1.
        WmfBrush(records, lower(i));
        WmfBrush(records, 0x0000FF);
        WmfBrush(records, 0x00FF00);
        WmfRecord(records, 0x01F0, {2}); // DeleteObject
        WmfBrush(records, upper(i));
        WmfRecord(records, 0x012D, {2}); // SelectObject
        WmfRecord(records, 0x041B, {uint16_t(y + 8), uint16_t(x + 10), y, x});
        WmfRecord(records, 0x012D, {1});
        WmfRecord(records, 0x041B, {uint16_t(y + 16), uint16_t(x + 10), uint16_t(y + 8), x});
        for (uint16_t slot : {1, 2, 3})
            WmfRecord(records, 0x01F0, {slot});
    }
    TBytes bytes;
    PutPlaceableHeader(bytes, 1000, 800, 96);
    const auto words = static_cast<uint32_t>(9 + records.size() / 2 + 3);
    for (uint32_t v : {1u, 9u, 0x300u, words & 0xFFFF, words >> 16, 8u, 0u, 0u, 0u})
        Put16(bytes, v);
    bytes.insert(bytes.end(), records.begin(), records.end());
    Put32(bytes, 3);
    Put16(bytes, 0);
    TScratch dir;
    const std::string file = dir.File("objects.wmf");
    WriteBytes(file, bytes);
    IO.IO.ImportMetafile(Wide(file), 1000, -1, false);
    ASSERT_FALSE(IO.IO.AbortingFlag);
    ASSERT_EQ(IO.Bitmap().GetWidth(), 1000);
    int32_t wrong = 0;
    for (uint32_t i = 0; i < Cells; ++i) {
        const int32_t x = static_cast<int32_t>(i % Columns * 10),
                      y = static_cast<int32_t>(i / Columns * 16);
        wrong += At(x + 5, y + 4) != rgb(upper(i));
        wrong += At(x + 5, y + 12) != rgb(lower(i));
    }
    EXPECT_EQ(wrong, 0);
}

// A one-bit picture of 120 x 90 stretched as real drawings stretch their bitmaps, under every
// stretch mode, lands on the pixels the modes' rules give: shrinking by and of pixels, or of
// pixels, or the nearest pixel, and halftone averaging; shrinking along one axis while widening
// along the other.
TEST_F(MetafileImport, StretchedBitmapsDrawAsTheirModesSay) {
    constexpr int32_t W = 120, H = 90;
    // Set bits are white, in the picture's own rows (the top row first).
    auto white = [](int32_t x, int32_t y) {
        const uint32_t hash =
            static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
        return (hash >> 7) % 5 != 0;
    };
    const TBytes dib = OneBitDib(W, H, [&](int32_t x, int32_t y) { return white(x, H - 1 - y); });
    struct TStretch {
        uint32_t Mode;
        int32_t X, Y, Width, Height;
    };
    const TStretch stretches[] = {
        {1, 0, 0, 40, 30},    {2, 50, 0, 40, 30},   {3, 100, 0, 40, 30},  {4, 150, 0, 40, 30},
        {1, 200, 0, 24, 180}, {2, 0, 200, 360, 18}, {3, 0, 300, 24, 180}, {1, 400, 0, 240, 45},
    };
    TBytes bytes = EmfHeader(31250);
    for (const TStretch& s : stretches) {
        EmfRecord(bytes, 21, {s.Mode});
        StretchDibRecord(bytes, dib, 48, W, H, s.X, s.Y, s.Width, s.Height);
    }
    EmfEnd(bytes);
    TScratch dir;
    const std::string file = dir.File("stretched.emf");
    WriteBytes(file, bytes);
    IO.IO.SetBackground(0x404040);
    IO.IO.ImportMetafile(Wide(file), 1000, -1, false);
    ASSERT_FALSE(IO.IO.AbortingFlag);
    ASSERT_EQ(IO.Bitmap().GetWidth(), 1000);
    // The source pixels of destination pixel I of D along an axis of S: all that map onto it when
    // an and or an or shrinks, else the one its centre falls on.
    auto taps = [](int32_t I, int32_t D, int32_t S, bool All) {
        std::vector<int32_t> out;
        if (All && S > D)
            for (int32_t k = I * S / D; k < (I + 1) * S / D; ++k)
                out.push_back(k);
        else
            out.push_back((2 * I + 1) * S / (2 * D));
        return out;
    };
    for (const TStretch& s : stretches) {
        SCOPED_TRACE("mode " + std::to_string(s.Mode) + " onto " + std::to_string(s.Width) + " x " +
                     std::to_string(s.Height));
        const bool all = s.Mode == 1 || s.Mode == 2;
        int32_t wrong = 0;
        for (int32_t j = 0; j < s.Height; ++j)
            for (int32_t i = 0; i < s.Width; ++i) {
                uint32_t expected = 0;
                if (s.Mode == 4) {
                    // Whole 3 x 3 blocks, each source pixel of equal weight: the mean, rounded.
                    int32_t set = 0;
                    for (int32_t v = 0; v < 3; ++v)
                        for (int32_t u = 0; u < 3; ++u)
                            set += white(3 * i + u, 3 * j + v);
                    const uint32_t grey = static_cast<uint32_t>((2 * 255 * set + 9) / 18);
                    expected = grey * 0x010101;
                } else {
                    bool anyWhite = false, anyBlack = false;
                    for (int32_t ty : taps(j, s.Height, H, all))
                        for (int32_t tx : taps(i, s.Width, W, all))
                            (white(tx, ty) ? anyWhite : anyBlack) = true;
                    expected = (s.Mode == 2 ? anyWhite : !anyBlack) ? White : Black;
                }
                wrong += At(s.X + i, s.Y + j) != expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A page of text as office documents write it, each character placed by its advance, over the
// import's largest picture: 10 headings of 30 characters of 200 pixels, each over 10 lines of
// 120 characters of 40 pixels. Every glyph is drawn, none stopped by the work its size counts.
TEST_F(MetafileImport, APageOfTextLoadsWholeAtTheLargestSize) {
    struct TLine {
        int32_t Height, Y, Chars, Advance;
    };
    std::vector<TLine> lines;
    for (int32_t block = 0; block < 10; ++block) {
        lines.push_back({200, 800 * block + 20, 30, 200});
        for (int32_t i = 0; i < 10; ++i)
            lines.push_back({40, 800 * block + 280 + 50 * i, 120, 60});
    }
    TBytes bytes = EmfHeader(LargestFrame);
    uint32_t font = 0;
    for (const TLine& line : lines) {
        if (static_cast<uint32_t>(line.Height) != font) {
            font = static_cast<uint32_t>(line.Height);
            EmfRecord(bytes, 37, {0x8000000D}); // the stock system font, so that font 1 can go
            EmfRecord(bytes, 40, {1});
            EmfFont(bytes, line.Height);
        }
        TBytes body;
        for (uint32_t v : {0u, 0u, 8000u, 8000u, 1u, 0u, 0u})
            Put32(body, v);
        const auto chars = static_cast<uint32_t>(line.Chars);
        const uint32_t textAt = 76, dxAt = textAt + (2 * chars + 3) / 4 * 4;
        for (uint32_t v :
             {100u, static_cast<uint32_t>(line.Y), chars, textAt, 0u, 0u, 0u, 0u, 0u, dxAt})
            Put32(body, v);
        for (uint32_t i = 0; i < chars; ++i)
            Put16(body, 'A' + (i * 7 + static_cast<uint32_t>(line.Y)) % 26);
        body.resize(dxAt - 8, 0);
        for (uint32_t i = 0; i < chars; ++i)
            Put32(body, static_cast<uint32_t>(line.Advance));
        EmfRecordOf(bytes, 84, body);
    }
    EmfEnd(bytes);
    TScratch dir;
    const std::string file = dir.File("page.emf");
    WriteBytes(file, bytes);
    IO.IO.SetBackground(0xFFFFFF);
    IO.IO.ImportMetafile(Wide(file), -1, -1, false);
    ASSERT_FALSE(IO.IO.AbortingFlag);
    ASSERT_EQ(IO.Bitmap().GetWidth(), 8000);
    // Each glyph's cell holds ink.
    int32_t blank = 0;
    for (const TLine& line : lines)
        for (int32_t i = 0; i < line.Chars; ++i) {
            const int32_t x = 100 + i * line.Advance;
            bool ink = false;
            for (int32_t v = line.Height / 8; v < line.Height && !ink; v += 2)
                for (int32_t u = 0; u < line.Advance / 2 && !ink; u += 2)
                    ink = At(x + u, line.Y + v) != White;
            blank += !ink;
        }
    EXPECT_EQ(blank, 0);
}

// The work a text record counts grows with its glyphs' size as well as their number: 1,000 glyphs
// of 600 pixels placed one by one over the largest picture count at least 50 times what 1,000 of
// 12 pixels count (their cells' areas differ 2,500 times, the draws not at all).
TEST_F(MetafileImport, AGlyphCountsWithItsSize) {
    TScratch dir;
    TLoadLimits limits = LoadLimits;
    limits.WorkFloor = int64_t{1} << 40;
    auto work = [&](uint32_t Chars, int32_t Height) {
        const std::string file = dir.File("glyphs.emf");
        WriteBytes(file, GlyphsEmf(Height, Chars, 0));
        TLoadScope scope(0, limits);
        IO.IO.ImportMetafile(Wide(file), -1, -1, false);
        EXPECT_FALSE(IO.IO.AbortingFlag);
        return scope.Budget().WorkDone();
    };
    const int64_t none = work(0, 12);
    const int64_t small = work(1000, 12) - none, large = work(1000, 600) - none;
    EXPECT_GT(small, 0);
    EXPECT_GE(large, 50 * small) << "small " << small << ", large " << large;
}

// A load whose work allowance runs out inside a band stops within a record: its work passes the
// allowance by at most one step (a record's painting of a band of 8000 x 256 pixels, or a band's
// fill and copy), the bands drawn before stay and the rows never reached are left as fresh
// storage has them.
TEST_F(MetafileImport, ALoadStopsWithinARecordOfItsWorkAllowance) {
    TScratch dir;
    for (const bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "EMF" : "WMF");
        const std::string file = dir.File(enhanced ? "filled.emf" : "filled.wmf");
        WriteBytes(file, Bytes(enhanced ? abortfixtures::FilledFramesEmfBytes(40)
                                        : abortfixtures::FilledFramesWmfBytes(40)));
        // About six bands of 40 records.
        TLoadLimits limits = LoadLimits;
        limits.WorkFloor = int64_t{500} << 20;
        int64_t done = 0, allowance = 0;
        {
            TLoadScope scope(0, limits);
            IO.IO.ImportMetafile(Wide(file), -1, -1, false);
            done = scope.Budget().WorkDone();
            allowance = scope.Budget().WorkAllowance();
        }
        EXPECT_TRUE(IO.IO.AbortingFlag);
        EXPECT_LE(done, allowance + 2 * 8000 * 256 + 4096);
        ASSERT_EQ(IO.Bitmap().GetHeight(), 8000);
        // The last record is blue.
        EXPECT_EQ(At(4000, 100), Blue);
        EXPECT_EQ(At(4000, 7999), Black);
    }
}

TEST_F(MetafileImport, DamagedMetafilesDrawPartiallyOrNotAtAll) {
    for (const char* name : {"shapes.emf", "shapes.pwmf.wmf", "shapes.plain.wmf"}) {
        SCOPED_TRACE(name);
        FuzzParser(
            ReadFileBytes(Fixtures().File(name)),
            [&](const uint8_t* Data, int32_t Length) {
                TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
                TMetafile metafile;
                try {
                    metafile.LoadFromStream(stream);
                } catch (const Exception&) {
                    return;
                }
                IO.IO.RenderMetafile(metafile, 60, 40, true);
            },
            600);
    }
}

// ---- Source text ----------------------------------------------------------------------------

class SourceText : public ::testing::Test {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    // An encoded picture of exactly 100 bytes: a grey PGM of 11 x 8 after its 12-byte header.
    TBytes HundredBytes() {
        FillPicture(IO.Bitmap(), 11, 8, vl8g);
        TMemoryStream stream;
        IO.IO.SaveToStreamFormat(stream, ffPXM);
        return StreamBytes(stream);
    }
    std::vector<std::string> Lines(const std::string& File) {
        std::ifstream in(File);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    TCountingIO IO;
    TScratch Dir;
};

TEST_F(SourceText, PascalAndCLayoutsOfAHundredBytes) {
    const TBytes bytes = HundredBytes();
    ASSERT_EQ(bytes.size(), 100u);
    const std::string pascal = Dir.File("7-pic.test.pas");
    IO.IO.SaveToSourceText(Wide(pascal), ffPXM, 0);
    const auto p = Lines(pascal);
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ(p[0], "const");
    EXPECT_EQ(p[1], "  _7_pic_test_pas_Size = 100;");
    EXPECT_EQ(p[2], "  _7_pic_test_pas : array [0.._7_pic_test_pas_Size-1] of byte = (");
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(p[i].size(), 4u + 18 * 4) << p[i];
    EXPECT_EQ(p[8].size(), 4u + 9 * 4 + 3 + 2);
    EXPECT_TRUE(IO.IO.IOParams().FileName == Wide(pascal));
    // A Pascal reader of our own gives the bytes back.
    std::string output;
    ASSERT_TRUE(
        Dir.Python("import re,sys\nt=open(sys.argv[1]).read().split('= (',1)[1]\n"
                   "print(bytes(int(h,16) for h in re.findall(r'\\$([0-9A-F]{2})',t)).hex())",
                   "'" + pascal + "'", output));
    EXPECT_EQ(output.substr(0, 200), [&] {
        std::string hex;
        char two[3];
        for (uint8_t b : bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        return hex;
    }());

    const std::string c = Dir.File("pic.h");
    IO.IO.SaveToSourceText(Wide(c), ffPXM, 1);
    const auto l = Lines(c);
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[0], "// Size=100");
    for (int i = 1; i < 7; ++i)
        EXPECT_EQ(l[i].size(), 15u * 5) << l[i];
    EXPECT_EQ(l[7].size(), 9u * 5 + 4);
    // The list compiles inside an array and gives the bytes back.
    if (!ToolExists("cc")) SV_SKIP_WITHOUT_REFERENCE("cc");
    WriteFileBytes(Dir.File("main.c"),
                   "#include <stdio.h>\nstatic const unsigned char data[] = {\n"
                   "#include \"pic.h\"\n};\nint main(void) {\n"
                   "    fwrite(data, 1, sizeof data, stdout);\n    return 0;\n}\n");
    ASSERT_TRUE(RunTool("cc -o '" + Dir.File("main") + "' '" + Dir.File("main.c") + "'", output));
    ASSERT_TRUE(RunTool("'" + Dir.File("main") + "'", output));
    EXPECT_TRUE(TBytes(output.begin(), output.end()) == bytes);
}

TEST_F(SourceText, Base64MatchesTheBase64Tool) {
    FillNoise(IO.Bitmap(), 40, 30, 7);
    TMemoryStream stream;
    IO.IO.SaveToStreamFormat(stream, ffBMP);
    WriteBytes(Dir.File("pic.bmp"), StreamBytes(stream));
    const std::string text = Dir.File("pic.b64");
    IO.IO.SaveToSourceText(Wide(text), ffBMP, 2);
    std::string expected;
    ASSERT_TRUE(RunTool("base64 -w 76 '" + Dir.File("pic.bmp") + "'", expected));
    const TBytes written = ReadFileBytes(text);
    EXPECT_EQ(std::string(written.begin(), written.end()), expected);
}

TEST_F(SourceText, AsciiArtShadesFromDarkToLight) {
    ASSERT_TRUE(IO.Bitmap().Allocate(10, 2, vl24RGB));
    const uint8_t greys[10] = {0, 29, 57, 85, 114, 142, 170, 199, 227, 255};
    for (int32_t x = 0; x < 10; ++x) {
        std::fill_n(IO.Bitmap().GetScanline(0) + 3 * x, 3, greys[x]);
        // Pure white and pure black on the second row.
        std::fill_n(IO.Bitmap().GetScanline(1) + 3 * x, 3, x < 5 ? 255 : 0);
    }
    const std::string art = Dir.File("art.txt");
    IO.IO.SaveToSourceText(Wide(art), 0, 3);
    const auto lines = Lines(art);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "W@#*+:.,  ");
    EXPECT_EQ(lines[1], "     WWWWW");
}

TEST_F(SourceText, AFailedExportLeavesTheTargetAsItWas) {
    const std::string target = Dir.File("keep.txt");
    WriteFileBytes(target, "old");
    // No 24-bit picture for the ASCII art, and an encoding that fails.
    ASSERT_TRUE(IO.Bitmap().Allocate(4, 4, vl8g));
    IO.IO.SaveToSourceText(Wide(target), 0, 3);
    EXPECT_TRUE(ReadFileBytes(target) == (TBytes{'o', 'l', 'd'}));
    // An empty picture is refused with a message.
    IO.Bitmap().FreeImage(true);
    EXPECT_THROW(IO.IO.SaveToSourceText(Wide(target), ffBMP, 0), Exception);
    EXPECT_TRUE(ReadFileBytes(target) == (TBytes{'o', 'l', 'd'}));
    ASSERT_TRUE(IO.Bitmap().Allocate(4, 4, vl24RGB));
    EXPECT_THROW(IO.IO.SaveToSourceText(Wide(Dir.File("no/such/folder/x.txt")), ffBMP, 0),
                 Exception);
}

} // namespace
