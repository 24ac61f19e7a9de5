// Every pixel format saved by name with every writer, the file read back by ImageMagick (Pillow
// where ImageMagick cannot) and by our own readers: colours, alpha and 16-bit precision kept as the
// writer promises, exact where it is lossless.
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/view/VistrelView.h"
#include "tests/imaging/io/IOComponentSupport.h"

namespace {

using enum TVLPixelFormat;

// 192 pixels: a picture of any format has at most that many colours, which GIF keeps exactly.
constexpr int32_t W = 16, H = 12;

struct TKind {
    const char* Name;
    TVLPixelFormat Format;
    bool Alpha;
    // The parameters a file of this kind leaves when it is opened.
    int32_t BitsPerSample, SamplesPerPixel;
    bool GreyPalette = false;
    // Writers this kind is not checked with, by name, space separated; a name stands for its
    // variants too ("tiff" for "tiff lzw").
    const char* Unchecked = "";
    // The writers whose files Pillow reads as ImageMagick does, in 8 bits.
    std::vector<std::string_view> PillowToo = {};
    // The colour of pixel I of a vl24RGB picture loaded from a file of fewer bits, when it is one.
    TVLRGB (*Colour)(int32_t I) = nullptr;
};

constexpr TVLRGB Rgb(uint8_t R, uint8_t G, uint8_t B) {
    return {B, G, R};
}

// Pictures that files of fewer bits load as 24-bit ones: their depth stays in the parameters,
// though their colours are not the levels of that depth, or more than a table of it holds.
TVLRGB TwoColours(int32_t I) {
    return I % 3 == 0 ? Rgb(200, 30, 40) : Rgb(20, 90, 220);
}
TVLRGB SixteenColours(int32_t I) {
    const int32_t k = (I * 7) % 16;
    return Rgb(uint8_t(k * 16 + 5), uint8_t(250 - k * 13), uint8_t((k * 37) % 256));
}
TVLRGB FourColours(int32_t I) {
    static constexpr TVLRGB Colours[4] = {Rgb(10, 200, 30), Rgb(250, 128, 0), Rgb(60, 60, 140),
                                          Rgb(255, 255, 255)};
    return Colours[(I / 3) % 4];
}
// 192 colours of five bits a channel, each widened to eight as the readers of such files do.
TVLRGB FiveFiveFive(int32_t I) {
    const auto level = [](int32_t V) { return uint8_t((V << 3) | (V >> 2)); };
    return Rgb(level(I % 32), level((I / 32) * 5 + I % 7), level(31 - (I * 3) % 32));
}
TVLRGB FewGreys(int32_t I) {
    static constexpr uint8_t Greys[4] = {30, 64, 200, 220};
    const uint8_t v = Greys[(I + I / 5) % 4];
    return Rgb(v, v, v);
}

// 16 greys of a 4-bit PNG's own table, not the levels of four bits, two of them a level apart.
TVLRGB SixteenGreys(int32_t I) {
    static constexpr uint8_t Greys[16] = {3,   4,   21,  40,  55,  70,  90,  111,
                                          128, 140, 160, 181, 200, 222, 240, 250};
    const uint8_t v = Greys[(I * 5 + I / 16) % 16];
    return Rgb(v, v, v);
}

const TKind Kinds[] = {
    {"bits", vl1g, false, 1, 1},
    {"palette", vl8p, false, 8, 1},
    {"grey palette", vl8p, false, 8, 1, true},
    {"grey", vl8g, false, 8, 1},
    {"grey16", vl16g, false, 16, 1},
    {"rgb", vl24RGB, false, 8, 3},
    {"rgba", vl24RGB, true, 8, 3},
    {"rgb48", vlRGB48, false, 16, 3},
    {"48-bit + alpha", vlRGB48, true, 16, 4, false, "", {"png", "tga"}},
    {"16-bit grey + alpha", vl16g, true, 16, 2, false, "", {"png"}},
    // A palette PNG with a tRNS chunk of many levels opens as 24 bits with alpha.
    {"palette + soft alpha", vl24RGB, true, 8, 1, false, "", {"png", "tga"}},
    {"palette + alpha", vl8p, true, 8, 1, false},
    {"two colours from a 1-bit file", vl24RGB, false, 1, 1, false, "", {}, TwoColours},
    {"16 colours from a 4-bit file", vl24RGB, false, 4, 1, false, "", {}, SixteenColours},
    {"4 colours from a 2-bit GIF", vl24RGB, false, 2, 1, false, "", {}, FourColours},
    {"5-5-5 picture", vl24RGB, false, 5, 3, false, "", {}, FiveFiveFive},
    {"few greys off the ramp", vl24RGB, false, 2, 1, false, "", {}, FewGreys},
    {"16 greys off the ramp from a 4-bit PNG", vl24RGB, false, 4, 1, false, "", {}, SixteenGreys},
    // A picture of many colours whose parameters still hold the depth of a file read before.
    {"many colours with 1 bit left", vl24RGB, false, 1, 1, false, "", {"bmp", "png"}},
    {"many colours with 4 bits left", vl24RGB, false, 4, 1, false, "", {"bmp", "png"}},
};

// What a reader finds of an alpha channel saved: nothing, all of it, or the opaque pixels (the
// others transparent).
enum class TAlpha { Dropped, Kept, Cut };

struct TWriter {
    const char* Name;
    const char* Extension;
    TVLTIFFCompression Compression;
    // Most difference of an 8-bit sample: 0 for a lossless writer.
    int32_t Tolerance;
    // The alpha the reference and our reader find.
    TAlpha Alpha, OurAlpha;
    // 16-bit grey and 16-bit colour kept in 16 bits.
    bool DeepGrey, DeepColour;
    // ImageMagick shows the bits of our 1-bit PCX the other way round from its palette, Pillow
    // as the palette says.
    bool PillowReference = false;
    // Partly transparent colours are stored over white; the reference takes the white out of
    // colour pictures again, to the rounding of the alpha division, and shows grey ones over it.
    bool Matted = false;
};

const TWriter Writers[] = {
    {"png", "png", tcNone, 0, TAlpha::Kept, TAlpha::Kept, true, true},
    {"bmp", "bmp", tcNone, 0, TAlpha::Kept, TAlpha::Kept, false, false},
    {"tiff", "tif", tcNone, 0, TAlpha::Kept, TAlpha::Kept, true, true},
    {"tiff lzw", "tif", tcLZW, 0, TAlpha::Kept, TAlpha::Kept, true, true},
    {"tiff packbits", "tif", tcPackBits, 0, TAlpha::Kept, TAlpha::Kept, true, true},
    {"tiff deflate", "tif", tcDeflate, 0, TAlpha::Kept, TAlpha::Kept, true, true},
    {"tiff zip", "tif", tcZIP, 0, TAlpha::Kept, TAlpha::Kept, true, true},
    {"pnm", "ppm", tcNone, 0, TAlpha::Dropped, TAlpha::Dropped, true, true},
    {"gif", "gif", tcNone, 0, TAlpha::Cut, TAlpha::Cut, false, false},
    {"psd", "psd", tcNone, 0, TAlpha::Kept, TAlpha::Kept, true, true, false, true},
    {"tga", "tga", tcNone, 0, TAlpha::Kept, TAlpha::Kept, false, false},
    {"pcx", "pcx", tcNone, 0, TAlpha::Dropped, TAlpha::Dropped, false, false, true},
    {"jpeg", "jpg", tcNone, 16, TAlpha::Dropped, TAlpha::Dropped, false, false},
    // At the rate of 1 the test sets, JPEG 2000 is lossless.
    {"jpeg 2000 lossless", "jp2", tcNone, 0, TAlpha::Kept, TAlpha::Kept, false, false},
};

void Fill(TVLBitmap& Bitmap, const TKind& Kind) {
    ASSERT_TRUE(Bitmap.Allocate(W, H, Kind.Format));
    if (Kind.Format == vl8p)
        for (int32_t i = 0; i < 16; ++i)
            Bitmap.SetPaletteColor(
                i, Kind.GreyPalette
                       ? TVLRGB{uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)}
                       : TVLRGB{uint8_t(i * 8), uint8_t(i * 16), uint8_t(255 - i * 16)});
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        auto* words = reinterpret_cast<uint16_t*>(row);
        for (int32_t x = 0; x < W; ++x) {
            const int32_t i = y * W + x;
            switch (Kind.Format) {
            case vl1g:
                if ((x * 3 + y) % 5 < 2) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
                break;
            case vl8p:
                row[x] = uint8_t((x + y) / 2);
                break;
            case vl8g:
                row[x] = uint8_t(i);
                break;
            case vl16g:
                words[x] = uint16_t(i * 341 + 7);
                break;
            case vl24RGB:
                if (Kind.Colour != nullptr) {
                    const TVLRGB c = Kind.Colour(i);
                    row[x * 3] = c.b;
                    row[x * 3 + 1] = c.g;
                    row[x * 3 + 2] = c.r;
                    break;
                }
                row[x * 3] = uint8_t(x * y);
                row[x * 3 + 1] = uint8_t(y * 20);
                row[x * 3 + 2] = uint8_t(x * 16);
                break;
            default:
                words[x * 3] = uint16_t(x * 4099 + 3);
                words[x * 3 + 1] = uint16_t(y * 5003 + 1);
                words[x * 3 + 2] = uint16_t(x * y * 300 + 5);
                break;
            }
        }
    }
    if (Kind.Alpha) {
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                Bitmap.GetAlphaChannel()->GetScanline(y)[x] = uint8_t(y * W + x + 40);
        Bitmap.GetAlphaChannel()->Full = false;
    }
}

// Red, green, blue and alpha of every pixel in 16 bits: the words of a 16-bit format, else each
// byte times 257.
std::vector<uint16_t> Rgba16(TVLBitmap& Bitmap) {
    std::vector<uint16_t> out;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const auto* words = reinterpret_cast<const uint16_t*>(Bitmap.GetScanline(y));
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const uint16_t a = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaPixel(x, y) * 257 : 65535;
            if (Bitmap.GetPixelFormat() == vl16g) {
                out.insert(out.end(), {words[x], words[x], words[x], a});
            } else if (Bitmap.GetPixelFormat() == vlRGB48) {
                out.insert(out.end(), {words[x * 3], words[x * 3 + 1], words[x * 3 + 2], a});
            } else {
                const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
                out.insert(out.end(),
                           {uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257), a});
            }
        }
    }
    return out;
}

// The next picture of a PAM stream from At, of 1 to 4 16-bit samples (grey, grey and alpha, RGB,
// RGBA), in 16-bit RGBA into Out; At moves past it. False at the end or on a damaged header.
// ImageMagick's raw RGBA gives the alpha of another pixel of the same grey in a grey picture with
// alpha, its PAM does not.
bool NextPamRgba16(const std::string& Bytes, size_t& At, std::vector<uint16_t>& Out) {
    const size_t end = Bytes.find("\nENDHDR\n", At);
    if (Bytes.compare(At, 3, "P7\n") != 0 || end == std::string::npos) return false;
    int32_t width = 0, height = 0, depth = 0;
    std::istringstream header(Bytes.substr(At + 3, end - At - 3));
    for (std::string key; header >> key;) {
        if (key == "WIDTH") header >> width;
        if (key == "HEIGHT") header >> height;
        if (key == "DEPTH") header >> depth;
    }
    const size_t start = end + 8;
    const size_t pixels = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    if (depth < 1 || depth > 4 || Bytes.size() - start < pixels * size_t(depth) * 2) return false;
    auto word = [&](size_t i) {
        return uint16_t(uint8_t(Bytes[start + i * 2]) << 8 | uint8_t(Bytes[start + i * 2 + 1]));
    };
    Out.clear();
    for (size_t p = 0; p < pixels; ++p) {
        const size_t at = p * size_t(depth);
        if (depth <= 2)
            Out.insert(Out.end(), {word(at), word(at), word(at)});
        else
            Out.insert(Out.end(), {word(at), word(at + 1), word(at + 2)});
        Out.push_back(depth == 2 || depth == 4 ? word(at + size_t(depth) - 1) : 65535);
    }
    At = start + pixels * size_t(depth) * 2;
    return true;
}

// A file whose first picture a reference tool should read: by Pillow when asked, else by
// ImageMagick, or by Pillow when ImageMagick cannot read the file (indexed PSD).
struct TReferenceRead {
    std::string File;
    bool Pillow;
};

// The first picture of each file of Reads in 16-bit RGBA, empty where the tool cannot read it.
// One run of ImageMagick and one of Pillow read all the files: a run for each file cost most of
// the test's time.
std::vector<std::vector<uint16_t>> ReferencesRgba16(const TScratch& Dir,
                                                    const std::vector<TReferenceRead>& Reads) {
    std::vector<std::vector<uint16_t>> out(Reads.size());
    // ImageMagick stops reading nothing at a file it cannot read, but an empty group would write
    // the next group's picture: a 1 x 1 picture first in each group keeps it from being empty,
    // and a file read shows as the second picture of the group's PAM.
    std::string magick = "convert -respect-parentheses";
    for (size_t i = 0; i < Reads.size(); ++i)
        if (!Reads[i].Pillow)
            magick += " \\( xc:none '" + Reads[i].File + "[0]' -depth 16 -write 'pam:" +
                      Dir.File("reference" + std::to_string(i) + ".pam") + "' \\)";
    std::string ignored;
    RunTool(magick + " null:", ignored);
    std::string pillowFiles;
    std::vector<size_t> byPillow;
    for (size_t i = 0; i < Reads.size(); ++i) {
        if (!Reads[i].Pillow) {
            const std::string pam =
                FileContents(Dir.File("reference" + std::to_string(i) + ".pam"));
            size_t at = 0;
            std::vector<uint16_t> placeholder;
            if (NextPamRgba16(pam, at, placeholder) && NextPamRgba16(pam, at, out[i])) continue;
        }
        byPillow.push_back(i);
        pillowFiles += " '" + Reads[i].File + "'";
    }
    if (byPillow.empty()) return out;
    std::string text;
    Dir.Python("import sys\nfrom PIL import Image\nfor name in sys.argv[1:]:\n"
               "    try:\n"
               "        print(Image.open(name).convert('RGBA').tobytes().hex())\n"
               "    except Exception:\n"
               "        print('-')\n",
               pillowFiles, text);
    std::istringstream lines(text);
    for (const size_t i : byPillow) {
        std::string hex;
        if (!std::getline(lines, hex) || hex == "-") continue;
        for (size_t k = 0; k + 1 < hex.size(); k += 2)
            out[i].push_back(uint16_t(std::stoi(hex.substr(k, 2), nullptr, 16) * 257));
    }
    return out;
}

// The original's RGBA as a reader of the file should find it: 16-bit samples in their high byte
// unless Deep, alpha as the reader finds it.
std::vector<uint16_t> Expected(TVLBitmap& Original, bool Deep, TAlpha Alpha) {
    std::vector<uint16_t> out = Rgba16(Original);
    for (size_t i = 0; i < out.size(); ++i) {
        if (!Deep) out[i] = uint16_t((out[i] >> 8) * 257);
        if (i % 4 == 3 && Alpha != TAlpha::Kept)
            out[i] = Alpha == TAlpha::Cut && out[i] < 65535 ? 0 : 65535;
    }
    return out;
}

// The colours of a 16-bit RGBA picture over white, as a writer that stores them so rounds.
void OverWhite(std::vector<uint16_t>& Rgba) {
    for (size_t i = 0; i < Rgba.size(); ++i) {
        const uint64_t a = Rgba[i | 3];
        if (i % 4 != 3) Rgba[i] = uint16_t((Rgba[i] * a + 65535 * (65535 - a) + 32767) / 65535);
    }
}

bool Checked(const TKind& Kind, const TWriter& Writer) {
    std::istringstream names(Kind.Unchecked);
    std::string name;
    const std::string_view writer = Writer.Name;
    while (names >> name)
        if (writer == name || writer.starts_with(name + " ")) return false;
    return true;
}

// The largest difference between two RGBA pictures, in 16-bit units when Deep, else of their
// high bytes; the colour of a pixel transparent in both does not count. Matted: a colour under
// alpha A (16 bits) may differ by half a step divided by A's fraction, and one for rounding.
int32_t Worst(const std::vector<uint16_t>& A, const std::vector<uint16_t>& B, bool Deep,
              bool Matted = false) {
    if (A.size() != B.size()) return 1 << 20;
    int32_t worst = 0;
    for (size_t i = 0; i < A.size(); ++i) {
        const size_t alpha = i | 3;
        if (i != alpha && A[alpha] == 0 && B[alpha] == 0) continue;
        const int32_t a = Deep ? A[i] : A[i] >> 8, b = Deep ? B[i] : B[i] >> 8;
        const int32_t slack = Matted && i != alpha && B[alpha] > 0 ? 65535 / (2 * B[alpha]) + 1 : 0;
        worst = std::max(worst, std::abs(a - b) - slack);
    }
    return worst;
}

class WriterRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

TEST_F(WriterRoundTrip, EveryFormatWithEveryWriterReadsBackInImageMagickAndOurReaders) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    // Every pair is saved and read back by our readers first, then the reference tools read all
    // the files at once.
    struct TSaved {
        const TKind* Kind;
        const TWriter* Writer;
        bool Deep;
        size_t Reference, PillowToo; // indices of the reference reads; PillowToo: none when 0
    };
    std::vector<TSaved> saved;
    std::vector<TReferenceRead> reads;
    for (const TWriter& writer : Writers)
        for (const TKind& kind : Kinds) {
            if (!Checked(kind, writer)) continue;
            // The colours of these pictures change at every pixel, which a lossy writer's
            // subsampled colour and quantized blocks cannot keep within its tolerance.
            if (kind.Colour != nullptr && writer.Tolerance > 0) continue;
            SCOPED_TRACE(std::string(kind.Name) + " as " + writer.Name);
            TVLBitmap original;
            Fill(original, kind);
            const bool deep = kind.Format == vl16g     ? writer.DeepGrey
                              : kind.Format == vlRGB48 ? writer.DeepColour
                                                       : false;
            TCountingIO save;
            save.Bitmap().Assign(&original);
            TIOParamsVals& params = save.IO.IOParams();
            params.BitsPerSample = kind.BitsPerSample;
            params.SamplesPerPixel = kind.SamplesPerPixel;
            params.NoteLoadedOptions();
            params.TiffCompression = writer.Compression;
            params.BmpWriteAlpha = true;
            params.JpegQuality = 95;
            params.J2000Rate = 1;
            const std::string file =
                Dir.File("picture" + std::to_string(saved.size()) + "." + writer.Extension);
            save.IO.SaveToFile(Wide(file));
            ASSERT_FALSE(save.IO.AbortingFlag);

            TCountingIO load;
            load.IO.IOParams().NativePixelFormat = true;
            load.IO.IOParams().BmpWriteAlpha = true;
            load.IO.LoadFromFile(Wide(file));
            ASSERT_FALSE(load.IO.AbortingFlag);
            TVLBitmap& ours = load.Bitmap();
            EXPECT_EQ(ours.GetPixelFormat() == vl16g || ours.GetPixelFormat() == vlRGB48, deep)
                << "our reader's precision";
            EXPECT_LE(Worst(Rgba16(ours), Expected(original, deep, writer.OurAlpha), deep),
                      deep ? 0 : writer.Tolerance);

            saved.push_back({&kind, &writer, deep, reads.size(), 0});
            reads.push_back({file, writer.PillowReference});
            if (std::ranges::find(kind.PillowToo, writer.Name) != kind.PillowToo.end()) {
                saved.back().PillowToo = reads.size();
                reads.push_back({file, true});
            }
        }

    const std::vector<std::vector<uint16_t>> references = ReferencesRgba16(Dir, reads);
    for (const TSaved& s : saved) {
        const TKind& kind = *s.Kind;
        const TWriter& writer = *s.Writer;
        SCOPED_TRACE(std::string(kind.Name) + " as " + writer.Name);
        TVLBitmap original;
        Fill(original, kind);
        const std::vector<uint16_t>& reference = references[s.Reference];
        ASSERT_FALSE(reference.empty()) << reads[s.Reference].File;
        std::vector<uint16_t> expected = Expected(original, s.Deep, writer.Alpha);
        const bool grey = kind.Format == vl16g || kind.Format == vl8g;
        if (writer.Matted && grey) OverWhite(expected);
        EXPECT_LE(Worst(reference, expected, s.Deep, writer.Matted && !grey),
                  s.Deep ? 0 : writer.Tolerance);
        if (s.PillowToo != 0) {
            const std::vector<uint16_t>& pillow = references[s.PillowToo];
            ASSERT_FALSE(pillow.empty()) << reads[s.PillowToo].File;
            EXPECT_LE(Worst(pillow, Expected(original, false, writer.Alpha), false),
                      writer.Tolerance)
                << "Pillow";
        }
    }
}

} // namespace

namespace {

// The kinds with alpha saved as TIFF carry the samples libtiff names: RGBA and grey with alpha
// in 16 bits, a palette with soft alpha as 8-bit RGBA, each alpha unassociated.
TEST_F(WriterRoundTrip, TiffAlphaSamplesAsLibtiffNamesThem) {
    if (!ToolExists("tiffinfo")) SV_SKIP_WITHOUT_REFERENCE("libtiff's tiffinfo");
    const struct {
        const char* Kind;
        std::string Bits, Samples, Photometric;
    } cases[] = {
        {"48-bit + alpha", "16", "4", "RGB color"},
        {"16-bit grey + alpha", "16", "2", "min-is-black"},
        {"palette + soft alpha", "8", "4", "RGB color"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        const TKind* kind = nullptr;
        for (const TKind& k : Kinds)
            if (std::string(k.Name) == c.Kind) kind = &k;
        ASSERT_NE(kind, nullptr);
        TVLBitmap original;
        Fill(original, *kind);
        TCountingIO save;
        save.Bitmap().Assign(&original);
        save.IO.IOParams().BitsPerSample = kind->BitsPerSample;
        save.IO.IOParams().SamplesPerPixel = kind->SamplesPerPixel;
        const std::string file = Dir.File("alpha.tif");
        save.IO.SaveToFile(Wide(file));
        ASSERT_FALSE(save.IO.AbortingFlag);
        std::string info;
        ASSERT_TRUE(RunTool("tiffinfo '" + file + "'", info));
        EXPECT_NE(info.find("Bits/Sample: " + c.Bits + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: " + c.Samples + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Photometric Interpretation: " + c.Photometric + "\n"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>\n"), std::string::npos) << info;
    }
}

} // namespace

namespace {

// The inks of a CMYK file as ImageMagick reads them, four bytes a pixel.
TBytes ReferenceInks(const std::string& File) {
    std::string bytes;
    if (!RunTool("convert '" + File + "[0]' -depth 8 cmyk:-", bytes)) return {};
    return TBytes(bytes.begin(), bytes.end());
}

// A CMYK JPEG made by our writer and a CMYK TIFF made by ImageMagick, both from a picture of soft
// colour clouds, open and are saved as they are: the inks written are the file's own (four inks
// show as three colours, so separating the colours shown again gives others), and our reader
// shows the saved file as it showed the source. A changed picture is separated anew.
TEST_F(WriterRoundTrip, CmykFileSavedAsItselfKeepsItsInks) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    if (!ToolExists("tiffinfo")) SV_SKIP_WITHOUT_REFERENCE("libtiff's tiffinfo");
    const std::string clouds = "-seed 7 -size 64x48 plasma:fractal -blur 0x3 -depth 8";
    std::string ignored;
    const std::string png = Dir.File("clouds.png");
    ASSERT_TRUE(RunTool("convert " + clouds + " '" + png + "'", ignored));
    for (const char* extension : {"jpg", "tif"}) {
        SCOPED_TRACE(extension);
        const bool jpeg = std::string(extension) == "jpg";
        const std::string source = Dir.File(std::string("source.") + extension);
        if (jpeg) {
            // Plain CMYK, every component at full resolution.
            TCountingIO maker;
            maker.IO.LoadFromFile(Wide(png));
            maker.IO.IOParams().JpegColorSpace = jcCMYK;
            maker.IO.IOParams().JpegQuality = 100;
            maker.IO.SaveToFile(Wide(source));
            ASSERT_FALSE(maker.IO.AbortingFlag);
        } else {
            ASSERT_TRUE(RunTool(
                "convert '" + png + "' -colorspace CMYK -compress lzw '" + source + "'", ignored));
        }
        const TBytes sourceInks = ReferenceInks(source);
        ASSERT_EQ(sourceInks.size(), size_t{64 * 48 * 4});

        TCountingIO io;
        io.IO.LoadFromFile(Wide(source));
        ASSERT_FALSE(io.IO.AbortingFlag);
        // The coding loss of a second JPEG generation stays below the levels checked.
        io.IO.IOParams().JpegQuality = 100;
        ASSERT_EQ(io.Bitmap().GetPixelFormat(), vl24RGB);
        const TBytes shown = PixelsRGBA(io.Bitmap());
        const std::string saved = Dir.File(std::string("saved.") + extension);
        io.IO.SaveToFile(Wide(saved));
        ASSERT_FALSE(io.IO.AbortingFlag);
        EXPECT_LE(MaxDifference(ReferenceInks(saved), sourceInks), 2) << "inks";
        if (!jpeg) {
            std::string info;
            ASSERT_TRUE(RunTool("tiffinfo '" + saved + "'", info));
            EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos)
                << info;
        }
        TCountingIO again;
        again.IO.LoadFromFile(Wide(saved));
        ASSERT_FALSE(again.IO.AbortingFlag);
        EXPECT_LE(MaxDifference(PixelsRGBA(again.Bitmap()), shown), 2) << "our reader";

        // A picture changed in one corner: the saved file shows the new colour there, not the
        // one the kept inks would show.
        const TVLRGB before = io.Bitmap().GetPixelAsRGB(3, 3);
        auto far = [](uint8_t V) { return static_cast<uint8_t>(V < 128 ? 190 : 60); };
        TVLRGB changed = before;
        changed.r = far(before.r);
        changed.g = far(before.g);
        changed.b = far(before.b);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                reinterpret_cast<TVLRGB*>(io.Bitmap().GetScanline(y))[x] = changed;
        io.IO.SaveToFile(Wide(saved));
        ASSERT_FALSE(io.IO.AbortingFlag);
        again.IO.LoadFromFile(Wide(saved));
        ASSERT_FALSE(again.IO.AbortingFlag);
        const TVLRGB after = again.Bitmap().GetPixelAsRGB(3, 3);
        auto distance = [](const TVLRGB& A, const TVLRGB& B) {
            return std::abs(A.r - B.r) + std::abs(A.g - B.g) + std::abs(A.b - B.b);
        };
        EXPECT_LT(distance(after, changed), distance(after, before));
    }
}

} // namespace

namespace {

// A 32 x 16 picture of flat blocks on the JPEG grid, different under each of the eight
// orientations: green top left, white bottom left, blue bottom right, red elsewhere.
std::string MakeBlocks(const TScratch& Dir) {
    const std::string png = Dir.File("blocks.png");
    std::string ignored;
    const bool made = RunTool("convert -size 32x16 xc:'#d02020' -fill '#20c040' -draw 'rectangle "
                              "0,0 15,7' -fill '#2040e0' -draw 'rectangle 16,8 31,15' -fill "
                              "'#f0f0f0' -draw 'rectangle 0,8 7,15' '" +
                                  png + "'",
                              ignored);
    return made ? png : std::string();
}

// A file to be shown by ImageMagick as it honours the file's orientation, rotated clockwise by
// Turn degrees.
struct TShown {
    std::string File;
    int32_t Turn = 0;
};

// The pictures of Files as ImageMagick shows them, each its size and then red, green, blue of
// each pixel, read by one run of the tool (a run for each cost most of the test's time); all
// empty when the tool fails.
std::vector<TBytes> ShownOfEach(const std::vector<TShown>& Files) {
    std::string command = "convert -respect-parentheses";
    for (const TShown& file : Files)
        command += " \\( '" + file.File + "[0]' -auto-orient" +
                   (file.Turn != 0 ? " -rotate " + std::to_string(file.Turn) : std::string()) +
                   " \\)";
    std::string ppm;
    std::vector<TBytes> shown(Files.size());
    if (!RunTool(command + " -depth 8 ppm:-", ppm)) return shown;
    std::istringstream in(ppm);
    for (TBytes& picture : shown) {
        std::string magic;
        int32_t width = 0, height = 0, levels = 0;
        in >> magic >> width >> height >> levels;
        in.get();
        if (!in || magic != "P6" || levels != 255) return std::vector<TBytes>(Files.size());
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + ":";
        picture.assign(size.begin(), size.end());
        picture.resize(size.size() + size_t(width) * size_t(height) * 3);
        in.read(reinterpret_cast<char*>(picture.data() + size.size()),
                static_cast<std::streamsize>(picture.size() - size.size()));
    }
    return shown;
}

// Our picture as shown, upright: size and red, green, blue, in Shown's layout.
TBytes OursShown(TVLBitmap& Bitmap) {
    const std::string size =
        std::to_string(Bitmap.GetWidth()) + "x" + std::to_string(Bitmap.GetHeight()) + ":";
    TBytes out(size.begin(), size.end());
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

std::string Exiftool(const std::string& File, const std::string& Tags) {
    std::string out;
    if (!RunTool("exiftool -s3 " + Tags + " '" + File + "'", out)) return "?";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A file declared turned or mirrored (a TIFF's tag 274 without EXIF data) and saved as JPEG or
// PNG shows as the source does in a program that honours orientation, and in our readers
// turning it upright. After a quarter turn (Rotate Right) the saved TIFF shows the source
// turned, mirrors included, and so does a JPEG opened as stored; an undo of the turn brings the
// source's orientation back with its pixels. Each tool runs once for the files of every
// orientation: the sources are made and shown first, then every save is shown at once.
TEST_F(WriterRoundTrip, OrientationSurvivesOtherFormatsAndQuarterTurns) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    if (!ToolExists("exiftool")) SV_SKIP_WITHOUT_REFERENCE("exiftool");
    const std::string blocks = MakeBlocks(Dir);
    ASSERT_FALSE(blocks.empty());
    std::string ignored;
    ASSERT_TRUE(RunTool("convert '" + blocks + "' -compress none '" + Dir.File("blocks.tif") +
                            "' && convert '" + blocks + "' -quality 100 -sampling-factor 1x1 '" +
                            Dir.File("blocks.jpg") + "'",
                        ignored));
    std::string tagging = "exiftool";
    std::vector<TShown> sources;
    for (int32_t orientation = 2; orientation <= 8; ++orientation) {
        const std::string tag = std::to_string(orientation);
        const std::string tif = Dir.File("o" + tag + ".tif");
        const std::string jpg = Dir.File("o" + tag + ".jpg");
        std::filesystem::copy_file(Dir.File("blocks.tif"), tif);
        std::filesystem::copy_file(Dir.File("blocks.jpg"), jpg);
        tagging += std::string(orientation > 2 ? " -execute" : "") + " -IFD0:Orientation#=" + tag +
                   " '" + tif + "' '" + jpg + "'";
        // The source as shown; each source turned right; the JPEG source as shown.
        sources.insert(sources.end(), {{tif}, {tif, 90}, {jpg, 90}, {jpg}});
    }
    ASSERT_TRUE(RunTool(tagging + " -common_args -q -overwrite_original", ignored));
    const std::vector<TBytes> sourcesShown = ShownOfEach(sources);

    // What each save should show, and how near: the saves in one list for one run of the tool.
    struct TSave {
        std::string What;
        const TBytes* Expected;
        int32_t Tolerance;
    };
    std::vector<TSave> saves;
    std::vector<TShown> saved;
    for (int32_t orientation = 2; orientation <= 8; ++orientation) {
        const std::string tag = std::to_string(orientation);
        const std::string tif = Dir.File("o" + tag + ".tif");
        const std::string jpg = Dir.File("o" + tag + ".jpg");
        const size_t at = size_t(orientation - 2) * 4;
        const TBytes& source = sourcesShown[at];
        ASSERT_GT(source.size(), size_t{32 * 16 * 3});
        for (const char* extension : {"jpg", "png"}) {
            const std::string what = "TIFF of orientation " + tag + " as " + extension;
            SCOPED_TRACE(what);
            const bool jpeg = std::string(extension) == "jpg";
            TCountingIO io;
            io.IO.LoadFromFile(Wide(tif));
            ASSERT_FALSE(io.IO.AbortingFlag);
            io.IO.IOParams().JpegQuality = 100;
            io.IO.IOParams().JpegChromaSubsampling = ss444;
            const std::string file = Dir.File("saved" + tag + "." + std::string(extension));
            io.IO.SaveToFile(Wide(file));
            ASSERT_FALSE(io.IO.AbortingFlag);
            saves.push_back({what + ", ImageMagick", &source, jpeg ? 6 : 0});
            saved.push_back({file});
            TCountingIO back;
            back.IO.IOParams().JpegAdjustOrientation = true;
            back.IO.LoadFromFile(Wide(file));
            ASSERT_FALSE(back.IO.AbortingFlag);
            EXPECT_LE(MaxDifference(OursShown(back.Bitmap()), source), jpeg ? 6 : 0)
                << "our reader";
            // The record still describes the picture it holds.
            EXPECT_EQ(io.IO.IOParams().TiffOrientation, orientation);
        }
        for (const bool fromJpeg : {false, true}) {
            const std::string what = std::string(fromJpeg ? "JPEG" : "TIFF") + " of orientation " +
                                     tag + " turned right";
            SCOPED_TRACE(what);
            const std::string& file = fromJpeg ? jpg : tif;
            TVistrelView view(nullptr);
            TVistrelIO& io = *view.GetIO();
            io.LoadFromFile(Wide(file));
            ASSERT_FALSE(io.AbortingFlag);
            io.IOParams().JpegQuality = 100;
            io.IOParams().JpegChromaSubsampling = ss444;
            TVistrelProc& proc = *view.GetProc();
            proc.AutoUndo = true;
            proc.Rotate(270, false, 0, -1);
            const std::string extension = fromJpeg ? ".jpg" : ".tif";
            const std::string turned = Dir.File("turned" + tag + extension);
            io.SaveToFile(Wide(turned));
            ASSERT_FALSE(io.AbortingFlag);
            saves.push_back({what, &sourcesShown[at + (fromJpeg ? 2 : 1)], fromJpeg ? 6 : 0});
            saved.push_back({turned});
            ASSERT_EQ(proc.GetUndoCount(), 1);
            proc.Undo(false);
            const std::string undone = Dir.File("undone" + tag + extension);
            io.SaveToFile(Wide(undone));
            ASSERT_FALSE(io.AbortingFlag);
            saves.push_back(
                {what + ", undone", &sourcesShown[fromJpeg ? at + 3 : at], fromJpeg ? 6 : 0});
            saved.push_back({undone});
        }
    }
    const std::vector<TBytes> savedShown = ShownOfEach(saved);
    for (size_t i = 0; i < saves.size(); ++i)
        EXPECT_LE(MaxDifference(savedShown[i], *saves[i].Expected), saves[i].Tolerance)
            << saves[i].What;
}

// The embedded profile of a PNG, TIFF or PSD goes into a JPEG (APP2 chunks) and a JP2 file
// (its colour box) byte for byte, as ImageMagick and our JPEG reader find it.
TEST_F(WriterRoundTrip, ProfileGoesIntoJpegAndJpeg2000) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    std::string ignored;
    const std::string icc = Dir.File("s.icc");
    ASSERT_TRUE(Dir.Python("import sys\nfrom PIL import ImageCms\nopen(sys.argv[1], 'wb').write("
                           "ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\n",
                           "'" + icc + "'", ignored));
    const TBytes profile = ReadFileBytes(icc);
    ASSERT_GT(profile.size(), size_t{128});
    const std::string blocks = MakeBlocks(Dir);
    ASSERT_FALSE(blocks.empty());
    for (const char* from : {"png", "tif", "psd"}) {
        const std::string source = Dir.File(std::string("profiled.") + from);
        ASSERT_TRUE(
            RunTool("convert '" + blocks + "' -profile '" + icc + "' '" + source + "'", ignored));
        for (const char* to : {"jpg", "jp2"}) {
            SCOPED_TRACE(std::string(from) + " as " + to);
            TCountingIO io;
            io.IO.LoadFromFile(Wide(source));
            ASSERT_FALSE(io.IO.AbortingFlag);
            ASSERT_NE(io.IO.IOParams().EmbeddedICC, nullptr);
            const std::string saved = Dir.File(std::string("profiled-saved.") + to);
            io.IO.SaveToFile(Wide(saved));
            ASSERT_FALSE(io.IO.AbortingFlag);
            std::string magick;
            ASSERT_TRUE(RunTool("convert '" + saved + "' icc:-", magick));
            EXPECT_TRUE(TBytes(magick.begin(), magick.end()) == profile) << "ImageMagick";
            if (std::string(to) != "jpg") continue;
            TCountingIO back;
            back.IO.LoadFromFile(Wide(saved));
            ASSERT_FALSE(back.IO.AbortingFlag);
            const TVLICC* kept = back.IO.IOParams().EmbeddedICC.get();
            ASSERT_NE(kept, nullptr);
            EXPECT_TRUE(TBytes(kept->GetRaw(), kept->GetRaw() + kept->GetRawLength()) == profile)
                << "our reader";
        }
    }
}

// A YCCK JPEG takes the sampling asked, the black sampled as the luminance; saved unchanged at
// full resolution, its inks stay as they were.
TEST_F(WriterRoundTrip, YcckJpegTakesTheSamplingAsked) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    std::string ignored;
    const std::string png = Dir.File("clouds.png");
    ASSERT_TRUE(RunTool(
        "convert -seed 7 -size 64x48 plasma:fractal -blur 0x3 -depth 8 '" + png + "'", ignored));
    const struct {
        TVLJpegSubsampling Sampling;
        std::string Factors;
    } cases[] = {
        {ss444, "1x1,1x1,1x1,1x1"}, {ss422, "2x1,1x1,1x1,2x1"}, {ss420, "2x2,1x1,1x1,2x2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Factors);
        TCountingIO io;
        io.IO.LoadFromFile(Wide(png));
        io.IO.IOParams().JpegColorSpace = jcYCbCrK;
        io.IO.IOParams().JpegChromaSubsampling = c.Sampling;
        io.IO.IOParams().JpegQuality = 100;
        const std::string source = Dir.File("ycck.jpg");
        io.IO.SaveToFile(Wide(source));
        ASSERT_FALSE(io.IO.AbortingFlag);
        std::string factors;
        ASSERT_TRUE(
            RunTool("identify -format '%[jpeg:sampling-factor]' '" + source + "'", factors));
        EXPECT_EQ(factors, c.Factors);
        if (c.Sampling != ss444) continue;
        TCountingIO again;
        again.IO.LoadFromFile(Wide(source));
        ASSERT_FALSE(again.IO.AbortingFlag);
        EXPECT_EQ(again.IO.IOParams().JpegColorSpace, jcYCbCrK);
        again.IO.IOParams().JpegChromaSubsampling = ss444;
        again.IO.IOParams().JpegQuality = 100;
        const std::string saved = Dir.File("ycck-saved.jpg");
        again.IO.SaveToFile(Wide(saved));
        ASSERT_FALSE(again.IO.AbortingFlag);
        // A second generation through the YCC transform rounds a few levels; resampled
        // colours were up to 81 off.
        EXPECT_LE(MaxDifference(ReferenceInks(saved), ReferenceInks(source)), 4) << "inks";
    }
}

// What the target format can hold stays: the EXIF data of a JPEG in a PSD (its EXIF resource)
// and in a PNG (eXIf), its XMP packet in a PNG (iTXt), a PNG's texts beyond Latin-1, and a TIFF's
// description beside an EXIF directory; exiftool, Pillow and our readers find them.
TEST_F(WriterRoundTrip, MetadataStaysWhereTheFormatHoldsIt) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    if (!ToolExists("exiftool")) SV_SKIP_WITHOUT_REFERENCE("exiftool");
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    const std::string blocks = MakeBlocks(Dir);
    ASSERT_FALSE(blocks.empty());
    std::string ignored;
    const std::string jpg = Dir.File("tagged.jpg");
    ASSERT_TRUE(RunTool("convert '" + blocks + "' '" + jpg + "'", ignored));
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -EXIF:Make=Maker -EXIF:Artist=Someone "
                        "-XMP:Title=hello '" +
                            jpg + "'",
                        ignored));
    for (const char* to : {"psd", "png"}) {
        SCOPED_TRACE(std::string("JPEG as ") + to);
        TCountingIO io;
        io.IO.LoadFromFile(Wide(jpg));
        ASSERT_FALSE(io.IO.AbortingFlag);
        ASSERT_TRUE(io.IO.IOParams().HasExif);
        const std::string saved = Dir.File(std::string("tagged-saved.") + to);
        io.IO.SaveToFile(Wide(saved));
        ASSERT_FALSE(io.IO.AbortingFlag);
        EXPECT_EQ(Exiftool(saved, "-EXIF:Make -EXIF:Artist -XMP:Title"), "Maker\nSomeone\nhello");
        TCountingIO back;
        back.IO.LoadFromFile(Wide(saved));
        ASSERT_FALSE(back.IO.AbortingFlag);
        const TIOParamsVals& read = back.IO.IOParams();
        EXPECT_TRUE(read.HasExif);
        EXPECT_EQ(read.ExifMake, "Maker");
        EXPECT_EQ(read.ExifArtist, "Someone");
        EXPECT_NE(read.XmpInfo.find("hello"), std::string::npos);
    }
    {
        SCOPED_TRACE("PNG texts");
        const std::string png = Dir.File("texts.png");
        ASSERT_TRUE(Dir.Python("import sys\nfrom PIL import Image, PngImagePlugin\ninfo = "
                               "PngImagePlugin.PngInfo()\ninfo.add_text('Title', 'caf\\u00e9')\n"
                               "info.add_itxt('Comment', 'snow \\u2603 man')\nImage.open("
                               "sys.argv[1]).save(sys.argv[2], pnginfo=info)\n",
                               "'" + blocks + "' '" + png + "'", ignored));
        TCountingIO io;
        io.IO.LoadFromFile(Wide(png));
        ASSERT_FALSE(io.IO.AbortingFlag);
        const std::string saved = Dir.File("texts-saved.png");
        io.IO.SaveToFile(Wide(saved));
        ASSERT_FALSE(io.IO.AbortingFlag);
        std::string texts;
        ASSERT_TRUE(Dir.Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "sys.stdout.buffer.write((im.text['Title'] + '|' + "
                               "im.text['Comment']).encode('utf-8'))\n",
                               "'" + saved + "'", texts));
        EXPECT_EQ(texts, "caf\xc3\xa9|snow \xe2\x98\x83 man");
    }
    {
        SCOPED_TRACE("TIFF description beside EXIF");
        const std::string tif = Dir.File("described.tif");
        ASSERT_TRUE(RunTool("convert '" + blocks + "' -compress none '" + tif + "'", ignored));
        ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -IFD0:ImageDescription=described "
                            "-EXIF:ExposureTime=1/50 '" +
                                tif + "'",
                            ignored));
        TCountingIO io;
        io.IO.LoadFromFile(Wide(tif));
        ASSERT_FALSE(io.IO.AbortingFlag);
        ASSERT_TRUE(io.IO.IOParams().HasExif);
        const std::string saved = Dir.File("described-saved.tif");
        io.IO.SaveToFile(Wide(saved));
        ASSERT_FALSE(io.IO.AbortingFlag);
        EXPECT_EQ(Exiftool(saved, "-IFD0:ImageDescription -EXIF:ExposureTime"), "described\n1/50");
    }
}

} // namespace
