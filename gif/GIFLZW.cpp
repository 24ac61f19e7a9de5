// GIF image data: the LZW decoder, the LZW and run-length encoders and the sub-block writer.
#include "gif/GIFLZW.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t TableSize = 4096;
constexpr int32_t StackSize = 8192;

// Rows of an interlaced frame in file order: pass starts and steps.
constexpr int32_t InterlaceStart[4] = {0, 4, 2, 1};
constexpr int32_t InterlaceStep[4] = {8, 8, 4, 2};

// One image data block read code by code; each code expands through the pixel stack.
class TGIFDecoder {
public:
    TGIFDecoder(TStream& Stream, int32_t InitialCodeSize, const TGIFWarningProc& Warning)
        : FStream(Stream), FWarning(Warning), FInitialCodeSize(InitialCodeSize),
          FClearCode(1 << InitialCodeSize), FEndCode(FClearCode + 1) {
        ResetTable();
    }

    // The next pixel; -1 when the data ran out, -2 after the end code.
    int32_t NextPixel() {
        if (FStackSize > 0) return FStack[--FStackSize];
        return NextCode();
    }
    bool TerminatorRead() const { return FZeroBlock; }

private:
    void ResetTable() {
        for (int32_t i = 0; i < TableSize; ++i) {
            FPrefix[i] = 0;
            FSuffix[i] = i < FClearCode ? i : 0;
        }
        FCodeSize = FInitialCodeSize + 1;
        FCodeLimit = 2 * FClearCode;
        FNextCode = FClearCode + 2;
        FStackSize = 0;
    }

    void Warn(const char16_t* Message) {
        if (FWarning) FWarning(gsWarning, Message);
    }

    // Moves the last two bytes to the front and appends the next sub-block; false at the end.
    bool Refill() {
        if (FZeroBlock) {
            if (FBitPosition >= FBitLimit) Warn(u"Decoder bit buffer under-run");
            return false;
        }
        FBuffer[0] = FBuffer[FBufferLength - 2];
        FBuffer[1] = FBuffer[FBufferLength - 1];
        uint8_t length = 0;
        if (FStream.Read(&length, 1) != 1) return false;
        if (length == 0) FZeroBlock = true;
        const int64_t left = StreamBytesLeft(FStream);
        if (length > left) {
            Warn(u"Premature end of data");
            length = static_cast<uint8_t>(left);
        }
        StreamReadExact(FStream, FBuffer + 2, length);
        FBufferLength = 2 + length;
        FBitPosition = FBitPosition - FBitLimit + 16;
        FBitLimit = FBufferLength * 8;
        return true;
    }

    int32_t ReadCode() {
        if (FFirstCall) {
            FFirstCall = false;
            return FClearCode;
        }
        // A code that ends exactly at the limit is taken without refilling; short sub-blocks
        // refill until the code is complete.
        while (FBitPosition + FCodeSize > FBitLimit)
            if (!Refill()) return -1;
        const int32_t byte = FBitPosition >> 3;
        uint32_t bits = FBuffer[byte];
        if (byte + 1 < FBufferLength) bits |= FBuffer[byte + 1] << 8;
        if (byte + 2 < FBufferLength) bits |= FBuffer[byte + 2] << 16;
        const auto code =
            static_cast<int32_t>((bits >> (FBitPosition & 7)) & ((1u << FCodeSize) - 1));
        FBitPosition += FCodeSize;
        return code;
    }

    void SkipRemainingBlocks() {
        if (FZeroBlock) return;
        for (uint8_t size = StreamReadByte(FStream); size != 0; size = StreamReadByte(FStream))
            FStream.Seek(std::min<int64_t>(size, StreamBytesLeft(FStream)), soCurrent);
        FZeroBlock = true;
    }

    void Push(int32_t Value) {
        if (FStackSize >= StackSize) RaiseGIFError(u"Circular decoder table entry");
        FStack[FStackSize++] = Value;
    }

    int32_t NextCode() {
        if (FEnded) return -2;
        int32_t code = ReadCode();
        if (code == FClearCode) {
            ResetTable();
            do {
                code = ReadCode();
            } while (code == FClearCode);
            if (code >= 0 && code != FEndCode) {
                FFirstCode = FOldCode = code;
                return code;
            }
        }
        if (code < 0) return code;
        if (code == FEndCode) {
            SkipRemainingBlocks();
            FEnded = true;
            return -2;
        }
        const int32_t incoming = code;
        if (code >= FNextCode) {
            Push(FFirstCode);
            code = FOldCode;
        }
        while (code >= FClearCode) {
            if (FPrefix[code] == code) RaiseGIFError(u"Circular decoder table entry");
            Push(FSuffix[code]);
            code = FPrefix[code];
        }
        FFirstCode = FSuffix[code];
        Push(FFirstCode);
        if (FNextCode < TableSize) {
            FPrefix[FNextCode] = FOldCode;
            FSuffix[FNextCode] = FFirstCode;
            ++FNextCode;
            if (FNextCode >= FCodeLimit && FCodeLimit < TableSize) {
                FCodeLimit *= 2;
                ++FCodeSize;
            }
        }
        FOldCode = incoming;
        return FStack[--FStackSize];
    }

    TStream& FStream;
    const TGIFWarningProc& FWarning;
    const int32_t FInitialCodeSize;
    const int32_t FClearCode;
    const int32_t FEndCode;
    int32_t FCodeSize = 0;
    int32_t FNextCode = 0;
    int32_t FCodeLimit = 0;
    int32_t FPrefix[TableSize];
    int32_t FSuffix[TableSize];
    int32_t FStack[StackSize];
    int32_t FStackSize = 0;
    int32_t FFirstCode = 0;
    int32_t FOldCode = 0;
    uint8_t FBuffer[2 + 255] = {};
    int32_t FBufferLength = 2;
    int32_t FBitPosition = 0;
    int32_t FBitLimit = 0;
    bool FFirstCall = true;
    bool FZeroBlock = false;
    bool FEnded = false;
};

// Decodes rows into Pixels in file order; false when the data stopped early.
bool DecodeRows(TGIFDecoder& Decoder, uint8_t* Pixels, int32_t Width, int32_t Height,
                bool Interlaced) {
    auto decodeRow = [&](int32_t Row) {
        CheckLoadDeadline();
        uint8_t* out = Pixels + int64_t{Row} * Width;
        for (int32_t x = 0; x < Width; ++x) {
            const int32_t pixel = Decoder.NextPixel();
            if (pixel < 0) return false;
            out[x] = static_cast<uint8_t>(pixel);
        }
        return true;
    };
    if (!Interlaced) {
        for (int32_t y = 0; y < Height; ++y)
            if (!decodeRow(y)) return false;
        return true;
    }
    for (int32_t pass = 0; pass < 4; ++pass)
        for (int32_t y = InterlaceStart[pass]; y < Height; y += InterlaceStep[pass])
            if (!decodeRow(y)) return false;
    return true;
}

void SkipSubBlocks(TStream& Stream) {
    for (uint8_t size = StreamReadByte(Stream); size != 0; size = StreamReadByte(Stream))
        Stream.Seek(std::min<int64_t>(size, StreamBytesLeft(Stream)), soCurrent);
}

} // namespace

void DecodeGIFImageData(TStream& Stream, uint8_t* Pixels, int32_t Width, int32_t Height,
                        bool Interlaced, const TGIFWarningProc& Warning) {
    uint8_t initialCodeSize = 0;
    if (Stream.Read(&initialCodeSize, 1) != 1) return;
    if (initialCodeSize > 8) {
        // Codes would not fit a byte, and above 11 not the tables: the data is skipped.
        if (Warning) Warning(gsWarning, u"Invalid LZW code size");
        SkipSubBlocks(Stream);
        return;
    }
    auto decoder = std::make_unique<TGIFDecoder>(Stream, initialCodeSize, Warning);
    DecodeRows(*decoder, Pixels, Width, Height, Interlaced);
    // Reads a pending end code; what is left of the data sub-blocks is skipped.
    decoder->NextPixel();
    if (!decoder->TerminatorRead()) SkipSubBlocks(Stream);
}

// Hash table.

void THashTable::EmptyAll() {
    std::memset(FSlots.data(), 0xFF, sizeof(FSlots));
}

namespace {

constexpr uint32_t EmptySlot = 0xFFFFF000;

int32_t HomeSlot(uint32_t Key) {
    return static_cast<int32_t>(((Key >> 4) ^ Key) % THashTable::HashSize);
}

int32_t NextSlot(int32_t Slot) {
    const int32_t step = Slot == 0 ? 1 : THashTable::HashSize - Slot;
    Slot -= step;
    return Slot < 0 ? Slot + THashTable::HashSize : Slot;
}

} // namespace

void THashTable::StoreKey(uint32_t Key, uint32_t Code) {
    int32_t slot = HomeSlot(Key);
    while ((FSlots[slot] & EmptySlot) != EmptySlot)
        slot = NextSlot(slot);
    FSlots[slot] = (Key << 12) | (Code & 0xFFF);
}

uint32_t THashTable::FindKey(uint32_t Key) const {
    int32_t slot = HomeSlot(Key);
    while ((FSlots[slot] & EmptySlot) != EmptySlot) {
        if ((FSlots[slot] >> 12) == Key) return FSlots[slot] & 0xFFF;
        slot = NextSlot(slot);
    }
    return 0xFFFF;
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
    for (int32_t i = 0; i < Count; ++i) {
        FNeedsFlush = true;
        FBuffer[FBufferCount++] = in[i];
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
    if (FOutputBits > 0)
        FOutputBucket = (FOutputBucket & ((1u << FOutputBits) - 1)) |
                        (static_cast<uint32_t>(Code) << FOutputBits);
    else
        FOutputBucket = static_cast<uint32_t>(Code);
    FOutputBits += FBitsUsed;
    while (FOutputBits >= 8) {
        FWriter->PutByte(static_cast<uint8_t>(FOutputBucket));
        FOutputBucket >>= 8;
        FOutputBits -= 8;
    }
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

void TLZWEncoder::EncodePixels() {
    FHashTable = std::make_unique<THashTable>();
    ResetCodes();
    CheckColor(CurrentPixel());
    FPrefix = CurrentPixel();
    while (NextPixelPosition()) {
        const uint8_t pixel = CurrentPixel();
        CheckColor(pixel);
        const uint32_t key = (static_cast<uint32_t>(FPrefix) << 8) | pixel;
        const uint32_t code = FHashTable->FindKey(key);
        if (code != 0xFFFF) {
            FPrefix = static_cast<int32_t>(code);
            continue;
        }
        PutCode(FPrefix);
        FPrefix = pixel;
        if (FFreeEntry > 4094) {
            ResetCodes();
        } else {
            FHashTable->StoreKey(key, static_cast<uint32_t>(FFreeEntry));
            ++FFreeEntry;
        }
    }
    PutCode(FPrefix);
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
