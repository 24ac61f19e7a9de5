// The block model: colour tables, header, trailer, the frame-list walk and the stream helpers.
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

using namespace gif_test;

namespace {

// Smallest valid GIF: logical screen Width x Height, a table of two colours, one frame of 1 x 1.
std::string TinyGif(const std::string& Signature = "GIF89a") {
    // Callers pass another signature to test the header check; everything after it stays the same,
    // so a load that passes the check ends with a 2-pixel-wide screen and exactly one frame.
    std::string s = Signature;
    s += std::string("\x02\x00\x01\x00\x80\x00\x00", 7);
    s += std::string("\x00\x00\x00\xff\xff\xff", 6);
    s += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    s += std::string("\x02\x02\x44\x01\x00", 5);
    return s + ";";
}

} // namespace

// BitsForColors gives the fewest bits that index N colours, at least 1 once N is 1 or more: 3
// needs 2, 129 needs 8. RowByteCount pads a row's bits up to the alignment: 17 x 1 bit is 32 bits
// (4 bytes) at either alignment, and 3 x 24 = 72 bits rounds to 96, which is 12 bytes.
TEST(GIFStreamHelpers, BitsForColorsAndRows) {
    const int32_t cases[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {129, 8}, {256, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(BitsForColors(c[0]), c[1]) << c[0];
    EXPECT_EQ(RowByteCount(17, 1, 32), 4);
    EXPECT_EQ(RowByteCount(3, 24, 32), 12);
    EXPECT_EQ(RowByteCount(17, 1, 16), 4);
}

TEST(GIFStreamHelpers, ReadByteAnswersZeroAtTheEnd) {
    TMemoryStream stream;
    StreamWriteByte(stream, 7);
    stream.SetPosition(0);
    // The second read is past the end and answers 0 instead of raising, so a reader that needs all
    // its bytes must use StreamReadExact.
    EXPECT_EQ(StreamReadByte(stream), 7);
    EXPECT_EQ(StreamReadByte(stream), 0);
    uint8_t buffer[2];
    stream.SetPosition(0);
    // Only one of the two asked-for bytes is left, so the exact read raises.
    EXPECT_THROW(StreamReadExact(stream, buffer, 2), GIFException);
    // Handlers that catch EInvalidGraphic also catch every GIF error.
    static_assert(std::is_base_of_v<EInvalidGraphic, GIFException>);
}

TEST(GIFColorMap, CapacityGrowsInStepsAndOverflows) {
    TGIFImage image;
    TGIFColorMap& map = image.GetColorMap();
    std::vector<int32_t> capacities;
    // A capacity is recorded only when it changes, so the list shows the growth steps: doubling up
    // to 64, then 32 at a time up to the 256-entry limit.
    for (int32_t i = 0; i < 256; ++i) {
        map.Add(i);
        if (capacities.empty() || capacities.back() != map.Capacity())
            capacities.push_back(map.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 64, 96, 128, 160, 192, 224, 256}));
    // A 257th colour exceeds the 256-entry limit.
    EXPECT_THROW(map.Add(0), GIFException);
}

TEST(GIFColorMap, IndexOfSearchesByDirection) {
    TGIFImage image;
    TGIFColorMap& map = image.GetColorMap();
    for (TColor c : {1, 2, 0x123456, 4, 5, 0x123456, 7})
        map.Add(c);
    // 0x123456 sits at indices 2 and 5. An unoptimized map answers the last match, an optimized
    // one the first.
    EXPECT_EQ(map.IndexOf(0x123456), 5);
    map.SetOptimized(true);
    EXPECT_EQ(map.IndexOf(0x123456), 2);
    EXPECT_EQ(map.IndexOf(0x999999), -1);
    // AddUnique answers the existing index instead of adding a duplicate.
    EXPECT_EQ(map.AddUnique(0x123456), 2);
}

TEST(GIFColorMap, ColorAccessAndErrors) {
    TGIFImage image;
    TWarnings warnings;
    warnings.Attach(image);
    TGIFColorMap& map = image.GetColorMap();
    EXPECT_THROW(map.GetColor(0), GIFException);
    map.Add(RGB(1, 2, 3));
    map.Add(RGB(4, 5, 6));
    EXPECT_EQ(map.GetColor(1), RGB(4, 5, 6));
    // Index 9 is out of range but still answers entry 0, with a warning instead of an exception;
    // only an empty map raises.
    EXPECT_EQ(map.GetColor(9), RGB(1, 2, 3));
    EXPECT_TRUE(warnings.Has(u"Invalid color index"));
    EXPECT_THROW(map.SetColor(2, 0), GIFException);
    EXPECT_THROW(map.Delete(-1), GIFException);
    map.Delete(0);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(map.GetColor(0), RGB(4, 5, 6));
}

TEST(GIFColorMap, SavedWithPowerOfTwoLength) {
    // Each pair is the colours added and the entries written: the table is padded with black to
    // the next power of two, at least 2, so 5 colours take 8 entries (24 bytes).
    const int32_t cases[][2] = {{1, 2}, {2, 2}, {3, 4}, {5, 8}, {200, 256}};
    for (const auto& c : cases) {
        TGIFImage image;
        TGIFColorMap& map = image.GetColorMap();
        for (int32_t i = 0; i < c[0]; ++i)
            map.Add(0x010101 * (i + 1));
        TMemoryStream stream;
        map.SaveToStream(stream);
        EXPECT_EQ(stream.GetSize(), 3 * c[1]) << c[0];
        const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
        for (int32_t i = 3 * c[0]; i < 3 * c[1]; ++i)
            EXPECT_EQ(bytes[i], 0);
    }
}

TEST(GIFColorMap, PaletteExportAndImport) {
    TGIFImage image;
    TGIFColorMap& map = image.GetColorMap();
    map.Add(RGB(10, 20, 30));
    map.Add(RGB(40, 50, 60));
    HPALETTE palette = map.ExportPalette();
    PALETTEENTRY entries[2];
    ASSERT_EQ(GetPaletteEntries(palette, 0, 2, entries), 2u);
    EXPECT_EQ(entries[1].peRed, 40);
    // Exported entries carry PC_NOCOLLAPSE.
    EXPECT_EQ(entries[1].peFlags, PC_NOCOLLAPSE);
    TGIFImage other;
    other.GetColorMap().ImportPalette(palette);
    EXPECT_EQ(other.GetColorMap().GetColor(1), RGB(40, 50, 60));
    DeleteObject(palette);
    // TRGBQuad holds blue, green, red, reserved in that order, so {3, 2, 1} imports as RGB(1, 2,
    // 3).
    const TRGBQuad quads[2] = {{3, 2, 1, 0}, {6, 5, 4, 0}};
    other.GetColorMap().ImportColorTable(quads, 2);
    EXPECT_EQ(other.GetColorMap().GetColor(0), RGB(1, 2, 3));
}

TEST(GIFHeader, SignatureCases) {
    struct TCase {
        std::string Bytes;
        bool Accepted;
    };
    // Each case pairs the bytes with whether loading should succeed: lowercase letters and any
    // version after "GIF" pass, bytes before the signature are passed over, and another signature
    // is refused.
    const TCase cases[] = {{TinyGif("GIF89a"), true},
                           {TinyGif("gif87a"), true},
                           {TinyGif("GIFxyz"), true},
                           {"abcd" + TinyGif("GIF89a"), true},
                           {TinyGif("PNG89a"), false}};
    for (const TCase& c : cases) {
        TGIFImage image;
        if (c.Accepted) {
            LoadBytes(image, c.Bytes);
            EXPECT_EQ(image.Width(), 2);
            EXPECT_EQ(image.Images().GetCount(), 1);
        } else {
            EXPECT_THROW(LoadBytes(image, c.Bytes), GIFException);
        }
    }
}

TEST(GIFHeader, EmptyImageHasNoVersion) {
    TGIFImage image;
    EXPECT_EQ(image.GetVersion(), gvUnknown);
    TMemoryStream stream;
    // Without frames there is no version to write, so saving raises.
    EXPECT_THROW(image.SaveToStream(stream), GIFException);
}

TEST(GIFHeader, PackedByteFromTables) {
    TGIFImage image;
    for (int32_t i = 0; i < 4; ++i)
        image.GetColorMap().Add(i);
    auto frame = std::make_unique<TGIFSubImage>(&image);
    for (int32_t i = 0; i < 200; ++i)
        frame->ColorMap().Add(i);
    frame->DoSetBounds(0, 0, 2, 2);
    image.Add(std::move(frame));
    const std::string bytes = SaveBytes(image);
    // The packed field follows the 6-byte signature and the 4 bytes of screen width and height.
    const auto packed = static_cast<uint8_t>(bytes[10]);
    EXPECT_EQ(packed & 0x80, 0x80);
    // Four global colours need 2 bits, stored as bits minus one, so the low field is 1.
    EXPECT_EQ(packed & 7, 1);
    // The colour-resolution field is 7 (8 bits), although the global table needs only 2 bits, so
    // it follows the frame's 200-colour table.
    EXPECT_EQ((packed >> 4) & 7, 7);
}

TEST(GIFImageList, ZeroBytesMissingTrailerAndUnknownBlocks) {
    std::string base = TinyGif();
    // The trailer is removed, so each tail decides how the stream ends.
    base.pop_back();
    struct TCase {
        std::string Tail;
        int32_t Frames;
        const char16_t* Warning;
    };
    // Each case gives the tail, the frames expected and the warning expected, if any: no trailer
    // at all, zero bytes skipped before the trailer, and an unknown block type.
    const TCase cases[] = {
        {"", 1, nullptr},
        {std::string("\0\0;", 3), 1, nullptr},
        {"x", 1, u"Unknown GIF block type"},
    };
    for (const TCase& c : cases) {
        TGIFImage image;
        TWarnings warnings;
        warnings.Attach(image);
        LoadBytes(image, base + c.Tail);
        EXPECT_EQ(image.Images().GetCount(), c.Frames);
        if (c.Warning != nullptr) {
            EXPECT_TRUE(warnings.Has(c.Warning));
        } else {
            EXPECT_TRUE(warnings.Messages.empty());
        }
    }
}

TEST(GIFImage, SettingsAndProgress) {
    TGIFImage image;
    EXPECT_EQ(image.DrawOptions(), GIFImageDefaultDrawOptions);
    EXPECT_EQ(image.ReductionMethod, rmNetscape);
    EXPECT_EQ(image.CompressionMethod, gcLZW);
    // The speed is clamped to 0..1000.
    image.SetAnimationSpeed(-5);
    EXPECT_EQ(image.AnimationSpeed(), 0);
    image.SetAnimationSpeed(5000);
    EXPECT_EQ(image.AnimationSpeed(), 1000);
    // Reduction bits outside the accepted range raise; 3 is accepted.
    EXPECT_THROW(image.SetReductionBits(2), GIFException);
    EXPECT_THROW(image.SetReductionBits(9), GIFException);
    image.SetReductionBits(3);
    EXPECT_EQ(image.ReductionBits(), 3);
    std::vector<std::pair<TProgressStage, int>> stages;
    image.OnProgress = [&](TObject*, TProgressStage Stage, uint8_t Percent, bool, const TRect&,
                           const String& Msg) {
        EXPECT_EQ(Msg, u"Loading...");
        stages.emplace_back(Stage, Percent);
    };
    LoadBytes(image, TinyGif());
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages.front().first, psStarting);
    // Progress opens with the starting stage and closes with the ending stage at 100 percent.
    EXPECT_EQ(stages.back(), std::make_pair(psEnding, 100));
}

// A block after the first frame that does not parse (a loop sub-block too short; a file cut
// short instead keeps its frames without raising, GIFImageTest).
TEST(GIFImage, FailedLoadRestoresPositionAndKeepsFrames) {
    std::string bytes = TinyGif();
    bytes.pop_back();
    // The explicit length of 18 keeps the embedded zero bytes, which a C-string constructor would
    // stop at.
    bytes += std::string("!\xFF\x0B"
                         "NETSCAPE2.0\x02\x01\x00\x00",
                         18);
    TGIFImage image;
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    EXPECT_THROW(image.LoadFromStream(stream), GIFException);
    // After the failure the stream is back where loading began, and the frame read before the bad
    // block is kept.
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(image.Images().GetCount(), 1);
}

TEST(GIFImage, WidthCannotCutFrames) {
    TGIFImage image;
    LoadBytes(image, TinyGif());
    // Zero would cut the 2 x 1 frame off the screen, so it raises, while widening to 5 is allowed.
    EXPECT_THROW(image.SetWidth(0), GIFException);
    EXPECT_THROW(image.SetHeight(0), GIFException);
    image.SetWidth(5);
    EXPECT_EQ(image.Width(), 5);
}
