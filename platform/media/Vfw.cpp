// The AVI file calls over our own RIFF reader: the chunk tree is read once at opening, the video
// streams' frame indexes are built then, and frames are read from the file on request.
#include "platform/media/Vfw.h"

#include "platform/rtl/FileReadObserver.h"
#include "platform/rtl/System.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

constexpr DWORD ckRIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr DWORD ckLIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr DWORD ckAVI = mmioFOURCC('A', 'V', 'I', ' ');
constexpr DWORD ckAVIX = mmioFOURCC('A', 'V', 'I', 'X');
constexpr DWORD ckHDRL = mmioFOURCC('h', 'd', 'r', 'l');
constexpr DWORD ckSTRL = mmioFOURCC('s', 't', 'r', 'l');
constexpr DWORD ckSTRH = mmioFOURCC('s', 't', 'r', 'h');
constexpr DWORD ckSTRF = mmioFOURCC('s', 't', 'r', 'f');
constexpr DWORD ckINDX = mmioFOURCC('i', 'n', 'd', 'x');
constexpr DWORD ckODML = mmioFOURCC('o', 'd', 'm', 'l');
constexpr DWORD ckDMLH = mmioFOURCC('d', 'm', 'l', 'h');
constexpr DWORD ckMOVI = mmioFOURCC('m', 'o', 'v', 'i');
constexpr DWORD ckREC = mmioFOURCC('r', 'e', 'c', ' ');
constexpr DWORD ckIDX1 = mmioFOURCC('i', 'd', 'x', '1');

// Frames stored under these FourCCs are handed out as stored; the library draws them.
constexpr std::array<DWORD, 15> PassedYUV = {
    mmioFOURCC('Y', 'U', 'Y', '2'), mmioFOURCC('Y', 'U', 'N', 'V'), mmioFOURCC('U', 'Y', 'V', 'Y'),
    mmioFOURCC('U', 'Y', 'N', 'V'), mmioFOURCC('c', 'y', 'u', 'v'), mmioFOURCC('Y', 'V', 'Y', 'U'),
    mmioFOURCC('Y', '4', '1', 'P'), mmioFOURCC('Y', '2', '1', '1'), mmioFOURCC('I', 'Y', 'U', '1'),
    mmioFOURCC('I', 'Y', 'U', '2'), mmioFOURCC('C', 'L', 'J', 'R'), mmioFOURCC('Y', 'V', '1', '2'),
    mmioFOURCC('I', '4', '2', '0'), mmioFOURCC('I', 'Y', 'U', 'V'), mmioFOURCC('Y', 'V', 'U', '9'),
};

// The OpenDML index kinds and the bit of a chunk index entry's size that marks a delta frame.
constexpr uint8_t AVI_INDEX_OF_INDEXES = 0;
constexpr uint8_t AVI_INDEX_OF_CHUNKS = 1;
constexpr uint32_t DeltaFrameBit = 0x80000000u;
// idx1 entries of a "rec " list, not of a chunk.
constexpr uint32_t AVIIF_LIST = 1;
// The largest strf read: header, colour table and masks fit, codec data after them is skipped.
constexpr uint64_t FormatLimit = 4096;
constexpr size_t HeaderSize = sizeof(BITMAPINFOHEADER);

std::atomic<int32_t> InitCount{0};
std::array<TAVIFrameDecompressor, 8> DecompressorSlots{};
std::array<DWORD, 8> DecompressorCodes{};

DWORD UpperFourCC(DWORD Code) {
    DWORD result = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<uint8_t>(Code >> (8 * i));
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
        result |= static_cast<DWORD>(c) << (8 * i);
    }
    return result;
}

TAVIFrameDecompressor FindDecompressor(DWORD Compression) {
    const DWORD code = UpperFourCC(Compression);
    for (size_t i = 0; i < DecompressorSlots.size(); ++i)
        if (DecompressorSlots[i] != nullptr && DecompressorCodes[i] == code)
            return DecompressorSlots[i];
    return nullptr;
}

uint16_t U16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | P[1] << 8);
}
uint32_t U32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
           static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24;
}
uint64_t U64(const uint8_t* P) {
    return U32(P) | static_cast<uint64_t>(U32(P + 4)) << 32;
}

// Reads of the file, each checked against its size; one reader at a time.
class TFileReader {
public:
    bool Open(const std::filesystem::path& Path) {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(Path, error);
        if (error) return false;
        FIn.open(Path, std::ios::binary);
        FSize = static_cast<uint64_t>(size);
        return FIn.is_open();
    }
    uint64_t Size() const { return FSize; }
    bool Read(uint64_t Offset, void* Dest, uint64_t Count) {
        if (Offset > FSize || Count > FSize - Offset) return false;
        ObserveFileRead(static_cast<int64_t>(Count));
        std::lock_guard lock(FLock);
        FIn.clear();
        FIn.seekg(static_cast<std::streamoff>(Offset));
        FIn.read(static_cast<char*>(Dest), static_cast<std::streamsize>(Count));
        return static_cast<uint64_t>(FIn.gcount()) == Count;
    }
    bool ReadBytes(uint64_t Offset, uint64_t Count, std::vector<uint8_t>& Bytes) {
        if (Offset > FSize || Count > FSize - Offset) return false;
        Bytes.resize(static_cast<size_t>(Count));
        return Read(Offset, Bytes.data(), Count);
    }

private:
    std::ifstream FIn;
    uint64_t FSize = 0;
    std::mutex FLock;
};

// A chunk whose data lies at [Data, Data + Size), Size cut at its parent's end; Whole is false
// when the declared size ran past it. Lists carry their type and their data after it.
struct TChunk {
    DWORD Id = 0;
    DWORD ListType = 0;
    uint64_t Header = 0;
    uint64_t Data = 0;
    uint64_t Size = 0;
    bool Whole = true;
};

// The data bytes of a list or file part.
struct TRange {
    uint64_t Begin = 0;
    uint64_t End = 0;
    bool Holds(uint64_t Offset, uint64_t Size) const {
        return Offset >= Begin && Offset <= End && Size <= End - Offset;
    }
};

// Visits the chunks of [Begin, End) in order until Visit answers false or a header no longer
// fits.
template <class Visitor> void ForEachChunk(TFileReader& File, TRange Range, Visitor Visit) {
    uint64_t pos = Range.Begin;
    while (Range.End >= 8 && pos <= Range.End - 8) {
        uint8_t header[12];
        if (!File.Read(pos, header, 8)) return;
        TChunk chunk;
        chunk.Id = U32(header);
        chunk.Header = pos;
        const uint64_t declared = U32(header + 4);
        chunk.Data = pos + 8;
        chunk.Size = std::min(declared, Range.End - chunk.Data);
        chunk.Whole = chunk.Size == declared;
        if ((chunk.Id == ckLIST || chunk.Id == ckRIFF) && chunk.Size >= 4 &&
            File.Read(chunk.Data, header + 8, 4)) {
            chunk.ListType = U32(header + 8);
            chunk.Data += 4;
            chunk.Size -= 4;
        }
        if (!Visit(chunk)) return;
        pos += 8 + declared + (declared & 1);
    }
}

struct TFrameEntry {
    uint64_t Offset = 0;
    uint32_t Size = 0;
};

struct TStreamData {
    AVISTREAMINFOW Info;
    uint32_t Number = 0;
    std::vector<uint8_t> Format;
    // The indx chunk's data, when the stream has one.
    std::vector<uint8_t> SuperIndex;
    std::vector<TFrameEntry> Frames;
};

// What the opening learnt of the file; shared by its handles.
struct TAviData {
    TFileReader File;
    std::vector<TStreamData> Streams;
    std::vector<TRange> Movi;
    // The "movi" type of the first movi list, which idx1 offsets may count from.
    uint64_t FirstMoviType = 0;
    TRange Idx1;
    bool HasIdx1 = false;
    bool HasOdml = false;
    uint32_t DmlhTotal = 0;
};

void ReadStreamHeader(TFileReader& File, const TChunk& Chunk, AVISTREAMINFOW& Info) {
    uint8_t h[56] = {};
    if (!File.Read(Chunk.Data, h, std::min<uint64_t>(Chunk.Size, sizeof(h)))) return;
    Info.fccType = U32(h);
    Info.fccHandler = U32(h + 4);
    Info.dwFlags = U32(h + 8);
    Info.wPriority = U16(h + 12);
    Info.wLanguage = U16(h + 14);
    Info.dwInitialFrames = U32(h + 16);
    Info.dwScale = U32(h + 20);
    Info.dwRate = U32(h + 24);
    Info.dwStart = U32(h + 28);
    Info.dwLength = U32(h + 32);
    Info.dwSuggestedBufferSize = U32(h + 36);
    Info.dwQuality = U32(h + 40);
    Info.dwSampleSize = U32(h + 44);
    Info.rcFrame = Rect(static_cast<int16_t>(U16(h + 48)), static_cast<int16_t>(U16(h + 50)),
                        static_cast<int16_t>(U16(h + 52)), static_cast<int16_t>(U16(h + 54)));
}

void ReadStreamList(TAviData& Avi, const TChunk& List) {
    TStreamData stream;
    stream.Number = static_cast<uint32_t>(Avi.Streams.size());
    ForEachChunk(Avi.File, {List.Data, List.Data + List.Size}, [&](const TChunk& c) {
        if (c.Id == ckSTRH) ReadStreamHeader(Avi.File, c, stream.Info);
        if (c.Id == ckSTRF)
            Avi.File.ReadBytes(c.Data, std::min(c.Size, FormatLimit), stream.Format);
        if (c.Id == ckINDX) Avi.File.ReadBytes(c.Data, c.Size, stream.SuperIndex);
        return true;
    });
    Avi.Streams.push_back(std::move(stream));
}

void ReadHeaderList(TAviData& Avi, const TChunk& List) {
    ForEachChunk(Avi.File, {List.Data, List.Data + List.Size}, [&](const TChunk& c) {
        // Two-digit chunk ids name at most 100 streams.
        if (c.Id == ckLIST && c.ListType == ckSTRL && Avi.Streams.size() < 100)
            ReadStreamList(Avi, c);
        if (c.Id == ckLIST && c.ListType == ckODML) {
            Avi.HasOdml = true;
            ForEachChunk(Avi.File, {c.Data, c.Data + c.Size}, [&](const TChunk& d) {
                uint8_t total[4];
                if (d.Id == ckDMLH && d.Size >= 4 && Avi.File.Read(d.Data, total, 4))
                    Avi.DmlhTotal = U32(total);
                return true;
            });
        }
        return true;
    });
}

// One RIFF part: the first ("AVI ") holds the headers, every part a movi list.
void ReadPart(TAviData& Avi, const TChunk& Part) {
    ForEachChunk(Avi.File, {Part.Data, Part.Data + Part.Size}, [&](const TChunk& c) {
        if (c.Id == ckLIST && c.ListType == ckHDRL && Part.ListType == ckAVI)
            ReadHeaderList(Avi, c);
        if (c.Id == ckLIST && c.ListType == ckMOVI) {
            if (Avi.Movi.empty()) Avi.FirstMoviType = c.Data - 4;
            Avi.Movi.push_back({c.Data, c.Data + c.Size});
        }
        if (c.Id == ckIDX1 && Part.ListType == ckAVI) {
            Avi.Idx1 = {c.Data, c.Data + c.Size};
            Avi.HasIdx1 = true;
        }
        return true;
    });
}

bool IsFrameChunk(DWORD Id, uint32_t Number) {
    const auto c = [&](int I) { return static_cast<char>(Id >> (8 * I)); };
    return c(0) == static_cast<char>('0' + Number / 10) &&
           c(1) == static_cast<char>('0' + Number % 10) && c(2) == 'd' &&
           (c(3) == 'c' || c(3) == 'b');
}

bool InMovi(const TAviData& Avi, uint64_t Offset, uint64_t Size) {
    return std::any_of(Avi.Movi.begin(), Avi.Movi.end(),
                       [&](const TRange& r) { return r.Holds(Offset, Size); });
}

// The frame chunks of every movi list and of the "rec " lists in them (which do not nest); a
// chunk cut short by the end of its list or of the file is left out.
void WalkMovi(TAviData& Avi, TStreamData& Stream) {
    Stream.Frames.clear();
    auto frame = [&](const TChunk& c) {
        if (IsFrameChunk(c.Id, Stream.Number) && c.Whole)
            Stream.Frames.push_back({c.Data, static_cast<uint32_t>(c.Size)});
        return true;
    };
    for (const TRange& movi : Avi.Movi)
        ForEachChunk(Avi.File, movi, [&](const TChunk& c) {
            if (c.Id == ckLIST && c.ListType == ckREC)
                ForEachChunk(Avi.File, {c.Data, c.Data + c.Size}, frame);
            return frame(c);
        });
}

// The entries of one ix## chunk of chunk offsets; false when it does not hold together.
bool ReadChunkIndex(TAviData& Avi, uint64_t Offset, TStreamData& Stream) {
    uint8_t h[32];
    if (!Avi.File.Read(Offset, h, sizeof(h))) return false;
    const uint64_t available = std::min<uint64_t>(U32(h + 4), Avi.File.Size() - Offset - 8);
    const uint32_t count = U32(h + 12);
    const uint64_t base = U64(h + 20);
    // Every frame chunk takes 8 bytes of the file at least: more entries (an ix## chunk listed
    // again and again) are no index.
    if (U16(h + 8) != 2 || h[10] != 0 || h[11] != AVI_INDEX_OF_CHUNKS || available < 24 ||
        count > (available - 24) / 8 || base > Avi.File.Size() ||
        Stream.Frames.size() + count > Avi.File.Size() / 8)
        return false;
    std::vector<uint8_t> entries;
    if (!Avi.File.ReadBytes(Offset + 32, uint64_t{count} * 8, entries)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t data = base + U32(&entries[size_t{8} * i]);
        const uint32_t size = U32(&entries[size_t{8} * i + 4]) & ~DeltaFrameBit;
        if (!InMovi(Avi, data, size)) return false;
        Stream.Frames.push_back({data, size});
    }
    return true;
}

// The OpenDML index: a super index in the stream list pointing at ix## chunks.
bool ReadOpenDMLIndex(TAviData& Avi, TStreamData& Stream) {
    const std::vector<uint8_t>& s = Stream.SuperIndex;
    if (s.size() < 24 || U16(&s[0]) != 4 || s[3] != AVI_INDEX_OF_INDEXES) return false;
    const uint32_t count = U32(&s[4]);
    if (count == 0 || count > (s.size() - 24) / 16) return false;
    Stream.Frames.clear();
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadChunkIndex(Avi, U64(&s[24 + 16 * size_t{i}]), Stream)) return false;
    return true;
}

// idx1: offsets count from the first movi list's type or from the file's start, whichever
// places the stream's first entry on a chunk of its id.
bool ReadIdx1(TAviData& Avi, TStreamData& Stream) {
    std::vector<uint8_t> idx;
    if (!Avi.File.ReadBytes(Avi.Idx1.Begin, (Avi.Idx1.End - Avi.Idx1.Begin) / 16 * 16, idx))
        return false;
    Stream.Frames.clear();
    uint64_t base = UINT64_MAX;
    for (size_t at = 0; at < idx.size(); at += 16) {
        const DWORD id = U32(&idx[at]);
        if (!IsFrameChunk(id, Stream.Number) || (U32(&idx[at + 4]) & AVIIF_LIST) != 0) continue;
        const uint64_t offset = U32(&idx[at + 8]);
        const uint32_t size = U32(&idx[at + 12]);
        if (base == UINT64_MAX) {
            uint8_t header[4];
            for (const uint64_t candidate : {Avi.FirstMoviType, uint64_t{0}})
                if (base == UINT64_MAX && Avi.File.Read(candidate + offset, header, 4) &&
                    U32(header) == id)
                    base = candidate;
            if (base == UINT64_MAX) return false;
        }
        if (!Avi.Movi.front().Holds(base + offset + 8, size)) return false;
        Stream.Frames.push_back({base + offset + 8, size});
    }
    return true;
}

// The frame index of a video stream: the OpenDML index, else idx1 (which covers only the first
// part), else the walk; an index that does not hold together gives way to the walk. The count is
// cut to the frames the headers declare (the dmlh total for OpenDML files).
void BuildIndex(TAviData& Avi, TStreamData& Stream) {
    const bool indexed =
        (!Stream.SuperIndex.empty() && ReadOpenDMLIndex(Avi, Stream)) ||
        (Stream.SuperIndex.empty() && Avi.HasIdx1 && Avi.Movi.size() == 1 && ReadIdx1(Avi, Stream));
    if (!indexed) WalkMovi(Avi, Stream);
    const uint32_t declared =
        Avi.HasOdml && Avi.DmlhTotal != 0 ? Avi.DmlhTotal : Stream.Info.dwLength;
    if (declared != 0 && declared < Stream.Frames.size()) Stream.Frames.resize(declared);
    Stream.Info.dwLength = static_cast<DWORD>(Stream.Frames.size());
}

bool ReadAvi(TAviData& Avi) {
    uint8_t head[12];
    if (!Avi.File.Read(0, head, sizeof(head)) || U32(head) != ckRIFF || U32(head + 8) != ckAVI)
        return false;
    ForEachChunk(Avi.File, {0, Avi.File.Size()}, [&](const TChunk& c) {
        if (c.Id != ckRIFF || (c.ListType != ckAVI && c.ListType != ckAVIX)) return false;
        ReadPart(Avi, c);
        return true;
    });
    if (Avi.Movi.empty()) return false;
    for (TStreamData& stream : Avi.Streams)
        if (stream.Info.fccType == streamtypeVIDEO) BuildIndex(Avi, stream);
    return true;
}

enum class TFrameKind { Rows, Passed, Decompressed };

} // namespace

struct TAVIFileObject {
    std::shared_ptr<TAviData> Data;
};

struct TAVIStreamObject {
    std::shared_ptr<TAviData> Data;
    TStreamData* Stream = nullptr;
};

struct TAVIGetFrameObject {
    std::shared_ptr<TAviData> Data;
    TStreamData* Stream = nullptr;
    TFrameKind Kind = TFrameKind::Rows;
    TAVIFrameDecompressor Decompressor = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    // Bytes of a frame's rows (Rows and Decompressed).
    uint64_t ImageBytes = 0;
    // The DIB's header and colour table or masks, then the frame last read.
    std::vector<uint8_t> Dib;
    size_t HeaderBytes = 0;
    LONG Cached = -1;
};

namespace {

uint64_t RowBytes(int64_t Width, int32_t Bits) {
    return static_cast<uint64_t>((Width * Bits + 31) / 32) * 4;
}

// The DIB header (and colour table or masks) of an uncompressed stream format; false for a
// layout that is no DIB.
bool PrepareRows(TAVIGetFrameObject& G, const BITMAPINFOHEADER& H, const std::vector<uint8_t>& F) {
    const int32_t bits = H.biBitCount;
    const bool fields = H.biCompression == BI_BITFIELDS;
    if (fields ? bits != 16 && bits != 32
               : bits != 1 && bits != 4 && bits != 8 && bits != 15 && bits != 16 && bits != 24 &&
                     bits != 32)
        return false;
    BITMAPINFOHEADER out = H;
    out.biSize = HeaderSize;
    std::vector<uint8_t> extra;
    if (bits <= 8) {
        // The whole table, filled from the bytes strf holds and black after them.
        const uint32_t full = 1u << bits;
        out.biClrUsed = H.biClrUsed != 0 ? std::min(H.biClrUsed, full) : full;
        extra.assign(size_t{out.biClrUsed} * 4, 0);
        const size_t given = std::min(extra.size(), F.size() - H.biSize);
        std::memcpy(extra.data(), F.data() + H.biSize, given);
    } else if (fields) {
        // The masks follow a 40-byte header, or sit inside a longer one at the same place.
        if (F.size() < HeaderSize + 12) return false;
        extra.assign(F.begin() + HeaderSize, F.begin() + HeaderSize + 12);
        out.biClrUsed = 0;
    } else {
        out.biClrUsed = 0;
    }
    const uint64_t row = RowBytes(G.Width, bits == 15 ? 16 : bits);
    // A frame chunk holds at most 4 GiB - 1.
    if (row > UINT32_MAX / static_cast<uint64_t>(G.Height)) return false;
    G.ImageBytes = row * static_cast<uint64_t>(G.Height);
    out.biSizeImage = static_cast<uint32_t>(G.ImageBytes);
    G.Dib.resize(HeaderSize + extra.size());
    std::memcpy(G.Dib.data(), &out, HeaderSize);
    std::copy(extra.begin(), extra.end(), G.Dib.begin() + HeaderSize);
    return true;
}

bool PrepareFrameReader(TAVIGetFrameObject& G) {
    const std::vector<uint8_t>& f = G.Stream->Format;
    if (f.size() < HeaderSize) return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, f.data(), HeaderSize);
    if (h.biSize < HeaderSize || h.biSize > f.size() || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN)
        return false;
    G.Width = h.biWidth;
    G.Height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS) {
        G.Kind = TFrameKind::Rows;
        if (!PrepareRows(G, h, f)) return false;
    } else if (std::find(PassedYUV.begin(), PassedYUV.end(), h.biCompression) != PassedYUV.end()) {
        G.Kind = TFrameKind::Passed;
        h.biSize = HeaderSize;
        G.Dib.resize(HeaderSize);
        std::memcpy(G.Dib.data(), &h, HeaderSize);
    } else if ((G.Decompressor = FindDecompressor(h.biCompression)) != nullptr) {
        G.Kind = TFrameKind::Decompressed;
        BITMAPINFOHEADER out;
        out.biWidth = G.Width;
        out.biHeight = G.Height;
        out.biBitCount = 24;
        G.ImageBytes = RowBytes(G.Width, 24) * static_cast<uint64_t>(G.Height);
        out.biSizeImage = G.ImageBytes <= UINT32_MAX ? static_cast<uint32_t>(G.ImageBytes) : 0;
        G.Dib.resize(HeaderSize);
        std::memcpy(G.Dib.data(), &out, HeaderSize);
    } else {
        return false;
    }
    G.HeaderBytes = G.Dib.size();
    return true;
}

// The frame's entry, or the last earlier one with data for a frame listed without any.
const TFrameEntry* FrameEntry(const TStreamData& Stream, LONG Position) {
    for (LONG i = Position; i >= 0; --i)
        if (Stream.Frames[static_cast<size_t>(i)].Size != 0) return &Stream.Frames[size_t(i)];
    return nullptr;
}

bool ReadFrame(TAVIGetFrameObject& G, const TFrameEntry& Entry) {
    TFileReader& file = G.Data->File;
    G.Dib.resize(G.HeaderBytes);
    switch (G.Kind) {
    case TFrameKind::Rows:
        // Rows beyond the picture are not read; a frame short of the picture is no frame.
        if (Entry.Size < G.ImageBytes) return false;
        G.Dib.resize(G.HeaderBytes + G.ImageBytes);
        return file.Read(Entry.Offset, G.Dib.data() + G.HeaderBytes, G.ImageBytes);
    case TFrameKind::Passed:
        G.Dib.resize(G.HeaderBytes + Entry.Size);
        std::memcpy(G.Dib.data() + offsetof(BITMAPINFOHEADER, biSizeImage), &Entry.Size, 4);
        return file.Read(Entry.Offset, G.Dib.data() + G.HeaderBytes, Entry.Size);
    case TFrameKind::Decompressed: {
        std::vector<uint8_t> data, rows;
        if (!file.ReadBytes(Entry.Offset, Entry.Size, data) ||
            !G.Decompressor(data.data(), data.size(), G.Width, G.Height, rows) ||
            rows.size() != G.ImageBytes)
            return false;
        G.Dib.insert(G.Dib.end(), rows.begin(), rows.end());
        return true;
    }
    }
    return false;
}

} // namespace

void AVIInstallDecompressor(DWORD Compression, TAVIFrameDecompressor Decompressor) {
    const DWORD code = UpperFourCC(Compression);
    for (size_t i = 0; i < DecompressorSlots.size(); ++i)
        if (DecompressorSlots[i] != nullptr && DecompressorCodes[i] == code)
            DecompressorSlots[i] = nullptr;
    if (Decompressor == nullptr) return;
    for (size_t i = 0; i < DecompressorSlots.size(); ++i)
        if (DecompressorSlots[i] == nullptr) {
            DecompressorSlots[i] = Decompressor;
            DecompressorCodes[i] = code;
            return;
        }
}

void AVIFileInit() {
    ++InitCount;
}

void AVIFileExit() {
    if (InitCount > 0) --InitCount;
}

HRESULT AVIFileOpenW(PAVIFILE* File, const char16_t* FileName, UINT Mode, const void* Handler) {
    if (File == nullptr) return AVIERR_BADPARAM;
    *File = nullptr;
    if (InitCount <= 0) return AVIERR_INTERNAL;
    if (FileName == nullptr || Mode != OF_READ || Handler != nullptr) return AVIERR_BADPARAM;
    auto data = std::make_shared<TAviData>();
    if (!data->File.Open(std::filesystem::path(Utf8FromStr(FileName)))) return AVIERR_FILEOPEN;
    if (!ReadAvi(*data)) return AVIERR_BADFORMAT;
    *File = new TAVIFileObject{std::move(data)};
    return S_OK;
}

HRESULT AVIFileGetStream(PAVIFILE File, PAVISTREAM* Stream, DWORD Type, LONG Param) {
    if (Stream == nullptr) return AVIERR_BADPARAM;
    *Stream = nullptr;
    if (File == nullptr) return AVIERR_BADPARAM;
    LONG seen = 0;
    for (TStreamData& s : File->Data->Streams)
        if (Type == 0 || s.Info.fccType == Type) {
            if (seen++ == Param) {
                *Stream = new TAVIStreamObject{File->Data, &s};
                return S_OK;
            }
        }
    return AVIERR_NODATA;
}

HRESULT AVIStreamInfo(PAVISTREAM Stream, AVISTREAMINFOW* Info, LONG Size) {
    if (Stream == nullptr || Info == nullptr || Size < 0) return AVIERR_BADPARAM;
    std::memcpy(Info, &Stream->Stream->Info,
                std::min(static_cast<size_t>(Size), sizeof(AVISTREAMINFOW)));
    return S_OK;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM Stream, const BITMAPINFOHEADER* Wanted) {
    if (Stream == nullptr || Wanted != nullptr) return nullptr;
    auto reader = std::make_unique<TAVIGetFrameObject>();
    reader->Data = Stream->Data;
    reader->Stream = Stream->Stream;
    if (!PrepareFrameReader(*reader)) return nullptr;
    return reader.release();
}

void* AVIStreamGetFrame(PGETFRAME GetFrame, LONG Position) {
    if (GetFrame == nullptr) return nullptr;
    const TStreamData& stream = *GetFrame->Stream;
    if (GetFrame->Cached == Position) return GetFrame->Dib.data();
    GetFrame->Cached = -1;
    const bool listed = Position >= 0 && static_cast<uint64_t>(Position) < stream.Frames.size();
    const TFrameEntry* entry = listed ? FrameEntry(stream, Position) : nullptr;
    if (entry == nullptr || !ReadFrame(*GetFrame, *entry)) {
        GetFrame->Dib.resize(GetFrame->HeaderBytes);
        return nullptr;
    }
    GetFrame->Cached = Position;
    return GetFrame->Dib.data();
}

size_t AVIStreamGetFrameSize(PGETFRAME GetFrame) {
    return GetFrame != nullptr && GetFrame->Cached >= 0 ? GetFrame->Dib.size() : 0;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME GetFrame) {
    if (GetFrame == nullptr) return AVIERR_BADPARAM;
    delete GetFrame;
    return S_OK;
}

ULONG AVIStreamRelease(PAVISTREAM Stream) {
    delete Stream;
    return 0;
}

ULONG AVIFileRelease(PAVIFILE File) {
    delete File;
    return 0;
}
