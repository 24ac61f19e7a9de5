// Background styles and wallpaper of the views: the painter of the 14 styles, the chessboard of
// transparent pictures, the gradient and the wallpaper picture.
#include "imaging/view/ViewBackground.h"

#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLWindowHelpers.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Gdi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The default case of DrawViewBackground indexes this table by the style value capped at 6, so any
// style value above 6 that reaches that case gets bsDiagCross.
constexpr TBrushStyle HatchBrushes[7] = {bsSolid,     bsHorizontal, bsVertical, bsFDiagonal,
                                         bsBDiagonal, bsCross,      bsDiagCross};

// Resolves system colours first, then inverts each of the three colour bytes; for example red
// 0x0000FF becomes 0xFFFF00.
TColor Complement(TColor Color) {
    return ~ColorToRGB(Color) & 0xFFFFFF;
}

// Leaves the brush colour and style set on the canvas, so later drawing on the same canvas
// inherits them.
void FillArea(TCanvas* Canvas, const TRect& Area, TColor Color, TBrushStyle Style) {
    Canvas->Brush()->SetColor(Color);
    Canvas->Brush()->SetStyle(Style);
    Canvas->FillRect(Area);
}

// Does not normalise: rectangles that do not overlap give Left > Right or Top > Bottom, which
// callers catch with IsEmpty or with loops that never run.
TRect Intersect(const TRect& A, const TRect& B) {
    return TRect{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
                 std::min(A.Bottom, B.Bottom)};
}

// Writes the squares straight into the 24-bit bitmap, only where R meets the bitmap and the
// canvas's clip: a rectangle wider than either never writes past a row's end.
void DirectChessboard(TCanvas* Canvas, TBitmap* Bitmap, const TRect& R, int32_t S, TColor Color) {
    TVLRGB first, second;
    ColorToRGBTriple(Color, first);
    ColorToRGBTriple(Complement(Color), second);
    const TRect box =
        Intersect(Intersect(R, TRect{0, 0, Bitmap->Width(), Bitmap->Height()}), Canvas->ClipRect());
    for (int32_t y = box.Top; y < box.Bottom; ++y) {
        // The cast to TVLRGB relies on the 24-bit pixel format that Chessboard checks before
        // choosing this path.
        auto* row = static_cast<TVLRGB*>(Bitmap->ScanLine(y));
        // Parity is counted from R's origin, not from the clipped box, so clipping never shifts
        // the pattern; with S = 8 and R.Top = 0, row 10 is in band 1 (odd).
        const bool oddBand = ((y - R.Top) / S) % 2 != 0;
        for (int32_t x = box.Left; x < box.Right; ++x) {
            // A square gets the complement when its column parity differs from its band parity, so
            // R's top-left square gets Color itself.
            const bool odd = (((x - R.Left) / S) % 2 != 0) != oddBand;
            row[x] = odd ? second : first;
        }
    }
}

// Here the top-left square gets the complement: useColor starts false in band 0, and each band
// starts with the colour opposite to the previous band.
void BrushChessboard(TCanvas* Canvas, const TRect& R, int32_t S, TColor Color, TBrushStyle Brush) {
    const TColor other = Complement(Color);
    Canvas->Brush()->SetStyle(Brush);
    int32_t band = 0;
    for (int32_t y = R.Top; y < R.Bottom; y += S, ++band) {
        bool useColor = band % 2 != 0;
        for (int32_t x = R.Left; x < R.Right; x += S) {
            Canvas->Brush()->SetColor(useColor ? Color : other);
            // Clips the last square of each row and band to R; for example, with R 20 wide and S =
            // 8, the squares start at 0, 8 and 16, and the last one is cut to 16..20.
            Canvas->FillRect(Intersect(TRect{x, y, x + S, y + S}, R));
            useColor = !useColor;
        }
    }
}

void Chessboard(TCanvas* Canvas, TBitmap* Bitmap, const TRect& R, int32_t S, TColor Color,
                TBrushStyle Brush) {
    // S <= 0 would divide by zero in the direct path and never advance the brush loops.
    if (S <= 0 || R.IsEmpty()) return;
    // Writing pixels directly is only possible for a solid fill of a 24-bit bitmap; hatch brushes
    // need the canvas.
    if (Bitmap != nullptr && Brush == bsSolid && Bitmap->PixelFormat() == pf24bit)
        DirectChessboard(Canvas, Bitmap, R, S, Color);
    else
        BrushChessboard(Canvas, R, S, Color, Brush);
}

void WallPaperOver(TCanvas* Canvas, TBitmap* WallPaper, TVLWallPaperStyle Style, int32_t W,
                   int32_t H) {
    // Without this guard, a zero-sized wallpaper would make the tile loops step by 0 forever.
    if (WallPaper == nullptr || WallPaper->Width() <= 0 || WallPaper->Height() <= 0) return;
    switch (Style) {
    case vlwoNormal:
        // Normal draws at (0, 0) at the picture's own size; W and H are used only by stretch and
        // tile.
        Canvas->Draw(0, 0, WallPaper);
        break;
    case vlwoStretch:
        Canvas->StretchDraw(TRect{0, 0, W, H}, WallPaper);
        break;
    case vlwoTile:
        // Tiles start at (0, 0), and the last tile in each row and column is drawn whole, so it
        // can reach past W or H.
        for (int32_t y = 0; y < H; y += WallPaper->Height())
            for (int32_t x = 0; x < W; x += WallPaper->Width())
                Canvas->Draw(x, y, WallPaper);
        break;
    }
}

// Copies Pixels, a row of the fill's pixel value at least Box's width, into each row of Box.
void FillBox(TVLBitmap& Bitmap, const TRect& Box, const std::vector<TVLRGB>& Pixels) {
    // Box must lie inside the bitmap, and Pixels must hold at least Box.Width() entries;
    // FillSolidAround ensures both.
    if (Box.IsEmpty()) return;
    const size_t bytes = static_cast<size_t>(Box.Width()) * sizeof(TVLRGB);
    for (int32_t y = Box.Top; y < Box.Bottom; ++y)
        std::memcpy(Bitmap.GetScanline(y) + static_cast<size_t>(Box.Left) * sizeof(TVLRGB),
                    Pixels.data(), bytes);
}

} // namespace

// Fills Area, clipped to the bitmap, except Hidden, using four bands; with area 0,0,100,80 and
// hidden 20,10,60,50 the bands are full width above y = 10, 0..20 and 60..100 between y = 10 and
// 50, and full width below y = 50.
void FillSolidAround(TVLBitmap& Bitmap, TColor Color, const TRect& Area, const TRect& Hidden) {
    const TRect area = Intersect(Area, TRect{0, 0, Bitmap.GetWidth(), Bitmap.GetHeight()});
    if (area.IsEmpty()) return;
    TVLRGB pixel;
    ColorToRGBTriple(Color, pixel);
    // One row at the full area width serves every band, since no band is wider than the area.
    const std::vector<TVLRGB> pixels(static_cast<size_t>(area.Width()), pixel);
    TRect hidden = Intersect(Hidden, area);
    // With nothing to leave out, a zero-size rectangle at the area's bottom left makes the top
    // band cover the whole area and leaves the other three empty.
    if (hidden.IsEmpty()) hidden = TRect{area.Left, area.Bottom, area.Left, area.Bottom};
    FillBox(Bitmap, TRect{area.Left, area.Top, area.Right, hidden.Top}, pixels);
    FillBox(Bitmap, TRect{area.Left, hidden.Top, hidden.Left, hidden.Bottom}, pixels);
    FillBox(Bitmap, TRect{hidden.Right, hidden.Top, area.Right, hidden.Bottom}, pixels);
    FillBox(Bitmap, TRect{area.Left, hidden.Bottom, area.Right, area.Bottom}, pixels);
}

bool GradientFillRect(const TRect& Rect, HDC DC, TColor TopColor, TColor BottomColor,
                      bool Vertical) {
    const auto vertex = [](int32_t X, int32_t Y, TColor Color) {
        const TColor c = ColorToRGB(Color);
        TRIVERTEX v;
        v.x = X;
        v.y = Y;
        // TColor keeps red in the low byte; each 8-bit channel is shifted into the high byte of
        // the 16-bit vertex value, so 255 becomes 0xFF00.
        v.Red = static_cast<uint16_t>((c & 0xFF) << 8);
        v.Green = static_cast<uint16_t>(((c >> 8) & 0xFF) << 8);
        v.Blue = static_cast<uint16_t>(((c >> 16) & 0xFF) << 8);
        return v;
    };
    const TRIVERTEX vertices[2] = {vertex(Rect.Left, Rect.Top, TopColor),
                                   vertex(Rect.Right, Rect.Bottom, BottomColor)};
    // A single rectangle from vertex 0 (top left) to vertex 1 (bottom right); the flag chooses
    // whether the colour runs top to bottom or left to right.
    const GRADIENT_RECT mesh{0, 1};
    return GradientFill(DC, vertices, 2, &mesh, 1,
                        Vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

void DrawViewBackground(TComponentState State, TCanvas* Canvas, TBitmap* Bitmap,
                        TVLBackgroundStyle Style, TColor Color, int32_t AreaLeft, int32_t AreaTop,
                        int32_t AreaWidth, int32_t AreaHeight, int32_t ImageLeft, int32_t ImageTop,
                        int32_t ImageRight, int32_t ImageBottom, int32_t ChessSize,
                        TBrushStyle ChessBrush, TColor GradientEnd, TBitmap* WallPaper,
                        TVLWallPaperStyle WallPaperStyle) {
    const TRect area{AreaLeft, AreaTop, AreaLeft + AreaWidth, AreaTop + AreaHeight};
    const TRect image{ImageLeft, ImageTop, ImageRight, ImageBottom};
    const bool designing = (State & csDesigning) != 0;
    // Edges and shadows are drawn only around a picture at least 2 x 2 pixels.
    const bool sizable = ImageRight - ImageLeft >= 2 && ImageBottom - ImageTop >= 2;
    // The wallpaper always starts at the canvas's (0, 0), not at AreaLeft and AreaTop; only its
    // tile or stretch extent changes with the style.
    int32_t paperW = AreaWidth, paperH = AreaHeight;
    switch (Style) {
    case vlbsChessboard:
        Chessboard(Canvas, Bitmap, area, ChessSize, Color, ChessBrush);
        break;
    case vlbsDiagonals:
        FillArea(Canvas, area, Color, bsSolid);
        Canvas->Pen()->SetColor(Complement(Color));
        Canvas->Pen()->SetStyle(psSolid);
        Canvas->MoveTo(area.Left, area.Top);
        Canvas->LineTo(area.Right, area.Bottom);
        Canvas->MoveTo(area.Right, area.Top);
        Canvas->LineTo(area.Left, area.Bottom);
        break;
    case vlbsCropped:
        // At design time the cropped and soft-shadow styles just fill with Color.
        if (designing) {
            FillArea(Canvas, area, Color, bsSolid);
            break;
        }
        FillArea(Canvas, area, clBtnFace, bsSolid);
        if (sizable) {
            // The sunken edge sits outside the picture, widened by EdgeWidth and EdgeHeight on
            // each side, over a button-face fill.
            TRect edge{ImageLeft - EdgeWidth, ImageTop - EdgeHeight, ImageRight + EdgeWidth,
                       ImageBottom + EdgeHeight};
            DrawEdge(Canvas->Handle(), &edge, EDGE_SUNKEN, BF_RECT);
        }
        break;
    case vlbsCropShadow:
        FillArea(Canvas, area, Color, bsSolid);
        if (designing || !sizable) break;
        DrawRightShadow(Canvas, Bitmap, ImageRight, ImageTop, ImageRight + 5, ImageBottom + 3, 2,
                        Color);
        DrawBottomShadow(Canvas, Bitmap, ImageLeft, ImageBottom, ImageRight + 4, ImageBottom + 5, 2,
                         Color);
        break;
    case vlbsGradient:
        GradientFillRect(area, Canvas->Handle(), Color, GradientEnd, true);
        break;
    case vlbsSoftShadow:
        if (designing) {
            FillArea(Canvas, area, Color, bsSolid);
            break;
        }
        // Without a bitmap this style fills nothing, though the wallpaper is still drawn.
        if (Bitmap == nullptr) break;
        FillArea(Canvas, area, Color, bsSolid);
        if (sizable) DrawSoftShadow(Bitmap, ImageLeft, ImageTop, ImageRight, ImageBottom, Color);
        break;
    case vlbsPhotoLike:
        FillArea(Canvas, area, 0xB0B0B0, bsSolid);
        Canvas->Pen()->SetColor(clBlack);
        Canvas->Pen()->SetStyle(psSolid);
        Canvas->Pen()->SetMode(pmCopy);
        Canvas->Brush()->SetStyle(bsClear);
        // With a clear brush, this draws a black one-pixel frame just outside the picture on the
        // grey surround; the chessboard then covers only the picture rectangle.
        Canvas->Rectangle(ImageLeft - 1, ImageTop - 1, ImageRight + 1, ImageBottom + 1);
        Chessboard(Canvas, Bitmap, image, ChessSize, Color, ChessBrush);
        // The wallpaper is stretched or tiled to the picture's size, still from (0, 0).
        paperW = image.Width();
        paperH = image.Height();
        break;
    default:
        FillArea(Canvas, area, Color, HatchBrushes[std::min<int>(Style, 6)]);
        break;
    }
    WallPaperOver(Canvas, WallPaper, WallPaperStyle, paperW, paperH);
}

// ---- The view's background settings -------------------------------------------------------

void TVistrelView::SetWallPaperStyle(TVLWallPaperStyle Value) {
    // Repaints only when the style actually changes.
    if (Value == FWallPaperStyle) return;
    FWallPaperStyle = Value;
    Update();
}

void TVistrelView::SetWallPaper(TBitmap* Value) {
    if (Value == nullptr) {
        FWallPaper.reset();
    } else {
        // Reuses the view's own bitmap once it exists and passes Value to CopyTBitmap into it;
        // nullptr drops the view's bitmap. Update runs in both cases.
        if (!FWallPaper) FWallPaper = std::make_unique<TBitmap>();
        CopyTBitmap(*Value, *FWallPaper);
    }
    Update();
}

// Does not call Update, so the new size and brush show only at the next paint.
void TVistrelView::SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle) {
    FChessboardSize = Size;
    FChessboardBrushStyle = BrushStyle;
}

void TVistrelView::PaintBackgroundTo(TCanvas* Canvas) {
    // Passes no bitmap and an all-zero picture rectangle, so the chessboard uses brushes, the
    // soft-shadow style fills nothing, and the edges and shadows that need a picture are skipped.
    DrawViewBackground(ComponentState(), Canvas, nullptr, BackgroundStyle(), Background(), 0, 0,
                       Width(), Height(), 0, 0, 0, 0, FChessboardSize, FChessboardBrushStyle,
                       GradientEndColor, FWallPaper.get(), FWallPaperStyle);
}
