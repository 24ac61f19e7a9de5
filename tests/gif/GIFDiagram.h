// Large diagrams of four colours that Pillow writes as GIFs (make_gif_diagram.py), with the colours
// the drawing put at a few of their pixels: the legitimate pictures beyond the storage floor that
// the library's GIF reader and the GIF unit must load whole.
#pragma once

#include "tests/ExternalTool.h"
#include "tests/system/TestPaths.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace gif_test {

struct TDiagramProbe {
    int32_t X = 0, Y = 0;
    uint8_t R = 0, G = 0, B = 0;
};

// Writes the diagram Kind ("grid" or "chart") of Side x Side pixels to File, and its probes: the
// first and the last pixel of each colour, the first of each from the middle row on, and the last
// pixel. False when the script failed.
inline bool MakeGifDiagram(const std::string& Kind, int32_t Side, const std::string& File,
                           std::vector<TDiagramProbe>& Probes) {
    std::string out;
    if (!RunTool("/usr/bin/python3 '" + std::string(TestsDir) + "/gif/make_gif_diagram.py' " +
                     Kind + " " + std::to_string(Side) + " '" + File + "'",
                 out))
        return false;
    Probes.clear();
    std::istringstream lines(out);
    int32_t x = 0, y = 0, r = 0, g = 0, b = 0;
    while (lines >> x >> y >> r >> g >> b)
        Probes.push_back(
            {x, y, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
    return !Probes.empty();
}

} // namespace gif_test
