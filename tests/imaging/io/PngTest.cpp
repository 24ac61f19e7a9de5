// The PNG adapter against PngSuite and ImageMagick, and its files read back by Pillow and checked
// by pngcheck.
#include "imaging/io/VLPng.h"

#include "imaging/core/VLMask.h"
#include "tests/PeakMemory.h"
#include "tests/imaging/core/IccProfiles.h"
#include "tests/imaging/io/IOTestSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"

#include <zlib.h>

#include <random>

namespace {

using enum TVLPixelFormat;

// Every test that needs the suite skips itself when this directory is absent.
const std::filesystem::path PngSuite = std::filesystem::path(TestDataDir) / "pngsuite";

struct TReadResult {
    bool Aborted = false;
    // Stays -1 until the handler runs, so a read that never reports progress is told apart from
    // one that reports 0.
    int32_t Percent = -1;
};

TReadResult Read(const TBytes& File, TVLBitmap& Bitmap, TIOParamsVals& Params,
                 bool ParamsOnly = false) {
    TMemoryStream stream;
    LoadStream(stream, File);
    bool aborted = false;
    TReadResult result;
    TVLProgressRecord progress;
    // The abort flag and handler point at locals of this call, so each read keeps its own progress
    // state; ParamsOnly is passed on as given.
    progress.AbortFlag = &aborted;
    progress.Handler = [&](TObject*, int32_t Percent) { result.Percent = Percent; };
    ReadPNGStream(stream, Bitmap, Params, progress, ParamsOnly);
    // The reader signals failure through the flag, so it is read only after the call returns.
    result.Aborted = aborted;
    return result;
}

// Red, green, blue, alpha of every pixel, rows from the top; 1-bit grey as 0 or 255.
TBytes RGBA(TVLBitmap& Bitmap) {
    // Four bytes per pixel in the order of ImageMagick's rgba: output, so the two compare as whole
    // buffers; a bitmap without alpha reports 255 as an opaque pixel would.
    TBytes out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
            const uint8_t a = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaPixel(x, y) : 255;
            out.insert(out.end(), {c.r, c.g, c.b, a});
        }
    return out;
}

// ImageMagick's RGBA of a file; 16-bit files as the high bytes of its 16-bit samples.
bool MagickRGBA(const std::filesystem::path& File, bool Sixteen, TBytes& Out) {
    std::string raw;
    // The suite's files carry gAMA 1.0, which ImageMagick would convert to sRGB.
    if (!RunTool("convert '" + File.string() + "' -set colorspace sRGB -endian MSB -depth " +
                     (Sixteen ? "16" : "8") + " rgba:-",
                 raw))
        return false;
    // Out is cleared only after the tool succeeds, so a failed run leaves it as it was.
    Out.clear();
    // With -endian MSB each 16-bit sample comes high byte first, so stepping by 2 from the start
    // keeps the high bytes; 8-bit output is taken whole.
    for (size_t i = 0; i < raw.size(); i += Sixteen ? 2 : 1)
        Out.push_back(uint8_t(raw[i]));
    return true;
}

std::vector<std::filesystem::path> SuiteFiles(const std::string& Prefix) {
    std::vector<std::filesystem::path> files;
    // rfind from position 0 only matches at the start, so this tests for the prefix.
    for (const auto& entry : std::filesystem::directory_iterator(PngSuite))
        if (entry.path().filename().string().rfind(Prefix, 0) == 0 &&
            entry.path().extension() == ".png")
            files.push_back(entry.path());
    // directory_iterator gives no fixed order; sorting keeps the traced file order the same on
    // every run.
    std::sort(files.begin(), files.end());
    return files;
}

void PutBig32(TBytes& Out, uint32_t V) {
    // Most significant byte first, as PNG stores its lengths and sizes: 13 becomes 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8)
        Out.push_back(uint8_t(V >> shift));
}

// A chunk whose length field says DeclaredLength while only Data follows, with the CRC of the
// type and Data.
void AppendChunk(TBytes& Out, const char* Type, const TBytes& Data, uint32_t DeclaredLength) {
    // The length is written as declared, not taken from Data, so a test can claim far more bytes
    // than follow.
    PutBig32(Out, DeclaredLength);
    TBytes body(Type, Type + 4);
    body.insert(body.end(), Data.begin(), Data.end());
    Out.insert(Out.end(), body.begin(), body.end());
    // The CRC covers the type and data but not the length field, so a false length still leaves a
    // chunk whose CRC checks.
    PutBig32(Out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// The PNG signature and the header of a Side x Side picture of 8-bit samples of ColourType.
TBytes PngSignatureAndHeader(uint32_t Side, uint8_t ColourType) {
    // The eight fixed bytes every PNG file starts with.
    TBytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    TBytes header;
    PutBig32(header, Side);
    PutBig32(header, Side);
    // After width and height: bit depth 8, the colour type, then compression, filter and interlace
    // methods 0, 13 bytes in all.
    header.insert(header.end(), {8, ColourType, 0, 0, 0});
    AppendChunk(file, "IHDR", header, 13);
    return file;
}

} // namespace

TEST(ReadPNGStream, PngSuiteBasicFilesEqualImageMagick) {
    if (!std::filesystem::exists(PngSuite)) GTEST_SKIP() << "PngSuite missing: " << PngSuite;
    // ImageMagick's decoding of each file is the expected result.
    if (!ToolExists("convert")) GTEST_SKIP() << "ImageMagick missing";
    int32_t count = 0;
    // basn files are progressive and basi files interlaced; the count at the end expects 30 of
    // them together.
    for (const std::string prefix : {"basn", "basi"}) {
        for (const auto& file : SuiteFiles(prefix)) {
            SCOPED_TRACE(file.filename().string());
            TVLBitmap bitmap;
            TIOParamsVals params;
            const TReadResult result = Read(ReadFileBytes(file), bitmap, params);
            ASSERT_FALSE(result.Aborted);
            // A whole read ends by reporting 100.
            EXPECT_EQ(result.Percent, 100);
            // A 16-bit file is compared on the high bytes of ImageMagick's samples, since the
            // default reading gives 8-bit pixels.
            const bool sixteen = params.BitsPerSample == 16;
            TBytes expected;
            ASSERT_TRUE(MagickRGBA(file, sixteen, expected));
            EXPECT_EQ(RGBA(bitmap), expected);
            const bool grey1 = file.filename().string().find("0g01") != std::string::npos;
            // By default only the 1-bit grey files keep a format of their own; every other file
            // here becomes 24-bit RGB.
            EXPECT_EQ(bitmap.GetPixelFormat(), grey1 ? vl1g : vl24RGB);
            EXPECT_EQ(params.PngInterlaced, prefix == "basi");
            ++count;
        }
    }
    EXPECT_EQ(count, 30);
}

TEST(ReadPNGStream, InterlacedFilesEqualTheirTwins) {
    if (!std::filesystem::exists(PngSuite)) GTEST_SKIP() << "PngSuite missing: " << PngSuite;
    for (const bool native : {false, true}) {
        for (const auto& file : SuiteFiles("basi")) {
            SCOPED_TRACE(file.filename().string() + (native ? " native" : ""));
            auto twin = file;
            // The twin's name differs only in its first four characters, so the rest is kept.
            twin.replace_filename("basn" + file.filename().string().substr(4));
            TVLBitmap a, b;
            TIOParamsVals pa, pb;
            // Both readings are compared: converted to the default formats and in native formats.
            pa.NativePixelFormat = pb.NativePixelFormat = native;
            ASSERT_FALSE(Read(ReadFileBytes(file), a, pa).Aborted);
            ASSERT_FALSE(Read(ReadFileBytes(twin), b, pb).Aborted);
            ASSERT_EQ(a.GetPixelFormat(), b.GetPixelFormat());
            ASSERT_EQ(a.GetWidth(), b.GetWidth());
            for (int32_t y = 0; y < a.GetHeight(); ++y) {
                // Whole rows of GetRowLen bytes are compared, so every sample layout of the native
                // formats counts.
                const TBytes ra(a.GetScanline(y), a.GetScanline(y) + a.GetRowLen());
                EXPECT_EQ(ra, TBytes(b.GetScanline(y), b.GetScanline(y) + b.GetRowLen())) << y;
            }
            EXPECT_EQ(a.HasAlphaChannel(), b.HasAlphaChannel());
            if (a.HasAlphaChannel()) {
                // The alpha is kept apart from the scanlines, so it is compared through RGBA.
                EXPECT_EQ(RGBA(a), RGBA(b));
            }
        }
    }
}

TEST(ReadPNGStream, NativeFormatsKeepTheSamples) {
    if (!std::filesystem::exists(PngSuite)) GTEST_SKIP() << "PngSuite missing: " << PngSuite;
    struct TCase {
        const char* File;
        TVLPixelFormat Format;
    };
    for (const TCase c :
         {TCase{"basn0g08.png", vl8g}, TCase{"basn0g16.png", vl16g}, TCase{"basn3p08.png", vl8p},
          TCase{"basn2c16.png", vlRGB48}, TCase{"basi6a16.png", vlRGB48},
          TCase{"tbbn2c16.png", vlRGB48}, TCase{"basn3p04.png", vl24RGB},
          // A palette or grey file with transparency gives it as alpha in 24 bits.
          TCase{"tbbn3p08.png", vl24RGB}, TCase{"tbwn0g16.png", vl24RGB}}) {
        SCOPED_TRACE(c.File);
        TVLBitmap bitmap;
        TIOParamsVals params;
        // Native reading keeps the file's own samples where a format holds them; the cases list
        // which format each file gets.
        params.NativePixelFormat = true;
        ASSERT_FALSE(Read(ReadFileBytes(PngSuite / c.File), bitmap, params).Aborted);
        ASSERT_EQ(bitmap.GetPixelFormat(), c.Format);
        if (std::string(c.File).starts_with("tb")) {
            EXPECT_TRUE(bitmap.HasAlphaChannel());
        }
        if (c.Format == vl16g) {
            // basn0g16 is a ramp: sample (x + y) x 2,048 mod 65,536... read its first two.
            TBytes expected;
            std::string raw;
            ASSERT_TRUE(RunTool("convert '" + (PngSuite / c.File).string() +
                                    "' -set colorspace sRGB -endian MSB -depth 16 gray:-",
                                raw));
            // 3 * 32 + x indexes row 3 of a 32-pixel-wide grey picture, and each sample's two
            // bytes are joined high byte first, as -endian MSB writes them.
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(bitmap.GetPixel16(x, 3), (uint8_t(raw[2 * (3 * 32 + x)]) << 8) |
                                                       uint8_t(raw[2 * (3 * 32 + x) + 1]));
        }
        if (c.Format == vlRGB48) {
            // Every 16-bit sample as ImageMagick reads it; the alpha (of the alpha channel or
            // of the transparent colour) in its high byte.
            std::string raw;
            ASSERT_TRUE(RunTool("convert '" + (PngSuite / c.File).string() +
                                    "' -set colorspace sRGB -endian MSB -depth 16 rgba:-",
                                raw));
            // Eight bytes per pixel: red, green, blue and alpha at 16 bits each.
            ASSERT_EQ(raw.size(), size_t(bitmap.GetWidth()) * bitmap.GetHeight() * 8);
            // basn2c16 is the only case here without transparency; basi6a16 has an alpha channel
            // and tbbn2c16 a transparent colour.
            const bool alpha = std::string(c.File) != "basn2c16.png";
            ASSERT_EQ(bitmap.HasAlphaChannel(), alpha);
            int32_t different = 0;
            for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
                // A native 48-bit row holds three 16-bit words per pixel.
                const auto* words = reinterpret_cast<const uint16_t*>(bitmap.GetScanline(y));
                for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
                    const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) +
                                    (size_t(y) * bitmap.GetWidth() + x) * 8;
                    for (int32_t s = 0; s < 3; ++s)
                        different += words[3 * x + s] != ((p[2 * s] << 8) | p[2 * s + 1]);
                    // p[6] is the high byte of ImageMagick's 16-bit alpha, matched against the
                    // bitmap's 8-bit alpha.
                    if (alpha) different += bitmap.GetAlphaPixel(x, y) != p[6];
                }
            }
            EXPECT_EQ(different, 0);
        }
        if (c.Format == vl8p) {
            // A native palette file keeps the same palette in the bitmap and in the params.
            for (int32_t i = 0; i < params.GetPaletteCount(); ++i) {
                TVLRGB entry;
                bitmap.GetPaletteColor(i, entry);
                EXPECT_EQ(entry, params.GetPalette()[i]);
            }
        }
    }
}

TEST(ReadPNGStream, BrokenFilesAbort) {
    if (!std::filesystem::exists(PngSuite)) GTEST_SKIP() << "PngSuite missing: " << PngSuite;
    int32_t count = 0;
    // Every suite file whose name starts with x must abort, and more than ten must be found, so an
    // empty match cannot pass.
    for (const auto& file : SuiteFiles("x")) {
        SCOPED_TRACE(file.filename().string());
        TVLBitmap bitmap;
        TIOParamsVals params;
        EXPECT_TRUE(Read(ReadFileBytes(file), bitmap, params).Aborted);
        ++count;
    }
    EXPECT_GT(count, 10);
}

TEST(ReadPNGStream, TruncatedAndForeignData) {
    if (!std::filesystem::exists(PngSuite)) GTEST_SKIP() << "PngSuite missing: " << PngSuite;
    const TBytes file = ReadFileBytes(PngSuite / "basi6a08.png");
    for (const size_t length :
         {size_t{0}, size_t{7}, size_t{40}, file.size() / 2, file.size() - 13}) {
        SCOPED_TRACE(length);
        TVLBitmap bitmap;
        TIOParamsVals params;
        EXPECT_TRUE(Read(TBytes(file.begin(), file.begin() + length), bitmap, params).Aborted);
    }
    TVLBitmap bitmap;
    TIOParamsVals params;
    // 200 bytes with no PNG signature at all.
    EXPECT_TRUE(Read(TBytes(200, 'x'), bitmap, params).Aborted);
}

// Picture data damaged inside a chunk whose CRC was written over the damage (a stored zlib block,
// so that the stream still inflates): only the zlib checksum of the inflated data tells, and the
// load aborts as other readers refuse the file. The same file undamaged loads.
TEST(ReadPNGStream, DamagedPictureDataUnderAValidCrcAborts) {
    constexpr uint32_t Side = 16;
    TBytes pixels;
    // Each row is filter byte 0 then 16 samples, so the picture is 16 * 17 = 272 bytes.
    for (uint32_t y = 0; y < Side; ++y) {
        pixels.push_back(0);
        for (uint32_t x = 0; x < Side; ++x)
            pixels.push_back(uint8_t(x * 16 + y));
    }
    uLongf idatSize = compressBound(uLong(pixels.size()));
    TBytes idat(idatSize);
    // Level 0 makes zlib store the data uncompressed, so flipping one byte still leaves a stream
    // that inflates.
    ASSERT_EQ(compress2(idat.data(), &idatSize, pixels.data(), uLong(pixels.size()), 0), Z_OK);
    idat.resize(idatSize);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        TBytes data = idat;
        // A sample of the last row, inside the stored block, before the checksum's 4 bytes.
        if (damaged) data[data.size() - 10] ^= 0x20;
        TBytes file = PngSignatureAndHeader(Side, 0);
        // AppendChunk computes the CRC over the data as damaged, so the chunk checks.
        AppendChunk(file, "IDAT", data, uint32_t(data.size()));
        AppendChunk(file, "IEND", {}, 0);
        TVLBitmap bitmap;
        TIOParamsVals params;
        // The undamaged file must load and the damaged one must abort.
        EXPECT_EQ(Read(file, bitmap, params).Aborted, damaged);
    }
}

// A 1 x 1 picture after 380 compressed text chunks (zTXt and iTXt) of about 2.5 KB, each
// inflating to 2.5 MB: 950 MB of text in all. The texts of one load are bounded together, so the
// load keeps at most 16 MiB of them and ends within the load bound with its picture.
TEST(ReadPNGStream, CompressedTextsOfOneLoadAreBoundedTogether) {
    TBytes file = PngSignatureAndHeader(1, 0);
    // 2500 << 10 is 2,560,000 bytes of one letter, which compress to a few KB.
    const TBytes text(size_t{2500} << 10, 'a');
    uLongf packedSize = compressBound(uLong(text.size()));
    TBytes packed(packedSize);
    compress2(packed.data(), &packedSize, text.data(), uLong(text.size()), 9);
    packed.resize(packedSize);
    for (int32_t i = 0; i < 380; ++i) {
        // Odd chunks are iTXt and even ones zTXt, so both decompressing paths count against one
        // bound.
        const bool international = i % 2 == 1;
        // Keyword "k" with its terminating zero.
        TBytes chunk = {'k', 0};
        // iTXt: compressed, method 0, empty language and translated keyword.
        if (international)
            chunk.insert(chunk.end(), {1, 0, 0, 0});
        else
            chunk.push_back(0);
        chunk.insert(chunk.end(), packed.begin(), packed.end());
        AppendChunk(file, international ? "iTXt" : "zTXt", chunk, uint32_t(chunk.size()));
    }
    // One filter byte 0 and one grey sample 0x80 for the 1 x 1 picture.
    TBytes pixels = {0, 0x80};
    uLongf idatSize = compressBound(2);
    TBytes idat(idatSize);
    compress2(idat.data(), &idatSize, pixels.data(), 2, 9);
    idat.resize(idatSize);
    AppendChunk(file, "IDAT", idat, uint32_t(idat.size()));
    AppendChunk(file, "IEND", {}, 0);
    // At most 1 MiB on disk, so any large memory use can only come from inflating the texts.
    ASSERT_LE(file.size(), size_t{1} << 20);
    EXPECT_TRUE(WithinLoadBound([&] {
        TVLBitmap bitmap;
        TIOParamsVals params;
        // A load that aborted or lost its picture fails, since the bound must be kept with the
        // picture loaded.
        if (Read(file, bitmap, params).Aborted || bitmap.GetWidth() != 1) return false;
        int64_t kept = 0;
        for (int32_t i = 0; i < params.PngTextValues.Count(); ++i)
            kept += static_cast<int64_t>(params.PngTextValues[i].size());
        // Printed so that a run shows how much text was kept.
        std::fprintf(stderr, "%d texts, %lld characters\n", params.PngTextValues.Count(),
                     static_cast<long long>(kept));
        // Some text must survive, and at most 16 << 20 = 16,777,216 characters across all chunks.
        return params.PngTextValues.Count() > 0 && kept <= int64_t{16} << 20;
    }));
}

// A damaged length field of a chunk whose buffer libpng sizes before reading it: the file stops
// a few bytes later, so the read aborts, and without ever taking the 2 GiB the field asks for.
TEST(ReadPNGStream, HugeChunkLengthsAbortWithoutTheirAllocation) {
    for (const char* type : {"tEXt", "zTXt", "iTXt", "eXIf", "sPLT"}) {
        SCOPED_TRACE(type);
        // Peak address space before the read, so only what the read adds is measured.
        const int64_t before = PeakAddressSpaceBytes();
        ASSERT_GT(before, 0);
        // Colour type 2, 8-bit RGB, 2 x 2 pixels.
        TBytes file = PngSignatureAndHeader(2, 2);
        // 0x7FFFFFF0 is 2,147,483,632 bytes declared while 8 follow, with the CRC of those 8.
        AppendChunk(file, type, TBytes{'T', 'i', 't', 'l', 'e', 0, 'x', 'y'}, 0x7FFFFFF0);
        TVLBitmap bitmap;
        TIOParamsVals params;
        EXPECT_TRUE(Read(file, bitmap, params).Aborted);
        // Growth under 1 GiB shows the declared length was never allocated.
        EXPECT_LT(PeakAddressSpaceBytes() - before, int64_t{1} << 30);
    }
}

// The 1-bit palette reading: interlaced passes add up, and an index the palette does not hold
// gives black instead of reading past a one-entry PLTE.
TEST(ReadPNGStream, OneBitPaletteFiles) {
    if (PillowPython().empty()) GTEST_SKIP() << "/usr/bin/python3 with Pillow missing";
    // A hand-written 1-bit palette file with a PLTE of one entry, and one with two entries.
    const char* const script = R"(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
def png(name, palette):
    rows = b''
    for y in range(13):
        bits = [(x * 3 + y) % 7 // 3 % 2 for x in range(21)] + [0] * 3
        rows += b'\0' + bytes(sum(b << (7 - i) for i, b in enumerate(bits[k:k + 8]))
                              for k in range(0, 24, 8))
    data = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 21, 13, 1, 3, 0, 0, 0))
            + chunk(b'PLTE', bytes(palette)) + chunk(b'IDAT', zlib.compress(rows))
            + chunk(b'IEND', b''))
    open(name, 'wb').write(data)
png(sys.argv[1], [200, 30, 40])
png(sys.argv[2], [200, 30, 40, 10, 220, 90])
)";
    // The script writes 21 x 13 pixels of 1-bit palette indices, each row a filter byte and three
    // bytes (24 bits, the last 3 zero), the set bits following (x * 3 + y) % 7 // 3 % 2.
    TScratch scratch;
    std::string out;
    ASSERT_TRUE(
        scratch.Python(script, scratch.File("one.png") + " " + scratch.File("two.png"), out));
    // Adam7 copies of the same files through ImageMagick.
    ASSERT_TRUE(
        RunTool("convert '" + scratch.File("two.png") +
                    "' -interlace PNG -define png:bit-depth=1 -define png:color-type=3 PNG8:'" +
                    scratch.File("two-i.png") + "'",
                out));
    TVLBitmap one, two, twoInterlaced;
    TIOParamsVals p1, p2, p3;
    ASSERT_FALSE(Read(ReadFileBytes(scratch.File("one.png")), one, p1).Aborted);
    ASSERT_FALSE(Read(ReadFileBytes(scratch.File("two.png")), two, p2).Aborted);
    ASSERT_FALSE(Read(ReadFileBytes(scratch.File("two-i.png")), twoInterlaced, p3).Aborted);
    // one.png's PLTE holds one entry only.
    EXPECT_EQ(p1.GetPaletteCount(), 1);
    // The copy must really be interlaced and 1-bit, or the comparison at the end would not reach
    // that reading.
    EXPECT_TRUE(p3.PngInterlaced);
    EXPECT_EQ(p3.BitsPerSample, 1);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 21; ++x) {
            // The same bit pattern the script computes.
            const bool set = (x * 3 + y) % 7 / 3 % 2 != 0;
            // TVLRGB braces list blue, green, red, so PLTE bytes 200, 30, 40 appear as {40, 30,
            // 200}; a set bit is index 1, past one.png's single entry, and gives black.
            EXPECT_EQ(one.GetPixelRGB(x, y), (set ? TVLRGB{0, 0, 0} : TVLRGB{40, 30, 200}));
            EXPECT_EQ(two.GetPixelRGB(x, y), (set ? TVLRGB{90, 220, 10} : TVLRGB{40, 30, 200}));
        }
    // The interlaced passes put together equal the progressive file pixel for pixel.
    EXPECT_EQ(RGBA(twoInterlaced), RGBA(two));
}

TEST(ReadPNGStream, ResolutionTextAndParamsOnly) {
    if (PillowPython().empty()) GTEST_SKIP() << "/usr/bin/python3 with Pillow missing";
    const char* const script = R"(
import sys
from PIL import Image, PngImagePlugin
info = PngImagePlugin.PngInfo()
info.add_text('Title', 'Cat\xe9')
info.add_itxt('Comment', 'z\u20ac')
info.add_text('Note', 'Deflated caf\xe9', zip=True)
info.add_itxt('Remark', 'Deflated \u20ac', lang='fr', tkey='Remarque', zip=True)
Image.new('RGB', (5, 4), (1, 2, 3)).save(sys.argv[1], dpi=(96, 150), pnginfo=info)
Image.new('RGB', (5, 4), (1, 2, 3)).save(sys.argv[2])
)";
    TScratch scratch;
    std::string out;
    ASSERT_TRUE(scratch.Python(script, scratch.File("a.png") + " " + scratch.File("b.png"), out));
    TVLBitmap bitmap;
    TIOParamsVals params;
    // With ParamsOnly the size, resolution and texts are read and the bitmap is left empty.
    ASSERT_FALSE(Read(ReadFileBytes(scratch.File("a.png")), bitmap, params, true).Aborted);
    EXPECT_EQ(params.DpiX, 96);
    EXPECT_EQ(params.DpiY, 150);
    EXPECT_EQ(params.Width, 5);
    EXPECT_EQ(params.Height, 4);
    EXPECT_TRUE(bitmap.IsEmpty());
    // Pillow writes the four texts as tEXt, iTXt, compressed zTXt and compressed iTXt, in that
    // order.
    ASSERT_EQ(params.PngTextKeys.Count(), 4);
    EXPECT_EQ(params.PngTextKeys[0], u"Title");
    EXPECT_EQ(params.PngTextValues[0], u"Cat\u00e9");
    // Text beyond Latin-1 comes through iTXt and is returned as UTF-16.
    EXPECT_EQ(params.PngTextValues[1], u"z\u20ac");
    EXPECT_EQ(params.PngTextKeys[2], u"Note");
    EXPECT_EQ(params.PngTextValues[2], u"Deflated caf\u00e9");
    EXPECT_EQ(params.PngTextKeys[3], u"Remark");
    EXPECT_EQ(params.PngTextValues[3], u"Deflated \u20ac");
    // b.png has no resolution, so the defaults set here are what the read reports.
    DefaultDpiX = DefaultDpiY = 300;
    // The same params are reused: a file without texts must leave none of a.png's behind.
    ASSERT_FALSE(Read(ReadFileBytes(scratch.File("b.png")), bitmap, params).Aborted);
    EXPECT_EQ(params.DpiX, 300);
    EXPECT_EQ(params.PngTextKeys.Count(), 0);
}

TEST(IsPNGStream, SignatureAndPosition) {
    TMemoryStream stream;
    // A stray byte before the signature, so position 1 is where it starts.
    LoadStream(stream, {0, 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0});
    stream.SetPosition(1);
    EXPECT_TRUE(IsPNGStream(stream));
    // The test reads the signature and puts the position back where it was.
    EXPECT_EQ(stream.GetPosition(), 1);
    stream.SetPosition(0);
    // At position 0 the first byte is 0, not 0x89.
    EXPECT_FALSE(IsPNGStream(stream));
    LoadStream(stream, {0x89, 'P', 'N'});
    // Three bytes are too few for the eight-byte signature, and the position still comes back to
    // 0.
    EXPECT_FALSE(IsPNGStream(stream));
    EXPECT_EQ(stream.GetPosition(), 0);
}

namespace {

// Pillow's view of a written file: mode, size, info, bKGD and the RGBA pixels.
const char* const DescribeScript = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.mode, im.size[0], im.size[1], im.info.get('dpi'), im.info.get('Title'),
      'interlace' if im.info.get('interlace') else 'progressive')
sys.stdout.flush()
sys.stdout.buffer.write(im.convert('RGBA').tobytes())
)";

// Description is the first line of the script's output: mode, width, height, dpi, Title, and
// interlace or progressive.
struct TWritten {
    std::string Description;
    TBytes Pixels;
    // The data of the bKGD chunk.
    TBytes Background;
};

TBytes ChunkData(const TBytes& Png, const std::string& Kind) {
    // Chunks start after the 8-byte signature; pos + 12 <= size keeps a chunk's length, type and
    // CRC inside the file.
    for (size_t pos = 8; pos + 12 <= Png.size();) {
        // The length is read big-endian from the four bytes at pos.
        const size_t length =
            (size_t(Png[pos]) << 24) | (Png[pos + 1] << 16) | (Png[pos + 2] << 8) | Png[pos + 3];
        if (std::string(Png.begin() + pos + 4, Png.begin() + pos + 8) == Kind)
            return TBytes(Png.begin() + pos + 8, Png.begin() + pos + 8 + length);
        // A chunk takes its data length plus 12 bytes: length, type and CRC.
        pos += length + 12;
    }
    return {};
}

TWritten WriteAndDescribe(TScratch& Scratch, TVLBitmap& Bitmap, TIOParamsVals& Params,
                          TVLMask* Mask) {
    TMemoryStream stream;
    bool aborted = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborted;
    int32_t last = -1;
    progress.Handler = [&](TObject*, int32_t Percent) { last = Percent; };
    WritePNGStream(stream, Bitmap, Params, progress, Mask);
    // The writer must finish without abort and report 100.
    EXPECT_FALSE(aborted);
    EXPECT_EQ(last, 100);
    WriteBytes(Scratch.File("w.png"), StreamBytes(stream));
    std::string check;
    // pngcheck -v checks the file's chunks and CRCs; its log goes with any failure.
    EXPECT_TRUE(RunTool("pngcheck -v '" + Scratch.File("w.png") + "'", check)) << check;
    std::string out;
    EXPECT_TRUE(Scratch.Python(DescribeScript, Scratch.File("w.png"), out));
    // The description is flushed ahead of the pixel bytes, so the first newline divides text from
    // the binary RGBA.
    const size_t eol = out.find('\n');
    TWritten result;
    result.Description = out.substr(0, eol);
    result.Pixels.assign(out.begin() + static_cast<ptrdiff_t>(eol + 1), out.end());
    result.Background = ChunkData(StreamBytes(stream), "bKGD");
    return result;
}

} // namespace

TEST(WritePNGStream, PillowReadsEveryPath) {
    if (PillowPython().empty() || !ToolExists("pngcheck"))
        GTEST_SKIP() << "/usr/bin/python3 with Pillow or pngcheck missing";
    TScratch scratch;
    constexpr int32_t w = 23, h = 11;
    // Braces list blue, green, red: red is {0, 0, 255}, and teal is red 0, green 128, blue 128.
    const TVLRGB red{0, 0, 255}, teal{128, 128, 0};
    // Red where x + 2y is a multiple of 5, teal elsewhere.
    auto colour = [&](int32_t x, int32_t y) { return (x + 2 * y) % 5 == 0 ? red : teal; };
    auto alphaOf = [](int32_t x, int32_t y) {
        // Alpha 0 where 11x + 3y is a multiple of 4, 255 elsewhere, so the mask has only two
        // levels.
        return uint8_t((x * 11 + y * 3) % 4 == 0 ? 0 : 255);
    };
    TVLMask mask;
    ASSERT_TRUE(mask.AllocateBits(w, h, 8));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            mask.GetScanline(y)[x] = alphaOf(x, y);
    mask.Full = false;

    struct TCase {
        const char* Name;
        TVLPixelFormat Format;
        int32_t Samples, Bits;
        bool Masked, Interlaced;
        const char* Mode;
        TBytes Background;
    };
    // Background bytes: an RGB bKGD is three 16-bit samples, red 255 and the others 0; grey gives
    // level 54 as 16 bits, and grey 16 gives 0x3636 = 54 * 257, the 8-bit level scaled to 16 bits.
    const std::vector<TCase> cases = {
        // Two colours other than black and white keep them in a two-entry palette.
        {"two-colour 1-bit", vl24RGB, 1, 1, false, false, "P", {0}},
        {"palette", vl24RGB, 1, 8, false, true, "P", {0}},
        {"palette from vl8p", vl8p, 1, 4, false, false, "P", {1}},
        // An entry for each colour with its alpha, the transparent ones first: teal and red
        // transparent, teal and red opaque; the background is the opaque red.
        {"masked palette", vl24RGB, 1, 8, true, false, "P", {3}},
        {"masked palette from vl8p", vl8p, 1, 8, true, true, "P", {3}},
        {"RGB", vl24RGB, 3, 8, false, false, "RGB", {0, 255, 0, 0, 0, 0}},
        {"RGBA", vl24RGB, 3, 8, true, true, "RGBA", {0, 255, 0, 0, 0, 0}},
        {"grey", vl8g, 1, 8, false, false, "L", {0, 54}},
        {"grey 16", vl16g, 1, 16, false, false, "I", {0x36, 0x36}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLBitmap bitmap(w, h, c.Format);
        if (c.Format == vl8p) {
            // Entry 0 is teal and 1 is red, so the background of the plain vl8p case is index 1.
            bitmap.SetPaletteColor(0, teal);
            bitmap.SetPaletteColor(1, red);
        }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool isRed = colour(x, y) == red;
                if (c.Format == vl24RGB) bitmap.SetPixelRGB(x, y, colour(x, y));
                if (c.Format == vl8p) bitmap.SetPixel8(x, y, isRed ? 1 : 0);
                // Grey levels 76 and 113; the 16-bit values 0x4C4C and 0x7172 have the same 76 and
                // 113 as high bytes.
                if (c.Format == vl8g) bitmap.SetPixel8(x, y, isRed ? 76 : 113);
                if (c.Format == vl16g) bitmap.SetPixel16(x, y, isRed ? 0x4C4C : 0x7172);
            }
        TIOParamsVals params;
        params.SamplesPerPixel = c.Samples;
        params.BitsPerSample = c.Bits;
        params.PngInterlaced = c.Interlaced;
        // The same red background for every case; the expected bKGD data show how each file type
        // stores it.
        params.PngBackground = red;
        params.SetDpiX(96);
        params.SetDpiY(150);
        params.PngTextKeys.Add(u"Title");
        params.PngTextValues.Add(u"Caf\u00e9");
        const TWritten written =
            WriteAndDescribe(scratch, bitmap, params, c.Masked ? &mask : nullptr);
        // 96 dpi goes into the file as 3780 whole pixels per metre, which Pillow turns back into
        // 3780 * 0.0254 = 96.012.
        const std::string dpi = "(96.01";
        EXPECT_EQ(written.Description.rfind(std::string(c.Mode) + " 23 11 " + dpi, 0), 0u)
            << written.Description;
        EXPECT_NE(written.Description.find("Café"), std::string::npos) << written.Description;
        // The background in the file's own terms: 8-bit samples, a grey level, a palette index.
        EXPECT_EQ(written.Background, c.Background);
        EXPECT_NE(written.Description.find(c.Interlaced ? "interlace" : "progressive"),
                  std::string::npos);
        ASSERT_EQ(written.Pixels.size(), size_t(w * h * 4));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = &written.Pixels[(y * w + x) * 4];
                const bool isRed = colour(x, y) == red;
                const bool transparent = c.Masked && alphaOf(x, y) == 0;
                TVLRGB expected = colour(x, y);
                if (c.Format == vl8g) expected = isRed ? TVLRGB{76, 76, 76} : TVLRGB{113, 113, 113};
                if (c.Format == vl16g)
                    expected = isRed ? TVLRGB{0x4C, 0x4C, 0x4C} : TVLRGB{0x71, 0x71, 0x71};
                if (transparent) {
                    // A transparent pixel's colour is not compared, only its zero alpha.
                    EXPECT_EQ(p[3], 0) << x << "," << y;
                    continue;
                }
                // Pillow's 16-bit grey mode clips to 255 on the way to RGBA; the samples are
                // checked through the native reading below.
                if (c.Format == vl16g) continue;
                // Pillow's RGBA bytes run red, green, blue, so they go into the braces reversed.
                EXPECT_EQ((TVLRGB{p[2], p[1], p[0]}), expected) << x << "," << y;
                EXPECT_EQ(p[3], 255);
            }
        // Our reader gives the background and the resolution back.
        TVLBitmap back;
        TIOParamsVals read;
        ASSERT_FALSE(Read(ReadFileBytes(scratch.File("w.png")), back, read).Aborted);
        EXPECT_EQ(read.DpiX, 96);
        EXPECT_EQ(read.DpiY, 150);
        // The background read back is compared with red only in colour and palette files.
        if (c.Format != vl8g && c.Format != vl16g) {
            EXPECT_EQ(read.PngBackground, red);
        }
        if (c.Format == vl16g) {
            // The whole 16-bit sample is written, not only its high byte.
            TVLBitmap native;
            read.NativePixelFormat = true;
            // 0x7172 has different high and low bytes, so only a file holding the whole 16-bit
            // sample reads back equal.
            ASSERT_FALSE(Read(ReadFileBytes(scratch.File("w.png")), native, read).Aborted);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    EXPECT_EQ(native.GetPixel16(x, y), bitmap.GetPixel16(x, y));
        }
    }
}

// A picture with soft transparency for a palette file: an entry for each colour with its alpha
// while there are at most 256 of them, else RGBA; every alpha level and colour kept.
TEST(WritePNGStream, SoftTransparencyKeepsEveryLevel) {
    if (PillowPython().empty() || !ToolExists("pngcheck"))
        GTEST_SKIP() << "/usr/bin/python3 with Pillow or pngcheck missing";
    TScratch scratch;
    // 12 x 12 gives 144 distinct colours, at most 256, so a palette; 24 x 24 gives 576, so RGBA.
    for (const auto& [side, mode] : {std::pair{12, "P"}, std::pair{24, "RGBA"}}) {
        SCOPED_TRACE(mode);
        TVLBitmap bitmap(side, side, vl24RGB);
        TVLMask mask;
        ASSERT_TRUE(mask.AllocateBits(side, side, 8));
        mask.Full = false;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                // Red x * 9 and green 200 - y make each pixel a colour of its own.
                bitmap.SetPixelRGB(x, y, TVLRGB{uint8_t(x * 9), uint8_t(200 - y), 40});
                // Alpha climbs from 0 at the first pixel to 255 at the last: for side 12 the last
                // gives 143 * 255 / 143 = 255.
                mask.GetScanline(y)[x] = uint8_t((x + y * side) * 255 / (side * side - 1));
            }
        TIOParamsVals params;
        // A palette file is asked for; the second case shows the writer switching to RGBA when the
        // colours do not fit.
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 8;
        const TWritten written = WriteAndDescribe(scratch, bitmap, params, &mask);
        EXPECT_EQ(written.Description.rfind(std::string(mode) + " ", 0), 0u) << written.Description;
        ASSERT_EQ(written.Pixels.size(), size_t(side * side * 4));
        int32_t different = 0;
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x) {
                const uint8_t* p = &written.Pixels[(y * side + x) * 4];
                const TVLRGB c = bitmap.GetPixelAsRGB(x, y);
                different +=
                    p[0] != c.r || p[1] != c.g || p[2] != c.b || p[3] != mask.GetScanline(y)[x];
            }
        EXPECT_EQ(different, 0);
    }
}

// The ICC profile goes into an iCCP chunk that Pillow and ImageMagick find byte for byte, and
// that our reader gives back. A grey picture with an RGB profile, which libpng refuses for a
// grey file, is written in RGB with its greys.
TEST(WritePNGStream, KeepsTheICCProfile) {
    if (PillowPython().empty() || !ToolExists("convert"))
        GTEST_SKIP() << "/usr/bin/python3 with Pillow or ImageMagick missing";
    TScratch scratch;
    std::string log;
    ASSERT_TRUE(scratch.Python("import sys\nfrom PIL import ImageCms\nopen(sys.argv[1], 'wb')."
                               "write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB'))."
                               "tobytes())\n",
                               "'" + scratch.File("s.icc") + "'", log));
    // Pillow's own sRGB profile is what each tool must find again byte for byte.
    const TBytes profile = ReadFileBytes(scratch.File("s.icc"));
    ASSERT_GT(profile.size(), 128u);
    for (const TVLPixelFormat format : {vl24RGB, vlRGB48, vl8g, vl16g}) {
        SCOPED_TRACE(static_cast<int>(format));
        TVLBitmap bitmap(5, 3, format);
        const bool grey = format == vl8g || format == vl16g;
        // The grey && test leaves RGB bitmaps as created; only grey ones get samples.
        for (int32_t y = 0; grey && y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                // v = (y * 5 + x) * 4099 + 3 reaches 14 * 4099 + 3 = 57,389 at the last pixel,
                // within 16 bits, with a varying low byte; the 8-bit picture takes the high byte,
                // so 4,102 = 0x1006 gives 0x10.
                const auto v = static_cast<uint16_t>((y * 5 + x) * 4099 + 3);
                if (format == vl16g)
                    reinterpret_cast<uint16_t*>(bitmap.GetScanline(y))[x] = v;
                else
                    bitmap.GetScanline(y)[x] = static_cast<uint8_t>(v >> 8);
            }
        TIOParamsVals params;
        params.SamplesPerPixel = grey ? 1 : 3;
        params.BitsPerSample = format == vl16g ? 16 : 8;
        params.GetEmbeddedICCProfile()->LoadFromBuffer(profile.data(),
                                                       static_cast<int32_t>(profile.size()));
        TMemoryStream stream;
        TVLProgressRecord progress;
        WritePNGStream(stream, bitmap, params, progress, nullptr);
        WriteBytes(scratch.File("icc.png"), StreamBytes(stream));
        std::string pillow;
        ASSERT_TRUE(scratch.Python("import sys\nfrom PIL import Image\nsys.stdout.buffer.write("
                                   "Image.open(sys.argv[1]).info.get('icc_profile', b''))\n",
                                   "'" + scratch.File("icc.png") + "'", pillow));
        EXPECT_TRUE(TBytes(pillow.begin(), pillow.end()) == profile) << "Pillow";
        std::string magick;
        ASSERT_TRUE(RunTool("convert '" + scratch.File("icc.png") + "' icc:-", magick));
        EXPECT_TRUE(TBytes(magick.begin(), magick.end()) == profile) << "ImageMagick";
        TVLBitmap back;
        TIOParamsVals read;
        ASSERT_FALSE(Read(StreamBytes(stream), back, read).Aborted);
        ASSERT_NE(read.EmbeddedICC, nullptr);
        const TVLICC& kept = *read.EmbeddedICC;
        EXPECT_TRUE(kept.IsValid());
        EXPECT_TRUE(TBytes(kept.GetRaw(), kept.GetRaw() + kept.GetRawLength()) == profile)
            << "our reader";
        // Only grey pictures need the native check, since they were written as RGB.
        if (!grey) continue;
        TVLBitmap native;
        TIOParamsVals nativeRead;
        nativeRead.NativePixelFormat = true;
        ASSERT_FALSE(Read(StreamBytes(stream), native, nativeRead).Aborted);
        // Written as RGB, a grey picture reads back natively in the RGB format of its depth.
        ASSERT_EQ(native.GetPixelFormat(), format == vl16g ? vlRGB48 : vl24RGB);
        int32_t different = 0;
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                if (format == vl8g) {
                    const uint8_t v = bitmap.GetScanline(y)[x];
                    different += !(native.GetPixelAsRGB(x, y) == TVLRGB{v, v, v});
                    continue;
                }
                const uint16_t v = reinterpret_cast<const uint16_t*>(bitmap.GetScanline(y))[x];
                const auto* words = reinterpret_cast<const uint16_t*>(native.GetScanline(y));
                // Each grey sample must appear unchanged in all three channels.
                different += words[3 * x] != v || words[3 * x + 1] != v || words[3 * x + 2] != v;
            }
        EXPECT_EQ(different, 0);
    }
}

// A profile goes into an RGB file only when it describes RGB pixels as an image embeds them
// (libpng refuses any other); the picture is then written without it and the save never fails.
// A profile padded after its declared size goes in without the padding.
TEST(WritePNGStream, WritesOnlyAProfileThatDescribesThePixels) {
    const std::vector<uint8_t> rgb = BuildProfile(
        0x02100000, "mntr", "RGB ", "XYZ ",
        {{"desc", DescTag("Test RGB")}, {"cprt", TextTag("Free")}, {"dmnd", DescTag("Test")}});
    // Six zero bytes past the profile's declared size.
    std::vector<uint8_t> padded = rgb;
    padded.resize(rgb.size() + 6, 0);
    std::vector<uint8_t> tagOutside = rgb;
    // The 128-byte header and 4-byte tag count put the first tag entry at 132; its size field
    // starts 8 bytes in, so byte 140 is that field's high byte, and 1 there adds 16,777,216 to the
    // size.
    tagOutside[132 + 8] = 1; // the description tag's length runs past the end
    // Profiles libpng refuses to write: a version 4 profile whose length is no multiple of 4,
    // an illuminant other than D50, a rendering intent past the four defined.
    std::vector<uint8_t> oddLength = BuildProfile(
        0x04200000, "mntr", "RGB ", "XYZ ",
        {{"desc", DescTag("Test RGB")}, {"cprt", TextTag("Free")}, {"dmnd", DescTag("Test")}});
    // One extra byte makes the length odd; bytes 2 and 3 of the big-endian size field at the start
    // are rewritten to match, which holds while the profile stays below 65,536 bytes.
    oddLength.push_back(0);
    oddLength[3] = static_cast<uint8_t>(oddLength.size());
    oddLength[2] = static_cast<uint8_t>(oddLength.size() >> 8);
    std::vector<uint8_t> otherIlluminant = rgb;
    otherIlluminant[70] = 0xF3; // D65's X
    std::vector<uint8_t> intent = rgb;
    // The intent is a 4-byte big-endian field ending at byte 67, so this sets it to 9.
    intent[67] = 9;
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Profile;
        bool Kept;
    };
    const TCase cases[] = {
        {"display RGB", rgb, true},
        {"padded after its declared size", padded, true},
        {"device link", BuildProfile(0x02100000, "link", "RGB ", "RGB ", {{"desc", DescTag("L")}}),
         false},
        {"abstract", BuildProfile(0x02100000, "abst", "RGB ", "XYZ ", {{"desc", DescTag("A")}}),
         false},
        {"named colours", BuildProfile(0x02100000, "nmcl", "RGB ", "XYZ ", {}), false},
        {"a tag outside the profile", tagOutside, false},
        {"grey", GrayProfile(), false},
        {"CMYK", CmykProfile(), false},
        {"version 4 of a length no multiple of 4", oddLength, false},
        {"an illuminant other than D50", otherIlluminant, false},
        {"rendering intent 9", intent, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLBitmap bitmap(5, 3, vl24RGB);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x)
                bitmap.SetPixelRGB(x, y, TVLRGB{uint8_t(x * 50), uint8_t(y * 90), 200});
        TIOParamsVals params;
        params.SamplesPerPixel = 3;
        params.BitsPerSample = 8;
        params.GetEmbeddedICCProfile()->LoadFromBuffer(c.Profile.data(),
                                                       static_cast<int32_t>(c.Profile.size()));
        // Each profile loads as valid, so only the writer's own check decides whether it is
        // embedded.
        ASSERT_TRUE(params.EmbeddedICC->IsValid());
        TMemoryStream stream;
        TVLProgressRecord progress;
        bool failed = false;
        // A refused profile must be dropped by the writer; an exception here counts as a failed
        // save.
        try {
            WritePNGStream(stream, bitmap, params, progress, nullptr);
        } catch (const Exception&) {
            failed = true;
        }
        EXPECT_FALSE(failed) << "the save failed";
        if (failed) continue;
        TVLBitmap back;
        TIOParamsVals read;
        ASSERT_FALSE(Read(StreamBytes(stream), back, read).Aborted);
        // The picture is written whether the profile is kept or not.
        EXPECT_EQ(back.GetPixelRGB(4, 2), bitmap.GetPixelRGB(4, 2));
        const TVLICC* kept = read.EmbeddedICC.get();
        const bool embedded = kept != nullptr && kept->GetRawLength() > 0;
        EXPECT_EQ(embedded, c.Kept);
        if (!embedded) continue;
        // Compared with rgb, not the case's own profile, so the padded case shows the padding was
        // left out.
        EXPECT_TRUE(std::vector<uint8_t>(kept->GetRaw(), kept->GetRaw() + kept->GetRawLength()) ==
                    rgb);
    }
}

TEST(WritePNGStream, FailuresAndShortWrites) {
    TVLBitmap bitmap(4, 4, vl24RGB);
    bitmap.Fill(0x0000FF);
    // Three colours in all, few enough for a palette.
    bitmap.SetPixelRGB(1, 1, TVLRGB{1, 2, 3});
    bitmap.SetPixelRGB(2, 1, TVLRGB{9, 2, 3});
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 16;
    TMemoryStream stream;
    TVLProgressRecord progress;
    // PNG has no 16-bit colour map: 16 bits left by a grey file give the colours a map of 8.
    WritePNGStream(stream, bitmap, params, progress, nullptr);
    ASSERT_GE(stream.GetSize(), 26);
    // After the 8-byte signature and IHDR's length and type, width and height fill bytes 16 to 23;
    // byte 24 is the bit depth and 25 the colour type, 3 for a palette.
    EXPECT_EQ(static_cast<const uint8_t*>(stream.Memory())[24], 8);
    EXPECT_EQ(static_cast<const uint8_t*>(stream.Memory())[25], 3);
    stream.Clear();
    params.BitsPerSample = 4;
    WritePNGStream(stream, bitmap, params, progress, nullptr);
    // Asked for 4 bits, the writer leaves BitsPerSample at 8 in the params.
    EXPECT_EQ(params.BitsPerSample, 8);
    TVLBitmap empty;
    // An empty bitmap is refused with EInvalidGraphic.
    EXPECT_THROW(WritePNGStream(stream, empty, params, progress, nullptr), EInvalidGraphic);

    // A stream that takes nothing: the abort flag is set and the writer returns.
    class TFullStream : public TMemoryStream {
    public:
        // Every write reports 0 bytes taken.
        int32_t Write(const void*, int32_t) override { return 0; }
    } full;
    bool aborted = false;
    progress.AbortFlag = &aborted;
    // Three samples, so this time an RGB file is written.
    params.SamplesPerPixel = 3;
    WritePNGStream(full, bitmap, params, progress, nullptr);
    EXPECT_TRUE(aborted);
}
