// Measurement of the vector-object view: units per pixel, drag lengths, the measure hint,
// selection perimeters and areas (against shapely), and the drawing of rulers and angles.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLDefs.h"
#include "platform/gfx/Bitmap.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Makes a 24-bit bitmap filled with white, so that any pixel a draw call touches stands out from
// the background when InkCount scans it.
std::unique_ptr<TBitmap> WhiteBitmap(int32_t W, int32_t H) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(W, H);
    bitmap->Canvas()->Brush()->SetColor(clWhite);
    bitmap->Canvas()->FillRect(Rect(0, 0, W, H));
    return bitmap;
}

// Counts every pixel that is not exactly clWhite; anything drawn in white would not be counted.
int32_t InkCount(TBitmap& Bitmap) {
    int32_t ink = 0;
    for (int32_t y = 0; y < Bitmap.Height(); ++y)
        for (int32_t x = 0; x < Bitmap.Width(); ++x)
            ink += Bitmap.Canvas()->Pixels(x, y) != clWhite;
    return ink;
}

// Each unit's value per inch is divided by the resolution of its own axis. For example,
// centimetres at 300 dpi give 2.54 / 300 ≈ 0.00847 per pixel in X, and at 150 dpi give 2.54 / 150
// in Y. The template object's ruler unit must follow each SetMUnit call.
TEST(VectMeasure, UnitsPerPixelFollowResolutionUnitAndScale) {
    TVistrelVect view(nullptr);
    view.SetDpi(300, 150);
    struct TCase {
        TVLUnits Unit;
        double PerInch;
    };
    const TCase cases[] = {{vluINCHES, 1},           {vluKM, 2.54 / 100000},
                           {vluMETERS, 2.54 / 100},  {vluCENTIMETERS, 2.54},
                           {vluMILLIMETERS, 25.4},   {vluMICRONS, 25400},
                           {vluNANOMETERS, 25400000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Unit));
        view.SetMUnit(c.Unit);
        EXPECT_DOUBLE_EQ(view.UnitsPerPixelX(), c.PerInch / 300);
        EXPECT_DOUBLE_EQ(view.UnitsPerPixelY(), c.PerInch / 150);
        EXPECT_EQ(view.GetObjectRecord(VLV_TEMPLATE)->RulerUnit, c.Unit);
    }
    // Pixel units ignore the resolution, so both axes read 1, and the measure scale then
    // multiplies that.
    view.SetMUnit(vluPIXELS);
    EXPECT_DOUBLE_EQ(view.UnitsPerPixelX(), 1.0);
    EXPECT_DOUBLE_EQ(view.UnitsPerPixelY(), 1.0);
    view.SetMeasureScale(0.5);
    EXPECT_DOUBLE_EQ(view.UnitsPerPixelX(), 0.5);
    // The drag counts its end pixels inclusively: 0..99 covers 100 pixels, which at scale 0.5
    // gives 50 in X. The unchanged Y still spans one pixel, giving 0.5, hence hypot(50, 0.5).
    EXPECT_DOUBLE_EQ(view.MeasureDragLength(0, 0, 99, 0), std::hypot(50.0, 0.5));
}

// One centimetre at 300 dpi is 118.11 pixels, so 300 pixels × 0.0084667 gives exactly 2.54.
TEST(VectMeasure, ThreeHundredPixelsAtThreeHundredDpiReadTwoPointFiveFourCentimetres) {
    TVistrelVect view(nullptr);
    view.SetDpi(300, 300);
    view.SetMUnit(vluCENTIMETERS);
    EXPECT_NEAR(view.UnitsPerPixelX(), 0.0084666666, 1e-9);
    const double length = std::hypot(300 * view.UnitsPerPixelX(), 0 * view.UnitsPerPixelY());
    // Without SetFloatDigits the text carries two decimals. VectUnitSuffixes is indexed by the
    // unit to build the shown label.
    EXPECT_EQ(view.MeasureText(length) + u" " + VectUnitSuffixes[vluCENTIMETERS], u"2.54 cm");
    view.SetFloatDigits(4);
    EXPECT_EQ(view.MeasureText(length), u"2.5400");
}

// The expected lengths count both end pixels and divide by the zoom percentage. At zoom 100,
// 10..109 is 100 pixels across and 1 down, whichever end is the start. A zero-length drag still
// spans one pixel per axis, giving √2. At zoom 200, screen 0..199 × 0..99 becomes 100 × 50 image
// pixels.
TEST(VectMeasure, DragsMeasureAlikeInEveryDirection) {
    TVistrelVect view(nullptr);
    struct TCase {
        int32_t X0, Y0, X, Y;
        double Zoom, Expected;
    };
    const TCase cases[] = {
        {10, 10, 109, 10, 100, std::hypot(100.0, 1.0)},
        {109, 10, 10, 10, 100, std::hypot(100.0, 1.0)},
        {10, 109, 10, 10, 100, std::hypot(1.0, 100.0)},
        {20, 20, 20, 20, 100, std::sqrt(2.0)},
        {0, 0, 199, 99, 200, std::hypot(100.0, 50.0)},
        {199, 99, 0, 0, 200, std::hypot(100.0, 50.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.X0 << "," << c.Y0 << " -> " << c.X << "," << c.Y);
        view.SetZoom(c.Zoom);
        EXPECT_NEAR(view.MeasureDragLength(c.X0, c.Y0, c.X, c.Y), c.Expected, 1e-9);
    }
}

// The callback copies what the hint reports, and the value starts at -1 so a call that never
// happened is visible.
TEST(VectMeasure, HintReportsTheDragLengthAndKeepsTheLastValueForZero) {
    TVistrelVect view(nullptr);
    view.SetBounds(0, 0, 200, 100);
    SetImageSize(view, 200, 100);
    String text;
    double value = -1;
    view.OnMeasureHint = [&](TObject*, String& Text, double Value) {
        text = Text;
        value = Value;
    };
    view.VectorInteract = vliMeasureLength;
    // Before SetMeasureHintActive the hint must not fire, so the value stays -1.
    view.ShowMeasureHint(50, 50); // not active: nothing
    EXPECT_EQ(value, -1);
    view.SetMeasureHintActive(true, 10, 10);
    // From (10,10) to (109,10) the inclusive spans are 100 × 1, so hypot(100, 1) = 100.004999875,
    // shown with two decimals as "100.00 pixels".
    view.ShowMeasureHint(109, 10);
    EXPECT_NEAR(value, 100.00499987, 1e-8);
    EXPECT_EQ(text, u"100.00 pixels");
    EXPECT_DOUBLE_EQ(view.LastMeasuredValue(), value);

    // An area of nothing shows the previous value.
    view.VectorInteract = vliMeasureArea;
    // A point far outside the image encloses no area. The reported value stays at the last length,
    // while the text switches to the squared suffix for area mode.
    view.ShowMeasureHint(-1000000, -1000000);
    EXPECT_NEAR(value, 100.00499987, 1e-8);
    EXPECT_EQ(text, u"100.00 pixels\u00B2");
    // The callback may rewrite Text itself; RefreshMeasureHint re-sends the hint through the new
    // handler.
    view.OnMeasureHint = [&](TObject*, String& Text, double) { Text = u"own"; };
    view.RefreshMeasureHint();
    view.SetMeasureHintActive(false);
}

// The selection is measured in bitmap coordinates. LockPaint keeps the point additions from
// repainting and is paired with UnlockPaintNoRefresh at the end.
TEST(VectMeasure, FinishedSquareSelection) {
    TVistrelVect view(nullptr);
    SetImageSize(view, 100, 100);
    view.SelectionBase = vlsbBitmap;
    view.LockPaint();
    for (const TPoint p : {TPoint{0, 0}, TPoint{10, 0}, TPoint{10, 10}, TPoint{0, 10}})
        view.AddSelPoint(p.X, p.Y);
    // Unlike drags, selection vertices are used as plain coordinates: a 10 × 10 square has
    // perimeter 40 and area 100.
    EXPECT_DOUBLE_EQ(view.GetSelectionPerimeter(), 40);
    EXPECT_DOUBLE_EQ(view.GetSelectionArea(), 100);
    // At 254 dpi one pixel is 25.4 / 254 = 0.1 mm, so the perimeter becomes 4 mm and the area 100
    // × 0.01 = 1 mm².
    view.SetDpi(254, 254);
    view.SetMUnit(vluMILLIMETERS);
    EXPECT_DOUBLE_EQ(view.GetSelectionPerimeter(), 4);
    EXPECT_DOUBLE_EQ(view.GetSelectionArea(), 1);
    view.UnlockPaintNoRefresh();
}

// Star-shaped (so simple) polygons around (Cx, Cy), one or two per selection.
std::vector<TPoint> RandomPolygon(std::mt19937& Rng, int32_t Cx, int32_t Cy) {
    // Turn weights lie between 0.2 and 1.0, so no angular gap is more than five times another.
    // Radii of 5 to 90 keep a ring centred at (100,100) inside 10..190. A ring at (300,100) then
    // stays inside 210..390, apart from the first and within the 400 × 200 image.
    std::uniform_int_distribution<int32_t> vertices(3, 12);
    std::uniform_real_distribution<double> radius(5, 90), turn(0.2, 1.0);
    const int32_t n = vertices(Rng);
    std::vector<double> angles(n);
    double sum = 0;
    for (auto& a : angles)
        sum += a = turn(Rng);
    std::vector<TPoint> points;
    double at = 0;
    for (const double a : angles) {
        // Each weight is normalised by the total, so the vertex angles rise monotonically and the
        // last lands on exactly 2π. Points in angular order around the centre form a star-shaped
        // ring.
        at += a / sum * 2 * std::numbers::pi;
        const double r = radius(Rng);
        points.push_back(Point(Cx + static_cast<int32_t>(std::lround(r * std::cos(at))),
                               Cy + static_cast<int32_t>(std::lround(r * std::sin(at)))));
    }
    return points;
}

TEST(VectMeasure, RandomSelectionsMatchShapely) {
    std::string probe;
    // The comparison needs python3 with shapely; without it the test is skipped rather than
    // failed.
    if (!RunTool("/usr/bin/python3 -c 'import shapely; print(1)'", probe))
        SV_SKIP_WITHOUT_REFERENCE("python3 with shapely is not installed");
    // A fixed seed makes the 50 selections the same on every run.
    std::mt19937 rng(20261212);
    const auto folder = UniqueTempPath("vect-measure");
    std::filesystem::create_directories(folder);
    const auto input = folder / "polygons.txt";
    const auto script = folder / "measure.py";
    // Each input line holds the rings separated by '|', points separated by spaces and coordinates
    // as "x,y". The script prints the summed length and summed area per line, using repr so no
    // digits are lost.
    std::ofstream(script)
        << "import sys\n"
           "from shapely.geometry import Polygon, MultiPolygon\n"
           "for line in open(sys.argv[1]):\n"
           "    rings = [r.split() for r in line.split('|')]\n"
           "    polys = [Polygon([(float(p.split(',')[0]), float(p.split(',')[1]))"
           " for p in r]) for r in rings]\n"
           "    print(repr(sum(p.length for p in polys)),"
           " repr(sum(p.area for p in polys)))\n";
    struct TSelection {
        std::vector<std::vector<TPoint>> Rings;
        TVLUnits Unit;
        int32_t DpiX, DpiY;
    };
    std::vector<TSelection> selections;
    // Units are drawn from enum values 0..7, and each axis gets its own resolution between 72 and
    // 600 dpi.
    std::uniform_int_distribution<int32_t> ringCount(1, 2), unit(0, 7), dpi(72, 600);
    std::ofstream lines(input);
    for (int32_t i = 0; i < 50; ++i) {
        TSelection s{{}, static_cast<TVLUnits>(unit(rng)), dpi(rng), dpi(rng)};
        const int32_t rings = ringCount(rng);
        for (int32_t r = 0; r < rings; ++r)
            s.Rings.push_back(RandomPolygon(rng, 100 + 200 * r, 100));
        // The reference gets the points already scaled to the selection's units.
        TVistrelVect units(nullptr);
        units.SetDpi(s.DpiX, s.DpiY);
        double ux = 0, uy = 0;
        units.ComputeUnitsPerPixel(ux, uy, s.Unit);
        for (size_t r = 0; r < s.Rings.size(); ++r) {
            if (r > 0) lines << '|';
            for (size_t p = 0; p < s.Rings[r].size(); ++p)
                lines << (p ? " " : "") << std::setprecision(17) << s.Rings[r][p].X * ux << ','
                      << s.Rings[r][p].Y * uy;
        }
        lines << '\n';
        selections.push_back(std::move(s));
    }
    lines.close();
    std::string output;
    ASSERT_TRUE(
        RunTool("/usr/bin/python3 '" + script.string() + "' '" + input.string() + "'", output));
    // The script writes one output line per input line, so the outputs are read back in the same
    // order as the selections.
    std::istringstream expected(output);
    for (const auto& s : selections) {
        double length = 0, area = 0;
        ASSERT_TRUE(expected >> length >> area);
        TVistrelVect view(nullptr);
        SetImageSize(view, 400, 200);
        view.LockPaint();
        view.SelectionBase = vlsbBitmap;
        view.SetDpi(s.DpiX, s.DpiY);
        view.SetMUnit(s.Unit);
        for (size_t r = 0; r < s.Rings.size(); ++r) {
            // StartNewPolygon begins a separate ring. The view's perimeter and area are then
            // totals over the rings, just as the script sums them.
            if (r > 0) view.StartNewPolygon();
            for (const TPoint& p : s.Rings[r])
                view.AddSelPoint(p.X, p.Y);
        }
        // The tolerance is relative to the reference value, with a floor of 1 so that small values
        // are compared absolutely.
        EXPECT_NEAR(view.GetSelectionPerimeter(), length, 1e-9 * std::max(1.0, length));
        EXPECT_NEAR(view.GetSelectionArea(), area, 1e-9 * std::max(1.0, area));
        view.UnlockPaintNoRefresh();
    }
    std::filesystem::remove_all(folder);
}

// All cases draw on the same bitmap without clearing it.
TEST(VectMeasure, ScaleRulerTicksStayBoundedInEveryUnit) {
    TVistrelVect view(nullptr);
    view.SetDpi(300, 300);
    auto bitmap = WhiteBitmap(400, 100);
    struct TCase {
        TVLUnits Unit;
        int32_t X2;
        int32_t Ticks;
    };
    // Centimetres: a tick every tenth (11.8 px); nanometres and microns: the finest decade at
    // least 4 px apart; pixels: a tick every 10 px.
    const TCase cases[] = {{vluCENTIMETERS, 350, 26},
                           {vluNANOMETERS, 350, -1},
                           {vluMICRONS, 350, -1},
                           {vluPIXELS, 350, 30},
                           {vluKM, 350, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Unit));
        TVLCanvas canvas(bitmap->Canvas(), false, false);
        TVLVDrawnBounds bounds;
        // A negative final argument draws a scale ruler rather than a labelled dimension. Only the
        // tick count, the drawn bounds and the ink are checked.
        view.DrawRuler(canvas, 50, 50, c.X2, 50, nullptr, bounds, 1, 1, 0, 1, clBlack, c.Unit, -1);
        if (c.Ticks >= 0) {
            EXPECT_EQ(view.LastRulerTickCount(), c.Ticks);
        }
        // A 300-pixel ruler with ticks at least 4 pixels apart has at most 300 / 4 + 1 = 76 ticks.
        // Kilometres may legitimately produce none at this length.
        EXPECT_LE(view.LastRulerTickCount(), 300 / 4 + 1);
        if (c.Unit != vluKM) {
            EXPECT_GE(view.LastRulerTickCount(), 1);
        }
        EXPECT_LE(bounds.X1, 50);
        EXPECT_GE(bounds.X2, c.X2);
    }
    // A ruler far longer than the canvas walks only the ticks near it.
    TVLCanvas canvas(bitmap->Canvas(), false, false);
    TVLVDrawnBounds bounds;
    // A ruler two million pixels long must visit only the ticks near the canvas, so its count
    // stays small. The ink check covers everything drawn on the shared bitmap so far.
    view.DrawRuler(canvas, -1000000, 50, 1000000, 50, nullptr, bounds, 1, 1, 0, 1, clBlack,
                   vluPIXELS, -1);
    EXPECT_LE(view.LastRulerTickCount(), 100);
    EXPECT_GT(InkCount(*bitmap), 0);
}

// Ruler types 1 to 3 are drawn along forward, reversed, vertical and diagonal lines, each with the
// fixed label value 123.5. Every inked pixel must fall inside the bounds the call reports.
TEST(VectMeasure, DimensionRulersDrawLineTicksAndLabelInTheirBounds) {
    TVistrelVect view(nullptr);
    for (const uint8_t type : {1, 2, 3}) {
        for (const TRect line : {Rect(20, 60, 280, 60), Rect(280, 60, 20, 60),
                                 Rect(150, 110, 150, 10), Rect(30, 100, 260, 20)}) {
            SCOPED_TRACE(testing::Message() << int{type} << " " << line.Left << "," << line.Top);
            auto bitmap = WhiteBitmap(300, 120);
            TVLVDrawnBounds bounds;
            {
                // The canvas wrapper lives only inside this block, so it is gone before the pixels
                // are scanned.
                TVLCanvas canvas(bitmap->Canvas(), false, false);
                view.DrawRuler(canvas, line.Left, line.Top, line.Right, line.Bottom, nullptr,
                               bounds, 1, 1, type, 1, clBlack, vluPIXELS, 123.5);
            }
            EXPECT_GT(InkCount(*bitmap), 0);
            for (int32_t y = 0; y < 120; ++y)
                for (int32_t x = 0; x < 300; ++x)
                    if (bitmap->Canvas()->Pixels(x, y) != clWhite) {
                        ASSERT_GE(x, bounds.X1);
                        ASSERT_LE(x, bounds.X2);
                        ASSERT_GE(y, bounds.Y1);
                        ASSERT_LE(y, bounds.Y2);
                    }
        }
    }
}

TEST(VectMeasure, ReflexAnglesShowTheirSmallerSideWhenAsked) {
    TVistrelVect view(nullptr);
    // (50, 40) - (20, 70) - (50, 100): a right angle one way, 270 degrees the other; the label
    // at the vertex reaches further right than the legs.
    const TPoint right[3] = {TPoint{50, 40}, TPoint{20, 70}, TPoint{50, 100}};
    // Listing the same three points in reverse order measures the other side of the vertex, 270°
    // instead of 90°.
    const TPoint reflex[3] = {right[2], right[1], right[0]};
    auto boundsOf = [&](const TPoint* Points, bool Below180) {
        // AngleBelow180 is set before each draw, so each bounds result reflects that call's own
        // option.
        view.AngleBelow180 = Below180;
        auto bitmap = WhiteBitmap(200, 160);
        TVLCanvas canvas(bitmap->Canvas(), false, false);
        TVLVDrawnBounds bounds;
        view.DrawAngle(canvas, Points, 3, nullptr, 1, bounds, 1, clBlack);
        return bounds;
    };
    const auto small = boundsOf(right, false);
    const auto big = boundsOf(reflex, false);
    const auto folded = boundsOf(reflex, true);
    const auto smallWithOption = boundsOf(right, true);
    // The label "90.00°" is narrower than "270.00°"; folding the reflex angle gives the former.
    EXPECT_NE(small.X2, big.X2);
    const int32_t narrow = std::min(small.X2, big.X2);
    // Folding the reflex angle must produce the same rightmost extent as the right angle. A right
    // angle drawn with the option on must also be unaffected.
    EXPECT_EQ(folded.X2, narrow);
    EXPECT_EQ(smallWithOption.X2, narrow);
    // One or two placed points draw only the legs.
    auto bitmap = WhiteBitmap(200, 160);
    TVLCanvas canvas(bitmap->Canvas(), false, false);
    TVLVDrawnBounds legs;
    // With only two points the bounds are exactly the leg's extent: min X 20 from (20,70) and max
    // Y 70, with no label widening them.
    view.DrawAngle(canvas, right, 2, nullptr, 1, legs, 1, clBlack);
    EXPECT_EQ(legs.X1, 20);
    EXPECT_EQ(legs.Y2, 70);
}

} // namespace
