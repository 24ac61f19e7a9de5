// Helpers of the GIF unit's tests.
#include "tests/gif/GIFTesting.h"

#include "tests/ExternalTool.h"
#include "tests/system/TestPaths.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace gif_test {

namespace {

// Runs the fixture script into a new temp folder. Path is set only when the script exits with 0,
// so an empty Path marks failure, and the destructor removes only a folder that was made.
struct TFixtureFolder {
    std::filesystem::path Path;
    TFixtureFolder() {
        const auto dir = UniqueTempPath("giffixtures");
        const std::string command = "/usr/bin/python3 '" + std::string(TestsDir) +
                                    "/gif/make_gif_fixtures.py' '" + dir.string() +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) Path = dir;
    }
    ~TFixtureFolder() {
        std::error_code ignored;
        if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
    }
};

// Reads the count, then up to that many hex words. A short line yields a shorter table.
std::vector<uint32_t> ParseTable(std::istringstream& Line) {
    size_t count = 0;
    Line >> count;
    std::vector<uint32_t> table;
    std::string hex;
    while (table.size() < count && Line >> hex)
        table.push_back(std::stoul(hex, nullptr, 16));
    return table;
}

// Writes only the low 16 bits, low byte first.
void Le16(std::string& Out, uint32_t V) {
    Out += static_cast<char>(V & 0xFF);
    Out += static_cast<char>((V >> 8) & 0xFF);
}

// The image data of FullCanvasRuns for Pixels pixels, in sub-blocks of 255 bytes.
std::string RunData(int64_t Pixels) {
    std::string bytes;
    // bits holds the pending bits, lowest first, and count says how many there are.
    uint64_t bits = 0;
    int32_t count = 0;
    int32_t width = 3;
    // Each code goes above the pending bits, and whole bytes leave from the bottom, as GIF packs
    // its codes.
    const auto put = [&](uint32_t Code) {
        bits |= uint64_t{Code} << count;
        count += width;
        for (; count >= 8; count -= 8, bits >>= 8)
            bytes += static_cast<char>(bits & 0xFF);
    };
    put(4);
    put(0);
    int64_t done = 1;
    // 4 is clear and 5 is end, so 6 is the first new code.
    int32_t next = 6;
    while (done < Pixels) {
        const int32_t code = std::min(next, 4095);
        put(static_cast<uint32_t>(code));
        // Each new code stands for one pixel more than the last: code 6 covers two pixels and 7
        // covers three, so a code covers code - 4 pixels. Once the table is full, every code is
        // 4095, which is 4091 pixels.
        done += code - 4;
        // The width grows to 4 when next reaches 8, and so on up to 12. next stops at 4096.
        if (next < 4096 && ++next == (1 << width) && width < 12) ++width;
    }
    put(5);
    // Flushes the last partial byte, with its unused high bits zero.
    if (count > 0) bytes += static_cast<char>(bits & 0xFF);
    std::string out(1, '\x02');
    // Splits the data into sub-blocks with a length byte each: 600 bytes become 255, 255 and 90,
    // and a zero byte ends the data.
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        out += static_cast<char>(n);
        out.append(bytes, at, n);
    }
    return out + std::string(1, '\0');
}

} // namespace

std::string FullCanvasRuns(uint32_t Width, uint32_t Height, size_t Count, uint8_t Disposal) {
    std::string out = "GIF89a";
    Le16(out, Width);
    Le16(out, Height);
    out += std::string("\x80\0\0\0\0\0\xFF\xFF\xFF", 9);
    std::string frame("\x21\xF9\x04\x00\x02\x00\x00\x00,\0\0\0\0", 13);
    // The disposal goes into bits 2 and up of the extension's packed byte.
    frame[3] = static_cast<char>(Disposal << 2);
    Le16(frame, Width);
    Le16(frame, Height);
    frame += '\0';
    // The pixel count is taken in 64 bits.
    frame += RunData(int64_t{Width} * Height);
    out.reserve(out.size() + frame.size() * Count + 1);
    // One frame is built and repeated Count times.
    for (size_t i = 0; i < Count; ++i)
        out += frame;
    return out + ";";
}

const std::filesystem::path& Fixtures() {
    // A function-local static: the script runs on the first call only, and its folder is removed
    // at program exit.
    static TFixtureFolder folder;
    return folder.Path;
}

// When the tool fails, this returns false and leaves Dump as it was. Otherwise Dump is cleared and
// filled line by line from the tool's output.
bool GiflibRead(const std::filesystem::path& File, TDump& Dump) {
    std::string output;
    if (!RunTool("'" + std::string(GiflibDumpProgram) + "' '" + File.string() + "'", output))
        return false;
    Dump = {};
    std::istringstream lines(output);
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream line(text);
        std::string key;
        line >> key;
        if (key == "screen") {
            line >> Dump.Width >> Dump.Height;
        } else if (key == "global") {
            Dump.Global = ParseTable(line);
        } else if (key == "frame") {
            TDumpFrame frame;
            int interlaced = 0;
            line >> frame.Left >> frame.Top >> frame.Width >> frame.Height >> interlaced >>
                frame.Transparent;
            frame.Interlaced = interlaced != 0;
            Dump.Frames.push_back(frame);
        } else if (key == "local" && !Dump.Frames.empty()) {
            Dump.Frames.back().Local = ParseTable(line);
        } else if (key == "pixels" && !Dump.Frames.empty()) {
            std::string hex;
            line >> hex;
            auto& pixels = Dump.Frames.back().Pixels;
            // Reads the hex two digits at a time; an odd trailing digit is dropped.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                pixels.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    }
    return true;
}

std::string ReadBytes(const std::filesystem::path& File) {
    std::ifstream in(File, std::ios::binary);
    // Reads the whole file; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& File, const std::string& Bytes) {
    WriteFileBytes(File, Bytes);
}

void LoadBytes(TGIFImage& Image, const std::string& Bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound before loading.
    stream.SetPosition(0);
    Image.LoadFromStream(stream);
}

std::string SaveBytes(TGIFImage& Image) {
    TMemoryStream stream;
    Image.SaveToStream(stream);
    return std::string(static_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.GetSize()));
}

uint32_t Rgb(const TGIFColor& Color) {
    // Packs the colour as 0xRRGGBB, the order in which the dump tool prints each entry.
    return (uint32_t{Color.Red} << 16) | (uint32_t{Color.Green} << 8) | Color.Blue;
}

} // namespace gif_test
