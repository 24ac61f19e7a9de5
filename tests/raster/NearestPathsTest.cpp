// Drawing through a transformation with nearest sampling: the whole-row paths of the regular
// rasterizer give exactly the pixels of the per-sample path (a rasterizer that visits pixels one
// by one), for every distortion, draw mode, clip and pixel access mode, on seeded random
// pictures; and the pixels stay those recorded.
#include "RasterTesting.h"

#include "raster/RasterRasterizers.h"
#include "raster/RasterResamplers.h"
#include "raster/RasterTransforms.h"
#include "raster/RasterVectorMaps.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace raster;

namespace {

using NearestPaths = RasterTest;

void FillRandom(TBitmap32& B, int32_t W, int32_t H, uint32_t Seed) {
    std::mt19937 random(Seed);
    B.SetSize(W, H);
    for (int32_t i = 0; i < W * H; ++i)
        B.Bits()[i] = static_cast<TColor32>(random());
}

uint64_t Fnv(const TBitmap32& B) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < B.Width() * B.Height(); ++i) {
        h ^= B.Bits()[i];
        h *= 1099511628211ull;
    }
    return h;
}

struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TTransformation>(int32_t W, int32_t H)> Make;
};

std::vector<TCase> Cases() {
    return {
        {"affine",
         [](int32_t W, int32_t H) {
             auto t = std::make_unique<TAffineTransformation>();
             t->SetSrcRect(FloatRect(0, 0, W, H));
             t->Rotate(W / 2.0f, H / 2.0f, 33);
             t->Skew(0.1f, -0.05f);
             t->Scale(1.3f, 0.9f);
             t->Translate(-7.25f, 3.5f);
             return t;
         }},
        {"affine-mirror",
         [](int32_t W, int32_t H) {
             auto t = std::make_unique<TAffineTransformation>();
             t->SetSrcRect(FloatRect(0, 0, W, H));
             t->Scale(-0.5f, 2);
             t->Translate(W * 0.75f, -H * 0.5f);
             return t;
         }},
        {"projective",
         [](int32_t W, int32_t H) {
             auto t = std::make_unique<TProjectiveTransformation>();
             t->SetSrcRect(FloatRect(0, 0, W, H));
             t->SetX0(5);
             t->SetY0(-3);
             t->SetX1(W * 0.9f);
             t->SetY1(7);
             t->SetX2(W + 4.5f);
             t->SetY2(H * 1.1f);
             t->SetX3(-6);
             t->SetY3(H * 0.8f);
             return t;
         }},
        {"twirl",
         [](int32_t W, int32_t H) {
             auto t = std::make_unique<TTwirlTransformation>();
             t->SetSrcRect(FloatRect(0, 0, W, H));
             t->SetTwirl(0.021f);
             return t;
         }},
        {"bloat",
         [](int32_t W, int32_t H) {
             auto t = std::make_unique<TBloatTransformation>();
             t->SetSrcRect(FloatRect(0, 0, W, H));
             t->SetBloatPower(0.37f);
             return t;
         }},
        {"fish-eye",
         [](int32_t W, int32_t H) {
             auto t = std::make_unique<TFishEyeTransformation>();
             t->SetSrcRect(FloatRect(0, 0, W, H));
             return t;
         }},
        {"remap",
         [](int32_t W, int32_t H) {
             auto t = std::make_unique<TRemapTransformation>();
             t->SetSrcRect(FloatRect(0, 0, W, H));
             t->SetMappingRect(FloatRect(2, -3, W - 5.5f, H + 4));
             t->SetOffset({1.5f, -2});
             t->Scale(1.25f, 0.75f);
             std::mt19937 random(5);
             TVectorMap& map = t->VectorMap();
             map.SetSize(W / 3, H / 2);
             for (int32_t y = 0; y < map.Height(); ++y)
                 for (int32_t x = 0; x < map.Width(); ++x)
                     map.SetFixedVector(x, y,
                                        {int32_t(random() % 0x100000) - 0x80000,
                                         int32_t(random() % 0x100000) - 0x80000});
             return t;
         }},
    };
}

// Src drawn through T onto a random Dst with the rasterizer given, in Src's draw mode.
TBitmap32& Drawn(TBitmap32& Dst, TBitmap32& Src, TTransformation& T, TRasterizer& Rasterizer,
                 const TRect& Clip) {
    FillRandom(Dst, 83, 67, 11);
    Transform(Dst, Src, T, Rasterizer, Clip);
    return Dst;
}

void ExpectSamePixels(const TBitmap32& Rows, const TBitmap32& Single) {
    for (int32_t i = 0; i < Rows.Width() * Rows.Height(); ++i)
        ASSERT_EQ(Rows.Bits()[i], Single.Bits()[i])
            << "pixel " << i % Rows.Width() << ", " << i / Rows.Width();
}

// Src drawn through T onto a W x H picture by whole rows and by single samples, with the AVX2
// forms on or off: the same pixels.
void ExpectRowsMatchSingleSamples(TBitmap32& Src, TTransformation& T, int32_t W, int32_t H,
                                  bool Avx2) {
    const bool before = UseTransformAvx2(Avx2);
    TBitmap32 rows, single;
    TRegularRasterizer regular;
    TSwizzlingRasterizer swizzling;
    rows.SetSize(W, H);
    single.SetSize(W, H);
    Transform(rows, Src, T, regular);
    Transform(single, Src, T, swizzling);
    UseTransformAvx2(before);
    ExpectSamePixels(rows, single);
}

TEST_F(NearestPaths, RowsGiveThePixelsOfSingleSamples) {
    constexpr int32_t W = 71, H = 53;
    struct TMode {
        TDrawMode DrawMode;
        TPixelAccessMode Access;
        TRect SrcClip;
        TRect DstClip;
    };
    const TMode modes[] = {
        {dmOpaque, pamSafe, {0, 0, W, H}, {0, 0, 83, 67}},
        {dmOpaque, pamSafe, {5, 3, 60, 41}, {-4, 9, 70, 50}},
        {dmBlend, pamSafe, {0, 0, W, H}, {3, 0, 80, 67}},
        {dmTransparent, pamSafe, {0, 0, W, H}, {0, 0, 83, 67}},
        {dmOpaque, pamWrap, {0, 0, W, H}, {0, 0, 83, 67}},
    };
    for (const TCase& c : Cases())
        for (const TMode& m : modes) {
            SCOPED_TRACE(std::string(c.Name) + " mode " + std::to_string(m.DrawMode) + " access " +
                         std::to_string(m.Access) + " clip " + std::to_string(m.SrcClip.Left));
            TBitmap32 src, rows, single;
            FillRandom(src, W, H, 7);
            src.SetClipRect(m.SrcClip);
            src.SetDrawMode(m.DrawMode);
            src.SetMasterAlpha(170);
            src.OuterColor = 0x80123456;
            auto* resampler = new TNearestResampler(&src);
            resampler->SetPixelAccessMode(m.Access);
            const std::unique_ptr<TTransformation> t = c.Make(W, H);
            TRegularRasterizer regular;
            TSwizzlingRasterizer swizzling;
            Drawn(rows, src, *t, regular, m.DstClip);
            Drawn(single, src, *t, swizzling, m.DstClip);
            ASSERT_NO_FATAL_FAILURE(ExpectSamePixels(rows, single));
        }
}

// The twirl's rows take a closer rotation and the float path only near pixel edges: over larger
// pictures and strong turns (many points close to edges, large angles) the pixels still match,
// with four points at a time and with two.
TEST_F(NearestPaths, TwirlRowsMatchSingleSamplesOnLargerPictures) {
    for (const bool avx2 : {true, false})
        for (const float twirl : {0.004f, 0.03f, -0.2f, 1.7f, 5e6f, INFINITY, NAN}) {
            SCOPED_TRACE(std::to_string(twirl) + (avx2 ? " AVX2" : " SSE2"));
            TBitmap32 src;
            FillRandom(src, 641, 479, 23);
            new TNearestResampler(&src);
            TTwirlTransformation t;
            t.SetSrcRect(FloatRect(0, 0, 641, 479));
            t.SetTwirl(twirl);
            ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchSingleSamples(src, t, 641, 479, avx2));
        }
}

// The fish-eye's rows work four points at a time, in double precision with AVX2 and near pixel
// edges through the float path: on a wide and a tall picture, and on a lens whose centre lies
// off the pixel grid, every pixel is that of single samples, with AVX2 and without.
TEST_F(NearestPaths, FishEyeRowsMatchSingleSamplesOnLargerPictures) {
    const TFloatRect rects[] = {FloatRect(0, 0, 641, 479), FloatRect(0, 0, 301, 517),
                                FloatRect(0.3f, 0, 600.7f, 433.1f)};
    for (const bool avx2 : {true, false})
        for (const TFloatRect& r : rects) {
            SCOPED_TRACE(std::to_string(r.Right) + (avx2 ? " AVX2" : " SSE2"));
            TBitmap32 src;
            FillRandom(src, 641, 517, 29);
            new TNearestResampler(&src);
            TFishEyeTransformation t;
            t.SetSrcRect(r);
            ASSERT_NO_FATAL_FAILURE(ExpectRowsMatchSingleSamples(src, t, 643, 519, avx2));
        }
}

// Drawing a bitmap onto itself reads pixels already written in the same row, as single samples
// in row order do.
TEST_F(NearestPaths, DrawingOntoItselfReadsThePixelsAlreadyWritten) {
    constexpr int32_t W = 64, H = 48;
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TBitmap32 drawn, expected;
        FillRandom(drawn, W, H, 3);
        new TNearestResampler(&drawn);
        FillRandom(expected, W, H, 3);
        auto* resampler = new TNearestResampler(&expected);
        const std::unique_ptr<TTransformation> t = c.Make(W, H);
        Transform(drawn, drawn, *t);

        TNearestTransformer sampler(resampler, t.get());
        sampler.PrepareSampling();
        TRect r = t->GetTransformedBounds();
        IntersectRect(r, r, expected.BoundsRect());
        for (int32_t y = r.Top; y < r.Bottom; ++y)
            for (int32_t x = r.Left; x < r.Right; ++x)
                expected.SetPixel(x, y, sampler.GetSampleInt(x, y));
        sampler.FinalizeSampling();
        for (int32_t i = 0; i < W * H; ++i)
            ASSERT_EQ(drawn.Bits()[i], expected.Bits()[i]) << "pixel " << i % W << ", " << i / W;
    }
}

// The pixels of each transformation on a seeded picture, as first recorded: a change of the
// arithmetic of any path shows here.
TEST_F(NearestPaths, PixelsStayAsRecorded) {
    constexpr int32_t W = 97, H = 61;
    const std::pair<const char*, uint64_t> recorded[] = {
        {"affine", 13742524054779560083ull},    {"affine-mirror", 6914326637065420428ull},
        {"projective", 5898299571021900162ull}, {"twirl", 4113660618586545487ull},
        {"bloat", 16251901433354463340ull},     {"fish-eye", 3592466770377471034ull},
        {"remap", 16368344497522286025ull},
    };
    const std::vector<TCase> cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        TBitmap32 src, dst;
        FillRandom(src, W, H, 17);
        new TNearestResampler(&src);
        FillRandom(dst, 89, 71, 19);
        const std::unique_ptr<TTransformation> t = cases[i].Make(W, H);
        Transform(dst, src, *t);
        EXPECT_EQ(Fnv(dst), recorded[i].second) << recorded[i].first;
    }
}

} // namespace
