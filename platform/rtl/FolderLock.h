// An exclusive lock on a folder between processes, for a read, change and rewrite of a file in it
// that must not interleave with another program's (two viewers on one folder).
#pragma once

#include "platform/rtl/System.h"

// Holds an advisory lock (flock) on the folder while it lives; a second holder in any process
// waits until the first is gone, or, without Wait, goes without it at once and is Busy. A folder
// that cannot be opened or locked is not locked: the work goes on without it.
class TFolderLock {
public:
    explicit TFolderLock(const String& Folder, bool Wait = true);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // True when another holder had the lock and it was not waited for.
    bool Busy() const { return FBusy; }

private:
    int FHandle = -1;
    bool FBusy = false;
};
