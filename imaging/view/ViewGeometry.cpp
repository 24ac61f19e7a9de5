// Geometry of the single-image view: per-axis zoom, view position, extents, the visible part of
// the bitmap, the lookup tables and the mapping between client and bitmap coordinates.
#include "imaging/view/ViewGeometry.h"

#include "imaging/view/VistrelView.h"

#include <algorithm>
#include <cmath>

// Preset zoom percentages below 100, in ascending order; NextZoomIn and NextZoomOut walk through
// them, and above 100 both step in hundreds instead.
std::array<int32_t, 8> ZoomSteps = {2, 5, 10, 25, 33, 50, 75, 100};

// Returns the first preset above Zoom, so 30 gives 33 and 75 gives 100. At 100 or more it adds
// 100, so 100 gives 200 and 250 gives 350.
double NextZoomIn(double Zoom) {
    if (Zoom >= 100) return Zoom + 100;
    for (int32_t step : ZoomSteps)
        if (step > Zoom) return step;
    return Zoom + 100;
}

// At 200 or more it subtracts 100, so 250 gives 150. Below that it returns the last preset under
// Zoom, so 150 gives 100 and 40 gives 33. With no preset under Zoom (Zoom of 2 or less), the
// result stays at the floor of 2.
double NextZoomOut(double Zoom) {
    if (Zoom >= 200) return Zoom - 100;
    double result = 2;
    for (int32_t step : ZoomSteps)
        if (step < Zoom) result = step;
    return result;
}

// Assigning a value-initialized object resets every field and empties both lookup vectors in one
// step.
void TVLZoomTables::Clear() {
    *this = TVLZoomTables{};
}

// Builds one axis of the lookup tables. ClientToBitmap maps each zoomed pixel
// 0..Zoomed+ClientLength to a bitmap index, capped at the last column or row. BitmapToClient maps
// each bitmap index to the first zoomed pixel that shows it. For example, at Zoom 200,
// ClientLength 10, Zoomed 20 and BitmapSize 10: inverse is 0.5, BitmapLength is 5, jx is 30, kx is
// Trunc(31 * 0.5) = 15, and the vectors get 32 and 17 entries.
void BuildZoomAxis(TVLZoomAxisTable& Table, double Zoom, int32_t ClientLength, int32_t Zoomed,
                   int32_t BitmapSize) {
    const double factor = Zoom / 100;
    const double inverse = 100 / Zoom;
    Table.ClientLength = ClientLength;
    // The number of whole bitmap pixels the client length covers, truncated: 10 client pixels at
    // 200% cover 5.
    Table.BitmapLength = static_cast<int32_t>(Trunc(ClientLength * inverse));
    // Covers the whole zoomed image plus one client length of overrun, so an aligned view at the
    // scroll limit still has entries for every visible pixel.
    const int64_t jx = static_cast<int64_t>(Zoomed) + ClientLength;
    const int64_t kx = Trunc(static_cast<double>(jx + 1) * inverse);
    Table.ClientToBitmap.assign(static_cast<size_t>(jx + 2), 0);
    Table.BitmapToClient.assign(static_cast<size_t>(kx + 2), 0);
    // The highest valid bitmap index, or 0 for an empty bitmap, so that no ClientToBitmap entry
    // points past the image.
    const int32_t last = std::max(BitmapSize - 1, 0);
    auto& c2b = Table.ClientToBitmap;
    auto& b2c = Table.BitmapToClient;
    // Filling downward leaves, for each target, the smallest source.
    if (Zoom > 100) {
        for (int64_t j = jx; j >= 0; --j) {
            const int64_t b = Trunc(static_cast<double>(j) * inverse);
            // At 200%, j values 7 and 6 both truncate to b = 3; since 6 is written last,
            // BitmapToClient[3] ends as 6.
            b2c[static_cast<size_t>(b)] = static_cast<int32_t>(j);
            c2b[static_cast<size_t>(j)] = static_cast<int32_t>(std::min<int64_t>(b, last));
        }
    } else {
        // At 100% or below, the loop walks bitmap pixels instead. Each k lands on zoomed pixel
        // Trunc(k * factor). At 50%, k values 5 and 4 both give c = 2, which leaves
        // ClientToBitmap[2] = 4.
        for (int64_t k = kx; k >= 0; --k) {
            const int64_t c = Trunc(static_cast<double>(k) * factor);
            b2c[static_cast<size_t>(k)] = static_cast<int32_t>(c);
            // A c beyond the end of ClientToBitmap is not written, while BitmapToClient still gets
            // its entry.
            if (c < static_cast<int64_t>(c2b.size()))
                c2b[static_cast<size_t>(c)] = static_cast<int32_t>(std::min<int64_t>(k, last));
        }
    }
    // The windows stay at 0 until UpdateZoomTables sets them for the current view position.
    Table.ClientWindow = 0;
    Table.BitmapWindow = 0;
}

namespace {

// Narrows a 64-bit value into [Low, High]. When High is below Low, the range collapses to Low,
// which keeps std::clamp's precondition; so Clamp(5, 3, 1) returns 3.
int32_t Clamp(int64_t Value, int32_t Low, int32_t High) {
    return static_cast<int32_t>(std::clamp<int64_t>(Value, Low, std::max(Low, High)));
}

// Leaves a part with a positive count and an origin inside the bitmap untouched. Otherwise it
// pulls the origin into 0..Size-1 (0 for an empty bitmap) and zeroes both counts, so nothing of
// that axis is drawn.
void ClampVisiblePart(int32_t& Origin, int32_t& BitmapCount, int32_t& ClientCount, int32_t Size) {
    if (BitmapCount > 0 && Origin < Size) return;
    Origin = std::clamp(Origin, 0, std::max(Size - 1, 0));
    BitmapCount = 0;
    ClientCount = 0;
}

// Entry Index of a table, or Fallback outside it.
int32_t Entry(const std::vector<int32_t>& Table, int64_t Index, int32_t Fallback) {
    return Index >= 0 && Index < static_cast<int64_t>(Table.size())
               ? Table[static_cast<size_t>(Index)]
               : Fallback;
}

} // namespace

// ---- Zoom ----------------------------------------------------------------------------------

double TVistrelView::GetMaxZoom() const {
    // The 1 keeps an empty bitmap from dividing by zero. The result is the zoom at which the
    // longer side reaches MaxZoomedSize; for example, a limit of 10000 and a 2000-pixel side give
    // 500.
    const int32_t side = std::max({FBitmapWidth, FBitmapHeight, 1});
    return static_cast<double>(MaxZoomedSize) * 100 / side;
}

// Bounds only from above; the callers in this file reject or raise values of zero and below
// themselves.
double TVistrelView::CappedZoom(double Percent) const {
    return std::min(Percent, GetMaxZoom());
}

// Caches the factors and inverses that every coordinate mapping uses, so it has to run after each
// change of FZoomX or FZoomY. The callers in this file keep both zooms positive, which keeps the
// divisions valid.
void TVistrelView::SetFactors() {
    FFactorX = FZoomX / 100;
    FFactorY = FZoomY / 100;
    FInverseX = 100 / FZoomX;
    FInverseY = 100 / FZoomY;
}

// Recomputes the factors only when a cap actually lowered a zoom.
void TVistrelView::CapZoomToBitmap() {
    const double cap = GetMaxZoom();
    if (FZoomX <= cap && FZoomY <= cap) return;
    FZoomX = std::min(FZoomX, cap);
    FZoomY = std::min(FZoomY, cap);
    SetFactors();
}

// Keeps the bitmap point under the centre of the client area at the centre across the zoom change.
// With a client width of 400 (cx 200), view 0, offset 0 and an old zoom of 100%, bx is 200; at a
// new zoom of 200%, newX is 400 - 200 = 200.
void TVistrelView::ApplyZoomAxis(double Percent, bool Horizontal, bool Vertical) {
    if (Percent <= 0) return;
    Percent = CappedZoom(Percent);
    const double f = Percent / 100;
    const int32_t cx = ClientAreaWidth() / 2;
    const int32_t cy = ClientAreaHeight() / 2;
    // The centring offset is removed first, because client pixels in front of it show no image.
    const int64_t bx = Round((cx + FViewX - FOffsetX) * FInverseX);
    const int64_t by = Round((cy + FViewY - FOffsetY) * FInverseY);
    const int64_t newX = Trunc(static_cast<double>(bx) * f - cx);
    const int64_t newY = Trunc(static_cast<double>(by) * f - cy);
    // The limits of the old zoom, as the position was computed against them.
    int32_t maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    if (Horizontal) {
        // Only the selected axes take the new position and zoom, but the factors of both axes are
        // recomputed below.
        FViewX = Clamp(newX, 0, maxX);
        FZoomX = Percent;
    }
    if (Vertical) {
        FViewY = Clamp(newY, 0, maxY);
        FZoomY = Percent;
    }
    SetFactors();
}

void TVistrelView::ApplyZoom(double Percent) {
    ApplyZoomAxis(Percent, true, true);
}

void TVistrelView::ApplyZoomX(double Percent) {
    ApplyZoomAxis(Percent, true, false);
}

void TVistrelView::ApplyZoomY(double Percent) {
    ApplyZoomAxis(Percent, false, true);
}

// Arms the delay counter only when a resampling filter is set and at least one axis is away from
// 100%.
void TVistrelView::StartFilterDelay() {
    if (DelayZoomFilter && FZoomFilter != rfNone && (FZoomX != 100 || FZoomY != 100))
        FFilterDelay = 4;
}

// Does nothing for a zoom of zero or below, or when every selected axis already has the capped
// zoom. Otherwise paint stays locked while the zoom, both Update passes, the visible part and the
// tables are all brought up to date; then a single Paint runs and the view change is reported.
void TVistrelView::SetZoomAxes(double Percent, bool Horizontal, bool Vertical) {
    if (Percent <= 0) return;
    Percent = CappedZoom(Percent);
    if ((!Horizontal || Percent == FZoomX) && (!Vertical || Percent == FZoomY)) return;
    // This version looks at the current zoom of the axes being changed, not at both axes as
    // StartFilterDelay does.
    if (DelayZoomFilter && FZoomFilter != rfNone &&
        ((Horizontal && FZoomX != 100) || (Vertical && FZoomY != 100)))
        FFilterDelay = 4;
    FAnimationPause = 2;
    LockPaint();
    if (Horizontal && Vertical)
        ApplyZoom(Percent);
    else if (Horizontal)
        ApplyZoomX(Percent);
    else
        ApplyZoomY(Percent);
    // Twice on purpose: the first pass may show or hide the scroll bars and so change the client
    // area; the second clamps the view origin and the scroll ranges against the area that results.
    Update();
    Update();
    // Has to come before UpdateZoomTables, because the tables are sized by
    // FVisibleClientWidth/Height and windowed by FOriginX/Y, and this call sets them.
    UpdateVisibleRect();
    UpdateZoomTables();
    UnlockPaintNoRefresh();
    Paint();
    DoViewChange(1);
}

void TVistrelView::SetZoom(double Percent) {
    SetZoomAxes(Percent, true, true);
}

void TVistrelView::SetZoomX(double Percent) {
    SetZoomAxes(Percent, true, false);
}

void TVistrelView::SetZoomY(double Percent) {
    SetZoomAxes(Percent, false, true);
}

// The bitmap pixel under (X, Y) is read before SetZoom, while the tables and factors still belong
// to the old zoom. SetZoom does its own lock, paint and unlock inside the outer lock.
void TVistrelView::ZoomAt(int32_t X, int32_t Y, double Percent, bool CenterIt) {
    LockPaint();
    const int32_t bx = ClientToBitmapX(X);
    const int32_t by = ClientToBitmapY(Y);
    SetZoom(Percent);
    // The horizontal factor serves both axes.
    const double f = FZoomX / 100;
    int64_t nx, ny;
    if (CenterIt) {
        // Puts the bitmap point at the centre of the client area. For bx 50 at 400% with a
        // 400-pixel width, nx is 200 - 200 = 0.
        nx = Trunc(bx * f - ClientAreaWidth() / 2);
        ny = Trunc(by * f - ClientAreaHeight() / 2);
    } else {
        // Keeps the bitmap point under the pointer. For bx 50 at 400% and X 120, nx is 200 - 120 +
        // 4 = 84.
        nx = Trunc(bx * f - X + f);
        ny = Trunc(by * f - Y + f);
    }
    // Only narrows the values to int32 here; SetViewAxes then clamps them to the scroll limits.
    SetViewXY(Clamp(nx, INT32_MIN, INT32_MAX), Clamp(ny, INT32_MIN, INT32_MAX));
    UnlockPaint();
    // SetViewXY moves the view but leaves the visible part and the tables alone, so both are
    // refreshed here for the new position.
    UpdateVisibleRect();
    UpdateZoomTables();
    DoViewChange(1);
}

// The shadow and crop background styles have fixed margins whatever FitMargins says. Otherwise the
// margins come either from the gap between control and client area or, when fitting, from the
// border style.
void TVistrelView::FrameMargins(int32_t& MX, int32_t& MY, bool FitMargins) {
    switch (FBackgroundStyle) {
    case vlbsCropped:
        MX = EdgeWidth;
        MY = EdgeHeight;
        return;
    case vlbsCropShadow:
        MX = MY = 5;
        return;
    case vlbsSoftShadow:
        MX = MY = 9;
        return;
    default:
        break;
    }
    if (!FitMargins) {
        // A control 420 wide with a client area 400 wide gives MX = 10.
        MX = (Width() - ClientAreaWidth()) / 2;
        MY = (Height() - ClientAreaHeight()) / 2;
    } else if (BorderStyle() == bsNone) {
        MX = MY = 0;
    } else if (Ctl3D()) {
        MX = EdgeWidth;
        MY = EdgeHeight;
    } else {
        MX = BorderWidth;
        MY = BorderHeight;
    }
}

// Takes the smaller of the two per-axis zooms, so that the whole bitmap fits. For example, a
// 820x620 control with 10-pixel margins and a 1600x1200 bitmap gives 800 / 16 = 50 and 600 / 12 =
// 50.
double TVistrelView::GetFitZoom() {
    // Without an image there is nothing to fit (the division would fail).
    if (FBitmapWidth <= 0 || FBitmapHeight <= 0) return 100;
    int32_t mx, my;
    FrameMargins(mx, my, true);
    // The whole control size: scroll bars are hidden before fitting.
    return std::min((Width() - 2.0 * mx) / (FBitmapWidth / 100.0),
                    (Height() - 2.0 * my) / (FBitmapHeight / 100.0));
}

// The axis whose image-to-space ratio is larger decides. If the image is larger than the space on
// that axis, Shrink chooses fitting, otherwise Stretch does. The fit zoom itself comes from
// GetFitZoom, which measures the control and not AvailW/AvailH. For example, a 1000x500 image in
// 500x500 has ratios 2 and 1, so width decides; 1000 > 500, so Shrink decides.
double TVistrelView::GetAutoFitZoom(int32_t W, int32_t H, int32_t AvailW, int32_t AvailH,
                                    bool Stretch, bool Shrink) {
    if (W == 0 || H == 0 || AvailW == 0 || AvailH == 0) return 100;
    const bool widthDecides = static_cast<double>(W) / AvailW > static_cast<double>(H) / AvailH;
    const bool larger = widthDecides ? W > AvailW : H > AvailH;
    return (larger ? Shrink : Stretch) ? GetFitZoom() : 100;
}

// Without an image, the zoom is left unchanged.
void TVistrelView::Fit() {
    if (FBitmapWidth <= 0 || FBitmapHeight <= 0) return;
    HideHScrollBar();
    HideVScrollBar();
    SetZoom(GetFitZoom());
}

// ---- Scrolling -----------------------------------------------------------------------------

void TVistrelView::GetMaxViewXY(int32_t& MaxX, int32_t& MaxY) {
    // The largest view origin per axis is the zoomed size minus the client area, or 0 when nothing
    // needs scrolling. For example, a 1000-pixel width at 200% with a 600-pixel area gives w =
    // 2000, which is widened to Trunc(1001 * 2) = 2002, so MaxX is 1402.
    const int32_t areaW = ClientAreaWidth();
    const int32_t areaH = ClientAreaHeight();
    int64_t w = Trunc(FBitmapWidth * FFactorX);
    int64_t h = Trunc(FBitmapHeight * FFactorY);
    // A scrolled image shows one more pixel, so that its last column and row can be reached.
    const auto wider = [&] { w = Trunc((FBitmapWidth + 1.0) * FFactorX); };
    const auto higher = [&] { h = Trunc((FBitmapHeight + 1.0) * FFactorY); };
    // With unequal zooms, each axis is widened on its own. With equal zooms, both are widened
    // together, and only when scroll bars are enabled and either side overflows the area by more
    // than 10.
    if (FZoomX != FZoomY) {
        if (w > areaW + 10) wider();
        if (h > areaH + 10) higher();
    } else if ((w > areaW + 10 || h > areaH + 10) && FScrollBars != ssNone) {
        wider();
        higher();
    }
    MaxX = MaxY = 0;
    // An empty zoomed image gives no scrolling at all.
    if (w < 1 || h < 1) return;
    MaxX = Clamp(w - areaW, 0, INT32_MAX);
    MaxY = Clamp(h - areaH, 0, INT32_MAX);
    // When the client position MaxX maps to bitmap column 0, scrolling would not reach another
    // bitmap pixel, so the limit is dropped.
    if (MaxX > 0 && ClientToBitmapX(MaxX) == 0) MaxX = 0;
    if (MaxY > 0 && ClientToBitmapY(MaxY) == 0) MaxY = 0;
    // The last test is against the whole control, not the client area. With unequal zooms it
    // applies per axis; with equal zooms, scrolling is cancelled only when both sides fit.
    if (FZoomX != FZoomY) {
        if (w <= Width()) MaxX = 0;
        if (h <= Height()) MaxY = 0;
    } else if (w <= Width() && h <= Height()) {
        MaxX = MaxY = 0;
    }
}

bool TVistrelView::IsScrollable() {
    int32_t maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    return maxX > 0 || maxY > 0;
}

// An axis that is not selected keeps its current value. The method returns both before and after
// clamping when nothing would change, so repeated or out-of-range calls cause no repaint.
void TVistrelView::SetViewAxes(int32_t X, int32_t Y, bool Horizontal, bool Vertical) {
    if (!Horizontal) X = FViewX;
    if (!Vertical) Y = FViewY;
    if (X == FViewX && Y == FViewY) return;
    int32_t maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    X = std::clamp(X, 0, maxX);
    Y = std::clamp(Y, 0, maxY);
    if (X == FViewX && Y == FViewY) return;
    // Taken before the fields change, because the buffer shift is the difference of aligned
    // positions. At 400%, moving from 6 to 13 aligns 4 to 12, so the shift is 8.
    const int32_t oldX = AlignViewX(FViewX), oldY = AlignViewY(FViewY);
    FViewX = X;
    FViewY = Y;
    StartFilterDelay();
    // A scroll of a picture that covers the buffer moves the buffer's pixels and composes the
    // strips it uncovers; anything else composes the whole buffer.
    if (FRecompose || !ShiftBackBuffer(AlignViewX(X) - oldX, AlignViewY(Y) - oldY))
        FRecompose = true;
    FFullRedraw = true;
    Paint();
    DoViewChange(0);
    // The scroll bars follow the paint, and only for the axes that were requested.
    if (Horizontal) SetScrollBarPosition(true);
    if (Vertical) SetScrollBarPosition(false);
}

void TVistrelView::SetViewXY(int32_t X, int32_t Y) {
    SetViewAxes(X, Y, true, true);
}

void TVistrelView::SetViewX(int32_t X) {
    SetViewAxes(X, FViewY, true, false);
}

void TVistrelView::SetViewY(int32_t Y) {
    SetViewAxes(FViewX, Y, false, true);
}

// ---- Extents, visible part and tables ------------------------------------------------------

void TVistrelView::UpdateExtents() {
    // The zoomed size is rounded, while the extent is the part of it that fits the client area, or
    // the whole control at design time. With centring, a 500-pixel image in an 800-pixel area gets
    // offset 150.
    FZoomedWidth = Clamp(Round(FBitmapWidth * FFactorX), 0, INT32_MAX);
    FZoomedHeight = Clamp(Round(FBitmapHeight * FFactorY), 0, INT32_MAX);
    FOffsetX = FOffsetY = 0;
    if (InState(csDesigning)) {
        FExtentWidth = std::min(FZoomedWidth, Width());
        FExtentHeight = std::min(FZoomedHeight, Height());
        return;
    }
    FExtentWidth = std::min(FZoomedWidth, ClientAreaWidth());
    FExtentHeight = std::min(FZoomedHeight, ClientAreaHeight());
    if (FCenter) {
        FOffsetX = std::max((ClientAreaWidth() - FExtentWidth) / 2, 0);
        FOffsetY = std::max((ClientAreaHeight() - FExtentHeight) / 2, 0);
    }
}

// d is bitmap pixels per zoomed pixel. The origin is the aligned view times d, and the visible
// count is the extent times d. For example, a 1000-pixel bitmap zoomed to 2000 with the view at
// 301 aligns to 300, so the origin is 150; an extent of 600 covers 300 bitmap pixels.
void TVistrelView::UpdateVisibleRect() {
    FOriginX = FOriginY = FVisibleBitmapWidth = FVisibleBitmapHeight = 0;
    if (FZoomedWidth > 0) {
        const double d = static_cast<double>(FBitmapWidth) / FZoomedWidth;
        FOriginX = Clamp(Round(AlignViewX(FViewX) * d), 0, INT32_MAX);
        FVisibleBitmapWidth = Clamp(Round(d * FExtentWidth), 0, INT32_MAX);
        // Rounding may overshoot the last column by one, at the scroll limit by two: never
        // let the renderer read past the bitmap.
        if (static_cast<int64_t>(FOriginX) + FVisibleBitmapWidth > FBitmapWidth)
            FVisibleBitmapWidth = std::min(FVisibleBitmapWidth - 1, FBitmapWidth - FOriginX);
    }
    if (FZoomedHeight > 0) {
        const double d = static_cast<double>(FBitmapHeight) / FZoomedHeight;
        FOriginY = Clamp(Round(AlignViewY(FViewY) * d), 0, INT32_MAX);
        FVisibleBitmapHeight = Clamp(Round(d * FExtentHeight), 0, INT32_MAX);
        if (static_cast<int64_t>(FOriginY) + FVisibleBitmapHeight > FBitmapHeight)
            FVisibleBitmapHeight = std::min(FVisibleBitmapHeight - 1, FBitmapHeight - FOriginY);
    }
    // Above 100%, the client width counts whole bitmap pixels only. If that leaves part of the
    // extent uncovered and a column remains, one partly shown column is added. At 300% with an
    // extent of 601, the count is 200 and gives 600 < 601, so 201 columns cover 603 client pixels.
    // At 100% or below, the extent is used as it is.
    if (FZoomX > 100) {
        FVisibleClientWidth = Clamp(Trunc(FVisibleBitmapWidth * FFactorX), 0, INT32_MAX);
        if (FVisibleClientWidth < FExtentWidth &&
            static_cast<int64_t>(FOriginX) + FVisibleBitmapWidth < FBitmapWidth) {
            ++FVisibleBitmapWidth;
            FVisibleClientWidth = Clamp(Trunc(FVisibleBitmapWidth * FFactorX), 0, INT32_MAX);
        }
    } else {
        FVisibleClientWidth = FExtentWidth;
    }
    if (FZoomY > 100) {
        FVisibleClientHeight = Clamp(Trunc(FVisibleBitmapHeight * FFactorY), 0, INT32_MAX);
        if (FVisibleClientHeight < FExtentHeight &&
            static_cast<int64_t>(FOriginY) + FVisibleBitmapHeight < FBitmapHeight) {
            ++FVisibleBitmapHeight;
            FVisibleClientHeight = Clamp(Trunc(FVisibleBitmapHeight * FFactorY), 0, INT32_MAX);
        }
    } else {
        FVisibleClientHeight = FExtentHeight;
    }
    // Scrolled past the image's end (the extra pixel of the scroll limit is a whole bitmap pixel
    // at high zoom), nothing of it is visible: never a negative count or an origin outside.
    ClampVisiblePart(FOriginX, FVisibleBitmapWidth, FVisibleClientWidth, FBitmapWidth);
    ClampVisiblePart(FOriginY, FVisibleBitmapHeight, FVisibleClientHeight, FBitmapHeight);
}

// Client sizes and windows are not compared; the lookups bound themselves by each table's own
// ClientLength and BitmapLength.
bool TVistrelView::TablesMatch() const {
    return FTables.Exist() && FTables.ZoomX == FZoomX && FTables.ZoomY == FZoomY &&
           FTables.BitmapWidth == FBitmapWidth && FTables.BitmapHeight == FBitmapHeight;
}

// The tables are rebuilt only when a key differs; the windows are recomputed on every call because
// they follow the view. With an empty visible part, the tables stay cleared and the windows are
// not touched.
void TVistrelView::UpdateZoomTables() {
    if (FTables.ZoomX != FZoomX || FTables.ZoomY != FZoomY ||
        FTables.ClientWidth != FVisibleClientWidth ||
        FTables.ClientHeight != FVisibleClientHeight || FTables.BitmapWidth != FBitmapWidth ||
        FTables.BitmapHeight != FBitmapHeight || !FTables.Exist()) {
        FTables.Clear();
        if (FVisibleClientWidth <= 0 || FVisibleClientHeight <= 0 || FBitmapWidth <= 0 ||
            FBitmapHeight <= 0)
            return;
        // The client length comes from UpdateVisibleRect and the zoomed size from UpdateExtents,
        // so both have to be current before this call.
        BuildZoomAxis(FTables.X, FZoomX, FVisibleClientWidth, FZoomedWidth, FBitmapWidth);
        BuildZoomAxis(FTables.Y, FZoomY, FVisibleClientHeight, FZoomedHeight, FBitmapHeight);
        FTables.ZoomX = FZoomX;
        FTables.ZoomY = FZoomY;
        FTables.ClientWidth = FVisibleClientWidth;
        FTables.ClientHeight = FVisibleClientHeight;
        FTables.BitmapWidth = FBitmapWidth;
        FTables.BitmapHeight = FBitmapHeight;
    }
    // ClientWindow is the aligned view clamped into the table. BitmapWindow is the bitmap index at
    // that point minus the visible origin, never below 0.
    const auto window = [](TVLZoomAxisTable& T, int32_t Aligned, int32_t Origin) {
        T.ClientWindow =
            std::clamp<int32_t>(Aligned, 0, static_cast<int32_t>(T.ClientToBitmap.size()) - 1);
        T.BitmapWindow =
            std::max(0, T.ClientToBitmap[static_cast<size_t>(T.ClientWindow)] - Origin);
    };
    window(FTables.X, AlignViewX(FViewX), FOriginX);
    window(FTables.Y, AlignViewY(FViewY), FOriginY);
}

const int32_t* TVistrelView::ClientToBitmapColumns() const {
    // The pointer refers to the entry of the first visible client column. It is nullptr without
    // tables and holds only until the next rebuild or Clear.
    return FTables.Exist() ? FTables.X.ClientToBitmap.data() + FTables.X.ClientWindow : nullptr;
}

const int32_t* TVistrelView::ClientToBitmapRows() const {
    return FTables.Exist() ? FTables.Y.ClientToBitmap.data() + FTables.Y.ClientWindow : nullptr;
}

// ---- Coordinates ---------------------------------------------------------------------------

namespace {

// The zoomed position at which the bitmap pixel under zoomed position V starts. Tables built for
// another zoom or image are not consulted: their sizes belong to another zoomed image.
int32_t AlignOnAxis(const TVLZoomAxisTable& T, bool Valid, int32_t V, int32_t Zoomed) {
    // A negative V is raised to 0. A V past the zoomed image, or tables that do not match, give V
    // back unaligned. At 400%, V = 6 maps to bitmap 1, which starts at 4.
    V = std::max(V, 0);
    if (!Valid || V > Zoomed) return V;
    const int32_t b = Entry(T.ClientToBitmap, V, -1);
    return b < 0 ? V : Entry(T.BitmapToClient, b, V);
}

int32_t ClientToBitmapOnAxis(const TVLZoomAxisTable& T, bool Valid, int32_t X, int32_t Offset,
                             double Inverse, int32_t Origin) {
    // Positions inside the table's client length use the windowed table. Anything else, or a
    // missing entry, uses arithmetic from the visible origin; for example, x = -10 at 200% with
    // origin 0 gives -5.
    const int32_t x = X - Offset;
    if (Valid && x >= 0 && x < T.ClientLength) {
        const int32_t b = Entry(T.ClientToBitmap, static_cast<int64_t>(T.ClientWindow) + x, -1);
        if (b >= 0) return b;
    }
    return Clamp(Trunc(x * Inverse + Origin), INT32_MIN, INT32_MAX);
}

int32_t BitmapToClientOnAxis(const TVLZoomAxisTable& T, bool Valid, int32_t B, int32_t Origin,
                             int32_t Offset, int32_t Aligned, double Factor, double Inverse) {
    // Inside the table, the client position plus the offset is returned. Otherwise the bitmap
    // start of the aligned view is rounded and the result scaled: Aligned 300 at 200% gives -150,
    // then B = 160 gives 10 * 2 plus the offset.
    const int32_t d = B - Origin;
    if (Valid && d >= 0 && d < T.BitmapLength) {
        const int32_t c = Entry(T.BitmapToClient, static_cast<int64_t>(T.BitmapWindow) + d, -1);
        if (c >= 0) return c + Offset;
    }
    return Clamp(Round((Round(-Aligned * Inverse) + B) * Factor + Offset), INT32_MIN, INT32_MAX);
}

} // namespace

int32_t TVistrelView::AlignViewX(int32_t V) {
    return AlignOnAxis(FTables.X, TablesMatch(), V, FZoomedWidth);
}

int32_t TVistrelView::AlignViewY(int32_t V) {
    return AlignOnAxis(FTables.Y, TablesMatch(), V, FZoomedHeight);
}

int32_t TVistrelView::ClientToBitmapX(int32_t X) {
    return ClientToBitmapOnAxis(FTables.X, TablesMatch(), X, FOffsetX, FInverseX, FOriginX);
}

int32_t TVistrelView::ClientToBitmapY(int32_t Y) {
    return ClientToBitmapOnAxis(FTables.Y, TablesMatch(), Y, FOffsetY, FInverseY, FOriginY);
}

int32_t TVistrelView::BitmapToClientX(int32_t X) {
    // Passes the aligned view, so that the arithmetic fallback starts from the same bitmap pixel
    // as the tables.
    return BitmapToClientOnAxis(FTables.X, TablesMatch(), X, FOriginX, FOffsetX, AlignViewX(FViewX),
                                FFactorX, FInverseX);
}

int32_t TVistrelView::BitmapToClientY(int32_t Y) {
    return BitmapToClientOnAxis(FTables.Y, TablesMatch(), Y, FOriginY, FOffsetY, AlignViewY(FViewY),
                                FFactorY, FInverseY);
}

// ---- Update --------------------------------------------------------------------------------

void TVistrelView::DisableUpdate() {
    // Calls nest; each one needs a matching Enable call.
    ++FUpdateDisabled;
}

void TVistrelView::EnableUpdate() {
    // The count never goes below 0. Update runs whenever the count ends at 0, including when it
    // was already 0.
    if (FUpdateDisabled > 0) --FUpdateDisabled;
    if (FUpdateDisabled == 0) Update();
}

void TVistrelView::EnableUpdateNoRefresh() {
    // Lowers the count without updating, which leaves a later Update to the caller.
    if (FUpdateDisabled > 0) --FUpdateDisabled;
}

void TVistrelView::SetCenter(bool Value) {
    if (Value == FCenter) return;
    FCenter = Value;
    Update();
}

bool TVistrelView::IsEmpty() {
    // Both sides have to be below 2: a 1x1 bitmap counts as empty, a 1x5 bitmap does not.
    return FBitmap->GetWidth() < 2 && FBitmap->GetHeight() < 2;
}

bool TVistrelView::IsRectanglePolygon(const TPoint* Points, int32_t Count) {
    // Accepts only four points. Every edge has to be axis-parallel and of nonzero length, and
    // edges have to alternate between vertical and horizontal; for example, (0,0), (5,0), (5,3),
    // (0,3) gives vertical, horizontal, vertical, horizontal.
    if (Points == nullptr || Count != 4) return false;
    // Edge i runs from point i - 1 to point i, the closing edge (3 -> 0) first.
    bool previousVertical = false;
    for (int32_t i = 0; i < 4; ++i) {
        const TPoint& a = Points[(i + 3) % 4];
        const TPoint& b = Points[i];
        const bool vertical = a.X == b.X && a.Y != b.Y;
        const bool horizontal = a.Y == b.Y && a.X != b.X;
        if (!vertical && !horizontal) return false;
        // The first edge has nothing to compare against. With four edges that alternate, the last
        // one always differs from the first.
        if (i > 0 && vertical == previousVertical) return false;
        previousVertical = vertical;
    }
    return true;
}

// The margins come from the gap between control and client area. A bitmap of 1x1 or smaller keeps
// 100%. FAutoFit turns on both stretching and shrinking. The result is at least 1 and capped, is
// set on both axes, and clears both counters, so no delayed filtering follows.
void TVistrelView::AutoZoom() {
    int32_t mx, my;
    FrameMargins(mx, my, false);
    double zoom = 100;
    if (FBitmapWidth > 1 || FBitmapHeight > 1)
        zoom = GetAutoFitZoom(FBitmapWidth, FBitmapHeight, ClientAreaWidth() - 2 * mx,
                              ClientAreaHeight() - 2 * my, FAutoStretch || FAutoFit,
                              FAutoShrink || FAutoFit);
    zoom = CappedZoom(std::max(zoom, 1.0));
    FZoomX = FZoomY = zoom;
    SetFactors();
    UpdateVisibleRect();
    UpdateZoomTables();
    DoViewChange(1);
    FFilterDelay = FAnimationPause = 0;
}

void TVistrelView::BitmapSizeChanged() {
    // Recording the size first lets Update call this only once per size change.
    const int32_t w = FBitmap->GetWidth();
    const int32_t h = FBitmap->GetHeight();
    FLastBitmapWidth = w;
    FLastBitmapHeight = h;
    SyncMaskToBitmap();
    if (!FBitmap->HasAlphaChannel()) return;
    TVLBitmap* alpha = FBitmap->GetAlphaChannel();
    if (alpha->GetWidth() == w && alpha->GetHeight() == h) return;
    // An alpha channel of another size is replaced by an opaque one of the bitmap's size.
    if (alpha->Allocate(w, h, TVLPixelFormat::vl8g)) alpha->Fill(255);
}

void TVistrelView::Update() {
    // Returns while updates are disabled and while the component is in any state other than
    // csFreeNotification.
    if (FUpdateDisabled > 0) return;
    if ((ComponentState() & ~TComponentState(csFreeNotification)) != 0) return;
    // Cleared on every way out, exceptions included; a nested pass keeps the outer one's flag.
    struct TUpdatingFlag {
        bool& Flag;
        bool Saved;
        explicit TUpdatingFlag(bool& F) : Flag(F), Saved(F) { Flag = true; }
        ~TUpdatingFlag() { Flag = Saved; }
    } updating(FUpdating);
    FreeChangedMaskCaches();
    SyncLayers();
    CapZoomToBitmap();
    // The zoom is capped and auto zoom applied before the limits below are computed, because the
    // limits depend on the factors.
    if ((FAutoFit || FAutoStretch || FAutoShrink) && FBitmapWidth > 0 && FBitmapHeight > 0)
        AutoZoom();
    if (FBitmap->GetWidth() != FLastBitmapWidth || FBitmap->GetHeight() != FLastBitmapHeight)
        BitmapSizeChanged();
    if (HandleAllocated() && !InState(csDesigning) && HasParentWindow()) {
        FLastAreaWidth = ClientAreaWidth();
        FLastAreaHeight = ClientAreaHeight();
        int32_t maxX, maxY;
        GetMaxViewXY(maxX, maxY);
        // A view change is reported only when clamping actually moved the view.
        const bool moved = FViewX > maxX || FViewY > maxY;
        FViewX = std::min(FViewX, maxX);
        FViewY = std::min(FViewY, maxY);
        if (moved) DoViewChange(0);
        try {
            UpdateScrollBars();
        } catch (...) {
            // A failing scroll bar must not keep the geometry from being completed.
        }
        // If the scroll bars changed the client area, one nested pass recomputes against the new
        // area; FNestedUpdate keeps it to a single level.
        if ((ClientAreaWidth() != FLastAreaWidth || ClientAreaHeight() != FLastAreaHeight) &&
            !FNestedUpdate) {
            FNestedUpdate = true;
            Update();
            FNestedUpdate = false;
        }
    }
    // Runs after the area has settled, because the extents and centring offsets depend on it.
    UpdateExtents();
    // Out of date; its storage stays for the next zoomed picture.
    FZoomed.Source = nullptr;
    // Forces a full compose and redraw on the next paint.
    FRecompose = FFullRedraw = true;
    if (HasParentWindow() && FInvalidateOnUpdate) Invalidate();
    if (FNavigator != nullptr) {
        FNavigator->Update();
        SyncNavigator();
    }
}
