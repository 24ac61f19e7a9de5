// Optimisation of GIF images: colour tables sorted by use, cropping, merging, cleanup and Pack,
// and the image-wide colour-map optimiser. The picture an optimised file plays is compared with
// the original's through ImageMagick's coalescing, and the nearest-colour mapping with
// ImageMagick's remapping.
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>

using namespace gif_test;

namespace {

// Each 0xRRGGBB value is split into its red, green and blue bytes and passed to Map.Add in order;
// the tests then treat the i-th value as table index i, so Palette8 index 6 is 0xFF00FF.
void SetColors(TGIFColorMap& Map, const std::vector<uint32_t>& Rgb) {
    for (uint32_t c : Rgb)
        Map.Add(RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF));
}

// Reads entry Index back as a plain 0xRRGGBB integer, so tables and pixels can be compared with
// the values given to SetColors.
uint32_t ColorOf(TGIFColorMap& Map, int32_t Index) {
    return Rgb(TGIFColorMap::Color2RGB(Map.GetColor(Index)));
}

// A frame of Width x Height at (Left, Top) with Pixels row by row (repeated when shorter).
TGIFSubImage& AddFrame(TGIFImage& Image, uint16_t Left, uint16_t Top, uint16_t Width,
                       uint16_t Height, const std::vector<uint8_t>& Pixels) {
    // A short pattern is repeated by n % Pixels.size(): {1, 2, 3} on a 6-wide frame gives 1, 2, 3,
    // 1, 2, 3 on every row.
    auto frame = std::make_unique<TGIFSubImage>(&Image);
    // The bounds are set before any pixel is written, because each pixel n is addressed as row n /
    // Width, column n % Width of this frame.
    frame->DoSetBounds(Left, Top, Width, Height);
    for (int32_t n = 0; n < Width * Height; ++n)
        frame->GetScanline(n / Width)[n % Width] = Pixels[n % Pixels.size()];
    // The reference is taken before the move, since the unique_ptr is empty afterwards; the image
    // owns the frame from then on, so the reference stays usable.
    TGIFSubImage& raw = *frame;
    Image.Add(std::move(frame));
    return raw;
}

TGIFGraphicControlExtension& Control(TGIFSubImage& Frame, int32_t Transparent,
                                     TDisposalMethod Disposal, uint16_t Delay) {
    // The extension goes into the frame's ordinary extension list, so cleanup tests see it counted
    // with the other extensions.
    auto gce = std::make_unique<TGIFGraphicControlExtension>(&Frame);
    TGIFGraphicControlExtension& raw = *gce;
    Frame.Extensions().Add(std::move(gce));
    // A negative Transparent means an opaque frame: neither the index nor the transparency flag is
    // set.
    if (Transparent >= 0) {
        raw.SetTransparentColorIndex(static_cast<uint8_t>(Transparent));
        raw.SetTransparent(true);
    }
    raw.SetDisposal(Disposal);
    raw.SetDelay(Delay);
    return raw;
}

// Index 1 is the text's foreground and 2 its background; the tests check that these two still name
// the same colours after tables are sorted or cut.
TGIFTextExtension& AddText(TGIFSubImage& Frame, uint8_t Foreground, uint8_t Background) {
    auto text = std::make_unique<TGIFTextExtension>(&Frame);
    TGIFTextExtension& raw = *text;
    raw.SetColorIndex(1, Foreground);
    raw.SetColorIndex(2, Background);
    raw.Text().Add(u"hello");
    Frame.Extensions().Add(std::move(text));
    return raw;
}

std::vector<uint8_t> Pixels(TGIFSubImage& Frame) {
    // Copies exactly DataSize bytes of colour indices, so the result can be compared with an
    // expected vector.
    return std::vector<uint8_t>(Frame.Data(), Frame.Data() + Frame.DataSize());
}

// Combines the crop, merge, cleanup, colour-map and colour-reduction passes, used by
// ExpectSamePicture and by the damaged-file test.
const TGIFOptimizeOptions AllOptions = OptimizeOption(ooCrop) | OptimizeOption(ooMerge) |
                                       OptimizeOption(ooCleanup) | OptimizeOption(ooColorMap) |
                                       OptimizeOption(ooReduceColors);

// One picture on the screen as ImageMagick coalesces a file: the canvas (RGBA, fully
// transparent pixels made black) and how long it stays.
struct TShown {
    // Four bytes per canvas pixel, as written by -depth 8 rgba:-.
    std::string Rgba;
    // The %T value ImageMagick prints for the frame; joined pictures hold the sum of their delays.
    int32_t Delay = 0;
};

// The pictures a file plays, with consecutive equal pictures joined (a frame that changes
// nothing and its delay may be folded into the one before).
bool Coalesce(const ScratchFolder& Folder, const std::string& Name, std::vector<TShown>& Shown) {
    std::string info, rgba;
    // The path is wrapped in single quotes because RunTool is given one command string.
    const std::string file = "'" + Folder.File(Name) + "'";
    // The first run prints one "delay width height" line per coalesced frame; the second writes
    // all canvases back to back, so the line sizes say where each canvas ends in rgba.
    if (!RunTool("/usr/bin/convert " + file + " -coalesce -format '%T %w %h\\n' info:", info) ||
        !RunTool("/usr/bin/convert " + file + " -coalesce -depth 8 rgba:-", rgba))
        return false;
    Shown.clear();
    std::istringstream lines(info);
    size_t offset = 0;
    int32_t delay = 0, width = 0, height = 0;
    // Reads both outputs in step: a 6 x 4 canvas takes 96 bytes of rgba, and the next line's
    // canvas starts at the advanced offset.
    while (lines >> delay >> width >> height) {
        const size_t size = size_t{4} * width * height;
        // Output shorter than the sizes claim makes the whole comparison fail rather than read
        // past the string.
        if (offset + size > rgba.size()) return false;
        std::string canvas = rgba.substr(offset, size);
        offset += size;
        // Colour values under alpha 0 are not visible, so blanking them lets two canvases that
        // differ only there compare equal.
        for (size_t p = 0; p < canvas.size(); p += 4)
            if (canvas[p + 3] == 0) canvas[p] = canvas[p + 1] = canvas[p + 2] = 0;
        // Equal consecutive canvases are joined and their delays added, so an optimised file that
        // drops a no-op frame still matches.
        if (!Shown.empty() && Shown.back().Rgba == canvas)
            Shown.back().Delay += delay;
        else
            Shown.push_back({canvas, delay});
    }
    // Every byte of rgba must be used by some canvas, and a file that yields no picture counts as
    // a failure.
    return offset == rgba.size() && !Shown.empty();
}

// Saves Image, optimises a copy read back from that file with every option, saves it, and
// checks that both files play the same pictures and the optimised one is no larger.
void ExpectSamePicture(TGIFImage& Image, TGIFImage& Optimized, bool ColorMapOptimizer = false) {
    ScratchFolder folder;
    // The source image is saved first and the optimiser works on a copy decoded from those bytes,
    // so both sides start from the same file.
    const std::string before = SaveBytes(Image);
    WriteBytes(folder.Path() / "before.gif", before);
    LoadBytes(Optimized, before);
    // True runs only the image-wide colour-map optimiser; otherwise every pass runs without colour
    // reduction (rmNone) and with nearest-colour dithering and 8 bits.
    if (ColorMapOptimizer)
        Optimized.OptimizeColorMap();
    else
        Optimized.Optimize(AllOptions, rmNone, dmNearest, 8);
    const std::string after = SaveBytes(Optimized);
    WriteBytes(folder.Path() / "after.gif", after);
    // Checked even when the pictures differ; an optimisation that enlarges the file fails here.
    EXPECT_LE(after.size(), before.size());
    std::vector<TShown> shownBefore, shownAfter;
    ASSERT_TRUE(Coalesce(folder, "before.gif", shownBefore));
    ASSERT_TRUE(Coalesce(folder, "after.gif", shownAfter));
    // Asserted so that the loop below never indexes past the shorter list.
    ASSERT_EQ(shownAfter.size(), shownBefore.size());
    for (size_t i = 0; i < shownBefore.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared with == inside EXPECT_TRUE, so a failure reports only the picture number from
        // SCOPED_TRACE, not two canvases of raw bytes.
        EXPECT_TRUE(shownAfter[i].Rgba == shownBefore[i].Rgba);
        EXPECT_EQ(shownAfter[i].Delay, shownBefore[i].Delay);
    }
}

// Index 0 black, 1 red, 2 green, 3 blue, 4 yellow, 5 cyan, 6 magenta, 7 white; the tests name
// colours by these indices.
const std::vector<uint32_t> Palette8 = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF,
                                        0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF};

} // namespace

TEST(GIFOptimizer, ColorTablesSortByUse) {
    struct TCase {
        std::vector<int32_t> Uses;
        std::vector<uint32_t> Expected;
    };
    // Index i is used Uses[i] times; the first case's counts are 10, 0, 30 and 5 pixels (the
    // header's background, index 0, counts once more).
    const std::vector<uint32_t> colors = {0x110000, 0x220000, 0x330000, 0x440000};
    // First case: 45 pixels, index 2 used 30 times, index 0 10 times plus once as background,
    // index 3 5 times, index 1 never, so it is dropped and the rest sorted by count; the second
    // case expects the table left in its given order, unused entries 2 and 3 included.
    for (const TCase& c : {TCase{{10, 0, 30, 5}, {0x330000, 0x110000, 0x440000}},
                           TCase{{9, 4, 0, 0}, {0x110000, 0x220000, 0x330000, 0x440000}}}) {
        // Each case runs once with the colours in the global table and once in a local table of
        // the single frame.
        for (const bool global : {true, false}) {
            SCOPED_TRACE(global);
            TGIFImage image;
            image.Header().SetWidth(45);
            image.Header().SetHeight(1);
            std::vector<uint8_t> pixels;
            for (size_t i = 0; i < c.Uses.size(); ++i)
                pixels.insert(pixels.end(), c.Uses[i], static_cast<uint8_t>(i));
            TGIFSubImage& frame =
                AddFrame(image, 0, 0, static_cast<uint16_t>(pixels.size()), 1, pixels);
            // The cast gives both arms of the conditional the same type, TGIFColorMap&.
            SetColors(global ? static_cast<TGIFColorMap&>(image.GetColorMap()) : frame.ColorMap(),
                      colors);
            // The colours shown before optimising are recorded so every remapped pixel can be
            // checked against them afterwards.
            std::vector<uint32_t> shown;
            for (uint8_t p : pixels)
                shown.push_back(ColorOf(frame.GetActiveColorMap(), p));
            image.Optimize(OptimizeOption(ooColorMap), rmNone, dmNearest, 8);
            TGIFColorMap& map = frame.GetActiveColorMap();
            EXPECT_TRUE(map.Optimized());
            std::vector<uint32_t> table;
            for (int32_t i = 0; i < map.Count(); ++i)
                table.push_back(ColorOf(map, i));
            EXPECT_EQ(table, c.Expected);
            for (size_t i = 0; i < pixels.size(); ++i)
                ASSERT_EQ(ColorOf(map, frame.Data()[i]), shown[i]);
            const std::string bytes = SaveBytes(image);
            // Byte 10 of a GIF file is the packed field of the logical screen descriptor, and bit
            // 0x08 there is the global table's sort flag, so it is set only in the global case.
            EXPECT_EQ((static_cast<uint8_t>(bytes[10]) & 0x08) != 0, global);
        }
    }
}

// Sorting and cutting a table moves entries that the header's background and plain-text
// extensions name, and drops them when no pixel uses them: their colours must stay.
TEST(GIFOptimizer, BackgroundAndTextColorsSurviveTableChanges) {
    // Runs once through Optimize with only the colour-map pass and once through OptimizeColorMap.
    for (const bool colorMapOptimizer : {false, true}) {
        SCOPED_TRACE(colorMapOptimizer);
        TGIFImage image;
        image.Header().SetWidth(8);
        image.Header().SetHeight(2);
        SetColors(image.GetColorMap(), Palette8);
        image.Header().SetBackgroundColorIndex(6);
        // Repeated over 16 pixels: cyan 10 times, yellow 4, red 2; with magenta as background and
        // blue and white named by the text that makes the six entries expected below.
        TGIFSubImage& frame = AddFrame(image, 0, 0, 8, 2, {5, 5, 5, 5, 5, 4, 4, 1});
        TGIFTextExtension& text = AddText(frame, 3, 7);
        if (colorMapOptimizer)
            image.OptimizeColorMap();
        else
            image.Optimize(OptimizeOption(ooColorMap), rmNone, dmNearest, 8);
        TGIFColorMap& map = image.GetColorMap();
        EXPECT_EQ(map.Count(), 6);
        EXPECT_EQ(Rgb(TGIFColorMap::Color2RGB(image.Header().GetBackgroundColor())), 0xFF00FFu);
        EXPECT_EQ(ColorOf(map, text.GetColorIndex(1)), 0x0000FFu);
        EXPECT_EQ(ColorOf(map, text.GetColorIndex(2)), 0xFFFFFFu);
        EXPECT_EQ(ColorOf(map, frame.Data()[0]), 0x00FFFFu);
    }
}

TEST(GIFOptimizer, CropShrinksToTheOpaquePixels) {
    // Through the control extension, index 2 is transparent, so only the single yellow pixel
    // placed below is opaque.
    TGIFImage image;
    image.Header().SetWidth(30);
    image.Header().SetHeight(30);
    SetColors(image.GetColorMap(), Palette8);
    TGIFSubImage& frame = AddFrame(image, 5, 6, 10, 10, {2});
    // Row 7, column 3 of a frame at (5, 6) is screen pixel (8, 13), which gives the expected
    // bounds 8, 13, 9, 14 after cropping.
    frame.GetScanline(7)[3] = 4;
    Control(frame, 2, dmNone, 0);
    frame.Crop();
    EXPECT_EQ(frame.GetBoundsRect(), (TRect{8, 13, 9, 14}));
    EXPECT_EQ(Pixels(frame), std::vector<uint8_t>{4});
    // Without a control extension nothing is transparent, so cropping keeps the whole 4 x 4 frame.
    TGIFSubImage& opaque = AddFrame(image, 0, 0, 4, 4, {2});
    opaque.Crop();
    EXPECT_EQ(opaque.GetBoundsRect(), (TRect{0, 0, 4, 4}));
    // With index 2 now transparent every pixel is transparent, and cropping leaves an empty frame.
    Control(opaque, 2, dmNone, 0);
    opaque.Crop();
    EXPECT_TRUE(opaque.GetEmpty());
}

TEST(GIFOptimizer, CleanupOfOneFrame) {
    TGIFImage image;
    image.Header().SetWidth(4);
    image.Header().SetHeight(4);
    SetColors(image.GetColorMap(), Palette8);
    TGIFSubImage& frame = AddFrame(image, 0, 0, 4, 4, {1, 2});
    // Comment, plain-text, loop and control extensions are all added; the cleanup pass is expected
    // to leave none of them on this opaque frame.
    auto comment = std::make_unique<TGIFCommentExtension>(&frame);
    comment->Text().Add(u"made by hand");
    frame.Extensions().Add(std::move(comment));
    AddText(frame, 1, 2);
    frame.Extensions().Add(std::make_unique<TGIFAppExtNSLoop>(&frame));
    Control(frame, -1, dmBackground, 40);
    image.Optimize(OptimizeOption(ooCleanup), rmNone, dmNearest, 8);
    EXPECT_EQ(frame.Extensions().GetCount(), 0);
    EXPECT_EQ(frame.GraphicControlExtension(), nullptr);
    // A transparent frame keeps its control extension.
    Control(frame, 1, dmNone, 0);
    image.Optimize(OptimizeOption(ooCleanup), rmNone, dmNearest, 8);
    EXPECT_NE(frame.GraphicControlExtension(), nullptr);
}

TEST(GIFOptimizer, RemovedFramesGiveTheirDelayWithoutWrapping) {
    struct TCase {
        int32_t Before;
        uint16_t Removed, Expected;
    };
    // The second frame is fully transparent and is removed by cropping; its delay goes to the
    // first frame, created when absent (1000) and capped at 65535 when 65000 + 1000 would exceed
    // 16 bits.
    for (const TCase& c : {TCase{-1, 1000, 1000}, TCase{65000, 1000, 65535}}) {
        TGIFImage image;
        image.Header().SetWidth(4);
        image.Header().SetHeight(4);
        SetColors(image.GetColorMap(), Palette8);
        TGIFSubImage& first = AddFrame(image, 0, 0, 4, 4, {1});
        if (c.Before >= 0) Control(first, -1, dmNone, static_cast<uint16_t>(c.Before));
        // Index 6 everywhere and transparent, so the frame shows nothing.
        Control(AddFrame(image, 0, 0, 4, 4, {6}), 6, dmNone, c.Removed);
        image.Optimize(OptimizeOption(ooCrop), rmNone, dmNearest, 8);
        ASSERT_EQ(image.Images().GetCount(), 1);
        ASSERT_NE(first.GraphicControlExtension(), nullptr);
        EXPECT_EQ(first.GraphicControlExtension()->GetDelay(), c.Expected);
    }
}

TEST(GIFOptimizer, ReduceColorsWithPaletteNeedsCleanup) {
    TGIFImage image;
    image.Header().SetWidth(2);
    image.Header().SetHeight(2);
    SetColors(image.GetColorMap(), Palette8);
    AddFrame(image, 0, 0, 2, 2, {1, 0});
    std::vector<std::pair<TProgressStage, uint8_t>> progress;
    // Records every progress stage and percent, so the last entry shows how each Optimize call
    // ended.
    image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const String&) {
        progress.push_back({Stage, Percent});
    };
    // Reduction with rmPalette alone throws, and progress still ends with psEnding at 0 percent.
    EXPECT_THROW(image.Optimize(OptimizeOption(ooReduceColors), rmPalette, dmNearest, 8),
                 GIFException);
    EXPECT_EQ(progress.back(), std::make_pair(psEnding, uint8_t{0}));
    // Adding the cleanup pass lets the same reduction finish, ending at 100 percent.
    EXPECT_NO_THROW(image.Optimize(OptimizeOption(ooReduceColors) | OptimizeOption(ooCleanup),
                                   rmPalette, dmNearest, 8));
    EXPECT_EQ(progress.back(), std::make_pair(psEnding, uint8_t{100}));
}

TEST(GIFOptimizer, PackMovesTheOnlyLocalTable) {
    TGIFImage image;
    image.Header().SetWidth(2);
    image.Header().SetHeight(1);
    TGIFSubImage& frame = AddFrame(image, 0, 0, 2, 1, {1, 0});
    SetColors(frame.ColorMap(), {0x102030, 0x405060});
    // Creates the frame's bitmap so the test can see that Pack drops it.
    frame.GetBitmap();
    // With one frame, its local table becomes the global one and the frame keeps the same indices,
    // so index 1 still shows 0x405060.
    image.Pack();
    EXPECT_FALSE(frame.GetHasBitmap());
    EXPECT_EQ(frame.ColorMap().Count(), 0);
    ASSERT_EQ(image.GetColorMap().Count(), 2);
    EXPECT_EQ(ColorOf(image.GetColorMap(), 1), 0x405060u);
    // The same through a change of the draw options; with two frames nothing moves.
    TGIFSubImage& second = AddFrame(image, 0, 0, 2, 1, {0});
    SetColors(second.ColorMap(), {0x102030});
    // Changing the draw options also packs the image, but with two frames each keeps its local
    // table.
    image.SetDrawOptions(DrawOption(goTransparent));
    EXPECT_EQ(second.ColorMap().Count(), 1);
}

// Each case is an animation that some pass of the optimisation could break; the checks after
// the optimisation name what the pass should have done.
TEST(GIFOptimizer, KeepsThePicture) {
    // Without ImageMagick there is nothing to compare the pictures against, so the test is
    // skipped.
    if (!ToolExists("/usr/bin/convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    struct TCase {
        const char* Name;
        std::function<void(TGIFImage&)> Build;
        std::function<void(TGIFImage&)> Check;
    };
    // Sets the logical screen size and fills the global table with Palette8.
    const auto screen = [](TGIFImage& Image, uint16_t Width, uint16_t Height) {
        Image.Header().SetWidth(Width);
        Image.Header().SetHeight(Height);
        SetColors(Image.GetColorMap(), Palette8);
    };
    const std::vector<TCase> cases = {
        {"identical opaque frames merge and the second goes",
         [&](TGIFImage& I) {
             screen(I, 6, 4);
             // The first two frames are identical and opaque over the whole screen, so they merge
             // and their delays add: 20 + 30 = 50.
             Control(AddFrame(I, 0, 0, 6, 4, {1, 2, 3}), -1, dmNone, 20);
             Control(AddFrame(I, 0, 0, 6, 4, {1, 2, 3}), -1, dmNone, 30);
             Control(AddFrame(I, 1, 1, 2, 2, {4}), -1, dmNone, 10);
         },
         [](TGIFImage& I) {
             ASSERT_EQ(I.Images().GetCount(), 2);
             EXPECT_EQ(I.Images().GetImage(0)->GraphicControlExtension()->GetDelay(), 50);
         }},
        {"a small frame inside a cleared frame keeps the clearing",
         [&](TGIFImage& I) {
             screen(I, 8, 8);
             Control(AddFrame(I, 0, 0, 8, 8, {2}), -1, dmNone, 10);
             // This frame clears its 6 x 6 area to background after showing; the 2 x 2 frame that
             // follows covers only part of it, so the clearing must survive.
             Control(AddFrame(I, 1, 1, 6, 6, {1}), -1, dmBackground, 10);
             Control(AddFrame(I, 3, 3, 2, 2, {4}), -1, dmNone, 10);
         },
         [](TGIFImage& I) {
             EXPECT_EQ(I.Images().GetImage(1)->GraphicControlExtension()->GetDisposal(),
                       dmBackground);
         }},
        {"a cleared frame inside the next opaque frame needs no clearing",
         [&](TGIFImage& I) {
             screen(I, 8, 8);
             // The 3 x 3 frame at (2, 2) lies wholly inside the next opaque 6 x 6 frame at (1, 1),
             // so its clearing is invisible and may be dropped with the extension.
             Control(AddFrame(I, 2, 2, 3, 3, {1}), -1, dmBackground, 10);
             Control(AddFrame(I, 1, 1, 6, 6, {4, 5}), -1, dmNone, 10);
         },
         [](TGIFImage& I) {
             const auto* gce = I.Images().GetImage(0)->GraphicControlExtension();
             EXPECT_TRUE(gce == nullptr || gce->GetDisposal() == dmNone);
         }},
        {"merge does not borrow a transparent index the frame shows",
         [&](TGIFImage& I) {
             screen(I, 6, 2);
             // Blue (3) is transparent in the first frame and the second frame shows blue in those
             // places, so the second frame may not use 3 as its own transparent index.
             Control(AddFrame(I, 0, 0, 6, 2, {3, 1, 2}), 3, dmNone, 10);
             Control(AddFrame(I, 0, 0, 6, 2, {3, 1, 5}), -1, dmNone, 10);
         },
         [](TGIFImage& I) {
             TGIFSubImage& second = *I.Images().GetImage(1);
             ASSERT_TRUE(second.Transparent());
             EXPECT_NE(
                 second.GraphicControlExtension()->GetTransparentColorIndex(),
                 I.Images().GetImage(0)->GraphicControlExtension()->GetTransparentColorIndex());
             EXPECT_EQ(I.GetColorMap().Count(), 6);
         }},
        {"merge reuses a transparent index the frame does not show",
         [&](TGIFImage& I) {
             screen(I, 6, 2);
             Control(AddFrame(I, 0, 0, 6, 2, {3, 1, 2}), 3, dmNone, 10);
             // Here the second frame never shows index 3, so merging may reuse it as the
             // transparent index over unchanged pixels.
             Control(AddFrame(I, 0, 0, 6, 2, {4, 1, 5}), -1, dmNone, 10);
         },
         [](TGIFImage& I) {
             EXPECT_TRUE(I.Images().GetImage(1)->Transparent());
             EXPECT_EQ(I.GetColorMap().Count(), 6);
         }},
        {"a clear frame after an opaque one gives it its delay",
         [&](TGIFImage& I) {
             screen(I, 4, 4);
             Control(AddFrame(I, 0, 0, 4, 4, {1, 2}), -1, dmNone, 300);
             // A fully transparent frame that disposes of nothing changes no pixel; it is removed
             // and its 200 added to the first frame's 300.
             Control(AddFrame(I, 0, 0, 4, 4, {6}), 6, dmNone, 200);
             Control(AddFrame(I, 1, 1, 2, 2, {3}), -1, dmNone, 7);
         },
         [](TGIFImage& I) {
             ASSERT_EQ(I.Images().GetCount(), 2);
             EXPECT_EQ(I.Images().GetImage(0)->GraphicControlExtension()->GetDelay(), 500);
         }},
        {"clear frames that clear or restore the screen stay",
         [&](TGIFImage& I) {
             screen(I, 4, 4);
             Control(AddFrame(I, 0, 0, 4, 4, {1, 2}), -1, dmNone, 10);
             // These clear frames dispose to background or previous, so removing them would change
             // what later frames draw over; all four frames stay.
             Control(AddFrame(I, 0, 0, 4, 4, {6}), 6, dmBackground, 10);
             Control(AddFrame(I, 1, 1, 1, 1, {3}), -1, dmNone, 10);
             Control(AddFrame(I, 0, 0, 4, 4, {6}), 6, dmPrevious, 10);
         },
         [](TGIFImage& I) { EXPECT_EQ(I.Images().GetCount(), 4); }},
        {"a frame that clears its rectangle keeps its transparent border",
         [&](TGIFImage& I) {
             screen(I, 6, 6);
             Control(AddFrame(I, 0, 0, 6, 6, {1, 2}), -1, dmNone, 10);
             TGIFSubImage& cleared = AddFrame(I, 0, 0, 6, 6, {6});
             // Only two pixels are opaque, but the frame clears its whole rectangle afterwards, so
             // cropping it to those pixels would shrink the cleared area.
             cleared.GetScanline(2)[2] = cleared.GetScanline(3)[3] = 4;
             Control(cleared, 6, dmBackground, 10);
             Control(AddFrame(I, 0, 0, 1, 1, {3}), -1, dmNone, 10);
         },
         [](TGIFImage& I) {
             EXPECT_EQ(I.Images().GetImage(1)->GetBoundsRect(), (TRect{0, 0, 6, 6}));
         }},
        {"transparent borders go, restoring frames are skipped",
         [&](TGIFImage& I) {
             screen(I, 10, 10);
             Control(AddFrame(I, 0, 0, 10, 10, {1, 2, 3, 4}), -1, dmNone, 10);
             // A frame disposed with dmPrevious is left alone by the passes; the check looks only
             // at the frame after it.
             TGIFSubImage& restored = AddFrame(I, 2, 2, 6, 6, {0, 7});
             Control(restored, -1, dmPrevious, 10);
             TGIFSubImage& bordered = AddFrame(I, 0, 0, 10, 10, {5});
             // Only column 4, rows 3 to 5 are opaque, so the frame crops to 4, 3, 5, 6.
             for (int32_t y = 3; y < 6; ++y)
                 bordered.GetScanline(y)[4] = 6;
             Control(bordered, 5, dmNone, 10);
         },
         [](TGIFImage& I) {
             EXPECT_EQ(I.Images().GetImage(2)->GetBoundsRect(), (TRect{4, 3, 5, 6}));
         }},
        {"local tables sorted per frame",
         [&](TGIFImage& I) {
             screen(I, 5, 3);
             TGIFSubImage& first = AddFrame(I, 0, 0, 5, 3, {3, 3, 3, 0, 1});
             SetColors(first.ColorMap(), {0x101010, 0x202020, 0x303030, 0x404040});
             // Index 1 is transparent and appears once per row; the second frame restores the
             // screen after showing, so each frame's table is sorted on its own.
             Control(first, 1, dmNone, 10);
             TGIFSubImage& second = AddFrame(I, 1, 1, 3, 2, {2, 0, 2});
             SetColors(second.ColorMap(), {0x404040, 0x505050, 0x303030});
             Control(second, -1, dmPrevious, 10);
         },
         nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage image, optimized;
        c.Build(image);
        // The check runs on the optimised copy, which ExpectSamePicture fills, not on the image
        // that was built.
        ExpectSamePicture(image, optimized);
        if (c.Check) c.Check(optimized);
    }
    if (Fixtures().empty()) SV_SKIP_WITHOUT_REFERENCE("make_gif_fixtures.py");
    for (const char* name :
         {"good_pil_anim.gif", "good_gs_local.gif", "good_im_frames.gif", "good_im_transparent.gif",
          "good_pil_4bit.gif", "good_gs_inter_noise.gif", "good_im_gradient.gif"}) {
        SCOPED_TRACE(name);
        TGIFImage image, optimized;
        // Generated fixture files go through the same comparison as the built cases.
        LoadBytes(image, ReadBytes(Fixtures() / name));
        ExpectSamePicture(image, optimized);
    }
}

// Files that load only in part, and pixels outside their tables: the optimisations neither crash
// nor read or write out of bounds, and the result saves.
TEST(GIFOptimizer, DamagedFilesOptimize) {
    if (Fixtures().empty()) SV_SKIP_WITHOUT_REFERENCE("make_gif_fixtures.py");
    for (const char* name : {"bad_early_end.gif", "bad_truncated.gif", "bad_empty_block.gif"}) {
        SCOPED_TRACE(name);
        for (const bool colorMapOptimizer : {false, true}) {
            TGIFImage image;
            try {
                // A damaged file may throw part way; whatever loaded before the error is
                // optimised.
                LoadBytes(image, ReadBytes(Fixtures() / name));
            } catch (const Exception&) {
            }
            ASSERT_FALSE(image.Empty());
            // The colour-map optimiser repairs such pixels; the encoder refuses them.
            image.Images().GetImage(0)->Data()[0] = 250;
            if (colorMapOptimizer)
                image.OptimizeColorMap();
            else
                image.Optimize(AllOptions, rmNone, dmNearest, 8);
            // Optimize leaves the bad pixel and saving throws; the colour-map optimiser repairs
            // it, so its result saves and reloads with the same number of frames.
            if (!colorMapOptimizer) {
                EXPECT_THROW(SaveBytes(image), GIFException);
                continue;
            }
            TGIFImage reloaded;
            LoadBytes(reloaded, SaveBytes(image));
            EXPECT_EQ(reloaded.Images().GetCount(), image.Images().GetCount());
        }
    }
}

TEST(GIFColorMapOptimizer, Cases) {
    {
        SCOPED_TRACE("the same colour in two local tables");
        TGIFImage image;
        image.Header().SetWidth(4);
        image.Header().SetHeight(1);
        // Green appears in both local tables; counts are red 3, blue 3, green 2, so one global
        // table of three entries replaces both and each frame's pixels are renumbered: the first
        // to {2, 1, 1, 1}, the second to {0, 0, 2, 0}.
        TGIFSubImage& first = AddFrame(image, 0, 0, 4, 1, {0, 1, 1, 1});
        SetColors(first.ColorMap(), {0x00AA00, 0xAA0000});
        TGIFSubImage& second = AddFrame(image, 0, 0, 4, 1, {0, 0, 1, 0});
        SetColors(second.ColorMap(), {0x0000AA, 0x00AA00});
        image.OptimizeColorMap();
        TGIFColorMap& map = image.GetColorMap();
        ASSERT_EQ(map.Count(), 3);
        EXPECT_TRUE(map.Optimized());
        EXPECT_EQ(ColorOf(map, 0), 0x0000AAu);
        EXPECT_EQ(first.ColorMap().Count(), 0);
        EXPECT_EQ(Pixels(first), (std::vector<uint8_t>{2, 1, 1, 1}));
        EXPECT_EQ(Pixels(second), (std::vector<uint8_t>{0, 0, 2, 0}));
    }
    {
        SCOPED_TRACE("transparency that is not used, then used");
        TGIFImage image;
        image.Header().SetWidth(3);
        image.Header().SetHeight(1);
        SetColors(image.GetColorMap(), Palette8);
        TGIFSubImage& frame = AddFrame(image, 0, 0, 3, 1, {1, 2, 2});
        // Index 5 (cyan) is marked transparent but no pixel uses it, so the optimiser drops the
        // transparency.
        Control(frame, 5, dmNone, 0);
        image.OptimizeColorMap();
        // Green twice, red, and black as the header's background.
        EXPECT_FALSE(frame.Transparent());
        EXPECT_EQ(image.GetColorMap().Count(), 3);
        // This frame is built on the table the first pass produced, and its index 1 is transparent
        // and used; that entry moves to the end of the four-entry table, index 3, and the frame's
        // transparent pixels follow it.
        Control(AddFrame(image, 0, 0, 3, 1, {1, 0, 1}), 1, dmNone, 0);
        image.OptimizeColorMap();
        TGIFColorMap& map = image.GetColorMap();
        ASSERT_EQ(map.Count(), 4);
        EXPECT_EQ(ColorOf(map, 0), 0x00FF00u);
        EXPECT_EQ(ColorOf(map, 3), 0u);
        EXPECT_EQ(image.Images().GetImage(1)->GraphicControlExtension()->GetTransparentColorIndex(),
                  3);
        EXPECT_EQ(Pixels(*image.Images().GetImage(1)), (std::vector<uint8_t>{3, 0, 3}));
    }
    {
        SCOPED_TRACE("a pixel outside its table");
        TGIFImage image;
        TWarnings warnings;
        // Collects the image's warnings so the message about the bad pixel can be checked.
        warnings.Attach(image);
        image.Header().SetWidth(3);
        image.Header().SetHeight(1);
        TGIFSubImage& frame = AddFrame(image, 0, 0, 3, 1, {3, 200, 3});
        std::vector<uint32_t> sixteen;
        for (uint32_t i = 0; i < 16; ++i)
            sixteen.push_back(i * 0x0F0F0F);
        SetColors(frame.ColorMap(), sixteen);
        image.OptimizeColorMap();
        EXPECT_EQ(warnings.Messages, std::vector<std::u16string>{u"Color not in color table"});
        // The bad pixel ends up on a table entry holding black.
        EXPECT_EQ(ColorOf(image.GetColorMap(), frame.Data()[1]), 0u);
    }
}

TEST(GIFColorMapOptimizer, KeepsThePictureWithinTheLimit) {
    if (!ToolExists("/usr/bin/convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    TGIFImage image, optimized;
    image.Header().SetWidth(12);
    image.Header().SetHeight(6);
    // Green is in the global table twice, and the local table shares green and 0x654321 with it,
    // so merged entries must not repeat a colour.
    SetColors(image.GetColorMap(), {0x112233, 0x00FF00, 0x123456, 0x00FF00, 0x654321});
    Control(AddFrame(image, 0, 0, 12, 6, {0, 1, 3, 4}), -1, dmNone, 10);
    TGIFSubImage& local = AddFrame(image, 2, 1, 5, 4, {0, 1, 2, 2, 3});
    SetColors(local.ColorMap(), {0x00FF00, 0xABCDEF, 0x654321, 0x999999});
    Control(local, 2, dmNone, 10);
    // Index 4 is transparent here and the frame restores the screen afterwards.
    Control(AddFrame(image, 6, 2, 4, 4, {1, 4}), 4, dmPrevious, 10);
    ExpectSamePicture(image, optimized, true);
    TGIFColorMap& map = optimized.GetColorMap();
    std::set<uint32_t> colors;
    // Sized to the table so that used.at throws for any pixel index beyond the last entry.
    std::vector<bool> used(static_cast<size_t>(map.Count()), false);
    for (int32_t i = 0; i < map.Count(); ++i)
        colors.insert(ColorOf(map, i));
    for (int32_t i = 0; i < optimized.Images().GetCount(); ++i)
        for (uint8_t p : Pixels(*optimized.Images().GetImage(i)))
            used.at(p) = true;
    // Equal sizes mean no colour appears twice; the count below means no entry goes unused.
    EXPECT_EQ(colors.size(), static_cast<size_t>(map.Count()));
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

// Pillow's file of 255 colours, one pixel each, whose transparent index is also the header's
// background: the colours in use and the transparent entry fill the table, so the background
// entry gives way and every pixel keeps its colour (giflib reads both files).
TEST(GIFColorMapOptimizer, TheBackgroundTakesNoPlaceOfAColourInUse) {
    if (Fixtures().empty()) SV_SKIP_WITHOUT_REFERENCE("make_gif_fixtures.py");
    const std::filesystem::path source = Fixtures() / "good_pil_full_transparent_background.gif";
    TGIFImage image;
    LoadBytes(image, ReadBytes(source));
    image.OptimizeColorMap();
    ScratchFolder folder;
    WriteBytes(folder.Path() / "optimized.gif", SaveBytes(image));
    // Each pixel's colour as 0xRRGGBB, or -1 where it is transparent.
    const auto shown = [](const TDump& Dump) {
        std::vector<int64_t> colors;
        for (const TDumpFrame& frame : Dump.Frames) {
            const std::vector<uint32_t>& table = frame.Local.empty() ? Dump.Global : frame.Local;
            for (uint8_t p : frame.Pixels)
                colors.push_back(p == frame.Transparent ? -1 : int64_t{table.at(p)});
        }
        return colors;
    };
    TDump before, after;
    ASSERT_TRUE(GiflibRead(source, before));
    ASSERT_TRUE(GiflibRead(folder.Path() / "optimized.gif", after));
    ASSERT_EQ(before.Frames.size(), 1u);
    const std::vector<int64_t> original = shown(before);
    // 256 pixels of which exactly one is transparent: 255 colours in use plus the transparent
    // entry.
    ASSERT_EQ(original.size(), 256u);
    EXPECT_EQ(std::count(original.begin(), original.end(), -1), 1);
    EXPECT_EQ(shown(after), original);
    // The table stays at the full 256 entries with no room left for a separate background entry.
    EXPECT_EQ(image.GetColorMap().Count(), 256);
}

TEST(GIFColorMapOptimizer, DroppedColorsGoToTheNearest) {
    {
        SCOPED_TRACE("pure blue is far from pure red");
        TGIFImage image;
        image.Header().SetWidth(256);
        image.Header().SetHeight(3);
        // Red, blue 0x0000C8 and 254 greens from 0x008002 up, each used twice over the two rows;
        // with the second frame's blue that makes 257 colours, one too many.
        std::vector<uint32_t> first = {0xFF0000, 0x0000C8};
        for (uint32_t i = 2; i < 256; ++i)
            first.push_back(0x008000 + i);
        std::vector<uint8_t> pixels(256 * 2);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i % 256);
        SetColors(AddFrame(image, 0, 0, 256, 2, pixels).ColorMap(), first);
        // The one-pixel 0x0000FF is the least used colour and is dropped; it is 55 from 0x0000C8
        // in blue alone, far nearer than red or any green.
        TGIFSubImage& blue = AddFrame(image, 0, 2, 1, 1, {0});
        SetColors(blue.ColorMap(), {0x0000FF});
        image.OptimizeColorMap();
        EXPECT_EQ(ColorOf(image.GetColorMap(), blue.Data()[0]), 0x0000C8u);
    }
    // The random case needs ImageMagick's remapping as reference, so only it is skipped without
    // the tool.
    if (!ToolExists("/usr/bin/convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    // 300 colours over two frames: the 44 least used are dropped; the mean distance to the
    // original colours is no worse than ImageMagick's remapping onto the kept palette.
    TGIFImage image;
    constexpr int32_t width = 60, height = 40;
    image.Header().SetWidth(width);
    image.Header().SetHeight(height);
    // A fixed seed makes the colours and pixels the same on every run.
    std::mt19937 random(7);
    std::vector<uint32_t> original;
    for (int32_t f = 0; f < 2; ++f) {
        std::vector<uint32_t> colors;
        for (int32_t i = 0; i < 150; ++i)
            colors.push_back(random() & 0xFFFFFF);
        // Every colour once, then more of the lower indices.
        std::vector<uint8_t> pixels(width * height);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i < 150 ? i : random() % 150 * (random() % 150) / 150);
        TGIFSubImage& frame = AddFrame(image, 0, 0, width, height, pixels);
        SetColors(frame.ColorMap(), colors);
        for (uint8_t p : pixels)
            original.push_back(colors[p]);
    }
    image.OptimizeColorMap();
    TGIFColorMap& map = image.GetColorMap();
    // More colours than fit, so the merged table is full.
    ASSERT_EQ(map.Count(), 256);
    std::vector<uint32_t> ours;
    for (int32_t f = 0; f < 2; ++f)
        for (uint8_t p : Pixels(*image.Images().GetImage(f)))
            ours.push_back(ColorOf(map, p));
    ScratchFolder folder;
    // Builds a binary P6 image: a text header with width, height and 255, then three bytes per
    // pixel.
    const auto ppm = [](int32_t W, int32_t H, const std::vector<uint32_t>& Colors) {
        std::string out = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
        for (uint32_t c : Colors)
            out += {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
        return out;
    };
    std::vector<uint32_t> palette;
    for (int32_t i = 0; i < map.Count(); ++i)
        palette.push_back(ColorOf(map, i));
    // Both frames stacked into one 60 x 80 image of the original colours, in the same order as
    // ours.
    WriteBytes(folder.Path() / "original.ppm", ppm(width, 2 * height, original));
    WriteBytes(folder.Path() / "palette.ppm", ppm(256, 1, palette));
    std::string remapped;
    // Maps every original pixel onto the kept palette without dithering, giving the reference
    // result per pixel.
    ASSERT_TRUE(RunTool("/usr/bin/convert '" + folder.File("original.ppm") +
                            "' -dither None -remap '" + folder.File("palette.ppm") +
                            "' -depth 8 rgb:-",
                        remapped));
    ASSERT_EQ(remapped.size(), original.size() * 3);
    // Sum of absolute channel differences: 0x0000FF against 0x0000C8 gives 55.
    const auto distance = [](uint32_t A, uint32_t B) {
        int32_t sum = 0;
        for (int32_t shift : {0, 8, 16})
            sum += std::abs(static_cast<int32_t>((A >> shift) & 0xFF) -
                            static_cast<int32_t>((B >> shift) & 0xFF));
        return sum;
    };
    double oursTotal = 0, theirsTotal = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        const auto* rgb = reinterpret_cast<const uint8_t*>(remapped.data() + 3 * i);
        oursTotal += distance(ours[i], original[i]);
        theirsTotal += distance((rgb[0] << 16) | (rgb[1] << 8) | rgb[2], original[i]);
    }
    // A zero total would mean no colour was dropped and the comparison below would prove nothing.
    EXPECT_GT(theirsTotal, 0);
    // Our mean distance per pixel is at most the reference's.
    EXPECT_LE(oursTotal / original.size(), theirsTotal / original.size());
}
