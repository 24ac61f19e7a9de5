// Forms, the application object with its message loop, and the screen with its cursors.
#pragma once

#include "platform/ui/Controls.h"
#include "platform/ui/WinUser.h"

#include <functional>
#include <map>
#include <vector>

enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
// A key pressed anywhere in the form, before any control sees it; Handled stops it there.
using TShortCutEvent = std::function<void(TWMKey& Msg, bool& Handled)>;

enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
// Where a form is placed when it is shown: where its bounds say, or centred on its owner form
// (on the screen when it has none).
enum TPosition : uint8_t { poDesigned, poOwnerFormCenter };

// A top-level window. Created hidden; Show makes its window and shows it.
class TForm : public TCustomControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    const String& Caption() const { return FCaption; }
    void SetCaption(const String& Value);
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle Value);
    void SetVisible(bool Value) override;
    // Shows the form as ShowWindow's SW_SHOWNOACTIVATE does: the window that has the keyboard
    // focus keeps it.
    void ShowNoActivate();
    // Asks OnCloseQuery, then OnClose decides: hide (the default), free, or nothing. Closing
    // the application's main form ends the application.
    void Close();
    // Frees the form once the message loop is back in control.
    void Release();

    TWindowState WindowState() const;
    void SetWindowState(TWindowState Value);
    TPosition Position = poDesigned;

    // Shows the form as the only one taking input (the other shown forms are disabled until it
    // ends) and runs the message loop until ModalResult is not mrNone (Close sets mrCancel, so does
    // the end of the application); then hides it and answers ModalResult. OnCloseQuery may refuse
    // the end: the form then stays open.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult Value) { FModalResult = Value; }
    // The control that gets the keyboard focus when the form is shown.
    TWinControl* ActiveControl = nullptr;
    // The control of this form that last took the keyboard focus. Enter and exit events follow
    // its changes only: the focus leaving the form for another window (a message box, another
    // program) is no exit, and its return to the same control no enter.
    TWinControl* FocusedControl() const { return FFocusedControl; }
    void SetFocusedControl(TWinControl* Control) { FFocusedControl = Control; }
    // With KeyPreview the form's OnKeyDown sees every key before the focused control does.
    bool KeyPreview = false;
    // OnShortCut; true when it handled the key. A key pressed in another form goes to its own
    // shortcuts first, then to the main form's while that is enabled.
    virtual bool IsShortCut(TWMKey& Message);

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TShortCutEvent OnShortCut;

    // WM_NCLBUTTONDOWN on HTCAPTION moves the window with the mouse, as a press on a title
    // bar does; on HTBOTTOMRIGHT it resizes the window from that corner.
    void Dispatch(TMessage& Message) override;

protected:
    void CreateParams(TCreateParams& Params) override;
    bool PreviewKeyDown(TWinControl* Source, uint16_t& Key, TShiftState Shift,
                        LPARAM KeyData) override;

private:
    void PlaceOnOwner();
    // The end of ShowModal: an ordinary window again, hidden.
    void EndModal();
    // Enter and Esc not used by the focused control: the focused control, then every control
    // of the form is offered CM_DIALOGKEY; true when one took it.
    bool DialogKey(uint16_t Key);

    String FCaption;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TWindowState FWindowState = wsNormal;
    TModalResult FModalResult = mrNone;
    bool FModal = false;
    TWinControl* FFocusedControl = nullptr;
};

// The form a control sits on, or nullptr.
TForm* GetParentForm(TControl* Control);

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

// Input that comes while long work on the main thread holds it (ProcessMessagesHoldingInput), as
// the work's stop test sees it.
struct THeldInputEvent {
    enum class TKind : uint8_t { Key, Mouse, Drop };
    TKind Kind = TKind::Key;
    // The keys held; for the mouse, also its buttons down (a press's own among them).
    TShiftState Shift = 0;
    // Key: the virtual key.
    uint16_t Key = 0;
    // Mouse and Drop: the control under the pointer (nil outside the program's controls) and
    // the point in its client coordinates.
    TControl* Control = nullptr;
    TPoint Point;
    // Mouse: the wheel's turn, WHEEL_DELTA a notch away from the user; 0 for a button.
    int32_t WheelDelta = 0;
    // Drop: the dropped files.
    std::vector<String> Files;
};
// What held input asks of the work: nothing (the input acts on what the work shows, so input
// after it no longer stops the work), to stop, or to end the program (its main window's close),
// which stops the work whatever was held before it. Unused: no command takes the input, which
// waits for its turn like the rest but holds nothing: input after it may still stop the work.
enum class THeldInputStop : uint8_t { None, Stop, End, Unused };
using THeldInputStops = std::function<THeldInputStop(const THeldInputEvent& Input)>;

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* AOwner);

    // Starts the toolkit; done on demand by every window too. Without a display to show windows
    // on (DisplayMissing in QtRuntime.h) the program ends here, saying so on standard error, with
    // exit code 1.
    void Initialize();
    // Creates a form owned by the application; the first one becomes the main form.
    template <class FormT> FormT* CreateForm() {
        auto* form = new FormT(this);
        if (FMainForm == nullptr) FMainForm = form;
        return form;
    }
    TForm* MainForm() const { return FMainForm; }
    void SetMainForm(TForm* Form) { FMainForm = Form; }
    // Shows the main form and runs the message loop until Terminate; answers the exit code.
    int32_t Run();
    // Handles what is waiting, or waits for something and handles it (after OnIdle).
    void HandleMessage();
    // Handles everything waiting (window events, posted messages, synchronised calls, timers)
    // and returns.
    void ProcessMessages();
    // Handles what is waiting but mouse and key input, which stays queued for the message loop,
    // once, and returns: a window shown or painted meanwhile reaches the screen, and no command a
    // user gives runs.
    void ProcessMessagesExceptInput();
    // For long work on the main thread that stops at the user's word: one round as
    // ProcessMessagesExceptInput, but the key and mouse input, the drops and the windows' close
    // requests are read and held, in the order they came, for ReleaseHeldInput to hand to the
    // message loop; paint and the windows' other events are handled. A drop is taken from its
    // source as a copy at once, its data kept. True when an event held in this round asks the
    // work to end: a close request, or a key press, a mouse button press, double click or wheel
    // turn, or a drop that Stops answers for. Every input goes through Stops, so that no handler
    // of the program runs inside the work. Once a key press or a mouse press that does not stop
    // the work is held, later input stops it no more: that input acts, in its turn, on what the
    // work shows, so the work shows it first; a key that Stops answers Unused for (no command
    // takes it) is no such press. A way out of the program (a close request of the
    // main form, input Stops answers End for) stops the work always, and the input held before
    // it is dropped: the program ends, and none of it acts on a picture the work never showed.
    // Input held by an earlier work and not yet handed on is held again, ahead of the new.
    bool ProcessMessagesHoldingInput(const THeldInputStops& Stops);
    // Hands the input held since the first ProcessMessagesHoldingInput to the message loop, ahead
    // of input that comes later, once a window the work resized shows its new size, painted (the
    // window system is waited for two seconds at most, input that comes meanwhile held too).
    // The input is handed on one event at a time, each once the one before has been handled: an
    // event that opens a modal window holds the rest back until that window has closed. When
    // held input asked the work to stop (not a way out of the program), Message with WParam is
    // sent to Window once the input that asked it first has been handled, before the input held
    // after it: the work's owner learns there whether that input did what it stopped the work for.
    void ReleaseHeldInput(HWND Window = nullptr, UINT Message = 0, WPARAM WParam = 0);
    // True while an event held by ProcessMessagesHoldingInput is being handed to its window.
    bool ReplayingHeldInput() const;
    // True from the first ProcessMessagesHoldingInput until ReleaseHeldInput.
    bool HoldingInput() const;
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // The program's end after its loop: other programs waiting for data the clipboard is making
    // are refused, the threads making it stop, and the forms are freed in the reverse order of
    // their creation. While Run's loop runs, the loss of the display closes the main form and
    // runs this at once, and the process then ends with exit code 1.
    void Shutdown();
    // True from the moment the session asks the program to end (SIGHUP, SIGTERM, SIGINT, the
    // session manager's end of the session, while Run's loop runs), before the loop has handled
    // the request: long work on the main thread, which keeps the loop waiting, polls it to give
    // up. Any thread may ask.
    bool TerminationSignalled() const;
    // Minimises the main form.
    void Minimize();
    // Tells the user of an exception nobody caught: on standard error and in a message box.
    void ShowException(const Exception& E);
    // Called inside a catch: shows the exception being handled (ShowException; another thrown
    // object as an Exception with its text, or an empty one). The window layer's event delivery
    // calls it for an exception that leaves an event handler, and the loop goes on. One raised
    // while such a message box is up goes to standard error only.
    void HandleException(TObject* Sender);
    String Title;
    // The main form has the task-bar entry (always so here: other forms are tool windows or
    // owned by it).
    bool MainFormOnTaskBar = false;
    TIdleEvent OnIdle;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    bool ProcessMessage();
    void Idle();

    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    bool FShowingException = false;
    int32_t FExitCode = 0;
};

// The screen: its size and resolution, and the table of cursors by id.
class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* AOwner);
    int32_t Width() const;
    int32_t Height() const;
    int32_t PixelsPerInch() const;
    // The work area (the screen less docks and panels) of the monitor nearest to Rect, in
    // screen coordinates.
    TRect MonitorWorkareaRect(const TRect& Rect) const;
    // The cursor registered under Id, the default arrow for an id without one.
    HCURSOR Cursors(TCursor Id) const;
    void SetCursors(TCursor Id, HCURSOR Cursor);
    // A cursor over the whole application; crDefault leaves each control's own.
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor Value);

private:
    void LoadStandardCursors() const;
    mutable std::map<TCursor, HCURSOR> FCursors;
    mutable bool FLoaded = false;
    TCursor FCursor = crDefault;
};

// The program's application object and screen; they live for the whole process.
extern TApplication* const Application;
extern TScreen* const Screen;
