// A stand-in for a program that the code under test starts (a browser opener, the update check):
// a shell script that records each of its runs, its working folder and its arguments exactly,
// as a file of its own in a log folder. Nothing of a run shows before the whole record is there.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace sv_test {

struct TRecordedRun {
    std::string Folder;
    std::vector<std::string> Args;
};

// Writes the script Program, recording into the folder Log (made here).
inline void WriteRecordingProgram(const std::filesystem::path& Program,
                                  const std::filesystem::path& Log) {
    std::filesystem::create_directories(Log);
    std::filesystem::create_directories(Program.parent_path());
    std::ofstream script(Program, std::ios::binary);
    script << "#!/bin/sh\n"
           << "log='" << Log.string() << "'\n"
           << "tmp=\"$log/.run.$$\"\n"
           << "printf '%s\\0' \"$(pwd)\" > \"$tmp\"\n"
           << "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$tmp\"; done\n"
           << "mv \"$tmp\" \"$log/run.$$\"\n";
    script.close();
    std::filesystem::permissions(Program, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
}

// The runs recorded so far, in no particular order.
inline std::vector<TRecordedRun> RecordedRuns(const std::filesystem::path& Log) {
    std::vector<TRecordedRun> runs;
    if (!std::filesystem::exists(Log)) return runs;
    for (const auto& entry : std::filesystem::directory_iterator(Log)) {
        if (entry.path().filename().string().rfind("run.", 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::string> items;
        for (size_t start = 0; start < bytes.size();) {
            const size_t end = bytes.find('\0', start);
            if (end == std::string::npos) break;
            items.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        if (items.empty()) continue;
        runs.push_back({items[0], {items.begin() + 1, items.end()}});
    }
    return runs;
}

// Waits until Count runs are recorded, calling Pump meanwhile (the message loop of a window
// under test); false after a minute.
inline bool WaitForRuns(const std::filesystem::path& Log, size_t Count,
                        const std::function<void()>& Pump = {}) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (Pump) Pump();
        if (RecordedRuns(Log).size() >= Count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace sv_test
