// The two decoders of compressed DICOM pixel data that the JPEG reader does not handle: the
// Huffman-coded lossless JPEG process (SOF3) and the DICOM run-length coding.
#pragma once

#include "imaging/core/VLStreams.h"

#include <array>
#include <cstdint>
#include <functional>

// Called with each row of a lossless frame from the top: its Count samples (samples per line
// times components, in frame order), the point transform undone; false stops the decode.
using TLosslessRow = std::function<bool(int32_t Row, const uint16_t* Samples, int64_t Count)>;

// Decodes the first scan of the lossless JPEG held in the Size bytes at the stream position,
// handing each row to Row as it is made. Precision8 says whether the caller takes samples of
// precision 8 or of any other precision from 2 to 16. Data that ends early ends the rows: the
// row it ends in is handed with its remaining samples 0, and no row after it. A stream whose
// frame is not lossless succeeds without rows. False for a malformed stream, or a frame that does
// not make exactly Samples samples of the precision asked for. The pass over the coded data
// answers the current load (LoadAborting).
bool DecodeLosslessJPEGRows(TStream& Stream, int64_t Size, int64_t Samples, bool Precision8,
                            const TLosslessRow& Row);

// The same into Buf8 (precision 8) or else Buf16 (any other precision): Samples samples, rows
// from the top; samples after data that ends early are 0. A stream whose frame is not lossless,
// or that fails, leaves the buffer untouched.
bool DecodeLosslessJPEG(TStream& Stream, uint16_t* Buf16, uint8_t* Buf8, int64_t Size,
                        int64_t Samples);

// Run-length packets from the stream position, decoded a piece at a time: a packet begun in one
// piece goes on in the next, so that the rows of a segment can be taken one by one.
class TDICOMRLEDecoder {
public:
    explicit TDICOMRLEDecoder(TStream& Stream) : FStream(Stream) {}
    // Up to Count bytes into Dest, never more; fewer only once the stream ends. The bytes made.
    int64_t Decode(uint8_t* Dest, int64_t Count);
    // Leaves the stream just after the last byte taken.
    void GiveBackUnread();

private:
    // The next byte, -1 at the end of the stream.
    int32_t Next();
    // Up to Count bytes into Dest; the number copied.
    int64_t Copy(uint8_t* Dest, int64_t Count);
    bool Refill();

    TStream& FStream;
    std::array<uint8_t, 4096> FBuffer{};
    int32_t FIndex = 0;
    int32_t FFill = 0;
    // What is left of the last packet: literal bytes still to copy, or a run of FValue.
    int64_t FLiteral = 0;
    int64_t FRun = 0;
    uint8_t FValue = 0;
};

// Decodes run-length packets from the stream position into Dest until Count bytes are made or
// the stream ends; never writes past Count, and leaves the stream after the last byte used.
// The bytes made.
int64_t DecodeDICOMRLE(TStream& Stream, uint8_t* Dest, int64_t Count);
