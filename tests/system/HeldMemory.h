// Memory a test's process holds in small pages, as a viewer does after a few large pictures, and
// what the process itself (not its children) has spent: the cost of an operation to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <sys/resource.h>

// Writes Value to every page of the Bytes at Data.
inline void WriteEveryPage(volatile uint8_t* Data, size_t Bytes, uint8_t Value) {
    for (size_t i = 0; i < Bytes; i += 4096)
        Data[i] = Value;
}

// Maps Bytes of private memory in small pages and writes every page; never given back (for a
// child process of a test). Null when it cannot be mapped.
inline volatile uint8_t* HoldInSmallPages(size_t Bytes) {
    void* data = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
    madvise(data, Bytes, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<volatile uint8_t*>(data);
    WriteEveryPage(bytes, Bytes, 1);
    return bytes;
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
