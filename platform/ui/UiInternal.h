// Shared inside platform/ui only: the toolkit application, the window registry and the queue of
// posted messages.
#pragma once

#include "platform/ui/Messages.h"

#include <vector>

class TWinControl;

namespace platform::detail {

// Starts the window layer on first use, main thread only: the toolkit's application object
// (the drawing layer's, see QtRuntime.h) and the pump that runs what other threads hand over.
void StartWindowLayer();
bool GuiApplicationExists();

// Live windows and the controls they belong to. A window stays registered for the whole life of
// its control, across re-creation of the toolkit window, so posted messages still find it.
void RegisterWindow(HWND Wnd, TWinControl* Control);
void UnregisterWindow(HWND Wnd);
TWinControl* FindControl(HWND Wnd);
// The controls of every live window, in no particular order.
std::vector<TWinControl*> RegisteredControls();

// Enter or Esc that the focused Control does not use goes to its form as CM_DIALOGKEY (default
// and cancel buttons); true when a control took it. Defined with the forms.
bool SendDialogKey(TWinControl* Control, uint16_t Key);

// The program's other windows shut out while a modal window or a message box is up: every shown
// top-level window that takes input when the object is made, Except aside, is disabled, and
// enabled again when the object goes, on every way out. Nested modal windows nest these. A
// disabled form's focused control has the keyboard focus in it again afterwards.
class TDisabledTaskWindows {
public:
    explicit TDisabledTaskWindows(HWND Except);
    ~TDisabledTaskWindows();
    TDisabledTaskWindows(const TDisabledTaskWindows&) = delete;
    TDisabledTaskWindows& operator=(const TDisabledTaskWindows&) = delete;

private:
    std::vector<HWND> FDisabled;
};

// Shows the exception being handled (TApplication::HandleException); called inside a catch.
void HandleEventException();
// Runs Handler, reached from the toolkit's delivery of an event; an exception that leaves it is
// shown and goes no further, since the toolkit's own code on the way back cannot be unwound
// safely. True when Handler raised.
template <class HandlerT> bool RunHandler(HandlerT&& Handler) {
    try {
        Handler();
        return false;
    } catch (...) {
        HandleEventException();
        return true;
    }
}

// Makes the main thread's loop look at the posted messages again (after a popup menu held some).
void WakeForPostedMessages();
// Runs every posted message queued so far, in order; main thread.
void DeliverPostedMessages();
// The loop's quit request (PostQuitMessage): true once asked, with its exit code, after the
// messages posted before it were delivered.
bool QuitRequested(int32_t* ExitCode);
void ClearQuitRequest();

// True once the session asked the program to end (SIGHUP, SIGTERM, SIGINT, the session manager's
// end of the session, the loss of the display): modal forms and dialogs end as cancelled, and
// those still to come are cancelled at once.
bool TerminationRequested();
// True once the connection to the display is gone: the program is leaving, and the toolkit's
// loop, which would end the process at once, is not run any more.
bool DisplayLost();

// Runs pending toolkit events, posted messages and synchronised calls once. With Wait, sleeps
// until at least one arrives; with ExceptInput, mouse and key input stays queued for a later
// round; with InputHeld, the input is read but an event filter of the caller keeps it for
// later. True when anything ran.
bool ProcessPendingEvents(bool Wait, bool ExceptInput = false, bool InputHeld = false);
// True while a round that leaves input queued, or holds it, runs.
bool InputHeldBack();

} // namespace platform::detail
