// Helpers of the camera raw tests: the loaders by the names the fixture scripts write, file
// bytes, and the fixture scripts run into a test suite's own folder.
#pragma once

#include "imaging/formats/cameraraw/VLCameraRaw.h"
#include "imaging/formats/cameraraw/VLFoveon.h"
#include "imaging/formats/cameraraw/VLKodakLoaders.h"
#include "imaging/formats/cameraraw/VLRawLoaders.h"
#include "tests/ExternalTool.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace raw_test {

using TBytes = std::vector<uint8_t>;

// Every loader under the name the fixture scripts and the identification tables use.
inline const std::map<std::string, TVLRawLoadProc>& Loaders() {
    static const std::map<std::string, TVLRawLoadProc> table = {
        {"canon_compressed_load_raw", canon_compressed_load_raw},
        {"powershot600_load_raw", powershot600_load_raw},
        {"powershot_a5_load_raw", powershot_a5_load_raw},
        {"jpeg_lossless_load_raw", jpeg_lossless_load_raw},
        {"nikon_compressed_load_raw", nikon_compressed_load_raw},
        {"nikon_packed_load_raw", nikon_packed_load_raw},
        {"nikon_e2100_packed_load_raw", nikon_e2100_packed_load_raw},
        {"nikon_e950_packed_load_raw", nikon_e950_packed_load_raw},
        {"fuji_s2pro_load_raw", fuji_s2pro_load_raw},
        {"fuji_s5000_diagonal_load_raw", fuji_s5000_diagonal_load_raw},
        {"fuji_s7000_diagonal_load_raw", fuji_s7000_diagonal_load_raw},
        {"fuji_f700s20_load_raw", fuji_f700s20_load_raw},
        {"rollei_packed_load_raw", rollei_packed_load_raw},
        {"phaseone_scrambled_load_raw", phaseone_scrambled_load_raw},
        {"imacon_load_raw", imacon_load_raw},
        {"packed12_bits_load_raw", packed12_bits_load_raw},
        {"unpacked16_be_load_raw", unpacked16_be_load_raw},
        {"unpacked_high12_be_load_raw", unpacked_high12_be_load_raw},
        {"unpacked_low12_be_load_raw", unpacked_low12_be_load_raw},
        {"unpacked_low10_be_load_raw", unpacked_low10_be_load_raw},
        {"unpacked_high12_le_load_raw", unpacked_high12_le_load_raw},
        {"olympus_c_interlaced_load_raw", olympus_c_interlaced_load_raw},
        {"eight_bit_load_raw", eight_bit_load_raw},
        {"qv5700_load_raw", qv5700_load_raw},
        {"nucore_load_raw", nucore_load_raw},
        {"dsc_f828_load_raw", dsc_f828_load_raw},
        {"kodak_easy_load_raw", kodak_easy_load_raw},
        {"kodak_dcr_load_raw", kodak_dcr_load_raw},
        {"kodak_ycc_load_raw", kodak_ycc_load_raw},
        {"dc40_load_raw", dc40_load_raw},
        {"dc120_load_raw", dc120_load_raw},
        {"dc120_jpeg_load_raw", dc120_jpeg_load_raw},
        {"x3f_load_raw", x3f_load_raw}};
    return table;
}

inline std::string LoaderName(TVLRawLoadProc Loader) {
    for (const auto& [name, proc] : Loaders())
        if (proc == Loader) return name;
    return Loader == nullptr ? "none" : "unknown";
}

// The bytes of the file, read in one call (FileContents): a read through the stream's iterators
// costs the sanitizers' checks on every byte, seconds for the many-megabyte fixtures.
inline TBytes ReadFile(const std::filesystem::path& Path) {
    const std::string bytes = FileContents(Path);
    return TBytes(bytes.begin(), bytes.end());
}

// Runs the fixture script Script of this folder with Dir as its output folder; false when python3
// or the script failed.
inline bool MakeFixtures(const std::string& Script, const std::filesystem::path& Dir) {
    const std::string command = "/usr/bin/python3 '" + std::string(TestsDir) +
                                "/imaging/formats/cameraraw/" + Script + "' '" + Dir.string() +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A suite whose fixture script runs once, before its first test, into a folder of its own that
// goes after its last test. Suite names the script (Script, in this folder) and the folder's stem
// (Stem), and may hide ToolsPresent when the script needs more than python3.
template <class Suite> class TFixtureSuite : public testing::Test {
protected:
    static bool ToolsPresent() { return true; }
    static void SetUpTestSuite() {
        Dir = new std::filesystem::path(UniqueTempPath(Suite::Stem));
        Made = Suite::ToolsPresent() && MakeFixtures(Suite::Script, *Dir);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*Dir);
        delete Dir;
        Dir = nullptr;
    }

    static inline std::filesystem::path* Dir = nullptr;
    static inline bool Made = false;
};

} // namespace raw_test
