// Helpers of the GIF unit's tests: the fixture folder, giflib's reading of a file, memory
// streams of bytes, and a warning recorder.
#pragma once

#include "gif/GIFImage.h"

#include <filesystem>
#include <string>
#include <vector>

namespace gif_test {

// The fixtures of make_gif_fixtures.py, made once per test program in a folder of its own;
// empty when the script failed.
const std::filesystem::path& Fixtures();

struct TDumpFrame {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlaced = false;
    int32_t Transparent = -1;
    std::vector<uint32_t> Local;
    std::vector<uint8_t> Pixels;
};
struct TDump {
    int32_t Width = 0, Height = 0;
    std::vector<uint32_t> Global;
    std::vector<TDumpFrame> Frames;
};
// giflib's reading of File (DGifSlurp); false when giflib refuses it.
bool GiflibRead(const std::filesystem::path& File, TDump& Dump);

std::string ReadBytes(const std::filesystem::path& File);
void WriteBytes(const std::filesystem::path& File, const std::string& Bytes);
// Loads Bytes into Image through a memory stream.
void LoadBytes(TGIFImage& Image, const std::string& Bytes);
std::string SaveBytes(TGIFImage& Image);

// Records the warnings an image reports.
struct TWarnings {
    std::vector<std::u16string> Messages;
    void Attach(TGIFImage& Image) {
        Image.OnGIFWarning = [this](TObject*, TGIFSeverity, const String& Message) {
            Messages.push_back(Message);
        };
    }
    bool Has(const std::u16string& Message) const {
        for (const auto& m : Messages)
            if (m == Message) return true;
        return false;
    }
};

// A GIF of Count frames that each cover a screen of Width x Height (black and white), each after
// a graphic control extension of Disposal (0 none, 2 background, 3 previous), their LZW data
// about the least that can stand for their pixels: code size 2, the clear code, a literal 0, then
// each new code in turn (a string one pixel longer than the last, 8.4 M pixels in 5.6 KB) and,
// once the table is full, its longest string again and again (4,091 pixels a code). A frame of
// 4096 x 4096 takes 8.8 KB; ImageMagick and giflib read it as all index 0.
std::string FullCanvasRuns(uint32_t Width, uint32_t Height, size_t Count, uint8_t Disposal);

// A colour table entry as giflib prints it: 0xRRGGBB.
uint32_t Rgb(const TGIFColor& Color);

} // namespace gif_test
