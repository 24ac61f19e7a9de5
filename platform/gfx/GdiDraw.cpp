// Pens, brushes and the shapes drawn with them: lines, polylines, polygons, rectangles, ellipses,
// rounded rectangles, arcs, rectangle fills and frames, 3-D edges.
#include "platform/gfx/GdiInternal.h"
#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

using namespace platform::detail;

namespace platform::detail {

const uint8_t* HatchPattern(int32_t Hatch) {
    static const uint8_t patterns[6][8] = {
        {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}, // horizontal
        {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08}, // vertical
        {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02,
         0x01}, // forward diagonal, top left to bottom right
        {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // backward diagonal
        {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08}, // cross
        {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // diagonal cross
    };
    return patterns[std::clamp(Hatch, 0, 5)];
}

TBrushPaint MakeBrushPaint(const TDeviceContext& Dc, const TGdiBrush* Brush, bool AlwaysOpaque) {
    TBrushPaint paint;
    if (Brush == nullptr || Brush->Log.lbStyle == BS_NULL) return paint;
    const TSurface& s = Dc.Surface();
    paint.None = false;
    paint.Fore = ColorToPixel(s, Brush->Log.lbColor);
    if (Brush->Log.lbStyle == BS_HATCHED) {
        paint.Hatched = true;
        paint.Pattern = HatchPattern(static_cast<int32_t>(Brush->Log.lbHatch));
        paint.Back = ColorToPixel(s, Dc.BkColor);
        paint.OpaqueBack = AlwaysOpaque || Dc.BkMode == OPAQUE;
        paint.Origin = Dc.BrushOrigin;
    } else if (Brush->Log.lbStyle == BS_PATTERN) {
        paint.Hatched = true;
        paint.Pattern = Brush->Pattern;
        paint.Fore = ColorToPixel(s, Dc.TextColor);
        paint.Back = ColorToPixel(s, Dc.BkColor);
        paint.OpaqueBack = true;
        paint.Origin = Dc.BrushOrigin;
    }
    return paint;
}

namespace {

// The bytes a pixel takes on a surface whose pixels are whole bytes (0 for 1- and 4-bit ones).
int32_t PixelBytes(TPixelLayout Layout) {
    const int32_t bits = LayoutBits(Layout);
    return bits % 8 == 0 ? bits / 8 : 0;
}

// Writes N copies of the pixel Value, of Bytes bytes (low byte first), from column X0 of row Y:
// the first by hand, then doubling what is written, so that a span as wide as the largest
// surface is a few block copies.
void FillSpanBytes(const TSurface& s, int32_t y, int32_t x0, int32_t n, int32_t bytes,
                   uint32_t value) {
    if (n <= 0) return;
    uint8_t* at = s.Row(y) + static_cast<ptrdiff_t>(bytes) * x0;
    const size_t total = static_cast<size_t>(bytes) * static_cast<size_t>(n);
    if (bytes == 1) {
        std::memset(at, static_cast<uint8_t>(value), total);
        return;
    }
    const uint8_t pixel[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::memcpy(at, pixel, static_cast<size_t>(bytes));
    for (size_t done = static_cast<size_t>(bytes); done < total; done *= 2)
        std::memcpy(at + done, at, std::min(done, total - done));
}

void PaintSpan(const TSurface& s, int32_t y, int32_t x0, int32_t x1, const TBrushPaint& paint,
               int32_t rop2, std::vector<uint32_t>& row) {
    const int32_t n = x1 - x0;
    const uint32_t mask = LayoutColorMask(s.Layout);
    const int32_t bytes = PixelBytes(s.Layout);
    if (!paint.Hatched && rop2 == R2_COPYPEN && bytes > 0) {
        FillSpanBytes(s, y, x0, n, bytes, paint.Fore);
        return;
    }
    // Pixels read, mixed and written one at a time: the visit counted one unit of each.
    DrawPixels((MixedPixelWork - 1) * n);
    row.resize(static_cast<size_t>(n));
    if (!paint.Hatched && rop2 == R2_COPYPEN) {
        std::fill(row.begin(), row.end(), paint.Fore);
        WriteRow(s, y, x0, n, row.data());
        return;
    }
    ReadRow(s, y, x0, n, row.data());
    for (int32_t i = 0; i < n; ++i) {
        uint32_t value = paint.Fore;
        if (paint.Hatched && !paint.ForeAt(x0 + i, y)) {
            if (!paint.OpaqueBack) continue;
            value = paint.Back;
        }
        row[static_cast<size_t>(i)] = Mix2(rop2, value, row[static_cast<size_t>(i)]) & mask;
    }
    WriteRow(s, y, x0, n, row.data());
}

} // namespace

void PaintRegion(TDeviceContext& Dc, const TRegionData& Shape, const TBrushPaint& Paint,
                 int32_t Rop2) {
    const TSurface& s = Dc.Surface();
    if (Paint.None || Rop2 == R2_NOP || s.Empty()) return;
    std::vector<uint32_t> row;
    for (const TBand& band : Shape.Bands()) {
        const int32_t top = std::max(band.Top, 0);
        const int32_t bottom = std::min(band.Bottom, s.Height);
        for (int32_t y = top; y < bottom; ++y) {
            if (DrawWork(static_cast<int64_t>(band.Spans.size()))) return;
            for (const TSpan& span : band.Spans)
                ForEachVisibleSpan(Dc, y, span.Left, span.Right, [&](int32_t a, int32_t b) {
                    PaintSpan(s, y, a, b, Paint, Rop2, row);
                });
        }
    }
}

TRect DrawingWindow(const TDeviceContext& Dc) {
    const TSurface& s = Dc.Surface();
    if (s.Empty()) return {};
    TRect window{0, 0, s.Width, s.Height};
    if (Dc.Clip) {
        const TRect box = Dc.Clip->Box();
        window = {std::max(window.Left, box.Left), std::max(window.Top, box.Top),
                  std::min(window.Right, box.Right), std::min(window.Bottom, box.Bottom)};
    }
    return window;
}

constinit thread_local TDrawMeterState DrawMeter;

bool ReportDrawWork() {
    TDrawMeterState& meter = DrawMeter;
    meter.Stopped = LoadAborting(meter.Pending) || meter.Stopped;
    meter.Pending = 0;
    return meter.Stopped;
}

TDrawMetering::TDrawMetering() : FOuter(DrawMeter) {
    DrawMeter = TDrawMeterState{};
    DrawMeter.Active = true;
}

TDrawMetering::~TDrawMetering() {
    LoadAborting(DrawMeter.Pending);
    DrawMeter = FOuter;
}

bool DrawingAborting(const TDeviceContext& Dc, int64_t Units) {
    return Dc.CountsLoadWork && DrawWork(Units);
}

void MixPixel(TDeviceContext& Dc, int32_t X, int32_t Y, uint32_t Value, int32_t Rop2) {
    if (Rop2 == R2_NOP) return;
    if (!PixelVisible(Dc, X, Y)) {
        DrawWork(HiddenPixelWork);
        return;
    }
    DrawPixels(MixedPixelWork);
    ++Dc.VisitedPixels;
    const TSurface& s = Dc.Surface();
    WritePixel(s, X, Y, Mix2(Rop2, Value, ReadPixel(s, X, Y)) & LayoutColorMask(s.Layout));
}

} // namespace platform::detail

namespace {

// The points of steps First to Last of a line from (x0, y0) towards (x1, y1): one point per step
// along the longer axis, the other axis rounded to the nearest pixel (halves away from the
// start). Step 0 is the start; the end point is step max(|dx|, |dy|).
template <class Fn>
void LinePoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t First, int64_t Last,
                Fn&& plot) {
    const int64_t dx = std::abs(int64_t{x1} - x0);
    const int64_t dy = std::abs(int64_t{y1} - y0);
    const int32_t sx = x1 >= x0 ? 1 : -1;
    const int32_t sy = y1 >= y0 ? 1 : -1;
    const int64_t steps = std::max(dx, dy);
    const int64_t minor = std::min(dx, dy);
    if (First > Last) return;
    // The offset of step I is (2 I minor + steps) / (2 steps), rounded down: worked out once for
    // the first step, then carried from step to step as a quotient and a remainder (the minor
    // axis moves at most a pixel a step).
    using Wide = __int128;
    const int64_t divisor = 2 * std::max<int64_t>(steps, 1);
    const Wide start = 2 * Wide{First} * minor + steps;
    auto offset = static_cast<int64_t>(start / divisor);
    auto remainder = static_cast<int64_t>(start % divisor);
    for (int64_t i = First; i <= Last; ++i) {
        // The steps count their work where they are painted or hidden; a stopped drawing ends
        // the walk.
        if ((i & 255) == 0 && DrawMeter.Stopped) return;
        if (i > First) {
            remainder += 2 * minor;
            if (remainder >= divisor) {
                remainder -= divisor;
                ++offset;
            }
        }
        if (dx >= dy)
            plot(i, static_cast<int32_t>(x0 + sx * i), static_cast<int32_t>(y0 + sy * offset));
        else
            plot(i, static_cast<int32_t>(x0 + sx * offset), static_cast<int32_t>(y0 + sy * i));
    }
}

// The first step of a line of Steps steps along its longer axis and Minor along the other whose
// point lies Offset or more pixels along the other axis (LinePoints' rounding); Steps + 1 when
// none does.
int64_t FirstStepAtOffset(int64_t Offset, int64_t Steps, int64_t Minor) {
    if (Offset <= 0) return 0;
    if (Minor == 0 || Offset > Minor) return Steps + 1;
    return ((2 * Offset - 1) * Steps + 2 * Minor - 1) / (2 * Minor);
}

// The steps First .. Last of a line from (x0, y0) to (x1, y1) whose points lie in columns 0 ..
// Width - 1 and rows 0 .. Height - 1 (LinePoints' points, the end point included); false when
// none does.
bool StepsInside(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t Width, int32_t Height,
                 int64_t& First, int64_t& Last) {
    const int64_t dx = std::abs(int64_t{x1} - x0), dy = std::abs(int64_t{y1} - y0);
    const bool xMajor = dx >= dy;
    const int64_t steps = std::max(dx, dy), minor = std::min(dx, dy);
    // The range of steps whose coordinate along one axis lies in 0 .. Extent - 1, the steps
    // moving it by Dir: Along(i) for the longer axis, the offsets for the other.
    const auto along = [](int64_t start, int64_t dir, int64_t extent, int64_t& lo, int64_t& hi) {
        // Distances from Start (in the direction of travel) to the first and last inside.
        const int64_t a = dir > 0 ? -start : start - (extent - 1);
        const int64_t b = dir > 0 ? extent - 1 - start : start;
        lo = std::max<int64_t>(a, 0);
        hi = b;
    };
    const int64_t sMajor = xMajor ? (x1 >= x0 ? 1 : -1) : (y1 >= y0 ? 1 : -1);
    const int64_t sMinor = xMajor ? (y1 >= y0 ? 1 : -1) : (x1 >= x0 ? 1 : -1);
    int64_t majorLo, majorHi, offsetLo, offsetHi;
    along(xMajor ? x0 : y0, sMajor, xMajor ? Width : Height, majorLo, majorHi);
    along(xMajor ? y0 : x0, sMinor, xMajor ? Height : Width, offsetLo, offsetHi);
    First = std::max(majorLo, FirstStepAtOffset(offsetLo, steps, minor));
    Last = std::min({majorHi, steps, FirstStepAtOffset(offsetHi + 1, steps, minor) - 1});
    return First <= Last;
}

// Style patterns of one-pixel pens: alternating runs of drawn and skipped pixels. Every pattern's
// length divides StyleCycle.
struct DashPattern {
    int32_t Count;
    int32_t Runs[6];
    int32_t Length;
};
constexpr DashPattern DashPatterns[] = {
    {0, {}, 0},                  // solid
    {2, {18, 6}, 24},            // dash
    {2, {3, 3}, 6},              // dot
    {4, {9, 6, 3, 6}, 24},       // dash dot
    {6, {9, 3, 3, 3, 3, 3}, 24}, // dash dot dot
};
constexpr DashPattern Alternate = {2, {1, 1}, 2};
constexpr int64_t StyleCycle = 24;
// The work of a pixel whose direction from a ring's centre is worked out (an arc tan), in units
// of a load's work.
constexpr int64_t AngleWork = 64;
// The work of a step of a thin line beside the pixel it paints: the step, the pen's style, the
// look into the clip's rows and the calls that read, mix and write the pixel alone, twice that of
// a point hidden (HiddenPixelWork).
constexpr int64_t LineStepWork = 2 * HiddenPixelWork;
// The work of a row of a wide pen's segment (the search for its tips' reach there).
constexpr int64_t WideRowWork = 256;

struct PenPaint {
    bool None = true;
    int32_t Width = 1;
    bool InsideFrame = false;
    uint32_t Fore = 0;
    uint32_t Back = 0;
    bool OpaqueGaps = false;
    const DashPattern* Dashes = nullptr;

    // Whether pixel number Position of a styled line is drawn, and in which value.
    bool ValueAt(int64_t position, uint32_t& value) const {
        value = Fore;
        if (Dashes == nullptr) return true;
        auto p = static_cast<int32_t>(position % Dashes->Length);
        for (int32_t i = 0; i < Dashes->Count; ++i) {
            if (p < Dashes->Runs[i]) {
                if ((i & 1) == 0) return true;
                value = Back;
                return OpaqueGaps;
            }
            p -= Dashes->Runs[i];
        }
        return true;
    }
};

PenPaint MakePenPaint(const TDeviceContext& dc) {
    PenPaint paint;
    const TGdiPen* pen = dc.Pen;
    if (pen == nullptr || pen->Log.lopnStyle == PS_NULL) return paint;
    const TSurface& s = dc.Surface();
    paint.None = false;
    paint.Width = std::max(1, pen->Log.lopnWidth.X);
    paint.InsideFrame = pen->Log.lopnStyle == PS_INSIDEFRAME;
    paint.Fore = ColorToPixel(s, pen->Log.lopnColor);
    // Styles apply to one-pixel pens only; wider pens draw solid.
    const uint32_t style = pen->Log.lopnStyle;
    if (paint.Width == 1 &&
        ((style >= PS_DASH && style <= PS_DASHDOTDOT) || style == PS_ALTERNATE)) {
        paint.Dashes = style == PS_ALTERNATE ? &Alternate : &DashPatterns[style];
        paint.Back = ColorToPixel(s, dc.BkColor);
        paint.OpaqueGaps = dc.BkMode == OPAQUE;
    }
    return paint;
}

TBrushPaint SolidPaint(uint32_t value) {
    TBrushPaint paint;
    paint.None = false;
    paint.Fore = value;
    return paint;
}

// Tips wider than this are not drawn: the region code makes no shape of so many rows.
constexpr int64_t MaxTipWidth = int64_t{1} << 23;

// The round tip of a wide pen: Width rows, its box starting Lead() pixels above and left of the
// pen's point; row R covers columns Inset(R) .. Width - Inset(R) - 1 of the box. The pixels of
// RoundRectRegion's Width x Width circle, computed the same way.
class TPenTip {
public:
    explicit TPenTip(int32_t Width) : FWidth(Width), FRadius(Width / 2.0) {}
    int64_t Width() const { return FWidth; }
    int64_t Lead() const { return (FWidth - 1) / 2; }
    int64_t Inset(int64_t Row) const {
        const int64_t i = std::min(Row, FWidth - 1 - Row);
        const double v = FRadius - (static_cast<double>(i) + 0.5);
        const double ex = FRadius * std::sqrt(std::max(0.0, 1 - (v / FRadius) * (v / FRadius)));
        return v > 0 ? std::max<int64_t>(0,
                                         static_cast<int64_t>(std::ceil(FRadius - ex - 0.5 - 1e-9)))
                     : 0;
    }
    // At most Inset(Row) + 1 wherever Inset is defined, and convex in Row.
    double InsetBelow(double Row) const {
        const double t = std::abs(Row - (FWidth - 1) / 2.0);
        return FRadius - std::sqrt(std::max(0.0, FRadius * FRadius - t * t)) - 1;
    }

private:
    int64_t FWidth;
    double FRadius;
};

// The points of one segment (LinePoints' points and the end point) by rows: row K holds the
// points of row Y0 + Sy * K, in columns X0 + Sx * U for U from FirstU(K) to LastU(K).
struct TSegmentRows {
    TSegmentRows(const TPoint& P, const TPoint& Q)
        : X0(P.X), Y0(P.Y), Sx(Q.X >= P.X ? 1 : -1), Sy(Q.Y >= P.Y ? 1 : -1) {
        const int64_t dx = std::abs(int64_t{Q.X} - P.X), dy = std::abs(int64_t{Q.Y} - P.Y);
        XMajor = dx >= dy;
        Steps = std::max(dx, dy);
        Minor = std::min(dx, dy);
    }
    int64_t LastRow() const { return XMajor ? Minor : Steps; }
    int64_t Offset(int64_t I) const {
        using Wide = __int128;
        return static_cast<int64_t>((2 * Wide{I} * Minor + Steps) / (2 * Wide{Steps}));
    }
    int64_t FirstU(int64_t K) const {
        if (!XMajor) return Offset(K);
        return K == 0 ? 0 : FirstStepAtOffset(K, Steps, Minor);
    }
    int64_t LastU(int64_t K) const {
        if (!XMajor) return Offset(K);
        return K == Minor ? Steps : FirstStepAtOffset(K + 1, Steps, Minor) - 1;
    }
    // Bounds of FirstU from below and of LastU from above, linear in K.
    double FirstUBelow(double K) const {
        if (!XMajor) return K * static_cast<double>(Minor) / static_cast<double>(Steps) - 0.5;
        return Minor == 0 ? 0 : (2 * K - 1) * static_cast<double>(Steps) / (2.0 * Minor);
    }
    double LastUAbove(double K) const {
        if (!XMajor) return K * static_cast<double>(Minor) / static_cast<double>(Steps) + 0.5;
        return Minor == 0 ? static_cast<double>(Steps)
                          : (2 * K + 1) * static_cast<double>(Steps) / (2.0 * Minor);
    }
    int64_t Left(int64_t K) const { return Sx > 0 ? X0 + FirstU(K) : X0 - LastU(K); }
    int64_t Right(int64_t K) const { return Sx > 0 ? X0 + LastU(K) : X0 - FirstU(K); }
    double LeftBelow(double K) const {
        return static_cast<double>(X0) + (Sx > 0 ? FirstUBelow(K) : -LastUAbove(K));
    }
    double RightAbove(double K) const {
        return static_cast<double>(X0) + (Sx > 0 ? LastUAbove(K) : -FirstUBelow(K));
    }

    int64_t X0, Y0, Sx, Sy;
    bool XMajor = true;
    int64_t Steps = 0, Minor = 0;
};

// The least F(K) for K from Lo to Hi, Bound being convex and never more than F: F is evaluated
// from Bound's lowest point outwards, until Bound alone rules out the rest of each side.
template <class F, class B> int64_t ConvexMin(int64_t Lo, int64_t Hi, F&& Value, B&& Bound) {
    int64_t best = INT64_MAX;
    if (Hi - Lo < 64) {
        for (int64_t k = Lo; k <= Hi; ++k)
            best = std::min(best, Value(k));
        return best;
    }
    double a = static_cast<double>(Lo), b = static_cast<double>(Hi);
    while (b - a > 1) {
        const double m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
        if (Bound(m1) <= Bound(m2))
            b = m2;
        else
            a = m1;
    }
    const int64_t middle = std::clamp(static_cast<int64_t>(std::floor((a + b) / 2)), Lo, Hi);
    // The first two of each side are taken whatever the bound says: the search's estimate of
    // the lowest point may be a step off.
    for (int64_t k = middle, n = 0; k >= Lo; --k, ++n) {
        if (n >= 2 && Bound(static_cast<double>(k)) > static_cast<double>(best)) break;
        best = std::min(best, Value(k));
    }
    for (int64_t k = middle + 1, n = 0; k <= Hi; ++k, ++n) {
        if (n >= 2 && Bound(static_cast<double>(k)) > static_cast<double>(best)) break;
        best = std::min(best, Value(k));
    }
    return best;
}

// Adds the pixels of the wide pen's tips on every point of the segment, within the surface, to
// Rows (one span list per surface row); rows marked Full are covered already. In each row the
// tips of one segment cover one run of pixels: neighbouring points differ by at most one pixel
// on each axis and every tip row is centred on its point.
void AddWideSegment(const TSegmentRows& S, const TPenTip& Tip, int32_t Width,
                    std::vector<TSpanList>& Rows, std::vector<uint8_t>& Full) {
    const int64_t w = Tip.Width(), lead = Tip.Lead();
    const int64_t y1 = S.Y0 + S.Sy * S.LastRow();
    const int64_t x1 = S.Sx > 0 ? S.Right(S.LastRow()) : S.Left(S.LastRow());
    if (std::max(S.X0, x1) - lead + w <= 0 || std::min(S.X0, x1) - lead >= Width) return;
    const auto height = static_cast<int64_t>(Rows.size());
    const int64_t top = std::max<int64_t>(0, std::min(S.Y0, y1) - lead);
    const int64_t bottom = std::min(height - 1, std::max(S.Y0, y1) - lead + w - 1);
    constexpr int64_t Never = INT64_MAX / 4;
    for (int64_t y = top; y <= bottom; ++y) {
        if (Full[static_cast<size_t>(y)]) continue;
        if (DrawWork(WideRowWork)) return;
        // The rows K of points whose tip reaches row y, and the tip row there.
        const int64_t near = S.Sy > 0 ? y - S.Y0 + lead - (w - 1) : S.Y0 - y - lead;
        const int64_t lo = std::max<int64_t>(near, 0);
        const int64_t hi = std::min(near + w - 1, S.LastRow());
        if (lo > hi) continue;
        const auto tipRow = [&](double k) {
            return static_cast<double>(y - S.Y0 + lead) - static_cast<double>(S.Sy) * k;
        };
        const auto row = [&](int64_t k) { return y - (S.Y0 + S.Sy * k) + lead; };
        const auto empty = [&](int64_t r) { return 2 * Tip.Inset(r) >= w; };
        const int64_t left = ConvexMin(
            lo, hi,
            [&](int64_t k) { return empty(row(k)) ? Never : S.Left(k) + Tip.Inset(row(k)); },
            [&](double k) { return S.LeftBelow(k) + Tip.InsetBelow(tipRow(k)); });
        const int64_t right = -ConvexMin(
            lo, hi,
            [&](int64_t k) { return empty(row(k)) ? Never : Tip.Inset(row(k)) - S.Right(k); },
            [&](double k) { return Tip.InsetBelow(tipRow(k)) - S.RightAbove(k); });
        const int64_t from = std::max<int64_t>(left - lead, 0);
        const int64_t to = std::min<int64_t>(right + w - lead, Width);
        if (from >= to) continue;
        Rows[static_cast<size_t>(y)].push_back(
            {static_cast<int32_t>(from), static_cast<int32_t>(to)});
        if (from == 0 && to == Width) Full[static_cast<size_t>(y)] = 1;
    }
}

// Draws connected segments through the points with the device context's pen. One-pixel pens
// leave out the last point; wide pens stamp their round tip on every point, ends included. Only
// the points and tip rows that reach the surface are visited.
void StrokePath(TDeviceContext& dc, const TPoint* points, int32_t count, bool closed) {
    const PenPaint pen = MakePenPaint(dc);
    const TSurface& s = dc.Surface();
    if (pen.None || count < 2 || s.Empty()) return;
    const int32_t segments = closed ? count : count - 1;
    if (pen.Width == 1) {
        int64_t position = dc.StylePosition;
        for (int32_t i = 0; i < segments; ++i) {
            const TPoint& p = points[i];
            const TPoint& q = points[(i + 1) % count];
            const int64_t steps =
                std::max(std::abs(int64_t{q.X} - p.X), std::abs(int64_t{q.Y} - p.Y));
            int64_t first, last;
            if (StepsInside(p.X, p.Y, q.X, q.Y, s.Width, s.Height, first, last)) {
                const int64_t end = std::min(last, steps - 1);
                // Each point counts its work: painted, or hidden by the clip region or the pen's
                // style.
                LinePoints(p.X, p.Y, q.X, q.Y, first, end, [&](int64_t step, int32_t x, int32_t y) {
                    uint32_t value;
                    if (pen.ValueAt(position + step, value)) {
                        DrawWork(LineStepWork);
                        MixPixel(dc, x, y, value, dc.Rop2);
                    } else {
                        DrawWork(HiddenPixelWork);
                    }
                });
                if (DrawMeter.Stopped) break;
            }
            position = (position + steps) % StyleCycle;
        }
        dc.StylePosition = static_cast<int32_t>(position);
        return;
    }
    if (pen.Width > MaxTipWidth) return;
    const TPenTip tip(pen.Width);
    std::vector<TSpanList> rows(static_cast<size_t>(s.Height));
    std::vector<uint8_t> full(static_cast<size_t>(s.Height), 0);
    for (int32_t i = 0; i < segments && !DrawMeter.Stopped; ++i)
        AddWideSegment(TSegmentRows(points[i], points[(i + 1) % count]), tip, s.Width, rows, full);
    TRegionData shape;
    for (int32_t y = 0; y < s.Height && !DrawMeter.Stopped; ++y)
        shape.AppendRows(y, y + 1, rows[static_cast<size_t>(y)]);
    PaintRegion(dc, shape, SolidPaint(pen.Fore), dc.Rop2);
}

// Every row and column: the window of a shape made whole.
constexpr TRect Everywhere{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};

// Boxes up to this size have their styled outlines walked whole.
constexpr int64_t StyledWalkLimit = int64_t{1} << 11;

// Where the ring of a styled one-pixel outline is made. A small box that meets the drawing
// window is made whole, so that its dashes are counted from the start angle around the whole
// ring; a larger one only within the window, its dashes counted from its first pixel there, so
// that a ring longer than any surface costs no more than the part that can be seen.
// The work of a row of a ring walked whole, beside its pixels: a band of its own allocated in each
// of the outline's two shapes, the ring between them and the arc kept of it, and the lists of
// spans each is made from, each as a clip region's band (512).
constexpr int64_t StyledRingRowWork = 8 * 512;

// The window a styled ring's regions are made in: everywhere for a ring walked whole, whose rows
// count their work here, as they are made outside the surface in every band too.
TRect StyledRingWindow(int64_t l, int64_t t, int64_t r, int64_t b, const TRect& window) {
    const bool meets = l < window.Right && r > window.Left && t < window.Bottom && b > window.Top;
    if (!meets || std::max(r - l, b - t) > StyledWalkLimit) return window;
    DrawWork(StyledRingRowWork * (b - t + 1));
    return Everywhere;
}

// A corner larger than the box from A to B, grown or shrunk by any pen: the shape is an ellipse.
int64_t EllipseCorner(int64_t a, int64_t b) {
    return std::abs(b - a) + 1;
}

// The shape grown by By pixels on every side (shrunk for a negative By), within the window;
// rounded corners grow with it, square corners stay square.
TRegionData Grow(int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch, int64_t by,
                 const TRect& window) {
    auto corner = [&](int64_t c) { return c == 0 ? 0 : std::max<int64_t>(0, c + 2 * by); };
    return RoundRectRegion(l - by, t - by, r + by, b + by, corner(cw), corner(ch), window);
}

// A closed outline within the window: the pixels of the shape (grown by half the pen for wide
// pens) that are not in the shape shrunk by the pen width.
struct Outline {
    TRegionData Ring;
    TRegionData Interior;
};
Outline MakeOutline(int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch,
                    const PenPaint& pen, const TRect& window) {
    const int64_t grow = pen.InsideFrame ? 0 : (pen.Width - 1) / 2;
    const TRegionData outer = Grow(l, t, r, b, cw, ch, grow, window);
    Outline outline;
    outline.Interior = Grow(l, t, r, b, cw, ch, grow - pen.Width, window);
    outline.Ring = TRegionData::Combine(outer, outline.Interior, RGN_DIFF);
    return outline;
}

// Paints the ring's pixels with a styled one-pixel pen, walking them counter-clockwise by their
// angle about the centre, from the angle Start.
void PaintStyledRing(TDeviceContext& dc, const TRegionData& ring, double cx, double cy,
                     const PenPaint& pen, double start) {
    struct Dot {
        double Angle;
        int32_t X, Y;
    };
    std::vector<Dot> dots;
    for (const TBand& band : ring.Bands())
        for (int32_t y = band.Top; y < band.Bottom; ++y)
            for (const TSpan& span : band.Spans) {
                if (DrawWork(AngleWork * (int64_t{span.Right} - span.Left))) return;
                for (int32_t x = span.Left; x < span.Right; ++x) {
                    double a = std::atan2(-(y + 0.5 - cy), x + 0.5 - cx) - start;
                    while (a < 0)
                        a += 2 * std::numbers::pi;
                    dots.push_back({a, x, y});
                }
            }
    if (DrawWork(SortWork(dots.size()))) return;
    std::sort(dots.begin(), dots.end(),
              [](const Dot& a, const Dot& b) { return a.Angle < b.Angle; });
    int32_t position = 0;
    for (const Dot& dot : dots) {
        if (DrawMeter.Stopped) return;
        uint32_t value;
        if (pen.ValueAt(position++, value)) MixPixel(dc, dot.X, dot.Y, value, dc.Rop2);
    }
}

// The coordinate before V, which may lie one beyond the 32-bit range: a line there is off every
// surface either way.
int32_t Before(int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(v - 1, INT32_MIN));
}

// Rectangles, rounded rectangles and ellipses: the interior with the brush, then the outline
// with the pen, both made for the drawing window only. Without a pen a plain rectangle loses its
// right column and bottom row.
bool DrawClosedShape(HDC Dc, int64_t l, int64_t t, int64_t r, int64_t b, int64_t cw, int64_t ch,
                     bool plainRectangle) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr) return false;
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const PenPaint pen = MakePenPaint(*dc);
    const TBrushPaint brush = MakeBrushPaint(*dc, dc->Brush, false);
    const TRect window = DrawingWindow(*dc);
    if (pen.None) {
        const TRegionData area = plainRectangle ? RoundRectRegion(l, t, r - 1, b - 1, 0, 0, window)
                                                : RoundRectRegion(l, t, r, b, cw, ch, window);
        PaintRegion(*dc, area, brush, dc->Rop2);
        return true;
    }
    const bool styledRing = pen.Dashes != nullptr && !plainRectangle;
    const Outline outline = MakeOutline(l, t, r, b, cw, ch, pen,
                                        styledRing ? StyledRingWindow(l, t, r, b, window) : window);
    PaintRegion(*dc, outline.Interior, brush, dc->Rop2);
    if (pen.Dashes == nullptr) {
        PaintRegion(*dc, outline.Ring, SolidPaint(pen.Fore), dc->Rop2);
    } else if (plainRectangle) {
        const auto x0 = static_cast<int32_t>(l), y0 = static_cast<int32_t>(t);
        const TPoint corners[4] = {
            {x0, y0}, {Before(r), y0}, {Before(r), Before(b)}, {x0, Before(b)}};
        dc->StylePosition = 0;
        StrokePath(*dc, corners, 4, true);
    } else {
        PaintStyledRing(*dc, outline.Ring, (l + r) / 2.0, (t + b) / 2.0, pen, 0);
    }
    return true;
}

} // namespace

bool LineDDA(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, LINEDDAPROC Proc, intptr_t Data) {
    if (Proc == nullptr) return false;
    const int64_t steps = std::max(std::abs(int64_t{X2} - X1), std::abs(int64_t{Y2} - Y1));
    LinePoints(X1, Y1, X2, Y2, 0, steps - 1,
               [&](int64_t, int32_t x, int32_t y) { Proc(x, y, Data); });
    return true;
}

bool LineTo(HDC Dc, int32_t X, int32_t Y) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr) return false;
    const TPoint points[2] = {dc->Position, {X, Y}};
    StrokePath(*dc, points, 2, false);
    dc->Position = {X, Y};
    return true;
}

bool Polyline(HDC Dc, const TPoint* Points, int32_t Count) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Points == nullptr || Count < 2) return false;
    dc->StylePosition = 0;
    StrokePath(*dc, Points, Count, false);
    return true;
}

bool Polygon(HDC Dc, const TPoint* Points, int32_t Count) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Points == nullptr || Count < 2) return false;
    PaintRegion(*dc, PolygonRegion(Points, Count, dc->PolyFillMode, DrawingWindow(*dc)),
                MakeBrushPaint(*dc, dc->Brush, false), dc->Rop2);
    dc->StylePosition = 0;
    StrokePath(*dc, Points, Count, true);
    return true;
}

bool Rectangle(HDC Dc, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return DrawClosedShape(Dc, Left, Top, Right, Bottom, 0, 0, true);
}

bool Ellipse(HDC Dc, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return DrawClosedShape(Dc, Left, Top, Right, Bottom, EllipseCorner(Left, Right),
                           EllipseCorner(Top, Bottom), false);
}

bool RoundRect(HDC Dc, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
               int32_t CornerWidth, int32_t CornerHeight) {
    return DrawClosedShape(Dc, Left, Top, Right, Bottom, std::abs(CornerWidth),
                           std::abs(CornerHeight), false);
}

bool Arc(HDC Dc, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, int32_t XStart,
         int32_t YStart, int32_t XEnd, int32_t YEnd) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr) return false;
    if (Left > Right) std::swap(Left, Right);
    if (Top > Bottom) std::swap(Top, Bottom);
    const PenPaint pen = MakePenPaint(*dc);
    if (pen.None) return true;
    const double cx = (Left + static_cast<double>(Right)) / 2;
    const double cy = (Top + static_cast<double>(Bottom)) / 2;
    const double start = std::atan2(-(YStart - cy), XStart - cx);
    double sweep = std::atan2(-(YEnd - cy), XEnd - cx) - start;
    while (sweep <= 0)
        sweep += 2 * std::numbers::pi;
    const TRect window = DrawingWindow(*dc);
    const Outline outline = MakeOutline(
        Left, Top, Right, Bottom, EllipseCorner(Left, Right), EllipseCorner(Top, Bottom), pen,
        pen.Dashes != nullptr ? StyledRingWindow(Left, Top, Right, Bottom, window) : window);
    // Keep the ring's pixels whose direction from the centre lies within the sweep.
    // Neighbouring pixels kept make one span.
    TRegionData arc;
    TSpanList row;
    for (const TBand& band : outline.Ring.Bands())
        for (int32_t y = band.Top; y < band.Bottom; ++y) {
            row.clear();
            for (const TSpan& span : band.Spans) {
                if (DrawWork(AngleWork * (int64_t{span.Right} - span.Left))) return true;
                for (int32_t x = span.Left; x < span.Right; ++x) {
                    double a = std::atan2(-(y + 0.5 - cy), x + 0.5 - cx) - start;
                    while (a < 0)
                        a += 2 * std::numbers::pi;
                    if (a > sweep + 1e-9) continue;
                    if (!row.empty() && row.back().Right == x)
                        row.back().Right = x + 1;
                    else
                        row.push_back({x, x + 1});
                }
            }
            arc.AppendRows(y, y + 1, row);
        }
    if (pen.Dashes == nullptr)
        PaintRegion(*dc, arc, SolidPaint(pen.Fore), dc->Rop2);
    else
        PaintStyledRing(*dc, arc, cx, cy, pen, start);
    return true;
}

int32_t FillRect(HDC Dc, const TRect* Rect, HBRUSH Brush) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    const TGdiBrush* brush = Lookup<TGdiBrush>(Brush);
    if (dc == nullptr || Rect == nullptr || brush == nullptr) return 0;
    const TRegionData area =
        TRegionData::FromRect(std::min(Rect->Left, Rect->Right), std::min(Rect->Top, Rect->Bottom),
                              std::max(Rect->Left, Rect->Right), std::max(Rect->Top, Rect->Bottom));
    PaintRegion(*dc, area, MakeBrushPaint(*dc, brush, false), R2_COPYPEN);
    return 1;
}

namespace {

TRegionData FrameOf(const TRect& r) {
    return TRegionData::Combine(
        TRegionData::FromRect(r.Left, r.Top, r.Right, r.Bottom),
        TRegionData::FromRect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1), RGN_DIFF);
}

} // namespace

int32_t FrameRect(HDC Dc, const TRect* Rect, HBRUSH Brush) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    const TGdiBrush* brush = Lookup<TGdiBrush>(Brush);
    if (dc == nullptr || Rect == nullptr || brush == nullptr) return 0;
    PaintRegion(*dc, FrameOf(*Rect), MakeBrushPaint(*dc, brush, false), R2_COPYPEN);
    return 1;
}

bool InvertRect(HDC Dc, const TRect* Rect) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Rect == nullptr) return false;
    PaintRegion(*dc, TRegionData::FromRect(Rect->Left, Rect->Top, Rect->Right, Rect->Bottom),
                SolidPaint(0), R2_NOT);
    return true;
}

namespace {

void FillSysColor(TDeviceContext& Dc, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                  int32_t ColorIndex) {
    if (Left >= Right || Top >= Bottom) return;
    PaintRegion(Dc, TRegionData::FromRect(Left, Top, Right, Bottom),
                SolidPaint(ColorToPixel(Dc.Surface(), GetSysColor(ColorIndex))), R2_COPYPEN);
}

// A filled triangle pointing in Direction (DFCS_SCROLLUP .. DFCS_SCROLLRIGHT), centred in R:
// Depth rows (or columns) growing by one pixel on each side from the tip.
void DrawScrollArrow(TDeviceContext& Dc, const TRect& R, uint32_t Direction, int32_t DX, int32_t DY,
                     int32_t ColorIndex) {
    const int32_t side = std::min(R.Right - R.Left, R.Bottom - R.Top);
    const int32_t depth = std::max(1, (side + 1) / 4);
    const int32_t cx = (R.Left + R.Right - 1) / 2 + DX;
    const int32_t cy = (R.Top + R.Bottom - 1) / 2 + DY;
    const bool vertical = Direction == DFCS_SCROLLUP || Direction == DFCS_SCROLLDOWN;
    const bool towardsStart = Direction == DFCS_SCROLLUP || Direction == DFCS_SCROLLLEFT;
    // The tip lies half the depth before the centre along the arrow's axis.
    const int32_t tip = (vertical ? cy : cx) + (towardsStart ? -(depth / 2) : depth / 2);
    for (int32_t i = 0; i < depth; ++i) {
        const int32_t along = towardsStart ? tip + i : tip - i;
        if (vertical)
            FillSysColor(Dc, cx - i, along, cx + i + 1, along + 1, ColorIndex);
        else
            FillSysColor(Dc, along, cy - i, along + 1, cy + i + 1, ColorIndex);
    }
}

// Diagonal ridges in the bottom-right corner: per ridge one highlight and two shadow lines.
void DrawSizeGrip(TDeviceContext& Dc, const TRect& R) {
    FillSysColor(Dc, R.Left, R.Top, R.Right, R.Bottom, COLOR_BTNFACE);
    const int32_t side = std::min(R.Right - R.Left, R.Bottom - R.Top);
    for (int32_t d = 1; d < std::min(side, 12); ++d) {
        if (d % 4 == 0) continue;
        const int32_t color = d % 4 == 1 ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW;
        for (int32_t k = 0; k <= d; ++k) {
            const int32_t x = R.Right - 1 - d + k;
            const int32_t y = R.Bottom - 1 - k;
            FillSysColor(Dc, x, y, x + 1, y + 1, color);
        }
    }
}

} // namespace

bool DrawFrameControl(HDC Dc, TRect* Rect, uint32_t Type, uint32_t State) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Rect == nullptr || Type != DFC_SCROLL) return false;
    const uint32_t part = State & 0xFF;
    if (part == DFCS_SCROLLSIZEGRIP) {
        DrawSizeGrip(*dc, *Rect);
        return true;
    }
    if (part > DFCS_SCROLLRIGHT) return false;
    TRect r = *Rect;
    const bool pushed = (State & DFCS_PUSHED) != 0;
    if (pushed && (State & DFCS_FLAT) != 0) {
        PaintRegion(*dc, FrameOf(r),
                    SolidPaint(ColorToPixel(dc->Surface(), GetSysColor(COLOR_BTNSHADOW))),
                    R2_COPYPEN);
        FillSysColor(*dc, r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1, COLOR_BTNFACE);
        r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    } else {
        DrawEdge(Dc, &r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
    }
    const int32_t shift = pushed ? 1 : 0;
    if (State & DFCS_INACTIVE) {
        DrawScrollArrow(*dc, r, part, 1, 1, COLOR_BTNHIGHLIGHT);
        DrawScrollArrow(*dc, r, part, 0, 0, COLOR_BTNSHADOW);
    } else {
        DrawScrollArrow(*dc, r, part, shift, shift, COLOR_BTNTEXT);
    }
    return true;
}

bool DrawFocusRect(HDC Dc, const TRect* Rect) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Rect == nullptr) return false;
    // Every other pixel of the frame is inverted, so a second call restores the picture.
    static const uint8_t checker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    TBrushPaint paint;
    paint.None = false;
    paint.Hatched = true;
    paint.Pattern = checker;
    paint.Fore = ~0u;
    PaintRegion(*dc, FrameOf(*Rect), paint, R2_XORPEN);
    return true;
}

bool DrawEdge(HDC Dc, TRect* Rect, uint32_t Edge, uint32_t Flags) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Rect == nullptr) return false;
    const TSurface& s = dc->Surface();
    TRect r = *Rect;
    // Outer and inner border: top-left and bottom-right system colours of each kind of edge.
    struct Border {
        uint32_t Raised, Sunken;
        int32_t RaisedTopLeft, RaisedBottomRight, SunkenTopLeft, SunkenBottomRight;
    };
    const Border borders[2] = {{BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW,
                                COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT},
                               {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT,
                                COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT}};
    for (const Border& border : borders) {
        const bool raised = (Edge & border.Raised) != 0;
        const bool sunken = (Edge & border.Sunken) != 0;
        if (!raised && !sunken) continue;
        const uint32_t topLeft =
            ColorToPixel(s, GetSysColor(raised ? border.RaisedTopLeft : border.SunkenTopLeft));
        const uint32_t bottomRight = ColorToPixel(
            s, GetSysColor(raised ? border.RaisedBottomRight : border.SunkenBottomRight));
        // The top-left colour owns the top row but its last pixel and the left column but its
        // last pixel; the bottom-right colour the rest.
        if (Flags & BF_LEFT)
            PaintRegion(*dc, TRegionData::FromRect(r.Left, r.Top, r.Left + 1, r.Bottom - 1),
                        SolidPaint(topLeft), R2_COPYPEN);
        if (Flags & BF_TOP)
            PaintRegion(*dc, TRegionData::FromRect(r.Left, r.Top, r.Right - 1, r.Top + 1),
                        SolidPaint(topLeft), R2_COPYPEN);
        if (Flags & BF_RIGHT)
            PaintRegion(*dc, TRegionData::FromRect(r.Right - 1, r.Top, r.Right, r.Bottom),
                        SolidPaint(bottomRight), R2_COPYPEN);
        if (Flags & BF_BOTTOM)
            PaintRegion(*dc, TRegionData::FromRect(r.Left, r.Bottom - 1, r.Right, r.Bottom),
                        SolidPaint(bottomRight), R2_COPYPEN);
        if (Flags & BF_LEFT) ++r.Left;
        if (Flags & BF_TOP) ++r.Top;
        if (Flags & BF_RIGHT) --r.Right;
        if (Flags & BF_BOTTOM) --r.Bottom;
    }
    if (Flags & BF_MIDDLE)
        PaintRegion(*dc, TRegionData::FromRect(r.Left, r.Top, r.Right, r.Bottom),
                    SolidPaint(ColorToPixel(s, GetSysColor(COLOR_BTNFACE))), R2_COPYPEN);
    if (Flags & BF_ADJUST) *Rect = r;
    return true;
}
