// GIF image data: the LZW decoder, the LZW and run-length encoders and the sub-block writer.
#include "gif/GIFLZW.h"

#include "platform/rtl/LoadBudget.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr int32_t TableSize = 4096;
constexpr int32_t StackSize = 8192;

// Rows of an interlaced frame in file order: pass starts and steps.
constexpr int32_t InterlaceStart[4] = {0, 4, 2, 1};
constexpr int32_t InterlaceStep[4] = {8, 8, 4, 2};

// The bytes of an image data block. A memory stream is read in place; any other stream in
// chunks. Finish puts the stream just after the bytes taken.
class TDataReader {
public:
    explicit TDataReader(TStream& Stream) : FStream(Stream) {
        const int64_t position = Stream.GetPosition();
        const int64_t left = StreamBytesLeft(Stream);
        auto* memory = dynamic_cast<TCustomMemoryStream*>(&Stream);
        if (memory != nullptr && memory->Memory() != nullptr && position >= 0 && left > 0) {
            FInPlace = true;
            FNext = static_cast<const uint8_t*>(memory->Memory()) + position;
            FEnd = FNext + left;
            FStart = FNext;
        } else {
            FStreamLeft = left;
        }
    }

    // The bytes left in the stream, taken or not.
    int64_t BytesLeft() const { return (FEnd - FNext) + FStreamLeft; }

    // The next byte; 0 when none is left.
    uint8_t ReadByte() {
        if (FNext == FEnd && !Fill(1)) return 0;
        return *FNext++;
    }
    bool AtEnd() { return FNext == FEnd && !Fill(1); }

    // Count bytes (at most the bytes left) in one piece; Data points at them.
    int32_t Take(int32_t Count, const uint8_t*& Data) {
        if (FEnd - FNext < Count) Fill(Count);
        Count = static_cast<int32_t>(std::min<int64_t>(Count, FEnd - FNext));
        Data = FNext;
        FNext += Count;
        return Count;
    }

    void Skip(int64_t Count) {
        Count = std::min(Count, BytesLeft());
        const int64_t inWindow = std::min<int64_t>(Count, FEnd - FNext);
        FNext += inWindow;
        if (Count == inWindow) return;
        FStream.Seek(Count - inWindow, soCurrent);
        FStreamLeft -= Count - inWindow;
    }

    // Called once, when the decoder is done with the stream.
    void Finish() { FStream.Seek(FInPlace ? FNext - FStart : FNext - FEnd, soCurrent); }

private:
    // Reads the next chunk behind what is left of the window so that Count bytes follow
    // each other; false when the stream has nothing more.
    bool Fill(int32_t Count) {
        if (FInPlace || FStreamLeft <= 0) return false;
        constexpr int32_t ChunkSize = 1 << 16;
        const auto kept = static_cast<int32_t>(FEnd - FNext);
        if (FChunk.empty()) FChunk.resize(ChunkSize);
        if (kept > 0) std::memmove(FChunk.data(), FNext, static_cast<size_t>(kept));
        const auto wanted =
            static_cast<int32_t>(std::min<int64_t>(FStreamLeft, std::max(ChunkSize, Count) - kept));
        if (static_cast<int32_t>(FChunk.size()) < kept + wanted) FChunk.resize(kept + wanted);
        const int32_t got = std::max(FStream.Read(FChunk.data() + kept, wanted), 0);
        FStreamLeft = got < wanted ? 0 : FStreamLeft - got;
        FNext = FChunk.data();
        FEnd = FNext + kept + got;
        return got > 0;
    }

    TStream& FStream;
    const uint8_t* FNext = nullptr;
    const uint8_t* FEnd = nullptr;
    const uint8_t* FStart = nullptr;
    int64_t FStreamLeft = 0;
    bool FInPlace = false;
    std::vector<uint8_t> FChunk;
};

// One image data block decoded a run of pixels at a time. A code's string is copied from where
// the frame already holds it when that is known (frames without interlace), else walked from its
// last pixel back to its root into a buffer and copied out; what does not fit the run waits for
// the next one.
class TGIFDecoder {
public:
    TGIFDecoder(TDataReader& Reader, int32_t InitialCodeSize, const TGIFWarningProc& Warning)
        : FReader(Reader), FWarning(Warning), FInitialCodeSize(InitialCodeSize),
          FClearCode(1 << InitialCodeSize), FEndCode(FClearCode + 1) {
        std::memset(FPrefix, 0, sizeof(FPrefix));
        std::memset(FSuffix, 0, sizeof(FSuffix));
        std::memset(FOffset, 0, sizeof(FOffset));
        std::memset(FLength, 0, sizeof(FLength));
        for (int32_t i = 0; i < FClearCode && i < TableSize; ++i)
            FSuffix[i] = static_cast<uint8_t>(i);
        FNextCode = FClearCode + 2;
        ResetTable();
    }

    // Pixels go to one block, Frame to FrameEnd, in order (a frame without interlace): a
    // string already written there is copied from its first place instead of walked.
    void SetFrame(uint8_t* Frame, uint8_t* FrameEnd) {
        FFrame = Frame;
        FFrameEnd = FrameEnd;
    }

    // Writes up to Count pixels at Out and answers how many; fewer when the data ran out or
    // the end code came. InFrame: Out is where the frame set by SetFrame continues, and the
    // last string may run on past Count up to the frame's end (the answer includes it).
    template <bool InFrame> int32_t Decode(uint8_t* Out, int32_t Count) {
        int32_t done = std::min(Count, static_cast<int32_t>(FStackEnd - FPending));
        std::memcpy(Out, FPending, static_cast<size_t>(done));
        FPending += done;
        while (done < Count && !FEnded) {
            int32_t code = ReadCode();
            if (code == FClearCode) {
                ResetTable();
                do {
                    code = ReadCode();
                } while (code == FClearCode);
                if (code >= 0 && code != FEndCode) {
                    // Taken as it is: a code above the roots is no string of the table yet.
                    FFirstCode = FOldCode = code;
                    if constexpr (InFrame) NoteOutput(Out + done, code < FClearCode ? 1 : 0);
                    Out[done++] = static_cast<uint8_t>(code);
                    continue;
                }
            }
            if (code < 0) break;
            if (code == FEndCode) {
                SkipRemainingBlocks();
                FEnded = true;
                break;
            }
            if constexpr (InFrame) {
                const int32_t copied = CopyInFrame(code, Out + done);
                if (copied > 0) {
                    done += copied;
                    continue;
                }
            } else if (code < FClearCode) {
                // A root: one pixel, no walk.
                Out[done++] = static_cast<uint8_t>(code);
                AddEntry(code, 0);
                FOldCode = code;
                continue;
            }
            const uint8_t* string = Expand(code);
            if (string == nullptr) {
                FFailed = FEnded = true;
                break;
            }
            const auto length = static_cast<int32_t>(FStackEnd - string);
            const int32_t n = std::min(length, Count - done);
            std::memcpy(Out + done, string, static_cast<size_t>(n));
            done += n;
            FPending = string + n;
            FOldLength = 0;
        }
        return done;
    }

    // A string of the table led back to itself: decoding stopped there.
    bool Failed() const { return FFailed; }
    // The stream ended in the data, before its terminator: the file was cut there.
    bool Cut() const { return FCut; }

    void SkipRemainingBlocks() {
        if (FZeroBlock) return;
        for (uint8_t size = FReader.ReadByte(); size != 0; size = FReader.ReadByte()) {
            CheckLoadStop(1 + size);
            FReader.Skip(size);
        }
        FZeroBlock = true;
    }

private:
    // Empties the entries made since the last clear; the roots never change.
    void ResetTable() {
        const int32_t first = FClearCode + 2;
        if (FNextCode > first) {
            std::memset(FPrefix + first, 0, sizeof(FPrefix[0]) * (FNextCode - first));
            std::memset(FSuffix + first, 0, sizeof(FSuffix[0]) * (FNextCode - first));
            std::memset(FLength + first, 0, sizeof(FLength[0]) * (FNextCode - first));
        }
        FCodeSize = FInitialCodeSize + 1;
        FCodeMask = (1u << FCodeSize) - 1;
        FCodeLimit = 2 * FClearCode;
        FNextCode = first;
    }

    void Warn(const char16_t* Message) {
        if (FWarning) FWarning(gsWarning, Message);
    }

    int32_t ReadCode() {
        if (FBitCount < FCodeSize) {
            if (FFirstCall) {
                FFirstCall = false;
                return FClearCode;
            }
            if (!LoadBits()) return -1;
        }
        const auto code = static_cast<int32_t>(FBits & FCodeMask);
        FBits >>= FCodeSize;
        FBitCount -= FCodeSize;
        return code;
    }

    // Brings at least a code's bits into the bit buffer; false when the data ends first. The
    // next sub-block is read only when the current one cannot complete the code.
    bool LoadBits() {
        while (FBitCount < FCodeSize) {
            const int64_t inBlock = FBlockEnd - FBlock;
            if (inBlock >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, FBlock, 8);
                const int32_t bytes = (63 - FBitCount) >> 3;
                FBits |= (word & ((uint64_t{1} << (8 * bytes)) - 1)) << FBitCount;
                FBitCount += 8 * bytes;
                FBlock += bytes;
            } else if (inBlock > 0) {
                FBits |= static_cast<uint64_t>(*FBlock++) << FBitCount;
                FBitCount += 8;
            } else if (!NextSubBlock()) {
                return false;
            }
        }
        return true;
    }

    bool NextSubBlock() {
        if (FZeroBlock) {
            if (FBitCount == 0) Warn(u"Decoder bit buffer under-run");
            return false;
        }
        if (FReader.AtEnd()) {
            FCut = true;
            return false;
        }
        int32_t length = FReader.ReadByte();
        if (length == 0) FZeroBlock = true;
        if (length > FReader.BytesLeft()) {
            FCut = true;
            Warn(u"Premature end of data");
            length = static_cast<int32_t>(FReader.BytesLeft());
        }
        length = FReader.Take(length, FBlock);
        FBlockEnd = FBlock + length;
        return true;
    }

    // Remembers where the string just written starts and how long it is, when its pixels are
    // the table's string for good (0 when not): a root, or an entry made of such strings.
    void NoteOutput(const uint8_t* At, int32_t Length) {
        FOldOffset = static_cast<uint32_t>(At - FFrame);
        FOldLength = Length;
    }

    // Writes Code's string at At by copying it from where the frame holds it already, and
    // enters the new table entry; answers the pixels written, 0 when the string has to be
    // walked (unknown to the copy, or running past the frame's end).
    int32_t CopyInFrame(int32_t Code, uint8_t* At) {
        if (Code < FClearCode) {
            *At = static_cast<uint8_t>(Code);
            AddEntry(Code, static_cast<uint32_t>(At - FFrame));
            FOldCode = Code;
            NoteOutput(At, 1);
            return 1;
        }
        const uint8_t* source = nullptr;
        int32_t length = 0;
        if (Code < FNextCode) {
            length = FLength[Code];
            source = FFrame + FOffset[Code];
        } else if (Code == FNextCode && FOldLength > 0) {
            // The previous string and its own first pixel; it ends right before At.
            length = FOldLength + 1;
            source = FFrame + FOldOffset;
        }
        if (length == 0 || FFrameEnd - At < length) return 0;
        if (Code < FNextCode) {
            CopyBytes(At, source, length);
        } else {
            CopyBytes(At, source, length - 1);
            At[length - 1] = *source;
        }
        AddEntry(*source, static_cast<uint32_t>(At - FFrame));
        FOldCode = Code;
        NoteOutput(At, length);
        return length;
    }

    // Copies Length bytes that end at or before To; short strings in one 16-byte move when the
    // frame has room for it.
    void CopyBytes(uint8_t* To, const uint8_t* From, int32_t Length) const {
        if (Length <= 16 && FFrameEnd - To >= 16) {
            uint8_t bytes[16];
            std::memcpy(bytes, From, 16);
            std::memcpy(To, bytes, 16);
        } else {
            std::memcpy(To, From, static_cast<size_t>(Length));
        }
    }

    // Walks Code's string into the buffer, last pixel first, and enters the new table entry;
    // answers where the string starts, nullptr for a string that leads back to itself or that
    // the buffer cannot hold (only a loop makes one that long).
    const uint8_t* Expand(int32_t Code) {
        const int32_t incoming = Code;
        uint8_t* out = FStackEnd;
        if (Code >= FNextCode) {
            *--out = static_cast<uint8_t>(FFirstCode);
            Code = FOldCode;
        }
        while (Code >= FClearCode) {
            if (FPrefix[Code] == Code || out == FStack) return nullptr;
            *--out = FSuffix[Code];
            Code = FPrefix[Code];
        }
        if (out == FStack) return nullptr;
        *--out = static_cast<uint8_t>(Code);
        AddEntry(Code, 0);
        FOldCode = incoming;
        return out;
    }

    // Enters the previous code followed by Root, the first pixel of the current string. When
    // the previous string is known to the copy and the current one starts at Offset of the
    // frame, right after it, the entry's pixels are those from the previous string's start.
    void AddEntry(int32_t Root, uint32_t Offset) {
        FFirstCode = Root;
        if (FNextCode >= TableSize) return;
        FPrefix[FNextCode] = static_cast<uint16_t>(FOldCode);
        FSuffix[FNextCode] = static_cast<uint8_t>(Root);
        if (FOldLength > 0 && Offset == FOldOffset + static_cast<uint32_t>(FOldLength)) {
            FOffset[FNextCode] = FOldOffset;
            FLength[FNextCode] = static_cast<uint16_t>(FOldLength + 1);
        }
        ++FNextCode;
        if (FNextCode >= FCodeLimit && FCodeLimit < TableSize) {
            FCodeLimit *= 2;
            ++FCodeSize;
            FCodeMask = (1u << FCodeSize) - 1;
        }
    }

    TDataReader& FReader;
    const TGIFWarningProc& FWarning;
    const int32_t FInitialCodeSize;
    const int32_t FClearCode;
    const int32_t FEndCode;
    int32_t FCodeSize = 0;
    uint32_t FCodeMask = 0;
    int32_t FNextCode = 0;
    int32_t FCodeLimit = 0;
    int32_t FFirstCode = 0;
    int32_t FOldCode = 0;
    uint64_t FBits = 0;
    int32_t FBitCount = 0;
    const uint8_t* FBlock = nullptr;
    const uint8_t* FBlockEnd = nullptr;
    bool FFirstCall = true;
    bool FZeroBlock = false;
    bool FEnded = false;
    bool FFailed = false;
    bool FCut = false;
    uint16_t FPrefix[TableSize];
    uint8_t FSuffix[TableSize];
    // Where an entry's pixels stand in the frame, and how many; a length of 0 when unknown.
    uint32_t FOffset[TableSize];
    uint16_t FLength[TableSize];
    uint8_t* FFrame = nullptr;
    uint8_t* FFrameEnd = nullptr;
    uint32_t FOldOffset = 0;
    int32_t FOldLength = 0;
    uint8_t FStack[StackSize];
    uint8_t* const FStackEnd = FStack + StackSize;
    const uint8_t* FPending = FStackEnd;
};

// Calls Visit with every row of the frame in file order while it answers true.
template <class PixelT, class Fn>
void VisitRows(PixelT* Pixels, int32_t Width, int32_t Height, bool Interlaced, Fn&& Visit) {
    const int32_t passes = Interlaced ? 4 : 1;
    for (int32_t pass = 0; pass < passes; ++pass) {
        const int32_t step = Interlaced ? InterlaceStep[pass] : 1;
        for (int32_t y = Interlaced ? InterlaceStart[pass] : 0; y < Height; y += step)
            if (!Visit(Pixels + int64_t{y} * Width)) return;
    }
}

// Decodes the rows in file order until the data stops, then sets the pixels it did not reach
// to Fill, also when an error stops it. A load that must stop raises its error at once: the
// frame is given up, its rest not filled.
bool DecodeRows(TGIFDecoder& Decoder, uint8_t* Pixels, int32_t Width, int32_t Height,
                bool Interlaced, uint8_t Fill) {
    int32_t rowsDone = 0;
    int32_t inRow = 0;
    bool stopped = false;
    const auto fillRest = [&] {
        int32_t index = 0;
        VisitRows(Pixels, Width, Height, Interlaced, [&](uint8_t* Row) {
            if (index >= rowsDone) {
                const int32_t from = index == rowsDone ? inRow : 0;
                std::memset(Row + from, Fill, static_cast<size_t>(Width - from));
            }
            ++index;
            return true;
        });
    };
    try {
        VisitRows(Pixels, Width, Height, Interlaced, [&](uint8_t* Row) {
            stopped = LoadAborting(Width);
            if (stopped) return false;
            inRow = Decoder.Decode<false>(Row, Width);
            if (inRow < Width) return false;
            ++rowsDone;
            inRow = 0;
            return true;
        });
    } catch (...) {
        fillRest();
        throw;
    }
    if (stopped) RaiseLoadStopped();
    if (rowsDone == Height) return true;
    fillRest();
    return false;
}

// Decodes a frame without interlace, its rows one block, as DecodeRows does.
bool DecodeFrame(TGIFDecoder& Decoder, uint8_t* Pixels, int32_t Width, int32_t Height,
                 uint8_t Fill) {
    const int64_t total = int64_t{Width} * Height;
    Decoder.SetFrame(Pixels, Pixels + total);
    int64_t done = 0;
    bool stopped = false;
    try {
        while (done < total) {
            stopped = LoadAborting(Width);
            if (stopped) break;
            const int64_t rowEnd = (done / Width + 1) * Width;
            done += Decoder.Decode<true>(Pixels + done, static_cast<int32_t>(rowEnd - done));
            if (done < rowEnd) break;
        }
    } catch (...) {
        if (done < total) std::memset(Pixels + done, Fill, static_cast<size_t>(total - done));
        throw;
    }
    if (stopped) RaiseLoadStopped();
    if (done == total) return true;
    std::memset(Pixels + done, Fill, static_cast<size_t>(total - done));
    return false;
}

// The first pixel of Row to End not below Limit; End when there is none.
const uint8_t* FirstOutOfRange(const uint8_t* Row, const uint8_t* End, int32_t Limit) {
    if (Limit > 255) return End;
    // A maximum over the row vectorises; the search runs only on a row that fails.
    uint8_t largest = 0;
    for (const uint8_t* p = Row; p != End; ++p)
        largest = std::max(largest, *p);
    if (largest < Limit) return End;
    return std::find_if(Row, End, [Limit](uint8_t Pixel) { return Pixel >= Limit; });
}

// The LZW coding loop's state and its output: codes packed least significant bit first into
// 32-bit words, which are the bytes of the code stream in order.
struct TLZWCoder {
    THashTable* Table = nullptr;
    int32_t ClearCode = 0;
    int32_t InitialWidth = 0;
    int32_t Width = 0;
    int32_t MaxCode = 0;
    int32_t FreeEntry = 0;
    int32_t Prefix = 0;
    uint64_t Bucket = 0;
    int32_t Bits = 0;
    std::unique_ptr<uint32_t[]> Words;
    int32_t WordCount = 0;
};

// Codes the pixels from Pixel to End after Coder.Prefix, with room in Coder.Words for two codes
// a pixel (a string's code and a clear code). In locals: stores into the output could otherwise
// be any field to the compiler.
void CodePixels(TLZWCoder& Coder, const uint8_t* Pixel, const uint8_t* End) {
    THashTable& table = *Coder.Table;
    const auto clearCode = static_cast<uint32_t>(Coder.ClearCode);
    int32_t width = Coder.Width;
    int32_t maxCode = Coder.MaxCode;
    int32_t freeEntry = Coder.FreeEntry;
    uint32_t prefix = static_cast<uint32_t>(Coder.Prefix);
    uint64_t bucket = Coder.Bucket;
    int32_t bits = Coder.Bits;
    uint32_t* out = Coder.Words.get() + Coder.WordCount;
    const auto put = [&](uint32_t Code) {
        bucket |= uint64_t{Code} << bits;
        bits += width;
        if (bits < 32) return;
        auto word = static_cast<uint32_t>(bucket);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
        *out++ = word;
        bucket >>= 32;
        bits -= 32;
    };
    while (Pixel != End) {
        // The longest string of the table from here: a loop of its own keeps just what it needs
        // in registers.
        uint32_t key = 0;
        int32_t slot = 0;
        for (; Pixel != End; ++Pixel) {
            key = (prefix << 8) | *Pixel;
            // A key not found is stored where its search ended, without searching again.
            const uint32_t code = table.FindKey(key, slot);
            if (code == 0xFFFF) break;
            prefix = code;
        }
        if (Pixel == End) break;
        put(prefix);
        if (freeEntry > maxCode) {
            ++width;
            maxCode = width == 12 ? 4096 : (1 << width) - 1;
        }
        prefix = *Pixel++;
        if (freeEntry > 4094) {
            put(clearCode);
            width = Coder.InitialWidth;
            maxCode = (1 << width) - 1;
            table.EmptyAll();
            freeEntry = Coder.ClearCode + 2;
        } else {
            table.StoreAt(slot, key, static_cast<uint32_t>(freeEntry));
            ++freeEntry;
        }
    }
    Coder.Width = width;
    Coder.MaxCode = maxCode;
    Coder.FreeEntry = freeEntry;
    Coder.Prefix = static_cast<int32_t>(prefix);
    Coder.Bucket = bucket;
    Coder.Bits = bits;
    Coder.WordCount = static_cast<int32_t>(out - Coder.Words.get());
}

void SkipSubBlocks(TStream& Stream) {
    for (uint8_t size = StreamReadByte(Stream); size != 0; size = StreamReadByte(Stream)) {
        CheckLoadStop(1 + size);
        Stream.Seek(std::min<int64_t>(size, StreamBytesLeft(Stream)), soCurrent);
    }
}

} // namespace

bool DecodeGIFImageData(TStream& Stream, uint8_t* Pixels, int32_t Width, int32_t Height,
                        bool Interlaced, uint8_t Fill, const TGIFWarningProc& Warning) {
    uint8_t initialCodeSize = 0;
    const bool codeSizeRead = Stream.Read(&initialCodeSize, 1) == 1;
    if (!codeSizeRead || initialCodeSize > 8) {
        CheckLoadStop(int64_t{Width} * Height);
        if (Pixels != nullptr)
            std::memset(Pixels, Fill, static_cast<size_t>(int64_t{Width} * Height));
        if (!codeSizeRead) return false;
        // Codes would not fit a byte, and above 11 not the tables: the data is skipped.
        if (Warning) Warning(gsWarning, u"Invalid LZW code size");
        SkipSubBlocks(Stream);
        return true;
    }
    TDataReader reader(Stream);
    bool whole = true;
    try {
        // On the stack (some 45 KB): a file of many small frames makes one decoder a frame.
        TGIFDecoder decoder(reader, initialCodeSize, Warning);
        // Frames past the offsets of the table's copies (4 GiB) are decoded row by row.
        if (Interlaced || int64_t{Width} * Height > UINT32_MAX)
            whole = DecodeRows(decoder, Pixels, Width, Height, Interlaced, Fill);
        else
            whole = DecodeFrame(decoder, Pixels, Width, Height, Fill);
        if (!decoder.Failed()) {
            // Reads a pending end code; what is left of the data sub-blocks is skipped.
            uint8_t pixel = 0;
            decoder.Decode<false>(&pixel, 1);
        }
        if (decoder.Failed()) RaiseGIFError(u"Circular decoder table entry");
        decoder.SkipRemainingBlocks();
        whole = whole || !decoder.Cut();
    } catch (...) {
        reader.Finish();
        throw;
    }
    reader.Finish();
    return whole;
}

// Hash table.

THashTable::THashTable(int32_t MaxStrings)
    : FMaxStrings(static_cast<size_t>(std::clamp(MaxStrings, 2, 4096))) {
    static_assert(SlotsPerString * 4096 <= 65536, "slot numbers are noted in 16 bits");
    const size_t slots = std::bit_ceil(SlotsPerString * FMaxStrings);
    FMask = slots - 1;
    FSlots = std::make_unique_for_overwrite<uint32_t[]>(slots);
    FStoredSlots = std::make_unique_for_overwrite<uint16_t[]>(FMaxStrings);
    std::memset(FSlots.get(), 0xFF, sizeof(uint32_t) * slots);
}

void THashTable::EmptyAll() {
    if (FStored <= FMaxStrings) {
        for (size_t i = 0; i < FStored; ++i)
            FSlots[FStoredSlots[i]] = 0xFFFFFFFF;
    } else {
        std::memset(FSlots.get(), 0xFF, sizeof(uint32_t) * (FMask + 1));
    }
    FStored = 0;
}

void THashTable::StoreKey(uint32_t Key, uint32_t Code) {
    int32_t slot = HomeSlot(Key);
    while ((FSlots[slot] & EmptySlot) != EmptySlot)
        slot = NextSlot(slot);
    StoreAt(slot, Key, Code);
}

uint32_t THashTable::FindKey(uint32_t Key) const {
    int32_t slot = 0;
    return FindKey(Key, slot);
}

// Streams.

int32_t TGIFStream::Read(void*, int32_t) {
    throw Exception(u"Invalid stream operation");
}

int32_t TGIFStream::Write(const void*, int32_t) {
    throw Exception(u"Invalid stream operation");
}

int64_t TGIFStream::Seek(int64_t, TSeekOrigin) {
    throw Exception(u"Invalid stream operation");
}

TGIFWriter::~TGIFWriter() {
    if (!FNeedsFlush) return;
    try {
        FlushSubBlock();
    } catch (...) {
    }
}

int32_t TGIFWriter::Write(const void* Buffer, int32_t Count) {
    const auto* in = static_cast<const uint8_t*>(Buffer);
    for (int32_t left = Count; left > 0;) {
        const int32_t n = std::min(left, 256 - FBufferCount);
        std::memcpy(FBuffer.data() + FBufferCount, in, static_cast<size_t>(n));
        FBufferCount += n;
        in += n;
        left -= n;
        FNeedsFlush = true;
        if (FBufferCount == 256) FlushSubBlock();
    }
    return Count;
}

void TGIFWriter::FlushSubBlock() {
    FBuffer[0] = static_cast<uint8_t>(FBufferCount - 1);
    FNeedsFlush = false;
    const int32_t count = FBufferCount;
    FBufferCount = 1;
    FStream.WriteBuffer(FBuffer.data(), count);
}

// Encoders.

void TGIFEncoder::EncodeBlock(TStream& Stream, int32_t BitsPerPixel, int32_t Width, int32_t Height,
                              bool Interlaced, const uint8_t* Pixels, int32_t ColorLimit) {
    FColorLimit = ColorLimit;
    FBitsPerPixel = std::max(BitsPerPixel, 2);
    FWidth = Width;
    FHeight = Height;
    FInterlace = Interlaced;
    FPixels = Pixels;
    FInitialBitsPerCode = FBitsPerPixel + 1;
    StreamWriteByte(Stream, static_cast<uint8_t>(FBitsPerPixel));
    FBitsUsed = FInitialBitsPerCode;
    FMaxCode = (1 << FBitsUsed) - 1;
    FClearCode = 1 << (FInitialBitsPerCode - 1);
    FEOFCode = FClearCode + 1;
    FBaseCode = FClearCode + 2;
    FOutputBucket = 0;
    FOutputBits = 0;
    FPixelsLeft = Interlaced ? int64_t{Width} : int64_t{Width} * Height;
    FRow = 0;
    FInterlacePass = 0;
    FPixel = Pixels;
    {
        TGIFWriter writer(Stream);
        writer.OnWarning = OnWarning;
        FWriter = &writer;
        if (Pixels != nullptr && Width > 0 && Height > 0) EncodePixels();
        PutCode(FEOFCode);
        if (writer.NeedsFlush()) writer.FlushSubBlock();
        FWriter = nullptr;
    }
    StreamWriteByte(Stream, 0);
}

void TGIFEncoder::PutCode(int32_t Code) {
    // In locals: the bytes stored into the writer could be any field to the compiler.
    uint32_t bucket = FOutputBucket;
    int32_t bits = FOutputBits;
    if (bits > 0)
        bucket = (bucket & ((1u << bits) - 1)) | (static_cast<uint32_t>(Code) << bits);
    else
        bucket = static_cast<uint32_t>(Code);
    bits += FBitsUsed;
    TGIFWriter& writer = *FWriter;
    for (; bits >= 8; bits -= 8, bucket >>= 8)
        writer.PutByte(static_cast<uint8_t>(bucket));
    FOutputBucket = bucket;
    FOutputBits = bits;
    if (Code == FEOFCode && FOutputBits > 0) {
        FWriter->PutByte(static_cast<uint8_t>(FOutputBucket & ((1u << FOutputBits) - 1)));
        FOutputBits = 0;
        FOutputBucket = 0;
    }
}

void TGIFEncoder::ResetCodes() {
    FClearFlag = true;
    PutCode(FClearCode);
}

bool TGIFEncoder::NextPixelPosition() {
    ++FPixel;
    if (--FPixelsLeft > 0) return true;
    if (!FInterlace) return false;
    FPixelsLeft = FWidth;
    FRow += InterlaceStep[FInterlacePass];
    while (FRow >= FHeight) {
        if (++FInterlacePass > 3) return false;
        FRow = InterlaceStart[FInterlacePass];
    }
    FPixel = FPixels + int64_t{FRow} * FWidth;
    return true;
}

void TGIFEncoder::CheckColor(uint8_t Pixel) const {
    if (Pixel >= FColorLimit) RaiseGIFError(u"Color not in color table");
}

void TLZWEncoder::PutCode(int32_t Code) {
    TGIFEncoder::PutCode(Code);
    if (FClearFlag) {
        FBitsUsed = FInitialBitsPerCode;
        FMaxCode = (1 << FBitsUsed) - 1;
        FClearFlag = false;
    } else if (FFreeEntry > FMaxCode) {
        ++FBitsUsed;
        FMaxCode = FBitsUsed == 12 ? 4096 : (1 << FBitsUsed) - 1;
    }
}

void TLZWEncoder::ResetCodes() {
    TGIFEncoder::ResetCodes();
    FHashTable->EmptyAll();
    FFreeEntry = FClearCode + 2;
}

// The loop of PutCode, ResetCodes and NextPixelPosition, row by row with its state in locals;
// a row is checked against the colour limit before it is coded.
void TLZWEncoder::EncodePixels() {
    // A frame of n pixels makes at most n - 1 strings.
    FHashTable = std::make_unique<THashTable>(
        static_cast<int32_t>(std::min<int64_t>(int64_t{FWidth} * FHeight, 4096)));
    ResetCodes();
    TLZWCoder coder;
    coder.Table = FHashTable.get();
    coder.ClearCode = FClearCode;
    coder.InitialWidth = FInitialBitsPerCode;
    coder.Width = FBitsUsed;
    coder.MaxCode = FMaxCode;
    coder.FreeEntry = FFreeEntry;
    coder.Bucket = FOutputBits > 0 ? FOutputBucket & ((1u << FOutputBits) - 1) : 0;
    coder.Bits = FOutputBits;
    // Words of 32 bits hold 32 / 24 pixels at two 12-bit codes a pixel: a flush and a row, or
    // the whole of a smaller frame.
    constexpr int32_t FlushWords = 16384;
    const int64_t words =
        std::min(FlushWords + int64_t{FWidth} / 4 * 3 + 3, int64_t{FWidth} * FHeight / 4 * 3 + 3);
    coder.Words = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(words));
    const auto flushWords = [&] {
        FWriter->Write(coder.Words.get(), coder.WordCount * 4);
        coder.WordCount = 0;
    };
    // Hands every whole byte to the writer and the bits of an unfinished byte back to PutCode.
    const auto finish = [&] {
        flushWords();
        for (; coder.Bits >= 8; coder.Bits -= 8, coder.Bucket >>= 8)
            FWriter->PutByte(static_cast<uint8_t>(coder.Bucket));
        FOutputBucket = static_cast<uint32_t>(coder.Bucket);
        FOutputBits = coder.Bits;
        FBitsUsed = coder.Width;
        FMaxCode = coder.MaxCode;
        FFreeEntry = coder.FreeEntry;
    };
    bool first = true;
    VisitRows(FPixels, FWidth, FHeight, FInterlace, [&](const uint8_t* Row) {
        const uint8_t* end = Row + FWidth;
        const uint8_t* stop = FirstOutOfRange(Row, end, FColorLimit);
        const uint8_t* from = Row;
        if (first && from != stop) {
            coder.Prefix = *from++;
            first = false;
        }
        CodePixels(coder, from, stop);
        if (coder.WordCount >= FlushWords) flushWords();
        if (stop == end) return true;
        finish();
        CheckColor(*stop);
        return false;
    });
    finish();
    PutCode(coder.Prefix);
    FHashTable.reset();
}

// Run-length encoder.

void TRLEEncoder::ResetCodes() {
    FBumpLimit = FInitialBump;
    FClearLimit = FInitialClear;
    FCodesOut = 0;
    FTableLongest = 0;
    TGIFEncoder::ResetCodes();
    FBitsUsed = FInitialBitsPerCode;
}

void TRLEEncoder::PutPlainCode(int32_t Code) {
    FClearFlag = false;
    PutCode(Code);
    ++FCodesOut;
    if (FCodesOut == FBumpLimit) {
        FBumpLimit += 1 << FBitsUsed;
        ++FBitsUsed;
    }
    if (FCodesOut == FClearLimit) ResetCodes();
}

int32_t TRLEEncoder::RunCost(int32_t Count, int32_t N) {
    const int64_t t = int64_t{N} * (N + 1) / 2;
    int64_t cost = (Count / t) * N;
    const int64_t remainder = Count % t;
    if (remainder > 0) {
        // The smallest n with n (n + 1) >= 2 remainder, from an integer square root.
        const int64_t target = 2 * remainder;
        int64_t root = 1;
        while (root * root < target)
            root <<= 1;
        for (int64_t next = (root + target / root) / 2; next < root;
             next = (root + target / root) / 2)
            root = next;
        int64_t n = std::max<int64_t>(root - 1, 1);
        while (n * (n + 1) < target)
            ++n;
        cost += n;
    }
    return static_cast<int32_t>(cost);
}

void TRLEEncoder::FlushRunFromScratch(int32_t Count) {
    FClearLimit = FMaxCodes;
    FTablePixel = FRunPixel;
    int32_t step = 1;
    while (Count > 0) {
        if (step == 1) {
            PutPlainCode(FRunPixel);
            FTableLongest = 1;
            Count -= 1;
        } else if (step <= Count) {
            PutPlainCode(FBaseCode + step - 2);
            FTableLongest = step;
            Count -= step;
        } else {
            PutPlainCode(Count == 1 ? FRunPixel : FBaseCode + Count - 2);
            ++FTableLongest;
            break;
        }
        // A clear while the table was being built starts it again from one pixel.
        step = FClearFlag ? 1 : step + 1;
    }
    FClearLimit = FInitialClear;
    if (FCodesOut >= FClearLimit) ResetCodes();
}

void TRLEEncoder::FlushRunAfterClear(int32_t Count) {
    FlushRunFromScratch(Count);
}

void TRLEEncoder::FlushRunByTable(int32_t Count) {
    int32_t repeats = Count / FTableLongest;
    int32_t leftover = Count % FTableLongest;
    int32_t leftoverCost = leftover != 0 ? 1 : 0;
    if (FCodesOut + repeats + leftoverCost > FMaxCodes) {
        repeats = FMaxCodes - FCodesOut;
        leftover = Count - repeats * FTableLongest;
        leftoverCost = 1 + RunCost(leftover, FMaxCodes);
    }
    if (1 + RunCost(Count, FMaxCodes) < repeats + leftoverCost) {
        ResetCodes();
        FlushRunFromScratch(Count);
        return;
    }
    FClearLimit = FMaxCodes;
    const int32_t longestCode = FBaseCode + FTableLongest - 2;
    for (int32_t i = 0; i < repeats; ++i)
        PutPlainCode(longestCode);
    if (leftover > 0) {
        if (FClearFlag)
            FlushRunFromScratch(leftover);
        else
            PutPlainCode(leftover == 1 ? FRunPixel : FBaseCode + leftover - 2);
    }
    FClearLimit = FInitialClear;
    if (FCodesOut >= FClearLimit) ResetCodes();
}

void TRLEEncoder::FlushRunByClearOrRepeat(int32_t Count) {
    if (1 + RunCost(Count, FMaxCodes) < Count) {
        ResetCodes();
        FlushRunFromScratch(Count);
        return;
    }
    for (int32_t i = 0; i < Count; ++i)
        PutPlainCode(FRunPixel);
}

void TRLEEncoder::FlushRun(int32_t Count) {
    if (Count == 1)
        PutPlainCode(FRunPixel);
    else if (FClearFlag)
        FlushRunAfterClear(Count);
    else if (FTablePixel == FRunPixel && FTableLongest > 1)
        FlushRunByTable(Count);
    else
        FlushRunByClearOrRepeat(Count);
}

void TRLEEncoder::EncodePixels() {
    FInitialBump = FClearCode - 1;
    FInitialClear = FBitsPerPixel <= 3 ? 9 : FClearCode - 2;
    FMaxCodes = 4095 - FBaseCode;
    ResetCodes();
    FRunPixel = -1;
    int32_t runLength = 0;
    do {
        const uint8_t pixel = CurrentPixel();
        CheckColor(pixel);
        if (pixel != FRunPixel) {
            if (runLength > 0) FlushRun(runLength);
            FRunPixel = pixel;
            runLength = 1;
        } else {
            ++runLength;
        }
    } while (NextPixelPosition());
    FlushRun(runLength);
}
