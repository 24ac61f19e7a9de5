// The raw data loaders. Every sample goes through the checked store of the context, tables read
// from a file are bounded by the bytes present, and running sums and predictors wrap as unsigned
// 32-bit numbers.
#include "imaging/formats/cameraraw/VLRawLoaders.h"

#include "imaging/core/VLStreams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// a + b with the 32-bit wrap of the cameras' firmware and no signed overflow.
int32_t Wrap(int32_t A, int32_t B) {
    // Adding as uint32_t makes overflow wrap with defined behaviour, and the cast back gives the
    // two's-complement result. For example, INT32_MAX + 1 gives INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}

// The first byte is the high byte, so {0x12, 0x34} gives 0x1234.
uint16_t BigEndian16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

// The first byte is the low byte, so {0x12, 0x34} gives 0x3412.
uint16_t LittleEndian16(const uint8_t* P) {
    return static_cast<uint16_t>(P[1] << 8 | P[0]);
}

// Black := Sum / Count, only for a positive count.
void SetBlack(TVLCameraRawContext& Context, int64_t Sum, int64_t Count) {
    // A zero or negative count leaves Black as it was, so callers may pass a margin size that is
    // negative when the image is wider than the raw row. The 64-bit quotient is clamped into int32
    // range.
    if (Count > 0)
        Context.Black = static_cast<int32_t>(std::clamp<int64_t>(Sum / Count, INT32_MIN, INT32_MAX));
}

// A zero-filled work block of Count elements, bounded by the input like the image buffer.
template <class T>
std::vector<T> WorkBlock(TVLCameraRawContext& Context, int64_t Count, const char* Routine) {
    // A negative count from a bad header becomes an empty block rather than a huge size_t.
    if (Count < 0) Count = 0;
    // The size is checked before the vector is allocated.
    CheckRawAllocation(Context, Count * int64_t{sizeof(T)}, Routine);
    return std::vector<T>(static_cast<size_t>(Count));
}

// Reads Count 16-bit words of the given order into Words.
void ReadWords(TVLCameraRawContext& Context, std::vector<uint16_t>& Words, int64_t Count,
               bool BigEndian) {
    // Words must already hold Count elements. Only the byte buffer is sized here, and it is built
    // anew on every call.
    std::vector<uint8_t> bytes(static_cast<size_t>(Count) * 2);
    RawRead(Context, bytes.data(), Count * 2);
    for (int64_t i = 0; i < Count; ++i)
        Words[i] = BigEndian ? BigEndian16(&bytes[i * 2]) : LittleEndian16(&bytes[i * 2]);
}

// The number after the first letter of the model name ("E5700" gives 5700).
long ModelNumber(const TVLCameraRawContext& Context) {
    // strtol stops at the first character that is not a digit, and gives 0 when no digits follow
    // the first letter.
    return std::strtol(Context.Model + 1, nullptr, 10);
}

// Row order of the interlaced sensors: even rows first, then odd ones.
int64_t InterlacedRow(int64_t IRow, int64_t Height) {
    const int64_t half = Height / 2;
    // Example: Height 6 gives half 3, and IRow 0 to 5 map to rows 0, 2, 4, 1, 3 and 5. A Height of
    // 0 or 1 makes half 0, and the row is returned unchanged.
    return half > 0 ? IRow * 2 % Height + IRow / half : IRow;
}

// Canon's CRW code tables: three pairs of (first, second) tables.
const uint8_t CrwFirst[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x05, 0x06, 0x02, 0x07, 0x01,
     0x08, 0x09, 0x00, 0x0a, 0x0b, 0xff},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x02, 0x04, 0x01, 0x05, 0x00, 0x06,
     0x07, 0x09, 0x08, 0x0a, 0x0b, 0xff},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06, 0x05, 0x07, 0x04, 0x08, 0x03, 0x09,
     0x02, 0x00, 0x0a, 0x01, 0x0b, 0xff}};

const uint8_t CrwSecond[3][180] = {
    {0x00, 0x02, 0x02, 0x02, 0x01, 0x04, 0x02, 0x01, 0x02, 0x05, 0x01, 0x01, 0x00, 0x00, 0x00,
     0x8b, 0x03, 0x04, 0x02, 0x05, 0x01, 0x06, 0x07, 0x08, 0x12, 0x13, 0x11, 0x14, 0x09, 0x15,
     0x22, 0x00, 0x21, 0x16, 0x0a, 0xf0, 0x23, 0x17, 0x24, 0x31, 0x32, 0x18, 0x19, 0x33, 0x25,
     0x41, 0x34, 0x42, 0x35, 0x51, 0x36, 0x37, 0x38, 0x29, 0x79, 0x26, 0x1a, 0x39, 0x56, 0x57,
     0x28, 0x27, 0x52, 0x55, 0x58, 0x43, 0x76, 0x59, 0x77, 0x54, 0x61, 0xf9, 0x71, 0x78, 0x75,
     0x96, 0x97, 0x49, 0xb7, 0x53, 0xd7, 0x74, 0xb6, 0x98, 0x47, 0x48, 0x95, 0x69, 0x99, 0x91,
     0xfa, 0xb8, 0x68, 0xb5, 0xb9, 0xd6, 0xf7, 0xd8, 0x67, 0x46, 0x45, 0x94, 0x89, 0xf8, 0x81,
     0xd5, 0xf6, 0xb4, 0x88, 0xb1, 0x2a, 0x44, 0x72, 0xd9, 0x87, 0x66, 0xd4, 0xf5, 0x3a, 0xa7,
     0x73, 0xa9, 0xa8, 0x86, 0x62, 0xc7, 0x65, 0xc8, 0xc9, 0xa1, 0xf4, 0xd1, 0xe9, 0x5a, 0x92,
     0x85, 0xa6, 0xe7, 0x93, 0xe8, 0xc1, 0xc6, 0x7a, 0x64, 0xe1, 0x4a, 0x6a, 0xe6, 0xb3, 0xf1,
     0xd3, 0xa5, 0x8a, 0xb2, 0x9a, 0xba, 0x84, 0xa4, 0x63, 0xe5, 0xc5, 0xf3, 0xd2, 0xc4, 0x82,
     0xaa, 0xda, 0xe4, 0xf2, 0xca, 0x83, 0xa3, 0xa2, 0xc3, 0xea, 0xc2, 0xe2, 0xe3, 0xff, 0xff},
    {0x00, 0x02, 0x02, 0x01, 0x04, 0x01, 0x04, 0x01, 0x03, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00,
     0x8c, 0x02, 0x03, 0x01, 0x04, 0x05, 0x12, 0x11, 0x06, 0x13, 0x07, 0x08, 0x14, 0x22, 0x09,
     0x21, 0x00, 0x23, 0x15, 0x31, 0x32, 0x0a, 0x16, 0xf0, 0x24, 0x33, 0x41, 0x42, 0x19, 0x17,
     0x25, 0x18, 0x51, 0x34, 0x43, 0x52, 0x29, 0x35, 0x61, 0x39, 0x71, 0x62, 0x36, 0x53, 0x26,
     0x38, 0x1a, 0x37, 0x81, 0x27, 0x91, 0x79, 0x55, 0x45, 0x28, 0x72, 0x59, 0xa1, 0xb1, 0x44,
     0x69, 0x54, 0x58, 0xd1, 0xfa, 0x57, 0xe1, 0xf1, 0xb9, 0x49, 0x47, 0x63, 0x6a, 0xf9, 0x56,
     0x46, 0xa8, 0x2a, 0x4a, 0x78, 0x99, 0x3a, 0x75, 0x74, 0x86, 0x65, 0xc1, 0x76, 0xb6, 0x96,
     0xd6, 0x89, 0x85, 0xc9, 0xf5, 0x95, 0xb4, 0xc7, 0xf7, 0x8a, 0x97, 0xb8, 0x73, 0xb7, 0xd8,
     0xd9, 0x87, 0xa7, 0x7a, 0x48, 0x82, 0x84, 0xea, 0xf4, 0xa6, 0xc5, 0x5a, 0x94, 0xa4, 0xc6,
     0x92, 0xc3, 0x68, 0xb5, 0xc8, 0xe4, 0xe5, 0xe6, 0xe9, 0xa2, 0xa3, 0xe3, 0xc2, 0x66, 0x67,
     0x93, 0xaa, 0xd4, 0xd5, 0xe7, 0xf8, 0x88, 0x9a, 0xd7, 0x77, 0xc4, 0x64, 0xe2, 0x98, 0xa5,
     0xca, 0xda, 0xe8, 0xf3, 0xf6, 0xa9, 0xb2, 0xb3, 0xf2, 0xd2, 0x83, 0xba, 0xd3, 0xff, 0xff},
    {0x00, 0x00, 0x06, 0x02, 0x01, 0x03, 0x03, 0x02, 0x05, 0x01, 0x02, 0x02, 0x08, 0x0a, 0x00,
     0x75, 0x04, 0x05, 0x03, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x12, 0x13, 0x14, 0x11, 0x15,
     0x0a, 0x16, 0x17, 0xf0, 0x00, 0x22, 0x21, 0x18, 0x23, 0x19, 0x24, 0x32, 0x31, 0x25, 0x33,
     0x38, 0x37, 0x34, 0x35, 0x36, 0x39, 0x79, 0x57, 0x58, 0x59, 0x28, 0x56, 0x78, 0x27, 0x41,
     0x29, 0x77, 0x26, 0x42, 0x76, 0x99, 0x1a, 0x55, 0x98, 0x97, 0xf9, 0x48, 0x54, 0x96, 0x89,
     0x47, 0xb7, 0x49, 0xfa, 0x75, 0x68, 0xb6, 0x67, 0x69, 0xb9, 0xb8, 0xd8, 0x52, 0xd7, 0x88,
     0xb5, 0x74, 0x51, 0x46, 0xd9, 0xf8, 0x3a, 0xd6, 0x87, 0x45, 0x7a, 0x95, 0xd5, 0xf6, 0x86,
     0xb4, 0xa9, 0x94, 0x53, 0x2a, 0xa8, 0x43, 0xf5, 0xf7, 0xd4, 0x66, 0xa7, 0x5a, 0x44, 0x8a,
     0xc9, 0xe8, 0xc8, 0xe7, 0x9a, 0x6a, 0x73, 0x4a, 0x61, 0xc7, 0xf4, 0xc6, 0x65, 0xe9, 0x72,
     0xe6, 0x71, 0x91, 0x93, 0xa6, 0xda, 0x92, 0x85, 0x62, 0xf3, 0xc5, 0xb2, 0xa4, 0x84, 0xba,
     0x64, 0xa5, 0xb3, 0xd2, 0x81, 0xe5, 0xd3, 0xaa, 0xc4, 0xca, 0xf2, 0xb1, 0xe4, 0xd1, 0x83,
     0x63, 0xea, 0xc3, 0xe2, 0x82, 0xf1, 0xa3, 0xc2, 0xa1, 0xc1, 0xe3, 0xa2, 0xe1, 0xff, 0xff}};

// Nikon's table lists 13 values for 14 codes: the fourteenth decodes as 0.
const uint8_t NikonTree[29] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1,
                               0, 8, 9, 11, 10, 12};

// Canon compressed data: 64 differences per block from the two trees.
void DecodeCanonBlock(TVLCameraRawContext& Context, int32_t (&Diff)[64]) {
    // Positions skipped by a run or by an early end of block must read as a zero difference.
    std::fill(std::begin(Diff), std::end(Diff), 0);
    for (int32_t i = 0; i < 64; ++i) {
        // Only the first coefficient is decoded from the tree rooted at node 0. Every later one
        // uses the tree whose root build_crw_trees stored in SecondDecoder.
        const int32_t leaf = decode_symbol(Context, i == 0 ? 0 : Context.SecondDecoder);
        // A zero symbol after the first position ends the block. At position 0 a zero symbol has
        // length 0 and simply leaves Diff[0] at 0.
        if (leaf == 0 && i > 0) break;
        if (leaf == 0xFF) continue;
        // The high nibble is a run of zero differences to skip, and the low nibble is the bit
        // length of the next difference. For example, 0x23 skips two positions and then reads a
        // 3-bit difference.
        i += leaf >> 4;
        const int32_t len = leaf & 15;
        if (len == 0) continue;
        const int32_t diff = get_signed_bits(Context, len);
        // A run can carry i past 63. The bits are still read, so the stream stays in step, but
        // nothing is written outside Diff.
        if (i < 64) Diff[i] = diff;
    }
}

// The low two bits of every sample of an 8-row block, stored apart at 26 + row x RawWidth / 4.
void AddCanonLowBits(TVLCameraRawContext& Context, std::vector<uint16_t>& Pixel, int32_t Row) {
    // The low bits lie in a separate area ahead of the compressed data, so the position is saved
    // and restored exactly. The bit reader has already buffered the bytes after save, and its
    // buffer must stay in step with the stream.
    const int64_t save = RawPosition(Context);
    // Each raw row has RawWidth / 4 bytes of low bits, two bits per sample. The 8-row band
    // starting at Row therefore begins Row x RawWidth / 4 bytes after offset 26.
    RawSeek(Context, 26 + int64_t{Row} * Context.RawWidth / 4);
    for (size_t p = 0; p + 4 <= Pixel.size(); p += 4) {
        // One byte holds the low bits of four consecutive samples, two bits each, starting from
        // the least significant end. For example, c = 0xE4 gives 0, 1, 2 and 3.
        const uint8_t c = get_byte(Context);
        for (int32_t r = 0; r < 4; ++r) {
            // The decoded value is moved up two places to make room for its two low bits.
            uint32_t val = (uint32_t{Pixel[p + r]} << 2) + ((c >> (r * 2)) & 3);
            if (Context.RawWidth == 2672 && (val & 0xFFFF) < 512) val += 2;
            Pixel[p + r] = static_cast<uint16_t>(val);
        }
    }
    RawSeek(Context, save);
}

// Unpacks 10-byte groups of the A5 layout into 8 values each.
void UnpackA5(const uint8_t* D, uint16_t* V) {
    // Ten bytes hold eight values in byte-swapped pairs: V[0] takes D[1] as its top eight bits and
    // the top two bits of D[0] as its bottom two. Odd-numbered outputs keep extra high bits from
    // the shifted byte, which is why callers keep only the low 10 with & 0x3FF.
    V[0] = static_cast<uint16_t>((D[1] << 2) + (D[0] >> 6));
    V[1] = static_cast<uint16_t>((D[0] << 4) + (D[3] >> 4));
    V[2] = static_cast<uint16_t>((D[3] << 6) + (D[2] >> 2));
    V[3] = static_cast<uint16_t>((D[2] << 8) + D[5]);
    V[4] = static_cast<uint16_t>((D[4] << 2) + (D[7] >> 6));
    V[5] = static_cast<uint16_t>((D[7] << 4) + (D[6] >> 4));
    V[6] = static_cast<uint16_t>((D[6] << 6) + (D[9] >> 2));
    V[7] = static_cast<uint16_t>((D[9] << 8) + D[8]);
}

void UnpackPowerShot600(const uint8_t* D, uint16_t* V) {
    // Bytes 0 and 2 to 8 give the top eight bits of the eight values. Byte 1 holds the two-bit
    // tails of the first four values, from its top down. Byte 9 holds those of the last four, from
    // its bottom up.
    V[0] = static_cast<uint16_t>((D[0] << 2) + (D[1] >> 6));
    V[1] = static_cast<uint16_t>((D[2] << 2) + ((D[1] >> 4) & 3));
    V[2] = static_cast<uint16_t>((D[3] << 2) + ((D[1] >> 2) & 3));
    V[3] = static_cast<uint16_t>((D[4] << 2) + (D[1] & 3));
    V[4] = static_cast<uint16_t>((D[5] << 2) + (D[9] & 3));
    V[5] = static_cast<uint16_t>((D[6] << 2) + ((D[9] >> 2) & 3));
    V[6] = static_cast<uint16_t>((D[7] << 2) + ((D[9] >> 4) & 3));
    V[7] = static_cast<uint16_t>((D[8] << 2) + (D[9] >> 6));
}

void UnpackE2100(const uint8_t* B, uint16_t* V) {
    // Twelve bytes hold eight 12-bit values in a shuffled byte order. The odd outputs carry extra
    // high bits from their shifted byte, which the caller removes with & 0xFFF.
    V[0] = static_cast<uint16_t>((B[3] << 4) + (B[2] >> 4));
    V[1] = static_cast<uint16_t>((B[2] << 8) + B[1]);
    V[2] = static_cast<uint16_t>((B[0] << 4) + (B[7] >> 4));
    V[3] = static_cast<uint16_t>((B[7] << 8) + B[6]);
    V[4] = static_cast<uint16_t>((B[5] << 4) + (B[4] >> 4));
    V[5] = static_cast<uint16_t>((B[4] << 8) + B[11]);
    V[6] = static_cast<uint16_t>((B[10] << 4) + (B[9] >> 4));
    V[7] = static_cast<uint16_t>((B[9] << 8) + B[8]);
}

void UnpackQV5700(const uint8_t* D, uint16_t* V) {
    // Five bytes hold four values packed from the high end. As in UnpackA5, the upper bits are not
    // masked here, and the caller keeps only the low 10.
    V[0] = static_cast<uint16_t>((D[0] << 2) + (D[1] >> 6));
    V[1] = static_cast<uint16_t>((D[1] << 4) + (D[2] >> 4));
    V[2] = static_cast<uint16_t>((D[2] << 6) + (D[3] >> 2));
    V[3] = static_cast<uint16_t>((D[3] << 8) + D[4]);
}

// Reads rows of Bytes bytes unpacked by Unpack from groups of GroupBytes into GroupValues each.
template <class UnpackT>
std::vector<uint16_t> ReadPackedRow(TVLCameraRawContext& Context, std::vector<uint8_t>& Data,
                                    int64_t Bytes, int32_t GroupBytes, int32_t GroupValues,
                                    UnpackT Unpack) {
    // Data must hold at least Bytes bytes. The group count comes from Data.size(), so in a
    // rounded-up buffer the padding past Bytes is unpacked too; it stays zero from WorkBlock,
    // because the read fills only Bytes bytes.
    RawRead(Context, Data.data(), Bytes);
    // Example: an A5 row with RawWidth 1002 reads 1252 bytes into a 1260-byte buffer. That gives
    // 126 groups and 1008 values, of which the caller uses 1002.
    const size_t groups = Data.size() / GroupBytes;
    std::vector<uint16_t> values(groups * GroupValues);
    for (size_t g = 0; g < groups; ++g)
        Unpack(&Data[g * GroupBytes], &values[g * GroupValues]);
    return values;
}

// Room for Bytes bytes, rounded up to whole groups.
std::vector<uint8_t> GroupBuffer(TVLCameraRawContext& Context, int64_t Bytes, int32_t GroupBytes,
                                 const char* Routine) {
    // This rounds up to whole groups: 1252 bytes in 10-byte groups gives (1252 + 9) / 10 x 10 =
    // 1260.
    return WorkBlock<uint8_t>(Context, (Bytes + GroupBytes - 1) / GroupBytes * GroupBytes, Routine);
}

// This is the shared row loop of the Fuji loaders. It reads NRow rows of NCol words in the given
// byte order and hands each row to Place, which decides where every word lands. FujiRotated is set
// after the loop, even when the loop stopped early.
void FujiRows(TVLCameraRawContext& Context, int32_t NRow, int32_t NCol, bool BigEndian,
              void (*Place)(TVLCameraRawContext&, int32_t, const std::vector<uint16_t>&)) {
    std::vector<uint16_t> words(static_cast<size_t>(NCol));
    StartRowProgress(Context, NRow);
    for (int32_t r = 0; r < NRow && !RawRowsDone(Context); ++r) {
        ReportRowProgress(Context, r);
        ReadWords(Context, words, NCol, BigEndian);
        Place(Context, r, words);
    }
    Context.FujiRotated = true;
}

} // namespace

uint8_t get_byte(TVLCameraRawContext& Context) {
    uint8_t b = 0;
    // A short read is counted in PastEnd and yields 0, so the decoders run on zeros past the end
    // of the file instead of failing.
    if (Context.Stream->Read(&b, 1) != 1) ++Context.PastEnd;
    return b;
}

uint16_t get_u16(TVLCameraRawContext& Context) {
    uint8_t b[2];
    RawRead(Context, b, 2);
    // 0x4949 is the TIFF little-endian mark. Any other Order value is read as big-endian.
    return Context.Order == 0x4949 ? LittleEndian16(b) : BigEndian16(b);
}

uint32_t get_u32(TVLCameraRawContext& Context) {
    uint8_t b[4];
    RawRead(Context, b, 4);
    if (Context.Order == 0x4949)
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
}

// Returns the next N bits, most significant first. A negative N empties the buffer and refills it
// from the current stream position; N = 0 reads nothing and leaves the state alone. After every
// call with a nonzero N, at least 25 bits are buffered.
uint32_t get_bits(TVLCameraRawContext& Context, int32_t N) {
    if (N == 0) return 0;
    uint32_t result = 0;
    if (N < 0) {
        Context.BitBuffer = 0;
        Context.BitCount = 0;
    } else {
        // N is capped at 25, the most bits the buffer is kept holding.
        N = std::min(N, 25);
        // BitCount can be below N only before the first refill. In that case the reset fills the
        // buffer from the stream.
        if (Context.BitCount < N) get_bits(Context, -1);
        // The unread bits are the low BitCount bits of BitBuffer. Shifting them to the top of 32
        // bits and taking the top N returns them oldest first. For example, with BitCount 28 and N
        // 3, bits 27 to 25 are returned.
        const uint64_t aligned = (uint64_t{Context.BitBuffer} << (32 - Context.BitCount)) & 0xFFFFFFFFu;
        result = static_cast<uint32_t>(aligned >> (32 - N));
        Context.BitCount -= N;
    }
    // The buffer is refilled one byte at a time while fewer than 25 bits remain. At most 24 + 8 =
    // 32 bits are then held, so the shift by 8 drops only bits already consumed.
    while (Context.BitCount < 25) {
        const uint8_t c = get_byte(Context);
        Context.BitBuffer = Context.BitBuffer << 8 | c;
        // With ZeroAfterFF set, the byte after each 0xFF is skipped, as in JPEG byte stuffing. Its
        // value is not checked.
        if (c == 0xFF && Context.ZeroAfterFF) get_byte(Context);
        Context.BitCount += 8;
    }
    return result;
}

void reset_decoders(TVLCameraRawContext& Context) {
    // Zeroed nodes have Branch[0] == 0, which decode_symbol treats as a leaf. Child indices are
    // always taken after their parent's index, so no child can be node 0.
    Context.Decoders.fill(TVLRawDecoder{});
    Context.FreeDecoder = 0;
}

// Builds one binary code tree from a JPEG-style table: 16 counts of codes of lengths 1 to 16,
// followed by the leaf values in code order. Recursion is depth first with branch 0 before branch
// 1, so codes are handed out in increasing order. The return value, 16 plus the number of leaves,
// is the number of table bytes used.
size_t build_decoder(TVLCameraRawContext& Context, const uint8_t* Table, size_t Size,
                     int32_t Level) {
    // Reads past Size yield 0, so a table listing fewer values than codes decodes the missing ones
    // as 0.
    auto at = [&](size_t i) -> int32_t { return i < Size ? Table[i] : 0; };
    // Only the top-level call restarts the leaf count; recursive calls share it through the
    // context.
    if (Level == 0) Context.DecoderLeaf = 0;
    // The call throws once all RawDecoderCount nodes are used, before any node past the array is
    // touched.
    if (Context.FreeDecoder >= RawDecoderCount) throw Exception(u": decoder table overflow");
    const int32_t cur = Context.FreeDecoder++;
    int32_t sum = 0;
    // The loop below leaves next one past the length of the code for leaf number DecoderLeaf. It
    // stops as soon as the running count of codes exceeds the leaves already placed. Example: with
    // counts 1, 1, the first leaf gets next 1 and the second gets next 2.
    int32_t next = 0;
    while (sum <= Context.DecoderLeaf && next < 16) sum += at(next++);
    // Once every counted code has been placed, the node stays zeroed and decodes as 0.
    if (sum > Context.DecoderLeaf) {
        // Above the needed depth the node branches; at that depth it takes the next leaf value.
        // Example: with counts 1, 1 and values A, B, code 0 gives A, code 10 gives B, and code 11
        // reaches an empty node.
        if (Level < next) {
            Context.Decoders[cur].Branch[0] = Context.FreeDecoder;
            build_decoder(Context, Table, Size, Level + 1);
            Context.Decoders[cur].Branch[1] = Context.FreeDecoder;
            build_decoder(Context, Table, Size, Level + 1);
        } else {
            Context.Decoders[cur].Leaf = at(16 + Context.DecoderLeaf++);
        }
    }
    // Callers that walk a list of tables advance by this count.
    return 16 + static_cast<size_t>(Context.DecoderLeaf);
}

void build_crw_trees(TVLCameraRawContext& Context, uint32_t N) {
    // Table pair indices above 2 fall back to the last pair.
    N = std::min<uint32_t>(N, 2);
    reset_decoders(Context);
    build_decoder(Context, CrwFirst[N], sizeof(CrwFirst[N]), 0);
    // The first tree's root is node 0. The second tree starts at the next free node, which
    // DecodeCanonBlock reads from SecondDecoder.
    Context.SecondDecoder = Context.FreeDecoder;
    build_decoder(Context, CrwSecond[N], sizeof(CrwSecond[N]), 0);
}

// Walks from node Start, taking one bit per internal node, until it reaches a node without
// branches. It returns that node's leaf, or 0 for an index outside the table.
int32_t decode_symbol(TVLCameraRawContext& Context, int32_t Start) {
    int32_t node = Start;
    while (node >= 0 && node < RawDecoderCount && Context.Decoders[node].Branch[0] != 0) {
        const int32_t next = Context.Decoders[node].Branch[get_bits(Context, 1)];
        // A tree cut short by an overflow has no second branch: nothing to decode.
        if (next == 0) return 0;
        node = next;
    }
    return node >= 0 && node < RawDecoderCount ? Context.Decoders[node].Leaf : 0;
}

int32_t get_signed_bits(TVLCameraRawContext& Context, int32_t Length) {
    if (Length <= 0) return 0;
    // JPEG magnitudes have at most 16 bits; a longer length from a damaged table counts as 16.
    Length = std::min(Length, 16);
    auto d = static_cast<int32_t>(get_bits(Context, Length));
    // This is the JPEG sign rule: a value whose top bit is clear is negative and has 2^Length - 1
    // subtracted. With Length 3, bits 110 give 6 and bits 010 give 2 - 7 = -5.
    if ((d & (1 << (Length - 1))) == 0) d -= (1 << Length) - 1;
    return d;
}

void read_kodak_curve(TVLCameraRawContext& Context, uint16_t (&Curve)[4096]) {
    // Every value maps to itself unless a curve is read. Files whose make is not KODAK always get
    // this identity curve.
    for (int32_t i = 0; i < 4096; ++i) Curve[i] = static_cast<uint16_t>(i);
    if (!IsMake(Context, "KODAK")) return;
    if (Context.CurveOffset != 0) {
        // A nonzero CurveOffset first triggers a scan of the directory at offset 12. Each 12-byte
        // entry holds a tag, a type, a count and a value, and an entry with tag 0x90D replaces
        // both the offset and the length.
        RawSeek(Context, 12);
        const int32_t entries = get_u16(Context);
        for (int32_t i = 0; i < entries && !RawExhausted(Context); ++i) {
            const uint16_t tag = get_u16(Context);
            get_u16(Context);
            const uint32_t count = get_u32(Context);
            const uint32_t value = get_u32(Context);
            if (tag == 0x90D) {
                Context.CurveOffset = value;
                Context.CurveLength = count;
            }
        }
    }
    if (Context.CurveOffset != 0) {
        RawSeek(Context, Context.CurveOffset);
        // At most 4096 entries are read, and the rest repeat the last value read. Maximum becomes
        // four times the final entry.
        const uint32_t length = std::min<uint32_t>(Context.CurveLength, 4096);
        for (uint32_t i = 0; i < length; ++i) Curve[i] = get_u16(Context);
        for (uint32_t i = std::max<uint32_t>(length, 1); i < 4096 && length > 0; ++i)
            Curve[i] = Curve[length - 1];
        Context.Maximum = Curve[4095] * 4;
    }
    // Callers continue reading from the stream, so it is returned to DataOffset whichever branches
    // ran above.
    RawSeek(Context, Context.DataOffset);
}

void swap_byte_pairs(uint8_t* Buffer, size_t Length) {
    // With an odd length, the last byte is left in place.
    for (size_t i = 0; i + 1 < Length; i += 2) std::swap(Buffer[i], Buffer[i + 1]);
}

// Scans bytes 540 to 16383 of the file. The first 0xFF followed by a nonzero byte returns true at
// once. Otherwise, a 0xFF seen anywhere (always followed by 0) gives false, and no 0xFF at all
// gives true.
bool canon_has_low_bits(TVLCameraRawContext& Context) {
    std::vector<uint8_t> test(16384);
    RawSeek(Context, 0);
    RawRead(Context, test.data(), 16384);
    bool result = true;
    for (size_t i = 540; i < 16383; ++i)
        if (test[i] == 0xFF) {
            if (test[i + 1] != 0) return true;
            result = false;
        }
    return result;
}

void canon_compressed_load_raw(TVLCameraRawContext& Context) {
    // An empty raw frame stores nothing and leaves Black unchanged.
    if (Context.RawWidth <= 0 || Context.RawHeight <= 0) return;
    std::vector<uint16_t> pixel =
        WorkBlock<uint16_t>(Context, 8 * int64_t{Context.RawWidth}, "canon_compressed_load_raw()");
    const int32_t lowbits = canon_has_low_bits(Context) ? 1 : 0;
    // The total shift is the same either way. Without low bits a value is shifted up 4; with them,
    // AddCanonLowBits has already added two bits and 2 more places follow.
    const int32_t shift = 4 - 2 * lowbits;
    // Compressed data begins at 540, plus a block of RawHeight x RawWidth / 4 low-bit bytes when
    // low bits are present.
    RawSeek(Context, 540 + int64_t{lowbits} * Context.RawHeight * Context.RawWidth / 4);
    Context.ZeroAfterFF = true;
    // The reset must come after ZeroAfterFF is set, so that the first bytes buffered already have
    // their stuffing removed.
    get_bits(Context, -1);
    StartRowProgress(Context, Context.RawHeight);
    int32_t carry = 0;
    int32_t base[2] = {0, 0};
    int64_t pnum = 0;
    int64_t black = 0;
    // Rows are decoded in bands of 8. Each band is RawWidth / 8 blocks of 64 samples, filling the
    // 8 x RawWidth entries of pixel in row order.
    for (int32_t row = 0; row < Context.RawHeight && !RawRowsDone(Context); row += 8) {
        ReportRowProgress(Context, row);
        const int64_t blocks = int64_t{Context.RawWidth} / 8;
        for (int64_t block = 0; block < blocks; ++block) {
            int32_t diff[64];
            DecodeCanonBlock(Context, diff);
            // The first difference of each block continues from the previous block's first value,
            // including across band ends.
            diff[0] = Wrap(diff[0], carry);
            carry = diff[0];
            for (int32_t i = 0; i < 64; ++i) {
                // pnum counts samples across the whole frame, so this fires at the start of every
                // raw row and restarts both running values at 512.
                if (pnum++ % Context.RawWidth == 0) base[0] = base[1] = 512;
                // Even and odd positions keep separate running values, each adding its difference
                // with a 32-bit wrap.
                base[i & 1] = Wrap(base[i & 1], diff[i]);
                pixel[block * 64 + i] = static_cast<uint16_t>(base[i & 1]);
            }
        }
        if (lowbits != 0) AddCanonLowBits(Context, pixel, row);
        for (int32_t r = 0; r < 8; ++r) {
            // Rows above TopMargin or past Height are decoded but dropped. Within kept rows,
            // columns outside the image add to the black sum.
            const int64_t irow = int64_t{row} + r - Context.TopMargin;
            if (irow < 0 || irow >= Context.Height) continue;
            for (int64_t col = 0; col < Context.RawWidth; ++col) {
                const uint16_t v = pixel[r * int64_t{Context.RawWidth} + col];
                const int64_t icol = col - Context.LeftMargin;
                if (icol >= 0 && icol < Context.Width)
                    StoreRawSample(Context, irow, icol, uint32_t{v} << shift);
                else
                    black += v;
            }
        }
    }
    // Black is the mean of the margin samples, scaled by the same shift as the stored samples.
    // Example: with shift 4, a margin sum of 1000 over 100 samples gives 16000 / 100 = 160.
    if (Context.RawWidth > Context.Width)
        SetBlack(Context, black << shift,
                 (int64_t{Context.RawWidth} - Context.Width) * Context.Height);
}

void powershot600_load_raw(TVLCameraRawContext& Context) {
    std::vector<uint8_t> data(1120);
    // Each 1120-byte row unpacks into 896 values. At most 896 are stored, and the columns from
    // Width up to 896 are summed as black.
    const int64_t width = std::min(Context.Width, 896);
    int64_t black = 0;
    StartRowProgress(Context, Context.Height);
    for (int64_t irow = 0, row = 0; irow < Context.Height && !Context.Progress.Aborting(); ++irow) {
        ReportRowProgress(Context, irow);
        const std::vector<uint16_t> pixel =
            ReadPackedRow(Context, data, 1120, 10, 8, UnpackPowerShot600);
        for (int64_t col = 0; col < width; ++col)
            StoreRawSample(Context, row, col, uint32_t{pixel[col]} << 4);
        for (int64_t col = std::max<int64_t>(Context.Width, 0); col < 896; ++col)
            black += pixel[col];
        // Rows are written 0, 2, 4, and so on, then from 1 upward, because the file holds the even
        // rows first. Height 4 gives the order 0, 2, 1, 3.
        if ((row += 2) >= Context.Height) row = 1;
    }
    // When Width is 896 or more, the count is zero or negative and Black stays unchanged.
    SetBlack(Context, black * 16, (896 - int64_t{Context.Width}) * Context.Height);
}

void powershot_a5_load_raw(TVLCameraRawContext& Context) {
    if (Context.RawWidth <= 0) return;
    // At ten bits per sample, a RawWidth of 1000 takes 1250 bytes per row.
    const int64_t bytes = int64_t{Context.RawWidth} * 10 / 8;
    std::vector<uint8_t> data = GroupBuffer(Context, bytes, 10, "powershot_a5_load_raw()");
    int64_t black = 0;
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        const std::vector<uint16_t> pixel = ReadPackedRow(Context, data, bytes, 10, 8, UnpackA5);
        // Rounding up to whole groups can yield more values than RawWidth; the extra values are
        // ignored.
        const int64_t raw = std::min<int64_t>(Context.RawWidth, pixel.size());
        for (int64_t col = 0; col < std::min<int64_t>(Context.Width, raw); ++col)
            StoreRawSample(Context, row, col, uint32_t{pixel[col] & 0x3FFu} << 4);
        for (int64_t col = std::max<int64_t>(Context.Width, 0); col < raw; ++col)
            black += pixel[col] & 0x3FF;
    }
    if (Context.Width < Context.RawWidth)
        SetBlack(Context, black * 16, (int64_t{Context.RawWidth} - Context.Width) * Context.Height);
}

void jpeg_lossless_load_raw(TVLCameraRawContext& Context) {
    uint16_t curve[4096];
    read_kodak_curve(Context, curve);
    // The JPEG stream is read as big-endian whatever the file's own order is, and Order stays
    // changed afterwards.
    Context.Order = 0x4D4D;
    // Without a start-of-image marker, nothing is loaded.
    if (get_u16(Context) != 0xFFD8) return;
    int64_t jhigh = 0;
    int64_t jwide = 0;
    int32_t start[2] = {0, 0};
    uint8_t body[256];
    uint32_t tag = 0;
    do {
        tag = get_u16(Context);
        // The segment length counts its own two bytes. A tag that is not a marker, a body of 256
        // bytes or more, or an exhausted stream ends the load with nothing stored.
        const int32_t len = get_u16(Context) - 2;
        if (tag <= 0xFF00 || len < 0 || len >= 256 || RawExhausted(Context)) return;
        std::memset(body, 0, sizeof(body));
        RawRead(Context, body, len);
        if (tag == 0xFFC3) {
            // The SOF3 segment gives the height in bytes 1 and 2 and a width in bytes 3 and 4. The
            // decoded row is twice that width, and its columns alternate between the two trees.
            jhigh = body[1] << 8 | body[2];
            jwide = (body[3] << 8 | body[4]) * 2;
        }
        if (tag == 0xFFC4) {
            reset_decoders(Context);
            start[0] = start[1] = Context.FreeDecoder;
            // Each table in a DHT segment starts with a byte 0 or 1 naming its slot in start,
            // followed by the table itself; build_decoder's count moves dp past it. A slot byte of
            // 2 or more ends the list. Both slots start at the first tree, so a segment with a
            // single table uses it for both. Each DHT segment discards the trees built from
            // earlier ones.
            for (int32_t dp = 0; dp < len && body[dp] < 2;) {
                start[body[dp]] = Context.FreeDecoder;
                dp += 1 + static_cast<int32_t>(
                              build_decoder(Context, body + dp + 1, len - dp - 1, 0));
            }
        }
    } while (tag != 0xFFDA);
    // A tree without a single code would decode every sample from no data at all.
    if (Context.RawWidth <= 0 || Context.Decoders[start[0]].Branch[0] == 0 ||
        Context.Decoders[start[1]].Branch[0] == 0)
        return;
    Context.ZeroAfterFF = true;
    get_bits(Context, -1);
    // The first two columns of each row are predicted from the first two columns of the previous
    // row, starting at 2048. Every other column is predicted from the previous sample of the same
    // parity.
    int32_t vpred[2] = {2048, 2048};
    int32_t hpred[2] = {0, 0};
    int64_t black = 0;
    int32_t least = 65536;
    StartRowProgress(Context, jhigh);
    // Past the image rows, positions only grow (outside the first two slices of the wide
    // sensor): the loop ends there.
    bool done = false;
    for (int64_t jrow = 0; jrow < jhigh && !done && !RawRowsDone(Context); ++jrow) {
        ReportRowProgress(Context, jrow);
        for (int64_t jcol = 0; jcol < jwide; ++jcol) {
            const int32_t diff =
                get_signed_bits(Context, decode_symbol(Context, start[jcol & 1]));
            if (jcol < 2) {
                vpred[jcol] = Wrap(vpred[jcol], diff);
                hpred[jcol] = vpred[jcol];
            } else {
                hpred[jcol & 1] = Wrap(hpred[jcol & 1], diff);
            }
            // The curve has 4096 entries, so the prediction is clamped to its index range.
            const int32_t v = std::clamp(hpred[jcol & 1], 0, 4095);
            int64_t jidx = jrow * jwide + jcol;
            int64_t row = 0;
            int64_t col = 0;
            bool rising = true;
            // For raw width 5108, the samples come in three vertical slices. The first two are
            // 1680 columns wide and each spans all jhigh rows; the last holds the remaining 1748
            // columns from column 3360, in row order. Example: jidx = 1680 x jhigh lands at row 0,
            // column 1680.
            if (Context.RawWidth == 5108) {
                const int64_t i = jidx / (1680 * jhigh);
                if (i <= 1) {
                    row = jidx / 1680 % jhigh;
                    col = jidx % 1680 + i * 1680;
                    rising = false;
                } else {
                    jidx -= 3360 * jhigh;
                    row = jidx / 1748;
                    col = jidx % 1748 + 3360;
                }
            } else {
                row = jidx / Context.RawWidth;
                col = jidx % Context.RawWidth;
            }
            const int64_t irow = row - Context.TopMargin;
            const int64_t icol = col - Context.LeftMargin;
            if (irow >= Context.Height) {
                done = rising;
                if (done) break;
                continue;
            }
            // Samples right of the image count as black, including those in rows above TopMargin.
            // Samples left of the image are neither stored nor counted.
            if (icol < Context.Width) {
                if (irow >= 0 && icol >= 0) {
                    StoreRawSample(Context, irow, icol, uint32_t{curve[v]} << 2);
                    least = std::min<int32_t>(least, curve[v]);
                }
            } else {
                black += curve[v];
            }
        }
    }
    if (Context.RawWidth > Context.Width)
        SetBlack(Context, black * 4, (int64_t{Context.RawWidth} - Context.Width) * Context.Height);
    // For Kodak files, the smallest stored curve value times four replaces the margin average.
    if (IsMake(Context, "KODAK") && least < 65536) Context.Black = least * 4;
}

void nikon_compressed_load_raw(TVLCameraRawContext& Context) {
    reset_decoders(Context);
    // A single tree serves every column.
    build_decoder(Context, NikonTree, sizeof(NikonTree), 0);
    RawSeek(Context, Context.CurveOffset);
    int32_t vpred[4];
    // Four starting values sit at CurveOffset, one for each pairing of row parity and column
    // parity. They are followed by the curve length and the curve values.
    for (int32_t& v : vpred) v = get_u16(Context);
    const int32_t csize = get_u16(Context);
    // At least one entry is allocated, so index 0 exists even for a zero-length curve.
    std::vector<uint16_t> curve = WorkBlock<uint16_t>(Context, std::max(csize, 1),
                                                      "nikon_compressed_load_raw()");
    for (int32_t i = 0; i < csize; ++i) curve[i] = get_u16(Context);
    RawSeek(Context, Context.DataOffset);
    get_bits(Context, -1);
    int32_t hpred[2] = {0, 0};
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        for (int64_t col = 0; col < Context.RawWidth; ++col) {
            const int32_t diff = get_signed_bits(Context, decode_symbol(Context, 0));
            if (col < 2) {
                // The first two columns of each row continue from the last row of the same parity,
                // at index 2 x (row & 1) + (col & 1).
                int32_t& v = vpred[2 * (row & 1) + (col & 1)];
                v = Wrap(v, diff);
                hpred[col] = v;
            } else {
                hpred[col & 1] = Wrap(hpred[col & 1], diff);
            }
            const int64_t icol = col - Context.LeftMargin;
            // The prediction indexes the curve after being clamped to 0 to csize - 1.
            if (icol >= 0 && icol < Context.Width)
                StoreRawSample(Context, row, icol,
                               uint32_t{curve[std::clamp(hpred[col & 1], 0, std::max(csize - 1, 0))]}
                                   << 2);
        }
    }
}

void nikon_packed_load_raw(TVLCameraRawContext& Context) {
    get_bits(Context, -1);
    // Models whose name begins with E store their rows interlaced, even rows first.
    const bool interlaced = Context.Model[0] == 'E';
    StartRowProgress(Context, Context.Height);
    for (int64_t irow = 0; irow < Context.Height && !RawRowsDone(Context); ++irow) {
        ReportRowProgress(Context, irow);
        int64_t row = irow;
        if (interlaced) {
            row = InterlacedRow(irow, Context.Height);
            // When row 1 comes up and the model number is below 5000, the odd field starts at half
            // the stream size, and the bit buffer is refilled there.
            if (row == 1 && ModelNumber(Context) < 5000) {
                RawSeek(Context, RawStreamSize(Context) / 2);
                get_bits(Context, -1);
            }
        }
        for (int64_t col = 0; col < Context.RawWidth; ++col) {
            const uint32_t v = get_bits(Context, 12);
            const int64_t icol = col - Context.LeftMargin;
            if (icol >= 0 && icol < Context.Width) StoreRawSample(Context, row, icol, v << 2);
            // With compression 34713, one byte follows every ten samples and is dropped.
            if (Context.TiffCompression == 34713 && col % 10 == 9) get_bits(Context, 8);
        }
    }
}

void nikon_e2100_packed_load_raw(TVLCameraRawContext& Context) {
    if (Context.Width <= 0) return;
    // At 12 bits per sample, a Width of 1600 takes 2400 bytes per row, which is 200 groups of 12
    // bytes.
    const int64_t bytes = int64_t{Context.Width} * 3 / 2;
    std::vector<uint8_t> data = GroupBuffer(Context, bytes, 12, "nikon_e2100_packed_load_raw()");
    StartRowProgress(Context, Context.Height);
    for (int64_t irow = 0, row = 0; irow < Context.Height && !Context.Progress.Aborting(); ++irow) {
        ReportRowProgress(Context, irow);
        const std::vector<uint16_t> pixel = ReadPackedRow(Context, data, bytes, 12, 8, UnpackE2100);
        for (int64_t col = 0; col < std::min<int64_t>(Context.Width, pixel.size()); ++col)
            StoreRawSample(Context, row, col, uint32_t{pixel[col] & 0xFFFu} << 2);
        // The even rows come first. After the last even row the stream jumps ahead 8792 bytes when
        // Width is 1616, or 424 bytes otherwise, and continues with row 1.
        if ((row += 2) >= Context.Height) {
            RawSeek(Context, RawPosition(Context) + (Context.Width == 1616 ? 8792 : 424));
            row = 1;
        }
    }
}

void nikon_e950_packed_load_raw(TVLCameraRawContext& Context) {
    get_bits(Context, -1);
    StartRowProgress(Context, Context.Height);
    for (int64_t irow = 0; irow < Context.Height && !RawRowsDone(Context); ++irow) {
        ReportRowProgress(Context, irow);
        const int64_t row = irow * 2 % Context.Height;
        for (int64_t col = 0; col < Context.Width; ++col)
            StoreRawSample(Context, row, col, get_bits(Context, 10) << 4);
        // Every row is followed by 28 bytes that are read and dropped.
        for (int32_t i = 0; i < 28; ++i) get_bits(Context, 8);
    }
}

void fuji_s2pro_load_raw(TVLCameraRawContext& Context) {
    // The data starts 141376 bytes past the current position.
    RawSeek(Context, RawPosition(Context) + 141376);
    FujiRows(Context, 2144, 2944, true,
             [](TVLCameraRawContext& C, int32_t R, const std::vector<uint16_t>& W) {
                 // The first 2880 of the 2944 words in each row are placed along a diagonal: word
                 // col of row R goes to (R + (col + 1) / 2, 2143 - R + col / 2). For R 0, columns
                 // 0, 1 and 2 land at (0, 2143), (1, 2143) and (1, 2144).
                 for (int32_t col = 0; col < 2880; ++col)
                     StoreRawSample(C, R + (col + 1) / 2, 2143 - R + col / 2, uint32_t{W[col]} << 2);
             });
}

void fuji_s5000_diagonal_load_raw(TVLCameraRawContext& Context) {
    RawSeek(Context, RawPosition(Context) + 11824);
    fuji_diagonal_load_raw(Context, 1472, 1423, 2152);
}

void fuji_s7000_diagonal_load_raw(TVLCameraRawContext& Context) {
    fuji_diagonal_load_raw(Context, 2048, 2047, 3080);
}

void fuji_diagonal_load_raw(TVLCameraRawContext& Context, int32_t NCol, int32_t ICol,
                            int32_t NRow) {
    std::vector<uint16_t> words(static_cast<size_t>(std::max(NCol, 0)));
    // This keeps every word index below NCol.
    ICol = std::min(ICol, NCol - 1);
    StartRowProgress(Context, NRow);
    for (int32_t r = 0; r < NRow && !RawRowsDone(Context); ++r) {
        ReportRowProgress(Context, r);
        ReadWords(Context, words, NCol, false);
        // Word col of row r goes to (ICol - col + r / 2, col + (r + 1) / 2), so each file row runs
        // up and to the right. The start moves one place right on odd rows and one place down on
        // even ones. With ICol 1423, row 0 word 0 lands at (1423, 0) and row 1 word 0 at (1423,
        // 1).
        for (int32_t col = 0; col <= ICol; ++col)
            StoreRawSample(Context, ICol - col + r / 2, col + (r + 1) / 2, uint32_t{words[col]} << 2);
    }
    Context.FujiRotated = true;
}

void fuji_f700s20_load_raw(TVLCameraRawContext& Context) {
    FujiRows(Context, 2168, 2944, false,
             [](TVLCameraRawContext& C, int32_t R, const std::vector<uint16_t>& W) {
                 // The first 16 words of each 2944-word row are skipped. The next 1440 are placed
                 // diagonally, as in fuji_diagonal_load_raw with ICol 1439, and are stored without
                 // a shift.
                 for (int32_t col = 0; col < 1440; ++col)
                     StoreRawSample(C, 1439 - col + R / 2, col + (R + 1) / 2, W[col + 16]);
             });
}

void rollei_packed_load_raw(TVLCameraRawContext& Context) {
    if (Context.RawWidth <= 0) return;
    // place turns a running sample number into a row and column of the raw frame, less the
    // margins, and stores the low 10 bits shifted up 4.
    auto place = [&](int64_t N, uint32_t V) {
        StoreRawSample(Context, N / Context.RawWidth - Context.TopMargin,
                       N % Context.RawWidth - Context.LeftMargin, (V & 0x3FF) << 4);
    };
    const int64_t rowLimit = int64_t{Context.Height} + Context.TopMargin;
    int64_t todo = 0;
    // Samples taken from the 16-bit words are numbered from 0. The three extra samples of every
    // group are numbered from five eighths of the frame onward.
    int64_t extra = int64_t{Context.RawWidth} * Context.RawHeight * 5 / 8;
    StartRowProgress(Context, Context.RawHeight);
    int64_t reported = -1;
    uint8_t group[10];
    while (ReadUpTo(*Context.Stream, group, 10) == 10) {
        uint32_t accumulator = 0;
        for (int32_t i = 0; i < 5; ++i) {
            // The top six bits of each even byte are collected. Five of them make a 30-bit value,
            // which splits into three 10-bit samples, top first.
            accumulator = (accumulator << 6 | group[i * 2] >> 2) & 0x3FFFFFFF;
            // The low 10 bits of each big-endian word form one sample; the high six bits of its
            // first byte go into the accumulator above.
            place(todo++, BigEndian16(&group[i * 2]));
        }
        for (int32_t k = 0; k < 3; ++k) place(extra++, accumulator >> (20 - 10 * k));
        const int64_t row = todo / Context.RawWidth;
        // Abort is checked, and progress reported, once per new row of the main numbering rather
        // than once per group.
        if (row != reported) {
            if (Context.Progress.Aborting()) break;
            ReportRowProgress(Context, row);
            reported = row;
        }
        // Both running numbers past the last image row: nothing more can be stored.
        if (row >= rowLimit && extra / Context.RawWidth >= rowLimit) break;
    }
}

void phaseone_scrambled_load_raw(TVLCameraRawContext& Context) {
    if (Context.RawWidth <= 0) return;
    // The word at DataOffset + 8 gives the distance, less 296, from its own end to the two 16-bit
    // keys.
    RawSeek(Context, int64_t{Context.DataOffset} + 8);
    const uint32_t skip = get_u32(Context);
    RawSeek(Context, RawPosition(Context) + skip + 296);
    const uint16_t akey = get_u16(Context);
    const uint16_t bkey = get_u16(Context);
    // Pixel rows start at DataOffset + 12, after skipping TopMargin rows of 2 x RawWidth bytes.
    RawSeek(Context, int64_t{Context.DataOffset} + 12 +
                         int64_t{Context.TopMargin} * Context.RawWidth * 2);
    std::vector<uint16_t> pixel =
        WorkBlock<uint16_t>(Context, Context.RawWidth, "phaseone_scrambled_load_raw()");
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        ReadWords(Context, pixel, Context.RawWidth, true);
        for (int64_t col = 0; col + 1 < Context.RawWidth; col += 2) {
            // Each pair of words is XORed with the keys, then the bits at the 0xAAAA positions are
            // exchanged between them. For example, a = 0x00FF and b = 0xFF00 give 0xAA55 and
            // 0x55AA. With an odd RawWidth, the last word is left as read.
            const uint16_t a = pixel[col] ^ akey;
            const uint16_t b = pixel[col + 1] ^ bkey;
            pixel[col] = static_cast<uint16_t>((b & 0xAAAA) | (a & 0x5555));
            pixel[col + 1] = static_cast<uint16_t>((a & 0xAAAA) | (b & 0x5555));
        }
        for (int64_t col = 0; col < Context.Width; ++col) {
            const int64_t src = col + Context.LeftMargin;
            if (src >= 0 && src < Context.RawWidth) StoreRawSample(Context, row, col, pixel[src]);
        }
    }
}

void imacon_load_raw(TVLCameraRawContext& Context) {
    // The data starts at byte 49384, and each row is 4090 little-endian words.
    RawSeek(Context, 49384);
    std::vector<uint16_t> words(4090);
    StartRowProgress(Context, Context.Height);
    // File rows are stored bottom up, and each row is mirrored, so the first word read goes to
    // column Width - 1 of row Height - 1. i only counts rows for progress.
    for (int64_t row = int64_t{Context.Height} - 1, i = 0; row >= 0 && !RawRowsDone(Context);
         --row, ++i) {
        ReportRowProgress(Context, i);
        ReadWords(Context, words, 4090, false);
        for (int64_t col = 0; col < Context.Width; ++col) {
            const int64_t src = int64_t{Context.Width} - 1 - col;
            // With a Width above 4090, the leftmost columns have no source word and are not
            // stored.
            if (src < 4090) StoreRawSample(Context, row, col, words[src]);
        }
    }
}

void packed12_bits_load_raw(TVLCameraRawContext& Context) {
    get_bits(Context, -1);
    // Here RawWidth is the row length in bytes. For example, Width 2000 at 12 bits takes 3000
    // bytes, and a RawWidth of 3040 leaves 40 bytes to skip. A negative skip skips nothing.
    const int64_t skip = int64_t{Context.RawWidth} - int64_t{Context.Width} * 3 / 2;
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        for (int64_t col = 0; col < Context.Width; ++col)
            StoreRawSample(Context, row, col, get_bits(Context, 12) << 2);
        for (int64_t i = 0; i < skip && !RawExhausted(Context); ++i) get_bits(Context, 8);
    }
}

// Order 0x55AA reads big-endian words, and any other value reads little-endian. A positive Rsh
// shifts right and a negative one shifts left. Rsh 2 turns 0xFFF0 into 0x3FFC, Rsh -2 turns 0x0FFF
// into 0x3FFC, and Rsh -4 turns 0x03FF into 0x3FF0.
void unpacked_load_raw(TVLCameraRawContext& Context, uint16_t Order, int32_t Rsh) {
    if (Context.RawWidth <= 0) return;
    std::vector<uint16_t> pixel =
        WorkBlock<uint16_t>(Context, Context.RawWidth, "unpacked_load_raw()");
    const int64_t width = std::min(Context.Width, Context.RawWidth);
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        ReadWords(Context, pixel, Context.RawWidth, Order == 0x55AA);
        for (int64_t col = 0; col < width; ++col) {
            const uint32_t w = pixel[col];
            StoreRawSample(Context, row, col, Rsh >= 0 ? w >> Rsh : w << -Rsh);
        }
    }
}

void unpacked16_be_load_raw(TVLCameraRawContext& Context) {
    unpacked_load_raw(Context, 0x55AA, 0);
}

void unpacked_high12_be_load_raw(TVLCameraRawContext& Context) {
    unpacked_load_raw(Context, 0x55AA, 2);
}

void unpacked_low12_be_load_raw(TVLCameraRawContext& Context) {
    unpacked_load_raw(Context, 0x55AA, -2);
}

void unpacked_low10_be_load_raw(TVLCameraRawContext& Context) {
    unpacked_load_raw(Context, 0x55AA, -4);
}

void unpacked_high12_le_load_raw(TVLCameraRawContext& Context) {
    unpacked_load_raw(Context, 0xAA55, 2);
}

void olympus_c_interlaced_load_raw(TVLCameraRawContext& Context) {
    // The odd-row field follows the even one, which holds half the rows at 12 bits: 3 x Width x
    // Height / 4 bytes, rounded up to a multiple of 2048. For example, Width 2000 and Height 1500
    // give 2,250,000 bytes, rounded up to 2,250,752.
    const int64_t second =
        (3 * int64_t{Context.Width} * Context.Height / 4 + 2047) / 2048 * 2048;
    StartRowProgress(Context, Context.Height);
    for (int64_t irow = 0; irow < Context.Height && !Context.Progress.Aborting(); ++irow) {
        ReportRowProgress(Context, irow);
        const int64_t row = InterlacedRow(irow, Context.Height);
        // Rows 0 and 1 are the first rows of their fields; at each the reader seeks and refills
        // its bit buffer.
        if (row < 2) {
            RawSeek(Context, int64_t{Context.DataOffset} + (row == 1 ? second : 0));
            get_bits(Context, -1);
        }
        // Once the input is used up, the remaining rows are skipped, but the loop still runs to
        // the end unless aborted.
        if (RawExhausted(Context)) continue;
        for (int64_t col = 0; col < Context.Width; ++col)
            StoreRawSample(Context, row, col, get_bits(Context, 12) << 2);
    }
}

void eight_bit_load_raw(TVLCameraRawContext& Context) {
    if (Context.RawWidth <= 0) return;
    std::vector<uint8_t> pixel =
        WorkBlock<uint8_t>(Context, Context.RawWidth, "eight_bit_load_raw()");
    const int64_t width = std::min(Context.Width, Context.RawWidth);
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        RawRead(Context, pixel.data(), Context.RawWidth);
        for (int64_t col = 0; col < width; ++col)
            StoreRawSample(Context, row, col, uint32_t{pixel[col]} << 6);
    }
}

void qv5700_load_raw(TVLCameraRawContext& Context) {
    std::vector<uint8_t> data(3232);
    // 3220 of each row's 3232 bytes unpack into 644 groups of four, giving 2576 values. The last
    // 12 bytes of the row are skipped.
    std::vector<uint16_t> pixel(3220 / 5 * 4);
    const int64_t width = std::min<int64_t>(Context.Width, pixel.size());
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        RawRead(Context, data.data(), 3232);
        for (size_t g = 0; g < 3220 / 5; ++g) UnpackQV5700(&data[g * 5], &pixel[g * 4]);
        for (int64_t col = 0; col < width; ++col)
            StoreRawSample(Context, row, col, uint32_t{pixel[col] & 0x3FFu} << 4);
    }
}

void nucore_load_raw(TVLCameraRawContext& Context) {
    if (Context.Width <= 0) return;
    std::vector<uint8_t> data =
        WorkBlock<uint8_t>(Context, int64_t{Context.Width} * 2, "nucore_load_raw()");
    // A model name starting with B together with a Width of 2598 selects a layout whose rows come
    // in two interleaved halves.
    const bool split = Context.Model[0] == 'B' && Context.Width == 2598;
    StartRowProgress(Context, Context.Height);
    for (int64_t irow = 0; irow < Context.Height && !RawRowsDone(Context); ++irow) {
        ReportRowProgress(Context, irow);
        RawRead(Context, data.data(), int64_t{Context.Width} * 2);
        int64_t row = irow;
        // Even file rows fill the lower half from the bottom up, and odd file rows fill the upper
        // half. For Height 4, file rows 0, 1, 2 and 3 go to rows 3, 1, 2 and 0.
        if (split)
            row = Context.Height - 1 - irow / 2 - ((irow & 1) != 0 ? Context.Height / 2 : 0);
        // Each sample is two little-endian bytes, shifted up 2.
        for (int64_t col = 0; col < Context.Width; ++col)
            StoreRawSample(Context, row, col,
                           (uint32_t{data[col * 2]} << 2) + (uint32_t{data[col * 2 + 1]} << 10));
    }
}

void f828_decipher_init(TVLCameraRawContext& Context, uint32_t Key) {
    uint32_t* pad = Context.CipherPad;
    // The first four pad words come from repeating Key x 48828125 + 1 modulo 2^32, each step
    // feeding the next.
    for (int32_t p = 0; p < 4; ++p) pad[p] = Key = Key * 48828125u + 1;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    // Words 4 to 126 follow by shift-and-XOR of earlier words. Word 127 starts at 0, and like all
    // the others it is rewritten as the index advances.
    for (int32_t p = 4; p < 127; ++p)
        pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
    pad[127] = 0;
    Context.CipherIndex = 0;
}

// The pad is kept in the words' own order and the data read as big-endian words, which gives
// the same bits as the byte-reversed pad against words in memory order.
void f828_decipher(TVLCameraRawContext& Context, uint8_t* Data, size_t Count) {
    uint32_t* pad = Context.CipherPad;
    // Count is a number of 4-byte words, so Data must hold 4 x Count bytes. CipherIndex carries on
    // across calls, so consecutive calls continue one stream.
    for (size_t i = 0; i < Count; ++i) {
        const uint32_t p = Context.CipherIndex++;
        // Before each use, entry p mod 128 is replaced by the XOR of the entries 1 and 65 places
        // ahead of it. The pad therefore runs on for as many words as are deciphered.
        pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
        uint8_t* w = Data + i * 4;
        const uint32_t word = (uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 |
                               uint32_t{w[2]} << 8 | w[3]) ^
                              pad[p & 127];
        w[0] = static_cast<uint8_t>(word >> 24);
        w[1] = static_cast<uint8_t>(word >> 16);
        w[2] = static_cast<uint8_t>(word >> 8);
        w[3] = static_cast<uint8_t>(word);
    }
}

void dsc_f828_load_raw(TVLCameraRawContext& Context) {
    if (Context.RawWidth <= 0) return;
    RawSeek(Context, 200896);
    // The byte at 200896 decides where the key is. get_byte leaves the position at 200897, so the
    // seek lands at 200896 + 4n.
    const int32_t n = get_byte(Context);
    RawSeek(Context, RawPosition(Context) + int64_t{n} * 4 - 1);
    Context.Order = 0x4D4D;
    uint32_t key = get_u32(Context);
    uint8_t head[40];
    RawSeek(Context, 164600);
    // The 40 bytes at 164600 are ten words deciphered with the first key. Bytes 22 to 25 of the
    // result, read little-endian, form the key for the pixel data.
    RawRead(Context, head, 40);
    f828_decipher_init(Context, key);
    f828_decipher(Context, head, 10);
    key = uint32_t{head[25]} << 24 | uint32_t{head[24]} << 16 | uint32_t{head[23]} << 8 | head[22];
    RawSeek(Context, 862144);
    // A new pad is started for the data at 862144. It runs across every row without being
    // reinitialised, so rows must be deciphered in file order.
    f828_decipher_init(Context, key);
    const int64_t bytes = int64_t{Context.RawWidth} * 2;
    std::vector<uint8_t> data = WorkBlock<uint8_t>(Context, bytes + 4, "dsc_f828_load_raw()");
    int64_t black = 0;
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        RawRead(Context, data.data(), bytes);
        // RawWidth / 2 words cover the row's 2 x RawWidth bytes.
        f828_decipher(Context, data.data(), static_cast<size_t>(Context.RawWidth / 2));
        // Only the first 3343 columns are used, and those outside the image add to black.
        for (int64_t i = 0; i < std::min<int64_t>(3343, Context.RawWidth); ++i) {
            const uint16_t v = BigEndian16(&data[i * 2]);
            const int64_t icol = i - Context.LeftMargin;
            if (icol >= 0 && icol < Context.Width)
                StoreRawSample(Context, row, icol, v);
            else
                black += v;
        }
    }
    // When Width is 3343 or more, the count is not positive and Black stays unchanged.
    SetBlack(Context, black, int64_t{Context.Height} * (3343 - Context.Width));
}
