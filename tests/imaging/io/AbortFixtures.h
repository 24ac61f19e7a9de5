// Large pictures, one per reader and coding, that take long enough to decode for an abort to
// arrive while the reader works: the abort test bounds what each reader does after the flag, the
// abort benchmark (bench/AbortBench.cpp) times it.
#pragma once

#include "imaging/io/VistrelIO.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Fills the first Bytes bytes of each row y of Bitmap with Value(x + Shift(y)): the gradients
// below are one run of values shifted from row to row, so each row is copied from that run
// instead of computed a byte at a time (tens of millions of bytes a picture).
template <typename ValueT, typename ShiftT>
void FillShifted(TVLBitmap& Bitmap, int32_t Bytes, ValueT Value, ShiftT Shift) {
    const int32_t height = Bitmap.GetHeight();
    std::vector<uint8_t> run(static_cast<size_t>(Bytes + Shift(height - 1)));
    for (size_t k = 0; k < run.size(); ++k)
        run[k] = Value(static_cast<int32_t>(k));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(Bitmap.GetScanline(y), run.data() + Shift(y), static_cast<size_t>(Bytes));
}

// Palette indexes of 16 in diagonal steps of 4 pixels, (x / 4 + y / 4) % 16, as a shifted run.
inline void FillIndexSteps(TVLBitmap& Bitmap, int32_t Width) {
    FillShifted(
        Bitmap, Width, [](int32_t K) { return uint8_t(K / 4 % 16); },
        [](int32_t Y) { return Y / 4 * 4; });
}

// Saves a Width x Height gradient picture of Format with our own writer, with the TIFF
// compression Compression.
inline void SaveGradient(const std::string& File, int32_t Width, int32_t Height,
                         TVLPixelFormat Format, TVLTIFFCompression Compression = tcNone) {
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    bitmap.Allocate(Width, Height, Format);
    if (Format == TVLPixelFormat::vl8p)
        for (int32_t i = 0; i < 16; ++i)
            bitmap.SetPaletteColor(i,
                                   TVLRGB{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8)});
    const int32_t samples = Format == TVLPixelFormat::vl24RGB ? 3 : 1;
    if (Format == TVLPixelFormat::vl8p)
        FillIndexSteps(bitmap, Width);
    else
        FillShifted(
            bitmap, Width * samples,
            [&](int32_t K) { return uint8_t(K * 255 / (Width + Height)); },
            [](int32_t Y) { return 3 * Y; });
    io.IOParams().TiffCompression = Compression;
    io.SaveToFile(StrFromUtf8(File));
}

inline void TiffPicture(const std::string& File) {
    SaveGradient(File, 6000, 4000, TVLPixelFormat::vl24RGB);
}
inline void TiffLzwPicture(const std::string& File) {
    SaveGradient(File, 6000, 4000, TVLPixelFormat::vl24RGB, tcLZW);
}

// The raster pictures of 6000 x 4000 below decode to 72 MB (24 MB of GIF indexes): a reader that
// clears or fills its picture, or a buffer of its size, before the rows, or decodes on to the
// end of the picture, touches tens of MiB after the flag.
constexpr int32_t RasterWidth = 6000, RasterHeight = 4000;

// A RasterWidth x RasterHeight gradient of 16 palette indexes (vl8p) or of colours (vl24RGB),
// saved by our own writer with the parameters Setup gives.
inline void SaveRasterGradient(const std::string& File, TVLPixelFormat Format,
                               void (*Setup)(TIOParamsVals& Params)) {
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    bitmap.Allocate(RasterWidth, RasterHeight, Format);
    const bool indexed = Format == TVLPixelFormat::vl8p;
    for (int32_t i = 0; indexed && i < 16; ++i)
        bitmap.SetPaletteColor(i, TVLRGB{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 8)});
    if (indexed)
        FillIndexSteps(bitmap, RasterWidth);
    else
        FillShifted(
            bitmap, RasterWidth * 3, [](int32_t K) { return uint8_t(K / 40); },
            [](int32_t Y) { return 3 * Y; });
    Setup(io.IOParams());
    io.SaveToFile(StrFromUtf8(File));
}

inline void GifPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl8p, [](TIOParamsVals&) {});
}
// PNG rows written by our own writer, one after another or in the seven passes of an interlaced
// file.
inline void PngPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB, [](TIOParamsVals&) {});
}
inline void PngInterlacedPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB,
                       [](TIOParamsVals& Params) { Params.PngInterlaced = true; });
}
inline void PnmPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB, [](TIOParamsVals&) {});
}
inline void PsdRlePicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB, [](TIOParamsVals&) {});
}
inline void TgaRlePicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB,
                       [](TIOParamsVals& Params) { Params.TgaCompressed = true; });
}
inline void PcxPicture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl24RGB,
                       [](TIOParamsVals& Params) { Params.PcxCompression = 1; });
}
inline void BmpRle8Picture(const std::string& File) {
    SaveRasterGradient(File, TVLPixelFormat::vl8p, [](TIOParamsVals& Params) {
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 1;
        Params.BmpCompression = 1;
    });
}

// Fills Bitmap with a RasterWidth x RasterHeight grey gradient and its alpha channel with the
// run of values Alpha(k) shifted by AlphaShift(y) from row to row.
template <typename ValueT, typename ShiftT>
void GreyGradientWithAlpha(TVLBitmap& Bitmap, ValueT Alpha, ShiftT AlphaShift) {
    Bitmap.Allocate(RasterWidth, RasterHeight, TVLPixelFormat::vl24RGB);
    // The grey of pixel x of row y, (x + 3 y) / 40 in each of its three bytes, is that of byte
    // 3 x + c shifted by 9 y.
    FillShifted(
        Bitmap, RasterWidth * 3, [](int32_t K) { return uint8_t(K / 3 / 40); },
        [](int32_t Y) { return 9 * Y; });
    TVLBitmap& alpha = *Bitmap.GetAlphaChannel();
    FillShifted(alpha, RasterWidth, Alpha, AlphaShift);
    alpha.SyncFull();
}

// The same with an alpha of x / 32 + y / 32, steps of 32 pixels both ways: the value of k / 32
// shifted by a whole step of 32 every 32 rows.
inline void GreyGradientWithAlphaSteps(TVLBitmap& Bitmap) {
    GreyGradientWithAlpha(
        Bitmap, [](int32_t K) { return uint8_t(K / 32); }, [](int32_t Y) { return Y / 32 * 32; });
}

// An icon whose one entry is a PNG of RasterWidth x RasterHeight colour with a gradient of
// opacity (a mask of 24 MB), written by our own writer: the icon reader copies the opacity of
// the PNG's picture into a mask after the read.
inline void IcoPngPicture(const std::string& File) {
    TVistrelIO io(nullptr);
    GreyGradientWithAlphaSteps(*io.GetBitmap());
    TMemoryStream png;
    io.SaveToStreamPNG(png);
    const auto size = static_cast<uint32_t>(png.GetSize());
    // The directory of one entry (its sides 0 for 256 or more, 32 bits), then the PNG at 22.
    std::string out = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
    for (const uint32_t v : {size, 22u})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    out.append(static_cast<const char*>(png.Memory()), size);
    std::ofstream(File, std::ios::binary) << out;
}

// An uncompressed RGB TIFF of RasterWidth x RasterHeight with an alpha sample, saved by our own
// writer: its reader fills an opaque mask of 24 MB before the rows and gives it to the picture's
// alpha channel after them.
inline void TiffAlphaPicture(const std::string& File) {
    TVistrelIO io(nullptr);
    GreyGradientWithAlphaSteps(*io.GetBitmap());
    io.IOParams().TiffCompression = tcNone;
    io.SaveToFile(StrFromUtf8(File));
}

// A stored 32-bit Targa, saved by our own writer from a grey gradient whose alpha channel is a
// gradient too: its reader fills a mask of 24 MB beside the picture.
inline void TgaAlphaPicture(const std::string& File) {
    TVistrelIO io(nullptr);
    // An alpha of x + y: the run of k shifted by y.
    GreyGradientWithAlpha(
        *io.GetBitmap(), [](int32_t K) { return uint8_t(K); }, [](int32_t Y) { return Y; });
    io.SaveToFile(StrFromUtf8(File));
}

// A PSD of stored (uncompressed) RGB rows, written byte by byte: our writer packs its rows.
inline void PsdPlainPicture(const std::string& File) {
    std::ofstream out(File, std::ios::binary);
    auto big = [&](uint64_t Value, int Bytes) {
        for (int i = Bytes - 1; i >= 0; --i)
            out.put(static_cast<char>(Value >> (8 * i)));
    };
    out.write("8BPS", 4);
    big(1, 2);
    big(0, 6);
    big(3, 2);
    big(RasterHeight, 4);
    big(RasterWidth, 4);
    big(8, 2);
    big(3, 2);
    // Empty colour mode data, image resources and layer section; stored rows.
    big(0, 4);
    big(0, 4);
    big(0, 4);
    big(0, 2);
    std::string row(RasterWidth, '\0');
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t y = 0; y < RasterHeight; ++y) {
            for (int32_t x = 0; x < RasterWidth; ++x)
                row[x] = static_cast<char>((x + 3 * y + 50 * c) / 40);
            out.write(row.data(), RasterWidth);
        }
}

// A 30000 x 30000 bilevel page (112 MB) ruled every 40 rows and 256 columns, in Group 4 by our
// writer: its rows code in a few bits each, so the decode runs long on little data.
inline void TiffFaxPage(const std::string& File) {
    constexpr int32_t side = 30000;
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    bitmap.Allocate(side, side, TVLPixelFormat::vl1g);
    constexpr size_t bytes = (side + 7) / 8;
    std::vector<uint8_t> ruled(bytes, 0xFF);
    for (size_t x = 0; x < bytes; x += 32)
        ruled[x] = 0x7F;
    for (int32_t y = 0; y < side; ++y)
        if (y % 40 == 0)
            std::memset(bitmap.GetScanline(y), 0, bytes);
        else
            std::memcpy(bitmap.GetScanline(y), ruled.data(), bytes);
    io.IOParams().BitsPerSample = 1;
    io.IOParams().SamplesPerPixel = 1;
    io.IOParams().TiffCompression = tcG4Fax;
    io.SaveToFile(StrFromUtf8(File));
}

// DICOM files of encapsulated frames, written byte by byte around frames coded here (run-length)
// or by our JPEG writer: explicit little-endian elements, an offset table naming each frame's
// one fragment.
inline void DicomElement(std::string& Out, uint16_t Group, uint16_t Element, const char* VR,
                         std::string Value) {
    if (Value.size() % 2 != 0) Value += '\0';
    auto put16 = [&Out](uint32_t V) { Out += {char(V), char(V >> 8)}; };
    put16(Group), put16(Element);
    Out += {VR[0], VR[1]};
    put16(uint32_t(Value.size()));
    Out += Value;
}

inline std::string DicomUS(uint16_t V) {
    return {char(V), char(V >> 8)};
}

inline void SaveDicomFrames(const std::string& File, const char* Syntax, uint16_t Rows,
                            uint16_t Cols, uint16_t Samples, uint16_t Bits, uint16_t Stored,
                            int32_t Frames, std::string Frame) {
    std::string out(128, '\0');
    out += "DICM";
    DicomElement(out, 0x0002, 0x0010, "UI", Syntax);
    DicomElement(out, 0x0028, 0x0002, "US", DicomUS(Samples));
    DicomElement(out, 0x0028, 0x0004, "CS", Samples == 1 ? "MONOCHROME2 " : "RGB ");
    if (Samples == 3) DicomElement(out, 0x0028, 0x0006, "US", DicomUS(0));
    DicomElement(out, 0x0028, 0x0008, "IS", std::to_string(Frames));
    DicomElement(out, 0x0028, 0x0010, "US", DicomUS(Rows));
    DicomElement(out, 0x0028, 0x0011, "US", DicomUS(Cols));
    DicomElement(out, 0x0028, 0x0100, "US", DicomUS(Bits));
    DicomElement(out, 0x0028, 0x0101, "US", DicomUS(Stored));
    DicomElement(out, 0x0028, 0x0102, "US", DicomUS(Stored - 1));
    DicomElement(out, 0x0028, 0x0103, "US", DicomUS(0));
    auto item = [&out](uint16_t Element, uint32_t Length) {
        out += {char(0xFE), char(0xFF), char(Element), char(Element >> 8)};
        out += {char(Length), char(Length >> 8), char(Length >> 16), char(Length >> 24)};
    };
    out += {char(0xE0), char(0x7F), 0x10, 0x00, 'O', 'B', 0, 0};
    out += {char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
    if (Frame.size() % 2 != 0) Frame += '\0';
    item(0xE000, uint32_t(4 * Frames));
    for (int32_t i = 0; i < Frames; ++i) {
        const auto offset = uint32_t(i * (Frame.size() + 8));
        out += DicomUS(uint16_t(offset)) + DicomUS(uint16_t(offset >> 16));
    }
    for (int32_t i = 0; i < Frames; ++i) {
        item(0xE000, uint32_t(Frame.size()));
        out += Frame;
    }
    item(0xE0DD, 0);
    std::ofstream(File, std::ios::binary) << out;
}

// Run-length packets of Bytes: runs of two or more equal bytes repeated, the rest literal.
inline void PackRuns(std::string& Out, const uint8_t* Bytes, int32_t Count) {
    int32_t i = 0;
    while (i < Count) {
        int32_t run = 1;
        while (i + run < Count && run < 128 && Bytes[i + run] == Bytes[i])
            ++run;
        if (run >= 2) {
            Out += {char(1 - run), char(Bytes[i])};
            i += run;
            continue;
        }
        int32_t literal = 1;
        while (i + literal < Count && literal < 128 &&
               (i + literal + 1 >= Count || Bytes[i + literal] != Bytes[i + literal + 1]))
            ++literal;
        Out += char(literal - 1);
        Out.append(reinterpret_cast<const char*>(Bytes + i), size_t(literal));
        i += literal;
    }
}

// Frames of Side x Side grey samples of 12 bits in 16, each run-length coded: its high bytes then
// its low bytes, each row on its own.
inline void SaveDicomRunLength(const std::string& File, int32_t Side, int32_t Frames) {
    std::string segments[2];
    std::vector<uint8_t> high(static_cast<size_t>(Side)), low(static_cast<size_t>(Side));
    for (int32_t y = 0; y < Side; ++y) {
        for (int32_t x = 0; x < Side; ++x) {
            const uint32_t v = uint32_t((x / 8) * 5 + y * 3) & 0x0FFF;
            high[size_t(x)] = uint8_t(v >> 8), low[size_t(x)] = uint8_t(v);
        }
        PackRuns(segments[0], high.data(), Side);
        PackRuns(segments[1], low.data(), Side);
    }
    if (segments[0].size() % 2 != 0) segments[0] += char(0x80);
    std::string frame(64, '\0');
    const uint32_t second = uint32_t(64 + segments[0].size());
    frame[0] = 2, frame[4] = 64;
    frame.replace(8, 4, DicomUS(uint16_t(second)) + DicomUS(uint16_t(second >> 16)));
    SaveDicomFrames(File, "1.2.840.10008.1.2.5", uint16_t(Side), uint16_t(Side), 1, 16, 12, Frames,
                    frame + segments[0] + segments[1]);
}

// Frames of Side x Side colour, each the same baseline JPEG of our writer.
inline void SaveDicomJpeg(const std::string& File, int32_t Side, int32_t Frames) {
    const std::string jpeg = File + ".jpg";
    SaveGradient(jpeg, Side, Side, TVLPixelFormat::vl24RGB);
    std::ifstream in(jpeg, std::ios::binary);
    const std::string frame{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(jpeg);
    SaveDicomFrames(File, "1.2.840.10008.1.2.4.50", uint16_t(Side), uint16_t(Side), 3, 8, 8, Frames,
                    frame);
}

// A frame's bitmap beyond the size from which fresh blocks come zero-filled (32 MiB).
inline void DicomRunLengthFrames(const std::string& File) {
    SaveDicomRunLength(File, 4500, 5);
}
inline void DicomJpegFrames(const std::string& File) {
    SaveDicomJpeg(File, 4000, 4);
}

// One run-length frame of 16000 x 16000 8-bit grey samples (256 MB), each row in runs of 128
// (4 MB): the bitmap fills the storage floor alone. Sample x of row y is x / 128 + y: a row is
// 125 runs of 128, each one packet of PackRuns's, written as such.
inline void DicomRunLengthLargeFrame(const std::string& File) {
    constexpr int32_t Side = 16000, Run = 128;
    std::string segment;
    segment.reserve(size_t{Side} * (Side / Run) * 2);
    for (int32_t y = 0; y < Side; ++y)
        for (int32_t run = 0; run < Side / Run; ++run)
            segment += {char(1 - Run), char(run + y)};
    std::string frame(64, '\0');
    frame[0] = 1, frame[4] = 64;
    SaveDicomFrames(File, "1.2.840.10008.1.2.5", uint16_t(Side), uint16_t(Side), 1, 8, 8, 1,
                    frame + segment);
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
    for (uint32_t v :
         {1u, 108u, 0u, 0u, 8000u, 8000u, 0u, 0u, 250000u, 250000u, 0x464D4520u, 0x10000u, 0u, 0u})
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

// An enhanced metafile of 8000 x 8000 pixels, the twin of FilledFramesEmf's, whose clip region is
// set by one record of 8,000 rectangles of a pixel, each on a row of its own, and which then
// fills the picture through it: every band builds the region again.
inline void ClipRegionEmf(const std::string& File) {
    std::string out = FilledFramesEmfBytes(0);
    out.resize(out.size() - 20); // the end record goes after the region
    constexpr uint32_t Rectangles = 8000;
    auto field = [&](uint32_t Value) { MetafileField(out, Value, 4); };
    field(75); // ExtSelectClipRgn
    field(16 + 32 + 16 * Rectangles);
    field(32 + 16 * Rectangles);
    field(5); // RGN_COPY
    for (uint32_t v : {32u, 1u, Rectangles, 16 * Rectangles, 0u, 0u, 8000u, 8000u})
        field(v);
    for (uint32_t i = 0; i < Rectangles; ++i)
        for (uint32_t v : {i * 2, i, i * 2 + 1, i + 1})
            field(v);
    for (uint32_t v : {37u, 12u, 1u, 43u, 24u, 0u, 0u, 8000u, 8000u, 14u, 20u, 0u, 16u, 20u})
        field(v); // SelectObject of brush 1, Rectangle, the end record
    WriteMetafile(File, out);
}

} // namespace abortfixtures

inline std::vector<TAbortFixture> AbortFixtures() {
    using namespace abortfixtures;
    return {
        {"tiff", "tif", TiffPicture, 8 * MiB, 1 * MiB},
        {"tiff lzw", "tif", TiffLzwPicture, 8 * MiB, 1 * MiB},
        {"tiff group 4", "tif", TiffFaxPage, 16 * MiB, 1 * MiB},
        // The flag comes within the rows, after the opaque mask's 24 MB.
        {"tiff alpha", "tif", TiffAlphaPicture, 40 * MiB, 1 * MiB},
        {"dicom run-length frames", "dcm", DicomRunLengthFrames, 16 * MiB, 1 * MiB},
        {"dicom jpeg frames", "dcm", DicomJpegFrames, 16 * MiB, 1 * MiB},
        {"dicom run-length large frame", "dcm", DicomRunLengthLargeFrame, 64 * MiB, 1 * MiB},
        // A band of 256 rows into the picture and its alpha channel: 8 MB.
        {"wmf", "wmf", FilledFramesWmf, 24 * MiB, 8 * MiB},
        {"emf", "emf", FilledFramesEmf, 24 * MiB, 8 * MiB},
        // The flag comes while the bands are drawn, each building the clip region again: early
        // enough that an optimised build, whose load of this small file the floor's processor
        // time ends after about 25 of its 31 bands, is still drawing.
        {"emf clip region", "emf", ClipRegionEmf, 64 * MiB, 8 * MiB},
        {"gif", "gif", GifPicture, 8 * MiB, 1 * MiB},
        {"png", "png", PngPicture, 8 * MiB, 1 * MiB},
        {"png interlaced", "png", PngInterlacedPicture, 8 * MiB, 1 * MiB},
        {"pnm", "ppm", PnmPicture, 8 * MiB, 1 * MiB},
        {"psd", "psd", PsdPlainPicture, 8 * MiB, 1 * MiB},
        {"psd rle", "psd", PsdRlePicture, 8 * MiB, 1 * MiB},
        {"tga rle", "tga", TgaRlePicture, 8 * MiB, 1 * MiB},
        {"tga alpha", "tga", TgaAlphaPicture, 8 * MiB, 1 * MiB},
        {"pcx", "pcx", PcxPicture, 8 * MiB, 1 * MiB},
        // The same page in a DCX file, read through its page table.
        {"dcx", "dcx", PcxPicture, 8 * MiB, 1 * MiB},
        {"bmp rle8", "bmp", BmpRle8Picture, 8 * MiB, 1 * MiB},
        // The flag comes within the rows, after the alpha channel's 24 MB.
        {"ico png", "ico", IcoPngPicture, 40 * MiB, 1 * MiB},
    };
}
