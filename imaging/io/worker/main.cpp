// The JPEG 2000 worker program, started by the JPEG 2000 reader for each picture it does not
// decode in its own process (platform/rtl/WorkerProcess.h): decodes the input of its job into the
// bitmap's rows (imaging/io/VLJ2KDecode.h). Its handles: the block holding the job (and the rows
// of a picture not written in place), the input (the file loaded, or a memory file its bytes were
// read into, read and never mapped), then the memory files of the bitmap's pixels and of its
// opacity when the rows go there.
#include "imaging/io/VLJ2KDecode.h"
#include "platform/rtl/WorkerMain.h"

#include <algorithm>
#include <cstring>

namespace {

// The exit code of a worker whose handles do not hold what its job says.
constexpr int32_t BadJob = 4;

// Whether a file of Size bytes holds Count rows of Bytes bytes each from At, Step apart.
bool HoldsRows(size_t Size, int64_t At, int64_t Step, int64_t Count, int64_t Bytes) {
    const int64_t last = At + Step * (Count - 1);
    return At >= 0 && last >= 0 && At + Bytes <= static_cast<int64_t>(Size) &&
           last + Bytes <= static_cast<int64_t>(Size);
}

int32_t Decode() {
    // The block's rows are mapped only when the decode writes them there, not when they go to
    // the bitmap's own storage: a worker under a tight address-space limit keeps that room.
    size_t blockBytes = 0, inputBytes = 0;
    uint8_t* block = MapWorkerHandle(0, blockBytes, RowsAt);
    const int input = WorkerHandle(1, inputBytes);
    if (block == nullptr || input < 0 || blockBytes < RowsAt) return BadJob;
    TJ2KJob job;
    std::memcpy(&job, block + JobAt, sizeof(job));
    job.Threads = std::clamp(job.Threads, 1, WorkerThreads());
    const int64_t width = job.X1 - job.X0, height = job.Y1 - job.Y0;
    if (width <= 0 || height <= 0 || job.InputAt < 0 || job.InputBytes <= 0 ||
        job.InputBytes > static_cast<int64_t>(inputBytes) - job.InputAt ||
        AlphaAt(width, height) + static_cast<size_t>(width * height) > blockBytes)
        return BadJob;
    TJ2KRows rows;
    size_t pixelBytes = 0, alphaBytes = 0;
    if (const int pixels = WorkerHandle(2, pixelBytes); pixels >= 0) {
        if (!HoldsRows(pixelBytes, job.PixelsAt, job.PixelStep, height, width * 3)) return BadJob;
        rows.PixelsFile = pixels;
        rows.PixelsAt = job.PixelsAt;
        rows.PixelStep = static_cast<ptrdiff_t>(job.PixelStep);
    }
    if (const int alpha = WorkerHandle(3, alphaBytes); alpha >= 0) {
        if (!HoldsRows(alphaBytes, job.AlphaAt, job.AlphaStep, height, width)) return BadJob;
        rows.AlphaFile = alpha;
        rows.AlphaAt = job.AlphaAt;
        rows.AlphaStep = static_cast<ptrdiff_t>(job.AlphaStep);
    }
    return DecodeRows(job, {nullptr, input}, rows, [&](size_t Bytes) {
        size_t size = 0;
        return Bytes <= RowsAt ? block : MapWorkerHandle(0, size, Bytes);
    });
}

} // namespace

int main() {
    ServeWorker(Decode);
}
