// Painting of the multi-image view: background and wallpaper, then every visible cell with its
// picture, captions, frames and selection mark into the back buffer, which goes to the window in
// one copy. Painting also drives loading: visible cells without a picture ask for it, cells after
// the visible range are requested ahead, and pictures far from it are released.
#include "imaging/views/VLMView.h"

#include "imaging/core/VLCanvas.h"
#include "imaging/core/VLConvolve.h"
#include "imaging/core/VLGaussianBlur.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLRender.h"
#include "imaging/core/VLWindowHelpers.h"
#include "imaging/proc/VLWholeImage.h"
#include "imaging/view/ViewBackground.h"
#include "platform/gfx/Gdi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

String FitMViewCaption(TCanvas& Canvas, const String& Caption, int32_t MaxWidth, uint8_t Side) {
    String fitted = Caption;
    if (Side > 1) return fitted;
    const int32_t length = static_cast<int32_t>(Caption.size());
    for (int32_t k = 2; Canvas.TextWidth(fitted) > MaxWidth && fitted.size() >= 2; ++k) {
        // The end side drops 2, 3, ... characters, the start side 1, 2, ...
        const int32_t drop = Side == 0 ? k : k - 1;
        if (drop >= length) break;
        fitted =
            Side == 0 ? Caption.substr(0, length - drop) + u"..." : u"..." + Caption.substr(drop);
    }
    return fitted;
}

// One cell being drawn: its place in the back buffer and, once drawn, its picture's.
struct TVistrelMView::TCellPaint {
    TBitmap* Dest;
    TCanvas* Canvas;
    TVLMImageRecord* Record;
    int32_t Index;
    bool Selected;
    // Cell corner and size, picture-area height, bottom-caption height.
    int32_t L, T, CW, CH, AH, BH;
    // The drawn picture; DW = 0 while none is drawn.
    int32_t PX = 0, PY = 0, DW = 0, DH = 0;
    // The whole cell, and whether everything drawn so far stayed inside it.
    TRect Box{0, 0, 0, 0};
    bool Inside = true;
    void NoteDrawn(const TRect& Drawn) {
        if (Drawn.Left < Box.Left || Drawn.Top < Box.Top || Drawn.Right > Box.Right ||
            Drawn.Bottom > Box.Bottom)
            Inside = false;
    }
};

namespace {

// Longest wait for the back buffer the starter is making; a paint makes its own after it. About
// what making one costs, so that a starter kept from the processor (or from the view's lock by a
// caller of this paint) delays the paint no more than making its own buffer would.
constexpr uint32_t BufferWaitMs = 30;

// Wraps the rows of a stored image (bottom row first) with its alpha rows, without copying.
void WrapStoredRows(TVLBitmap& Wrapper, uint8_t* Bits, uint8_t* AlphaBits, int32_t Width,
                    int32_t Height, TVLPixelFormat Format) {
    Wrapper.EncapsulateMemory(Bits, Width, Height, Format, true);
    if (AlphaBits == nullptr) return;
    auto alpha = std::make_unique<TVLBitmap>();
    alpha->IsAlpha = true;
    alpha->EncapsulateMemory(AlphaBits, Width, Height, TVLPixelFormat::vl8g, true);
    alpha->Full = false;
    Wrapper.AttachAlphaChannel(std::move(alpha));
}

void RenderWhole(TVLBitmap& Source, TBitmap& Dest, int32_t X, int32_t Y, bool UseAlpha) {
    TVLRenderTables tables;
    const int32_t w = Source.GetWidth(), h = Source.GetHeight();
    Source.RenderRectToTBitmapEx(Dest, tables, nullptr, X, Y, w, h, 0, 0, w, h, UseAlpha, false,
                                 255, rfNone, true, vlroCopy);
}

// The drawn size and place of a w x h picture in the cell.
void PlacePicture(int32_t W, int32_t H, bool Enlarge, int32_t UpperGap, int32_t& DW, int32_t& DH,
                  int32_t& PX, int32_t& PY, int32_t L, int32_t T, int32_t CW, int32_t AH) {
    DW = W;
    DH = H;
    if (Enlarge || W > CW || H > AH) FitKeepingAspect(W, H, CW, AH, DW, DH);
    PX = L + std::abs(CW - DW) / 2;
    PY = T + std::abs(AH - DH) / 2 + UpperGap;
}

} // namespace

void TVistrelMView::Paint() {
    if (FPaintLock > 0 || !HandleAllocated()) return;
    const int32_t width = ClientWidth(), height = ClientHeight();
    if (width <= 0 || height <= 0) return;
    if (FBackBuffer->Width() != width || FBackBuffer->Height() != height)
        SizeBackBuffer(width, height);
    const bool cellsOnly = PaintBackBuffer(*FBackBuffer);
    CopyToWindow(*FBackBuffer, cellsOnly);
}

void TVistrelMView::WantBackBuffer() {
    if (!FStarter || !HandleAllocated() || ClientWidth() <= 0 || ClientHeight() <= 0) return;
    TCriticalSectionLock lock(FLock);
    FBufferWanted = TBufferSize{ClientWidth(), ClientHeight()};
    FStarter->Resume();
}

// A buffer made afresh, not resized: resizing would copy the old rows into the new one. A buffer
// of the size that the starter is making is waited for, which takes less than making another;
// one it has not begun is left to this paint. The wait is bounded, as a paint may come from a
// caller holding the view's lock, which the starter needs to hand the buffer over.
void TVistrelMView::SizeBackBuffer(int32_t Width, int32_t Height) {
    const TBufferSize size{Width, Height};
    bool making = false;
    {
        TCriticalSectionLock lock(FLock);
        if (FBufferWanted == size) FBufferWanted.reset();
        making = FBufferMaking == size;
        if (making) FBufferMade.ResetEvent();
    }
    if (making) FBufferMade.WaitFor(BufferWaitMs);
    std::unique_ptr<TBitmap> buffer;
    {
        TCriticalSectionLock lock(FLock);
        if (FPreparedBuffer && FPreparedBuffer->Width() == Width &&
            FPreparedBuffer->Height() == Height)
            buffer = std::move(FPreparedBuffer);
    }
    if (!buffer) {
        buffer = std::make_unique<TBitmap>();
        buffer->SetPixelFormat(pf24bit);
        buffer->SetSize(Width, Height);
    }
    FBackBuffer = std::move(buffer);
    FBufferFrame.reset();
    FWindowHolds = nullptr;
}

// The window keeps what the last copy put there: its surface is made anew when its size changes,
// the view does not let it be erased, and only a transition draws into it besides. When it holds
// the whole last buffer and only cells changed since, those cells are all that goes, so that a
// large view does not convert all of its pixels to the window's layout for a few new cells.
void TVistrelMView::CopyToWindow(TBitmap& Buffer, bool CellsOnly) {
    const HDC window = Canvas()->Handle(), source = Buffer.Canvas()->Handle();
    const int32_t width = Buffer.Width(), height = Buffer.Height();
    TRect clip{};
    const bool whole = GetClipBox(window, &clip) == SIMPLEREGION && clip.Left <= 0 &&
                       clip.Top <= 0 && clip.Right >= width && clip.Bottom >= height;
    const bool held = whole && CellsOnly && window == FWindowHolds && !FTransition->Running();
    // True-colour screens only here: no palette to realise, no halftone stretch.
    if (held) {
        for (const TRect& cell : FDamage) {
            const int32_t left = std::max(cell.Left, 0), top = std::max(cell.Top, 0);
            const int32_t right = std::min(cell.Right, width),
                          bottom = std::min(cell.Bottom, height);
            if (left < right && top < bottom)
                BitBlt(window, left, top, right - left, bottom - top, source, left, top, SRCCOPY);
        }
    } else {
        BitBlt(window, 0, 0, width, height, source, 0, 0, SRCCOPY);
    }
    // A copy clipped to a part leaves the rest of the window as it was.
    FWindowHolds = whole ? window : nullptr;
    FDamage.clear();
}

TVistrelMView::TBufferFrame TVistrelMView::BufferFrame(TBitmap& Buffer) {
    return {Buffer.Width(), Buffer.Height(), FViewX,      FViewY,
            ImageCount(),   FLayoutSerial,   Background()};
}

bool TVistrelMView::CanUpdateBuffer() {
    const TGraphic* wallPaper = FWallPaper->Graphic();
    const bool hostDraws = OnBeforeImageDraw || OnImageDraw || OnBeforeImageDrawEx || OnImageDraw2;
    return FBackgroundStyle == vlbsSolid && (wallPaper == nullptr || wallPaper->Empty()) &&
           FDisplayMode == mdGrid && !FPlaying && !hostDraws && FThumbnailsBorderWidth <= 0;
}

// A paint whose frame is the last one's copies only the cells whose drawing is not in the buffer
// yet; should a cell have to be drawn in place after all, or the frame change while painting
// (an unreadable image removed), the whole buffer is painted again.
bool TVistrelMView::PaintBackBuffer(TBitmap& Buffer) {
    const bool updatable = CanUpdateBuffer();
    FDamage.clear();
    const TBufferFrame frame = BufferFrame(Buffer);
    FPaintingBuffer = &Buffer;
    FUpdateBuffer = updatable && FBufferFrame == frame;
    FBufferKeepable = updatable;
    FUpdateFailed = false;
    PaintTo(&Buffer);
    if (FUpdateBuffer && (FUpdateFailed || !(BufferFrame(Buffer) == frame))) {
        FUpdateBuffer = false;
        FBufferKeepable = updatable;
        PaintTo(&Buffer);
    }
    const bool cellsOnly = FUpdateBuffer;
    FPaintingBuffer = nullptr;
    FUpdateBuffer = false;
    if (FBufferKeepable)
        FBufferFrame = BufferFrame(Buffer);
    else
        FBufferFrame.reset();
    return cellsOnly;
}

void TVistrelMView::NoteDrawnInPlace(TBitmap* Dest, TVLMImageRecord& Record) {
    if (Dest != FPaintingBuffer) return;
    Record.PaintedSerial = 0;
    FBufferKeepable = false;
    FUpdateFailed = true;
}

void TVistrelMView::PaintWallPaper(TCanvas& Canvas) {
    TGraphic* graphic = FWallPaper->Graphic();
    if (graphic == nullptr || graphic->Empty()) return;
    const int32_t width = ClientWidth(), height = ClientHeight();
    switch (FWallPaperStyle) {
    case vlwoNormal:
        Canvas.Draw(0, 0, graphic);
        break;
    case vlwoStretch:
        graphic->Draw(Canvas, Rect(0, 0, width, height));
        break;
    case vlwoTile:
        for (int32_t y = 0; y < height; y += graphic->Height())
            for (int32_t x = 0; x < width; x += graphic->Width())
                Canvas.Draw(x, y, graphic);
        break;
    }
}

void TVistrelMView::PaintTo(TBitmap* Dest) {
    TCanvas& canvas = *Dest->Canvas();
    if (!FUpdateBuffer || Dest != FPaintingBuffer) {
        DrawViewBackground(ComponentState(), &canvas, Dest, FBackgroundStyle, Background(), 0, 0,
                           ClientWidth(), ClientHeight(), 0, 0, 0, 0, ChessboardSize,
                           ChessboardBrushStyle, GradientEndColor, nullptr, FWallPaperStyle);
        PaintWallPaper(canvas);
    }
    bool prev = FAllDisplayed;
    int32_t first = -1, last = -1;
    // An unreadable image removed with RemoveCorrupted shifts the rest: the pass starts again.
    while (!PaintCells(Dest, prev, first, last)) {
    }
    TCriticalSectionLock lock(FLock);
    FillLookAhead(last);
    WakeStarter();
    ReleaseFarPictures(first, last);
    DropFarDrawings(first, last);
    const int32_t painted = FDisplayMode == mdSingle && ImageCount() > 0 ? 1 : ImageCount();
    if (OnDrawProgress && painted > 1) OnDrawProgress(this, 100, 0);
    if (FAllDisplayed && !prev && OnAllDisplayed) OnAllDisplayed(this);
}

bool TVistrelMView::IsCellSelected(int32_t Index) {
    const bool listed =
        FEnableMultiSelect && std::find(FMultiSelectedImages.begin(), FMultiSelectedImages.end(),
                                        Index) != FMultiSelectedImages.end();
    return (Index == FSelectedImage || listed) && FVisibleSelection && FDisplayMode == mdGrid;
}

bool TVistrelMView::PaintCells(TBitmap* Dest, bool& Prev, int32_t& FirstVisible,
                               int32_t& LastVisible) {
    const int32_t count = ImageCount();
    const bool single = FDisplayMode == mdSingle;
    const int32_t n = single && count > 0 ? 1 : count;
    int32_t index = 0;
    if (FPlaying || single) {
        DisplayedFrame = std::clamp(DisplayedFrame, 0, std::max(count - 1, 0));
        index = DisplayedFrame;
    }
    FAllDisplayed = true;
    FirstVisible = -1;
    LastVisible = count - 1;
    // The lock is taken cell by cell, so that background loads hand their pictures over between
    // two cells; only this thread changes the list of records.
    for (int32_t i = 0; i < n; ++i, index = (index + 1) % count) {
        TCriticalSectionLock lock(FLock);
        if (OnDrawProgress && n > 1)
            OnDrawProgress(this, static_cast<int32_t>(static_cast<double>(i) / n * 100), index);
        TVLMImageRecord* record = FImages[index].get();
        const int32_t left = record->X - FViewX, top = record->Y - FViewY;
        if (!RectsOverlap(0, 0, Width() - 1, Height() - 1, left, top, left + FThumbWidth - 1,
                          top + FThumbHeight - 1)) {
            if (FirstVisible >= 0 && LastVisible == count - 1) LastVisible = index - 1;
            continue;
        }
        if (FirstVisible < 0) FirstVisible = index;
        if (record->Image == nullptr && record->CachedImage == nullptr) {
            Prev = false;
            bool loaded = true;
            if (index == FSelectedImage || ThreadPoolSize == 0 || !QueueImageLoad(index))
                loaded = LoadImageNow(index);
            if (!loaded && FRemoveCorrupted) {
                DeleteImage(index);
                return false;
            }
        }
        const bool remaking =
            MakesDisplayLater(*record, index) && QueueRemake(*record, *Dest->Canvas());
        DrawThumbnail(Dest, *record, index, IsCellSelected(index));
        if ((record->Image == nullptr && record->CachedImage == nullptr) || remaking)
            FAllDisplayed = false;
    }
    return true;
}

void TVistrelMView::FillLookAhead(int32_t LastVisible) {
    const int32_t count = ImageCount();
    if (LookAhead <= 0 || ThreadPoolSize <= 0 || LastVisible + 1 >= count) return;
    FLookAhead.clear();
    const int32_t end = LastVisible + std::min(LookAhead, count - LastVisible - 1);
    for (int32_t i = LastVisible + 1; i <= end; ++i) {
        const TVLMImageRecord& record = *FImages[i];
        if (record.Image != nullptr || record.CachedImage != nullptr) continue;
        FLookAhead.push_back(i);
        QueueImageLoad(i);
    }
}

bool TVistrelMView::CanReload(const TVLMImageRecord& Record) const {
    const bool byID = Record.ImageID >= 0 && (OnImageIDRequest || OnImageIDRequestEx);
    return byID || !Record.FileName.empty();
}

void TVistrelMView::ReleaseFarPictures(int32_t FirstVisible, int32_t LastVisible) {
    if (LoadedRange < 0 || FirstVisible < 0) return;
    const int32_t k = std::max(LookAhead, LoadedRange);
    // A background load may hold the image store while it stores a whole picture; the pictures
    // are then released by a later paint instead of this one waiting for it.
    if (!FStoreLock.TryEnter()) return;
    for (int32_t i = 0; i < ImageCount(); ++i) {
        if (i >= FirstVisible - k && i <= LastVisible + k) continue;
        TVLMImageRecord& record = *FImages[i];
        // The current image's bitmap and any bitmap a host has taken stay valid: their pictures
        // are kept until given back.
        if (record.Image == nullptr || !CanReload(record) || i == FSelectedImage ||
            record.Image->InUse != 0)
            continue;
        FImageList->DeleteImage(record.Image);
        record.Image = nullptr;
        NotePictureChange(record);
    }
    FStoreLock.Leave();
}

TColor TVistrelMView::CellColor(const TCellPaint& Cell) const {
    if (Cell.Selected && FSelectionStyle == vlssACD) return SelectedBackgroundColor;
    return FDrawImageBackground ? Cell.Record->Background : ThumbnailsBackground;
}

TVistrelMView::TCellPaint TVistrelMView::CellPaint(TBitmap* Dest, TVLMImageRecord& Record,
                                                   int32_t Index, bool Selected, int32_t Left,
                                                   int32_t Top) {
    TCellPaint cell{Dest, Dest->Canvas(), &Record,      Index, Selected, Left,
                    Top,  FThumbWidth,    FThumbHeight, 0,     0};
    cell.Box = Rect(Left, Top, Left + FThumbWidth, Top + FThumbHeight);
    return cell;
}

void TVistrelMView::NarrowToFrame(TCellPaint& Cell) const {
    Cell.L += ThumbFrameRect.Left;
    Cell.T += ThumbFrameRect.Top;
    Cell.CW = ThumbFrameRect.Right - ThumbFrameRect.Left;
    Cell.CH = ThumbFrameRect.Bottom - ThumbFrameRect.Top;
}

void TVistrelMView::DrawThumbnail(TBitmap* Dest, TVLMImageRecord& Record, int32_t Index,
                                  bool Selected) {
    TCriticalSectionLock lock(FLock);
    const int32_t left = Record.X - FViewX, top = Record.Y - FViewY;
    TCellPaint cell = CellPaint(Dest, Record, Index, Selected, left, top);
    const bool frames = ThumbFrame && ThumbFrameSelected;
    if (CanKeepCellDrawing(Record, Index, *Dest) &&
        DrawKeptCell(*Dest, Record, Index, Selected, left, top)) {
        if (frames) NarrowToFrame(cell);
    } else {
        NoteDrawnInPlace(Dest, Record);
        DrawCell(cell);
    }
    DrawCellBorder(cell);
    if (Selected && FSelectionStyle != vlssACD && !OnBeforeImageDrawEx && !frames) {
        // The frame lies around the cell, where only a whole paint clears it.
        NoteDrawnInPlace(Dest, Record);
        DrawSelectionFrame(cell);
    }
}

void TVistrelMView::DrawCell(TCellPaint& Cell) {
    TVLMImageRecord& record = *Cell.Record;
    TBitmap* dest = Cell.Dest;
    if (OnBeforeImageDraw) OnBeforeImageDraw(this, Cell.Index, Cell.L, Cell.T, Cell.Canvas);
    if (ThumbFrame && ThumbFrameSelected) {
        TVLBitmap& frame = Cell.Selected ? *ThumbFrameSelected : *ThumbFrame;
        frame.RenderRectToTBitmap(*dest, Cell.L, Cell.T, Cell.CW, Cell.CH, 0, 0, frame.GetWidth(),
                                  frame.GetHeight(), 255, rfNone, vlroCopy);
        NarrowToFrame(Cell);
    }
    if (OnBeforeImageDrawEx) {
        TRect area = Rect(0, 0, Cell.CW, Cell.CH);
        OnBeforeImageDrawEx(this, Cell.Index, Cell.L, Cell.T, dest, area);
        Cell.L += area.Left;
        Cell.T += area.Top;
        Cell.CW = area.Right - area.Left;
        Cell.CH = area.Bottom - area.Top;
    }
    if (ShowTexts && !record.BottomText->Caption.empty()) {
        Cell.Canvas->Font()->Assign(*record.BottomText->Font());
        Cell.BH = Cell.Canvas->TextHeight(record.BottomText->Caption);
    }
    Cell.AH = Cell.CH - FBottomGap - FUpperGap - Cell.BH;
    if (FillThumbnail)
        DrawViewBackground(ComponentState(), Cell.Canvas, dest, FThumbnailsBackgroundStyle,
                           CellColor(Cell), Cell.L, Cell.T, Cell.CW, Cell.CH, Cell.L, Cell.T,
                           Cell.L + Cell.CW, Cell.T + Cell.CH, ChessboardSize, ChessboardBrushStyle,
                           GradientEndColor, nullptr, vlwoNormal);
    if (record.CachedImage != nullptr)
        DrawCachedPicture(Cell);
    else if (record.Image != nullptr && !MakesDisplayLater(record, Cell.Index))
        DrawStoredPicture(Cell);
    if (Cell.DW > 0) {
        DrawPictureSurround(Cell);
        Cell.NoteDrawn(Rect(Cell.PX, Cell.PY, Cell.PX + Cell.DW, Cell.PY + Cell.DH));
    }
    int32_t infoHeight = 0;
    if (ShowTexts) {
        DrawCaption(Cell, *record.TopText, infoHeight);
        DrawCaption(Cell, *record.BottomText, infoHeight);
        DrawCaption(Cell, *record.InfoText, infoHeight);
    }
    if (FStyle == vlmsACD) DrawACDFrames(Cell, infoHeight);
    if (OnImageDraw) OnImageDraw(this, Cell.Index, Cell.L, Cell.T, Cell.Canvas);
    if (OnImageDraw2)
        OnImageDraw2(this, Cell.Index, Cell.L, Cell.T,
                     Rect(Cell.PX, Cell.PY, Cell.PX + Cell.DW, Cell.PY + Cell.DH), Cell.Canvas);
}

// ---- Kept cell drawings ------------------------------------------------------------------------

// The view's settings a kept cell drawing depends on.
struct TVistrelMView::TCellLook {
    TPixelFormat Format;
    int32_t Width, Height, BottomGap, UpperGap, RoundCorners;
    const TVLBitmap* Frame;
    const TVLBitmap* FrameSelected;
    TRect FrameRect;
    TColor Background, SelectedBackground, SelectedFont, InternalBorderColor;
    bool ImageBackground, ShowTexts, Enlarge, InternalBorder, Alpha, Designing;
    TVLSStyle SelectionStyle;
    TVLMStyle Style;
    TResampleFilter DisplayFilter;
    TShadowLook Shadow;
    friend bool operator==(const TCellLook&, const TCellLook&) = default;
};

namespace {

struct TFontKey {
    String Name;
    int32_t Height;
    TFontStyles Style;
    TColor Color;
    TFontCharset Charset;
    TFontPitch Pitch;
    int32_t Orientation;
    TFontQuality Quality;
    friend bool operator==(const TFontKey&, const TFontKey&) = default;
};

TFontKey FontKeyOf(const TFont& Font) {
    return {Font.Name(),    Font.Height(), Font.Style(),       Font.Color(),
            Font.Charset(), Font.Pitch(),  Font.Orientation(), Font.Quality()};
}

struct TCaptionKey {
    String Caption;
    TFontKey Font;
    TColor Background;
    TBrushStyle Style;
    uint8_t TruncSide;
    friend bool operator==(const TCaptionKey&, const TCaptionKey&) = default;
};

TCaptionKey CaptionKeyOf(const TVLMText& Text) {
    return {Text.Caption, FontKeyOf(*Text.Font()), Text.Background, Text.BackgroundStyle,
            Text.TruncSide};
}

bool KeepsRows(TPixelFormat Format) {
    return Format == pf24bit || Format == pf32bit;
}

// Copies Cell to Dest with its top-left corner at (Left, Top), clipped to Dest; both have one
// pixel format of whole bytes.
void CopyCellPixels(TBitmap& Cell, TBitmap& Dest, int32_t Left, int32_t Top) {
    const int32_t bytes = PixelFormatBits(Dest.PixelFormat()) / 8;
    const int32_t x0 = std::max(Left, 0), x1 = std::min(Left + Cell.Width(), Dest.Width());
    const int32_t y0 = std::max(Top, 0), y1 = std::min(Top + Cell.Height(), Dest.Height());
    if (x0 >= x1) return;
    const auto length = static_cast<size_t>(x1 - x0) * bytes;
    for (int32_t y = y0; y < y1; ++y)
        std::memcpy(static_cast<uint8_t*>(Dest.ScanLine(y)) + static_cast<size_t>(x0) * bytes,
                    static_cast<uint8_t*>(Cell.ScanLine(y - Top)) +
                        static_cast<size_t>(x0 - Left) * bytes,
                    length);
}

} // namespace

// What a cell's drawing is made from besides the view's settings.
struct TVistrelMView::TCellKey {
    bool Selected;
    const TVLVirtualImage* Picture;
    TColor Background;
    TCaptionKey Top, Info, Bottom;
    friend bool operator==(const TCellKey&, const TCellKey&) = default;
};

struct TVLMCellDrawing {
    TBitmap Pixels;
    TVistrelMView::TCellLook Look;
    TVistrelMView::TCellKey Key;
    // False when the drawing reaches outside the cell: the cell is then drawn in place.
    bool Inside = true;
    // Set each time the pixels are drawn.
    uint64_t Serial = 0;
};

TVistrelMView::TShadowLook TVistrelMView::ShadowLook() const {
    const TVLVSoftShadow& shadow = *FSoftShadow;
    return {shadow.Enabled,   shadow.Radius,  shadow.OffsetX, shadow.OffsetY,
            shadow.Intensity, shadow.Color.r, shadow.Color.g, shadow.Color.b};
}

TVistrelMView::TCellLook TVistrelMView::CellLook(TBitmap& Dest) const {
    return {Dest.PixelFormat(),
            FThumbWidth,
            FThumbHeight,
            FBottomGap,
            FUpperGap,
            ThumbsRoundCorners,
            ThumbFrame.get(),
            ThumbFrameSelected.get(),
            ThumbFrameRect,
            ThumbnailsBackground,
            SelectedBackgroundColor,
            SelectedFontColor,
            FThumbnailsInternalBorderColor,
            FDrawImageBackground,
            ShowTexts,
            EnlargeSmallImages,
            FThumbnailsInternalBorder,
            FEnableAlphaChannel,
            (ComponentState() & csDesigning) != 0,
            FSelectionStyle,
            FStyle,
            ThumbnailDisplayFilter,
            ShadowLook()};
}

// Host drawing may reach anywhere; a cell not filled whole shows the view's background, which
// depends on where the cell is; a cell drawn from its stored picture makes its display picture
// first. A cell still waiting for its picture (or for its display picture from the starter) is
// kept too: while a grid fills, most of its cells are such cells, each painted again on every
// repaint.
bool TVistrelMView::CanKeepCellDrawing(const TVLMImageRecord& Record, int32_t Index,
                                       TBitmap& Dest) const {
    const bool hostDraws = OnBeforeImageDraw || OnImageDraw || OnBeforeImageDrawEx || OnImageDraw2;
    const bool fromDisplayPicture = Record.CachedImage != nullptr || Record.Image == nullptr ||
                                    MakesDisplayLater(Record, Index);
    return !hostDraws && FillThumbnail && FThumbnailsBackgroundStyle == vlbsSolid &&
           fromDisplayPicture && KeepsRows(Dest.PixelFormat());
}

bool TVistrelMView::DrawKeptCell(TBitmap& Dest, TVLMImageRecord& Record, int32_t Index,
                                 bool Selected, int32_t Left, int32_t Top) {
    const TCellKey key{Selected,
                       Record.CachedImage,
                       Record.Background,
                       CaptionKeyOf(*Record.TopText),
                       CaptionKeyOf(*Record.InfoText),
                       CaptionKeyOf(*Record.BottomText)};
    const TCellLook look = CellLook(Dest);
    const auto current = [&](const std::shared_ptr<TVLMCellDrawing>& Drawing) {
        return Drawing && Drawing->Look == look && Drawing->Key == key;
    };
    std::shared_ptr<TVLMCellDrawing>& drawing = Record.Drawing;
    // Cells waiting for their picture look alike as long as their captions and colours do: they
    // share one drawing, so that the first paint of a large grid does not draw each of them.
    const bool waiting = Record.CachedImage == nullptr;
    if (!current(drawing) && waiting && current(FWaitingDrawing)) drawing = FWaitingDrawing;
    if (!current(drawing)) {
        // A drawing shared with other waiting cells stays theirs.
        if (!drawing || drawing.use_count() > 1) drawing = std::make_shared<TVLMCellDrawing>();
        drawing->Look = look;
        drawing->Key = key;
        TBitmap& pixels = drawing->Pixels;
        pixels.SetPixelFormat(Dest.PixelFormat());
        pixels.SetSize(FThumbWidth, FThumbHeight);
        TCellPaint cell = CellPaint(&pixels, Record, Index, Selected, 0, 0);
        DrawCell(cell);
        drawing->Inside = cell.Inside;
        drawing->Serial = ++FDrawingSerial;
        if (waiting) FWaitingDrawing = drawing;
    }
    if (!drawing->Inside) return false;
    if (&Dest == FPaintingBuffer) {
        const bool inBuffer = Record.PaintedSerial == drawing->Serial &&
                              Record.PaintedLeft == Left && Record.PaintedTop == Top;
        if (FUpdateBuffer && inBuffer) return true;
        Record.PaintedSerial = drawing->Serial;
        Record.PaintedLeft = Left;
        Record.PaintedTop = Top;
        FDamage.push_back(Rect(Left, Top, Left + FThumbWidth, Top + FThumbHeight));
    }
    CopyCellPixels(drawing->Pixels, Dest, Left, Top);
    return true;
}

// Kept drawings of cells more than a screen away from the visible ones go, so that their memory
// stays a few screens' worth.
void TVistrelMView::DropFarDrawings(int32_t FirstVisible, int32_t LastVisible) {
    if (FirstVisible < 0) return;
    const int32_t span = LastVisible - FirstVisible + 1;
    for (int32_t i = 0; i < ImageCount(); ++i)
        if (i < FirstVisible - span || i > LastVisible + span) FImages[i]->Drawing.reset();
}

TVistrelMView::TDisplayPlan TVistrelMView::CellDisplayPlan(const TCellPaint& Cell) const {
    return {Cell.CW,
            Cell.CH,
            Cell.AH,
            EnlargeSmallImages,
            ThumbnailDisplayFilter,
            ThumbsRoundCorners,
            ShadowLook()};
}

// The cell's picture area without painting: the bottom caption's height needs its font measured
// on the UI thread, and the host's rectangle comes from its event.
bool TVistrelMView::DisplayPlanOf(const TVLMImageRecord& Record, TDisplayPlan& Plan) const {
    return PlanCell(Record, nullptr, Plan);
}

bool TVistrelMView::PlanCell(const TVLMImageRecord& Record, TCanvas* Canvas,
                             TDisplayPlan& Plan) const {
    if (!CacheDisplayImages || OnBeforeImageDrawEx) return false;
    TCellPaint cell{nullptr, Canvas, nullptr, 0, false, 0, 0, FThumbWidth, FThumbHeight, 0, 0};
    if (ThumbFrame && ThumbFrameSelected) NarrowToFrame(cell);
    if (ShowTexts && !Record.BottomText->Caption.empty()) {
        if (Canvas == nullptr) return false;
        Canvas->Font()->Assign(*Record.BottomText->Font());
        cell.BH = Canvas->TextHeight(Record.BottomText->Caption);
    }
    cell.AH = cell.CH - FBottomGap - FUpperGap - cell.BH;
    Plan = CellDisplayPlan(cell);
    return true;
}

std::unique_ptr<TVLBitmap>
TVistrelMView::MakeDisplayPicture(TVLBitmap& Source, const TDisplayPlan& Plan, TRect& ImageRect) {
    const int32_t w = Source.GetWidth(), h = Source.GetHeight();
    int32_t dw = w, dh = h;
    if (Plan.Enlarge || w > Plan.CW || h > Plan.AH)
        FitKeepingAspect(w, h, Plan.CW, Plan.AH, dw, dh);
    if (w < 1 || h < 1 || dw < 1 || dh < 1) return nullptr;
    TVLPixelFormat format = Source.GetPixelFormat();
    TResampleFilter filter = Plan.Filter;
    if (format == TVLPixelFormat::vl1g && (dw < w || dh < h)) {
        format = TVLPixelFormat::vl24RGB;
        filter = rfFastLinear;
    }
    auto drawn = std::make_unique<TVLBitmap>();
    drawn->SetLocation(TVLLocation::vlMemory);
    if (!drawn->Allocate(dw, dh, format)) return nullptr;
    Source.CopyPaletteTo(*drawn);
    ResampleWithAlpha(Source, *drawn, filter);
    if (Plan.RoundCorners > 0) {
        const int32_t r = std::min(Plan.CW, Plan.CH) / Plan.RoundCorners;
        RoundAlphaCorners(*drawn, r, r);
    }
    ImageRect = Rect(0, 0, dw, dh);
    const TShadowLook& shadow = Plan.Shadow;
    if (!shadow.Enabled) return drawn;
    if (drawn->GetPixelFormat() != TVLPixelFormat::vl24RGB)
        drawn->SetPixelFormat(TVLPixelFormat::vl24RGB);
    AddSoftShadow(*drawn, shadow.X, shadow.Y, shadow.Radius, shadow.Intensity, true,
                  TVLRGB{shadow.B, shadow.G, shadow.R});
    const int32_t sw = drawn->GetWidth(), sh = drawn->GetHeight();
    auto fitted = std::make_unique<TVLBitmap>();
    fitted->SetLocation(TVLLocation::vlMemory);
    if (!fitted->Allocate(dw, dh, TVLPixelFormat::vl24RGB)) return nullptr;
    ResampleWithAlpha(*drawn, *fitted, rfTriangle);
    const double sx = static_cast<double>(dw) / sw, sy = static_cast<double>(dh) / sh;
    const int32_t ox = (sw - dw) / 2, oy = (sh - dh) / 2;
    ImageRect =
        Rect(static_cast<int32_t>(ox * sx), static_cast<int32_t>(oy * sy),
             static_cast<int32_t>((dw + ox) * sx) + 1, static_cast<int32_t>((dh + oy) * sy) + 1);
    return fitted;
}

void TVistrelMView::KeepDisplayPicture(TVLMImageRecord& Record, TVLBitmap& Picture,
                                       int32_t OriginalWidth, int32_t OriginalHeight) {
    Record.CachedImage = FCacheList->AddBitmap(&Picture);
    Record.Drawing.reset();
    if (Record.CachedImage == nullptr) return;
    FCacheList->SetOriginalWidth(Record.CachedImage, OriginalWidth);
    FCacheList->SetOriginalHeight(Record.CachedImage, OriginalHeight);
}

std::unique_ptr<TVLBitmap> TVistrelMView::DisplayPictureOfStored(TVLVirtualImage& Image,
                                                                 const TDisplayPlan& Plan,
                                                                 TRect& ImageRect) {
    const int32_t w = FImageList->GetImageWidth(&Image), h = FImageList->GetImageHeight(&Image);
    // A picture a host has taken out is read from that bitmap; the others from the store's rows.
    TVLBitmap wrapper;
    TVLBitmap* taken = Image.InUse != 0 ? FImageList->GetBitmap(&Image) : nullptr;
    TVLBitmap* source = taken;
    if (taken == nullptr) {
        uint8_t* bits = FImageList->GetImageBits(&Image);
        if (bits == nullptr) return nullptr;
        WrapStoredRows(wrapper, bits, FImageList->GetImageAlphaBits(&Image), w, h,
                       FImageList->GetImagePixelFormat(&Image));
        source = &wrapper;
    }
    std::unique_ptr<TVLBitmap> drawn = MakeDisplayPicture(*source, Plan, ImageRect);
    if (taken != nullptr) FImageList->ReleaseBitmap(taken, false);
    return drawn;
}

void TVistrelMView::DrawStoredPicture(TCellPaint& Cell) {
    TVLVirtualImage* image = Cell.Record->Image;
    TCriticalSectionLock store(FStoreLock);
    const int32_t w = FImageList->GetImageWidth(image), h = FImageList->GetImageHeight(image);
    int32_t dw = 0, dh = 0;
    PlacePicture(w, h, EnlargeSmallImages, FUpperGap, dw, dh, Cell.PX, Cell.PY, Cell.L, Cell.T,
                 Cell.CW, Cell.AH);
    if (w < 1 || h < 1 || dw < 1 || dh < 1) return;
    TRect imageRect;
    std::unique_ptr<TVLBitmap> drawn =
        DisplayPictureOfStored(*image, CellDisplayPlan(Cell), imageRect);
    if (!drawn) return;
    Cell.Record->ImageRect = imageRect;
    RenderWhole(*drawn, *Cell.Dest, Cell.PX, Cell.PY, FEnableAlphaChannel);
    Cell.DW = dw;
    Cell.DH = dh;
    if (CacheDisplayImages)
        KeepDisplayPicture(*Cell.Record, *drawn, FImageList->GetOriginalWidth(image),
                           FImageList->GetOriginalHeight(image));
}

void TVistrelMView::DrawCachedPicture(TCellPaint& Cell) {
    TVLVirtualImage* image = Cell.Record->CachedImage;
    const int32_t dw = FCacheList->GetImageWidth(image), dh = FCacheList->GetImageHeight(image);
    Cell.PX = Cell.L + std::abs(Cell.CW - dw) / 2;
    Cell.PY = Cell.T + std::abs(Cell.AH - dh) / 2 + FUpperGap;
    uint8_t* bits = FCacheList->GetImageBits(image);
    if (bits == nullptr || dw < 1 || dh < 1) return;
    TVLBitmap wrapper;
    WrapStoredRows(wrapper, bits, FCacheList->GetImageAlphaBits(image), dw, dh,
                   FCacheList->GetImagePixelFormat(image));
    RenderWhole(wrapper, *Cell.Dest, Cell.PX, Cell.PY, FEnableAlphaChannel);
    Cell.DW = dw;
    Cell.DH = dh;
}

void TVistrelMView::DrawPictureSurround(TCellPaint& Cell) {
    TCanvas& canvas = *Cell.Canvas;
    if (FThumbnailsInternalBorder) {
        const TRect& r = Cell.Record->ImageRect;
        canvas.Pen()->SetColor(FThumbnailsInternalBorderColor);
        canvas.Pen()->SetWidth(1);
        canvas.Pen()->SetStyle(psSolid);
        canvas.Brush()->SetStyle(bsClear);
        const TRect frame =
            Rect(r.Left + Cell.PX, r.Top + Cell.PY, r.Right + Cell.PX, r.Bottom + Cell.PY);
        canvas.Rectangle(frame.Left, frame.Top, frame.Right, frame.Bottom);
        Cell.NoteDrawn(frame);
    }
    if (!FillThumbnail) return;
    // The styled cell background stays visible only under the picture.
    canvas.Brush()->SetStyle(bsSolid);
    canvas.Brush()->SetColor(CellColor(Cell));
    const int32_t right = Cell.L + Cell.CW, bottom = Cell.T + Cell.CH;
    canvas.FillRect(Rect(Cell.L, Cell.T, Cell.PX, bottom));
    canvas.FillRect(Rect(Cell.PX + Cell.DW, Cell.T, right, bottom));
    canvas.FillRect(Rect(Cell.PX, Cell.T, Cell.PX + Cell.DW, Cell.PY));
    canvas.FillRect(Rect(Cell.PX, Cell.PY + Cell.DH, Cell.PX + Cell.DW, bottom));
}

void TVistrelMView::DrawCaption(TCellPaint& Cell, TVLMText& Text, int32_t& InfoHeight) {
    if (Text.Caption.empty()) return;
    TCanvas& canvas = *Cell.Canvas;
    canvas.Font()->Assign(*Text.Font());
    const TBrushStyle style = Text.BackgroundStyle;
    canvas.Brush()->SetStyle(style);
    const bool acd = Cell.Selected && FSelectionStyle == vlssACD;
    if (acd) canvas.Font()->SetColor(SelectedFontColor);
    if (style != bsClear) canvas.Brush()->SetColor(acd ? SelectedBackgroundColor : Text.Background);
    const String s = FitMViewCaption(canvas, Text.Caption, Cell.CW, Text.TruncSide);
    const TSize size = canvas.TextExtent(s);
    const int32_t right = Cell.L + Cell.CW;
    const bool solid = style == bsSolid;
    int32_t x = 0, y = 0;
    switch (Text.Position()) {
    case 0:
        if (FStyle == vlmsFlat && solid)
            canvas.FillRect(Rect(Cell.L, Cell.T, right, Cell.T + size.cy));
        x = Cell.L + (Cell.CW - size.cx) / 2;
        y = Cell.T;
        break;
    case 2: {
        const int32_t bottom = Cell.T + Cell.CH - FBottomGap;
        if (FStyle == vlmsFlat && solid)
            canvas.FillRect(Rect(Cell.L, bottom - Cell.BH, right, bottom));
        x = Cell.L + (Cell.CW - size.cx) / 2;
        y = bottom - Cell.BH;
        break;
    }
    default: {
        y = Cell.T + Cell.CH - size.cy - 1;
        if (solid) canvas.FillRect(Rect(Cell.L, y, right, Cell.T + Cell.CH));
        x = Cell.L + (Cell.CW - (size.cx + 2)) / 2 + 1;
        InfoHeight = size.cy + 3;
        break;
    }
    }
    canvas.TextOut(x, y, s);
    Cell.NoteDrawn(Rect(x, y, x + size.cx, y + size.cy));
    // The strips behind the captions span the cell's width from the text's top.
    Cell.NoteDrawn(Rect(Cell.L, y, right, y + std::max(size.cy, Cell.BH)));
}

void TVistrelMView::DrawACDFrames(TCellPaint& Cell, int32_t InfoHeight) {
    TCanvas* canvas = Cell.Canvas;
    const int32_t right = Cell.L + Cell.CW - 1, bottom = Cell.T + Cell.CH - 1;
    if (Cell.DW > 0)
        Draw3DFrame(canvas, Cell.PX, Cell.PY, Cell.PX + Cell.DW - 1, Cell.PY + Cell.DH - 1,
                    0x808080, clWhite);
    const bool bottomText = ShowTexts && !Cell.Record->BottomText->Caption.empty();
    if (FUpperGap + FBottomGap > 0 || bottomText) {
        Draw3DFrame(canvas, Cell.L, Cell.T, right, bottom - InfoHeight, clWhite, clBlack);
        Cell.NoteDrawn(Rect(Cell.L, std::min(Cell.T, bottom - InfoHeight), right + 1, bottom + 1));
    }
    if (ShowTexts && !Cell.Record->InfoText->Caption.empty()) {
        Draw3DFrame(canvas, Cell.L, bottom - InfoHeight + 3, right, bottom, 0x808080, clWhite);
        Cell.NoteDrawn(Rect(Cell.L, bottom - InfoHeight + 3, right + 1, bottom + 1));
    }
}

void TVistrelMView::DrawCellBorder(TCellPaint& Cell) {
    if (FThumbnailsBorderWidth <= 0) return;
    TCanvas& canvas = *Cell.Canvas;
    canvas.Pen()->SetWidth(1);
    canvas.Pen()->SetStyle(psSolid);
    canvas.Pen()->SetColor(FThumbnailsBorderColor);
    canvas.Brush()->SetStyle(bsClear);
    const int32_t r = ThumbsRoundCorners > 0 ? std::min(Cell.CW, Cell.CH) / ThumbsRoundCorners : 0;
    for (int32_t i = 1; i <= FThumbnailsBorderWidth; ++i) {
        const int32_t x1 = Cell.L - i, y1 = Cell.T - i;
        const int32_t x2 = Cell.L + Cell.CW + i, y2 = Cell.T + Cell.CH + i;
        if (r > 0)
            canvas.RoundRect(x1, y1, x2, y2, r, r);
        else
            canvas.Rectangle(x1, y1, x2, y2);
    }
}

void TVistrelMView::DrawSelectionFrame(TCellPaint& Cell) {
    TVLCanvas canvas(Cell.Canvas, true, true);
    canvas.Pen()->SetColor(FSelectionColor);
    canvas.Brush()->SetStyle(bsClear);
    if (SelectionAntialiased) {
        const int32_t width = Focused() ? FSelectionWidth : SelectionWidthNoFocus;
        canvas.Pen()->SetWidth(static_cast<float>(width));
        canvas.RoundRect(Cell.L, Cell.T, Cell.L + Cell.CW, Cell.T + Cell.CH, 4, 4);
        return;
    }
    canvas.Pen()->SetWidth(1);
    const int32_t width = Focused() ? FSelectionWidth : SelectionWidthNoFocus;
    for (int32_t i = 1; i <= width; ++i)
        canvas.Rectangle(Cell.L - i, Cell.T - i, Cell.L + Cell.CW + i, Cell.T + Cell.CH + i);
}
