// Large pictures, one per reader and coding, that take long enough to decode for an abort to
// arrive while the reader works: the abort test bounds what each reader does after the flag, the
// abort benchmark (bench/AbortBench.cpp) times it.
#pragma once

#include "imaging/io/VistrelIO.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

struct TAbortFixture {
    const char* Name;
    const char* Extension;
    // Writes the picture to File.
    void (*Make)(const std::string& File);
    // Fresh memory the loading thread touches before the flag is set.
    int64_t TriggerBytes;
    // The most fresh memory one step of the reader's work touches between two looks at the flag
    // (a run of rows, a band, a run of codes).
    int64_t StepBytes;
};

namespace abortfixtures {

constexpr int64_t MiB = int64_t{1} << 20;

// Saves a Width x Height gradient picture of Format with our own writer, with the TIFF
// compression Compression.
inline void SaveGradient(const std::string& File, int32_t Width, int32_t Height,
                         TVLPixelFormat Format, TVLTIFFCompression Compression = tcNone) {
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    bitmap.Allocate(Width, Height, Format);
    if (Format == TVLPixelFormat::vl8p)
        for (int32_t i = 0; i < 16; ++i)
            bitmap.SetPaletteColor(i, TVLRGB{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8)});
    const int32_t samples = Format == TVLPixelFormat::vl24RGB ? 3 : 1;
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int32_t x = 0; x < Width * samples; ++x)
            row[x] = Format == TVLPixelFormat::vl8p ? uint8_t((x / 4 + y / 4) % 16)
                                                     : uint8_t((x + 3 * y) * 255 / (Width + Height));
    }
    io.IOParams().TiffCompression = Compression;
    io.SaveToFile(StrFromUtf8(File));
}

inline void TiffPicture(const std::string& File) {
    SaveGradient(File, 6000, 4000, TVLPixelFormat::vl24RGB);
}
inline void TiffLzwPicture(const std::string& File) {
    SaveGradient(File, 6000, 4000, TVLPixelFormat::vl24RGB, tcLZW);
}

// A 30000 x 30000 bilevel page (112 MB) ruled every 40 rows and 256 columns, in Group 4 by our
// writer: its rows code in a few bits each, so the decode runs long on little data.
inline void TiffFaxPage(const std::string& File) {
    constexpr int32_t side = 30000;
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    bitmap.Allocate(side, side, TVLPixelFormat::vl1g);
    for (int32_t y = 0; y < side; ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int32_t x = 0; x < (side + 7) / 8; ++x)
            row[x] = y % 40 == 0 ? 0 : x % 32 == 0 ? 0x7F : 0xFF;
    }
    io.IOParams().BitsPerSample = 1;
    io.IOParams().SamplesPerPixel = 1;
    io.IOParams().TiffCompression = tcG4Fax;
    io.SaveToFile(StrFromUtf8(File));
}

} // namespace abortfixtures

inline std::vector<TAbortFixture> AbortFixtures() {
    using namespace abortfixtures;
    return {
        {"tiff", "tif", TiffPicture, 8 * MiB, 1 * MiB},
        {"tiff lzw", "tif", TiffLzwPicture, 8 * MiB, 1 * MiB},
        {"tiff group 4", "tif", TiffFaxPage, 16 * MiB, 1 * MiB},
    };
}
