// The rubber-band layer: which part the mouse grabs, the hover cursors, dragging within size
// limits and through a veto handler, a scaled band, the child layer, and painting.
#include "RasterTesting.h"

#include "raster/RasterLayers.h"

#include "platform/ui/Forms.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace raster {
// Readable failures for locations and drag states.
inline void PrintTo(const TFloatRect& R, std::ostream* Out) {
    *Out << "(" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << ")";
}
// Prints the drag state as its plain number, so a failed comparison shows which state was
// returned.
inline void PrintTo(TDragState State, std::ostream* Out) {
    *Out << "drag state " << static_cast<int>(State);
}
} // namespace raster

using namespace raster;

namespace {

// Centre, sides, corners and frame together; the cases below add a single "Not" bit to this to
// drop one handle, or remove a bit to drop a whole group.
constexpr TRBHandles AllHandles =
    RBHandleBit(rhCenter) | RBHandleBit(rhSides) | RBHandleBit(rhCorners) | RBHandleBit(rhFrame);

// Each test starts with one band at {10, 10, 74, 74} inside a collection with no owner;
// userChanges counts OnUserChange calls, which the drag tests expect once per completed drag.
class RubberBand : public RasterTest {
protected:
    void SetUp() override {
        band = layers.Add<TRubberbandLayer>();
        band->SetLocation({10, 10, 74, 74});
        band->OnUserChange = [this](TObject*) { ++userChanges; };
    }

    // A press, one move and the release through the collection, as an image control routes them.
    void Drag(int32_t FromX, int32_t FromY, int32_t ToX, int32_t ToY) {
        layers.MouseDown(mbLeft, 0, FromX, FromY);
        layers.MouseMove(0, ToX, ToY);
        layers.MouseUp(mbLeft, 0, ToX, ToY);
    }

    TLayerCollection layers{nullptr};
    TRubberbandLayer* band = nullptr;
    int userChanges = 0;
};

// A zero MaxWidth beside MinWidth 10 means no maximum, as DragWithinSizeLimits shows; a band built
// outside any collection starts at {0, 0, 64, 64}.
TEST_F(RubberBand, Defaults) {
    EXPECT_EQ(band->LayerOptions(), 0xA0000000u);
    EXPECT_EQ(band->Handles(), 15);
    EXPECT_EQ(band->HandleSize(), 3);
    EXPECT_EQ(band->FrameStipple(),
              ArrayOfColor32({0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000}));
    EXPECT_EQ(band->MinWidth, 10);
    EXPECT_EQ(band->MaxWidth, 0);
    EXPECT_EQ(band->ChildLayer(), nullptr);
    TRubberbandLayer fresh(nullptr);
    EXPECT_EQ(fresh.Location(), (TFloatRect{0, 0, 64, 64}));
}

// The band covers pixels 10..73; handles reach HandleSize + 1 = 4 pixels around each position.
TEST_F(RubberBand, DragStateByPosition) {
    struct Case {
        TFloatRect location;
        TRBHandles handles;
        int32_t x, y;
        TDragState expected;
    };
    // Right and Bottom are exclusive, so the band covers pixels 10..73 and the side midpoints fall
    // at 41.
    const TFloatRect wide{10, 10, 74, 74};
    // So small that every corner is also near the side midpoints.
    const TFloatRect tiny{0, 0, 8, 8};
    const TRBHandles centreOnly = RBHandleBit(rhCenter);
    // (6, 37) is 4 pixels left of the left edge and 4 above its midpoint, so it still grabs the
    // left side; (5, 41) is 5 away and misses. The move area ends at column 72, so (73, 30), away
    // from any handle, grabs nothing.
    const Case cases[] = {
        {wide, AllHandles, 73, 73, dsSizeBR},
        {wide, AllHandles, 10, 73, dsSizeBL},
        {wide, AllHandles, 73, 10, dsSizeTR},
        {wide, AllHandles, 10, 10, dsSizeTL},
        {wide, AllHandles, 73, 41, dsSizeR},
        {wide, AllHandles, 41, 73, dsSizeB},
        {wide, AllHandles, 10, 41, dsSizeL},
        {wide, AllHandles, 41, 10, dsSizeT},
        {wide, AllHandles, 30, 30, dsMove},
        {wide, AllHandles, 6, 37, dsSizeL},
        {wide, AllHandles, 5, 41, dsNone},
        {wide, AllHandles, 78, 41, dsNone},
        {wide, AllHandles, 72, 30, dsMove},
        {wide, AllHandles, 73, 30, dsNone},
        {wide, AllHandles & ~RBHandleBit(rhCenter), 30, 30, dsNone},
        {wide, AllHandles | RBHandleBit(rhNotLeftSide), 10, 41, dsMove},
        {wide, (AllHandles & ~RBHandleBit(rhCenter)) | RBHandleBit(rhNotLeftSide), 10, 41, dsNone},
        {wide, AllHandles & ~RBHandleBit(rhCorners), 10, 10, dsMove},
        {tiny, AllHandles, 7, 7, dsSizeBR},
        {tiny, AllHandles | RBHandleBit(rhNotBRCorner), 7, 7, dsSizeR},
        {tiny, AllHandles & ~RBHandleBit(rhCorners), 7, 7, dsSizeR},
        {wide, centreOnly, 9, 41, dsNone},
        {wide, centreOnly, 41, 9, dsNone},
        {wide, centreOnly, 10, 41, dsMove},
        {wide, centreOnly, 73, 41, dsNone},
    };
    // GetDragState, HitTest and FindLayerAtPos must agree: a point hits the band exactly when it
    // grabs some part.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "at " << c.x << "," << c.y << " handles " << c.handles);
        band->SetLocation(c.location);
        band->SetHandles(c.handles);
        EXPECT_EQ(band->GetDragState(c.x, c.y), c.expected);
        EXPECT_EQ(band->HitTest(c.x, c.y), c.expected != dsNone);
        EXPECT_EQ(layers.FindLayerAtPos(c.x, c.y, loMouseEvents),
                  c.expected != dsNone ? band : nullptr);
    }
}

// The band's own Cursor shows over its middle, and the sizing cursors show over its sides and
// corners; outside the band the cursor goes back to crDefault.
TEST_F(RubberBand, HoverSetsTheCursorOfEachPart) {
    band->SetCursor(crHandPoint);
    int moveEvents = 0;
    band->OnMouseMove = [&](TObject*, TShiftState, int32_t, int32_t) { ++moveEvents; };
    const struct {
        int32_t x, y;
        TCursor cursor;
    } cases[] = {
        {200, 200, crDefault}, {30, 30, crHandPoint}, {10, 41, crSizeWE},   {73, 41, crSizeWE},
        {41, 10, crSizeNS},    {41, 73, crSizeNS},    {10, 10, crSizeNWSE}, {73, 73, crSizeNWSE},
        {73, 10, crSizeNESW},  {10, 73, crSizeNESW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.x << "," << c.y);
        // The cursor is set to something no case expects, so a cursor left over from the previous
        // case can't pass.
        Screen->SetCursor(crHelp);
        band->MouseMove(0, c.x, c.y);
        EXPECT_EQ(Screen->Cursor(), c.cursor);
    }
    // Hovering alone never reaches the OnMouseMove handler here.
    EXPECT_EQ(moveEvents, 0);
    // Screen is shared by every test, so the cursor is put back.
    Screen->SetCursor(crDefault);
}

// Worked limits: dragging the left edge to 100 stops at 74 - 10 = 64; MaxWidth 50 stops the right
// edge at 10 + 50 = 60; MaxHeight 30 stops the top at 74 - 30 = 44; a move from (30, 30) to (35,
// 45) shifts all edges by (5, 15).
TEST_F(RubberBand, DragWithinSizeLimits) {
    struct Case {
        const char* name;
        float minWidth, maxWidth, maxHeight;
        int32_t fromX, fromY, toX, toY;
        TFloatRect expected;
    };
    const Case cases[] = {
        {"left edge stops at the minimum width", 10, 0, 0, 10, 41, 100, 41, {64, 10, 74, 74}},
        {"left edge has no maximum", 10, 0, 0, 10, 41, -500, 41, {-500, 10, 74, 74}},
        {"right edge stops at the maximum", 10, 50, 0, 73, 41, 200, 41, {10, 10, 60, 74}},
        {"a maximum below the minimum is none", 10, 5, 0, 73, 41, 200, 41, {10, 10, 200, 74}},
        {"a zero maximum is none without a minimum", 0, 0, 0, 73, 41, 200, 41, {10, 10, 200, 74}},
        {"a zero minimum keeps the edges from crossing", 0, 0, 0, 73, 41, 4, 41, {10, 10, 10, 74}},
        {"top edge stops at the minimum height", 10, 0, 0, 41, 10, 41, 70, {10, 64, 74, 74}},
        {"top edge stops at the maximum", 10, 0, 30, 41, 10, 41, -100, {10, 44, 74, 74}},
        {"bottom-right corner", 10, 0, 0, 73, 73, 40, 30, {10, 10, 40, 30}},
        {"move keeps the grab point", 10, 0, 0, 30, 30, 35, 45, {15, 25, 79, 89}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same band, because the previous drag moved it.
        band->SetLocation({10, 10, 74, 74});
        band->MinWidth = c.minWidth;
        band->MaxWidth = c.maxWidth;
        band->MaxHeight = c.maxHeight;
        userChanges = 0;
        Drag(c.fromX, c.fromY, c.toX, c.toY);
        EXPECT_EQ(band->Location(), c.expected);
        EXPECT_EQ(userChanges, 1);
        // Released: a further move only hovers.
        layers.MouseMove(0, c.toX + 3, c.toY + 3);
        EXPECT_EQ(band->Location(), c.expected);
    }
}

// The handler receives the rectangle from before the drag and may rewrite the new one; giving back
// the old rectangle cancels the change and raises no OnUserChange.
TEST_F(RubberBand, ResizingHandlerCanVetoOrAdjust) {
    TFloatRect seenOld;
    TDragState seenState = dsNone;
    band->OnBandResizing = [&](TObject*, const TFloatRect& Old, TFloatRect& New, TDragState State,
                               TShiftState) {
        seenOld = Old;
        seenState = State;
        New = Old;
    };
    Drag(73, 73, 120, 120);
    EXPECT_EQ(band->Location(), (TFloatRect{10, 10, 74, 74}));
    EXPECT_EQ(seenOld, (TFloatRect{10, 10, 74, 74}));
    EXPECT_EQ(seenState, dsSizeBR);
    EXPECT_EQ(userChanges, 0);

    // Only Right is overridden, so the drag to (120, 120) keeps its Bottom of 120 while Right
    // becomes 100.
    band->OnBandResizing = [](TObject*, const TFloatRect&, TFloatRect& New, TDragState,
                              TShiftState) { New.Right = 100; };
    Drag(73, 73, 120, 120);
    EXPECT_EQ(band->Location(), (TFloatRect{10, 10, 100, 120}));
    EXPECT_EQ(userChanges, 1);
}

TEST_F(RubberBand, PressDuringADragIsIgnored) {
    layers.MouseDown(mbLeft, 0, 73, 41);
    // A second press over the middle, sent straight to the band, must not turn the right-edge drag
    // into a move.
    band->MouseDown(mbLeft, 0, 30, 30);
    layers.MouseMove(0, 90, 90);
    // Still the right edge: only the right side follows the mouse.
    EXPECT_EQ(band->Location(), (TFloatRect{10, 10, 90, 74}));
    layers.MouseUp(mbLeft, 0, 90, 90);
}

// Location is in bitmap units: the band follows the mouse in control pixels.
TEST_F(RubberBand, ScaledBandFollowsTheMouse) {
    // The viewport maps bitmap units to control pixels as x * 2 + 5, so {10, 10, 30, 30} shows at
    // {25, 25, 65, 65}.
    layers.OnGetViewportScale = [](TObject*, float& X, float& Y) { X = Y = 2; };
    layers.OnGetViewportShift = [](TObject*, float& X, float& Y) { X = Y = 5; };
    band->SetLocation({10, 10, 30, 30});
    band->SetScaled(true);
    ASSERT_EQ(band->GetAdjustedLocation(), (TFloatRect{25, 25, 65, 65}));

    // A move of (10, 20) control pixels is (5, 10) bitmap units, giving {15, 20, 35, 40}.
    Drag(35, 35, 45, 55);
    EXPECT_EQ(band->Location(), (TFloatRect{15, 20, 35, 40}));
    EXPECT_EQ(band->GetAdjustedLocation(), (TFloatRect{35, 45, 75, 85}));

    band->SetLocation({10, 10, 30, 30});
    // (64, 64) is within reach of the shown bottom-right corner at (65, 65); releasing at (75, 85)
    // maps back to ((75 - 5) / 2, (85 - 5) / 2) = (35, 40).
    Drag(64, 64, 75, 85);
    EXPECT_EQ(band->Location(), (TFloatRect{10, 10, 35, 40}));
    EXPECT_EQ(band->GetAdjustedLocation(), (TFloatRect{25, 25, 75, 85}));
}

TEST_F(RubberBand, SettersNotifyOnlyChanges) {
    int gdiUpdates = 0;
    layers.OnGDIUpdate = [&](TObject*) { ++gdiUpdates; };
    // Sizes below 1 are raised to 1; the call with -7 leaves the size at 1 and so adds no update,
    // hence the single notice.
    band->SetHandleSize(0);
    EXPECT_EQ(band->HandleSize(), 1);
    band->SetHandleSize(-7);
    EXPECT_EQ(band->HandleSize(), 1);
    EXPECT_EQ(gdiUpdates, 1);

    gdiUpdates = 0;
    band->SetHandleFill(0xFFFF0000);
    band->SetHandleFrame(0xFF00FF00);
    band->SetHandles(RBHandleBit(rhFrame));
    band->SetFrameStippleStep(0.5f);
    band->SetFrameStippleCounter(2);
    EXPECT_EQ(gdiUpdates, 5);
    // Setting the same values again raises no further OnGDIUpdate, so the count stays at 5.
    band->SetHandleFill(0xFFFF0000);
    band->SetHandleFrame(0xFF00FF00);
    band->SetHandles(RBHandleBit(rhFrame));
    band->SetFrameStippleStep(0.5f);
    band->SetFrameStippleCounter(2);
    band->SetFrameStipple(ArrayOfColor32({0xFF0000FF}));
    EXPECT_EQ(gdiUpdates, 5);
    EXPECT_EQ(band->FrameStipple(), ArrayOfColor32({0xFF0000FF}));

    // loNoUpdate is dropped from the options given, while the other bits pass through unchanged.
    band->SetLayerOptions(loVisible | loNoUpdate | 0x5);
    EXPECT_EQ(band->LayerOptions(), loVisible | 0x5u);
    band->SetMouseEvents(true);
    EXPECT_EQ(band->LayerOptions() & loNoUpdate, 0u);
}

TEST_F(RubberBand, ChildFollowsAndIsForgottenWhenFreed) {
    auto* child = layers.Add<TPositionedLayer>();
    band->BringToFront();
    child->SetLocation({5, 6, 25, 26});
    child->SetScaled(true);
    // Attaching a child takes over the child's location and Scaled flag; from then on, the band's
    // changes are passed on to the child.
    band->SetChildLayer(child);
    EXPECT_EQ(band->ChildLayer(), child);
    EXPECT_EQ(band->Location(), (TFloatRect{5, 6, 25, 26}));
    EXPECT_TRUE(band->Scaled());

    band->SetScaled(false);
    band->SetLocation({10, 10, 74, 74});
    EXPECT_EQ(child->Location(), (TFloatRect{10, 10, 74, 74}));
    // The band lies above the child, so it takes the press.
    Drag(30, 30, 40, 35);
    EXPECT_EQ(child->Location(), (TFloatRect{20, 15, 84, 79}));

    // Freeing the child clears the band's link, so the next drag moves only the band, from {20,
    // 15, ...} by (5, 5).
    delete child;
    EXPECT_EQ(band->ChildLayer(), nullptr);
    Drag(30, 30, 35, 35);
    EXPECT_EQ(band->Location(), (TFloatRect{25, 20, 89, 84}));

    // A replaced child no longer tells the band, and a freed band no longer listens.
    auto* first = layers.Add<TPositionedLayer>();
    auto* second = layers.Add<TPositionedLayer>();
    band->SetChildLayer(first);
    band->SetChildLayer(second);
    // Only the current child clears the link when it is freed; deleting the band before the second
    // child shows that the child no longer calls back into a freed band.
    delete first;
    EXPECT_EQ(band->ChildLayer(), second);
    delete band;
    delete second;
}

// Two bands that are each other's child form a loop; setting a location must pass it on and then
// stop, and so must a band that is its own child.
TEST_F(RubberBand, ChildChainLeadingBackEnds) {
    auto* other = layers.Add<TRubberbandLayer>();
    band->SetChildLayer(other);
    other->SetChildLayer(band);
    band->SetLocation({1, 2, 30, 40});
    EXPECT_EQ(other->Location(), (TFloatRect{1, 2, 30, 40}));
    band->SetChildLayer(band);
    band->SetLocation({3, 4, 30, 40});
    EXPECT_EQ(band->Location(), (TFloatRect{3, 4, 30, 40}));
}

// Band pixels 10..29 with HandleSize 2: each handle is the square 2 pixels around its position,
// white inside a black outline.
TEST_F(RubberBand, PaintsFrameAndHandles) {
    // With the band at {10, 10, 30, 30} and HandleSize 2, the top-left handle spans pixels 8..11
    // with its outline at 8 and 11, and the bottom-right handle spans 28..31.
    constexpr TColor32 grey = 0xFF808080, white = 0xFFFFFFFF, black = 0xFF000000;
    band->SetLocation({10, 10, 30, 30});
    band->SetHandleSize(2);
    struct Case {
        TRBHandles handles;
        int32_t x, y;
        TColor32 expected;
    };
    const Case cases[] = {
        // Stipple along the top, starting at the top-left: white, white, black, black.
        {AllHandles, 12, 10, black},
        {AllHandles, 13, 10, black},
        {AllHandles, 14, 10, white},
        {AllHandles, 16, 10, black},
        {AllHandles, 15, 15, grey},
        // Corner handles at (10, 10) and (30, 30), side handles at (20, 10) and (10, 20).
        {AllHandles, 8, 8, black},
        {AllHandles, 9, 9, white},
        {AllHandles, 11, 11, black},
        {AllHandles, 31, 31, black},
        {AllHandles, 30, 30, white},
        {AllHandles, 18, 8, black},
        {AllHandles, 19, 9, white},
        {AllHandles, 9, 19, white},
        {AllHandles | RBHandleBit(rhNotTLCorner), 9, 9, grey},
        {AllHandles | RBHandleBit(rhNotTopSide), 19, 9, grey},
        {AllHandles & ~RBHandleBit(rhSides), 19, 9, grey},
        {AllHandles & ~RBHandleBit(rhFrame), 14, 10, grey},
        {RBHandleBit(rhFrame), 9, 9, grey},
        // The pattern runs on from the top edge down the right one.
        {RBHandleBit(rhFrame), 29, 15, white},
        {RBHandleBit(rhFrame), 29, 17, black},
    };
    // A fresh grey buffer for each case means the pixel shows only this painting.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "at " << c.x << "," << c.y << " handles " << c.handles);
        TBitmap32 buffer;
        buffer.SetSize(40, 40);
        buffer.Clear(grey);
        band->SetHandles(c.handles);
        band->DoPaint(buffer);
        EXPECT_EQ(buffer.GetPixel(c.x, c.y), c.expected);
    }
}

// Extreme places, handle sizes and stipple values paint in bounds and end.
TEST_F(RubberBand, PaintsExtremesWithoutHarm) {
    // Cases cover a band 4e9 units wide with the largest handle size, huge, negative and NaN
    // stipple counters, an infinite step, and a tiny step along a huge edge.
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        TFloatRect location;
        int32_t handleSize;
        float counter, step;
    } cases[] = {
        {{-2e9f, -2e9f, 2e9f, 2e9f}, INT32_MAX, 0, 1},
        {{2, 2, 12, 12}, 1, 1e30f, 1},
        {{2, 2, 12, 12}, 1, -1e-9f, 1},
        {{2, 2, 12, 12}, 1, std::nanf(""), 1},
        {{2, 2, 12, 12}, 1, 0, inf},
        {{-2e9f, 2, 2e9f, 12}, 1, 0.5f, 1e-30f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "handle size " << c.handleSize << " counter "
                                          << c.counter << " step " << c.step);
        TBitmap32 buffer;
        buffer.SetSize(16, 16);
        band->SetLocation(c.location);
        band->SetHandleSize(c.handleSize);
        band->SetFrameStippleCounter(c.counter);
        band->SetFrameStippleStep(c.step);
        band->DoPaint(buffer);
        // The painting must return, and pixel (2, 2) must then be opaque.
        EXPECT_EQ(buffer.GetPixel(2, 2) >> 24, 0xFFu);
    }
    // The centre of the widest band, taken without overflow.
    EXPECT_EQ(band->GetDragState(0, 2), dsSizeT);
}

} // namespace
