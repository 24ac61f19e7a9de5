// Safe file replacement over POSIX: mkstemp in the target's folder, fsync, fchmod, then a rename
// over the target or a copy into it. The new file is locked (flock) for as long as its saver has
// it open, so that a later save can tell the new file of a saver that died (killed, the machine
// stopped) from one still being written, by another process too, and remove the former. The new
// file's name is made from its inode number, so that a later save can tell it from a user's
// file of a like name.
#include "platform/rtl/SafeFile.h"

#include "platform/rtl/SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new file is made by mkstemp from this prefix and six letters or digits, then, locked, renamed
// to the prefix and 16 hexadecimal digits mixed from its inode number (SaveName). Only a file
// that bears the name of its own inode is taken for a saver's: a user's file of the saver's
// shape of name (the six letters of earlier versions among them) bears its own inode's name only
// if its user made it so on purpose. Older savers named their new files ".sv-save-" and six,
// without a lock, so a running save of theirs cannot be told from a dead one, and is never
// touched.
constexpr std::string_view SavePrefix = ".sv-saving-";

std::string SaveName(ino_t Inode) {
    // The finaliser of splitmix64: every bit of the inode number moves about half of the name's.
    uint64_t mixed = static_cast<uint64_t>(Inode) + 0x9E3779B97F4A7C15u;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    std::string name(SavePrefix);
    for (int shift = 60; shift >= 0; shift -= 4)
        name += "0123456789abcdef"[(mixed >> shift) & 0xF];
    return name;
}

// A name of the saver's shape: the prefix and 16 characters.
bool HasSaveShape(std::string_view Name) {
    return Name.starts_with(SavePrefix) && Name.size() == SavePrefix.size() + 16;
}

// Opens Name (in Folder, or a path) for reading when it is a plain file, and never anything else:
// opening a pipe would wake, and then end, the program waiting to write into it. The name is
// looked up once, without opening what it names (O_PATH); the file found is checked, then opened
// through the process's own handle on it (/proc/self/fd), so that another file traded for it under
// the name meanwhile is never opened. -1 when the name is no plain file or it cannot be opened
// (O_NONBLOCK: nor waited for, under another program's lease); Found receives what it is.
int OpenPlainFile(int Folder, const char* Name, struct stat& Found) {
    const int found = ::openat(Folder, Name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) return -1;
    int file = -1;
    if (::fstat(found, &Found) == 0 && S_ISREG(Found.st_mode))
        file = ::open(("/proc/self/fd/" + std::to_string(found)).c_str(),
                      O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::close(found);
    return file;
}

// Locks Handle without waiting; false (errno set) when another holds it or it cannot be locked.
bool LockNow(int Handle) {
    int result = 0;
    do {
        result = ::flock(Handle, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Removes the new files that earlier saves into Folder left behind: a plain file of one name
// only, the saving user's, named after its own inode as this saver names them, that nobody holds
// locked, so its saver is gone. A file that a running save holds, in any process, as its new
// file or its target, stays; so does anything of another name (an older saver's, a user's), a
// link, a file of more than one name, another user's file (even where the folder lets this user
// remove it) and a file this process may not open.
void RemoveStaleSaves(const std::string& Folder) {
    DIR* const folder = ::opendir(Folder.c_str());
    if (folder == nullptr) return;
    const int folderHandle = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!HasSaveShape(name)) continue;
        struct stat opened {
        }, named{};
        const int file = OpenPlainFile(folderHandle, entry->d_name, opened);
        if (file < 0) continue;
        // The name is removed only while it still names the file locked here.
        if (opened.st_uid == ::geteuid() && opened.st_nlink == 1 &&
            name == SaveName(opened.st_ino) && LockNow(file) &&
            ::fstatat(folderHandle, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(folderHandle, entry->d_name, 0);
        ::close(file);
    }
    ::closedir(folder);
}

std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return Path.substr(0, slash);
}

// Follows a chain of symbolic links (relative links count from their own folder); a link to a
// file that does not exist yet names that file. Gives up after 40 links, as the kernel does.
std::string FollowLinks(std::string Path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(Path.c_str(), target, sizeof(target) - 1);
        if (length < 0) return Path;
        std::string next(target, static_cast<size_t>(length));
        if (next.empty() || next[0] != '/') next = FolderOf(Path) + "/" + next;
        Path = next;
    }
    errno = ELOOP;
    return {};
}

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

[[noreturn]] void RaiseCreate(const String& FileName, int Error) {
    throw EFCreateError(u"Cannot create file \"" + FileName + u"\". " + SysErrorMessage(Error));
}

// True when replacing the file by a rename would change what protects it: other names (hard
// links) would keep the old content, and a new inode would belong to the saver, not to the
// file's owner and group.
bool KeepsIdentity(const struct stat& Target) {
    return Target.st_nlink > 1 || Target.st_uid != ::geteuid() || Target.st_gid != ::getegid();
}

// Copies the whole of From into the existing file Target, which keeps its inode. The space is
// reserved before the first byte is written, so that a full disk or a size limit is met while
// the old content is still whole. False (errno set) on any failure.
bool CopyInto(int From, const std::string& Target) {
    struct stat source {};
    if (::fstat(From, &source) != 0 || ::lseek(From, 0, SEEK_SET) != 0) return false;
    const int to = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC);
    if (to < 0) return false;
    const int reserved = source.st_size > 0 ? ::posix_fallocate(to, 0, source.st_size) : 0;
    bool ok = reserved == 0 || reserved == EOPNOTSUPP || reserved == EINVAL;
    if (!ok) errno = reserved;
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(From, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = WriteAll(to, buffer, static_cast<size_t>(got));
    }
    ok = ok && ::ftruncate(to, source.st_size) == 0 && ::fsync(to) == 0;
    const int error = errno;
    ok = ::close(to) == 0 && ok;
    if (!ok) errno = error;
    return ok;
}

} // namespace

TSafeFileStream::TSafeFileStream(const String& FileName) : THandleStream(INVALID_HANDLE_VALUE) {
    const std::string name = FileSystemName(FileName);
    if (name.empty()) RaiseCreate(FileName, ENOENT);
    FTarget = FollowLinks(name);
    if (FTarget.empty()) RaiseCreate(FileName, ELOOP);
    struct stat st {};
    const bool exists = ::stat(FTarget.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) RaiseCreate(FileName, EISDIR);
    // A file the saver may not write is refused, as opening it for writing would be.
    if (exists && ::faccessat(AT_FDCWD, FTarget.c_str(), W_OK, AT_EACCESS) != 0)
        RaiseCreate(FileName, errno);
    const std::string folder = FolderOf(FTarget);
    FTemporary = folder + "/" + std::string(SavePrefix) + "XXXXXX";
    FHandle = ::mkostemp(FTemporary.data(), O_CLOEXEC);
    if (FHandle < 0) RaiseCreate(FileName, errno);
    // No other save removes a file of mkstemp's name, so the lock is this save's. Renamed only
    // once locked, the file is never taken for a dead saver's. Where the file system cannot lock,
    // or cannot rename without replacing (a user's file of the name, made on purpose), the file
    // keeps mkstemp's name, and a killed save leaves it, as does one killed before the rename.
    struct stat created {};
    if (LockNow(FHandle) && ::fstat(FHandle, &created) == 0) {
        const std::string named = folder + "/" + SaveName(created.st_ino);
        const int renamed =
            ::renameat2(AT_FDCWD, FTemporary.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE);
        if (renamed == 0) FTemporary = named;
    }
    // A target of the saver's shape of name (a killed save's new file that its user opened and
    // saves again) is held locked for the save's length, as a running save holds its new file,
    // so that no save's clean-up, in this process or another, takes it for a leftover meanwhile.
    // Locked already, it is held by another running save, or by a clean-up that found it unheld
    // before this save began.
    struct stat held {};
    if (HasSaveShape(std::string_view(FTarget).substr(FTarget.rfind('/') + 1))) {
        FTargetLock = OpenPlainFile(AT_FDCWD, FTarget.c_str(), held);
        if (FTargetLock >= 0 && !LockNow(FTargetLock)) {
            ::close(FTargetLock);
            FTargetLock = -1;
        }
    }
    RemoveStaleSaves(folder);
}

TSafeFileStream::~TSafeFileStream() {
    if (!FCommitted) Discard();
    if (FTargetLock >= 0) ::close(FTargetLock);
}

void TSafeFileStream::Discard() {
    // Removed while still open, so locked: the name is this save's until it is gone.
    if (!FTemporary.empty()) ::unlink(FTemporary.c_str());
    FTemporary.clear();
    if (FHandle >= 0) ::close(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
}

void TSafeFileStream::Commit() {
    if (FCommitted || FHandle < 0) return;
    struct stat st {};
    const bool exists = ::stat(FTarget.c_str(), &st) == 0;
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    bool ok = ::fchmod(FHandle, mode) == 0 && ::fsync(FHandle) == 0;
    if (ok && exists && KeepsIdentity(st)) {
        // The flushed new content goes into the target itself; the new file then goes.
        ok = CopyInto(FHandle, FTarget);
        const int error = errno;
        Discard();
        if (!ok) RaiseReplace(error);
        FCommitted = true;
        return;
    }
    // Renamed while still open, so locked: no other save takes it for a dead saver's meanwhile.
    // The flush has reported any failed write, so the close that follows has nothing to report.
    if (!ok || ::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
        const int error = errno;
        Discard();
        RaiseReplace(error);
    }
    ::close(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    FCommitted = true;
    FTemporary.clear();
    // The rename is made durable by flushing the folder that holds it.
    const int folder = ::open(FolderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

int32_t TSafeFileStream::Write(const void* Buffer, int32_t Count) {
    errno = 0;
    const int32_t written = THandleStream::Write(Buffer, Count);
    if (written < Count && Count > 0 && FWriteError == 0) FWriteError = errno != 0 ? errno : EIO;
    return written;
}

void TSafeFileStream::RaiseWriteFailure() const {
    if (FWriteError == 0) return;
    throw EWriteError(u"Cannot write file \"" + StrFromUtf8(FTarget) + u"\". " +
                      SysErrorMessage(FWriteError));
}

void TSafeFileStream::RaiseReplace(int Error) const {
    throw EWriteError(u"Cannot replace file \"" + StrFromUtf8(FTarget) + u"\". " +
                      SysErrorMessage(Error));
}
