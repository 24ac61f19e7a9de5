// Outlines turned into runs of covered pixels, row by row, and those runs painted in one colour.
#include "platform/gfx/PathRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace platform::detail {

namespace {

// Curves are split until their control points lie this close to their chord (pixels): finely
// for anti-aliased coverage, more coarsely where only pixel centres count, much as the toolkit
// flattens its aliased curves.
constexpr double SmoothFlatness = 0.1;
constexpr double CentreFlatness = 0.3;
constexpr int32_t CubicDepth = 24;

// The aliased sweep's fixed point: 32 bits of fraction, and a bound on the values it takes.
constexpr double FixedOne = 4294967296.0;
constexpr double FixedReach = 1073741824.0;
// The margin that marks an upright edge, whose crossings all fall in one column.
constexpr uint32_t UprightMargin = UINT32_MAX;

// The fraction of a pixel a signed winding area stands for under the fill rule, 0 .. 255.
uint32_t RuleCoverage(double Area, bool EvenOdd) {
    double a = std::abs(Area);
    if (EvenOdd) {
        a = std::fmod(a, 2.0);
        if (a > 1) a = 2 - a;
    } else if (a > 1) {
        a = 1;
    }
    return static_cast<uint32_t>(a * 255 + 0.5);
}

// Sorts a row's cells by Key; rows hold a few cells, so insertion sort serves them best.
template <class TKey> void SortCells(std::vector<TKey>& Cells, auto Key) {
    if (Cells.size() > 32) {
        std::sort(Cells.begin(), Cells.end(),
                  [&](const TKey& A, const TKey& B) { return Key(A) < Key(B); });
        return;
    }
    for (size_t i = 1; i < Cells.size(); ++i) {
        const TKey c = Cells[i];
        size_t j = i;
        for (; j > 0 && Key(c) < Key(Cells[j - 1]); --j)
            Cells[j] = Cells[j - 1];
        Cells[j] = c;
    }
}

// Source over, rounded to nearest: a premultiplied source channel plus the destination channel
// times what the source leaves through.
inline uint8_t Over(uint32_t Source, uint32_t Dest, uint32_t Alpha) {
    return static_cast<uint8_t>(Source + (Dest * (255 - Alpha) + 127) / 255);
}

// One colour with its alpha, laid over pixels at their coverage.
class TShade {
public:
    // PixelBytes: 3 or 4, the fourth byte 0.
    TShade(uint32_t Color, int32_t PixelBytes)
        : FAlpha(Color >> 24), FRed((Color >> 16) & 0xFF), FGreen((Color >> 8) & 0xFF),
          FBlue(Color & 0xFF) {
        const uint8_t pixel[3] = {static_cast<uint8_t>(FBlue), static_cast<uint8_t>(FGreen),
                                  static_cast<uint8_t>(FRed)};
        for (size_t k = 0; k < sizeof(FPattern); ++k)
            FPattern[k] = PixelBytes == 4 ? (k % 4 == 3 ? 0 : pixel[k % 4]) : pixel[k % 3];
    }

    // Lays the colour over a pixel of blue, green, red bytes at Coverage (1 .. 255).
    void Blend(uint8_t* Dest, uint32_t Coverage) const {
        const uint32_t alpha = (FAlpha * Coverage + 127) / 255;
        if (alpha == 255) {
            Dest[0] = static_cast<uint8_t>(FBlue);
            Dest[1] = static_cast<uint8_t>(FGreen);
            Dest[2] = static_cast<uint8_t>(FRed);
            return;
        }
        Dest[0] = Over((FBlue * alpha + 127) / 255, Dest[0], alpha);
        Dest[1] = Over((FGreen * alpha + 127) / 255, Dest[1], alpha);
        Dest[2] = Over((FRed * alpha + 127) / 255, Dest[2], alpha);
    }
    // Whether a pixel at Coverage stays as it is.
    bool Clear(uint32_t Coverage) const { return FAlpha * Coverage + 127 < 255; }
    bool Opaque() const { return FAlpha == 255; }
    // The opaque colour's pixels, repeated over 32 bytes.
    const uint8_t* Pattern() const { return FPattern; }

private:
    uint32_t FAlpha;
    uint32_t FRed;
    uint32_t FGreen;
    uint32_t FBlue;
    uint8_t FPattern[32];
};

// Writes Count (at least 1) pixels of Pattern, the pixel repeated over 32 bytes.
template <int Bytes> void FillBytes(uint8_t* Dest, int32_t Count, const uint8_t* Pattern) {
    // The byte at offset Offset of the run is Pattern[Offset % Bytes]: a store may start
    // anywhere with the pattern taken from the matching phase, so that the last store of a run
    // ends at its end, overlapping the one before rather than going on pixel by pixel.
    const ptrdiff_t bytes = static_cast<ptrdiff_t>(Count) * Bytes;
    auto store = [&](ptrdiff_t Offset, size_t Size) {
        std::memcpy(Dest + Offset, Pattern + Offset % Bytes, Size);
    };
    if (bytes < 4) {
        std::memcpy(Dest, Pattern, 3);
    } else if (bytes < 8) {
        store(0, 4);
        store(bytes - 4, 4);
    } else if (bytes <= 16) {
        store(0, 8);
        store(bytes - 8, 8);
    } else {
        // Stores of 16 bytes back to back: three of 3-byte pixels go through all the phases.
        ptrdiff_t at = 0;
        if constexpr (Bytes == 3)
            for (; at + 48 < bytes; at += 48) {
                std::memcpy(Dest + at, Pattern, 16);
                std::memcpy(Dest + at + 16, Pattern + 1, 16);
                std::memcpy(Dest + at + 32, Pattern + 2, 16);
            }
        for (; at + 16 < bytes; at += 16)
            store(at, 16);
        store(bytes - 16, 16);
    }
}

// Lays the colour over Count pixels of blue, green, red bytes (and a fourth byte, set to 0,
// when Bytes is 4) at their coverage.
template <int Bytes>
void BlendBytes(uint8_t* Dest, const uint8_t* Coverage, int32_t Count, const TShade& Shade) {
    const bool opaque = Shade.Opaque();
    for (int32_t i = 0; i < Count;) {
        const uint32_t coverage = Coverage[i];
        if (coverage == 0) {
            // The inside of an outline's stroke: pass it eight pixels at a time.
            uint64_t eight = 0;
            while (i + 8 <= Count && (std::memcpy(&eight, Coverage + i, 8), eight == 0))
                i += 8;
            while (i < Count && Coverage[i] == 0)
                ++i;
            continue;
        }
        uint8_t* d = Dest + static_cast<ptrdiff_t>(i) * Bytes;
        if (coverage == 255 && opaque) {
            // The inside of an opaque shape: a run of its colour.
            int32_t j = i + 1;
            uint64_t eight = 0;
            while (j + 8 <= Count && (std::memcpy(&eight, Coverage + j, 8), eight == ~uint64_t{0}))
                j += 8;
            while (j < Count && Coverage[j] == 255)
                ++j;
            FillBytes<Bytes>(d, j - i, Shade.Pattern());
            i = j;
            continue;
        }
        ++i;
        if (Shade.Clear(coverage)) continue;
        Shade.Blend(d, coverage);
        if constexpr (Bytes == 4) d[3] = 0;
    }
}

// The same for any layout, through colours and the surface's pixel values.
void BlendValues(const TSurface& Surface, TColorMapper& Mapper, std::vector<uint32_t>& Line,
                 int32_t X, int32_t Y, const uint8_t* Coverage, int32_t Count,
                 const TShade& Shade) {
    Line.resize(static_cast<size_t>(Count));
    ReadRow(Surface, Y, X, Count, Line.data());
    for (int32_t i = 0; i < Count; ++i) {
        if (Shade.Clear(Coverage[i])) continue;
        uint32_t& v = Line[static_cast<size_t>(i)];
        const auto c = static_cast<TColor>(PixelToColor(Surface, v));
        uint8_t bgr[3] = {GetBValue(c), GetGValue(c), GetRValue(c)};
        Shade.Blend(bgr, Coverage[i]);
        v = Mapper.Map(static_cast<COLORREF>(RGB(bgr[2], bgr[1], bgr[0])));
    }
    WriteRow(Surface, Y, X, Count, Line.data());
}

} // namespace

void TPathRaster::Begin(const TRect& Box, bool Smooth) {
    FBox = Box;
    FSmooth = Smooth;
    FFirst = std::max(Box.Height(), 0);
    FLast = 0;
    if (Smooth) FHeads.assign(static_cast<size_t>(FFirst), -1);
    FCells.clear();
    FEdges.clear();
    FActive.clear();
    FNextEdge = 0;
    FActiveEnd = INT32_MAX;
    FSwept = false;
}

void TPathRaster::AddEdge(double X0, double Y0, double X1, double Y1) {
    if (!std::isfinite(X0) || !std::isfinite(Y0) || !std::isfinite(X1) || !std::isfinite(Y1))
        return;
    const double w = FBox.Width(), h = FBox.Height();
    double ax = X0 - FBox.Left, ay = Y0 - FBox.Top, bx = X1 - FBox.Left, by = Y1 - FBox.Top;
    if (ay == by || (ay <= 0 && by <= 0) || (ay >= h && by >= h) || (ax >= w && bx >= w)) return;
    if (!FSmooth) {
        // Crossings come from the whole edge, so that a centre on it is decided alike wherever
        // the box lies.
        AddCrossings(ax, ay, bx, by);
        return;
    }
    // Above and below the box an edge adds nothing: cut it at the box's top and bottom.
    const double dxdy = (bx - ax) / (by - ay);
    const double x0 = ax, y0 = ay;
    auto cut = [&](double& X, double& Y) {
        const double y = std::clamp(Y, 0.0, h);
        if (y != Y) {
            X = x0 + (y - y0) * dxdy;
            Y = y;
        }
    };
    cut(ax, ay);
    cut(bx, by);
    if (!std::isfinite(ax) || !std::isfinite(bx)) return;
    // Left of the box an edge counts as the box's left side over the same rows; right of it,
    // not at all. Split it where it crosses either side.
    double ts[4] = {0, 1, 1, 1};
    int32_t count = 1;
    for (const double side : {0.0, w})
        if ((ax - side) * (bx - side) < 0) ts[count++] = (side - ax) / (bx - ax);
    ts[count] = 1;
    if (count == 3 && ts[1] > ts[2]) std::swap(ts[1], ts[2]);
    for (int32_t i = 0; i < count; ++i) {
        const double ta = ts[i], tb = ts[i + 1];
        if (tb <= ta) continue;
        const double xa = ax + (bx - ax) * ta, xb = ax + (bx - ax) * tb;
        if ((xa + xb) / 2 >= w) continue;
        AddInside(std::clamp(xa, 0.0, w), ay + (by - ay) * ta, std::clamp(xb, 0.0, w),
                  i + 1 == count ? by : ay + (by - ay) * tb);
    }
}

void TPathRaster::AddInside(double X0, double Y0, double X1, double Y1) {
    if (Y0 == Y1) return;
    const float sign = Y1 > Y0 ? 1.0f : -1.0f;
    if (Y0 > Y1) {
        std::swap(X0, X1);
        std::swap(Y0, Y1);
    }
    const double dxdy = (X1 - X0) / (Y1 - Y0);
    // Rounding may put a crossing a hair beyond the edge's ends, and so beyond the box's side.
    const double left = std::min(X0, X1), right = std::max(X0, X1);
    auto at = [&](double Y) { return std::clamp(X0 + (Y - Y0) * dxdy, left, right); };
    const auto first = static_cast<int32_t>(std::floor(Y0));
    const auto last = std::min(static_cast<int32_t>(std::ceil(Y1)), FBox.Height());
    for (int32_t row = first; row < last; ++row) {
        const double ya = std::max<double>(Y0, row), yb = std::min<double>(Y1, row + 1);
        if (yb <= ya) continue;
        const double xa = ya == Y0 ? X0 : at(ya);
        const double xb = yb == Y1 ? X1 : at(yb);
        AddRowCells(row, xa, ya - row, xb, yb - row, sign);
    }
}

void TPathRaster::AddCrossings(double X0, double Y0, double X1, double Y1) {
    const int32_t down = Y1 > Y0 ? 1 : 0;
    if (Y0 > Y1) {
        std::swap(X0, X1);
        std::swap(Y0, Y1);
    }
    // Rows whose centre line lies in Y0 .. Y1, the bottom end counted, the top one not.
    const double height = FBox.Height();
    const auto first = std::max(static_cast<int32_t>(std::floor(std::max(Y0, -1.0) - 0.5)) + 1, 0);
    const auto last = std::min(static_cast<int32_t>(std::floor(std::min(Y1, height + 1) - 0.5)) + 1,
                               FBox.Height());
    if (first >= last) return;
    const double dx = X1 - X0, dy = Y1 - Y0;
    // Far above the few units of rounding by which X0 + t * Slope and X0 + t * Dx / Dy differ.
    const double margin = 1e-9 * (std::abs(X0) + std::abs(dx) + 1);
    const double slope = dx / dy;
    // Fixed-point crossings add to that a unit for the truncation of the first one and one for
    // that of the slope on each row stepped over. They serve edges whose margin stays below a
    // quarter pixel, which keeps their ends within 2^28 pixels, and whose slope stays within
    // 2^30, so that no sum leaves 64 bits.
    const double fixedMargin = std::ceil(margin * FixedOne) + 2 + (last - first);
    const bool fixed = std::abs(slope) < FixedReach && fixedMargin < FixedReach;
    const uint32_t mode = dx == 0 ? UprightMargin : fixed ? static_cast<uint32_t>(fixedMargin) : 0u;
    FEdges.push_back({first, last, down, mode, fixed ? static_cast<int64_t>(slope * FixedOne) : 0,
                      X0, Y0, dx, dy, slope});
    FFirst = std::min(FFirst, first);
    FLast = std::max(FLast, last);
}

void TPathRaster::AddRowCells(int32_t Row, double XA, double YA, double XB, double YB, float Sign) {
    if (XA == XB || std::floor(XA) == std::floor(XB)) {
        const double column = std::floor(std::min(XA, XB));
        AddCell(Row, static_cast<int32_t>(column), Sign * static_cast<float>(YB - YA),
                Sign * static_cast<float>((YB - YA) * (XA + XB - 2 * column)));
        return;
    }
    // Walk the columns the piece passes, from XA towards XB.
    const double dydx = (YB - YA) / (XB - XA);
    const bool right = XB > XA;
    auto column = static_cast<int32_t>(right ? std::floor(XA) : std::ceil(XA) - 1);
    const auto end = static_cast<int32_t>(right ? std::ceil(XB) - 1 : std::floor(XB));
    double x = XA, y = YA;
    for (;; column += right ? 1 : -1) {
        const bool lastColumn = column == end;
        const double nx = lastColumn ? XB : (right ? column + 1 : column);
        const double ny = lastColumn ? YB : YA + (nx - XA) * dydx;
        AddCell(Row, column, Sign * static_cast<float>(ny - y),
                Sign * static_cast<float>((ny - y) * (x + nx - 2.0 * column)));
        x = nx;
        y = ny;
        if (lastColumn) break;
    }
}

void TPathRaster::AddCell(int32_t Row, int32_t Column, float Cover, float Area) {
    if (Column >= FBox.Width() || Cover == 0) return;
    int32_t& head = FHeads[static_cast<size_t>(Row)];
    if (head >= 0 && head + 1 == static_cast<int32_t>(FCells.size()) &&
        FCells.back().Column == Column) {
        FCells.back().Cover += Cover;
        FCells.back().Area += Area;
        return;
    }
    FCells.push_back({Column, head, Cover, Area});
    head = static_cast<int32_t>(FCells.size() - 1);
    FFirst = std::min(FFirst, Row);
    FLast = std::max(FLast, Row + 1);
}

void TPathRaster::AddCubic(const double (&X)[4], const double (&Y)[4]) {
    AddCubicPiece(X, Y, 0);
}

void TPathRaster::AddCubicPiece(const double (&X)[4], const double (&Y)[4], int32_t Depth) {
    const auto [left, right] = std::minmax({X[0], X[1], X[2], X[3]});
    const auto [top, bottom] = std::minmax({Y[0], Y[1], Y[2], Y[3]});
    // A piece beside the box crosses its rows as its chord does.
    const bool beside =
        bottom <= FBox.Top || top >= FBox.Bottom || right <= FBox.Left || left >= FBox.Right;
    const double cx = X[3] - X[0], cy = Y[3] - Y[0];
    const double length = cx * cx + cy * cy;
    const double flatness = FSmooth ? SmoothFlatness : CentreFlatness;
    auto flat = [&](int i) {
        const double dx = X[i] - X[0], dy = Y[i] - Y[0];
        if (length == 0) return dx * dx + dy * dy <= flatness * flatness;
        const double cross = cx * dy - cy * dx;
        return cross * cross <= flatness * flatness * length;
    };
    if (beside || Depth >= CubicDepth || !std::isfinite(length) || (flat(1) && flat(2))) {
        AddEdge(X[0], Y[0], X[3], Y[3]);
        return;
    }
    auto split = [](const double(&P)[4], double(&A)[4], double(&B)[4]) {
        const double ab = (P[0] + P[1]) / 2, bc = (P[1] + P[2]) / 2, cd = (P[2] + P[3]) / 2;
        const double abc = (ab + bc) / 2, bcd = (bc + cd) / 2, middle = (abc + bcd) / 2;
        A[0] = P[0], A[1] = ab, A[2] = abc, A[3] = middle;
        B[0] = middle, B[1] = bcd, B[2] = cd, B[3] = P[3];
    };
    double ax[4], ay[4], bx[4], by[4];
    split(X, ax, bx);
    split(Y, ay, by);
    AddCubicPiece(ax, ay, Depth + 1);
    AddCubicPiece(bx, by, Depth + 1);
}

bool TPathRaster::Row(int32_t Y, bool EvenOdd, TCoverageRow& Out) {
    if (!(FSmooth ? Gather(Y) : Sweep(Y))) return false;
    FCoverage.resize(static_cast<size_t>(FBox.Width()));
    if (!(FSmooth ? SmoothRow(EvenOdd, Out) : CentreRow(EvenOdd, Out))) return false;
    Out.Coverage = FCoverage.data() + (Out.Left - FBox.Left);
    return true;
}

bool TPathRaster::Gather(int32_t Y) {
    const int32_t row = Y - FBox.Top;
    if (row < FFirst || row >= FLast) return false;
    FRowCells.clear();
    for (int32_t i = FHeads[static_cast<size_t>(row)]; i >= 0;) {
        const auto at = static_cast<size_t>(i);
        FRowCells.push_back(FCells[at]);
        i = FCells[at].Next;
    }
    return true;
}

void TPathRaster::OrderEdges() {
    // A counting sort over the rows: edges come in outline order, so that their first rows are
    // far from sorted, and each is a few bytes to move as an index.
    FStarts.assign(static_cast<size_t>(FLast - FFirst) + 1, 0);
    for (const TEdge& e : FEdges)
        ++FStarts[static_cast<size_t>(e.First - FFirst) + 1];
    for (size_t i = 1; i < FStarts.size(); ++i)
        FStarts[i] += FStarts[i - 1];
    FOrder.resize(FEdges.size());
    for (size_t i = 0; i < FEdges.size(); ++i)
        FOrder[static_cast<size_t>(FStarts[static_cast<size_t>(FEdges[i].First - FFirst)]++)] =
            static_cast<int32_t>(i);
}

int32_t TPathRaster::ExactKey(const TCrossing& Crossing, int32_t Row) const {
    // The product first, so that a centre on the edge comes out exactly; a centre on the
    // crossing counts as left of it.
    const TEdge& e = FEdges[static_cast<size_t>(Crossing.Edge)];
    const double left = std::floor(e.X0 + (Row + 0.5 - e.Y0) * e.Dx / e.Dy - 0.5);
    const auto column =
        static_cast<int32_t>(std::clamp(left + 1, 0.0, static_cast<double>(FBox.Width())));
    return 2 * column + (Crossing.Key & 1);
}

void TPathRaster::StartCrossing(TCrossing& Crossing, int32_t Row) const {
    const TEdge& e = FEdges[static_cast<size_t>(Crossing.Edge)];
    Crossing.Near = static_cast<int64_t>((e.X0 + (Row + 0.5 - e.Y0) * e.Slope - 0.5) * FixedOne);
}

bool TPathRaster::Sweep(int32_t Y) {
    const int32_t row = Y - FBox.Top;
    if (row < FFirst || row >= FLast) return false;
    // The crossings of the row below the last one swept follow from theirs.
    const bool step = FSwept && row == FSweepRow + 1;
    if (!FSwept) {
        OrderEdges();
        FSwept = true;
    } else if (row < FSweepRow) {
        // A row above the last one: start again from the top.
        FActive.clear();
        FNextEdge = 0;
        FActiveEnd = INT32_MAX;
    }
    FSweepRow = row;
    if (row >= FActiveEnd) {
        FActiveEnd = INT32_MAX;
        std::erase_if(FActive, [&](const TCrossing& C) {
            if (C.Last > row) FActiveEnd = std::min(FActiveEnd, C.Last);
            return C.Last <= row;
        });
    }
    const size_t stepped = FActive.size();
    for (; FNextEdge < FOrder.size(); ++FNextEdge) {
        const int32_t edge = FOrder[FNextEdge];
        const TEdge& e = FEdges[static_cast<size_t>(edge)];
        if (e.First > row) break;
        if (e.Last <= row) continue;
        FActive.push_back({0, e.FixedSlope, e.Down, edge, e.Last, e.FixedMargin});
        FActiveEnd = std::min(FActiveEnd, e.Last);
    }
    if (FActive.empty()) return false;
    const int32_t width = FBox.Width();
    const size_t count = FActive.size();
    for (size_t i = 0; i < count; ++i) {
        TCrossing& c = FActive[i];
        if (c.Margin == UprightMargin) {
            // An upright edge crosses every row where it crosses the first.
            if (!step || i >= stepped) c.Key = ExactKey(c, row);
            continue;
        }
        if (c.Margin == 0) {
            c.Key = ExactKey(c, row);
            continue;
        }
        if (step && i < stepped)
            c.Near += c.Slope;
        else
            StartCrossing(c, row);
        // Where the fraction lies in Margin .. 2^32 - Margin, the pixel whose centre is left of
        // the crossing is sure; else it is near a centre.
        const auto fraction = static_cast<uint32_t>(c.Near);
        if (fraction - c.Margin <= 0u - 2 * c.Margin)
            c.Key = static_cast<int32_t>(
                        2 * std::clamp<int64_t>((c.Near >> 32) + 1, 0, int64_t{width})) +
                    (c.Key & 1);
        else
            c.Key = ExactKey(c, row);
    }
    // Kept in the last row's order, the crossings are mostly sorted already.
    const bool insert = count <= 32;
    for (size_t i = 1; insert && i < count; ++i) {
        if (FActive[i].Key >= FActive[i - 1].Key) continue;
        const TCrossing crossing = FActive[i];
        size_t j = i;
        for (; j > 0 && crossing.Key < FActive[j - 1].Key; --j)
            FActive[j] = FActive[j - 1];
        FActive[j] = crossing;
    }
    if (!insert)
        std::sort(FActive.begin(), FActive.end(),
                  [](const TCrossing& A, const TCrossing& B) { return A.Key < B.Key; });
    return true;
}

bool TPathRaster::SmoothRow(bool EvenOdd, TCoverageRow& Out) {
    std::vector<TCell>& cells = FRowCells;
    if (cells.empty()) return false;
    SortCells(cells, [](const TCell& C) { return C.Column; });
    const int32_t width = FBox.Width();
    uint8_t* coverage = FCoverage.data();
    double winding = 0;
    int32_t right = 0;
    for (size_t i = 0; i < cells.size();) {
        const int32_t column = cells[i].Column;
        double cover = 0, area = 0;
        for (; i < cells.size() && cells[i].Column == column; ++i) {
            cover += cells[i].Cover;
            area += cells[i].Area;
        }
        // The cell holds the winding from its left plus what its edges leave right of them.
        coverage[column] = static_cast<uint8_t>(RuleCoverage(winding + cover - area / 2, EvenOdd));
        winding += cover;
        const auto between = static_cast<uint8_t>(RuleCoverage(winding, EvenOdd));
        // After the last cell the winding is that of the edges left out right of the box.
        const int32_t next =
            i < cells.size() ? cells[i].Column : (between != 0 ? width : column + 1);
        std::fill(coverage + column + 1, coverage + next, between);
        right = std::max(right, next);
    }
    Out.Left = FBox.Left + cells.front().Column;
    Out.Right = FBox.Left + right;
    return true;
}

bool TPathRaster::CentreRow(bool EvenOdd, TCoverageRow& Out) {
    if (!CentreRuns(EvenOdd, 0)) return false;
    uint8_t* coverage = FCoverage.data();
    int32_t last = FRuns.front().Left;
    for (const TRun& run : FRuns) {
        std::fill(coverage + last, coverage + run.Left, uint8_t{0});
        std::fill(coverage + run.Left, coverage + run.Right, uint8_t{255});
        last = run.Right;
    }
    Out.Left = FBox.Left + FRuns.front().Left;
    Out.Right = FBox.Left + last;
    return true;
}

bool TPathRaster::CentreRuns(bool EvenOdd, int32_t Offset) {
    const std::vector<TCrossing>& crossings = FActive;
    const int32_t width = FBox.Width();
    FRuns.clear();
    int32_t winding = 0;
    // Crossings right of the box were left out: after the last one the run reaches its side.
    for (size_t i = 0; i < crossings.size(); ++i) {
        winding += (crossings[i].Key & 1) != 0 ? 1 : -1;
        if (EvenOdd ? (winding & 1) == 0 : winding == 0) continue;
        const int32_t left = crossings[i].Key >> 1;
        const int32_t right = i + 1 < crossings.size() ? crossings[i + 1].Key >> 1 : width;
        if (left >= right) continue;
        if (!FRuns.empty() && FRuns.back().Right >= left + Offset)
            FRuns.back().Right = std::max(FRuns.back().Right, right + Offset);
        else
            FRuns.push_back({left + Offset, right + Offset});
    }
    return !FRuns.empty();
}

const std::vector<TPathRaster::TRun>* TPathRaster::Runs(int32_t Y, bool EvenOdd) {
    if (!Sweep(Y) || !CentreRuns(EvenOdd, FBox.Left)) return nullptr;
    return &FRuns;
}

void PaintCoverage(TDeviceContext& Dc, TPathRaster& Raster, bool EvenOdd, uint32_t Color,
                   bool ByteCompose) {
    const TSurface& s = Dc.Surface();
    if (s.Empty() || (Color >> 24) == 0) return;
    const bool bytes =
        ByteCompose && (s.Layout == TPixelLayout::Bgr24 || s.Layout == TPixelLayout::Bgrx32);
    const int32_t pixelBytes = s.Layout == TPixelLayout::Bgr24 ? 3 : 4;
    const TShade shade(Color, pixelBytes);
    std::optional<TColorMapper> mapper;
    if (!bytes) mapper.emplace(s);
    std::vector<uint32_t> line;
    TCoverageRow row;
    const bool runs = bytes && shade.Opaque() && !Raster.Smooth();
    // Rows off the surface paint nothing.
    const int32_t top = std::max(Raster.FirstRow(), 0);
    const int32_t bottom = std::min(Raster.LastRow(), s.Height);
    for (int32_t y = top; y < bottom; ++y) {
        if (runs) {
            // Opaque aliased pixels: runs of the colour.
            const auto* rowRuns = Raster.Runs(y, EvenOdd);
            if (rowRuns == nullptr) continue;
            uint8_t* pixels = s.Row(y);
            auto fill = [&](int32_t a, int32_t b) {
                uint8_t* dest = pixels + static_cast<ptrdiff_t>(a) * pixelBytes;
                if (pixelBytes == 3)
                    FillBytes<3>(dest, b - a, shade.Pattern());
                else
                    FillBytes<4>(dest, b - a, shade.Pattern());
            };
            for (const TPathRaster::TRun& run : *rowRuns) {
                if (Dc.Clip) {
                    ForEachVisibleSpan(Dc, y, run.Left, run.Right, fill);
                    continue;
                }
                const int32_t a = std::max(run.Left, 0), b = std::min(run.Right, s.Width);
                if (a < b) {
                    Dc.VisitedPixels += b - a;
                    fill(a, b);
                }
            }
            continue;
        }
        if (!Raster.Row(y, EvenOdd, row)) continue;
        ForEachVisibleSpan(Dc, y, row.Left, row.Right, [&](int32_t a, int32_t b) {
            const uint8_t* coverage = row.Coverage + (a - row.Left);
            if (!bytes) {
                BlendValues(s, *mapper, line, a, y, coverage, b - a, shade);
                return;
            }
            uint8_t* dest = s.Row(y) + static_cast<ptrdiff_t>(a) * pixelBytes;
            if (pixelBytes == 3)
                BlendBytes<3>(dest, coverage, b - a, shade);
            else
                BlendBytes<4>(dest, coverage, b - a, shade);
        });
    }
}

} // namespace platform::detail
