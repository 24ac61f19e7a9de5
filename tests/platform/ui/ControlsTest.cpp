// Controls: windows made on demand, client area, alignment, painting through the retained
// surface, and the mouse and key messages' events.
#include "platform/ui/Forms.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/WinUser.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A control that counts its paints, records the client size from each WM_SIZE, and lets a test
// choose the extended style its next window is created with.
class TPainted : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    int32_t Paints = 0;
    std::vector<std::pair<int32_t, int32_t>> Sizes;
    // Added in CreateParams, so it applies only to a window created after it is set; the tests use
    // RecreateWnd for that.
    uint32_t ExStyle = 0;
    using TWinControl::RecreateWnd;

    // WM_SIZE carries the client width in the low word and the height in the high word of LParam;
    // the message then goes on to the base class.
    void Dispatch(TMessage& Message) override {
        if (Message.Msg == WM_SIZE)
            Sizes.emplace_back(LOWORD(Message.LParam), HIWORD(Message.LParam));
        TCustomControl::Dispatch(Message);
    }

protected:
    // The base parameters are filled first, so ExStyle adds to them rather than replacing them.
    void CreateParams(TCreateParams& Params) override {
        TCustomControl::CreateParams(Params);
        Params.ExStyle |= ExStyle;
    }
    void Paint() override { ++Paints; }
};

TEST(Controls, WindowExistsOnlyOnceAskedForAndSizesItsClientArea) {
    TForm form(nullptr);
    auto* control = new TPainted(&form);
    control->SetParent(&form);
    control->SetBounds(10, 20, 200, 100);
    EXPECT_FALSE(control->HandleAllocated());
    EXPECT_FALSE(form.HandleAllocated());
    EXPECT_EQ(control->ClientWidth(), 200); // without a window the whole control
    EXPECT_TRUE(control->Sizes.empty());    // and no WM_SIZE

    control->ExStyle = WS_EX_CLIENTEDGE;
    control->Handle();
    EXPECT_TRUE(form.HandleAllocated()); // the parent's window comes first
    // WS_EX_CLIENTEDGE takes a 2-pixel edge from each side: 200 - 4 = 196 and 100 - 4 = 96.
    EXPECT_EQ(control->ClientWidth(), 196);
    EXPECT_EQ(control->ClientHeight(), 96);
    // Creating the window sent exactly one WM_SIZE.
    ASSERT_EQ(control->Sizes.size(), 1u);
    EXPECT_EQ(control->Sizes.back(), std::make_pair(196, 96));

    control->SetWidth(150);
    // A width change sends WM_SIZE with the new client size, 150 - 4 = 146.
    EXPECT_EQ(control->Sizes.back(), std::make_pair(146, 96));
    control->ExStyle = 0;
    // RecreateWnd makes a new window with the current ExStyle. Without the edge, the client area
    // is the whole 150 x 100.
    control->RecreateWnd();
    EXPECT_EQ(control->ClientWidth(), 150);
    EXPECT_EQ(control->Sizes.back(), std::make_pair(150, 100));
    int32_t x = 0, y = 0;
    control->ClientToScreen(x, y);
    int32_t fx = 0, fy = 0;
    form.ClientToScreen(fx, fy);
    // ClientToScreen converts in place. The offset from the form's client origin equals the
    // control's left and top, 10 and 20.
    EXPECT_EQ(x - fx, 10);
    EXPECT_EQ(y - fy, 20);
}

TEST(Controls, ScrollBarsTakeTheirRoomFromTheClientArea) {
    TForm form(nullptr);
    auto* control = new TPainted(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 200, 100);
    // With no window there is no scroll bar to show.
    EXPECT_FALSE(ShowScrollBar(nullptr, SB_VERT, true)); // no window
    const HWND wnd = control->Handle();
    // The bar's width comes from the system metrics, so the expected sizes follow whatever value
    // the platform reports.
    const int32_t bar = GetSystemMetrics(SM_CXVSCROLL);
    ASSERT_TRUE(ShowScrollBar(wnd, SB_VERT, true));
    EXPECT_EQ(control->ClientWidth(), 200 - bar);
    EXPECT_EQ(control->Sizes.back(), std::make_pair(200 - bar, 100));
    ASSERT_TRUE(ShowScrollBar(wnd, SB_BOTH, true));
    EXPECT_EQ(control->ClientHeight(), 100 - GetSystemMetrics(SM_CYHSCROLL));
    // Hiding both bars gives back the full 200 x 100 and sends WM_SIZE.
    ShowScrollBar(wnd, SB_BOTH, false);
    EXPECT_EQ(control->Sizes.back(), std::make_pair(200, 100));

    // The position stays inside Min .. Max - Page + 1.
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 10;
    info.nMax = 109;
    info.nPage = 20;
    info.nPos = 500;
    // With Min 10, Max 109 and Page 20, the highest position is 109 - 20 + 1 = 90, so 500 is
    // clipped to 90, which SetScrollInfo returns.
    EXPECT_EQ(SetScrollInfo(wnd, SB_HORZ, &info, true), 90);
    // SetScrollPos returns the previous position, 90, and clips -4 up to Min, 10.
    EXPECT_EQ(SetScrollPos(wnd, SB_HORZ, -4, true), 90);
    EXPECT_EQ(GetScrollPos(wnd, SB_HORZ), 10);
    EXPECT_TRUE(EnableScrollBar(wnd, SB_HORZ, ESB_DISABLE_BOTH));
    EXPECT_FALSE(IsScrollBarEnabled(wnd, SB_HORZ));
    // A new window has fresh scroll bars.
    control->RecreateWnd();
    EXPECT_EQ(GetScrollPos(wnd, SB_HORZ), 0);
    EXPECT_TRUE(IsScrollBarEnabled(wnd, SB_HORZ));
}

// On a 300 x 200 form, the top child takes a 30-pixel strip and the left child a 40-pixel strip
// below it. The client child gets the remaining 260 x 170 at (40, 30).
TEST(Controls, AlignedChildrenShareTheClientArea) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto* top = new TPainted(&form);
    auto* left = new TPainted(&form);
    auto* client = new TPainted(&form);
    top->SetHeight(30);
    left->SetWidth(40);
    for (TControl* c : {static_cast<TControl*>(top), static_cast<TControl*>(left),
                        static_cast<TControl*>(client)})
        c->SetParent(&form);
    top->SetAlign(alTop);
    left->SetAlign(alLeft);
    client->SetAlign(alClient);
    EXPECT_EQ(client->Left(), 40);
    EXPECT_EQ(client->Top(), 30);
    EXPECT_EQ(client->Width(), 260);
    EXPECT_EQ(client->Height(), 170);
    top->Hide();
    // A hidden aligned child takes no room, so the others realign to fill its strip.
    EXPECT_EQ(client->Top(), 0);
    EXPECT_EQ(left->Height(), 200);
}

TEST(Controls, PaintRunsForTheInvalidPartOnlyAndUpdatePaintsAtOnce) {
    TForm form(nullptr);
    auto* control = new TPainted(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 50, 40);
    control->Handle();
    control->Update(); // a new window is all invalid
    EXPECT_EQ(control->Paints, 1);
    control->Update();
    // Nothing is invalid any more, so a second Update does not paint.
    EXPECT_EQ(control->Paints, 1);
    control->Invalidate();
    control->Invalidate();
    // Invalidate alone does not paint, and two calls merge into one invalid area that the next
    // Update paints once.
    EXPECT_EQ(control->Paints, 1);
    control->Update();
    EXPECT_EQ(control->Paints, 2);
    control->InvalidateRect(60, 60, 70, 70); // outside the client area
    control->Update();
    // An invalid rectangle outside the 50 x 40 client area leaves nothing to paint.
    EXPECT_EQ(control->Paints, 2);
}

// Paints its client area red through its canvas.
class TRedPainter : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    int32_t Paints = 0;

protected:
    // Counts the paints so tests can see which Update calls actually painted.
    void Paint() override {
        ++Paints;
        Canvas()->Brush()->SetColor(clRed);
        Canvas()->FillRect(Rect(0, 0, ClientWidth(), ClientHeight()));
    }
};

TEST(Controls, TheRetainedSurfaceKeepsWhatWasDrawnInAndOutsidePaint) {
    TForm form(nullptr);
    auto* control = new TRedPainter(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 40, 30);
    // GetDC with no window gives nullptr.
    EXPECT_EQ(GetDC(nullptr), nullptr);
    const HWND wnd = control->Handle();
    control->Update();
    HDC dc = GetDC(wnd);
    ASSERT_NE(dc, nullptr);
    // The bottom-right client pixel, (39, 29), is red, so the first paint filled the whole client
    // area.
    EXPECT_EQ(GetPixel(dc, 39, 29), static_cast<COLORREF>(clRed));

    // Drawn outside Paint (as a rubber band or a synchronous repaint does): kept as it is.
    control->Canvas()->Brush()->SetColor(clBlue);
    control->Canvas()->FillRect(Rect(20, 10, 30, 20));
    // ReleaseDC returns 1 for a released device context.
    EXPECT_EQ(ReleaseDC(wnd, dc), 1);
    EXPECT_EQ(GetPixel(GetDC(wnd), 25, 15), static_cast<COLORREF>(clBlue));
    // Repainting part of the window paints only that part.
    control->InvalidateRect(0, 0, 10, 10);
    control->Update();
    // Paints is 2, counting the first paint. Point (25, 15) lies outside the invalid 0..10 square,
    // so the blue drawn outside Paint stays.
    EXPECT_EQ(control->Paints, 2);
    EXPECT_EQ(GetPixel(GetDC(wnd), 25, 15), static_cast<COLORREF>(clBlue));
    EXPECT_EQ(GetPixel(GetDC(wnd), 5, 5), static_cast<COLORREF>(clRed));

    // Grown, the surface keeps its pixels; the new part is painted by the next paint.
    control->SetBounds(0, 0, 60, 30);
    // Growing to 60 wide keeps the old pixels; the added columns 40..59 are painted red by the
    // next Update, as checked at (59, 0).
    EXPECT_EQ(GetPixel(GetDC(wnd), 25, 15), static_cast<COLORREF>(clBlue));
    control->Update();
    EXPECT_EQ(GetPixel(GetDC(wnd), 59, 0), static_cast<COLORREF>(clRed));
    Application->ProcessMessages(); // the toolkit shows the surface; nothing to check but safety
}

TEST(Controls, AValidatedPartOfTheWindowIsNotPaintedAgain) {
    TForm form(nullptr);
    auto* control = new TRedPainter(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 40, 30);
    const HWND wnd = control->Handle();
    // ValidateRect with no window fails.
    EXPECT_FALSE(ValidateRect(nullptr, nullptr));
    // The whole client area of a new window: its first paint is not sent.
    EXPECT_TRUE(ValidateRect(wnd, nullptr));
    control->Update();
    EXPECT_EQ(control->Paints, 0);

    // Drawn blue outside Paint, then invalidated whole and its left half validated: only the
    // right half is painted red.
    control->Canvas()->Brush()->SetColor(clBlue);
    control->Canvas()->FillRect(Rect(0, 0, 40, 30));
    control->Invalidate();
    const TRect left = Rect(0, 0, 20, 30);
    EXPECT_TRUE(ValidateRect(wnd, &left));
    control->Update();
    EXPECT_EQ(control->Paints, 1);
    // Pixel (19, 29) is in the last column of the validated left half and stays blue; (20, 0) is
    // the first column of the right half and turns red.
    EXPECT_EQ(GetPixel(GetDC(wnd), 19, 29), static_cast<COLORREF>(clBlue));
    EXPECT_EQ(GetPixel(GetDC(wnd), 20, 0), static_cast<COLORREF>(clRed));
    Application->ProcessMessages();
    // The message loop finds nothing left invalid, so no further paint runs.
    EXPECT_EQ(control->Paints, 1);
}

TEST(Controls, MouseMessagesBecomeEventsAndWheelNotchesGoToTheParent) {
    TForm form(nullptr);
    auto* control = new TPainted(&form);
    control->SetParent(&form);
    control->SetBounds(0, 0, 50, 40);
    std::vector<std::string> log;
    control->OnMouseDown = [&](TObject*, TMouseButton Button, TShiftState Shift, int32_t X,
                               int32_t Y) {
        log.push_back("down " + std::to_string(Button) + " " + std::to_string(Shift) + " " +
                      std::to_string(X) + "," + std::to_string(Y));
    };
    control->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
        log.push_back("up");
    };
    control->OnClick = [&](TObject*) { log.push_back("click"); };
    control->OnDblClick = [&](TObject*) { log.push_back("dblclick"); };
    const HWND wnd = control->Handle();
    // The press captures the mouse. MAKELPARAM(5, -3) packs a negative y, which the event must
    // still see as -3.
    SendMessage(wnd, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(5, -3));
    EXPECT_EQ(GetCapture(), wnd);
    // The release at (5, 6) lies inside the 50 x 40 control, so OnClick runs before OnMouseUp; the
    // release also ends the capture.
    SendMessage(wnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
    EXPECT_EQ(GetCapture(), nullptr);
    // A double click gives OnDblClick, followed by a mouse-down that carries ssDouble.
    SendMessage(wnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(1, 2));
    SendMessage(wnd, WM_LBUTTONUP, 0, MAKELPARAM(99, 2)); // released outside: no click
    const std::vector<std::string> expected = {
        "down 0 " + std::to_string(ssShift | ssLeft) + " 5,-3", "click", "up", "dblclick",
        "down 0 " + std::to_string(ssLeft | ssDouble) + " 1,2", "up"};
    EXPECT_EQ(log, expected);

    int32_t formDelta = 0;
    form.OnMouseWheel = [&](TObject*, TShiftState, int32_t Delta, int32_t, int32_t, bool& Handled) {
        formDelta = Delta;
        Handled = true;
    };
    // The control has no wheel handler, so the notch goes up to the form. The form's handler marks
    // it handled, so SendMessage returns 1 and the form sees the delta -WHEEL_DELTA.
    EXPECT_EQ(SendMessage(wnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0), 1);
    EXPECT_EQ(formDelta, -WHEEL_DELTA);
}

TEST(Controls, MouseEnterAndLeaveReachTheParentWithTheControl) {
    TForm form(nullptr);
    auto* control = new TPainted(&form);
    control->SetParent(&form);
    std::vector<LPARAM> seen;
    // Replaces the form's WindowProc so that these messages are logged before the form's own
    // WndProc handles them. LParam carries the control they came from.
    form.WindowProc = [&](TMessage& Message) {
        if (Message.Msg == CM_MOUSEENTER || Message.Msg == CM_MOUSELEAVE)
            seen.push_back(Message.LParam);
        form.WndProc(Message);
    };
    control->Perform(CM_MOUSEENTER, 0, 0);
    control->Perform(CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(seen, (std::vector<LPARAM>{reinterpret_cast<LPARAM>(control),
                                         reinterpret_cast<LPARAM>(control)}));
}

TEST(Controls, FocusMovesBetweenWindowsWithEnterAndExit) {
    TForm form(nullptr);
    auto* a = new TPainted(&form);
    auto* b = new TPainted(&form);
    a->SetParent(&form);
    b->SetParent(&form);
    std::vector<std::string> log;
    a->OnEnter = [&](TObject*) { log.push_back("enter a"); };
    a->OnExit = [&](TObject*) { log.push_back("exit a"); };
    b->OnEnter = [&](TObject*) { log.push_back("enter b"); };
    EXPECT_THROW(a->SetFocus(), EComponentError); // the form is not shown yet
    form.Show();
    a->SetFocus();
    EXPECT_TRUE(a->Focused());
    b->SetFocus();
    // Moving the focus from a to b exits a before b is entered.
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter b"}));
    EXPECT_EQ(GetFocus(), b->Handle());
    delete b;
    // Deleting the focused control leaves no window with the focus.
    EXPECT_EQ(GetFocus(), nullptr);
    a->SetEnabled(false);
    // A disabled control cannot take the focus.
    EXPECT_THROW(a->SetFocus(), EComponentError);
}

// Enter and exit follow each form's own focused control: the focus going to another form and
// coming back is neither, and a focused control that is destroyed does not exit.
TEST(Controls, EnterAndExitFollowTheFormsFocusedControl) {
    TForm form(nullptr), other(nullptr);
    auto* a = new TPainted(&form);
    auto* b = new TPainted(&form);
    auto* c = new TPainted(&other);
    a->SetParent(&form);
    b->SetParent(&form);
    c->SetParent(&other);
    std::vector<std::string> log;
    for (const auto& [control, label] : {std::pair{a, "a"}, {b, "b"}, {c, "c"}}) {
        // label is copied into name, and each lambda captures name by value, so every handler logs
        // its own control's name.
        const char* name = label;
        control->OnEnter = [&log, name](TObject*) { log.push_back(std::string("enter ") + name); };
        control->OnExit = [&log, name](TObject*) { log.push_back(std::string("exit ") + name); };
    }
    form.Show();
    other.Show();
    a->SetFocus();
    c->SetFocus();
    a->SetFocus();
    b->SetFocus();
    // a is entered. c, on the other form, is entered without a exiting. Going back to a logs
    // nothing, because a is still its form's focused control. Focusing b then exits a and enters
    // b.
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "enter c", "exit a", "enter b"}));
    log.clear();
    delete b;
    a->SetFocus();
    // b was focused when it was deleted and logged no exit; focusing a then enters it.
    EXPECT_EQ(log, (std::vector<std::string>{"enter a"}));
    EXPECT_EQ(form.FocusedControl(), a);
    // An exit handler that takes the focus back, as a field refusing its text does.
    auto* d = new TPainted(&form);
    d->SetParent(&form);
    d->OnEnter = [&log](TObject*) { log.push_back("enter d"); };
    a->OnExit = [&](TObject*) {
        log.push_back("exit a");
        a->SetFocus();
    };
    log.clear();
    d->SetFocus();
    // Focusing d runs a's OnExit, which takes the focus back, so d is never entered and a is
    // entered again.
    EXPECT_EQ(log, (std::vector<std::string>{"exit a", "enter a"}));
    EXPECT_EQ(form.FocusedControl(), a);
    EXPECT_EQ(GetFocus(), a->Handle());
}

TEST(Forms, CloseHidesOrFreesAndMainFormEndsTheApplication) {
    auto* form = new TForm(nullptr);
    form->Show();
    EXPECT_TRUE(form->HandleAllocated());
    // A plain Close only hides the form; the default close action does not free it.
    form->Close();
    EXPECT_FALSE(form->Visible());
    form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
    // Told when the form goes.
    struct TWatch : TComponent {
        bool Freed = false;
        TWatch() : TComponent(nullptr) {}
        void Notification(TComponent* C, TOperation Op) override {
            TComponent::Notification(C, Op);
            // opRemove arrives when the watched form is freed.
            if (Op == opRemove) Freed = true;
        }
    } watch;
    // Asks form to notify watch when the form is freed.
    watch.FreeNotification(form);
    SendMessage(form->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(watch.Freed); // freed by the loop, not inside the handler
    // Runs the message loop until the form has been freed.
    PumpUntil([&] { return watch.Freed; });

    Application->SetMainForm(new TForm(Application));
    Application->MainForm()->Close();
    // Closing the main form ends the application, so Run returns 0.
    EXPECT_EQ(Application->Run(), 0);
    // Deleting the main form clears Application's pointer to it.
    delete Application->MainForm();
    EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST(Forms, AKeyGoesToItsFormsShortcutsThenToTheEnabledMainForms) {
    TForm main(nullptr);
    TForm other(nullptr);
    auto* control = new TPainted(&other);
    control->SetParent(&other);
    std::vector<std::string> log;
    main.OnShortCut = [&](TWMKey& Msg, bool& Handled) {
        log.push_back("main " + std::to_string(Msg.CharCode));
        Handled = Msg.CharCode == VK_F11;
    };
    other.OnShortCut = [&](TWMKey& Msg, bool& Handled) {
        log.push_back("other " + std::to_string(Msg.CharCode));
        Handled = Msg.CharCode == VK_F1;
    };
    uint16_t reached = 0;
    control->OnKeyDown = [&](TObject*, uint16_t& Key, TShiftState) { reached = Key; };
    Application->SetMainForm(&main);
    const HWND wnd = control->Handle();
    EXPECT_EQ(SendMessage(wnd, WM_KEYDOWN, VK_F1, 0), 1);  // the own form's
    // F11 is declined by other's shortcuts and is then handled by the main form's shortcuts.
    EXPECT_EQ(SendMessage(wnd, WM_KEYDOWN, VK_F11, 0), 1); // the main form's
    EXPECT_EQ(reached, 0);
    SendMessage(wnd, WM_KEYDOWN, VK_F1 + 1, 0); // nobody's: the control gets it
    // F2 is handled by neither form's shortcuts, so it reaches the control's OnKeyDown.
    EXPECT_EQ(reached, VK_F1 + 1);
    main.SetEnabled(false);
    reached = 0;
    SendMessage(wnd, WM_KEYDOWN, VK_F11, 0);
    // While the main form is disabled, its shortcuts are not asked, so F11 reaches the control.
    EXPECT_EQ(reached, VK_F11);
    Application->SetMainForm(nullptr);
    // VK_F1 is 112, VK_F1 + 1 is 113 and VK_F11 is 122. The log shows that each key goes first to
    // the control's own form and only then to an enabled main form.
    const std::vector<std::string> expected = {
        "other 112", "other 122", "main 122", "other 113", "main 113", "other 122"};
    EXPECT_EQ(log, expected);
    // The main form's own keys go through its shortcuts once.
    log.clear();
    Application->SetMainForm(&main);
    main.SetEnabled(true);
    main.Perform(WM_KEYDOWN, VK_F11, 0);
    Application->SetMainForm(nullptr);
    // When the key's own form is the main form, its shortcuts are asked only once, not a second
    // time as the main form.
    EXPECT_EQ(log, std::vector<std::string>{"main 122"});
}

TEST(Screen, CursorsById) {
    EXPECT_NE(Screen->Cursors(crHandPoint), nullptr);
    // crNone has no cursor.
    EXPECT_EQ(Screen->Cursors(crNone), nullptr);
    EXPECT_EQ(Screen->Cursors(1785), Screen->Cursors(crDefault)); // not registered
    const uint8_t andPlane[4 * 2] = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};
    const uint8_t xorPlane[4 * 2] = {0x00, 0x00, 0xF0, 0x0F, 0x00, 0x00, 0x00, 0x00};
    // The arguments are hot spot, width, height and the two planes. A 16-pixel row takes 2 bytes,
    // so 4 rows fill the 8-byte planes.
    HCURSOR own = CreateCursor(1, 1, 16, 4, andPlane, xorPlane);
    ASSERT_NE(own, nullptr);
    Screen->SetCursors(1785, own);
    EXPECT_EQ(Screen->Cursors(1785), own);
    Screen->SetCursors(1785, nullptr);
    EXPECT_TRUE(DestroyCursor(own));
    // A width of 0 is refused with nullptr.
    EXPECT_EQ(CreateCursor(0, 0, 0, 4, andPlane, xorPlane), nullptr);
    EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);
    // SM_CXEDGE is 2, the same 2 pixels per side that a client edge took from the client area in
    // the first test.
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 2);
    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
}

} // namespace
