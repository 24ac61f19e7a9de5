// The window-less label, the edit field and the list box.
#include "platform/ui/StdCtrls.h"

#include "platform/gfx/QtRuntime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Forms.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

// The label keeps one TFont of its own; its changes reach the label as CM_FONTCHANGED, which
// Dispatch routes to CMFontChanged.
TCustomLabel::TCustomLabel(TComponent* AOwner)
    : TGraphicControl(AOwner), FFont(new TFont), FBuffer(new TBitmap) {
    ControlStyle |= csReplicatable;
    SetBounds(Left(), Top(), 65, 17);
    SetColor(clBtnFace);
    // The buffer is sized 1×1 here, so its canvas can measure text before the first Paint gives it
    // the label's real size.
    FBuffer->SetPixelFormat(pf24bit);
    FBuffer->SetSize(1, 1);
    Canvas()->Font()->Assign(*FFont);
    // The lambda goes through Perform, so a font change takes the same Dispatch path as any other
    // CM_FONTCHANGED message.
    FFont->OnChange = [this](TObject*) { Perform(CM_FONTCHANGED, 0, 0); };
}

TCustomLabel::~TCustomLabel() {
    // The callback captures this, so clearing it stops a font change from reaching the label while
    // its members are torn down.
    FFont->OnChange = nullptr;
}

void TCustomLabel::SetCaption(const String& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    Invalidate();
    // Repaints first, then refits the bounds; AdjustBounds does nothing unless AutoSize is on.
    AdjustBounds();
}

void TCustomLabel::SetAlignment(TAlignment Value) {
    if (Value == FAlignment) return;
    FAlignment = Value;
    Invalidate();
}

void TCustomLabel::SetLayout(TTextLayout Value) {
    if (Value == FLayout) return;
    FLayout = Value;
    Invalidate();
}

void TCustomLabel::SetAutoSize(bool Value) {
    if (Value == FAutoSize) return;
    FAutoSize = Value;
    // Turning AutoSize off leaves the bounds as they are; turning it on refits them at once.
    AdjustBounds();
}

void TCustomLabel::SetTransparent(bool Value) {
    if (Value == FTransparent) return;
    FTransparent = Value;
    Invalidate();
}

void TCustomLabel::SetWordWrap(bool Value) {
    if (Value == FWordWrap) return;
    FWordWrap = Value;
    // Wrapping changes the measured height, so the bounds are refitted before the repaint.
    AdjustBounds();
    Invalidate();
}

void TCustomLabel::SetEllipsisPosition(TEllipsisPosition Value) {
    if (Value == FEllipsisPosition) return;
    FEllipsisPosition = Value;
    Invalidate();
}

void TCustomLabel::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case CM_FONTCHANGED:
        CMFontChanged(Message);
        return;
    case CM_ENABLEDCHANGED:
        Invalidate();
        return;
    default:
        TGraphicControl::Dispatch(Message);
    }
}

void TCustomLabel::CMFontChanged(TMessage&) {
    // Copies the new font onto the paint canvas so that later measuring, such as in AdjustBounds,
    // uses it.
    Canvas()->Font()->Assign(*FFont);
    Invalidate();
    AdjustBounds();
}

uint32_t TCustomLabel::TextFlags() const {
    // Indexed by FAlignment in the order taLeftJustify, taRightJustify, taCenter.
    static constexpr uint32_t align[] = {DT_LEFT, DT_RIGHT, DT_CENTER};
    return DT_NOPREFIX | DT_EXPANDTABS | align[FAlignment] |
           (FWordWrap ? uint32_t{DT_WORDBREAK} : 0u);
}

String TCustomLabel::EllipsisText(const String& Text, const TRect& Rect, uint32_t& Flags) {
    // With AutoSize on the bounds already fit the text, so Flags and Text come back unchanged.
    if (FEllipsisPosition == epNone || FAutoSize) return Text;
    // Indexed by TEllipsisPosition; epNone maps to no flag.
    static constexpr uint32_t ellipsis[] = {0, DT_PATH_ELLIPSIS, DT_END_ELLIPSIS, DT_WORD_ELLIPSIS};
    Flags = (Flags & ~uint32_t{DT_EXPANDTABS}) | ellipsis[FEllipsisPosition];
    // Without wrapping, or with a path ellipsis, DrawText's own ellipsis flag does the cutting and
    // Text is drawn whole.
    if (!FWordWrap || FEllipsisPosition == epPathEllipsis) return Text;
    const String dots = u"...";
    TCanvas* canvas = Canvas();
    const auto tooTall = [&](const String& Shown) {
        TRect r = Rect;
        r.Right -= canvas->TextWidth(dots);
        // DT_CALCRECT only measures: r's Bottom grows to the wrapped text's height and nothing is
        // drawn.
        DrawTextW(canvas->SelectedHandle(), Shown.c_str(), static_cast<int32_t>(Shown.size()), &r,
                  Flags | DT_CALCRECT);
        const int32_t height = r.Bottom - r.Top;
        // A text that fits on one font line never counts as too tall, even in a label shorter than
        // that line.
        return height > Height() && height > canvas->Font()->Height();
    };
    String kept = Text;
    String shown = Text;
    // Example: with "one two three" too tall, kept becomes "one two" and "one two..." is measured
    // next. If that is still too tall, kept becomes "one", then "on", "o" and finally empty.
    while (!kept.empty() && tooTall(shown)) {
        const size_t cut = kept.find_last_of(u" \t");
        // With no space or tab left, only the last character is dropped. This guarantees progress,
        // so the loop always ends.
        kept.resize(cut == String::npos ? kept.size() - 1 : cut);
        shown = kept + dots;
    }
    return kept.empty() ? Text : shown;
}

void TCustomLabel::Paint() {
    HDC dc = ParentSurface();
    // A label with no parent surface or with an empty area has nothing to paint on.
    if (dc == nullptr || Width() <= 0 || Height() <= 0) return;
    // A temporary canvas over the parent's device context lets CopyRect move pixels between it and
    // the label's bitmap.
    TCanvas surface;
    surface.SetHandle(dc);
    const TRect bounds = BoundsRect();
    const TRect client = Rect(0, 0, Width(), Height());
    FBuffer->SetSize(Width(), Height());
    TCanvas* canvas = Canvas();
    // The parent's pixels under the label are copied into the buffer first. A transparent label
    // then shows them behind its text.
    canvas->CopyRect(client, &surface, bounds);
    if (!FTransparent) {
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(Color());
        canvas->FillRect(client);
    }
    // A clear brush keeps DrawText from filling the text's background, so the fill or the parent's
    // pixels stay visible.
    canvas->Brush()->SetStyle(bsClear);
    TRect r = client;
    if (FLayout != tlTop) {
        // The text's own height places it in the middle or at the bottom.
        TRect measured = client;
        DoDrawText(measured, TextFlags() | DT_CALCRECT);
        const int32_t room = Height() - (measured.Bottom - measured.Top);
        // Example: a label 30 high with a 16-pixel text leaves room 14. tlCenter moves the text
        // down 7 and tlBottom moves it down 14.
        r.Top += FLayout == tlBottom ? room : room / 2;
    }
    DoDrawText(r, TextFlags());
    // The finished bitmap goes back onto the parent at the label's bounds.
    surface.CopyRect(bounds, canvas, client);
    // Detaches the parent's context so the local canvas no longer refers to it when it goes out of
    // scope.
    surface.SetHandle(nullptr);
}

void TCustomLabel::DoDrawText(TRect& Rect, uint32_t Flags) {
    TCanvas* canvas = Canvas();
    canvas->Font()->Assign(*FFont);
    // A disabled label draws in the system's gray text colour. The font is re-copied afterwards so
    // that colour does not stay on the canvas.
    if (!Enabled()) canvas->Font()->SetColor(clGrayText);
    // Flags may be changed here by the ellipsis handling, and the text drawn may be a shortened
    // caption.
    const String text = EllipsisText(FCaption, Rect, Flags);
    DrawTextW(canvas->SelectedHandle(), text.c_str(), static_cast<int32_t>(text.size()), &Rect,
              Flags);
    canvas->Font()->Assign(*FFont);
}

void TCustomLabel::AdjustBounds() {
    // While the component is loading, its properties are still arriving, so the bounds are not
    // fitted yet.
    if (!FAutoSize || InState(csLoading)) return;
    // A rectangle of the current width and zero height: DT_CALCRECT sets its Right and Bottom.
    // With WordWrap the width stays and the height grows; without it, the width shrinks or grows
    // to the text.
    TRect r = Rect(0, 0, Width(), 0);
    DoDrawText(r, TextFlags() | DT_CALCRECT);
    SetBounds(Left(), Top(), r.Right - r.Left, r.Bottom - r.Top);
}

// ---- TCustomEdit ---------------------------------------------------------------------------

namespace {

QFont QtFontOf(TFont& Font) {
    QFont font(QString::fromStdU16String(Font.Name()));
    // The sign of the font's Height is dropped; the pixel size uses its magnitude.
    font.setPixelSize(std::abs(Font.Height()));
    font.setBold(Font.Style().Contains(fsBold));
    return font;
}

QColor QtColorOf(TColor Color) {
    // ColorToRGB turns system colours such as clWindow into plain RGB before the channels are
    // split out.
    const TColor rgb = ColorToRGB(Color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// Hands the field's keys to its control as key messages first, as the system's edit control
// does; a key the control's handlers cleared is not typed.
class TEditKeys : public QObject {
public:
    TEditKeys(TCustomEdit* AControl, QObject* AParent) : QObject(AParent), FControl(AControl) {}

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        // Focus changes are reported to the control's window. The event is still passed on, so the
        // line edit handles focus as usual.
        if (Event->type() == QEvent::FocusIn || Event->type() == QEvent::FocusOut) {
            if (FControl->HandleAllocated())
                platform::detail::FocusChanged(FControl->Handle(),
                                               Event->type() == QEvent::FocusIn);
            return false;
        }
        if (Event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(Event);
        // The scope holds the key's modifiers for as long as this key is being handled as
        // messages.
        const platform::detail::TKeyMessageScope keyState(key->modifiers());
        const uint16_t vk =
            platform::detail::VirtualKeyOf(key->key(), key->modifiers() & Qt::KeypadModifier);
        // The key's data holds Alt (bit 29) as a window's keys do, so that the form's shortcut
        // pass tells Alt+X from X.
        LPARAM data = 1;
        if (key->modifiers() & Qt::AltModifier) data |= LPARAM(1) << 29;
        // A nonzero result from the control's key-down handling ends the key here, and the line
        // edit never sees it.
        if (vk != 0 && FControl->Perform(WM_KEYDOWN, vk, data) != 0) return true;
        // Enter and Esc reach the form's default and cancel buttons before they are typed.
        if ((vk == VK_RETURN || vk == VK_ESCAPE) && platform::detail::SendDialogKey(FControl, vk))
            return true;
        bool typed = true;
        // Control characters other than Enter and Esc are not sent as WM_CHAR. Each remaining
        // character is sent even after one is refused, because Perform is evaluated before typed.
        for (QChar c : key->text())
            if (c.unicode() >= 0x20 || c == u'\r' || c == u'\x1B')
                typed = FControl->Perform(WM_CHAR, c.unicode(), 1) == 0 && typed;
        // Enter and Esc never reach the line edit, whether or not a button took them.
        if (vk == VK_RETURN || vk == VK_ESCAPE) return true;
        // If any character was refused, the whole key is eaten; otherwise the line edit types it.
        return !typed;
    }

private:
    TCustomEdit* FControl;
};

} // namespace

TCustomEdit::TCustomEdit(TComponent* AOwner) : TWinControl(AOwner), FFont(new TFont) {
    SetBounds(Left(), Top(), 121, 21);
    SetColor(clWindow);
    TabStop = true;
    // A font change restyles the live field and refits its height when AutoSize is on.
    FFont->OnChange = [this](TObject*) {
        ApplyFontAndColor();
        AdjustHeight();
    };
}

TCustomEdit::~TCustomEdit() {
    FFont->OnChange = nullptr;
}

String TCustomEdit::Text() const {
    // With a window the line edit holds the live text; FText only mirrors it through textChanged,
    // or keeps it while no window exists.
    return FEdit != nullptr ? FEdit->text().toStdU16String() : FText;
}

void TCustomEdit::SetText(const String& Value) {
    // MaxLength cuts the text before it is stored. Example: MaxLength 5 turns "abcdefg" into
    // "abcde".
    const String text = FMaxLength > 0 ? Value.substr(0, static_cast<size_t>(FMaxLength)) : Value;
    if (FEdit != nullptr) {
        FEdit->setText(QString::fromStdU16String(text)); // tells OnChange through the field
        return;
    }
    // Without a window, an unchanged text raises no OnChange.
    if (text == FText) return;
    FText = text;
    if (OnChange) OnChange(this);
}

void TCustomEdit::SetMaxLength(int32_t Value) {
    // A negative limit is stored as 0, meaning no limit.
    FMaxLength = std::max(0, Value);
    // 0 maps to 32767, the line edit's default maximum.
    if (FEdit != nullptr) FEdit->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
}

void TCustomEdit::SetAutoSize(bool Value) {
    if (Value == FAutoSize) return;
    FAutoSize = Value;
    AdjustHeight();
}

void TCustomEdit::SetBorderStyle(TBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    // The border is a window style chosen in CreateParams, so a live window must be recreated to
    // show it.
    if (HandleAllocated()) RecreateWnd();
    AdjustHeight();
}

void TCustomEdit::AdjustHeight() {
    if (!FAutoSize) return;
    // The text's line, a pixel of room above and below it, and the border.
    const int32_t border = FBorderStyle == bsSingle ? 3 : 1;
    // Font metrics need the toolkit's application, which a control without a window may precede.
    EnsureGuiApplication();
    const int32_t line = QFontMetrics(QtFontOf(*FFont)).height();
    SetBounds(Left(), Top(), Width(), line + 2 * border);
}

void TCustomEdit::CreateParams(TCreateParams& Params) {
    TWinControl::CreateParams(Params);
    if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TCustomEdit::SelectAll() {
    if (FEdit != nullptr) FEdit->selectAll();
}

void TCustomEdit::SetFocus() {
    TWinControl::SetFocus();
    // The control's focus moves first, then the line edit itself takes keyboard focus.
    if (FEdit != nullptr) FEdit->setFocus(Qt::OtherFocusReason);
}

void TCustomEdit::ApplyFontAndColor() {
    if (FEdit == nullptr) return;
    FEdit->setFont(QtFontOf(*FFont));
    QPalette palette = FEdit->palette();
    // Base is the field's background and Text is the colour of its text.
    palette.setColor(QPalette::Base, QtColorOf(Color()));
    palette.setColor(QPalette::Text, QtColorOf(FFont->Color()));
    FEdit->setPalette(palette);
}

void TCustomEdit::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_UNDO:
        // Reverts the last run of typing; a field without its window has had none.
        Message.Result = FEdit != nullptr && FEdit->isUndoAvailable() ? 1 : 0;
        // The result reports whether there was anything to undo.
        if (Message.Result != 0) FEdit->undo();
        return;
    case EM_REPLACESEL: {
        // LParam is taken as a pointer to a zero-terminated UTF-16 string; a zero pointer does
        // nothing.
        if (Message.LParam == 0) return;
        const String typed(reinterpret_cast<const char16_t*>(Message.LParam));
        // Without its window the field has no selection: the caret stands at the end.
        if (FEdit != nullptr)
            FEdit->insert(QString::fromStdU16String(typed));
        else
            SetText(FText + typed);
        return;
    }
    default:
        TWinControl::Dispatch(Message);
        // The base class stores the new colour first, so ApplyFontAndColor reads the changed
        // Color.
        if (Message.Msg == CM_COLORCHANGED) ApplyFontAndColor();
    }
}

void TCustomEdit::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* client = NativeWindow()->ClientWidget();
    FEdit = new QLineEdit(client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(FMarginLeft, 0, FMarginRight, 0);
    layout->addWidget(FEdit);
    // The field draws no frame of its own; the border comes from the window's WS_EX_CLIENTEDGE
    // style.
    FEdit->setFrame(false);
    FEdit->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
    FEdit->setText(QString::fromStdU16String(FText));
    // The filter is parented to the line edit, so it is deleted together with it.
    FEdit->installEventFilter(new TEditKeys(this, FEdit));
    // Focus given to the client widget passes on to the line edit.
    client->setFocusProxy(FEdit);
    // The line edit is the connection's context, so the connection ends when the widget is deleted
    // with the client.
    QObject::connect(FEdit, &QLineEdit::textChanged, FEdit, [this] {
        FText = FEdit->text().toStdU16String();
        if (OnChange) platform::detail::RunHandler([this] { OnChange(this); });
    });
    ApplyFontAndColor();
}

void TCustomEdit::DestroyWnd() {
    // The text is saved before the widget goes away, so Text() and a later CreateWnd keep it.
    if (FEdit != nullptr) FText = FEdit->text().toStdU16String();
    FEdit = nullptr; // deleted with the client widget
    TWinControl::DestroyWnd();
}

void TCustomEdit::SetTextMargins(int32_t Left, int32_t Right) {
    // Negative margins are stored as 0. Without a window they are only stored; CreateWnd applies
    // them to its layout.
    FMarginLeft = std::max(0, Left);
    FMarginRight = std::max(0, Right);
    ApplyMargins();
}

void TCustomEdit::ApplyMargins() {
    if (FEdit == nullptr) return;
    // Changes the margins of the layout that CreateWnd set on the client widget.
    NativeWindow()->ClientWidget()->layout()->setContentsMargins(FMarginLeft, 0, FMarginRight, 0);
}

// ---- TListBoxStrings -----------------------------------------------------------------------

void TListBoxStrings::CheckIndex(int32_t Index, int32_t Limit) const {
    // Limit is inclusive. Get and Delete pass Count()-1, while Insert passes Count() so an item
    // can be added at the end. With 3 items, Insert(3) works and Get(3) throws.
    if (Index < 0 || Index > Limit)
        throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
}

const String& TListBoxStrings::Get(int32_t Index) const {
    CheckIndex(Index, Count() - 1);
    return FItems[static_cast<size_t>(Index)];
}

int32_t TListBoxStrings::Add(const String& S) {
    Insert(Count(), S);
    // The new item is always last, so its index is Count()-1.
    return Count() - 1;
}

void TListBoxStrings::Insert(int32_t Index, const String& S) {
    CheckIndex(Index, Count());
    FItems.insert(FItems.begin() + Index, S);
    // During an update the per-item notice is skipped; EndUpdate later reports a full change
    // instead.
    if (FUpdateCount == 0) FListBox->ItemsChanged(Index, false);
}

void TListBoxStrings::Delete(int32_t Index) {
    CheckIndex(Index, Count() - 1);
    FItems.erase(FItems.begin() + Index);
    if (FUpdateCount == 0) FListBox->ItemsChanged(Index, true);
}

void TListBoxStrings::Clear() {
    FItems.clear();
    // Index -1 with Removed clears the selection.
    if (FUpdateCount == 0) FListBox->ItemsChanged(-1, true);
}

int32_t TListBoxStrings::IndexOf(const String& S) const {
    const auto at = std::find(FItems.begin(), FItems.end(), S);
    // The first exact match wins; the comparison is case-sensitive.
    return at == FItems.end() ? -1 : static_cast<int32_t>(at - FItems.begin());
}

void TListBoxStrings::Assign(const TStringList& Source) {
    FItems.clear();
    for (int32_t i = 0; i < Source.Count(); ++i)
        FItems.push_back(Source[i]);
    // A full change with Removed clears the list box's selection.
    if (FUpdateCount == 0) FListBox->ItemsChanged(-1, true);
}

void TListBoxStrings::BeginUpdate() {
    ++FUpdateCount;
}

void TListBoxStrings::EndUpdate() {
    // Updates nest, and only the outermost EndUpdate reports. An EndUpdate with no matching
    // BeginUpdate does nothing. The full change clears the selection, because item-by-item shifts
    // were not tracked during the update.
    if (FUpdateCount > 0 && --FUpdateCount == 0) FListBox->ItemsChanged(-1, true);
}

// ---- TCustomListBox ------------------------------------------------------------------------

namespace {

// Lines scrolled per wheel notch, the system's default.
constexpr int32_t WheelScrollLines = 3;

} // namespace

TCustomListBox::TCustomListBox(TComponent* AOwner)
    : TCustomControl(AOwner), FItems(this), FFont(new TFont) {
    // Clicks come from the selection, not from the press and release of the button.
    ControlStyle &= ~csClickEvents;
    SetBounds(Left(), Top(), 121, 97);
    SetColor(clWindow);
    TabStop = true;
    FFont->OnChange = [this](TObject*) { Invalidate(); };
}

TCustomListBox::~TCustomListBox() {
    FFont->OnChange = nullptr;
}

void TCustomListBox::CreateParams(TCreateParams& Params) {
    TCustomControl::CreateParams(Params);
    // The vertical scroll bar is always part of the window; UpdateScrollBar sets its range.
    Params.Style |= WS_VSCROLL;
    if (FBorderStyle == bsSingle) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TCustomListBox::SetItemIndex(int32_t Value) {
    // Any value outside the items, including below -1, becomes -1.
    if (Value < -1 || Value >= FItems.Count()) Value = -1;
    if (Value == FItemIndex) return;
    FItemIndex = Value;
    if (Value >= 0) {
        if (Value < FTopIndex)
            SetTopIndex(Value);
        else if (Value >= FTopIndex + PageSize())
            SetTopIndex(Value - PageSize() + 1);
    }
    Invalidate();
}

int32_t TCustomListBox::MaxTopIndex() {
    // Example: 20 items and a page of 5 give 15. A list shorter than a page gives 0.
    return std::max(0, FItems.Count() - PageSize());
}

void TCustomListBox::SetTopIndex(int32_t Value) {
    Value = std::clamp(Value, 0, MaxTopIndex());
    if (Value == FTopIndex) return;
    FTopIndex = Value;
    UpdateScrollBar();
    Invalidate();
}

void TCustomListBox::SetItemHeight(int32_t Value) {
    // Heights of 0 or less are ignored, which keeps the divisions in PageSize and ItemAtPos away
    // from zero.
    if (Value <= 0 || Value == FItemHeight) return;
    FItemHeight = Value;
    // A full change that keeps the selection: it reclamps TopIndex and updates the scroll bar for
    // the new page size.
    ItemsChanged(-1, false);
}

void TCustomListBox::SetStyle(TListBoxStyle Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    Invalidate();
}

void TCustomListBox::SetBorderStyle(TBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    if (HandleAllocated()) RecreateWnd();
}

int32_t TCustomListBox::PageSize() {
    // Rows are counted whole. Example: client height 93 with 16-pixel items gives 5.
    return std::max(1, ClientHeight() / FItemHeight);
}

int32_t TCustomListBox::ItemAtPos(TPoint Pos) const {
    if (Pos.Y < 0) return -1;
    // Example: TopIndex 2, Y 40 and ItemHeight 16 give item 4. X is not looked at.
    const int64_t index = FTopIndex + int64_t{Pos.Y} / FItemHeight;
    return index < FItems.Count() ? static_cast<int32_t>(index) : -1;
}

TRect TCustomListBox::ItemRect(int32_t Index) {
    // Items above TopIndex get a negative top; items below the page lie outside the client area.
    const int32_t top = (Index - FTopIndex) * FItemHeight;
    return TRect{0, top, ClientWidth(), top + FItemHeight};
}

void TCustomListBox::ItemsChanged(int32_t Index, bool Removed) {
    if (Index < 0) {
        if (Removed) FItemIndex = -1;
    } else if (FItemIndex >= 0) {
        // Example: with item 5 selected, deleting item 2 selects 4, inserting at 2 selects 6,
        // deleting item 5 selects none, and inserting at 7 leaves 5.
        if (Removed && Index == FItemIndex)
            FItemIndex = -1;
        else if (Index <= FItemIndex)
            FItemIndex += Removed ? -1 : 1;
    }
    // A selection past the end, such as after Clear, falls back to none.
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    FTopIndex = std::clamp(FTopIndex, 0, MaxTopIndex());
    UpdateScrollBar();
    Invalidate();
}

void TCustomListBox::UpdateScrollBar() {
    // Without a window there is no scroll bar yet; the scroll bar gets its values from later size
    // or scroll changes.
    if (!HandleAllocated()) return;
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // nPage set to the page size lets the thumb stop at MaxTopIndex.
    info.nMax = std::max(0, FItems.Count() - 1);
    info.nPage = static_cast<uint32_t>(PageSize());
    info.nPos = FTopIndex;
    SetScrollInfo(Handle(), SB_VERT, &info, true);
}

void TCustomListBox::Paint() {
    TCanvas* canvas = Canvas();
    const int32_t width = ClientWidth();
    const int32_t height = ClientHeight();
    int32_t y = 0;
    for (int32_t index = FTopIndex; index < FItems.Count() && y < height; ++index) {
        // Font and brush are reset for each item, so changes made by an owner-draw handler do not
        // carry over to the next item.
        canvas->Font()->Assign(*FFont);
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(Color());
        TOwnerDrawState state = 0;
        if (index == FItemIndex) {
            state |= odSelected;
            if (Focused()) state |= odFocused;
        }
        if (!Enabled()) state |= odDisabled;
        DrawItem(index, TRect{0, y, width, y + FItemHeight}, state);
        y += FItemHeight;
    }
    // The area below the last item is filled with the list's colour.
    if (y < height) {
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(Color());
        canvas->FillRect(TRect{0, y, width, height});
    }
}

void TCustomListBox::DrawItem(int32_t Index, const TRect& Rect, TOwnerDrawState State) {
    // lbOwnerDrawFixed with no handler assigned falls back to the standard drawing.
    if (FStyle == lbOwnerDrawFixed && OnDrawItem) {
        OnDrawItem(this, Index, Rect, State);
        return;
    }
    TCanvas* canvas = Canvas();
    if ((State & odSelected) != 0) {
        canvas->Brush()->SetColor(clHighlight);
        canvas->Font()->SetColor(clHighlightText);
    }
    canvas->FillRect(Rect);
    // The text has a 2-pixel inset from the left edge.
    canvas->TextOut(Rect.Left + 2, Rect.Top, FItems[Index]);
    if ((State & odFocused) != 0) canvas->DrawFocusRect(Rect);
}

void TCustomListBox::SelectAt(int32_t Y) {
    const int32_t index = ItemAtPos(TPoint{0, Y});
    // The list takes focus even when the press falls below the last item.
    if (CanFocus()) SetFocus();
    if (index < 0) return;
    SetItemIndex(index);
    // OnClick is raised even when the pressed item was already selected, because SetItemIndex
    // returning early does not stop it.
    Click();
}

void TCustomListBox::KeyDown(uint16_t& Key, TShiftState Shift) {
    // OnKeyDown runs first. A Key it sets to 0 falls through to the default case and does nothing
    // here.
    TCustomControl::KeyDown(Key, Shift);
    if (FItems.Count() == 0) return;
    // With nothing selected, paging and moving count from item 0.
    const int32_t current = std::max(FItemIndex, 0);
    int32_t target = FItemIndex;
    switch (Key) {
    case VK_UP:
        target = FItemIndex < 0 ? 0 : current - 1;
        break;
    case VK_DOWN:
        target = FItemIndex < 0 ? 0 : current + 1;
        break;
    case VK_PRIOR:
        // Paging moves one row less than a page, so one item stays in view from the previous page.
        target = current - (PageSize() - 1);
        break;
    case VK_NEXT:
        target = current + (PageSize() - 1);
        break;
    case VK_HOME:
        target = 0;
        break;
    case VK_END:
        target = FItems.Count() - 1;
        break;
    default:
        return;
    }
    // Key is cleared so the key counts as handled by the list.
    Key = 0;
    target = std::clamp(target, 0, FItems.Count() - 1);
    // A key that leaves the selection where it is, such as Home on item 0, raises no OnClick.
    if (target == FItemIndex) return;
    SetItemIndex(target);
    Click();
}

bool TCustomListBox::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, int32_t MouseX,
                                  int32_t MouseY) {
    // An OnMouseWheel handler that reports the wheel as handled stops the scrolling.
    if (TCustomControl::DoMouseWheel(Shift, WheelDelta, MouseX, MouseY)) return true;
    // WHEEL_DELTA is 120 per notch. One notch away from the user (+120) moves TopIndex up 3 items;
    // SetTopIndex clamps the result.
    SetTopIndex(FTopIndex - WheelDelta * WheelScrollLines / WHEEL_DELTA);
    return true;
}

void TCustomListBox::ScrollMessage(WPARAM Code) {
    switch (LOWORD(Code)) {
    case SB_LINEUP:
        SetTopIndex(FTopIndex - 1);
        break;
    case SB_LINEDOWN:
        SetTopIndex(FTopIndex + 1);
        break;
    case SB_PAGEUP:
        SetTopIndex(FTopIndex - PageSize());
        break;
    case SB_PAGEDOWN:
        SetTopIndex(FTopIndex + PageSize());
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        // The high word carries the thumb position; it is read as a signed 16-bit value and
        // clamped by SetTopIndex.
        SetTopIndex(static_cast<int16_t>(HIWORD(Code)));
        break;
    case SB_TOP:
        SetTopIndex(0);
        break;
    case SB_BOTTOM:
        SetTopIndex(MaxTopIndex());
        break;
    default:
        break;
    }
}

void TCustomListBox::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The selection changes before the base handler runs, so mouse-down handlers already see
        // the new ItemIndex.
        SelectAt(GET_Y_LPARAM(Message.LParam));
        TCustomControl::Dispatch(Message);
        return;
    case WM_VSCROLL:
        // Scroll messages are handled here and not passed on to the base class.
        ScrollMessage(Message.WParam);
        return;
    case WM_SIZE:
        TCustomControl::Dispatch(Message);
        // A new size changes PageSize, so TopIndex is clamped again and the scroll bar refreshed.
        FTopIndex = std::clamp(FTopIndex, 0, MaxTopIndex());
        UpdateScrollBar();
        return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        Invalidate(); // the selected item shows the focus
        TCustomControl::Dispatch(Message);
        return;
    default:
        TCustomControl::Dispatch(Message);
    }
}

// ---- TButton -------------------------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner), FFont(new TFont) {
    SetBounds(Left(), Top(), 75, 25);
    TabStop = true;
    FFont->OnChange = [this](TObject*) {
        // Before a window exists, the font is applied later by CreateWnd.
        if (FButton != nullptr) FButton->setFont(QtFontOf(*FFont));
    };
}

void TButton::SetCaption(const String& Value) {
    FCaption = Value;
    // The caption is always stored, so CreateWnd can show it on a widget made later.
    if (FButton != nullptr) FButton->setText(QString::fromStdU16String(Value));
}

void TButton::Click() {
    // The form's modal result is set before the base Click runs.
    if (ModalResult != mrNone)
        if (TForm* form = GetParentForm(this)) form->SetModalResult(ModalResult);
    TWinControl::Click();
}

void TButton::Dispatch(TMessage& Message) {
    if (Message.Msg != CM_DIALOGKEY) {
        TWinControl::Dispatch(Message);
        return;
    }
    // Enter belongs to the Default button or to the button that has focus; Esc belongs only to the
    // Cancel button.
    const bool mine =
        Message.WParam == VK_RETURN ? Default || Focused() : Message.WParam == VK_ESCAPE && Cancel;
    // A result of 1 tells the sender, such as the edit field's key filter, that a button took the
    // key.
    Message.Result = mine && Showing() && Enabled() ? 1 : 0;
    if (Message.Result != 0) Click();
}

void TButton::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* client = NativeWindow()->ClientWidget();
    FButton = new QPushButton(QString::fromStdU16String(FCaption), client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FButton);
    FButton->setFont(QtFontOf(*FFont));
    platform::detail::TakeFocusFor(FButton, this);
    QObject::connect(FButton, &QPushButton::clicked, FButton,
                     [this] { platform::detail::RunHandler([this] { Click(); }); });
}

void TButton::DestroyWnd() {
    FButton = nullptr; // deleted with the client widget
    TWinControl::DestroyWnd();
}

// ---- TGroupBox -----------------------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* AOwner) : TCustomControl(AOwner), FFont(new TFont) {
    // Other controls may be placed inside the group box.
    ControlStyle |= csAcceptsControls;
    SetBounds(Left(), Top(), 185, 105);
    SetColor(clBtnFace);
    FFont->OnChange = [this](TObject*) { Invalidate(); };
}

void TGroupBox::SetCaption(const String& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    Invalidate();
}

void TGroupBox::Paint() {
    TCanvas* canvas = Canvas();
    canvas->Font()->Assign(*FFont);
    const int32_t textHeight = canvas->TextHeight(u"0");
    // An etched frame: a shadow line with a highlight line below and right of it.
    const TRect frame{0, textHeight / 2, Width() - 1, Height() - 1};
    canvas->Brush()->SetStyle(bsClear);
    canvas->Pen()->SetColor(clBtnHighlight);
    // The highlight rectangle is offset by one pixel, and the shadow drawn over it leaves a light
    // line below and to the right of it.
    canvas->Rectangle(frame.Left + 1, frame.Top + 1, frame.Right + 1, frame.Bottom + 1);
    canvas->Pen()->SetColor(clBtnShadow);
    canvas->Rectangle(frame);
    if (FCaption.empty()) return;
    canvas->Brush()->SetStyle(bsSolid);
    // A solid brush in the box's colour blanks the frame line behind the caption.
    canvas->Brush()->SetColor(Color());
    canvas->TextOut(8, 0, FCaption);
}

// ---- TCheckBox -----------------------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner), FFont(new TFont) {
    SetBounds(Left(), Top(), 97, 17);
    TabStop = true;
    FFont->OnChange = [this](TObject*) {
        if (FBox != nullptr) FBox->setFont(QtFontOf(*FFont));
    };
}

void TCheckBox::SetCaption(const String& Value) {
    FCaption = Value;
    if (FBox != nullptr) FBox->setText(QString::fromStdU16String(Value));
}

void TCheckBox::SetChecked(bool Value) {
    if (Value == FChecked) return;
    FChecked = Value;
    if (FBox != nullptr) {
        // Signals are blocked so this setChecked does not raise toggled and call SetChecked again.
        const QSignalBlocker quiet(FBox);
        FBox->setChecked(FChecked);
    }
    // OnClick is raised for every change, whether it came from the code or the user.
    Click();
}

void TCheckBox::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* client = NativeWindow()->ClientWidget();
    FBox = new QCheckBox(QString::fromStdU16String(FCaption), client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FBox);
    FBox->setFont(QtFontOf(*FFont));
    FBox->setChecked(FChecked);
    platform::detail::TakeFocusFor(FBox, this);
    QObject::connect(FBox, &QCheckBox::toggled, FBox, [this](bool On) {
        // The widget already shows the new state; SetChecked stores it, and its own setChecked has
        // no further effect.
        platform::detail::RunHandler([this, On] { SetChecked(On); });
    });
}

void TCheckBox::DestroyWnd() {
    FBox = nullptr; // deleted with the client widget
    TWinControl::DestroyWnd();
}

// ---- TComboBox -----------------------------------------------------------------------------

const String& TComboBoxStrings::Get(int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError(u"List index out of bounds (" + IntToStr(Index) + u")");
    return FItems[static_cast<size_t>(Index)];
}

int32_t TComboBoxStrings::Add(const String& S) {
    FItems.push_back(S);
    FComboBox->ShowItems();
    return Count() - 1;
}

void TComboBoxStrings::Clear() {
    FItems.clear();
    // The combo box's selection is reset directly, through the friend access.
    FComboBox->FItemIndex = -1;
    FComboBox->ShowItems();
}

void TComboBoxStrings::Assign(const TComboBoxStrings& Source) {
    FItems = Source.FItems;
    // Example: item 4 selected with 3 new items selects 2. With no items left, the selection
    // becomes -1.
    FComboBox->FItemIndex = std::min(FComboBox->FItemIndex, Count() - 1);
    FComboBox->ShowItems();
}

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner), FItems(this), FFont(new TFont) {
    SetBounds(Left(), Top(), 145, 21);
    TabStop = true;
    FFont->OnChange = [this](TObject*) {
        if (FCombo != nullptr) FCombo->setFont(QtFontOf(*FFont));
    };
}

void TComboBox::SetItemIndex(int32_t Value) {
    // An index outside the items becomes -1, and nothing is raised.
    FItemIndex = Value >= 0 && Value < FItems.Count() ? Value : -1;
    ShowItems();
}

void TComboBox::Select(int32_t Index) {
    SetItemIndex(Index);
    Click();
    if (OnChange) OnChange(this);
}

void TComboBox::ShowItems() {
    if (FCombo == nullptr) return;
    // The combo box's signals are blocked while items and the current index are rewritten.
    const QSignalBlocker quiet(FCombo);
    // The list is rebuilt only when the counts differ; otherwise the texts are replaced in place.
    if (FCombo->count() != FItems.Count()) {
        FCombo->clear();
        for (int32_t i = 0; i < FItems.Count(); ++i)
            FCombo->addItem(QString::fromStdU16String(FItems.Get(i)));
    } else {
        for (int32_t i = 0; i < FItems.Count(); ++i)
            FCombo->setItemText(i, QString::fromStdU16String(FItems.Get(i)));
    }
    // An index of -1 shows no current item.
    FCombo->setCurrentIndex(FItemIndex);
}

void TComboBox::CreateWnd() {
    TWinControl::CreateWnd();
    QWidget* client = NativeWindow()->ClientWidget();
    FCombo = new QComboBox(client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FCombo);
    FCombo->setFont(QtFontOf(*FFont));
    ShowItems();
    platform::detail::TakeFocusFor(FCombo, this);
    // activated fires only for a choice made by the user, so changes made by the code do not call
    // Select.
    QObject::connect(FCombo, &QComboBox::activated, FCombo, [this](int Index) {
        platform::detail::RunHandler([this, Index] { Select(Index); });
    });
}

void TComboBox::DestroyWnd() {
    FCombo = nullptr; // deleted with the client widget
    TWinControl::DestroyWnd();
}
