// Forms, the application's message loop and the screen.
#include "platform/ui/Forms.h"

#include "platform/gfx/QtRuntime.h"
#include "platform/ui/Clipbrd.h"
#include "platform/ui/Dialogs.h"

#include "platform/shell/DropFiles.h"
#include "platform/ui/MimeFormats.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

// Moves a window with the mouse until the button is released, for window systems that do not
// move windows themselves (no window manager).
class TMouseMove : public QObject {
public:
    TMouseMove(QWidget* Window, QPoint Grab) : FWindow(Window), FGrab(Grab) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::MouseMove && FWindow != nullptr) {
            const auto* mouse = static_cast<QMouseEvent*>(Event);
            FWindow->move(mouse->globalPosition().toPoint() - FGrab);
            return true;
        }
        if (Event->type() == QEvent::MouseButtonRelease || FWindow == nullptr) {
            qApp->removeEventFilter(this);
            deleteLater();
            return Event->type() == QEvent::MouseButtonRelease;
        }
        return false;
    }

private:
    QPointer<QWidget> FWindow;
    QPoint FGrab;
};

// Resizes a window from its bottom-right corner with the mouse until the button is released,
// for window systems that do not resize windows themselves (no window manager).
class TMouseResize : public QObject {
public:
    TMouseResize(QWidget* Window, QPoint Grab)
        : FWindow(Window), FGrab(Grab), FSize(Window->size()) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::MouseMove && FWindow != nullptr) {
            const auto* mouse = static_cast<QMouseEvent*>(Event);
            const QPoint moved = mouse->globalPosition().toPoint() - FGrab;
            FWindow->resize(
                (FSize + QSize(moved.x(), moved.y())).expandedTo(FWindow->minimumSize()));
            return true;
        }
        if (Event->type() == QEvent::MouseButtonRelease || FWindow == nullptr) {
            qApp->removeEventFilter(this);
            deleteLater();
            return Event->type() == QEvent::MouseButtonRelease;
        }
        return false;
    }

private:
    QPointer<QWidget> FWindow;
    QPoint FGrab;
    QSize FSize;
};

// A drop held for later comes back as a drag that enters the widget and drops there at once, as
// the toolkit delivers a drop only to the widget a drag entered; the dropped data is a copy, since
// the desktop's own is gone once the drop is answered.
template <class EventT> class THeldDragEvent final : public EventT {
public:
    THeldDragEvent(const QDropEvent& Drop, std::shared_ptr<QMimeData> Data)
        : EventT(Drop.position().toPoint(), Drop.possibleActions(), Data.get(), Drop.buttons(),
                 Drop.modifiers()),
          FData(std::move(Data)) {}

private:
    std::shared_ptr<QMimeData> FData;
};

// An input event held for a window (or a widget, for a drop) until long work has ended.
struct THeld {
    QPointer<QObject> Receiver;
    std::unique_ptr<QEvent> Event;
    // A mouse button's window: where it was when the event came.
    std::optional<QRect> Geometry;
    // Sent once the event has been handed on (ReleaseHeldInput's notice of a stop); none when
    // Window is nil.
    HWND Window = nullptr;
    UINT Message = 0;
    WPARAM WParam = 0;
};

// Held input that work has ended for, waiting for its turn to be handled (ReplayHeld).
std::deque<THeld> WaitingInput;
// True while ReplayHeld hands the waiting input on; ReplayPosted once a call of it is posted.
bool Replaying = false;
bool ReplayPosted = false;
// Set once the session has asked the program to end (the signals below, the session manager).
bool Terminating = false;
// Set once the connection to the display is gone: the toolkit's loop is not entered again.
bool DisplayGone = false;
// Set once TApplication::Shutdown has begun.
bool ShuttingDown = false;

// Hands the waiting input to its windows, one event at a time, each once the one before has been
// handled: a modal window that one opens runs its own loop inside its handler, and the rest waits
// until it has closed rather than reaching a window it blocks. Work that starts meanwhile holds
// the rest again. A mouse button's event aimed at a window that moved or took another size
// meanwhile (the picture sized it) is dropped: its point would land on another part of the
// window. Nothing is handed on once the program ends.
void ReplayHeld() {
    ReplayPosted = false;
    // A call further up the stack hands the rest on once its event's handler returns.
    if (Replaying) return;
    struct TReplayingScope {
        TReplayingScope() { Replaying = true; }
        ~TReplayingScope() { Replaying = false; }
    } replaying;
    while (!WaitingInput.empty() && !Terminating && !ShuttingDown && !DisplayGone) {
        const THeld held = std::move(WaitingInput.front());
        WaitingInput.pop_front();
        const bool dropped =
            held.Receiver == nullptr ||
            (held.Geometry &&
             held.Geometry != static_cast<QWindow*>(held.Receiver.data())->geometry());
        if (!dropped) QCoreApplication::sendEvent(held.Receiver, held.Event.get());
        // A window gone meanwhile gets nothing.
        if (held.Window != nullptr) SendMessage(held.Window, held.Message, held.WParam, 0);
    }
}

// Input that comes while long work on the main thread runs a round of the other events: key and
// mouse events and close requests reach a window first, and there they are kept, in order, to be
// handed to the same windows once the work ends; a drop reaches the widget that takes it, which
// gets a copy of it then. The work learns meanwhile whether one of them asks it to end: a close
// request of the main window, or a key, a mouse press, a wheel turn or a drop that the work's test
// answers for (a press by the control under it in the windows as they are now, which the work's
// end may move), as long as no key or mouse press held before it acts on what the work shows; a
// way out of the program, whatever was held before it.
class THeldInput : public QObject {
public:
    THeldInput() { qApp->installEventFilter(this); }
    THeldInput(const THeldInput&) = delete;
    THeldInput& operator=(const THeldInput&) = delete;

    THeldInputStops Stops;
    bool StopAsked = false;
    bool Holds() const { return !FHeld.empty(); }

    // Holds again the input an earlier work held that waits for its turn still: it came first.
    void TakeWaiting() {
        std::deque<THeld> waiting = std::exchange(WaitingInput, {});
        for (THeld& held : waiting)
            if (held.Receiver != nullptr) Keep(std::move(held));
    }

    // Puts what was kept behind the input waiting for its turn, to be handed on by the message
    // loop; the filter is gone before, so the events pass. The message goes to Window after the
    // input that asked the work to stop first.
    void Release(HWND Window, UINT Message, WPARAM WParam) {
        qApp->removeEventFilter(this);
        if (FStopper && !FEndAsked && Window != nullptr) {
            THeld& stopper = FHeld[*FStopper];
            stopper.Window = Window;
            stopper.Message = Message;
            stopper.WParam = WParam;
        }
        for (THeld& held : FHeld)
            WaitingInput.push_back(std::move(held));
        FHeld.clear();
        if (WaitingInput.empty() || ReplayPosted) return;
        ReplayPosted = true;
        QMetaObject::invokeMethod(qApp, &ReplayHeld, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* Receiver, QEvent* Event) override {
        if (Event->type() == QEvent::Drop && Receiver->isWidgetType())
            return HoldDrop(static_cast<QWidget*>(Receiver), static_cast<QDropEvent&>(*Event));
        if (!Receiver->isWindowType() || !Held(Event->type())) return false;
        THeld held{Receiver, std::unique_ptr<QEvent>(Event->clone()), std::nullopt};
        switch (Event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            held.Geometry = static_cast<QWindow*>(Receiver)->geometry();
            break;
        default:
            break;
        }
        Keep(std::move(held));
        return true;
    }

private:
    // Keeps an event for its window, and learns whether it asks the work to end. A key (other
    // than a modifier alone, or one that no command takes) or a mouse press that does not is a
    // command that acts, in its turn, on what the work shows: input after it no longer ends the
    // work, which would leave that command acting on a picture never shown. A way out of the
    // program still does.
    void Keep(THeld Held) {
        const QEvent& event = *Held.Event;
        switch (event.type()) {
        case QEvent::Close:
            // Closing the main window ends it; another window's close waits for the picture.
            if (ClosesMainWindow(*static_cast<QWindow*>(Held.Receiver.data()))) EndAsked();
            break;
        case QEvent::KeyPress: {
            const auto& key = static_cast<const QKeyEvent&>(event);
            const THeldInputStop stop = KeyStops(key);
            Answer(stop, stop != THeldInputStop::Unused && !ModifierKey(key.key()));
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            Answer(MouseStops(static_cast<const QSinglePointEvent&>(event)), true);
            break;
        default:
            break;
        }
        FHeld.push_back(std::move(Held));
        MarkStopper();
    }
    // The event held last is the stopper when it asked the first stop.
    void MarkStopper() {
        if (FStopAnswered && !FStopper) FStopper = FHeld.size() - 1;
    }
    // Takes what Stops answered for an input; Command: the input acts on what the work shows
    // when it stops nothing.
    void Answer(THeldInputStop Stop, bool Command) {
        if (Stop == THeldInputStop::End)
            EndAsked();
        else if (FCommandHeld)
            return;
        else if (Stop == THeldInputStop::Stop)
            StopAsked = FStopAnswered = true;
        else if (Command)
            FCommandHeld = true;
    }
    // The program ends: the input held so far is dropped, so that no command held before acts,
    // on the way out, on a picture the stopped work never showed, nor asks a question that keeps
    // the program from ending.
    void EndAsked() {
        FHeld.clear();
        StopAsked = true;
        FEndAsked = true;
    }
    static bool ModifierKey(int Key) {
        switch (Key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
            return true;
        default:
            return false;
        }
    }
    THeldInputStop StopOf(const THeldInputEvent& Input) const {
        return Stops ? Stops(Input) : THeldInputStop::None;
    }
    THeldInputStop KeyStops(const QKeyEvent& Key) const {
        const Qt::KeyboardModifiers modifiers = Key.modifiers();
        THeldInputEvent input;
        input.Key = platform::detail::VirtualKeyOf(Key.key(), modifiers & Qt::KeypadModifier);
        input.Shift = ShiftOf(modifiers);
        return input.Key != 0 ? StopOf(input) : THeldInputStop::Unused;
    }
    THeldInputStop MouseStops(const QSinglePointEvent& Mouse) const {
        THeldInputEvent input;
        input.Kind = THeldInputEvent::TKind::Mouse;
        if (Mouse.type() == QEvent::Wheel) {
            input.WheelDelta = static_cast<const QWheelEvent&>(Mouse).angleDelta().y();
            if (input.WheelDelta == 0) return THeldInputStop::None;
        }
        input.Shift = ShiftOf(Mouse.modifiers()) |
                      KeysToShiftState(platform::detail::MouseKeys(Mouse.buttons(), {}));
        PlaceAt(input, Mouse.globalPosition().toPoint());
        return StopOf(input);
    }
    // The drop is answered as a copy now, and reaches the widget again once the work ends, with
    // the data it brought; the widget's drop target meanwhile hears that the drag left. A drop
    // that cannot be a copy is refused.
    bool HoldDrop(QWidget* Widget, QDropEvent& Drop) {
        if (!Widget->acceptDrops()) return false;
        if (!(Drop.possibleActions() & Qt::CopyAction)) {
            Drop.ignore();
            return true;
        }
        auto data = std::make_shared<QMimeData>();
        for (const QString& format : Drop.mimeData()->formats())
            data->setData(format, Drop.mimeData()->data(format));
        THeldInputEvent input;
        input.Kind = THeldInputEvent::TKind::Drop;
        input.Shift = ShiftOf(Drop.modifiers());
        PlaceAt(input, Widget->mapToGlobal(Drop.position().toPoint()));
        if (const std::optional<QByteArray> files = platform::detail::BlockOf(*data, CF_HDROP))
            input.Files = ReadDropFiles(files->constData(), static_cast<size_t>(files->size()));
        Answer(StopOf(input), false);
        Drop.setDropAction(Qt::CopyAction);
        Drop.accept();
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(Widget, &leave);
        FHeld.push_back(
            {Widget, std::make_unique<THeldDragEvent<QDragEnterEvent>>(Drop, data), std::nullopt});
        FHeld.push_back(
            {Widget, std::make_unique<THeldDragEvent<QDropEvent>>(Drop, data), std::nullopt});
        MarkStopper();
        return true;
    }
    static TShiftState ShiftOf(Qt::KeyboardModifiers Modifiers) {
        TShiftState shift = 0;
        if (Modifiers & Qt::ShiftModifier) shift |= ssShift;
        if (Modifiers & Qt::AltModifier) shift |= ssAlt;
        if (Modifiers & Qt::ControlModifier) shift |= ssCtrl;
        return shift;
    }
    // The control under a point of the screen and the point in its client coordinates: the
    // window's control whose client area holds it, or the window-less child of that control
    // there.
    static void PlaceAt(THeldInputEvent& Input, QPoint Global) {
        for (QWidget* widget = QApplication::widgetAt(Global); widget != nullptr;
             widget = widget->parentWidget()) {
            for (TWinControl* control : platform::detail::RegisteredControls()) {
                if (!control->HandleAllocated()) continue;
                const platform::detail::TNativeWindow* window =
                    platform::detail::NativeWindowOf(control->Handle());
                if (window == nullptr || static_cast<QWidget*>(window->Client) != widget) continue;
                const QPoint client = widget->mapFromGlobal(Global);
                Input.Point = {client.x(), client.y()};
                Input.Control = control;
                if (TControl* child = control->ControlAtPos(Input.Point, false)) {
                    Input.Point = {Input.Point.X - child->Left(), Input.Point.Y - child->Top()};
                    Input.Control = child;
                }
                return;
            }
        }
    }
    // True when Window is the main form's, or when there is no main form.
    static bool ClosesMainWindow(const QWindow& Window) {
        TForm* main = Application != nullptr ? Application->MainForm() : nullptr;
        if (main == nullptr || !main->HandleAllocated()) return true;
        const platform::detail::TNativeWindow* native =
            platform::detail::NativeWindowOf(main->Handle());
        return native == nullptr || native->Frame == nullptr ||
               static_cast<QWidget*>(native->Frame)->windowHandle() == &Window;
    }
    static bool Held(QEvent::Type Type) {
        switch (Type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::Close:
            return true;
        default:
            return false;
        }
    }

    std::vector<THeld> FHeld;
    // Set once a command that does not end the work is held.
    bool FCommandHeld = false;
    // Set once held input asked the work to stop (FStopper: the index in FHeld of the input that
    // asked it first), and once it asked to end the program, which no notice of the stop follows.
    bool FStopAnswered = false;
    bool FEndAsked = false;
    std::optional<size_t> FStopper;
};

// The input held for the work running now; nil outside such work.
std::unique_ptr<THeldInput> HeldInput;

// A request of the session to end the program (SIGHUP, SIGTERM, SIGINT, the session manager's
// end of the session) ends the modal forms and dialogs as cancelled, then closes the main form as
// its close button does, so that the program shuts down in full, with its settings saved. The
// signal handler only writes a byte to a pipe that every loop, a modal one too, watches.
int TerminationPipe[2] = {-1, -1};
// Set by the signal itself, before the loop has read the pipe: work that keeps the main thread
// from the loop polls it.
std::atomic<bool> TerminationSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
void OnTerminationSignal(int) {
    TerminationSignal.store(true, std::memory_order_relaxed);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(TerminationPipe[1], &byte, 1);
}

// Closes an open menu and cancels the modal dialogs of the toolkit; a modal form's own loop
// ends by itself once Terminating is set.
void CancelModalDialogs() {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->isModal())
            dialog->done(QDialog::Rejected);
    }
}

// Closes the main form once no modal window is left; a modal window that will not end is waited
// for at most Tries times 10 ms, and then the loop is ended without it.
void CloseMainFormAfterModals(int Tries) {
    CancelModalDialogs();
    if (QApplication::activeModalWidget() != nullptr && Tries > 0) {
        QTimer::singleShot(10, qApp, [Tries] { CloseMainFormAfterModals(Tries - 1); });
        return;
    }
    if (Application->MainForm() != nullptr && QApplication::activeModalWidget() == nullptr)
        Application->MainForm()->Close();
    else
        Application->Terminate();
}

void EndSession() {
    Terminating = true;
    TerminationSignal.store(true, std::memory_order_relaxed);
    // Queued: the loop of a modal dialog cancelled here returns before the main form closes.
    CancelModalDialogs();
    QTimer::singleShot(0, qApp, [] { CloseMainFormAfterModals(50); });
}

// The session manager ends the session by sending the application object a quit request, which
// the toolkit would answer by closing every window on its own; it ends the program as a signal
// does instead.
class TSessionQuit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Receiver, QEvent* Event) override {
        if (Receiver != qApp || Event->type() != QEvent::Quit) return false;
        EndSession();
        return true;
    }
};

// True when the toolkit's connection to an X display has broken (the server ended).
bool DisplayConnectionBroken() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 == nullptr ? nullptr : x11->connection();
    return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

// The toolkit says that the X connection broke, on the main thread, just before it ends the
// process itself. The program leaves here instead, through the same end as any other request:
// the main form is closed as by its close button, the program's windows are freed (the settings
// written, the threads stopped), and the process ends with a failure code. The toolkit's loop is
// never entered again meanwhile: it would end the process before the settings are written. A
// shut-down already under way is left to the toolkit's end.
QtMessageHandler ToolkitMessageHandler = nullptr;

void OnToolkitMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& Text) {
    ToolkitMessageHandler(Type, Context, Text);
    if (QThread::currentThread() != qApp->thread() || DisplayGone || ShuttingDown ||
        !DisplayConnectionBroken())
        return;
    DisplayGone = true;
    Terminating = true;
    TerminationSignal.store(true, std::memory_order_relaxed);
    try {
        if (Application->MainForm() != nullptr) Application->MainForm()->Close();
        Application->Shutdown();
    } catch (...) {
        Application->HandleException(Application);
    }
    std::exit(1);
}

void WatchEndRequests() {
    if (TerminationPipe[0] >= 0 || ::pipe2(TerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A hang-up ignored by whoever started the program (nohup) stays ignored.
    struct sigaction hangUp {};
    if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &action, nullptr);
    auto* notifier = new QSocketNotifier(TerminationPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(TerminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        EndSession();
    });
    qApp->installEventFilter(new TSessionQuit(qApp));
    ToolkitMessageHandler = qInstallMessageHandler(OnToolkitMessage);
}

// The window manager's move or resize follows the left button until it comes up, so it starts
// only while the button is down; a press replayed after the button came up (held during a load)
// takes the window's own move or resize, which the replayed release ends, instead of leaving the
// window on the pointer.
void StartMouseMove(QWidget* Frame) {
    QWindow* window = Frame->windowHandle();
    if (window != nullptr && (QGuiApplication::mouseButtons() & Qt::LeftButton) &&
        window->startSystemMove())
        return;
    new TMouseMove(Frame, QCursor::pos() - Frame->pos());
}

void StartMouseResize(QWidget* Frame) {
    QWindow* window = Frame->windowHandle();
    if (window != nullptr && (QGuiApplication::mouseButtons() & Qt::LeftButton) &&
        window->startSystemResize(Qt::BottomEdge | Qt::RightEdge))
        return;
    new TMouseResize(Frame, QCursor::pos());
}

// Forms waiting to be freed by the loop (Release).
std::set<TForm*>& PendingReleases() {
    static std::set<TForm*> forms;
    return forms;
}

} // namespace

// Never destroyed: windows may still exist while the program's static objects go away.
TApplication* const Application = new TApplication(nullptr);
TScreen* const Screen = new TScreen(nullptr);

namespace platform::detail {
bool TerminationRequested() {
    return Terminating;
}

bool DisplayLost() {
    return DisplayGone;
}

QCursor ToQtCursor(TCursor Cursor) {
    return CursorOf(Screen->Cursors(Cursor));
}
} // namespace platform::detail

// ---- TForm ---------------------------------------------------------------------------------

TForm::TForm(TComponent* AOwner) : TCustomControl(AOwner) {
    ControlStyle |= csAcceptsControls;
    TControl::SetVisible(false);
    SetColor(clBtnFace);
    SetBounds(0, 0, 320, 240);
}

TForm::~TForm() {
    PendingReleases().erase(this);
    if (Application->MainForm() == this) Application->SetMainForm(nullptr);
}

void TForm::SetCaption(const String& Value) {
    FCaption = Value;
    if (NativeWindow()->Frame != nullptr)
        NativeWindow()->Frame->setWindowTitle(QString::fromStdU16String(Value));
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
    if (Value == FBorderStyle) return;
    FBorderStyle = Value;
    RecreateWnd();
}

void TForm::CreateParams(TCreateParams& Params) {
    TCustomControl::CreateParams(Params);
    Params.Caption = FCaption;
    Params.Style &= ~(WS_CHILD | WS_CLIPSIBLINGS);
    switch (FBorderStyle) {
    case bsNone:
        Params.Style |= WS_POPUP;
        break;
    case bsSingle:
    case bsDialog:
        Params.Style |= WS_CAPTION | WS_SYSMENU;
        break;
    case bsToolWindow:
    case bsSizeToolWin:
        Params.Style |= WS_CAPTION | WS_SYSMENU;
        Params.ExStyle |= WS_EX_TOOLWINDOW;
        break;
    default:
        Params.Style |= WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        break;
    }
}

void TForm::SetVisible(bool Value) {
    if (Value == Visible()) return;
    if (Value) HandleNeeded();
    if (Value && Position == poOwnerFormCenter) PlaceOnOwner();
    TCustomControl::SetVisible(Value);
    if (Value) {
        if (FWindowState != wsNormal) SetWindowState(FWindowState);
        Invalidate();
        if (OnShow) OnShow(this);
        if (ActiveControl != nullptr && ActiveControl->CanFocus()) ActiveControl->SetFocus();
    } else if (OnHide) {
        OnHide(this);
    }
}

void TForm::ShowNoActivate() {
    HandleNeeded();
    QWidget* frame = NativeWindow()->Frame;
    const bool activates = !frame->testAttribute(Qt::WA_ShowWithoutActivating);
    frame->setAttribute(Qt::WA_ShowWithoutActivating);
    Show();
    if (NativeWindow()->Frame == frame)
        frame->setAttribute(Qt::WA_ShowWithoutActivating, !activates);
}

void TForm::PlaceOnOwner() {
    auto* owner = dynamic_cast<TForm*>(Owner());
    TRect area{0, 0, Screen->Width(), Screen->Height()};
    if (owner != nullptr && owner->Visible())
        area = TRect{owner->Left(), owner->Top(), owner->Left() + owner->Width(),
                     owner->Top() + owner->Height()};
    SetBounds(area.Left + (area.Right - area.Left - Width()) / 2,
              area.Top + (area.Bottom - area.Top - Height()) / 2, Width(), Height());
}

TModalResult TForm::ShowModal() {
    if (Visible() || FModal) throw Exception(u"Cannot make a visible window modal");
    FModalResult = mrNone;
    HandleNeeded();
    NativeWindow()->Frame->setWindowModality(Qt::ApplicationModal);
    FModal = true;
    // On every way out, an exception too: the other windows take input again before this one
    // hides, so that the window system hands the focus back to one of them.
    struct TEndModal {
        TForm& Form;
        ~TEndModal() { Form.EndModal(); }
    } endModal{*this};
    const platform::detail::TDisabledTaskWindows others(Handle());
    Show();
    while (FModalResult == mrNone) {
        Application->HandleMessage();
        if (Terminating) { // a shut-down of the session asks the form nothing
            FModalResult = mrCancel;
            break;
        }
        if (Application->Terminated() || !Visible()) FModalResult = mrCancel;
        if (FModalResult == mrNone || !OnCloseQuery) continue;
        bool canClose = true;
        OnCloseQuery(this, canClose);
        if (!canClose) FModalResult = mrNone;
    }
    return FModalResult;
}

void TForm::EndModal() {
    FModal = false;
    Hide();
    if (NativeWindow()->Frame != nullptr) NativeWindow()->Frame->setWindowModality(Qt::NonModal);
}

void TForm::Close() {
    if (FModal) {
        FModalResult = mrCancel; // ShowModal ends and asks OnCloseQuery
        return;
    }
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (!canClose) return;
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    if (Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    if (action == caHide) Hide();
    if (action == caFree) Release();
}

void TForm::Release() {
    PendingReleases().insert(this);
    platform::detail::StartWindowLayer();
    QMetaObject::invokeMethod(
        qApp,
        [form = this] {
            if (PendingReleases().erase(form) != 0) delete form;
        },
        Qt::QueuedConnection);
}

TWindowState TForm::WindowState() const {
    const QWidget* frame = NativeWindow()->Frame;
    if (frame == nullptr) return FWindowState;
    if (frame->isMinimized()) return wsMinimized;
    return frame->isMaximized() ? wsMaximized : wsNormal;
}

void TForm::SetWindowState(TWindowState Value) {
    FWindowState = Value;
    QWidget* frame = NativeWindow()->Frame;
    if (frame == nullptr || !Visible()) return;
    switch (Value) {
    case wsMinimized:
        frame->showMinimized();
        break;
    case wsMaximized:
        frame->showMaximized();
        break;
    default:
        frame->showNormal();
        break;
    }
}

bool TForm::IsShortCut(TWMKey& Message) {
    bool handled = false;
    if (OnShortCut) OnShortCut(Message, handled);
    return handled;
}

bool TForm::PreviewKeyDown(TWinControl* Source, uint16_t& Key, TShiftState Shift, LPARAM KeyData) {
    TWMKey message{WM_KEYDOWN, Key, KeyData, 0};
    if (IsShortCut(message)) return true;
    // The main form's shortcuts work in the program's other forms too, unless it is disabled,
    // as it is while another form is modal.
    TForm* main = Application->MainForm();
    if (main != nullptr && main != this && main->Enabled() &&
        (!main->HandleAllocated() || IsWindowEnabled(main->Handle())) && main->IsShortCut(message))
        return true;
    if (KeyPreview && Source != this) KeyDown(Key, Shift);
    return Key == 0;
}

namespace {

// Offers CM_DIALOGKEY to Control and the controls inside it, Skip left out; true when taken.
bool OfferDialogKey(TControl* Control, TControl* Skip, uint16_t Key) {
    if (Control != Skip && Control->Perform(CM_DIALOGKEY, Key, 0) != 0) return true;
    auto* window = dynamic_cast<TWinControl*>(Control);
    if (window == nullptr) return false;
    for (int32_t i = 0; i < window->ControlCount(); ++i)
        if (OfferDialogKey(window->Controls(i), Skip, Key)) return true;
    return false;
}

} // namespace

bool TForm::DialogKey(uint16_t Key) {
    TWinControl* focused = platform::detail::FindControl(GetFocus());
    if (focused != nullptr && focused != this && GetParentForm(focused) == this &&
        focused->Perform(CM_DIALOGKEY, Key, 0) != 0)
        return true;
    for (int32_t i = 0; i < ControlCount(); ++i)
        if (OfferDialogKey(Controls(i), focused, Key)) return true;
    return false;
}

namespace platform::detail {

void HandleEventException() {
    Application->HandleException(Application);
}

TDisabledTaskWindows::TDisabledTaskWindows(HWND Except) {
    for (TWinControl* control : RegisteredControls())
        if (control->Parent() == nullptr && control->HandleAllocated() &&
            control->Handle() != Except && control->Showing() &&
            IsWindowEnabled(control->Handle())) {
            EnableWindow(control->Handle(), false);
            FDisabled.push_back(control->Handle());
        }
}

TDisabledTaskWindows::~TDisabledTaskWindows() {
    for (HWND window : FDisabled) {
        // A window freed meanwhile is no longer registered and is left alone.
        TWinControl* control = FindControl(window);
        if (control == nullptr) continue;
        EnableWindow(window, true);
        // Disabling took the toolkit's focus out of the window: a form's focused control gets it
        // back, shown as the focus once the window is active again.
        auto* form = dynamic_cast<TForm*>(control);
        TWinControl* focused = form != nullptr ? form->FocusedControl() : nullptr;
        if (focused != nullptr && focused->HandleAllocated() && focused->CanFocus())
            NativeWindowOf(focused->Handle())->ClientWidget()->setFocus(Qt::OtherFocusReason);
    }
}

bool SendDialogKey(TWinControl* Control, uint16_t Key) {
    TForm* form = GetParentForm(Control);
    return form != nullptr && form->Perform(CM_DIALOGKEY, Key, 0) != 0;
}
} // namespace platform::detail

void TForm::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
    case WM_CLOSE:
        Close();
        return;
    case CM_DIALOGKEY:
        Message.Result = DialogKey(static_cast<uint16_t>(Message.WParam)) ? 1 : 0;
        return;
    case WM_NCLBUTTONDOWN:
        if (NativeWindow()->Frame == nullptr) return;
        if (Message.WParam == HTCAPTION) StartMouseMove(NativeWindow()->Frame);
        if (Message.WParam == HTBOTTOMRIGHT) StartMouseResize(NativeWindow()->Frame);
        return;
    default:
        TCustomControl::Dispatch(Message);
    }
}

TForm* GetParentForm(TControl* Control) {
    TControl* top = Control;
    while (top != nullptr && top->Parent() != nullptr)
        top = top->Parent();
    return dynamic_cast<TForm*>(top);
}

// ---- TApplication --------------------------------------------------------------------------

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void TApplication::Initialize() {
    if (DisplayMissing()) {
        std::fprintf(stderr,
                     "%s: no display to show windows on: neither DISPLAY nor WAYLAND_DISPLAY is "
                     "set, or the display named does not answer (QT_QPA_PLATFORM=offscreen runs "
                     "without one)\n",
                     program_invocation_short_name);
        std::exit(1);
    }
    platform::detail::StartWindowLayer();
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FMainForm) FMainForm = nullptr;
}

int32_t TApplication::Run() {
    Initialize();
    WatchEndRequests();
    FTerminated = false;
    if (FMainForm != nullptr) FMainForm->Show();
    while (!FTerminated)
        HandleMessage();
    platform::detail::ClearQuitRequest();
    return FExitCode;
}

bool TApplication::ProcessMessage() {
    const bool ran = platform::detail::ProcessPendingEvents(false);
    if (platform::detail::QuitRequested(&FExitCode)) FTerminated = true;
    return ran && !FTerminated;
}

void TApplication::HandleMessage() {
    if (!ProcessMessage() && !FTerminated) Idle();
}

void TApplication::Idle() {
    bool done = true;
    if (OnIdle) OnIdle(this, done);
    if (done) platform::detail::ProcessPendingEvents(true);
    if (platform::detail::QuitRequested(&FExitCode)) FTerminated = true;
}

void TApplication::ProcessMessages() {
    while (ProcessMessage()) {
    }
}

void TApplication::ProcessMessagesExceptInput() {
    // One round: input left queued would keep a loop of rounds busy.
    platform::detail::ProcessPendingEvents(false, true);
    if (platform::detail::QuitRequested(&FExitCode)) FTerminated = true;
}

bool TApplication::ProcessMessagesHoldingInput(const THeldInputStops& Stops) {
    const bool first = !HeldInput;
    if (first) HeldInput = std::make_unique<THeldInput>();
    HeldInput->Stops = Stops;
    HeldInput->StopAsked = false;
    if (first) HeldInput->TakeWaiting();
    platform::detail::ProcessPendingEvents(false, false, true);
    if (platform::detail::QuitRequested(&FExitCode)) FTerminated = true;
    return HeldInput && HeldInput->StopAsked;
}

namespace {

// True while a shown top-level window waits for the window system to give it the size it was
// last given: a window manager answers a resize later, and the window shows its new area
// unpainted until the answer has been handled.
bool WindowsBeingResized() {
    for (TWinControl* control : platform::detail::RegisteredControls()) {
        if (!control->HandleAllocated()) continue;
        const QWidget* frame = platform::detail::NativeWindowOf(control->Handle())->Frame;
        if (frame == nullptr || !frame->isWindow() || !frame->isVisible()) continue;
        const QWindow* window = frame->windowHandle();
        if (window != nullptr && window->geometry().size() != frame->size()) return true;
    }
    return false;
}

} // namespace

void TApplication::ReleaseHeldInput(HWND Window, UINT Message, WPARAM WParam) {
    if (!HeldInput) return;
    // The input acts on what the work left as the user sees it: a window the work resized shows
    // its new size, painted, before the input is handed on (an input that turns a large picture
    // would keep the loop from painting the window meanwhile). A window system that does not
    // answer is waited for two seconds at most; input that comes meanwhile is held too.
    if (HeldInput->Holds()) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        QTimer wake;
        wake.start(10);
        while (WindowsBeingResized() && std::chrono::steady_clock::now() < giveUp)
            platform::detail::ProcessPendingEvents(true, false, true);
        platform::detail::ProcessPendingEvents(false, false, true);
    }
    const std::unique_ptr<THeldInput> held = std::move(HeldInput);
    held->Release(Window, Message, WParam);
}

bool TApplication::ReplayingHeldInput() const {
    return Replaying;
}

bool TApplication::HoldingInput() const {
    return HeldInput != nullptr;
}

void TApplication::Terminate() {
    PostQuitMessage(0);
}

void TApplication::Shutdown() {
    ShuttingDown = true;
    EndClipboardWork();
    DestroyComponents();
}

bool TApplication::TerminationSignalled() const {
    return TerminationSignal.load(std::memory_order_relaxed);
}

void TApplication::Minimize() {
    if (FMainForm != nullptr) FMainForm->SetWindowState(wsMinimized);
}

void TApplication::ShowException(const Exception& E) {
    std::fprintf(stderr, "%s\n", Utf8FromStr(E.Message()).c_str());
    MessageBoxW(nullptr, E.Message(), Title, MB_OK | MB_ICONSTOP);
}

void TApplication::HandleException(TObject*) {
    Exception shown(u"");
    try {
        throw;
    } catch (const Exception& E) {
        shown = E;
    } catch (const std::exception& E) {
        shown = Exception(StrFromUtf8(E.what()));
    } catch (...) {
    }
    // A handler that fails again while its box is up (a paint under the box) would stack boxes
    // without end.
    if (FShowingException) {
        std::fprintf(stderr, "%s\n", Utf8FromStr(shown.Message()).c_str());
        return;
    }
    struct TShowing {
        bool& Flag;
        ~TShowing() { Flag = false; }
    } showing{FShowingException};
    FShowingException = true;
    ShowException(shown);
}

// ---- TScreen -------------------------------------------------------------------------------

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {}

// The standard cursors are made on first use: the toolkit's cursors need its application.
void TScreen::LoadStandardCursors() const {
    if (FLoaded) return;
    FLoaded = true;
    const std::pair<TCursor, int32_t> standard[] = {
        {crDefault, IDC_ARROW},        {crArrow, IDC_ARROW},       {crCross, IDC_CROSS},
        {crIBeam, IDC_IBEAM},          {crSizeNESW, IDC_SIZENESW}, {crSizeNS, IDC_SIZENS},
        {crSizeNWSE, IDC_SIZENWSE},    {crSizeWE, IDC_SIZEWE},     {crUpArrow, IDC_UPARROW},
        {crHourGlass, IDC_WAIT},       {crDrag, IDC_ARROW},        {crNoDrop, IDC_NO},
        {crHSplit, IDC_SIZEWE},        {crVSplit, IDC_SIZENS},     {crNo, IDC_NO},
        {crAppStart, IDC_APPSTARTING}, {crHelp, IDC_HELP},         {crHandPoint, IDC_HAND},
        {crSizeAll, IDC_SIZEALL}};
    for (const auto& [id, system] : standard)
        FCursors[id] = LoadCursor(system);
    FCursors[crNone] = nullptr;
}

int32_t TScreen::Width() const {
    return GetSystemMetrics(SM_CXSCREEN);
}

int32_t TScreen::Height() const {
    return GetSystemMetrics(SM_CYSCREEN);
}

int32_t TScreen::PixelsPerInch() const {
    if (!platform::detail::GuiApplicationExists()) return 96;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen == nullptr ? 96 : static_cast<int32_t>(screen->logicalDotsPerInch() + 0.5);
}

TRect TScreen::MonitorWorkareaRect(const TRect& Rect) const {
    platform::detail::StartWindowLayer();
    const QRect wanted(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top);
    const QScreen* nearest = QGuiApplication::primaryScreen();
    int64_t best = INT64_MIN;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // The most overlap wins; without overlap, the shortest distance between the centres.
        const QRect shared = screen->geometry().intersected(wanted);
        const QPoint d = screen->geometry().center() - wanted.center();
        const int64_t score = shared.isEmpty()
                                  ? -1 - (int64_t{d.x()} * d.x() + int64_t{d.y()} * d.y())
                                  : int64_t{shared.width()} * shared.height();
        if (score > best) {
            best = score;
            nearest = screen;
        }
    }
    if (nearest == nullptr) return Rect;
    const QRect area = nearest->availableGeometry();
    return TRect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

HCURSOR TScreen::Cursors(TCursor Id) const {
    LoadStandardCursors();
    auto it = FCursors.find(Id);
    return it != FCursors.end() ? it->second : FCursors.at(crDefault);
}

void TScreen::SetCursors(TCursor Id, HCURSOR Cursor) {
    LoadStandardCursors();
    // A null cursor for an id of its own removes it; crNone keeps meaning "no cursor".
    if (Cursor == nullptr && Id != crNone)
        FCursors.erase(Id);
    else
        FCursors[Id] = Cursor;
}

void TScreen::SetCursor(TCursor Value) {
    if (Value == FCursor) return;
    platform::detail::StartWindowLayer();
    if (FCursor != crDefault) QApplication::restoreOverrideCursor();
    FCursor = Value;
    if (FCursor != crDefault)
        QApplication::setOverrideCursor(platform::detail::ToQtCursor(FCursor));
}
