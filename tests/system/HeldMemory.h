// Memory a test's process holds in small pages, as a viewer does after a few large pictures, and
// what the process itself (not its children) has spent: the cost of an operation to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>

// Maps Bytes of private memory in small pages and writes every page; never given back (for a
// child process of a test). False when it cannot be mapped.
inline bool HoldInSmallPages(size_t Bytes) {
    void* data = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return false;
    madvise(data, Bytes, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < Bytes; i += 4096)
        bytes[i] = 1;
    return true;
}

// Processor time of this process's own threads (its children's not counted), in microseconds,
// and its minor page faults.
struct TOwnCost {
    int64_t Microseconds = 0;
    int64_t MinorFaults = 0;
};

inline TOwnCost OwnCost() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * int64_t{1000000} +
                usage.ru_utime.tv_usec + usage.ru_stime.tv_usec,
            usage.ru_minflt};
}
