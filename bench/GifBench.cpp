// The GIF unit against its peers, one thread each (neither side decodes or encodes GIF on more):
// decoding a 4000 x 3000 GIF and a 300-frame 640 x 480 animation against giflib's DGifSlurp in
// this program, both from the file in memory; encoding the large frame and reducing a 12-megapixel
// picture (octree palette, Floyd-Steinberg) against Pillow's GIF save and quantize, timed inside
// Python around the call (bench/pillow_gif.py). Every round times ours and the peer once each, in
// alternating order, and prints both with the load; the last table gives the medians of the
// per-round ratios.
//
//   sv_bench_gif [ROUNDS [CASE]]   CASE: decode-large, decode-animation, encode, reduce
#include "bench/BenchTiming.h"
#include "gif/GIFColorReduction.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"

#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

// Smooth areas with some texture, as photographs reduced to 256 colours look.
uint8_t PixelAt(int32_t X, int32_t Y, int32_t Frame) {
    // Bands 16 pixels wide and 12 rows tall, each band five indices past the one above, plus 0 to
    // 3 taken from the top two bits of a multiplicative hash of the position; each frame moves the
    // pattern 7 pixels, so frames differ. For X 32, Y 24, frame 0 the index is 2 + 10 + noise,
    // that is 12 to 15.
    const uint32_t h = (static_cast<uint32_t>(X) * 2654435761u) ^ (Y * 40503u);
    return static_cast<uint8_t>(((X + Frame * 7) / 16 + (Y / 12) * 5 + ((h >> 28) & 3)) & 255);
}

// Builds a GIF with our own encoder and returns the file's bytes. Every frame covers the whole
// picture, so a decoder has Width x Height indices to write per frame.
std::string MakeGif(int32_t Width, int32_t Height, int32_t Frames) {
    TGIFImage image;
    // The table has all 256 entries, so every byte PixelAt returns names a colour.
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
        // The image takes the frame over; the pointer is empty after the move.
        image.Add(std::move(frame));
    }
    TMemoryStream stream;
    image.SaveToStream(stream);
    // Both decoders read these bytes: giflib directly, ours through StreamOf.
    return std::string(static_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.GetSize()));
}

// A read cursor over a string that the caller keeps alive; giflib reaches it through UserData.
struct TMemoryReader {
    const std::string* Bytes;
    size_t Position;
};

// giflib's input callback. It returns fewer bytes than asked once the data runs out, and zero when
// Position is at the end.
int ReadMemory(GifFileType* Gif, GifByteType* Buffer, int Count) {
    auto* reader = static_cast<TMemoryReader*>(Gif->UserData);
    // Clamping to what is left keeps Position at or below the string's size, so the copy never
    // reads past it.
    const size_t n = std::min<size_t>(Count, reader->Bytes->size() - reader->Position);
    std::memcpy(Buffer, reader->Bytes->data() + reader->Position, n);
    reader->Position += n;
    return static_cast<int>(n);
}

void GiflibDecode(const std::string& Bytes) {
    TMemoryReader reader{&Bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    // DGifSlurp reads every frame and its rasters, which is the work timed against our
    // LoadFromStream.
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) std::fprintf(stderr, "giflib failed\n");
    DGifCloseFile(gif, &error);
}

// The file in a memory stream, made once: giflib reads it from memory too.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& Bytes) {
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    return stream;
}

void OurDecode(TMemoryStream& Stream) {
    // The stream is shared by every round; without the rewind the second load would start at its
    // end.
    Stream.SetPosition(0);
    TGIFImage image;
    image.LoadFromStream(Stream);
}

// Wall-clock and processor milliseconds of one run.
struct TTiming {
    double Wall = 0;
    double Cpu = 0;
};

// Only the calling thread's time is counted, so work our decoder ran on other threads would not
// show here.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One wall-clock run through BestMs, with the thread's processor time taken around that same run.
TTiming Ms(const std::function<void()>& Work) {
    const double cpu = ThreadCpuMs();
    const double wall = BestMs(1, Work);
    return {wall, ThreadCpuMs() - cpu};
}

// Milliseconds of one run of the Pillow peer on Input, as Python measured them around the call.
TTiming PillowMs(const std::string& Case, const std::filesystem::path& Input, int32_t Width,
                 int32_t Height) {
    // SV_BENCH_DIR is a build-time macro; the script is run by the system Python 3 in a process of
    // its own for each call.
    const std::string script = (std::filesystem::path(SV_BENCH_DIR) / "pillow_gif.py").string();
    const std::string command = "/usr/bin/python3 '" + script + "' " + Case + " '" +
                                Input.string() + "' " + std::to_string(Width) + " " +
                                std::to_string(Height);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    TTiming seconds;
    // The script prints wall and processor seconds; if two numbers cannot be read, both stay zero
    // and the ratios below come out as 0.
    if (std::fscanf(pipe, "%lf %lf", &seconds.Wall, &seconds.Cpu) != 2) seconds = {};
    pclose(pipe);
    return {seconds.Wall * 1000, seconds.Cpu * 1000};
}

// Ours and Theirs capture main's locals by reference, so those locals must live until the rounds
// have ended.
struct TCase {
    const char* Name;
    const char* Title;
    const char* Peer;
    std::function<TTiming()> Ours;
    std::function<TTiming()> Theirs;
    std::vector<double> WallRatios;
    std::vector<double> CpuRatios;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    // With no CASE argument every case runs.
    const auto wanted = [&](const char* Name) { return only.empty() || only == Name; };
    const auto dir =
        std::filesystem::temp_directory_path() / ("sv-gifbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    std::vector<TCase> cases;
    // The large GIF is made even when decode-large is not wanted, because the encode case decodes
    // it.
    const std::string large = MakeGif(4000, 3000, 1);
    const auto largeStream = StreamOf(large);
    if (wanted("decode-large"))
        cases.push_back({"decode-large",
                         "decode 4000 x 3000",
                         "giflib DGifSlurp",
                         [&] { return Ms([&] { OurDecode(*largeStream); }); },
                         [&] { return Ms([&] { GiflibDecode(large); }); },
                         {},
                         {}});
    // Declared outside the block so that the captured references still point at live objects in
    // the loop below.
    std::string animation;
    std::unique_ptr<TMemoryStream> animationStream;
    if (wanted("decode-animation")) {
        animation = MakeGif(640, 480, 300);
        animationStream = StreamOf(animation);
        cases.push_back({"decode-animation",
                         "decode 300 frames of 640 x 480",
                         "giflib DGifSlurp",
                         [&] { return Ms([&] { OurDecode(*animationStream); }); },
                         [&] { return Ms([&] { GiflibDecode(animation); }); },
                         {},
                         {}});
    }

    // Encoding: the same indices and table through Pillow.
    TGIFImage image;
    // Pillow reads the frame's indices from this file; the path is captured by the peer's closure.
    const auto indices = dir / "indices.raw";
    if (wanted("encode")) {
        TMemoryStream stream;
        stream.WriteBuffer(large.data(), static_cast<int64_t>(large.size()));
        stream.SetPosition(0);
        // Our encoder re-encodes the decoded large frame, so it and Pillow compress the same
        // indices and table.
        image.LoadFromStream(stream);
        TGIFSubImage* frame = image.Images().GetImage(0);
        TFileStream out(indices.u16string(), fmCreate);
        // One byte per pixel: 12,000,000 bytes for 4000 x 3000. The stream is a local of this
        // block, so it ends before any case runs.
        out.WriteBuffer(frame->Data(), frame->DataSize());
        cases.push_back({"encode",
                         "encode 4000 x 3000 (LZW)",
                         "Pillow GIF save",
                         [&] {
                             return Ms([&] {
                                 TMemoryStream saved;
                                 image.SaveToStream(saved);
                             });
                         },
                         [&] { return PillowMs("encode", indices, 4000, 3000); },
                         {},
                         {}});
    }

    // Reduction of a 12-megapixel picture.
    TBitmap picture;
    const auto rgb = dir / "picture.rgb";
    if (wanted("reduce")) {
        // The same pixels are written to picture.rgb for Pillow.
        picture.SetPixelFormat(pf24bit);
        picture.SetSize(4000, 3000);
        TFileStream out(rgb.u16string(), fmCreate);
        std::vector<uint8_t> line(4000 * 3);
        for (int32_t y = 0; y < 3000; ++y) {
            auto* row = static_cast<uint8_t*>(picture.ScanLine(y));
            for (int32_t x = 0; x < 4000; ++x) {
                const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^ (y * 40503u);
                // Horizontal and vertical gradients; for x 2000 red is 2000 * 255 / 4000 = 127.
                const uint8_t r = static_cast<uint8_t>(x * 255 / 4000);
                const uint8_t g = static_cast<uint8_t>(y * 255 / 3000);
                // Blue steps by 9 for every 40 x 30 block, plus 0 to 7 taken from the hash's top
                // three bits; the cast wraps the sum modulo 256.
                const uint8_t b = static_cast<uint8_t>((x / 40 + y / 30) * 9 + ((h >> 27) & 7));
                // The bitmap holds blue, green, red in memory, while the file gets red, green,
                // blue, the order Pillow's raw RGB input expects.
                row[3 * x] = b;
                row[3 * x + 1] = g;
                row[3 * x + 2] = r;
                line[3 * x] = r;
                line[3 * x + 1] = g;
                line[3 * x + 2] = b;
            }
            out.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
        }
        cases.push_back({"reduce",
                         "ReduceColors 12 MP (rmQuantize, Floyd-St.)",
                         "Pillow quantize",
                         [&] {
                             return Ms([&] {
                                 ReduceColors(&picture, rmQuantize, dmFloydSteinberg, 8, nullptr);
                             });
                         },
                         [&] { return PillowMs("quantize", rgb, 4000, 3000); },
                         {},
                         {}});
    }

    std::printf("Wall-clock and processor (cpu) milliseconds of one call, one thread each.\n\n"
                "| round | case | ours ms | ours cpu | peer | peer ms | peer cpu | ratio | "
                "cpu ratio | load |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (int32_t round = 0; round < rounds; ++round)
        for (TCase& c : cases) {
            TTiming ours;
            TTiming theirs;
            // The order flips each round, so neither side always runs right after the other's
            // memory and cache use.
            if (round % 2 == 0) {
                ours = c.Ours();
                theirs = c.Theirs();
            } else {
                theirs = c.Theirs();
                ours = c.Ours();
            }
            // A peer that gave no timing yields a ratio of 0 rather than a division by zero.
            const double ratio = theirs.Wall > 0 ? ours.Wall / theirs.Wall : 0.0;
            const double cpuRatio = theirs.Cpu > 0 ? ours.Cpu / theirs.Cpu : 0.0;
            c.WallRatios.push_back(ratio);
            c.CpuRatios.push_back(cpuRatio);
            std::printf("| %d | %s | %.1f | %.1f | %s | %.1f | %.1f | %.2f | %.2f | %s |\n",
                        round + 1, c.Title, ours.Wall, ours.Cpu, c.Peer, theirs.Wall, theirs.Cpu,
                        ratio, cpuRatio, MachineLoad().c_str());
            std::fflush(stdout);
        }
    // The medians are of the per-round ratios, not a ratio of medians.
    std::printf("\n| case | median ratio (ours / peer) | median cpu ratio | rounds |\n"
                "|---|---|---|---|\n");
    for (const TCase& c : cases)
        std::printf("| %s | %.2f | %.2f | %d |\n", c.Title, Median(c.WallRatios),
                    Median(c.CpuRatios), rounds);
    // Removes the raw files written for Pillow along with the folder.
    std::filesystem::remove_all(dir);
    return 0;
}
