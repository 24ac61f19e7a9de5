// Times, single-threaded (one case also on every processor) and in memory, the resampling kernels
// and the renderer on a synthetic 24-megapixel RGB picture and the conversion of a synthetic
// 12-megapixel photograph to 256 palette colours. Writes the pictures (and the crop that is
// enlarged) as PPM files for the peer tools, and the palette result as palette-ours.ppm
// (palette-boxes.ppm for the box splitter).
//
// Usage: sv_bench_resample OUTPUT_FOLDER [RUNS [CASE]]
// Prints one line per case (or only CASE): name, destination size and the best time of RUNS runs
// in ms.
//
// Usage: sv_bench_resample --scaling [ROUNDS]
// Prints the scaling report (see ScalingReport) with libvips beside every resampling figure.
//
// Usage: sv_bench_resample --linear [ROUNDS]
// Prints only the cost per source pixel from 1 to 100 megapixels (see LinearReport).
//
// Usage: sv_bench_resample --lanczos [ROUNDS]
// Prints Lanczos3 from 24 MP to 1920 wide beside libvips (see BesideVipsReport).
//
// Usage: sv_bench_resample --area [ROUNDS]
// Prints the bilinear and bicubic reductions from 24 MP to 1920 wide beside libvips' linear and
// cubic reductions (also part of --scaling); every libvips call of these reports is timed in a
// fresh process of its own.
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLQuantizer.h"
#include "imaging/core/VLRender.h"
#include "imaging/core/VLResample.h"
#include "imaging/core/VLResampleFast.h"
#include "imaging/core/VLThreadPool.h"

#include "BenchTiming.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using enum TVLPixelFormat;

namespace {

constexpr int32_t SourceWidth = 6000;
constexpr int32_t SourceHeight = 4000;
constexpr int32_t CropX = 2500, CropY = 1650, CropWidth = 1000, CropHeight = 700;

// Smooth gradients with fine detail and a little noise, so that no resampler meets flat data.
void FillSynthetic(TVLBitmap& Bitmap) {
    uint32_t noise = 2463534242u;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int n = static_cast<int>(noise & 15);
            row[3 * x] = static_cast<uint8_t>((x * 255 / SourceWidth + n) & 0xFF);
            row[3 * x + 1] = static_cast<uint8_t>((y * 255 / SourceHeight + n) & 0xFF);
            row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) & 0x3F) * 3 + n);
        }
    }
}

// A picture with the statistics of a photograph: large smooth areas (sky, ground, a sunlit disc)
// with soft edges and per-pixel noise.
void FillPhotoLike(TVLBitmap& Bitmap) {
    const int32_t width = Bitmap.GetWidth();
    const int32_t height = Bitmap.GetHeight();
    uint32_t noise = 88172645u;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        const double v = static_cast<double>(y) / height;
        for (int32_t x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int n = static_cast<int>(noise % 9) - 4;
            const double u = static_cast<double>(x) / width;
            const double horizon = 0.45 + 0.05 * std::sin(u * 9);
            const double sky = std::clamp((horizon - v) * 40, 0.0, 1.0);
            const double dx = u - 0.7, dy = v - 0.25;
            const double sun = std::clamp((0.1 - std::sqrt(dx * dx + dy * dy)) * 80, 0.0, 1.0);
            double r = sky * (90 + 80 * v) + (1 - sky) * (60 + 90 * u + 30 * std::sin(13 * u));
            double g = sky * (140 + 70 * v) + (1 - sky) * (100 + 60 * std::cos(7 * v + 5 * u));
            double b = sky * (225 - 40 * v) + (1 - sky) * (40 + 30 * u);
            r = sun * 252 + (1 - sun) * r;
            g = sun * 228 + (1 - sun) * g;
            b = sun * 140 + (1 - sun) * b;
            const auto channel = [n](double c) {
                return static_cast<uint8_t>(std::clamp(static_cast<int>(c) + n, 0, 255));
            };
            row[3 * x] = channel(b);
            row[3 * x + 1] = channel(g);
            row[3 * x + 2] = channel(r);
        }
    }
}

void CopyRect(TVLBitmap& Source, int32_t X, int32_t Y, TVLBitmap& Dest) {
    for (int32_t y = 0; y < Dest.GetHeight(); ++y)
        std::memcpy(Dest.GetScanline(y), Source.GetScanline(Y + y) + 3 * X,
                    3 * static_cast<size_t>(Dest.GetWidth()));
}

void WritePpm(TVLBitmap& Bitmap, const std::filesystem::path& Path) {
    std::ofstream out(Path, std::ios::binary);
    out << "P6\n" << Bitmap.GetWidth() << " " << Bitmap.GetHeight() << "\n255\n";
    std::string row(3 * static_cast<size_t>(Bitmap.GetWidth()), '\0');
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* bgr = Bitmap.GetScanline(y);
        for (size_t i = 0; i < row.size(); i += 3) {
            row[i] = static_cast<char>(bgr[i + 2]);
            row[i + 1] = static_cast<char>(bgr[i + 1]);
            row[i + 2] = static_cast<char>(bgr[i]);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

double BestMilliseconds(int Runs, const std::function<void()>& Work) {
    double best = 1e300;
    for (int i = 0; i < Runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Work();
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

const char* OnlyCase = nullptr;

void Case(const char* Name, TVLBitmap& Source, int32_t DW, int32_t DH, int Runs,
          const std::function<void(TVLBitmap&, TVLBitmap&)>& Resample) {
    if (OnlyCase != nullptr && std::strcmp(OnlyCase, Name) != 0) return;
    TVLBitmap dest(DW, DH, vl24RGB);
    const double ms = BestMilliseconds(Runs, [&] { Resample(Source, dest); });
    std::printf("%s %dx%d %.2f\n", Name, DW, DH, ms);
}

// The renderer as the view uses it: a window of RenderWidth x RenderHeight pixels showing the
// picture at Zoom per cent from (RenderX, RenderY), opaque, tables built and freed per call.
constexpr int32_t RenderWidth = 2000, RenderHeight = 1400, RenderX = 500, RenderY = 300;

void RenderCase(const char* Name, TVLBitmap& Source, int32_t Zoom, TResampleFilter Filter,
                int Runs) {
    if (OnlyCase != nullptr && std::strcmp(OnlyCase, Name) != 0) return;
    TVLBitmap dest(RenderWidth, RenderHeight, vl24RGB);
    const int32_t sw = RenderWidth * 100 / Zoom, sh = RenderHeight * 100 / Zoom;
    const double ms = BestMilliseconds(Runs, [&] {
        Source.RenderRectToBitmap(dest, 0, 0, RenderWidth, RenderHeight, RenderX, RenderY, sw, sh,
                                  255, Filter, vlroCopy);
    });
    std::printf("%s %dx%d %.2f\n", Name, RenderWidth, RenderHeight, ms);
}

void PaletteCase(const char* Name, TVLBitmap& Source, int32_t Method,
                 const std::filesystem::path& Result, int Runs) {
    if (OnlyCase != nullptr && std::strcmp(OnlyCase, Name) != 0) return;
    QuantizerMethod = Method;
    TVLBitmap dest(Source.GetWidth(), Source.GetHeight(), vl8p);
    dest.PaletteUsed = 256;
    const double ms = BestMilliseconds(Runs, [&] { dest.ConvertFrom(Source); });
    std::printf("%s %dx%d %.2f\n", Name, Source.GetWidth(), Source.GetHeight(), ms);
    TVLBitmap shown(Source.GetWidth(), Source.GetHeight(), vl24RGB);
    shown.ConvertFrom(dest);
    WritePpm(shown, Result);
    QuantizerMethod = -1;
}

// ---------------------------------------------------------------------------------------------
// The scaling report (sv_bench_resample --scaling [ROUNDS]): the kernel resampler's cost per
// source pixel from 1 to 100 megapixels, and the speed-up of the resamplers and of the palette
// mapping on 1, 2, 4 and 8 threads, each beside libvips resizing the same picture in the same
// rounds. Rounds are interleaved (ours, peer, ours, peer ...) and every figure is the median of
// the rounds; the machine's load is printed beside it.

// The one-, five- and fifteen-minute load averages, labelled.
std::string LoadLabel() {
    return "load " + MachineLoad();
}

// A timed call: wall-clock and process CPU milliseconds. On a loaded machine CPU / wall shows how
// many cores the call actually had.
struct TTiming {
    double Ms = 0;
    double CpuMs = 0;
    double Cores() const { return Ms > 0 ? CpuMs / Ms : 0; }
};

TTiming TimeOnce(const std::function<void()>& Work) {
    const std::clock_t cpu = std::clock();
    const auto start = std::chrono::steady_clock::now();
    Work();
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
}

// Runs every case once per round, in order, and returns each case's median time and cores.
std::vector<TTiming> Interleaved(int Rounds, const std::vector<std::function<void()>>& Cases) {
    std::vector<std::vector<double>> ms(Cases.size()), cpu(Cases.size());
    for (int r = 0; r < Rounds; ++r)
        for (size_t c = 0; c < Cases.size(); ++c) {
            const TTiming t = TimeOnce(Cases[c]);
            ms[c].push_back(t.Ms);
            cpu[c].push_back(t.CpuMs);
        }
    std::vector<TTiming> medians;
    for (size_t c = 0; c < Cases.size(); ++c)
        medians.push_back({Median(ms[c]), Median(cpu[c])});
    return medians;
}

// The picture as libvips reads it from memory (channel order does not matter for the timing).
class TVipsSource {
public:
    explicit TVipsSource(TVLBitmap& Bitmap)
        : FWidth(Bitmap.GetWidth()), FHeight(Bitmap.GetHeight()),
          FPixels(3 * static_cast<size_t>(FWidth) * FHeight) {
        for (int32_t y = 0; y < FHeight; ++y)
            std::memcpy(FPixels.data() + 3 * static_cast<size_t>(FWidth) * y, Bitmap.GetScanline(y),
                        3 * static_cast<size_t>(FWidth));
        FImage = vips_image_new_from_memory(FPixels.data(), FPixels.size(), FWidth, FHeight, 3,
                                            VIPS_FORMAT_UCHAR);
    }
    ~TVipsSource() { g_object_unref(FImage); }
    TVipsSource(const TVipsSource&) = delete;
    TVipsSource& operator=(const TVipsSource&) = delete;

    // vips_resize to DW x DH with Kernel on Threads threads, the result written to memory.
    void Resize(int32_t DW, int32_t DH, int Threads,
                VipsKernel Kernel = VIPS_KERNEL_LANCZOS3) const {
        vips_concurrency_set(Threads);
        VipsImage* out = nullptr;
        if (vips_resize(FImage, &out, static_cast<double>(DW) / FWidth, "vscale",
                        static_cast<double>(DH) / FHeight, "kernel", Kernel, nullptr) != 0)
            vips_error_exit(nullptr);
        size_t size = 0;
        g_free(vips_image_write_to_memory(out, &size));
        g_object_unref(out);
    }

private:
    int32_t FWidth, FHeight;
    std::vector<uint8_t> FPixels;
    VipsImage* FImage = nullptr;
};

int AllThreads() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Ours with Threads threads (0: all).
std::function<void()> Ours(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter,
                           int32_t Threads) {
    return [&Source, &Dest, Filter, Threads] {
        VLThreadCount = Threads;
        if (Filter == rfFastLinear)
            ResampleFastLinear24(Source, Dest);
        else
            _ResampleEx(Source, Dest, Filter);
    };
}

// Lanczos3 from 1 to 100 megapixels (3:2): to 1920 pixels wide (an enlargement for 1 MP), and
// reduced to 0.32 of each side, where the work per source pixel is the same at every size. The
// single thread's CPU time per pixel is printed too: it holds still under load.
// Closing lines give the spread of the CPU time per pixel of the 0.32 reduction from 6 to 100
// megapixels, the largest over the smallest, on one thread and on all.
void LinearReport(int Rounds) {
    std::printf("\nlanczos3 cost per source pixel (ns), medians of %d interleaved rounds\n",
                Rounds);
    std::printf("%-6s %-11s %-9s %8s %7s %7s %8s %7s %7s %8s %6s  %s\n", "source", "size", "dest",
                "ours_1t", "ns/px", "cpu/px", "ours_all", "ns/px", "cpu/px", "vips_all", "ours/v",
                "load");
    // The fewest and most CPU nanoseconds per pixel, on one thread and on all.
    std::array<double, 2> fewestCpu = {1e300, 1e300}, mostCpu = {0, 0};
    for (const int mp : {1, 6, 24, 50, 100}) {
        const auto width = static_cast<int32_t>(std::lround(std::sqrt(mp * 1.5e6) / 4) * 4);
        const int32_t height = width * 2 / 3;
        TVLBitmap source(width, height, vl24RGB);
        FillSynthetic(source);
        const TVipsSource peer(source);
        const double pixels = static_cast<double>(width) * height;
        for (const bool fixed : {true, false}) {
            const int32_t dw = fixed ? 1920 : static_cast<int32_t>(std::lround(width * 0.32));
            const int32_t dh = fixed ? 1280 : static_cast<int32_t>(std::lround(height * 0.32));
            TVLBitmap dest(dw, dh, vl24RGB);
            const std::vector<TTiming> t = Interleaved(
                Rounds, {Ours(source, dest, rfLanczos3, 1), Ours(source, dest, rfLanczos3, 0),
                         [&] { peer.Resize(dw, dh, AllThreads()); }});
            std::printf(
                "%-6s %5dx%-5d %4dx%-4d %8.1f %7.2f %7.2f %8.1f %7.2f %7.2f %8.1f %6.2f  %s\n",
                (std::to_string(mp) + "MP").c_str(), width, height, dw, dh, t[0].Ms,
                t[0].Ms * 1e6 / pixels, t[0].CpuMs * 1e6 / pixels, t[1].Ms, t[1].Ms * 1e6 / pixels,
                t[1].CpuMs * 1e6 / pixels, t[2].Ms, t[1].Ms / t[2].Ms, LoadLabel().c_str());
            if (!fixed && mp >= 6)
                for (size_t i = 0; i < 2; ++i) {
                    fewestCpu[i] = std::min(fewestCpu[i], t[i].CpuMs / pixels);
                    mostCpu[i] = std::max(mostCpu[i], t[i].CpuMs / pixels);
                }
        }
    }
    for (size_t i = 0; i < 2; ++i)
        std::printf("0.32 reduction, %s, CPU per pixel from 6 to 100 MP: largest / smallest "
                    "%.2f  %s\n",
                    i == 0 ? "one thread" : "all threads", mostCpu[i] / fewestCpu[i],
                    LoadLabel().c_str());
}

// The palette mapping alone, as the conversion to 256 colours runs it: the rows in bands on the
// library's threads, each row through the quantizer. A fresh quantizer per call (built outside
// the timing) starts with cold caches, as a conversion does.
std::function<void()> PaletteMapping(TVLBitmap& Photo, std::unique_ptr<TVLQuantizer>& Quantizer,
                                     std::vector<uint8_t>& Indexes, int32_t Threads) {
    return [&Photo, &Quantizer, &Indexes, Threads] {
        VLThreadCount = Threads;
        const int32_t width = Photo.GetWidth();
        RunInBands(Photo.GetHeight(), 16, [&](int32_t First, int32_t Last) {
            for (int32_t y = First; y < Last; ++y)
                Quantizer->RGBRowToIndexes(reinterpret_cast<const TVLRGB*>(Photo.GetScanline(y)),
                                           Indexes.data() + static_cast<size_t>(width) * y, width);
        });
    };
}

// One vips_resize of the 24 MP picture to 1920 x 1280 with Kernel on Threads threads, timed in a
// fresh process of this program (--vips-call) after one untimed call there, as ours is warmed:
// libvips keeps a state across calls of different kernels (after its linear reduction every call
// of the process runs two to three times slower), so each peer figure comes from a process that
// ran only that call, as a program using libvips for it would.
TTiming VipsInFreshProcess(VipsKernel Kernel, int Threads) {
    // The shell that popen starts would be /proc/self/exe to itself.
    const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --vips-call " + std::to_string(int(Kernel)) + " " +
                                std::to_string(Threads);
    FILE* child = popen(command.c_str(), "r");
    TTiming t{-1, -1};
    if (child == nullptr || std::fscanf(child, "%lf %lf", &t.Ms, &t.CpuMs) != 2) {
        std::fprintf(stderr, "the libvips call in a fresh process failed\n");
        std::exit(1);
    }
    pclose(child);
    return t;
}

// The child's part of VipsInFreshProcess: prints the timed call's wall and CPU milliseconds.
int VipsCall(VipsKernel Kernel, int Threads) {
    TVLBitmap source(SourceWidth, SourceHeight, vl24RGB);
    FillSynthetic(source);
    const TVipsSource peer(source);
    peer.Resize(1920, 1280, Threads, Kernel);
    const TTiming t = TimeOnce([&] { peer.Resize(1920, 1280, Threads, Kernel); });
    std::printf("%.3f %.3f\n", t.Ms, t.CpuMs);
    return 0;
}

// Filter from 24 MP to 1920 x 1280 beside libvips with Kernel, on one thread and on all: each
// round runs both once, in alternating order, and the figures are the medians of the per-round
// ratios of wall-clock and of CPU time (CPU time holds still on a loaded machine). The load is
// printed at the start and the end of each line.
void BesideVipsReport(int Rounds, TResampleFilter Filter, const char* Name, VipsKernel Kernel,
                      const char* KernelName) {
    TVLBitmap source(SourceWidth, SourceHeight, vl24RGB);
    FillSynthetic(source);
    TVLBitmap dest(1920, 1280, vl24RGB);
    std::printf("\n%s 24MP to 1920x1280 beside libvips %s (each call in a fresh process), medians "
                "of %d alternating rounds\n",
                Name, KernelName, Rounds);
    std::printf("%-7s %9s %9s %10s %10s %8s %8s  %s\n", "threads", "ours_ms", "vips_ms", "ours_cpu",
                "vips_cpu", "wall/v", "cpu/v", "load (start; end)");
    for (const int threads : {1, AllThreads()}) {
        const std::string before = LoadLabel();
        const std::function<void()> ours = Ours(source, dest, Filter, threads);
        std::vector<double> oursMs, vipsMs, oursCpu, vipsCpu, wallRatio, cpuRatio;
        // One untimed call of ours first: the pool's threads started, the memory mapped.
        ours();
        for (int r = 0; r < Rounds; ++r) {
            TTiming o, v;
            if (r % 2 == 0) {
                o = TimeOnce(ours);
                v = VipsInFreshProcess(Kernel, threads);
            } else {
                v = VipsInFreshProcess(Kernel, threads);
                o = TimeOnce(ours);
            }
            oursMs.push_back(o.Ms);
            vipsMs.push_back(v.Ms);
            oursCpu.push_back(o.CpuMs);
            vipsCpu.push_back(v.CpuMs);
            wallRatio.push_back(o.Ms / v.Ms);
            cpuRatio.push_back(o.CpuMs / v.CpuMs);
        }
        std::printf("%-7d %9.1f %9.1f %10.1f %10.1f %8.3f %8.3f  %s; %s\n", threads, Median(oursMs),
                    Median(vipsMs), Median(oursCpu), Median(vipsCpu), Median(wallRatio),
                    Median(cpuRatio), before.c_str(), LoadLabel().c_str());
    }
    VLThreadCount = 1;
}

// The bilinear and bicubic reductions (area means) beside libvips' linear and cubic reductions.
void AreaReport(int Rounds) {
    BesideVipsReport(Rounds, rfBilinear, "bilinear", VIPS_KERNEL_LINEAR, "linear");
    BesideVipsReport(Rounds, rfBicubic, "bicubic", VIPS_KERNEL_CUBIC, "cubic");
}

void ScalingReport(int Rounds) {
    constexpr int32_t Counts[] = {1, 2, 4, 8};
    TVLBitmap source(SourceWidth, SourceHeight, vl24RGB);
    FillSynthetic(source);
    const TVipsSource peer(source);
    TVLBitmap lanczos(1920, 1280, vl24RGB), fast(1920, 1280, vl24RGB);
    std::vector<std::function<void()>> cases;
    for (const int32_t n : Counts) {
        cases.push_back(Ours(source, lanczos, rfLanczos3, n));
        cases.push_back(Ours(source, fast, rfFastLinear, n));
        cases.push_back([&peer, n] { peer.Resize(1920, 1280, n); });
    }
    std::printf("\n24MP to 1920x1280 by thread count, medians of %d interleaved rounds (%s)\n",
                Rounds, LoadLabel().c_str());
    const std::vector<TTiming> t = Interleaved(Rounds, cases);
    std::printf("%-7s %11s %7s %6s %11s %7s %6s %11s %7s %9s\n", "threads", "lanczos3_ms",
                "speedup", "cores", "fastlin_ms", "speedup", "cores", "vips_l3_ms", "speedup",
                "ours/vips");
    for (size_t i = 0; i < std::size(Counts); ++i) {
        const TTiming &l = t[3 * i], &f = t[3 * i + 1], &v = t[3 * i + 2];
        std::printf("%-7d %11.2f %7.2f %6.2f %11.2f %7.2f %6.2f %11.2f %7.2f %9.2f\n", Counts[i],
                    l.Ms, t[0].Ms / l.Ms, l.Cores(), f.Ms, t[1].Ms / f.Ms, f.Cores(), v.Ms,
                    t[2].Ms / v.Ms, l.Ms / v.Ms);
    }
    std::printf("(%s)\n", LoadLabel().c_str());

    TVLBitmap photo(4000, 3000, vl24RGB);
    FillPhotoLike(photo);
    std::vector<uint8_t> indexes(static_cast<size_t>(photo.GetWidth()) * photo.GetHeight());
    std::printf("\npalette mapping of a 12MP photograph to 256 colours (neural network), "
                "medians of %d rounds (%s)\n",
                Rounds, LoadLabel().c_str());
    std::printf("%-7s %9s %7s %6s\n", "threads", "map_ms", "speedup", "cores");
    std::vector<std::vector<double>> ms(std::size(Counts)), cores(std::size(Counts));
    // The quantizer is built outside the timing, so the rounds run each count in turn.
    for (int r = 0; r < Rounds; ++r)
        for (size_t i = 0; i < std::size(Counts); ++i) {
            std::vector<TVLRGB> palette(256);
            auto quantizer = std::make_unique<TVLQuantizer>(photo, palette, 256);
            const TTiming one = TimeOnce(PaletteMapping(photo, quantizer, indexes, Counts[i]));
            ms[i].push_back(one.Ms);
            cores[i].push_back(one.Cores());
        }
    for (size_t i = 0; i < std::size(Counts); ++i)
        std::printf("%-7d %9.2f %7.2f %6.2f\n", Counts[i], Median(ms[i]),
                    Median(ms[0]) / Median(ms[i]), Median(cores[i]));
    std::printf("(%s)\n", LoadLabel().c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s OUTPUT_FOLDER [RUNS [CASE]] | --scaling [ROUNDS] | "
                     "--linear [ROUNDS] | --lanczos [ROUNDS] | --area [ROUNDS]\n",
                     argv[0]);
        return 2;
    }
    DefaultMinFileSize = int64_t{1} << 50; // every bitmap in memory
    if (argc == 4 && std::strcmp(argv[1], "--vips-call") == 0) {
        if (VIPS_INIT(argv[0]) != 0) vips_error_exit(nullptr);
        vips_cache_set_max(0);
        const int result = VipsCall(static_cast<VipsKernel>(std::atoi(argv[2])), std::atoi(argv[3]));
        vips_shutdown();
        return result;
    }
    const bool scaling = std::strcmp(argv[1], "--scaling") == 0;
    const bool linear = std::strcmp(argv[1], "--linear") == 0;
    const bool area = std::strcmp(argv[1], "--area") == 0;
    if (scaling || linear || area || std::strcmp(argv[1], "--lanczos") == 0) {
        if (VIPS_INIT(argv[0]) != 0) vips_error_exit(nullptr);
        vips_cache_set_max(0);
        const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
        std::printf("%d processors; %s\n", AllThreads(), LoadLabel().c_str());
        if (scaling) {
            ScalingReport(rounds);
            AreaReport(rounds);
            LinearReport(rounds);
        } else if (linear) {
            LinearReport(rounds);
        } else if (area) {
            AreaReport(rounds);
        } else {
            BesideVipsReport(rounds, rfLanczos3, "lanczos3", VIPS_KERNEL_LANCZOS3, "lanczos3");
        }
        vips_shutdown();
        return 0;
    }
    const std::filesystem::path folder = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    OnlyCase = argc > 3 ? argv[3] : nullptr;
    VLThreadCount = 1; // single-threaded unless a case says otherwise

    TVLBitmap source(SourceWidth, SourceHeight, vl24RGB);
    FillSynthetic(source);
    TVLBitmap crop(CropWidth, CropHeight, vl24RGB);
    CopyRect(source, CropX, CropY, crop);
    std::filesystem::create_directories(folder);
    WritePpm(source, folder / "source.ppm");
    WritePpm(crop, folder / "crop.ppm");

    auto fast = [](TVLBitmap& s, TVLBitmap& d) { ResampleFastLinear24(s, d); };
    Case("fastlinear-85", source, 85, 57, runs, fast);
    Case("fastlinear-256", source, 256, 171, runs, fast);
    Case("fastlinear-256-threads", source, 256, 171, runs, [](TVLBitmap& s, TVLBitmap& d) {
        VLThreadCount = 0;
        ResampleFastLinear24(s, d);
        VLThreadCount = 1;
    });
    Case("bilinear-1920", source, 1920, 1280, runs,
         [](TVLBitmap& s, TVLBitmap& d) { _ResampleEx(s, d, rfBilinear); });
    Case("bicubic-1920", source, 1920, 1280, runs,
         [](TVLBitmap& s, TVLBitmap& d) { _ResampleEx(s, d, rfBicubic); });
    // A thumbnail: long runs of whole rows inside every destination row.
    Case("bilinear-256", source, 256, 171, runs,
         [](TVLBitmap& s, TVLBitmap& d) { _ResampleEx(s, d, rfBilinear); });
    for (const TResampleFilter filter : {rfBilinear, rfBicubic})
        Case(filter == rfBilinear ? "bilinear-1920-threads" : "bicubic-1920-threads", source, 1920,
             1280, runs, [filter](TVLBitmap& s, TVLBitmap& d) {
                 VLThreadCount = 0;
                 _ResampleEx(s, d, filter);
                 VLThreadCount = 1;
             });
    Case("fastlinear-1920", source, 1920, 1280, runs, fast);
    Case("fastlinear-2x-crop", crop, 2000, 1400, runs, fast);
    Case("lanczos3-1920", source, 1920, 1280, runs,
         [](TVLBitmap& s, TVLBitmap& d) { _ResampleEx(s, d, rfLanczos3); });
    // The same without the vector instructions, to show what they bring.
    Case("lanczos3-1920-plain", source, 1920, 1280, runs, [](TVLBitmap& s, TVLBitmap& d) {
        ResampleVectorKernels = false;
        _ResampleEx(s, d, rfLanczos3);
        ResampleVectorKernels = true;
    });
    // The same on every processor.
    Case("lanczos3-1920-threads", source, 1920, 1280, runs, [](TVLBitmap& s, TVLBitmap& d) {
        VLThreadCount = 0;
        _ResampleEx(s, d, rfLanczos3);
        VLThreadCount = 1;
    });
    // The same cases are timed for QPainter by sv_bench_qpainter.
    RenderCase("render-nearest-50", source, 50, rfNone, runs);
    RenderCase("render-nearest-100", source, 100, rfNone, runs);
    RenderCase("render-nearest-300", source, 300, rfNone, runs);
    RenderCase("render-fastlinear-50", source, 50, rfFastLinear, runs);
    RenderCase("render-fastlinear-100", source, 100, rfFastLinear, runs);
    RenderCase("render-fastlinear-300", source, 300, rfFastLinear, runs);

    // 24-bit to 256 palette colours (the neural network, as the quantizer chooses for 256), and
    // the same with the box splitter.
    TVLBitmap photo(4000, 3000, vl24RGB);
    FillPhotoLike(photo);
    WritePpm(photo, folder / "palette-source.ppm");
    PaletteCase("palette-256", photo, -1, folder / "palette-ours.ppm", runs);
    PaletteCase("palette-256-boxes", photo, 1, folder / "palette-boxes.ppm", runs);
    VLThreadCount = 0;
    PaletteCase("palette-256-threads", photo, -1, folder / "palette-threads.ppm", runs);
    VLThreadCount = 1;
    return 0;
}
