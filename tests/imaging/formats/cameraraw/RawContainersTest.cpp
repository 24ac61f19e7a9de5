// The container parsers on the files raw_containers.py builds: every context field a parser
// writes must hold the value the script put into the file (or keep a fresh context's value);
// hand-made loops, deep nesting, hostile counts and offsets end cleanly; and a bounded fuzz loop
// runs over each parser.
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/formats/cameraraw/VLRawContainers.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/imaging/formats/cameraraw/RawTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using raw_test::ReadFile;
using raw_test::TBytes;

// A fresh context over Data, read through the reader's buffered stream.
struct TParse {
    std::unique_ptr<TVLCameraRawContext> Context = std::make_unique<TVLCameraRawContext>();
    TBytes Data;
    std::unique_ptr<TVLMemStream> Source;
    std::unique_ptr<TVLBufferedReadStream> Stream;

    // Source points straight into Data's buffer, so Data is filled first and must not be resized
    // while this object lives; an empty buffer gives a null pointer with length 0. Context->Stream
    // is a raw pointer to the Stream owned here.
    explicit TParse(TBytes Bytes) : Data(std::move(Bytes)) {
        Source = std::make_unique<TVLMemStream>(Data.empty() ? nullptr : Data.data(),
                                                static_cast<int64_t>(Data.size()));
        Stream = std::make_unique<TVLBufferedReadStream>(*Source, 8192, false);
        Context->Stream = Stream.get();
    }

    // Runs Parser ("tiff BASE", "ciff", "rollei", "foveon") as the identification calls it.
    void Run(const std::string& Parser) {
        TVLCameraRawContext& c = *Context;
        // The first word picks the parser. For "tiff" the second word is the base offset and stays
        // 0 if it is missing, so "tiff 0" parses from the file's start.
        std::istringstream words(Parser);
        std::string kind;
        words >> kind;
        if (kind == "tiff") {
            int64_t base = 0;
            words >> base;
            parse_tiff_ifds(c, base);
        } else if (kind == "ciff") {
            // The first two bytes are the byte-order mark ("II" or "MM"). Both bytes are equal, so
            // get_u16 reads it correctly whatever Order held. The next four bytes give the header
            // length, and the heap runs from there to the stream's end: a 26-byte header in a
            // 1000-byte file gives a 974-byte heap at offset 26.
            RawSeek(c, 0);
            c.Order = get_u16(c);
            const int64_t headerLength = get_u32(c);
            parse_ciff_heap(c, headerLength, RawStreamSize(c) - headerLength);
        } else if (kind == "rollei") {
            parse_rollei_header(c);
        } else if (kind == "foveon") {
            parse_foveon(c);
        } else {
            ADD_FAILURE() << "unknown parser " << Parser;
        }
    }
};

// One line of cases.txt: name, parser and the expected fields.
struct TCase {
    std::string Name, Parser;
    std::map<std::string, std::string> Fields;
};

using TIntegerField = int64_t (*)(const TVLCameraRawContext&);

// Maps each integer key of cases.txt to a getter. The lambdas capture nothing, so they convert to
// plain function pointers, and the static table is built on first use.
const std::map<std::string, TIntegerField>& IntegerFields() {
    using C = const TVLCameraRawContext&;
    static const std::map<std::string, TIntegerField> table = {
        {"Order", [](C c) -> int64_t { return c.Order; }},
        {"DataOffset", [](C c) -> int64_t { return c.DataOffset; }},
        {"CurveOffset", [](C c) -> int64_t { return c.CurveOffset; }},
        {"CurveLength", [](C c) -> int64_t { return c.CurveLength; }},
        {"TiffCompression", [](C c) -> int64_t { return c.TiffCompression; }},
        {"KodakCompression", [](C c) -> int64_t { return c.KodakCompression; }},
        {"RawWidth", [](C c) -> int64_t { return c.RawWidth; }},
        {"RawHeight", [](C c) -> int64_t { return c.RawHeight; }}};
    return table;
}

// Pointers to the 64-character name arrays, so one loop reads every name field.
const std::map<std::string, char (TVLCameraRawContext::*)[64]>& NameFields() {
    static const std::map<std::string, char(TVLCameraRawContext::*)[64]> table = {
        {"Make", &TVLCameraRawContext::Make},
        {"Model", &TVLCameraRawContext::Model},
        {"Model2", &TVLCameraRawContext::Model2}};
    return table;
}

// Joins White row by row with commas, so a fresh context compares against ZeroWhiteText's 64
// zeros.
std::string WhiteText(const TVLCameraRawContext& Context) {
    std::string text;
    for (const auto& row : Context.White)
        for (uint16_t v : row)
            text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

std::string ZeroWhiteText() {
    std::string text = "0";
    for (int32_t i = 1; i < 64; ++i)
        text += ",0";
    return text;
}

// The decoding trees equal those build_crw_trees makes of table set Set.
void ExpectTrees(const TVLCameraRawContext& Context, uint32_t Set) {
    // The reference context is built by build_crw_trees alone, so it holds only what the table set
    // makes.
    auto reference = std::make_unique<TVLCameraRawContext>();
    build_crw_trees(*reference, Set);
    EXPECT_EQ(Context.FreeDecoder, reference->FreeDecoder);
    EXPECT_EQ(Context.SecondDecoder, reference->SecondDecoder);
    for (int32_t i = 0; i < RawDecoderCount; ++i) {
        const TVLRawDecoder& a = Context.Decoders[i];
        const TVLRawDecoder& b = reference->Decoders[i];
        // Stops at the first differing node, giving at most one failure per case instead of one
        // per node.
        if (a.Branch[0] != b.Branch[0] || a.Branch[1] != b.Branch[1] || a.Leaf != b.Leaf) {
            ADD_FAILURE() << "decoder node " << i << " differs";
            return;
        }
    }
}

// Every field the parsers write: the expected value, or with Partial unset a fresh context's.
void ExpectFields(const TVLCameraRawContext& Context, const TCase& Case) {
    // Without a "Partial" key, every field not named in the line must keep a fresh context's
    // value: Order 0x4949, zero integers, empty names, 0.0 colours, 64 zero whites and FreeDecoder
    // 0. With the key, only the named fields are checked.
    const bool all = Case.Fields.count("Partial") == 0;
    const auto want = [&](const std::string& Field) -> const std::string* {
        const auto it = Case.Fields.find(Field);
        return it == Case.Fields.end() ? nullptr : &it->second;
    };
    for (const auto& [name, get] : IntegerFields()) {
        const std::string* value = want(name);
        if (value == nullptr && !all) continue;
        const int64_t fresh = name == "Order" ? 0x4949 : 0;
        EXPECT_EQ(get(Context), value ? std::stoll(*value) : fresh) << name;
    }
    for (const auto& [name, field] : NameFields()) {
        const char* text = Context.*field;
        const size_t length = strnlen(text, 64);
        // The termination check comes before the Partial skip, so every name is checked in every
        // case. Being an ASSERT, it ends ExpectFields at once.
        ASSERT_LT(length, 64u) << name << " is not terminated";
        const std::string* value = want(name);
        if (value == nullptr && !all) continue;
        EXPECT_EQ(std::string(text, length), value ? *value : "") << name;
    }
    for (const auto& [name, field] : {std::pair{"CameraRed", &TVLCameraRawContext::CameraRed},
                                      std::pair{"CameraBlue", &TVLCameraRawContext::CameraBlue}}) {
        const std::string* value = want(name);
        if (value == nullptr && !all) continue;
        EXPECT_FLOAT_EQ(Context.*field, value ? std::stof(*value) : 0.0f) << name;
    }
    const std::string* white = want("White");
    if (white != nullptr || all) {
        EXPECT_EQ(WhiteText(Context), white ? *white : ZeroWhiteText());
    }
    const std::string* trees = want("Trees");
    // Trees are compared only when the line names a table set; otherwise a full check just
    // requires that no node was taken.
    if (trees != nullptr) {
        ExpectTrees(Context, static_cast<uint32_t>(std::stoul(*trees)));
    } else if (all) {
        EXPECT_EQ(Context.FreeDecoder, 0);
    }
}

class RawContainers : public raw_test::TFixtureSuite<RawContainers> {
public:
    static constexpr const char* Script = "raw_containers.py";
    static constexpr const char* Stem = "rawcontainers";

protected:
    static std::vector<TCase> Cases() {
        std::vector<TCase> cases;
        // Each line holds tab-separated fields: the name, the parser, then key=value items. An
        // item without '=' makes find return npos, so substr(0, npos) takes the whole item as the
        // key, and npos + 1 wraps to 0, so the value is the whole item too ("Partial" maps to
        // "Partial").
        std::ifstream in(*Dir / "cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            TCase c;
            std::getline(fields, c.Name, '\t');
            std::getline(fields, c.Parser, '\t');
            for (std::string item; std::getline(fields, item, '\t');) {
                const size_t equals = item.find('=');
                c.Fields[item.substr(0, equals)] = item.substr(equals + 1);
            }
            cases.push_back(c);
        }
        return cases;
    }

    static TBytes Sample(const std::string& Name) { return ReadFile(*Dir / (Name + ".bin")); }
};

TEST_F(RawContainers, EveryCaseGivesItsFields) {
    // Made is false when python3 or the script failed in SetUpTestSuite, leaving no files to read.
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the container cases");
    const std::vector<TCase> cases = Cases();
    // The lower bound keeps a script that wrote few or no lines from passing with nothing checked.
    ASSERT_GE(cases.size(), 60u);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TParse parse(Sample(c.Name));
        parse.Run(c.Parser);
        ExpectFields(*parse.Context, c);
    }
}

// Truncated, changed and random bytes around a rich sample of each parser end cleanly, with
// every name terminated.
TEST_F(RawContainers, DamagedContainersEndCleanly) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the container cases");
    const std::pair<const char*, const char*> samples[] = {{"nikon_d100", "tiff 0"},
                                                           {"olympus_cut_and_round", "tiff 0"},
                                                           {"tiff_chain_subifds", "tiff 0"},
                                                           {"ciff_white_block_10", "ciff"},
                                                           {"ciff_nested_MM", "ciff"},
                                                           {"rollei", "rollei"},
                                                           {"foveon", "foveon"}};
    for (const auto& [name, sampleParser] : samples) {
        SCOPED_TRACE(name);
        // A named reference is needed because a structured binding cannot be captured by a lambda
        // before C++20.
        const auto& parser = sampleParser;
        FuzzParser(
            Sample(name),
            [&](const uint8_t* Data, int32_t Length) {
                // Every damaged buffer gets a fresh context and stream, so no state passes from
                // one round to the next.
                TParse parse(TBytes(Data, Data + Length));
                parse.Run(parser);
                for (const char* text :
                     {parse.Context->Make, parse.Context->Model, parse.Context->Model2})
                    ASSERT_LT(strnlen(text, 64), 64u);
            },
            1500);
    }
}

} // namespace
