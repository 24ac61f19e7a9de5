// Pens and shapes: end points, pen styles and mixes, wide pens, rectangles and polygons with and
// without a pen, ellipses and arcs, the six hatches, frames, focus rectangles and 3-D edges.
#include "GdiPictures.h"
#include "platform/gfx/GdiInternal.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/ThreadWork.h"

#include <cstdio>
#include <cstring>

namespace {

using gdi_test::Picture;
using gdi_test::Surface;

// Selects a new pen and brush into a device context and frees them at the end of the scope.
class Tools {
public:
    Tools(HDC dc, HPEN pen, HBRUSH brush) : FDc(dc), FPen(pen), FBrush(brush) {
        if (pen != nullptr) FOldPen = SelectObject(dc, pen);
        if (brush != nullptr) FOldBrush = SelectObject(dc, brush);
    }
    ~Tools() {
        if (FPen != nullptr) SelectObject(FDc, FOldPen);
        if (FBrush != nullptr) SelectObject(FDc, FOldBrush);
        DeleteObject(FPen);
        DeleteObject(FBrush);
    }

private:
    HDC FDc;
    HPEN FPen;
    HBRUSH FBrush;
    HGDIOBJ FOldPen = nullptr, FOldBrush = nullptr;
};

TEST(GdiLines, EndPointIsLeftOut) {
    struct Case {
        const char* what;
        TPoint from, to;
        Picture expected;
    };
    const Case cases[] = {
        {"right", {0, 0}, {4, 0}, {"####.", ".....", "....."}},
        {"left", {4, 2}, {0, 2}, {".....", ".....", ".####"}},
        {"down", {1, 0}, {1, 3}, {".#...", ".#...", ".#..."}},
        {"diagonal", {0, 0}, {3, 3}, {"#....", ".#...", "..#.."}},
        {"shallow", {0, 0}, {4, 1}, {"##...", "..##.", "....."}},
        {"steep upwards, halves away from the start", {4, 2}, {3, 0}, {".....", "...#.", "....#"}},
        {"a point draws nothing", {2, 1}, {2, 1}, {".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Surface s(5, 3);
        s.Fill(0xFFFFFF);
        MoveToEx(s.Dc, c.from.X, c.from.Y, nullptr);
        EXPECT_TRUE(LineTo(s.Dc, c.to.X, c.to.Y));
        EXPECT_PICTURE(s, c.expected);
        TPoint at;
        GetCurrentPositionEx(s.Dc, &at);
        EXPECT_EQ(at, c.to);
        // LineDDA reports exactly the pixels the pen draws.
        Surface dda(5, 3);
        dda.Fill(0xFFFFFF);
        LineDDA(
            c.from.X, c.from.Y, c.to.X, c.to.Y,
            [](int32_t x, int32_t y, intptr_t data) {
                SetPixel(reinterpret_cast<Surface*>(data)->Dc, x, y, 0);
            },
            reinterpret_cast<intptr_t>(&dda));
        EXPECT_EQ(dda.Take(), s.Take());
    }
}

TEST(GdiLines, PolylineJoinsSegmentsAndPolygonClosesThem) {
    Surface s(5, 4);
    s.Fill(0xFFFFFF);
    const TPoint points[] = {{0, 0}, {3, 0}, {3, 3}};
    EXPECT_TRUE(Polyline(s.Dc, points, 3));
    EXPECT_PICTURE(s, {"####.", "...#.", "...#.", "....."});
    EXPECT_FALSE(Polyline(s.Dc, points, 1));
    Surface p(5, 4);
    p.Fill(0xFFFFFF);
    SelectObject(p.Dc, GetStockObject(NULL_BRUSH));
    EXPECT_TRUE(Polygon(p.Dc, points, 3));
    EXPECT_PICTURE(p, {"####.", ".#.#.", "..##.", "...#."});
}

TEST(GdiPens, StylesAlternateDrawnAndSkippedRuns) {
    struct Case {
        uint32_t style;
        std::string opaque;
    };
    const Case cases[] = {
        {PS_SOLID, "##############################"},
        {PS_DOT, "###ggg###ggg###ggg###ggg###ggg"},
        {PS_DASH, "##################gggggg######"},
        {PS_DASHDOT, "#########gggggg###gggggg######"},
        {PS_DASHDOTDOT, "#########ggg###ggg###ggg######"},
        {PS_ALTERNATE, "#g#g#g#g#g#g#g#g#g#g#g#g#g#g#g"},
        {PS_NULL, ".............................."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        for (bool opaque : {true, false}) {
            Surface s(30, 1);
            s.Fill(0xFFFFFF);
            Tools tools(s.Dc, CreatePen(c.style, 1, 0), nullptr);
            SetBkColor(s.Dc, 0x00FF00);
            SetBkMode(s.Dc, opaque ? OPAQUE : TRANSPARENT);
            MoveToEx(s.Dc, 0, 0, nullptr);
            // Two connected lines continue one pattern.
            LineTo(s.Dc, 13, 0);
            LineTo(s.Dc, 30, 0);
            std::string expected = c.opaque;
            if (!opaque) std::replace(expected.begin(), expected.end(), 'g', '.');
            EXPECT_PICTURE(s, {expected});
        }
    }
}

TEST(GdiPens, WidePensDrawSolidRoundTippedStrokesEndsIncluded) {
    Surface s(9, 5);
    s.Fill(0xFFFFFF);
    Tools tools(s.Dc, CreatePen(PS_DOT, 3, 0x0000FF), nullptr);
    MoveToEx(s.Dc, 2, 2, nullptr);
    LineTo(s.Dc, 6, 2);
    EXPECT_PICTURE(s, {".........", ".rrrrrrr.", ".rrrrrrr.", ".rrrrrrr.", "........."});
}

// The round tips of a Width-pixel pen on every point of a segment (LineDDA's points and the end
// point), united as regions: what a wide pen paints.
HRGN TipsOf(TPoint From, TPoint To, int32_t Width) {
    struct Tips {
        HRGN All;
        int32_t Width;
    } tips{CreateRectRgn(0, 0, 0, 0), Width};
    const LINEDDAPROC add = [](int32_t x, int32_t y, intptr_t data) {
        auto* t = reinterpret_cast<Tips*>(data);
        const int32_t left = x - (t->Width - 1) / 2, top = y - (t->Width - 1) / 2;
        HRGN tip =
            CreateRoundRectRgn(left, top, left + t->Width, top + t->Width, t->Width, t->Width);
        CombineRgn(t->All, t->All, tip, RGN_OR);
        DeleteObject(tip);
    };
    LineDDA(From.X, From.Y, To.X, To.Y, add, reinterpret_cast<intptr_t>(&tips));
    add(To.X, To.Y, reinterpret_cast<intptr_t>(&tips));
    return tips.All;
}

// Red over white where Region lies.
Picture PaintedRegion(HRGN Region, int32_t W, int32_t H) {
    Surface s(W, H);
    s.Fill(0xFFFFFF);
    SelectClipRgn(s.Dc, Region);
    HBRUSH red = CreateSolidBrush(0x0000FF);
    const TRect all{0, 0, W, H};
    FillRect(s.Dc, &all, red);
    DeleteObject(red);
    SelectClipRgn(s.Dc, nullptr);
    return s.Take();
}

Picture Stroke(TPoint From, TPoint To, uint32_t Style, int32_t Width, int32_t W, int32_t H) {
    Surface s(W, H);
    s.Fill(0xFFFFFF);
    Tools tools(s.Dc, CreatePen(Style, Width, 0x0000FF), nullptr);
    MoveToEx(s.Dc, From.X, From.Y, nullptr);
    LineTo(s.Dc, To.X, To.Y);
    return s.Take();
}

// Only the rows and points that reach the surface are visited; what is painted there is the
// union of the pen's tips on every point of the segment, wherever the segment starts and ends.
TEST(GdiPens, WideStrokesPaintTheirTipsUnionOnTheSurfaceOnly) {
    const std::pair<TPoint, TPoint> segments[] = {
        {{3, 4}, {30, 20}},         {{30, 20}, {3, 4}},         {{5, 25}, {12, 2}},
        {{20, 15}, {20, 15}},       {{-300, 10}, {400, 12}},    {{17, -300}, {25, 200}},
        {{-250, -180}, {260, 190}}, {{260, -170}, {-240, 175}}, {{-40, 44}, {60, -30}},
    };
    for (const int32_t width : {2, 3, 8, 9, 31}) {
        for (const auto& [from, to] : segments) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " from (" << from.X << ", "
                                              << from.Y << ") to (" << to.X << ", " << to.Y << ")");
            HRGN tips = TipsOf(from, to, width);
            EXPECT_EQ(Stroke(from, to, PS_SOLID, width, 40, 30), PaintedRegion(tips, 40, 30));
            DeleteObject(tips);
        }
    }
}

// Segments between points near the 32-bit limits paint what a short segment through the same
// pixels paints, in bounded work; a thin styled pen keeps its pattern's phase.
TEST(GdiPens, FarSegmentsAreClippedBeforeTheyAreWalked) {
    EXPECT_TRUE(WithinLoadBound([] {
        // Both lines step one row down every two columns, through (0, 0).
        const TPoint farFrom{-2000000000, -1000000000}, farTo{2000000000, 1000000000};
        bool same = Stroke(farFrom, farTo, PS_DASH, 1, 40, 30) ==
                        Stroke({-8, -4}, {88, 44}, PS_DASH, 1, 40, 30) &&
                    Stroke(farFrom, farTo, PS_SOLID, 9, 40, 30) ==
                        Stroke({-40, -20}, {200, 100}, PS_SOLID, 9, 40, 30);
        const Picture red(30, std::string(40, 'r')), white(30, std::string(40, '.'));
        // A pen millions of pixels wide covers the surface; one wider than any tip paints nothing.
        same = same && Stroke(farFrom, farTo, PS_SOLID, 1 << 22, 40, 30) == red &&
               Stroke(farFrom, farTo, PS_SOLID, (1 << 23) + 1, 40, 30) == white;
        const TPoint corners[] = {
            {-2000000000, 5}, {2000000000, 7}, {9, 2000000000}, {10, -2000000000}};
        Surface s(40, 30);
        s.Fill(0xFFFFFF);
        Tools tools(s.Dc, CreatePen(PS_SOLID, 1000, 0x0000FF), nullptr);
        return same && Polyline(s.Dc, corners, 4);
    }));
}

// ---- Shapes clipped to the surface ------------------------------------------------------------

// Draws a shape with its pen and brush, every coordinate moved by -O.
using TShapeDraw = void (*)(HDC Dc, TPoint O);

struct TClippedShape {
    const char* What;
    uint32_t PenStyle;
    int32_t PenWidth;
    TShapeDraw Draw;
};

void DrawStar(HDC Dc, TPoint O, int32_t Mode) {
    const TPoint star[] = {{200 - O.X, 10 - O.Y},
                           {320 - O.X, 290 - O.Y},
                           {20 - O.X, 100 - O.Y},
                           {380 - O.X, 100 - O.Y},
                           {80 - O.X, 290 - O.Y}};
    SetPolyFillMode(Dc, Mode);
    Polygon(Dc, star, 5);
}

void DrawBox(HDC Dc, TPoint O) {
    Rectangle(Dc, 30 - O.X, 20 - O.Y, 370 - O.X, 280 - O.Y);
}

void DrawOval(HDC Dc, TPoint O) {
    Ellipse(Dc, 30 - O.X, 20 - O.Y, 371 - O.X, 280 - O.Y);
}

const TClippedShape ClippedShapes[] = {
    {"rectangle", PS_SOLID, 1, DrawBox},
    {"rectangle, wide pen", PS_SOLID, 7, DrawBox},
    {"rectangle, dashed pen", PS_DASH, 1, DrawBox},
    {"rectangle without pen", PS_NULL, 1, DrawBox},
    {"ellipse", PS_SOLID, 1, DrawOval},
    {"ellipse, wide pen", PS_SOLID, 9, DrawOval},
    {"ellipse, pen inside the frame", PS_INSIDEFRAME, 6, DrawOval},
    {"ellipse, dash-dot pen", PS_DASHDOT, 1, DrawOval},
    {"ellipse without pen", PS_NULL, 1, DrawOval},
    {"rounded rectangle", PS_SOLID, 3,
     [](HDC Dc, TPoint O) { RoundRect(Dc, 30 - O.X, 20 - O.Y, 370 - O.X, 280 - O.Y, 150, 90); }},
    {"arc, wide pen", PS_SOLID, 5,
     [](HDC Dc, TPoint O) {
         Arc(Dc, 30 - O.X, 20 - O.Y, 370 - O.X, 280 - O.Y, 390 - O.X, 150 - O.Y, 20 - O.X,
             290 - O.Y);
     }},
    {"arc, dotted pen", PS_DOT, 1,
     [](HDC Dc, TPoint O) {
         Arc(Dc, 30 - O.X, 20 - O.Y, 370 - O.X, 280 - O.Y, 100 - O.X, 0 - O.Y, 390 - O.X,
             200 - O.Y);
     }},
    {"pie", PS_SOLID, 1,
     [](HDC Dc, TPoint O) {
         Pie(Dc, 30 - O.X, 20 - O.Y, 370 - O.X, 280 - O.Y, 390 - O.X, 150 - O.Y, 20 - O.X,
             290 - O.Y);
     }},
    {"chord", PS_SOLID, 1,
     [](HDC Dc, TPoint O) {
         Chord(Dc, 30 - O.X, 20 - O.Y, 370 - O.X, 280 - O.Y, 390 - O.X, 150 - O.Y, 20 - O.X,
               290 - O.Y);
     }},
    {"polygon, alternate", PS_SOLID, 1, [](HDC Dc, TPoint O) { DrawStar(Dc, O, ALTERNATE); }},
    {"polygon, winding", PS_SOLID, 1, [](HDC Dc, TPoint O) { DrawStar(Dc, O, WINDING); }},
    {"two rings", PS_SOLID, 1,
     [](HDC Dc, TPoint O) {
         const TPoint points[] = {{30 - O.X, 20 - O.Y},   {370 - O.X, 40 - O.Y},
                                  {200 - O.X, 280 - O.Y}, {100 - O.X, 100 - O.Y},
                                  {300 - O.X, 110 - O.Y}, {210 - O.X, 200 - O.Y}};
         const int32_t counts[] = {3, 3};
         PolyPolygon(Dc, points, counts, 2);
     }},
};

// Draws the shape moved by -O on a white surface of W x H, black pen and red brush.
Picture DrawnShape(const TClippedShape& Shape, TPoint O, int32_t W, int32_t H,
                   const TRect* Clip = nullptr) {
    Surface s(W, H);
    s.Fill(0xFFFFFF);
    Tools tools(s.Dc, CreatePen(Shape.PenStyle, Shape.PenWidth, 0), CreateSolidBrush(0x0000FF));
    if (Clip != nullptr) IntersectClipRect(s.Dc, Clip->Left, Clip->Top, Clip->Right, Clip->Bottom);
    Shape.Draw(s.Dc, O);
    return s.Take();
}

Picture Crop(const Picture& Whole, const TRect& R) {
    Picture out;
    for (int32_t y = R.Top; y < R.Bottom; ++y)
        out.push_back(Whole[static_cast<size_t>(y)].substr(static_cast<size_t>(R.Left),
                                                           static_cast<size_t>(R.Width())));
    return out;
}

// Every shape is made for the part of the surface it can change only: a surface showing a piece
// of it, or a clip rectangle, gets the pixels of the whole shape there.
TEST(GdiClipping, ShapesDrawThePixelsOfTheWholeShapeOnAnyPartOfIt) {
    // Pieces at multiples of 8, so that hatch and dash phases do not matter; they take corners,
    // edges and the middle of every shape.
    const TRect pieces[] = {Rect(24, 16, 72, 56),     Rect(176, 0, 224, 40),
                            Rect(344, 248, 400, 300), Rect(0, 120, 40, 176),
                            Rect(160, 120, 232, 168), Rect(328, 64, 400, 120)};
    for (const TClippedShape& shape : ClippedShapes) {
        SCOPED_TRACE(shape.What);
        const Picture whole = DrawnShape(shape, {0, 0}, 400, 300);
        for (const TRect& piece : pieces) {
            SCOPED_TRACE(testing::Message() << "piece at " << piece.Left << "," << piece.Top);
            EXPECT_EQ(DrawnShape(shape, {piece.Left, piece.Top}, piece.Width(), piece.Height()),
                      Crop(whole, piece));
        }
        const TRect clip = Rect(150, 100, 260, 190);
        const Picture clipped = DrawnShape(shape, {0, 0}, 400, 300, &clip);
        Picture expected(300, std::string(400, '.'));
        for (int32_t y = clip.Top; y < clip.Bottom; ++y)
            for (int32_t x = clip.Left; x < clip.Right; ++x)
                expected[static_cast<size_t>(y)][static_cast<size_t>(x)] =
                    whole[static_cast<size_t>(y)][static_cast<size_t>(x)];
        EXPECT_EQ(clipped, expected);
    }
}

// Shapes with coordinates near +-2^30 draw on a small surface what a moderate shape through the
// same pixels draws there, each in work that follows the surface: thousands of them cost no more
// than ten times what as many moderate shapes through the surface cost (every tenth of them drawn
// just before in the same process), where a shape walked over its extent would cost thousands of
// times more; asked again up to three times on a busy machine. The child's two minutes of
// processor time only end such a walk. Measured in processor time: a walk over a shape's rows
// allocates nothing and calls nothing a test can count.
TEST(GdiClipping, HugeShapesDrawTheirVisiblePartInBoundedWork) {
    TChildLimits limits;
    limits.AddressSpaceGrowth = int64_t{512} << 20;
    limits.CpuSeconds = 120;
    const TChildResult result = RunInChild(limits, [] {
        constexpr int32_t W = 48, H = 40, Far = 1 << 30;
        const auto drawn = [](uint32_t Style, int32_t Width, const auto& Draw) {
            Surface s(W, H);
            s.Fill(0xFFFFFF);
            Tools tools(s.Dc, CreatePen(Style, Width, 0), CreateSolidBrush(0x0000FF));
            Draw(s.Dc);
            return s.Take();
        };
        bool same = true;
        const auto expectSame = [&](const char* What, const Picture& Huge,
                                    const Picture& Moderate) {
            EXPECT_EQ(Huge, Moderate) << What;
            same = same && Huge == Moderate;
        };
        for (const int32_t width : {1, 9}) {
            // Near its top, an ellipse millions of pixels wide covers the surface as a rectangle
            // does; near its left end, the same.
            const Picture flatTop =
                drawn(PS_SOLID, width, [](HDC Dc) { Rectangle(Dc, -100, 10, W + 100, H + 100); });
            expectSame("huge rectangle, top edge",
                       drawn(PS_SOLID, width, [](HDC Dc) { Rectangle(Dc, -Far, 10, Far, Far); }),
                       flatTop);
            expectSame("huge ellipse, top",
                       drawn(PS_SOLID, width, [](HDC Dc) { Ellipse(Dc, -Far, 10, Far, Far); }),
                       flatTop);
            expectSame("huge rounded rectangle, top",
                       drawn(PS_SOLID, width,
                             [](HDC Dc) { RoundRect(Dc, -Far, 10, Far, Far, Far / 2, Far / 2); }),
                       flatTop);
            expectSame(
                "huge ellipse, left end",
                drawn(PS_SOLID, width, [](HDC Dc) { Ellipse(Dc, 10, -Far, INT32_MAX, Far); }),
                drawn(PS_SOLID, width, [](HDC Dc) { Rectangle(Dc, 10, -100, W + 100, H + 100); }));
        }
        expectSame("huge rectangle over everything",
                   drawn(PS_SOLID, 1, [](HDC Dc) { Rectangle(Dc, -Far, -Far, Far, Far); }),
                   Picture(H, std::string(W, 'r')));
        // The whole sweep of an arc is the ellipse's outline.
        expectSame("huge arc",
                   drawn(PS_SOLID, 5, [](HDC Dc) { Arc(Dc, -Far, 10, Far, Far, 0, 0, 0, 0); }),
                   drawn(PS_SOLID, 5, [](HDC Dc) {
                       SelectObject(Dc, GetStockObject(NULL_BRUSH));
                       Ellipse(Dc, -Far, 10, Far, Far);
                   }));
        // A diagonal edge of slope 1 crosses the surface in the same pixels from any distance.
        const auto triangle = [](int32_t Reach) {
            return [Reach](HDC Dc) {
                const TPoint points[] = {{-Reach, -Reach}, {Reach, Reach}, {-Reach, Reach}};
                const int32_t counts[] = {3};
                Polygon(Dc, points, 3);
                PolyPolygon(Dc, points, counts, 1);
            };
        };
        expectSame("huge triangle", drawn(PS_SOLID, 1, triangle(Far)),
                   drawn(PS_SOLID, 1, triangle(200)));
        // A dashed huge ellipse draws part of what the solid pen draws.
        const Picture solid =
            drawn(PS_SOLID, 1, [](HDC Dc) { Ellipse(Dc, 10, -Far, INT32_MAX, Far); });
        const Picture dashed =
            drawn(PS_DASH, 1, [](HDC Dc) { Ellipse(Dc, 10, -Far, INT32_MAX, Far); });
        int32_t dashes = 0, gaps = 0;
        for (int32_t y = 0; y < H; ++y) {
            dashes += dashed[y][10] == '#';
            gaps += dashed[y][10] == '.';
        }
        same = same && dashes > 0 && gaps > 0 && solid[0][10] == '#';
        EXPECT_GT(dashes, 0);
        EXPECT_GT(gaps, 0);
        // Thousands of huge shapes of every kind, a few million rows tall or as large as the
        // coordinates go, with thin, wide and styled pens; or every tenth of them moderate, a few
        // dozen pixels beyond the surface. The processor time they took, in microseconds.
        const auto drawMany = [](bool Huge) {
            Surface s(W, H);
            s.Fill(0xFFFFFF);
            const int64_t start = ThreadCpuMicroseconds();
            for (int32_t i = 0; i < 3000; i += Huge ? 1 : 10) {
                const int32_t reach = Huge ? (i % 2 == 0 ? Far : 4000000 + i) : 60 + i % 20;
                const int32_t step = Huge ? i : i % 20;
                Tools tools(s.Dc, CreatePen(i % 3 == 0 ? PS_DOT : PS_SOLID, 1 + i % 3 * 20, 0),
                            CreateSolidBrush(0x0000FF));
                Ellipse(s.Dc, -reach, -reach + step, reach, reach);
                Rectangle(s.Dc, -reach + step, -reach, reach, reach - step);
                RoundRect(s.Dc, -reach, -reach, reach, reach, reach, reach / 3);
                Arc(s.Dc, -reach, -step, reach, reach, 0, reach, reach, 0);
                Pie(s.Dc, -reach, -reach, reach, reach, 0, reach, reach, 0);
                Chord(s.Dc, -reach, -reach, reach, reach, reach, 0, 0, reach);
                const TPoint points[] = {
                    {-reach, -reach}, {reach, step}, {step, reach}, {-reach, reach}};
                Polygon(s.Dc, points, 4);
            }
            return ThreadCpuMicroseconds() - start;
        };
        bool bounded = false;
        for (int32_t attempt = 0; attempt < 3 && !bounded; ++attempt) {
            const int64_t moderate = drawMany(false), huge = drawMany(true);
            std::fprintf(stderr, "huge shapes %lld us, a tenth as many moderate ones %lld us\n",
                         static_cast<long long>(huge), static_cast<long long>(moderate));
            bounded = huge <= 10 * 10 * moderate;
        }
        return same && bounded;
    });
    EXPECT_TRUE(result.Ended) << "stopped by its limits, or crashed";
    EXPECT_TRUE(result.Passed);
}

TEST(GdiPens, MixesOfPenAndDestination) {
    // A red pen over yellow.
    const std::pair<int32_t, char> cases[] = {
        {R2_BLACK, '#'},      {R2_NOTMERGEPEN, 'b'}, {R2_MASKNOTPEN, 'g'}, {R2_NOTCOPYPEN, 'c'},
        {R2_MASKPENNOT, '#'}, {R2_NOT, 'b'},         {R2_XORPEN, 'g'},     {R2_NOTMASKPEN, 'c'},
        {R2_MASKPEN, 'r'},    {R2_NOTXORPEN, 'm'},   {R2_NOP, 'y'},        {R2_MERGENOTPEN, '.'},
        {R2_COPYPEN, 'r'},    {R2_MERGEPENNOT, 'm'}, {R2_MERGEPEN, 'y'},   {R2_WHITE, '.'}};
    for (const auto& [mode, expected] : cases) {
        SCOPED_TRACE(mode);
        Surface s(1, 1);
        s.Paint({"y"});
        Tools tools(s.Dc, CreatePen(PS_SOLID, 1, 0x0000FF), nullptr);
        SetROP2(s.Dc, mode);
        MoveToEx(s.Dc, 0, 0, nullptr);
        LineTo(s.Dc, 1, 0);
        EXPECT_PICTURE(s, {std::string(1, expected)});
    }
}

TEST(GdiPens, XorTwiceRestoresThePicture) {
    Surface s(6, 6);
    s.Paint({"rgbyrg", "bycmrg", "......", "######", "oossoo", "rgbrgb"});
    const Picture before = s.Take();
    SetROP2(s.Dc, R2_NOT);
    SelectObject(s.Dc, GetStockObject(NULL_BRUSH));
    for (int pass = 0; pass < 2; ++pass) {
        Rectangle(s.Dc, 0, 0, 6, 6);
        MoveToEx(s.Dc, 0, 0, nullptr);
        LineTo(s.Dc, 6, 6);
    }
    EXPECT_EQ(s.Take(), before);
}

TEST(GdiShapes, RectanglePolygonAndTheMissingPen) {
    struct Case {
        const char* what;
        bool pen;
        bool polygon;
        Picture expected;
    };
    const Case cases[] = {
        {"rectangle with pen", true, false, {"......", ".####.", ".#rr#.", ".####.", "......"}},
        {"rectangle without pen", false, false, {"......", ".rrr..", ".rrr..", "......", "......"}},
        {"polygon with pen", true, true, {"......", ".#####", ".#rrr#", ".#rrr#", ".#####"}},
        {"polygon without pen", false, true, {"......", ".rrrr.", ".rrrr.", ".rrrr.", "......"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Surface s(6, 5);
        s.Fill(0xFFFFFF);
        Tools tools(s.Dc, c.pen ? nullptr : CreatePen(PS_NULL, 1, 0), CreateSolidBrush(0x0000FF));
        if (c.polygon) {
            const TPoint corners[] = {{1, 1}, {5, 1}, {5, 4}, {1, 4}};
            Polygon(s.Dc, corners, 4);
        } else {
            Rectangle(s.Dc, 5, 4, 1, 1); // corners in any order
        }
        EXPECT_PICTURE(s, c.expected);
    }
}

TEST(GdiShapes, EllipsesAreSymmetricAndTouchTheirBox) {
    for (const TRect& box : {Rect(1, 1, 11, 11), Rect(0, 0, 12, 7), Rect(2, 1, 7, 12)}) {
        SCOPED_TRACE(testing::Message()
                     << box.Left << "," << box.Top << "," << box.Right << "," << box.Bottom);
        Surface s(12, 12);
        s.Fill(0xFFFFFF);
        Tools tools(s.Dc, nullptr, CreateSolidBrush(0x0000FF));
        Ellipse(s.Dc, box.Left, box.Top, box.Right, box.Bottom);
        const Picture p = s.Take();
        for (int32_t y = box.Top; y < box.Bottom; ++y)
            for (int32_t x = box.Left; x < box.Right; ++x) {
                const char c = p[y][x];
                EXPECT_EQ(c, p[y][box.Left + box.Right - 1 - x]) << x << "," << y;
                EXPECT_EQ(c, p[box.Top + box.Bottom - 1 - y][x]) << x << "," << y;
            }
        EXPECT_EQ(p[box.Top][box.Left], '.');
        EXPECT_EQ(p[(box.Top + box.Bottom) / 2][box.Left], '#');
        EXPECT_EQ(p[box.Top][(box.Left + box.Right) / 2], '#');
        EXPECT_EQ(p[(box.Top + box.Bottom) / 2][(box.Left + box.Right) / 2], 'r');
        for (int32_t y = 0; y < 12; ++y) {
            if (box.Right < 12) {
                EXPECT_EQ(p[y][box.Right], '.');
            }
            if (box.Left > 0) {
                EXPECT_EQ(p[y][box.Left - 1], '.');
            }
        }
    }
    Surface small(10, 10);
    small.Fill(0xFFFFFF);
    Ellipse(small.Dc, 0, 0, 10, 10);
    EXPECT_PICTURE(small, {"...####...", ".##....##.", ".#......#.", "#........#", "#........#",
                           "#........#", "#........#", ".#......#.", ".##....##.", "...####..."});
}

TEST(GdiShapes, RoundRectCornersAndArcs) {
    Surface s(10, 8);
    s.Fill(0xFFFFFF);
    SelectObject(s.Dc, GetStockObject(NULL_BRUSH));
    RoundRect(s.Dc, 0, 0, 10, 8, 4, 4);
    EXPECT_PICTURE(s, {".########.", "#........#", "#........#", "#........#", "#........#",
                       "#........#", "#........#", ".########."});
    // From three o'clock counter-clockwise to twelve o'clock: the upper right quarter only.
    Surface a(12, 12);
    a.Fill(0xFFFFFF);
    Arc(a.Dc, 1, 1, 11, 11, 11, 6, 6, 0);
    const Picture p = a.Take();
    int drawn = 0;
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x)
            if (p[y][x] == '#') {
                ++drawn;
                EXPECT_GE(x, 6) << x << "," << y;
                EXPECT_LT(y, 6) << x << "," << y;
            }
    EXPECT_GE(drawn, 6);
}

TEST(GdiBrushes, TheSixHatches) {
    struct Case {
        int32_t hatch;
        Picture expected;
    };
    const Case cases[] = {
        {HS_HORIZONTAL,
         {"........", "........", "........", "rrrrrrrr", "........", "........", "........",
          "........"}},
        {HS_VERTICAL,
         {"....r...", "....r...", "....r...", "....r...", "....r...", "....r...", "....r...",
          "....r..."}},
        {HS_FDIAGONAL,
         {"r.......", ".r......", "..r.....", "...r....", "....r...", ".....r..", "......r.",
          ".......r"}},
        {HS_BDIAGONAL,
         {".......r", "......r.", ".....r..", "....r...", "...r....", "..r.....", ".r......",
          "r......."}},
        {HS_CROSS,
         {"....r...", "....r...", "....r...", "rrrrrrrr", "....r...", "....r...", "....r...",
          "....r..."}},
        {HS_DIAGCROSS,
         {"r......r", ".r....r.", "..r..r..", "...rr...", "...rr...", "..r..r..", ".r....r.",
          "r......r"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hatch);
        for (bool opaque : {false, true}) {
            Surface s(8, 8);
            s.Fill(0xFFFFFF);
            HBRUSH brush = CreateHatchBrush(c.hatch, 0x0000FF);
            SetBkColor(s.Dc, 0x00FF00);
            SetBkMode(s.Dc, opaque ? OPAQUE : TRANSPARENT);
            const TRect all = Rect(0, 0, 8, 8);
            FillRect(s.Dc, &all, brush);
            DeleteObject(brush);
            Picture expected = c.expected;
            if (opaque)
                for (std::string& row : expected)
                    std::replace(row.begin(), row.end(), '.', 'g');
            EXPECT_PICTURE(s, expected);
        }
    }
}

TEST(GdiBrushes, SolidFillsWriteThePixelBytesOfEachDepthAndNoOthers) {
    // COLORREF 0x00BBGGRR; the 8-bit surface's palette holds it at index 2.
    constexpr COLORREF Colour = 0x00336699;
    struct Case {
        uint16_t Bits;
        std::vector<uint8_t> Pixel; // low byte first
    };
    const uint32_t rgb555 = ((0x99u >> 3) << 10) | ((0x66u >> 3) << 5) | (0x33u >> 3);
    const Case cases[] = {
        {8, {2}},
        {16, {static_cast<uint8_t>(rgb555), static_cast<uint8_t>(rgb555 >> 8)}},
        {24, {0x33, 0x66, 0x99}},
        {32, {0x33, 0x66, 0x99, 0}},
    };
    const std::vector<TRGBQuad> palette = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0x33, 0x66, 0x99, 0}};
    constexpr int32_t Width = 45, Height = 4, Left = 3;
    for (const Case& c : cases)
        for (const int32_t count : {1, 2, 3, 5, 37, 42}) {
            Surface s(Width, Height, c.Bits, false,
                      c.Bits == 8 ? palette : std::vector<TRGBQuad>{});
            const int32_t stride = ((Width * c.Bits + 31) / 32) * 4;
            std::memset(s.Bits, 0xEE, static_cast<size_t>(stride) * Height);
            const HBRUSH brush = CreateSolidBrush(Colour);
            const TRect area{Left, 1, Left + count, 3};
            FillRect(s.Dc, &area, brush);
            DeleteObject(brush);
            const auto size = static_cast<int32_t>(c.Pixel.size());
            for (int32_t y = 0; y < Height; ++y) {
                const uint8_t* row = s.Row(y, stride);
                for (int32_t i = 0; i < stride; ++i) {
                    const int32_t x = i / size;
                    const bool inside = y >= 1 && y < 3 && x >= Left && x < Left + count;
                    const uint8_t want = inside ? c.Pixel[static_cast<size_t>(i % size)] : 0xEE;
                    ASSERT_EQ(row[i], want)
                        << c.Bits << " bits, " << count << " pixels, byte " << i << " of row " << y;
                }
            }
        }
}

TEST(GdiFrames, FrameInvertFocusAndEdges) {
    Surface s(5, 4);
    s.Fill(0xFFFFFF);
    HBRUSH red = CreateSolidBrush(0x0000FF);
    const TRect r = Rect(0, 0, 5, 4);
    FrameRect(s.Dc, &r, red);
    EXPECT_PICTURE(s, {"rrrrr", "r...r", "r...r", "rrrrr"});
    const TRect inner = Rect(1, 1, 4, 3);
    InvertRect(s.Dc, &inner);
    EXPECT_PICTURE(s, {"rrrrr", "r###r", "r###r", "rrrrr"});
    DrawFocusRect(s.Dc, &r);
    EXPECT_PICTURE(s, {"crcrc", "r###r", "c###c", "rcrcr"}); // pixels with x + y even
    DrawFocusRect(s.Dc, &r);
    EXPECT_PICTURE(s, {"rrrrr", "r###r", "r###r", "rrrrr"});
    DeleteObject(red);

    Surface e(5, 5);
    e.Fill(0xFFFFFF);
    TRect edge = Rect(0, 0, 5, 5);
    EXPECT_TRUE(DrawEdge(e.Dc, &edge, EDGE_SUNKEN, BF_RECT | BF_MIDDLE | BF_ADJUST));
    EXPECT_PICTURE(e, {"SSSS.", "SDDL.", "SDFL.", "SLLL.", "....."});
    EXPECT_EQ(edge, Rect(2, 2, 3, 3));
    Surface raised(4, 3);
    raised.Fill(0x0000FF);
    TRect top = Rect(0, 0, 4, 3);
    DrawEdge(raised.Dc, &top, EDGE_RAISED, BF_TOP | BF_BOTTOM);
    // Outer edge on rows 0 and 2, inner edge on row 1 where the bottom colour is drawn last.
    EXPECT_PICTURE(raised, {"LLLr", "SSSS", "DDDD"});
}

TEST(GdiShapes, FourthByteIsZeroWherverShapesDraw) {
    Surface s(6, 6, 32);
    std::memset(s.Bits, 0xEE, 6 * 6 * 4);
    Tools tools(s.Dc, CreatePen(PS_SOLID, 1, 0x112233), CreateSolidBrush(0x445566));
    Rectangle(s.Dc, 0, 0, 3, 3);
    Ellipse(s.Dc, 3, 3, 6, 6);
    const auto* bytes = static_cast<const uint8_t*>(s.Bits);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const uint8_t* p = bytes + (5 - y) * 24 + 4 * x;
            const bool drawn = p[0] != 0xEE;
            EXPECT_EQ(p[3], drawn ? 0 : 0xEE) << x << "," << y;
        }
}

} // namespace
