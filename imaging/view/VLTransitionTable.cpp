// The transition effect table: the display names of effects 1 to 163, the frame procedures of
// effects 31 to 163 grouped by family, the geometry they share and their random source.
#include "imaging/view/VLTransitionTable.h"

#include "imaging/core/VLColorHelpers.h"
#include "platform/gfx/Gdi.h"
#include "platform/rtl/System.h"
#include "platform/rtl/WinApi.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

TEffectRandom DefaultRandom;
TEffectRandom* CurrentRandom = &DefaultRandom;

int32_t Random(int32_t Range) {
    return CurrentRandom->Random(Range);
}

struct TRegionDeleter {
    void operator()(TGdiRegion* Region) const { DeleteObject(Region); }
};
using TRegion = std::unique_ptr<TGdiRegion, TRegionDeleter>;

TRegion RectRegion(const TRect& R) {
    return TRegion(CreateRectRgn(R.Left, R.Top, R.Right, R.Bottom));
}

TRegion Combined(TRegion A, const TRegion& B, int32_t Mode) {
    CombineRgn(A.get(), A.get(), B.get(), Mode);
    return A;
}

// The union of many rectangles, merged pairwise so that each merge joins regions of similar size.
TRegion UniteRects(std::span<const TRect> Rects) {
    if (Rects.empty()) return RectRegion({});
    if (Rects.size() == 1) return RectRegion(Rects[0]);
    const size_t half = Rects.size() / 2;
    return Combined(UniteRects(Rects.first(half)), UniteRects(Rects.subspan(half)), RGN_OR);
}

TRegion UniteRegions(std::span<TRegion> Regions) {
    if (Regions.empty()) return RectRegion({});
    if (Regions.size() == 1) return std::move(Regions[0]);
    const size_t half = Regions.size() / 2;
    return Combined(UniteRegions(Regions.first(half)), UniteRegions(Regions.subspan(half)), RGN_OR);
}

TRegion PolygonRegion(std::span<const TPoint> Points) {
    return TRegion(CreatePolygonRgn(Points.data(), static_cast<int32_t>(Points.size()), WINDING));
}

// Rectangles whose far edge lies before their near edge (a strip pulled back behind its anchor
// by the jitter) cover nothing.
void AddRect(std::vector<TRect>& Rects, const TRect& R) {
    if (!R.IsEmpty()) Rects.push_back(R);
}

TRect Transposed(const TRect& R) {
    return {R.Top, R.Left, R.Bottom, R.Right};
}

// Adds the rectangles of one axis, computed as horizontal pieces along x and turned into vertical
// ones for the y axis.
class TAxisRects {
public:
    TAxisRects(std::vector<TRect>& Rects, bool Vertical) : FRects(Rects), FVertical(Vertical) {}
    void Add(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
        const TRect r{Left, Top, Right, Bottom};
        AddRect(FRects, FVertical ? Transposed(r) : r);
    }

private:
    std::vector<TRect>& FRects;
    bool FVertical;
};

void AddBands(TAxisRects Out, int32_t Len, int32_t W, int32_t H, int32_t U, int32_t Kind) {
    const bool fromRight = Kind == 1 || Kind == 5;
    const bool fromLeft = Kind == 2 || Kind == 4;
    if (Len <= W) {
        if (W < Len + U) Len = W;
        for (int32_t y = 0; y < H; y += 10) {
            if (fromRight || Kind == 3) Out.Add(W - Len, y, W, y + 5);
            if (fromLeft) Out.Add(0, y, Len, y + 5);
            if (Kind == 3) Out.Add(0, y + 5, Len, y + 10);
        }
        return;
    }
    // Past the side the first bands are whole and the others come in as well, for kinds 4 and 5
    // from the end opposite to the one their first bands started from.
    if (Kind < 1 || Kind > 5) return;
    for (int32_t y = 0; y < H; y += 10) {
        Out.Add(0, y, W, y + 5);
        if (Kind == 1 || Kind == 4)
            Out.Add(2 * W - Len, y + 5, W, y + 10);
        else if (Kind == 2 || Kind == 5)
            Out.Add(0, y + 5, Len - W, y + 10);
        else
            Out.Add(0, y + 5, W, y + 10);
    }
}

int32_t Jitter(int32_t Len, int32_t W) {
    if (Len >= W) return 0;
    const int32_t forward = Random(W / 7);
    return forward - Random(W / 7);
}

void AddShreds(TAxisRects Out, int32_t Len, int32_t W, int32_t H, int32_t Kind) {
    // Strips start every 5 pixels; each is as much taller as the last one needs to reach H.
    const int32_t height = 5 + H % 5;
    for (int32_t y = 0; y < H; y += 5) {
        const int32_t j = Jitter(Len, W);
        switch (Kind) {
        case 1:
            Out.Add(W - Len + j, y, W, y + height);
            break;
        case 2:
            Out.Add(0, y, Len + j, y + height);
            break;
        case 3:
            Out.Add((W - Len + j) / 2, y, W / 2, y + height);
            Out.Add(W / 2, y, (W + Len + Jitter(Len, W)) / 2, y + height);
            break;
        case 4:
            Out.Add(W - (Len + j) / 2, y, W, y + height);
            // Rounded up, so that both halves meet at the end for an odd side too.
            Out.Add(0, y, (Len + Jitter(Len, W) + 1) / 2, y + height);
            break;
        default:
            return;
        }
    }
}

void AddSpeckles(TAxisRects Out, int32_t Len, int32_t W, int32_t H, int32_t Kind) {
    if (Kind != 1 && Kind != 2) return;
    const int32_t zone = Len >= W ? 0 : W / 10;
    const int32_t f = std::max(2, zone / 20);
    const int32_t cells = zone / f;
    // The cells nearest the edge are taken twice as often as the far ones.
    const int32_t dense = (3 * zone / f) / 4;
    for (int32_t y = 0; y < H; y += f / 2) {
        if (Kind == 1)
            Out.Add(W - Len, y, W, y + f);
        else
            Out.Add(0, y, Len, y + f);
        for (int32_t k = cells; k >= 1; --k) {
            if (Random(k) >= (k <= dense ? 2 : 1)) continue;
            if (Kind == 1)
                Out.Add(W - Len - k * f, y, W - Len - (k - 1) * f, y + f);
            else
                Out.Add(Len + (k - 1) * f, y, Len + k * f, y + f);
        }
    }
}

// One frame of a table effect: the canvas, the target picture and the progress.
struct TFrame {
    TCanvas* Canvas;
    TBitmap* To;
    int32_t W, H, X, Y, U, Percent;
};

// How a member of a family relates to the family's first member: the rule is computed on the
// frame turned by a quarter (x and y exchanged) when Turned, and the result mirrored left to
// right and top to bottom as asked.
struct TMirror {
    bool Turned = false;
    bool FlipX = false;
    bool FlipY = false;
};
constexpr TMirror Plain{};
constexpr TMirror MirrorX{false, true, false};
constexpr TMirror MirrorY{false, false, true};
constexpr TMirror MirrorXY{false, true, true};
constexpr TMirror Turned{true, false, false};
constexpr TMirror TurnedMirrorY{true, false, true};

// A frame seen through a mirror: W, H, X and Y of the turned frame, and rectangles and points
// mapped back onto the canvas.
class TOriented {
public:
    TOriented(const TFrame& F, TMirror M) : FFrame(F), FMirror(M) {}
    int32_t W() const { return FMirror.Turned ? FFrame.H : FFrame.W; }
    int32_t H() const { return FMirror.Turned ? FFrame.W : FFrame.H; }
    int32_t X() const { return FMirror.Turned ? FFrame.Y : FFrame.X; }
    int32_t Y() const { return FMirror.Turned ? FFrame.X : FFrame.Y; }
    TRect Map(TRect R) const {
        if (FMirror.Turned) R = Transposed(R);
        if (FMirror.FlipX) R = {FFrame.W - R.Right, R.Top, FFrame.W - R.Left, R.Bottom};
        if (FMirror.FlipY) R = {R.Left, FFrame.H - R.Bottom, R.Right, FFrame.H - R.Top};
        return R;
    }
    TPoint Map(TPoint P) const {
        if (FMirror.Turned) P = {P.Y, P.X};
        if (FMirror.FlipX) P.X = FFrame.W - P.X;
        if (FMirror.FlipY) P.Y = FFrame.H - P.Y;
        return P;
    }
    bool Turned() const { return FMirror.Turned; }

private:
    const TFrame& FFrame;
    TMirror FMirror;
};

// Copies Source of ToBitmap into Dest, stretching (HALFTONE) when the sizes differ.
void Copy(const TFrame& F, const TRect& Dest, const TRect& Source) {
    F.Canvas->CopyRect(Dest, F.To->Canvas(), Source);
}

void CopySame(const TFrame& F, const TRect& R) {
    Copy(F, R, R);
}

TRect Whole(const TFrame& F) {
    return {0, 0, F.W, F.H};
}

// Draws ToBitmap through Region and removes the clip again.
void DrawThrough(const TFrame& F, TRegion Region) {
    HDC dc = F.Canvas->Handle();
    SelectClipRgn(dc, Region.get());
    Region.reset();
    F.Canvas->Draw(0, 0, F.To);
    SelectClipRgn(dc, nullptr);
}

void DrawThroughRects(const TFrame& F, const std::vector<TRect>& Rects) {
    DrawThrough(F, UniteRects(Rects));
}

// A copy of the frame on the canvas: the push effects move the old picture over itself, and a
// copy from a snapshot never reads pixels the same copy has already overwritten.
std::unique_ptr<TBitmap> Snapshot(const TFrame& F) {
    auto copy = std::make_unique<TBitmap>();
    copy->SetPixelFormat(pf24bit);
    copy->SetSize(F.W, F.H);
    BitBlt(copy->Canvas()->Handle(), 0, 0, F.W, F.H, F.Canvas->Handle(), 0, 0, SRCCOPY);
    return copy;
}

// U rounds to 0 below 45 pixels on the longer side; the procedures that divide by U or U / 2
// take at least 2.
int32_t GuardedU(const TFrame& F) {
    return std::max(F.U, 2);
}

void ExpandSide(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    Copy(F, o.Map({0, 0, o.X(), o.H()}), Whole(F));
}

void ExpandCorner(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    Copy(F, o.Map({0, 0, o.X(), o.Y()}), Whole(F));
}

void ExpandIn(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    Copy(F, o.Map({x - w, 0, w, h}), o.Map({w - x, 0, w, h}));
}

void ExpandInToLine(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    Copy(F, o.Map({x - w, 0, 2 * w - x, h}), o.Map({(w - x) / 2, 0, (w + x) / 2, h}));
}

// The right half is the exact mirror image of the left one (source from w - w / 2 - 1), so that
// both halves meet unscaled at the end whatever the parity of the width.
void ExpandInFromSides(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    Copy(F, o.Map({0, 0, x / 2 + 1, h}), o.Map({0, 0, w / 2 + 1, h}));
    Copy(F, o.Map({w - x / 2 - 1, 0, w, h}), o.Map({w - w / 2 - 1, 0, w, h}));
}

void ExpandOutFromLine(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), x = o.X();
    Copy(F, o.Map({(w - x) / 2, 0, (w + x) / 2, o.H()}), Whole(F));
}

void WipeCorner(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    CopySame(F, o.Map({0, 0, o.X(), o.Y()}));
}

void WipeOutFromLine(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), x = o.X();
    CopySame(F, o.Map({(w - x) / 2, 0, (w + x) / 2, o.H()}));
}

void WipeInFromSides(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    CopySame(F, o.Map({0, 0, x / 2 + 1, h}));
    CopySame(F, o.Map({w - x / 2 - 1, 0, w, h}));
}

// The finished part is copied as it is; the columns after it are smeared over the rest.
void BuildUp(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    CopySame(F, o.Map({0, 0, x, h}));
    Copy(F, o.Map({x, 0, w, h}), o.Map({x, 0, std::min(w / GuardedU(F) + x, w), h}));
}

// A mirrored roll of the next columns lies beside the finished part; it is widest in the middle
// of the run and shrinks at both ends.
void Unroll(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    const int32_t r = x < w / 5 ? x / 2 : w < x + w / 5 ? (w - x) / 2 : w / 10;
    StretchFlipped(F.Canvas, o.Map({x, 0, x + r, h}), F.To, o.Map({x + r, 0, x + 2 * r, h}),
                   !o.Turned(), o.Turned());
    CopySame(F, o.Map({0, 0, x, h}));
}

void SlideIn(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), x = o.X();
    Copy(F, o.Map({x - w, 0, x, o.H()}), Whole(F));
}

void ShrinkToCorner(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X(), y = o.Y();
    Copy(F, o.Map({0, 0, 2 * w - x, 2 * h - y}), o.Map({0, 0, x, y}));
}

void ShrinkToCenter(const TFrame& F) {
    const int32_t w = F.W, h = F.H, x = F.X, y = F.Y;
    Copy(F, {x - w, y - h, 2 * w - x, 2 * h - y},
         {(w - x) / 2, (h - y) / 2, (w + x) / 2, (h + y) / 2});
}

enum TQuartersMode : uint8_t { qmWipe, qmExpand, qmSlide };

// The four quarters are mirror images of the top-left one; each slides in along x or along y
// (top left from the left, top right from the top, bottom right from the right, bottom left from
// the bottom).
void Quarters(const TFrame& F, TQuartersMode Mode) {
    struct TQuarter {
        TMirror Mirror;
        bool AlongX;
    };
    constexpr TQuarter quarters[4] = {
        {Plain, true}, {MirrorY, false}, {MirrorXY, true}, {MirrorX, false}};
    const int32_t qw = F.W / 2 + 1, qh = F.H / 2 + 1;
    const int32_t bw = F.X / 2 + 1, bh = F.Y / 2 + 1;
    for (const TQuarter& q : quarters) {
        const TOriented o(F, q.Mirror);
        const TRect box = o.Map({0, 0, bw, bh});
        const TRect quarter = o.Map({0, 0, qw, qh});
        if (Mode == qmWipe)
            CopySame(F, box);
        else if (Mode == qmExpand)
            Copy(F, box, quarter);
        else if (q.AlongX)
            Copy(F, o.Map({bw - qw, 0, bw, qh}), quarter);
        else
            Copy(F, o.Map({0, bh - qh, qw, bh}), quarter);
    }
}

void PushAndSlide(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    const auto previous = Snapshot(F);
    F.Canvas->CopyRect(o.Map({x, 0, w, h}), previous->Canvas(), o.Map({0, 0, w - x, h}));
    Copy(F, o.Map({0, 0, x, h}), o.Map({w - x, 0, w, h}));
}

// The halftone stretch reads every source row before it writes the destination rows from that
// row down, so the old picture squeezes onto itself unless its rows move down: only then is it
// copied first.
void PushAndSqueeze(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    const bool movesDown = o.Turned() && !M.FlipY;
    const auto previous = movesDown ? Snapshot(F) : nullptr;
    F.Canvas->CopyRect(o.Map({x, 0, w, h}), movesDown ? previous->Canvas() : F.Canvas, Whole(F));
    Copy(F, o.Map({0, 0, x, h}), o.Map({w - x, 0, w, h}));
}

TRegion RoundRectRegion(const TRect& R, int32_t CornerWidth, int32_t CornerHeight) {
    return TRegion(CreateRoundRectRgn(R.Left, R.Top, R.Right, R.Bottom, CornerWidth, CornerHeight));
}

// The rounded edge reaches 5 pixels past the sides it runs along, so the ends of the arc stay
// outside the picture.
void CurvedWipeSide(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    DrawThrough(F, RoundRectRegion(o.Map({-2 * w, -5, 2 * x, h + 5}), 2 * w, 2 * w));
}

void CurvedWipeCorner(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    DrawThrough(F,
                RoundRectRegion(o.Map({-2 * F.W, -2 * F.H, 2 * F.X, 2 * F.Y}), 2 * F.W, 2 * F.H));
}

void CircularWipeFromCenter(const TFrame& F) {
    const int32_t w = F.W, h = F.H, x = F.X, y = F.Y;
    DrawThrough(
        F, RoundRectRegion({w / 2 - x, h / 2 - y, w / 2 + x, h / 2 + y}, 9 * x / 5, 9 * y / 5));
}

void CircularWipeToCenter(const TFrame& F) {
    const int32_t w = F.W, h = F.H, x = F.X, y = F.Y;
    const TRegion hole = RoundRectRegion({x - w / 2, y - h / 2, 3 * w / 2 - x, 3 * h / 2 - y},
                                         (w - x) * 9 / 5, (h - y) * 9 / 5);
    DrawThrough(F, Combined(RectRegion(Whole(F)), hole, RGN_XOR));
}

// Bars and crisscross wipes; the kinds that grow from both ends at once run to X (Y) instead of
// twice that and snap to no side.
TRegion BarsOf(const TFrame& F, int32_t XKind, int32_t YKind) {
    const bool bothEnds = XKind == 3 || YKind == 3;
    const int32_t scale = bothEnds ? 1 : 2;
    return TRegion(
        BarsRegion(scale * F.X, scale * F.Y, F.W, F.H, bothEnds ? 0 : F.U, XKind, YKind));
}

void Crisscross(const TFrame& F, int32_t XKind, int32_t YKind) {
    DrawThrough(F, BarsOf(F, XKind, YKind));
}

void CrisscrossMeeting(const TFrame& F) {
    DrawThrough(F, Combined(BarsOf(F, 1, 1), BarsOf(F, 2, 2), RGN_AND));
}

void Shredded(const TFrame& F, int32_t XKind, int32_t YKind) {
    DrawThrough(F, TRegion(ShredRegion(F.X, F.Y, F.W, F.H, XKind, YKind)));
}

void Speckled(const TFrame& F, int32_t XKind, int32_t YKind) {
    DrawThrough(F, TRegion(SpeckleRegion(F.X, F.Y, F.W, F.H, XKind, YKind)));
}

// Cells per side of the shred lattices: U / 2, at most this many; more would only cost time, as
// their cells would be narrower than the strips of the other shreds.
constexpr int32_t MaxShredCells = 128;

int32_t ShredCells(const TFrame& F) {
    return std::min(GuardedU(F) / 2, MaxShredCells);
}

// Rectangles about the lattice points grow to the cell size. Their half size is X / (2n) rounded
// up (X / U for an even U dividing X): X / U truncated would leave gaps between them at the end
// for an odd U or a side that n does not divide.
int32_t HalfCell(int32_t Progress, int32_t N) {
    return (Progress + 2 * N - 1) / (2 * N);
}

void RectangularShred(const TFrame& F) {
    const int32_t n = ShredCells(F);
    const int32_t hx = HalfCell(F.X, n), hy = HalfCell(F.Y, n);
    std::vector<TRect> rects;
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i) {
            const int32_t px = i * F.W / n, py = j * F.H / n;
            AddRect(rects, {px - hx, py - hy, px + hx, py + hy});
        }
    DrawThroughRects(F, rects);
}

void TriangularShred(const TFrame& F) {
    const int32_t n = ShredCells(F);
    const int32_t hx = F.X / n, hy = F.Y / n;
    std::vector<TRegion> triangles;
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i) {
            const int32_t px = i * F.W / n - hx, py = j * F.H / n - hy;
            triangles.emplace_back(TriangleRegion(px, py, px + 2 * hx, py, px, py + 2 * hy));
        }
    DrawThrough(F, UniteRegions(triangles));
}

void DiagonalWipe(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const TPoint a = o.Map(TPoint{0, 0}), b = o.Map(TPoint{2 * F.X, 0}),
                 c = o.Map(TPoint{0, 2 * F.Y});
    DrawThrough(F, TRegion(TriangleRegion(a.X, a.Y, b.X, b.Y, c.X, c.Y)));
}

TRegion MappedTriangle(const TOriented& O, TPoint A, TPoint B, TPoint C) {
    const TPoint points[3] = {O.Map(A), O.Map(B), O.Map(C)};
    return PolygonRegion(points);
}

// Two triangles grow from opposite corners along the left and right edges.
void DiagonalSweep(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    const int32_t w = o.W(), h = o.H(), x = o.X();
    DrawThrough(F, Combined(MappedTriangle(o, {0, h}, {0, 0}, {x, h}),
                            MappedTriangle(o, {w, h}, {w, 0}, {w - x, 0}), RGN_OR));
}

// Direction 1 sweeps clockwise from twelve o'clock, -1 counter-clockwise.
void Sweep(const TFrame& F, int32_t Direction) {
    if (F.Percent == 0) return;
    const int32_t hw = F.W / 2, hh = F.H / 2;
    const int32_t radius = CeilToInt(std::sqrt(double(hw) * hw + double(hh) * hh));
    const double start = -std::numbers::pi / 2;
    const double end = Direction * F.Percent * std::numbers::pi / 50 + start;
    DrawThrough(F, TRegion(SectorRegion(hw, hh, radius, F.Percent, end, start)));
}

// Four triangles meet at the centre, each on one edge, growing clockwise.
void Starburst(const TFrame& F) {
    const int32_t w = F.W, h = F.H, x = F.X, y = F.Y;
    const TPoint c{w / 2, h / 2};
    const TPoint triangles[4][3] = {
        {c, {0, 0}, {x, 0}}, {c, {w, 0}, {w, y}}, {c, {w, h}, {w - x, h}}, {c, {0, h}, {0, h - y}}};
    std::vector<TRegion> parts;
    for (const auto& t : triangles)
        parts.push_back(PolygonRegion(t));
    DrawThrough(F, UniteRegions(parts));
}

void DrawRotated(const TFrame& F, std::span<TPoint> Points) {
    RotatePolygonPoints(Points, F.W / 2, F.Percent * std::numbers::pi / 50, F.H / 2);
    DrawThrough(F, PolygonRegion(Points));
}

// The corners run from (W - X) / 2 to (W + X) / 2, which is the whole picture at the end whatever
// the parity of its sides.
void RotationalRectangle(const TFrame& F) {
    const int32_t l = (F.W - F.X) / 2, r = (F.W + F.X) / 2;
    const int32_t t = (F.H - F.Y) / 2, b = (F.H + F.Y) / 2;
    TPoint points[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
    DrawRotated(F, points);
}

void RotationalStar(const TFrame& F) {
    const int32_t cx = F.W / 2, cy = F.H / 2, x = F.X, y = F.Y;
    TPoint points[8] = {
        {cx + 2 * x, cy}, {cx + x / 2, cy + y / 2}, {cx, cy + 2 * y}, {cx - x / 2, cy + y / 2},
        {cx - 2 * x, cy}, {cx - x / 2, cy - y / 2}, {cx, cy - 2 * y}, {cx + x / 2, cy - y / 2}};
    DrawRotated(F, points);
}

// Every band of pitch P opens from its left edge to Percent of its width.
void AddBlinds(std::vector<TRect>& Rects, const TOriented& O, int32_t P, int32_t Percent) {
    P = std::max(P, 1);
    const int32_t open = Percent * P / 100;
    for (int32_t left = 0; left < O.W(); left += P)
        AddRect(Rects, O.Map({left, 0, left + open, O.H()}));
}

void Blinds(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    std::vector<TRect> rects;
    AddBlinds(rects, o, o.W() / GuardedU(F), F.Percent);
    DrawThroughRects(F, rects);
}

void UnevenBlinds(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    std::vector<TRect> rects;
    AddBlinds(rects, o, o.X(), F.Percent);
    DrawThroughRects(F, rects);
}

// Bands across the uneven blinds' strips, opening about their centre lines.
void Rectangles(const TFrame& F, TMirror M) {
    const TOriented o(F, M);
    std::vector<TRect> rects;
    AddBlinds(rects, o, o.X(), F.Percent);
    const int32_t q = std::max(o.H() / GuardedU(F), 1);
    const int32_t half = F.Percent * q / 200;
    for (int32_t top = 0; top < o.H(); top += q) {
        const int32_t centre = top + q / 2;
        AddRect(rects, o.Map({0, centre - half, o.W(), centre + half}));
    }
    DrawThroughRects(F, rects);
}

// The prologue every procedure shares: nothing to draw without a canvas, a target or an area.
bool BeginFrame(TCanvas* ACanvas, TBitmap* ToBitmap, const TRect& ARect, int32_t Step,
                int32_t Percent, TFrame& F) {
    if (ACanvas == nullptr || ToBitmap == nullptr || ToBitmap->Empty() ||
        ACanvas->Handle() == nullptr)
        return false;
    F.Canvas = ACanvas;
    F.To = ToBitmap;
    F.Percent = std::clamp(Percent, 0, 100);
    ComputeProgress(ARect, Step, F.Percent, F.W, F.H, F.X, F.Y, F.U);
    if (F.W <= 0 || F.H <= 0) return false;
    SetStretchBltMode(ACanvas->Handle(), HALFTONE);
    return true;
}

template <auto Family, auto... Args>
void Proc(TCanvas* ACanvas, TBitmap* /*FromBitmap*/, TBitmap* ToBitmap, const TRect& ARect,
          int32_t Step, int32_t Percent) {
    TFrame f{};
    if (BeginFrame(ACanvas, ToBitmap, ARect, Step, Percent, f)) Family(f, Args...);
}

} // namespace

int32_t TEffectRandom::Random(int32_t Range) {
    if (Range <= 0) return 0;
    // splitmix64; the top 32 bits scaled to the range.
    FState += 0x9E3779B97F4A7C15ull;
    uint64_t z = FState;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<int32_t>(((z >> 32) * static_cast<uint64_t>(Range)) >> 32);
}

void SetEffectRandom(TEffectRandom* Source) {
    CurrentRandom = Source != nullptr ? Source : &DefaultRandom;
}

void ComputeProgress(const TRect& ARect, int32_t Step, int32_t Percent, int32_t& W, int32_t& H,
                     int32_t& X, int32_t& Y, int32_t& U) {
    W = ARect.Width();
    H = ARect.Height();
    X = Y = U = 0;
    if (W <= 0 || H <= 0) return;
    if (W >= H) {
        X = MulDiv(W, Percent, 100);
        Y = MulDiv(X, H, W);
        U = MulDiv(W, Step, 90);
    } else {
        Y = MulDiv(H, Percent, 100);
        X = MulDiv(Y, W, H);
        U = MulDiv(H, Step, 90);
    }
}

// A negative extent mirrors: the platform's blits cover X + Width + 1 .. X for a negative width,
// so the mirrored rectangle starts at its last column (row).
void StretchFlipped(TCanvas* ACanvas, const TRect& DestRect, TBitmap* Bitmap, const TRect& SrcRect,
                    bool FlipHorizontally, bool FlipVertically) {
    if (ACanvas == nullptr || Bitmap == nullptr || ACanvas->Handle() == nullptr) return;
    const TRect src{std::max(SrcRect.Left, 0), std::max(SrcRect.Top, 0),
                    std::min(SrcRect.Right, Bitmap->Width()),
                    std::min(SrcRect.Bottom, Bitmap->Height())};
    if (src.IsEmpty() || DestRect.IsEmpty()) return;
    int32_t x = DestRect.Left, y = DestRect.Top, w = DestRect.Width(), h = DestRect.Height();
    if (FlipHorizontally) {
        x = DestRect.Right - 1;
        w = -w;
    }
    if (FlipVertically) {
        y = DestRect.Bottom - 1;
        h = -h;
    }
    HDC dc = ACanvas->Handle();
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, x, y, w, h, Bitmap->Canvas()->Handle(), src.Left, src.Top, src.Width(),
               src.Height(), SRCCOPY);
}

void AngleSinCos(double Angle, double& Sine, double& Cosine) {
    Sine = std::sin(Angle);
    Cosine = std::cos(Angle);
}

void RotatePolygonPoints(std::span<TPoint> Points, int32_t CenterX, double Angle, int32_t CenterY) {
    double s, c;
    AngleSinCos(Angle, s, c);
    for (TPoint& p : Points) {
        const double dx = p.X - CenterX, dy = p.Y - CenterY;
        p.X = CenterX + static_cast<int32_t>(Round(c * dx - s * dy));
        p.Y = CenterY + static_cast<int32_t>(Round(s * dx + c * dy));
    }
}

HRGN BarsRegion(int32_t XLen, int32_t YLen, int32_t W, int32_t H, int32_t U, int32_t XKind,
                int32_t YKind) {
    std::vector<TRect> rects;
    if (XKind != 0) AddBands(TAxisRects(rects, false), XLen, W, H, U, XKind);
    if (YKind != 0) AddBands(TAxisRects(rects, true), YLen, H, W, U, YKind);
    return UniteRects(rects).release();
}

HRGN ShredRegion(int32_t XLen, int32_t YLen, int32_t W, int32_t H, int32_t XKind, int32_t YKind) {
    std::vector<TRect> rects;
    if (XKind != 0) AddShreds(TAxisRects(rects, false), XLen, W, H, XKind);
    if (YKind != 0) AddShreds(TAxisRects(rects, true), YLen, H, W, YKind);
    return UniteRects(rects).release();
}

HRGN SpeckleRegion(int32_t XLen, int32_t YLen, int32_t W, int32_t H, int32_t XKind, int32_t YKind) {
    std::vector<TRect> rects;
    if (XKind != 0) AddSpeckles(TAxisRects(rects, false), XLen, W, H, XKind);
    if (YKind != 0) AddSpeckles(TAxisRects(rects, true), YLen, H, W, YKind);
    return UniteRects(rects).release();
}

HRGN TriangleRegion(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
    const TPoint points[3] = {{X1, Y1}, {X2, Y2}, {X3, Y3}};
    return PolygonRegion(points).release();
}

// More points than this add nothing a pixel grid can show.
constexpr int32_t MaxSectorPoints = 1 << 16;

HRGN SectorRegion(int32_t CX, int32_t CY, int32_t Radius, int32_t N, double EndAngle,
                  double StartAngle) {
    if (N <= 0) return RectRegion({}).release();
    N = std::min(N, MaxSectorPoints);
    std::vector<TPoint> points{{CX, CY}};
    const double step = (EndAngle - StartAngle) / N;
    for (int32_t i = 0; i <= N; ++i) {
        double s, c;
        AngleSinCos(StartAngle + i * step, s, c);
        points.push_back({CX + static_cast<int32_t>(Round(Radius * c)),
                          CY + static_cast<int32_t>(Round(Radius * s))});
    }
    return PolygonRegion(points).release();
}

const TEffect Effects[163] = {
    {"Cross Fade", nullptr},
    {"Fade Out", nullptr},
    {"Fade In", nullptr},
    {"Fade Out then In", nullptr},
    {"Wipe Left to Right", nullptr},
    {"Wipe Left to Right 2", nullptr},
    {"Wipe Right to Left", nullptr},
    {"Wipe Right to Left 2", nullptr},
    {"Wipe Top to Bottom", nullptr},
    {"Wipe Top to Bottom 2", nullptr},
    {"Wipe Bottom to Top", nullptr},
    {"Wipe Bottom to Top 2", nullptr},
    {"Slide from Top Left", nullptr},
    {"Slide from Top Right", nullptr},
    {"Slide from Bottom Left", nullptr},
    {"Slide from Bottom Right", nullptr},
    {"Push Left to Right", nullptr},
    {"Slide Out Left to Right", nullptr},
    {"Push Right to Left", nullptr},
    {"Slide Out Right to Left", nullptr},
    {"Push Top to Bottom", nullptr},
    {"Slide Out Top to Bottom", nullptr},
    {"Push Bottom to Top", nullptr},
    {"Slide Out Bottom to Top", nullptr},
    {"Random Points", nullptr},
    {"Random Boxes", nullptr},
    {"Wipe Out from Center", nullptr},
    {"Wipe In to Center", nullptr},
    {"Expand Out from Center", nullptr},
    {"Expand In to Center", nullptr},
    {"Expand from Left", &Proc<ExpandSide, Plain>},
    {"Expand from Right", &Proc<ExpandSide, MirrorX>},
    {"Expand from Top", &Proc<ExpandSide, Turned>},
    {"Expand from Bottom", &Proc<ExpandSide, TurnedMirrorY>},
    {"Expand from Top Left", &Proc<ExpandCorner, Plain>},
    {"Expand from Top Right", &Proc<ExpandCorner, MirrorX>},
    {"Expand from Bottom Left", &Proc<ExpandCorner, MirrorY>},
    {"Expand from Bottom Right", &Proc<ExpandCorner, MirrorXY>},
    {"Expand in from Left", &Proc<ExpandIn, Plain>},
    {"Expand in from Right", &Proc<ExpandIn, MirrorX>},
    {"Expand in from Top", &Proc<ExpandIn, Turned>},
    {"Expand in from Bottom", &Proc<ExpandIn, TurnedMirrorY>},
    {"Expand in to Vertical Center", &Proc<ExpandInToLine, Plain>},
    {"Expand in to Horizon", &Proc<ExpandInToLine, Turned>},
    {"Expand in from Sides", &Proc<ExpandInFromSides, Plain>},
    {"Expand in from Top and Bottom", &Proc<ExpandInFromSides, Turned>},
    {"Expand out from Horizon", &Proc<ExpandOutFromLine, Turned>},
    {"Expand out from Vertical Center", &Proc<ExpandOutFromLine, Plain>},
    {"Wipe from Top Left", &Proc<WipeCorner, Plain>},
    {"Wipe from Top Right", &Proc<WipeCorner, MirrorX>},
    {"Wipe from Bottom Left", &Proc<WipeCorner, MirrorY>},
    {"Wipe from Bottom Right", &Proc<WipeCorner, MirrorXY>},
    {"Wipe from Horizon", &Proc<WipeOutFromLine, Turned>},
    {"Wipe in from Sides", &Proc<WipeInFromSides, Plain>},
    {"Wipe out from Vertical Center", &Proc<WipeOutFromLine, Plain>},
    {"Build up from Left", &Proc<BuildUp, MirrorX>},
    {"Build up from Right", &Proc<BuildUp, Plain>},
    {"Build up from Top", &Proc<BuildUp, TurnedMirrorY>},
    {"Build up from Bottom", &Proc<BuildUp, Turned>},
    {"Unroll from Left", &Proc<Unroll, Plain>},
    {"Unroll from Right", &Proc<Unroll, MirrorX>},
    {"Unroll from Top", &Proc<Unroll, Turned>},
    {"Unroll from Bottom", &Proc<Unroll, TurnedMirrorY>},
    {"Slide in from Left", &Proc<SlideIn, Plain>},
    {"Slide in from Right", &Proc<SlideIn, MirrorX>},
    {"Slide in from Top", &Proc<SlideIn, Turned>},
    {"Slide in from Bottom", &Proc<SlideIn, TurnedMirrorY>},
    {"Slide in from Top and Bottom", &Proc<WipeInFromSides, Turned>},
    {"Shrink to Top Left", &Proc<ShrinkToCorner, Plain>},
    {"Shrink to Top Right", &Proc<ShrinkToCorner, MirrorX>},
    {"Shrink to Bottom Left", &Proc<ShrinkToCorner, MirrorY>},
    {"Shrink to Bottom Right", &Proc<ShrinkToCorner, MirrorXY>},
    {"Shrink to Center", &Proc<ShrinkToCenter>},
    {"Quarters Wipe in to Center", &Proc<Quarters, qmWipe>},
    {"Quarters Expand to Center", &Proc<Quarters, qmExpand>},
    {"Quarters Slide in to Center", &Proc<Quarters, qmSlide>},
    {"Curved Wipe from Left", &Proc<CurvedWipeSide, Plain>},
    {"Curved Wipe from Right", &Proc<CurvedWipeSide, MirrorX>},
    {"Curved Wipe from Top", &Proc<CurvedWipeSide, Turned>},
    {"Curved Wipe from Bottom", &Proc<CurvedWipeSide, TurnedMirrorY>},
    {"Bars in from Left", &Proc<Crisscross, 2, 0>},
    {"Bars in from Right", &Proc<Crisscross, 1, 0>},
    {"Bars from Top", &Proc<Crisscross, 0, 2>},
    {"Bars from Bottom", &Proc<Crisscross, 0, 1>},
    {"Bars Left then Right", &Proc<Crisscross, 4, 0>},
    {"Bars Right then Left", &Proc<Crisscross, 5, 0>},
    {"Bars Top then Bottom", &Proc<Crisscross, 0, 4>},
    {"Bars Bottom then Top", &Proc<Crisscross, 0, 5>},
    {"Bars from both Sides", &Proc<Crisscross, 3, 0>},
    {"Bars from Top and Bottom", &Proc<Crisscross, 0, 3>},
    {"Shredded from Left", &Proc<Shredded, 2, 0>},
    {"Shredded from Right", &Proc<Shredded, 1, 0>},
    {"Shredded from Top", &Proc<Shredded, 0, 2>},
    {"Shredded from Bottom", &Proc<Shredded, 0, 1>},
    {"Shredded from Top and Left", &Proc<Shredded, 2, 2>},
    {"Shredded from Top and Right", &Proc<Shredded, 1, 2>},
    {"Shredded from Bottom and Left", &Proc<Shredded, 2, 1>},
    {"Shredded from Bottom and Right", &Proc<Shredded, 1, 1>},
    {"Shredded from Horizon and Left", &Proc<Shredded, 2, 3>},
    {"Shredded from Horizon and Right", &Proc<Shredded, 1, 3>},
    {"Shredded from Top and Vertical Center", &Proc<Shredded, 3, 2>},
    {"Shredded from Bottom and Vertical Center", &Proc<Shredded, 3, 1>},
    {"Shredded to Center", &Proc<Shredded, 4, 4>},
    {"Shredded from Center", &Proc<Shredded, 3, 3>},
    {"Shredded in to Horizon", &Proc<Shredded, 0, 4>},
    {"Shredded in to Vertical Center", &Proc<Shredded, 4, 0>},
    {"Shredded out from Horizon", &Proc<Shredded, 0, 3>},
    {"Shredded out from Vertical Center", &Proc<Shredded, 3, 0>},
    {"Rectangular Shred", &Proc<RectangularShred>},
    {"Triangular Shred to Top Left", &Proc<TriangularShred>},
    {"Curved Wipe from Top Left", &Proc<CurvedWipeCorner, Plain>},
    {"Curved Wipe from Top Right", &Proc<CurvedWipeCorner, MirrorX>},
    {"Curved Wipe from Bottom Left", &Proc<CurvedWipeCorner, MirrorY>},
    {"Curved Wipe from Bottom Right", &Proc<CurvedWipeCorner, MirrorXY>},
    {"Circular Wipe from Center", &Proc<CircularWipeFromCenter>},
    {"Circular Wipe to Center", &Proc<CircularWipeToCenter>},
    {"Crisscross Wipe from Top Left", &Proc<Crisscross, 2, 2>},
    {"Crisscross Wipe from Top Right", &Proc<Crisscross, 1, 2>},
    {"Crisscross Wipe from Bottom Left", &Proc<Crisscross, 2, 1>},
    {"Crisscross Wipe from Bottom Right", &Proc<Crisscross, 1, 1>},
    {"Crisscross Wipe Bounce from Top Left", &Proc<Crisscross, 4, 4>},
    {"Crisscross Wipe Bounce from Top Right", &Proc<Crisscross, 5, 4>},
    {"Crisscross Wipe Bounce from Bottom Left", &Proc<Crisscross, 4, 5>},
    {"Crisscross Wipe Bounce from Bottom Right", &Proc<Crisscross, 5, 5>},
    {"Crisscross Wipe from Left Right and Top", &Proc<Crisscross, 3, 2>},
    {"Crisscross Wipe from Left Right and Bottom", &Proc<Crisscross, 3, 1>},
    {"Crisscross Wipe from Left Top and Bottom", &Proc<Crisscross, 2, 3>},
    {"Crisscross Wipe from Top Left Right and Bottom", &Proc<Crisscross, 3, 3>},
    {"Crisscross Wipe from Right Top and Bottom", &Proc<Crisscross, 1, 3>},
    {"Crisscross Wipe from Bottom Left Top Right", &Proc<CrisscrossMeeting>},
    {"Wipe diagonal from Top Left", &Proc<DiagonalWipe, Plain>},
    {"Wipe diagonal from Top Right", &Proc<DiagonalWipe, MirrorX>},
    {"Wipe diagonal from Bottom Left", &Proc<DiagonalWipe, MirrorY>},
    {"Wipe diagonal from Bottom Right", &Proc<DiagonalWipe, MirrorXY>},
    {"Diagonal Sweep Clockwise", &Proc<DiagonalSweep, Turned>},
    {"Diagonal Sweep Counter-Clockwise", &Proc<DiagonalSweep, Plain>},
    {"Sweep Clockwise", &Proc<Sweep, 1>},
    {"Sweep Counter-Clockwise", &Proc<Sweep, -1>},
    {"Starburst Clockwise from Center", &Proc<Starburst>},
    {"Rotational Rectangle", &Proc<RotationalRectangle>},
    {"Rotational Star", &Proc<RotationalStar>},
    {"Speckled Wipe from Left", &Proc<Speckled, 2, 0>},
    {"Speckled Wipe from Right", &Proc<Speckled, 1, 0>},
    {"Speckled Wipe from Top", &Proc<Speckled, 0, 2>},
    {"Speckled Wipe from Bottom", &Proc<Speckled, 0, 1>},
    {"Push Left and Slide out", &Proc<PushAndSlide, MirrorX>},
    {"Push Right and Slide out", &Proc<PushAndSlide, Plain>},
    {"Push up and Slide out", &Proc<PushAndSlide, TurnedMirrorY>},
    {"Push down and Slide out", &Proc<PushAndSlide, Turned>},
    {"Push and Squeeze Left", &Proc<PushAndSqueeze, MirrorX>},
    {"Push and Squeeze Right", &Proc<PushAndSqueeze, Plain>},
    {"Push and Squeeze up", &Proc<PushAndSqueeze, TurnedMirrorY>},
    {"Push and Squeeze down", &Proc<PushAndSqueeze, Turned>},
    {"Horizontal Blinds", &Proc<Blinds, Turned>},
    {"Vertical Blinds", &Proc<Blinds, Plain>},
    {"Uneven Blinds from Left", &Proc<UnevenBlinds, Plain>},
    {"Uneven Blinds from Right", &Proc<UnevenBlinds, MirrorX>},
    {"Uneven Blinds from Top", &Proc<UnevenBlinds, Turned>},
    {"Uneven Blinds from Bottom", &Proc<UnevenBlinds, TurnedMirrorY>},
    {"Rectangles from the Left", &Proc<Rectangles, Plain>},
    {"Rectangles from the Right", &Proc<Rectangles, MirrorX>},
    {"Rectangles from the Top", &Proc<Rectangles, Turned>},
    {"Rectangles from the Bottom", &Proc<Rectangles, TurnedMirrorY>},
};
