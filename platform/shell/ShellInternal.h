// Helpers shared by the shell units of the platform layer.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::detail {

// The user's home folder: $HOME when it is absolute, else the password database's entry; empty
// when neither gives one.
std::string HomeFolder();

// True when Path names a regular file the caller may execute.
bool IsExecutableFile(const std::string& Path);

// Starts Args[0] (searched on PATH when it holds no "/") with Args as its argument list and the
// caller's environment, in Directory (the current one when empty) and, with OwnSession, in a
// session of its own; no command shell is involved. The child's id, or -1 when it could not start
// (glibc reports a failed exec from posix_spawn itself).
pid_t SpawnProgram(const std::vector<std::string>& Args, const std::string& Directory,
                   bool OwnSession);

} // namespace platform::detail
