// The base transformation: conversions between the three precisions, the missing directions,
// preparation before use and the change notice.
#include "RasterTesting.h"

#include "raster/RasterTransforms.h"

using namespace raster;

namespace {

using Transforms = RasterTest;

// Reverse maps every point to one float position; forward maps are missing. Counts its
// preparations and, when asked, stays prepared.
class TConstant : public TTransformation {
public:
    // Every reverse call answers with this position, whatever point it is given.
    float X = 0, Y = 0;
    // Copied into FTransformReady at each preparation; while it is false, the base prepares before
    // every call.
    bool KeepsReady = false;
    int Prepared = 0;

protected:
    void PrepareTransform() override {
        ++Prepared;
        FTransformReady = KeepsReady;
    }
    void ReverseTransformFloat(float, float, float& SrcX, float& SrcY) override {
        SrcX = X;
        SrcY = Y;
    }
};

// Integer results round halves down, so 2.5 gives 2 and -2.5 gives -3; fixed results are the value
// times 65536, rounded, so 2.6 gives 170393.6 and then 0x2999A, and 1e-6 gives 0.
TEST_F(Transforms, IntegerAndFixedGoThroughFloat) {
    TConstant t;
    const struct {
        float Value;
        int32_t Int;
        TFixed Fixed;
    } cases[] = {{2.5f, 2, 0x28000},     {2.6f, 3, 0x2999A},   {-1.5f, -2, -0x18000},
                 {-0.4f, 0, -0x6666},    {0.0f, 0, 0},         {1e-6f, 0, 0},
                 {7.49999f, 7, 0x77FFF}, {-2.5f, -3, -0x28000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        t.X = c.Value;
        t.Y = c.Value;
        EXPECT_EQ(t.ReverseTransform(TPoint{5, 6}), (TPoint{c.Int, c.Int}));
        EXPECT_EQ(t.ReverseTransform(TFixedPoint{5, 6}), (TFixedPoint{c.Fixed, c.Fixed}));
        EXPECT_EQ(t.ReverseTransform(TFloatPoint{5, 6}), (TFloatPoint{c.Value, c.Value}));
    }
}

// The message names the missing direction and the class it was called on, for each of the three
// precisions.
TEST_F(Transforms, MissingDirectionsRaise) {
    TConstant t;
    TTransformation base;
    // Returns the exception's message, or "no exception" when the call returns normally.
    const auto message = [](const std::function<void()>& Call) {
        try {
            Call();
        } catch (const ETransformNotImplemented& e) {
            return Utf8FromStr(e.Message());
        }
        return std::string("no exception");
    };
    const std::string forward = "Forward transformation is not implemented in TConstant.";
    EXPECT_EQ(message([&] { t.Transform(TPoint{1, 1}); }), forward);
    EXPECT_EQ(message([&] { t.Transform(TFixedPoint{1, 1}); }), forward);
    EXPECT_EQ(message([&] { t.Transform(TFloatPoint{1, 1}); }), forward);
    const std::string reverse = "Reverse transformation is not implemented in TTransformation.";
    EXPECT_EQ(message([&] { base.ReverseTransform(TPoint{1, 1}); }), reverse);
    EXPECT_EQ(message([&] { base.ReverseTransform(TFixedPoint{1, 1}); }), reverse);
    EXPECT_EQ(message([&] { base.ReverseTransform(TFloatPoint{1, 1}); }), reverse);
}

TEST_F(Transforms, PreparesUntilReadyAndAgainAfterAChange) {
    TConstant t;
    int notices = 0;
    t.OnChange = [&](TObject*) { ++notices; };
    t.ReverseTransform(TPoint{0, 0});
    t.ReverseTransform(TFloatPoint{0, 0});
    // KeepsReady is still false here, so both calls prepared.
    EXPECT_EQ(t.Prepared, 2); // a class that never becomes ready prepares before every call
    t.KeepsReady = true;
    t.ReverseTransform(TPoint{0, 0});
    t.ReverseTransform(TFixedPoint{0, 0});
    // Only the first of these two calls prepared; it left the transform ready, so the second did
    // not.
    EXPECT_EQ(t.Prepared, 3);
    EXPECT_TRUE(t.TransformReady());
    // Changing the source rectangle raises OnChange once and clears the ready flag, so the next
    // call prepares again.
    t.SetSrcRect({1, 2, 3, 4});
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(t.TransformReady());
    EXPECT_EQ(t.SrcRect(), (TFloatRect{1, 2, 3, 4}));
    t.ReverseTransform(TPoint{0, 0});
    EXPECT_EQ(t.Prepared, 4);
}

TEST_F(Transforms, BoundsRoundTheRectangle) {
    TTransformation t;
    EXPECT_TRUE(t.HasTransformedBounds());
    EXPECT_EQ(t.GetTransformedBounds(), (TRect{0, 0, 0, 0}));
    // Halves go to even.
    EXPECT_EQ(t.GetTransformedBounds({-0.5f, 0.5f, 10.5f, 11.5f}), (TRect{0, 0, 10, 12}));
    // Worked rounding: 1.4 gives 1, 2.6 gives 3, 3.5 gives 4 and 4.5 gives 4.
    t.SetSrcRect({1.4f, 2.6f, 3.5f, 4.5f});
    EXPECT_EQ(t.GetTransformedBounds(), (TRect{1, 3, 4, 4}));
}

} // namespace
