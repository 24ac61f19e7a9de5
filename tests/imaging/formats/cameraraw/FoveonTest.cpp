// Foveon decoding: files coded by make_foveon_fixtures.py's own Huffman encoder decode to their
// samples, damaged and cut files end within the buffers, the development equals the numpy model
// of foveon_model.py (small pictures without the five-row steps and samples far beyond the
// camera's range included), and the code trees, curves and shifts on hand-made cases.
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/formats/cameraraw/VLFoveon.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/imaging/formats/cameraraw/RawTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using raw_test::ReadFile;
using raw_test::TBytes;

// Little-endian 16-bit value K of Bytes.
uint16_t Word(const TBytes& Bytes, size_t K) {
    // Reads bytes 2K and 2K+1, low byte first: bytes {0x34, 0x12} at K = 0 give 0x1234. The
    // expect, in and out fixtures are read through this.
    return static_cast<uint16_t>(Bytes[K * 2] | Bytes[K * 2 + 1] << 8);
}

// A Foveon context over Data as the identification leaves it, with the reader's zeroed buffer of
// Width x Height cells.
struct TFoveon {
    // Context, Source and Stream are held by unique_ptr, and a moved vector keeps its buffer. So
    // the pointers into Stream and Data stay valid when Coded returns a TFoveon by move.
    std::unique_ptr<TVLCameraRawContext> Context = std::make_unique<TVLCameraRawContext>();
    TBytes Data;
    std::unique_ptr<TVLMemStream> Source;
    std::unique_ptr<TVLBufferedReadStream> Stream;

    TFoveon(int32_t Width, int32_t Height, TBytes Bytes = {}) : Data(std::move(Bytes)) {
        TVLCameraRawContext& c = *Context;
        // An empty Data gives a null pointer with length 0, so the stream never points into an
        // empty vector's storage.
        Source = std::make_unique<TVLMemStream>(Data.empty() ? nullptr : Data.data(),
                                                static_cast<int64_t>(Data.size()));
        Stream = std::make_unique<TVLBufferedReadStream>(*Source, 8192, false);
        c.Stream = Stream.get();
        c.Order = 0x4949;
        c.IsFoveon = true;
        // Visible, image and raw sizes all start equal, which means no margins. Coded overrides
        // the raw size and margins afterwards.
        c.Width = c.IWidth = c.RawWidth = Width;
        c.Height = c.IHeight = c.RawHeight = Height;
        // make_unique of an array value-initialises every cell to zero. The tests rely on this for
        // sample 3 and for cells the loader leaves untouched.
        c.Image = std::make_unique<TVLRawCell[]>(static_cast<size_t>(Width) * Height);
    }

    // Indexes row-major with Context->Width, the buffer's width, not RawWidth.
    TVLRawCell& At(int32_t Row, int32_t Col) {
        return Context->Image[static_cast<size_t>(Row) * Context->Width + Col];
    }
};

struct TCodedCase {
    std::string Name;
    int32_t RawWidth = 0, RawHeight = 0, Top = 0, Left = 0, Width = 0, Height = 0;
};

struct TDevelopCase {
    std::string Name;
    int32_t Width = 0, Height = 0;
};

class FoveonFixtures : public raw_test::TFixtureSuite<FoveonFixtures> {
public:
    static constexpr const char* Script = "make_foveon_fixtures.py";
    static constexpr const char* Stem = "foveonfixtures";

protected:
    static std::vector<std::string> Lines(const char* File) {
        std::vector<std::string> lines;
        // A missing file reads as no lines, so the case-count assertions fail instead of the
        // parsers crashing.
        std::ifstream in(*Dir / File);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    static std::vector<TCodedCase> CodedCases() {
        std::vector<TCodedCase> cases;
        for (const std::string& line : Lines("x3f.txt")) {
            std::istringstream fields(line);
            TCodedCase c;
            // Columns follow x3f.txt's order. A short line stops extraction, and the remaining
            // fields keep 0.
            fields >> c.Name >> c.RawWidth >> c.RawHeight >> c.Top >> c.Left >> c.Width >> c.Height;
            cases.push_back(c);
        }
        return cases;
    }

    static std::vector<TDevelopCase> DevelopCases() {
        std::vector<TDevelopCase> cases;
        for (const std::string& line : Lines("develop.txt")) {
            std::istringstream fields(line);
            TDevelopCase c;
            fields >> c.Name >> c.Width >> c.Height;
            cases.push_back(c);
        }
        return cases;
    }

    // The context of a coded case over Bytes.
    static TFoveon Coded(const TCodedCase& Case, TBytes Bytes) {
        // The buffer takes the visible Width x Height, while the raw frame and margins come from
        // the fixture line. This lets them differ as they do in the coded file.
        TFoveon f(Case.Width, Case.Height, std::move(Bytes));
        f.Context->RawWidth = Case.RawWidth;
        f.Context->RawHeight = Case.RawHeight;
        f.Context->TopMargin = Case.Top;
        f.Context->LeftMargin = Case.Left;
        return f;
    }
};

TEST_F(FoveonFixtures, CodedRowsDecodeToTheirSamples) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the Foveon fixtures");
    const std::vector<TCodedCase> cases = CodedCases();
    ASSERT_EQ(cases.size(), 2u);
    for (const TCodedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFoveon f = Coded(c, ReadFile(*Dir / (c.Name + ".x3f")));
        x3f_load_raw(*f.Context);
        // The same free-decoder count is expected after loading each of the two fixture files.
        EXPECT_EQ(f.Context->FreeDecoder, 2047);
        const TBytes expect = ReadFile(*Dir / (c.Name + ".expect"));
        ASSERT_EQ(expect.size(), size_t(c.Width) * c.Height * 3 * 2);
        int32_t wrong = 0, zeros = 0;
        for (int32_t row = 0; row < c.Height; ++row)
            for (int32_t col = 0; col < c.Width; ++col) {
                // Only samples 0 to 2 are compared with the model; sample 3 must stay at the zero
                // it started with.
                EXPECT_EQ(f.At(row, col)[3], 0);
                for (int32_t s = 0; s < 3; ++s) {
                    // The expect file holds three 16-bit samples per cell, row-major. At width 4,
                    // row 1, column 2 sample s is word (1 * 4 + 2) * 3 + s = 18 + s.
                    const uint16_t want = Word(expect, (size_t(row) * c.Width + col) * 3 + s);
                    zeros += want == 0;
                    // Every mismatch is counted, but only the first three are reported.
                    if (f.At(row, col)[s] != want && ++wrong <= 3)
                        ADD_FAILURE() << "cell " << row << "," << col << " sample " << s << ": "
                                      << f.At(row, col)[s] << " instead of " << want;
                }
            }
        EXPECT_EQ(wrong, 0);
        // The encoder's jumps leave predictors at 0 or below: those cells stay 0.
        EXPECT_GT(zeros, 0);
    }
}

// A file cut short, however many rows and columns its header claims, ends; the rows before the
// cut stay.
TEST_F(FoveonFixtures, CutFilesEnd) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the Foveon fixtures");
    const TCodedCase c = CodedCases().at(0);
    const TBytes data = ReadFile(*Dir / (c.Name + ".x3f"));
    TFoveon whole = Coded(c, data);
    x3f_load_raw(*whole.Context);
    // Dropping the last 400 bytes while claiming INT32_MAX raw rows makes the loader run out of
    // data long before its row count. Only the first half of the visible rows is then compared
    // with the whole file.
    TFoveon cut = Coded(c, TBytes(data.begin(), data.end() - 400));
    cut.Context->RawHeight = INT32_MAX;
    x3f_load_raw(*cut.Context);
    for (int32_t row = 0; row < c.Height / 2; ++row)
        for (int32_t col = 0; col < c.Width; ++col)
            ASSERT_EQ(cut.At(row, col), whole.At(row, col)) << row << "," << col;
    // With both raw dimensions at INT32_MAX over 7000 bytes, nothing is asserted. The check is
    // that the call returns.
    TFoveon wide = Coded(c, TBytes(data.begin(), data.begin() + 7000));
    wide.Context->RawHeight = INT32_MAX;
    wide.Context->RawWidth = INT32_MAX;
    x3f_load_raw(*wide.Context);
}

TEST_F(FoveonFixtures, DamagedCodedDataEndsWithinTheBuffers) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the Foveon fixtures");
    const TCodedCase c = CodedCases().at(0);
    // Each damaged copy of the file is loaded into a fresh context. An Exception is allowed only
    // with the decoder-table overflow message.
    FuzzParser(
        ReadFile(*Dir / (c.Name + ".x3f")),
        [&](const uint8_t* Data, int32_t Length) {
            TFoveon f = Coded(c, TBytes(Data, Data + Length));
            try {
                x3f_load_raw(*f.Context);
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), u": decoder table overflow");
            }
        },
        300);
}

TEST_F(FoveonFixtures, DevelopmentMatchesTheModel) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 with numpy");
    const std::vector<TDevelopCase> cases = DevelopCases();
    ASSERT_EQ(cases.size(), 6u);
    for (const TDevelopCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes in = ReadFile(*Dir / (c.Name + ".in"));
        const TBytes out = ReadFile(*Dir / (c.Name + ".out"));
        const size_t cells = size_t(c.Width) * c.Height;
        // Six bytes per cell: three 16-bit samples each way.
        ASSERT_EQ(in.size(), cells * 6);
        ASSERT_EQ(out.size(), cells * 6);
        TFoveon f(c.Width, c.Height);
        for (size_t k = 0; k < cells; ++k)
            for (int32_t s = 0; s < 3; ++s)
                f.Context->Image[k][s] = Word(in, k * 3 + s);
        // Development works in place on Image, which is then compared sample by sample with the
        // model's output.
        foveon_interpolate(*f.Context);
        int32_t wrong = 0;
        for (size_t k = 0; k < cells; ++k)
            for (int32_t s = 0; s < 3; ++s) {
                const uint16_t want = Word(out, k * 3 + s);
                if (f.Context->Image[k][s] != want && ++wrong <= 3)
                    ADD_FAILURE() << "cell " << k / c.Width << "," << k % c.Width << " sample " << s
                                  << ": " << f.Context->Image[k][s] << " instead of " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Tiny and empty pictures develop within their buffers.
TEST(Foveon, DegeneratePictures) {
    // The sizes include single-row and single-column pictures.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {4, 3}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TFoveon f(width, height);
        for (int32_t k = 0; k < width * height; ++k)
            f.Context->Image[k] = {5000, 0, 65535, 0};
        foveon_interpolate(*f.Context);
        for (int32_t k = 0; k < width * height; ++k)
            EXPECT_LE(f.Context->Image[k][0], 24000);
    }
    // A default context has no Image, and developing it must not allocate one.
    TVLCameraRawContext empty;
    foveon_interpolate(empty);
    EXPECT_EQ(empty.Image, nullptr);
}

// The value a code decodes to: its bits walked from the root.
int32_t LeafOf(const TVLCameraRawContext& Context, uint32_t Bits, int32_t Length) {
    // Walks Length bits from the most significant down, starting at node 0 and stopping early at a
    // node whose Branch[0] is 0. For Bits 1 and Length 5 it takes four 0-branches, then a 1. It
    // returns -1 when the bits end at an inner node.
    int32_t node = 0;
    for (int32_t i = Length - 1; i >= 0 && Context.Decoders[node].Branch[0] != 0; --i)
        node = Context.Decoders[node].Branch[(Bits >> i) & 1];
    return Context.Decoders[node].Branch[0] == 0 ? Context.Decoders[node].Leaf : -1;
}

TEST(Foveon, CodeTrees) {
    TVLCameraRawContext c;
    // Codes 1, 01, 001, ... of lengths 1 to 26 for differences 100 to 125, and the 27-bit code
    // 0...01 for difference 9: the all-zero path ends at 27 bits on difference 0.
    uint32_t codes[1024] = {};
    for (uint32_t length = 1; length <= 26; ++length)
        codes[99 + length] = length << 27 | 1;
    codes[9] = 27u << 27 | 1;
    reset_decoders(c);
    build_decoder_codes(c, codes, 0);
    // Expected count: the root, plus a 0- and a 1-child at each of the 27 levels of the all-zero
    // path.
    EXPECT_EQ(c.FreeDecoder, 1 + 2 * 27);
    EXPECT_EQ(LeafOf(c, 1, 1), 100);
    EXPECT_EQ(LeafOf(c, 1, 5), 104);
    EXPECT_EQ(LeafOf(c, 1, 26), 125);
    EXPECT_EQ(LeafOf(c, 1, 27), 9);
    // All 27 bits zero reach the leaf for index 0, which has no entry of its own.
    EXPECT_EQ(LeafOf(c, 0, 27), 0);
    // Sets that leave branches open grow past the table: the loaders' overflow error.
    const uint32_t open[1024] = {0, 0, 0, 1u << 27};
    const uint32_t none[1024] = {};
    for (const auto* set : {&open, &none}) {
        reset_decoders(c);
        try {
            build_decoder_codes(c, *set, 0);
            ADD_FAILURE() << "no overflow raised";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u": decoder table overflow");
        }
    }
}

TEST(Foveon, CurvesAndShifts) {
    // Count 5, values 0 2 3 3 7.
    const int16_t curve[] = {5, 0, 2, 3, 3, 7};
    const struct {
        int32_t I, Value;
    } curveCases[] = {{0, 0},         {1, 2},   {3, 3},   {4, 7},   {5, 8},   {1000, 8},
                      {INT32_MAX, 8}, {-1, -2}, {-4, -7}, {-5, -8}, {-6, -8}, {INT32_MIN, -8}};
    for (const auto& k : curveCases)
        EXPECT_EQ(apply_curve(k.I, curve), k.Value) << k.I;
    // These expect rounding toward zero, not floor: -7 by 1 gives -3 and -1 by 4 gives 0.
    // INT64_MAX by 32 equals INT32_MAX exactly.
    const struct {
        int64_t A;
        int32_t S, Value;
    } shiftCases[] = {{7, 1, 3},
                      {-7, 1, -3},
                      {-1, 4, 0},
                      {-16, 4, -1},
                      {-17, 4, -1},
                      {-5, 0, -5},
                      {int64_t{1} << 40, 10, 1 << 30},
                      {INT64_MIN, 40, -(1 << 23)},
                      {INT64_MAX, 32, INT32_MAX}};
    for (const auto& k : shiftCases)
        EXPECT_EQ(shift_toward_zero(k.A, k.S), k.Value) << k.A << " >> " << k.S;
}

} // namespace
