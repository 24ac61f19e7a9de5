// Exceptions and file-system helpers over POSIX.
#include "platform/rtl/SysUtils.h"

#include "platform/rtl/TextUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// FUtf8 is built from FMessage, which the header declares first. It lives as long as the
// exception, so the pointer that what() returns stays valid.
Exception::Exception(String Msg) : FMessage(std::move(Msg)), FUtf8(Utf8FromStr(FMessage)) {}

// Digits are added from the lowest nibble up. The do-while gives "0" for zero, and the padding
// adds digits but never removes any: 0xAB with Digits 4 gives "00AB".
String IntToHex(uint64_t Value, int Digits) {
    static const char16_t hex[] = u"0123456789ABCDEF";
    String out;
    do {
        out.insert(out.begin(), hex[Value & 0xF]);
        Value >>= 4;
    } while (Value != 0);
    while (static_cast<int>(out.size()) < Digits)
        out.insert(out.begin(), u'0');
    return out;
}

String IntToStr(int64_t Value) {
    return StrFromAnsi(std::to_string(Value));
}

String SysErrorMessage(int32_t Code) {
    return StrFromUtf8(std::strerror(Code));
}

namespace {

// Lone surrogates U+DC80..U+DCFF stand for the bytes 0x80..0xFF of a name that are not UTF-8.
// The same units after a high surrogate are the low half of a character past U+FFFF (U+1F480 to
// U+1F4FF and the like, many emoji among them), not kept bytes.
constexpr char16_t KeptByteBase = 0xDC00;

// A unit in DC80..DCFF right after a high surrogate is half of a pair. For example, D83D DC80 is
// U+1F480, not a kept byte 0x80.
bool IsKeptByte(std::u16string_view Text, size_t At) {
    const char16_t c = Text[At];
    return c >= KeptByteBase + 0x80 && c <= KeptByteBase + 0xFF &&
           !(At > 0 && Text[At - 1] >= 0xD800 && Text[At - 1] <= 0xDBFF);
}

// The length of the well-formed UTF-8 sequence at Text[At] (no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0 when the byte there starts none.
size_t Utf8SequenceLength(std::string_view Text, size_t At) {
    const auto byte = [&](size_t K) { return static_cast<unsigned char>(Text[At + K]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // These bounds turn away malformed forms. E0 needs A0 or more to exclude overlong forms, ED
    // stops at 9F to exclude surrogates, F0 needs 90 or more, and F4 stops at 8F to stay at or
    // below U+10FFFF. C0, C1 and F5 and above fall to the else branch.
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is checked before reading the following bytes. A sequence cut off by the end of
    // the name, such as E2 82, gives 0, so its lead byte is kept as a byte.
    if (At + length > Text.size() || byte(1) < low || byte(1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    return length;
}

} // namespace

String StrFromFileSystemName(std::string_view Name) {
    String out;
    out.reserve(Name.size());
    // Bytes 61 FF 62 become u"a", U+DCFF, u"b". Each byte that starts no valid sequence is kept
    // alone, and scanning goes on from the next byte.
    for (size_t i = 0; i < Name.size();) {
        const size_t length = Utf8SequenceLength(Name, i);
        if (length == 0) {
            out.push_back(
                static_cast<char16_t>(KeptByteBase + static_cast<unsigned char>(Name[i])));
            ++i;
            continue;
        }
        out += StrFromUtf8(Name.substr(i, length));
        i += length;
    }
    return out;
}

std::string FileSystemName(const String& FileName) {
    std::string out;
    out.reserve(FileName.size());
    size_t start = 0;
    // Runs of ordinary units between kept bytes are converted as a whole. The extra pass with i
    // equal to the size writes out the last run.
    for (size_t i = 0; i <= FileName.size(); ++i) {
        if (i < FileName.size() && !IsKeptByte(FileName, i)) continue;
        out += Utf8FromStr(std::u16string_view(FileName).substr(start, i - start));
        if (i < FileName.size()) out.push_back(static_cast<char>(FileName[i] - KeptByteBase));
        start = i + 1;
    }
    return out;
}

String DisplayFileName(const String& FileName) {
    String out = FileName;
    for (size_t i = 0; i < out.size(); ++i)
        if (IsKeptByte(FileName, i)) out[i] = 0xFFFD;
    return out;
}

// O_NONBLOCK is always added so that open itself cannot wait. It is cleared afterwards unless the
// caller asked for it, so reads on the handle then wait as usual.
int OpenFileHandle(const String& FileName, int Flags, int Mode) {
    const int fd = ::open(FileSystemName(FileName).c_str(), Flags | O_NONBLOCK, Mode);
    if (fd >= 0 && (Flags & O_NONBLOCK) == 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool WriteAll(int Handle, const char* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t written = ::write(Handle, Data, Size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        Data += written;
        Size -= static_cast<size_t>(written);
    }
    return true;
}

bool FileExists(const String& FileName) {
    struct stat st {};
    // stat follows links, so a link that points nowhere counts as missing.
    return ::stat(FileSystemName(FileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const String& Path) {
    struct stat st {};
    return ::stat(FileSystemName(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetFileStatus(const String& FileName, TFileStatus& Status) {
    struct stat st {};
    if (::stat(FileSystemName(FileName).c_str(), &st) != 0) return false;
    const auto nanoseconds = [](const timespec& Time) {
        return static_cast<int64_t>(Time.tv_sec) * 1000000000 + Time.tv_nsec;
    };
    Status = {static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
              static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
    return true;
}

bool DeleteFile(const String& FileName) {
    return ::unlink(FileSystemName(FileName).c_str()) == 0;
}

bool CreateDir(const String& Path) {
    return ::mkdir(FileSystemName(Path).c_str(), 0777) == 0;
}

String ExpandFileName(const String& FileName) {
    // Only a leading delimiter makes a name absolute. The result is not normalized ("." and ".."
    // stay), and when getcwd fails the name comes back unchanged. In /tmp, "a.txt" gives
    // "/tmp/a.txt".
    if (!FileName.empty() && FileName[0] == PathDelim) return FileName;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return FileName;
    return IncludeTrailingPathDelimiter(StrFromFileSystemName(cwd)) + FileName;
}

String ExtractFilePath(const String& FileName) {
    const size_t slash = FileName.rfind(PathDelim);
    // "dir/a.txt" gives "dir/"; "a.txt" gives "".
    return slash == String::npos ? String() : FileName.substr(0, slash + 1);
}

String ExtractFileName(const String& FileName) {
    return FileName.substr(ExtractFilePath(FileName).size());
}

std::vector<String> FindFiles(const String& Folder, const std::vector<String>& Extensions) {
    std::vector<String> names;
    // An empty Folder means the working folder.
    const String folder = IncludeTrailingPathDelimiter(Folder.empty() ? u"." : Folder);
    DIR* dir = ::opendir(FileSystemName(folder).c_str());
    if (dir == nullptr) return names;
    std::vector<String> wanted;
    for (const String& extension : Extensions)
        wanted.push_back(LowerCase(extension));
    while (const dirent* entry = ::readdir(dir)) {
        const String name = StrFromFileSystemName(entry->d_name);
        // The compared suffix includes the dot, so each entry of Extensions needs a leading dot.
        // "x.tar.gz" is compared as ".gz", and a name with no dot is skipped.
        const size_t dot = name.rfind(u'.');
        if (dot == String::npos ||
            std::find(wanted.begin(), wanted.end(), LowerCase(name.substr(dot))) == wanted.end())
            continue;
        // Every entry but a folder or a pipe counts: special files such as sockets are listed
        // (their reading then fails), a pipe not, since opening it waits for a writer. The entry's
        // type saves a look-up unless it is a link or unknown to the filesystem.
        bool file = entry->d_type != DT_DIR && entry->d_type != DT_FIFO;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            file = ::stat(FileSystemName(folder + name).c_str(), &st) == 0 &&
                   !S_ISDIR(st.st_mode) && !S_ISFIFO(st.st_mode);
        }
        if (file) names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

String IncludeTrailingPathDelimiter(const String& Path) {
    if (Path.empty() || Path.back() == PathDelim) return Path;
    return Path + PathDelim;
}

namespace {
// Days from 30 December 1899 to the civil date (proleptic Gregorian calendar).
int64_t DaysSinceDelphiEpoch(int64_t Year, int64_t Month, int64_t Day) {
    // The year is counted from March, so a leap day falls at its end. For 1970-01-01 this gives y
    // 1969, era 4, yoe 369, doy 306, doe 135080. Then 584388 + 135080 - 719468 = 0, and adding
    // 25569 gives day 25569.
    const int64_t y = Month <= 2 ? Year - 1 : Year;
    // This is floor division by 400, so negative years fall into the earlier era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    constexpr int64_t UnixDaysOfEpoch = -25569; // 1899-12-30 counted from 1970-01-01
    return era * 146097 + doe - 719468 - UnixDaysOfEpoch;
}

// The civil date of a day count from 30 December 1899 (the inverse of DaysSinceDelphiEpoch).
void CivilDate(int64_t Days, int64_t& Year, int64_t& Month, int64_t& Day) {
    // Day 25569 gives z 719468, which the steps below turn back into 1970-01-01.
    const int64_t z = Days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Day = doy - (153 * mp + 2) / 5 + 1;
    Month = mp < 10 ? mp + 3 : mp - 9;
    Year = yoe + era * 400 + (Month <= 2 ? 1 : 0);
}

String TwoDigits(int64_t Value) {
    // Only the tens and units digits are taken: 5 gives "05".
    return String(1, static_cast<char16_t>(u'0' + Value / 10 % 10)) +
           static_cast<char16_t>(u'0' + Value % 10);
}
} // namespace

TDateTime Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The time has whole-second resolution, since std::time gives whole seconds.
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    return static_cast<double>(
               DaysSinceDelphiEpoch(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)) +
           seconds / 86400.0;
}

TDateTime Date() {
    // The cast drops the fraction.
    return static_cast<double>(static_cast<int64_t>(Now()));
}

TDateTime EncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute,
                         int32_t Second, int32_t Millisecond) {
    // The time of day becomes a fraction of 86400000 ms, so 12:00 adds 0.5. Hours of 24 or more
    // carry over into the following days.
    const double milliseconds = ((Hour * 60.0 + Minute) * 60.0 + Second) * 1000.0 + Millisecond;
    return static_cast<double>(DaysSinceDelphiEpoch(Year, Month, Day)) + milliseconds / 86400000.0;
}

String DateTimeToStr(TDateTime Value) {
    // Rounded to whole seconds first, so 23:59:59.6 shows as the next day's midnight; days before
    // the epoch have a negative day part and a positive time of day, as the date type stores them.
    auto days = static_cast<int64_t>(std::floor(Value));
    // For Value -1.25, the day part is -2 and the fraction 0.75 gives 64800 seconds. The result is
    // 1899-12-28 18:00:00.
    auto seconds = static_cast<int64_t>(std::llround((Value - days) * 86400.0));
    days += seconds / 86400;
    seconds %= 86400;
    const TDateTime whole = static_cast<double>(days) + seconds / 86400.0;
    return seconds == 0 ? DateToStr(whole) : DateToStr(whole) + u' ' + TimeToStr(whole);
}

String DateToStr(TDateTime Value) {
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    // floor takes negative values to the earlier day.
    CivilDate(static_cast<int64_t>(std::floor(Value)), year, month, day);
    return StrFromUtf8(std::to_string(year)) + u'-' + TwoDigits(month) + u'-' + TwoDigits(day);
}

String TimeToStr(TDateTime Value) {
    const double fraction = Value - std::floor(Value);
    // The tiny addition lets a fraction that lands just below a whole second, such as 43199.9999
    // for 0.5, still count as that second. The cap keeps the time at 23:59:59 at most.
    const int64_t seconds =
        std::min<int64_t>(static_cast<int64_t>(fraction * 86400.0 + 1e-6), 86399);
    return TwoDigits(seconds / 3600) + u':' + TwoDigits(seconds / 60 % 60) + u':' +
           TwoDigits(seconds % 60);
}
