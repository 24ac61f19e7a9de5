// Folder change notifications over inotify.
#include "platform/rtl/FolderWatch.h"

#include "platform/rtl/SysUtils.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t NameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t NameFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr uint32_t WriteFilter = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
constexpr uint32_t MetadataFilter = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY;

using TClock = std::chrono::steady_clock;
// How long the writes into a file after a reported change of it belong to that change, unless
// the file is closed before.
constexpr auto WritingSpan = std::chrono::milliseconds(FolderWatchWritingSpanMs);

// A subtree watch follows folders as they come and go, whatever the filter asks for. The close
// of a written file ends its writing (see TState::Writing).
uint32_t InotifyMask(uint32_t Filter, bool Subtree) {
    uint32_t mask = IN_ONLYDIR;
    if ((Filter & NameFilter) != 0 || Subtree) mask |= NameChanges;
    if ((Filter & WriteFilter) != 0) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    if ((Filter & MetadataFilter) != 0) mask |= IN_ATTRIB;
    return mask;
}

bool Passes(uint32_t Filter, uint32_t Mask) {
    if ((Mask & IN_Q_OVERFLOW) != 0) return true; // events were lost: something changed
    if ((Mask & NameChanges) != 0)
        return (Filter & ((Mask & IN_ISDIR) != 0 ? FILE_NOTIFY_CHANGE_DIR_NAME
                                                 : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
    if ((Mask & IN_MODIFY) != 0) return (Filter & WriteFilter) != 0;
    if ((Mask & IN_ATTRIB) != 0) return (Filter & MetadataFilter) != 0;
    return false;
}

enum class TDrain : uint8_t { drNothing, drChanged, drFailed };

} // namespace

TStopSignal::TStopSignal() : FDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TStopSignal::~TStopSignal() {
    if (FDescriptor >= 0) close(FDescriptor);
}

void TStopSignal::Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FDescriptor, &one, sizeof one);
}

struct TFolderWatch::TState {
    int Descriptor = -1;
    uint32_t Filter = 0;
    uint32_t Mask = 0;
    bool Subtree = false;
    int Root = -1;
    bool Broken = false;
    std::unordered_map<int, std::string> Paths; // watch descriptor -> folder
    // Files being written since a reported change (their creation, or a first write), by watch
    // descriptor and name, with the time of that change: a program that creates a file and then
    // fills it, or writes it in several pieces, makes one change, as the system's change
    // notification reports it, not one for each step.
    std::map<std::pair<int, std::string>, TClock::time_point> Writing;

    ~TState() {
        if (Descriptor >= 0) close(Descriptor);
    }

    int AddWatch(const std::string& Path, uint32_t Flags = 0) {
        const int wd = inotify_add_watch(Descriptor, Path.c_str(), Mask | Flags);
        if (wd >= 0) Paths[wd] = Path;
        return wd;
    }

    // Watches every folder below Path, by path, never through a symbolic link; unreadable
    // folders and those past the system's watch limit stay unwatched. True when Path held
    // anything.
    bool AddSubfolders(const std::string& Path) {
        std::error_code ec;
        fs::recursive_directory_iterator it(Path, fs::directory_options::skip_permission_denied,
                                            ec);
        const bool any = !ec && it != fs::recursive_directory_iterator();
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code gone; // an entry removed meanwhile is no folder to watch
            if (it->symlink_status(gone).type() == fs::file_type::directory)
                AddWatch(it->path().string(), IN_DONT_FOLLOW);
        }
        return any;
    }

    // A folder moved away takes its watches along: forget them, it is no longer below us.
    void RemoveSubtree(const std::string& Path) {
        const std::string below = Path + "/";
        for (auto it = Paths.begin(); it != Paths.end();) {
            if (it->second == Path || it->second.compare(0, below.size(), below) == 0) {
                inotify_rm_watch(Descriptor, it->first);
                it = Paths.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Whether a change of a file (not a folder) counts on its own: a write into a file that is
    // still being written since its reported change does not.
    bool FileChangeCounts(const inotify_event& Event, const char* Name, bool Passed) {
        const auto file = std::make_pair(Event.wd, std::string(Name));
        const TClock::time_point now = TClock::now();
        if ((Event.mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM)) != 0) {
            Writing.erase(file);
            return Passed;
        }
        if (!Passed || (Event.mask & (IN_CREATE | IN_MODIFY)) == 0) return Passed;
        const auto writing = Writing.find(file);
        if ((Event.mask & IN_MODIFY) != 0 && writing != Writing.end() &&
            now - writing->second < WritingSpan)
            return false;
        Writing[file] = now;
        return true;
    }

    // Files whose writer never closed them stop being written after the span.
    void ForgetOldWriting() {
        const TClock::time_point now = TClock::now();
        std::erase_if(Writing,
                      [&](const auto& Entry) { return now - Entry.second >= WritingSpan; });
    }

    // True when the event counts as a change under the filter.
    bool Handle(const inotify_event& Event, const char* Name) {
        if ((Event.mask & IN_IGNORED) != 0) {
            Paths.erase(Event.wd);
            if (Event.wd == Root) Broken = true; // the watched folder itself is gone
            return false;
        }
        bool changed = Passes(Filter, Event.mask);
        if ((Event.mask & IN_ISDIR) == 0 && *Name != 0)
            changed = FileChangeCounts(Event, Name, changed);
        const auto folder = Paths.find(Event.wd);
        if (Subtree && (Event.mask & IN_ISDIR) != 0 && folder != Paths.end() && *Name != 0) {
            const std::string path = folder->second + "/" + Name;
            if ((Event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
                AddWatch(path, IN_DONT_FOLLOW) >= 0)
                // What was put into the folder before its watch existed was not heard.
                changed = (AddSubfolders(path) && (Filter & NameFilter) != 0) || changed;
            else if ((Event.mask & IN_MOVED_FROM) != 0)
                RemoveSubtree(path);
        }
        return changed;
    }

    // Reads every event waiting now, without blocking.
    TDrain Drain() {
        alignas(inotify_event) char buffer[16384];
        bool changed = false;
        for (;;) {
            const ssize_t n = read(Descriptor, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) return TDrain::drFailed;
            size_t at = 0;
            while (at + sizeof(inotify_event) <= static_cast<size_t>(n)) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const size_t size = sizeof event + event.len;
                if (at + size > static_cast<size_t>(n)) break;
                // The name is padded with zeros up to len; an empty one is the folder itself.
                const std::string name(buffer + at + sizeof event,
                                       strnlen(buffer + at + sizeof event, event.len));
                changed = Handle(event, name.c_str()) || changed;
                at += size;
            }
        }
        ForgetOldWriting();
        if (changed) return TDrain::drChanged;
        return Broken ? TDrain::drFailed : TDrain::drNothing;
    }
};

TFolderWatch::TFolderWatch(const String& Folder, bool WatchSubtree, uint32_t NotifyFilter)
    : F(std::make_unique<TState>()) {
    if (NotifyFilter == 0) return;
    F->Filter = NotifyFilter;
    F->Subtree = WatchSubtree;
    F->Mask = InotifyMask(NotifyFilter, WatchSubtree);
    F->Descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (F->Descriptor < 0) return;
    // The folder itself may be reached through a link; nothing below it is.
    const std::string root = FileSystemName(Folder);
    F->Root = F->AddWatch(root);
    if (F->Root >= 0 && WatchSubtree) F->AddSubfolders(root);
}

TFolderWatch::~TFolderWatch() = default;

bool TFolderWatch::Valid() const {
    return F->Root >= 0 && !F->Broken;
}

TWatchResult TFolderWatch::Wait(const TStopSignal& Stop) {
    if (F->Root < 0 || Stop.FDescriptor < 0) return TWatchResult::wrFailed;
    for (;;) {
        switch (F->Drain()) {
        case TDrain::drChanged:
            return TWatchResult::wrChanged;
        case TDrain::drFailed:
            return TWatchResult::wrFailed;
        case TDrain::drNothing:
            break;
        }
        pollfd fds[2] = {{F->Descriptor, POLLIN, 0}, {Stop.FDescriptor, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return TWatchResult::wrFailed;
        }
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return TWatchResult::wrFailed;
        if ((fds[1].revents & POLLIN) != 0 && (fds[0].revents & POLLIN) == 0)
            return TWatchResult::wrStopped;
    }
}
