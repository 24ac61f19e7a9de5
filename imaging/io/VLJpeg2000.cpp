// The JPEG 2000 adapter over OpenJPEG. OpenJPEG's stream callbacks read, write and seek the
// caller's TStream directly; offsets OpenJPEG gives are counted from where the stream stood when
// the adapter was called.
#include "imaging/io/VLJpeg2000.h"

#include "imaging/core/VLColorCensus.h"
#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLICC.h"
#include "imaging/core/VLStreams.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/IOInternal.h"
#include "imaging/io/VLInputBounds.h"
#include "imaging/io/VLJ2KDecode.h"
#include "imaging/io/VLJ2KPackets.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/WinApi.h"
#include "platform/rtl/WorkerProcess.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using enum TVLPixelFormat;
using imaging::detail::BigEndian16;
using imaging::detail::BigEndian32;

std::array<int32_t, 256> J2KCrToR{};
std::array<int32_t, 256> J2KCbToB{};
std::array<int32_t, 256> J2KCrToG{};
std::array<int32_t, 256> J2KCbToG{};

namespace {

// ---- Stream callbacks ----

// The caller's stream and where OpenJPEG's offset 0 lies in it.
struct TJ2KStreamIO {
    TStream* Stream = nullptr;
    int64_t Base = 0;
};

OPJ_SIZE_T J2KStreamRead(void* Buffer, OPJ_SIZE_T Count, void* Data) {
    auto* io = static_cast<TJ2KStreamIO*>(Data);
    try {
        const auto wanted = static_cast<int32_t>(std::min<OPJ_SIZE_T>(Count, INT32_MAX));
        const int32_t got = io->Stream->Read(Buffer, wanted);
        return got > 0 ? static_cast<OPJ_SIZE_T>(got) : StreamFailure;
    } catch (const std::exception&) {
        return StreamFailure;
    }
}

OPJ_SIZE_T J2KStreamWrite(void* Buffer, OPJ_SIZE_T Count, void* Data) {
    auto* io = static_cast<TJ2KStreamIO*>(Data);
    try {
        if (Count > INT32_MAX) return StreamFailure;
        const auto wanted = static_cast<int32_t>(Count);
        return io->Stream->Write(Buffer, wanted) == wanted ? Count : StreamFailure;
    } catch (const std::exception&) {
        return StreamFailure;
    }
}

// Moves the position Count bytes on; when reading, never past the end of the stream.
OPJ_OFF_T J2KStreamSkip(OPJ_OFF_T Count, void* Data, bool Reading) {
    auto* io = static_cast<TJ2KStreamIO*>(Data);
    try {
        const int64_t from = io->Stream->GetPosition();
        int64_t to = from + Count;
        if (Reading) to = std::clamp<int64_t>(to, io->Base, io->Stream->GetSize());
        io->Stream->SetPosition(to);
        return to - from == Count ? Count : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

OPJ_OFF_T J2KStreamReadSkip(OPJ_OFF_T Count, void* Data) {
    return J2KStreamSkip(Count, Data, true);
}

OPJ_OFF_T J2KStreamWriteSkip(OPJ_OFF_T Count, void* Data) {
    return J2KStreamSkip(Count, Data, false);
}

OPJ_BOOL J2KStreamSeek(OPJ_OFF_T Offset, void* Data) {
    auto* io = static_cast<TJ2KStreamIO*>(Data);
    try {
        return io->Stream->Seek(io->Base + Offset, soBeginning) == io->Base + Offset;
    } catch (const std::exception&) {
        return OPJ_FALSE;
    }
}

TOpjStream OpenStream(TJ2KStreamIO& IO, bool Reading) {
    TOpjStream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, Reading ? OPJ_TRUE : OPJ_FALSE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &IO, nullptr);
    opj_stream_set_seek_function(stream.get(), J2KStreamSeek);
    if (Reading) {
        opj_stream_set_read_function(stream.get(), J2KStreamRead);
        opj_stream_set_skip_function(stream.get(), J2KStreamReadSkip);
        opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(std::max<int64_t>(
                                                          IO.Stream->GetSize() - IO.Base, 0)));
    } else {
        opj_stream_set_write_function(stream.get(), J2KStreamWrite);
        opj_stream_set_skip_function(stream.get(), J2KStreamWriteSkip);
    }
    return stream;
}

// Reads Count bytes at the stream position and puts the position back.
bool PeekBytes(TStream& Stream, uint8_t* Buffer, int32_t Count) {
    const int32_t got = std::max(Stream.Read(Buffer, Count), 0);
    Stream.Seek(-got, soCurrent);
    return got == Count;
}

// ---- Reading ----

void SetReadParams(const TJ2KShape& Shape, int64_t Width, int64_t Height, TIOParamsVals& Params) {
    Params.BitsPerSample = Shape.BitsPerSample;
    Params.SamplesPerPixel = Shape.SamplesPerPixel;
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.FreePalette();
    Params.Width = Params.OriginalWidth = static_cast<int32_t>(Width);
    Params.Height = Params.OriginalHeight = static_cast<int32_t>(Height);
}

// ---- The codestream's counts, read before OpenJPEG ----

// OpenJPEG builds the coding parameters of every tile while it reads the main header, and as it
// decodes a tile it walks every packet the tile's coding style declares (layers x resolutions x
// components x precincts) and builds a record for every precinct and code-block, whatever the
// tile's data holds. A header of a few bytes declaring tens of thousands of tiles or quality
// layers would cost gigabytes or minutes before the first check of the adapter could run. The
// main header and every tile-part header are therefore read here first, and the codestream is
// refused unless its bytes can hold what they declare: a tile-part for every tile, a byte for
// every packet (a packet header is padded to whole bytes, so even an empty packet takes one),
// and the storage OpenJPEG needs within the load's budget.

// Every tile has at least one tile-part: its SOT marker segment (12 bytes) and SOD marker (2).
constexpr int64_t LeastTileBytes = 14;
// The packet iterator's steps (packets, and the positions of resolutions without precincts) a
// byte of codestream may cost. A real codestream spends a byte on each of its packets, so its
// steps stay near its packet count.
constexpr int64_t IteratorStepsPerByte = 16;
// The decoder's records of code-blocks and precinct bands cost memory and time whether or not
// a packet includes them: a codestream may declare this many whatever its size (a real encoder's
// 64 x 64 code-blocks stay far below it on any picture within the allocation floor), one more
// for each byte of its packet data, and one for each SamplesPerRecord samples its packet data
// pays for (the smallest code-blocks a coding style declares, 4 x 4, which precincts do not cut).
// A codestream of 2 x 2 precincts would otherwise cost half a kilobyte and microseconds for each
// byte of its empty packets. A record costs OpenJPEG about 300 bytes and a microsecond, as a coded
// byte of a lossless page in 4 x 4 code-blocks does; a photo in tiles of 32 x 32 with six
// resolutions, a record for each 32 samples, passes down to a quarter bit a sample, and a mostly
// white page of 12 megapixels lossless in 4 x 4 code-blocks (750,000 records in 390 KB) by its
// samples, whose records are stored and set up as they are. The samples pay for
// SampleRecordsPerPacketByte records a byte of packet data at most: the packet-header pass builds
// every record in the loading process before the picture is committed (some 30 bytes each), and
// 1 MiB of padding after empty packets, which pays for 400 megapixels until the pass finds that it
// codes nothing, would have it build 26 million. The records are counted against the packet data
// before the pass, which bounds its work, and again against the bytes of the packets that code
// something once it has followed them (RecordsPaid): padding after the last packet paid for the
// records of a picture whose coded bytes paid for its samples alone (7040 x 7040 grey in
// code-blocks of 4 x 4, 78 KB of packets and 930 KB of padding, took 10 s of processor time and
// 1.4 GB in its worker).
constexpr double FreeRecords = 1 << 18;
constexpr double SamplesPerRecord = 16;
constexpr double SampleRecordsPerPacketByte = 2;
// Estimates of OpenJPEG's own records, in bytes: the coding parameters of a tile and of each of
// its components, read with the main header; the decoder's record of a code-block and of a
// precinct band with its tag trees.
constexpr int64_t TileParameterBytes = 8192;
constexpr int64_t ComponentParameterBytes = 1280;
constexpr int64_t CodeBlockBytes = 256;
constexpr int64_t PrecinctBytes = 384;
// Work a byte of a tile's coding parameters costs: OpenJPEG allocates, clears and copies them for
// every tile as it reads the main header, whatever the tile holds, and sets each tile up again
// to decode it (60 to 70 microseconds for a tile of one component, so that the work floor takes
// about 14,000 such tiles).
constexpr int64_t TileSetupUnitsPerByte = 16;

constexpr uint16_t MarkerSOT = 0xFF90;
constexpr uint16_t MarkerSOD = 0xFF93;
constexpr uint16_t MarkerEOC = 0xFFD9;

bool ReadAt(TStream& Stream, int64_t Position, uint8_t* Buffer, int32_t Count) {
    Stream.SetPosition(Position);
    return Stream.Read(Buffer, Count) == Count;
}

int64_t CeilDiv(int64_t A, int64_t B) {
    return (A + B - 1) / B;
}

// A box of a JP2 file: its type and where its contents lie.
struct TJP2Box {
    uint32_t Type = 0;
    int64_t Contents = 0;
    int64_t End = 0;
};

constexpr uint32_t BoxJP2Header = 0x6A703268;  // "jp2h"
constexpr uint32_t BoxCodestream = 0x6A703263; // "jp2c"
constexpr uint32_t BoxPalette = 0x70636C72;    // "pclr"
constexpr uint32_t BoxChannels = 0x63646566;   // "cdef"
constexpr uint32_t BoxColour = 0x636F6C72;     // "colr"

// Reads the header of the box at At, which must end by Limit; false when it is damaged. A
// codestream box that states a length past Limit runs to Limit, as OpenJPEG reads it: writers
// have left such lengths on complete codestreams.
bool ReadBox(TStream& Stream, int64_t At, int64_t Limit, TJP2Box& Box) {
    uint8_t head[16];
    if (At > Limit - 8 || !ReadAt(Stream, At, head, 8)) return false;
    int64_t length = BigEndian32(head), header = 8;
    if (length == 1) {
        if (!ReadAt(Stream, At + 8, head + 8, 8)) return false;
        const uint64_t wide = uint64_t{BigEndian32(head + 8)} << 32 | BigEndian32(head + 12);
        if (wide > static_cast<uint64_t>(Limit - At)) return false;
        length = static_cast<int64_t>(wide);
        header = 16;
    } else if (length == 0) {
        length = Limit - At; // the last box runs to the end
    }
    const uint32_t type = BigEndian32(head + 4);
    if (type == BoxCodestream && length > Limit - At) length = Limit - At;
    if (length < header || length > Limit - At) return false;
    Box = {type, At + header, At + length};
    return true;
}

// Where the codestream lies: from Start to the end of the stream for a bare codestream, the
// contents of the first top-level "jp2c" box for a JP2 file.
struct TCodestreamPlace {
    int64_t Begin = -1;
    int64_t End = -1;
    // No palette or channel definitions: OpenJPEG's decode then holds the codestream's
    // components only (a palette expands them into as many as it has columns).
    bool Plain = true;
    // A palette box, and the most columns a palette box of the file has: OpenJPEG expands the
    // picture into as many components, four bytes a sample.
    bool Palette = false;
    int32_t PaletteColumns = 0;
};

// Work a step of the pre-passes over the codestream reports: reading a box header, a marker
// segment or a tile-part header (a read from the stream and a record kept).
constexpr int64_t HeaderStepUnits = 4096;

// Notes in Place what a palette or channel definition box means for the decode. False when the
// box cannot be read.
bool NoteChannelBox(TStream& Stream, const TJP2Box& Box, TCodestreamPlace& Place) {
    if (Box.Type == BoxPalette || Box.Type == BoxChannels) Place.Plain = false;
    if (Box.Type != BoxPalette) return true;
    Place.Palette = true;
    // The palette's entries (two bytes), then its columns.
    uint8_t columns = 0;
    if (!ReadAt(Stream, Box.Contents + 2, &columns, 1)) return false;
    Place.PaletteColumns = std::max<int32_t>(Place.PaletteColumns, columns);
    return true;
}

// Reads a JP2 header box into Place: whether it holds channel boxes. False when the load stops.
bool ReadJP2Header(TStream& Stream, const TJP2Box& Header, TCodestreamPlace& Place,
                   TVLProgressRecord& Progress) {
    TJP2Box box;
    for (int64_t at = Header.Contents; ReadBox(Stream, at, Header.End, box); at = box.End)
        if (Progress.Aborting(HeaderStepUnits) || !NoteChannelBox(Stream, box, Place)) return false;
    return true;
}

// Finds the codestream of a JP2 file, noting in Place the boxes the decode reads before it as
// OpenJPEG reads them: the boxes of every header box, and a palette, component mapping or channel
// definition box standing on its own after a header box (some writers place them there; OpenJPEG
// ignores them only before the first header box).
bool FindCodestream(TStream& Stream, int64_t Start, bool JP2, TCodestreamPlace& Place,
                    TVLProgressRecord& Progress) {
    const int64_t size = Stream.GetSize();
    if (!JP2) {
        Place = {Start, size, true};
        return true;
    }
    TJP2Box box;
    bool header = false;
    for (int64_t at = Start; ReadBox(Stream, at, size, box); at = box.End) {
        if (Progress.Aborting(HeaderStepUnits)) return false;
        if (box.Type == BoxJP2Header) {
            if (!ReadJP2Header(Stream, box, Place, Progress)) return false;
            header = true;
        } else if (header && !NoteChannelBox(Stream, box, Place)) {
            return false;
        }
        if (box.Type == BoxCodestream) {
            Place.Begin = box.Contents;
            Place.End = box.End;
            return true;
        }
    }
    return false;
}

// What a decode holds for each sample of the picture: OpenJPEG's picture of 32-bit samples,
// and for each sample of a tile the 32-bit samples of the tile it decodes (a picture of one tile
// holds both while OpenJPEG decodes it).
constexpr double PictureBytesPerSample = 4;
constexpr double TileBytesPerSample = 4;
// Beyond the storage floor, the most pixels a byte of packet data may declare, when the packet
// headers cannot be followed: a picture must be coded at 0.02 bit a pixel at least. Real pictures
// pass it with room: photos of 0.06 bit a pixel (a 10000 x 10000 photo of 750 KB) and grey pages
// of text coded at a two-hundredth of their size (0.04 bit a pixel); a few bytes of empty packets
// or of padding that declare a flat picture of gigapixels do not.
constexpr int64_t PixelsPerPacketByte = 400;
// The samples, of all components, a byte of the packets that code something pays for, once the
// packet-header pass has followed every header (TJ2KDeclared::CodedBytes: their headers, and the
// bytes of their bodies that differ from the byte before): empty packets, bytes after a
// tile-part's last packet and bytes of their segments that repeat the one before count for none
// there, so that the picture must be coded at 1/128 bit a sample in packets that give code-blocks
// passes (segments of zeros, or of 31 zeros and a varied byte, with as many bytes of varied
// padding after the packets for the packet bytes, paid for a 100-megapixel page in 249 KB when
// they were counted whole). Samples, not pixels: OpenJPEG decodes and
// holds every component, and components whose packets are all empty cost their samples too (16
// such components over a few coded tiles took gigabytes). opj_compress codes a page at 1:400 in
// tiles of 1024 x 1024 at 0.014 bit a pixel (its white tiles take far less than a four-hundredth:
// 60 megapixels in 107 KB) and at 0.02 in one tile, which the count of packet bytes left 800 bytes
// short.
constexpr int64_t SamplesPerCodedByte = 1024;

// The grid the SIZ marker segment declares, and what decoding it would store.
struct TSizSegment : TJ2KGrid {
    int64_t Width = 0, Height = 0;
    // Bytes of the bitmap and of what OpenJPEG holds while it decodes the picture.
    double Storage = 0;
    // Where the main header's marker segments after SIZ begin.
    int64_t NextMarker = 0;

    int64_t Tiles() const { return TilesAcross * TilesDown; }
    // The samples of all components.
    int64_t Samples() const {
        double samples = 0;
        for (const auto& [dx, dy] : Steps)
            samples += static_cast<double>(CeilDiv(X1, dx) - CeilDiv(X0, dx)) *
                       static_cast<double>(CeilDiv(Y1, dy) - CeilDiv(Y0, dy));
        return samples < 9e18 ? static_cast<int64_t>(samples) : std::numeric_limits<int64_t>::max();
    }
};

bool ReadSiz(TStream& Stream, int64_t At, TSizSegment& Siz) {
    // SOC, the SIZ marker and its length, Rsiz, eight sizes and offsets, Csiz.
    uint8_t b[42];
    if (!ReadAt(Stream, At, b, 42) || BigEndian16(b) != 0xFF4F || BigEndian16(b + 2) != 0xFF51)
        return false;
    Siz.X1 = BigEndian32(b + 8), Siz.Y1 = BigEndian32(b + 12);
    Siz.X0 = BigEndian32(b + 16), Siz.Y0 = BigEndian32(b + 20);
    Siz.TileWidth = BigEndian32(b + 24), Siz.TileHeight = BigEndian32(b + 28);
    Siz.TileX0 = BigEndian32(b + 32), Siz.TileY0 = BigEndian32(b + 36);
    const int32_t components = BigEndian16(b + 40);
    const int32_t length = BigEndian16(b + 4);
    if (length != 38 + 3 * components || components == 0 || Siz.X1 <= Siz.X0 || Siz.Y1 <= Siz.Y0 ||
        Siz.TileWidth == 0 || Siz.TileHeight == 0 || Siz.TileX0 > Siz.X0 || Siz.TileY0 > Siz.Y0 ||
        Siz.TileX0 + Siz.TileWidth <= Siz.X0 || Siz.TileY0 + Siz.TileHeight <= Siz.Y0)
        return false;
    std::vector<uint8_t> sampling(static_cast<size_t>(components) * 3);
    if (Stream.Read(sampling.data(), static_cast<int32_t>(sampling.size())) !=
        static_cast<int32_t>(sampling.size()))
        return false;
    Siz.Width = Siz.X1 - Siz.X0;
    Siz.Height = Siz.Y1 - Siz.Y0;
    Siz.TilesAcross = CeilDiv(Siz.X1 - Siz.TileX0, Siz.TileWidth);
    Siz.TilesDown = CeilDiv(Siz.Y1 - Siz.TileY0, Siz.TileHeight);
    // Sides of up to 2^32 make products beyond 64 bits: the storage is summed in floating point.
    Siz.Storage = static_cast<double>(PlannedBitmapBytes(Siz.Width, Siz.Height, vl24RGB, false));
    for (int32_t c = 0; c < components; ++c) {
        const int64_t dx = sampling[3 * c + 1], dy = sampling[3 * c + 2];
        if (dx == 0 || dy == 0) return false;
        Siz.Steps.emplace_back(dx, dy);
        const double tileShare = std::min(static_cast<double>(Siz.TileWidth) / Siz.Width, 1.0) *
                                 std::min(static_cast<double>(Siz.TileHeight) / Siz.Height, 1.0);
        Siz.Storage += std::ceil(static_cast<double>(Siz.Width) / dx) *
                       std::ceil(static_cast<double>(Siz.Height) / dy) *
                       (PictureBytesPerSample + TileBytesPerSample * tileShare);
    }
    Siz.NextMarker = At + 4 + length;
    return true;
}

// Reads the marker segment at At: its marker, and its body when it is a coding segment
// (ReadJ2KCodingSegment), into Coding, the main header's or (InTile) a tile's. Next is where the
// following marker starts. False when the segment is damaged.
bool ReadHeaderSegment(TStream& Stream, int64_t At, int64_t End, int32_t Components, bool InTile,
                       uint16_t& Marker, int64_t& Next, TJ2KCoding& Coding) {
    uint8_t head[4];
    if (At + 2 > End || !ReadAt(Stream, At, head, 2)) return false;
    Marker = BigEndian16(head);
    if (Marker == MarkerSOT || Marker == MarkerSOD || Marker == MarkerEOC) return true;
    if (At + 4 > End || Stream.Read(head + 2, 2) != 2 || head[0] != 0xFF) return false;
    const int32_t length = BigEndian16(head + 2);
    Next = At + 2 + length;
    if (length < 2 || Next > End) return false;
    // COD, COC, RGN, QCD, QCC, POC, PPM and PPT.
    if (Marker < 0xFF52 || Marker > 0xFF61 || (Marker > 0xFF53 && Marker < 0xFF5C)) return true;
    std::vector<uint8_t> body(static_cast<size_t>(length - 2));
    return Stream.Read(body.data(), length - 2) == length - 2 &&
           ReadJ2KCodingSegment(Marker, body.data(), body.size(), Components, InTile, Coding);
}

// What the codestream declares and holds.
struct TCodestream {
    TSizSegment Siz;
    // The main header's coding segments and those of the tile-part headers by tile index (tiles
    // without any keep the main header's).
    TJ2KHeaders Headers;
    int64_t Bytes = 0;
    // The packet data of the tile-parts: their bytes after the SOD markers, a run of one repeated
    // byte counted once (see CountPacketBytes).
    int64_t PacketBytes = 0;
    int64_t TileParts = 0;
    // The codestream ends before its tile-parts do: a tile-part runs past its end, or a tile has
    // none. A file cut short.
    bool Cut = false;
    // Where the bytes the decode is given end, when they end before the input does (-1 when they
    // do not): at the tile-part a cut codestream ends in before its data (in its header, or right
    // after its SOD marker), which holds nothing to decode and which OpenJPEG fails on whole; or
    // after the end marker of a whole one with bytes after it.
    int64_t DecodeEnd = -1;
    // Where the length of the tile-part a cut codestream ends in lies (-1 for none), and the bytes
    // the tile-part holds: OpenJPEG is given that length instead of the one declared, as it
    // allocates a tile-part's data as declared, and takes the last two bytes of one that runs to
    // the end for the end marker.
    int64_t CutPartLengthAt = -1;
    uint32_t CutPartLength = 0;
    // The storage committed for decoding it.
    int64_t Storage = 0;
    // What decoding it walks: its packets, its code-blocks as OpenJPEG makes them (counted with
    // room, each tile's resolutions cut by their precincts), and the code-blocks times the layers
    // of their tiles.
    double Packets = 0;
    double CodeBlocks = 0;
    double BlockLayers = 0;
    // OpenJPEG's records of code-blocks and precinct bands.
    double Records = 0;
    // The samples of every sub-band times the most coding passes a code-block of it can run.
    double PassSamples = 0;
    // The bytes of the packets that code something, once the packet-header pass followed every
    // header (TJ2KDeclared::CodedBytes); -1 before, or when it could not.
    int64_t CodedBytes = -1;
    // What decoding it holds beyond the tiles' parameters, committed with its pixels
    // (CommitPicture).
    int64_t PictureStorage = 0;
    // The coding passes the packet headers declare, each times the samples of its code-block
    // (PassSamples when the headers cannot be followed).
    double DeclaredPassSamples = 0;
};

// The bytes of the codestream that pay for its picture: once the headers are followed, those of
// the packets that code something, else its packet bytes. The coded bytes are held to the packet
// bytes too, which count a header's bytes as its body's, so that runs in headers (whose bytes the
// coded bytes count whole) pay for nothing either.
int64_t PayingBytes(const TCodestream& C) {
    return C.CodedBytes < 0 ? C.PacketBytes : std::min(C.CodedBytes, C.PacketBytes);
}

// The share of the picture its packet data pays for beyond the storage floor: once the headers
// are followed, SamplesPerCodedByte samples of all components for each of its paying bytes, else
// PixelsPerPacketByte pixels for each.
double PaidShare(const TCodestream& C) {
    const auto bytes = static_cast<double>(PayingBytes(C));
    if (C.CodedBytes < 0) {
        const double pixels = static_cast<double>(C.Siz.Width) * static_cast<double>(C.Siz.Height);
        return std::min(static_cast<double>(PixelsPerPacketByte) * bytes / std::max(pixels, 1.0),
                        1.0);
    }
    return std::min(static_cast<double>(SamplesPerCodedByte) * bytes /
                        std::max(static_cast<double>(C.Siz.Samples()), 1.0),
                    1.0);
}

// Whether the codestream's code-block and precinct band records stay within what its paying
// bytes pay for: FreeRecords, one for each byte, and one for each SamplesPerRecord samples they
// pay for, SampleRecordsPerPacketByte a byte at most.
bool RecordsPaid(const TCodestream& C) {
    const auto bytes = static_cast<double>(PayingBytes(C));
    const double paidSamples = static_cast<double>(C.Siz.Samples()) * PaidShare(C);
    return C.Records <=
           FreeRecords + bytes +
               std::min(paidSamples / SamplesPerRecord, SampleRecordsPerPacketByte * bytes);
}

// Bytes of packet data read at a time while they are counted.
constexpr int32_t PacketChunkBytes = 1 << 16;

// The bytes of packet data in [From, To) that can code anything: a byte that repeats the one
// before it is not counted. The arithmetic coder's output does not run, an empty packet is a
// single zero byte, and padding after a tile-part's last packet (which OpenJPEG skips) is a run,
// so zeros or any other byte repeated to fill a tile-part justify nothing. Each piece read is
// counted as its bytes of work at the look before the next piece; the last piece's bytes are left
// in Unpaid (0 on entry), for the caller's next look. -1 when the stream cannot be read or the
// load stops.
int64_t CountPacketBytes(TStream& Stream, int64_t From, int64_t To, std::vector<uint8_t>& Buffer,
                         TVLProgressRecord& Progress, int64_t& Unpaid) {
    int64_t counted = 0;
    int32_t previous = -1;
    Stream.SetPosition(From);
    for (int64_t at = From; at < To;) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(To - at, PacketChunkBytes));
        Buffer.resize(static_cast<size_t>(count));
        if ((Unpaid > 0 && Progress.Aborting(std::exchange(Unpaid, 0))) ||
            Stream.Read(Buffer.data(), count) != count)
            return -1;
        Unpaid = count;
        counted += Buffer[0] != previous ? 1 : 0;
        counted += ChangedBytes(Buffer.data(), Buffer.size());
        previous = Buffer.back();
        at += count;
    }
    return counted;
}

// The last bytes of a tile-part that runs to the end of the codestream, in which its end marker
// is looked for: bytes a writer or a transfer left after the marker (padding to a block, a line of
// text) push it back from the codestream's last two bytes. A codestream with more bytes than this
// after its end marker reads as one without the marker: its picture shows, with the flag.
constexpr int32_t TrailerWindowBytes = 1 << 16;

// Where the end marker after a tile-part's data, from Data to End, lies: the first pair of its
// bytes in the last TrailerWindowBytes. Packet data never holds that pair (a 0xFF in coded data
// is followed by a byte below 0x90), so the first one after the data is the marker, whatever
// follows it. -1 when there is none.
int64_t EndMarkerAt(TStream& Stream, int64_t Data, int64_t End, std::vector<uint8_t>& Buffer) {
    const int64_t from = std::max(Data, End - TrailerWindowBytes);
    Buffer.resize(static_cast<size_t>(End - from));
    if (!ReadAt(Stream, from, Buffer.data(), static_cast<int32_t>(Buffer.size()))) return -1;
    const uint8_t marker[2] = {0xFF, 0xD9};
    const auto found = std::search(Buffer.begin(), Buffer.end(), marker, marker + 2);
    return found == Buffer.end() ? -1 : from + (found - Buffer.begin());
}

// Reads the main header from after SIZ to the first tile-part, and the headers of the tile-parts
// one after another, counting each tile-part's packet bytes; false when a segment or a tile-part
// header is damaged, or the load stops. The flag and the budget are looked at once for each
// tile-part of packets of fewer than PacketChunkBytes: its step and the packet bytes of the one
// before are paid together.
bool ReadCodingStyles(TStream& Stream, int64_t End, TCodestream& C, TVLProgressRecord& Progress) {
    const auto components = static_cast<int32_t>(C.Siz.Steps.size());
    int64_t at = C.Siz.NextMarker;
    uint16_t marker = 0;
    std::vector<uint8_t> buffer;
    for (;;) {
        int64_t next = at;
        if (Progress.Aborting(HeaderStepUnits) ||
            !ReadHeaderSegment(Stream, at, End, components, false, marker, next, C.Headers.Main))
            return false;
        if (marker == MarkerSOT) break;
        if (marker == MarkerSOD || marker == MarkerEOC) return false;
        at = next;
    }
    // Each tile-part: SOT with its length (0: it runs to the end), then segments up to SOD. An
    // encoder writes the tile-parts of a tile one after another, and the tiles in order: the
    // styles of the tile before are taken again, else the tile is looked for from the end.
    int64_t lastTile = -1;
    TJ2KCoding* lastCoding = nullptr;
    int64_t unpaid = 0;
    bool toTheEnd = false;
    // The tile-part that reaches the end of the codestream, if any.
    int64_t lastPart = -1;
    // Where the end marker after a tile-part that runs to the end lies, if found.
    int64_t endMarker = -1;
    while (at + 12 <= End) {
        if (Progress.Aborting(HeaderStepUnits + std::exchange(unpaid, 0))) return false;
        uint8_t sot[12];
        if (!ReadAt(Stream, at, sot, 12) || BigEndian16(sot) != MarkerSOT) break;
        const int64_t tile = BigEndian16(sot + 4), length = BigEndian32(sot + 6);
        if (BigEndian16(sot + 2) != 10 || tile >= C.Siz.Tiles() ||
            (length != 0 && length < LeastTileBytes))
            return false;
        int64_t partEnd = length == 0 ? End : std::min(at + length, End);
        if (tile != lastTile) {
            lastCoding = &C.Headers.Tiles.try_emplace(C.Headers.Tiles.end(), tile)->second;
            lastTile = tile;
        }
        TJ2KCoding& coding = *lastCoding;
        // A tile-part that may be cut: the tile's styles before its header, which counts for
        // nothing if the codestream ends before its data.
        std::optional<TJ2KCoding> before;
        if (partEnd == End) before = coding;
        bool cutBeforeData = false;
        for (int64_t segment = at + 12;;) {
            int64_t next = segment;
            if (!ReadHeaderSegment(Stream, segment, partEnd, components, true, marker, next,
                                   coding)) {
                // A segment the end of the codestream cuts, not a damaged one.
                cutBeforeData = before && (segment + 4 > End || next > End);
                if (!cutBeforeData) return false;
                break;
            }
            if (marker == MarkerSOD) {
                // No byte after the marker: a tile-part that ends there as declared holds nothing
                // and costs only its header; one the codestream ends in is cut before its data.
                const int64_t data = segment + 2;
                cutBeforeData = data == End && (length == 0 || at + length > End);
                if (cutBeforeData) break;
                C.Headers.PartTiles.push_back(tile);
                // One that runs to the end holds the bytes before the end marker.
                if (length == 0) {
                    unpaid += std::min<int64_t>(End - data, TrailerWindowBytes);
                    endMarker = EndMarkerAt(Stream, data, End, buffer);
                    if (endMarker >= 0) partEnd = endMarker;
                }
                if (data == partEnd) break;
                ++C.TileParts;
                coding.Parts.emplace_back(data, partEnd);
                const int64_t packets =
                    CountPacketBytes(Stream, data, partEnd, buffer, Progress, unpaid);
                if (packets < 0) return false;
                C.PacketBytes += packets;
                break;
            }
            if (marker == MarkerSOT || marker == MarkerEOC || Progress.Aborting(HeaderStepUnits))
                return false;
            segment = next;
        }
        if (cutBeforeData) {
            coding = *before;
            C.Cut = true;
            C.DecodeEnd = at;
            return !Progress.Aborting(unpaid);
        }
        if (partEnd == End) lastPart = at;
        if (length == 0) {
            toTheEnd = true;
            break;
        }
        at += length;
    }
    // The end marker follows the last tile-part (the last two bytes of one that runs to the end,
    // unless it was found before them): without it the codestream was cut short, though its
    // tile-parts may all be whole. OpenJPEG takes a tile-part that runs to the end for all the
    // bytes but the last two, so it is given the codestream up to the marker found.
    uint8_t end[2];
    const int64_t endAt = !toTheEnd ? at : endMarker >= 0 ? endMarker : End - 2;
    if (toTheEnd && endMarker >= 0 && endMarker + 2 < End) C.DecodeEnd = endMarker + 2;
    if (endAt + 2 > End || !ReadAt(Stream, endAt, end, 2) || BigEndian16(end) != MarkerEOC) {
        C.Cut = true;
        if (lastPart >= 0) {
            C.CutPartLengthAt = lastPart + 6;
            C.CutPartLength = static_cast<uint32_t>(std::min<int64_t>(End - lastPart, UINT32_MAX));
        } else if (at < End && at + 12 > End) {
            // Cut in the SOT marker segment of the next tile-part.
            C.DecodeEnd = at;
        }
    }
    C.Cut = C.Cut || static_cast<int64_t>(C.Headers.Tiles.size()) < C.Siz.Tiles();
    return !Progress.Aborting(unpaid);
}

// The style of a component under Coding: its COC, else the COD, else Fallback.
const TJ2KStyle& StyleOf(const TJ2KCoding& Coding, int32_t Component, const TJ2KStyle& Fallback) {
    const auto found = Coding.ComponentStyles.find(Component);
    if (found != Coding.ComponentStyles.end()) return found->second;
    return Coding.Style ? *Coding.Style : Fallback;
}

// The coding style of a component of a tile: its tile-part COC, its tile-part COD, the main COC,
// the main COD, in that order.
const TJ2KStyle& TileStyle(const TCodestream& C, const TJ2KCoding* Tile, int32_t Component) {
    static const TJ2KStyle Default{};
    const TJ2KStyle& main = StyleOf(C.Headers.Main, Component, Default);
    return Tile == nullptr ? main : StyleOf(*Tile, Component, main);
}

// What OpenJPEG walks and builds for the codestream's tiles.
struct TTileCounts {
    // Packets, one byte each at least.
    double Packets = 0;
    // Steps of the packet iterator.
    double Steps = 0;
    double CodeBlocks = 0;
    // The code-blocks times the layers of their tile.
    double BlockLayers = 0;
    double PrecinctBands = 0;
    double PassSamples = 0;
    // Entries of the packet iterator's table of the packets it has seen (layers x components x
    // the most resolutions x the most precincts of a resolution).
    double IteratorEntries = 0;
};

// The code-blocks of 2^Exponent across a band spanning [B0, B1) along one axis: their grid starts
// at the band's origin, not at the tile's.
int64_t BlocksAlong(int64_t B0, int64_t B1, int32_t Exponent) {
    return B1 > B0 ? CeilDiv(B1, int64_t{1} << Exponent) - (B0 >> Exponent) : 0;
}

// Counts one resolution of a tile-component whose samples span [X0, X1) x [Y0, Y1).
void CountResolution(const TJ2KStyle& Style, int32_t Resolution, int64_t X0, int64_t Y0, int64_t X1,
                     int64_t Y1, double Layers, TTileCounts& Counts, double& Precincts) {
    const int32_t shift = Style.Levels - Resolution;
    const int64_t rx0 = CeilDiv(X0, int64_t{1} << shift), rx1 = CeilDiv(X1, int64_t{1} << shift);
    const int64_t ry0 = CeilDiv(Y0, int64_t{1} << shift), ry1 = CeilDiv(Y1, int64_t{1} << shift);
    Precincts = 0;
    if (rx1 > rx0 && ry1 > ry0) {
        const int32_t px = Style.Precincts[Resolution] & 0x0F;
        const int32_t py = Style.Precincts[Resolution] >> 4;
        Precincts = static_cast<double>(CeilDiv(rx1, int64_t{1} << px) - (rx0 >> px)) *
                    static_cast<double>(CeilDiv(ry1, int64_t{1} << py) - (ry0 >> py));
        // Code-blocks tile each band on a grid from the band's origin, never wider than the
        // band's share of a precinct (whose edges lie on that grid). The bands of a resolution
        // beyond the lowest (high-pass across, down, and both) lie half a step of their level
        // past the low-pass one.
        const int32_t bands = Resolution == 0 ? 1 : 3;
        const int32_t split = Resolution == 0 ? 0 : 1;
        const int32_t bx = std::max(std::min(Style.BlockX, px - split), 0);
        const int32_t by = std::max(std::min(Style.BlockY, py - split), 0);
        const int32_t level = shift + split;
        const int64_t half = level > 0 ? int64_t{1} << (level - 1) : 0;
        double blocks = 0;
        for (int32_t band = 0; band < bands; ++band) {
            const int64_t ox = split != 0 && band != 1 ? half : 0;
            const int64_t oy = split != 0 && band != 0 ? half : 0;
            blocks += static_cast<double>(BlocksAlong(CeilDiv(X0 - ox, int64_t{1} << level),
                                                      CeilDiv(X1 - ox, int64_t{1} << level), bx)) *
                      static_cast<double>(BlocksAlong(CeilDiv(Y0 - oy, int64_t{1} << level),
                                                      CeilDiv(Y1 - oy, int64_t{1} << level), by));
        }
        Counts.CodeBlocks += blocks;
        Counts.BlockLayers += blocks * Layers;
        Counts.PrecinctBands += bands * Precincts;
    }
    Counts.Packets += Layers * Precincts;
    Counts.Steps += Layers * std::max(Precincts, 1.0);
}

// OpenJPEG fails a code-block of more bit-planes than this.
constexpr int32_t MaxBitPlanes = 30;

// The most coding passes a code-block of sub-band Band (LL, then HL, LH and HH of each resolution)
// of a component can run in a tile: a cleanup pass on its first bit-plane and three passes on
// each other, whatever passes its packets declare. Its bit-planes are the guard bits and the
// band's exponent less one, more by a region-of-interest shift (OpenJPEG adds no band gain).
// Taken as the most any quantization segment that may apply gives (QCD and the component's QCC,
// of the main header and of the tile's), with the largest shift of any component's RGN, a band
// beyond a segment's list (as for quantization derived from LL) taking its largest exponent; the
// most there are without a segment.
int32_t MostPasses(const TCodestream& C, const TJ2KCoding* Tile, int32_t Component, size_t Band) {
    int32_t bits = -1;
    const auto take = [&](const TJ2KQuantization& Q) {
        const auto& e = Q.Exponents;
        const int32_t exponent = Band < e.size() ? e[Band] : *std::max_element(e.begin(), e.end());
        bits = std::max(bits, Q.Guard + exponent - 1);
    };
    int32_t shift = 0;
    for (const TJ2KCoding* coding : {&C.Headers.Main, Tile}) {
        if (coding == nullptr) continue;
        if (coding->Quantization) take(*coding->Quantization);
        const auto found = coding->ComponentQuantizations.find(Component);
        if (found != coding->ComponentQuantizations.end()) take(found->second);
        for (const auto& [component, roi] : coding->RoiShifts)
            shift = std::max(shift, roi);
    }
    bits = bits < 0 ? MaxBitPlanes : std::min(bits + shift, MaxBitPlanes);
    return bits > 0 ? 3 * bits - 2 : 0;
}

// The samples of each sub-band of a tile-component whose samples span [X0, X1) x [Y0, Y1) times
// the most passes a code-block of the band can run (the three bands of a resolution take the
// most of theirs).
double TierOnePassSamples(const TCodestream& C, const TJ2KCoding* Tile, int32_t Component,
                          const TJ2KStyle& Style, int64_t X0, int64_t Y0, int64_t X1, int64_t Y1) {
    double passSamples = 0, below = 0;
    for (int32_t r = 0; r <= Style.Levels; ++r) {
        const int64_t scale = int64_t{1} << (Style.Levels - r);
        const double samples = static_cast<double>(CeilDiv(X1, scale) - CeilDiv(X0, scale)) *
                               static_cast<double>(CeilDiv(Y1, scale) - CeilDiv(Y0, scale));
        const size_t first = r == 0 ? 0 : 3 * static_cast<size_t>(r) - 2;
        int32_t passes = 0;
        for (size_t band = first; band < first + (r == 0 ? 1 : 3); ++band)
            passes = std::max(passes, MostPasses(C, Tile, Component, band));
        passSamples += passes * (samples - below);
        below = samples;
    }
    return passSamples;
}

// Counts every tile, giving up once the steps pass Limit (so that the count itself stays within
// what the bytes allow) or the load stops; false then. A step of the count costs about as much
// as a unit of work of the packet iterator it counts. False too for a tile of more tile-parts
// holding bytes than packets: an encoder splits a tile's packets into tile-parts, each holding one
// at least, so the tile-parts beyond them hold bytes that code nothing, yet count as packet data
// and would justify a picture as large as packets of that many bytes could. A tile-part with no
// byte after its SOD marker (which a writer may leave) is not counted: it justifies nothing.
bool CountTiles(const TCodestream& C, double Limit, TTileCounts& Counts,
                TVLProgressRecord& Progress) {
    const TSizSegment& siz = C.Siz;
    const auto components = static_cast<int32_t>(siz.Steps.size());
    // The tiles with styles of their own, in the order of their indices.
    auto styled = C.Headers.Tiles.begin();
    for (int64_t tile = 0; tile < siz.Tiles(); ++tile) {
        const TJ2KCoding* coding = nullptr;
        if (styled != C.Headers.Tiles.end() && styled->first == tile) coding = &(styled++)->second;
        const double layers = coding != nullptr && coding->Layers
                                  ? *coding->Layers
                                  : C.Headers.Main.Layers.value_or(1);
        // Every component takes a step of each layer at least.
        const double before = Counts.Steps, packetsBefore = Counts.Packets;
        if (Counts.Steps + layers * components > Limit) return false;
        const int64_t across = tile % siz.TilesAcross, down = tile / siz.TilesAcross;
        const int64_t tx0 = std::max(siz.TileX0 + across * siz.TileWidth, siz.X0);
        const int64_t tx1 = std::min(siz.TileX0 + (across + 1) * siz.TileWidth, siz.X1);
        const int64_t ty0 = std::max(siz.TileY0 + down * siz.TileHeight, siz.Y0);
        const int64_t ty1 = std::min(siz.TileY0 + (down + 1) * siz.TileHeight, siz.Y1);
        double mostPrecincts = 1;
        int32_t mostResolutions = 1;
        for (int32_t c = 0; c < components; ++c) {
            const TJ2KStyle& style = TileStyle(C, coding, c);
            const auto [dx, dy] = siz.Steps[static_cast<size_t>(c)];
            mostResolutions = std::max(mostResolutions, style.Levels + 1);
            for (int32_t r = 0; r <= style.Levels; ++r) {
                double precincts = 0;
                CountResolution(style, r, CeilDiv(tx0, dx), CeilDiv(ty0, dy), CeilDiv(tx1, dx),
                                CeilDiv(ty1, dy), layers, Counts, precincts);
                mostPrecincts = std::max(mostPrecincts, precincts);
            }
            Counts.PassSamples +=
                TierOnePassSamples(C, coding, c, style, CeilDiv(tx0, dx), CeilDiv(ty0, dy),
                                   CeilDiv(tx1, dx), CeilDiv(ty1, dy));
            if (Counts.Steps > Limit) return false;
        }
        if (coding != nullptr && static_cast<double>(coding->Parts.size()) >
                                     std::max(Counts.Packets - packetsBefore, 1.0))
            return false;
        Counts.IteratorEntries += layers * components * mostResolutions * mostPrecincts;
        if (Progress.Aborting(static_cast<int64_t>(Counts.Steps - before) + components))
            return false;
    }
    return true;
}

// The coding parameters OpenJPEG builds for the codestream's tiles, in bytes.
int64_t TileParameterStorage(const TSizSegment& Siz) {
    return Siz.Tiles() *
           (TileParameterBytes + static_cast<int64_t>(Siz.Steps.size()) * ComponentParameterBytes);
}

// True when the codestream at Place can hold every tile and packet it declares, and its
// code-block and precinct records stay within what its packet data pays for; C.PictureStorage is
// then the storage decoding it needs (with the copy of the input the decode reads), which
// CommitPicture commits. OpenJPEG's parameters of every tile are committed first, before the
// tile-part headers are read, as flat storage against the codestream's bytes: a tile of a few
// bytes costs kilobytes whatever it holds, so beyond the floor tens of thousands of tiny tiles are
// refused at once. The records are paid for by the packet data as counted here, before the packet
// headers are read (PixelsPerPacketByte a byte; PayForDeclaredPasses counts them again). False too
// when the load stops.
bool PlausibleCodestream(TStream& Stream, const TCodestreamPlace& Place, TCodestream& C,
                         TVLProgressRecord& Progress) {
    C.Bytes = Place.End - Place.Begin;
    const bool read = ReadSiz(Stream, Place.Begin, C.Siz) &&
                      C.Siz.TilesAcross <= C.Bytes / LeastTileBytes / C.Siz.TilesDown &&
                      CommitFlatStorage(TileParameterStorage(C.Siz), C.Bytes) &&
                      ReadCodingStyles(Stream, Place.End, C, Progress);
    TTileCounts counts;
    const auto bytes = static_cast<double>(C.Bytes);
    if (!read || !CountTiles(C, bytes * IteratorStepsPerByte, counts, Progress) ||
        counts.Packets > bytes)
        return false;
    C.Records = counts.CodeBlocks + counts.PrecinctBands;
    if (!RecordsPaid(C)) return false;
    const double storage = C.Siz.Storage + counts.CodeBlocks * CodeBlockBytes +
                           counts.PrecinctBands * PrecinctBytes + counts.IteratorEntries * 2 +
                           static_cast<double>(Stream.GetSize());
    const auto saturated = [](double Bytes) {
        return Bytes < 9e18 ? static_cast<int64_t>(Bytes) : std::numeric_limits<int64_t>::max();
    };
    // The tiles' parameters are committed already, but held by the decode all the same.
    C.Storage = saturated(storage + static_cast<double>(TileParameterStorage(C.Siz)));
    C.PictureStorage = saturated(storage);
    C.Packets = counts.Packets;
    C.CodeBlocks = counts.CodeBlocks;
    C.BlockLayers = counts.BlockLayers;
    C.PassSamples = counts.PassSamples;
    return true;
}

// Commits the storage decoding the codestream needs: an empty packet covers all the code-blocks
// of its precinct, so a few bytes of packets can declare a large flat picture, and beyond the
// allocation floor the picture is held to what its packet data pays for (PaidShare);
// comments, padding or other boxes justify none of it.
bool CommitPicture(const TCodestream& C) {
    if (C.CodedBytes < 0)
        return CommitDeclaredSize(C.PictureStorage, SaturatedProduct(C.Siz.Width, C.Siz.Height),
                                  PixelsPerPacketByte, C.PacketBytes);
    return CommitDeclaredSize(C.PictureStorage, C.Siz.Samples(), SamplesPerCodedByte,
                              PayingBytes(C));
}

// ---- Decoding in a worker process ----

// OpenJPEG decodes a picture without a look at the abort flag, one tile can be the whole picture
// (seconds of work), and it allocates where the load's budget cannot see (the components a
// palette expands into, the parts of a padded tile). The decode (imaging/io/VLJ2KDecode.h)
// therefore runs in a worker process (platform/rtl/WorkerProcess.h), the program
// SV_J2K_WORKER_PROGRAM beside the program that loads (the build and the install put it there),
// started clean: it reads the file loaded (or a block the load read the input into, for a stream
// that is no file) into OpenJPEG's buffers, never mapping it, OpenJPEG decodes the whole picture in
// one call with its own threads, and the worker writes the bitmap's rows into its storage, shared
// with the load (or into a block shared with it). The load sleeps while it decodes, answering the
// flag, the deadline and the allowance at every look of the wait, and a stop ends the worker at
// once: no work and no memory of a stopped decode remain. The worker's memory and processor time
// are bounded from what the load committed. A decode shorter than a stop step runs in the load's
// own process.

// Time between two looks at the flag while the header of a parameters read is read.
constexpr auto WaitStep = std::chrono::milliseconds(10);
// The work a decoded sample counts: the bytes OpenJPEG writes for it, its 32-bit value in the
// tile and in the picture.
constexpr int64_t DecodeUnitsPerSample = 8;
// Rows copied into the bitmap between two looks at the flag.
constexpr int64_t FillRows = 256;
// A decode whose most cost (MostDecodeNanoseconds), estimated on one processor of an optimised
// build, stays within this many nanoseconds runs in the load's process: a stop waits for it no
// longer than for a step of any other reader, and starting a worker would cost more than such a
// small picture's decode. The estimate: some 70 ns a sample (those a palette expands into included:
// the inverse transform and OpenJPEG's copies), 250 ns a byte of packet data (the code-blocks'
// bit-planes: lossless noise costs its bytes, not its samples), half a microsecond a packet (its
// header read, empty or not), for each code-block as OpenJPEG makes them (the precincts of a
// resolution cut its bands into blocks smaller than the coding style's) 8 us and half a microsecond
// for each layer of its tile (its records, its set-up and a segment a layer: 4 x 4 blocks cost far
// more than their samples), 40 us for each component of a tile (its set-up and its own inverse
// transform: 2,304 tiles of 8 x 8 take a fifth of a second), and 4 ns for each sample of a
// code-block and each coding pass it can run (its bit-plane decoding: a code-block of 64 x 64 may
// declare 88 passes over a byte of data, which OpenJPEG runs at 3 to 4 ns a sample each, so that
// 724 x 724 samples of such blocks, 754 bytes, take a quarter of a second).
constexpr double InProcessNanoseconds = 50e6;
constexpr double DecodeNanosecondsPerSample = 70;
constexpr double DecodeNanosecondsPerPassSample = 4;
constexpr double DecodeNanosecondsPerPacketByte = 250;
constexpr double DecodeNanosecondsPerPacket = 500;
constexpr double DecodeNanosecondsPerCodeBlock = 8000;
constexpr double DecodeNanosecondsPerBlockLayer = 500;
constexpr double DecodeNanosecondsPerTileComponent = 40000;
// The worker's memory may grow by twice the storage the load committed for the decode (the
// bitmap's rows it writes, OpenJPEG's picture and tile, its records, the input) and this:
// OpenJPEG's code-block buffers, and a palette of a few columns expanding the picture's
// components. A palette of tens of columns over a large picture passes it and is refused.
constexpr int64_t WorkerMemorySlack = int64_t{128} << 20;
constexpr int64_t MaxWorkerStorage = int64_t{1} << 60;
// The worker's processor time on all its threads, in seconds: this, a microsecond a sample of the
// picture (OpenJPEG's decode takes some 70 ns a sample on one processor, several times that
// under the sanitizers) and ten a byte of the input.
constexpr int64_t WorkerBaseSeconds = 4;
constexpr double WorkerSecondsPerSample = 1e-6;
constexpr double WorkerSecondsPerByte = 1e-5;
// The worker's processor time is charged to the load's time at every wait step, and the load
// may use this many times the decode's estimated cost that its packet data pays for
// (PaidDecodeNanoseconds) beside its own allowance: what a machine pays for the decode varies
// with its load (a busy machine charges two or three times the time for the same decode), so it
// is no counted work, which must be the same on every machine.
constexpr double WorkerCpuPerEstimate = 4;
// Work the packet data allows beyond the floor: OpenJPEG's code-block decoding, and its inverse
// transform, which passes over every sample however few bits code it (some 70 ns a sample on one
// processor), so that a legitimate picture coded at a low rate decodes whole. A lossless page
// with code-blocks of 4 x 4 takes about a microsecond a coded byte (each of its hundreds of
// thousands of code-blocks is set up and decoded alone), more on a slow, loaded machine; a
// byte allows two.
constexpr int64_t WorkerUnitsPerPacketByte = 4096;
constexpr int64_t WorkerUnitsPerSample = 160;

// The coding passes the packet headers may declare, each counted over the samples of its
// code-block (OpenJPEG runs a pass over the whole code-block, 3 to 4 ns a sample, whatever bytes
// code it): a code-block of 64 x 64 may declare 88 passes over a byte of data, so that a grey
// picture of such blocks in 60 KB of packet data ran 5.6 s of processor time and loaded whole, one
// in 964 KB 80 s and a gigabyte before it was stopped. A legitimate picture declares up to 1.5
// passes a sample at a low rate (up to 260 a byte of its packet data: its samples pay for them)
// and 5 to 20 a sample lossless (up to 160 a byte) (opj_compress's photos and pages at 1:20 to
// 1:400, layered, tiled, lossless, in code-blocks of 4 x 4, and a lossless sawtooth of 8192 x
// 4096): the packet data pays for two for each sample it pays for and 256 for each of its
// bytes, beside a
// share of the floor's time (a quarter of a second), so that the passes of an input of 1 MiB
// cost some 1.3 s at most beside what its samples pay for.
constexpr double FreePassSamples = double{1 << 26};
constexpr double PassSamplesPerPaidSample = 2;
constexpr double PassSamplesPerPacketByte = 256;

// Tiles of fewer pixels decode on one thread: OpenJPEG's threads share out the code-blocks of
// a tile, and handing out a handful costs more than decoding them.
constexpr int64_t ThreadedTilePixels = int64_t{1} << 16;

// Code-blocks of fewer samples than 32 x 32 (the sum of their size's exponents) decode on one
// thread too: each is a job of OpenJPEG's threads, and handing out many small ones costs several
// times the processor time of decoding them on one thread, and more time as well.
constexpr int32_t ThreadedBlockExponents = 10;

// Whether a coding style of Coding (its COD's or a COC's) has code-blocks too small to share out.
bool SmallCodeBlocks(const TJ2KCoding& Coding) {
    const auto small = [](const TJ2KStyle& Style) {
        return Style.BlockX + Style.BlockY < ThreadedBlockExponents;
    };
    return (Coding.Style && small(*Coding.Style)) ||
           std::any_of(Coding.ComponentStyles.begin(), Coding.ComponentStyles.end(),
                       [&](const auto& Entry) { return small(Entry.second); });
}

// The figures a decode's estimated cost is made of: the samples it yields, the samples of its
// code-blocks times the coding passes they run, its bytes of packet data, its packets, the
// code-blocks it decodes and their contributions to its layers.
struct TDecodeFigures {
    double Samples = 0;
    double PassSamples = 0;
    double PacketBytes = 0;
    double Packets = 0;
    double CodeBlocks = 0;
    double BlockLayers = 0;
};

// The estimated cost, in nanoseconds on one processor, of decoding the codestream's tiles with
// Figures.
double DecodeNanoseconds(const TCodestream& C, const TDecodeFigures& Figures) {
    const double tileComponents =
        static_cast<double>(C.Siz.Tiles()) * static_cast<double>(C.Siz.Steps.size());
    return Figures.Samples * DecodeNanosecondsPerSample +
           Figures.PassSamples * DecodeNanosecondsPerPassSample +
           Figures.PacketBytes * DecodeNanosecondsPerPacketByte +
           Figures.Packets * DecodeNanosecondsPerPacket +
           Figures.CodeBlocks * DecodeNanosecondsPerCodeBlock +
           Figures.BlockLayers * DecodeNanosecondsPerBlockLayer +
           tileComponents * DecodeNanosecondsPerTileComponent;
}

// The most decoding the codestream into Samples may cost, whatever its packets hold: every packet,
// code-block and layer it declares, and every coding pass its code-blocks can run.
double MostDecodeNanoseconds(const TCodestream& C, double Samples) {
    return DecodeNanoseconds(C, {Samples, C.PassSamples, static_cast<double>(C.PacketBytes),
                                 C.Packets, C.CodeBlocks, C.BlockLayers});
}

// The coding passes, each times the samples of its code-block, that the packet data pays for:
// FreePassSamples, PassSamplesPerPaidSample for each sample it pays for and
// PassSamplesPerPacketByte for each of its bytes.
double PaidPassSamples(const TCodestream& C) {
    return FreePassSamples +
           PassSamplesPerPaidSample * static_cast<double>(C.Siz.Samples()) * PaidShare(C) +
           PassSamplesPerPacketByte * static_cast<double>(C.PacketBytes);
}

// The estimated cost of decoding the codestream into Samples that its packet data pays for, which
// the load's time may go past the floor's by (WorkerCpuPerEstimate times it). It counts what the
// bytes there can make OpenJPEG do, not what the headers declare:
// - the samples its packet data pays for (PaidShare);
// - the coding passes its packet headers declare, each over the samples of its code-block, no
//   more than PaidPassSamples (a codestream declaring more is refused before the decode);
// - the packets, no more than the codestream's bytes can hold, a byte each at least (a
//   codestream declaring more is refused before);
// - a code-block, and a code-block's contribution to a layer, for each byte of packet data at
//   most. OpenJPEG sets a code-block up and decodes it only once a packet includes it, and adds
//   a segment to it only for a layer whose packet gives it passes: both take bits of that
//   packet's header (inclusion, zero bit-planes, passes and a length, six bits at least), while
//   a code-block no packet includes, or an empty packet, costs a fraction of that (65,535 layers
//   of empty packets over 4,096 code-blocks decode in a tenth of a second). Counted as declared,
//   65,535 layers of empty packets after one layer of such costly blocks (85 KB) allowed the
//   decode minutes, and it loaded whole.
double PaidDecodeNanoseconds(const TCodestream& C, int64_t Samples) {
    const auto bytes = static_cast<double>(C.PacketBytes);
    return DecodeNanoseconds(C,
                             {static_cast<double>(Samples) * PaidShare(C),
                              std::min(C.DeclaredPassSamples, PaidPassSamples(C)), bytes, C.Packets,
                              std::min(C.CodeBlocks, bytes), std::min(C.BlockLayers, bytes)});
}

// The threads OpenJPEG decodes with: the library's thread count setting, which by default is
// one per processor the loading thread may keep busy (its affinity, within the process's
// processor limit), as for the library's pool: more would only take turns. The worker, and so
// OpenJPEG's threads, inherit the loading thread's affinity.
int32_t DecodeThreads(const TCodestream& C) {
    const TSizSegment& siz = C.Siz;
    if (std::min(siz.TileWidth, siz.Width) * std::min(siz.TileHeight, siz.Height) <
            ThreadedTilePixels ||
        SmallCodeBlocks(C.Headers.Main) ||
        std::any_of(C.Headers.Tiles.begin(), C.Headers.Tiles.end(),
                    [](const auto& Tile) { return SmallCodeBlocks(Tile.second); }))
        return 1;
    return VLThreadCount > 0 ? VLThreadCount : GetUsableProcessorCount();
}

// Bytes of the input copied between two looks at the flag.
constexpr int64_t InputPiece = int64_t{1} << 20;

// An input to decode of at most this many bytes is read whole in one read before its boxes and
// headers, which are then read from memory: their tens of small reads and seeks of a file cost
// more than a small picture's decode, and a read this long costs no more than they do. A larger
// input's decode dwarfs them.
constexpr int64_t WholeInputBytes = int64_t{64} << 10;

// Bytes a TWindowStream reads from its source at a time.
constexpr int64_t WindowBytes = int64_t{64} << 10;

// Reads a larger input's boxes and headers: the source is read forward in windows of WindowBytes
// and the small reads and seeks of the headers are answered from the window held, so the system
// calls of a pass over the headers grow with the bytes passed, not with the tile-parts (tens of
// thousands in a file of a few megabytes, each a few reads and seeks of the file). Its size is
// the source's when it was made: no window reaches past it, and a source that has shrunk since
// gives short windows, so a header read beyond its new end fails. It writes nothing.
class TWindowStream : public TStream {
public:
    explicit TWindowStream(TStream& Source)
        : FSource(Source), FSize(Source.GetSize()), FPosition(Source.GetPosition()),
          FWindow(static_cast<size_t>(WindowBytes)) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        auto* to = static_cast<uint8_t*>(Buffer);
        int32_t done = 0;
        while (done < Count && FPosition < FSize) {
            if (FPosition < FWindowAt || FPosition >= FWindowAt + FWindowBytes) Fill();
            const int64_t held = FWindowAt + FWindowBytes - FPosition;
            if (held <= 0) break;
            const auto count = static_cast<int32_t>(std::min<int64_t>(Count - done, held));
            std::memcpy(to + done, FWindow.data() + (FPosition - FWindowAt),
                        static_cast<size_t>(count));
            done += count;
            FPosition += count;
        }
        return done;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        const int64_t from = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : FSize;
        FPosition = std::max<int64_t>(from + Offset, 0);
        return FPosition;
    }
    int64_t GetSize() override { return FSize; }

private:
    // Reads the window that starts at the position; the source is sought only when it does not
    // stand there already.
    void Fill() {
        if (FSourceAt != FPosition) FSource.SetPosition(FPosition);
        FWindowAt = FPosition;
        FWindowBytes = ReadUpTo(FSource, FWindow.data(), std::min(WindowBytes, FSize - FPosition));
        FSourceAt = FWindowAt + FWindowBytes;
    }
    TStream& FSource;
    const int64_t FSize;
    int64_t FPosition;
    int64_t FSourceAt = -1;
    std::vector<uint8_t> FWindow;
    int64_t FWindowAt = 0, FWindowBytes = 0;
};

// Reads Size bytes from Start into To, a piece at a time, each piece counted as its bytes of work:
// a large file, or one on a slow drive, takes seconds to read, and the flag and the deadline are
// answered after the piece being read. False when the stream ends early or the load stopped.
bool ReadPieces(TStream& Stream, int64_t Start, uint8_t* To, int64_t Size,
                TVLProgressRecord& Progress) {
    Stream.SetPosition(Start);
    for (int64_t at = 0; at < Size;) {
        const int64_t count = std::min(Size - at, InputPiece);
        if (ReadUpTo(Stream, To + at, count) != count || Progress.Aborting(count)) return false;
        at += count;
    }
    return true;
}

// What a read needs besides the stream: where the data starts and what it declares; and where it
// came from when it was read whole (Whole, Stream then reading it from Start 0): the caller's
// stream (Origin) and the data's start in it.
struct TJ2KSource {
    TStream& Stream;
    int64_t Start = 0;
    bool JP2 = false;
    TCodestreamPlace Place;
    TCodestream Codestream;
    TStream& Origin;
    int64_t OriginStart = 0;
    const uint8_t* Whole = nullptr;
};

// The input a worker reads: the file the caller's stream reads, where it is a regular file that
// holds the data (nothing is copied here: the worker reads the file), else a block shared with it
// that the bytes are copied into (the pages are taken as the pieces come, so that no pass over the
// whole of it runs before the first look). Nil Copy and a negative Handle when the bytes cannot be
// had.
struct TJ2KWorkerInput {
    std::unique_ptr<TSharedBlock> Copy;
    int Handle = -1;
    int64_t At = 0, Bytes = 0;
};

TJ2KWorkerInput WorkerInput(const TJ2KSource& Source, TVLProgressRecord& Progress) {
    TJ2KWorkerInput input;
    input.Bytes = Source.Stream.GetSize() - Source.Start;
    if (input.Bytes <= 0) return input;
    const auto* file = dynamic_cast<const THandleStream*>(&Source.Origin);
    if (file != nullptr && Source.OriginStart >= 0 &&
        MappableFileBytes(file->Handle()) >= Source.OriginStart + input.Bytes) {
        input.Handle = file->Handle();
        input.At = Source.OriginStart;
        // The stream stands after the data, as a read of it leaves it.
        Source.Origin.SetPosition(Source.OriginStart + input.Bytes);
        return input;
    }
    auto copy = std::make_unique<TSharedBlock>(static_cast<size_t>(input.Bytes));
    if (copy->Data() == nullptr) return input;
    if (Source.Whole != nullptr)
        std::memcpy(copy->Data(), Source.Whole, static_cast<size_t>(input.Bytes));
    else if (!ReadPieces(Source.Stream, Source.Start, copy->Data(), input.Bytes, Progress))
        return input;
    input.Handle = copy->Handle();
    input.Copy = std::move(copy);
    return input;
}

// Allocates the bitmap for a decoded picture of Shape, for a caller that writes every row.
bool StartPicture(const TJ2KShape& Shape, const TSizSegment& Siz, TVLBitmap& Bitmap,
                  TIOParamsVals& Params) {
    if (!Bitmap.AllocateForOverwrite(static_cast<int32_t>(Siz.Width),
                                     static_cast<int32_t>(Siz.Height),
                                     Shape.Bilevel != 0 ? vl1g : vl24RGB))
        return false;
    if (Shape.Alpha != 0)
        Bitmap.GetAlphaChannel()->Full = false;
    else if (Bitmap.HasAlphaChannel())
        Bitmap.RemoveAlphaChannel(false, 0);
    SetReadParams(Shape, Siz.Width, Siz.Height, Params);
    return true;
}

// The first row of a bitmap's storage and the distance to the next.
TJ2KRows RowsOf(TVLBitmap& Bitmap) {
    uint8_t* first = Bitmap.GetScanline(0);
    return {first, Bitmap.GetHeight() > 1 ? Bitmap.GetScanline(1) - first : 0, nullptr, 0};
}

// Whether the bitmap's rows lie in one block of memory, a step apart, that a decode can write in
// place: one shared with workers when Shared.
bool RowsInOneBlock(const TVLBitmap& Bitmap, bool Shared) {
    return Shared ? Bitmap.HoldsSharedStorage()
                  : Bitmap.GetLocation() == TVLLocation::vlMemory &&
                        Bitmap.GetFragmentCount() == 0 && !Bitmap.IsEmpty();
}

// Sets Bitmap up for a decode to write its rows in place, and Alpha for its opacity, when their
// storage can be shared with the worker (Shared) or lies in one block of this process, and the
// header foretells the picture's shape: without a palette, a 24-bit picture, with opacity for two
// or four components or, with channel definitions, for two or more. The rows to write, or none.
// A picture of another shape is written into the decode's block instead.
TJ2KRows PrepareInPlace(const TJ2KSource& Source, bool Shared, TVLBitmap& Bitmap,
                        std::unique_ptr<TVLBitmap>& Alpha) {
    const TSizSegment& siz = Source.Codestream.Siz;
    if (Source.Place.Palette) return {};
    const auto width = static_cast<int32_t>(siz.Width), height = static_cast<int32_t>(siz.Height);
    if (!Bitmap.AllocateForOverwrite(width, height, vl24RGB, Shared) ||
        !RowsInOneBlock(Bitmap, Shared))
        return {};
    TJ2KRows rows = RowsOf(Bitmap);
    const size_t components = siz.Steps.size();
    if (components == 2 || components == 4 || (!Source.Place.Plain && components > 2)) {
        Alpha = std::make_unique<TVLBitmap>();
        Alpha->IsAlpha = true;
        Alpha->MinFileSize = Bitmap.MinFileSize;
        if (!Alpha->AllocateForOverwrite(width, height, vl8g, Shared) ||
            !RowsInOneBlock(*Alpha, Shared))
            return {};
        const TJ2KRows opacity = RowsOf(*Alpha);
        rows.Alpha = opacity.Pixels;
        rows.AlphaStep = opacity.PixelStep;
    }
    return rows;
}

// Reads the coding passes the packet headers declare into the codestream's DeclaredPassSamples,
// and the bytes of its packets that code something into its CodedBytes: its headers, and the
// bodies of the packets that code something, through the stream. Headers that cannot be followed are taken to declare every pass their code-blocks
// can run: counting only the passes before such a header let a code-block declaring more zero
// bit-planes than any sample has, which OpenJPEG decodes, hide the costly blocks after it (a grey
// picture of 11264 x 11264 in 516 KB loaded whole after 38 s of processor time). False when the
// load stops, when the passes cost more than the packet data pays for (PaidPassSamples): the
// decode would run them all, or when the records cost more than the bytes that code something pay
// for (RecordsPaid).
bool PayForDeclaredPasses(TJ2KSource& Source, TVLProgressRecord& Progress) {
    TCodestream& c = Source.Codestream;
    TJ2KDeclared declared;
    if (!ReadJ2KPacketHeaders(
            [&](int64_t At, uint8_t* To, int64_t Count) {
                Source.Stream.SetPosition(At);
                return ReadUpTo(Source.Stream, To, Count);
            },
            Source.Place.End, c.Siz, c.Headers,
            [&](int64_t Units) { return !Progress.Aborting(Units); }, declared))
        return false;
    c.DeclaredPassSamples = declared.Read ? declared.PassSamples : c.PassSamples;
    c.CodedBytes = declared.Read ? declared.CodedBytes : -1;
    return c.DeclaredPassSamples <= PaidPassSamples(c) && RecordsPaid(c);
}

// Decodes the picture (in a worker, or here when it is shorter than a stop step) into the bitmap's
// own storage where it can be shared with the worker (or where it lies in one block, here), else
// into a block shared with the worker (a block of this process's memory here) whose rows are then
// copied into Bitmap in bands of FillRows rows, looking at the flag between them (a stop keeps
// the rows copied and clears the others). A decode here shares nothing: it reads the input from
// memory (read whole, else in pieces) and writes ordinary memory, as OpenJPEG's users do. False
// when the data cannot be read or the load stopped before the picture was whole; the bitmap is then
// empty.
bool DecodeAndFill(TJ2KSource& Source, int64_t Storage, TVLBitmap& Bitmap, TIOParamsVals& Params,
                   TVLProgressRecord& Progress) {
    const TSizSegment& siz = Source.Codestream.Siz;
    // A palette's expansion: the components OpenJPEG makes of its columns (four bytes a sample
    // each).
    const int64_t expanded = siz.Width * siz.Height * Source.Place.PaletteColumns;
    const int64_t samples = siz.Samples() + expanded;
    const bool inProcess = MostDecodeNanoseconds(Source.Codestream, static_cast<double>(samples)) <=
                               InProcessNanoseconds ||
                           WorkersRunInProcess();
    // The input: here, the bytes read whole, else read now; for a worker, its file or a copy.
    std::unique_ptr<uint8_t[]> read;
    const uint8_t* bytes = Source.Whole;
    TJ2KWorkerInput input;
    if (inProcess && bytes == nullptr) {
        input.Bytes = Source.Stream.GetSize() - Source.Start;
        if (input.Bytes <= 0) return false;
        read.reset(new (std::nothrow) uint8_t[static_cast<size_t>(input.Bytes)]);
        if (!read || !ReadPieces(Source.Stream, Source.Start, read.get(), input.Bytes, Progress))
            return false;
        bytes = read.get();
    } else if (inProcess) {
        input.Bytes = Source.Stream.GetSize() - Source.Start;
    } else {
        input = WorkerInput(Source, Progress);
        if (input.Handle < 0) return false;
    }
    std::unique_ptr<TVLBitmap> alphaInPlace;
    const TJ2KRows inPlace = PrepareInPlace(Source, !inProcess, Bitmap, alphaInPlace);
    const auto fail = [&] {
        Bitmap.FreeImageKeepingStorage();
        return false;
    };
    // What the decode made and the rows it did not write in place: a worker's block, whose rows
    // take no memory unless the decode writes them, or memory of this process taken when the
    // decode asks for it.
    const size_t blockBytes =
        AlphaAt(siz.Width, siz.Height) + static_cast<size_t>(siz.Width * siz.Height);
    std::unique_ptr<TSharedBlock> shared;
    std::unique_ptr<uint8_t[]> own;
    if (!inProcess) {
        shared = std::make_unique<TSharedBlock>(blockBytes);
        if (shared->Data() == nullptr) return fail();
    }
    TJ2KJob job;
    job.X0 = siz.X0;
    job.Y0 = siz.Y0;
    job.X1 = siz.X1;
    job.Y1 = siz.Y1;
    job.InputAt = input.At;
    job.InputBytes = input.Bytes;
    job.JP2 = Source.JP2 ? 1 : 0;
    job.Partial = Source.Codestream.Cut ? 1 : 0;
    // A cut codestream is decoded from the bytes it holds.
    const TCodestream& codestream = Source.Codestream;
    if (codestream.DecodeEnd >= 0)
        job.InputBytes = std::min(job.InputBytes, codestream.DecodeEnd - Source.Start);
    if (codestream.CutPartLengthAt >= 0) {
        job.CutPartLengthAt = codestream.CutPartLengthAt - Source.Start;
        job.CutPartLength = codestream.CutPartLength;
    }
    job.Threads = DecodeThreads(Source.Codestream);
    job.PixelStep = inPlace.PixelStep;
    job.AlphaStep = inPlace.AlphaStep;
    std::copy(J2KCrToR.begin(), J2KCrToR.end(), job.Ycc.CrToR.begin());
    std::copy(J2KCbToB.begin(), J2KCbToB.end(), job.Ycc.CbToB.begin());
    std::copy(J2KCrToG.begin(), J2KCrToG.end(), job.Ycc.CrToG.begin());
    std::copy(J2KCbToG.begin(), J2KCbToG.end(), job.Ycc.CbToG.begin());
    // The palette's expansion, committed as flat storage against the packet data before any
    // decode starts, so that a file that cannot pay for it is refused before the worker exists.
    const auto expansion =
        static_cast<int64_t>(static_cast<double>(expanded) * PictureBytesPerSample);
    if (expanded > 0 && !CommitFlatStorage(expansion, Source.Codestream.PacketBytes)) return fail();
    if (inProcess) {
        // On the loading thread alone, whose processor clock the load's time backstop reads:
        // threads of OpenJPEG's own would spend time no clock of the load sees, for a decode too
        // short to gain from them.
        job.Threads = 1;
        if (DecodeRows(job, {bytes, -1}, inPlace, [&](size_t Bytes) {
                if (Bytes <= blockBytes) own.reset(new (std::nothrow) uint8_t[Bytes]);
                return own.get();
            }) != 0)
            return fail();
    } else {
        // The storage committed for the decode, the palette's expansion included.
        const int64_t committed = std::min(Storage, MaxWorkerStorage) + expansion;
        // The worker is given the block, the input and the memory files of the bitmap's rows,
        // where it finds them at the offsets of the job.
        std::vector<int> handles{shared->Handle(), input.Handle};
        for (const auto& [rows, at] :
             {std::pair{inPlace.Pixels, &job.PixelsAt}, std::pair{inPlace.Alpha, &job.AlphaAt}}) {
            size_t offset = 0;
            const int handle = rows != nullptr ? SharedMemoryHandle(rows, offset) : -1;
            if (handle < 0) break;
            handles.push_back(handle);
            *at = static_cast<int64_t>(offset);
        }
        std::memcpy(shared->Data() + JobAt, &job, sizeof(job));
        TWorkerLimits limits;
        limits.MemoryBytes = 2 * committed + WorkerMemorySlack;
        limits.CommittedBytes = committed + WorkerMemorySlack;
        // OpenJPEG's picture, which every decode holds whole.
        limits.HeapBytes =
            static_cast<int64_t>(static_cast<double>(samples) * PictureBytesPerSample);
        limits.Threads = job.Threads;
        // The bitmap's files, which the worker writes through the system's copy and never maps,
        // and the block's rows, which it maps only when the rows cannot go there.
        if (handles.size() > 2) limits.UnmappedBytes = static_cast<int64_t>(blockBytes - RowsAt);
        for (size_t i = 2; i < handles.size(); ++i)
            limits.UnmappedBytes += std::max<int64_t>(MappableFileBytes(handles[i]), 0);
        limits.ProcessorSeconds =
            WorkerBaseSeconds +
            static_cast<int64_t>(static_cast<double>(samples) * WorkerSecondsPerSample +
                                 static_cast<double>(job.InputBytes) * WorkerSecondsPerByte);
        const int64_t packets = std::max<int64_t>(Source.Codestream.PacketBytes, 1);
        if (CurrentLoadBudget() != nullptr)
            CurrentLoadBudget()->AllowWork(
                packets, WorkerUnitsPerPacketByte +
                             CeilDiv(SaturatedProduct(samples, WorkerUnitsPerSample), packets));
        if (CurrentLoadBudget() != nullptr)
            CurrentLoadBudget()->AllowExternalCpu(static_cast<int64_t>(
                PaidDecodeNanoseconds(Source.Codestream, samples) * WorkerCpuPerEstimate));
        // The worker's time and memory are the load's: its processor time is charged to the
        // load's time at each of its reports, and its resident memory beyond the storage
        // committed for the decode (and OpenJPEG's buffers) is committed as it grows, as flat
        // storage against the packet data.
        int64_t charged = 0, held = committed + WorkerMemorySlack;
        const TWorkerOutcome outcome =
            RunWorker(SV_J2K_WORKER_PROGRAM, handles, limits, [&](const TWorkerUsage& Usage) {
                ChargeLoadCpu((Usage.ProcessorMicroseconds - charged) * 1000);
                charged = std::max(charged, Usage.ProcessorMicroseconds);
                if (Usage.ResidentGrowth > held) {
                    if (!CommitFlatStorage(Usage.ResidentGrowth - held, packets)) return true;
                    held = Usage.ResidentGrowth;
                }
                return Progress.Aborting();
            });
        if (outcome.End != TWorkerEnd::Finished) return fail();
    }
    const uint8_t* block = shared ? shared->Data() : own.get();
    TJ2KMade made;
    std::memcpy(&made, block, sizeof(made));
    // A codestream decoded a second time, as a cut one, counts both decodes, and the load ends
    // with the flag.
    if (Progress.Aborting(samples * DecodeUnitsPerSample * (made.Cut != 0 ? 2 : 1))) return fail();
    if (made.Cut != 0) Source.Codestream.Cut = true;
    const TJ2KShape& shape = made.Shape;
    if (made.InPlace != 0) {
        // The worker wrote every row in place.
        Bitmap.ClearOldRowsFrom(siz.Height);
        Bitmap.AttachAlphaChannel(std::move(alphaInPlace));
        if (shape.Alpha != 0) Bitmap.GetAlphaChannel()->Full = false;
        SetReadParams(shape, siz.Width, siz.Height, Params);
        Progress.ReportPercent(100);
        return true;
    }
    if (!StartPicture(shape, siz, Bitmap, Params)) return fail();
    const size_t rowBytes = RowBytes(shape, siz.Width);
    const uint8_t* rows = block + RowsAt;
    TVLBitmap* mask = shape.Alpha != 0 ? Bitmap.GetAlphaChannel() : nullptr;
    const uint8_t* alpha = mask != nullptr ? block + AlphaAt(siz.Width, siz.Height) : nullptr;
    const auto width = static_cast<size_t>(siz.Width);
    for (int32_t top = 0; top < siz.Height; top += FillRows) {
        const auto bottom = static_cast<int32_t>(std::min<int64_t>(top + FillRows, siz.Height));
        const size_t band = static_cast<size_t>(bottom - top);
        const size_t rowsFrom = RowsAt + static_cast<size_t>(top) * rowBytes;
        const size_t alphaFrom = AlphaAt(siz.Width, siz.Height) + static_cast<size_t>(top) * width;
        if (shared) {
            shared->Prepare(rowsFrom, band * rowBytes, false);
            if (mask != nullptr) shared->Prepare(alphaFrom, band * width, false);
        }
        for (int32_t y = top; y < bottom; ++y) {
            std::memcpy(Bitmap.GetScanline(y), rows + static_cast<size_t>(y) * rowBytes, rowBytes);
            if (mask != nullptr)
                std::memcpy(mask->GetScanline(y), alpha + static_cast<size_t>(y) * width, width);
        }
        // The copied rows' pages go back at once: the load never holds the picture twice over.
        if (shared) {
            shared->Release(rowsFrom, band * rowBytes);
            if (mask != nullptr) shared->Release(alphaFrom, band * width);
        }
        Progress.ReportPercent(
            static_cast<int32_t>(Trunc(bottom * 100.0 / static_cast<double>(siz.Height))));
        if (Progress.Aborting(static_cast<int64_t>(bottom - top) * siz.Width)) {
            Bitmap.ClearOldRowsFrom(bottom);
            break;
        }
    }
    // Every row is written or cleared: the storage holds nothing of an earlier picture.
    Bitmap.ClearOldRowsFrom(siz.Height);
    return true;
}

// The header a parameters read takes from OpenJPEG, read on a helper thread: OpenJPEG sets every
// tile up as it reads the main header, out of reach of the flag (a second for 20,000 tiles). The
// helper reads the caller's stream under Lock until the read stops; from then on its reads fail,
// so a stopped read returns at once and leaves the helper to end alone, never touching the stream
// again.
struct TJ2KHeaderRead {
    TJ2KStreamIO IO;
    bool JP2 = false;
    std::mutex Lock;
    std::condition_variable Changed;
    // Under Lock: the read has stopped; the helper has ended, with the header (nil when it could
    // not be read).
    bool Stopped = false;
    bool Done = false;
    TOpjImage Header;
};

OPJ_SIZE_T HeaderRead(void* Buffer, OPJ_SIZE_T Count, void* Data) {
    auto* job = static_cast<TJ2KHeaderRead*>(Data);
    std::lock_guard lock(job->Lock);
    return job->Stopped ? StreamFailure : J2KStreamRead(Buffer, Count, &job->IO);
}

OPJ_OFF_T HeaderSkip(OPJ_OFF_T Count, void* Data) {
    auto* job = static_cast<TJ2KHeaderRead*>(Data);
    std::lock_guard lock(job->Lock);
    return job->Stopped ? -1 : J2KStreamReadSkip(Count, &job->IO);
}

OPJ_BOOL HeaderSeek(OPJ_OFF_T Offset, void* Data) {
    auto* job = static_cast<TJ2KHeaderRead*>(Data);
    std::lock_guard lock(job->Lock);
    return job->Stopped ? OPJ_FALSE : J2KStreamSeek(Offset, &job->IO);
}

// OpenJPEG's header of the job's stream, read through the job; nil when it cannot be read.
TOpjImage ReadHeader(TJ2KHeaderRead& Job, OPJ_UINT64 Length) {
    const TOpjStream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    const TOpjCodec codec(opj_create_decompress(Job.JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec) return nullptr;
    opj_stream_set_user_data(stream.get(), &Job, nullptr);
    opj_stream_set_read_function(stream.get(), HeaderRead);
    opj_stream_set_skip_function(stream.get(), HeaderSkip);
    opj_stream_set_seek_function(stream.get(), HeaderSeek);
    opj_stream_set_user_data_length(stream.get(), Length);
    bool failed = false;
    SetHandlers(codec.get(), failed);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* header = nullptr;
    const bool read = opj_setup_decoder(codec.get(), &parameters) &&
                      opj_read_header(stream.get(), codec.get(), &header);
    TOpjImage image(header);
    if (!read || failed) return nullptr;
    return image;
}

// The header of the caller's stream at Start, read on a helper thread while the caller waits and
// answers the flag every WaitStep; nil when it cannot be read or the load stops.
TOpjImage AwaitHeader(TStream& Stream, int64_t Start, bool JP2, TVLProgressRecord& Progress) {
    auto job = std::make_shared<TJ2KHeaderRead>();
    job->IO = {&Stream, Start};
    job->JP2 = JP2;
    const auto length = static_cast<OPJ_UINT64>(std::max<int64_t>(Stream.GetSize() - Start, 0));
    Stream.SetPosition(Start);
    std::thread([job, length] {
        TOpjImage header = ReadHeader(*job, length);
        std::lock_guard lock(job->Lock);
        job->Header = std::move(header);
        job->Done = true;
        job->Changed.notify_all();
    }).detach();
    std::unique_lock lock(job->Lock);
    while (!job->Done) {
        job->Changed.wait_for(lock, WaitStep);
        if (job->Done) break;
        lock.unlock();
        const bool stop = Progress.Aborting();
        lock.lock();
        if (stop && !job->Done) {
            job->Stopped = true;
            return nullptr;
        }
    }
    return std::move(job->Header);
}

// Reads the stream into Bitmap and Params; false when the data cannot be read.
bool RunRead(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params, TVLProgressRecord& Progress,
             bool ParamsOnly) {
    // A small input to decode is read whole at once, and read in memory from then on.
    const int64_t start = Stream.GetPosition();
    const int64_t size = ParamsOnly ? 0 : Stream.GetSize() - start;
    std::unique_ptr<uint8_t[]> whole;
    if (size > 0 && size <= WholeInputBytes) {
        whole = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
        if (ReadUpTo(Stream, whole.get(), size) != size || Progress.Aborting(size)) return false;
    }
    TVLMemStream memory(whole.get(), whole ? size : 0);
    TStream& read = whole ? memory : Stream;
    // A larger one's boxes and headers are read through windows of it.
    std::optional<TWindowStream> windows;
    if (!whole) windows.emplace(Stream);
    TStream& headers = whole ? static_cast<TStream&>(memory) : *windows;
    TJ2KSource source{read,  whole ? 0 : start, IsJP2Stream(headers), {}, {}, Stream,
                      start, whole.get()};
    if (!source.JP2 && !IsJ2KStream(headers)) return false;
    if (!FindCodestream(headers, source.Start, source.JP2, source.Place, Progress) ||
        !PlausibleCodestream(headers, source.Place, source.Codestream, Progress))
        return false;
    // OpenJPEG takes its picture in 32-bit coordinates.
    TCodestream& codestream = source.Codestream;
    const TSizSegment& siz = codestream.Siz;
    if (siz.X1 > INT32_MAX || siz.Y1 > INT32_MAX) return false;
    // A decode reads the packet headers before its picture is committed, whose pixels the bytes
    // of the packets that code something pay for; a parameters read, which decodes nothing,
    // takes every byte of packet data for such a byte.
    if (ParamsOnly) codestream.CodedBytes = codestream.PacketBytes;
    if ((!ParamsOnly && !PayForDeclaredPasses(source, Progress)) || !CommitPicture(codestream))
        return false;
    // OpenJPEG sets every tile up as it reads the header, out of reach of the flag: its work is
    // counted before, for the parameters read as for the load.
    if (Progress.Aborting(TileParameterStorage(siz) * TileSetupUnitsPerByte)) return false;
    if (ParamsOnly) {
        const TOpjImage header = AwaitHeader(read, source.Start, source.JP2, Progress);
        TJ2KLayout layout;
        if (!header || !ChooseLayout(*header, layout)) return false;
        SetReadParams(ShapeOf(*header, layout), siz.Width, siz.Height, Params);
        return true;
    }
    if (!DecodeAndFill(source, codestream.Storage, Bitmap, Params, Progress)) return false;
    // A codestream cut short shows what it holds, and the load ends with the flag, as a cut file
    // of any other format does.
    if (codestream.Cut) Progress.Abort();
    return true;
}

// ---- Writing ----

// Number of resolution levels: OpenJPEG's default of 6, fewer for an image too small for them.
OPJ_UINT32 ResolutionCount(int32_t Width, int32_t Height) {
    OPJ_UINT32 levels = 1;
    while (levels < 6 && (std::min(Width, Height) >> levels) > 0)
        ++levels;
    return levels;
}

void SetEncoderParameters(opj_cparameters_t& Parameters, const TIOParamsVals& Params, int32_t Width,
                          int32_t Height, OPJ_UINT32 Components) {
    opj_set_default_encoder_parameters(&Parameters);
    Parameters.irreversible = 0;
    Parameters.tcp_numlayers = 1;
    Parameters.cp_disto_alloc = 1;
    // A rate below 1 is the share of the raw size to keep; 1 and above (and anything that is
    // not a positive rate) is lossless.
    const double rate = Params.J2000Rate;
    Parameters.tcp_rates[0] = rate > 0 && rate < 1 ? static_cast<float>(1 / rate) : 0;
    Parameters.prog_order = Params.J2000Progression == j2RLCP ? OPJ_RLCP : OPJ_LRCP;
    Parameters.numresolution = static_cast<int>(ResolutionCount(Width, Height));
    Parameters.tcp_mct = Components >= 3 ? 1 : 0;
}

// Samples of the bitmap scaled to MaxValue, into the components of Image. False when the abort
// flag stopped it.
bool FillImage(opj_image_t& Image, TVLBitmap& Bitmap, int32_t MaxValue,
               TVLProgressRecord& Progress) {
    const int32_t width = Bitmap.GetWidth(), height = Bitmap.GetHeight();
    const bool gray1 = Bitmap.GetPixelFormat() == vl1g;
    // The nearest level, so that a sample of a few bits widened to 8 comes back as it was.
    const auto scale = [MaxValue](int32_t V) {
        return static_cast<OPJ_INT32>((V * MaxValue * 2 + 255) / 510);
    };
    const double factor = 100.0 / height;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        const uint8_t* alpha =
            Image.numcomps == 4 ? Bitmap.GetAlphaChannel()->GetScanline(y) : nullptr;
        const size_t base = static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            if (gray1) {
                Image.comps[0].data[base + x] = GetRowBit(row, x) != 0 ? 1 : 0;
                continue;
            }
            const TVLRGB& c = reinterpret_cast<const TVLRGB*>(row)[x];
            if (Image.numcomps == 1) {
                const int32_t level =
                    (c.r * GrayWeightRed + c.g * GrayWeightGreen + c.b * GrayWeightBlue) / 100;
                Image.comps[0].data[base + x] = scale(level);
                continue;
            }
            Image.comps[0].data[base + x] = scale(c.r);
            Image.comps[1].data[base + x] = scale(c.g);
            Image.comps[2].data[base + x] = scale(c.b);
            if (alpha != nullptr) Image.comps[3].data[base + x] = scale(alpha[x]);
        }
        Progress.ReportPercent(static_cast<int32_t>(Trunc((y + 1) * factor)));
        if (Progress.Aborting()) return false;
    }
    return true;
}

TOpjImage CreateImage(TVLBitmap& Bitmap, const TIOParamsVals& Params) {
    const bool gray = Params.J2000ColorSpace == j2GrayScale;
    const bool opacity = !gray && Bitmap.HasAlphaChannel() && !Bitmap.GetAlphaChannel()->Full;
    const OPJ_UINT32 count = gray ? 1 : opacity ? 4 : 3;
    opj_image_cmptparm_t parameters[4] = {};
    for (OPJ_UINT32 c = 0; c < count; ++c) {
        parameters[c].dx = parameters[c].dy = 1;
        parameters[c].w = static_cast<OPJ_UINT32>(Bitmap.GetWidth());
        parameters[c].h = static_cast<OPJ_UINT32>(Bitmap.GetHeight());
        parameters[c].prec = static_cast<OPJ_UINT32>(Params.BitsPerSample);
        parameters[c].sgnd = 0;
    }
    TOpjImage image(opj_image_create(count, parameters, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image) return image;
    image->x1 = parameters[0].w;
    image->y1 = parameters[0].h;
    if (opacity) image->comps[3].alpha = 1;
    return image;
}

bool Encode(opj_image_t& Image, TStream& Stream, const TIOParamsVals& Params, int32_t Format) {
    opj_cparameters_t parameters;
    SetEncoderParameters(parameters, Params, static_cast<int32_t>(Image.x1),
                         static_cast<int32_t>(Image.y1), Image.numcomps);
    TJ2KStreamIO io{&Stream, Stream.GetPosition()};
    const TOpjStream stream = OpenStream(io, false);
    const TOpjCodec codec(opj_create_compress(Format == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec) return false;
    bool failed = false;
    SetHandlers(codec.get(), failed);
    return opj_setup_encoder(codec.get(), &parameters, &Image) &&
           opj_start_compress(codec.get(), &Image, stream.get()) &&
           opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get()) &&
           !failed;
}

// The bitmap the samples come from: vl1g and vl24RGB as they are, other formats as a vl24RGB
// copy.
TVLBitmap& WriteSource(TVLBitmap& Bitmap, std::unique_ptr<TVLBitmap>& Copy) {
    const TVLPixelFormat format = Bitmap.GetPixelFormat();
    if (format == vl1g || format == vl24RGB) return Bitmap;
    Copy = std::make_unique<TVLBitmap>();
    Copy->AssignImage(Bitmap);
    Copy->SetPixelFormat(vl24RGB);
    return *Copy;
}

// Bits a sample: the parameters' depth (left by the last file read) when the picture's samples
// are all levels of it, else 8 for a 24-bit picture, whose samples a smaller depth would move: a
// colour picture loaded from a 1-bit file would come out black.
int32_t SamplePrecision(TVLBitmap& Source, const TIOParamsVals& Params) {
    const int32_t wish = Params.BitsPerSample;
    if (wish >= 8 || Source.GetPixelFormat() == vl1g) return wish;
    const bool gray = Params.J2000ColorSpace == j2GrayScale;
    const TVLColorCensus census = TakeColorCensus(
        Source, 0, !gray && Source.HasAlphaChannel() ? Source.GetAlphaChannel() : nullptr);
    return census.SamplesFit(wish) && (census.Grey || !gray) ? wish : 8;
}

void PutBigEndian32(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V >> 24);
    P[1] = static_cast<uint8_t>(V >> 16);
    P[2] = static_cast<uint8_t>(V >> 8);
    P[3] = static_cast<uint8_t>(V);
}

// The JP2 file File with the colour box of its header box made a method 2 box of Profile (an
// ICC profile; OpenJPEG writes only enumerated colour spaces). The boxes before the codestream
// hold no offsets, so the codestream moves unchanged. False, File unchanged, when the boxes are
// not laid out as OpenJPEG writes them.
bool PutProfileInColourBox(std::vector<uint8_t>& File, const std::vector<uint8_t>& Profile) {
    const auto length = [&File](size_t At) { return size_t{BigEndian32(&File[At])}; };
    size_t at = 0;
    while (at + 8 <= File.size() && BigEndian32(&File[at + 4]) != BoxJP2Header) {
        if (length(at) < 8) return false;
        at += length(at);
    }
    if (at + 8 > File.size() || length(at) < 8 || at + length(at) > File.size()) return false;
    const size_t header = at, headerEnd = at + length(at);
    size_t colour = header + 8;
    while (colour + 8 <= headerEnd && BigEndian32(&File[colour + 4]) != BoxColour) {
        if (length(colour) < 8) return false;
        colour += length(colour);
    }
    if (colour + 8 > headerEnd || length(colour) < 8 || colour + length(colour) > headerEnd)
        return false;
    const size_t oldSize = length(colour);
    const size_t newSize = 8 + 3 + Profile.size();
    const size_t newHeader = headerEnd - header - oldSize + newSize;
    if (newHeader > UINT32_MAX) return false;
    std::vector<uint8_t> box(newSize);
    PutBigEndian32(box.data(), static_cast<uint32_t>(newSize));
    PutBigEndian32(box.data() + 4, BoxColour);
    box[8] = 2; // method: a restricted ICC profile
    std::copy(Profile.begin(), Profile.end(), box.begin() + 11);
    File.erase(File.begin() + static_cast<std::ptrdiff_t>(colour),
               File.begin() + static_cast<std::ptrdiff_t>(colour + oldSize));
    File.insert(File.begin() + static_cast<std::ptrdiff_t>(colour), box.begin(), box.end());
    PutBigEndian32(&File[header], static_cast<uint32_t>(newHeader));
    return true;
}

// A JP2 file whose colour box carries Profile: coded in memory, its header box rewritten, then
// written to the stream.
bool EncodeWithProfile(opj_image_t& Image, TStream& Stream, const TIOParamsVals& Params,
                       const std::vector<uint8_t>& Profile) {
    TMemoryStream coded;
    if (!Encode(Image, coded, Params, 0)) return false;
    const auto* bytes = static_cast<const uint8_t*>(coded.Memory());
    std::vector<uint8_t> file(bytes, bytes + coded.GetSize());
    PutProfileInColourBox(file, Profile);
    Stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    return true;
}

bool RunWrite(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
              TVLProgressRecord& Progress, int32_t Format) {
    if ((Format != 0 && Format != 1) || Bitmap.GetWidth() <= 0 || Bitmap.GetHeight() <= 0)
        return false;
    std::unique_ptr<TVLBitmap> copy;
    TVLBitmap& source = WriteSource(Bitmap, copy);
    // The depth and colour space this file is written with are decided for it alone: the
    // record's own come back when the write ends.
    struct TOptionsBack {
        TIOParamsVals& Params;
        const int32_t BitsPerSample = Params.BitsPerSample;
        const TVLJ2000ColorSpace ColorSpace = Params.J2000ColorSpace;
        ~TOptionsBack() {
            Params.BitsPerSample = BitsPerSample;
            Params.J2000ColorSpace = ColorSpace;
        }
    } const optionsBack{Params};
    if (source.GetPixelFormat() == vl1g) {
        Params.BitsPerSample = 1;
        Params.J2000ColorSpace = j2GrayScale;
    }
    // Colour spaces past YCbCr make no image, and nothing is written.
    if (Params.J2000ColorSpace > j2YCbCr) return false;
    // Samples of 1 to 16 bits; any other depth is written with 8.
    if (Params.BitsPerSample < 1 || Params.BitsPerSample > 16) Params.BitsPerSample = 8;
    Params.BitsPerSample = SamplePrecision(source, Params);
    const TOpjImage image = CreateImage(source, Params);
    if (!image) return false;
    const int32_t maxValue = (1 << Params.BitsPerSample) - 1;
    if (!FillImage(*image, source, maxValue, Progress)) return false;
    // A JP2 file's colour box carries the embedded profile when it describes the samples
    // written.
    const TVLICC* icc = Params.EmbeddedICC.get();
    if (Format == 0 && icc != nullptr &&
        (image->numcomps == 1 ? icc->DescribesStored("GRAY") : icc->DescribesStored("RGB "))) {
        const std::vector<uint8_t> profile(icc->GetRaw(), icc->GetRaw() + icc->GetRawLength());
        return EncodeWithProfile(*image, Stream, Params, profile);
    }
    return Encode(*image, Stream, Params, Format);
}

} // namespace

void ReadJPEG2000Stream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                        TVLProgressRecord& Progress, bool ParamsOnly) {
    ForgetWorkerFailure();
    try {
        if (!RunRead(Stream, Bitmap, Params, Progress, ParamsOnly)) Progress.Abort();
    } catch (const std::exception&) {
        Progress.Abort();
    }
}

void WriteJPEG2000Stream(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                         TVLProgressRecord& Progress, int32_t Format) {
    try {
        if (!RunWrite(Stream, Bitmap, Params, Progress, Format)) Progress.Abort();
    } catch (const std::exception&) {
        Progress.Abort();
    }
}

bool IsJP2Stream(TStream& Stream) {
    static constexpr uint8_t Signature[12] = {0,   0,   0,    12,   'j',  'P',
                                              ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    uint8_t head[12];
    return PeekBytes(Stream, head, 12) && std::equal(head, head + 12, Signature);
}

bool IsJ2KStream(TStream& Stream) {
    static constexpr uint8_t Markers[4] = {0xFF, 0x4F, 0xFF, 0x51};
    uint8_t head[4];
    return PeekBytes(Stream, head, 4) && std::equal(head, head + 4, Markers);
}

void InitializeJpeg2000Unit() {
    // Luma weights and the factors derived from them, in single precision.
    const float kr = 0.299F, kg = 0.587F, kb = 0.114F;
    const float crToR = 2 - 2 * kr, cbToB = 2 - 2 * kb;
    const float crToG = kr * crToR / kg, cbToG = kb * cbToB / kg;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t d = i - 128;
        J2KCrToR[i] = static_cast<int32_t>(Round(double{crToR} * d));
        J2KCbToB[i] = static_cast<int32_t>(Round(double{cbToB} * d));
        J2KCrToG[i] = -static_cast<int32_t>(Round(double{crToG} * d));
        J2KCbToG[i] = -static_cast<int32_t>(Round(double{cbToG} * d));
    }
}

void RegisterJpeg2000Unit() {
    RegisterLibraryUnit(TLibraryUnit::Jpeg2000, InitializeJpeg2000Unit, nullptr);
}
