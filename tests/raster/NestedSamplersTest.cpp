// The nested samplers over a small grid sampler that counts its calls: the edge cases of each
// sampler as a table, the super sampler against numpy, jittered patterns, kernel ownership and
// the transformers.
#include "RasterTesting.h"

#include "raster/RasterResamplers.h"

#include <functional>
#include <set>
#include <sstream>

using namespace raster;

namespace {

using NestedSamplers = RasterTest;

// Pixels of a W x H grid at whole positions (16.16 positions rounded down), 0 outside; counts
// and records every call.
class TGridSampler : public TCustomSampler {
public:
    // Pixel computes the colour at each whole position inside W x H.
    TGridSampler(int32_t W, int32_t H, std::function<TColor32(int32_t, int32_t)> Pixel)
        : FWidth(W), FHeight(H), FPixel(std::move(Pixel)) {}
    TColor32 GetSampleInt(int32_t X, int32_t Y) override {
        ++Calls;
        IntCalls.push_back({X, Y});
        return At(X, Y);
    }
    // X >> 16 rounds toward minus infinity, so -0.5 (-0x8000) reads pixel -1 and gives 0.
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override {
        ++Calls;
        FixedCalls.push_back({X, Y});
        return At(X >> 16, Y >> 16);
    }
    TColor32 GetSampleFloat(float X, float Y) override {
        ++Calls;
        FloatCalls.push_back({X, Y});
        return At(static_cast<int32_t>(std::floor(X)), static_cast<int32_t>(std::floor(Y)));
    }
    void PrepareSampling() override { ++Prepared; }

    // Calls counts the samples of all three kinds together; the vectors keep each kind's positions
    // in call order.
    int Calls = 0;
    int Prepared = 0;
    std::vector<TPoint> IntCalls;
    std::vector<TFixedPoint> FixedCalls;
    std::vector<TFloatPoint> FloatCalls;

private:
    // Any position outside the grid reads 0, so samplers reaching past the edge see transparent
    // black.
    TColor32 At(int32_t X, int32_t Y) const {
        return X >= 0 && Y >= 0 && X < FWidth && Y < FHeight ? FPixel(X, Y) : 0;
    }
    int32_t FWidth, FHeight;
    std::function<TColor32(int32_t, int32_t)> FPixel;
};

// Every pixel the same, so a sampler comparing neighbours finds no difference.
TColor32 Uniform(int32_t, int32_t) {
    return 0x80402010;
}

// Channels that differ between neighbours: blue 10 * X + Y, green 50 + X, red 200 - Y, alpha
// 255 - 3 * (X + Y).
TColor32 Varied(int32_t X, int32_t Y) {
    // The uint8_t casts wrap, but on the 5 x 5 grid every channel stays in 0..255.
    return Color32(static_cast<uint8_t>(200 - Y), static_cast<uint8_t>(50 + X),
                   static_cast<uint8_t>(10 * X + Y), static_cast<uint8_t>(255 - 3 * (X + Y)));
}

// Values are read row by row, so they must hold W * H entries; the one centre is used for both X
// and Y.
void SetKernel(TKernelSampler& Sampler, int32_t W, int32_t H, std::vector<int32_t> Values,
               int32_t Center) {
    Sampler.Kernel()->SetSize(W, H);
    for (int32_t i = 0; i < W * H; ++i)
        Sampler.Kernel()->SetValue(i % W, i / W, Values[i]);
    Sampler.SetCenterX(Center);
    Sampler.SetCenterY(Center);
}

// Per channel over the 3 x 3 neighbourhood of (2, 2).
TColor32 Neighbourhood(const std::function<int32_t(const std::vector<int32_t>&, int32_t)>& F) {
    // Works one 8-bit channel at a time, from blue at shift 0 to alpha at shift 24, then packs F's
    // result back into that channel.
    TColor32 result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        std::vector<int32_t> values;
        for (int32_t y = 1; y <= 3; ++y)
            for (int32_t x = 1; x <= 3; ++x)
                values.push_back((Varied(x, y) >> shift) & 0xFF);
        // F gets the channel's nine values and the centre's value, and only its low 8 bits are
        // kept.
        result |= static_cast<TColor32>(F(values, (Varied(2, 2) >> shift) & 0xFF) & 0xFF) << shift;
    }
    return result;
}

// Each case names the colour of one sample at (2, 2) and how many nested samples that sample
// takes.
TEST_F(NestedSamplers, EdgeCases) {
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<TNestedSampler>(TGridSampler*)> Make;
        TColor32 Expected;
        int Calls;
        bool Uniform = false;
    };
    // Sets the kernel on the concrete sampler, then returns it as the base type the table needs.
    const auto kernel = [](std::unique_ptr<TKernelSampler> S, int32_t W, int32_t H,
                           std::vector<int32_t> Values, int32_t Center) {
        SetKernel(*S, W, H, std::move(Values), Center);
        return std::unique_ptr<TNestedSampler>(std::move(S));
    };
    // A selective convolver with a 3 x 3 kernel centred at cell 1 and the given delta.
    const auto selective = [kernel](int32_t Delta, std::vector<int32_t> Values) {
        return [kernel, Delta, Values](TGridSampler* G) {
            auto s = std::make_unique<TSelectiveConvolver>(G);
            s->SetDelta(Delta);
            return kernel(std::move(s), 3, 3, Values, 1);
        };
    };
    const std::vector<Case> cases = {
        {"super sampler 1 x 1 is the nested sample",
         [](TGridSampler* G) {
             auto s = std::make_unique<TSuperSampler>(G);
             s->SetSamplingX(1);
             s->SetSamplingY(1);
             return std::unique_ptr<TNestedSampler>(std::move(s));
         },
         Varied(2, 2), 1},
        {"adaptive sampler over a uniform area",
         [](TGridSampler* G) { return std::make_unique<TAdaptiveSuperSampler>(G); }, Uniform(0, 0),
         5, true},
        {"convolver 1 x 1 kernel 256",
         [kernel](TGridSampler* G) {
             return kernel(std::make_unique<TConvolver>(G), 1, 1, {256}, 0);
         },
         Varied(2, 2), 1},
        {"convolver 1 x 1 kernel 128 halves",
         [kernel](TGridSampler* G) {
             return kernel(std::make_unique<TConvolver>(G), 1, 1, {128}, 0);
         },
         (Varied(2, 2) >> 1) & 0x7F7F7F7F, 1},
        {"dilater 3 x 3 zeros is the maximum",
         [kernel](TGridSampler* G) {
             return kernel(std::make_unique<TDilater>(G), 3, 3, std::vector<int32_t>(9, 0), 1);
         },
         Neighbourhood([](const std::vector<int32_t>& V, int32_t) {
             return *std::max_element(V.begin(), V.end());
         }),
         9},
        {"eroder 3 x 3 zeros is the minimum",
         [kernel](TGridSampler* G) {
             return kernel(std::make_unique<TEroder>(G), 3, 3, std::vector<int32_t>(9, 0), 1);
         },
         Neighbourhood([](const std::vector<int32_t>& V, int32_t) {
             return *std::min_element(V.begin(), V.end());
         }),
         9},
        {"selective delta 255 is the truncated mean", selective(255, std::vector<int32_t>(9, 1)),
         Neighbourhood([](const std::vector<int32_t>& V, int32_t) {
             int32_t sum = 0;
             for (int32_t v : V)
                 sum += v;
             return sum / 9;
         }),
         10},
        {"selective delta 0 is the centre", selective(0, std::vector<int32_t>(9, 1)), Varied(2, 2),
         10},
        {"selective without a centre weight keeps the centre",
         selective(0, {1, 1, 1, 1, 0, 1, 1, 1, 1}), Varied(2, 2), 10},
        {"selective with cancelling weights keeps the centre",
         selective(255, {1, 0, 0, 0, 0, 0, 0, 0, -1}), Varied(2, 2), 10},
        {"empty convolver is transparent black",
         [](TGridSampler* G) { return std::make_unique<TConvolver>(G); }, 0, 0},
        {"empty eroder is white", [](TGridSampler* G) { return std::make_unique<TEroder>(G); },
         0xFFFFFFFF, 0},
        {"expander of 256s is the maximum",
         [kernel](TGridSampler* G) {
             return kernel(std::make_unique<TExpander>(G), 3, 3, std::vector<int32_t>(9, 256), 1);
         },
         Neighbourhood([](const std::vector<int32_t>& V, int32_t) {
             return *std::max_element(V.begin(), V.end());
         }),
         9},
        {"contracter of 256s is the minimum",
         [kernel](TGridSampler* G) {
             return kernel(std::make_unique<TContracter>(G), 3, 3, std::vector<int32_t>(9, 256), 1);
         },
         Neighbourhood([](const std::vector<int32_t>& V, int32_t) {
             return *std::min_element(V.begin(), V.end());
         }),
         9},
    };
    // Calls are counted after the fixed sample only; the int sample must then give the same
    // colour.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TGridSampler grid(5, 5, c.Uniform ? Uniform : Varied);
        std::unique_ptr<TNestedSampler> sampler = c.Make(&grid);
        // Preparing the outer sampler must prepare the grid exactly once.
        sampler->PrepareSampling();
        EXPECT_EQ(grid.Prepared, 1);
        EXPECT_EQ(sampler->GetSampleFixed(Fixed(2), Fixed(2)), c.Expected);
        EXPECT_EQ(grid.Calls, c.Calls);
        EXPECT_EQ(sampler->GetSampleInt(2, 2), c.Expected);
    }
}

// A 3 x 1 kernel with all weight in cell 0, centre X 1 and centre Y 0.
TEST_F(NestedSamplers, KernelIsMirroredAroundItsCentre) {
    TGridSampler grid(5, 5, Varied);
    TConvolver convolver(&grid);
    SetKernel(convolver, 3, 1, {256, 0, 0}, 1);
    convolver.SetCenterY(0);
    // Cell (0, 0) weighs the sample at X + CenterX - 0: the right neighbour.
    EXPECT_EQ(convolver.GetSampleInt(2, 2), Varied(3, 2));
    EXPECT_EQ(convolver.GetSampleFixed(Fixed(2), Fixed(2)), Varied(3, 2));
    // Cells are read from left to right, so x runs 3, 2, 1 across the kernel.
    EXPECT_EQ(grid.IntCalls.front(), (TPoint{3, 2}));
    EXPECT_EQ(grid.IntCalls.back(), (TPoint{1, 2}));
}

TEST_F(NestedSamplers, AdaptiveSamplerSubdividesAnEdge) {
    // Left half black, right half white: the corners differ, so quadrants are subdivided down
    // to the smallest offset.
    TGridSampler grid(64, 64, [](int32_t X, int32_t) { return X < 32 ? 0xFF000000 : 0xFFFFFFFF; });
    TAdaptiveSuperSampler sampler(&grid);
    // Fixed(32) - 0x4000 + 1 is one 16.16 step past 31.75, so the area sampled holds pixels of
    // both colours.
    const TColor32 c = sampler.GetSampleFixed(Fixed(32) - 0x4000 + 1, Fixed(10));
    EXPECT_GT(grid.Calls, 5);
    // Blue strictly between 0 and 255 shows that both sides were mixed.
    EXPECT_GT(c & 0xFF, 0u);
    EXPECT_LT(c & 0xFF, 0xFFu);
    grid.Calls = 0;
    sampler.SetLevel(1000); // ends at the smallest 16.16 step
    sampler.GetSampleFixed(Fixed(32) - 0x4000 + 1, Fixed(10));
    EXPECT_GT(grid.Calls, 5);
}

TEST_F(NestedSamplers, SuperSamplerMatchesNumpyMean) {
    if (!PythonHas("numpy")) SV_SKIP_WITHOUT_REFERENCE("python3-numpy is missing");
    // A gradient in 16.16 positions: each sub-pixel offset reads a different value.
    class TGradient : public TCustomSampler {
    public:
        // Red steps every eighth of a pixel in X, green likewise in Y, and blue every quarter
        // pixel of X + 2Y.
        TColor32 GetSampleFixed(TFixed X, TFixed Y) override {
            return static_cast<TColor32>((X >> 13) & 0xFF) << 16 |
                   static_cast<TColor32>((Y >> 13) & 0xFF) << 8 |
                   static_cast<TColor32>(((X + 2 * Y) >> 14) & 0xFF) | 0xFF000000u;
        }
    } gradient;
    TSuperSampler sampler(&gradient);
    std::mt19937 random(7);
    // Positions run from 0 to 30 pixels in 16.16.
    std::uniform_int_distribution<int32_t> position(0, 30 << 16);
    std::string arguments;
    std::vector<TColor32> ours;
    for (int i = 0; i < 200; ++i) {
        const TFixed x = position(random), y = position(random);
        arguments += std::to_string(x) + " " + std::to_string(y) + " ";
        ours.push_back(sampler.GetSampleFixed(x, y));
    }
    std::string output;
    // The script averages a 4 x 4 grid of offsets a quarter pixel apart, from -24576 to 24576
    // around each position, takes each channel's floor and prints one colour per line in input
    // order.
    ASSERT_TRUE(RunPython("import sys\nimport numpy as np\n"
                          "v = np.array([int(a) for a in sys.argv[1:]], dtype=np.int64)\n"
                          "off = np.arange(4) * 16384 - 24576\n"
                          "for x, y in v.reshape(-1, 2):\n"
                          "    xs, ys = np.meshgrid(x + off, y + off)\n"
                          "    r = (xs >> 13) & 255\n"
                          "    g = (ys >> 13) & 255\n"
                          "    b = ((xs + 2 * ys) >> 14) & 255\n"
                          "    m = [int(np.floor(c.mean())) for c in (r, g, b)]\n"
                          "    print(0xFF000000 | m[0] << 16 | m[1] << 8 | m[2])\n",
                          arguments, output));
    std::istringstream in(output);
    for (size_t i = 0; i < ours.size(); ++i) {
        uint64_t expected = 0;
        ASSERT_TRUE(in >> expected);
        EXPECT_EQ(ours[i], expected) << i;
    }
}

TEST_F(NestedSamplers, JitteredPatternHasOneOffsetPerGridCell) {
    // Setting RandSeed fixes the jitter, so the pattern can be built again and compared.
    RandSeed = 12345;
    // A pattern of 3 x 2 cells, each holding 4 x 5 offsets in row order.
    const TFixedSamplePattern pattern = CreateJitteredPattern(3, 2, 4, 5);
    ASSERT_EQ(pattern.size(), 2u);
    std::set<std::pair<TFixed, TFixed>> distinct;
    for (const auto& row : pattern) {
        ASSERT_EQ(row.size(), 3u);
        for (const auto& cell : row) {
            ASSERT_EQ(cell.size(), 20u);
            for (int32_t b = 0; b < 5; ++b)
                for (int32_t a = 0; a < 4; ++a) {
                    const TFixedPoint o = cell[a + 4 * b];
                    // Offset a of 4 lies in its quarter of the pixel, centred on zero: a = 1 gives
                    // -16384 up to 0.
                    EXPECT_GE(o.X, a * 65536 / 4 - 32768);
                    EXPECT_LT(o.X, (a + 1) * 65536 / 4 - 32768);
                    EXPECT_GE(o.Y, b * 65536 / 5 - 32768);
                    EXPECT_LT(o.Y, (b + 1) * 65536 / 5 - 32768);
                    distinct.insert({o.X, o.Y});
                }
        }
    }
    // With 120 offsets, more than 100 distinct ones shows they are not repeated from cell to cell.
    EXPECT_GT(distinct.size(), 100u); // jittered, not a fixed grid
    RandSeed = 12345;
    EXPECT_EQ(CreateJitteredPattern(3, 2, 4, 5), pattern);
    // A zero width or a negative offset count gives an empty pattern.
    EXPECT_TRUE(CreateJitteredPattern(0, 2, 4, 5).empty());
    EXPECT_TRUE(CreateJitteredPattern(3, 2, 4, -1).empty());
}

TEST_F(NestedSamplers, PatternSamplerAveragesItsCell) {
    TGridSampler grid(8, 8, Varied);
    TPatternSampler sampler(&grid);
    EXPECT_EQ(sampler.GetSampleFixed(Fixed(2), Fixed(2)), Varied(2, 2)); // no pattern yet
    // Cell (0, 0) samples the pixel and its right neighbour; cell (1, 0) only the pixel.
    sampler.SetPattern({{{{0, 0}, {Fixed(1), 0}}, {{0, 0}}}});
    EXPECT_EQ(sampler.PatternWidth(), 2);
    EXPECT_EQ(sampler.PatternHeight(), 1);
    EXPECT_EQ(sampler.GetSampleFixed(Fixed(2), Fixed(3)), ColorAverage(Varied(2, 3), Varied(3, 3)));
    EXPECT_EQ(sampler.GetSampleFixed(Fixed(3), Fixed(3)), Varied(3, 3));
    // Negative positions index the pattern as unsigned 16-bit integer parts.
    EXPECT_NO_THROW(sampler.GetSampleFixed(-Fixed(5), -Fixed(7)));
}

// The caller's map is filled with 7 so any later write or free by the sampler would show.
TEST_F(NestedSamplers, KernelSamplerFreesOnlyItsOwnMap) {
    auto external = std::make_unique<TIntegerMap>();
    external->SetSize(3, 3);
    external->Clear(7);
    TGridSampler grid(4, 4, Uniform);
    {
        TConvolver convolver(&grid);
        TIntegerMap* own = convolver.Kernel();
        ASSERT_NE(own, nullptr);
        // An external map replaces the sampler's own, and a null restores its own map.
        convolver.SetKernel(external.get());
        EXPECT_EQ(convolver.Kernel(), external.get());
        convolver.SetKernel(nullptr);
        EXPECT_EQ(convolver.Kernel(), own);
        // The sampler is destroyed with the external map set.
        convolver.SetKernel(external.get());
    }
    // The caller's map is untouched after the sampler is gone (AddressSanitizer checks the
    // access; its leak check that the sampler's own map was freed).
    EXPECT_EQ(external->GetValue(2, 2), 7);
    EXPECT_EQ(external->Width(), 3);
}

// Reverse maps by subtracting a shift; counts its preparations.
class TShift : public TTransformation {
public:
    TShift(float Dx, float Dy) : FDx(Dx), FDy(Dy) {}
    int Prepared = 0;

protected:
    void PrepareTransform() override { ++Prepared; }
    // Subtracting the shift maps destination (4, 1) to source (2.5, 3).
    void ReverseTransformFloat(float X, float Y, float& SrcX, float& SrcY) override {
        SrcX = X - FDx;
        SrcY = Y - FDy;
    }

private:
    float FDx, FDy;
};

TEST_F(NestedSamplers, TransformerSamplesAtTheReversePosition) {
    TGridSampler grid(8, 8, Varied);
    TShift shift(1.5f, -2.0f);
    TTransformer transformer(&grid, &shift);
    transformer.PrepareSampling();
    EXPECT_EQ(grid.Prepared, 1);
    EXPECT_EQ(shift.Prepared, 1);
    // The transformer samples at the fixed position 2.5, 3; the grid rounds 2.5 down to pixel 2.
    EXPECT_EQ(transformer.GetSampleInt(4, 1), Varied(2, 3));
    // 0x28000 is 2.5 in 16.16.
    EXPECT_EQ(grid.FixedCalls.back(), (TFixedPoint{0x28000, Fixed(3)}));
    EXPECT_EQ(transformer.GetSampleFloat(4.25f, 1.0f), Varied(2, 3));
    // The float path passes 4.25 - 1.5 = 2.75 and 1 + 2 = 3 straight on.
    EXPECT_EQ(grid.FloatCalls.back(), (TFloatPoint{2.75f, 3.0f}));
    EXPECT_FALSE(transformer.HasBounds()); // the grid has no bounds

    TNearestTransformer nearest(&grid, &shift);
    EXPECT_EQ(nearest.GetSampleInt(4, 1), Varied(2, 3)); // 2.5 rounds down in FixedRound
    EXPECT_EQ(grid.IntCalls.back(), (TPoint{2, 3}));
    // A reverse position of -0.5 is pixel -1 (an arithmetic shift), not 65535.
    nearest.GetSampleFixed(Fixed(1), Fixed(-3));
    EXPECT_EQ(grid.IntCalls.back(), (TPoint{-1, -1}));
    nearest.GetSampleFloat(4.0f, 0.4f);
    EXPECT_EQ(grid.IntCalls.back(), (TPoint{2, 2})); // 2.5 and 2.4 rounded to nearest
}

// Every call that needs the nested sampler throws ENestedException with this message instead of
// reading through a null.
TEST_F(NestedSamplers, MissingSamplerOrTransformationRaises) {
    TSuperSampler sampler;
    EXPECT_EQ(sampler.Sampler(), nullptr);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { sampler.PrepareSampling(); }, [&] { sampler.FinalizeSampling(); },
             [&] { sampler.HasBounds(); }, [&] { sampler.GetSampleBounds(); },
             [&] { sampler.GetSampleFixed(0, 0); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ENestedException& e) {
            EXPECT_EQ(e.Message(), u"Nested sampler is nil");
        }
    }
    TGridSampler grid(2, 2, Uniform);
    // A transformer without a transformation throws ETransformNotImplemented on sampling.
    TTransformer transformer(&grid, nullptr);
    EXPECT_THROW(transformer.GetSampleFixed(0, 0), ETransformNotImplemented);
}

TEST_F(NestedSamplers, ResamplersNameTheirTransformer) {
    TBitmap32 bitmap;
    bitmap.SetSize(2, 2);
    bitmap.SetPixel(1, 0, 0xFF00FF00);
    TShift shift(-1.0f, 0.0f);
    auto* nearest = dynamic_cast<TBitmap32Resampler*>(bitmap.Resampler());
    ASSERT_NE(nearest, nullptr);
    // Asks the bitmap's resampler for its transformer class and builds one over the shift.
    auto made = nearest->TransformSamplerClass()(nearest, &shift);
    EXPECT_NE(dynamic_cast<TNearestTransformer*>(made.get()), nullptr);
    made->PrepareSampling();
    // A shift of -1 makes destination (0, 0) read source (1, 0), the green pixel.
    EXPECT_EQ(made->GetSampleInt(0, 0), 0xFF00FF00u);
    EXPECT_TRUE(made->HasBounds());
    EXPECT_EQ(made->GetSampleBounds(), (TRect{0, 0, 2, 2})); // the clip rectangle
    const auto* linear = new TLinearResampler(&bitmap);      // the bitmap takes it over
    // The linear resampler's factory gives a plain TTransformer, checked by exact type.
    made = linear->TransformSamplerClass()(bitmap.Resampler(), &shift);
    const auto& madeSampler = *made;
    EXPECT_EQ(typeid(madeSampler), typeid(TTransformer));
}

TEST_F(NestedSamplers, AssignCopiesEachClassesSettings) {
    TBitmap32 a, b;
    // a now draws through a linear resampler, b through its default one.
    a.SetResamplerClassName(u"TLinearResampler");
    auto* from = dynamic_cast<TBitmap32Resampler*>(a.Resampler());
    auto* to = dynamic_cast<TBitmap32Resampler*>(b.Resampler());
    from->SetPixelAccessMode(pamWrap);

    TSuperSampler super(from);
    super.SetSamplingX(3);
    super.SetSamplingY(2);
    TSuperSampler superCopy(to);
    // Assign copies the sampling counts, and the nested sampler's access mode is copied onto 'to'
    // too.
    superCopy.Assign(&super);
    EXPECT_EQ(superCopy.SamplingX(), 3);
    EXPECT_EQ(superCopy.SamplingY(), 2);
    EXPECT_EQ(to->PixelAccessMode(), pamWrap); // the nested sampler's settings too

    TSelectiveConvolver selective(from);
    SetKernel(selective, 2, 1, {5, 6}, 1);
    selective.SetDelta(9);
    TSelectiveConvolver selectiveCopy(to);
    selectiveCopy.Assign(&selective);
    EXPECT_EQ(selectiveCopy.Delta(), 9);
    EXPECT_EQ(selectiveCopy.CenterX(), 1);
    EXPECT_EQ(selectiveCopy.Kernel()->GetValue(1, 0), 6);
    // The kernel's values are copied into the copy's own map, not shared.
    EXPECT_NE(selectiveCopy.Kernel(), selective.Kernel());

    TAdaptiveSuperSampler adaptive(from);
    adaptive.SetLevel(2);
    adaptive.SetTolerance(10);
    TAdaptiveSuperSampler adaptiveCopy(to);
    adaptiveCopy.Assign(&adaptive);
    EXPECT_EQ(adaptiveCopy.Level(), 2);
    EXPECT_EQ(adaptiveCopy.Tolerance(), 10);
    // Across classes only the shared settings go over.
    TConvolver convolver(to);
    convolver.Assign(&super);
    // From a super sampler nothing sets the kernel, which stays empty.
    EXPECT_EQ(convolver.Kernel()->Width(), 0);
    // Assigning a bitmap to a sampler throws.
    EXPECT_THROW(super.Assign(&a), Exception);
}

} // namespace
