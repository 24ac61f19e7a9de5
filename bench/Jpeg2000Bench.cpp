// Times a JPEG 2000 load from a file through the component against OpenJPEG called the plain way
// (opj_decode of the whole picture from the same file into OpenJPEG's own image) on files made by
// opj_compress: a 24-megapixel photograph in one tile, lossless and at 1:20, the same in tiles
// of 1024 x 1024, and a 100-megapixel one in one tile at 1:100. Each case runs on one thread (the library's thread
// count and OpenJPEG's both 1) and on every processor.
//
// Usage: sv_bench_jpeg2000 OUTPUT_FOLDER [ROUNDS] [--small]
//        sv_bench_jpeg2000 --file FILE [ROUNDS]
// Prints one line per case and thread setting: the medians of ROUNDS rounds (at least 1) of the
// process's CPU time and of the wall-clock time, ours and OpenJPEG's, their ratios ours/OpenJPEG,
// and the machine's load; then what a load stopped a tenth of the way into its work leaves
// behind: the CPU time the process spends from the flag until the decode's threads have ended. --small makes the pictures a quarter of the size; --file times one
// file only.
#include "BenchTiming.h"
#include "PhotoFile.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Processor time of the whole process, in milliseconds: what a decode cost on every thread.
double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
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

// The CPU time, in milliseconds, that a load of File stopped by its flag (from another thread,
// once the process has spent a tenth of WholeCpu) leaves behind: from the flag until the threads
// the load started have ended. Negative when the load ended before the flag.
double LeftBehind(const std::string& File, double WholeCpu) {
    TVistrelIO io(nullptr);
    const int64_t threads = ProcessThreads();
    const double start = ProcessCpuMs();
    std::atomic<bool> ended{false};
    std::atomic<double> atStop{-1};
    std::thread stopper([&] {
        while (!ended && ProcessCpuMs() - start < WholeCpu / 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended) return;
        std::atomic_ref<bool>(io.AbortingFlag).store(true);
        atStop = ProcessCpuMs();
    });
    io.LoadFromFile(StrFromUtf8(File));
    ended = true;
    stopper.join();
    if (atStop < 0) return -1;
    while (ProcessThreads() > threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ProcessCpuMs() - atStop;
}

struct TTimes {
    double Cpu = 0, Wall = 0;
};

TTimes Time(const std::function<bool()>& Work) {
    const double cpu = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    if (!Work()) std::fprintf(stderr, "decode failed\n");
    return {ProcessCpuMs() - cpu,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count()};
}

void Bench(const std::string& Name, const std::string& File, int32_t Rounds) {
    std::ifstream in(File, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    const bool jp2 = head[3] == 12;
    const int32_t processors = static_cast<int32_t>(std::max(1U, std::thread::hardware_concurrency()));
    for (const int32_t threads : {1, processors}) {
        VLThreadCount = threads;
        // One component for all rounds, holding its picture between loads as a viewer's does.
        TVistrelIO io(nullptr);
        std::vector<double> ourCpu, ourWall, opjCpu, opjWall;
        for (int32_t round = 0; round < Rounds; ++round) {
            const TTimes ours = Time([&] { return OurDecode(io, File); });
            const TTimes opj = Time([&] { return OpenJpegDecode(File, jp2, threads); });
            ourCpu.push_back(ours.Cpu);
            ourWall.push_back(ours.Wall);
            opjCpu.push_back(opj.Cpu);
            opjWall.push_back(opj.Wall);
        }
        std::printf("%-34s %2d thread(s): cpu ours %8.0f ms opj %8.0f ms ratio %.2f | wall ours "
                    "%8.0f ms opj %8.0f ms ratio %.2f | load %s\n",
                    Name.c_str(), threads, Median(ourCpu), Median(opjCpu),
                    Median(ourCpu) / Median(opjCpu), Median(ourWall), Median(opjWall),
                    Median(ourWall) / Median(opjWall), MachineLoad().c_str());
        std::printf("%-34s %2d thread(s): stopped a tenth in, left behind %8.0f ms of cpu\n",
                    Name.c_str(), threads, LeftBehind(File, Median(ourCpu)));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    InitializeVistrelIOUnit();
    if (argc >= 3 && std::string(argv[1]) == "--file") {
        Bench(argv[2], argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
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
        {"24 MP one tile lossless", 6000, 4000, "", "one-lossless.jp2"},
        {"24 MP one tile 1:20", 6000, 4000, "-r 20", "one-lossy.jp2"},
        {"24 MP tiles 1024 lossless", 6000, 4000, "-t 1024,1024", "tiled-lossless.j2k"},
        {"24 MP tiles 1024 1:20", 6000, 4000, "-t 1024,1024 -r 20", "tiled-lossy.j2k"},
        {"100 MP one tile 1:100", 10000, 10000, "-r 100", "large-lossy.jp2"},
    };
    for (const TCase& c : cases) {
        const std::filesystem::path file = folder / c.File;
        if (!std::filesystem::exists(file)) {
            const std::filesystem::path source =
                folder / ("photo-" + std::to_string(c.Width / scale) + ".ppm");
            if (!std::filesystem::exists(source)) WritePhoto(source, c.Width / scale, c.Height / scale);
            const std::string command = "opj_compress -threads 4 " + std::string(c.Options) +
                                        " -i '" + source.string() + "' -o '" + file.string() +
                                        "' >/dev/null";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "opj_compress failed: %s\n", command.c_str());
                return 1;
            }
        }
        Bench(c.Name, file.string(), rounds);
    }
    FinalizeVistrelIOUnit();
    return 0;
}
