// Measurement of the vector-object view: units per image pixel, the live measure hint (drag
// length, selection perimeter and area) and the drawing of rulers and angles.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLCanvasOutput.h"
#include "imaging/core/VLDefs.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLWindowHelpers.h"
#include "platform/rtl/TextUtils.h"
#include "platform/ui/WinUser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

// Converts image pixels into measurement units and uses them to show a live measure hint and to
// draw rulers and angle marks. ComputeUnitsPerPixel fills FUnitsX and FUnitsY through
// RecomputeUnits, which every unit, scale and DPI setter calls before RefreshMeasureHint redraws
// the hint. The hint chooses its value from the VectorInteract flags and remembers where it was
// drawn, so a refresh can hide and redraw it without a new position. DrawRuler and DrawAngle widen
// a TVLVDrawnBounds with everything they paint. FLastRulerTicks counts the ticks of the last ruler
// drawn.
const char16_t* const VectUnitSuffixes[8] = {u"pixels", u"inches", u"km",      u"mt",
                                             u"cm",     u"mm",     u"microns", u"nanometers"};

namespace {

constexpr double Pi = std::numbers::pi;
// Sentinel for ShowMeasureHint's X or Y meaning "reuse FHintPos" instead of a new position.
constexpr int32_t StoredHintPosition = -1000000;
// Scale rulers use the finest decade of tenths of a unit whose ticks stay this far apart.
constexpr double MinTickSpacing = 4.0;

// A point whose X equals SelectionSeparator splits the selection point list into separate
// polygons.
bool IsSeparatorX(const TPoint& P) {
    return P.X == SelectionSeparator;
}

int32_t RoundI(double V) {
    return static_cast<int32_t>(std::nearbyint(V));
}

// Per-axis inverse of a zoom factor; 0 (nothing to measure) when undefined.
double Inverse(double V) {
    // Zero, negative, NaN and infinite factors all give 0, so later multiplications yield 0 rather
    // than inf or NaN.
    return V > 0 && std::isfinite(V) ? 1.0 / V : 0.0;
}

const char16_t* SuffixOf(TVLUnits Unit) {
    // Units past vluNANOMETERS get an empty suffix instead of reading beyond the table.
    return Unit <= vluNANOMETERS ? VectUnitSuffixes[Unit] : u"";
}

// The ruler and angle font: the object's face, the size scaled by the zoom, the given colour.
void SetMeasureFont(TCanvas& Canvas, const TVLMarkFont* Font, double Zoom, TColor Color) {
    TFont* font = Canvas.Font();
    if (Font != nullptr) {
        // FaceName is a fixed array that need not be terminated, so its length is bounded by the
        // array size.
        const size_t length = strnlen(Font->FaceName, sizeof Font->FaceName);
        font->SetName(StrFromWindows1252(std::string_view(Font->FaceName, length)));
        // Height may be negative, hence abs; e.g. Height -12 at Zoom 0.5 gives size 6, and the
        // result never drops below 3.
        font->SetSize(std::max(3, RoundI(std::abs(Font->Height) * Zoom)));
    }
    font->SetColor(Color);
    font->SetOrientation(0);
}

void SetMeasurePen(TVLCanvas& Canvas, int32_t PenWidth, TColor Color) {
    Canvas.Pen()->SetMode(pmCopy);
    Canvas.Pen()->SetWidth(static_cast<float>(PenWidth));
    Canvas.Pen()->SetStyle(psSolid);
    Canvas.Pen()->SetColor(Color);
    // Both the inner canvas's brush and the wrapper's brush are cleared, so later shapes and text
    // leave the background unfilled.
    Canvas.Canvas()->Brush()->SetStyle(bsClear);
    Canvas.Brush()->SetStyle(bsClear);
}

void ExtendByText(TVLVDrawnBounds& Bounds, int32_t X, int32_t Y, int32_t W, int32_t H,
                  int32_t Margin) {
    Bounds.Extend(X - Margin, Y - Margin);
    Bounds.Extend(X + W + Margin, Y + H + Margin);
}

// Narrows [First, Last] to the steps n at which Start + n * Step lies within [Lo, Hi].
void TickRange(double Start, double Step, double Lo, double Hi, double& First, double& Last) {
    // With a zero step every n gives the same position, so either the range stays as is or Last =
    // First - 1 empties it.
    if (std::abs(Step) < 1e-12) {
        if (Start < Lo || Start > Hi) Last = First - 1;
        return;
    }
    // Solves Lo <= Start + n*Step <= Hi for n; a negative step swaps the bounds. E.g. Start 10,
    // Step 5, Lo 0, Hi 30 gives a = -2, b = 4.
    double a = (Lo - Start) / Step, b = (Hi - Start) / Step;
    if (a > b) std::swap(a, b);
    First = std::max(First, std::ceil(a));
    Last = std::min(Last, std::floor(b));
}

} // namespace

// ---- Units ------------------------------------------------------------------------------------

void TVistrelVect::ComputeUnitsPerPixel(double& X, double& Y, TVLUnits Unit) {
    // Pixels ignore the DPI entirely, but are still multiplied by FMeasureScale below.
    if (Unit == vluPIXELS) {
        X = Y = 1.0;
    } else {
        const int32_t dpiX = DpiX() > 0 ? DpiX() : DefaultDpiX;
        const int32_t dpiY = DpiY() > 0 ? DpiY() : DefaultDpiY;
        X = dpiX > 0 ? 1.0 / dpiX : 0.0;
        Y = dpiY > 0 ? 1.0 / dpiY : 0.0;
        // Converts inches to the unit, in the same order as VectUnitSuffixes; e.g. at 254 dpi a
        // pixel is 1/254 inch, times 2.54 gives 0.01 cm.
        static constexpr double factors[8] = {1,    1,         2.54 / 100000, 2.54 / 100,
                                              2.54, 2.54 * 10, 2.54 * 10000,  2.54 * 10000000};
        const double factor = Unit <= vluNANOMETERS ? factors[Unit] : 1.0;
        X *= factor;
        Y *= factor;
    }
    X *= FMeasureScale;
    Y *= FMeasureScale;
}

void TVistrelVect::RecomputeUnits() {
    ComputeUnitsPerPixel(FUnitsX, FUnitsY, FMUnit);
}

void TVistrelVect::SetMUnit(TVLUnits Value) {
    FMUnit = Value;
    // FTemplate.RulerUnit is kept in step with the view's unit.
    FTemplate.RulerUnit = Value;
    RecomputeUnits();
    RefreshMeasureHint();
}

void TVistrelVect::SetFloatDigits(int32_t Value) {
    FFloatDigits = Value;
    RefreshMeasureHint();
}

void TVistrelVect::SetFloatPrecision(int32_t Value) {
    FFloatPrecision = Value;
    RefreshMeasureHint();
}

void TVistrelVect::SetMeasureScale(double Value) {
    FMeasureScale = Value;
    RecomputeUnits();
    RefreshMeasureHint();
    // Unlike SetMUnit, the scale and DPI setters also repaint, because DrawRuler and
    // DrawScaleTicks convert through ComputeUnitsPerPixel, which reads FMeasureScale and the DPI.
    Update();
}

void TVistrelVect::SetDpiX(int32_t Value) {
    TVistrelView::SetDpiX(Value);
    RecomputeUnits();
    RefreshMeasureHint();
    Update();
}

void TVistrelVect::SetDpiY(int32_t Value) {
    TVistrelView::SetDpiY(Value);
    RecomputeUnits();
    RefreshMeasureHint();
    Update();
}

void TVistrelVect::SetDpi(int32_t X, int32_t Y) {
    TVistrelView::SetDpi(X, Y);
    RecomputeUnits();
    RefreshMeasureHint();
    Update();
}

String TVistrelVect::MeasureText(double Value) {
    return FloatToStrFmt(Value, ffFixed, FFloatPrecision, FFloatDigits);
}

// ---- Measurements -----------------------------------------------------------------------------

double TVistrelVect::MeasureDragLength(int32_t X0, int32_t Y0, int32_t X, int32_t Y) {
    // Zoom is in percent, so zoom 200 halves screen distances into image pixels. The +1 counts
    // both end pixels, so a drag that doesn't move still measures one pixel on each axis.
    const double kx = Inverse(ZoomX() / 100), ky = Inverse(ZoomY() / 100);
    const double dx = (std::abs(static_cast<double>(X) - X0) + 1) * FUnitsX * kx;
    const double dy = (std::abs(static_cast<double>(Y) - Y0) + 1) * FUnitsY * ky;
    return std::sqrt(dx * dx + dy * dy);
}

// Sums the edges of each polygon in the point list. A separator after point i closes that polygon
// back to points[first], and first skips the separator. Only the last polygon stays open while a
// polygon is in progress; then the segment to the cursor is added if MeasureLiveSegment is set.
// For A,B,C,sep,D,E, when not in progress, this gives AB+BC+CA+DE+ED.
double TVistrelVect::GetSelectionPerimeter() {
    const TPoint* points = GetSelectionPoints();
    const int32_t count = GetSelectionPointCount();
    if (count < 2 || points == nullptr) return 0;
    auto step = [&](const TPoint& A, const TPoint& B) {
        return std::hypot((static_cast<double>(B.X) - A.X) * FUnitsX,
                          (static_cast<double>(B.Y) - A.Y) * FUnitsY);
    };
    double sum = 0;
    int32_t first = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (IsSeparatorX(points[i])) continue;
        if (IsSeparatorX(points[i + 1])) {
            sum += step(points[i], points[first]);
            first = i + 2;
        } else {
            sum += step(points[i], points[i + 1]);
        }
    }
    const TPoint& last = points[count - 1];
    if (IsSeparatorX(last)) return sum;
    if (!PolygonInProgress() && count > 2) sum += step(last, points[first]);
    if (MeasureLiveSegment && PolygonInProgress()) {
        int32_t mx = 0, my = 0;
        // The cursor comes in screen coordinates and is turned into client and then bitmap
        // coordinates before measuring.
        GetCursorPos(mx, my);
        ScreenToClient(mx, my);
        sum += std::hypot(std::abs(static_cast<double>(ClientToBitmapX(mx)) - last.X) * FUnitsX,
                          (static_cast<double>(ClientToBitmapY(my)) - last.Y) * FUnitsY);
    }
    return sum;
}

// With three or more points, the area is the sum of the polygons' shoelace areas. Otherwise it
// falls back to counting the set pixels of a 1-bit selection mask.
double TVistrelVect::GetSelectionArea() {
    const TPoint* points = GetSelectionPoints();
    const int32_t count = GetSelectionPointCount();
    if (count > 2 && points != nullptr) {
        // Each polygon's own shoelace sum counts with its absolute value, so that polygons drawn
        // in opposite directions add up instead of cancelling.
        double total = 0, sum = 0;
        int32_t first = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (IsSeparatorX(points[i])) {
                first = i + 1;
                continue;
            }
            // A polygon ends at the last point or before a separator, and its final edge wraps to
            // its first point.
            const bool closes = i + 1 == count || IsSeparatorX(points[i + 1]);
            const TPoint& next = closes ? points[first] : points[i + 1];
            // Shoelace term; for the square (0,0),(2,0),(2,2),(0,2) the terms are 0,0,8,0, so the
            // area is 8/2 = 4 pixels.
            sum += (static_cast<double>(points[i].X) - next.X) *
                   (static_cast<double>(next.Y) + points[i].Y);
            if (closes) {
                total += std::abs(sum / 2);
                sum = 0;
            }
        }
        // Pixel area becomes unit area by multiplying by both axes' units per pixel.
        return total * FUnitsX * FUnitsY;
    }
    TVLMask& mask = SelectionMask();
    if (mask.IsEmpty() || mask.GetBitsPerPixel() != 1) return 0;
    int64_t set = 0;
    // Bounds are inclusive; each 1-bit pixel adds 0 or 1.
    for (int32_t y = mask.Y1; y <= mask.Y2; ++y)
        for (int32_t x = mask.X1; x <= mask.X2; ++x)
            set += mask.GetPixel(x, y);
    return static_cast<double>(set) * FUnitsX * FUnitsY;
}

// ---- The measure hint -------------------------------------------------------------------------

void TVistrelVect::SetMeasureHintActive(bool Value, int32_t X0, int32_t Y0) {
    // Hides before clearing the flag so the saved background is painted back. The start point is
    // clamped to non-negative coordinates.
    if (!Value) HideMeasureHint();
    FHintActive = Value;
    FMeasureFrom = TPoint{std::max(0, X0), std::max(0, Y0)};
}

void TVistrelVect::ShowMeasureHint(int32_t X, int32_t Y) {
    if (!FHintActive) return;
    // Either coordinate equal to the sentinel replaces both with the stored position, as
    // RefreshMeasureHint does.
    if (X == StoredHintPosition || Y == StoredHintPosition) {
        X = FHintPos.X;
        Y = FHintPos.Y;
    }
    X = std::max(0, X);
    Y = std::max(0, Y);
    double value = 0;
    String suffix = String(u" ") + SuffixOf(FMUnit);
    // Area takes precedence over perimeter, and perimeter over length. With none of the three
    // flags set, nothing is drawn or stored.
    if ((VectorInteract & vliMeasureArea) != 0) {
        value = GetSelectionArea();
        suffix += u"\u00B2";
    } else if ((VectorInteract & vliMeasurePerimeter) != 0) {
        value = GetSelectionPerimeter();
    } else if ((VectorInteract & vliMeasureLength) != 0) {
        value = MeasureDragLength(FMeasureFrom.X, FMeasureFrom.Y, X, Y);
    } else {
        return;
    }
    // A result of exactly 0 shows the previous value, so the hint keeps the last nonzero
    // measurement instead of showing 0.
    if (value == 0) value = FLastMeasured;
    FLastMeasured = value;
    String text = MeasureText(value) + suffix;
    // Listeners receive the text and value before the box is drawn.
    if (OnMeasureHint) OnMeasureHint(this, text, value);
    // FHintPos feeds later refreshes; FHintBoxPos is where HideMeasureHint paints FHintSave back
    // after DrawHintBox has been handed it.
    FHintPos = TPoint{X, Y};
    DrawHintBox(Canvas(), X, Y, text, FHintFont.get(), FHintBrush.get(), FHintSave,
                ClientAreaWidth(), ClientAreaHeight(), FHintFrameLight, FHintFrameDark);
    FHintBoxPos = TPoint{X, Y};
}

void TVistrelVect::HideMeasureHint() {
    // Only a saved image at least 2 pixels wide is painted back. The reset makes a second hide do
    // nothing.
    if (FHintSave && FHintSave->Width() >= 2)
        Canvas()->Draw(FHintBoxPos.X, FHintBoxPos.Y, FHintSave.get());
    FHintSave.reset();
}

// Has no visible effect when the hint is inactive except hiding any box still shown.
void TVistrelVect::RefreshMeasureHint() {
    HideMeasureHint();
    ShowMeasureHint(StoredHintPosition, StoredHintPosition);
}

// ---- Rulers -----------------------------------------------------------------------------------

void TVistrelVect::DrawRuler(TVLCanvas& Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                             const TVLMarkFont* Font, TVLVDrawnBounds& Bounds, double InvZoomX,
                             double InvZoomY, uint8_t RulerType, int32_t PenWidth, TColor Color,
                             TVLUnits Unit, double Length) {
    // Only DrawScaleTicks raises the count, so label rulers and zero-length rulers leave it at 0.
    FLastRulerTicks = 0;
    if (X1 == X2 && Y1 == Y2) return;
    const double dx = static_cast<double>(X2) - X1, dy = static_cast<double>(Y2) - Y1;
    const double len = std::hypot(dx, dy);
    // The parameters are inverse zooms; turning them back gives zoom factors for tick, cap and
    // font sizes in screen pixels.
    const double zx = Inverse(InvZoomX), zy = Inverse(InvZoomY);
    // The normal of the line; a horizontal ruler keeps its ticks' labels above it.
    const double cosPhi = dy == 0 ? 0.0 : dy / len;
    const double sinPhi = dy == 0 ? -1.0 : -dx / len;
    SetMeasureFont(*Canvas.Canvas(), Font, zy, Color);
    SetMeasurePen(Canvas, PenWidth, Color);
    Canvas.DrawLine(X1, Y1, X2, Y2);
    Bounds.Extend(X1, Y1);
    Bounds.Extend(X2, Y2);
    // Type 0 draws a tick scale. Other types draw end caps and one length label, placed at the
    // start (1), middle (2) or end (3).
    if (RulerType == 0) {
        DrawScaleTicks(Canvas, X1, Y1, len, cosPhi, sinPhi, zx, zy, Unit, X2, Y2, Bounds);
        return;
    }
    // Each cap reaches 9 zoomed pixels to both sides of the endpoint along the normal.
    const int32_t ox = RoundI(9 * zx * cosPhi), oy = RoundI(9 * zy * sinPhi);
    for (const TPoint end : {TPoint{X1, Y1}, TPoint{X2, Y2}}) {
        Canvas.DrawLine(end.X + ox, end.Y + oy, end.X - ox, end.Y - oy);
        Bounds.Extend(end.X + ox, end.Y + oy);
        Bounds.Extend(end.X - ox, end.Y - oy);
    }
    const double angle = SegmentAngle(X1, Y1, X2, Y2);
    double q = 2 * Pi - angle;
    // With RulerLabelUpright, text directions in (90°, 270°] are turned half round so the label
    // does not read upside down.
    if (RulerLabelUpright && q > Pi / 2 && q <= 3 * Pi / 2) q -= Pi;
    double ux = 0, uy = 0;
    ComputeUnitsPerPixel(ux, uy, Unit);
    // A non-negative Length overrides the measured one. Otherwise the ruler's own Unit is used,
    // not the view's FMUnit.
    const double value =
        Length >= 0 ? Length
                    : std::hypot(std::abs(dx) * ux * InvZoomX, std::abs(dy) * uy * InvZoomY);
    String text = MeasureText(value) + u" " + SuffixOf(Unit);
    // A space pads the label on the side that sits at the ruler's end.
    if (RulerType == 1) text = u" " + text;
    if (RulerType == 3) text += u" ";
    TFont* font = Canvas.Canvas()->Font();
    // Orientation is in tenths of a degree, with opposite sign to q; e.g. q = π/2 gives -900.
    font->SetOrientation(RoundI(-q * 1800 / Pi));
    const double w = Canvas.TextWidth(text), h = Canvas.TextHeight(text);
    const bool upright = !RulerLabelUpright || angle < Pi / 2 - 0.000001 || angle > 3 * Pi / 2;
    const double cq = std::cos(q), sq = std::sin(q);
    TPoint at{X1, Y1};
    switch (RulerType) {
    case 1:
        at = upright ? TPoint{X1, Y1} : TPoint{X2, Y2};
        break;
    case 2:
        // Centres the text along the ruler; e.g. len 100 and w 40 start it 30 pixels along the
        // direction q.
        at = upright ? TPoint{X1 + RoundI((len - w) / 2 * cq), Y1 + RoundI((len - w) / 2 * sq)}
                     : TPoint{X1 - RoundI((len + w) / 2 * cq), Y1 - RoundI((len + w) / 2 * sq)};
        break;
    default:
        at = upright ? TPoint{X1 + RoundI((len - w) * cq), Y1 + RoundI((len - w) * sq)}
                     : TPoint{X2 + RoundI((len - w) * cq), Y2 + RoundI((len - w) * sq)};
        break;
    }
    Canvas.TextOut(at.X, at.Y, text);
    font->SetOrientation(0);
    // The turned text's box: from its start along q by w and across by h.
    const TPoint corners[3] = {
        TPoint{at.X + RoundI(w * cq), at.Y + RoundI(w * sq)},
        TPoint{at.X + RoundI(h * -sq), at.Y + RoundI(h * cq)},
        TPoint{at.X + RoundI(w * cq - h * sq), at.Y + RoundI(w * sq + h * cq)}};
    // Each corner of the turned text box is widened by 15 pixels, since the rotated extent is only
    // approximated.
    ExtendByText(Bounds, at.X, at.Y, 0, 0, 15);
    for (const TPoint& c : corners)
        ExtendByText(Bounds, c.X, c.Y, 0, 0, 15);
}

// Ticks every tenth of a unit, or every unit, ten units ... when finer ticks would crowd
// closer than MinTickSpacing pixels; long ticks carry the value.
void TVistrelVect::DrawScaleTicks(TVLCanvas& Canvas, int32_t X1, int32_t Y1, double Len,
                                  double CosPhi, double SinPhi, double ZoomX, double ZoomY,
                                  TVLUnits Unit, int32_t X2, int32_t Y2, TVLVDrawnBounds& Bounds) {
    double ux = 0, uy = 0;
    ComputeUnitsPerPixel(ux, uy, Unit);
    // Missing or invalid units or zoom draw the line without ticks.
    if (!(ux > 0) || !(uy > 0) || !(ZoomX > 0) || !(ZoomY > 0)) return;
    // Screen pixels per tenth of a unit; e.g. 0.01 cm per pixel at zoom 1 gives 10 pixels per 0.1
    // cm.
    const double stepX = ZoomX / (ux * 10), stepY = ZoomY / (uy * 10);
    const double dirX = (static_cast<double>(X2) - X1) / Len,
                 dirY = (static_cast<double>(Y2) - Y1) / Len;
    const double tickX0 = stepX * dirX, tickY0 = stepY * dirY;
    const double tickLength0 = std::hypot(tickX0, tickY0);
    if (!(tickLength0 > 0) || !std::isfinite(tickLength0)) return;
    // E.g. a spacing of 0.5 pixels becomes 5 with decade 10. The 1e300 cap ends the loop for tiny
    // but finite spacings.
    double decade = 1;
    while (tickLength0 * decade < MinTickSpacing && decade < 1e300)
        decade *= 10;
    const double tickX = tickX0 * decade, tickY = tickY0 * decade;
    const double tickLength = tickLength0 * decade;
    // Half-lengths for plain, every fifth and every tenth tick.
    const int32_t small = RoundI(6 * ZoomY), medium = RoundI(8 * ZoomY), large = RoundI(12 * ZoomY);
    // A box one pixel larger than the segment skips any tick that falls off it.
    const int32_t minX = std::min(X1, X2) - 1, maxX = std::max(X1, X2) + 1;
    const int32_t minY = std::min(Y1, Y2) - 1, maxY = std::max(Y1, Y2) + 1;
    // Only the ticks near the canvas's clip area are walked, however long the ruler is.
    const TRect clip = Canvas.Canvas()->ClipRect();
    // The margin keeps ticks and labels just outside the clip area in the walk, so their labels
    // still reach into view.
    const double margin = large + 3.0 * Canvas.TextHeight(u"0") + 40;
    double first = 0, last = std::floor(Len / tickLength);
    TickRange(X1, tickX, clip.Left - margin, clip.Right + margin, first, last);
    TickRange(Y1, tickY, clip.Top - margin, clip.Bottom + margin, first, last);
    // A tick whose rounded distance reaches Len is not drawn.
    for (auto n = static_cast<int64_t>(first); n <= last && std::nearbyint(n * tickLength) < Len;
         ++n) {
        const double tx = X1 + n * tickX, ty = Y1 + n * tickY;
        if (tx < minX || tx > maxX || ty < minY || ty > maxY) continue;
        const int32_t t = n % 10 == 0 ? large : n % 5 == 0 ? medium : small;
        const TPoint a{RoundI(tx + t * CosPhi), RoundI(ty + t * SinPhi)};
        const TPoint b{RoundI(tx - t * CosPhi), RoundI(ty - t * SinPhi)};
        Canvas.DrawLine(a.X, a.Y, b.X, b.Y);
        Bounds.Extend(a.X, a.Y);
        Bounds.Extend(b.X, b.Y);
        ++FLastRulerTicks;
        if (n % 10 != 0) continue;
        // n / 10 is integer division, so the label is whole units times decade; e.g. n 20 with
        // decade 10 reads 20.
        const String label = FloatToStrFmt(std::nearbyint(n / 10 * decade), ffFixed, 18, 0);
        const int32_t w = Canvas.TextWidth(label), h = Canvas.TextHeight(label);
        const int32_t lx = RoundI(a.X + (2 * h + 1) * CosPhi) - w / 2;
        // The label starts 2h+1 pixels beyond the tick's end along the normal, centred across, and
        // 20 pixels lower.
        const int32_t ly = RoundI(a.Y + (2 * h + 1) * SinPhi) + 20;
        Canvas.TextOut(lx, ly, label);
        ExtendByText(Bounds, lx, ly, w, h, 0);
    }
}

// ---- Angles -----------------------------------------------------------------------------------

void TVistrelVect::DrawAngle(TVLCanvas& Canvas, const TPoint* Points, int32_t Count,
                             const TVLMarkFont* Font, double Zoom, TVLVDrawnBounds& Bounds,
                             int32_t PenWidth, TColor Color) {
    if (Points == nullptr || Count < 1) return;
    // Only the first three points are used: two arms meeting at the second point.
    Count = std::min(Count, 3);
    SetMeasurePen(Canvas, PenWidth, Color);
    SetMeasureFont(*Canvas.Canvas(), Font, Zoom, Color);
    Canvas.Polyline(Points, Count - 1);
    for (int32_t i = 0; i < Count; ++i)
        Bounds.Extend(Points[i].X, Points[i].Y);
    // Fewer than three points draw only the lines, with no label or arc.
    if (Count < 3) return;
    const TPoint &p1 = Points[0], &p2 = Points[1], &p3 = Points[2];
    // VertexAngle's radians are turned into degrees for the label.
    double degrees = VertexAngle(p1.X, p1.Y, p2.X, p2.Y, p3.X, p3.Y) / Pi * 180;
    // With AngleBelow180, e.g. 270° is shown as 90°, and the arc's ends are swapped so it covers
    // the other side.
    const bool reflected = AngleBelow180 && degrees >= 180;
    if (reflected) degrees = 360 - degrees;
    const String text = MeasureText(degrees) + u"\u00B0";
    Canvas.TextOut(p2.X, p2.Y, text);
    ExtendByText(Bounds, p2.X, p2.Y, Canvas.TextWidth(text), Canvas.TextHeight(text), 0);
    // The arc's radius is a quarter of the shorter arm; e.g. arms of 40 and 100 give 10.
    const int32_t r = std::min(
        RoundI(std::hypot(static_cast<double>(p1.X) - p2.X, static_cast<double>(p1.Y) - p2.Y)) / 4,
        RoundI(std::hypot(static_cast<double>(p3.X) - p2.X, static_cast<double>(p3.Y) - p2.Y)) / 4);
    const TPoint& from = reflected ? p1 : p3;
    const TPoint& to = reflected ? p3 : p1;
    Canvas.Arc(p2.X - r, p2.Y - r, p2.X + r, p2.Y + r, from.X, from.Y, to.X, to.Y);
    Bounds.Extend(p2.X - r, p2.Y - r);
    Bounds.Extend(p2.X + r, p2.Y + r);
}
