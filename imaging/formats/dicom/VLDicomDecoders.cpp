// The lossless JPEG and run-length decoders of the DICOM reader. The JPEG stream is loaded into
// one block, its headers are read with every length checked against the block, and the entropy
// data is unstuffed into a second block that the bit reader walks with a window of three bytes.
#include "imaging/formats/dicom/VLDicomDecoders.h"

#include "imaging/core/VLStreams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t MaxTables = 4;
constexpr int32_t MaxComponents = 4;
// Differences take the categories 0..16, so a lossless table holds at most 17 codes.
constexpr int32_t MaxSymbols = 17;
constexpr int32_t MaxCodeLength = 16;
constexpr int32_t LookupBits = 8;
constexpr int64_t MinStreamSize = 32;

// ---- Huffman tables ---------------------------------------------------------------------------

// A table of the lossless process with its codes assigned in order of length (T.81 Annex C).
// Codes of up to 8 bits are found with one lookup on the next 8 bits of the data.
struct THuffmanTable {
    bool Defined = false;
    std::array<uint8_t, MaxSymbols> Symbols{};
    // By code length: the first code, the largest code (-1 when there is none of that length)
    // and the index of the first symbol.
    std::array<int32_t, MaxCodeLength + 1> FirstCode{};
    std::array<int32_t, MaxCodeLength + 1> MaxCode{};
    std::array<int32_t, MaxCodeLength + 1> FirstIndex{};
    int32_t Longest = 0;
    // Stands in for a code that matches nothing, so that damaged data still decodes.
    uint8_t LastSymbol = 0;
    std::array<uint8_t, 1 << LookupBits> LookupSymbol{};
    // 0 where no code of at most 8 bits begins the 8 bits.
    std::array<uint8_t, 1 << LookupBits> LookupLength{};
};

// Assigns the codes of Counts (codes per length 1..16) to the symbols in order. False when the
// counts ask for more codes of a length than that length has.
bool AssignCodes(THuffmanTable& Table, const std::array<uint8_t, MaxCodeLength + 1>& Counts) {
    int32_t code = 0;
    int32_t index = 0;
    for (int32_t length = 1; length <= MaxCodeLength; ++length) {
        Table.FirstIndex[length] = index;
        Table.FirstCode[length] = code;
        Table.MaxCode[length] = -1;
        for (int32_t k = 0; k < Counts[length]; ++k, ++code, ++index) {
            if (code >= (1 << length)) return false;
            Table.MaxCode[length] = code;
            Table.Longest = length;
            if (length <= LookupBits) {
                const int32_t span = 1 << (LookupBits - length);
                for (int32_t j = code * span; j < (code + 1) * span; ++j) {
                    Table.LookupSymbol[j] = Table.Symbols[index];
                    Table.LookupLength[j] = static_cast<uint8_t>(length);
                }
            }
        }
        code <<= 1;
    }
    return true;
}

// ---- Header reading ---------------------------------------------------------------------------

// Reads within one marker segment; every read is checked against its end first.
class TSegmentReader {
public:
    TSegmentReader(const uint8_t* Data, size_t Length) : FData(Data), FLength(Length) {}
    size_t Remaining() const { return FLength - FPos; }
    uint8_t Byte() { return FData[FPos++]; }
    int32_t Word() {
        const int32_t value = FData[FPos] << 8 | FData[FPos + 1];
        FPos += 2;
        return value;
    }
    void Skip(size_t Count) { FPos += Count; }

private:
    const uint8_t* FData;
    size_t FLength;
    size_t FPos = 0;
};

struct TFrameHeader {
    bool Lossless = false;
    int32_t Precision = 0;
    int32_t Lines = 0;
    int32_t SamplesPerLine = 0;
    int32_t Components = 0;
    std::array<uint8_t, MaxComponents> Ids{};
    std::array<uint8_t, MaxComponents> Sampling{};
};

struct TScanHeader {
    int32_t Components = 0;
    std::array<uint8_t, MaxComponents> Ids{};
    std::array<uint8_t, MaxComponents> Tables{};
    int32_t Predictor = 0;
    int32_t PointTransform = 0;
};

struct THeaders {
    TFrameHeader Frame;
    TScanHeader Scan;
    std::array<THuffmanTable, MaxTables> Tables{};
    int32_t RestartInterval = 0;
    size_t DataStart = 0;
};

bool IsFrameMarker(uint8_t Code) {
    return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xCC;
}

bool ReadFrameHeader(TSegmentReader& In, uint8_t Code, TFrameHeader& Frame) {
    if (In.Remaining() < 6) return false;
    Frame = TFrameHeader{};
    Frame.Lossless = Code == 0xC3;
    Frame.Precision = In.Byte();
    Frame.Lines = In.Word();
    Frame.SamplesPerLine = In.Word();
    Frame.Components = In.Byte();
    // Only the lossless frame is decoded; the others end in success without output.
    if (!Frame.Lossless) return true;
    if (Frame.Components > MaxComponents) return false;
    if (In.Remaining() < size_t(3) * Frame.Components) return false;
    for (int32_t k = 0; k < Frame.Components; ++k) {
        Frame.Ids[k] = In.Byte();
        Frame.Sampling[k] = In.Byte();
        In.Skip(1);
    }
    return true;
}

// One or more tables, each stored at its destination. Tables of the other class (AC, which the
// lossless process does not use) are passed over.
bool ReadHuffmanTables(TSegmentReader& In, std::array<THuffmanTable, MaxTables>& Tables) {
    while (In.Remaining() >= 1 + MaxCodeLength) {
        const uint8_t classAndDestination = In.Byte();
        std::array<uint8_t, MaxCodeLength + 1> counts{};
        int32_t total = 0;
        for (int32_t length = 1; length <= MaxCodeLength; ++length) {
            counts[length] = In.Byte();
            total += counts[length];
        }
        const int32_t destination = classAndDestination & 0x0F;
        if (destination >= MaxTables || In.Remaining() < size_t(total)) return false;
        if (classAndDestination >> 4 != 0) {
            In.Skip(size_t(total));
            continue;
        }
        if (total > MaxSymbols) return false;
        THuffmanTable table;
        for (int32_t k = 0; k < total; ++k) {
            table.Symbols[k] = In.Byte();
            if (table.Symbols[k] > 16) return false;
        }
        table.LastSymbol = total > 0 ? table.Symbols[total - 1] : 0;
        if (!AssignCodes(table, counts)) return false;
        table.Defined = true;
        Tables[destination] = table;
    }
    return true;
}

bool ReadScanHeader(TSegmentReader& In, TScanHeader& Scan) {
    if (In.Remaining() < 1) return false;
    Scan.Components = In.Byte();
    if (Scan.Components < 1 || Scan.Components > MaxComponents) return false;
    if (In.Remaining() < size_t(2) * Scan.Components + 3) return false;
    for (int32_t k = 0; k < Scan.Components; ++k) {
        Scan.Ids[k] = In.Byte();
        Scan.Tables[k] = In.Byte() >> 4;
    }
    Scan.Predictor = In.Byte();
    In.Skip(1);
    Scan.PointTransform = In.Byte() & 0x0F;
    return true;
}

bool ReadSegment(uint8_t Code, TSegmentReader In, THeaders& Headers) {
    if (IsFrameMarker(Code)) return ReadFrameHeader(In, Code, Headers.Frame);
    if (Code == 0xC4) return ReadHuffmanTables(In, Headers.Tables);
    if (Code == 0xDD) {
        if (In.Remaining() < 2) return false;
        Headers.RestartInterval = In.Word();
        return true;
    }
    if (Code == 0xDA) return ReadScanHeader(In, Headers.Scan);
    return true;
}

bool HasNoSegment(uint8_t Code) {
    return Code == 0x00 || Code == 0x01 || (Code >= 0xD0 && Code <= 0xD8);
}

// Walks the markers after the start of image up to and including the first scan header. False
// when a marker is missing, a segment runs past the data or is malformed, or no scan starts.
bool ReadHeaders(const std::vector<uint8_t>& Data, THeaders& Headers) {
    size_t pos = 2;
    while (pos + 1 < Data.size()) {
        if (Data[pos] != 0xFF) return false;
        ++pos;
        // Any number of FF bytes may fill the space before a marker code.
        while (pos < Data.size() && Data[pos] == 0xFF)
            ++pos;
        if (pos >= Data.size()) return false;
        const uint8_t code = Data[pos++];
        if (HasNoSegment(code)) continue;
        if (code == 0xD9 || pos + 2 > Data.size()) return false;
        const size_t length = size_t(Data[pos]) << 8 | Data[pos + 1];
        if (length < 2 || pos + length > Data.size()) return false;
        if (!ReadSegment(code, TSegmentReader(Data.data() + pos + 2, length - 2), Headers))
            return false;
        pos += length;
        if (code == 0xDA) {
            Headers.DataStart = pos;
            return true;
        }
    }
    return false;
}

// The scan must cover the whole frame, one interleaved pixel per coding unit, and fill exactly
// the buffer given for its precision. On success ToFrame maps scan components to frame slots.
bool ScanFitsFrame(const THeaders& Headers, int64_t Samples, bool HaveBuffer,
                   std::array<int32_t, MaxComponents>& ToFrame) {
    const TFrameHeader& frame = Headers.Frame;
    const TScanHeader& scan = Headers.Scan;
    if (frame.Precision < 2 || frame.Precision > 16) return false;
    if (scan.PointTransform >= frame.Precision || !HaveBuffer) return false;
    if (frame.Lines < 1 || frame.SamplesPerLine < 1 || frame.Components < 1) return false;
    if (int64_t(frame.Lines) * frame.SamplesPerLine * frame.Components != Samples) return false;
    if (scan.Components != frame.Components) return false;
    std::array<bool, MaxComponents> taken{};
    for (int32_t k = 0; k < scan.Components; ++k) {
        const auto id =
            std::find(frame.Ids.begin(), frame.Ids.begin() + frame.Components, scan.Ids[k]);
        const auto slot = static_cast<int32_t>(id - frame.Ids.begin());
        if (slot == frame.Components || taken[slot]) return false;
        if (frame.Components > 1 && frame.Sampling[slot] != 0x11) return false;
        if (scan.Tables[k] >= MaxTables || !Headers.Tables[scan.Tables[k]].Defined) return false;
        taken[slot] = true;
        ToFrame[k] = slot;
    }
    return true;
}

// ---- Entropy-coded data -----------------------------------------------------------------------

// The scan's data with stuffed zero bytes and restart markers taken out, the start of every
// restart interval after the first recorded, and three zero bytes after the end so that the
// bit reader's window never leaves the block.
struct TEntropyData {
    std::vector<uint8_t> Bytes;
    size_t Size = 0;
    std::vector<size_t> Restarts;
};

// Ends at the end of image, at any other marker, or at the end of the data.
TEntropyData Unstuff(const std::vector<uint8_t>& Data, size_t Start) {
    TEntropyData result;
    result.Bytes.reserve(Data.size() - Start + 3);
    size_t pos = Start;
    while (pos < Data.size()) {
        const uint8_t byte = Data[pos];
        if (byte != 0xFF) {
            result.Bytes.push_back(byte);
            ++pos;
            continue;
        }
        if (pos + 1 >= Data.size()) break;
        const uint8_t next = Data[pos + 1];
        if (next == 0x00) {
            result.Bytes.push_back(0xFF);
            pos += 2;
        } else if (next >= 0xD0 && next <= 0xD7) {
            result.Restarts.push_back(result.Bytes.size());
            pos += 2;
        } else if (next == 0xFF) {
            ++pos;
        } else {
            break;
        }
    }
    result.Size = result.Bytes.size();
    result.Bytes.resize(result.Size + 3, 0);
    return result;
}

// Bits most significant first. Bits past the end of the data read as 0; once they are reached
// the reader reports itself exhausted.
class TBitReader {
public:
    explicit TBitReader(const TEntropyData& Data) : FData(Data.Bytes.data()), FSize(Data.Size) {}

    // The next 16 bits.
    uint32_t Peek() const {
        const uint32_t window =
            uint32_t(FData[FPos]) << 16 | uint32_t(FData[FPos + 1]) << 8 | FData[FPos + 2];
        return (window << FBit >> 8) & 0xFFFF;
    }
    void Skip(int32_t Bits) {
        const size_t bits = FBit + size_t(Bits);
        FPos += bits >> 3;
        FBit = static_cast<uint32_t>(bits & 7);
        if (FPos >= FSize) {
            FPos = FSize;
            FBit = 0;
        }
    }
    uint32_t Read(int32_t Bits) {
        const uint32_t value = Peek() >> (16 - Bits);
        Skip(Bits);
        return value;
    }
    bool Exhausted() const { return FPos >= FSize; }
    // The first byte not yet touched.
    size_t NextByte() const { return FPos + (FBit != 0 ? 1 : 0); }
    void MoveTo(size_t Pos) {
        FPos = Pos;
        FBit = 0;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
    uint32_t FBit = 0;
};

int32_t DecodeSymbol(const THuffmanTable& Table, TBitReader& Bits) {
    const uint32_t window = Bits.Peek();
    const uint32_t head = window >> (16 - LookupBits);
    if (Table.LookupLength[head] != 0) {
        Bits.Skip(Table.LookupLength[head]);
        return Table.LookupSymbol[head];
    }
    for (int32_t length = LookupBits + 1; length <= Table.Longest; ++length) {
        const auto code = static_cast<int32_t>(window >> (16 - length));
        if (code >= Table.FirstCode[length] && code <= Table.MaxCode[length]) {
            Bits.Skip(length);
            return Table.Symbols[Table.FirstIndex[length] + code - Table.FirstCode[length]];
        }
    }
    Bits.Skip(std::max(LookupBits, Table.Longest));
    return Table.LastSymbol;
}

// The difference of category Symbol (T.81 H.1.2.2); category 16 is 32768 with no extra bits.
int32_t DecodeDifference(int32_t Symbol, TBitReader& Bits) {
    if (Symbol == 0) return 0;
    if (Symbol == 16) return 32768;
    const auto value = static_cast<int32_t>(Bits.Read(Symbol));
    return value < (1 << (Symbol - 1)) ? value - ((1 << Symbol) - 1) : value;
}

// Ra left, Rb above, Rc above-left; selection values outside 1..7 predict from the left.
int32_t Predict(int32_t Selection, int32_t Ra, int32_t Rb, int32_t Rc) {
    switch (Selection) {
    case 2:
        return Rb;
    case 3:
        return Rc;
    case 4:
        return Ra + Rb - Rc;
    case 5:
        return Ra + ((Rb - Rc) >> 1);
    case 6:
        return Rb + ((Ra - Rc) >> 1);
    case 7:
        return (Ra + Rb) >> 1;
    default:
        return Ra;
    }
}

// Decodes the scan's samples into Out, which starts zeroed, up to the end of the data. The first
// pixel of the scan and of every restart interval is predicted from 2^(P - Pt - 1), the rest of
// its row from the left, and every later row as usual (T.81 H.1.2.1); restart intervals count
// pixels, whatever their length. Samples are kept modulo 2^16 (2^8 in bytes).
template <typename SampleT>
void DecodeSamples(const THeaders& Headers, const std::array<int32_t, MaxComponents>& ToFrame,
                   const TEntropyData& Data, SampleT* Out) {
    const TFrameHeader& frame = Headers.Frame;
    const TScanHeader& scan = Headers.Scan;
    const int32_t components = frame.Components;
    const int64_t stride = int64_t(frame.SamplesPerLine) * components;
    constexpr int32_t mask = sizeof(SampleT) == 1 ? 0xFF : 0xFFFF;
    const int32_t initial = 1 << (frame.Precision - scan.PointTransform - 1);
    const int32_t interval = Headers.RestartInterval;

    TBitReader bits(Data);
    auto nextRestart = Data.Restarts.begin();
    int32_t left = interval;
    int32_t intervalRow = 0;
    for (int32_t y = 0; y < frame.Lines; ++y) {
        SampleT* row = Out + y * stride;
        for (int32_t x = 0; x < frame.SamplesPerLine; ++x) {
            bool first = y == 0 && x == 0;
            if (interval > 0 && left == 0) {
                nextRestart = std::lower_bound(nextRestart, Data.Restarts.end(), bits.NextByte());
                if (nextRestart == Data.Restarts.end()) return;
                bits.MoveTo(*nextRestart++);
                left = interval;
                first = true;
            }
            if (bits.Exhausted()) return;
            if (first) intervalRow = y;
            for (int32_t k = 0; k < components; ++k) {
                SampleT* sample = row + int64_t(x) * components + ToFrame[k];
                int32_t prediction;
                if (first)
                    prediction = initial;
                else if (y == intervalRow)
                    prediction = sample[-components];
                else if (x == 0)
                    prediction = sample[-stride];
                else
                    prediction = Predict(scan.Predictor, sample[-components], sample[-stride],
                                         sample[-stride - components]);
                const THuffmanTable& table = Headers.Tables[scan.Tables[k]];
                const int32_t difference = DecodeDifference(DecodeSymbol(table, bits), bits);
                *sample = static_cast<SampleT>((prediction + difference) & mask);
            }
            if (interval > 0) --left;
        }
    }
}

// Samples after data that ends early stay 0; the point transform is undone on all of them.
template <typename SampleT>
void DecodeScan(const THeaders& Headers, const std::array<int32_t, MaxComponents>& ToFrame,
                const TEntropyData& Data, SampleT* Out) {
    const int64_t total =
        int64_t(Headers.Frame.Lines) * Headers.Frame.SamplesPerLine * Headers.Frame.Components;
    std::fill(Out, Out + total, SampleT(0));
    DecodeSamples(Headers, ToFrame, Data, Out);
    const int32_t shift = Headers.Scan.PointTransform;
    if (shift == 0) return;
    constexpr int32_t mask = sizeof(SampleT) == 1 ? 0xFF : 0xFFFF;
    for (int64_t i = 0; i < total; ++i)
        Out[i] = static_cast<SampleT>((Out[i] << shift) & mask);
}

// ---- Run-length packets -----------------------------------------------------------------------

// Reads the packets' bytes from a stream in blocks.
class TPacketSource {
public:
    explicit TPacketSource(TStream& Stream) : FStream(Stream) {}

    // The next byte, -1 at the end of the stream.
    int32_t Next() {
        if (FIndex == FFill && !Refill()) return -1;
        return FBuffer[FIndex++];
    }
    // Up to Count bytes into Dest; the number copied.
    int64_t Copy(uint8_t* Dest, int64_t Count) {
        int64_t copied = 0;
        while (copied < Count && (FIndex < FFill || Refill())) {
            const int64_t n = std::min<int64_t>(Count - copied, FFill - FIndex);
            std::memcpy(Dest + copied, FBuffer.data() + FIndex, size_t(n));
            FIndex += static_cast<int32_t>(n);
            copied += n;
        }
        return copied;
    }
    // Leaves the stream just after the last byte taken.
    void GiveBackUnread() {
        if (FFill > FIndex) FStream.Seek(FIndex - FFill, soCurrent);
    }

private:
    bool Refill() {
        FFill = std::max(FStream.Read(FBuffer.data(), static_cast<int32_t>(FBuffer.size())), 0);
        FIndex = 0;
        return FFill > 0;
    }
    TStream& FStream;
    std::array<uint8_t, 4096> FBuffer{};
    int32_t FIndex = 0;
    int32_t FFill = 0;
};

} // namespace

bool DecodeLosslessJPEG(TStream& Stream, uint16_t* Buf16, uint8_t* Buf8, int64_t Size,
                        int64_t Samples) {
    if (Size < MinStreamSize) return false;
    const int64_t available = std::max<int64_t>(Stream.GetSize() - Stream.GetPosition(), 0);
    std::vector<uint8_t> data(size_t(std::min(Size, available)));
    data.resize(size_t(ReadUpTo(Stream, data.data(), int64_t(data.size()))));
    if (int64_t(data.size()) < MinStreamSize) return false;

    THeaders headers;
    if (!ReadHeaders(data, headers)) return false;
    if (!headers.Frame.Lossless) return true;
    const bool bytes = headers.Frame.Precision == 8;
    std::array<int32_t, MaxComponents> toFrame{};
    if (!ScanFitsFrame(headers, Samples, bytes ? Buf8 != nullptr : Buf16 != nullptr, toFrame))
        return false;
    const TEntropyData entropy = Unstuff(data, headers.DataStart);
    if (bytes)
        DecodeScan(headers, toFrame, entropy, Buf8);
    else
        DecodeScan(headers, toFrame, entropy, Buf16);
    return true;
}

int64_t DecodeDICOMRLE(TStream& Stream, uint8_t* Dest, int64_t Count) {
    TPacketSource source(Stream);
    int64_t made = 0;
    while (made < Count) {
        const int32_t header = source.Next();
        if (header < 0) break;
        const auto n = static_cast<int8_t>(header);
        if (n >= 0) {
            const int64_t wanted = std::min<int64_t>(n + 1, Count - made);
            const int64_t copied = source.Copy(Dest + made, wanted);
            made += copied;
            if (copied < wanted) break;
        } else if (n != -128) {
            const int32_t value = source.Next();
            if (value < 0) break;
            const int64_t run = std::min<int64_t>(1 - n, Count - made);
            std::memset(Dest + made, value, size_t(run));
            made += run;
        }
    }
    source.GiveBackUnread();
    return made;
}
