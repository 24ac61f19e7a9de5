// The library's thread pool: the resamplers run their rows in bands on it, each band on one
// thread, so that the bytes are the same for any number of threads.
#pragma once

#include <cstdint>
#include <functional>

// Threads band work may use: 0 (the default) takes one per processor the calling thread may use
// (its affinity, within the process's processor limit), 1 runs every band on the calling thread.
extern int32_t VLThreadCount;

// The clock a call times its first band with, in milliseconds: the calling thread's processor
// time (GetThreadCpuMs), which does not run on while the thread waits for a processor. Tests put
// a clock they step in its place, to decide what a first band costs on any machine.
extern double (*VLBandClock)();

// Calls Work(First, Last) for bands that cover 0 .. Count - 1 (Last excluded), each at least
// MinBand long (the last one shorter), on the calling thread and on as many of the pool's
// threads as the bands keep busy for a while (the first band, run alone, tells how long they
// take; none for a short call, whose other bands then go to Work as one; when every processor
// is busy the calling thread keeps the last band or two for itself), and returns when all are
// done; the first exception a band throws is thrown here once the others have finished. Work
// from inside a band, or while another thread's bands run, runs on the calling thread.
void RunInBands(int32_t Count, int32_t MinBand, const std::function<void(int32_t, int32_t)>& Work);

// Where a thread joining a call runs, given the processor it is on (Current) and the processors
// the call's threads have claimed and may use (bit N for processor N): it claims Current and
// stays there (-1), unless another thread of the call has claimed Current; then it claims the
// first processor it may use that no thread of the call has, and returns it (-1 when none is
// left). The scheduler wakes a worker on the processor it last ran on, or on the waking
// thread's; where processors share no cache level (as on some virtual machines) it looks no
// further even when another thread of the call runs there, and the two share one processor
// until the next load balancing, milliseconds later, while the rest of the call waits for
// their bands.
int32_t ClaimProcessor(int32_t Current, uint64_t& Claimed, uint64_t Allowed);
