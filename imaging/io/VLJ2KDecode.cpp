// The JPEG 2000 decode into the bitmap's rows, in a worker program or in the reader's process.
#include "imaging/io/VLJ2KDecode.h"

#include "platform/rtl/SharedMemory.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// OpenJPEG's messages are not shown; an error only marks the operation as failed.
void J2KQuiet(const char*, void*) {}

void J2KError(const char*, void* Data) {
    *static_cast<bool*>(Data) = true;
}

// Sets or clears bit X of a 1-bit row, the first pixel in the top bit.
void SetBit(uint8_t* Row, int32_t X, bool Value) {
    const auto mask = static_cast<uint8_t>(0x80 >> (X & 7));
    if (Value)
        Row[X >> 3] |= mask;
    else
        Row[X >> 3] &= static_cast<uint8_t>(~mask);
}

// One component as 8-bit samples over a band of the picture's rows: its samples, a column and
// a row map from picture coordinates (nearest sample, so that subsampled components cover the
// picture) and its reduction to 8 bits.
struct TJ2KChannel {
    const OPJ_INT32* Data = nullptr;
    OPJ_UINT32 Width = 0;
    std::vector<OPJ_UINT32> Columns;
    std::vector<OPJ_UINT32> Rows;
    OPJ_UINT32 Precision = 8;
    int64_t Offset = 0;

    // The 8-bit value of a sample: signed samples shifted to unsigned first, precisions above 8
    // keep their top 8 bits, lower ones are scaled so that the largest value is 255.
    uint8_t Reduce(OPJ_INT32 Sample) const {
        const int64_t v = Sample + Offset;
        int64_t reduced;
        if (Precision >= 8) {
            reduced = v >> (Precision - 8);
        } else {
            const int64_t max = (int64_t{1} << Precision) - 1;
            reduced = (v * 255 * 2 + max) / (2 * max);
        }
        return static_cast<uint8_t>(std::clamp<int64_t>(reduced, 0, 255));
    }
    // The sample of column X in row Y of the band.
    uint8_t At(int32_t X, int32_t Y) const {
        return Reduce(Data[static_cast<size_t>(Rows[Y]) * Width + Columns[X]]);
    }
};

// Map of picture positions First..First+Count-1 to the component's samples: a component sample
// covers Step positions of the reference grid; positions outside the component take its first
// sample.
std::vector<OPJ_UINT32> SampleMap(OPJ_UINT32 Count, int64_t First, OPJ_UINT32 Origin,
                                  OPJ_UINT32 Step, OPJ_UINT32 Size) {
    std::vector<OPJ_UINT32> map(Count);
    for (OPJ_UINT32 i = 0; i < Count; ++i) {
        const int64_t index = (First + i) / Step - Origin;
        map[i] = index < 0 || index >= Size ? 0 : static_cast<OPJ_UINT32>(index);
    }
    return map;
}

// The channel of a component of Image, an area of the picture holding the rows Top..Bottom-1
// across the picture's whole width.
bool MakeChannel(const opj_image_t& Image, OPJ_UINT32 Component, int64_t Top, int64_t Bottom,
                 TJ2KChannel& Channel) {
    const opj_image_comp_t& comp = Image.comps[Component];
    if (comp.data == nullptr || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0 ||
        comp.prec < 1 || comp.prec > 31)
        return false;
    Channel.Data = comp.data;
    Channel.Width = comp.w;
    Channel.Precision = comp.prec;
    Channel.Offset = comp.sgnd != 0 ? int64_t{1} << (comp.prec - 1) : 0;
    Channel.Columns = SampleMap(Image.x1 - Image.x0, Image.x0, comp.x0, comp.dx, comp.w);
    Channel.Rows = SampleMap(static_cast<OPJ_UINT32>(Bottom - Top), Top, comp.y0, comp.dy, comp.h);
    return true;
}

uint8_t ClampByte(int32_t Value) {
    return static_cast<uint8_t>(std::clamp(Value, 0, 255));
}

// Fills a row of the bitmap's layout, Width pixels (Bilevel: one bit each, else three bytes in
// blue, green, red order) and its opacity row when the layout has an alpha component, from row
// Band of the channels: the colour channels, then the alpha one.
void FillRow(uint8_t* Row, uint8_t* Alpha, bool Bilevel, int32_t Width, const TJ2KLayout& Layout,
             const TJ2KChannel* Channels, int32_t Band, const TJ2KYcc& Ycc) {
    if (Layout.Alpha) {
        const TJ2KChannel& channel = Channels[Layout.ColorCount()];
        for (int32_t x = 0; x < Width; ++x)
            Alpha[x] = channel.At(x, Band);
    }
    uint8_t* row = Row;
    if (Bilevel) {
        for (int32_t x = 0; x < Width; ++x)
            SetBit(row, x, Channels[0].At(x, Band) != 0);
        return;
    }
    for (int32_t x = 0; x < Width; ++x, row += 3) {
        switch (Layout.Color) {
        case TJ2KColor::Gray:
            row[0] = row[1] = row[2] = Channels[0].At(x, Band);
            break;
        case TJ2KColor::RGB:
            row[0] = Channels[2].At(x, Band);
            row[1] = Channels[1].At(x, Band);
            row[2] = Channels[0].At(x, Band);
            break;
        case TJ2KColor::YCbCr: {
            const int32_t luma = Channels[0].At(x, Band);
            const uint8_t cb = Channels[1].At(x, Band), cr = Channels[2].At(x, Band);
            row[0] = ClampByte(luma + Ycc.CbToB[cb]);
            row[1] = ClampByte(luma + Ycc.CbToG[cb] + Ycc.CrToG[cr]);
            row[2] = ClampByte(luma + Ycc.CrToR[cr]);
            break;
        }
        }
    }
}

// The codestream's bytes (in memory, or in a file from At) and where OpenJPEG reads in them; the
// four bytes at LengthAt read as Length, big-endian (none when LengthAt is -1).
struct TJ2KMemory {
    TJ2KInput Input;
    int64_t At = 0;
    int64_t Size = 0;
    int64_t Position = 0;
    int64_t LengthAt = -1;
    uint32_t Length = 0;
};

OPJ_SIZE_T MemoryRead(void* Buffer, OPJ_SIZE_T Count, void* Data) {
    auto* memory = static_cast<TJ2KMemory*>(Data);
    const int64_t left = memory->Size - memory->Position;
    auto got = static_cast<int64_t>(std::min<OPJ_SIZE_T>(Count, static_cast<size_t>(left)));
    if (got <= 0) return StreamFailure;
    if (memory->Input.Bytes != nullptr)
        std::memcpy(Buffer, memory->Input.Bytes + memory->Position, static_cast<size_t>(got));
    else
        got = ReadHandleBytes(memory->Input.File, memory->At + memory->Position, Buffer,
                              static_cast<size_t>(got));
    if (got <= 0) return StreamFailure;
    for (int64_t i = 0; i < 4 && memory->LengthAt >= 0; ++i) {
        const int64_t at = memory->LengthAt + i - memory->Position;
        if (at >= 0 && at < got)
            static_cast<uint8_t*>(Buffer)[at] =
                static_cast<uint8_t>(memory->Length >> (24 - 8 * i));
    }
    memory->Position += got;
    return static_cast<OPJ_SIZE_T>(got);
}

// Moves the position Count bytes on, never past either end.
OPJ_OFF_T MemorySkip(OPJ_OFF_T Count, void* Data) {
    auto* memory = static_cast<TJ2KMemory*>(Data);
    const int64_t to = std::clamp<int64_t>(memory->Position + Count, 0, memory->Size);
    const int64_t moved = to - memory->Position;
    memory->Position = to;
    return moved == Count ? Count : -1;
}

OPJ_BOOL MemorySeek(OPJ_OFF_T Offset, void* Data) {
    auto* memory = static_cast<TJ2KMemory*>(Data);
    if (Offset < 0 || Offset > memory->Size) return OPJ_FALSE;
    memory->Position = Offset;
    return OPJ_TRUE;
}

TOpjStream OpenMemoryStream(TJ2KMemory& Memory) {
    TOpjStream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &Memory, nullptr);
    opj_stream_set_read_function(stream.get(), MemoryRead);
    opj_stream_set_skip_function(stream.get(), MemorySkip);
    opj_stream_set_seek_function(stream.get(), MemorySeek);
    opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(Memory.Size));
    return stream;
}
// Whether every component the layout reads holds one 8-bit unsigned sample for each position
// of the picture, so that its samples are the bitmap's bytes as they are.
bool PlainBytes(const opj_image_t& Image, const TJ2KLayout& Layout) {
    const OPJ_UINT32 colors = Layout.ColorCount();
    for (OPJ_UINT32 c = 0; c < colors + (Layout.Alpha ? 1 : 0); ++c) {
        const OPJ_UINT32 component = c < colors ? Layout.Channels[c] : *Layout.Alpha;
        if (component >= Image.numcomps) return false;
        const opj_image_comp_t& comp = Image.comps[component];
        if (comp.data == nullptr || comp.prec != 8 || comp.sgnd != 0 || comp.dx != 1 ||
            comp.dy != 1 || comp.x0 != Image.x0 || comp.y0 != Image.y0 ||
            comp.w != Image.x1 - Image.x0 || comp.h != Image.y1 - Image.y0)
            return false;
    }
    return true;
}

uint8_t SampleByte(OPJ_INT32 Sample) {
    return static_cast<uint8_t>(std::clamp<OPJ_INT32>(Sample, 0, 255));
}

// The vector forms of the plain fill clamp samples to 0..255 by saturation, signed to 16 bits
// and then unsigned to 8 bits, which gives SampleByte's byte for every sample. Each returns the
// pixels it filled, from the row's first; the rest are left to the plain loops.

// Byte selections for _mm_shuffle_epi8 that spread the bytes of 16 pixels over the 48 bytes of
// their blue, green and red triples: Bgr[v][c] moves each pixel's byte of channel c (blue,
// green, red) to its place in the v-th 16 bytes and clears the other lanes; Gray[v] fills all
// three bytes of each pixel with its one byte.
struct TTripleLanes {
    alignas(16) int8_t Bgr[3][3][16]{};
    alignas(16) int8_t Gray[3][16]{};
};

constexpr TTripleLanes MakeTripleLanes() {
    TTripleLanes lanes;
    for (int v = 0; v < 3; ++v)
        for (int j = 0; j < 16; ++j) {
            const int at = 16 * v + j;
            for (int c = 0; c < 3; ++c)
                lanes.Bgr[v][c][j] = static_cast<int8_t>(at % 3 == c ? at / 3 : -1);
            lanes.Gray[v][j] = static_cast<int8_t>(at / 3);
        }
    return lanes;
}

constexpr TTripleLanes TripleLanes = MakeTripleLanes();

__attribute__((target("ssse3"))) inline __m128i Lanes128(const int8_t* Lanes) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(Lanes));
}

// Samples S[0..15] clamped to bytes.
__attribute__((target("ssse3"))) inline __m128i ClampedBytes16(const OPJ_INT32* S) {
    const auto* p = reinterpret_cast<const __m128i*>(S);
    const __m128i low = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
    const __m128i high = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
    return _mm_packus_epi16(low, high);
}

// The 48 bytes of 16 pixels' triples from their blue, green and red bytes.
__attribute__((target("ssse3"))) inline void StoreTriples(__m128i B, __m128i G, __m128i R,
                                                          uint8_t* Out) {
    for (int v = 0; v < 3; ++v) {
        const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(B, Lanes128(TripleLanes.Bgr[v][0])),
                                        _mm_shuffle_epi8(G, Lanes128(TripleLanes.Bgr[v][1])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 16 * v),
                         _mm_or_si128(bg, _mm_shuffle_epi8(R, Lanes128(TripleLanes.Bgr[v][2]))));
    }
}

// The 48 bytes of 16 grey pixels' triples from their bytes.
__attribute__((target("ssse3"))) inline void StoreGrayTriples(__m128i G, uint8_t* Out) {
    for (int v = 0; v < 3; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 16 * v),
                         _mm_shuffle_epi8(G, Lanes128(TripleLanes.Gray[v])));
}

__attribute__((target("ssse3"))) int32_t ClampedRowSsse3(const OPJ_INT32* S, uint8_t* Out,
                                                         int32_t Count) {
    int32_t x = 0;
    for (; x + 16 <= Count; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + x), ClampedBytes16(S + x));
    return x;
}

__attribute__((target("ssse3"))) int32_t GrayRowSsse3(const OPJ_INT32* G, uint8_t* Out,
                                                      int32_t Count) {
    int32_t x = 0;
    for (; x + 16 <= Count; x += 16)
        StoreGrayTriples(ClampedBytes16(G + x), Out + 3 * static_cast<size_t>(x));
    return x;
}

__attribute__((target("ssse3"))) int32_t BgrRowSsse3(const OPJ_INT32* R, const OPJ_INT32* G,
                                                     const OPJ_INT32* B, uint8_t* Out,
                                                     int32_t Count) {
    int32_t x = 0;
    for (; x + 16 <= Count; x += 16)
        StoreTriples(ClampedBytes16(B + x), ClampedBytes16(G + x), ClampedBytes16(R + x),
                     Out + 3 * static_cast<size_t>(x));
    return x;
}

// Samples S[0..31] clamped to bytes. The packs work within each 128-bit half, leaving groups of
// four pixels in the order 0, 8, 16, 24, 4, 12, 20, 28; the permute puts them back in order.
__attribute__((target("avx2"))) inline __m256i ClampedBytes32(const OPJ_INT32* S) {
    const auto* p = reinterpret_cast<const __m256i*>(S);
    const __m256i low = _mm256_packs_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
    const __m256i high = _mm256_packs_epi32(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3));
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high),
                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) int32_t ClampedRowAvx2(const OPJ_INT32* S, uint8_t* Out,
                                                       int32_t Count) {
    int32_t x = 0;
    for (; x + 32 <= Count; x += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + x), ClampedBytes32(S + x));
    return x;
}

__attribute__((target("avx2"))) int32_t GrayRowAvx2(const OPJ_INT32* G, uint8_t* Out,
                                                    int32_t Count) {
    int32_t x = 0;
    for (; x + 32 <= Count; x += 32) {
        const __m256i g = ClampedBytes32(G + x);
        uint8_t* out = Out + 3 * static_cast<size_t>(x);
        StoreGrayTriples(_mm256_castsi256_si128(g), out);
        StoreGrayTriples(_mm256_extracti128_si256(g, 1), out + 48);
    }
    return x;
}

__attribute__((target("avx2"))) int32_t BgrRowAvx2(const OPJ_INT32* R, const OPJ_INT32* G,
                                                   const OPJ_INT32* B, uint8_t* Out,
                                                   int32_t Count) {
    int32_t x = 0;
    for (; x + 32 <= Count; x += 32) {
        const __m256i b = ClampedBytes32(B + x), g = ClampedBytes32(G + x),
                      r = ClampedBytes32(R + x);
        uint8_t* out = Out + 3 * static_cast<size_t>(x);
        StoreTriples(_mm256_castsi256_si128(b), _mm256_castsi256_si128(g),
                     _mm256_castsi256_si128(r), out);
        StoreTriples(_mm256_extracti128_si256(b, 1), _mm256_extracti128_si256(g, 1),
                     _mm256_extracti128_si256(r, 1), out + 48);
    }
    return x;
}

// The vector forms this processor runs, chosen once.
enum class TFillVectors { None, Ssse3, Avx2 };

TFillVectors FillVectors() {
    static const TFillVectors vectors = __builtin_cpu_supports("avx2")    ? TFillVectors::Avx2
                                        : __builtin_cpu_supports("ssse3") ? TFillVectors::Ssse3
                                                                          : TFillVectors::None;
    return vectors;
}

int32_t VectorClampedRow(const OPJ_INT32* S, uint8_t* Out, int32_t Count) {
    switch (FillVectors()) {
    case TFillVectors::Avx2:
        return ClampedRowAvx2(S, Out, Count);
    case TFillVectors::Ssse3:
        return ClampedRowSsse3(S, Out, Count);
    case TFillVectors::None:
        break;
    }
    return 0;
}

int32_t VectorGrayRow(const OPJ_INT32* G, uint8_t* Out, int32_t Count) {
    switch (FillVectors()) {
    case TFillVectors::Avx2:
        return GrayRowAvx2(G, Out, Count);
    case TFillVectors::Ssse3:
        return GrayRowSsse3(G, Out, Count);
    case TFillVectors::None:
        break;
    }
    return 0;
}

int32_t VectorBgrRow(const OPJ_INT32* R, const OPJ_INT32* G, const OPJ_INT32* B, uint8_t* Out,
                     int32_t Count) {
    switch (FillVectors()) {
    case TFillVectors::Avx2:
        return BgrRowAvx2(R, G, B, Out, Count);
    case TFillVectors::Ssse3:
        return BgrRowSsse3(R, G, B, Out, Count);
    case TFillVectors::None:
        break;
    }
    return 0;
}

// Fills a 24-bit row of Width pixels, and its opacity row, from row Y of components whose
// samples are plain bytes (PlainBytes): the colour channels, then the alpha one, the vector
// forms first and straight loops over the pixels they leave.
void FillPlainRow(uint8_t* Row, uint8_t* Alpha, int32_t Width, const TJ2KLayout& Layout,
                  const opj_image_t& Image, int32_t Y, const TJ2KYcc& Ycc) {
    const auto samples = [&](OPJ_UINT32 Component) {
        return Image.comps[Component].data + static_cast<size_t>(Y) * static_cast<size_t>(Width);
    };
    if (Layout.Alpha) {
        const OPJ_INT32* a = samples(*Layout.Alpha);
        for (int32_t x = VectorClampedRow(a, Alpha, Width); x < Width; ++x)
            Alpha[x] = SampleByte(a[x]);
    }
    uint8_t* row = Row;
    switch (Layout.Color) {
    case TJ2KColor::Gray: {
        const OPJ_INT32* g = samples(Layout.Channels[0]);
        for (int32_t x = VectorGrayRow(g, row, Width); x < Width; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = SampleByte(g[x]);
        break;
    }
    case TJ2KColor::RGB: {
        const OPJ_INT32* r = samples(Layout.Channels[0]);
        const OPJ_INT32* g = samples(Layout.Channels[1]);
        const OPJ_INT32* b = samples(Layout.Channels[2]);
        for (int32_t x = VectorBgrRow(r, g, b, row, Width); x < Width; ++x) {
            row[3 * x] = SampleByte(b[x]);
            row[3 * x + 1] = SampleByte(g[x]);
            row[3 * x + 2] = SampleByte(r[x]);
        }
        break;
    }
    case TJ2KColor::YCbCr: {
        const OPJ_INT32* l = samples(Layout.Channels[0]);
        const OPJ_INT32* cbs = samples(Layout.Channels[1]);
        const OPJ_INT32* crs = samples(Layout.Channels[2]);
        for (int32_t x = 0; x < Width; ++x) {
            const int32_t luma = SampleByte(l[x]);
            const uint8_t cb = SampleByte(cbs[x]), cr = SampleByte(crs[x]);
            row[3 * x] = ClampByte(luma + Ycc.CbToB[cb]);
            row[3 * x + 1] = ClampByte(luma + Ycc.CbToG[cb] + Ycc.CrToG[cr]);
            row[3 * x + 2] = ClampByte(luma + Ycc.CrToR[cr]);
        }
        break;
    }
    }
}

// Rows a thread of the fill takes at least.
constexpr int32_t FillBandRows = 64;

// Runs Rows(First, Last) over Count rows shared out over Threads threads of its own (the
// library's pool has no threads in a worker).
void ShareRows(int32_t Count, int32_t Threads, const std::function<void(int32_t, int32_t)>& Rows) {
    const int32_t parts = std::clamp(Count / FillBandRows, 1, std::max(Threads, 1));
    std::vector<std::thread> helpers;
    const auto first = [&](int32_t Part) {
        return static_cast<int32_t>(int64_t{Count} * Part / parts);
    };
    for (int32_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(Rows, first(part), first(part + 1));
        } catch (const std::system_error&) {
            Rows(first(part), first(part + 1));
        }
    }
    Rows(0, first(1));
    for (std::thread& helper : helpers)
        helper.join();
}

// OpenJPEG's whole picture of the job's codestream, decoded with Job.Threads threads, as a cut
// codestream unless Strict; nil when it cannot be decoded. Its codec, and so its threads, end when
// it returns.
TOpjImage DecodeImage(const TJ2KJob& Job, const TJ2KInput& Input, bool Strict) {
    TJ2KMemory memory{Input, Job.InputAt,         Job.InputBytes,
                      0,     Job.CutPartLengthAt, Job.CutPartLength};
    const TOpjStream stream = OpenMemoryStream(memory);
    const TOpjCodec codec(opj_create_decompress(Job.JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec) return nullptr;
    bool failed = false;
    SetHandlers(codec.get(), failed);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* header = nullptr;
    // Strict mode, for a codestream the reader found whole: one that ends early is an error, not a
    // partial picture, but a cut one gives the picture its tile-parts hold (the tiles and layers
    // past the cut left out). OpenJPEG's threads take no thread of their own for
    // one; when its threads cannot be started (the processes a user may run are used up), it
    // decodes on this thread alone.
    const bool read = opj_setup_decoder(codec.get(), &parameters) &&
                      opj_decoder_set_strict_mode(codec.get(), Strict ? OPJ_TRUE : OPJ_FALSE) &&
                      (opj_codec_set_threads(codec.get(), Job.Threads > 1 ? Job.Threads : 0) ||
                       opj_codec_set_threads(codec.get(), 0)) &&
                      opj_read_header(stream.get(), codec.get(), &header);
    TOpjImage image(header);
    if (!read || !image || failed || !opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()) || failed)
        return nullptr;
    return image;
}

// Makes Count rows of Bytes bytes each from First, Step apart, ready to be written in one step.
void PrepareRows(uint8_t* First, ptrdiff_t Step, int64_t Count, size_t Bytes) {
    if (First == nullptr || Count <= 0) return;
    const ptrdiff_t span = Step * static_cast<ptrdiff_t>(Count - 1);
    PrepareMemory(span < 0 ? First + span : First, static_cast<size_t>(std::abs(span)) + Bytes,
                  true);
}

// Bytes of the rows a thread of the fill makes before it writes them into their files.
constexpr size_t BandBytes = size_t{1} << 20;

// Writes Count rows made in Band, Bytes each, as rows Top to Top + Count - 1 of a file whose
// row Y lies at At + Y x Step. Band holds them in the file's order (upwards rows reversed), so
// that the band goes in one write, padded rows too. False when they cannot be.
bool WriteRows(int File, int64_t At, ptrdiff_t Step, size_t Bytes, int32_t Top, int32_t Count,
               const uint8_t* Band) {
    return WriteSharedMemoryRows(File, At + Step * (Step > 0 ? Top : Top + Count - 1),
                                 static_cast<size_t>(std::abs(Step)), Band, Bytes,
                                 static_cast<size_t>(Count));
}

// Rows First to Last - 1, made by Fill(Y, Row, Opacity) a band at a time in memory of this
// thread's own and written through the files of Rows: the pages of the bitmap's rows are never
// mapped here. A first touch of each small page of a mapping costs a fault, several times the
// copy on a virtual machine, while the band is reused and the system copies through its own
// mapping. False when a band cannot be had or written.
bool WriteBands(const TJ2KRows& Rows, size_t RowBytes, size_t AlphaBytes, int32_t First,
                int32_t Last, const std::function<void(int32_t, uint8_t*, uint8_t*)>& Fill) {
    const bool alpha = Rows.AlphaFile >= 0;
    const size_t perRow = RowBytes + (alpha ? AlphaBytes : 0);
    const auto band = static_cast<int32_t>(
        std::clamp<size_t>(BandBytes / perRow, 1, static_cast<size_t>(std::max(Last - First, 1))));
    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[perRow * band]);
    if (!buffer) return false;
    uint8_t* pixels = buffer.get();
    uint8_t* opacity = alpha ? pixels + RowBytes * static_cast<size_t>(band) : nullptr;
    for (int32_t top = First; top < Last; top += band) {
        const int32_t count = std::min(band, Last - top);
        for (int32_t i = 0; i < count; ++i) {
            const auto at = [&](ptrdiff_t Step) {
                return static_cast<size_t>(Step < 0 ? count - 1 - i : i);
            };
            Fill(top + i, pixels + RowBytes * at(Rows.PixelStep),
                 alpha ? opacity + AlphaBytes * at(Rows.AlphaStep) : nullptr);
        }
        if (!WriteRows(Rows.PixelsFile, Rows.PixelsAt, Rows.PixelStep, RowBytes, top, count,
                       pixels) ||
            (alpha && !WriteRows(Rows.AlphaFile, Rows.AlphaAt, Rows.AlphaStep, AlphaBytes, top,
                                 count, opacity)))
            return false;
    }
    return true;
}

} // namespace

void SetHandlers(opj_codec_t* Codec, bool& Failed) {
    opj_set_info_handler(Codec, J2KQuiet, nullptr);
    opj_set_warning_handler(Codec, J2KQuiet, nullptr);
    opj_set_error_handler(Codec, J2KError, &Failed);
}

bool ChooseLayout(const opj_image_t& Image, TJ2KLayout& Layout) {
    const OPJ_UINT32 count = Image.numcomps;
    switch (Image.color_space) {
    case OPJ_CLRSPC_GRAY:
        Layout.Color = TJ2KColor::Gray;
        break;
    case OPJ_CLRSPC_SRGB:
        Layout.Color = TJ2KColor::RGB;
        break;
    case OPJ_CLRSPC_SYCC:
        Layout.Color = TJ2KColor::YCbCr;
        break;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED:
        // Bare codestreams say nothing: one or two components are grey (and opacity), more are
        // red, green and blue.
        Layout.Color = count >= 3 ? TJ2KColor::RGB : TJ2KColor::Gray;
        break;
    default:
        return false;
    }
    const OPJ_UINT32 colors = Layout.ColorCount();
    for (OPJ_UINT32 c = 0; c < count && !Layout.Alpha; ++c)
        if (Image.comps[c].alpha != 0) Layout.Alpha = c;
    if (!Layout.Alpha && count == colors + 1) Layout.Alpha = colors;
    OPJ_UINT32 found = 0;
    for (OPJ_UINT32 c = 0; c < count && found < colors; ++c)
        if (c != Layout.Alpha) Layout.Channels[found++] = c;
    return found == colors;
}

TJ2KShape ShapeOf(const opj_image_t& Image, const TJ2KLayout& Layout) {
    TJ2KShape shape;
    shape.BitsPerSample = static_cast<int32_t>(Image.comps[Layout.Channels[0]].prec);
    shape.Alpha = Layout.Alpha ? 1 : 0;
    shape.Bilevel = Layout.Color == TJ2KColor::Gray && !Layout.Alpha && shape.BitsPerSample == 1;
    shape.SamplesPerPixel = static_cast<int32_t>(Layout.ColorCount()) + shape.Alpha;
    return shape;
}

size_t RowBytes(const TJ2KShape& Shape, int64_t Width) {
    return static_cast<size_t>(Shape.Bilevel != 0 ? (Width + 7) / 8 : Width * 3);
}

size_t AlphaAt(int64_t Width, int64_t Height) {
    return RowsAt + static_cast<size_t>(Width * Height * 3);
}

int32_t DecodeRows(const TJ2KJob& Job, const TJ2KInput& Input, const TJ2KRows& InPlace,
                   const std::function<uint8_t*(size_t)>& Block) {
    // A codestream the reader found whole that OpenJPEG cannot decode whole (cut where its last
    // bytes read as the end marker, or damaged) gives the picture its data holds, as a cut one.
    TJ2KMade made;
    TOpjImage image = DecodeImage(Job, Input, Job.Partial == 0);
    if (!image && Job.Partial == 0) {
        image = DecodeImage(Job, Input, false);
        made.Cut = 1;
    }
    if (!image) return 2;
    const TJ2KJob& siz = Job;
    // OpenJPEG's picture must be the one the header declared.
    if (image->x0 != siz.X0 || image->y0 != siz.Y0 || image->x1 != siz.X1 || image->y1 != siz.Y1)
        return 3;
    TJ2KLayout layout;
    if (!ChooseLayout(*image, layout)) return 3;
    made.Shape = ShapeOf(*image, layout);
    const TJ2KShape& shape = made.Shape;
    const bool plain = shape.Bilevel == 0 && PlainBytes(*image, layout);
    TJ2KChannel channels[4];
    if (!plain) {
        const OPJ_UINT32 colors = layout.ColorCount();
        for (OPJ_UINT32 c = 0; c < colors + (layout.Alpha ? 1 : 0); ++c) {
            const OPJ_UINT32 component = c < colors ? layout.Channels[c] : *layout.Alpha;
            if (component >= image->numcomps ||
                !MakeChannel(*image, component, siz.Y0, siz.Y1, channels[c]))
                return 3;
        }
    }
    const int64_t height = Job.Y1 - Job.Y0;
    const auto width = static_cast<int32_t>(Job.X1 - Job.X0);
    const size_t rowBytes = RowBytes(shape, width);
    const bool files = InPlace.PixelsFile >= 0;
    made.InPlace = (InPlace.Pixels != nullptr || files) && shape.Bilevel == 0 &&
                   (shape.Alpha != 0) == (InPlace.Alpha != nullptr || InPlace.AlphaFile >= 0);
    TJ2KRows rows = InPlace;
    const auto rowCount = static_cast<size_t>(height);
    uint8_t* block =
        Block(made.InPlace != 0  ? RowsAt
              : shape.Alpha != 0 ? AlphaAt(width, height) + static_cast<size_t>(width) * rowCount
                                 : RowsAt + rowBytes * rowCount);
    if (block == nullptr) return 4;
    if (made.InPlace == 0)
        rows = {block + RowsAt, static_cast<ptrdiff_t>(rowBytes),
                shape.Alpha != 0 ? block + AlphaAt(width, height) : nullptr, width};
    std::memcpy(block, &made, sizeof(made));
    const auto fill = [&](int32_t Y, uint8_t* Row, uint8_t* Opacity) {
        if (plain)
            FillPlainRow(Row, Opacity, width, layout, *image, Y, Job.Ycc);
        else
            FillRow(Row, Opacity, shape.Bilevel != 0, width, layout, channels, Y, Job.Ycc);
    };
    if (made.InPlace != 0 && files) {
        std::atomic<bool> written{true};
        ShareRows(static_cast<int32_t>(height), Job.Threads, [&](int32_t First, int32_t Last) {
            if (!WriteBands(rows, rowBytes, static_cast<size_t>(width), First, Last, fill))
                written = false;
        });
        return written ? 0 : 4;
    }
    PrepareRows(rows.Pixels, rows.PixelStep, height, rowBytes);
    PrepareRows(rows.Alpha, rows.AlphaStep, height, static_cast<size_t>(width));
    ShareRows(static_cast<int32_t>(height), Job.Threads, [&](int32_t First, int32_t Last) {
        for (int32_t y = First; y < Last; ++y)
            fill(y, rows.Pixels + y * rows.PixelStep,
                 rows.Alpha != nullptr ? rows.Alpha + y * rows.AlphaStep : nullptr);
    });
    return 0;
}
