// Shell helpers: checksums against zlib, file helpers against stat and touch, local times under a
// fixed zone, the folder walks against find, running programs and the file manager's property
// sheet on a private bus.
#include "components/SVShellUtils.h"

#include "platform/rtl/WinApi.h"
#include "tests/ExternalTool.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

using namespace ombrelShell;

namespace {

// The same path serves as the existence check that skips the CRC and D-Bus tests and as the
// interpreter for zlib's reference CRC and the file manager's service script.
const char* const Python = "/usr/bin/python3";

// Every helper under test takes the component's String, so each path goes through its UTF-8 form.
String Str(const std::filesystem::path& Path) {
    return StrFromUtf8(Path.string());
}

// Single quotes keep names with spaces, such as "work dir" or "shown file.txt", as one shell word.
std::string Quoted(const std::filesystem::path& Path) {
    return "'" + Path.string() + "'";
}

// A failing tool fails the test but lets it go on. Trailing newlines and spaces are stripped so
// that numbers parse and strings compare exactly.
std::string ToolOutput(const std::string& Command) {
    std::string output;
    EXPECT_TRUE(RunTool(Command, output)) << Command;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

int64_t ToolNumber(const std::string& Command) {
    // Empty or non-numeric output makes std::stoll throw, which gtest reports as a failure.
    return std::stoll(ToolOutput(Command));
}

// FILETIME of a number of seconds since 1970 (UTC).
FILETIME FileTimeOfUnix(int64_t Seconds) {
    // FILETIME counts 100 ns ticks since 1601, and 11644473600 seconds lie between 1601 and 1970.
    // For example, Seconds 0 gives 116444736000000000 ticks.
    const auto ticks = static_cast<uint64_t>((Seconds + 11644473600LL) * 10000000LL);
    // The low 32 bits come first, then the high 32, in FILETIME's order of fields.
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Sets TZ for the scope, restoring the previous value afterwards.
class TZone {
public:
    // Whether TZ was set is kept apart from its value, so an unset TZ is restored as unset. tzset
    // makes the C library's local-time calls see the new zone at once.
    explicit TZone(const char* Zone) {
        const char* previous = std::getenv("TZ");
        FHad = previous != nullptr;
        if (FHad) FPrevious = previous;
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    // tzset runs again after the restore, so later local times use the previous zone.
    ~TZone() {
        if (FHad)
            ::setenv("TZ", FPrevious.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool FHad = false;
    std::string FPrevious;
};

// The seed makes each file's bytes the same on every run. Only the low byte of each 32-bit draw is
// kept.
void WriteRandomFile(const std::filesystem::path& Path, size_t Size, uint32_t Seed) {
    std::mt19937 random(Seed);
    std::string bytes(Size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    WriteFileBytes(Path, bytes);
}

} // namespace

TEST(ShellFiles, Crc32MatchesZlibAcrossBlockBoundaries) {
    if (!ToolExists(Python)) SV_SKIP_WITHOUT_REFERENCE("python3 is missing");
    ScratchFolder folder;
    const auto nine = folder.Path() / "digits";
    WriteFileBytes(nine, "123456789");
    // 0xCBF43926 is the standard CRC-32 check value of "123456789".
    EXPECT_EQ(GetFileCRC32(Str(nine)), 0xCBF43926u);
    // 0 and 1 cover the empty and one-byte files. 65535, 65536 and 65537 sit just under, at and
    // just over 64 KiB, and 1000000 spans many such blocks.
    for (size_t size : {0, 1, 65535, 65536, 65537, 1000000}) {
        SCOPED_TRACE(size);
        const auto file = folder.Path() / ("f" + std::to_string(size));
        WriteRandomFile(file, size, static_cast<uint32_t>(size) + 7);
        // zlib.crc32 prints an unsigned decimal, which fits int64_t and narrows back to uint32_t
        // unchanged.
        const int64_t reference =
            ToolNumber(std::string(Python) +
                       " -c 'import sys,zlib;print(zlib.crc32(open(sys.argv[1],"
                       "\"rb\").read()))' " +
                       Quoted(file));
        EXPECT_EQ(GetFileCRC32(Str(file)), static_cast<uint32_t>(reference));
    }
    // A file that cannot be opened gives 0 rather than an error.
    EXPECT_EQ(GetFileCRC32(Str(folder.Path() / "missing")), 0u);
}

TEST(ShellFiles, ExistenceSizeAndAttributesAgreeWithStat) {
    ScratchFolder folder;
    const auto file = folder.Path() / "plain.txt";
    const auto hidden = folder.Path() / ".hidden";
    const auto sub = folder.Path() / "sub";
    const auto fifo = folder.Path() / "pipe";
    const auto link = folder.Path() / "link";
    WriteRandomFile(file, 12345, 1);
    WriteRandomFile(hidden, 3, 2);
    std::filesystem::create_directory(sub);
    // The link names a folder, and the checks below expect it to count as a folder.
    std::filesystem::create_directory_symlink(sub, link);
    // mkfifo makes an entry that is neither a regular file nor a folder, which the table expects
    // to be marked S (system).
    ASSERT_EQ(std::system(("mkfifo " + Quoted(fifo)).c_str()), 0);

    struct TCase {
        std::filesystem::path Path;
        bool Folder;
        const char* Letters; // archive, hidden and system; read-only comes from test -w
    };
    // Letters sit at positions A, H, R, S. A dot-name is hidden, the FIFO is system, and neither
    // folder nor link carries the archive flag.
    const TCase cases[] = {
        {file, false, "A___"}, {hidden, false, "AH__"}, {sub, true, "____"},
        {fifo, false, "___S"}, {link, true, "____"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.string());
        EXPECT_TRUE(ombrelShell::FileExists(Str(c.Path)));
        EXPECT_EQ(FolderExists(Str(c.Path)), c.Folder);
        EXPECT_EQ(IsDirectory(Str(c.Path)), c.Folder);
        String expected = StrFromUtf8(c.Letters);
        // Position 2 becomes R only when the caller cannot write the path, so the expectation
        // follows the real user, root included.
        if (std::system(("test -w " + Quoted(c.Path)).c_str()) != 0) expected[2] = u'R';
        EXPECT_EQ(GetAttrString(GetFileAttributesW(Str(c.Path))), expected);
    }
    EXPECT_FALSE(ombrelShell::FileExists(Str(folder.Path() / "missing")));
    EXPECT_FALSE(FolderExists(Str(folder.Path() / "missing")));
    // stat -c %s prints the size in bytes.
    EXPECT_EQ(GetFileSize(Str(file)), ToolNumber("stat -c %s " + Quoted(file)));
    // A missing file has size 0.
    EXPECT_EQ(GetFileSize(Str(folder.Path() / "missing")), 0);
}

TEST(ShellFiles, TimesAgreeWithStatAndTouch) {
    // Under UTC, the wall time given to touch -d and the fields GetDirSystemTime returns are the
    // same values.
    TZone zone("UTC");
    ScratchFolder folder;
    const auto older = folder.Path() / "older";
    const auto newer = folder.Path() / "newer";
    const auto same = folder.Path() / "same";
    WriteFileBytes(older, "a");
    WriteFileBytes(newer, "b");
    WriteFileBytes(same, "c");
    // older and same get one stamp, so the equal case is exact to the second.
    ASSERT_EQ(std::system(
                  ("touch -d '2001-02-03 04:05:06' " + Quoted(older) + " " + Quoted(same)).c_str()),
              0);
    ASSERT_EQ(std::system(("touch -d '2019-11-12 13:14:15' " + Quoted(newer)).c_str()), 0);

    const String missing = Str(folder.Path() / "missing");
    struct TCase {
        String A, B;
        int32_t Expected;
    };
    // A missing file compares as older than an existing one in either order, and two missing files
    // compare equal.
    const TCase cases[] = {{Str(older), Str(newer), -1}, {Str(newer), Str(older), 1},
                           {Str(older), Str(same), 0},   {Str(older), missing, 1},
                           {missing, Str(newer), -1},    {missing, missing, 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(CompareFileTime(c.A, c.B), c.Expected);

    SYSTEMTIME time;
    ASSERT_TRUE(GetDirSystemTime(Str(older), time));
    EXPECT_EQ(time.wYear, 2001);
    EXPECT_EQ(time.wMonth, 2);
    EXPECT_EQ(time.wDay, 3);
    EXPECT_EQ(time.wHour, 4);
    EXPECT_EQ(time.wMinute, 5);
    EXPECT_EQ(time.wSecond, 6);
    SYSTEMTIME untouched;
    // The marker year shows that a failing call leaves its out-parameter as it was.
    untouched.wYear = 1234;
    EXPECT_FALSE(GetDirSystemTime(missing, untouched));
    EXPECT_EQ(untouched.wYear, 1234);

    const int64_t stamp = 1234567890;
    ASSERT_TRUE(SetFileTime(Str(newer), FileTimeOfUnix(stamp)));
    // %Y is the modification time and %X the access time. SetFileTime must set both to the stamp.
    EXPECT_EQ(ToolNumber("stat -c %Y " + Quoted(newer)), stamp);
    EXPECT_EQ(ToolNumber("stat -c %X " + Quoted(newer)), stamp);
    EXPECT_FALSE(SetFileTime(missing, FileTimeOfUnix(stamp)));
}

TEST(ShellFiles, FormatFileTimeInRomeTime) {
    TZone zone("Europe/Rome");
    // 2008-12-17 08:05 UTC is 09:05 in Rome (winter time, UTC+1).
    const FILETIME winter = FileTimeOfUnix(1229501100);
    // Mode 0 gives the date alone, 1 hours and minutes alone, and 2 both. Mode 7 below also gives
    // both.
    EXPECT_EQ(FormatFileTime(winter, 0), u"2008-12-17");
    EXPECT_EQ(FormatFileTime(winter, 1), u"09:05");
    EXPECT_EQ(FormatFileTime(winter, 2), u"2008-12-17 09:05");
    // 2008-07-01 22:30 UTC is already the next day in Rome (summer time, UTC+2).
    const FILETIME summer = FileTimeOfUnix(1214951400);
    EXPECT_EQ(FormatFileTime(summer, 7), u"2008-07-02 00:30");

    ScratchFolder folder;
    const auto file = folder.Path() / "touched";
    WriteFileBytes(file, "x");
    // TZ on touch's own command line makes 09:05 a Rome wall time, the zone this test also holds
    // for itself.
    ASSERT_EQ(std::system(("TZ=Europe/Rome touch -d '2008-12-17 09:05' " + Quoted(file)).c_str()),
              0);
    const THandle handle = CreateFileW(Str(file), GENERIC_READ, 0, OPEN_EXISTING, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    SYSTEMTIME local;
    EXPECT_TRUE(GetFileSystemTime(handle, local));
    CloseHandle(handle);
    // GetFileSystemTime gives local time, so Rome's 09:05 comes back, not 08:05 UTC.
    EXPECT_EQ(local.wHour, 9);
    EXPECT_EQ(local.wMinute, 5);
}

TEST(ShellFiles, TextHelpers) {
    EXPECT_EQ(GetAttrString(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY), u"A_R_");
    EXPECT_EQ(GetAttrString(0), u"____");
    // 0x37 sets the archive, directory, system, hidden and read-only bits. The directory bit has
    // no letter, so the string is the same as with all four letters.
    EXPECT_EQ(GetAttrString(0x37), u"AHRS");

    struct TSplit {
        const char16_t* Path;
        const char16_t* Name;
        const char16_t* Extension;
    };
    // The split is at the last dot of the whole string, even inside a folder name. For example,
    // "/home/a.b/file" gives "/home/a" and "b/file".
    const TSplit splits[] = {
        {u"C:\\photos.2008\\readme", u"C:\\photos", u"2008\\readme"},
        {u"/home/a.b/file", u"/home/a", u"b/file"},
        {u"/x/archive.tar.gz", u"/x/archive.tar", u"gz"},
        {u"/x/noext", u"/x/noext", u""},
        {u"", u"", u""},
    };
    for (const TSplit& s : splits) {
        // "junk" in both shows that each output is overwritten, with an empty extension when there
        // is no dot.
        String name = u"junk", extension = u"junk";
        ParseFileName(s.Path, name, extension);
        EXPECT_EQ(name, s.Name);
        EXPECT_EQ(extension, s.Extension);
    }

    struct TLevel {
        const char16_t* Path;
        int32_t Level;
    };
    // Both kinds of slash count. A trailing separator adds no level, so "/usr/lib/" is 2 and
    // "/usr/lib/x" is 3. A server-and-share prefix counts as the root.
    const TLevel levels[] = {{u"C:\\a\\b\\c\\", 3},    {u"\\\\server\\share\\a", 1},
                             {u"//server/share/a", 1}, {u"/usr/lib/", 2},
                             {u"/usr/lib/x", 3},       {u"", 0}};
    for (const TLevel& l : levels)
        EXPECT_EQ(GetPathLevel(l.Path), l.Level) << Utf8FromStr(l.Path);

    const String temp = GetTempPathW();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), u'/');
    EXPECT_TRUE(FolderExists(temp));
}

TEST(ShellFiles, IsFolderEmpty) {
    ScratchFolder folder;
    const auto empty = folder.Path() / "empty";
    std::filesystem::create_directory(empty);
    EXPECT_TRUE(IsFolderEmpty(Str(empty)));
    WriteFileBytes(empty / ".one", "1");
    EXPECT_FALSE(IsFolderEmpty(Str(empty)));
    // A missing folder is not called empty.
    EXPECT_FALSE(IsFolderEmpty(Str(folder.Path() / "missing")));

    // A folder the caller cannot read is not called empty; root reads everything, so the check
    // runs as another user.
    const auto closed = folder.Path() / "closed";
    std::filesystem::create_directory(closed);
    // With no permissions, only root can list the folder.
    std::filesystem::permissions(closed, std::filesystem::perms::none);
    TChildLimits limits;
    if (RunsAsRoot()) limits.UserId = NobodyId;
    // The lambda's result becomes result.Passed, so the child passes when the closed folder is not
    // called empty.
    const TChildResult result = RunInChild(limits, [&] { return !IsFolderEmpty(Str(closed)); });
    EXPECT_TRUE(result.Passed);
    // Owner permissions come back so the scratch folder can be removed.
    std::filesystem::permissions(closed, std::filesystem::perms::owner_all);
}

namespace {

// A tree of 1000 files five folders deep, with a link back to the top (a loop), a link to a
// file, and a folder no one but its owner may read.
void MakeTree(const std::filesystem::path& Top) {
    // The fixed seed keeps every file's size the same from run to run.
    std::mt19937 random(42);
    std::vector<std::filesystem::path> folders{Top};
    std::filesystem::path deep = Top;
    // Top plus five levels, each with a "side" folder, makes 11 folders. File i goes to folders[i
    // % 11] with 0 to 4999 random bytes.
    for (int depth = 1; depth <= 5; ++depth) {
        deep /= "level" + std::to_string(depth);
        std::filesystem::create_directory(deep);
        std::filesystem::create_directory(deep / "side");
        folders.push_back(deep);
        folders.push_back(deep / "side");
    }
    for (int i = 0; i < 1000; ++i)
        WriteRandomFile(folders[static_cast<size_t>(i) % folders.size()] /
                            ("file" + std::to_string(i) + ".bin"),
                        random() % 5000, static_cast<uint32_t>(i));
    // A walk that followed folder links would enter this one and come back to Top without end.
    std::filesystem::create_directory_symlink(Top, deep / "loop");
    std::filesystem::create_symlink(Top / "level1" / "file1.bin", Top / "filelink");
    const auto closed = Top / "closed";
    std::filesystem::create_directory(closed);
    WriteRandomFile(closed / "secret.bin", 777, 9);
    // Only root can list this folder, so secret.bin is counted by root alone.
    std::filesystem::permissions(closed, std::filesystem::perms::none);
}

// Count and summed size of the regular files find sees (as the caller).
std::pair<int64_t, int64_t> FindTotals(const std::filesystem::path& Top) {
    std::string output;
    // find prints each regular file's size on its own line and, by default, follows no links, so
    // neither "loop" nor "filelink" adds a file. Its exit status is ignored because an unreadable
    // folder fails it while the rest still prints.
    RunTool("find " + Quoted(Top) + " -type f -printf '%s\\n'", output);
    std::istringstream lines(output);
    int64_t count = 0, size = 0, value = 0;
    while (lines >> value) {
        ++count;
        size += value;
    }
    return {count, size};
}

} // namespace

TEST(ShellFiles, FolderWalksMatchFindAndKeepTheCurrentDirectory) {
    ScratchFolder folder;
    const auto top = folder.Path() / "tree";
    std::filesystem::create_directory(top);
    MakeTree(top);
    const auto before = std::filesystem::current_path();

    const auto [foundCount, foundSize] = FindTotals(top);
    const auto count = foundCount;
    const auto size = foundSize;
    // At least 1000, because as root find also sees closed/secret.bin.
    EXPECT_GE(count, 1000);
    EXPECT_EQ(GetFileCountInFolder(Str(top)), count);
    EXPECT_EQ(GetFolderSize(Str(top)), size);
    // Both walks must leave the working directory as it was.
    EXPECT_EQ(std::filesystem::current_path(), before);
    // A missing folder gives -1 for the count but 0 for the size.
    EXPECT_EQ(GetFileCountInFolder(Str(folder.Path() / "missing")), -1);
    EXPECT_EQ(GetFolderSize(Str(folder.Path() / "missing")), 0);

    // As a user who cannot read the closed folder, both skip it.
    if (RunsAsRoot()) {
        TChildLimits limits;
        limits.UserId = NobodyId;
        const TChildResult result = RunInChild(limits, [&] {
            const auto [seenCount, seenSize] = FindTotals(top);
            // As nobody, find misses secret.bin, and both walks must match find's smaller totals.
            return seenCount == count - 1 && GetFileCountInFolder(Str(top)) == seenCount &&
                   GetFolderSize(Str(top)) == seenSize;
        });
        EXPECT_TRUE(result.Passed);
    }
    // Permissions come back so the scratch folder can be deleted.
    std::filesystem::permissions(top / "closed", std::filesystem::perms::owner_all);
}

TEST(ShellExecute, RunsAProgramAndWaitsForIt) {
    ScratchFolder folder;
    const auto script = folder.Path() / "job.sh";
    const auto marker = folder.Path() / "marker";
    // The script sleeps 0.3 s before it writes, so a call that did not wait would find no line
    // yet.
    WriteFileBytes(script,
                   "#!/bin/sh\nsleep 0.3\necho \"$1|$2|$(pwd)\" > " + Quoted(marker) + "\n");
    // owner_all includes the owner's execute bit, which running the script needs.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const auto work = folder.Path() / "work dir";
    std::filesystem::create_directory(work);

    // The inner quotes make "two words" one argument. The last argument asks ExecuteFile to wait
    // for the program to end.
    ASSERT_TRUE(ExecuteFile(Str(script), u"one \"two words\"", Str(work), true));
    // The wait returned only after the script had written its line.
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    // $(pwd) shows the script ran in the given working folder, whose name has a space.
    EXPECT_EQ(line, "one|two words|" + work.string());

    EXPECT_FALSE(ExecuteFile(Str(folder.Path() / "missing.sh"), u"", u"", true));
}

TEST(ShellExecute, ShowFilePropertiesCallsTheFileManager) {
    if (!ToolExists("dbus-run-session") || !ToolExists(Python) ||
        std::system((std::string(Python) + " -c 'import dbus, gi' 2>/dev/null").c_str()) != 0)
        SV_SKIP_WITHOUT_REFERENCE("dbus-run-session or python3-dbus is missing");
    ScratchFolder folder;
    const auto item = folder.Path() / "shown file.txt";
    WriteFileBytes(item, "x");
    const auto address = folder.Path() / "address";
    const auto calls = folder.Path() / "calls";
    const std::string service = std::string(TestsDir) + "/components/fake_file_manager.py";
    // The trailing & runs the private bus session in the background, so system returns at once
    // with the shell's status.
    ASSERT_EQ(std::system(("dbus-run-session -- " + std::string(Python) + " " + Quoted(service) +
                           " " + Quoted(address) + " " + Quoted(calls) + " >/dev/null 2>&1 &")
                              .c_str()),
              0);
    // The stand-in writes the bus address once it owns its name (it gives up by itself a minute
    // later); starting the bus and Python can take seconds on a loaded machine.
    std::string bus;
    // 1200 tries every 50 ms give up after a minute.
    for (int i = 0; i < 1200 && bus.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(address);
        std::getline(in, bus);
    }
    ASSERT_FALSE(bus.empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    EXPECT_TRUE(ShowFileProperties(Str(item)));
    std::ifstream in(calls);
    std::string uri;
    std::getline(in, uri);
    // The service writes the URI it was asked to show, with the space percent-encoded as %20.
    EXPECT_EQ(uri, "file://" + folder.Path().string() + "/shown%20file.txt");
}
