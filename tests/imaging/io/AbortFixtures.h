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

// A little-endian field of a metafile.
inline void MetafileField(std::string& Out, uint32_t Value, int Bytes) {
    for (int i = 0; i < Bytes; ++i)
        Out += static_cast<char>(Value >> (8 * i));
}

inline void WriteMetafile(const std::string& File, const std::string& Bytes) {
    std::ofstream(File, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
}

// Metafiles of 8000 x 8000 pixels, the import's largest, whose Fills rectangles each fill the
// whole picture, red and blue in turn: every band of the import plays every record again.
//
// A placeable Windows metafile whose box spans 8000 units at 96 units an inch, written byte by
// byte: two solid brushes, then the rectangles.
inline std::string FilledFramesWmfBytes(uint32_t Fills) {
    std::string records;
    auto record = [&](uint16_t Function, std::initializer_list<uint32_t> Words) {
        MetafileField(records, 3 + static_cast<uint32_t>(Words.size()), 4);
        MetafileField(records, Function, 2);
        for (uint32_t word : Words)
            MetafileField(records, word, 2);
    };
    for (uint32_t color : {0x0000FFu, 0xFF0000u})
        record(0x02FC, {0, color & 0xFFFF, color >> 16, 0}); // CreateBrushIndirect
    for (uint32_t i = 0; i < Fills; ++i) {
        record(0x012D, {i % 2});            // SelectObject
        record(0x041B, {8000, 8000, 0, 0}); // Rectangle: bottom, right, top, left
    }
    record(0, {});
    std::string out;
    MetafileField(out, 0x9AC6CDD7, 4);
    const uint32_t box[] = {0, 0, 0, 8000, 8000, 96, 0, 0};
    for (uint32_t v : box)
        MetafileField(out, v, 2);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2)
        sum ^= static_cast<uint16_t>(uint8_t(out[i]) | uint8_t(out[i + 1]) << 8);
    MetafileField(out, sum, 2);
    const uint32_t words = 9 + static_cast<uint32_t>(records.size() / 2);
    for (uint32_t v : {1u, 9u, 0x300u})
        MetafileField(out, v, 2);
    MetafileField(out, words, 4);
    MetafileField(out, 2, 2); // objects
    MetafileField(out, 8, 4); // largest record
    MetafileField(out, 0, 2);
    return out + records;
}

// The enhanced twin: a frame of 2.5 m on a reference device of 3.2 pixels a millimetre.
inline std::string FilledFramesEmfBytes(uint32_t Fills) {
    std::string out;
    auto record = [&](uint32_t Type, std::initializer_list<uint32_t> Fields) {
        MetafileField(out, Type, 4);
        MetafileField(out, 8 + 4 * static_cast<uint32_t>(Fields.size()), 4);
        for (uint32_t field : Fields)
            MetafileField(out, field, 4);
    };
    for (uint32_t v : {1u, 108u, 0u, 0u, 8000u, 8000u, 0u, 0u, 250000u, 250000u, 0x464D4520u,
                       0x10000u, 0u, 0u})
        MetafileField(out, v, 4);
    MetafileField(out, 3, 2); // handles
    MetafileField(out, 0, 2);
    for (uint32_t v : {0u, 0u, 0u, 1024u, 768u, 320u, 240u, 0u, 0u, 0u, 320000u, 240000u})
        MetafileField(out, v, 4);
    record(39, {1, 0, 0x0000FF, 0}); // CreateBrushIndirect
    record(39, {2, 0, 0xFF0000, 0});
    for (uint32_t i = 0; i < Fills; ++i) {
        record(37, {1 + i % 2});        // SelectObject
        record(43, {0, 0, 8000, 8000}); // Rectangle
    }
    record(14, {0, 16, 20});
    return out;
}

// 40 rectangles, so that the work allowance lets the load reach the flag: 900 and 1,500 bytes.
inline void FilledFramesWmf(const std::string& File) {
    WriteMetafile(File, FilledFramesWmfBytes(40));
}
inline void FilledFramesEmf(const std::string& File) {
    WriteMetafile(File, FilledFramesEmfBytes(40));
}

} // namespace abortfixtures

inline std::vector<TAbortFixture> AbortFixtures() {
    using namespace abortfixtures;
    return {
        {"tiff", "tif", TiffPicture, 8 * MiB, 1 * MiB},
        {"tiff lzw", "tif", TiffLzwPicture, 8 * MiB, 1 * MiB},
        // A band of 256 rows into the picture and its alpha channel: 8 MB.
        {"wmf", "wmf", FilledFramesWmf, 24 * MiB, 8 * MiB},
        {"emf", "emf", FilledFramesEmf, 24 * MiB, 8 * MiB},
    };
}
