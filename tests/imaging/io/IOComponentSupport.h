// Helpers of the I/O component's tests: a component on its own bitmap with counted finish
// reports, images with known pixels, and pixel dumps of our bitmaps and of files as Pillow reads
// them.
#pragma once

#include "imaging/io/VistrelIO.h"
#include "tests/imaging/io/IOTestSupport.h"

#include <random>
#include <sstream>
#include <string_view>

// Red, green, blue, alpha of every pixel, rows from the top.
constexpr int64_t MiB = int64_t{1} << 20;

// Byte writers for the fixtures that tests build byte by byte.
inline void Le16(TBytes& Out, uint32_t V) {
    Out.insert(Out.end(), {uint8_t(V), uint8_t(V >> 8)});
}

inline void Le32(TBytes& Out, uint32_t V) {
    Out.insert(Out.end(), {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)});
}

inline void Be16(TBytes& Out, uint32_t V) {
    Out.insert(Out.end(), {uint8_t(V >> 8), uint8_t(V)});
}

// A RIFF chunk: its id, its size and Data, padded to an even length.
inline TBytes RiffChunk(const char* Id, const TBytes& Data) {
    TBytes out(Id, Id + 4);
    Le32(out, uint32_t(Data.size()));
    out.insert(out.end(), Data.begin(), Data.end());
    if (Data.size() % 2 == 1) out.push_back(0);
    return out;
}

inline TBytes RiffList(const char* Id, const char* Type, const TBytes& Content) {
    TBytes data(Type, Type + 4);
    data.insert(data.end(), Content.begin(), Content.end());
    return RiffChunk(Id, data);
}

// The header list and the movi list of an AVI of one stream of Width x Height 24-bit frames coded
// as Coding ("DIB " for rows as they are, which the stream declares its buffer size for) and its
// one frame, in a chunk named Chunk: what a RIFF "AVI " list holds before its index. The frame's
// chunk lies right after the movi list's type, at offset 4 from it.
inline TBytes AviOfOneFrame(uint32_t Width, uint32_t Height, const char* Coding, const char* Chunk,
                            const TBytes& Frame) {
    const bool rows = std::string_view(Coding, 4) == "DIB ";
    TBytes avih;
    for (uint32_t v : {40000u, 0u, 0u, 0u, 1u, 0u, 1u, 0u, Width, Height, 0u, 0u, 0u, 0u})
        Le32(avih, v);
    TBytes strh = {'v', 'i', 'd', 's'};
    strh.insert(strh.end(), Coding, Coding + 4);
    for (uint32_t v :
         {0u, 0u, 0u, 1u, 25u, 0u, 1u, rows ? uint32_t(Frame.size()) : 0u, 0u, 0u, 0u, 0u})
        Le32(strh, v);
    TBytes strf;
    for (uint32_t v : {40u, Width, Height})
        Le32(strf, v);
    Le16(strf, 1);
    Le16(strf, 24);
    if (!rows) strf.insert(strf.end(), Coding, Coding + 4);
    strf.resize(40, 0);
    TBytes strl = RiffChunk("strh", strh);
    const TBytes format = RiffChunk("strf", strf);
    strl.insert(strl.end(), format.begin(), format.end());
    TBytes hdrl = RiffChunk("avih", avih);
    const TBytes streams = RiffList("LIST", "strl", strl);
    hdrl.insert(hdrl.end(), streams.begin(), streams.end());
    TBytes content = RiffList("LIST", "hdrl", hdrl);
    const TBytes movi = RiffList("LIST", "movi", RiffChunk(Chunk, Frame));
    content.insert(content.end(), movi.begin(), movi.end());
    return content;
}

// One entry of a little-endian TIFF directory, its value held in the entry.
struct TIfdEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
};

// A directory of Entries at the end of Out, linking to Next.
inline void AppendIfd(TBytes& Out, const std::vector<TIfdEntry>& Entries, uint32_t Next) {
    Le16(Out, uint32_t(Entries.size()));
    for (const TIfdEntry& e : Entries) {
        Le16(Out, e.Tag);
        Le16(Out, e.Type);
        Le32(Out, e.Count);
        Le32(Out, e.Value);
    }
    Le32(Out, Next);
}

// Rows of 24-bit pixels (blue, green, red) and of an 8-bit alpha channel of the same size are read
// straight from the scanlines, as large pictures need; others through the pixel getters.
inline TBytes PixelsRGBA(TVLBitmap& Bitmap) {
    const int32_t width = Bitmap.GetWidth();
    TBytes out(static_cast<size_t>(width) * Bitmap.GetHeight() * 4);
    uint8_t* to = out.data();
    TVLBitmap* alpha = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaChannel() : nullptr;
    const bool alphaRows = alpha != nullptr && alpha->GetPixelFormat() == TVLPixelFormat::vl8g &&
                           alpha->GetWidth() == width && alpha->GetHeight() == Bitmap.GetHeight();
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* row =
            Bitmap.GetPixelFormat() == TVLPixelFormat::vl24RGB ? Bitmap.GetScanline(y) : nullptr;
        const uint8_t* alphaRow = alphaRows ? alpha->GetScanline(y) : nullptr;
        for (int32_t x = 0; x < width; ++x, to += 4) {
            if (row != nullptr) {
                to[0] = row[3 * x + 2];
                to[1] = row[3 * x + 1];
                to[2] = row[3 * x];
            } else {
                const TVLRGB c = Bitmap.GetPixelAsRGB(x, y);
                to[0] = c.r;
                to[1] = c.g;
                to[2] = c.b;
            }
            to[3] = alphaRow != nullptr ? alphaRow[x]
                    : alpha != nullptr  ? Bitmap.GetAlphaPixel(x, y)
                                        : 255;
        }
    }
    return out;
}

// A picture with smooth gradients (JPEG keeps them close) in the given format; vl8p gets a
// 16-colour palette, an alpha channel a ramp when Alpha is set.
inline void FillPicture(TVLBitmap& Bitmap, int32_t W, int32_t H, TVLPixelFormat Format,
                        bool Alpha = false) {
    ASSERT_TRUE(Bitmap.Allocate(W, H, Format));
    if (Format == TVLPixelFormat::vl8p)
        for (int32_t i = 0; i < 16; ++i)
            Bitmap.SetPaletteColor(i,
                                   TVLRGB{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8)});
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < W; ++x) {
            switch (Format) {
            case TVLPixelFormat::vl24RGB:
                row[x * 3] = uint8_t(x * 255 / W);
                row[x * 3 + 1] = uint8_t(y * 255 / H);
                row[x * 3 + 2] = uint8_t((x + y) * 127 / (W + H));
                break;
            case TVLPixelFormat::vl8g:
                row[x] = uint8_t((x + y) * 255 / (W + H));
                break;
            case TVLPixelFormat::vl8p:
                row[x] = uint8_t((x / 4 + y / 4) % 16);
                break;
            case TVLPixelFormat::vl16g:
                reinterpret_cast<uint16_t*>(row)[x] = uint16_t((x * 65535) / W);
                break;
            default:
                break;
            }
        }
    }
    if (Alpha)
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                Bitmap.GetAlphaChannel()->GetScanline(y)[x] = uint8_t((x * 7 + y * 3) & 255);
    if (Alpha) Bitmap.GetAlphaChannel()->Full = false;
}

// A new W x H 24-bit picture of seeded noise: no codec makes it much smaller.
inline void FillNoise(TVLBitmap& Bitmap, int32_t W, int32_t H, uint32_t Seed) {
    ASSERT_TRUE(Bitmap.Allocate(W, H, TVLPixelFormat::vl24RGB));
    std::mt19937 random(Seed);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t i = 0; i < Bitmap.GetRowLen(); ++i)
            Bitmap.GetScanline(y)[i] = uint8_t(random());
}

// The file's pixels as Pillow reads them, in RGBA.
inline bool PillowRGBA(const TScratch& Dir, const std::string& File, TBytes& Out, int32_t& W,
                       int32_t& H) {
    std::string text;
    if (!Dir.Python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                    "print(im.size[0], im.size[1])\n"
                    "print(im.convert('RGBA').tobytes().hex())\n",
                    "'" + File + "'", text))
        return false;
    std::istringstream in(text);
    std::string hex;
    in >> W >> H >> hex;
    Out.clear();
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        Out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return true;
}

inline int32_t MaxDifference(const TBytes& A, const TBytes& B) {
    if (A.size() != B.size()) return 1000;
    int32_t worst = 0;
    for (size_t i = 0; i < A.size(); ++i)
        worst = std::max(worst, std::abs(int32_t(A[i]) - int32_t(B[i])));
    return worst;
}

// A component on its own bitmap that counts its finish reports.
struct TCountingIO {
    TVistrelIO IO{nullptr};
    int32_t Finishes = 0;
    TCountingIO() {
        IO.OnFinishWork = [this](TObject*) { ++Finishes; };
    }
    TVLBitmap& Bitmap() { return *IO.GetBitmap(); }
    // Finish reports since the last call.
    int32_t TakeFinishes() {
        const int32_t n = Finishes;
        Finishes = 0;
        return n;
    }
};

inline String Wide(const std::string& Text) {
    return StrFromUtf8(Text);
}
