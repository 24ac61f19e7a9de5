// The desktop clipboard, opened and closed around each use as Windows programs do.
#pragma once

#include "platform/gfx/GlobalMemory.h"

#include <cstdint>

// Opens the clipboard for the calling thread, without an owner window. False while another
// thread has it open, or when the process has no GUI application to reach the desktop's
// clipboard through (one is created on first use when a display platform is configured).
// Opening it again from the thread that holds it succeeds.
bool OpenClipboard();
// Closes the clipboard; false when the calling thread does not hold it open.
bool CloseClipboard();

// Between OpenClipboard and CloseClipboard of the calling thread, as Windows programs use them.
// EmptyClipboard starts new contents; SetClipboardData adds a block under Format (the clipboard
// takes it, nil when the clipboard is not held); the new contents reach the desktop at
// CloseClipboard.
bool EmptyClipboard();
HGLOBAL SetClipboardData(uint32_t Format, HGLOBAL Data);
// The desktop clipboard's block of Format, kept by the clipboard until CloseClipboard; nil when
// it has none or the clipboard is not held.
HGLOBAL GetClipboardData(uint32_t Format);
// True when the desktop clipboard can give a block of Format.
bool IsClipboardFormatAvailable(uint32_t Format);
