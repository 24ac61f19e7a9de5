// The system caret: one blinking bar per program, owned by a window and drawn by the window
// layer over what the window painted (the toolkit has no caret of its own).
#pragma once

#include "platform/gfx/Gdi.h"
#include "platform/ui/Window.h"

// Gives Wnd the caret, Width x Height pixels (0 width: one pixel), hidden, at (0, 0); a caret
// another window owned goes. Bitmap carets are not drawn: a non-nil Bitmap draws the bar.
bool CreateCaret(HWND Wnd, HBITMAP Bitmap, int32_t Width, int32_t Height);
// Removes the caret; false when there is none.
bool DestroyCaret();
// Moves the caret to the client point (X, Y) of its window.
bool SetCaretPos(int32_t X, int32_t Y);
bool GetCaretPos(TPoint* Point);
// Show and hide counts: the caret shows once as many ShowCaret as HideCaret calls came since it
// was made hidden. Wnd nil means the owner. False when Wnd does not own the caret.
bool ShowCaret(HWND Wnd);
bool HideCaret(HWND Wnd);
