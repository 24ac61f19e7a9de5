// The multi-image view against libvips, both in this process:
// - fill: a grid showing every cell fills itself with 100 x 100 thumbnails of twelve-megapixel
//   JPEGs through its pool of background loaders, from the first paint until every cell shows
//   its picture, against vips_thumbnail over the same files on as many threads (one thread, and
//   one per processor); beside it the longest the UI thread went without serving its loop;
// - stalls: the longest UI stall while a 1920 x 1080 view fills its visible cells, keeping
//   thumbnails and keeping the whole pictures (of fewer files);
//   both stall reports give the 99th percentile of the UI loop's turns and the longest step of
//   each kind (the paint's background, one cell, the end of the cell pass, the copy to the
//   window, the messages), timed through the view's per-cell progress event;
// - remake: the same stall report while a full-size view makes its display pictures again after a
//   change of the thumbnail size, and while one with captions below its cells fills;
// - repaint: the filled grid of a 1920 x 1080 view painted again without change, after a scroll
//   by one row and after a change of the selected cell.
//
// Usage: sv_bench_mview [COUNT] [ROUNDS] [FULLCOUNT] [PARTS]
// COUNT (default 1000) JPEGs of 4000 x 3000 are made once in a folder of the temporary folder
// and kept for later runs, each checked whole before it is used again; ROUNDS (default 3) alternate ours and the peer; FULLCOUNT (default 60)
// files go through the full-size storage case; PARTS (default "rsmf") picks the repaint (r), the
// stall (s), the remake (m) and the fill (f) reports. Each line carries the load average.
#include "bench/BenchTiming.h"
#include "imaging/core/VLDefs.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/proc/VistrelProcUnit.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLMView.h"
#include "platform/ui/Forms.h"

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int32_t PictureWidth = 4000;
constexpr int32_t PictureHeight = 3000;
// Distinct pictures; the other files are copies of them.
constexpr int32_t Variants = 8;
constexpr int32_t ScreenWidth = 1920;
constexpr int32_t ScreenHeight = 1080;
constexpr int32_t Pitch = 104;

using Clock = std::chrono::steady_clock;

// Processor time of the calling thread, in ms.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double MsSince(Clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// A smooth picture with some detail: two gradients and a ripple that differ per variant.
bool MakeVariant(const std::string& Path, int32_t Variant) {
    VipsImage* xy = nullptr;
    if (vips_xyz(&xy, PictureWidth, PictureHeight, nullptr) != 0) return false;
    VipsImage *x = nullptr, *y = nullptr, *sum = nullptr, *ripple = nullptr, *r = nullptr,
              *g = nullptr, *b = nullptr, *rgb = nullptr, *pixels = nullptr;
    const double k = 255.0 / PictureWidth, l = 255.0 / PictureHeight;
    bool ok = vips_extract_band(xy, &x, 0, nullptr) == 0 &&
              vips_extract_band(xy, &y, 1, nullptr) == 0 && vips_add(x, y, &sum, nullptr) == 0 &&
              vips_sin(sum, &ripple, nullptr) == 0 &&
              vips_linear1(x, &r, k, Variant * 20.0, nullptr) == 0 &&
              vips_linear1(y, &g, l, 255.0 - Variant * 25.0, nullptr) == 0 &&
              vips_linear1(ripple, &b, 60.0, 128.0, nullptr) == 0;
    if (ok) {
        VipsImage* bands[] = {r, g, b};
        ok = vips_bandjoin(bands, &rgb, 3, nullptr) == 0 &&
             vips_cast_uchar(rgb, &pixels, nullptr) == 0 &&
             vips_jpegsave(pixels, Path.c_str(), "Q", 85, nullptr) == 0;
    }
    for (VipsImage* image : {xy, x, y, sum, ripple, r, g, b, rgb, pixels})
        if (image != nullptr) g_object_unref(image);
    return ok;
}

// A whole JPEG: its last two bytes are the end-of-image marker. A run stopped while it wrote a
// file leaves none under the final name (each is written under a temporary name, then renamed),
// but a file of an older run is checked too before it is measured again.
bool WholeJpeg(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() < 4) return false;
    in.seekg(-2, std::ios::end);
    char end[2] = {};
    return in.read(end, 2) && end[0] == '\xFF' && end[1] == '\xD9';
}

std::vector<std::string> MakeFiles(int32_t Count) {
    const fs::path folder = fs::temp_directory_path() / ("sv-bench-mview-" + std::to_string(Count));
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int32_t i = 0; i < Count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "pic%04d.jpg", i);
        const fs::path path = folder / name;
        names.push_back(path.string());
        if (WholeJpeg(path)) continue;
        const fs::path part = folder / ("part-" + std::string(name));
        if (i < Variants) {
            if (!MakeVariant(part.string(), i)) vips_error_exit("cannot make %s", name);
        } else {
            fs::copy_file(names[static_cast<size_t>(i % Variants)], part,
                          fs::copy_options::overwrite_existing);
        }
        fs::rename(part, path);
    }
    return names;
}

// A view of Width x Height on a form, listing Names.
struct TBenchView {
    TForm Form{nullptr};
    TVistrelMView* View;
    bool All = false;
    TBenchView(const std::vector<std::string>& Names, int32_t Width, int32_t Height,
               TVLStoreType Store, int32_t Threads) {
        Form.SetBounds(0, 0, Width + 40, Height + 40);
        View = new TVistrelMView(&Form);
        View->SetBorderStyle(bsNone);
        View->SetParent(&Form);
        View->SetBounds(0, 0, Width, Height);
        View->Handle();
        View->SetScrollBars(ssNone);
        View->SetGridWidth(-1);
        View->StoreType = Store;
        View->ThreadPoolSize = Threads;
        View->OnAllDisplayed = [this](TObject*) { All = true; };
        View->LockPaint();
        for (int32_t i = 0; i < static_cast<int32_t>(Names.size()); ++i) {
            View->InsertImage(i);
            View->SetImageFileName(i, String(Names[i].begin(), Names[i].end()));
        }
        View->UnlockPaintNoRefresh();
        View->Update();
    }
};

// The longest UI-thread step of each kind seen during a fill, in ms: the paint's background (up to
// its first cell), one cell, the end of the cell pass (the last cell and the release of far
// pictures), the copy to the window, and the messages served after the paint.
struct TSteps {
    double Background = 0;
    double Cell = 0;
    double Tail = 0;
    double Blit = 0;
    double Messages = 0;
    void Note(const TSteps& Turn) {
        Background = std::max(Background, Turn.Background);
        Cell = std::max(Cell, Turn.Cell);
        Tail = std::max(Tail, Turn.Tail);
        Blit = std::max(Blit, Turn.Blit);
        Messages = std::max(Messages, Turn.Messages);
    }
};

struct TFill {
    double Ms = 0;
    // The longest turn of the UI loop (a paint and the messages waiting), in ms, and the 99th
    // percentile of the turns.
    double LongestStall = 0;
    double Stall99 = 0;
    // The turn it happened in, of Turns, and the part of it the paint took.
    int32_t StallTurn = 0;
    int32_t Turns = 0;
    double StallPaint = 0;
    // The processor time the UI thread had in that turn.
    double StallCpu = 0;
    // The steps of the longest turn, and the longest of each kind over all turns.
    TSteps StallSteps;
    TSteps LongestSteps;
    int32_t Shown = 0;
};

// Times the steps of one paint through the view's per-cell progress event.
struct TStepClock {
    Clock::time_point Start, Last;
    bool Cells = false;
    TSteps Turn;
    void Begin() {
        Start = Last = Clock::now();
        Cells = false;
        Turn = {};
    }
    void Progress(int32_t Percent) {
        const auto now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - Last).count();
        if (Percent >= 100)
            Turn.Tail = ms;
        else if (Cells)
            Turn.Cell = std::max(Turn.Cell, ms);
        else
            Turn.Background = ms;
        Cells = true;
        Last = now;
    }
    void End() { Turn.Blit = MsSince(Last); }
};

double Percentile99(std::vector<double> Values) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    return Values[std::min(Values.size() - 1, Values.size() * 99 / 100)];
}

// Every visible cell shows a display picture made for its current size.
bool AllDrawn(TVistrelMView& View) {
    TCriticalSectionLock lock(View.Lock());
    for (int32_t i = 0; i < View.ImageCount(); ++i)
        if (View.IsImageVisible(i) && View.ImageRecord(i)->CachedImage == nullptr) return false;
    return true;
}

// Paints and serves the loop every 10 ms until every visible cell shows its picture (and, with
// Drawn, a display picture of its current size).
TFill Fill(TBenchView& On, bool Drawn = false) {
    TFill fill;
    TStepClock steps;
    On.View->OnDrawProgress = [&steps](TObject*, int32_t Percent, int32_t) {
        steps.Progress(Percent);
    };
    std::vector<double> turns;
    const auto start = Clock::now();
    while (!On.All || (Drawn && !AllDrawn(*On.View))) {
        const auto turn = Clock::now();
        const double cpu = ThreadCpuMs();
        steps.Begin();
        On.View->Paint();
        steps.End();
        const double painted = MsSince(turn);
        Application->ProcessMessages();
        const double took = MsSince(turn);
        steps.Turn.Messages = took - painted;
        fill.LongestSteps.Note(steps.Turn);
        turns.push_back(took);
        if (took > fill.LongestStall) {
            fill.LongestStall = took;
            fill.StallTurn = fill.Turns;
            fill.StallPaint = painted;
            fill.StallCpu = ThreadCpuMs() - cpu;
            fill.StallSteps = steps.Turn;
        }
        ++fill.Turns;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    On.View->OnDrawProgress = nullptr;
    fill.Ms = MsSince(start);
    fill.Stall99 = Percentile99(std::move(turns));
    for (int32_t i = 0; i < On.View->ImageCount(); ++i)
        fill.Shown += On.View->IsImageVisible(i) && On.View->ImageOriginalWidth(i) > 0;
    return fill;
}

std::string StepsText(const TSteps& Steps) {
    char text[200];
    std::snprintf(text, sizeof(text),
                  "background %.1f, cell %.1f, cell pass end %.1f, copy to window %.1f, "
                  "messages %.1f",
                  Steps.Background, Steps.Cell, Steps.Tail, Steps.Blit, Steps.Messages);
    return text;
}

void PrintStall(const TFill& Fill) {
    std::printf("    longest turn %.1f ms (turn %d of %d, paint %.1f, UI processor time %.1f): %s\n"
                "    longest step of each kind: %s; 99th percentile turn %.1f ms\n",
                Fill.LongestStall, Fill.StallTurn, Fill.Turns, Fill.StallPaint, Fill.StallCpu,
                StepsText(Fill.StallSteps).c_str(), StepsText(Fill.LongestSteps).c_str(),
                Fill.Stall99);
}

// Every cell of the grid visible at once.
TFill FillAll(const std::vector<std::string>& Names, int32_t Threads) {
    const int32_t count = static_cast<int32_t>(Names.size());
    const int32_t columns = std::min(count, 40);
    const int32_t rows = (count + columns - 1) / columns;
    TBenchView on(Names, 4 + columns * Pitch, 4 + rows * Pitch, vltThumb, Threads);
    return Fill(on);
}

double TimeVips(const std::vector<std::string>& Names, int32_t Threads, int32_t& Made) {
    std::atomic<int32_t> next{0}, made{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < Threads; ++t)
        workers.emplace_back([&] {
            for (int32_t i = next++; i < static_cast<int32_t>(Names.size()); i = next++) {
                VipsImage* thumb = nullptr;
                if (vips_thumbnail(Names[static_cast<size_t>(i)].c_str(), &thumb, 100, "height",
                                   100, nullptr) != 0)
                    continue;
                size_t size = 0;
                void* pixels = vips_image_write_to_memory(thumb, &size);
                if (pixels != nullptr && size > 0) ++made;
                g_free(pixels);
                g_object_unref(thumb);
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    Made = made;
    return MsSince(start);
}

void ReportFill(const std::vector<std::string>& Names, int32_t Threads, int32_t Rounds) {
    std::vector<double> ratios, ours, peer, stalls, stalls99;
    int32_t shown = 0, made = 0;
    for (int32_t round = 0; round < Rounds; ++round) {
        const TFill fill = FillAll(Names, Threads);
        ours.push_back(fill.Ms);
        stalls.push_back(fill.LongestStall);
        stalls99.push_back(fill.Stall99);
        shown = fill.Shown;
        peer.push_back(TimeVips(Names, Threads, made));
        ratios.push_back(ours.back() / peer.back());
        std::printf("  round %d: mview %.0f ms (stall %.1f ms), vips %.0f ms, load %s\n", round,
                    ours.back(), stalls.back(), peer.back(), MachineLoad().c_str());
        PrintStall(fill);
    }
    std::printf("fill %zu x 12 MP, %d thread(s): mview %.0f ms (%d shown), vips_thumbnail %.0f ms "
                "(%d made), ratio %.2f; longest UI stall %.1f ms, 99th percentile %.1f ms; "
                "load %s\n",
                Names.size(), Threads, Median(ours), shown, Median(peer), made, Median(ratios),
                *std::max_element(stalls.begin(), stalls.end()),
                *std::max_element(stalls99.begin(), stalls99.end()), MachineLoad().c_str());
}

// The longest UI stall while a 1920 x 1080 view fills its visible cells.
void ReportStall(const std::vector<std::string>& Names, TVLStoreType Store, int32_t Threads) {
    TBenchView on(Names, ScreenWidth, ScreenHeight, Store, Threads);
    const TFill fill = Fill(on);
    std::printf("%s storage, %d visible of %zu, %d thread(s): fill %.0f ms, longest UI stall "
                "%.1f ms, 99th percentile %.1f ms; load %s\n",
                Store == vltThumb ? "thumbnail" : "full-size", fill.Shown, Names.size(), Threads,
                fill.Ms, fill.LongestStall, fill.Stall99, MachineLoad().c_str());
    PrintStall(fill);
}

void PrintRemake(const char* What, const TFill& Fill, int32_t Threads) {
    std::printf("full-size storage, %s, %d visible, %d thread(s): fill %.0f ms, longest UI stall "
                "%.1f ms, 99th percentile %.1f ms; load %s\n",
                What, Fill.Shown, Threads, Fill.Ms, Fill.LongestStall, Fill.Stall99,
                MachineLoad().c_str());
    PrintStall(Fill);
}

// Full-size storage remakes the display pictures of the visible cells from the stored pictures
// after a change of the thumbnail size; with captions below the cells the loads cannot make them.
void ReportRemake(const std::vector<std::string>& Names, int32_t Threads) {
    {
        TBenchView on(Names, ScreenWidth, ScreenHeight, vltNormal, Threads);
        Fill(on);
        on.View->SetThumbWidth(140);
        on.View->SetThumbHeight(140);
        PrintRemake("thumbnail size change", Fill(on, true), Threads);
    }
    TBenchView on(Names, ScreenWidth, ScreenHeight, vltNormal, Threads);
    on.View->LockPaint();
    for (int32_t i = 0; i < on.View->ImageCount(); ++i)
        on.View->SetImageBottomText(i, u"picture " + IntToStr(i));
    on.View->UnlockPaintNoRefresh();
    PrintRemake("captions below", Fill(on, true), Threads);
}

void ReportRepaint(const std::vector<std::string>& Names, int32_t Threads) {
    TBenchView on(Names, ScreenWidth, ScreenHeight, vltThumb, Threads);
    Fill(on);
    TVistrelMView& view = *on.View;
    view.SetSelectedImage(0);
    for (int32_t i = 0; i < 3; ++i)
        view.Paint();
    const double unchanged = MedianMs(101, [&] { view.Paint(); });
    int32_t step = 0;
    const double scroll = MedianMs(101, [&] {
        view.SetViewY(++step % 2 == 1 ? Pitch : 0);
        view.Paint();
    });
    const double select = MedianMs(101, [&] {
        view.SetSelectedImage(++step % 2 == 1 ? 1 : 2);
        view.Paint();
    });
    std::printf("repaint of the filled %d x %d grid: unchanged %.2f ms, scroll by a row %.2f ms, "
                "selection change %.2f ms; load %s\n",
                ScreenWidth, ScreenHeight, unchanged, scroll, select, MachineLoad().c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int32_t count = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 1000;
    const int32_t rounds = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
    const int32_t fullCount = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 60;
    const std::string parts = argc > 4 ? argv[4] : "rsmf";
    if (VIPS_INIT(argv[0]) != 0) vips_error_exit(nullptr);
    // One thread per picture, like one loader per picture on our side; no result cache.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    const std::vector<std::string> names = MakeFiles(count);
    RegisterVistrelViewUnit();
    RegisterVistrelIOUnit();
    RegisterVistrelProcUnit();
    InitializeLibrary();
    const auto processors = static_cast<int32_t>(std::max(std::thread::hardware_concurrency(), 1u));
    if (parts.find('r') != std::string::npos) ReportRepaint(names, processors);
    const std::vector<std::string> fullNames(names.begin(),
                                             names.begin() + std::min(fullCount, count));
    if (parts.find('s') != std::string::npos) {
        ReportStall(names, vltThumb, processors);
        ReportStall(fullNames, vltNormal, processors);
    }
    if (parts.find('m') != std::string::npos) ReportRemake(fullNames, processors);
    if (parts.find('f') != std::string::npos) {
        ReportFill(names, processors, rounds);
        ReportFill(names, 1, rounds);
    }
    FinalizeLibrary();
    vips_shutdown();
    return 0;
}
