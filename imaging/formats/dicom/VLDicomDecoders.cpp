// The lossless JPEG and run-length decoders of the DICOM reader. The JPEG stream is loaded into
// one block, its headers are read with every length checked against the block, and the entropy
// data is unstuffed into a second block that the bit reader walks with a window of three bytes;
// rows are decoded into two rows of samples and handed out one by one.
#include "imaging/formats/dicom/VLDicomDecoders.h"

#include "imaging/core/VLStreams.h"
#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

constexpr int32_t MaxTables = 4;
constexpr int32_t MaxComponents = 4;
// Differences take the categories 0..16, so a lossless table holds at most 17 codes.
constexpr int32_t MaxSymbols = 17;
constexpr int32_t MaxCodeLength = 16;
constexpr int32_t LookupBits = 8;
constexpr int64_t MinStreamSize = 32;
// The coded bytes unstuffed between two looks at the load.
constexpr size_t UnstuffStep = size_t{1} << 20;

using TCodedBytes = std::span<const uint8_t>;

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
bool ReadHeaders(TCodedBytes Data, THeaders& Headers) {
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

// Ends at the end of image, at any other marker, at the end of the data, or when the load stops.
TEntropyData Unstuff(TCodedBytes Data, size_t Start) {
    TEntropyData result;
    result.Bytes.reserve(Data.size() - Start + 3);
    size_t pos = Start;
    size_t look = Start + UnstuffStep;
    while (pos < Data.size()) {
        if (pos >= look) {
            if (LoadAborting(int64_t{UnstuffStep})) break;
            look = pos + UnstuffStep;
        }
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

// Decodes the scan's rows, each into Current with Above the row before it, and hands them to
// Row, up to the end of the data. The first pixel of the scan and of every restart interval is
// predicted from 2^(P - Pt - 1), the rest of its row from the left, and every later row as usual
// (T.81 H.1.2.1); restart intervals count pixels, whatever their length. Samples are kept modulo
// 2^16 (2^8 at precision 8). False when Row stops the decode.
bool DecodeRows(const THeaders& Headers, const std::array<int32_t, MaxComponents>& ToFrame,
                const TEntropyData& Data, const TLosslessRow& Row) {
    const TFrameHeader& frame = Headers.Frame;
    const TScanHeader& scan = Headers.Scan;
    const int32_t components = frame.Components;
    const auto stride = static_cast<size_t>(frame.SamplesPerLine) * components;
    const int32_t mask = frame.Precision == 8 ? 0xFF : 0xFFFF;
    const int32_t initial = 1 << (frame.Precision - scan.PointTransform - 1);
    const int32_t interval = Headers.RestartInterval;
    const int32_t shift = scan.PointTransform;
    std::vector<uint16_t> above(stride), current(stride), handed(shift != 0 ? stride : 0);

    TBitReader bits(Data);
    auto nextRestart = Data.Restarts.begin();
    int32_t left = interval;
    int32_t intervalRow = 0;
    for (int32_t y = 0; y < frame.Lines; ++y) {
        int32_t x = 0;
        bool ended = false;
        for (; x < frame.SamplesPerLine; ++x) {
            bool first = y == 0 && x == 0;
            if (interval > 0 && left == 0) {
                nextRestart = std::lower_bound(nextRestart, Data.Restarts.end(), bits.NextByte());
                ended = nextRestart == Data.Restarts.end();
                if (ended) break;
                bits.MoveTo(*nextRestart++);
                left = interval;
                first = true;
            }
            ended = bits.Exhausted();
            if (ended) break;
            if (first) intervalRow = y;
            for (int32_t k = 0; k < components; ++k) {
                const size_t at = static_cast<size_t>(x) * components + ToFrame[k];
                int32_t prediction;
                if (first)
                    prediction = initial;
                else if (y == intervalRow)
                    prediction = current[at - components];
                else if (x == 0)
                    prediction = above[at];
                else
                    prediction = Predict(scan.Predictor, current[at - components], above[at],
                                         above[at - components]);
                const THuffmanTable& table = Headers.Tables[scan.Tables[k]];
                const int32_t difference = DecodeDifference(DecodeSymbol(table, bits), bits);
                current[at] = static_cast<uint16_t>((prediction + difference) & mask);
            }
            if (interval > 0) --left;
        }
        // The row the data ends in keeps 0 after its last pixel.
        std::fill(current.begin() + static_cast<std::ptrdiff_t>(x) * components, current.end(),
                  uint16_t{0});
        const uint16_t* out = current.data();
        if (shift != 0) {
            for (size_t i = 0; i < stride; ++i)
                handed[i] = static_cast<uint16_t>((current[i] << shift) & mask);
            out = handed.data();
        }
        if (!Row(y, out, static_cast<int64_t>(stride))) return false;
        if (ended) break;
        std::swap(above, current);
    }
    return true;
}

enum class TLosslessResult { Malformed, NotLossless, Decoded };

TLosslessResult DecodeLossless(TStream& Stream, int64_t Size, int64_t Samples, bool Precision8,
                               const TLosslessRow& Row) {
    if (Size < MinStreamSize) return TLosslessResult::Malformed;
    const int64_t available = std::max<int64_t>(Stream.GetSize() - Stream.GetPosition(), 0);
    const auto wanted = static_cast<size_t>(std::min(Size, available));
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(wanted);
    const TCodedBytes data(block.get(),
                           static_cast<size_t>(ReadUpTo(Stream, block.get(), int64_t(wanted))));
    if (int64_t(data.size()) < MinStreamSize) return TLosslessResult::Malformed;

    THeaders headers;
    if (!ReadHeaders(data, headers)) return TLosslessResult::Malformed;
    if (!headers.Frame.Lossless) return TLosslessResult::NotLossless;
    std::array<int32_t, MaxComponents> toFrame{};
    if (!ScanFitsFrame(headers, Samples, (headers.Frame.Precision == 8) == Precision8, toFrame))
        return TLosslessResult::Malformed;
    DecodeRows(headers, toFrame, Unstuff(data, headers.DataStart), Row);
    return TLosslessResult::Decoded;
}

// ---- Run-length packets -----------------------------------------------------------------------

} // namespace

bool DecodeLosslessJPEGRows(TStream& Stream, int64_t Size, int64_t Samples, bool Precision8,
                            const TLosslessRow& Row) {
    return DecodeLossless(Stream, Size, Samples, Precision8, Row) != TLosslessResult::Malformed;
}

bool DecodeLosslessJPEG(TStream& Stream, uint16_t* Buf16, uint8_t* Buf8, int64_t Size,
                        int64_t Samples) {
    if (Buf8 == nullptr && Buf16 == nullptr) return false;
    int64_t made = 0;
    const TLosslessResult result = DecodeLossless(Stream, Size, Samples, Buf8 != nullptr,
                                                  [&](int32_t, const uint16_t* Row, int64_t Count) {
                                                      if (Buf8 != nullptr)
                                                          std::copy(Row, Row + Count, Buf8 + made);
                                                      else
                                                          std::copy(Row, Row + Count, Buf16 + made);
                                                      made += Count;
                                                      return true;
                                                  });
    if (result == TLosslessResult::Decoded) {
        if (Buf8 != nullptr)
            std::fill(Buf8 + made, Buf8 + Samples, uint8_t{0});
        else
            std::fill(Buf16 + made, Buf16 + Samples, uint16_t{0});
    }
    return result != TLosslessResult::Malformed;
}

int64_t TDICOMRLEDecoder::Decode(uint8_t* Dest, int64_t Count) {
    int64_t made = 0;
    while (made < Count) {
        if (FRun > 0) {
            const int64_t n = std::min(FRun, Count - made);
            std::memset(Dest + made, FValue, size_t(n));
            FRun -= n;
            made += n;
            continue;
        }
        if (FLiteral > 0) {
            const int64_t wanted = std::min(FLiteral, Count - made);
            const int64_t copied = Copy(Dest + made, wanted);
            FLiteral -= copied;
            made += copied;
            if (copied < wanted) break;
            continue;
        }
        const int32_t header = Next();
        if (header < 0) break;
        const auto n = static_cast<int8_t>(header);
        if (n >= 0) {
            FLiteral = n + 1;
        } else if (n != -128) {
            const int32_t value = Next();
            if (value < 0) break;
            FValue = static_cast<uint8_t>(value);
            FRun = 1 - n;
        }
    }
    return made;
}

void TDICOMRLEDecoder::GiveBackUnread() {
    if (FFill > FIndex) FStream.Seek(FIndex - FFill, soCurrent);
    FIndex = FFill = 0;
}

int32_t TDICOMRLEDecoder::Next() {
    if (FIndex == FFill && !Refill()) return -1;
    return FBuffer[size_t(FIndex++)];
}

int64_t TDICOMRLEDecoder::Copy(uint8_t* Dest, int64_t Count) {
    int64_t copied = 0;
    while (copied < Count && (FIndex < FFill || Refill())) {
        const int64_t n = std::min<int64_t>(Count - copied, FFill - FIndex);
        std::memcpy(Dest + copied, FBuffer.data() + FIndex, size_t(n));
        FIndex += static_cast<int32_t>(n);
        copied += n;
    }
    return copied;
}

bool TDICOMRLEDecoder::Refill() {
    FFill = std::max(FStream.Read(FBuffer.data(), static_cast<int32_t>(FBuffer.size())), 0);
    FIndex = 0;
    return FFill > 0;
}

int64_t DecodeDICOMRLE(TStream& Stream, uint8_t* Dest, int64_t Count) {
    TDICOMRLEDecoder decoder(Stream);
    const int64_t made = decoder.Decode(Dest, Count);
    decoder.GiveBackUnread();
    return made;
}
