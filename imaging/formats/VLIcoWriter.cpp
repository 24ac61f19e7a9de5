// The icon writer. The directory's entries are written last, once every image's size is known.
#include "imaging/formats/VLIcoWriter.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLColorCensus.h"
#include "imaging/core/VLQuantizer.h"
#include "imaging/core/VLStreams.h"
#include "imaging/proc/VistrelProc.h"

#include <array>
#include <cstring>
#include <vector>

using enum TVLPixelFormat;

namespace {

// The icon file's fixed sizes: the 6-byte directory header (a zero word, the type, the image
// count), 16 bytes for each directory entry and the 40-byte header each image begins with.
constexpr int32_t DirectoryHeaderSize = 6;
constexpr int32_t EntrySize = 16;
constexpr int32_t InfoHeaderSize = 40;
// Palette images keep index 0 for transparent pixels.
constexpr int32_t TransparentIndex = 0;

// Little-endian, low byte first, keeping only the low 16 bits of V: 0x1234 is written as 34 12.
void Put16(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
}

// The low half, then the high half: 0x00010028 is written as 28 00 01 00.
void Put32(uint8_t* P, uint32_t V) {
    Put16(P, V);
    Put16(P + 2, V >> 16);
}

// The row's bits rounded up to whole 32-bit words, in bytes: width 10 at 4 bits gives (40 + 31) /
// 32 * 4 = 8 bytes, and at 1 bit (10 + 31) / 32 * 4 = 4 bytes.
int64_t RowLength(int32_t Width, int32_t Bits) {
    return (int64_t{Width} * Bits + 31) / 32 * 4;
}

// What the directory entry needs of each written image; Offset and Size are counted in bytes from
// the stream position at which the file began.
struct TWrittenImage {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;
    int64_t Offset = 0;
    int64_t Size = 0;
};

// Writes the directory header and zeroed room for its entries, then, for each size, an image
// header, a table when there is one, the colour rows and the AND rows, all bottom-up; the entries
// are filled in last from FImages.
class TIcoWriter {
public:
    TIcoWriter(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
               TVLProgressRecord& Progress)
        : FStream(Stream), FBitmap(Bitmap), FParams(Params), FProgress(Progress) {}

    void Write(std::span<const TVLIcoSize> Sizes, std::span<const int32_t> BitCounts);

private:
    // True once a write here has failed or the progress record has been aborted elsewhere; the row
    // loops stop on either.
    bool Failed() const { return FAborting || FProgress.Aborting(); }
    void Out(const void* Data, int64_t Count);
    int32_t DepthOf(int32_t BitCount) const;
    int32_t DepthFromParams(TVLBitmap& Work) const;
    bool MakeWork(const TVLIcoSize& Size, int32_t Depth, TVLBitmap& Work);
    void WriteHeader(TVLBitmap& Work, int32_t Depth);
    void WriteTable(const TVLRGB* Colours, int32_t Count);
    void WriteTrueColour(TVLBitmap& Work, int32_t Depth);
    void WriteBilevel(TVLBitmap& Work);
    void WritePalette(TVLBitmap& Work, int32_t Depth);
    void WriteAndRows(TVLBitmap& Work, int32_t Depth);
    void WriteDirectory(int64_t DirectoryAt);

    TStream& FStream;
    TVLBitmap& FBitmap;
    TIOParamsVals& FParams;
    TVLProgressRecord& FProgress;
    bool FAborting = false;
    std::vector<TWrittenImage> FImages;
};

// A failed write sets FAborting, and that in turn raises the progress abort flag, so every later
// Failed check stops.
void TIcoWriter::Out(const void* Data, int64_t Count) {
    SafeStreamWrite(FStream, FAborting, Data, static_cast<int32_t>(Count));
    if (FAborting) FProgress.Abort();
}

// The depths the writer stores; 0 and every other value give 24, and Write replaces 0 with
// DepthFromParams.
int32_t TIcoWriter::DepthOf(int32_t BitCount) const {
    switch (BitCount) {
    case 1:
    case 4:
    case 8:
    case 32:
        return BitCount;
    default:
        return 24;
    }
}

// The depth of an image whose bit count is 0, from the picture resampled to its size (vl24RGB).
// The parameters' depth, left by the last file read, holds only when the image's colours fit it:
// 1 bit for black and white, a table of 15 or 255 colours (entry 0 is the transparent one) for
// at most that many, the smallest that holds them when it is larger than the one asked for.
// Otherwise, or where an alpha is neither 0 nor 255 (the AND bits hold only transparent or
// opaque), the image takes 32 bits with transparency, 24 without.
int32_t TIcoWriter::DepthFromParams(TVLBitmap& Work) const {
    // 3×8 asks for 24, 4×8 for 32, 1×1 and 1×4 for their own bits, anything else for 8; Write sets
    // 1×1 for any bitmap that is not vl24RGB.
    const int32_t samples = FParams.SamplesPerPixel, bits = FParams.BitsPerSample;
    const int32_t asked = samples == 3 && bits == 8   ? 24
                          : samples == 4 && bits == 8 ? 32
                          : samples == 1 && (bits == 1 || bits == 4) ? bits
                                                                     : 8;
    // transparent marks any alpha other than 255, soft any alpha strictly between 0 and 255;
    // without an alpha channel the loop does not run and both stay false.
    bool transparent = false, soft = false;
    for (int32_t y = 0; Work.HasAlphaChannel() && y < Work.GetHeight(); ++y)
        for (int32_t x = 0; x < Work.GetWidth(); ++x) {
            const uint8_t a = Work.GetAlphaPixel(x, y);
            transparent = transparent || a != 255;
            soft = soft || (a != 0 && a != 255);
        }
    // With asked 1 and ten colours that are not just black and white, the census skips 1 bit and
    // returns 4, because ten colours fit in 15.
    if (!soft && asked <= 8) {
        const TVLColorCensus census = TakeColorCensus(Work);
        if (asked == 1 && census.BlackAndWhite) return 1;
        if (asked <= 4 && census.ColorsFit(15)) return 4;
        if (census.ColorsFit(255)) return 8;
    }
    // An asked 32 stays 32 even when every pixel is opaque; an opaque picture asked at 24 stays
    // 24.
    return transparent || asked == 32 ? 32 : 24;
}

// The picture resampled to Size in the pixel format the depth is written from: vl1g for 1 bit,
// vl24RGB for the others; the alpha channel goes along.
bool TIcoWriter::MakeWork(const TVLIcoSize& Size, int32_t Depth, TVLBitmap& Work) {
    // The work bitmap is a copy, so the caller's bitmap keeps its size and format.
    Work.Assign(&FBitmap);
    TVistrelProc proc(nullptr);
    proc.SetAttachedBitmap(&Work);
    proc.Resample(Size.Width, Size.Height, Work.GetPixelFormat() == vl1g ? rfNone : rfFastLinear);
    const TVLPixelFormat wanted = Depth == 1 ? vl1g : vl24RGB;
    if (Work.GetPixelFormat() != wanted) Work.SetPixelFormat(wanted);
    // False when resampling or conversion did not give the exact size and format; Write then
    // aborts.
    return Work.GetWidth() == Size.Width && Work.GetHeight() == Size.Height &&
           Work.GetPixelFormat() == wanted;
}

// The height field is twice the picture's height, covering the colour rows and the AND rows. The
// image size field is written only for palette depths and stays 0 for true colour.
void TIcoWriter::WriteHeader(TVLBitmap& Work, int32_t Depth) {
    const int32_t w = Work.GetWidth(), h = Work.GetHeight();
    uint8_t header[InfoHeaderSize] = {};
    Put32(header, InfoHeaderSize);
    Put32(header + 4, static_cast<uint32_t>(w));
    Put32(header + 8, static_cast<uint32_t>(h) * 2);
    Put16(header + 12, 1);
    Put16(header + 14, static_cast<uint32_t>(Depth));
    // The colour rows and the AND rows, each padded to 32 bits.
    if (Depth <= 8)
        Put32(header + 20, static_cast<uint32_t>((RowLength(w, Depth) + RowLength(w, 1)) * h));
    // Dots per inch become pixels per metre: 96 / 2.54 * 100 is about 3779.5, which rounds to
    // 3780.
    Put32(header + 24, static_cast<uint32_t>(Round(FParams.DpiX / 2.54 * 100)));
    Put32(header + 28, static_cast<uint32_t>(Round(FParams.DpiY / 2.54 * 100)));
    Out(header, InfoHeaderSize);
}

// Four bytes per entry, in blue, green, red order, with the fourth byte left 0.
void TIcoWriter::WriteTable(const TVLRGB* Colours, int32_t Count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(Count) * 4, 0);
    for (int32_t i = 0; i < Count; ++i) {
        bytes[4 * static_cast<size_t>(i)] = Colours[i].b;
        bytes[4 * static_cast<size_t>(i) + 1] = Colours[i].g;
        bytes[4 * static_cast<size_t>(i) + 2] = Colours[i].r;
    }
    Out(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Rows go bottom row first. At 24 bits the scanline's bytes are copied as they are. At 32 bits
// each pixel gains its alpha byte, or 255 without a channel. The row's padding bytes are never
// written, so they stay 0: width 3 at 24 bits fills 9 bytes of a 12-byte row.
void TIcoWriter::WriteTrueColour(TVLBitmap& Work, int32_t Depth) {
    const int32_t w = Work.GetWidth(), h = Work.GetHeight();
    const bool alpha = Work.HasAlphaChannel();
    std::vector<uint8_t> row(static_cast<size_t>(RowLength(w, Depth)), 0);
    for (int32_t y = h - 1; y >= 0 && !Failed(); --y) {
        const uint8_t* src = Work.GetScanline(y);
        if (Depth == 24) {
            std::memcpy(row.data(), src, static_cast<size_t>(w) * 3);
        } else {
            for (int32_t x = 0; x < w; ++x) {
                std::memcpy(row.data() + 4 * x, src + 3 * x, 3);
                row[4 * x + 3] = alpha ? Work.GetAlphaPixel(x, y) : 255;
            }
        }
        Out(row.data(), static_cast<int64_t>(row.size()));
    }
}

void TIcoWriter::WriteBilevel(TVLBitmap& Work) {
    // Black is entry 0 and white entry 1, so the vl1g bits are written unchanged.
    static const TVLRGB blackWhite[2] = {{0, 0, 0}, {255, 255, 255}};
    WriteTable(blackWhite, 2);
    const int32_t w = Work.GetWidth(), h = Work.GetHeight();
    std::vector<uint8_t> row(static_cast<size_t>(RowLength(w, 1)), 0);
    for (int32_t y = h - 1; y >= 0 && !Failed(); --y) {
        std::memcpy(row.data(), Work.GetScanline(y), static_cast<size_t>((w + 7) / 8));
        Out(row.data(), static_cast<int64_t>(row.size()));
    }
}

// 15 or 255 quantized colours after the transparent entry 0.
void TIcoWriter::WritePalette(TVLBitmap& Work, int32_t Depth) {
    // The quantizer picks 15 or 255 colours. They are shifted up one place in the file's table,
    // leaving entry 0 zeroed, and each pixel's index is raised by 1 to match. The parameters'
    // palette gets them unshifted.
    const int32_t entries = 1 << Depth, colours = entries - 1;
    const int32_t w = Work.GetWidth(), h = Work.GetHeight();
    TVLRGB* palette = FParams.AllocPalette(entries);
    std::array<TVLRGB, 256> quantized{};
    TVLQuantizer quantizer(Work, std::span<TVLRGB>(quantized.data(), colours), colours);
    std::array<TVLRGB, 256> table{};
    std::copy(quantized.begin(), quantized.begin() + colours, table.begin() + 1);
    if (palette != nullptr) std::copy(quantized.begin(), quantized.begin() + colours, palette);
    WriteTable(table.data(), entries);
    const bool alpha = Work.HasAlphaChannel();
    std::vector<uint8_t> indexes(static_cast<size_t>(w));
    std::vector<uint8_t> row(static_cast<size_t>(RowLength(w, Depth)), 0);
    for (int32_t y = h - 1; y >= 0 && !Failed(); --y) {
        quantizer.RGBRowToIndexes(reinterpret_cast<const TVLRGB*>(Work.GetScanline(y)),
                                  indexes.data(), w);
        // The row must be cleared each pass because the 4-bit case ORs nibbles in: x = 3 with
        // index 5 gives row[1] |= 0x05.
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t index = alpha && Work.GetAlphaPixel(x, y) != 255
                                      ? TransparentIndex
                                      : indexes[static_cast<size_t>(x)] + 1;
            if (Depth == 8)
                row[static_cast<size_t>(x)] = static_cast<uint8_t>(index);
            else
                row[static_cast<size_t>(x) / 2] |=
                    static_cast<uint8_t>((x & 1) != 0 ? index : index << 4);
        }
        Out(row.data(), static_cast<int64_t>(row.size()));
    }
}

// A bit is set, most significant first, for each pixel whose alpha is not 255, so x = 10 sets
// row[1] |= 0x20. At 24 bits, or without an alpha channel, every row is zero, so every pixel is
// opaque.
void TIcoWriter::WriteAndRows(TVLBitmap& Work, int32_t Depth) {
    const int32_t w = Work.GetWidth(), h = Work.GetHeight();
    const bool alpha = Work.HasAlphaChannel() && Depth != 24;
    std::vector<uint8_t> row(static_cast<size_t>(RowLength(w, 1)), 0);
    for (int32_t y = h - 1; y >= 0 && !Failed(); --y) {
        std::fill(row.begin(), row.end(), 0);
        for (int32_t x = 0; alpha && x < w; ++x)
            if (Work.GetAlphaPixel(x, y) != 255)
                row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        Out(row.data(), static_cast<int64_t>(row.size()));
    }
}

// Runs after every image is written: it seeks back to the reserved room, writes all entries, then
// returns to the end. The colour byte is 2 or 16, and 255 for 8 bits because 256 does not fit a
// byte; true-colour entries carry plane 1 and their bit count. A width or height of 256 is stored
// as 0.
void TIcoWriter::WriteDirectory(int64_t DirectoryAt) {
    const int64_t end = FStream.GetPosition();
    std::vector<uint8_t> entries(FImages.size() * EntrySize, 0);
    for (size_t i = 0; i < FImages.size(); ++i) {
        const TWrittenImage& image = FImages[i];
        uint8_t* e = entries.data() + i * EntrySize;
        e[0] = static_cast<uint8_t>(image.Width);
        e[1] = static_cast<uint8_t>(image.Height);
        e[2] = static_cast<uint8_t>(image.Depth <= 8 ? std::min(1 << image.Depth, 255) : 0);
        if (image.Depth > 8) {
            Put16(e + 4, 1);
            Put16(e + 6, static_cast<uint32_t>(image.Depth));
        }
        Put32(e + 8, static_cast<uint32_t>(image.Size));
        Put32(e + 12, static_cast<uint32_t>(image.Offset));
    }
    FStream.SetPosition(DirectoryAt);
    Out(entries.data(), static_cast<int64_t>(entries.size()));
    FStream.SetPosition(end);
}

void TIcoWriter::Write(std::span<const TVLIcoSize> Sizes, std::span<const int32_t> BitCounts) {
    const auto count = static_cast<int32_t>(Sizes.size());
    // The image count has to fit the header's 16-bit count field.
    if (count == 0 || count > 0xFFFF) {
        FProgress.Abort();
        return;
    }
    const int64_t start = FStream.GetPosition();
    uint8_t header[DirectoryHeaderSize] = {};
    Put16(header + 2, 1);
    Put16(header + 4, static_cast<uint32_t>(count));
    Out(header, DirectoryHeaderSize);
    const int64_t directoryAt = start + DirectoryHeaderSize;
    // Room for the entries, written when the images' sizes are known.
    const std::vector<uint8_t> room(static_cast<size_t>(count) * EntrySize, 0);
    Out(room.data(), static_cast<int64_t>(room.size()));
    FParams.FreePalette();
    if (FBitmap.GetPixelFormat() != vl24RGB) {
        FParams.BitsPerSample = 1;
        FParams.SamplesPerPixel = 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        FProgress.ReportPercent(static_cast<int32_t>(int64_t{i} * 100 / count));
        if (Failed()) return;
        // A size without a bit count gets 0, and its depth is then chosen from the picture.
        const int32_t count = i < static_cast<int32_t>(BitCounts.size()) ? BitCounts[i] : 0;
        int32_t depth = DepthOf(count);
        TVLBitmap work;
        if (Sizes[i].Width < 1 || Sizes[i].Height < 1 || !MakeWork(Sizes[i], depth, work)) {
            FProgress.Abort();
            return;
        }
        // DepthOf(0) gave 24, so the work bitmap is vl24RGB; it is converted only when the chosen
        // depth is 1, because WriteBilevel copies vl1g rows.
        if (count == 0) {
            depth = DepthFromParams(work);
            if (depth == 1) work.SetPixelFormat(vl1g);
        }
        TWrittenImage image{work.GetWidth(), work.GetHeight(), depth,
                            FStream.GetPosition() - start};
        WriteHeader(work, depth);
        if (depth == 1)
            WriteBilevel(work);
        else if (depth <= 8)
            WritePalette(work, depth);
        else
            WriteTrueColour(work, depth);
        WriteAndRows(work, depth);
        // The size covers the image header, the table, the colour rows and the AND rows.
        image.Size = FStream.GetPosition() - start - image.Offset;
        FImages.push_back(image);
    }
    // After a failure the directory's room is left zeroed.
    if (!Failed()) WriteDirectory(directoryAt);
}

} // namespace

// One call writes the whole file, starting at the stream's position.
void WriteICOStream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                    TVLProgressRecord& Progress, std::span<const TVLIcoSize> Sizes,
                    std::span<const int32_t> BitCounts) {
    TIcoWriter(Stream, Bitmap, Params, Progress).Write(Sizes, BitCounts);
}
