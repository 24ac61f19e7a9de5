// The GIF unit against its peers, one thread each: decoding a 4000 x 3000 GIF and a 300-frame
// 640 x 480 animation against giflib's DGifSlurp in this program; encoding the large frame and
// reducing a 12-megapixel picture (octree palette, Floyd-Steinberg) against Pillow's GIF save
// and quantize, timed inside Python around the call (bench/pillow_gif.py).
#include "gif/GIFColorReduction.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"

#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

double Seconds(const std::chrono::steady_clock::time_point& Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

template <class Fn> double Best(int Runs, Fn&& Run) {
    double best = 1e30;
    for (int i = 0; i < Runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Run();
        best = std::min(best, Seconds(start));
    }
    return best;
}

// Smooth areas with some texture, as photographs reduced to 256 colours look.
uint8_t PixelAt(int32_t X, int32_t Y, int32_t Frame) {
    const uint32_t h = (static_cast<uint32_t>(X) * 2654435761u) ^ (Y * 40503u);
    return static_cast<uint8_t>(((X + Frame * 7) / 16 + (Y / 12) * 5 + ((h >> 28) & 3)) & 255);
}

std::string MakeGif(int32_t Width, int32_t Height, int32_t Frames) {
    TGIFImage image;
    for (int32_t i = 0; i < 256; ++i)
        image.GetColorMap().Add(RGB(i, 255 - i, (i * 7) & 255));
    for (int32_t f = 0; f < Frames; ++f) {
        auto frame = std::make_unique<TGIFSubImage>(&image);
        frame->DoSetBounds(0, 0, static_cast<uint16_t>(Width), static_cast<uint16_t>(Height));
        for (int32_t y = 0; y < Height; ++y) {
            uint8_t* row = frame->GetScanline(y);
            for (int32_t x = 0; x < Width; ++x)
                row[x] = PixelAt(x, y, f);
        }
        image.Add(std::move(frame));
    }
    TMemoryStream stream;
    image.SaveToStream(stream);
    return std::string(static_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.GetSize()));
}

struct TMemoryReader {
    const std::string* Bytes;
    size_t Position;
};

int ReadMemory(GifFileType* Gif, GifByteType* Buffer, int Count) {
    auto* reader = static_cast<TMemoryReader*>(Gif->UserData);
    const size_t n = std::min<size_t>(Count, reader->Bytes->size() - reader->Position);
    std::memcpy(Buffer, reader->Bytes->data() + reader->Position, n);
    reader->Position += n;
    return static_cast<int>(n);
}

void GiflibDecode(const std::string& Bytes) {
    TMemoryReader reader{&Bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) std::fprintf(stderr, "giflib failed\n");
    DGifCloseFile(gif, &error);
}

void OurDecode(const std::string& Bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    stream.SetPosition(0);
    TGIFImage image;
    image.LoadFromStream(stream);
}

double PeerSeconds(const std::string& Script, const std::string& Case,
                   const std::filesystem::path& Input, int32_t Width, int32_t Height) {
    const std::string command = "/usr/bin/python3 '" + Script + "' " + Case + " '" +
                                Input.string() + "' " + std::to_string(Width) + " " +
                                std::to_string(Height);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    double seconds = 0;
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
    pclose(pipe);
    return seconds;
}

void Row(const char* Case, double Ours, const char* Peer, double Theirs) {
    std::printf("| %-44s | %9.1f | %-22s | %9.1f | %5.2f |\n", Case, Ours * 1000, Peer,
                Theirs * 1000, Theirs > 0 ? Ours / Theirs : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    const std::string script = (std::filesystem::path(SV_BENCH_DIR) / "pillow_gif.py").string();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto dir =
        std::filesystem::temp_directory_path() / ("sv-gifbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::printf("| case | ours ms | peer | peer ms | ratio |\n|---|---|---|---|---|\n");

    const std::string large = MakeGif(4000, 3000, 1);
    const std::string animation = MakeGif(640, 480, 300);
    Row("decode 4000 x 3000", Best(runs, [&] { OurDecode(large); }), "giflib DGifSlurp",
        Best(runs, [&] { GiflibDecode(large); }));
    Row("decode 300 frames of 640 x 480", Best(runs, [&] { OurDecode(animation); }),
        "giflib DGifSlurp", Best(runs, [&] { GiflibDecode(animation); }));

    // Encoding: the same indices and table through Pillow.
    TGIFImage image;
    {
        TMemoryStream stream;
        stream.WriteBuffer(large.data(), static_cast<int64_t>(large.size()));
        stream.SetPosition(0);
        image.LoadFromStream(stream);
    }
    const auto indices = dir / "indices.raw";
    {
        std::ofstream out(indices, std::ios::binary);
        TGIFSubImage* frame = image.Images().GetImage(0);
        out.write(reinterpret_cast<const char*>(frame->Data()), frame->DataSize());
    }
    const double encode = Best(runs, [&] {
        TMemoryStream stream;
        image.SaveToStream(stream);
    });
    Row("encode 4000 x 3000 (LZW)", encode, "Pillow GIF save",
        PeerSeconds(script, "encode", indices, 4000, 3000));

    // Reduction of a 12-megapixel picture.
    TBitmap picture;
    picture.SetPixelFormat(pf24bit);
    picture.SetSize(4000, 3000);
    const auto rgb = dir / "picture.rgb";
    {
        std::ofstream out(rgb, std::ios::binary);
        std::vector<uint8_t> line(4000 * 3);
        for (int32_t y = 0; y < 3000; ++y) {
            auto* row = static_cast<uint8_t*>(picture.ScanLine(y));
            for (int32_t x = 0; x < 4000; ++x) {
                const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (y * 40503u);
                const uint8_t r = static_cast<uint8_t>(x * 255 / 4000);
                const uint8_t g = static_cast<uint8_t>(y * 255 / 3000);
                const uint8_t b = static_cast<uint8_t>((x / 40 + y / 30) * 9 + ((h >> 27) & 7));
                row[3 * x] = b;
                row[3 * x + 1] = g;
                row[3 * x + 2] = r;
                line[3 * x] = r;
                line[3 * x + 1] = g;
                line[3 * x + 2] = b;
            }
            out.write(reinterpret_cast<const char*>(line.data()),
                      static_cast<std::streamsize>(line.size()));
        }
    }
    const double reduce = Best(std::min(runs, 2), [&] {
        ReduceColors(&picture, rmQuantize, dmFloydSteinberg, 8, nullptr);
    });
    Row("ReduceColors 12 MP (rmQuantize, Floyd-St.)", reduce, "Pillow quantize",
        PeerSeconds(script, "quantize", rgb, 4000, 3000));
    std::filesystem::remove_all(dir);
    return 0;
}
