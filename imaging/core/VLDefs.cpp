// Library-wide settings, tables and the once-only start-up and shut-down sequence.
#include "imaging/core/VLDefs.h"

#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLMessages.h"
#include "platform/rtl/WinApi.h"

#include <cmath>
#include <mutex>
#include <numbers>

// Weights in percent that add up to 100; InitializeDefsUnit puts back these same three values.
int32_t GrayWeightRed = 21;
int32_t GrayWeightGreen = 71;
int32_t GrayWeightBlue = 8;
uint8_t DialogsBackground = 0;
const String LibraryVersion = u"3.0.2";
std::array<std::array<String, LibraryMessageCount>, MsgLanguageCount> LibraryMessages;
bool AVIFileInitialized = false;
String DefaultTempFolder;
int32_t ScreenDpiX = 96;
int32_t ScreenDpiY = 96;
int32_t DefaultDpiX = 300;
int32_t DefaultDpiY = 300;
TVLGIFLZWDecoder DefaultGifLZWDecompress = nullptr;
TVLGIFLZWEncoder DefaultGifLZWCompress = nullptr;
TVLTIFFLZWDecoder DefaultTiffLZWDecompress = nullptr;
TVLTIFFLZWEncoder DefaultTiffLZWCompress = nullptr;
int32_t QuantizerMethod = -1;
int32_t QuantizerQuality = -1;

namespace {
constexpr int32_t DEFAULT_CHARSET = 1;
constexpr int32_t GREEK_CHARSET = 161;
constexpr int32_t RUSSIAN_CHARSET = 204;
constexpr int32_t ARABIC_CHARSET = 178;

// Every language gets the default character set and no font name, except Greek, Russian and Farsi;
// only Farsi also names a font. Built once at load time for the const table below.
std::array<TVLLANGUAGECHARINFO, MsgLanguageCount> MakeLanguageCharInfo() {
    std::array<TVLLANGUAGECHARINFO, MsgLanguageCount> table;
    table.fill({DEFAULT_CHARSET, String()});
    table[msGreek] = {GREEK_CHARSET, String()};
    table[msRussian] = {RUSSIAN_CHARSET, String()};
    table[msFarsi] = {ARABIC_CHARSET, u"Tahoma"};
    return table;
}
} // namespace

const std::array<TVLLANGUAGECHARINFO, MsgLanguageCount> LanguageCharInfo = MakeLanguageCharInfo();

// Stays 0 until InitializeUtilsUnit reads the running system.
uint8_t WindowsVersionCode = 0;
int64_t DefaultMinFileSize = -1;
// INT64_MAX keeps every picture in one block until the value is lowered.
int64_t MaxPixelBlockSize = INT64_MAX;
namespace {
// Worked values: i = 0 gives 64 - 64 = 0, i = 255 gives 64 + 64 = 128, and i = 127 gives cos
// 1.5646 = 0.0062, so 64 - 0.39 rounds to 64.
std::array<int32_t, 256> MakeCosineTable() {
    std::array<int32_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<int32_t>(Round(64 - std::cos(i * std::numbers::pi / 255) * 64));
    return table;
}
} // namespace

// Filled when the program loads, so that a program that never calls InitializeLibrary renders
// with it too.
std::array<int32_t, 256> CosineTable = MakeCosineTable();
// Holds StaticInitTag only between a first InitializeLibrary and the FinalizeLibrary that ends it;
// while it does not, StaticInitCount is not trusted.
AnsiString StaticInitMarker;
int32_t StaticInitCount = 0;

// Examples: NT 4.0 gives 4, NT 5.1 gives 5 + 1 = 6, NT 5.2 gives 7; the 9x platform with major 4
// and minor 10 gives 2. NT 6.1 or any later version falls through to 0.
uint8_t WindowsVersionCodeOf(uint32_t PlatformId, uint32_t Major, uint32_t Minor) {
    if (PlatformId == VER_PLATFORM_WIN32_WINDOWS && Major == 4) {
        if (Minor == 0) return 1;
        if (Minor == 10) return 2;
        if (Minor == 90) return 3;
    }
    if (PlatformId == VER_PLATFORM_WIN32_NT) {
        if (Major == 4 && Minor == 0) return 4;
        if (Major == 5 && Minor <= 2) return static_cast<uint8_t>(5 + Minor);
        if (Major == 6 && Minor == 0) return 8;
    }
    return 0;
}

// A failed version query gives 0, the same code as an unrecognised version.
uint8_t GetWindowsVersionCode() {
    OSVERSIONINFOW info;
    info.dwOSVersionInfoSize = 276;
    if (!GetVersionExW(&info)) return 0;
    return WindowsVersionCodeOf(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
}

// Reruns the load-time formula, so anything written into the table since load is replaced.
void BuildCosineTable() {
    CosineTable = MakeCosineTable();
}

// Resets the settings to their load-time values, so a start-up after a complete shut-down undoes
// changes made during the previous run.
void InitializeDefsUnit() {
    GrayWeightRed = 21;
    GrayWeightGreen = 71;
    GrayWeightBlue = 8;
    DialogsBackground = 0;
}

void FinalizeDefsUnit() {}

// DefaultMinFileSize goes back to -1 so that each new bitmap works out its threshold from memory
// again.
void InitializeUtilsUnit() {
    WindowsVersionCode = GetWindowsVersionCode();
    InstallMessageTables();
    DefaultMinFileSize = -1;
    BuildCosineTable();
}

// Shut-down goes in reverse, so every unit after Utils has already finished before the kept blocks
// are freed.
void FinalizeUtilsUnit() {
    ReleaseKeptLargeBlocks();
}

namespace {

// One slot per library unit; a null routine is skipped in both directions.
struct UnitRoutines {
    TUnitRoutine Initialize = nullptr;
    TUnitRoutine Finalize = nullptr;
};

// A function-local static exists before the first RegisterLibraryUnit, whatever order the files
// run their static initialisers in. Only Defs and Utils are filled in advance.
std::array<UnitRoutines, LibraryUnitCount>& UnitTable() {
    static std::array<UnitRoutines, LibraryUnitCount> table = [] {
        std::array<UnitRoutines, LibraryUnitCount> t{};
        t[static_cast<size_t>(TLibraryUnit::Defs)] = {InitializeDefsUnit, FinalizeDefsUnit};
        t[static_cast<size_t>(TLibraryUnit::Utils)] = {InitializeUtilsUnit, FinalizeUtilsUnit};
        return t;
    }();
    return table;
}

// Created on first use and never destroyed, so that start-up from several threads is safe even
// for the very first call.
std::recursive_mutex& StaticInitLock() {
    // Recursive, so a unit routine running under the lock may call RegisterLibraryUnit on the same
    // thread without blocking.
    static std::recursive_mutex lock;
    return lock;
}

const AnsiString StaticInitTag = "STATICINIT";

} // namespace

// Overwrites the unit's slot, so a later call replaces earlier routines, including the ones filled
// in advance for Defs and Utils.
void RegisterLibraryUnit(TLibraryUnit Unit, TUnitRoutine Initialize, TUnitRoutine Finalize) {
    std::lock_guard guard(StaticInitLock());
    UnitTable()[static_cast<size_t>(Unit)] = {Initialize, Finalize};
}

void InitializeLibrary() {
    std::lock_guard guard(StaticInitLock());
    // No tag means a first start-up or one after a complete shut-down; the count restarts at 0 so
    // every unit starts again.
    if (StaticInitMarker != StaticInitTag) {
        StaticInitMarker = StaticInitTag;
        StaticInitCount = 0;
    }
    // Start-ups run in enum order, from Canvas to PresetImages, while the lock is held.
    if (StaticInitCount == 0) {
        for (const UnitRoutines& unit : UnitTable())
            if (unit.Initialize != nullptr) unit.Initialize();
    }
    // Counted after the start-ups. Example: two InitializeLibrary calls and one FinalizeLibrary
    // leave 1, so nothing shuts down.
    ++StaticInitCount;
}

void FinalizeLibrary() {
    std::lock_guard guard(StaticInitLock());
    // Without the tag there was no matching InitializeLibrary, so the count is left alone and
    // cannot drop below 0.
    if (StaticInitMarker != StaticInitTag) return;
    if (--StaticInitCount == 0) {
        const auto& table = UnitTable();
        // Reverse order, so a unit shuts down before the units it started after.
        for (auto it = table.rbegin(); it != table.rend(); ++it)
            if (it->Finalize != nullptr) it->Finalize();
        // Clearing the tag makes the next InitializeLibrary zero the count and start every unit
        // again.
        StaticInitMarker.clear();
    }
}
