// Selections made by a program: rectangles and their clamping, ratios, added shapes, moves with
// and without cutting, the selection stream and its stack across layers, and the dashes and
// timer of the marching outline.
#include "imaging/view/ViewSelection.h"
#include "platform/ui/Timer.h"
#include "tests/imaging/view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Counts set pixels by calling GetPixel over the whole mask, so the result is the selected area
// and does not depend on the mask's box.
int32_t MaskCount(TVLMask& Mask) {
    int32_t n = 0;
    for (int32_t y = 0; y < Mask.GetHeight(); ++y)
        for (int32_t x = 0; x < Mask.GetWidth(); ++x)
            n += Mask.GetPixel(x, y) != 0;
    return n;
}

// The selection stream of View.
std::vector<uint8_t> SelectionBytes(TVistrelView& View) {
    TMemoryStream stream;
    View.SaveSelectionToStream(stream);
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
    // The position is moved back to the start so the read begins at the first byte and not where
    // the write stopped.
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// The window stays 200 by 200 whatever W and H are; only the picture takes the asked size, and
// selections are made against the bitmap.
std::unique_ptr<TVistrelView> BitmapBaseView(int32_t W, int32_t H) {
    auto view = MakeOffScreenView(200, 200);
    SetImageSize(*view, W, H);
    view->SelectionBase = vlsbBitmap;
    return view;
}

TEST(ViewSelection, RectanglesAreClampedOrderedAndFilledHalfOpen) {
    struct TCase {
        int32_t X1, Y1, X2, Y2;
        int32_t Points, Pixels;
        TRect Box; // mask box, inclusive
    };
    // Worked cases on a 100 by 100 picture: (-20,-20)-(30,30) is clamped to 0..30, and with the
    // far edge excluded that fills pixels 0..29, so 30 * 30 = 900. Swapped corners give the same
    // result. (90,95)-(150,120) keeps x 90..99 and y 95..99, so 10 * 5 = 50. A zero width or
    // height gives no points and no pixels.
    const TCase cases[] = {
        {-20, -20, 30, 30, 4, 900, {0, 0, 29, 29}},
        {30, 30, -20, -20, 4, 900, {0, 0, 29, 29}},
        {90, 95, 150, 120, 4, 50, {90, 95, 99, 99}},
        {10, 10, 10, 50, 0, 0, {}}, // zero width: nothing
        {10, 50, 60, 50, 0, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.X1 << "," << c.Y1 << "," << c.X2 << "," << c.Y2);
        auto view = BitmapBaseView(100, 100);
        view->Select(c.X1, c.Y1, c.X2, c.Y2, vlsmReplace);
        EXPECT_EQ(view->GetSelectionPointCount(), c.Points);
        EXPECT_EQ(MaskCount(view->SelectionMask()), c.Pixels);
        EXPECT_EQ(view->Selected(), c.Pixels > 0);
        // An empty selection has no box to compare, so only the counts are checked.
        if (c.Pixels == 0) continue;
        TVLMask& m = view->SelectionMask();
        EXPECT_EQ(Rect(m.X1, m.Y1, m.X2, m.Y2), c.Box);
    }
    // The polygon keeps the clamped but exclusive corner 30, while the mask box above ends at 29.
    auto view = BitmapBaseView(100, 100);
    view->Select(-20, -20, 30, 30, vlsmReplace);
    const TPoint* p = view->GetSelectionPoints();
    EXPECT_EQ(p[0], (TPoint{0, 0}));
    EXPECT_EQ(p[1], (TPoint{30, 0}));
    EXPECT_EQ(p[2], (TPoint{30, 30}));
    EXPECT_EQ(p[3], (TPoint{0, 30}));
}

TEST(ViewSelection, RatioFixesTheHeightAndAddingKeepsEarlierShapes) {
    auto view = BitmapBaseView(100, 100);
    // Setting a ratio turns on vlsoSizeable. The height follows the width: width 50 - 10 = 40,
    // times 0.5 gives 20, whatever the asked height of 80.
    view->SetSelectionRatio(0.5);
    EXPECT_TRUE(view->SelectionOptions() & vlsoSizeable);
    view->Select(10, 10, 50, 90, vlsmReplace);
    EXPECT_EQ(view->SelectionPolygon().Y2 - view->SelectionPolygon().Y1, 20);
    // The ratio is switched off so the squares below keep their own heights; the pixel count 100 +
    // 400 depends on that.
    view->SetSelectionRatio(-1);

    view->Select(10, 10, 20, 20, vlsmReplace);
    view->Select(50, 60, 70, 80, vlsmAdd);
    // Adding keeps the first rectangle's four points, appends one separator and then the new four:
    // 4 + 1 + 4 = 9, with the separator at index 4.
    ASSERT_EQ(view->GetSelectionPointCount(), 9);
    EXPECT_TRUE(IsSeparator(view->GetSelectionPoints()[4]));
    const TVLSelectionPolygon& poly = view->SelectionPolygon();
    EXPECT_EQ(Rect(poly.X1, poly.Y1, poly.X2, poly.Y2), Rect(10, 10, 70, 80));
    // The two squares, 10 by 10 and 20 by 20, do not overlap, so their areas simply add up.
    EXPECT_EQ(MaskCount(view->SelectionMask()), 100 + 400);
}

TEST(ViewSelection, MovesStopAtTheBorderOrCutWhatLeaves) {
    struct TCase {
        bool Cut;
        int32_t DX;
        int32_t X1, X2, Pixels;
    };
    // The 20 by 20 box covers x 10..29. A move of +80 without cutting stops at 80..99 and keeps
    // all 400 pixels. With cutting it goes all the way to 90..109 and keeps only 90..99, so 10 *
    // 20 = 200. A move of -50 stops at 0..19. A move of -15 with cutting lands on -5..14 and keeps
    // 0..14, so 15 * 20 = 300.
    const TCase cases[] = {{false, 80, 80, 99, 400},
                           {true, 80, 90, 99, 200},
                           {false, -50, 0, 19, 400},
                           {true, -15, 0, 14, 300}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Cut << " " << c.DX);
        auto view = BitmapBaseView(100, 100);
        if (c.Cut) view->SetSelectionOptions(view->SelectionOptions() | vlsoCutBorders);
        view->Select(10, 10, 30, 30, vlsmReplace);
        view->MoveSelection(c.DX, 0);
        TVLMask& m = view->SelectionMask();
        EXPECT_EQ(m.X1, c.X1);
        EXPECT_EQ(m.X2, c.X2);
        EXPECT_EQ(MaskCount(m), c.Pixels);
    }
}

TEST(ViewSelection, StreamRestoresExactlyAndStaysInsideASmallerBitmap) {
    auto view = BitmapBaseView(100, 100);
    view->Select(10, 20, 40, 60, vlsmReplace);
    view->Select(50, 50, 70, 90, vlsmAdd);
    TMemoryStream stream;
    view->SaveSelectionToStream(stream);
    const std::vector<TPoint> points(view->GetSelectionPoints(),
                                     view->GetSelectionPoints() + view->GetSelectionPointCount());
    // m refers to the view's own mask object; the checks after the load read the same reference,
    // so the load must refill that object in place.
    TVLMask& m = view->SelectionMask();
    const TRect box = Rect(m.X1, m.Y1, m.X2, m.Y2);
    const int32_t pixels = MaskCount(m);
    view->ClearSelection();
    EXPECT_FALSE(view->Selected());
    // The stream is rewound because saving left its position at the end.
    stream.SetPosition(0);
    ASSERT_TRUE(view->LoadSelectionFromStream(stream, 0));
    EXPECT_TRUE(view->Selected());
    EXPECT_EQ(std::vector<TPoint>(view->GetSelectionPoints(),
                                  view->GetSelectionPoints() + view->GetSelectionPointCount()),
              points);
    EXPECT_EQ(Rect(m.X1, m.Y1, m.X2, m.Y2), box);
    EXPECT_EQ(MaskCount(m), pixels);
    EXPECT_FALSE(m.Full);

    // Mode 1: a selection saved on a larger bitmap is moved inside the smaller one.
    auto big = BitmapBaseView(200, 200);
    // This 40 by 40 box at 150..189 does not fit a 100 by 100 picture where it was saved. Mode 1
    // moves it so its far edges sit on 99, giving 60..99, and keeps all 1600 pixels.
    big->Select(150, 150, 190, 190, vlsmReplace);
    TMemoryStream bigStream;
    big->SaveSelectionToStream(bigStream);
    bigStream.SetPosition(0);
    ASSERT_TRUE(view->LoadSelectionFromStream(bigStream, 1));
    EXPECT_EQ(m.GetWidth(), 100);
    EXPECT_EQ(Rect(m.X1, m.Y1, m.X2, m.Y2), Rect(60, 60, 99, 99));
    EXPECT_EQ(MaskCount(m), 1600);
}

TEST(ViewSelection, ChangingLayersKeepsTheSelectionsPlaceInThePicture) {
    auto view = BitmapBaseView(100, 100);
    view->AddLayer();
    // Layer 1 is offset by (20, 10). The box 30..49 drawn on layer 0 therefore lies at 30 - 20 =
    // 10 and 30 - 10 = 20 in layer 1's coordinates.
    view->GetLayer(1)->PosX = 20;
    view->GetLayer(1)->PosY = 10;
    view->SetCurrentLayer(0);
    view->Select(30, 30, 50, 50, vlsmReplace);
    view->SetCurrentLayer(1);
    TVLMask& m = view->SelectionMask();
    EXPECT_EQ(Rect(m.X1, m.Y1, m.X2, m.Y2), Rect(10, 20, 29, 39));
    EXPECT_EQ(MaskCount(m), 400);
    view->SetCurrentLayer(0);
    EXPECT_EQ(Rect(m.X1, m.Y1, m.X2, m.Y2), Rect(30, 30, 49, 49));
    // Switching layers back and forth leaves no saved selections behind.
    EXPECT_EQ(view->SavedSelectionCount(), 0);
}

TEST(ViewSelection, DamagedStreamsAreRefusedAndChangeNothing) {
    auto view = BitmapBaseView(64, 48);
    view->Select(5, 5, 30, 20, vlsmReplace);
    // The stream bytes come from the first rectangle, and a different rectangle is then selected.
    // Any load that wrongly succeeds would therefore change the pixel count checked below.
    const std::vector<uint8_t> bytes = SelectionBytes(*view);
    view->Select(40, 30, 60, 40, vlsmReplace);
    const int32_t pixels = MaskCount(view->SelectionMask());
    // Prefixes of 0, 7, 14 and so on bytes, starting with an empty stream, must all be refused in
    // mode 1 and leave the mask as it was.
    for (size_t len = 0; len < bytes.size(); len += 7) {
        SCOPED_TRACE(len);
        TMemoryStream cut;
        cut.WriteBuffer(bytes.data(), static_cast<int64_t>(len));
        cut.SetPosition(0);
        EXPECT_FALSE(view->LoadSelectionFromStream(cut, 1));
        EXPECT_EQ(MaskCount(view->SelectionMask()), pixels);
    }
    // A point count or mask size far beyond what the stream holds.
    std::vector<uint8_t> lying = bytes;
    lying[8] = 0xFF;
    lying[9] = 0xFF;
    lying[10] = 0xFF;
    lying[11] = 0x0F;
    TMemoryStream ls;
    ls.WriteBuffer(lying.data(), static_cast<int64_t>(lying.size()));
    ls.SetPosition(0);
    // The inflated count is tried in mode 0, the mode the truncation loop above does not use.
    EXPECT_FALSE(view->LoadSelectionFromStream(ls, 0));
    // A fixed seed makes the noise repeat from run to run. Lengths run from 0 to 299 bytes and the
    // modes cycle 0, 1, 2.
    std::mt19937 random(27);
    for (int32_t i = 0; i < 200; ++i) {
        std::vector<uint8_t> noise(random() % 300);
        for (uint8_t& b : noise)
            b = static_cast<uint8_t>(random());
        TMemoryStream ns;
        if (!noise.empty()) ns.WriteBuffer(noise.data(), static_cast<int64_t>(noise.size()));
        ns.SetPosition(0);
        // A refused load must leave the mask untouched. If random bytes happen to parse, the
        // reference rectangle is selected again so later checks still compare against the same
        // count.
        if (!view->LoadSelectionFromStream(ns, static_cast<int32_t>(i % 3)))
            EXPECT_EQ(MaskCount(view->SelectionMask()), pixels);
        else
            view->Select(40, 30, 60, 40, vlsmReplace);
    }
}

TEST(ViewSelection, StreamsWithCoordinatesOffTheBitmapAreRefused) {
    auto view = BitmapBaseView(64, 48);
    view->Select(5, 5, 30, 20, vlsmReplace);
    const std::vector<uint8_t> bytes = SelectionBytes(*view);
    // Four points from offset 12, the polygon box at 44, the mask box at 73.
    struct TCase {
        const char* Name;
        std::vector<std::pair<size_t, int32_t>> Writes;
    };
    // Each point is two 4-byte integers: point 0 at 12/16, point 1 at 20/24, point 2 at 28/32,
    // point 3 at 36/40. The polygon box is X1 44, Y1 48, X2 52, Y2 56, and the mask box is X1 73,
    // Y1 77, X2 81, Y2 85. For example, 65 passes the width 64, and a mask Y2 of 48 passes the
    // last row, 47.
    const TCase cases[] = {
        {"point right of the width", {{12, 65}}},
        {"point above the top", {{16, -1}}},
        {"point below the height", {{32, 49}}},
        {"polygon box reaching the largest integer", {{52, 2147483647}}},
        {"polygon box left of 0", {{44, -3}}},
        {"mask box past the last row", {{85, 48}}},
        {"mask box left of 0", {{73, -1}}},
        {"separator first", {{12, SelectionSeparator}, {16, SelectionSeparator}}},
        {"two separators in a row",
         {{20, SelectionSeparator},
          {24, SelectionSeparator},
          {28, SelectionSeparator},
          {32, SelectionSeparator}}},
    };
    // A second rectangle is selected so that a wrongly accepted stream would show up in the pixel
    // count and in the polygon's X2.
    view->Select(40, 30, 60, 40, vlsmReplace);
    const int32_t pixels = MaskCount(view->SelectionMask());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> damaged = bytes;
        for (const auto& [offset, value] : c.Writes)
            std::memcpy(damaged.data() + offset, &value, 4);
        TMemoryStream ds;
        ds.WriteBuffer(damaged.data(), static_cast<int64_t>(damaged.size()));
        for (int32_t mode = 0; mode < 3; ++mode) {
            // Each mode gets a rewound stream, since a refused load may have read part of it.
            ds.SetPosition(0);
            EXPECT_FALSE(view->LoadSelectionFromStream(ds, mode)) << mode;
            EXPECT_EQ(MaskCount(view->SelectionMask()), pixels);
            EXPECT_EQ(view->SelectionPolygon().X2, 60);
        }
    }
    // The limits themselves are the bitmap's: a box reaching x = 64 and y = 48 is taken.
    std::vector<uint8_t> edge = bytes;
    // Points 1 and 2 get x = 64, points 2 and 3 get y = 48, and the polygon box gets X2 = 64 and
    // Y2 = 48. Polygon coordinates may equal the width and height because they are exclusive
    // edges; the mask box is left as saved.
    for (const auto& [offset, value] : std::vector<std::pair<size_t, int32_t>>{
             {20, 64}, {28, 64}, {32, 48}, {40, 48}, {52, 64}, {56, 48}})
        std::memcpy(edge.data() + offset, &value, 4);
    TMemoryStream es;
    es.WriteBuffer(edge.data(), static_cast<int64_t>(edge.size()));
    es.SetPosition(0);
    EXPECT_TRUE(view->LoadSelectionFromStream(es, 0));
    EXPECT_EQ(view->SelectionPolygon().X2, 64);
}

TEST(ViewSelection, FixedBoxAtTheRightBorderKeepsItsWidth) {
    // A fixed box 20 pixels wide around the mouse x: from x - 10 to x + 9. It moves left only
    // when its right edge would pass the last column (99).
    struct TCase {
        int32_t MouseX, X1, X2;
    };
    // With width 20 the box spans mouse x - 10 to x + 9. Mouse 89 gives 79..98 and mouse 90 gives
    // 80..99. Mouse 91 would give 81..100, so the box is pushed back to 80..99, and every later x
    // gives the same. Height 10 around y 50 gives 45..54.
    const TCase cases[] = {{89, 79, 98}, {90, 80, 99}, {91, 80, 99}, {97, 80, 99}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.MouseX);
        auto view = BitmapBaseView(100, 100);
        view->SelectionFixedWidth = 20;
        view->SelectionFixedHeight = 10;
        // A ratio of 0 turns vlsoSizeable off, so the fixed width and height are used.
        view->SetSelectionRatio(0);
        ASSERT_FALSE(view->SelectionOptions() & vlsoSizeable);
        view->DragRectSelection(c.MouseX, 50, {});
        ASSERT_EQ(view->GetSelectionPointCount(), 4);
        const TPoint* p = view->GetSelectionPoints();
        EXPECT_EQ(p[0], (TPoint{c.X1, 45}));
        EXPECT_EQ(p[2], (TPoint{c.X2, 54}));
    }
}

TEST(ViewSelection, DashesRunFourAndFour) {
    // One row of 40 four-byte pixels is filled with 0x55 so that any pixel the line does not touch
    // is easy to see.
    std::vector<uint8_t> pixels(40 * 4, 0x55);
    uint8_t* rows[1] = {pixels.data()};
    int32_t counter = 0;
    // The counter starts at 0 and advances once per drawn pixel. Pixels with counter mod 8 below 4
    // get the first colour and the rest get the second, and the counter carries the phase into the
    // next line.
    PlotDashedLine(rows, 40, 1, 0, 0, 30, 0, counter, 0x000000, 0xFFFFFF);
    for (int32_t x = 0; x < 30; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(pixels[static_cast<size_t>(x) * 4], (x % 8) < 4 ? 0x00 : 0xFF);
    }
    EXPECT_EQ(pixels[30 * 4], 0x55); // the end point is not drawn
    EXPECT_EQ(counter, 30 % 8);
}

TEST(ViewSelection, TimerPeriodFollowsTheOutlineDrawingTime) {
    // With a period of 210, a drawing time of 100 raises it to 500 while a time of 10 leaves it at
    // 210. With a period of 300, a time of 100 and a third argument of 0, it stays 300.
    EXPECT_EQ(AntsTimerPeriod(210, 100, -20), 500u);
    EXPECT_EQ(AntsTimerPeriod(210, 10, -20), 210u);
    EXPECT_EQ(AntsTimerPeriod(300, 100, 0), 300u);

    TViewOnForm on(100, 100);
    SetImageSize(*on.View, 100, 100);
    on.View->SelectionBase = vlsbBitmap;
    on.View->Select(10, 10, 50, 50, vlsmReplace);
    ASSERT_NE(on.View->AnimationTimer(), nullptr);
    EXPECT_TRUE(on.View->AnimationTimer()->Enabled());
    for (uint32_t elapsed : {100u, 10u}) {
        SCOPED_TRACE(elapsed);
        uint32_t clock = 1000;
        // A fake clock advances by elapsed on each call, so one outline drawing appears to take
        // exactly elapsed.
        on.View->TickCount = [&] {
            const uint32_t now = clock;
            clock += elapsed;
            return now;
        };
        // The interval is reset to 210 before each drawing so that the second pass does not start
        // from the first pass's result.
        on.View->AnimationTimer()->SetInterval(210);
        on.View->DrawSelectionPolygon(nullptr);
        EXPECT_EQ(on.View->AnimationTimer()->Interval(), elapsed == 100 ? 500u : 210u);
    }
}

TEST(ViewSelection, DelayedZoomFilterFiltersAgainFourTicksAfterTheChange) {
    TViewOnForm on(100, 100);
    SetImageSize(*on.View, 300, 300);
    // With delayed filtering, each zoom change sets the delay count to 4.
    on.View->DelayZoomFilter = true;
    on.View->SetZoomFilter(rfTriangle);
    on.View->SetZoom(150);
    on.View->SetZoom(200);
    EXPECT_EQ(on.View->FilterDelayCount(), 4);
    on.View->DrawSelectionPolygon(nullptr);
    ASSERT_NE(on.View->AnimationTimer(), nullptr);
    EXPECT_TRUE(on.View->AnimationTimer()->Enabled());
    // Each call with the timer as sender counts as one tick. Four ticks bring the count to 0,
    // clear the pause and ask for the picture to be composed again with the filter.
    for (int32_t tick = 0; tick < 4; ++tick)
        on.View->DrawSelectionPolygon(on.View->AnimationTimer());
    EXPECT_EQ(on.View->FilterDelayCount(), 0);
    EXPECT_EQ(on.View->AnimationPauseCount(), 0);
    EXPECT_TRUE(on.View->NeedsRecompose());
}

TEST(ViewSelection, PolygonDashesAreWrittenIntoTheWindowSurface) {
    TViewOnForm on(100, 100);
    SetImageSize(*on.View, 100, 100);
    // Painting first gives the window a surface that the dashes can be drawn into.
    on.View->Paint();
    on.View->SelectionBase = vlsbBitmap;
    on.View->AddSelPoint(10, 10);
    on.View->AddSelPoint(60, 10);
    on.View->AddSelPoint(60, 60);
    HDC dc = on.View->Canvas()->Handle();
    // The first edge runs from (10,10) with the dash counter at 0, so x 10..13 are black, 14..17
    // white, 18..21 black and 22..25 white.
    for (int32_t x = 10; x < 26; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(GetPixel(dc, x, 10), ((x - 10) % 8) < 4 ? 0x000000u : 0xFFFFFFu);
    }
}

TEST(ViewSelection, GripsOfTheLargestSizeCoverTheSurface) {
    // The grips' edges lie a grip size on each side of their centres: with the largest size
    // they are far beyond any surface, and the surface lies inside the grips' fill.
    TViewOnForm on(100, 100);
    SetImageSize(*on.View, 100, 100);
    on.View->Paint();
    on.View->SelectionBase = vlsbBitmap;
    // This is the largest 32-bit integer. The grip edges then lie far outside the 100 by 100
    // surface, and the point (30,25), inside the 10..60 by 10..40 selection, must show the grip
    // fill colour.
    on.View->SelectionGripSize = 2147483647;
    on.View->Select(10, 10, 60, 40, vlsmReplace);
    HDC dc = on.View->Canvas()->Handle();
    EXPECT_EQ(GetPixel(dc, 30, 25), static_cast<COLORREF>(on.View->SelectionGripBrushColor));
}

// Seeded grey blobs: regions with holes, diagonal contacts and levels a few steps apart.
void PaintBlobs(TVLBitmap& B, uint32_t Seed) {
    std::mt19937 random(Seed);
    for (int32_t y = 0; y < B.GetHeight(); ++y)
        for (int32_t x = 0; x < B.GetWidth(); ++x) {
            // The values fall in three levels: 0..3, 12..15 and 24..27, with green one higher.
            // Tolerance 0 joins only equal colours, and 3 joins colours within one level. At 15,
            // neighbouring levels can join (0 and 15 differ by 15), but 0 and 24 never do.
            const auto v = static_cast<uint8_t>((random() % 3) * 12 + random() % 4);
            B.SetPixelRGB(x, y, TVLRGB{v, static_cast<uint8_t>(v + 1), v});
        }
}

bool WithinTolerance(const TVLRGB& A, const TVLRGB& B, int32_t Tol) {
    // The channels are promoted to int before subtracting, so the differences are signed and abs
    // gives the distance.
    return std::abs(A.r - B.r) <= Tol && std::abs(A.g - B.g) <= Tol && std::abs(A.b - B.b) <= Tol;
}

// 4-connected pixels within Tol of the seed's colour, breadth first.
std::vector<uint8_t> BreadthFirstRegion(TVLBitmap& B, int32_t X, int32_t Y, int32_t Tol) {
    const int32_t w = B.GetWidth(), h = B.GetHeight();
    const TVLRGB seed = B.GetPixelAsRGB(X, Y);
    std::vector<uint8_t> in(static_cast<size_t>(w) * h, 0);
    std::vector<TPoint> queue{{X, Y}};
    // The seed is marked before the loop so that it is never queued twice.
    in[static_cast<size_t>(Y) * w + X] = 1;
    for (size_t i = 0; i < queue.size(); ++i) {
        // p is copied out because push_back below may reallocate the queue.
        const TPoint p = queue[i];
        for (const TPoint& n : {TPoint{p.X + 1, p.Y}, TPoint{p.X - 1, p.Y}, TPoint{p.X, p.Y + 1},
                                TPoint{p.X, p.Y - 1}}) {
            if (n.X < 0 || n.Y < 0 || n.X >= w || n.Y >= h) continue;
            uint8_t& v = in[static_cast<size_t>(n.Y) * w + n.X];
            if (v != 0 || !WithinTolerance(B.GetPixelAsRGB(n.X, n.Y), seed, Tol)) continue;
            v = 1;
            queue.push_back(n);
        }
    }
    return in;
}

TEST(ViewSelection, WandFillAndGlobalSelectTheRegionAndTheSimilarPixels) {
    for (uint32_t seed = 1; seed <= 4; ++seed)
        for (int32_t tol : {0, 3, 15}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " tolerance " << tol);
            auto view = BitmapBaseView(41, 29);
            TVLBitmap& b = *view->GetVLBitmap();
            PaintBlobs(b, seed);
            // The seed points are (9,7), (18,14), (27,21) and (36,28) for seeds 1 to 4, all inside
            // the 41 by 29 picture.
            const int32_t x = static_cast<int32_t>(seed * 9 % 41),
                          y = static_cast<int32_t>(seed * 7 % 29);
            view->WandTolerance = tol;
            view->WandMode = vlwmFill;
            view->MagicWandSelect(x, y, vlsmReplace);
            const std::vector<uint8_t> region = BreadthFirstRegion(b, x, y, tol);
            TVLMask& m = view->SelectionMask();
            EXPECT_TRUE(view->Selected());
            for (int32_t v = 0; v < 29; ++v)
                for (int32_t u = 0; u < 41; ++u)
                    ASSERT_EQ(m.GetPixel(u, v) != 0, region[static_cast<size_t>(v) * 41 + u] != 0)
                        << u << "," << v;
            view->WandMode = vlwmGlobal;
            // Global mode ignores connectivity: every pixel within tolerance of the seed colour,
            // anywhere in the picture, must be selected.
            view->MagicWandSelect(x, y, vlsmReplace);
            const TVLRGB colour = b.GetPixelAsRGB(x, y);
            for (int32_t v = 0; v < 29; ++v)
                for (int32_t u = 0; u < 41; ++u)
                    ASSERT_EQ(m.GetPixel(u, v) != 0,
                              WithinTolerance(b.GetPixelAsRGB(u, v), colour, tol))
                        << u << "," << v;
        }
}

TEST(ViewSelection, WandPointsOnTheFarEdgesSelectNothingInEveryMode) {
    for (TVLWandMode mode : {vlwmOutline, vlwmFill, vlwmGlobal}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto view = BitmapBaseView(30, 20);
        PaintBlobs(*view->GetVLBitmap(), 5);
        view->WandMode = mode;
        // The view admits the width and the height themselves; the kernels refuse them.
        view->MagicWandSelect(30, 4, vlsmReplace);
        view->MagicWandSelect(4, 20, vlsmReplace);
        view->MagicWandSelect(30, 20, vlsmReplace);
        EXPECT_FALSE(view->Selected());
        EXPECT_TRUE(view->SelectionMask().IsEmpty());
        // The last pixel, (29,19), is valid in every mode and must be part of its own region.
        view->MagicWandSelect(29, 19, vlsmReplace);
        EXPECT_TRUE(view->Selected());
        EXPECT_NE(view->SelectionMask().GetPixel(29, 19), 0);
    }
}

// A picture shown without a selection holds no mask: none at the load, after a cleared selection,
// after a change of size or an empty selection stream; a selection made by a rectangle, a polygon
// or the wand gets one of the picture's size.
TEST(ViewSelection, TheMaskIsMadeOnlyForASelection) {
    // A large picture shows whether a mask is allocated; 0 bits per pixel means no mask has been
    // made.
    auto view = BitmapBaseView(6000, 4000);
    TVLMask& m = view->SelectionMask();
    EXPECT_EQ(m.GetBitsPerPixel(), 0);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.GetPixel(10, 10), 0);
    TMemoryStream empty;
    view->SaveSelectionToStream(empty);
    empty.SetPosition(0);
    // Saving no selection and loading it back succeeds and still makes no mask.
    EXPECT_TRUE(view->LoadSelectionFromStream(empty, 0));
    EXPECT_EQ(m.GetBitsPerPixel(), 0);

    view->Select(10, 20, 40, 60, vlsmReplace);
    // A rectangle makes a 1-bit mask of the whole picture's size, with the inclusive box 10..39 by
    // 20..59.
    EXPECT_EQ(m.GetBitsPerPixel(), 1);
    EXPECT_EQ(m.GetWidth(), 6000);
    EXPECT_EQ(m.GetHeight(), 4000);
    EXPECT_EQ(Rect(m.X1, m.Y1, m.X2, m.Y2), Rect(10, 20, 39, 59));
    view->ClearSelection();
    EXPECT_EQ(m.GetBitsPerPixel(), 0);
    SetImageSize(*view, 5000, 3000);
    EXPECT_EQ(m.GetBitsPerPixel(), 0);

    // The triangle's slanted edge goes from (100,100) to (300,200), so y = 100 + (x - 100) / 2. At
    // x = 250 the edge lies at y 175, so (250,120) is inside. At x = 120 it lies at y 110, so
    // (120,180) is outside.
    view->AddSelPoint(100, 100);
    view->AddSelPoint(300, 100);
    view->AddSelPoint(300, 200);
    view->EndSelect();
    EXPECT_EQ(m.GetWidth(), 5000);
    EXPECT_NE(m.GetPixel(250, 120), 0);
    EXPECT_EQ(m.GetPixel(120, 180), 0);

    view->ClearSelection();
    SetImageSize(*view, 30, 20);
    PaintBlobs(*view->GetVLBitmap(), 5);
    view->WandMode = vlwmFill;
    // After the resize to 30 by 20, a wand selection at the last pixel makes a mask 30 wide.
    view->MagicWandSelect(29, 19, vlsmReplace);
    EXPECT_TRUE(view->Selected());
    EXPECT_EQ(m.GetWidth(), 30);
    EXPECT_NE(m.GetPixel(29, 19), 0);
}

} // namespace
