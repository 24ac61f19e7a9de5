// The pictures beside the shown one decoded ahead: a step to one shows what loading its file
// shows, and paints what a load paints whether the fit made ahead is taken or dropped, a file
// changed on disk after its decode is loaded fresh, another folder drops them, and a picture
// beyond the size limit is never decoded ahead. The picture named on the command line is decoded
// while the window is made, and its first frame may come from a reduced decode.
#include "app/PicturePreload.h"
#include "app/SaveImageAs.h"
#include "app/formMain.h"
#include "components/SVAALabel.h"
#include "components/SVLabel.h"
#include "imaging/core/VLRender.h"
#include "imaging/io/VistrelIO.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ThumbnailPictures.h"
#include "tests/system/ThreadWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// A 16 x 16 RGB PNG whose eight text chunks of 1 MiB come before its image data, written byte by
// byte: its load reads them before its first row, and reports no progress on the way.
void WriteTextHeavyPng(const std::string& Path) {
    std::string out = "\x89PNG\r\n\x1a\n";
    const auto chunk = [&out](const char* Type, const std::string& Data) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char(Data.size() >> shift);
        const std::string body = Type + Data;
        uint32_t crc = 0xFFFFFFFFu;
        for (const char c : body) {
            crc ^= uint8_t(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc ^= 0xFFFFFFFFu;
        out += body;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char(crc >> shift);
    };
    chunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 13));
    for (int i = 0; i < 8; ++i)
        chunk("tEXt", std::string("Comment\0", 8) + std::string(size_t{1} << 20, 'a'));
    // 16 rows of a filter byte and 48 zero samples, stored in one deflate block.
    const std::string rows(16 * 49, '\0');
    std::string stored = "\x78\x01\x01";
    stored += char(rows.size()), stored += char(rows.size() >> 8);
    stored += char(~rows.size()), stored += char(~rows.size() >> 8);
    stored += rows;
    uint32_t a = 1, b = 0;
    for (const char c : rows) {
        a = (a + uint8_t(c)) % 65521;
        b = (b + a) % 65521;
    }
    for (const uint32_t v : {b >> 8, b, a >> 8, a})
        stored += char(v);
    chunk("IDAT", stored);
    chunk("IEND", "");
    std::ofstream(Path, std::ios::binary) << out;
}

// The pixels of a bitmap, row by row without padding, with its size and format in front.
std::string PictureBytes(TVLBitmap& Bitmap) {
    std::string bytes = std::to_string(Bitmap.GetWidth()) + "x" +
                        std::to_string(Bitmap.GetHeight()) + "/" +
                        std::to_string(static_cast<int>(Bitmap.GetPixelFormat())) + ":";
    const size_t row = (static_cast<size_t>(Bitmap.GetWidth()) * Bitmap.GetBitCount() + 7) / 8;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y)
        bytes.append(reinterpret_cast<const char*>(Bitmap.GetScanline(y)), row);
    return bytes;
}

// What the view painted last: its back buffer's rows, with its size in front.
std::string PaintedBytes(TVistrelView& View) {
    TBitmap* painted = View.GetBackBuffer();
    if (painted == nullptr) return {};
    std::string bytes =
        std::to_string(painted->Width()) + "x" + std::to_string(painted->Height()) + ":";
    const size_t row = static_cast<size_t>(painted->Width()) * 3;
    for (int32_t y = 0; y < painted->Height(); ++y)
        bytes.append(static_cast<const char*>(painted->ScanLine(y)), row);
    return bytes;
}

// A photograph-like JPEG (a ramp with noise) of Width x Height, larger than the window, so that
// the view shows it reduced.
void WriteNoisyJpeg(const std::string& Path, int32_t Width, int32_t Height, int32_t Seed) {
    std::string output;
    ASSERT_TRUE(RunTool("convert -size " + std::to_string(Width) + "x" + std::to_string(Height) +
                            " gradient:orange-navy -seed " + std::to_string(Seed) +
                            " -attenuate 0.6 +noise Gaussian -quality 90 '" + Path + "'",
                        output))
        << output;
}

// What the window shows of its picture and what its I/O component holds of the file.
struct TShownState {
    std::string Pixels;
    std::string Alpha;
    String Title, Status, FileName;
    int32_t FileType, Width, Height, DpiX, DpiY, BitsPerSample, SamplesPerPixel, ExifOrientation;
    int32_t JpegWarningCount, ImageCount;
    bool operator==(const TShownState&) const = default;
};

class MainPreload : public TMainWindowTest {
protected:
    // Waits for the worker, then tells whether it holds the picture of Path.
    bool Preloaded(const std::string& Path) {
        Main->PreloadThread->WaitIdle();
        return Main->PreloadThread->Holds(Str(Path));
    }
    TShownState State() {
        TVLBitmap& bitmap = *Main->View->GetVLBitmap();
        const TIOParamsVals& p = Main->View->GetIO()->IOParams();
        TShownState state{PictureBytes(bitmap),
                          bitmap.HasAlphaChannel() ? PictureBytes(*bitmap.GetAlphaChannel()) : "",
                          Main->lTitle->Caption(),
                          Main->lStatus->Caption(),
                          p.FileName,
                          p.FileType,
                          p.Width,
                          p.Height,
                          p.DpiX,
                          p.DpiY,
                          p.BitsPerSample,
                          p.SamplesPerPixel,
                          p.ExifOrientation,
                          p.JpegWarningCount,
                          p.ImageCount};
        return state;
    }
};

} // namespace

// Pictures of several readers, one turned by its EXIF orientation and one with alpha: each step
// to a neighbour decoded ahead shows the pixels, title, status line and parameters that opening
// the file (a load, the neighbours dropped first) shows.
TEST_F(MainPreload, AStepToAPreloadedNeighbourShowsWhatLoadingItShows) {
    if (!ToolExists("convert") || !ToolExists("exiftool"))
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert or exiftool is missing");
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 30, 20, 90);
    std::string output;
    ASSERT_TRUE(RunTool("convert -size 64x48 gradient:red-blue -seed 3 -attenuate 0.5 +noise "
                        "Gaussian -quality 90 '" +
                            folder.File("b.jpg") + "' && exiftool -q -n -Orientation=6 " +
                            "-overwrite_original '" + folder.File("b.jpg") + "'",
                        output));
    ASSERT_TRUE(RunTool("convert -size 50x30 gradient:'rgba(255,0,0,1)'-'rgba(0,0,255,0.2)' "
                        "PNG32:'" +
                            folder.File("c.png") + "'",
                        output));
    ASSERT_TRUE(RunTool("convert -size 40x20 gradient:yellow-green -colors 16 '" +
                            folder.File("d.gif") + "'",
                        output));
    Main->OpenPath(Str(folder.File("a.png")));
    for (const char* name : {"b.jpg", "c.png", "d.gif"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Preloaded(folder.File(name)));
        Main->ShowNextImage();
        ASSERT_EQ(Shown(), Str(name));
        EXPECT_FALSE(Main->LoadFailed);
        const TShownState stepped = State();
        EXPECT_NE(stepped.Title.find(Str(name)), String::npos);
        Main->OpenPath(Str(folder.File(name)));
        EXPECT_TRUE(stepped == State());
    }
    // The JPEG stands upright: 48 x 64.
    Main->OpenPath(Str(folder.File("c.png")));
    ASSERT_TRUE(Preloaded(folder.File("b.jpg")));
    Main->ShowPreviousImage();
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 48);
    EXPECT_EQ(Main->View->GetVLBitmap()->GetHeight(), 64);
}

// A picture stepped to from its decode ahead is saved as the same picture opened plainly: Save As
// in every format the viewer writes, as shown and turned right, gives the same bytes, whatever
// the file left that a writer could reduce the picture to (a grey colour space, a transparent
// index, a page of several, a mirrored orientation).
TEST_F(MainPreload, ASaveAfterAStepWritesWhatASaveAfterALoadWrites) {
    if (!ToolExists("convert") || !ToolExists("exiftool"))
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert or exiftool is missing");
    const struct {
        const char* File;
        const char* Command;
    } sources[] = {
        {"2.jpg", "convert -size 64x48 gradient: -colorspace Gray 2.jpg"},
        {"2.gif", "convert -size 64x48 xc:none -fill red -draw 'rectangle 0,0 40,47' -fill blue "
                  "-draw 'rectangle 10,10 20,20' 2.gif"},
        {"2.tif", "convert -size 64x48 gradient:red-blue gradient:green-yellow -depth 8 2.tif"},
        {"2.jpeg", "convert -seed 5 -size 64x48 plasma:fractal 2.jpeg && "
                   "exiftool -q -overwrite_original -IFD0:Orientation#=5 2.jpeg"},
    };
    const auto turn = [&] { Main->miRotateRightClick(nullptr); };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.File);
        ScratchFolder folder;
        WritePicture(folder.File("1.png"), 30, 20, 90);
        std::string output;
        ASSERT_TRUE(RunTool("cd '" + folder.File("") + "' && " + source.Command, output)) << output;
        for (const bool turned : {false, true})
            for (const char* extension : {"jpg", "gif", "png", "bmp", "tif"}) {
                SCOPED_TRACE(std::string(extension) + (turned ? " turned right" : ""));
                // Opens 1.png, steps to the source decoded ahead (or loaded, its decode dropped),
                // turns it as the case says and saves it: the bytes written.
                const auto saved = [&](bool Preload) {
                    Main->OpenPath(Str(folder.File("1.png")));
                    EXPECT_TRUE(Preloaded(folder.File(source.File)));
                    if (!Preload) Main->PreloadThread->ClearFiles();
                    Main->ShowNextImage();
                    EXPECT_EQ(Shown(), Str(source.File));
                    if (turned) turn();
                    const std::string file = folder.File(std::string("saved.") + extension);
                    int32_t quality = 90;
                    const TSaveAsResult result = SaveImageAs(
                        *Main->View->GetIO(), Str(file), quality, [](int32_t&) { return true; });
                    EXPECT_TRUE(result.Saved);
                    std::ifstream in(file, std::ios::binary);
                    return std::string(std::istreambuf_iterator<char>(in), {});
                };
                const std::string stepped = saved(true);
                ASSERT_FALSE(stepped.empty());
                EXPECT_TRUE(stepped == saved(false));
            }
    }
}

// A neighbour decoded ahead before the background changed takes the background a load of it
// would take (a PNG without a background of its own).
TEST_F(MainPreload, ABackgroundChangedAfterTheDecodeReachesTheStep) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert is missing");
    ScratchFolder folder;
    WritePicture(folder.File("1.png"), 30, 20, 90);
    std::string output;
    ASSERT_TRUE(RunTool("convert -size 30x20 gradient:'rgba(255,0,0,1)'-'rgba(0,0,255,0.2)' "
                        "-define png:exclude-chunk=bKGD PNG32:'" +
                            folder.File("2.png") + "'",
                        output));
    Main->OpenPath(Str(folder.File("1.png")));
    ASSERT_TRUE(Preloaded(folder.File("2.png")));
    Main->View->SetBackground(0x00336699);
    Main->ShowNextImage();
    const TVLRGB stepped = Main->View->GetIO()->IOParams().PngBackground;
    Main->OpenPath(Str(folder.File("2.png")));
    const TVLRGB loaded = Main->View->GetIO()->IOParams().PngBackground;
    EXPECT_EQ(std::make_tuple(stepped.r, stepped.g, stepped.b),
              std::make_tuple(loaded.r, loaded.g, loaded.b));
    EXPECT_EQ(loaded.r, 0x99);
}

// A neighbour written over after it was decoded ahead, or deleted and made again, shows the file
// as it is now.
TEST_F(MainPreload, ANeighbourChangedOnDiskIsLoadedFresh) {
    ScratchFolder folder;
    WritePicture(folder.File("1.png"), 30, 20, 40);
    WritePicture(folder.File("2.png"), 30, 20, 40);
    WritePicture(folder.File("3.png"), 30, 20, 40);
    Main->OpenPath(Str(folder.File("2.png")));
    ASSERT_TRUE(Preloaded(folder.File("3.png")));
    ASSERT_TRUE(Preloaded(folder.File("1.png")));

    WritePicture(folder.File("3.png"), 50, 25, 200);
    Main->ShowNextImage();
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 50);
    EXPECT_EQ(CentreShade(*Main->View->GetVLBitmap()), 200);
    EXPECT_NE(Main->lTitle->Caption().find(u"50 x 25"), String::npos)
        << Utf8FromStr(Main->lTitle->Caption());

    ASSERT_TRUE(Preloaded(folder.File("2.png")));
    fs::remove(folder.File("2.png"));
    WritePicture(folder.File("2.png"), 44, 22, 120);
    Main->ShowPreviousImage();
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 44);
    EXPECT_EQ(CentreShade(*Main->View->GetVLBitmap()), 120);
}

// A neighbour replaced after its decode by another picture of the same byte count and write time
// (copied into the file with its times kept, or a new file renamed over it, as an archive or a
// sync tool leaves it) shows the new picture, and Save As then writes the new pixels.
TEST_F(MainPreload, ANeighbourReplacedWithItsSizeAndWriteTimeIsLoadedFresh) {
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed over" : "written into");
        ScratchFolder folder;
        WritePicture(folder.File("1.png"), 30, 20, 40);
        WritePicture(folder.File("2.png"), 30, 20, 40);
        WritePicture(folder.File("new.tmp"), 30, 20, 200);
        const fs::path target = folder.File("2.png");
        ASSERT_EQ(fs::file_size(folder.File("new.tmp")), fs::file_size(target));
        Main->OpenPath(Str(folder.File("1.png")));
        ASSERT_TRUE(Preloaded(target.string()));

        const auto written = fs::last_write_time(target);
        std::string output;
        ASSERT_TRUE(RunTool("cd '" + folder.Path().string() + "' && touch -r 2.png new.tmp && " +
                                (renamed ? "mv new.tmp 2.png" : "cp -p new.tmp 2.png"),
                            output))
            << output;
        ASSERT_EQ(fs::last_write_time(target), written);
        Main->ShowNextImage();
        ASSERT_EQ(Shown(), u"2.png");
        EXPECT_EQ(CentreShade(*Main->View->GetVLBitmap()), 200);

        Main->SaveImageAs(Str(folder.File("saved.png")));
        TVLBitmap saved;
        TVistrelIO io(nullptr);
        io.SetAttachedBitmap(&saved);
        io.LoadFromFilePNG(Str(folder.File("saved.png")));
        ASSERT_FALSE(saved.IsEmpty());
        EXPECT_EQ(CentreShade(saved), 200);
    }
}

// Opening another folder, or closing, drops what was decoded ahead at once.
TEST_F(MainPreload, AnotherFolderOrClosingDropsThePreloads) {
    ScratchFolder first, second;
    for (const char* name : {"1.png", "2.png"}) {
        WritePicture(first.File(name), 30, 20, 60);
        WritePicture(second.File(name), 30, 20, 160);
    }
    Main->OpenPath(Str(first.File("1.png")));
    ASSERT_TRUE(Preloaded(first.File("2.png")));
    Main->OpenPath(Str(second.File("1.png")));
    EXPECT_FALSE(Main->PreloadThread->Holds(Str(first.File("2.png"))));
    ASSERT_TRUE(Preloaded(second.File("2.png")));
    Main->ShowNextImage();
    EXPECT_EQ(CentreShade(*Main->View->GetVLBitmap()), 160);

    ASSERT_TRUE(Preloaded(second.File("1.png")));
    Main->CloseImage();
    EXPECT_FALSE(Main->PreloadThread->Holds(Str(second.File("1.png"))));
}

// A 100-megapixel picture (a small file: 1 bit a pixel) is beyond the default limit and is not
// decoded ahead, while the neighbour on the other side is; a step to it loads it.
TEST_F(MainPreload, APictureBeyondTheLimitIsNotDecodedAhead) {
    EXPECT_FALSE(FitsPreloadLimit(10000, 10000, PreloadByteLimit()));
    EXPECT_LE(PreloadByteLimit(), int64_t{256} << 20);
    const struct {
        int64_t Width, Height, Limit;
        bool Fits;
    } cases[] = {{6000, 4000, 96000000, true},
                 {6000, 4000, 95999999, false},
                 {0, 10, 1000, false},
                 {int64_t{1} << 40, int64_t{1} << 40, 1, false},
                 {16384, 4096, int64_t{256} << 20, true},
                 {16384, 4097, int64_t{256} << 20, false}};
    for (const auto& c : cases)
        EXPECT_EQ(FitsPreloadLimit(c.Width, c.Height, c.Limit), c.Fits)
            << c.Width << "x" << c.Height;

    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 30, 20, 60);
    WritePicture(folder.File("b.png"), 30, 20, 60);
    {
        // Noise, as a scan holds: a picture of one colour this large compresses far below what
        // a load beyond the storage floor asks of its data.
        TVLBitmap huge(10000, 10000, TVLPixelFormat::vl1g);
        uint32_t noise = 2463534242u;
        for (int32_t y = 0; y < huge.GetHeight(); ++y) {
            uint8_t* row = huge.GetScanline(y);
            for (int32_t x = 0; x < huge.GetRowLen(); ++x) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                row[x] = static_cast<uint8_t>(noise);
            }
        }
        TVistrelIO io(nullptr);
        io.SetAttachedBitmap(&huge);
        io.SaveToFilePNG(Str(folder.File("c.png")));
        ASSERT_FALSE(io.AbortingFlag);
    }
    Main->OpenPath(Str(folder.File("b.png")));
    EXPECT_TRUE(Preloaded(folder.File("a.png")));
    EXPECT_FALSE(Preloaded(folder.File("c.png")));
    Main->ShowNextImage();
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 10000);
    EXPECT_FALSE(Main->LoadFailed);
}

// The first paint after a step to a neighbour decoded ahead, with the view's fit made ahead, is
// the paint of the same picture loaded plainly: in each zoom mode, and when the filter or the
// window changed after the fit was made (so that it must be dropped). Where the fit stands, the
// worker's fitted picture has the size the view shows.
TEST_F(MainPreload, AStepPaintsWhatALoadPaints) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert is missing");
    ScratchFolder folder;
    WriteNoisyJpeg(folder.File("1.jpg"), 1500, 1000, 1);
    WriteNoisyJpeg(folder.File("2.jpg"), 1100, 1300, 2);
    WriteNoisyJpeg(folder.File("3.jpg"), 1500, 1000, 3);
    Main->Show();
    const auto none = [] {};
    const auto halfTurn = [&] {
        Main->miRotateRightClick(nullptr);
        Main->miRotateRightClick(nullptr);
    };
    const struct {
        const char* Name;
        bool AutoSize, FitToWindow;
        std::function<void()> Change;  // made after the decode ahead, before the step
        std::function<void()> Command; // given after the step, before its first paint
        bool FitStands;
    } cases[] = {
        {"window sized to the picture", true, true, none, none, true},
        {"fitted to the window", false, true, none, none, true},
        {"shown at 100 %", false, false, none, none, false},
        {"filter changed", false, true, [&] { Main->View->SetZoomFilter(rfLanczos3); }, none,
         false},
        {"window made smaller", false, true,
         [&] { Main->SetBounds(Main->Left(), Main->Top(), 800, 523); }, none, false},
        {"turned half round before the paint", false, true, none, halfTurn, true},
    };
    // Opens From, lets the worker decode 2.jpg ahead (or drops it, for a plain load), makes the
    // case's change, steps to 2.jpg and gives the case's command: what the first paint shows.
    const auto paintedStep = [&](const auto& Case, const char* From, bool Preload) {
        Main->AutoSize = Case.AutoSize;
        Main->FitToWindow = Case.FitToWindow;
        Main->View->SetZoomFilter(rfFastLinear);
        Main->SetBounds(Main->Left(), Main->Top(), 800, 600);
        Main->OpenPath(Str(folder.File(From)));
        Application->ProcessMessages();
        EXPECT_TRUE(Preloaded(folder.File("2.jpg")));
        if (!Preload) Main->PreloadThread->ClearFiles();
        Case.Change();
        if (std::string(From) == "1.jpg")
            Main->ShowNextImage();
        else
            Main->ShowPreviousImage();
        EXPECT_EQ(Shown(), u"2.jpg");
        Case.Command();
        Application->ProcessMessages();
        return PaintedBytes(*Main->View);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* from : {"1.jpg", "3.jpg"}) {
            SCOPED_TRACE(from);
            const std::string stepped = paintedStep(c, from, true);
            const int32_t zoomedWidth = Main->View->ZoomedWidth();
            const std::string loaded = paintedStep(c, from, false);
            ASSERT_FALSE(stepped.empty());
            EXPECT_TRUE(stepped == loaded);
            if (!c.FitStands) continue;
            ASSERT_LT(Main->View->ZoomX(), 100);
            // The fit made ahead for this step has the size the view showed.
            Main->OpenPath(Str(folder.File(from)));
            ASSERT_TRUE(Preloaded(folder.File("2.jpg")));
            std::unique_ptr<TPreloadedPicture> held =
                Main->PreloadThread->TakePicture(Str(folder.File("2.jpg")), Main->PreloadSettings);
            ASSERT_NE(held, nullptr);
            ASSERT_NE(held->Fitted.Pixels, nullptr);
            EXPECT_EQ(held->Fitted.Pixels->GetWidth(), zoomedWidth);
        }
    }
}

// The view takes a zoomed picture made elsewhere only when it is the one it would make now (its
// zoomed size, filter and alpha use), and then paints from it.
TEST_F(MainPreload, TheViewAdoptsOnlyTheZoomedPictureItWouldMake) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert is missing");
    ScratchFolder folder;
    WriteNoisyJpeg(folder.File("1.jpg"), 1500, 1000, 1);
    Main->Show();
    Main->AutoSize = false;
    Main->FitToWindow = true;
    Main->OpenPath(Str(folder.File("1.jpg")));
    Application->ProcessMessages();
    TVistrelView& view = *Main->View;
    ASSERT_LT(view.ZoomX(), 100);
    const int32_t width = view.ZoomedWidth(), height = view.ZoomedHeight();
    // A marked picture, so that a paint from it shows.
    const auto marked = [](int32_t Width, int32_t Height) {
        auto pixels = std::make_unique<TVLBitmap>(Width, Height, TVLPixelFormat::vl24RGB);
        pixels->Fill(0x0000FF00);
        return pixels;
    };
    const struct {
        const char* Name;
        int32_t Width, Height;
        TResampleFilter Filter;
        bool Alpha, Taken;
    } cases[] = {{"narrower", width - 1, height, rfFastLinear, false, false},
                 {"shorter", width, height - 1, rfFastLinear, false, false},
                 {"another filter", width, height, rfLanczos3, false, false},
                 {"with alpha", width, height, rfFastLinear, true, false},
                 {"the view's own", width, height, rfFastLinear, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TVLBitmap> pixels = marked(c.Width, c.Height);
        EXPECT_EQ(view.AdoptZoomedPicture(pixels, c.Filter, c.Alpha), c.Taken);
        EXPECT_EQ(pixels == nullptr, c.Taken);
        view.InvalidateClientRect(TRect{0, 0, view.ClientWidth(), view.ClientHeight()});
        Application->ProcessMessages();
        TBitmap* painted = view.GetBackBuffer();
        const auto* centre = static_cast<const uint8_t*>(painted->ScanLine(painted->Height() / 2)) +
                             painted->Width() / 2 * 3;
        EXPECT_EQ(centre[1] == 0xFF && centre[0] == 0 && centre[2] == 0, c.Taken);
    }
}

// Only the neighbour a step in the direction of the last steps goes to is fitted ahead (each fit
// is memory beyond the two pictures'); the other is decoded without one, which the view then
// makes itself as for a dropped fit. The direction turns with the steps.
TEST_F(MainPreload, OnlyTheNeighbourAheadInTheStepsDirectionIsFitted) {
    if (!ToolExists("convert")) SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert is missing");
    ScratchFolder folder;
    for (int32_t i = 1; i <= 5; ++i)
        WriteNoisyJpeg(folder.File(std::to_string(i) + ".jpg"), 1500, 1000, i);
    Main->Show();
    Main->AutoSize = false;
    Main->FitToWindow = true;
    Main->View->SetZoomFilter(rfFastLinear);
    Main->SetBounds(Main->Left(), Main->Top(), 800, 600);
    const struct {
        const char* Name;
        std::function<void()> Command;
        const char *Shown, *Ahead, *Behind; // Behind: none at the folder's end
    } steps[] = {
        {"opened", [&] { Main->OpenPath(Str(folder.File("3.jpg"))); }, "3.jpg", "4.jpg", "2.jpg"},
        {"back", [&] { Main->ShowPreviousImage(); }, "2.jpg", "1.jpg", "3.jpg"},
        {"back to the first", [&] { Main->ShowPreviousImage(); }, "1.jpg", "2.jpg", nullptr},
        {"forward again", [&] { Main->ShowNextImage(); }, "2.jpg", "3.jpg", "1.jpg"},
        {"forward", [&] { Main->ShowNextImage(); }, "3.jpg", "4.jpg", "2.jpg"},
    };
    const auto take = [&](const char* Name) {
        return Main->PreloadThread->TakePicture(Str(folder.File(Name)), Main->PreloadSettings);
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Command();
        Application->ProcessMessages();
        ASSERT_EQ(Shown(), Str(step.Shown));
        ASSERT_LT(Main->View->ZoomX(), 100);
        Main->PreloadThread->WaitIdle();
        // Taken here, so that the next step loads its picture.
        const std::unique_ptr<TPreloadedPicture> ahead = take(step.Ahead);
        ASSERT_NE(ahead, nullptr);
        ASSERT_NE(ahead->Fitted.Pixels, nullptr);
        EXPECT_EQ(ahead->Fitted.Pixels->GetWidth(), Main->View->ZoomedWidth());
        if (step.Behind == nullptr) continue;
        const std::unique_ptr<TPreloadedPicture> behind = take(step.Behind);
        ASSERT_NE(behind, nullptr);
        EXPECT_EQ(behind->Fitted.Pixels, nullptr);
    }
}

// The preload worker drops what a new list does not show but the picture named to keep: held, or
// being decoded, it stays for the step that takes it.
TEST_F(MainPreload, ClearingKeepsOnlyThePictureNamed) {
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 30, 20, 60);
    WritePicture(folder.File("b.png"), 30, 20, 90);
    const String a = Str(folder.File("a.png")), b = Str(folder.File("b.png"));
    TSVImageLoadThread& worker = *Main->PreloadThread;
    const auto settings = CapturePreloadSettings(*Main->View);
    worker.SetFiles({a, b}, settings);
    worker.WaitIdle();
    ASSERT_TRUE(worker.Holds(a) && worker.Holds(b));
    worker.ClearFiles(a);
    EXPECT_FALSE(worker.Holds(b));
    EXPECT_NE(worker.TakePicture(a, settings), nullptr);
    worker.SetFiles({b}, settings);
    worker.ClearFiles();
    worker.WaitIdle();
    EXPECT_FALSE(worker.Holds(b));
}

// The file named on the command line is decoded on the worker while the window is made (with
// the view's I/O state of then), and the first showing takes that decode: what it shows is what
// loading the file shows. The name may be relative. A folder or a missing path decodes nothing
// ahead and opens as before; a first opening of another file drops the decode.
TEST_F(MainPreload, TheCommandLinePictureIsDecodedWhileTheWindowIsMade) {
    if (!ToolExists("convert") || !ToolExists("exiftool"))
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert or exiftool is missing");
    ScratchFolder folder, other;
    WriteNoisyJpeg(folder.File("b.jpg"), 1500, 1000, 1);
    std::string output;
    ASSERT_TRUE(
        RunTool("exiftool -q -n -Orientation=6 -overwrite_original '" + folder.File("b.jpg") + "'",
                output));
    WritePicture(folder.File("a.png"), 30, 20, 60);
    WritePicture(other.File("c.png"), 30, 20, 160);
    const fs::path workingFolder = fs::current_path();
    fs::current_path(folder.Path());
    Main->DecodeCommandLinePathAhead({u"solvaneview", u"./b.jpg"});
    fs::current_path(workingFolder);
    EXPECT_TRUE(Preloaded(folder.File("b.jpg")));
    Main->Show();
    Main->OpenCommandLinePath({u"solvaneview", Str(folder.File("b.jpg"))});
    ASSERT_EQ(Shown(), u"b.jpg");
    EXPECT_FALSE(Main->PreloadThread->Holds(Str(folder.File("b.jpg"))));
    const TShownState launched = State();
    EXPECT_EQ(Main->View->GetVLBitmap()->GetWidth(), 1000); // turned upright
    Main->PreloadThread->ClearFiles();
    Main->OpenPath(Str(folder.File("b.jpg")));
    EXPECT_TRUE(launched == State());

    for (const std::string& path : {folder.Path().string(), folder.File("missing.jpg")}) {
        SCOPED_TRACE(path);
        Main->CloseImage();
        Main->PreloadSettings.reset();
        Main->DecodeCommandLinePathAhead({u"solvaneview", Str(path)});
        EXPECT_EQ(Main->PreloadSettings, nullptr);
        EXPECT_EQ(Main->PreviewThread, nullptr);
        Main->OpenCommandLinePath({u"solvaneview", Str(path)});
        EXPECT_EQ(Shown(), path.ends_with("missing.jpg") ? String() : u"a.png");
    }

    Main->CloseImage();
    Main->DecodeCommandLinePathAhead({u"solvaneview", Str(folder.File("b.jpg"))});
    ASSERT_TRUE(Preloaded(folder.File("b.jpg")));
    Main->OpenPath(Str(other.File("c.png")));
    EXPECT_FALSE(Main->PreloadThread->Holds(Str(folder.File("b.jpg"))));
    EXPECT_EQ(Main->PreviewThread, nullptr);
}

namespace {

// What a launch showed: the first showing's end, the window, and what a quarter turn and a save
// right after it made; and the paints made before the picture was shown, with the title and
// status line they showed, and how many of them painted another picture than the empty window's
// (the first frame).
struct TLaunch {
    TShownState State;
    std::string Painted;
    TRect Bounds;
    double Zoom = 0;
    int32_t ViewX = 0, ViewY = 0;
    bool LoadFailed = false;
    std::string Turned;
    std::vector<uint8_t> Saved;
    int32_t FirstFrames = 0;
    std::vector<String> FirstFrameTexts;
    String Before; // the title and status line before the path opened
};

class MainFirstFrame : public MainPreload {
protected:
    // A launch naming Path as a new process makes it: the window made with fresh settings (with
    // AutoSize and FitToWindow), the decodes ahead asked when Ahead, the window shown and Path
    // opened. With Ahead, the full decode is dropped once the reduced one has ended, so that the
    // first frame is painted whenever one was made; Between runs after that.
    TLaunch Launch(const std::string& Path, bool AutoSize, bool FitToWindow, bool Ahead,
                   const std::function<void()>& Between) {
        Main.reset();
        fs::remove_all(Root.Path() / "config");
        Main = std::make_unique<TfMain>(nullptr);
        Main->AutoSize = AutoSize;
        Main->FitToWindow = FitToWindow;
        if (Ahead) {
            Main->DecodeCommandLinePathAhead({u"solvaneview", Str(Path)});
            if (Main->PreviewThread) Main->PreviewThread->WaitFor();
            Main->PreloadThread->WaitIdle();
            Main->PreloadThread->ClearFiles();
        }
        if (Between) Between();
        Main->Show();
        TLaunch launch;
        const auto texts = [&] {
            return Main->lTitle->Caption() + u" | " + Main->lStatus->Caption();
        };
        launch.Before = texts();
        // The paints before a picture is shown: of the empty window's own canvas, or of another
        // picture in the view (the first frame).
        TVLBitmap& shown = *Main->View->GetVLBitmap();
        const uint8_t* canvas = shown.IsEmpty() ? nullptr : shown.GetScanline(0);
        Main->View->OnPaint = [&](TObject*) {
            if (Main->CurrentIndex != -1) return;
            launch.FirstFrameTexts.push_back(texts());
            if (!shown.IsEmpty() && shown.GetScanline(0) != canvas) ++launch.FirstFrames;
        };
        Main->OpenCommandLinePath({u"solvaneview", Str(Path)});
        Application->ProcessMessages();
        Main->View->OnPaint = nullptr;
        launch.State = State();
        launch.Painted = PaintedBytes(*Main->View);
        launch.Bounds = Main->BoundsRect();
        launch.Zoom = Main->View->ZoomX();
        launch.ViewX = Main->View->ViewX();
        launch.ViewY = Main->View->ViewY();
        launch.LoadFailed = Main->LoadFailed;
        if (launch.LoadFailed) return launch;
        Main->miRotateRightClick(nullptr);
        launch.Turned = PictureBytes(*Main->View->GetVLBitmap());
        ScratchFolder saved;
        Main->SaveImageAs(Str(saved.File("saved.png")));
        launch.Saved = saved.Read("saved.png");
        return launch;
    }
};

} // namespace

// A launch with a JPEG that its fit shows reduced paints a first frame from the reduced decode
// (with the full picture's title and status line), then shows the full picture as a launch
// without that frame does: the same pixels, parameters, title, status line, window, zoom, offsets
// and painted bytes, and a quarter turn and a save right after act on the full picture. A
// picture shown whole, at 100 %, a PNG or a folder get no such frame, nor does a JPEG damaged
// after its first frame was made (the file no longer holds that picture). A progressive JPEG cut
// after its first scans, and the damaged JPEG, end as they do without it.
TEST_F(MainFirstFrame, AReducedFirstFrameGivesWayToTheFullPicture) {
    if (!ToolExists("convert") || !ToolExists("exiftool"))
        SV_SKIP_WITHOUT_REFERENCE("ImageMagick's convert or exiftool is missing");
    ScratchFolder folder, pictures;
    WriteNoisyJpeg(folder.File("wide.jpg"), 1800, 1200, 1);
    WriteNoisyJpeg(folder.File("wider.jpg"), 2400, 1500, 2);
    WriteNoisyJpeg(folder.File("turned.jpg"), 1800, 1200, 3);
    WriteNoisyJpeg(folder.File("small.jpg"), 300, 200, 4);
    WriteNoisyJpeg(folder.File("damaged.jpg"), 1800, 1200, 5);
    WritePicture(folder.File("plain.png"), 1800, 1200, 90);
    WriteNoisyJpeg(pictures.File("1.jpg"), 1800, 1200, 6);
    std::string output;
    ASSERT_TRUE(RunTool("exiftool -q -n -Orientation=6 -overwrite_original '" +
                            folder.File("turned.jpg") + "' && convert -size 1800x1200 " +
                            "gradient:orange-navy -seed 7 -attenuate 0.6 +noise Gaussian " +
                            "-interlace JPEG -quality 90 '" + folder.File("cut.jpg") + "'",
                        output))
        << output;
    {
        std::vector<uint8_t> bytes = folder.Read("cut.jpg");
        bytes.resize(bytes.size() * 3 / 10);
        folder.Write("cut.jpg", bytes);
    }
    const std::vector<uint8_t> header = [&] {
        std::vector<uint8_t> bytes = folder.Read("damaged.jpg");
        bytes.resize(700);
        return bytes;
    }();
    const auto none = std::function<void()>();
    const struct {
        const char* Name;
        std::string Path;
        bool AutoSize, FitToWindow;
        std::function<void()> Between;
        bool FirstFrame, Fails;
    } cases[] = {
        {"window sized to the picture", folder.File("wide.jpg"), true, true, none, true, false},
        {"fitted to the window", folder.File("wider.jpg"), false, true, none, true, false},
        {"sized without the fit", folder.File("wider.jpg"), true, false, none, false, false},
        {"shown at 100 %", folder.File("wide.jpg"), false, false, none, false, false},
        {"turned upright", folder.File("turned.jpg"), true, true, none, true, false},
        {"shown whole", folder.File("small.jpg"), true, true, none, false, false},
        {"a PNG", folder.File("plain.png"), true, true, none, false, false},
        {"a folder", pictures.Path().string(), true, true, none, false, false},
        {"cut after its first scans", folder.File("cut.jpg"), true, true, none, true, false},
        {"cut to its header after its first frame", folder.File("damaged.jpg"), true, true,
         [&] { folder.Write("damaged.jpg", header); }, false, false},
        {"replaced by text after its first frame", folder.File("damaged.jpg"), true, true,
         [&] { WriteFileBytes(folder.Path() / "damaged.jpg", "no picture"); }, false, true},
    };
    const std::vector<uint8_t> sound = folder.Read("damaged.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        folder.Write("damaged.jpg", sound);
        const TLaunch first = Launch(c.Path, c.AutoSize, c.FitToWindow, true, c.Between);
        const TLaunch plain = Launch(c.Path, c.AutoSize, c.FitToWindow, false, c.Between);
        EXPECT_EQ(first.FirstFrames > 0, c.FirstFrame);
        EXPECT_EQ(plain.FirstFrames, 0);
        // The first frame stands for the full picture under its title and status line, never
        // under the empty window's.
        for (const String& texts : first.FirstFrameTexts) {
            EXPECT_NE(texts, first.Before);
            if (!c.Fails) EXPECT_EQ(texts, first.State.Title + u" | " + first.State.Status);
        }
        EXPECT_EQ(first.LoadFailed, c.Fails);
        EXPECT_EQ(plain.LoadFailed, c.Fails);
        EXPECT_TRUE(first.State == plain.State);
        EXPECT_TRUE(first.Painted == plain.Painted);
        ASSERT_FALSE(first.Painted.empty());
        EXPECT_EQ(first.Bounds, plain.Bounds);
        EXPECT_EQ(first.Zoom, plain.Zoom);
        EXPECT_EQ(first.ViewX, plain.ViewX);
        EXPECT_EQ(first.ViewY, plain.ViewY);
        EXPECT_TRUE(first.Turned == plain.Turned);
        EXPECT_TRUE(first.Saved == plain.Saved);
        if (!c.Fails) {
            EXPECT_FALSE(first.Saved.empty());
        }
    }
}

// The preload's stop that comes from another thread just after the decoder's last look before the
// load, and before the load begins (the load's start clears the abort flag), is kept: the load
// reads next to nothing of the file instead of the text before its first row.
TEST(PreloadStop, AStopJustBeforeTheLoadBeginsIsKept) {
    ScratchFolder folder;
    const std::string path = folder.File("text.png");
    WriteTextHeavyPng(path);
    TVistrelIO io(nullptr), probe(nullptr);
    const auto settings = std::make_shared<TPreloadSettings>();
    // Not stopped, it is decoded whole.
    const auto whole = DecodeAhead(io, probe, Str(path), settings, nullptr, int64_t{1} << 30,
                                   [] { return false; });
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->Bitmap->GetWidth(), 16);
    const pid_t loader = CurrentThreadId();
    std::atomic<bool> stop{false};
    int64_t readAtStop = -1;
    int32_t looks = 0;
    // At the first look the other thread stops the decode as the preload thread's CancelRunning
    // does, and this look answers what it read before: the stop came just after it.
    const std::function<bool()> cancelled = [&] {
        if (looks++ > 0) return stop.load();
        std::thread([&] {
            stop = true;
            io.AbortingFlag = true;
        }).join();
        readAtStop = BytesReadBy(loader);
        return false;
    };
    const auto picture =
        DecodeAhead(io, probe, Str(path), settings, nullptr, int64_t{1} << 30, cancelled);
    const int64_t readAfter = BytesReadBy(loader) - readAtStop;
    EXPECT_EQ(picture, nullptr);
    ASSERT_GE(readAtStop, 0) << "the decoder did not look before the load";
    EXPECT_TRUE(io.AbortingFlag);
    EXPECT_LE(readAfter, 1 << 20) << "bytes read after the stop";
}
