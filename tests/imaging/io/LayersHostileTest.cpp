// Hostile layers files: many records naming one deflated raw dump, a dump whose deflated block
// runs far past its end, one layer inflating to a large picture, one inflating to far more than
// a real picture of its coded bytes and its legitimate twins, a block named again past the floor,
// and layers loaded under a deadline. Each file is generated here and loaded in a child
// process that may grow by 512 MiB (WithinLoadBound), through the I/O component
// (a temporary view merges the layers) and straight into a view; both must end as the row says,
// having committed the layers' pictures to the load's budget before they were allocated.
#include "imaging/io/VLFileFormats.h"
#include "imaging/view/VistrelView.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/imaging/io/HostileLayers.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/ThreadWork.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

struct TLayersShape {
    const char* Name;
    TBytes (*Make)();
    // The component's load ends with the abort flag; the view's load gives true.
    bool ComponentAborts;
    bool ViewLoads;
    // The least the component's load commits (the layers it allocated were committed first),
    // and the most: what no record's image justified stays within the floor.
    int64_t LeastCommitted;
    int64_t MostCommitted;
    // The loads' deadline in milliseconds (0 for none), and then the most fresh memory each load
    // may touch (tests/system/ThreadWork.h): it must stop within a layer or two of the deadline
    // instead of finishing the picture. Counted in pages, which a busy machine does not change.
    int64_t TimeLimitMs = 0;
    int64_t MostTouched = 0;
    // The most the component's load may grow the address space by beside its commitments (0 for
    // the load bound alone): storage a load makes without committing it shows there.
    int64_t MostUncommitted = 0;
    // The loads' storage floor (0 for the default).
    int64_t FloorBytes = 0;
};

// 10,000 records naming one 2000 x 2000 picture (12 MB a layer) deflated into a few KiB.
TBytes ManyRecordsOneBlock() {
    return LayersNamingOneBlock(10000, DeflatedZeroDump(2000, 2000));
}

// Ten records naming a 1 x 1 dump whose deflated block goes on for 256 MB of zeros: only the
// dump is inflated, never the rest.
TBytes DumpFollowedByLongInflation() {
    return LayersNamingOneBlock(10, DeflatedZeroDump(1, 1, size_t{256} << 20));
}

// One layer whose 186 KB inflate to 8000 x 8000 (192 MB): the view takes it, and the merge of
// the component's temporary view, whose picture those bytes were already counted for, is refused.
TBytes OneLayerInflatingFar() {
    return LayersNamingOneBlock(1, DeflatedZeroDump(8000, 8000));
}

// 20 records naming one 2000 x 2000 picture: 240 MB of layers within the floor, loaded with a
// deadline of 1 ms, which passes before the first layer is whole on any machine.
TBytes TwentyLayers() {
    return LayersNamingOneBlock(20, DeflatedZeroDump(2000, 2000));
}

// Five records naming one 8000 x 8000 picture (192 MB) deflated into 186 KB, and 800 KB after it
// that no record names: the first naming fills most of the floor, and a second naming of the
// same block justifies nothing beyond it, however much input the file holds besides.
TBytes NamingsPastTheFloor() {
    TBytes out = LayersNamingOneBlock(5, DeflatedZeroDump(8000, 8000));
    out.resize(out.size() + (800 << 10), 0);
    return out;
}

// Two records, 174 bytes, naming one 1 x 1 picture: the second lies 8,189 pixels right of and
// below the first, so that the merged picture is 8190 x 8190 with its alpha channel (256 MiB)
// and fills the storage floor alone. Every copy of it the load makes counts with it.
TBytes LayersPlacedFarApart() {
    return LayersPlacedAt({{0, 0}, {8189, 8189}}, DeflatedZeroDump(1, 1));
}

// One layer whose 746 KB of deflated zeros inflate to 16000 x 16000 (768 MB): far more storage
// than a real picture takes for so few coded bytes, refused before it is allocated.
TBytes OneFlatLayerOf16000() {
    return LayersNamingOneBlock(1, DeflatedZeroDump(16000, 16000));
}

// Its legitimate twin: a flat background of a real canvas, 4000 x 3000 (36 MB in 35 KB, within
// the floor), under a 512 x 512 layer of noise (a photo's bytes) placed on it with a flat mask over
// it, and a 64 x 64 magnifier shown at 400 x 400.
TBytes FlatBackgroundUnderNoise() {
    TLayerBlock mask{1000, 1000, DeflatedZeroDump(512, 512)};
    mask.IsMask = true;
    return LayersOfBlocks({{0, 0, DeflatedZeroDump(4000, 3000)},
                           {1000, 1000, DeflatedNoiseDump(512, 512, 7)},
                           mask,
                           {2000, 2000, DeflatedNoiseDump(64, 64, 9), true, 400, 400}});
}

// A layer of noise (750 KB of coded bytes) and over it a flat 1000 x 1000 layer (3 MB in 3 KB),
// loaded with a floor of 1 MiB: the flat layer goes past the floor with the noise layer's bytes
// behind it, as a fill layer over photos does past the default floor.
TBytes FlatLayerOverNoisePastTheFloor() {
    return LayersOfBlocks(
        {{0, 0, DeflatedNoiseDump(500, 500, 11)}, {0, 0, DeflatedZeroDump(1000, 1000)}});
}

// Two small layers, the second a magnifier of 16 x 16 shown at 8190 x 8190 (250 bytes): the
// merged picture fills the floor alone, and the magnifier is drawn from pixels of its display
// size, another 256 MiB. The merge commits both and is refused.
TBytes MagnifierShownLarge() {
    return LayersOfBlocks(
        {{0, 0, DeflatedZeroDump(1, 1)}, {0, 0, DeflatedZeroDump(16, 16), true, 8190, 8190}});
}

const TLayersShape Shapes[] = {
    {"ManyRecordsOneBlock", ManyRecordsOneBlock, true, false, 128 * MiB, 256 * MiB},
    {"DumpFollowedByLongInflation", DumpFollowedByLongInflation, false, true, 1, MiB},
    {"OneLayerInflatingFar", OneLayerInflatingFar, true, true, 128 * MiB, 256 * MiB},
    {"NamingsPastTheFloor", NamingsPastTheFloor, true, false, 128 * MiB, 256 * MiB},
    {"LayersPlacedFarApart", LayersPlacedFarApart, false, true, 128 * MiB, 256 * MiB, 0, 0,
     64 * MiB},
    {"TwentyLayersPastTheDeadline", TwentyLayers, true, false, 0, 256 * MiB, 1, 3 * 12 * MiB},
    {"OneFlatLayerOf16000", OneFlatLayerOf16000, true, false, 0, 256 * MiB, 0, 0, 64 * MiB},
    {"FlatBackgroundUnderNoise", FlatBackgroundUnderNoise, false, true, 64 * MiB, 256 * MiB, 0, 0,
     64 * MiB},
    {"FlatLayerOverNoisePastTheFloor", FlatLayerOverNoisePastTheFloor, false, true, 6 * MiB,
     16 * MiB, 0, 0, 64 * MiB, MiB},
    {"MagnifierShownLarge", MagnifierShownLarge, true, true, 0, 256 * MiB, 0, 0, 64 * MiB},
};

std::ostream& operator<<(std::ostream& Out, const TLayersShape& Shape) {
    return Out << Shape.Name;
}

// Fresh memory the process has touched since Start (ProcessTouchedBytes): the layers a load
// inflated. Memory freed before goes back to the system, so that none is taken again unseen.
int64_t TouchedSince(int64_t Start) {
    return ProcessTouchedBytes() - Start;
}

int64_t TouchedNow() {
    ReturnFreedMemory();
    return ProcessTouchedBytes();
}

bool LoadsAsExpected(const TLayersShape& Shape, const std::string& File, int64_t Size) {
    LoadLimits.TimeLimitMs = Shape.TimeLimitMs;
    if (Shape.FloorBytes > 0) LoadLimits.FloorBytes = Shape.FloorBytes;
    bool aborted = false;
    TurnOffLargePages();
    int64_t committed = 0, componentTouched = 0, viewTouched = 0, grown = 0;
    {
        const int64_t size = ProcessStatusBytes("VmRSS");
        const int64_t start = TouchedNow();
        TLoadScope scope(Size);
        TCountingIO io;
        io.IO.LoadFromFile(Wide(File));
        aborted = io.IO.AbortingFlag;
        committed = scope.Budget().CommittedBytes();
        componentTouched = TouchedSince(start);
        grown = ProcessStatusBytes("VmHWM") - size;
    }
    bool loaded = false;
    {
        const int64_t start = TouchedNow();
        TVistrelView view(nullptr);
        TFileStream stream(Wide(File), fmOpenRead);
        loaded = view.LoadLayersFromStream(stream);
        viewTouched = TouchedSince(start);
    }
    const bool timely = Shape.MostTouched == 0 ||
                        (componentTouched <= Shape.MostTouched && viewTouched <= Shape.MostTouched);
    const bool counted = Shape.MostUncommitted == 0 || grown <= committed + Shape.MostUncommitted;
    if (aborted != Shape.ComponentAborts || loaded != Shape.ViewLoads ||
        committed < Shape.LeastCommitted || committed > Shape.MostCommitted || !timely ||
        !counted) {
        std::fprintf(stderr,
                     "%s: aborted %d, loaded %d, committed %lld, grown %lld, %lld and %lld bytes "
                     "touched\n",
                     Shape.Name, int(aborted), int(loaded), static_cast<long long>(committed),
                     static_cast<long long>(grown), static_cast<long long>(componentTouched),
                     static_cast<long long>(viewTouched));
        return false;
    }
    return true;
}

class LayersHostileShape : public ::testing::TestWithParam<TLayersShape> {
protected:
    void SetUp() override { BuildFileFormatRegistry(); }
    TScratch Dir;
};

TEST_P(LayersHostileShape, EndsWithinTheLoadBound) {
    const TLayersShape& shape = GetParam();
    const TBytes bytes = shape.Make();
    ASSERT_LE(static_cast<int64_t>(bytes.size()), MiB);
    const std::string file = Dir.File("shape.lyr");
    WriteBytes(file, bytes);
    // The child loads the file through the component and then into a view.
    EXPECT_TRUE(WithinLoadBound(
        [&] { return LoadsAsExpected(shape, file, static_cast<int64_t>(bytes.size())); }, 2));
}

// The far-apart layers loaded by a component into a class-library bitmap, which takes the merged
// picture as a copy: the copy is committed before it is made, and refused beyond the floor.
TEST(LayersIntoClassBitmap, TheCopyIsCommittedBeforeItIsMade) {
    BuildFileFormatRegistry();
    TScratch dir;
    const TBytes bytes = LayersPlacedFarApart();
    const std::string file = dir.File("far.lyr");
    WriteBytes(file, bytes);
    EXPECT_TRUE(WithinLoadBound([&] {
        TLoadScope scope(static_cast<int64_t>(bytes.size()));
        TVLBitmap target;
        target.SetLocation(TVLLocation::vlTBitmap);
        TVistrelIO io(nullptr);
        io.SetAttachedBitmap(&target);
        const int64_t size = ProcessStatusBytes("VmRSS");
        io.LoadFromFile(Wide(file));
        const int64_t grown = ProcessStatusBytes("VmHWM") - size;
        const int64_t committed = scope.Budget().CommittedBytes();
        if (io.AbortingFlag && grown <= committed + 64 * MiB) return true;
        std::fprintf(stderr, "aborted %d, committed %lld, grown %lld\n", int(io.AbortingFlag),
                     static_cast<long long>(committed), static_cast<long long>(grown));
        return false;
    }));
}

// 250 layers of 580 x 580, each its own deflated block (272 KB that commit 253 MB, within the
// floor): an input under 1 MiB, whose own work keeps to the floor's time.
constexpr int ManyLayers = 250;
TBytes ManySmallLayers() {
    std::vector<TLayerBlock> layers;
    for (int i = 0; i < ManyLayers; ++i)
        layers.push_back({0, 0, DeflatedZeroDump(580, 580)});
    return LayersOfBlocks(layers);
}

// Where the load of the layers file of many small layers stood when its own work first passed its
// time: the loading thread's fresh memory then (-1 before), and the system time it had used when
// the load began, which the budget does not set against the load's allowance.
std::atomic<int64_t> TouchedWhenTimeRanOut{-1};
int64_t SystemAtLoadStart = 0;
pid_t LoadingThread = 0;

// At each work report of the load: the load's own time, as the budget counts it less the system
// time (where the kernel charges the faults of the layers' fresh pages), past its allowance.
void NoteWhenTimeRunsOut() {
    const TLoadBudget* budget = CurrentLoadBudget();
    if (budget == nullptr || CurrentThreadId() != LoadingThread || TouchedWhenTimeRanOut >= 0)
        return;
    const int64_t own = budget->CpuUsedNs() - (OwnSystemNs() - SystemAtLoadStart);
    if (own > budget->CpuAllowanceNs()) TouchedWhenTimeRanOut = OwnTouchedBytes();
}

// The layers file of many small layers stops within a layer of the time its own work may take.
// Each layer faults 1 MB of fresh pages in as it is inflated, and the time the budget leaves out
// for that is what the kernel charged the loading thread for it (its system time): 64 us for each
// page fault, several times what a fault cost here, left out more than each layer cost in all, so
// that a load went on past its time for as long as it had layers. The time the load may use is
// set to about a tenth of a second in every build, a fraction of what the file's work takes, so
// that it shows in a short load what a slow file shows in seconds. Once the load's own time (the
// budget's count less the thread's system time) has passed the allowance, the load stops within
// the layer it is in: the loading thread touches at most what a layer touches more (its rows and
// its inflate's buffers, some 3 MB), beside the budget's measure of a fault. Counted in pages
// first touched, which a busy machine does not change.
TEST(LayersOfManyLayers, TheLoadsOwnWorkKeepsToItsTime) {
    BuildFileFormatRegistry();
    TScratch dir;
    const TBytes bytes = ManySmallLayers();
    ASSERT_LE(static_cast<int64_t>(bytes.size()), MiB);
    const std::string file = dir.File("many.lyr");
    WriteBytes(file, bytes);
    const int64_t layerBytes = int64_t{580 * 3 + 3} / 4 * 4 * 580;
    // The budget's one measure of what a fault costs, when the time first runs out: 2 MiB and 64
    // pages faulted in on the loading thread.
    const int64_t measureBytes = 3 * MiB;
    EXPECT_TRUE(WithinLoadBound(
        [&] {
            LoadLimits.CpuFloorMs = std::max<int64_t>(100 / LoadCpuBuildFactor(), 1);
            TurnOffLargePages();
            // The layers are fresh memory, as in a new process.
            ReturnFreedMemory();
            const int64_t start = OwnTouchedBytes();
            TouchedWhenTimeRanOut = -1;
            SystemAtLoadStart = OwnSystemNs();
            LoadingThread = CurrentThreadId();
            SetLoadWorkObserver(NoteWhenTimeRunsOut);
            TCountingIO io;
            io.IO.LoadFromFile(Wide(file));
            SetLoadWorkObserver(nullptr);
            const int64_t end = OwnTouchedBytes(), atTime = TouchedWhenTimeRanOut;
            const int64_t after = atTime < 0 ? 0 : end - atTime;
            std::fprintf(stderr,
                         "aborted %d after %lld KiB of fresh memory, %lld KiB of it after the "
                         "load's own time ran out\n",
                         int(io.IO.AbortingFlag), static_cast<long long>((end - start) / 1024),
                         static_cast<long long>(after / 1024));
            return io.IO.AbortingFlag && end - start < ManyLayers * layerBytes &&
                   after <= 4 * layerBytes + measureBytes;
        },
        2));
}

INSTANTIATE_TEST_SUITE_P(Layers, LayersHostileShape, ::testing::ValuesIn(Shapes),
                         [](const ::testing::TestParamInfo<TLayersShape>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
