// Replacing a file through a new file beside it: the target changes only on Commit, a new file
// left uncommitted goes, links are written through and permissions kept, and the new file of a
// killed save goes at the next save into its folder of the same user, which never opens anything
// but a plain file.
#include "platform/rtl/SafeFile.h"

#include "platform/rtl/SysUtils.h"
#include "tests/ExternalTool.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/PipeRace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

namespace fs = std::filesystem;

size_t FilesIn(const fs::path& Folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(Folder), {}));
}

fs::perms ModeOf(const std::string& Path) {
    return fs::status(Path).permissions();
}

// A save in a second process, in its middle: it has made its new file beside Target and written
// into it, and holds it until it is killed or the object goes (then it gives the save up).
std::unique_ptr<THeldChild> SaveInAnotherProcess(const std::string& Target) {
    return std::make_unique<THeldChild>([Target](const std::function<void()>& Hold) {
        TSafeFileStream stream(StrFromUtf8(Target));
        stream.WriteBuffer("partial", 7);
        Hold();
    });
}

TEST(SafeFile, TheTargetChangesOnlyOnCommit) {
    ScratchFolder dir;
    const std::string target = dir.File("t.bin");
    dir.Write("t.bin", {1, 2, 3});
    fs::permissions(target, fs::perms(0604));
    {
        TSafeFileStream stream(StrFromUtf8(target));
        stream.WriteBuffer("new", 3);
        EXPECT_EQ(dir.Read("t.bin"), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(FilesIn(dir.Path()), 2u);
        stream.Commit();
    }
    EXPECT_EQ(dir.Read("t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ModeOf(target), fs::perms(0604));
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
    {
        TSafeFileStream stream(StrFromUtf8(target));
        stream.WriteBuffer("lost", 4);
    }
    EXPECT_EQ(dir.Read("t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST(SafeFile, NewFilesLinksAndImpossibleTargets) {
    ScratchFolder dir;
    {
        TSafeFileStream stream(StrFromUtf8(dir.File("new.bin")));
        stream.Commit();
    }
    // A new file gets what any newly created file gets under the process's umask.
    dir.Write("plain.bin", {});
    EXPECT_EQ(ModeOf(dir.File("new.bin")), ModeOf(dir.File("plain.bin")));
    // A dangling link names the file to create; the link stays a link.
    fs::create_symlink("made.bin", dir.File("link.bin"));
    {
        TSafeFileStream stream(StrFromUtf8(dir.File("link.bin")));
        stream.WriteBuffer("x", 1);
        stream.Commit();
    }
    EXPECT_TRUE(fs::is_symlink(dir.File("link.bin")));
    EXPECT_EQ(dir.Read("made.bin"), (std::vector<uint8_t>{'x'}));
    EXPECT_THROW(TSafeFileStream(StrFromUtf8(dir.File("missing/t.bin"))), EFCreateError);
    EXPECT_THROW(TSafeFileStream(StrFromUtf8(dir.Path().string())), EFCreateError);
    fs::create_symlink("loop", dir.File("loop"));
    EXPECT_THROW(TSafeFileStream(StrFromUtf8(dir.File("loop"))), EFCreateError);
}

// The names a save into Dir's "t.bin" left when it was killed in its middle.
std::vector<std::string> LeftoverOfAKilledSave(ScratchFolder& Dir) {
    const std::vector<std::string> before = NamesIn(Dir.Path());
    const auto killed = SaveInAnotherProcess(Dir.File("t.bin"));
    EXPECT_TRUE(killed->Holding());
    killed->Kill();
    std::vector<std::string> left;
    std::ranges::set_difference(NamesIn(Dir.Path()), before, std::back_inserter(left));
    return left;
}

// A save killed in its middle leaves its new file; the next save into the folder removes it, but
// never the new file of a save that another process is still making, nor anything else: other
// names (the unlocked new file of a running save of an older version among them), a user's file
// of the shape of the saver's names, and a link, a folder or a second name of another file of
// the saver's name.
TEST(SafeFile, ANextSaveRemovesTheNewFileOfAKilledSaveOnly) {
    ScratchFolder dir;
    for (const char* name :
         {".sv-saving-abc", ".sv-saving-ABCDEFG", "sv-saving-ABCDEF", ".sv-saving-AB_DEF",
          ".sv-save-Old123", ".sv-saving-Usr123", ".sv-saving-0123456789abcdef"})
        dir.Write(name, {1});
    dir.Write("t.bin", {1, 2, 3});
    dir.Write("kept.bin", {4});
    fs::create_symlink("t.bin", dir.File(".sv-saving-Lnk123"));
    fs::create_directory(dir.File(".sv-saving-Dir123"));
    fs::create_hard_link(dir.File("kept.bin"), dir.File(".sv-saving-Hrd123"));
    const std::vector<std::string> others = NamesIn(dir.Path());
    const std::vector<std::string> stale = LeftoverOfAKilledSave(dir);
    ASSERT_EQ(stale.size(), 1u) << "the killed save left its new file";
    EXPECT_EQ(fs::file_size(dir.File(stale[0])), 7u);

    const auto running = SaveInAnotherProcess(dir.File("u.bin"));
    ASSERT_TRUE(running->Holding());
    std::vector<std::string> expected = NamesIn(dir.Path());
    std::erase(expected, stale[0]);
    {
        TSafeFileStream stream(StrFromUtf8(dir.File("t.bin")));
        stream.WriteBuffer("new", 3);
        stream.Commit();
    }
    EXPECT_EQ(dir.Read("t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(NamesIn(dir.Path()), expected);

    // Killed too, the other save's new file goes at the next save.
    running->Kill();
    {
        TSafeFileStream stream(StrFromUtf8(dir.File("t.bin")));
        stream.Commit();
    }
    EXPECT_EQ(NamesIn(dir.Path()), others);
}

// The new file a killed save left, opened by its user and saved again under its own name, is the
// save's target, not a leftover: it stays whole until the save commits, and keeps its mode.
TEST(SafeFile, ALeftoverSavedUnderItsOwnNameIsItsSavesTarget) {
    ScratchFolder dir;
    const std::vector<std::string> stale = LeftoverOfAKilledSave(dir);
    ASSERT_EQ(stale.size(), 1u) << "the killed save left its new file";
    const std::string leftover = dir.File(stale[0]);
    fs::permissions(leftover,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        TSafeFileStream stream(StrFromUtf8(leftover));
        ASSERT_TRUE(fs::exists(leftover)) << "the save removed its own target";
        EXPECT_EQ(fs::file_size(leftover), 7u);
        stream.WriteBuffer("new", 3);
        stream.Commit();
    }
    EXPECT_EQ(dir.Read(stale[0]), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(fs::status(leftover).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A leftover that its user opened and saves again under its own name is a running save's target
// for every save into the folder: a save of another file there, in another process, while the
// first runs, leaves it whole, whether the first then gives up or commits (keeping its mode).
TEST(SafeFile, ALeftoverSavedUnderItsOwnNameStaysForAnotherProcesssSave) {
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "the save commits" : "the save gives up");
        ScratchFolder dir;
        const std::vector<std::string> stale = LeftoverOfAKilledSave(dir);
        ASSERT_EQ(stale.size(), 1u) << "the killed save left its new file";
        const std::string leftover = dir.File(stale[0]);
        fs::permissions(leftover, mode);
        {
            const THeldChild saving([&](const std::function<void()>& Hold) {
                TSafeFileStream stream(StrFromUtf8(leftover));
                stream.WriteBuffer("new", 3);
                Hold();
                if (commit) stream.Commit();
            });
            ASSERT_TRUE(saving.Holding());
            TSafeFileStream other(StrFromUtf8(dir.File("other.bin")));
            other.Commit();
            EXPECT_TRUE(fs::exists(leftover)) << "another save removed a running save's target";
        }
        const std::string content = commit ? "new" : "partial";
        EXPECT_EQ(dir.Read(stale[0]), std::vector<uint8_t>(content.begin(), content.end()));
        EXPECT_EQ(fs::status(leftover).permissions() & fs::perms::mask, mode);
    }
}

// In a folder every user may write, a save removes the leftovers of its own user only: another
// user's file of the saver's shape of name, named after its own inode and readable by all, stays.
TEST(SafeFile, ASaveRemovesItsOwnUsersLeftoversOnly) {
    if (!RunsAsRoot()) GTEST_SKIP() << "files of two other users are made as root only";
    constexpr int DaemonId = 1;
    ScratchFolder dir, aside;
    fs::permissions(dir.Path(), fs::perms::all);
    // Made apart, so that neither killed save's successor removes the other's leftover.
    const std::vector<std::string> others = LeftoverOfAKilledSave(aside);
    const std::vector<std::string> own = LeftoverOfAKilledSave(dir);
    ASSERT_EQ(others.size(), 1u);
    ASSERT_EQ(own.size(), 1u);
    fs::rename(aside.File(others[0]), dir.File(others[0]));
    for (const auto& [name, user] : {std::pair{others[0], DaemonId}, {own[0], NobodyId}}) {
        ASSERT_TRUE(GiveTo(dir.File(name), user));
        fs::permissions(dir.File(name), fs::perms(0644));
    }
    TChildLimits nobody;
    nobody.UserId = NobodyId;
    const TChildResult saved = RunInChild(nobody, [&] {
        TSafeFileStream stream(StrFromUtf8(dir.File("nobodys.bin")));
        stream.Commit();
        return true;
    });
    ASSERT_TRUE(saved.Passed) << "the save as nobody failed";
    EXPECT_TRUE(fs::exists(dir.File(others[0]))) << "another user's file was removed";
    EXPECT_FALSE(fs::exists(dir.File(own[0]))) << "the saving user's own leftover stayed";
}

// The clean-up opens plain files only, even when another program trades a name it has looked at
// for a pipe's before it opens it: opening the pipe would wake the program waiting to write into
// it, whose write then fails once the clean-up closes it. The trading goes on through a counted
// number of clean-ups (saves given up at once).
TEST(SafeFile, TheCleanUpNeverOpensAPipeTradedForAPlainFile) {
    ScratchFolder dir;
    const std::string pipe = ".sv-saving-aaaaaaaaaaaaaaaa", plain = ".sv-saving-bbbbbbbbbbbbbbbb";
    const TWaitingPipeWriter writer(dir.File("pipe"));
    ASSERT_TRUE(writer.Made());
    fs::create_hard_link(dir.File("pipe"), dir.File(pipe));
    dir.Write(plain, {1});
    const TNameTrader trader(dir.Path().string(), pipe, plain);
    ASSERT_TRUE(trader.Trading());
    constexpr int CleanUps = 5000;
    int cleanUps = 0;
    for (; cleanUps < CleanUps && !writer.Woken(); ++cleanUps)
        TSafeFileStream(StrFromUtf8(dir.File("t.bin")));
    EXPECT_FALSE(writer.Woken()) << "a clean-up opened the pipe, by clean-up " << cleanUps;
}

} // namespace
