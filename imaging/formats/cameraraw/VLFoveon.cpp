// Foveon sensors: the loader of their Huffman-coded differences and the development that turns
// the three stacked layers into balanced colour. Products that 32 bits cannot hold for large
// samples are taken in 64 bits, so no arithmetic overflows whatever the buffer holds.
#include "imaging/formats/cameraraw/VLFoveon.h"

#include "imaging/formats/cameraraw/VLRawLoaders.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int32_t CodeCount = 1024;
constexpr const char* Routine = "foveon_interpolate()";

// A curve written as (value, repetitions) runs: its count first, then its values.
template <size_t N>
constexpr std::array<int16_t, N + 1>
RunLengthCurve(std::initializer_list<std::pair<int16_t, int16_t>> Runs) {
    std::array<int16_t, N + 1> curve{};
    curve[0] = static_cast<int16_t>(N);
    size_t next = 1;
    for (const auto& [value, repeats] : Runs)
        for (int16_t i = 0; i < repeats; ++i)
            curve[next++] = value;
    // Reached only for a wrong table, which then fails to compile.
    if (next != N + 1) throw std::logic_error("curve runs do not add up to its count");
    return curve;
}

// clang-format off
constexpr auto CurveA = RunLengthCurve<72>(
    {{0, 1},  {1, 1},  {2, 2},  {3, 1},  {4, 1},  {5, 1},  {6, 2},  {7, 1},  {8, 1},
     {9, 2},  {10, 1}, {11, 2}, {12, 1}, {13, 2}, {14, 2}, {15, 1}, {16, 2}, {17, 2},
     {18, 3}, {19, 2}, {20, 3}, {21, 3}, {22, 3}, {23, 5}, {24, 5}, {25, 8}, {26, 14}});
constexpr auto CurveB = RunLengthCurve<20>(
    {{0, 1},  {1, 2},  {2, 1},  {3, 2},  {4, 2},  {5, 2},  {6, 3},  {7, 7}});
constexpr auto Channel0Curve = RunLengthCurve<72>(
    {{0, 1},  {1, 2},  {2, 2},  {3, 1},  {4, 2},  {5, 2},  {6, 2},  {7, 2},  {8, 3},
     {9, 2},  {10, 4}, {11, 3}, {12, 6}, {13, 8}, {14, 32}});
constexpr auto Channel1Curve = RunLengthCurve<36>(
    {{0, 1},  {1, 2},  {2, 1},  {3, 2},  {4, 2},  {5, 1},  {6, 2},  {7, 3},  {8, 2},
     {9, 3},  {10, 3}, {11, 5}, {12, 9}});
constexpr auto Channel2Curve = RunLengthCurve<110>(
    {{0, 1},  {1, 2},  {2, 1},  {3, 2},  {4, 1},  {5, 1},  {6, 2},  {7, 2},  {8, 1},
     {9, 2},  {10, 1}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2}, {16, 2}, {17, 2},
     {18, 3}, {19, 3}, {20, 3}, {21, 4}, {22, 5}, {23, 5}, {24, 8}, {25, 12}, {26, 37}});
// clang-format on
const int16_t* const ChannelCurves[3] = {Channel0Curve.data(), Channel1Curve.data(),
                                         Channel2Curve.data()};

constexpr float ChannelFactor[3] = {1.0321f, 1.0f, 1.1124f};

constexpr int32_t Polynomial[3][9] = {
    {4141, 37726, 11265, -30437, 16066, -41102, 326, -413, 362},
    {1770, -1316, 3480, -2139, 213, -4998, -2381, 3496, -2008},
    {-3838, -24025, -12968, 20144, -12195, 30272, -631, -2025, 822}};

constexpr int32_t OutputMatrix[3][3] = {
    {7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};

// Codes sorted with the index of their first occurrence, for the leaf look-up of every node.
using TCodeIndex = std::vector<std::pair<uint32_t, int32_t>>;

TCodeIndex IndexCodes(const uint32_t (&Codes)[CodeCount]) {
    TCodeIndex index;
    for (int32_t i = 0; i < CodeCount; ++i)
        index.emplace_back(Codes[i], i);
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    return index;
}

// The node built for Code (see build_decoder_codes); its index.
int32_t BuildCodeNode(TVLCameraRawContext& Context, const TCodeIndex& Index, uint32_t Code) {
    if (Context.FreeDecoder >= RawDecoderCount) throw Exception(u": decoder table overflow");
    const int32_t node = Context.FreeDecoder++;
    Context.Decoders[node] = TVLRawDecoder{};
    const auto found = std::lower_bound(Index.begin(), Index.end(), Code,
                                        [](const auto& A, uint32_t B) { return A.first < B; });
    if (Code != 0 && found != Index.end() && found->first == Code) {
        Context.Decoders[node].Leaf = found->second;
        return node;
    }
    const uint32_t length = Code >> 27;
    // The tree ends at 27 bits: a node that long is a leaf of the first difference.
    if (length > 26) return node;
    const uint32_t longer = (length + 1) << 27 | (Code & 0x3FFFFFF) << 1;
    const int32_t zero = BuildCodeNode(Context, Index, longer);
    Context.Decoders[node].Branch[0] = zero;
    Context.Decoders[node].Branch[1] = BuildCodeNode(Context, Index, longer + 1);
    return node;
}

// The coded bits: 32-bit big-endian words read most significant bit first.
struct TX3fBits {
    uint32_t Buffer = 0;
    int32_t Position = -1;

    // Rows start on a fresh word; a row that used its last word whole is followed by one more.
    void StartRow(TVLCameraRawContext& Context) {
        if (Position == 0) get_u32(Context);
        Position = 0;
    }

    int32_t Leaf(TVLCameraRawContext& Context) {
        int32_t node = 0;
        while (Context.Decoders[node].Branch[0] != 0) {
            Position = (Position - 1) & 31;
            if (Position == 31)
                for (int32_t i = 0; i < 4; ++i)
                    Buffer = Buffer << 8 | get_byte(Context);
            node = Context.Decoders[node].Branch[(Buffer >> Position) & 1];
        }
        return Context.Decoders[node].Leaf;
    }
};

// The picture of a Foveon buffer: Height rows of Width cells, samples 0 to 2.
struct TFoveonPicture {
    TVLRawCell* Cells;
    int32_t Width;
    int32_t Height;
    // The load's progress record, whose abort flag and deadline stop every pass between rows.
    const TVLProgressRecord& Progress;

    TVLRawCell* Row(int32_t R) const { return Cells + static_cast<size_t>(R) * Width; }
    bool Stopped() const { return Progress.Aborting(); }
};

template <class T> std::vector<T> WorkBuffer(int64_t Count) {
    try {
        return std::vector<T>(static_cast<size_t>(Count));
    } catch (const std::bad_alloc&) {
        raise_out_of_memory(Routine);
    }
}

// apply_curve for any argument: beyond the curve's ends every argument gives the same value.
int32_t CurveAt(int64_t I, const int16_t* C) {
    return apply_curve(static_cast<int32_t>(std::clamp<int64_t>(I, -C[0] - 1, C[0] + 1)), C);
}

uint16_t StoredSample(int64_t V) {
    return static_cast<uint16_t>(std::clamp<int64_t>(V, 0, 65535));
}

// (A x B) >> 14 of the tone terms. A negative product is shifted as the unsigned 32-bit number
// it is in the camera's arithmetic; a product beyond 32 bits is shifted whole instead of wrapped.
int64_t TermProduct(int64_t A, int64_t B) {
    const int64_t p = A * B;
    return p >= 0 ? p >> 14 : int64_t{static_cast<uint32_t>(p) >> 14};
}

// Tone and colour polynomial of one pixel; Prev holds the samples of the pixel to the left.
void DevelopTone(TVLRawCell& Cell, int32_t (&Prev)[3]) {
    int64_t w[3];
    for (int32_t j = 0; j < 3; ++j) {
        const int64_t q = Cell[j];
        const int64_t d = q - Prev[j];
        Prev[j] = Cell[j];
        w[j] = q + shift_toward_zero((d + d * d / 16384) * 13107, 14);
    }
    int64_t t[9];
    for (int32_t j = 0; j < 3; ++j) {
        t[j] = TermProduct(w[j], w[j]);
        t[j + 6] = TermProduct(w[j], t[j]);
        t[5 - j] = TermProduct(w[(j + 1) % 3], w[(j + 2) % 3]);
    }
    for (int32_t j = 0; j < 3; ++j) {
        int64_t dot = 0;
        for (int32_t i = 0; i < 9; ++i)
            dot += Polynomial[j][i] * t[i];
        // The factor's single-precision value times the integer, exact in double.
        const double v = static_cast<double>(shift_toward_zero(dot, 14) + w[j]) * ChannelFactor[j];
        Cell[j] = static_cast<uint16_t>(std::clamp(v, 0.0, 32000.0));
    }
}

void ApplyTonePolynomial(const TFoveonPicture& P) {
    for (int32_t row = 0; row < P.Height && !P.Stopped(); ++row) {
        TVLRawCell* cells = P.Row(row);
        int32_t prev[3] = {cells[0][0], cells[0][1], cells[0][2]};
        for (int32_t col = 0; col < P.Width; ++col)
            DevelopTone(cells[col], prev);
    }
}

// Row Row of the five-row ring: Width cells of three values.
int32_t* RingRow(std::vector<int32_t>& Ring, int32_t Width, int32_t Row) {
    return &Ring[static_cast<size_t>(Row % 5) * Width * 3];
}

// Each ring row is filled two rows ahead of the row being changed, so every ring value comes
// from the picture as it was before the pass.
template <class FillT, class RowT>
void RunFiveRowPass(const TFoveonPicture& P, FillT Fill, RowT Change) {
    for (int32_t row = 0; row < 4; ++row)
        Fill(row);
    for (int32_t row = 2; row < P.Height - 2 && !P.Stopped(); ++row) {
        Fill(row + 2);
        Change(row);
    }
}

// Sharpens sample 0 against its 5 x 5 binomial blur; samples end within 0 to 10000.
void SharpenChannel0(const TFoveonPicture& P, std::vector<int32_t>& Ring) {
    const int32_t w = P.Width;
    auto fill = [&](int32_t Row) {
        const TVLRawCell* s = P.Row(Row);
        int32_t* h = RingRow(Ring, w, Row);
        for (int32_t c = 2; c < w - 2; ++c)
            h[c * 3] =
                ((s[c - 1][0] + s[c + 1][0]) * 4 + 6 * s[c][0] + s[c - 2][0] + s[c + 2][0] + 8) >>
                4;
    };
    auto change = [&](int32_t Row) {
        const int32_t* h[5];
        for (int32_t k = 0; k < 5; ++k)
            h[k] = RingRow(Ring, w, Row - 2 + k);
        TVLRawCell* cells = P.Row(Row);
        int32_t previous = 0;
        for (int32_t c = 2; c < w - 2; ++c) {
            const int32_t i = c * 3;
            const int32_t v = shift_toward_zero(
                int64_t{h[1][i] + h[3][i]} * 4 + 6 * int64_t{h[2][i]} + h[0][i] + h[4][i] + 8, 4);
            const int32_t z = shift_toward_zero(7 * int64_t{v} + (c == 2 ? v : previous), 3);
            previous = v;
            const int32_t s = cells[c][0];
            cells[c][0] =
                static_cast<uint16_t>(std::clamp(s + shift_toward_zero(s - z, 2), 0, 10000));
        }
    };
    RunFiveRowPass(P, fill, change);
}

// Limits every inner sample to the range of its eight neighbours; the left one counts with
// its value from before this pass.
void ClampToNeighbours(const TFoveonPicture& P) {
    for (int32_t row = 1; row < P.Height - 1 && !P.Stopped(); ++row) {
        const TVLRawCell* above = P.Row(row - 1);
        TVLRawCell* cells = P.Row(row);
        const TVLRawCell* below = P.Row(row + 1);
        TVLRawCell left = cells[0];
        for (int32_t col = 1; col < P.Width - 1; ++col) {
            const TVLRawCell old = cells[col];
            for (int32_t k = 0; k < 3; ++k) {
                const uint16_t around[8] = {left[k],       cells[col + 1][k], above[col - 1][k],
                                            above[col][k], above[col + 1][k], below[col - 1][k],
                                            below[col][k], below[col + 1][k]};
                const auto [lo, hi] = std::minmax_element(std::begin(around), std::end(around));
                cells[col][k] = std::clamp(cells[col][k], *lo, *hi);
            }
            left = old;
        }
    }
}

// Balances every inner pixel against the channel sums of its 5 x 5 neighbourhood.
void BalanceLocally(const TFoveonPicture& P, std::vector<int32_t>& Ring) {
    const int32_t w = P.Width;
    auto fill = [&](int32_t Row) {
        const TVLRawCell* s = P.Row(Row);
        int32_t* sums = RingRow(Ring, w, Row);
        for (int32_t c = 2; c < w - 2; ++c)
            for (int32_t k = 0; k < 3; ++k)
                sums[c * 3 + k] = s[c - 2][k] + s[c - 1][k] + s[c][k] + s[c + 1][k] + s[c + 2][k];
    };
    auto change = [&](int32_t Row) {
        const int32_t* ring[5];
        for (int32_t k = 0; k < 5; ++k)
            ring[k] = RingRow(Ring, w, Row - 2 + k);
        TVLRawCell* cells = P.Row(Row);
        for (int32_t c = 2; c < w - 2; ++c) {
            TVLRawCell& p = cells[c];
            int64_t s[3] = {0, 0, 0};
            for (int32_t k = 0; k < 3; ++k)
                for (const int32_t* r : ring)
                    s[k] += r[c * 3 + k];
            const int64_t u =
                (60 + int64_t{p[0]} + p[1] + p[2]) * 65536 / (1500 + s[0] + s[1] + s[2]);
            int64_t v[3];
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t a = shift_toward_zero(u * s[k], 16);
                const int64_t z = CurveAt(int64_t{a} - p[k], CurveA.data()) + int64_t{p[k]} - 13 -
                                  (k == 1 ? 1 : 0);
                v[k] = z - CurveAt(z, CurveB.data());
            }
            const int32_t m = shift_toward_zero(v[0] + 2 * v[1] + v[2], 2);
            for (int32_t k = 0; k < 3; ++k)
                p[k] = StoredSample(v[k] - CurveAt(v[k] - m, CurveB.data()));
        }
    };
    RunFiveRowPass(P, fill, change);
}

void ApplyOutputMatrix(const TFoveonPicture& P) {
    for (int32_t row = 0; row < P.Height && !P.Stopped(); ++row) {
        TVLRawCell* cells = P.Row(row);
        for (int32_t col = 0; col < P.Width; ++col) {
            TVLRawCell& p = cells[col];
            int32_t v[3];
            for (int32_t j = 0; j < 3; ++j) {
                int64_t sum = 4096;
                for (int32_t k = 0; k < 3; ++k)
                    sum += int64_t{OutputMatrix[j][k]} * p[k];
                v[j] = std::clamp(shift_toward_zero(sum, 13), 0, 24000);
            }
            for (int32_t j = 0; j < 3; ++j)
                p[j] = static_cast<uint16_t>(v[j]);
        }
    }
}

// The quarter grid, Width div 4 by Height div 4 cells of three values: each cell's 4 x 4 block
// sum, smoothed upward from the bottom row.
void BuildQuarterGrid(const TFoveonPicture& P, std::vector<uint16_t>& Grid) {
    const int32_t gw = P.Width / 4;
    const int32_t gh = P.Height / 4;
    for (int32_t gr = gh - 1; gr >= 0 && !P.Stopped(); --gr)
        for (int32_t gc = 0; gc < gw; ++gc)
            for (int32_t k = 0; k < 3; ++k) {
                int64_t sum = 0;
                for (int32_t y = 0; y < 4; ++y)
                    for (int32_t x = 0; x < 4; ++x)
                        sum += P.Row(gr * 4 + y)[gc * 4 + x][k];
                const size_t at = (static_cast<size_t>(gr) * gw + gc) * 3 + k;
                Grid[at] = static_cast<uint16_t>(
                    gr == gh - 1 ? sum >> 4
                                 : shift_toward_zero(
                                       1840 * int64_t{Grid[at + size_t(gw) * 3]} + 141 * sum, 12));
            }
}

// Restores each pixel's chroma toward the smoothed quarter grid.
void RestoreChroma(const TFoveonPicture& P, const std::vector<uint16_t>& Grid,
                   std::vector<int32_t>& Rows) {
    const int32_t width = P.Width & ~3;
    const int32_t height = P.Height & ~3;
    const int32_t gw = P.Width / 4;
    int32_t* r0 = RingRow(Rows, P.Width, 0);
    int32_t* r1 = RingRow(Rows, P.Width, 1);
    int32_t* r2 = RingRow(Rows, P.Width, 2);
    for (int32_t row = 0; row < height && !P.Stopped(); ++row) {
        if (row % 4 == 0) {
            int32_t x[3] = {0, 0, 0};
            const uint16_t* grid = Grid.data() + static_cast<size_t>(row / 4) * gw * 3;
            for (int32_t col = width - 1; col >= 0; --col)
                for (int32_t k = 0; k < 3; ++k) {
                    x[k] = shift_toward_zero(
                        1485 * int64_t{grid[(col / 4) * 3 + k]} + 6707 * int64_t{x[k]}, 13);
                    r0[col * 3 + k] = x[k];
                }
        }
        int32_t x[3] = {0, 0, 0};
        for (int32_t col = 0; col < width; ++col)
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t i = col * 3 + k;
                x[k] = shift_toward_zero(1485 * int64_t{r0[i]} + 6707 * int64_t{x[k]}, 13);
                r1[i] = x[k];
                r2[i] = row == 0
                            ? r1[i]
                            : shift_toward_zero(6707 * int64_t{r2[i]} + 1485 * int64_t{r1[i]}, 13);
            }
        TVLRawCell* cells = P.Row(row);
        for (int32_t col = 0; col < width; ++col) {
            TVLRawCell& p = cells[col];
            const int32_t* g = &r2[col * 3];
            const int64_t r =
                ((60 + int64_t{p[0]} + p[1] + p[2]) << 16) / (60 + int64_t{g[0]} + g[1] + g[2]);
            int32_t f[3];
            for (int32_t k = 0; k < 3; ++k)
                f[k] = CurveAt(int64_t{shift_toward_zero(r * g[k], 16)} - p[k], ChannelCurves[k]);
            const int32_t m = shift_toward_zero(int64_t{f[0]} + f[1] + f[2], 3);
            for (int32_t k = 0; k < 3; ++k)
                p[k] = StoredSample(int64_t{p[k]} + f[k] - m);
        }
    }
}

} // namespace

int32_t apply_curve(int32_t I, const int16_t* Curve) {
    const int32_t n = Curve[0];
    // Odd around 0: apply_curve(-i) = -apply_curve(i), one step beyond the ends too.
    if (I < 0) return I <= -n ? -Curve[n] - 1 : -Curve[1 - I];
    return I >= n ? Curve[n] + 1 : Curve[I + 1];
}

int32_t shift_toward_zero(int64_t A, int32_t S) {
    S = std::clamp(S, 0, 63);
    if (A >= 0) return static_cast<int32_t>(A >> S);
    const uint64_t magnitude = 0 - static_cast<uint64_t>(A);
    return static_cast<int32_t>(0 - (magnitude >> S));
}

void build_decoder_codes(TVLCameraRawContext& Context, const uint32_t (&Codes)[1024],
                         uint32_t Code) {
    BuildCodeNode(Context, IndexCodes(Codes), Code);
}

void foveon_interpolate(TVLCameraRawContext& Context) {
    const int32_t width = Context.Width;
    const int32_t height = Context.Height;
    if (!Context.Image || width <= 0 || height <= 0 ||
        int64_t{width} * height > int64_t{Context.IWidth} * Context.IHeight)
        return;
    const TFoveonPicture picture{Context.Image.get(), width, height, Context.Progress};
    std::vector<int32_t> rows = WorkBuffer<int32_t>(5 * int64_t{width} * 3);
    std::vector<uint16_t> grid = WorkBuffer<uint16_t>(int64_t{width / 4} * (height / 4) * 3);
    ApplyTonePolynomial(picture);
    // The sharpening and the balance need five rows and five columns.
    const bool rings = width >= 5 && height >= 5;
    if (rings) SharpenChannel0(picture, rows);
    ClampToNeighbours(picture);
    if (rings) BalanceLocally(picture, rows);
    ApplyOutputMatrix(picture);
    BuildQuarterGrid(picture, grid);
    RestoreChroma(picture, grid, rows);
}

void x3f_load_raw(TVLCameraRawContext& Context) {
    RawSeek(Context, 260);
    int16_t difference[CodeCount];
    for (int16_t& d : difference)
        d = static_cast<int16_t>(get_u16(Context));
    uint32_t codes[CodeCount];
    for (uint32_t& code : codes)
        code = get_u32(Context);
    reset_decoders(Context);
    build_decoder_codes(Context, codes, 0);
    TX3fBits bits;
    StartRowProgress(Context, Context.RawHeight);
    for (int32_t row = 0; row < Context.RawHeight && !RawRowsDone(Context); ++row) {
        ReportRowProgress(Context, row);
        int16_t predictor[3] = {0, 0, 0};
        bits.StartRow(Context);
        const int64_t irow = int64_t{row} - Context.TopMargin;
        for (int32_t col = 0; col < Context.RawWidth && !RawExhausted(Context); ++col) {
            const int64_t icol = int64_t{col} - Context.LeftMargin;
            const bool inside =
                irow >= 0 && irow < Context.Height && icol >= 0 && icol < Context.Width;
            for (int32_t c = 0; c < 3; ++c) {
                // Predictors wrap at 16 bits; only positive ones are samples.
                // Leaves are code indexes, 0 to 1023.
                predictor[c] = static_cast<int16_t>(predictor[c] + difference[bits.Leaf(Context)]);
                if (inside && predictor[c] > 0)
                    StoreCellSample(Context, irow, icol, c, static_cast<uint32_t>(predictor[c]));
            }
        }
    }
}
