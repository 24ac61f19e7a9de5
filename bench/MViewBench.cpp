// Times the multi-image view filling a grid of twelve-megapixel JPEGs with 100 x 100 thumbnails
// through its pool of background loaders (ThreadPoolSize 5), from the first paint until every
// cell shows its picture, against libvips' vips_thumbnail over the same files on 5 threads, both
// in this process.
//
// Usage: sv_bench_mview [COUNT]
// COUNT (default 1000) JPEGs of 4000 x 3000 are made once in a folder of the temporary folder
// and kept for later runs. Prints one line per side (name, files, ms) and the ratio.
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
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int32_t Threads = 5;
constexpr int32_t PictureWidth = 4000;
constexpr int32_t PictureHeight = 3000;
// Distinct pictures; the other files are copies of them.
constexpr int32_t Variants = 8;

double MsSince(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
        .count();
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

std::vector<std::string> MakeFiles(int32_t Count) {
    const fs::path folder = fs::temp_directory_path() / ("sv-bench-mview-" + std::to_string(Count));
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int32_t i = 0; i < Count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "pic%04d.jpg", i);
        const fs::path path = folder / name;
        names.push_back(path.string());
        if (fs::exists(path)) continue;
        if (i < Variants) {
            if (!MakeVariant(path.string(), i)) vips_error_exit("cannot make %s", name);
        } else {
            fs::copy_file(names[static_cast<size_t>(i % Variants)], path);
        }
    }
    return names;
}

// The view, sized to show every cell at once, filled from the first paint to the last picture.
double TimeView(const std::vector<std::string>& Names, int32_t& Shown) {
    const int32_t count = static_cast<int32_t>(Names.size());
    const int32_t columns = std::min(count, 40);
    const int32_t rows = (count + columns - 1) / columns;
    TForm form(nullptr);
    form.SetBounds(0, 0, 4 + columns * 104 + 40, 4 + rows * 104 + 40);
    auto* view = new TVistrelMView(&form);
    view->SetBorderStyle(bsNone);
    view->SetParent(&form);
    view->SetBounds(0, 0, 4 + columns * 104, 4 + rows * 104);
    view->Handle();
    view->SetScrollBars(ssNone);
    view->SetGridWidth(-1);
    view->StoreType = vltThumb;
    view->ThreadPoolSize = Threads;
    bool all = false;
    view->OnAllDisplayed = [&](TObject*) { all = true; };
    view->LockPaint();
    for (int32_t i = 0; i < count; ++i) {
        view->InsertImage(i);
        view->SetImageFileName(i, String(Names[i].begin(), Names[i].end()));
    }
    view->UnlockPaintNoRefresh();
    view->Update();
    const auto start = std::chrono::steady_clock::now();
    while (!all) {
        view->Paint();
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double ms = MsSince(start);
    Shown = 0;
    for (int32_t i = 0; i < count; ++i) {
        TCriticalSectionLock lock(view->Lock());
        Shown += view->ImageRecord(i)->Image != nullptr;
    }
    return ms;
}

double TimeVips(const std::vector<std::string>& Names, int32_t& Made) {
    std::atomic<int32_t> next{0}, made{0};
    const auto start = std::chrono::steady_clock::now();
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

} // namespace

int main(int argc, char** argv) {
    const int32_t count = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 1000;
    if (VIPS_INIT(argv[0]) != 0) vips_error_exit(nullptr);
    // One thread per picture, like one loader per picture on our side; no result cache.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    const std::vector<std::string> names = MakeFiles(count);
    RegisterVistrelViewUnit();
    RegisterVistrelIOUnit();
    RegisterVistrelProcUnit();
    InitializeLibrary();
    int32_t shown = 0, made = 0;
    const double ours = TimeView(names, shown);
    const double peer = TimeVips(names, made);
    FinalizeLibrary();
    vips_shutdown();
    std::printf("mview %d %d %.1f\n", count, shown, ours);
    std::printf("vips_thumbnail %d %d %.1f\n", count, made, peer);
    std::printf("ratio %.2f\n", ours / peer);
    return shown == count && made == count ? 0 : 1;
}
