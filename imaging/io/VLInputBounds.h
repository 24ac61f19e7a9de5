// The readers' common check of a declared picture size against the coded input that is left,
// made before the bitmap is allocated and counted in the load's budget (platform/rtl/
// LoadBudget.h), so that a tiny file declaring a huge picture, or many frames, is refused instead
// of filling memory or the temporary-file disk.
#pragma once

#include "imaging/core/VLDefs.h"
#include "platform/rtl/LoadBudget.h"

#include <cstdint>

// The most output one byte of coded input can describe, per codec, in the units the reader
// counts (bytes of decoded samples unless said otherwise).
// Stored samples: one byte each, but a stored picture cut short still shows the rows it holds,
// so it passes while the input holds at least a sixteenth of it.
constexpr int64_t ExpansionUncompressed = 16;
// PackBits: a two-byte run (count -127, value) repeats one byte 128 times.
constexpr int64_t ExpansionPackBits = 64;
// LZW with codes of at most 12 bits: a code stands for at most 4096 bytes, 4096 / 1.5 per byte.
constexpr int64_t ExpansionLZW = 2731;
// Deflate: a 258-byte match costs at least two bits, 1032 bytes per byte of input.
constexpr int64_t ExpansionDeflate = 1032;
// Huffman-coded JPEG of several scans (progressive, or components in scans of their own), in 8 x 8
// blocks of all components: one block a byte of entropy-coded data. A run to the end of a band
// codes thousands of blocks in a few bits, but real pictures spend far more on theirs: photos
// several bytes, document pages of text (cjpeg at quality 50 to 75, grey or colour) 11 to 50 bits
// even at 1000 dpi, where white paper dominates. So beyond the floor a picture of blank blocks is
// refused, and 1 MiB of such data never justifies more than about 320 MiB of picture and
// coefficients.
constexpr int64_t ExpansionBlocksJPEG = 1;
// Huffman-coded JPEG of one scan: every block costs a DC code and an end-of-block code of a bit
// at least each, so a byte codes at most four blocks. Smooth pictures and white pages come close
// to that (a gradient 6 bits a block, a white block 6 bits with the usual tables and 2 with
// tables fitted to the picture), so the file's storage is held to StoragePerCodedByte as well.
constexpr int64_t ExpansionBlocksSequentialJPEG = 4;

// Codecs that can describe a large flat picture in a few bytes (CCITT rows, JPEG 2000,
// arithmetic-coded JPEG, a metafile's frame, a canvas that frames only mark out), in bytes of
// storage: beyond the floor their storage stays within this much for each byte of coded data, so
// that 1 MiB of such data never takes a load past the floor (Pillow and ImageMagick refuse such
// pictures outright by their default limits).
constexpr int64_t ExpansionFlatStorage = 256;

// Storage of a picture whose samples the reader widens (grey, bilevel and palette rows held as
// 24-bit pixels), in bytes for each byte of coded data: beyond the floor the bitmap with its
// widened samples stays within this much, whatever the codec's own expansion allows, so that a
// small file of highly compressible grey rows cannot take three bytes of storage for each byte
// its codec may describe. A photo takes about a byte of storage a byte, a screenshot 20, line art
// of 16 colours 70, a page of text in grey 120 and the same page in two colours 260 (a sparse
// drawing in two colours may take more), a GIF diagram of four colours as indexes and 24-bit
// pixels 190 to 370; a picture of one colour takes 1,000 to 24,000. 1 MiB of coded data may take
// a load at most 128 MiB past the floor.
constexpr int64_t StoragePerCodedByte = 384;

// Bytes from the stream's position to its end: the input a load can still draw on (0 when the
// stream cannot tell).
int64_t InputBytesLeft(TStream& Stream);

// A x B for sizes read from a file: 0 when either is not positive, the largest value instead of
// wrapping (a size that large is refused by the checks below anyway).
int64_t SaturatedProduct(int64_t A, int64_t B);

// Bytes of a bitmap of Width x Height pixels of Format with rows padded to 32 bits, plus one byte
// a pixel for an alpha mask when WithAlpha; saturates instead of wrapping.
int64_t PlannedBitmapBytes(int64_t Width, int64_t Height, TVLPixelFormat Format, bool WithAlpha);

// Commits AllocationBytes of storage, whose coded data must decode to at least Output units at
// most MaxExpansion units a byte, to the current load's budget, the InputBytes of input left
// holding that data; true when the input can justify it. Outside a load, the commitment is
// judged alone. Storage within the floor of the limits always passes (all commitments of a load
// together); beyond it, storage must stay within the limits' storage per byte of input, the
// least input that can describe Output must be there, and MaxExpansion 0 (a codec without a known
// bound) does not pass, nor does an Output of 0 (no declared output). InputBytes counts coded
// data only: what the codec decodes, not comments, padding or what follows the data's end.
bool CommitDeclaredSize(int64_t AllocationBytes, int64_t Output, int64_t MaxExpansion,
                        int64_t InputBytes);
// Commits AllocationBytes of storage of a codec that can describe a large flat picture in a few
// bytes, from CodedBytes of its coded data: beyond the floor the storage must stay within
// ExpansionFlatStorage bytes for each of them, counted once for the load like any output.
bool CommitFlatStorage(int64_t AllocationBytes, int64_t CodedBytes);
// Commits AllocationBytes of storage (the bitmap with its widened samples) like
// CommitDeclaredSize, its coded data decoding to Output units at most MaxExpansion a byte; when
// the storage is larger than the output (samples widened), beyond the floor it must also stay
// within StoragePerCodedByte bytes for each of the CodedBytes, whichever of the two asks for more
// coded data being the one counted for the load.
bool CommitCodedStorage(int64_t AllocationBytes, int64_t Output, int64_t MaxExpansion,
                        int64_t CodedBytes);
