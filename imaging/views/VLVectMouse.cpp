// Mouse interaction of the vector-object view: creating objects with rubber-band feedback,
// polylines and angles point by point, hit testing, click and rubber-band selection, moving and
// resizing by grips, polyline vertex editing, hover events, cursors and the mouse calls of
// user-object extensions.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLCanvas.h"
#include "imaging/core/VLHelpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// A box that any added point replaces: the low corner high and the high corner low.
constexpr int32_t EmptyBoxLow = 1000000;
// With EmptyBoxLow as the low corner, the min and max in AddPolylinePoint take the first vertex as
// the whole box. For example, a first vertex at (50,70) gives min(1000000,50)=50 and
// max(-1000000,50)=50, so the box becomes (50,70)-(50,70).
constexpr int32_t EmptyBoxHigh = -1000000;
// This is the starting best distance in FindObjectAt and the result for kinds ObjectDistance does
// not handle. Any real distance is below it, so the value survives only when no object was
// measured.
constexpr double FarAway = 2147483647.0;
// Hit tests treat wider pens as this wide: the distance helpers walk every offset of the pen.
constexpr int32_t HitPenLimit = 64;
// Polyline vertices are hit within this many client pixels on each axis, segments within the
// distance below.
constexpr int32_t VertexSlack = 3;
// SegmentAt compares this with the distance from the client point to the drawn segment, so it is
// in client pixels and does not change with zoom.
constexpr double SegmentSlack = 1.5;
// The view's interaction cursors.
constexpr TCursor CursorMove2 = 1786;
// GripCursor picks among the first five of these by grip number. A vertex of an edited polyline
// shows CursorMove, or CursorCrossMinus with Ctrl, and a segment shows CursorCrossPlus, matching
// what ReleaseVertex does on release: it deletes the vertex or inserts one.
constexpr TCursor CursorMoveY = 1787;
constexpr TCursor CursorMove1 = 1788;
constexpr TCursor CursorMoveX = 1789;
constexpr TCursor CursorMove = 1790;
constexpr TCursor CursorCrossPlus = 1791;
constexpr TCursor CursorCrossMinus = 1792;

// A created object gets the kind paired with the item. vliMeasureLength also drags like a line,
// but CreateOnRelease reports the measured value and adds no object.
struct TCreateItem {
    TVLVInteract Item;
    TVLVObjectKind Kind;
};
// Interaction items that create by dragging, in the order a press picks them.
constexpr TCreateItem CreateItems[] = {
    {vliAddLine, vlvkLine},       {vliAddLabelLine, vlvkLabelLine},
    {vliAddRuler, vlvkRuler},     {vliAddBox, vlvkBox},
    {vliAddEllipse, vlvkEllipse}, {vliAddBitmap, vlvkBitmap},
    {vliAddText, vlvkText},       {vliAddMemo, vlvkMemo},
    {vliMeasureLength, vlvkLine}, {vliAddUserObject, vlvkUserObject}};

// These values are stored in FRubberShape. rsNone means nothing is on screen, so DrawRubber
// returns at once and EraseRubber has nothing to invert.
enum TRubberShape : int32_t { rsNone, rsLine, rsRect, rsEllipse };

// Sums are made in 64 bits and saturated here, so coordinates stick at the int32 limits instead of
// wrapping. For example, INT32_MAX + 5 stays INT32_MAX.
int32_t ClampInt(int64_t V) {
    return static_cast<int32_t>(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX));
}

// Nearest integer (halves to even); 0 for a value that is not a number.
int32_t RoundI(double V) {
    if (std::isnan(V)) return 0;
    // The clamp comes before the cast, because converting an out-of-range double to int32 is
    // undefined. For example, 3e9 becomes 2147483647.
    return static_cast<int32_t>(std::clamp(std::nearbyint(V), -2147483648.0, 2147483647.0));
}

void AddTo(int32_t& V, int32_t D) {
    V = ClampInt(int64_t{V} + D);
}

bool SamePoint(const TPoint& A, const TPoint& B) {
    return A.X == B.X && A.Y == B.Y;
}

// Lines keep the direction they were drawn in and have no corner or edge grips.
bool IsLineKind(TVLVObjectKind Kind) {
    // FindGripAt gives these kinds only end and body grips. Ctrl snapping of an end grip in
    // DragGrips applies only to them, and ReleaseLeft leaves their corners unsorted after a drag.
    return Kind == vlvkLine || Kind == vlvkRuler || Kind == vlvkLabelLine;
}

// Corners are sorted so tests work for objects drawn in any direction. For example, X1=10, Y1=40,
// X2=5, Y2=20 gives (5,20)-(10,40).
TRect OrderedBox(const TVLVObjectFields& O) {
    return TRect{std::min(O.X1, O.X2), std::min(O.Y1, O.Y2), std::max(O.X1, O.X2),
                 std::max(O.Y1, O.Y2)};
}

// Rectangles with inclusive edges.
bool BoxesOverlap(const TRect& A, const TRect& B) {
    // Touching edges count as overlap: boxes sharing only the column x=10 overlap.
    return A.Left <= B.Right && B.Left <= A.Right && A.Top <= B.Bottom && B.Top <= A.Bottom;
}

int32_t HitPen(int32_t Width) {
    return std::min(Width, HitPenLimit);
}

// The scale from a polyline's reference frame to its box, 1 on an axis where the frame is flat,
// as drawing does.
void PolylineScale(const TVLVObjectFields& O, double& SX, double& SY) {
    // For example, a box from X1=100 to X2=300 over a frame from RefX1=10 to RefX2=110 gives SX=2.
    // A frame of zero width would divide by zero, so that axis gets 1.
    SX = O.RefX2 != O.RefX1
             ? (static_cast<double>(O.X2) - O.X1) / (static_cast<double>(O.RefX2) - O.RefX1)
             : 1.0;
    SY = O.RefY2 != O.RefY1
             ? (static_cast<double>(O.Y2) - O.Y1) / (static_cast<double>(O.RefY2) - O.RefY1)
             : 1.0;
}

// These are the vertices in the polyline's reference frame, not where they are drawn. The distance
// helpers receive the frame and scale separately to map them.
std::vector<TPoint> StoredPoints(const TVLVObjectFields& O) {
    std::vector<TPoint> points;
    points.reserve(O.PolyPoints.size());
    for (const TVLVPoint& p : O.PolyPoints)
        points.push_back({p.X, p.Y});
    return points;
}

// After point editing: the box becomes the bounding box of the drawn vertices and the reference
// frame that of the stored ones.
void NormalizePolyline(TVLVObjectFields& O) {
    // Without vertices the loop would leave the INT32_MAX and INT32_MIN starting boxes, which
    // would then be written into the object.
    if (O.PolyPoints.empty()) return;
    // The scale must be read before the loop, because the fields it is computed from are
    // overwritten below.
    double sx = 1, sy = 1;
    PolylineScale(O, sx, sy);
    TRect drawn{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    TRect stored = drawn;
    for (const TVLVPoint& p : O.PolyPoints) {
        // A drawn vertex is X1 + round((p.X - RefX1) * sx), as drawing places it. For example,
        // X1=100, RefX1=10, sx=2 and p.X=15 give x=110.
        const int32_t x =
            ClampInt(O.X1 + int64_t{RoundI((static_cast<double>(p.X) - O.RefX1) * sx)});
        const int32_t y =
            ClampInt(O.Y1 + int64_t{RoundI((static_cast<double>(p.Y) - O.RefY1) * sy)});
        drawn = TRect{std::min(drawn.Left, x), std::min(drawn.Top, y), std::max(drawn.Right, x),
                      std::max(drawn.Bottom, y)};
        stored = TRect{std::min(stored.Left, p.X), std::min(stored.Top, p.Y),
                       std::max(stored.Right, p.X), std::max(stored.Bottom, p.Y)};
    }
    // After this, the new box is the bounding box of where the vertices were drawn, so editing one
    // vertex does not move the others on screen.
    O.X1 = drawn.Left;
    O.Y1 = drawn.Top;
    O.X2 = drawn.Right;
    O.Y2 = drawn.Bottom;
    O.RefX1 = stored.Left;
    O.RefY1 = stored.Top;
    O.RefX2 = stored.Right;
    O.RefY2 = stored.Bottom;
}

// The index of the drawn vertex within the slack of client point (X, Y), -1 for none.
int32_t VertexAt(const TVLVObjectFields& O, int32_t X, int32_t Y) {
    // ClientPoints are compared directly with the client point X, Y. The test is a square of
    // 2*VertexSlack+1 pixels, and the first match wins, so of two overlapping vertices the lower
    // index is picked.
    const auto& points = O.ClientPoints;
    for (size_t i = 0; i < points.size(); ++i)
        if (std::abs(int64_t{X} - points[i].X) <= VertexSlack &&
            std::abs(int64_t{Y} - points[i].Y) <= VertexSlack)
            return static_cast<int32_t>(i);
    return -1;
}

// The index of the first vertex of the drawn segment near client point (X, Y), -1 for none; the
// closing segment of a closed polyline counts.
int32_t SegmentAt(const TVLVObjectFields& O, int32_t X, int32_t Y) {
    const auto& points = O.ClientPoints;
    const auto count = static_cast<int32_t>(points.size());
    // With fewer than two vertices there is no segment.
    if (count < 2) return -1;
    // For a closed polyline the last index pairs with vertex 0 through the modulo below. For
    // example, four closed vertices give segments 0-1, 1-2, 2-3 and 3-0.
    const int32_t segments = O.Closed ? count : count - 1;
    for (int32_t i = 0; i < segments; ++i) {
        const TPoint& a = points[i];
        const TPoint& b = points[(i + 1) % count];
        if (PointToSegmentDistance(X, Y, a.X, a.Y, b.X, b.Y) <= SegmentSlack) return i;
    }
    return -1;
}

// Grip numbers are as FindGripAt assigns them: 1 and 2 are the (X1,Y1) and (X2,Y2) corners, 3 is
// the body, 4 and 5 are the other two corners, 6 to 9 are the left, right, top and bottom edge
// middles, and 10 to 12 are angle points, which fall to the default.
TCursor GripCursor(int32_t Grip) {
    switch (Grip) {
    case 1:
    case 2:
        return CursorMove2;
    case 3:
        return CursorMove;
    case 6:
    case 7:
        return CursorMoveX;
    case 8:
    case 9:
        return CursorMoveY;
    default:
        return CursorMove1;
    }
}

// The point making a square with A: the larger offset on both axes, each axis keeping its own
// direction.
TPoint SquareCorner(TPoint A, TPoint B) {
    // Each axis moves by the larger absolute offset. An axis with zero offset takes the sign of
    // the larger one. For example, A=(0,0) and B=(10,-4) give (10,-10), and B=(0,7) gives (7,7).
    const int64_t dx = int64_t{B.X} - A.X, dy = int64_t{B.Y} - A.Y;
    const int64_t side = std::abs(dy) < std::abs(dx) ? dx : dy;
    const int64_t length = std::abs(side);
    auto along = [&](int64_t Offset) {
        return (Offset != 0 ? Offset : side) < 0 ? -length : length;
    };
    return TPoint{ClampInt(A.X + along(dx)), ClampInt(A.Y + along(dy))};
}

} // namespace

// ---- Hit testing -------------------------------------------------------------------------------

double TVistrelVect::ObjectDistance(const TVLVObject& Object, int32_t X, int32_t Y) {
    // The object's own coordinates and the point are in image pixels. The result is 0 on or inside
    // the parts that count as hit, and grows with the gap otherwise.
    const TVLVObject& o = Object;
    // Wider pens are capped at HitPenLimit before being handed to the helpers.
    const int32_t pen = HitPen(o.PenWidth);
    switch (o.Kind) {
    case vlvkLine:
    case vlvkLabelLine: {
        double d = PointToSegmentDistance(X, Y, o.X1, o.Y1, o.X2, o.Y2);
        // The half-width of a thick pen is taken off. For example, PenWidth 6 turns a distance of
        // 2 into 0 and a distance of 5 into 2.
        if (o.PenWidth > 1) d = o.PenWidth / 2.0 > d ? 0 : d - o.PenWidth / 2.0;
        // A label line is also hit on its filled label box, whichever of the two is nearer.
        if (o.Kind == vlvkLabelLine)
            d = std::min(d, PointToRectDistance(X, Y, o.LabelBox.Left, o.LabelBox.Top,
                                                o.LabelBox.Right, o.LabelBox.Bottom, true, 1));
        return d;
    }
    case vlvkEllipse:
    case vlvkArc:
        return PointToEllipseDistance(X, Y, o.X1, o.Y1, o.X2, o.Y2,
                                      o.Kind == vlvkEllipse && o.BrushStyle != bsClear, pen);
    case vlvkRuler:
        // A ruler is measured to its centre line only, without pen width.
        return PointToSegmentDistance(X, Y, o.X1, o.Y1, o.X2, o.Y2);
    case vlvkPolyline: {
        const std::vector<TPoint> points = StoredPoints(o);
        const auto count = static_cast<int32_t>(points.size());
        double sx = 1, sy = 1;
        PolylineScale(o, sx, sy);
        // For a closed, filled polyline, any point inside gives 0 before the outline distance is
        // measured.
        if (o.Closed && o.BrushStyle != bsClear &&
            PointInScaledPolygon(X, Y, points.data(), count, o.RefX1, o.RefY1, o.X1, o.Y1, sx, sy))
            return 0;
        return PointToPolylineDistance(X, Y, points.data(), count, o.RefX1, o.RefY1, o.X1, o.Y1, sx,
                                       sy, pen, o.Closed);
    }
    case vlvkAngle: {
        TPoint points[3];
        int32_t count = 0;
        // Angle points are taken up to the first unplaced one, so an angle still being built is
        // measured along the part already placed.
        while (count < 3 && o.AnglePoints[count].X != AngleUnplaced) {
            points[count] = {o.AnglePoints[count].X, o.AnglePoints[count].Y};
            ++count;
        }
        return PointToPolylineDistance(X, Y, points, count, 0, 0, 0, 0, 1, 1, 1, false);
    }
    case vlvkBox:
    case vlvkBitmap:
    case vlvkText:
    case vlvkMemo:
    case vlvkUserObject: {
        // Bitmaps, text, memos and user objects are hit anywhere inside. A box is hit inside only
        // with a brush or when SelectTransparentBoxes is set.
        const bool filled = o.Kind != vlvkBox || o.BrushStyle != bsClear || SelectTransparentBoxes;
        return PointToRectDistance(X, Y, o.X1, o.Y1, o.X2, o.Y2, filled, pen);
    }
    default:
        return FarAway;
    }
}

// Objects are scanned from top to bottom of the z order. Only a strictly smaller distance replaces
// the best, so of equal distances the topmost object wins. Objects whose box lies outside the
// shown part of the image are skipped.
int32_t TVistrelVect::FindObjectAt(int32_t X, int32_t Y, bool SelectableOnly, double& Distance) {
    // The part of the image shown, in image pixels; nothing shown means no bound.
    const bool bounded = VisibleClientWidth() > 0 && VisibleClientHeight() > 0;
    const TRect shown = bounded ? TRect{ClientToBitmapX(OffsetX()), ClientToBitmapY(OffsetY()),
                                        ClientToBitmapX(OffsetX() + VisibleClientWidth() - 1),
                                        ClientToBitmapY(OffsetY() + VisibleClientHeight() - 1)}
                                : TRect{};
    // The best distance is reported through Distance even when the index returned is VLV_ALL.
    double best = FarAway;
    int32_t found = VLV_ALL;
    for (auto it = FZOrder.rbegin(); it != FZOrder.rend(); ++it) {
        const TVLVObject& o = FObjects[*it];
        if ((o.Flags & vlvfVisible) == 0) continue;
        if (SelectableOnly && (o.Flags & vlvfSelectable) == 0) continue;
        if (bounded && !BoxesOverlap(OrderedBox(o), shown)) continue;
        const double d = ObjectDistance(o, X, Y);
        if (d < best) {
            best = d;
            found = *it;
        }
    }
    Distance = best;
    // MaxSelectionDistance is in client pixels and is turned into image pixels with 100/ZoomX. For
    // example, 5 at zoom 200 allows 2.5 image pixels. A negative limit or a zoom of zero disables
    // the cut.
    if (MaxSelectionDistance >= 0 && ZoomX() > 0 && best > MaxSelectionDistance * (100.0 / ZoomX()))
        return VLV_ALL;
    return found;
}

// This overload takes client coordinates and counts unselectable objects too. Hover, click and
// user-object lookups use it.
int32_t TVistrelVect::FindObjectAt(int32_t X, int32_t Y, double& Distance) {
    return FindObjectAt(ClientToBitmapX(X), ClientToBitmapY(Y), false, Distance);
}

// X and Y are client pixels. The result is a position in FSelected, not an object index. The first
// selected object showing any grip under the point wins, and Grip receives its number.
int32_t TVistrelVect::FindGripAt(int32_t X, int32_t Y, int32_t& Grip) {
    const TRect image{OffsetX(), OffsetY(), OffsetX() + VisibleClientWidth() - 1,
                      OffsetY() + VisibleClientHeight() - 1};
    const int32_t s = ObjGripSize;
    // Grip squares exclude their right and bottom edges.
    auto on = [&](int32_t GX, int32_t GY) {
        // Widening to 64 bits keeps GX ± s from overflowing. For example, s=4 and GX=100 accept X
        // from 96 to 103.
        return int64_t{X} >= int64_t{GX} - s && int64_t{X} < int64_t{GX} + s &&
               int64_t{Y} >= int64_t{GY} - s && int64_t{Y} < int64_t{GY} + s;
    };
    const int32_t ix = ClientToBitmapX(X), iy = ClientToBitmapY(Y);
    for (size_t pos = 0; pos < FSelected.size(); ++pos) {
        const TVLVObject* o = GetObjectRecord(FSelected[pos]);
        if (o == nullptr) continue;
        const int32_t x1 = BitmapToClientX(o->X1), y1 = BitmapToClientY(o->Y1);
        const int32_t x2 = BitmapToClientX(o->X2), y2 = BitmapToClientY(o->Y2);
        const TRect box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        if (!BoxesOverlap(box, image)) continue;
        int32_t g = 0;
        if (on(x1, y1))
            g = 1;
        else if (on(x2, y2))
            g = 2;
        else if (ObjCenterGrip ? on((box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2)
                               : ObjectDistance(*o, ix, iy) < 1)
            g = 3;
        if (!IsLineKind(o->Kind)) {
            const int32_t mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
            const TPoint others[6] = {{x2, y1}, {x1, y2}, {x1, my}, {x2, my}, {mx, y1}, {mx, y2}};
            for (int32_t i = 0; i < 6; ++i)
                if (on(others[i].X, others[i].Y)) g = 4 + i;
        }
        if (o->Kind == vlvkAngle) {
            int32_t point = 0;
            for (int32_t i = 0; i < 3 && point == 0; ++i) {
                const TVLVPoint& p = o->AnglePoints[i];
                if (p.X != AngleUnplaced && on(BitmapToClientX(p.X), BitmapToClientY(p.Y)))
                    point = 10 + i;
            }
            // On an angle, a grip on a point wins. Any other grip becomes the body grip, so only
            // the points can be dragged alone.
            if (point != 0 || g != 0) g = point != 0 ? point : 3;
        }
        // A label line's label box acts as the end grip 2.
        if (o->Kind == vlvkLabelLine && PointInRect(ix, iy, o->LabelBox.Left, o->LabelBox.Top,
                                                    o->LabelBox.Right, o->LabelBox.Bottom))
            g = 2;
        // An object without vlvfSizeable can only be moved, so any grip becomes the body grip.
        if (g != 0 && (o->Flags & vlvfSizeable) == 0) g = 3;
        if (g != 0) {
            Grip = g;
            return static_cast<int32_t>(pos);
        }
    }
    return VLV_NONE;
}

TVLVObject* TVistrelVect::UserObjectAt(int32_t X, int32_t Y) {
    double d = 0;
    TVLVObject* o = GetObjectRecord(FindObjectAt(X, Y, d));
    // Only an exact hit, at distance 0, on a user object that has an extension is returned. The
    // coordinates are in client pixels.
    if (o == nullptr || d != 0 || o->Kind != vlvkUserObject || !o->Extension) return nullptr;
    return o;
}

TVLVObject* TVistrelVect::EditedPolyline() {
    // Vertex editing works only when exactly one object is selected and it is a polyline.
    if ((VectorInteract & vliEditPolyline) == 0 || FSelected.size() != 1) return nullptr;
    TVLVObject* o = GetObjectRecord(FSelected.front());
    return o != nullptr && o->Kind == vlvkPolyline ? o : nullptr;
}

// ---- Selection ---------------------------------------------------------------------------------

void TVistrelVect::DeselectOthers(int32_t hobj) {
    // The loop runs over a copy, so it does not depend on FSelected staying unchanged while the
    // deselect events run. Only events are fired here; callers clear the selection after.
    const std::vector<int32_t> selected = FSelected;
    for (const int32_t other : selected)
        if (other != hobj) DoUserDeselectObject(other);
}

void TVistrelVect::ClickSelect(TShiftState Shift, int32_t X, int32_t Y, bool OnDown) {
    double d = 0;
    const int32_t hobj = FindObjectAt(ClientToBitmapX(X), ClientToBitmapY(Y), true, d);
    const bool shift = (Shift & ssShift) != 0;
    // With Shift, a click on empty space keeps the selection. An empty selection needs no change
    // and no Update.
    if (hobj < 0) {
        if (shift || FSelected.empty()) return;
        DeselectOthers(VLV_NONE);
        ClearObjectSelection();
    } else if (IsSelObject(hobj) && SelectOnMouseDown && OnDown) {
        FDeferredSelect = true;
        return;
    } else if (!IsSelObject(hobj)) {
        if (!shift) {
            DeselectOthers(hobj);
            ClearObjectSelection();
        }
        SelectObject(hobj);
        DoUserSelectObject(hobj);
    } else if (shift) {
        DoUserDeselectObject(hobj);
        UnSelObject(hobj);
    } else {
        DeselectOthers(hobj);
        ClearObjectSelection();
        SelectObject(hobj);
    }
    Update();
}

void TVistrelVect::SelectObjectsInRect(int32_t hobj, const TRect& Rect) {
    // Rect is in image pixels and may be given with its corners in any order.
    const TRect r{std::min(Rect.Left, Rect.Right), std::min(Rect.Top, Rect.Bottom),
                  std::max(Rect.Left, Rect.Right), std::max(Rect.Top, Rect.Bottom)};
    auto consider = [&](int32_t Index) {
        const TRect b = OrderedBox(FObjects[Index]);
        // An object is taken only when its whole box lies inside the rectangle, and an object
        // already selected is not added twice.
        if (b.Left >= r.Left && b.Right <= r.Right && b.Top >= r.Top && b.Bottom <= r.Bottom &&
            !IsSelObject(Index))
            AddToSelection(Index);
    };
    if (hobj == VLV_ALL) {
        for (const int32_t index : FZOrder)
            consider(index);
    } else if (hobj >= 0 && hobj < ObjectsCount()) {
        consider(hobj);
    }
}

// ---- Moving and resizing -----------------------------------------------------------------------

void TVistrelVect::MoveObject(int32_t hobj, int32_t DX, int32_t DY) {
    // DX and DY are image pixels. Polyline vertices are stored in the reference frame, so moving
    // the box moves the drawn polyline without touching them.
    TVLVObject* o = GetObjectRecord(hobj);
    if (o == nullptr) return;
    AddTo(o->X1, DX);
    AddTo(o->X2, DX);
    AddTo(o->Y1, DY);
    AddTo(o->Y2, DY);
    // Unplaced angle points keep their marker value.
    for (TVLVPoint& p : o->AnglePoints)
        if (p.X != AngleUnplaced) {
            AddTo(p.X, DX);
            AddTo(p.Y, DY);
        }
}

void TVistrelVect::ResizeObject(int32_t hobj, int32_t Grip, int32_t DX, int32_t DY,
                                bool KeepAspect) {
    TVLVObject* o = GetObjectRecord(hobj);
    if (o == nullptr) return;
    switch (Grip) {
    case 1:
        AddTo(o->X1, DX);
        AddTo(o->Y1, DY);
        break;
    case 2:
        AddTo(o->X2, DX);
        AddTo(o->Y2, DY);
        break;
    case 4:
        AddTo(o->X2, DX);
        AddTo(o->Y1, DY);
        break;
    case 5:
        AddTo(o->X1, DX);
        AddTo(o->Y2, DY);
        break;
    case 6:
        AddTo(o->X1, DX);
        break;
    case 7:
        AddTo(o->X2, DX);
        break;
    case 8:
        AddTo(o->Y1, DY);
        break;
    case 9:
        AddTo(o->Y2, DY);
        break;
    case 10:
    case 11:
    case 12: {
        TVLVPoint& p = o->AnglePoints[Grip - 10];
        if (p.X != AngleUnplaced) {
            AddTo(p.X, DX);
            AddTo(p.Y, DY);
        }
        return;
    }
    default:
        return;
    }
    // For aspect keeping, the height follows the current width at the ratio of the box at drag
    // start. For example, a start box of 100 by 50 with width now 80 gives a height of 40. Edge
    // grips 6 to 9 are left as dragged.
    if (!KeepAspect) return;
    const TRect& start = o->DragStartBox;
    const double w = static_cast<double>(o->X2) - o->X1;
    const double w0 = static_cast<double>(start.Right) - start.Left;
    const double h0 = static_cast<double>(start.Bottom) - start.Top;
    // This also returns when the start width is zero, which avoids dividing by it.
    if (w * h0 == 0 || w0 == 0) return;
    if (Grip == 1 || Grip == 4) o->Y1 = RoundI(o->Y2 - w * h0 / w0);
    if (Grip == 2 || Grip == 5) o->Y2 = RoundI(o->Y1 + w * h0 / w0);
}

// ---- Rubber bands ------------------------------------------------------------------------------

TPoint TVistrelVect::ClampToImage(int32_t X, int32_t Y) {
    // X and Y are client pixels, kept within the part of the window the image extent covers. The
    // max with 0 keeps the upper bound at least the lower one, as std::clamp requires, when the
    // extent is empty.
    return TPoint{std::clamp(X, OffsetX(), OffsetX() + std::max(ExtentWidth() - 1, 0)),
                  std::clamp(Y, OffsetY(), OffsetY() + std::max(ExtentHeight() - 1, 0))};
}

// Drawn with the inverting pen on the window, so that drawing it again erases it.
void TVistrelVect::DrawRubber(int32_t Shape, TPoint A, TPoint B) {
    // Without a window handle nothing is drawn or stored, so the later erase draws nothing.
    if (!HandleAllocated() || Shape == rsNone) return;
    TCanvas& canvas = *Canvas();
    const TBrushStyle brushStyle = canvas.Brush()->Style();
    canvas.Pen()->SetMode(pmNot);
    canvas.Pen()->SetWidth(1);
    canvas.Pen()->SetStyle(psSolid);
    canvas.Brush()->SetStyle(bsClear);
    const int32_t l = std::min(A.X, B.X), t = std::min(A.Y, B.Y);
    const int32_t r = std::max(A.X, B.X), b = std::max(A.Y, B.Y);
    if (Shape == rsLine) {
        canvas.MoveTo(A.X, A.Y);
        canvas.LineTo(B.X, B.Y);
    } else if (Shape == rsRect) {
        canvas.Rectangle(l, t, r, b);
    } else {
        canvas.Ellipse(l, t, r, b);
    }
    // The pen mode and brush style are restored so that later painting on the same canvas is not
    // inverted.
    canvas.Pen()->SetMode(pmCopy);
    canvas.Brush()->SetStyle(brushStyle);
    // The shape and points are kept for EraseRubber, which must redraw exactly the same figure.
    FRubberShape = Shape;
    FRubberA = A;
    FRubberB = B;
}

void TVistrelVect::EraseRubber() {
    // Drawing the same figure again with the inverting pen restores the pixels under it. Setting
    // rsNone afterwards makes a second erase a no-op.
    const int32_t shape = FRubberShape;
    DrawRubber(shape, FRubberA, FRubberB);
    FRubberShape = rsNone;
}

// ---- Mouse down --------------------------------------------------------------------------------

void TVistrelVect::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TVistrelView::MouseDown(Button, Shift, X, Y);
    // The next MouseMove is swallowed, so the movement after a double click does not start a drag.
    if ((Shift & ssDouble) != 0) FAfterDblClick = true;
    // A user object under the point receives the press for every button, in client coordinates.
    if (TVLVObject* user = UserObjectAt(X, Y)) user->Extension->MouseDown(Button, Shift, X, Y);
    if (Button == mbLeft && !IsEmpty()) PressLeft(Shift, X, Y);
}

void TVistrelVect::PressLeft(TShiftState Shift, int32_t X, int32_t Y) {
    // A press anywhere ends a running text edit before anything else happens.
    if (FEditedObject >= 0) {
        EndTextEdit();
        FEditedObject = -1;
        Update();
    }
    FEditVertex = FEditSegment = -1;
    FChangedInInteraction = false;
    // The undo state is saved before the press can change anything. MouseUp later calls
    // DropUnchangedObjUndo.
    AutoSaveObjUndo();
    FLeftPressed = true;
    FDragging = FBandSelecting = FDeferredSelect = false;
    FDraggedGrip = 0;
    FDragOffset = TPoint{0, 0};
    // FMousePoint holds the clamped client point, so a click that does not drag creates at the
    // press.
    FMousePoint = ClampToImage(X, Y);
    // The first creation item set in VectorInteract wins, and nothing is added on the press: the
    // object is made on release from the dragged rectangle.
    for (const TCreateItem& item : CreateItems)
        if ((VectorInteract & item.Item) != 0) {
            FCreatingKind = item.Kind;
            FMeasuringLength = item.Item == vliMeasureLength;
            if (FMeasuringLength) SetMeasureHintActive(true, X, Y);
            return;
        }
    // The second press of a double click adds no angle point.
    if ((VectorInteract & vliAddAngle) != 0 && (Shift & ssDouble) == 0)
        PressAngle(Shift, X, Y);
    else if ((VectorInteract & vliAddPolyline) != 0)
        PressPolyline(Shift, X, Y);
    else if ((VectorInteract & vliEditPolyline) != 0)
        PressVertex(X, Y);
    else if ((VectorInteract & vliSelectObjects) != 0)
        PressSelect(Shift, X, Y);
}

void TVistrelVect::PressPolyline(TShiftState Shift, int32_t X, int32_t Y) {
    EraseRubber();
    // With PolylineOutside, points may lie outside the image; otherwise they are clamped to it.
    TPoint p = PolylineOutside ? TPoint{X, Y} : ClampToImage(X, Y);
    if (FNewPolyline < 0 || GetObjectRecord(FNewPolyline) == nullptr) {
        FTemplate.Kind = vlvkPolyline;
        // The empty box makes the first added point become the box; see EmptyBoxLow.
        FTemplate.X1 = FTemplate.Y1 = EmptyBoxLow;
        FTemplate.X2 = FTemplate.Y2 = EmptyBoxHigh;
        FTemplate.PolyPoints.clear();
        FTemplate.RefX1 = FTemplate.RefY1 = EmptyBoxLow;
        FTemplate.RefX2 = FTemplate.RefY2 = EmptyBoxHigh;
        FChangedInInteraction = true;
        FNewPolyline = AddObject(FTemplate);
        AddPolylinePoint(p);
        UnSelAllObjects();
        return;
    }
    // With PolylineClosing 0, a double click finishes the polyline without adding a point.
    if ((Shift & ssDouble) != 0 && PolylineClosing == 0) {
        FinishPolyline();
        return;
    }
    // FLastPolyPoint and p are client pixels, so the 45 degree snap is about the last point as it
    // appears on screen.
    if ((Shift & ssCtrl) != 0) SnapTo45Degrees(FLastPolyPoint.X, FLastPolyPoint.Y, p.X, p.Y);
    AddPolylinePoint(p);
}

void TVistrelVect::AddPolylinePoint(TPoint P) {
    TVLVObject* poly = FNewPolyline >= 0 ? GetObjectRecord(FNewPolyline) : nullptr;
    if (poly == nullptr) return;
    // P is a client point; the vertex is stored in image pixels.
    const TVLVPoint v{ClientToBitmapX(P.X), ClientToBitmapY(P.Y)};
    FLastPolyPoint = P;
    // A point on the same image pixel as the last vertex is dropped. At zoom 400, for example,
    // four client pixels map to one image pixel. FLastPolyPoint is still updated for it.
    if (!poly->PolyPoints.empty() && poly->PolyPoints.back().X == v.X &&
        poly->PolyPoints.back().Y == v.Y)
        return;
    poly->PolyPoints.push_back(v);
    poly->X1 = std::min(poly->X1, v.X);
    poly->Y1 = std::min(poly->Y1, v.Y);
    poly->X2 = std::max(poly->X2, v.X);
    poly->Y2 = std::max(poly->Y2, v.Y);
    // While building, the reference frame equals the box, so the scale is 1 on both axes and the
    // stored vertices are also where they are drawn.
    poly->RefX1 = poly->X1;
    poly->RefY1 = poly->Y1;
    poly->RefX2 = poly->X2;
    poly->RefY2 = poly->Y2;
    Update();
}

void TVistrelVect::FinishPolyline() {
    const int32_t index = FNewPolyline;
    // This is cleared first, so the next press starts a new polyline even if the record is gone.
    FNewPolyline = -1;
    const TVLVObject* poly = GetObjectRecord(index);
    if (index < 0 || poly == nullptr) return;
    // The template keeps the new box, which later creations with the template start from.
    FTemplate.X1 = poly->X1;
    FTemplate.Y1 = poly->Y1;
    FTemplate.X2 = poly->X2;
    FTemplate.Y2 = poly->Y2;
    SelectObject(index);
    DoVectorialChanged();
    FChangedInInteraction = false;
    DoNewObject(index);
    Update();
}

void TVistrelVect::PressAngle(TShiftState Shift, int32_t X, int32_t Y) {
    TPoint p = ClampToImage(X, Y);
    TVLVObject* angle = FNewAngle >= 0 ? GetObjectRecord(FNewAngle) : nullptr;
    // The first press creates the angle with only point 0 placed and an empty box. The second
    // press places point 1, and the third places point 2 and finishes.
    if (angle == nullptr) {
        FTemplate.Kind = vlvkAngle;
        FTemplate.AnglePoints = {TVLVPoint{ClientToBitmapX(p.X), ClientToBitmapY(p.Y)},
                                 TVLVPoint{AngleUnplaced, AngleUnplaced},
                                 TVLVPoint{AngleUnplaced, AngleUnplaced}};
        FTemplate.X1 = FTemplate.Y1 = EmptyBoxLow;
        FTemplate.X2 = FTemplate.Y2 = EmptyBoxHigh;
        FChangedInInteraction = true;
        FNewAngle = AddObject(FTemplate);
        UnSelAllObjects();
        return;
    }
    const int32_t n = angle->AnglePoints[1].X == AngleUnplaced ? 1 : 2;
    if ((Shift & ssCtrl) != 0) {
        const TVLVPoint& previous = angle->AnglePoints[n - 1];
        SnapTo45Degrees(BitmapToClientX(previous.X), BitmapToClientY(previous.Y), p.X, p.Y);
        // The snapped point also replaces the press point, so later code that reads
        // DownPointInImage sees the snapped position.
        DownPointInImage() = p;
    }
    FMousePoint = p;
    angle->AnglePoints[n] = TVLVPoint{ClientToBitmapX(p.X), ClientToBitmapY(p.Y)};
    if (n == 1) {
        Update();
        return;
    }
    const TVLVPoint& v = angle->AnglePoints[1];
    // The box is centred on point 1, with half sizes taken from the larger of the other two
    // points' coordinates. For example, point 1 at (50,50) with (10,80) and (90,20) gives hw=40
    // and hh=30, so the box is (10,20)-(90,80).
    const int64_t hw =
        std::abs(int64_t{v.X} - std::max(angle->AnglePoints[0].X, angle->AnglePoints[2].X));
    const int64_t hh =
        std::abs(int64_t{v.Y} - std::max(angle->AnglePoints[0].Y, angle->AnglePoints[2].Y));
    angle->X1 = FTemplate.X1 = ClampInt(v.X - hw);
    angle->Y1 = FTemplate.Y1 = ClampInt(v.Y - hh);
    angle->X2 = FTemplate.X2 = ClampInt(v.X + hw);
    angle->Y2 = FTemplate.Y2 = ClampInt(v.Y + hh);
    const int32_t index = FNewAngle;
    FNewAngle = -1;
    SelectObject(index);
    DoVectorialChanged();
    DoNewObject(index);
    Update();
}

void TVistrelVect::PressVertex(int32_t X, int32_t Y) {
    const TVLVObject* poly = EditedPolyline();
    if (poly == nullptr) return;
    // A vertex takes precedence; a segment is looked for only when no vertex is near.
    FEditVertex = VertexAt(*poly, X, Y);
    if (FEditVertex < 0) FEditSegment = SegmentAt(*poly, X, Y);
}

void TVistrelVect::PressSelect(TShiftState Shift, int32_t X, int32_t Y) {
    if ((Shift & ssDouble) != 0) {
        DoubleClickSelect(X, Y);
        return;
    }
    int32_t grip = 0;
    int32_t pos = FindGripAt(X, Y, grip);
    // When no grip was found, or only the body of an object without centre grips, the press
    // selects first and then searches again. So a press on an unselected object can drag it at
    // once.
    if ((pos < 0 || (grip == 3 && !ObjCenterGrip)) && SelectOnMouseDown) {
        ClickSelect(Shift, X, Y, true);
        pos = FindGripAt(X, Y, grip);
    }
    if (pos < 0) return;
    FDraggedGrip = grip;
    // The box at drag start is the reference for aspect keeping in ResizeObject.
    for (const int32_t hobj : FSelected)
        if (TVLVObject* o = GetObjectRecord(hobj))
            o->DragStartBox = TRect{o->X1, o->Y1, o->X2, o->Y2};
}

void TVistrelVect::DoubleClickSelect(int32_t X, int32_t Y) {
    double d = 0;
    const int32_t hobj = FindObjectAt(ClientToBitmapX(X), ClientToBitmapY(Y), true, d);
    if (hobj < 0) return;
    // The double-click event fires for any selectable object near enough, but editing starts only
    // for text and memo hit exactly.
    DoObjectDblClick(hobj);
    const TVLVObject* o = GetObjectRecord(hobj);
    if (o == nullptr || (o->Kind != vlvkText && o->Kind != vlvkMemo) || d != 0) return;
    const bool wasSelected = IsSelObject(hobj);
    DeselectOthers(hobj);
    ClearObjectSelection();
    SelectObject(hobj);
    // The select event fires only when the object was not selected before.
    if (!wasSelected) DoUserSelectObject(hobj);
    FEditedObject = hobj;
    StartTextEdit();
}

// ---- Mouse move --------------------------------------------------------------------------------

void TVistrelVect::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    TVistrelView::MouseMove(Shift, X, Y);
    if (FAfterDblClick) {
        FAfterDblClick = false;
        return;
    }
    HideMeasureHint();
    // A move back to the press point does nothing at all, not even hover feedback.
    if (X == DownPointRaw().X && Y == DownPointRaw().Y) return;
    // While the left button drags, the first case that applies handles the move: creation,
    // polyline building, angle preview, vertex editing, grip dragging, then band selection.
    if (FLeftPressed && (Shift & ssLeft) != 0) {
        if (FCreatingKind != vlvkNone)
            DragCreating(Shift, X, Y);
        else if (FNewPolyline >= 0)
            AddPolylinePoint(PolylineOutside ? TPoint{X, Y} : ClampToImage(X, Y));
        else if (FNewAngle >= 0)
            PreviewAngle(X, Y);
        else if (FEditVertex >= 0)
            DragVertex(X, Y);
        else if (FDraggedGrip != 0)
            DragGrips(Shift, X, Y);
        else if ((VectorInteract & vliSelectObjects) != 0 && RubberBandSelect)
            DragBand(X, Y);
    } else {
        HoverMove(Shift, X, Y);
    }
    TrackUserObjects(Shift, X, Y);
    ShowMeasureHint(X, Y);
}

void TVistrelVect::DragCreating(TShiftState Shift, int32_t X, int32_t Y) {
    FDragging = true;
    // A template that cannot be sized only follows the mouse. Both points become equal, so
    // CreateOnRelease gives it the template's own size at the last position.
    if ((FTemplate.Flags & vlvfSizeable) == 0) {
        DownPointInImage() = FMousePoint = ClampToImage(X, Y);
        return;
    }
    EraseRubber();
    ScrollTowardMouse();
    const TVLVObjectKind kind = FCreatingKind;
    TPoint a = DownPointInImage();
    TPoint b = ClampToImage(X, Y);
    // Length measuring starts from FMeasureFrom and follows the unclamped mouse.
    if (FMeasuringLength) {
        a = FMeasureFrom;
        b = TPoint{X, Y};
    }
    const bool ctrl = (Shift & ssCtrl) != 0;
    if (ctrl && (kind == vlvkLine || kind == vlvkLabelLine)) SnapTo45Degrees(a.X, a.Y, b.X, b.Y);
    if (ctrl && (kind == vlvkBox || kind == vlvkEllipse || kind == vlvkUserObject))
        b = SquareCorner(a, b);
    TVLBitmap* bitmap = GetObjBitmap(VLV_TEMPLATE);
    // With aspect keeping, the height follows the template bitmap's ratio. For example, a 200 by
    // 100 bitmap dragged 60 pixels across gives a height of 30.
    if (kind == vlvkBitmap && ((Shift & ssAlt) != 0 || ConstrainAlways || FTemplate.KeepAspect) &&
        bitmap != nullptr && bitmap->GetWidth() > 0)
        b.Y = RoundI(static_cast<double>(bitmap->GetHeight()) / bitmap->GetWidth() *
                         (static_cast<double>(b.X) - a.X) +
                     a.Y);
    FMousePoint = b;
    // A ruler is previewed by repainting and drawing the ruler itself, not by an inverted rubber
    // shape, so EraseRubber has nothing to undo for it.
    if (kind == vlvkRuler) {
        if (!HandleAllocated()) return;
        Paint();
        TVLCanvas canvas(Canvas(), ObjAntialias, true);
        TVLVDrawnBounds bounds;
        DrawRuler(canvas, a.X, a.Y, b.X, b.Y, FTemplate.Font ? &*FTemplate.Font : nullptr, bounds,
                  100.0 / ZoomX(), 100.0 / ZoomY(), FTemplate.RulerType, FTemplate.PenWidth,
                  FTemplate.PenColor, FTemplate.RulerUnit, -1);
        return;
    }
    const bool line = kind == vlvkLine || kind == vlvkLabelLine;
    DrawRubber(line ? rsLine : (kind == vlvkEllipse ? rsEllipse : rsRect), a, b);
}

void TVistrelVect::PreviewAngle(int32_t X, int32_t Y) {
    const TVLVObject* angle = GetObjectRecord(FNewAngle);
    if (angle == nullptr || !HandleAllocated()) return;
    // The view is repainted first, so the previous preview disappears.
    Paint();
    TPoint points[3];
    int32_t count = 0;
    while (count < 3 && angle->AnglePoints[count].X != AngleUnplaced) {
        points[count] = {BitmapToClientX(angle->AnglePoints[count].X),
                         BitmapToClientY(angle->AnglePoints[count].Y)};
        ++count;
    }
    if (count < 3) {
        const TPoint p = ClampToImage(X, Y);
        // Mapping the mouse to image pixels and back puts the preview point on the image pixel
        // that a press there would store.
        points[count++] = {BitmapToClientX(ClientToBitmapX(p.X)),
                           BitmapToClientY(ClientToBitmapY(p.Y))};
    }
    TVLCanvas canvas(Canvas(), ObjAntialias, true);
    TVLVDrawnBounds bounds;
    DrawAngle(canvas, points, count, angle->Font ? &*angle->Font : nullptr, ZoomY() / 100, bounds,
              angle->PenWidth, angle->PenColor);
}

void TVistrelVect::DragGrips(TShiftState Shift, int32_t X, int32_t Y) {
    DoVectorialChangedOnce();
    FDragging = true;
    FObjectDragging = true;
    ScrollTowardMouse();
    TPoint p{X, Y};
    const TVLVObject* first = FSelected.empty() ? nullptr : GetObjectRecord(FSelected.front());
    if ((Shift & ssCtrl) != 0 && first != nullptr && IsLineKind(first->Kind) &&
        (FDraggedGrip == 1 || FDraggedGrip == 2)) {
        // The dragged end turns around the other one.
        const bool start = FDraggedGrip == 1;
        SnapTo45Degrees(BitmapToClientX(start ? first->X2 : first->X1),
                        BitmapToClientY(start ? first->Y2 : first->Y1), p.X, p.Y);
    }
    FMousePoint = p;
    if (ZoomX() <= 0 || ZoomY() <= 0) return;
    // The total offset since the press, in image pixels, is rounded each time, and only the change
    // from the last move is applied, so rounding errors do not add up. At zoom 200, moves of 7 and
    // then 9 client pixels give totals of 4 and 4 (nearbyint rounds halves to even), so the second
    // move changes nothing.
    const TPoint& down = DownPointInImage();
    const TPoint total{RoundI((static_cast<double>(p.X) - down.X) * 100.0 / ZoomX()),
                       RoundI((static_cast<double>(p.Y) - down.Y) * 100.0 / ZoomY())};
    const int32_t incX = ClampInt(int64_t{total.X} - FDragOffset.X);
    const int32_t incY = ClampInt(int64_t{total.Y} - FDragOffset.Y);
    FDragOffset = total;
    if (incX == 0 && incY == 0) return;
    // The selection's bounding box decides whether a move stays on the image.
    TRect bounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const int32_t hobj : FSelected)
        if (const TVLVObject* o = GetObjectRecord(hobj)) {
            const TRect b = OrderedBox(*o);
            bounds = TRect{std::min(bounds.Left, b.Left), std::min(bounds.Top, b.Top),
                           std::max(bounds.Right, b.Right), std::max(bounds.Bottom, b.Bottom)};
        }
    const int64_t width = GetVLBitmap()->GetWidth(), height = GetVLBitmap()->GetHeight();
    const bool keepAspect = (Shift & ssAlt) != 0 || ConstrainAlways;
    int32_t dx = incX, dy = incY;
    // The loop runs over a copy, so the events it fires do not change the loop's range.
    const std::vector<int32_t> selected = FSelected;
    for (const int32_t hobj : selected) {
        DoObjectMoveResize(hobj, FDraggedGrip, dx, dy);
        const TVLVObject* o = GetObjectRecord(hobj);
        if (o == nullptr) continue;
        // Grip 3 moves an object and the other grips resize it. Aspect keeping comes from Alt,
        // ConstrainAlways or the object's own KeepAspect.
        if (FDraggedGrip != 3 && (o->Flags & vlvfSizeable) != 0)
            ResizeObject(hobj, FDraggedGrip, dx, dy, keepAspect || o->KeepAspect);
        const bool inside = int64_t{bounds.Left} + dx >= 0 && int64_t{bounds.Top} + dy >= 0 &&
                            int64_t{bounds.Right} + dx < width &&
                            int64_t{bounds.Bottom} + dy < height;
        if (FDraggedGrip == 3 && (o->Flags & vlvfMovable) != 0 && (AllowOutsideObjects || inside))
            MoveObject(hobj, dx, dy);
    }
    Update();
}

void TVistrelVect::DragVertex(int32_t X, int32_t Y) {
    TVLVObject* poly = EditedPolyline();
    // The vertex index is checked against the current count, since the polyline may have changed
    // since the press.
    if (poly == nullptr || FEditVertex >= poly->PolyCount() || ZoomX() <= 0 || ZoomY() <= 0) return;
    FDragging = true;
    const TPoint p = ClampToImage(X, Y);
    const TPoint& down = DownPointInImage();
    // As in DragGrips, only the change in the total offset since the press is applied, so rounding
    // does not accumulate.
    const TPoint total{RoundI((static_cast<double>(p.X) - down.X) * 100.0 / ZoomX()),
                       RoundI((static_cast<double>(p.Y) - down.Y) * 100.0 / ZoomY())};
    const int32_t incX = ClampInt(int64_t{total.X} - FDragOffset.X);
    const int32_t incY = ClampInt(int64_t{total.Y} - FDragOffset.Y);
    FDragOffset = total;
    if (incX == 0 && incY == 0) return;
    const TRect before = OrderedBox(*poly);
    TVLVPoint& vertex = poly->PolyPoints[FEditVertex];
    AddTo(vertex.X, incX);
    AddTo(vertex.Y, incY);
    NormalizePolyline(*poly);
    const TRect after = OrderedBox(*poly);
    // The repainted area joins the boxes before and after the edit, grown by 8 image pixels so the
    // pen is included. The +1 makes the client rectangle cover its right and bottom pixels.
    constexpr int32_t grow = 8;
    const int32_t l = ClampInt(int64_t{std::min(before.Left, after.Left)} - grow);
    const int32_t t = ClampInt(int64_t{std::min(before.Top, after.Top)} - grow);
    const int32_t r = ClampInt(int64_t{std::max(before.Right, after.Right)} + grow);
    const int32_t b = ClampInt(int64_t{std::max(before.Bottom, after.Bottom)} + grow);
    InvalidateClientRect(TRect{BitmapToClientX(l), BitmapToClientY(t),
                               ClampInt(int64_t{BitmapToClientX(r)} + 1),
                               ClampInt(int64_t{BitmapToClientY(b)} + 1)});
}

void TVistrelVect::DragBand(int32_t X, int32_t Y) {
    FDragging = true;
    FBandSelecting = true;
    EraseRubber();
    ScrollTowardMouse();
    // The band runs from the press point to the mouse clamped to the image, both in client pixels.
    FMousePoint = ClampToImage(X, Y);
    DrawRubber(rsRect, DownPointInImage(), FMousePoint);
}

void TVistrelVect::HoverMove(TShiftState Shift, int32_t X, int32_t Y) {
    // While a polyline is being built, a rubber line joins the last vertex to the mouse, snapped
    // to 45 degrees with Ctrl.
    if (FNewPolyline >= 0) {
        EraseRubber();
        TPoint p = PolylineOutside ? TPoint{X, Y} : ClampToImage(X, Y);
        if ((Shift & ssCtrl) != 0) SnapTo45Degrees(FLastPolyPoint.X, FLastPolyPoint.Y, p.X, p.Y);
        if ((VectorInteract & vliMeasureLength) != 0)
            SetMeasureHintActive(true, FLastPolyPoint.X, FLastPolyPoint.Y);
        DrawRubber(rsLine, FLastPolyPoint, p);
        return;
    }
    if (FNewAngle >= 0) {
        PreviewAngle(X, Y);
        return;
    }
    double d = 0;
    // The hover event goes to the object nearest the pointer, selectable or not.
    const int32_t hobj = FindObjectAt(X, Y, d);
    if (hobj >= 0) DoObjectOver(hobj);
    HoverCursor(Shift, X, Y);
}

void TVistrelVect::HoverCursor(TShiftState Shift, int32_t X, int32_t Y) {
    if (const TVLVObject* poly = EditedPolyline()) {
        // With Ctrl, the cursor over a vertex shows that release will delete it, as ReleaseVertex
        // does.
        if (VertexAt(*poly, X, Y) >= 0)
            SetTempCursor((Shift & ssCtrl) != 0 ? CursorCrossMinus : CursorMove);
        else if (SegmentAt(*poly, X, Y) >= 0)
            SetTempCursor(CursorCrossPlus);
        else
            RestoreCursor();
        return;
    }
    if ((VectorInteract & vliSelectObjects) == 0) return;
    int32_t grip = 0;
    if (FindGripAt(X, Y, grip) >= 0)
        SetTempCursor(GripCursor(grip));
    else
        RestoreCursor();
}

void TVistrelVect::TrackUserObjects(TShiftState Shift, int32_t X, int32_t Y) {
    const TVLVObject* over = UserObjectAt(X, Y);
    // The index is the record's offset within FObjects, or -1 when no user object is under the
    // pointer.
    const int32_t hobj = over != nullptr ? static_cast<int32_t>(over - FObjects.data()) : -1;
    // On a change, the old object receives MouseLeave before the new one receives MouseEnter. The
    // hovered object then receives MouseMove on every move.
    if (hobj != FHoveredObject) {
        const TVLVObject* old = FHoveredObject >= 0 ? GetObjectRecord(FHoveredObject) : nullptr;
        FHoveredObject = hobj;
        if (old != nullptr && old->Extension) old->Extension->MouseLeave();
        const TVLVObject* entered = hobj >= 0 ? GetObjectRecord(hobj) : nullptr;
        if (entered != nullptr && entered->Extension) entered->Extension->MouseEnter();
    }
    const TVLVObject* hovered = FHoveredObject >= 0 ? GetObjectRecord(FHoveredObject) : nullptr;
    if (hovered != nullptr && hovered->Extension) hovered->Extension->MouseMove(Shift, X, Y);
}

// ---- Mouse up ----------------------------------------------------------------------------------

void TVistrelVect::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    TVistrelView::MouseUp(Button, Shift, X, Y);
    // While text is being edited, a left release only ends the press.
    if (Button == mbLeft && FEditedObject >= 0) {
        FLeftPressed = false;
        return;
    }
    // An angle in progress, or a polyline not finished by release (PolylineClosing other than 2),
    // keeps building, so the release does not end it.
    const bool building = (FNewPolyline >= 0 && PolylineClosing != 2) || FNewAngle >= 0;
    if (Button == mbLeft && FLeftPressed) {
        FLeftPressed = false;
        const bool click = X == DownPointRaw().X && Y == DownPointRaw().Y;
        // With vliIgnoreClicks, a release at the press point does nothing, unless selection or
        // perimeter or area measuring is active.
        const bool ignored =
            click && (VectorInteract & vliIgnoreClicks) != 0 &&
            (VectorInteract & (vliSelectObjects | vliMeasurePerimeter | vliMeasureArea)) == 0;
        if (!ignored && !building) ReleaseLeft(Shift, X, Y);
        // All per-press state is reset whether or not the release was handled.
        FCreatingKind = vlvkNone;
        FDraggedGrip = 0;
        FDragging = FObjectDragging = FBandSelecting = FDeferredSelect = false;
        FEditVertex = FEditSegment = -1;
        if (FMeasuringLength) SetMeasureHintActive(false);
        FMeasuringLength = false;
    }
    // The click event fires on every release except the right button's, while no polyline or angle
    // is being built.
    if ((VectorInteract & vliSelectObjects) != 0 && Button != mbRight && !building) {
        double d = 0;
        const int32_t hobj = FindObjectAt(X, Y, d);
        if (hobj >= 0) DoObjectClick(hobj);
    }
    // If nothing changed during the press, the undo state saved by PressLeft is dropped.
    DropUnchangedObjUndo();
    if (TVLVObject* user = UserObjectAt(X, Y)) user->Extension->MouseUp(Button, Shift, X, Y);
    ShowMeasureHint(X, Y);
}

void TVistrelVect::ReleaseLeft(TShiftState Shift, int32_t X, int32_t Y) {
    EraseRubber();
    if (FCreatingKind != vlvkNone) {
        CreateOnRelease();
    } else if (FNewPolyline >= 0) {
        // Finished by the release: the object exists already.
        const int32_t index = FNewPolyline;
        FNewPolyline = -1;
        if (const TVLVObject* poly = GetObjectRecord(index)) {
            FTemplate.X1 = poly->X1;
            FTemplate.Y1 = poly->Y1;
            FTemplate.X2 = poly->X2;
            FTemplate.Y2 = poly->Y2;
            FTemplate.Kind = vlvkPolyline;
            DoVectorialChangedOnce();
            AddCreatedObject(index);
        }
    } else if (FEditVertex >= 0 || FEditSegment >= 0) {
        ReleaseVertex(Shift, X, Y);
    } else if ((VectorInteract & vliSelectObjects) != 0) {
        ReleaseSelect(Shift, X, Y);
    }
    // After a grip drag, the corners of boxed objects are sorted again, so a box dragged past its
    // opposite edge has X1<=X2 and Y1<=Y2. Lines keep their direction. Polylines are skipped,
    // because their box and reference frame map vertices by corner order.
    if (FDraggedGrip != 0 && FDragging) {
        for (const int32_t hobj : FSelected) {
            TVLVObject* o = GetObjectRecord(hobj);
            if (o == nullptr || IsLineKind(o->Kind) || o->Kind == vlvkPolyline) continue;
            const TRect b = OrderedBox(*o);
            o->X1 = b.Left;
            o->Y1 = b.Top;
            o->X2 = b.Right;
            o->Y2 = b.Bottom;
        }
        DoVectorialChanged();
    }
    Update();
    // A drag is fully repainted, so traces of moved objects or inverted shapes do not remain.
    if (FDragging) Invalidate();
}

void TVistrelVect::CreateOnRelease() {
    // Length measuring only reports the value; no object is added.
    if (FMeasuringLength) {
        SetMeasureHintActive(false);
        FMeasuringLength = false;
        if (OnDragLenEnd) OnDragLenEnd(this, LastMeasuredValue());
        return;
    }
    const TPoint a = DownPointInImage(), b = FMousePoint;
    int32_t x1 = ClientToBitmapX(a.X), y1 = ClientToBitmapY(a.Y);
    int32_t x2 = ClientToBitmapX(b.X), y2 = ClientToBitmapY(b.Y);
    // A click without drag gives an object of the template's size, with its corner at the click or
    // centred on it. For example, a 40 by 20 template centred at image (100,100) gives
    // (80,90)-(120,110).
    if (SamePoint(a, b)) {
        const int64_t w = int64_t{FTemplate.X2} - FTemplate.X1;
        const int64_t h = int64_t{FTemplate.Y2} - FTemplate.Y1;
        if (CenterNewObjects) {
            x1 = ClampInt(x1 - w / 2);
            y1 = ClampInt(y1 - h / 2);
        }
        x2 = ClampInt(x1 + w);
        y2 = ClampInt(y1 + h);
    }
    FTemplate.X1 = x1;
    FTemplate.Y1 = y1;
    FTemplate.X2 = x2;
    FTemplate.Y2 = y2;
    FTemplate.Kind = FCreatingKind;
    DoVectorialChangedOnce();
    AddCreatedObject(AddObject(FTemplate));
}

void TVistrelVect::AddCreatedObject(int32_t hobj) {
    UnSelAllObjects();
    DoNewObject(hobj);
    SelectObject(hobj);
    FChangedInInteraction = true;
    const TVLVObject* o = GetObjectRecord(hobj);
    // A new text or memo goes straight into editing when EditTextOnCreate is set. Its change event
    // is then not fired here.
    if (o != nullptr && (o->Kind == vlvkText || o->Kind == vlvkMemo) && EditTextOnCreate) {
        FEditedObject = hobj;
        StartTextEdit();
    } else {
        DoVectorialChanged();
    }
}

void TVistrelVect::ReleaseVertex(TShiftState Shift, int32_t X, int32_t Y) {
    TVLVObject* poly = EditedPolyline();
    if (poly == nullptr) return;
    auto& points = poly->PolyPoints;
    const int32_t count = poly->PolyCount();
    if (FEditVertex >= 0 && FEditVertex < count) {
        // Ctrl with a release on a vertex deletes it, but at least two vertices always remain. A
        // plain release only reports the change when the vertex was dragged.
        if ((Shift & ssCtrl) != 0 && count > 2) {
            points.erase(points.begin() + FEditVertex);
            NormalizePolyline(*poly);
            DoVectorialChanged();
        } else if (FDragging) {
            DoVectorialChanged();
        }
    } else if (FEditSegment >= 0 && FEditSegment < count) {
        double sx = 1, sy = 1;
        PolylineScale(*poly, sx, sy);
        // A polyline squashed flat has scale 0 on that axis: it maps as drawing maps a flat
        // reference frame, with scale 1.
        if (sx == 0 || !std::isfinite(sx)) sx = 1;
        if (sy == 0 || !std::isfinite(sy)) sy = 1;
        const double x = ClientToBitmapX(X), y = ClientToBitmapY(Y);
        // The release point is mapped back into the reference frame, inverting the drawn mapping.
        // For example, X1=100, RefX1=10, sx=2 and an image x of 110 store 15.
        const TVLVPoint vertex{RoundI((x - poly->X1) / sx + poly->RefX1),
                               RoundI((y - poly->Y1) / sy + poly->RefY1)};
        // The new vertex goes between the segment's two vertices; for the closing segment of a
        // closed polyline, it goes after the last vertex.
        points.insert(points.begin() + FEditSegment + 1, vertex);
        NormalizePolyline(*poly);
        DoVectorialChanged();
    }
}

void TVistrelVect::ReleaseSelect(TShiftState Shift, int32_t X, int32_t Y) {
    const TPoint& down = DownPointInImage();
    if (FBandSelecting) {
        // Without Shift the selection is cleared directly, without deselect events, before the
        // objects inside the band are added.
        if ((Shift & ssShift) == 0) FSelected.clear();
        SelectObjectsInRect(VLV_ALL,
                            TRect{ClientToBitmapX(down.X), ClientToBitmapY(down.Y),
                                  ClientToBitmapX(FMousePoint.X), ClientToBitmapY(FMousePoint.Y)});
        if (OnSelectObject) OnSelectObject(this);
        return;
    }
    // A click selects on release only if neither the mouse nor any body drag moved. With
    // SelectOnMouseDown, it also needs the decision to have been deferred on the press.
    const bool still =
        X == DownPointRaw().X && Y == DownPointRaw().Y && SamePoint(FMousePoint, down);
    const bool unmovedGrip =
        FDraggedGrip == 0 || (FDraggedGrip == 3 && FDragOffset.X == 0 && FDragOffset.Y == 0);
    if (still && unmovedGrip && (!SelectOnMouseDown || FDeferredSelect))
        ClickSelect(Shift, X, Y, false);
}

void TVistrelVect::Resize() {
    TVistrelView::Resize();
    // Any press, drag, rubber band or object being built is abandoned when the view is resized.
    CancelInteraction();
}
