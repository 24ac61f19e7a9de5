// Sending and posting window messages, the registry of live windows and the main thread's
// wake-up through the toolkit's event queue.
#include "platform/ui/Messages.h"

#include "platform/gfx/QtRuntime.h"
#include "platform/rtl/Thread.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Menus.h"
#include "platform/ui/NativeWindow.h"
#include "platform/ui/UiInternal.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// One queued message; Wnd is the key both for finding the receiving control at delivery and for
// dropping the message when that window unregisters.
struct TPostedMessage {
    HWND Wnd;
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
};

// Everything a worker thread may touch, behind one lock.
struct TMessageQueue {
    std::mutex Lock;
    // Maps each live window handle to its control; PostMessage refuses handles that are not here,
    // and SendMessage answers 0 for them.
    std::unordered_map<HWND, TWinControl*> Windows;
    std::deque<TPostedMessage> Posted;
    // Set by PostQuitMessage; cleared by ClearQuitRequest or by PeekMessageW with PM_REMOVE.
    // ExitCode keeps the last value posted.
    bool Quit = false;
    int32_t ExitCode = 0;
};

// A function-local static is built once, on first use from whichever thread comes first, so worker
// threads can post before the window layer starts.
TMessageQueue& Queue() {
    static TMessageQueue queue;
    return queue;
}

const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x5356);

// Lives in the main thread; each wake-up event makes it run what other threads handed over.
class TMessagePump : public QObject {
public:
    bool event(QEvent* Event) override {
        if (Event->type() != WakeEvent) return QObject::event(Event);
        // Cleared before the work runs, so a Wake during the run posts a fresh event and nothing
        // handed over meanwhile waits unseen.
        FWakePending = false;
        platform::detail::RunHandler([] {
            CheckSynchronize();
            platform::detail::DeliverPostedMessages();
        });
        return true;
    }
    void Wake() {
        // The exchange leaves at most one wake event pending: any number of posts from any threads
        // fold into one round of delivery.
        if (!FWakePending.exchange(true)) QCoreApplication::postEvent(this, new QEvent(WakeEvent));
    }

private:
    std::atomic<bool> FWakePending{false};
};

std::atomic<TMessagePump*> Pump{nullptr};

void WakeMainThread() {
    if (TMessagePump* pump = Pump.load()) pump->Wake();
}

} // namespace

namespace platform::detail {

void StartWindowLayer() {
    // Later calls return at once, so ProcessPendingEvents can call this every round.
    if (Pump.load() != nullptr) return;
    if (!IsMainThread()) throw Exception(u"The window layer must start in the main thread");
    ::EnsureGuiApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    // An exception that leaves an event handler is shown, and the loop goes on.
    SetEventExceptionHandler(&HandleEventException);
    // Made in the main thread, so the toolkit delivers its wake events there.
    Pump = new TMessagePump();
    SetWakeMainThread(WakeMainThread);
    WakeMainThread(); // calls handed over before the application existed
}

bool GuiApplicationExists() {
    return QCoreApplication::instance() != nullptr;
}

void RegisterWindow(HWND Wnd, TWinControl* Control) {
    std::lock_guard guard(Queue().Lock);
    Queue().Windows[Wnd] = Control;
}

void UnregisterWindow(HWND Wnd) {
    TMessageQueue& queue = Queue();
    std::lock_guard guard(queue.Lock);
    queue.Windows.erase(Wnd);
    // Messages still queued for this handle are dropped with it.
    std::erase_if(queue.Posted, [Wnd](const TPostedMessage& m) { return m.Wnd == Wnd; });
}

TWinControl* FindControl(HWND Wnd) {
    std::lock_guard guard(Queue().Lock);
    auto it = Queue().Windows.find(Wnd);
    return it == Queue().Windows.end() ? nullptr : it->second;
}

// Copies under the lock, so callers can walk the list and run controls' code while other threads
// register or unregister windows.
std::vector<TWinControl*> RegisteredControls() {
    std::vector<TWinControl*> controls;
    std::lock_guard guard(Queue().Lock);
    for (const auto& [wnd, control] : Queue().Windows)
        controls.push_back(control);
    return controls;
}

namespace {
// While a popup menu holds the mouse, button presses and releases meant for windows wait.
bool HeldBack(const TPostedMessage& Message, bool MenuOpen) {
    // The range 0x0201..0x0209 covers only the button messages; WM_MOUSEMOVE (0x0200) and
    // WM_MOUSEWHEEL (0x020A) lie outside it and are not held back.
    return MenuOpen && Message.Msg >= WM_LBUTTONDOWN && Message.Msg <= WM_MBUTTONDBLCLK;
}
} // namespace

void WakeForPostedMessages() {
    WakeMainThread();
}

void DeliverPostedMessages() {
    TMessageQueue& queue = Queue();
    // One at a time, so that a handler may run the loop again (ProcessMessages) and the order
    // of every message still holds.
    for (;;) {
        TPostedMessage message;
        TWinControl* control;
        {
            // Asked before the queue lock is taken, so the menu code never runs under it.
            const bool menuOpen = MenuLoopActive();
            std::lock_guard guard(queue.Lock);
            // Takes the first message not held back: held button messages keep their place while
            // later ones pass them.
            auto next = std::find_if(
                queue.Posted.begin(), queue.Posted.end(),
                [menuOpen](const TPostedMessage& m) { return !HeldBack(m, menuOpen); });
            if (next == queue.Posted.end()) return;
            message = *next;
            queue.Posted.erase(next);
            auto it = queue.Windows.find(message.Wnd);
            control = it == queue.Windows.end() ? nullptr : it->second;
        }
        // Runs without the lock, so a handler may post, register or unregister. A message whose
        // window went after it was taken out reaches nobody.
        if (control != nullptr) control->Perform(message.Msg, message.WParam, message.LParam);
    }
}

bool QuitRequested(int32_t* ExitCode) {
    {
        std::lock_guard guard(Queue().Lock);
        if (ExitCode != nullptr) *ExitCode = Queue().ExitCode;
        // With no quit pending, the exit code has still been written.
        if (!Queue().Quit) return false;
    }
    // The quit comes after the messages posted before it, as the loop hands them out: whatever
    // waits is delivered before the loop may end, even when no round of it ran since.
    DeliverPostedMessages();
    std::lock_guard guard(Queue().Lock);
    // Read again, because a handler run during delivery may have cleared the quit or posted a new
    // exit code.
    if (ExitCode != nullptr) *ExitCode = Queue().ExitCode;
    return Queue().Quit;
}

void ClearQuitRequest() {
    std::lock_guard guard(Queue().Lock);
    Queue().Quit = false;
}

void ShowHandedOutSurfaces() {
    for (TWinControl* control : RegisteredControls()) {
        TNativeWindow* window = control->NativeWindow();
        // The flag is reset before ShowSurface, so the surface is shown once per hand-out.
        if (!window->SurfaceHandedOut) continue;
        window->SurfaceHandedOut = false;
        window->ShowSurface();
    }
}

namespace {

// Counts the rounds now running with input held; rounds nest when a handler processes events
// again.
int32_t RoundsHoldingInput = 0;

} // namespace

bool InputHeldBack() {
    return RoundsHoldingInput > 0;
}

bool ProcessPendingEvents(bool Wait, bool ExceptInput, bool InputHeld) {
    StartWindowLayer();
    ShowHandedOutSurfaces();
    bool ran = CheckSynchronize();
    // With the display lost, no events are dispatched; the result only tells whether synchronized
    // calls ran.
    if (DisplayLost()) return ran;
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    QEventLoop::ProcessEventsFlags flags =
        Wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents;
    if (ExceptInput) flags |= QEventLoop::ExcludeUserInputEvents;
    // A round counts as holding input also when the caller says so, even if its flags let input
    // through.
    const bool holding = ExceptInput || InputHeld;
    if (holding) ++RoundsHoldingInput;
    if (dispatcher != nullptr && dispatcher->processEvents(flags)) ran = true;
    if (holding) --RoundsHoldingInput;
    // Objects passed to deleteLater are deleted in this round too, also when it is nested inside a
    // handler.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs again for calls handed over while events were dispatched.
    return CheckSynchronize() || ran;
}

} // namespace platform::detail

LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    TWinControl* control = platform::detail::FindControl(Wnd);
    return control == nullptr ? 0 : control->Perform(Msg, WParam, LParam);
}

bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    TMessageQueue& queue = Queue();
    {
        std::lock_guard guard(queue.Lock);
        // The check and the push share one lock with UnregisterWindow, so no message is queued for
        // a handle that was already erased.
        if (!queue.Windows.contains(Wnd)) return false;
        queue.Posted.push_back({Wnd, Msg, WParam, LParam});
    }
    // The wake happens after the lock is released, so the main thread can take the queue at once.
    WakeMainThread();
    return true;
}

bool PostMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
    return PostMessage(Wnd, Msg, WParam, LParam);
}

bool PeekMessageW(MSG* Msg, HWND Wnd, UINT MsgFilterMin, UINT MsgFilterMax, UINT RemoveMsg) {
    TMessageQueue& queue = Queue();
    std::lock_guard guard(queue.Lock);
    const bool remove = (RemoveMsg & PM_REMOVE) != 0;
    // A pending quit is answered ahead of every posted message and whatever the filter.
    if (queue.Quit) {
        *Msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.ExitCode), 0};
        if (remove) queue.Quit = false;
        return true;
    }
    // With Min 0 and Max 0 every number matches; with WM_KEYDOWN..WM_CHAR, only 0x0100 to 0x0102
    // do.
    const bool anyNumber = MsgFilterMin == 0 && MsgFilterMax == 0;
    auto it = std::find_if(queue.Posted.begin(), queue.Posted.end(), [&](const TPostedMessage& m) {
        return (Wnd == nullptr || m.Wnd == Wnd) &&
               (anyNumber || (m.Msg >= MsgFilterMin && m.Msg <= MsgFilterMax));
    });
    if (it == queue.Posted.end()) return false;
    *Msg = MSG{it->Wnd, it->Msg, it->WParam, it->LParam};
    // Without PM_REMOVE, the message stays queued and is still delivered later.
    if (remove) queue.Posted.erase(it);
    return true;
}

void PostQuitMessage(int32_t ExitCode) {
    {
        std::lock_guard guard(Queue().Lock);
        Queue().Quit = true;
        Queue().ExitCode = ExitCode;
    }
    WakeMainThread();
}
