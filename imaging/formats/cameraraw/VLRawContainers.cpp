// Container parsers of the camera-raw reader. Every walk ends on its own: a directory chain
// stops at a directory it has seen, heaps nest at most MaxHeapDepth deep and each (offset,
// length) is entered once, every count is bounded by the bytes its directory, heap or record
// holds, and one parse reads at most a fixed number of directory entries or heap records, so
// crafted files whose directories or heaps overlap cannot make the work grow with the square of
// their size. The scans of text headers and directories stop at fixed bounds, so a large file is
// never read whole to be identified.
#include "imaging/formats/cameraraw/VLRawContainers.h"

#include "imaging/formats/cameraraw/VLRawLoaders.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using TName = char[64];

constexpr int64_t EntryBytes = 12;
constexpr int64_t CiffRecordBytes = 10;
// Far above what camera files hold (a few hundred entries, a few dozen records).
constexpr int32_t MaxWalkEntries = 16384;
constexpr int32_t MaxHeapRecords = 16384;
constexpr int32_t MaxHeapDepth = 8;
constexpr uint32_t CamfMarker = 0x464D4143;
// Bounds of the scans through header text and directories, far above what camera files hold
// (a Foveon directory of a few dozen entries, a Rollei header of a few dozen records, property
// text of a few KiB), so that a large file is not read whole by its identification.
constexpr int64_t FoveonDirectoryScanBytes = 64 << 10;
constexpr int64_t FoveonPropertyCharacters = 1 << 20;
constexpr int64_t RolleiHeaderRecords = 1024;

// CIFF white-balance index remapping of record 0x0032, and of record 0x10A9 on the EOS 10D.
constexpr int32_t Remap0032[6] = {1, 2, 3, 4, 5, 1};
constexpr int32_t Remap10D[10] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};

bool Equals(const TName& Field, const char* Text) {
    return std::strncmp(Field, Text, sizeof(TName)) == 0;
}

bool StartsWith(const TName& Field, const char* Text) {
    return std::strncmp(Field, Text, std::strlen(Text)) == 0;
}

// Stores the first Length bytes of Text (at most 63, ending at a NUL) as a terminated name.
void StoreName(TName& Field, const char* Text, size_t Length) {
    const size_t n = strnlen(Text, std::min(Length, sizeof(TName) - 1));
    std::memcpy(Field, Text, n);
    std::fill(Field + n, Field + sizeof(TName), '\0');
}

void StoreName(TName& Field, const char* Text) {
    StoreName(Field, Text, std::strlen(Text));
}

bool Inside(TVLCameraRawContext& Context, int64_t Position) {
    return Position >= 0 && Position < RawStreamSize(Context);
}

// Puts the stream to Position when the stream holds a byte there.
bool SeekInside(TVLCameraRawContext& Context, int64_t Position) {
    if (!Inside(Context, Position)) return false;
    RawSeek(Context, Position);
    return true;
}

// Reads Count bytes, as many as the stream holds; the rest of Buffer is zero.
void ReadHeld(TVLCameraRawContext& Context, char* Buffer, int64_t Count) {
    const int64_t held =
        std::clamp<int64_t>(RawStreamSize(Context) - RawPosition(Context), 0, Count);
    RawRead(Context, Buffer, held);
    std::memset(Buffer + held, 0, static_cast<size_t>(Count - held));
}

// A name of at most Limit bytes at the current position.
void ReadName(TVLCameraRawContext& Context, TName& Field, int64_t Limit) {
    char text[sizeof(TName)] = {};
    const int64_t n = std::clamp<int64_t>(Limit, 0, sizeof(TName) - 1);
    ReadHeld(Context, text, n);
    StoreName(Field, text, static_cast<size_t>(n));
}

// A / B as a balance; a zero divisor gives 0, no balance.
float Ratio(uint32_t A, uint32_t B) {
    return B == 0 ? 0.0f : static_cast<float>(static_cast<double>(A) / B);
}

// --- TIFF directories ---

struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;
};

// One walk through a TIFF structure: the position its offsets count from, what the directories
// left for the end of the walk, and the entries it may still read.
struct TTiffWalk {
    TVLCameraRawContext& Context;
    int64_t Base = 0;
    int32_t EntriesLeft = MaxWalkEntries;
    int64_t Width = 0;
    int64_t Height = 0;
    uint32_t StripOffset = 0;
    uint32_t FirstStrip = 0;
    // A directory carried the DNG version tag.
    bool IsDng = false;
};

// The entry at the current position. With ShortValues a SHORT value of count below 3 is the
// first 16 bits of its field, otherwise the field is one 32-bit value.
TEntry ReadEntry(TVLCameraRawContext& Context, bool ShortValues) {
    TEntry e;
    e.Tag = get_u16(Context);
    e.Type = get_u16(Context);
    e.Count = get_u32(Context);
    e.Value = ShortValues && e.Type == 3 && e.Count < 3 ? get_u16(Context) : get_u32(Context);
    return e;
}

// Runs Action on each entry of the directory at the current position that the stream holds and
// the walk may still read; the stream is put to each entry first and left behind the last.
template <class ActionT> void ForEachEntry(TTiffWalk& Walk, bool ShortValues, ActionT Action) {
    TVLCameraRawContext& c = Walk.Context;
    if (Walk.EntriesLeft <= 0) return;
    --Walk.EntriesLeft;
    const int64_t declared = get_u16(c);
    const int64_t first = RawPosition(c);
    const int64_t held = std::max<int64_t>(RawStreamSize(c) - first, 0) / EntryBytes;
    const int64_t count = std::min({declared, held, int64_t{Walk.EntriesLeft}});
    Walk.EntriesLeft -= static_cast<int32_t>(count);
    for (int64_t i = 0; i < count; ++i) {
        RawSeek(c, first + i * EntryBytes);
        Action(ReadEntry(c, ShortValues));
    }
    RawSeek(c, first + count * EntryBytes);
}

void RawSubDirectory(TTiffWalk& Walk) {
    TVLCameraRawContext& c = Walk.Context;
    ForEachEntry(Walk, true, [&](const TEntry& e) {
        switch (e.Tag) {
        case 256:
            c.RawWidth = static_cast<int32_t>(e.Value);
            break;
        case 257:
            c.RawHeight = static_cast<int32_t>(e.Value);
            break;
        case 259:
            c.TiffCompression = e.Value;
            break;
        case 262:
            c.KodakCompression = e.Value;
            break;
        case 273:
            if (e.Count == 1)
                c.DataOffset = e.Value;
            else if (SeekInside(c, Walk.Base + e.Value))
                c.DataOffset = get_u32(c);
            break;
        case 291:
            c.CurveOffset = e.Value;
            c.CurveLength = e.Count;
            break;
        default:
            break;
        }
    });
}

// Tag 330: one sub-directory at the value, or Count of them through the offsets there.
void SubDirectories(TTiffWalk& Walk, const TEntry& Entry) {
    TVLCameraRawContext& c = Walk.Context;
    const int64_t at = Walk.Base + Entry.Value;
    int64_t count = Entry.Count;
    if (count > 2 && Equals(c.Make, "Kodak")) count = 2;
    if (count < 2) {
        if (SeekInside(c, at)) RawSubDirectory(Walk);
        return;
    }
    if (!Inside(c, at)) return;
    count = std::min(count, (RawStreamSize(c) - at) / 4);
    for (int64_t i = 0; i < count && Walk.EntriesLeft > 0; ++i) {
        RawSeek(c, at + 4 * i);
        if (SeekInside(c, Walk.Base + get_u32(c))) RawSubDirectory(Walk);
    }
}

// Tag 151 of Nikon maker notes: the balance of three models, at At.
void NikonColourBalance(TVLCameraRawContext& Context, int64_t At) {
    if (Equals(Context.Model, "NIKON D100 ")) {
        if (!SeekInside(Context, At + 72)) return;
        Context.CameraRed = get_u16(Context) / 256.0f;
        Context.CameraBlue = get_u16(Context) / 256.0f;
        return;
    }
    const bool d2h = Equals(Context.Model, "NIKON D2H");
    if (!d2h && !Equals(Context.Model, "NIKON D70")) return;
    if (!SeekInside(Context, At + (d2h ? 10 : 20))) return;
    uint16_t v[4];
    for (uint16_t& x : v)
        x = get_u16(Context);
    Context.CameraRed = Ratio(v[0], v[1]);
    Context.CameraBlue = d2h ? Ratio(v[3], v[2]) : Ratio(v[2], v[3]);
}

// The maker note at the current position: a Nikon note carries its own TIFF header, whose
// position its offsets count from; Olympus and headerless notes count from the stream's start.
void MakerNote(TTiffWalk& Walk) {
    TVLCameraRawContext& c = Walk.Context;
    const uint16_t order = c.Order;
    const int64_t note = RawPosition(c);
    char head[10];
    ReadHeld(c, head, sizeof(head));
    int64_t base = 0;
    int64_t directory = note;
    if (std::memcmp(head, "Nikon", 6) == 0) {
        base = note + 10;
        RawSeek(c, base);
        c.Order = get_u16(c);
        get_u16(c);
        directory = base + get_u32(c);
    } else if (std::memcmp(head, "OLYMP", 6) == 0) {
        directory = note + 8;
    }
    if (SeekInside(c, directory)) {
        ForEachEntry(Walk, true, [&](const TEntry& e) {
            const int64_t at = base + e.Value;
            switch (e.Tag) {
            case 12:
                if (SeekInside(c, at)) {
                    uint32_t v[4];
                    for (uint32_t& x : v)
                        x = get_u32(c);
                    c.CameraRed = Ratio(v[0], v[1]);
                    c.CameraBlue = Ratio(v[2], v[3]);
                }
                break;
            case 140:
                c.CurveOffset = static_cast<uint32_t>(at + 2112);
                break;
            case 150:
                c.CurveOffset = static_cast<uint32_t>(at + 2);
                break;
            case 151:
                NikonColourBalance(c, at);
                break;
            case 4119:
                c.CameraRed = e.Value / 256.0f;
                break;
            case 4120:
                c.CameraBlue = e.Value / 256.0f;
                break;
            default:
                break;
            }
        });
    }
    c.Order = order;
}

void ExifDirectory(TTiffWalk& Walk) {
    TVLCameraRawContext& c = Walk.Context;
    ForEachEntry(Walk, false, [&](const TEntry& e) {
        if (e.Tag == 37500 && (StartsWith(c.Make, "NIKON") || StartsWith(c.Make, "OLYMPUS")) &&
            SeekInside(c, Walk.Base + e.Value))
            MakerNote(Walk);
    });
}

void TiffEntry(TTiffWalk& Walk, const TEntry& Entry) {
    TVLCameraRawContext& c = Walk.Context;
    const bool there = SeekInside(c, Walk.Base + Entry.Value);
    switch (Entry.Tag) {
    case 17:
        c.CameraRed = Entry.Value / 256.0f;
        break;
    case 18:
        c.CameraBlue = Entry.Value / 256.0f;
        break;
    case 256:
        Walk.Width = Entry.Value;
        break;
    case 257:
        Walk.Height = Entry.Value;
        break;
    case 271:
        if (there) ReadName(c, c.Make, Entry.Count);
        break;
    case 272:
        if (there) ReadName(c, c.Model, Entry.Count);
        break;
    case 273:
        Walk.StripOffset = Entry.Value;
        if (there) Walk.FirstStrip = get_u32(c);
        break;
    case 291:
        c.CurveOffset = Entry.Value;
        c.CurveLength = Entry.Count;
        break;
    case 305:
        if (there) {
            TName software;
            ReadName(c, software, Entry.Count);
            if (StartsWith(software, "Adobe")) StoreName(c.Make, "");
        }
        break;
    case 324:
        StoreName(c.Make, "Leaf");
        c.RawWidth = static_cast<int32_t>(Walk.Width);
        c.RawHeight = static_cast<int32_t>(Walk.Height);
        if (Entry.Count < 2)
            c.DataOffset = Entry.Value;
        else if (there)
            c.DataOffset = get_u32(c);
        break;
    case 330:
        SubDirectories(Walk, Entry);
        break;
    case 33405:
        if (there) ReadName(c, c.Model2, Entry.Count);
        break;
    case 34665:
        if (there) ExifDirectory(Walk);
        break;
    case 50706:
        Walk.IsDng = true;
        break;
    default:
        break;
    }
}

void FinishTiffWalk(const TTiffWalk& Walk) {
    TVLCameraRawContext& c = Walk.Context;
    if (StartsWith(c.Make, "OLYMPUS")) {
        StoreName(c.Make, "OLYMPUS");
        c.RawWidth = static_cast<int32_t>(Walk.Width);
        c.RawHeight = static_cast<int32_t>((Walk.Height + 1) & ~int64_t{1});
        c.DataOffset = Walk.FirstStrip;
    }
    if (Equals(c.Make, "Canon") && !Equals(c.Model, "EOS D2000C")) c.DataOffset = Walk.StripOffset;
    if (c.Make[0] == '\0' && Walk.Width == 680 && Walk.Height == 680) {
        StoreName(c.Make, "Imacon");
        StoreName(c.Model, "Ixpress");
    }
    // A DNG file describes its raw data by tags no camera rule reads (its own filter pattern,
    // linearisation, tiles and colour matrices); developed by a rule of its make, or as a Leaf
    // back for its tile offsets, it would give a wrong or black picture. It is not recognised.
    if (Walk.IsDng) StoreName(c.Make, "");
}

// --- CIFF heaps ---

struct TCiffWalk {
    TVLCameraRawContext& Context;
    // Heaps entered, as (offset, length): a sub-heap may start where its parent starts.
    std::set<std::pair<int64_t, int64_t>> Heaps = {};
    int32_t RecordsLeft = MaxHeapRecords;
};

// A record's data: its position and the length its heap holds.
struct TCiffRecord {
    uint16_t Type = 0;
    int64_t Data = 0;
    int64_t Length = 0;
};

// Puts the stream to At bytes into the record when Bytes bytes from there lie inside it.
bool SeekRecord(TVLCameraRawContext& Context, const TCiffRecord& Record, int64_t At,
                int64_t Bytes) {
    if (At < 0 || At + Bytes > Record.Length) return false;
    RawSeek(Context, Record.Data + At);
    return true;
}

// Four 16-bit values a, b, c, d: red b / a, blue c / d, each the value itself when its
// divisor is 0 (a red of 0 means none).
void CiffBalancePair(TVLCameraRawContext& Context) {
    uint16_t v[4];
    for (uint16_t& x : v)
        x = get_u16(Context);
    Context.CameraRed = v[0];
    if (v[0] != 0) Context.CameraRed = static_cast<float>(static_cast<double>(v[1]) / v[0]);
    Context.CameraBlue = v[2];
    if (v[3] != 0) Context.CameraBlue = static_cast<float>(static_cast<double>(v[2]) / v[3]);
}

// Record 0x080A: make, then model after the make's terminating zero, both within the record.
void CiffNames(TVLCameraRawContext& Context, const TCiffRecord& Record) {
    RawSeek(Context, Record.Data);
    ReadName(Context, Context.Make, Record.Length);
    const int64_t model = static_cast<int64_t>(std::strlen(Context.Make)) + 1;
    RawSeek(Context, Record.Data + std::min(model, Record.Length));
    ReadName(Context, Context.Model, Record.Length - model);
}

void CiffSensorWhite(TVLCameraRawContext& Context, const TCiffRecord& Record, int32_t& Wbi) {
    if (Equals(Context.Model, "Canon PowerShot G1") ||
        Equals(Context.Model, "Canon PowerShot Pro90 IS")) {
        if (!SeekRecord(Context, Record, 120, 8)) return;
        for (uint16_t* cell : {&Context.White[0][1], &Context.White[0][0], &Context.White[1][0],
                               &Context.White[1][1]})
            *cell = static_cast<uint16_t>(get_u16(Context) << 4);
        return;
    }
    if (Wbi == 6 && SeekRecord(Context, Record, 100, 4) && get_u32(Context) == 0)
        Wbi = 15;
    else if (SeekRecord(Context, Record, 100, 8))
        CiffBalancePair(Context);
}

// Record 0x0032. An index before any 0x102A record (-1) reads as 0.
void CiffWhiteTable(TVLCameraRawContext& Context, const TCiffRecord& Record, int32_t Wbi) {
    if (Equals(Context.Model, "Canon EOS D30")) {
        if (SeekRecord(Context, Record, 72, 8)) CiffBalancePair(Context);
        return;
    }
    if (Context.CameraRed != 0) return;
    const int32_t index = std::max(Wbi, 0);
    const int64_t at = index <= 5 ? 80 + 8 * Remap0032[index] : 80;
    if (SeekRecord(Context, Record, at, 8)) CiffBalancePair(Context);
}

// Record 0x10A9. An index before any 0x102A record reads as 0; one past the EOS 10D remapping,
// or whose values lie past the record, leaves the balance as it is.
void CiffWhiteList(TVLCameraRawContext& Context, const TCiffRecord& Record, int32_t& Wbi) {
    int32_t index = std::max(Wbi, 0);
    if (Equals(Context.Model, "Canon EOS 10D")) {
        if (index >= static_cast<int32_t>(std::size(Remap10D))) return;
        Wbi = index = Remap10D[index];
    }
    if (!SeekRecord(Context, Record, 2 + 8 * int64_t{index}, 8)) return;
    uint16_t v[4];
    for (uint16_t& x : v)
        x = get_u16(Context);
    Context.CameraRed = Ratio(v[0], v[1]);
    Context.CameraBlue = Ratio(v[3], v[2]);
}

void CiffHeap(TCiffWalk& Walk, int64_t Offset, int64_t Length, int32_t Depth);

void CiffRecord(TCiffWalk& Walk, const TCiffRecord& Record, int32_t& Wbi, int32_t Depth) {
    TVLCameraRawContext& c = Walk.Context;
    switch (Record.Type) {
    case 0x080A:
        CiffNames(c, Record);
        break;
    case 0x102A:
        if (SeekRecord(c, Record, 14, 2)) {
            Wbi = get_u16(c);
            if (Wbi == 6 && (Equals(c.Model, "Canon EOS DIGITAL REBEL") ||
                             Equals(c.Model, "Canon EOS 300D DIGITAL")))
                Wbi = 7;
        }
        break;
    case 0x102C:
        CiffSensorWhite(c, Record, Wbi);
        break;
    case 0x0032:
        CiffWhiteTable(c, Record, Wbi);
        break;
    case 0x10A9:
        CiffWhiteList(c, Record, Wbi);
        break;
    case 0x1030:
        if (Wbi > 14 && SeekRecord(c, Record, 0, 0)) read_white_sample_block(c);
        break;
    case 0x1031:
        if (SeekRecord(c, Record, 2, 4)) {
            c.RawWidth = get_u16(c);
            c.RawHeight = get_u16(c);
        }
        break;
    case 0x1835:
        if (SeekRecord(c, Record, 0, 4)) build_crw_trees(c, get_u32(c));
        break;
    default:
        if (Record.Type >> 8 == 0x28 || Record.Type >> 8 == 0x30)
            CiffHeap(Walk, Record.Data, Record.Length, Depth + 1);
        break;
    }
}

// The heap (Offset, Length): its table offset in its last 4 bytes, the table a 16-bit count and
// 10-byte records {type, length, data offset}. Record data is cut at the end of the heap.
void CiffHeap(TCiffWalk& Walk, int64_t Offset, int64_t Length, int32_t Depth) {
    TVLCameraRawContext& c = Walk.Context;
    if (Depth > MaxHeapDepth || Offset < 0 || Length < 4 || Offset + Length > RawStreamSize(c) ||
        !Walk.Heaps.insert({Offset, Length}).second)
        return;
    const int64_t tableEnd = Offset + Length - 4;
    RawSeek(c, tableEnd);
    const int64_t table = Offset + get_u32(c);
    if (table + 2 > tableEnd) return;
    RawSeek(c, table);
    const int64_t count =
        std::min<int64_t>({get_u16(c), (tableEnd - table - 2) / CiffRecordBytes, Walk.RecordsLeft});
    Walk.RecordsLeft -= static_cast<int32_t>(count);
    int32_t wbi = -1;
    for (int64_t i = 0; i < count; ++i) {
        RawSeek(c, table + 2 + i * CiffRecordBytes);
        TCiffRecord record;
        record.Type = get_u16(c);
        const int64_t length = get_u32(c);
        const int64_t data = get_u32(c);
        if (data >= Length) continue;
        record.Data = Offset + data;
        record.Length = std::min(length, Length - data);
        CiffRecord(Walk, record, wbi, Depth);
    }
    if (wbi == 0 && Equals(c.Model, "Canon EOS D30")) c.CameraRed = -1;
}

// --- Rollei header ---

bool IsPadding(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

// A decimal 32-bit number, with the blanks and line ends that pad a header's values around it;
// anything else counts as 0.
int64_t DecimalValue(std::string_view Text) {
    while (!Text.empty() && IsPadding(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsPadding(Text.back()))
        Text.remove_suffix(1);
    if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    return error == std::errc() && end == Text.data() + Text.size() && !Text.empty() ? value : 0;
}

// --- Foveon properties ---

uint32_t LittleEndian32(const uint8_t* P) {
    return uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}

// The property strings: Count little-endian 16-bit characters at the current position, which
// the caller has bounded by the stream, kept as their low bytes.
std::vector<char> FoveonStrings(TVLCameraRawContext& Context, int64_t Count) {
    std::vector<char> text;
    try {
        text.resize(static_cast<size_t>(Count) * 2);
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("parse_foveon()");
    }
    RawRead(Context, text.data(), Count * 2);
    for (size_t i = 0; i < static_cast<size_t>(Count); ++i)
        text[i] = text[i * 2];
    text.resize(static_cast<size_t>(Count));
    return text;
}

} // namespace

void parse_tiff_ifds(TVLCameraRawContext& Context, int64_t Base) {
    if (!SeekInside(Context, Base)) return;
    TTiffWalk walk{Context, Base};
    Context.Order = get_u16(Context);
    get_u16(Context);
    std::set<int64_t> visited;
    for (;;) {
        const uint32_t offset = get_u32(Context);
        const int64_t at = Base + offset;
        if (offset == 0 || !SeekInside(Context, at) || !visited.insert(at).second ||
            walk.EntriesLeft <= 0)
            break;
        ForEachEntry(walk, true, [&](const TEntry& e) { TiffEntry(walk, e); });
    }
    FinishTiffWalk(walk);
}

void parse_raw_subifd(TVLCameraRawContext& Context, int64_t Base) {
    TTiffWalk walk{Context, Base};
    RawSubDirectory(walk);
}

void parse_exif_ifd(TVLCameraRawContext& Context, int64_t Base) {
    TTiffWalk walk{Context, Base};
    ExifDirectory(walk);
}

void parse_maker_note(TVLCameraRawContext& Context) {
    TTiffWalk walk{Context, 0};
    MakerNote(walk);
}

void parse_ciff_heap(TVLCameraRawContext& Context, int64_t Offset, int64_t Length) {
    TCiffWalk walk{Context};
    CiffHeap(walk, Offset, Length, 0);
}

void read_white_sample_block(TVLCameraRawContext& Context) {
    get_u16(Context);
    if (get_u32(Context) != 0x80008 || get_u32(Context) == 0) return;
    const int32_t bpp = get_u16(Context);
    if (bpp != 10 && bpp != 12) return;
    uint64_t buffer = 0;
    int32_t bits = 0;
    int32_t words = 0;
    for (auto& row : Context.White)
        for (uint16_t& cell : row) {
            while (bits < bpp) {
                const uint16_t key = words++ % 2 == 0 ? 0x2D6B : 0x7E14;
                buffer = (buffer << 16 | (get_u16(Context) ^ key)) & 0xFFFFFFFF;
                bits += 16;
            }
            bits -= bpp;
            cell = static_cast<uint16_t>((buffer >> bits & ((1u << bpp) - 1)) << (14 - bpp));
        }
}

void parse_rollei_header(TVLCameraRawContext& Context) {
    constexpr int64_t RecordBytes = 128;
    int64_t header = 0, tileX = 0, tileY = 0;
    const int64_t end = std::min(RawStreamSize(Context), RolleiHeaderRecords * RecordBytes);
    RawSeek(Context, 0);
    for (int64_t at = 0; at < end; at += RecordBytes) {
        char record[RecordBytes];
        ReadHeld(Context, record, RecordBytes);
        if (std::memcmp(record, "EOHD", 4) == 0) break;
        const std::string_view line(record, strnlen(record, RecordBytes));
        const size_t equals = line.find('=');
        const std::string_view key = line.substr(0, equals);
        const int64_t value =
            equals == std::string_view::npos ? 0 : DecimalValue(line.substr(equals + 1));
        if (key == "HDR") header = value;
        if (key == "X  ") Context.RawWidth = static_cast<int32_t>(value);
        if (key == "Y  ") Context.RawHeight = static_cast<int32_t>(value);
        if (key == "TX ") tileX = value;
        if (key == "TY ") tileY = value;
    }
    // The 32-bit wrap of the offset, without signed overflow for extreme tile sizes.
    const uint64_t tiles = static_cast<uint64_t>(tileX) * static_cast<uint64_t>(tileY) * 2;
    Context.DataOffset = static_cast<uint32_t>(static_cast<uint64_t>(header) + tiles);
    StoreName(Context.Make, "Rollei");
    StoreName(Context.Model, "d530flex");
}

void parse_foveon(TVLCameraRawContext& Context) {
    Context.Order = 0x4949;
    const int64_t size = RawStreamSize(Context);
    if (size < 4) return;
    RawSeek(Context, size - 4);
    const int64_t directory = get_u32(Context);
    // The directory's words, read at once; the marker is looked for among them up to the scan
    // bound, and a value follows it.
    const int64_t scan =
        std::clamp<int64_t>(std::min(size - directory, FoveonDirectoryScanBytes + 4), 0, size);
    std::vector<uint8_t> words(static_cast<size_t>(scan));
    RawSeek(Context, directory);
    RawRead(Context, words.data(), scan);
    int64_t at = 0;
    while (at + 8 <= scan && LittleEndian32(&words[at]) != CamfMarker)
        at += 4;
    if (at + 8 > scan) return;
    int64_t start = LittleEndian32(&words[at + 4]);
    RawSeek(Context, start + 8);
    start += int64_t{get_u32(Context)} * 8 + 24;
    const int64_t count = std::min((directory - start) / 2, FoveonPropertyCharacters);
    if (count < 0 || start + 2 * count > size) return;
    RawSeek(Context, start);
    const std::vector<char> text = FoveonStrings(Context, count);
    for (size_t i = 0; i < text.size();) {
        const char* name = &text[i];
        i += strnlen(name, text.size() - i) + 1;
        if (i >= text.size()) break;
        const char* value = &text[i];
        const size_t length = strnlen(value, text.size() - i);
        i += length + 1;
        if (std::strcmp(name, "CAMMANUF") == 0) StoreName(Context.Make, value, length);
        if (std::strcmp(name, "CAMMODEL") == 0) StoreName(Context.Model, value, length);
    }
    RawSeek(Context, 248);
    Context.RawWidth = static_cast<int32_t>(get_u32(Context));
    Context.RawHeight = static_cast<int32_t>(get_u32(Context));
}
