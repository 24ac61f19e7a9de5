// The class library's canvas, pen and brush over device contexts.
#include "platform/gfx/Canvas.h"

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/GdiInternal.h"

// Looks up the mix in a table whose entries follow TPenMode's order, so pmXor (14) gives rop2[14],
// R2_XORPEN. A value past pmNotXor falls back to R2_COPYPEN instead of reading past the table.
int32_t PenModeToRop2(TPenMode Mode) {
    static const int32_t rop2[] = {R2_BLACK,       R2_WHITE,      R2_NOP,         R2_NOT,
                                   R2_COPYPEN,     R2_NOTCOPYPEN, R2_MERGEPENNOT, R2_MASKPENNOT,
                                   R2_MERGENOTPEN, R2_MASKNOTPEN, R2_MERGEPEN,    R2_NOTMERGEPEN,
                                   R2_MASKPEN,     R2_NOTMASKPEN, R2_XORPEN,      R2_NOTXORPEN};
    return Mode <= pmNotXor ? rop2[Mode] : R2_COPYPEN;
}

namespace {

// Marks the object behind a freshly made or adopted handle as OwnerManaged. A failed lookup
// returns nullptr and is skipped.
template <class T> void Adopt(T* object) {
    if (object != nullptr) object->OwnerManaged = true;
}

// psSolid and psUserStyle both fall to the default and become PS_SOLID.
uint32_t PenStyleToGdi(TPenStyle Style) {
    switch (Style) {
    case psDash:
        return PS_DASH;
    case psDot:
        return PS_DOT;
    case psDashDot:
        return PS_DASHDOT;
    case psDashDotDot:
        return PS_DASHDOTDOT;
    case psClear:
        return PS_NULL;
    case psInsideFrame:
        return PS_INSIDEFRAME;
    case psAlternate:
        return PS_ALTERNATE;
    default:
        return PS_SOLID;
    }
}

// Inverse of PenStyleToGdi for styles read back from a handle. Any unknown style becomes psSolid,
// so psUserStyle does not survive a round trip.
TPenStyle GdiToPenStyle(uint32_t Style) {
    switch (Style) {
    case PS_DASH:
        return psDash;
    case PS_DOT:
        return psDot;
    case PS_DASHDOT:
        return psDashDot;
    case PS_DASHDOTDOT:
        return psDashDotDot;
    case PS_NULL:
        return psClear;
    case PS_INSIDEFRAME:
        return psInsideFrame;
    case PS_ALTERNATE:
        return psAlternate;
    default:
        return psSolid;
    }
}

} // namespace

TPen::~TPen() {
    FreeHandle();
}

// Copies every property, including the mode, and calls Changed once, even when nothing differs.
// Self-assignment returns early.
void TPen::Assign(const TPen& Source) {
    if (&Source == this) return;
    FColor = Source.FColor;
    FWidth = Source.FWidth;
    FStyle = Source.FStyle;
    FMode = Source.FMode;
    Changed();
}

void TPen::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}

void TPen::SetWidth(int32_t Value) {
    // Negative widths are ignored, leaving the current width in place.
    if (Value < 0 || Value == FWidth) return;
    FWidth = Value;
    Changed();
}

void TPen::SetStyle(TPenStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    Changed();
}

// Fires OnChange directly instead of calling Changed. The mode is not passed to CreatePen;
// RequiredState applies it through SetROP2 before each drawing call.
void TPen::SetMode(TPenMode Value) {
    if (Value == FMode) return;
    FMode = Value;
    if (OnChange) OnChange(this);
}

// The pen is made on first request from style, width and colour. It is kept until FreeHandle
// clears FHandle.
HPEN TPen::Handle() {
    if (FHandle == nullptr) {
        FHandle =
            CreatePen(PenStyleToGdi(FStyle), FWidth, static_cast<COLORREF>(ColorToRGB(FColor)));
        Adopt(platform::detail::Lookup<TGdiPen>(FHandle));
    }
    return FHandle;
}

// Only handles that look up to a live TGdiPen are taken. Passing the current handle does nothing.
void TPen::SetHandle(HPEN Value) {
    TGdiPen* pen = platform::detail::Lookup<TGdiPen>(Value);
    if (pen == nullptr || Value == FHandle) return;
    // OnChange fires before FreeHandle so an owning canvas selects the stock pen first, and the
    // old handle is not selected when it is deleted.
    if (OnChange) OnChange(this);
    FreeHandle();
    // Colour, width (its X part) and style come from the pen's logical description. FMode stays as
    // it was.
    FColor = static_cast<TColor>(pen->Log.lopnColor);
    FWidth = pen->Log.lopnWidth.X;
    FStyle = GdiToPenStyle(pen->Log.lopnStyle);
    Adopt(pen);
    FHandle = Value;
}

// Force-deletes the looked-up pen object and forgets the handle. The next Handle call makes a new
// one.
void TPen::FreeHandle() {
    if (FHandle == nullptr) return;
    platform::detail::ForceDeleteObject(platform::detail::Lookup<TGdiPen>(FHandle));
    FHandle = nullptr;
}

TBrush::~TBrush() {
    FreeHandle();
}

// Copies colour and style and calls Changed once, even when both already match.
void TBrush::Assign(const TBrush& Source) {
    if (&Source == this) return;
    FColor = Source.FColor;
    FStyle = Source.FStyle;
    Changed();
}

void TBrush::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}

void TBrush::SetStyle(TBrushStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    Changed();
}

// A solid brush stays BS_SOLID and bsClear becomes BS_NULL. Every other style is a hatch whose
// index is its distance from bsHorizontal, because TBrushStyle lists the hatches in HS_ order. For
// example, bsCross (6) minus bsHorizontal (2) gives 4, HS_CROSS.
HBRUSH TBrush::Handle() {
    if (FHandle == nullptr) {
        LOGBRUSH log{BS_SOLID, static_cast<COLORREF>(ColorToRGB(FColor)), 0};
        if (FStyle == bsClear) {
            log.lbStyle = BS_NULL;
        } else if (FStyle != bsSolid) {
            log.lbStyle = BS_HATCHED;
            log.lbHatch = static_cast<uintptr_t>(FStyle - bsHorizontal);
        }
        FHandle = CreateBrushIndirect(&log);
        Adopt(platform::detail::Lookup<TGdiBrush>(FHandle));
    }
    return FHandle;
}

// Same guard and notification order as TPen::SetHandle, for brushes.
void TBrush::SetHandle(HBRUSH Value) {
    TGdiBrush* brush = platform::detail::Lookup<TGdiBrush>(Value);
    if (brush == nullptr || Value == FHandle) return;
    if (OnChange) OnChange(this);
    FreeHandle();
    FColor = static_cast<TColor>(brush->Log.lbColor);
    // Reverses the hatch mapping, so lbHatch 3 gives bsHorizontal + 3 = bsBDiagonal. Styles other
    // than BS_NULL and BS_HATCHED, such as BS_PATTERN, are read as bsSolid.
    FStyle = brush->Log.lbStyle == BS_NULL ? bsClear
             : brush->Log.lbStyle == BS_HATCHED
                 ? static_cast<TBrushStyle>(bsHorizontal + brush->Log.lbHatch)
                 : bsSolid;
    Adopt(brush);
    FHandle = Value;
}

void TBrush::FreeHandle() {
    if (FHandle == nullptr) return;
    platform::detail::ForceDeleteObject(platform::detail::Lookup<TGdiBrush>(FHandle));
    FHandle = nullptr;
}

// Each tool's OnChange swaps in the matching stock object. These are the same stock objects a new
// memory device context starts with.
TCanvas::TCanvas()
    : FPen(std::make_unique<TPen>()), FBrush(std::make_unique<TBrush>()),
      FFont(std::make_unique<TFont>()) {
    // A tool about to free its handle must not find it selected.
    FPen->OnChange = [this](TObject*) {
        if (FHandle != nullptr) SelectObject(FHandle, GetStockObject(BLACK_PEN));
    };
    FBrush->OnChange = [this](TObject*) {
        if (FHandle != nullptr) SelectObject(FHandle, GetStockObject(WHITE_BRUSH));
    };
    FFont->OnChange = [this](TObject*) {
        if (FHandle != nullptr) SelectObject(FHandle, GetStockObject(SYSTEM_FONT));
    };
}

// Runs before the members are destroyed. The pen, brush and font therefore free their handles only
// after they have been swapped out of the device context. The device context itself is not
// deleted.
TCanvas::~TCanvas() {
    DeselectHandles();
}

// Goes through SourceHandle, so an owning canvas may create its context here. OnChanging fires
// only when a context exists.
HDC TCanvas::Handle() {
    if (SourceHandle() != nullptr) Changing();
    return FHandle;
}

HDC TCanvas::SelectedHandle() {
    if (!RequiredState()) return nullptr;
    Changing();
    return FHandle;
}

// CreateHandle does nothing in the base class. A plain canvas therefore has no context until
// SetHandle gives it one.
HDC TCanvas::SourceHandle() {
    if (FHandle == nullptr) CreateHandle();
    return FHandle;
}

// Deselects the tools from the old context before switching. The stored pen position is then
// carried over to the new context.
void TCanvas::SetHandle(HDC Value) {
    if (Value == FHandle) return;
    DeselectHandles();
    FHandle = Value;
    if (FHandle != nullptr) MoveToEx(FHandle, FPenPos.X, FPenPos.Y, nullptr);
}

// Only the selections are reset. The tools keep their handles, and the mix, background and text
// colour set on the context stay as they were.
void TCanvas::DeselectHandles() {
    if (FHandle == nullptr) return;
    SelectObject(FHandle, GetStockObject(BLACK_PEN));
    SelectObject(FHandle, GetStockObject(WHITE_BRUSH));
    SelectObject(FHandle, GetStockObject(SYSTEM_FONT));
}

void TCanvas::Refresh() {
    DeselectHandles();
}

// Runs before every drawing call and reselects all three tools, so tool changes made between calls
// take effect. Each Handle() call creates its object lazily.
bool TCanvas::RequiredState() {
    HDC dc = SourceHandle();
    if (dc == nullptr) return false;
    SelectObject(dc, FPen->Handle());
    SetROP2(dc, PenModeToRop2(FPen->Mode()));
    SelectObject(dc, FBrush->Handle());
    const auto brushColor = static_cast<COLORREF>(ColorToRGB(FBrush->Color()));
    if (FBrush->Style() == bsSolid) {
        SetBkColor(dc, brushColor);
        SetBkMode(dc, OPAQUE);
    } else {
        // A non-solid brush sets the complement of its colour as the background: 0x0000FF gives
        // 0xFFFF00. With TRANSPARENT mode this background is not painted behind hatches.
        SetBkColor(dc, ~brushColor & 0xFFFFFF);
        SetBkMode(dc, TRANSPARENT);
    }
    SelectObject(dc, FFont->Handle());
    SetTextColor(dc, static_cast<COLORREF>(ColorToRGB(FFont->Color())));
    return true;
}

void TCanvas::Changing() {
    if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
    if (OnChange) OnChange(this);
}

// Without a context, returns the last position stored by MoveTo, LineTo or TextOut.
TPoint TCanvas::PenPos() {
    if (SourceHandle() != nullptr) GetCurrentPositionEx(FHandle, &FPenPos);
    return FPenPos;
}

void TCanvas::SetPenPos(TPoint Value) {
    MoveTo(Value.X, Value.Y);
}

TRect TCanvas::ClipRect() {
    TRect r;
    // Returns an empty rectangle when there is no context or the clip box query reports RGN_ERROR.
    if (SourceHandle() == nullptr || GetClipBox(FHandle, &r) == RGN_ERROR) return {};
    return r;
}

TColor TCanvas::Pixels(int32_t X, int32_t Y) {
    if (SourceHandle() == nullptr) return -1;
    return static_cast<TColor>(GetPixel(FHandle, X, Y));
}

// Needs no tools selected, because only the given colour is drawn.
void TCanvas::SetPixels(int32_t X, int32_t Y, TColor Color) {
    if (SourceHandle() == nullptr) return;
    Changing();
    SetPixel(FHandle, X, Y, static_cast<COLORREF>(ColorToRGB(Color)));
    Changed();
}

// The position is stored even without a context, so a later SetHandle can apply it.
void TCanvas::MoveTo(int32_t X, int32_t Y) {
    FPenPos = {X, Y};
    if (SourceHandle() != nullptr) MoveToEx(FHandle, X, Y, nullptr);
}

// After drawing, the end point becomes the stored pen position.
void TCanvas::LineTo(int32_t X, int32_t Y) {
    if (!RequiredState()) return;
    Changing();
    ::LineTo(FHandle, X, Y);
    FPenPos = {X, Y};
    Changed();
}

void TCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    if (!RequiredState()) return;
    Changing();
    ::Rectangle(FHandle, X1, Y1, X2, Y2);
    Changed();
}

void TCanvas::Rectangle(const TRect& Rect) {
    Rectangle(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
}

// The brush handle is passed explicitly. RequiredState has already selected the same handle.
void TCanvas::FillRect(const TRect& Rect) {
    if (!RequiredState()) return;
    Changing();
    ::FillRect(FHandle, &Rect, FBrush->Handle());
    Changed();
}

void TCanvas::FrameRect(const TRect& Rect) {
    if (!RequiredState()) return;
    Changing();
    ::FrameRect(FHandle, &Rect, FBrush->Handle());
    Changed();
}

void TCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    if (!RequiredState()) return;
    Changing();
    ::Ellipse(FHandle, X1, Y1, X2, Y2);
    Changed();
}

void TCanvas::Ellipse(const TRect& Rect) {
    Ellipse(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
}

void TCanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
    if (!RequiredState()) return;
    Changing();
    ::RoundRect(FHandle, X1, Y1, X2, Y2, X3, Y3);
    Changed();
}

void TCanvas::Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3,
                  int32_t X4, int32_t Y4) {
    if (!RequiredState()) return;
    Changing();
    ::Arc(FHandle, X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    Changed();
}

// The point count is the span's size narrowed to int32_t.
void TCanvas::Polygon(std::span<const TPoint> Points) {
    if (!RequiredState()) return;
    Changing();
    ::Polygon(FHandle, Points.data(), static_cast<int32_t>(Points.size()));
    Changed();
}

void TCanvas::Polyline(std::span<const TPoint> Points) {
    if (!RequiredState()) return;
    Changing();
    ::Polyline(FHandle, Points.data(), static_cast<int32_t>(Points.size()));
    Changed();
}

void TCanvas::DrawFocusRect(const TRect& Rect) {
    if (!RequiredState()) return;
    Changing();
    ::DrawFocusRect(FHandle, &Rect);
    Changed();
}

void TCanvas::TextOut(int32_t X, int32_t Y, const String& Text) {
    if (!RequiredState()) return;
    Changing();
    ExtTextOutW(FHandle, X, Y, 0, nullptr, Text.data(), static_cast<uint32_t>(Text.size()),
                nullptr);
    // Moves the pen past the text. For example, "abc" measuring 21 pixels drawn at X = 10 leaves
    // the pen at (31, Y). TextWidth runs RequiredState again.
    MoveTo(X + TextWidth(Text), Y);
    Changed();
}

void TCanvas::TextRect(const TRect& Rect, int32_t X, int32_t Y, const String& Text) {
    if (!RequiredState()) return;
    Changing();
    uint32_t options = ETO_CLIPPED;
    // The brush fills Rect behind the text unless the brush is clear. The text is always clipped
    // to Rect.
    if (FBrush->Style() != bsClear) options |= ETO_OPAQUE;
    ExtTextOutW(FHandle, X, Y, options, &Rect, Text.data(), static_cast<uint32_t>(Text.size()),
                nullptr);
    Changed();
}

// Measuring needs the font selected, so it goes through RequiredState. Without a context, size is
// returned as declared.
TSize TCanvas::TextExtent(const String& Text) {
    TSize size;
    if (!RequiredState()) return size;
    GetTextExtentPoint32W(FHandle, Text.data(), static_cast<int32_t>(Text.size()), &size);
    return size;
}

int32_t TCanvas::TextWidth(const String& Text) {
    return TextExtent(Text).cx;
}

int32_t TCanvas::TextHeight(const String& Text) {
    return TextExtent(Text).cy;
}

void TCanvas::Draw(int32_t X, int32_t Y, TBitmap* Bitmap) {
    if (Bitmap == nullptr || Bitmap->Empty()) return;
    // A 1:1 stretch, since Bounds takes the bitmap's own width and height.
    StretchDraw(Bounds(X, Y, Bitmap->Width(), Bitmap->Height()), Bitmap);
}

// The graphic draws itself onto this canvas. No tools are selected for it beforehand; Changing and
// Changed bracket the call.
void TCanvas::Draw(int32_t X, int32_t Y, TGraphic* Graphic) {
    if (Graphic == nullptr || Graphic->Empty() || SourceHandle() == nullptr) return;
    Changing();
    Graphic->Draw(*this, Bounds(X, Y, Graphic->Width(), Graphic->Height()));
    Changed();
}

void TCanvas::StretchDraw(const TRect& Rect, TBitmap* Bitmap) {
    if (Bitmap == nullptr || Bitmap->Empty() || !RequiredState()) return;
    Changing();
    // Switches to COLORONCOLOR (nearest pixel) for this one blit and restores the previous mode
    // afterwards.
    const int32_t mode = SetStretchBltMode(FHandle, COLORONCOLOR);
    StretchBlt(FHandle, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(),
               Bitmap->Canvas()->SourceHandle(), 0, 0, Bitmap->Width(), Bitmap->Height(), CopyMode);
    SetStretchBltMode(FHandle, mode);
    Changed();
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
    // The source canvas is only read, so its SourceHandle is used. The stretch mode already set on
    // this context applies.
    if (Canvas == nullptr || !RequiredState() || Canvas->SourceHandle() == nullptr) return;
    Changing();
    StretchBlt(FHandle, Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Canvas->SourceHandle(),
               Source.Left, Source.Top, Source.Width(), Source.Height(), CopyMode);
    Changed();
}

// FLockCount changes only while the critical section is held. Each Lock needs a matching Unlock,
// and TryLock counts only when it succeeds.
void TCanvas::Lock() {
    FLock.Enter();
    ++FLockCount;
}

void TCanvas::Unlock() {
    // The count is decremented before Leave, while the lock is still held.
    --FLockCount;
    FLock.Leave();
}

bool TCanvas::TryLock() {
    if (!FLock.TryEnter()) return false;
    ++FLockCount;
    return true;
}
