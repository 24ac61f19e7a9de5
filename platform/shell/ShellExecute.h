// The shell's "open" verb: a program is started with its arguments, anything else (a web
// address, a document) goes to the desktop's opener, xdg-open. Both start detached, in a session
// of their own, and never through a command shell, so no argument is ever parsed again.
#pragma once

#include "platform/rtl/System.h"
#include "platform/ui/Window.h"

#include <vector>

constexpr int32_t SW_SHOW = 5;

// The failures ShellExecuteW answers; anything above 32 is a start.
constexpr int32_t SE_ERR_FNF = 2;
constexpr int32_t SE_ERR_ACCESSDENIED = 5;
constexpr int32_t SE_ERR_NOASSOC = 31;

// Operation "open" (or empty, which means it) of File: when File names an executable file it runs
// with Parameters as its arguments, one each, in Directory (empty: the caller's folder);
// otherwise File is handed to xdg-open from PATH as its one argument. Parameters are for programs
// only: with any, a file that is no program is not opened either (so a program that lost its
// execute permission is never shown as a document). Answers 33 once the process started;
// SE_ERR_FNF for a file or folder that is not there, SE_ERR_NOASSOC for another verb or without
// xdg-open, SE_ERR_ACCESSDENIED when the program could not start or is no program.
// Owner and ShowCmd are accepted as the system call takes them: a started program shows its own
// windows.
int32_t ShellExecuteW(HWND Owner, const String& Operation, const String& File,
                      const std::vector<String>& Parameters, const String& Directory,
                      int32_t ShowCmd);
