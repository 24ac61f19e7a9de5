// Painting of the vector-object view: the drawing loop with its alpha and supersampled off-screen
// paths, each object kind, line ends, labels, straight and curved texts, memos, bitmaps, the grips
// of selected objects and the fast drawing used while the mouse button is held.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLGaussianBlur.h"
#include "imaging/core/VLRender.h"
#include "imaging/core/VLWindowHelpers.h"
#include "platform/gfx/Bitmap.h"
#include "platform/ui/Input.h"
#include "platform/ui/Timer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// Gives the canvas's brush a colour and style, leaving alone what it holds already: each change
// builds the brush anew.
void SetCanvasBrush(TVLCanvas& Canvas, TColor Color, TBrushStyle Style) {
    TVLBrush& brush = *Canvas.Brush();
    // Both the wrapper's remembered colour and the underlying brush's colour are compared, so a
    // colour set on the underlying brush by other code is still replaced; the style test works the
    // same way.
    if (brush.Color() != Color || brush.Brush()->Color() != Color) brush.SetColor(Color);
    if (brush.Style() != Style || brush.Brush()->Style() != Style) brush.SetStyle(Style);
}
// Mapped coordinates are kept in this range so that growing them by pen widths cannot overflow.
constexpr int64_t CoordLimit = 1000000000;

// Nearest integer, halves to even (the default rounding mode); 0 for a value that is not a
// number (curve points read from a file may be anything).
int32_t RoundI(double V) {
    if (std::isnan(V)) return 0;
    // The value is clamped before the cast so that the conversion stays within int32_t; an
    // infinity or 3e12 becomes 1e9, and -3e12 becomes -1e9.
    return static_cast<int32_t>(std::clamp(std::nearbyint(V), -1e9, 1e9));
}

int32_t ClampCoord(int64_t V) {
    // Used on 64-bit products of a coordinate and the scale; for example 700000000 * 2 gives
    // 1400000000, which becomes 1000000000.
    return static_cast<int32_t>(std::clamp(V, -CoordLimit, CoordLimit));
}

TColor GreyColor(int32_t Level) {
    // The level is clamped to 0..255 and written into the red, green and blue bytes, so 128 gives
    // 0x808080 and 300 gives white.
    const auto t = static_cast<uint32_t>(std::clamp(Level, 0, 255));
    return static_cast<TColor>(t | t << 8 | t << 16);
}

uint8_t GreyLevel(TColor Color) {
    const uint32_t r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
    // Weights of 299, 587 and 114 per thousand, with 500 added so the division rounds to nearest:
    // pure red 0x0000FF gives (255*299+500)/1000 = 76, and white gives 255.
    return static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

TRect Ordered(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    // Corners may come in any order; the result always has Left <= Right and Top <= Bottom.
    return TRect{std::min(X1, X2), std::min(Y1, Y2), std::max(X1, X2), std::max(Y1, Y2)};
}

bool Overlaps(const TRect& A, const TRect& B) {
    // Strict comparisons treat the rectangles as half-open: A ending at Right 10 and B starting at
    // Left 10 only touch, and the result is false.
    return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

bool Contains(const TRect& Outer, const TRect& Inner) {
    // Shared edges count as contained; Inner may equal Outer.
    return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top && Inner.Right <= Outer.Right &&
           Inner.Bottom <= Outer.Bottom;
}

TRect Intersected(const TRect& A, const TRect& B) {
    // When the rectangles do not meet the result is inverted (Right < Left or Bottom < Top);
    // callers test it with IsEmptyRect before use.
    return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
                 std::min(A.Bottom, B.Bottom)};
}

TRect United(const TRect& A, const TRect& B) {
    // Plain bounding box of both rectangles; an inverted argument still contributes its corners.
    return TRect{std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right),
                 std::max(A.Bottom, B.Bottom)};
}

bool IsEmptyRect(const TRect& R) {
    // A zero width or height counts as empty as well as an inverted rectangle.
    return R.Right <= R.Left || R.Bottom <= R.Top;
}

// The object's font record on a canvas font: face, styles, charset, escapement, the quality of
// the text quality table, the given height and colour.
void ApplyMarkFont(TFont& Font, const TVLVObject& Object, int32_t Height, TColor Color) {
    // Face and styles come from the record; without a record only quality, height and colour
    // change.
    ApplyObjectFace(Font, Object);
    if (Object.Font) {
        Font.SetCharset(Object.Font->CharSet);
        Font.SetOrientation(Object.Font->Escapement);
    }
    // The index is capped at 6, so only the first seven entries of the table can be read, whatever
    // value was stored.
    const uint8_t quality = VectTextQualities[std::min<size_t>(Object.TextQuality, 6)];
    Font.SetQuality(static_cast<TFontQuality>(quality));
    // A height of 0 keeps the font's current height.
    if (Height != 0) Font.SetHeight(Height);
    Font.SetColor(Color);
}

double EscapementRadians(const TVLVObject& Object) {
    // Escapement is in tenths of a degree, so 900 becomes pi/2; without a font record there is no
    // turn.
    return Object.Font ? Object.Font->Escapement / 10.0 * Pi / 180.0 : 0.0;
}

// Rows of a 24-bit class-library bitmap as blue, green, red bytes.
uint8_t* Row24(TBitmap& Bitmap, int32_t Y) {
    // No bounds check: callers keep Y within the bitmap's rows and read three bytes per pixel, so
    // the bitmap must be 24-bit.
    return static_cast<uint8_t*>(Bitmap.ScanLine(Y));
}

// Kinds that fill or frame their box rather than join its corners.
bool CoversArea(TVLVObjectKind Kind) {
    // For these kinds DrawObject widens the far corner by S-1 when supersampling.
    return Kind == vlvkBox || Kind == vlvkEllipse || Kind == vlvkArc || Kind == vlvkBitmap ||
           Kind == vlvkText || Kind == vlvkMemo;
}

void ExtendByRect(TVLVDrawnBounds& Bounds, const TRect& R) {
    // Both corners enter the bounds; for the one-pixel-larger boxes used by the callers, Right and
    // Bottom are one past the last pixel.
    Bounds.Extend(R.Left, R.Top);
    Bounds.Extend(R.Right, R.Bottom);
}

// Sets every pixel of Area (inside the bitmap, not empty) to the one at its top left corner: the
// first row by doubling copies, the others as copies of it, so that the work areas of many
// small objects cost a few block copies each.
void FillFromCorner(TVLBitmap& Bitmap, const TRect& Area, size_t PixelBytes) {
    // Byte offset of the area's left edge within each row.
    const size_t left = static_cast<size_t>(Area.Left) * PixelBytes;
    const size_t bytes = static_cast<size_t>(Area.Right - Area.Left) * PixelBytes;
    uint8_t* first = Bitmap.GetScanline(Area.Top) + left;
    // Each copy doubles the filled part: with 10 pixels (30 bytes) the copies are 3, 6, 12 and
    // finally min(24, 6) = 6 bytes, ending exactly at 30.
    for (size_t done = PixelBytes; done < bytes; done *= 2)
        std::memcpy(first + done, first, std::min(done, bytes - done));
    // The finished first row is the source for every following row of the area.
    for (int32_t y = Area.Top + 1; y < Area.Bottom; ++y)
        std::memcpy(Bitmap.GetScanline(y) + left, first, bytes);
}

// Clears Area (inside the bitmap) of a bitmap of PixelBytes bytes a pixel.
void ClearArea(TVLBitmap& Bitmap, const TRect& Area, size_t PixelBytes) {
    // Rows are cleared one by one because the area is narrower than the bitmap's stride.
    const size_t left = static_cast<size_t>(Area.Left) * PixelBytes;
    const size_t bytes = static_cast<size_t>(Area.Right - Area.Left) * PixelBytes;
    for (int32_t y = Area.Top; y < Area.Bottom; ++y)
        std::memset(Bitmap.GetScanline(y) + left, 0, bytes);
}

} // namespace

void ApplyObjectFace(TFont& Font, const TVLVObject& Object) {
    if (!Object.Font) return;
    const TVLMarkFont& record = *Object.Font;
    // The face name is read up to the buffer's size even without a terminating zero; an empty name
    // leaves the font's face as it was.
    const size_t length = strnlen(record.FaceName, sizeof record.FaceName);
    if (length > 0) Font.SetName(StrFromWindows1252(std::string_view(record.FaceName, length)));
    TFontStyles styles;
    // Weights from 600 up count as bold.
    if (record.Weight >= 600) styles.Include(fsBold);
    if (record.Italic != 0) styles.Include(fsItalic);
    if (record.Underline != 0) styles.Include(fsUnderline);
    if (record.StrikeOut != 0) styles.Include(fsStrikeOut);
    // The style set is always replaced, so a record with no styles clears any bold or italic the
    // font had.
    Font.SetStyle(styles);
}

int32_t StoredFontHeight(const TVLVObject& Object) {
    // Callers read 0 as no stored height and fall back to the box or the font's own height.
    return Object.Font ? Object.Font->Height : 0;
}

void ApplyMemoLayout(TVLTextControl& Memo, const TVLVObject& Object) {
    // Margins are indexed left, top, right, bottom.
    Memo.Margins[0] = Object.MarginLeft;
    Memo.Margins[1] = Object.MarginTop;
    Memo.Margins[2] = Object.MarginRight;
    Memo.Margins[3] = Object.MarginBottom;
    Memo.Brush.SetColor(Object.BrushColor);
    // The memo background uses the memo's own style while the frame brush below takes the object's
    // brush style, both in the brush colour.
    Memo.Brush.SetStyle(Object.MemoBackgroundStyle);
    Memo.Alignment = Object.Alignment;
    Memo.FrameBrush.SetColor(Object.BrushColor);
    Memo.FrameBrush.SetStyle(Object.BrushStyle);
    Memo.SetPlainMemo(Object.PlainMemo);
    Memo.AutoHeight = Object.AutoSize;
    Memo.LineSpacing = Object.LineSpacing;
    Memo.BorderPen.SetColor(Object.BorderColor);
    Memo.BorderPen.SetStyle(Object.BorderStyle);
    Memo.LineHeight = Object.LineHeight;
}

// ---- Screen painting ---------------------------------------------------------------------------

void TVistrelVect::Paint() {
    // Fast drawing starts only while the primary button is down and the timer is not already
    // running; the timer's tick ends it once the button is released.
    if (!FFastDrawTimer->Enabled() && (!FFastDrawing || !FastDragDraw) &&
        IsPrimaryMouseButtonDown()) {
        FFastDrawing = true;
        FFastDrawTimer->SetEnabled(true);
    }
    TVistrelView::Paint();
    // Runs after the base paint so the hint is handled over the finished picture.
    DropMeasureHintBackground();
    if (FilterDelayCount() == 0) ShowMeasureHint(-1000000, -1000000);
}

void TVistrelVect::FastDrawTimerTick(TObject*) {
    // A negative result means the left button is still held, so fast drawing continues until the
    // next tick finds it released.
    if (GetAsyncKeyState(VK_LBUTTON) < 0) return;
    FFastDrawTimer->SetEnabled(false);
    FFastDrawing = false;
    // The repaint after the release draws everything again with the full-quality paths.
    Update();
}

void TVistrelVect::ComposeBackBuffer(TVLBitmap& Dest, bool DrawBoxes, bool DrawBackground,
                                     const TRect* Clip) {
    // The base class composes the image first; objects are painted over it, and grips and vertex
    // marks last, so that no object covers a grip.
    TVistrelView::ComposeBackBuffer(Dest, DrawBoxes, DrawBackground, Clip);
    if (HideObjectsOnScreen || Dest.IsEmpty()) return;
    // Without objects a picture is not moved into a class-library bitmap: that is a copy of it.
    if (ObjectsCount() == 0 && Dest.GetLocation() != TVLLocation::vlTBitmap) return;
    TBitmap* vcl = Dest.GetVclBitmap();
    if (vcl == nullptr) return;
    // Counts afresh the objects drawn in this composition.
    FDrawnObjects = 0;
    // ObjAntialias selects a scale of 2 for the supersampled path.
    DrawObjectsToBitmap(GetVLBitmap(), false, -1, ObjAntialias, vcl);
    DrawObjectGrips(vcl->Canvas());
    DrawPolylineVertexMarks(*vcl->Canvas());
}

// ---- The drawing loop --------------------------------------------------------------------------

void TVistrelVect::DrawObjectsToBitmap(TVLBitmap*, bool ToImage, int32_t hobj, bool Antialias,
                                       TBitmap* Dest) {
    if (HideObjects || Dest == nullptr || Dest->Empty()) return;
    // S is the supersampling factor: each output pixel is drawn as S x S work pixels and reduced.
    const int32_t S = Antialias ? 2 : 1;
    // When supersampling applies, every object goes through the off-screen path at scale S;
    // otherwise objects that DrawsDirectly accepts are drawn straight onto Dest and the rest go
    // off-screen at scale 1.
    const bool supersample = FAntialiasDraw && !FObjects.empty() && !IsGdiPlusAvailable();
    auto drawOne = [&](int32_t index) {
        TVLVObject& object = FObjects[index];
        if (supersample)
            DrawObjectOffscreen(object, index, S, ToImage, Dest);
        else if (DrawsDirectly(object))
            DrawObject(object, index, false, 1, nullptr, !ToImage, !ToImage, Dest);
        else
            DrawObjectOffscreen(object, index, 1, ToImage, Dest);
    };
    // -1 draws all objects in z-order, skipping indices out of range; another valid index draws
    // that object alone; any other value draws nothing.
    if (hobj == -1) {
        // A copy: event handlers may change the z-order.
        const std::vector<int32_t> order = FZOrder;
        for (int32_t index : order)
            if (index >= 0 && index < ObjectsCount()) drawOne(index);
    } else if (hobj >= 0 && hobj < ObjectsCount()) {
        drawOne(hobj);
    }
}

bool TVistrelVect::DrawsDirectly(const TVLVObject& Object) const {
    // While dragging with fast drawing, shadows, highlights and transparency are all drawn the
    // direct way.
    if (FFastDrawing && FastDragDraw) return true;
    const bool shadow = Object.Shadow && Object.Shadow->Enabled;
    const bool textual = Object.Kind == vlvkText || Object.Kind == vlvkMemo;
    // A translucent box can be drawn directly because the canvas takes the alpha, but translucent
    // text or memo, any shadow and any highlight need the off-screen path.
    return !shadow && !Object.Highlight && (Object.Transparency == 255 || !textual);
}

void TVistrelVect::EnsureWorkBitmaps(int32_t Width, int32_t Height) {
    // The work bitmaps are reused while the size stays the same; any other size replaces all four.
    if (FWorkBitmap && FWorkBitmap->Width() == Width && FWorkBitmap->Height() == Height) return;
    auto make = [&] {
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(Width, Height);
        return bitmap;
    };
    // FWorkBitmap receives the colour drawing and FWorkAlpha the grey alpha pass, each wrapped by
    // a TVLBitmap for the pixel work.
    FWorkBitmap = make();
    FWorkAlpha = make();
    FWorkImage = std::make_unique<TVLBitmap>();
    FWorkImage->EncapsulateTBitmap(FWorkBitmap.get(), false);
    FWorkImage->GetAlphaChannel();
    FWorkAlphaImage = std::make_unique<TVLBitmap>();
    FWorkAlphaImage->EncapsulateTBitmap(FWorkAlpha.get(), false);
}

// The client rectangle the object is expected to touch at scale S: its box grown by the pen and
// the line-end shapes. Labels, texts and shadows may reach further; the caller then redraws.
TRect TVistrelVect::ExpectedBounds(const TVLVObject& Object, int32_t S, bool ToImage) {
    TRect box = MappedBox(Object, S, !ToImage);
    // On screen the larger of the two zoom percentages is used, times S; for an image only S.
    const double zoom = ToImage ? S : std::max(ZoomX(), ZoomY()) / 100.0 * S;
    // Reach in image pixels: pen width plus the larger line-end dimension; negative values count
    // as 0.
    const double reach =
        std::max(0, Object.PenWidth) + std::max({0, Object.ShapeLength, Object.ShapeWidth});
    // For example zoom 200%, S = 2, pen 3 and shape length 10 give a zoom of 4, a reach of 13 and
    // a growth of 52 + 4 + 2 = 58 pixels.
    const int64_t grow = static_cast<int64_t>(std::ceil(zoom * reach)) + 2 * S + 2;
    return TRect{ClampCoord(box.Left - grow), ClampCoord(box.Top - grow),
                 ClampCoord(box.Right + grow), ClampCoord(box.Bottom + grow)};
}

TRect TVistrelVect::MappedBox(const TVLVObject& Object, int32_t S, bool ZoomToClient) {
    // Same mapping as in DrawObject, without the widening of bitmaps and supersampled boxes by up
    // to S-1 pixels.
    auto mapX = [&](int32_t X) {
        return ClampCoord(int64_t{ZoomToClient ? BitmapToClientX(X) : X} * S);
    };
    auto mapY = [&](int32_t Y) {
        return ClampCoord(int64_t{ZoomToClient ? BitmapToClientY(Y) : Y} * S);
    };
    return Ordered(mapX(Object.X1), mapY(Object.Y1), mapX(Object.X2), mapY(Object.Y2));
}

// Fills the work area with the pen colour (or, for a highlighted object, the destination under
// its box enlarged S times) and clears its alpha.
void TVistrelVect::PrepareWorkArea(const TVLVObject& Object, const TRect& Area, int32_t S,
                                   bool ToImage, TBitmap& Dest) {
    // One pixel is set to the pen colour and FillFromCorner spreads it over the area, so pixels
    // the drawing leaves untouched hold the pen colour.
    FWorkImage->FillRect(Area.Left, Area.Top, Area.Left, Area.Top, Object.PenColor);
    FillFromCorner(*FWorkImage, Area, 3);
    // Both alphas start at 0 over the area: the work image's one-byte alpha channel and the
    // three-byte grey alpha bitmap.
    ClearArea(*FWorkImage->GetAlphaChannel(), Area, 1);
    ClearArea(*FWorkAlphaImage, Area, 3);
    // The copy below reads three bytes per destination pixel, so it is done only for a 24-bit
    // destination.
    if (!Object.Highlight || Dest.PixelFormat() != pf24bit) return;
    TRect box = MappedBox(Object, S, !ToImage);
    // Grown by S so that the box's last image pixel is covered at full scale.
    box.Right += S;
    box.Bottom += S;
    box = Intersected(Intersected(box, Area),
                      TRect{0, 0, std::min(FWorkBitmap->Width(), Dest.Width() * S),
                            std::min(FWorkBitmap->Height(), Dest.Height() * S)});
    // Each work pixel copies the destination pixel at (x/S, y/S); with S = 2, work columns 10 and
    // 11 both take destination column 5, giving HighlightRect the picture under the box to AND
    // with.
    for (int32_t y = box.Top; y < box.Bottom; ++y) {
        const uint8_t* src = Row24(Dest, y / S);
        uint8_t* dst = Row24(*FWorkBitmap, y);
        for (int32_t x = box.Left; x < box.Right; ++x)
            std::memcpy(dst + 3 * static_cast<size_t>(x), src + 3 * static_cast<size_t>(x / S), 3);
    }
}

// The grey level of the transparency in place of every colour of the object, or the colours
// back.
void TVistrelVect::SwapAlphaColors(TVLVObject& Object, std::array<TColor, 4>& Saved, bool ToGrey) {
    // Saved holds the four colours between the two calls, so a call with ToGrey true must be
    // followed by one with false on the same array; Transparency 255 gives white, fully opaque in
    // the alpha pass, and 0 gives black.
    TColor* fields[4] = {&Object.PenColor, &Object.BrushColor, &Object.LabelBrushColor,
                         &Object.BorderColor};
    for (size_t i = 0; i < 4; ++i) {
        if (ToGrey) {
            Saved[i] = *fields[i];
            *fields[i] = GreyColor(Object.Transparency);
        } else {
            *fields[i] = Saved[i];
        }
    }
}

// Draws one object on the work bitmap at scale S, its alpha beside it, and composites the drawn
// area onto Dest at 1/S size. The work bitmap is prepared only over the area the object is
// expected to touch; when it reaches further the area grows and the object is drawn again.
void TVistrelVect::DrawObjectOffscreen(TVLVObject& Object, int32_t hobj, int32_t S, bool ToImage,
                                       TBitmap* Dest) {
    const int64_t w64 = int64_t{Dest->Width()} * S, h64 = int64_t{Dest->Height()} * S;
    // A destination that is too large at this scale is not drawn at all.
    if (w64 > INT32_MAX / 4 || h64 > INT32_MAX / 4) return;
    const TRect whole{0, 0, static_cast<int32_t>(w64), static_cast<int32_t>(h64)};
    EnsureWorkBitmaps(whole.Right, whole.Bottom);
    const bool shadow = Object.Shadow && Object.Shadow->Enabled;
    // The first attempt prepares only the expected bounds, clipped to the work bitmap.
    TRect prepared = Intersected(ExpectedBounds(Object, S, ToImage), whole);
    // A redrawn object counts once.
    const int32_t drawnBefore = FDrawnObjects;
    // The work bitmap drawn on through its class-library bitmap keeps its picture, and with it
    // the alpha channel the drawing fills.
    const auto drawnInPlace = [this] {
        FWorkImage->KeepPictureId(FWorkImage->GetPictureId(), FWorkImage->GetQuarterTurns());
    };
    // At most three draws: the expected area, then that area united with what was drawn, then the
    // whole bitmap, which contains any clipped area so the third attempt reaches compositing.
    for (int32_t attempt = 0; attempt < 3; ++attempt) {
        FDrawnObjects = drawnBefore;
        // On the last attempt the whole bitmap is prepared, whatever the earlier areas were.
        if (attempt == 2) prepared = whole;
        if (IsEmptyRect(prepared)) return;
        PrepareWorkArea(Object, prepared, S, ToImage, *Dest);
        drawnInPlace();
        const bool made = DrawObject(Object, hobj, false, S, FWorkImage.get(), !ToImage, !ToImage,
                                     FWorkBitmap.get());
        drawnInPlace();
        // DrawObject returns false for a hidden object, one outside the view, or a missing
        // destination; there is nothing to composite.
        if (!made) return;
        const TVLVDrawnBounds drawn = Object.Drawn;
        // Bounds still reset (X1 > X2) mean the drawing recorded no point.
        if (drawn.X1 > drawn.X2 || drawn.Y1 > drawn.Y2) return;
        // Margin is the pen width set in DrawObject; the extra 1 makes the far edge exclusive.
        const int64_t m = drawn.Margin;
        TRect area = Intersected(TRect{ClampCoord(drawn.X1 - m), ClampCoord(drawn.Y1 - m),
                                       ClampCoord(drawn.X2 + m + 1), ClampCoord(drawn.Y2 + m + 1)},
                                 whole);
        // Whole source pixels for the reduction.
        area = Intersected(TRect{area.Left / S * S, area.Top / S * S, (area.Right + S - 1) / S * S,
                                 (area.Bottom + S - 1) / S * S},
                           whole);
        if (IsEmptyRect(area)) return;
        // Pixels outside the prepared area still hold earlier objects' drawing, so the area is
        // grown and the object drawn again.
        if (!Contains(prepared, area)) {
            prepared = United(prepared, area);
            continue;
        }
        // A bitmap object with a picture writes its own alpha with its transparency while being
        // stretched onto the work image, so the grey pass is skipped.
        const bool ownAlpha = Object.Kind == vlvkBitmap && GetObjBitmap(hobj) != nullptr;
        if (!ownAlpha) DrawAlphaPass(Object, hobj, S, ToImage, area);
        drawnInPlace();
        if (shadow) {
            const TVLVSoftShadow& sh = *Object.Shadow;
            // Offset and radius are scaled by S, the intensity is not; the returned margin says
            // how far the shadow spreads beyond the area.
            const int32_t margin = AddSoftShadowRect(
                *FWorkImage, sh.OffsetX * S, sh.OffsetY * S, sh.Radius * S, sh.Intensity, sh.Color,
                area.Left, area.Top, area.Right - 1, area.Bottom - 1);
            const TRect grown = Intersected(TRect{area.Left - margin, area.Top - margin,
                                                  area.Right + margin, area.Bottom + margin},
                                            whole);
            // Shadow pixels beyond the prepared area would fall on stale content, so the object is
            // drawn again over the larger area.
            if (!Contains(prepared, grown)) {
                prepared = United(prepared, grown);
                continue;
            }
            area = Intersected(TRect{grown.Left / S * S, grown.Top / S * S,
                                     (grown.Right + S - 1) / S * S, (grown.Bottom + S - 1) / S * S},
                               whole);
        }
        FWorkImage->GetAlphaChannel()->Full = false;
        TVLRenderTables tables;
        // Destination coordinates are the area divided by S; with S = 2 an area 4..12 becomes
        // 2..6. The triangle filter averages each S x S block, and at scale 1 the pixels are
        // copied unfiltered.
        FWorkImage->RenderRectToTBitmapEx(
            *Dest, tables, nullptr, area.Left / S, area.Top / S, (area.Right - area.Left) / S,
            (area.Bottom - area.Top) / S, area.Left, area.Top, area.Right - area.Left,
            area.Bottom - area.Top, true, false, 255, S > 1 ? rfTriangle : rfNone, true, vlroCopy);
        return;
    }
}

// Draws the object again in the grey of its transparency onto the alpha work bitmap and moves
// that grey into the work bitmap's alpha channel over Area.
void TVistrelVect::DrawAlphaPass(TVLVObject& Object, int32_t hobj, int32_t S, bool ToImage,
                                 const TRect& Area) {
    std::array<TColor, 4> saved{};
    // The grey pass overwrites Drawn; the colour pass's bounds are restored afterwards so
    // compositing uses them.
    const TVLVDrawnBounds drawn = Object.Drawn;
    SwapAlphaColors(Object, saved, true);
    // AlphaPass true lets the drawing code change its behaviour, such as highlights writing grey
    // and memo pictures being left out.
    DrawObject(Object, hobj, true, S, nullptr, !ToImage, !ToImage, FWorkAlpha.get());
    SwapAlphaColors(Object, saved, false);
    Object.Drawn = drawn;
    TVLBitmap& alpha = *FWorkImage->GetAlphaChannel();
    for (int32_t y = Area.Top; y < Area.Bottom; ++y) {
        const uint8_t* src = Row24(*FWorkAlpha, y);
        uint8_t* dst = alpha.GetScanline(y);
        // All three channels hold the same grey, so the green byte alone gives the alpha.
        for (int32_t x = Area.Left; x < Area.Right; ++x)
            dst[x] = src[3 * static_cast<size_t>(x) + 1];
    }
}

// ---- One object --------------------------------------------------------------------------------

bool TVistrelVect::DrawObject(TVLVObject& Object, int32_t hobj, bool AlphaPass, int32_t S,
                              TVLBitmap* WorkImage, bool ZoomToClient, bool ClipToView,
                              TBitmap* Dest) {
    if (Dest == nullptr) return false;
    // The pen width is set to 1 on the object itself, not only for this draw.
    if (Object.Highlight) Object.PenWidth = 1;
    S = std::max(S, 1);
    // MapPoint, DrawLineLabel and DrawMemo read these fields, so they are valid only during this
    // call.
    FPaintToClient = ZoomToClient;
    FPaintScale = S;
    FAlphaPassDrawing = AlphaPass;
    // Zoom percentages become factors: 150 becomes 1.5, and with S = 2 it becomes 3.
    double zx = ZoomToClient ? ZoomX() / 100.0 : 1.0;
    double zy = ZoomToClient ? ZoomY() / 100.0 : 1.0;
    if (S > 1) {
        zx *= S;
        zy *= S;
    }
    auto mapX = [&](int32_t X) {
        return ClampCoord(int64_t{ZoomToClient ? BitmapToClientX(X) : X} * S);
    };
    auto mapY = [&](int32_t Y) {
        return ClampCoord(int64_t{ZoomToClient ? BitmapToClientY(Y) : Y} * S);
    };
    int32_t x1 = mapX(Object.X1), y1 = mapY(Object.Y1);
    int32_t x2 = mapX(Object.X2), y2 = mapY(Object.Y2);
    // A zoomed-in bitmap covers whole image pixels.
    if (Object.Kind == vlvkBitmap && ZoomToClient) {
        // The far corner moves to the last client pixel before the next image pixel: at zoom 4
        // with no offset, Y2 = 10 maps to 40 and becomes 44 - 1 = 43.
        if (zy > 1) y2 = mapY(Object.Y2 + 1) - 1;
        if (zx > 1) x2 = mapX(Object.X2 + 1) - 1;
    } else if (S > 1 && CoversArea(Object.Kind)) {
        // Supersampled, a box reaches to the far side of its last image pixel, as it does
        // unscaled; else it would lose half a pixel on its right and bottom.
        (Object.X2 >= Object.X1 ? x2 : x1) += S - 1;
        (Object.Y2 >= Object.Y1 ? y2 : y1) += S - 1;
    }
    // With ZoomObjectsWidth the pen follows the smaller zoom, rounded up and at least 1: pen 3 at
    // zoom 1.5 becomes 5; otherwise the stored width is used.
    const int32_t drawWidth =
        ZoomObjectsWidth
            ? static_cast<int32_t>(std::clamp(
                  std::ceil(std::max(1.0, std::min(zx, zy) * Object.PenWidth)), 1.0, 1e6))
            : Object.PenWidth;

    // Bounds are reset before the visibility test, so a hidden or clipped object reports nothing
    // drawn.
    Object.Drawn.Reset();
    Object.Drawn.Margin = drawWidth;
    if ((Object.Flags & vlvfVisible) == 0) return false;
    if (ClipToView) {
        // The visible part of the image, scaled by S; the object is skipped when its box, one
        // pixel larger, misses it.
        const TRect image{OffsetX() * S, OffsetY() * S, (OffsetX() + VisibleClientWidth()) * S,
                          (OffsetY() + VisibleClientHeight()) * S};
        TRect box = Ordered(x1, y1, x2, y2);
        box.Right += 1;
        box.Bottom += 1;
        if (!Overlaps(box, image)) return false;
    }

    // The off-screen paths take the transparency from the alpha pass.
    const int32_t alpha = AlphaPass || WorkImage != nullptr ? 255 : Object.Transparency;
    // Antialiasing is turned off while fast drag drawing is on.
    TVLCanvas canvas(Dest->Canvas(), ObjAntialias && !(FFastDrawing && FastDragDraw), true);
    canvas.Pen()->SetStyle(Object.PenStyle);
    canvas.Pen()->SetWidth(static_cast<float>(drawWidth));
    canvas.Pen()->SetMode(pmCopy);
    canvas.Pen()->SetColor(Object.PenColor);
    canvas.Pen()->SetAlpha(alpha);
    canvas.Brush()->SetAlpha(alpha);

    const TRect destRect{x1, y1, x2, y2};
    // Handlers receive the mapped box; after each event the box's corners are added to the bounds,
    // so content a handler draws inside the box is composited.
    auto fire = [&](const TVLDrawObjectEvent& Event, bool& Handled) {
        if (!Event) return;
        Event(this, hobj, Dest, destRect, AlphaPass, Handled);
        Object.Drawn.Extend(x1, y1);
        Object.Drawn.Extend(x2, y2);
    };
    bool handled = false;
    fire(OnBeforeDrawObject, handled);
    if (!handled) {
        const TVLVMappedObject mapped{x1, y1, x2, y2, zx, zy, drawWidth};
        DrawObjectKind(canvas, Object, hobj, AlphaPass, WorkImage, Dest, mapped);
        // Only colour passes drawn by this code are counted; an object a before-handler claims is
        // not.
        if (!AlphaPass) ++FDrawnObjects;
    }
    bool afterHandled = false;
    fire(OnAfterDrawObject, afterHandled);
    return true;
}

void TVistrelVect::SetObjectBrush(TVLCanvas& Canvas, const TVLVObject& Object) {
    SetCanvasBrush(Canvas, Object.BrushColor, Object.BrushStyle);
}

void TVistrelVect::DrawObjectKind(TVLCanvas& Canvas, TVLVObject& Object, int32_t hobj,
                                  bool AlphaPass, TVLBitmap* WorkImage, TBitmap* Dest,
                                  const TVLVMappedObject& M) {
    // box1 is one pixel larger because Rectangle and Ellipse leave out the right and bottom edges
    // of the rectangle they are given.
    const TRect box = Ordered(M.X1, M.Y1, M.X2, M.Y2);
    const TRect box1{box.Left, box.Top, box.Right + 1, box.Bottom + 1};
    TVLVDrawnBounds& bounds = Object.Drawn;
    switch (Object.Kind) {
    case vlvkLine:
    case vlvkLabelLine:
        SetObjectBrush(Canvas, Object);
        Canvas.DrawLine(M.X1, M.Y1, M.X2, M.Y2);
        bounds.Extend(M.X1, M.Y1);
        bounds.Extend(M.X2, M.Y2);
        DrawArrows(Canvas, Object, M);
        if (Object.Kind == vlvkLabelLine)
            DrawLineLabel(Canvas, Object, M.X1, M.Y1, M.X2, M.Y2, M.ZX, M.ZY);
        break;
    case vlvkBox:
        SetObjectBrush(Canvas, Object);
        Canvas.Pen()->SetLineJoin(0);
        // A highlight works on the destination's pixels directly instead of filling through the
        // canvas.
        if (Object.Highlight)
            HighlightRect(*Dest, box, Object.BrushColor, AlphaPass);
        else
            Canvas.Rectangle(box1);
        ExtendByRect(bounds, box1);
        break;
    case vlvkEllipse:
        SetObjectBrush(Canvas, Object);
        Canvas.Ellipse(box1);
        ExtendByRect(bounds, box1);
        break;
    case vlvkArc: {
        SetObjectBrush(Canvas, Object);
        // Angles are radians on the ellipse inside the box, y downwards: ArcStart 0 gives px = X1
        // + round(2*rx) = X2 at the middle height, the box's right middle point.
        const double rx = (M.X2 - M.X1) / 2.0, ry = (M.Y2 - M.Y1) / 2.0;
        auto px = [&](double A) { return M.X1 + RoundI(rx + std::cos(A) * rx); };
        auto py = [&](double A) { return M.Y1 + RoundI(ry + std::sin(A) * ry); };
        Canvas.Arc(box1.Left, box1.Top, box1.Right, box1.Bottom, px(Object.ArcStart),
                   py(Object.ArcStart), px(Object.ArcEnd), py(Object.ArcEnd));
        ExtendByRect(bounds, box1);
        break;
    }
    case vlvkBitmap:
        SetObjectBrush(Canvas, Object);
        DrawBitmapObject(Canvas, Object, WorkImage, Dest, M.X1, M.Y1, M.X2, M.Y2, M.DrawWidth);
        break;
    case vlvkText:
    case vlvkMemo:
        Canvas.Pen()->SetLineJoin(0);
        SetObjectBrush(Canvas, Object);
        // A memo's picture goes under its text and only in the colour pass; a draw width of 0
        // leaves it without a border.
        if (Object.Kind == vlvkMemo && Object.MemoBitmap && !AlphaPass &&
            GetObjBitmap(hobj) != nullptr)
            DrawBitmapObject(Canvas, Object, WorkImage, Dest, M.X1, M.Y1, M.X2, M.Y2, 0);
        DrawTextObject(Canvas, Object, hobj, M.X1, M.Y1, M.X2, M.Y2, M.ZX, M.ZY);
        break;
    case vlvkRuler: {
        Canvas.Pen()->SetLineJoin(0);
        SetObjectBrush(Canvas, Object);
        double ux = 1, uy = 1;
        // Length in ruler units: 300 by 400 image pixels at 0.1 unit per pixel gives hypot(30, 40)
        // = 50.
        ComputeUnitsPerPixel(ux, uy, Object.RulerUnit);
        const double length = std::hypot(std::abs(static_cast<double>(Object.X2) - Object.X1) * ux,
                                         std::abs(static_cast<double>(Object.Y2) - Object.Y1) * uy);
        DrawRuler(Canvas, M.X1, M.Y1, M.X2, M.Y2, Object.Font ? &*Object.Font : nullptr, bounds,
                  1.0 / M.ZX, 1.0 / M.ZY, Object.RulerType, M.DrawWidth, Object.PenColor,
                  Object.RulerUnit, length);
        break;
    }
    case vlvkPolyline:
        SetObjectBrush(Canvas, Object);
        Canvas.Pen()->SetLineJoin(2);
        DrawPolyline(Canvas, Object);
        break;
    case vlvkAngle: {
        Canvas.Pen()->SetLineJoin(0);
        SetObjectBrush(Canvas, Object);
        TPoint points[3];
        int32_t count = 0;
        // Points are read up to the first unplaced one, so count is 0..3.
        while (count < 3 && Object.AnglePoints[count].X != AngleUnplaced) {
            points[count] = MapPoint(Object.AnglePoints[count].X, Object.AnglePoints[count].Y);
            ++count;
        }
        DrawAngle(Canvas, points, count, Object.Font ? &*Object.Font : nullptr, M.ZY, bounds,
                  M.DrawWidth, Object.PenColor);
        break;
    }
    case vlvkUserObject:
        SetObjectBrush(Canvas, Object);
        // A user object draws itself; without an extension only the brush is set.
        if (Object.Extension)
            Object.Extension->Draw(Dest, M.X1, M.Y1, M.X2, M.Y2, M.ZX, M.ZY, AlphaPass);
        break;
    default:
        break;
    }
}

TPoint TVistrelVect::MapPoint(int32_t X, int32_t Y) {
    // Uses the scale and mapping DrawObject set for the current draw.
    const int32_t S = FPaintScale;
    if (!FPaintToClient) return TPoint{ClampCoord(int64_t{X} * S), ClampCoord(int64_t{Y} * S)};
    return TPoint{ClampCoord(int64_t{BitmapToClientX(X)} * S),
                  ClampCoord(int64_t{BitmapToClientY(Y)} * S)};
}

// A highlighted box marks what lies under it: every pixel ANDed with the colour; on the grey
// alpha work bitmap the pixels take the colour's grey level.
void TVistrelVect::HighlightRect(TBitmap& Dest, const TRect& Box, TColor Color, bool AlphaPass) {
    // Grown by one to include the box's right and bottom edges, then clipped to the destination.
    const TRect r = Intersected(TRect{Box.Left, Box.Top, Box.Right + 1, Box.Bottom + 1},
                                TRect{0, 0, Dest.Width(), Dest.Height()});
    // TColor keeps red in its low byte while a 24-bit row holds blue first, so the bytes are taken
    // in reverse to match p[0..2].
    const uint8_t b = (Color >> 16) & 0xFF, g = (Color >> 8) & 0xFF, red = Color & 0xFF;
    const uint8_t grey = GreyLevel(Color);
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = Row24(Dest, y) + 3 * static_cast<size_t>(r.Left);
        for (int32_t x = r.Left; x < r.Right; ++x, p += 3) {
            if (AlphaPass) {
                p[0] = p[1] = p[2] = grey;
            } else {
                p[0] &= b;
                p[1] &= g;
                p[2] &= red;
            }
        }
    }
}

void TVistrelVect::DrawPolyline(TVLCanvas& Canvas, TVLVObject& Object) {
    // Without a reference extent on either axis the points cannot be placed, and nothing is drawn.
    if (Object.RefX1 == Object.RefX2 && Object.RefY1 == Object.RefY2) return;
    if (Object.PolyPoints.empty()) return;
    // Points are stored in the reference frame RefX1..RefX2 and stretched onto X1..X2: with
    // reference 0..100 and X1..X2 of 50..250, sx is 2 and a point at 30 lands at 110. An axis with
    // no reference extent keeps a scale of 1.
    const double sx = Object.RefX2 != Object.RefX1
                          ? (static_cast<double>(Object.X2) - Object.X1) /
                                (static_cast<double>(Object.RefX2) - Object.RefX1)
                          : 1.0;
    const double sy = Object.RefY2 != Object.RefY1
                          ? (static_cast<double>(Object.Y2) - Object.Y1) /
                                (static_cast<double>(Object.RefY2) - Object.RefY1)
                          : 1.0;
    std::vector<TPoint> points;
    points.reserve(Object.PolyPoints.size());
    // ClientPoints are rebuilt on each draw as client positions without the scale S, for
    // DrawPolylineVertexMarks.
    Object.ClientPoints.clear();
    for (const TVLVPoint& p : Object.PolyPoints) {
        const int32_t ix = Object.X1 + RoundI((static_cast<double>(p.X) - Object.RefX1) * sx);
        const int32_t iy = Object.Y1 + RoundI((static_cast<double>(p.Y) - Object.RefY1) * sy);
        const TPoint mapped = MapPoint(ix, iy);
        points.push_back(mapped);
        Object.Drawn.Extend(mapped.X, mapped.Y);
        Object.ClientPoints.push_back({mapped.X / FPaintScale, mapped.Y / FPaintScale});
    }
    // Polygon and Polyline take the index of the last point, not the count.
    const auto high = static_cast<int32_t>(points.size()) - 1;
    if (Object.Closed)
        Canvas.Polygon(points.data(), high);
    else
        Canvas.Polyline(points.data(), high);
}

void TVistrelVect::DrawArrows(TVLCanvas& Canvas, TVLVObject& Object, const TVLVMappedObject& M) {
    auto shaped = [](uint8_t Shape) { return Shape == 1 || Shape == 2; };
    // Only shapes 1 and 2 are drawn; other values leave that end plain.
    if (!shaped(Object.BeginShape) && !shaped(Object.EndShape)) return;
    // The shapes are filled in the pen's colour; the brush is given back once both are drawn.
    const TColor brushColor = Canvas.Brush()->Color();
    const TBrushStyle brushStyle = Canvas.Brush()->Style();
    SetCanvasBrush(Canvas, Object.PenColor, bsSolid);
    // Length is scaled by the vertical zoom and width by the horizontal one.
    const int32_t length = RoundI(Object.ShapeLength * M.ZY);
    const int32_t width = RoundI(Object.ShapeWidth * M.ZX);
    // The begin shape sits at (X1, Y1) and points away from the other end; the end shape is the
    // mirror case.
    DrawArrow(Canvas, Object, Object.BeginShape, M.X1, M.Y1, M.X2, M.Y2, length, width);
    DrawArrow(Canvas, Object, Object.EndShape, M.X2, M.Y2, M.X1, M.Y1, length, width);
    SetCanvasBrush(Canvas, brushColor, brushStyle);
}

void TVistrelVect::DrawArrow(TVLCanvas& Canvas, TVLVObject& Object, uint8_t Shape, int32_t TX,
                             int32_t TY, int32_t OX, int32_t OY, int32_t Length, int32_t Width) {
    if (Shape != 1 && Shape != 2) return;
    // Direction from the tip towards the other end; a zero-length line has no direction and gets
    // no shape.
    const double dx = static_cast<double>(OX) - TX, dy = static_cast<double>(OY) - TY;
    const double d = std::hypot(dx, dy);
    if (d == 0) return;
    const double ux = dx / d, uy = dy / d;
    // The unit normal of the line.
    const double nx = -uy, ny = ux;
    const double h = Width / 2.0;
    const double bx = TX + ux * Length, by = TY + uy * Length;
    auto pt = [](double X, double Y) { return TPoint{RoundI(X), RoundI(Y)}; };
    TPoint tri[3];
    // Shape 1 puts the triangle's base across the tip and its apex Length inwards; shape 2 is the
    // usual arrowhead. With tip (0,0), other end (100,0), length 10 and width 6, shape 2 gives
    // (10,3), (10,-3) and (0,0).
    if (Shape == 1) {
        tri[0] = pt(TX + h * nx, TY + h * ny);
        tri[1] = pt(TX - h * nx, TY - h * ny);
        tri[2] = pt(bx, by);
    } else {
        tri[0] = pt(bx + h * nx, by + h * ny);
        tri[1] = pt(bx - h * nx, by - h * ny);
        tri[2] = pt(TX, TY);
    }
    // 2 is the index of the last point.
    Canvas.Polygon(tri, 2);
    for (const TPoint& p : tri)
        Object.Drawn.Extend(p.X, p.Y);
}

void TVistrelVect::DrawLineLabel(TVLCanvas& Canvas, TVLVObject& Object, int32_t X1, int32_t Y1,
                                 int32_t X2, int32_t Y2, double, double ZoomY) {
    if (Object.Text.empty()) return;
    int32_t ax = X1, ay = Y1, ox = X2, oy = Y2;
    // The label hangs at the start unless LabelAtEnd is 1.
    if (Object.LabelAtEnd == 1) {
        std::swap(ax, ox);
        std::swap(ay, oy);
    }
    TCanvas& canvas = *Canvas.Canvas();
    // The stored font height is scaled by the vertical zoom.
    ApplyMarkFont(*canvas.Font(), Object, RoundI(StoredFontHeight(Object) * ZoomY),
                  Object.PenColor);
    const String text = StrFromWindows1252(Object.Text);
    const int32_t W = Canvas.TextWidth(text), H = Canvas.TextHeight(text);
    // The box lies on the far side of the anchor from the other end: anchor (100,50), other end
    // (200,80) and text 40 by 12 give a box from (60,38) to (100,50).
    const int32_t left = ax < ox ? ax - W : ax;
    const int32_t top = ay < oy ? ay - H : ay;
    const TRect box{left, top, left + W, top + H};
    const double a = EscapementRadians(Object);
    int32_t hoff = 0, voff = 0;
    // With escapement the text origin moves so that the turned text stays inside the box; the
    // formulas use the box's W and H for each alignment.
    if (a != 0) {
        const double s = std::sin(a), c = std::cos(a);
        if (Object.Alignment == 0)
            hoff = std::abs(RoundI(s * H));
        else if (Object.Alignment == 1)
            hoff = RoundI(W - c * W);
        else
            hoff = RoundI(W - c * W - s * H) / 2;
        voff = RoundI(s * W + H - c * H) / 2;
    }
    Canvas.Brush()->SetColor(Object.LabelBrushColor);
    Canvas.Brush()->SetStyle(Object.LabelBrushStyle);
    // LabelBorder 0 draws no outline; 2 is a rounded box, 3 an ellipse H taller on each side, any
    // other value a rectangle.
    Canvas.Pen()->SetStyle(Object.LabelBorder != 0 ? psSolid : psClear);
    if (Object.LabelBorder == 2)
        Canvas.RoundRect(box.Left, box.Top, box.Right, box.Bottom, 10, 10);
    else if (Object.LabelBorder == 3)
        Canvas.Ellipse(box.Left, box.Top - H, box.Right, box.Bottom + H);
    else
        Canvas.Rectangle(box);
    // The background is drawn already; a clear brush keeps TextRect from painting it again.
    Canvas.Brush()->SetStyle(bsClear);
    Canvas.TextRect(box, left + hoff, top + voff, text);
    ExtendByRect(Object.Drawn, box);
    // The ellipse reaches H beyond the box above and below, so the bounds grow to match.
    if (Object.LabelBorder == 3) {
        Object.Drawn.Extend(box.Left, box.Top - H);
        Object.Drawn.Extend(box.Right, box.Bottom + H);
    }
    // The label box is stored in image coordinates: divided by the scale, then mapped back from
    // the client when drawing to screen.
    auto back = [&](int32_t V, bool Horizontal) {
        const int32_t v = V / FPaintScale;
        if (!FPaintToClient) return v;
        return Horizontal ? ClientToBitmapX(v) : ClientToBitmapY(v);
    };
    Object.LabelBox = TRect{back(box.Left, true), back(box.Top, false), back(box.Right, true),
                            back(box.Bottom, false)};
}

void TVistrelVect::DrawTextObject(TVLCanvas& Canvas, TVLVObject& Object, int32_t hobj, int32_t X1,
                                  int32_t Y1, int32_t X2, int32_t Y2, double ZoomX, double ZoomY) {
    // Only a frame is drawn for the object being edited, with a clear brush so the editor over it
    // stays visible.
    if (hobj >= 0 && hobj == FEditedObject) {
        // The editor shows the text.
        Canvas.Brush()->SetStyle(bsClear);
        Canvas.Rectangle(X1 - 1, Y1 - 1, X2 + 1, Y2 + 1);
        Object.Drawn.Extend(X1 - 1, Y1 - 1);
        Object.Drawn.Extend(X2 + 1, Y2 + 1);
        return;
    }
    if (Object.Kind == vlvkMemo) {
        DrawMemo(Canvas, Object, X1, Y1, X2, Y2, ZoomY);
        return;
    }
    TCanvas& canvas = *Canvas.Canvas();
    const int32_t stored = StoredFontHeight(Object);
    // Without a stored height the font takes the box height.
    ApplyMarkFont(*canvas.Font(), Object, stored != 0 ? RoundI(ZoomY * stored) : Y2 - Y1,
                  Object.PenColor);
    // Curve points and text take the curved path; an empty text is drawn as a plain box.
    if (Object.CurveCount() > 0 && !Object.Text.empty()) {
        DrawCurvedText(Canvas, Object, X1, Y1, X2, Y2);
        return;
    }
    const String text = StrFromWindows1252(Object.Text);
    const int32_t W = Canvas.TextWidth(text), H = Canvas.TextHeight(text);
    const int32_t boxW = X2 - X1, boxH = Y2 - Y1;
    const double a = EscapementRadians(Object), s = std::sin(a), c = std::cos(a);
    // Vertical centring including the turn: with no escapement, a box 40 high and text 12 high
    // give (40 - 12) / 2 = 14.
    const int32_t voff = RoundI(s * W + (boxH - c * H)) / 2;
    const bool framed = Object.PenStyle != psClear;
    // A visible frame keeps the text off it by the zoomed pen width plus one.
    const int32_t padding = framed ? RoundI(ZoomX * (Object.PenWidth + 1)) : 0;
    int32_t hoff;
    // Alignment 0 is left, 1 right and any other value centred: with no turn, box width 100 and
    // text width 60 centre at 20.
    if (Object.Alignment == 0)
        hoff = std::abs(RoundI(s * H)) + padding;
    else if (Object.Alignment == 1)
        hoff = RoundI(boxW - c * W) - padding;
    else
        hoff = RoundI(boxW - c * W - s * H) / 2;
    const TRect box{X1, Y1, X2, Y2};
    // The rectangle paints the background and frame with the object's brush and pen before the
    // text goes on top.
    Canvas.Rectangle(box);
    Canvas.Brush()->SetStyle(bsClear);
    Canvas.TextRect(box, X1 + hoff, Y1 + voff, text);
    ExtendByRect(Object.Drawn, box);
}

// Characters spaced evenly along the curve through the object's curve points, each turned to
// the curve angle or to its segment's direction.
void TVistrelVect::DrawCurvedText(TVLCanvas& Canvas, TVLVObject& Object, int32_t X1, int32_t Y1,
                                  int32_t X2, int32_t Y2) {
    const double boxW = static_cast<double>(X2) - X1, boxH = static_cast<double>(Y2) - Y1;
    std::vector<std::pair<double, double>> curve;
    // Curve points are fractions of the box: (0.5, 1) lies at the middle of the bottom edge,
    // relative to X1, Y1.
    for (const TVLVCurvePoint& p : Object.CurvePoints)
        curve.emplace_back(p.X * boxW, p.Y * boxH);
    double total = 0;
    for (size_t i = 1; i < curve.size(); ++i)
        total +=
            std::hypot(curve[i].first - curve[i - 1].first, curve[i].second - curve[i - 1].second);
    const String text = StrFromWindows1252(Object.Text);
    // Characters are spaced evenly over the curve's length: 200 pixels and 8 characters give 25;
    // the caller passes only non-empty text.
    const double spacing = std::nearbyint(total / static_cast<double>(text.size()));
    TFont& font = *Canvas.Canvas()->Font();
    const int32_t baseOrientation = font.Orientation();
    TEXTMETRICW metrics;
    int32_t lastAngle = INT32_MIN;
    size_t segment = 1, index = 0;
    double along = 0; // distance from the start of the current segment
    while (index < text.size() && segment < curve.size()) {
        const double sx = curve[segment - 1].first, sy = curve[segment - 1].second;
        const double dx = curve[segment].first - sx, dy = curve[segment].second - sy;
        const double len = std::hypot(dx, dy);
        // A position past the current segment carries the remainder into the next one; zero-length
        // segments are passed over.
        if (along > len || len == 0) {
            along -= len;
            ++segment;
            continue;
        }
        int32_t angle = Object.CurveAngle;
        // -10 makes each character follow its segment; angles are in tenths of a degree. A
        // near-vertical segment gives 2700 going down and 900 going up; dx = 10, dy = -10 gives
        // atan(1), that is 450.
        if (angle == -10) {
            if (std::abs(dx) < 0.01)
                angle = dy > 0 ? 2700 : 900;
            else
                angle = RoundI(
                    std::floor((std::atan(-dy / dx) + (dx < 0 ? Pi : 0)) * 1800.0 / Pi + 0.5));
        }
        // The orientation is set only when it differs from the last one set.
        if (angle != lastAngle) {
            font.SetOrientation(angle);
            lastAngle = angle;
        }
        const double t = along / len;
        const int32_t px = X1 + RoundI(sx + dx * t), py = Y1 + RoundI(sy + dy * t);
        const String ch = text.substr(index, 1);
        const int32_t w = Canvas.TextWidth(ch), h = Canvas.TextHeight(ch);
        // The ascent comes from the metrics of the font selected into the canvas, or the character
        // height when the call fails.
        const int32_t ascent =
            GetTextMetricsW(Canvas.Canvas()->SelectedHandle(), &metrics) ? metrics.tmAscent : h;
        // The point is the character's baseline centre: move to its cell's top-left corner
        // along the turned axes.
        const double ra = angle * Pi / 1800.0, ca = std::cos(ra), sa = std::sin(ra);
        const double left = px - w / 2.0 * ca - ascent * sa;
        const double top = py + w / 2.0 * sa - ascent * ca;
        Canvas.TextOut(RoundI(left), RoundI(top), ch);
        // A turned character can lie in any direction from its point, so the bounds take a square
        // of its larger side around it.
        const int32_t reach = std::max(w, h);
        Object.Drawn.Extend(px - reach, py - reach);
        Object.Drawn.Extend(px + reach, py + reach);
        ++index;
        along += spacing;
    }
    // The font's orientation is restored for whatever draws next.
    font.SetOrientation(baseOrientation);
}

void TVistrelVect::DrawMemo(TVLCanvas& Canvas, TVLVObject& Object, int32_t X1, int32_t Y1,
                            int32_t X2, int32_t Y2, double ZoomY) {
    TVLTextControl editor(nullptr);
    // The text and formats are moved into the editor and moved back after painting; in between the
    // object's own buffers are empty.
    editor.TextBuffer = std::move(Object.Text);
    editor.Formats = std::move(Object.Formats);
    editor.FormatIndices = std::move(Object.FormatIndices);
    editor.Zoom = ZoomY;
    // The memo takes the stored height unscaled; the editor applies Zoom itself.
    ApplyMarkFont(editor.Font, Object, StoredFontHeight(Object), Object.PenColor);
    editor.AlphaPass = FAlphaPassDrawing;
    ApplyMemoLayout(editor, Object);
    editor.ResetContent();
    const TRect box = Ordered(X1, Y1, X2, Y2);
    // The size passed is the object's unscaled size plus one, while the position is the mapped
    // corner.
    editor.PaintTo(Canvas, box.Left, box.Top, std::abs(Object.X2 - Object.X1) + 1,
                   std::abs(Object.Y2 - Object.Y1) + 1);
    Object.Text = std::move(editor.TextBuffer);
    Object.Formats = std::move(editor.Formats);
    Object.FormatIndices = std::move(editor.FormatIndices);
    ExtendByRect(Object.Drawn, TRect{box.Left, box.Top, box.Right + 1, box.Bottom + 1});
}

void TVistrelVect::DrawBitmapObject(TVLCanvas& Canvas, TVLVObject& Object, TVLBitmap* WorkImage,
                                    TBitmap* Dest, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                    int32_t DrawWidth) {
    // A slot outside the table counts as no picture.
    TVLBitmap* bitmap = Object.BitmapSlot >= 0 && Object.BitmapSlot < BitmapSlotCount()
                            ? FBitmaps[Object.BitmapSlot].Bitmap.get()
                            : nullptr;
    const TRect box = Ordered(X1, Y1, X2, Y2);
    const TRect box1{box.Left, box.Top, box.Right + 1, box.Bottom + 1};
    ExtendByRect(Object.Drawn, box1);
    // Without a picture a crossed rectangle marks the object's place.
    if (bitmap == nullptr || bitmap->IsEmpty()) {
        Canvas.DrawLine(X1, Y1, X2, Y2);
        Canvas.DrawLine(X1, Y2, X2, Y1);
        Canvas.Rectangle(box1);
        return;
    }
    TVLBitmap destImage;
    // The picture goes onto the work image when one is given, else onto a wrapper of Dest for the
    // border.
    TVLBitmap* target = WorkImage;
    if (target == nullptr) {
        destImage.EncapsulateTBitmap(Dest, false);
        target = &destImage;
    }
    // Bitmaps are stretched unfiltered while objects are being dragged.
    const TResampleFilter filter = FObjectDragging ? rfNone : BitmapResampleFilter;
    const int32_t w = box1.Right - box1.Left, h = box1.Bottom - box1.Top;
    if (WorkImage != nullptr) {
        // On the work image the transparency goes into the picture's alpha, which
        // DrawObjectOffscreen then uses instead of a grey pass.
        bitmap->StretchRectWithAlphaTo(*WorkImage, box.Left, box.Top, w, h, 0, 0,
                                       bitmap->GetWidth(), bitmap->GetHeight(), filter,
                                       Object.Transparency);
    } else {
        TVLRenderTables tables;
        bitmap->RenderRectToTBitmapEx(*Dest, tables, nullptr, box.Left, box.Top, w, h, 0, 0,
                                      bitmap->GetWidth(), bitmap->GetHeight(), true, false,
                                      Object.Transparency, filter, true, vlroCopy);
    }
    // The frame goes over the picture's edge pixels, so that an opaque picture does not hide
    // it.
    if (Object.BitmapBorder) DrawBitmapBorder(*target, box, DrawWidth, Object.PenColor);
}

// Rings 0 .. Width-1 inside the box, each its four edges, in the pen colour (opaque where the
// target has an alpha channel).
void TVistrelVect::DrawBitmapBorder(TVLBitmap& Target, const TRect& Box, int32_t Width,
                                    TColor Color) {
    const bool alpha = Target.HasAlphaChannel();
    auto line = [&](int32_t XA, int32_t YA, int32_t XB, int32_t YB) {
        Target.FillRect(XA, YA, XB, YB, Color);
        if (alpha) Target.GetAlphaChannel()->FillRect(XA, YA, XB, YB, 255);
    };
    // Ring k lies k pixels inside the box; with width 3 and a box from 10 to 20 the rings run
    // 10..20, 11..19 and 12..18, and they stop once they would cross.
    for (int32_t k = 0; k < Width; ++k) {
        const int32_t l = Box.Left + k, t = Box.Top + k, r = Box.Right - k, b = Box.Bottom - k;
        if (l > r || t > b) break;
        line(l, t, r, t);
        line(l, b, r, b);
        line(l, t, l, b);
        line(r, t, r, b);
    }
}

// ---- Grips -------------------------------------------------------------------------------------

void TVistrelVect::DrawObjectGrips(TCanvas* Canvas) {
    // Grips are drawn in client coordinates at scale 1, over the composed picture.
    if (Canvas == nullptr || FSelected.empty()) return;
    TVLCanvas canvas(Canvas, true, true);
    const TRect image{OffsetX(), OffsetY(), OffsetX() + VisibleClientWidth(),
                      OffsetY() + VisibleClientHeight()};
    for (int32_t hobj : FSelected) {
        const TVLVObject* object = GetObjectRecord(hobj);
        if (object == nullptr) continue;
        const int32_t x1 = BitmapToClientX(object->X1), y1 = BitmapToClientY(object->Y1);
        const int32_t x2 = BitmapToClientX(object->X2), y2 = BitmapToClientY(object->Y2);
        TRect box = Ordered(x1, y1, x2, y2);
        box.Right += 1;
        box.Bottom += 1;
        // Objects off the view or without vlvfSelectable get no grips.
        if (!Overlaps(box, image) || (object->Flags & vlvfSelectable) == 0) continue;
        // An angle has a grip at each placed point instead of at its box.
        if (object->Kind == vlvkAngle) {
            for (const TVLVPoint& p : object->AnglePoints)
                if (p.X != AngleUnplaced)
                    DrawGrip(canvas, BitmapToClientX(p.X), BitmapToClientY(p.Y), false);
        } else {
            DrawGrip(canvas, x1, y1, false);
            DrawGrip(canvas, x2, y2, false);
            const TVLVObjectKind k = object->Kind;
            // Lines, rulers and label lines have grips at their two ends only; other kinds also
            // get the other two corners and the four edge middles.
            if (k != vlvkLine && k != vlvkRuler && k != vlvkLabelLine) {
                const int32_t mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
                const TPoint others[6] = {{x2, y1}, {x1, y2}, {mx, y1},
                                          {x2, my}, {mx, y2}, {x1, my}};
                for (const TPoint& p : others)
                    DrawGrip(canvas, p.X, p.Y, false);
            }
        }
        // The centre grip is a diamond at the middle of the box's pixels.
        if (ObjCenterGrip)
            DrawGrip(canvas, (box.Left + box.Right - 1) / 2, (box.Top + box.Bottom - 1) / 2, true);
    }
}

void TVistrelVect::DrawGrip(TVLCanvas& Canvas, int32_t X, int32_t Y, bool Center) {
    int32_t s = ObjGripSize;
    TGraphic* picture = FGripImage ? FGripImage->Graphic() : nullptr;
    // A grip picture is centred on the point, and ObjGripSize becomes half its larger side, so
    // diamonds and any use of the size match the picture.
    if (picture != nullptr && !picture->Empty()) {
        Canvas.Canvas()->Draw(X - picture->Width() / 2, Y - picture->Height() / 2, picture);
        s = std::max(picture->Width(), picture->Height()) / 2;
        ObjGripSize = s;
    } else {
        Canvas.Pen()->SetWidth(static_cast<float>(FGripPen->Width()));
        Canvas.Pen()->SetColor(FGripPen->Color());
        Canvas.Pen()->SetStyle(FGripPen->Style());
        Canvas.Pen()->SetMode(FGripPen->Mode());
        // Grips drawn from the pen and brush settings are partly see-through.
        Canvas.Pen()->SetAlpha(180);
        Canvas.Brush()->SetColor(FGripBrush->Color());
        Canvas.Brush()->SetStyle(FGripBrush->Style());
        Canvas.Brush()->SetAlpha(180);
        // A centre grip gets only the diamond; ObjGripShape 0 gives a square and any other value a
        // circle, s pixels each way.
        if (!Center) {
            if (ObjGripShape == 0)
                Canvas.Rectangle(X - s, Y - s, X + s, Y + s);
            else
                Canvas.Ellipse(X - s, Y - s, X + s, Y + s);
        }
    }
    if (!Center) return;
    Canvas.Pen()->SetWidth(1);
    const TPoint diamond[5] = {{X, Y - s}, {X + s, Y}, {X, Y + s}, {X - s, Y}, {X, Y - s}};
    // Four is the last point's index, so the fifth point closes the diamond.
    Canvas.Polyline(diamond, 4);
}

void TVistrelVect::DrawPolylineVertexMarks(TCanvas& Canvas) {
    // Marks are shown only while polyline editing is on and exactly one object is selected.
    if ((VectorInteract & vliEditPolyline) == 0 || FSelected.size() != 1) return;
    const TVLVObject* object = GetObjectRecord(FSelected.front());
    if (object == nullptr || object->Kind != vlvkPolyline) return;
    TVLCanvas canvas(&Canvas, true, true);
    canvas.Brush()->SetColor(clRed);
    canvas.Brush()->SetStyle(bsSolid);
    canvas.Pen()->SetColor(clBlack);
    canvas.Pen()->SetStyle(psSolid);
    canvas.Pen()->SetWidth(1);
    // ClientPoints come from the last DrawPolyline of the object; each mark is a red dot three
    // pixels each way.
    for (const TPoint& p : object->ClientPoints)
        canvas.Ellipse(p.X - 3, p.Y - 3, p.X + 3, p.Y + 3);
}
