// The raw RGBA files the Python peers of the raster benchmarks read: 32-bit ARGB pixels written
// as R, G, B, A bytes, row after row.
#pragma once

#include "raster/Bitmap32.h"

#include <cstdint>
#include <fstream>
#include <string>

inline void WriteRgba(const std::string& Path, const raster::TColor32* Pixels, int64_t Count) {
    std::string bytes;
    bytes.reserve(size_t(Count) * 4);
    for (int64_t i = 0; i < Count; ++i) {
        const raster::TColor32 c = Pixels[i];
        bytes += {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c),
                  static_cast<char>(c >> 24)};
    }
    std::ofstream(Path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

inline void WriteRgba(const std::string& Path, const raster::TBitmap32& Bitmap) {
    WriteRgba(Path, Bitmap.Bits(), int64_t{Bitmap.Width()} * Bitmap.Height());
}
