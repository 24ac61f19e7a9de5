// The distortion transformations, the remap through a vector map and the rasterizing of a
// transformation into a vector map.
#include "RasterTesting.h"

#include "raster/RasterTransforms.h"
#include "raster/RasterVectorMaps.h"

#include "platform/rtl/System.h"

#include <cmath>
#include <numbers>

using namespace raster;

namespace {

using NonAffine = RasterTest;

TFloatPoint Reverse(TTransformation& T, float X, float Y) {
    return T.ReverseTransform(TFloatPoint{X, Y});
}

void ExpectNear(const TFloatPoint& P, double X, double Y, double Tolerance) {
    EXPECT_NEAR(P.X, X, Tolerance);
    EXPECT_NEAR(P.Y, Y, Tolerance);
}

TEST_F(NonAffine, NeutralSettingsMapEveryPointToItself) {
    TTwirlTransformation twirl;
    twirl.SetTwirl(0);
    TBloatTransformation bloat;
    bloat.SetBloatPower(0);
    TDisturbanceTransformation disturbance;
    TTransformation* all[] = {&twirl, &bloat, &disturbance};
    for (TTransformation* t : all) {
        t->SetSrcRect(FloatRect(0, 0, 80, 50));
        for (const float x : {0.0f, 13.5f, 40.0f, 79.0f})
            for (const float y : {0.0f, 25.0f, 49.0f})
                ExpectNear(Reverse(*t, x, y), x, y, 1e-4);
    }
    EXPECT_EQ(disturbance.GetTransformedBounds(), (TRect{0, 0, 80, 50}));

    // Fish-eye: the centre and points at or beyond the smaller radius (25) stay.
    TFishEyeTransformation fish;
    fish.SetSrcRect(FloatRect(0, 0, 80, 50));
    for (const TFloatPoint p : {TFloatPoint{40, 25}, TFloatPoint{40, 0}, TFloatPoint{0, 25},
                                TFloatPoint{79, 49}, TFloatPoint{200, -7}})
        EXPECT_EQ(Reverse(fish, p.X, p.Y), p);

    // Remap with a zero map whose cells cover the source one to one.
    TRemapTransformation remap;
    remap.VectorMap().SetSize(101, 101);
    remap.SetSrcRect(FloatRect(0, 0, 100, 100));
    remap.SetMappingRect(FloatRect(0, 0, 100, 100));
    for (const int32_t v : {0, 1, 37, 99, 100, 150}) {
        ExpectNear(Reverse(remap, float(v), 3), v, 3, 1e-4);
        EXPECT_EQ(remap.ReverseTransform(FixedPoint(v, 7)), FixedPoint(v, 7));
        EXPECT_EQ(remap.ReverseTransform(TPoint{v, -2}), (TPoint{v, -2}));
    }
}

TEST_F(NonAffine, DistortionValues) {
    // Twirl about (W / 2, H / 2) measured from 0, by Twirl radians per pixel of distance.
    TTwirlTransformation twirl;
    twirl.SetSrcRect(FloatRect(10, 10, 110, 70));
    twirl.SetTwirl(0.01f);
    const double r = std::hypot(20.0, 10.0), a = std::atan2(10.0, 20.0) + r * 0.01;
    ExpectNear(Reverse(twirl, 70, 40), 50 + r * std::cos(a), 30 + r * std::sin(a), 1e-3);
    const float reach = 30 * std::numbers::pi_v<float> / 2;
    EXPECT_EQ(twirl.GetTransformedBounds(FloatRect(0, 0, 60, 40)),
              (TRect{int32_t(std::nearbyint(30 - reach)), int32_t(std::nearbyint(20 - reach)),
                     int32_t(std::nearbyint(30 + reach)), int32_t(std::nearbyint(20 + reach))}));

    // Bloat: no horizontal shift on the left and right edges.
    TBloatTransformation bloat;
    bloat.SetSrcRect(FloatRect(0, 0, 80, 40));
    const double t =
        0.3 * 80 * std::sin(std::numbers::pi * 10 / 40) * std::sin(std::numbers::pi * 20 / 80);
    ExpectNear(Reverse(bloat, 20, 10), 20 + t * std::cos(std::numbers::pi * 20 / 80),
               10 + t * std::cos(std::numbers::pi * 10 / 40), 1e-3);
    EXPECT_NEAR(Reverse(bloat, 0, 13).X, 0, 1e-4);
    EXPECT_NEAR(Reverse(bloat, 80, 13).X, 80, 1e-4);

    // Fish-eye inside the circle: k = asin(d / R) * (R / asin(1)) / d.
    TFishEyeTransformation fish;
    fish.SetSrcRect(FloatRect(0, 0, 40, 40));
    const double d = 5, k = std::asin(d / 20) * (20 / (std::numbers::pi / 2)) / d;
    ExpectNear(Reverse(fish, 23, 24), 20 + 3 * k, 20 + 4 * k, 1e-4);

    // Disturbance: two draws of the process-wide generator per point.
    TDisturbanceTransformation disturbance;
    disturbance.SetDisturbance(4);
    RandSeed = 1234;
    const double r1 = Random(), r2 = Random();
    RandSeed = 1234;
    ExpectNear(Reverse(disturbance, 10, 20), 10 + (r1 - 0.5) * 4, 20 + (r2 - 0.5) * 4, 1e-5);
    EXPECT_EQ(disturbance.GetTransformedBounds(FloatRect(0, 0, 9, 5)), (TRect{-2, -2, 11, 7}));
}

TEST_F(NonAffine, Failures) {
    TTwirlTransformation twirl;
    TBloatTransformation bloat;
    TDisturbanceTransformation disturbance;
    TFishEyeTransformation fish;
    TTransformation* all[] = {&twirl, &bloat, &disturbance, &fish};
    for (TTransformation* t : all) {
        t->SetSrcRect(FloatRect(0, 0, 10, 10));
        EXPECT_THROW(t->Transform(TFloatPoint{1, 1}), ETransformNotImplemented);
    }
    // Empty source areas that would divide by zero.
    for (TTransformation* t : std::initializer_list<TTransformation*>{&bloat, &fish}) {
        t->SetSrcRect(FloatRect(0, 0, 0, 10));
        EXPECT_THROW(Reverse(*t, 1, 1), ETransformError);
    }
    EXPECT_THROW(Reverse(*std::make_unique<TFishEyeTransformation>(), 1, 1), ETransformError);

    TRemapTransformation remap;
    remap.SetSrcRect(FloatRect(0, 0, 10, 10));
    auto message = [&] {
        try {
            Reverse(remap, 1, 1);
        } catch (const ETransformError&) {
            return std::string("ETransformError");
        } catch (const Exception& e) {
            return Utf8FromStr(e.Message());
        }
        return std::string();
    };
    remap.SetMappingRect(FloatRect(0, 0, 10, 10));
    EXPECT_EQ(message(), "ETransformError"); // a 1 x 1 map
    remap.VectorMap().SetSize(2, 2);
    EXPECT_EQ(message(), "");
    remap.SetMappingRect(FloatRect(0, 0, 10, 0));
    EXPECT_EQ(message(), "MappingRect is empty!");
    remap.SetSrcRect(FloatRect(5, 0, 5, 10));
    EXPECT_EQ(message(), "SrcRect is empty!");
    remap.SetSrcRect(FloatRect(0, 0, 10, 10));
    remap.SetMappingRect(FloatRect(0, 0, 10, 10));
    EXPECT_THROW(remap.Transform(TFloatPoint{1, 1}), ETransformNotImplemented);
}

// A translation rasterized into a map, then remapped through it, moves points as the
// translation does.
TEST_F(NonAffine, RasterizedTranslationRemapsLikeTheTranslation) {
    constexpr int32_t W = 40, H = 30;
    TAffineTransformation shift;
    shift.Translate(3.5f, -2);
    TVectorMap map;
    map.SetSize(W, H);
    RasterizeTransformation(map, shift, TRect{0, 0, W, H}, vcmReplace, nullptr);

    TRemapTransformation remap;
    remap.SetVectorMap(map);
    remap.SetSrcRect(FloatRect(0, 0, W - 1, H - 1));
    remap.SetMappingRect(FloatRect(0, 0, W - 1, H - 1));
    for (int32_t y = 1; y < H - 1; ++y)
        for (int32_t x = 1; x < W - 1; ++x) {
            const float fx = x + 0.25f, fy = y + 0.75f;
            const TFloatPoint expected = Reverse(shift, fx, fy);
            const TFloatPoint got = Reverse(remap, fx, fy);
            ASSERT_NEAR(got.X, expected.X, 1.0 / 256) << x << "," << y;
            ASSERT_NEAR(got.Y, expected.Y, 1.0 / 256) << x << "," << y;
            const TFixedPoint fixed = remap.ReverseTransform(FixedPoint(fx, fy));
            ASSERT_NEAR(fixed.X / 65536.0, expected.X, 1.0 / 256) << x << "," << y;
            ASSERT_NEAR(fixed.Y / 65536.0, expected.Y, 1.0 / 256) << x << "," << y;
        }
    // An offset shifts where the map is read, outside it there is no displacement.
    remap.SetOffset(FloatPoint(100, 0));
    ExpectNear(Reverse(remap, 5, 5), 5, 5, 1e-6);
}

TEST_F(NonAffine, RasterizeTransformationModes) {
    TAffineTransformation identity;
    TVectorMap map;
    map.SetSize(6, 5);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
            map.SetFixedVector(x, y, FixedPoint(x, 9));
    RasterizeTransformation(map, identity, TRect{-3, 1, 4, 9}, vcmReplace, nullptr);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(map.GetFixedVector(x, y), x < 4 && y >= 1 ? TFixedPoint{} : FixedPoint(x, 9))
                << x << "," << y;

    // Relative to DstRect's corner: a scaling by 2 about (0, 0) gives the cell's offset from
    // the corner halved, negated, added to what is there.
    TAffineTransformation twice;
    twice.Scale(2, 2);
    map.SetSize(3, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            map.SetFixedVector(x, y, FixedPoint(1, 1));
    RasterizeTransformation(map, twice, TRect{1, 1, 3, 3}, vcmAdd, nullptr);
    EXPECT_EQ(map.GetFixedVector(2, 2), FixedPoint(0.5f, 0.5f));
    EXPECT_EQ(map.GetFixedVector(1, 2), FixedPoint(1.0f, 0.5f));
    EXPECT_EQ(map.GetFixedVector(0, 0), FixedPoint(1, 1));

    // Custom: the progression runs from (0, 0) to (1, 1); one row stays at 0.
    std::vector<TFixedPoint> progressions;
    auto record = [&](const TFixedVector&, const TFixedVector& P, TFixedVector&) {
        progressions.push_back(P);
    };
    map.SetSize(5, 3);
    RasterizeTransformation(map, identity, TRect{0, 0, 5, 3}, vcmCustom, record);
    ASSERT_EQ(progressions.size(), 15u);
    EXPECT_EQ(progressions.front(), (TFixedPoint{0, 0}));
    EXPECT_EQ(progressions[2], (TFixedPoint{0x8000, 0}));
    EXPECT_EQ(progressions.back(), (TFixedPoint{0x10000, 0x10000}));
    progressions.clear();
    RasterizeTransformation(map, identity, TRect{0, 1, 3, 2}, vcmCustom, record);
    EXPECT_EQ(progressions, (std::vector<TFixedPoint>{{0, 0}, {0x8000, 0}, {0x10000, 0}}));
    RasterizeTransformation(map, identity, TRect{0, 0, 5, 3}, vcmCustom, nullptr);
}

// The owned map receives a copy: the caller's map stays the caller's (ASan catches a double
// free or a leak).
TEST_F(NonAffine, AssigningAVectorMapCopiesIt) {
    TVectorMap mine;
    mine.SetSize(3, 2);
    mine.SetFixedVector(2, 1, FixedPoint(4, -4));
    {
        TRemapTransformation remap;
        remap.SetVectorMap(mine);
        remap.SetVectorMap(mine);
        EXPECT_EQ(remap.VectorMap().Width(), 3);
        EXPECT_EQ(remap.VectorMap().GetFixedVector(2, 1), FixedPoint(4, -4));
        EXPECT_NE(&remap.VectorMap(), &mine);
        mine.SetFixedVector(2, 1, FixedPoint(1, 1));
        EXPECT_EQ(remap.VectorMap().GetFixedVector(2, 1), FixedPoint(4, -4));
    }
    EXPECT_EQ(mine.GetFixedVector(2, 1), FixedPoint(1, 1));
    EXPECT_EQ(mine.Width(), 3);
}

} // namespace
