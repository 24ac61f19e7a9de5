// The camera-raw reader: metadata, identification, then the development of the loaded context
// into a bitmap. Every store into the sample buffer is checked against the buffer, and every
// read past the end of the stream gives 0, so a loader handed a damaged file ends within its row
// and column counts. The buffer is allocated only when the bytes present can fill it, and every
// stage of the development stops between rows once the load is aborted or past its deadline.
#include "imaging/formats/cameraraw/VLCameraRaw.h"

#include "imaging/core/CoreInternal.h"
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLConvolve.h"
#include "imaging/core/VLDefs.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCameraIdentify.h"
#include "imaging/formats/cameraraw/VLCiffMetadata.h"
#include "imaging/formats/cameraraw/VLFoveon.h"
#include "imaging/formats/cameraraw/VLKodakLoaders.h"
#include "imaging/formats/cameraraw/VLRawColour.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"
#include "imaging/io/VLExif.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VistrelIOUnit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

using enum TVLPixelFormat;

bool IsMake(const TVLCameraRawContext& Context, const char* Name) {
    size_t i = 0;
    for (; i < sizeof(Context.Make) && Name[i] != 0; ++i) {
        const auto a = static_cast<unsigned char>(Context.Make[i]);
        const auto b = static_cast<unsigned char>(Name[i]);
        if (a == 0 || std::tolower(a) != std::tolower(b)) return false;
    }
    return i == sizeof(Context.Make) || Context.Make[i] == 0;
}

void init_bit_state(TVLCameraRawContext& Context) {
    Context.BitBuffer = 0;
    Context.BitCount = 0;
    Context.RadcSource = 0;
    std::fill(std::begin(Context.RadcStart), std::end(Context.RadcStart), 0);
    Context.RadcNode = 0;
}

TVLRawCell* RawCellAt(TVLCameraRawContext& Context, int64_t Row, int64_t Col) {
    if (!Context.Image || Row < 0 || Col < 0 || Row >= Context.IHeight || Col >= Context.IWidth)
        return nullptr;
    return &Context.Image[Row * Context.IWidth + Col];
}

void StoreRawSample(TVLCameraRawContext& Context, int64_t Row, int64_t Col, uint32_t V) {
    if (Row < 0 || Col < 0) return;
    TVLRawCell* cell = RawCellAt(Context, Row >> Context.Shrink, Col >> Context.Shrink);
    if (cell != nullptr)
        (*cell)[FilterColor(Context.Filters, static_cast<int32_t>(Row & 7),
                            static_cast<int32_t>(Col & 1))] = static_cast<uint16_t>(V);
}

void StoreCellSample(TVLCameraRawContext& Context, int64_t Row, int64_t Col, int32_t Index,
                     uint32_t V) {
    TVLRawCell* cell = RawCellAt(Context, Row, Col);
    if (cell != nullptr && Index >= 0 && Index < 4) (*cell)[Index] = static_cast<uint16_t>(V);
}

void RawSeek(TVLCameraRawContext& Context, int64_t Position) {
    Context.Stream->SetPosition(std::max<int64_t>(Position, 0));
}

int64_t RawPosition(TVLCameraRawContext& Context) {
    return Context.Stream->GetPosition();
}

int64_t RawStreamSize(TVLCameraRawContext& Context) {
    return Context.StreamSize >= 0 ? Context.StreamSize : Context.Stream->GetSize();
}

bool RawRowsDone(const TVLCameraRawContext& Context) {
    return RawExhausted(Context) || Context.Progress.Aborting();
}

int64_t RawRead(TVLCameraRawContext& Context, void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    const int64_t got = ReadUpTo(*Context.Stream, Buffer, Count);
    if (got < Count) {
        std::memset(static_cast<uint8_t*>(Buffer) + got, 0, Count - got);
        Context.PastEnd += Count - got;
    }
    return got;
}

void StartRowProgress(TVLCameraRawContext& Context, int64_t Rows) {
    Context.Progress.PercentPerStep = Rows > 0 ? 100.0 / static_cast<double>(Rows) / 2 : 0;
}

void ReportRowProgress(TVLCameraRawContext& Context, int64_t Row) {
    if (Context.Progress.Handler)
        Context.Progress.ReportPercent(
            static_cast<int32_t>(static_cast<double>(Row) * Context.Progress.PercentPerStep));
}

void raise_out_of_memory(const char* Routine) {
    throw Exception(u": Out of memory in " + StrFromAnsi(Routine));
}

void CheckRawAllocation(TVLCameraRawContext& Context, int64_t Bytes, const char* Routine) {
    if (Bytes < 0 || !CommitFlatStorage(Bytes, RawStreamSize(Context)))
        raise_out_of_memory(Routine);
}

namespace {

// Pixels of the re-gridding, three samples of 8 or 16 bits.
template <class SampleT> struct TRegridPixel {
    SampleT S[3];
    bool IsBlack() const { return S[0] == 0 && S[1] == 0 && S[2] == 0; }
};

template <class SampleT> bool RegridDiagonal(TVLBitmap& Bitmap, TVLPixelFormat Format) {
    using TPixel = TRegridPixel<SampleT>;
    const int32_t W = Bitmap.GetWidth();
    const int32_t H = Bitmap.GetHeight();
    if (W <= 0 || H <= 0 || Bitmap.GetPixelFormat() != Format) return false;
    const auto* first = reinterpret_cast<const TPixel*>(Bitmap.GetScanline(0));
    int32_t L = 0;
    while (L < W && first[L].IsBlack()) ++L;
    int32_t R = 0;
    for (int32_t x = W - 1; x >= 1 && R == 0; --x)
        if (!first[x].IsBlack()) R = x;
    const int64_t F = 2 * int64_t{W - L} - 4;
    // A black first row leaves no diamond to find: the picture stays as decoded.
    if (F <= 0 || R == 0) return false;
    const int64_t gridBytes = F * R * int64_t{sizeof(TPixel)};
    if (!CommitDeclaredSize(gridBytes, gridBytes, ExpansionUncompressed,
                            int64_t{W} * H * int64_t{sizeof(TPixel)}) ||
        F > INT32_MAX || 2 * int64_t{R} > INT32_MAX)
        return false;
    std::vector<TPixel> grid(static_cast<size_t>(F * R));
    for (int32_t y = 0; y < H; ++y) {
        const auto* src = reinterpret_cast<const TPixel*>(Bitmap.GetScanline(y));
        for (int32_t x = 0; x < W; ++x) {
            const auto gr = static_cast<uint16_t>(y + x - R + 5);
            const auto gc = static_cast<uint16_t>((x - y + R - 1) / 2);
            if (gr < F && gc < R) grid[static_cast<size_t>(gr) * R + gc] = src[x];
        }
    }
    auto G = [&](int64_t k, int64_t c) -> const TPixel& { return grid[k * R + c]; };
    TVLBitmap result;
    if (!result.Allocate(2 * R, static_cast<int32_t>(F), Format)) return false;
    std::vector<TPixel> row(static_cast<size_t>(2) * R);
    for (int64_t k = 1; k < F; ++k) {
        for (int64_t l = 1; l < 2 * int64_t{R}; ++l) {
            if ((k + l) % 2 == 0) {
                row[l] = G(k, l / 2);
            } else if (k <= F - 2 && l <= 2 * int64_t{R} - 2) {
                const int64_t odd = k & 1;
                for (int c = 0; c < 3; ++c)
                    row[l].S[c] = static_cast<SampleT>(
                        (uint32_t{G(k - 1, l / 2).S[c]} + G(k, l / 2 - odd).S[c] +
                         G(k + 1, l / 2).S[c] + G(k, l / 2 + 1 - odd).S[c]) >>
                        2);
            }
        }
        std::memcpy(result.GetScanline(static_cast<int32_t>(k - 1)), row.data(),
                    row.size() * sizeof(TPixel));
    }
    // The last row has no grid row below it: it repeats the row above.
    if (F >= 2)
        std::memcpy(result.GetScanline(static_cast<int32_t>(F - 1)), row.data(),
                    row.size() * sizeof(TPixel));
    Bitmap.Assign(&result);
    return true;
}

// Step of the white point: the level below which all but the brightest 1 % (0.5 % for Fuji)
// of the pixels lie, times 16; never 0.
double WhitePoint(const TVLCameraRawContext& Context) {
    const double share = std::strcmp(Context.Make, "FUJIFILM") == 0 ? 0.005 : 0.01;
    const auto limit =
        static_cast<int64_t>(static_cast<double>(Context.Width) * Context.Height * share);
    int64_t total = 0;
    int32_t v = RawHistogramSize - 1;
    for (; v >= 1; --v) {
        total += Context.Histogram[v];
        if (total > limit) break;
    }
    const double white = v * 16.0;
    return white == 0 ? 1 : white;
}

// The tone table up to the largest magnitude the histogram holds: no written cell looks further.
std::vector<double> ToneTable(const TVLCameraRawContext& Context, double White, bool Wide) {
    int32_t top = RawHistogramSize - 1;
    while (top > 0 && Context.Histogram[top] == 0) --top;
    const int32_t last = std::min(top * 8 + 7, 65535);
    std::vector<double> table(static_cast<size_t>(last) + 1);
    table[0] = 0;
    for (int32_t i = 1; i <= last; ++i) {
        table[i] = Power(2.0 * i / White, Context.Gamma - 1.0) * Context.Brightness * 442.0 / White;
        if (Wide) table[i] = table[i] / 255 * 65535;
    }
    return table;
}

// Writes the buffer, less its Trim border, into Bitmap; false when the picture is refused or the
// load is stopped.
bool WriteOutput(TVLCameraRawContext& Context, TVLBitmap& Bitmap, TIOParamsVals& Params,
                 const std::vector<double>& Tone, bool Wide) {
    const int64_t outW = int64_t{Context.Width} - 2 * Context.Trim;
    const int64_t outH = int64_t{Context.Height} - 2 * Context.Trim;
    if (outW <= 0 || outH <= 0) return false;
    const int64_t bitmapW = outW * Context.XMag;
    const int64_t bitmapH = outH * Context.YMag;
    if (bitmapW > INT32_MAX || bitmapH > INT32_MAX) return false;
    Params.BitsPerSample = Wide ? 16 : 8;
    Params.SamplesPerPixel = 3;
    // The picture holds what the buffer, already justified by the input, develops to.
    if (!CommitFlatStorage(PlannedBitmapBytes(bitmapW, bitmapH, Wide ? vlRGB48 : vl24RGB, false),
                           RawStreamSize(Context)))
        return false;
    // Every pixel of every row is written below, so the storage is not cleared first; a stop
    // part way clears the rows left.
    if (!Bitmap.AllocateForOverwrite(static_cast<int32_t>(bitmapW), static_cast<int32_t>(bitmapH),
                                     Wide ? vlRGB48 : vl24RGB))
        raise_out_of_memory(Wide ? "write_ppm16()" : "write_ppm()");
    const double limit = Wide ? 65535 : 255;
    std::vector<uint16_t> wide;
    std::vector<uint8_t> narrow;
    if (Wide)
        wide.resize(static_cast<size_t>(bitmapW) * 3);
    else
        narrow.resize(static_cast<size_t>(bitmapW) * 3 + 10);
    int32_t outRow = 0;
    for (int64_t row = Context.Trim; row < Context.Height - Context.Trim; ++row) {
        if (Context.Progress.Aborting()) {
            Bitmap.ClearOldRowsFrom(outRow);
            return false;
        }
        size_t k = 0;
        for (int64_t col = Context.Trim; col < Context.Width - Context.Trim; ++col) {
            const TVLRawCell& cell = Context.Image[row * Context.Width + col];
            const double gain = Tone[std::min<size_t>(cell[3], Tone.size() - 1)];
            for (int32_t x = 0; x < Context.XMag; ++x)
                for (int32_t c = 0; c < 3; ++c) {
                    const double raw = std::trunc(cell[c] * gain);
                    // A tone table made of unusual options (NaN, negative) gives black.
                    const double v = raw > 0 ? std::min(raw, limit) : 0;
                    if (Wide)
                        wide[k++] = static_cast<uint16_t>(v);
                    else
                        narrow[k++] = static_cast<uint8_t>(v);
                }
        }
        for (int32_t y = 0; y < Context.YMag; ++y, ++outRow) {
            uint8_t* dest = Bitmap.GetScanline(outRow);
            if (Wide)
                std::memcpy(dest, wide.data(), wide.size() * sizeof(uint16_t));
            else
                CopyAndSwapRedBlue(dest, narrow.data(), static_cast<int32_t>(bitmapW));
        }
    }
    return true;
}

// The least coded data a loader reads for the samples it stores, in bits for every 64 samples:
// 16-bit words, packed 12-bit and 10-bit samples, bytes; Huffman codes of one sample each cost
// at least a bit; where one symbol can close a block or repeat a run (Canon's blocks, the Kodak
// radial code, baseline JPEG) a bit may stand for 64 samples. Samples: what the loader stores,
// when that is not the identified Height x Width.
struct TRawCoding {
    TVLRawLoadProc Loader;
    int64_t BitsPer64Samples;
    int64_t Samples = 0;
};

constexpr int64_t Words16 = 1024, Packed12 = 768, Packed10 = 640, Bytes8 = 512, Huffman = 64,
                  BlockHuffman = 1;

const TRawCoding RawCodings[] = {
    {unpacked16_be_load_raw, Words16},
    {unpacked_high12_be_load_raw, Words16},
    {unpacked_low12_be_load_raw, Words16},
    {unpacked_low10_be_load_raw, Words16},
    {unpacked_high12_le_load_raw, Words16},
    {phaseone_scrambled_load_raw, Words16},
    {imacon_load_raw, Words16},
    {dsc_f828_load_raw, Words16},
    {nucore_load_raw, Words16},
    {fuji_s2pro_load_raw, Words16, int64_t{2144} * 2880},
    {fuji_s5000_diagonal_load_raw, Words16, int64_t{2152} * 1424},
    {fuji_s7000_diagonal_load_raw, Words16, int64_t{3080} * 2048},
    {fuji_f700s20_load_raw, Words16, int64_t{2168} * 1440},
    {nikon_packed_load_raw, Packed12},
    {nikon_e2100_packed_load_raw, Packed12},
    {packed12_bits_load_raw, Packed12},
    {olympus_c_interlaced_load_raw, Packed12},
    {powershot600_load_raw, Packed10},
    {powershot_a5_load_raw, Packed10},
    {nikon_e950_packed_load_raw, Packed10},
    {qv5700_load_raw, Packed10},
    {rollei_packed_load_raw, Packed10},
    {eight_bit_load_raw, Bytes8},
    {kodak_easy_load_raw, Bytes8},
    {dc120_load_raw, Bytes8},
    {jpeg_lossless_load_raw, Huffman},
    {nikon_compressed_load_raw, Huffman},
    {kodak_dcr_load_raw, Huffman},
    {kodak_ycc_load_raw, Huffman},
    {x3f_load_raw, Huffman},
    {canon_compressed_load_raw, BlockHuffman},
    {dc40_load_raw, BlockHuffman},
    {dc120_jpeg_load_raw, BlockHuffman},
};

// The least bytes of input from which the context's loader can fill the picture.
int64_t LeastRawInput(const TVLCameraRawContext& Context) {
    TRawCoding coding{Context.LoadRaw, BlockHuffman};
    for (const TRawCoding& row : RawCodings)
        if (row.Loader == Context.LoadRaw) coding = row;
    const int64_t samples =
        coding.Samples > 0 ? coding.Samples : int64_t{Context.Height} * Context.Width;
    return (SaturatedProduct(samples, coding.BitsPer64Samples) + 511) / 512;
}

// Allocates the zero-filled buffer of IHeight x IWidth cells when the input present can fill
// it: a file that declares more samples than its bytes can code (a damaged or hostile header,
// or a file cut short) is refused before anything is allocated or developed, since the loader
// would leave the rest of the picture black.
bool AllocateRawImage(TVLCameraRawContext& Context) {
    if (Context.Height <= 0 || Context.Width <= 0) return false;
    Context.IHeight = (Context.Height + Context.Shrink) >> Context.Shrink;
    Context.IWidth = (Context.Width + Context.Shrink) >> Context.Shrink;
    const int64_t cells = int64_t{Context.IHeight} * Context.IWidth;
    const int64_t input = RawStreamSize(Context);
    const int64_t least = LeastRawInput(Context);
    if (least > input || !CommitDeclaredSize(cells * int64_t{sizeof(TVLRawCell)}, least, 1, input))
        return false;
    // Cleared, since the loaders do not write every sample: behind a filter pattern they store one
    // of a cell's four (its colour) and the others must start at 0, and some skip margins or
    // cells. Large pages are asked for before the clear first touches the block, so that it is
    // faulted in 2 MB at a time.
    const auto bytes = static_cast<size_t>(cells) * sizeof(TVLRawCell);
    Context.Image.reset(new (std::nothrow) TVLRawCell[static_cast<size_t>(cells)]);
    if (!Context.Image) return false;
    AdviseLargePages(Context.Image.get(), bytes);
    std::memset(Context.Image.get(), 0, bytes);
    return true;
}

// Loads the allocated buffer and turns it into RGB with the magnitude histogram; false when the
// load was stopped.
bool LoadAndConvert(TVLCameraRawContext& Context) {
    Context.LoadRaw(Context);
    Context.Height = Context.IHeight;
    Context.Width = Context.IWidth;
    if (Context.Progress.Aborting()) return false;
    // The Foveon development takes the place of the channel scaling.
    if (Context.IsFoveon)
        foveon_interpolate(Context);
    else
        scale_channels(Context);
    if (Context.Progress.Aborting()) return false;
    Context.Progress.ReportPercent(70);
    if (Context.Shrink == 1) Context.Filters = 0;
    Context.Trim = 0;
    if (Context.Filters != 0) {
        Context.Trim = 1;
        vng_interpolate(Context);
    }
    colors_to_rgb(Context);
    if (Context.Progress.Aborting()) return false;
    Context.Progress.ReportPercent(85);
    return true;
}

} // namespace

bool regrid_diagonal_24(TVLBitmap& Bitmap) {
    return RegridDiagonal<uint8_t>(Bitmap, vl24RGB);
}

bool regrid_diagonal_48(TVLBitmap& Bitmap) {
    return RegridDiagonal<uint16_t>(Bitmap, vlRGB48);
}

void DevelopCameraRaw(TVLCameraRawContext& Context, TVLBitmap& Bitmap, TIOParamsVals& Params,
                      bool ParamsOnly) {
    Params.RawCamera = AnsiString(Context.Make) + " " + Context.Model + " " + Context.Model2;
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.FreePalette();
    Params.Width = Context.Width - 2;
    Params.Height = Context.Height - 2;
    Params.OriginalWidth = Params.Width;
    Params.OriginalHeight = Params.Height;
    // A parameters-only read leaves the bitmap alone: no picture, no colour match.
    if (ParamsOnly) {
        Context.Progress.ReportPercent(100);
        return;
    }
    Context.Shrink = Params.RawHalfSize && Context.Filters != 0 ? 1 : 0;
    if (Context.LoadRaw == nullptr || !AllocateRawImage(Context)) {
        Context.Progress.Abort();
        return;
    }
    const bool wide = Params.NativePixelFormat;
    // A Fuji picture is written apart and re-gridded before it replaces the caller's bitmap: one
    // without a grid is refused whole, and the bitmap keeps what it held.
    TVLBitmap diamond;
    bool written = LoadAndConvert(Context);
    if (written) {
        const std::vector<double> tone = ToneTable(Context, WhitePoint(Context), wide);
        written = WriteOutput(Context, Context.FujiRotated ? diamond : Bitmap, Params, tone, wide);
    }
    Context.Image.reset();
    if (!written) {
        Context.Progress.Abort();
        return;
    }
    Context.Progress.ReportPercent(90);
    if (Context.FujiRotated) {
        if (!(wide ? regrid_diagonal_48(diamond) : regrid_diagonal_24(diamond))) {
            Context.Progress.Abort();
            return;
        }
        Bitmap.Assign(&diamond);
    }
    if (Params.RawHalfBrightness && Params.ExifThumbnail != nullptr &&
        !Params.ExifThumbnail->IsEmpty())
        MatchHistogram(*Params.ExifThumbnail, Bitmap);
    Context.Progress.ReportPercent(100);
}

namespace {

bool HasPreview(const TIOParamsVals& Params) {
    return Params.ExifThumbnail != nullptr && !Params.ExifThumbnail->IsEmpty();
}

// The picture the camera embedded, read without decoding the raw data: true when Bitmap became
// it. Only a recognised camera's file gives its preview, so that a preview taken is a load that
// succeeded.
bool TakeEmbeddedPreview(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                         TVLProgressRecord& Progress) {
    if (Params.ExifThumbnail != nullptr) Params.ExifThumbnail->FreeImage(true);
    {
        // Back on even when the inner read raises.
        imaging_core::detail::TValueScope<bool> off(Params.RawLoadThumbnail, false);
        ReadCameraRawStream(Stream, Bitmap, Params, Progress, true);
    }
    if (!Progress.Aborting() && HasPreview(Params)) {
        Bitmap.Assign(Params.ExifThumbnail.get());
        return true;
    }
    Stream.SetPosition(0);
    return false;
}

// The EXIF fields and the preview: from the TIFF structure when the file has one, else from the
// CIFF heap.
void ReadRawMetadata(TStream& Stream, TIOParamsVals& Params) {
    const int64_t tiff = FindTiffHeader(Stream);
    if (tiff >= 0) {
        Stream.SetPosition(tiff);
        LoadCameraRawExif(Stream, Params);
    } else {
        Stream.SetPosition(0);
        read_ciff_metadata(Stream, Params);
    }
}

void PrepareContext(TVLCameraRawContext& Context, TStream& Stream, const TIOParamsVals& Params,
                    const TVLProgressRecord& Progress) {
    init_bit_state(Context);
    Context.Gamma = static_cast<float>(Params.RawGamma);
    Context.Brightness = static_cast<float>(Params.RawBrightness);
    Context.RedScale = static_cast<float>(Params.RawRedScale);
    Context.BlueScale = static_cast<float>(Params.RawBlueScale);
    Context.FourColorRGB = Params.RawFourColorRGB;
    Context.AutoWB = Params.RawAutoWhiteBalance;
    Context.CameraWB = Params.RawCameraWhiteBalance;
    // Developed darker, so that matching the preview's histogram has room to brighten.
    if (Params.RawHalfBrightness && HasPreview(Params)) Context.Brightness = 0.5f;
    Context.FujiRotated = false;
    Context.Progress = Progress;
    Context.Stream = &Stream;
    Context.StreamSize = Stream.GetSize();
}

} // namespace

void ReadCameraRawStream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                         TVLProgressRecord& Progress, bool ParamsOnly) {
    // A parameters-only read leaves the bitmap alone, so it never takes the preview.
    if (Params.RawLoadThumbnail && !ParamsOnly &&
        TakeEmbeddedPreview(Stream, Bitmap, Params, Progress))
        return;
    TVLBufferedReadStream stream(Stream, 8192, BufferedStreamRelative);
    stream.SetPosition(0);
    ReadRawMetadata(stream, Params);
    stream.SetPosition(0);
    auto context = std::make_unique<TVLCameraRawContext>();
    PrepareContext(*context, stream, Params, Progress);
    if (identify_camera(*context) != 0) {
        Progress.Abort();
        return;
    }
    DevelopCameraRaw(*context, Bitmap, Params, ParamsOnly);
}

bool IsCameraRawStream(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    bool recognised = false;
    try {
        // The identification reads a few bytes at a time: through a buffer, positions counting
        // from the start of the caller's stream as they do without one.
        TVLBufferedReadStream buffered(Stream, 8192, false);
        auto context = std::make_unique<TVLCameraRawContext>();
        context->Stream = &buffered;
        context->StreamSize = buffered.GetSize();
        init_bit_state(*context);
        recognised = identify_camera(*context) == 0;
    } catch (const Exception&) {
        // A container whose tables overflow, or a stream that fails, is not one this reader can
        // decode.
    }
    Stream.SetPosition(start);
    return recognised;
}
