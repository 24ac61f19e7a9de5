// Layer composition of the single-image view: the background, every visible layer at its
// position, size, rotation, transparency and zoom filter, mask layers and magnifiers, the
// treatment of what lies outside layer 0, and the boxes and grips of the layer being edited.
#include "imaging/view/ViewComposition.h"

#include "imaging/core/VLCanvas.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLRender.h"
#include "imaging/core/VLRotate.h"
#include "imaging/proc/VLWholeImage.h"
#include "imaging/view/ViewBackground.h"
#include "imaging/view/ViewPaint.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Gdi.h"

#include <algorithm>
#include <cmath>

using enum TVLPixelFormat;
using enum TVLLocation;

// Carries one composition pass through ComposeLayer, ComposeBackground and DrawLayerBoxAndGrips.
// ComposeBackBuffer reads its fields after the loop to decide on the outside dimming and a late
// background.
struct TVistrelView::TComposeState {
    TVLBitmap& Dest;
    bool DrawBoxes;
    bool DrawBackground;
    // Optional limit on drawing. Its Right and Bottom are inclusive: ComposeBackground adds 1 to
    // them before clipping.
    const TRect* Clip;
    // Stays true until a layer passes ComposeLayer's early checks. The background is painted just
    // before that layer. If no layer gets that far, ComposeBackBuffer paints it at the end with
    // layer index -1.
    bool First = true;
    // Layer 0's last destination box (left, top, right, bottom).
    TRect Layer0Box{};
};

namespace {

// Trunc drops the fraction toward zero, so -2.7 becomes -2 and 2.7 becomes 2. The rotation code
// uses it for corner and centre positions.
int32_t TruncInt(double V) {
    return static_cast<int32_t>(Trunc(V));
}

// What the layer's settings were before a rotated layer stood in for itself.
struct TSavedPlacement {
    // Restored in full after drawing, because a rotated layer temporarily takes on its rotated
    // bounding box's size and position.
    int32_t OwnWidth, OwnHeight, PosX, PosY;
};

// Bitmap's pixels as 8-bit grey, without alpha; unchanged when the grey image cannot be had.
void MakeGray(TVLBitmap& Bitmap) {
    // The alpha channel is removed before the format test. A bitmap that is already 8-bit grey
    // still loses its alpha. Only EOutOfMemory is swallowed below; other exceptions leave the
    // function.
    Bitmap.RemoveAlphaChannel(false, clBlack);
    if (Bitmap.GetPixelFormat() == vl8g) return;
    try {
        Bitmap.SetPixelFormat(vl8g);
    } catch (const EOutOfMemory&) {
    }
}

// Alpha 255 inside the ellipse that fills the W x H box, 0 outside.
void EllipseAlpha(TVLBitmap& Alpha) {
    // Each pixel centre is scaled to the range -1..1 on both axes. For a 4x4 box, pixel (0,0)
    // gives dx = dy = -0.75 and a sum of 1.125, so it gets 0. Pixel (1,0) gives 0.0625 + 0.5625 =
    // 0.625, so it gets 255. One byte is written per pixel, so Alpha must be 8-bit.
    const double rx = Alpha.GetWidth() / 2.0, ry = Alpha.GetHeight() / 2.0;
    for (int32_t y = 0; y < Alpha.GetHeight(); ++y) {
        uint8_t* row = Alpha.GetScanline(y);
        const double dy = (y + 0.5 - ry) / ry;
        for (int32_t x = 0; x < Alpha.GetWidth(); ++x) {
            const double dx = (x + 0.5 - rx) / rx;
            row[x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
        }
    }
}

// Adds Value to each channel and caps the result at 255. For example, 200 + 97 gives 255.
void Lighten(TVLRGB& P, int32_t Value) {
    P.b = static_cast<uint8_t>(std::min(P.b + Value, 255));
    P.g = static_cast<uint8_t>(std::min(P.g + Value, 255));
    P.r = static_cast<uint8_t>(std::min(P.r + Value, 255));
}

} // namespace

// Update repaints the view. ZoomedPicture includes the flag in its cache check, so the kept zoomed
// picture is rebuilt on the next paint.
void TVistrelView::SetEnableAlphaChannel(bool Value) {
    FEnableAlphaChannel = Value;
    Update();
}

void TVistrelView::DimOutside(TVLBitmap& Dest, const TRect& Box, uint8_t Style) {
    // Style 2: a 50 % grey dither, edges inside; style 3: lightened, right and bottom edges
    // outside; style 97 (dimming outside the current layer): grey 97 dither, edges inside.
    const bool edgesInside = Style != 3;
    // Style 3 moves the right and bottom bounds in by one, so the pixels on those edges count as
    // outside. For Box {10,10,20,20}, pixel (20,15) stays untouched under style 2 and is lightened
    // under style 3.
    const int32_t right = edgesInside ? Box.Right : Box.Right - 1;
    const int32_t bottom = edgesInside ? Box.Bottom : Box.Bottom - 1;
    for (int32_t y = 0; y < Dest.GetHeight(); ++y) {
        // Rows are read as TVLRGB, so Dest must be a 3-byte-per-pixel format.
        auto* row = reinterpret_cast<TVLRGB*>(Dest.GetScanline(y));
        const bool rowOutside = y < Box.Top || y > bottom;
        for (int32_t x = 0; x < Dest.GetWidth(); ++x) {
            if (!rowOutside && x >= Box.Left && x <= right) continue;
            // Style 3 lightens every outside pixel. The other styles replace only pixels where x +
            // y is even, a checkerboard that keeps half the picture visible.
            if (Style == 3)
                Lighten(row[x], LayerOutsideValue);
            else if ((x + y) % 2 == 0)
                row[x] = Style == 2 ? TVLRGB{128, 128, 128} : TVLRGB{97, 97, 97};
        }
    }
}

TResampleFilter TVistrelView::LayerFilter(const TVLLayer& Layer) {
    // No filter while the delay counter is above zero, or when the layer has no size of its own
    // and both zoom factors are 100, since pixels are then copied one to one. Otherwise the
    // layer's own filter is used if it asks for one, else the view's zoom filter.
    if (FilterDelayCount() > 0 ||
        (Layer.OwnWidth == 0 && Layer.OwnHeight == 0 && FZoomX == 100 && FZoomY == 100))
        return rfNone;
    return Layer.UseResampleFilter ? Layer.ResampleFilter : ZoomFilter();
}

// Kept for reductions, and for enlargements up to four drawing areas; larger ones are resampled
// part by part as they are shown.
bool TVistrelView::KeepsZoomedPicture(TVLBitmap& Source, TResampleFilter Filter) {
    // No kept picture without a filter or without a positive zoomed size.
    if (Filter == rfNone || FZoomedWidth <= 0 || FZoomedHeight <= 0) return false;
    const int64_t pixels = int64_t{FZoomedWidth} * FZoomedHeight;
    const int64_t area = int64_t{ClientAreaWidth()} * ClientAreaHeight();
    // 64-bit products avoid overflow. Example: a 4000x3000 source (12M pixels) in a 1000x800
    // client gives a limit of max(12M, 3.2M). At 50 % the 2000x1500 result is kept; at 200 % the
    // 8000x6000 result is not.
    return pixels <= std::max(int64_t{Source.GetWidth()} * Source.GetHeight(), 4 * area);
}

TVLBitmap* TVistrelView::ZoomedPicture(TVLBitmap& Source, TResampleFilter Filter) {
    if (!KeepsZoomedPicture(Source, Filter)) return nullptr;
    const bool alpha = FEnableAlphaChannel && Source.HasAlphaChannel();
    TZoomedPicture& z = FZoomed;
    // The cache is reused only if the source object, its size, the zoomed size, the filter and the
    // alpha use all match.
    if (z.Pixels && z.Source == &Source && z.SourceWidth == Source.GetWidth() &&
        z.SourceHeight == Source.GetHeight() && z.Width == FZoomedWidth &&
        z.Height == FZoomedHeight && z.Filter == Filter && z.Alpha == alpha)
        return z.Pixels.get();
    // Opaque pictures take over the storage of the one before, so that a picture of the same
    // zoomed size (the next one in a folder of photographs) is written into pages already had.
    std::unique_ptr<TVLBitmap> pixelsOut = alpha || z.Alpha ? nullptr : std::move(z.Pixels);
    // The cache is cleared before resampling, so a failed resample leaves it empty rather than
    // stale.
    z = TZoomedPicture{};
    if (!pixelsOut) {
        pixelsOut = std::make_unique<TVLBitmap>();
        pixelsOut->SetLocation(vlMemory);
    }
    // On failure the new bitmap is freed and nullptr makes ComposeLayer render straight from the
    // source.
    if (!ResampleForRender(Source, FZoomedWidth, FZoomedHeight, alpha, Filter, *pixelsOut))
        return nullptr;
    z = TZoomedPicture{std::move(pixelsOut), &Source, Source.GetWidth(), Source.GetHeight(),
                       FZoomedWidth, FZoomedHeight, Filter, alpha};
    return z.Pixels.get();
}

bool TVistrelView::AdoptZoomedPicture(std::unique_ptr<TVLBitmap>& Pixels, TResampleFilter Filter,
                                      bool Alpha) {
    // Accepts Pixels only for layer 0 and only if it matches what ZoomedPicture would build now:
    // same filter, same alpha use, a size that would be kept, and the current zoomed width and
    // height. Ownership moves only on success; otherwise the caller keeps Pixels.
    if (!Pixels || GetLayerCount() == 0) return false;
    TVLLayer& layer = *FLayers[0];
    TVLBitmap& source = *layer.Bitmap();
    const bool alpha = FEnableAlphaChannel && source.HasAlphaChannel();
    if (Filter != LayerFilter(layer) || Alpha != alpha || !KeepsZoomedPicture(source, Filter) ||
        Pixels->GetWidth() != FZoomedWidth || Pixels->GetHeight() != FZoomedHeight)
        return false;
    TZoomedPicture& z = FZoomed;
    z.Pixels = std::move(Pixels);
    z.Source = &source;
    z.SourceWidth = source.GetWidth();
    z.SourceHeight = source.GetHeight();
    z.Width = FZoomedWidth;
    z.Height = FZoomedHeight;
    z.Filter = Filter;
    z.Alpha = alpha;
    return true;
}

// The picture is layer 0 alone, drawn through the view's own geometry, opaque and copied as it
// is over the whole buffer, with nothing drawn over it.
bool TVistrelView::PictureCoversBuffer() {
    // Needs exactly one layer and an existing back buffer.
    if (GetLayerCount() != 1 || !FBackBuffer) return false;
    TVLLayer& layer = *FLayers[0];
    TVLBitmap& b = *layer.Bitmap();
    const bool opaqueAlpha =
        !FEnableAlphaChannel || !b.HasAlphaChannel() || b.GetAlphaChannel()->Full;
    const bool plain = layer.Visible && layer.Rotate() == 0 && !layer.Magnify &&
                       layer.Operation == vlroCopy && layer.PosX == 0 && layer.PosY == 0 &&
                       layer.OwnWidth == 0 && layer.OwnHeight == 0 && !layer.IsMask &&
                       !layer.DrawOuter;
    // Anything that would draw over the picture rules it out: layer boxes, interaction grips,
    // outside styles 2 and 3, a pixel grid at or above its minimum zoom, or a back-buffer draw
    // handler.
    const bool overlays = ShowLayerBoxes || InteractMoveLayers || InteractResizeLayers ||
                          InteractRotateLayers || LayerOutsideStyle >= 2 ||
                          (DisplayGrid && std::max(FZoomX, FZoomY) >= PixelGridMinZoom) ||
                          OnDrawBackBuffer != nullptr;
    // Transparency above 254 means full opacity. Offsets below 1 mean there is no margin left or
    // above the picture, and the visible client size must reach the buffer's size.
    return plain && !overlays && opaqueAlpha && layer.Transparency > 254 && FOffsetX < 1 &&
           FOffsetY < 1 && FVisibleClientWidth >= FBackBuffer->GetWidth() &&
           FVisibleClientHeight >= FBackBuffer->GetHeight();
}

// The client box that layer FirstLayer hides, when it is layer 0 drawn through the view's own
// geometry, opaque and copied as it is; empty otherwise (anything else lets the background
// show through).
TRect TVistrelView::HiddenByPicture(int32_t FirstLayer) {
    // With unsynced layers and more than one layer, ComposeLayer places layer 0 by its own
    // position, so it may not match the client box.
    if (FirstLayer != 0 || (!LayersSync && GetLayerCount() > 1)) return TRect{};
    TVLLayer& layer = *FLayers[0];
    TVLBitmap& b = *layer.Bitmap();
    const bool opaqueAlpha =
        !FEnableAlphaChannel || !b.HasAlphaChannel() || b.GetAlphaChannel()->Full;
    const bool plain = layer.Rotate() == 0 && !layer.Magnify && layer.Operation == vlroCopy &&
                       layer.PosX == 0 && layer.PosY == 0 && layer.OwnWidth == 0 &&
                       layer.OwnHeight == 0;
    if (!plain || !opaqueAlpha || layer.Transparency <= 254) return TRect{};
    // Buffer coordinates with exclusive right and bottom edges, as CreateRectRgn and
    // FillSolidAround take them.
    return TRect{FOffsetX, FOffsetY, FOffsetX + FVisibleClientWidth,
                 FOffsetY + FVisibleClientHeight};
}

// FirstLayer is the index of the first layer being drawn, or -1 when none is drawn, which skips
// the coverage test.
void TVistrelView::ComposeBackground(TComposeState& State, int32_t FirstLayer) {
    TVLBitmap& dest = State.Dest;
    if (FirstLayer >= 0) {
        TVLLayer& layer = *FLayers[FirstLayer];
        TVLBitmap& b = *layer.Bitmap();
        // The picture hides the whole buffer only when it is layer 0 drawn through the view's
        // own geometry, opaque and copied as it is: anything else lets last frame's pixels show.
        const bool opaqueAlpha =
            !FEnableAlphaChannel || !b.HasAlphaChannel() || b.GetAlphaChannel()->Full;
        const bool plain = FirstLayer == 0 && layer.Rotate() == 0 && !layer.Magnify &&
                           layer.Operation == vlroCopy && layer.PosX == 0 && layer.PosY == 0 &&
                           layer.OwnWidth == 0 && layer.OwnHeight == 0;
        if (plain && FOffsetX < 1 && FOffsetY < 1 && FVisibleClientWidth >= dest.GetWidth() &&
            FVisibleClientHeight >= dest.GetHeight() && opaqueAlpha && layer.Transparency > 254)
            return;
    }
    // Without a class-library bitmap there is no canvas, and no background is painted.
    TBitmap* vcl = dest.GetVclBitmap();
    if (vcl == nullptr) return;
    TCanvas* canvas = vcl->Canvas();
    TRect area{0, 0, dest.GetWidth(), dest.GetHeight()};
    // Example: Clip {0,0,99,49} on a 200x200 buffer gives area {0,0,100,50}.
    if (State.Clip != nullptr)
        area = TRect{std::max(area.Left, State.Clip->Left), std::max(area.Top, State.Clip->Top),
                     std::min(area.Right, State.Clip->Right + 1),
                     std::min(area.Bottom, State.Clip->Bottom + 1)};
    // The background is painted only around the picture's box: the picture covers the rest.
    const TRect hidden = HiddenByPicture(FirstLayer);
    // The region is area minus the hidden box. Selecting it into the canvas makes the handler and
    // DrawViewBackground paint only around the picture. GDI keeps its own copy of a selected
    // region, so the handle can be deleted at once.
    HRGN clip = CreateRectRgn(area.Left, area.Top, area.Right, area.Bottom);
    if (!hidden.IsEmpty()) {
        HRGN hole = CreateRectRgn(hidden.Left, hidden.Top, hidden.Right, hidden.Bottom);
        CombineRgn(clip, clip, hole, RGN_DIFF);
        DeleteObject(hole);
    }
    SelectClipRgn(canvas->Handle(), clip);
    DeleteObject(clip);
    bool handled = false;
    // The handler is given the whole buffer rectangle but stays limited by the clip region.
    // Setting handled skips the built-in painting.
    if (OnDrawBackground)
        OnDrawBackground(this, canvas, TRect{0, 0, dest.GetWidth(), dest.GetHeight()}, handled);
    const bool noWallPaper = !FWallPaper || FWallPaper->Width() <= 0 || FWallPaper->Height() <= 0;
    // FillSolidAround writes pixels directly and ignores the canvas clip, so area and hidden are
    // passed to it explicitly. This shortcut is taken only for a 24-bit buffer.
    if (!handled && BackgroundStyle() == vlbsSolid && noWallPaper &&
        dest.GetPixelFormat() == vl24RGB) {
        // The solid style is one colour: its rows are written straight into the buffer.
        FillSolidAround(dest, Background(), area, hidden);
    } else if (!handled) {
        DrawViewBackground(ComponentState(), canvas, vcl, BackgroundStyle(), Background(), 0, 0,
                           dest.GetWidth(), dest.GetHeight(), FOffsetX, FOffsetY,
                           FOffsetX + FVisibleClientWidth, FOffsetY + FVisibleClientHeight,
                           FChessboardSize, FChessboardBrushStyle, GradientEndColor,
                           FWallPaper.get(), FWallPaperStyle);
    }
    // Removes the clip so boxes and grips drawn later on the same canvas are not cut off.
    SelectClipRgn(canvas->Handle(), nullptr);
}

namespace {

// The client coordinate of bitmap coordinate B, moved by one pixel where that makes it map back
// to B.
template <class ToClient, class ToBitmap>
int32_t CorrectedClient(int32_t B, ToClient toClient, ToBitmap toBitmap) {
    // Only one corrective step is made. Example: if toClient(3) gives 4 and toBitmap(4) gives 2,
    // the result is 5.
    int32_t c = toClient(B);
    const int32_t back = toBitmap(c);
    if (back < B)
        ++c;
    else if (back > B)
        --c;
    return c;
}

// Combined alpha of Layer (bitmap B) limited by Mask's grey levels at the same image positions.
std::unique_ptr<TVLBitmap> CombinedMaskAlpha(TVLLayer& Layer, TVLLayer& Mask, uint8_t OutsideStyle,
                                             int32_t OutsideValue, int32_t BaseW, int32_t BaseH) {
    // Each layer pixel is mapped to image coordinates by the layer's display scale, then into the
    // mask bitmap by the mask's scale. Example: layer PosX 10, bitmap 100 wide shown 200 wide, so
    // sx = 2. Then x = 5 gives ix = 20. With a mask at PosX 0, bitmap 50 wide shown 100 wide, mx =
    // 0.5 and maskX = 10.
    TVLBitmap& b = *Layer.Bitmap();
    TVLBitmap& m = *Mask.Bitmap();
    // Converts the mask layer's own bitmap in place, not a copy.
    MakeGray(m);
    auto alpha = TVLBitmap::CreateAsAlpha(b.GetWidth(), b.GetHeight(), vlMemory);
    TVLBitmap* own = b.HasAlphaChannel() ? b.GetAlphaChannel() : nullptr;
    // max(..., 1) keeps an empty bitmap from causing a division by zero.
    const double sx = static_cast<double>(Layer.GetWidth()) / std::max(b.GetWidth(), 1);
    const double sy = static_cast<double>(Layer.GetHeight()) / std::max(b.GetHeight(), 1);
    const double mx = static_cast<double>(m.GetWidth()) / std::max(Mask.GetWidth(), 1);
    const double my = static_cast<double>(m.GetHeight()) / std::max(Mask.GetHeight(), 1);
    for (int32_t y = 0; y < b.GetHeight(); ++y) {
        uint8_t* row = alpha->GetScanline(y);
        const double iy = Layer.PosY + y * sy;
        const auto maskY = static_cast<int32_t>(Round((iy - Mask.PosY) * my));
        for (int32_t x = 0; x < b.GetWidth(); ++x) {
            const double ix = Layer.PosX + x * sx;
            const auto maskX = static_cast<int32_t>(Round((ix - Mask.PosX) * mx));
            int32_t value = 0;
            // Image positions outside the mask bitmap get 0, which hides the layer there.
            if (maskX >= 0 && maskX < m.GetWidth() && maskY >= 0 && maskY < m.GetHeight())
                value = m.GetScanline(maskY)[maskX];
            // Style 1 replaces the mask value with OutsideValue wherever the position falls
            // outside layer 0's image.
            if (OutsideStyle == 1 && (ix < 0 || ix >= BaseW || iy < 0 || iy >= BaseH))
                value = OutsideValue;
            const int32_t ownValue = own != nullptr ? own->GetPixel8(x, y) : 255;
            // The result is the lower of the mask value and the layer's own alpha (255 if it has
            // none). The clamp keeps an out-of-range OutsideValue within one byte.
            row[x] = static_cast<uint8_t>(std::clamp(std::min(value, ownValue), 0, 255));
        }
    }
    // Marks the alpha as not fully opaque, since it holds a mix of values.
    alpha->Full = false;
    return alpha;
}

} // namespace

void TVistrelView::ComposeLayer(TComposeState& State, int32_t Index) {
    TVLLayer& layer = *FLayers[Index];
    TVLBitmap* b = layer.Bitmap();
    if (!layer.Visible || FVisibleClientWidth <= 0 || FVisibleClientHeight <= 0) return;
    // Skipped only when both sides are below the minimum, so a 1-pixel-wide but tall layer is
    // still drawn. Skipped layers leave State.First unchanged.
    if (b->GetWidth() < MinLayerDrawSize && b->GetHeight() < MinLayerDrawSize) return;
    TVLBitmap& dest = State.Dest;

    // Mask: the mask layer above, or a temporary all-opaque one for outside style 1.
    TVLLayer* mask = nullptr;
    std::unique_ptr<TVLLayer> temporaryMask;
    // The mask is the next layer only if that layer is a mask, this layer is not one, and this
    // layer is unrotated.
    if (Index + 1 < GetLayerCount() && FLayers[Index + 1]->IsMask && !layer.IsMask &&
        layer.Rotate() == 0) {
        mask = FLayers[Index + 1].get();
    } else if (Index > 0 && LayerOutsideStyle == 1) {
        auto gray = std::make_unique<TVLBitmap>();
        gray->SetLocation(vlMemory);
        if (gray->Allocate(b->GetWidth(), b->GetHeight(), vl8g)) gray->Fill(255);
        temporaryMask = std::make_unique<TVLLayer>(this, std::move(gray));
        temporaryMask->PosX = layer.PosX;
        temporaryMask->PosY = layer.PosY;
        temporaryMask->OwnWidth = layer.GetWidth();
        temporaryMask->OwnHeight = layer.GetHeight();
        mask = temporaryMask.get();
    }
    std::unique_ptr<TVLBitmap> ownAlpha;
    bool alphaSwapped = false;
    if (mask != nullptr) {
        // The combined alpha is built only when the cache is empty and is reused afterwards. It is
        // swapped in as the bitmap's alpha channel for this draw; the layer's own alpha is held in
        // ownAlpha until the swap back.
        if (!layer.MaskAlphaCache)
            layer.MaskAlphaCache = CombinedMaskAlpha(
                layer, *mask, LayerOutsideStyle, LayerOutsideValue,
                FLayers[0]->Bitmap()->GetWidth(), FLayers[0]->Bitmap()->GetHeight());
        ownAlpha = b->AttachAlphaChannel(std::move(layer.MaskAlphaCache));
        alphaSwapped = true;
    }

    // Runs after the mask is in place and before any rendering. Passing Index lets
    // ComposeBackground skip the painting when this layer covers the buffer.
    if (State.First && State.DrawBackground) ComposeBackground(State, Index);

    const TResampleFilter filter = LayerFilter(layer);

    TRect destBox, sourceBox;
    // Layers that are unsynced, sized or moved are placed through their own geometry. The other
    // branch draws through the view's visible window and zoom tables.
    const bool positioned = (!LayersSync && GetLayerCount() > 1) || layer.OwnWidth != 0 ||
                            layer.OwnHeight != 0 || layer.PosX != 0 || layer.PosY != 0;
    if (positioned) {
        const TSavedPlacement saved{layer.OwnWidth, layer.OwnHeight, layer.PosX, layer.PosY};
        TVLBitmap rotated;
        if (layer.Rotate() != 0) {
            // The layer is drawn from a rotated copy at its display size.
            TVLBitmap sized;
            sized.SetLocation(vlMemory);
            // The copy is made at display size with no filter, then rotated by nearest neighbour,
            // with the alpha channel rotated the same way.
            sized.Allocate(layer.GetWidth(), layer.GetHeight(), b->GetPixelFormat());
            ResampleWithAlpha(*b, sized, rfNone);
            rotated.SetLocation(vlMemory);
            RotateNearest(sized, rotated, layer.Rotate(), 0);
            if (sized.HasAlphaChannel())
                RotateNearest(*sized.GetAlphaChannel(), *rotated.GetAlphaChannel(), layer.Rotate(),
                              0);
            const int32_t w = layer.GetWidth(), h = layer.GetHeight();
            TPoint corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
            // The rotation centre is the layer's RotateCenterX and RotateCenterY fractions of its
            // display size.
            RotatePoints(corners, 3, TruncInt(w * layer.RotateCenterX),
                         TruncInt(h * layer.RotateCenterY), layer.Rotate());
            // The smallest corner coordinates give the shift of the rotated bounding box from the
            // unrotated top left. If a corner moves to x = -10, PosX below drops by 10.
            int32_t minX = corners[0].X, minY = corners[0].Y;
            for (const TPoint& p : corners) {
                minX = std::min(minX, p.X);
                minY = std::min(minY, p.Y);
            }
            // Client polygon of the rotated layer: image position times the zoom factor, plus the
            // offset, minus the scroll. Box drawing and the grips read it later.
            for (int32_t k = 0; k < 4; ++k)
                layer.DrawPolygon[k] =
                    TPoint{TruncInt((corners[k].X + saved.PosX) * FFactorX) + FOffsetX - FViewX,
                           TruncInt((corners[k].Y + saved.PosY) * FFactorY) + FOffsetY - FViewY};
            layer.OwnWidth = rotated.GetWidth();
            layer.OwnHeight = rotated.GetHeight();
            layer.PosX = saved.PosX + minX;
            layer.PosY = saved.PosY + minY;
            // rotated is local to this block. b is pointed back at the layer's bitmap at 492
            // before the alpha swap back.
            b = &rotated;
        } else if (Index > 0 && layer.Magnify && layer.MagnifyRatio >= 1) {
            // Unless MagnifyNoResize is set, a sized magnifier has its bitmap reallocated to its
            // display size.
            if (!MagnifyNoResize && (layer.OwnWidth != 0 || layer.OwnHeight != 0) &&
                (b->GetWidth() != layer.GetWidth() || b->GetHeight() != layer.GetHeight())) {
                b->Allocate(layer.GetWidth(), layer.GetHeight(), vl24RGB);
            }
            // Client size of the region to enlarge: width times factor over ratio. Example: a
            // 200-wide bitmap, ratio 2 and factor 1 give dw = 100, so a 100-pixel client region is
            // shown doubled.
            const int32_t dw = TruncInt(b->GetWidth() / (layer.MagnifyRatio / FFactorX));
            const int32_t dh = TruncInt(b->GetHeight() / (layer.MagnifyRatio / FFactorY));
            const int32_t cx = BitmapToClientX(layer.PosX) + TruncInt(b->GetWidth() * FFactorX / 2);
            const int32_t cy =
                BitmapToClientY(layer.PosY) + TruncInt(b->GetHeight() * FFactorY / 2);
            const TRect box{cx - dw / 2, cy - dh / 2, cx - dw / 2 + dw, cy - dh / 2 + dh};
            // Reallocation discards the pixels, but they are rewritten just below.
            if (b->GetPixelFormat() != vl24RGB || b->GetLocation() == vlFile) {
                b->SetLocation(vlMemory);
                b->Allocate(b->GetWidth(), b->GetHeight(), vl24RGB);
            }
            // Source 1 samples the composed buffer, including the layers already drawn. Any other
            // value samples layer 0's bitmap with the layer's filter.
            if (layer.MagnifySource == 1) {
                dest.RenderRectToBitmap(*b, 0, 0, b->GetWidth(), b->GetHeight(), box.Left, box.Top,
                                        dw, dh, 255, rfNone, vlroCopy);
            } else {
                TVLBitmap& base = *FLayers[0]->Bitmap();
                const int32_t bl = ClientToBitmapX(box.Left), bt = ClientToBitmapY(box.Top);
                const int32_t bw = TruncInt(dw / FFactorX), bh = TruncInt(dh / FFactorY);
                // Layer 0 is sampled only if the whole region lies inside its bitmap. Otherwise
                // the magnifier keeps the pixels it already had.
                if (bl >= 0 && bt >= 0 && bl < base.GetWidth() - bw && bt < base.GetHeight() - bh) {
                    b->Fill(0);
                    base.RenderRectToBitmap(*b, 0, 0, b->GetWidth(), b->GetHeight(), bl, bt, bw, bh,
                                            255, filter, vlroCopy);
                }
            }
            TVLBitmap& alpha = *b->GetAlphaChannel();
            // Shape 0 is fully opaque; any other shape shows only the inscribed ellipse.
            if (layer.MagnifyShape == 0)
                alpha.Fill(255);
            else
                EllipseAlpha(alpha);
        }
        const auto toClientX = [this](int32_t v) { return BitmapToClientX(v); };
        const auto toClientY = [this](int32_t v) { return BitmapToClientY(v); };
        const auto toBitmapX = [this](int32_t v) { return ClientToBitmapX(v); };
        const auto toBitmapY = [this](int32_t v) { return ClientToBitmapY(v); };
        const int32_t x1 = CorrectedClient(layer.PosX, toClientX, toBitmapX);
        const int32_t y1 = CorrectedClient(layer.PosY, toClientY, toBitmapY);
        const int32_t x2 = CorrectedClient(layer.PosX + layer.GetWidth(), toClientX, toBitmapX);
        const int32_t y2 = CorrectedClient(layer.PosY + layer.GetHeight(), toClientY, toBitmapY);
        // Right and Bottom hold width and height here, while ClientRect below keeps the four
        // edges.
        destBox = TRect{x1, y1, x2 - x1, y2 - y1};
        sourceBox = TRect{0, 0, b->GetWidth(), b->GetHeight()};
        layer.ClientRect = TRect{x1, y1, x2, y2};
        // A cropped layer loses the parts outside layer 0's image, on the source and client sides
        // alike.
        if (layer.Cropped) {
            TVLBitmap& base = *FLayers[0]->Bitmap();
            if (ClientToBitmapX(x1) < 0) {
                // Number of source pixels lying left of image x 0. Example: a 200-pixel bitmap
                // shown 100 wide at PosX -10 gives a skip of 20.
                const auto skip = static_cast<int32_t>(
                    Round(static_cast<double>(b->GetWidth()) / layer.GetWidth() * -layer.PosX));
                sourceBox.Left = skip;
                sourceBox.Right -= skip;
                const int32_t left = BitmapToClientX(0);
                // The client width shrinks by the pixels cut off, and the box then starts at the
                // image's left edge.
                destBox.Right -= left - destBox.Left;
                destBox.Left = left;
            }
            if (ClientToBitmapY(y1) < 0) {
                const auto skip = static_cast<int32_t>(
                    Round(static_cast<double>(b->GetHeight()) / layer.GetHeight() * -layer.PosY));
                sourceBox.Top = skip;
                sourceBox.Bottom -= skip;
                const int32_t top = BitmapToClientY(0);
                destBox.Bottom -= top - destBox.Top;
                destBox.Top = top;
            }
            const int32_t limitX = BitmapToClientX(base.GetWidth());
            // Left plus width is the right edge here. Past layer 0's right edge, the client width
            // is cut to the limit and the source width is scaled by the layer's full client width.
            if (destBox.Left + destBox.Right > limitX && destBox.Right > 0) {
                const int32_t w = limitX - destBox.Left;
                sourceBox.Right =
                    TruncInt(static_cast<double>(b->GetWidth()) / layer.ClientRect.Width() * w);
                destBox.Right = w;
            }
            const int32_t limitY = BitmapToClientY(base.GetHeight());
            if (destBox.Top + destBox.Bottom > limitY && destBox.Bottom > 0) {
                const int32_t h = limitY - destBox.Top;
                sourceBox.Bottom =
                    TruncInt(static_cast<double>(b->GetHeight()) / layer.ClientRect.Height() * h);
                destBox.Bottom = h;
            }
        }
        // destBox and sourceBox hold (x, y, width, height) from here on.
        TVLRenderTables tables;
        // Nothing is drawn if any width or height has dropped to zero or below.
        if (destBox.Right > 0 && destBox.Bottom > 0 && sourceBox.Right > 0 && sourceBox.Bottom > 0)
            b->RenderRectToBitmapEx(dest, tables, State.Clip, destBox.Left, destBox.Top,
                                    destBox.Right, destBox.Bottom, sourceBox.Left, sourceBox.Top,
                                    sourceBox.Right, sourceBox.Bottom, FEnableAlphaChannel,
                                    BackgroundStyle() == vlbsSolid && State.First,
                                    layer.Transparency, filter, true, layer.Operation);
        layer.OwnWidth = saved.OwnWidth;
        layer.OwnHeight = saved.OwnHeight;
        layer.PosX = saved.PosX;
        layer.PosY = saved.PosY;
        // Returns b to the layer's bitmap before the local rotated copy goes away, so the swap
        // back at 525 reaches the right bitmap.
        b = layer.Bitmap();
    } else {
        // Client destination is the visible client area. The source is the visible bitmap window
        // starting at the origin.
        destBox = TRect{FOffsetX, FOffsetY, FVisibleClientWidth, FVisibleClientHeight};
        sourceBox = TRect{FOriginX, FOriginY, FVisibleBitmapWidth, FVisibleBitmapHeight};
        const bool solid = BackgroundStyle() == vlbsSolid && State.First;
        TVLRenderTables tables;
        // Only layer 0 uses the kept zoomed picture. It is read at the aligned scroll position in
        // zoomed pixels.
        if (TVLBitmap* zoomed = Index == 0 ? ZoomedPicture(*b, filter) : nullptr) {
            // The visible part of the whole zoomed picture, so that its pixels do not depend on
            // the scroll position.
            zoomed->RenderRectToBitmapEx(dest, tables, State.Clip, destBox.Left, destBox.Top,
                                         destBox.Right, destBox.Bottom, AlignViewX(FViewX),
                                         AlignViewY(FViewY), destBox.Right, destBox.Bottom,
                                         FEnableAlphaChannel, solid, layer.Transparency, rfNone,
                                         true, layer.Operation);
        } else {
            // When the view has per-column or per-row mapping tables, the first visible-width or
            // visible-height entries are copied so rendering uses the same mapping as the view.
            if (const int32_t* columns = ClientToBitmapColumns())
                tables.XTable.assign(columns, columns + FVisibleClientWidth);
            if (const int32_t* rows = ClientToBitmapRows())
                tables.YTable.assign(rows, rows + FVisibleClientHeight);
            b->RenderRectToBitmapEx(dest, tables, State.Clip, destBox.Left, destBox.Top,
                                    destBox.Right, destBox.Bottom, sourceBox.Left, sourceBox.Top,
                                    sourceBox.Right, sourceBox.Bottom, FEnableAlphaChannel, solid,
                                    layer.Transparency, filter, true, layer.Operation);
        }
        layer.ClientRect = TRect{destBox.Left, destBox.Top, destBox.Left + destBox.Right,
                                 destBox.Top + destBox.Bottom};
    }
    // The last drawn dest and source boxes, each as x, y, width, height. For placed layers these
    // are after cropping.
    const int32_t record[8] = {destBox.Left,   destBox.Top,   destBox.Right,   destBox.Bottom,
                               sourceBox.Left, sourceBox.Top, sourceBox.Right, sourceBox.Bottom};
    std::copy(record, record + 8, layer.DrawRecord);
    // Used by ComposeBackBuffer's outside dimming. If layer 0 was skipped, it stays empty.
    if (Index == 0)
        State.Layer0Box = TRect{destBox.Left, destBox.Top, destBox.Left + destBox.Right,
                                destBox.Top + destBox.Bottom};
    // Gives the bitmap back its own alpha and returns the combined alpha to the cache for the next
    // composition.
    if (alphaSwapped) layer.MaskAlphaCache = b->AttachAlphaChannel(std::move(ownAlpha));
    // Boxes are drawn right after each layer, so later layers paint over the boxes of earlier
    // ones.
    if (State.DrawBoxes) DrawLayerBoxAndGrips(State, Index);
    // Cleared even if the boxes were empty and nothing was rendered.
    State.First = false;
}

// Nine squares of half-size LayerGripSize: corners 0-3 (top left, top right, bottom right, bottom
// left), sides 4-7 (left, right, top, bottom) and the rotation centre as 8. They come from
// DrawPolygon or ClientRect, so they reflect the last composition.
void TVistrelView::GetLayerGripRects(int32_t Index, TRect (&Rects)[9]) {
    TVLLayer& layer = *FLayers[Index];
    const int32_t r = LayerGripSize;
    const auto square = [r](int32_t X, int32_t Y) { return TRect{X - r, Y - r, X + r, Y + r}; };
    const auto mid = [](TPoint A, TPoint B) { return TPoint{(A.X + B.X) / 2, (A.Y + B.Y) / 2}; };
    if (layer.Rotate() != 0) {
        const TPoint* p = layer.DrawPolygon;
        for (int k = 0; k < 4; ++k)
            Rects[k] = square(p[k].X, p[k].Y);
        const TPoint sides[4] = {mid(p[0], p[3]), mid(p[1], p[2]), mid(p[0], p[1]),
                                 mid(p[2], p[3])};
        for (int k = 0; k < 4; ++k)
            Rects[4 + k] = square(sides[k].X, sides[k].Y);
    } else {
        const TRect& c = layer.ClientRect;
        const int32_t mx = (c.Left + c.Right) / 2, my = (c.Top + c.Bottom) / 2;
        const TPoint points[8] = {{c.Left, c.Top},    {c.Right, c.Top}, {c.Right, c.Bottom},
                                  {c.Left, c.Bottom}, {c.Left, my},     {c.Right, my},
                                  {mx, c.Top},        {mx, c.Bottom}};
        for (int k = 0; k < 8; ++k)
            Rects[k] = square(points[k].X, points[k].Y);
    }
    TVLBitmap& b = *layer.Bitmap();
    // The centre is the bitmap size times the RotateCenter fractions, passed through the layer's
    // own client mapping.
    Rects[8] = square(
        layer.LayerToClientX(static_cast<int32_t>(Round(b.GetWidth() * layer.RotateCenterX))),
        layer.LayerToClientY(static_cast<int32_t>(Round(b.GetHeight() * layer.RotateCenterY))));
}

// Rectangle edges count as hits. The first match wins, so corners beat sides and the centre where
// they overlap. Example: LayerGripSize 4 and a grip at (100,50) give {96,46,104,54}, so X = 104
// hits.
TVLGrip TVistrelView::GetLayerGripAt(int32_t X, int32_t Y) {
    TRect rects[9];
    GetLayerGripRects(FCurrentLayer, rects);
    for (int k = 0; k < 9; ++k) {
        const TRect& r = rects[k];
        if (X >= r.Left && X <= r.Right && Y >= r.Top && Y <= r.Bottom)
            return static_cast<TVLGrip>(k + 1);
    }
    return TVLGrip::vlNone;
}

void TVistrelView::DrawLayerBoxAndGrips(TComposeState& State, int32_t Index) {
    TVLLayer& layer = *FLayers[Index];
    if (!layer.VisibleBox) return;
    const bool current = Index == FCurrentLayer;
    // The current layer shows its box while it can be moved or resized. Other layers show theirs
    // only when ShowLayerBoxes is set.
    const bool box = current ? InteractMoveLayers || InteractResizeLayers : ShowLayerBoxes;
    const bool grips = current && InteractResizeLayers && !layer.Locked;
    const bool centre = current && InteractRotateLayers;
    const bool outer = current && layer.DrawOuter;
    if (!box && !grips && !centre && !outer) return;
    TBitmap* vcl = State.Dest.GetVclBitmap();
    if (vcl == nullptr) return;
    TCanvas* canvas = vcl->Canvas();
    if (box) {
        if (OnDrawLayerBox) {
            OnDrawLayerBox(this, vcl, Index);
        } else {
            canvas->Pen()->SetStyle(psDot);
            // pmNot inverts the pixels under the dotted pen, so the box shows on any colour. Mode
            // and style are reset after drawing so later canvas drawing is unaffected.
            canvas->Pen()->SetMode(pmNot);
            canvas->Pen()->SetWidth(1);
            canvas->Brush()->SetStyle(bsClear);
            if (layer.Rotate() != 0)
                canvas->Polygon(std::span<const TPoint>(layer.DrawPolygon, 4));
            else
                canvas->Rectangle(layer.ClientRect);
            canvas->Pen()->SetMode(pmCopy);
            canvas->Pen()->SetStyle(psSolid);
        }
    }
    if (grips || centre) {
        TRect rects[9];
        GetLayerGripRects(Index, rects);
        if (OnDrawLayerGrip) {
            // The handler receives all nine rectangles whichever of grips and centre are enabled.
            for (int k = 0; k < 9; ++k)
                OnDrawLayerGrip(this, vcl, Index, k, rects[k]);
        } else {
            TVLCanvas smooth(canvas, true, true);
            smooth.Pen()->SetStyle(psSolid);
            smooth.Pen()->SetMode(pmCopy);
            smooth.Pen()->SetWidth(1);
            smooth.Pen()->SetColor(LayerGripPenColor);
            smooth.Brush()->SetStyle(LayerGripBrushStyle);
            smooth.Brush()->SetColor(LayerGripBrushColor);
            // The eight edge grips are drawn only when resizing is allowed: rectangles for shape
            // 0, ellipses otherwise.
            for (int k = 0; grips && k < 8; ++k) {
                if (LayerGripShape == 0)
                    smooth.Rectangle(rects[k]);
                else
                    smooth.Ellipse(rects[k]);
            }
            if (centre) smooth.Ellipse(rects[8]);
        }
    }
    // Dims everything outside the current layer's client box with the 97 dither, after its box and
    // grips are drawn.
    if (outer) DimOutside(State.Dest, layer.ClientRect, 97);
}

void TVistrelView::ComposeBackBuffer(TVLBitmap& Dest, bool DrawBoxes, bool DrawBackground,
                                     const TRect* Clip) {
    // Layers, the visible rectangle and the zoom tables are brought up to date first, since
    // ComposeLayer reads all three.
    SyncLayers();
    UpdateVisibleRect();
    UpdateZoomTables();
    // Nothing is composed while designing, for an empty view bitmap, or when its alpha channel's
    // size differs from the bitmap's.
    if (InState(csDesigning) || FBitmap->GetWidth() == 0 || FBitmap->GetHeight() == 0) return;
    if (FBitmap->HasAlphaChannel()) {
        TVLBitmap* alpha = FBitmap->GetAlphaChannel();
        if (alpha->GetWidth() != FBitmap->GetWidth() || alpha->GetHeight() != FBitmap->GetHeight())
            return;
    }
    TComposeState state{Dest, DrawBoxes, DrawBackground, Clip, true, TRect{}};
    // Layers are drawn bottom to top, so each one covers the ones below it.
    for (int32_t i = 0; i < GetLayerCount(); ++i)
        ComposeLayer(state, i);
    // Runs after every layer, so the dimming also covers layers drawn outside layer 0's box.
    if (LayerOutsideStyle == 2 || LayerOutsideStyle == 3)
        DimOutside(Dest, state.Layer0Box, LayerOutsideStyle);
    // If no layer was drawn, the background still fills the buffer. Index -1 skips the coverage
    // test and the hole for the picture.
    if (state.First && DrawBackground) ComposeBackground(state, -1);
    if (DrawBoxes) DrawSelectionMarks(Dest);
    if (DrawBoxes && Dest.GetVclBitmap() != nullptr) DrawPixelGrid(*Dest.GetVclBitmap()->Canvas());
    // The base composition is remembered only while composing into the view's own back buffer.
    if (FComposingBackBuffer && &Dest == FBackBuffer.get()) RememberBaseComposition();
}
