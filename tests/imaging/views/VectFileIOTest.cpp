// VLV and ALL files through the I/O component: loading by name with and without a vector view,
// from streams, content detection, saving by extension, and damaged or implausible files.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLCanvas.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VLZLib.h"
#include "imaging/io/VistrelIOStream.h"
#include "platform/rtl/LoadBudget.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/imaging/views/VectObjects.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/DeadlineHold.h"
#include "tests/system/ThreadWork.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using enum TVLPixelFormat;

// A red-filled object drawn with a 3-pixel pen.
TVLVObject MakeFilledObject(TVLVObjectKind Kind, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                            TColor Pen) {
    TVLVObject object = MakeObject(Kind, X1, Y1, X2, Y2, 3, Pen);
    object.BrushColor = 0x0000FF;
    object.BrushStyle = bsSolid;
    return object;
}

TBytes SavedObjects(TVistrelVect& View) {
    TMemoryStream stream;
    View.SaveObjectsToStream(stream);
    return StreamBytes(stream);
}

TBytes SavedLayersAndObjects(TVistrelVect& View) {
    TMemoryStream stream;
    View.SaveLayersAndObjectsToStream(stream, -1);
    return StreamBytes(stream);
}

TBytes FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& Path, const TBytes& Bytes) {
    WriteFileBytes(Path, std::string(Bytes.begin(), Bytes.end()));
}

class VectFileIO : public ::testing::Test {
protected:
    void SetUp() override {
        BuildFileFormatRegistry();
        FillPicture(*View.GetVLBitmap(), 80, 60, vl24RGB);
        View.AddObject(MakeFilledObject(vlvkBox, 10, 8, 50, 30, 0xFF0000));
        View.AddObject(MakeFilledObject(vlvkLine, 20, 40, 95, 70, 0x008000));
        VlvBytes = SavedObjects(View);
        AllBytes = SavedLayersAndObjects(View);
        WriteBytes(Dir.File("page.vlv"), VlvBytes);
        WriteBytes(Dir.File("page.all"), AllBytes);
    }
    String Name(const std::string& File) const { return Wide(Dir.File(File)); }

    TScratch Dir;
    TVistrelVect View{nullptr};
    TBytes VlvBytes, AllBytes;
};

TEST_F(VectFileIO, WithoutAViewTheFileGivesTheRenderedPicture) {
    for (const char* file : {"page.vlv", "page.all"}) {
        SCOPED_TRACE(file);
        const bool vlv = std::string(file) == "page.vlv";
        TCountingIO alone;
        alone.IO.LoadFromFile(Name(file));
        EXPECT_FALSE(alone.IO.AbortingFlag);
        EXPECT_EQ(alone.TakeFinishes(), 1);
        EXPECT_EQ(alone.IO.IOParams().FileType, vlv ? ffVect : ffLayersObjects);

        TVistrelVect reference(nullptr);
        TVLBitmap page;
        if (vlv) {
            ASSERT_TRUE(reference.LoadObjectsFromFile(Name(file)));
            // The objects on an opaque white page the size of their extent.
            ASSERT_TRUE(page.Allocate(96, 71, vl24RGB));
            page.Fill(0xFFFFFF);
            reference.RenderObjectsToBitmap(&page, true, VLV_ALL);
        } else {
            ASSERT_TRUE(reference.LoadLayersAndObjectsFromFile(Name(file)));
            ASSERT_TRUE(reference.MergeAllLayers());
            reference.RenderObjectsToBitmap(reference.GetVLBitmap(), true, VLV_ALL);
            page.Assign(reference.GetVLBitmap());
        }
        EXPECT_EQ(alone.Bitmap().GetWidth(), page.GetWidth());
        EXPECT_EQ(alone.Bitmap().GetHeight(), page.GetHeight());
        EXPECT_EQ(PixelsRGBA(alone.Bitmap()), PixelsRGBA(page));
        // The box's inside is drawn.
        EXPECT_EQ(alone.Bitmap().GetPixelAsRGB(30, 20), (TVLRGB{0, 0, 255}));
    }
}

TEST_F(VectFileIO, AVectorViewGetsTheObjectsOverATransparentPage) {
    TVistrelVect other(nullptr);
    other.GetIO()->LoadFromFile(Name("page.vlv"));
    EXPECT_FALSE(other.GetIO()->AbortingFlag);
    EXPECT_EQ(other.GetIO()->IOParams().FileType, ffVect);
    EXPECT_EQ(other.ObjectsCount(), 2);
    TVLBitmap& image = *other.GetVLBitmap();
    ASSERT_EQ(image.GetWidth(), 96);
    ASSERT_EQ(image.GetHeight(), 71);
    ASSERT_TRUE(image.HasAlphaChannel());
    const TBytes pixels = PixelsRGBA(image);
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_EQ(TBytes(pixels.begin() + i, pixels.begin() + i + 4), (TBytes{255, 255, 255, 0}))
            << "pixel " << i / 4;

    TVistrelVect combined(nullptr);
    combined.GetIO()->LoadFromFile(Name("page.all"));
    EXPECT_FALSE(combined.GetIO()->AbortingFlag);
    EXPECT_EQ(combined.GetIO()->IOParams().FileType, ffLayersObjects);
    EXPECT_EQ(combined.ObjectsCount(), 2);
    EXPECT_EQ(combined.GetLayerCount(), View.GetLayerCount());
    EXPECT_EQ(PixelsRGBA(*combined.GetVLBitmap()), PixelsRGBA(*View.GetVLBitmap()));
}

TEST_F(VectFileIO, StreamsLoadOnlyIntoAVectorView) {
    for (const TBytes* bytes : {&VlvBytes, &AllBytes}) {
        TVistrelVect other(nullptr);
        TMemoryStream stream;
        stream.Write(bytes->data(), static_cast<int32_t>(bytes->size()));
        stream.SetPosition(0);
        other.GetIO()->LoadFromStream(stream);
        EXPECT_FALSE(other.GetIO()->AbortingFlag);
        EXPECT_EQ(other.ObjectsCount(), 2);

        TCountingIO alone;
        ASSERT_TRUE(alone.Bitmap().Allocate(5, 4, vl24RGB));
        stream.SetPosition(0);
        alone.IO.LoadFromStream(stream);
        EXPECT_TRUE(alone.IO.AbortingFlag);
        EXPECT_TRUE(alone.Bitmap().IsEmpty());
        EXPECT_EQ(alone.IO.IOParams().FileType, bytes == &VlvBytes ? ffVect : ffLayersObjects);
    }
}

TEST_F(VectFileIO, DetectionFindsBothFormats) {
    TMemoryStream layers;
    View.SaveLayersToStream(layers, -1);
    TBytes wrongVersion = VlvBytes;
    wrongVersion[3] = 'R';
    const struct {
        const char* Name;
        TBytes Bytes;
        TVLFileFormatId Expected;
    } cases[] = {
        {"objects", VlvBytes, ffVect},
        {"layers and objects", AllBytes, ffLayersObjects},
        {"layers alone", StreamBytes(layers), ffLayers},
        {"version R", wrongVersion, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        stream.Write(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()));
        stream.SetPosition(0);
        EXPECT_EQ(DetectStreamFormat(stream), c.Expected);
        EXPECT_EQ(stream.GetPosition(), 0);
    }
}

TEST_F(VectFileIO, SavingByExtensionNeedsAVectorView) {
    TCountingIO alone;
    FillPicture(alone.Bitmap(), 8, 6, vl24RGB);
    TVistrelView plain(nullptr);
    FillPicture(*plain.GetVLBitmap(), 8, 6, vl24RGB);
    for (const char* file : {"refused.vlv", "refused.all"}) {
        SCOPED_TRACE(file);
        alone.IO.SaveToFile(Name(file));
        EXPECT_TRUE(alone.IO.AbortingFlag);
        plain.GetIO()->SaveToFile(Name(file));
        EXPECT_TRUE(plain.GetIO()->AbortingFlag);
        EXPECT_FALSE(std::filesystem::exists(Dir.File(file)));
    }

    View.GetIO()->SaveToFile(Name("saved.vlv"));
    EXPECT_FALSE(View.GetIO()->AbortingFlag);
    EXPECT_EQ(View.GetIO()->IOParams().FileType, ffVect);
    EXPECT_EQ(FileBytes(Dir.File("saved.vlv")), VlvBytes);
    View.GetIO()->SaveToFile(Name("saved.all"));
    EXPECT_FALSE(View.GetIO()->AbortingFlag);
    EXPECT_EQ(View.GetIO()->IOParams().FileType, ffLayersObjects);
    EXPECT_EQ(FileBytes(Dir.File("saved.all")), AllBytes);

    TVistrelVect back(nullptr);
    ASSERT_TRUE(back.LoadObjectsFromFile(Name("saved.vlv")));
    EXPECT_EQ(SavedObjects(back), VlvBytes);
}

TEST_F(VectFileIO, DamagedOrImplausibleFilesAbortCleanly) {
    TVistrelVect far(nullptr);
    far.AddObject(MakeFilledObject(vlvkBox, 1000000000, 1000000000, 1000000010, 1000000010, 0));
    WriteBytes(Dir.File("far.vlv"), SavedObjects(far));
    WriteBytes(Dir.File("cut.vlv"),
               TBytes(VlvBytes.begin(), VlvBytes.begin() + VlvBytes.size() / 2));
    WriteBytes(Dir.File("cut.all"), TBytes(AllBytes.begin(), AllBytes.begin() + 40));
    for (const char* file : {"far.vlv", "cut.vlv", "cut.all"}) {
        SCOPED_TRACE(file);
        TCountingIO alone;
        alone.IO.LoadFromFile(Name(file));
        EXPECT_TRUE(alone.IO.AbortingFlag);
        EXPECT_EQ(alone.TakeFinishes(), 1);
        TVistrelVect view(nullptr);
        view.GetIO()->LoadFromFile(Name(file));
        EXPECT_TRUE(view.GetIO()->AbortingFlag);
        EXPECT_LE(int64_t{view.GetVLBitmap()->GetWidth()} * view.GetVLBitmap()->GetHeight(),
                  int64_t{1} << 28);
    }
}

// ---- Hostile shapes ---------------------------------------------------------------------------

// Grown and copied into: the hostile blocks hold millions of fields, and a range insert costs
// several times as much in this unoptimised test code.
template <class T> void Put(TBytes& Out, T Value) {
    const size_t at = Out.size();
    Out.resize(at + sizeof(T));
    std::memcpy(Out.data() + at, &Value, sizeof(T));
}

// The fields of a version "Q" record up to its kind's own rows: corners, kind, no shadow, no
// name, a solid pen of PenWidth, a clear brush, no user data.
void RecordHead(TBytes& Out, int32_t Index, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                uint8_t Kind, int32_t PenWidth, uint8_t Flags = 0) {
    for (int32_t v : {Index, X1, Y1, X2, Y2})
        Put<int32_t>(Out, v);
    Out.insert(Out.end(), {Kind, 0, 0});
    Put<double>(Out, 3.0);
    for (int32_t v : {2, 2, 100}) // shadow offsets and intensity
        Put<int32_t>(Out, v);
    Out.insert(Out.end(), {0, 0, 0}); // shadow colour
    Put<int32_t>(Out, 0);             // name length
    Put<int32_t>(Out, 0);             // tag
    Put<int32_t>(Out, 0x0000FF);      // pen colour
    Out.push_back(0);                 // pen style: solid
    Put<int32_t>(Out, PenWidth);
    Put<int32_t>(Out, 0xFFFFFF);
    Out.push_back(1); // brush style: clear
    Out.push_back(Flags);
    Put<int32_t>(Out, 255);
    Out.insert(Out.end(), {0, 0});
    Put<int32_t>(Out, 0); // user data
}

void LineRecord(TBytes& Out, int32_t Index, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                int32_t PenWidth, uint8_t Flags = 0) {
    RecordHead(Out, Index, X1, Y1, X2, Y2, vlvkLine, PenWidth, Flags);
    Out.insert(Out.end(), {0, 0});
    Put<int32_t>(Out, 0);
    Put<int32_t>(Out, 0);
    Out.push_back(1); // editable
}

void BoxRecord(TBytes& Out, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t PenWidth) {
    RecordHead(Out, 0, X1, Y1, X2, Y2, vlvkBox, PenWidth);
    Out.push_back(1);
}

void PolylineRecord(TBytes& Out, const std::vector<std::pair<int32_t, int32_t>>& Points,
                    int32_t PenWidth) {
    RecordHead(Out, 0, 0, 0, 1000, 800, vlvkPolyline, PenWidth);
    Out.push_back(1);
    Put<int32_t>(Out, static_cast<int32_t>(Points.size()));
    for (const auto& [x, y] : Points) {
        Put<int32_t>(Out, x);
        Put<int32_t>(Out, y);
    }
    for (int32_t v : {0, 0, 1000, 800})
        Put<int32_t>(Out, v);
    Out.push_back(0);
}

// A VLV block of version "Q" without bitmap slots, Count declared objects and their records.
TBytes VlvBlock(int32_t Count, const TBytes& Records) {
    TBytes out = {'V', 'L', 'V', 'Q'};
    Put<int32_t>(out, 0);
    Put<double>(out, 1.0);
    Put<int32_t>(out, 0);
    TMemoryStream packed;
    {
        TZCompressionStream deflated(packed, zcDefault);
        deflated.WriteBuffer(&Count, 4);
        deflated.WriteBuffer(Records.data(), static_cast<int64_t>(Records.size()));
        deflated.Finish();
    }
    const TBytes tail = StreamBytes(packed);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// 100,000 lines, made once for the rows that hold them.
TBytes ManyObjects() {
    static const TBytes block = [] {
        TBytes records;
        for (int32_t i = 0; i < 100000; ++i)
            LineRecord(records, i, i % 990, i % 790, i % 990 + 7, i % 790 + 3, 1);
        return VlvBlock(100000, records);
    }();
    return block;
}

// A page of 1000 x 800 crossed by lines, a polyline and a box outline of huge pens whose far ends
// lie near the 32-bit limits.
TBytes WidePenFarOutside() {
    TBytes records;
    BoxRecord(records, 0, 0, 1000, 800, 3);
    LineRecord(records, 1, -2000000000, -2000000000, 900, 700, 1000000);
    LineRecord(records, 2, 1000, -2000000000, -2000000000, 800, 40000);
    LineRecord(records, 3, -2000000000, 400, 1000, 401, 1);
    PolylineRecord(records, {{-2000000000, 0}, {1000, 2000000000}, {-5, -2000000000}, {700, 800}},
                   60000);
    return VlvBlock(5, records);
}

// One polyline of 200,000 vertices zigzagging over 100 x 100 pixels.
TBytes HugePolyline() {
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int32_t i = 0; i < 200000; ++i)
        points.emplace_back(i % 2 == 0 ? 0 : 100, (i * 7) % 100);
    TBytes records;
    PolylineRecord(records, points, 3);
    return VlvBlock(1, records);
}

// A group record holding 100,000 nested lines (as many as the flat row, so that the group's own
// path is what the row adds).
TBytes DeepGroup() {
    TBytes records;
    RecordHead(records, 0, 0, 0, 0, 0, vlvkNone, 1);
    Put<int32_t>(records, 100000);
    records.push_back(1);
    for (int32_t i = 0; i < 100000; ++i)
        LineRecord(records, i, i % 500, i % 400, i % 500 + 2, i % 400 + 5, 1);
    return VlvBlock(1, records);
}

// Visible lines crossing a page of 1000 x 800 from its left edge to its right one, each at
// another slant, most of them with the whole page as their bounding box. Drawn anti-aliased, a
// line costs about 1.5 ms of processor time under the sanitizers, so that 2,000 of them keep
// within a third of a load's bound, on a busy machine too (10,000 took all of it).
TBytes LinesAcrossThePage() {
    constexpr int32_t Count = 2000;
    TBytes records;
    for (int32_t i = 0; i < Count; ++i)
        LineRecord(records, i, 0, i % 800, 999, 799 - i % 800, 2, vlvfVisible);
    return VlvBlock(Count, records);
}

// 60 small visible boxes, one invisible box far out at (10900, 10900) and 9 KB of bytes after the
// objects: the page reaches to the invisible box (11001 x 11001, 484 MB), which neither the
// objects' few hundred deflated bytes nor the bytes after them can justify.
TBytes FarInvisibleBoxAndTrailingBytes() {
    TBytes records;
    for (int32_t i = 0; i < 60; ++i) {
        RecordHead(records, i, 10 * i, 10, 10 * i + 8, 18, vlvkBox, 1, vlvfVisible);
        records.push_back(1);
    }
    RecordHead(records, 60, 10900, 10900, 11000, 11000, vlvkBox, 1);
    records.push_back(1);
    TBytes out = VlvBlock(61, records);
    out.resize(out.size() + 9000, 0x5A);
    return out;
}

// Boxes reaching to (5900, 5900): a page of 5901 x 5901 that the floor lets through (243 MB with
// its alpha and the copy it is drawn through), sizing and drawing which take long.
TBytes BoxesOverALargePage() {
    TBytes records;
    for (int32_t i = 0; i < 60; ++i) {
        RecordHead(records, i, 98 * i, 98 * i, 98 * i + 200, 98 * i + 200, vlvkBox, 3, vlvfVisible);
        records.push_back(1);
    }
    return VlvBlock(60, records);
}

// The largest object count over one record's data.
TBytes CountWithoutData() {
    TBytes records;
    LineRecord(records, 0, 0, 0, 10, 10, 1);
    return VlvBlock(INT32_MAX, records);
}

// The layers of a 200 x 100 picture, then the block of 100,000 objects.
TBytes LayersAndManyObjects() {
    TVistrelVect view(nullptr);
    view.GetVLBitmap()->Allocate(200, 100, vl24RGB);
    view.GetVLBitmap()->Fill(0x808080);
    TMemoryStream layers;
    int32_t objects = 0;
    layers.WriteBuffer(&objects, 4);
    view.SaveLayersToStream(layers, 1);
    objects = static_cast<int32_t>(layers.GetSize());
    layers.SetPosition(0);
    layers.WriteBuffer(&objects, 4);
    TBytes out = StreamBytes(layers);
    const TBytes block = ManyObjects();
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

struct THostileVect {
    const char* What;
    TBytes (*Make)();
    const char* Extension;
    // The load delivers a picture; else it ends with the abort flag.
    bool Loads;
    // Drawn anti-aliased, through the anti-aliased drawing interface the library's start-up
    // switches on.
    bool Antialias = false;
};

// Each shape loads through the I/O component (a temporary view renders it) and, in another
// child, straight into a view whose objects are then drawn over a 1000 x 800 page, anti-aliased
// where the row says.
TEST(VectHostileShapes, EveryShapeEndsWithinTheLoadBound) {
    const THostileVect rows[] = {
        {"100,000 objects", &ManyObjects, ".vlv", true},
        {"huge pens with far ends", &WidePenFarOutside, ".vlv", true},
        {"a polyline of 200,000 vertices", &HugePolyline, ".vlv", true},
        {"a group of 100,000 nested records", &DeepGroup, ".vlv", true},
        {"2^31 - 1 objects declared over one record", &CountWithoutData, ".vlv", false},
        {"layers and 100,000 objects", &LayersAndManyObjects, ".all", true},
        {"2,000 lines across the page, anti-aliased", &LinesAcrossThePage, ".vlv", true, true},
    };
    BuildFileFormatRegistry();
    TScratch dir;
    for (const THostileVect& row : rows) {
        SCOPED_TRACE(row.What);
        const std::string file = dir.File(std::string("hostile") + row.Extension);
        const TBytes bytes = row.Make();
        WriteBytes(file, bytes);
        // The file's load through the component and the stream's load into a view, each a load
        // of its own under the bound.
        EXPECT_TRUE(WithinLoadBound([&] {
            if (row.Antialias) InitializeCanvasUnit();
            TCountingIO alone;
            alone.IO.LoadFromFile(Wide(file));
            return alone.IO.AbortingFlag != row.Loads;
        }));
        EXPECT_TRUE(WithinLoadBound([&] {
            if (row.Antialias) InitializeCanvasUnit();
            TVistrelVect view(nullptr);
            TMemoryStream stream;
            stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            stream.SetPosition(0);
            bool loaded = false;
            try {
                loaded = std::string(row.Extension) == ".all"
                             ? view.LoadLayersAndObjectsFromStream(stream)
                             : view.LoadObjectsFromStream(stream);
            } catch (const Exception&) {
            }
            if (loaded != row.Loads) return false;
            if (!loaded) return true;
            TVLBitmap page;
            page.Allocate(1000, 800, vl24RGB);
            page.Fill(0xFFFFFF);
            view.RenderObjectsToBitmap(&page, row.Antialias, VLV_ALL);
            return !row.Antialias || view.DrawnObjectCount() > 0;
        }));
    }
}

// The page of a file without a view, sized to its objects' extent (invisible objects included),
// is committed against the objects' data before it is allocated: the far invisible box's page
// (484 MB) is refused before the load touches it. A page the floor lets through answers the
// load's deadline between its sizing and drawing steps: held at its first report after the page
// was made (once the process has touched 64 MiB; the sizing touches the page and its alpha,
// 139 MB) until its deadline has passed, the load stops there, touching no more than what freeing
// the page costs under the sanitizers (its shadow, an eighth of it) and a few MiB; a load that
// went on would draw the page through a copy of it. The processor time is never looked at. Each
// in a child, whose pages are fresh whatever ran before.
TEST(VectHostileShapes, ThePageKeepsTheLoadBoundAndTheDeadline) {
    constexpr int64_t MiB = int64_t{1} << 20;
    BuildFileFormatRegistry();
    TScratch dir;
    const std::string far = dir.File("far.vlv"), large = dir.File("large.vlv");
    WriteBytes(far, FarInvisibleBoxAndTrailingBytes());
    WriteBytes(large, BoxesOverALargePage());
    EXPECT_TRUE(WithinLoadBound([&] {
        TurnOffLargePages();
        const int64_t before = ProcessTouchedBytes();
        TCountingIO alone;
        alone.IO.LoadFromFile(Wide(far));
        const int64_t touched = ProcessTouchedBytes() - before;
        std::fprintf(stderr, "far box: aborted %d, %lld MiB touched\n",
                     int(alone.IO.AbortingFlag), static_cast<long long>(touched / MiB));
        return alone.IO.AbortingFlag && touched < 16 * MiB;
    })) << "the far invisible box's page was allocated";
    EXPECT_TRUE(WithinLoadBound(
        [&] {
            bool aborted = false;
            const TDeadlineRun run = RunHeldToTheDeadline(
                64 * MiB, false,
                [&](int64_t TimeLimitMs) {
                    LoadLimits.TimeLimitMs = TimeLimitMs;
                    TCountingIO alone;
                    alone.IO.LoadFromFile(Wide(large));
                    aborted = alone.IO.AbortingFlag;
                },
                ProcessTouchedBytes);
            std::fprintf(stderr,
                         "large page: held %d with a %lld ms limit, aborted %d, MiB touched "
                         "before the deadline %lld, after it %lld\n",
                         int(run.Held), static_cast<long long>(run.TimeLimitMs), int(aborted),
                         static_cast<long long>(run.TouchedBefore / MiB),
                         static_cast<long long>(run.TouchedAfter / MiB));
            const int64_t page = int64_t{5901} * 5901 * 4;
            return run.Held && aborted && run.TouchedAfter < page / 8 + 8 * MiB;
        },
        2))
        << "the page's sizing or drawing went on past the load's deadline";
}

} // namespace
