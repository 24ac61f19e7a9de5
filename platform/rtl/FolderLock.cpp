// The folder lock over flock on the folder's own descriptor, which needs no file in the folder
// and so works in a read-only one too.
#include "platform/rtl/FolderLock.h"

#include "platform/rtl/SysUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

TFolderLock::TFolderLock(const String& Folder, bool Wait) {
    Open(Folder);
    if (FHandle >= 0 && !TryLock(Wait)) Abandon();
}

TFolderLock::TFolderLock(const String& Folder, std::chrono::milliseconds Patience) {
    Open(Folder);
    if (FHandle < 0) return;
    // flock waits without end or not at all: the lock is tried again every 10 ms until Patience
    // has passed.
    const auto giveUp = std::chrono::steady_clock::now() + Patience;
    while (!TryLock(false)) {
        if (!FBusy || std::chrono::steady_clock::now() >= giveUp) {
            Abandon();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TFolderLock::~TFolderLock() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFolderLock::Open(const String& Folder) {
    FHandle = ::open(FileSystemName(Folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool TFolderLock::TryLock(bool Wait) {
    int result = 0;
    do {
        result = ::flock(FHandle, LOCK_EX | (Wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    FBusy = result != 0 && errno == EWOULDBLOCK;
    return result == 0;
}

void TFolderLock::Abandon() {
    ::close(FHandle);
    FHandle = -1;
}
