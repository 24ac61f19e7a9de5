// The pixel filters against numpy on a photo-like RGBA picture, their edge cases, the nil
// messages, and filtering a bitmap into itself.
#include "RasterTesting.h"

#include "raster/RasterFilters.h"

#include <cmath>
#include <functional>

using namespace raster;

namespace {

using Filters = RasterTest;

// Smooth gradients with a little seeded noise and a soft alpha ramp, a few pixels of the key
// colour 0x00FF00 and its near misses.
void MakePhoto(TBitmap32& B) {
    // The picture is 61x47. Each channel gets noise between -12 and 12 and is then clamped into 0
    // to 255.
    B.SetSize(61, 47);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int32_t y = 0; y < B.Height(); ++y)
        for (int32_t x = 0; x < B.Width(); ++x) {
            const auto channel = [&](double V) {
                return static_cast<uint8_t>(
                    std::clamp<int>(static_cast<int>(V) + noise(random), 0, 255));
            };
            B.SetPixel(x, y,
                       Color32(channel(128 + 120 * std::sin(x / 9.0)),
                               channel(255.0 * y / B.Height()),
                               channel(128 + 100 * std::cos((x + y) / 13.0)),
                               channel(255.0 * x / B.Width())));
        }
    // The 0x80 and 0x12 pixels share the key's RGB with different alphas. The 0xFE green and the
    // 0x01 red are one step away from the key.
    B.SetPixel(3, 3, 0x8000FF00);
    B.SetPixel(4, 3, 0x1200FF00);
    B.SetPixel(5, 3, 0x8000FE00);
    B.SetPixel(6, 3, 0x8001FF00);
}

std::string Bytes(const TBitmap32& B) {
    // Byte 0 of each pixel is read as blue by the numpy script, and byte 3 as alpha.
    return std::string(reinterpret_cast<const char*>(B.Bits()),
                       static_cast<size_t>(B.Width()) * B.Height() * 4);
}

TLUT8 GammaTable() {
    TLUT8 lut{};
    // Square root curve, e.g. i = 64 gives 255 * sqrt(64 / 255) = 127.75, rounded to 128.
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<uint8_t>(std::lround(255 * std::pow(i / 255.0, 0.5)));
    return lut;
}

TEST_F(Filters, MatchNumpy) {
    if (!PythonHas("numpy")) SV_SKIP_WITHOUT_REFERENCE("python3-numpy is missing");
    TBitmap32 photo;
    MakePhoto(photo);
    ScratchFolder folder;
    const auto input = folder.Path() / "photo.bgra";
    WriteFileBytes(input, Bytes(photo));
    const TLUT8 lut = GammaTable();
    WriteFileBytes(folder.Path() / "lut.bin", std::string(lut.begin(), lut.end()));
    std::string output;
    // Each result as a row of 32-bit words, in the order of the filters below.
    ASSERT_TRUE(RunPython(
        "import sys\nimport numpy as np\n"
        "d = sys.argv[1]\n"
        "p = np.fromfile(d + '/photo.bgra', dtype=np.uint8).reshape(-1, 4).astype(np.uint32)\n"
        "lut = np.fromfile(d + '/lut.bin', dtype=np.uint8).astype(np.uint32)\n"
        "b, g, r, a = p[:, 0], p[:, 1], p[:, 2], p[:, 3]\n"
        "c = b | g << 8 | r << 16 | a << 24\n"
        "i = (61 * r + 174 * g + 21 * b) >> 8\n"
        "grey = lambda v, al: al << 24 | v * 0x010101\n"
        "rgb = c & 0xFFFFFF\n"
        "out = [grey(a, 255), rgb | i << 24, ~c & 0xFFFFFFFF, c ^ 0xFFFFFF,\n"
        "       grey(i, a), grey(i, 255),\n"
        "       a << 24 | lut[r] << 16 | lut[g] << 8 | lut[b],\n"
        "       0xFF000000 | lut[r] << 16 | lut[g] << 8 | lut[b],\n"
        "       np.where(rgb == 0x00FF00, rgb, c)]\n"
        "for o in out: print(' '.join(str(int(v)) for v in o))\n",
        "'" + folder.Path().string() + "'", output));
    const std::vector<std::pair<const char*, std::function<void(TBitmap32&, TBitmap32&)>>> filters =
        {
            {"AlphaToGrayscale", [](TBitmap32& D, TBitmap32& S) { AlphaToGrayscale(&D, &S); }},
            {"IntensityToAlpha", [](TBitmap32& D, TBitmap32& S) { IntensityToAlpha(&D, &S); }},
            {"Invert", [](TBitmap32& D, TBitmap32& S) { Invert(&D, &S); }},
            {"InvertRGB", [](TBitmap32& D, TBitmap32& S) { InvertRGB(&D, &S); }},
            {"ColorToGrayscale keeping alpha",
             [](TBitmap32& D, TBitmap32& S) { ColorToGrayscale(&D, &S, true); }},
            {"ColorToGrayscale", [](TBitmap32& D, TBitmap32& S) { ColorToGrayscale(&D, &S); }},
            {"ApplyLUT keeping alpha",
             [](TBitmap32& D, TBitmap32& S) { ApplyLUT(&D, &S, GammaTable(), true); }},
            {"ApplyLUT", [](TBitmap32& D, TBitmap32& S) { ApplyLUT(&D, &S, GammaTable()); }},
            {"CromaKey",
             [](TBitmap32& D, TBitmap32& S) {
                 // CromaKey works in place, so a separate destination first receives a copy. The
                 // same-bitmap case skips Assign.
                 if (&D != &S) D.Assign(&S);
                 CromaKey(D, 0xFF00FF00);
             }},
        };
    std::istringstream lines(output);
    for (const auto& [name, filter] : filters) {
        SCOPED_TRACE(name);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream words(line);
        // Into a separate bitmap of another size, and into the source itself; IntensityToAlpha
        // keeps the destination's colours, so it goes into a copy of the picture.
        TBitmap32 separate, same;
        // Every other filter goes into a 3x2 bitmap, to show that the destination is resized to
        // the source.
        if (std::string(name) == "IntensityToAlpha")
            separate.Assign(&photo);
        else
            separate.SetSize(3, 2);
        same.Assign(&photo);
        filter(separate, photo);
        filter(same, same);
        ASSERT_EQ(separate.Width(), photo.Width());
        ASSERT_EQ(separate.Height(), photo.Height());
        int mismatches = 0;
        for (int i = 0; i < photo.Width() * photo.Height(); ++i) {
            uint64_t expected = 0;
            ASSERT_TRUE(words >> expected);
            // A pixel counts once if either the separate result or the in-place result differs
            // from numpy.
            mismatches += separate.Bits()[i] != expected || same.Bits()[i] != expected;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(Filters, EdgeCases) {
    const auto one = [](TColor32 C, const std::function<void(TBitmap32&)>& Filter) {
        TBitmap32 b;
        b.SetSize(1, 1);
        b.SetPixel(0, 0, C);
        Filter(b);
        return b.GetPixel(0, 0);
    };
    // Invert flips all 32 bits, alpha too: 0xFF102030 becomes 0x00EFDFCF. InvertRGB leaves the
    // alpha at 0xFF.
    EXPECT_EQ(one(0xFF102030, [](TBitmap32& B) { Invert(&B, &B); }), 0x00EFDFCFu);
    EXPECT_EQ(one(0xFF102030, [](TBitmap32& B) { InvertRGB(&B, &B); }), 0xFFEFDFCFu);
    EXPECT_EQ(one(0x80FFFFFF, [](TBitmap32& B) { ColorToGrayscale(&B, &B, true); }), 0x80FFFFFFu);
    EXPECT_EQ(one(0x80FFFFFF, [](TBitmap32& B) { ColorToGrayscale(&B, &B); }), 0xFFFFFFFFu);
    TLUT8 identity{};
    for (int i = 0; i < 256; ++i)
        identity[i] = static_cast<uint8_t>(i);
    // Even an identity table forces alpha to 0xFF unless alpha is kept: 0x12345678 becomes
    // 0xFF345678.
    EXPECT_EQ(one(0x12345678, [&](TBitmap32& B) { ApplyLUT(&B, &B, identity); }), 0xFF345678u);
    EXPECT_EQ(one(0x8000FF00, [](TBitmap32& B) { CromaKey(B, 0xFF00FF00); }), 0x0000FF00u);
    // Green 0xFE misses the key, so the pixel keeps its 0x80 alpha.
    EXPECT_EQ(one(0x8000FE00, [](TBitmap32& B) { CromaKey(B, 0xFF00FF00); }), 0x8000FE00u);
    // White's intensity is (256 * 255) >> 8 = 255, so the alpha becomes 0xFF. AlphaToGrayscale
    // below spreads alpha 0x7F into all three channels and makes the result opaque.
    EXPECT_EQ(one(0x40FFFFFF, [](TBitmap32& B) { IntensityToAlpha(&B, &B); }), 0xFFFFFFFFu);
    EXPECT_EQ(one(0x7F000000, [](TBitmap32& B) { AlphaToGrayscale(&B, &B); }), 0xFF7F7F7Fu);
}

TEST_F(Filters, NilBitmapsRaiseBeforeAnyChange) {
    TBitmap32 b;
    b.SetSize(2, 2);
    b.Clear(0x11223344);
    int notices = 0;
    b.OnChange = [&](TObject*) { ++notices; };
    // Returns the exception's message as UTF-8, or "no exception" when the call returns normally.
    const auto message = [](const std::function<void()>& Call) {
        try {
            Call();
        } catch (const Exception& e) {
            return Utf8FromStr(e.Message());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(message([&] { AlphaToGrayscale(&b, nullptr); }), "The source is nil");
    // With both arguments nil, the source is reported, so it is checked first.
    EXPECT_EQ(message([] { AlphaToGrayscale(nullptr, nullptr); }), "The source is nil");
    EXPECT_EQ(message([&] { Invert(nullptr, &b); }), "Destination is nil");
    EXPECT_EQ(message([&] { ApplyLUT(nullptr, &b, TLUT8{}); }), "Destination is nil");
    // None of the refused calls raised OnChange or changed a pixel. One successful in-place filter
    // raises it exactly once.
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(b.GetPixel(1, 1), 0x11223344u);
    InvertRGB(&b, &b);
    EXPECT_EQ(notices, 1);
}

} // namespace
