// The LZW coding of TIFF strips.
#include "imaging/io/VLTiffLZW.h"

#include "imaging/core/VLHelpers.h"
#include "platform/rtl/Classes.h"

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

// Codes 256 and 257 are reserved for clear and end, so the first string added to the table takes
// code 258; codes start 9 bits wide, one more bit than a byte value needs.
constexpr int32_t ClearCode = 256;
constexpr int32_t EndCode = 257;
constexpr int32_t FirstFree = 258;
constexpr int32_t MinWidth = 9;
// The table holds codes 0 to 4096; a 12-bit code can name entries up to 4095 only.
constexpr int32_t TableEntries = 4097;
// A string grows by at most one byte per entry, so the entry at code 4096 can be up to 4097 - 258
// + 1 = 3840 bytes long.
constexpr int32_t LongestString = TableEntries - FirstFree + 1;
// Encoded bytes are gathered into packets of this many before they are written to the stream.
constexpr int32_t MaxPacket = 254;
// The encoder's hash slots; its first probe, (255 << 4) ^ 4094 at most, always lies inside them.
constexpr int32_t HashSize = 5003;
constexpr int32_t HashShift = 4;

// A string of the table as its prefix code and last byte; single bytes are their own codes.
struct TTiffEntry {
    // -1 for a single byte, which is where Output stops walking back.
    int32_t Prefix;
    // Bytes in the whole string, so Output knows where the last byte goes before it walks back
    // through the prefixes.
    int32_t Length;
    // Copied from the prefix when an entry is added, so AddEntry needs no walk to find it.
    uint8_t First;
    uint8_t Last;
};

// Decodes one strip row by row: NextRow reads codes until the buffer holds a whole row, and bytes
// of the last string that spill past the row wait in the buffer for the next call.
class TTiffDecoder {
public:
    TTiffDecoder(const uint8_t* Data, int32_t DataSize, int32_t RowSize, int32_t FillOrder)
        : FData(Data), FDataBits(static_cast<int64_t>(DataSize) * 8), FDataSize(DataSize),
          FRowSize(RowSize), FReverse(FillOrder == 2),
          // Room for a whole row plus the longest string that can start before its end. Neither
          // the buffer nor the table beyond the single bytes is cleared: a strip of a row takes
          // a decoder of its own, and only bytes and entries written before are read.
          FBuffer(new uint8_t[static_cast<size_t>(RowSize) + LongestString]) {
        // Codes 0 to 255 are the single bytes. Entries 256 and 257 stay unset, and Output refuses
        // those codes before reading them.
        for (int32_t i = 0; i < 256; ++i)
            FTable[i] = {-1, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    }

    // Returns the buffer with the next row at its start, valid until the next call moves it, or
    // null once an error is set or the strip runs short.
    uint8_t* NextRow() {
        if (FError) return nullptr;
        // Bytes decoded past the row returned last time begin this row. Example: row 100 and
        // length 130 move 30 bytes to the front.
        if (FLength > FRowSize) {
            std::memmove(FBuffer.get(), FBuffer.get() + FRowSize, FLength - FRowSize);
            FLength -= FRowSize;
        } else {
            FLength = 0;
        }
        while (FLength < FRowSize && !FError) {
            int32_t code = ReadCode();
            // A clear resets the width and the next free code. Further clears are skipped, and the
            // first code after them is a single byte with no entry to add.
            if (code == ClearCode) {
                FNextFree = FirstFree;
                FWidth = MinWidth;
                do {
                    code = ReadCode();
                } while (code == ClearCode);
                if (code == EndCode) break;
                Output(code);
            } else if (code == EndCode) {
                break;
            } else if (FPrevious < 0) {
                // A strip that does not open with a clear code starts from the cleared table.
                Output(code);
            } else if (code < FNextFree) {
                Output(code);
                AddEntry(FPrevious, FTable[code].First);
            } else if (code == FNextFree) {
                AddEntry(FPrevious, FTable[FPrevious].First);
                Output(code);
            } else {
                // A code above the next free one cannot have been formed by any encoder.
                FError = true;
            }
            // Every code that is read becomes the prefix of the next entry, including the first
            // one after a clear.
            FPrevious = code;
        }
        // A strip that ends before the row is full has lost the rest of its data.
        return FError || FLength < FRowSize ? nullptr : FBuffer.get();
    }

private:
    // The next code; the end code once the strip's bytes cannot make one.
    int32_t ReadCode() {
        if (FBitPos + FWidth > FDataBits) return EndCode;
        const int64_t index = FBitPos >> 3;
        uint32_t bits = 0;
        // Three bytes from the code's first byte always cover the code: an offset of at most 7
        // bits plus 12 bits of width is 19, which is no more than 24. Bytes past DataSize read as
        // zero.
        for (int64_t i = index; i < index + 3; ++i) {
            uint8_t value = i < FDataSize ? FData[i] : 0;
            if (FReverse) ReverseBitOrder8(value);
            bits = (bits << 8) | value;
        }
        // Example: FBitPos 13 and width 9 read bytes 1 to 3, the offset is 5, the shift is 24 - 5
        // - 9 = 10, and the mask keeps the 9 bits that follow the first 5.
        const auto shift = static_cast<int32_t>(24 - (FBitPos & 7) - FWidth);
        FBitPos += FWidth;
        return static_cast<int32_t>((bits >> shift) & ((1u << FWidth) - 1));
    }

    // Reserves Length bytes past the current end, then writes the string backwards from its last
    // byte by following the prefixes. The buffer's spare LongestString bytes leave room for a
    // string that runs past the row.
    void Output(int32_t Code) {
        if (Code >= FNextFree || Code == ClearCode || Code == EndCode) {
            FError = true;
            return;
        }
        const TTiffEntry* entry = &FTable[Code];
        uint8_t* out = FBuffer.get() + FLength + entry->Length;
        FLength += entry->Length;
        for (;;) {
            *--out = entry->Last;
            if (entry->Prefix < 0) break;
            entry = &FTable[entry->Prefix];
        }
    }

    void AddEntry(int32_t Previous, uint8_t Byte) {
        // A prefix that is not yet in the table, or a full table, sets the error flag instead of
        // writing past the array.
        if (Previous >= FNextFree || FNextFree >= TableEntries) {
            FError = true;
            return;
        }
        const TTiffEntry& prefix = FTable[Previous];
        // The new string keeps the prefix's first byte and is one byte longer than it.
        FTable[FNextFree] = {Previous, prefix.Length + 1, prefix.First, Byte};
        ++FNextFree;
        // One code early, as TIFF writers change the width.
        if (FNextFree == 511 || FNextFree == 1023 || FNextFree == 2047) ++FWidth;
    }

    const uint8_t* FData;
    // The strip's size in bits; ReadCode stops once a code would run past it.
    int64_t FDataBits;
    int64_t FDataSize;
    int32_t FRowSize;
    bool FReverse;
    // The bit offset of the next code, counted from the strip's first byte.
    int64_t FBitPos = 0;
    int32_t FWidth = MinWidth;
    // The last code read, or -1 before the first one.
    int32_t FPrevious = -1;
    int32_t FNextFree = FirstFree;
    bool FError = false;
    std::unique_ptr<uint8_t[]> FBuffer;
    // The bytes decoded in FBuffer; this can exceed FRowSize by the tail of the last string.
    int32_t FLength = 0;
    std::array<TTiffEntry, TableEntries> FTable;
};

// Codes bytes across calls: FCurrent is the code of the string matched so far. Each byte either
// extends that string through the hash table, or the string is written and the byte starts a new
// one.
class TTiffEncoder {
public:
    // All key slots are marked empty with -1, and the stream opens with a clear code at 9 bits.
    explicit TTiffEncoder(TStream& Stream) {
        FKeys.fill(-1);
        Output(Stream, ClearCode);
    }

    void Encode(TStream& Stream, const uint8_t* Data, int32_t Count) {
        for (int32_t n = 0; n < Count; ++n) {
            const int32_t c = Data[n];
            // The very first byte is its own code; each later byte goes through Step.
            FCurrent = FCurrent < 0 ? c : Step(Stream, FCurrent, c);
        }
    }

    // Writes the pending string and the end code, pads the partial last byte with zero bits taken
    // from the accumulator, and flushes the packet even when it is short.
    void Finish(TStream& Stream) {
        if (FCurrent >= 0) Output(Stream, FCurrent);
        Output(Stream, EndCode);
        if (FBitCount > 0) Put(Stream, static_cast<uint8_t>(FAccumulator >> 24));
        Flush(Stream);
    }

private:
    int32_t Step(TStream& Stream, int32_t Current, int32_t Byte) {
        // Codes stay below 4094, so the prefix fits in the low 12 bits and the byte sits above
        // them.
        const int32_t key = (Byte << 12) + Current;
        int32_t i = (Byte << HashShift) ^ Current;
        if (FKeys[i] == key) return FCodes[i];
        if (FKeys[i] >= 0) {
            // A probe steps backward by HashSize - i and wraps below zero; slot 0 steps by 1
            // instead.
            const int32_t step = i == 0 ? 1 : HashSize - i;
            do {
                i -= step;
                if (i < 0) i += HashSize;
                if (FKeys[i] == key) return FCodes[i];
            } while (FKeys[i] > 0);
        }
        // No match: the current string is written, string plus byte is stored as the next code
        // while there is room, and the byte starts a new string.
        Output(Stream, Current);
        // Past 4093 the table is cleared instead, so FNextFree never exceeds 4094 and the width
        // stays at 12 bits.
        if (FNextFree > 4093) {
            FKeys.fill(-1);
            FNextFree = FirstFree;
            // The flag makes the Output of this clear code write it at the old width and only then
            // drop the width back to 9.
            FClearFlag = true;
            Output(Stream, ClearCode);
        } else {
            FKeys[i] = key;
            FCodes[i] = static_cast<uint16_t>(FNextFree++);
        }
        return Byte;
    }

    void Output(TStream& Stream, int32_t Code) {
        // Codes are packed MSB-first from the accumulator's top bit, and whole bytes are shifted
        // out. Example: a 9-bit code into an empty accumulator fills bits 31 to 23, one byte goes
        // out and one bit stays.
        FAccumulator |= static_cast<uint32_t>(Code) << (32 - FBitCount - FWidth);
        FBitCount += FWidth;
        while (FBitCount >= 8) {
            Put(Stream, static_cast<uint8_t>(FAccumulator >> 24));
            FAccumulator <<= 8;
            FBitCount -= 8;
        }
        // The width grows once FNextFree reaches FMaxCode, the writer's side of the decoder's
        // early change. Example: at 9 bits FMaxCode is 511, so FNextFree 511 makes the codes after
        // it 10 bits wide.
        if (FNextFree > FMaxCode - 1 || FClearFlag) {
            if (FClearFlag) {
                FWidth = MinWidth;
                FClearFlag = false;
            } else {
                ++FWidth;
            }
            // At 12 bits the limit becomes 4095, which FNextFree never passes, so the width does
            // not grow again.
            FMaxCode = FWidth == 12 ? 4095 : (1 << FWidth) - 1;
        }
    }

    void Put(TStream& Stream, uint8_t Value) {
        FPacket[FPacketCount++] = Value;
        if (FPacketCount == MaxPacket) Flush(Stream);
    }

    void Flush(TStream& Stream) {
        Stream.WriteBuffer(FPacket.data(), FPacketCount);
        FPacketCount = 0;
    }

    int32_t FWidth = MinWidth;
    int32_t FMaxCode = 511;
    int32_t FNextFree = FirstFree;
    bool FClearFlag = false;
    uint32_t FAccumulator = 0;
    int32_t FBitCount = 0;
    // -1 until the first byte arrives, which is how Finish knows whether a string is pending.
    int32_t FCurrent = -1;
    // -1 marks an empty slot; FCodes at the same index holds the code stored for that key.
    std::array<int32_t, HashSize> FKeys{};
    std::array<uint16_t, HashSize> FCodes{};
    std::array<uint8_t, MaxPacket> FPacket{};
    int32_t FPacketCount = 0;
};

} // namespace

// State owns the decoder between calls. Bad sizes or a failed allocation return null without
// making a state.
uint8_t* TiffLZWDecode(const uint8_t* Data, int32_t DataSize, int32_t RowSize, void*& State,
                       int32_t FillOrder) {
    if (Data == nullptr) {
        delete static_cast<TTiffDecoder*>(State);
        State = nullptr;
        return nullptr;
    }
    if (State == nullptr) {
        if (RowSize < 1 || DataSize < 0) return nullptr;
        try {
            State = new TTiffDecoder(Data, DataSize, RowSize, FillOrder);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return static_cast<TTiffDecoder*>(State)->NextRow();
}

void TiffLZWEncode(const uint8_t* Data, int32_t Count, TStream& Stream, void*& State) {
    auto* encoder = static_cast<TTiffEncoder*>(State);
    if (Data == nullptr) {
        if (encoder == nullptr) return;
        // The encoder is owned before Finish writes to the stream, so it is freed even if a write
        // throws.
        std::unique_ptr<TTiffEncoder> owned(encoder);
        State = nullptr;
        owned->Finish(Stream);
        return;
    }
    if (encoder == nullptr) {
        // The unique_ptr holds the encoder until State takes it, so a throw during construction
        // leaves State unchanged.
        auto made = std::make_unique<TTiffEncoder>(Stream);
        encoder = made.get();
        State = made.release();
    }
    encoder->Encode(Stream, Data, Count);
}
