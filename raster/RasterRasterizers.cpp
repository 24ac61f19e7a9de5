// The rasterizers: the draw-mode rules, the five visiting orders, and the whole-bitmap kernel
// filters of the resampler unit, which rasterize a kernel sampler over a bitmap.
#include "raster/RasterRasterizers.h"

#include "raster/RasterOrdinalMaps.h"
#include "raster/RasterResamplers.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <vector>

namespace raster {

// Starts as the regular rasterizer; InitializeRasterizersUnit sets the same value again at
// start-up.
TRasterizerClass DefaultRasterizerClass = &NewRasterizer<TRegularRasterizer>;

void InitializeRasterizersUnit() {
    DefaultRasterizerClass = &NewRasterizer<TRegularRasterizer>;
}

TCombineInfo CombineInfo(const TBitmap32& Bitmap) {
    TCombineInfo info;
    info.SrcAlpha = Bitmap.MasterAlpha();
    info.DrawMode = Bitmap.DrawMode();
    info.CombineMode = Bitmap.CombineMode();
    info.CombineCallBack = Bitmap.OnPixelCombine;
    info.TransparentColor = Bitmap.OuterColor;
    // The custom rule would have no event to call, so such a bitmap is drawn opaque instead.
    if (info.DrawMode == dmCustom && !info.CombineCallBack) info.DrawMode = dmOpaque;
    return info;
}

void TRasterizer::SetSampler(TCustomSampler* Value) {
    if (FSampler == Value) return;
    FSampler = Value;
    Changed();
}

void TRasterizer::Rasterize(TBitmap32& Dst) {
    Rasterize(Dst, Dst.BoundsRect());
}

void TRasterizer::Rasterize(TBitmap32& Dst, const TRect& DstRect) {
    // A default TCombineInfo stores colours opaque with SrcAlpha 255, combine mode blend and no
    // event.
    Rasterize(Dst, DstRect, TCombineInfo{});
}

void TRasterizer::Rasterize(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src) {
    Rasterize(Dst, DstRect, CombineInfo(Src));
}

// Only this overload and the ones above it set the transparent colour; a direct call to the
// six-argument overload keeps whatever colour the previous call left.
void TRasterizer::Rasterize(TBitmap32& Dst, const TRect& DstRect, const TCombineInfo& CombineInfo) {
    FTransparentColor = CombineInfo.TransparentColor;
    Rasterize(Dst, DstRect, CombineInfo.SrcAlpha, CombineInfo.DrawMode, CombineInfo.CombineMode,
              CombineInfo.CombineCallBack);
}

void TRasterizer::Rasterize(TBitmap32& Dst, const TRect& DstRect, uint32_t SrcAlpha,
                            TDrawMode DstMode, TCombineMode CombineMode,
                            const TPixelCombineEvent& CombineEvent) {
    // Indexed by DstMode, so the entries must stay in the order of TDrawMode's values.
    static constexpr TAssignColor Rules[] = {
        &TRasterizer::AssignColorOpaque, &TRasterizer::AssignColorBlend,
        &TRasterizer::AssignColorCustom, &TRasterizer::AssignColorTransparent};
    FSrcAlpha = SrcAlpha;
    // The blend routine for the combine mode, used by the blend rule and by the custom rule
    // without an event.
    FBlendMemEx = BLEND_MEM_EX[CombineMode];
    FCombineCallBack = CombineEvent;
    FAssignColor = Rules[DstMode];
    // Taken before DoRasterize so the cleanup below can end exactly the updates opened after this
    // point. The settings above are stored even when there is no sampler and nothing is drawn.
    const int32_t updateCount = Dst.UpdateCount();
    if (FSampler == nullptr) return;
    FSampler->PrepareSampling();
    TRect r;
    // No overlap leaves an empty rectangle, which every DoRasterize handles by sampling nothing.
    IntersectRect(r, DstRect, Dst.BoundsRect());
    if (FSampler->HasBounds()) IntersectRect(r, r, FSampler->GetSampleBounds());
    // Runs also when sampling raises: an update left open by DoRasterize is closed.
    struct TFinally {
        TBitmap32& Dst;
        TCustomSampler& Sampler;
        int32_t UpdateCount;
        // Calls EndUpdate until the count is back to its value at entry, then finalizes the
        // sampler that PrepareSampling prepared.
        ~TFinally() {
            while (Dst.UpdateCount() > UpdateCount)
                Dst.EndUpdate();
            Sampler.FinalizeSampling();
        }
    } finally{Dst, *FSampler, updateCount};
    DoRasterize(Dst, r);
}

void TRasterizer::Assign(TPersistent* Source) {
    // Anything that is not a rasterizer goes to the base class.
    auto* source = dynamic_cast<TRasterizer*>(Source);
    if (source == nullptr) {
        TThreadPersistent::Assign(Source);
        return;
    }
    SetSampler(source->FSampler);
}

// Row must hold Count colours; it is unused when the rule is opaque.
void TRasterizer::SampleRow(TBitmap32& Dst, int32_t Left, int32_t Y, int32_t Count, TColor32* Row) {
    TColor32* target = Dst.GetPixelPtr(Left, Y);
    // Opaque colours go straight into the row, which the sampler does not read.
    if (FAssignColor == &TRasterizer::AssignColorOpaque) {
        // The sampler fills Dst's pixels directly, so no second pass is needed.
        FSampler->GetSampleRow(Left, Y, Count, target);
        return;
    }
    FSampler->GetSampleRow(Left, Y, Count, Row);
    for (int32_t i = 0; i < Count; ++i)
        AssignColor(target[i], Row[i]);
}

void TRasterizer::AssignColorOpaque(TColor32& Dst, TColor32 Src) {
    Dst = Src;
}

void TRasterizer::AssignColorBlend(TColor32& Dst, TColor32 Src) {
    FBlendMemEx(Src, Dst, FSrcAlpha);
    EMMS();
}

void TRasterizer::AssignColorTransparent(TColor32& Dst, TColor32 Src) {
    // A sample equal to the transparent colour leaves the destination pixel as it was.
    if (Src != FTransparentColor) Dst = Src;
}

// Without an event the custom rule falls back to blending, for callers that pass dmCustom with an
// empty event directly.
void TRasterizer::AssignColorCustom(TColor32& Dst, TColor32 Src) {
    if (FCombineCallBack)
        FCombineCallBack(Src, Dst, FSrcAlpha);
    else
        AssignColorBlend(Dst, Src);
}

void TRegularRasterizer::Assign(TPersistent* Source) {
    TRasterizer::Assign(Source);
    if (auto* source = dynamic_cast<TRegularRasterizer*>(Source))
        FUpdateRowCount = source->FUpdateRowCount;
}

// Each report covers the rows drawn since the previous one. A sampler that does not read Dst
// is asked for whole rows.
void TRegularRasterizer::DoRasterize(TBitmap32& Dst, const TRect& R) {
    // A sampler that reads Dst gets one pixel at a time, so each sample sees the pixels already
    // stored to its left. Row sampling also needs a non-empty width.
    const bool rows = R.Right > R.Left && !Sampler()->ReadsBitmap(Dst);
    std::vector<TColor32> row(rows ? size_t(R.Right - R.Left) : 0);
    int32_t n = 0;
    for (int32_t y = R.Top; y < R.Bottom; ++y) {
        if (rows)
            SampleRow(Dst, R.Left, y, R.Right - R.Left, row.data());
        else
            for (int32_t x = R.Left; x < R.Right; ++x)
                SamplePixel(Dst, x, y);
        // n counts rows since the last report and is at least 1 here, so an UpdateRowCount of 0 or
        // below never matches and only the final report runs. Example: 10 rows with a count of 4
        // reports rows 0–3 and 4–7 here, and rows 8–9 after the loop.
        if (++n == FUpdateRowCount) {
            Report(Dst, {R.Left, y + 1 - n, R.Right, y + 1});
            n = 0;
        }
    }
    // When the rows divide evenly, n is 0 and this rectangle is empty.
    Report(Dst, {R.Left, R.Bottom - n, R.Right, R.Bottom});
}

void TSwizzlingRasterizer::SetBlockSize(int32_t Value) {
    if (FBlockSize == Value) return;
    FBlockSize = Value;
    Changed();
}

void TSwizzlingRasterizer::Assign(TPersistent* Source) {
    TRasterizer::Assign(Source);
    if (auto* source = dynamic_cast<TSwizzlingRasterizer*>(Source))
        SetBlockSize(source->FBlockSize);
}

namespace {

// The number of trailing zero bits (0 for 0).
int32_t TrailingZeros(int64_t Value) {
    // Mapping 0 to 0 is what lets the first step from (-1, 0) land on (0, 0).
    return Value == 0 ? 0 : std::countr_zero(static_cast<uint64_t>(Value));
}

// The position after P on the interleaved-bit curve over a W x H area: the curve runs through
// the power-of-two squares in Z order, and a step that leaves the area moves on to the next
// square that starts inside it.
TPoint NextSwizzled(TPoint P, int32_t W, int32_t H) {
    // Traced: from (0,0), q=(1,1), i=j=0, giving (1,0). From (1,0), q=(2,1), i=1>j=0, so X drops
    // by 2, giving (0,1). From (1,1), q=(2,2), i=j=1, so Y drops by 2, giving (2,0).
    TPoint q{P.X + 1, P.Y + 1};
    const int32_t i = TrailingZeros(q.X), j = TrailingZeros(q.Y);
    if (i <= j)
        q.Y -= 1 << i;
    else
        q.X -= 1 << (j + 1);
    // The step left the area, so the search restarts from P moved past the current block along
    // that axis, which skips squares lying wholly outside.
    if (q.Y >= H) q = NextSwizzled({P.X, P.Y + (1 << j)}, W, H);
    if (q.X >= W) q = NextSwizzled({P.X + (1 << i), P.Y}, W, H);
    return q;
}

} // namespace

void TSwizzlingRasterizer::DoRasterize(TBitmap32& Dst, const TRect& R) {
    const int32_t w = R.Width(), h = R.Height();
    // The block side, 2^BlockSize with the exponent clamped to 0..16. Example: the default 3 gives
    // 8-pixel blocks.
    const int32_t d = 1 << std::clamp(FBlockSize, 0, 16);
    // b is the bottom-right corner of the block being filled. A pixel beyond it reports that block
    // and starts a new one whose top-left is that pixel.
    TPoint b{R.Left + d, R.Top + d};
    // One position before the curve's start, so the first step yields (0, 0).
    TPoint p{-1, 0};
    // The product is 64-bit so a large rectangle cannot overflow it; the loop makes one step per
    // position of the area.
    const int64_t count = w > 0 && h > 0 ? int64_t{w} * h : 0;
    for (int64_t k = 0; k < count; ++k) {
        p = NextSwizzled(p, w, h);
        const int32_t x = R.Left + p.X, y = R.Top + p.Y;
        SamplePixel(Dst, x, y);
        if (x >= b.X || y >= b.Y) {
            Report(Dst, {b.X - d, b.Y - d, b.X, b.Y});
            b = {x + d, y + d};
        }
    }
    Report(Dst, {b.X - d, b.Y - d, b.X, b.Y});
}

void TProgressiveRasterizer::SetSteps(int32_t Value) {
    if (FSteps == Value) return;
    FSteps = Value;
    Changed();
}

void TProgressiveRasterizer::SetUpdateRows(bool Value) {
    if (FUpdateRows == Value) return;
    FUpdateRows = Value;
    Changed();
}

void TProgressiveRasterizer::Assign(TPersistent* Source) {
    TRasterizer::Assign(Source);
    if (auto* source = dynamic_cast<TProgressiveRasterizer*>(Source)) {
        SetSteps(source->FSteps);
        SetUpdateRows(source->FUpdateRows);
    }
}

void TProgressiveRasterizer::DoRasterize(TBitmap32& Dst, const TRect& R) {
    // OnAreaChanged is called directly, and only when Dst was not already inside an update and a
    // handler is set.
    const bool doUpdate = Dst.UpdateCount() == 0 && Dst.OnAreaChanged;
    Dst.BeginUpdate();
    if (R.Width() > 0 && R.Height() > 0) {
        // The exponent is clamped to 0..30 so the shift fits in int32. Example: Steps 4 gives
        // passes with blocks of 16, 8, 4, 2 and 1 pixels.
        int32_t s = 1 << std::clamp(FSteps, 0, 30);
        Pass(Dst, R, s, true, doUpdate);
        while (s > 1) {
            s /= 2;
            Pass(Dst, R, s, false, doUpdate);
        }
    }
    Dst.EndUpdate();
}

// Blocks of S x S at the grid positions new at this size (all of them in the first pass; later
// those with an odd column or row index, the others keeping the sample of the coarser pass).
void TProgressiveRasterizer::Pass(TBitmap32& Dst, const TRect& R, int32_t S, bool First,
                                  bool DoUpdate) {
    // The coordinates are 64-bit so adding S near the int32 limit cannot overflow; i and j are the
    // grid column and row.
    int64_t j = 0;
    for (int64_t y = R.Top; y < R.Bottom; y += S, ++j) {
        const auto y1 = static_cast<int32_t>(y);
        const auto y2 = static_cast<int32_t>(std::min<int64_t>(y + S, R.Bottom));
        int64_t i = 0;
        for (int64_t x = R.Left; x < R.Right; x += S, ++i) {
            // A point with both indices even lies on the coarser grid and keeps that pass's
            // sample. Example: at S=8 after S=16, (0,0) and (16,0) are skipped while (8,0) is
            // sampled.
            if (!First && ((i | j) & 1) == 0) continue;
            const auto x1 = static_cast<int32_t>(x);
            const auto x2 = static_cast<int32_t>(std::min<int64_t>(x + S, R.Right));
            // FillRect writes the colour directly, bypassing the draw-mode rule set in Rasterize.
            Dst.FillRect(x1, y1, x2, y2, Sampler()->GetSampleInt(x1, y1));
        }
        if (DoUpdate && FUpdateRows)
            Dst.OnAreaChanged(&Dst, {R.Left, y1, R.Right, y2}, AREAINFO_RECT);
    }
    if (DoUpdate && !FUpdateRows) Dst.OnAreaChanged(&Dst, R, AREAINFO_RECT);
}

void TTesseralRasterizer::DoRasterize(TBitmap32& Dst, const TRect& R) {
    const int32_t w = R.Width(), h = R.Height();
    const bool filled = w > 0 && h > 0;
    // The top row, then the left column from its second pixel, so the corner is sampled once.
    for (int32_t x = R.Left; filled && x < R.Right; ++x)
        SamplePixel(Dst, x, R.Top);
    Report(Dst, {R.Left, R.Top, R.Right, R.Top + 1});
    for (int32_t y = R.Top + 1; filled && y < R.Bottom; ++y)
        SamplePixel(Dst, R.Left, y);
    Report(Dst, {R.Left, R.Top, R.Left + 1, R.Bottom});
    if (!filled) return;
    // The first cut crosses the longer side. After that, SplitX hands its halves to SplitY and
    // SplitY to SplitX, so the cuts alternate.
    if (w > h)
        SplitX(Dst, R.Left, R.Top, w, h);
    else
        SplitY(Dst, R.Left, R.Top, w, h);
}

// Each part arrives with its top row and left column sampled.
void TTesseralRasterizer::SplitX(TBitmap32& Dst, int32_t X, int32_t Y, int32_t W, int32_t H) {
    // A part one pixel wide is already complete, since its left column was sampled.
    const int32_t m = W / 2;
    if (m <= 0) return;
    const int32_t x2 = X + m;
    // The top pixel of the new column belongs to the part's top row, which is already sampled.
    for (int32_t y = Y + 1; y < Y + H; ++y)
        SamplePixel(Dst, x2, y);
    Report(Dst, {x2, Y, x2 + 1, Y + H});
    SplitY(Dst, X, Y, m, H);
    // Example: W=5 gives m=2, a left part 2 wide and a right part 3 wide whose left column is the
    // new one.
    SplitY(Dst, x2, Y, W - m, H);
}

void TTesseralRasterizer::SplitY(TBitmap32& Dst, int32_t X, int32_t Y, int32_t W, int32_t H) {
    const int32_t m = H / 2;
    // A part one pixel high is already complete, since its top row was sampled.
    if (m <= 0) return;
    const int32_t y2 = Y + m;
    for (int32_t x = X + 1; x < X + W; ++x)
        SamplePixel(Dst, x, y2);
    Report(Dst, {X, y2, X + W, y2 + 1});
    SplitX(Dst, X, Y, W, m);
    SplitX(Dst, X, y2, W, H - m);
}

namespace {

// North, east, south, west, and the directions to the left and right of each.
constexpr TPoint Offsets[4] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
// With directions indexed 0 north, 1 east, 2 south, 3 west: a left turn from east (1) is north
// (0), a right turn is south (2).
constexpr int32_t LeftOf[4] = {3, 0, 1, 2};
constexpr int32_t RightOf[4] = {1, 2, 3, 0};

void Include(TRect& U, TPoint P) {
    U.Left = std::min(U.Left, P.X);
    U.Top = std::min(U.Top, P.Y);
    U.Right = std::max(U.Right, P.X + 1);
    U.Bottom = std::max(U.Bottom, P.Y + 1);
}

} // namespace

void TContourRasterizer::DoRasterize(TBitmap32& Dst, const TRect& R) {
    const int32_t w = R.Width(), h = R.Height();
    if (w <= 0 || h <= 0) return;
    TBooleanMap visited;
    visited.SetSize(w, h);
    // Every candidate neighbour is sampled and stored as soon as it is examined, not only the one
    // the walk moves to.
    auto visit = [&](TPoint P) {
        visited.SetValue(P.X - R.Left, P.Y - R.Top, true);
        const TColor32 c = Sampler()->GetSampleInt(P.X, P.Y);
        AssignColor(*Dst.GetPixelPtr(P.X, P.Y), c);
        return c;
    };
    // The walk starts at the top-left pixel heading east.
    int32_t d = 1;
    TPoint p{R.Left, R.Top};
    TColor32 c = visit(p);
    TRect u{p.X, p.Y, p.X + 1, p.Y + 1};
    int64_t scan = 0;
    const int64_t cells = int64_t{w} * h;
    for (;;) {
        int32_t best = INT_MAX, newDir = d;
        // The straight-ahead neighbour is tried first, so it wins ties; left or right replaces it
        // only with a strictly smaller difference.
        for (const int32_t dir : {d, LeftOf[d], RightOf[d]}) {
            const TPoint q{p.X + Offsets[dir].X, p.Y + Offsets[dir].Y};
            if (!PtInRect(R, q) || visited.GetValue(q.X - R.Left, q.Y - R.Top)) continue;
            const int32_t diff = Intensity(ColorSub(visit(q), c));
            EMMS();
            if (dir == d || diff < best) {
                best = diff;
                newDir = dir;
            }
            Include(u, q);
        }
        if (best != INT_MAX) {
            d = newDir;
            p = {p.X + Offsets[d].X, p.Y + Offsets[d].Y};
            // The next comparison uses the colour as stored, which after a blend or a transparent
            // rule may differ from the sample.
            c = Dst.GetPixel(p.X, p.Y);
            continue;
        }
        Report(Dst, u);
        // scan only moves forward in row-major order, so the restart search never passes a cell
        // twice over the whole run.
        while (scan < cells &&
               visited.GetValue(static_cast<int32_t>(scan % w), static_cast<int32_t>(scan / w)))
            ++scan;
        if (scan == cells) return;
        p = {R.Left + static_cast<int32_t>(scan % w), R.Top + static_cast<int32_t>(scan / w)};
        c = visit(p);
        u = {p.X, p.Y, p.X + 1, p.Y + 1};
    }
}

namespace {

// Rasterizes a kernel sampler of class SamplerT over Src's resampler into Dst, sized like Src.
// The kernel stays the caller's.
template <class SamplerT>
void KernelFilter(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX,
                  int32_t CenterY) {
    // In place, the filter reads the source while the result is written elsewhere.
    if (&Src == &Dst) {
        // The result goes to a temporary bitmap that is then copied into Dst, so the filter never
        // reads pixels it has already written.
        TBitmap32 result;
        KernelFilter<SamplerT>(Src, result, Kernel, CenterX, CenterY);
        result.CopyMapTo(Dst);
        return;
    }
    const std::unique_ptr<TRasterizer> rasterizer = DefaultRasterizerClass();
    Dst.SetSize(Src.Width(), Src.Height());
    // The sampler reads Src through its resampler; Kernel is only pointed to and must outlive this
    // call.
    SamplerT sampler(Src.Resampler());
    sampler.SetKernel(&Kernel);
    sampler.SetCenterX(CenterX);
    sampler.SetCenterY(CenterY);
    rasterizer->SetSampler(&sampler);
    // The whole of Dst with the default combine info, so samples are stored opaque.
    rasterizer->Rasterize(Dst);
}

} // namespace

// Src and Dst may be the same bitmap.
void Convolve(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX,
              int32_t CenterY) {
    KernelFilter<TConvolver>(Src, Dst, Kernel, CenterX, CenterY);
}

void Dilate(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX, int32_t CenterY) {
    KernelFilter<TDilater>(Src, Dst, Kernel, CenterX, CenterY);
}

void Erode(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX, int32_t CenterY) {
    KernelFilter<TEroder>(Src, Dst, Kernel, CenterX, CenterY);
}

void Expand(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX, int32_t CenterY) {
    KernelFilter<TExpander>(Src, Dst, Kernel, CenterX, CenterY);
}

void Contract(TBitmap32& Src, TBitmap32& Dst, TIntegerMap& Kernel, int32_t CenterX,
              int32_t CenterY) {
    KernelFilter<TContracter>(Src, Dst, Kernel, CenterX, CenterY);
}

} // namespace raster
