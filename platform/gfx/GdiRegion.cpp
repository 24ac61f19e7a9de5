// Regions: rows of spans, their boolean combinations, the shapes they are made from, and the
// clip region of a device context.
#include "platform/gfx/GdiInternal.h"

#include <algorithm>
#include <iterator>
#include <cmath>

using namespace platform::detail;

namespace {

// Rows a shape region may cover; coordinates beyond stay outside every surface and would only
// cost time and memory.
constexpr int32_t RowLimit = 1 << 22;
constexpr int32_t ColumnLimit = 1 << 30;
// Where the shapes of the region calls are made.
constexpr TRect RegionWindow{INT32_MIN, -RowLimit, INT32_MAX, RowLimit};
// The work of a band or row of a region made or combined, beside its spans, and of rows appended
// to a region (their list of spans copied, joined and kept).
constexpr int64_t BandWork = 16;
constexpr int64_t AppendWork = 64;

bool Inside(bool a, bool b, int32_t mode) {
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    case RGN_DIFF:
        return a && !b;
    default:
        return a;
    }
}

// A row's spans are sorted and disjoint: the one that may hold X is the last starting at or
// before it, found by halving, so that a clip of thousands of spans costs each pixel a few steps.
bool Covers(const TSpanList* spans, int32_t x) {
    if (spans == nullptr) return false;
    auto it = std::upper_bound(spans->begin(), spans->end(), x,
                               [](int32_t v, const TSpan& s) { return v < s.Left; });
    return it != spans->begin() && x < std::prev(it)->Right;
}

// Walks two lists of sorted, disjoint intervals at once in one pass over their edges: calls
// Out(From, To, A, B) for each stretch between consecutive edges of either list, A and B being the
// intervals of each list that cover it (nil for none).
template <class T, class Fn>
void WalkIntervals(const std::vector<T>& first, const std::vector<T>& second, int32_t T::*start,
                   int32_t T::*end, Fn&& out) {
    size_t i = 0, j = 0;
    int32_t x = INT32_MAX;
    if (!first.empty()) x = first[0].*start;
    if (!second.empty()) x = std::min(x, second[0].*start);
    while (true) {
        while (i < first.size() && first[i].*end <= x)
            ++i;
        while (j < second.size() && second[j].*end <= x)
            ++j;
        if (i == first.size() && j == second.size()) return;
        const T* a = i < first.size() && first[i].*start <= x ? &first[i] : nullptr;
        const T* b = j < second.size() && second[j].*start <= x ? &second[j] : nullptr;
        int32_t next = INT32_MAX;
        if (i < first.size()) next = a != nullptr ? a->*end : first[i].*start;
        if (j < second.size()) next = std::min(next, b != nullptr ? b->*end : second[j].*start);
        out(x, next, a, b);
        x = next;
    }
}

TSpanList CombineSpans(const TSpanList* a, const TSpanList* b, int32_t mode) {
    static const TSpanList none;
    TSpanList out;
    WalkIntervals(a != nullptr ? *a : none, b != nullptr ? *b : none, &TSpan::Left, &TSpan::Right,
                  [&](int32_t from, int32_t to, const TSpan* inA, const TSpan* inB) {
                      if (!Inside(inA != nullptr, inB != nullptr, mode)) return;
                      if (!out.empty() && out.back().Right == from)
                          out.back().Right = to;
                      else
                          out.push_back({from, to});
                  });
    return out;
}

// Whether the spans are in order, none empty, overlapping or touching the next: what Normalize
// would make of them.
bool Normalized(const TSpanList& spans) {
    for (size_t i = 0; i < spans.size(); ++i)
        if (spans[i].Left >= spans[i].Right || (i > 0 && spans[i].Left <= spans[i - 1].Right))
            return false;
    return true;
}

// Sorts the spans and joins overlapping or touching ones. Spans made left to right, as most
// rows are, are not sorted again.
TSpanList Normalize(TSpanList spans) {
    std::erase_if(spans, [](const TSpan& s) { return s.Left >= s.Right; });
    const auto byLeft = [](const TSpan& x, const TSpan& y) { return x.Left < y.Left; };
    DrawWork(2 * static_cast<int64_t>(spans.size()));
    if (!std::is_sorted(spans.begin(), spans.end(), byLeft)) {
        DrawWork(SortWork(spans.size()));
        std::sort(spans.begin(), spans.end(), byLeft);
    }
    TSpanList out;
    for (const TSpan& s : spans) {
        if (!out.empty() && s.Left <= out.back().Right)
            out.back().Right = std::max(out.back().Right, s.Right);
        else
            out.push_back(s);
    }
    return out;
}

int32_t ClampColumn(double x) {
    return static_cast<int32_t>(std::clamp(x, -double(ColumnLimit), double(ColumnLimit)));
}

// The first pixel whose centre lies at or right of the edge at X.
int32_t PixelFrom(double x) {
    return ClampColumn(std::ceil(x - 0.5 - 1e-9));
}

} // namespace

namespace platform::detail {

void TRegionData::AppendRows(int32_t Top, int32_t Bottom, const TSpanList& Spans) {
    DrawWork(AppendWork);
    if (!Normalized(Spans)) {
        AppendBand(Top, Bottom, Normalize(Spans));
        return;
    }
    // Rows already in order, most often the same as the band above them, are kept without a
    // copy made first.
    DrawWork(2 * static_cast<int64_t>(Spans.size()));
    if (Spans.empty() || Top >= Bottom) return;
    if (!FBands.empty() && FBands.back().Bottom == Top && FBands.back().Spans == Spans)
        FBands.back().Bottom = Bottom;
    else
        FBands.push_back({Top, Bottom, Spans});
}

void TRegionData::AppendBand(int32_t Top, int32_t Bottom, TSpanList Spans) {
    if (Spans.empty() || Top >= Bottom) return;
    if (!FBands.empty() && FBands.back().Bottom == Top && FBands.back().Spans == Spans) {
        FBands.back().Bottom = Bottom;
        return;
    }
    FBands.push_back({Top, Bottom, std::move(Spans)});
}

TRegionData TRegionData::FromRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    TRegionData r;
    if (Left < Right && Top < Bottom) r.AppendBand(Top, Bottom, {{Left, Right}});
    return r;
}

TRegionData TRegionData::Combine(const TRegionData& A, const TRegionData& B, int32_t Mode) {
    TRegionData r;
    WalkIntervals(A.FBands, B.FBands, &TBand::Top, &TBand::Bottom,
                  [&](int32_t top, int32_t bottom, const TBand* inA, const TBand* inB) {
                      DrawWork(BandWork +
                               2 * static_cast<int64_t>((inA != nullptr ? inA->Spans.size() : 0) +
                                                        (inB != nullptr ? inB->Spans.size() : 0)));
                      r.AppendBand(top, bottom,
                                   CombineSpans(inA != nullptr ? &inA->Spans : nullptr,
                                                inB != nullptr ? &inB->Spans : nullptr, Mode));
                  });
    return r;
}

TRect TRegionData::Box() const {
    if (FBands.empty()) return {};
    TRect box{INT32_MAX, FBands.front().Top, INT32_MIN, FBands.back().Bottom};
    for (const TBand& band : FBands) {
        box.Left = std::min(box.Left, band.Spans.front().Left);
        box.Right = std::max(box.Right, band.Spans.back().Right);
    }
    return box;
}

int32_t TRegionData::Kind() const {
    if (FBands.empty()) return NULLREGION;
    return FBands.size() == 1 && FBands[0].Spans.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

const TSpanList* TRegionData::SpansAt(int32_t Y) const {
    auto it = std::upper_bound(FBands.begin(), FBands.end(), Y,
                               [](int32_t y, const TBand& band) { return y < band.Top; });
    if (it == FBands.begin()) return nullptr;
    --it;
    return Y < it->Bottom ? &it->Spans : nullptr;
}

bool TRegionData::Contains(int32_t X, int32_t Y) const {
    return Covers(SpansAt(Y), X);
}

void TRegionData::Offset(int32_t X, int32_t Y) {
    for (TBand& band : FBands) {
        band.Top += Y;
        band.Bottom += Y;
        for (TSpan& span : band.Spans) {
            span.Left += X;
            span.Right += X;
        }
    }
}

bool operator==(const TRegionData& A, const TRegionData& B) {
    if (A.FBands.size() != B.FBands.size()) return false;
    for (size_t i = 0; i < A.FBands.size(); ++i)
        if (A.FBands[i].Top != B.FBands[i].Top || A.FBands[i].Bottom != B.FBands[i].Bottom ||
            A.FBands[i].Spans != B.FBands[i].Spans)
            return false;
    return true;
}

TRegionData RoundRectRegion(int64_t Left, int64_t Top, int64_t Right, int64_t Bottom,
                            int64_t CornerWidth, int64_t CornerHeight, const TRect& Window) {
    const int64_t w = Right - Left;
    const int64_t h = Bottom - Top;
    const int64_t first = std::max<int64_t>(Top, Window.Top);
    const int64_t last = std::min<int64_t>(Bottom, Window.Bottom);
    if (w <= 0 || h <= 0 || first >= last) return {};
    const double a = static_cast<double>(std::min(std::abs(CornerWidth), w)) / 2;
    const double b = static_cast<double>(std::min(std::abs(CornerHeight), h)) / 2;
    // The spans of a row whose ends lie Inset pixels inside the box, cut to the window.
    const auto row = [&](int64_t inset) {
        const int64_t from = std::max<int64_t>(Left + inset, Window.Left);
        const int64_t to = std::min<int64_t>(Right - inset, Window.Right);
        return 2 * inset < w && from < to
                   ? TSpanList{{static_cast<int32_t>(from), static_cast<int32_t>(to)}}
                   : TSpanList{};
    };
    TRegionData r;
    if (a < 1 || b < 1) {
        r.AppendRows(static_cast<int32_t>(first), static_cast<int32_t>(last), row(0));
        return r;
    }
    // Corner row I from the top and from the bottom alike, so the shape is symmetric.
    const auto cornerRows = static_cast<int64_t>(std::ceil(b));
    const auto inset = [&](int64_t i) -> int64_t {
        const double v = b - (static_cast<double>(i) + 0.5);
        if (v <= 0) return 0;
        const double ex = a * std::sqrt(std::max(0.0, 1 - (v / b) * (v / b)));
        return std::max<int64_t>(0, static_cast<int64_t>(std::ceil(a - ex - 0.5 - 1e-9)));
    };
    for (int64_t y = first; y < last; ++y) {
        const int64_t nearest = std::min(y - Top, Bottom - 1 - y);
        const auto at = static_cast<int32_t>(y);
        if (nearest < cornerRows) {
            r.AppendRows(at, at + 1, row(inset(nearest)));
            continue;
        }
        const int64_t end = std::min(last, Bottom - cornerRows);
        r.AppendRows(at, static_cast<int32_t>(end), row(0));
        y = end - 1;
    }
    return r;
}

TRegionData PolygonRegion(const TPoint* Points, int32_t Count, int32_t FillMode) {
    return PolygonRegion(Points, Count, FillMode, RegionWindow);
}

TRegionData PolygonRegion(const TPoint* Points, int32_t Count, int32_t FillMode,
                          const TRect& Window) {
    if (Points == nullptr || Count < 3) return {};
    int32_t top = INT32_MAX;
    int32_t bottom = INT32_MIN;
    // The edges that cross a row of the window, from their first point to their second.
    std::vector<std::pair<TPoint, TPoint>> edges;
    for (int32_t i = 0; i < Count; ++i) {
        const TPoint& p = Points[i];
        const TPoint& q = Points[(i + 1) % Count];
        top = std::min(top, p.Y);
        bottom = std::max(bottom, p.Y);
        if (p.Y != q.Y && std::max(p.Y, q.Y) > Window.Top && std::min(p.Y, q.Y) < Window.Bottom)
            edges.emplace_back(p, q);
    }
    top = std::max(top, Window.Top);
    bottom = std::min(bottom, Window.Bottom);
    struct Crossing {
        double X;
        int32_t Direction;
    };
    std::vector<Crossing> crossings;
    TRegionData r;
    TSpanList row;
    for (int32_t y = top; y < bottom; ++y) {
        const double yc = y + 0.5;
        crossings.clear();
        for (const auto& [p, q] : edges) {
            const bool down = q.Y > p.Y;
            const double y0 = down ? p.Y : q.Y;
            const double y1 = down ? q.Y : p.Y;
            if (yc < y0 || yc >= y1) continue;
            const double x = p.X + (yc - p.Y) * (double(q.X) - p.X) / (double(q.Y) - p.Y);
            crossings.push_back({x, down ? 1 : -1});
        }
        // The row looks at every edge that crosses the window.
        if (DrawWork(BandWork + 2 * static_cast<int64_t>(edges.size()) +
                     SortWork(crossings.size())))
            break;
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.X < b.X; });
        row.clear();
        int32_t winding = 0;
        for (size_t k = 0; k + 1 < crossings.size(); ++k) {
            winding += FillMode == WINDING ? crossings[k].Direction : 1;
            const bool inside = FillMode == WINDING ? winding != 0 : (winding & 1) != 0;
            if (inside) {
                const int32_t a = std::max(PixelFrom(crossings[k].X), Window.Left);
                const int32_t b = std::min(PixelFrom(crossings[k + 1].X), Window.Right);
                if (a < b) row.push_back({a, b});
            }
        }
        r.AppendRows(y, y + 1, row);
    }
    return r;
}

} // namespace platform::detail

namespace {

HRGN MakeRegion(TRegionData data) {
    auto region = std::make_unique<TGdiRegion>();
    region->Data = std::move(data);
    return Register(std::move(region));
}

TRegionData OrderedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return TRegionData::FromRect(std::min(left, right), std::min(top, bottom),
                                 std::max(left, right), std::max(top, bottom));
}

// What a device context may draw on when it has no clip region: its surface, or (for the
// screen's device context, which has none) everything.
TRegionData DrawableArea(const TDeviceContext& dc) {
    const TSurface& s = dc.Surface();
    if (dc.IsScreen) return TRegionData::FromRect(-ColumnLimit, -RowLimit, ColumnLimit, RowLimit);
    return TRegionData::FromRect(0, 0, s.Width, s.Height);
}

int32_t CombineClip(HDC Dc, const TRegionData& shape, int32_t mode) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr) return RGN_ERROR;
    const TRegionData base = dc->Clip ? *dc->Clip : DrawableArea(*dc);
    dc->Clip = TRegionData::Combine(base, shape, mode);
    return dc->Clip->Kind();
}

} // namespace

HRGN CreateRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return MakeRegion(OrderedRect(Left, Top, Right, Bottom));
}

HRGN CreateEllipticRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return CreateRoundRectRgn(Left, Top, Right, Bottom, INT32_MAX, INT32_MAX);
}

HRGN CreateRoundRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                        int32_t CornerWidth, int32_t CornerHeight) {
    return MakeRegion(RoundRectRegion(std::min(Left, Right), std::min(Top, Bottom),
                                      std::max(Left, Right), std::max(Top, Bottom), CornerWidth,
                                      CornerHeight, RegionWindow));
}

HRGN CreatePolygonRgn(const TPoint* Points, int32_t Count, int32_t FillMode) {
    if ((Points == nullptr && Count > 0) || Count < 0 ||
        (FillMode != ALTERNATE && FillMode != WINDING))
        return nullptr;
    return MakeRegion(PolygonRegion(Points, Count, FillMode));
}

int32_t CombineRgn(HRGN Dest, HRGN Source1, HRGN Source2, int32_t Mode) {
    TGdiRegion* dest = Lookup<TGdiRegion>(Dest);
    const TGdiRegion* a = Lookup<TGdiRegion>(Source1);
    if (dest == nullptr || a == nullptr || Mode < RGN_AND || Mode > RGN_COPY) return RGN_ERROR;
    if (Mode == RGN_COPY) {
        dest->Data = a->Data;
        return dest->Data.Kind();
    }
    const TGdiRegion* b = Lookup<TGdiRegion>(Source2);
    if (b == nullptr) return RGN_ERROR;
    dest->Data = TRegionData::Combine(a->Data, b->Data, Mode);
    return dest->Data.Kind();
}

int32_t OffsetRgn(HRGN Region, int32_t X, int32_t Y) {
    TGdiRegion* region = Lookup<TGdiRegion>(Region);
    if (region == nullptr) return RGN_ERROR;
    region->Data.Offset(X, Y);
    return region->Data.Kind();
}

int32_t GetRgnBox(HRGN Region, TRect* Rect) {
    const TGdiRegion* region = Lookup<TGdiRegion>(Region);
    if (region == nullptr || Rect == nullptr) return RGN_ERROR;
    *Rect = region->Data.Box();
    return region->Data.Kind();
}

bool PtInRegion(HRGN Region, int32_t X, int32_t Y) {
    const TGdiRegion* region = Lookup<TGdiRegion>(Region);
    return region != nullptr && region->Data.Contains(X, Y);
}

bool EqualRgn(HRGN Region1, HRGN Region2) {
    const TGdiRegion* a = Lookup<TGdiRegion>(Region1);
    const TGdiRegion* b = Lookup<TGdiRegion>(Region2);
    return a != nullptr && b != nullptr && a->Data == b->Data;
}

int32_t SelectClipRgn(HDC Dc, HRGN Region) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr) return RGN_ERROR;
    if (Region == nullptr) {
        dc->Clip.reset();
        return SIMPLEREGION;
    }
    const TGdiRegion* region = Lookup<TGdiRegion>(Region);
    if (region == nullptr) return RGN_ERROR;
    dc->Clip = region->Data;
    return dc->Clip->Kind();
}

int32_t ExcludeClipRect(HDC Dc, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return CombineClip(Dc, OrderedRect(Left, Top, Right, Bottom), RGN_DIFF);
}

int32_t IntersectClipRect(HDC Dc, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
    return CombineClip(Dc, OrderedRect(Left, Top, Right, Bottom), RGN_AND);
}

int32_t GetClipRgn(HDC Dc, HRGN Region) {
    const TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    TGdiRegion* region = Lookup<TGdiRegion>(Region);
    if (dc == nullptr || region == nullptr) return -1;
    if (!dc->Clip) return 0;
    region->Data = *dc->Clip;
    return 1;
}

int32_t GetClipBox(HDC Dc, TRect* Rect) {
    const TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    if (dc == nullptr || Rect == nullptr) return RGN_ERROR;
    TRegionData visible = DrawableArea(*dc);
    if (dc->Clip) visible = TRegionData::Combine(visible, *dc->Clip, RGN_AND);
    *Rect = visible.Box();
    return visible.Kind();
}

bool FillRgn(HDC Dc, HRGN Region, HBRUSH Brush) {
    TDeviceContext* dc = Lookup<TDeviceContext>(Dc);
    const TGdiRegion* region = Lookup<TGdiRegion>(Region);
    const TGdiBrush* brush = Lookup<TGdiBrush>(Brush);
    if (dc == nullptr || region == nullptr || brush == nullptr) return false;
    PaintRegion(*dc, region->Data, MakeBrushPaint(*dc, brush, false), R2_COPYPEN);
    return true;
}
