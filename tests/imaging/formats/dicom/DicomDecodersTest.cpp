// The DICOM lossless JPEG and run-length decoders: every lossless and run-length frame that
// make_dicom_fixtures.py makes must decode to the samples the DICOM toolkit decodes (or, for
// restart intervals the toolkit refuses, to the encoded picture); hand-made streams for the
// limits; damaged data must end within the buffers.
#include "imaging/formats/dicom/VLDicomDecoders.h"

#include "imaging/core/VLStreams.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

const char* const Python = "/usr/bin/python3";
// Transfer syntax values that Cases matches against the Syntax column of cases.txt to choose which
// fixtures a test runs.
const std::string LosslessSv1 = "1.2.840.10008.1.2.4.70";
const std::string Lossless = "1.2.840.10008.1.2.4.57";
const std::string RunLength = "1.2.840.10008.1.2.5";

// One line of cases.txt.
struct TDicomCase {
    // Filled column by column, in this order, by Cases. Ref and Frag are file names under Dir: the
    // reference samples and the frame's encoded bytes.
    std::string Name, Syntax, Photometric, Ref, Frag;
    int32_t Rows = 0, Cols = 0, Samples = 0, Allocated = 0, Stored = 0, Signed = 0, Planar = 0,
            Frames = 0, Frame = 0;

    // Computed in 64 bits so that large pictures do not overflow int32. For example, 2 rows, 4
    // columns and 3 samples give 24.
    int64_t Count() const { return int64_t(Rows) * Cols * Samples; }
};

// If the file is missing or cannot be opened, the iterators see an empty stream and the result is
// an empty vector.
TBytes ReadFile(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reference samples as integers, masked to the bits stored.
std::vector<int32_t> ReferenceSamples(const TDicomCase& Case, const TBytes& Ref) {
    // Ref must hold Count bytes when Allocated is 8, else 2 * Count little-endian bytes. Nothing
    // here checks that.
    std::vector<int32_t> samples(size_t(Case.Count()));
    // With Stored 12, mask is 0xFFF, so a stored word 0xFFFE becomes 0xFFE. Bits above the stored
    // ones, such as sign bits, never take part in a comparison.
    const int32_t mask = (1 << Case.Stored) - 1;
    // For 16 bits allocated, bytes 0x34, 0x12 give 0x1234 before masking. For 8 bits allocated,
    // each byte is one sample.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (Case.Allocated == 8 ? Ref[i] : Ref[2 * i] | Ref[2 * i + 1] << 8) & mask;
    return samples;
}

struct TDecoded {
    // Holds DecodeLosslessJPEG's return value. Samples is filled whatever that value is.
    bool Ok = false;
    std::vector<int32_t> Samples;
};

// The precision in the lossless frame header of Bytes (0 when there is none).
int32_t FramePrecision(const TBytes& Bytes) {
    // The precision byte comes 4 bytes after the start of the first 0xFF 0xC3 pair: 2 marker bytes
    // and 2 length bytes. The i + 4 bound keeps that read inside Bytes. A stream without this pair
    // returns 0 and so decodes into words.
    for (size_t i = 0; i + 4 < Bytes.size(); ++i)
        if (Bytes[i] == 0xFF && Bytes[i + 1] == 0xC3) return Bytes[i + 4];
    return 0;
}

// Decodes Bytes into the buffer its precision needs: bytes for precision 8, else words. (The
// toolkit codes 8 bits stored in 16 allocated with precision 16.)
TDecoded DecodeLossless(const TBytes& Bytes, int64_t Count) {
    // The stream takes a non-const pointer, so it reads a copy. The decoder is told the whole
    // copy's length as the data size.
    TBytes copy = Bytes;
    TVLMemStream stream(copy.data(), int64_t(copy.size()));
    TDecoded result;
    if (FramePrecision(Bytes) == 8) {
        // Samples start at 0xAB (0xABAB for words), so any sample the decoder never writes stands
        // out from a decoded 0.
        TBytes out(size_t(Count), 0xAB);
        // Exactly one of the two output pointers is non-null; the byte buffer goes third and the
        // word buffer second.
        result.Ok = DecodeLosslessJPEG(stream, nullptr, out.data(), int64_t(copy.size()), Count);
        result.Samples.assign(out.begin(), out.end());
    } else {
        std::vector<uint16_t> out(size_t(Count), 0xABAB);
        result.Ok = DecodeLosslessJPEG(stream, out.data(), nullptr, int64_t(copy.size()), Count);
        result.Samples.assign(out.begin(), out.end());
    }
    return result;
}

// Decodes the RLE frame Bytes as the reader lays its segments: one per byte of a sample, most
// significant first, and one per colour; pixels get their samples consecutive.
std::vector<int32_t> DecodeRunLengthFrame(const TDicomCase& Case, const TBytes& Bytes) {
    const int64_t pixels = int64_t(Case.Rows) * Case.Cols;
    // One segment per byte of each sample. RGB at 8 bits gives 3 segments; grey at 16 bits gives
    // 2.
    const int32_t segments = Case.Samples * Case.Allocated / 8;
    std::vector<int32_t> samples(size_t(Case.Count()), 0);
    TBytes copy = Bytes;
    TVLMemStream stream(copy.data(), int64_t(copy.size()));
    for (int32_t s = 0; s < segments; ++s) {
        // The header starts with a 4-byte count, then one little-endian 4-byte offset per segment,
        // so segment s's offset sits at 4 + 4 * s.
        const size_t at = 4 + 4 * size_t(s);
        stream.SetPosition(copy[at] | copy[at + 1] << 8 | copy[at + 2] << 16 | copy[at + 3] << 24);
        TBytes plane(static_cast<size_t>(pixels));
        // Each segment must produce exactly one byte per pixel, no more and no fewer.
        EXPECT_EQ(DecodeDICOMRLE(stream, plane.data(), pixels), pixels) << "segment " << s;
        // At 8 bits, segment s is colour s, unshifted. At 16 bits everything goes to sample 0:
        // segment 0 shifted by 8 is the high byte and segment 1 shifted by 0 is the low byte.
        const int32_t sample = Case.Allocated == 8 ? s : 0;
        const int32_t shift = Case.Allocated == 8 ? 0 : 8 * (1 - s);
        for (int64_t p = 0; p < pixels; ++p)
            samples[size_t(p * Case.Samples + sample)] |= plane[size_t(p)] << shift;
    }
    // Masking to the stored bits here, as ReferenceSamples does, lets the two vectors be compared
    // whole.
    const int32_t mask = (1 << Case.Stored) - 1;
    for (int32_t& v : samples)
        v &= mask;
    return samples;
}

class DicomDecoders : public testing::Test {
protected:
    // The script runs once per suite, with its output discarded. Made is true only on exit status
    // 0, and each test skips when it is false.
    static void SetUpTestSuite() {
        Dir = new std::filesystem::path(UniqueTempPath("dicomfixtures"));
        Made = std::system((std::string(Python) + " '" + TestsDir +
                            "/imaging/formats/dicom/make_dicom_fixtures.py' '" + Dir->string() +
                            "' >/dev/null 2>&1")
                               .c_str()) == 0;
    }
    static void TearDownTestSuite() {
        // Removes the fixture folder even when the script failed. Dir must have been set by
        // SetUpTestSuite.
        std::filesystem::remove_all(*Dir);
        delete Dir;
    }

    // Reads cases.txt line by line and keeps only rows whose Syntax is one of Syntaxes. A missing
    // file gives no cases.
    static std::vector<TDicomCase> Cases(const std::vector<std::string>& Syntaxes) {
        std::vector<TDicomCase> cases;
        std::ifstream in(*Dir / "cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            TDicomCase c;
            fields >> c.Name >> c.Syntax >> c.Rows >> c.Cols >> c.Samples >> c.Allocated >>
                c.Stored >> c.Signed >> c.Photometric >> c.Planar >> c.Frames >> c.Frame >> c.Ref >>
                c.Frag;
            if (std::find(Syntaxes.begin(), Syntaxes.end(), c.Syntax) != Syntaxes.end())
                cases.push_back(c);
        }
        return cases;
    }
    // Name is relative to Dir. A missing file yields an empty vector.
    static TBytes Fixture(const std::string& Name) { return ReadFile(*Dir / Name); }

    static std::filesystem::path* Dir;
    static bool Made;
};

std::filesystem::path* DicomDecoders::Dir = nullptr;
bool DicomDecoders::Made = false;

// Predictors 1-7, point transforms, 8 and 16 bits, signed 12 bits, three components, fragments,
// frames, and restart intervals of one row, several rows, less than a row and across rows.
TEST_F(DicomDecoders, LosslessFramesEqualTheReference) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3, pydicom or the DICOM toolkit missing");
    const std::vector<TDicomCase> cases = Cases({Lossless, LosslessSv1});
    // The lower bound stops a short or empty cases.txt from passing with nothing compared.
    ASSERT_GE(cases.size(), 40u);
    for (const TDicomCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TDecoded decoded = DecodeLossless(Fixture(c.Frag), c.Count());
        ASSERT_TRUE(decoded.Ok);
        const std::vector<int32_t> want = ReferenceSamples(c, Fixture(c.Ref));
        // Decoded samples are masked too, so only the stored bits are compared with the masked
        // reference.
        const int32_t mask = (1 << c.Stored) - 1;
        // Every mismatch is counted, but only the first three get a failure line of their own.
        int32_t wrong = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if ((decoded.Samples[i] & mask) != want[i] && ++wrong <= 3)
                ADD_FAILURE() << "sample " << i << ": " << decoded.Samples[i] << " instead of "
                              << want[i];
        EXPECT_EQ(wrong, 0);
    }
}

// Data cut inside the scan decodes what is there (point transform undone) and leaves the rest 0.
TEST_F(DicomDecoders, LosslessDataEndingEarlyLeavesZeros) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3, pydicom or the DICOM toolkit missing");
    for (const std::string name : {"jpll16_sv4", "jpll16_pt3", "rst_rgb_short"}) {
        SCOPED_TRACE(name);
        // Looks the case up by name. An unknown name returns a default case with an empty Name,
        // which the next assertion rejects.
        const TDicomCase c = [&] {
            for (const TDicomCase& k : Cases({Lossless}))
                if (k.Name == name) return k;
            return TDicomCase{};
        }();
        ASSERT_EQ(c.Name, name);
        TBytes bytes = Fixture(c.Frag);
        // Keeps the first two thirds of the bytes. This cuts inside the scan and drops the end
        // marker.
        bytes.resize(bytes.size() * 2 / 3);
        const TDecoded decoded = DecodeLossless(bytes, c.Count());
        ASSERT_TRUE(decoded.Ok);
        const std::vector<int32_t> want = ReferenceSamples(c, Fixture(c.Ref));
        // The first row must match the reference and the last row must be all zero. The call must
        // still report success.
        const size_t row = size_t(c.Cols) * c.Samples;
        EXPECT_EQ(std::vector<int32_t>(decoded.Samples.begin(), decoded.Samples.begin() + row),
                  std::vector<int32_t>(want.begin(), want.begin() + row));
        EXPECT_EQ(std::vector<int32_t>(decoded.Samples.end() - row, decoded.Samples.end()),
                  std::vector<int32_t>(row, 0));
    }
}

// 8 bits, 16 bits in high and low byte segments, signed 12 bits, RGB in three segments.
TEST_F(DicomDecoders, RunLengthFramesEqualTheToolkit) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3, pydicom or the DICOM toolkit missing");
    const std::vector<TDicomCase> cases = Cases({RunLength});
    // At least five run-length cases, so that the loop cannot pass with nothing compared.
    ASSERT_GE(cases.size(), 5u);
    for (const TDicomCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DecodeRunLengthFrame(c, Fixture(c.Frag)), ReferenceSamples(c, Fixture(c.Ref)));
    }
}

TEST_F(DicomDecoders, DamagedDataEndsWithinTheBuffers) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3, pydicom or the DICOM toolkit missing");
    for (const TDicomCase& c : Cases({Lossless, LosslessSv1, RunLength})) {
        // Only these four fixtures are fuzzed, which bounds the test's run time.
        if (c.Name != "jpll16_sv7" && c.Name != "rst_rgb_short" && c.Name != "rst_short8" &&
            c.Name != "rle_native16")
            continue;
        SCOPED_TRACE(c.Name);
        const bool runLength = c.Syntax == RunLength;
        // Picks the byte or word buffer by the same rule as DecodeLossless.
        const bool bytes = FramePrecision(Fixture(c.Frag)) == 8;
        FuzzParser(
            Fixture(c.Frag),
            [&](const uint8_t* Data, int32_t Length) {
                TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
                if (runLength) {
                    // Skips the 64-byte run-length header and decodes whatever follows it as one
                    // segment.
                    stream.SetPosition(64);
                    TBytes plane(size_t(c.Rows) * c.Cols);
                    // Whatever the data, the count written must not exceed the plane's size.
                    EXPECT_LE(DecodeDICOMRLE(stream, plane.data(), int64_t(plane.size())),
                              int64_t(plane.size()));
                } else if (bytes) {
                    TBytes out(size_t(c.Count()));
                    // The return value is ignored. The call only has to stay within out and the
                    // input.
                    DecodeLosslessJPEG(stream, nullptr, out.data(), Length, c.Count());
                } else {
                    std::vector<uint16_t> out(size_t(c.Count()));
                    DecodeLosslessJPEG(stream, out.data(), nullptr, Length, c.Count());
                }
            },
            1500);
    }
}

// A small lossless stream put together field by field: one table of category 0 with a 1-bit
// code, so that every sample of the 4 x 2 picture is its prediction.
struct TStreamParts {
    // 0xC3 is the lossless frame marker; 0xC0 in the limits makes a baseline frame instead.
    uint8_t Frame = 0xC3;
    uint8_t Precision = 8;
    uint16_t Lines = 2, Columns = 4;
    uint8_t Components = 1;
    // Table class 0, destination 0: the DC-class table that the scan selects with ScanTable 0.
    uint8_t TableClassAndDestination = 0x00;
    // One code of length 1, whose symbol category 0 decodes every sample as a difference of 0.
    TBytes Counts = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    TBytes Symbols = {0};
    uint8_t ScanTable = 0x00;
    // When false, the scan header and its entropy-coded bytes are left out.
    bool Scan = true;

    TBytes Bytes() const {
        TBytes out = {0xFF, 0xD8};
        auto segment = [&](uint8_t Code, const TBytes& Body) {
            // A segment's length field counts its own two bytes, hence the + 2.
            const size_t length = Body.size() + 2;
            out.insert(out.end(), {0xFF, Code, uint8_t(length >> 8), uint8_t(length)});
            out.insert(out.end(), Body.begin(), Body.end());
        };
        TBytes frame = {Precision,        uint8_t(Lines >> 8),
                        uint8_t(Lines),   uint8_t(Columns >> 8),
                        uint8_t(Columns), Components};
        for (uint8_t k = 1; k <= Components; ++k)
            frame.insert(frame.end(), {k, 0x11, 0});
        segment(Frame, frame);
        TBytes table = {TableClassAndDestination};
        table.insert(table.end(), Counts.begin(), Counts.end());
        table.insert(table.end(), Symbols.begin(), Symbols.end());
        segment(0xC4, table);
        if (Scan) {
            TBytes scan = {Components};
            for (uint8_t k = 1; k <= Components; ++k)
                scan.insert(scan.end(), {k, uint8_t(ScanTable << 4)});
            // Predictor 1, end 0, and point transform 0.
            scan.insert(scan.end(), {1, 0, 0});
            segment(0xDA, scan);
            // Twenty-four zero bits, each the 1-bit code of a zero difference: more than the 8
            // samples need.
            out.insert(out.end(), {0x00, 0x00, 0x00});
        }
        out.insert(out.end(), {0xFF, 0xD9});
        return out;
    }
};

// SizeCut > 0 passes a size of 31. ExtraSamples is added to the 8 samples requested. Words picks
// the word buffer, and Ok is the expected return value.
struct TLosslessLimit {
    const char* Name;
    TStreamParts Parts;
    int64_t SizeCut = 0;
    int64_t ExtraSamples = 0;
    bool Words = false;
    bool Ok = false;
    // The value every sample has after the call (0xAB: untouched).
    int32_t Sample = 0xAB;
};

// Takes a function pointer, so the table can pass capture-less lambdas that change one default.
TStreamParts With(void (*Change)(TStreamParts&)) {
    TStreamParts parts;
    Change(parts);
    return parts;
}

TEST(DicomLosslessLimits, MalformedOrMismatchedStreamsFail) {
    // With precision 8 and point transform 0, the first prediction is 2^(8-1) = 128; with
    // precision 12 it is 2048. A zero difference therefore fills every sample with that value. For
    // "frame smaller than the buffer", 8 + 1 = 9 samples are requested; for "no lines", 8 - 8 = 0.
    const std::vector<TLosslessLimit> limits = {
        {"valid: every sample is the first prediction", {}, 0, 0, false, true, 128},
        {"valid 12 bits in words", With([](TStreamParts& p) { p.Precision = 12; }), 0, 0, true,
         true, 2048},
        {"fewer than 32 bytes", {}, 100, 0, false, false},
        {"no start of scan", With([](TStreamParts& p) { p.Scan = false; })},
        {"table of 18 codes", With([](TStreamParts& p) {
             p.Counts = {0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             p.Symbols = TBytes(18, 1);
         })},
        {"symbol 17", With([](TStreamParts& p) { p.Symbols = {17}; })},
        {"more codes than a length holds", With([](TStreamParts& p) {
             p.Counts = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             p.Symbols = {0, 1, 2};
         })},
        {"table destination 4", With([](TStreamParts& p) { p.TableClassAndDestination = 4; })},
        {"scan selects an undefined table", With([](TStreamParts& p) { p.ScanTable = 1; })},
        {"five components", With([](TStreamParts& p) { p.Components = 5; })},
        {"frame smaller than the buffer", {}, 0, 1},
        {"frame larger than the buffer", {}, 0, -1},
        {"precision 8 with words only", {}, 0, 0, true},
        {"precision 12 with bytes only", With([](TStreamParts& p) { p.Precision = 12; })},
        {"precision 17", With([](TStreamParts& p) { p.Precision = 17; }), 0, 0, true},
        {"precision 1", With([](TStreamParts& p) { p.Precision = 1; }), 0, 0, true},
        {"no lines", With([](TStreamParts& p) { p.Lines = 0; }), 0, -8},
        {"baseline frame: success, output untouched", With([](TStreamParts& p) { p.Frame = 0xC0; }),
         0, 0, false, true},
    };
    for (const TLosslessLimit& limit : limits) {
        SCOPED_TRACE(limit.Name);
        TBytes bytes = limit.Parts.Bytes();
        // A size of 31, although the stream holds more bytes.
        const int64_t size = limit.SizeCut > 0 ? 31 : int64_t(bytes.size());
        const int64_t samples = 8 + limit.ExtraSamples;
        TVLMemStream stream(bytes.data(), int64_t(bytes.size()));
        // Words also start at 0xAB, not 0xABAB, so one Sample value describes untouched output in
        // either buffer.
        std::vector<uint16_t> words(8, 0xAB);
        TBytes octets(8, 0xAB);
        const bool ok = limit.Words
                            ? DecodeLosslessJPEG(stream, words.data(), nullptr, size, samples)
                            : DecodeLosslessJPEG(stream, nullptr, octets.data(), size, samples);
        EXPECT_EQ(ok, limit.Ok);
        const std::vector<int32_t> got = limit.Words
                                             ? std::vector<int32_t>(words.begin(), words.end())
                                             : std::vector<int32_t>(octets.begin(), octets.end());
        // All 8 entries must equal Sample: 0xAB where the call wrote nothing.
        EXPECT_EQ(got, std::vector<int32_t>(8, limit.Sample));
    }
}

// Count is the number of bytes requested. Made is the bytes expected to be written, and its size
// is the expected return value. Position is the stream position after the call.
struct TRunLengthLimit {
    const char* Name;
    TBytes Data;
    int64_t Count;
    TBytes Made;
    int64_t Position;
};

// Dest has guard bytes after Count that must stay untouched.
TEST(DicomRunLengthLimits, PacketsStopAtCountAndAtTheEnd) {
    // 0x01 is a literal of 2 bytes (7, 8) and 0xFE (-2) a run of 3 copies of 9, so 5 bytes are
    // written and all 5 are read. In "run cut at Count", 0xFB (-5) would give 6 copies, but only 4
    // are written and the stream stops at 2. In "literal cut at Count", a literal of 5 stops after
    // 3 bytes, at position 4.
    const std::vector<TRunLengthLimit> limits = {
        {"literal and run", {0x01, 7, 8, 0xFE, 9}, 5, {7, 8, 9, 9, 9}, 5},
        {"-128 is a no-op", {0x80, 0x01, 'a', 'b', 0x80}, 2, {'a', 'b'}, 4},
        {"literal cut at Count", {0x04, 1, 2, 3, 4, 5, 0x00, 6}, 3, {1, 2, 3}, 4},
        {"run cut at Count", {0xFB, 9, 0x00, 6}, 4, {9, 9, 9, 9}, 2},
        {"stream ends inside a literal", {0x05, 1, 2}, 10, {1, 2}, 3},
        {"stream ends before a run's value", {0x00, 5, 0xFE}, 10, {5}, 3},
        {"empty stream", {}, 4, {}, 0},
        {"Count 0 reads nothing", {0x00, 5}, 0, {}, 0},
    };
    for (const TRunLengthLimit& limit : limits) {
        SCOPED_TRACE(limit.Name);
        TBytes data = limit.Data;
        // An empty input is given as a null pointer with length 0.
        TVLMemStream stream(data.empty() ? nullptr : data.data(), int64_t(data.size()));
        // Eight 0xEE guard bytes follow Count, and they must survive the call.
        TBytes dest(size_t(limit.Count) + 8, 0xEE);
        EXPECT_EQ(DecodeDICOMRLE(stream, dest.data(), limit.Count), int64_t(limit.Made.size()));
        EXPECT_EQ(TBytes(dest.begin(), dest.begin() + limit.Made.size()), limit.Made);
        EXPECT_EQ(TBytes(dest.begin() + limit.Made.size(), dest.end()),
                  TBytes(dest.size() - limit.Made.size(), 0xEE));
        // The position shows exactly how many input bytes the decoder consumed before stopping.
        EXPECT_EQ(stream.GetPosition(), limit.Position);
    }
}

} // namespace
