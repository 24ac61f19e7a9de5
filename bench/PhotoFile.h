// The photo-like picture the decoding benchmarks code: a sky, a ground and a sunlit disc with
// soft edges and per-pixel noise, written as a PPM for the reference tools to code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

// Writes the header, then one row at a time from a buffer of Width * 3 bytes.
inline void WritePhoto(const std::filesystem::path& Path, int32_t Width, int32_t Height) {
    std::ofstream out(Path, std::ios::binary);
    out << "P6\n" << Width << " " << Height << "\n255\n";
    std::vector<uint8_t> row(static_cast<size_t>(Width) * 3);
    // A fixed xorshift seed, so the same size always gives the same bytes.
    uint32_t noise = 88172645u;
    for (int32_t y = 0; y < Height; ++y) {
        const double v = static_cast<double>(y) / Height;
        for (int32_t x = 0; x < Width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // Noise from -4 to 4, added to all three channels of the pixel.
            const int n = static_cast<int>(noise % 9) - 4;
            const double u = static_cast<double>(x) / Width;
            // 1 above a wavy horizon and 0 below, ramping over 1/40 of the height: at u = 0, v =
            // 0.425 gives 1 and v = 0.45 gives 0.
            const double sky = std::clamp((0.45 + 0.05 * std::sin(u * 9) - v) * 40, 0.0, 1.0);
            const double dx = u - 0.7, dy = v - 0.25;
            // A disc of radius 0.1 around (0.7, 0.25) in units of width and height, with an edge
            // 1/80 wide.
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
            row[3 * x] = channel(r);
            row[3 * x + 1] = channel(g);
            row[3 * x + 2] = channel(b);
        }
        out.write(reinterpret_cast<const char*>(row.data()),
                  static_cast<std::streamsize>(row.size()));
    }
}
