// The numbered transition effects and the table that draws effects 31 to 163: each procedure
// computes a rectangle or a region from the frame's percentage and copies the target picture into
// the frame through it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"

// Value 0 is no transition; 1 to 30 and 164 are drawn by the transition engine itself, 31 to 163
// by the procedures of Effects.
enum TVLTransitionType : uint8_t {
    vlttNone, // 0
    vlttCrossDissolve,
    vlttFadeOut,
    vlttFadeIn,
    vlttFadeOutIn,
    vlttLeftRight1,
    vlttLeftRight2,
    vlttRightLeft1,
    vlttRightLeft2,
    vlttUpDown1,
    vlttUpDown2, // 10
    vlttDownUp1,
    vlttDownUp2,
    vlttFromUpLeft,
    vlttFromUpRight,
    vlttFromBottomLeft,
    vlttFromBottomRight,
    vlttMoveLeftRight1,
    vlttMoveLeftRight2,
    vlttMoveRightLeft1,
    vlttMoveRightLeft2, // 20
    vlttMoveUpDown1,
    vlttMoveUpDown2,
    vlttMoveDownUp1,
    vlttMoveDownUp2,
    vlttRandomPoints,
    vlttRandomBoxes,
    vlttCenter1,
    vlttCenter2,
    vlttCenterZoom1,
    vlttCenterZoom2, // 30
    vlttExpandFromLeft,
    vlttExpandFromRight,
    vlttExpandFromTop,
    vlttExpandFromBottom,
    vlttExpandFromTopLeft,
    vlttExpandFromTopRight,
    vlttExpandFromBottomLeft,
    vlttExpandFromBottomRight,
    vlttExpandInFromLeft,
    vlttExpandInFromRight, // 40
    vlttExpandInFromTop,
    vlttExpandInFromBottom,
    vlttExpandInToVerticalCenter,
    vlttExpandInToHorizon,
    vlttExpandInFromSides,
    vlttExpandInFromTopAndBottom,
    vlttExpandOutFromHorizon,
    vlttExpandOutFromVerticalCenter,
    vlttWipeFromTopLeft,
    vlttWipeFromTopRight, // 50
    vlttWipeFromBottomLeft,
    vlttWipeFromBottomRight,
    vlttWipeFromHorizon,
    vlttWipeInFromSides,
    vlttWipeOutFromVerticalCenter,
    vlttBuildUpFromLeft,
    vlttBuildUpFromRight,
    vlttBuildUpFromTop,
    vlttBuildUpFromBottom,
    vlttUnrollFromLeft, // 60
    vlttUnrollFromRight,
    vlttUnrollFromTop,
    vlttUnrollFromBottom,
    vlttSlideInFromLeft,
    vlttSlideInFromRight,
    vlttSlideInFromTop,
    vlttSlideInFromBottom,
    vlttSlideInFromTopAndBottom,
    vlttShrinkToTopLeft,
    vlttShrinkToTopRight, // 70
    vlttShrinkToBottomLeft,
    vlttShrinkToBottomRight,
    vlttShrinkToCenter,
    vlttQuartersWipeInToCenter,
    vlttQuartersExpandToCenter,
    vlttQuartersSlideInToCenter,
    vlttCurvedWipeFromLeft,
    vlttCurvedWipeFromRight,
    vlttCurvedWipeFromTop,
    vlttCurvedWipeFromBottom, // 80
    vlttBarsInFromLeft,
    vlttBarsInFromRight,
    vlttBarsFromTop,
    vlttBarsFromBottom,
    vlttBarsLeftThenRight,
    vlttBarsRightThenLeft,
    vlttBarsTopThenBottom,
    vlttBarsBottomThenTop,
    vlttBarsFrombothSides,
    vlttBarsFromTopAndBottom, // 90
    vlttShreddedFromLeft,
    vlttShreddedFromRight,
    vlttShreddedFromTop,
    vlttShreddedFromBottom,
    vlttShreddedFromTopAndLeft,
    vlttShreddedFromTopAndRight,
    vlttShreddedFromBottomAndLeft,
    vlttShreddedFromBottomAndRight,
    vlttShreddedFromHorizonAndLeft,
    vlttShreddedFromHorizonAndRight, // 100
    vlttShreddedFromTopAndVerticalCenter,
    vlttShreddedFromBottomAndVerticalCenter,
    vlttShreddedToCenter,
    vlttShreddedFromCenter,
    vlttShreddedInToHorizon,
    vlttShreddedInToVerticalCenter,
    vlttShreddedOutFromHorizon,
    vlttShreddedOutFromVerticalCenter,
    vlttRectangularShred,
    vlttTriangularShredToTopLeft, // 110
    vlttCurvedWipeFromTopLeft,
    vlttCurvedWipeFromTopRight,
    vlttCurvedWipeFromBottomLeft,
    vlttCurvedWipeFromBottomRight,
    vlttCircularWipeFromCenter,
    vlttCircularWipeToCenter,
    vlttCrisscrossWipeFromTopLeft,
    vlttCrisscrossWipeFromTopRight,
    vlttCrisscrossWipeFromBottomLeft,
    vlttCrisscrossWipeFromBottomRight, // 120
    vlttCrisscrossWipeBounceFromTopLeft,
    vlttCrisscrossWipeBounceFromTopRight,
    vlttCrisscrossWipeBounceFromBottomLeft,
    vlttCrisscrossWipeBounceFromBottomRight,
    vlttCrisscrossWipeFromLeftRightAndTop,
    vlttCrisscrossWipeFromLeftRightAndBottom,
    vlttCrisscrossWipeFromLeftTopAndBottom,
    vlttCrisscrossWipeFromTopLeftRightAndBottom,
    vlttCrisscrossWipeFromRightTopAndBottom,
    vlttCrisscrossWipeFromBottomLeftTopRight, // 130
    vlttWipeDiagonalFromTopLeft,
    vlttWipeDiagonalFromTopRight,
    vlttWipeDiagonalFromBottomLeft,
    vlttWipeDiagonalFromBottomRight,
    vlttDiagonalSweepClockwise,
    vlttDiagonalSweepCounterClockwise,
    vlttSweepClockwise,
    vlttSweepCounterClockwise,
    vlttStarburstClockwiseFromCenter,
    vlttRotationalRectangle, // 140
    vlttRotationalStar,
    vlttSpeckledWipeFromLeft,
    vlttSpeckledWipeFromRight,
    vlttSpeckledWipeFromTop,
    vlttSpeckledWipeFromBottom,
    vlttPushLeftAndSlideOut,
    vlttPushRightAndSlideOut,
    vlttPushUpAndSlideOut,
    vlttPushDownAndSlideOut,
    vlttPushAndSqueezeLeft, // 150
    vlttPushAndSqueezeRight,
    vlttPushAndSqueezeUp,
    vlttPushAndSqueezeDown,
    vlttHorizontalBlinds,
    vlttVerticalBlinds,
    vlttUnevenBlindsFromLeft,
    vlttUnevenBlindsFromRight,
    vlttUnevenBlindsFromTop,
    vlttUnevenBlindsFromBottom,
    vlttRectanglesFromTheLeft, // 160
    vlttRectanglesFromTheRight,
    vlttRectanglesFromTheTop,
    vlttRectanglesFromTheBottom,
    vlttPanZoom,
};

// Draws the frame for Percent (0 to 100) of the way onto ACanvas, which holds the previous frame.
// The procedures take W x H from ARect's size and draw from the canvas's (0, 0); Step scales U (the
// transition engine passes 1). A Percent outside 0 to 100 counts as the nearer end; an empty
// ARect, or no canvas or ToBitmap, draws nothing.
using TEffectProc = void (*)(TCanvas* ACanvas, TBitmap* FromBitmap, TBitmap* ToBitmap,
                             const TRect& ARect, int32_t Step, int32_t Percent);

struct TEffect {
    const char* Name;
    TEffectProc Proc; // nullptr for rows 1 to 30
};

// Row n - 1 describes effect n, for n from 1 to 163.
extern const TEffect Effects[163];

// The uniform generator of the shredded and speckled effects. The transition engine owns one,
// seeds it and hands it over with SetEffectRandom before it draws a table frame, so two runs with
// one seed draw equal frames.
class TEffectRandom {
public:
    explicit TEffectRandom(uint32_t Seed = 1) : FState(Seed) {}
    void SetSeed(uint32_t Seed) { FState = Seed; }
    // Uniform in 0 .. Range - 1; 0 when Range <= 0.
    int32_t Random(int32_t Range);

private:
    uint64_t FState;
};

// The generator the table's random effects draw from (a process-wide default when nil).
void SetEffectRandom(TEffectRandom* Source);

// The frame geometry for Percent: W and H, the progress X and Y along each axis, and U, Step
// ninetieths of the longer side; products are divided with rounding. An empty ARect gives 0 for
// X, Y and U.
void ComputeProgress(const TRect& ARect, int32_t Step, int32_t Percent, int32_t& W, int32_t& H,
                     int32_t& X, int32_t& Y, int32_t& U);
// Stretches SrcRect of Bitmap, clipped to the bitmap, into DestRect in HALFTONE mode, the picture
// mirrored left to right and/or top to bottom inside DestRect.
void StretchFlipped(TCanvas* ACanvas, const TRect& DestRect, TBitmap* Bitmap, const TRect& SrcRect,
                    bool FlipHorizontally, bool FlipVertically);
void AngleSinCos(double Angle, double& Sine, double& Cosine);
// Turns each point about (CenterX, CenterY) by Angle radians (clockwise on screen, y growing
// downwards), rounding to the nearest pixel.
void RotatePolygonPoints(std::span<TPoint> Points, int32_t CenterX, double Angle, int32_t CenterY);

// The regions below belong to the caller (DeleteObject).

// Bands 5 pixels wide on a 10-pixel pitch across W x H. XKind (horizontal bands growing along x
// to XLen) and YKind (vertical bands growing along y to YLen), 0 for none: 1 from the right or
// bottom, 2 from the left or top, 3 alternate bands from both ends, 4 and 5 like 2 and 1 whose
// other bands come back from the opposite end once the length passes the side. A length within
// U of the side counts as the whole side.
HRGN BarsRegion(int32_t XLen, int32_t YLen, int32_t W, int32_t H, int32_t U, int32_t XKind,
                int32_t YKind);
// Strips 5 pixels wide with randomly ragged ends, grown to XLen (YLen): kind 1 from the right or
// bottom, 2 from the left or top, 3 out from the centre line, 4 in from both ends; 0 for none.
HRGN ShredRegion(int32_t XLen, int32_t YLen, int32_t W, int32_t H, int32_t XKind, int32_t YKind);
// A wipe to XLen (YLen), kind 1 from the right or bottom and 2 from the left or top, led by a zone
// of randomly placed cells a tenth of the side wide; 0 for none.
HRGN SpeckleRegion(int32_t XLen, int32_t YLen, int32_t W, int32_t H, int32_t XKind, int32_t YKind);
HRGN TriangleRegion(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
// The polygon of the centre and the points of the circle from StartAngle to EndAngle in N equal
// steps (both ends included); empty when N <= 0.
HRGN SectorRegion(int32_t CX, int32_t CY, int32_t Radius, int32_t N, double EndAngle,
                  double StartAngle);
