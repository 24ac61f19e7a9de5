// The PNG adapter over libpng. libpng reports errors by jumping back to the setjmp of the
// function that called it; the functions holding a setjmp below keep every object with a
// destructor in a context owned by their caller, so that a jump skips none.
#include "imaging/io/VLPng.h"

#include "imaging/core/VLColorCensus.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLColorReduce.h"
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLMask.h"
#include "imaging/core/VLQuantizer.h"
#include "imaging/core/VLStreams.h"
#include "imaging/io/VLExif.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VLZLib.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using enum TVLPixelFormat;

namespace {

// ---- Reading ----

// The text of one load's chunks, inflated or stored, all together (16 MiB): every byte inflated
// counts, kept or not, so that many compressed chunks of a few KiB each cannot inflate to
// gigabytes between them.
constexpr int64_t TextBytesPerLoad = int64_t{16} << 20;
// The text chunks one load reads, as libpng's own chunk cache allows; later ones are skipped.
constexpr int TextsPerLoad = 1000;
// Bytes inflated between two looks at the abort flag.
constexpr int32_t TextInflateStep = 64 << 10;

struct TPngText {
    std::string Key, Value;
    // International text: UTF-8; the other chunks hold Latin-1.
    bool Utf8 = false;
};

struct TPngRead {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TStream* Stream = nullptr;
    TVLProgressRecord* Progress = nullptr;
    // The texts before the image data, and what the load's text may still take.
    std::vector<TPngText> Texts;
    int64_t TextLeft = TextBytesPerLoad;
    int TextChunks = 0;
    // Texts after the image data are not read.
    bool ImageDataReached = false;
    // Rows libpng writes before they are split into the bitmap: one row, or the whole image when
    // the passes of an interlaced file must add up. Large ones come from fresh pages, zero.
    TLargeBlock Buffer;
    // The bitmap the load allocated, and its first row the load has not written: in storage that
    // held an earlier picture, that row and those after it may still hold the earlier pixels.
    TVLBitmap* Target = nullptr;
    int32_t OldRowsFrom = 0;
    ~TPngRead() {
        if (Png != nullptr)
            png_destroy_read_struct(&Png, Info != nullptr ? &Info : nullptr, nullptr);
        ReleaseLargeBlock(Buffer);
    }
};

// What the row loop needs to know of the image after the transformations.
struct TPngReadLayout {
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    int BitDepth = 0;
    int ColorType = 0;
    int Passes = 1;
    int Channels = 0;
    size_t RowBytes = 0;
    bool Native = false;
    // 1-bit palette rows expanded to 24 bits through the palette.
    bool Palette1 = false;
};

// libpng's own allocations while reading are rows (8 MB for the widest picture it takes) and
// chunk buffers. A chunk's buffer is sized by its declared length before a byte of it is read,
// so a damaged length would have libpng allocate and clear up to 2 GiB; larger requests are
// refused, and libpng then skips the chunk or stops reading.
constexpr png_alloc_size_t LargestLibraryBlock = 32 << 20;

png_voidp PNGAllocate(png_structp, png_alloc_size_t Size) {
    return Size <= LargestLibraryBlock ? std::malloc(Size) : nullptr;
}

void PNGFree(png_structp, png_voidp Block) {
    std::free(Block);
}

void PNGReadError(png_structp Png, png_const_charp) {
    if (auto* abortFlag = static_cast<bool*>(png_get_error_ptr(Png)))
        std::atomic_ref<bool>(*abortFlag).store(true, std::memory_order_relaxed);
    png_longjmp(Png, 1);
}

void PNGReadWarning(png_structp, png_const_charp) {}

void PNGReadData(png_structp Png, png_bytep Data, size_t Length) {
    auto* read = static_cast<TPngRead*>(png_get_io_ptr(Png));
    bool complete = false;
    try {
        complete = Length <= INT32_MAX && read->Stream->Read(Data, static_cast<int32_t>(Length)) ==
                                              static_cast<int32_t>(Length);
    } catch (const std::exception&) {
        complete = false;
    }
    if (!complete) png_error(Png, "Read error");
}

// Takes Bytes of the load's text; false, taking them all, when the text left is less.
bool TakeText(TPngRead& Read, int64_t Bytes) {
    const bool fits = Bytes <= Read.TextLeft;
    Read.TextLeft = fits ? Read.TextLeft - Bytes : 0;
    return fits;
}

// Inflates Packed into Text while the load's text allows; every byte inflated counts against
// the text and as work. False when the text does not fit or the load must stop (Stopped).
bool InflateText(TPngRead& Read, std::span<const uint8_t> Packed, std::string& Text,
                 bool& Stopped) {
    TVLMemStream source(const_cast<uint8_t*>(Packed.data()), static_cast<int64_t>(Packed.size()));
    TZDecompressionStream inflated(source);
    for (;;) {
        const int64_t room = std::min<int64_t>(TextInflateStep, Read.TextLeft + 1);
        const size_t size = Text.size();
        Text.resize(size + static_cast<size_t>(room));
        const int32_t got = inflated.Read(Text.data() + size, static_cast<int32_t>(room));
        Text.resize(size + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0) return true;
        if (!TakeText(Read, got)) return false;
        if (Read.Progress->Aborting(got)) {
            Stopped = true;
            return false;
        }
    }
}

// One tEXt, zTXt or iTXt chunk's keyword and text into Read's texts while the load's text
// allows, with libpng's checks: a keyword of 1 to 79 bytes ends at a zero byte, and compressed
// text uses Deflate. A chunk that fails them is left out, as libpng leaves it. False when the
// load must stop.
bool TakeTextChunk(TPngRead& Read, const png_unknown_chunk& Chunk) {
    const std::string_view type(reinterpret_cast<const char*>(Chunk.name), 4);
    const std::span<const uint8_t> data(Chunk.data, Chunk.size);
    const auto keyEnd = std::find(data.begin(), data.end(), uint8_t{0});
    TPngText text;
    text.Key.assign(data.begin(), keyEnd);
    std::span<const uint8_t> rest = data.subspan(std::min(text.Key.size() + 1, data.size()));
    if (type != "tEXt" && (keyEnd == data.end() || text.Key.empty() || text.Key.size() > 79))
        return true;
    bool compressed = type == "zTXt";
    if (type == "zTXt") {
        if (rest.empty() || rest[0] != 0) return true;
        rest = rest.subspan(1);
    } else if (type == "iTXt") {
        // Compression flag and method, then the language tag and the translated keyword.
        if (rest.size() < 2 || rest[0] > 1 || rest[1] != 0) return true;
        compressed = rest[0] == 1;
        rest = rest.subspan(2);
        for (int field = 0; field < 2; ++field) {
            const auto end = std::find(rest.begin(), rest.end(), uint8_t{0});
            if (end == rest.end()) return true;
            rest = rest.subspan(static_cast<size_t>(end - rest.begin()) + 1);
        }
        text.Utf8 = true;
    }
    if (!TakeText(Read, static_cast<int64_t>(text.Key.size()))) return true;
    if (!compressed) {
        if (!TakeText(Read, static_cast<int64_t>(rest.size()))) return true;
        text.Value.assign(rest.begin(), rest.end());
    } else {
        bool stopped = false;
        try {
            if (!InflateText(Read, rest, text.Value, stopped)) return !stopped;
        } catch (const EZLibError&) {
            return true;
        }
    }
    // The text ends at its first zero byte, as a C string would.
    text.Value.resize(std::strlen(text.Value.c_str()));
    Read.Texts.push_back(std::move(text));
    return true;
}

// libpng hands every text chunk and every chunk it does not know here. Text chunks before the
// image data are read, up to the load's count; the rest are dropped. An unknown critical chunk
// stops the read, as libpng itself would. 1: handled; -1: the read stops.
int PNGReadChunk(png_structp Png, png_unknown_chunkp Chunk) {
    auto* read = static_cast<TPngRead*>(png_get_user_chunk_ptr(Png));
    if ((Chunk->name[0] & 0x20) == 0) return -1;
    const std::string_view type(reinterpret_cast<const char*>(Chunk->name), 4);
    if ((type != "tEXt" && type != "zTXt" && type != "iTXt") || read->ImageDataReached ||
        ++read->TextChunks > TextsPerLoad)
        return 1;
    try {
        return TakeTextChunk(*read, *Chunk) ? 1 : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

// Bytes of the image data chunks: the first one's data starts at the stream position, and the
// others follow it. The walk reads only chunk headers and looks at the abort flag for each;
// the position is kept. 0 when the load must stop.
int64_t ImageDataBytes(TStream& Stream, TVLProgressRecord& Progress) {
    const int64_t start = Stream.GetPosition();
    int64_t total = 0;
    int64_t position = start - 8;
    for (;;) {
        uint8_t header[8];
        Stream.SetPosition(position);
        if (Stream.Read(header, 8) != 8 || std::memcmp(header + 4, "IDAT", 4) != 0) break;
        const int64_t length =
            int64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
        total += length;
        position += 12 + length;
        if (Progress.Aborting(8)) return 0;
    }
    Stream.SetPosition(start);
    return total;
}

// The keyword of the text chunk that carries an XMP packet.
constexpr std::string_view XmpKeyword = "XML:com.adobe.xmp";

// The XMP packet becomes XmpInfo, as other formats' packets do; the other texts are listed.
void ReadTexts(const TPngRead& Read, TIOParamsVals& Params) {
    Params.PngTextKeys.Clear();
    Params.PngTextValues.Clear();
    for (const TPngText& text : Read.Texts) {
        if (text.Key == XmpKeyword) {
            Params.XmpInfo = AnsiString(text.Value.begin(), text.Value.end());
            continue;
        }
        Params.PngTextKeys.Add(StrFromAnsi(text.Key));
        Params.PngTextValues.Add(text.Utf8 ? StrFromUtf8(text.Value) : StrFromAnsi(text.Value));
    }
}

void ReadParams(png_structp Png, png_infop Info, const TPngReadLayout& Layout,
                TIOParamsVals& Params) {
    png_color_16p background = nullptr;
    if (png_get_bKGD(Png, Info, &background) != 0 && background != nullptr)
        Params.PngBackground = {static_cast<uint8_t>(background->blue),
                                static_cast<uint8_t>(background->green),
                                static_cast<uint8_t>(background->red)};
    // The EXIF chunk fills the EXIF group before pHYs sets the resolution.
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(Png, Info, &exifLength, &exif) != 0 && exif != nullptr &&
        exifLength > 0 && exifLength < INT32_MAX - ExifHeaderLength) {
        std::vector<uint8_t> block(ExifHeaderLength + size_t{exifLength});
        std::memcpy(block.data(), "Exif\0\0", ExifHeaderLength);
        std::memcpy(block.data() + ExifHeaderLength, exif, exifLength);
        ReadExifBlock(block.data(), static_cast<int32_t>(block.size()), Params);
    }
    Params.Width = Params.OriginalWidth = static_cast<int32_t>(Layout.Width);
    Params.Height = Params.OriginalHeight = static_cast<int32_t>(Layout.Height);
    Params.BitsPerSample = Layout.BitDepth;
    switch (Layout.ColorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        Params.SamplesPerPixel = 1;
        break;
    case PNG_COLOR_TYPE_RGB:
        Params.SamplesPerPixel = 3;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        Params.SamplesPerPixel = 2;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        Params.SamplesPerPixel = 4;
        break;
    default:
        break;
    }
    const auto dpi = [](png_uint_32 PerMetre, int32_t Default) {
        const auto value = static_cast<int32_t>(Round(PerMetre / 100.0 * 2.54));
        return value != 0 ? value : Default;
    };
    Params.SetDpiX(dpi(png_get_x_pixels_per_meter(Png, Info), DefaultDpiX));
    Params.SetDpiY(dpi(png_get_y_pixels_per_meter(Png, Info), DefaultDpiY));
    Params.FreePalette();
    png_colorp palette = nullptr;
    int count = 0;
    if (Layout.ColorType == PNG_COLOR_TYPE_PALETTE &&
        png_get_PLTE(Png, Info, &palette, &count) != 0 && count > 0) {
        TVLRGB* entries = Params.AllocPalette(count);
        for (int i = 0; i < count; ++i)
            entries[i] = {palette[i].blue, palette[i].green, palette[i].red};
    }
    Params.PngInterlaced = png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(Png, Info, &name, &compression, &profile, &length) != 0 && length > 0 &&
        length <= INT32_MAX)
        Params.GetEmbeddedICCProfile()->LoadFromBuffer(profile, static_cast<int32_t>(length));
}

// Asks libpng for 24-bit blue-green-red rows (with alpha when the file has transparency), or for
// the file's own samples in native mode: 16-bit colour keeps its red-green-blue order, and its
// transparency becomes a 16-bit alpha sample.
void SetTransformations(png_structp Png, const TPngReadLayout& Layout) {
    const int depth = Layout.BitDepth, type = Layout.ColorType;
    if (Layout.Native) {
        if (depth == 16) png_set_swap(Png);
        if (type == PNG_COLOR_TYPE_RGB) png_set_tRNS_to_alpha(Png);
        return;
    }
    if (type == PNG_COLOR_TYPE_PALETTE && depth >= 2) png_set_expand(Png);
    if (type == PNG_COLOR_TYPE_GRAY && depth >= 2 && depth <= 7) png_set_expand(Png);
    if (depth == 16) png_set_strip_16(Png);
    if (depth >= 2 && depth <= 7) png_set_packing(Png);
    if ((type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) && depth > 1)
        png_set_gray_to_rgb(Png);
    if (depth > 1) {
        png_set_bgr(Png);
        png_set_tRNS_to_alpha(Png);
    }
}

TVLPixelFormat TargetFormat(const TPngReadLayout& Layout) {
    if (Layout.BitDepth == 1 && Layout.ColorType != PNG_COLOR_TYPE_PALETTE) return vl1g;
    if (Layout.Native)
        return Layout.ColorType == PNG_COLOR_TYPE_PALETTE       ? vl8p
               : (Layout.ColorType & PNG_COLOR_MASK_COLOR) != 0 ? vlRGB48
               : Layout.BitDepth == 16                          ? vl16g
                                                                : vl8g;
    return vl24RGB;
}

// The rows carry an alpha sample: four channels, or grey and alpha read natively in 16 bits.
bool WithAlpha(const TPngReadLayout& Layout) {
    return Layout.Channels == 4 || Layout.Channels == 2;
}

// Bytes of one row as libpng delivers it for the target format.
size_t ExpectedRowBytes(const TPngReadLayout& Layout, TVLPixelFormat Format) {
    const size_t width = Layout.Width;
    if (Layout.Channels == 2) return width * 4;
    if (Layout.Channels == 4) return width * (Format == vlRGB48 ? 8 : 4);
    if (Layout.Palette1 || Format == vl1g) return (width + 7) / 8;
    return width * static_cast<size_t>(PixelFormatInfo(Format).BitCount / 8);
}

// Bytes of the rows buffer: a row, or every row of an interlaced file.
int64_t BufferBytes(const TPngReadLayout& Layout) {
    if (!WithAlpha(Layout) && !Layout.Palette1) return 0;
    return static_cast<int64_t>(Layout.RowBytes) * (Layout.Passes > 1 ? Layout.Height : 1);
}

// False when DataBytes of image data cannot hold the picture: they must inflate to every row of
// the file's own layout (FileRowBytes each, filter bytes aside), however small the picture, so
// that a few bytes declaring a large one allocate nothing; and beyond the floor the storage (the
// bitmap with its widened samples and the rows buffer) must stay within StoragePerCodedByte
// for each of them.
bool PlausibleForInput(const TPngReadLayout& Layout, TVLPixelFormat Format, size_t FileRowBytes,
                       int64_t DataBytes) {
    const int64_t storage =
        PlannedBitmapBytes(Layout.Width, Layout.Height, Format, WithAlpha(Layout)) +
        BufferBytes(Layout);
    const int64_t output = static_cast<int64_t>(FileRowBytes) * Layout.Height;
    // libpng keeps both sides within 1,000,000 pixels: the sums cannot wrap.
    if (output / ExpansionDeflate > DataBytes ||
        !CommitDeclaredSize(storage, storage, StoragePerCodedByte, DataBytes))
        return false;
    // libpng inflates every sample, 16-bit ones to twice what the bitmap keeps: the time the load
    // may take counts them.
    if (TLoadBudget* budget = CurrentLoadBudget()) budget->AddDecodedOutput(output - storage);
    return true;
}

void AllocateTarget(TVLBitmap& Bitmap, TIOParamsVals& Params, TPngRead& Read,
                    TPngReadLayout& Layout, TVLPixelFormat Format) {
    if (!Bitmap.AllocateForOverwrite(static_cast<int32_t>(Layout.Width),
                                     static_cast<int32_t>(Layout.Height), Format))
        throw EOutOfMemory(u"Out of memory");
    Read.Target = &Bitmap;
    // An interlaced file's passes write each row in part and leave the rest as it is: the rows
    // are cleared before them, so that no earlier picture shows between or below their pixels.
    if (Layout.Passes > 1) {
        Bitmap.ClearOldRowsFrom(0);
        Read.OldRowsFrom = static_cast<int32_t>(Layout.Height);
    }
    if (Format == vl8p) {
        const int32_t count = std::min(Params.GetPaletteCount(), 1 << Layout.BitDepth);
        for (int32_t i = 0; i < count; ++i)
            Bitmap.SetPaletteColor(i, Params.GetPalette()[i]);
    }
    if (const int64_t bytes = BufferBytes(Layout); bytes > 0) {
        // Zero, so that the pixels the passes read so far have not reached show black.
        Read.Buffer = AcquireLargeBlock(static_cast<size_t>(bytes), true);
        if (Read.Buffer.Data == nullptr) throw EOutOfMemory(u"Out of memory");
    }
    if (WithAlpha(Layout))
        Bitmap.GetAlphaChannel()->Full = false;
    else if (Bitmap.HasAlphaChannel())
        Bitmap.RemoveAlphaChannel(false, 0);
}

void SplitRGBA(const uint8_t* Source, uint8_t* Pixels, uint8_t* Alpha, png_uint_32 Width) {
    for (png_uint_32 x = 0; x < Width; ++x, Source += 4, Pixels += 3) {
        std::memcpy(Pixels, Source, 3);
        Alpha[x] = Source[3];
    }
}

// 16-bit samples of Words colour or grey words and an alpha word: the words as they are, the
// alpha in 8 bits (its high byte, as the 8-bit reading strips it).
template <int Words>
void SplitAlpha16(const uint8_t* Source, uint8_t* Pixels, uint8_t* Alpha, png_uint_32 Width) {
    for (png_uint_32 x = 0; x < Width; ++x, Source += 2 * (Words + 1), Pixels += 2 * Words) {
        std::memcpy(Pixels, Source, 2 * Words);
        uint16_t alpha = 0;
        std::memcpy(&alpha, Source + 2 * Words, 2);
        Alpha[x] = static_cast<uint8_t>(alpha >> 8);
    }
}

// Entry 1 where a bit is set and entry 0 where it is clear; an entry the palette does not hold
// gives black.
void ExpandPalette1(const uint8_t* Source, uint8_t* Pixels, png_uint_32 Width,
                    const TIOParamsVals& Params) {
    TVLRGB entries[2] = {};
    for (int32_t i = 0; i < std::min(Params.GetPaletteCount(), 2); ++i)
        entries[i] = Params.GetPalette()[i];
    auto* out = reinterpret_cast<TVLRGB*>(Pixels);
    for (png_uint_32 x = 0; x < Width; ++x)
        out[x] = entries[GetRowBit(Source, x) != 0 ? 1 : 0];
}

// Row Y of pass Pass into the bitmap; returns the work it cost: the row libpng inflated and
// wrote, and the bitmap row made from the buffer. A row that an interlaced file's pass does not
// hold is left as it is, which costs nothing.
int64_t ReadRow(TPngRead& Read, const TPngReadLayout& Layout, TVLBitmap& Bitmap,
                const TIOParamsVals& Params, int Pass, png_uint_32 Y) {
    auto* buffer = static_cast<uint8_t*>(Read.Buffer.Data);
    uint8_t* buffered =
        buffer == nullptr ? nullptr : buffer + (Layout.Passes > 1 ? Y * Layout.RowBytes : 0);
    uint8_t* row = Bitmap.GetScanline(static_cast<int32_t>(Y));
    png_read_row(Read.Png, buffered != nullptr ? buffered : row, nullptr);
    if (Layout.Passes > 1 &&
        (PNG_ROW_IN_INTERLACE_PASS(Y, Pass) == 0 || PNG_PASS_COLS(Layout.Width, Pass) == 0))
        return 1;
    int64_t units = static_cast<int64_t>(Layout.RowBytes);
    if (WithAlpha(Layout)) {
        uint8_t* alpha = Bitmap.GetAlphaChannel()->GetScanline(static_cast<int32_t>(Y));
        if (Layout.Channels == 2)
            SplitAlpha16<1>(buffered, row, alpha, Layout.Width);
        else if (Layout.BitDepth == 16 && Layout.Native)
            SplitAlpha16<3>(buffered, row, alpha, Layout.Width);
        else
            SplitRGBA(buffered, row, alpha, Layout.Width);
        units += int64_t{Layout.Width} * 4;
    } else if (Layout.Palette1) {
        ExpandPalette1(buffered, row, Layout.Width, Params);
        units += int64_t{Layout.Width} * 3;
    }
    return units;
}

// Runs libpng over the stream; false when libpng gave up and jumped back here.
bool RunRead(TPngRead& Read, TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
             TVLProgressRecord& Progress, bool ParamsOnly) {
    TPngReadLayout layout;
    if (setjmp(png_jmpbuf(Read.Png))) return false;
    Read.Stream = &Stream;
    Read.Progress = &Progress;
    png_set_read_fn(Read.Png, &Read, PNGReadData);
    // The text chunks come to PNGReadChunk, which counts what they inflate to.
    static constexpr png_byte TextChunks[] = "tEXt\0zTXt\0iTXt";
    png_set_keep_unknown_chunks(Read.Png, PNG_HANDLE_CHUNK_NEVER, TextChunks, 3);
    png_set_read_user_chunk_fn(Read.Png, &Read, PNGReadChunk);
    png_read_info(Read.Png, Read.Info);
    Read.ImageDataReached = true;
    const size_t fileRowBytes = png_get_rowbytes(Read.Png, Read.Info);
    png_get_IHDR(Read.Png, Read.Info, &layout.Width, &layout.Height, &layout.BitDepth,
                 &layout.ColorType, nullptr, nullptr, nullptr);
    ReadTexts(Read, Params);
    // Native: 8- and 16-bit grey and palette files keep their samples unless they have
    // transparency, which only the 24-bit reading turns into alpha, and 16-bit colour and 16-bit
    // grey with alpha keep their 16 bits.
    const bool oneSample =
        (layout.ColorType == PNG_COLOR_TYPE_GRAY || layout.ColorType == PNG_COLOR_TYPE_PALETTE) &&
        png_get_valid(Read.Png, Read.Info, PNG_INFO_tRNS) == 0;
    const bool colour =
        layout.ColorType == PNG_COLOR_TYPE_RGB || layout.ColorType == PNG_COLOR_TYPE_RGB_ALPHA;
    layout.Native = Params.NativePixelFormat &&
                    (((layout.BitDepth == 8 || layout.BitDepth == 16) && oneSample) ||
                     (layout.BitDepth == 16 &&
                      (colour || layout.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA)));
    SetTransformations(Read.Png, layout);
    layout.Passes = png_set_interlace_handling(Read.Png);
    png_read_update_info(Read.Png, Read.Info);
    ReadParams(Read.Png, Read.Info, layout, Params);
    if (ParamsOnly) return true;

    layout.Channels = png_get_channels(Read.Png, Read.Info);
    layout.RowBytes = png_get_rowbytes(Read.Png, Read.Info);
    layout.Palette1 = layout.ColorType == PNG_COLOR_TYPE_PALETTE && layout.BitDepth == 1;
    const TVLPixelFormat format = TargetFormat(layout);
    if (layout.RowBytes != ExpectedRowBytes(layout, format)) return false;
    const int64_t dataBytes = ImageDataBytes(Stream, Progress);
    if (Progress.Aborting() || !PlausibleForInput(layout, format, fileRowBytes, dataBytes))
        return false;
    AllocateTarget(Bitmap, Params, Read, layout, format);

    const double factor = 100.0 / (static_cast<double>(layout.Height) * layout.Passes);
    int64_t counter = 0, last = -1;
    for (int pass = 0; pass < layout.Passes; ++pass) {
        for (png_uint_32 y = 0; y < layout.Height; ++y) {
            const int64_t units = ReadRow(Read, layout, Bitmap, Params, pass, y);
            if (layout.Passes == 1) Read.OldRowsFrom = static_cast<int32_t>(y) + 1;
            const int64_t percent = Trunc(static_cast<double>(++counter) * factor);
            if (percent != last) {
                last = percent;
                Progress.ReportPercent(static_cast<int32_t>(percent));
            }
            if (Progress.Aborting(units)) return true;
        }
    }
    png_read_end(Read.Png, nullptr);
    return true;
}

// ---- Writing ----

// Packed1: one-bit rows as the bitmap stores them, grey or indexes into a two-entry palette.
// MaskedPalette: an entry for each colour with its alpha. RGB16 and RGBA16: 48-bit colour.
enum class TPngWriteMode {
    Packed1,
    Palette,
    MaskedPalette,
    Gray8,
    Gray16,
    GrayAlpha16,
    RGB,
    RGBA,
    RGB16,
    RGBA16
};

// The stream and the abort flag handed to libpng as its I/O pointer.
struct TPngWriteIO {
    TStream* Stream = nullptr;
    bool* AbortFlag = nullptr;
    bool ShortWrite = false;
};

struct TPngWrite {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    TPngWriteIO IO;
    TPngWriteMode Mode = TPngWriteMode::RGB;
    int BitDepth = 8;
    int ColorType = PNG_COLOR_TYPE_RGB;
    TVLBitmap* Source = nullptr;
    std::unique_ptr<TVLBitmap> OwnedSource;
    TVLMask* Mask = nullptr;
    std::unique_ptr<TVLQuantizer> Quantizer;
    std::vector<TVLRGB> QuantizerPalette;
    std::vector<png_color> Plte;
    // MaskedPalette: the alpha of each entry up to the last that is not opaque, and the entry of
    // each colour with its alpha (ColorAlphaKey).
    std::vector<png_byte> Trns;
    std::unordered_map<uint32_t, uint8_t> AlphaEntries;
    // The two colours of a picture made bilevel, bit 0 and bit 1; empty for black and white.
    std::vector<TVLRGB> TwoColors;
    png_color_16 Background{};
    std::vector<std::string> TextStorage;
    std::vector<png_text> Texts;
    // The TIFF structure of the eXIf chunk, or empty.
    std::vector<png_byte> Exif;
    std::vector<uint8_t> Row;
    ~TPngWrite() {
        if (Png != nullptr) png_destroy_write_struct(&Png, Info != nullptr ? &Info : nullptr);
    }
};

[[noreturn]] void RaiseCreatingError() {
    throw EInvalidGraphic(u"Error on creating PNG");
}

void PNGWriteError(png_structp Png, png_const_charp) {
    png_longjmp(Png, 1);
}

void PNGWriteWarning(png_structp, png_const_charp) {}

void PNGWriteData(png_structp Png, png_bytep Data, size_t Length) {
    auto* io = static_cast<TPngWriteIO*>(png_get_io_ptr(Png));
    if (io->ShortWrite) return;
    bool complete = false;
    try {
        complete = Length <= INT32_MAX && io->Stream->Write(Data, static_cast<int32_t>(Length)) ==
                                              static_cast<int32_t>(Length);
    } catch (const std::exception&) {
        complete = false;
    }
    if (!complete) {
        io->ShortWrite = true;
        if (io->AbortFlag != nullptr) *io->AbortFlag = true;
    }
}

void PNGFlushData(png_structp) {}

// Grey level of a colour by the library's weights, halves to even.
uint8_t GrayLevel(const TVLRGB& Color) {
    return static_cast<uint8_t>(Round(
        (Color.r * GrayWeightRed + Color.g * GrayWeightGreen + Color.b * GrayWeightBlue) / 100.0));
}

// The colour of pixel X of a source row of any of the writer's formats.
TVLRGB SourceColor(TVLBitmap& Source, const uint8_t* Row, int32_t X) {
    switch (Source.GetPixelFormat()) {
    case vl8p: {
        TVLRGB color;
        Source.GetPaletteColor(Row[X], color);
        return color;
    }
    case vl8g:
        return {Row[X], Row[X], Row[X]};
    case vl16g: {
        const auto v = static_cast<uint8_t>(reinterpret_cast<const uint16_t*>(Row)[X] >> 8);
        return {v, v, v};
    }
    default:
        return reinterpret_cast<const TVLRGB*>(Row)[X];
    }
}

uint8_t MaskByte(TVLMask& Mask, int32_t X, int32_t Y) {
    return Mask.GetBitsPerPixel() == 1 ? (Mask.GetPixel(X, Y) != 0 ? 255 : 0)
                                       : Mask.GetScanline(Y)[X];
}

// Key of the entry of a colour with its alpha.
uint32_t ColorAlphaKey(const TVLRGB& Color, uint8_t Alpha) {
    return uint32_t{Color.r} << 24 | uint32_t{Color.g} << 16 | uint32_t{Color.b} << 8 | Alpha;
}

// The bitmap the rows come from: 48-bit colour and 16-bit grey with transparency as they are,
// 1-bit for a 1-bit file of at most two colours, else one of the formats the row writers read
// (vl24RGB always; vl8p, vl8g and vl16g for one sample per pixel). A picture of more than two
// colours whose parameters still ask for 1 bit is written as for 8 bits.
void ChooseSource(TPngWrite& Write, TVLBitmap& Bitmap, TIOParamsVals& Params) {
    const TVLPixelFormat format = Bitmap.GetPixelFormat();
    if (format == vlRGB48 || (format == vl16g && Write.Mask != nullptr)) {
        Write.Source = &Bitmap;
        return;
    }
    if (Params.SamplesPerPixel == 1 && Params.BitsPerSample == 1) {
        if (format == vl1g) {
            Write.Source = &Bitmap;
            return;
        }
        TVLRGB color0, color1;
        Write.OwnedSource = TryMakeTwoColorBitmap(Bitmap, color0, color1);
        if (!Write.OwnedSource) Params.BitsPerSample = 8;
        // Two colours that are not black and white keep their colours in a two-entry palette.
        else if (!(color0 == TVLRGB{0, 0, 0} && color1 == TVLRGB{255, 255, 255}))
            Write.TwoColors = {color0, color1};
    }
    if (Write.OwnedSource) {
        Write.Source = Write.OwnedSource.get();
        return;
    }
    if (format == vl24RGB || (Params.SamplesPerPixel == 1 &&
                              (format == vl8p || format == vl8g || format == vl16g))) {
        Write.Source = &Bitmap;
        return;
    }
    Write.OwnedSource = std::make_unique<TVLBitmap>();
    Write.OwnedSource->AssignImage(Bitmap);
    Write.OwnedSource->SetPixelFormat(vl24RGB);
    Write.Source = Write.OwnedSource.get();
}

void ChoosePalette(TPngWrite& Write, TIOParamsVals& Params) {
    TVLBitmap& source = *Write.Source;
    const TVLRGB background = Params.PngBackground;
    Write.QuantizerPalette.assign(256, TVLRGB{});
    Write.Quantizer = std::make_unique<TVLQuantizer>(source, Write.QuantizerPalette, 256);
    if (Write.Quantizer->GetIsGray()) {
        Write.ColorType = PNG_COLOR_TYPE_GRAY;
        Write.Mode = Write.BitDepth == 16 ? TPngWriteMode::Gray16 : TPngWriteMode::Gray8;
        // The background in the file's own terms: a grey level of the file's depth.
        Write.Background.gray =
            static_cast<png_uint_16>(GrayLevel(background) * (Write.BitDepth == 16 ? 257 : 1));
        return;
    }
    Write.Mode = TPngWriteMode::Palette;
    // A colour map holds entries of at most 8 bits: the 16 bits a grey file left give 8.
    Write.BitDepth = std::min(Write.BitDepth, 8);
    for (const TVLRGB& c : Write.QuantizerPalette)
        Write.Plte.push_back({c.r, c.g, c.b});
    Write.Background.index = static_cast<png_byte>(Write.Quantizer->RGBToIndex(background));
}

// A palette of every colour with its alpha, when the picture has at most 256 of them: the
// entries that are not opaque first, so that the tRNS chunk ends at the last of them. False when
// the picture has more; it is then written in RGBA.
bool ChooseAlphaPalette(TPngWrite& Write, const TVLRGB& Background) {
    TVLBitmap& source = *Write.Source;
    std::vector<uint32_t> keys;
    // Neighbours are mostly alike: a pixel like the last one needs no look-up.
    uint32_t last = 0;
    for (int32_t y = 0; y < source.GetHeight(); ++y) {
        const uint8_t* row = source.GetScanline(y);
        for (int32_t x = 0; x < source.GetWidth(); ++x) {
            const uint32_t key =
                ColorAlphaKey(SourceColor(source, row, x), MaskByte(*Write.Mask, x, y));
            if (!keys.empty() && key == last) continue;
            last = key;
            if (!Write.AlphaEntries.try_emplace(key, 0).second) continue;
            keys.push_back(key);
            if (keys.size() > 256) {
                Write.AlphaEntries.clear();
                return false;
            }
        }
    }
    std::sort(keys.begin(), keys.end(), [](uint32_t A, uint32_t B) {
        const bool opaqueA = (A & 0xFF) == 0xFF, opaqueB = (B & 0xFF) == 0xFF;
        return opaqueA != opaqueB ? opaqueB : A < B;
    });
    std::vector<TVLRGB> colors;
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint32_t key = keys[i];
        Write.AlphaEntries[key] = static_cast<uint8_t>(i);
        const TVLRGB color{static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key >> 16),
                           static_cast<uint8_t>(key >> 24)};
        colors.push_back(color);
        Write.Plte.push_back({color.r, color.g, color.b});
        if ((key & 0xFF) != 0xFF) Write.Trns.push_back(static_cast<png_byte>(key));
    }
    Write.Mode = TPngWriteMode::MaskedPalette;
    Write.ColorType = PNG_COLOR_TYPE_PALETTE;
    Write.BitDepth = 8;
    // The background is the nearest opaque entry, when there is one.
    const auto first =
        static_cast<int32_t>(Write.Trns.size() < colors.size() ? Write.Trns.size() : 0);
    Write.Background.index = static_cast<png_byte>(
        first + NearestPaletteIndex(colors.data() + first,
                                    static_cast<int32_t>(colors.size()) - first,
                                    Background.r << 16 | Background.g << 8 | Background.b));
    return true;
}

void ChooseLayout(TPngWrite& Write, TIOParamsVals& Params) {
    const TVLRGB background = Params.PngBackground;
    const TVLPixelFormat format = Write.Source->GetPixelFormat();
    if (format == vl16g && Write.Mask != nullptr) {
        Write.Mode = TPngWriteMode::GrayAlpha16;
        Write.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        Write.BitDepth = 16;
        Write.Background.gray = static_cast<png_uint_16>(GrayLevel(background) * 257);
        return;
    }
    if (format == vlRGB48) {
        Write.Mode = Write.Mask != nullptr ? TPngWriteMode::RGBA16 : TPngWriteMode::RGB16;
        Write.ColorType = Write.Mask != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        Write.BitDepth = 16;
        Write.Background.red = static_cast<png_uint_16>(background.r * 257);
        Write.Background.green = static_cast<png_uint_16>(background.g * 257);
        Write.Background.blue = static_cast<png_uint_16>(background.b * 257);
        return;
    }
    if (Params.SamplesPerPixel == 1 && Write.Source->GetPixelFormat() == vl1g) {
        Write.Mode = TPngWriteMode::Packed1;
        Write.BitDepth = 1;
        if (Write.TwoColors.empty()) {
            Write.ColorType = PNG_COLOR_TYPE_GRAY;
            Write.Background.gray = GrayLevel(background) >= 128 ? 1 : 0;
            return;
        }
        Write.ColorType = PNG_COLOR_TYPE_PALETTE;
        for (const TVLRGB& c : Write.TwoColors)
            Write.Plte.push_back({c.r, c.g, c.b});
        Write.Background.index = static_cast<png_byte>(NearestPaletteIndex(
            Write.TwoColors.data(), 2, background.r << 16 | background.g << 8 | background.b));
    } else if (Params.SamplesPerPixel == 1 && Write.Mask == nullptr &&
               (format != vl24RGB || TakeColorCensus(*Write.Source).ColorsFit(256))) {
        Write.ColorType = PNG_COLOR_TYPE_PALETTE;
        Write.BitDepth = Params.BitsPerSample;
        ChoosePalette(Write, Params);
    } else if (Params.SamplesPerPixel != 1 || Write.Mask == nullptr ||
               !ChooseAlphaPalette(Write, background)) {
        Write.Mode = Write.Mask != nullptr ? TPngWriteMode::RGBA : TPngWriteMode::RGB;
        Write.ColorType = Write.Mask != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        Write.BitDepth = 8;
        Write.Background.red = background.r;
        Write.Background.green = background.g;
        Write.Background.blue = background.b;
    }
}

// The embedded profile goes into the file when it describes the samples written (grey ones, or
// the colours of an RGB or palette file); libpng refuses any other, and the picture is then
// written without it. libpng takes the profile of the size its header declares.
// The header rules libpng holds a profile to before it writes one (and fails the save on): a
// profile of version 4 or later whose length is a multiple of 4, the D50 illuminant, a defined
// rendering intent. A profile that breaks one is left out, as one of another colour space is.
bool LibpngTakes(const TVLICC& Icc) {
    const uint8_t* raw = Icc.GetRaw();
    const auto be32 = [raw](size_t At) { return png_get_uint_32(raw + At); };
    return (raw[8] < 4 || be32(0) % 4 == 0) && be32(64) < 4 && be32(68) == 0x0000F6D6 &&
           be32(72) == 0x00010000 && be32(76) == 0x0000D32D;
}

const TVLICC* ProfileToWrite(const TPngWrite& Write, const TIOParamsVals& Params) {
    const TVLICC* icc = Params.EmbeddedICC.get();
    const bool colour = (Write.ColorType & PNG_COLOR_MASK_COLOR) != 0;
    return icc != nullptr && icc->DescribesStored(colour ? "RGB " : "GRAY") && LibpngTakes(*icc)
               ? icc
               : nullptr;
}

// libpng refuses an RGB profile for a grey file: a grey picture with one is written in RGB, of
// 16 bits a sample from 16-bit grey, so that the profile is kept.
void KeepColourProfile(TPngWrite& Write, const TIOParamsVals& Params) {
    const TVLICC* icc = Params.EmbeddedICC.get();
    if ((Write.ColorType & PNG_COLOR_MASK_COLOR) != 0 || icc == nullptr ||
        !icc->DescribesStored("RGB ") || !LibpngTakes(*icc))
        return;
    const bool deep = Write.BitDepth == 16 && Write.Source->GetPixelFormat() == vl16g;
    auto rgb = std::make_unique<TVLBitmap>();
    rgb->AssignImage(*Write.Source);
    rgb->SetPixelFormat(deep ? vlRGB48 : vl24RGB);
    Write.OwnedSource = std::move(rgb);
    Write.Source = Write.OwnedSource.get();
    Write.Quantizer.reset();
    const bool alpha = Write.Mask != nullptr;
    Write.Mode = deep ? (alpha ? TPngWriteMode::RGBA16 : TPngWriteMode::RGB16)
                      : (alpha ? TPngWriteMode::RGBA : TPngWriteMode::RGB);
    Write.ColorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    Write.BitDepth = deep ? 16 : 8;
    const TVLRGB background = Params.PngBackground;
    const int scale = deep ? 257 : 1;
    Write.Background.red = static_cast<png_uint_16>(background.r * scale);
    Write.Background.green = static_cast<png_uint_16>(background.g * scale);
    Write.Background.blue = static_cast<png_uint_16>(background.b * scale);
}

// The listed texts, each in tEXt when its single-byte copy keeps every character and in iTXt
// (UTF-8) otherwise, then the XMP packet in iTXt under its keyword, its orientation the one
// written (the EXIF chunk's, 1 without one).
void PrepareTexts(TPngWrite& Write, const TIOParamsVals& Params) {
    const int32_t count = std::min(Params.PngTextKeys.Count(), Params.PngTextValues.Count());
    std::vector<bool> international;
    for (int32_t i = 0; i < count; ++i) {
        const String& value = Params.PngTextValues[i];
        const AnsiString single = AnsiFromStr(value);
        const bool kept = StrFromAnsi(single) == value;
        international.push_back(!kept);
        Write.TextStorage.push_back(AnsiFromStr(Params.PngTextKeys[i]));
        Write.TextStorage.push_back(kept ? single : Utf8FromStr(value));
    }
    if (!Params.XmpInfo.empty()) {
        international.push_back(true);
        const int32_t orientation = Params.HasExif ? Params.TiffOrientation : 1;
        const AnsiString xmp = orientation >= 1 && orientation <= 8
                                   ? XmpWithOrientation(Params.XmpInfo, orientation)
                                   : Params.XmpInfo;
        Write.TextStorage.emplace_back(XmpKeyword);
        Write.TextStorage.emplace_back(xmp.begin(), xmp.end());
    }
    for (size_t i = 0; i < international.size(); ++i) {
        png_text text{};
        text.key = Write.TextStorage[2 * i].data();
        text.text = Write.TextStorage[2 * i + 1].data();
        if (international[i]) {
            text.compression = PNG_ITXT_COMPRESSION_NONE;
            text.itxt_length = Write.TextStorage[2 * i + 1].size();
        } else {
            text.compression = PNG_TEXT_COMPRESSION_NONE;
            text.text_length = Write.TextStorage[2 * i + 1].size();
        }
        Write.Texts.push_back(text);
    }
}

// The EXIF group as the TIFF structure of an eXIf chunk, its pixel dimensions those of the
// picture.
void PrepareExif(TPngWrite& Write, TIOParamsVals& Params) {
    if (!Params.HasExif) return;
    Params.ExifPixelXDimension = Write.Source->GetWidth();
    Params.ExifPixelYDimension = Write.Source->GetHeight();
    const std::vector<uint8_t> exif = WriteExifStructure(Params);
    Write.Exif.assign(exif.begin(), exif.end());
}

void FillPaletteRow(TPngWrite& Write, const uint8_t* Row, int32_t Y) {
    TVLBitmap& source = *Write.Source;
    const int32_t width = source.GetWidth();
    if (Write.Mode == TPngWriteMode::Palette && source.GetPixelFormat() == vl8p) {
        std::memcpy(Write.Row.data(), Row, width);
    } else if (Write.Mode == TPngWriteMode::Palette) {
        for (int32_t x = 0; x < width; ++x)
            Write.Row[x] =
                static_cast<uint8_t>(Write.Quantizer->RGBToIndex(SourceColor(source, Row, x)));
    } else {
        uint32_t last = 0;
        uint8_t entry = 0;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t key =
                ColorAlphaKey(SourceColor(source, Row, x), MaskByte(*Write.Mask, x, Y));
            if (x == 0 || key != last) entry = Write.AlphaEntries.at(key);
            last = key;
            Write.Row[x] = entry;
        }
    }
}

// Grey level of pixel X for a grey file: a grey bitmap's own sample, else the quantizer's grey.
uint16_t GraySample16(TPngWrite& Write, const uint8_t* Row, int32_t X) {
    TVLBitmap& source = *Write.Source;
    switch (source.GetPixelFormat()) {
    case vl16g:
        return reinterpret_cast<const uint16_t*>(Row)[X];
    case vl8g:
        return static_cast<uint16_t>(Row[X] * 257);
    case vl8p:
        return static_cast<uint16_t>(SourceColor(source, Row, X).r * 257);
    default:
        return static_cast<uint16_t>(
            Write.Quantizer->RGBToIndex(reinterpret_cast<const TVLRGB*>(Row)[X]) * 257);
    }
}

// Kept out of the function that holds libpng's jump point (RunWrite), so that none of a row's
// locals lives in a frame that a jump back from libpng could find clobbered.
[[gnu::noinline]] void FillRow(TPngWrite& Write, int32_t Y) {
    TVLBitmap& source = *Write.Source;
    const uint8_t* row = source.GetScanline(Y);
    const int32_t width = source.GetWidth();
    switch (Write.Mode) {
    case TPngWriteMode::Packed1:
        std::memcpy(Write.Row.data(), row, (width + 7) / 8);
        break;
    case TPngWriteMode::Palette:
    case TPngWriteMode::MaskedPalette:
        FillPaletteRow(Write, row, Y);
        break;
    case TPngWriteMode::Gray8:
        for (int32_t x = 0; x < width; ++x)
            Write.Row[x] = static_cast<uint8_t>(GraySample16(Write, row, x) >> 8);
        break;
    case TPngWriteMode::Gray16:
        // PNG samples are big-endian.
        for (int32_t x = 0; x < width; ++x) {
            const uint16_t v = GraySample16(Write, row, x);
            Write.Row[2 * x] = static_cast<uint8_t>(v >> 8);
            Write.Row[2 * x + 1] = static_cast<uint8_t>(v);
        }
        break;
    case TPngWriteMode::GrayAlpha16: {
        // Grey and alpha in big-endian words.
        const auto* words = reinterpret_cast<const uint16_t*>(row);
        for (int32_t x = 0; x < width; ++x) {
            const auto alpha = static_cast<uint16_t>(MaskByte(*Write.Mask, x, Y) * 257);
            Write.Row[4 * x] = static_cast<uint8_t>(words[x] >> 8);
            Write.Row[4 * x + 1] = static_cast<uint8_t>(words[x]);
            Write.Row[4 * x + 2] = static_cast<uint8_t>(alpha >> 8);
            Write.Row[4 * x + 3] = static_cast<uint8_t>(alpha);
        }
        break;
    }
    case TPngWriteMode::RGB:
        std::memcpy(Write.Row.data(), row, static_cast<size_t>(width) * 3);
        break;
    case TPngWriteMode::RGBA:
        for (int32_t x = 0; x < width; ++x) {
            const TVLRGB color = SourceColor(source, row, x);
            std::memcpy(&Write.Row[4 * x], &color, 3);
            Write.Row[4 * x + 3] = MaskByte(*Write.Mask, x, Y);
        }
        break;
    case TPngWriteMode::RGB16:
    case TPngWriteMode::RGBA16: {
        // Red, green, blue (and alpha) in big-endian words.
        const auto* words = reinterpret_cast<const uint16_t*>(row);
        const int channels = Write.Mode == TPngWriteMode::RGBA16 ? 4 : 3;
        uint8_t* out = Write.Row.data();
        for (int32_t x = 0; x < width; ++x) {
            uint16_t samples[4] = {words[3 * x], words[3 * x + 1], words[3 * x + 2], 0};
            if (channels == 4)
                samples[3] = static_cast<uint16_t>(MaskByte(*Write.Mask, x, Y) * 257);
            for (int c = 0; c < channels; ++c) {
                *out++ = static_cast<uint8_t>(samples[c] >> 8);
                *out++ = static_cast<uint8_t>(samples[c]);
            }
        }
        break;
    }
    }
}

// Runs libpng over the prepared image; false when libpng refused it and jumped back here.
bool RunWrite(TPngWrite& Write, TIOParamsVals& Params, TVLProgressRecord& Progress) {
    if (setjmp(png_jmpbuf(Write.Png))) return false;
    png_set_write_fn(Write.Png, &Write.IO, PNGWriteData, PNGFlushData);
    const auto width = static_cast<png_uint_32>(Write.Source->GetWidth());
    const auto height = static_cast<png_uint_32>(Write.Source->GetHeight());
    png_set_IHDR(Write.Png, Write.Info, width, height, Write.BitDepth, Write.ColorType,
                 Params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(Write.Png, Write.Info, static_cast<png_uint_32>(Round(Params.DpiX * 100 / 2.54)),
                 static_cast<png_uint_32>(Round(Params.DpiY * 100 / 2.54)), PNG_RESOLUTION_METER);
    if (!Write.Plte.empty())
        png_set_PLTE(Write.Png, Write.Info, Write.Plte.data(), static_cast<int>(Write.Plte.size()));
    if (!Write.Trns.empty())
        png_set_tRNS(Write.Png, Write.Info, Write.Trns.data(), static_cast<int>(Write.Trns.size()),
                     nullptr);
    if (const TVLICC* icc = ProfileToWrite(Write, Params))
        png_set_iCCP(Write.Png, Write.Info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc->GetRaw(),
                     png_get_uint_32(icc->GetRaw()));
    switch (Params.PngFilter) {
    case pfNone:
        png_set_filter(Write.Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        break;
    case pfSub:
        png_set_filter(Write.Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        break;
    case pfPaeth:
        png_set_filter(Write.Png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
        break;
    default:
        break;
    }
    png_set_bKGD(Write.Png, Write.Info, &Write.Background);
    png_set_compression_level(Write.Png, Params.PngCompression);
    if (Write.BitDepth != 16) png_set_bgr(Write.Png);
    if (!Write.Texts.empty())
        png_set_text(Write.Png, Write.Info, Write.Texts.data(),
                     static_cast<int>(Write.Texts.size()));
    if (!Write.Exif.empty())
        png_set_eXIf_1(Write.Png, Write.Info, static_cast<png_uint_32>(Write.Exif.size()),
                       Write.Exif.data());
    png_write_info(Write.Png, Write.Info);
    const int passes = png_set_interlace_handling(Write.Png);

    const double factor = 100.0 / (static_cast<double>(height) * passes);
    int64_t counter = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            FillRow(Write, static_cast<int32_t>(y));
            png_write_row(Write.Png, Write.Row.data());
            Progress.ReportPercent(static_cast<int32_t>(Trunc(++counter * factor)));
            if (Progress.Aborting() || Write.IO.ShortWrite) return true;
        }
    }
    png_write_end(Write.Png, Write.Info);
    return true;
}

} // namespace

void ReadPNGStream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                   TVLProgressRecord& Progress, bool ParamsOnly) {
    TPngRead read;
    try {
        read.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, Progress.AbortFlag, PNGReadError,
                                            PNGReadWarning, nullptr, PNGAllocate, PNGFree);
        if (read.Png != nullptr) read.Info = png_create_info_struct(read.Png);
        if (read.Info == nullptr || !RunRead(read, Stream, Bitmap, Params, Progress, ParamsOnly))
            Progress.Abort();
    } catch (const std::exception&) {
        Progress.Abort();
    }
    // A load that stopped or failed part way shows the rows it decoded and 0 below them, as in
    // fresh storage, never an earlier picture's rows.
    if (read.Target != nullptr) read.Target->ClearOldRowsFrom(read.OldRowsFrom);
}

void WritePNGStream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                    TVLProgressRecord& Progress, TVLMask* Mask) {
    TPngWrite write;
    write.Png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGWriteError, PNGWriteWarning);
    if (write.Png == nullptr) RaiseCreatingError();
    write.Info = png_create_info_struct(write.Png);
    if (write.Info == nullptr) RaiseCreatingError();
    write.IO = {&Stream, Progress.AbortFlag, false};
    if (Bitmap.GetWidth() <= 0 || Bitmap.GetHeight() <= 0) RaiseCreatingError();
    if (Params.SamplesPerPixel == 1 && Params.BitsPerSample != 1 && Params.BitsPerSample != 8 &&
        Params.BitsPerSample != 16)
        Params.BitsPerSample = 8;
    // Only a mask of the bitmap's size with something unselected carries transparency.
    if (Mask != nullptr && !Mask->Full && Mask->GetWidth() == Bitmap.GetWidth() &&
        Mask->GetHeight() == Bitmap.GetHeight() && Mask->GetScanline(0) != nullptr)
        write.Mask = Mask;
    ChooseSource(write, Bitmap, Params);
    if (write.Source->GetPixelFormat() == vl1g) write.Mask = nullptr;
    ChooseLayout(write, Params);
    KeepColourProfile(write, Params);
    PrepareTexts(write, Params);
    PrepareExif(write, Params);
    write.Row.assign(static_cast<size_t>(write.Source->GetWidth()) * 8 + 8, 0);
    if (!RunWrite(write, Params, Progress)) RaiseCreatingError();
}

bool IsPNGStream(TStream& Stream) {
    png_byte signature[8] = {};
    const int32_t got = std::max(Stream.Read(signature, 8), 0);
    Stream.Seek(-got, soCurrent);
    return got >= 4 && png_sig_cmp(signature, 0, 4) == 0;
}
