// Hostile shapes of the GIF unit: small files that declare many large frames, a huge logical
// screen, huge frames without data, long extension chains and long runs of tiny sub-blocks. Each
// file is generated here and loaded in a child process that may grow by 512 MiB and use 10 s of
// processor time, inside a load budget of the file's size: the load must end as the row says,
// commit no more than the row allows, and leave a cached bitmap that can be made. A load past its
// time limit stops.
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFDiagram.h"
#include "tests/gif/GIFTesting.h"
#include "tests/system/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace gif_test;

namespace {

constexpr int64_t MiB = int64_t{1} << 20;

void Le16(std::string& Out, uint32_t V) {
    Out += static_cast<char>(V & 0xFF);
    Out += static_cast<char>((V >> 8) & 0xFF);
}

// The header of a screen of Width x Height with a black and white global table.
std::string Header(uint32_t Width, uint32_t Height) {
    std::string out = "GIF89a";
    Le16(out, Width);
    Le16(out, Height);
    out += std::string("\x80\0\0", 3);
    out += std::string("\0\0\0\xFF\xFF\xFF", 6);
    return out;
}

// LZW data of code size 2 in one sub-block: the clear code, then the end code.
const std::string ClearEnd("\x02\x01\x2C\x00", 4);

// An image of Width x Height at (0, 0) with Data (code size, sub-blocks, terminator).
std::string Image(uint32_t Width, uint32_t Height, const std::string& Data) {
    std::string out = ",";
    Le16(out, 0);
    Le16(out, 0);
    Le16(out, Width);
    Le16(out, Height);
    out += '\0';
    return out + Data;
}

std::string Repeat(const std::string& Unit, size_t Count) {
    std::string out;
    out.reserve(Unit.size() * Count);
    for (size_t i = 0; i < Count; ++i)
        out += Unit;
    return out;
}

// Count sub-blocks of one zero byte each, then the terminator.
std::string TinySubBlocks(size_t Count) {
    return Repeat(std::string("\x01\x00", 2), Count) + std::string(1, '\0');
}

// 8,420 bytes: 600 frames of 4096 x 4096, each one sub-block of clear and end.
std::string Frames600Of4096() {
    return Header(4096, 4096) + Repeat(Image(4096, 4096, ClearEnd), 600) + ";";
}

// 140,020 bytes: 10,000 frames of 16384 x 16384 of the same data.
std::string Frames10000Of16384() {
    return Header(16384, 16384) + Repeat(Image(16384, 16384, ClearEnd), 10000) + ";";
}

// 34 bytes: a screen of 65535 x 65535 and one frame of 1 x 1.
std::string HugeScreen() {
    return Header(65535, 65535) + Image(1, 1, ClearEnd) + ";";
}

// Frames of size 0 take the screen's size: 74,000 of them over a 2048 x 2048 screen.
std::string ManyEmptyFrames() {
    return Header(2048, 2048) + Repeat(Image(0, 0, ClearEnd), 74000) + ";";
}

// 47,000 frames of 1 x 1, each with a graphic control extension.
std::string ManyTinyFrames() {
    const std::string control("\x21\xF9\x04\x04\x02\x00\x00\x00", 8);
    return Header(1, 1) + Repeat(control + Image(1, 1, ClearEnd), 47000) + ";";
}

// 1,024 KB: a screen of 65535 x 40000 and one frame of 1 x 1 behind a comment of 4,000 full
// sub-blocks, bytes enough for the screen's 2.6 G pixels at LZW's 2,731 pixels a byte.
std::string HugeScreenBehindAComment() {
    return Header(65535, 40000) + "\x21\xFE" + Repeat("\xFF" + std::string(255, 'x'), 4000) +
           std::string(1, '\0') + Image(1, 1, ClearEnd) + ";";
}

// A frame of 65535 x 65535 whose data is the code size and the terminator.
std::string HugeFrameNoData() {
    return Header(65535, 65535) + Image(65535, 65535, std::string("\x02\x00", 2)) + ";";
}

// A frame of 16384 x 16384 (256 MiB of pixels, the whole floor) without data.
std::string FloorFrameNoData() {
    return Header(16384, 16384) + Image(16384, 16384, std::string("\x02\x00", 2)) + ";";
}

// A frame of 7710 x 7710 with a transparent colour, whose data is a clear and an end code: as
// the library's GIF reader counts it (indexes, 24-bit pixels and a mask, 297 MB) it goes past
// the floor, where its data cannot stand for it; the reader refuses the same file.
std::string TransparentFrameOf7710() {
    const std::string control("\x21\xF9\x04\x01\x00\x00\x00\x00", 8);
    return Header(7710, 7710) + control + Image(7710, 7710, ClearEnd) + ";";
}

// A decompression bomb of 34 bytes: a frame of 9306 x 9306 (86.6 megapixels) from a clear and
// an end code, refused by the library's GIF reader.
std::string BombOf9306() {
    return Header(9306, 9306) + Image(9306, 9306, ClearEnd) + ";";
}

// 200,000 comment extensions of one byte before a frame.
std::string LongExtensionChain() {
    return Header(1, 1) + Repeat(std::string("\x21\xFE\x01x\x00", 5), 200000) +
           Image(1, 1, ClearEnd) + ";";
}

// An unknown extension and a 1000 x 1000 frame of 8-bit codes (literal zeros), each in 250,000
// sub-blocks of one byte.
std::string LongSubBlockScan() {
    return Header(1000, 1000) + "\x21\x99" + TinySubBlocks(250000) +
           Image(1000, 1000, "\x08" + TinySubBlocks(250000)) + ";";
}

// 700 KB: 80 frames of 4096 x 4096 that go back to the previous picture.
std::string Runs80Of4096Previous() {
    return FullCanvasRuns(4096, 4096, 80, 3);
}

std::string Runs80Of4096None() {
    return FullCanvasRuns(4096, 4096, 80, 0);
}

std::string Runs80Of4096Background() {
    return FullCanvasRuns(4096, 4096, 80, 2);
}

// 900 KB: 300 frames of 1500 x 1500 that go back to the previous picture.
std::string Runs300Of1500Previous() {
    return FullCanvasRuns(1500, 1500, 300, 3);
}

// 101 KB: one frame of 4096 x 65,535 of one index, coded as such a run: LZW's own bound lets its
// data stand for its 268 megapixels, 1,074 MB of indexes and 24-bit pixels as the library's GIF
// reader counts them.
std::string OneIndexOf4096By65535() {
    return FullCanvasRuns(4096, 65535, 1, 0);
}

enum class TSource { Memory, File };

struct THostileGif {
    const char* Name;
    std::string (*Make)();
    // The load ends with a GIFException.
    bool Refused;
    // The most the load may commit to its budget.
    int64_t MostCommitted;
    TSource Source = TSource::Memory;
    bool RenderOnLoad = false;
    // What was loaded is written back, which once asked every frame for each frame's bits.
    bool SaveBack = false;
};

const THostileGif Shapes[] = {
    {"Frames600Of4096", Frames600Of4096, true, 256 * MiB},
    {"Frames600Of4096RenderedOnLoad", Frames600Of4096, true, 256 * MiB, TSource::Memory, true},
    {"Frames10000Of16384", Frames10000Of16384, true, 256 * MiB},
    {"HugeScreen", HugeScreen, false, MiB},
    {"HugeScreenBehindAComment", HugeScreenBehindAComment, false, MiB},
    // The frames of the floor, and a copy of the first for the screen.
    {"ManyEmptyFrames", ManyEmptyFrames, true, 260 * MiB},
    {"ManyTinyFrames", ManyTinyFrames, false, MiB},
    {"ManyTinyFramesSavedBack", ManyTinyFrames, false, MiB, TSource::Memory, false, true},
    {"HugeFrameNoData", HugeFrameNoData, true, 0},
    {"FloorFrameNoData", FloorFrameNoData, true, 256 * MiB},
    {"TransparentFrameOf7710", TransparentFrameOf7710, true, 0},
    {"TransparentFrameOf7710RenderedOnLoad", TransparentFrameOf7710, true, 0, TSource::Memory,
     true},
    {"BombOf9306", BombOf9306, true, 0},
    {"LongExtensionChain", LongExtensionChain, false, MiB},
    {"LongSubBlockScan", LongSubBlockScan, false, 8 * MiB},
    {"LongSubBlockScanFromAFile", LongSubBlockScan, false, 8 * MiB, TSource::File},
    // Frames whose data is as short as LZW allows: their storage is flat storage, 256 bytes for
    // each byte of their data, and the frames within the floor have claimed more than the file's
    // 700 to 900 KB already, so that the load stops at the floor.
    {"Runs80Of4096Previous", Runs80Of4096Previous, true, 256 * MiB},
    {"Runs80Of4096PreviousRenderedOnLoad", Runs80Of4096Previous, true, 256 * MiB, TSource::Memory,
     true},
    {"Runs80Of4096None", Runs80Of4096None, true, 256 * MiB},
    {"Runs80Of4096Background", Runs80Of4096Background, true, 256 * MiB},
    {"Runs300Of1500Previous", Runs300Of1500Previous, true, 256 * MiB},
    // A picture beyond the floor: its storage within 384 bytes for each byte of its data.
    {"OneIndexOf4096By65535", OneIndexOf4096By65535, true, 0},
    {"OneIndexOf4096By65535RenderedOnLoad", OneIndexOf4096By65535, true, 0, TSource::Memory, true},
};

// Loads the file into Image under a load of its own; the bytes the load committed, none when it
// was refused (the reason goes to the error output).
std::optional<int64_t> LoadFileCommitted(TGIFImage& Image, const std::string& File) {
    TLoadScope scope(static_cast<int64_t>(std::filesystem::file_size(File)));
    try {
        Image.LoadFromFile(StrFromUtf8(File));
    } catch (const GIFException& e) {
        std::fprintf(stderr, "%s\n", Utf8FromStr(e.Message()).c_str());
        return std::nullopt;
    }
    return scope.Budget().CommittedBytes();
}

// Loads the shape's bytes as the row asks; true when the load ended as the row says and its
// cached bitmap can be made.
bool LoadsAsExpected(const THostileGif& Shape, const std::string& Bytes,
                     const std::filesystem::path& File) {
    GIFImageRenderOnLoad = Shape.RenderOnLoad;
    TGIFImage image;
    bool refused = false;
    int64_t committed = 0;
    {
        // The image's own scope shares this one, which has the same input and limits.
        TLoadScope scope(static_cast<int64_t>(Bytes.size()));
        try {
            if (Shape.Source == TSource::File)
                image.LoadFromFile(StrFromUtf8(File.string()));
            else
                LoadBytes(image, Bytes);
        } catch (const GIFException&) {
            refused = true;
        }
        committed = scope.Budget().CommittedBytes();
    }
    // Outside the load: what is left draws as one bitmap of the logical screen.
    image.GetBitmap();
    if (Shape.SaveBack) {
        TMemoryStream out;
        image.SaveToStream(out);
    }
    if (refused != Shape.Refused || committed > Shape.MostCommitted) {
        std::fprintf(stderr, "%s: refused %d, committed %lld bytes, %d frames, screen %d x %d\n",
                     Shape.Name, int(refused), static_cast<long long>(committed),
                     image.Images().GetCount(), image.Width(), image.Height());
        return false;
    }
    return true;
}

class HostileGIF : public ::testing::TestWithParam<THostileGif> {};

TEST_P(HostileGIF, EndsWithinTheLoadBound) {
    const THostileGif& shape = GetParam();
    const std::string bytes = shape.Make();
    ASSERT_LE(static_cast<int64_t>(bytes.size()), MiB);
    const std::filesystem::path file = UniqueTempPath("hostile") += ".gif";
    if (shape.Source == TSource::File) WriteBytes(file, bytes);
    EXPECT_TRUE(WithinLoadBound([&] { return LoadsAsExpected(shape, bytes, file); }));
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// A load whose time limit has passed stops at its next check, before the frames.
TEST(HostileGIFDeadline, ALoadPastItsTimeLimitStops) {
    TLoadLimits limits;
    limits.TimeLimitMs = 1;
    // The image's own scope shares this one, whose deadline has passed.
    TLoadScope scope(0, limits);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TGIFImage image;
    EXPECT_THROW(LoadBytes(image, Header(1, 1) + Repeat(Image(1, 1, ClearEnd), 10) + ";"),
                 GIFException);
    EXPECT_TRUE(image.Empty());
}

// Real animations made by ImageMagick keep loading whole within the same bound: 500 frames of
// 400 x 300 (a plasma of 256 colours, 44 MB), and 64 full-canvas frames of 1920 x 1080 (a
// gradient, 24 MB), whose 282 MiB of frames and bitmaps go past the floor and pass as flat
// storage, their data holding one byte for 5 pixels.
TEST(HostileGIFReal, ImageMagickAnimationsLoadWhole) {
    if (!ToolExists("/usr/bin/convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    struct TCase {
        const char* Source;
        int32_t Width, Height, Frames;
        bool PastTheFloor;
    };
    ScratchFolder folder;
    for (const TCase& c : {TCase{"plasma:fractal", 400, 300, 500, false},
                           TCase{"gradient:red-blue", 1920, 1080, 64, true}}) {
        SCOPED_TRACE(c.Source);
        const std::string file = (folder.Path() / "animation.gif").string();
        std::string out;
        ASSERT_TRUE(RunTool("/usr/bin/convert -seed 7 -size " + std::to_string(c.Width) + "x" +
                                std::to_string(c.Height) + " " + c.Source +
                                " -colors 256 -duplicate " + std::to_string(c.Frames - 1) +
                                " -set delay 4 -loop 0 '" + file + "'",
                            out));
        EXPECT_TRUE(WithinLoadBound([&] {
            TGIFImage image;
            const std::optional<int64_t> committed = LoadFileCommitted(image, file);
            return committed && image.Images().GetCount() == c.Frames && image.Width() == c.Width &&
                   image.Height() == c.Height && (*committed > 256 * MiB) == c.PastTheFloor;
        }));
    }
}

// Large diagrams of four colours that Pillow writes (make_gif_diagram.py): a grid of lines and
// boxes (9000 x 9000 in 980 KB) and a flow chart of boxes, some filled, holding marks the size of
// letters (9000 x 9000 in 1.4 MB). Counted as the library's reader counts them, 332 and 225 bytes
// of storage for each byte of their data, past the floor and within the 384 a picture may take:
// each loads whole, within the load bound, with its colours where the drawing put them.
TEST(HostileGIFReal, LargeDiagramsLoadWhole) {
    if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
        SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    ScratchFolder folder;
    for (const char* kind : {"grid", "chart"}) {
        SCOPED_TRACE(kind);
        constexpr int32_t Side = 9000;
        const std::string file = (folder.Path() / "diagram.gif").string();
        std::vector<TDiagramProbe> probes;
        ASSERT_TRUE(MakeGifDiagram(kind, Side, file, probes));
        EXPECT_TRUE(WithinLoadBound(
            [&] {
                TGIFImage image;
                const std::optional<int64_t> committed = LoadFileCommitted(image, file);
                if (!committed) return false;
                if (image.Images().GetCount() != 1 || image.Width() != Side ||
                    image.Height() != Side || *committed <= 256 * MiB) {
                    std::fprintf(stderr, "%d frames, %d x %d, committed %lld bytes\n",
                                 image.Images().GetCount(), image.Width(), image.Height(),
                                 static_cast<long long>(*committed));
                    return false;
                }
                TGIFSubImage& frame = *image.Images().GetImage(0);
                const TGIFColor* colours = frame.GetActiveColorMap().Data();
                for (const TDiagramProbe& probe : probes) {
                    const TGIFColor got = colours[frame.GetPixel(probe.X, probe.Y)];
                    if (got != TGIFColor{probe.R, probe.G, probe.B}) {
                        std::fprintf(stderr, "(%d, %d) is %d %d %d\n", probe.X, probe.Y, got.Red,
                                     got.Green, got.Blue);
                        return false;
                    }
                }
                return true;
            },
            2));
    }
}

std::string ShapeName(const ::testing::TestParamInfo<THostileGif>& Info) {
    return Info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(GIFImage, HostileGIF, ::testing::ValuesIn(Shapes), ShapeName);

} // namespace
