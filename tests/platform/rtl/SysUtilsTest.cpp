// Rounding rules, the random generator, string conversions and the operating-system services.
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WinApi.h"
#include "tests/ExternalTool.h"
#include "tests/system/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Rounding, RoundHalvesToEvenAndTruncTowardZero) {
    struct Case {
        double value;
        int64_t round, trunc;
    };
    const Case cases[] = {{0.5, 0, 0},    {1.5, 2, 1},    {2.5, 2, 2},
                          {-0.5, 0, 0},   {-1.5, -2, -1}, {-2.5, -2, -2},
                          {2.4999, 2, 2}, {-2.7, -3, -2}, {1e300, INT64_MAX, INT64_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Round(c.value), c.round);
        EXPECT_EQ(Trunc(c.value), c.trunc);
    }
}

TEST(Random, SeededLinearCongruentialSequence) {
    RandSeed = 42;
    const int32_t first = Random(1000);
    EXPECT_EQ(static_cast<uint32_t>(RandSeed), 42u * 134775813u + 1u);
    EXPECT_EQ(first, static_cast<int32_t>((uint64_t{42u * 134775813u + 1u} * 1000) >> 32));
    std::vector<int> seen(10, 0);
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = Random(10);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 10);
        ++seen[v];
        const double f = Random();
        ASSERT_GE(f, 0.0);
        ASSERT_LT(f, 1.0);
    }
    for (const int count : seen)
        EXPECT_GT(count, 50);
    EXPECT_EQ(Random(0), 0);
    RandSeed = 42;
    EXPECT_EQ(Random(1000), first);
}

TEST(Strings, Utf8RoundTripIncludingSurrogatesAndBadBytes) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const String wide = StrFromUtf8(text);
    EXPECT_EQ(wide.size(), 5u); // a, e-acute, euro, and a surrogate pair
    EXPECT_EQ(Utf8FromStr(wide), text);
    EXPECT_EQ(StrFromUtf8("\xFF"
                          "a"),
              String(u"\uFFFD"
                     u"a"));
    EXPECT_EQ(StrFromUtf8("\xE2\x82"), String(u"\uFFFD\uFFFD"));
}

TEST(Strings, FileSystemNamesKeepTheBytesThatAreNotUtf8) {
    // Every name, well-formed or not, reaches the same bytes again; each byte outside a
    // well-formed sequence stands as U+DC00 + byte and shows as U+FFFD.
    const struct {
        std::string Bytes;
        String Name;
    } cases[] = {
        {"plain.jpg", u"plain.jpg"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80.png", u"caf\u00E9 \U0001F600.png"},
        {"bad\xFFname.jpg", u"bad\xDCFFname.jpg"},
        {"caf\xE9.jpg", u"caf\xDCE9.jpg"},                 // Latin-1
        {"\xC0\x80", u"\xDCC0\xDC80"},                     // overlong NUL
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"}, // past U+10FFFF
        {"\xE2\x82", u"\xDCE2\xDC82"},                     // cut short
        {"\xE2\x82\xAC\x80", u"\u20AC\xDC80"},             // a stray continuation
        // Characters whose low surrogate lies in U+DC80..U+DCFF are no kept bytes.
        {"\xF0\x9F\x93\xB7.png", u"\U0001F4F7.png"},
        {"\xF0\x9F\x92\x80\xF0\x9F\x92\xA9", u"\U0001F480\U0001F4A9"},
        {"\xF0\x9F\x93\xB7\xB7", u"\U0001F4F7\xDCB7"},
        {"\xB7\xF0\x9F\x93\xBF\xF0\x9F\x93", u"\xDCB7\U0001F4FF\xDCF0\xDC9F\xDC93"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        EXPECT_EQ(StrFromFileSystemName(c.Bytes), c.Name);
        EXPECT_EQ(FileSystemName(c.Name), c.Bytes);
        const String shown = DisplayFileName(c.Name);
        EXPECT_EQ(shown.size(), c.Name.size());
        EXPECT_EQ(FileSystemName(shown), Utf8FromStr(shown)); // no kept byte left
    }
    EXPECT_EQ(DisplayFileName(u"bad\xDCFFname.jpg"), u"bad\uFFFDname.jpg");
    EXPECT_EQ(DisplayFileName(u"\U0001F4F7.png"), u"\U0001F4F7.png");
    // Every string of up to three bytes drawn from the bytes that lead, continue or break a
    // sequence, after a four-byte character, reaches its bytes again.
    const unsigned char pieces[] = {0x41, 0x80, 0x93, 0xB7, 0xBF, 0xC3, 0xE2, 0xED, 0xF0, 0xFF};
    for (unsigned char a : pieces)
        for (unsigned char b : pieces)
            for (unsigned char c : pieces) {
                const std::string bytes = std::string("\xF0\x9F\x93") + char(a) + char(b) + char(c);
                EXPECT_EQ(FileSystemName(StrFromFileSystemName(bytes)), bytes);
            }
    // A lone surrogate that stands for no byte still becomes U+FFFD on the file system.
    EXPECT_EQ(FileSystemName(String{u'a', char16_t{0xD800}, u'b'}), "a\xEF\xBF\xBD"
                                                                    "b");
}

TEST(Paths, NamesThatAreNotUtf8AreListedAndReachTheirFiles) {
    namespace fs = std::filesystem;
    ScratchFolder scratch;
    const fs::path& folder = scratch.Path();
    const fs::path file = folder / "bad\xFFname.jpg";
    WriteFileBytes(file, "x");
    const String folderName = StrFromFileSystemName(folder.string());
    const std::vector<String> names = FindFiles(folderName, {u".jpg"});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], u"bad\xDCFFname.jpg");
    const String path = folderName + u"/" + names[0];
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(StrFromUtf8(file.string()))); // U+FFFD names another file
    EXPECT_TRUE(DeleteFile(path));
    EXPECT_FALSE(fs::exists(file));
}

TEST(Strings, IntToHexPadsWithUpperCaseDigits) {
    EXPECT_EQ(IntToHex(0xA1B2C, 8), u"000A1B2C");
    EXPECT_EQ(IntToHex(0x123456789, 4), u"123456789");
}

TEST(SystemServices, MemoryVersionAndPaths) {
    MEMORYSTATUSEX status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 0u);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_EQ(GetTempPath().back(), PathDelim);
    EXPECT_GT(GetDiskFreeSpace(GetTempPath()), 0);
    EXPECT_EQ(GetDiskFreeSpace(u"/no/such/folder/at/all"), -1);
    OSVERSIONINFOW info;
    EXPECT_FALSE(GetVersionExW(&info));
}

// Threads giving freed memory back at once, each for the first time in a fresh process (a child
// of one that never did): under the sanitizers the C library's allocator is set up by the first
// of them, and none may walk its heap while another sets it up.
TEST(SystemServices, FirstReturnsOfFreedMemoryOnManyThreadsAtOnce) {
    for (int round = 0; round < 20; ++round) {
        const TChildResult result = RunInChild({}, [] {
            std::atomic<int> waiting{8};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&] {
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0)
                        std::this_thread::yield();
                    ReturnFreedMemory();
                });
            for (std::thread& thread : threads)
                thread.join();
            return true;
        });
        ASSERT_TRUE(result.Passed) << "round " << round;
    }
}

TEST(SystemServices, SharedLibrariesLoadAndFreeByName) {
    HMODULE library = LoadLibraryW(u"libz.so.1");
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(FreeLibrary(library));
    for (const char16_t* name : {u"", u"libno-such-library-here.so.9"})
        EXPECT_EQ(LoadLibraryW(name), nullptr) << Utf8FromStr(name);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(DateTime, DateAndTimeTextsOfADayCount) {
    const struct {
        TDateTime Value;
        const char16_t* Date;
        const char16_t* Time;
    } cases[] = {{0.0, u"1899-12-30", u"00:00:00"},
                 {36526.5, u"2000-01-01", u"12:00:00"},
                 {36585.25, u"2000-02-29", u"06:00:00"},
                 {46367.0 + 22.0 / 24 + 33.0 / 1440 + 23.0 / 86400, u"2026-12-11", u"22:33:23"},
                 {2.0 - 1.0 / 86400 / 4, u"1899-12-31", u"23:59:59"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DateToStr(c.Value), c.Date) << c.Value;
        EXPECT_EQ(TimeToStr(c.Value), c.Time) << c.Value;
    }
}

TEST(Paths, AFileNameSplitsAtItsLastSeparator) {
    const struct {
        const char16_t* Path;
        const char16_t* Folder;
        const char16_t* Name;
    } cases[] = {{u"/p/q/x.jpg", u"/p/q/", u"x.jpg"},
                 {u"x.jpg", u"", u"x.jpg"},
                 {u"/p/", u"/p/", u""},
                 {u"/x=y.jpg", u"/", u"x=y.jpg"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFilePath(c.Path), c.Folder);
        EXPECT_EQ(ExtractFileName(c.Path), c.Name);
    }
}

} // namespace
