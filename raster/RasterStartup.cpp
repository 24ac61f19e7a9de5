// The raster library's unit table and use count. The table is constant-initialised: nothing runs
// before the program's first InitializeRasterLibrary.
#include "raster/RasterStartup.h"

#include "raster/RasterBlend.h"
#include "raster/RasterLowLevel.h"
#include "raster/RasterMicroTiles.h"
#include "raster/RasterRasterizers.h"
#include "raster/RasterResamplers.h"
#include "raster/RasterSystem.h"
#include "raster/RasterTypes.h"

#include <array>
#include <mutex>

namespace raster {

namespace {

struct TUnitRoutines {
    TRasterUnitRoutine Initialize = nullptr;
    TRasterUnitRoutine Finalize = nullptr;
};

// A unit's table index is its enumerator value, so the routines run in the order the units are
// declared.
constexpr size_t Slot(TRasterUnit Unit) {
    return static_cast<size_t>(Unit);
}

// One slot per unit; units without start-up work (or not yet in the library) stay empty.
constinit std::array<TUnitRoutines, RasterUnitCount> UnitTable = [] {
    std::array<TUnitRoutines, RasterUnitCount> t{};
    t[Slot(TRasterUnit::System)] = {InitializeSystemUnit, FinalizeSystemUnit};
    t[Slot(TRasterUnit::LowLevel)] = {InitializeLowLevelUnit, nullptr};
    t[Slot(TRasterUnit::Blend)] = {InitializeBlendUnit, nullptr};
    t[Slot(TRasterUnit::Rasterizers)] = {InitializeRasterizersUnit, nullptr};
    t[Slot(TRasterUnit::Resamplers)] = {InitializeResamplersUnit, FinalizeResamplersUnit};
    t[Slot(TRasterUnit::Raster)] = {InitializeRasterUnit, FinalizeRasterUnit};
    t[Slot(TRasterUnit::MicroTiles)] = {InitializeMicroTilesUnit, nullptr};
    return t;
}();

// Guards UnitTable and UseCount, and stays held while the unit routines run.
constinit std::mutex UnitLock;
constinit int32_t UseCount = 0;

} // namespace

// Replaces the unit's whole slot under the lock. The new Initialize runs only at the next start-up
// from a use count of zero, so a unit registered while the library is in use stays uninitialised
// until then.
void RegisterRasterUnit(TRasterUnit Unit, TRasterUnitRoutine Initialize,
                        TRasterUnitRoutine Finalize) {
    std::lock_guard guard(UnitLock);
    UnitTable[Slot(Unit)] = {Initialize, Finalize};
}

// Only the first of nested calls runs the initialisers, in table order; later calls just add to
// the count.
void InitializeRasterLibrary() {
    std::lock_guard guard(UnitLock);
    if (UseCount == 0) {
        for (const TUnitRoutines& unit : UnitTable)
            if (unit.Initialize != nullptr) unit.Initialize();
    }
    ++UseCount;
}

// A call at a count of zero does nothing. Only the call that takes the count from one to zero runs
// the finalisers, in reverse table order, so the last unit started is the first shut down.
void FinalizeRasterLibrary() {
    std::lock_guard guard(UnitLock);
    if (UseCount == 0 || --UseCount > 0) return;
    for (auto it = UnitTable.rbegin(); it != UnitTable.rend(); ++it)
        if (it->Finalize != nullptr) it->Finalize();
}

// Takes the lock, so during start-up or shut-down it waits until the routines have finished.
int32_t RasterLibraryUseCount() {
    std::lock_guard guard(UnitLock);
    return UseCount;
}

} // namespace raster
