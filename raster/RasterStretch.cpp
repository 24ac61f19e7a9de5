// Unit Raster_Resamplers, the stretch routines: nearest neighbour, bilinear enlargement,
// separable kernel filtering through cluster tables, box averaging, and the row copier that the
// transfers share.
#include "raster/RasterResamplers.h"

#include "raster/RasterInternal.h"
#include "raster/RasterLowLevel.h"

#include "platform/rtl/System.h"

#include <cmath>

namespace raster {

namespace {

// Stores a colour by the draw mode.
class TPixelStore {
public:
    // A dmCustom request with no event falls back to dmOpaque. The blend routine, master alpha and
    // outer colour are read from the source once here; the event is held by reference and must
    // outlive the store.
    TPixelStore(TBitmap32& Src, TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent)
        : FMode(CombineOp == dmCustom && !CombineEvent ? dmOpaque : CombineOp),
          FBlend(BLEND_MEM_EX[Src.CombineMode()]), FMasterAlpha(Src.MasterAlpha()),
          FOuterColor(Src.OuterColor), FEvent(CombineEvent) {}

    // dmTransparent skips only pixels exactly equal to the source's outer colour; a mode outside
    // the four cases leaves Dst untouched.
    void Store(TColor32 C, TColor32& Dst) const {
        switch (FMode) {
        case dmOpaque: Dst = C; break;
        case dmBlend: FBlend(C, Dst, FMasterAlpha); break;
        case dmTransparent:
            if (C != FOuterColor) Dst = C;
            break;
        case dmCustom: FEvent(C, Dst, FMasterAlpha); break;
        }
    }
    TDrawMode Mode() const { return FMode; }

private:
    TDrawMode FMode;
    TBlendMemEx FBlend;
    TColor32 FMasterAlpha;
    TColor32 FOuterColor;
    const TPixelCombineEvent& FEvent;
};

// Runs EMMS when a routine ends, also by an exception.
struct TEmmsGuard {
    ~TEmmsGuard() { EMMS(); }
};

// One row by the draw mode, whole-row blends included.
void TransferRow(const TColor32* Src, TColor32* Dst, int32_t Count, const TBitmap32& SrcBitmap,
                 const TPixelStore& Store) {
    // Opaque rows are one block copy, and dmBlend rows go to the whole-row blenders, which take
    // the master-alpha variant only below 255. Transparent and custom rows fall back to one Store
    // per pixel.
    switch (Store.Mode()) {
    case dmOpaque: MoveLongword(Src, Dst, Count); break;
    case dmBlend:
        if (SrcBitmap.MasterAlpha() >= 255)
            BLEND_LINE[SrcBitmap.CombineMode()](Src, Dst, Count);
        else
            BLEND_LINE_EX[SrcBitmap.CombineMode()](Src, Dst, Count, SrcBitmap.MasterAlpha());
        break;
    default:
        for (int32_t i = 0; i < Count; ++i)
            Store.Store(Src[i], Dst[i]);
    }
}

// The source position of each destination position of the clip, nearest neighbour.
TArrayOfInteger NearestMap(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                           int32_t SrcLo, int32_t SrcHi) {
    // One entry per clipped position, indexed from ClipLo, so callers look up a position minus the
    // clip's start.
    TArrayOfInteger map(ClipHi - ClipLo);
    for (int32_t i = ClipLo; i < ClipHi; ++i)
        map[i - ClipLo] = detail::NearestSource(DstLo, DstHi, i, SrcLo, SrcHi);
    return map;
}

// One source position along an axis and the weight for the pixel pair Pos, Pos + 1.
struct TLinearEntry {
    int32_t Pos;
    uint32_t Weight; // in both 16-bit halves
};

// Positions and weights of the bilinear enlargement along one axis, kept inside SrcLo..SrcHi - 1
// so that a frame of a strip never takes its neighbour's pixels.
std::vector<TLinearEntry> LinearMap(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                                    int32_t SrcLo, int32_t SrcHi) {
    const int32_t srcW = SrcHi - SrcLo, dstW = DstHi - DstLo;
    std::vector<TLinearEntry> map(ClipHi - ClipLo);
    for (int32_t i = ClipLo; i < ClipHi; ++i) {
        const int32_t d = i - DstLo;
        // FullEdge maps pixel centres onto pixel centres; otherwise the first and last destination
        // pixels land exactly on the first and last source pixels.
        double u = FullEdge ? static_cast<float>(srcW) / static_cast<float>(dstW) * (d + 0.5) +
                                  SrcLo - 0.5
                            : static_cast<double>(d) * (srcW - 1) / (dstW - 1) + SrcLo;
        u = std::clamp(u, double(SrcLo), double(SrcHi - 1));
        const double pos = std::floor(u);
        // Example: u = 3.25 gives Pos 3 and weight 256 - 64 = 192, stored as 192 * 65537 =
        // 0x00C000C0; a whole u gives 256, which PairInterpolate caps at 255.
        const auto weight = static_cast<uint32_t>(256 - Round((u - pos) * 256));
        map[i - ClipLo] = {static_cast<int32_t>(pos), weight * 65537};
    }
    // Trailing entries on the last source pixel are moved down one with weight 0, so a read at Pos
    // + 1 stays inside SrcLo..SrcHi - 1.
    for (auto it = map.rbegin(); it != map.rend() && it->Pos + 1 == SrcHi; ++it) {
        it->Pos -= 1;
        it->Weight = 0;
    }
    return map;
}

// The truncated mean of each channel. The sums are 64-bit, and each is divided by the pixel
// count itself: a scale of 2^24 div count loses so much on large blocks that white averages to
// grey.
TColor32 BoxAveragePlain(uint32_t W, uint32_t H, const TColor32* P, uint32_t Stride) {
    // Channel k is byte k of the colour, so the result keeps the source's channel order.
    uint64_t sums[4] = {0, 0, 0, 0};
    const auto* row = reinterpret_cast<const uint8_t*>(P);
    for (uint32_t y = 0; y < H; ++y, row += Stride) {
        const auto* pixel = reinterpret_cast<const TColor32*>(row);
        for (uint32_t x = 0; x < W; ++x)
            for (int k = 0; k < 4; ++k)
                sums[k] += (pixel[x] >> (8 * k)) & 0xFF;
    }
    // Example: three pixels with a channel of 255, 255 and 254 sum to 764, and 764 / 3 truncates
    // to 254. DraftStretch skips empty blocks, so it never passes a zero count.
    const uint64_t count = uint64_t{W} * H;
    TColor32 result = 0;
    for (int k = 0; k < 4; ++k)
        result |= static_cast<TColor32>(sums[k] / count) << (8 * k);
    return result;
}

// The weights arrive in the high 16 bits of WX and WY, as LinearMap stores them, and are capped at
// 255. Each pair, P's and Q's, is mixed across with wx, then the two results are mixed down with
// wy.
TColor32 PairInterpolatePlain(uint32_t WX, uint32_t WY, const TColor32* P, const TColor32* Q) {
    const uint32_t wx = std::min<uint32_t>(WX >> 16, 255), wy = std::min<uint32_t>(WY >> 16, 255);
    const TColor32 r1 = CombineReg(Q[0], Q[1], wx);
    const TColor32 r0 = CombineReg(P[0], P[1], wx);
    return CombineReg(r0, r1, wy);
}

} // namespace

int32_t detail::NearestSource(int32_t DstLo, int32_t DstHi, int32_t Pos, int32_t SrcLo,
                              int32_t SrcHi) {
    const int32_t srcW = SrcHi - SrcLo, dstW = DstHi - DstLo;
    // A destination of zero or one pixel takes the middle source pixel: SrcLo 0 and SrcHi 5 give
    // 2.
    if (dstW < 2) return (SrcLo + SrcHi - 1) / 2;
    const int32_t d = Pos - DstLo;
    int64_t result;
    // Example with srcW 4, dstW 8 and SrcLo 0: at d 5 the FullEdge path gives trunc(5 * 0.5) = 2,
    // and the other path gives round(5 * 3 / 7) = round(2.14) = 2.
    if (FullEdge) {
        const float scale = static_cast<float>(srcW) / static_cast<float>(dstW);
        result = Trunc(static_cast<float>(d) * scale + SrcLo);
    } else {
        const float scale = static_cast<float>(srcW - 1) / static_cast<float>(dstW - 1);
        result = Round(static_cast<float>(d) * scale + SrcLo);
    }
    // The clamp keeps float error at the far end from naming SrcHi itself.
    return static_cast<int32_t>(std::clamp<int64_t>(result, SrcLo, SrcHi - 1));
}

// Replaceable pointers, initially the portable routines; DraftStretch and LinearEnlarge call
// through them.
TColor32 (*BoxAverage)(uint32_t W, uint32_t H, const TColor32* P,
                       uint32_t Stride) = BoxAveragePlain;
TColor32 (*PairInterpolate)(uint32_t WX, uint32_t WY, const TColor32* P,
                            const TColor32* Q) = PairInterpolatePlain;

// SrcX and SrcY are the source pixel under DstClip's top-left corner; each row goes through
// TransferRow with one shared store.
void TransferRows(TBitmap32& Dst, const TRect& DstClip, TBitmap32& Src, int32_t SrcX,
                  int32_t SrcY, TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent) {
    const TPixelStore store(Src, CombineOp, CombineEvent);
    const int32_t w = DstClip.Width();
    for (int32_t y = DstClip.Top; y < DstClip.Bottom; ++y)
        TransferRow(Src.GetPixelPtr(SrcX, SrcY + y - DstClip.Top),
                    Dst.GetPixelPtr(DstClip.Left, y), w, Src, store);
}

void NearestStretch(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                    TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent) {
    TEmmsGuard emms;
    // The clip is cut to both the destination bitmap and DstRect before any work. Only SrcRect is
    // then checked, with an exception when it leaves the source.
    IntersectRect(DstClip, DstClip, Dst.BoundsRect());
    IntersectRect(DstClip, DstClip, DstRect);
    if (IsRectEmpty(DstClip)) return;
    if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src.Width() ||
        SrcRect.Bottom > Src.Height())
        throw Exception(u"Invalid SrcRect");
    if (EqualRectSize(DstRect, SrcRect)) {
        // Equal sizes need no map: with DstRect.Left 10, DstClip.Left 15 and SrcRect.Left 0, the
        // copy starts at source column 5.
        TransferRows(Dst, DstClip, Src, SrcRect.Left + DstClip.Left - DstRect.Left,
                     SrcRect.Top + DstClip.Top - DstRect.Top, CombineOp, CombineEvent);
        return;
    }
    const TPixelStore store(Src, CombineOp, CombineEvent);
    const TArrayOfInteger columns = NearestMap(DstRect.Left, DstRect.Right, DstClip.Left,
                                               DstClip.Right, SrcRect.Left, SrcRect.Right);
    const TArrayOfInteger rows = NearestMap(DstRect.Top, DstRect.Bottom, DstClip.Top,
                                            DstClip.Bottom, SrcRect.Top, SrcRect.Bottom);
    const int32_t w = DstClip.Width();
    TArrayOfColor32 buffer(w);
    int32_t previous = -1;
    for (int32_t y = DstClip.Top; y < DstClip.Bottom; ++y) {
        const int32_t srcY = rows[y - DstClip.Top];
        TColor32* dst = Dst.GetPixelPtr(DstClip.Left, y);
        const TColor32* src = Src.GetScanLine(srcY);
        // An opaque row that repeats a source row is copied from the destination row just written,
        // one Dst.Width() back in memory.
        if (store.Mode() == dmOpaque) {
            if (srcY == previous)
                MoveLongword(dst - Dst.Width(), dst, w);
            else
                for (int32_t i = 0; i < w; ++i)
                    dst[i] = src[columns[i]];
        } else {
            // Other modes cannot copy the previous destination row, because it already holds the
            // combined result. The gathered source row in buffer is reused instead and rebuilt
            // only when the source row changes.
            if (srcY != previous)
                for (int32_t i = 0; i < w; ++i)
                    buffer[i] = src[columns[i]];
            TransferRow(buffer.data(), dst, w, Src, store);
        }
        // previous starts at -1, which no map entry holds, so the first row is always gathered.
        previous = srcY;
    }
}

void LinearEnlarge(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                   TDrawMode CombineOp, const TPixelCombineEvent& CombineEvent) {
    TEmmsGuard emms;
    const TPixelStore store(Src, CombineOp, CombineEvent);
    const auto columns = LinearMap(DstRect.Left, DstRect.Right, DstClip.Left, DstClip.Right,
                                   SrcRect.Left, SrcRect.Right);
    const auto rows = LinearMap(DstRect.Top, DstRect.Bottom, DstClip.Top, DstClip.Bottom,
                                SrcRect.Top, SrcRect.Bottom);
    // Each destination pixel mixes a 2 by 2 block: rows Pos and Pos + 1 from the row map, columns
    // Pos and Pos + 1 from the column map.
    for (int32_t y = DstClip.Top; y < DstClip.Bottom; ++y) {
        const TLinearEntry& row = rows[y - DstClip.Top];
        const TColor32* upper = Src.GetScanLine(row.Pos);
        // The row below starts one bitmap width further on.
        const TColor32* lower = upper + Src.Width();
        TColor32* dst = Dst.GetPixelPtr(DstClip.Left, y);
        for (const TLinearEntry& column : columns)
            store.Store(PairInterpolate(column.Weight, row.Weight, upper + column.Pos,
                                        lower + column.Pos),
                        *dst++);
    }
}

// Builds, for each clipped destination position, the list of source positions and weights, in
// 1/256 units, that the kernel spreads over it.
TMappingTable MakeClusterTable(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                               int32_t SrcLo, int32_t SrcHi, TCustomKernel& Kernel) {
    const int32_t srcW = SrcHi - SrcLo;
    const int32_t count = ClipHi - ClipLo;
    if (srcW <= 0 || count <= 0) return {};
    // A one-pixel source gives every position that pixel at full weight.
    if (srcW == 1) return TMappingTable(count, TCluster{{SrcLo, 256}});
    const float scale = FullEdge ? static_cast<float>(DstHi - DstLo) / static_cast<float>(srcW)
                                 : static_cast<float>(DstHi - DstLo - 1) /
                                       static_cast<float>(srcW - 1);
    // scale is zero when the destination has no span, such as one pixel without FullEdge. The
    // table then holds a single cluster at the source's middle, and KernelStretch limits its loops
    // to the table size.
    if (scale == 0) return TMappingTable(1, TCluster{{(SrcLo + SrcHi) / 2, 256}});
    const float width = Kernel.GetWidth();
    TMappingTable table(count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t t = i + ClipLo - DstLo;
        const double centre = FullEdge ? SrcLo - 0.5 + (t + 0.5) / scale : SrcLo + t / scale;
        TCluster& cluster = table[i];
        // Enlarging samples the kernel at its own width. Reducing widens it by 1 / scale and, in
        // the weight below, scales both its argument and its height by scale, so a cluster still
        // sums to about 256.
        const double reach = scale >= 1 ? width : width / scale;
        const auto lo = static_cast<int32_t>(std::floor(centre - reach));
        const auto hi = static_cast<int32_t>(std::ceil(centre + reach));
        for (int32_t j = lo; j <= hi; ++j) {
            const auto distance = static_cast<float>(centre - j);
            const int64_t weight =
                scale >= 1 ? Round(Kernel.Filter(distance) * 256.0f)
                           : Round(scale * Kernel.Filter(scale * distance) * 256.0f);
            // Positions past the source edge are clamped onto it, so an edge pixel can appear
            // several times and take the outside weight; zero weights are dropped.
            if (weight != 0)
                cluster.push_back({std::clamp(j, SrcLo, SrcHi - 1), static_cast<int32_t>(weight)});
        }
        // A kernel so narrow that it gives no weight at all falls back to the pixel at
        // floor(centre).
        if (cluster.empty())
            cluster.push_back(
                {std::clamp(static_cast<int32_t>(std::floor(centre)), SrcLo, SrcHi - 1), 256});
        int32_t sum = 0;
        for (const TPointRec& entry : cluster)
            sum += entry.Weight;
        // Rounding leaves the sum near 256 but not on it, and the middle entry absorbs the
        // difference. Example: weights 64, 120 and 64 sum to 248, so the middle becomes 128.
        cluster[(cluster.size() - 1) / 2].Weight -= sum - 256;
    }
    return table;
}

void KernelStretch(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                   TCustomKernel& Kernel, TDrawMode CombineOp,
                   const TPixelCombineEvent& CombineEvent) {
    TEmmsGuard emms;
    // Blending at master alpha 0 cannot change the destination.
    if (CombineOp == dmBlend && Src.MasterAlpha() == 0) return;
    const TMappingTable columns = MakeClusterTable(DstRect.Left, DstRect.Right, DstClip.Left,
                                                   DstClip.Right, SrcRect.Left, SrcRect.Right,
                                                   Kernel);
    const TMappingTable rows = MakeClusterTable(DstRect.Top, DstRect.Bottom, DstClip.Top,
                                                DstClip.Bottom, SrcRect.Top, SrcRect.Bottom,
                                                Kernel);
    if (columns.empty() || rows.empty()) return;
    const TPixelStore store(Src, CombineOp, CombineEvent);
    const bool rangeCheck = Kernel.RangeCheck();
    // The buffer must cover every source column that any cluster names, and clamped entries need
    // not be sorted, so the bounds are the minimum and maximum over all entries.
    int32_t xLo = columns.front().front().Pos, xHi = columns.back().back().Pos;
    for (const TCluster& cluster : columns)
        for (const TPointRec& entry : cluster) {
            xLo = std::min(xLo, entry.Pos);
            xHi = std::max(xHi, entry.Pos);
        }
    struct TBufferEntry {
        int32_t B, G, R, A;
    };
    // One vertically filtered value per source column, each channel scaled by 256.
    std::vector<TBufferEntry> buffer(xHi - xLo + 1);
    // A table can be shorter than the clip, as in MakeClusterTable's single-cluster case, so the
    // loops stop at whichever is smaller.
    const int32_t clipRows = std::min<int32_t>(DstClip.Height(), static_cast<int32_t>(rows.size()));
    const int32_t clipColumns =
        std::min<int32_t>(DstClip.Width(), static_cast<int32_t>(columns.size()));
    // First pass: each source column in xLo..xHi is filtered down the row cluster into buffer.
    // Second pass: each output pixel filters buffer across its column cluster.
    for (int32_t r = 0; r < clipRows; ++r) {
        const TCluster& rowCluster = rows[r];
        for (int32_t x = xLo; x <= xHi; ++x) {
            TBufferEntry sum{0, 0, 0, 0};
            for (const TPointRec& entry : rowCluster) {
                const TColor32 c = Src.GetPixel(x, entry.Pos);
                sum.B += static_cast<int32_t>(c & 0xFF) * entry.Weight;
                sum.G += static_cast<int32_t>((c >> 8) & 0xFF) * entry.Weight;
                sum.R += static_cast<int32_t>((c >> 16) & 0xFF) * entry.Weight;
                sum.A += static_cast<int32_t>(c >> 24) * entry.Weight;
            }
            buffer[x - xLo] = sum;
        }
        TColor32* dst = Dst.GetPixelPtr(DstClip.Left, DstClip.Top + r);
        for (int32_t c = 0; c < clipColumns; ++c) {
            int32_t s[4] = {0, 0, 0, 0};
            for (const TPointRec& entry : columns[c]) {
                const TBufferEntry& b = buffer[entry.Pos - xLo];
                s[0] += b.B * entry.Weight;
                s[1] += b.G * entry.Weight;
                s[2] += b.R * entry.Weight;
                s[3] += b.A * entry.Weight;
            }
            TColor32 color = 0;
            for (int k = 0; k < 4; ++k) {
                // Two 1/256 passes leave each channel scaled by 65536, so bits 16 to 23 hold the
                // result. With RangeCheck the sum is clamped first, so negative kernel lobes or
                // overshoot give 0 or 255 instead of masked bits.
                const int32_t v = rangeCheck ? std::clamp(s[k], 0, 0xFF0000) : s[k];
                color |= static_cast<TColor32>((v & 0xFF0000) >> 16) << (8 * k);
            }
            store.Store(color, dst[c]);
        }
    }
}

namespace {

// The source block edges along one axis: 64-bit, so a large reduction cannot wrap.
TArrayOfInteger DraftEdges(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                           int32_t SrcLo, int32_t SrcHi, int32_t& Start) {
    const float scale = static_cast<float>(SrcHi - SrcLo) / static_cast<float>(DstHi - DstLo);
    Start = SrcLo + static_cast<int32_t>(Trunc(static_cast<float>(ClipLo - DstLo) * scale));
    // Example: 10 source pixels onto 4 give scale 2.5 and step 163840 in 16.16 fixed point, so the
    // edges are 0, 2, 5, 7 and 10, and the blocks are 2, 3, 2 and 3 wide.
    const int64_t step = Trunc(scale * 65536.0f);
    TArrayOfInteger edges(ClipHi - ClipLo + 1);
    for (int32_t k = 0; k <= ClipHi - ClipLo; ++k)
        edges[k] = k == 0   ? 0
                   : k == 1 ? static_cast<int32_t>(Trunc(scale))
                            : static_cast<int32_t>((k * step) >> 16);
    // Float rounding must never carry a block past the source rectangle.
    for (int32_t& edge : edges)
        edge = std::min(edge, SrcHi - Start);
    return edges;
}

} // namespace

void DraftStretch(TBitmap32& Dst, TRect DstRect, TRect DstClip, TBitmap32& Src, TRect SrcRect,
                  TCustomKernel& Kernel, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineEvent) {
    TEmmsGuard emms;
    const auto srcW = static_cast<uint32_t>(SrcRect.Width()),
               srcH = static_cast<uint32_t>(SrcRect.Height());
    // Enlarging along either axis leaves box averaging. A source under two pixels wide or high
    // goes to KernelStretch, since LinearEnlarge reads pairs of neighbouring pixels.
    if (static_cast<uint32_t>(DstRect.Width()) > srcW ||
        static_cast<uint32_t>(DstRect.Height()) > srcH) {
        if (srcW < 2 || srcH < 2)
            KernelStretch(Dst, DstRect, DstClip, Src, SrcRect, Kernel, CombineOp, CombineEvent);
        else
            LinearEnlarge(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineEvent);
        return;
    }
    const TPixelStore store(Src, CombineOp, CombineEvent);
    int32_t startX = 0, startY = 0;
    const TArrayOfInteger columns = DraftEdges(DstRect.Left, DstRect.Right, DstClip.Left,
                                               DstClip.Right, SrcRect.Left, SrcRect.Right, startX);
    const TArrayOfInteger rows = DraftEdges(DstRect.Top, DstRect.Bottom, DstClip.Top,
                                            DstClip.Bottom, SrcRect.Top, SrcRect.Bottom, startY);
    // BoxAverage steps between rows in bytes, four per pixel.
    const auto stride = static_cast<uint32_t>(Src.Width()) * 4;
    for (int32_t r = 0; r < DstClip.Height(); ++r) {
        const int32_t blockH = rows[r + 1] - rows[r];
        TColor32* dst = Dst.GetPixelPtr(DstClip.Left, DstClip.Top + r);
        for (int32_t c = 0; c < DstClip.Width(); ++c) {
            const int32_t blockW = columns[c + 1] - columns[c];
            // A block with no pixels leaves its destination pixel unchanged and keeps BoxAverage
            // from dividing by zero.
            if (blockW <= 0 || blockH <= 0) continue;
            store.Store(BoxAverage(blockW, blockH,
                                   Src.GetPixelPtr(startX + columns[c], startY + rows[r]), stride),
                        dst[c]);
        }
    }
}

} // namespace raster
