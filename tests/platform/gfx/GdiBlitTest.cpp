// Blits: raster operations on colour and indexed surfaces, the fourth byte of 32-bit pixels,
// stretch modes (nearest, AND/OR shrinking, halftone), mirroring by reversed extents, DIBs from
// memory (bottom-up source rectangles, 1-bit masks inverted onto colour), gradients.
#include "platform/gfx/GdiBlit.h"
#include "GdiPictures.h"
#include "platform/gfx/GdiInternal.h"

#include "platform/gfx/GlobalMemory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <utility>
#include <vector>

namespace {

using gdi_test::Surface;

TEST(GdiBitBlt, RasterOperationsOnOnePixel) {
    // Source red, destination yellow, brush blue: every operation as a colour.
    struct Case {
        const char* name;
        uint32_t rop;
        char expected;
    };
    const Case cases[] = {{"SRCCOPY", SRCCOPY, 'r'},       {"SRCINVERT", SRCINVERT, 'g'},
                          {"SRCAND", SRCAND, 'r'},         {"SRCPAINT", SRCPAINT, 'y'},
                          {"NOTSRCCOPY", NOTSRCCOPY, 'c'}, {"DSTINVERT", DSTINVERT, 'b'},
                          {"PATCOPY", PATCOPY, 'b'},       {"PATINVERT", PATINVERT, '.'},
                          {"BLACKNESS", BLACKNESS, '#'},   {"WHITENESS", WHITENESS, '.'},
                          {"MERGECOPY", MERGECOPY, '#'},   {"SRCERASE", SRCERASE, '#'},
                          {"MERGEPAINT", MERGEPAINT, '.'}, {"NOTSRCERASE", NOTSRCERASE, 'b'},
                          {"PATPAINT", PATPAINT, '.'}};
    Surface source(1, 1);
    source.Paint({"r"});
    HBRUSH blue = CreateSolidBrush(0xFF0000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface dest(1, 1);
        dest.Paint({"y"});
        HGDIOBJ old = SelectObject(dest.Dc, blue);
        EXPECT_TRUE(BitBlt(dest.Dc, 0, 0, 1, 1, source.Dc, 0, 0, c.rop));
        SelectObject(dest.Dc, old);
        EXPECT_PICTURE(dest, {std::string(1, c.expected)});
    }
    DeleteObject(blue);
}

TEST(GdiBitBlt, IndexedSurfacesMixIndexes) {
    const std::vector<TRGBQuad> table = {
        {0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {0, 255, 255, 0}};
    Surface source(2, 1, 8, false, table);
    Surface dest(2, 1, 8, false, table);
    source.Paint({"rg"});
    dest.Paint({"gg"});
    // Index 1 (red) xor index 2 (green) is index 3 (yellow); 2 xor 2 is 0 (black).
    BitBlt(dest.Dc, 0, 0, 2, 1, source.Dc, 0, 0, SRCINVERT);
    EXPECT_PICTURE(dest, {"y#"});

    Surface mono(10, 1, 1, false, {{0, 0, 0, 0}, {255, 255, 255, 0}});
    mono.Paint({"#.#.#.#.##"});
    PatBlt(mono.Dc, 1, 0, 8, 1, DSTINVERT);
    EXPECT_PICTURE(mono, {"##.#.#.#.#"});
}

TEST(GdiBitBlt, ColourTablesAreMatchedBetweenIndexedSurfaces) {
    Surface source(2, 1, 8, false, {{0, 0, 255, 0}, {0, 255, 0, 0}});
    Surface dest(2, 1, 8, false, {{0, 255, 0, 0}, {0, 0, 255, 0}});
    source.Paint({"rg"});
    BitBlt(dest.Dc, 0, 0, 2, 1, source.Dc, 0, 0, SRCCOPY);
    EXPECT_PICTURE(dest, {"rg"});
    EXPECT_EQ(static_cast<const uint8_t*>(dest.Bits)[0], 1);
}

TEST(GdiBitBlt, FourthByteOfThirtyTwoBitPixels) {
    Surface source(2, 1, 32);
    Surface dest(2, 1, 32);
    Surface plain(2, 1, 24);
    const uint8_t pixels[8] = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
    std::memcpy(source.Bits, pixels, 8);
    auto* out = static_cast<uint8_t*>(dest.Bits);
    // A plain copy between 32-bit surfaces carries the fourth byte.
    BitBlt(dest.Dc, 0, 0, 2, 1, source.Dc, 0, 0, SRCCOPY);
    EXPECT_EQ(std::memcmp(out, pixels, 8), 0);
    // Every other drawing leaves 0 there.
    BitBlt(dest.Dc, 0, 0, 2, 1, source.Dc, 0, 0, SRCINVERT);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 0);
    std::memset(out, 0x77, 8);
    BitBlt(dest.Dc, 0, 0, 2, 1, plain.Dc, 0, 0, SRCCOPY);
    EXPECT_EQ(out[3], 0);
    std::memset(out, 0x77, 8);
    PatBlt(dest.Dc, 0, 0, 1, 1, PATCOPY);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[7], 0x77);
}

TEST(GdiBitBlt, ClipsToBothSurfaces) {
    Surface source(2, 2);
    Surface dest(3, 3);
    source.Paint({"rg", "by"});
    dest.Fill(0xFFFFFF);
    BitBlt(dest.Dc, 1, 1, 5, 5, source.Dc, 0, 0, SRCCOPY);
    EXPECT_PICTURE(dest, {"...", ".rg", ".by"});
    BitBlt(dest.Dc, -1, -1, 2, 2, source.Dc, 0, 0, SRCCOPY);
    EXPECT_PICTURE(dest, {"y..", ".rg", ".by"});
    EXPECT_FALSE(BitBlt(dest.Dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

// The row copy of a 1:1 SRCCOPY writes the bytes the general stretch writes, for every pair of
// depths, row orders, colour tables, partly outside rectangles and a clip region.
TEST(GdiBitBlt, RowCopiesEqualTheGeneralPathOnEveryFormatPair) {
    std::mt19937 random(18);
    auto table = [&](size_t count) {
        std::vector<TRGBQuad> colors(count);
        for (TRGBQuad& c : colors)
            c = {uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
        return colors;
    };
    const std::vector<TRGBQuad> shared = table(256);
    struct Format {
        uint16_t Bits;
        bool TopDown;
        std::vector<TRGBQuad> Colors;
    };
    std::vector<Format> formats;
    for (const bool topDown : {false, true}) {
        formats.push_back({1, topDown, table(2)});
        formats.push_back({4, topDown, table(16)});
        formats.push_back({8, topDown, shared});
        formats.push_back({8, topDown, table(256)});
        formats.push_back({16, topDown, {}});
        formats.push_back({24, topDown, {}});
        formats.push_back({32, topDown, {}});
    }
    struct Rect {
        int32_t X, Y, W, H, SrcX, SrcY;
    };
    const Rect rects[] = {{0, 0, 37, 23, 0, 0},    {3, 2, 20, 9, 5, 7},  {-4, -3, 30, 30, 2, 1},
                          {10, 5, 40, 40, -6, -2}, {1, 1, 1, 1, 36, 22}, {7, 0, 33, 23, 0, 3}};
    auto fillRandom = [&](const gdi_test::Surface& s, int32_t bits) {
        const size_t bytes = static_cast<size_t>((s.Width * bits + 31) / 32 * 4) * s.Height;
        auto* p = static_cast<uint8_t*>(s.Bits);
        for (size_t i = 0; i < bytes; ++i)
            p[i] = static_cast<uint8_t>(random());
        return bytes;
    };
    for (const Format& from : formats)
        for (const Format& to : formats)
            for (const bool clipped : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << from.Bits << (from.TopDown ? "td" : "bu") << from.Colors.size()
                             << " -> " << to.Bits << (to.TopDown ? "td" : "bu") << to.Colors.size()
                             << " clip " << clipped);
                Surface source(37, 23, from.Bits, from.TopDown, from.Colors);
                Surface fast(41, 27, to.Bits, to.TopDown, to.Colors);
                Surface general(41, 27, to.Bits, to.TopDown, to.Colors);
                fillRandom(source, from.Bits);
                const size_t bytes = fillRandom(fast, to.Bits);
                std::memcpy(general.Bits, fast.Bits, bytes);
                HRGN region = CreateRectRgn(2, 3, 30, 20);
                HRGN hole = CreateRectRgn(8, 8, 12, 12);
                CombineRgn(region, region, hole, RGN_DIFF);
                for (const Surface* s : {&fast, &general})
                    SelectClipRgn(s->Dc, clipped ? region : nullptr);
                DeleteObject(hole);
                DeleteObject(region);
                for (const Rect& r : rects) {
                    GdiFastCopies = false;
                    BitBlt(general.Dc, r.X, r.Y, r.W, r.H, source.Dc, r.SrcX, r.SrcY, SRCCOPY);
                    GdiFastCopies = true;
                    BitBlt(fast.Dc, r.X, r.Y, r.W, r.H, source.Dc, r.SrcX, r.SrcY, SRCCOPY);
                    ASSERT_EQ(std::memcmp(fast.Bits, general.Bits, bytes), 0)
                        << r.X << "," << r.Y << " " << r.W << "x" << r.H;
                }
                StretchBlt(general.Dc, 0, 0, 41, 27, source.Dc, 0, 0, 41, 27, SRCCOPY);
                GdiFastCopies = false;
                StretchBlt(fast.Dc, 0, 0, 41, 27, source.Dc, 0, 0, 41, 27, SRCCOPY);
                GdiFastCopies = true;
                ASSERT_EQ(std::memcmp(fast.Bits, general.Bits, bytes), 0);
            }
}

// The shuffled row copy of 24-bit into 32-bit pixels gives the plain loop's bytes at every width
// and start (the shuffles take 4 and 8 pixels a step, the rest goes pixel by pixel), with plain
// and streaming stores into destinations at every alignment (streaming begins at a 32-byte
// boundary, and not at all off whole pixels), reads no byte past the row (the buffers end with
// it) and writes none past the destination's row.
struct AlignedDelete {
    void operator()(uint8_t* P) const { ::operator delete (P, std::align_val_t{32}); }
};

TEST(GdiBitBlt, ShuffledRowCopyEqualsThePlainOneAtOddWidths) {
    std::mt19937 random(79);
    struct ShuffleRestore {
        ~ShuffleRestore() { GdiShuffleCopies = true; }
    } restore;
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 41; ++w)
        widths.push_back(w);
    for (const int32_t w : {63, 255, 1001, 1921})
        widths.push_back(w);
    for (const int32_t width : widths)
        for (const int32_t start : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << width << " pixels from " << start);
            const int32_t count = width - std::min(start, width - 1);
            std::vector<uint8_t> source(static_cast<size_t>(width) * 3);
            for (uint8_t& b : source)
                b = static_cast<uint8_t>(random());
            const uint8_t* from = source.data() + (width - count) * 3;
            std::vector<uint8_t> expected(static_cast<size_t>(count) * 4);
            for (int32_t i = 0; i < count; ++i) {
                std::memcpy(&expected[static_cast<size_t>(i) * 4], from + i * 3, 3);
                expected[static_cast<size_t>(i) * 4 + 3] = 0;
            }
            for (const bool shuffled : {false, true})
                for (const bool streaming : {false, true})
                    for (const size_t offset : {0, 2, 4, 12, 28}) {
                        GdiShuffleCopies = shuffled;
                        // Storage aligned to 32 bytes that ends with the row, Offset bytes in.
                        const std::unique_ptr<uint8_t, AlignedDelete> storage(static_cast<uint8_t*>(
                            ::operator new (offset + expected.size(), std::align_val_t{32})));
                        uint8_t* row = storage.get() + offset;
                        std::fill_n(row, expected.size(), 0xA5);
                        Bgr24ToBgrx32Row(from, row, count, streaming);
                        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), row))
                            << "shuffled " << shuffled << ", streaming " << streaming << ", at "
                            << offset;
                    }
        }
}

// A surface copied onto itself moves its picture as if the source were read first, in either
// direction.
TEST(GdiBitBlt, ASurfaceCopiedOntoItselfMovesItsPicture) {
    for (const uint16_t bits : {4, 24, 32})
        for (const bool topDown : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << " top-down " << topDown);
            const std::vector<TRGBQuad> table = {
                {255, 255, 255, 0}, {0, 0, 0, 0},     {0, 0, 255, 0},  {0, 255, 0, 0},
                {255, 0, 0, 0},     {0, 255, 255, 0}, {255, 255, 0, 0}};
            Surface s(4, 4, bits, topDown, bits == 4 ? table : std::vector<TRGBQuad>{});
            s.Paint({"rgb.", "#.yg", "b#r.", ".gcr"});
            BitBlt(s.Dc, 1, 1, 3, 3, s.Dc, 0, 0, SRCCOPY);
            EXPECT_PICTURE(s, {"rgb.", "#rgb", "b#.y", ".b#r"});
            BitBlt(s.Dc, 0, 0, 4, 4, s.Dc, 1, 2, SRCCOPY);
            EXPECT_PICTURE(s, {"#.y.", "b#rb", "b#.y", ".b#r"});
        }
}

TEST(GdiStretchBlt, ModesAndMirrors) {
    struct Case {
        const char* what;
        int32_t mode;
        std::string source;
        int32_t x, width, srcX, srcWidth;
        std::string expected;
    };
    const Case cases[] = {
        {"nearest, enlarged", COLORONCOLOR, "rgb", 0, 5, 0, 3, "rrgbb"},
        {"nearest, shrunk", COLORONCOLOR, "rgby", 0, 2, 0, 4, "gy"},
        {"and of shrunk pixels", BLACKONWHITE, "r.g.", 0, 2, 0, 4, "rg"},
        {"or of shrunk pixels", WHITEONBLACK, "#r#g", 0, 2, 0, 4, "rg"},
        {"and mode enlarges like nearest", BLACKONWHITE, "rg", 0, 4, 0, 2, "rrgg"},
        {"halftone averages", HALFTONE, "#.#.", 0, 2, 0, 4, "oo"},
        {"halftone enlarged", HALFTONE, "#.", 0, 3, 0, 2, "#o."},
        {"halftone same size copies", HALFTONE, "rgby", 0, 4, 0, 4, "rgby"},
        {"mirrored destination", COLORONCOLOR, "rgby", 3, -4, 0, 4, "ybgr"},
        {"mirrored source", COLORONCOLOR, "rgby", 0, 4, 3, -4, "ybgr"},
        {"both mirrored", COLORONCOLOR, "rgby", 3, -4, 3, -4, "rgby"},
        {"mirrored and shrunk", COLORONCOLOR, "rgby", 1, -2, 0, 4, "yg.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto width = static_cast<int32_t>(c.expected.size());
        Surface source(static_cast<int32_t>(c.source.size()), 1);
        source.Paint({c.source});
        Surface dest(width, 1);
        dest.Fill(0xFFFFFF);
        SetStretchBltMode(dest.Dc, c.mode);
        EXPECT_TRUE(
            StretchBlt(dest.Dc, c.x, 0, c.width, 1, source.Dc, c.srcX, 0, c.srcWidth, 1, SRCCOPY));
        EXPECT_PICTURE(dest, {c.expected});
    }
}

TEST(GdiStretchBlt, VerticalMirror) {
    Surface source(1, 3);
    source.Paint({"r", "g", "b"});
    Surface dest(1, 3);
    StretchBlt(dest.Dc, 0, 2, 1, -3, source.Dc, 0, 0, 1, 3, SRCCOPY);
    EXPECT_PICTURE(dest, {"b", "g", "r"});
}

// The halftone stretch written plainly, as the reference of the drawing code's separable filter:
// for each destination pixel, every source pixel it covers weighted by the overlap of the two
// along each axis (destination pixel i of D covering [i S, (i + 1) S), source pixel k [k D,
// (k + 1) D)), summed in 64 bits and divided rounding to nearest.
struct HalftoneReference {
    struct Extent {
        int32_t Start, Count;
        bool Flip;
    };
    using Taps = std::vector<std::pair<int32_t, int64_t>>;

    static Extent Span(int32_t at, int32_t size) {
        return size < 0 ? Extent{at + size + 1, -size, true} : Extent{at, size, false};
    }

    // The source pixels under each destination pixel 0 .. Size - 1 of one axis.
    static std::vector<Taps> Axis(const Extent& dest, const Extent& source, int32_t size,
                                  int32_t limit) {
        std::vector<Taps> axis(static_cast<size_t>(size));
        const int64_t d = dest.Count, s = source.Count;
        for (int32_t p = 0; p < size; ++p) {
            const int64_t j = int64_t{p} - dest.Start;
            if (j < 0 || j >= d) continue;
            const int64_t i = dest.Flip != source.Flip ? d - 1 - j : j;
            for (int64_t k = 0; k < s; ++k) {
                const int64_t overlap = std::min((i + 1) * s, (k + 1) * d) - std::max(i * s, k * d);
                const int64_t index = source.Start + k;
                if (overlap > 0 && index >= 0 && index < limit)
                    axis[static_cast<size_t>(p)].push_back({static_cast<int32_t>(index), overlap});
            }
        }
        return axis;
    }

    // Draws with SRCCOPY, or SRCINVERT onto a 24- or 32-bit surface.
    static void Draw(const Surface& dest, int32_t x, int32_t y, int32_t w, int32_t h,
                     const Surface& source, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                     uint32_t rop) {
        const auto columns = Axis(Span(x, w), Span(sx, sw), dest.Width, source.Width);
        const auto rows = Axis(Span(y, h), Span(sy, sh), dest.Height, source.Height);
        for (int32_t py = 0; py < dest.Height; ++py)
            for (int32_t px = 0; px < dest.Width; ++px) {
                const Taps& ys = rows[static_cast<size_t>(py)];
                const Taps& xs = columns[static_cast<size_t>(px)];
                const COLORREF now = GetPixel(dest.Dc, px, py);
                if (ys.empty() || xs.empty() || now == CLR_INVALID) continue;
                int64_t sums[3] = {0, 0, 0}, total = 0;
                for (const auto& [row, wy] : ys)
                    for (const auto& [column, wx] : xs) {
                        const COLORREF c = GetPixel(source.Dc, column, row);
                        for (int channel = 0; channel < 3; ++channel)
                            sums[channel] += wx * wy * ((c >> (8 * channel)) & 0xFF);
                        total += wx * wy;
                    }
                COLORREF average = 0;
                for (int channel = 0; channel < 3; ++channel)
                    average |= static_cast<COLORREF>((2 * sums[channel] + total) / (2 * total))
                               << (8 * channel);
                SetPixel(dest.Dc, px, py, rop == SRCINVERT ? now ^ average : average);
            }
    }
};

// Random bytes, a quarter of them 0 or 255 so that sums reach their extremes.
size_t FillRandomBytes(const Surface& s, int32_t bits, std::mt19937& random) {
    const size_t bytes = static_cast<size_t>((s.Width * bits + 31) / 32 * 4) * s.Height;
    auto* p = static_cast<uint8_t*>(s.Bits);
    for (size_t i = 0; i < bytes; ++i) {
        const uint32_t r = random();
        p[i] = (r & 3) == 0 ? ((r & 4) ? 0xFF : 0) : static_cast<uint8_t>(r >> 8);
    }
    return bytes;
}

// Random sizes, depths, row orders, offsets partly outside both surfaces, mirrored extents,
// shrinking by up to 30 times, clip regions and two raster operations.
TEST(GdiStretchBlt, HalftoneEqualsTheReferenceOnRandomRectangles) {
    std::mt19937 random(20261211);
    auto between = [&](int32_t low, int32_t high) {
        return low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1));
    };
    auto extent = [&]() {
        const int32_t size = random() % 8 == 0 ? between(1, 300) : between(1, 40);
        return random() % 3 == 0 ? -size : size;
    };
    auto table = [&](size_t count) {
        std::vector<TRGBQuad> colors(count);
        for (TRGBQuad& c : colors)
            c = {uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
        return colors;
    };
    const uint16_t sourceBits[] = {1, 4, 8, 16, 24, 32};
    const uint16_t destBits[] = {8, 16, 24, 32};
    // Equal sizes take the halftone path too.
    struct FastCopiesOff {
        FastCopiesOff() { GdiFastCopies = false; }
        ~FastCopiesOff() { GdiFastCopies = true; }
    } fastCopiesOff;
    for (int trial = 0; trial < 400; ++trial) {
        const uint16_t fromBits = sourceBits[random() % 6];
        const uint16_t toBits = destBits[random() % 4];
        Surface source(between(1, 40), between(1, 30), fromBits, random() % 2 == 0,
                       fromBits <= 8 ? table(size_t{1} << fromBits) : std::vector<TRGBQuad>{});
        const int32_t width = between(1, 40), height = between(1, 30);
        const bool topDown = random() % 2 == 0;
        const std::vector<TRGBQuad> colors = toBits == 8 ? table(256) : std::vector<TRGBQuad>{};
        Surface fast(width, height, toBits, topDown, colors);
        Surface reference(width, height, toBits, topDown, colors);
        FillRandomBytes(source, fromBits, random);
        const size_t bytes = FillRandomBytes(fast, toBits, random);
        std::memcpy(reference.Bits, fast.Bits, bytes);
        if (random() % 2 == 0) {
            HRGN clip = CreateRectRgn(between(-5, width), between(-5, height),
                                      between(0, width + 5), between(0, height + 5));
            HRGN hole = CreateRectRgn(between(0, width), between(0, height), between(0, width),
                                      between(0, height));
            CombineRgn(clip, clip, hole, RGN_DIFF);
            SelectClipRgn(fast.Dc, clip);
            SelectClipRgn(reference.Dc, clip);
            DeleteObject(hole);
            DeleteObject(clip);
        }
        const int32_t x = between(-20, width + 5), y = between(-20, height + 5);
        const int32_t w = extent(), h = extent();
        const int32_t sx = between(-20, source.Width + 5), sy = between(-20, source.Height + 5);
        const int32_t sw = extent(), sh = extent();
        const uint32_t rop = toBits >= 24 && random() % 4 == 0 ? SRCINVERT : SRCCOPY;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << ": " << fromBits << " -> " << toBits << " " << w << "x"
                     << h << " at " << x << "," << y << " from " << sw << "x" << sh << " at " << sx
                     << "," << sy << (rop == SRCINVERT ? " xor" : ""));
        SetStretchBltMode(fast.Dc, HALFTONE);
        ASSERT_TRUE(StretchBlt(fast.Dc, x, y, w, h, source.Dc, sx, sy, sw, sh, rop));
        HalftoneReference::Draw(reference, x, y, w, h, source, sx, sy, sw, sh, rop);
        ASSERT_EQ(std::memcmp(fast.Bits, reference.Bits, bytes), 0);
    }
}

// A source narrower than the destination and many times taller, as a tall strip stretched across
// a page: its rows are summed before its columns are widened, with the same sums as the reference.
TEST(GdiStretchBlt, HalftoneOfATallNarrowSourceEqualsTheReference) {
    std::mt19937 random(20261214);
    for (const uint16_t bits : {uint16_t{1}, uint16_t{24}})
        for (const int32_t sourceWidth : {1, 3, 7})
            for (const int32_t sourceHeight : {90, 301})
                for (const auto& [width, height] : {std::pair{40, 20}, std::pair{37, 7}}) {
                    SCOPED_TRACE(testing::Message()
                                 << bits << "-bit " << sourceWidth << "x" << sourceHeight
                                 << " onto " << width << "x" << height);
                    Surface source(sourceWidth, sourceHeight, bits, false,
                                   bits == 1
                                       ? std::vector<TRGBQuad>{{0, 0, 0, 0}, {255, 255, 255, 0}}
                                       : std::vector<TRGBQuad>{});
                    FillRandomBytes(source, bits, random);
                    Surface fast(width, height, 24, true, {});
                    Surface reference(width, height, 24, true, {});
                    const size_t bytes = FillRandomBytes(fast, 24, random);
                    std::memcpy(reference.Bits, fast.Bits, bytes);
                    SetStretchBltMode(fast.Dc, HALFTONE);
                    ASSERT_TRUE(StretchBlt(fast.Dc, 0, 0, width, height, source.Dc, 0, 0,
                                           sourceWidth, sourceHeight, SRCCOPY));
                    HalftoneReference::Draw(reference, 0, 0, width, height, source, 0, 0,
                                            sourceWidth, sourceHeight, SRCCOPY);
                    EXPECT_EQ(std::memcmp(fast.Bits, reference.Bits, bytes), 0);
                }
}

// Source rectangles far larger than the source, their extents prime to the destination's: the
// weight totals run from just inside the 32-bit sums of the drawing code to far beyond them.
TEST(GdiStretchBlt, HalftoneKeepsExactSumsForHugeSourceRectangles) {
    struct Case {
        int32_t Width, SrcWidth, Height, SrcHeight;
        bool Mirrored;
    };
    const Case cases[] = {{2046, 2047, 2052, 2053, false},
                          {2046, 2047, 2054, 2055, true},
                          {99989, 99991, 99961, 99971, false},
                          {99989, 99991, 99961, 99971, true}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " from " << c.SrcWidth
                                        << "x" << c.SrcHeight << (c.Mirrored ? " mirrored" : ""));
        Surface source(9, 7);
        FillRandomBytes(source, 24, random);
        Surface fast(16, 12, 32);
        Surface reference(16, 12, 32);
        const size_t bytes = FillRandomBytes(fast, 32, random);
        std::memcpy(reference.Bits, fast.Bits, bytes);
        const std::vector<uint8_t> before(static_cast<uint8_t*>(fast.Bits),
                                          static_cast<uint8_t*>(fast.Bits) + bytes);
        // The middle of both rectangles meets the source and the destination surfaces.
        const int32_t x = 4 - c.Width / 2, y = 3 - c.Height / 2;
        const int32_t w = c.Mirrored ? -c.Width : c.Width;
        const int32_t dx = c.Mirrored ? x + c.Width - 1 : x;
        const int32_t sx = -c.SrcWidth / 2, sy = -c.SrcHeight / 2;
        SetStretchBltMode(fast.Dc, HALFTONE);
        ASSERT_TRUE(StretchBlt(fast.Dc, dx, y, w, c.Height, source.Dc, sx, sy, c.SrcWidth,
                               c.SrcHeight, SRCCOPY));
        HalftoneReference::Draw(reference, dx, y, w, c.Height, source, sx, sy, c.SrcWidth,
                                c.SrcHeight, SRCCOPY);
        EXPECT_EQ(std::memcmp(fast.Bits, reference.Bits, bytes), 0);
        EXPECT_NE(std::memcmp(fast.Bits, before.data(), bytes), 0);
    }
}

int32_t Between(std::mt19937& random, int32_t low, int32_t high) {
    return low + static_cast<int32_t>(random() % static_cast<uint32_t>(high - low + 1));
}

// A random source surface of up to 260 x 40 pixels of one of SourceBits, and two equal random
// 24- or 32-bit destinations of up to 300 x MaxHeight: one for the halftone stretch's vector path
// and one for its tap-by-tap loops.
struct HalftoneTwins {
    uint16_t FromBits, ToBits;
    std::unique_ptr<Surface> Source, Vector, Plain;
    size_t Bytes;

    HalftoneTwins(std::mt19937& random, const std::vector<uint16_t>& sourceBits,
                  int32_t maxHeight) {
        FromBits = sourceBits[random() % sourceBits.size()];
        ToBits = random() % 2 == 0 ? 24 : 32;
        const int32_t sourceWidth = Between(random, 1, 260);
        const int32_t sourceHeight = Between(random, 1, 40);
        std::vector<TRGBQuad> colors(FromBits == 8 ? 256 : 0);
        for (TRGBQuad& c : colors)
            c = {uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
        Source = std::make_unique<Surface>(sourceWidth, sourceHeight, FromBits, random() % 2 == 0,
                                           colors);
        FillRandomBytes(*Source, FromBits, random);
        const int32_t width = Between(random, 1, 300), height = Between(random, 1, maxHeight);
        const bool topDown = random() % 2 == 0;
        Vector = std::make_unique<Surface>(width, height, ToBits, topDown);
        Plain = std::make_unique<Surface>(width, height, ToBits, topDown);
        Bytes = FillRandomBytes(*Vector, ToBits, random);
        std::memcpy(Plain->Bits, Vector->Bits, Bytes);
    }
    ~HalftoneTwins() { GdiVectorHalftone = true; }

    // The same halftone SRCCOPY on both; whether both hold the same bytes after it.
    bool Stretch(int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy, int32_t sw,
                 int32_t sh) {
        for (Surface* s : {Vector.get(), Plain.get()}) {
            GdiVectorHalftone = s == Vector.get();
            SetStretchBltMode(s->Dc, HALFTONE);
            if (!StretchBlt(s->Dc, x, y, w, h, Source->Dc, sx, sy, sw, sh, SRCCOPY)) return false;
        }
        return std::memcmp(Vector->Bits, Plain->Bits, Bytes) == 0;
    }
};

// The halftone stretch's vector path against its tap-by-tap loops on seeded random rectangles of
// the sizes a view stretches at: enlarging, reducing by less and by more than two, mirrored, from
// 24-bit sources (read in place, their last pixels at the end of the row) and converted ones,
// onto 24- and 32-bit surfaces, partly outside both.
TEST(GdiStretchBlt, HalftoneVectorPathEqualsTheTapByTapPath) {
    std::mt19937 random(20261213);
    auto between = [&](int32_t low, int32_t high) { return Between(random, low, high); };
    for (int trial = 0; trial < 300; ++trial) {
        HalftoneTwins twins(random, {24, 24, 24, 32, 8}, 30);
        const int32_t sourceWidth = twins.Source->Width, sourceHeight = twins.Source->Height;
        const int32_t width = twins.Vector->Width, height = twins.Vector->Height;
        // Source extents from a sixth to all of the source, sometimes past its edges; the
        // destination's from a third to three times the source's.
        const int32_t sw = between(std::max(1, sourceWidth / 6), sourceWidth);
        const int32_t sh = between(std::max(1, sourceHeight / 6), sourceHeight);
        const int32_t sx = between(-3, sourceWidth - sw + 3), sy = between(-3, sourceHeight - sh);
        const int32_t w = between(std::max(1, sw / 3), 3 * sw), h = between(1, 3 * sh);
        const int32_t x = between(-w / 4, width - 1), y = between(-h / 4, height - 1);
        const bool flip = random() % 4 == 0;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << ": " << twins.FromBits << " -> " << twins.ToBits << " "
                     << w << "x" << h << " at " << x << "," << y << " from " << sw << "x" << sh
                     << " at " << sx << "," << sy << (flip ? " mirrored" : ""));
        ASSERT_TRUE(twins.Stretch(flip ? x + w - 1 : x, y, flip ? -w : w, h, sx, sy, sw, sh));
    }
}

// Stretches along one axis only, the other taken pixel for pixel (the transitions' expanding and
// squeezing effects): the vector path's shortcuts for a row read from one source row and for
// columns that copy their source pixels give the bytes of the tap-by-tap path, mirrored too.
TEST(GdiStretchBlt, HalftoneOneToOneAxisEqualsTheTapByTapPath) {
    std::mt19937 random(20261214);
    auto between = [&](int32_t low, int32_t high) { return Between(random, low, high); };
    for (int trial = 0; trial < 200; ++trial) {
        HalftoneTwins twins(random, {24, 24, 32, 8}, 40);
        const int32_t sourceWidth = twins.Source->Width, sourceHeight = twins.Source->Height;
        const int32_t width = twins.Vector->Width, height = twins.Vector->Height;
        const int32_t sw = between(1, sourceWidth), sh = between(1, sourceHeight);
        int32_t w = between(1, 3 * sw), h = between(1, 3 * sh);
        // Odd trials keep the rows, even ones the columns; some keep both apart from a mirror.
        if (trial % 2 == 1) h = sh;
        if (trial % 2 == 0 || trial % 7 == 0) w = sw;
        const int32_t sx = between(-3, sourceWidth - sw + 3), sy = between(-3, sourceHeight - sh);
        const int32_t x = between(-w / 4, width - 1), y = between(-h / 4, height - 1);
        const bool flipX = random() % 4 == 0, flipY = random() % 4 == 0;
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << ": " << twins.FromBits << " -> " << twins.ToBits << " "
                     << w << "x" << h << " at " << x << "," << y << " from " << sw << "x" << sh
                     << " at " << sx << "," << sy << (flipX ? " mirrored" : "")
                     << (flipY ? " upside down" : ""));
        ASSERT_TRUE(twins.Stretch(flipX ? x + w - 1 : x, flipY ? y + h - 1 : y, flipX ? -w : w,
                                  flipY ? -h : h, sx, sy, sw, sh));
    }
}

// A packed 2 x 2 DIB: rows "rg" over "by", in the order Bits and the height sign say.
struct SmallDib {
    explicit SmallDib(bool topDown) {
        info.bmiHeader.biWidth = 2;
        info.bmiHeader.biHeight = topDown ? -2 : 2;
        info.bmiHeader.biBitCount = 24;
        const uint8_t top[6] = {0, 0, 255, 0, 255, 0};
        const uint8_t bottom[6] = {255, 0, 0, 0, 255, 255};
        std::memcpy(bits + (topDown ? 0 : 8), top, 6);
        std::memcpy(bits + (topDown ? 8 : 0), bottom, 6);
    }
    BITMAPINFO info{};
    uint8_t bits[16] = {};
};

TEST(GdiStretchDIBits, SourceRowsOfBottomUpDibsCountFromTheBottom) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        SmallDib dib(topDown);
        Surface dest(2, 1);
        EXPECT_EQ(StretchDIBits(dest.Dc, 0, 0, 2, 1, 0, 0, 2, 1, dib.bits, &dib.info,
                                DIB_RGB_COLORS, SRCCOPY),
                  1);
        EXPECT_PICTURE(dest, {topDown ? "rg" : "by"});
        Surface whole(2, 2);
        StretchDIBits(whole.Dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits, &dib.info, DIB_RGB_COLORS,
                      SRCCOPY);
        EXPECT_PICTURE(whole, {"rg", "by"});
    }
}

TEST(GdiStretchDIBits, OneBitMaskInvertsAColourSurface) {
    // The mask's set bits pass white through SRCINVERT, inverting the pixels under them.
    struct {
        BITMAPINFOHEADER header;
        TRGBQuad colors[2];
    } info{};
    info.header.biWidth = 4;
    info.header.biHeight = 1;
    info.header.biBitCount = 1;
    info.colors[1] = {255, 255, 255, 0};
    const uint8_t bits[4] = {0xA0, 0, 0, 0}; // 1 0 1 0
    Surface dest(8, 1);
    dest.Paint({"rgbyrgby"});
    StretchDIBits(dest.Dc, 0, 0, 8, 1, 0, 0, 4, 1, bits, reinterpret_cast<const BITMAPINFO*>(&info),
                  DIB_RGB_COLORS, SRCINVERT);
    EXPECT_PICTURE(dest, {"cmbycmby"});
}

TEST(GdiStretchDIBits, PackedDibInAGlobalBlock) {
    // Header, a two-entry colour table and 1-bit rows bottom-up, as packed DIBs travel.
    const size_t size = sizeof(BITMAPINFOHEADER) + 2 * sizeof(TRGBQuad) + 2 * 4;
    HGLOBAL block = GlobalAlloc(GHND, size);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
    *header = BITMAPINFOHEADER{};
    header->biWidth = 3;
    header->biHeight = 2;
    header->biBitCount = 1;
    auto* colors = reinterpret_cast<TRGBQuad*>(bytes + sizeof(BITMAPINFOHEADER));
    colors[0] = {0, 0, 255, 0};
    colors[1] = {255, 0, 0, 0};
    uint8_t* rows = bytes + sizeof(BITMAPINFOHEADER) + 2 * sizeof(TRGBQuad);
    rows[0] = 0x20; // bottom row: 0 0 1
    rows[4] = 0xC0; // top row: 1 1 0
    GlobalUnlock(block);

    Surface dest(3, 2);
    auto* locked = static_cast<uint8_t*>(GlobalLock(block));
    SetStretchBltMode(dest.Dc, COLORONCOLOR);
    EXPECT_EQ(StretchDIBits(dest.Dc, 0, 0, 3, 2, 0, 0, 3, 2,
                            locked + sizeof(BITMAPINFOHEADER) + 2 * sizeof(TRGBQuad),
                            reinterpret_cast<const BITMAPINFO*>(locked), DIB_RGB_COLORS, SRCCOPY),
              2);
    GlobalUnlock(block);
    EXPECT_PICTURE(dest, {"bbr", "rrb"});
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GdiStretchDIBits, RefusesBadInput) {
    SmallDib dib(false);
    Surface dest(2, 1);
    EXPECT_EQ(
        StretchDIBits(dest.Dc, 0, 0, 2, 1, 0, 0, 2, 1, nullptr, &dib.info, DIB_RGB_COLORS, SRCCOPY),
        0);
    EXPECT_EQ(StretchDIBits(dest.Dc, 0, 0, 2, 1, 0, 0, 2, 1, dib.bits, &dib.info, DIB_PAL_COLORS,
                            SRCCOPY),
              0);
    dib.info.bmiHeader.biBitCount = 7;
    EXPECT_EQ(StretchDIBits(dest.Dc, 0, 0, 2, 1, 0, 0, 2, 1, dib.bits, &dib.info, DIB_RGB_COLORS,
                            SRCCOPY),
              0);
}

// Extents whose mirrored rectangle cannot be told in 32 bits (the most negative width, or a
// start that the mirroring moves past the range) are refused and draw nothing.
TEST(GdiStretchBlt, UnrepresentableExtentsAreRefused) {
    constexpr int32_t Min = INT32_MIN, Max = INT32_MAX;
    struct Case {
        int32_t x, w, sx, sw;
    };
    const Case cases[] = {{0, Min, 0, 2}, {0, 2, 0, Min}, {Min, -2, 0, 2}, {0, 2, Min, -2}};
    Surface source(2, 1);
    source.Paint({"rg"});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.w << " " << c.sx << " " << c.sw);
        Surface dest(2, 1);
        dest.Fill(0xFFFFFF);
        EXPECT_FALSE(StretchBlt(dest.Dc, c.x, 0, c.w, 1, source.Dc, c.sx, 0, c.sw, 1, SRCCOPY));
        EXPECT_FALSE(StretchBlt(dest.Dc, 0, c.x, 2, c.w, source.Dc, 0, c.sx, 2, c.sw, SRCCOPY));
        EXPECT_PICTURE(dest, {".."});
    }
    SmallDib dib(false); // bottom-up: the source rows are counted from the bottom
    Surface dest(2, 1);
    EXPECT_EQ(StretchDIBits(dest.Dc, 0, 0, 2, 1, 0, Max, 2, Min, dib.bits, &dib.info,
                            DIB_RGB_COLORS, SRCCOPY),
              0);
    EXPECT_EQ(StretchDIBits(dest.Dc, 0, 0, 2, 1, 0, Min, 2, 2, dib.bits, &dib.info, DIB_RGB_COLORS,
                            SRCCOPY),
              0);
}

// A stretch far larger than both surfaces maps only the pixels that are there: the work and the
// memory follow the surfaces, not the extents.
TEST(GdiStretchBlt, HugeExtentsMapOnlyThePixelsOnTheSurfaces) {
    constexpr int32_t Max = INT32_MAX;
    Surface source(2, 1);
    source.Paint({"rg"});
    for (const int32_t mode : {COLORONCOLOR, BLACKONWHITE, WHITEONBLACK}) {
        SCOPED_TRACE(mode);
        Surface dest(2, 2);
        dest.Fill(0xFFFFFF);
        SetStretchBltMode(dest.Dc, mode);
        // Mirrored from column Max - 1 over Max columns: the surface shows the far end.
        EXPECT_TRUE(StretchBlt(dest.Dc, Max - 1, 0, -Max, Max, source.Dc, 0, 0, 2, 1, SRCCOPY));
        EXPECT_PICTURE(dest, {"gg", "gg"});
        // Max source columns shrunk onto two: only the two that exist are read.
        dest.Fill(0xFFFFFF);
        EXPECT_TRUE(StretchBlt(dest.Dc, 0, 0, 2, 1, source.Dc, 0, 0, Max, 1, SRCCOPY));
    }
}

TEST(GdiPatBlt, HatchedPatternsAreAnchoredAtTheBrushOrigin) {
    Surface dest(8, 4);
    dest.Fill(0xFFFFFF);
    HBRUSH hatch = CreateHatchBrush(HS_VERTICAL, 0x0000FF);
    SelectObject(dest.Dc, hatch);
    SetBkColor(dest.Dc, 0x00FF00);
    SetBkMode(dest.Dc, TRANSPARENT); // blits paint the hatch background whatever the mode
    PatBlt(dest.Dc, 0, 0, 8, 2, PATCOPY);
    SetBrushOrgEx(dest.Dc, 2, 0, nullptr);
    PatBlt(dest.Dc, 8, 2, -8, 2, PATCOPY);
    SelectObject(dest.Dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(hatch);
    EXPECT_PICTURE(dest, {"ggggrggg", "ggggrggg", "ggggggrg", "ggggggrg"});
}

TEST(GdiGradientFill, RectanglesRunFromTheFirstColourTowardsTheSecond) {
    Surface dest(4, 2, 32);
    TRIVERTEX v[2];
    v[0] = {0, 0, 0, 0, 0, 0};
    v[1] = {4, 2, 0xFF00, 0, 0, 0x8000};
    GRADIENT_RECT rect{0, 1};
    EXPECT_TRUE(GradientFill(dest.Dc, v, 2, &rect, 1, GRADIENT_FILL_RECT_H));
    const auto* row = static_cast<const uint8_t*>(dest.Bits);
    const uint8_t reds[4] = {0, 63, 127, 191};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(row[4 * x + 2], reds[x]) << x;
        EXPECT_EQ(row[4 * x + 3], 32 * x) << x; // the vertices' alpha goes to the fourth byte
    }
    EXPECT_TRUE(GradientFill(dest.Dc, v, 2, &rect, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(GetPixel(dest.Dc, 3, 0), 0u);
    EXPECT_EQ(GetPixel(dest.Dc, 0, 1), COLORREF(RGB(127, 0, 0)));
    const GRADIENT_RECT outside{0, 2};
    EXPECT_FALSE(GradientFill(dest.Dc, v, 2, &outside, 1, GRADIENT_FILL_RECT_H));
    EXPECT_FALSE(GradientFill(dest.Dc, v, 2, &rect, 1, 2));
}

} // namespace

namespace {

using gdi_test::Surface;

// Premultiplied source pixels over grey (0x80 each): out = source + grey × (255 − alpha) / 255.
TEST(GdiAlphaBlend, PremultipliedSourceOverDestination) {
    Surface source(4, 1, 32, true);
    const uint32_t pixels[] = {0xFFFF0000u, 0x80800000u, 0x00000000u, 0x40202020u};
    std::memcpy(source.Bits, pixels, sizeof(pixels));
    Surface dest(4, 1);
    for (int32_t x = 0; x < 4; ++x)
        SetPixel(dest.Dc, x, 0, RGB(0x80, 0x80, 0x80));
    ASSERT_TRUE(AlphaBlend(dest.Dc, 0, 0, 4, 1, source.Dc, 0, 0, 4, 1,
                           BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
    const COLORREF expected[] = {RGB(0xFF, 0, 0), RGB(0x80 + 0x3F, 0x3F, 0x3F),
                                 RGB(0x80, 0x80, 0x80), RGB(0x20 + 0x5F, 0x20 + 0x5F, 0x20 + 0x5F)};
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(GetPixel(dest.Dc, x, 0), expected[x]) << x;
    // A source rectangle outside the source is refused.
    EXPECT_FALSE(AlphaBlend(dest.Dc, 0, 0, 4, 1, source.Dc, 1, 0, 4, 1,
                            BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA}));
}

} // namespace
