// The library's streams against the stream contract, the file-open helpers and the string,
// folder and clipboard helpers.
#include "imaging/core/VLStreams.h"
#include "tests/ExternalTool.h"

#include "platform/rtl/WinApi.h"
#include "platform/ui/Clipboard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace {

// Creates a folder under a new unique temp path; each test that uses it removes the whole folder
// with remove_all as its last step.
std::filesystem::path Scratch() {
    auto dir = UniqueTempPath("vlstreams");
    std::filesystem::create_directories(dir);
    return dir;
}

// Goes through the path's narrow string read as UTF-8, so a file name with non-ASCII UTF-8 bytes
// reaches the library's String with those characters intact.
String Name(const std::filesystem::path& p) {
    return StrFromUtf8(p.string());
}

// Byte i is (i*13 + 7) mod 256: 7, 20, 33, and then 11 at i = 20. Since 13 is odd, no two of any
// 256 consecutive bytes are equal, so a read from the wrong offset within that span compares
// unequal.
std::vector<uint8_t> Bytes(int n) {
    std::vector<uint8_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 13 + 7);
    return v;
}

TEST(NulStream, CountsWithoutStoring) {
    TNulStream s;
    char buf[16] = {};
    EXPECT_EQ(s.Write(buf, 10), 10);
    EXPECT_EQ(s.Seek(4, soBeginning), 4);
    EXPECT_EQ(s.Write(buf, 2), 2);
    EXPECT_EQ(s.GetPosition(), 6);
    // The size is the furthest position reached, not the total written: 10 bytes, then 2 more at
    // position 4, ends at 6 and leaves the size at 10.
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.Seek(0, soEnd), 10);
    EXPECT_EQ(s.Seek(-3, soEnd), 7);
    // Seeking forward from the start or the current position grows the size; from the end not.
    EXPECT_EQ(s.Seek(20, soBeginning), 20);
    EXPECT_EQ(s.GetSize(), 20);
    // Seeking from the end reports 20 + 5 = 25 but does not grow the size, as the next seek to the
    // end shows.
    EXPECT_EQ(s.Seek(5, soEnd), 25);
    EXPECT_EQ(s.Seek(0, soEnd), 20);
    // A read also advances the position and extends the size: from 20, reading 4 counts as 4 bytes
    // and the size becomes 24.
    EXPECT_EQ(s.Read(buf, 4), 4);
    EXPECT_EQ(s.GetSize(), 24);
}

TEST(VLMemStream, ReadsTheCallersBlockAndNeverWrites) {
    auto data = Bytes(10);
    TVLMemStream s(data.data(), 10);
    uint8_t buf[16];
    EXPECT_EQ(s.Read(buf, 4), 4);
    EXPECT_EQ(buf[3], data[3]);
    // Write reports 0 bytes instead of raising, while WriteBuffer raises EWriteError on the same
    // refusal.
    EXPECT_EQ(s.Write(buf, 4), 0);
    EXPECT_THROW(s.WriteBuffer(buf, 1), EWriteError);
    // SetSize neither truncates nor raises; the size stays the caller's 10 bytes.
    s.SetSize(2);
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.Seek(-2, soEnd), 8);
    // From position 8, a request for 16 bytes returns only the 2 that are left, the last of them
    // being data[9].
    EXPECT_EQ(s.Read(buf, 16), 2);
    EXPECT_EQ(buf[1], data[9]);
    EXPECT_EQ(s.Read(buf, 1), 0);
    s.SetPosition(9);
    // At position 9 one byte is left, so ReadBuffer wanting 2 raises EReadError instead of
    // returning a short read.
    EXPECT_THROW(s.ReadBuffer(buf, 2), EReadError);
    EXPECT_EQ(data, Bytes(10)); // untouched
}

TEST(VLBufferedReadStream, RelativeBaseAndEndRelativeSeek) {
    const auto data = Bytes(1000);
    TMemoryStream source;
    source.WriteBuffer(data.data(), 1000);
    // Sizes run from a single byte up to more than the 900 bytes readable, so reads cross refills
    // at every step for 1 and 7, and 1024 or 8192 hold everything in one fill.
    for (const int32_t bufferSize : {1, 7, 1024, 8192}) {
        SCOPED_TRACE(bufferSize);
        source.SetPosition(100);
        TVLBufferedReadStream s(source, bufferSize, true);
        EXPECT_EQ(s.GetPosition(), 0);
        // With the flag true, the source's position 100 becomes position 0, and the size is the
        // 900 bytes after it.
        EXPECT_EQ(s.GetSize(), 900);
        // 874 is 900 − 26, which is source offset 974, so the 26 bytes read next are the source's
        // last 26.
        EXPECT_EQ(s.Seek(-26, soEnd), 874);
        uint8_t buf[64];
        EXPECT_EQ(s.Read(buf, 64), 26);
        EXPECT_TRUE(std::equal(buf, buf + 26, data.end() - 26));
        EXPECT_EQ(s.Read(buf, 64), 0);
        // Back to the base: the byte at 100 of the source.
        s.SetPosition(0);
        s.ReadBuffer(buf, 1);
        EXPECT_EQ(buf[0], data[100]);
    }
}

TEST(VLBufferedReadStream, AbsoluteReadsAcrossRefillsMatchTheSource) {
    const auto data = Bytes(5000);
    TMemoryStream source;
    source.WriteBuffer(data.data(), 5000);
    source.SetPosition(300);
    // With the flag false, the stream keeps the source's own offsets: its position is the source's
    // 300 and its size the full 5000.
    TVLBufferedReadStream s(source, 1024, false);
    EXPECT_EQ(s.GetPosition(), 300);
    EXPECT_EQ(s.GetSize(), 5000);
    std::vector<uint8_t> got(5000);
    s.SetPosition(0);
    // Single bytes, then a block spanning several buffers, then the rest.
    s.ReadBuffer(got.data(), 1);
    s.ReadBuffer(got.data() + 1, 1);
    s.ReadBuffer(got.data() + 2, 3000);
    // 3002 bytes have been read, which leaves 1998 of the 5000, so a 4000-byte Read returns short
    // rather than raising.
    EXPECT_EQ(s.Read(got.data() + 3002, 4000), 1998);
    EXPECT_EQ(got, data);
    // Seeking 10 past the end is accepted and reports 5010; from there Read gives 0 and ReadBuffer
    // raises.
    EXPECT_EQ(s.Seek(10, soCurrent), 5010);
    EXPECT_EQ(s.Read(got.data(), 1), 0);
    EXPECT_THROW(s.ReadBuffer(got.data(), 1), EReadError);
}

// A memory stream that counts the reads made on it.
class TCountingReads : public TMemoryStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override {
        ++Reads;
        return TMemoryStream::Read(Buffer, Count);
    }
    // Counts the calls to Read. The test reads the source only through the buffered stream, so
    // this counts the buffer's fills.
    int32_t Reads = 0;
};

TEST(VLBufferedReadStream, SeeksWithinTheBufferAndSizeQueriesReadNothingMore) {
    const auto data = Bytes(5000);
    TCountingReads source;
    source.WriteBuffer(data.data(), 5000);
    source.SetPosition(0);
    TVLBufferedReadStream s(source, 1024, false);
    uint8_t byte = 0;
    // Back and forth inside the first buffer, with size queries between: one fill.
    for (const int64_t at : {10, 900, 3, 1023, 0}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(s.GetSize(), 5000);
        s.SetPosition(at);
        s.ReadBuffer(&byte, 1);
        EXPECT_EQ(byte, data[at]);
    }
    EXPECT_EQ(source.Reads, 1);
    // Outside it: the next read fills again, from the new place.
    for (const int64_t at : {4000, 1024, 4999, 2}) {
        SCOPED_TRACE(at);
        s.SetPosition(at);
        s.ReadBuffer(&byte, 1);
        EXPECT_EQ(byte, data[at]);
    }
    EXPECT_EQ(source.Reads, 5);
}

TEST(VLBufferedReadStream, WritingRaises) {
    TMemoryStream source;
    TVLBufferedReadStream s(source, 16, false);
    try {
        // Unlike the memory stream's Write, which returns 0, this stream's Write raises.
        s.Write("x", 1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TVLBufferedReadStream cannot write!");
    }
}

TEST(VLWideFileStream, CreatesOpensAndReportsFailures) {
    const auto dir = Scratch();
    const String name = Name(dir / "d\xC3\xA9j\xC3\xA0.bin");
    {
        TVLWideFileStream out(name, fmCreate);
        out.WriteBuffer("hello", 5);
    }
    {
        TVLWideFileStream in(name, fmOpenRead | fmShareDenyWrite);
        char buf[5];
        in.ReadBuffer(buf, 5);
        EXPECT_EQ(std::string(buf, 5), "hello");
        EXPECT_EQ(in.Seek(-2, soEnd), 3);
        // Opened for reading only.
        EXPECT_EQ(in.Write("x", 1), 0);
    }
    {
        // fmOpenReadWrite opens the file without truncating it, so the 5 bytes stay and one byte
        // appended at the end makes 6.
        TVLWideFileStream rw(name, fmOpenReadWrite);
        rw.Seek(0, soEnd);
        rw.WriteBuffer("!", 1);
        EXPECT_EQ(rw.GetSize(), 6);
    }
    const String missing = Name(dir / "missing.bin");
    try {
        TVLWideFileStream in(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message is the quoted name followed by the system text for ENOENT, which is what a
        // missing file produces.
        EXPECT_EQ(e.Message(),
                  u"Cannot open file \"" + missing + u"\". " + SysErrorMessage(ENOENT));
    }
    const String inMissingFolder = Name(dir / "no" / "file.bin");
    try {
        TVLWideFileStream out(inMissingFolder, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        // Only the start of the message is checked (rfind at 0 tests for a prefix); the system
        // text that follows it is not compared.
        EXPECT_EQ(e.Message().rfind(u"Cannot create file \"" + inMissingFolder + u"\". ", 0), 0u);
    }
    // A folder is not a file, even for reading.
    EXPECT_THROW(TVLWideFileStream(Name(dir), fmOpenRead), EFOpenError);
    std::filesystem::remove_all(dir);
}

TEST(OpenFileWide, ModeBits) {
    const auto dir = Scratch();
    const String name = Name(dir / "f.bin");
    // The file has to exist before the loop, because opening with mode 0x00 does not create a
    // missing file, as the last check shows.
    THandle h = CreateFileForWriting(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct Case {
        uint8_t mode;
        bool opens;
    };
    // Access 3 and sharing above 0x40 are undefined and refused before the file is touched.
    const Case cases[] = {{0x00, true}, {0x01, true},  {0x02, true},  {0x03, false},
                          {0x10, true}, {0x20, true},  {0x30, true},  {0x40, true},
                          {0x42, true}, {0x50, false}, {0x70, false}, {0xF2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        h = OpenFileWide(name, c.mode);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        CloseHandle(h);
    }
    // 0x50 is refused for its bits alone, whatever the name; 0x00 is an accepted mode and is
    // refused here only because the file is missing.
    EXPECT_EQ(OpenFileWide(Name(dir / "missing"), 0x50), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenFileWide(Name(dir / "missing"), 0x00), INVALID_HANDLE_VALUE);
    std::filesystem::remove_all(dir);
}

// A stream that takes at most Room bytes.
class TShortStream : public TMemoryStream {
public:
    explicit TShortStream(int32_t Room) : FRoom(Room) {}
    int32_t Write(const void* Buffer, int32_t Count) override {
        // Clips each write to the room left and returns what the base stored; once FRoom reaches
        // 0, every Write returns 0.
        const int32_t n = std::min(Count, FRoom);
        FRoom -= n;
        return TMemoryStream::Write(Buffer, n);
    }

private:
    int32_t FRoom;
};

TEST(SafeStreamWrite, ShortWriteSetsTheFlagAndNothingClearsIt) {
    TShortStream s(6);
    bool aborting = false;
    // Six bytes of room: the first 4 fit and the flag stays false; the next 4 store only 2, which
    // sets it.
    SafeStreamWrite(s, aborting, "abcd", 4);
    EXPECT_FALSE(aborting);
    SafeStreamWrite(s, aborting, "efgh", 4);
    EXPECT_TRUE(aborting);
    // A zero-length write after the failure leaves the flag set; SafeStreamWrite never resets it
    // to false.
    SafeStreamWrite(s, aborting, "", 0);
    EXPECT_TRUE(aborting);
}

TEST(AnsiStringInStream, RoundTripAndLayout) {
    TMemoryStream s;
    // The texts are empty, one byte, an embedded NUL that a C-string length would cut at 3 bytes,
    // and 70000 bytes, more than 16 bits can count.
    const AnsiString texts[] = {"", "a", std::string("nul\0inside", 10), std::string(70000, 'x')};
    for (const AnsiString& t : texts)
        SaveAnsiStringToStream(s, t);
    const auto* raw = static_cast<const uint8_t*>(s.Memory());
    EXPECT_EQ(raw[4], 1); // little-endian length of "a" after the empty string's 4 bytes
    EXPECT_EQ(raw[5], 0);
    EXPECT_EQ(raw[8], 'a');
    s.SetPosition(0);
    for (const AnsiString& t : texts) {
        // Starting from a non-empty value means a load that kept or appended to the old text would
        // fail the comparison.
        AnsiString back = "old";
        LoadAnsiStringFromStream(s, back);
        EXPECT_EQ(back, t);
    }
}

TEST(AnsiStringInStream, ForgedLengthsAreRefused) {
    struct Case {
        const char* name;
        uint8_t prefix[4];
        const char* body;
    };
    const Case cases[] = {{"negative", {0xFF, 0xFF, 0xFF, 0xFF}, "abc"},
                          {"one past the end", {4, 0, 0, 0}, "abc"},
                          {"two gigabytes", {0xFF, 0xFF, 0xFF, 0x7F}, "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream s;
        s.WriteBuffer(c.prefix, 4);
        s.WriteBuffer(c.body, 3);
        s.SetPosition(0);
        AnsiString text = "kept";
        EXPECT_THROW(LoadAnsiStringFromStream(s, text), EReadError);
        // On refusal the target keeps its earlier value.
        EXPECT_EQ(text, "kept");
    }
    TMemoryStream truncated;
    // Only 2 bytes exist, fewer than the 4-byte length prefix, so even the length cannot be read.
    truncated.WriteBuffer("\x01\x00", 2);
    truncated.SetPosition(0);
    AnsiString text;
    EXPECT_THROW(LoadAnsiStringFromStream(truncated, text), EReadError);
}

TEST(CreateDirectoryPath, CreatesEveryMissingLevel) {
    const auto dir = Scratch();
    // A trailing separator is accepted, and all three missing levels are created in one call.
    CreateDirectoryPath(Name(dir / "a" / "b" / "c") + u"/");
    EXPECT_TRUE(FolderExists(Name(dir / "a" / "b" / "c")));
    // Existing folders and the root are left alone.
    CreateDirectoryPath(Name(dir / "a"));
    CreateDirectoryPath(u"/");
    EXPECT_TRUE(FolderExists(Name(dir / "a" / "b")));
    // A failure to create is not reported: here a file stands in the way.
    std::ofstream(dir / "file").put('x');
    // The file named "file" blocks the path, yet nothing is raised; the only sign of the failure
    // is the missing folder.
    EXPECT_NO_THROW(CreateDirectoryPath(Name(dir / "file" / "sub")));
    EXPECT_FALSE(FolderExists(Name(dir / "file" / "sub")));
    EXPECT_FALSE(FolderExists(Name(dir / "file")));
    try {
        // An empty path is the case that raises, with this fixed message.
        CreateDirectoryPath(u"");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Cannot Create Directory");
    }
    std::filesystem::remove_all(dir);
}

TEST(CreateDirectoryPath, RelativePath) {
    const auto dir = Scratch();
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    CreateDirectoryPath(u"x/y");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "x" / "y"));
    // The working folder is restored before the scratch folder is removed, so the process does not
    // keep a deleted folder as its current one.
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(dir);
}

TEST(OpenClipboardRetry, OpensOrGivesUpWhileAnotherThreadHoldsIt) {
    // With no other holder, the retry opens the clipboard at once.
    ASSERT_TRUE(OpenClipboardRetry());
    EXPECT_TRUE(CloseClipboard());
    std::promise<bool> opened;
    std::promise<void> release;
    std::thread holder([&] {
        opened.set_value(OpenClipboard());
        release.get_future().wait();
        CloseClipboard();
    });
    // Waiting for the holder's result makes sure it owns the clipboard before the retry is tried.
    ASSERT_TRUE(opened.get_future().get());
    // The retry has to give up on its own: the holder releases only after this call returns, so a
    // retry that waited for the release would never return.
    EXPECT_FALSE(OpenClipboardRetry());
    release.set_value();
    holder.join();
    EXPECT_TRUE(OpenClipboardRetry());
    EXPECT_TRUE(CloseClipboard());
}

} // namespace
