// Copy Image of a photo-like picture and a paste of its PNG and of its BMP file, against Pillow's
// PNG save at level 1 and BMP save of the same pixels (bench/pillow_png.py, in process). Ours is
// the viewer's whole way from the copy to the last byte: the rows taken from the copy a band at a
// time and encoded on the clipboard's threads. With an X display (QT_QPA_PLATFORM=xcb), the paste
// is another client's request, answered in INCR pieces, and the time to its first byte is printed
// too; without one, the type is taken in process. Every round times ours and Pillow once each for
// each type; the medians of the rounds are printed, with our processor time (of the whole
// process).
//
// Usage: sv_bench_clipboard [WIDTH HEIGHT [ROUNDS]]   (default 8000 x 6000, 5 rounds)
#include "BenchTiming.h"
#include "PeerPipe.h"
#include "PhotoFile.h"
#include "app/FileCommands.h"
#include "imaging/core/VLBitmap.h"
#include "platform/ui/Forms.h"
#include "tests/desktop/XcbPaste.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Milliseconds of processor time the process has used so far.
double ProcessorMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The PPM's pixels in a 24-bit bitmap (blue, green, red in memory).
bool ReadPhoto(const fs::path& Path, TVLBitmap& Picture) {
    std::ifstream in(Path, std::ios::binary);
    std::string magic;
    int32_t width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    in.get();
    if (magic != "P6" || max != 255 || !Picture.Allocate(width, height, TVLPixelFormat::vl24RGB))
        return false;
    std::vector<char> row(static_cast<size_t>(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
        in.read(row.data(), static_cast<std::streamsize>(row.size()));
        uint8_t* out = Picture.GetScanline(y);
        for (int32_t x = 0; x < width; ++x) {
            out[3 * x] = static_cast<uint8_t>(row[3 * x + 2]);
            out[3 * x + 1] = static_cast<uint8_t>(row[3 * x + 1]);
            out[3 * x + 2] = static_cast<uint8_t>(row[3 * x]);
        }
    }
    return static_cast<bool>(in);
}

struct TPaste {
    double FirstByteMs = -1; // another client's first byte after its request; -1 in process
    double WholeMs = 0;
    double ProcessorMs = 0;
    size_t Bytes = 0;
};

// Copies Picture and takes its Type, as another X client or in process.
TPaste CopyAndPaste(TVLBitmap& Picture, const char* Type, bool X11) {
    TPaste paste;
    if (!CopyPictureToClipboard(Picture)) return paste;
    const double processor = ProcessorMs();
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    if (!X11) {
        paste.Bytes = size_t(QGuiApplication::clipboard()->mimeData()->data(Type).size());
    } else {
        std::atomic<size_t> received{0};
        auto run = std::async(std::launch::async, [&received, Type] {
            return sv_test::XcbPaste(Type, {.Received = &received});
        });
        while (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            Application->ProcessMessages();
            if (paste.FirstByteMs < 0 && received > 0) paste.FirstByteMs = since();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        paste.Bytes = run.get().value_or("").size();
    }
    paste.WholeMs = since();
    paste.ProcessorMs = ProcessorMs() - processor;
    return paste;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t width = argc > 2 ? std::atoi(argv[1]) : 8000;
    const int32_t height = argc > 2 ? std::atoi(argv[2]) : 6000;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
    if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool x11 = platform == nullptr || std::string(platform) == "xcb";
    const fs::path ppm = fs::temp_directory_path() /
                         ("sv-clipboard-" + std::to_string(std::random_device{}()) + ".ppm");
    WritePhoto(ppm, width, height);
    InitializeLibrary();
    TVLBitmap picture;
    if (!ReadPhoto(ppm, picture)) {
        std::fprintf(stderr, "sv_bench_clipboard: cannot read %s\n", ppm.c_str());
        return 1;
    }
    TPeerPipe pillow("pillow_png.py", {ppm.string()});
    struct TType {
        const char* Mime;
        const char* Peer;
        const char* PeerSave;
        std::vector<double> First, Whole, Processor, Pillow;
        size_t Bytes = 0;
    };
    TType types[] = {{"image/png", "png", "save(format='PNG', compress_level=1)", {}, {}, {}, {}},
                     {"image/bmp", "bmp", "save(format='BMP')", {}, {}, {}, {}}};
    for (int round = 0; round < rounds; ++round)
        for (TType& type : types) {
            const TPaste paste = CopyAndPaste(picture, type.Mime, x11);
            type.First.push_back(paste.FirstByteMs);
            type.Whole.push_back(paste.WholeMs);
            type.Processor.push_back(paste.ProcessorMs);
            type.Bytes = paste.Bytes;
            type.Pillow.push_back(pillow.Ask(type.Peer));
        }
    fs::remove(ppm);
    std::printf("clipboard pastes of a %dx%d photo, medians of %d rounds (ms), load %s\n", width,
                height, rounds, LoadAverage().c_str());
    for (const TType& type : types) {
        std::printf("  %s, ours (%s): first byte %.0f, whole %.0f, processor %.0f, %zu bytes\n",
                    type.Mime, x11 ? "another X client" : "in process", Median(type.First),
                    Median(type.Whole), Median(type.Processor), type.Bytes);
        std::printf("  %s, Pillow %s: %.0f (ours / Pillow %.2f)\n", type.Mime, type.PeerSave,
                    Median(type.Pillow), Median(type.Whole) / Median(type.Pillow));
    }
    return 0;
}
