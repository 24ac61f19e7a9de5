// The one toolkit application object of the process, created on first need by whatever part of
// the platform layer needs fonts, screens or input state.
#pragma once

#include "platform/rtl/Types.h"

// Creates the application object unless one exists. Without a display (no DISPLAY and no
// WAYLAND_DISPLAY) and no QT_QPA_PLATFORM setting, the offscreen platform is chosen, so tests
// and tools run headless. The object lives until the process ends; the window layer uses the
// same object.
void EnsureGuiApplication();
// True when the process has no display to show windows on: no platform is chosen and none is
// named, or the X display named does not answer, so that EnsureGuiApplication picks, or picked,
// the offscreen platform.
bool DisplayMissing();
// What the application object does with an exception that leaves an event handler: Handler runs
// inside the catch, so that it can throw the exception again to look at it; without a handler the
// exception's text goes to standard error. Either way the event counts as handled and the event
// loop goes on, as the toolkit asks of exceptions, which must not pass through its own code.
void SetEventExceptionHandler(void (*Handler)());
// Size in pixels of the primary screen.
TSize PrimaryScreenSize();
