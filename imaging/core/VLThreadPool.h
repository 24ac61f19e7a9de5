// The library's thread pool: the resamplers run their rows in bands on it, each band on one
// thread, so that the bytes are the same for any number of threads.
#pragma once

#include <cstdint>
#include <functional>

// Threads band work may use: 0 (the default) takes one per processor, 1 runs every band on the
// calling thread.
extern int32_t VLThreadCount;

// Calls Work(First, Last) for bands that cover 0 .. Count - 1 (Last excluded), each at least
// MinBand long (the last one shorter), on the pool and the calling thread, and returns when all
// are done; the first exception a band throws is thrown here once the others have finished.
// Work from inside a band, or while another thread's bands run, runs on the calling thread.
void RunInBands(int32_t Count, int32_t MinBand, const std::function<void(int32_t, int32_t)>& Work);

// Where worker Index (0 .. Threads - 2) of a call on Threads threads runs, given the processors
// the process may use (bit N for processor N) and the calling thread's processor: the Index-th
// of them, or the Threads-th when the calling thread is there. -1 (anywhere) when fewer are
// allowed than the call has threads. The scheduler wakes a worker on the processor it last ran
// on, or on the waking thread's; where processors share no cache level (as on some virtual
// machines) it looks no further even when another thread of the call runs there, and the two
// share one processor until the next load balancing, milliseconds later, while the rest of
// the call waits for their bands. So a worker joining a call moves to its own processor first.
int32_t WorkerProcessor(int32_t Index, int32_t Threads, int32_t CallerProcessor, uint64_t Allowed);
