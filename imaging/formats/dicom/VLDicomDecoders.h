// The two decoders of compressed DICOM pixel data that the JPEG reader does not handle: the
// Huffman-coded lossless JPEG process (SOF3) and the DICOM run-length coding.
#pragma once

#include "imaging/core/VLStreams.h"

#include <cstdint>

// Decodes the first scan of the lossless JPEG held in the Size bytes at the stream position
// into Buf8 (precision 8) or Buf16 (any other precision from 2 to 16): Samples samples, rows
// from the top, the components of a pixel consecutive in frame order, the point transform
// undone. Data that ends early leaves the remaining samples 0. A stream whose frame is not
// lossless succeeds with the buffers untouched. False for a malformed stream, or a frame that
// does not fill exactly Samples samples of the buffer its precision needs.
bool DecodeLosslessJPEG(TStream& Stream, uint16_t* Buf16, uint8_t* Buf8, int64_t Size,
                        int64_t Samples);

// Decodes run-length packets from the stream position into Dest until Count bytes are made or
// the stream ends; never writes past Count, and leaves the stream after the last byte used.
// The bytes made.
int64_t DecodeDICOMRLE(TStream& Stream, uint8_t* Dest, int64_t Count);
