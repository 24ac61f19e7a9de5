// Folder watches on scratch folders. A change is in the watch's queue once the call that made it
// has returned, and Wait answers pending changes before a stop signal given earlier: so every
// case asks "changed or stopped?" right after its change, without waiting for time to pass.
#include "platform/rtl/FolderWatch.h"

#include "tests/ExternalTool.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;

namespace {

// The answer of Wait for what happened so far.
TWatchResult Pending(TFolderWatch& Watch) {
    TStopSignal stop;
    stop.Signal();
    return Watch.Wait(stop);
}

String Name(const fs::path& Path) {
    return StrFromUtf8(Path.string());
}

constexpr TWatchResult Changed = TWatchResult::wrChanged, Stopped = TWatchResult::wrStopped;

struct TChangeCase {
    const char* Name;
    void (*Change)(const fs::path& Folder);
    uint32_t Heard; // the filter bits that hear it
};

void AppendTo(const fs::path& File) {
    std::ofstream(File, std::ios::app) << "more";
}

const TChangeCase ChangeCases[] = {
    {"new file", [](const fs::path& F) { std::ofstream(F / "new"); }, FILE_NOTIFY_CHANGE_FILE_NAME},
    {"new folder", [](const fs::path& F) { fs::create_directory(F / "sub"); },
     FILE_NOTIFY_CHANGE_DIR_NAME},
    {"rename", [](const fs::path& F) { fs::rename(F / "old", F / "renamed"); },
     FILE_NOTIFY_CHANGE_FILE_NAME},
    {"remove", [](const fs::path& F) { fs::remove(F / "old"); }, FILE_NOTIFY_CHANGE_FILE_NAME},
    {"write", [](const fs::path& F) { AppendTo(F / "old"); },
     FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE},
    {"mode", [](const fs::path& F) { fs::permissions(F / "old", fs::perms::owner_read); },
     FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY},
    // The modification time alone, as a write sets it (the kernel tells it as a write).
    {"time",
     [](const fs::path& F) {
         fs::last_write_time(F / "old", fs::file_time_type::clock::now() - std::chrono::hours(1));
     },
     FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE},
};

constexpr uint32_t Filters[] = {FILE_NOTIFY_CHANGE_FILE_NAME,  FILE_NOTIFY_CHANGE_DIR_NAME,
                                FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_NOTIFY_CHANGE_SIZE,
                                FILE_NOTIFY_CHANGE_LAST_WRITE, FILE_NOTIFY_CHANGE_SECURITY};

TEST(FolderWatch, EachFilterHearsItsOwnChangesOnly) {
    for (const TChangeCase& change : ChangeCases)
        for (uint32_t filter : Filters) {
            SCOPED_TRACE(std::string(change.Name) + " under filter " + std::to_string(filter));
            ScratchFolder folder;
            std::ofstream(folder.Path() / "old") << "abc";
            TFolderWatch watch(Name(folder.Path()), false, filter);
            ASSERT_TRUE(watch.Valid());
            change.Change(folder.Path());
            EXPECT_EQ(Pending(watch), (change.Heard & filter) != 0 ? Changed : Stopped);
            EXPECT_EQ(Pending(watch), Stopped); // each change is answered once
        }
}

TEST(FolderWatch, OnlyExistingFoldersAndSomeFilterCanBeWatched) {
    ScratchFolder folder;
    std::ofstream(folder.Path() / "file");
    for (const fs::path& path : {folder.Path() / "missing", folder.Path() / "file", fs::path()}) {
        SCOPED_TRACE(path.string());
        TFolderWatch watch(Name(path), true, FILE_NOTIFY_CHANGE_FILE_NAME);
        EXPECT_FALSE(watch.Valid());
        EXPECT_EQ(Pending(watch), TWatchResult::wrFailed);
    }
    EXPECT_FALSE(TFolderWatch(Name(folder.Path()), false, 0).Valid());
}

TEST(FolderWatch, ASubtreeWatchFollowsFoldersAsTheyComeAndGo) {
    ScratchFolder folder, outside;
    const fs::path root = folder.Path();
    fs::create_directories(root / "old" / "deep");
    fs::create_directories(root / "away");
    // A link back to the root: never followed, so the walk ends.
    fs::create_directory_symlink(root, root / "old" / "loop");
    TFolderWatch flat(Name(root), false, FILE_NOTIFY_CHANGE_FILE_NAME);
    TFolderWatch watch(Name(root), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(watch.Valid());

    std::ofstream(root / "old" / "deep" / "a");
    EXPECT_EQ(Pending(watch), Changed);
    EXPECT_EQ(Pending(flat), Stopped);

    // Folders made after the watch: their files are heard, also those made before the watch
    // came to the new folder.
    fs::create_directories(root / "new" / "inner");
    std::ofstream(root / "new" / "inner" / "b");
    EXPECT_EQ(Pending(watch), Changed);
    std::ofstream(root / "new" / "inner" / "c");
    EXPECT_EQ(Pending(watch), Changed);

    // A folder moved out of the tree is no longer watched.
    fs::rename(root / "away", outside.Path() / "away");
    EXPECT_EQ(Pending(watch), Stopped); // a folder's name is not a file's
    std::ofstream(outside.Path() / "away" / "d");
    EXPECT_EQ(Pending(watch), Stopped);
}

TEST(FolderWatch, TheWatchedFolderMayBeALink) {
    ScratchFolder folder;
    fs::create_directory(folder.Path() / "real");
    fs::create_directory_symlink(folder.Path() / "real", folder.Path() / "link");
    TFolderWatch watch(Name(folder.Path() / "link"), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(watch.Valid());
    std::ofstream(folder.Path() / "real" / "a");
    EXPECT_EQ(Pending(watch), Changed);
}

TEST(FolderWatch, TheStopSignalWakesAWaitingWatch) {
    ScratchFolder folder;
    TFolderWatch watch(Name(folder.Path()), false, FILE_NOTIFY_CHANGE_FILE_NAME);
    TStopSignal stop;
    TWatchResult result = Changed;
    std::thread waiter([&] { result = watch.Wait(stop); });
    stop.Signal();
    waiter.join();
    EXPECT_EQ(result, Stopped);
}

TEST(FolderWatch, RemovingTheWatchedFolderBreaksTheWatch) {
    ScratchFolder folder;
    const fs::path inner = folder.Path() / "inner";
    fs::create_directory(inner);
    TFolderWatch watch(Name(inner), false, FILE_NOTIFY_CHANGE_SIZE);
    fs::remove(inner);
    TStopSignal stop;
    EXPECT_EQ(watch.Wait(stop), TWatchResult::wrFailed);
    EXPECT_FALSE(watch.Valid());
}

} // namespace
