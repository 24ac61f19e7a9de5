// GIF image data coding: the LZW decoder (with interlace), the LZW and run-length encoders, the
// string hash table of the LZW encoder and the writer that cuts data into sub-blocks.
#pragma once

#include "gif/GIFBlocks.h"

#include <array>
#include <memory>

// Warnings of the coders go to the owning image's chain.
using TGIFWarningProc = std::function<void(TGIFSeverity Severity, const String& Message)>;

// Decodes one image data block at the stream position into Pixels (Width x Height indices, rows
// from the top; interlaced rows are put in their place). Pixels the data does not reach are set
// to Fill, also when decoding stops with an error. Minimum code sizes above 8 are refused with a
// warning (all pixels then are Fill). The stream is left after the block's terminator, or where
// the data ended. False when the stream ends in the data before the pixels do (a file cut
// short), the rest Fill; data that its own end code ends early is the file's as written.
bool DecodeGIFImageData(TStream& Stream, uint8_t* Pixels, int32_t Width, int32_t Height,
                        bool Interlaced, uint8_t Fill, const TGIFWarningProc& Warning);

// Open-addressing table from (prefix shl 8 or pixel) keys to 12-bit codes. It has SlotsPerString
// slots for every string it may have to hold, so that nearly every search ends in its first slot
// (the encoder's time goes mostly into these searches), and no more, so that a small frame has a
// small table. It notes where it stores keys, so that emptying it rewrites only those slots.
class THashTable : public TObject {
public:
    // Room for MaxStrings strings; an LZW table holds at most 4096.
    explicit THashTable(int32_t MaxStrings = 4096);
    void EmptyAll();
    void StoreKey(uint32_t Key, uint32_t Code);
    // The code of Key, 0xFFFF when absent.
    uint32_t FindKey(uint32_t Key) const;
    // As FindKey; when Key is absent, Slot is where StoreKey would put it, for StoreAt.
    uint32_t FindKey(uint32_t Key, int32_t& Slot) const {
        for (Slot = HomeSlot(Key);; Slot = NextSlot(Slot)) {
            const uint32_t entry = FSlots[Slot];
            if ((entry >> 12) == Key) return entry & 0xFFF;
            if ((entry & EmptySlot) == EmptySlot) return 0xFFFF;
        }
    }
    void StoreAt(int32_t Slot, uint32_t Key, uint32_t Code) {
        FSlots[Slot] = (Key << 12) | (Code & 0xFFF);
        if (FStored < FMaxStrings) FStoredSlots[FStored] = static_cast<uint16_t>(Slot);
        ++FStored;
    }

private:
    static constexpr size_t SlotsPerString = 16;
    // Keys are below 4095 shl 8: no key has all 20 bits set.
    static constexpr uint32_t EmptySlot = 0xFFFFF000;
    // Fibonacci hashing: the key times 2^32 / golden ratio, from bit 16 up, as many bits as the
    // table needs.
    int32_t HomeSlot(uint32_t Key) const {
        return static_cast<int32_t>(((Key * 0x9E3779B1u) >> 16) & FMask);
    }
    // Linear probing.
    int32_t NextSlot(int32_t Slot) const { return static_cast<int32_t>((Slot + 1) & FMask); }

    // Wider than the slots, so that a store into a slot cannot change them to the compiler.
    size_t FMask = 0;
    size_t FMaxStrings = 0;
    // Keys stored since the table was last emptied; beyond FMaxStrings their slots are not noted,
    // and emptying rewrites every slot.
    size_t FStored = 0;
    std::unique_ptr<uint32_t[]> FSlots;
    std::unique_ptr<uint16_t[]> FStoredSlots;
};

// A write-only stream over another that packs what is written into data sub-blocks.
class TGIFStream : public TStream {
public:
    explicit TGIFStream(TStream& Stream) : FStream(Stream) {}
    // Raise "Invalid stream operation".
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    TGIFWarningProc OnWarning;

protected:
    TStream& FStream;
    std::array<uint8_t, 256> FBuffer{};
    int32_t FBufferCount = 1;
};

class TGIFWriter : public TGIFStream {
public:
    using TGIFStream::TGIFStream;
    // Flushes what is pending (errors are dropped here; call FlushSubBlock to see them).
    ~TGIFWriter() override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    // One byte, as Write of it does.
    void PutByte(uint8_t Value) {
        FNeedsFlush = true;
        FBuffer[FBufferCount++] = Value;
        if (FBufferCount == 256) FlushSubBlock();
    }
    void FlushSubBlock();
    bool NeedsFlush() const { return FNeedsFlush; }

private:
    bool FNeedsFlush = false;
};

class TGIFEncoder : public TObject {
public:
    // Writes the minimum code size, the coded Pixels (Width x Height, rows from the top) in
    // sub-blocks and the terminator. Raises "Color not in color table" for a pixel at or above
    // ColorLimit.
    void EncodeBlock(TStream& Stream, int32_t BitsPerPixel, int32_t Width, int32_t Height,
                     bool Interlaced, const uint8_t* Pixels, int32_t ColorLimit);
    TGIFWarningProc OnWarning;

protected:
    virtual void PutCode(int32_t Code);
    virtual void ResetCodes();
    virtual void EncodePixels() = 0;
    // Steps to the next pixel in walk order; false after the last one.
    bool NextPixelPosition();
    uint8_t CurrentPixel() const { return *FPixel; }
    void CheckColor(uint8_t Pixel) const;

    int32_t FColorLimit = 0;
    int32_t FBitsPerPixel = 0;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    bool FInterlace = false;
    const uint8_t* FPixels = nullptr;
    TGIFWriter* FWriter = nullptr;
    uint32_t FOutputBucket = 0;
    int32_t FOutputBits = 0;
    bool FClearFlag = false;
    int32_t FBitsUsed = 0;
    int32_t FInitialBitsPerCode = 0;
    int32_t FMaxCode = 0;
    int32_t FClearCode = 0;
    int32_t FEOFCode = 0;
    int32_t FBaseCode = 0;
    const uint8_t* FPixel = nullptr;
    int64_t FPixelsLeft = 0;
    int32_t FRow = 0;
    int32_t FInterlacePass = 0;
};

class TLZWEncoder final : public TGIFEncoder {
protected:
    void PutCode(int32_t Code) override;
    void ResetCodes() override;
    void EncodePixels() override;

private:
    int32_t FFreeEntry = 0;
    std::unique_ptr<THashTable> FHashTable;
};

// Codes above the roots stand for runs of one pixel value: a valid code stream that any LZW
// decoder reads, with no table search.
class TRLEEncoder final : public TGIFEncoder {
protected:
    void ResetCodes() override;
    void EncodePixels() override;

private:
    void PutPlainCode(int32_t Code);
    void FlushRun(int32_t Count);
    void FlushRunAfterClear(int32_t Count);
    void FlushRunByTable(int32_t Count);
    void FlushRunByClearOrRepeat(int32_t Count);
    void FlushRunFromScratch(int32_t Count);
    static int32_t RunCost(int32_t Count, int32_t N);

    int32_t FMaxCodes = 0;
    int32_t FInitialBump = 0;
    int32_t FInitialClear = 0;
    int32_t FRunPixel = 0;
    int32_t FTableLongest = 0;
    int32_t FTablePixel = 0;
    int32_t FCodesOut = 0;
    int32_t FClearLimit = 0;
    int32_t FBumpLimit = 0;
};
