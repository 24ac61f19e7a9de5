// Legit heavy files of every codec load whole on a slow, loaded machine of two processors: the
// load's processor-time backstop gives a large photo what it really costs to decode, whatever its
// codec counts or allows for its coded data. Each file is made by a script (Pillow, numpy) and the
// tools, and loaded through the I/O component in a child of its own that may use two processors
// only, beside a second process that keeps both of them busy.
#include "imaging/io/VistrelIOUnit.h"
#include "platform/rtl/WinApi.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/imaging/io/JpegTestSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/NarrowedThread.h"

#include <cstdlib>

namespace {

// A photo of Width x Height: gradients with grain, which compresses as a photo does (its coded
// data is most of its samples), and a patch of one colour at its bottom right corner that tells
// the last row was decoded. Mode is Pillow's (RGB, RGBA, L); the file is saved with Options.
const char* PhotoScript = R"(
import sys
import numpy as np
from PIL import Image
width, height, mode, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
options = eval(sys.argv[5]) if len(sys.argv) > 5 else {}
rng = np.random.default_rng(7)
channels = {'L': 1, 'RGB': 3, 'RGBA': 4}[mode]
pixels = np.empty((height, width, channels), np.uint8)
for top in range(0, height, 1000):
    rows = min(1000, height - top)
    y = np.arange(top, top + rows, dtype=np.float32)[:, None] * (200.0 / height)
    x = np.arange(width, dtype=np.float32)[None, :] * (200.0 / width)
    for c in range(channels):
        base = [x + y / 4, y + 20, (x + y) / 2 + 10, 255 - x / 8][c]
        grain = rng.integers(-10, 11, (rows, width), dtype=np.int16)
        pixels[top:top + rows, :, c] = np.clip(base + grain, 0, 255).astype(np.uint8)
pixels[-16:, -16:] = [10, 200, 90, 255][:channels] if channels > 1 else 90
image = Image.fromarray(pixels[:, :, 0] if channels == 1 else pixels, mode)
image.save(path, **options)
)";

// A scanned page of 2480 x 3508 (A4 at 300 dpi) in grey: lines of dark words on paper with a
// little noise, the page a lossless JPEG 2000 with code-blocks of 4 x 4 holds in about 2 MB.
const char* PageScript = R"(
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(2)
height, width = 3508, 2480
page = np.full((height, width), 235, np.int16)
for row in range(200, height - 200, 60):
    x = 200
    while x < width - 300:
        n = int(rng.integers(20, 120))
        page[row:row + 30, x:x + n] = rng.integers(10, 60)
        x += n + int(rng.integers(10, 40))
page += np.rint(rng.normal(0, 0.6, (height, width))).astype(np.int16)
page[-16:, -16:] = 90
Image.fromarray(np.clip(page, 0, 255).astype(np.uint8)).save(sys.argv[1])
)";

struct THeavyFile {
    const char* Name;
    const char* File;
    int32_t Width, Height;
    // Pillow's mode of the photo and the options it is saved with; empty for the page.
    const char* Mode;
    const char* Options;
    // A command that makes File from the photo or page (named by %in), or nil.
    const char* Tool;
    // How far the corner's colour may be from the patch's (lossy codings).
    int Tolerance;
};

TEST(HeavyLegitLoads, LoadWholeOnTwoBusyProcessors) {
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow and numpy");
    for (const char* tool : {"opj_compress", "convert"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(tool);
    InitializeVistrelIOUnit();
    const THeavyFile files[] = {
        {"RGB Deflate TIFF", "rgb-deflate.tif", 4000, 3000, "RGB",
         "{'compression': 'tiff_adobe_deflate'}", nullptr, 0},
        {"RGBA Deflate TIFF", "rgba-deflate.tif", 4000, 3000, "RGBA",
         "{'compression': 'tiff_adobe_deflate'}", nullptr, 0},
        {"RGB LZW TIFF", "rgb-lzw.tif", 4000, 3000, "RGB", "{'compression': 'tiff_lzw'}", nullptr,
         0},
        {"RGBA PackBits TIFF", "rgba-packbits.tif", 4000, 3000, "RGBA",
         "{'compression': 'packbits'}", nullptr, 0},
        {"RGB TIFF of stored samples", "rgb-raw.tif", 4000, 3000, "RGB", "{}", nullptr, 0},
        {"RGB PCX", "rgb.pcx", 4000, 3000, "RGB", "{}", nullptr, 0},
        {"100-megapixel RGB LZW TIFF", "large-lzw.tif", 10000, 10000, "RGB",
         "{'compression': 'tiff_lzw'}", nullptr, 0},
        {"100-megapixel JPEG", "large.jpg", 10000, 10000, "RGB", "{'quality': 95}", nullptr, 24},
        {"100-megapixel PNG", "large.png", 10000, 10000, "RGB", "{'compress_level': 1}", nullptr,
         0},
        {"lossless JPEG 2000 page with code-blocks of 4 x 4", "page.jp2", 2480, 3508, nullptr,
         nullptr, "opj_compress -i %in -o %out -b 4,4", 0},
    };
    TScratch dir;
    const uint64_t two = FirstProcessors(AllowedProcessors(), 2);
    for (const THeavyFile& f : files) {
        SCOPED_TRACE(f.Name);
        const std::string path = dir.File(f.File);
        std::string log;
        if (f.Mode != nullptr) {
            ASSERT_TRUE(dir.Python(PhotoScript,
                                   std::to_string(f.Width) + " " + std::to_string(f.Height) + " " +
                                       f.Mode + " '" + path + "' \"" + f.Options + "\"",
                                   log))
                << log;
        } else {
            const std::string page = dir.File("page.pgm");
            ASSERT_TRUE(dir.Python(PageScript, "'" + page + "'", log)) << log;
            std::string command = f.Tool;
            command.replace(command.find("%in"), 3, "'" + page + "'");
            command.replace(command.find("%out"), 4, "'" + path + "'");
            ASSERT_TRUE(RunTool(command, log)) << log;
            std::filesystem::remove(page);
        }
        const uint8_t corner[] = {10, 200, 90};
        const pid_t busy = StartBusyProcess(two);
        const TChildResult result = RunInChild(TChildLimits{}, [&] {
            bool loaded = false;
            RunOnProcessors(two, [&] {
                TVistrelIO io(nullptr);
                io.LoadFromFile(StrFromUtf8(path));
                TVLBitmap& picture = *io.GetBitmap();
                bool whole = !io.AbortingFlag && picture.GetWidth() == f.Width &&
                             picture.GetHeight() == f.Height;
                if (whole) {
                    const TVLRGB got = picture.GetPixelAsRGB(f.Width - 1, f.Height - 1);
                    const uint8_t channels[] = {got.r, got.g, got.b};
                    for (int c = 0; c < 3; ++c)
                        whole =
                            whole && std::abs(channels[c] - (f.Mode == nullptr || f.Mode[0] == 'L'
                                                                 ? 90
                                                                 : corner[c])) <= f.Tolerance;
                }
                std::fprintf(stderr, "%s: aborted %d, %d x %d, %lld ms of processor time\n", f.Name,
                             int(io.AbortingFlag), picture.GetWidth(), picture.GetHeight(),
                             static_cast<long long>(GetThreadCpuMs()));
                loaded = whole;
            });
            return loaded;
        });
        StopBusyProcess(busy);
        std::filesystem::remove(path);
        EXPECT_TRUE(result.Ended) << "the child crashed";
        EXPECT_TRUE(result.Passed) << "the file was refused or not read whole, after "
                                   << result.CpuMs << " ms of processor time";
    }
    FinalizeVistrelIOUnit();
}

} // namespace
