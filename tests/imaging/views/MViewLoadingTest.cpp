// Loading the multi-image view's pictures: the background loader pool and its starter, the
// cancelling of loads that leave the view, loads that follow inserted and deleted images,
// unreadable files, synchronous and frame loads, and thumbnails against Pillow.
#include "imaging/views/VLMView.h"

#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLResample.h"
#include "imaging/core/VLResampleFast.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/views/VLMIO.h"
#include "imaging/views/VLVect.h"
#include "platform/rtl/FileReadObserver.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/ui/Forms.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/io/HostileLayers.h"
#include "tests/imaging/io/JpegTestSupport.h"
#include "tests/system/ChildProcess.h"
#include "tests/system/ThreadWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- A test format whose reader the tests hold and watch ---------------------------------------
// A file: "SVTL", the cell's identity (int32), a flag byte, width and height (uint16 each). The
// flag 1 makes the reader raise; UnwrittenFlag plus a pixel format's code makes a picture of that
// format whose pixels the reader leaves as the allocation gives them, pages untouched; NoiseFlag
// plus a code one of that format whose bytes are noise over a gradient across the row (and a
// palette of noise). RefusedFlag makes an RGB picture whose load the budget refuses part way: by
// its counted work, or with RefusedByTime by the processor time it goes on taking. Other pictures
// are filled with the identity's colour.

constexpr char UnwrittenFlag = 0x10;
constexpr char NoiseFlag = 0x20;
constexpr char RefusedFlag = 0x40;
constexpr char RefusedByTime = 0x01;

constexpr TVLFileFormatId TestFormatId = 210;

struct TReaderWatch {
    std::mutex Lock;
    std::condition_variable Changed;
    bool GateOpen = true;
    int32_t Running = 0;
    int32_t MaxRunning = 0;
    std::vector<int32_t> Loaded;
    // The abort flag of the last load.
    std::atomic<bool*> AbortFlag = nullptr;
};
TReaderWatch Watch;

void OpenGate(bool Open) {
    {
        std::lock_guard guard(Watch.Lock);
        Watch.GateOpen = Open;
    }
    Watch.Changed.notify_all();
}

TVLRGB IdentityColour(int32_t Identity) {
    return TVLRGB{static_cast<uint8_t>(Identity & 0xFF), static_cast<uint8_t>(Identity >> 8), 0x5A};
}

bool TestProbe(TStream& Stream, TVLFileFormatId) {
    char magic[4] = {};
    return Stream.Read(magic, 4) == 4 && std::memcmp(magic, "SVTL", 4) == 0;
}

void TestReader(TStream& Stream, TVLBitmap& Bitmap, TIOParamsVals& Params,
                TVLProgressRecord& Progress, bool) {
    char header[13] = {};
    if (Stream.Read(header, 13) != 13) {
        Progress.Abort();
        return;
    }
    int32_t identity = 0;
    uint16_t width = 0, height = 0;
    std::memcpy(&identity, header + 4, 4);
    std::memcpy(&width, header + 9, 2);
    std::memcpy(&height, header + 11, 2);
    const auto format = static_cast<TVLPixelFormat>(header[8] & 0x0F);
    Watch.AbortFlag = Progress.AbortFlag;
    bool made = false;
    {
        std::unique_lock guard(Watch.Lock);
        // The first load's unwritten picture is there before the gate, so that a test that holds
        // the reader there counts from then on what the picture's thumbnail touches; a later load
        // makes its picture after the gate.
        if ((header[8] & UnwrittenFlag) != 0 && Watch.Loaded.empty())
            made = Bitmap.Allocate(width, height, format);
        Watch.Loaded.push_back(identity);
        Watch.MaxRunning = std::max(Watch.MaxRunning, ++Watch.Running);
        // The gate is a test's hold on every reader; it never aborts them early.
        Watch.Changed.wait(guard, [] { return Watch.GateOpen; });
        --Watch.Running;
    }
    if (header[8] == 1) throw Exception(u"reader failure");
    if ((header[8] & RefusedFlag) != 0) {
        // The component gives a registered reader no budget: this one takes its own, whose
        // refusal it hands to the component's flag, as a built-in reader's load sets it.
        TAbortFlag refused;
        [&] {
            const TLoadScope load(Stream.GetSize(), &refused);
            if (!Bitmap.Allocate(width, height, TVLPixelFormat::vl24RGB)) {
                refused = true;
                return;
            }
            if ((header[8] & RefusedByTime) == 0) {
                Progress.Aborting(LoadLimits.WorkFloor + 1);
                return;
            }
            // A unit a step: its work floor would end it only long after its processor time.
            while (!Progress.Aborting(1)) {
            }
        }();
        if (refused) Progress.Abort();
        return;
    }
    if ((header[8] & (UnwrittenFlag | NoiseFlag)) != 0) {
        if (!made && !Bitmap.Allocate(width, height, format)) {
            Progress.Abort();
            return;
        }
        Params.Width = Params.OriginalWidth = width;
        Params.Height = Params.OriginalHeight = height;
        if ((header[8] & NoiseFlag) == 0) return;
        uint32_t state = 12345;
        const auto noise = [&state] {
            state = state * 1103515245u + 12345u;
            return state >> 24;
        };
        for (int32_t i = 0; i < Bitmap.GetPaletteLength(); ++i)
            Bitmap.GetPalette()[i] = TVLRGB{uint8_t(noise()), uint8_t(noise()), uint8_t(noise())};
        const int64_t bytes = (int64_t{width} * Bitmap.GetBitCount() + 7) / 8;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = Bitmap.GetScanline(y);
            for (int64_t x = 0; x < bytes; ++x)
                row[x] = static_cast<uint8_t>(noise() % 64 + x * 190 / bytes);
        }
        return;
    }
    Bitmap.Allocate(width, height, TVLPixelFormat::vl24RGB);
    const TVLRGB colour = IdentityColour(identity);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<TVLRGB*>(Bitmap.GetScanline(y));
        std::fill(row, row + width, colour);
    }
    Params.Width = width;
    Params.Height = height;
    Params.OriginalWidth = width;
    Params.OriginalHeight = height;
}

void WriteTestFile(const std::string& Path, int32_t Identity, bool Raise = false,
                   uint16_t Width = 40, uint16_t Height = 30, char Flag = 0) {
    std::ofstream out(Path, std::ios::binary);
    out.write("SVTL", 4);
    out.write(reinterpret_cast<const char*>(&Identity), 4);
    const char flag = Raise ? 1 : Flag;
    out.write(&flag, 1);
    out.write(reinterpret_cast<const char*>(&Width), 2);
    out.write(reinterpret_cast<const char*>(&Height), 2);
}

// ---- The view on a form ----------------------------------------------------------------------

struct TMViewOnForm {
    TForm Form{nullptr};
    TVistrelMView* View;
    TMViewOnForm(int32_t Width, int32_t Height) {
        Form.SetBounds(0, 0, Width + 40, Height + 40);
        View = new TVistrelMView(&Form);
        View->SetBorderStyle(bsNone);
        View->SetParent(&Form);
        View->SetBounds(0, 0, Width, Height);
        View->Handle();
        View->SetScrollBars(ssNone);
        View->SetGridWidth(-1);
    }
};

String Wide(const std::string& Text) {
    return String(Text.begin(), Text.end());
}

bool HasStoredPicture(TVistrelMView& View, int32_t Index) {
    TCriticalSectionLock lock(View.Lock());
    TVLMImageRecord* record = View.ImageRecord(Index);
    return record != nullptr && record->Image != nullptr;
}

std::vector<int32_t> VisibleCells(TVistrelMView& View) {
    std::vector<int32_t> cells;
    for (int32_t i = 0; i < View.ImageCount(); ++i)
        if (View.IsImageVisible(i)) cells.push_back(i);
    return cells;
}

// Paints and serves the message queue until Done holds; false after a generous time.
template <class Pred> bool PaintUntil(TVistrelMView& View, Pred Done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        Application->ProcessMessages();
        View.Paint();
        if (Done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return false;
}

bool AllVisibleShown(TVistrelMView& View) {
    for (int32_t i : VisibleCells(View))
        if (!HasStoredPicture(View, i)) return false;
    return true;
}

// For failure messages: the visible cells still without a picture, and the loaders.
std::string Missing(TVistrelMView& View) {
    std::string text = "loaders " + std::to_string(View.LoaderCount()) + ", missing:";
    for (int32_t i : VisibleCells(View))
        if (!HasStoredPicture(View, i)) text += " " + std::to_string(i);
    return text;
}

// The centre pixel of the stored picture.
TVLRGB StoredCentre(TVistrelMView& View, int32_t Index) {
    TVLBitmap* bitmap = View.GetImageBitmap(Index);
    if (bitmap == nullptr) return TVLRGB{};
    TVLRGB pixel{};
    if (bitmap->GetPixelFormat() == TVLPixelFormat::vl24RGB && bitmap->GetWidth() > 0)
        pixel = reinterpret_cast<TVLRGB*>(
            bitmap->GetScanline(bitmap->GetHeight() / 2))[bitmap->GetWidth() / 2];
    View.ImageStore().ReleaseBitmap(bitmap, false);
    return pixel;
}

bool SameColour(const TVLRGB& A, const TVLRGB& B) {
    return A.r == B.r && A.g == B.g && A.b == B.b;
}

class MViewLoading : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeVistrelIOUnit();
        auto row = std::make_unique<TVLFileFormatInfo>();
        row->FormatId = TestFormatId;
        row->DisplayName = u"test cells";
        row->ExtensionList = u"SVTL";
        row->Reader = TestReader;
        row->Probe = TestProbe;
        RegisterFileFormat(std::move(row));
        std::lock_guard guard(Watch.Lock);
        Watch.GateOpen = true;
        Watch.Running = Watch.MaxRunning = 0;
        Watch.Loaded.clear();
    }
    void TearDown() override {
        OpenGate(true);
        UnregisterFileFormat(TestFormatId);
        FinalizeVistrelIOUnit();
    }
    std::string Cell(int32_t Identity) const {
        return Scratch.File("cell" + std::to_string(Identity) + ".svtl");
    }
    // A view's thumbnail of the picture in File (a picture of Format) made by a background loader
    // with Filter has, pixel for pixel, what the picture converted to RGB and reduced by that
    // filter gives.
    void ExpectTheThumbnailOfItsRgbTwin(const std::string& File, TVLPixelFormat Format,
                                        TResampleFilter Filter) {
        TVLBitmap twin;
        {
            TVistrelIO io(nullptr);
            io.SetAttachedBitmap(&twin);
            io.LoadFromFile(Wide(File));
            ASSERT_FALSE(io.AbortingFlag);
        }
        ASSERT_EQ(twin.GetPixelFormat(), Format);
        twin.SetPixelFormat(TVLPixelFormat::vl24RGB);
        TMViewOnForm on(330, 300);
        TVistrelMView& view = *on.View;
        view.StoreType = vltThumb;
        view.EnlargeSmallImages = true;
        view.ThumbnailResampleFilter = Filter;
        view.ThreadPoolSize = 1;
        view.InsertImage(0);
        view.SetImageFileName(0, Wide(File));
        ASSERT_TRUE(PaintUntil(view, [&] {
            return AllVisibleShown(view) && view.LoaderCount() == 0;
        })) << Missing(view);
        TVLBitmap* thumb = view.GetImageBitmap(0);
        ASSERT_NE(thumb, nullptr);
        TVLBitmap expected;
        ASSERT_TRUE(
            expected.Allocate(thumb->GetWidth(), thumb->GetHeight(), TVLPixelFormat::vl24RGB));
        _ResampleEx(twin, expected, Filter);
        EXPECT_EQ(thumb->GetPixelFormat(), TVLPixelFormat::vl24RGB);
        EXPECT_TRUE(thumb->GetWidth() == 100 || thumb->GetHeight() == 100);
        int32_t differing = 0;
        for (int32_t y = 0; y < thumb->GetHeight(); ++y)
            for (int32_t x = 0; x < thumb->GetWidth(); ++x)
                differing += !SameColour(thumb->GetPixelAsRGB(x, y), expected.GetPixelAsRGB(x, y));
        view.ImageStore().ReleaseBitmap(thumb, false);
        EXPECT_EQ(differing, 0);
    }
    ScratchFolder Scratch;
};

// ---- The loader pool -------------------------------------------------------------------------

TEST_F(MViewLoading, FastScrollingNeverOverfillsThePoolNorLoadsCellsThatLeftTheView) {
    constexpr int32_t count = 2000;
    for (int32_t i = 0; i < count; ++i)
        WriteTestFile(Cell(i), i);
    OpenGate(false);
    TMViewOnForm on(4 + 4 * 104, 4 + 3 * 104);
    TVistrelMView& view = *on.View;
    view.ThreadPoolSize = 5;
    for (int32_t i = 0; i < count; ++i) {
        view.InsertImage(i);
        view.SetImageFileName(i, Wide(Cell(i)));
    }
    // Cells 0 to 4 are held in their readers, the rest of the first screen is queued.
    ASSERT_TRUE(PaintUntil(view, [&] {
        std::lock_guard guard(Watch.Lock);
        return Watch.Running == 5;
    }));
    int32_t maxX = 0, maxY = 0;
    view.GetMaxViewXY(maxX, maxY);
    ASSERT_GT(maxY, 0);
    // One screen per step, without waiting for anything: the loads cannot keep up.
    for (int32_t y = 0; y <= maxY; y += 3 * 104) {
        view.SetViewY(y);
        view.Paint();
        Application->ProcessMessages();
        EXPECT_LE(view.LoaderCount(), view.ThreadPoolSize);
    }
    view.SetViewY(maxY);
    view.Paint();
    // The held loads were cancelled; everything queued on the way left the view.
    OpenGate(true);
    ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view); }));
    const std::vector<int32_t> visible = VisibleCells(view);
    std::lock_guard guard(Watch.Lock);
    EXPECT_LE(Watch.MaxRunning, 5);
    std::set<int32_t> loaded(Watch.Loaded.begin(), Watch.Loaded.end());
    EXPECT_EQ(loaded.size(), Watch.Loaded.size()) << "no cell is loaded twice";
    for (int32_t identity : loaded) {
        const bool first = identity < 5;
        const bool shown = std::find(visible.begin(), visible.end(), identity) != visible.end();
        EXPECT_TRUE(first || shown) << identity << " was loaded after it left the view";
    }
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_FALSE(HasStoredPicture(view, i)) << "a cancelled load stores nothing";
    for (int32_t i : visible)
        EXPECT_TRUE(SameColour(StoredCentre(view, i), IdentityColour(i))) << i;
}

TEST_F(MViewLoading, BrokenFilesShowThePlaceholderAndKeepNoPoolSlot) {
    // Three files no reader takes and three whose reader raises, before the good ones: the six
    // failures outnumber the pool, so a failure that kept its slot would stop everything.
    for (int32_t i = 0; i < 3; ++i) {
        std::ofstream(Scratch.File("bad" + std::to_string(i) + ".jpg"), std::ios::binary)
            << "\xFF\xD8\xFF\xE0 not really a JPEG";
        WriteTestFile(Cell(i + 3), i + 3, true);
    }
    for (int32_t i = 6; i < 12; ++i)
        WriteTestFile(Cell(i), i);
    TMViewOnForm on(4 + 4 * 104, 4 + 3 * 104);
    TVistrelMView& view = *on.View;
    view.ThreadPoolSize = 5;
    view.ShellIconsForUnreadable = false;
    for (int32_t i = 0; i < 12; ++i) {
        view.InsertImage(i);
        const std::string name = i < 3 ? Scratch.File("bad" + std::to_string(i) + ".jpg") : Cell(i);
        view.SetImageFileName(i, Wide(name));
    }
    ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view) && view.LoaderCount() == 0; }))
        << Missing(view);
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        TVLBitmap* bitmap = view.GetImageBitmap(i);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->GetWidth(), 100);
        EXPECT_EQ(bitmap->GetHeight(), 100);
        // The question mark: white around a blue "?" with its grey shadow.
        const TVLRGB corner = reinterpret_cast<TVLRGB*>(bitmap->GetScanline(0))[0];
        EXPECT_TRUE(SameColour(corner, TVLRGB{255, 255, 255}));
        int32_t blue = 0;
        for (int32_t y = 0; y < bitmap->GetHeight(); ++y) {
            const auto* row = reinterpret_cast<TVLRGB*>(bitmap->GetScanline(y));
            for (int32_t x = 0; x < bitmap->GetWidth(); ++x)
                blue += row[x].b > 200 && row[x].g < 60 && row[x].r < 60;
        }
        EXPECT_GT(blue, 20);
        view.ImageStore().ReleaseBitmap(bitmap, false);
    }
    for (int32_t i = 6; i < 12; ++i)
        EXPECT_TRUE(SameColour(StoredCentre(view, i), IdentityColour(i))) << i;
}

// The threads but the test's own that read a file since the count was cleared: each background
// load reads its file on an I/O thread of its own.
std::mutex ReadingThreadsLock;
std::set<pid_t> ReadingThreads;
pid_t TestThread = 0;

void NoteReadingThread(int64_t) {
    const pid_t thread = CurrentThreadId();
    std::lock_guard guard(ReadingThreadsLock);
    if (thread != TestThread) ReadingThreads.insert(thread);
}

size_t LoadsSinceCleared() {
    std::lock_guard guard(ReadingThreadsLock);
    return ReadingThreads.size();
}

// A background load that failed or that the budget refused stores the placeholder of an
// unreadable file, whatever its size, and is not started again by the paints that follow: the
// placeholder's thumbnail was stopped by the flag the failure had set, the store refused it, and
// the cell, still without a picture, asked for the load again and again, each time taking the
// memory and time the budget had refused (1.8 to 9.1 GB for one large PNG refused by its
// processor time). A load that the view stopped is loaded again when asked for.
TEST_F(MViewLoading, AFailedOrRefusedBackgroundLoadIsNotStartedAgainButAStoppedOneIs) {
    struct TRestoredLimits {
        const TLoadLimits Kept = LoadLimits;
        ~TRestoredLimits() { LoadLimits = Kept; }
    };
    const std::string png = Scratch.File("flat.png");
    std::string log;
    const bool havePng = ToolExists("convert") &&
                         RunTool("convert -size 6000x6000 xc:'#336699' PNG24:'" + png + "'", log);
    if (!havePng)
        std::fprintf(stderr, "no PNG refused by its time without ImageMagick's convert\n");
    struct TObserved {
        TObserved() { SetFileReadObserver(NoteReadingThread); }
        ~TObserved() { SetFileReadObserver(nullptr); }
    };
    std::optional<TObserved> observed(std::in_place);
    const struct {
        const char* Name;
        // A test file's flag, or the PNG.
        char Flag;
        bool Png;
        // The host draws a placeholder smaller than the cell, which the thumbnail enlarges;
        // else the desktop's icon of the file, or the question mark without one.
        bool HostPlaceholder;
    } cases[] = {
        {"a reader that fails, the host's placeholder", 1, false, true},
        {"refused by its work, the host's placeholder", RefusedFlag, false, true},
        {"refused by its time, the host's placeholder", RefusedFlag | RefusedByTime, false, true},
        {"a PNG refused by its time, the file's icon", 0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Png && !havePng) continue;
        const std::string file = c.Png ? png : Cell(0);
        if (!c.Png) WriteTestFile(file, 0, false, 2000, 1500, c.Flag);
        const TRestoredLimits restored;
        // Far less time than the PNG's decode takes (0.1 s and more), however fast the machine.
        LoadLimits.CpuFloorMs = 1;
        TMViewOnForm on(200, 200);
        TVistrelMView& view = *on.View;
        view.StoreType = vltThumb;
        view.ThreadPoolSize = 1;
        if (c.HostPlaceholder)
            view.OnWrongImage = [](TObject*, TVLBitmap* Out, int32_t, bool& Handled) {
                Handled = Out->Allocate(20, 20, TVLPixelFormat::vl24RGB);
                for (int32_t y = 0; Handled && y < 20; ++y) {
                    auto* row = reinterpret_cast<TVLRGB*>(Out->GetScanline(y));
                    std::fill(row, row + 20, TVLRGB{1, 2, 3});
                }
            };
        {
            std::lock_guard guard(ReadingThreadsLock);
            ReadingThreads.clear();
            TestThread = CurrentThreadId();
        }
        view.InsertImage(0);
        view.SetImageFileName(0, Wide(file));
        ASSERT_TRUE(PaintUntil(view, [&] {
            return (HasStoredPicture(view, 0) && view.LoaderCount() == 0) ||
                   LoadsSinceCleared() > 3;
        })) << Missing(view);
        EXPECT_EQ(LoadsSinceCleared(), 1u) << "the load was started again";
        // Paints ask for every visible cell without a picture.
        for (int32_t i = 0; i < 10; ++i) {
            view.Paint();
            Application->ProcessMessages();
        }
        EXPECT_EQ(view.LoaderCount(), 0);
        EXPECT_EQ(LoadsSinceCleared(), 1u) << "the load was started again";
        EXPECT_TRUE(HasStoredPicture(view, 0));
        if (c.HostPlaceholder) {
            EXPECT_TRUE(SameColour(StoredCentre(view, 0), TVLRGB{1, 2, 3})) << "the placeholder";
        }
    }
    observed.reset();
    // Stopped while its reader is held, the load stores nothing and is loaded again at the next
    // paint that asks for it.
    WriteTestFile(Cell(1), 1);
    OpenGate(false);
    TMViewOnForm on(200, 200);
    TVistrelMView& view = *on.View;
    view.InsertImage(0);
    view.SetImageFileName(0, Wide(Cell(1)));
    ASSERT_TRUE(PaintUntil(view, [&] {
        std::lock_guard guard(Watch.Lock);
        return Watch.Running == 1;
    }));
    view.StopLoading();
    OpenGate(true);
    ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view) && view.LoaderCount() == 0; }))
        << Missing(view);
    EXPECT_TRUE(SameColour(StoredCentre(view, 0), IdentityColour(1)));
    std::lock_guard guard(Watch.Lock);
    EXPECT_EQ(std::count(Watch.Loaded.begin(), Watch.Loaded.end(), 1), 2);
}

TEST_F(MViewLoading, LoadsFollowDeletedAndInsertedImages) {
    for (int32_t i = 0; i < 12; ++i)
        WriteTestFile(Cell(i), i);
    WriteTestFile(Cell(100), 100);
    OpenGate(false);
    TMViewOnForm on(4 + 4 * 104, 4 + 3 * 104);
    TVistrelMView& view = *on.View;
    view.ThreadPoolSize = 5;
    for (int32_t i = 0; i < 12; ++i) {
        view.InsertImage(i);
        view.SetImageFileName(i, Wide(Cell(i)));
    }
    // Five loads held in their readers, the other visible cells queued.
    ASSERT_TRUE(PaintUntil(view, [&] {
        std::lock_guard guard(Watch.Lock);
        return Watch.Running == 5;
    }));
    view.DeleteImage(0);
    view.InsertImage(3);
    view.SetImageFileName(3, Wide(Cell(100)));
    OpenGate(true);
    ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view) && view.LoaderCount() == 0; }))
        << Missing(view);
    const std::vector<int32_t> identities = {1, 2, 3, 100, 4, 5, 6, 7, 8, 9, 10, 11};
    TVistrelMIO& mio = *view.GetMIO();
    for (int32_t i = 0; i < view.ImageCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameColour(StoredCentre(view, i), IdentityColour(identities[i])));
        ASSERT_NE(mio.Params(i), nullptr);
        EXPECT_EQ(mio.Params(i)->FileName, view.ImageFileName(i)) << "parameters in their slot";
    }
}

TEST_F(MViewLoading, StopLoadingReturnsWhileALoaderHangs) {
    WriteTestFile(Cell(0), 0);
    OpenGate(false);
    TMViewOnForm on(200, 200);
    TVistrelMView& view = *on.View;
    view.InsertImage(0);
    view.SetImageFileName(0, Wide(Cell(0)));
    ASSERT_TRUE(PaintUntil(view, [&] {
        std::lock_guard guard(Watch.Lock);
        return Watch.Running == 1;
    }));
    view.StopLoading();
    EXPECT_EQ(view.LoaderCount(), 1) << "the held loader is still there";
    OpenGate(true);
    // Not painting meanwhile, which would ask for the picture again.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (view.LoaderCount() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(view.LoaderCount(), 0);
    EXPECT_FALSE(HasStoredPicture(view, 0)) << "a stopped load stores nothing";
}

TEST_F(MViewLoading, RequestsAfterTheStarterWentIdleAreNeverLost) {
    TMViewOnForm on(4 + 4 * 104, 4 + 3 * 104);
    TVistrelMView& view = *on.View;
    for (int32_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        WriteTestFile(Cell(i), i);
        view.InsertImage(0);
        view.SetImageFileName(0, Wide(Cell(i)));
        // The starter finished the previous load and waits; this request must wake it.
        ASSERT_TRUE(PaintUntil(view, [&] { return HasStoredPicture(view, 0); }));
        EXPECT_TRUE(SameColour(StoredCentre(view, 0), IdentityColour(i)));
        view.DeleteImage(0);
    }
}

// A paint queues its cells and wakes the starter once, after the cells: no further paint is
// needed for every visible cell to get its picture.
TEST_F(MViewLoading, OnePaintStartsTheLoadsOfEveryVisibleCell) {
    TMViewOnForm on(4 + 4 * 104, 4 + 3 * 104);
    TVistrelMView& view = *on.View;
    view.ThreadPoolSize = 3;
    for (int32_t i = 0; i < 12; ++i) {
        WriteTestFile(Cell(i), i);
        view.InsertImage(i);
        view.SetImageFileName(i, Wide(Cell(i)));
    }
    view.Paint();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!AllVisibleShown(view) && std::chrono::steady_clock::now() < limit) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_TRUE(AllVisibleShown(view)) << Missing(view);
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_TRUE(SameColour(StoredCentre(view, i), IdentityColour(i))) << i;
}

// While a background load holds the image store (storing a whole picture takes a while), a
// paint releases no far picture rather than wait for it; a later paint does.
TEST_F(MViewLoading, APaintNeverWaitsForTheImageStoreToReleaseFarPictures) {
    TMViewOnForm on(4 + 3 * 104, 4 + 2 * 104);
    TVistrelMView& view = *on.View;
    view.ThreadPoolSize = 0;
    view.LoadedRange = -1;
    view.OnImageIDRequestEx = [](TObject*, int32_t ID, TVLBitmap*& Bitmap) {
        static TVLBitmap picture(40, 30, TVLPixelFormat::vl24RGB);
        picture.Fill(static_cast<TColor>(0x102030 + ID));
        Bitmap = &picture;
    };
    for (int32_t i = 0; i < 60; ++i) {
        view.InsertImage(i);
        view.SetImageID(i, i);
    }
    view.Paint();
    view.SetViewY(view.ExtentHeight());
    view.Paint();
    view.SetViewY(0);
    view.Paint();
    const int32_t far = view.ImageCount() - 1;
    ASSERT_TRUE(HasStoredPicture(view, 0) && HasStoredPicture(view, far));
    view.LoadedRange = 1;
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, painted = false, gaveUp = false;
    std::thread loader([&] {
        TCriticalSectionLock store(view.StoreLock());
        std::unique_lock guard(lock);
        held = true;
        changed.notify_all();
        gaveUp = !changed.wait_for(guard, std::chrono::seconds(60), [&] { return painted; });
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    view.Paint();
    {
        std::lock_guard guard(lock);
        painted = true;
    }
    changed.notify_all();
    loader.join();
    EXPECT_FALSE(gaveUp) << "the paint waited for the image store";
    EXPECT_TRUE(HasStoredPicture(view, far));
    view.Paint();
    EXPECT_FALSE(HasStoredPicture(view, far));
    EXPECT_TRUE(HasStoredPicture(view, 0));
}

// ---- Synchronous loads -----------------------------------------------------------------------

TEST_F(MViewLoading, WithoutAPoolVisibleCellsLoadWhilePainting) {
    for (int32_t i = 0; i < 6; ++i)
        WriteTestFile(Cell(i), i);
    TMViewOnForm on(4 + 3 * 104, 4 + 2 * 104);
    TVistrelMView& view = *on.View;
    view.ThreadPoolSize = 0;
    for (int32_t i = 0; i < 6; ++i) {
        view.InsertImage(i);
        view.SetImageFileName(i, Wide(Cell(i)));
    }
    view.Paint();
    EXPECT_EQ(view.LoaderCount(), 0);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_TRUE(SameColour(StoredCentre(view, i), IdentityColour(i))) << i;
}

TEST_F(MViewLoading, ImageIDEventsAndMissingPictures) {
    TMViewOnForm on(300, 200);
    TVistrelMView& view = *on.View;
    view.InsertImage(0);
    view.InsertImage(1);
    view.SetImageID(0, 7);
    view.SetImageID(1, 8);
    TVLBitmap picture;
    picture.Allocate(30, 20, TVLPixelFormat::vl24RGB);
    std::vector<int32_t> asked;
    view.OnImageIDRequestEx = [&](TObject*, int32_t ID, TVLBitmap*& Bitmap) {
        asked.push_back(ID);
        if (ID == 7) Bitmap = &picture;
    };
    EXPECT_FALSE(view.RequestImageLoad(0)) << "ID pictures are the caller's to load";
    EXPECT_TRUE(view.LoadImageNow(0));
    EXPECT_TRUE(view.LoadImageNow(1));
    EXPECT_TRUE(HasStoredPicture(view, 0));
    EXPECT_FALSE(HasStoredPicture(view, 1)) << "a nil picture stores nothing";
    EXPECT_EQ(asked, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(picture.GetWidth(), 30) << "the host's bitmap stays the host's";
}

TEST_F(MViewLoading, UnreadableFilesAskTheHostFirst) {
    const std::string bad = Scratch.File("bad.png");
    std::ofstream(bad, std::ios::binary) << "\x89PNG\r\n\x1A\n broken";
    TMViewOnForm on(300, 200);
    TVistrelMView& view = *on.View;
    view.InsertImage(0);
    view.SetImageFileName(0, Wide(bad));
    int32_t calls = 0;
    view.OnWrongImage = [&](TObject*, TVLBitmap* Out, int32_t Index, bool& Handled) {
        ++calls;
        EXPECT_EQ(Index, 0);
        EXPECT_EQ(Out->GetWidth(), 100);
        EXPECT_EQ(Out->GetPixelFormat(), TVLPixelFormat::vl24RGB);
        for (int32_t y = 0; y < Out->GetHeight(); ++y) {
            auto* row = reinterpret_cast<TVLRGB*>(Out->GetScanline(y));
            std::fill(row, row + Out->GetWidth(), TVLRGB{1, 2, 3});
        }
        Handled = true;
    };
    EXPECT_FALSE(view.LoadImageNow(0));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(SameColour(StoredCentre(view, 0), TVLRGB{1, 2, 3}));
}

TEST_F(MViewLoading, FrameNamesLoadAtOnceThroughOneComponentPerFile) {
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    const std::string gif = Scratch.File("anim.gif"), maker = Scratch.File("anim.py");
    // Six frames of 70 ms: red, lime, blue, white, black, yellow.
    std::ofstream(maker) << "import sys\nfrom PIL import Image\n"
                            "f = [Image.new('RGB', (16, 12), c) for c in "
                            "('red', 'lime', 'blue', 'white', 'black', 'yellow')]\n"
                            "f[0].save(sys.argv[1], save_all=True, append_images=f[1:], "
                            "duration=70, loop=0)\n";
    std::string log;
    ASSERT_TRUE(RunTool(PillowPython() + " '" + maker + "' '" + gif + "'", log));
    TMViewOnForm on(300, 200);
    TVistrelMView& view = *on.View;
    for (int32_t frame : {5, 2}) {
        const std::string name = gif + "::" + std::to_string(frame);
        view.InsertImage(view.ImageCount());
        view.SetImageFileName(view.ImageCount() - 1, Wide(name));
    }
    EXPECT_FALSE(view.RequestImageLoad(0)) << "frames never go through the queue";
    EXPECT_TRUE(view.LoadImageNow(0));
    EXPECT_TRUE(view.LoadImageNow(1));
    EXPECT_EQ(view.LoaderCount(), 0);
    EXPECT_TRUE(SameColour(StoredCentre(view, 0), TVLRGB{0, 255, 255})) << "frame 5: yellow";
    EXPECT_TRUE(SameColour(StoredCentre(view, 1), TVLRGB{255, 0, 0})) << "frame 2: blue";
    EXPECT_EQ(view.ImageDelayTime(0), 70);
    int32_t frame = -1;
    const String file(gif.begin(), gif.end());
    TVistrelIO* first = view.GetFrameFileIO(file + u"::1", frame);
    EXPECT_EQ(frame, 1);
    EXPECT_EQ(view.GetFrameFileIO(file + u"::3", frame), first);
    EXPECT_NE(view.GetFrameFileIO(file + u"x::3", frame), first);
}

TEST_F(MViewLoading, MediaFramesWithoutAPlayerShowThePlaceholder) {
    const std::string clip = Scratch.File("clip.avi");
    std::ofstream(clip, std::ios::binary) << "RIFF....AVI LIST";
    TMViewOnForm on(300, 200);
    TVistrelMView& view = *on.View;
    view.ShellIconsForUnreadable = false;
    view.InsertImage(0);
    const std::string name = clip + "::3";
    view.SetImageFileName(0, Wide(name));
    EXPECT_FALSE(view.LoadImageNow(0));
    TVLBitmap* bitmap = view.GetImageBitmap(0);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 100);
    EXPECT_EQ(bitmap->GetHeight(), 100);
    view.ImageStore().ReleaseBitmap(bitmap, false);
}

// ---- Thumbnails of real files against Pillow ---------------------------------------------------

double Psnr(TVLBitmap& Ours, const std::vector<uint8_t>& Rgb) {
    double sum = 0;
    size_t at = 0;
    for (int32_t y = 0; y < Ours.GetHeight(); ++y) {
        const auto* row = reinterpret_cast<TVLRGB*>(Ours.GetScanline(y));
        for (int32_t x = 0; x < Ours.GetWidth(); ++x, at += 3) {
            const double dr = row[x].r - Rgb[at], dg = row[x].g - Rgb[at + 1],
                         db = row[x].b - Rgb[at + 2];
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * Ours.GetWidth() * Ours.GetHeight());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// What fully transparent pixels hide (here red) never bleeds into a filtered thumbnail, whether
// the cell is loaded at once or by a background loader, from 8-bit or 16-bit samples: the
// hidden pixels are grey first, so every thumbnail pixel has as much red as blue (grey gives
// both alike, the opaque green neither).
TEST_F(MViewLoading, ThumbnailsOfTransparentPicturesShowNothingOfTheHiddenColour) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    const struct {
        const char* Kind;
        int32_t Pool;
    } cases[] = {{"PNG32", 0}, {"PNG32", 1}, {"PNG64", 0}, {"PNG64", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " pool " + std::to_string(c.Pool));
        const std::string name = Scratch.File(std::string(c.Kind) + ".png");
        std::string log;
        ASSERT_TRUE(RunTool("convert -size 100x100 xc:'rgba(255,0,0,0)' -size 100x100 "
                            "xc:'rgb(0,255,0)' +append " +
                                std::string(c.Kind) + ":'" + name + "'",
                            log));
        TMViewOnForm on(330, 300);
        TVistrelMView& view = *on.View;
        view.StoreType = vltThumb;
        view.ThreadPoolSize = c.Pool;
        view.InsertImage(0);
        view.SetImageFileName(0, Wide(name));
        ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view); })) << Missing(view);
        EXPECT_EQ(view.ImageOriginalWidth(0), 200);
        TVLBitmap* thumb = view.GetImageBitmap(0);
        ASSERT_NE(thumb, nullptr);
        ASSERT_EQ(thumb->GetWidth(), 100);
        int32_t reddish = 0;
        for (int32_t y = 0; y < thumb->GetHeight(); ++y)
            for (int32_t x = 0; x < thumb->GetWidth(); ++x) {
                const TVLRGB pixel = thumb->GetPixelAsRGB(x, y);
                reddish += std::abs(pixel.r - pixel.b) > 1;
            }
        EXPECT_EQ(reddish, 0);
        EXPECT_EQ(thumb->GetAlphaPixel(10, 10), 0);
        EXPECT_EQ(thumb->GetAlphaPixel(90, 10), 255);
        view.ImageStore().ReleaseBitmap(thumb, false);
    }
}

// The thumbnail a cell shows of a picture with alpha is, pixel for pixel, that of its twin whose
// hidden pixels are grey 128 already: loaded at once, by a background loader (which filters
// 16-bit samples in RGB, so greys them too) and given by the caller, whose bitmap keeps its
// hidden colour.
TEST_F(MViewLoading, ThumbnailsOfTransparentPicturesAreThoseOfTheirGreyTwins) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    enum TWay { AtOnce, Background, Given };
    const struct {
        const char* Kind;
        TWay Way;
    } cases[] = {{"PNG32", AtOnce}, {"PNG32", Background}, {"PNG32", Given}, {"PNG64", Background}};
    // A transparent band over a hidden colour beside an opaque gradient, with a half-transparent
    // stripe across both: a filter mixes the band's pixels into their neighbours.
    const auto make = [&](const std::string& Kind, const std::string& Hidden) {
        const std::string name = Scratch.File(Kind + "-" + Hidden + ".png");
        std::string log;
        const bool made = RunTool(
            "convert -size 90x130 xc:'rgba(" + Hidden +
                ",0)' -size 147x130 gradient:'rgb(20,40,220)-rgb(240,200,10)' +append "
                "-region 147x9+90+60 -alpha set -channel A -evaluate set 50% +channel +region " +
                Kind + ":'" + name + "'",
            log);
        EXPECT_TRUE(made) << log;
        return name;
    };
    const auto thumbnail = [&](const std::string& Name, TWay Way, TVLBitmap& Thumb) {
        TMViewOnForm on(330, 300);
        TVistrelMView& view = *on.View;
        view.StoreType = vltThumb;
        view.ThreadPoolSize = Way == Background ? 1 : 0;
        view.InsertImage(0);
        if (Way == Given) {
            TVLBitmap given;
            TVistrelIO io(nullptr);
            io.SetAttachedBitmap(&given);
            io.LoadFromFile(Wide(Name));
            ASSERT_FALSE(io.AbortingFlag);
            ASSERT_TRUE(given.HasAlphaChannel());
            const TVLRGB before = given.GetPixelAsRGB(5, 5);
            view.SetImage(0, &given);
            EXPECT_TRUE(SameColour(given.GetPixelAsRGB(5, 5), before));
        } else {
            view.SetImageFileName(0, Wide(Name));
            ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view); })) << Missing(view);
        }
        TVLBitmap* stored = view.GetImageBitmap(0);
        ASSERT_NE(stored, nullptr);
        Thumb.Assign(stored);
        view.ImageStore().ReleaseBitmap(stored, false);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Kind) + " way " + std::to_string(c.Way));
        const std::string hidden = make(c.Kind, "255,0,0"), twin = make(c.Kind, "128,128,128");
        TVLBitmap ours, expected;
        ASSERT_NO_FATAL_FAILURE(thumbnail(hidden, c.Way, ours));
        ASSERT_NO_FATAL_FAILURE(thumbnail(twin, c.Way, expected));
        ASSERT_EQ(ours.GetWidth(), 100);
        ASSERT_EQ(ours.GetWidth(), expected.GetWidth());
        ASSERT_EQ(ours.GetHeight(), expected.GetHeight());
        ASSERT_TRUE(ours.HasAlphaChannel());
        int32_t differing = 0, halfHidden = 0;
        for (int32_t y = 0; y < ours.GetHeight(); ++y)
            for (int32_t x = 0; x < ours.GetWidth(); ++x) {
                differing += !SameColour(ours.GetPixelAsRGB(x, y), expected.GetPixelAsRGB(x, y)) ||
                             ours.GetAlphaPixel(x, y) != expected.GetAlphaPixel(x, y);
                halfHidden += ours.GetAlphaPixel(x, y) > 0 && ours.GetAlphaPixel(x, y) < 255;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_GT(halfHidden, 0);
    }
}

// The start of a DICOM file of Width x Height 8-bit grey samples in the transfer syntax Syntax
// (20 bytes with its padding), up to its pixel data's element, into Out.
void DicomHeader(std::string& Out, const char* Syntax, uint16_t Width, uint16_t Height) {
    Out.assign(128, '\0');
    Out += "DICM";
    const auto element = [&Out](uint16_t Group, uint16_t Element, const char* VR,
                                const std::string& Value) {
        Out += {char(Group), char(Group >> 8),   char(Element),          char(Element >> 8), VR[0],
                VR[1],       char(Value.size()), char(Value.size() >> 8)};
        Out += Value;
    };
    element(0x0002, 0x0010, "UI", std::string(Syntax, 20));
    for (const auto& [tag, value] : {std::pair<uint16_t, uint16_t>{0x0002, 1},
                                     {0x0010, Height},
                                     {0x0011, Width},
                                     {0x0100, 8},
                                     {0x0101, 8}})
        element(0x0028, tag, "US", {char(value), char(value >> 8)});
}

// A grey DICOM file of Width x Height 8-bit samples as they are (Width x Height even).
std::string PlainDicom(uint16_t Width, uint16_t Height, const std::string& Samples) {
    std::string out;
    DicomHeader(out, "1.2.840.10008.1.2.1\0", Width, Height);
    const auto length = static_cast<uint32_t>(Samples.size());
    out += {char(0xE0), char(0x7F), 0x10, 0, 'O', 'B', 0, 0};
    out += {char(length), char(length >> 8), char(length >> 16), char(length >> 24)};
    return out + Samples;
}

// A grey DICOM file of Side x Side 8-bit samples of 0 (Side a multiple of 16), in one run-length
// frame of runs of 128 samples.
std::string RunLengthDicom(uint16_t Side) {
    std::string out;
    DicomHeader(out, "1.2.840.10008.1.2.5\0", Side, Side);
    std::string frame(64, '\0');
    frame[0] = 1;
    frame[4] = 64;
    for (int64_t run = 0; run < int64_t{Side} * Side / 128; ++run)
        frame += std::string("\x81\x00", 2);
    const auto item = [](uint32_t Length) {
        return std::string{char(0xFE),         char(0xFF),        0,
                           char(0xE0),         char(Length),      char(Length >> 8),
                           char(Length >> 16), char(Length >> 24)};
    };
    out += {char(0xE0), char(0x7F), 0x10,       0,          'O',        'B',
            0,          0,          char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
    return out + item(0) + item(uint32_t(frame.size())) + frame +
           std::string("\xFE\xFF\xDD\xE0\0\0\0\0", 8);
}

// The thumbnail of a large picture with alpha is scaled from the loaded picture itself, whether
// the cell is loaded at once or by a background loader: from the load's start until the cell
// shows its thumbnail the process touches about one picture's worth of fresh memory (its pixels
// and its alpha), where greying the hidden pixels in a copy took a second picture; a grey
// picture, filtered in RGB by a background loader, is reduced as grey and takes no RGB twin of
// itself, 16000 pixels square (768 MB in RGB) as well. Each view runs in a child of its own, where
// every page the load writes is fresh (memory an earlier test freed is the parent's, copied on the
// child's first write), so the count holds whatever ran before.
TEST_F(MViewLoading, ThumbnailsOfLargePicturesTakeNoCopyOfThePicture) {
    if (!ToolExists("python3")) SV_SKIP_WITHOUT_REFERENCE("python3");
    TurnOffLargePages();
    const std::string large = Scratch.File("large.png"), deep = Scratch.File("deep.png");
    // Both PNG files by one run of a script that deflates their rows as they come: the rows
    // repeat, and Pillow and ImageMagick took four times as long to filter and deflate them.
    const std::string maker = Scratch.File("large.py");
    std::ofstream(maker)
        << "import struct, sys, zlib\n"
           "def png(name, side, depth, row_of):\n"
           "    def chunk(kind, data):\n"
           "        return (struct.pack('>I', len(data)) + kind + data +\n"
           "                struct.pack('>I', zlib.crc32(kind + data)))\n"
           "    z = zlib.compressobj(9)\n"
           "    data = b''.join(z.compress(b'\\0' + row_of(y)) for y in range(side)) + z.flush()\n"
           "    header = struct.pack('>IIBBBBB', side, side, depth, 6, 0, 0, 0)\n"
           "    open(name, 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) +\n"
           "                           chunk(b'IDAT', data) + chunk(b'IEND', b''))\n"
           "# RGBA 8190 pixels square, red of alpha 0 but for an opaque green square.\n"
           "clear, green = bytes([255, 0, 0, 0]), bytes([30, 160, 60, 255])\n"
           "plain, crossed = clear * 8190, clear * 4000 + green * 2000 + clear * 2190\n"
           "png(sys.argv[1], 8190, 8, lambda y: crossed if 3000 <= y < 5000 else plain)\n"
           "# RGBA of 16-bit samples 6000 pixels square, red of alpha 0.\n"
           "deep = bytes([255, 255, 0, 0, 0, 0, 0, 0]) * 6000\n"
           "png(sys.argv[2], 6000, 16, lambda y: deep)\n";
    std::string log;
    ASSERT_TRUE(RunTool("python3 '" + maker + "' '" + large + "' '" + deep + "'", log)) << log;
    const std::string grey = Scratch.File("grey.dcm"), wide = Scratch.File("wide.dcm");
    WriteFileBytes(grey, RunLengthDicom(7040));
    WriteFileBytes(wide, RunLengthDicom(16000));
    const int64_t greyPicture = int64_t{7040} * 7040, widePicture = int64_t{16000} * 16000;
    const struct {
        const std::string& Name;
        int32_t Pool;
        // The loaded picture's pixels and alpha.
        int64_t Picture;
        // The fresh memory a thumbnail may take beside the picture.
        int64_t Beside;
        // The picture has the opaque green square.
        bool Square;
    } cases[] = {{large, 0, int64_t{8190} * 8190 * 4, 0, true},
                 {large, 1, int64_t{8190} * 8190 * 4, 0, true},
                 // 16-bit samples read as 8-bit ones.
                 {deep, 1, int64_t{6000} * 6000 * 4, 0, false},
                 // The reader's own buffers; an RGB twin would take three times the picture.
                 {grey, 1, greyPicture, 5 * greyPicture / 4, false},
                 {wide, 1, widePicture, 5 * widePicture / 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + " pool " + std::to_string(c.Pool));
        ASSERT_LT(fs::file_size(c.Name), 5u << 20);
        const TChildResult result = RunInChild(TChildLimits{}, [&] {
            // Counting the pages touched takes small pages, and faulting in the 268 MB of the
            // large picture one small page at a time costs 1.1 to 1.9 s of the loading thread's
            // processor time in a virtual machine under load, 0.03 to 0.2 s in large pages: with
            // the inflation, more than the floor's 2 s in a build without the sanitizers, and the
            // load would be refused. What is measured here is memory; the processor-time backstop
            // is left out of these loads.
            LoadLimits.CpuFloorMs = 0;
            TMViewOnForm on(330, 300);
            TVistrelMView& view = *on.View;
            view.StoreType = vltThumb;
            view.ThreadPoolSize = c.Pool;
            const int64_t before = ProcessTouchedBytes();
            view.InsertImage(0);
            view.SetImageFileName(0, Wide(c.Name));
            if (!PaintUntil(view, [&] { return AllVisibleShown(view) && view.LoaderCount() == 0; }))
                return false;
            const int64_t touched = ProcessTouchedBytes() - before;
            TVLBitmap* thumb = view.GetImageBitmap(0);
            if (thumb == nullptr || thumb->GetWidth() != 100) return false;
            // Hidden red shows nowhere; the opaque square keeps its green.
            int32_t reddish = 0;
            for (int32_t y = 0; y < thumb->GetHeight(); ++y)
                for (int32_t x = 0; x < thumb->GetWidth(); ++x) {
                    const TVLRGB pixel = thumb->GetPixelAsRGB(x, y);
                    reddish += pixel.r > pixel.g + 1;
                }
            const bool shown = (!thumb->HasAlphaChannel() || thumb->GetAlphaPixel(10, 10) == 0) &&
                               (!c.Square || (reddish == 0 && thumb->GetAlphaPixel(60, 48) == 255 &&
                                              thumb->GetPixelAsRGB(60, 48).g > 120));
            view.ImageStore().ReleaseBitmap(thumb, false);
            std::fprintf(stderr, "%lld bytes touched, %d reddish pixels, shown %d\n",
                         static_cast<long long>(touched), reddish, static_cast<int>(shown));
            return shown && touched > c.Picture / 2 && touched < c.Picture * 3 / 2 + c.Beside;
        });
        EXPECT_TRUE(result.Ended) << "the child crashed";
        EXPECT_TRUE(result.Passed) << "the thumbnail took a copy of the picture, or is wrong";
    }
}

// A background loader reduces an opaque grey picture to its thumbnail as grey and widens the
// small result: the thumbnail has, pixel for pixel, what the picture converted to RGB and reduced
// by the fast filter gives, reduced, enlarged and reduced along one side only.
TEST_F(MViewLoading, AGreyPicturesThumbnailIsThatOfItsRgbTwin) {
    const struct {
        int32_t Width, Height;
    } cases[] = {{1000, 700}, {334, 2001}, {130, 40}, {60, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        std::string samples;
        uint32_t state = 12345;
        for (int64_t i = 0; i < int64_t{c.Width} * c.Height; ++i) {
            state = state * 1103515245u + 12345u;
            // Noise over a gradient, so that every reduced pixel averages unlike samples.
            samples += char((state >> 24) % 64 + (i % c.Width) * 190 / c.Width);
        }
        const std::string name = Scratch.File("grey-" + std::to_string(c.Width) + ".dcm");
        WriteFileBytes(name, PlainDicom(uint16_t(c.Width), uint16_t(c.Height), samples));
        ExpectTheThumbnailOfItsRgbTwin(name, TVLPixelFormat::vl8g, rfFastLinear);
    }
}

// The reduction of a grey picture to its thumbnail looks at the loader's abort flag before each
// thumbnail row: set from another thread once the reduction has read 16 MB of a 16000-pixel
// square picture, the flag stops it within a row of the thumbnail (160 rows of the picture, on
// each thread that reduces a band), where it went on to read the other 240 MB. The picture's
// pages are untouched until the reduction reads them, so the fresh memory the process touches
// counts the rows read. In a child, where every page is fresh.
TEST_F(MViewLoading, AGreyThumbnailsReductionStopsWithinARowOfTheAbortFlag) {
    TurnOffLargePages();
    const TChildResult result = RunInChild(TChildLimits{}, [] {
        constexpr int32_t side = 16000;
        TVLBitmap picture, thumb;
        picture.SetLocation(TVLLocation::vlMemory);
        if (!picture.Allocate(side, side, TVLPixelFormat::vl8g) ||
            !thumb.Allocate(100, 100, TVLPixelFormat::vl8g))
            return false;
        bool abort = false, whole = true;
        const TAbortedRun run = RunWithEventCounting(
            ProcessTouchedBytes, 16 << 20, [&] { std::atomic_ref<bool>(abort).store(true); },
            [&] { whole = ResampleFast8BitUnless(picture, thumb, &abort); });
        std::fprintf(stderr, "flag after %lld bytes, %lld bytes after it, whole %d\n",
                     static_cast<long long>(run.TouchedBefore),
                     static_cast<long long>(run.TouchedAfter), static_cast<int>(whole));
        return run.EventInside && !whole && run.TouchedAfter < 48 << 20;
    });
    EXPECT_TRUE(result.Ended) << "the child crashed";
    EXPECT_TRUE(result.Passed) << "the reduction went on after the flag";
}

// A background loader reduces an opaque picture of any kind by the fast filter or a kernel filter
// without converting it to RGB first, and converts it row by row for the bilinear and bicubic
// filters: the thumbnail has, pixel for pixel, what the picture converted to RGB and reduced by
// that filter gives. The test's reader makes noise over a gradient as a palette picture, 16-bit
// grey, CMYK and 8-bit grey, reduced along both sides.
TEST_F(MViewLoading, ThumbnailsOfEveryKindAreThoseOfTheirRgbTwins) {
    const struct {
        const char* Kind;
        TVLPixelFormat Format;
        TResampleFilter Filter;
    } kinds[] = {{"palette", TVLPixelFormat::vl8p, rfFastLinear},
                 {"16-bit grey", TVLPixelFormat::vl16g, rfFastLinear},
                 {"CMYK", TVLPixelFormat::vlCMYK, rfFastLinear},
                 {"grey", TVLPixelFormat::vl8g, rfTriangle},
                 {"grey", TVLPixelFormat::vl8g, rfLanczos3},
                 {"palette", TVLPixelFormat::vl8p, rfMitchell},
                 {"16-bit grey", TVLPixelFormat::vl16g, rfLanczos3},
                 {"CMYK", TVLPixelFormat::vlCMYK, rfTriangle},
                 {"16-bit grey", TVLPixelFormat::vl16g, rfBilinear},
                 {"palette", TVLPixelFormat::vl8p, rfBicubic}};
    const struct { uint16_t Width, Height; } sizes[] = {{1000, 700}, {130, 2001}};
    for (const auto& size : sizes)
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.Kind) + " filter " + std::to_string(kind.Filter) + ", " +
                         std::to_string(size.Width) + " x " + std::to_string(size.Height));
            const std::string name = Scratch.File("noise.svtl");
            WriteTestFile(name, 1, false, size.Width, size.Height,
                          static_cast<char>(NoiseFlag | static_cast<char>(kind.Format)));
            ExpectTheThumbnailOfItsRgbTwin(name, kind.Format, kind.Filter);
        }
}

// A background loader's thumbnail of a large picture of each kind looks at the loader's abort
// flag before each thumbnail row: set from another thread once the thumbnail has read 16 MB of
// the picture, the flag stops it within a row of the thumbnail (160 rows of the picture for the
// fast filter, 320 for the triangle filter, on each thread that reduces a band), where the
// conversion to RGB went on through the whole picture and wrote its RGB twin, hundreds of MB.
// Under the bilinear filter the conversion to RGB stops within a row of the picture on each
// thread that converts a band, where it went on to write the whole RGB twin (its picture is kept
// small enough that the bookkeeping a sanitizer does for the twin's allocation stays below the
// counts); an RGB picture's fast, bicubic and projection reductions stop within a row of the
// thumbnail, where they went on to read the whole picture.
// The test's reader leaves the picture's pages untouched and holds at the gate until the count
// begins, so the fresh memory the process touches counts the rows read. A second load of the
// stopped cell waits at the gate. In a child, where every page is fresh.
TEST_F(MViewLoading, ThumbnailsOfEveryKindStopWithinARowOfTheAbortFlag) {
    TurnOffLargePages();
    const struct {
        const char* Kind;
        TVLPixelFormat Format;
        uint16_t Side;
        TResampleFilter Filter;
    } cases[] = {{"palette", TVLPixelFormat::vl8p, 16000, rfFastLinear},
                 {"16-bit grey", TVLPixelFormat::vl16g, 11200, rfFastLinear},
                 {"CMYK", TVLPixelFormat::vlCMYK, 8000, rfFastLinear},
                 {"grey, triangle filter", TVLPixelFormat::vl8g, 16000, rfTriangle},
                 {"palette, triangle filter", TVLPixelFormat::vl8p, 16000, rfTriangle},
                 {"16-bit grey, bilinear filter", TVLPixelFormat::vl16g, 5600, rfBilinear},
                 {"RGB, fast filter", TVLPixelFormat::vl24RGB, 9200, rfFastLinear},
                 {"RGB, bicubic filter", TVLPixelFormat::vl24RGB, 9200, rfBicubic},
                 {"RGB, projection filter", TVLPixelFormat::vl24RGB, 9200, rfProjectWB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        const std::string name = Scratch.File("unwritten.svtl");
        WriteTestFile(name, 1, false, c.Side, c.Side,
                      static_cast<char>(UnwrittenFlag | static_cast<char>(c.Format)));
        const TChildResult result = RunInChild(TChildLimits{}, [&] {
            TMViewOnForm on(330, 300);
            TVistrelMView& view = *on.View;
            view.StoreType = vltThumb;
            view.ThumbnailResampleFilter = c.Filter;
            view.ThreadPoolSize = 1;
            const auto running = [] {
                std::lock_guard guard(Watch.Lock);
                return Watch.Running;
            };
            const auto loads = [] {
                std::lock_guard guard(Watch.Lock);
                return Watch.Loaded.size();
            };
            // The reader holds at the gate with the picture allocated.
            OpenGate(false);
            view.InsertImage(0);
            view.SetImageFileName(0, Wide(name));
            if (!PaintUntil(view, [&] { return running() > 0; })) return false;
            bool ended = false;
            const TAbortedRun run = RunWithEventCounting(
                ProcessTouchedBytes, 16 << 20,
                [] {
                    OpenGate(false);
                    if (bool* flag = Watch.AbortFlag.load())
                        std::atomic_ref<bool>(*flag).store(true);
                },
                [&] {
                    OpenGate(true);
                    ended =
                        PaintUntil(view, [&] { return loads() > 1 || view.LoaderCount() == 0; });
                });
            OpenGate(true);
            std::fprintf(stderr, "flag after %lld bytes, %lld bytes after it\n",
                         static_cast<long long>(run.TouchedBefore),
                         static_cast<long long>(run.TouchedAfter));
            return ended && run.EventInside && run.TouchedAfter < 48 << 20;
        });
        EXPECT_TRUE(result.Ended) << "the child crashed";
        EXPECT_TRUE(result.Passed) << "the thumbnail went on after the flag";
    }
}

// A PSD whose layer channels are ZIP-compressed, as ImageMagick writes any PNG, shows its merged
// picture in its cell: the thumbnail of a 200 x 100 picture, not the icon of an unreadable file.
TEST_F(MViewLoading, APsdWithZipCompressedLayersShowsItsMergedPicture) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    const std::string png = Scratch.File("wide.png");
    const std::string psd = Scratch.File("wide.psd");
    std::string log;
    ASSERT_TRUE(RunTool("convert -size 200x100 gradient:red-blue -depth 8 '" + png +
                            "' && convert '" + png + "' '" + psd + "'",
                        log));
    TMViewOnForm on(330, 300);
    TVistrelMView& view = *on.View;
    view.StoreType = vltThumb;
    view.InsertImage(0);
    view.SetImageFileName(0, Wide(psd));
    ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view); })) << Missing(view);
    EXPECT_EQ(view.ImageOriginalWidth(0), 200);
    EXPECT_EQ(view.ImageOriginalHeight(0), 100);
    TVLBitmap* thumb = view.GetImageBitmap(0);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->GetWidth(), 100);
    EXPECT_EQ(thumb->GetHeight(), 50);
    // Red at the top, blue at the bottom.
    EXPECT_GT(thumb->GetPixelAsRGB(50, 1).r, 200);
    EXPECT_GT(thumb->GetPixelAsRGB(50, 48).b, 200);
    view.ImageStore().ReleaseBitmap(thumb, false);
}

// Files of layers, and of layers with vector objects, as our writers make them: the loader
// threads show the merged picture, the objects drawn on it, as a load on the main thread does.
TEST_F(MViewLoading, LayersFilesShowTheirMergedPicture) {
    TVistrelVect source(nullptr);
    TVLBitmap& base = *source.GetVLBitmap();
    ASSERT_TRUE(base.Allocate(60, 40, TVLPixelFormat::vl24RGB));
    base.Fill(0x0000FF);
    source.AddLayer();
    TVLBitmap& square = *source.GetVLBitmap();
    ASSERT_TRUE(square.Allocate(20, 20, TVLPixelFormat::vl24RGB));
    square.Fill(0xFF0000);
    source.GetLayer(1)->PosX = 35;
    source.GetLayer(1)->PosY = 10;
    source.SetCurrentLayer(0);
    const std::string layers = Scratch.File("picture.lyr");
    const std::string both = Scratch.File("picture.all");
    source.GetIO()->SaveToFile(Wide(layers));
    ASSERT_FALSE(source.GetIO()->AbortingFlag);
    source.GetIO()->SaveToFile(Wide(both));
    ASSERT_FALSE(source.GetIO()->AbortingFlag);

    TMViewOnForm on(330, 300);
    TVistrelMView& view = *on.View;
    view.StoreType = vltThumb;
    view.ShellIconsForUnreadable = false;
    view.InsertImage(0);
    view.SetImageFileName(0, Wide(layers));
    view.InsertImage(1);
    view.SetImageFileName(1, Wide(both));
    ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleShown(view) && view.LoaderCount() == 0; }))
        << Missing(view);
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.ImageOriginalWidth(i), 60);
        EXPECT_EQ(view.ImageOriginalHeight(i), 40);
        TVLBitmap* thumb = view.GetImageBitmap(i);
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(thumb->GetWidth(), 100);
        EXPECT_EQ(thumb->GetHeight(), 66);
        // Red on the left, the blue square on the right.
        const TVLRGB left = thumb->GetPixelAsRGB(20, 33), right = thumb->GetPixelAsRGB(75, 33);
        EXPECT_GT(left.r, 200);
        EXPECT_LT(left.b, 60);
        EXPECT_GT(right.b, 200);
        EXPECT_LT(right.r, 60);
        view.ImageStore().ReleaseBitmap(thumb, false);
    }
}

// ---- Hostile files --------------------------------------------------------------------------
// A few bytes that declare a huge picture: as a cell's thumbnail, and as a background job of the
// I/O component, the load keeps the bound of every load (the budget the component scopes).

std::string BigEndian32(uint32_t Value) {
    return {static_cast<char>(Value >> 24), static_cast<char>(Value >> 16),
            static_cast<char>(Value >> 8), static_cast<char>(Value)};
}

std::string LittleEndian(uint32_t Value, int Bytes) {
    std::string out;
    for (int i = 0; i < Bytes; ++i)
        out += static_cast<char>(Value >> (8 * i));
    return out;
}

uint32_t Crc32(const std::string& Bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : Bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string PngChunk(const std::string& Type, const std::string& Data) {
    return BigEndian32(static_cast<uint32_t>(Data.size())) + Type + Data +
           BigEndian32(Crc32(Type + Data));
}

// 40000 x 40000 RGB, and one row's worth of deflated zeros.
std::string HugePng() {
    const std::string ihdr =
        BigEndian32(40000) + BigEndian32(40000) + std::string("\x08\x02\0\0\0", 5);
    const std::string zeros("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", zeros) +
           PngChunk("IEND", "");
}

// 50000 x 50000 grey, uncompressed, in one strip of 16 bytes.
std::string HugeTiff() {
    const uint16_t count = 9;
    std::string ifd = LittleEndian(count, 2);
    const uint32_t dataAt = 8 + 2 + count * 12 + 4;
    const uint32_t entries[][3] = {{256, 4, 50000}, {257, 4, 50000}, {258, 3, 8},
                                   {259, 3, 1},     {262, 3, 1},     {273, 4, dataAt},
                                   {277, 3, 1},     {278, 4, 50000}, {279, 4, 16}};
    for (const auto& e : entries)
        ifd += LittleEndian(e[0], 2) + LittleEndian(e[1], 2) + LittleEndian(1, 4) +
               LittleEndian(e[2], 4);
    return std::string("II*\0", 4) + LittleEndian(8, 4) + ifd + LittleEndian(0, 4) +
           std::string(16, '\x80');
}

// A small grey JPEG whose frame header claims 60000 x 60000.
std::string HugeJpeg(const ScratchFolder& Folder) {
    const std::string small = Folder.File("small.jpg");
    std::string ignored;
    if (!RunTool("convert -size 16x16 xc:gray '" + small + "'", ignored)) return {};
    std::ifstream in(small, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos || sof + 9 > bytes.size()) return {};
    bytes.replace(sof + 5, 4, "\xEA\x60\xEA\x60");
    return bytes;
}

// A 9000 x 9000 grey progressive JPEG of the given scans, with a DC table of one one-bit code
// (a difference of 0) and an AC table of one one-bit code (a run of 2^14 blocks and more to the
// end of the band). Its thumbnail is decoded at an eighth, within the storage floor, and each
// scan passes over every block.
std::string ProgressiveJpeg9000(const std::string& Scans) {
    const std::string nine = std::string("\x23\x28", 2);
    std::string out = std::string("\xFF\xD8\xFF\xDB\x00\x43\x00", 7) + std::string(64, '\x01');
    out +=
        std::string("\xFF\xC2\x00\x0B\x08", 5) + nine + nine + std::string("\x01\x01\x11\x00", 4);
    out += std::string("\xFF\xC4\x00\x26", 4);
    for (const char symbol : {'\x00', '\xE0'})
        out +=
            std::string(1, symbol == 0 ? '\x00' : '\x10') + "\x01" + std::string(15, '\0') + symbol;
    return out + Scans + "\xFF\xD9";
}

std::string ScanHeader(char Ss, char Se, char AhAl) {
    return std::string("\xFF\xDA\x00\x08\x01\x01\x00", 7) + Ss + Se + AhAl;
}

// 100,000 scan headers without data.
std::string ManyEmptyScansJpeg() {
    std::string scans;
    for (int32_t i = 0; i < 100000; ++i)
        scans += ScanHeader(0, 0, 0);
    return ProgressiveJpeg9000(scans);
}

// The DC scan, a bit a block, then 499 scans of the whole AC band, each coded in 39 runs of 32767
// blocks to the band's end (a one-bit code and 14 one bits, FF bytes stuffed): every refinement
// looks at 63 coefficients of each of the 1,265,625 blocks.
std::string BandRefinementsJpeg() {
    std::string runs;
    const auto put = [&runs](uint32_t Byte) {
        runs += static_cast<char>(Byte);
        if ((Byte & 0xFF) == 0xFF) runs += '\0';
    };
    uint32_t bits = 0;
    int32_t count = 0;
    for (int32_t run = 0; run < 39; ++run)
        for (bits = bits << 15 | 0x3FFF, count += 15; count >= 8; count -= 8)
            put(bits >> (count - 8));
    put(bits << (8 - count) | ((1u << (8 - count)) - 1));
    std::string scans = ScanHeader(0, 0, 1) + std::string(1265625 / 8 + 1, '\0');
    scans += ScanHeader(1, 63, 1) + runs;
    for (int32_t i = 0; i < 498; ++i)
        scans += ScanHeader(1, 63, 0x10) + runs;
    return ProgressiveJpeg9000(scans);
}

// A layers file of 10,000 records naming one deflated 2000 x 2000 picture, named as the combined
// layers-and-objects format: its content finds the layers reader.
std::string ManyLayersNamedAll() {
    const TBytes bytes = LayersNamingOneBlock(10000, DeflatedZeroDump(2000, 2000));
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(MViewLoading, HostileFilesKeepTheLoadBoundAsThumbnailsAndBackgroundJobs) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    const struct {
        const char* Name;
        std::string Bytes;
    } rows[] = {
        {"huge.png", HugePng()},
        {"huge.tif", HugeTiff()},
        {"huge.jpg", HugeJpeg(Scratch)},
        {"layers.all", ManyLayersNamedAll()},
        {"scans.jpg", ManyEmptyScansJpeg()},
        {"refinements.jpg", BandRefinementsJpeg()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        ASSERT_FALSE(row.Bytes.empty());
        const std::string name = Scratch.File(row.Name);
        WriteFileBytes(name, row.Bytes);
        // Two loads of the file, each within a load's bound: the view's thumbnail and the
        // component's background job.
        EXPECT_TRUE(WithinLoadBound(
            [&] {
                TVistrelMView view(nullptr);
                view.StoreType = vltThumb;
                view.OnWrongImage = [](TObject*, TVLBitmap*, int32_t, bool& Handled) {
                    Handled = true;
                };
                view.InsertImage(0);
                view.SetImageFileName(0, Wide(name));
                view.LoadImageNow(0);
                TVLBitmap target;
                TVistrelIO io(nullptr);
                io.SetAttachedBitmap(&target);
                io.Asynchronous = true;
                io.LoadFromFile(Wide(name));
                io.WaitPendingThreads(false);
                return true;
            },
            2));
    }
}

TEST_F(MViewLoading, ThumbnailsOfRealFilesMatchPillow) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    if (PillowPython().empty()) SV_SKIP_WITHOUT_REFERENCE("python3 with Pillow");
    constexpr int32_t count = 300;
    const char* kinds[] = {"jpg", "png", "gif", "bmp"};
    // One ImageMagick run writes every file: gradients with a disc, of sizes above the cell's.
    std::ostringstream command;
    command << "convert +dither -depth 8 -quality 92 -fill 'rgb(20,180,90)'";
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t width = 110 + (i * 37) % 150, height = 105 + (i * 53) % 140;
        const std::string name = Scratch.File("pic" + std::to_string(i) + "." + kinds[i % 4]);
        names.push_back(name);
        command << " -size " << width << "x" << height << " gradient:'rgb(" << (i * 7) % 256
                << ",40,200)-rgb(250," << (i * 11) % 256 << ",30)' -draw 'circle " << width / 2
                << "," << height / 2 << " " << width / 2 + 20 << "," << height / 2 << "'"
                << (i + 1 < count ? " -write '" + name + "' +delete" : " '" + name + "'");
    }
    const std::string makeScript = Scratch.File("make.sh");
    std::ofstream(makeScript) << command.str() << "\n";
    std::string log;
    ASSERT_TRUE(RunTool("sh '" + makeScript + "'", log));

    TMViewOnForm on(4 + 20 * 104, 4 + 15 * 104);
    TVistrelMView& view = *on.View;
    view.StoreType = vltThumb;
    view.ThreadPoolSize = 5;
    int32_t allDisplayed = 0;
    view.OnAllDisplayed = [&](TObject*) { ++allDisplayed; };
    for (int32_t i = 0; i < count; ++i) {
        view.InsertImage(i);
        view.SetImageFileName(i, Wide(names[i]));
    }
    ASSERT_EQ(VisibleCells(view).size(), static_cast<size_t>(count));
    ASSERT_TRUE(PaintUntil(view, [&] { return allDisplayed > 0 && view.LoaderCount() == 0; }))
        << Missing(view);
    for (int32_t i = 0; i < 5; ++i)
        view.Paint();
    EXPECT_EQ(allDisplayed, 1);

    // Pillow's thumbnails at our sizes (its own rounding of the size may differ by a pixel).
    std::ostringstream list;
    for (int32_t i = 0; i < count; ++i) {
        TVLBitmap* bitmap = view.GetImageBitmap(i);
        ASSERT_NE(bitmap, nullptr);
        list << names[i] << "\t" << bitmap->GetWidth() << "\t" << bitmap->GetHeight() << "\n";
        view.ImageStore().ReleaseBitmap(bitmap, false);
    }
    const std::string listFile = Scratch.File("list.txt"), rawFile = Scratch.File("ref.raw");
    std::ofstream(listFile) << list.str();
    const std::string pillow = Scratch.File("ref.py");
    std::ofstream(pillow) << "import sys\nfrom PIL import Image\n"
                             "out = open(sys.argv[2], 'wb')\n"
                             "for line in open(sys.argv[1]):\n"
                             "    name, w, h = line.rstrip('\\n').split('\\t')\n"
                             "    im = Image.open(name).convert('RGB')\n"
                             "    im.thumbnail((100, 100))\n"
                             "    if im.size != (int(w), int(h)):\n"
                             "        im = im.resize((int(w), int(h)), Image.BICUBIC)\n"
                             "    out.write(im.tobytes())\n";
    ASSERT_TRUE(
        RunTool(PillowPython() + " '" + pillow + "' '" + listFile + "' '" + rawFile + "'", log));
    std::ifstream raw(rawFile, std::ios::binary);
    const std::vector<uint8_t> reference((std::istreambuf_iterator<char>(raw)),
                                         std::istreambuf_iterator<char>());
    size_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(names[i]);
        const int32_t original = view.ImageOriginalWidth(i);
        EXPECT_GT(original, 100);
        // JPEG files are decoded reduced (1/2, 1/4, 1/8) when that still covers the cell.
        const bool jpeg = i % 4 == 0;
        const int32_t scale = jpeg ? std::max(view.GetMIO()->Params(i)->JpegScaleUsed, 1) : 1;
        int32_t fitW = 0, fitH = 0;
        FitKeepingAspect((view.ImageOriginalWidth(i) + scale - 1) / scale,
                         (view.ImageOriginalHeight(i) + scale - 1) / scale, 100, 100, fitW, fitH);
        TVLBitmap* bitmap = view.GetImageBitmap(i);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->GetWidth(), fitW);
        EXPECT_EQ(bitmap->GetHeight(), fitH);
        const size_t bytes = static_cast<size_t>(bitmap->GetWidth()) * bitmap->GetHeight() * 3;
        ASSERT_LE(at + bytes, reference.size());
        EXPECT_GE(Psnr(*bitmap, std::vector<uint8_t>(reference.begin() + at,
                                                     reference.begin() + at + bytes)),
                  28.0);
        at += bytes;
        view.ImageStore().ReleaseBitmap(bitmap, false);
    }
}

// ---- Hand-over of background loads -------------------------------------------------------------

// A finished load scales and stores its picture without the view's lock: with the image store
// held, the load waits for it while the view's lock stays free for painting. The starter takes
// the view's lock for a moment on each of its passes, so a probe that finds it taken tries again,
// for up to a minute, however long a busy machine keeps the starter from a processor while it
// holds the lock (a load waiting inside the lock keeps it taken through every try).
TEST_F(MViewLoading, ALoadStoresItsPictureWithoutHoldingTheViewsLock) {
    WriteTestFile(Cell(0), 0, false, 400, 300);
    TMViewOnForm on(300, 200);
    TVistrelMView& view = *on.View;
    view.ThreadPoolSize = 1;
    view.InsertImage(0);
    view.SetImageFileName(0, Wide(Cell(0)));
    {
        TCriticalSectionLock store(view.StoreLock());
        ASSERT_TRUE(PaintUntil(view, [&] {
            std::lock_guard guard(Watch.Lock);
            return !Watch.Loaded.empty() && Watch.Running == 0;
        }));
        for (int32_t probe = 0; probe < 20; ++probe) {
            bool free = false;
            std::thread other([&] {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (!free && std::chrono::steady_clock::now() < limit) {
                    free = view.Lock().TryEnter();
                    if (free)
                        view.Lock().Leave();
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            other.join();
            ASSERT_TRUE(free) << "probe " << probe;
            view.Paint();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(HasStoredPicture(view, 0)) << "the picture waits for the store";
    }
    ASSERT_TRUE(PaintUntil(view, [&] { return HasStoredPicture(view, 0); }));
    EXPECT_TRUE(SameColour(StoredCentre(view, 0), IdentityColour(0)));
}

std::vector<uint8_t> PaintedPixels(TVistrelMView& View) {
    TBitmap buffer;
    buffer.SetPixelFormat(pf24bit);
    buffer.SetSize(View.ClientWidth(), View.ClientHeight());
    View.PaintTo(&buffer);
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < buffer.Height(); ++y) {
        const auto* row = static_cast<const uint8_t*>(buffer.ScanLine(y));
        bytes.insert(bytes.end(), row, row + buffer.Width() * 3);
    }
    return bytes;
}

// A background load brings its cell's display picture along, so that the paint after it only
// copies; the cells look as when painting loads and draws them itself.
TEST_F(MViewLoading, BackgroundLoadsDrawTheirCellsAsPaintingWould) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert");
    std::vector<std::string> names;
    std::string log;
    for (int32_t i = 0; i < 6; ++i) {
        names.push_back(Scratch.File("grad" + std::to_string(i) + (i % 2 ? ".png" : ".jpg")));
        const int32_t width = 180 + i * 41, height = 120 + i * 29;
        ASSERT_TRUE(RunTool("convert -size " + std::to_string(width) + "x" +
                                std::to_string(height) + " gradient:'rgb(" +
                                std::to_string(i * 40) + ",30,200)-rgb(250,200,10)' -swirl " +
                                std::to_string(60 + i * 30) + " '" + names.back() + "'",
                            log));
    }
    const struct {
        const char* Name;
        TVLStoreType Store;
        bool Shadow;
        int32_t Corners;
    } cases[] = {{"full size", vltNormal, false, 0},
                 {"thumbnails", vltThumb, false, 0},
                 {"full size, shadow and round corners", vltNormal, true, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> painted[2];
        for (const int32_t pool : {3, 0}) {
            TMViewOnForm on(4 + 3 * 104, 4 + 2 * 104);
            TVistrelMView& view = *on.View;
            view.StoreType = c.Store;
            view.ThreadPoolSize = pool;
            view.SoftShadow().Enabled = c.Shadow;
            view.ThumbsRoundCorners = c.Corners;
            for (int32_t i = 0; i < 6; ++i) {
                view.InsertImage(i);
                view.SetImageFileName(i, Wide(names[i]));
            }
            view.Paint();
            if (pool > 0) {
                // No paint meanwhile: the display pictures come from the loads alone.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                while ((!AllVisibleShown(view) || view.LoaderCount() > 0) &&
                       std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_TRUE(AllVisibleShown(view)) << Missing(view);
                for (int32_t i = 0; i < 6; ++i) {
                    TCriticalSectionLock lock(view.Lock());
                    EXPECT_NE(view.ImageRecord(i)->CachedImage, nullptr) << i;
                }
            }
            painted[pool > 0 ? 0 : 1] = PaintedPixels(view);
        }
        EXPECT_TRUE(painted[0] == painted[1]) << "background loads draw their cells differently";
    }
}

// ---- Display pictures made again off the paint -------------------------------------------------

bool AllVisibleDrawn(TVistrelMView& View) {
    for (int32_t i : VisibleCells(View)) {
        TCriticalSectionLock lock(View.Lock());
        if (View.ImageRecord(i)->CachedImage == nullptr) return false;
    }
    return true;
}

// In full-size storage, a cell whose display picture has to be made again from a large stored
// picture (after a change of the thumbnail size, or with captions below the cells, which a load
// cannot plan) gets it from the starter: a paint does not wait for the image store meanwhile, and
// the cells end as a view painting them itself from the start draws them.
TEST_F(MViewLoading, FullSizeDisplayPicturesAreMadeAgainOffThePaint) {
    std::vector<std::unique_ptr<TVLBitmap>> pictures;
    for (int32_t i = 0; i < 4; ++i) {
        auto& picture = pictures.emplace_back(std::make_unique<TVLBitmap>());
        const int32_t width = 1200 + i * 70, height = 900 + i * 45;
        ASSERT_TRUE(picture->Allocate(width, height, TVLPixelFormat::vl24RGB));
        for (int32_t y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<TVLRGB*>(picture->GetScanline(y));
            for (int32_t x = 0; x < width; ++x)
                row[x] = TVLRGB{static_cast<uint8_t>(x * 255 / width),
                                static_cast<uint8_t>((x + y + i * 50) & 0xFF),
                                static_cast<uint8_t>(y * 255 / height)};
        }
    }
    const struct {
        const char* Name;
        bool Captions;
    } cases[] = {{"thumbnail size change", false}, {"captions below", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> painted[2];
        for (const int32_t pool : {3, 0}) {
            TMViewOnForm on(4 + 3 * 134, 4 + 2 * 134);
            TVistrelMView& view = *on.View;
            view.StoreType = vltNormal;
            view.ThreadPoolSize = pool;
            for (int32_t i = 0; i < 4; ++i) {
                view.InsertImage(i);
                view.SetImage(i, pictures[i].get());
                if (c.Captions) view.SetImageBottomText(i, u"picture " + IntToStr(i));
            }
            if (!c.Captions) {
                if (pool > 0) {
                    ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleDrawn(view); }));
                }
                view.SetThumbWidth(130);
                view.SetThumbHeight(130);
            }
            if (pool > 0) {
                std::atomic<bool> held{false}, release{false}, released{false};
                std::thread holder([&] {
                    TCriticalSectionLock store(view.StoreLock());
                    held = true;
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (!release && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    released = true;
                });
                while (!held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                view.Paint();
                EXPECT_FALSE(released) << "the paint waited for the image store";
                release = true;
                holder.join();
                ASSERT_TRUE(PaintUntil(view, [&] { return AllVisibleDrawn(view); }));
            }
            view.Paint();
            painted[pool > 0 ? 0 : 1] = PaintedPixels(view);
        }
        EXPECT_TRUE(painted[0] == painted[1]) << "cells made off the paint look different";
    }
}

} // namespace
