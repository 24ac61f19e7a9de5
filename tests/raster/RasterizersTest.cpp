// The rasterizers over a counting sampler: every class samples each pixel of every small area
// once, reports all it draws and gives the same image; the edge cases of each order; the
// assignment rules as a table; failure handling; and the whole-bitmap kernel filters against
// scipy.ndimage.
#include "RasterTesting.h"

#include "raster/RasterOrdinalMaps.h"
#include "raster/RasterRasterizers.h"
#include "raster/RasterResamplers.h"

#include <random>
#include <sstream>
#include <stdexcept>

using namespace raster;

namespace {

using Rasterizers = RasterTest;

// A distinct opaque colour per position, counted per call.
class TCountingSampler : public TCustomSampler {
public:
    // Counts holds one slot per pixel in row-major order. Samples outside the bitmap go to Outside
    // instead.
    TCountingSampler(int32_t W, int32_t H) : FWidth(W), FHeight(H), Counts(size_t(W) * H) {}
    TColor32 GetSampleInt(int32_t X, int32_t Y) override {
        if (X >= 0 && Y >= 0 && X < FWidth && Y < FHeight)
            ++Counts[size_t(Y) * FWidth + X];
        else
            ++Outside;
        // The sample is counted before the throw, so a failing call still shows in Counts.
        if (X == ThrowAtX) throw std::runtime_error("sampler failed");
        return Colour(X, Y);
    }
    void PrepareSampling() override { ++Prepared; }
    void FinalizeSampling() override { ++Finalized; }
    static TColor32 Colour(int32_t X, int32_t Y) {
        // The alpha bit and the + 1 keep every colour opaque and nonzero, so Colour(0, 0) is
        // 0xFF000001. That makes a written pixel differ from a bitmap cleared to 0.
        return 0xFF000000 | static_cast<TColor32>(X * 0x010305 + Y * 0x070B00 + 1);
    }

    int32_t FWidth, FHeight;
    std::vector<int> Counts;
    int Outside = 0, Prepared = 0, Finalized = 0;
    // −1 keeps the sampler from throwing unless a test sets a column.
    int32_t ThrowAtX = -1;
};

struct TRecorder {
    std::vector<TRect> Reports;
    void Attach(TBitmap32& B) {
        // Every report must be a plain rectangle report. Reports are kept in the order they come.
        B.OnAreaChanged = [this](TObject*, const TRect& R, uint32_t Info) {
            EXPECT_EQ(Info, AREAINFO_RECT);
            Reports.push_back(R);
        };
    }
};

struct TClass {
    const char* Name;
    TRasterizerClass Make;
};
// The test identifies the regular class by comparing factory pointers with the first entry.
const TClass Classes[] = {{"regular", &NewRasterizer<TRegularRasterizer>},
                          {"swizzling", &NewRasterizer<TSwizzlingRasterizer>},
                          {"progressive", &NewRasterizer<TProgressiveRasterizer>},
                          {"tesseral", &NewRasterizer<TTesseralRasterizer>},
                          {"contour", &NewRasterizer<TContourRasterizer>}};

// This runs 1600 area sizes for each of the five classes.
TEST_F(Rasterizers, EveryClassSamplesEachPixelOnceAndReportsIt) {
    for (const TClass& cls : Classes) {
        for (int32_t w = 1; w <= 40; ++w)
            for (int32_t h = 1; h <= 40; ++h) {
                SCOPED_TRACE(testing::Message() << cls.Name << " " << w << "x" << h);
                // The area is offset by (2, 3) inside a bitmap one pixel wider and taller beyond
                // it. The margins on every side catch any sample or write outside the area.
                const TRect area{2, 3, 2 + w, 3 + h};
                TBitmap32 dst;
                dst.SetSize(w + 3, h + 4);
                dst.Clear(0);
                TRecorder recorder;
                recorder.Attach(dst);
                TCountingSampler sampler(dst.Width(), dst.Height());
                auto rasterizer = cls.Make();
                if (auto* regular = dynamic_cast<TRegularRasterizer*>(rasterizer.get()))
                    regular->SetUpdateRowCount(3);
                rasterizer->SetSampler(&sampler);
                rasterizer->Rasterize(dst, area);
                std::vector<bool> covered(sampler.Counts.size());
                for (const TRect& r : recorder.Reports) {
                    // Only the regular class must keep its reports inside the area. Reports from
                    // the others are clipped to the bitmap before their pixels are marked covered.
                    if (cls.Make == Classes[0].Make) {
                        ASSERT_TRUE(r.Left >= area.Left && r.Top >= area.Top &&
                                    r.Right <= area.Right && r.Bottom <= area.Bottom);
                    }
                    for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, dst.Height()); ++y)
                        for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, dst.Width());
                             ++x)
                            covered[size_t(y) * dst.Width() + x] = true;
                }
                ASSERT_EQ(sampler.Outside, 0);
                for (int32_t y = 0; y < dst.Height(); ++y)
                    for (int32_t x = 0; x < dst.Width(); ++x) {
                        const bool inside = PtInRect(area, TPoint{x, y});
                        const size_t i = size_t(y) * dst.Width() + x;
                        // Each pixel inside the area is sampled exactly once and gets its own
                        // colour. Each pixel outside is never sampled and keeps the cleared 0.
                        ASSERT_EQ(sampler.Counts[i], inside ? 1 : 0) << x << "," << y;
                        ASSERT_EQ(dst.GetPixel(x, y), inside ? TCountingSampler::Colour(x, y) : 0)
                            << x << "," << y;
                        if (inside) {
                            ASSERT_TRUE(covered[i]) << x << "," << y;
                        }
                    }
                // Preparation and finalisation happen once per Rasterize, whatever the class.
                EXPECT_EQ(sampler.Prepared, 1);
                EXPECT_EQ(sampler.Finalized, 1);
            }
    }
}

TEST_F(Rasterizers, EdgeCasesOfTheOrders) {
    // Regular: every two rows, each report ending below the last row drawn.
    {
        TBitmap32 dst;
        dst.SetSize(4, 5);
        TRecorder recorder;
        recorder.Attach(dst);
        TCountingSampler sampler(4, 5);
        TRegularRasterizer rasterizer;
        rasterizer.SetUpdateRowCount(2);
        rasterizer.SetSampler(&sampler);
        rasterizer.Rasterize(dst);
        // Five rows in steps of two leave a last report of one row, 4..5.
        EXPECT_EQ(recorder.Reports, (std::vector<TRect>{{0, 0, 4, 2}, {0, 2, 4, 4}, {0, 4, 4, 5}}));
    }
    // Swizzling over 3 x 2: the Z order, cut to the area.
    {
        TBitmap32 dst;
        dst.SetSize(8, 8);
        class TOrder : public TCountingSampler {
        public:
            using TCountingSampler::TCountingSampler;
            TColor32 GetSampleInt(int32_t X, int32_t Y) override {
                Visits.push_back({X, Y});
                return TCountingSampler::GetSampleInt(X, Y);
            }
            std::vector<TPoint> Visits;
        } sampler(8, 8);
        TSwizzlingRasterizer rasterizer;
        rasterizer.SetSampler(&sampler);
        rasterizer.Rasterize(dst, {4, 5, 7, 7});
        // The first 2 × 2 block is visited in Z order, then the third column, which is cut to the
        // area's width of 3.
        EXPECT_EQ(sampler.Visits,
                  (std::vector<TPoint>{{4, 5}, {5, 5}, {4, 6}, {5, 6}, {6, 5}, {6, 6}}));
    }
    // Progressive: the first block covers the whole 16 x 16 area with its corner's colour.
    {
        TBitmap32 dst;
        dst.SetSize(16, 16);
        std::vector<TColor32> firstPass;
        dst.OnAreaChanged = [&](TObject*, const TRect&, uint32_t) {
            // Only the image at the first report is kept.
            if (firstPass.empty()) firstPass.assign(dst.Bits(), dst.Bits() + 256);
        };
        TCountingSampler sampler(16, 16);
        TProgressiveRasterizer rasterizer;
        rasterizer.SetSampler(&sampler);
        rasterizer.Rasterize(dst);
        EXPECT_EQ(firstPass, std::vector<TColor32>(256, TCountingSampler::Colour(0, 0)));
    }
    // Tesseral on one pixel: the top row and the left column, no split.
    {
        TBitmap32 dst;
        dst.SetSize(4, 4);
        TRecorder recorder;
        recorder.Attach(dst);
        TCountingSampler sampler(4, 4);
        TTesseralRasterizer rasterizer;
        rasterizer.SetSampler(&sampler);
        rasterizer.Rasterize(dst, {1, 1, 2, 2});
        EXPECT_EQ(recorder.Reports, (std::vector<TRect>{{1, 1, 2, 2}, {1, 1, 2, 2}}));
        // Index 5 is (1, 1) in a 4-wide bitmap, sampled once despite the two reports.
        EXPECT_EQ(sampler.Counts[5], 1);
    }
}

TEST_F(Rasterizers, AssignmentRules) {
    // The sample's alpha of 0x80 makes blend and merge give results different from a plain store.
    constexpr TColor32 Background = 0xFF204060, Sample = 0x80C08040;
    class TConstant : public TCustomSampler {
    public:
        TColor32 GetSampleInt(int32_t, int32_t) override { return Sample; }
    } sampler;
    // The expected values come from the same blend table the rasterizer is checked against. EMMS
    // follows, as after any such blend.
    auto blended = [](TCombineMode Mode, uint32_t Alpha) {
        TColor32 b = Background;
        BLEND_MEM_EX[Mode](Sample, b, Alpha);
        EMMS();
        return b;
    };
    // Given the sample and a master alpha of 77, this gives 0x40 | 0x4D << 8 = 0x4D40.
    const auto custom = [](TColor32 F, TColor32& B, TColor32 M) { B = (F & 0xFF) | (M << 8); };
    struct Case {
        const char* Name;
        TCombineInfo Info;
        TColor32 Expected;
    };
    // Each info lists the source alpha, draw mode, combine mode, callback and transparent colour,
    // in that order.
    const std::vector<Case> cases = {
        {"opaque stores", {255, dmOpaque, cmBlend, nullptr, 0}, Sample},
        {"blend", {200, dmBlend, cmBlend, nullptr, 0}, blended(cmBlend, 200)},
        {"merge", {100, dmBlend, cmMerge, nullptr, 0}, blended(cmMerge, 100)},
        {"transparent colour kept out", {255, dmTransparent, cmBlend, nullptr, Sample}, Background},
        {"other colour stored", {255, dmTransparent, cmBlend, nullptr, 0xFF000000}, Sample},
        {"custom event", {77, dmCustom, cmBlend, custom, 0}, 0x4D40},
        {"custom without event blends",
         {150, dmCustom, cmBlend, nullptr, 0},
         blended(cmBlend, 150)},
    };
    // One rasterizer serves every case, and each case uses a fresh 1 × 1 bitmap.
    TRegularRasterizer rasterizer;
    rasterizer.SetSampler(&sampler);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap32 dst;
        dst.SetSize(1, 1);
        dst.Clear(Background);
        rasterizer.Rasterize(dst, dst.BoundsRect(), c.Info);
        EXPECT_EQ(dst.GetPixel(0, 0), c.Expected);
    }

    TBitmap32 src;
    src.SetDrawMode(dmCustom);
    src.SetMasterAlpha(99);
    src.OuterColor = 0x12345678;
    // Without an OnPixelCombine event, dmCustom becomes dmOpaque, and OuterColor becomes the
    // transparent colour.
    TCombineInfo info = CombineInfo(src);
    EXPECT_EQ(info.DrawMode, dmOpaque);
    EXPECT_EQ(info.SrcAlpha, 99u);
    EXPECT_EQ(info.TransparentColor, 0x12345678u);
    src.OnPixelCombine = custom;
    EXPECT_EQ(CombineInfo(src).DrawMode, dmCustom);
}

TEST_F(Rasterizers, FailuresLeaveTheDestinationAsItWas) {
    TBitmap32 dst;
    dst.SetSize(8, 8);
    TRecorder recorder;
    recorder.Attach(dst);
    TRegularRasterizer rasterizer;
    // With no sampler set, nothing is drawn and nothing is reported.
    rasterizer.Rasterize(dst);
    EXPECT_TRUE(recorder.Reports.empty());

    TCountingSampler sampler(8, 8);
    sampler.ThrowAtX = 5;
    TProgressiveRasterizer progressive;
    // With one step the progressive rasterizer samples pixel by pixel, so it reaches column 5 and
    // throws.
    progressive.SetSteps(1);
    progressive.SetSampler(&sampler);
    dst.BeginUpdate();
    EXPECT_THROW(progressive.Rasterize(dst), std::runtime_error);
    // After the throw the update count is back to the caller's 1, and the sampler is still
    // finalised.
    EXPECT_EQ(dst.UpdateCount(), 1);
    EXPECT_EQ(sampler.Finalized, 1);
    dst.EndUpdate();

    auto copy = DefaultRasterizerClass();
    EXPECT_NE(dynamic_cast<TRegularRasterizer*>(copy.get()), nullptr);
    TProgressiveRasterizer other;
    // Assign copies the step count and the sampler pointer.
    other.Assign(&progressive);
    EXPECT_EQ(other.Steps(), 1);
    EXPECT_EQ(other.Sampler(), &sampler);
}

// Random colours with every channel in use.
void FillRandom(TBitmap32& B, int32_t W, int32_t H, uint32_t Seed) {
    B.SetSize(W, H);
    std::mt19937 random(Seed);
    // Each pixel takes a whole 32-bit draw, so alpha varies as much as the colour channels. The
    // fixed seed makes runs repeatable.
    for (int32_t i = 0; i < W * H; ++i)
        B.Bits()[i] = random();
}

void SetKernel(TIntegerMap& Kernel, const std::vector<int32_t>& Values) {
    Kernel.SetSize(3, 3);
    // Values are row-major: i % 3 is the column and i / 3 the row.
    for (int32_t i = 0; i < 9; ++i)
        Kernel.SetValue(i % 3, i / 3, Values[i]);
}

// Runs Expression (numpy array "r" from the (H, W, 4) channel array "a") in python3 and
// returns its values in B, G, R, A order per pixel.
std::vector<int> Reference(const TBitmap32& B, const std::string& Expression) {
    // The raw pixels are written out as four bytes each, which the script reads as B, G, R, A on a
    // little-endian machine.
    const auto file = UniqueTempPath("pixels");
    WriteFileBytes(file, std::string(reinterpret_cast<const char*>(B.Bits()),
                                     size_t(B.Width()) * B.Height() * 4));
    std::string output;
    // The script reshapes the bytes to (height, width, 4) in 64-bit integers, so sums cannot
    // overflow. The kernel k is the 1-2-1 kernel times 16, summing to 256.
    const bool ok = RunPython(
        "import sys\nimport numpy as np\nfrom scipy import ndimage\n"
        "a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(int(sys.argv[3]), "
        "int(sys.argv[2]), 4).astype(np.int64)\n"
        "k = np.array([[1, 2, 1], [2, 4, 2], [1, 2, 1]]) * 16\n"
        "r = np.stack([" +
            Expression +
            " for c in range(4)], axis=2)\n"
            "print(' '.join(str(int(v)) for v in r.reshape(-1)))\n",
        "'" + file.string() + "' " + std::to_string(B.Width()) + " " + std::to_string(B.Height()),
        output);
    // The temp file is removed before `ok` is checked, so a failed run leaves nothing behind.
    std::filesystem::remove(file);
    EXPECT_TRUE(ok) << output;
    std::vector<int> values;
    std::istringstream in(output);
    for (int v; in >> v;)
        values.push_back(v);
    return values;
}

TEST_F(Rasterizers, KernelFiltersMatchScipy) {
    if (!PythonHas("scipy.ndimage")) SV_SKIP_WITHOUT_REFERENCE("python3-scipy is missing");
    // The odd sizes and fixed seed make a 21 × 17 image that is the same on every run.
    constexpr int32_t W = 21, H = 17;
    TBitmap32 src, dst;
    FillRandom(src, W, H, 41);
    TIntegerMap kernel;
    using TFilter = void (*)(TBitmap32&, TBitmap32&, TIntegerMap&, int32_t, int32_t);
    const struct {
        const char* Name;
        TFilter Filter;
        std::vector<int32_t> Kernel;
        const char* Expression;
        int Tolerance;
    } cases[] = {
        {"Convolve",
         &Convolve,
         {16, 32, 16, 32, 64, 32, 16, 32, 16},
         "ndimage.convolve(a[:, :, c], k) // 256",
         1},
        {"Dilate", &Dilate, std::vector<int32_t>(9, 0), "ndimage.grey_dilation(a[:, :, c], size=3)",
         0},
        {"Erode", &Erode, std::vector<int32_t>(9, 0), "ndimage.grey_erosion(a[:, :, c], size=3)",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SetKernel(kernel, c.Kernel);
        // The kernel's centre is at (1, 1).
        c.Filter(src, dst, kernel, 1, 1);
        // The kernel stays the caller's and readable.
        ASSERT_EQ(kernel.Width(), 3);
        EXPECT_EQ(kernel.GetValue(1, 1), c.Kernel[4]);
        ASSERT_EQ(dst.Width(), W);
        ASSERT_EQ(dst.Height(), H);
        const std::vector<int> expected = Reference(src, c.Expression);
        ASSERT_EQ(expected.size(), size_t(W) * H * 4);
        int worst = 0;
        // Edge pixels are skipped, so only full 3 × 3 neighbourhoods are compared.
        for (int32_t y = 1; y < H - 1; ++y)
            for (int32_t x = 1; x < W - 1; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    // Channel ch is byte ch of the pixel, which matches the script's order.
                    const int ours = (dst.GetPixel(x, y) >> (8 * ch)) & 0xFF;
                    worst =
                        std::max(worst, std::abs(ours - expected[(size_t(y) * W + x) * 4 + ch]));
                }
        // Convolution may differ by one from rounding. Dilation and erosion must match exactly.
        EXPECT_LE(worst, c.Tolerance);
    }
}

TEST_F(Rasterizers, KernelFiltersWorkInPlace) {
    TBitmap32 a, b;
    FillRandom(a, 9, 7, 5);
    TIntegerMap kernel;
    SetKernel(kernel, {0, 10, 0, 20, 200, 20, 0, 10, 0});
    Convolve(a, b, kernel, 1, 1);
    // In place, the result must equal the one into a separate bitmap, across all 9 × 7 = 63
    // pixels.
    Convolve(a, a, kernel, 1, 1);
    EXPECT_TRUE(std::equal(a.Bits(), a.Bits() + 63, b.Bits()));
}

} // namespace
