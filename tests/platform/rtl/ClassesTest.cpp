// The stream contract (positions, end-relative seeks, short transfers) and the pointer list.
#include "platform/rtl/Classes.h"
#include "platform/rtl/WinApi.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each call makes a new unique folder under the temporary path, and each test that uses it removes
// it with remove_all when done.
std::filesystem::path ScratchFolder() {
    auto dir = UniqueTempPath("streams");
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(MemoryStream, WritesGrowAndEndRelativeSeeksLandAtSizePlusOffset) {
    TMemoryStream s;
    const char text[] = "0123456789";
    s.WriteBuffer(text, 10);
    EXPECT_EQ(s.GetSize(), 10);
    // The stream holds 10 bytes, so seeking -3 from the end lands at 10 - 3 = 7, and the one-byte
    // read there returns '7' and moves the position to 8.
    EXPECT_EQ(s.Seek(-3, soEnd), 7);
    char c = 0;
    s.ReadBuffer(&c, 1);
    EXPECT_EQ(c, '7');
    EXPECT_EQ(s.Seek(0, soEnd), 10);
    // The end-relative seek to 0 put the position at 10, so -2 from the current position gives 8.
    EXPECT_EQ(s.Seek(-2, soCurrent), 8);
}

TEST(MemoryStream, ShortReadReturnsWhatRemainsAndReadBufferRaises) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    s.SetPosition(1);
    char buf[8] = {};
    // From position 1 of 3 bytes, Read asks for 8 but returns the 2 that remain, and returns 0
    // once at the end.
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(s.Read(buf, 8), 0);
    s.SetPosition(1);
    // ReadBuffer asks for 3 bytes where only 2 remain, so it raises instead of returning a short
    // count.
    EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
}

TEST(MemoryStream, SetSizeTruncatesAndClampsPosition) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    s.SetSize(2);
    EXPECT_EQ(s.GetSize(), 2);
    // The write left the position at 6, which is past the new size of 2, so it is clamped to 2.
    EXPECT_EQ(s.GetPosition(), 2);
}

// Growth keeps every byte written, and the bytes nobody wrote read as zero: those SetSize adds
// (also after a shrink) and the gap a write past the end leaves.
TEST(MemoryStream, GrowthKeepsBytesAndZeroesWhatWasNotWritten) {
    TMemoryStream s;
    std::string expected;
    // Five thousand pieces of 1 to 7 bytes each make the buffer grow many times.
    for (int i = 0; i < 5000; ++i) {
        const std::string piece(static_cast<size_t>(1 + i % 7), static_cast<char>('a' + i % 26));
        s.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
        expected += piece;
    }
    s.SetSize(3);
    s.SetSize(10);
    s.SetPosition(20);
    s.WriteBuffer("xy", 2);
    // The result is the 3 bytes kept, then 17 zero bytes (7 added by SetSize(10) and 10 in the gap
    // up to position 20), then "xy", for 22 bytes in all.
    expected = expected.substr(0, 3) + std::string(17, '\0') + "xy";
    ASSERT_EQ(s.GetSize(), 22);
    EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()), 22), expected);
    s.Clear();
    EXPECT_EQ(s.GetSize(), 0);
    s.SetSize(4);
    EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()), 4), std::string(4, '\0'));
}

TEST(FileStream, CreateWriteReopenRead) {
    const auto dir = ScratchFolder();
    // The name holds a UTF-8 encoded non-ASCII letter, so the path goes through the conversion to
    // String.
    const String name = StrFromUtf8((dir / "f\xC3\xBC.bin").string());
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer("hello", 5);
        EXPECT_EQ(out.GetSize(), 5);
    }
    // The block above has already destroyed the writer, so the file is closed before it is
    // reopened for reading.
    TFileStream in(name, fmOpenRead | fmShareDenyWrite);
    char buf[5];
    in.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
    // After the 5 bytes are read, the position is at the end, and seeking -1 from the end gives 5
    // - 1 = 4.
    EXPECT_EQ(in.Seek(-1, soEnd), 4);
    std::filesystem::remove_all(dir);
}

TEST(FileStream, MissingFileRaisesOpenErrorNamingTheFile) {
    const auto dir = ScratchFolder();
    const String name = StrFromUtf8((dir / "missing.bin").string());
    try {
        TFileStream in(name, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        // rfind with start 0 returns 0 only when the message begins with this prefix, so any text
        // after the prefix is not checked.
        EXPECT_EQ(e.Message().rfind(u"Cannot open file \"" + name + u"\". ", 0), 0u);
    }
    // A create under a folder that does not exist raises the create error, not the open error.
    EXPECT_THROW(TFileStream(StrFromUtf8((dir / "no/such/folder").string()), fmCreate),
                 EFCreateError);
    std::filesystem::remove_all(dir);
}

// A FIFO carrying a picture's name must not stall whoever opens it: with no writer it opens at
// once and reads as empty, so a loader reports a broken file instead of hanging the viewer.
TEST(FileStream, AFifoWithoutWriterOpensAtOnceAndReadsEmpty) {
    const auto dir = ScratchFolder();
    const auto fifo = dir / "x.jpg";
    ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
    const String name = StrFromUtf8(fifo.string());
    {
        TFileStream in(name, fmOpenRead);
        char buf[4];
        // With no writer, the read returns 0 bytes at once and does not block.
        EXPECT_EQ(in.Read(buf, 4), 0);
    }
    const THandle handle = CreateFileW(name, GENERIC_READ, 0, OPEN_EXISTING, 0);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    std::filesystem::remove_all(dir);
}

TEST(FileStream, SetSizeExtendsAndTruncates) {
    const auto dir = ScratchFolder();
    const String name = StrFromUtf8((dir / "size.bin").string());
    TFileStream f(name, fmCreate);
    f.SetSize(1000);
    EXPECT_EQ(f.GetSize(), 1000);
    f.SetSize(10);
    EXPECT_EQ(f.GetSize(), 10);
    std::filesystem::remove_all(dir);
}

TEST(Stream, CopyFromWholeSourceWhenCountIsZero) {
    TMemoryStream src, dst;
    src.WriteBuffer("abcdef", 6);
    // A count of 0 copies the whole source, and CopyFrom returns the 6 bytes it moved.
    EXPECT_EQ(dst.CopyFrom(src, 0), 6);
    EXPECT_EQ(dst.GetSize(), 6);
    EXPECT_EQ(std::string(static_cast<char*>(dst.Memory()), 6), "abcdef");
}

TEST(List, IndexErrorsRaiseAndOperationsKeepOrder) {
    TList list;
    int a = 0, b = 0, c = 0;
    list.Add(&a);
    list.Add(&c);
    list.Insert(1, &b);
    EXPECT_EQ(list.IndexOf(&b), 1);
    // After the Insert the list is [a, b, c], and the Exchange makes it [c, b, a].
    list.Exchange(0, 2);
    EXPECT_EQ(list.First(), &c);
    // Remove returns the index b had, 1, which leaves [c, a], so index 2 is out of range and -1 is
    // never valid.
    EXPECT_EQ(list.Remove(&b), 1);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_THROW(list.Get(2), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_EQ(list.IndexOf(&b), -1);
}

} // namespace
