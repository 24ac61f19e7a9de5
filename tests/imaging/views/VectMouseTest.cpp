// Mouse interaction of the vector-object view driven by window messages on the off-screen
// platform: creating objects, hit testing, click and rubber-band selection, moving and resizing
// by grips, polylines, angles, vertex editing, hover cursors and the end of an interaction on a
// size change.
#include "imaging/views/VLVect.h"

#include "platform/ui/Messages.h"
#include "platform/ui/WinUser.h"
#include "tests/imaging/view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// MAKELPARAM keeps only the low 16 bits of each coordinate, so test coordinates must fit in that
// range.
LPARAM At(int32_t X, int32_t Y) {
    return MAKELPARAM(X, Y);
}

// A W x H vector view on a form showing a W x H image at 100 %, painted once, with the mouse
// parked over the image.
struct TVectOnForm {
    TForm Form{nullptr};
    TVistrelVect* View;
    explicit TVectOnForm(int32_t W = 200, int32_t H = 200) {
        Form.SetBounds(0, 0, W + 40, H + 40);
        View = new TVistrelVect(&Form);
        View->SetBorderStyle(bsNone);
        View->SetParent(&Form);
        View->SetBounds(0, 0, W, H);
        // Creates the window before any message is sent and before ClientToScreen needs it. With
        // the image size equal to the client size at 100 %, client and image coordinates coincide,
        // which the expected boxes rely on.
        View->Handle();
        SetImageSize(*View, W, H);
        View->Paint();
        // The parked pointer sits in the centre, converted to screen coordinates for SetCursorPos.
        int32_t x = W / 2, y = H / 2;
        View->ClientToScreen(x, y);
        SetCursorPos(x, y);
    }
    // MK_LBUTTON is always set; Keys adds modifiers such as MK_SHIFT or MK_CONTROL.
    void Down(int32_t X, int32_t Y, WPARAM Keys = 0) {
        View->Perform(WM_LBUTTONDOWN, MK_LBUTTON | Keys, At(X, Y));
    }
    // A double-click message followed by a release. Callers click first, giving the press,
    // release, double-click, release order the platform produces.
    void DoubleClick(int32_t X, int32_t Y) {
        View->Perform(WM_LBUTTONDBLCLK, MK_LBUTTON, At(X, Y));
        Up(X, Y);
    }
    // Keys defaults to the left button held; tests pass 0 to hover.
    void Move(int32_t X, int32_t Y, WPARAM Keys = MK_LBUTTON) {
        View->Perform(WM_MOUSEMOVE, Keys, At(X, Y));
    }
    void Up(int32_t X, int32_t Y, WPARAM Keys = 0) { View->Perform(WM_LBUTTONUP, Keys, At(X, Y)); }
    void Click(int32_t X, int32_t Y, WPARAM Keys = 0) {
        Down(X, Y, Keys);
        Up(X, Y, Keys);
    }
    // One intermediate move at the integer midpoint: a drag from (10,10) to (40,25) passes (25,17)
    // before the final move and release, all with the same modifiers.
    void Drag(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, WPARAM Keys = 0) {
        Down(X0, Y0, Keys);
        Move((X0 + X1) / 2, (Y0 + Y1) / 2, MK_LBUTTON | Keys);
        Move(X1, Y1, MK_LBUTTON | Keys);
        Up(X1, Y1, Keys);
    }
    // Drawing stores the client vertices that polyline editing hits.
    void Redraw() {
        View->Update();
        View->Paint();
    }
    // The reference points into the view's array, so it is valid only until the next add
    // reallocates it.
    TVLVObject& Object(int32_t hobj) { return *View->GetObjectRecord(hobj); }
    int32_t Add(TVLVObjectKind Kind, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                TBrushStyle Brush = bsSolid) {
        TVLVObject o;
        o.Kind = Kind;
        o.X1 = X1;
        o.Y1 = Y1;
        o.X2 = X2;
        o.Y2 = Y2;
        o.BrushStyle = Brush;
        return View->AddObject(o);
    }
    // The reference box is the bounding box of the vertices, while X1..Y2 is the box the polyline
    // is drawn in. Different boxes scale the drawing: vertices (20,20),(100,20),(100,100) give
    // reference (20,20)-(100,100).
    int32_t AddPolyline(std::vector<TVLVPoint> Points, TRect Box) {
        TVLVObject o;
        o.Kind = vlvkPolyline;
        o.PolyPoints = std::move(Points);
        // Inverted extremes, so the first vertex sets all four sides.
        TRect ref{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (const TVLVPoint& p : o.PolyPoints)
            ref = TRect{std::min(ref.Left, p.X), std::min(ref.Top, p.Y), std::max(ref.Right, p.X),
                        std::max(ref.Bottom, p.Y)};
        o.RefX1 = ref.Left;
        o.RefY1 = ref.Top;
        o.RefX2 = ref.Right;
        o.RefY2 = ref.Bottom;
        o.X1 = Box.Left;
        o.Y1 = Box.Top;
        o.X2 = Box.Right;
        o.Y2 = Box.Bottom;
        return View->AddObject(o);
    }
};

void ExpectBox(const TVLVObject& O, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    EXPECT_EQ(O.X1, X1);
    EXPECT_EQ(O.Y1, Y1);
    EXPECT_EQ(O.X2, X2);
    EXPECT_EQ(O.Y2, Y2);
}

// Without centring, the click point becomes X1,Y1 and the template adds 63 to each: (50,60) gives
// (50,60)-(113,123). With CenterNewObjects the box keeps the width of 63 but its midpoint lies on
// the click, (100,90). Each new object becomes the only selection.
TEST(VectMouse, ClickCreatesATemplateSizedObjectAtOrAroundThePoint) {
    TVectOnForm on;
    on.View->VectorInteract = vliAddBox;
    std::vector<int32_t> created;
    int32_t changes = 0;
    on.View->OnNewObject = [&](TObject*, int32_t hobj) { created.push_back(hobj); };
    on.View->OnVectorialChanged = [&](TObject*) { ++changes; };
    on.Click(50, 60);
    ASSERT_EQ(on.View->ObjectsCount(), 1);
    EXPECT_EQ(on.Object(0).Kind, vlvkBox);
    ExpectBox(on.Object(0), 50, 60, 113, 123);
    EXPECT_EQ(created, std::vector<int32_t>{0});
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{0});
    EXPECT_GE(changes, 1);

    on.View->CenterNewObjects = true;
    on.Click(100, 90);
    ASSERT_EQ(on.View->ObjectsCount(), 2);
    const TVLVObject& centred = on.Object(1);
    EXPECT_EQ(centred.X2 - centred.X1, 63);
    EXPECT_EQ((centred.X1 + centred.X2) / 2, 100);
    EXPECT_EQ((centred.Y1 + centred.Y2) / 2, 90);
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{1});
}

TEST(VectMouse, DragCreatesByKindWithCtrlSnapping) {
    struct TCase {
        TVLVInteract Item;
        TPoint From, To;
        WPARAM Keys;
        TVLVObjectKind Kind;
        TRect Box;
    };
    // A box dragged up-left comes out ordered. Ctrl squares a box with the larger span: (10,10) to
    // (40,25) becomes 30 x 30. An ellipse dragged from (50,50) to (20,40) becomes (20,20)-(50,50).
    // Lines keep their drag direction, and Ctrl snaps a near-horizontal or near-vertical line to
    // the axis.
    const TCase cases[] = {
        {vliAddBox, {40, 25}, {10, 10}, 0, vlvkBox, {10, 10, 40, 25}},
        {vliAddBox, {10, 10}, {40, 25}, MK_CONTROL, vlvkBox, {10, 10, 40, 40}},
        {vliAddEllipse, {50, 50}, {20, 40}, MK_CONTROL, vlvkEllipse, {20, 20, 50, 50}},
        {vliAddLine, {40, 25}, {10, 10}, 0, vlvkLine, {40, 25, 10, 10}},
        {vliAddLine, {10, 10}, {50, 12}, MK_CONTROL, vlvkLine, {10, 10, 50, 10}},
        {vliAddLabelLine, {10, 10}, {12, 60}, MK_CONTROL, vlvkLabelLine, {10, 10, 10, 60}},
        {vliAddRuler, {10, 10}, {90, 30}, 0, vlvkRuler, {10, 10, 90, 30}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Item << " keys " << c.Keys);
        TVectOnForm on;
        on.View->VectorInteract = c.Item;
        on.Drag(c.From.X, c.From.Y, c.To.X, c.To.Y, c.Keys);
        ASSERT_EQ(on.View->ObjectsCount(), 1);
        EXPECT_EQ(on.Object(0).Kind, c.Kind);
        ExpectBox(on.Object(0), c.Box.Left, c.Box.Top, c.Box.Right, c.Box.Bottom);
    }
}

// The template lacks vlvfSizeable, so the drag sizes nothing: the object gets the template's size
// at the release point, (80,90) to (143,153).
TEST(VectMouse, TemplateWithoutSizeableCreatesTemplateSizeAtTheRelease) {
    TVectOnForm on;
    on.View->VectorInteract = vliAddEllipse;
    on.Object(VLV_TEMPLATE).Flags = vlvfSelectable | vlvfMovable | vlvfVisible;
    on.Down(10, 10);
    on.Move(50, 50);
    on.Move(80, 90);
    on.Up(80, 90);
    ASSERT_EQ(on.View->ObjectsCount(), 1);
    ExpectBox(on.Object(0), 80, 90, 143, 153);
}

// A 99-pixel horizontal drag must report sqrt(10001) through OnDragLenEnd and add no object.
TEST(VectMouse, LengthMeasurementReportsAndCreatesNothing) {
    TVectOnForm on;
    on.View->VectorInteract = vliMeasureLength;
    double measured = -1;
    on.View->OnDragLenEnd = [&](TObject*, double Value) { measured = Value; };
    on.Drag(10, 10, 109, 10);
    EXPECT_EQ(on.View->ObjectsCount(), 0);
    EXPECT_NEAR(measured, std::sqrt(100.0 * 100.0 + 1.0), 1e-9);
}

// At 200 % with the view origin at 0,0, client coordinates are twice the image coordinates.
// (15,23) lies 3 below the bottom edge of both clear boxes; on a tie the later object in z-order,
// b, wins.
TEST(VectMouse, HitTestingByKindDistanceAndZOrder) {
    TVectOnForm on;
    on.View->SetZoom(200);
    on.View->SetViewXY(0, 0);
    const int32_t a = on.Add(vlvkBox, 10, 10, 20, 20, bsClear);
    const int32_t b = on.Add(vlvkBox, 10, 10, 20, 20, bsClear);
    double d = 0;
    // Equal distances: the later one in z-order.
    EXPECT_EQ(on.View->FindObjectAt(15, 23, true, d), b);
    EXPECT_DOUBLE_EQ(d, 3);
    // MaxSelectionDistance is in client pixels: 5 is 2.5 image pixels, less than 3, so nothing is
    // found (VLV_ALL). 7 is 3.5, so b is found. -1 removes the limit, and even (90,90) finds b.
    on.View->MaxSelectionDistance = 5; // 2.5 image pixels at 200 %
    EXPECT_EQ(on.View->FindObjectAt(15, 23, true, d), VLV_ALL);
    on.View->MaxSelectionDistance = 7;
    EXPECT_EQ(on.View->FindObjectAt(15, 23, true, d), b);
    on.View->MaxSelectionDistance = -1;
    EXPECT_EQ(on.View->FindObjectAt(90, 90, true, d), b);
    // Unselectable and invisible objects.
    on.Object(b).Flags = vlvfVisible;
    EXPECT_EQ(on.View->FindObjectAt(15, 23, true, d), a);
    EXPECT_EQ(on.View->FindObjectAt(15, 23, false, d), b);
    on.Object(b).Flags = vlvfSelectable;
    EXPECT_EQ(on.View->FindObjectAt(15, 23, false, d), a);
    // The client variant maps through the zoom.
    EXPECT_EQ(on.View->FindObjectAt(30, 46, d), a);
    EXPECT_DOUBLE_EQ(d, 3);

    struct TCase {
        const char* Name;
        TVLVObjectFields Object;
        TPoint P;
        double Distance;
        // The distance to an ellipse outline is an approximation.
        double Tolerance = 1e-9;
    };
    auto make = [](TVLVObjectKind Kind, TRect Box, int32_t Pen, TBrushStyle Brush) {
        TVLVObjectFields o;
        o.Kind = Kind;
        o.X1 = Box.Left;
        o.Y1 = Box.Top;
        o.X2 = Box.Right;
        o.Y2 = Box.Bottom;
        o.PenWidth = Pen;
        o.BrushStyle = Brush;
        return o;
    };
    std::vector<TCase> cases;
    // Pen width 5 gives a half-width of 2.5: a point 2 off the line is inside (0), one 6 off is
    // 3.5 away. A ruler ignores the pen and reads 6. A clear box counts only its outline, 18 to
    // the top edge from (20,18), while text counts as filled.
    cases.push_back(
        {"wide line inside the pen", make(vlvkLine, {0, 0, 40, 0}, 5, bsClear), {20, 2}, 0});
    cases.push_back({"wide line outside", make(vlvkLine, {0, 0, 40, 0}, 5, bsClear), {20, 6}, 3.5});
    cases.push_back(
        {"ruler ignores the pen", make(vlvkRuler, {0, 0, 40, 0}, 5, bsClear), {20, 6}, 6});
    cases.push_back({"clear box inside", make(vlvkBox, {0, 0, 40, 40}, 1, bsClear), {20, 18}, 18});
    cases.push_back({"text is filled", make(vlvkText, {0, 0, 40, 40}, 1, bsClear), {20, 18}, 0});
    cases.push_back(
        {"filled ellipse centre", make(vlvkEllipse, {0, 0, 40, 40}, 1, bsSolid), {20, 20}, 0});
    // An arc is never filled even with bsSolid: the centre of a 40-wide box is 20 from the
    // outline, checked to within 1.
    cases.push_back(
        {"arc never filled", make(vlvkArc, {0, 0, 40, 40}, 1, bsSolid), {20, 20}, 20, 1});
    // Reference (0,0)-(20,20) drawn in (0,0)-(40,40) doubles the square. Closed, (30,30) is inside
    // and reads 0. Open, the closing edge is missing and the nearest segments, x = 40 and y = 40,
    // are 10 away.
    TVLVObjectFields polygon = make(vlvkPolyline, {0, 0, 40, 40}, 1, bsSolid);
    polygon.PolyPoints = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    polygon.RefX2 = polygon.RefY2 = 20; // drawn at twice the size
    polygon.Closed = true;
    cases.push_back({"scaled closed polygon inside", polygon, {30, 30}, 0});
    polygon.Closed = false;
    cases.push_back({"open polyline", polygon, {30, 30}, 10});
    // The huge box shows the box is not used for angles: only the placed points count, and (20,5)
    // is 5 from the segment (0,0)-(40,0).
    TVLVObjectFields angle = make(vlvkAngle, {-1000000, -1000000, 1000000, 1000000}, 1, bsClear);
    angle.AnglePoints = {TVLVPoint{0, 0}, TVLVPoint{40, 0}, TVLVPoint{AngleUnplaced, 0}};
    cases.push_back({"angle through its placed points", angle, {20, 5}, 5});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVLVObject object;
        static_cast<TVLVObjectFields&>(object) = c.Object;
        EXPECT_NEAR(on.View->ObjectDistance(object, c.P.X, c.P.Y), c.Distance, c.Tolerance);
    }
}

// A click selects a, and a Shift-click adds b; each fires the user-select and click events. A
// plain press on an already selected object keeps both until the release, which then reduces the
// selection to a and reports b as deselected.
TEST(VectMouse, ClickSelectionWithShiftAndDeferredRelease) {
    TVectOnForm on;
    on.View->VectorInteract = vliSelectObjects;
    on.View->MaxSelectionDistance = 2;
    const int32_t a = on.Add(vlvkBox, 10, 10, 40, 40);
    const int32_t b = on.Add(vlvkBox, 100, 100, 140, 140);
    std::vector<int32_t> selected, deselected, clicked;
    on.View->OnUserSelectObject = [&](TObject*, int32_t h) { selected.push_back(h); };
    on.View->OnUserDeselectObject = [&](TObject*, int32_t h) { deselected.push_back(h); };
    on.View->OnObjectClick = [&](TObject*, int32_t h) { clicked.push_back(h); };
    on.Click(25, 25);
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{a});
    on.Click(120, 120, MK_SHIFT);
    EXPECT_EQ(on.View->SelectedObjects(), (std::vector<int32_t>{a, b}));
    EXPECT_EQ(selected, (std::vector<int32_t>{a, b}));
    EXPECT_EQ(clicked, (std::vector<int32_t>{a, b}));
    // A selected object clicked without Shift: decided at the release.
    on.Down(25, 25);
    EXPECT_EQ(on.View->SelectedObjects(), (std::vector<int32_t>{a, b}));
    on.Up(25, 25);
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{a});
    EXPECT_EQ(deselected, std::vector<int32_t>{b});
    // Shift-click on a selected object deselects it.
    on.Click(25, 25, MK_SHIFT);
    EXPECT_TRUE(on.View->SelectedObjects().empty());
    EXPECT_EQ(deselected, (std::vector<int32_t>{b, a}));
    // Without selecting on the press the release decides; a click on nothing clears.
    on.View->SelectOnMouseDown = false;
    on.Down(120, 120);
    EXPECT_TRUE(on.View->SelectedObjects().empty());
    on.Up(120, 120);
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{b});
    on.Click(180, 20);
    EXPECT_TRUE(on.View->SelectedObjects().empty());
}

TEST(VectMouse, RubberBandSelectsWhatLiesInsideAndShiftAdds) {
    TVectOnForm on;
    on.View->VectorInteract = vliSelectObjects;
    on.View->MaxSelectionDistance = 2;
    const int32_t a = on.Add(vlvkBox, 10, 10, 40, 40);
    const int32_t b = on.Add(vlvkBox, 100, 100, 140, 140);
    const int32_t c = on.Add(vlvkBox, 150, 20, 180, 50);
    int32_t selectEvents = 0;
    on.View->OnSelectObject = [&](TObject*) { ++selectEvents; };
    // The band from (50,90) to (145,145) encloses only b's 100..140. Shift adds c; a plain band
    // replaces the selection with c.
    on.Drag(50, 90, 145, 145);
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{b});
    EXPECT_GE(selectEvents, 1);
    on.Drag(145, 5, 190, 60, MK_SHIFT);
    EXPECT_EQ(on.View->SelectedObjects(), (std::vector<int32_t>{b, c}));
    on.Drag(145, 5, 190, 60);
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{c});
    // The rectangle is given with reversed corners yet still encloses a (10..40). The call appends
    // a after c rather than replacing the selection.
    on.View->SelectObjectsInRect(VLV_ALL, TRect{45, 45, 0, 0});
    EXPECT_EQ(on.View->SelectedObjects(), (std::vector<int32_t>{c, a}));
}

// On the 200 x 200 image, moving +25 would push the box to x = 215, so with outside objects
// disallowed the whole move is rejected and neither object changes. A move of -10,-5 applies to
// both. Once allowed, +15 moves the box.
TEST(VectMouse, MovingTheSelectionStaysOnTheImageUnlessAllowed) {
    TVectOnForm on;
    on.View->VectorInteract = vliSelectObjects;
    const int32_t box = on.Add(vlvkBox, 150, 150, 190, 190);
    const int32_t line = on.Add(vlvkLine, 120, 170, 140, 180);
    on.View->SelectObject(box);
    on.View->SelectObject(line);
    on.View->AllowOutsideObjects = false;
    on.Drag(170, 170, 195, 170);
    ExpectBox(on.Object(box), 150, 150, 190, 190);
    ExpectBox(on.Object(line), 120, 170, 140, 180);
    on.Drag(170, 170, 160, 165);
    ExpectBox(on.Object(box), 140, 145, 180, 185);
    ExpectBox(on.Object(line), 110, 165, 130, 175);
    on.View->AllowOutsideObjects = true;
    on.Drag(160, 160, 175, 160);
    ExpectBox(on.Object(box), 155, 145, 195, 185);
    // The handler's change holds for this object and the following ones.
    on.View->OnObjectMoveResize = [](TObject*, int32_t, int32_t Grip, int32_t& DX, int32_t&) {
        if (Grip == 3) DX = 0;
    };
    on.Drag(170, 160, 180, 170);
    ExpectBox(on.Object(box), 155, 155, 195, 195);
    ExpectBox(on.Object(line), 125, 175, 145, 185);
}

TEST(VectMouse, ResizingByGripsKeepsTheAspectOnCornerGrips) {
    struct TCase {
        TPoint From, To;
        TRect Box;
    };
    // The box (40, 40)-(120, 80) keeps 2:1 on grips 1, 2, 4 and 5; edge grips move one side.
    const TCase cases[] = {
        {{40, 40}, {60, 45}, {60, 50, 120, 80}},    // grip 1
        {{120, 80}, {140, 120}, {40, 40, 140, 90}}, // grip 2
        {{120, 40}, {100, 10}, {40, 50, 100, 80}},  // grip 4
        {{40, 80}, {20, 100}, {20, 40, 120, 90}},   // grip 5
        {{120, 60}, {140, 70}, {40, 40, 140, 80}},  // grip 7
        {{80, 80}, {90, 100}, {40, 40, 120, 100}},  // grip 9
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.From.X << "," << c.From.Y);
        TVectOnForm on;
        on.View->VectorInteract = vliSelectObjects;
        const int32_t box = on.Add(vlvkBox, 40, 40, 120, 80);
        on.Object(box).KeepAspect = true;
        on.View->SelectObject(box);
        on.Drag(c.From.X, c.From.Y, c.To.X, c.To.Y);
        ExpectBox(on.Object(box), c.Box.Left, c.Box.Top, c.Box.Right, c.Box.Bottom);
    }
}

TEST(VectMouse, PolylinesFinishByClosingMode) {
    // Modes 0 and 1 build the polyline by clicks, and the double-click on the last point adds no
    // fourth vertex. Mode 1 stays open, with no OnNewObject, so the next click adds a fourth
    // vertex to the same object. Mode 2 builds three vertices from one press, drag and release.
    for (const int32_t closing : {0, 1, 2}) {
        SCOPED_TRACE(closing);
        TVectOnForm on;
        on.View->VectorInteract = vliAddPolyline;
        on.View->PolylineClosing = closing;
        std::vector<int32_t> created;
        on.View->OnNewObject = [&](TObject*, int32_t hobj) { created.push_back(hobj); };
        if (closing == 2) {
            on.Down(10, 10);
            on.Move(20, 15);
            on.Move(30, 30);
            on.Up(30, 30);
        } else {
            on.Click(10, 10);
            on.Click(50, 10);
            on.Click(50, 50);
            on.DoubleClick(50, 50);
        }
        ASSERT_EQ(on.View->ObjectsCount(), 1);
        const TVLVObject& poly = on.Object(0);
        EXPECT_EQ(poly.Kind, vlvkPolyline);
        EXPECT_EQ(poly.PolyCount(), 3);
        if (closing == 1) {
            EXPECT_TRUE(created.empty());
            on.Click(10, 50);
            EXPECT_EQ(on.View->ObjectsCount(), 1);
            EXPECT_EQ(on.Object(0).PolyCount(), 4);
            // Mode 1 has no finished object to check.
            continue;
        }
        EXPECT_EQ(created, std::vector<int32_t>{0});
        EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{0});
        // A finished polyline is selected, its box is the vertices' bounds, and the next click
        // starts a second object.
        ExpectBox(poly, 10, 10, closing == 2 ? 30 : 50, closing == 2 ? 30 : 50);
        on.Click(100, 100);
        EXPECT_EQ(on.View->ObjectsCount(), 2);
    }
}

// The first press adds the object with the vertex at index 1 still unplaced, and the second press
// places it. Only the third press finishes the angle and fires OnNewObject. The box's vertical
// span, 90 to 110, is centred on the vertex's y of 100, while its horizontal span runs from the
// first point's x to the third point's x.
TEST(VectMouse, AnglesTakeThreePressesAndABoxAroundTheVertex) {
    TVectOnForm on;
    on.View->VectorInteract = vliAddAngle;
    std::vector<int32_t> created;
    on.View->OnNewObject = [&](TObject*, int32_t hobj) { created.push_back(hobj); };
    on.Click(40, 60);
    ASSERT_EQ(on.View->ObjectsCount(), 1);
    EXPECT_EQ(on.Object(0).AnglePoints[1].X, AngleUnplaced);
    on.Move(90, 90, 0);
    on.Click(100, 100);
    EXPECT_TRUE(created.empty());
    on.Click(160, 90);
    EXPECT_EQ(created, std::vector<int32_t>{0});
    const TVLVObject& angle = on.Object(0);
    EXPECT_EQ(angle.Kind, vlvkAngle);
    EXPECT_EQ(angle.AnglePoints[0].X, 40);
    EXPECT_EQ(angle.AnglePoints[1].Y, 100);
    EXPECT_EQ(angle.AnglePoints[2].X, 160);
    ExpectBox(angle, 40, 90, 160, 110);
    EXPECT_EQ(on.View->SelectedObjects(), std::vector<int32_t>{0});
    on.Click(10, 10);
    EXPECT_EQ(on.View->ObjectsCount(), 2);
}

// Hit testing uses the ClientPoints that painting stores, so each edit is followed by Redraw.
// Pressing at (101,22), near vertex (100,20), and dragging +10,+10 moves the vertex by the offset
// to (110,30) and widens the box to X2 = 110.
TEST(VectMouse, VertexEditingMovesDeletesAndInserts) {
    TVectOnForm on;
    on.View->VectorInteract = vliEditPolyline;
    const int32_t poly = on.AddPolyline({{20, 20}, {100, 20}, {100, 100}}, {20, 20, 100, 100});
    on.View->SelectObject(poly);
    on.Redraw();
    ASSERT_EQ(on.Object(poly).ClientPoints.size(), 3u);
    on.Drag(101, 22, 111, 32);
    EXPECT_EQ(on.Object(poly).PolyPoints[1].X, 110);
    EXPECT_EQ(on.Object(poly).PolyPoints[1].Y, 30);
    ExpectBox(on.Object(poly), 20, 20, 110, 100);
    on.Redraw();
    // A segment click inserts after the segment's first vertex.
    on.Click(60, 25);
    ASSERT_EQ(on.Object(poly).PolyCount(), 4);
    EXPECT_EQ(on.Object(poly).PolyPoints[1].X, 60);
    EXPECT_EQ(on.Object(poly).PolyPoints[1].Y, 25);
    on.Redraw();
    // Ctrl-click deletes a vertex, but never below two.
    on.Click(60, 25, MK_CONTROL);
    EXPECT_EQ(on.Object(poly).PolyCount(), 3);
    on.Redraw();
    on.Click(20, 20, MK_CONTROL);
    EXPECT_EQ(on.Object(poly).PolyCount(), 2);
    on.Redraw();
    on.Click(110, 30, MK_CONTROL);
    EXPECT_EQ(on.Object(poly).PolyCount(), 2);
}

// In a box of zero width, every vertex is drawn at x = 50. The click falls on the drawn segment
// from vertex 1 to vertex 2, so the new vertex is inserted at index 2. Its x maps back to the
// reference left, 20, and its y maps one to one (60), because the vertical reference and box are
// both 20..100.
TEST(VectMouse, InsertingIntoAPolylineSquashedFlat) {
    TVectOnForm on;
    on.View->VectorInteract = vliEditPolyline;
    // Resized to zero width: every vertex is drawn at x = 50.
    const int32_t poly = on.AddPolyline({{20, 20}, {100, 20}, {100, 100}}, {50, 20, 50, 100});
    on.View->SelectObject(poly);
    on.Redraw();
    on.Click(50, 60);
    const TVLVObject& o = on.Object(poly);
    ASSERT_EQ(o.PolyCount(), 4);
    EXPECT_EQ(o.PolyPoints[2].X, 20);
    EXPECT_EQ(o.PolyPoints[2].Y, 60);
    EXPECT_EQ(o.X1, 50);
    EXPECT_EQ(o.X2, 50);
}

TEST(VectMouse, HoverCursorsFollowGripsAndVertices) {
    struct TCase {
        TPoint P;
        WPARAM Keys;
        TCursor Cursor;
    };
    TVectOnForm on;
    on.View->VectorInteract = vliSelectObjects;
    const int32_t box = on.Add(vlvkBox, 50, 50, 150, 150);
    on.View->SelectObject(box);
    // Opposite corners share a value, left and right midpoints share one, top and bottom midpoints
    // share one, the centre has its own, and (190,190), off the box, gets another.
    const TCase grips[] = {
        {{50, 50}, 0, 1786},  {{150, 150}, 0, 1786}, {{100, 100}, 0, 1790}, {{150, 100}, 0, 1789},
        {{50, 100}, 0, 1789}, {{100, 50}, 0, 1787},  {{100, 150}, 0, 1787}, {{150, 50}, 0, 1788},
        {{50, 150}, 0, 1788}, {{190, 190}, 0, 1785},
    };
    for (const TCase& c : grips) {
        SCOPED_TRACE(testing::Message() << c.P.X << "," << c.P.Y);
        on.Move(c.P.X, c.P.Y, c.Keys);
        EXPECT_EQ(on.View->CurrentCursor(), c.Cursor);
    }
    // The box is deselected so that only the polyline's vertices and segment are hit. The cases
    // are near a vertex, near a vertex with Ctrl, on the segment, and away from both.
    on.View->UnSelAllObjects();
    const int32_t poly = on.AddPolyline({{20, 20}, {100, 20}}, {20, 20, 100, 20});
    on.View->SelectObject(poly);
    on.View->VectorInteract = vliEditPolyline;
    on.Redraw();
    const TCase vertices[] = {{{22, 18}, 0, 1790},
                              {{98, 23}, MK_CONTROL, 1792},
                              {{60, 21}, 0, 1791},
                              {{60, 60}, 0, 1785}};
    for (const TCase& c : vertices) {
        SCOPED_TRACE(testing::Message() << c.P.X << "," << c.P.Y);
        on.Move(c.P.X, c.P.Y, c.Keys);
        EXPECT_EQ(on.View->CurrentCursor(), c.Cursor);
    }
}

// The first click selects the text, then the double-click fires OnObjectDblClick and opens the
// editor once. EditedObject reads -1 when nothing is edited. Adding a text object opens the editor
// on it directly.
TEST(VectMouse, DoubleClickAndCreationOpenTheTextEditor) {
    TVectOnForm on;
    on.View->VectorInteract = vliSelectObjects;
    on.View->MaxSelectionDistance = 2;
    const int32_t text = on.Add(vlvkText, 20, 20, 100, 40);
    std::vector<int32_t> doubled;
    int32_t activated = 0;
    on.View->OnObjectDblClick = [&](TObject*, int32_t hobj) { doubled.push_back(hobj); };
    on.View->OnActivateTextEdit = [&](TObject*) { ++activated; };
    on.Click(50, 30);
    on.DoubleClick(50, 30);
    EXPECT_EQ(doubled, std::vector<int32_t>{text});
    EXPECT_EQ(on.View->EditedObject(), text);
    EXPECT_EQ(activated, 1);
    // Any press ends the editing.
    on.Click(150, 150);
    EXPECT_EQ(on.View->EditedObject(), -1);
    on.View->VectorInteract = vliAddText;
    on.Click(120, 120);
    ASSERT_EQ(on.View->ObjectsCount(), 2);
    EXPECT_EQ(on.Object(1).Kind, vlvkText);
    EXPECT_EQ(on.View->EditedObject(), 1);
}

// Records the calls the view makes on an extension; copies share the log.
struct TLoggingExtension : TVLVObjectExtension {
    // The log is shared, so the clone AddObject makes writes into the same log the test kept.
    std::shared_ptr<std::vector<std::string>> Log = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<TVLVObjectExtension> Clone() const override {
        auto copy = std::make_unique<TLoggingExtension>();
        copy->Log = Log;
        return copy;
    }
    void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) override { Log->push_back("down"); }
    void MouseUp(TMouseButton, TShiftState, int32_t, int32_t) override { Log->push_back("up"); }
    void MouseMove(TShiftState, int32_t, int32_t) override { Log->push_back("move"); }
    void MouseEnter() override { Log->push_back("enter"); }
    void MouseLeave() override { Log->push_back("leave"); }
};

// (10,10) is outside. Entering at (60,60) logs enter and move, (70,70) logs move, the click logs
// down and up, and leaving to (150,150) logs leave. OnObjectOver reports only this object, four
// times.
TEST(VectMouse, UserObjectsHearTheMouseAndHoverFiresOver) {
    TVectOnForm on;
    TVLVObject user;
    user.Kind = vlvkUserObject;
    user.X1 = user.Y1 = 50;
    user.X2 = user.Y2 = 100;
    auto extension = std::make_unique<TLoggingExtension>();
    const auto log = extension->Log;
    user.Extension = std::move(extension);
    const int32_t hobj = on.View->AddObject(user);
    std::vector<int32_t> over;
    on.View->OnObjectOver = [&](TObject*, int32_t h) { over.push_back(h); };
    on.Move(10, 10, 0);
    on.Move(60, 60, 0);
    on.Move(70, 70, 0);
    on.Click(70, 70);
    on.Move(150, 150, 0);
    EXPECT_EQ(*log, (std::vector<std::string>{"enter", "move", "move", "down", "up", "leave"}));
    EXPECT_EQ(over, (std::vector<int32_t>{hobj, hobj, hobj, hobj}));
}

// Two clicks leave an unfinished polyline with 2 vertices. The size change ends it, so the next
// click starts a second object instead of adding a third vertex.
TEST(VectMouse, SizeChangeEndsTheInteraction) {
    TVectOnForm on;
    on.View->VectorInteract = vliAddPolyline;
    on.Click(10, 10);
    on.Click(50, 10);
    on.View->SetBounds(0, 0, 180, 180);
    on.Click(60, 60);
    EXPECT_EQ(on.View->ObjectsCount(), 2);
    EXPECT_EQ(on.Object(0).PolyCount(), 2);
}

} // namespace
