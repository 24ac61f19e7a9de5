// Exceptions with their messages, and the file-system helpers the library uses.
#pragma once

#include "platform/rtl/System.h"

#include <exception>
#include <vector>

// Base of every exception the system raises; Message is the literal text.
class Exception : public std::exception {
public:
    explicit Exception(String Msg);
    const String& Message() const { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    String FMessage;
    std::string FUtf8;
};

class EInOutError : public Exception {
public:
    using Exception::Exception;
};
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};
class EListError : public Exception {
public:
    using Exception::Exception;
};
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};
// "Cannot assign a <class> to a <class>": an object that cannot take another's content.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Upper-case hexadecimal digits of Value, at least Digits of them.
String IntToHex(uint64_t Value, int Digits);
String IntToStr(int64_t Value);

// The system's text for an error code (an errno value here).
String SysErrorMessage(int32_t Code);

// File names are UTF-16 in the library and bytes, mostly UTF-8, on the file system. A name read
// from the file system keeps every byte that is not part of well-formed UTF-8 as a lone
// surrogate U+DC80..U+DCFF (the byte's value + 0xDC00), so that FileSystemName gives the very
// bytes back and the name reaches the same file again.
String StrFromFileSystemName(std::string_view Name);
std::string FileSystemName(const String& FileName);
// A file name for showing: the kept bytes of a name that is not UTF-8 as U+FFFD.
String DisplayFileName(const String& FileName);
// open(2) on FileName that never waits: a FIFO or device node carrying a picture's name opens at
// once (a FIFO without a writer then reads as empty) instead of stalling the caller for good.
int OpenFileHandle(const String& FileName, int Flags, int Mode = 0666);
// Writes all Size bytes of Data to the open file Handle, going on after short writes and
// interruptions; false (errno set) on any error.
bool WriteAll(int Handle, const char* Data, size_t Size);

bool FileExists(const String& FileName);
bool DirectoryExists(const String& Path);
// What the file system says of a file (links followed): its size, the times of its last write
// and of its last status change (nanoseconds since 1970), its device and inode number. A file replaced
// by another of the same size and write time (a copy that keeps the times, a rename over it)
// still differs in its change time or its inode.
struct TFileStatus {
    int64_t Size = 0;
    int64_t WriteTime = 0;
    int64_t ChangeTime = 0;
    uint64_t Inode = 0;
    uint64_t Device = 0;
    bool operator==(const TFileStatus&) const = default;
};
// False when FileName cannot be looked at.
bool GetFileStatus(const String& FileName, TFileStatus& Status);
bool DeleteFile(const String& FileName);
// Creates one folder (its parent must exist); false when it cannot be created.
bool CreateDir(const String& Path);
// Absolute form of a file name, relative names resolved against the working folder.
String ExpandFileName(const String& FileName);
// The folder part of FileName up to and including its last separator; "" without one.
String ExtractFilePath(const String& FileName);
// The name part of FileName after its last separator; all of it without one.
String ExtractFileName(const String& FileName);
// Names (without the folder) of the files in Folder, read in one pass, whose extension (from the
// last dot) is one of Extensions (".lang"), compared without regard to case. Folders are left
// out; links count by what they point to. In the folder's own order; empty when Folder cannot be
// read.
std::vector<String> FindFiles(const String& Folder, const std::vector<String>& Extensions);
String IncludeTrailingPathDelimiter(const String& Path);

constexpr char16_t PathDelim = u'/';

// Days since 30 December 1899, the time of day as the fraction.
using TDateTime = double;
// The local date and time, and the local date alone (no fraction).
TDateTime Now();
TDateTime Date();
// The date and time of a civil date and time of day (proleptic Gregorian calendar).
TDateTime EncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
                         int32_t Second, int32_t Millisecond);
// "yyyy-mm-dd hh:nn:ss"; the time is left out when Value has no fraction.
String DateTimeToStr(TDateTime Value);
// The date part as "yyyy-mm-dd" and the time of day as "hh:nn:ss" (seconds truncated).
String DateToStr(TDateTime Value);
String TimeToStr(TDateTime Value);
