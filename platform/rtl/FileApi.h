// Files and folders by the Windows rules over POSIX: attributes, find data, file times, sizes and
// walks over folder trees. Links are never followed: an entry is what lstat says it is.
#pragma once

#include "platform/rtl/Classes.h"

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// 100-nanosecond ticks since 1 January 1601 (UTC, or local time after FileTimeToLocalFileTime).
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// What a search tells of one entry. The creation time is the birth time where the file system
// keeps one, else the modification time.
struct WIN32_FIND_DATAW {
    uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    String cFileName;
};

// Attributes from lstat: directory; read-only when the caller may not write the entry; hidden
// for names beginning with a dot; archive for regular files; system for devices, sockets and
// FIFOs; a symbolic link is a reparse point (a directory too when it leads to one).
// INVALID_FILE_ATTRIBUTES when nothing is there.
uint32_t GetFileAttributesW(const String& FileName);

// A running search over a folder's entries; nil stands for a failed search.
struct TFindSearch;
using HFIND = TFindSearch*;
// FileName is a folder path followed by a name that may hold the wildcards "*" and "?" ("*.*"
// matches every name, as on Windows); a name without wildcards finds that entry alone. A
// wildcard search lists "." and ".." too. Nil when the folder cannot be read or nothing
// matches.
HFIND FindFirstFileW(const String& FileName, WIN32_FIND_DATAW* Data);
bool FindNextFileW(HFIND Search, WIN32_FIND_DATAW* Data);
void FindClose(HFIND Search);

bool GetFileSizeEx(THandle File, int64_t* Size);
bool GetFileTime(THandle File, FILETIME* Creation, FILETIME* LastAccess, FILETIME* LastWrite);
// Sets the times given (nil ones stay). Linux keeps no settable creation time, so Creation is
// not used.
bool SetFileTime(THandle File, const FILETIME* Creation, const FILETIME* LastAccess,
                 const FILETIME* LastWrite);
// -1, 0 or 1 as A is earlier than, equal to or later than B.
int32_t CompareFileTime(const FILETIME* A, const FILETIME* B);
// Shifts by the local zone's offset at that instant (daylight saving included).
bool FileTimeToLocalFileTime(const FILETIME* FileTime, FILETIME* LocalFileTime);
bool FileTimeToSystemTime(const FILETIME* FileTime, SYSTEMTIME* SystemTime);
TDateTime SystemTimeToDateTime(const SYSTEMTIME& SystemTime);

// Counts the regular files in Folder and all its subfolders and sums their sizes. The walk goes
// by descriptors (openat, fstatat), never follows a symbolic link and never changes the current
// directory; a subfolder that cannot be read is skipped. False when Folder cannot be opened.
bool SumFolderFiles(const String& Folder, int64_t* Count, int64_t* Size);
