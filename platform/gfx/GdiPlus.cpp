// The anti-aliased drawing interface: outlines of solid fills and of pens are turned into
// coverage by the scanline rasteriser and painted straight onto the device context's surface, so
// that the work follows the visible part of the shape's outline and area; hatched fills go
// through the toolkit's raster painter on a layer laid over the surface span by span. Shapes of
// straight edges (solid fills, lines, and most pens along polygons, polylines and rectangles)
// get their outlines made here, point for point as the toolkit's paths and stroker make them;
// curves and the other pens go through the toolkit's paths and stroker.
#include "platform/gfx/GdiPlus.h"

#include "platform/gfx/PathRaster.h"
#include "platform/gfx/QtPaint.h"
#include "platform/gfx/QtRuntime.h"

#include <QPainter>
#include <QPainterPath>

#include <atomic>
#include <cmath>
#include <vector>

using namespace platform::detail;

bool GdiPlusByteCompose = true;

class GpGraphics {
public:
    HDC Dc = nullptr;
    GpSmoothingMode Smoothing = SmoothingModeDefault;
};

class GpPen {
public:
    ARGB Color = 0;
    REAL Width = 1;
    GpDashStyle Dash = DashStyleSolid;
    QList<qreal> Pattern;
    GpLineJoin Join = LineJoinMiter;
};

class GpBrush {
public:
    bool Hatched = false;
    GpHatchStyle Hatch = HatchStyleHorizontal;
    ARGB Fore = 0;
    ARGB Back = 0;
};

class GpPath {
public:
    QPainterPath Shape;
    bool FigureStarted = false;
};

namespace {

std::atomic<int32_t> StartupCount{0};
std::atomic<uintptr_t> NextToken{1};

bool Started() {
    return StartupCount.load() > 0;
}

QColor ToQColor(ARGB c) {
    return QColor::fromRgba(c);
}

QPen MakeQPen(const GpPen& pen) {
    QPen q(ToQColor(pen.Color), pen.Width <= 0 ? 1.0 : pen.Width);
    q.setCapStyle(Qt::FlatCap);
    static const Qt::PenJoinStyle joins[] = {Qt::MiterJoin, Qt::BevelJoin, Qt::RoundJoin,
                                             Qt::SvgMiterJoin};
    q.setJoinStyle(joins[std::clamp<int32_t>(pen.Join, 0, 3)]);
    // Dash lengths in pen widths, as the interface defines its styles.
    static const QList<qreal> patterns[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
    if (pen.Dash == DashStyleCustom && !pen.Pattern.isEmpty())
        q.setDashPattern(pen.Pattern);
    else if (pen.Dash > DashStyleSolid && pen.Dash < DashStyleCustom)
        q.setDashPattern(patterns[pen.Dash]);
    return q;
}

QBrush MakeQBrush(const GpBrush& brush) {
    if (!brush.Hatched) return QBrush(ToQColor(brush.Fore));
    QImage tile(8, 8, QImage::Format_ARGB32_Premultiplied);
    const uint8_t* pattern = HatchPattern(brush.Hatch);
    const QRgb fore = qPremultiply(brush.Fore);
    const QRgb back = qPremultiply(brush.Back);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            tile.setPixel(x, y, ((pattern[y] >> (7 - x)) & 1) ? fore : back);
    QBrush q(tile);
    // The painter works half a pixel off the surface grid (see Paint); the tile must not.
    q.setTransform(QTransform::fromTranslate(-0.5, -0.5));
    return q;
}

// Cubic pieces are split until their control points lie this close to their chord (pixels).
constexpr double Flatness = 0.5;
constexpr int CubicDepth = 24;

// Adds the pixels a cubic from P0 to P3 may reach: the chord of each flat piece, the control
// polygon's every side where splitting stops; pieces beside the box reduce to a vertical edge.
void AddCubic(TRowSpans& Spans, const QPointF (&P)[4], int Depth) {
    const TRect& box = Spans.Box();
    double top = P[0].y(), bottom = top, left = P[0].x(), right = left;
    for (const QPointF& p : P) {
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
        left = std::min(left, p.x());
        right = std::max(right, p.x());
    }
    if (!std::isfinite(top + bottom + left + right)) return;
    if (bottom + 4 < box.Top || top - 4 > box.Bottom) return;
    if (right + 4 < box.Left || left - 4 > box.Right) {
        const double side = right + 4 < box.Left ? left : right;
        Spans.AddSegment(side, top, side, bottom);
        return;
    }
    const QPointF chord = P[3] - P[0];
    const double length = QPointF::dotProduct(chord, chord);
    auto flat = [&](const QPointF& p) {
        const QPointF d = p - P[0];
        if (length == 0) return QPointF::dotProduct(d, d) <= Flatness * Flatness;
        const double cross = chord.x() * d.y() - chord.y() * d.x();
        return cross * cross <= Flatness * Flatness * length;
    };
    if (flat(P[1]) && flat(P[2])) {
        Spans.AddSegment(P[0].x(), P[0].y(), P[3].x(), P[3].y());
        return;
    }
    if (Depth >= CubicDepth) {
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                Spans.AddSegment(P[i].x(), P[i].y(), P[j].x(), P[j].y());
        return;
    }
    const QPointF a = (P[0] + P[1]) / 2, b = (P[1] + P[2]) / 2, c = (P[2] + P[3]) / 2;
    const QPointF ab = (a + b) / 2, bc = (b + c) / 2, middle = (ab + bc) / 2;
    AddCubic(Spans, {P[0], a, ab, middle}, Depth + 1);
    AddCubic(Spans, {middle, bc, c, P[3]}, Depth + 1);
}

// Calls Line(From, To) for each straight edge of a fill of Path and Curve(P) for each cubic
// from P[0] to P[3], each figure closed, in surface pixels.
template <class TLine, class TCurve>
void ForEachEdge(const QPainterPath& Path, TLine&& Line, TCurve&& Curve) {
    // Pixel centres sit at whole coordinates in the path and at half ones on the surface.
    auto at = [](const QPainterPath::Element& e) { return QPointF(e.x + 0.5, e.y + 0.5); };
    QPointF start, current;
    bool figure = false;
    auto line = [&](const QPointF& to) {
        if (figure) Line(current, to);
        current = to;
    };
    const int count = Path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = Path.elementAt(i);
        if (e.isMoveTo()) {
            line(start);
            start = current = at(e);
            figure = true;
        } else if (e.isLineTo()) {
            line(at(e));
        } else if (e.isCurveTo() && i + 2 < count) {
            const QPointF curve[4] = {current, at(e), at(Path.elementAt(i + 1)),
                                      at(Path.elementAt(i + 2))};
            Curve(curve);
            current = curve[3];
            i += 2;
        }
    }
    line(start);
}

// Adds the pixels a fill of Path may paint: every edge, each figure closed, in surface pixels.
void AddOutline(TRowSpans& Spans, const QPainterPath& Path) {
    ForEachEdge(
        Path,
        [&](const QPointF& from, const QPointF& to) {
            Spans.AddSegment(from.x(), from.y(), to.x(), to.y());
        },
        [&](const QPointF(&p)[4]) { AddCubic(Spans, p, 0); });
}

// Whether the graphics draws anti-aliased.
bool Smoothed(const GpGraphics& graphics) {
    return graphics.Smoothing == SmoothingModeAntiAlias ||
           graphics.Smoothing == SmoothingModeHighQuality;
}

// Adds the edges of a fill of Path, each figure closed, in surface pixels.
void AddPath(TPathRaster& Raster, const QPainterPath& Path) {
    ForEachEdge(
        Path,
        [&](const QPointF& from, const QPointF& to) {
            Raster.AddEdge(from.x(), from.y(), to.x(), to.y());
        },
        [&](const QPointF(&p)[4]) {
            const double xs[4] = {p[0].x(), p[1].x(), p[2].x(), p[3].x()};
            const double ys[4] = {p[0].y(), p[1].y(), p[2].y(), p[3].y()};
            Raster.AddCubic(xs, ys);
        });
}

// The corners of the outline a solid pen of Width gives a straight line with flat ends: the line's
// rectangle; false when the line has no length.
bool LineCorners(const QLineF& line, double Width, QPointF (&Corners)[4]) {
    const double length = line.length();
    if (!(length > 0) || !std::isfinite(length)) return false;
    const QPointF across(-line.dy() / length * Width / 2, line.dx() / length * Width / 2);
    Corners[0] = line.p1() + across;
    Corners[1] = line.p2() + across;
    Corners[2] = line.p2() - across;
    Corners[3] = line.p1() - across;
    return true;
}

// The outline a solid pen of Width gives a straight line with flat ends.
QPainterPath LineOutline(const QLineF& line, double Width) {
    QPainterPath outline;
    QPointF corners[4];
    if (!LineCorners(line, Width, corners)) return outline;
    outline.moveTo(corners[0]);
    outline.lineTo(corners[1]);
    outline.lineTo(corners[2]);
    outline.lineTo(corners[3]);
    outline.closeSubpath();
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

// A point of a path, at whole coordinates on pixel centres.
struct TPathPoint {
    double X;
    double Y;
};

// Whether a path takes B as the same point as A (within the toolkit's fuzzy comparison).
bool SamePoint(const TPathPoint& A, const TPathPoint& B) {
    return QPointF(A.X, A.Y) == QPointF(B.X, B.Y);
}

// Figures made here rather than as a path of the toolkit's: figure k from point Starts[k] up to
// the next start (or the end), each one closed. A point is a line's end, or the first control
// point of a cubic whose second control point and end follow as CubicData.
struct TFigures {
    enum TKind : uint8_t { Line, Cubic, CubicData };
    std::vector<TPathPoint> Points;
    std::vector<TKind> Kinds;
    std::vector<size_t> Starts;

    void Clear() {
        Points.clear();
        Kinds.clear();
        Starts.clear();
    }
    // Starts a figure at P.
    void Begin(const TPathPoint& P) {
        Starts.push_back(Points.size());
        Points.push_back(P);
        Kinds.push_back(Line);
    }
    void LineTo(const TPathPoint& P) {
        Points.push_back(P);
        Kinds.push_back(Line);
    }
};

// The outline a solid pen with flat ends gives a run of straight segments, made as the toolkit's
// stroker makes it, to the last bit of every point, so that the pixels do not depend on which of
// the two made it: each side of the run offset by half the width; on the outside of a turn a
// miter (cut square at twice the width from the corner) or a round join (the stroker's arc
// about the corner), on the inside a detour through the corner, which a flat end also takes
// where rounding turns its step across back; no join at all where a side starts at the end of
// the one before within the toolkit's fuzzy comparison; the two sides one figure with their flat
// ends for an open run, two figures for a closed one. Points the path would take as the one
// before it (equal within the toolkit's fuzzy comparison) are left out, as the path does. Runs
// whose outline depends on rounding the stroker does its own way are left to it: fewer than two
// distinct points, a segment shorter than the pen's width or too short against its coordinates
// to be moved sideways, a turn through less than a millionth of a radian or back within about 12
// degrees of a reversal, a miter at the limit, ends equal only within the fuzzy comparison.
class TLineStroke {
public:
    // Makes the outline of the run through Points (a closed run ends where it starts); false
    // when the stroker must make it.
    bool Make(const std::vector<TPathPoint>& Points, double Width, bool Round) {
        FOut.Clear();
        FRun.clear();
        for (const TPathPoint& p : Points) {
            if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
            if (FRun.empty() || !SamePoint(FRun.back(), p)) FRun.push_back(p);
        }
        if (FRun.size() < 2) return false;
        // The stroker takes a run as closed when its ends are equal within its fuzzy comparison;
        // ends not exactly equal then are left to it.
        FClosed = qFuzzyCompare(FRun.front().X, FRun.back().X) &&
                  qFuzzyCompare(FRun.front().Y, FRun.back().Y);
        if (FClosed && (FRun.front().X != FRun.back().X || FRun.front().Y != FRun.back().Y))
            return false;
        FRound = Round;
        FHalf = Width / 2;
        FLimit = 2 * Width;
        if (!Plain(Width)) return false;
        return Side(false) && Side(true);
    }

    const TFigures& Outline() const { return FOut; }

private:
    // A side of a segment, from A to B.
    struct TSide {
        TPathPoint A;
        TPathPoint B;
    };

    void Add(const TPathPoint& P) {
        if (FOut.Points.empty() || !SamePoint(FOut.Points.back(), P)) FOut.LineTo(P);
    }

    void AddCubic(const TPathPoint& C1, const TPathPoint& C2, const TPathPoint& End) {
        if (SamePoint(FOut.Points.back(), C1) && SamePoint(C1, C2) && SamePoint(C2, End)) return;
        FOut.Points.insert(FOut.Points.end(), {C1, C2, End});
        FOut.Kinds.insert(FOut.Kinds.end(),
                          {TFigures::Cubic, TFigures::CubicData, TFigures::CubicData});
    }

    // The segment from A to B moved by half the width towards (Dy, -Dx); false when the step
    // across is lost in rounding against coordinates far out, where the stroker leaves the side
    // on the segment.
    bool Offset(const TPathPoint& A, const TPathPoint& B, TSide& Side) const {
        const double dx = B.X - A.X, dy = B.Y - A.Y;
        const double nx = (A.X + dy) - A.X, ny = (A.Y - dx) - A.Y;
        const double length = std::hypot(nx, ny);
        if (!(length > 0)) return false;
        const double ox = (A.X + FHalf * (nx / length)) - A.X;
        const double oy = (A.Y + FHalf * (ny / length)) - A.Y;
        Side = {{A.X + ox, A.Y + oy}, {B.X + ox, B.Y + oy}};
        return true;
    }

    static double Cross(const TPathPoint& A, const TPathPoint& B, const TPathPoint& C) {
        return (B.X - A.X) * (C.Y - B.Y) - (B.Y - A.Y) * (C.X - B.X);
    }

    // Whether no segment is shorter than Width and every turn, the closing one included, is
    // clearly a turn and clearly not a reversal.
    bool Plain(double Width) const {
        const size_t last = FRun.size() - 1;
        for (size_t i = 0; i < last; ++i) {
            const double dx = FRun[i + 1].X - FRun[i].X, dy = FRun[i + 1].Y - FRun[i].Y;
            if (!(dx * dx + dy * dy >= Width * Width)) return false;
        }
        const size_t turns = FClosed ? last : last - 1;
        for (size_t i = 0; i < turns; ++i) {
            const TPathPoint& a = FRun[i];
            const TPathPoint& b = FRun[i + 1];
            const TPathPoint& c = FRun[i + 2 > last ? 1 : i + 2];
            const double ux = b.X - a.X, uy = b.Y - a.Y, vx = c.X - b.X, vy = c.Y - b.Y;
            // Squares: the cross product against the product of the lengths.
            const double scale = (ux * ux + uy * uy) * (vx * vx + vy * vy);
            const double cross = Cross(a, b, c) * Cross(a, b, c);
            if (!(cross > 1e-12 * scale) || (ux * vx + uy * vy < 0 && cross < 0.04 * scale))
                return false;
        }
        return true;
    }

    static QLineF Line(const TSide& Side) { return QLineF(Side.A.X, Side.A.Y, Side.B.X, Side.B.Y); }

    // Whether side Next starts where side Prev ends, within the toolkit's fuzzy comparison of
    // numbers: the stroker then goes straight on without a join or a flat end.
    static bool Connected(const TSide& Prev, const TSide& Next) {
        return qFuzzyCompare(Prev.B.X, Next.A.X) && qFuzzyCompare(Prev.B.Y, Next.A.Y);
    }

    // Whether the stroker goes through the corner from side Prev to side Next, as it does on the
    // inside of a turn: when the sides cross, or when the step from the end of one to the start
    // of the other turns back from Prev by more than a right angle. Worked out with the toolkit's
    // own line functions, so that even a step of rounding errors (a flat end, a tiny pen, points
    // far out) is taken the same way.
    static bool Inside(const QLineF& Prev, const QLineF& Next, QLineF::IntersectionType Meeting) {
        const qreal angle = QLineF(Prev.p2(), Next.p1()).angleTo(Prev);
        return Meeting == QLineF::BoundedIntersection ||
               (angle > 90 && !qFuzzyCompare(angle, qreal(90)));
    }

    // The stroker's arc about Corner from the end of side Prev round to side Next.
    void AddArc(const QLineF& Prev, const QLineF& Next, const TPathPoint& Corner) {
        // The angles from the x axis as the stroker takes them.
        const QLineF axis(0, 0, 1, 0);
        const qreal from = axis.angleTo(Prev);
        const qreal to = axis.angleTo(Next);
        // The toolkit's path makes the arc's cubics; after its start come three points each.
        FArc.clear();
        FArc.moveTo(Corner.X, Corner.Y);
        FArc.arcTo(QRectF(Corner.X - FHalf, Corner.Y - FHalf, FHalf * 2, FHalf * 2), from + 90,
                   -std::abs(to - from));
        for (int i = 2; i + 2 < FArc.elementCount(); i += 3) {
            const QPainterPath::Element c1 = FArc.elementAt(i), c2 = FArc.elementAt(i + 1),
                                        end = FArc.elementAt(i + 2);
            AddCubic({c1.x, c1.y}, {c2.x, c2.y}, {end.x, end.y});
        }
    }

    // Joins side Prev to side Next around Corner; false at the miter limit, where rounding
    // decides.
    bool Join(const TSide& Prev, const TSide& Next, const TPathPoint& Corner) {
        if (Connected(Prev, Next)) return true;
        const QLineF prev = Line(Prev), next = Line(Next);
        QPointF at;
        const QLineF::IntersectionType meeting = prev.intersects(next, &at);
        if (Inside(prev, next, meeting)) {
            Add(Corner);
        } else if (FRound) {
            AddArc(prev, next, Corner);
        } else {
            const double miter = meeting == QLineF::NoIntersection
                                     ? INFINITY
                                     : std::hypot(at.x() - Prev.B.X, at.y() - Prev.B.Y);
            if (std::abs(miter - FLimit) <= 1e-9 * FLimit) return false;
            if (miter > FLimit) {
                // Cut square: each side carried on by the limit past its end.
                const double px = Prev.B.X - Prev.A.X, py = Prev.B.Y - Prev.A.Y;
                const double pl = std::hypot(px, py);
                Add({(Prev.A.X + FLimit * (px / pl)) + px, (Prev.A.Y + FLimit * (py / pl)) + py});
                const double qx = Next.B.X - Next.A.X, qy = Next.B.Y - Next.A.Y;
                const double ql = std::hypot(qx, qy);
                Add({Next.A.X - ((Next.A.X + FLimit * (qx / ql)) - Next.A.X),
                     Next.A.Y - ((Next.A.Y + FLimit * (qy / ql)) - Next.A.Y)});
            } else {
                Add({at.x(), at.y()});
            }
        }
        Add(Next.A);
        return true;
    }

    // The flat end from side Prev across to side Next, the run ending at Corner: through the
    // corner where the stroker takes the step between the sides to turn back.
    void Cap(const TSide& Prev, const TSide& Next, const TPathPoint& Corner) {
        if (Connected(Prev, Next)) return;
        const QLineF prev = Line(Prev), next = Line(Next);
        if (Inside(prev, next, prev.intersects(next, nullptr))) Add(Corner);
        Add(Next.A);
    }

    // One side of the whole run, forwards or backwards along it.
    bool Side(bool Backward) {
        const size_t last = FRun.size() - 1;
        auto at = [&](size_t i) -> const TPathPoint& { return FRun[Backward ? last - i : i]; };
        TSide first{};
        if (!Offset(at(0), at(1), first)) return false;
        if (!Backward) FStart = first;
        // The backward side of an open run goes on from the flat end of the forward one.
        if (!Backward || FClosed)
            FOut.Begin(first.A);
        else
            Cap(FEnd, first, at(0));
        Add(first.B);
        TSide prev = first;
        for (size_t i = 1; i < last; ++i) {
            TSide next{};
            if (!Offset(at(i), at(i + 1), next) || !Join(prev, next, at(i))) return false;
            Add(next.B);
            prev = next;
        }
        if (FClosed) return Join(prev, first, at(0));
        FEnd = prev;
        // The flat end back to where the forward side started.
        if (Backward) Cap(prev, FStart, FRun[0]);
        return true;
    }

    std::vector<TPathPoint> FRun;
    TFigures FOut;
    // The first and the last side of the forward pass along the run.
    TSide FStart{};
    TSide FEnd{};
    QPainterPath FArc;
    bool FClosed = false;
    bool FRound = false;
    double FHalf = 0;
    double FLimit = 0;
};

// The box of a shape's points, kept as its four sides: a position and a size would lose a side
// near the origin to the rounding of a far one.
struct TExtent {
    double Left = INFINITY, Top = INFINITY, Right = -INFINITY, Bottom = -INFINITY;
    bool NotANumber = false;
    void Add(double X, double Y) {
        NotANumber = NotANumber || std::isnan(X) || std::isnan(Y);
        Left = std::min(Left, X);
        Right = std::max(Right, X);
        Top = std::min(Top, Y);
        Bottom = std::max(Bottom, Y);
    }
};

// The surface pixels a shape may reach whose points lie in Extent, on the surface and inside the
// clip; nothing for a shape with a point that is not a number.
TRect ExtentBounds(const TDeviceContext& Dc, const TExtent& Extent) {
    if (Extent.NotANumber || Extent.Left > Extent.Right) return TRect{};
    // Pixel centres sit at whole coordinates here and at half ones on the surface. Kept well
    // inside int32_t, whichever side of the surface the shape lies.
    auto near = [](double v) { return std::clamp(v + 0.5, -1e9, 1e9); };
    const TRect bounds{static_cast<int32_t>(std::floor(near(Extent.Left))) - 1,
                       static_cast<int32_t>(std::floor(near(Extent.Top))) - 1,
                       static_cast<int32_t>(std::ceil(near(Extent.Right))) + 1,
                       static_cast<int32_t>(std::ceil(near(Extent.Bottom))) + 1};
    return VisibleBounds(Dc, bounds);
}

// The surface pixels a shape's control points may reach, on the surface and inside the clip.
TRect ShapeBounds(const TDeviceContext& Dc, const QPainterPath& Area) {
    TExtent extent;
    for (int i = 0; i < Area.elementCount(); ++i) {
        const QPainterPath::Element e = Area.elementAt(i);
        extent.Add(e.x, e.y);
    }
    return ExtentBounds(Dc, extent);
}

// Fills Figures in one colour, as FillSolid fills a path of the same points: the same box and
// the same edges.
void FillFigures(TDeviceContext& Dc, const TFigures& Figures, bool EvenOdd, ARGB Color,
                 bool Smooth) {
    const std::vector<TPathPoint>& points = Figures.Points;
    if (points.empty()) return;
    TExtent extent;
    for (const TPathPoint& p : points)
        extent.Add(p.X, p.Y);
    const TRect visible = ExtentBounds(Dc, extent);
    if (visible.IsEmpty()) return;
    thread_local TPathRaster raster;
    raster.Begin(visible, Smooth);
    // Pixel centres sit at whole coordinates in the figures and at half ones on the surface.
    const std::vector<size_t>& starts = Figures.Starts;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t first = starts[k];
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : points.size();
        double x = points[first].X + 0.5, y = points[first].Y + 0.5;
        for (size_t i = first + 1; i <= end; ++i) {
            const TPathPoint& to = points[i < end ? i : first];
            if (i < end && Figures.Kinds[i] == TFigures::Cubic) {
                const double xs[4] = {x, to.X + 0.5, points[i + 1].X + 0.5, points[i + 2].X + 0.5};
                const double ys[4] = {y, to.Y + 0.5, points[i + 1].Y + 0.5, points[i + 2].Y + 0.5};
                raster.AddCubic(xs, ys);
                x = xs[3];
                y = ys[3];
                i += 2;
                continue;
            }
            raster.AddEdge(x, y, to.X + 0.5, to.Y + 0.5);
            x = to.X + 0.5;
            y = to.Y + 0.5;
        }
    }
    PaintCoverage(Dc, raster, EvenOdd, Color, GdiPlusByteCompose);
}

// Fills Area in one colour through the scanline rasteriser, straight onto the surface.
void FillSolid(TDeviceContext& Dc, const QPainterPath& Area, ARGB Color, bool Smooth) {
    const TRect visible = ShapeBounds(Dc, Area);
    if (visible.IsEmpty()) return;
    thread_local TPathRaster raster;
    raster.Begin(visible, Smooth);
    AddPath(raster, Area);
    PaintCoverage(Dc, raster, Area.fillRule() == Qt::OddEvenFill, Color, GdiPlusByteCompose);
}

// Paints a hatched fill of Area over the surface through the toolkit's painter.
void FillHatched(TDeviceContext& Dc, const QPainterPath& Area, const GpBrush& Brush, bool Smooth) {
    const TRect visible = ShapeBounds(Dc, Area);
    if (visible.IsEmpty()) return;
    TRowSpans spans(visible, 2);
    AddOutline(spans, Area);
    const QBrush fill = MakeQBrush(Brush);
    // One reference captured, so that the callable needs no memory of its own.
    const auto draw = [&](QPainter& painter, int32_t left, int32_t top) {
        painter.setRenderHint(QPainter::Antialiasing, Smooth);
        painter.translate(0.5 - left, 0.5 - top);
        painter.fillPath(Area, fill);
    };
    PaintOverSurface(Dc, spans, [&draw](QPainter& painter, int32_t left, int32_t top) {
        draw(painter, left, top);
    });
}

// Paints Shape (outlined with Pen or filled with Brush) over the graphics' surface; an Outline
// given is the pen's outline of the shape, already made.
GpStatus Paint(GpGraphics* graphics, const QPainterPath& shape, const GpPen* pen,
               const GpBrush* brush, const QPainterPath* outline = nullptr) {
    if (graphics == nullptr || (pen == nullptr && brush == nullptr))
        return GpStatus::InvalidParameter;
    TDeviceContext* dc = Lookup<TDeviceContext>(graphics->Dc);
    if (dc == nullptr) return GpStatus::InvalidParameter;
    const bool smooth = Smoothed(*graphics);
    if (brush != nullptr) {
        if (brush->Hatched)
            FillHatched(*dc, shape, *brush, smooth);
        else
            FillSolid(*dc, shape, brush->Fore, smooth);
        return GpStatus::Ok;
    }
    // Outlines are filled as the exact shape of the stroke, so that corners and joins are
    // covered as the geometry says.
    FillSolid(*dc,
              outline != nullptr ? *outline
                                 : QPainterPathStroker(MakeQPen(*pen)).createStroke(shape),
              pen->Color, smooth);
    return GpStatus::Ok;
}

// The path of the ellipse in Box, kept for the calling thread: a box filled and then outlined
// takes the path made for the fill, and a new box reuses the path's memory.
const QPainterPath& EllipsePath(const QRectF& Box) {
    thread_local QPainterPath path;
    thread_local QRectF last;
    thread_local bool made = false;
    // Exact comparison: the rectangle's own is fuzzy.
    if (!made || Box.x() != last.x() || Box.y() != last.y() || Box.width() != last.width() ||
        Box.height() != last.height()) {
        path.clear();
        path.addEllipse(Box);
        last = Box;
        made = true;
    }
    return path;
}

// Strokes the run of straight segments through Points (closed when it ends where it starts) with
// an outline made here, for the pens whose outline it makes as the stroker does; false leaves it
// to the stroker.
bool StrokeRun(GpGraphics* graphics, const GpPen& pen, const std::vector<TPathPoint>& points) {
    if (graphics == nullptr || pen.Dash != DashStyleSolid ||
        (pen.Join != LineJoinMiter && pen.Join != LineJoinRound))
        return false;
    TDeviceContext* dc = Lookup<TDeviceContext>(graphics->Dc);
    thread_local TLineStroke stroke;
    if (dc == nullptr ||
        !stroke.Make(points, pen.Width <= 0 ? 1.0 : pen.Width, pen.Join == LineJoinRound))
        return false;
    FillFigures(*dc, stroke.Outline(), false, pen.Color, Smoothed(*graphics));
    return true;
}

// Fills Figures in one colour over the graphics' surface.
GpStatus PaintFigures(GpGraphics* graphics, const TFigures& figures, bool evenOdd, ARGB color) {
    if (graphics == nullptr) return GpStatus::InvalidParameter;
    TDeviceContext* dc = Lookup<TDeviceContext>(graphics->Dc);
    if (dc == nullptr) return GpStatus::InvalidParameter;
    FillFigures(*dc, figures, evenOdd, color, Smoothed(*graphics));
    return GpStatus::Ok;
}

// The points of a run, in a buffer kept for the calling thread; Close repeats the first point at
// the end.
const std::vector<TPathPoint>& RunPoints(const GpPoint* points, int32_t count, bool close) {
    thread_local std::vector<TPathPoint> run;
    run.clear();
    for (int32_t i = 0; i < count; ++i)
        run.push_back({static_cast<double>(points[i].X), static_cast<double>(points[i].Y)});
    if (close) run.push_back(run.front());
    return run;
}

QPolygonF ToPolygon(const GpPoint* points, int32_t count) {
    QPolygonF polygon;
    for (int32_t i = 0; i < count; ++i)
        polygon << QPointF(points[i].X, points[i].Y);
    return polygon;
}

template <class T> GpStatus Make(T** out, T* object) {
    if (out == nullptr) {
        delete object;
        return GpStatus::InvalidParameter;
    }
    *out = object;
    return GpStatus::Ok;
}

} // namespace

GpStatus GdiplusStartup(uintptr_t* Token, const GdiplusStartupInput* Input,
                        GdiplusStartupOutput* Output) {
    if (Token == nullptr || Input == nullptr) return GpStatus::InvalidParameter;
    if (Input->GdiplusVersion != 1) return GpStatus::UnsupportedGdiplusVersion;
    EnsureGuiApplication();
    if (Output != nullptr) *Output = {};
    *Token = NextToken++;
    ++StartupCount;
    return GpStatus::Ok;
}

void GdiplusShutdown(uintptr_t Token) {
    if (Token != 0 && StartupCount.load() > 0) --StartupCount;
}

GpStatus GdipCreateFromHDC(HDC Dc, GpGraphics** Graphics) {
    if (!Started()) return GpStatus::GdiplusNotInitialized;
    if (Lookup<TDeviceContext>(Dc) == nullptr) return GpStatus::InvalidParameter;
    auto* graphics = new GpGraphics;
    graphics->Dc = Dc;
    return Make(Graphics, graphics);
}

GpStatus GdipDeleteGraphics(GpGraphics* Graphics) {
    if (Graphics == nullptr) return GpStatus::InvalidParameter;
    delete Graphics;
    return GpStatus::Ok;
}

GpStatus GdipSetSmoothingMode(GpGraphics* Graphics, GpSmoothingMode Mode) {
    if (Graphics == nullptr || Mode < SmoothingModeDefault || Mode > SmoothingModeAntiAlias)
        return GpStatus::InvalidParameter;
    Graphics->Smoothing = Mode;
    return GpStatus::Ok;
}

GpStatus GdipCreatePen1(ARGB Color, REAL Width, GpUnit Unit, GpPen** Pen) {
    if (!Started()) return GpStatus::GdiplusNotInitialized;
    if (Unit != UnitPixel && Unit != UnitWorld) return GpStatus::NotImplemented;
    auto* pen = new GpPen;
    pen->Color = Color;
    pen->Width = Width;
    return Make(Pen, pen);
}

GpStatus GdipDeletePen(GpPen* Pen) {
    if (Pen == nullptr) return GpStatus::InvalidParameter;
    delete Pen;
    return GpStatus::Ok;
}

GpStatus GdipSetPenWidth(GpPen* Pen, REAL Width) {
    if (Pen == nullptr) return GpStatus::InvalidParameter;
    Pen->Width = Width;
    return GpStatus::Ok;
}

GpStatus GdipSetPenColor(GpPen* Pen, ARGB Color) {
    if (Pen == nullptr) return GpStatus::InvalidParameter;
    Pen->Color = Color;
    return GpStatus::Ok;
}

GpStatus GdipSetPenDashStyle(GpPen* Pen, GpDashStyle Style) {
    if (Pen == nullptr || Style < DashStyleSolid || Style > DashStyleCustom)
        return GpStatus::InvalidParameter;
    Pen->Dash = Style;
    return GpStatus::Ok;
}

GpStatus GdipSetPenDashArray(GpPen* Pen, const REAL* Dashes, int32_t Count) {
    if (Pen == nullptr || Dashes == nullptr || Count <= 0 || Count % 2 != 0)
        return GpStatus::InvalidParameter;
    Pen->Pattern.clear();
    for (int32_t i = 0; i < Count; ++i) {
        if (!(Dashes[i] > 0)) return GpStatus::InvalidParameter;
        Pen->Pattern << Dashes[i];
    }
    Pen->Dash = DashStyleCustom;
    return GpStatus::Ok;
}

GpStatus GdipSetPenLineJoin(GpPen* Pen, GpLineJoin Join) {
    if (Pen == nullptr || Join < LineJoinMiter || Join > LineJoinMiterClipped)
        return GpStatus::InvalidParameter;
    Pen->Join = Join;
    return GpStatus::Ok;
}

GpStatus GdipCreateSolidFill(ARGB Color, GpBrush** Brush) {
    if (!Started()) return GpStatus::GdiplusNotInitialized;
    auto* brush = new GpBrush;
    brush->Fore = Color;
    return Make(Brush, brush);
}

GpStatus GdipCreateHatchBrush(GpHatchStyle Hatch, ARGB Fore, ARGB Back, GpBrush** Brush) {
    if (!Started()) return GpStatus::GdiplusNotInitialized;
    if (Hatch < HatchStyleHorizontal || Hatch > HatchStyleDiagonalCross)
        return GpStatus::InvalidParameter;
    auto* brush = new GpBrush;
    brush->Hatched = true;
    brush->Hatch = Hatch;
    brush->Fore = Fore;
    brush->Back = Back;
    return Make(Brush, brush);
}

GpStatus GdipDeleteBrush(GpBrush* Brush) {
    if (Brush == nullptr) return GpStatus::InvalidParameter;
    delete Brush;
    return GpStatus::Ok;
}

GpStatus GdipDrawLine(GpGraphics* Graphics, GpPen* Pen, REAL X1, REAL Y1, REAL X2, REAL Y2) {
    if (Pen == nullptr) return GpStatus::InvalidParameter;
    const QLineF line(X1, Y1, X2, Y2);
    const double width = Pen->Width <= 0 ? 1.0 : Pen->Width;
    // A line whose corners lie clearly apart is filled from them, without a path; the path
    // would take corners within its fuzzy comparison of each other as one.
    const double scale =
        std::abs(line.x1()) + std::abs(line.y1()) + std::abs(line.x2()) + std::abs(line.y2()) + 1;
    QPointF corners[4];
    if (Pen->Dash == DashStyleSolid && width > 1e-6 * scale && line.length() > 1e-6 * scale &&
        LineCorners(line, width, corners)) {
        thread_local TFigures outline;
        outline.Clear();
        outline.Begin({corners[0].x(), corners[0].y()});
        for (int i = 1; i < 4; ++i)
            outline.LineTo({corners[i].x(), corners[i].y()});
        return PaintFigures(Graphics, outline, false, Pen->Color);
    }
    QPainterPath path(line.p1());
    path.lineTo(line.p2());
    if (Pen->Dash != DashStyleSolid) return Paint(Graphics, path, Pen, nullptr);
    const QPainterPath outline = LineOutline(line, width);
    return Paint(Graphics, path, Pen, nullptr, &outline);
}

GpStatus GdipDrawLinesI(GpGraphics* Graphics, GpPen* Pen, const GpPoint* Points, int32_t Count) {
    if (Pen == nullptr || Points == nullptr || Count < 2) return GpStatus::InvalidParameter;
    if (StrokeRun(Graphics, *Pen, RunPoints(Points, Count, false))) return GpStatus::Ok;
    QPainterPath path;
    path.addPolygon(ToPolygon(Points, Count));
    return Paint(Graphics, path, Pen, nullptr);
}

GpStatus GdipFillRectangle(GpGraphics* Graphics, GpBrush* Brush, REAL X, REAL Y, REAL Width,
                           REAL Height) {
    if (Brush == nullptr) return GpStatus::InvalidParameter;
    const QRectF box(X, Y, Width, Height);
    if (!Brush->Hatched) {
        // The corners as the path of the rectangle has them; the path leaves out a rectangle
        // without size or with a coordinate that is not a number, and fills under the even-odd
        // rule.
        thread_local TFigures area;
        area.Clear();
        if (std::isfinite(X) && std::isfinite(Y) && std::isfinite(Width) && std::isfinite(Height) &&
            !box.isNull()) {
            area.Begin({box.left(), box.top()});
            area.LineTo({box.left() + box.width(), box.top()});
            area.LineTo({box.left() + box.width(), box.top() + box.height()});
            area.LineTo({box.left(), box.top() + box.height()});
        }
        return PaintFigures(Graphics, area, true, Brush->Fore);
    }
    QPainterPath path;
    path.addRect(box);
    return Paint(Graphics, path, nullptr, Brush);
}

GpStatus GdipDrawRectangle(GpGraphics* Graphics, GpPen* Pen, REAL X, REAL Y, REAL Width,
                           REAL Height) {
    if (Pen == nullptr) return GpStatus::InvalidParameter;
    // The corners as the path of the rectangle has them.
    const QRectF box(X, Y, Width, Height);
    thread_local std::vector<TPathPoint> corners(5);
    corners = {{box.left(), box.top()},
               {box.left() + box.width(), box.top()},
               {box.left() + box.width(), box.top() + box.height()},
               {box.left(), box.top() + box.height()},
               {box.left(), box.top()}};
    if (StrokeRun(Graphics, *Pen, corners)) return GpStatus::Ok;
    QPainterPath path;
    path.addRect(box);
    return Paint(Graphics, path, Pen, nullptr);
}

GpStatus GdipFillEllipse(GpGraphics* Graphics, GpBrush* Brush, REAL X, REAL Y, REAL Width,
                         REAL Height) {
    if (Brush == nullptr) return GpStatus::InvalidParameter;
    return Paint(Graphics, EllipsePath(QRectF(X, Y, Width, Height)), nullptr, Brush);
}

GpStatus GdipDrawEllipse(GpGraphics* Graphics, GpPen* Pen, REAL X, REAL Y, REAL Width,
                         REAL Height) {
    if (Pen == nullptr) return GpStatus::InvalidParameter;
    return Paint(Graphics, EllipsePath(QRectF(X, Y, Width, Height)), Pen, nullptr);
}

GpStatus GdipDrawPolygonI(GpGraphics* Graphics, GpPen* Pen, const GpPoint* Points, int32_t Count) {
    if (Pen == nullptr || Points == nullptr || Count < 2) return GpStatus::InvalidParameter;
    if (StrokeRun(Graphics, *Pen, RunPoints(Points, Count, true))) return GpStatus::Ok;
    QPainterPath path;
    path.addPolygon(ToPolygon(Points, Count));
    path.closeSubpath();
    return Paint(Graphics, path, Pen, nullptr);
}

GpStatus GdipFillPolygonI(GpGraphics* Graphics, GpBrush* Brush, const GpPoint* Points,
                          int32_t Count, GpFillMode Mode) {
    if (Brush == nullptr || Points == nullptr || Count < 3) return GpStatus::InvalidParameter;
    if (!Brush->Hatched) {
        thread_local TFigures area;
        area.Clear();
        area.Begin({static_cast<double>(Points[0].X), static_cast<double>(Points[0].Y)});
        for (int32_t i = 1; i < Count; ++i)
            area.LineTo({static_cast<double>(Points[i].X), static_cast<double>(Points[i].Y)});
        return PaintFigures(Graphics, area, Mode != FillModeWinding, Brush->Fore);
    }
    QPainterPath path;
    path.addPolygon(ToPolygon(Points, Count));
    path.closeSubpath();
    path.setFillRule(Mode == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
    return Paint(Graphics, path, nullptr, Brush);
}

GpStatus GdipDrawArc(GpGraphics* Graphics, GpPen* Pen, REAL X, REAL Y, REAL Width, REAL Height,
                     REAL StartAngle, REAL SweepAngle) {
    if (Pen == nullptr) return GpStatus::InvalidParameter;
    // A path kept for the calling thread, cleared, keeps its memory.
    thread_local GpPath arc;
    arc.Shape.clear();
    arc.FigureStarted = false;
    GdipAddPathArc(&arc, X, Y, Width, Height, StartAngle, SweepAngle);
    return Paint(Graphics, arc.Shape, Pen, nullptr);
}

GpStatus GdipCreatePath(GpFillMode Mode, GpPath** Path) {
    if (!Started()) return GpStatus::GdiplusNotInitialized;
    auto* path = new GpPath;
    path->Shape.setFillRule(Mode == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
    return Make(Path, path);
}

GpStatus GdipDeletePath(GpPath* Path) {
    if (Path == nullptr) return GpStatus::InvalidParameter;
    delete Path;
    return GpStatus::Ok;
}

GpStatus GdipAddPathArc(GpPath* Path, REAL X, REAL Y, REAL Width, REAL Height, REAL StartAngle,
                        REAL SweepAngle) {
    if (Path == nullptr) return GpStatus::InvalidParameter;
    // The painter measures angles counter-clockwise.
    const QRectF box(X, Y, Width, Height);
    if (!Path->FigureStarted) Path->Shape.arcMoveTo(box, -StartAngle);
    Path->Shape.arcTo(box, -StartAngle, -SweepAngle);
    Path->FigureStarted = true;
    return GpStatus::Ok;
}

GpStatus GdipAddPathLine(GpPath* Path, REAL X1, REAL Y1, REAL X2, REAL Y2) {
    if (Path == nullptr) return GpStatus::InvalidParameter;
    if (Path->FigureStarted)
        Path->Shape.lineTo(X1, Y1);
    else
        Path->Shape.moveTo(X1, Y1);
    Path->Shape.lineTo(X2, Y2);
    Path->FigureStarted = true;
    return GpStatus::Ok;
}

GpStatus GdipDrawPath(GpGraphics* Graphics, GpPen* Pen, GpPath* Path) {
    if (Pen == nullptr || Path == nullptr) return GpStatus::InvalidParameter;
    return Paint(Graphics, Path->Shape, Pen, nullptr);
}

GpStatus GdipFillPath(GpGraphics* Graphics, GpBrush* Brush, GpPath* Path) {
    if (Brush == nullptr || Path == nullptr) return GpStatus::InvalidParameter;
    return Paint(Graphics, Path->Shape, nullptr, Brush);
}
