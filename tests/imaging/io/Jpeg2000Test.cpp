// The JPEG 2000 adapter against OpenJPEG's own tools: files made by opj_compress read as
// opj_decompress decodes them, and our files decoded by opj_decompress.
#include "imaging/io/VLJpeg2000.h"

#include "imaging/io/VLJ2KPackets.h"

#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLStreams.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/VistrelIOUnit.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WinApi.h"
#include "platform/rtl/WorkerMain.h"
#include "platform/rtl/WorkerProcess.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/imaging/io/Jpeg2000Shapes.h"
#include "tests/system/CaughtStart.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/HeldMemory.h"
#include "tests/system/NarrowedThread.h"
#include "tests/system/TestPaths.h"
#include "tests/system/ThreadWork.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using enum TVLPixelFormat;

bool ToolsMissing() {
    return !ToolExists("opj_compress") || !ToolExists("opj_decompress");
}

// A decoded picture: Channels samples per pixel, interleaved, rows from the top.
struct TPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Channels = 0;
    int32_t MaxValue = 0;
    std::vector<int32_t> Samples;
    int32_t At(int32_t X, int32_t Y, int32_t C) const {
        return Samples[(static_cast<size_t>(Y) * Width + X) * Channels + C];
    }
};

// Reads a binary PGM or PPM as opj_decompress writes it (one comment line is allowed).
bool ParsePnm(const TBytes& File, TPicture& Picture) {
    std::string text(File.begin(), File.end());
    std::istringstream in(text);
    std::string magic;
    in >> magic;
    if (magic != "P5" && magic != "P6") return false;
    Picture.Channels = magic == "P5" ? 1 : 3;
    const auto skipComments = [&in] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string line;
            std::getline(in, line);
            in >> std::ws;
        }
    };
    skipComments();
    in >> Picture.Width;
    skipComments();
    in >> Picture.Height;
    skipComments();
    in >> Picture.MaxValue;
    in.get();
    size_t pos = static_cast<size_t>(in.tellg());
    const size_t count = static_cast<size_t>(Picture.Width) * Picture.Height * Picture.Channels;
    const size_t bytes = Picture.MaxValue > 255 ? 2 : 1;
    if (File.size() < pos + count * bytes) return false;
    Picture.Samples.resize(count);
    for (size_t i = 0; i < count; ++i, pos += bytes)
        Picture.Samples[i] = bytes == 2 ? (File[pos] << 8) | File[pos + 1] : File[pos];
    return true;
}

// opj_decompress's picture of a JPEG 2000 file, through a PGM or PPM.
bool OpjDecode(const TScratch& Scratch, const std::string& File, bool Color, TPicture& Picture) {
    const std::string out = Scratch.File(Color ? "reference.ppm" : "reference.pgm");
    std::string ignored;
    return RunTool("opj_decompress -i '" + File + "' -o '" + out + "'", ignored) &&
           ParsePnm(ReadFileBytes(out), Picture);
}

// opj_decompress's planar samples of every component (all of the image's size): 8-bit and
// smaller samples as bytes, larger ones as little-endian 16-bit words.
bool OpjDecodeRaw(const TScratch& Scratch, const std::string& File, size_t Count, bool Wide,
                  std::vector<int32_t>& Samples) {
    const std::string out = Scratch.File("reference.raw");
    std::string ignored;
    if (!RunTool("opj_decompress -i '" + File + "' -o '" + out + "'", ignored)) return false;
    const TBytes raw = ReadFileBytes(out);
    if (raw.size() != Count * (Wide ? 2 : 1)) return false;
    Samples.resize(Count);
    for (size_t i = 0; i < Count; ++i)
        Samples[i] = Wide ? raw[2 * i] | (raw[2 * i + 1] << 8) : raw[i];
    return true;
}

struct TReadResult {
    bool Aborted = false;
    int32_t Percent = -1;
};

TReadResult Read(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                 bool ParamsOnly = false) {
    bool aborted = false;
    TReadResult result;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.Handler = [&](TObject*, int32_t Percent) { result.Percent = Percent; };
    ReadJPEG2000Stream(Stream, Bitmap, Params, progress, ParamsOnly);
    result.Aborted = aborted;
    return result;
}

TReadResult Read(const TBytes& File, TVLBitmap& Bitmap, TIOParamsVals& Params,
                 bool ParamsOnly = false) {
    TMemoryStream stream;
    LoadStream(stream, File);
    return Read(stream, Bitmap, Params, ParamsOnly);
}

// Writes Bitmap; true when the abort flag stayed clear.
bool Write(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params, int32_t Format) {
    bool aborted = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    WriteJPEG2000Stream(Stream, Bitmap, Params, progress, Format);
    return !aborted;
}

// ---- Fixtures ----

constexpr int32_t FixtureWidth = 37, FixtureHeight = 29;

// opj_compress's raw input: components one after the other, each at its own size, one byte a
// sample up to 8 bits, two big-endian bytes above.
struct TRawComponent {
    int32_t Step = 1;
    std::function<int32_t(int32_t X, int32_t Y)> Sample;
};

TBytes RawPlanes(int32_t Width, int32_t Height, int32_t Bits,
                 const std::vector<TRawComponent>& Components) {
    const size_t bytes = Bits > 8 ? 2 : 1;
    size_t size = 0;
    for (const TRawComponent& c : Components)
        size += static_cast<size_t>((Width + c.Step - 1) / c.Step) *
                static_cast<size_t>((Height + c.Step - 1) / c.Step) * bytes;
    TBytes raw(size);
    uint8_t* to = raw.data();
    for (const TRawComponent& c : Components)
        for (int32_t y = 0; y < (Height + c.Step - 1) / c.Step; ++y)
            for (int32_t x = 0; x < (Width + c.Step - 1) / c.Step; ++x) {
                const int32_t v = c.Sample(x, y);
                if (bytes == 2) *to++ = static_cast<uint8_t>(v >> 8);
                *to++ = static_cast<uint8_t>(v);
            }
    return raw;
}

struct TOpjFixture {
    const char* Name;
    // Output extension: "j2k" or "jp2".
    const char* Kind;
    int32_t Width;
    int32_t Height;
    int32_t Bits;
    bool Signed;
    std::vector<TRawComponent> Components;
};

// opj_compress takes no 1-bit raw input: 1-bit fixtures go through an uncompressed TIFF with
// the samples of a pixel side by side, rows padded to whole bytes.
TBytes OneBitTiff(int32_t Width, int32_t Height, const std::vector<TRawComponent>& Components) {
    const auto samples = static_cast<uint16_t>(Components.size());
    TBytes pixels;
    for (int32_t y = 0; y < Height; ++y) {
        int32_t bit = 0;
        for (int32_t x = 0; x < Width; ++x)
            for (const TRawComponent& c : Components) {
                if (bit % 8 == 0) pixels.push_back(0);
                if (c.Sample(x, y) != 0) pixels.back() |= static_cast<uint8_t>(0x80 >> bit % 8);
                ++bit;
            }
    }
    TBytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&tiff](uint32_t Value, int32_t Bytes) {
        for (int32_t i = 0; i < Bytes; ++i)
            tiff.push_back(static_cast<uint8_t>(Value >> (8 * i)));
    };
    const uint32_t entries = 10, extra = 8 + 2 + entries * 12 + 4, data = extra + 6;
    put(entries, 2);
    const auto entry = [&put](uint16_t Tag, uint16_t Type, uint32_t Count, uint32_t Value) {
        put(Tag, 2);
        put(Type, 2);
        put(Count, 4);
        put(Value, 4);
    };
    entry(256, 4, 1, static_cast<uint32_t>(Width));
    entry(257, 4, 1, static_cast<uint32_t>(Height));
    entry(258, 3, samples, samples > 2 ? extra : 1);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, samples >= 3 ? 2 : 1);
    entry(273, 4, 1, data);
    entry(277, 3, 1, samples);
    entry(278, 4, 1, static_cast<uint32_t>(Height));
    entry(279, 4, 1, static_cast<uint32_t>(pixels.size()));
    entry(284, 3, 1, 1);
    put(0, 4);
    put(1, 2);
    put(1, 2);
    put(1, 2);
    tiff.insert(tiff.end(), pixels.begin(), pixels.end());
    return tiff;
}

// Compresses the fixture with opj_compress into the scratch folder: losslessly in 3 resolutions,
// or with Options instead. With SourceMade, the fixture's samples the call before wrote into the
// scratch folder are compressed again, not made anew.
bool MakeOpjFile(const TScratch& Scratch, const TOpjFixture& Fixture, std::string& File,
                 const std::string& Options = "-n 3", bool SourceMade = false) {
    std::string source, layout;
    if (Fixture.Bits == 1) {
        source = Scratch.File("source.tif");
        if (!SourceMade)
            WriteBytes(source, OneBitTiff(Fixture.Width, Fixture.Height, Fixture.Components));
    } else {
        source = Scratch.File("source.raw");
        if (!SourceMade)
            WriteBytes(source,
                       RawPlanes(Fixture.Width, Fixture.Height, Fixture.Bits, Fixture.Components));
        layout = " -F " + std::to_string(Fixture.Width) + "," + std::to_string(Fixture.Height) +
                 "," + std::to_string(Fixture.Components.size()) + "," +
                 std::to_string(Fixture.Bits) + "," + (Fixture.Signed ? "s" : "u");
        for (size_t c = 0; c < Fixture.Components.size(); ++c) {
            const std::string step = std::to_string(Fixture.Components[c].Step);
            layout += (c == 0 ? "@" : ":") + step + "x" + step;
        }
    }
    File = Scratch.File(std::string("fixture.") + Fixture.Kind);
    std::string ignored;
    return RunTool("opj_compress " + Options + " -i '" + source + "' -o '" + File + "'" + layout,
                   ignored);
}

// Codestream (one tile in one tile-part, as opj_compress writes it) with its tile in Parts
// tile-parts: the first holds the tile's packets, each other PaddingBytes of a varied pattern (no
// byte repeats the one before it, none is 0xFF), which OpenJPEG skips after the tile's last packet.
TBytes PaddedAfterItsPackets(const TBytes& Codestream, int32_t Parts, int32_t PaddingBytes) {
    const TBytes sot = {0xFF, 0x90, 0, 10};
    TBytes out(Codestream.begin(), Codestream.end() - 2);
    const auto first = std::search(out.begin(), out.end(), sot.begin(), sot.end());
    EXPECT_NE(first, out.end());
    *(first + 11) = static_cast<uint8_t>(Parts);
    for (int32_t part = 1; part < Parts; ++part) {
        const uint32_t length = 14 + static_cast<uint32_t>(PaddingBytes);
        out.insert(out.end(),
                   {0xFF, 0x90, 0, 10, 0, 0, static_cast<uint8_t>(length >> 24),
                    static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length), static_cast<uint8_t>(part),
                    static_cast<uint8_t>(Parts), 0xFF, 0x93});
        for (int32_t i = 0; i < PaddingBytes; ++i)
            out.push_back(static_cast<uint8_t>(1 + (part * 7 + i * 13) % 250));
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The file opj_compress wrote with its last tile-part declared to run to the end (length 0; in
// a JP2 file, the codestream box too) and Trailer after its end marker, as some writers and
// transfers leave a file: padding, a line of text, another file's bytes.
TBytes RunsToTheEndWithTrailer(const TBytes& File, const std::string& Trailer) {
    TBytes out = File;
    const auto put = [&out](size_t At, uint32_t Value) {
        for (int i = 0; i < 4; ++i)
            out[At + i] = static_cast<uint8_t>(Value >> (24 - 8 * i));
    };
    const TBytes box = {'j', 'p', '2', 'c'};
    const auto jp2c = std::search(out.begin(), out.end(), box.begin(), box.end());
    if (jp2c != out.end()) put(static_cast<size_t>(jp2c - out.begin()) - 4, 0);
    const TBytes sot = {0xFF, 0x90, 0, 10};
    auto at = static_cast<size_t>(std::search(out.begin(), out.end(), sot.begin(), sot.end()) -
                                  out.begin());
    EXPECT_LT(at, out.size());
    for (;;) {
        const size_t length = size_t{out[at + 6]} << 24 | size_t{out[at + 7]} << 16 |
                              size_t{out[at + 8]} << 8 | out[at + 9];
        if (at + length + 2 >= out.size()) break;
        at += length;
    }
    put(at + 6, 0);
    out.insert(out.end(), Trailer.begin(), Trailer.end());
    return out;
}

TRawComponent Pattern(int32_t Bits, int32_t A, int32_t B) {
    const int32_t range = 1 << Bits;
    return {1, [=](int32_t X, int32_t Y) { return (X * A + Y * B) % range; }};
}

// The same over the signed range, -2^(Bits-1) to 2^(Bits-1) - 1.
TRawComponent SignedPattern(int32_t Bits, int32_t A, int32_t B) {
    const int32_t range = 1 << Bits;
    return {1, [=](int32_t X, int32_t Y) { return (X * A + Y * B) % range - range / 2; }};
}

// One colour of a photo of soft gradients, edges and grain.
TRawComponent Photo(int32_t Channel) {
    return {1, [Channel](int32_t X, int32_t Y) {
                const uint32_t grain =
                    static_cast<uint32_t>(X * 7919 + Y * 104729 + Channel) * 2654435761u >> 28;
                const int32_t sky = Y < 300 + (X % 97) ? 1 : 0;
                return static_cast<int32_t>((sky * (150 + Channel * 30) + (1 - sky) * (X / 5) +
                                             Y / (7 + Channel) + static_cast<int32_t>(grain)) %
                                            256);
            }};
}

// A white page of text set in Columns x Rows letters from (Left, Top), each an outline of Size x
// 1.5 Size (its strokes a fifth of that) on a grid of 1.3 x 2.4 Size, three letter slots of every
// eleven left blank.
TRawComponent TextPage(int32_t Left, int32_t Top, int32_t Columns, int32_t Rows, int32_t Size) {
    return {1, [=](int32_t X, int32_t Y) {
                const int32_t x = X - Left, y = Y - Top;
                const int32_t pitchX = Size * 13 / 10, pitchY = Size * 12 / 5;
                if (x < 0 || y < 0 || x >= Columns * pitchX || y >= Rows * pitchY) return 255;
                const int32_t col = x % pitchX, line = y % pitchY, stroke = Size / 5;
                const int32_t height = Size * 3 / 2;
                const bool letter =
                    col < Size && line < height && (x / pitchX * 7 + y / pitchY * 3) % 11 < 8;
                const bool ink = col < stroke || col >= Size - stroke || line < stroke ||
                                 line >= height - stroke;
                return letter && ink ? 0 : 255;
            }};
}

// Grey of one pixel as our bitmap holds it; 1-bit pixels as 0 or 255.
TVLRGB PixelOf(TVLBitmap& Bitmap, int32_t X, int32_t Y) {
    if (Bitmap.GetPixelFormat() == vl1g) {
        const uint8_t v = GetRowBit(Bitmap.GetScanline(Y), X) != 0 ? 255 : 0;
        return {v, v, v};
    }
    return Bitmap.GetPixelAsRGB(X, Y);
}

// The 8-bit value of a reference sample: as it is at 8 bits, its top 8 bits above, scaled so
// that the largest value is 255 below.
int32_t To8Bits(int32_t Sample, int32_t MaxValue) {
    if (MaxValue == 255) return Sample;
    if (MaxValue > 255) {
        int32_t shift = 0;
        while ((MaxValue >> shift) > 255)
            ++shift;
        return Sample >> shift;
    }
    return static_cast<int32_t>(std::lround(Sample * 255.0 / MaxValue));
}

} // namespace

TEST(ReadJPEG2000Stream, OpjCompressFilesEqualOpjDecompress) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    InitializeJpeg2000Unit();
    const int32_t w = FixtureWidth, h = FixtureHeight;
    struct TCase {
        TOpjFixture Fixture;
        TVLPixelFormat Format;
        // Largest difference allowed per channel.
        int32_t Tolerance;
        std::string Options = "-n 3";
        // Rewrites the file opj_compress wrote before both decoders read it.
        std::function<TBytes(const TBytes&)> Edit = nullptr;
        // The storage floor of the load (0: the library's), lowered so that a small picture is
        // judged by the rules beyond it.
        int64_t FloorBytes = 0;
    };
    const TRawComponent luma{1, [](int32_t X, int32_t Y) { return (X * 7 + Y * 5) % 256; }};
    const TRawComponent cb{2, [](int32_t X, int32_t Y) { return 40 + (X * 23 + Y * 3) % 180; }};
    const TRawComponent cr{2, [](int32_t X, int32_t Y) { return 30 + (X * 5 + Y * 29) % 200; }};
    const std::vector<TCase> cases = {
        {{"8-bit grey", "j2k", w, h, 8, false, {Pattern(8, 7, 3)}}, vl24RGB, 0},
        {{"8-bit RGB",
          "jp2",
          w,
          h,
          8,
          false,
          {Pattern(8, 7, 3), Pattern(8, 11, 13), Pattern(8, 5, 17)}},
         vl24RGB,
         0},
        {{"8-bit RGB codestream",
          "j2k",
          w,
          h,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0},
        {{"12-bit grey", "j2k", w, h, 12, false, {Pattern(12, 611, 97)}}, vl24RGB, 0},
        {{"16-bit RGB",
          "jp2",
          w,
          h,
          16,
          false,
          {Pattern(16, 611, 97), Pattern(16, 1001, 3), Pattern(16, 7, 4099)}},
         vl24RGB,
         0},
        {{"4:2:0 YCbCr", "jp2", 32, 24, 8, false, {luma, cb, cr}}, vl24RGB, 1},
        {{"odd-sized 4:2:0 YCbCr", "jp2", w, h, 8, false, {luma, cb, cr}}, vl24RGB, 1},
        {{"1-bit grey", "j2k", w, h, 1, false, {Pattern(1, 1, 1)}}, vl1g, 0},
        {{"1-bit RGB",
          "j2k",
          w,
          h,
          1,
          false,
          {Pattern(1, 1, 1), Pattern(1, 1, 0), Pattern(1, 0, 1)}},
         vl24RGB,
         0},
        {{"4-bit grey", "jp2", w, h, 4, false, {Pattern(4, 3, 1)}}, vl24RGB, 0},
        {{"4-bit RGB",
          "j2k",
          w,
          h,
          4,
          false,
          {Pattern(4, 3, 1), Pattern(4, 1, 5), Pattern(4, 7, 2)}},
         vl24RGB,
         0},
        {{"signed 8-bit grey", "j2k", w, h, 8, true, {SignedPattern(8, 37, 11)}}, vl24RGB, 0},
        {{"signed 12-bit RGB",
          "jp2",
          w,
          h,
          12,
          true,
          {SignedPattern(12, 611, 97), SignedPattern(12, 97, 611), SignedPattern(12, 1001, 3)}},
         vl24RGB,
         0},
        // Pictures of more than a band of rows are decoded band by band, the same pixels.
        {{"RGB of 4,096 x 600",
          "jp2",
          4096,
          600,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0},
        {{"RGB of 4,096 x 600 in tiles of 1,000 x 300, taller than a band",
          "j2k",
          4096,
          600,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0,
         "-n 3 -t 1000,300"},
        // Lossy samples the codec clamps into the 8 bits, filled straight into the rows.
        {{"RGB of 4,096 x 600 at 1:20",
          "jp2",
          4096,
          600,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0,
         "-n 3 -r 20"},
        {{"4:2:0 YCbCr of 4,096 x 600 in tiles of 1,000 x 251, bands from odd rows",
          "jp2",
          4096,
          600,
          8,
          false,
          {luma, cb, cr}},
         vl24RGB,
         1,
         "-n 3 -t 1000,251"},
        // Pictures of one tile taller than a strip are decoded strip by strip: the strips' edges
        // inside the wavelet levels (of 6 on the lossy picture), components of half the rows,
        // a picture whose first row lies off a strip's edge.
        {{"RGB of 600 x 2,600 in one tile",
          "jp2",
          600,
          2600,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0},
        {{"RGB of 600 x 2,600 in one tile at 1:20",
          "j2k",
          600,
          2600,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0,
         "-n 6 -r 20"},
        {{"4:2:0 YCbCr of 600 x 2,100 in one tile", "jp2", 600, 2100, 8, false, {luma, cb, cr}},
         vl24RGB,
         1},
        {{"grey of 600 x 2,101 in one tile, from row 1,001 of the grid",
          "j2k",
          600,
          2101,
          8,
          false,
          {Pattern(8, 7, 3)}},
         vl24RGB,
         0,
         "-n 3 -d 3,1001"},
        // Photos at low rates and with the coding options that change how their packets are
        // laid out: the packet-header pass prices them within what their bytes pay for.
        {{"a photo at 1:100", "j2k", 1024, 768, 8, false, {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 100"},
        {{"a photo at 1:400", "j2k", 1024, 768, 8, false, {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 400"},
        {{"a photo in layers from 1:400 to 1:20",
          "j2k",
          1024,
          768,
          8,
          false,
          {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 400,200,100,50,20"},
        {{"a photo at 1:100 in tiles of 256 x 256",
          "j2k",
          1024,
          768,
          8,
          false,
          {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 100 -t 256,256"},
        {{"a photo at 1:100 in precincts",
          "j2k",
          1024,
          768,
          8,
          false,
          {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 100 -c [64,64],[32,32]"},
        {{"a photo at 1:400 with SOP and EPH markers",
          "j2k",
          1024,
          768,
          8,
          false,
          {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 400 -SOP -EPH"},
        {{"a photo at 1:100 in RPCL order",
          "j2k",
          1024,
          768,
          8,
          false,
          {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 100 -p RPCL"},
        {{"a photo at 1:100 in code-blocks of 4 x 4",
          "j2k",
          512,
          384,
          8,
          false,
          {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-r 100 -b 4,4"},
        {{"a lossless photo in code-blocks of 4 x 4",
          "j2k",
          256,
          192,
          8,
          false,
          {Photo(0), Photo(1), Photo(2)}},
         vl24RGB,
         0,
         "-b 4,4"},
        // A page at 1:400 in tiles: its white tiles take far less than a four-hundredth of their
        // size, and the page less than a four-hundredth byte a pixel; the pixels are paid for by
        // the bytes of the packets that code something (a 9000 x 6700 page so coded, 108 KB, was
        // refused). Beyond a floor of 16 MiB.
        {{"a page of text at 1:400 in tiles of 1024 x 1024",
          "j2k",
          2600,
          2000,
          8,
          false,
          {TextPage(500, 500, 61, 20, 20)}},
         vl24RGB,
         0,
         "-r 400 -t 1024,1024",
         nullptr,
         int64_t{16} << 20},
        // A mostly white page lossless in code-blocks of 4 x 4: more code-blocks than 262,144 and
        // its bytes, paid for by its samples (a 12-megapixel page so coded, 390 KB, was refused).
        {{"a white page with a paragraph, lossless in code-blocks of 4 x 4",
          "j2k",
          4000,
          2000,
          8,
          false,
          {TextPage(700, 700, 19, 6, 40)}},
         vl24RGB,
         0,
         "-b 4,4"},
        // A tile of a single packet and a second tile-part that holds nothing after its SOD.
        {{"8-bit grey of one packet and an empty tile-part",
          "j2k",
          w,
          h,
          8,
          false,
          {Pattern(8, 7, 3)}},
         vl24RGB,
         0,
         "-n 1",
         [](const TBytes& File) { return PaddedAfterItsPackets(File, 2, 0); }},
        // Bytes after the end marker of a codestream whose last tile-part runs to the end: the
        // file is whole, its data ending at the marker.
        {{"8-bit RGB running to the end, two zero bytes after it",
          "j2k",
          w,
          h,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0,
         "-n 3",
         [](const TBytes& File) { return RunsToTheEndWithTrailer(File, std::string(2, '\0')); }},
        {{"8-bit grey running to the end, text and an end marker's bytes after it",
          "j2k",
          w,
          h,
          8,
          false,
          {Pattern(8, 7, 3)}},
         vl24RGB,
         0,
         "-n 3",
         [](const TBytes& File) {
             return RunsToTheEndWithTrailer(File, "saved by a scanner \xFF\xD9\n");
         }},
        {{"8-bit RGB in tiles and tile-parts running to the end, a byte after it",
          "j2k",
          w,
          h,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0,
         "-n 3 -t 16,8 -TP R",
         [](const TBytes& File) { return RunsToTheEndWithTrailer(File, "\n"); }},
        {{"8-bit RGB in a codestream box running to the end, text after it",
          "jp2",
          w,
          h,
          8,
          false,
          {Pattern(8, 3, 7), Pattern(8, 13, 11), Pattern(8, 17, 5)}},
         vl24RGB,
         0,
         "-n 3",
         [](const TBytes& File) { return RunsToTheEndWithTrailer(File, "end of file\n"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Fixture.Name);
        TScratch scratch;
        std::string file;
        ASSERT_TRUE(MakeOpjFile(scratch, c.Fixture, file, c.Options));
        if (c.Edit) WriteBytes(file, c.Edit(ReadFileBytes(file)));
        const bool color = c.Fixture.Components.size() == 3;
        TPicture reference;
        ASSERT_TRUE(OpjDecode(scratch, file, color, reference));
        ASSERT_EQ(reference.Width, c.Fixture.Width);
        ASSERT_EQ(reference.Height, c.Fixture.Height);

        TVLBitmap bitmap;
        TIOParamsVals params;
        const TLoadLimits limits = LoadLimits;
        if (c.FloorBytes != 0) LoadLimits.FloorBytes = c.FloorBytes;
        const TReadResult result = Read(ReadFileBytes(file), bitmap, params);
        LoadLimits = limits;
        ASSERT_FALSE(result.Aborted);
        EXPECT_EQ(result.Percent, 100);
        ASSERT_EQ(bitmap.GetPixelFormat(), c.Format);
        ASSERT_EQ(bitmap.GetWidth(), c.Fixture.Width);
        ASSERT_EQ(bitmap.GetHeight(), c.Fixture.Height);
        EXPECT_EQ(params.Width, c.Fixture.Width);
        EXPECT_EQ(params.OriginalHeight, c.Fixture.Height);
        EXPECT_EQ(params.BitsPerSample, c.Fixture.Bits);
        EXPECT_EQ(params.SamplesPerPixel, color ? 3 : 1);
        // The reference as our rows hold it: blue, green and red bytes, or a bit a pixel.
        int32_t worst = 0;
        for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
            const uint8_t* row = bitmap.GetScanline(y);
            for (int32_t x = 0; x < bitmap.GetWidth(); ++x)
                for (int32_t ch = 0; ch < (c.Format == vl1g ? 1 : 3); ++ch) {
                    const int32_t expected =
                        To8Bits(reference.At(x, y, color ? ch : 0), reference.MaxValue);
                    const int32_t got =
                        c.Format == vl1g ? (GetRowBit(row, x) != 0 ? 1 : 0) : row[3 * x + 2 - ch];
                    const int32_t wanted = c.Format == vl1g ? (expected != 0 ? 1 : 0) : expected;
                    worst = std::max(worst, std::abs(got - wanted));
                }
        }
        EXPECT_LE(worst, c.Tolerance);
    }
}

// 8-bit pictures of every width from 1 to 70 pixels, so that every count of pixels left at a row's
// end after whole vector steps (16 or 32 pixels) comes with no step, one and more before it: the
// lossless files of grey, grey and opacity, RGB and RGB and opacity components read back as
// their samples, in their channels.
TEST(ReadJPEG2000Stream, RowsOfEveryWidthReadAsTheirSamples) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    InitializeJpeg2000Unit();
    constexpr int32_t height = 9;
    const auto sample = [](int32_t A, int32_t B, int32_t C) {
        return TRawComponent{1, [=](int32_t X, int32_t Y) { return (X * A + Y * B + C) % 256; }};
    };
    // The first column holds 0 and 255 in every component, and other samples in each.
    const TRawComponent red = sample(37, 1, 255), green = sample(59, 255, 1),
                        blue = sample(3, 1, 252), opacity = sample(83, 255, 5);
    struct TKind {
        const char* Name;
        std::vector<TRawComponent> Components;
    };
    const TKind kinds[] = {{"grey", {green}},
                           {"grey and opacity", {green, opacity}},
                           {"RGB", {red, green, blue}},
                           {"RGB and opacity", {red, green, blue, opacity}}};
    // The files of a kind made by one run of opj_compress over a folder of PGM, PPM or PAM files
    // (one run a file costs seconds in its start-ups alone); a kind to a run, since a run carries
    // its first file's colour transform over to the next.
    const TScratch scratch;
    const auto fileOf = [&scratch](const TKind& Kind, int32_t Width) {
        return scratch.File(std::string(Kind.Name) + "/" + std::to_string(Width));
    };
    for (const TKind& kind : kinds) {
        std::filesystem::create_directory(scratch.File(kind.Name));
        const size_t depth = kind.Components.size();
        for (int32_t width = 1; width <= 70; ++width) {
            const std::string size = std::to_string(width) + " " + std::to_string(height);
            const std::string header =
                depth == 1 ? "P5\n" + size + "\n255\n"
                : depth == 3
                    ? "P6\n" + size + "\n255\n"
                    : "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                          "\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " +
                          (depth == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
            TBytes pnm(header.begin(), header.end());
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    for (const TRawComponent& c : kind.Components)
                        pnm.push_back(static_cast<uint8_t>(c.Sample(x, y)));
            WriteBytes(fileOf(kind, width) + (depth == 1   ? ".pgm"
                                              : depth == 3 ? ".ppm"
                                                           : ".pam"),
                       pnm);
        }
        std::string ignored;
        ASSERT_TRUE(RunTool(
            "opj_compress -ImgDir '" + scratch.File(kind.Name) + "' -OutFor jp2 -n 1", ignored));
    }
    for (const TKind& kind : kinds)
        for (int32_t width = 1; width <= 70; ++width) {
            SCOPED_TRACE(std::string(kind.Name) + " of width " + std::to_string(width));
            const bool color = kind.Components.size() >= 3;
            const bool alpha = kind.Components.size() % 2 == 0;
            const std::string file = fileOf(kind, width) + ".jp2";
            ASSERT_TRUE(std::filesystem::exists(file));
            TBytes expected;
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const auto at = [&](size_t C) {
                        return static_cast<uint8_t>(kind.Components[C].Sample(x, y));
                    };
                    const uint8_t a = alpha ? at(kind.Components.size() - 1) : 255;
                    if (color)
                        expected.insert(expected.end(), {at(0), at(1), at(2), a});
                    else
                        expected.insert(expected.end(), {at(0), at(0), at(0), a});
                }
            TVLBitmap bitmap;
            TIOParamsVals params;
            ASSERT_FALSE(Read(ReadFileBytes(file), bitmap, params).Aborted);
            ASSERT_EQ(bitmap.GetPixelFormat(), vl24RGB);
            ASSERT_EQ(bitmap.GetWidth(), width);
            ASSERT_EQ(bitmap.GetHeight(), height);
            EXPECT_EQ(bitmap.HasAlphaChannel(), alpha);
            EXPECT_TRUE(PixelsRGBA(bitmap) == expected);
        }
}

// The counts read before OpenJPEG decodes (tiles, tile-parts, layers, resolutions, precincts,
// code-blocks, quantization and region-of-interest segments) let every codestream an encoder
// makes through: files of opj_compress with each of its coding options read as opj_decompress
// reads them.
TEST(ReadJPEG2000Stream, EveryCodingOptionOfOpjCompressPassesTheCountsBound) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    InitializeJpeg2000Unit();
    const char* const options[] = {
        "-n 6",
        "-n 3 -t 8,8",
        "-n 2 -t 5,3",
        "-n 3 -t 16,16 -TP R",
        "-n 3 -t 16,16 -TP C -p CPRL",
        "-n 4 -c [4,4],[4,4],[8,8],[16,16]",
        "-n 4 -b 4,4",
        "-n 4 -b 64,16",
        "-n 4 -r 200,100,50,20,10,5,2,1",
        "-n 4 -q 20,25,30,35,40,45,50,55,60,65,70,75",
        "-n 4 -SOP -EPH -PLT",
        "-n 4 -M 63 -p RPCL",
        "-n 5 -p PCRL -c [8,8],[8,8],[16,16] -t 24,20",
        "-n 5 -I -r 30,10",
        "-n 4 -ROI c=1,U=5",
    };
    const TOpjFixture fixture{
        "rgb", "j2k", 61, 43, 8, false, {Pattern(8, 7, 3), Pattern(8, 11, 13), Pattern(8, 5, 17)}};
    for (const char* option : options) {
        SCOPED_TRACE(option);
        TScratch scratch;
        std::string file;
        ASSERT_TRUE(MakeOpjFile(scratch, fixture, file, option));
        TPicture reference;
        ASSERT_TRUE(OpjDecode(scratch, file, true, reference));
        TVLBitmap bitmap;
        TIOParamsVals params;
        ASSERT_FALSE(Read(ReadFileBytes(file), bitmap, params).Aborted);
        ASSERT_EQ(bitmap.GetWidth(), reference.Width);
        int32_t differences = 0;
        for (int32_t y = 0; y < reference.Height; ++y)
            for (int32_t x = 0; x < reference.Width; ++x) {
                const TVLRGB got = bitmap.GetPixelAsRGB(x, y);
                differences += got.r != reference.At(x, y, 0) || got.g != reference.At(x, y, 1) ||
                               got.b != reference.At(x, y, 2);
            }
        EXPECT_EQ(differences, 0);
    }
}

// The grid and headers of a whole codestream in memory, as the reader's pre-pass takes them:
// SIZ, the main header's segments, and each tile-part's segments and data up to its length.
bool ReadHeaders(const TBytes& Codestream, TJ2KGrid& Grid, TJ2KHeaders& Headers) {
    const auto big = [&](size_t At, int32_t Bytes) {
        uint32_t value = 0;
        for (int32_t i = 0; i < Bytes; ++i)
            value = value << 8 | Codestream[At + static_cast<size_t>(i)];
        return int64_t{value};
    };
    const int64_t sizLength = big(4, 2) + 4, components = big(40, 2);
    Grid.X1 = big(8, 4), Grid.Y1 = big(12, 4), Grid.X0 = big(16, 4), Grid.Y0 = big(20, 4);
    Grid.TileWidth = big(24, 4), Grid.TileHeight = big(28, 4);
    Grid.TileX0 = big(32, 4), Grid.TileY0 = big(36, 4);
    Grid.TilesAcross = (Grid.X1 - Grid.TileX0 + Grid.TileWidth - 1) / Grid.TileWidth;
    Grid.TilesDown = (Grid.Y1 - Grid.TileY0 + Grid.TileHeight - 1) / Grid.TileHeight;
    for (int64_t c = 0; c < components; ++c)
        Grid.Steps.emplace_back(Codestream[size_t(43 + 3 * c)], Codestream[size_t(44 + 3 * c)]);
    // The segments from At up to the marker that ends them; where that marker lies.
    const auto segments = [&](size_t At, bool InTile, TJ2KCoding& Coding) {
        for (;;) {
            const auto marker = static_cast<uint16_t>(big(At, 2));
            if (marker == 0xFF90 || marker == 0xFF93) return At;
            const auto length = static_cast<size_t>(big(At + 2, 2));
            if (!ReadJ2KCodingSegment(marker, Codestream.data() + At + 4, length - 2,
                                      static_cast<int32_t>(components), InTile, Coding))
                return size_t{0};
            At += 2 + length;
        }
    };
    size_t at = segments(static_cast<size_t>(sizLength), false, Headers.Main);
    while (at != 0 && at + 12 <= Codestream.size() && big(at, 2) == 0xFF90) {
        const int64_t tile = big(at + 4, 2);
        const size_t end = at + static_cast<size_t>(big(at + 6, 4));
        TJ2KCoding& coding = Headers.Tiles[tile];
        const size_t sod = segments(at + 12, true, coding);
        if (sod == 0) return false;
        Headers.PartTiles.push_back(tile);
        if (sod + 2 < end) coding.Parts.emplace_back(sod + 2, end);
        at = end;
    }
    return at != 0;
}

// The packet headers of a codestream in memory.
bool ReadPacketHeaders(const TBytes& Codestream, const std::function<bool(int64_t)>& Report,
                       TJ2KDeclared& Declared) {
    TJ2KGrid grid;
    TJ2KHeaders headers;
    EXPECT_TRUE(ReadHeaders(Codestream, grid, headers));
    return ReadJ2KPacketHeaders(
        [&](int64_t At, uint8_t* To, int64_t Count) {
            const int64_t count = std::min<int64_t>(Count, std::ssize(Codestream) - At);
            std::memcpy(To, Codestream.data() + At, static_cast<size_t>(count));
            return count;
        },
        std::ssize(Codestream), grid, headers, Report, Declared);
}

// The bytes of a codestream's tile-parts after their SOD markers.
int64_t TilePartDataBytes(const TBytes& Codestream) {
    const auto big = [&](size_t At, int32_t Bytes) {
        uint32_t value = 0;
        for (int32_t i = 0; i < Bytes; ++i)
            value = value << 8 | Codestream[At + static_cast<size_t>(i)];
        return value;
    };
    // The main header's segments after SOC, up to the first SOT marker.
    size_t at = 2;
    while (big(at, 2) != 0xFF90)
        at += 2 + big(at + 2, 2);
    int64_t data = 0;
    while (at + 12 <= Codestream.size() && big(at, 2) == 0xFF90) {
        const size_t end = at + big(at + 6, 4);
        size_t segment = at + 12;
        while (big(segment, 2) != 0xFF93)
            segment += 2 + big(segment + 2, 2);
        data += static_cast<int64_t>(end - segment - 2);
        at = end;
    }
    return data;
}

// The reader's pass over packet headers follows every packet of opj_compress's codestreams, for
// each option that changes how packets are ordered, headed or split into segments: the bytes of
// the headers and of the segments they declare make up the tile-parts' data exactly, and the
// passes they declare stay within what the code-blocks' bit-planes allow.
TEST(JPEG2000PacketHeaders, OpjCompressPacketsFillTheirTileParts) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    const char* const options[] = {
        "-n 6",
        "-n 3 -t 16,16",
        "-n 3 -t 16,16 -TP R",
        "-n 3 -t 16,16 -TP C -p CPRL",
        "-n 4 -c [4,4],[4,4],[8,8],[16,16]",
        "-n 4 -b 4,4",
        "-n 4 -b 64,16",
        "-n 4 -r 200,100,50,20,10,5,2,1",
        "-n 4 -r 400,200,100 -p RLCP",
        "-n 4 -SOP -EPH",
        "-n 4 -M 1",
        "-n 4 -M 4 -r 20,5",
        "-n 4 -M 63 -p RPCL",
        "-n 5 -p PCRL -c [8,8],[8,8],[16,16] -t 24,20",
        "-n 5 -p RPCL -c [16,16],[8,8] -SOP -EPH -r 50,10,1",
        "-n 5 -I -r 30,10",
        "-n 3 -r 20,5,1 -POC T0=0,0,1,4,3,RPCL/T0=0,0,3,4,3,LRCP",
        "-n 4 -ROI c=1,U=5",
    };
    // Noise over gradients, so that every band's code-blocks run passes.
    const auto noisy = [](int32_t A, int32_t B) {
        return TRawComponent{1, [A, B](int32_t X, int32_t Y) {
                                 const uint32_t h =
                                     static_cast<uint32_t>(X * 7919 + Y * 104729) * 2654435761u;
                                 return static_cast<int32_t>((X * A + Y * B + (h >> 27)) % 256);
                             }};
    };
    const TOpjFixture fixture{
        "rgb", "j2k", 97, 71, 8, false, {noisy(3, 1), noisy(1, 5), noisy(2, 2)}};
    for (const char* option : options) {
        SCOPED_TRACE(option);
        TScratch scratch;
        std::string file;
        ASSERT_TRUE(MakeOpjFile(scratch, fixture, file, option));
        const TBytes codestream = ReadFileBytes(file);
        TJ2KDeclared declared;
        int64_t units = 0;
        ASSERT_TRUE(ReadPacketHeaders(
            codestream, [&](int64_t Units) { return (units += Units) > 0; }, declared));
        EXPECT_TRUE(declared.Read);
        EXPECT_EQ(declared.HeaderBytes + declared.SegmentBytes, TilePartDataBytes(codestream));
        EXPECT_GT(declared.Passes, 0);
        // 8-bit samples have 9 or 10 magnitude bit-planes in a band at most (3 x 10 - 2 passes).
        EXPECT_LE(declared.PassSamples, 28.0 * 3 * 97 * 71);
        EXPECT_GT(units, 0);
    }
}

// Code-blocks written bit by bit, each declaring 88 coding passes over a byte: the pass counts
// them all, over every sample, and stops at once when its report says so.
TEST(JPEG2000PacketHeaders, EveryDeclaredPassIsCountedOverItsCodeBlock) {
    for (const uint32_t side : {64u, 100u, 724u}) {
        SCOPED_TRACE(side);
        const TBytes codestream = j2kshapes::ManyPassesCodestream(side, 3, true);
        TJ2KDeclared declared;
        ASSERT_TRUE(ReadPacketHeaders(
            codestream, [](int64_t) { return true; }, declared));
        const int64_t blocks = (side + 63) / 64 * ((side + 63) / 64);
        EXPECT_TRUE(declared.Read);
        EXPECT_EQ(declared.Passes, 88 * blocks);
        EXPECT_EQ(declared.PassSamples, 88.0 * side * side);
        EXPECT_EQ(declared.SegmentBytes, blocks);
        EXPECT_EQ(declared.Packets, 3 * 2);
    }
    // 4,096 code-blocks to set up: a report before the first packet.
    const TBytes codestream = j2kshapes::ManyPassesCodestream(4096);
    TJ2KDeclared declared;
    int32_t reports = 0;
    EXPECT_FALSE(ReadPacketHeaders(
        codestream, [&](int64_t) { return ++reports == 0; }, declared));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(declared.Packets, 0);
    EXPECT_FALSE(declared.Read);
}

// Packet headers packed into a PPT segment of the tile-part header, or a PPM segment of the main
// header, declare what they declare in the tile-part's data: the same passes over the same
// code-blocks, and the same segment bytes, which the data then holds alone.
TEST(JPEG2000PacketHeaders, PackedHeadersCountAsHeadersInTheData) {
    const TBytes plain = j2kshapes::ManyPassesCodestream(724);
    TJ2KDeclared expected;
    ASSERT_TRUE(ReadPacketHeaders(
        plain, [](int64_t) { return true; }, expected));
    ASSERT_TRUE(expected.Read);
    const auto headerBytes = static_cast<size_t>(expected.HeaderBytes);
    const TBytes sot = {0xFF, 0x90, 0, 10}, sod = {0xFF, 0x93};
    const auto at = [&](const TBytes& Marker) {
        return static_cast<size_t>(
            std::search(plain.begin(), plain.end(), Marker.begin(), Marker.end()) - plain.begin());
    };
    const size_t first = at(sot), data = at(sod) + 2;
    const TBytes headers(plain.begin() + long(data), plain.begin() + long(data + headerBytes));
    for (const bool main : {false, true}) {
        SCOPED_TRACE(main ? "PPM" : "PPT");
        TBytes packed = {0xFF, main ? uint8_t(0x60) : uint8_t(0x61)};
        j2kshapes::PutBig16(packed, uint32_t(3 + (main ? 4 : 0) + headerBytes));
        packed.push_back(0);
        if (main) j2kshapes::PutBig32(packed, uint32_t(headerBytes));
        packed.insert(packed.end(), headers.begin(), headers.end());
        // The main header, the packed headers there or in the tile-part header, the bodies.
        TBytes out(plain.begin(), plain.begin() + long(first));
        if (main) out.insert(out.end(), packed.begin(), packed.end());
        const size_t part = out.size();
        out.insert(out.end(), plain.begin() + long(first), plain.begin() + long(data - 2));
        if (!main) out.insert(out.end(), packed.begin(), packed.end());
        out.insert(out.end(), plain.begin() + long(data - 2), plain.begin() + long(data));
        out.insert(out.end(), plain.begin() + long(data + headerBytes), plain.end() - 2);
        TBytes length;
        j2kshapes::PutBig32(length, uint32_t(out.size() - part));
        std::copy(length.begin(), length.end(), out.begin() + long(part + 6));
        out.insert(out.end(), {0xFF, 0xD9});
        TJ2KDeclared declared;
        ASSERT_TRUE(ReadPacketHeaders(
            out, [](int64_t) { return true; }, declared));
        EXPECT_TRUE(declared.Read);
        EXPECT_EQ(declared.Packets, expected.Packets);
        EXPECT_EQ(declared.Passes, expected.Passes);
        EXPECT_EQ(declared.PassSamples, expected.PassSamples);
        EXPECT_EQ(declared.SegmentBytes, expected.SegmentBytes);
        EXPECT_EQ(declared.HeaderBytes, expected.HeaderBytes);
    }
}

// Low precisions fill the 8-bit range and signed samples are moved to the middle: the extreme
// samples of each read as 0 and 255.
TEST(ReadJPEG2000Stream, ExtremeSamplesReachBlackAndWhite) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    struct TCase {
        int32_t Bits;
        bool Signed;
        int32_t Black;
        int32_t White;
    };
    for (const TCase c : {TCase{1, false, 0, 1}, TCase{4, false, 0, 15}, TCase{6, false, 0, 63},
                          TCase{8, true, -128, 127}, TCase{12, true, -2048, 2047}}) {
        SCOPED_TRACE(std::to_string(c.Bits) + (c.Signed ? " signed" : ""));
        TScratch scratch;
        const TRawComponent half{
            1, [&c](int32_t X, int32_t) { return X < FixtureWidth / 2 ? c.Black : c.White; }};
        std::string file;
        ASSERT_TRUE(MakeOpjFile(
            scratch,
            {"extremes", "jp2", FixtureWidth, FixtureHeight, c.Bits, c.Signed, {half, half, half}},
            file));
        TVLBitmap bitmap;
        TIOParamsVals params;
        ASSERT_FALSE(Read(ReadFileBytes(file), bitmap, params).Aborted);
        EXPECT_EQ(bitmap.GetPixelAsRGB(0, 3), (TVLRGB{0, 0, 0}));
        EXPECT_EQ(bitmap.GetPixelAsRGB(FixtureWidth - 1, 3), (TVLRGB{255, 255, 255}));
    }
}

TEST(ReadJPEG2000Stream, ParamsOnlyAndStreamsAtAnOffset) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    TScratch scratch;
    std::string file;
    ASSERT_TRUE(MakeOpjFile(
        scratch, {"grey", "jp2", FixtureWidth, FixtureHeight, 12, false, {Pattern(12, 611, 97)}},
        file));
    const TBytes bytes = ReadFileBytes(file);
    TVLBitmap bitmap;
    TIOParamsVals params;
    params.BitsPerSample = 3;
    const TReadResult result = Read(bytes, bitmap, params, true);
    EXPECT_FALSE(result.Aborted);
    EXPECT_EQ(params.Width, FixtureWidth);
    EXPECT_EQ(params.OriginalWidth, FixtureWidth);
    EXPECT_EQ(params.Height, FixtureHeight);
    EXPECT_EQ(params.BitsPerSample, 12);
    EXPECT_EQ(params.SamplesPerPixel, 1);
    EXPECT_EQ(params.DpiX, DefaultDpiX);
    EXPECT_EQ(bitmap.GetWidth(), 0);

    // The same file behind 100 other bytes, read from there.
    TMemoryStream stream;
    TBytes prefixed(100, 0x55);
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    LoadStream(stream, prefixed);
    stream.SetPosition(100);
    TVLBitmap shifted, plain;
    TIOParamsVals p1, p2;
    ASSERT_FALSE(Read(stream, shifted, p1).Aborted);
    ASSERT_FALSE(Read(bytes, plain, p2).Aborted);
    ASSERT_EQ(shifted.GetWidth(), FixtureWidth);
    for (int32_t y = 0; y < FixtureHeight; ++y)
        EXPECT_EQ(0, std::memcmp(shifted.GetScanline(y), plain.GetScanline(y), 3 * FixtureWidth));
}

TEST(JPEG2000Probes, SignaturesAtThePositionOnly) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    TScratch scratch;
    std::string jp2, j2k;
    const TOpjFixture grey{"grey", "jp2", 16, 16, 8, false, {Pattern(8, 3, 5)}};
    TOpjFixture codestream = grey;
    codestream.Kind = "j2k";
    ASSERT_TRUE(MakeOpjFile(scratch, grey, jp2));
    ASSERT_TRUE(MakeOpjFile(scratch, codestream, j2k));
    struct TCase {
        const char* Name;
        TBytes Bytes;
        int64_t Position;
        bool JP2;
        bool J2K;
    };
    TBytes shifted(3, 0);
    const TBytes jp2Bytes = ReadFileBytes(jp2);
    shifted.insert(shifted.end(), jp2Bytes.begin(), jp2Bytes.end());
    const std::vector<TCase> cases = {
        {"jp2", jp2Bytes, 0, true, false},
        {"j2k", ReadFileBytes(j2k), 0, false, true},
        {"jp2 behind three bytes", shifted, 0, false, false},
        {"jp2 read from its start", shifted, 3, true, false},
        {"signature cut short", TBytes(jp2Bytes.begin(), jp2Bytes.begin() + 11), 0, false, false},
        {"SOC without SIZ", {0xFF, 0x4F, 0xFF, 0x52, 0, 0}, 0, false, false},
        {"empty", {}, 0, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        LoadStream(stream, c.Bytes);
        stream.SetPosition(c.Position);
        EXPECT_EQ(IsJP2Stream(stream), c.JP2);
        EXPECT_EQ(stream.GetPosition(), c.Position);
        EXPECT_EQ(IsJ2KStream(stream), c.J2K);
        EXPECT_EQ(stream.GetPosition(), c.Position);
    }
}

// A JP2 file whose codestream box states a length past the end of the file, its codestream
// complete (as some writers leave it): the box runs to the end of the file, and the picture is
// the one opj_decompress decodes from it.
TEST(ReadJPEG2000Stream, ACodestreamBoxLongerThanTheFileRunsToItsEnd) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    InitializeJpeg2000Unit();
    TScratch scratch;
    std::string written;
    ASSERT_TRUE(
        MakeOpjFile(scratch, {"grey", "jp2", 76, 13, 8, false, {Pattern(8, 7, 3)}}, written));
    TBytes bytes = ReadFileBytes(written);
    const TBytes type = {'j', 'p', '2', 'c'};
    const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
    ASSERT_NE(at, bytes.end());
    const auto box = static_cast<size_t>(at - bytes.begin()) - 4;
    const uint32_t length = static_cast<uint32_t>(bytes.size() - box) + 1291;
    for (int i = 0; i < 4; ++i)
        bytes[box + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    const std::string file = scratch.File("long-box.jp2");
    WriteBytes(file, bytes);
    TPicture reference;
    ASSERT_TRUE(OpjDecode(scratch, file, false, reference));

    TVLBitmap bitmap;
    TIOParamsVals params;
    ASSERT_FALSE(Read(bytes, bitmap, params).Aborted);
    ASSERT_EQ(bitmap.GetWidth(), 76);
    ASSERT_EQ(bitmap.GetHeight(), 13);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 76; ++x)
            ASSERT_EQ(PixelOf(bitmap, x, y).g, reference.At(x, y, 0)) << x << ", " << y;
}

// Truncated, damaged and foreign data set the abort flag and never crash.
TEST(ReadJPEG2000Stream, BadDataAborts) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    TScratch scratch;
    for (const char* kind : {"jp2", "j2k"}) {
        SCOPED_TRACE(kind);
        std::string file;
        ASSERT_TRUE(MakeOpjFile(scratch,
                                {"rgb",
                                 kind,
                                 64,
                                 48,
                                 8,
                                 false,
                                 {Pattern(8, 7, 3), Pattern(8, 11, 13), Pattern(8, 5, 17)}},
                                file));
        const TBytes bytes = ReadFileBytes(file);
        for (const size_t length :
             {size_t{4}, size_t{12}, size_t{60}, size_t{120}, bytes.size() / 2, bytes.size() - 3}) {
            SCOPED_TRACE(length);
            TVLBitmap bitmap;
            TIOParamsVals params;
            EXPECT_TRUE(
                Read(TBytes(bytes.begin(), bytes.begin() + length), bitmap, params).Aborted);
        }
        // Seeded damage past the headers: decoding either fails cleanly or gives a picture.
        std::mt19937 random(2000);
        for (int32_t round = 0; round < 40; ++round) {
            TBytes damaged = bytes;
            for (int32_t i = 0; i < 6; ++i)
                damaged[40 + random() % (damaged.size() - 40)] = static_cast<uint8_t>(random());
            TVLBitmap bitmap;
            TIOParamsVals params;
            Read(damaged, bitmap, params);
        }
    }
    // A codestream header promising a picture of 60,000 x 60,000 with nothing after it.
    const TBytes huge = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0xEA, 0x60,
                         0x00, 0x00, 0xEA, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0xEA, 0x60, 0x00, 0x00, 0xEA, 0x60, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x01, 0xFF, 0xD9};
    TVLBitmap bitmap;
    TIOParamsVals params;
    EXPECT_TRUE(Read(huge, bitmap, params).Aborted);
    EXPECT_TRUE(Read(TBytes(300, 'x'), bitmap, params).Aborted);
}

// A codestream of one 16 x 16 tile whose header is changed to declare a row of 4,096 such tiles:
// the stream cannot hold the tile-parts they need, so it is refused before OpenJPEG builds and
// decodes every missing tile.
TEST(ReadJPEG2000Stream, MoreTilesThanTheStreamCanHoldAbort) {
    TVLBitmap source;
    ASSERT_TRUE(source.Allocate(16, 16, vl24RGB));
    source.Fill(0x336699);
    TIOParamsVals written;
    TMemoryStream stream;
    ASSERT_TRUE(Write(stream, source, written, 1));
    TBytes bytes = StreamBytes(stream);
    // SIZ: Xsiz at byte 8, XTsiz at byte 24, both big-endian.
    ASSERT_GT(bytes.size(), 28u);
    ASSERT_EQ(TBytes(bytes.begin() + 24, bytes.begin() + 28), (TBytes{0, 0, 0, 16}));
    TBytes wide = bytes;
    const uint32_t width = 16 * 4096;
    for (int i = 0; i < 4; ++i)
        wide[8 + i] = uint8_t(width >> (24 - 8 * i));
    for (const bool paramsOnly : {false, true}) {
        SCOPED_TRACE(paramsOnly ? "parameters only" : "picture");
        TVLBitmap bitmap;
        TIOParamsVals params;
        EXPECT_TRUE(Read(wide, bitmap, params, paramsOnly).Aborted);
        EXPECT_TRUE(bitmap.IsEmpty());
    }
    // The stream as written still reads.
    TVLBitmap bitmap;
    TIOParamsVals params;
    EXPECT_FALSE(Read(bytes, bitmap, params).Aborted);
    EXPECT_EQ(bitmap.GetWidth(), 16);
}

namespace {

// A bitmap of seeded random pixels; grey pixels only when Gray.
void RandomBitmap(TVLBitmap& Bitmap, int32_t Width, int32_t Height, TVLPixelFormat Format,
                  uint32_t Seed, bool Gray = false) {
    ASSERT_TRUE(Bitmap.Allocate(Width, Height, Format));
    std::mt19937 random(Seed);
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t i = 0; i < Bitmap.GetRowLen(); ++i)
            row[i] = static_cast<uint8_t>(random());
        if (Gray && Format == vl24RGB)
            for (int32_t x = 0; x < Width; ++x)
                row[3 * x + 1] = row[3 * x + 2] = row[3 * x];
    }
}

// Fields of opj_dump's report on a file, e.g. "prg=0x1".
bool OpjDumpHas(const std::string& File, const std::string& Field) {
    std::string report;
    return RunTool("opj_dump -i '" + File + "'", report) && report.find(Field) != std::string::npos;
}

// A stream that takes Limit bytes and then refuses every write.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(int64_t Limit) : FLimit(Limit) {}
    int32_t Write(const void* Buffer, int32_t Count) override {
        const auto room =
            static_cast<int32_t>(std::clamp<int64_t>(FLimit - GetPosition(), 0, Count));
        return room > 0 ? TMemoryStream::Write(Buffer, room) : 0;
    }

private:
    int64_t FLimit;
};

} // namespace

// Writes at rate 1 are lossless: opj_decompress gives back every sample.
TEST(WriteJPEG2000Stream, LosslessFilesDecodeEqualInOpjDecompress) {
    if (ToolsMissing()) GTEST_SKIP() << "OpenJPEG tools missing";
    struct TCase {
        const char* Name;
        TVLPixelFormat Format;
        bool Gray;
        bool Alpha;
        TVLJ2000ColorSpace ColorSpace;
        int32_t Bits;
        int32_t FileFormat;
        TVLJ2000Progression Progression;
        // Components in the file and their precision.
        int32_t Components;
        int32_t Precision;
    };
    const TCase cases[] = {
        {"RGB jp2", vl24RGB, false, false, j2RGB, 8, 0, j2LRCP, 3, 8},
        {"RGB codestream in RLCP", vl24RGB, false, false, j2RGB, 8, 1, j2RLCP, 3, 8},
        {"YCbCr is written as RGB", vl24RGB, false, false, j2YCbCr, 8, 0, j2LRCP, 3, 8},
        {"grey", vl24RGB, true, false, j2GrayScale, 8, 1, j2LRCP, 1, 8},
        {"1-bit asked for RGB", vl1g, false, false, j2RGB, 8, 0, j2LRCP, 1, 1},
        {"RGB with opacity", vl24RGB, false, true, j2RGB, 8, 0, j2RLCP, 4, 8},
        {"12-bit RGB", vl24RGB, false, false, j2RGB, 12, 1, j2LRCP, 3, 12},
        {"8-bit grey bitmap", vl8g, false, false, j2RGB, 8, 0, j2LRCP, 3, 8},
    };
    const int32_t width = 45, height = 31;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratch scratch;
        TVLBitmap bitmap;
        RandomBitmap(bitmap, width, height, c.Format, 20, c.Gray);
        if (c.Alpha) {
            TVLBitmap alpha;
            RandomBitmap(alpha, width, height, vl8g, 21);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    bitmap.SetAlphaPixel(x, y, alpha.GetScanline(y)[x]);
            bitmap.GetAlphaChannel()->Full = false;
        }
        TIOParamsVals params;
        params.J2000ColorSpace = c.ColorSpace;
        params.BitsPerSample = c.Bits;
        params.J2000Progression = c.Progression;
        params.J2000Rate = 1.0;
        TMemoryStream stream;
        ASSERT_TRUE(Write(stream, bitmap, params, c.FileFormat));
        // The save decides the file's depth and colour space for this file alone.
        EXPECT_EQ(params.BitsPerSample, c.Bits);
        EXPECT_EQ(params.J2000ColorSpace, c.ColorSpace);
        stream.SetPosition(0);
        EXPECT_EQ(IsJP2Stream(stream), c.FileFormat == 0);
        EXPECT_EQ(IsJ2KStream(stream), c.FileFormat == 1);

        const std::string file = scratch.File(c.FileFormat == 0 ? "ours.jp2" : "ours.j2k");
        WriteBytes(file, StreamBytes(stream));
        EXPECT_TRUE(OpjDumpHas(file, c.Progression == j2RLCP ? "prg=0x1" : "prg=0\n"));
        const size_t plane = static_cast<size_t>(width) * height;
        std::vector<int32_t> samples;
        ASSERT_TRUE(OpjDecodeRaw(scratch, file, plane * c.Components, c.Precision > 8, samples));
        int32_t mismatches = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const size_t at = static_cast<size_t>(y) * width + x;
                const auto top8 = [&](int32_t Component) {
                    return samples[Component * plane + at] >> (c.Precision - 8);
                };
                if (c.Format == vl1g) {
                    mismatches += samples[at] != (GetRowBit(bitmap.GetScanline(y), x) != 0);
                    continue;
                }
                const TVLRGB pixel = bitmap.GetPixelAsRGB(x, y);
                mismatches += top8(0) != pixel.r;
                if (c.Components == 1) continue;
                mismatches += top8(1) != pixel.g;
                mismatches += top8(2) != pixel.b;
                if (c.Components == 4) mismatches += top8(3) != bitmap.GetAlphaPixel(x, y);
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// OpenJPEG's offsets count from where the writer started: a JP2 written behind other bytes is
// the same file, and reads back.
// Opacity comes back as the alpha channel: our own files of a picture with alpha (a JP2 file
// types the fourth component as opacity, a codestream cannot), and ImageMagick's JP2 files of
// RGB and grey pictures with alpha, read as ImageMagick reads them.
TEST(ReadJPEG2000Stream, OpacityIsReadIntoTheAlphaChannel) {
    InitializeJpeg2000Unit();
    const int32_t w = FixtureWidth, h = FixtureHeight;
    TVLBitmap source;
    RandomBitmap(source, w, h, vl24RGB, 11);
    TVLBitmap* alpha = source.GetAlphaChannel();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            alpha->GetScanline(y)[x] = static_cast<uint8_t>(x * 13 + y * 5);
    alpha->Full = false;
    for (const int32_t format : {0, 1}) {
        SCOPED_TRACE(format == 0 ? "our JP2 file" : "our codestream");
        TMemoryStream stream;
        TIOParamsVals params;
        ASSERT_TRUE(Write(stream, source, params, format));
        TVLBitmap bitmap;
        stream.SetPosition(0);
        ASSERT_FALSE(Read(stream, bitmap, params).Aborted);
        EXPECT_EQ(params.SamplesPerPixel, 4);
        EXPECT_TRUE(PixelsRGBA(bitmap) == PixelsRGBA(source));
    }
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    TScratch scratch;
    const std::string raw = scratch.File("picture.rgba");
    WriteBytes(raw, PixelsRGBA(source));
    for (const bool gray : {false, true}) {
        SCOPED_TRACE(gray ? "ImageMagick's grey and alpha" : "ImageMagick's RGB and alpha");
        const std::string file = scratch.File(gray ? "gray.jp2" : "rgb.jp2");
        const std::string size = " -size " + std::to_string(w) + "x" + std::to_string(h);
        std::string ignored;
        ASSERT_TRUE(RunTool("convert" + size + " -depth 8 rgba:'" + raw + "'" +
                                (gray ? " -colorspace Gray" : "") + " '" + file + "'",
                            ignored));
        std::string reference;
        ASSERT_TRUE(RunTool("convert '" + file + "' -depth 8 rgba:-", reference));
        TVLBitmap bitmap;
        TIOParamsVals params;
        ASSERT_FALSE(Read(ReadFileBytes(file), bitmap, params).Aborted);
        EXPECT_EQ(params.SamplesPerPixel, gray ? 2 : 4);
        EXPECT_TRUE(PixelsRGBA(bitmap) == TBytes(reference.begin(), reference.end()));
    }
}

// A picture a worker decodes (more samples than a load decodes in its own process) is written
// into the bitmap's own rows: loads one after another into the same bitmap, as the viewer makes
// them, each come back whole, with opacity or without, whatever the bitmap held before (a
// picture of the same size, or its storage kept), rows of a width that leaves padding included.
TEST(ReadJPEG2000Stream, PicturesDecodedByAWorkerReplaceWhatTheBitmapHeld) {
    InitializeJpeg2000Unit();
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    const int32_t w = 1001, h = 700;
    struct TFile {
        const char* Name;
        int32_t Samples;
        TBytes Pixels;
        TMemoryStream Stream;
    };
    TFile files[3] = {{"RGB and alpha", 4, {}, {}},
                      {"RGB", 3, {}, {}},
                      {"ImageMagick's grey and alpha", 2, {}, {}}};
    for (TFile& file : files) {
        TVLBitmap source;
        RandomBitmap(source, w, h, vl24RGB, static_cast<uint32_t>(file.Samples));
        if (file.Samples != 3) {
            TVLBitmap* alpha = source.GetAlphaChannel();
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    alpha->GetScanline(y)[x] = static_cast<uint8_t>(x * 13 + y * 5 + file.Samples);
            alpha->Full = false;
        }
        file.Pixels = PixelsRGBA(source);
        if (file.Samples != 2) {
            TIOParamsVals params;
            ASSERT_TRUE(Write(file.Stream, source, params, 0));
            continue;
        }
        TScratch scratch;
        const std::string raw = scratch.File("picture.rgba"), jp2 = scratch.File("gray.jp2");
        WriteBytes(raw, file.Pixels);
        std::string ignored, reference;
        ASSERT_TRUE(RunTool("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                " -depth 8 rgba:'" + raw + "' -colorspace Gray '" + jp2 + "'",
                            ignored));
        ASSERT_TRUE(RunTool("convert '" + jp2 + "' -depth 8 rgba:-", reference));
        file.Pixels.assign(reference.begin(), reference.end());
        LoadStream(file.Stream, ReadFileBytes(jp2));
    }
    TVLBitmap bitmap;
    for (const int32_t index : {0, 1, 0, 2, 2, 1}) {
        for (const bool kept : {false, true}) {
            TFile& file = files[index];
            SCOPED_TRACE(std::string(file.Name) + (kept ? ", storage kept" : ", over the last"));
            if (kept) bitmap.FreeImageKeepingStorage();
            TIOParamsVals params;
            file.Stream.SetPosition(0);
            ASSERT_FALSE(Read(file.Stream, bitmap, params).Aborted);
            EXPECT_EQ(params.SamplesPerPixel, file.Samples);
            EXPECT_EQ(bitmap.HasAlphaChannel(), file.Samples != 3);
            EXPECT_TRUE(PixelsRGBA(bitmap) == file.Pixels);
        }
    }
}

// The bits per sample of the parameters (left by the last file read) hold only for a picture whose
// samples, alpha included, are all levels of that depth; any other picture is written with 8
// bits, and reads back as it was.
TEST(WriteJPEG2000Stream, TheDepthAskedHoldsOnlyForSamplesOnItsLevels) {
    InitializeJpeg2000Unit();
    struct TCase {
        const char* Name;
        int32_t Bits;
        // The samples are levels of this many bits, widened to 8.
        int32_t Levels;
        int32_t Precision;
    };
    const TCase cases[] = {
        {"2-bit levels, 2 bits asked", 2, 2, 2}, {"4-bit levels, 4 bits asked", 4, 4, 4},
        {"1-bit levels, 2 bits asked", 2, 1, 2}, {"4-bit levels, 2 bits asked", 2, 4, 8},
        {"any samples, 1 bit asked", 1, 8, 8},   {"any samples, 5 bits asked", 5, 8, 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLBitmap source;
        RandomBitmap(source, 23, 9, vl24RGB, 5);
        const int32_t top = (1 << c.Levels) - 1;
        const auto level = [top](uint8_t V) {
            return static_cast<uint8_t>((V * top + 127) / 255 * 255 / top);
        };
        for (int32_t y = 0; y < source.GetHeight(); ++y) {
            uint8_t* row = source.GetScanline(y);
            for (int32_t x = 0; x < source.GetWidth(); ++x) {
                for (int32_t i = 0; i < 3; ++i)
                    row[3 * x + i] = level(row[3 * x + i]);
                source.SetAlphaPixel(x, y, level(static_cast<uint8_t>(x * 11 + y * 29)));
            }
        }
        source.GetAlphaChannel()->Full = false;
        TIOParamsVals params;
        params.BitsPerSample = c.Bits;
        TMemoryStream stream;
        ASSERT_TRUE(Write(stream, source, params, 0));
        EXPECT_EQ(params.BitsPerSample, c.Bits);
        TVLBitmap back;
        TIOParamsVals read;
        stream.SetPosition(0);
        ASSERT_FALSE(Read(stream, back, read).Aborted);
        EXPECT_EQ(read.BitsPerSample, c.Precision);
        EXPECT_TRUE(PixelsRGBA(back) == PixelsRGBA(source));
    }
}

TEST(WriteJPEG2000Stream, WritesFromTheStreamPosition) {
    TVLBitmap bitmap;
    RandomBitmap(bitmap, 40, 30, vl24RGB, 7);
    TIOParamsVals params;
    TMemoryStream plain, shifted;
    ASSERT_TRUE(Write(plain, bitmap, params, 0));
    const TBytes prefix(50, 0xAA);
    shifted.WriteBuffer(prefix.data(), 50);
    ASSERT_TRUE(Write(shifted, bitmap, params, 0));
    const TBytes a = StreamBytes(plain), b = StreamBytes(shifted);
    ASSERT_EQ(b.size(), a.size() + 50);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + 50));
    shifted.SetPosition(50);
    TVLBitmap back;
    TIOParamsVals readParams;
    ASSERT_FALSE(Read(shifted, back, readParams).Aborted);
    for (int32_t y = 0; y < 30; ++y)
        EXPECT_EQ(0, std::memcmp(back.GetScanline(y), bitmap.GetScanline(y), 120));
}

// A rate below 1 keeps that share of the raw size.
TEST(WriteJPEG2000Stream, RateSetsTheCompressedSize) {
    const int32_t width = 128, height = 96;
    TVLBitmap bitmap;
    RandomBitmap(bitmap, width, height, vl24RGB, 11);
    const double raw = 3.0 * width * height;
    for (const double rate : {0.1, 0.25}) {
        SCOPED_TRACE(rate);
        for (const int32_t format : {0, 1}) {
            TIOParamsVals params;
            params.J2000Rate = rate;
            TMemoryStream stream;
            ASSERT_TRUE(Write(stream, bitmap, params, format));
            const double share = static_cast<double>(stream.GetSize()) / raw;
            EXPECT_GT(share, rate * 0.8);
            EXPECT_LT(share, rate * 1.1);
        }
    }
}

// The encoder's failures reach the abort flag instead of passing for a written file.
TEST(WriteJPEG2000Stream, FailuresSetTheAbortFlag) {
    TVLBitmap bitmap;
    RandomBitmap(bitmap, 40, 30, vl24RGB, 5);
    {
        SCOPED_TRACE("colour space past YCbCr");
        TIOParamsVals params;
        params.J2000ColorSpace = static_cast<TVLJ2000ColorSpace>(3);
        TMemoryStream stream;
        EXPECT_FALSE(Write(stream, bitmap, params, 0));
        EXPECT_EQ(stream.GetSize(), 0);
    }
    {
        SCOPED_TRACE("unknown file format");
        TIOParamsVals params;
        TMemoryStream stream;
        EXPECT_FALSE(Write(stream, bitmap, params, 2));
        EXPECT_EQ(stream.GetSize(), 0);
    }
    for (const int64_t limit : {0, 20, 400}) {
        for (const int32_t format : {0, 1}) {
            SCOPED_TRACE(std::to_string(limit) + " bytes, format " + std::to_string(format));
            TIOParamsVals params;
            TShortStream stream(limit);
            EXPECT_FALSE(Write(stream, bitmap, params, format));
        }
    }
    {
        SCOPED_TRACE("stopped by the progress handler");
        TIOParamsVals params;
        TMemoryStream stream;
        bool aborted = false;
        TVLProgressRecord progress;
        progress.AbortFlag = &aborted;
        progress.Handler = [&aborted](TObject*, int32_t Percent) { aborted = Percent >= 50; };
        WriteJPEG2000Stream(stream, bitmap, params, progress, 0);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(stream.GetSize(), 0);
    }
}

// The YCbCr tables against the BT.601 conversion (nearest integers; the single-precision factors
// may round a tie either way), and built at the unit's place in the library
// start-up.
TEST(Jpeg2000Unit, StartUpBuildsTheYCbCrTables) {
    J2KCrToR.fill(0);
    J2KCbToG.fill(0);
    RegisterJpeg2000Unit();
    InitializeLibrary();
    for (int32_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const double d = i - 128;
        EXPECT_LE(std::abs(J2KCrToR[i] - 1.402 * d), 0.5001);
        EXPECT_LE(std::abs(J2KCbToB[i] - 1.772 * d), 0.5001);
        EXPECT_LE(std::abs(J2KCrToG[i] + 0.714136 * d), 0.5001);
        EXPECT_LE(std::abs(J2KCbToG[i] + 0.344136 * d), 0.5001);
    }
    FinalizeLibrary();
}

// ---- Stopping large decodes ----

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Lossless noise of 4,000 x 2,500 that OpenJPEG takes seconds to decode, made once for the
// suite by opj_compress: in one tile (a JP2 file) and in tiles of 1,024 x 1,024 (a codestream
// and a JP2 file).
class JPEG2000Stops : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ToolsMissing()) return;
        Folder = std::make_unique<TScratch>();
        const auto noise = [](int32_t Seed) {
            return TRawComponent{1, [Seed](int32_t X, int32_t Y) {
                                     uint32_t v = static_cast<uint32_t>(X) * 0x9E3779B1U +
                                                  static_cast<uint32_t>(Y) * 0x85EBCA77U +
                                                  static_cast<uint32_t>(Seed);
                                     v = (v ^ (v >> 15)) * 0x2C1B3C6DU;
                                     return static_cast<int32_t>((v ^ (v >> 12)) & 255);
                                 }};
        };
        const TOpjFixture one{
            "one tile", "jp2", 4000, 2500, 8, false, {noise(1), noise(2), noise(3)}};
        std::string made;
        if (!MakeOpjFile(*Folder, one, made, "-threads 2 -t 1024,1024")) {
            Folder.reset();
            return;
        }
        // The fixtures of one kind share a name.
        TiledJP2 = Folder->File("tiled.jp2");
        std::filesystem::rename(made, TiledJP2);
        if (!MakeOpjFile(*Folder, one, OneTile, "-threads 2", true)) {
            Folder.reset();
            return;
        }
        // The codestream in tiles is the tiled JP2 file's, as opj_compress writes it alone.
        const TBytes jp2 = ReadFileBytes(TiledJP2), box = {'j', 'p', '2', 'c'};
        const auto at = std::search(jp2.begin(), jp2.end(), box.begin(), box.end());
        if (at == jp2.end()) {
            Folder.reset();
            return;
        }
        Tiles = Folder->File("tiles.j2k");
        WriteBytes(Tiles, TBytes(at + 4, jp2.end()));
    }
    static void TearDownTestSuite() { Folder.reset(); }
    void SetUp() override {
        if (ToolsMissing()) SV_SKIP_WITHOUT_REFERENCE("OpenJPEG tools");
        ASSERT_NE(Folder, nullptr) << "opj_compress failed";
        InitializeVistrelIOUnit();
    }
    void TearDown() override { FinalizeVistrelIOUnit(); }

    // The processor time, in microseconds, a whole load of File takes here (measured once), the
    // scale of what a stopped load may still do. Processor time, not the clock: the machine's
    // load beside the test changes it little.
    // Processor time of the decode's work: this process's and its worker processes', live or
    // reaped.
    static int64_t DecodeWork() {
        return ProcessAndChildrenCpuMicroseconds() + ProcessAndReapedChildrenCpuMicroseconds() -
               ProcessCpuMicroseconds();
    }

    static int64_t WholeLoad(const std::string& File) {
        if (!WholeLoads.contains(File)) {
            TVistrelIO io(nullptr);
            // The decode's worker process is reaped before the load returns.
            const int64_t start = ProcessAndReapedChildrenCpuMicroseconds();
            const int64_t touched = ChildrenTouchedBytes();
            io.LoadFromFile(Wide(File));
            EXPECT_FALSE(io.AbortingFlag);
            WholeLoads[File] = ProcessAndReapedChildrenCpuMicroseconds() - start;
            WholeWorkerTouched[File] = ChildrenTouchedBytes() - touched;
        }
        return WholeLoads[File];
    }

    static inline std::unique_ptr<TScratch> Folder;
    static inline std::string OneTile, Tiles, TiledJP2;
    static inline std::map<std::string, int64_t> WholeLoads;
    // The fresh memory the worker of each whole load touched.
    static inline std::map<std::string, int64_t> WholeWorkerTouched;
};

// Threads of this process now, ended ones not counted.
int64_t ProcessThreads() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

// A stopped decode of a picture of one tile ends at once: from the flag, set from another thread
// once the load has used a quarter of a whole load's processor time, until the load's threads
// have ended, the process touches at most two strips' worth of fresh memory (a band of rows
// copied into the bitmap, the bookkeeping). A decode that runs on to the end of the tile in the
// process touches the rest of the picture and OpenJPEG's tile. (First of the suite: no stopped
// decode of another test runs beside it.)
TEST_F(JPEG2000Stops, AStoppedDecodeOfOneTileEndsAtOnce) {
    constexpr int32_t Width = 1024, Height = 12 * 1024, StripRows = 1024;
    std::string file;
    const TOpjFixture tall{"tall", "j2k", Width, Height, 8, false, {Pattern(8, 7, 3)}};
    // A folder of its own: the suite's keeps the fixtures of the tests after this one under the
    // same names.
    const TScratch own;
    ASSERT_TRUE(MakeOpjFile(own, tall, file, "-n 6"));
    const int64_t whole = WholeLoad(file);
    TurnOffLargePages();
    const int64_t threads = ProcessThreads();
    TVistrelIO io(nullptr);
    std::atomic<int64_t> touchedAtStop{-1}, cpuAtStop{-1};
    const TAbortedRun run = RunWithEventCounting(
        DecodeWork, whole / 4,
        [&] {
            io.AbortingFlag = true;
            touchedAtStop = ProcessTouchedBytes();
            cpuAtStop = ProcessCpuMicroseconds();
        },
        [&] { io.LoadFromFile(Wide(file)); });
    ASSERT_TRUE(run.EventInside) << "the load ended before the stop";
    EXPECT_TRUE(io.AbortingFlag);
    // The load's threads end (the watchdog's thread is the one more).
    WithinMinutes([&] {
        while (ProcessThreads() > threads + 1)
            std::this_thread::sleep_for(10ms);
    });
    const int64_t touched = ProcessTouchedBytes() - touchedAtStop;
    const int64_t strip = int64_t{Width} * StripRows * 16;
    EXPECT_LE(touched, 2 * strip + 8 * MiB)
        << "MiB touched after the flag: " << touched / MiB
        << "; processor time after it: " << (ProcessCpuMicroseconds() - cpuAtStop) / 1000
        << " ms, of " << whole / 1000 << " ms for a whole load";
}

// The fixture's file as the load reads it: the bytes it gives are counted, and with a pace, a
// slow drive's, it gives PaceBytes at a time and then waits PaceStep. It also notes when the load
// first read it inside its budget's scope, which starts the load's deadline just before.
class TCountedFile : public TVLWideFileStream {
public:
    static constexpr int64_t PaceBytes = 64 << 10;
    static constexpr auto PaceStep = 8ms;

    TCountedFile(const std::string& File, bool Paced)
        : TVLWideFileStream(Wide(File), fmOpenRead | fmShareDenyWrite), FPaced(Paced) {}

    int32_t Read(void* Buffer, int32_t Count) override {
        if (LoadStart.load() == Clock::time_point{} && CurrentLoadBudget() != nullptr)
            LoadStart = Clock::now();
        auto* out = static_cast<uint8_t*>(Buffer);
        int32_t done = 0;
        while (done < Count) {
            const auto want = static_cast<int32_t>(
                FPaced ? std::min<int64_t>(Count - done, PaceBytes - FSincePause) : Count - done);
            const int32_t got = TVLWideFileStream::Read(out + done, want);
            if (got <= 0) break;
            done += got;
            Given += got;
            FSincePause += got;
            if (FPaced && FSincePause >= PaceBytes) {
                std::this_thread::sleep_for(PaceStep);
                FSincePause = 0;
            }
        }
        return done;
    }

    // Bytes given so far.
    std::atomic<int64_t> Given{0};
    std::atomic<Clock::time_point> LoadStart{};

private:
    bool FPaced;
    int64_t FSincePause = 0;
};

// Pictures decoded in a worker: in one tile and in tiles, a codestream and a JP2 file. After the
// flag, or after the load's deadline, the loading thread returns within a step of its own work,
// whatever the decode still has to do: it reads at most a piece of the input more and fills at most
// a band of rows. A file on a slow drive is stopped while the load copies it: a load that copies
// the whole input before a look reads on to its end.
TEST_F(JPEG2000Stops, TheLoadReturnsWithinAStepAfterAFlagOrItsDeadline) {
    struct TRow {
        const char* Name;
        const std::string* File;
        bool Paced;
    };
    const TRow rows[] = {{"one tile", &OneTile, false},
                         {"tiles", &Tiles, false},
                         {"tiles in a JP2 file", &TiledJP2, false},
                         {"one tile, a slow drive", &OneTile, true},
                         {"tiles, a slow drive", &Tiles, true}};
    for (const TRow& row : rows) {
        const int64_t size = static_cast<int64_t>(std::filesystem::file_size(*row.File));
        // Lossless noise: some 30 MB, which a load reads for seconds on the slow drive.
        ASSERT_GT(size, 16 * MiB) << row.Name;
        for (const bool deadline : {false, true}) {
            SCOPED_TRACE(std::string(row.Name) + (deadline ? ", the deadline" : ", the flag"));
            // On a slow drive the stop comes while the input is read (about 30 MB at 8 MB a
            // second), after its first MiB; else once the decode is under way, when the worker
            // has used a tick of processor time (the loader reads no input then: the worker maps
            // the file). The deadline then comes on one thread of OpenJPEG, before the end on any
            // machine.
            if (deadline && !row.Paced) VLThreadCount = 1;
            TVistrelIO io(nullptr);
            TCountedFile stream(*row.File, row.Paced);
            const bool jp2 = row.File->ends_with(".jp2");
            TurnOffLargePages();
            const pid_t loader = CurrentThreadId();
            std::atomic<int64_t> readAtStop{-1}, touchedAtStop{-1};
            const TLoadLimits before = LoadLimits;
            const int64_t deadlineMs = 1000;
            if (deadline) LoadLimits.TimeLimitMs = deadlineMs;
            const auto sinceLoadStart = [&stream]() -> int64_t {
                const Clock::time_point start = stream.LoadStart;
                if (start == Clock::time_point{}) return 0;
                return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                    .count();
            };
            const auto workerCpu = [] {
                int64_t cpu = 0;
                for (const TChildWork& child : ChildProcesses())
                    cpu += child.CpuMicroseconds;
                return cpu;
            };
            const TAbortedRun run = RunWithEventCounting(
                deadline    ? std::function<int64_t()>(sinceLoadStart)
                : row.Paced ? std::function<int64_t()>([&stream] { return stream.Given.load(); })
                            : std::function<int64_t()>(workerCpu),
                deadline ? deadlineMs * 1000 : (row.Paced ? MiB : 1),
                [&] {
                    if (!deadline) io.AbortingFlag = true;
                    readAtStop = stream.Given.load();
                    touchedAtStop = TouchedBytes(loader);
                },
                [&] {
                    if (jp2)
                        io.LoadFromStreamJP2(stream);
                    else
                        io.LoadFromStreamJ2K(stream);
                });
            LoadLimits = before;
            VLThreadCount = 0;
            EXPECT_TRUE(io.AbortingFlag);
            // The load met its own deadline and ended before this test's watcher thread got a
            // processor to mark it: nothing to measure after it. (A load that goes on past its
            // deadline is still working when the watcher comes.)
            if (deadline && !run.EventInside) continue;
            ASSERT_TRUE(run.EventInside)
                << "the load ended before the stop, having read " << stream.Given << " bytes";
            const int64_t read = stream.Given - readAtStop;
            const int64_t touched = TouchedBytes(loader) - touchedAtStop;
            // A piece of the input copied, or a band of 256 rows of the picture, beside the
            // bookkeeping and what freeing costs under the sanitizers. A decode that goes on in
            // this process fills strips of the picture, tens of MiB.
            EXPECT_LE(read, 2 * MiB) << "input bytes read after the stop, of " << size;
            EXPECT_LE(touched, 4000 * 256 * 3 + 16 * MiB)
                << "MiB touched by the loading thread after the stop: " << touched / MiB;
        }
    }
}

// The loading thread sleeps through its worker's decode, however long: it wakes when the worker
// says it waits for its start and when the worker ends, and otherwise only for the stall rule's
// looks at the worker every five seconds (the worker wakes it only past the load's time or its
// memory). Lossless
// noise of 4,000 x 2,500 in one tile decoded on one thread, and in tiles of a JP2 file decoded on
// all: seconds of the worker's processor time, which a busy machine stretches further, against one
// wake-up each tenth of a second when the loader looked at its worker by the clock. Counted in
// wake-ups.
TEST_F(JPEG2000Stops, TheLoaderWakesOnlyForItsWorkersStartAndEnd) {
    const int32_t threads = VLThreadCount;
    for (const auto& [file, count] : {std::pair{OneTile, 1}, std::pair{TiledJP2, 0}}) {
        SCOPED_TRACE(file + (count == 1 ? ", one thread" : ", every thread"));
        VLThreadCount = count;
        TVistrelIO io(nullptr);
        const int64_t before = WorkerWaitWakeUps();
        const auto start = std::chrono::steady_clock::now();
        io.LoadFromFile(Wide(file));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(io.AbortingFlag) << LastWorkerFailure();
        EXPECT_EQ(io.IOParams().Width, 4000);
        // The stall rule's look at the kernel's figures, a quarter of its period apart, is the
        // one wake-up a long decode adds (on a busy machine a decode here takes seconds).
        const auto looks = took / (std::chrono::milliseconds(20'000) / 4);
        EXPECT_LE(WorkerWaitWakeUps() - before, 2 + looks);
    }
    VLThreadCount = threads;
}

// The component's destructor stops its background load instead of waiting for the decode: once
// the load has used a tenth of a whole load's processor time (this thread sleeps meanwhile), the
// worker touches less than a third of the fresh memory a whole load's worker does until the
// destruction returns (a destructor that waited for the decode would let the worker fill the rest
// of the picture). Pictures in tiles, decoded in a worker that the stop kills: a codestream and
// the JP2 file around it, whose whole load is the codestream's.
TEST_F(JPEG2000Stops, DestroyingTheComponentStopsItsBackgroundLoad) {
    TurnOffLargePages();
    const int64_t whole = WholeLoad(Tiles), wholeTouched = WholeWorkerTouched[Tiles];
    for (const std::string& file : {Tiles, TiledJP2}) {
        SCOPED_TRACE(file);
        TVLBitmap target;
        auto* io = new TVistrelIO(nullptr);
        io->SetAttachedBitmap(&target);
        io->Asynchronous = true;
        WithinMinutes([&] {
            const int64_t start = DecodeWork();
            io->LoadFromFile(Wide(file));
            while (DecodeWork() - start < whole / 10)
                std::this_thread::sleep_for(1ms);
            const int64_t asked = ChildrenTouchedBytes();
            delete io;
            const int64_t touched = ChildrenTouchedBytes() - asked;
            EXPECT_LT(touched, wholeTouched / 3)
                << "KiB the worker touched during the destruction, of " << wholeTouched / 1024
                << " in a whole load";
        });
    }
}

// A JP2 file around Codestream (one 8-bit grey component of Width x Height) whose palette box
// has Columns columns of 256 entries, all mapped by the component mapping box: OpenJPEG decodes
// the whole picture and expands it into Columns components. With AfterHeader the palette and
// mapping boxes stand after the header box, as some writers place them, where OpenJPEG reads
// them too.
TBytes PaletteJP2Around(const TBytes& Codestream, uint32_t Width, uint32_t Height,
                        uint8_t Columns = 3, bool AfterHeader = false) {
    const auto big = [](TBytes& Out, uint32_t V, int32_t Bytes) {
        for (int32_t i = Bytes - 1; i >= 0; --i)
            Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
    };
    const auto box = [&](const char* Type, const TBytes& Contents) {
        TBytes out;
        big(out, static_cast<uint32_t>(8 + Contents.size()), 4);
        out.insert(out.end(), Type, Type + 4);
        out.insert(out.end(), Contents.begin(), Contents.end());
        return out;
    };
    TBytes header, palette = {1, 0, Columns}, mapping;
    palette.insert(palette.end(), Columns, 7);
    big(header, Height, 4);
    big(header, Width, 4);
    header.insert(header.end(), {0, 1, 7, 7, 0, 0});
    for (int32_t entry = 0; entry < 256; ++entry)
        for (uint8_t column = 0; column < Columns; ++column)
            palette.push_back(static_cast<uint8_t>(column % 3 == 0   ? entry
                                                   : column % 3 == 1 ? 255 - entry
                                                                     : entry * 3));
    for (uint8_t column = 0; column < Columns; ++column)
        mapping.insert(mapping.end(), {0, 0, 1, column});
    TBytes boxes = box("ihdr", header), channels = box("pclr", palette);
    const TBytes map = box("cmap", mapping), colour = box("colr", {1, 0, 0, 0, 0, 0, 16});
    channels.insert(channels.end(), map.begin(), map.end());
    boxes.insert(boxes.end(), colour.begin(), colour.end());
    if (!AfterHeader) boxes.insert(boxes.end(), channels.begin(), channels.end());
    TBytes file = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    for (const TBytes& b :
         {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), box("jp2h", boxes),
          AfterHeader ? channels : TBytes{}, box("jp2c", Codestream)})
        file.insert(file.end(), b.begin(), b.end());
    return file;
}

// Grey noise that no coder shrinks much: the worker fixtures' samples.
TRawComponent WorkerNoise() {
    return {1, [](int32_t X, int32_t Y) {
                uint32_t v =
                    static_cast<uint32_t>(X) * 0x9E3779B1U + static_cast<uint32_t>(Y) * 0x85EBCA77U;
                v = (v ^ (v >> 15)) * 0x2C1B3C6DU;
                return static_cast<int32_t>((v ^ (v >> 12)) & 255);
            }};
}

// Large decodes for the worker: a tall grey picture of one tile (lossless noise), a grey
// picture in two tiles of 4096 x 4096, and the tall one's codestream in a JP2 file with a
// palette. Made once in each folder of the suite (a repeated run makes a new one), by
// opj_compress and a byte writer.
struct TWorkerFixtures {
    std::string Tall, Tiles, Palette;
};

const TWorkerFixtures* WorkerFixtures(const TScratch& Folder) {
    static std::unique_ptr<TWorkerFixtures> made;
    if (made && made->Tall == Folder.File("tall.j2k")) return made.get();
    const TRawComponent noise = WorkerNoise();
    auto fixtures = std::make_unique<TWorkerFixtures>();
    std::string made1, made2;
    if (!MakeOpjFile(Folder, {"tall", "j2k", 2048, 12288, 8, false, {noise}}, made1,
                     "-threads 2 -n 6"))
        return nullptr;
    fixtures->Tall = Folder.File("tall.j2k");
    std::filesystem::rename(made1, fixtures->Tall);
    if (!MakeOpjFile(Folder, {"tiles", "j2k", 8192, 4096, 8, false, {Pattern(8, 7, 3)}}, made2,
                     "-threads 2 -t 4096,4096"))
        return nullptr;
    fixtures->Tiles = Folder.File("tiles4096.j2k");
    std::filesystem::rename(made2, fixtures->Tiles);
    fixtures->Palette = Folder.File("palette.jp2");
    WriteBytes(fixtures->Palette, PaletteJP2Around(ReadFileBytes(fixtures->Tall), 2048, 12288));
    made = std::move(fixtures);
    return made.get();
}

// A stop ends the decode with its worker: a flag from another thread, once the load (with its
// worker) has used 300 ms of processor time, and the load returns with no child process left and
// no thread more than the process had before it. A decode that runs on after the load returned (a
// tile, a strip, or the whole palette picture OpenJPEG cannot stop) holds a thread or a process
// of its own.
TEST_F(JPEG2000Stops, AStopEndsTheWorkerAndAllItsWork) {
    const TWorkerFixtures* files = WorkerFixtures(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    struct TRow {
        const char* Name;
        const std::string* File;
    };
    for (const TRow& row :
         {TRow{"one tall tile", &files->Tall}, TRow{"tiles of 4096 x 4096", &files->Tiles},
          TRow{"a palette JP2 file", &files->Palette}}) {
        SCOPED_TRACE(row.Name);
        const int64_t threads = ProcessThreads();
        TVistrelIO io(nullptr);
        const TAbortedRun run = RunWithEventCounting(
            ProcessAndChildrenCpuMicroseconds, 300000, [&] { io.AbortingFlag = true; },
            [&] { io.LoadFromFile(Wide(*row.File)); });
        ASSERT_TRUE(run.EventInside) << "the load ended before the stop";
        EXPECT_TRUE(io.AbortingFlag);
        EXPECT_TRUE(ChildProcesses().empty()) << "a worker outlived the load";
        EXPECT_EQ(ProcessThreads(), threads) << "a thread of the load outlived it";
    }
}

// The worker writes the decoded rows into the bitmap's own memory, shared with it: the loading
// process copies none, so its peak resident memory grows by less than the input and half the
// bitmap. A copy of the rows into the bitmap would add the whole bitmap, and rows kept in a
// block until the end of a copy the whole picture again.
TEST_F(JPEG2000Stops, TheLoaderCopiesNoRowOfTheDecodedPicture) {
    const TScratch scratch;
    const TOpjFixture smooth{"smooth",
                             "jp2",
                             4000,
                             2500,
                             8,
                             false,
                             {Pattern(8, 3, 5), Pattern(8, 7, 2), Pattern(8, 1, 9)}};
    std::string file;
    ASSERT_TRUE(MakeOpjFile(scratch, smooth, file, "-r 20"));
    const auto input = static_cast<int64_t>(std::filesystem::file_size(file));
    // The peak is measured from here: writing 5 to clear_refs sets it to the resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = ProcessStatusBytes("VmRSS");
    ASSERT_GT(before, 0);
    TVistrelIO io(nullptr);
    io.LoadFromFile(Wide(file));
    ASSERT_FALSE(io.AbortingFlag);
    const int64_t bitmap = int64_t{4000} * 3 * 2500;
    const int64_t grown = ProcessStatusBytes("VmHWM") - before;
    EXPECT_LT(grown, input + bitmap / 2) << "bitmap " << bitmap << ", input " << input;
}

// A worker killed from outside (as by the system's memory killer, or a user) wherever the kill
// lands: as soon as it exists (during its start) and once the load has used 300 ms of processor
// time (during its decode). The load fails with a message that names the signal, the caller goes
// on, and the next load of the same file decodes it whole.
TEST_F(JPEG2000Stops, AWorkerKilledFromOutsideFailsItsLoadAlone) {
    const TWorkerFixtures* files = WorkerFixtures(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    struct TCase {
        const char* When;
        std::function<int64_t()> Count;
        int64_t Trigger;
    };
    // The processor time of the process and its worker, counted once a worker runs.
    const auto withWorker = [] {
        return ChildProcesses().empty() ? 0 : ProcessAndChildrenCpuMicroseconds();
    };
    const auto workers = [] { return static_cast<int64_t>(ChildProcesses().size()); };
    for (const TCase& c :
         {TCase{"during its start", workers, 1}, TCase{"during its decode", withWorker, 300000}}) {
        SCOPED_TRACE(c.When);
        TVistrelIO io(nullptr);
        std::atomic<pid_t> killed{0};
        const TAbortedRun run = RunWithEventCounting(
            c.Count, c.Trigger,
            [&] {
                for (const TChildWork& child : ChildProcesses())
                    if (KillProcess(child.Pid)) killed = child.Pid;
            },
            [&] { io.LoadFromFile(Wide(files->Tall)); });
        ASSERT_TRUE(run.EventInside) << "the load ended before a worker was killed";
        ASSERT_NE(killed, 0);
        EXPECT_TRUE(io.AbortingFlag);
        EXPECT_NE(LastWorkerFailure().find("signal 9 (KILL)"), std::string::npos)
            << LastWorkerFailure();
        EXPECT_TRUE(ChildProcesses().empty());
        TVistrelIO next(nullptr);
        next.LoadFromFile(Wide(files->Tall));
        EXPECT_FALSE(next.AbortingFlag);
        EXPECT_EQ(next.IOParams().Width, 2048);
        EXPECT_EQ(next.IOParams().Height, 12288);
    }
}

// In a child, a load of File (Width pixels wide) is whole and the loading process sleeps at most
// WakeUps times while it runs, with Threads threads for the library (its default when negative).
// Counted by the kernel (getrusage's voluntary context switches): every sleep of every thread of
// the process, whatever wait it was in, which a busy machine does not change.
void ExpectTheLoaderSleepsAtMost(const std::string& File, int32_t Width, int64_t WakeUps,
                                 int32_t Threads) {
    const TChildResult result = RunInChild({}, [&] {
        if (Threads >= 0) VLThreadCount = Threads;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        bool whole = false;
        {
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(File));
            whole = !io.AbortingFlag && io.IOParams().Width == Width;
        }
        getrusage(RUSAGE_SELF, &after);
        const int64_t sleeps = after.ru_nvcsw - before.ru_nvcsw;
        std::fprintf(stderr, "threads %d: the loading process slept %lld times\n", Threads,
                     static_cast<long long>(sleeps));
        return whole && sleeps <= WakeUps;
    });
    EXPECT_TRUE(result.Ended) << "the child crashed";
    EXPECT_TRUE(result.Passed) << "threads " << Threads;
}

// The loading process sleeps while its worker decodes: a load of a 24 MP photo (6,000 x 4,000,
// smooth colour coded at 1:200), with the worker on every processor and on one thread, which
// takes several times as long (seconds), wakes the loading process, all its threads counted, no
// more than 32 times, where its worker's start and end take a few. A loader that looked at its
// worker every 20 ms wakes some two hundred times. TheLoaderWakesOnlyForItsWorkersStartAndEnd
// counts the wait's own looks; this counts any wait of any thread of the process.
TEST_F(JPEG2000Stops, TheLoaderSleepsWhileItsWorkerDecodes) {
    const TScratch scratch;
    const TOpjFixture photo{"photo",
                            "jp2",
                            6000,
                            4000,
                            8,
                            false,
                            {Pattern(8, 3, 5), Pattern(8, 7, 2), Pattern(8, 1, 9)}};
    std::string file;
    ASSERT_TRUE(MakeOpjFile(scratch, photo, file, "-r 200 -threads 2"));
    for (const int32_t threads : {0, 1})
        ExpectTheLoaderSleepsAtMost(file, 6000, 32, threads);
}

// The loading process passes over a large input no more than it must: the suite's lossless noise
// in one tile (4,000 x 2,500, some 30 MB of packet data, more a pixel than a photo holds). The
// worker maps the file itself; the loader reads the packet data in pieces to count what codes
// something, once in the pre-pass and once in the packet headers' pass, and keeps none of it.
// Counted in the bytes the loading thread reads and writes through the system's calls and the fresh
// memory it touches: a loader that copied the input for its worker reads it a third time and
// touches its size, or writes it (a copy into a memory file by write, sendfile or
// copy_file_range, which touches little).
TEST_F(JPEG2000Stops, TheLoaderPassesLightlyOverALargeInput) {
    const auto input = static_cast<int64_t>(std::filesystem::file_size(OneTile));
    const TChildResult result = RunInChild({}, [&] {
        // A fault is one small page, so that the fresh memory counted is what was touched.
        TurnOffLargePages();
        const pid_t self = CurrentThreadId();
        const int64_t readBefore = BytesReadBy(self), touchedBefore = TouchedBytes(self);
        const int64_t writtenBefore = BytesWrittenBy(self);
        bool whole = false;
        {
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(OneTile));
            whole = !io.AbortingFlag && io.IOParams().Width == 4000;
        }
        const int64_t read = BytesReadBy(self) - readBefore;
        const int64_t touched = TouchedBytes(self) - touchedBefore;
        const int64_t written = BytesWrittenBy(self) - writtenBefore;
        std::fprintf(stderr, "input %lld bytes: the loader read %lld, wrote %lld, touched %lld\n",
                     static_cast<long long>(input), static_cast<long long>(read),
                     static_cast<long long>(written), static_cast<long long>(touched));
        return whole && read <= 2 * input + (1 << 20) && written < input / 8 &&
               touched < input / 4;
    });
    EXPECT_TRUE(result.Ended) << "the child crashed";
    EXPECT_TRUE(result.Passed);
}

// Pictures that go to a worker and decode in a moment: grey noise of 1,200 x 1,000 and a palette
// JP2 of 1,024 x 1,024 (more samples, those of the palette's three columns included, than a load
// decodes in its own process). Made once, by opj_compress and a byte writer, and loaded from
// memory, so that a child running as another user reads no file of the test.
struct TSmallWorkerFiles {
    TBytes Grey, Palette;
};

const TSmallWorkerFiles* SmallWorkerFiles(const TScratch& Folder) {
    static std::unique_ptr<TSmallWorkerFiles> made;
    if (made) return made.get();
    const TRawComponent noise = WorkerNoise();
    auto files = std::make_unique<TSmallWorkerFiles>();
    std::string grey, small;
    if (!MakeOpjFile(Folder, {"grey", "j2k", 1200, 1000, 8, false, {noise}}, grey, "-r 10"))
        return nullptr;
    files->Grey = ReadFileBytes(grey);
    if (!MakeOpjFile(Folder, {"small", "j2k", 1024, 1024, 8, false, {noise}}, small, "-r 10"))
        return nullptr;
    files->Palette = PaletteJP2Around(ReadFileBytes(small), 1024, 1024);
    made = std::move(files);
    return made.get();
}

// The variable of the environment that names the file ALoadFindsItsWorkerBesideTheProgram loads.
constexpr const char* PlaceFileVariable = "SV_J2K_PLACE_FILE";

// Run by ACopiedOrInstalledProgramLoadsThroughTheWorkerBesideIt in this program's copies: a load of
// the file the environment names decodes whole, in the worker program beside this program's file.
TEST(JPEG2000Places, ALoadFindsItsWorkerBesideTheProgram) {
    const char* file = std::getenv(PlaceFileVariable);
    if (file == nullptr) GTEST_SKIP() << "run in a copy of this program, by another test";
    InitializeVistrelIOUnit();
    std::mutex lock;
    std::filesystem::path worker;
    std::atomic<bool> done{false};
    // The worker's program, seen once it runs (before, the child is a copy of this program):
    // the file of a child of one of this process's threads.
    std::thread watcher([&] {
        while (!done) {
            for (const pid_t child : ChildPids()) {
                std::error_code error;
                const std::filesystem::path program =
                    std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
                const std::lock_guard<std::mutex> held(lock);
                if (!error && program.filename() == "sv_j2k_worker") worker = program;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    TVistrelIO io(nullptr);
    io.LoadFromFile(Wide(file));
    done = true;
    watcher.join();
    FinalizeVistrelIOUnit();
    EXPECT_FALSE(io.AbortingFlag) << LastWorkerFailure();
    EXPECT_EQ(io.IOParams().Width, 1200);
    EXPECT_EQ(io.IOParams().Height, 1000);
    EXPECT_EQ(worker.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

// The worker is found beside the program that loads, wherever its folder is: a copy of the
// build's programs in another folder, and the install (cmake --install of the worker alone into
// a fresh prefix, the viewer's folder), each with this test program beside the worker there (a
// hard link, else a copy), load the grey noise a worker decodes in a moment through the worker
// beside them.
TEST_F(JPEG2000Stops, ACopiedOrInstalledProgramLoadsThroughTheWorkerBesideIt) {
    const TSmallWorkerFiles* files = SmallWorkerFiles(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    const TScratch scratch;
    const std::string grey = scratch.File("grey.j2k");
    WriteBytes(grey, files->Grey);
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "copied");
        std::filesystem::path folder = scratch.File(installed ? "prefix" : "copy");
        std::string output;
        if (installed) {
            const std::string install = std::string("'") + CMakeProgram + "' --install '" +
                                        BuildDir + "' --component worker --prefix '" +
                                        folder.string() + "'";
            ASSERT_TRUE(RunTool(install, output)) << install << "\n" << output;
            folder /= "lib/solvaneview";
        } else {
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(
                std::filesystem::canonical(self.parent_path() / "sv_j2k_worker"),
                folder / "sv_j2k_worker");
        }
        ASSERT_TRUE(std::filesystem::exists(folder / "sv_j2k_worker"));
        const std::filesystem::path program = folder / self.filename();
        std::error_code linked;
        std::filesystem::create_hard_link(self, program, linked);
        if (linked) std::filesystem::copy_file(self, program);
        const std::string run =
            std::string(PlaceFileVariable) + "='" + grey + "' '" + program.string() +
            "' --gtest_filter=JPEG2000Places.ALoadFindsItsWorkerBesideTheProgram";
        EXPECT_TRUE(RunTool(run, output)) << run << "\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
}

// Loads each of the files Rounds times; true when every load was whole.
bool EveryLoadWhole(const TSmallWorkerFiles& Files, int32_t Rounds) {
    for (int32_t round = 0; round < Rounds; ++round)
        for (const auto& [bytes, width] :
             {std::pair{&Files.Grey, 1200}, std::pair{&Files.Palette, 1024}}) {
            TMemoryStream stream;
            stream.Write(bytes->data(), static_cast<int32_t>(bytes->size()));
            stream.SetPosition(0);
            TVistrelIO io(nullptr);
            io.LoadFromStream(stream);
            if (io.AbortingFlag || io.IOParams().Width != width) {
                std::fprintf(stderr, "load %d of %d: %s\n", round, width,
                             LastWorkerFailure().c_str());
                return false;
            }
        }
    return true;
}

// Under a narrowed affinity (as under `taskset`) OpenJPEG decodes with no more threads than the
// processors the load may use: counted while the load of the grey noise runs, the threads of its
// worker process are the worker's own, the one that keeps its figures, and OpenJPEG's, one a
// processor at most. A look may still miss the short decode on a busy machine, so the file is
// loaded again until one has found the codec's threads in its worker.
TEST_F(JPEG2000Stops, TheCodecTakesNoMoreThreadsThanTheProcessorsAllowed) {
    const TSmallWorkerFiles* files = SmallWorkerFiles(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    const uint64_t allowed = FirstProcessors(GetThreadProcessors(), 2);
    const int64_t processors = std::popcount(allowed);
    std::atomic<int64_t> most{0};
    std::atomic<bool> done{false};
    bool loaded = false;
    // The children of this process's threads, read from their own lists: a look over every
    // process of a busy machine takes longer than the worker of this small picture lives.
    std::thread watcher([&] {
        while (!done) {
            for (const pid_t child : ChildPids()) {
                std::error_code error;
                const std::filesystem::directory_iterator tasks(
                    "/proc/" + std::to_string(child) + "/task", error);
                if (!error) most = std::max<int64_t>(most, std::distance(begin(tasks), end(tasks)));
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    constexpr int32_t WorkersOwnThreads = 2;
    int32_t loads = 0;
    ASSERT_TRUE(RunOnProcessors(allowed, [&] {
        for (loaded = true; loaded && loads < 20 && most <= WorkersOwnThreads; ++loads) {
            TMemoryStream stream;
            stream.Write(files->Grey.data(), static_cast<int32_t>(files->Grey.size()));
            stream.SetPosition(0);
            TVistrelIO io(nullptr);
            io.LoadFromStream(stream);
            loaded = !io.AbortingFlag;
        }
    }));
    done = true;
    watcher.join();
    EXPECT_TRUE(loaded);
    ASSERT_GT(most, WorkersOwnThreads) << "no worker was seen decoding in " << loads << " loads";
    EXPECT_LE(most, WorkersOwnThreads + processors)
        << "threads of the worker, on " << processors << " processors";
}

// A worker works in every program: its end is seen whoever reaps it (the system, in a program
// that ignores SIGCHLD; another thread waiting for any child) and its limits never pass the
// caller's own (an unprivileged program under a processor limit below the worker's own 4 s,
// which it may not raise; an address-space limit the decode fits in, which the worker's heap
// must leave room in for its threads). Every load is whole: three rounds of both files where the
// end races with the system's or another thread's reaping, one where a limit or setting shows at
// the first start.
TEST_F(JPEG2000Stops, AWorkerLoadsWholeInEveryProgram) {
    const TSmallWorkerFiles* files = SmallWorkerFiles(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    ASSERT_TRUE(RunsAsRoot()) << "the unprivileged row needs a user to change to";
    TChildLimits unprivileged;
    unprivileged.UserId = NobodyId;
    unprivileged.CpuSeconds = 3;
    TChildLimits space;
    space.AddressSpaceGrowth = int64_t{768} << 20;
    struct TRow {
        const char* Name;
        TChildLimits Limits;
        bool IgnoreChildren, Reaper, LongTunables = false;
        int32_t Rounds = 1;
    };
    for (const TRow& row :
         {TRow{"SIGCHLD ignored", {}, true, false, false, 3},
          TRow{"a thread reaping any child", {}, false, true, false, 3},
          TRow{"an unprivileged user under a processor limit", unprivileged, false, false},
          TRow{"an address-space limit", space, false, false},
          TRow{"allocator settings as long as one entry of the environment may be",
               {},
               false,
               false,
               true}}) {
        SCOPED_TRACE(row.Name);
        const TChildResult result = RunInChild(row.Limits, [&] {
            if (row.IgnoreChildren) std::signal(SIGCHLD, SIG_IGN);
            // The system takes an entry of up to 128 KiB with its end; the worker's own setting
            // added to this one would pass that.
            if (row.LongTunables) {
                std::string settings = "glibc.malloc.arena_max=8:";
                settings.resize((size_t{128} << 10) - 1 - std::strlen("GLIBC_TUNABLES=") - 8, 'x');
                setenv("GLIBC_TUNABLES", settings.c_str(), 1);
            }
            std::atomic<bool> done{false};
            std::thread reaper;
            if (row.Reaper)
                reaper = std::thread([&] {
                    while (!done) {
                        int status = 0;
                        if (waitpid(-1, &status, 0) < 0) std::this_thread::sleep_for(1ms);
                    }
                });
            const bool whole = EveryLoadWhole(*files, row.Rounds);
            done = true;
            if (reaper.joinable()) reaper.join();
            return whole;
        });
        EXPECT_TRUE(result.Ended) << "the child crashed or passed its limits";
        EXPECT_TRUE(result.Passed) << "a load was not whole";
    }
}

// Loads Bytes from a stream into Io.
void LoadBytes(TVistrelIO& Io, const TBytes& Bytes) {
    TMemoryStream stream;
    stream.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    stream.SetPosition(0);
    Io.LoadFromStream(stream);
}

// The loading thread's looks at its flag (its work reports) since the watch began.
std::atomic<pid_t> LookingThread{0};
std::atomic<int32_t> Looks{0};

void CountLook() {
    if (CurrentThreadId() == LookingThread.load()) ++Looks;
}

// A worker frozen from outside (SIGSTOP) before it runs the worker program holds no load: the
// load's flag, set from another thread once the stop has taken, ends the worker at once and the
// load by its next look at the flag (it looks every 50 ms while it waits for the worker), with its
// flag set and no worker left, and the next load of the picture is whole. The looks after the flag
// are counted, not the time: the loading thread runs at nice 19 on one processor, which a loaded
// machine may give it for only a few milliseconds a second; a load held by its worker would look
// hundreds of times until the stall rule ended it, or never return. The wait for its return is only
// a hang guard. Counted only when the stop caught the worker before its program ran (CatchAtStart,
// tried up to 20 times); a worker caught later is killed and the attempt does not count.
TEST_F(JPEG2000Stops, AWorkerFrozenBeforeItsProgramRunsHoldsNoLoad) {
    const TSmallWorkerFiles* files = SmallWorkerFiles(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    TCaughtStart caught;
    bool flagged = false;
    int32_t looksAfterFlag = -1;
    SetLoadWorkObserver(CountLook);
    for (int32_t attempt = 0; attempt < 20 && !caught.BeforeItsProgram; ++attempt) {
        std::atomic<TVistrelIO*> loading{nullptr};
        std::atomic<int32_t> looksAtFlag{-1};
        caught = CatchAtStart(
            [&] {
                LookingThread = CurrentThreadId();
                TVistrelIO io(nullptr);
                loading = &io;
                LoadBytes(io, files->Grey);
                loading = nullptr;
                flagged = io.AbortingFlag;
                looksAfterFlag = looksAtFlag < 0 ? -1 : Looks - looksAtFlag;
            },
            [&](pid_t Worker, bool Before) {
                looksAtFlag = Looks.load();
                if (TVistrelIO* io = loading.load()) io->AbortingFlag = true;
                if (!Before) kill(Worker, SIGKILL);
            },
            // A hang guard: five minutes of 10 ms looks.
            30000);
    }
    SetLoadWorkObserver(nullptr);
    LookingThread = 0;
    ASSERT_TRUE(caught.BeforeItsProgram) << "no stop caught a worker before its program";
    EXPECT_TRUE(caught.Returned) << "the load was held by its frozen worker";
    EXPECT_TRUE(flagged);
    // The flag came during the load.
    EXPECT_GE(looksAfterFlag, 0);
    EXPECT_LE(looksAfterFlag, 3) << "the load went on looking past its flag";
    EXPECT_TRUE(ChildProcesses().empty()) << "a worker outlived the load";
    TVistrelIO next(nullptr);
    LoadBytes(next, files->Grey);
    EXPECT_FALSE(next.AbortingFlag);
    EXPECT_EQ(next.IOParams().Width, 1200);
}

// A worker killed during its start fails its load naming the signal in a program that ignores
// SIGCHLD too, where the system reaps the children that tell their end by it: in a child process
// ignoring SIGCHLD, 20 loads, each of whose worker is stopped as soon as it exists (CatchAtStart,
// most often before it runs the worker program) and then killed, all fail naming the signal, and
// a load after them is whole.
TEST_F(JPEG2000Stops, AWorkerKilledDuringItsStartIsNamedWhereSIGCHLDIsIgnored) {
    const TSmallWorkerFiles* files = SmallWorkerFiles(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    const TChildResult result = RunInChild({}, [&] {
        if (std::signal(SIGCHLD, SIG_IGN) == SIG_ERR) return false;
        int32_t named = 0, beforeProgram = 0;
        for (int32_t round = 0; round < 20; ++round) {
            bool flagged = false;
            std::string failure;
            const TCaughtStart caught = CatchAtStart(
                [&] {
                    TVistrelIO io(nullptr);
                    LoadBytes(io, files->Grey);
                    flagged = io.AbortingFlag;
                    failure = LastWorkerFailure();
                },
                [](pid_t Worker, bool) { kill(Worker, SIGKILL); }, 3000);
            beforeProgram += caught.BeforeItsProgram ? 1 : 0;
            if (caught.Returned && flagged && failure.find("signal 9 (KILL)") != std::string::npos)
                ++named;
            else
                std::fprintf(stderr, "round %d: %s\n", round, failure.c_str());
        }
        std::fprintf(stderr, "%d of 20 named, %d killed before their program ran\n", named,
                     beforeProgram);
        TVistrelIO next(nullptr);
        LoadBytes(next, files->Grey);
        return named == 20 && !next.AbortingFlag && next.IOParams().Width == 1200;
    });
    EXPECT_TRUE(result.Ended);
    EXPECT_TRUE(result.Passed);
}

// Tasks (processes and threads) of the user Id now, as the kernel counts them against the
// user's process limit.
int64_t TasksOfUser(int Id) {
    int64_t count = 0;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        std::error_code failed;
        for (const auto& task :
             std::filesystem::directory_iterator(process.path() / "task", failed)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("Uid:", 0) == 0) {
                    if (std::stoi(line.substr(4)) == Id) ++count;
                    break;
                }
        }
    }
    return count;
}

// A worker decodes on one thread when OpenJPEG's threads cannot be started: a child running as
// a user who may start one task more than it runs (the worker, no thread of it) loads a picture
// whose decode would take threads; the load is whole.
TEST_F(JPEG2000Stops, AWorkerWithoutRoomForThreadsDecodesOnOne) {
    const TSmallWorkerFiles* files = SmallWorkerFiles(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    ASSERT_TRUE(RunsAsRoot()) << "the row needs a user to change to";
    TChildLimits user;
    user.UserId = NobodyId;
    const TChildResult result = RunInChild(user, [&] {
        const auto tasks = static_cast<rlim_t>(TasksOfUser(NobodyId) + 1);
        const rlimit few{tasks, tasks};
        if (setrlimit(RLIMIT_NPROC, &few) != 0) return false;
        TMemoryStream stream;
        stream.Write(files->Grey.data(), static_cast<int32_t>(files->Grey.size()));
        stream.SetPosition(0);
        TVistrelIO io(nullptr);
        io.LoadFromStream(stream);
        if (io.AbortingFlag || io.IOParams().Width != 1200) {
            std::fprintf(stderr, "%s\n", LastWorkerFailure().c_str());
            return false;
        }
        return true;
    });
    EXPECT_TRUE(result.Ended) << "the child crashed";
    EXPECT_TRUE(result.Passed) << "the load was not whole";
}

// A photo as a camera makes one: smooth gradients of colour with a little grain, three components.
std::vector<TRawComponent> PhotoComponents() {
    const auto channel = [](double A, double B, uint32_t Seed) {
        return TRawComponent{1, [=](int32_t X, int32_t Y) {
                                 uint32_t v = static_cast<uint32_t>(X) * 0x9E3779B1U +
                                              static_cast<uint32_t>(Y) * 0x85EBCA77U + Seed;
                                 v = (v ^ (v >> 15)) * 0x2C1B3C6DU;
                                 const double grain = static_cast<double>((v ^ (v >> 12)) & 15) - 8;
                                 const double level =
                                     128 + 60 * std::sin(X / A) + 50 * std::cos(Y / B) + grain;
                                 return static_cast<int32_t>(std::clamp(level, 0.0, 255.0));
                             }};
    };
    return {channel(97, 53, 1), channel(71, 131, 2), channel(37, 89, 3)};
}

// A digest of RGB rows, Count bytes from P, carried on from Digest (FNV-1a).
uint64_t DigestBytes(const uint8_t* P, size_t Count, uint64_t Digest) {
    for (size_t i = 0; i < Count; ++i)
        Digest = (Digest ^ P[i]) * 0x100000001B3ULL;
    return Digest;
}

constexpr uint64_t DigestStart = 0xCBF29CE484222325ULL;

// The digest of the pixels of an 8-bit PPM file of Bytes bytes of pixels, which end the file;
// 0 when it is shorter.
uint64_t PpmDigest(const TBytes& File, size_t Bytes) {
    return File.size() > Bytes ? DigestBytes(File.data() + File.size() - Bytes, Bytes, DigestStart)
                               : 0;
}

// The digest of a bitmap's pixels in the order red, green, blue, rows from the top.
uint64_t BitmapDigest(TVLBitmap& Bitmap) {
    uint64_t digest = DigestStart;
    std::vector<uint8_t> row(static_cast<size_t>(Bitmap.GetWidth()) * 3);
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB pixel = Bitmap.GetPixelAsRGB(x, y);
            const auto at = static_cast<size_t>(x) * 3;
            row[at] = pixel.r;
            row[at + 1] = pixel.g;
            row[at + 2] = pixel.b;
        }
        digest = DigestBytes(row.data(), row.size(), digest);
    }
    return digest;
}

// A legit photo loads whole under any address-space limit it fits in, as `prlimit --as` sets for
// the viewer: its worker runs on as many threads as the room its caller's limit leaves holds
// (fewer rather than failing), and maps only the part of its block it uses. A photo of 24 MP
// (opj_compress at 1:20) under 1,000,000,000 bytes and one of 3 MP under 400,000,000, each with
// the default threads and with 8, load in a child under that limit and a bound of processor time
// into opj_decompress's picture. (A worker given room for a thread on every processor of the
// machine, and the whole block mapped, failed both with 8 threads.) Under the sanitizers, which
// reserve terabytes of address space at their start, no such limit can be set.
TEST_F(JPEG2000Stops, ALegitPhotoLoadsWholeUnderAnAddressSpaceLimitItFitsIn) {
    if (WorkerSanitized) GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
    struct TRow {
        const char* Name;
        int32_t Width, Height;
        int64_t Limit;
        // The library's thread count; 0 for the default (one per usable processor).
        int32_t Threads;
    };
    const std::vector<TRow> rows = {
        {"24 MP under 1,000,000,000 bytes, default threads", 6000, 4000, 1000000000, 0},
        {"24 MP under 1,000,000,000 bytes, 8 threads", 6000, 4000, 1000000000, 8},
        {"3 MP under 400,000,000 bytes, default threads", 2000, 1500, 400000000, 0},
        {"3 MP under 400,000,000 bytes, 8 threads", 2000, 1500, 400000000, 8},
    };
    const TScratch scratch;
    std::map<int32_t, std::pair<std::string, uint64_t>> photos;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        if (!photos.contains(row.Width)) {
            std::string made;
            ASSERT_TRUE(MakeOpjFile(
                scratch, {"photo", "jp2", row.Width, row.Height, 8, false, PhotoComponents()}, made,
                "-threads 2 -r 20"));
            const std::string file = scratch.File("photo" + std::to_string(row.Width) + ".jp2");
            std::filesystem::rename(made, file);
            const std::string reference = scratch.File("photo.ppm");
            std::string ignored;
            ASSERT_TRUE(
                RunTool("opj_decompress -i '" + file + "' -o '" + reference + "'", ignored));
            photos[row.Width] = {file, PpmDigest(ReadFileBytes(reference),
                                                 static_cast<size_t>(row.Width) * row.Height * 3)};
            std::filesystem::remove(reference);
        }
        const std::string& file = photos[row.Width].first;
        const auto& digest = photos[row.Width].second;
        // The limit is the row's for a caller as small as a program fresh from its start; what
        // this one holds beyond that (the arenas and fixtures of the tests before) is added to it.
        constexpr int64_t freshCaller = int64_t{128} << 20;
        TChildLimits limits;
        limits.AddressSpace =
            row.Limit + std::max<int64_t>(ProcessStatusBytes("VmSize") - freshCaller, 0);
        limits.CpuSeconds = 120;
        const TChildResult result = RunInChild(limits, [&] {
            VLThreadCount = row.Threads;
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(file));
            if (io.AbortingFlag) std::fprintf(stderr, "%s\n", LastWorkerFailure().c_str());
            return !io.AbortingFlag && io.GetBitmap()->GetWidth() == row.Width &&
                   io.GetBitmap()->GetHeight() == row.Height &&
                   BitmapDigest(*io.GetBitmap()) == digest;
        });
        EXPECT_TRUE(result.Ended) << "the child crashed or passed its processor time, after "
                                  << result.CpuMs << " ms";
        EXPECT_TRUE(result.Passed) << "the load was not whole";
    }
}

// A photo in many small tiles with opj_compress's six resolutions holds a code-block and a
// precinct band for each band of each resolution of each tile, a record of OpenJPEG's for each
// 32 to 50 samples, which its packet data pays for. Photos of 2,000 x 1,500 in tiles of 32 x 32
// and 40 x 40, with opacity and without, coded at 1:10 and 1:40, load whole in a child with a
// bound of processor time (room for the sanitizers), equal to opj_decompress's picture. (With the
// blocks of a band counted from its resolution's size rather than its own span, four where a
// small tile's band holds one, the last two were refused before their decode began; with a record
// paid for by four bytes of the codestream, the last; with both, all three.)
TEST(ReadJPEG2000Stream, PhotosInManySmallTilesLoadWhole) {
    if (ToolsMissing()) SV_SKIP_WITHOUT_REFERENCE("OpenJPEG tools");
    constexpr int32_t Width = 2000, Height = 1500;
    struct TRow {
        const char* Name;
        int32_t Tile;
        bool Alpha;
        const char* Rate;
    };
    const TRow rows[] = {
        {"RGB and alpha in tiles of 40 x 40 at 1:10", 40, true, "10"},
        {"RGB in tiles of 32 x 32 at 1:40", 32, false, "40"},
        {"RGB and alpha in tiles of 32 x 32 at 1:40", 32, true, "40"},
    };
    const TScratch scratch;
    InitializeVistrelIOUnit();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<TRawComponent> components = PhotoComponents();
        if (row.Alpha)
            components.push_back({1, [](int32_t X, int32_t Y) { return (X / 7 + Y / 5) % 256; }});
        const std::string tile = std::to_string(row.Tile);
        std::string file;
        ASSERT_TRUE(MakeOpjFile(scratch, {"photo", "j2k", Width, Height, 8, false, components},
                                file, "-threads 2 -t " + tile + "," + tile + " -r " + row.Rate));
        const size_t pixels = static_cast<size_t>(Width) * Height;
        std::vector<int32_t> planes;
        ASSERT_TRUE(OpjDecodeRaw(scratch, file, pixels * components.size(), false, planes));
        TBytes reference(pixels * 4, 255);
        for (size_t c = 0; c < components.size(); ++c)
            for (size_t i = 0; i < pixels; ++i)
                reference[i * 4 + c] = static_cast<uint8_t>(planes[c * pixels + i]);
        TChildLimits limits;
        limits.CpuSeconds = 120;
        const TChildResult result = RunInChild(limits, [&] {
            TVistrelIO io(nullptr);
            io.LoadFromFile(Wide(file));
            if (io.AbortingFlag) std::fprintf(stderr, "%s\n", LastWorkerFailure().c_str());
            return !io.AbortingFlag && PixelsRGBA(*io.GetBitmap()) == reference;
        });
        EXPECT_TRUE(result.Ended) << "the child crashed or passed its processor time, after "
                                  << result.CpuMs << " ms";
        EXPECT_TRUE(result.Passed) << "the load was refused or not whole";
    }
    FinalizeVistrelIOUnit();
}

// A worker is started clean, not copied from its caller: its start costs the loading process the
// same whether that holds nothing or 1 GiB in small pages, and a load from a thread of its own
// (with an allocator arena of its own, as the viewer's load thread) is whole. A copy of the
// caller's page tables, as a fork makes, costs 15 to 80 ms of processor time for 1 GiB and leaves
// every page the caller held write-protected, so that its next write to each takes a fault. In a
// child process, for each of five loads of a picture a worker decodes: the load's minor page
// faults grow by less than a tenth of the held pages when it holds 1 GiB, and a write to every
// held page after the load takes fewer faults than a tenth of them. Counted in faults, not in
// processor time: on a loaded machine a process that holds 1 GiB is charged two to three times
// the processor time for the same work, whatever that work is, and a load's own 8 ms vary by more
// than a copy would add.
TEST_F(JPEG2000Stops, AWorkersStartCostsTheCallerTheSameWhateverItHolds) {
    const TSmallWorkerFiles* files = SmallWorkerFiles(*Folder);
    ASSERT_NE(files, nullptr) << "opj_compress failed";
    constexpr size_t Held = size_t{1} << 30;
    constexpr int64_t Tenth = static_cast<int64_t>(Held / 4096 / 10);
    const TChildResult result = RunInChild({}, [&] {
        volatile uint8_t* held = nullptr;
        // The least cost of five loads, each from a thread of its own, and the most faults of a
        // write to every held page after each; false in Whole when a load was not whole.
        bool whole = true;
        int64_t rewriteFaults = 0;
        const auto least = [&] {
            TOwnCost cost{INT64_MAX, INT64_MAX};
            for (int32_t round = 0; round < 5; ++round) {
                std::thread([&] {
                    TMemoryStream stream;
                    stream.Write(files->Grey.data(), static_cast<int32_t>(files->Grey.size()));
                    stream.SetPosition(0);
                    TVistrelIO io(nullptr);
                    const TOwnCost before = OwnCost();
                    io.LoadFromStream(stream);
                    const TOwnCost after = OwnCost();
                    whole = whole && !io.AbortingFlag && io.IOParams().Width == 1200;
                    cost.Microseconds =
                        std::min(cost.Microseconds, after.Microseconds - before.Microseconds);
                    cost.MinorFaults =
                        std::min(cost.MinorFaults, after.MinorFaults - before.MinorFaults);
                }).join();
                if (held == nullptr) continue;
                const int64_t before = OwnCost().MinorFaults;
                WriteEveryPage(held, Held, static_cast<uint8_t>(round + 2));
                rewriteFaults = std::max(rewriteFaults, OwnCost().MinorFaults - before);
            }
            return cost;
        };
        const TOwnCost free = least();
        held = HoldInSmallPages(Held);
        if (held == nullptr) return false;
        const TOwnCost holding = least();
        std::fprintf(
            stderr,
            "a load's own cost: %lld us, %lld faults; holding 1 GiB %lld us, %lld "
            "faults, then %lld faults to write the held pages\n",
            static_cast<long long>(free.Microseconds), static_cast<long long>(free.MinorFaults),
            static_cast<long long>(holding.Microseconds),
            static_cast<long long>(holding.MinorFaults), static_cast<long long>(rewriteFaults));
        return whole && holding.MinorFaults - free.MinorFaults < Tenth && rewriteFaults < Tenth;
    });
    EXPECT_TRUE(result.Ended) << "the child crashed";
    EXPECT_TRUE(result.Passed) << "a load was not whole, or the worker's start cost more";
}

// Minor page faults of the child processes this process has waited for: a worker started for a
// decode makes some whatever it does (it maps its program and the pages it writes).
int64_t ReapedChildFaults() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_minflt;
}

// The worker's work and memory are the load's, and a palette's expansion is storage committed
// before the worker starts. Each file, loaded in a child with no limit of its own, ends refused or
// whole within the load's bound: the peak resident memory of the child and of its worker grows by
// less than 512 MiB (and 128 MiB for the sanitizers, whose allocator keeps freed blocks a while).
// - A JP2 file of 6,000 x 6,000 grey noise coded at 1:300 (122 KB, within the pixels its packet
//   data may justify) whose palette box has 8 columns, all mapped: OpenJPEG expands the picture
//   into 8 components of four bytes a sample (1.15 GB), which its packet data cannot pay for, so
//   the load is refused before any decode. (Refused only once its worker's memory passed the
//   storage committed for the decode and OpenJPEG's buffers, it grew by some 850 MB first.) Its
//   twin, 2,000 x 2,000 noise at 1:4 with a palette of 3 columns, whose storage passes a floor
//   lowered to 64 MiB, loads whole.
// - 8,000 x 8,000 grey noise coded at 1:300 in one tile of 255 tile-parts, 254 of them 3 KiB of
//   padding of varied bytes (1 MB: nothing short of decoding the packet headers tells it from
//   packets), is refused by its count before any worker starts: its tile declares 6 packets, and
//   each tile-part holds one at least; its twin without the padding loads whole.
// A file refused is refused before any worker process starts.
TEST_F(JPEG2000Stops, FilesOpenJPEGExpandsStayWithinTheLoadsBound) {
    const TScratch scratch;
    const TRawComponent noise = WorkerNoise();
    const auto coded = [&](int32_t Size, const char* Rate) {
        std::string file;
        EXPECT_TRUE(MakeOpjFile(scratch, {"coded", "j2k", Size, Size, 8, false, {noise}}, file,
                                std::string("-threads 2 ") + Rate));
        return ReadFileBytes(file);
    };
    const TBytes wide = coded(6000, "-r 300"), small = coded(2000, "-r 4");
    const TBytes large = coded(8000, "-r 300");
    enum class TEnd { Refused, Whole };
    struct TRow {
        const char* Name;
        TBytes File;
        int32_t Width;
        TEnd End;
    };
    const std::vector<TRow> rows = {
        {"8 palette columns over 6,000 x 6,000 at 1:300", PaletteJP2Around(wide, 6000, 6000, 8),
         6000, TEnd::Refused},
        {"3 palette columns over 2,000 x 2,000 at 1:4", PaletteJP2Around(small, 2000, 2000), 2000,
         TEnd::Whole},
        {"8,000 x 8,000 at 1:300 in 255 tile-parts padded with varied bytes",
         PaddedAfterItsPackets(large, 255, 3 << 10), 8000, TEnd::Refused},
        {"8,000 x 8,000 at 1:300", large, 8000, TEnd::Whole},
    };
// The sanitizers' memory beside the decode's. The time a row takes is the load's own to bound: a
// whole row loads within its allowance (past it the load stops and the row fails), and a refused
// one starts no worker.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int64_t bound = int64_t{512 + 128} << 20;
#else
    constexpr int64_t bound = int64_t{512} << 20;
#endif
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        ASSERT_LE(row.File.size(), size_t{1} << 20);
        int64_t startResident = 0;
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const TChildResult result = RunInChild({}, [&] {
            const int64_t resident = ProcessStatusBytes("VmRSS");
            (void)!write(pipeEnds[1], &resident, sizeof(resident));
            LoadLimits.FloorBytes = int64_t{64} << 20;
            TMemoryStream stream;
            stream.Write(row.File.data(), static_cast<int32_t>(row.File.size()));
            stream.SetPosition(0);
            TVistrelIO io(nullptr);
            const int64_t workers = ReapedChildFaults();
            io.LoadFromStream(stream);
            const bool whole = !io.AbortingFlag && io.GetBitmap()->GetWidth() == row.Width;
            const bool refused =
                io.AbortingFlag && io.GetBitmap()->IsEmpty() && ReapedChildFaults() == workers;
            return row.End == TEnd::Whole ? whole : refused;
        });
        close(pipeEnds[1]);
        (void)!read(pipeEnds[0], &startResident, sizeof(startResident));
        close(pipeEnds[0]);
        EXPECT_TRUE(result.Passed) << "not as expected";
        EXPECT_LT(result.PeakResident - startResident, bound)
            << "peak resident " << result.PeakResident << ", at the start " << startResident;
    }
}

// A small picture costs what OpenJPEG's decode costs whatever its boxes: a JP2 file of 64 x 64
// grey whose palette has three columns decodes in the loading process (no worker is waited for)
// into the palette's colours, each pixel's entry the grey sample of the same codestream loaded
// without the palette.
TEST_F(JPEG2000Stops, ASmallPaletteJP2DecodesInTheLoadingProcess) {
    const TScratch scratch;
    std::string coded;
    ASSERT_TRUE(
        MakeOpjFile(scratch, {"small", "j2k", 64, 64, 8, false, {Pattern(8, 7, 3)}}, coded));
    const TBytes codestream = ReadFileBytes(coded);
    const auto load = [](const TBytes& Bytes, TVLBitmap& Bitmap) {
        TIOParamsVals params;
        return !Read(Bytes, Bitmap, params).Aborted;
    };
    TVLBitmap grey, coloured;
    ASSERT_TRUE(load(codestream, grey));
    const int64_t faults = ReapedChildFaults();
    ASSERT_TRUE(load(PaletteJP2Around(codestream, 64, 64), coloured));
    EXPECT_EQ(ReapedChildFaults(), faults) << "a worker decoded the picture";
    ASSERT_EQ(coloured.GetWidth(), 64);
    ASSERT_EQ(coloured.GetHeight(), 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const uint8_t entry = grey.GetScanline(y)[3 * x];
            const uint8_t* pixel = coloured.GetScanline(y) + 3 * x;
            ASSERT_EQ(pixel[2], entry) << x << ", " << y;
            ASSERT_EQ(pixel[1], 255 - entry) << x << ", " << y;
            ASSERT_EQ(pixel[0], static_cast<uint8_t>(entry * 3)) << x << ", " << y;
        }
}

// A palette and component mapping after the header box are read where OpenJPEG reads them:
// - 255 columns over 1,024 x 512 grey noise (some 80 KB), whose expansion (535 MB) its packet
//   data cannot pay for, is refused before any decode, after it or inside the header box alike,
//   within the floor's storage, with no worker started and less work than two units a sample of
//   the picture, where a decode counts eight (OpenJPEG, which reads the boxes after the header as
//   well, expanded the picture for seconds in the loading process);
// - a legitimate picture with its palette after the header box loads as opj_decompress decodes it.
TEST_F(JPEG2000Stops, PaletteBoxesAfterTheHeaderBoxCountAsInIt) {
    const TScratch scratch;
    std::string coded;
    ASSERT_TRUE(MakeOpjFile(scratch, {"noise", "j2k", 1024, 512, 8, false, {WorkerNoise()}}, coded,
                            "-r 6.5"));
    const TBytes noise = ReadFileBytes(coded);
    for (const bool after : {true, false}) {
        SCOPED_TRACE(after ? "after the header box" : "in the header box");
        const TBytes file = PaletteJP2Around(noise, 1024, 512, 255, after);
        ASSERT_LE(file.size(), size_t{1} << 20);
        const TChildResult result = RunInChild({}, [&] {
            const int64_t before = ProcessStatusBytes("VmRSS");
            std::ofstream("/proc/self/clear_refs") << "5";
            TMemoryStream stream;
            stream.Write(file.data(), static_cast<int32_t>(file.size()));
            stream.SetPosition(0);
            TVistrelIO io(nullptr);
            const int64_t workers = ReapedChildFaults();
            int64_t work = 0;
            {
                TLoadScope scope(static_cast<int64_t>(file.size()));
                io.LoadFromStream(stream);
                work = scope.Budget().WorkDone();
            }
            return io.AbortingFlag && io.GetBitmap()->IsEmpty() &&
                   ProcessStatusBytes("VmHWM") - before < LoadLimits.FloorBytes &&
                   ReapedChildFaults() == workers && work < int64_t{1024} * 512 * 2;
        });
        EXPECT_TRUE(result.Passed)
            << "not refused before any worker, within the floor's storage and the work bound";
    }
    std::string small;
    ASSERT_TRUE(
        MakeOpjFile(scratch, {"small", "j2k", 96, 80, 8, false, {Pattern(8, 7, 3)}}, small));
    const std::string file = scratch.File("after.jp2");
    WriteBytes(file, PaletteJP2Around(ReadFileBytes(small), 96, 80, 3, true));
    TPicture reference;
    ASSERT_TRUE(OpjDecode(scratch, file, true, reference));
    ASSERT_EQ(reference.Channels, 3);
    TVLBitmap bitmap;
    TIOParamsVals params;
    ASSERT_FALSE(Read(ReadFileBytes(file), bitmap, params).Aborted);
    ASSERT_EQ(bitmap.GetWidth(), reference.Width);
    ASSERT_EQ(bitmap.GetHeight(), reference.Height);
    for (int32_t y = 0; y < reference.Height; ++y)
        for (int32_t x = 0; x < reference.Width; ++x) {
            const TVLRGB pixel = bitmap.GetPixelAsRGB(x, y);
            ASSERT_EQ(pixel.r, reference.At(x, y, 0)) << x << ", " << y;
            ASSERT_EQ(pixel.g, reference.At(x, y, 1)) << x << ", " << y;
            ASSERT_EQ(pixel.b, reference.At(x, y, 2)) << x << ", " << y;
        }
}

} // namespace
