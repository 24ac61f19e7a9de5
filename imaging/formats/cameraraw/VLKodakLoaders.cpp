// The Kodak raw loaders. The curve index is limited to the curve, multipliers of 0 divide
// nothing, and the JPEG refill routine catches every exception so that none crosses the JPEG
// library.
#include "imaging/formats/cameraraw/VLKodakLoaders.h"

#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"
#include "imaging/io/VLJpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

// The variable-length difference code of the DCR and YCC formats.
struct TKodakBits {
    // Bits not yet consumed, taken from the low end. A refill happens only when fewer than N (at
    // most 15) remain, so at most 46 are held.
    uint64_t Buffer = 0;
    // Number of valid bits in Buffer.
    int32_t Count = 0;

    // Clears the buffer; runs whose length is 4 mod 8 start with two bytes.
    void Start(TVLCameraRawContext& Context, int32_t Length) {
        Buffer = 0;
        Count = 0;
        // Example: a 252-sample run (252 % 8 == 4) preloads 16 bits, with the first byte above the
        // second; a 256-sample run starts empty.
        if (Length % 8 == 4) {
            Buffer = uint64_t{get_byte(Context)} << 8;
            Buffer += get_byte(Context);
            Count = 16;
        }
    }

    // A difference of N bits, byte pairs swapped, JPEG sign rule.
    int32_t Next(TVLCameraRawContext& Context, int32_t N) {
        // One four-byte refill is enough because N is a nibble. Within each byte pair the second
        // byte lands below the first, so it is consumed first.
        if (Count < N) {
            Buffer += uint64_t{get_byte(Context)} << (Count + 8);
            Buffer += uint64_t{get_byte(Context)} << Count;
            Buffer += uint64_t{get_byte(Context)} << (Count + 24);
            Buffer += uint64_t{get_byte(Context)} << (Count + 16);
            Count += 32;
        }
        // An N of 0 gives a mask of 0, so d is 0 and the sign step is skipped.
        auto d = static_cast<int32_t>(Buffer & ((uint64_t{1} << N) - 1));
        Buffer >>= N;
        Count -= N;
        // A clear top bit marks a negative difference: with N = 3, bits 010 give 2 - 7 = -5 while
        // 110 stays 6; with N = 1, bit 0 gives -1.
        if (N > 0 && (d & (1 << (N - 1))) == 0) d -= (1 << N) - 1;
        return d;
    }
};

// Clamps the index into the 4096-entry curve and scales the result by 4: V = 5000 reads entry
// 4095, and V = -3 reads entry 0.
uint32_t CurveValue(const uint16_t (&Curve)[4096], int32_t V) {
    return uint32_t{Curve[std::clamp(V, 0, 4095)]} << 2;
}

// Bit lengths of a run, two a byte, low nibble first. True when one is above 12 (the run is
// then stored as packed 12-bit words).
bool ReadRunLengths(TVLCameraRawContext& Context, uint8_t* Lengths, int32_t Count) {
    bool packed = false;
    for (int32_t i = 0; i < Count; i += 2) {
        // Reads ceil(Count / 2) bytes whatever the lengths are, so the stream position after the
        // header does not depend on the lengths.
        const uint8_t c = get_byte(Context);
        Lengths[i] = c & 15;
        // Once a low nibble exceeds 12, its high nibble is not stored and that slot keeps its
        // earlier value. The lengths go unused then, because the run is reread as packed.
        if (Lengths[i] > 12) {
            packed = true;
            continue;
        }
        if (i + 1 < Count) Lengths[i + 1] = c >> 4;
        // The high nibble is tested even past Count, so the spare nibble in the last byte of an
        // odd run can also force the packed layout.
        if ((c >> 4) > 12) packed = true;
    }
    return packed;
}

void DcrPackedRun(TVLCameraRawContext& Context, const uint16_t (&Curve)[4096], int64_t Row,
                  int64_t Col, int32_t Length) {
    // Each group of 8 samples takes 12 bytes. The last group is read whole even when fewer than 8
    // samples remain, and only samples below Length are stored.
    for (int32_t i = 0; i < Length; i += 8) {
        uint16_t w[6];
        for (uint16_t& word : w) {
            // The high byte is read in its own statement so the two get_byte calls happen in a
            // fixed order.
            const uint8_t hi = get_byte(Context);
            word = static_cast<uint16_t>(hi << 8 | get_byte(Context));
        }
        int32_t values[8];
        // The first two samples are rebuilt from top nibbles: with w0 = 0xA123, w2 = 0xB456 and w4
        // = 0xC789, values[0] is 0xABC and values[2] is 0x123.
        values[0] = (w[0] >> 12 << 8) + (w[2] >> 12 << 4) + (w[4] >> 12);
        values[1] = (w[1] >> 12 << 8) + (w[3] >> 12 << 4) + (w[5] >> 12);
        for (int32_t k = 2; k < 8; ++k) values[k] = w[k - 2] & 0xFFF;
        for (int32_t k = 0; k < 8 && i + k < Length; ++k)
            StoreRawSample(Context, Row, Col + i + k, CurveValue(Curve, values[k]));
    }
}

// The radial trees' (length, value) pairs, tree after tree.
const int8_t RadcPairs[][2] = {
    {1, 1},   {2, 3},   {3, 4},   {4, 2},   {5, 7},   {6, 5},   {7, 6},   {7, 8},  // 0
    {1, 0},   {2, 1},   {3, 3},   {4, 4},   {5, 2},   {6, 7},   {7, 6},   {8, 5},   {8, 8},
    {2, 1},   {2, 3},   {3, 0},   {3, 2},   {3, 4},   {4, 6},   {5, 5},   {6, 7},   {6, 8},
    {2, 0},   {2, 1},   {2, 3},   {3, 2},   {4, 4},   {5, 6},   {6, 7},   {7, 5},   {7, 8},
    {2, 1},   {2, 4},   {3, 0},   {3, 2},   {3, 3},   {4, 7},   {5, 5},   {6, 6},   {6, 8},
    {2, 3},   {3, 1},   {3, 2},   {3, 4},   {3, 5},   {3, 6},   {4, 7},   {5, 0},   {5, 8},
    {2, 3},   {2, 6},   {3, 0},   {3, 1},   {4, 4},   {4, 5},   {4, 7},   {5, 2},   {5, 8},
    {2, 4},   {2, 7},   {3, 3},   {3, 6},   {4, 1},   {4, 2},   {4, 5},   {5, 0},   {5, 8},
    {2, 6},   {3, 1},   {3, 3},   {3, 5},   {3, 7},   {3, 8},   {4, 0},   {5, 2},   {5, 4},
    {2, 0},   {2, 1},   {3, 2},   {3, 3},   {4, 4},   {4, 5},   {5, 6},   {5, 7},   {4, 8},
    {1, 0},   {2, 2},   {2, -2},                                                   // 10
    {1, -3},  {1, 3},                                                              // 11
    {2, -17}, {2, -5},  {2, 5},   {2, 17},                                         // 12
    {2, -7},  {2, 2},   {2, 9},   {2, 18},                                         // 13
    {2, -18}, {2, -9},  {2, -2},  {2, 7},                                          // 14
    {2, -28}, {2, 28},  {3, -49}, {3, -9},  {3, 9},   {4, 49},  {5, -79}, {5, 79}, // 15
    {2, -1},  {2, 13},  {2, 26},  {3, 39},  {4, -16}, {5, 55},  {6, -37}, {6, 76}, // 16
    {2, -26}, {2, -13}, {2, 1},   {3, -39}, {4, 16},  {5, -55}, {6, -76}, {6, 37}, // 17
};
// build_decoder_pairs takes pairs in table order across all trees and stops assigning leaves once
// its index reaches this count.
constexpr int32_t RadcPairCount = sizeof(RadcPairs) / sizeof(RadcPairs[0]);

// Entries of the radial code: 3 colours x 3 rows x 386 predictions.
constexpr int32_t RadcColumns = 386;
using TRadcBuffer = int16_t[3][3][RadcColumns];

// Y must be at least 1 and X + 1 inside the line. Blocks are filled right to left and top to
// bottom, so the right and upper neighbours already hold values when this runs.
int32_t radc_prediction(const TRadcBuffer& B, int32_t C, int32_t Y, int32_t X) {
    if (C == 0) return (B[0][Y - 1][X + 1] + 2 * B[0][Y - 1][X] + B[0][Y][X + 1]) / 4;
    return (B[C][Y - 1][X] + B[C][Y][X + 1]) / 2;
}

// Fills the 2 x 2 entries (rows 1 and 2, columns Col + 1 then Col) with Value(y, x).
template <class ValueT> void FillBlock(TRadcBuffer& B, int32_t C, int32_t Col, ValueT Value) {
    // Row 1 is filled before row 2, each right to left. This is both the order in which symbols
    // are read and the order radc_prediction needs.
    for (int32_t y = 1; y < 3; ++y)
        for (int32_t x = Col + 1; x >= Col; --x) B[C][y][x] = static_cast<int16_t>(Value(y, x));
}

// Decodes one pass of colour C over the half-width columns, right to left.
void RadcPass(TVLCameraRawContext& Context, TRadcBuffer& B, int32_t C, int32_t Mul) {
    // Column half holds the seed, and each block covers col and col + 1 after col drops by 2, so
    // the first block is half - 2 and half - 1.
    const int32_t half = Context.Width / 2;
    // The seed, Mul * 128, is the right neighbour of the first block in both rows.
    B[C][1][half] = B[C][2][half] = static_cast<int16_t>(Mul << 7);
    int32_t tree = 1;
    for (int32_t col = half; col > 0;) {
        // Each decoded value picks both the next tree and the kind of block. 0 starts a run of
        // predicted blocks. 8 gives four literals from tree 18 times Mul. Any other value gives
        // four residuals from tree value + 10, times 16, added to the prediction.
        tree = radc_symbol(Context, tree);
        if (tree != 0) {
            col -= 2;
            if (tree == 8) {
                FillBlock(B, C, col, [&](int32_t, int32_t) { return radc_symbol(Context, 18) * Mul; });
            } else {
                FillBlock(B, C, col, [&](int32_t y, int32_t x) {
                    return radc_symbol(Context, tree + 10) * 16 + radc_prediction(B, C, y, x);
                });
            }
            continue;
        }
        int32_t nreps = 0;
        do {
            // Counts come from tree 9 as 1 to 9. Within two columns of the left edge only one
            // block is left, so no count is read.
            nreps = col > 2 ? radc_symbol(Context, 9) + 1 : 1;
            // Each count fills at most 8 blocks. A count of 9 fills 8 and then reads another
            // count, so a run of 20 blocks is coded as 9, 9, 4.
            for (int32_t rep = 0; rep < 8 && rep < nreps && col > 0; ++rep) {
                col -= 2;
                FillBlock(B, C, col,
                          [&](int32_t y, int32_t x) { return radc_prediction(B, C, y, x); });
                // After every second predicted block (rep 1, 3, 5, 7), one symbol from tree 10
                // times 16 is added to all four entries of that block.
                if ((rep & 1) != 0) {
                    const int32_t step = radc_symbol(Context, 10) * 16;
                    FillBlock(B, C, col, [&](int32_t y, int32_t x) { return B[C][y][x] + step; });
                }
            }
        } while (nreps == 9);
    }
}

// The sample of raw cell (Row, Col), 0 outside the buffer.
int32_t RawSampleAt(TVLCameraRawContext& Context, int64_t Row, int64_t Col) {
    if (Row < 0 || Col < 0) return 0;
    // Row and column are divided down by Shrink to find the cell, and the filter pattern at (Row &
    // 7, Col & 1) picks its channel.
    const TVLRawCell* cell = RawCellAt(Context, Row >> Context.Shrink, Col >> Context.Shrink);
    return cell != nullptr ? (*cell)[FilterColor(Context.Filters, static_cast<int32_t>(Row & 7),
                                                 static_cast<int32_t>(Col & 1))]
                           : 0;
}

// The green cells of four rows from their own value and their neighbours in buffer order.
void RadcSharpen(TVLCameraRawContext& Context, int64_t Row) {
    // Only cells where x + y is odd change. Their left and right neighbours come from the flat
    // row-major index, so at x = 0 or x = width - 1 they come from the previous or next row.
    const int64_t width = Context.Width;
    auto flat = [&](int64_t Index) {
        return Index < 0 ? 0 : RawSampleAt(Context, Index / width, Index % width);
    };
    for (int64_t y = Row; y < Row + 4; ++y)
        for (int64_t x = 0; x < width; ++x) {
            if (((x + y) & 1) == 0) continue;
            const int64_t i = y * width + x;
            // Example: neighbours 1000 and 1200 with the cell at 2500 give 1100 + 5000 - 4096 =
            // 2004; results below 0 are stored as 0.
            const int32_t v = (flat(i - 1) + flat(i + 1)) / 2 + 2 * RawSampleAt(Context, y, x) - 4096;
            StoreRawSample(Context, y, x, static_cast<uint32_t>(std::max(v, 0)));
        }
}

// The decompressor with the context its refill routine reads from.
struct TDc120Source {
    // Kept as the first member so that the decompressor pointer passed to the refill routine can
    // be cast to the whole source.
    jpeg_decompress_struct Decompressor;
    TVLCameraRawContext* Context;
};

int dc120_fill_input(TVLJpegDecompressor* Decompressor) {
    // Valid only because Decompressor sits at offset 0 of TDc120Source.
    auto* source = reinterpret_cast<TDc120Source*>(Decompressor);
    TVLCameraRawContext& context = *source->Context;
    int64_t count = 0;
    try {
        // A failed read counts as no data, which leads to the end-of-image marker below.
        count = ReadUpTo(*context.Stream, context.JpegBuffer, sizeof(context.JpegBuffer));
    } catch (...) {
        count = 0;
    }
    // Each 16-bit pair of the data is byte-swapped before the library sees it; a count of 0 swaps
    // nothing.
    swap_byte_pairs(context.JpegBuffer, static_cast<size_t>(count));
    // The end of the data gives the library an end-of-image marker to finish with.
    if (count <= 0) {
        context.JpegBuffer[0] = 0xFF;
        context.JpegBuffer[1] = JPEG_EOI;
        count = 2;
    }
    JPEGSetSourceBuffer(Decompressor, context.JpegBuffer, static_cast<uint32_t>(count));
    // Returning 1 tells the library new data is in place, which also holds for the two-byte
    // marker.
    return 1;
}

// Frees the decompressor and its error manager however the decoding ends.
struct TDc120Guard {
    TDc120Source* Source;
    bool Created = false;
    // The library object is destroyed only when creation finished; the error manager and
    // decompressor are freed in every case.
    ~TDc120Guard() {
        if (Created) JPEGDestroyDecompress(&Source->Decompressor);
        JPEGFreeErrorManager(&Source->Decompressor);
        JPEGFreeDecompress(&Source->Decompressor);
    }
};

} // namespace

void kodak_easy_load_raw(TVLCameraRawContext& Context) {
    uint16_t curve[4096];
    read_kodak_curve(Context, curve);
    // The curve is read even when no row will be.
    if (Context.RawWidth <= 0) return;
    CheckRawAllocation(Context, Context.RawWidth, "kodak_easy_load_raw()");
    std::vector<uint8_t> pixel(static_cast<size_t>(Context.RawWidth));
    // Rows wider than the image carry extra columns, whose curve values are summed to measure the
    // black level.
    const bool masked = Context.RawWidth > Context.Width;
    // Without extra columns, the existing black level is the starting value, and any column that
    // LeftMargin moves outside the image is added to it.
    int64_t black = masked ? 0 : Context.Black;
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        RawRead(Context, pixel.data(), Context.RawWidth);
        for (int64_t col = 0; col < Context.RawWidth; ++col) {
            const int64_t icol = col - Context.LeftMargin;
            if (icol >= 0 && icol < Context.Width)
                StoreRawSample(Context, row, icol, uint32_t{curve[pixel[col]]} << 2);
            else
                black += curve[pixel[col]];
        }
    }
    if (masked) {
        const int64_t count = (int64_t{Context.RawWidth} - Context.Width) * Context.Height;
        // The sum becomes a mean scaled by 4 like the stored samples: 20 extra columns over 100
        // rows summing to 100000 give 100000 * 4 / 2000 = 200.
        black = count > 0 ? black * 4 / count : 0;
    }
    Context.Black = static_cast<int32_t>(std::clamp<int64_t>(black, INT32_MIN, INT32_MAX));
    // Models whose name starts with DC2 always end with a black level of 0.
    if (std::strncmp(Context.Model, "DC2", 3) == 0) Context.Black = 0;
}

void dc120_load_raw(TVLCameraRawContext& Context) {
    static const int32_t Mul[4] = {162, 192, 187, 92};
    static const int32_t Add[4] = {0, 636, 424, 212};
    uint8_t pixel[848];
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        RawRead(Context, pixel, 848);
        // Each row is rotated within its 848 bytes: row 5 uses 5 * 192 + 636 = 1596, so column 0
        // reads byte 1596 % 848 = 748.
        const int64_t shift = row * Mul[row & 3] + Add[row & 3];
        for (int64_t col = 0; col < Context.Width; ++col)
            StoreRawSample(Context, row, col, uint32_t{pixel[(col + shift) % 848]} << 6);
    }
}

void kodak_dcr_load_raw(TVLCameraRawContext& Context) {
    uint16_t curve[4096];
    read_kodak_curve(Context, curve);
    StartRowProgress(Context, Context.Height);
    uint8_t lengths[256];
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        // Each row is coded as runs of up to 256 columns, each with its own length header.
        for (int64_t col = 0; col < Context.Width; col += 256) {
            const auto len = static_cast<int32_t>(std::min<int64_t>(256, Context.Width - col));
            // The start of the run, so a packed run can be reread from its first byte, header
            // included.
            const int64_t save = RawPosition(Context);
            // Slots that ReadRunLengths does not write stay 0, which Next reads as a zero
            // difference.
            std::fill(std::begin(lengths), std::end(lengths), 0);
            const bool packed = ReadRunLengths(Context, lengths, len);
            TKodakBits bits;
            // Started before the packed test; the seek below discards any bytes it took.
            bits.Start(Context, len);
            if (packed) {
                RawSeek(Context, save);
                DcrPackedRun(Context, curve, row, col, len);
                continue;
            }
            // Two predictors alternate between even and odd columns and restart at 0 for each run.
            int32_t pred[2] = {0, 0};
            for (int32_t i = 0; i < len; ++i) {
                int32_t& p = pred[i & 1];
                // The sum is done in unsigned arithmetic so it wraps rather than overflows;
                // CurveValue then limits the index.
                p = static_cast<int32_t>(static_cast<uint32_t>(p) +
                                         static_cast<uint32_t>(bits.Next(Context, lengths[i])));
                StoreRawSample(Context, row, col + i, CurveValue(curve, p));
            }
        }
    }
}

void kodak_ycc_load_raw(TVLCameraRawContext& Context) {
    uint16_t curve[4096];
    read_kodak_curve(Context, curve);
    uint8_t lengths[384] = {};
    int32_t bp = 0;
    TKodakBits bits;
    int32_t y[4] = {};
    int32_t cb = 0;
    int32_t cr = 0;
    StartRowProgress(Context, Context.Height);
    // Each pass decodes two rows as 2 x 2 blocks, each with four luma differences and two chroma
    // differences.
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); row += 2) {
        ReportRowProgress(Context, row);
        for (int64_t col = 0; col < Context.Width; col += 2) {
            // Every 128 columns a new header gives up to 384 nibble lengths, 6 for each of the 64
            // blocks.
            if (col % 128 == 0) {
                // For a narrower last strip, 50 remaining columns give (51 * 3) & ~3 = 152
                // lengths, enough for 25 blocks of 6.
                const auto len = static_cast<int32_t>(
                    std::min<int64_t>(384, ((Context.Width - col + 1) * 3) & ~int64_t{3}));
                std::fill(std::begin(lengths), std::end(lengths), 0);
                for (int32_t i = 0; i < len; i += 2) {
                    const uint8_t c = get_byte(Context);
                    lengths[i] = c & 15;
                    if (i + 1 < len) lengths[i + 1] = c >> 4;
                }
                bits.Start(Context, len);
                // y[1] and y[3] carry each row's predictor from block to block. They are cleared
                // with cb and cr at each strip.
                y[1] = y[3] = cb = cr = 0;
                bp = 0;
            }
            int32_t d[6];
            // Once 384 lengths are used, further differences read 0 bits and are 0.
            for (int32_t& diff : d) diff = bits.Next(Context, bp < 384 ? lengths[bp++] : 0);
            // Each luma value predicts the next along its row: the top row chains y[1] to y[0] to
            // y[1], and the bottom row y[3] to y[2] to y[3].
            y[0] = d[0] + y[1];
            y[1] = d[1] + y[0];
            y[2] = d[2] + y[3];
            y[3] = d[3] + y[2];
            cb += d[4];
            cr += d[5];
            // Every value is kept within 16 bits of magnitude: the curve index is limited anyway.
            for (int32_t& v : y) v = std::clamp(v, -65536, 65536);
            cb = std::clamp(cb, -65536, 65536);
            cr = std::clamp(cr, -65536, 65536);
            for (int32_t i = 0; i < 4; ++i) {
                // Red is luma plus Cr and blue is luma plus Cb. Channels at 0 or below are not
                // stored, so the cell keeps its value for that channel.
                const int32_t rgb[3] = {y[i] + cr, y[i], y[i] + cb};
                for (int32_t c = 0; c < 3; ++c)
                    if (rgb[c] > 0)
                        StoreCellSample(Context, row + i / 2, col + (i & 1), c,
                                        CurveValue(curve, rgb[c]));
            }
        }
    }
}

int32_t build_decoder_pairs(TVLCameraRawContext& Context, const int8_t (*Pairs)[2],
                            int32_t PairCount, int32_t Depth) {
    // Every call takes one node, so all trees together must fit in RawDecoderCount nodes.
    if (Context.FreeDecoder >= RawDecoderCount) throw Exception(u": decoder table overflow");
    const int32_t cur = Context.FreeDecoder++;
    // Once the pairs run out, every further node becomes a leaf with no value set.
    const int32_t length = Context.RadcSource < PairCount ? Pairs[Context.RadcSource][0] : 0;
    // A node above its pair's code length gets two children, branch 0 first; otherwise it becomes
    // a leaf with the pair's value. Tree 11's pairs {1, -3}, {1, 3} give a root whose bit 0 leads
    // to -3 and bit 1 to 3.
    if (Depth < length) {
        Context.Decoders[cur].Branch[0] = Context.FreeDecoder;
        build_decoder_pairs(Context, Pairs, PairCount, Depth + 1);
        Context.Decoders[cur].Branch[1] = Context.FreeDecoder;
        build_decoder_pairs(Context, Pairs, PairCount, Depth + 1);
    } else if (Context.RadcSource < PairCount) {
        Context.Decoders[cur].Leaf = Pairs[Context.RadcSource++][1];
    }
    // The index of the next unused pair, where the next tree starts.
    return Context.RadcSource;
}

int32_t radc_symbol(TVLCameraRawContext& Context, int32_t Tree) {
    // The trees are built on a call that finds no decoder node used, each entry of RadcStart
    // getting the root of the next tree in table order.
    if (Context.FreeDecoder == 0) {
        Context.RadcSource = 0;
        for (int32_t& start : Context.RadcStart) {
            start = Context.FreeDecoder;
            build_decoder_pairs(Context, RadcPairs, RadcPairCount, 0);
        }
    }
    // Tree 18 gives fixed-width literals instead of a code. When Model's third character is 4 it
    // is 5 bits times 8 plus 4 (10 gives 84); otherwise 6 bits times 4 plus 2 (10 gives 42). The
    // checks on Model[0] and Model[1] keep the test inside a shorter name.
    if (Tree == 18) {
        if (Context.Model[0] != 0 && Context.Model[1] != 0 && Context.Model[2] == '4')
            return static_cast<int32_t>(get_bits(Context, 5) * 8 + 4);
        return static_cast<int32_t>(get_bits(Context, 6) * 4 + 2);
    }
    // Any other tree outside 0 to 17 yields 0 without reading bits.
    if (Tree < 0 || Tree > 17) return 0;
    return decode_symbol(Context, Context.RadcStart[Tree]);
}

void dc40_load_raw(TVLCameraRawContext& Context) {
    const int32_t width = Context.Width;
    // Width must be a positive multiple of 4 with half of it at most 384, so column half and the
    // shifted copy below stay inside each 386-entry line. Otherwise nothing is loaded.
    if (width <= 0 || width % 4 != 0 || width / 2 > RadcColumns - 2) return;
    reset_decoders(Context);
    get_bits(Context, -1);
    TRadcBuffer buf;
    for (auto& colour : buf)
        for (auto& line : colour) std::fill(std::begin(line), std::end(line), int16_t{2048});
    // Each colour's previous multiplier starts at 16 for the first rescale.
    int32_t last[3] = {16, 16, 16};
    StartRowProgress(Context, Context.Height);
    for (int64_t row = 0; row < Context.Height && !RawRowsDone(Context); row += 4) {
        ReportRowProgress(Context, row);
        int32_t mul[3];
        // Every 4 rows begin with three 6-bit multipliers.
        for (int32_t& m : mul) m = static_cast<int32_t>(get_bits(Context, 6));
        // Each colour's buffer is rescaled by about mul / last: with last 16 and mul 32, val is
        // ((1048576 + 2047) >> 12) * 32 = 8192, and with s = 12 each entry e becomes (e * 8192 +
        // 2047) >> 12, about 2e.
        for (int32_t c = 0; c < 3; ++c) {
            // A multiplier of 0 scales by the largest step instead of dividing by zero.
            int64_t val = ((16777216 / std::max(last[c], 1) + 2047) >> 12) * mul[c];
            const int32_t s = val > 65564 ? 10 : 12;
            const int64_t x = (int64_t{1} << (s - 1)) - 1;
            val <<= 12 - s;
            for (auto& line : buf[c])
                for (int16_t& e : line) e = static_cast<int16_t>((e * val + x) >> s);
            last[c] = mul[c];
            // Colour 0 is decoded twice per 4 rows, filling two cells of each 2 x 2 group; colours
            // 1 and 2 are decoded once.
            for (int32_t p = 0; p <= (c == 0 ? 1 : 0); ++p) {
                RadcPass(Context, buf, c, mul[c]);
                for (int32_t yy = 0; yy < 2; ++yy)
                    for (int32_t xx = 0; xx < width / 2; ++xx) {
                        // Rows 1 and 2 of the buffer are divided back by the multiplier and scaled
                        // by 16 before storing; a multiplier of 0 stores 0.
                        const int32_t v =
                            mul[c] != 0 ? std::max(buf[c][yy + 1][xx] * 16 / mul[c], 0) : 0;
                        // For xx = 3 and yy = 1, colour 1 goes to (row + 2, 7), colour 2 to (row +
                        // 3, 6), and colour 0 in its second pass to (row + 3, 7).
                        if (c != 0)
                            StoreRawSample(Context, row + yy * 2 + c - 1, xx * 2 + 2 - c,
                                           static_cast<uint32_t>(v));
                        else
                            StoreRawSample(Context, row + p * 2 + yy, xx * 2 + yy,
                                           static_cast<uint32_t>(v));
                    }
                // Row 2 becomes row 0, the upper neighbours for the next pass; for colour 0 it
                // moves one column right.
                const int32_t shift = c == 0 ? 1 : 0;
                std::memmove(buf[c][0] + shift, buf[c][2],
                             sizeof(int16_t) * (RadcColumns - shift));
            }
        }
        // Sharpening runs after all colours of the four rows are stored.
        RadcSharpen(Context, row);
    }
}

void dc120_jpeg_load_raw(TVLCameraRawContext& Context) {
    // The source holds the library struct together with the context pointer the refill routine
    // needs.
    auto* source = static_cast<TDc120Source*>(std::calloc(1, sizeof(TDc120Source)));
    if (source == nullptr) raise_out_of_memory("dc120_jpeg_load_raw()");
    source->Context = &Context;
    // Made before anything that can throw, so every later exit runs the cleanup.
    TDc120Guard guard{source};
    TVLJpegDecompressor* dec = &source->Decompressor;
    JPEGAllocErrorManager(dec);
    JPEGCreateDecompress(dec);
    // Set only after creation returns, so a failed creation is not destroyed.
    guard.Created = true;
    JPEGSetStreamSource(dec, *Context.Stream);
    // Every refill goes through dc120_fill_input, which swaps byte pairs and supplies an end
    // marker when the data ends.
    JPEGSetFillInputBuffer(dec, dc120_fill_input);
    JPEGReadHeader(dec, true);
    // The declared size is checked before the library allocates for it.
    if (dec->image_width != static_cast<uint32_t>(Context.Width) ||
        dec->image_height != static_cast<uint32_t>(Context.Height / 2) || dec->num_components != 3)
        throw Exception(u": incorrect JPEG dimensions");
    JPEGStartDecompress(dec);
    const int32_t outHeight = JPEGGetOutputHeight(dec);
    // Each JPEG scanline becomes two raw rows, so the output must be the image width by half its
    // height, in three components.
    if (JPEGGetOutputWidth(dec) != Context.Width || outHeight != Context.Height / 2 ||
        JPEGGetOutputComponents(dec) != 3)
        throw Exception(u": incorrect JPEG dimensions");
    // One row of Width pixels at 3 bytes each.
    uint8_t** rows = JPEGAllocSampleArray(dec, 1, static_cast<uint32_t>(Context.Width) * 3, 1);
    StartRowProgress(Context, outHeight);
    for (int32_t s = JPEGGetOutputScanline(dec); s < outHeight; s = JPEGGetOutputScanline(dec)) {
        ReportRowProgress(Context, s);
        // A read that gives no line ends the loop instead of repeating the same scanline.
        if (JPEGReadScanlines(dec, rows, 1) == 0) break;
        const uint8_t* p = rows[0];
        const int64_t r = int64_t{s} * 2;
        // Pixels are taken in pairs; an odd last column is left unset.
        for (int64_t col = 0; col + 1 < Context.Width; col += 2) {
            const uint8_t* a = p + col * 3;
            const uint8_t* b = a + 3;
            // Green goes to the diagonal cells of the 2 x 2 block scaled by 64. Red and blue are
            // the sums of both pixels scaled by 32, which is their mean scaled by 64: a[0] = 100
            // and b[0] = 120 store 220 << 5 = 7040.
            StoreRawSample(Context, r, col, uint32_t{a[1]} << 6);
            StoreRawSample(Context, r + 1, col + 1, uint32_t{b[1]} << 6);
            StoreRawSample(Context, r, col + 1, (uint32_t{a[0]} + b[0]) << 5);
            StoreRawSample(Context, r + 1, col, (uint32_t{a[2]} + b[2]) << 5);
        }
    }
    JPEGFinishDecompress(dec);
}
