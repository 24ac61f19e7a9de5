// The button bar.
#include "components/SVButtonBar.h"

#include "platform/ui/Messages.h"

#include <algorithm>
#include <cmath>

namespace {

// Each channel c becomes trunc(c - c × Fraction).
TColor Darken(TColor Color, double Fraction) {
    // ColorToRGB resolves system colours to plain RGB before the channels are split; for example,
    // 255 with Fraction 0.06 gives trunc(255 − 15.3) = 239.
    const TColor c = ColorToRGB(Color);
    const auto channel = [Fraction](uint8_t Value) {
        return static_cast<uint8_t>(std::trunc(Value - Value * Fraction));
    };
    return RGB(channel(GetRValue(c)), channel(GetGValue(c)), channel(GetBValue(c)));
}

// The item's line before and after its first "="; no "=" makes the whole line the name.
std::pair<String, String> NameAndValue(const String& Line) {
    // Only the first "=" splits the line, so a value may hold more: "a=b=c" gives name "a" and
    // value "b=c".
    const size_t equals = Line.find(u'=');
    if (equals == String::npos) return {Line, String()};
    return {Line.substr(0, equals), Line.substr(equals + 1)};
}

// Copies Source into Target (an empty bitmap for nil).
void AssignBitmap(TBitmap& Target, TBitmap* Source) {
    // A nil or empty source leaves Target at 0 x 0, and the drawing code then treats it as no
    // image.
    if (Source == nullptr || Source->Empty()) {
        Target.SetSize(0, 0);
        return;
    }
    // Target gets its own 24-bit copy drawn from Source, so the caller keeps ownership of Source.
    Target.SetPixelFormat(pf24bit);
    Target.SetSize(Source->Width(), Source->Height());
    Target.Canvas()->Draw(0, 0, Source);
}

// Draws Image across [From, To) at y = 0; a copy that would pass To is placed to end at To.
void Tile(TCanvas* Canvas, TBitmap* Image, int32_t From, int32_t To) {
    // Callers pass only non-empty images. Example with w = 100, From = 0, To = 250: copies go at 0
    // and 100, then 200 would pass 250, so the last copy goes at 150.
    const int32_t w = Image->Width();
    for (int32_t x = From; x < To; x += w) {
        if (x + w > To) {
            Canvas->Draw(To - w, 0, Image);
            return;
        }
        Canvas->Draw(x, 0, Image);
    }
}

void VerticalLine(TCanvas* Canvas, int32_t X, int32_t Top, int32_t Bottom, TColor Color) {
    Canvas->Pen()->SetColor(Color);
    Canvas->MoveTo(X, Top);
    Canvas->LineTo(X, Bottom);
}

} // namespace

TSVButtonBar::TSVButtonBar(TComponent* AOwner)
    : TCustomControl(AOwner), FSavedCursor(Cursor()), FItems(std::make_unique<TStringList>()),
      FBackImage(std::make_unique<TBitmap>()), FDividerImage(std::make_unique<TBitmap>()),
      FBuffer(std::make_unique<TBitmap>()), FFont(std::make_unique<TFont>()) {
    // With csCaptureMouse, MouseUp still arrives after a release outside the bar; csOpaque goes
    // with the skipped background erase in Dispatch.
    ControlStyle |= csCaptureMouse | csClickEvents | csOpaque | csDoubleClicks;
    SetHeight(19);
    SetAlign(alBottom);
    SetColor(clBtnFace);
    FBuffer->SetPixelFormat(pf24bit);
    // A font change goes through CM_FONTCHANGED, so Dispatch copies the font to the window canvas
    // and repaints.
    FFont->OnChange = [this](TObject*) { Perform(CM_FONTCHANGED, 0, 0); };
}

TSVButtonBar::~TSVButtonBar() {
    // FFont outlives this body as a member, so the handler is cleared first to stop it calling
    // Perform during destruction.
    FFont->OnChange = nullptr;
}

void TSVButtonBar::SetItems(const TStringList& Value) {
    // FUpdating stays set from here until ItemsChange, so Paint draws nothing while the list is
    // replaced or while OnItemsChange runs.
    ItemsChanging();
    FItems->Assign(Value);
    ItemsChange();
}

void TSVButtonBar::SetText(const String& Value) {
    // An empty Value leaves the list as it is, so SetText cannot clear the bar.
    if (Value.empty()) return;
    TStringList lines;
    size_t start = 0;
    // CR LF counts as one break and any other CR or LF as one each: "a\r\nb" gives "a", "b";
    // "a\n\nb" gives "a", "", "b"; "a\n" gives only "a".
    while (start <= Value.size()) {
        const size_t end = Value.find_first_of(u"\r\n", start);
        lines.Add(Value.substr(start, end == String::npos ? String::npos : end - start));
        if (end == String::npos) break;
        start = end + (Value.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
        if (start == Value.size()) break; // a final line break ends the last line
    }
    SetItems(lines);
}

void TSVButtonBar::ItemsChange() {
    if (OnItemsChange) OnItemsChange(this);
    FUpdating = false;
    Invalidate();
}

void TSVButtonBar::SetShowDivider(bool Value) {
    // Each setter repaints only on a real change.
    if (Value == FShowDivider) return;
    FShowDivider = Value;
    Invalidate();
}

void TSVButtonBar::SetSizeGrip(bool Value) {
    if (Value == FSizeGrip) return;
    FSizeGrip = Value;
    Invalidate();
}

void TSVButtonBar::SetHotColor(TColor Value) {
    if (Value == FHotColor) return;
    FHotColor = Value;
    Invalidate();
}

void TSVButtonBar::SetHeadColor(TColor Value) {
    if (Value == FHeadColor) return;
    FHeadColor = Value;
    Invalidate();
}

void TSVButtonBar::SetDrawDefBack(bool Value) {
    if (Value == FDrawDefBack) return;
    FDrawDefBack = Value;
    Invalidate();
}

void TSVButtonBar::SetDrawHeader(bool Value) {
    if (Value == FDrawHeader) return;
    FDrawHeader = Value;
    Invalidate();
}

void TSVButtonBar::SetBackImage(TBitmap* Value) {
    // No equality test here: every call copies the bitmap and repaints.
    AssignBitmap(*FBackImage, Value);
    Invalidate();
}

void TSVButtonBar::SetDividerImage(TBitmap* Value) {
    AssignBitmap(*FDividerImage, Value);
    Invalidate();
}

// Computed whenever asked, so that ItemRect and GetItemAt hold before the first paint too.
int32_t TSVButtonBar::ItemWidth() {
    // With the grip, 18 pixels are kept free on the right. Example: ClientWidth 400 with 3 items
    // gives (400 − 18) / 3 = 127.
    const int32_t room = ClientWidth() - (FSizeGrip ? 18 : 0);
    return FItems->Count() > 0 ? room / FItems->Count() : room;
}

TRect TSVButtonBar::ItemRect(int32_t Index) {
    const int32_t width = ItemWidth();
    // With width 127, item 0 spans 0 to 125 and item 1 spans 127 to 252. The last item, 254 to
    // 382, also takes the remainder that the integer division drops.
    int32_t right = (Index + 1) * width - 2;
    if (Index == FItems->Count() - 1) right = ClientWidth() - (FSizeGrip ? 18 : 0);
    return Rect(Index * width, 1, right, ClientHeight());
}

int32_t TSVButtonBar::GetItemAt(int32_t X, int32_t Y) {
    for (int32_t i = 0; i < FItems->Count(); ++i) {
        const TRect r = ItemRect(i);
        // The test is half-open on every side, so the gaps between items and row 0 above them give
        // -1.
        if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom) return i;
    }
    return -1;
}

bool TSVButtonBar::InGrip(int32_t X) {
    // The grip zone is 20 pixels wide, 2 more than the room kept free in ItemWidth; with
    // ClientWidth 400 it covers x = 381 to 399.
    return FSizeGrip && X > ClientWidth() - 20;
}

void TSVButtonBar::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_SIZE:
    case CM_COLORCHANGED:
        // Item widths and the fill depend on the client size and colour, so the inherited handling
        // runs first and the bar then repaints.
        TCustomControl::Dispatch(Message);
        Invalidate();
        return;
    case CM_FONTCHANGED:
        TCustomControl::Dispatch(Message);
        // RedrawItem draws on the window canvas, so it needs the same font that Paint gives the
        // buffer.
        Canvas()->Font()->Assign(*FFont);
        Invalidate();
        return;
    case WM_ERASEBKGND:
        // Paint covers the whole client area.
        if (InState(csDesigning)) break;
        // A result of 0 with nothing erased; only at design time does the inherited erase run.
        Message.Result = 0;
        return;
    case CM_MOUSELEAVE:
        // The item loses its highlight before the message goes on to the inherited handler.
        if (FHotItem >= 0) RedrawItem(FHotItem, false);
        FHotItem = -1;
        break;
    default:
        break;
    }
    TCustomControl::Dispatch(Message);
}

void TSVButtonBar::Paint() {
    if (FUpdating) return;
    const TRect r = Rect(0, 0, ClientWidth(), ClientHeight());
    if (r.Right <= 0 || r.Bottom <= 0) return;
    // The buffer follows the client size on each paint; the bar is drawn there in full and copied
    // to the window in one blit.
    FBuffer->SetSize(r.Right, r.Bottom);
    TCanvas* canvas = FBuffer->Canvas();
    canvas->Font()->Assign(*FFont);
    DrawBackground(canvas, r);
    for (int32_t i = 0; i < FItems->Count(); ++i)
        DrawItem(canvas, i, ItemRect(i), i == FHotItem);
    BitBlt(Canvas()->Handle(), 0, 0, r.Right, r.Bottom, canvas->Handle(), 0, 0, SRCCOPY);
}

void TSVButtonBar::DrawBackground(TCanvas* Canvas, const TRect& Rect) {
    // A handler replaces the whole default background: no image, fill or shading.
    if (OnDrawBackground) {
        OnDrawBackground(this, Canvas, Rect);
        return;
    }
    if (!FBackImage->Empty()) {
        Tile(Canvas, FBackImage.get(), 0, Rect.Right);
        return;
    }
    Canvas->Brush()->SetStyle(bsSolid);
    Canvas->Brush()->SetColor(Color());
    Canvas->FillRect(Rect);
    if (!FDrawDefBack) return;
    // The top three rows are darkened by 10 %, 6 % and 3 %, darkest at the top.
    constexpr double Shades[] = {0.1, 0.06, 0.03};
    for (int32_t row = 0; row < 3; ++row) {
        Canvas->Pen()->SetColor(Darken(Color(), Shades[row]));
        Canvas->MoveTo(0, row);
        Canvas->LineTo(Rect.Right, row);
    }
}

void TSVButtonBar::DrawItem(TCanvas* Canvas, int32_t Index, TRect Rect, bool HotItem) {
    // Stale or negative indices are ignored, since RedrawItem may pass any value.
    if (Index < 0 || Index >= FItems->Count()) return;
    // The item's own background is drawn again because RedrawItem paints straight on the window,
    // with no Paint background under it.
    if (FBackImage->Empty()) {
        Canvas->Brush()->SetStyle(bsSolid);
        Canvas->Brush()->SetColor(Color());
        Canvas->FillRect(Rect);
        if (FDrawDefBack) Rect.Top += 2;
    } else {
        // Tiling runs 2 pixels past the item to cover the gap where the divider sits.
        Tile(Canvas, FBackImage.get(), Rect.Left, Rect.Right + 2);
    }
    if (OnDrawItem) {
        // The handler gets the rect after the background and replaces the text, the divider and
        // the grip.
        OnDrawItem(this, Canvas, Index, Rect, HotItem, Index == FDownItem);
        return;
    }
    const auto [name, value] = NameAndValue(FItems->Get(Index));
    Canvas->Brush()->SetStyle(bsClear);
    Rect.Bottom -= 1;
    Rect.Left += 5;
    if (FDrawHeader) {
        Canvas->Font()->SetColor(FHeadColor);
        DrawTextW(Canvas->SelectedHandle(), name.c_str(), static_cast<int32_t>(name.size()), &Rect,
                  DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
        // The value starts 8 pixels after the header text.
        Rect.Left += Canvas->TextWidth(name) + 8;
    }
    Rect.Right -= 2;
    const bool down = Index == FDownItem;
    // A held item shifts its text 1 pixel right and down; the shift is undone before the divider
    // so the divider stays in place.
    if (down) Rect = ::Rect(Rect.Left + 1, Rect.Top + 1, Rect.Right + 1, Rect.Bottom + 1);
    // The ellipsis is drawn, never written back: the item's text stays as it is.
    Canvas->Font()->SetColor(HotItem ? FHotColor : FFont->Color());
    const uint32_t format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
    DrawTextW(Canvas->SelectedHandle(), value.c_str(), static_cast<int32_t>(value.size()), &Rect,
              FDrawHeader ? format : format | DT_CENTER);
    const bool last = Index == FItems->Count() - 1;
    // Without the grip, the last item has no divider.
    if (FShowDivider && (FSizeGrip || !last)) {
        if (down) Rect = ::Rect(Rect.Left - 1, Rect.Top - 1, Rect.Right - 1, Rect.Bottom - 1);
        if (FDividerImage->Empty()) {
            VerticalLine(Canvas, Rect.Right, Rect.Top, Rect.Bottom, clBtnShadow);
            VerticalLine(Canvas, Rect.Right + 1, Rect.Top, Rect.Bottom, clBtnHighlight);
        } else {
            // Example: Top 1, Bottom 18 and an image 10 high give y = (18 − 11) / 2 = 3.
            Canvas->Draw(Rect.Right, (Rect.Bottom - (Rect.Top + FDividerImage->Height())) / 2,
                         FDividerImage.get());
        }
    }
    // The grip is part of the last item, so redrawing that item redraws the grip too.
    if (FSizeGrip && last) DrawSizeGrip(Canvas);
}

// A triangle of raised dots in the corner, after a raised vertical line.
void TSVButtonBar::DrawSizeGrip(TCanvas* Canvas) {
    const int32_t cw = ClientWidth(), ch = ClientHeight();
    if (!FBackImage->Empty()) {
        // Each copy is moved left so it ends at the right edge: an image 50 wide on a bar 400 wide
        // goes at 350.
        for (int32_t x = cw - 20; x < cw; ++x)
            Canvas->Draw(std::min(x, cw - FBackImage->Width()), 0, FBackImage.get());
        return;
    }
    const TColor pen = Canvas->Pen()->Color();
    Canvas->Brush()->SetStyle(bsClear);
    // Highlight dots are drawn first, then shadow dots 1 pixel up-left, for a raised look. The row
    // for k = 3 holds three dots at the bottom and the row for k = 1 holds one dot, all aligned to
    // the right.
    for (const auto& [colour, shift] : {std::pair{clBtnHighlight, 0}, {clBtnShadow, 1}}) {
        Canvas->Pen()->SetColor(colour);
        for (int32_t k = 3; k >= 1; --k)
            for (int32_t i = 1; i <= k; ++i)
                Canvas->Rectangle(cw - 4 * i - shift, ch + 4 * k - 14 - shift,
                                  cw - 4 * i + 2 - shift, ch + 4 * k - 12 - shift);
    }
    // The raised line sits at the left edge of the grip zone used by InGrip.
    VerticalLine(Canvas, cw - 20, 4, ch, clBtnShadow);
    VerticalLine(Canvas, cw - 19, 4, ch, clBtnHighlight);
    Canvas->Pen()->SetColor(pen);
}

void TSVButtonBar::RedrawItem(int32_t Index, bool Hot) {
    // Draws on the window canvas and skips FBuffer and the FUpdating check.
    DrawItem(Canvas(), Index, ItemRect(Index), Hot);
}

void TSVButtonBar::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
    // Capture is released and the parent gets a bottom-right frame press, so its resize starts;
    // the inherited handler does not run.
    if (Button == mbLeft && InGrip(X)) {
        // The window system resizes the parent from its bottom-right corner from here on.
        ReleaseCapture();
        if (Parent() != nullptr)
            SendMessage(Parent()->Handle(), WM_NCLBUTTONDOWN, HTBOTTOMRIGHT, 0);
        return;
    }
    if (Button == mbLeft) {
        const int32_t item = GetItemAt(X, Y);
        if (item >= 0) {
            FDownItem = item;
            RedrawItem(item, true);
        }
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TSVButtonBar::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
    // FGripCursor records whether the sizing cursor is shown; the cursor is saved on entering the
    // grip and restored on leaving it.
    if (FSizeGrip && InGrip(X) != FGripCursor) {
        FGripCursor = !FGripCursor;
        if (FGripCursor) FSavedCursor = Cursor();
        SetCursor(FGripCursor ? crSizeNWSE : FSavedCursor);
    }
    const int32_t item = GetItemAt(X, Y);
    // Redrawing happens only when the item under the mouse changes.
    if (item != FHotItem) {
        if (FHotItem >= 0) RedrawItem(FHotItem, false);
        FHotItem = item;
        if (item >= 0) RedrawItem(item, true);
    }
    TCustomControl::MouseMove(Shift, X, Y);
}

// No inherited handling: the bar raises no OnMouseUp.
void TSVButtonBar::MouseUp(TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
    if (Button != mbLeft) return;
    const int32_t down = FDownItem;
    // Cleared before the redraw so that the item draws unpressed.
    FDownItem = -1;
    if (down < 0) return;
    RedrawItem(down, down == FHotItem);
    // A click counts only when the button is released over the same item; dragging off cancels it.
    if (GetItemAt(X, Y) == down && OnClick) OnClick(this, down);
}
