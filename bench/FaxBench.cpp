// The processor time of fax pages (TIFF in Group 3, Group 4 or modified Huffman) on each path that
// decodes them: a load through the I/O component, the multi-image view's thumbnail (the load and
// the scaling into the cell's picture) and the thumbnail strip's (the load and its resampling to
// 85 pixels), each in this process on one thread.
//
// Usage: sv_bench_fax [RUNS] FILE...
// Prints one line per file and path: the path, the best processor time of RUNS runs (default 3)
// in ms, whether the load ended by the abort flag, the picture's size, and the file.
#include "app/formThumbs.h"
#include "imaging/core/VLDefs.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/proc/VistrelProcUnit.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLMView.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

double ProcessorMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct TOutcome {
    bool Aborted = false;
    int32_t Width = 0;
    int32_t Height = 0;
};

void Report(const char* Path, int32_t Runs, const std::string& File,
            const std::function<TOutcome()>& Run) {
    double best = 1e300;
    TOutcome outcome;
    for (int32_t i = 0; i < Runs; ++i) {
        const double start = ProcessorMs();
        outcome = Run();
        best = std::min(best, ProcessorMs() - start);
    }
    std::printf("%-6s %8.1f ms  aborted %d  %dx%d  %s\n", Path, best, int(outcome.Aborted),
                outcome.Width, outcome.Height, File.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int32_t first = 1;
    int32_t runs = 3;
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        runs = std::atoi(argv[1]);
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: sv_bench_fax [RUNS] FILE...\n");
        return 2;
    }
    RegisterVistrelViewUnit();
    RegisterVistrelIOUnit();
    RegisterVistrelProcUnit();
    InitializeLibrary();
    for (int32_t a = first; a < argc; ++a) {
        const std::string file = argv[a];
        const String path = StrFromUtf8(file);
        Report("load", runs, file, [&] {
            TVistrelIO io(nullptr);
            io.LoadFromFile(path);
            return TOutcome{io.AbortingFlag, io.GetBitmap()->GetWidth(),
                            io.GetBitmap()->GetHeight()};
        });
        Report("mview", runs, file, [&] {
            TVistrelMView view(nullptr);
            view.StoreType = vltThumb;
            view.OnWrongImage = [](TObject*, TVLBitmap*, int32_t, bool& Handled) {
                Handled = true;
            };
            view.InsertImage(0);
            view.SetImageFileName(0, path);
            const bool loaded = view.LoadImageNow(0);
            return TOutcome{!loaded, view.ImageOriginalWidth(0), view.ImageOriginalHeight(0)};
        });
        Report("strip", runs, file, [&] {
            TVistrelIO io(nullptr);
            TVistrelProc proc(nullptr);
            const std::unique_ptr<TVLBitmap> thumb = MakeThumbnail(io, proc, path);
            return TOutcome{thumb == nullptr, thumb ? thumb->GetWidth() : 0,
                            thumb ? thumb->GetHeight() : 0};
        });
    }
    FinalizeLibrary();
    return 0;
}
