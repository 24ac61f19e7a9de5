// The libFuzzer entry points of the fuzz program. One program holds every target: it is started
// through a link named fuzz_TARGET (build/fuzz/fuzz_jpeg, say), and the name it was started by
// picks the target, so that the build links one program instead of one per target.
#include "fuzz/FuzzTargets.h"

#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WorkerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

// The fuzzer stops any single allocation beyond 1 GiB (-malloc_limit_mb=1024). A load may commit
// that much where its data is coded densely enough (an arithmetic-coded JPEG spends far less than
// a bit on a plain block), so the fuzzing process sets the same limit as a user's memory limit:
// such a load is refused by its budget, and an allocation the budget did not count stays a
// finding.
constexpr int64_t FuzzMemoryLimit = int64_t{1} << 30;

// The target of this run, chosen by LLVMFuzzerInitialize.
static TFuzzTarget Target = nullptr;

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
    LoadLimits.MaxBytes = FuzzMemoryLimit;
    // Work meant for a worker process runs in the fuzzer's own, where its coverage counts.
    RunWorkersInProcess();
    StartFuzzLibrary();
    // The program's name as started, without its folder and the "fuzz_" before the target's.
    std::string_view name = *Argc > 0 ? (*Argv)[0] : "";
    name = name.substr(name.rfind('/') + 1);
    if (name.starts_with("fuzz_")) name.remove_prefix(5);
    Target = FindFuzzTarget(name);
    if (Target == nullptr) {
        std::fprintf(stderr, "no fuzz target named %.*s: start this program as fuzz_TARGET\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // One input is one load, under the budget a user's load has.
    TLoadScope budget(static_cast<int64_t>(Size));
    Target(Data, Size);
    return 0;
}

// Memory the font configuration library keeps for the process's lifetime without a pointer to it
// (the metafile target writes text through the toolkit's fonts).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
