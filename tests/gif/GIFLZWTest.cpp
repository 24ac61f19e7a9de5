// Image data coding: decoding against giflib over files of three writers, damaged data, the two
// encoders read back by giflib, gifsicle and ImageMagick, hostile input, and the decoder against
// a pixel-at-a-time model on random valid and damaged code streams.
#include "gif/GIFLZW.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

using namespace gif_test;

namespace {

// Lists the map as 0xRRGGBB values in index order, in the same form as the giflib dump's tables.
std::vector<uint32_t> TableOf(const TGIFColorMap& Map) {
    std::vector<uint32_t> table;
    for (int32_t i = 0; i < Map.Count(); ++i)
        table.push_back(Rgb(Map.Data()[i]));
    return table;
}

// Our reading of File equals giflib's: screen, tables, places, interlace, transparency, pixels.
void ExpectSameAsGiflib(const std::filesystem::path& File) {
    SCOPED_TRACE(File.filename().string());
    TDump dump;
    // giflib's reading of the file is the reference; if giflib cannot read it, the test stops
    // here.
    ASSERT_TRUE(GiflibRead(File, dump));
    TGIFImage image;
    TWarnings warnings;
    // Warnings are collected so that a clean file producing any warning fails the test.
    warnings.Attach(image);
    LoadBytes(image, ReadBytes(File));
    EXPECT_TRUE(warnings.Messages.empty());
    EXPECT_EQ(image.Width(), dump.Width);
    EXPECT_EQ(image.Height(), dump.Height);
    EXPECT_EQ(TableOf(image.GetColorMap()), dump.Global);
    int32_t frameIndex = 0;
    for (int32_t i = 0; i < image.Images().GetCount(); ++i) {
        TGIFSubImage* frame = image.Images().GetImage(i);
        // Frames without image data are skipped, so frameIndex counts only the frames compared
        // with the dump.
        if (frame->GetEmpty()) continue;
        ASSERT_LT(frameIndex, static_cast<int32_t>(dump.Frames.size()));
        const TDumpFrame& expected = dump.Frames[frameIndex++];
        EXPECT_EQ(frame->Left(), expected.Left);
        EXPECT_EQ(frame->Top(), expected.Top);
        EXPECT_EQ(frame->Width(), expected.Width);
        EXPECT_EQ(frame->Height(), expected.Height);
        EXPECT_EQ(frame->GetInterlaced(), expected.Interlaced);
        EXPECT_EQ(TableOf(frame->ColorMap()), expected.Local);
        const TGIFGraphicControlExtension* gce = frame->GraphicControlExtension();
        // -1 stands for no transparency, both here and in the dump.
        EXPECT_EQ(gce != nullptr && gce->GetTransparent() ? gce->GetTransparentColorIndex() : -1,
                  expected.Transparent);
        EXPECT_EQ(std::vector<uint8_t>(frame->Data(), frame->Data() + frame->DataSize()),
                  expected.Pixels);
    }
    // Both readings must hold the same number of frames with image data.
    EXPECT_EQ(frameIndex, static_cast<int32_t>(dump.Frames.size()));
}

std::vector<std::filesystem::path> FixtureFiles(const std::string& Prefix) {
    std::vector<std::filesystem::path> files;
    // Takes the .gif files whose names start with Prefix; an empty prefix takes them all.
    for (const auto& entry : std::filesystem::directory_iterator(Fixtures()))
        if (entry.path().extension() == ".gif" &&
            entry.path().filename().string().rfind(Prefix, 0) == 0)
            files.push_back(entry.path());
    // Sorting gives the same order on every run, since the directory iterator guarantees none.
    std::sort(files.begin(), files.end());
    return files;
}

// An image of one frame of Width x Height with pixels from Pixel(x, y) and a table of Colors.
std::unique_ptr<TGIFImage> MakeImage(int32_t Width, int32_t Height, int32_t Colors,
                                     uint8_t (*Pixel)(int32_t, int32_t), bool Interlaced,
                                     bool Local) {
    auto image = std::make_unique<TGIFImage>();
    // The frame is made with the image as its owner and then moved into the image by Add.
    auto frame = std::make_unique<TGIFSubImage>(image.get());
    // Local selects the frame's own table, otherwise the image's global table is filled.
    TGIFColorMap& map = Local ? static_cast<TGIFColorMap&>(frame->ColorMap())
                              : static_cast<TGIFColorMap&>(image->GetColorMap());
    for (int32_t i = 0; i < Colors; ++i)
        map.Add(RGB(i, 255 - i, i * 7));
    frame->DoSetBounds(0, 0, static_cast<uint16_t>(Width), static_cast<uint16_t>(Height));
    frame->SetInterlaced(Interlaced);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            frame->GetScanline(y)[x] = static_cast<uint8_t>(Pixel(x, y) % Colors);
    image->Add(std::move(frame));
    return image;
}

uint8_t Noise(int32_t X, int32_t Y) {
    // A multiplicative hash of the position, which gives little for LZW strings to repeat.
    return static_cast<uint8_t>((X * 2654435761u + Y * 40503u) >> 13);
}
uint8_t Stripes(int32_t X, int32_t Y) {
    // Three-pixel-wide columns of three values, shifting by one per row.
    return static_cast<uint8_t>((X / 3 + Y) % 3);
}
uint8_t OneColour(int32_t, int32_t) {
    return 1;
}
uint8_t TwoColours(int32_t X, int32_t Y) {
    // A checkerboard of indices 0 and 1.
    return static_cast<uint8_t>((X ^ Y) & 1);
}
// Wide bands: long strings that run across rows.
uint8_t Bands(int32_t X, int32_t Y) {
    // Moving one row down equals moving three pixels right, so each index covers 97 steps along
    // the diagonal.
    return static_cast<uint8_t>((X + 3 * Y) / 97);
}
// Smooth areas with texture in the low bits, as photographs reduced to 256 colours look.
uint8_t PhotoLike(int32_t X, int32_t Y) {
    const uint32_t h = (static_cast<uint32_t>(X) * 2654435761u) ^ (Y * 40503u);
    // Blocks 16 wide and 12 tall step by 1 across and by 5 down, and the top two bits of the hash
    // add 0 to 3.
    return static_cast<uint8_t>(X / 16 + (Y / 12) * 5 + ((h >> 28) & 3));
}

// The sub-block sizes of the first image data block of a saved file.
std::vector<int> DataBlockSizes(const std::string& Bytes, int& MinCodeSize) {
    // Byte 10 is the logical screen's packed field; bit 7 marks a global table of 3 * 2^(n+1)
    // bytes, and n = 7 gives 768.
    const auto screen = static_cast<uint8_t>(Bytes[10]);
    // 13 is the 6-byte signature plus the 7-byte screen descriptor.
    size_t p = 13 + ((screen & 0x80) ? 3 * (2u << (screen & 7)) : 0);
    // Skips every extension: the introducer and label, then sub-blocks up to the zero length.
    while (Bytes[p] == '!') {
        p += 2;
        while (Bytes[p] != 0)
            p += 1 + static_cast<uint8_t>(Bytes[p]);
        ++p;
    }
    // p is at the image separator, and the descriptor's packed field is its tenth byte.
    const auto packed = static_cast<uint8_t>(Bytes[p + 9]);
    p += 10;
    if (packed & 0x80) p += 3 * (2u << (packed & 7));
    // The byte after the descriptor and any local table is the minimum code size.
    MinCodeSize = static_cast<uint8_t>(Bytes[p++]);
    std::vector<int> sizes;
    // Collects lengths up to the terminator, so only the first image's data is read; the file must
    // be well formed.
    while (p < Bytes.size() && Bytes[p] != 0) {
        sizes.push_back(static_cast<uint8_t>(Bytes[p]));
        p += 1 + static_cast<uint8_t>(Bytes[p]);
    }
    return sizes;
}

// Plain LZW as a GIF encoder writes it, pixels in walk order, with a map for the strings: the
// minimum code size, 255-byte sub-blocks and the terminator. A code widens after the code that
// finds the next free code above the widest of the current width; code 4095 is never given out.
// A pixel at or above Limit stops the save: the whole bytes of the codes before it stay, in
// sub-blocks without the terminator.
std::string ModelLZW(const std::vector<uint8_t>& Pixels, int32_t BitsPerPixel,
                     int32_t Limit = 256) {
    // GIF needs a code size of at least 2, so 1-bit pixels are coded as 2-bit ones.
    const int32_t bitsPerPixel = std::max(BitsPerPixel, 2);
    // The clear code is 2^bits and the end code is one above it, so the first free code is clear +
    // 2.
    const int32_t clear = 1 << bitsPerPixel;
    std::string bytes;
    uint64_t bucket = 0;
    int32_t held = 0;
    int32_t width = bitsPerPixel + 1;
    // Codes are packed least significant bit first, and each whole byte leaves the bucket as soon
    // as it fills.
    const auto put = [&](int32_t Code) {
        bucket |= uint64_t(Code) << held;
        for (held += width; held >= 8; held -= 8, bucket >>= 8)
            bytes += static_cast<char>(bucket & 0xFF);
    };
    // A string is keyed by its prefix code shifted left 8 bits, with the next pixel in the low
    // bits.
    std::map<uint32_t, int32_t> strings;
    int32_t next = clear + 2;
    const auto putAndWiden = [&](int32_t Code) {
        put(Code);
        // With a width of 9 the bound is 511, so once next reaches 512 the code just written was
        // the last 9-bit one. At width 12 the bound of 4096 is never passed.
        if (next > (width == 12 ? 4096 : (1 << width) - 1)) ++width;
    };
    put(clear);
    // stop is the index of the first pixel at or above Limit, or the pixel count when there is
    // none.
    const size_t stop =
        std::find_if(Pixels.begin(), Pixels.end(), [&](uint8_t P) { return P >= Limit; }) -
        Pixels.begin();
    const bool stopped = stop < Pixels.size();
    // Pixels must not be empty. When the first pixel stops the save, only the 9-bit clear code's
    // one whole byte is kept.
    int32_t prefix = Pixels[0];
    for (size_t i = 1; i < stop; ++i) {
        const uint32_t key = (uint32_t(prefix) << 8) | Pixels[i];
        if (const auto found = strings.find(key); found != strings.end()) {
            prefix = found->second;
            continue;
        }
        putAndWiden(prefix);
        prefix = Pixels[i];
        // At 4095 a clear goes out at the current width before the width resets, so the reader
        // sees it with the old width.
        if (next == 4095) {
            put(clear);
            width = bitsPerPixel + 1;
            strings.clear();
            next = clear + 2;
        } else {
            strings[key] = next++;
        }
    }
    // Only a save that was not stopped writes the last string, the end code and the partly filled
    // final byte.
    if (!stopped) {
        putAndWiden(prefix);
        put(clear + 1);
        if (held > 0) bytes += static_cast<char>(bucket & 0xFF);
    }
    // The block opens with the code size byte, then length-prefixed sub-blocks of at most 255
    // bytes.
    std::string block(1, static_cast<char>(bitsPerPixel));
    for (size_t p = 0; p < bytes.size(); p += 255) {
        block += static_cast<char>(std::min<size_t>(255, bytes.size() - p));
        block += bytes.substr(p, 255);
    }
    return stopped ? block : block + '\0';
}

// The rows of Pixels in the order an encoder walks them.
std::vector<uint8_t> WalkOrder(const std::vector<uint8_t>& Pixels, int32_t Width, int32_t Height,
                               bool Interlaced) {
    std::vector<uint8_t> walked;
    // Interlaced rows are walked in four passes: from row 0 every 8th, from 4 every 8th, from 2
    // every 4th, then every odd row. A height of 5 walks 0, 4, 2, 1, 3.
    const int32_t starts[4] = {0, 4, 2, 1};
    const int32_t steps[4] = {8, 8, 4, 2};
    for (int32_t pass = 0; pass < (Interlaced ? 4 : 1); ++pass)
        for (int32_t y = Interlaced ? starts[pass] : 0; y < Height;
             y += Interlaced ? steps[pass] : 1)
            walked.insert(walked.end(), Pixels.begin() + int64_t{y} * Width,
                          Pixels.begin() + int64_t{y + 1} * Width);
    return walked;
}

std::string EncodedBlock(TGIFEncoder& Encoder, const std::vector<uint8_t>& Pixels, int32_t Width,
                         int32_t Height, bool Interlaced, int32_t Bits, int32_t Limit) {
    TMemoryStream stream;
    // Whatever the encoder wrote before throwing stays in the stream, so the caller can compare
    // partial output.
    Encoder.EncodeBlock(stream, Bits, Width, Height, Interlaced, Pixels.data(), Limit);
    return std::string(static_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.GetSize()));
}

uint64_t Fnv1a(const std::string& Bytes) {
    // 64-bit FNV-1a with its standard offset basis and prime.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : Bytes)
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return hash;
}

} // namespace

TEST(GIFDecoder, AgreesWithGiflib) {
    // Without the generated fixtures the test is skipped instead of failing.
    if (Fixtures().empty())
        SV_SKIP_WITHOUT_REFERENCE("make_gif_fixtures.py (Pillow, gifsicle, ImageMagick)");
    const auto files = FixtureFiles("good_");
    // At least twelve good files are required, so a partly generated fixture set fails.
    ASSERT_GE(files.size(), 12u);
    for (const auto& file : files)
        ExpectSameAsGiflib(file);
}

TEST(GIFDecoder, DamagedDataWarnsAndFills) {
    if (Fixtures().empty()) SV_SKIP_WITHOUT_REFERENCE("make_gif_fixtures.py");
    const std::pair<const char*, const char16_t*> cases[] = {
        {"bad_early_end", nullptr},
        {"bad_truncated", u"Premature end of data"},
        {"bad_empty_block", u"Decoder bit buffer under-run"}};
    for (const auto& [name, warning] : cases) {
        SCOPED_TRACE(name);
        // Each case has a text file holding the width, the height and the expected pixels as hex,
        // two digits per pixel.
        std::ifstream expected(Fixtures() / (std::string(name) + ".txt"));
        int32_t width = 0, height = 0;
        std::string hex;
        expected >> width >> height >> hex;
        TGIFImage image;
        TWarnings warnings;
        warnings.Attach(image);
        LoadBytes(image, ReadBytes(Fixtures() / (std::string(name) + ".gif")));
        ASSERT_EQ(image.Images().GetCount(), 1);
        TGIFSubImage* frame = image.Images().GetImage(0);
        // Damaged data still yields a full-size frame, and the pixels the data did not reach are
        // compared as they are.
        ASSERT_EQ(frame->DataSize(), int64_t{width} * height);
        std::vector<uint8_t> pixels;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            pixels.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(std::vector<uint8_t>(frame->Data(), frame->Data() + frame->DataSize()), pixels);
        // bad_early_end checks only its pixels, not any particular warning.
        if (warning != nullptr) {
            EXPECT_TRUE(warnings.Has(warning));
        }
    }
}

TEST(GIFDecoder, RefusesLargeCodeSizes) {
    // Every code size tried is above 8, the largest a GIF allows.
    for (uint8_t size : {9, 12, 255}) {
        std::string bytes("GIF89a\x02\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
        bytes += std::string("\x2c\x00\x00\x00\x00\x02\x00\x01\x00\x00", 10);
        // The code size under test is the only byte that changes between runs.
        bytes += static_cast<char>(size);
        bytes += std::string("\x03\xff\xff\xff\x00;", 6);
        TGIFImage image;
        TWarnings warnings;
        warnings.Attach(image);
        LoadBytes(image, bytes);
        EXPECT_TRUE(warnings.Has(u"Invalid LZW code size"));
        // The frame is still added, and reading goes on to the trailer without complaining about
        // it.
        EXPECT_EQ(image.Images().GetCount(), 1);
        EXPECT_FALSE(warnings.Has(u"Invalid Image trailer"));
    }
}

TEST(GIFDecoder, CircularTableStops) {
    // Min code size 2: after clear, codes that make entry 6 refer to entry 7 and 7 to 6.
    std::vector<std::pair<int, int>> codes = {{4, 3}, {0, 3}};
    // A long run of codes at the free entry builds a chain; then a code far above the table
    // makes old-code cycles through stale entries: whatever the data, decoding ends.
    std::mt19937 rng(5);
    // The random 12-bit codes are packed at 12 bits, while the decoder reads them at its own
    // widths, so their values as read cannot be predicted. The fixed seed makes every run read the
    // same data.
    for (int i = 0; i < 4000; ++i)
        codes.push_back({static_cast<int>(rng() % 4096), 12});
    std::string data;
    uint32_t bucket = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        bucket |= static_cast<uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            data += static_cast<char>(bucket & 0xFF);
            bucket >>= 8;
            bits -= 8;
        }
    }
    std::string bytes("GIF89a\x40\x00\x40\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    bytes += std::string("\x2c\x00\x00\x00\x00\x40\x00\x40\x00\x00\x02", 11);
    for (size_t p = 0; p < data.size(); p += 255) {
        const size_t n = std::min<size_t>(255, data.size() - p);
        bytes += static_cast<char>(n);
        bytes += data.substr(p, n);
    }
    bytes += std::string("\0;", 2);
    TGIFImage image;
    // Decoding may end normally or throw; only GIFException is caught, and it must be the
    // circular-entry one.
    try {
        LoadBytes(image, bytes);
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), u"Circular decoder table entry");
    }
}

TEST(GIFEncoder, BothEncodersReadBackEverywhere) {
    struct TCase {
        const char* Name;
        int32_t Width, Height, Colors;
        uint8_t (*Pixel)(int32_t, int32_t);
        bool Interlaced, Local;
    };
    const TCase cases[] = {
        {"noise70000", 350, 200, 256, Noise, false, false},
        {"stripes", 37, 11, 3, Stripes, false, true},
        {"twocolours", 16, 9, 2, TwoColours, false, false},
        {"onecolour", 100, 60, 2, OneColour, false, false},
        {"interlaced_h1", 7, 1, 4, Noise, true, false},
        {"interlaced_h2", 7, 2, 4, Noise, true, false},
        {"interlaced_h3", 7, 3, 4, Noise, true, false},
        {"interlaced_h4", 7, 4, 4, Noise, true, false},
        {"interlaced_h5", 7, 5, 4, Noise, true, false},
        {"interlaced_h37", 9, 37, 16, Stripes, true, false},
        {"bands", 320, 200, 256, Bands, false, false},
        {"bands_interlaced", 133, 111, 256, Bands, true, false},
    };
    ScratchFolder folder;
    // The external readers are optional, and without them the giflib and read-back checks still
    // run.
    const bool tools = ToolExists("gifsicle") && ToolExists("identify");
    for (const TCase& c : cases)
        for (TGIFCompression compression : {gcLZW, gcRLE}) {
            SCOPED_TRACE(std::string(c.Name) + (compression == gcRLE ? " rle" : " lzw"));
            auto image = MakeImage(c.Width, c.Height, c.Colors, c.Pixel, c.Interlaced, c.Local);
            image->CompressionMethod = compression;
            const std::string bytes = SaveBytes(*image);
            int minCodeSize = 0;
            const std::vector<int> sizes = DataBlockSizes(bytes, minCodeSize);
            // The code size is the table's bit count, but never below 2.
            EXPECT_EQ(minCodeSize, std::max(BitsForColors(c.Colors), 2));
            // Every sub-block except the last must be a full 255 bytes.
            for (size_t i = 0; i + 1 < sizes.size(); ++i)
                EXPECT_EQ(sizes[i], 255);
            const auto file = folder.Path() / (std::string(c.Name) + ".gif");
            WriteBytes(file, bytes);
            ExpectSameAsGiflib(file);
            TGIFImage back;
            LoadBytes(back, bytes);
            TGIFSubImage* frame = back.Images().GetImage(0);
            // Beyond giflib's reading, the frame loaded back must give Pixel(x, y) % Colors at
            // each position.
            for (int32_t y = 0; y < c.Height; ++y)
                for (int32_t x = 0; x < c.Width; ++x)
                    ASSERT_EQ(frame->GetPixel(x, y), c.Pixel(x, y) % c.Colors) << x << "," << y;
            if (!tools) continue;
            std::string out;
            EXPECT_TRUE(RunTool("gifsicle --info '" + file.string() + "' 2>&1", out));
            EXPECT_EQ(out.find("warning"), std::string::npos) << out;
            // The check counts any mention of "identify" in the output as a complaint.
            EXPECT_TRUE(RunTool("identify '" + file.string() + "' 2>&1", out));
            EXPECT_EQ(out.find("identify"), std::string::npos) << out;
        }
    // The skip comes after the loop, so every case has already been checked against giflib.
    if (!tools) SV_SKIP_WITHOUT_REFERENCE("gifsicle and identify");
}

TEST(GIFEncoder, RunLengthIsShortForOneColour) {
    auto image = MakeImage(1000, 1000, 2, OneColour, false, false);
    image->CompressionMethod = gcRLE;
    const std::string rle = SaveBytes(*image);
    // One code per pixel would take at least 3 bits each.
    EXPECT_LT(rle.size(), 1000000u * 3 / 8 / 20);
    TGIFImage back;
    LoadBytes(back, rle);
    TGIFSubImage* frame = back.Images().GetImage(0);
    ASSERT_EQ(frame->DataSize(), 1000000);
    EXPECT_EQ(std::count(frame->Data(), frame->Data() + frame->DataSize(), 1), 1000000);
}

TEST(GIFEncoder, ColourOutsideTheTableFails) {
    auto image = MakeImage(4, 4, 3, Stripes, false, true);
    // Index 3 lies outside a three-colour table.
    image->Images().GetImage(0)->GetScanline(0)[0] = 3;
    TMemoryStream stream;
    EXPECT_THROW(image->SaveToStream(stream), GIFException);
}

// Seeded random frames of every depth, shape, texture and walk: the LZW encoder's bytes equal
// the plain model's, through the table resets and code widenings of large frames.
TEST(GIFEncoder, LZWMatchesThePlainModel) {
    std::mt19937 rng(79);
    for (int round = 0; round < 120; ++round) {
        // Depths run 1 to 8 bits, and every fourth round takes a frame up to 700 x 300, large
        // enough to fill the table and force resets.
        const int32_t bits = 1 + static_cast<int32_t>(rng() % 8);
        const int32_t width = 1 + static_cast<int32_t>(rng() % (round % 4 == 0 ? 700 : 60));
        const int32_t height = 1 + static_cast<int32_t>(rng() % (round % 4 == 0 ? 300 : 60));
        const bool interlaced = rng() % 3 == 0;
        const int32_t texture = static_cast<int32_t>(rng() % 4);
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t noise = static_cast<uint32_t>(rng());
                // Texture 0 is pure noise, 1 is 7 x 5 blocks with a low-bit jitter, 2 is long
                // diagonal bands, and 3 is mostly flat with one noisy pixel in sixteen.
                const uint32_t value = texture == 0   ? noise
                                       : texture == 1 ? (x / 7 + y / 5) + (noise & 1)
                                       : texture == 2 ? (x + 3 * y) / 97
                                                      : (noise % 16 == 0 ? noise : x / 50);
                // Masking with (1 << bits) - 1 keeps every pixel inside the depth, so nothing
                // stops the save.
                pixels[static_cast<size_t>(y) * width + x] =
                    static_cast<uint8_t>(value & ((1u << bits) - 1));
            }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(width) + " x " +
                     std::to_string(height) + ", " + std::to_string(bits) + " bits" +
                     (interlaced ? ", interlaced" : ""));
        TLZWEncoder encoder;
        // A limit of 1 << bits admits every pixel, so both sides produce complete blocks.
        ASSERT_EQ(EncodedBlock(encoder, pixels, width, height, interlaced, bits, 1 << bits),
                  ModelLZW(WalkOrder(pixels, width, height, interlaced), bits));
    }
}

// Saves stopped by a colour outside the table at the first or the last pixel, in a later pass or
// past table resets, and frames whose rows of 65535 pixels hold more codes than the coder writes
// out at once: the bytes are the plain model's, up to the pixel that stops the save.
TEST(GIFEncoder, LZWStopsAsThePlainModel) {
    struct TCase {
        const char* Name;
        int32_t Width, Height;
        bool Interlaced;
        // The pixel outside the table; none when X is -1.
        int32_t X, Y;
    };
    const TCase cases[] = {
        {"1 x 1", 1, 1, false, 0, 0},
        {"first pixel", 40, 30, false, 0, 0},
        {"last pixel", 40, 30, false, 39, 29},
        {"last pixel interlaced", 40, 30, true, 39, 29},
        {"first pixel of the third pass", 40, 30, true, 0, 2},
        {"past table resets", 300, 100, false, 123, 71},
        {"column interlaced", 1, 500, true, 0, 499},
        {"rows of 65535 interlaced", 65535, 3, true, -1, 0},
        {"last pixel of rows of 65535", 65535, 2, false, 65534, 1},
    };
    std::mt19937 rng(5);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> pixels(static_cast<size_t>(c.Width) * c.Height);
        for (uint8_t& pixel : pixels)
            pixel = static_cast<uint8_t>(rng() % 200);
        if (c.X >= 0) pixels[static_cast<size_t>(c.Y) * c.Width + c.X] = 250;
        TLZWEncoder encoder;
        TMemoryStream stream;
        bool stopped = false;
        try {
            encoder.EncodeBlock(stream, 8, c.Width, c.Height, c.Interlaced, pixels.data(), 200);
        } catch (const GIFException&) {
            stopped = true;
        }
        // The encoder throws exactly when a pixel at or above the limit was planted.
        EXPECT_EQ(stopped, c.X >= 0);
        // The bytes written before the throw must equal the model's stopped output, sub-blocks and
        // all, without a terminator.
        ASSERT_EQ(std::string(static_cast<const char*>(stream.Memory()),
                              static_cast<size_t>(stream.GetSize())),
                  ModelLZW(WalkOrder(pixels, c.Width, c.Height, c.Interlaced), 8, 200));
    }
}

// The bytes of whole files and of a save stopped by a colour outside the table, against hashes
// recorded from the encoders as they were before their loops were reworked for speed.
TEST(GIFEncoder, BytesStayAsRecorded) {
    struct TCase {
        const char* Name;
        int32_t Width, Height, Colors;
        uint8_t (*Pixel)(int32_t, int32_t);
        bool Interlaced;
        TGIFCompression Compression;
        uint64_t Hash;
    };
    const TCase cases[] = {
        {"noise", 900, 700, 256, Noise, false, gcLZW, 0xc0f8e93cb02ee774},
        {"photo-like", 1200, 800, 256, PhotoLike, false, gcLZW, 0xaf6a6a4de400e499},
        {"photo-like interlaced", 701, 333, 256, PhotoLike, true, gcLZW, 0xa6acf004036fef65},
        {"bands 5 bits", 640, 480, 32, Bands, false, gcLZW, 0x1a16cde4e8c8025a},
        {"stripes", 333, 222, 3, Stripes, true, gcLZW, 0x9ec217b462d91f7f},
        {"photo-like rle", 800, 600, 256, PhotoLike, false, gcRLE, 0x52d59e0695c91691},
        {"bands rle interlaced", 640, 480, 256, Bands, true, gcRLE, 0x395b89862924507d},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto image = MakeImage(c.Width, c.Height, c.Colors, c.Pixel, c.Interlaced, false);
        image->CompressionMethod = c.Compression;
        // The hash is printed in hex on a mismatch, in the same form as the table.
        EXPECT_EQ(Fnv1a(SaveBytes(*image)), c.Hash) << std::hex << Fnv1a(SaveBytes(*image));
    }
    for (const TGIFCompression compression : {gcLZW, gcRLE}) {
        // The colour limit (200) is met at row 250: the sub-blocks written before it stay.
        auto image = MakeImage(500, 300, 200, PhotoLike, false, true);
        image->CompressionMethod = compression;
        // 201 is outside the 200-colour local table, so the save stops at row 250.
        image->Images().GetImage(0)->GetScanline(250)[77] = 201;
        TMemoryStream stream;
        EXPECT_THROW(image->SaveToStream(stream), GIFException);
        const std::string partial(static_cast<const char*>(stream.Memory()),
                                  static_cast<size_t>(stream.GetSize()));
        EXPECT_EQ(Fnv1a(partial), compression == gcLZW ? 0x6e5586f7ea932359u : 0x99ef7bccfb82d384u)
            << std::hex << Fnv1a(partial);
    }
}

TEST(GIFWriter, CutsIntoSubBlocks) {
    TMemoryStream stream;
    {
        // The writer is scoped so that its destruction completes the output before the size is
        // checked.
        TGIFWriter writer(stream);
        const std::vector<uint8_t> data(600, 0xAB);
        writer.Write(data.data(), 600);
    }
    const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
    // 600 bytes make sub-blocks of 255, 255 and 90, plus three length bytes, for 603 with no
    // terminator.
    ASSERT_EQ(stream.GetSize(), 603);
    EXPECT_EQ(bytes[0], 255);
    // The second length byte sits after 1 + 255 bytes, and the third at 256 + 1 + 255 = 512.
    EXPECT_EQ(bytes[256], 255);
    EXPECT_EQ(bytes[512], 90);
    TGIFStream plain(stream);
    uint8_t b = 0;
    // A plain stream read past the end throws.
    EXPECT_THROW(plain.Read(&b, 1), Exception);
}

// Full tables, and a small one given more keys than it was made for: emptying forgets every key,
// whether the table rewrites the slots it noted or all of them.
TEST(GIFHashTable, StoresAndFinds) {
    for (const auto& [maxStrings, keys] : {std::pair{4096, 4000u}, std::pair{10, 150u}}) {
        SCOPED_TRACE(std::to_string(keys) + " keys for " + std::to_string(maxStrings));
        THashTable table(maxStrings);
        // A key that was never stored is reported as 0xFFFF.
        EXPECT_EQ(table.FindKey(123), 0xFFFFu);
        for (int round = 0; round < 2; ++round) {
            for (uint32_t k = 0; k < keys; ++k)
                table.StoreKey(k * 257 + 3 + round, (k + round) & 0xFFF);
            for (uint32_t k = 0; k < keys; ++k)
                ASSERT_EQ(table.FindKey(k * 257 + 3 + round), (k + round) & 0xFFF);
            // The second round shifts its keys by one, so entries left over from the first round
            // would show after emptying.
            table.EmptyAll();
            for (uint32_t k = 0; k < keys; ++k)
                ASSERT_EQ(table.FindKey(k * 257 + 3 + round), 0xFFFFu);
        }
    }
}

// Truncations, bit flips and extreme sizes over the fixtures: a warning or GIFException, never
// a crash, a hang or an out-of-bounds access (the sanitizers watch).
TEST(GIFHostileInput, MutationsEndCleanly) {
    if (Fixtures().empty()) SV_SKIP_WITHOUT_REFERENCE("make_gif_fixtures.py");
    std::vector<std::string> seeds;
    for (const auto& file : FixtureFiles(""))
        seeds.push_back(ReadBytes(file));
    std::mt19937 rng(58);
    int rounds = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = seeds[rng() % seeds.size()];
        switch (rng() % 4) {
        case 0:
            // Cuts the file to a random shorter length; the seeds must not be empty.
            bytes.resize(rng() % bytes.size());
            break;
        case 1:
            for (int i = 0; i < 1 + static_cast<int>(rng() % 8); ++i)
                bytes[rng() % bytes.size()] ^= static_cast<char>(1 << (rng() % 8));
            break;
        case 2: {
            // Extreme sizes in the screen or an image descriptor.
            const size_t at = rng() % 2 == 0 ? 6 : bytes.find(',', 13) + 5;
            if (at + 4 <= bytes.size()) bytes.replace(at, 4, "\xff\xff\xff\xff", 4);
            break;
        }
        default: {
            // Extreme LZW code sizes.
            const size_t at = bytes.find(',', 13);
            // The byte ten past the separator, after any local table, is the code size. The modulo
            // keeps the index inside the file.
            if (at != std::string::npos && at + 10 < bytes.size())
                bytes[at + 10 +
                      ((bytes[at + 9] & 0x80) ? 3 * (2 << (bytes[at + 9] & 7)) : 0) %
                          (bytes.size() - at - 10)] = static_cast<char>(rng() % 256);
            break;
        }
        }
        TGIFImage image;
        // Warnings are expected here, so the handler ignores them.
        image.OnGIFWarning = [](TObject*, TGIFSeverity, const String&) {};
        try {
            LoadBytes(image, bytes);
            // Frames that loaded are saved again, which runs the encoders on damaged results, but
            // only for frames under a million pixels.
            if (image.Images().GetCount() > 0 && !image.Images().GetImage(0)->GetEmpty() &&
                image.Images().GetImage(0)->DataSize() < 1000000)
                SaveBytes(image);
        } catch (const GIFException&) {
        }
        ++rounds;
    }
    // Every round reached its end, whether it loaded, warned or threw.
    EXPECT_EQ(rounds, 3000);
}

namespace {

// The decoder as the format describes it, one pixel at a time through a stack, over the bytes
// of Data from Start: the model the decoder must match on any data, valid or not.
struct TModelResult {
    // The whole frame after decoding, including pixels left at the fill value.
    std::vector<uint8_t> Pixels;
    std::vector<std::u16string> Warnings;
    // The data position after decoding, compared with the real stream's position.
    int64_t Position = 0;
    // Set when a string's chain loops or grows past the stack limit.
    bool Failed = false;
};

class TModelDecoder {
public:
    TModelDecoder(const std::string& Data, size_t Start, TModelResult& Result)
        : FData(Data), FPos(Start), FResult(Result) {}

    void Run(int32_t Width, int32_t Height, bool Interlaced, uint8_t Fill) {
        // Pixels the data never reaches keep the fill value.
        FResult.Pixels.assign(static_cast<size_t>(Width) * Height, Fill);
        // With no code size byte, nothing is read and the position stays at Start.
        if (FPos >= FData.size()) return Finish();
        const int32_t size = Byte(FData[FPos++]);
        // Code sizes above 8 warn, and the sub-blocks are skipped without decoding.
        if (size > 8) {
            FResult.Warnings.push_back(u"Invalid LZW code size");
            SkipBlocks();
            return Finish();
        }
        FInitial = size;
        FClear = 1 << size;
        for (int32_t i = 0; i < 4096; ++i)
            FSuffix[i] = i < FClear ? i : 0;
        Reset();
        try {
            bool going = true;
            // A row stops at the first negative result, end or lack of data, and no later row is
            // written.
            const auto row = [&](int32_t Y) {
                for (int32_t x = 0; x < Width && going; ++x) {
                    const int32_t pixel = NextPixel();
                    if (pixel < 0)
                        going = false;
                    else
                        FResult.Pixels[static_cast<size_t>(Y) * Width + x] =
                            static_cast<uint8_t>(pixel);
                }
            };
            const int32_t starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
            for (int32_t pass = 0; pass < (Interlaced ? 4 : 1); ++pass)
                for (int32_t y = Interlaced ? starts[pass] : 0; y < Height && going;
                     y += Interlaced ? steps[pass] : 1)
                    row(y);
            // One more read after the last pixel takes an end code that follows, so the position
            // lands past the terminator.
            NextPixel();
            if (!FZeroBlock) SkipBlocks();
        } catch (const std::runtime_error&) {
            FResult.Failed = true;
        }
        Finish();
    }

private:
    static int32_t Byte(char C) { return static_cast<uint8_t>(C); }
    void Finish() { FResult.Position = static_cast<int64_t>(FPos); }
    // Skips sub-blocks to the zero length or the end of the data, clamping a truncated block. It
    // marks the terminator as seen, so later reads report the end.
    void SkipBlocks() {
        while (FPos < FData.size()) {
            const size_t n = Byte(FData[FPos++]);
            if (n == 0) break;
            FPos = std::min(FData.size(), FPos + n);
        }
        FZeroBlock = true;
    }
    // Forgets every string above the roots, and brings back the first width, the first limit and
    // the first free code.
    void Reset() {
        for (int32_t i = FClear; i < 4096; ++i)
            FPrefix[i] = FSuffix[i] = 0;
        FSize = FInitial + 1;
        FLimit = 2 * FClear;
        FNext = FClear + 2;
        FStack.clear();
    }
    int32_t ReadCode() {
        // The first call gives a clear without reading, so decoding always starts from a reset
        // table.
        if (FFirst) {
            FFirst = false;
            return FClear;
        }
        // The block buffer holds the last two bytes of the previous sub-block and the current one.
        while (FBitPosition + FSize > FBitLimit) {
            if (FZeroBlock) {
                // The warning comes only when no bits at all are left; a code cut partway ends
                // decoding without one.
                if (FBitPosition >= FBitLimit)
                    FResult.Warnings.push_back(u"Decoder bit buffer under-run");
                return -1;
            }
            if (FPos >= FData.size()) return -1;
            size_t n = Byte(FData[FPos++]);
            if (n == 0) FZeroBlock = true;
            // A length past the end of the data warns, and only the bytes that are there are used.
            if (n > FData.size() - FPos) {
                FResult.Warnings.push_back(u"Premature end of data");
                n = FData.size() - FPos;
            }
            // The last two bytes are kept so a code can straddle sub-blocks, and the bit position
            // is rebased onto them. With a limit of 2056 and a position of 2050 it becomes 2050 -
            // 2056 + 16 = 10. At the start the two zero bytes are skipped: 0 - 0 + 16 = 16.
            FBuffer.erase(0, FBuffer.size() - 2);
            FBuffer += FData.substr(FPos, n);
            FPos += n;
            FBitPosition = FBitPosition - FBitLimit + 16;
            FBitLimit = static_cast<int32_t>(FBuffer.size()) * 8;
        }
        uint32_t bits = 0;
        // A code of at most 12 bits at any bit offset spans at most three bytes, and none is read
        // past the limit.
        for (int32_t i = 0; i < 3 && FBitPosition / 8 + i < FBitLimit / 8; ++i)
            bits |= static_cast<uint32_t>(Byte(FBuffer[FBitPosition / 8 + i])) << (8 * i);
        const auto code = static_cast<int32_t>((bits >> (FBitPosition % 8)) & ((1u << FSize) - 1));
        FBitPosition += FSize;
        return code;
    }
    void Push(int32_t V) {
        // A string longer than 8192 pixels can only come from a chain that loops.
        if (FStack.size() >= 8192) throw std::runtime_error("circular");
        FStack.push_back(V);
    }
    int32_t NextPixel() {
        if (!FStack.empty()) {
            const int32_t v = FStack.back();
            FStack.pop_back();
            return v;
        }
        // Once the end code has been seen, every later call returns -2.
        if (FEnded) return -2;
        int32_t code = ReadCode();
        // After a clear, repeated clears are skipped, and the next code is output directly and
        // becomes both the old code and the first pixel.
        if (code == FClear) {
            Reset();
            do {
                code = ReadCode();
            } while (code == FClear);
            // An end code or missing data right after a clear falls through to the handling below.
            if (code >= 0 && code != FClear + 1) return FFirstCode = FOld = code;
        }
        if (code < 0) return code;
        if (code == FClear + 1) {
            if (!FZeroBlock) SkipBlocks();
            FEnded = true;
            return -2;
        }
        const int32_t incoming = code;
        // A code at or past the free entry is the previous string plus its own first pixel, so
        // that pixel is pushed and the old code is decoded in its place.
        if (code >= FNext) {
            Push(FFirstCode);
            code = FOld;
        }
        // Following the prefix chain pushes the pixels last to first; an entry that is its own
        // prefix is circular.
        for (; code >= FClear; code = FPrefix[code]) {
            if (FPrefix[code] == code) throw std::runtime_error("circular");
            Push(FSuffix[code]);
        }
        FFirstCode = FSuffix[code];
        Push(FFirstCode);
        // The new entry is the old string plus this string's first pixel. The width grows when
        // next reaches the limit, up to 12 bits; a full table adds nothing.
        if (FNext < 4096) {
            FPrefix[FNext] = FOld;
            FSuffix[FNext] = FFirstCode;
            if (++FNext >= FLimit && FLimit < 4096) {
                FLimit *= 2;
                ++FSize;
            }
        }
        FOld = incoming;
        // Returns the top of the stack, which is the first pixel of the string.
        return NextPixel();
    }

    const std::string& FData;
    size_t FPos;
    TModelResult& FResult;
    int32_t FInitial = 0, FClear = 0, FSize = 0, FLimit = 0, FNext = 0;
    int32_t FFirstCode = 0, FOld = 0;
    int32_t FPrefix[4096] = {}, FSuffix[4096] = {};
    std::vector<int32_t> FStack;
    // Two zero bytes stand for the previous block's tail, so the first refill can rebase as every
    // later one does.
    std::string FBuffer = std::string(2, '\0');
    int32_t FBitPosition = 0, FBitLimit = 0;
    bool FFirst = true, FZeroBlock = false, FEnded = false;
};

// A stream over bytes that is not a memory stream, so that the decoder reads it in chunks.
class TPlainStream : public TStream {
public:
    explicit TPlainStream(const std::string& Data) : FData(Data) {}
    // Reads what remains, never more than Count, and nothing for a negative Count.
    int32_t Read(void* Buffer, int32_t Count) override {
        const auto n = static_cast<int32_t>(std::clamp<int64_t>(
            static_cast<int64_t>(FData.size()) - FPosition, 0, std::max(Count, 0)));
        if (n > 0) std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    // The new position is not bounded; Read then returns nothing past the end.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        FPosition = (Origin == soBeginning ? 0
                     : Origin == soCurrent ? FPosition
                                           : static_cast<int64_t>(FData.size())) +
                    Offset;
        return FPosition;
    }

private:
    const std::string& FData;
    int64_t FPosition = 0;
};

// Image data of random codes at the widths a decoder reads them: mostly codes of the table and
// the code a step ahead of it, some clear codes, and with Hostile codes anywhere in the width
// and early end codes; cut into sub-blocks of random sizes, with random damage.
std::string RandomImageData(std::mt19937& Rng, int32_t CodeSize, int32_t Codes, bool Hostile) {
    std::string bits;
    uint64_t bucket = 0;
    int32_t held = 0;
    const int32_t clear = 1 << CodeSize;
    // width, limit and next follow the decoder's state, so each code is written at the width it
    // will be read with.
    int32_t width = CodeSize + 1, limit = 2 * clear, next = clear + 2;
    bool first = true;
    const auto put = [&](int32_t Code) {
        bucket |= static_cast<uint64_t>(Code) << held;
        for (held += width; held >= 8; held -= 8, bucket >>= 8)
            bits += static_cast<char>(bucket & 0xFF);
    };
    for (int32_t i = 0; i < Codes; ++i) {
        const uint32_t pick = Rng() % 1000;
        int32_t code = 0;
        // About three codes in a thousand are clears, and the first code is a clear half the time.
        if (pick < 3 || (i == 0 && pick < 500)) {
            code = clear;
        } else if (Hostile && pick < 6) {
            code = clear + 1;
        } else if (Hostile && pick < 60) {
            // Hostile codes take any value that fits the width, including ones above the table.
            code = static_cast<int32_t>(Rng() % (1u << width));
        } else if (!first && pick < 100) {
            // next is the code one step ahead of the table, which only exists once a string has
            // been read after a clear.
            code = next;
        } else {
            code = static_cast<int32_t>(Rng() % next);
            // A random table code never comes out as clear or end, which are left to the branches
            // above.
            if (code == clear || code == clear + 1) code = static_cast<int32_t>(Rng() % clear);
        }
        put(code);
        // A clear brings back the first state, and the first code after it adds no entry, as in
        // the decoder.
        if (code == clear) {
            width = CodeSize + 1;
            limit = 2 * clear;
            next = clear + 2;
            first = true;
        } else if (code != clear + 1 && !first && next < 4096) {
            if (++next >= limit && limit < 4096) {
                limit *= 2;
                ++width;
            }
        } else {
            first = false;
        }
    }
    // The data always ends with an end code, then the partly filled last byte.
    put(clear + 1);
    if (held > 0) bits += static_cast<char>(bucket & 0xFF);
    std::string data(1, static_cast<char>(CodeSize));
    for (size_t p = 0; p < bits.size();) {
        // A quarter of the sub-blocks get a random size from 1 to 255, the rest are full.
        const size_t n = std::min<size_t>(bits.size() - p, Rng() % 4 == 0 ? 1 + Rng() % 255 : 255);
        data += static_cast<char>(n);
        data += bits.substr(p, n);
        p += n;
    }
    data += '\0';
    // Only hostile data is damaged: truncated while keeping the code size byte, one byte replaced,
    // or a zero length inserted as an early terminator.
    switch (Hostile ? Rng() % 5 : 4) {
    case 0:
        data.resize(1 + Rng() % data.size());
        break;
    case 1:
        data[1 + Rng() % (data.size() - 1)] = static_cast<char>(Rng());
        break;
    case 2:
        data.insert(1 + Rng() % (data.size() - 1), 1, '\0');
        break;
    default:
        break;
    }
    // Bytes after the data let the test check that decoding stops at the right position.
    return data + std::string("\x03"
                              "abc");
}

} // namespace

// Pixels, warnings, the stream position after the data and the error, equal to the model's for
// valid and damaged data, read from a memory stream and from any other stream.
TEST(GIFDecoder, MatchesThePixelAtATimeModel) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 1500; ++round) {
        const bool hostile = round % 2 == 1;
        // Every sixteenth round takes a code size of 0 or 1, the rest 2 to 8.
        const int32_t codeSize =
            round % 16 == 0 ? static_cast<int32_t>(rng() % 2) : 2 + static_cast<int32_t>(rng() % 7);
        const int32_t width = 1 + static_cast<int32_t>(rng() % (round % 3 == 0 ? 300 : 40));
        const int32_t height = 1 + static_cast<int32_t>(rng() % 40);
        const bool interlaced = rng() % 3 == 0;
        const auto fill = static_cast<uint8_t>(rng());
        // The number of codes runs from none to 50 more than there are pixels.
        const int32_t codes = static_cast<int32_t>(rng() % (width * height + 50));
        // Two leading bytes make the data start at position 2, so positions are measured from a
        // non-zero start.
        const std::string data = "xy" + RandomImageData(rng, codeSize, codes, hostile);
        SCOPED_TRACE("round " + std::to_string(round));
        TModelResult expected;
        TModelDecoder(data, 2, expected).Run(width, height, interlaced, fill);
        for (const bool inMemory : {true, false}) {
            SCOPED_TRACE(inMemory ? "memory stream" : "plain stream");
            TMemoryStream memory;
            memory.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
            TPlainStream plain(data);
            TStream& stream = inMemory ? static_cast<TStream&>(memory) : plain;
            stream.SetPosition(2);
            // 0x5A differs from most fill values, so a pixel the decoder never writes, by fill or
            // by decoding, shows up in the comparison.
            std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0x5A);
            std::vector<std::u16string> warnings;
            bool failed = false;
            try {
                DecodeGIFImageData(
                    stream, pixels.data(), width, height, interlaced, fill,
                    [&](TGIFSeverity, const String& Message) { warnings.push_back(Message); });
            } catch (const GIFException& e) {
                EXPECT_EQ(e.Message(), u"Circular decoder table entry");
                failed = true;
            }
            // Pixels must match the model even when the decoder throws, since the buffer is
            // compared after the catch.
            ASSERT_EQ(pixels, expected.Pixels);
            EXPECT_EQ(warnings, expected.Warnings);
            EXPECT_EQ(stream.GetPosition(), expected.Position);
            EXPECT_EQ(failed, expected.Failed);
        }
    }
}
