// The platform's pieces under the shell namespace: item-ID list surgery, system error codes of
// failed opens, wildcard searches, dates as text, and processes started by the shell.
#include "platform/shell/ShellFolder.h"

#include "platform/rtl/WinApi.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

// Converts a path to the program's String type through the UTF-8 bytes of its native form.
String Str(const std::filesystem::path& Path) {
    return StrFromUtf8(Path.string());
}

} // namespace

TEST(ItemIdLists, CombineSplitAndName) {
    // Item-ID lists built from path components: each item carries one name, and a list ends with a
    // zero-size terminator.
    ITEMIDLIST* first = ILFromNames({u"usr", u"share"});
    ITEMIDLIST* second = ILFromNames({u"doc"});
    ITEMIDLIST* whole = ILCombine(first, second);
    EXPECT_EQ(ILItemNames(whole), (std::vector<String>{u"usr", u"share", u"doc"}));
    // Each size counts its list's terminator, and the joined list keeps only one of the two
    // terminators. That is why the sum is 2 less: the 2-byte zero cb field that ends a list.
    EXPECT_EQ(ILGetSize(whole), ILGetSize(first) + ILGetSize(second) - 2);
    EXPECT_EQ(ILItemNames(ILFindLastID(whole)), std::vector<String>{u"doc"});
    // ILFindChild returns the part of whole that follows the prefix first, which begins with the
    // doc item, the same item that second starts with.
    EXPECT_EQ(ILFindChild(first, whole)->mkid.cb, second->mkid.cb);
    ASSERT_TRUE(ILRemoveLastID(whole));
    EXPECT_EQ(ILItemNames(whole), (std::vector<String>{u"usr", u"share"}));
    ITEMIDLIST* empty = ILFromNames({});
    // A list with no items has no last ID to remove, and its "last ID" is the list itself.
    EXPECT_FALSE(ILRemoveLastID(empty));
    EXPECT_EQ(ILFindLastID(empty), empty);
    // ILCombine with a null first list gives a new list holding the second one's items; with both
    // null the result is nullptr.
    ITEMIDLIST* copy = ILCombine(nullptr, second);
    EXPECT_EQ(ILItemNames(copy), std::vector<String>{u"doc"});
    EXPECT_EQ(ILCombine(nullptr, nullptr), nullptr);
    String path;
    // A list becomes a path by joining its names with "/" under the root, so the empty list gives
    // "/".
    EXPECT_TRUE(SHGetPathFromIDListW(first, path));
    EXPECT_EQ(path, u"/usr/share");
    EXPECT_TRUE(SHGetPathFromIDListW(empty, path));
    EXPECT_EQ(path, u"/");
    // Each of the five lists was allocated by an IL call and is freed once here.
    for (ITEMIDLIST* list : {first, second, whole, empty, copy})
        ILFree(list);
}

TEST(SystemErrors, FailedOpensReportWindowsCodes) {
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / "file", "x");
    struct TCase {
        String Name;
        uint32_t Access;
        uint32_t Disposition;
        uint32_t Code;
    };
    // A path that goes through a regular file gives PATH_NOT_FOUND. Opening a folder for writing
    // gives ACCESS_DENIED, and CREATE_NEW on an existing file gives FILE_EXISTS. A 300-character
    // name component gives FILENAME_EXCED_RANGE, and 99 is not a valid disposition.
    const TCase cases[] = {
        {Str(folder.Path() / "missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {Str(folder.Path() / "file" / "below"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {Str(folder.Path()), GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {Str(folder.Path() / "file"), GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {Str(folder.Path() / std::string(300, 'n')), GENERIC_READ, OPEN_EXISTING,
         ERROR_FILENAME_EXCED_RANGE},
        {Str(folder.Path() / "file"), GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Utf8FromStr(c.Name));
        EXPECT_EQ(CreateFileW(c.Name, c.Access, 0, c.Disposition, 0), INVALID_HANDLE_VALUE);
        // Each failure is reported through GetLastError as a Windows ERROR_ code.
        EXPECT_EQ(GetLastError(), c.Code);
    }
}

TEST(FindFiles, WildcardsAndSingleEntries) {
    ScratchFolder folder;
    WriteFileBytes(folder.Path() / "a.txt", "12");
    WriteFileBytes(folder.Path() / "b.txt", "3");
    WriteFileBytes(folder.Path() / ".c.txt", "");
    WriteFileBytes(folder.Path() / "d.bin", "");
    // Collects every name that FindFirstFileW and FindNextFileW yield for a pattern inside the
    // scratch folder.
    const auto namesOf = [&](const std::string& Pattern) {
        std::set<String> names;
        WIN32_FIND_DATAW data;
        HFIND search = FindFirstFileW(Str(folder.Path() / Pattern), &data);
        // A null handle means nothing matched, so the body never runs; FindNextFileW returning
        // false ends the loop.
        for (bool more = search != nullptr; more; more = FindNextFileW(search, &data))
            names.insert(data.cFileName);
        FindClose(search);
        return names;
    };
    // "*.*" also matches names that have no dot and names that start with a dot, and "." and ".."
    // are listed too.
    EXPECT_EQ(namesOf("*.*"),
              (std::set<String>{u".", u"..", u"a.txt", u"b.txt", u".c.txt", u"d.bin"}));
    // A leading dot does not hide a file: .c.txt matches "*.txt".
    EXPECT_EQ(namesOf("*.txt"), (std::set<String>{u"a.txt", u"b.txt", u".c.txt"}));
    // "?" stands for exactly one character, so only d.bin matches.
    EXPECT_EQ(namesOf("?.bin"), std::set<String>{u"d.bin"});
    EXPECT_EQ(namesOf("b.txt"), std::set<String>{u"b.txt"});
    EXPECT_TRUE(namesOf("*.jpg").empty());
    // A missing folder yields no names, just as a pattern that matches nothing does.
    EXPECT_TRUE(namesOf("missing/*.*").empty());
    WIN32_FIND_DATAW data;
    HFIND one = FindFirstFileW(Str(folder.Path() / "a.txt"), &data);
    ASSERT_NE(one, nullptr);
    // nFileSizeLow is the byte count, which is 2 for "12".
    EXPECT_EQ(data.nFileSizeLow, 2u);
    // A regular file reports FILE_ATTRIBUTE_ARCHIVE and no other attribute.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(FindNextFileW(one, &data));
    FindClose(one);
}

TEST(DateTexts, DatesAndTimesOfDay) {
    // Day numbers count from 1899-12-30, so 0 is that day and -1 is the day before it. A zero time
    // part is left out of the text.
    EXPECT_EQ(DateTimeToStr(-1), u"1899-12-29");
    EXPECT_EQ(DateTimeToStr(0), u"1899-12-30");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2020, 5, 6, 7, 8, 9, 0)), u"2020-05-06 07:08:09");
    // The 400 milliseconds do not appear in the text.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2000, 2, 29, 23, 59, 59, 400)), u"2000-02-29 23:59:59");
}

TEST(ShellProcesses, WaitReportsTheExitCode) {
    ScratchFolder folder;
    const auto script = folder.Path() / "job.sh";
    const auto go = folder.Path() / "go";
    // The script loops until the go file exists, so the process is still running at the first
    // checks; after go is written, it exits with 3.
    WriteFileBytes(script, "#!/bin/sh\nwhile [ ! -e '" + go.string() +
                               "' ]; do sleep 0.02; done\nexit 3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    SHELLEXECUTEINFOW info;
    // SEE_MASK_NOCLOSEPROCESS has hProcess filled in; the handle is closed with CloseProcessHandle
    // at the end.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = Str(script);
    ASSERT_TRUE(ShellExecuteExW(&info));
    ASSERT_NE(info.hProcess, nullptr);
    uint32_t code = 0;
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    // STILL_ACTIVE is the exit code while the process runs.
    EXPECT_EQ(code, STILL_ACTIVE);
    // A zero timeout only polls; the script is still waiting for go.
    EXPECT_EQ(WaitForProcess(info.hProcess, 0), WAIT_TIMEOUT);
    WriteFileBytes(go, "");
    // Waits in steps of 1000 ms until the script has seen go and exited.
    while (WaitForProcess(info.hProcess, 1000) == WAIT_TIMEOUT) {
    }
    ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 3u);
    CloseProcessHandle(info.hProcess);

    SHELLEXECUTEINFOW missing;
    missing.lpFile = Str(folder.Path() / "missing");
    missing.lpVerb = u"edit";
    // ShellExecuteExW reports failure by returning false, here for a file that does not exist.
    EXPECT_FALSE(ShellExecuteExW(&missing));
}
