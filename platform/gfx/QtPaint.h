// Internals of platform/gfx for drawing done by the toolkit's raster painter: the painter works on
// a transparent layer, and only the pixels of the rows' spans that the shape can reach are then
// laid over a device context's surface.
#pragma once

#include "platform/gfx/GdiInternal.h"

#include <functional>
#include <vector>

class QPainter;

namespace platform::detail {

// For each row of a box of surface pixels, the columns a shape may paint: Left(Row) to
// Right(Row) - 1, none when they meet.
class TRowSpans {
public:
    // Every row empty. Segments added count the pixels within Margin rows and columns of the
    // pixels they pass through.
    explicit TRowSpans(const TRect& Box, int32_t Margin = 0);
    // Every row whole.
    static TRowSpans Whole(const TRect& Box);

    // Adds the pixels a straight segment passes through (and the margin around them), in surface
    // pixel coordinates where pixel (x, y) covers x .. x + 1 and y .. y + 1.
    void AddSegment(double X1, double Y1, double X2, double Y2);

    const TRect& Box() const { return FBox; }
    // Rows count from the box's top.
    int32_t Left(int32_t Row) const;
    int32_t Right(int32_t Row) const;
    // The rows that may hold a span: First() to Last() - 1.
    int32_t First() const;
    int32_t Last() const;
    bool Empty() const { return First() >= Last(); }

private:
    // Widens the columns of a row (counted from Margin rows above the box) to Left .. Right - 1,
    // which may lie beyond the box.
    void Extend(int32_t Row, int32_t Left, int32_t Right);

    TRect FBox;
    int32_t FMargin;
    // Rows from Margin above the box to Margin below it, before the margin is added.
    std::vector<int32_t> FLeft;
    std::vector<int32_t> FRight;
    int32_t FFirst;
    int32_t FLast = 0;
};

// Paints with Draw on a transparent premultiplied layer over Spans' box and lays the layer's
// pixels inside the spans over the surface (inside the clip region), source over; pixels changed
// get 0 in their fourth byte. Draw gets a painter whose device pixel (0, 0) is the surface pixel
// (Left, Top) and may be called several times, for bands of rows, with Top moving down. Draw must
// touch no pixel outside the spans. The layer memory is kept for the thread's next call.
void PaintOverSurface(
    TDeviceContext& Dc, const TRowSpans& Spans,
    const std::function<void(QPainter& Painter, int32_t Left, int32_t Top)>& Draw);
// The part of Bounds (in surface pixels) that lies on the surface and inside the clip box.
TRect VisibleBounds(const TDeviceContext& Dc, TRect Bounds);

} // namespace platform::detail
