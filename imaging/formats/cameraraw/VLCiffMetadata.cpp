// The metadata of CIFF files: a walk over the heaps that keeps texts, the image size, two
// camera records for the maker note and the smallest embedded JPEG. Every heap, table and record
// is checked against the heap that holds it and the stream before it is read.
#include "imaging/formats/cameraraw/VLCiffMetadata.h"

#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLStreams.h"
#include "imaging/core/VLTagsHandler.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VistrelIO.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int32_t HeaderSize = 14;
constexpr int64_t TableOffsetSize = 4;
constexpr int64_t RecordSize = 10;
constexpr int64_t MaxHeapRecords = 256;
// Real files nest three heaps deep.
constexpr size_t MaxHeapDepth = 8;
// A heap may list the same sub-heap many times; this bounds the records of one whole walk.
constexpr int32_t MaxWalkRecords = 4096;
constexpr int32_t NoCandidateSize = 2147483646;
// Records whose data sits in the record itself (type bits 14-15 = 01): 8 bytes after the type.
constexpr uint16_t InRecordKind = 0x4000;
constexpr int64_t InRecordLength = 8;

struct TMakerNoteEntry {
    uint16_t Tag = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Data;
};

struct TJpegCandidate {
    int64_t Position = -1;
    int32_t Width = NoCandidateSize;
    int32_t Height = NoCandidateSize;
};

// One record of a heap's table, its data range resolved.
struct TCiffRecord {
    uint16_t Number = 0;
    int64_t Position = 0;
    int64_t Length = 0;
};

// The state of one read_ciff_metadata call.
struct TCiffRead {
    TCiffRead(TStream& AStream, TIOParamsVals& AParams)
        : Stream(AStream), Params(AParams), Size(AStream.GetSize()),
          MakerNoteBytesLeft(std::min<int64_t>(Size, INT32_MAX)) {}

    TStream& Stream;
    TIOParamsVals& Params;
    int64_t Size = 0;
    bool BigEndian = false;
    std::vector<TMakerNoteEntry> MakerNote;
    // The entries together hold at most the stream's size, and no more than the directory's
    // 32-bit offsets reach.
    int64_t MakerNoteBytesLeft = 0;
    TJpegCandidate Best;
    // Ranges {offset, length} of the heap being walked and of those enclosing it.
    std::vector<std::pair<int64_t, int64_t>> OpenHeaps;
    int32_t RecordsLeft = MaxWalkRecords;
};

bool ReadAt(TCiffRead& R, int64_t Position, void* Buffer, int64_t Count) {
    if (Position < 0 || Position + Count > R.Size) return false;
    R.Stream.SetPosition(Position);
    return ReadUpTo(R.Stream, Buffer, Count) == Count;
}

uint16_t FileU16(const TCiffRead& R, const uint8_t* Bytes) {
    return R.BigEndian ? static_cast<uint16_t>(Bytes[0] << 8 | Bytes[1])
                       : static_cast<uint16_t>(Bytes[1] << 8 | Bytes[0]);
}

uint32_t FileU32(const TCiffRead& R, const uint8_t* Bytes) {
    const uint32_t high = FileU16(R, R.BigEndian ? Bytes : Bytes + 2);
    const uint32_t low = FileU16(R, R.BigEndian ? Bytes + 2 : Bytes);
    return high << 16 | low;
}

// Bytes up to a zero byte or MaxLength bytes, from the stream's position; the stream is left
// behind the zero byte.
AnsiString read_ciff_text(TCiffRead& R, int64_t MaxLength) {
    AnsiString text;
    int64_t position = R.Stream.GetPosition();
    const int64_t end = std::min(position + MaxLength, R.Size);
    uint8_t chunk[64];
    while (position < end) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(sizeof(chunk), end - position));
        if (!ReadAt(R, position, chunk, count)) break;
        const auto* zero = static_cast<const uint8_t*>(std::memchr(chunk, 0, count));
        const auto taken = static_cast<int32_t>(zero != nullptr ? zero - chunk : count);
        text.append(reinterpret_cast<const char*>(chunk), taken);
        position += taken;
        if (zero != nullptr) {
            R.Stream.SetPosition(position + 1);
            break;
        }
    }
    return text;
}

// The record's bytes as an entry of Count = Length div 2 16-bit values.
void add_maker_note_entry(TCiffRead& R, uint16_t Tag, const TCiffRecord& Record) {
    const int64_t bytes = Record.Length / 2 * 2;
    if (bytes > R.MakerNoteBytesLeft) return;
    TMakerNoteEntry entry{Tag, static_cast<uint32_t>(bytes / 2), std::vector<uint8_t>(bytes)};
    if (bytes > 0 && !ReadAt(R, Record.Position, entry.Data.data(), bytes)) return;
    R.MakerNoteBytesLeft -= bytes;
    R.MakerNote.push_back(std::move(entry));
}

// A readable JPEG smaller in both sizes than the best one so far becomes the best.
void consider_jpeg_preview(TCiffRead& R, int64_t Position) {
    TVistrelIO io(nullptr);
    R.Stream.SetPosition(Position);
    io.ParamsFromStreamFormat(R.Stream, ffJPEG);
    const TIOParamsVals& found = io.IOParams();
    if (found.FileType != ffJPEG) return;
    if (found.Width < R.Best.Width && found.Height < R.Best.Height)
        R.Best = {Position, found.Width, found.Height};
}

void parse_ciff_metadata_heap(TCiffRead& R, int64_t Offset, int64_t Length);

void read_texts(TCiffRead& R, const TCiffRecord& Record, AnsiString& First, AnsiString* Second) {
    R.Stream.SetPosition(Record.Position);
    First = read_ciff_text(R, Record.Length);
    if (Second == nullptr) return;
    const int64_t rest = Record.Length - static_cast<int64_t>(First.size()) - 1;
    *Second = rest > 0 ? read_ciff_text(R, rest) : AnsiString();
}

void read_image_size(TCiffRead& R, const TCiffRecord& Record) {
    uint8_t bytes[8];
    if (Record.Length < 8 || !ReadAt(R, Record.Position, bytes, 8)) return;
    R.Params.ExifPixelXDimension = static_cast<int32_t>(FileU32(R, bytes));
    R.Params.ExifPixelYDimension = static_cast<int32_t>(FileU32(R, bytes + 4));
}

void handle_record(TCiffRead& R, const TCiffRecord& Record) {
    switch (Record.Number) {
    case 0x0805:
        read_texts(R, Record, R.Params.ExifImageDescription, nullptr);
        break;
    case 0x080A:
        read_texts(R, Record, R.Params.ExifMake, &R.Params.ExifModel);
        break;
    case 0x080B:
        read_texts(R, Record, R.Params.ExifSoftware, nullptr);
        break;
    case 0x102A:
        add_maker_note_entry(R, 4, Record);
        break;
    case 0x102D:
        add_maker_note_entry(R, 1, Record);
        break;
    case 0x1810:
        read_image_size(R, Record);
        break;
    case 0x2007:
    case 0x2008:
        consider_jpeg_preview(R, Record.Position);
        break;
    case 0x2800:
    case 0x2807:
    case 0x3000:
    case 0x3002:
    case 0x3003:
    case 0x3004:
    case 0x300A:
    case 0x300B:
        parse_ciff_metadata_heap(R, Record.Position, Record.Length);
        break;
    default:
        break;
    }
}

// The record at Position of the table of heap [Offset, End); false when its data range leaves
// the heap.
bool read_record(TCiffRead& R, int64_t Offset, int64_t End, int64_t Position, TCiffRecord& Record) {
    uint8_t bytes[RecordSize];
    if (!ReadAt(R, Position, bytes, RecordSize)) return false;
    const uint16_t type = FileU16(R, bytes);
    Record.Number = type & 0x3FFF;
    if ((type & 0xC000) == InRecordKind) {
        Record.Position = Position + 2;
        Record.Length = InRecordLength;
        return true;
    }
    Record.Length = FileU32(R, bytes + 2);
    Record.Position = Offset + FileU32(R, bytes + 6);
    return Record.Position + Record.Length <= End;
}

bool IsOpenHeap(const TCiffRead& R, int64_t Offset, int64_t Length) {
    return std::find(R.OpenHeaps.begin(), R.OpenHeaps.end(), std::pair{Offset, Length}) !=
           R.OpenHeaps.end();
}

// A heap occupies [Offset, Offset + Length); its last 4 bytes give the table's offset from the
// heap start, and the table (a count, then the records) lies in front of them. A heap that
// names itself or an enclosing one, or nests too deep, is not walked.
void parse_ciff_metadata_heap(TCiffRead& R, int64_t Offset, int64_t Length) {
    if (Offset < 0 || Length < TableOffsetSize + 2 || Offset + Length > R.Size) return;
    if (R.OpenHeaps.size() >= MaxHeapDepth || IsOpenHeap(R, Offset, Length)) return;
    const int64_t end = Offset + Length;
    const int64_t tableEnd = end - TableOffsetSize;
    uint8_t bytes[4];
    if (!ReadAt(R, tableEnd, bytes, 4)) return;
    const int64_t table = Offset + FileU32(R, bytes);
    if (table + 2 > tableEnd || !ReadAt(R, table, bytes, 2)) return;
    const int64_t count =
        std::min({int64_t{FileU16(R, bytes)}, MaxHeapRecords, (tableEnd - table - 2) / RecordSize});
    R.OpenHeaps.emplace_back(Offset, Length);
    for (int64_t i = 0; i < count && R.RecordsLeft > 0; ++i) {
        --R.RecordsLeft;
        TCiffRecord record;
        if (read_record(R, Offset, end, table + 2 + i * RecordSize, record))
            handle_record(R, record);
    }
    R.OpenHeaps.pop_back();
}

// EXIFThumbnail exists and is empty unless the best candidate decodes in full.
void load_jpeg_preview(TCiffRead& R) {
    std::unique_ptr<TVLBitmap>& thumbnail = R.Params.ExifThumbnail;
    if (!thumbnail) thumbnail = std::make_unique<TVLBitmap>();
    thumbnail->FreeImage(true);
    if (R.Best.Position < 1) return;
    TVistrelIO io(nullptr);
    io.SetAttachedBitmap(thumbnail.get());
    R.Stream.SetPosition(R.Best.Position);
    io.LoadFromStreamJPEG(R.Stream);
    if (io.AbortingFlag) thumbnail->FreeImage(true);
}

void PutLE(std::vector<uint8_t>& Out, uint32_t Value, int32_t Bytes) {
    for (int32_t i = 0; i < Bytes; ++i)
        Out.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

// A little-endian TIFF-style directory of 16-bit (type 3) entries, their data behind them.
void write_maker_note_directory(TCiffRead& R) {
    std::vector<uint8_t> directory;
    PutLE(directory, static_cast<uint32_t>(R.MakerNote.size()), 2);
    auto offset = static_cast<uint32_t>(2 + 12 * R.MakerNote.size());
    for (const TMakerNoteEntry& entry : R.MakerNote) {
        PutLE(directory, entry.Tag, 2);
        PutLE(directory, 3, 2);
        PutLE(directory, entry.Count, 4);
        PutLE(directory, offset, 4);
        offset += static_cast<uint32_t>(entry.Data.size());
    }
    for (const TMakerNoteEntry& entry : R.MakerNote)
        directory.insert(directory.end(), entry.Data.begin(), entry.Data.end());
    TVLTagsHandler& makerNote = R.Params.ExifMakerNote;
    makerNote.Data().Clear();
    makerNote.Data().WriteBuffer(directory.data(), static_cast<int64_t>(directory.size()));
    makerNote.ReadDirectory();
}

} // namespace

void read_ciff_metadata(TStream& Stream, TIOParamsVals& Params) {
    TCiffRead r(Stream, Params);
    uint8_t header[HeaderSize];
    if (!ReadAt(r, 0, header, HeaderSize)) return;
    const bool intel = std::memcmp(header, "II", 2) == 0;
    r.BigEndian = std::memcmp(header, "MM", 2) == 0;
    if (!intel && !r.BigEndian && std::memcmp(header + 6, "HEAPCCDR", 8) != 0) return;
    const int64_t headerLength = FileU32(r, header + 2);
    parse_ciff_metadata_heap(r, headerLength, r.Size - headerLength);
    load_jpeg_preview(r);
    write_maker_note_directory(r);
}
