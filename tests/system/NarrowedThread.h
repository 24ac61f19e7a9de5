// Runs part of a test on a thread of its own that may use only some of the processors, as under
// `taskset` or a narrowed affinity set by the program that started the process.
#pragma once

#include <cstdint>
#include <functional>
#include <sched.h>
#include <thread>

// The first Count processors of Allowed (bit N for processor N).
inline uint64_t FirstProcessors(uint64_t Allowed, int32_t Count) {
    uint64_t mask = 0;
    for (int32_t n = 0; n < Count && Allowed != 0; ++n) {
        mask |= Allowed & (~Allowed + 1);
        Allowed &= Allowed - 1;
    }
    return mask;
}

// Calls Work on a new thread allowed to run on the processors of Mask only, and waits for it;
// false when the kernel refused the set (Work is not called then). Threads that Work starts
// inherit the set.
inline bool RunOnProcessors(uint64_t Mask, const std::function<void()>& Work) {
    bool narrowed = false;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int n = 0; n < 64; ++n)
            if (Mask & (uint64_t{1} << n)) CPU_SET(n, &set);
        narrowed = sched_setaffinity(0, sizeof set, &set) == 0;
        if (narrowed) Work();
    }).join();
    return narrowed;
}
