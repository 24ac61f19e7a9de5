// Files and folders by the Windows rules, over lstat, fstatat, opendir and futimens.
#include "platform/rtl/FileApi.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

// A search without wildcards gets a null Folder, so FindNextFileW fails at once for it.
struct TFindSearch {
    DIR* Folder = nullptr;
    std::string Pattern;
};

namespace {

// Ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t UnixEpochTicks = 116444736000000000;
// FILETIME counts 100-nanosecond ticks, so one second is ten million.
constexpr int64_t TicksPerSecond = 10000000;

// Joins the high and low 32-bit halves into one tick count.
int64_t TicksOf(const FILETIME& Time) {
    return static_cast<int64_t>((uint64_t{Time.dwHighDateTime} << 32) | Time.dwLowDateTime);
}

FILETIME FileTimeOfTicks(int64_t Ticks) {
    const auto bits = static_cast<uint64_t>(Ticks);
    return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}

// One second and 500 ns after 1970 give UnixEpochTicks + 10,000,005. Parts below 100 ns are
// dropped.
FILETIME FileTimeOf(const struct timespec& Time) {
    return FileTimeOfTicks(UnixEpochTicks + Time.tv_sec * TicksPerSecond + Time.tv_nsec / 100);
}

struct timespec TimespecOf(const FILETIME& Time) {
    const int64_t ticks = TicksOf(Time) - UnixEpochTicks;
    // Division truncates toward zero, so times before 1970 need a borrow. Ticks of -5 give seconds
    // 0 and rest -5, which become -1 and 9,999,995, so tv_nsec is 999,999,500 and stays
    // non-negative.
    int64_t seconds = ticks / TicksPerSecond, rest = ticks % TicksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += TicksPerSecond;
    }
    return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// Dot names count as hidden, except . and ..
bool IsHiddenName(std::string_view Name) {
    return !Name.empty() && Name[0] == '.' && Name != "." && Name != "..";
}

// Trailing slashes are dropped, but the root is kept. "a/b//" gives "b", "/" stays "/", and "name"
// is returned whole.
std::string_view LastComponent(std::string_view Path) {
    while (Path.size() > 1 && Path.back() == '/')
        Path.remove_suffix(1);
    const size_t slash = Path.rfind('/');
    return slash == std::string_view::npos || Path.size() == 1 ? Path : Path.substr(slash + 1);
}

// Attributes of an entry whose lstat is Status; Writable says whether the caller may write it.
uint32_t AttributesOf(const struct stat& Status, std::string_view Name, bool Writable,
                      bool LeadsToFolder) {
    uint32_t attributes = 0;
    // A symbolic link to a folder gets both the DIRECTORY and REPARSE_POINT attributes.
    if (S_ISDIR(Status.st_mode) || LeadsToFolder) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(Status.st_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
    if (S_ISLNK(Status.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISCHR(Status.st_mode) || S_ISBLK(Status.st_mode) || S_ISSOCK(Status.st_mode) ||
        S_ISFIFO(Status.st_mode))
        attributes |= FILE_ATTRIBUTE_SYSTEM;
    if (!Writable) attributes |= FILE_ATTRIBUTE_READONLY;
    if (IsHiddenName(Name)) attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

// fstatat with no flags follows the link to learn what it points at.
bool LeadsToFolder(int Folder, const char* Name, const struct stat& Status) {
    struct stat target {};
    return S_ISLNK(Status.st_mode) && ::fstatat(Folder, Name, &target, 0) == 0 &&
           S_ISDIR(target.st_mode);
}

// Flags: AT_SYMLINK_NOFOLLOW for an entry of a folder, AT_EMPTY_PATH for an open file.
FILETIME CreationTimeOf(int Folder, const char* Name, int Flags, const struct stat& Status) {
    // Birth time is used only when the file system reports it; otherwise the last write time
    // stands in.
    struct statx extended {};
    if (::statx(Folder, Name, Flags, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME) != 0)
        return FileTimeOf({static_cast<time_t>(extended.stx_btime.tv_sec),
                           static_cast<long>(extended.stx_btime.tv_nsec)});
    return FileTimeOf(Status.st_mtim);
}

// Find data of the entry Name of the open folder Folder (AT_FDCWD with a path).
bool FillFindData(int Folder, const char* Name, WIN32_FIND_DATAW* Data) {
    struct stat status {};
    // Not following links, so a link is described itself. A failure here means the entry is
    // skipped or not found.
    if (::fstatat(Folder, Name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // AT_EACCESS checks with the effective user and group IDs.
    const bool writable = ::faccessat(Folder, Name, W_OK, AT_EACCESS) == 0;
    const std::string_view name = LastComponent(Name);
    Data->dwFileAttributes =
        AttributesOf(status, name, writable, LeadsToFolder(Folder, Name, status));
    Data->ftCreationTime = CreationTimeOf(Folder, Name, AT_SYMLINK_NOFOLLOW, status);
    Data->ftLastAccessTime = FileTimeOf(status.st_atim);
    Data->ftLastWriteTime = FileTimeOf(status.st_mtim);
    // Folders report size 0.
    const auto size = S_ISDIR(status.st_mode) ? uint64_t{0} : static_cast<uint64_t>(status.st_size);
    Data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
    Data->nFileSizeLow = static_cast<uint32_t>(size);
    // Only the last component is stored, never the folder part.
    Data->cFileName = StrFromFileSystemName(name);
    return true;
}

bool HasWildcards(std::string_view Name) {
    return Name.find_first_of("*?") != std::string_view::npos;
}

// The next entry of the search that matches its pattern, in find data.
bool NextMatch(TFindSearch& Search, WIN32_FIND_DATAW* Data) {
    // Order is whatever readdir yields. Without FNM_PERIOD, "*" also matches ".", "..", and dot
    // names. An entry that vanishes before fstatat is skipped.
    while (const dirent* entry = ::readdir(Search.Folder)) {
        if (::fnmatch(Search.Pattern.c_str(), entry->d_name, 0) != 0) continue;
        if (FillFindData(::dirfd(Search.Folder), entry->d_name, Data)) return true;
    }
    return false;
}

// Sums the regular files below the open folder Folder, which this call closes. Each level keeps
// its folder open, so a tree deeper than the descriptors a process may hold has its deepest
// folders skipped, as unreadable ones are.
void SumOpenFolder(int Folder, int64_t& Count, int64_t& Size) {
    // On success fdopendir takes the descriptor, and closedir releases it. On failure it must be
    // closed here.
    DIR* listing = ::fdopendir(Folder);
    if (listing == nullptr) {
        ::close(Folder);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        // Links are neither counted nor followed, so a link cycle cannot make the walk loop.
        if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(status.st_mode)) {
            ++Count;
            Size += status.st_size;
        } else if (S_ISDIR(status.st_mode)) {
            // O_NOFOLLOW refuses an entry that was swapped for a link after fstatat.
            const int child = ::openat(::dirfd(listing), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) SumOpenFolder(child, Count, Size);
        }
    }
    ::closedir(listing);
}

} // namespace

uint32_t GetFileAttributesW(const String& FileName) {
    WIN32_FIND_DATAW data;
    // An empty name is rejected before any file system call.
    if (FileName.empty() || !FillFindData(AT_FDCWD, FileSystemName(FileName).c_str(), &data))
        return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

HFIND FindFirstFileW(const String& FileName, WIN32_FIND_DATAW* Data) {
    const std::string path = FileSystemName(FileName);
    const size_t slash = path.rfind('/');
    // A trailing slash leaves name empty, and the search fails.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (Data == nullptr || name.empty()) return nullptr;
    if (!HasWildcards(name)) {
        // Without wildcards, the path itself is described and a folderless search is returned.
        if (!FillFindData(AT_FDCWD, path.c_str(), Data)) return nullptr;
        return new TFindSearch;
    }
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    auto search = std::make_unique<TFindSearch>();
    search->Folder = ::opendir(folder.c_str());
    // "*.*" becomes "*" so that names without a dot match as well.
    search->Pattern = name == "*.*" ? "*" : name;
    if (search->Folder == nullptr || !NextMatch(*search, Data)) {
        // FindClose also handles the null Folder left by a failed opendir.
        FindClose(search.release());
        return nullptr;
    }
    return search.release();
}

bool FindNextFileW(HFIND Search, WIN32_FIND_DATAW* Data) {
    return Search != nullptr && Search->Folder != nullptr && Data != nullptr &&
           NextMatch(*Search, Data);
}

void FindClose(HFIND Search) {
    if (Search == nullptr) return;
    if (Search->Folder != nullptr) ::closedir(Search->Folder);
    delete Search;
}

bool GetFileSizeEx(THandle File, int64_t* Size) {
    struct stat status {};
    if (Size == nullptr || ::fstat(File, &status) != 0) return false;
    *Size = status.st_size;
    return true;
}

bool GetFileTime(THandle File, FILETIME* Creation, FILETIME* LastAccess, FILETIME* LastWrite) {
    struct stat status {};
    if (::fstat(File, &status) != 0) return false;
    if (Creation != nullptr) *Creation = CreationTimeOf(File, "", AT_EMPTY_PATH, status);
    if (LastAccess != nullptr) *LastAccess = FileTimeOf(status.st_atim);
    if (LastWrite != nullptr) *LastWrite = FileTimeOf(status.st_mtim);
    return true;
}

bool SetFileTime(THandle File, const FILETIME*, const FILETIME* LastAccess,
                 const FILETIME* LastWrite) {
    struct timespec times[2];
    // UTIME_OMIT leaves a time unchanged. The creation time is ignored because it cannot be set.
    times[0] = LastAccess != nullptr ? TimespecOf(*LastAccess) : timespec{0, UTIME_OMIT};
    times[1] = LastWrite != nullptr ? TimespecOf(*LastWrite) : timespec{0, UTIME_OMIT};
    return ::futimens(File, times) == 0;
}

int32_t CompareFileTime(const FILETIME* A, const FILETIME* B) {
    // Compared as unsigned, so tick counts with the top bit set sort after all others.
    const uint64_t a = static_cast<uint64_t>(TicksOf(*A)), b = static_cast<uint64_t>(TicksOf(*B));
    return a < b ? -1 : a > b ? 1 : 0;
}

bool FileTimeToLocalFileTime(const FILETIME* FileTime, FILETIME* LocalFileTime) {
    if (FileTime == nullptr || LocalFileTime == nullptr) return false;
    const time_t seconds = TimespecOf(*FileTime).tv_sec;
    // The zone is read again on every call, so a changed TZ takes effect at once.
    ::tzset();
    struct tm local {};
    if (::localtime_r(&seconds, &local) == nullptr) return false;
    *LocalFileTime = FileTimeOfTicks(TicksOf(*FileTime) + local.tm_gmtoff * TicksPerSecond);
    return true;
}

bool FileTimeToSystemTime(const FILETIME* FileTime, SYSTEMTIME* SystemTime) {
    if (FileTime == nullptr || SystemTime == nullptr) return false;
    const struct timespec at = TimespecOf(*FileTime);
    struct tm parts {};
    // gmtime_r gives UTC, with no zone applied.
    if (::gmtime_r(&at.tv_sec, &parts) == nullptr) return false;
    SystemTime->wYear = static_cast<uint16_t>(parts.tm_year + 1900);
    SystemTime->wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
    SystemTime->wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    SystemTime->wDay = static_cast<uint16_t>(parts.tm_mday);
    SystemTime->wHour = static_cast<uint16_t>(parts.tm_hour);
    SystemTime->wMinute = static_cast<uint16_t>(parts.tm_min);
    SystemTime->wSecond = static_cast<uint16_t>(parts.tm_sec);
    // Milliseconds are truncated, not rounded.
    SystemTime->wMilliseconds = static_cast<uint16_t>(at.tv_nsec / 1000000);
    return true;
}

TDateTime SystemTimeToDateTime(const SYSTEMTIME& SystemTime) {
    return EncodeDateTime(SystemTime.wYear, SystemTime.wMonth, SystemTime.wDay, SystemTime.wHour,
                          SystemTime.wMinute, SystemTime.wSecond, SystemTime.wMilliseconds);
}

bool SumFolderFiles(const String& Folder, int64_t* Count, int64_t* Size) {
    // The top folder is opened through links, unlike the subfolders below it.
    const int folder = ::open(FileSystemName(Folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    int64_t count = 0, size = 0;
    SumOpenFolder(folder, count, size);
    if (Count != nullptr) *Count = count;
    if (Size != nullptr) *Size = size;
    // Succeeds even if some subfolders could not be read; their files are simply not counted.
    return true;
}
