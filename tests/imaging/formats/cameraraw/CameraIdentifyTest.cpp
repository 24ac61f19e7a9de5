// Camera identification on the files make_identify_fixtures.py builds from raw_containers.py:
// every container kind and each of the camera table's rules leaves the context fields the
// script derived from the rules, or is refused (a DNG file among them); the probes on streams
// shorter than what they read; and every small container, truncated and changed, through the probe
// and the reader without a fault.
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCameraIdentify.h"
#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/formats/cameraraw/VLFoveon.h"
#include "imaging/formats/cameraraw/VLKodakLoaders.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"
#include "imaging/io/VLIOParams.h"
#include "imaging/io/VLInputBounds.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/imaging/formats/cameraraw/RawTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using raw_test::LoaderName;
using raw_test::ReadFile;
using raw_test::TBytes;
using TFields = std::map<std::string, std::string>;

// The identification as the reader runs it: a fresh context over a buffered stream at 0.
struct TIdentify {
    TBytes Data;
    TVLMemStream Source;
    TVLBufferedReadStream Stream;
    std::unique_ptr<TVLCameraRawContext> Context = std::make_unique<TVLCameraRawContext>();
    int32_t Result = 0;

    explicit TIdentify(TBytes Bytes)
        : Data(std::move(Bytes)), Source(Data.data(), static_cast<int64_t>(Data.size())),
          Stream(Source, 8192, false) {
        Context->Stream = &Stream;
        init_bit_state(*Context);
        Result = identify_camera(*Context);
    }
};

const std::pair<const char*, int32_t TVLCameraRawContext::*> IntFields[] = {
    {"Height", &TVLCameraRawContext::Height},       {"Width", &TVLCameraRawContext::Width},
    {"RawHeight", &TVLCameraRawContext::RawHeight}, {"RawWidth", &TVLCameraRawContext::RawWidth},
    {"Top", &TVLCameraRawContext::TopMargin},       {"Left", &TVLCameraRawContext::LeftMargin},
    {"Colors", &TVLCameraRawContext::Colors},       {"Black", &TVLCameraRawContext::Black},
    {"Maximum", &TVLCameraRawContext::Maximum},     {"YMag", &TVLCameraRawContext::YMag}};

const std::pair<const char*, bool TVLCameraRawContext::*> FlagFields[] = {
    {"IsFoveon", &TVLCameraRawContext::IsFoveon}, {"IsCMY", &TVLCameraRawContext::IsCMY}};

void ExpectNearFloat(float Got, double Want, const char* Field) {
    EXPECT_NEAR(Got, Want, 1e-5 * std::max(1.0, std::abs(Want))) << Field;
}

void ExpectFields(const TVLCameraRawContext& C, const TFields& F) {
    EXPECT_EQ(std::string(C.Make), F.at("Make"));
    EXPECT_EQ(std::string(C.Model), F.at("Model"));
    for (const auto& [name, field] : IntFields)
        EXPECT_EQ(C.*field, std::stol(F.at(name))) << name;
    for (const auto& [name, field] : FlagFields)
        EXPECT_EQ(C.*field, F.at(name) == "1") << name;
    EXPECT_EQ(C.Filters, std::stoul(F.at("Filters")));
    EXPECT_EQ(C.DataOffset, std::stoul(F.at("DataOffset")));
    EXPECT_EQ(LoaderName(C.LoadRaw), F.at("Loader"));
    std::istringstream premul(F.at("PreMul"));
    std::string value;
    for (int32_t i = 0; i < 4 && std::getline(premul, value, ','); ++i)
        ExpectNearFloat(C.PreMul[i], std::stod(value), "PreMul");
    ExpectNearFloat(C.CameraRed, std::stod(F.at("CameraRed")), "CameraRed");
    ExpectNearFloat(C.CameraBlue, std::stod(F.at("CameraBlue")), "CameraBlue");
}

class CameraIdentify : public raw_test::TFixtureSuite<CameraIdentify> {
public:
    static constexpr const char* Script = "make_identify_fixtures.py";
    static constexpr const char* Stem = "identify";

protected:
    static std::vector<std::pair<std::string, TFields>> Cases() {
        std::vector<std::pair<std::string, TFields>> cases;
        std::ifstream in(*Dir / "cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string name, field;
            std::getline(fields, name, '\t');
            TFields values;
            while (std::getline(fields, field, '\t')) {
                const size_t eq = field.find('=');
                values[field.substr(0, eq)] = field.substr(eq + 1);
            }
            cases.emplace_back(name, values);
        }
        return cases;
    }
};

// The cases form a table over the camera table: every one of its 65 rules recognises at least
// one file, with the geometry, pattern, levels, multipliers and loader the rule sets.
TEST_F(CameraIdentify, EveryContainerAndRule) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the identification fixtures");
    const auto cases = Cases();
    ASSERT_GE(cases.size(), 40u);
    std::set<int32_t> rules;
    for (const auto& [name, fields] : cases)
        if (fields.count("Rule") != 0) rules.insert(std::stoi(fields.at("Rule")));
    ASSERT_EQ(rules.size(), 65u);
    EXPECT_EQ(*rules.begin(), 1);
    EXPECT_EQ(*rules.rbegin(), 65);
    for (const auto& [name, fields] : cases) {
        SCOPED_TRACE(name);
        const TBytes data = ReadFile(*Dir / (name + ".bin"));
        TIdentify identify(data);
        const bool known = fields.count("Result") == 0;
        ASSERT_EQ(identify.Result, known ? 0 : 1);
        if (known) {
            ExpectFields(*identify.Context, fields);
            // The loader starts at its data.
            EXPECT_EQ(identify.Stream.GetPosition(), identify.Context->DataOffset);
        }
        // The probe agrees on the caller's own stream and puts the position back.
        TBytes copy = data;
        TVLMemStream plain(copy.data(), static_cast<int64_t>(copy.size()));
        EXPECT_EQ(IsCameraRawStream(plain), known);
        EXPECT_EQ(plain.GetPosition(), 0);
    }
}

// Each probe reads a fixed block; a stream shorter than it reads zeros beyond its end.
TEST(CameraIdentifyProbes, ShortStreams) {
    auto probe = [](TBytes Data, auto Probe, const char* Model, uint32_t Compression) {
        TVLMemStream stream(Data.empty() ? nullptr : Data.data(), int64_t(Data.size()));
        TVLCameraRawContext context;
        context.Stream = &stream;
        std::strcpy(context.Model, Model);
        context.TiffCompression = Compression;
        return Probe(context);
    };
    TBytes z2(10, 0);
    EXPECT_FALSE(probe(z2, minolta_z2_probe, "", 0));
    z2[3] = 1;
    EXPECT_TRUE(probe(z2, minolta_z2_probe, "", 0));
    EXPECT_FALSE(probe({}, minolta_z2_probe, "", 0));
    // Zeros past the end are the E990's fill; a short run of matching groups is not an E2100.
    EXPECT_TRUE(probe({}, nikon_e990_probe, "", 0));
    EXPECT_FALSE(probe(TBytes(1200, 0xFF), nikon_e2100_probe, "", 0));
    EXPECT_TRUE(probe(TBytes(12288, 0xFF), nikon_e2100_probe, "", 0));
    // Only the D100 looks at its data; other models are compressed by the tag alone.
    EXPECT_FALSE(probe({}, nikon_packed_is_compressed, "D70", 1));
    EXPECT_TRUE(probe({}, nikon_packed_is_compressed, "D70", 34713));
    EXPECT_FALSE(probe({}, nikon_packed_is_compressed, "D100", 34713));
    TBytes d100(256, 0);
    d100[255] = 9;
    EXPECT_TRUE(probe(d100, nikon_packed_is_compressed, "D100", 34713));
}

// The plausibility bounds of the reader, tightened so that a declared picture the input cannot
// hold is refused at once, then put back.
struct TTightBounds {
    int64_t Floor = LoadLimits.FloorBytes;
    int64_t PerByte = LoadLimits.StoragePerInputByte;
    TTightBounds() {
        LoadLimits.FloorBytes = int64_t{1} << 20;
        LoadLimits.StoragePerInputByte = 64;
    }
    ~TTightBounds() {
        LoadLimits.FloorBytes = Floor;
        LoadLimits.StoragePerInputByte = PerByte;
    }
};

void ReadWhole(const uint8_t* Data, int32_t Length, bool ParamsOnly) {
    TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
    bool aborting = false;
    TVLProgressRecord progress;
    progress.AbortFlag = &aborting;
    TIOParamsVals params;
    TVLBitmap bitmap;
    try {
        ReadCameraRawStream(stream, bitmap, params, progress, ParamsOnly);
    } catch (const Exception&) {
    }
}

TEST_F(CameraIdentify, DamagedContainersEndCleanly) {
    if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3 could not make the identification fixtures");
    TTightBounds bounds;
    std::vector<std::string> names;
    for (const auto& [name, fields] : Cases())
        names.push_back(name + ".bin");
    for (const char* crw : {"plain.crw", "preview.crw", "unknown_preview.crw"})
        if (std::filesystem::exists(*Dir / crw)) names.push_back(crw);
    for (const std::string& name : names) {
        // The headerless size-table files are all zeros but for a few bytes.
        if (std::filesystem::file_size(*Dir / name) > 65536) continue;
        const TBytes sample = ReadFile(*Dir / name);
        SCOPED_TRACE(name);
        FuzzParser(
            sample,
            [](const uint8_t* Data, int32_t Length) {
                TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
                IsCameraRawStream(stream);
                ReadWhole(Data, Length, true);
                ReadWhole(Data, Length, false);
            },
            150);
    }
}

} // namespace
