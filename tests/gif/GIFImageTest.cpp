// The GIF graphic: the settings of a new image, copying between images and to and from bitmaps
// (the handlers of both images kept), the cached bitmap, the picture's registries of files and
// clipboard formats, and the clipboard round trip.
#include "gif/GIFImage.h"
#include "gif/GIFFrame.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Picture.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Clipbrd.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace gif_test;

namespace {

// A frame's pixels as giflib shows them: the colour of each pixel, or -1 where it is transparent.
struct TShownFrame {
    int32_t Left, Top, Width, Height;
    // One entry per pixel, row by row; an index past the frame's table shows as -2, which no table
    // colour can equal, since the entries are unsigned 32-bit values held in a signed 64-bit slot.
    std::vector<int64_t> Colors;
    // The defaulted equality compares bounds and every shown colour, so two files match when their
    // frames show the same colours in the same places, even if their indexes or tables differ.
    friend bool operator==(const TShownFrame&, const TShownFrame&) = default;
};

// Turns a giflib dump into shown frames, one per dumped frame in file order, so that files written
// differently can be compared by what they show.
std::vector<TShownFrame> Shown(const TDump& Dump) {
    std::vector<TShownFrame> frames;
    for (const TDumpFrame& f : Dump.Frames) {
        // An empty local table means the frame uses the file's global one.
        const std::vector<uint32_t>& table = f.Local.empty() ? Dump.Global : f.Local;
        TShownFrame shown{f.Left, f.Top, f.Width, f.Height, {}};
        // Transparency is checked before the table range, so a transparent index shows as -1 even
        // if it lies past the table; with a table of 2 entries, an index 3 that is not the
        // transparent one gives -2.
        for (uint8_t p : f.Pixels)
            shown.Colors.push_back(p == f.Transparent ? -1
                                   : p < table.size() ? int64_t{table[p]}
                                                      : -2);
        frames.push_back(std::move(shown));
    }
    return frames;
}

// Adds a frame of Width x Height at (Left, Top) with pixels (x + y) % 3 over a table red, green,
// blue.
TGIFSubImage* AddFrame(TGIFImage& Image, uint16_t Left, uint16_t Top, uint16_t Width,
                       uint16_t Height) {
    // The frame gets Image as its owner, and its bounds are set before any scanline is written.
    auto frame = std::make_unique<TGIFSubImage>(&Image);
    frame->DoSetBounds(Left, Top, Width, Height);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            frame->GetScanline(y)[x] = static_cast<uint8_t>((x + y) % 3);
    // The table order fixes the colours: pixel (1, 0) holds (1 + 0) % 3 = 1, the second entry,
    // clLime, while (2, 1) holds 0, clRed.
    for (TColor c : {clRed, clLime, clBlue})
        frame->ColorMap().Add(c);
    // The pointer is taken before ownership moves into the image, so it stays valid only as long
    // as the image holds the frame.
    TGIFSubImage* raw = frame.get();
    Image.Add(std::move(frame));
    return raw;
}

// The colour of a bitmap's pixel as TColor.
TColor PixelOf(TBitmap& Bitmap, int32_t X, int32_t Y) {
    return Bitmap.Canvas()->Pixels(X, Y);
}

// Tests on this fixture run between InitializeGIFImage and FinalizeGIFImage; the plain GIFImage
// tests run without either call.
class GIFImageUnit : public testing::Test {
protected:
    void SetUp() override { InitializeGIFImage(); }
    void TearDown() override { FinalizeGIFImage(); }
};

} // namespace

TEST(GIFImage, NewImageSettings) {
    const TGIFImage image;
    EXPECT_EQ(image.DrawOptions(), DrawOption(goAsync) | DrawOption(goTransparent) |
                                       DrawOption(goAnimate) | DrawOption(goLoop) |
                                       DrawOption(goDither) | DrawOption(goAutoDither));
    EXPECT_EQ(image.AnimationSpeed(), 100);
    EXPECT_EQ(image.ForceFrame(), -1);
    EXPECT_EQ(image.CompressionMethod, gcLZW);
    EXPECT_EQ(image.ReductionMethod, rmNetscape);
    EXPECT_EQ(image.ReductionDither, dmNearest);
    EXPECT_EQ(image.ReductionBits(), 8);
    EXPECT_EQ(image.PaintBackgroundColor, clNone);

    // The default draw options are process-wide, so they are saved here and put back at the end,
    // after Register() has shown that a new image then lacks goLoop.
    const TGIFDrawOptions defaults = GIFImageDefaultDrawOptions;
    Register();
    EXPECT_EQ(TGIFImage().DrawOptions() & DrawOption(goLoop), 0);
    GIFImageDefaultDrawOptions = defaults;
}

TEST(GIFImage, SettingsKeepTheirRanges) {
    TGIFImage image;
    // Speeds are clamped to 0..1000: -5 becomes 0, 5000 becomes 1000, and 250 is kept.
    for (const auto& [value, stored] : {std::pair{-5, 0}, {5000, 1000}, {250, 250}}) {
        image.SetAnimationSpeed(value);
        EXPECT_EQ(image.AnimationSpeed(), stored) << value;
    }
    // Reduction bits outside 3..8 throw rather than being clamped.
    for (int32_t bits : {2, 9})
        EXPECT_THROW(image.SetReductionBits(bits), GIFException) << bits;
    for (int32_t bits : {3, 8}) {
        image.SetReductionBits(bits);
        EXPECT_EQ(image.ReductionBits(), bits);
    }
    // An image with no frames cannot be saved; the message names the version.
    try {
        SaveBytes(image);
        FAIL() << "an empty image was saved";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), u"Unsupported GIF version");
    }
    EXPECT_TRUE(image.Equals(&image));
    EXPECT_FALSE(image.Equals(nullptr));
}

TEST(GIFImage, AssignCopiesFramesAndKeepsBothImagesHandlers) {
    TGIFImage source;
    AddFrame(source, 0, 0, 5, 4);
    TGIFSubImage* second = AddFrame(source, 2, 1, 3, 2);
    auto control = std::make_unique<TGIFGraphicControlExtension>(second);
    control->SetTransparent(true);
    control->SetTransparentColorIndex(1);
    second->Extensions().Add(std::move(control));
    source.SetBackgroundColorIndex(2);
    source.PaintBackgroundColor = clYellow;
    int paintStarts = 0;
    source.OnPaintStart = [&](TObject*) { ++paintStarts; };

    TWarnings sourceWarnings, targetWarnings;
    sourceWarnings.Attach(source);
    std::vector<String> sourceProgress, targetProgress;
    source.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                            const String& Msg) { sourceProgress.push_back(Msg); };
    TGIFImage target;
    targetWarnings.Attach(target);
    target.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                            const String& Msg) { targetProgress.push_back(Msg); };

    // Assign copies the frames, the transparency of the second frame, the background index, the
    // paint colour and the OnPaintStart handler, so both images save to the same bytes.
    target.Assign(&source);
    EXPECT_EQ(SaveBytes(target), SaveBytes(source));
    EXPECT_EQ(target.Images().GetCount(), 2);
    EXPECT_TRUE(target.GetIsTransparent());
    EXPECT_EQ(target.GetBackgroundColorIndex(), 2);
    EXPECT_EQ(target.PaintBackgroundColor, clYellow);
    ASSERT_TRUE(target.OnPaintStart);
    target.OnPaintStart(&target);
    EXPECT_EQ(paintStarts, 1);
    // The progress of the copy reaches only the target's handler, never the source's.
    EXPECT_NE(std::ranges::count(targetProgress, u"Copying..."), 0);
    EXPECT_EQ(std::ranges::count(sourceProgress, u"Copying..."), 0);

    // Both images still report to their own handlers.
    ASSERT_TRUE(source.OnGIFWarning);
    ASSERT_TRUE(target.OnGIFWarning);
    ASSERT_TRUE(source.OnProgress);
    ASSERT_TRUE(target.OnProgress);
    source.Warning(&source, gsWarning, u"to the source");
    target.Warning(&target, gsWarning, u"to the target");
    EXPECT_EQ(sourceWarnings.Messages, std::vector<std::u16string>{u"to the source"});
    EXPECT_EQ(targetWarnings.Messages, std::vector<std::u16string>{u"to the target"});

    // Through a picture the image is copied too; an empty picture clears.
    TPicture holder;
    auto held = std::make_unique<TGIFImage>();
    held->Assign(&source);
    holder.SetGraphic(std::move(held));
    TGIFImage viaPicture;
    viaPicture.Assign(&holder);
    EXPECT_EQ(SaveBytes(viaPicture), SaveBytes(source));
    TPicture empty;
    viaPicture.Assign(&empty);
    EXPECT_TRUE(viaPicture.Empty());

    // Assigning null empties the image but keeps its warning handler.
    target.Assign(nullptr);
    EXPECT_TRUE(target.Empty());
    EXPECT_TRUE(target.OnGIFWarning);
}

TEST(GIFImage, CachedBitmapShowsTheFirstFrameAtItsPlace) {
    TGIFImage image;
    // With no frames there is nothing to draw, so no bitmap is made.
    EXPECT_EQ(image.GetBitmap(), nullptr);
    image.SetWidth(6);
    image.SetHeight(5);
    AddFrame(image, 2, 1, 3, 2);
    TBitmap* bitmap = image.GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    // The bitmap takes the logical screen's size, 6 x 5, not the frame's size of 3 x 2.
    EXPECT_EQ(bitmap->Width(), 6);
    EXPECT_EQ(bitmap->Height(), 5);
    // Frame pixels are offset by (2, 1): screen (3, 1) is frame (1, 0), index 1, clLime; screen
    // (4, 2) is frame (2, 1), index 0, clRed; pixels outside the frame stay black.
    EXPECT_EQ(PixelOf(*bitmap, 2, 1), clRed);
    EXPECT_EQ(PixelOf(*bitmap, 3, 1), clLime);
    EXPECT_EQ(PixelOf(*bitmap, 4, 2), clRed);
    EXPECT_EQ(PixelOf(*bitmap, 0, 0), clBlack);
    EXPECT_EQ(PixelOf(*bitmap, 5, 4), clBlack);
    // A second call returns the cached object instead of drawing again.
    EXPECT_EQ(image.GetBitmap(), bitmap);

    // A change of the logical screen drops it.
    image.SetWidth(7);
    EXPECT_EQ(image.GetBitmap()->Width(), 7);
}

TEST(GIFImage, AddTakesGraphicsAndFramesOnly) {
    TGIFImage image;
    image.ReductionMethod = rmNone;
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(3, 2);
    // A bitmap is turned into a new frame at index 0, while a frame is taken as the same object at
    // index 1; anything else throws and adds nothing, leaving the count at 2.
    EXPECT_EQ(image.Add(&bitmap), 0);
    auto* frame = new TGIFSubImage(&image);
    EXPECT_EQ(image.Add(frame), 1);
    EXPECT_EQ(image.Images().GetImage(1), frame);
    TStringList other;
    try {
        image.Add(&other);
        FAIL() << "a string list was added";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), u"Object type not supported for operation");
    }
    EXPECT_EQ(image.Images().GetCount(), 2);
}

TEST(GIFImage, BitmapsTravelBothWays) {
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(5, 3);
    const TColor colors[] = {clRed, clBlue, clWhite, clBlack, clLime, clYellow};
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            source.Canvas()->SetPixels(x, y, colors[(x * y + x) % 6]);
    TGIFImage image;
    image.ReductionMethod = rmNone;
    image.Assign(&source);
    ASSERT_EQ(image.Images().GetCount(), 1);
    EXPECT_EQ(image.Width(), 5);
    EXPECT_EQ(image.Height(), 3);

    TBitmap back;
    // The round trip must give back every pixel exactly; AssignTo a type that is not a bitmap
    // raises EConvertError.
    image.AssignTo(&back);
    ASSERT_EQ(back.Width(), 5);
    ASSERT_EQ(back.Height(), 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(PixelOf(back, x, y), PixelOf(source, x, y));
    TStringList other;
    EXPECT_THROW(image.AssignTo(&other), EConvertError);
}

TEST(GIFImage, DitheringFollowsTheScreen) {
    TGIFImage image;
    const bool saved = DoAutoDither;
    DoAutoDither = true;
    // While goAutoDither is set, dithering follows the global DoAutoDither; with it cleared,
    // goDither alone keeps dithering on.
    EXPECT_TRUE(image.GetDoDither());
    DoAutoDither = false;
    EXPECT_FALSE(image.GetDoDither());
    image.SetDrawOptions(image.DrawOptions() & ~DrawOption(goAutoDither));
    EXPECT_TRUE(image.GetDoDither());
    DoAutoDither = saved;
}

TEST_F(GIFImageUnit, StartUpRegistersWithThePicture) {
    // The screen here is true colour.
    EXPECT_FALSE(PaletteDevice);
    EXPECT_FALSE(DoAutoDither);
    EXPECT_NE(CF_GIF, 0);
    EXPECT_EQ(GetClipboardFormatNameW(CF_GIF), u"GIF Image");
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_GIF));
    // The GIF format comes first among the picture's clipboard formats, and the bitmap format
    // last.
    EXPECT_EQ(TPicture::ClipboardFormats().front(), CF_GIF);
    EXPECT_EQ(TPicture::ClipboardFormats().back(), CF_BITMAP);
    const TGraphicClass graphicClass = TPicture::FileFormat(u".GIF");
    ASSERT_NE(graphicClass, nullptr);
    EXPECT_NE(dynamic_cast<TGIFImage*>(graphicClass().get()), nullptr);
    // After finalizing, the extension lookup fails even for "gif" without a dot, and TearDown then
    // finalizes a second time.
    FinalizeGIFImage();
    EXPECT_EQ(TPicture::FileFormat(u"gif"), nullptr);
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(CF_GIF));
}

TEST_F(GIFImageUnit, PictureLoadsAndSavesGIFFiles) {
    if (Fixtures().empty()) SV_SKIP_WITHOUT_REFERENCE("make_gif_fixtures.py");
    ScratchFolder folder;
    // Each fixture is loaded through the picture's file registry and saved again; the check
    // compares what giflib shows, not the bytes.
    for (const char* name : {"good_im_frames.gif", "good_pil_anim.gif", "good_gs_local.gif"}) {
        SCOPED_TRACE(name);
        TPicture picture;
        picture.LoadFromFile(StrFromUtf8((Fixtures() / name).string()));
        ASSERT_NE(dynamic_cast<TGIFImage*>(picture.Graphic()), nullptr);
        const std::string saved = folder.File(std::string("saved-") + name);
        picture.SaveToFile(StrFromUtf8(saved));
        TDump original, ours;
        ASSERT_TRUE(GiflibRead(Fixtures() / name, original));
        ASSERT_TRUE(GiflibRead(saved, ours));
        EXPECT_EQ(ours.Width, original.Width);
        EXPECT_EQ(ours.Height, original.Height);
        EXPECT_EQ(Shown(ours), Shown(original));
    }
}

TEST_F(GIFImageUnit, ClipboardCarriesTheGIFAndAPicture) {
    TGIFImage image;
    image.SetWidth(6);
    image.SetHeight(4);
    AddFrame(image, 0, 0, 6, 4);
    AddFrame(image, 1, 1, 2, 2);
    // Copying puts both the GIF itself and a bitmap on the clipboard.
    Clipboard()->Assign(&image);
    EXPECT_TRUE(Clipboard()->HasFormat(CF_GIF));
    EXPECT_TRUE(Clipboard()->HasFormat(CF_BITMAP));

    TPicture picture;
    Clipboard()->AssignTo(&picture);
    auto* pasted = dynamic_cast<TGIFImage*>(picture.Graphic());
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(SaveBytes(*pasted), SaveBytes(image));

    TBitmap bitmap;
    Clipboard()->AssignTo(&bitmap);
    ASSERT_EQ(bitmap.Width(), 6);
    // The bitmap is the first frame: at (1, 0) the index is (1 + 0) % 3 = 1, clLime.
    EXPECT_EQ(PixelOf(bitmap, 1, 0), clLime);

    // Data of a format the image does not read.
    TGIFImage other;
    EXPECT_THROW(other.LoadFromClipboardFormat(CF_TEXT, nullptr, nullptr), EInvalidGraphic);
    // A pasted bitmap becomes one frame.
    other.ReductionMethod = rmNone;
    // With no handles given, the bitmap placed on the clipboard above, 6 pixels wide, becomes the
    // one frame.
    other.LoadFromClipboardFormat(CF_BITMAP, nullptr, nullptr);
    EXPECT_EQ(other.Images().GetCount(), 1);
    EXPECT_EQ(other.Width(), 6);
}

TEST(GIFImage, WriteDataOptimizesOnRequest) {
    TGIFImage image;
    AddFrame(image, 0, 0, 4, 4);
    AddFrame(image, 0, 0, 4, 4);
    std::vector<String> stages;
    image.OnProgress = [&](TObject*, TProgressStage, uint8_t, bool, const TRect&,
                           const String& Msg) {
        // Repeated messages of one stage collapse into one entry, so the list holds only the order
        // of the stages.
        if (stages.empty() || stages.back() != Msg) stages.push_back(Msg);
    };
    TMemoryStream plain;
    image.WriteData(plain);
    EXPECT_EQ(stages, std::vector<String>{u"Saving..."});
    const bool saved = GIFImageOptimizeOnStream;
    // The global is restored right after the write, before any check can fail, so later tests see
    // the old value.
    GIFImageOptimizeOnStream = true;
    stages.clear();
    TMemoryStream optimized;
    image.WriteData(optimized);
    GIFImageOptimizeOnStream = saved;
    EXPECT_EQ(stages, (std::vector<String>{u"Optimizing...", u"Saving..."}));
    ScratchFolder folder;
    const auto write = [&](const std::string& Name, TMemoryStream& Stream) {
        WriteBytes(folder.File(Name), std::string(static_cast<const char*>(Stream.Memory()),
                                                  static_cast<size_t>(Stream.GetSize())));
    };
    write("plain.gif", plain);
    write("optimized.gif", optimized);
    TDump before, after;
    ASSERT_TRUE(GiflibRead(folder.File("plain.gif"), before));
    ASSERT_TRUE(GiflibRead(folder.File("optimized.gif"), after));
    // The second frame repeats the first: optimisation may drop it, never change the first.
    ASSERT_FALSE(after.Frames.empty());
    EXPECT_EQ(Shown(after).front(), Shown(before).front());
}

namespace {

// A frame of 48 x 40 pixels of seeded noise over the image's table of 16 colours.
void AddNoiseFrame(TGIFImage& Image, uint32_t Seed) {
    // The frame is not given its own table, so its indexes 0..15 refer to the image's table; each
    // seed always gives the same pixels.
    auto frame = std::make_unique<TGIFSubImage>(&Image);
    frame->DoSetBounds(0, 0, 48, 40);
    std::mt19937 random(Seed);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 48; ++x)
            frame->GetScanline(y)[x] = static_cast<uint8_t>(random() % 16);
    Image.Add(std::move(frame));
}

// Where the blocks of each frame of File start: after the header and table, then after the data
// of the frame before (the extensions before a frame's descriptor are its own).
std::vector<size_t> FrameStarts(const std::string& File) {
    // Walks a whole, well-formed file that ends in ';'.
    const auto byte = [&](size_t At) { return static_cast<uint8_t>(File[At]); };
    const auto table = [](uint8_t Flags) {
        // A table of 2^(n+1) colours of 3 bytes each when bit 0x80 is set: flags 0x83 give 3 * 16
        // = 48 bytes.
        return (Flags & 0x80) != 0 ? 3 * (size_t{2} << (Flags & 7)) : 0;
    };
    // Skips length-prefixed sub-blocks up to the empty one, returning the offset just past it.
    const auto subBlocks = [&](size_t At) {
        while (byte(At) != 0)
            At += 1 + byte(At);
        return At + 1;
    };
    std::vector<size_t> starts;
    // 13 bytes of header and screen descriptor, with the screen's flags at offset 10, come before
    // the global table.
    size_t frame = 13 + table(byte(10));
    for (size_t at = frame; byte(at) != ';';) {
        // An extension skips its introducer and label and then its sub-blocks, without moving
        // frame, so the frame's start stays before its extensions.
        if (byte(at) == '!') {
            at = subBlocks(at + 2);
            continue;
        }
        starts.push_back(frame);
        // A descriptor is 10 bytes with its flags at offset 9, then comes the local table and the
        // LZW code-size byte, then the data; the end of that data is where the next frame starts.
        at = frame = subBlocks(at + 10 + table(byte(at + 9)) + 1);
    }
    return starts;
}

} // namespace

// A file cut short, in its last frame's data (whether its only frame or the second of two), just
// before the empty block that ends that data, in the blocks of its second frame before the data,
// between its frames or before its trailer, loads every frame it holds, a cut one with the rows
// its data held, and the load ends with the flag and raises nothing, as the library's GIF reader
// keeps the rows of a cut file and sets its flag. The frames carry graphic controls, as an
// animation's do.
TEST(GIFImage, ACutFileKeepsItsRowsAndEndsWithTheFlag) {
    ScratchFolder scratch;
    enum class TCutIn {
        LastData,
        LastDataEnd,
        SecondFrameStart,
        SecondControl,
        SecondDescriptor,
        BetweenFrames,
        Trailer
    };
    const struct {
        const char* Name;
        int32_t Frames;
        TCutIn Cut;
        // The frames read, and whether the last of them holds all its rows.
        int32_t Read;
        bool LastWhole;
    } cases[] = {
        {"the only frame's data", 1, TCutIn::LastData, 1, false},
        {"the second frame's data", 2, TCutIn::LastData, 2, false},
        {"the second frame's first byte", 2, TCutIn::SecondFrameStart, 1, true},
        {"the second frame's descriptor", 2, TCutIn::SecondDescriptor, 1, true},
        {"the end of the only frame's data", 1, TCutIn::LastDataEnd, 1, true},
        {"between the frames", 2, TCutIn::BetweenFrames, 1, true},
        {"the trailer", 2, TCutIn::Trailer, 2, true},
        {"the second frame's graphic control", 2, TCutIn::SecondControl, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage source;
        // Sixteen global colours, one for each index the noise frames use.
        for (int32_t i = 0; i < 16; ++i)
            source.GetColorMap().Add(RGB(i * 16, 255 - i * 8, i * 3));
        for (int32_t i = 0; i < c.Frames; ++i) {
            AddNoiseFrame(source, 5 + i);
            TGIFSubImage* frame = source.Images().GetImage(i);
            // Each frame gets a graphic control, so each frame's blocks begin with "!\xF9\x04",
            // which the SecondControl case checks.
            auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
            control->SetDelay(10);
            frame->Extensions().Add(std::move(control));
        }
        const std::string bytes = SaveBytes(source);
        const std::vector<size_t> starts = FrameStarts(bytes);
        ASSERT_EQ(starts.size(), static_cast<size_t>(c.Frames));
        size_t cut = 0;
        switch (c.Cut) {
        case TCutIn::LastData:
            // The middle of the last frame's data: the frames' data take about the same room.
            cut = bytes.size() - bytes.size() / (2 * c.Frames);
            break;
        case TCutIn::SecondFrameStart:
            // Only the '!' of the second frame's graphic control is kept.
            cut = starts[1] + 1;
            break;
        case TCutIn::SecondDescriptor:
            // The control's bytes hold no ',', so the first one found is the descriptor's; the cut
            // keeps ',' with Left and Top but drops Width and Height.
            cut = bytes.find(',', starts[1]) + 5;
            break;
        case TCutIn::LastDataEnd:
            // The file ends with the data's empty block and the trailer.
            cut = bytes.size() - 2;
            break;
        case TCutIn::SecondControl:
            // Inside its four bytes of data.
            ASSERT_EQ(bytes.substr(starts[1], 3), std::string("!\xF9\x04"));
            // Keeps the introducer, label, length and two of the four data bytes.
            cut = starts[1] + 5;
            break;
        case TCutIn::BetweenFrames:
            // The first frame is whole and nothing of the second remains.
            cut = starts[1];
            break;
        case TCutIn::Trailer:
            cut = bytes.size() - 1;
            break;
        }
        WriteBytes(scratch.File("cut.gif"), bytes.substr(0, cut));
        TGIFImage image;
        EXPECT_NO_THROW(image.LoadFromFile(StrFromUtf8(scratch.File("cut.gif"))));
        // Every cut sets the flag and raises nothing.
        EXPECT_TRUE(image.AbortingFlag);
        ASSERT_EQ(image.Images().GetCount(), c.Read);
        TGIFSubImage* whole = source.Images().GetImage(c.Read - 1);
        TGIFSubImage* read = image.Images().GetImage(c.Read - 1);
        // A cut frame still has the full 48 x 40 bytes; only its leading rows come from the file.
        ASSERT_EQ(read->DataSize(), whole->DataSize());
        int32_t kept = 0;
        // Counts the rows, 48 bytes each, that match the source from the top.
        while (kept < 40 && std::equal(whole->Data() + kept * 48, whole->Data() + (kept + 1) * 48,
                                       read->Data() + kept * 48))
            ++kept;
        if (c.LastWhole) {
            EXPECT_EQ(kept, 40);
        } else {
            // Noise barely compresses, so a cut in the middle of the data keeps roughly half the
            // rows; at least 10 of the 40 leaves room for that.
            EXPECT_GE(kept, 10);
            EXPECT_LT(kept, 40);
        }
    }
}
