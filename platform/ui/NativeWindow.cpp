// Toolkit widgets behind control windows: layout of border, scroll bars and client area, the
// retained surface, and toolkit events turned into window messages.
#include "platform/ui/NativeWindow.h"

#include "platform/ui/CaretPaint.h"
#include "platform/ui/DragDrop.h"
#include "platform/ui/Forms.h"
#include "platform/ui/UiInternal.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <array>

namespace platform::detail {

namespace {

// ColorToRGB first turns the colour into a plain RGB value, which GetRValue, GetGValue and
// GetBValue then split into the three channels of the toolkit's colour.
QColor ToQColor(TColor Color) {
    const TColor rgb = ColorToRGB(Color);
    return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// Message numbers of a button: down, up, double click.
struct TButtonMessages {
    // The three messages one mouse button sends: press, release, and the second press of a double
    // click.
    UINT Down, Up, Double;
};

// Fills Out for the left, right and middle buttons only; any other button returns false and its
// callers send nothing for it.
bool ButtonMessages(Qt::MouseButton Button, TButtonMessages& Out) {
    switch (Button) {
    case Qt::LeftButton:
        Out = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK};
        return true;
    case Qt::RightButton:
        Out = {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK};
        return true;
    case Qt::MiddleButton:
        Out = {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK};
        return true;
    default:
        return false;
    }
}

// Keys that a dialog uses for navigation unless the focused control asks for them.
bool IsSpecialKey(uint16_t Key) {
    // Tab, the four arrows, Return and Escape; SendKeyPress offers these to the control first and,
    // when it declines them, handles them as a dialog would.
    switch (Key) {
    case VK_TAB:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_RETURN:
    case VK_ESCAPE:
        return true;
    default:
        return false;
    }
}

// Builds a WM_KEYDOWN message of the key and asks the control's parent form whether it is one of
// its shortcuts; false when the control has no parent form.
bool FormShortCut(TWinControl* Control, uint16_t Key, LPARAM Data) {
    TForm* form = GetParentForm(Control);
    if (form == nullptr) return false;
    TWMKey message{WM_KEYDOWN, Key, Data, 0};
    return form->IsShortCut(message);
}

// Packs the key message's lParam: the repeat count in the low word, bit 30 for an auto-repeat, bit
// 29 when Alt is down. Example: an auto-repeat with Alt and Repeats 3 gives 3 | 1<<30 | 1<<29.
LPARAM KeyData(const QKeyEvent* Event, uint16_t Repeats = 1) {
    LPARAM data = Repeats; // repeat count
    if (Event->isAutoRepeat()) data |= LPARAM(1) << 30;
    if (Event->modifiers() & Qt::AltModifier) data |= LPARAM(1) << 29;
    return data;
}

void DrawSunkenEdge(QPainter& Painter, const QRect& R) {
    // Outer: shadow at the top left, highlight at the bottom right; inner: dark shadow and
    // light. Each line stops short of its end point, as window edges are drawn.
    const auto frame = [&](const QRect& r, TColor TopLeft, TColor BottomRight) {
        Painter.setPen(ToQColor(TopLeft));
        // The top-left colour takes the left edge up from one above the bottom and the top edge to
        // one short of the right; the bottom-right colour then draws the full bottom and right
        // edges.
        Painter.drawLine(r.left(), r.bottom() - 1, r.left(), r.top());
        Painter.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        Painter.setPen(ToQColor(BottomRight));
        Painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        Painter.drawLine(r.right(), r.bottom(), r.right(), r.top());
    };
    // The outer ring is the full rectangle, the inner ring one pixel in on every side, together
    // the two-pixel border that Create gives WS_EX_CLIENTEDGE.
    frame(R, clBtnShadow, clBtnHighlight);
    frame(R.adjusted(1, 1, -1, -1), cl3DDkShadow, cl3DLight);
}

// Posted to a client widget to send the auto-repeat it holds once the queued input is read.
const QEvent::Type HeldRepeatEvent = static_cast<QEvent::Type>(QEvent::User + 0x5352);

// A repeat belongs to the held key only when the key, the modifiers and the native scan code all
// match, so pressing Shift while an arrow repeats makes it a different key.
bool SameKey(const QKeyEvent& A, const QKeyEvent& B) {
    return A.key() == B.key() && A.modifiers() == B.modifiers() &&
           A.nativeScanCode() == B.nativeScanCode();
}

} // namespace

// The wParam of a mouse message: a flag for each of the three buttons held and for Shift and
// Control; Alt has no flag here.
WPARAM MouseKeys(Qt::MouseButtons Buttons, Qt::KeyboardModifiers Modifiers) {
    WPARAM keys = 0;
    if (Buttons & Qt::LeftButton) keys |= MK_LBUTTON;
    if (Buttons & Qt::RightButton) keys |= MK_RBUTTON;
    if (Buttons & Qt::MiddleButton) keys |= MK_MBUTTON;
    if (Modifiers & Qt::ShiftModifier) keys |= MK_SHIFT;
    if (Modifiers & Qt::ControlModifier) keys |= MK_CONTROL;
    return keys;
}

// ---- TRetainedSurface ----------------------------------------------------------------------

TRetainedSurface::TRetainedSurface(int32_t AWidth, int32_t AHeight) {
    // A zero or negative size creates nothing, so Bits stays unset and Image() gives a null image.
    if (AWidth <= 0 || AHeight <= 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biWidth = AWidth;
    // A negative height makes the rows run top-down, so row 0 of Bits is the top row, the order a
    // QImage expects.
    info.bmiHeader.biHeight = -AHeight; // top-down, as the toolkit's images
    info.bmiHeader.biBitCount = 32;
    Dc = CreateCompatibleDC(nullptr);
    Bitmap = CreateDIBSection(Dc, &info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    // On any failure Bits is cleared so Image() returns a null image; a DC or bitmap already made
    // is still freed by the destructor.
    if (Dc == nullptr || Bitmap == nullptr || Bits == nullptr) {
        Bits = nullptr;
        return;
    }
    // The DC's previous bitmap is kept so the destructor can select it back before the DIB section
    // is deleted.
    Previous = SelectObject(Dc, Bitmap);
    Width = AWidth;
    Height = AHeight;
}

TRetainedSurface::~TRetainedSurface() {
    // Order matters: the DIB section is selected out of the DC before it is deleted, and the DC
    // goes last.
    if (Dc != nullptr && Previous != nullptr) SelectObject(Dc, Previous);
    if (Bitmap != nullptr) DeleteObject(Bitmap);
    if (Dc != nullptr) DeleteDC(Dc);
}

QImage TRetainedSurface::Image() const {
    if (Bits == nullptr) return QImage();
    // The image wraps the DIB's own pixels without copying, four bytes per pixel with no row
    // padding, so toolkit painting and GDI drawing into Dc change the same memory; the image must
    // not outlive the surface.
    return QImage(static_cast<uchar*>(Bits), Width, Height, Width * 4, QImage::Format_RGB32);
}

// ---- TNativeWindow -------------------------------------------------------------------------

TNativeWindow::~TNativeWindow() {
    // Destroy runs first because it clears Handle->Native; only then is the handle given back.
    Destroy();
    ReleaseWindowHandle(Handle);
}

const TScrollBarState& TNativeWindow::BarState(int32_t Bar) const {
    // Any value other than SB_HORZ, SB_CTL included, reads the vertical bar's state.
    return Bar == SB_HORZ ? Handle->Horz : Handle->Vert;
}

void ScrollBarChanged(TNativeWindow& Window, int32_t Bar) {
    Window.ShowScrollBarState(Bar);
}

QWidget* TNativeWindow::ClientWidget() const {
    return Client;
}

void TNativeWindow::Create(const TCreateParams& AParams, QWidget* ParentWidget) {
    Params = AParams;
    // A window created again keeps the handle it already has; only the first Create allocates one.
    if (Handle == nullptr) Handle = AllocateWindowHandle();
    const bool child = (Params.Style & WS_CHILD) != 0;
    // Two pixels for a client edge, one for a child with WS_BORDER, none otherwise, before the
    // control has its say.
    NonClient.Border = (Params.ExStyle & WS_EX_CLIENTEDGE)     ? 2
                       : (child && (Params.Style & WS_BORDER)) ? 1
                                                               : 0;
    // The control may take more room for a border it paints itself (WM_NCPAINT).
    TRect client{NonClient.Border, NonClient.Border, Control->Width() - NonClient.Border,
                 Control->Height() - NonClient.Border};
    // With wParam 1 the control may move the client rectangle in; only its left inset is read back
    // and used as the border on every side. Example: a client edge starts at 2; a control that
    // answers Left 4 gets a 4-pixel border; a negative answer becomes 0.
    Control->Perform(WM_NCCALCSIZE, 1, reinterpret_cast<LPARAM>(&client));
    NonClient.Border = std::max(0, client.Left);
    // A new window has new scroll bars.
    Handle->Horz = TScrollBarState{};
    Handle->Vert = TScrollBarState{};
    Handle->Horz.Visible = (Params.Style & WS_HSCROLL) != 0;
    Handle->Vert.Visible = (Params.Style & WS_VSCROLL) != 0;
    NonClient.HScroll = Handle->Horz.Visible;
    NonClient.VScroll = Handle->Vert.Visible;

    // A child's frame lives inside its parent's widget; a top-level frame has no parent and
    // becomes a window of its own.
    Frame = new TQtFrame(this, child ? ParentWidget : nullptr);
    if (!child) {
        Qt::WindowFlags flags = Qt::Window;
        // WS_CAPTION is two style bits; unless both are set the window has no frame from the
        // window manager.
        if ((Params.Style & WS_CAPTION) != WS_CAPTION) flags |= Qt::FramelessWindowHint;
        if (Params.ExStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
        if (Params.ExStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
        // A window that takes no input floats over the others as a tip does: outside the
        // window manager's placement and focus.
        if (Params.ExStyle & WS_EX_TRANSPARENT)
            flags |= Qt::ToolTip | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
        Frame->setWindowFlags(flags);
        if (Params.ExStyle & WS_EX_TRANSPARENT) Frame->setAttribute(Qt::WA_ShowWithoutActivating);
        if (Params.ExStyle & WS_EX_LAYERED) MakeLayered(*this);
        Frame->setWindowTitle(QString::fromStdU16String(Params.Caption));
    }
    // The client widget sits inside the frame, beside the two scroll bars created next; Layout
    // places all three.
    Client = new TQtClient(this, Frame);
    for (int32_t bar : {SB_HORZ, SB_VERT}) {
        auto* scroll = new QScrollBar(bar == SB_HORZ ? Qt::Horizontal : Qt::Vertical, Frame);
        Bars[bar] = scroll;
        // The handlers capture the frame rather than this window and ask it for the window on
        // every signal, so a bar stops sending messages once the frame no longer reports one.
        TQtFrame* frame = Frame;
        const UINT msg = bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
        // Each toolkit slider action becomes the matching WM_HSCROLL or WM_VSCROLL code; any other
        // action sends nothing.
        QObject::connect(scroll, &QAbstractSlider::actionTriggered, scroll, [=](int Action) {
            TNativeWindow* w = frame->Window();
            if (w == nullptr) return;
            WPARAM code = SB_ENDSCROLL;
            switch (Action) {
            case QAbstractSlider::SliderSingleStepAdd:
                code = SB_LINEDOWN;
                break;
            case QAbstractSlider::SliderSingleStepSub:
                code = SB_LINEUP;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                code = SB_PAGEDOWN;
                break;
            case QAbstractSlider::SliderPageStepSub:
                code = SB_PAGEUP;
                break;
            case QAbstractSlider::SliderToMinimum:
                code = SB_TOP;
                break;
            case QAbstractSlider::SliderToMaximum:
                code = SB_BOTTOM;
                break;
            case QAbstractSlider::SliderMove:
                code = SB_THUMBTRACK;
                break;
            default:
                return;
            }
            // Only a thumb drag carries a position, in the high word of wParam beside the code.
            const int32_t pos = code == SB_THUMBTRACK ? scroll->sliderPosition() : 0;
            RunHandler([&] {
                w->Control->Perform(msg, MAKEWPARAM(static_cast<int32_t>(code), pos), 0);
                // Every step other than a drag is followed at once by SB_ENDSCROLL.
                if (code != SB_THUMBTRACK) w->Control->Perform(msg, SB_ENDSCROLL, 0);
            });
            // The program moves the thumb itself (SetScrollPos); the toolkit must not.
            if (frame->Window() != nullptr && code != SB_THUMBTRACK)
                scroll->setSliderPosition(w->BarState(bar).Pos);
        });
        // Letting go of the thumb sends SB_THUMBPOSITION with the final position, then
        // SB_ENDSCROLL, and puts the thumb back to the program's Pos.
        QObject::connect(scroll, &QAbstractSlider::sliderReleased, scroll, [=] {
            TNativeWindow* w = frame->Window();
            if (w == nullptr) return;
            const int32_t pos = scroll->sliderPosition();
            RunHandler([&] {
                w->Control->Perform(msg, MAKEWPARAM(static_cast<int32_t>(SB_THUMBPOSITION), pos),
                                    0);
                w->Control->Perform(msg, SB_ENDSCROLL, 0);
            });
            if (frame->Window() != nullptr) scroll->setSliderPosition(w->BarState(bar).Pos);
        });
    }
    // A recreated window starts with no surface and nothing invalid; Handle->Native is set before
    // Layout so the handle leads to the new widgets.
    DropSurface();
    Invalid = QRegion();
    Handle->Native = this;
    Layout();
    // A child shows when its control is visible; a top-level window also needs WS_VISIBLE.
    Frame->setVisible(Control->Visible() && (child || (Params.Style & WS_VISIBLE)));
    Client->setCursor(ToQtCursor(Control->Cursor()));
    AttachDropTarget(*this);
}

// Does nothing when no widgets exist, so it can run twice, as the destructor does after an earlier
// Destroy.
void TNativeWindow::Destroy() {
    if (Frame == nullptr) return;
    Handle->Native = nullptr;
    // The toolkit may be inside one of the widgets' own event handlers: detach them now and
    // let the toolkit delete them when it is back in its loop.
    Frame->Detach();
    Client->Detach();
    Frame->hide();
    // A child frame leaves its parent at once, so it drops out of the parent's children before the
    // deferred delete.
    if (!Frame->isWindow()) Frame->setParent(nullptr);
    Frame->deleteLater();
    Frame = nullptr;
    Client = nullptr;
    Bars[SB_HORZ] = Bars[SB_VERT] = nullptr;
    DropSurface();
    Invalid = QRegion();
    Layered = QImage();
}

// Only a top-level frame can be layered; both widgets get translucent backgrounds so the client's
// Source-mode drawing of Layered shows through.
void MakeLayered(TNativeWindow& Window) {
    if (Window.Frame == nullptr || !Window.Frame->isWindow()) return;
    Window.Frame->setAttribute(Qt::WA_TranslucentBackground);
    Window.Client->setAttribute(Qt::WA_TranslucentBackground);
}

void TNativeWindow::Layout() {
    if (Frame == nullptr) return;
    // A top-level frame is moved or resized only when it differs, since each change comes back
    // through moveEvent or resizeEvent to SetBounds.
    if (Frame->isWindow()) {
        if (Frame->pos() != QPoint(Control->Left(), Control->Top()))
            Frame->move(Control->Left(), Control->Top());
        if (Frame->size() != QSize(Control->Width(), Control->Height()))
            Frame->resize(Control->Width(), Control->Height());
    } else {
        Frame->setGeometry(Control->Left(), Control->Top(), Control->Width(), Control->Height());
    }
    const int32_t b = NonClient.Border;
    const int32_t cw = Control->ClientWidth();
    const int32_t ch = Control->ClientHeight();
    // The client sits inside the border, the horizontal bar below it and the vertical bar to its
    // right. Example: border 2 and client 100x50 put the client at (2,2), the horizontal bar at
    // (2,52) 100 wide and the vertical bar at (102,2) 50 high.
    Client->setGeometry(b, b, cw, ch);
    Bars[SB_HORZ]->setGeometry(b, b + ch, cw, GetSystemMetrics(SM_CYHSCROLL));
    Bars[SB_HORZ]->setVisible(NonClient.HScroll);
    Bars[SB_VERT]->setGeometry(b + cw, b, GetSystemMetrics(SM_CXVSCROLL), ch);
    Bars[SB_VERT]->setVisible(NonClient.VScroll);
    Frame->update();
}

void TNativeWindow::ShowScrollBarState(int32_t Bar) {
    if (Bar != SB_HORZ && Bar != SB_VERT) return;
    const TScrollBarState& state = BarState(Bar);
    if (QScrollBar* scroll = Bars[Bar]) {
        // Blocks the bar's signals while the state is copied in, so setting range and value does
        // not echo back to the program.
        const QSignalBlocker block(scroll);
        // The system's thumb runs from Min to Max - Page + 1.
        const int32_t top =
            state.Page > 0 ? std::max(state.Min, state.Max - int32_t(state.Page) + 1) : state.Max;
        scroll->setRange(state.Min, top);
        scroll->setPageStep(std::max<int32_t>(1, static_cast<int32_t>(state.Page)));
        scroll->setSingleStep(1);
        scroll->setSliderPosition(state.Pos);
        scroll->setValue(state.Pos);
        // The bar greys out only when both arrows are disabled.
        scroll->setEnabled(state.Disabled != ESB_DISABLE_BOTH);
    }
    bool& shown = Bar == SB_HORZ ? NonClient.HScroll : NonClient.VScroll;
    // The shown flag is updated before the control is asked with WM_NCCALCSIZE 0, so its
    // recalculation sees the bar's new visibility; before Create nothing is asked.
    if (Frame != nullptr && shown != state.Visible) {
        shown = state.Visible;
        Control->Perform(WM_NCCALCSIZE, 0, 0);
    }
}

QRect TNativeWindow::SurfaceRect() const {
    return QRect(0, 0, SurfaceWidth, SurfaceHeight);
}

// Drops the pixels, the pending fills and the pending clip together; a size of zero then means no
// surface until ResizeSurface gives one.
void TNativeWindow::DropSurface() {
    Surface.reset();
    SurfaceWidth = SurfaceHeight = 0;
    SurfaceFills.clear();
    PendingPaintClip.reset();
}

// Makes the surface on first need: returns the existing one, or null while the size is zero or
// when the bitmap cannot be had, in which case the pending fills stay for a later try.
TRetainedSurface* TNativeWindow::NeedSurface() {
    if (Surface || SurfaceWidth == 0) return Surface.get();
    auto made = std::make_unique<TRetainedSurface>(SurfaceWidth, SurfaceHeight);
    if (!made->Valid()) return nullptr;
    {
        QImage image = made->Image();
        QPainter painter(&image);
        // Pending fills go in in their order, each clipped to its region, so the new surface shows
        // what the window would have shown.
        for (const TSurfaceFill& fill : SurfaceFills) {
            painter.setClipRegion(fill.Region);
            painter.fillRect(image.rect(), fill.Color);
        }
    }
    SurfaceFills.clear();
    // A surface made during PaintNow takes the paint clip that PaintNow could not select into a DC
    // that did not exist yet.
    if (PendingPaintClip) {
        const QRect& box = *PendingPaintClip;
        // QRect's right and bottom are inclusive while a GDI region's are exclusive, hence +1.
        // Example: a box at (10,20) of 5x5 has right() 14 and becomes the region 10 to 15.
        HRGN clip = CreateRectRgn(box.left(), box.top(), box.right() + 1, box.bottom() + 1);
        SelectClipRgn(made->Dc, clip);
        // SelectClipRgn keeps a copy of the region, so the handle can be deleted at once.
        DeleteObject(clip);
        PendingPaintClip.reset();
    }
    Surface = std::move(made);
    return Surface.get();
}

// SurfaceHandedOut records that drawing may reach the surface outside PaintNow; the client's
// paintEvent clears it once the whole surface is on the screen.
HDC TNativeWindow::SurfaceDC() {
    TRetainedSurface* surface = NeedSurface();
    if (surface == nullptr) return nullptr;
    SurfaceHandedOut = true;
    return surface->Dc;
}

// The whole-window surface is remade, empty, whenever the control's size changes; the frame's
// paintEvent draws it as the border when there is one.
HDC TNativeWindow::WindowDC() {
    const int32_t w = Control->Width();
    const int32_t h = Control->Height();
    if (!WindowSurface || WindowSurface->Width != w || WindowSurface->Height != h)
        WindowSurface = std::make_unique<TRetainedSurface>(w, h);
    return WindowSurface->Valid() ? WindowSurface->Dc : nullptr;
}

void TNativeWindow::ResizeSurface(int32_t Width, int32_t Height) {
    // Any zero or negative side makes both zero, meaning no surface at all.
    if (Width <= 0 || Height <= 0) Width = Height = 0;
    if (Width == SurfaceWidth && Height == SurfaceHeight) return;
    const QRect old = SurfaceRect();
    SurfaceWidth = Width;
    SurfaceHeight = Height;
    // The old contents stay where they were, the window colour fills the rest. A surface that
    // was never made takes its colours only when it is.
    PendingPaintClip.reset();
    const QColor color = ToQColor(Control->Color());
    // Only a surface already made is made again: filled with the window colour, the old image
    // copied at its top-left.
    auto next = Surface ? std::make_unique<TRetainedSurface>(Width, Height) : nullptr;
    if (next && next->Valid()) {
        QImage image = next->Image();
        image.fill(color);
        QPainter(&image).drawImage(0, 0, Surface->Image());
        Surface = std::move(next);
    } else {
        // When no surface exists the old area keeps its pending fills and only the new part is
        // filled; when a new surface could not be had the whole area is filled and the old pixels
        // are lost. Example: 100x50 growing to 150x50 without a surface fills only x 100 to 149.
        const QRegion kept = Surface ? QRegion() : QRegion(old);
        Surface.reset();
        AddSurfaceFill(QRegion(SurfaceRect()) - kept, color);
    }
    // With the redraw class styles a size change repaints everything; without them only the
    // part that was not there before.
    QRegion fresh(SurfaceRect());
    // Example: without CS_HREDRAW or CS_VREDRAW, 100x50 growing to 150x80 invalidates only the
    // L-shaped area outside the old 100x50.
    if (!(Params.WindowClass.style & (CS_HREDRAW | CS_VREDRAW))) fresh -= QRegion(old);
    InvalidateRegion(fresh);
}

// Pending fills for a surface not yet made; the newest fill takes the part of each older one it
// covers, so the regions stay apart and each point keeps the colour filled there last.
void TNativeWindow::AddSurfaceFill(const QRegion& Region, const QColor& Color) {
    if (SurfaceWidth == 0) {
        SurfaceFills.clear();
        return;
    }
    // What an earlier fill leaves uncovered stays, in its order.
    std::erase_if(SurfaceFills, [&](TSurfaceFill& Fill) {
        // Each older fill is also trimmed to the current size, so a shrink drops what lies
        // outside; fills left empty are removed.
        Fill.Region = Fill.Region.intersected(SurfaceRect()) - Region;
        return Fill.Region.isEmpty();
    });
    if (Region.isEmpty()) return;
    // A fill of the same colour as the last one is merged into it instead of adding an entry.
    if (!SurfaceFills.empty() && SurfaceFills.back().Color == Color)
        SurfaceFills.back().Region += Region;
    else
        SurfaceFills.push_back({Region, Color});
}

void TNativeWindow::InvalidateRegion(const QRegion& Region) {
    // Only the part inside the surface counts; the rest is dropped, and nothing is asked of the
    // toolkit when nothing is left.
    const QRegion clipped = Region.intersected(SurfaceRect());
    if (clipped.isEmpty()) return;
    Invalid += clipped;
    // Inside the client's paint event the toolkit is not asked to repaint; the region waits in
    // Invalid.
    if (Client != nullptr && !InPaintEvent) Client->update(clipped);
}

void TNativeWindow::PaintNow() {
    // Does nothing when nothing is invalid or when a paint is already running, so a WM_PAINT that
    // leads back here does not paint again.
    if (Invalid.isEmpty() || !Painting.isEmpty()) return;
    Painting = Invalid;
    // The invalid region moves to Painting, so whatever is invalidated while WM_PAINT runs is kept
    // for the next round.
    Invalid = QRegion();
    // Painting draws only into the invalid part; a surface made while it runs takes the clip
    // then.
    const HDC dc = Surface ? Surface->Dc : nullptr;
    const QRect box = Painting.boundingRect();
    // The clip is the bounding box of the region, not the region itself; FillSurface clips exactly
    // to Painting.
    HRGN clip = CreateRectRgn(box.left(), box.top(), box.right() + 1, box.bottom() + 1);
    if (dc != nullptr)
        SelectClipRgn(dc, clip);
    else
        PendingPaintClip = box;
    DeleteObject(clip);
    Control->Perform(WM_PAINT, 0, 0);
    PendingPaintClip.reset();
    // The clip is taken off the surface it was put on, or the one made during the paint with the
    // pending clip; a surface that replaced it during the paint never had one.
    if (Surface && (dc == nullptr || Surface->Dc == dc)) SelectClipRgn(Surface->Dc, nullptr);
    const QRegion done = Painting;
    Painting = QRegion();
    // The painted region is shown unless the paint event itself will draw it.
    if (Client != nullptr && !InPaintEvent) Client->update(done);
}

void TNativeWindow::ShowSurface() {
    if (Client != nullptr && !InPaintEvent) Client->update();
}

void FillSurface(TNativeWindow& Window, TColor Color) {
    // Without a surface the fill waits for it.
    if (!Window.Surface) {
        // During a paint the pending fill covers only the part being painted; otherwise the whole
        // surface.
        const QRegion all(Window.SurfaceRect());
        Window.AddSurfaceFill(Window.Painting.isEmpty() ? all : Window.Painting.intersected(all),
                              ToQColor(Color));
        return;
    }
    QImage image = Window.Surface->Image();
    if (image.isNull()) return;
    QPainter painter(&image);
    // With a surface, a fill during a paint stays inside the painted region; outside a paint it
    // covers everything.
    if (!Window.Painting.isEmpty()) painter.setClipRegion(Window.Painting);
    painter.fillRect(image.rect(), ToQColor(Color));
}

// Null when the handle names no control.
TNativeWindow* NativeWindowOf(HWND Wnd) {
    TWinControl* control = FindControl(Wnd);
    return control == nullptr ? nullptr : control->NativeWindow();
}

uint16_t VirtualKeyOf(int QtKey, bool Keypad) {
    // Letters and the top-row digits have the same codes in both schemes; keypad digits move to
    // 0x60 upwards. Example: 5 on the keypad gives 0x65.
    if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return static_cast<uint16_t>(QtKey);
    if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9)
        return Keypad ? static_cast<uint16_t>(0x60 + QtKey - Qt::Key_0)
                      : static_cast<uint16_t>(QtKey);
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24)
        return static_cast<uint16_t>(VK_F1 + QtKey - Qt::Key_F1);
    struct TKeyPair {
        int Qt;
        uint16_t Vk;
    };
    static constexpr std::array<TKeyPair, 19> keys = {{{Qt::Key_Left, VK_LEFT},
                                                       {Qt::Key_Right, VK_RIGHT},
                                                       {Qt::Key_Up, VK_UP},
                                                       {Qt::Key_Down, VK_DOWN},
                                                       {Qt::Key_PageUp, VK_PRIOR},
                                                       {Qt::Key_PageDown, VK_NEXT},
                                                       {Qt::Key_Home, VK_HOME},
                                                       {Qt::Key_End, VK_END},
                                                       {Qt::Key_Insert, VK_INSERT},
                                                       {Qt::Key_Delete, VK_DELETE},
                                                       {Qt::Key_Backspace, VK_BACK},
                                                       {Qt::Key_Tab, VK_TAB},
                                                       {Qt::Key_Backtab, VK_TAB},
                                                       {Qt::Key_Return, VK_RETURN},
                                                       {Qt::Key_Enter, VK_RETURN},
                                                       {Qt::Key_Escape, VK_ESCAPE},
                                                       {Qt::Key_Space, VK_SPACE},
                                                       {Qt::Key_Shift, VK_SHIFT},
                                                       {Qt::Key_Control, VK_CONTROL}}};
    // The table is searched in order; Backtab and Tab both give VK_TAB, Return and Enter both
    // VK_RETURN.
    for (const TKeyPair& k : keys)
        if (k.Qt == QtKey) return k.Vk;
    switch (QtKey) {
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return Keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Asterisk:
        return Keypad ? VK_MULTIPLY : 0;
    case Qt::Key_Minus:
        return Keypad ? VK_SUBTRACT : 0xBD;
    default:
        // Any other key gives 0, for which no WM_KEYDOWN or WM_KEYUP is sent, though its
        // characters still are.
        return 0;
    }
}

// ---- TQtFrame ------------------------------------------------------------------------------

TQtFrame::TQtFrame(TNativeWindow* AWindow, QWidget* AParent) : QWidget(AParent), FWindow(AWindow) {
    // The toolkit does not clear the frame before paintEvent, so what paintEvent leaves undrawn
    // keeps the client and bars painted over it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool TQtFrame::event(QEvent* Event) {
    bool handled = true;
    RunHandler([&] { handled = QWidget::event(Event); });
    return handled;
}

// Fills the corner between two shown bars with the button face colour, then lets the control paint
// its border through WM_NCPAINT with InFramePaint set, and draws the result.
void TQtFrame::paintEvent(QPaintEvent*) {
    if (FWindow == nullptr) return;
    QPainter painter(this);
    const TNonClient& nc = FWindow->NonClient;
    if (nc.HScroll && nc.VScroll) {
        const int32_t b = nc.Border;
        painter.fillRect(b + FWindow->Control->ClientWidth(), b + FWindow->Control->ClientHeight(),
                         GetSystemMetrics(SM_CXVSCROLL), GetSystemMetrics(SM_CYHSCROLL),
                         ToQColor(clBtnFace));
    }
    if (nc.Border > 0) {
        FWindow->InFramePaint = true;
        FWindow->Control->Perform(WM_NCPAINT, 1, 0);
        FWindow->InFramePaint = false;
    }
    // When the control drew into WindowDC that image is the border; otherwise a 2-pixel border
    // gets the sunken edge and a 1-pixel one a black line; any other width draws nothing.
    if (FWindow->WindowSurface && nc.Border > 0)
        painter.drawImage(0, 0, FWindow->WindowSurface->Image());
    else if (nc.Border == 2)
        DrawSunkenEdge(painter, rect());
    else if (nc.Border == 1) {
        painter.setPen(Qt::black);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// The size is compared first, so the resize Layout itself makes does not go round again through
// SetBounds.
void TQtFrame::resizeEvent(QResizeEvent*) {
    // A top-level window resized by the user or the window manager.
    if (FWindow != nullptr && isWindow() &&
        (width() != FWindow->Control->Width() || height() != FWindow->Control->Height()))
        FWindow->Control->SetBounds(FWindow->Control->Left(), FWindow->Control->Top(), width(),
                                    height());
}

void TQtFrame::moveEvent(QMoveEvent*) {
    if (FWindow != nullptr && isWindow() &&
        (x() != FWindow->Control->Left() || y() != FWindow->Control->Top()))
        FWindow->Control->SetBounds(x(), y(), FWindow->Control->Width(),
                                    FWindow->Control->Height());
}

void TQtFrame::closeEvent(QCloseEvent* Event) {
    // The control decides whether and how it closes.
    Event->ignore();
    if (FWindow != nullptr) FWindow->Control->Perform(WM_CLOSE, 0, 0);
}

// ---- TQtClient -----------------------------------------------------------------------------

TQtClient::TQtClient(TNativeWindow* AWindow, QWidget* AParent)
    : QWidget(AParent), FWindow(AWindow) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking gives WM_MOUSEMOVE with no button held; focus comes only from a click or from
    // code.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

bool TQtClient::event(QEvent* Event) {
    bool handled = true;
    RunHandler([&] {
        // Every event but the posted held-repeat marker goes to the toolkit as usual.
        if (Event->type() != HeldRepeatEvent) {
            handled = QWidget::event(Event);
            return;
        }
        // The marker is consumed; a new one may be posted from here on.
        FRepeatPosted = false;
        if (!FRepeat) return;
        // A round that leaves input queued does not send it either.
        if (InputHeldBack()) {
            FRepeatPosted = true;
            QCoreApplication::postEvent(this, new QEvent(HeldRepeatEvent));
            return;
        }
        SendHeldRepeat();
    });
    return handled;
}

void TQtClient::paintEvent(QPaintEvent* Event) {
    if (FWindow == nullptr) return;
    // A layered window shows its Layered image alone, drawn in Source mode so its alpha replaces
    // what was there.
    if (!FWindow->Layered.isNull()) {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, FWindow->Layered);
        return;
    }
    // The window pointer is kept in a local, because the paint may destroy the window and clear
    // FWindow.
    TNativeWindow* window = FWindow;
    window->InPaintEvent = true;
    window->PaintNow();
    // The window may have been destroyed by its own paint, which detached this widget.
    window->InPaintEvent = false;
    // FWindow is read again after the paint, which may have detached this widget.
    if (FWindow == nullptr || FWindow->SurfaceRect().isEmpty()) return;
    QPainter painter(this);
    if (FWindow->Surface) {
        const QImage image = FWindow->Surface->Image();
        // Only the part the toolkit asked for is copied from the surface.
        painter.drawImage(Event->rect().topLeft(), image, Event->rect());
        // The whole surface is on the screen now, with whatever went into it through a
        // handed-out device context: the next round of the message loop need not show it once
        // more.
        if (Event->rect().contains(image.rect())) FWindow->SurfaceHandedOut = false;
    } else {
        // Nothing but fills went into the window yet: they are what it shows, and a window of
        // which only a margin is seen needs no surface for it.
        for (const TNativeWindow::TSurfaceFill& fill : FWindow->SurfaceFills) {
            painter.setClipRegion(fill.Region);
            painter.fillRect(Event->rect(), fill.Color);
        }
        painter.setClipping(false);
    }
    // The caret goes over the surface's pixels, not into them.
    PaintCaret(painter, FWindow->Handle);
}

void TQtClient::SendMouse(UINT Msg, QMouseEvent* Event) {
    if (FWindow == nullptr) return;
    TWinControl* target = FWindow->Control;
    QPoint p = Event->position().toPoint();
    // A window holding the capture gets every mouse message, in its own client coordinates.
    if (HWND capture = GetCapture(); capture != nullptr && capture != FWindow->Handle) {
        TNativeWindow* w = NativeWindowOf(capture);
        if (w != nullptr && w->Client != nullptr) {
            target = w->Control;
            p = w->Client->mapFromGlobal(Event->globalPosition().toPoint());
        }
    }
    // x goes in the low word of lParam and y in the high word.
    target->Perform(Msg, MouseKeys(Event->buttons(), Event->modifiers()), MAKELPARAM(p.x(), p.y()));
}

void TQtClient::mousePressEvent(QMouseEvent* Event) {
    TButtonMessages m;
    if (ButtonMessages(Event->button(), m)) SendMouse(m.Down, Event);
}

void TQtClient::mouseReleaseEvent(QMouseEvent* Event) {
    TButtonMessages m;
    if (ButtonMessages(Event->button(), m)) SendMouse(m.Up, Event);
}

void TQtClient::mouseDoubleClickEvent(QMouseEvent* Event) {
    TButtonMessages m;
    if (!ButtonMessages(Event->button(), m) || FWindow == nullptr) return;
    // Without CS_DBLCLKS in the class style a double click arrives as a second press.
    const bool doubles = FWindow->Params.WindowClass.style & CS_DBLCLKS;
    SendMouse(doubles ? m.Double : m.Down, Event);
}

void TQtClient::mouseMoveEvent(QMouseEvent* Event) {
    SendMouse(WM_MOUSEMOVE, Event);
}

void TQtClient::wheelEvent(QWheelEvent* Event) {
    // Only the vertical wheel counts; a purely horizontal scroll sends nothing. The toolkit's
    // angle delta is in eighths of a degree, 120 for a usual notch, the unit WM_MOUSEWHEEL also
    // uses.
    const int32_t delta = Event->angleDelta().y();
    if (FWindow == nullptr || delta == 0) return;
    const QPoint global = Event->globalPosition().toPoint();
    // The wheel message carries screen coordinates, not client ones.
    FWindow->Control->Perform(
        WM_MOUSEWHEEL,
        MAKEWPARAM(static_cast<int32_t>(MouseKeys(Event->buttons(), Event->modifiers())), delta),
        MAKELPARAM(global.x(), global.y()));
    Event->accept();
}

void TQtClient::enterEvent(QEnterEvent*) {
    if (FWindow != nullptr) FWindow->Control->Perform(CM_MOUSEENTER, 0, 0);
}

void TQtClient::leaveEvent(QEvent*) {
    if (FWindow != nullptr) FWindow->Control->Perform(CM_MOUSELEAVE, 0, 0);
}

void TQtClient::keyPressEvent(QKeyEvent* Event) {
    if (FWindow == nullptr) return;
    // The auto-repeats of a held key that queued up while a step ran (a large picture decoded)
    // are one press, sent once the queued input has been read, as the desktop folds unread
    // repeats into one message: the stepping keeps pace with the steps and ends within one step
    // of the key's release. Any other key first sends the held repeat, keeping the order.
    if (FRepeat && !(Event->isAutoRepeat() && SameKey(*FRepeat, *Event))) SendHeldRepeat();
    // Sending the held repeat may have destroyed the window.
    if (FWindow == nullptr) return;
    if (!Event->isAutoRepeat()) {
        SendKeyPress(Event, 1);
        return;
    }
    if (!FRepeat) {
        // The first repeat is kept as the event that will be sent; later repeats only add to the
        // count.
        FRepeat.reset(Event->clone());
        FRepeats = 0;
    }
    // The count stops at the largest value the 16-bit repeat field of lParam can hold.
    if (FRepeats < UINT16_MAX) ++FRepeats;
    if (!FRepeatPosted) {
        FRepeatPosted = true;
        QCoreApplication::postEvent(this, new QEvent(HeldRepeatEvent));
    }
}

void TQtClient::SendHeldRepeat() {
    // The held repeat is taken out before it is sent, so keys arriving while it runs start a new
    // hold.
    const std::unique_ptr<QKeyEvent> repeat = std::move(FRepeat);
    // A window destroyed meanwhile takes no more keys.
    if (repeat && FWindow != nullptr) SendKeyPress(repeat.get(), FRepeats);
}

void TQtClient::SendKeyPress(QKeyEvent* Event, uint16_t Repeats) {
    const TKeyMessageScope keyState(Event->modifiers());
    const uint16_t key = VirtualKeyOf(Event->key(), Event->modifiers() & Qt::KeypadModifier);
    TWinControl* control = FWindow->Control;
    const LPARAM data = KeyData(Event, Repeats);
    if (key != 0) {
        // A special key goes to the control only when CM_WANTSPECIALKEY or WM_GETDLGCODE answers
        // non-zero; otherwise no WM_KEYDOWN or WM_CHAR is sent for it.
        if (IsSpecialKey(key) && control->Perform(CM_WANTSPECIALKEY, key, data) == 0 &&
            control->Perform(WM_GETDLGCODE, key, data) == 0) {
            // The form's shortcut pass sees every key first, also the special keys that the
            // control with the focus does not take (Esc, Ctrl+arrow shortcuts).
            if (FormShortCut(control, key, data)) return;
            if (key == VK_TAB)
                QWidget::focusNextPrevChild(!(Event->modifiers() & Qt::ShiftModifier));
            else if (key == VK_RETURN || key == VK_ESCAPE)
                SendDialogKey(control, key);
            return;
        }
        control->Perform(WM_KEYDOWN, key, data);
    }
    // The WM_KEYDOWN handler may have destroyed the window.
    if (FWindow == nullptr) return;
    // Characters from 0x20 up, and CR, backspace and Escape, go as WM_CHAR with the same lParam,
    // so a held repeat sends each character once with the repeat count; other control characters,
    // a tab among them, are not sent.
    for (QChar c : Event->text())
        if (c.unicode() >= 0x20 || c == u'\r' || c == u'\b' || c == u'\x1B')
            FWindow->Control->Perform(WM_CHAR, c.unicode(), data);
}

void TQtClient::keyReleaseEvent(QKeyEvent* Event) {
    if (FWindow == nullptr) return;
    // The releases between a held key's repeats belong to the held press.
    if (FRepeat && Event->isAutoRepeat() && SameKey(*FRepeat, *Event)) return;
    SendHeldRepeat();
    if (FWindow == nullptr) return;
    const TKeyMessageScope keyState(Event->modifiers());
    const uint16_t key = VirtualKeyOf(Event->key(), Event->modifiers() & Qt::KeypadModifier);
    // Bits 30 and 31 mark the key as down before and being released, with a repeat count of 1.
    if (key != 0) FWindow->Control->Perform(WM_KEYUP, key, KeyData(Event) | (LPARAM(3) << 30));
}

void TQtClient::focusInEvent(QFocusEvent*) {
    if (FWindow != nullptr) FocusChanged(FWindow->Handle, true);
}

void TQtClient::focusOutEvent(QFocusEvent*) {
    if (FWindow != nullptr) FocusChanged(FWindow->Handle, false);
}

// Refusing keeps the toolkit from taking Tab for its focus chain, so Tab reaches keyPressEvent and
// moves focus there.
bool TQtClient::focusNextPrevChild(bool) {
    // Tab reaches the control as a key; moving on is decided in keyPressEvent.
    return false;
}

} // namespace platform::detail

namespace platform::detail {

namespace {

// Reports a stand-in widget's focus changes as its control's.
class TFocusReport : public QObject {
public:
    // Reports focus changes of a widget that stands in for a control as focus changes of the
    // control's handle.
    TFocusReport(TWinControl* AControl, QObject* AParent) : QObject(AParent), FControl(AControl) {}

protected:
    // Reports only when the control has a handle, and returns false so the widget still gets every
    // event.
    bool eventFilter(QObject*, QEvent* Event) override {
        if ((Event->type() == QEvent::FocusIn || Event->type() == QEvent::FocusOut) &&
            FControl->HandleAllocated())
            FocusChanged(FControl->Handle(), Event->type() == QEvent::FocusIn);
        return false;
    }

private:
    TWinControl* FControl;
};

} // namespace

// The control's client widget hands its focus on to Widget; the filter, a child of Widget, is
// deleted with it.
void TakeFocusFor(QWidget* Widget, TWinControl* Control) {
    Control->NativeWindow()->ClientWidget()->setFocusProxy(Widget);
    Widget->installEventFilter(new TFocusReport(Control, Widget));
}

} // namespace platform::detail
