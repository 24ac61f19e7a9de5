// Starting programs and the desktop's opener, detached from the caller.
#include "platform/shell/ShellExecute.h"

#include "platform/shell/ShellInternal.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

bool platform::detail::IsExecutableFile(const std::string& Path) {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(Path.c_str(), X_OK) == 0;
}

pid_t platform::detail::SpawnProgram(const std::vector<std::string>& Args,
                                     const std::string& Directory, bool OwnSession) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (OwnSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!Directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, Directory.c_str());
    std::vector<char*> argv;
    for (const std::string& arg : Args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error == 0 ? pid : -1;
}

namespace {

bool IsFolder(const std::string& Path) {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Starts Args in a session of its own; a thread of its own waits for its end so that it leaves
// no zombie. False when it could not start.
bool SpawnDetached(const std::vector<std::string>& Args, const std::string& Directory) {
    const pid_t pid = platform::detail::SpawnProgram(Args, Directory, /*OwnSession=*/true);
    if (pid < 0) return false;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

} // namespace

int32_t ShellExecuteW(HWND, const String& Operation, const String& File,
                      const std::vector<String>& Parameters, const String& Directory, int32_t) {
    if (!Operation.empty() && Operation != u"open") return SE_ERR_NOASSOC;
    const std::string file = Utf8FromStr(File);
    const std::string directory = Utf8FromStr(Directory);
    if (file.empty() || (!directory.empty() && !IsFolder(directory))) return SE_ERR_FNF;
    if (platform::detail::IsExecutableFile(file)) {
        // A relative name is the caller's file, not one to look up on PATH nor in Directory.
        std::vector<std::string> args{std::filesystem::absolute(file).string()};
        for (const String& parameter : Parameters)
            args.push_back(Utf8FromStr(parameter));
        return SpawnDetached(args, directory) ? 33 : SE_ERR_ACCESSDENIED;
    }
    if (file.find("://") == std::string::npos && access(file.c_str(), F_OK) != 0) return SE_ERR_FNF;
    if (!Parameters.empty()) return SE_ERR_ACCESSDENIED;
    return SpawnDetached({"xdg-open", file}, directory) ? 33 : SE_ERR_NOASSOC;
}
