// The matrix helpers, the affine and projective transformations and the drawing drivers, checked
// against ImageMagick's quarter turn and Pillow's bilinear affine transform.
#include "RasterTesting.h"

#include "raster/RasterRasterizers.h"
#include "raster/RasterResamplers.h"
#include "raster/RasterTransforms.h"

#include <cmath>

using namespace raster;

namespace {

using Affine = RasterTest;

// Smooth gradients with fine texture, as in a photograph; every pixel opaque.
void FillPhoto(TBitmap32& B, int32_t W, int32_t H) {
    B.SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // Each channel adds a slow sine, whose frequencies and phase differ per channel, to a
            // fast sine shared by all three, around 128; the amplitudes 80 and 40 keep v within 8
            // to 248, so the clamp only guards the cast. At x = y = 0 with phase 0, v is 128.
            auto channel = [&](double a, double b, double phase) {
                const double v = 128 + 80 * std::sin(x * a + y * b + phase) +
                                 40 * std::sin(x * 0.9 + y * 0.7 + phase);
                return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
            };
            // Shifts bind tighter than |, so each channel moves to its byte first: red to bits 16
            // to 23, green to bits 8 to 15, blue to the low byte, under an opaque alpha.
            B.SetPixel(x, y,
                       0xFF000000u | channel(0.05, 0.02, 0) << 16 | channel(0.03, 0.06, 1) << 8 |
                           channel(0.01, 0.04, 2));
        }
}

// Forward and Reverse wrap a float point so the tests can pass plain coordinates and compare whole
// points.
TFloatPoint Forward(TTransformation& T, float X, float Y) {
    return T.Transform(TFloatPoint{X, Y});
}

TFloatPoint Reverse(TTransformation& T, float X, float Y) {
    return T.ReverseTransform(TFloatPoint{X, Y});
}

TEST_F(Affine, MatrixHelpers) {
    const TFloatMatrix3 m{{{2, 1, 0.5f}, {-1, 3, 0.25f}, {4, -2, 1}}};
    const float d = Determinant(m);
    // The cofactor expansion works out to 2 * 3.5 + 2 - 5 = 4, so d is 4.
    EXPECT_NEAR(d, 2 * (3 - 0.25f * -2) - 1 * (-1 - 0.25f * 4) + 0.5f * (2 - 3 * 4), 1e-5);
    TFloatMatrix3 adj = m;
    // Adjoint works in place; a matrix times its adjoint is the determinant times the identity,
    // which the loop checks entry by entry.
    Adjoint(adj);
    const TFloatMatrix3 product = Mult(m, adj);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(product[c][r], c == r ? d : 0, 1e-4);

    TFloatMatrix3 inverse = m;
    Invert(inverse);
    const TVector3F v{3, -7, 1};
    // Mapping v forward and then through the inverse must return v.
    const TVector3F back = VectorTransform(inverse, VectorTransform(m, v));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], v[i], 1e-4);

    // Mult(M1, M2) applies M2 first: a translation after a scaling moves by the full amount.
    TFloatMatrix3 scale = IdentityMatrix, shift = IdentityMatrix;
    scale[0][0] = 2;
    // Entry [2][0] multiplies the vector's third component, which is 1, so it acts as a
    // translation in x.
    shift[2][0] = 5;
    // Scale first, then shift: 1 * 2 + 5 = 7. With the operands swapped, shift first, then scale:
    // (1 + 5) * 2 = 12.
    EXPECT_FLOAT_EQ(VectorTransform(Mult(shift, scale), {1, 0, 1})[0], 7);
    EXPECT_FLOAT_EQ(VectorTransform(Mult(scale, shift), {1, 0, 1})[0], 12);

    // 16.16 entries round to nearest with halves to even, and back.
    const TFloatMatrix3 halves{{{1.5f / 65536, 2.5f / 65536, -2.5f / 65536}, {1, -1, 0.25f}, {}}};
    // In 16.16, the three float entries are 1.5, 2.5 and -2.5 units. They become 2, 2 and -2. The
    // entry 0.25 becomes 0.25 * 65536 = 16384, which is 0x4000.
    const TFixedMatrix3 fixed = FixedMatrix(halves);
    EXPECT_EQ(fixed[0][0], 2);
    EXPECT_EQ(fixed[0][1], 2);
    EXPECT_EQ(fixed[0][2], -2);
    EXPECT_EQ(fixed[1][2], 0x4000);
    EXPECT_FLOAT_EQ(FloatMatrix(fixed)[1][1], -1);
}

// Only a truly singular matrix takes the identity; strong reductions and large translations
// invert.
TEST_F(Affine, InvertJudgesTheDeterminantAgainstTheEntries) {
    // The three invertible cases have determinants of only 4e-6, 9e-6 and 1e-8, yet each must
    // yield a true inverse.
    const struct {
        const char* Name;
        TFloatMatrix3 M;
        bool Singular;
    } cases[] = {
        {"0.2 % reduction", {{{0.002f, 0, 0}, {0, 0.002f, 0}, {0, 0, 1}}}, false},
        {"0.3 % reduction, far shift", {{{0.003f, 0, 0}, {0, 0.003f, 0}, {2000, -900, 1}}}, false},
        {"1e-4 reduction", {{{1e-4f, 0, 0}, {0, 1e-4f, 0}, {0, 0, 1}}}, false},
        {"rank 2", {{{1, 2, 0}, {2, 4, 0}, {3, 1, 1}}}, true},
        {"zero", {}, true},
        {"collapsed axis", {{{1, 0, 0}, {0, 0, 0}, {5, 5, 1}}}, true},
        {"not finite", {{{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFloatMatrix3 inverse = c.M;
        Invert(inverse);
        if (c.Singular) {
            // A singular or non-finite matrix must come back as exactly the identity, not as a
            // partly computed inverse.
            EXPECT_EQ(inverse, IdentityMatrix);
            continue;
        }
        // Column 2 holds the translation terms. For the far shift the inverse translates by about
        // 2000 / 0.003, which is roughly 6.7e5, and those large terms cancel in the product, so
        // float error there may reach 0.1.
        const TFloatMatrix3 product = Mult(inverse, c.M);
        for (int col = 0; col < 3; ++col)
            for (int r = 0; r < 3; ++r)
                EXPECT_NEAR(product[col][r], col == r ? 1 : 0, col == 2 ? 0.1 : 1e-3)
                    << col << "," << r;
    }
}

TEST_F(Affine, TransformationEdgeCases) {
    TAffineTransformation identity;
    for (const float p : {0.0f, 3.25f, -17.5f}) {
        EXPECT_EQ(Forward(identity, p, -p), (TFloatPoint{p, -p}));
        EXPECT_EQ(Reverse(identity, p, -p), (TFloatPoint{p, -p}));
        const TFixedPoint f = FixedPoint(p, -p);
        EXPECT_EQ(identity.Transform(f), f);
        EXPECT_EQ(identity.ReverseTransform(f), f);
        // The integer overload gets truncated coordinates, so 3.25 becomes 3 and -17.5 becomes
        // -17.
        EXPECT_EQ(identity.ReverseTransform(TPoint{int32_t(p), 7}), (TPoint{int32_t(p), 7}));
    }

    TAffineTransformation turn;
    // In this library a turn of +90 degrees about the origin sends (1, 0) to (0, -1), that is (x,
    // y) to (y, -x).
    turn.Rotate(0, 0, 90);
    const TFloatPoint p = Forward(turn, 1, 0);
    EXPECT_NEAR(p.X, 0, 1e-6);
    EXPECT_NEAR(p.Y, -1, 1e-6);

    TAffineTransformation about;
    about.Rotate(12, -4, 33);
    // A turn about (12, -4) must leave that centre where it is.
    const TFloatPoint centre = Forward(about, 12, -4);
    EXPECT_NEAR(centre.X, 12, 1e-5);
    EXPECT_NEAR(centre.Y, -4, 1e-5);
    const TFloatPoint back = Reverse(about, Forward(about, 3, 8).X, Forward(about, 3, 8).Y);
    EXPECT_NEAR(back.X, 3, 1e-4);
    EXPECT_NEAR(back.Y, 8, 1e-4);

    TAffineTransformation order;
    order.Translate(5, 0);
    order.Scale(2, 1);
    // Calls compose in order, each after the ones before: (0, 0) is moved to (5, 0) and then
    // scaled to (10, 0).
    EXPECT_EQ(Forward(order, 0, 0), (TFloatPoint{10, 0}));
    order.Skew(0.5f, 0);
    // For (0, 2), the translation gives (5, 2), the scale gives (10, 2), and the skew adds 0.5 * 2
    // to x, giving (11, 2).
    EXPECT_EQ(Forward(order, 0, 2), (TFloatPoint{11, 2}));
    order.Clear();
    EXPECT_EQ(Forward(order, 4, 4), (TFloatPoint{4, 4}));

    EXPECT_EQ(identity.GetTransformedBounds(FloatRect(0, 0, 10, 10)), (TRect{0, 0, 10, 10}));
    // Under the quarter turn, the corners of (0, 0, 10, 4) land at (0, 0), (0, -10), (4, 0) and
    // (4, -10).
    EXPECT_EQ(turn.GetTransformedBounds(FloatRect(0, 0, 10, 4)), (TRect{-1, -10, 4, 0}));

    // A changed matrix is prepared again before the next use.
    TAffineTransformation set;
    EXPECT_EQ(Reverse(set, 4, 6), (TFloatPoint{4, 6}));
    TFloatMatrix3 m = IdentityMatrix;
    m[0][0] = 2;
    set.SetForwardMatrix(m);
    EXPECT_FALSE(set.TransformReady());
    // The new forward matrix doubles x, so the reverse of (4, 6) is (2, 6) and not the identity
    // result seen before.
    EXPECT_EQ(Reverse(set, 4, 6), (TFloatPoint{2, 6}));
}

TEST_F(Affine, Projective) {
    TProjectiveTransformation t;
    t.SetSrcRect(FloatRect(10, 20, 110, 70));
    // The corners go in the order top left, top right, bottom right, bottom left, the same order
    // as srcX and srcY below.
    auto setCorners = [&](std::array<float, 8> c) {
        t.SetX0(c[0]), t.SetY0(c[1]), t.SetX1(c[2]), t.SetY1(c[3]);
        t.SetX2(c[4]), t.SetY2(c[5]), t.SetX3(c[6]), t.SetY3(c[7]);
    };
    // Corners on the source corners: every point maps to itself.
    setCorners({10, 20, 110, 20, 110, 70, 10, 70});
    // The point (-5, 300) lies outside the source rectangle, and it must map to itself too.
    for (const TPoint p : {TPoint{10, 20}, TPoint{57, 33}, TPoint{109, 69}, TPoint{-5, 300}}) {
        EXPECT_EQ(t.ReverseTransform(p), p);
        EXPECT_EQ(t.ReverseTransform(FixedPoint(p)), FixedPoint(p));
    }
    // A true perspective quad: the source corners land on the corners, and back.
    setCorners({5, 5, 90, 15, 80, 60, 0, 40});
    const float srcX[] = {10, 110, 110, 10}, srcY[] = {20, 20, 70, 70};
    const float dstX[] = {5, 90, 80, 0}, dstY[] = {5, 15, 60, 40};
    for (int i = 0; i < 4; ++i) {
        const TFloatPoint q = Forward(t, srcX[i], srcY[i]);
        EXPECT_NEAR(q.X, dstX[i], 1e-3);
        EXPECT_NEAR(q.Y, dstY[i], 1e-3);
        const TFloatPoint r = Reverse(t, dstX[i], dstY[i]);
        EXPECT_NEAR(r.X, srcX[i], 1e-2);
        EXPECT_NEAR(r.Y, srcY[i], 1e-2);
        const TFixedPoint f = t.Transform(FixedPoint(srcX[i], srcY[i]));
        EXPECT_NEAR(f.X / 65536.0, dstX[i], 0.05);
        EXPECT_NEAR(f.Y / 65536.0, dstY[i], 0.05);
    }
    EXPECT_EQ(t.GetTransformedBounds(FloatRect(0, 0, 1, 1)), (TRect{-0, 4, 90, 60}));

    // Degenerate corners (all on one line): forward leaves the point, reverse is the identity.
    setCorners({0, 0, 1, 1, 2, 2, 3, 3});
    EXPECT_EQ(Forward(t, 7, 9), (TFloatPoint{7, 9}));
    EXPECT_EQ(Reverse(t, 7, 9), (TFloatPoint{7, 9}));

    // A source rectangle of zero width makes the reverse mapping throw instead of returning a
    // point.
    t.SetSrcRect(FloatRect(5, 5, 5, 30));
    EXPECT_THROW(Reverse(t, 1, 1), ETransformError);
}

TEST_F(Affine, TransformPoints) {
    TAffineTransformation t;
    t.Translate(1.5f, -2);
    const TArrayOfArrayOfFixedPoint in{
        {FixedPoint(0, 0), FixedPoint(3, 4)}, {}, {FixedPoint(-1, 1)}};
    // The output keeps the nested shape: an empty inner array stays empty, and an empty outer
    // array gives an empty result.
    const TArrayOfArrayOfFixedPoint out = TransformPoints(in, t);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (TArrayOfFixedPoint{FixedPoint(1.5f, -2.0f), FixedPoint(4.5f, 2.0f)}));
    EXPECT_TRUE(out[1].empty());
    EXPECT_EQ(out[2], (TArrayOfFixedPoint{FixedPoint(0.5f, -1.0f)}));
    EXPECT_TRUE(TransformPoints({}, t).empty());
}

TEST_F(Affine, SetBorderTransparent) {
    TBitmap32 b;
    b.SetSize(6, 5);
    b.Clear(0xFF123456);
    // A one-pixel rectangle clears only the alpha of its pixel and keeps the colour bits 0x123456.
    SetBorderTransparent(b, TRect{2, 2, 3, 3});
    EXPECT_EQ(b.GetPixel(2, 2), 0x00123456u);
    EXPECT_EQ(b.GetPixel(3, 2), 0xFF123456u);

    b.Clear(0xFF123456);
    // After clipping to the 6 by 5 bitmap, the rectangle spans x 1 to 5 and y 0 to 3, right and
    // bottom being exclusive. Its outline, including the clipped top row, loses its alpha.
    SetBorderTransparent(b, TRect{1, -3, 9, 4});
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool frame = y < 4 && x >= 1 && (x == 1 || x == 5 || y == 0 || y == 3);
            EXPECT_EQ(b.GetPixel(x, y), frame ? 0x00123456u : 0xFF123456u) << x << "," << y;
        }

    b.Clear(0xFF123456);
    b.SetClipRect(TRect{0, 0, 2, 2});
    int notices = 0;
    b.OnAreaChanged = [&](TObject*, const TRect&, uint32_t) { ++notices; };
    // Both rectangles lie outside the clip rectangle, so no pixel changes and no change notice is
    // sent.
    SetBorderTransparent(b, TRect{3, 3, 5, 5});
    SetBorderTransparent(b, TRect{7, 7, 9, 9});
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(b.GetPixel(3, 3), 0xFF123456u);
}

TEST_F(Affine, TransformReportsTheClippedRectangle) {
    TBitmap32 src, dst;
    FillPhoto(src, 20, 10);
    dst.SetSize(30, 30);
    dst.Clear(0xFF000000);
    TAffineTransformation t;
    t.SetSrcRect(FloatRect(0, 0, 20, 10));
    t.Translate(15, 25);

    std::vector<TRect> areas;
    dst.BeginMeasuring([&](TObject*, const TRect& r, uint32_t info) {
        EXPECT_EQ(info, AREAINFO_RECT);
        areas.push_back(r);
    });
    // While measuring, Transform only reports the area it would change: the pixel at (20, 27)
    // stays black.
    Transform(dst, src, t);
    dst.EndMeasuring();
    // The 20 by 10 source moved by (15, 25) would reach (35, 35). The report is cut at the 30 by
    // 30 bitmap.
    EXPECT_EQ(areas, (std::vector<TRect>{{14, 24, 30, 30}}));
    EXPECT_EQ(dst.GetPixel(20, 27), 0xFF000000u);

    // Drawn, then moved out of reach: nothing is reported.
    Transform(dst, src, t, TRect{0, 0, 30, 30});
    // Destination (20, 27) minus the translation (15, 25) gives source (5, 2).
    EXPECT_EQ(dst.GetPixel(20, 27), src.GetPixel(5, 2));
    t.Translate(100, 0);
    areas.clear();
    dst.OnAreaChanged = [&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); };
    // After the extra 100 pixels of translation the source starts at x 115, off the 30-pixel
    // bitmap.
    Transform(dst, src, t);
    EXPECT_TRUE(areas.empty());
}

// Strong reductions draw reduced, not the untransformed picture.
TEST_F(Affine, StrongReductionIsDrawn) {
    TBitmap32 src, dst;
    src.SetSize(1000, 1000);
    src.Clear(0xFF000000);
    src.FillRect(500, 0, 1000, 1000, 0xFFFFFFFF);
    dst.SetSize(4, 4);
    dst.Clear(0xFF808080);
    TAffineTransformation t;
    t.SetSrcRect(FloatRect(0, 0, 1000, 1000));
    t.Scale(0.002f, 0.002f);
    // At scale 0.002 the 1000-pixel source shrinks to 2 by 2: destination column 0 samples the
    // black half and column 1 the white half from x 500, while (2, 2) keeps the grey background.
    Transform(dst, src, t);
    EXPECT_EQ(dst.GetPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(dst.GetPixel(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(dst.GetPixel(2, 2), 0xFF808080u);
}

TEST_F(Affine, ProjectiveOnTheSourceCornersCopiesExactly) {
    TBitmap32 src;
    FillPhoto(src, 37, 23);
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "nearest");
        // Constructing the resampler on src makes the second pass sample linearly.
        if (linear) new TLinearResampler(&src);
        TProjectiveTransformation t;
        t.SetSrcRect(FloatRect(0, 0, 37, 23));
        // The remaining corner values are left at zero, so the corners are (0, 0), (37, 0), (37,
        // 23) and (0, 23).
        t.SetX1(37), t.SetX2(37), t.SetY2(23), t.SetY3(23);
        TBitmap32 dst;
        dst.SetSize(37, 23);
        dst.Clear(0);
        Transform(dst, src, t);
        // Each destination pixel must equal its source pixel exactly, under both kinds of
        // sampling.
        for (int32_t i = 0; i < 37 * 23; ++i)
            ASSERT_EQ(dst.Bits()[i], src.Bits()[i]) << i;
    }
}

TEST_F(Affine, QuarterTurnMatchesImageMagick) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick convert");
    constexpr int32_t W = 64, H = 41;
    TBitmap32 src, dst;
    FillPhoto(src, W, H);
    new TNearestResampler(&src);
    ScratchFolder folder;
    WriteFileBytes(folder.File("in.ppm"), Ppm(src));
    std::string output;
    // ImageMagick's -rotate -90 turns counterclockwise, so the result is H wide and W tall.
    ASSERT_TRUE(folder.Run(
        "convert " + folder.File("in.ppm") + " -rotate -90 " + folder.File("out.ppm"), output));
    int w = 0, h = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(ReadPpm(folder.Read("out.ppm"), w, h, ref));
    ASSERT_EQ(w, H);
    ASSERT_EQ(h, W);

    TAffineTransformation t;
    t.SetSrcRect(FloatRect(0, 0, W, H));
    t.Rotate(0, 0, 90);
    // The turn sends (x, y) to (y, -x). Translating by W - 1 then gives (y, W - 1 - x), so source
    // (0, 0) lands at (0, 63), the bottom left of the H by W destination.
    t.Translate(0, W - 1);
    dst.SetSize(H, W);
    dst.Clear(0);
    Transform(dst, src, t);
    for (int32_t i = 0; i < W * H; ++i) {
        const TColor32 c = dst.Bits()[i];
        // The reference holds row-major RGB triples. Red is compared with bits 16 to 23, green
        // with bits 8 to 15 and blue with the low byte.
        ASSERT_EQ(c >> 16 & 0xFF, ref[i * 3]) << i;
        ASSERT_EQ(c >> 8 & 0xFF, ref[i * 3 + 1]) << i;
        ASSERT_EQ(c & 0xFF, ref[i * 3 + 2]) << i;
    }
}

// Pillow's AFFINE transform with the same inverse matrix; its pixel centres lie at i + 0.5,
// ours at i, so its translation is shifted by half a pixel before and after.
TEST_F(Affine, LinearRotationMatchesPillow) {
    if (!PythonHas("PIL")) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    constexpr int32_t W = 120, H = 90;
    TBitmap32 src, dst;
    FillPhoto(src, W, H);
    new TLinearResampler(&src);
    TAffineTransformation t;
    t.SetSrcRect(FloatRect(0, 0, W, H));
    // The picture turns 30 degrees about its centre, (60, 45).
    t.Rotate(W / 2.0f, H / 2.0f, 30);
    dst.SetSize(W, H);
    dst.Clear(0);
    Transform(dst, src, t);

    TFloatMatrix3 inv = t.ForwardMatrix();
    Invert(inv);
    const double a = inv[0][0], b = inv[1][0], d = inv[0][1], e = inv[1][1];
    // Pillow reads input (a x + b y + c, d x + e y + f) at output point (x + 0.5, y + 0.5), and
    // its input coordinates exceed ours by 0.5. Matching those gives c = inv[2][0] + 0.5 - 0.5 (a
    // + b), and the same for f.
    const double c = inv[2][0] + 0.5 - 0.5 * (a + b), f = inv[2][1] + 0.5 - 0.5 * (d + e);
    ScratchFolder folder;
    WriteFileBytes(folder.File("in.ppm"), Ppm(src));
    char data[200];
    // Nine significant digits are enough to carry each float value into the script exactly.
    std::snprintf(data, sizeof data, "(%.9g,%.9g,%.9g,%.9g,%.9g,%.9g)", a, b, c, d, e, f);
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "im = Image.open(sys.argv[1])\n"
                               "out = im.transform(im.size, Image.Transform.AFFINE, " +
                               std::string(data) +
                               ", Image.Resampling.BILINEAR)\n"
                               "out.save(sys.argv[2])\n";
    std::string output;
    ASSERT_TRUE(RunPython(script, folder.File("in.ppm") + " " + folder.File("out.ppm"), output));
    int w = 0, h = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(ReadPpm(folder.Read("out.ppm"), w, h, ref));
    ASSERT_EQ(w, W);

    double sum = 0;
    int count = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const TFloatPoint s = Reverse(t, float(x), float(y));
            // Only pixels whose source point lies at least 2 pixels inside the picture are
            // compared, so edge handling does not enter.
            if (s.X < 2 || s.Y < 2 || s.X > W - 3 || s.Y > H - 3) continue;
            const TColor32 ours = dst.GetPixel(x, y);
            const size_t i = (size_t(y) * W + x) * 3;
            sum += std::abs(int(ours >> 16 & 0xFF) - ref[i]) +
                   std::abs(int(ours >> 8 & 0xFF) - ref[i + 1]) +
                   std::abs(int(ours & 0xFF) - ref[i + 2]);
            // Three channels are counted per compared pixel.
            count += 3;
        }
    // At least W * H channel samples, a third of the pixels, must have been compared.
    ASSERT_GT(count, W * H);
    // The mean absolute difference per channel must be at most 1.
    EXPECT_LE(sum / count, 1.0);
}

} // namespace
