// The folder lock over flock on the folder's own descriptor, which needs no file in the folder
// and so works in a read-only one too.
#include "platform/rtl/FolderLock.h"

#include "platform/rtl/SysUtils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFolderLock::TFolderLock(const String& Folder, bool Wait) {
    FHandle = ::open(FileSystemName(Folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FHandle < 0) return;
    int result = 0;
    do {
        result = ::flock(FHandle, LOCK_EX | (Wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        FBusy = errno == EWOULDBLOCK;
        ::close(FHandle);
        FHandle = -1;
    }
}

TFolderLock::~TFolderLock() {
    if (FHandle >= 0) ::close(FHandle);
}
