// The scanline rasteriser under the anti-aliased drawing interface: solid fills against the
// toolkit's own rasterisation of the same outline (a hatch of one colour still goes through the
// toolkit's painter), pixel for pixel without smoothing and within a few levels with it; coverage
// of self-intersecting outlines under both fill rules against sampled coverage; and shapes whose
// corners lie near +-2^30, which must cost only their visible part.
#include "GdiPictures.h"

#include "platform/gfx/GdiPlus.h"
#include "platform/gfx/PathRaster.h"
#include "tests/system/ChildProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using gdi_test::Surface;

class PathRaster : public testing::Test {
protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&FToken, &input, nullptr), GpStatus::Ok);
    }
    void TearDown() override { GdiplusShutdown(FToken); }

private:
    uintptr_t FToken = 0;
};

using TFill = std::function<void(GpGraphics*, GpBrush*)>;

struct TShape {
    std::string Name;
    TFill Fill;
    // Holds curves, which the toolkit flattens more coarsely.
    bool Curved = false;
};

GpStatus Polygon(GpGraphics* g, GpBrush* b, std::vector<GpPoint> Points, GpFillMode Mode) {
    return GdipFillPolygonI(g, b, Points.data(), static_cast<int32_t>(Points.size()), Mode);
}

// Shapes on whole and on fractional coordinates, self-intersecting under both rules, reaching
// off the surface, thinner than a pixel and without area.
std::vector<TShape> Shapes() {
    std::vector<TShape> shapes = {
        {"box on whole coordinates", [](auto g, auto b) { GdipFillRectangle(g, b, 3, 4, 20, 9); }},
        {"box on half coordinates",
         [](auto g, auto b) { GdipFillRectangle(g, b, 2.5f, 3.5f, 20, 9); }},
        {"box at fractions",
         [](auto g, auto b) { GdipFillRectangle(g, b, 2.3f, 3.7f, 20.4f, 9.1f); }},
        {"box thinner than a pixel",
         [](auto g, auto b) { GdipFillRectangle(g, b, 4.2f, 2, 0.3f, 30); }},
        {"box without area", [](auto g, auto b) { GdipFillRectangle(g, b, 4, 2, 0, 30); }},
        {"polygon along one line",
         [](auto g, auto b) {
             Polygon(g, b, {{1, 1}, {20, 10}, {39, 19}}, FillModeWinding);
         }},
        {"ellipse", [](auto g, auto b) { GdipFillEllipse(g, b, 3.3f, 4.1f, 33, 21); }, true},
        {"small ellipse", [](auto g, auto b) { GdipFillEllipse(g, b, 10, 10, 2.5f, 1.5f); }, true},
        {"ellipse off the corner", [](auto g, auto b) { GdipFillEllipse(g, b, -20, -15, 40, 35); },
         true},
        {"star, even-odd",
         [](auto g, auto b) {
             Polygon(g, b, {{30, 2}, {40, 50}, {5, 18}, {58, 18}, {20, 50}}, FillModeAlternate);
         }},
        {"star, non-zero",
         [](auto g, auto b) {
             Polygon(g, b, {{30, 2}, {40, 50}, {5, 18}, {58, 18}, {20, 50}}, FillModeWinding);
         }},
        {"twice-wound square, even-odd",
         [](auto g, auto b) {
             Polygon(g, b, {{5, 5}, {40, 5}, {40, 40}, {5, 40}, {5, 5}, {40, 5}, {40, 40}, {5, 40}},
                     FillModeAlternate);
         }},
        {"triangle far off to the left and below",
         [](auto g, auto b) {
             Polygon(g, b, {{10, 10}, {-5000, 30}, {50, 7000}}, FillModeAlternate);
         }},
        {"path of arcs and lines",
         [](auto g, auto b) {
             GpPath* path = nullptr;
             GdipCreatePath(FillModeAlternate, &path);
             GdipAddPathArc(path, 5, 5, 30, 25, 90, 180);
             GdipAddPathLine(path, 45, 6, 60, 50);
             GdipAddPathArc(path, 20, 20, 30, 30, 0, 270);
             GdipFillPath(g, b, path);
             GdipDeletePath(path);
         },
         true},
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> coordinate(-10, 70);
    for (int i = 0; i < 12; ++i) {
        std::vector<GpPoint> points;
        for (int j = 0; j < 3 + i % 5; ++j)
            points.push_back({coordinate(rng), coordinate(rng)});
        const GpFillMode mode = i % 2 ? FillModeWinding : FillModeAlternate;
        shapes.push_back({"random polygon " + std::to_string(i),
                          [points, mode](auto g, auto b) { Polygon(g, b, points, mode); }});
    }
    return shapes;
}

// The 24-bit pixels of a white 64 x 56 surface, clipped to a frame with a hole if asked, after
// Fill with an opaque dark blue brush, solid or (the toolkit's rasterisation) hatched in that
// colour alone.
std::vector<uint8_t> Filled(const TFill& Fill, bool Hatched, bool Smooth, bool Clipped) {
    constexpr int32_t W = 64, H = 56;
    Surface s(W, H);
    const size_t size = static_cast<size_t>((W * 3 + 3) & ~3) * H;
    std::memset(s.Bits, 0xFF, size);
    if (Clipped) {
        IntersectClipRect(s.Dc, 2, 3, 55, 50);
        ExcludeClipRect(s.Dc, 20, 20, 30, 28);
    }
    GpGraphics* g = nullptr;
    EXPECT_EQ(GdipCreateFromHDC(s.Dc, &g), GpStatus::Ok);
    GdipSetSmoothingMode(g, Smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
    GpBrush* brush = nullptr;
    constexpr ARGB Color = 0xFF203040;
    if (Hatched)
        GdipCreateHatchBrush(HatchStyleCross, Color, Color, &brush);
    else
        GdipCreateSolidFill(Color, &brush);
    Fill(g, brush);
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
    const auto* bits = static_cast<const uint8_t*>(s.Bits);
    return {bits, bits + size};
}

// Whether the pixel at byte I of a Filled picture differs from a 4-neighbour.
bool OnOutline(const std::vector<uint8_t>& Pixels, size_t I) {
    constexpr size_t Stride = 192;
    const size_t x = I % Stride / 3;
    for (const ptrdiff_t step :
         {ptrdiff_t{-3}, ptrdiff_t{3}, -ptrdiff_t{Stride}, ptrdiff_t{Stride}}) {
        const ptrdiff_t j = static_cast<ptrdiff_t>(I) + step;
        if ((step == -3 && x == 0) || (step == 3 && x == 63) || j < 0 ||
            j >= static_cast<ptrdiff_t>(Pixels.size()))
            continue;
        if (Pixels[static_cast<size_t>(j)] != Pixels[I]) return true;
    }
    return false;
}

TEST_F(PathRaster, SolidFillsCoverThePixelsOfTheToolkitsRasterisation) {
    for (const TShape& shape : Shapes())
        for (const bool smooth : {false, true})
            for (const bool clipped : {false, true}) {
                SCOPED_TRACE(shape.Name + (smooth ? ", smooth" : ", aliased") +
                             (clipped ? ", clipped" : ""));
                const std::vector<uint8_t> ours = Filled(shape.Fill, false, smooth, clipped);
                const std::vector<uint8_t> toolkit = Filled(shape.Fill, true, smooth, clipped);
                int misses = 0, ties = 0;
                for (size_t i = 0; i < ours.size(); i += 3) {
                    const int difference = std::abs(ours[i] - toolkit[i]);
                    if (smooth) {
                        // The toolkit's coverage has 256 levels of its own rounding, and its
                        // curves fewer segments.
                        if (difference > (shape.Curved ? 20 : 6) && ++misses <= 5)
                            ADD_FAILURE() << "pixel " << (i % 192) / 3 << "," << 55 - i / 192
                                          << ": " << int(ours[i]) << " against " << int(toolkit[i]);
                        continue;
                    }
                    // Without smoothing the same pixels, but for a few on the outline: centres
                    // exactly on an edge, which the toolkit's fixed-point stepping puts on
                    // either side, and curves flattened otherwise.
                    if (difference == 0) continue;
                    ++ties;
                    if (!OnOutline(toolkit, i) && ++misses <= 5)
                        ADD_FAILURE() << "pixel " << (i % 192) / 3 << "," << 55 - i / 192
                                      << " inside the toolkit's shape or beside it";
                }
                EXPECT_LE(ties, 8);
            }
}

// The winding number of a polygon around a point.
int32_t Winding(double X, double Y, const std::vector<GpPoint>& Points) {
    int32_t winding = 0;
    for (size_t i = 0; i < Points.size(); ++i) {
        const GpPoint& p = Points[i];
        const GpPoint& q = Points[(i + 1) % Points.size()];
        if ((p.Y <= Y) == (q.Y <= Y)) continue;
        const double cross = (q.X - p.X) * (Y - p.Y) - (q.Y - p.Y) * (X - p.X);
        if ((cross > 0) == (q.Y > p.Y)) winding += q.Y > p.Y ? 1 : -1;
    }
    return winding;
}

// The expected coverage of pixel (X, Y) (centre at whole coordinates), 0 .. 1, from 16 x 16
// samples: the fill rule applied to the pixel's mean winding, which is how an anti-aliased
// fill resolves a pixel where edges cross; Uniform tells whether every sample agreed.
double SampledCoverage(int32_t X, int32_t Y, const std::vector<GpPoint>& Points, bool EvenOdd,
                       bool& Uniform) {
    int32_t sum = 0;
    const int32_t first = Winding(X - 0.5 + 1.0 / 32, Y - 0.5 + 1.0 / 32, Points);
    Uniform = true;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const int32_t w = Winding(X - 0.5 + (j + 0.5) / 16, Y - 0.5 + (i + 0.5) / 16, Points);
            sum += w;
            Uniform = Uniform && w == first;
        }
    double mean = std::abs(sum / 256.0);
    if (EvenOdd) {
        mean = std::fmod(mean, 2.0);
        return mean > 1 ? 2 - mean : mean;
    }
    return std::min(mean, 1.0);
}

TEST_F(PathRaster, SmoothCoverageOfCrossingOutlinesFollowsTheFillRule) {
    // A pentagram, a bow tie and a square wound twice whose second round is shifted, on
    // fractional-looking whole coordinates that put most edges across pixels.
    const std::vector<std::vector<GpPoint>> outlines = {
        {{31, 2}, {41, 61}, {3, 21}, {60, 19}, {19, 59}},
        {{3, 5}, {60, 50}, {60, 7}, {4, 57}},
        {{5, 5}, {45, 6}, {44, 45}, {6, 44}, {15, 15}, {55, 16}, {54, 55}, {16, 54}},
    };
    for (size_t k = 0; k < outlines.size(); ++k)
        for (const bool evenOdd : {true, false}) {
            SCOPED_TRACE(testing::Message() << "outline " << k << ", even-odd " << evenOdd);
            const std::vector<GpPoint>& points = outlines[k];
            Surface s(64, 64);
            std::memset(s.Bits, 0xFF, 64 * 3 * 64);
            GpGraphics* g = nullptr;
            ASSERT_EQ(GdipCreateFromHDC(s.Dc, &g), GpStatus::Ok);
            GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
            GpBrush* black = nullptr;
            GdipCreateSolidFill(0xFF000000, &black);
            GdipFillPolygonI(g, black, points.data(), static_cast<int32_t>(points.size()),
                             evenOdd ? FillModeAlternate : FillModeWinding);
            int misses = 0;
            for (int32_t y = 0; y < 64; ++y)
                for (int32_t x = 0; x < 64; ++x) {
                    bool uniform = false;
                    const double expected =
                        255 * (1 - SampledCoverage(x, y, points, evenOdd, uniform));
                    const int level = GetRValue(static_cast<TColor>(GetPixel(s.Dc, x, y)));
                    // Within the samples' resolution: a sliver thinner than a sample row may
                    // pass between them.
                    const double tolerance = uniform ? 8 : 16;
                    if (std::abs(level - expected) > tolerance && ++misses <= 5)
                        ADD_FAILURE() << x << "," << y << ": " << level << " for " << expected;
                }
            GdipDeleteBrush(black);
            GdipDeleteGraphics(g);
        }
}

TEST_F(PathRaster, ShapesWithCornersNearTwoToTheThirtyCostTheirVisiblePart) {
    // Thousands of shapes spanning 2^31 pixels: each must cost the rows and cells of the small
    // surface alone, whichever mode. Afterwards the last shape's pixels are checked.
    constexpr float Far = 1073741824.0f;
    for (const bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "aliased");
        EXPECT_TRUE(WithinLoadBound([&] {
            Surface s(96, 80, 32);
            GpGraphics* g = nullptr;
            if (GdipCreateFromHDC(s.Dc, &g) != GpStatus::Ok) return false;
            GdipSetSmoothingMode(g, smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
            GpBrush* black = nullptr;
            GdipCreateSolidFill(0xFF000000, &black);
            GpPen* pen = nullptr;
            GdipCreatePen1(0xFF000000, 3, UnitPixel, &pen);
            bool ok = true;
            for (int i = 0; i < 2000 && ok; ++i) {
                std::memset(s.Bits, 0xFF, 96 * 80 * 4);
                const GpPoint wedge[] = {
                    {-1073741824, -1073741824}, {1073741823, 40}, {40, 1073741823}};
                ok = GdipFillPolygonI(g, black, wedge, 3, FillModeAlternate) == GpStatus::Ok &&
                     GdipDrawLine(g, pen, -Far, 60, Far, 60) == GpStatus::Ok &&
                     GdipFillEllipse(g, black, -Far, -Far, 2 * Far, 2 * Far) == GpStatus::Ok;
            }
            GdipDeletePen(pen);
            GdipDeleteBrush(black);
            GdipDeleteGraphics(g);
            // The ellipse's edge lies 2^30 pixels away: it covers every pixel.
            for (int32_t y = 0; y < 80; ++y)
                for (int32_t x = 0; x < 96; ++x)
                    ok = ok && GetPixel(s.Dc, x, y) == 0;
            return ok;
        }));
    }
}

TEST_F(PathRaster, ShapesWhollyFarOffTheSurfaceLeaveItAlone) {
    // Shapes beyond 10^9 pixels on either side of either axis, filled and outlined: nothing
    // is painted, and their bounds stay inside the integer range.
    constexpr float Far = 3.0e38f, Near = 2.0e9f;
    const float corners[][2] = {{Far, 10},    {10, Far},    {-Far, 10}, {10, -Far},
                                {Near, Near}, {-Far, -Far}, {Far, -Far}};
    for (const bool smooth : {false, true}) {
        Surface s(40, 30, 32);
        std::memset(s.Bits, 0x5A, 40 * 30 * 4);
        GpGraphics* g = nullptr;
        ASSERT_EQ(GdipCreateFromHDC(s.Dc, &g), GpStatus::Ok);
        GdipSetSmoothingMode(g, smooth ? SmoothingModeAntiAlias : SmoothingModeNone);
        GpBrush* black = nullptr;
        GdipCreateSolidFill(0xFF000000, &black);
        GpPen* pen = nullptr;
        GdipCreatePen1(0xFF000000, 3, UnitPixel, &pen);
        for (const auto& corner : corners) {
            const float x = corner[0], y = corner[1];
            EXPECT_EQ(GdipFillRectangle(g, black, x, y, 20, 20), GpStatus::Ok);
            EXPECT_EQ(GdipFillEllipse(g, black, x, y, 20, 20), GpStatus::Ok);
            EXPECT_EQ(GdipDrawLine(g, pen, x, y, x + 20, y + 20), GpStatus::Ok);
            EXPECT_EQ(GdipDrawRectangle(g, pen, x, y, 20, 20), GpStatus::Ok);
        }
        GdipDeletePen(pen);
        GdipDeleteBrush(black);
        GdipDeleteGraphics(g);
        const auto* bytes = static_cast<const uint8_t*>(s.Bits);
        EXPECT_EQ(std::count(bytes, bytes + 40 * 30 * 4, 0x5A), 40 * 30 * 4)
            << (smooth ? "smooth" : "aliased");
    }
}

TEST_F(PathRaster, CoverageStaysInsideTheBoxWhereRoundingReachesPastItsSide) {
    // An edge ending on the box's left side a hair below a row line: the row's crossing,
    // interpolated, lands a hair left of the side.
    const double x = 2.7245585550323854, top = 0.73335965363166822, bottom = 3.0000000000000004;
    platform::detail::TPathRaster raster;
    const TRect box{0, 0, 8, 8};
    raster.Begin(box, true);
    raster.AddEdge(x, top, 0, bottom);
    raster.AddEdge(0, bottom, 0, top);
    platform::detail::TCoverageRow row;
    for (int32_t y = raster.FirstRow(); y < raster.LastRow(); ++y)
        if (raster.Row(y, false, row)) {
            EXPECT_GE(row.Left, box.Left) << y;
            EXPECT_LE(row.Right, box.Right) << y;
        }
}

// Whether the centre of pixel (Px, Py) is inside a closed outline of Points (in 1 / Units of a
// pixel, Units even) under the rule: an edge counts where it crosses the centre line (its top
// end not, its bottom end yes) strictly left of the centre. Decided in integers, so that centres
// on edges are exact.
bool CentreInside(const std::vector<std::pair<int64_t, int64_t>>& Points, int64_t Px, int64_t Py,
                  bool EvenOdd, int64_t Units = 4) {
    const int64_t cx = Units * Px + Units / 2, cy = Units * Py + Units / 2;
    int32_t winding = 0;
    for (size_t i = 0; i < Points.size(); ++i) {
        auto [x0, y0] = Points[i];
        auto [x1, y1] = Points[(i + 1) % Points.size()];
        if (y0 == y1) continue;
        const int32_t direction = y1 > y0 ? 1 : -1;
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        if (!(y0 < cy && cy <= y1)) continue;
        // x0 + (cy - y0) (x1 - x0) / (y1 - y0) < cx, times y1 - y0 > 0.
        if (__int128{x0 - cx} * (y1 - y0) + __int128{cy - y0} * (x1 - x0) < 0) winding += direction;
    }
    return EvenOdd ? (winding & 1) != 0 : winding != 0;
}

// The runs of row Y lie inside Box and cover exactly the pixels whose centre Inside(x) holds.
template <class InsideT>
void ExpectRowRuns(platform::detail::TPathRaster& Raster, const TRect& Box, int32_t Y,
                   bool EvenOdd, const std::string& Name, InsideT Inside) {
    std::vector<uint8_t> got(static_cast<size_t>(Box.Width()), 0);
    if (const auto* runs = Raster.Runs(Y, EvenOdd))
        for (const auto& run : *runs) {
            ASSERT_TRUE(Box.Left <= run.Left && run.Left < run.Right && run.Right <= Box.Right);
            std::fill(got.begin() + (run.Left - Box.Left), got.begin() + (run.Right - Box.Left),
                      uint8_t{1});
        }
    for (int32_t x = Box.Left; x < Box.Right; ++x)
        ASSERT_EQ(got[static_cast<size_t>(x - Box.Left)], Inside(x) ? 1 : 0)
            << Name << " row " << Y << " column " << x << (EvenOdd ? " even-odd" : " non-zero");
}

// Checks the runs of every row of Box, top to bottom, against CentreInside.
void ExpectCentreRuns(const std::vector<std::pair<int64_t, int64_t>>& Points, int64_t Units,
                      const TRect& Box, const std::string& Name) {
    for (const bool evenOdd : {false, true}) {
        platform::detail::TPathRaster raster;
        raster.Begin(Box, false);
        const auto unit = static_cast<double>(Units);
        for (size_t i = 0; i < Points.size(); ++i) {
            const auto [x0, y0] = Points[i];
            const auto [x1, y1] = Points[(i + 1) % Points.size()];
            raster.AddEdge(static_cast<double>(x0) / unit, static_cast<double>(y0) / unit,
                           static_cast<double>(x1) / unit, static_cast<double>(y1) / unit);
        }
        for (int32_t y = Box.Top; y < Box.Bottom; ++y)
            ASSERT_NO_FATAL_FAILURE(ExpectRowRuns(raster, Box, y, evenOdd, Name, [&](int32_t X) {
                return CentreInside(Points, X, y, evenOdd, Units);
            }));
    }
}

TEST_F(PathRaster, AliasedRunsStayExactDownTallEdgesAndOnesReachingFarAway) {
    // Edges over thousands of rows, whose crossings the sweep carries from row to row, upright
    // ones, and edges reaching near or past 2^30 pixels, or nearly level. The
    // points lie on a grid of 1/1024 pixel, many on whole quarters, so that centres fall on
    // edges all the way down.
    constexpr int64_t Units = 1024;
    const TRect box{-3, 7, 17, 2407};
    std::mt19937 rng(11);
    std::uniform_int_distribution<int64_t> fine(-Units / 2, Units / 2), pick(0, 9);
    auto coordinate = [&](int64_t Low, int64_t High) {
        const int64_t whole = std::uniform_int_distribution<int64_t>(Low, High)(rng) * Units;
        return whole + (pick(rng) < 4 ? fine(rng) / (Units / 4) * (Units / 4) : fine(rng));
    };
    for (int32_t shape = 0; shape < 40; ++shape) {
        std::vector<std::pair<int64_t, int64_t>> points;
        const int32_t count = 3 + shape % 4;
        for (int32_t i = 0; i < count; ++i) {
            int64_t x = coordinate(-30, 45);
            const int64_t y = coordinate(-200, 2600);
            // Upright edges across the box, which keep one column all the way down.
            if (shape % 5 == 0) x = i % 2 == 1 ? points.back().first : coordinate(-3, 16);
            if (shape % 5 == 1 && i == 0) x = (int64_t{1} << 30) * Units + fine(rng);
            if (shape % 5 == 2 && i == 1) x = -((int64_t{1} << 30) - 3) * Units + fine(rng);
            if (shape % 5 == 3 && i == 0) x = (int64_t{1} << 38) * Units;
            points.emplace_back(x, y);
        }
        if (shape % 5 == 4)
            // A sliver: two points a thousandth of a pixel apart in height, 2^22 pixels apart
            // across.
            points.emplace_back(points.back().first + (int64_t{1} << 22) * Units,
                                points.back().second + 1);
        ExpectCentreRuns(points, Units, box, "shape " + std::to_string(shape));
    }
    // Steep edges one pixel across over 3072 rows, both ways, whose last row is crossed on a
    // centre: a slope that fixed point cannot hold, its error gathered over all the rows.
    constexpr int64_t Half = Units / 2, Down = 3072 * Units + Half;
    ExpectCentreRuns({{Half, Half}, {Units + Half, Down}, {6 * Units + Half, Down}}, Units,
                     {0, 0, 8, 3080}, "steep edge leaning right");
    ExpectCentreRuns({{Units + Half, Half}, {Half, Down}, {6 * Units + Half, Down}}, Units,
                     {0, 0, 8, 3080}, "steep edge leaning left");
}

TEST_F(PathRaster, AliasedRunsHoldThePixelsWhoseCentresAreInsideAskedInAnyOrder) {
    // Outlines on a quarter-pixel grid put many centres exactly on edges; most reach past the
    // box, and the larger ones give rows of more than 32 crossings.
    std::mt19937 rng(7);
    const TRect box{5, 3, 45, 37};
    for (int32_t shape = 0; shape < 400; ++shape) {
        const int32_t count =
            std::uniform_int_distribution<int32_t>(3, shape % 10 == 0 ? 70 : 6)(rng);
        std::uniform_int_distribution<int64_t> coordinate(4 * -80, 4 * 130);
        std::vector<std::pair<int64_t, int64_t>> points;
        for (int32_t i = 0; i < count; ++i)
            points.emplace_back(coordinate(rng), coordinate(rng));
        for (const bool evenOdd : {false, true}) {
            platform::detail::TPathRaster raster;
            raster.Begin(box, false);
            for (size_t i = 0; i < points.size(); ++i) {
                const auto [x0, y0] = points[i];
                const auto [x1, y1] = points[(i + 1) % points.size()];
                raster.AddEdge(x0 / 4.0, y0 / 4.0, x1 / 4.0, y1 / 4.0);
            }
            // Every row top to bottom, then rows at random, some above the last one asked.
            std::vector<int32_t> rows;
            for (int32_t y = box.Top; y < box.Bottom; ++y)
                rows.push_back(y);
            for (int32_t i = 0; i < 20; ++i)
                rows.push_back(
                    std::uniform_int_distribution<int32_t>(box.Top, box.Bottom - 1)(rng));
            for (const int32_t y : rows)
                ASSERT_NO_FATAL_FAILURE(ExpectRowRuns(
                    raster, box, y, evenOdd, "shape " + std::to_string(shape),
                    [&](int32_t X) { return CentreInside(points, X, y, evenOdd); }));
        }
    }
}

} // namespace
