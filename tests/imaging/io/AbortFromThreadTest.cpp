// The component's abort flag, set from another thread while a reader decodes a large picture,
// ends the load within one step of the reader's work: every long loop of a reader (rows, frames,
// bands, a pass that fills memory) answers the flag. What the reader did after the flag is
// counted as the fresh memory its threads went on to touch (tests/system/ThreadWork.h), or the
// bytes it read, never as time, so a loaded machine changes nothing; only a decode in a worker
// process is measured in processor time, against a whole load's measured in the same run.
#include "imaging/core/VLLargeBlocks.h"
#include "imaging/core/VLThreadPool.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLVect.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/FileReadObserver.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/formats/tiff/TiffBuilder.h"
#include "tests/imaging/io/AbortFixtures.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/imaging/io/Jpeg2000Shapes.h"
#include "tests/imaging/io/JpegTestSupport.h"
#include "tests/system/ThreadWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What a load may touch after the flag beside its last step: the reader's bookkeeping and
// what freeing a large buffer costs under the sanitizers.
constexpr int64_t SlackBytes = 8 * MiB;

class AbortFromThread : public testing::TestWithParam<TAbortFixture> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

// Loads File into Io with its flag set from another thread once the load has touched Trigger
// bytes of fresh memory.
TAbortedRun StoppedLoad(TCountingIO& Io, const std::string& File, int64_t Trigger) {
    return RunWithEvent(
        Trigger, [&] { Io.IO.AbortingFlag = true; }, [&] { Io.IO.LoadFromFile(Wide(File)); });
}

std::string RowName(const testing::TestParamInfo<TAbortFixture>& Info) {
    std::string name = Info.param.Name;
    for (char& c : name)
        if (c == ' ' || c == '-') c = '_';
    return name;
}

// The flag is set once the reader has touched a part of its picture's memory; after it the
// reader touches no more than its step of work. A reader that runs on to the end of a frame, a
// fill or the whole picture touches the rest of it.
//
// Then the same in the storage of that picture: the component's picture block, given back by the
// first stopped load, is kept and taken again by a second load of the file, its pages holding
// what the first load left. A reader stopped early clears the rows it never wrote without a pass
// over them.
TEST_P(AbortFromThread, TheReaderStopsWithinOneStepOfTheFlagInFreshThenReusedStorage) {
    const TAbortFixture& row = GetParam();
    const std::string file = Dir.File(std::string("large.") + row.Extension);
    row.Make(file);
    // Blocks kept from an earlier picture would be filled without a fault.
    ReleaseKeptLargeBlocks();
    TCountingIO io;
    const TAbortedRun run = StoppedLoad(io, file, row.TriggerBytes);
    ASSERT_TRUE(run.EventInside) << "the load ended before it touched " << row.TriggerBytes / MiB
                                 << " MiB";
    EXPECT_TRUE(io.IO.AbortingFlag);
    EXPECT_LE(run.TouchedAfter, 2 * row.StepBytes + SlackBytes)
        << "fresh storage: MiB touched before the flag: " << run.TouchedBefore / MiB
        << ", after it: " << run.TouchedAfter / MiB;
    // The kept block is written again without a fault: a trigger past it counts only the
    // fresh memory beyond it.
    const int64_t kept = int64_t{io.Bitmap().GetRowLen()} * io.Bitmap().GetHeight();
    io.Bitmap().FreeImage(true);
    const int64_t trigger = row.TriggerBytes > kept ? row.TriggerBytes - kept : row.TriggerBytes;
    const TAbortedRun reused = StoppedLoad(io, file, trigger);
    ASSERT_TRUE(reused.EventInside)
        << "the load into reused storage ended before it touched " << trigger / MiB << " MiB";
    EXPECT_TRUE(io.IO.AbortingFlag);
    EXPECT_LE(reused.TouchedAfter, 2 * row.StepBytes + SlackBytes)
        << "reused storage: MiB touched before the flag: " << reused.TouchedBefore / MiB
        << ", after it: " << reused.TouchedAfter / MiB;
}

INSTANTIATE_TEST_SUITE_P(Readers, AbortFromThread, testing::ValuesIn(AbortFixtures()), RowName);

// A picture of tiles side by side loaded into a bitmap kept in a temporary file: the rows of a row
// of tiles are read from the file into memory (61 MB here) before the tiles are written into
// them, and the flag, set from another thread while they are read, is answered within a row.
TEST(AbortIntoAFile, ARowOfTilesStopsWithinARowOfTheFlag) {
    if (!ToolExists("tiffcp")) SV_SKIP_WITHOUT_REFERENCE("tiffcp");
    InitializeVistrelIOUnit();
    TScratch dir;
    const std::string strips = dir.File("wide-strips.tif"), file = dir.File("wide-tiles.tif");
    // 80,000 x 256 pixels, one row of 5,000 tiles of 16 x 256.
    abortfixtures::SaveGradient(strips, 80000, 256, TVLPixelFormat::vl24RGB, tcZIP);
    std::string ignored;
    ASSERT_TRUE(RunTool("tiffcp -c zip -t -w 16 -l 256 '" + strips + "' '" + file + "'", ignored));
    const int64_t savedMinFileSize = DefaultMinFileSize;
    DefaultMinFileSize = 0;
    {
        TCountingIO io;
        const TAbortedRun run = StoppedLoad(io, file, 8 * MiB);
        DefaultMinFileSize = savedMinFileSize;
        EXPECT_EQ(io.Bitmap().GetLocation(), TVLLocation::vlFile);
        ASSERT_TRUE(run.EventInside) << "the load ended before it touched 8 MiB";
        EXPECT_TRUE(io.IO.AbortingFlag);
        EXPECT_LE(run.TouchedAfter, 2 * MiB + SlackBytes)
            << "MiB touched before the flag: " << run.TouchedBefore / MiB
            << ", after it: " << run.TouchedAfter / MiB;
    }
    FinalizeVistrelIOUnit();
}

class AbortOverAnEarlierPicture : public AbortFromThread {};

// The readers that write their picture into a bitmap still holding an earlier one of the same
// size and format, without emptying it first.
std::vector<TAbortFixture> OverwritingFixtures() {
    std::vector<TAbortFixture> rows = AbortFixtures();
    std::erase_if(rows, [](const TAbortFixture& Row) {
        const std::string name = Row.Name;
        return name != "png" && name != "png interlaced" && name != "wmf" && name != "emf";
    });
    return rows;
}

// The earlier picture stays in the component's bitmap (the same size and format), its lower half
// all 0xAB; its upper half is left as a first stopped load made it, so that the second load's
// rows there touch fresh memory for the trigger. Stopped, the second load shows the rows it
// decoded and 0 below them, as in fresh storage: no row of the earlier picture is left, and none
// is cleared by a pass over it after the flag.
TEST_P(AbortOverAnEarlierPicture, NoRowOfTheEarlierPictureIsLeft) {
    const TAbortFixture& row = GetParam();
    const std::string file = Dir.File(std::string("large.") + row.Extension);
    row.Make(file);
    ReleaseKeptLargeBlocks();
    TCountingIO io;
    ASSERT_TRUE(StoppedLoad(io, file, row.TriggerBytes).EventInside);
    TVLBitmap& bitmap = io.Bitmap();
    const int32_t height = bitmap.GetHeight();
    const auto rowBytes = static_cast<size_t>(bitmap.GetRowLen());
    ASSERT_GT(height, 0);
    const std::vector<uint8_t> earlier(rowBytes, 0xAB);
    for (int32_t y = height / 2; y < height; ++y)
        std::memcpy(bitmap.GetScanline(y), earlier.data(), rowBytes);
    const TAbortedRun run = StoppedLoad(io, file, row.TriggerBytes);
    ASSERT_TRUE(run.EventInside) << "the load ended before it touched " << row.TriggerBytes / MiB
                                 << " MiB";
    EXPECT_TRUE(io.IO.AbortingFlag);
    EXPECT_LE(run.TouchedAfter, 2 * row.StepBytes + SlackBytes)
        << "MiB touched before the flag: " << run.TouchedBefore / MiB
        << ", after it: " << run.TouchedAfter / MiB;
    ASSERT_EQ(bitmap.GetHeight(), height);
    ASSERT_EQ(static_cast<size_t>(bitmap.GetRowLen()), rowBytes);
    int32_t left = 0;
    for (int32_t y = 0; y < height; ++y)
        left += std::memcmp(bitmap.GetScanline(y), earlier.data(), rowBytes) == 0 ? 1 : 0;
    EXPECT_EQ(left, 0) << "rows of the earlier picture left of " << height;
}

INSTANTIATE_TEST_SUITE_P(Readers, AbortOverAnEarlierPicture,
                         testing::ValuesIn(OverwritingFixtures()), RowName);

// ---- A stop over an earlier picture's alpha --------------------------------------------------

// The fixtures with an alpha channel, those of our PNG writer with one, and a PNG without alpha.
void PngAlphaPicture(const std::string& File, bool Interlaced) {
    TVistrelIO io(nullptr);
    abortfixtures::GreyGradientWithAlphaSteps(*io.GetBitmap());
    io.IOParams().PngInterlaced = Interlaced;
    io.SaveToFile(Wide(File));
}

std::vector<TAbortFixture> AlphaFixtures() {
    std::vector<TAbortFixture> rows = AbortFixtures();
    std::erase_if(rows, [](const TAbortFixture& Row) {
        const std::string name = Row.Name;
        return name != "png" && name != "tiff alpha" && name != "tga alpha" && name != "ico png";
    });
    rows.push_back({"png alpha", "png",
                    [](const std::string& File) { PngAlphaPicture(File, false); }, 40 * MiB,
                    1 * MiB});
    rows.push_back({"png interlaced alpha", "png",
                    [](const std::string& File) { PngAlphaPicture(File, true); }, 40 * MiB,
                    1 * MiB});
    return rows;
}

class AbortOverAnEarlierAlpha : public AbortFromThread {};

// The component's bitmap holds an earlier picture of the same size and format whose alpha
// channel is 0x11 in every row (a first stopped load of the file made it, its alpha then
// written). Stopped in its rows, the second load's alpha is the file's in the rows it decoded and
// opaque (or absent) below them, as in a fresh component: no row keeps the earlier alpha.
TEST_P(AbortOverAnEarlierAlpha, NoRowOfTheEarlierAlphaIsLeft) {
    const TAbortFixture& row = GetParam();
    const std::string file = Dir.File(std::string("large.") + row.Extension);
    row.Make(file);
    ReleaseKeptLargeBlocks();
    TCountingIO io;
    ASSERT_TRUE(StoppedLoad(io, file, row.TriggerBytes).EventInside);
    TVLBitmap& bitmap = io.Bitmap();
    const int32_t height = bitmap.GetHeight();
    const auto width = static_cast<size_t>(bitmap.GetWidth());
    ASSERT_GT(height, 0);
    const std::vector<uint8_t> earlier(width, 0x11);
    TVLBitmap& alpha = *bitmap.GetAlphaChannel();
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(alpha.GetScanline(y), earlier.data(), width);
    alpha.Full = false;
    const TAbortedRun run = StoppedLoad(io, file, row.TriggerBytes);
    ASSERT_TRUE(run.EventInside) << "the load ended before it touched " << row.TriggerBytes / MiB
                                 << " MiB";
    EXPECT_TRUE(io.IO.AbortingFlag);
    ASSERT_EQ(bitmap.GetHeight(), height);
    ASSERT_EQ(static_cast<size_t>(bitmap.GetWidth()), width);
    if (!bitmap.HasAlphaChannel()) return;
    TVLBitmap& after = *bitmap.GetAlphaChannel();
    int32_t left = 0;
    for (int32_t y = 0; y < height; ++y)
        left += std::memcmp(after.GetScanline(y), earlier.data(), width) == 0 ? 1 : 0;
    EXPECT_EQ(left, 0) << "rows of the earlier alpha left of " << height;
}

INSTANTIATE_TEST_SUITE_P(Readers, AbortOverAnEarlierAlpha, testing::ValuesIn(AlphaFixtures()),
                         RowName);

// ---- A file refused or cut short over an earlier picture ---------------------------------------

// TIFFs of 512 x 700 RGB pixels (1 MiB, a block kept and taken again), built byte by byte, that
// the reader takes the picture's storage for and then refuses, reads with its last strips cut
// short, or reads whole.
constexpr int32_t RefusedWidth = 512, RefusedHeight = 700;
constexpr int64_t RefusedBytes = int64_t{RefusedWidth} * RefusedHeight * 3;
constexpr uint16_t Short = 3, Long = 4;
// The sample every strip and tile holds, which no row of the earlier picture does.
constexpr char FileSample = 0x40;

std::vector<TTestEntry> RgbEntries(std::vector<TTestEntry> Layout) {
    std::vector<TTestEntry> entries = {{256, Long, {RefusedWidth}},
                                       {257, Long, {RefusedHeight}},
                                       {258, Short, {8, 8, 8}},
                                       {259, Short, {1}},
                                       {262, Short, {2}},
                                       {277, Short, {3}}};
    entries.insert(entries.end(), Layout.begin(), Layout.end());
    std::sort(entries.begin(), entries.end(),
              [](const TTestEntry& A, const TTestEntry& B) { return A.Tag < B.Tag; });
    return entries;
}

// Planes of tiles 128 x 128: every tile of the red plane, then of green, then of blue.
std::string PlanarTiles() {
    constexpr int64_t Side = 128, Across = 4, Down = (RefusedHeight + Side - 1) / Side;
    constexpr int64_t Tiles = Across * Down * 3;
    TTestTiff tiff(true);
    tiff.Data.assign(static_cast<size_t>(Tiles * Side * Side), FileSample);
    std::vector<int64_t> offsets, counts;
    for (int64_t i = 0; i < Tiles; ++i) {
        offsets.push_back(8 + i * Side * Side);
        counts.push_back(Side * Side);
    }
    return tiff
        .IFD(RgbEntries({{284, Short, {2}},
                         {322, Short, {Side}},
                         {323, Short, {Side}},
                         {324, Long, offsets},
                         {325, Long, counts}}))
        .Build();
}

// One tile of the picture's bytes, its width as given.
std::string OneTile(int64_t TileWidth) {
    TTestTiff tiff(true);
    tiff.Data.assign(static_cast<size_t>(RefusedBytes), FileSample);
    return tiff
        .IFD(RgbEntries({{322, Long, {TileWidth}},
                         {323, Short, {16}},
                         {324, Long, {8}},
                         {325, Long, {RefusedBytes}}}))
        .Build();
}

// Eleven planes of one strip each: more than the reader interleaves.
std::string ElevenPlaneStrips() {
    TTestTiff tiff(true);
    tiff.Data.assign(static_cast<size_t>(RefusedBytes / 3 * 11), FileSample);
    std::vector<TTestEntry> entries = RgbEntries({{284, Short, {2}},
                                                  {273, Long, std::vector<int64_t>(11, 8)},
                                                  {278, Long, {RefusedHeight}},
                                                  {279, Long, std::vector<int64_t>(11, 1)}});
    for (TTestEntry& e : entries) {
        if (e.Tag == 258) e.Values.assign(11, 8);
        if (e.Tag == 277) e.Values = {11};
    }
    return tiff.IFD(entries).Build();
}

// Uncompressed strips of 100 rows: the first four whole, the fifth running past the end of the
// file, the last two beyond it. The file holds the picture's bytes (the strips, then unused).
std::string StripsCutShort() {
    constexpr int64_t Rows = 100, Strip = Rows * RefusedWidth * 3, Strips = 7;
    const auto build = [=](int64_t FileSize) {
        TTestTiff tiff(true);
        tiff.Data.assign(static_cast<size_t>(4 * Strip), FileSample);
        tiff.Data.resize(static_cast<size_t>(RefusedBytes), '\0');
        std::vector<int64_t> offsets = {8, 8 + Strip, 8 + 2 * Strip, 8 + 3 * Strip,
                                        FileSize - 1000, FileSize + 16, FileSize + 16};
        return tiff
            .IFD(RgbEntries({{273, Long, offsets},
                             {278, Short, {Rows}},
                             {279, Long, std::vector<int64_t>(Strips, Strip)}}))
            .Build();
    };
    return build(static_cast<int64_t>(build(0).size()));
}

// An old-style JPEG picture (compression 6) in strips of 16 rows, each of which holds no picture:
// a JPEG start and a quantisation table's marker, then zeros.
std::string OldJpegStripsBroken() {
    constexpr int64_t Strips = (RefusedHeight + 15) / 16;
    TTestTiff tiff(true);
    tiff.Data = std::string("\xff\xd8\xff\xdb", 4) + std::string(40, '\0');
    std::vector<TTestEntry> entries = RgbEntries({{273, Long, std::vector<int64_t>(Strips, 8)},
                                                  {278, Long, {16}},
                                                  {279, Long, std::vector<int64_t>(Strips, 44)}});
    for (TTestEntry& e : entries)
        if (e.Tag == 259) e.Values = {6};
    return tiff.IFD(entries).Build();
}

struct TRefusedFile {
    const char* Name;
    std::string (*Make)();
    // Whether the load fails; the rows from the top that hold the file's samples.
    bool Fails;
    int32_t FileRows;
};

std::ostream& operator<<(std::ostream& Out, const TRefusedFile& File) {
    return Out << File.Name;
}

const TRefusedFile RefusedFiles[] = {
    {"PlanarTiles", PlanarTiles, false, RefusedHeight},
    {"TileWidthZero", [] { return OneTile(0); }, true, 0},
    {"TileRowRefused", [] { return OneTile(int64_t{1} << 28); }, true, 0},
    {"ElevenPlaneStrips", ElevenPlaneStrips, true, 0},
    {"StripsCutShort", StripsCutShort, true, 400},
    {"OldJpegStripsBroken", OldJpegStripsBroken, true, 0},
};

class RefusalOverAnEarlierPicture : public testing::TestWithParam<TRefusedFile> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

// The component's bitmap holds an earlier picture of the same size, every row 0xAB, whose block
// the reader takes again for the file. A file refused after that, or cut short, shows the rows
// the file held and 0 below them, never a row of the earlier picture; a file read whole shows
// itself.
TEST_P(RefusalOverAnEarlierPicture, NoRowOfTheEarlierPictureIsLeft) {
    const TRefusedFile& row = GetParam();
    const std::string file = Dir.File("refused.tif");
    {
        const std::string bytes = row.Make();
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ReleaseKeptLargeBlocks();
    TCountingIO io;
    TVLBitmap& bitmap = io.Bitmap();
    ASSERT_TRUE(bitmap.Allocate(RefusedWidth, RefusedHeight, TVLPixelFormat::vl24RGB));
    const auto rowBytes = static_cast<size_t>(RefusedWidth) * 3;
    const std::vector<uint8_t> earlier(rowBytes, 0xAB), held(rowBytes, FileSample);
    for (int32_t y = 0; y < RefusedHeight; ++y)
        std::memcpy(bitmap.GetScanline(y), earlier.data(), rowBytes);
    io.IO.LoadFromFile(Wide(file));
    EXPECT_EQ(io.IO.AbortingFlag, row.Fails);
    ASSERT_EQ(bitmap.GetWidth(), RefusedWidth);
    ASSERT_EQ(bitmap.GetHeight(), RefusedHeight);
    int32_t left = 0, fileRows = 0;
    for (int32_t y = 0; y < RefusedHeight; ++y) {
        left += std::memcmp(bitmap.GetScanline(y), earlier.data(), rowBytes) == 0 ? 1 : 0;
        fileRows += std::memcmp(bitmap.GetScanline(y), held.data(), rowBytes) == 0 ? 1 : 0;
    }
    EXPECT_EQ(left, 0) << "rows of the earlier picture left of " << RefusedHeight;
    EXPECT_EQ(fileRows, row.FileRows);
}

INSTANTIATE_TEST_SUITE_P(Tiff, RefusalOverAnEarlierPicture, testing::ValuesIn(RefusedFiles),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- A stop while the input is read -----------------------------------------------------------

// A stream in memory that sets the flag it stops, as another thread would, the first time it is
// read: a stop that comes while a load reads its input (a slow share, a pipe), before the
// reader's rows.
class TStoppingStream : public TMemoryStream {
public:
    void Stops(TAbortFlag& Flag) { FFlag = &Flag; }
    int32_t Read(void* Buffer, int32_t Count) override {
        if (FFlag != nullptr && !std::exchange(FRead, true)) *FFlag = true;
        return TMemoryStream::Read(Buffer, Count);
    }

private:
    TAbortFlag* FFlag = nullptr;
    bool FRead = false;
};

constexpr int32_t LargeSide = 2000;

// A 2000 x 2000 24-bit BMP of grey rows (12 MB).
TBytes LargeBmp() {
    constexpr uint32_t Side = LargeSide, Row = Side * 3;
    TBytes out = {'B', 'M'};
    for (const uint32_t field : {54 + Row * Side, 0u, 54u, 40u, Side, Side})
        Le32(out, field);
    Le16(out, 1);
    Le16(out, 24);
    for (int i = 0; i < 6; ++i)
        Le32(out, 0);
    out.resize(54 + size_t{Row} * Side, 0x80);
    return out;
}

// A view's one layer of 2000 x 2000 grey 24-bit pixels (12 MB), as the view writes it raw.
void FillLargeLayer(TVistrelView& View) {
    TVLBitmap& bitmap = *View.GetVLBitmap();
    ASSERT_TRUE(bitmap.Allocate(LargeSide, LargeSide, TVLPixelFormat::vl24RGB));
    for (int32_t y = 0; y < LargeSide; ++y)
        std::memset(bitmap.GetScanline(y), 0x80, size_t{LargeSide} * 3);
}

TBytes Bytes(TMemoryStream& Stream) {
    const auto* data = static_cast<const uint8_t*>(Stream.Memory());
    return TBytes(data, data + Stream.GetSize());
}

TBytes LargeLayers() {
    TVistrelView view(nullptr);
    FillLargeLayer(view);
    TMemoryStream stream;
    view.SaveLayersToStream(stream, -1);
    return Bytes(stream);
}

TBytes LargeLayersAndObjects() {
    TVistrelVect vect(nullptr);
    FillLargeLayer(vect);
    TMemoryStream stream;
    vect.SaveLayersAndObjectsToStream(stream, -1);
    return Bytes(stream);
}

// Loads through a component of its own that Stream stops; the flag after the load.
bool OnComponent(TStoppingStream& Stream, const std::function<void(TVistrelIO&)>& Load) {
    TCountingIO io;
    Stream.Stops(io.IO.AbortingFlag);
    Load(io.IO);
    return io.IO.AbortingFlag;
}

// Loads through the component of View, which takes what is loaded, and which Stream stops.
bool OnView(TVistrelView& View, TStoppingStream& Stream, TVLFileFormatId FormatId) {
    TVistrelIO& io = *View.GetIO();
    Stream.Stops(io.AbortingFlag);
    io.LoadFromStreamLayersObjects(Stream, FormatId);
    return io.AbortingFlag;
}

struct TStopEntry {
    const char* Name;
    // The input, of a picture of 12 MB.
    TBytes (*Input)();
    // Loads Stream through the entry; the abort flag after the load.
    std::function<bool(TStoppingStream&)> Load;
};

std::ostream& operator<<(std::ostream& Out, const TStopEntry& Entry) {
    return Out << Entry.Name;
}

// The load entries that read their input (detecting its format, or the records of a layers
// file) before they call the reader.
const TStopEntry StopEntries[] = {
    {"LoadFromStream", LargeBmp,
     [](TStoppingStream& Stream) {
         return OnComponent(Stream, [&](TVistrelIO& IO) { IO.LoadFromStream(Stream); });
     }},
    {"ParamsFromStream", LargeBmp,
     [](TStoppingStream& Stream) {
         return OnComponent(Stream, [&](TVistrelIO& IO) { IO.ParamsFromStream(Stream); });
     }},
    {"LayersFromStream", LargeLayers,
     [](TStoppingStream& Stream) {
         TVistrelView view(nullptr);
         return OnView(view, Stream, ffLayers);
     }},
    {"LayersAndObjectsFromStream", LargeLayersAndObjects,
     [](TStoppingStream& Stream) {
         TVistrelVect vect(nullptr);
         return OnView(vect, Stream, ffLayersObjects);
     }},
};

class StopDuringTheRead : public testing::TestWithParam<TStopEntry> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
};

// The stop is kept for the reader, which answers it at its first report: the load ends with the
// flag set, having done at most its first piece of work (12 M units would be the whole picture).
TEST_P(StopDuringTheRead, IsKeptAndAnsweredAtTheFirstReport) {
    TStoppingStream stream;
    const TBytes bytes = GetParam().Input();
    ASSERT_FALSE(bytes.empty());
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    int64_t work = 0;
    bool aborted = false;
    {
        TLoadScope scope(static_cast<int64_t>(bytes.size()));
        aborted = GetParam().Load(stream);
        work = scope.Budget().WorkDone();
    }
    EXPECT_TRUE(aborted);
    EXPECT_LE(work, 2 * MiB);
}

INSTANTIATE_TEST_SUITE_P(Entries, StopDuringTheRead, testing::ValuesIn(StopEntries),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- A stop while a file is read ----------------------------------------------------------------

// An AVI of one uncompressed 3000 x 2000 24-bit frame (18 MB) whose idx1 lists, before the
// frame, 1 M entries of another stream (16 MB): opening it reads the whole index into fresh
// memory before the frame's rows are read.
void LargeAvi(const std::string& File) {
    constexpr uint32_t Width = 3000, Height = 2000, Image = Width * Height * 3, Others = 1 << 20;
    TBytes content = AviOfOneFrame(Width, Height, "DIB ", "00db", TBytes(Image, 0x80));
    TBytes index;
    index.reserve(size_t{Others + 1} * 16);
    for (uint32_t i = 0; i < Others; ++i) {
        index.insert(index.end(), {'0', '1', 'w', 'b'});
        for (uint32_t v : {0u, 4u, 0u})
            Le32(index, v);
    }
    index.insert(index.end(), {'0', '0', 'd', 'b'});
    for (uint32_t v : {0x10u, 4u, Image})
        Le32(index, v);
    const TBytes idx1 = RiffChunk("idx1", index);
    content.insert(content.end(), idx1.begin(), idx1.end());
    WriteBytes(File, RiffList("RIFF", "AVI ", content));
}

constexpr int32_t LayerSide = 2000;
constexpr int64_t LayerBytes = int64_t{LayerSide} * LayerSide * 3;

// A view's 2 layers of 2000 x 2000 24-bit pixels of noise, written raw: each layer's deflated
// block is as large as its pixels (12 MB), and the file is read layer by layer into fresh memory.
void LargeLayersFile(const std::string& File) {
    TVistrelView view(nullptr);
    uint32_t noise = 1;
    for (int32_t i = 0; i < 2; ++i) {
        if (i > 0) view.AddLayer();
        TVLBitmap& bitmap = *view.GetVLBitmap();
        ASSERT_TRUE(bitmap.Allocate(LayerSide, LayerSide, TVLPixelFormat::vl24RGB));
        for (int32_t y = 0; y < LayerSide; ++y) {
            uint8_t* row = bitmap.GetScanline(y);
            for (int32_t x = 0; x < LayerSide * 3; ++x) {
                noise = noise * 1664525u + 1013904223u;
                row[x] = static_cast<uint8_t>(noise >> 24);
            }
        }
    }
    TMemoryStream stream;
    view.SaveLayersToStream(stream, -1);
    WriteBytes(File, Bytes(stream));
}

constexpr int32_t TiffSide = 3000, TiffStripRows = 16;

// A 3000 x 3000 RGB TIFF (27 MB) in strips of 16 rows whose first directory holds 18,000 tags
// no reader knows beside the picture's: the format's detection reads the whole directory, twice,
// before the reader opens the file.
void LongDirectoryTiff(const std::string& File) {
    constexpr uint32_t Side = TiffSide, Rows = TiffStripRows, Fillers = 18000;
    constexpr uint32_t Strips = (Side + Rows - 1) / Rows, Entries = 9 + Fillers;
    const uint32_t ifdEnd = 8 + 2 + 12 * Entries + 4;
    const uint32_t bps = ifdEnd, offsets = bps + 6, counts = offsets + 4 * Strips;
    const uint32_t data = counts + 4 * Strips;
    TBytes out = {'I', 'I', 42, 0};
    Le32(out, 8);
    std::vector<TIfdEntry> entries = {
        {256, 3, 1, Side}, {257, 3, 1, Side}, {258, 3, 3, bps},
        {259, 3, 1, 1},    {262, 3, 1, 2},    {273, 4, Strips, offsets},
        {277, 3, 1, 3},    {278, 3, 1, Rows}, {279, 4, Strips, counts},
    };
    for (uint32_t tag = 1000; tag < 1000 + Fillers; ++tag)
        entries.push_back({static_cast<uint16_t>(tag), 3, 1, 0});
    AppendIfd(out, entries, 0);
    for (int i = 0; i < 3; ++i)
        Le16(out, 8);
    std::vector<uint32_t> sizes;
    for (uint32_t row = 0; row < Side; row += Rows)
        sizes.push_back(std::min(Rows, Side - row) * Side * 3);
    uint32_t at = data;
    for (const uint32_t size : sizes) {
        Le32(out, at);
        at += size;
    }
    for (const uint32_t size : sizes)
        Le32(out, size);
    out.resize(at, 0x80);
    WriteBytes(File, out);
}

// A grey PNG of 4000 x 2000 noise pixels (8 MB) at 200 x 100 dpi: made square, 4000 x 4000.
void NotSquarePng(const std::string& File) {
    TVistrelIO io(nullptr);
    TVLBitmap bitmap;
    io.SetAttachedBitmap(&bitmap);
    ASSERT_TRUE(bitmap.Allocate(4000, 2000, TVLPixelFormat::vl8g));
    uint32_t noise = 1;
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int32_t x = 0; x < bitmap.GetWidth(); ++x) {
            noise = noise * 1103515245 + 12345;
            row[x] = uint8_t(noise >> 24);
        }
    }
    io.IOParams().SetDpiX(200);
    io.IOParams().SetDpiY(100);
    io.SaveToFilePNG(Wide(File));
}

// The handshake of a stop during a file read: the loading thread, as it asks for the read that
// takes what it has read past the trigger, waits until the other thread has set the flag and
// taken its count, so that the flag comes at that point of the reading whatever the speed of
// the build or the machine.
struct TReadHandshake {
    pid_t Loader = 0;
    int64_t Trigger = 0;
    int64_t Asked = 0;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Reached = false, Answered = false, Done = false;
};

TReadHandshake* Handshake = nullptr;

void AtFileRead(int64_t Count) {
    TReadHandshake& h = *Handshake;
    if (CurrentThreadId() != h.Loader || h.Reached) return;
    h.Asked += Count;
    if (h.Asked < h.Trigger) return;
    std::unique_lock lock(h.Lock);
    h.Reached = true;
    h.Changed.notify_all();
    h.Changed.wait(lock, [&] { return h.Answered; });
}

// Runs Load on this thread; once its reads of files reach TriggerBytes another thread calls
// Event and takes Count, while the loading thread waits. The run's fields are Count's growth
// before the event and after it until Load returned.
TAbortedRun RunWithReadHandshake(const std::function<int64_t()>& Count, int64_t TriggerBytes,
                                 const std::function<void()>& Event,
                                 const std::function<void()>& Load) {
    TReadHandshake h;
    h.Loader = CurrentThreadId();
    h.Trigger = TriggerBytes;
    Handshake = &h;
    const int64_t start = Count();
    int64_t atEvent = -1;
    std::thread other([&] {
        std::unique_lock lock(h.Lock);
        h.Changed.wait(lock, [&] { return h.Reached || h.Done; });
        if (!h.Reached) return;
        Event();
        atEvent = Count();
        h.Answered = true;
        h.Changed.notify_all();
    });
    SetFileReadObserver(AtFileRead);
    Load();
    SetFileReadObserver(nullptr);
    const int64_t end = Count();
    {
        std::lock_guard lock(h.Lock);
        h.Done = true;
        h.Changed.notify_all();
    }
    other.join();
    Handshake = nullptr;
    TAbortedRun run;
    run.EventInside = atEvent >= 0;
    if (run.EventInside) {
        run.TouchedBefore = atEvent - start;
        run.TouchedAfter = end - atEvent;
    }
    return run;
}

struct TFileStopEntry {
    const char* Name;
    const char* Extension;
    void (*Make)(const std::string& File);
    // The entry: by the file's extension, or by what its contents hold (detected).
    void (*Load)(TVistrelIO& IO, const String& File);
    // What is counted: the bytes the loading thread reads (Reads), or the fresh memory it
    // touches. The flag comes as the loading thread's reads of the file reach TriggerBytes,
    // within the entry's read of its input before the picture's reader; after it, the count may
    // grow by AfterBytes: the rest of that read, or one step of it.
    bool Reads;
    int64_t TriggerBytes;
    int64_t AfterBytes;
};

std::ostream& operator<<(std::ostream& Out, const TFileStopEntry& Entry) {
    return Out << Entry.Name;
}

// Files that a load reads, or opens, in a read of its own before it reaches the picture's
// reader: a TIFF's long directory in the detection of a load or of a read of its parameters, an
// AVI's index before its frame, a layers file's layers (and the block of one) before their merge. A
// TIFF reader stopped at its first strip still clears the rows of a picture whose storage it was
// not given zeroed: its reads tell it apart from a reader that decodes every strip.
const TFileStopEntry FileStopEntries[] = {
    {"DetectedTiff", "tif", LongDirectoryTiff,
     [](TVistrelIO& IO, const String& File) { IO.LoadFromFileAuto(File); }, true, 16 << 10,
     4 * MiB},
    {"ParamsOfDetectedTiff", "tif", LongDirectoryTiff,
     [](TVistrelIO& IO, const String& File) { IO.ParamsFromFile(File); }, true, 16 << 10, 4 * MiB},
    {"AviIndex", "avi", LargeAvi, [](TVistrelIO& IO, const String& File) { IO.LoadFromFile(File); },
     false, 4 * MiB, 16 * MiB + SlackBytes},
    {"LayersFile", "lyr", LargeLayersFile,
     [](TVistrelIO& IO, const String& File) { IO.LoadFromFile(File); }, false, 4 * MiB,
     2 * LayerBytes + SlackBytes},
    // The resize that makes a picture's pixels square is part of its load: a stop during the
    // read is not answered after a picture of twice the rows was made.
    {"AdjustDpi", "png", NotSquarePng,
     [](TVistrelIO& IO, const String& File) {
         IO.AutoAdjustDPI = true;
         IO.LoadFromFile(File);
     },
     false, 1 * MiB, 4 * MiB},
    // A layer's block is read in pieces, the flag looked at between them.
    {"LayersFileFirstLayer", "lyr", LargeLayersFile,
     [](TVistrelIO& IO, const String& File) { IO.LoadFromFile(File); }, true, 1 * MiB, 2 * MiB},
};

class StopDuringTheFileRead : public testing::TestWithParam<TFileStopEntry> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

// The file is loaded by name through the component of a view, as the viewer does; the flag set
// from another thread during the read is kept and answered before the picture is read whole.
TEST_P(StopDuringTheFileRead, IsKeptAndAnsweredBeforeThePicture) {
    const TFileStopEntry& row = GetParam();
    const std::string file = Dir.File(std::string("large.") + row.Extension);
    row.Make(file);
    // Blocks kept from an earlier picture would be filled without a fault.
    ReleaseKeptLargeBlocks();
    TVistrelView view(nullptr);
    TVistrelIO& io = *view.GetIO();
    TurnOffLargePages();
    const pid_t loader = CurrentThreadId();
    const TAbortedRun run = RunWithReadHandshake(
        [&] { return row.Reads ? BytesReadBy(loader) : TouchedBytes(loader); }, row.TriggerBytes,
        [&] { io.AbortingFlag = true; }, [&] { row.Load(io, Wide(file)); });
    ASSERT_TRUE(run.EventInside) << "the load ended before the trigger";
    EXPECT_TRUE(io.AbortingFlag);
    EXPECT_LE(run.TouchedAfter, row.AfterBytes) << (row.Reads ? "KiB read" : "KiB touched")
                                                << " before the flag: " << run.TouchedBefore / 1024
                                                << ", after it: " << run.TouchedAfter / 1024;
}

INSTANTIATE_TEST_SUITE_P(Entries, StopDuringTheFileRead, testing::ValuesIn(FileStopEntries),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A 16384 x 1024 RGB picture of one value, uncompressed, in two rows of tiles of 256 x 512
// (393 KB each): a row of them is a window of 24 MB of a bitmap kept in a file.
void OneValueTiles(const std::string& File, char Value) {
    constexpr int64_t width = 16384, height = 1024, side = 256, depth = 512;
    constexpr int64_t tileBytes = side * depth * 3, tiles = width / side * (height / depth);
    TTestTiff tiff(true);
    tiff.Data.assign(static_cast<size_t>(tiles * tileBytes), Value);
    std::vector<int64_t> offsets, counts;
    for (int64_t i = 0; i < tiles; ++i) {
        offsets.push_back(8 + i * tileBytes);
        counts.push_back(tileBytes);
    }
    const std::string bytes = tiff.IFD({{256, 4, {width}},
                                        {257, 4, {height}},
                                        {258, 3, {8, 8, 8}},
                                        {259, 3, {1}},
                                        {262, 3, {2}},
                                        {277, 3, {3}},
                                        {322, 4, {side}},
                                        {323, 4, {depth}},
                                        {324, 4, offsets},
                                        {325, 4, counts}})
                                  .Build();
    std::ofstream(File, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The same picture loaded into a bitmap kept in a file that holds an earlier picture of its size,
// stopped by the flag as it reads its tiles: the rows of the window are not written back after the
// flag, nor are the rows below cleared by writing them, and no row of the earlier picture is left.
// (It wrote the window back whole, and cleared the rest of the file row by row.)
TEST(AbortIntoAFile, AStopAmongTheTilesWritesNothingAndLeavesNoEarlierRow) {
    InitializeVistrelIOUnit();
    TScratch dir;
    const std::string earlier = dir.File("earlier.tif"), file = dir.File("tiles.tif");
    OneValueTiles(earlier, 0x11);
    OneValueTiles(file, 0x40);
    {
        TCountingIO io;
        io.Bitmap().MinFileSize = 0;
        io.IO.LoadFromFile(Wide(earlier));
        ASSERT_FALSE(io.IO.AbortingFlag);
        ASSERT_EQ(io.Bitmap().GetLocation(), TVLLocation::vlFile);
        // Ten tiles of the first row are read before the flag.
        const TAbortedRun run = RunWithReadHandshake(
            [] { return TVLFileBuffer::Traffic().WriteBytes; }, 4 * MiB,
            [&] { io.IO.AbortingFlag = true; }, [&] { io.IO.LoadFromFile(Wide(file)); });
        ASSERT_TRUE(run.EventInside) << "the load ended before it read 4 MiB";
        EXPECT_TRUE(io.IO.AbortingFlag);
        EXPECT_EQ(io.Bitmap().GetLocation(), TVLLocation::vlFile);
        EXPECT_LE(run.TouchedAfter, 1 * MiB)
            << "KiB written to the file before the flag: " << run.TouchedBefore / 1024
            << ", after it: " << run.TouchedAfter / 1024;
        int32_t earlierRows = 0;
        TVLBitmap& bitmap = io.Bitmap();
        for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
            const uint8_t* row = bitmap.GetScanline(y);
            earlierRows += row == nullptr || std::memchr(row, 0x11, size_t(bitmap.GetRowLen()));
        }
        EXPECT_EQ(earlierRows, 0);
    }
    FinalizeVistrelIOUnit();
}

// ---- Stops during a decode --------------------------------------------------------------------

// Processor time, in microseconds, of this process's threads (the library's pool among them) and
// of its worker processes, live or reaped: how far a load has gone, wherever it works. The walk
// over the processes that finds the workers is left out: it costs the thread that counts tens of
// milliseconds under the sanitizers on a busy machine, which are no load's work.
int64_t LoadCpu() {
    const int64_t counting = ThreadCpuMicroseconds();
    const int64_t all = ProcessAndChildrenCpuMicroseconds() +
                        ProcessAndReapedChildrenCpuMicroseconds() - ProcessCpuMicroseconds();
    return all - (ThreadCpuMicroseconds() - counting);
}

// A grey PGM of Width x Height noise of Bits bits (8 or 16), for opj_compress.
void NoisePgm(const std::string& File, int32_t Width, int32_t Height, int32_t Bits) {
    std::string out = "P5\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n" +
                      (Bits > 8 ? "65535" : "255") + "\n";
    std::mt19937 noise(7);
    for (int64_t i = 0; i < int64_t{Width} * Height * (Bits > 8 ? 2 : 1); ++i)
        out.push_back(static_cast<char>(noise() & 255));
    WriteBytes(File, TBytes(out.begin(), out.end()));
}

// Codes File's noise picture with opj_compress and Options into Out; false when it failed.
bool OpjCoded(const std::string& Out, int32_t Side, int32_t Bits, const std::string& Options) {
    const std::string source = Out + ".pgm";
    NoisePgm(source, Side, Side, Bits);
    std::string ignored;
    return RunTool("opj_compress " + Options + " -i '" + source + "' -o '" + Out + "'", ignored);
}

// A JP2 file around Codestream, one grey component of Side x Side, whose header box holds a
// palette of three columns of 256 entries mapped by its component mapping box.
TBytes PaletteJP2(const TBytes& Codestream, uint32_t Side) {
    const auto big = [](TBytes& Out, uint32_t V) { Be16(Out, V >> 16), Be16(Out, V & 0xFFFF); };
    const auto box = [&](const char* Type, const TBytes& Contents) {
        TBytes out;
        big(out, static_cast<uint32_t>(8 + Contents.size()));
        out.insert(out.end(), Type, Type + 4);
        out.insert(out.end(), Contents.begin(), Contents.end());
        return out;
    };
    TBytes header, palette = {1, 0, 3, 7, 7, 7};
    big(header, Side);
    big(header, Side);
    header.insert(header.end(), {0, 1, 7, 7, 0, 0});
    for (int32_t entry = 0; entry < 256; ++entry)
        palette.insert(palette.end(), {uint8_t(entry), uint8_t(255 - entry), uint8_t(entry * 3)});
    TBytes boxes = box("ihdr", header);
    for (const TBytes& b : {box("colr", {1, 0, 0, 0, 0, 0, 16}), box("pclr", palette),
                            box("cmap", {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2})})
        boxes.insert(boxes.end(), b.begin(), b.end());
    TBytes file = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    for (const TBytes& b : {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}),
                            box("jp2h", boxes), box("jp2c", Codestream)})
        file.insert(file.end(), b.begin(), b.end());
    return file;
}

// A grey PNG of 8000 x 200 pixels at 4000 x 100 dpi: made square, 8000 x 8000 (192 MB in
// colour), which the linear filter makes on the library's threads. Its rows are alike, so that
// reading it is a small part of the load beside the filter's work, where the flag then comes.
void NarrowPixelsPng(const std::string& File) {
    TVistrelIO io(nullptr);
    TVLBitmap& bitmap = *io.GetBitmap();
    ASSERT_TRUE(bitmap.Allocate(8000, 200, TVLPixelFormat::vl8g));
    for (int32_t y = 0; y < bitmap.GetHeight(); ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int32_t x = 0; x < bitmap.GetWidth(); ++x)
            row[x] = uint8_t(x * 7 + y);
    }
    io.IOParams().SetDpiX(4000);
    io.IOParams().SetDpiY(100);
    io.SaveToFilePNG(Wide(File));
}

struct TCpuStopRow {
    const char* Name;
    const char* Extension;
    // Writes the file; false when a tool it needs failed.
    bool (*Make)(const std::string& File);
};

std::ostream& operator<<(std::ostream& Out, const TCpuStopRow& Row) {
    return Out << Row.Name;
}

// The precinct sizes of opj_compress for each of its six resolutions, Side x Side samples.
std::string Precincts(int32_t Side) {
    std::string sizes;
    for (int32_t r = 0; r < 6; ++r)
        sizes += (r > 0 ? ",[" : "[") + std::to_string(Side) + "," + std::to_string(Side) + "]";
    return sizes;
}

// Thirty quality layers of opj_compress, from a ratio of 60 to one of 2.
std::string ThirtyLayers() {
    std::string rates;
    for (int32_t ratio = 60; ratio >= 2; ratio -= 2)
        rates += (ratio < 60 ? "," : "") + std::to_string(ratio);
    return rates;
}

// Loads whose work is not the loading thread's fresh memory: JPEG 2000 pictures of few samples
// or few coded bytes whose decode is long (lossless 16-bit noise; noise in code-blocks of 4 x 4
// alone or with a palette that expands it into three components; noise in thirty layers of small
// code-blocks; code-blocks that precincts of 4 x 4 cut to 2 x 2, whatever size the coding style
// names; thousands of tiles of 8 x 8; 724 x 724 samples in code-blocks that each run 88 coding
// passes over a byte of data).
const TCpuStopRow CpuStopRows[] = {
    {"Jpeg2000Noise16Bit", "j2k",
     [](const std::string& File) { return OpjCoded(File, 1024, 16, ""); }},
    {"Jpeg2000SmallCodeBlocks", "j2k",
     [](const std::string& File) { return OpjCoded(File, 1024, 8, "-b 4,4"); }},
    {"Jpeg2000Palette", "jp2",
     [](const std::string& File) {
         if (!OpjCoded(File + ".j2k", 512, 8, "-b 4,4")) return false;
         WriteBytes(File, PaletteJP2(ReadFileBytes(File + ".j2k"), 512));
         return true;
     }},
    {"Jpeg2000PrecinctClippedCodeBlocks", "j2k",
     [](const std::string& File) {
         return OpjCoded(File, 640, 8, "-c " + Precincts(4) + " -r 40");
     }},
    {"Jpeg2000TinyTiles", "j2k",
     [](const std::string& File) { return OpjCoded(File, 384, 8, "-t 8,8 -n 3 -r 40"); }},
    {"Jpeg2000ThirtyLayers", "j2k",
     [](const std::string& File) {
         return OpjCoded(File, 1024, 8, "-b 16,16 -r " + ThirtyLayers());
     }},
    {"Jpeg2000ManyCodingPasses", "j2k",
     [](const std::string& File) {
         WriteBytes(File, j2kshapes::ManyPassesCodestream(724));
         return true;
     }},
};

// What a whole load of File costs: the processor time of the process and its worker, which sets
// when the stopped load's flag comes, and the fresh memory its worker touches, the scale of what
// a stopped decode may still do.
struct TWholeLoad {
    int64_t Cpu = 0, WorkerTouched = 0;
};

TWholeLoad WholeLoad(const std::string& File) {
    TVistrelIO io(nullptr);
    const int64_t cpu = LoadCpu(), touched = ChildrenTouchedBytes();
    io.LoadFromFile(Wide(File));
    const TWholeLoad whole{LoadCpu() - cpu, ChildrenTouchedBytes() - touched};
    EXPECT_FALSE(io.AbortingFlag) << "the whole load was refused";
    return whole;
}

// Tries of a stop before the test fails: a load that ended before the watching thread, waiting
// for a processor on a busy machine, set the flag shows nothing of the stop.
constexpr int StopTries = 3;

class StopDuringADecode : public testing::TestWithParam<TCpuStopRow> {
protected:
    void SetUp() override { InitializeVistrelIOUnit(); }
    void TearDown() override { FinalizeVistrelIOUnit(); }
    TScratch Dir;
};

// The flag, set from another thread once the load has used a twentieth of a whole load's
// processor time, is answered within a step. The decode runs in a worker (on one thread of
// OpenJPEG), which touches less than a fifth of the fresh memory a whole load's worker, run just
// before, had still to touch at that point: the flag ends the worker at once. A decode that runs
// on, or answers only after a resolution level or a large share of its tiles, touches more. The
// loading process touches at most the rows the worker made before the flag, which the stopped
// load keeps, and what the sanitizers note of the blocks it frees. Counted in pages first touched
// (large pages off), which a busy machine does not change.
TEST_P(StopDuringADecode, TheLoadAnswersTheFlagWithinAStep) {
    const TCpuStopRow& row = GetParam();
    if (!ToolExists("opj_compress")) SV_SKIP_WITHOUT_REFERENCE("opj_compress");
    const std::string file = Dir.File(std::string("large.") + row.Extension);
    ASSERT_TRUE(row.Make(file));
    struct TThreads {
        int32_t Saved = VLThreadCount;
        ~TThreads() { VLThreadCount = Saved; }
    } restore;
    VLThreadCount = 1;
    TurnOffLargePages();
    for (int t = 0; t < StopTries; ++t) {
        // Blocks kept from an earlier picture would be given back and cleared during the load.
        ReleaseKeptLargeBlocks();
        const TWholeLoad whole = WholeLoad(file);
        ReleaseKeptLargeBlocks();
        TVistrelIO io(nullptr);
        const int64_t workerStart = ChildrenTouchedBytes();
        std::atomic<int64_t> workerAtFlag{-1}, processAtFlag{-1};
        const TAbortedRun run = RunWithEventCounting(
            LoadCpu, whole.Cpu / 20,
            [&] {
                io.AbortingFlag = true;
                workerAtFlag = ChildrenTouchedBytes();
                processAtFlag = ProcessTouchedBytes();
            },
            [&] { io.LoadFromFile(Wide(file)); });
        if (!run.EventInside) continue;
        EXPECT_TRUE(io.AbortingFlag);
        const int64_t left = whole.WorkerTouched - (workerAtFlag - workerStart);
        const int64_t worker = ChildrenTouchedBytes() - workerAtFlag;
        const int64_t process = ProcessTouchedBytes() - processAtFlag;
        EXPECT_LE(worker, std::max<int64_t>(left, 0) / 5)
            << "KiB the worker touched after the flag: " << worker / 1024 << ", of "
            << whole.WorkerTouched / 1024 << " in a whole load";
        EXPECT_LE(process, workerAtFlag - workerStart + 16 * MiB)
            << "KiB the loading process touched after the flag: " << process / 1024;
        return;
    }
    ADD_FAILURE() << "each load ended before the flag";
}

INSTANTIATE_TEST_SUITE_P(Loads, StopDuringADecode, testing::ValuesIn(CpuStopRows),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The resize that makes a picture's pixels square is part of the load, and runs its rows in bands
// on the calling thread and one of the pool's, each looking at the flag before its next row. The
// flag, set from another thread once the process has touched 64 MiB of fresh memory (the square
// picture's rows, 192 MB in all), is answered within a row of each thread: the fresh memory every
// thread of the process touches after it is a row or two and the bookkeeping. A resize that runs
// on, or a pass over the whole picture after the flag, touches the rest of it. Counted in pages
// first touched, which a busy machine does not change.
TEST(AbortDuringTheResize, EveryThreadStopsWithinARowOfTheFlag) {
    InitializeVistrelIOUnit();
    {
        TScratch dir;
        const std::string file = dir.File("narrow.png");
        NarrowPixelsPng(file);
        // Blocks kept from an earlier picture would hold pages touched already.
        ReleaseKeptLargeBlocks();
        struct TThreads {
            int32_t Saved = VLThreadCount;
            ~TThreads() { VLThreadCount = Saved; }
        } restore;
        VLThreadCount = 2;
        TVistrelIO io(nullptr);
        io.AutoAdjustDPI = true;
        io.FilteredAdjustDPI = true;
        TurnOffLargePages();
        ReturnFreedMemory();
        const TAbortedRun run = RunWithEventCounting(
            ProcessTouchedBytes, 64 * MiB, [&] { io.AbortingFlag = true; },
            [&] { io.LoadFromFile(Wide(file)); });
        ASSERT_TRUE(run.EventInside) << "the load ended before it touched 64 MiB";
        EXPECT_TRUE(io.AbortingFlag);
        // Two rows of each thread, and 2 MiB of the bookkeeping (0.7 MiB on two busy
        // processors): a thread that looks at the flag every hundred rows or so passes it.
        constexpr int64_t SquareRowBytes = 8000 * 3;
        EXPECT_LE(run.TouchedAfter, 2 * 2 * SquareRowBytes + 2 * MiB)
            << "MiB touched before the flag: " << run.TouchedBefore / MiB
            << ", after it: " << run.TouchedAfter / MiB;
    }
    FinalizeVistrelIOUnit();
}

} // namespace
