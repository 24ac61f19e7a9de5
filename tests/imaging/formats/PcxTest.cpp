// The PCX and DCX codecs: files netpbm and ImageMagick make read as those tools read them, our
// files read by netpbm as the pictures they came from, the writer's bytes for runs and pad
// bytes, pages inserted into a container, and damaged files that never crash.
#include "imaging/core/VLBitmap.h"
#include "imaging/formats/VLPcx.h"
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

// Interpreter that MakeFixtures uses to run the fixture script, named by absolute path.
const char* const Python = "/usr/bin/python3";

// Result of one read: the bitmap, the parameters the reader fills in, and the flag the progress
// record points at. Aborted starts false, so a reader that never sets it counts as a success.
struct TRead {
    TVLBitmap Bitmap;
    TIOParamsVals Params;
    bool Aborted = false;
};

// Rewinds to 0 after writing so the reader starts at the first byte; an empty vector skips
// WriteBuffer and leaves an empty stream.
TMemoryStream& Fill(TMemoryStream& Stream, const TBytes& Bytes) {
    if (!Bytes.empty()) Stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Stream.SetPosition(0);
    return Stream;
}

// Copies the whole stream from its start, whatever the current position.
TBytes StreamBytes(TMemoryStream& Stream) {
    const auto* m = static_cast<const uint8_t*>(Stream.Memory());
    return TBytes(m, m + Stream.GetSize());
}

// A negative DataSize passes the file's length. A caller can pass a larger size to check that the
// reader is held to the stream; the "beyond" case uses 1 << 30.
void ReadPcx(const TBytes& File, TRead& Out, int32_t DataSize = -1) {
    TMemoryStream stream;
    Fill(stream, File);
    TVLProgressRecord progress;
    progress.AbortFlag = &Out.Aborted;
    ReadPCXStream(stream, Out.Bitmap, Out.Params,
                  DataSize < 0 ? static_cast<int32_t>(File.size()) : DataSize, progress, false);
}

// The page is chosen through Params.DcxImageIndex before the call. The reader may rewrite that
// field: asking for page 7 of three leaves 2 in it.
void ReadDcx(const TBytes& File, TRead& Out, int32_t Page) {
    TMemoryStream stream;
    Fill(stream, File);
    TVLProgressRecord progress;
    progress.AbortFlag = &Out.Aborted;
    Out.Params.DcxImageIndex = Page;
    ReadDCXStream(stream, Out.Bitmap, Out.Params, progress, false);
}

// Aborted is reset before each write, so a flag reused across calls reports only the latest write.
// The bytes are returned even when the write aborted.
TBytes WritePcx(TVLBitmap& Bitmap, TIOParamsVals& Params, bool& Aborted) {
    TMemoryStream stream;
    Aborted = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &Aborted;
    WritePCXStream(stream, Bitmap, Params, progress);
    return StreamBytes(stream);
}

// Red, green and blue of every pixel, rows from the top.
TBytes RGBOf(TVLBitmap& Bitmap) {
    // Three bytes per pixel, row by row, so one vector comparison checks every pixel of two
    // bitmaps.
    TBytes out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// A reference reading of make_pcx_tga_fixtures.py: size, then RGBA.
struct TReference {
    // Fields filled by LoadReference; RGB keeps only the first three of each four bytes.
    int32_t Width = 0, Height = 0;
    TBytes RGB;
};

// Width and height are each copied from 4 raw bytes in host byte order, and the length must match
// exactly. For example, a 2 x 3 picture needs 8 + 2*3*4 = 32 bytes, and any other length returns
// false. The fourth byte of each pixel is dropped.
bool LoadReference(const std::vector<uint8_t>& File, TReference& Out) {
    if (File.size() < 8) return false;
    std::memcpy(&Out.Width, File.data(), 4);
    std::memcpy(&Out.Height, File.data() + 4, 4);
    if (File.size() != 8 + size_t(Out.Width) * Out.Height * 4) return false;
    for (size_t i = 8; i < File.size(); i += 4)
        Out.RGB.insert(Out.RGB.end(), {File[i], File[i + 1], File[i + 2]});
    return true;
}

std::string FileText(const std::string& Path) {
    // A file that cannot be opened yields an empty string, so a list read from it loops zero
    // times.
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture of W x H in few colours: 1 = black and white, else up to 12 colours.
void FewColours(TVLBitmap& Bitmap, int32_t W, int32_t H, bool TwoColours) {
    // ASSERT_TRUE in a void helper returns only from this helper; the calling test goes on with
    // whatever Allocate left.
    ASSERT_TRUE(Bitmap.Allocate(W, H, vl24RGB));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // Pixel bytes are written straight into the 24-bit scanline, 3 bytes per pixel.
            uint8_t* p = Bitmap.GetScanline(y) + 3 * x;
            // The index changes every 3 columns and shifts by 2 per row. For example, x=7, y=1
            // gives (2+2)%12 = 4, so the bytes are 80, 250-68=182 and 308&255=52. With two
            // colours, 2y drops out of the parity, so every row has the same 3-column stripes.
            const int32_t k = (x / 3 + y * 2) % (TwoColours ? 2 : 12);
            p[0] = static_cast<uint8_t>(TwoColours ? k * 255 : k * 20);
            p[1] = static_cast<uint8_t>(TwoColours ? k * 255 : 250 - k * 17);
            p[2] = static_cast<uint8_t>(TwoColours ? k * 255 : (k * 77) & 255);
        }
}

// Each test gets its own scratch folder through Dir.
class Pcx : public ::testing::Test {
protected:
    bool MakeFixtures() {
        // Any absent tool returns false, so the test skips instead of failing.
        for (const char* tool : {"ppmtopcx", "pcxtoppm", "ppmtotga", "tgatoppm", "convert"})
            if (!ToolExists(tool)) return false;
        std::string log;
        // The script gets the scratch folder as its argument and writes the fixtures and
        // fixtures.txt there. Its log is discarded; only RunTool's result counts.
        return RunTool(std::string(Python) + " '" + TestsDir +
                           "/imaging/formats/make_pcx_tga_fixtures.py' '" + Dir.Path().string() +
                           "'",
                       log);
    }
    ScratchFolder Dir;
};

// Every PCX and DCX fixture reads as pcxtoppm or ImageMagick reads it; the layouts outside
// the reader's list (2 planes of 1 bit, 3 planes of 1 bit, 2 bits packed) are refused.
TEST_F(Pcx, ToolFilesReadAsTheToolsReadThem) {
    if (!MakeFixtures()) SV_SKIP_WITHOUT_REFERENCE("netpbm, ImageMagick and Pillow");
    // Each entry is a name, a page and a kind. A negative page means a plain PCX file; otherwise
    // it is the DCX page to read.
    std::istringstream list(FileText(Dir.File("fixtures.txt")));
    std::string name, kind;
    int32_t page = 0, files = 0;
    // The loop ends at the end of the list or at the first entry that does not parse.
    while (list >> name >> page >> kind) {
        // TGA fixtures share the list and are left to another test.
        if (name.find(".tga") != std::string::npos) continue;
        SCOPED_TRACE(name + " page " + std::to_string(page));
        ++files;
        TRead read;
        if (page >= 0)
            ReadDcx(Dir.Read(name), read, page);
        else
            ReadPcx(Dir.Read(name), read);
        // Refused layouts only need to abort; they have no reference pixels.
        if (kind == "refused") {
            EXPECT_TRUE(read.Aborted);
            continue;
        }
        ASSERT_FALSE(read.Aborted);
        TReference ref;
        // DCX pages have one reference per page, so page 2 of pages.dcx is checked against
        // pages.dcx-2.rgba.
        const std::string refName = page >= 0 ? name + "-" + std::to_string(page) : name;
        ASSERT_TRUE(LoadReference(Dir.Read(refName + ".rgba"), ref));
        ASSERT_EQ(read.Bitmap.GetWidth(), ref.Width);
        ASSERT_EQ(read.Bitmap.GetHeight(), ref.Height);
        EXPECT_EQ(RGBOf(read.Bitmap), ref.RGB);
        // The fixture containers all hold three pages, and a DCX read reports both the page it
        // read and the count.
        if (page >= 0) {
            EXPECT_EQ(read.Params.ImageIndex, page);
            EXPECT_EQ(read.Params.ImageCount, 3);
        }
    }
    // Counting the entries catches a script that writes a shorter list; otherwise that test would
    // pass on fewer files.
    EXPECT_EQ(files, 15);

    // A page past the last reads the last and says so.
    TRead last;
    // Page 7 of three is clamped to the last page, and the clamped index is written back into
    // DcxImageIndex.
    ReadDcx(Dir.Read("pages.dcx"), last, 7);
    EXPECT_FALSE(last.Aborted);
    EXPECT_EQ(last.Params.DcxImageIndex, 2);
    TReference ref;
    ASSERT_TRUE(LoadReference(Dir.Read("pages.dcx-2.rgba"), ref));
    EXPECT_EQ(RGBOf(last.Bitmap), ref.RGB);
}

// Our files in every depth, raw and run-length, of odd width: pcxtoppm reads the picture back.
TEST_F(Pcx, OurFilesReadByNetpbmAsTheSource) {
    if (!ToolExists("pcxtoppm") || !ToolExists("pnmtoplainpnm"))
        SV_SKIP_WITHOUT_REFERENCE("netpbm");
    // Bits and Samples are the request. HeaderBits and Planes are the expected header bytes at
    // offsets 3 and 65; a 4-bit request is expected as 8 bits in one plane.
    struct TCase {
        int32_t Bits, Samples;
        bool Bilevel;
        uint8_t HeaderBits, Planes;
    };
    const TCase cases[] = {
        {1, 1, true, 1, 1}, {4, 1, false, 8, 1}, {8, 1, false, 8, 1}, {8, 3, false, 8, 3}};
    for (const TCase& c : cases)
        for (uint8_t compression : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.Bits * c.Samples) + " bits, compression " +
                         std::to_string(compression));
            TVLBitmap picture;
            // A width of 37 is odd for every depth, so each line needs padding. For example, 8
            // bits give 37 bytes, padded to 38; 1 bit gives 5 bytes, padded to 6.
            FewColours(picture, 37, 9, c.Bilevel);
            TIOParamsVals params;
            params.BitsPerSample = c.Bits;
            params.SamplesPerPixel = c.Samples;
            params.PcxCompression = compression;
            bool aborted = false;
            const TBytes file = WritePcx(picture, params, aborted);
            ASSERT_FALSE(aborted);
            // The header alone is 128 bytes, so a valid file must be longer.
            ASSERT_GT(file.size(), 128u);
            // Offset 2 holds the encoding byte, which must equal the requested compression.
            EXPECT_EQ(file[2], compression);
            EXPECT_EQ(file[3], c.HeaderBits);
            EXPECT_EQ(file[65], c.Planes);
            // Only the low byte of the little-endian bytes-per-line field is tested; it alone
            // decides whether the value is even.
            EXPECT_EQ(file[66] % 2, 0) << "bytes per line are even";
            TRead back;
            // Our own reader must give back the exact source pixels for both encodings.
            ReadPcx(file, back);
            EXPECT_FALSE(back.Aborted);
            EXPECT_EQ(RGBOf(back.Bitmap), RGBOf(picture));
            // pcxtoppm reads run-length files only.
            if (compression == 0) continue;
            Dir.Write("ours.pcx", file);
            std::string text;
            // pnmtoplainpnm turns the pixmap into text, so the size, maxval and samples can be
            // read with >>.
            ASSERT_TRUE(RunTool("pcxtoppm '" + Dir.File("ours.pcx") + "' | pnmtoplainpnm", text));
            std::istringstream in(text);
            std::string magic;
            int32_t w = 0, h = 0, maxval = 0;
            in >> magic >> w >> h >> maxval;
            EXPECT_EQ(w, 37);
            EXPECT_EQ(h, 9);
            TBytes netpbm;
            // Every remaining integer is narrowed to a byte and compared in RGBOf's order.
            for (int32_t v = 0; in >> v;)
                netpbm.push_back(static_cast<uint8_t>(v));
            EXPECT_EQ(netpbm, RGBOf(picture));
        }
}

// A 24-bit line of 5 samples is coded over its 5 samples plus the pad byte of 6 bytes per line;
// a run of 70 equal samples becomes runs of 63 and 7; a raw 8-bit file ends with the marker and
// the palette.
TEST_F(Pcx, WriterBytesForPadsAndLongRuns) {
    TVLBitmap five;
    ASSERT_TRUE(five.Allocate(5, 1, vl24RGB));
    // Each triple is one pixel in memory order. The expected lines show that the third byte of
    // each triple is coded in the first plane.
    const uint8_t bgr[5][3] = {{1, 2, 3}, {4, 5, 0xC5}, {4, 5, 0xC5}, {7, 8, 9}, {7, 8, 9}};
    std::memcpy(five.GetScanline(0), bgr, 15);
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    bool aborted = false;
    TBytes file = WritePcx(five, params, aborted);
    ASSERT_FALSE(aborted);
    // Bytes per line are little-endian at offset 66: 5 samples rounded up to an even count gives
    // 6.
    EXPECT_EQ(file[66] | (file[67] << 8), 6);
    EXPECT_EQ(file[68] | (file[69] << 8), 0) << "palette information of a 24-bit file";
    // Each plane is 6 bytes. The first plane, 3 C5 C5 9 9 plus pad 0, becomes 3, C2 C5, C2 9, 0:
    // two equal bytes become a count byte 0xC2 and the value. The pad differs from the run before
    // it, so it stays a literal. The second plane (2 5 5 8 8 0) and third plane (1 4 4 7 7 0)
    // follow the same pattern.
    const TBytes lines = {3,    0xC2, 0xC5, 0xC2, 9,    0, 2,    0xC2, 5,
                          0xC2, 8,    0,    1,    0xC2, 4, 0xC2, 7,    0};
    // A 24-bit file ends right after its lines, with no palette.
    EXPECT_EQ(TBytes(file.begin() + 128, file.end()), lines);

    TVLBitmap flat;
    ASSERT_TRUE(flat.Allocate(70, 1, vl24RGB));
    flat.Fill(0x102030);
    // One sample of 8 bits writes the 24-bit picture as indices with a palette.
    params.SamplesPerPixel = 1;
    file = WritePcx(flat, params, aborted);
    ASSERT_FALSE(aborted);
    // One row of 70 index bytes needs no pad. It codes as FF 0 and C7 0, a run of 63 and a run of
    // 7 of index 0. Then come the 0x0C marker and 768 palette bytes.
    ASSERT_EQ(file.size(), 128u + 4 + 1 + 768);
    EXPECT_EQ(TBytes(file.begin() + 128, file.begin() + 133), (TBytes{0xFF, 0, 0xC7, 0, 0x0C}));
    // The single colour becomes palette entry 0, with the fill value's low byte first.
    EXPECT_EQ(TBytes(file.begin() + 133, file.begin() + 136), (TBytes{0x30, 0x20, 0x10}));

    // SamplesPerPixel is still 1 from the step above, so the 5-pixel picture is written raw as 5
    // indices plus a pad byte, followed by the marker and the palette.
    params.PcxCompression = 0;
    file = WritePcx(five, params, aborted);
    ASSERT_EQ(file.size(), 128u + 6 + 1 + 768);
    EXPECT_EQ(file[2], 0);
    // The sixth data byte is the pad of the 5-byte line.
    EXPECT_EQ(file[128 + 5], 0) << "the pad byte of a raw line";
}

// Bit totals the format has no layout for are written as 24 bits (1 for a bilevel picture); 1 bit
// asked for a colour picture gives it a colour map; sizes past the 16-bit header are refused.
TEST_F(Pcx, WriterChoosesALayoutItCanWrite) {
    TVLBitmap colour;
    // A 9 x 4 picture of 12 colours, few enough for a palette.
    FewColours(colour, 9, 4, false);
    TVLBitmap bits;
    // A bilevel picture with every pixel set to 1.
    ASSERT_TRUE(bits.Allocate(9, 4, vl1g));
    bits.Fill(1);
    struct TCase {
        TVLBitmap* Picture;
        int32_t Bits, Samples;
        uint8_t HeaderBits, Planes;
    };
    // Requests of 8x4=32 bits and 2x1 bits have no layout and become 24 bits, 3 planes of 8. A
    // bilevel picture asked for 32 bits is written as 1 bit in 1 plane, but asked for 8x3 it is
    // written as 24 bits. A colour picture asked for 1 bit with 3 samples is written as 8 bits in
    // one plane, so its colours keep a map.
    const TCase cases[] = {{&colour, 8, 4, 8, 3},
                           {&colour, 2, 1, 8, 3},
                           {&bits, 8, 4, 1, 1},
                           {&bits, 8, 3, 8, 3},
                           {&colour, 1, 3, 8, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Bits) + " x " + std::to_string(c.Samples));
        TIOParamsVals params;
        params.BitsPerSample = c.Bits;
        params.SamplesPerPixel = c.Samples;
        bool aborted = false;
        const TBytes file = WritePcx(*c.Picture, params, aborted);
        ASSERT_FALSE(aborted);
        EXPECT_EQ(file[3], c.HeaderBits);
        EXPECT_EQ(file[65], c.Planes);
        TRead back;
        ReadPcx(file, back);
        EXPECT_FALSE(back.Aborted);
        // In every case the written file must read back to exactly the source pixels.
        EXPECT_EQ(RGBOf(back.Bitmap), RGBOf(*c.Picture));
    }
    TVLBitmap wide;
    // The header stores width minus 1 in 16 bits. 70000 needs 69999, which does not fit, so the
    // write must abort.
    ASSERT_TRUE(wide.Allocate(70000, 1, vl1g));
    TIOParamsVals params;
    bool aborted = false;
    WritePcx(wide, params, aborted);
    EXPECT_TRUE(aborted);
}

// A header as ppmtopcx writes it, with the fields the cases change.
TBytes Header(uint8_t Bits, uint8_t Planes, int32_t W, int32_t H, int32_t BytesPerLine,
              uint8_t Encoding = 1) {
    // Every field not set below stays zero, including the window origin at bytes 4 to 7 and the
    // palette information at bytes 68 and 69.
    TBytes h(128, 0);
    // The reader checks this first byte; the manufacturer case changes it to 9 and expects an
    // abort.
    h[0] = 10;
    h[1] = 5;
    h[2] = Encoding;
    h[3] = Bits;
    // The window end is width minus 1 and height minus 1, little-endian, over an origin of 0.
    h[8] = static_cast<uint8_t>(W - 1);
    h[9] = static_cast<uint8_t>((W - 1) >> 8);
    h[10] = static_cast<uint8_t>(H - 1);
    h[11] = static_cast<uint8_t>((H - 1) >> 8);
    // Horizontal and vertical resolution are 72 each, with the high bytes 13 and 15 left at zero.
    h[12] = 72;
    h[14] = 72;
    h[65] = Planes;
    h[66] = static_cast<uint8_t>(BytesPerLine);
    h[67] = static_cast<uint8_t>(BytesPerLine >> 8);
    // The 16-entry header palette puts i*5 at byte 16+i, so entry n is (15n, 15n+5, 15n+10). For
    // example, entry 5 is (75, 80, 85).
    for (int i = 0; i < 48; ++i)
        h[16 + i] = static_cast<uint8_t>(i * 5);
    return h;
}

// A is taken by value, so the result is a new vector and neither argument changes.
TBytes Join(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Aborts is the expected value of the abort flag. RGB, when not empty, is the expected RGBOf of
// the bitmap, including rows left black after a fault.
struct THandCase {
    const char* Name;
    TBytes File;
    bool Aborts;
    TBytes RGB; // empty: not compared
};

// Hand-built files: runs across plane lines and rows, palettes with and without the marker,
// the header's resolution, and the faults: too few bytes per line, layouts outside the list,
// data that ends early.
TEST_F(Pcx, HandBuiltFilesReadAsTheyMean) {
    // Marker 0x0C, then 768 palette bytes with only entry 1 set, so index 0 reads black and index
    // 1 reads (200, 100, 50).
    const TBytes palette = Join({0x0C}, [] {
        TBytes p(768, 0);
        p[3] = 200, p[4] = 100, p[5] = 50;
        return p;
    }());
    // C6 7 fills all 6 bytes of a 1x1 row of 3 planes at 2 bytes per line. C4 1 fills both 2-byte
    // rows of a 2x2 picture. The marker byte 0x0C without 768 bytes after it is not taken as a
    // palette, and neither is a block of 769 threes, so indices read as grey levels. Nibbles 1, 2,
    // 3 map through the header palette. In the 4-plane case, plane n gives bit n: 0x80 in planes 0
    // and 2 gives index 5, 0x40 in planes 1 and 2 gives index 6.
    const THandCase cases[] = {
        {"run across the plane lines of a row",
         Join(Header(8, 3, 1, 1, 2), {0xC6, 7}),
         false,
         {7, 7, 7}},
        {"run across rows", Join(Header(8, 1, 2, 2, 2), {0xC4, 1, 0x0C}), false, TBytes(12, 1)},
        {"palette behind its marker",
         Join(Join(Header(8, 1, 2, 1, 2), {0, 1}), palette),
         false,
         {0, 0, 0, 200, 100, 50}},
        {"no marker: grey levels",
         Join(Join(Header(8, 1, 2, 1, 2), {5, 9}), TBytes(769, 3)),
         false,
         {5, 5, 5, 9, 9, 9}},
        {"4 bits of odd width",
         Join(Header(4, 1, 3, 1, 2), {0x12, 0x30}),
         false,
         {15, 20, 25, 30, 35, 40, 45, 50, 55}},
        {"16 colours in 4 planes",
         Join(Header(1, 4, 2, 1, 2, 0), {0x80, 0, 0x40, 0, 0xC0, 0, 0, 0}),
         false,
         {75, 80, 85, 90, 95, 100}},
        {"too few bytes per line", Join(Header(8, 1, 4, 1, 2), TBytes(8, 1)), true, {}},
        {"2 bits per pixel", Join(Header(2, 1, 4, 1, 2), TBytes(4, 0)), true, {}},
        {"2 planes", Join(Header(1, 2, 8, 1, 2), TBytes(4, 0)), true, {}},
        {"3 planes of 4 bits", Join(Header(4, 3, 2, 1, 2), TBytes(6, 0)), true, {}},
        {"data ends in a row",
         Join(Header(8, 3, 2, 2, 2), {0xC6, 9}),
         true,
         {9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0}},
        {"run count without its byte", Join(Header(8, 3, 1, 1, 2), {0xC6}), true, {}},
        {"manufacturer",
         [] {
             // Only the manufacturer byte differs from a valid 1x1 file.
             TBytes f = Join(Header(8, 3, 1, 1, 2), TBytes(6, 0));
             f[0] = 9;
             return f;
         }(),
         true,
         {}},
        {"encoding 2", Join(Header(8, 3, 1, 1, 2, 2), TBytes(6, 0)), true, {}},
        {"header cut short",
         [] {
             // 127 bytes, one short of the header.
             TBytes f = Header(8, 3, 1, 1, 2);
             f.pop_back();
             return f;
         }(),
         true,
         {}},
    };
    // Faults: 2 bytes per line cannot hold 4 pixels. 2 bits per pixel, 2 planes of 1 bit, and 3
    // planes of 4 bits are not in the reader's list. C6 9 fills row 0 of a 2-row file, so the
    // reader aborts but keeps row 0 and leaves row 1 black. A count byte at the very end has no
    // value byte.
    for (const THandCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead read;
        ReadPcx(c.File, read);
        // The flag must match both ways: no abort for a good file, an abort for each fault.
        EXPECT_EQ(read.Aborted, c.Aborts);
        // Cases with no expected pixels skip the comparison.
        if (!c.RGB.empty()) {
            EXPECT_EQ(RGBOf(read.Bitmap), c.RGB);
        }
    }

    // A zero resolution gives the library's default both ways; the palette's size follows the
    // layout.
    TBytes file = Join(Header(4, 1, 3, 1, 2), {0x12, 0x30});
    // Only the horizontal resolution becomes 0, and the vertical stays 72; both DpiX and DpiY are
    // still expected at the defaults.
    file[12] = 0;
    TRead read;
    ReadPcx(file, read);
    EXPECT_EQ(read.Params.DpiX, DefaultDpiX);
    EXPECT_EQ(read.Params.DpiY, DefaultDpiY);
    // One plane of 4 bits reports a 16-entry palette.
    EXPECT_EQ(read.Params.GetPaletteCount(), 16);
    TRead planes;
    // 4 planes of 1 bit report 4 bits in one sample with 16 palette entries, yet decode into a
    // 24-bit bitmap.
    ReadPcx(Join(Header(1, 4, 2, 1, 2), TBytes(8, 0)), planes);
    EXPECT_EQ(planes.Params.BitsPerSample, 4);
    EXPECT_EQ(planes.Params.SamplesPerPixel, 1);
    EXPECT_EQ(planes.Params.GetPaletteCount(), 16);
    EXPECT_EQ(planes.Bitmap.GetPixelFormat(), vl24RGB);

    // A data size beyond the stream is held to the stream: the palette is still found.
    TRead beyond;
    // A data size far past the stream must be limited to the stream's end, or the trailing palette
    // would not be found.
    ReadPcx(Join(Join(Header(8, 1, 2, 1, 2), {0, 1}), palette), beyond, 1 << 30);
    EXPECT_FALSE(beyond.Aborted);
    EXPECT_EQ(RGBOf(beyond.Bitmap), (TBytes{0, 0, 0, 200, 100, 50}));
}

// Pages written one by one into a container of two: the new page goes before the old page of
// the index, an index past the pages appends it; a stream that is not DCX stays as it was.
TEST_F(Pcx, DcxPagesAreInsertedWhereTheIndexSays) {
    // Fills a 3 x 2 page with one grey level; the ASSERT returns only from the lambda.
    auto page = [](TVLBitmap& Page, uint8_t Grey) {
        ASSERT_TRUE(Page.Allocate(3, 2, vl24RGB));
        Page.Fill(Grey | (Grey << 8) | (Grey << 16));
    };
    // Writes one page into an existing stream at Index and returns the abort flag.
    auto insert = [](TMemoryStream& Stream, TVLBitmap& Picture, int32_t Index) {
        TIOParamsVals params;
        params.DcxImageIndex = Index;
        bool aborted = false;
        TVLProgressRecord progress;
        progress.AbortFlag = &aborted;
        WriteDCXStream(Stream, Picture, params, progress);
        return aborted;
    };
    // Reads pages 0, 1, and so on until a read aborts or reports a different index. Because an
    // index past the last is clamped, the clamp marks the end. It records the red byte of each
    // page's first pixel.
    auto greys = [](TMemoryStream& Stream) {
        TBytes out;
        for (int32_t p = 0;; ++p) {
            TRead read;
            ReadDcx(StreamBytes(Stream), read, p);
            if (read.Aborted || read.Params.DcxImageIndex != p) break;
            out.push_back(read.Bitmap.GetPixelAsRGB(0, 0).r);
        }
        return out;
    };
    struct TCase {
        int32_t Index;
        TBytes Greys;
    };
    // Into a container of 10 and 20, page 30 goes before the page at the index. An index of 2,
    // equal to the page count, or 5 appends it; -3 is expected to put it first.
    const TCase cases[] = {{0, {30, 10, 20}},
                           {1, {10, 30, 20}},
                           {2, {10, 20, 30}},
                           {5, {10, 20, 30}},
                           {-3, {30, 10, 20}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        TMemoryStream stream;
        TVLBitmap a, b, n;
        page(a, 10);
        page(b, 20);
        page(n, 30);
        // The first insert into an empty stream creates the container.
        ASSERT_FALSE(insert(stream, a, 0));
        ASSERT_FALSE(insert(stream, b, 1));
        ASSERT_EQ(greys(stream), (TBytes{10, 20}));
        EXPECT_FALSE(insert(stream, n, c.Index));
        EXPECT_EQ(greys(stream), c.Greys);
        // After an insert, the stream is left positioned at its end.
        EXPECT_EQ(stream.GetPosition(), stream.GetSize());
        stream.SetPosition(0);
        EXPECT_TRUE(IsDCXStream(stream));
    }

    TMemoryStream other;
    // Seven text bytes that are not a container; the insert must abort and leave them unchanged.
    const TBytes text = {'n', 'o', 't', ' ', 'd', 'c', 'x'};
    Fill(other, text);
    TVLBitmap n;
    page(n, 30);
    EXPECT_TRUE(insert(other, n, 0));
    EXPECT_EQ(StreamBytes(other), text);

    // A page that cannot be written leaves the container as it was.
    TMemoryStream kept;
    TVLBitmap a, huge;
    page(a, 10);
    ASSERT_FALSE(insert(kept, a, 0));
    const TBytes before = StreamBytes(kept);
    // 70000 columns cannot fit the 16-bit header field, so the page write aborts and the
    // container's bytes must be unchanged.
    ASSERT_TRUE(huge.Allocate(70000, 1, vl24RGB));
    EXPECT_TRUE(insert(kept, huge, 0));
    EXPECT_EQ(StreamBytes(kept), before);
}

TEST_F(Pcx, DcxTestsTheTable) {
    const TBytes magic = {0xB1, 0x68, 0xDE, 0x3A};
    // Builds the 4 magic bytes followed by the table's 4-byte entries, padded with zeros up to
    // Size bytes.
    auto stream = [&](const TBytes& Table, size_t Size) {
        TBytes bytes = Join(magic, Table);
        bytes.resize(std::max(bytes.size(), Size), 0);
        return bytes;
    };
    struct TCase {
        TBytes Bytes;
        bool IsDcx;
    };
    // In a 20-byte stream, a first entry of 12 is accepted and 20 is not. A second entry of 40,
    // past the end, does not matter. The magic alone counts as a container, three bytes of it do
    // not, and zeros do not.
    const TCase cases[] = {{stream({12, 0, 0, 0, 0, 0, 0, 0}, 20), true},
                           {stream({20, 0, 0, 0, 0, 0, 0, 0}, 20), false},
                           // Cut short: the second page lost, the first there.
                           {stream({12, 0, 0, 0, 40, 0, 0, 0}, 20), true},
                           {stream({}, 4), true},
                           {TBytes(magic.begin(), magic.begin() + 3), false},
                           {TBytes(20, 0), false}};
    for (const TCase& c : cases) {
        TMemoryStream s;
        Fill(s, c.Bytes);
        s.SetPosition(0);
        EXPECT_EQ(IsDCXStream(s), c.IsDcx);
        // The test must leave the stream position where it found it.
        EXPECT_EQ(s.GetPosition(), 0);
    }
    // A container without pages reads nothing.
    TRead none;
    // Magic plus four zero bytes is a table with no pages, so reading page 0 aborts.
    ReadDcx(stream({}, 8), none, 0);
    EXPECT_TRUE(none.Aborted);
}

TEST_F(Pcx, DamagedFilesNeverCrash) {
    TVLBitmap picture;
    FewColours(picture, 13, 5, false);
    TBytes samples[4];
    int32_t i = 0;
    // 8-bit palette, 24-bit, 4-bit and 1-bit files, each written with the default run-length
    // encoding, as seed files.
    const std::pair<int32_t, int32_t> layouts[] = {{8, 1}, {8, 3}, {4, 1}, {1, 1}};
    for (const auto& [bits, samplesPerPixel] : layouts) {
        TIOParamsVals params;
        params.BitsPerSample = bits;
        params.SamplesPerPixel = samplesPerPixel;
        bool aborted = false;
        samples[i++] = WritePcx(picture, params, aborted);
    }
    // Each damaged variant goes through ReadPcx. Nothing is inspected, so only the absence of a
    // crash is checked.
    for (const TBytes& sample : samples)
        FuzzParser(
            sample,
            [](const uint8_t* Data, int32_t Length) {
                TRead read;
                ReadPcx(TBytes(Data, Data + Length), read);
            },
            1000);
    // A container of two pages.
    TMemoryStream dcx;
    // Two pages, at index 0 and then 1.
    for (int32_t p = 0; p < 2; ++p) {
        TIOParamsVals params;
        params.DcxImageIndex = p;
        bool aborted = false;
        TVLProgressRecord progress;
        progress.AbortFlag = &aborted;
        WriteDCXStream(dcx, picture, params, progress);
    }
    FuzzParser(StreamBytes(dcx), [](const uint8_t* Data, int32_t Length) {
        TRead read;
        // Length % 3 picks page 0, 1 or 2, so the clamp past the last page is exercised on damaged
        // tables too.
        ReadDcx(TBytes(Data, Data + Length), read, Length % 3);
    });
}

} // namespace
