// Screen metrics, key state and cursors over the toolkit.
#include "platform/ui/WinUser.h"

#include "platform/ui/Messages.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"

#include <QFile>
#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QScreen>
#include <QStyle>

#include <array>
#include <optional>
#include <vector>

// Backs every HCURSOR: a toolkit cursor, with System set on the shared handles LoadCursor hands
// out, which DestroyCursor refuses to free.
struct TCursorHandle {
    QCursor Cursor;
    bool System = false;
};

namespace {

struct TSystemCursor {
    int32_t Id;
    Qt::CursorShape Shape;
};
// Pairs each id LoadCursor accepts with the toolkit shape it shows. LoadCursor's handle table is
// built in this order, so a handle is found by its position here.
constexpr std::array<TSystemCursor, 14> SystemCursors = {{{IDC_ARROW, Qt::ArrowCursor},
                                                          {IDC_IBEAM, Qt::IBeamCursor},
                                                          {IDC_WAIT, Qt::WaitCursor},
                                                          {IDC_CROSS, Qt::CrossCursor},
                                                          {IDC_UPARROW, Qt::UpArrowCursor},
                                                          {IDC_SIZENWSE, Qt::SizeFDiagCursor},
                                                          {IDC_SIZENESW, Qt::SizeBDiagCursor},
                                                          {IDC_SIZEWE, Qt::SizeHorCursor},
                                                          {IDC_SIZENS, Qt::SizeVerCursor},
                                                          {IDC_SIZEALL, Qt::SizeAllCursor},
                                                          {IDC_NO, Qt::ForbiddenCursor},
                                                          {IDC_HAND, Qt::PointingHandCursor},
                                                          {IDC_APPSTARTING, Qt::BusyCursor},
                                                          {IDC_HELP, Qt::WhatsThisCursor}}};

// The cursor last passed to SetCursor, which the next SetCursor answers as the previous one.
// DestroyCursor clears it, so that answer never names a freed handle.
HCURSOR CurrentCursor = nullptr;

} // namespace

namespace platform::detail {
// Modifier keys of the key message being handled; unset outside one.
std::optional<Qt::KeyboardModifiers> MessageModifiers;
} // namespace platform::detail

// While a key message is being handled, Shift, Ctrl and Alt answer from that message's modifiers,
// so a handler sees the state the key came with even if the keys moved since. Every other key, and
// every key outside a message, goes to GetAsyncKeyState.
int16_t GetKeyState(int32_t VirtKey) {
    using platform::detail::MessageModifiers;
    if (!MessageModifiers) return GetAsyncKeyState(VirtKey);
    // As an int16_t this value is negative, which is the sign callers test for a key that is down;
    // an up key answers 0.
    constexpr auto down = static_cast<int16_t>(0x8000);
    switch (VirtKey) {
    case VK_SHIFT:
        return (*MessageModifiers & Qt::ShiftModifier) ? down : 0;
    case VK_CONTROL:
        return (*MessageModifiers & Qt::ControlModifier) ? down : 0;
    case VK_MENU:
        return (*MessageModifiers & Qt::AltModifier) ? down : 0;
    default:
        return GetAsyncKeyState(VirtKey);
    }
}

// Reads the toolkit's pointer position once its application exists; it always reports success.
bool GetCursorPos(int32_t& X, int32_t& Y) {
    platform::detail::StartWindowLayer();
    const QPoint p = QCursor::pos();
    X = p.x();
    Y = p.y();
    return true;
}

bool SetCursorPos(int32_t X, int32_t Y) {
    platform::detail::StartWindowLayer();
    QCursor::setPos(X, Y);
    return true;
}

// The table of system handles is built once, on the first call after the window layer is up, and
// never grows afterwards, so the pointers returned into it stay valid for the process.
HCURSOR LoadCursor(int32_t Id) {
    platform::detail::StartWindowLayer();
    static std::vector<TCursorHandle> cursors = [] {
        std::vector<TCursorHandle> list;
        for (const TSystemCursor& c : SystemCursors)
            list.push_back({QCursor(c.Shape), true});
        return list;
    }();
    // Index i of SystemCursors and of cursors name the same cursor, so the matching position is
    // the handle. An unknown id, such as 0, falls through to nullptr.
    for (size_t i = 0; i < SystemCursors.size(); ++i)
        if (SystemCursors[i].Id == Id) return &cursors[i];
    return nullptr;
}

HCURSOR CreateCursor(int32_t HotX, int32_t HotY, int32_t Width, int32_t Height,
                     const void* AndPlane, const void* XorPlane) {
    // Sizes outside 1..256 and missing planes give nullptr before the window layer is touched.
    // Each plane must hold Height rows of stride bytes.
    if (Width <= 0 || Height <= 0 || Width > 256 || Height > 256 || AndPlane == nullptr ||
        XorPlane == nullptr)
        return nullptr;
    platform::detail::StartWindowLayer();
    // Rows are padded to whole 16-bit words: Width 20 gives (20 + 15) / 16 * 2 = 4 bytes per row,
    // and Width 16 gives 2.
    const int32_t stride = (Width + 15) / 16 * 2;
    const auto* andBits = static_cast<const uint8_t*>(AndPlane);
    const auto* xorBits = static_cast<const uint8_t*>(XorPlane);
    QImage image(Width, Height, QImage::Format_ARGB32);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            const size_t byte = static_cast<size_t>(y) * stride + x / 8;
            // Bit 7 of each byte is the leftmost pixel: x = 10 reads byte 1 of the row with mask
            // 0x80 >> 2 = 0x20.
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
            const bool a = andBits[byte] & bit;
            const bool b = xorBits[byte] & bit;
            // Opaque black is the default, so AND 0 / XOR 0 and AND 1 / XOR 1 both stay black;
            // only the two mixed cases change it.
            QRgb pixel = qRgba(0, 0, 0, 255);
            if (a && !b) pixel = qRgba(0, 0, 0, 0);
            if (!a && b) pixel = qRgba(255, 255, 255, 255);
            image.setPixel(x, y, pixel);
        }
    // System is false, so the caller owns this handle and DestroyCursor may free it.
    auto* handle = new TCursorHandle{QCursor(QPixmap::fromImage(image), HotX, HotY), false};
    return handle;
}

// Only the first megabyte is read. A picture lying past it fails the bounds check below and gives
// nullptr.
HCURSOR LoadCursorFromFileW(const String& FileName) {
    QFile file(QString::fromStdU16String(FileName));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.read(1 << 20);
    const auto word = [&](qsizetype At) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[At])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[At + 1])) << 8;
    };
    // Header: reserved 0, type 2 (cursor), count; then 16-byte entries: width, height, colours,
    // reserved, hot spot x and y, data size and offset.
    if (bytes.size() < 22 || word(0) != 0 || word(2) != 2 || word(4) == 0) return nullptr;
    // The size and offset of the first directory entry are 32-bit little-endian values, each built
    // from two 16-bit halves starting at bytes 14 and 18.
    const uint32_t size = word(14) | word(16) << 16;
    const uint32_t offset = word(18) | word(20) << 16;
    // The offset is checked first, so bytes.size() - offset cannot wrap: a 1000-byte file with
    // offset 900 allows a size of at most 100.
    if (offset > static_cast<uint64_t>(bytes.size()) || size > bytes.size() - offset)
        return nullptr;
    platform::detail::StartWindowLayer();
    // The picture bytes go to the toolkit's image decoders, and a format they cannot read gives a
    // null image and so nullptr. The hot spot comes from bytes 10 and 12.
    const QImage image = QImage::fromData(bytes.mid(offset, size));
    if (image.isNull()) return nullptr;
    return new TCursorHandle{QCursor(QPixmap::fromImage(image), static_cast<int>(word(10)),
                                     static_cast<int>(word(12))),
                             false};
}

// Null and system handles are refused with false. A freed handle that is the current cursor is
// forgotten first.
bool DestroyCursor(HCURSOR Cursor) {
    if (Cursor == nullptr || Cursor->System) return false;
    if (CurrentCursor == Cursor) CurrentCursor = nullptr;
    delete Cursor;
    return true;
}

// The cursor is recorded even before the toolkit application exists. After that, only the widget
// under the pointer right now gets it, and nullptr hides the pointer there.
HCURSOR SetCursor(HCURSOR Cursor) {
    HCURSOR old = CurrentCursor;
    CurrentCursor = Cursor;
    if (!platform::detail::GuiApplicationExists()) return old;
    if (QWidget* widget = QApplication::widgetAt(QCursor::pos()))
        widget->setCursor(Cursor != nullptr ? Cursor->Cursor : QCursor(Qt::BlankCursor));
    return old;
}

namespace platform::detail {
// Turns a handle into the toolkit cursor to show; nullptr gives the arrow here, unlike SetCursor,
// which blanks the pointer for it.
QCursor CursorOf(HCURSOR Cursor) {
    return Cursor != nullptr ? Cursor->Cursor : QCursor(Qt::ArrowCursor);
}
} // namespace platform::detail

// Hands out the window's retained client surface; nullptr while the window or its toolkit window
// does not exist.
HDC GetDC(HWND Wnd) {
    platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Wnd);
    return window != nullptr && window->Exists() ? window->SurfaceDC() : nullptr;
}

HDC GetWindowDC(HWND Wnd) {
    platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Wnd);
    return window != nullptr && window->Exists() ? window->WindowDC() : nullptr;
}

// A null Rect empties the whole update region. An empty or inverted rectangle, such as Left 10
// with Right 10, takes nothing out but still answers true.
bool ValidateRect(HWND Wnd, const TRect* Rect) {
    platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Wnd);
    if (window == nullptr) return false;
    if (Rect == nullptr)
        window->Invalid = QRegion();
    else if (Rect->Right > Rect->Left && Rect->Bottom > Rect->Top)
        window->Invalid -=
            QRegion(Rect->Left, Rect->Top, Rect->Right - Rect->Left, Rect->Bottom - Rect->Top);
    return true;
}

// The whole-window surface is checked first. Its drawing is shown by repainting the frame, which
// is skipped while the frame's own paint runs. The client surface is shown with ShowSurface. Any
// other Dc, or a window lacking that surface, answers 0.
int32_t ReleaseDC(HWND Wnd, HDC Dc) {
    platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Wnd);
    if (window != nullptr && Dc != nullptr && window->WindowSurface &&
        window->WindowSurface->Dc == Dc) {
        // Painted from the frame's own paint, the ring is shown right after.
        if (!window->InFramePaint && window->Frame != nullptr) window->Frame->update();
        return 1;
    }
    if (window == nullptr || Dc == nullptr || !window->Surface || window->Surface->Dc != Dc)
        return 0;
    window->ShowSurface();
    return 1;
}

namespace {

// Point arrives by value and is turned into client coordinates. The area is half-open, so x =
// ClientWidth() lies outside.
bool ClientAreaHolds(TWinControl& Control, TPoint Point) {
    Control.ScreenToClient(Point.X, Point.Y);
    return Point.X >= 0 && Point.Y >= 0 && Point.X < Control.ClientWidth() &&
           Point.Y < Control.ClientHeight();
}

// Counts the parents above Control: a form alone gives 0, and a button on a panel on a form gives
// 2.
int32_t Depth(const TControl& Control) {
    int32_t depth = 0;
    for (const TControl* c = Control.Parent(); c != nullptr; c = c->Parent())
        ++depth;
    return depth;
}

} // namespace

// Among the allocated, showing controls whose client area holds the point, the deepest in the
// parent chain wins, so a button beats the panel and the form under it. At equal depth, the first
// one met in the registry's unordered list stays.
HWND WindowFromPoint(TPoint Point) {
    TWinControl* found = nullptr;
    for (TWinControl* control : platform::detail::RegisteredControls()) {
        if (!control->HandleAllocated() || !control->Showing() || !ClientAreaHolds(*control, Point))
            continue;
        if (found == nullptr || Depth(*control) > Depth(*found)) found = control;
    }
    return found == nullptr ? nullptr : found->Handle();
}

// Switches the toolkit frame and answers whether it was disabled before the call. A window without
// a frame changes nothing and answers false.
bool EnableWindow(HWND Wnd, bool Enable) {
    platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Wnd);
    if (window == nullptr || window->Frame == nullptr) return false;
    const bool wasDisabled = !window->Frame->isEnabled();
    window->Frame->setEnabled(Enable);
    return wasDisabled;
}

bool IsWindowEnabled(HWND Wnd) {
    const platform::detail::TNativeWindow* window = platform::detail::NativeWindowOf(Wnd);
    return window != nullptr && window->Frame != nullptr && window->Frame->isEnabled();
}

// Converts in place through the control registered for the window; Point must not be null when
// that control is found.
bool ClientToScreen(HWND Wnd, TPoint* Point) {
    TWinControl* control = platform::detail::FindControl(Wnd);
    if (control == nullptr) return false;
    control->ClientToScreen(Point->X, Point->Y);
    return true;
}

bool ScreenToClient(HWND Wnd, TPoint* Point) {
    TWinControl* control = platform::detail::FindControl(Wnd);
    if (control == nullptr) return false;
    control->ScreenToClient(Point->X, Point->Y);
    return true;
}
