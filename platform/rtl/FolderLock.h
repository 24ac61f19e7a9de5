// An exclusive lock on a folder between processes, for a read, change and rewrite of a file in it
// that must not interleave with another program's (two viewers on one folder).
#pragma once

#include "platform/rtl/System.h"

#include <chrono>

// Holds an advisory lock (flock) on the folder while it lives; a second holder in any process
// waits until the first is gone, or, without Wait, goes without it at once and is Busy. A folder
// that cannot be opened or locked is not locked: the work goes on without it.
class TFolderLock {
public:
    explicit TFolderLock(const String& Folder, bool Wait = true);
    // Waits for another holder at most Patience, then goes without the lock and is Busy.
    TFolderLock(const String& Folder, std::chrono::milliseconds Patience);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // True when another holder had the lock and it was not waited for.
    bool Busy() const { return FBusy; }

private:
    // Opens the folder; -1 in FHandle when it cannot be.
    void Open(const String& Folder);
    // Takes the lock on the open folder, waiting for another holder or not; true when taken, with
    // FBusy telling whether another holder kept it from being taken.
    bool TryLock(bool Wait);
    // Gives the folder up without its lock.
    void Abandon();

    int FHandle = -1;
    bool FBusy = false;
};
