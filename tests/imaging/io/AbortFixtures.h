// Large pictures, one per reader and coding, that take long enough to decode for an abort to
// arrive while the reader works: the abort test bounds what each reader does after the flag, the
// abort benchmark (bench/AbortBench.cpp) times it.
#pragma once

#include "imaging/io/VistrelIO.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>
#include <fstream>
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

// The raster pictures of 6000 x 4000 below decode to 72 MB (24 MB of GIF indexes): a reader that
// clears or fills its picture, or a buffer of its size, before the rows, or decodes on to the
// end of the picture, touches tens of MiB after the flag.
constexpr int32_t RasterWidth = 6000, RasterHeight = 4000;

// A RasterWidth x RasterHeight gradient of 16 palette indexes (vl8p) or of colours (vl24RGB),
// saved by our own writer with the parameters Setup gives.
inline void SaveRasterGradient(const std::string& File, TVLPixelFormat Format,
                               void (*Setup)(TIOParamsVals& Params)) {
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    bitmap.Allocate(RasterWidth, RasterHeight, Format);
    const bool indexed = Format == TVLPixelFormat::vl8p;
    for (int32_t i = 0; indexed && i < 16; ++i)
        bitmap.SetPaletteColor(i, TVLRGB{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8)});
    for (int32_t y = 0; y < RasterHeight; ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int32_t x = 0; x < RasterWidth * (indexed ? 1 : 3); ++x)
            row[x] = indexed ? uint8_t((x / 4 + y / 4) % 16) : uint8_t((x + 3 * y) / 40);
    }
    Setup(io.IOParams());
    io.SaveToFile(StrFromUtf8(File));
}

inline void GifPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl8p, [](TIOParamsVals&) {});
}
inline void PnmPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB, [](TIOParamsVals&) {});
}
inline void PsdRlePicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB, [](TIOParamsVals&) {});
}
inline void TgaRlePicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB,
                       [](TIOParamsVals& Params) { Params.TgaCompressed = true; });
}
inline void PcxPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB,
                       [](TIOParamsVals& Params) { Params.PcxCompression = 1; });
}
inline void BmpRle8Picture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl8p, [](TIOParamsVals& Params) {
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 1;
        Params.BmpCompression = 1;
    });
}

// A PSD of stored (uncompressed) RGB rows, written byte by byte: our writer packs its rows.
inline void PsdPlainPicture(const std::string& File) {
    std::ofstream out(File, std::ios::binary);
    auto big = [&](uint64_t Value, int Bytes) {
        for (int i = Bytes - 1; i >= 0; --i)
            out.put(static_cast<char>(Value >> (8 * i)));
    };
    out.write("8BPS", 4);
    big(1, 2);
    big(0, 6);
    big(3, 2);
    big(RasterHeight, 4);
    big(RasterWidth, 4);
    big(8, 2);
    big(3, 2);
    // Empty colour mode data, image resources and layer section; stored rows.
    big(0, 4);
    big(0, 4);
    big(0, 4);
    big(0, 2);
    std::string row(RasterWidth, '\0');
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = 0; y < RasterHeight; ++y) {
            for (int32_t x = 0; x < RasterWidth; ++x)
                row[x] = static_cast<char>((x + 3 * y + 50 * c) / 40);
            out.write(row.data(), RasterWidth);
        }
}

} // namespace abortfixtures

inline std::vector<TAbortFixture> AbortFixtures() {
    using namespace abortfixtures;
    return {
        {"tiff", "tif", TiffPicture, 8 * MiB, 1 * MiB},
        {"tiff lzw", "tif", TiffLzwPicture, 8 * MiB, 1 * MiB},
        {"gif", "gif", GifPicture, 8 * MiB, 1 * MiB},
        {"pnm", "ppm", PnmPicture, 8 * MiB, 1 * MiB},
        {"psd", "psd", PsdPlainPicture, 8 * MiB, 1 * MiB},
        {"psd rle", "psd", PsdRlePicture, 8 * MiB, 1 * MiB},
        {"tga rle", "tga", TgaRlePicture, 8 * MiB, 1 * MiB},
        {"pcx", "pcx", PcxPicture, 8 * MiB, 1 * MiB},
        {"bmp rle8", "bmp", BmpRle8Picture, 8 * MiB, 1 * MiB},
    };
}
