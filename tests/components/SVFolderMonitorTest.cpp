// The folder monitor on real folders: what each filter hears, against inotifywait's report of
// the same changes; bursts merged by the countdown; activation, failure and destruction.
#include "components/SVFolderMonitor.h"

#include "platform/rtl/SysUtils.h"
#include "tests/ExternalTool.h"
#include "tests/platform/ui/PumpUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the message loop for Ms milliseconds.
void PumpFor(int Ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(Ms);
    while (Clock::now() < end) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CreateFile(const fs::path& Path) {
    std::ofstream out(Path);
}

// A new file filled a moment after its creation, as a program that creates a file and then
// writes it does: a create and a write of one change. How long it took from the creation to the
// write, which the monitor merges for a second at most.
Clock::duration CreateAndWrite(const fs::path& Path) {
    const Clock::time_point created = Clock::now();
    std::ofstream out(Path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out << "data";
    out.flush();
    return Clock::now() - created;
}

// A pause in a sequence of changes that the monitor may take for the end of one: half its merge
// of a file's writes, two thirds of its countdown. A machine busy enough to pause the test that
// long makes the sequence void, and it is made again.
constexpr auto StalledWrite = std::chrono::milliseconds(500);
constexpr auto StalledBurst = std::chrono::milliseconds(1000);

// A monitor on a scratch folder that counts its reports.
class FolderMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        Monitor->OnChange = [this](TObject* Sender) {
            EXPECT_EQ(Sender, Monitor.get());
            ++Changes;
        };
        Monitor->SetFolder(StrFromUtf8(Folder.Path().string()));
    }

    ScratchFolder Folder;
    std::unique_ptr<TSVShellChangeNotify> Monitor = std::make_unique<TSVShellChangeNotify>(nullptr);
    int Changes = 0;
};

TEST_F(FolderMonitor, StartsWithTheDefaultsAndWatchesOnlyAnExistingFolder) {
    EXPECT_EQ(Monitor->Delay(), 1500);
    EXPECT_FALSE(Monitor->SubFolder());
    EXPECT_EQ(Monitor->Filter(),
              ShellChangeFilterSet(cfFileName) | ShellChangeFilterSet(cfFolderName) |
                  ShellChangeFilterSet(cfSize) | ShellChangeFilterSet(cfLastWrite));
    CreateFile(Folder.Path() / "file");
    for (const std::string& path :
         {Folder.File("missing"), Folder.File("file"), std::string(), Folder.File("file/x")}) {
        SCOPED_TRACE(path);
        Monitor->SetFolder(StrFromUtf8(path));
        Monitor->SetActive(true);
        EXPECT_FALSE(Monitor->Active());
    }
    Monitor->SetFolder(StrFromUtf8(Folder.Path().string()));
    Monitor->SetActive(true);
    EXPECT_TRUE(Monitor->Active());
    // Names are case-sensitive: another spelling is another (here missing) folder.
    fs::create_directory(Folder.Path() / "sub");
    Monitor->SetFolder(StrFromUtf8(Folder.File("sub")));
    EXPECT_TRUE(Monitor->Active());
    Monitor->SetFolder(StrFromUtf8(Folder.File("SUB")));
    EXPECT_FALSE(Monitor->Active());
    Monitor->SetFolder(StrFromUtf8(Folder.Path().string()));
    Monitor->SetActive(true);
    // Another folder while active watches that one; a missing one ends watching.
    Monitor->SetFolder(StrFromUtf8(Folder.File("missing")));
    EXPECT_FALSE(Monitor->Active());
}

TEST_F(FolderMonitor, NoFilterWatchesNothing) {
    Monitor->SetFilter(0);
    Monitor->SetActive(true);
    EXPECT_FALSE(Monitor->Active());
}

TEST_F(FolderMonitor, SwitchedOnWhileLoadingItStartsOnceLoaded) {
    Monitor->BeginLoading();
    Monitor->SetActive(true);
    EXPECT_FALSE(Monitor->Active());
    Monitor->Loaded();
    EXPECT_TRUE(Monitor->Active());
}

TEST_F(FolderMonitor, DelayZeroReportsEachChangeAtOnce) {
    Monitor->SetDelay(0);
    Monitor->SetActive(true);
    for (int file = 1; file <= 3; ++file) {
        CreateFile(Folder.Path() / std::to_string(file));
        PumpUntil([&] { return Changes >= file; });
        EXPECT_FALSE(Monitor->Counting());
    }
    // A file created and then written, or written twice, is one change, under the default
    // filter, which hears both names and writes.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const std::string prefix = "written" + std::to_string(attempt) + "-";
        Changes = 0;
        Clock::duration longest{};
        for (int file = 1; file <= 3; ++file) {
            longest = std::max(longest,
                               CreateAndWrite(Folder.Path() / (prefix + std::to_string(file))));
            PumpUntil([&] { return Changes >= file; });
        }
        {
            std::ofstream out(Folder.Path() / (prefix + "1"), std::ios::app);
            const Clock::time_point first = Clock::now();
            out << "more";
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            out << "and more";
            out.flush();
            longest = std::max(longest, Clock::now() - first);
        }
        PumpUntil([&] { return Changes >= 4; });
        PumpFor(300);
        if (longest < StalledWrite) break;
    }
    EXPECT_EQ(Changes, 4);
}

// Ten files 100 ms apart: the first starts the countdown, the next eight restart it, the tenth
// finds it restarted eight times and is ignored. So one report, 1.5 s or more after the ninth:
// with the filter narrowed to names, and with the default one, which also hears each new file
// being written. A burst that a busy machine stalled (StalledBurst, StalledWrite) is made again,
// twice at most.
TEST_F(FolderMonitor, ABurstGivesOneChangeAfterTheDelayFromTheNinth) {
    const TShellChangeFilters filters[] = {ShellChangeFilterSet(cfFileName), Monitor->Filter()};
    for (const TShellChangeFilters filter : filters) {
        SCOPED_TRACE(static_cast<int>(filter));
        Clock::duration afterNinth{};
        bool counting = false;
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
            ScratchFolder folder;
            Changes = 0;
            Monitor->SetFilter(filter);
            Monitor->SetFolder(StrFromUtf8(folder.Path().string()));
            Monitor->SetActive(true);
            Clock::time_point ninth, previous;
            Clock::duration longestGap{}, longestWrite{};
            for (int file = 1; file <= 10; ++file) {
                const Clock::time_point now = Clock::now();
                if (file > 1) longestGap = std::max(longestGap, now - previous);
                previous = now;
                if (file == 9) ninth = now;
                longestWrite =
                    std::max(longestWrite, CreateAndWrite(folder.Path() / std::to_string(file)));
                PumpFor(80);
            }
            PumpUntil([&] { return Changes > 0; });
            afterNinth = Clock::now() - ninth;
            PumpFor(2000);
            counting = Monitor->Counting();
            Monitor->SetActive(false);
            if (longestGap < StalledBurst && longestWrite < StalledWrite) break;
        }
        EXPECT_GE(afterNinth, std::chrono::milliseconds(1500));
        EXPECT_EQ(Changes, 1);
        EXPECT_FALSE(counting);
    }
}

TEST_F(FolderMonitor, TriggerEndsARunningCountdownAtOnce) {
    Monitor->SetDelay(600000);
    Monitor->SetActive(true);
    CreateFile(Folder.Path() / "a");
    PumpUntil([&] { return Monitor->Counting(); });
    EXPECT_EQ(Changes, 0);
    Monitor->Trigger();
    EXPECT_EQ(Changes, 1);
    EXPECT_FALSE(Monitor->Counting());
}

TEST_F(FolderMonitor, TriggerWhileIdleMakesTheNextChangeReportAtOnce) {
    Monitor->SetDelay(600000);
    Monitor->SetActive(true);
    Monitor->Trigger();
    EXPECT_EQ(Changes, 0);
    CreateFile(Folder.Path() / "a");
    PumpUntil([&] { return Changes == 1; });
    EXPECT_FALSE(Monitor->Counting());
}

TEST_F(FolderMonitor, SubFolderHearsFoldersAsTheyAppear) {
    Monitor->SetDelay(0);
    Monitor->SetSubFolder(true);
    fs::create_directories(Folder.Path() / "old" / "deeper");
    fs::create_directory_symlink(Folder.Path(), Folder.Path() / "old" / "loop");
    Monitor->SetActive(true);
    for (const fs::path& file : {Folder.Path() / "old" / "deeper" / "a",
                                 Folder.Path() / "new" / "b", Folder.Path() / "new" / "c" / "d"}) {
        SCOPED_TRACE(file.string());
        if (!fs::exists(file.parent_path())) {
            Changes = 0;
            fs::create_directories(file.parent_path());
            PumpUntil([&] { return Changes > 0; });
        }
        Changes = 0;
        CreateFile(file);
        PumpUntil([&] { return Changes > 0; });
    }
}

TEST_F(FolderMonitor, RemovingTheFolderEndsWatching) {
    const fs::path inner = Folder.Path() / "inner";
    fs::create_directory(inner);
    Monitor->SetFolder(StrFromUtf8(inner.string()));
    Monitor->SetActive(true);
    ASSERT_TRUE(Monitor->Active());
    fs::remove(inner);
    PumpUntil([&] { return !Monitor->Active(); });
}

// The worker has handed the change over, but the loop has not run it when the monitor goes: the
// call must not reach the freed component (ASan), and destruction must not wait for a change.
TEST_F(FolderMonitor, DestroyingAnActiveMonitorDropsItsPendingChanges) {
    Monitor->SetDelay(0);
    Monitor->SetActive(true);
    CreateFile(Folder.Path() / "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Monitor.reset();
    PumpFor(200);
    EXPECT_EQ(Changes, 0);
}

// What each filter hears of a change, as inotifywait reports the change's events.
struct TFilterCase {
    TShellChangeFilter Filter;
    std::vector<std::string> Events;
    bool Folders; // name events of folders (ISDIR) rather than of files
};

const TFilterCase FilterCases[] = {
    {cfFileName, {"CREATE", "DELETE", "MOVED_FROM", "MOVED_TO"}, false},
    {cfFolderName, {"CREATE", "DELETE", "MOVED_FROM", "MOVED_TO"}, true},
    {cfAttributes, {"ATTRIB"}, false},
    {cfSize, {"MODIFY"}, false},
    {cfLastWrite, {"MODIFY"}, false},
    {cfSecurity, {"ATTRIB"}, false},
};

bool Hears(const TFilterCase& Case, const std::string& Line) {
    const std::string events = Line.substr(0, Line.find('|'));
    const bool folder = events.find("ISDIR") != std::string::npos;
    for (const std::string& event : Case.Events)
        if (events.rfind(event, 0) == 0 &&
            (event == "ATTRIB" || event == "MODIFY" || folder == Case.Folders))
            return true;
    return false;
}

std::string ReadText(const fs::path& Path) {
    std::ifstream in(Path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// inotifywait -m on a folder, in the background for the life of the object, reporting the
// events of every filter and the opening of files as "EVENTS|name" lines.
class TInotifywait {
public:
    explicit TInotifywait(const std::string& Folder)
        : Events(Folder + ".events"), Errors(Folder + ".errors") {
        RunTool("inotifywait -m -e create,delete,moved_from,moved_to,modify,attrib,open "
                "--format '%e|%f' '" +
                    Folder + "' > '" + Events.string() + "' 2> '" + Errors.string() + "' & echo $!",
                FPid);
    }
    ~TInotifywait() {
        std::string ignored;
        if (Started()) RunTool("kill " + FPid, ignored);
        fs::remove(Events);
        fs::remove(Errors);
    }
    bool Started() const { return FPid.find_first_of("0123456789") != std::string::npos; }

    const fs::path Events, Errors;

private:
    std::string FPid;
};

class FolderMonitorFilter : public ::testing::TestWithParam<const char*> {};

TEST_P(FolderMonitorFilter, EachFilterHearsWhatInotifywaitReportsForIt) {
    if (!ToolExists("inotifywait")) SV_SKIP_WITHOUT_REFERENCE("inotifywait is missing");
    ScratchFolder folder;
    const std::string dir = folder.Path().string();
    std::ofstream(folder.Path() / "existing.txt") << "abc";
    CreateFile(folder.Path() / "sentinel");
    fs::create_directory(folder.Path() / "old");

    TInotifywait watcher(dir);
    ASSERT_TRUE(watcher.Started());
    PumpUntil(
        [&] { return ReadText(watcher.Errors).find("Watches established") != std::string::npos; });

    std::array<int, std::size(FilterCases)> changes{};
    std::vector<std::unique_ptr<TSVShellChangeNotify>> monitors;
    for (size_t i = 0; i < std::size(FilterCases); ++i) {
        auto& monitor = monitors.emplace_back(std::make_unique<TSVShellChangeNotify>(nullptr));
        monitor->SetDelay(0);
        monitor->SetFilter(ShellChangeFilterSet(FilterCases[i].Filter));
        monitor->SetFolder(StrFromUtf8(dir));
        monitor->SetActive(true);
        monitor->OnChange = [&changes, i](TObject*) { ++changes[i]; };
    }

    std::string command = GetParam(), ignored;
    for (size_t at; (at = command.find("DIR")) != std::string::npos;)
        command.replace(at, 3, "'" + dir + "'");
    ASSERT_TRUE(RunTool(command, ignored)) << command;
    // Events come in order: once the sentinel's open shows, the change's events have shown.
    ASSERT_TRUE(RunTool("cat '" + dir + "/sentinel'", ignored));
    PumpUntil([&] { return ReadText(watcher.Events).find("OPEN|sentinel") != std::string::npos; });
    std::istringstream lines(ReadText(watcher.Events));
    std::array<bool, std::size(FilterCases)> expected{};
    for (std::string line; std::getline(lines, line) && line != "OPEN|sentinel";)
        for (size_t i = 0; i < std::size(FilterCases); ++i)
            expected[i] = expected[i] || Hears(FilterCases[i], line);

    for (size_t i = 0; i < std::size(FilterCases); ++i)
        if (expected[i]) PumpUntil([&] { return changes[i] > 0; });
    PumpFor(300);
    for (size_t i = 0; i < std::size(FilterCases); ++i) {
        SCOPED_TRACE(FilterCases[i].Filter);
        EXPECT_EQ(changes[i] > 0, expected[i]) << ReadText(watcher.Events);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, FolderMonitorFilter,
                         ::testing::Values(": > DIR/new.txt", "echo x >> DIR/existing.txt",
                                           "chmod 600 DIR/existing.txt",
                                           "touch -m -d 2001-01-01 DIR/existing.txt",
                                           "mkdir DIR/sub", "mv DIR/existing.txt DIR/renamed.txt",
                                           "rm DIR/existing.txt", "rmdir DIR/old",
                                           "mv DIR/old DIR/new"));

} // namespace
