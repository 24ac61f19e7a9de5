// Shared inside platform/ui only: the window layer draws the caret over a window's client area.
#pragma once

#include "platform/ui/Window.h"

class QPainter;

namespace platform::detail {

// Draws the caret inverted when Wnd owns it and it shows in this blink phase.
void PaintCaret(QPainter& Painter, HWND Wnd);

} // namespace platform::detail
