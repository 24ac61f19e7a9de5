// Times how long each reader takes to return once the component's abort flag is set from another
// thread while it decodes a large picture: the pictures of the abort test's table
// (tests/imaging/io/AbortFixtures.h), the flag set once the loading thread has touched the row's
// share of fresh memory, on one thread (the library's band work too), with the machine's load
// printed beside.
//
// Usage: sv_bench_abort OUTPUT_FOLDER [RUNS] [NAME...]
// Prints one line per reader: the median and the largest time from the flag to the load's return
// in ms over RUNS runs, and the whole load's median time without a flag.
#include "bench/BenchTiming.h"
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/VistrelIOUnit.h"
#include "tests/imaging/io/AbortFixtures.h"
#include "tests/system/ThreadWork.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sv_bench_abort OUTPUT_FOLDER [RUNS] [NAME...]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::string> names(argv + std::min(argc, 3), argv + argc);
    InitializeVistrelIOUnit();
    VLThreadCount = 1;
    std::printf("load %s\n%-22s %12s %12s %14s\n", MachineLoad().c_str(), "reader", "median ms",
                "largest ms", "whole load ms");
    for (const TAbortFixture& row : AbortFixtures()) {
        if (!names.empty() && std::find(names.begin(), names.end(), row.Name) == names.end())
            continue;
        const std::string file = (folder / (std::string("abort.") + row.Extension)).string();
        row.Make(file);
        std::vector<double> late;
        for (int i = 0; i < runs; ++i) {
            ReleaseKeptLargeBlocks();
            TVistrelIO io(nullptr);
            std::atomic<std::chrono::steady_clock::rep> flagged{0};
            RunWithEvent(
                row.TriggerBytes,
                [&] {
                    flagged = std::chrono::steady_clock::now().time_since_epoch().count();
                    io.AbortingFlag = true;
                },
                [&] { io.LoadFromFile(StrFromUtf8(file)); });
            const auto returned = std::chrono::steady_clock::now();
            if (flagged == 0) continue;
            const std::chrono::steady_clock::time_point at{
                std::chrono::steady_clock::duration(flagged.load())};
            late.push_back(std::chrono::duration<double, std::milli>(returned - at).count());
        }
        const double whole = MedianMs(std::max(1, runs / 2), [&] {
            ReleaseKeptLargeBlocks();
            TVistrelIO io(nullptr);
            io.LoadFromFile(StrFromUtf8(file));
        });
        if (late.empty()) {
            std::printf("%-22s %12s %12s %14.1f\n", row.Name, "no flag", "-", whole);
        } else {
            std::printf("%-22s %12.1f %12.1f %14.1f\n", row.Name, Median(late),
                        *std::max_element(late.begin(), late.end()), whole);
        }
        std::fflush(stdout);
        std::filesystem::remove(file);
    }
    FinalizeVistrelIOUnit();
    return 0;
}
