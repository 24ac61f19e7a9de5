// The caret: its state, a blink timer, and drawing it inverted over the client area.
#include "platform/ui/Caret.h"

#include "platform/ui/CaretPaint.h"
#include "platform/ui/NativeWindow.h"

#include <QPainter>
#include <QTimer>

#include <memory>

namespace {

// Length of each phase, on and off, in milliseconds.
constexpr int BlinkMilliseconds = 530;

// The one caret of the process; a nil Owner means there is no caret.
struct TCaret {
    HWND Owner = nullptr;
    int32_t Width = 1;
    int32_t Height = 0;
    int32_t X = 0;
    int32_t Y = 0;
    // The caret shows while this is 0; a new caret starts hidden.
    int32_t HideCount = 1;
    // The blink phase: the bar is drawn while true.
    bool BlinkOn = true;
    // Made at the first ShowCaret and kept afterwards; hiding and destroying only stop it.
    std::unique_ptr<QTimer> Timer;
};

TCaret Caret;

QRect CaretRect() {
    return QRect(Caret.X, Caret.Y, Caret.Width, Caret.Height);
}

// Repaints the caret's place on its window.
void RefreshCaret() {
    platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Caret.Owner);
    if (window == nullptr || !window->Exists()) return;
    // update only schedules a repaint of the rectangle. PaintCaret then draws the caret, or leaves
    // it out, during that paint.
    if (QWidget* client = window->ClientWidget(); client != nullptr) client->update(CaretRect());
}

void Blink() {
    // A window that went without destroying its caret takes the caret with it.
    if (!IsWindow(Caret.Owner)) {
        Caret.Owner = nullptr;
        Caret.Timer->stop();
        return;
    }
    Caret.BlinkOn = !Caret.BlinkOn;
    RefreshCaret();
}

bool OwnsCaret(HWND Wnd) {
    return Caret.Owner != nullptr && (Wnd == nullptr || Wnd == Caret.Owner);
}

} // namespace

bool CreateCaret(HWND Wnd, HBITMAP, int32_t Width, int32_t Height) {
    if (!IsWindow(Wnd)) return false;
    // Destroying first erases a shown caret from its old window before the state is reset.
    DestroyCaret();
    Caret.Owner = Wnd;
    Caret.Width = Width > 0 ? Width : 1;
    // A height of 0 gives an empty rectangle, so nothing is drawn.
    Caret.Height = Height > 0 ? Height : 0;
    Caret.X = Caret.Y = 0;
    Caret.HideCount = 1;
    Caret.BlinkOn = true;
    return true;
}

bool DestroyCaret() {
    if (Caret.Owner == nullptr) return false;
    // Read before the owner is cleared. The scheduled repaint runs after Owner is nil, so
    // PaintCaret skips it and the bar is erased. HideCount is left as is; CreateCaret resets it.
    const bool shown = Caret.HideCount == 0;
    if (Caret.Timer) Caret.Timer->stop();
    if (shown) RefreshCaret();
    Caret.Owner = nullptr;
    return true;
}

bool SetCaretPos(int32_t X, int32_t Y) {
    if (Caret.Owner == nullptr) return false;
    // The old place is repainted, then the new one. BlinkOn restarts the phase so the bar appears
    // at once where it moved to.
    RefreshCaret();
    Caret.X = X;
    Caret.Y = Y;
    Caret.BlinkOn = true;
    RefreshCaret();
    return true;
}

bool GetCaretPos(TPoint* Point) {
    if (Caret.Owner == nullptr || Point == nullptr) return false;
    *Point = TPoint{Caret.X, Caret.Y};
    return true;
}

bool ShowCaret(HWND Wnd) {
    if (!OwnsCaret(Wnd)) return false;
    if (Caret.HideCount == 0) return true;
    // For example, a new caret starts at 1 and one HideCaret makes 2. The first ShowCaret then
    // leaves 1, still hidden, and the second reaches 0 and starts blinking. A ShowCaret at 0 does
    // not go below it.
    if (--Caret.HideCount > 0) return true;
    if (!Caret.Timer) {
        Caret.Timer = std::make_unique<QTimer>();
        QObject::connect(Caret.Timer.get(), &QTimer::timeout, Blink);
    }
    Caret.BlinkOn = true;
    Caret.Timer->start(BlinkMilliseconds);
    RefreshCaret();
    return true;
}

bool HideCaret(HWND Wnd) {
    if (!OwnsCaret(Wnd)) return false;
    // Only the step from shown to hidden stops the timer and erases the bar; further hides only
    // count.
    if (Caret.HideCount++ == 0) {
        if (Caret.Timer) Caret.Timer->stop();
        RefreshCaret();
    }
    return true;
}

namespace platform::detail {

void PaintCaret(QPainter& Painter, HWND Wnd) {
    if (Wnd == nullptr || Wnd != Caret.Owner || Caret.HideCount != 0 || !Caret.BlinkOn) return;
    // XOR with white inverts the pixels under the rectangle. The mode is set back afterwards so
    // that later painting with this painter is drawn normally.
    Painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    Painter.fillRect(CaretRect(), Qt::white);
    Painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

} // namespace platform::detail
