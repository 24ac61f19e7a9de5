// Legit heavy files of every codec load whole on a slow, loaded machine of two processors: the
// load's processor-time backstop gives a large photo or drawing what it really costs to decode,
// whatever its codec counts or allows for its coded data. Each file is made by a script (Pillow,
// numpy) and the tools, and loaded through the I/O component in a child of its own that may use
// two processors only, beside a second process that keeps both of them busy.
#include "imaging/io/VistrelIOUnit.h"
#include "platform/rtl/WinApi.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/imaging/io/JpegTestSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/NarrowedThread.h"

#include <cstdlib>
#include <set>

namespace {

// A photo of Width x Height: gradients with grain, which compresses as a photo does (its coded
// data is most of its samples), and a patch of one colour at its bottom right corner that tells
// the last row was decoded. Mode is Pillow's (RGB, RGBA, L); the picture is saved into each file
// that follows, with its options.
const char* PhotoScript = R"(
import sys
import numpy as np
from PIL import Image
width, height, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
outputs = list(zip(sys.argv[4::2], sys.argv[5::2]))
rng = np.random.default_rng(7)
channels = {'L': 1, 'RGB': 3, 'RGBA': 4}[mode]
pixels = np.empty((height, width, channels), np.uint8)
for top in range(0, height, 1000):
    rows = min(1000, height - top)
    y = np.arange(top, top + rows, dtype=np.float32)[:, None] * (200.0 / height)
    x = np.arange(width, dtype=np.float32)[None, :] * (200.0 / width)
    # Only the channel's own base is made: each is a band of floats.
    bases = (lambda: x + y / 4, lambda: y + 20, lambda: (x + y) / 2 + 10, lambda: 255 - x / 8)
    for c in range(channels):
        grain = rng.integers(-10, 11, (rows, width), dtype=np.int16)
        value = bases[c]() + grain
        pixels[top:top + rows, :, c] = np.clip(value, 0, 255, out=value)
pixels[-16:, -16:] = [10, 200, 90, 255][:channels] if channels > 1 else 90
image = Image.fromarray(pixels[:, :, 0] if channels == 1 else pixels, mode)
for path, options in outputs:
    image.save(path, **eval(options))
)";

// A diagram of Width x Height: boxes and thin lines on white paper, which compresses as a drawing
// does (a few bytes a row), with the same corner patch as the photo. Mode is Pillow's (L, I;16,
// RGBA) or RGBA;16, 16-bit samples with unassociated alpha, which Pillow does not write and the
// script writes itself in strips of Deflate; the picture is saved into each file that follows,
// with its options.
const char* DiagramScript = R"(
import sys, struct, zlib
import numpy as np
from PIL import Image
width, height, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
outputs = list(zip(sys.argv[4::2], sys.argv[5::2]))
rng = np.random.default_rng(5)
boxes = [(int(rng.integers(0, width - 1600)), int(rng.integers(0, height - 1600)),
          int(rng.integers(200, 1500)), int(rng.integers(200, 1500)), int(rng.integers(0, 5)))
         for _ in range(30)]
colours = [(51, 102, 204, 255), (204, 51, 51, 255), (51, 170, 85, 160), (238, 238, 238, 255),
           (255, 204, 0, 90)]
lines = [(int(rng.integers(0, width)), int(rng.integers(0, width)), int(rng.integers(1, 7)))
         for _ in range(12)]
def band(top, rows):
    p = np.full((rows, width, 4), 255, np.uint8)
    for x, y, w, h, c in boxes:
        r0, r1 = max(y, top) - top, min(y + h, top + rows) - top
        if r0 >= r1: continue
        p[r0:r1, x:x + w] = colours[c]
        p[r0:r1, x:x + 4] = p[r0:r1, x + w - 4:x + w] = (0, 0, 0, 255)
        for edge in (y, y + h - 4):
            e0, e1 = max(edge, top) - top, min(edge + 4, top + rows) - top
            if e0 < e1: p[e0:e1, x:x + w] = (0, 0, 0, 255)
    y = np.arange(top, top + rows)[:, None]
    for x0, x1, t in lines:
        left = np.rint(x0 + (x1 - x0) * y / (height - 1)).astype(np.int64) - t // 2
        xs = np.clip(left + np.arange(t)[None, :], 0, width - 1)
        p[np.broadcast_to(y - top, xs.shape), xs] = (32, 32, 32, 255)
    if top + rows > height - 16:
        p[max(height - 16 - top, 0):, -16:] = (10, 200, 90, 255)
    p = p[:, :, 2:3] if mode in ('L', 'I;16') else p
    return p.astype('<u2') * 257 if mode.endswith('16') else p
bands = (band(top, min(800, height - top)) for top in range(0, height, 800))
if mode != 'RGBA;16':
    # The bands go straight into the picture, which is not joined from a list of them.
    image = np.empty((height, width, 1 if mode in ('L', 'I;16') else 4),
                     '<u2' if mode.endswith('16') else np.uint8)
    for top in range(0, height, 800):
        image[top:top + 800] = band(top, min(800, height - top))
    image = Image.fromarray(image[:, :, 0] if image.shape[2] == 1 else image, mode)
    for path, options in outputs:
        image.save(path, **eval(options))
    sys.exit()
strips = [zlib.compress(b[s:s + 16].tobytes()) for b in bands for s in range(0, len(b), 16)]
n = len(strips)
offsets = list(np.cumsum([8] + [len(s) for s in strips[:-1]]))
bits = 8 + sum(len(s) for s in strips)
ifd = bits + 8 + 8 * n
tags = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 4, bits), (259, 3, 1, 8),
        (262, 3, 1, 2), (273, 4, n, bits + 8), (277, 3, 1, 4), (278, 4, 1, 16),
        (279, 4, n, bits + 8 + 4 * n), (284, 3, 1, 1), (338, 3, 1, 2)]
for path, _ in outputs:
    with open(path, 'wb') as f:
        f.write(b'II*\0' + struct.pack('<I', ifd) + b''.join(strips))
        f.write(struct.pack('<4H', 16, 16, 16, 16) + struct.pack('<%dI' % n, *offsets))
        f.write(struct.pack('<%dI' % n, *[len(s) for s in strips]) + struct.pack('<H', len(tags)))
        f.write(b''.join(struct.pack('<HHII', *t) for t in tags) + struct.pack('<I', 0))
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
    // The script that makes the photo or the diagram, and its mode and the options it is saved
    // with; empty for the page.
    const char* Script;
    const char* Mode;
    const char* Options;
    // A command that makes File from the script's picture or the page (named by %in), or nil.
    const char* Tool;
    // How far the corner's colour may be from the patch's (lossy codings).
    int Tolerance;
};

TEST(HeavyLegitLoads, LoadWholeOnTwoBusyProcessors) {
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow and numpy");
    for (const char* tool : {"opj_compress", "convert", "tiffcp"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(tool);
    InitializeVistrelIOUnit();
    const THeavyFile files[] = {
        {"RGB Deflate TIFF", "rgb-deflate.tif", 4000, 3000, PhotoScript, "RGB",
         "{'compression': 'tiff_adobe_deflate'}", nullptr, 0},
        {"RGBA Deflate TIFF", "rgba-deflate.tif", 4000, 3000, PhotoScript, "RGBA",
         "{'compression': 'tiff_adobe_deflate'}", nullptr, 0},
        {"RGB LZW TIFF", "rgb-lzw.tif", 4000, 3000, PhotoScript, "RGB",
         "{'compression': 'tiff_lzw'}", nullptr, 0},
        {"RGBA PackBits TIFF", "rgba-packbits.tif", 4000, 3000, PhotoScript, "RGBA",
         "{'compression': 'packbits'}", nullptr, 0},
        {"RGB TIFF of stored samples", "rgb-raw.tif", 4000, 3000, PhotoScript, "RGB", "{}", nullptr,
         0},
        {"RGB PCX", "rgb.pcx", 4000, 3000, PhotoScript, "RGB", "{}", nullptr, 0},
        {"100-megapixel RGB LZW TIFF", "large-lzw.tif", 10000, 10000, PhotoScript, "RGB",
         "{'compression': 'tiff_lzw'}", nullptr, 0},
        {"100-megapixel JPEG", "large.jpg", 10000, 10000, PhotoScript, "RGB", "{'quality': 95}",
         nullptr, 24},
        {"100-megapixel PNG", "large.png", 10000, 10000, PhotoScript, "RGB",
         "{'compress_level': 1}", nullptr, 0},
        {"16-bit RGBA Deflate TIFF diagram", "diagram-rgba16.tif", 10000, 10000, DiagramScript,
         "RGBA;16", "{}", nullptr, 0},
        {"16-bit grey LZW TIFF diagram", "diagram-grey16-lzw.tif", 10000, 10000, DiagramScript,
         "I;16", "{'compression': 'tiff_lzw'}", nullptr, 0},
        {"RGBA LZW TIFF diagram", "diagram-rgba-lzw.tif", 10000, 10000, DiagramScript, "RGBA",
         "{'compression': 'tiff_lzw'}", nullptr, 0},
        // Ten thousand strips of a row: the reader keeps its rows and its inflater from strip to
        // strip (taking them anew for each took 26 s of processor time).
        {"16-bit RGBA Deflate TIFF diagram of a row a strip", "diagram-rgba16-rows.tif", 10000,
         10000, DiagramScript, "RGBA;16", "{}", "tiffcp -c zip:2 -r 1 %in %out", 0},
        // 838 KB, under 1 MiB: it has the floor's time alone.
        {"16-bit grey Deflate TIFF diagram", "diagram-grey16-deflate.tif", 10000, 10000,
         DiagramScript, "I;16", "{'compression': 'tiff_adobe_deflate'}", nullptr, 0},
        {"lossless JPEG 2000 page with code-blocks of 4 x 4", "page.jp2", 2480, 3508, nullptr,
         nullptr, nullptr, "opj_compress -i %in -o %out -b 4,4", 0},
    };
    TScratch dir;
    const uint64_t two = FirstProcessors(AllowedProcessors(), 2);
    // What the script writes for a file: the file itself, or the picture the tool makes it from.
    const auto madeFile = [&dir](const THeavyFile& F) {
        return F.Tool == nullptr ? dir.File(F.File)
                                 : dir.File(F.Script != nullptr ? std::string("made-") + F.File
                                                                : std::string("page.pgm"));
    };
    // Files of one picture (script, size and mode) are saved by one run of the script, which
    // makes the picture once: the first of them makes the others too.
    std::set<const THeavyFile*> madeBefore;
    for (const THeavyFile& f : files) {
        SCOPED_TRACE(f.Name);
        const std::string path = dir.File(f.File);
        std::string log;
        const std::string made = madeFile(f);
        if (f.Script != nullptr && !madeBefore.contains(&f)) {
            std::string outputs;
            for (const THeavyFile& other : files)
                if (&other >= &f && other.Script == f.Script && other.Width == f.Width &&
                    other.Height == f.Height && std::string(other.Mode) == f.Mode) {
                    outputs += " '" + madeFile(other) + "' \"" + other.Options + "\"";
                    madeBefore.insert(&other);
                }
            ASSERT_TRUE(dir.Python(f.Script,
                                   std::to_string(f.Width) + " " + std::to_string(f.Height) + " " +
                                       "'" + f.Mode + "'" + outputs,
                                   log))
                << log;
        } else if (f.Script == nullptr) {
            ASSERT_TRUE(dir.Python(PageScript, "'" + made + "'", log)) << log;
        }
        if (f.Tool != nullptr) {
            std::string command = f.Tool;
            command.replace(command.find("%in"), 3, "'" + made + "'");
            command.replace(command.find("%out"), 4, "'" + path + "'");
            ASSERT_TRUE(RunTool(command, log)) << log;
            std::filesystem::remove(made);
        }
        const uint8_t corner[] = {10, 200, 90};
        const bool grey = f.Mode == nullptr || f.Mode[0] == 'L' || f.Mode[0] == 'I';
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
                            whole && std::abs(channels[c] - (grey ? 90 : corner[c])) <= f.Tolerance;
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
