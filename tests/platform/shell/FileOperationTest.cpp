// Deleting files to the freedesktop.org trash and for good.
#include "platform/shell/FileOperation.h"

#include "platform/rtl/SysUtils.h"
#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Points XDG_DATA_HOME at a folder of the test's own for the object's life.
class TDataHome {
public:
    // The earlier value is read before setenv overwrites it, so the destructor can tell a variable
    // that was set from one that was not.
    explicit TDataHome(const fs::path& Folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) FOld = old;
        setenv("XDG_DATA_HOME", Folder.c_str(), 1);
    }
    // Puts the environment back as it was: a variable that was unset before is removed rather than
    // left holding the test's folder, so later tests see the same XDG_DATA_HOME as before this
    // object.
    ~TDataHome() {
        if (FOld)
            setenv("XDG_DATA_HOME", FOld->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    // Empty when XDG_DATA_HOME was not set at construction.
    std::optional<std::string> FOld;
};

// Reads the whole file as raw bytes. If the file cannot be opened, nothing is copied and the
// result is an empty string.
std::string ReadText(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Converts a path to the program's String type through the UTF-8 bytes of its native form.
String Str(const fs::path& Path) {
    return StrFromUtf8(Path.string());
}

// Names is a list of paths, each followed by a NUL, so callers append u'\0' after every name; the
// NUL that c_str() adds after the last one closes the list. The result is 0 on success, and an
// errno value such as ENOENT or EINVAL on failure, as the tests below expect.
int32_t DeleteList(const String& Names, FILEOP_FLAGS Flags) {
    SHFILEOPSTRUCTW op;
    op.wFunc = FO_DELETE;
    op.pFrom = Names.c_str();
    op.fFlags = Flags;
    return SHFileOperationW(&op);
}

} // namespace

TEST(Trash, ADeletedFileLandsInTheTrashWithItsRecord) {
    ScratchFolder folder;
    TDataHome home(folder.Path() / "data");
    // The space and the percent sign in the name make the record's Path line show
    // percent-encoding, while the names under files/ and info/ keep the name as it is.
    const fs::path file = folder.Path() / "my picture%1.jpg";
    WriteFileBytes(file, "picture bytes");

    String name = Str(file);
    // Ends the one-name list; with the terminator from c_str() the list closes with two NULs.
    name += u'\0';
    // FOF_ALLOWUNDO sends the file to the trash; the last test shows that without it the file is
    // removed and no Trash folder is made.
    ASSERT_EQ(DeleteList(name, FOF_ALLOWUNDO | FOF_NOCONFIRMATION), 0);

    EXPECT_FALSE(fs::exists(file));
    // With XDG_DATA_HOME set, the home trash is that folder's Trash subfolder.
    EXPECT_EQ(HomeTrashFolder(), Str(folder.Path() / "data" / "Trash"));
    const fs::path trash = folder.Path() / "data" / "Trash";
    EXPECT_EQ(ReadText(trash / "files" / "my picture%1.jpg"), "picture bytes");
    const std::string info = ReadText(trash / "info" / "my picture%1.jpg.trashinfo");
    const std::string encoded = (folder.Path() / "my%20picture%251.jpg").string();
    // rfind with position 0 can only match at the start, so this checks that the record begins
    // with the header and the encoded Path line: " " becomes %20 and "%" becomes %25. The record
    // is printed if the check fails.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + encoded + "\nDeletionDate=", 0), 0u) << info;
    // DeletionDate is the local time as YYYY-MM-DDThh:mm:ss.
    const std::string date = info.substr(info.find("DeletionDate=") + 13);
    // 13 is the length of "DeletionDate=". The 19 characters of YYYY-MM-DDThh:mm:ss plus the
    // closing newline make 20, and indexes 4, 10 and 19 hold the first dash, the T and that
    // newline.
    ASSERT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[19], '\n');
    // The trash folder that was created is rwx for the owner and gives nothing to the group or to
    // others.
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(Trash, NamesAlreadyInTheTrashGetANumber) {
    ScratchFolder folder;
    TDataHome home(folder.Path() / "data");
    const fs::path trash = folder.Path() / "data" / "Trash";
    // Each pass trashes a different file with the same name, a.png. The first keeps that name;
    // later ones get .2, then .3, put in front of the extension.
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(folder.Path() / std::to_string(i));
        const fs::path file = folder.Path() / std::to_string(i) / "a.png";
        WriteFileBytes(file, std::to_string(i));
        String trashed;
        // The second argument receives the path the item got under files/.
        ASSERT_EQ(MoveFileToTrash(Str(file), &trashed), 0);
        EXPECT_FALSE(fs::exists(file));
        const std::string expected[] = {"a.png", "a.2.png", "a.3.png"};
        EXPECT_EQ(trashed, Str(trash / "files" / expected[i]));
        EXPECT_EQ(ReadText(trash / "files" / expected[i]), std::to_string(i));
        // The record's Path line holds the file's former location; this path has no characters
        // that need encoding, so it appears unchanged.
        EXPECT_NE(ReadText(trash / "info" / (expected[i] + ".trashinfo"))
                      .find("Path=" + file.string() + "\n"),
                  std::string::npos);
    }
    // A name taken in "files" without a record is skipped too.
    WriteFileBytes(trash / "files" / "b", "stray");
    const fs::path other = folder.Path() / "b";
    WriteFileBytes(other, "new");
    String trashed;
    ASSERT_EQ(MoveFileToTrash(Str(other), &trashed), 0);
    // A name with no extension gets its number at the end, so b becomes b.2, because b is already
    // taken in files/.
    EXPECT_EQ(trashed, Str(trash / "files" / "b.2"));
    EXPECT_EQ(ReadText(trash / "files" / "b"), "stray");
    // The stray file keeps its content and is still given no record.
    EXPECT_FALSE(fs::exists(trash / "info" / "b.trashinfo"));
}

TEST(Trash, AnotherFileSystemIsCopiedThenRemoved) {
    const fs::path shm = "/dev/shm";
    std::string devices;
    // stat -c %d prints the device number of each path on its own line, for /dev/shm first and
    // then the temporary folder.
    if (!RunTool("stat -c %d " + shm.string() + " '" + fs::temp_directory_path().string() + "'",
                 devices))
        GTEST_SKIP() << "stat cannot tell the file systems apart";
    const size_t lineEnd = devices.find('\n');
    // substr(0, lineEnd + 1) is the first line with its newline and substr(lineEnd + 1) is the
    // rest, which also ends in a newline. For example, "45\n45\n" gives two equal halves, so both
    // paths are on one file system and the test is skipped.
    if (lineEnd == std::string::npos ||
        devices.substr(0, lineEnd + 1) == devices.substr(lineEnd + 1))
        GTEST_SKIP() << "no second file system beside the temporary folder";
    ScratchFolder folder;
    TDataHome home(folder.Path() / "data");
    const fs::path file = shm / UniqueTempPath("trash").filename();
    // A large body makes a short or cut-off copy show up in the comparison below.
    WriteFileBytes(file, std::string(200000, 'x'));
    // An uncommon mode, 0640, so the test can see that the copy keeps the source's permissions
    // rather than getting default ones.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The file lives on another file system than the trash, so it cannot be renamed into it; its
    // content is copied and the source is removed afterwards.
    ASSERT_EQ(MoveFileToTrash(Str(file)), 0);
    EXPECT_FALSE(fs::exists(file));
    const fs::path copy = folder.Path() / "data" / "Trash" / "files" / file.filename();
    EXPECT_EQ(ReadText(copy), std::string(200000, 'x'));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Trash, AFailureLeavesTheFileAndNoRecord) {
    ScratchFolder folder;
    TDataHome home(folder.Path() / "data");
    // A missing file: an error and nothing in the trash.
    EXPECT_EQ(MoveFileToTrash(Str(folder.Path() / "missing.jpg")), ENOENT);
    // A trash that cannot be made (a file where its folder should be).
    WriteFileBytes(folder.Path() / "data", "not a folder");
    const fs::path file = folder.Path() / "kept.jpg";
    WriteFileBytes(file, "kept");
    // "data" is now a regular file, so no Trash folder can be created under it, and the call has
    // to fail.
    EXPECT_NE(MoveFileToTrash(Str(file)), 0);
    // The source keeps its content after the failed move.
    EXPECT_EQ(ReadText(file), "kept");
}

TEST(Trash, WithoutUndoTheFilesAreRemovedForGood) {
    ScratchFolder folder;
    TDataHome home(folder.Path() / "data");
    WriteFileBytes(folder.Path() / "a.jpg", "a");
    WriteFileBytes(folder.Path() / "b.jpg", "b");
    // Two names, each followed by a NUL; the terminator from c_str() after the second one closes
    // the list.
    String names = Str(folder.Path() / "a.jpg");
    names += u'\0';
    names += Str(folder.Path() / "b.jpg");
    names += u'\0';
    // Without FOF_ALLOWUNDO both names are removed for good.
    EXPECT_EQ(DeleteList(names, FOF_NOCONFIRMATION), 0);
    EXPECT_FALSE(fs::exists(folder.Path() / "a.jpg"));
    EXPECT_FALSE(fs::exists(folder.Path() / "b.jpg"));
    // Deleting for good never creates the trash folder.
    EXPECT_FALSE(fs::exists(folder.Path() / "data" / "Trash"));

    // A failure is reported; other operations and empty lists are refused.
    String missing = Str(folder.Path() / "a.jpg");
    missing += u'\0';
    // a.jpg was already removed above, so deleting it again reports ENOENT.
    EXPECT_EQ(DeleteList(missing, 0), ENOENT);
    // An empty String is a list with no names, which is refused with EINVAL.
    EXPECT_EQ(DeleteList(String(), 0), EINVAL);
    SHFILEOPSTRUCTW copy;
    copy.wFunc = FO_COPY;
    copy.pFrom = missing.c_str();
    EXPECT_EQ(SHFileOperationW(&copy), EINVAL);
}

// The URI a file manager is handed carries the name's own bytes, also when they are not UTF-8.
TEST(FileUri, CarriesTheNamesBytes) {
    // Each case is a name's bytes and the URI expected for it. "-", "_" and "~" stay as they are;
    // space, "%", "#" and "?" are percent-encoded. Every byte outside these sets is escaped on its
    // own in upper-case hex, so the two bytes in the second case become two escapes and the lone
    // 0xFF becomes %FF.
    const struct {
        std::string Name, Uri;
    } cases[] = {
        {"/tmp/a b.jpg", "file:///tmp/a%20b.jpg"},
        {"/tmp/\xc3\xa4-x_y~.png", "file:///tmp/%C3%A4-x_y~.png"},
        {"/tmp/bad\xffname.jpg", "file:///tmp/bad%FFname.jpg"},
        {"/tmp/50%#?.gif", "file:///tmp/50%25%23%3F.gif"},
    };
    // The name goes in through StrFromFileSystemName, and the expected %FF shows that the invalid
    // byte of the third case survives that conversion.
    for (const auto& c : cases)
        EXPECT_EQ(FileUri(StrFromFileSystemName(c.Name)), c.Uri) << c.Name;
}
