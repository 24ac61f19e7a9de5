// Frames: pixels, geometry and the logical screen, saving with and without local tables,
// rendering with masks (plain and dithered), and masked drawing against ImageMagick.
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "platform/gfx/Canvas.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

using namespace gif_test;

namespace {

// Adds a frame of Width x Height at (Left, Top) with pixels (x + y * Width) % Colors.
TGIFSubImage* AddFrame(TGIFImage& Image, uint16_t Left, uint16_t Top, uint16_t Width,
                       uint16_t Height, int32_t Colors) {
    // DoSetBounds sizes the frame and its pixel data before the loop writes into it.
    auto frame = std::make_unique<TGIFSubImage>(&Image);
    frame->DoSetBounds(Left, Top, Width, Height);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            frame->GetScanline(y)[x] = static_cast<uint8_t>((x + y * Width) % Colors);
    // Image takes ownership; the raw pointer stays valid as long as Image does.
    TGIFSubImage* raw = frame.get();
    Image.Add(std::move(frame));
    return raw;
}

void AddColors(TGIFColorMap& Map, int32_t Count) {
    // Colour i is (40i, 255 - 40i, 100); the tests pass counts of at most 4, so every component
    // stays within 0..255.
    for (int32_t i = 0; i < Count; ++i)
        Map.Add(RGB(i * 40, 255 - i * 40, 100));
}

std::vector<uint8_t> Pixels(TGIFSubImage& Frame) {
    return std::vector<uint8_t>(Frame.Data(), Frame.Data() + Frame.DataSize());
}

} // namespace

TEST(GIFFrame, PixelAccess) {
    TGIFImage image;
    TGIFSubImage* frame = AddFrame(image, 0, 0, 3, 2, 6);
    const uint8_t* row = frame->GetScanline(1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{3, 4, 5}));
    // x = 3 is past a width of 3 and row 2 is past a height of 2; both raise instead of reading
    // outside the data.
    EXPECT_THROW(frame->GetPixel(3, 0), GIFException);
    EXPECT_THROW(frame->GetScanline(2), GIFException);
    TGIFSubImage empty(&image);
    EXPECT_TRUE(empty.GetEmpty());
    // A frame with no pixels refuses NeedImage.
    EXPECT_THROW(empty.NeedImage(), GIFException);
}

TEST(GIFFrame, BoundsAndTheLogicalScreen) {
    struct TCase {
        int32_t ScreenWidth, ScreenHeight;
        size_t Warnings;
    };
    // The frame spans 100..150 on both axes. Adding it raises 3 warnings when both screen sides
    // are too small, 2 when only the height is, and 0 for a 0 x 0 screen.
    for (const TCase& c : {TCase{120, 120, 3}, TCase{0, 0, 0}, TCase{200, 120, 2}}) {
        TGIFImage image;
        TWarnings warnings;
        warnings.Attach(image);
        image.Header().SetWidth(static_cast<uint16_t>(c.ScreenWidth));
        image.Header().SetHeight(static_cast<uint16_t>(c.ScreenHeight));
        AddFrame(image, 100, 100, 50, 50, 2);
        // The image grows to cover the frame but never shrinks below the screen, so a width of 200
        // stays 200.
        EXPECT_EQ(image.Width(), std::max(150, c.ScreenWidth));
        EXPECT_EQ(image.Height(), 150);
        EXPECT_EQ(warnings.Messages.size(), c.Warnings) << c.ScreenWidth;
    }
    TGIFImage image;
    TGIFSubImage* frame = AddFrame(image, 0, 0, 10, 4, 7);
    // Resizing discards the pixels, and the new data comes back all zero.
    frame->SetBounds(3, 20);
    EXPECT_EQ(frame->DataSize(), 80);
    EXPECT_EQ(std::count(frame->Data(), frame->Data() + 80, 0), 80);
    // Setting {0, 0, 9, 9} gives a 10 x 10 frame, which reads back as {0, 0, 10, 10}.
    frame->SetBoundsRect({0, 0, 9, 9});
    EXPECT_EQ(frame->GetBoundsRect(), (TRect{0, 0, 10, 10}));
    frame->DoSetBounds(5, 5, 10, 10);
    // Scaling maps screen coordinates to the 40 x 40 target: x scaled by 40/20 gives 10 and 30; y
    // scaled by 40/15 gives 13 (13.3 truncated) and 40.
    const TRect scaled = frame->ScaleRect({0, 0, 40, 40});
    // The screen is 20 x 15 by now.
    EXPECT_EQ(scaled, (TRect{10, 13, 30, 40}));
}

TEST(GIFFrame, HugeFramesRaiseInsteadOfAllocating) {
    TGIFImage image;
    TGIFSubImage frame(&image);
    // 65535 x 65535 would need about 4 GB; the call throws and leaves no data behind.
    EXPECT_THROW(frame.DoSetBounds(0, 0, 65535, 65535), GIFException);
    EXPECT_EQ(frame.DataSize(), 0);
    // A file whose frame is far larger than its data could code is refused before allocating.
    std::string bytes("GIF89a\xff\xff\xff\xff\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    bytes += std::string("\x2c\x00\x00\x00\x00\xff\xff\xff\xff\x00\x02\x02\x44\x01\x00;", 16);
    TGIFImage loaded;
    EXPECT_THROW(LoadBytes(loaded, bytes), GIFException);
}

TEST(GIFFrame, ZeroSizeDescriptorTakesTheScreen) {
    std::string bytes("GIF89a\x05\x00\x03\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    bytes += std::string("\x2c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x02\x44\x01\x00;", 16);
    TGIFImage image;
    TWarnings warnings;
    warnings.Attach(image);
    LoadBytes(image, bytes);
    TGIFSubImage* frame = image.Images().GetImage(0);
    // The zero-size frame takes the screen's 5 x 3, and a warning is raised.
    EXPECT_EQ(frame->Width(), 5);
    EXPECT_EQ(frame->Height(), 3);
    EXPECT_TRUE(warnings.Has(u"Image exceeds Logical Screen size"));
}

TEST(GIFFrame, InterlaceFlagOnSaving) {
    // The same frame is saved once against the global table and once with a local table of 4
    // colours.
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local table" : "global table");
        TGIFImage image;
        AddColors(image.GetColorMap(), 4);
        TGIFSubImage* frame = AddFrame(image, 0, 0, 6, 11, 4);
        if (local) AddColors(frame->ColorMap(), 4);
        frame->SetInterlaced(true);
        TGIFImage back;
        LoadBytes(back, SaveBytes(image));
        TGIFSubImage* loaded = back.Images().GetImage(0);
        // Only the global-table save reads back as interlaced; the pixels match either way.
        EXPECT_EQ(loaded->GetInterlaced(), !local);
        EXPECT_EQ(Pixels(*loaded), Pixels(*frame));
    }
}

TEST(GIFFrame, ExtensionsOnlyFrame) {
    TGIFImage image;
    AddColors(image.GetColorMap(), 2);
    AddFrame(image, 0, 0, 2, 2, 2);
    // A frame with no pixels that holds only a comment.
    auto tail = std::make_unique<TGIFSubImage>(&image);
    auto comment = std::make_unique<TGIFCommentExtension>(tail.get());
    comment->Text().Add(u"end");
    tail->Extensions().Add(std::move(comment));
    image.Add(std::move(tail));
    const std::string bytes = SaveBytes(image);
    // The empty frame saves as its comment alone, just before the trailer.
    EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("\x21\xFE\x03"
                                                          "end\x00;",
                                                          8));
    TGIFImage back;
    LoadBytes(back, bytes);
    ASSERT_EQ(back.Images().GetCount(), 2);
    // Reloading keeps it as a second, empty frame, and saving again gives identical bytes.
    EXPECT_TRUE(back.Images().GetImage(1)->GetEmpty());
    EXPECT_EQ(SaveBytes(back), bytes);
}

TEST(GIFFrame, RenderingAndMasks) {
    struct TCase {
        uint16_t Width;
        int32_t Transparent;
        bool Dither;
        bool MaskExpected;
    };
    // Width 17 with transparent index 2, both plain and dithered; width 5 whose transparent index
    // (9 & 3 = 1) is wiped from the pixels; width 5 with no control extension. Only the first two
    // expect a mask.
    const TCase cases[] = {
        {17, 2, false, true}, {17, 2, true, true}, {5, 9, false, false}, {5, -1, false, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " " + std::to_string(c.Transparent) +
                     (c.Dither ? " dithered" : ""));
        TGIFImage image;
        image.SetDrawOptions(c.Dither ? DrawOption(goDither) : 0);
        AddColors(image.GetColorMap(), 4);
        image.GetColorMap().SetColor(2, RGB(255, 255, 255));
        TGIFSubImage* frame = AddFrame(image, 0, 0, c.Width, 3, 4);
        if (c.Transparent >= 0) {
            auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
            // & 3 maps 9 to index 1, which lies inside the 4-colour table.
            gce->SetTransparentColorIndex(static_cast<uint8_t>(c.Transparent & 3));
            if (c.Transparent > 3) frame->GetScanline(0)[0] = 0;
            gce->SetTransparent(true);
            frame->Extensions().Add(std::move(gce));
            // Every pixel equal to the transparent index is set to 0, so no pixel is transparent
            // and no mask is expected.
            if (c.Transparent > 3)
                for (int32_t y = 0; y < 3; ++y)
                    for (int32_t x = 0; x < c.Width; ++x)
                        if (frame->GetPixel(x, y) == (c.Transparent & 3))
                            frame->GetScanline(y)[x] = 0;
        }
        TBitmap* bitmap = frame->GetBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
        EXPECT_EQ(frame->HasMask(), c.MaskExpected);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < c.Width; ++x) {
                const uint8_t index = frame->GetPixel(x, y);
                const TRGBQuad colour =
                    bitmap->ColorTable()[static_cast<const uint8_t*>(bitmap->ScanLine(y))[x]];
                // The dithered case checks only transparent pixels; the plain case checks that
                // every pixel maps through the bitmap palette to its own colour in the map.
                if (c.Dither && index == c.Transparent) {
                    // The fill of a transparent pixel is the web colour of the transparent colour.
                    EXPECT_EQ(static_cast<const uint8_t*>(bitmap->ScanLine(y))[x], 215);
                } else if (!c.Dither) {
                    EXPECT_EQ(RGB(colour.rgbRed, colour.rgbGreen, colour.rgbBlue),
                              image.GetColorMap().GetColor(index));
                }
            }
        if (!c.MaskExpected) continue;
        BITMAP mask;
        ASSERT_GT(GetObjectW(frame->Mask(), sizeof(mask), &mask), 0);
        // 17 one-bit pixels take 3 bytes, padded to an even 4 per row.
        EXPECT_EQ(mask.bmWidthBytes, 4);
        EXPECT_EQ(mask.bmBitsPixel, 1);
        // The mask is selected into a memory DC so GetPixel can read it; the old object is put
        // back before the DC is deleted.
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, frame->Mask());
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < c.Width; ++x)
                EXPECT_EQ(GetPixel(dc, x, y), frame->GetPixel(x, y) == 2 ? 0xFFFFFFu : 0u);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
}

TEST(GIFFrame, MaskedDrawingMatchesImageMagick) {
    if (!ToolExists("/usr/bin/convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    ScratchFolder folder;
    TGIFImage image;
    AddColors(image.GetColorMap(), 4);
    TGIFSubImage* frame = AddFrame(image, 0, 0, 12, 8, 4);
    auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
    gce->SetTransparentColorIndex(1);
    gce->SetTransparent(true);
    frame->Extensions().Add(std::move(gce));
    // goTransparent makes Draw honour the transparent index.
    image.SetDrawOptions(DrawOption(goTransparent));
    WriteBytes(folder.Path() / "frame.gif", SaveBytes(image));
    TBitmap canvas;
    canvas.SetPixelFormat(pf24bit);
    canvas.SetSize(12, 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x)
            canvas.Canvas()->SetPixels(x, y, RGB(x * 20, y * 30, 7));
    canvas.SaveToFile(StrFromUtf8((folder.Path() / "background.bmp").string()));
    // Draws onto the canvas in place, the same operation convert performs with -composite on the
    // saved files.
    frame->Draw(*canvas.Canvas(), {0, 0, 12, 8}, true, false);
    std::string out;
    ASSERT_TRUE(RunTool("/usr/bin/convert '" + (folder.Path() / "background.bmp").string() + "' '" +
                            (folder.Path() / "frame.gif").string() + "' -composite -depth 8 rgb:-",
                        out));
    // Raw 8-bit rgb output, 3 bytes per pixel in row order: 12 x 8 x 3 = 288 bytes.
    ASSERT_EQ(out.size(), 12u * 8 * 3);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            const TColor ours = canvas.Canvas()->Pixels(x, y);
            const size_t p = 3 * static_cast<size_t>(y * 12 + x);
            EXPECT_EQ(ours, RGB(static_cast<uint8_t>(out[p]), static_cast<uint8_t>(out[p + 1]),
                                static_cast<uint8_t>(out[p + 2])))
                << x << "," << y;
        }
}

TEST(GIFFrame, ControlBlockOfSizeFiveReadsEverywhere) {
    std::string bytes("GIF89a\x02\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    bytes += std::string("\x21\xF9\x05\x05\x0A\x00\x01\x07\x00", 9);
    bytes += std::string("\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 16);
    TGIFImage image;
    LoadBytes(image, bytes);
    ScratchFolder folder;
    const auto file = folder.Path() / "resaved.gif";
    // The re-saved file is checked by giflib and by ImageMagick, outside this library.
    WriteBytes(file, SaveBytes(image));
    TDump dump;
    ASSERT_TRUE(GiflibRead(file, dump));
    ASSERT_EQ(dump.Frames.size(), 1u);
    // giflib must find transparent index 1, kept through the resave.
    EXPECT_EQ(dump.Frames[0].Transparent, 1);
    if (!ToolExists("identify")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick identify");
    std::string out;
    // stderr is merged into the output, so exactly one line means a single frame and no complaint.
    EXPECT_TRUE(RunTool("identify '" + file.string() + "' 2>&1", out));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}
