// Change notifications on a folder, or on its whole subtree, over inotify: the system's
// change-notification handle as a watch whose Wait also wakes on a stop signal of its owner.
#pragma once

#include "platform/rtl/System.h"

#include <memory>

// What a watch reports, as the change-notification filter bits.
constexpr uint32_t FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
constexpr uint32_t FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
constexpr uint32_t FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
constexpr uint32_t FILE_NOTIFY_CHANGE_SIZE = 0x008;
constexpr uint32_t FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
constexpr uint32_t FILE_NOTIFY_CHANGE_SECURITY = 0x100;

// How long the writes into a file that follow a reported change of it go unreported while the
// file stays open (see TFolderWatch): whoever reads the file at a reported change looks again
// after this span to see them.
constexpr uint32_t FolderWatchWritingSpanMs = 1000;

// A signal given once from any thread, that stays given: it wakes a watch's Wait.
class TStopSignal {
public:
    TStopSignal();
    ~TStopSignal();
    TStopSignal(const TStopSignal&) = delete;
    TStopSignal& operator=(const TStopSignal&) = delete;

    void Signal();

private:
    int FDescriptor;
    friend class TFolderWatch;
};

enum class TWatchResult : uint8_t { wrChanged, wrStopped, wrFailed };

// Watches Folder (and every folder below it with WatchSubtree, including those that appear
// later; symbolic links below Folder are never followed) for the changes NotifyFilter names. Name
// changes of files and of folders are told apart by the FILE_NAME and DIR_NAME bits; size and
// last-write changes are both a write into a file (or a new modification time alone); attribute and
// security changes are both a change of its metadata (mode, owner, both times). The writes into a
// file that follow its reported creation or its first reported write belong to that change until
// the file is closed, for at most a second: a file created and then filled is one change.
class TFolderWatch {
public:
    TFolderWatch(const String& Folder, bool WatchSubtree, uint32_t NotifyFilter);
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // False when the folder could not be watched: missing, not a folder, or no watch left.
    bool Valid() const;
    // Waits for a change that passes the filter. Changes that happened before the call are
    // answered first, even when Stop has been given; wrStopped once Stop is given and nothing
    // is pending, wrFailed when the watch broke (or never started).
    TWatchResult Wait(const TStopSignal& Stop);

private:
    struct TState;
    std::unique_ptr<TState> F;
};
