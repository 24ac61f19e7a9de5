// Internals of platform/gfx: a scanline rasteriser for outlines of straight edges, which hands
// the covered pixels of a box row by row as runs of equal coverage, and the painting of those
// runs in one colour straight onto a device context's surface.
#pragma once

#include "platform/gfx/GdiInternal.h"

#include <cstdint>
#include <vector>

namespace platform::detail {

// The coverage of one row: Coverage[i] (0 .. 255) for pixel Left + i, up to Right - 1.
struct TCoverageRow {
    int32_t Left = 0;
    int32_t Right = 0;
    const uint8_t* Coverage = nullptr;
};

// Edges, in surface pixel coordinates where pixel (x, y) covers x .. x + 1 and y .. y + 1, are
// clipped to the box and kept per row, so that the work follows the visible part of the outline
// however far its edges reach. Anti-aliased coverage is the exact area inside the outline;
// without smoothing a pixel is inside when its centre is (a centre on an edge counts for the
// region left of or above it, as the toolkit's painter decides).
class TPathRaster {
public:
    // Starts a shape with no edges, its coverage kept for the pixels of Box.
    void Begin(const TRect& Box, bool Smooth);
    void AddEdge(double X0, double Y0, double X1, double Y1);
    // Adds a cubic curve, flattened where it reaches the box (within a tenth of a pixel for
    // anti-aliased coverage); the parts beside the box count by their ends alone.
    void AddCubic(const double (&X)[4], const double (&Y)[4]);

    const TRect& Box() const { return FBox; }
    // The rows that may hold runs: FirstRow() to LastRow() - 1, in surface rows.
    int32_t FirstRow() const { return FBox.Top + FFirst; }
    int32_t LastRow() const { return FBox.Top + FLast; }
    // The coverage of row Y under the non-zero or the even-odd rule; false when it has none.
    // The coverage stays valid until the next call.
    bool Row(int32_t Y, bool EvenOdd, TCoverageRow& Out);

    // Pixels Left .. Right - 1 of a row, all covered.
    struct TRun {
        int32_t Left;
        int32_t Right;
    };
    bool Smooth() const { return FSmooth; }
    // Without smoothing: the covered pixels of row Y, left to right, the same as Row gives;
    // nullptr when there are none. They stay valid until the next call.
    const std::vector<TRun>* Runs(int32_t Y, bool EvenOdd);

private:
    // A pixel cell of the smoothed mode: Cover is the height the edges cross in it, signed by
    // their direction, Area that height times twice their mean distance from its left side.
    struct TCell {
        int32_t Column;
        int32_t Next;
        float Cover;
        float Area;
    };
    // An edge of the other mode, from its top end (X0, Y0) on, crossing the centre lines of
    // box rows First to Last - 1. Slope is Dx / Dy, FixedSlope the same in the sweep's fixed
    // point and FixedMargin the margin of error of its fixed-point crossings (see TCrossing);
    // FixedMargin is 0 for an edge reaching too far for them, and all ones for an upright
    // edge, whose crossings all lie in the column of the first.
    struct TEdge {
        int32_t First;
        int32_t Last;
        int32_t Down;
        uint32_t FixedMargin;
        int64_t FixedSlope;
        double X0;
        double Y0;
        double Dx;
        double Dy;
        double Slope;
    };
    // An active edge of the sweep. Near is where it crosses the swept row's centre line, less
    // half a pixel, in 32.32 fixed point; the next row's is found by adding Slope, the edge's
    // slope in the same units. Near lies within Margin (units of 2^-32) of the exact value over
    // all the rows of the edge, so that the column is taken from Near wherever its fraction
    // keeps that far from a whole pixel. Key is twice the first column whose centre lies right
    // of the crossing, plus 1 for an edge going down (that bit set when the edge is taken in);
    // Last is the edge's first row past it. Margin 0 takes every column from the exact value,
    // all ones the first row's column for all rows.
    struct TCrossing {
        int64_t Near;
        int64_t Slope;
        int32_t Key;
        int32_t Edge;
        int32_t Last;
        uint32_t Margin;
    };

    // Adds an edge already inside the box, box coordinates.
    void AddInside(double X0, double Y0, double X1, double Y1);
    void AddCrossings(double X0, double Y0, double X1, double Y1);
    void AddRowCells(int32_t Row, double XA, double YA, double XB, double YB, float Sign);
    void AddCell(int32_t Row, int32_t Column, float Cover, float Area);
    void AddCubicPiece(const double (&X)[4], const double (&Y)[4], int32_t Depth);
    // Collects the cells of row Y; false when it has none.
    bool Gather(int32_t Y);
    // Moves the sweep over the edges to row Y and sorts the crossings of the edges there; false
    // when the row has none.
    bool Sweep(int32_t Y);
    // The key of Crossing on box row Row from the exact crossing of its edge.
    int32_t ExactKey(const TCrossing& Crossing, int32_t Row) const;
    // Sets Crossing's Near for box row Row from its edge.
    void StartCrossing(TCrossing& Crossing, int32_t Row) const;
    // Puts the indices of the edges in FOrder by their first row.
    void OrderEdges();
    bool SmoothRow(bool EvenOdd, TCoverageRow& Out);
    bool CentreRow(bool EvenOdd, TCoverageRow& Out);
    // The runs of the swept row, in box columns moved by Offset.
    bool CentreRuns(bool EvenOdd, int32_t Offset);

    TRect FBox;
    bool FSmooth = false;
    int32_t FFirst = 0;
    int32_t FLast = 0;
    // The first cell of each box row, -1 when none; those of a row are chained by Next.
    std::vector<int32_t> FHeads;
    std::vector<TCell> FCells;
    std::vector<TCell> FRowCells;
    // The edges without smoothing, and once the sweep has started their indices by first row
    // in FOrder (FStarts counting them per row); the sweep stands at box row FSweepRow, the
    // edges of FOrder before FNextEdge taken in, FActive holding the
    // crossings of those still reaching it, left to right. Rows are mostly asked for in order,
    // and crossings seldom swap from one row to the next. FActiveEnd is the first row past an
    // active edge.
    std::vector<TEdge> FEdges;
    std::vector<int32_t> FOrder;
    std::vector<int32_t> FStarts;
    std::vector<TCrossing> FActive;
    size_t FNextEdge = 0;
    int32_t FActiveEnd = INT32_MAX;
    int32_t FSweepRow = 0;
    bool FSwept = false;
    std::vector<uint8_t> FCoverage;
    std::vector<TRun> FRuns;
};

// Paints the coverage of the raster's rows in Color (0xAARRGGBB) over the device context's surface,
// inside its clip region, source over; pixels changed get 0 in their fourth byte. ByteCompose
// takes the loop over bytes on 24- and 32-bit surfaces, which gives the pixels of the general
// path through colours.
void PaintCoverage(TDeviceContext& Dc, TPathRaster& Raster, bool EvenOdd, uint32_t Color,
                   bool ByteCompose);

} // namespace platform::detail
