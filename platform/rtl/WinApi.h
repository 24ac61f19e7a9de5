// The few operating-system services the library asks of Windows, answered from Linux:
// memory status, tick count, version, temporary folder, free disk space and temporary files.
#pragma once

#include "platform/rtl/Classes.h"

#include <string>
#include <vector>

struct MEMORYSTATUSEX {
    uint32_t dwLength = sizeof(MEMORYSTATUSEX);
    uint64_t ullTotalPhys = 0;
    uint64_t ullAvailPhys = 0;
};
// Fills the physical-memory counts; false when they cannot be read.
bool GlobalMemoryStatusEx(MEMORYSTATUSEX* Status);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows counter.
uint32_t GetTickCount();
// The multimedia clock: the same monotonic millisecond count.
uint32_t timeGetTime();

constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOW {
    uint32_t dwOSVersionInfoSize = 276;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 0;
};
// There is no Windows version to report here: always false, so callers take their
// "not recognised" branch.
bool GetVersionExW(OSVERSIONINFOW* Info);

// The system temporary folder ($TMPDIR or /tmp), with a trailing separator.
String GetTempPath();

// Bytes available to this user on the filesystem that holds Folder; -1 when unknown.
int64_t GetDiskFreeSpace(const String& Folder);

// Creates FileName exclusively (never opening or truncating an existing file), removes its name
// at once so the file disappears when the handle closes, and returns the handle, or
// INVALID_HANDLE_VALUE when the file cannot be created.
THandle CreateDeleteOnCloseFile(const String& FileName);
// Reserves Size bytes for the file so later writes inside that size cannot fail for lack of
// space; false when the space cannot be reserved.
bool ReserveFileSpace(THandle Handle, int64_t Size);
// Makes Size bytes of the file from Offset read as zeros without writing them (their blocks are
// given back and reserved again); false when the filesystem cannot.
bool ZeroFileRange(THandle Handle, int64_t Offset, int64_t Size);
void CloseHandle(THandle Handle);

// Opening files by the Windows rules, over POSIX descriptors.
constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t FILE_SHARE_READ = 0x00000001;
constexpr uint32_t FILE_SHARE_WRITE = 0x00000002;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x00000080;

// Opens or creates FileName with the access bits and creation disposition given; folders are
// refused as Windows refuses them. Share is accepted and not enforced: Linux has no mandatory
// locks, so another process may open the file whatever Share says. Flags other than the
// attributes are not used. INVALID_HANDLE_VALUE on failure, with the cause in GetLastError.
THandle CreateFileW(const String& FileName, uint32_t Access, uint32_t Share, uint32_t Disposition,
                    uint32_t Flags);
// The system error code of the calling thread's last failed call, mapped from its errno:
// ERROR_FILE_NOT_FOUND for ENOENT, ERROR_ACCESS_DENIED for EACCES, EPERM and EISDIR, and so on;
// ERROR_GEN_FAILURE for a cause Windows has no code for.
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
uint32_t GetLastError();
void Sleep(uint32_t Milliseconds);

// Asks the kernel to back the block's whole 2 MB spans with large pages where it can. A fresh
// block is otherwise touched one 4 KB page at a time, each page a fault of its own: for the
// rows of a large picture that costs more than decoding it on a virtual machine. Call it before
// the block is first written; a block without a whole span is left as it is.
void AdviseLargePages(void* Block, size_t Bytes);

// A block of Bytes of fresh zero pages, private to the process, that starts on a 2 MB boundary
// and is mapped to the end of its last 2 MB span, advised to large pages: its first and last
// spans can be large pages too, where a block at any address keeps small pages up to its first
// boundary and after its last (up to 1,022 faults of their own). Nil when the memory cannot be
// had. Given back with UnmapLargePageBlock and the same Bytes.
void* MapLargePageBlock(size_t Bytes);
void UnmapLargePageBlock(void* Block, size_t Bytes);

// Sets Bytes at Block, memory of this process alone (not shared with another process), to zero
// without a pass over it: the whole pages inside are given back to the system, which gives fresh
// zero pages at their next touch, and only the parts of pages at the two ends are cleared. A
// large block that may hold an earlier picture is so cleared in the time a few pages take,
// instead of a pass that faults in and writes every page.
void ZeroPrivateMemory(void* Block, size_t Bytes);

// Gives the memory freed in the process's heaps back to the system, the heap of each thread
// included: the allocator otherwise keeps it for the next request of the thread that freed it.
void ReturnFreedMemory();

// The processor the calling thread runs on, or -1 when the system cannot tell.
int32_t GetCurrentProcessorNumber();
// The processors the calling thread may run on, bit N for processor N (the first 64 only).
uint64_t GetThreadProcessors();
// How many processors the calling thread may keep busy: those its affinity allows, fewer when
// the process's control group limits its processor time; at least 1. The group's limit is read
// once per process.
int32_t GetUsableProcessorCount();
// The whole processors' worth of time the control group of the process may use (its quota over
// its period, rounded up; the tightest of its own group and of the groups above it), found
// through the mount table MountInfo and the group list Cgroup (the formats of
// /proc/self/mountinfo and /proc/self/cgroup, either hierarchy); 0 when no limit is set.
int32_t CgroupProcessorLimit(const std::string& MountInfo, const std::string& Cgroup);
// Moves the calling thread onto Processor at once and leaves it free to run anywhere it could
// before: the scheduler keeps a running thread where it is until it next balances the load.
// False when the thread may not run there.
bool MoveToProcessor(int32_t Processor);
// The processor time the calling thread has used, in milliseconds: unlike the clock it does not
// run on while the thread waits for a processor.
double GetThreadCpuMs();
// The threads of the whole system that run or wait for a processor at this moment, the caller
// included, or -1 when the system cannot tell.
int32_t GetRunnableThreads();
// The id of the calling process; a child forked from it has another.
uint32_t GetCurrentProcessId();

// Number * Numerator / Denominator, computed in 64 bits and rounded half away from zero; -1 when
// Denominator is 0 or the result does not fit in 32 bits.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);

// A loaded shared library; nil for none.
using HMODULE = void*;
// Loads a shared library by file name (a bare name is searched as the dynamic loader searches);
// nil when it cannot be loaded. Each successful load is balanced by one FreeLibrary.
HMODULE LoadLibraryW(const String& FileName);
// Drops one load of the library; false for nil or when the loader refuses.
bool FreeLibrary(HMODULE Module);

// Integer parsing of the shell's light-weight utilities: leading blanks, an optional minus sign,
// then decimal digits, or with STIF_SUPPORT_HEX also "0x" and hexadecimal digits; parsing stops at
// the first other character. False (Value untouched) without a digit or beyond 32 bits.
constexpr uint32_t STIF_DEFAULT = 0;
constexpr uint32_t STIF_SUPPORT_HEX = 1;
bool StrToIntExW(const String& Text, uint32_t Flags, int32_t* Value);

// The first place in First where Srch stands, compared without regard to case (Unicode case
// folding); nil when it is not there or Srch is empty.
const char16_t* StrStrIW(const char16_t* First, const char16_t* Srch);

// Copies a file. With FailIfExists an existing NewFileName is kept and false returned; the copy
// appears under its name only once it is whole.
bool CopyFileW(const String& ExistingFileName, const String& NewFileName, bool FailIfExists);

// The full path of the running program ("" when it cannot be found).
String GetModuleFileNameW();

// The process's command line split into its elements, the program first (each argument as the
// process received it, decoded from UTF-8); empty when it cannot be read.
std::vector<String> CommandLineToArgvW();

// The user's language as a lower-case ISO 639 code ("de"), from the locale of messages
// (LC_ALL, LC_MESSAGES, LANG in that order); "en" for the C and POSIX locales or none. Only
// LOCALE_SISO639LANGNAME is answered; other types give "".
constexpr uint32_t LOCALE_USER_DEFAULT = 0x0400;
constexpr uint32_t LOCALE_SISO639LANGNAME = 0x0059;
String GetLocaleInfoW(uint32_t Locale, uint32_t Type);

// The user's language as Windows language ids, from the same locale of messages. PriLangID is the
// primary language: English (0x09) for the C and POSIX locales or none, LANG_NEUTRAL for a
// language without a Windows id here. SubLangID tells only the Chinese variants apart, by territory
// (none or another gives SUBLANG_NEUTRAL); other languages report SUBLANG_DEFAULT.
constexpr int32_t LANG_NEUTRAL = 0x00;
constexpr int32_t LANG_CHINESE = 0x04;
constexpr int32_t SUBLANG_NEUTRAL = 0x00;
constexpr int32_t SUBLANG_DEFAULT = 0x01;
constexpr int32_t SUBLANG_CHINESE_TRADITIONAL = 0x01; // Taiwan
constexpr int32_t SUBLANG_CHINESE_SIMPLIFIED = 0x02;  // China
constexpr int32_t SUBLANG_CHINESE_HONGKONG = 0x03;
constexpr int32_t SUBLANG_CHINESE_SINGAPORE = 0x04;
constexpr int32_t SUBLANG_CHINESE_MACAU = 0x05;
struct TSysLocale {
    int32_t PriLangID = LANG_NEUTRAL;
    int32_t SubLangID = SUBLANG_NEUTRAL;
};
TSysLocale SysLocale();
