// The libFuzzer entry points of one target program; SV_FUZZ_TARGET names the target at build
// time.
#include "fuzz/FuzzTargets.h"

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WorkerProcess.h"

#include <cstdio>
#include <cstdlib>

// The fuzzer stops any single allocation beyond 1 GiB (-malloc_limit_mb=1024). A load may commit
// that much where its data is coded densely enough (an arithmetic-coded JPEG spends far less than
// a bit on a plain block), so the fuzzing process sets the same limit as a user's memory limit:
// such a load is refused by its budget, and an allocation the budget did not count stays a
// finding.
constexpr int64_t FuzzMemoryLimit = int64_t{1} << 30;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadLimits.MaxBytes = FuzzMemoryLimit;
    // Work meant for a worker process runs in the fuzzer's own, where its coverage counts.
    RunWorkersInProcess();
    StartFuzzLibrary();
    if (FindFuzzTarget(SV_FUZZ_TARGET) == nullptr) {
        std::fprintf(stderr, "no fuzz target named %s\n", SV_FUZZ_TARGET);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const TFuzzTarget target = FindFuzzTarget(SV_FUZZ_TARGET);
    // One input is one load, under the budget a user's load has.
    TLoadScope budget(static_cast<int64_t>(Size));
    target(Data, Size);
    return 0;
}

// Memory the font configuration library keeps for the process's lifetime without a pointer to it
// (the metafile target writes text through the toolkit's fonts).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
