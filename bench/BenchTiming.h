// The timing every benchmark shares: the best wall-clock time of a few runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

// Milliseconds of the fastest of Runs calls of Work.
inline double BestMs(int Runs, const std::function<void()>& Work) {
    double best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}
