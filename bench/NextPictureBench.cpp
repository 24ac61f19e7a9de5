// Times the viewer's step to the next 24-megapixel JPEG in process, on Qt's off-screen platform
// when there is no display: the main window (fresh settings, fit to window) steps between two
// pictures of the same size, each step timed from the command to the painted frame. In every
// round, in an order that alternates: a step that loads the picture (the preload worker emptied
// first, as the viewer did before it decoded neighbours ahead) with the view's bitmap as the last
// step left it ("step") and with a freshly emptied one ("frs-step"), and a step to the neighbour
// the worker decoded ahead ("pre-step"). Beside it, in the same rounds: our JPEG reader from the
// file into a bitmap that keeps its storage (the decode the step makes) and into a fresh one each
// time, the fitted resample of the view, and libjpeg-turbo decoding the file into reused memory
// (the peer). "rest" is the loading step less decode and fit; "pre/st" the median of the rounds'
// ratios of the step to a neighbour decoded ahead to the loading step. The step to a neighbour
// decoded ahead is split into "pre-cmd" (the command: the hand-over of the decoded picture and of
// the fit the worker made, the window's geometry and title) and "pre-pnt" (the first paint).
//
// Usage: sv_bench_nextpic [ROUNDS [FOLDER]]
// FOLDER holds the two pictures as 1.jpg and 2.jpg; without it they are made with ImageMagick.
// Prints, for one thread and for all threads, the median of ROUNDS interleaved rounds (at least
// 3) of each part in ms, the ratio of our decode to the peer's, and the machine's load.
#include "BenchTiming.h"
#include "app/SWSetting.h"
#include "app/formMain.h"
#include "app/formMessage.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLRender.h"
#include "imaging/core/VLStreams.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/VLJpeg.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/proc/VistrelProcUnit.h"
#include "imaging/view/VistrelView.h"
#include "raster/RasterStartup.h"

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Ms(const std::function<void()>& Work) {
    const auto start = std::chrono::steady_clock::now();
    Work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A grey ramp with noise (so that decoding does real work) around a solid area of Colour.
bool WritePicture(const fs::path& Path, const char* Colour) {
    const std::string command =
        std::string("convert -size 6000x4000 gradient:gray25-gray75 -seed 1 -attenuate 0.4 ") +
        "+noise Gaussian -type TrueColor -fill '" + Colour +
        "' -draw 'rectangle 1200,800 4800,3200' -quality 92 '" + Path.string() + "'";
    return std::system(command.c_str()) == 0;
}

// The peer: libjpeg-turbo reading the file into one buffer of rows kept between calls, with the
// reader's settings (blue-green-red rows, integer DCT, smooth upsampling).
void PeerDecode(const fs::path& Path, std::vector<uint8_t>& Out) {
    FILE* file = std::fopen(Path.c_str(), "rb");
    if (file == nullptr) return;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    const size_t stride = static_cast<size_t>(info.output_width) * 3;
    Out.resize(stride * info.output_height);
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = Out.data() + stride * (first + i);
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
}

// Our reader as the view's I/O component calls it for a JPEG file.
void OurDecode(const fs::path& Path, TVLBitmap& Bitmap) {
    TVLWideFileStream file(StrFromUtf8(Path.string()), fmOpenRead | fmShareDenyWrite);
    TVLBufferedReadStream buffered(file, 8192, false);
    TIOParamsVals params;
    bool aborted = false;
    TVLProgressRecord progress{{}, nullptr, 0, 0, 0, &aborted};
    ReadJPEGStream(buffered, nullptr, Bitmap, params, progress, false, false, true, false, true,
                   true, -1, false);
}

struct TParts {
    std::vector<double> Step, FreshStep, Preloaded, PreloadedCommand, PreloadedPaint,
        PreloadedRatio, Decode, Fresh, Fit, Peer;
};

// A step's time from the command to its end, and from there to the painted frame.
struct TStepTime {
    double Command = 0, Paint = 0;
    double Total() const { return Command + Paint; }
};

void PrintRow(const char* Threads, const TParts& P) {
    const double step = Median(P.Step), decode = Median(P.Decode), fit = Median(P.Fit);
    const double peer = Median(P.Peer), fresh = Median(P.Fresh);
    std::printf(
        "%-8s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.2f %8.2f %7.3f %8.1f %8.1f %7.3f %7.3f %6s\n",
        Threads, step, decode, fit, step - decode - fit, Median(P.FreshStep), Median(P.Preloaded),
        Median(P.PreloadedCommand), Median(P.PreloadedPaint), Median(P.PreloadedRatio), fresh, peer,
        decode / peer, fresh / peer, LoadAverage().c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(3, argc > 1 ? std::atoi(argv[1]) : 5);
    if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const fs::path folder =
        fs::temp_directory_path() / ("sv-nextpic-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder / "config");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const fs::path pictures[2] = {folder / "1.jpg", folder / "2.jpg"};
    if (argc > 2)
        for (int i = 0; i < 2; ++i)
            fs::copy_file(fs::path(argv[2]) / pictures[i].filename(), pictures[i]);
    else if (!WritePicture(pictures[0], "#00C800") || !WritePicture(pictures[1], "#C800C8")) {
        std::fprintf(stderr, "sv_bench_nextpic: ImageMagick's convert failed or is missing\n");
        fs::remove_all(folder);
        return 1;
    }

    RegisterVistrelViewUnit();
    RegisterVistrelIOUnit();
    RegisterVistrelProcUnit();
    InitializeLibrary();
    raster::InitializeRasterLibrary();
    {
        fMessage = new TfMessage(nullptr);
        auto main = std::make_unique<TfMain>(nullptr);
        main->Show();
        main->OpenPath(StrFromUtf8(pictures[0].string()));
        Application->ProcessMessages();
        TVistrelView& view = *main->View;
        const int32_t fitW = view.ZoomedWidth(), fitH = view.ZoomedHeight();
        std::printf("next picture, 6000x4000 JPEG, fitted to %dx%d, medians of %d rounds (ms)\n",
                    fitW, fitH, rounds);
        std::printf("%-8s %8s %8s %8s %8s %8s %8s %8s %8s %7s %8s %8s %7s %7s %6s\n", "threads",
                    "step", "decode", "fit", "rest", "frs-step", "pre-step", "pre-cmd", "pre-pnt",
                    "pre/st", "fresh", "peer", "dec/pr", "frs/pr", "load");
        TVLBitmap kept, fitted;
        kept.SetLocation(TVLLocation::vlMemory);
        fitted.SetLocation(TVLLocation::vlMemory);
        std::vector<uint8_t> peerRows;
        TSVImageLoadThread& preload = *main->PreloadThread;
        // One step, timed to the painted frame; Load empties the worker first, so the step loads
        // the file, Fresh empties the view's bitmap too.
        const auto step = [&](bool Forwards, bool Load, bool Fresh) {
            preload.WaitIdle();
            if (Load) preload.ClearFiles();
            if (Fresh) view.GetVLBitmap()->FreeImage(true);
            TStepTime time;
            time.Command = Ms([&] {
                if (Forwards)
                    main->ShowNextImage();
                else
                    main->ShowPreviousImage();
            });
            time.Paint = Ms([&] { Application->ProcessMessages(); });
            preload.WaitIdle();
            return time;
        };
        for (const int32_t threads : {1, 0}) {
            VLThreadCount = threads;
            TParts parts;
            for (int r = 0; r < rounds; ++r) {
                // Loading steps forwards (kept bitmap) and back (fresh), steps to neighbours
                // decoded ahead forwards and back; every other round the latter go first.
                double loading = 0, preloaded = 0;
                for (int pair = 0; pair < 2; ++pair) {
                    if ((pair == 0) == (r % 2 == 0)) {
                        loading = step(true, true, false).Total();
                        parts.Step.push_back(loading);
                        parts.FreshStep.push_back(step(false, true, true).Total());
                    } else {
                        for (const bool forwards : {true, false}) {
                            const TStepTime time = step(forwards, false, false);
                            if (forwards) preloaded = time.Total();
                            parts.Preloaded.push_back(time.Total());
                            parts.PreloadedCommand.push_back(time.Command);
                            parts.PreloadedPaint.push_back(time.Paint);
                        }
                    }
                }
                parts.PreloadedRatio.push_back(preloaded / loading);
                for (const fs::path& shown : pictures) {
                    parts.Peer.push_back(Ms([&] { PeerDecode(shown, peerRows); }));
                    parts.Decode.push_back(Ms([&] {
                        kept.FreeImageKeepingStorage();
                        OurDecode(shown, kept);
                    }));
                    parts.Fresh.push_back(Ms([&] {
                        TVLBitmap fresh;
                        fresh.SetLocation(TVLLocation::vlMemory);
                        OurDecode(shown, fresh);
                    }));
                    parts.Fit.push_back(Ms(
                        [&] { ResampleForRender(kept, fitW, fitH, false, rfFastLinear, fitted); }));
                }
            }
            PrintRow(threads == 1 ? "1" : "all", parts);
        }
        main.reset();
        delete fMessage;
        fMessage = nullptr;
    }
    raster::FinalizeRasterLibrary();
    FinalizeLibrary();
    fs::remove_all(folder);
    return 0;
}
