// TBitmap32's lines: integer lines by error stepping (stored, blended, exactly clipped and
// anti-aliased), sub-pixel lines as chains of 2 x 2 dots (plain and stippled), and the pens.
#include "raster/Bitmap32.h"

#include "raster/RasterDrawingEx.h"

#include "platform/rtl/System.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace raster {

namespace {

constexpr uint32_t LineInfo = AREAINFO_LINE + 2;
constexpr uint32_t StippledLineInfo = AREAINFO_LINE + 4;
constexpr int64_t FixedOne = 65536;

// Products of two coordinate differences of up to 33 bits each.
using TWide = __int128;

// A line mirrored and transposed so that it runs towards growing coordinates with the major
// axis first (A) and the minor axis second (B); the clip rectangle (inclusive bounds) goes
// through the same mapping.
struct TWorkLine {
    int64_t A1, B1, A2, B2;
    int64_t CA1, CA2, CB1, CB2;
    int64_t SA = 1, SB = 1;
    bool Swapped = false;

    int64_t DA() const { return A2 - A1; }
    int64_t DB() const { return B2 - B1; }
    bool Outside() const { return A1 > CA2 || A2 < CA1 || B1 > CB2 || B2 < CB1; }
    // Offset of the working point (A, B) in the bitmap's pixels.
    int64_t Offset(int64_t A, int64_t B, int32_t Width) const {
        const int64_t a = A * SA, b = B * SB;
        return Swapped ? b + a * Width : a + b * Width;
    }
};

// Mirrors one axis into growing coordinates: P1 <= P2, and the bounds follow.
void Mirror(int64_t& P1, int64_t& P2, int64_t& C1, int64_t& C2, int64_t& Sign) {
    Sign = P2 < P1 ? -1 : 1;
    if (Sign > 0) return;
    P1 = -P1;
    P2 = -P2;
    const int64_t c1 = -C2;
    C2 = -C1;
    C1 = c1;
}

// X major when the line is at least as wide as it is high.
TWorkLine MakeWorkLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const TRect& Clip) {
    TWorkLine w{X1, Y1, X2, Y2, Clip.Left, Clip.Right - 1, Clip.Top, Clip.Bottom - 1};
    Mirror(w.A1, w.A2, w.CA1, w.CA2, w.SA);
    Mirror(w.B1, w.B2, w.CB1, w.CB2, w.SB);
    if (w.DA() < w.DB()) {
        std::swap(w.A1, w.B1);
        std::swap(w.A2, w.B2);
        std::swap(w.CA1, w.CB1);
        std::swap(w.CA2, w.CB2);
        std::swap(w.SA, w.SB);
        w.Swapped = true;
    }
    return w;
}

int64_t CeilDiv(int64_t Num, int64_t Den) {
    return Num / Den + (Num % Den > 0 ? 1 : 0);
}

// Out-of-range floats saturate, so that far-off coordinates stay far off.
TFixed FloatToFixed(float Value) {
    const double v = double{Value} * FixedOne;
    if (!(v > INT32_MIN)) return INT32_MIN;
    if (v >= INT32_MAX) return INT32_MAX;
    return static_cast<TFixed>(Round(v));
}

TRect FixedLineArea(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2) {
    return MakeRect(TFixedRect{X1, Y1, X2, Y2}, rrClosest);
}

// Length in pixels of a vector given in 16.16 differences.
float FixedLength(int64_t DX, int64_t DY) {
    return static_cast<float>(std::hypot(static_cast<long double>(DX) / FixedOne,
                                         static_cast<long double>(DY) / FixedOne));
}

bool EmptyRect(const TRect& R) {
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

} // namespace

template <bool Blended>
void TBitmap32::SteppedLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value,
                            bool L) {
    int64_t dx = int64_t{X2} - X1, dy = int64_t{Y2} - Y1;
    auto put = [&](int32_t X, int32_t Y) {
        if constexpr (Blended)
            BLEND_MEM[FCombineMode](Value, *GetPixelPtr(X, Y));
        else
            SetPixel(X, Y, Value);
    };
    auto horz = [&](int32_t A, int32_t B) {
        if constexpr (Blended)
            HorzLineT(A, Y1, B, Value);
        else
            HorzLine(A, Y1, B, Value);
    };
    auto vert = [&](int32_t A, int32_t B) {
        if constexpr (Blended)
            VertLineT(X1, A, B, Value);
        else
            VertLine(X1, A, B, Value);
    };
    if (dx == 0 || dy == 0) {
        if (dx == 0 && dy > 0) vert(Y1, Y2 - 1);
        if (dx == 0 && dy < 0) vert(Y2 + 1, Y1);
        if (dx > 0) horz(X1, X2 - 1);
        if (dx < 0) horz(X2 + 1, X1);
        if (L) put(X2, Y2);
    } else {
        const int32_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
        dx = std::abs(dx);
        dy = std::abs(dy);
        // Step along the longer axis; the error term decides the steps along the other.
        const bool xMajor = dy < dx;
        const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
        int32_t x = X1, y = Y1;
        int64_t e = major / 2;
        for (int64_t i = 0; i < major; ++i) {
            put(x, y);
            (xMajor ? x : y) += xMajor ? sx : sy;
            e += minor;
            if (e >= major) {
                (xMajor ? y : x) += xMajor ? sy : sx;
                e -= major;
            }
        }
        if (L) put(x, y);
    }
    if constexpr (Blended) EMMS();
    Changed({X1, Y1, X2, Y2}, LineInfo);
}

void TBitmap32::Line(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
    SteppedLine<false>(X1, Y1, X2, Y2, Value, L);
}

void TBitmap32::LineT(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
    SteppedLine<true>(X1, Y1, X2, Y2, Value, L);
}

// The clipped runs notify what they draw; the stored form adds a whole-bitmap notice.
template <bool Blended>
void TBitmap32::StraightLineS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value,
                              bool L) {
    if (X1 == X2) {
        if (Y2 != Y1) {
            const int32_t a = Y2 > Y1 ? Y1 : Y2 + 1, b = Y2 > Y1 ? Y2 - 1 : Y1;
            if constexpr (Blended)
                VertLineTS(X1, a, b, Value);
            else
                VertLineS(X1, a, b, Value);
        }
    } else {
        const int32_t a = X1 < X2 ? X1 : X2 + 1, b = X1 < X2 ? X2 - 1 : X1;
        if constexpr (Blended)
            HorzLineTS(a, Y1, b, Value);
        else
            HorzLineS(a, Y1, b, Value);
    }
    if (L) {
        if constexpr (Blended)
            SetPixelTS(X2, Y2, Value);
        else
            SetPixelS(X2, Y2, Value);
    }
    if constexpr (!Blended) Changed();
}

// The pixels of the stepping line that lie in the clip rectangle, reached in closed form: the
// entry through the minor edge (top in the working frame) or the major edge (left), and the
// exit through either, keep the error term of the unclipped line.
template <bool Blended>
void TBitmap32::ClippedLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value,
                            bool L) {
    const TRect area{X1, Y1, X2, Y2};
    if (FMeasuringMode) {
        Changed(area, LineInfo);
        return;
    }
    if (X1 == X2 || Y1 == Y2) {
        StraightLineS<Blended>(X1, Y1, X2, Y2, Value, L);
        return;
    }
    if (EmptyRect(FClipRect)) return;
    const TWorkLine w = MakeWorkLine(X1, Y1, X2, Y2, FClipRect);
    if (w.Outside()) return;
    const int64_t dx = w.DA(), dy = w.DB(), dx2 = 2 * dx, dy2 = 2 * dy;
    int64_t xd = w.A1, yd = w.B1, e = dy2 - dx;
    bool check = true;
    if (w.B1 < w.CB1) {
        const TWide t = TWide{w.CB1 - w.B1} * dx2 - dx;
        const TWide x = w.A1 + t / dy2;
        const auto r = static_cast<int64_t>(t % dy2);
        if (x > w.CA2) return;
        if (x >= w.CA1) {
            xd = static_cast<int64_t>(x);
            yd = w.CB1;
            e = e - r - dx;
            if (r > 0) {
                ++xd;
                e += dy2;
            }
            check = false;
        }
    }
    if (check && w.A1 < w.CA1) {
        const TWide t = TWide{w.CA1 - w.A1} * dy2;
        const TWide y = w.B1 + t / dx2;
        const auto r = static_cast<int64_t>(t % dx2);
        if (y > w.CB2 || (y == w.CB2 && r >= dx)) return;
        yd = static_cast<int64_t>(y);
        xd = w.CA1;
        e += r;
        if (r >= dx) {
            ++yd;
            e -= dx2;
        }
    }
    bool clipped = false;
    TWide term = w.A2;
    if (w.B2 > w.CB2) {
        const TWide t = TWide{w.CB2 - w.B1} * dx2 + dx;
        term = w.A1 + t / dy2 - (t % dy2 == 0 ? 1 : 0);
        clipped = true;
    }
    if (term > w.CA2) {
        term = w.CA2;
        clipped = true;
    }
    const int64_t stop = static_cast<int64_t>(term) + (L || clipped ? 1 : 0);
    const int32_t width = Width();
    for (; xd < stop; ++xd) {
        TColor32& pixel = FBits[w.Offset(xd, yd, width)];
        if constexpr (Blended)
            BLEND_MEM[FCombineMode](Value, pixel);
        else
            pixel = Value;
        if (e < 0) {
            e += dy2;
        } else {
            ++yd;
            e += dy2 - dx2;
        }
    }
    if constexpr (Blended) EMMS();
    Changed(area, LineInfo);
}

void TBitmap32::LineS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
    ClippedLine<false>(X1, Y1, X2, Y2, Value, L);
}

void TBitmap32::LineTS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
    ClippedLine<true>(X1, Y1, X2, Y2, Value, L);
}

// Step k of the anti-aliased line sits k pixels along the major axis; a 16-bit accumulator
// gains the minor slope (in 1/65536) per step, moves the line one pixel across when it carries,
// and its high byte weighs the pixel on the line against its neighbour across. The first pixel
// is blended whole. Only the steps whose pixel or neighbour lies in Clip are visited, found in
// closed form, and each of the two writes is checked against Clip's minor bounds.
bool TBitmap32::AntialiasedRun(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value,
                               bool L, const TRect& Clip) {
    const TWorkLine w = MakeWorkLine(X1, Y1, X2, Y2, Clip);
    // 65536 for an exact diagonal: every step carries and the neighbour gets no weight.
    const int64_t ea = w.DB() * FixedOne / w.DA();
    int64_t kLo = std::max<int64_t>(0, w.CA1 - w.A1);
    int64_t kHi = std::min(L ? w.DA() : w.DA() - 1, w.CA2 - w.A1);
    if (w.B1 > w.CB2) return false;
    if (ea == 0) {
        if (w.B1 + 1 < w.CB1) return false;
    } else {
        if (w.B1 + 1 < w.CB1) kLo = std::max(kLo, CeilDiv((w.CB1 - 1 - w.B1) * FixedOne, ea));
        kHi = std::min(kHi, CeilDiv((w.CB2 - w.B1 + 1) * FixedOne, ea) - 1);
    }
    if (kLo > kHi) return false;
    const TBlendMem whole = BLEND_MEM[FCombineMode];
    const TBlendMemEx weighted = BLEND_MEM_EX[FCombineMode];
    const int32_t width = Width();
    const int64_t start = kLo * ea;
    int64_t b = w.B1 + (start >> 16), ec = start & 0xFFFF;
    for (int64_t k = kLo; k <= kHi; ++k) {
        const int64_t a = w.A1 + k;
        const bool lineIn = b >= w.CB1 && b <= w.CB2;
        if (k == 0) {
            if (lineIn) whole(Value, FBits[w.Offset(a, b, width)]);
        } else {
            const auto ci = static_cast<uint8_t>(ec >> 8);
            if (lineIn) weighted(Value, FBits[w.Offset(a, b, width)], GAMMA_TABLE[ci ^ 255]);
            if (b + 1 >= w.CB1 && b + 1 <= w.CB2)
                weighted(Value, FBits[w.Offset(a, b + 1, width)], GAMMA_TABLE[ci]);
        }
        ec += ea;
        if (ec >= FixedOne) {
            ec -= FixedOne;
            ++b;
        }
    }
    return true;
}

void TBitmap32::LineA(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
    // An exact diagonal covers single pixels whole: the weighted blend of 255 would leave them a
    // level short of the colour, so they are blended at full weight as LineAS does.
    if (X1 == X2 || Y1 == Y2 || std::abs(int64_t{X2} - X1) == std::abs(int64_t{Y2} - Y1)) {
        LineT(X1, Y1, X2, Y2, Value, L);
        return;
    }
    AntialiasedRun(X1, Y1, X2, Y2, Value, L, BoundsRect());
    EMMS();
    Changed({X1, Y1, X2, Y2}, LineInfo);
}

void TBitmap32::LineAS(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Value, bool L) {
    if (FMeasuringMode) {
        Changed({X1, Y1, X2, Y2}, LineInfo);
        return;
    }
    if (EmptyRect(FClipRect)) return;
    if (std::abs(int64_t{X2} - X1) == std::abs(int64_t{Y2} - Y1)) {
        LineTS(X1, Y1, X2, Y2, Value, L);
        return;
    }
    if (X1 == X2 || Y1 == Y2) {
        StraightLineS<true>(X1, Y1, X2, Y2, Value, L);
        return;
    }
    if (!AntialiasedRun(X1, Y1, X2, Y2, Value, L, FClipRect)) return;
    EMMS();
    Changed({X1, Y1, X2, Y2}, LineInfo);
}

// Dots one pixel apart from the start, each spread over a 2 x 2 block with gamma weights (the
// 127 rounds 16.16 to 1/256), and a last dot midway between the last step and the end whose
// alpha carries the fraction of a pixel left over.
template <bool Clipped, bool Stippled>
bool TBitmap32::DotChain(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2, TColor32 Value, bool L) {
    int64_t nx = X2 - X1, ny = Y2 - Y1;
    X1 += 127;
    Y1 += 127;
    X2 += 127;
    Y2 += 127;
    const long double length =
        std::hypot(static_cast<long double>(nx), static_cast<long double>(ny));
    const int64_t hyp = Round(static_cast<double>(length)) + (L ? FixedOne : 0);
    if (hyp < 256) return false;
    auto dot = [this](int64_t X, int64_t Y, TColor32 C) {
        if constexpr (Clipped)
            SET_TS256(static_cast<int32_t>(X), static_cast<int32_t>(Y), C);
        else
            SET_T256(static_cast<int32_t>(X), static_cast<int32_t>(Y), C);
    };
    auto colour = [&] { return Stippled ? GetStippleColor() : Value; };
    const int64_t n = hyp >> 16;
    if (n > 0) {
        if constexpr (Stippled) {
            nx = Round(static_cast<double>(nx / static_cast<long double>(hyp) * FixedOne));
            ny = Round(static_cast<double>(ny / static_cast<long double>(hyp) * FixedOne));
        } else {
            const float h = static_cast<float>(FixedOne) / static_cast<float>(hyp);
            nx = Round(static_cast<double>(nx) * h);
            ny = Round(static_cast<double>(ny) * h);
        }
        for (int64_t i = 0; i < n; ++i) {
            dot(X1 >> 8, Y1 >> 8, colour());
            if constexpr (Stippled) EMMS();
            X1 += nx;
            Y1 += ny;
        }
    }
    const int64_t fraction = hyp - n * FixedOne;
    const TColor32 c = colour();
    const uint32_t alpha = (static_cast<uint32_t>((c >> 24) * fraction) << 8) & 0xFF000000;
    dot((X1 + X2 - nx) >> 9, (Y1 + Y2 - ny) >> 9, (c & 0x00FFFFFF) + alpha);
    EMMS();
    return true;
}

// ClipLine works in 32-bit differences; a segment longer than that is first cut to the clip box
// in floating point.
bool TBitmap32::ClipFixedLine(TFixed& X1, TFixed& Y1, TFixed& X2, TFixed& Y2) const {
    const TFixedRect& c = FFixedClipRect;
    const int64_t minX = int64_t{c.Left} - FixedOne, minY = int64_t{c.Top} - FixedOne;
    const int64_t maxX = c.Right, maxY = c.Bottom;
    const int64_t dx = int64_t{X2} - X1, dy = int64_t{Y2} - Y1;
    constexpr int64_t Limit = int64_t{1} << 30;
    if (std::abs(dx) >= Limit || std::abs(dy) >= Limit) {
        long double t0 = 0, t1 = 1;
        const long double p[4] = {-static_cast<long double>(dx), static_cast<long double>(dx),
                                  -static_cast<long double>(dy), static_cast<long double>(dy)};
        const long double q[4] = {
            static_cast<long double>(X1 - minX), static_cast<long double>(maxX - X1),
            static_cast<long double>(Y1 - minY), static_cast<long double>(maxY - Y1)};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] < 0) return false;
                continue;
            }
            const long double r = q[i] / p[i];
            if (p[i] < 0)
                t0 = std::max(t0, r);
            else
                t1 = std::min(t1, r);
        }
        if (t0 > t1) return false;
        const int64_t x1 = X1, y1 = Y1;
        auto at = [](int64_t P, int64_t D, long double T, int64_t Lo, int64_t Hi) {
            return static_cast<TFixed>(std::clamp<int64_t>(P + std::llround(D * T), Lo, Hi));
        };
        X1 = at(x1, dx, t0, minX, maxX);
        Y1 = at(y1, dy, t0, minY, maxY);
        X2 = at(x1, dx, t1, minX, maxX);
        Y2 = at(y1, dy, t1, minY, maxY);
    }
    return ClipLine(X1, Y1, X2, Y2, static_cast<int32_t>(minX), static_cast<int32_t>(minY),
                    static_cast<int32_t>(maxX), static_cast<int32_t>(maxY));
}

// Both ends at least two pixels inside the clip, so the unclipped dots stay in it.
bool TBitmap32::WellInsideClip(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2) const {
    const TFixedRect& c = FFixedClipRect;
    auto inside = [&c](int64_t X, int64_t Y) {
        return X > c.Left && X < int64_t{c.Right} - 2 * FixedOne && Y > c.Top &&
               Y < int64_t{c.Bottom} - 2 * FixedOne;
    };
    return inside(X1, Y1) && inside(X2, Y2);
}

void TBitmap32::LineX(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L) {
    DotChain<false, false>(X1, Y1, X2, Y2, Value, L);
    Changed(FixedLineArea(X1, Y1, X2, Y2), LineInfo);
}

void TBitmap32::LineXS(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, TColor32 Value, bool L) {
    const TRect area = FixedLineArea(X1, Y1, X2, Y2);
    if (FMeasuringMode) {
        Changed(area, LineInfo);
        return;
    }
    const TFixed ex = X2, ey = Y2;
    if (!ClipFixedLine(X1, Y1, X2, Y2)) return;
    // A cut end reaches the clip edge: the dot there is part of the visible line.
    if (X2 != ex || Y2 != ey) L = true;
    // Well inside, the unclipped dots do, notifying the clipped ends as LineX would; a line
    // shorter than 1/256 pixel draws nothing and stays silent either way.
    if (WellInsideClip(X1, Y1, X2, Y2)) {
        if (DotChain<false, false>(X1, Y1, X2, Y2, Value, L))
            Changed(FixedLineArea(X1, Y1, X2, Y2), LineInfo);
        return;
    }
    if (!DotChain<true, false>(X1, Y1, X2, Y2, Value, L)) return;
    Changed(area, LineInfo);
}

void TBitmap32::LineF(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L) {
    LineX(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), Value, L);
}

void TBitmap32::LineFS(float X1, float Y1, float X2, float Y2, TColor32 Value, bool L) {
    LineXS(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), Value, L);
}

void TBitmap32::LineXP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L) {
    const TRect area = FixedLineArea(X1, Y1, X2, Y2);
    DotChain<false, true>(X1, Y1, X2, Y2, 0, L);
    Changed(area, LineInfo);
}

// The parts cut off before and after the visible part advance the pattern by their lengths, so
// that dashes stay in place along a clipped line.
void TBitmap32::LineXSP(TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, bool L) {
    const TRect area = FixedLineArea(X1, Y1, X2, Y2);
    if (!FMeasuringMode) {
        const int64_t p1x = X1, p1y = Y1, p2x = X2, p2y = Y2;
        const float endStep = L ? 1.0f : 0.0f;
        if (!ClipFixedLine(X1, Y1, X2, Y2)) {
            AdvanceStippleCounter(FixedLength(p2x - p1x, p2y - p1y) - endStep);
            return;
        }
        const bool endMoved = X2 != p2x || Y2 != p2y;
        if (endMoved) L = true;
        if (WellInsideClip(X1, Y1, X2, Y2)) {
            if (DotChain<false, true>(X1, Y1, X2, Y2, 0, L))
                Changed(FixedLineArea(X1, Y1, X2, Y2), LineInfo);
            return;
        }
        if (X1 != p1x || Y1 != p1y) AdvanceStippleCounter(FixedLength(X1 - p1x, Y1 - p1y));
        if (!DotChain<true, true>(X1, Y1, X2, Y2, 0, L)) return;
        if (endMoved) AdvanceStippleCounter(FixedLength(X2 + 127 - p2x, Y2 + 127 - p2y) - endStep);
    }
    Changed(area, StippledLineInfo);
}

void TBitmap32::LineFP(float X1, float Y1, float X2, float Y2, bool L) {
    LineXP(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), L);
}

void TBitmap32::LineFSP(float X1, float Y1, float X2, float Y2, bool L) {
    LineXSP(FloatToFixed(X1), FloatToFixed(Y1), FloatToFixed(X2), FloatToFixed(Y2), L);
}

void TBitmap32::MoveTo(int32_t X, int32_t Y) {
    FPenPos = {X, Y};
}

void TBitmap32::LineToS(int32_t X, int32_t Y) {
    LineS(FPenPos.X, FPenPos.Y, X, Y, PenColor);
    FPenPos = {X, Y};
}

void TBitmap32::LineToTS(int32_t X, int32_t Y) {
    LineTS(FPenPos.X, FPenPos.Y, X, Y, PenColor);
    FPenPos = {X, Y};
}

void TBitmap32::LineToAS(int32_t X, int32_t Y) {
    LineAS(FPenPos.X, FPenPos.Y, X, Y, PenColor);
    FPenPos = {X, Y};
}

void TBitmap32::MoveToX(TFixed X, TFixed Y) {
    FFixedPenPos = {X, Y};
}

void TBitmap32::MoveToF(float X, float Y) {
    MoveToX(FloatToFixed(X), FloatToFixed(Y));
}

void TBitmap32::LineToXS(TFixed X, TFixed Y) {
    LineXS(FFixedPenPos.X, FFixedPenPos.Y, X, Y, PenColor);
    FFixedPenPos = {X, Y};
}

void TBitmap32::LineToFS(float X, float Y) {
    LineToXS(FloatToFixed(X), FloatToFixed(Y));
}

void TBitmap32::LineToXSP(TFixed X, TFixed Y) {
    LineXSP(FFixedPenPos.X, FFixedPenPos.Y, X, Y);
    FFixedPenPos = {X, Y};
}

void TBitmap32::LineToFSP(float X, float Y) {
    LineToXSP(FloatToFixed(X), FloatToFixed(Y));
}

} // namespace raster
