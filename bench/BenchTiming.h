// The timing every benchmark shares: the best or the median wall-clock time of a few runs, and
// the machine's load to print beside them.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Milliseconds of one call of Work.
inline double ElapsedMs(const std::function<void()>& Work) {
    const auto start = std::chrono::steady_clock::now();
    Work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Milliseconds of the fastest of Runs calls of Work.
inline double BestMs(int Runs, const std::function<void()>& Work) {
    double best = 1e300;
    for (int i = 0; i < Runs; ++i)
        best = std::min(best, ElapsedMs(Work));
    return best;
}

// The median of Values (the upper middle one for an even count), 0 for none.
inline double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

// Milliseconds of the median of Runs calls of Work.
inline double MedianMs(int Runs, const std::function<void()>& Work) {
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i)
        times.push_back(ElapsedMs(Work));
    return Median(std::move(times));
}

// The three load averages of /proc/loadavg ("1 5 15 minutes"), "?" where it cannot be read.
inline std::string MachineLoad() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : "?";
}

// The one-minute load average, "?" where it cannot be read.
inline std::string LoadAverage() {
    const std::string all = MachineLoad();
    return all.substr(0, all.find(' '));
}
