// Times, single-threaded and in memory, finding the rows of an 8000 x 6000 24-bit picture the way
// the hot loops do (readers, resampling, painting): every row once from top to bottom, from bottom
// to top and in a shuffled order, with a light per-row operation (a few bytes summed), and as many
// rows found within a band of 16 that stays in the cache, as a resampler finds the rows its filter
// spans again for every row it writes, so that the cost of finding a row is not hidden behind
// memory. The peer is plain pointer arithmetic (first row + row * step) over the same pixels, timed
// in the same rounds. Ours are TVLBitmap::GetScanline with the pixels in the class-library bitmap
// and in its own memory, and the class-library bitmap's ScanLine.
//
// Usage: sv_bench_scanline [ROUNDS [PASSES]]
// Prints one line per order and way of finding rows: the median of ROUNDS rounds (each PASSES
// passes over every row) in nanoseconds per row, and the ratio to the peer of the same order.
#include "imaging/core/VLBitmap.h"
#include "platform/gfx/Bitmap.h"

#include "BenchTiming.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using enum TVLPixelFormat;

namespace {

constexpr int32_t Width = 8000;
constexpr int32_t Height = 6000;
constexpr int32_t RowBytes = Width * 3;

// The result of every pass lands here, so that no pass is optimised away.
volatile uint64_t Sink = 0;

// The light work a hot loop does on a row it found: a few bytes of its start, middle and end.
inline uint64_t TouchRow(const uint8_t* Row) {
    return uint64_t{Row[0]} + Row[1] + Row[2] + Row[RowBytes / 2] + Row[RowBytes - 1];
}

// One pass over the rows in Order, each found by Find(row).
template <typename FindRow>
[[gnu::noinline]] uint64_t Pass(const std::vector<int32_t>& Order, FindRow&& Find) {
    uint64_t sum = 0;
    for (const int32_t row : Order)
        sum += TouchRow(Find(row));
    return sum;
}

struct TWay {
    const char* Name;
    std::function<uint64_t(const std::vector<int32_t>&)> Run;
};

void FillPattern(uint8_t* Row, int32_t RowIndex) {
    for (int32_t i = 0; i < RowBytes; ++i)
        Row[i] = static_cast<uint8_t>(i * 7 + RowIndex * 13);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;

    // The pixels in the class-library bitmap, as a picture shown or painted holds them.
    TVLBitmap inVcl(Width, Height, vl24RGB);
    if (!inVcl.SetLocation(TVLLocation::vlTBitmap) || inVcl.GetScanline(0) == nullptr) {
        std::fprintf(stderr, "cannot move the picture into the class-library bitmap\n");
        return 1;
    }
    // The same picture in the bitmap's own memory, as a reader fills it.
    TVLBitmap inMemory(Width, Height, vl24RGB);
    for (int32_t r = 0; r < Height; ++r) {
        FillPattern(inVcl.GetScanline(r), r);
        FillPattern(inMemory.GetScanline(r), r);
    }
    TBitmap* vcl = inVcl.GetVclBitmap();
    // The peer: the class-library bitmap's pixels found by arithmetic alone.
    uint8_t* const first = inVcl.GetScanline(0);
    const ptrdiff_t step = inVcl.GetScanline(1) - first;

    std::vector<int32_t> topDown(Height);
    std::iota(topDown.begin(), topDown.end(), 0);
    std::vector<int32_t> bottomUp(topDown.rbegin(), topDown.rend());
    std::vector<int32_t> shuffled = topDown;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20261214));
    // Each row of the band, top to bottom, as often as there are rows in the picture.
    constexpr int32_t BandRows = 16;
    std::vector<int32_t> inBand(Height);
    for (int32_t i = 0; i < Height; ++i)
        inBand[i] = i % BandRows;
    const struct {
        const char* Name;
        const std::vector<int32_t>* Rows;
    } orders[] = {
        {"top-down", &topDown}, {"bottom-up", &bottomUp}, {"random", &shuffled}, {"band", &inBand}};

    TVLBitmap* vclRows = &inVcl;
    TVLBitmap* memoryRows = &inMemory;
    const TWay ways[] = {
        {"peer first+row*step",
         [&](const std::vector<int32_t>& Order) {
             return Pass(Order, [&](int32_t Row) { return first + Row * step; });
         }},
        {"GetScanline vlTBitmap",
         [&](const std::vector<int32_t>& Order) {
             return Pass(Order, [&](int32_t Row) { return vclRows->GetScanline(Row); });
         }},
        {"GetScanline vlMemory",
         [&](const std::vector<int32_t>& Order) {
             return Pass(Order, [&](int32_t Row) { return memoryRows->GetScanline(Row); });
         }},
        {"TBitmap::ScanLine",
         [&](const std::vector<int32_t>& Order) {
             return Pass(Order,
                         [&](int32_t Row) { return static_cast<uint8_t*>(vcl->ScanLine(Row)); });
         }},
    };
    constexpr size_t WayCount = std::size(ways);
    // Every way must find the same rows as the peer.
    for (const auto& order : orders)
        for (size_t w = 1; w < WayCount; ++w)
            if (ways[w].Run(*order.Rows) != ways[0].Run(*order.Rows)) {
                std::fprintf(stderr, "%s finds other rows than the peer\n", ways[w].Name);
                return 1;
            }

    std::printf("row access, %d x %d 24-bit, %d rounds of %d passes, load %s\n", Width, Height,
                rounds, passes, MachineLoad().c_str());
    for (const auto& order : orders) {
        // The ways alternate within each round, so that a change of machine load falls on all.
        std::vector<std::vector<double>> times(WayCount);
        for (int round = 0; round < rounds; ++round)
            for (size_t w = 0; w < WayCount; ++w)
                times[w].push_back(ElapsedMs([&] {
                    for (int p = 0; p < passes; ++p)
                        Sink = Sink + ways[w].Run(*order.Rows);
                }));
        const double rowsTimed = static_cast<double>(passes) * Height;
        const double peerNs = Median(times[0]) * 1e6 / rowsTimed;
        for (size_t w = 0; w < WayCount; ++w) {
            const double ns = Median(times[w]) * 1e6 / rowsTimed;
            std::printf("%-10s %-22s %7.3f ns/row  %5.2fx peer\n", order.Name, ways[w].Name, ns,
                        ns / peerNs);
        }
    }
    return 0;
}
