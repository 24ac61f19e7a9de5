// Layers drawn by the toolkit's raster painter, laid over device-context surfaces span by span.
#include "platform/gfx/QtPaint.h"

#include "platform/gfx/GdiPlus.h"

#include <QImage>
#include <QPainter>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace platform::detail {

namespace {

// The largest layer, in pixels, painted at once; taller boxes are painted in bands of rows, so
// that the memory kept between calls stays small (one 1920 x 1080 view fits in one band).
constexpr int64_t BandPixels = int64_t{1} << 21;

// Source over, rounded to nearest: a premultiplied source channel plus the destination channel
// times what the source leaves through.
inline uint8_t Over(uint32_t Source, uint32_t Dest, uint32_t Alpha) {
    return static_cast<uint8_t>(Source + (Dest * (255 - Alpha) + 127) / 255);
}

// Whether eight layer pixels are all clear.
inline bool ClearEight(const QRgb* Pixels) {
#ifdef __SSE2__
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels + 4));
    const __m128i both = _mm_or_si128(a, b);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(both, _mm_setzero_si128())) == 0xFFFF;
#else
    QRgb any = 0;
    for (int i = 0; i < 8; ++i)
        any |= Pixels[i];
    return any == 0;
#endif
}

// Lays Count layer pixels over Count pixels of blue, green, red bytes (and a fourth byte, set
// to 0, when Bytes is 4).
template <int Bytes> void ComposeBytes(const QRgb* Source, uint8_t* Dest, int32_t Count) {
    int32_t i = 0;
    while (i < Count) {
        // Most of a span between an outline's edges is clear: pass it eight pixels at a time.
        if (i + 8 <= Count && ClearEight(Source + i)) {
            i += 8;
            continue;
        }
        const QRgb p = Source[i];
        const uint32_t alpha = qAlpha(p);
        uint8_t* d = Dest + static_cast<ptrdiff_t>(i) * Bytes;
        ++i;
        if (alpha == 0) continue;
        if (alpha == 255) {
            d[0] = static_cast<uint8_t>(qBlue(p));
            d[1] = static_cast<uint8_t>(qGreen(p));
            d[2] = static_cast<uint8_t>(qRed(p));
        } else {
            d[0] = Over(qBlue(p), d[0], alpha);
            d[1] = Over(qGreen(p), d[1], alpha);
            d[2] = Over(qRed(p), d[2], alpha);
        }
        if constexpr (Bytes == 4) d[3] = 0;
    }
}

// The same for any layout, through colours and the surface's pixel values.
void ComposeValues(const TSurface& Surface, TColorMapper& Mapper, std::vector<uint32_t>& Line,
                   const QRgb* Source, int32_t X, int32_t Y, int32_t Count) {
    Line.resize(static_cast<size_t>(Count));
    ReadRow(Surface, Y, X, Count, Line.data());
    bool changed = false;
    for (int32_t i = 0; i < Count; ++i) {
        const QRgb p = Source[i];
        const uint32_t alpha = qAlpha(p);
        if (alpha == 0) continue;
        uint32_t& v = Line[static_cast<size_t>(i)];
        const auto c = static_cast<TColor>(PixelToColor(Surface, v));
        v = Mapper.Map(static_cast<COLORREF>(RGB(Over(qRed(p), GetRValue(c), alpha),
                                                 Over(qGreen(p), GetGValue(c), alpha),
                                                 Over(qBlue(p), GetBValue(c), alpha))));
        changed = true;
    }
    if (changed) WriteRow(Surface, Y, X, Count, Line.data());
}

// Lays the spans of rows First .. First + Count - 1 of the box from Layer (whose row 0, of Stride
// pixels, is box row First) over the surface, and clears them in the layer.
void ComposeBand(TDeviceContext& Dc, const TRowSpans& Spans, QRgb* Layer, int32_t Stride,
                 int32_t First, int32_t Count) {
    const TSurface& s = Dc.Surface();
    const TRect& box = Spans.Box();
    const bool bytes =
        GdiPlusByteCompose && (s.Layout == TPixelLayout::Bgr24 || s.Layout == TPixelLayout::Bgrx32);
    const int32_t pixelBytes = s.Layout == TPixelLayout::Bgr24 ? 3 : 4;
    std::optional<TColorMapper> mapper;
    if (!bytes) mapper.emplace(s);
    std::vector<uint32_t> line;
    for (int32_t row = First; row < First + Count; ++row) {
        const int32_t left = Spans.Left(row), right = Spans.Right(row);
        if (left >= right) continue;
        QRgb* source = Layer + static_cast<ptrdiff_t>(row - First) * Stride;
        const int32_t y = box.Top + row;
        ForEachVisibleSpan(Dc, y, left, right, [&](int32_t a, int32_t b) {
            const QRgb* from = source + (a - box.Left);
            if (!bytes) {
                ComposeValues(s, *mapper, line, from, a, y, b - a);
                return;
            }
            uint8_t* dest = s.Row(y) + static_cast<ptrdiff_t>(a) * pixelBytes;
            if (pixelBytes == 3)
                ComposeBytes<3>(from, dest, b - a);
            else
                ComposeBytes<4>(from, dest, b - a);
        });
        std::fill(source + (left - box.Left), source + (right - box.Left), QRgb{0});
    }
}

// The whole number at or below X, which lies well inside the range of int32_t.
inline int32_t FloorInt(double X) {
    const auto i = static_cast<int32_t>(X);
    return i - (X < i ? 1 : 0);
}

// The layer of the thread, transparent between calls, with a painter kept active on it so that
// a shape pays for no painter set-up (the painter goes first when the thread ends).
struct TThreadLayer {
    QImage Image;
    QRgb* Pixels = nullptr;
    QPainter::RenderHints Hints;
    std::unique_ptr<QPainter> Painter;
};

// The layer, at least Width pixels wide and Rows rows high unless that passes BandPixels.
TThreadLayer& ThreadLayer(int32_t Width, int64_t Rows) {
    thread_local TThreadLayer layer;
    QImage& image = layer.Image;
    if (layer.Painter && image.width() >= Width && image.height() >= Rows) return layer;
    layer.Painter.reset();
    if (image.width() < Width || image.height() < Rows) {
        const int32_t width = std::max(Width, image.width());
        const auto rows = static_cast<int32_t>(std::clamp<int64_t>(
            std::max<int64_t>(Rows, image.height()), 1, std::max<int64_t>(BandPixels / width, 1)));
        image = QImage(width, rows, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
    }
    layer.Pixels = reinterpret_cast<QRgb*>(image.bits());
    layer.Painter = std::make_unique<QPainter>(&image);
    layer.Hints = layer.Painter->renderHints();
    return layer;
}

} // namespace

TRowSpans::TRowSpans(const TRect& Box, int32_t Margin)
    : FBox(Box), FMargin(Margin),
      FLeft(static_cast<size_t>(std::max(Box.Height(), 0) + 2 * Margin), Box.Right),
      FRight(FLeft.size(), Box.Left), FFirst(static_cast<int32_t>(FLeft.size())) {}

TRowSpans TRowSpans::Whole(const TRect& Box) {
    TRowSpans spans(Box);
    for (int32_t row = 0; row < Box.Height(); ++row)
        spans.Extend(row, Box.Left, Box.Right);
    return spans;
}

int32_t TRowSpans::Left(int32_t Row) const {
    const int32_t* rows = FLeft.data() + Row;
    int32_t left = rows[0];
    for (int32_t i = 1; i <= 2 * FMargin; ++i)
        left = std::min(left, rows[i]);
    return std::max(left - FMargin, FBox.Left);
}

int32_t TRowSpans::Right(int32_t Row) const {
    const int32_t* rows = FRight.data() + Row;
    int32_t right = rows[0];
    for (int32_t i = 1; i <= 2 * FMargin; ++i)
        right = std::max(right, rows[i]);
    return std::min(right + FMargin, FBox.Right);
}

int32_t TRowSpans::First() const {
    return std::max(FFirst - 2 * FMargin, 0);
}

int32_t TRowSpans::Last() const {
    return std::min(FLast, FBox.Height());
}

void TRowSpans::Extend(int32_t Row, int32_t Left, int32_t Right) {
    int32_t& left = FLeft[static_cast<size_t>(Row)];
    int32_t& right = FRight[static_cast<size_t>(Row)];
    left = std::min(left, Left);
    right = std::max(right, Right);
    FFirst = std::min(FFirst, Row);
    FLast = std::max(FLast, Row + 1);
}

void TRowSpans::AddSegment(double X1, double Y1, double X2, double Y2) {
    if (!std::isfinite(X1) || !std::isfinite(Y1) || !std::isfinite(X2) || !std::isfinite(Y2))
        return;
    if (Y1 > Y2) {
        std::swap(X1, X2);
        std::swap(Y1, Y2);
    }
    const double top = FBox.Top - FMargin, bottom = FBox.Bottom + FMargin;
    if (Y2 < top || Y1 >= bottom) return;
    const int32_t first = FloorInt(std::max(Y1, top));
    const int32_t last = FloorInt(std::min(Y2, bottom - 1));
    // Columns are kept a little beyond the box on either side, so that a row between a segment
    // left of the box and one right of it spans the whole box.
    const double low = FBox.Left - FMargin - 1, high = FBox.Right + FMargin + 1;
    const int32_t offset = FMargin - FBox.Top;
    int32_t* lefts = FLeft.data();
    int32_t* rights = FRight.data();
    auto extend = [&](int32_t Y, double A, double B) {
        if (A > B) std::swap(A, B);
        int32_t& left = lefts[Y + offset];
        int32_t& right = rights[Y + offset];
        left = std::min(left, FloorInt(std::clamp(A, low, high)));
        right = std::max(right, FloorInt(std::clamp(B, low, high)) + 1);
    };
    FFirst = std::min(FFirst, first + offset);
    FLast = std::max(FLast, last + offset + 1);
    const double height = Y2 - Y1;
    if (first == last || height < 1e-9) {
        for (int32_t y = first; y <= last; ++y)
            extend(y, X1, X2);
        return;
    }
    const double slope = (X2 - X1) / height;
    for (int32_t y = first; y <= last; ++y) {
        const double a = std::max<double>(y, Y1), b = std::min<double>(y + 1, Y2);
        extend(y, X1 + (a - Y1) * slope, X1 + (b - Y1) * slope);
    }
}

void PaintOverSurface(
    TDeviceContext& Dc, const TRowSpans& Spans,
    const std::function<void(QPainter& Painter, int32_t Left, int32_t Top)>& Draw) {
    const TSurface& s = Dc.Surface();
    const TRect& box = Spans.Box();
    if (s.Empty() || Spans.Empty()) return;
    const int32_t width = box.Width();
    TThreadLayer& layer = ThreadLayer(
        width, std::clamp<int64_t>(BandPixels / width, 1, Spans.Last() - Spans.First()));
    const int32_t bandRows = layer.Image.height();
    const int32_t stride = static_cast<int32_t>(layer.Image.bytesPerLine() / 4);
    QPainter& painter = *layer.Painter;
    for (int32_t first = Spans.First(); first < Spans.Last(); first += bandRows) {
        const int32_t rows = std::min(bandRows, Spans.Last() - first);
        painter.resetTransform();
        painter.setRenderHints(~layer.Hints, false);
        painter.setRenderHints(layer.Hints, true);
        painter.setClipRect(0, 0, width, rows);
        Draw(painter, box.Left, box.Top + first);
        ComposeBand(Dc, Spans, layer.Pixels, stride, first, rows);
    }
}

TRect VisibleBounds(const TDeviceContext& Dc, TRect Bounds) {
    const TSurface& s = Dc.Surface();
    TRect area{0, 0, s.Width, s.Height};
    if (Dc.Clip) {
        const TRect box = Dc.Clip->Box();
        area = {std::max(area.Left, box.Left), std::max(area.Top, box.Top),
                std::min(area.Right, box.Right), std::min(area.Bottom, box.Bottom)};
    }
    Bounds.Left = std::max(Bounds.Left, area.Left);
    Bounds.Top = std::max(Bounds.Top, area.Top);
    Bounds.Right = std::min(Bounds.Right, area.Right);
    Bounds.Bottom = std::min(Bounds.Bottom, area.Bottom);
    return Bounds;
}

} // namespace platform::detail
