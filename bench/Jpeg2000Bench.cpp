// Times a JPEG 2000 load from a file through the component against OpenJPEG called the plain way
// (opj_decode of the whole picture from the same file into OpenJPEG's own image) and against
// opj_decompress, on files made by opj_compress: 24-megapixel photographs in one tile (lossless,
// 1:20, 1:200 and near-lossless), the same in tiles of 1024 x 1024, and 100-megapixel ones in one
// tile (lossless, 1:20, 1:100, 1:200 and near-lossless). Each case runs on one thread (the
// library's thread count and OpenJPEG's both 1) and, when the process may use more than one
// processor (its affinity), on all of them.
//
// Usage: sv_bench_jpeg2000 [--large-pages] OUTPUT_FOLDER [ROUNDS] [--small]
//        sv_bench_jpeg2000 [--large-pages] --file FILE [ROUNDS]
//        sv_bench_jpeg2000 --small-files OUTPUT_FOLDER [ROUNDS] [LOADS] [--in-process]
//        sv_bench_jpeg2000 --load FILE [COUNT]
// --large-pages runs the whole benchmark with glibc's allocator advising its memory to large
// pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), OpenJPEG in process and opj_decompress too.
// Prints one line per case and thread setting: the medians of ROUNDS rounds (at least 1) of the
// processor time (of the process and of the processes it waited for: the decode's worker,
// opj_decompress) and of the wall-clock time, ours, OpenJPEG's in process and opj_decompress's,
// the ratios ours/OpenJPEG and ours/opj_decompress, and the machine's load; the same of our load
// from a thread started for it, whose memory comes from an allocator arena of its own (as the
// viewer's load thread's does), against OpenJPEG's in process; both against OpenJPEG decoding
// in a fresh process (its decode alone), whose memory is not the pages of the round before as
// in the benchmark's own process; the loading process's own
// processor time of a load (its worker's left out), from the main thread and from a load
// thread; the peak resident
// memory of a load (the loading process and its worker, each measured in a process of its own)
// against opj_decompress's plus the bitmap the load makes; then what a load stopped a tenth of
// the way into its work leaves behind: how long after the flag it returned, the processor time
// the process's other threads and its child processes spend from its return until half a second
// after it, and the child processes alive when it returned; and
// for the first case, what starting a worker costs the loading process itself: its own processor
// time for a load of a 1,500 x 1,000 picture (a worker's), holding nothing and holding 1 GiB in
// small pages. --small makes the pictures
// a quarter of the size; --file times one file only. --small-files times small and mid-size
// pictures (64 x 64 to 1200 x 800) against OpenJPEG in process, many loads each
// (PrintSmallFiles); --load loads one
// file again and again, for a trace of its system calls.
//
//        sv_bench_jpeg2000 --caller-ticks OUTPUT_FOLDER [LOADS]
// What a 6-megapixel photo (3,000 x 2,000 at 1:20, made by opj_compress) costs the loading thread
// itself beside its worker: for each of 0, 256 MiB and 1 GiB held and touched in small pages (in
// a process of its own), decoded on every processor and on one thread (a decode several times as
// long), the medians over LOADS loads (10 by default) of the loading thread's processor time (its
// CLOCK_THREAD_CPUTIME_ID, in milliseconds and in clock ticks), the same thread's for a bare sleep
// as long as a load, the worker's (its user and system time) and the wall time, and the machine's
// load.
#include "BenchTiming.h"
#include "PhotoFile.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "platform/rtl/WinApi.h"
#include "platform/rtl/WorkerProcess.h"

#include <openjpeg.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Processor time of the whole process and of the child processes it has waited for, in
// milliseconds: what a decode cost on every thread, its worker's too.
double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6 +
           static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) * 1000 +
           static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1000;
}

// The child processes of this process alive now, and the processor time they have used so far
// in milliseconds.
std::pair<int32_t, double> LiveChildren() {
    int32_t count = 0;
    double cpu = 0;
    const std::string self = std::to_string(getpid());
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "stat");
        std::string text;
        if (!std::getline(file, text) || text.rfind(')') == std::string::npos) continue;
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> values;
        std::string field;
        while (fields >> field && values.size() < 13)
            values.push_back(field);
        if (values.size() < 13 || values[1] != self) continue;
        ++count;
        cpu += (std::stod(values[11]) + std::stod(values[12])) * 1000 / tick;
    }
    return {count, cpu};
}

// OpenJPEG decoding the whole picture once from the file, the plain way its users call it.
bool OpenJpegDecode(const std::string& File, bool JP2, int32_t Threads) {
    opj_stream_t* stream = opj_stream_create_default_file_stream(File.c_str(), OPJ_TRUE);
    if (stream == nullptr) return false;
    opj_codec_t* codec = opj_create_decompress(JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* image = nullptr;
    const bool ok = opj_setup_decoder(codec, &parameters) &&
                    opj_codec_set_threads(codec, Threads > 1 ? Threads : 0) &&
                    opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                    opj_end_decompress(codec, stream);
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return ok;
}

// The --opj mode: OpenJPEG decoding File once with Threads threads in this fresh process, as in
// OpenJpegDecode; prints the processor time of the decode alone (this process's start left out),
// in milliseconds. The benchmark's own OpenJPEG decodes again and again in one process, whose
// allocator hands each round the memory the round before gave back, its pages already there; a
// worker starts with none, as does a program that decodes one picture.
int PrintFreshOpenJpeg(const std::string& File, int32_t Threads) {
    std::ifstream in(File, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    const double before = ProcessCpuMs();
    if (!OpenJpegDecode(File, head[3] == 12, Threads)) std::fprintf(stderr, "decode failed\n");
    std::printf("%.2f\n", ProcessCpuMs() - before);
    return 0;
}

// The figure this program prints when run again in a process of its own with Mode, File and
// Argument, in milliseconds; negative when not measured.
double MsOfOwnRun(const char* Mode, const std::string& File, int64_t Argument) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe " + Mode + " '" +
                                File + "' " + std::to_string(Argument);
    FILE* pipe = popen(command.c_str(), "r");
    double ms = -1;
    if (pipe == nullptr) return ms;
    if (std::fscanf(pipe, "%lf", &ms) != 1) ms = -1;
    pclose(pipe);
    return ms;
}

// OpenJPEG's processor time for a decode of File in a fresh process (this program with --opj),
// in milliseconds; negative when not measured.
double FreshOpenJpegCpuMs(const std::string& File, int32_t Threads) {
    return MsOfOwnRun("--opj", File, Threads);
}

// opj_decompress decoding the file into raw samples on a memory-backed file system.
bool OpjDecompress(const std::string& File, int32_t Threads) {
    const std::string out = "/dev/shm/sv_bench_jpeg2000_" + std::to_string(getpid()) + ".raw";
    const std::string command = "opj_decompress -threads " + std::to_string(Threads) + " -i '" +
                                File + "' -o '" + out + "' >/dev/null 2>&1";
    const bool ok = std::system(command.c_str()) == 0;
    std::filesystem::remove(out);
    return ok;
}

// A load of the file through the component, as the viewer asks for it.
bool OurDecode(TVistrelIO& IO, const std::string& File) {
    IO.LoadFromFile(StrFromUtf8(File));
    return !IO.AbortingFlag;
}

// Threads of the process now.
int64_t ProcessThreads() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

struct TLeft {
    // Processor time the process and its child processes spent from the load's return until
    // half a second after it, the benchmark's own thread left out; negative when the load ended
    // before the flag.
    double Cpu = -1;
    // Wall time from the flag to the load's return.
    double ReturnMs = -1;
    // Child processes alive when the load returned.
    int32_t Processes = 0;
};

// Processor time of the calling thread, in milliseconds.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Processor time of the process (without the calling thread) and of its child processes, ended
// or alive, in milliseconds; the child processes alive now in Alive.
double OthersCpuMs(int32_t& Alive) {
    const std::pair<int32_t, double> children = LiveChildren();
    Alive = children.first;
    return ProcessCpuMs() - ThreadCpuMs() + children.second;
}

// What a load of File stopped by its flag (from another thread, once the process and its
// children have spent a tenth of WholeCpu) leaves behind once it returned: the processor time
// the process's other threads and its child processes spend from its return until the threads
// the load started have ended and half a second has passed, and the child processes alive at its
// return. The thread that watched for the flag has ended by then, and this thread's own scans
// of the processes are left out.
TLeft LeftBehind(const std::string& File, double WholeCpu) {
    TVistrelIO io(nullptr);
    const int64_t threads = ProcessThreads();
    const auto total = [] { return ProcessCpuMs() + LiveChildren().second; };
    const double start = total();
    std::atomic<bool> ended{false};
    std::atomic<bool> stopped{false};
    std::chrono::steady_clock::time_point flagged;
    std::thread stopper([&] {
        while (!ended && total() - start < WholeCpu / 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended) return;
        flagged = std::chrono::steady_clock::now();
        io.AbortingFlag = true;
        stopped = true;
    });
    io.LoadFromFile(StrFromUtf8(File));
    const auto returned = std::chrono::steady_clock::now();
    ended = true;
    stopper.join();
    TLeft left;
    const double from = OthersCpuMs(left.Processes);
    if (!stopped) return left;
    left.ReturnMs = std::chrono::duration<double, std::milli>(returned - flagged).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    while (ProcessThreads() > threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int32_t alive = 0;
    // Readings a few microseconds apart may go back by that much.
    left.Cpu = std::max(0.0, OthersCpuMs(alive) - from);
    return left;
}

struct TPeak {
    // Peak resident memory of the loading process and of its worker, and the bytes of the
    // loaded bitmap (its pixels and opacity), in MB; negative when not measured.
    double Loader = -1, Worker = -1, Bitmap = -1;
};

// The peaks of one load of File with Threads threads, measured in a process of its own (this
// program with --peak).
TPeak OurPeak(const std::string& File, int32_t Threads) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --peak '" + File +
                                "' " + std::to_string(Threads);
    FILE* pipe = popen(command.c_str(), "r");
    TPeak peak;
    if (pipe == nullptr) return peak;
    if (std::fscanf(pipe, "%lf %lf %lf", &peak.Loader, &peak.Worker, &peak.Bitmap) != 3) peak = {};
    pclose(pipe);
    return peak;
}

// Peak resident memory of opj_decompress decoding File with Threads threads, in MB.
double OpjPeak(const std::string& File, int32_t Threads) {
    const std::string out = "/dev/shm/sv_bench_jpeg2000_" + std::to_string(getpid()) + ".raw";
    const std::string report = out + ".peak";
    const std::string command = "/usr/bin/time -f %M -o '" + report + "' opj_decompress -threads " +
                                std::to_string(Threads) + " -i '" + File + "' -o '" + out +
                                "' >/dev/null 2>&1";
    double kb = -1;
    if (std::system(command.c_str()) == 0) std::ifstream(report) >> kb;
    std::filesystem::remove(out);
    std::filesystem::remove(report);
    return kb / 1024;
}

// The --peak mode: one load, then the peaks of this process and of the worker it waited for,
// and the bytes of the bitmap it loaded, in MB.
int PrintPeak(const std::string& File, int32_t Threads) {
    VLThreadCount = Threads;
    double bitmap = 0;
    {
        TVistrelIO io(nullptr);
        io.LoadFromFile(StrFromUtf8(File));
        if (io.AbortingFlag) std::fprintf(stderr, "decode failed\n");
        TVLBitmap* loaded = io.GetBitmap();
        if (loaded != nullptr) {
            bitmap = static_cast<double>(loaded->GetRowLen()) * loaded->GetHeight();
            if (loaded->HasAlphaChannel())
                bitmap += static_cast<double>(loaded->GetAlphaChannel()->GetRowLen()) *
                          loaded->GetHeight();
        }
    }
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("%.0f %.0f %.0f\n", static_cast<double>(self.ru_maxrss) / 1024,
                static_cast<double>(children.ru_maxrss) / 1024, bitmap / (1 << 20));
    return 0;
}

// The loading process's own processor time (its threads', not its worker's) in milliseconds:
// what a load costs the caller beside its worker's decode.
double OwnCpuMs() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1000 +
           static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1000;
}

// Holds MiB mebibytes touched in small pages for the rest of the process (as a viewer does after
// a few large pictures); false when they cannot be had.
bool HoldSmallPages(int64_t MiB) {
    const size_t held = static_cast<size_t>(MiB) << 20;
    if (held == 0) return true;
    void* data = mmap(nullptr, held, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return false;
    madvise(data, held, MADV_NOHUGEPAGE);
    for (size_t i = 0; i < held; i += 4096)
        static_cast<volatile char*>(data)[i] = 1;
    return true;
}

// The --caller mode: holds HeldMiB MiB in small pages (as a viewer does after a few large
// pictures), then loads File 20 times on one thread and prints the median of the loading
// process's own processor time a load, in milliseconds.
int PrintCallerCpu(const std::string& File, int64_t HeldMiB) {
    VLThreadCount = 1;
    if (!HoldSmallPages(HeldMiB)) return 1;
    std::vector<double> times;
    for (int32_t i = 0; i < 20; ++i) {
        TVistrelIO io(nullptr);
        const double before = OwnCpuMs();
        io.LoadFromFile(StrFromUtf8(File));
        times.push_back(OwnCpuMs() - before);
        if (io.AbortingFlag) std::fprintf(stderr, "decode failed\n");
    }
    std::printf("%.2f\n", Median(times));
    return 0;
}

// What a load of File costs the loading process itself with HeldMiB MiB held (this program with
// --caller, in a process of its own), in milliseconds; negative when not measured.
double CallerCpuMs(const std::string& File, int64_t HeldMiB) {
    return MsOfOwnRun("--caller", File, HeldMiB);
}

// Microseconds of a timeval.
double TimevalUs(const timeval& Time) {
    return static_cast<double>(Time.tv_sec) * 1e6 + static_cast<double>(Time.tv_usec);
}

// The --ticks mode: holds HeldMiB MiB touched in small pages, then loads File Loads times on the
// main thread with the library's thread count Threads, and prints the medians of the loading
// thread's processor time, its worker's and the wall time a load, and of the thread's processor
// time for a sleep as long as a load, in milliseconds.
int PrintLoaderTicks(const std::string& File, int64_t HeldMiB, int32_t Loads, int32_t Threads) {
    VLThreadCount = Threads;
    if (!HoldSmallPages(HeldMiB)) return 1;
    std::vector<double> loader, worker, wall;
    TVistrelIO io(nullptr);
    for (int32_t i = 0; i < Loads; ++i) {
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        const double thread = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        io.LoadFromFile(StrFromUtf8(File));
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        loader.push_back(ThreadCpuMs() - thread);
        getrusage(RUSAGE_CHILDREN, &after);
        worker.push_back((TimevalUs(after.ru_utime) + TimevalUs(after.ru_stime) -
                          TimevalUs(before.ru_utime) - TimevalUs(before.ru_stime)) /
                         1000);
        if (io.AbortingFlag) std::fprintf(stderr, "decode failed\n");
    }
    // What the same thread is charged for sleeping as long as a load's wall time, holding the
    // same memory, doing nothing: on a virtual machine that charges a waking thread for the time
    // its process slept, in proportion to the memory the process holds, this is no work of the
    // load's.
    std::vector<double> asleep;
    const auto sleep = std::chrono::duration<double, std::milli>(Median(wall));
    for (int32_t i = 0; i < Loads; ++i) {
        const double thread = ThreadCpuMs();
        std::this_thread::sleep_for(sleep);
        asleep.push_back(ThreadCpuMs() - thread);
    }
    std::printf("%.3f %.1f %.1f %.3f\n", Median(loader), Median(worker), Median(wall),
                Median(asleep));
    return 0;
}

// The --caller-ticks mode: makes the 6-megapixel photo in Folder (once) and prints a line a
// held size of what a load costs the loading thread beside its worker, each measured in a
// process of its own (this program with --ticks).
int PrintCallerTicks(const std::filesystem::path& Folder, int32_t Loads) {
    std::filesystem::create_directories(Folder);
    const std::filesystem::path file = Folder / "six-mp-r20.jp2";
    if (!std::filesystem::exists(file)) {
        const std::filesystem::path source = Folder / "photo-3000.ppm";
        if (!std::filesystem::exists(source)) WritePhoto(source, 3000, 2000);
        const std::string command =
            "opj_compress -r 20 -i '" + source.string() + "' -o '" + file.string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "opj_compress failed: %s\n", command.c_str());
            return 1;
        }
    }
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const int32_t threads : {0, 1})
        for (const int64_t held : {0, 256, 1024}) {
            const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --ticks '" +
                                        file.string() + "' " + std::to_string(held) + " " +
                                        std::to_string(Loads) + " " + std::to_string(threads);
            FILE* pipe = popen(command.c_str(), "r");
            double loader = -1, worker = -1, wall = -1, asleep = -1;
            if (pipe == nullptr ||
                std::fscanf(pipe, "%lf %lf %lf %lf", &loader, &worker, &wall, &asleep) != 4)
                std::fprintf(stderr, "no figures for %lld MiB held\n",
                             static_cast<long long>(held));
            if (pipe != nullptr) pclose(pipe);
            std::printf("6 MP 1:20, %s, %4lld MiB held: loading thread %7.3f ms (%.2f ticks) | "
                        "a sleep as long %6.3f ms | worker %7.1f ms | wall %7.1f ms | load %s\n",
                        threads == 1 ? "one thread " : "all threads", static_cast<long long>(held),
                        loader, loader / tick, asleep, worker, wall, MachineLoad().c_str());
            std::fflush(stdout);
        }
    return 0;
}

struct TTimes {
    // Own: the loading process's own processor time, its worker's left out.
    double Cpu = 0, Wall = 0, Own = 0;
};

// A load of the file through the component from a thread started for it, as the viewer's load
// thread loads: its allocations come from an arena of the allocator other than the main one.
bool OurDecodeOnAThread(TVistrelIO& IO, const std::string& File) {
    bool ok = false;
    std::thread loader([&] { ok = OurDecode(IO, File); });
    loader.join();
    return ok;
}

TTimes Time(const std::function<bool()>& Work) {
    const double cpu = ProcessCpuMs(), own = OwnCpuMs();
    const auto start = std::chrono::steady_clock::now();
    if (!Work()) std::fprintf(stderr, "decode failed\n");
    return {
        ProcessCpuMs() - cpu,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        OwnCpuMs() - own};
}

void Bench(const std::string& Name, const std::string& File, int32_t Rounds,
           const std::string* Start) {
    std::ifstream in(File, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    const bool jp2 = head[3] == 12;
    const int32_t processors = std::max(1, GetUsableProcessorCount());
    std::vector<int32_t> settings = {1};
    if (processors > 1) settings.push_back(processors);
    for (const int32_t threads : settings) {
        VLThreadCount = threads;
        // One component for all rounds, holding its picture between loads as a viewer's does,
        // and another for the loads from a thread.
        TVistrelIO io(nullptr), threadIO(nullptr);
        std::vector<double> ourCpu, ourWall, opjCpu, opjWall, toolCpu, toolWall, threadCpu,
            threadWall, ourOwn, threadOwn, freshCpu;
        for (int32_t round = 0; round < Rounds; ++round) {
            const TTimes ours = Time([&] { return OurDecode(io, File); });
            const TTimes opj = Time([&] { return OpenJpegDecode(File, jp2, threads); });
            const TTimes tool = Time([&] { return OpjDecompress(File, threads); });
            const TTimes onThread = Time([&] { return OurDecodeOnAThread(threadIO, File); });
            freshCpu.push_back(FreshOpenJpegCpuMs(File, threads));
            ourOwn.push_back(ours.Own);
            threadOwn.push_back(onThread.Own);
            threadCpu.push_back(onThread.Cpu);
            threadWall.push_back(onThread.Wall);
            ourCpu.push_back(ours.Cpu);
            ourWall.push_back(ours.Wall);
            opjCpu.push_back(opj.Cpu);
            opjWall.push_back(opj.Wall);
            toolCpu.push_back(tool.Cpu);
            toolWall.push_back(tool.Wall);
        }
        std::printf("%-30s %2d thread(s): cpu ours %6.0f opj %6.0f opj_decompress %6.0f ms "
                    "ratio %.2f %.2f | wall ours %6.0f opj %6.0f opj_decompress %6.0f ms ratio "
                    "%.2f %.2f | load %s\n",
                    Name.c_str(), threads, Median(ourCpu), Median(opjCpu), Median(toolCpu),
                    Median(ourCpu) / Median(opjCpu), Median(ourCpu) / Median(toolCpu),
                    Median(ourWall), Median(opjWall), Median(toolWall),
                    Median(ourWall) / Median(opjWall), Median(ourWall) / Median(toolWall),
                    MachineLoad().c_str());
        std::printf("%-30s %2d thread(s): from a load thread cpu %6.0f ms ratio %.2f | wall "
                    "%6.0f ms ratio %.2f %.2f\n",
                    Name.c_str(), threads, Median(threadCpu), Median(threadCpu) / Median(opjCpu),
                    Median(threadWall), Median(threadWall) / Median(opjWall),
                    Median(threadWall) / Median(toolWall));
        std::printf("%-30s %2d thread(s): OpenJPEG in a fresh process cpu %6.0f ms | ratio ours "
                    "%.2f, from a load thread %.2f\n",
                    Name.c_str(), threads, Median(freshCpu), Median(ourCpu) / Median(freshCpu),
                    Median(threadCpu) / Median(freshCpu));
        std::printf("%-30s %2d thread(s): the loader's own cpu %.1f ms, from a load thread %.1f "
                    "ms\n",
                    Name.c_str(), threads, Median(ourOwn), Median(threadOwn));
        const TPeak peak = OurPeak(File, threads);
        const double tool = OpjPeak(File, threads);
        std::printf("%-30s %2d thread(s): peak loader %.0f MB, worker %.0f MB | opj_decompress "
                    "%.0f MB + bitmap %.0f MB = %.0f MB | ratio loader %.2f worker %.2f\n",
                    Name.c_str(), threads, peak.Loader, peak.Worker, tool, peak.Bitmap,
                    tool + peak.Bitmap, peak.Loader / (tool + peak.Bitmap),
                    peak.Worker / (tool + peak.Bitmap));
        const TLeft left = LeftBehind(File, Median(ourCpu));
        std::printf("%-30s %2d thread(s): stopped a tenth in, returned after %.0f ms, left "
                    "behind %.0f ms of cpu and %d process(es)\n",
                    Name.c_str(), threads, left.ReturnMs, left.Cpu, left.Processes);
        if (Start && threads == 1)
            std::printf("%-30s worker start: the loader's own cpu a load of %s %.2f ms holding "
                        "nothing, %.2f ms holding 1 GiB in small pages\n",
                        Name.c_str(), Start->c_str(), CallerCpuMs(*Start, 0),
                        CallerCpuMs(*Start, 1024));
        std::fflush(stdout);
    }
}

// Makes File by opj_compress with Options from a photograph of Width x Height in Folder, unless
// it is there; false when it cannot.
bool MakeFile(const std::filesystem::path& Folder, const std::filesystem::path& File, int32_t Width,
              int32_t Height, const std::string& Options) {
    if (std::filesystem::exists(File)) return true;
    const std::filesystem::path source =
        Folder / ("photo-" + std::to_string(Width) + "x" + std::to_string(Height) + ".ppm");
    if (!std::filesystem::exists(source)) WritePhoto(source, Width, Height);
    const std::string command = "opj_compress " + Options + " -i '" + source.string() + "' -o '" +
                                File.string() + "' >/dev/null";
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "opj_compress failed: %s\n", command.c_str());
    return false;
}

// The --small-files mode: pictures of 64 x 64, 256 x 256 and 1200 x 800 (1:20 and lossless, made
// by opj_compress into Folder) loaded through the component, on the main thread and on a load
// thread started for each batch, and decoded from the same file by OpenJPEG in this process, on
// one thread each, in alternate batches of Loads (of fewer for a picture of more than 256 x 256
// pixels, in proportion, one at least); prints for each the medians over Rounds batches of the
// wall and processor time a load, ours and OpenJPEG's, and the ratios ours/OpenJPEG. With
// InProcess every decode runs in the loading process, none in a worker: what a worker's start and
// end add to a load that takes one is the difference.
int PrintSmallFiles(const std::filesystem::path& Folder, int32_t Rounds, int32_t Loads,
                    bool InProcess) {
    VLThreadCount = 1;
    if (InProcess) RunWorkersInProcess();
    std::filesystem::create_directories(Folder);
    // Each made at 1:20, or lossless.
    struct TSmall {
        int32_t Width, Height;
        bool Lossless;
    };
    const TSmall cases[] = {{64, 64, false},  {64, 64, true},     {256, 256, false},
                            {256, 256, true}, {1200, 800, false}, {1200, 800, true}};
    for (const TSmall& c : cases) {
        const std::string size = std::to_string(c.Width) + " x " + std::to_string(c.Height);
        const std::string name = size + (c.Lossless ? " lossless" : " 1:20");
        const std::filesystem::path file =
            Folder / ("picture-" + std::to_string(c.Width) + "x" + std::to_string(c.Height) +
                      (c.Lossless ? "-lossless" : "-r20") + ".jp2");
        if (!MakeFile(Folder, file, c.Width, c.Height, c.Lossless ? "" : "-r 20")) return 1;
        const std::string path = file.string();
        const int64_t pixels = int64_t{c.Width} * c.Height;
        const auto loads = static_cast<int32_t>(
            std::max<int64_t>(1, Loads * 65536 / std::max<int64_t>(pixels, 65536)));
        TVistrelIO io(nullptr), threadIO(nullptr);
        const auto batch = [&](TVistrelIO& IO) {
            bool ok = true;
            for (int32_t i = 0; i < loads; ++i)
                ok = OurDecode(IO, path) && ok;
            return ok;
        };
        std::vector<double> ourWall, ourCpu, threadWall, threadCpu, opjWall, opjCpu;
        for (int32_t round = 0; round < Rounds; ++round) {
            const TTimes ours = Time([&] { return batch(io); });
            const TTimes onThread = Time([&] {
                bool ok = false;
                std::thread loader([&] { ok = batch(threadIO); });
                loader.join();
                return ok;
            });
            const TTimes opj = Time([&] {
                bool ok = true;
                for (int32_t i = 0; i < loads; ++i)
                    ok = OpenJpegDecode(path, true, 1) && ok;
                return ok;
            });
            ourWall.push_back(ours.Wall * 1000 / loads);
            ourCpu.push_back(ours.Cpu * 1000 / loads);
            threadWall.push_back(onThread.Wall * 1000 / loads);
            threadCpu.push_back(onThread.Cpu * 1000 / loads);
            opjWall.push_back(opj.Wall * 1000 / loads);
            opjCpu.push_back(opj.Cpu * 1000 / loads);
        }
        std::printf("%-20s wall ours %7.1f opj %7.1f us ratio %.2f | cpu ours %7.1f opj %7.1f us "
                    "ratio %.2f | load %s\n",
                    name.c_str(), Median(ourWall), Median(opjWall),
                    Median(ourWall) / Median(opjWall), Median(ourCpu), Median(opjCpu),
                    Median(ourCpu) / Median(opjCpu), MachineLoad().c_str());
        std::printf(
            "%-20s from a load thread: wall %7.1f us ratio %.2f | cpu %7.1f us ratio %.2f\n",
            name.c_str(), Median(threadWall), Median(threadWall) / Median(opjWall),
            Median(threadCpu), Median(threadCpu) / Median(opjCpu));
        std::fflush(stdout);
    }
    return 0;
}

// The --load mode: Count loads of File through the component on one thread, for a trace of
// its system calls.
int LoadAgain(const std::string& File, int32_t Count) {
    VLThreadCount = 1;
    TVistrelIO io(nullptr);
    for (int32_t i = 0; i < Count; ++i)
        if (!OurDecode(io, File)) std::fprintf(stderr, "decode failed\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--large-pages") {
        // The allocator reads its tunables as the process starts: start again with them.
        const char* tunables = std::getenv("GLIBC_TUNABLES");
        if (tunables == nullptr || std::strstr(tunables, "glibc.malloc.hugetlb=") == nullptr) {
            const std::string large = "glibc.malloc.hugetlb=1";
            setenv("GLIBC_TUNABLES",
                   (tunables == nullptr ? large : std::string(tunables) + ":" + large).c_str(), 1);
            execv("/proc/self/exe", argv);
            std::perror("execv");
            return 1;
        }
        --argc;
        ++argv;
    }
    InitializeVistrelIOUnit();
    if (argc >= 4 && std::string(argv[1]) == "--caller") {
        const int code = PrintCallerCpu(argv[2], std::atoll(argv[3]));
        FinalizeVistrelIOUnit();
        return code;
    }
    if (argc >= 6 && std::string(argv[1]) == "--ticks") {
        const int code =
            PrintLoaderTicks(argv[2], std::atoll(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
        FinalizeVistrelIOUnit();
        return code;
    }
    if (argc >= 3 && std::string(argv[1]) == "--caller-ticks") {
        const int code = PrintCallerTicks(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 10);
        FinalizeVistrelIOUnit();
        return code;
    }
    if (argc >= 4 && std::string(argv[1]) == "--opj") {
        const int code = PrintFreshOpenJpeg(argv[2], std::atoi(argv[3]));
        FinalizeVistrelIOUnit();
        return code;
    }
    if (argc >= 4 && std::string(argv[1]) == "--peak") {
        const int code = PrintPeak(argv[2], std::atoi(argv[3]));
        FinalizeVistrelIOUnit();
        return code;
    }
    if (argc >= 3 && std::string(argv[1]) == "--small-files") {
        const int code = PrintSmallFiles(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 15,
                                         argc > 4 ? std::max(1, std::atoi(argv[4])) : 200,
                                         argc > 5 && std::string(argv[5]) == "--in-process");
        FinalizeVistrelIOUnit();
        return code;
    }
    if (argc >= 3 && std::string(argv[1]) == "--load") {
        const int code = LoadAgain(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
        FinalizeVistrelIOUnit();
        return code;
    }
    if (argc >= 3 && std::string(argv[1]) == "--file") {
        const std::string file = argv[2];
        Bench(file, file, argc > 3 ? std::max(1, std::atoi(argv[3])) : 1, &file);
        FinalizeVistrelIOUnit();
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [ROUNDS] [--small] | --file FILE [ROUNDS]\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int32_t rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int32_t scale = argc > 3 && std::string(argv[3]) == "--small" ? 2 : 1;
    std::filesystem::create_directories(folder);
    struct TCase {
        const char* Name;
        int32_t Width, Height;
        const char* Options;
        const char* File;
    };
    const TCase cases[] = {
        {"24 MP one tile 1:20", 6000, 4000, "-r 20", "one-lossy.jp2"},
        {"24 MP one tile 1:200", 6000, 4000, "-r 200", "one-r200.jp2"},
        {"24 MP one tile near-lossless", 6000, 4000, "-q 50", "one-q50.jp2"},
        {"24 MP one tile lossless", 6000, 4000, "", "one-lossless.jp2"},
        {"24 MP tiles 1024 lossless", 6000, 4000, "-t 1024,1024", "tiled-lossless.j2k"},
        {"24 MP tiles 1024 1:20", 6000, 4000, "-t 1024,1024 -r 20", "tiled-lossy.j2k"},
        {"100 MP one tile 1:20", 10000, 10000, "-r 20", "large-r20.jp2"},
        {"100 MP one tile 1:100", 10000, 10000, "-r 100", "large-lossy.jp2"},
        {"100 MP one tile 1:200", 10000, 10000, "-r 200", "large-r200.jp2"},
        {"100 MP one tile near-lossless", 10000, 10000, "-q 50", "large-q50.jp2"},
        {"100 MP one tile lossless", 10000, 10000, "", "large-lossless.jp2"},
    };
    // The picture the worker's start is measured with: 1,500 x 1,000, decoded by a worker in a
    // moment.
    const std::string start = (folder / "start.j2k").string();
    if (!std::filesystem::exists(start)) {
        const std::filesystem::path source = folder / "photo-1500.ppm";
        if (!std::filesystem::exists(source)) WritePhoto(source, 1500, 1000);
        const std::string command =
            "opj_compress -r 20 -i '" + source.string() + "' -o '" + start + "' >/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "opj_compress failed: %s\n", command.c_str());
            return 1;
        }
    }
    for (const TCase& c : cases) {
        const std::filesystem::path file = folder / c.File;
        if (!std::filesystem::exists(file)) {
            const std::filesystem::path source =
                folder / ("photo-" + std::to_string(c.Width / scale) + ".ppm");
            if (!std::filesystem::exists(source))
                WritePhoto(source, c.Width / scale, c.Height / scale);
            const std::string command = "opj_compress -threads 4 " + std::string(c.Options) +
                                        " -i '" + source.string() + "' -o '" + file.string() +
                                        "' >/dev/null";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "opj_compress failed: %s\n", command.c_str());
                return 1;
            }
        }
        Bench(c.Name, file.string(), rounds, &c == &cases[0] ? &start : nullptr);
    }
    FinalizeVistrelIOUnit();
    return 0;
}
