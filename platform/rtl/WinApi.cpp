// Operating-system services over Linux.
#include "platform/rtl/WinApi.h"

#include "platform/rtl/SafeFile.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextUtils.h"

#include <QStringView>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#ifdef __GLIBC__
#include <malloc.h>
#include <mutex>
#endif
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

// Fills only the total and available physical bytes, as page counts times page size; for example
// 1048576 pages of 4096 bytes give 4 GiB. It returns false for a null Status or an unknown page
// count, and an unknown available count gives 0.
bool GlobalMemoryStatusEx(MEMORYSTATUSEX* Status) {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long avail = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (Status == nullptr || pages <= 0 || pageSize <= 0) return false;
    Status->ullTotalPhys = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    Status->ullAvailPhys = avail > 0 ? static_cast<uint64_t>(avail) * pageSize : 0;
    return true;
}

// Milliseconds of the monotonic clock cut to 32 bits, so the value wraps after 2^32 ms; the
// difference of two readings taken in uint32_t stays right across one wrap.
uint32_t GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The same clock as GetTickCount.
uint32_t timeGetTime() {
    return GetTickCount();
}

// Always reports failure and leaves the structure as it is.
bool GetVersionExW(OSVERSIONINFOW*) {
    return false;
}

// TMPDIR when it is set and not empty, else /tmp, always with a trailing delimiter so a file name
// can be appended directly.
String GetTempPath() {
    const char* dir = std::getenv("TMPDIR");
    String path = StrFromFileSystemName(dir != nullptr && *dir != '\0' ? dir : "/tmp");
    return IncludeTrailingPathDelimiter(path);
}

// Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
// 4096000. It returns -1 when the folder cannot be queried.
int64_t GetDiskFreeSpace(const String& Folder) {
    struct statvfs st {};
    if (::statvfs(FileSystemName(Folder).c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// O_EXCL makes the call fail on an existing name. Unlinking right after the open removes the name,
// so the data lives only as long as a descriptor is open and is gone after the last close. The
// result is -1 on failure.
THandle CreateDeleteOnCloseFile(const String& FileName) {
    const std::string name = FileSystemName(FileName);
    const THandle fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool ReserveFileSpace(THandle Handle, int64_t Size) {
    // Size 0 or below empties the file; a positive Size allocates blocks from 0 to Size, growing a
    // shorter file but leaving a longer one at its length.
    if (Size <= 0) return ::ftruncate(Handle, 0) == 0;
    return ::posix_fallocate(Handle, 0, Size) == 0;
}

bool ZeroFileRange(THandle Handle, int64_t Offset, int64_t Size) {
    // Punching a hole frees the range's blocks, so it reads as zeros while the size stays; the
    // second call allocates the range again. Both calls must succeed.
    if (Size <= 0) return true;
    return ::fallocate(Handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Offset, Size) == 0 &&
           ::posix_fallocate(Handle, Offset, Size) == 0;
}

void CloseHandle(THandle Handle) {
    // An invalid handle is skipped, so a failed open can be passed here.
    if (Handle != INVALID_HANDLE_VALUE) ::close(Handle);
}

namespace {
// Read and write map to O_RDONLY, O_WRONLY or O_RDWR, with O_RDONLY when neither bit is set.
// Dispositions not listed add no O_CREAT, so the file must already exist. O_CLOEXEC keeps the
// descriptor out of programs started with exec.
int OpenFlags(uint32_t Access, uint32_t Disposition) {
    const bool read = (Access & GENERIC_READ) != 0;
    const bool write = (Access & GENERIC_WRITE) != 0;
    int flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (Disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        break;
    }
    return flags | O_CLOEXEC;
}
} // namespace

// Share mode and attributes are ignored. A disposition outside CREATE_NEW .. TRUNCATE_EXISTING
// sets EINVAL, which GetLastError reports as ERROR_INVALID_PARAMETER.
THandle CreateFileW(const String& FileName, uint32_t Access, uint32_t, uint32_t Disposition,
                    uint32_t) {
    if (Disposition < CREATE_NEW || Disposition > TRUNCATE_EXISTING) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    const THandle fd = OpenFileHandle(FileName, OpenFlags(Access, Disposition));
    if (fd < 0) return INVALID_HANDLE_VALUE;
    struct stat st {};
    // A directory can be opened read-only, so it is rejected after the open. The descriptor is
    // closed before errno is set, so close cannot overwrite EISDIR, which GetLastError turns into
    // ERROR_ACCESS_DENIED.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return INVALID_HANDLE_VALUE;
    }
    return fd;
}

// Translates the calling thread's current errno, so it must run before any later call changes
// errno; any code not listed gives ERROR_GEN_FAILURE.
uint32_t GetLastError() {
    switch (errno) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

void Sleep(uint32_t Milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

void AdviseLargePages(void* Block, size_t Bytes) {
    // 2 MiB, the large-page size this file works with.
    constexpr uintptr_t LargePage = uintptr_t{2} << 20;
    if (Block == nullptr) return;
    const auto start = reinterpret_cast<uintptr_t>(Block);
    // Only the whole large pages inside the block are advised. A block at 1 MiB of 5 MiB gives
    // first 2 MiB and last 6 MiB, so 4 MiB are advised; a block smaller than that span gives last
    // <= first and nothing.
    const uintptr_t first = (start + LargePage - 1) & ~(LargePage - 1);
    const uintptr_t last = (start + Bytes) & ~(LargePage - 1);
    // Only a hint: where the kernel has no large pages the block keeps its small ones.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

constexpr size_t LargePageBytes = size_t{2} << 20;

// The bytes MapLargePageBlock maps for a block of Bytes: whole large pages; 0 when they overflow.
size_t LargePageSpan(size_t Bytes) {
    // Leaves room for the rounding and the extra large page MapLargePageBlock adds. Bytes 0 also
    // give 0, and 3 MiB round up to 4 MiB.
    if (Bytes > SIZE_MAX - 2 * LargePageBytes) return 0;
    return (Bytes + LargePageBytes - 1) & ~(LargePageBytes - 1);
}

} // namespace

// Maps one large page more than the span so a 2 MiB boundary falls inside, then unmaps the head
// before it and the tail after first + span. With span 4 MiB and a mapping 1 MiB past a boundary,
// 1 MiB goes at each end. A span of 0 or a failed map gives nullptr.
void* MapLargePageBlock(size_t Bytes) {
    const size_t span = LargePageSpan(Bytes);
    if (span == 0) return nullptr;
    // A large page more than the span, cut to the span from the first boundary inside.
    void* map = mmap(nullptr, span + LargePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(map);
    const uintptr_t first = (start + LargePageBytes - 1) & ~(LargePageBytes - 1);
    if (first > start) munmap(map, first - start);
    const uintptr_t end = start + span + LargePageBytes;
    if (end > first + span) munmap(reinterpret_cast<void*>(first + span), end - first - span);
    madvise(reinterpret_cast<void*>(first), span, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(first);
}

// Recomputes the span from Bytes, so Bytes must equal the value given to MapLargePageBlock.
void UnmapLargePageBlock(void* Block, size_t Bytes) {
    if (Block != nullptr) munmap(Block, LargePageSpan(Bytes));
}

// For private anonymous memory, MADV_DONTNEED drops the whole pages, which read as zero on the
// next touch, and only the partial pages at the ends are cleared by memset. With 4096-byte pages,
// a block at 0x1010 of 0x3000 bytes clears 0xFF0 bytes at the head and 0x10 at the tail and drops
// 0x2000.
void ZeroPrivateMemory(void* Block, size_t Bytes) {
    if (Block == nullptr || Bytes == 0) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(Block);
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t last = (start + Bytes) & ~(page - 1);
    // With no whole page inside the block, or when the advice fails, the whole block is cleared by
    // memset instead.
    if (last <= first ||
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(Block, 0, Bytes);
        return;
    }
    std::memset(Block, 0, first - start);
    std::memset(reinterpret_cast<void*>(last), 0, start + Bytes - last);
}

void ReturnFreedMemory() {
#ifdef __GLIBC__
    // The first trim sets the C library's allocator up when no allocation did (under the
    // sanitizers, whose allocator serves every block), and two threads' first trims at once would
    // race there: one walking the bins the other is still setting up. The first goes alone.
    static std::once_flag first;
    std::call_once(first, [] { malloc_trim(0); });
    // Every call trims, including the first, which thus trims twice; outside glibc the call does
    // nothing.
    malloc_trim(0);
#endif
}

int32_t GetCurrentProcessorNumber() {
    // sched_getcpu gives -1 on failure, and the answer can be out of date as soon as it returns.
    return sched_getcpu();
}

// Bit n is set for each allowed processor n below 64, so processors 0, 2 and 3 give 13; processors
// from 64 up are dropped, and a failed query gives 0.
uint64_t GetThreadProcessors() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    uint64_t mask = 0;
    for (int n = 0; n < 64 && n < CPU_SETSIZE; ++n)
        if (CPU_ISSET(n, &allowed)) mask |= uint64_t{1} << n;
    return mask;
}

namespace {

// The lines of a small text file (a kernel file reads as its whole content); none when it
// cannot be read.
std::vector<std::string> FileLines(const std::string& Name) {
    std::vector<std::string> lines;
    // An unreadable file leaves the stream failed, so the loop does not run.
    std::ifstream in(Name);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Adjacent separators give empty fields: "a::b" splits into "a", "" and "b"; there is always at
// least one field.
std::vector<std::string> Fields(const std::string& Line, char Separator) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at; (at = Line.find(Separator, from)) != std::string::npos; from = at + 1)
        fields.push_back(Line.substr(from, at - from));
    fields.push_back(Line.substr(from));
    return fields;
}

bool Lists(const std::string& CommaList, const std::string& Name) {
    // Exact item match: "cpu,cpuacct" lists "cpu", "cpuacct" alone does not.
    for (const std::string& item : Fields(CommaList, ','))
        if (item == Name) return true;
    return false;
}

// Whole processors for Quota microseconds of every Period; 0 for no limit.
int32_t ProcessorsOfQuota(int64_t Quota, int64_t Period) {
    if (Quota <= 0 || Period <= 0) return 0;
    // Rounds up: quota 150000 with period 100000 gives 2 processors; a quota of -1 gives 0.
    return static_cast<int32_t>(std::min<int64_t>((Quota + Period - 1) / Period, INT32_MAX));
}

// The limit set in one group's folder: "max PERIOD" or "QUOTA PERIOD" in cpu.max of the unified
// hierarchy, cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us in the older one.
int32_t GroupLimit(const std::string& Folder, bool Unified) {
    long long quota = -1, period = 0;
    if (Unified) {
        const std::vector<std::string> max = FileLines(Folder + "/cpu.max");
        // "max 100000" fails the "%lld" conversion of its first field, so an unlimited group gives
        // 0 here.
        if (max.empty() || std::sscanf(max[0].c_str(), "%lld %lld", &quota, &period) != 2)
            return 0;
    } else {
        const std::vector<std::string> q = FileLines(Folder + "/cpu.cfs_quota_us");
        const std::vector<std::string> p = FileLines(Folder + "/cpu.cfs_period_us");
        if (q.empty() || p.empty() || std::sscanf(q[0].c_str(), "%lld", &quota) != 1 ||
            std::sscanf(p[0].c_str(), "%lld", &period) != 1)
            return 0;
    }
    return ProcessorsOfQuota(quota, period);
}

// The tightest limit of the group at Path (as the group list names it) and of its parents up
// to the hierarchy's mount, where MountRoot of the hierarchy is mounted at MountPoint.
int32_t HierarchyLimit(const std::string& MountRoot, const std::string& MountPoint,
                       std::string Path, bool Unified) {
    // Inside a group namespace the list names groups from the mounted root already.
    if (MountRoot != "/" && Path.starts_with(MountRoot)) Path = Path.substr(MountRoot.size());
    int32_t limit = 0;
    for (;;) {
        // Walks up one folder at a time: "/a/b", then "/a", then "", which is the mount point
        // itself; "/" likewise maps to the mount point and ends the walk.
        const int32_t own = GroupLimit(MountPoint + (Path == "/" ? "" : Path), Unified);
        // 0 means no limit at that level; the smallest positive limit wins.
        if (own > 0 && (limit == 0 || own < limit)) limit = own;
        if (Path.empty() || Path == "/") return limit;
        Path = Path.substr(0, Path.rfind('/'));
    }
}

} // namespace

int32_t CgroupProcessorLimit(const std::string& MountInfo, const std::string& Cgroup) {
    // The group of the process in each hierarchy: "ID:CONTROLLERS:PATH", ID 0 and no
    // controllers for the unified one.
    std::string unifiedPath, cpuPath;
    for (const std::string& line : FileLines(Cgroup)) {
        const std::vector<std::string> f = Fields(line, ':');
        if (f.size() < 3) continue;
        // The path is taken from the line itself after the first two colons, so a colon inside the
        // path survives the split; "4:cpu,cpuacct:/docker/abc" gives "/docker/abc".
        const std::string path = line.substr(f[0].size() + f[1].size() + 2);
        // "0::/user.slice" is the unified hierarchy's line.
        if (f[0] == "0" && f[1].empty())
            unifiedPath = path;
        else if (Lists(f[1], "cpu"))
            cpuPath = path;
    }
    // A mount: "ID PARENT DEV ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS".
    int32_t limit = 0;
    for (const std::string& line : FileLines(MountInfo)) {
        const std::vector<std::string> f = Fields(line, ' ');
        // The count of optional fields varies, so the type is found relative to the "-" separator.
        const auto dash = std::find(f.begin(), f.end(), "-");
        // At least the dash, type, source and superoptions must follow; without a dash the
        // distance is 0 and the line is skipped. For the older hierarchy the superoptions name its
        // controllers, e.g. "rw,cpu,cpuacct".
        if (f.size() < 5 || f.end() - dash < 4) continue;
        const std::string& type = dash[1];
        int32_t own = 0;
        if (type == "cgroup2" && !unifiedPath.empty())
            own = HierarchyLimit(f[3], f[4], unifiedPath, true);
        else if (type == "cgroup" && !cpuPath.empty() && Lists(dash[3], "cpu"))
            own = HierarchyLimit(f[3], f[4], cpuPath, false);
        // Across all matching mounts the smallest positive limit is kept; 0 when none has one.
        if (own > 0 && (limit == 0 || own < limit)) limit = own;
    }
    return limit;
}

int32_t GetUsableProcessorCount() {
    // The group limit is read once per process, while the affinity mask is read on every call.
    static const int32_t groupLimit = CgroupProcessorLimit("/proc/self/mountinfo", "/proc/self/cgroup");
    cpu_set_t allowed;
    int32_t count = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int32_t>(std::thread::hardware_concurrency());
    if (groupLimit > 0) count = std::min(count, groupLimit);
    return std::max(count, 1);
}

bool MoveToProcessor(int32_t Processor) {
    cpu_set_t allowed;
    // The processor must be in range and in the thread's allowed mask, or nothing changes.
    if (Processor < 0 || Processor >= CPU_SETSIZE ||
        sched_getaffinity(0, sizeof allowed, &allowed) != 0 || !CPU_ISSET(Processor, &allowed))
        return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(Processor, &one);
    // Setting a one-processor mask moves the calling thread onto it; the old mask is put back at
    // once, and only the first call's result is reported.
    const bool moved = sched_setaffinity(0, sizeof one, &one) == 0;
    sched_setaffinity(0, sizeof allowed, &allowed);
    return moved;
}

double GetThreadCpuMs() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    // 1 s and 500000 ns give 1000.5 ms; a failed clock read gives 0.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

int32_t GetRunnableThreads() {
    // The fourth field of the load line: runnable threads, a slash, all threads.
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    // At most 127 bytes are read, leaving room for the terminator sscanf needs; "0.50 0.40 0.30
    // 3/512 12345" gives 3, and any failure gives -1.
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = 0;
    int32_t runnable = -1;
    if (std::sscanf(text, "%*s %*s %*s %d/", &runnable) != 1) return -1;
    return runnable;
}

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator) {
    if (Denominator == 0) return -1;
    // The product is taken in 64 bits so it cannot overflow before the division.
    const int64_t product = static_cast<int64_t>(Number) * Numerator;
    const int64_t d = Denominator;
    const bool negative = (product < 0) != (d < 0);
    // Rounds half away from zero: MulDiv(5, 3, 2) gives (15 + 1) / 2 = 8, and MulDiv(-5, 3, 2)
    // gives -8. A zero denominator or a result outside int32_t gives -1.
    const int64_t magnitude =
        ((product < 0 ? -product : product) + (d < 0 ? -d : d) / 2) / (d < 0 ? -d : d);
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN) return -1;
    return static_cast<int32_t>(result);
}

const char16_t* StrStrIW(const char16_t* First, const char16_t* Srch) {
    // Both strings are read up to their terminating zero; a null pointer or an empty needle gives
    // nullptr, and a match returns a pointer into First.
    if (First == nullptr || Srch == nullptr || *Srch == 0) return nullptr;
    const qsizetype at = QStringView(First).indexOf(QStringView(Srch), 0, Qt::CaseInsensitive);
    return at < 0 ? nullptr : First + at;
}

HMODULE LoadLibraryW(const String& FileName) {
    if (FileName.empty()) return nullptr;
    // RTLD_NOW resolves every symbol at load, so a missing one fails here, and RTLD_LOCAL keeps
    // the library's symbols out of the global scope.
    return dlopen(Utf8FromStr(FileName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool FreeLibrary(HMODULE Module) {
    // A null module gives false without calling dlclose.
    return Module != nullptr && dlclose(Module) == 0;
}

bool StrToIntExW(const String& Text, uint32_t Flags, int32_t* Value) {
    size_t i = 0;
    while (i < Text.size() && (Text[i] == u' ' || Text[i] == u'\t'))
        ++i;
    const bool negative = i < Text.size() && Text[i] == u'-';
    if (negative) ++i;
    int base = 10;
    // Leading spaces and tabs and one '-' are skipped; the 0x prefix counts only with
    // STIF_SUPPORT_HEX, so "0x" alone has no digits and fails.
    if ((Flags & STIF_SUPPORT_HEX) != 0 && i + 1 < Text.size() && Text[i] == u'0' &&
        (Text[i + 1] == u'x' || Text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    int64_t result = 0;
    size_t digits = 0;
    for (; i < Text.size(); ++i, ++digits) {
        const char16_t c = Text[i];
        int d = -1;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        // Parsing stops at the first character that is not a digit, so trailing text is ignored.
        if (d < 0) break;
        result = result * base + d;
        // Hex may reach 0xFFFFFFFF and decimal 0x80000000, which lets "-2147483648" through; a
        // positive 2147483648 is then rejected below.
        if (result > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{0x80000000})) return false;
    }
    if (digits == 0) return false;
    if (negative) result = -result;
    if (base == 10 && result > INT32_MAX) return false;
    *Value = static_cast<int32_t>(static_cast<uint32_t>(result));
    return true;
}

// The whole source is read into memory, then written and committed through TSafeFileStream; an
// existing target with FailIfExists, an unreadable source, a read error or an EStreamError from
// any write step gives false.
bool CopyFileW(const String& ExistingFileName, const String& NewFileName, bool FailIfExists) {
    if (FailIfExists && FileExists(NewFileName)) return false;
    std::ifstream in(FileSystemName(ExistingFileName), std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    try {
        TSafeFileStream out(NewFileName);
        out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        out.Commit();
    } catch (const EStreamError&) {
        return false;
    }
    return true;
}

String GetModuleFileNameW() {
    char path[4096];
    // readlink writes no terminator, so its length n builds the string; a failure gives an empty
    // one.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? StrFromFileSystemName(std::string_view(path, static_cast<size_t>(n))) : String();
}

std::vector<String> CommandLineToArgvW() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<String> arguments;
    std::string argument;
    // The kernel ends each argument with a zero byte, so getline splits on it; the first entry is
    // the program name as it was started.
    while (std::getline(in, argument, '\0'))
        arguments.push_back(StrFromFileSystemName(argument));
    return arguments;
}

namespace {
// The locale of messages: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::string MessagesLocale() {
    // LC_ALL overrides LC_MESSAGES, which overrides LANG; none set gives an empty string.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return std::string();
}

// The language part of a locale name "language_TERRITORY.codeset@modifier".
std::string LocaleLanguage(const std::string& Locale) {
    // "pt_BR.UTF-8" gives "pt", "C.UTF-8" gives "C", and a name without separators is returned
    // whole.
    return Locale.substr(0, Locale.find_first_of("_.@"));
}

// The territory part of a locale name; empty when it has none.
std::string LocaleTerritory(const std::string& Locale) {
    const size_t start = Locale.find('_');
    // "zh_TW.UTF-8" gives "TW" and "de_DE" gives "DE"; a '_' after the codeset or modifier does
    // not count.
    if (start == std::string::npos || start > Locale.find_first_of(".@")) return std::string();
    return Locale.substr(start + 1, Locale.find_first_of(".@", start) - start - 1);
}

struct TLanguageId {
    std::u16string_view Iso;
    int32_t Id;
};
// Windows primary language ids of the ISO 639 codes; Serbian and Bosnian share Croatian's id and
// the Norwegian variants one id, as on Windows.
constexpr TLanguageId LanguageIds[] = {
    {u"ar", 0x01}, {u"bg", 0x02}, {u"ca", 0x03}, {u"zh", 0x04}, {u"cs", 0x05}, {u"da", 0x06},
    {u"de", 0x07}, {u"el", 0x08}, {u"en", 0x09}, {u"es", 0x0A}, {u"fi", 0x0B}, {u"fr", 0x0C},
    {u"he", 0x0D}, {u"hu", 0x0E}, {u"is", 0x0F}, {u"it", 0x10}, {u"ja", 0x11}, {u"ko", 0x12},
    {u"nl", 0x13}, {u"nb", 0x14}, {u"nn", 0x14}, {u"no", 0x14}, {u"pl", 0x15}, {u"pt", 0x16},
    {u"rm", 0x17}, {u"ro", 0x18}, {u"ru", 0x19}, {u"hr", 0x1A}, {u"sr", 0x1A}, {u"bs", 0x1A},
    {u"sk", 0x1B}, {u"sq", 0x1C}, {u"sv", 0x1D}, {u"th", 0x1E}, {u"tr", 0x1F}, {u"ur", 0x20},
    {u"id", 0x21}, {u"uk", 0x22}, {u"be", 0x23}, {u"sl", 0x24}, {u"et", 0x25}, {u"lv", 0x26},
    {u"lt", 0x27}, {u"tg", 0x28}, {u"fa", 0x29}, {u"vi", 0x2A}, {u"hy", 0x2B}, {u"az", 0x2C},
    {u"eu", 0x2D}};

int32_t PrimaryLanguageId(const String& Language) {
    // Linear, exact match, so the language must already be lowercase, as GetLocaleInfoW makes it;
    // an unknown code gives LANG_NEUTRAL.
    for (const TLanguageId& entry : LanguageIds)
        if (entry.Iso == Language) return entry.Id;
    return LANG_NEUTRAL;
}

// Chinese variants by territory; a territory not listed gives SUBLANG_NEUTRAL.
int32_t ChineseSubLanguageId(const std::string& Territory) {
    if (Territory == "TW") return SUBLANG_CHINESE_TRADITIONAL;
    if (Territory == "CN") return SUBLANG_CHINESE_SIMPLIFIED;
    if (Territory == "HK") return SUBLANG_CHINESE_HONGKONG;
    if (Territory == "SG") return SUBLANG_CHINESE_SINGAPORE;
    if (Territory == "MO") return SUBLANG_CHINESE_MACAU;
    return SUBLANG_NEUTRAL;
}
} // namespace

// The locale id is ignored, and only LOCALE_SISO639LANGNAME is answered; other types give an empty
// string. "de_DE.UTF-8" gives "de", while an unset, C or POSIX locale gives "en".
String GetLocaleInfoW(uint32_t, uint32_t Type) {
    if (Type != LOCALE_SISO639LANGNAME) return String();
    const std::string language = LocaleLanguage(MessagesLocale());
    if (language.empty() || language == "C" || language == "POSIX") return u"en";
    return LowerCase(StrFromUtf8(language));
}

// The territory matters only for Chinese: "zh_TW.UTF-8" gives SUBLANG_CHINESE_TRADITIONAL, "fr_FR"
// gives id 0x0C with SUBLANG_DEFAULT, and an unlisted language gives the neutral pair.
TSysLocale SysLocale() {
    const int32_t primary =
        PrimaryLanguageId(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME));
    if (primary == LANG_NEUTRAL) return {LANG_NEUTRAL, SUBLANG_NEUTRAL};
    if (primary == LANG_CHINESE)
        return {primary, ChineseSubLanguageId(LocaleTerritory(MessagesLocale()))};
    return {primary, SUBLANG_DEFAULT};
}
