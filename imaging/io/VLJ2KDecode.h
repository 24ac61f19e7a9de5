// The decode of a JPEG 2000 picture into the bitmap's layout of rows, as the worker program
// (imaging/io/worker/main.cpp) runs it, and the JPEG 2000 reader for a small picture: OpenJPEG's
// whole picture from a codestream in memory, written as 24-bit (or 1-bit grey) rows with their
// opacity rows into memory the reader gives. OpenJPEG, the C and C++ libraries and the shared
// memory of the platform only: the worker program links nothing else.
#pragma once

#include <openjpeg.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct TOpjStreamDeleter {
    void operator()(opj_stream_t* Stream) const { opj_stream_destroy(Stream); }
};
struct TOpjCodecDeleter {
    void operator()(opj_codec_t* Codec) const { opj_destroy_codec(Codec); }
};
struct TOpjImageDeleter {
    void operator()(opj_image_t* Image) const { opj_image_destroy(Image); }
};
using TOpjStream = std::unique_ptr<opj_stream_t, TOpjStreamDeleter>;
using TOpjCodec = std::unique_ptr<opj_codec_t, TOpjCodecDeleter>;
using TOpjImage = std::unique_ptr<opj_image_t, TOpjImageDeleter>;

// What a stream callback returns for a read or write that failed.
constexpr OPJ_SIZE_T StreamFailure = static_cast<OPJ_SIZE_T>(-1);

// OpenJPEG's messages are not shown; an error only sets Failed.
void SetHandlers(opj_codec_t* Codec, bool& Failed);

enum class TJ2KColor { Gray, RGB, YCbCr };

// The components that make the picture: its colour channels (one grey, or three) and the
// component that holds its opacity, if any.
struct TJ2KLayout {
    TJ2KColor Color = TJ2KColor::Gray;
    std::array<OPJ_UINT32, 3> Channels{};
    std::optional<OPJ_UINT32> Alpha;

    OPJ_UINT32 ColorCount() const { return Color == TJ2KColor::Gray ? 1 : 3; }
};

// How the components of the image are read; false for an image the reader does not take. A
// component typed as opacity is the alpha channel; when none is, so is the component after
// the colour channels of a grey image of two components or a colour image of four. The other
// components, in order, are the colour channels.
bool ChooseLayout(const opj_image_t& Image, TJ2KLayout& Layout);

// What a decoded picture becomes, settled by its decode (a JP2 file's colour space and channel
// types come with it): a 1-bit grey bitmap for one 1-bit grey component, else a 24-bit one, with
// an alpha channel for an opacity component; and the parameters a read reports.
struct TJ2KShape {
    int32_t Bilevel = 0;
    int32_t Alpha = 0;
    int32_t BitsPerSample = 0;
    int32_t SamplesPerPixel = 0;
};

TJ2KShape ShapeOf(const opj_image_t& Image, const TJ2KLayout& Layout);

// YCbCr to RGB terms of an 8-bit chroma sample: R = Y + CrToR[Cr], G = Y + CbToG[Cb] + CrToG[Cr],
// B = Y + CbToB[Cb].
struct TJ2KYcc {
    std::array<int32_t, 256> CrToR{}, CbToB{}, CrToG{}, CbToG{};
};

// The block a decode writes into: at its start what the decode made (TJ2KMade), at JobAt the job
// it reads (TJ2KJob), then, for a picture not written in place, its rows from RowsAt (Width x 3
// bytes each, or (Width + 7) / 8 for a 1-bit picture), then from RowsAt + Width x Height x 3 its
// opacity rows, Width bytes each.
constexpr size_t JobAt = 64;
constexpr size_t RowsAt = 8192;

struct TJ2KMade {
    TJ2KShape Shape;
    // The rows went straight into the bitmap's storage (TJ2KRows).
    int32_t InPlace = 0;
    // The codestream, taken for whole, decoded only as a cut one: the picture its data holds.
    int32_t Cut = 0;
};

// Where a decode writes its rows: the first row and the distance from a row to the next, for the
// pixels and for the opacity (nil when the picture has none). A worker is given the memory files
// that hold them instead (PixelsFile and AlphaFile, -1 for none, the first row at PixelsAt and
// AlphaAt), which it writes through and never maps.
struct TJ2KRows {
    uint8_t* Pixels = nullptr;
    ptrdiff_t PixelStep = 0;
    uint8_t* Alpha = nullptr;
    ptrdiff_t AlphaStep = 0;
    int PixelsFile = -1, AlphaFile = -1;
    int64_t PixelsAt = 0, AlphaAt = 0;
};

// What a decode reads, in plain values that a worker finds in its block: the picture's area on
// the reference grid (as SIZ declares it), the input's bytes (the whole input from the stream's
// start) and how to decode them, the colour tables; and, for a worker, where the bitmap's own rows
// lie in the memory files it is given (the pixels', the opacity's), which a 24-bit picture with
// opacity or without, as the files are given, is written into.
struct TJ2KJob {
    int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    // Where the input starts in the worker's input file, and its bytes from there.
    int64_t InputAt = 0, InputBytes = 0;
    int32_t JP2 = 0;
    int32_t Threads = 1;
    // The codestream was cut short: OpenJPEG decodes what it holds instead of failing.
    int32_t Partial = 0;
    // The length OpenJPEG reads for the tile-part a cut codestream ends in (4 bytes, big-endian,
    // from CutPartLengthAt in the input; none when -1): the bytes the tile-part holds, not those
    // it declares.
    uint32_t CutPartLength = 0;
    int64_t CutPartLengthAt = -1;
    // The bitmap's first row in its pixels' file and the distance to the next; the same for the
    // opacity.
    int64_t PixelsAt = 0, PixelStep = 0, AlphaAt = 0, AlphaStep = 0;
    TJ2KYcc Ycc;
};
static_assert(sizeof(TJ2KMade) <= JobAt && JobAt + sizeof(TJ2KJob) <= RowsAt);

size_t RowBytes(const TJ2KShape& Shape, int64_t Width);
// Where the opacity rows of a picture not written in place start in the block.
size_t AlphaAt(int64_t Width, int64_t Height);

// Where a decode reads its input, the job's InputBytes bytes from InputAt: the reader's own bytes
// in memory (Bytes, InputAt 0), or a file (the file loaded, or the memory file its bytes were read
// into) that a worker reads through the system's copy and never maps: OpenJPEG copies each tile's
// data into its own buffers, so a mapping would hold the input a second time.
struct TJ2KInput {
    const uint8_t* Bytes = nullptr;
    int File = -1;
};

// The decode: OpenJPEG's picture of Input, then written in the bitmap's layout into the rows (or
// the files of the rows) of InPlace when it has their shape, else into the block (at least
// AlphaAt(Width, Height) + Width x Height bytes); what it made at the block's start. Block(Bytes)
// gives the block with at least its first Bytes bytes within reach (nil when it cannot): a worker
// maps its rows only when the decode writes them there. 0 when the picture was decoded and written,
// else why not (the worker's exit code).
int32_t DecodeRows(const TJ2KJob& Job, const TJ2KInput& Input, const TJ2KRows& InPlace,
                   const std::function<uint8_t*(size_t)>& Block);
