// Commands typed as real keys on the Xvfb display of the X11 tests while a large picture loads:
// each acts on the picture the window shows when it acts, and a step typed after a command that
// opens a dialog or the caption editor still steps. A step typed during a save waits for it and
// says so; so does one typed during a quarter turn, whose work runs on a thread of its own while
// the window paints, and Exit typed then drops the turn and closes the window.
#include "app/FileCommands.h"
#include "app/SVLangManager.h"
#include "app/formMain.h"
#include "app/formMessage.h"
#include "components/SVAALabel.h"
#include "components/SVLabel.h"
#include "imaging/core/VLColorSpace.h"
#include "imaging/io/VistrelIO.h"
#include "platform/rtl/SysUtils.h"
#include "raster/RasterStartup.h"
#include "tests/ExternalTool.h"
#include "tests/app/ImagingStartup.h"
#include "tests/app/ThumbnailPictures.h"
#include "tests/desktop/XvfbDisplay.h"
#include "tests/platform/ui/PumpUntil.h"
#include "tests/system/TestPaths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the window showed when a question about a file came up.
struct TQuestion {
    std::string Text;
    std::string Title;
    int32_t Width = 0; // of the picture in the view
};

// Answers No to every question about a file, noting what the window showed then, and closes every
// other modal window (a dialog a command opened) as the user's cancel, counting them.
std::unique_ptr<QTimer> WatchModals(TfMain& Main, std::vector<TQuestion>& Questions,
                                    int32_t& Closed) {
    auto poll = std::make_unique<QTimer>();
    QObject::connect(poll.get(), &QTimer::timeout, poll.get(), [&Main, &Questions, &Closed] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr && (box->text().contains(QStringLiteral(".png")) ||
                               box->text().contains(QStringLiteral(".jpg")))) {
            Questions.push_back({box->text().toStdString(), Utf8FromStr(Main.lTitle->Caption()),
                                 Main.View->GetVLBitmap()->GetWidth()});
            box->button(QMessageBox::No)->click();
            return;
        }
        ++Closed;
        modal->close();
    });
    poll->start(5);
    return poll;
}

// The name in the first pair of quotes of Text.
std::string QuotedName(const std::string& Text) {
    const size_t open = Text.find('"');
    const size_t close = open == std::string::npos ? open : Text.find('"', open + 1);
    return close == std::string::npos ? std::string() : Text.substr(open + 1, close - open - 1);
}

// Work held (a save's writer at each row, a turn at its start) until the test lets it go, noting
// whether the work was asked to stop meanwhile. A give-up limit lets work that nobody lets go end
// all the same (on a main thread that the hold keeps from serving the window, say): the hold is
// over then.
class TWorkHold {
public:
    bool Reached() {
        const std::lock_guard lock(FLock);
        return FReached;
    }
    bool StopSeen() {
        const std::lock_guard lock(FLock);
        return FStopSeen;
    }
    void LetGo() {
        const std::lock_guard lock(FLock);
        FLetGo = true;
        FChanged.notify_all();
    }
    // On the working thread; Stop, when given, is the work's stop flag.
    void Wait(const std::atomic<bool>* Stop = nullptr) {
        std::unique_lock lock(FLock);
        FReached = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!FLetGo && std::chrono::steady_clock::now() < giveUp) {
            FChanged.wait_for(lock, std::chrono::milliseconds(5));
            if (Stop != nullptr && *Stop) FStopSeen = true;
        }
        FLetGo = true;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FReached = false;
    bool FStopSeen = false;
    bool FLetGo = false;
};

// A window test's settings in Folder, the raster library started and the message window made.
void StartWindowTest(const ScratchFolder& Folder) {
    setenv("XDG_CONFIG_HOME", (Folder.Path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (Folder.Path() / "data").c_str(), 1);
    raster::InitializeRasterLibrary();
    fMessage = new TfMessage(nullptr);
}

// The main window at its own size and 100 %, in the program's English texts (which sit beside
// the program, not beside the tests), showing Picture with its view focused.
std::unique_ptr<TfMain> MainShowing(const std::string& Picture) {
    auto main = std::make_unique<TfMain>(nullptr);
    delete LangManager;
    LangManager = new TSVLangManager(u"English", Str(std::string(TestsDir) + "/../data/"));
    main->AutoSize = false;
    main->FitToWindow = false;
    main->Show();
    main->OpenPath(Str(Picture));
    PumpUntil([&] { return main->View->Focused(); });
    return main;
}

// The work a test holds: a save's writer at each CIELab row, or a turn at its start.
enum class THeldWork { Writer, Turn };

TWorkHold* Held = nullptr;

void HoldingConversion(void* Source, uint8_t SourceLayout, void* Target, TIOParamsVals* Params,
                       int32_t Count, uint8_t TargetKind) {
    if (TargetKind == ColorTargetCIELab && Held != nullptr) Held->Wait();
    ConvertColorSpaceRow(Source, SourceLayout, Target, Params, Count, TargetKind);
}

// Holds the work at Hold for its lifetime; lets it go at its end.
class TScopedHold {
public:
    TScopedHold(TWorkHold& Hold, THeldWork Work) : FHold(Hold) {
        Held = &Hold;
        if (Work == THeldWork::Writer)
            ColorConversionHook = HoldingConversion;
        else
            TurnWorkStart = [](const std::atomic<bool>& Stop) { Held->Wait(&Stop); };
    }
    ~TScopedHold() {
        FHold.LetGo();
        ColorConversionHook = ConvertColorSpaceRow;
        TurnWorkStart = nullptr;
        Held = nullptr;
    }
    TScopedHold(const TScopedHold&) = delete;
    TScopedHold& operator=(const TScopedHold&) = delete;

private:
    TWorkHold& FHold;
};

} // namespace

// The folder a, b, c, d with b of 24 MP; c is shown. Page Up starts b's load, and what follows is
// typed before the load can end (the keys all wait in the display's queue when it starts). A
// command typed after Page Up acts on b once b is shown: the load is not cut short by a step after
// it. A dialog or the caption editor that such a command opens does not eat the step after it,
// which shows c again, and the Delete after that asks about c, shown. Whatever the order, the
// question names the picture the title names and the view holds.
TEST(DesktopHeldCommands, ACommandTypedDuringALoadActsOnThePictureShown) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    if (!ToolExists("xdotool")) SV_SKIP_WITHOUT_REFERENCE("xdotool is missing");
    ScratchFolder folder;
    const std::map<std::string, int32_t> widths = {
        {"a.png", 40}, {"b.png", 6000}, {"c.png", 60}, {"d.png", 80}};
    for (const auto& [name, width] : widths)
        WritePicture(folder.File(name), width, width == 6000 ? 4000 : 30, 128);
    StartWindowTest(folder);

    const struct {
        const char* Keys;  // after Page Up
        const char* Asked; // the picture the question is about
        bool Dialog;       // a dialog opens before the question
    } cases[] = {{"Delete Next", "b.png", false},       {"shift+Delete Next", "b.png", false},
                 {"F1 Next Delete", "c.png", true},     {"alt+b Next Delete", "c.png", true},
                 {"ctrl+o Next Delete", "c.png", true}, {"space Next Delete", "c.png", false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Keys);
        std::unique_ptr<TfMain> main = MainShowing(folder.File("c.png"));
        // b is loaded by the step, not taken ready from the neighbours decoded ahead.
        main->PreloadThread->ClearFiles();

        std::vector<TQuestion> questions;
        int32_t closed = 0;
        const std::unique_ptr<QTimer> watch = WatchModals(*main, questions, closed);
        std::string output;
        ASSERT_TRUE(RunTool(std::string("xdotool key Prior ") + test.Keys, output)) << output;
        PumpUntil([&] { return !questions.empty(); });
        // What the keys left queued behind the question.
        for (int round = 0; round < 20; ++round)
            Application->ProcessMessages();

        ASSERT_EQ(questions.size(), 1u);
        const TQuestion& question = questions.front();
        const std::string name = QuotedName(question.Text);
        EXPECT_EQ(name, test.Asked) << question.Text;
        EXPECT_NE(question.Title.find(name), std::string::npos) << question.Title;
        ASSERT_TRUE(widths.contains(name)) << question.Text;
        EXPECT_EQ(question.Width, widths.at(name));
        EXPECT_EQ(closed > 0, test.Dialog);
        // The step typed last but one showed c, which the window shows and names.
        EXPECT_EQ(main->CurrentIndex, 2);
        EXPECT_NE(Utf8FromStr(main->lTitle->Caption()).find("c.png"), std::string::npos);
        EXPECT_EQ(main->View->GetVLBitmap()->GetWidth(), 60);
        for (const auto& entry : widths)
            EXPECT_TRUE(std::filesystem::exists(folder.File(entry.first))) << entry.first;
        main.reset();
    }
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}

// The folder a, b, c with c shown; b a smooth grey JPEG of 9600 x 9400 (a gradient, some six bits
// a block, as scans of white pages and skies code), past the load budget's floor. Page Up, Delete
// and Page Down typed at once: the question comes over b, shown, under its title, and once it is
// answered (No) the step shows c. A reader that refused such a picture (it asked for a byte a
// block) left the view empty under the question about it.
TEST(DesktopHeldCommands, TheDeleteQuestionComesOverASmoothPicturePastTheFloor) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    if (!ToolExists("xdotool") || !ToolExists("cjpeg"))
        SV_SKIP_WITHOUT_REFERENCE("xdotool or cjpeg is missing");
    constexpr int32_t Width = 9600, Height = 9400;
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 40, 30, 128);
    WritePicture(folder.File("c.png"), 60, 30, 128);
    {
        std::ofstream grey(folder.File("b.pgm"), std::ios::binary);
        grey << "P5\n" << Width << ' ' << Height << "\n255\n";
        std::vector<char> row(Width);
        for (int32_t x = 0; x < Width; ++x)
            row[size_t(x)] = static_cast<char>(x * 255 / (Width - 1));
        for (int32_t y = 0; y < Height; ++y)
            grey.write(row.data(), Width);
    }
    std::string output;
    ASSERT_TRUE(RunTool("cjpeg -quality 75 -outfile '" + folder.File("b.jpg") + "' '" +
                            folder.File("b.pgm") + "'",
                        output))
        << output;
    std::filesystem::remove(folder.File("b.pgm"));
    StartWindowTest(folder);
    {
        std::unique_ptr<TfMain> main = MainShowing(folder.File("c.png"));
        main->PreloadThread->ClearFiles();
        std::vector<TQuestion> questions;
        int32_t closed = 0;
        const std::unique_ptr<QTimer> watch = WatchModals(*main, questions, closed);
        ASSERT_TRUE(RunTool("xdotool key Prior Delete Next", output)) << output;
        PumpUntil([&] { return !questions.empty(); });
        PumpUntil([&] { return main->View->GetVLBitmap()->GetWidth() == 60; });
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(QuotedName(questions.front().Text), "b.jpg") << questions.front().Text;
        EXPECT_NE(questions.front().Title.find("b.jpg"), std::string::npos)
            << questions.front().Title;
        EXPECT_EQ(questions.front().Width, Width);
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(main->CurrentIndex, 2);
        EXPECT_TRUE(std::filesystem::exists(folder.File("b.jpg")));
        main.reset();
    }
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}

// Save As TIFF held in its first row until the test lets it go, and Page Down typed while it is
// held: the step waits for the save, and meanwhile the status line says that the save runs and
// that "Next Image" waits for it; once the save has ended the notice has gone and the step shows
// the next picture. The writer is held, not raced: however busy the machine, the key comes while
// the save runs.
TEST(DesktopHeldCommands, AStepTypedDuringASaveShowsThatItWaitsForTheSave) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    if (!ToolExists("xdotool")) SV_SKIP_WITHOUT_REFERENCE("xdotool is missing");
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 64, 48, 90);
    WritePicture(folder.File("b.png"), 40, 30, 128);
    StartWindowTest(folder);
    {
        std::unique_ptr<TfMain> main = MainShowing(folder.File("a.png"));
        ASSERT_EQ(main->CurrentIndex, 0);
        // Written as CIELab, each row goes through the conversion hook on the writer's thread.
        TIOParamsVals& params = main->View->GetIO()->IOParams();
        params.TiffPhotometric = tpCIELab;
        params.BitsPerSample = 8;
        params.SamplesPerPixel = 3;

        TWorkHold hold;
        const TScopedHold holding(hold, THeldWork::Writer);
        bool typed = false;
        int32_t indexAtNotice = -1;
        std::string notice;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!hold.Reached() || !notice.empty()) return;
            if (!typed) {
                std::string output;
                typed = RunTool("xdotool key Next", output);
                return;
            }
            const std::string status = Utf8FromStr(main->lStatus->Caption());
            if (status.find("Saving") == std::string::npos) return;
            notice = status;
            indexAtNotice = main->CurrentIndex;
            hold.LetGo();
        });
        poll.start(5);
        main->SaveImageAs(Str(folder.File("saved.tif")));
        poll.stop();
        ASSERT_TRUE(typed) << "the writer never reached its rows";
        ASSERT_FALSE(notice.empty()) << "no notice while the save ran";
        EXPECT_NE(notice.find("\"Next Image\" waits"), std::string::npos) << notice;
        EXPECT_EQ(indexAtNotice, 0) << "the step did not wait for the save";
        EXPECT_EQ(Utf8FromStr(main->lStatus->Caption()).find("Saving"), std::string::npos)
            << "the notice stayed after the save";
        PumpUntil([&] { return main->CurrentIndex == 1; });
        EXPECT_TRUE(std::filesystem::exists(folder.File("saved.tif")));
        main.reset();
    }
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}

// Rotate Right with its work held at its start until the test lets it go, and keys typed while it
// is held. Page Down: the window reads it and says in the status line that "Next Image" waits for
// the turn, and repaints the view when asked; once the turn has ended the picture is turned, and
// then the step shows the next picture. Alt+X (Exit): the turn is asked to stop, its picture is
// dropped, and the window closes. The work is held, not raced: however busy the machine, the keys
// come while the turn runs.
TEST(DesktopHeldCommands, KeysTypedDuringATurnAreReadWhileTheWindowPaints) {
    if (!sv_test::XvfbSkipReason.empty()) GTEST_SKIP() << sv_test::XvfbSkipReason;
    if (!ToolExists("xdotool")) SV_SKIP_WITHOUT_REFERENCE("xdotool is missing");
    ScratchFolder folder;
    WritePicture(folder.File("a.png"), 64, 48, 90);
    WritePicture(folder.File("b.png"), 40, 30, 128);
    StartWindowTest(folder);
    for (const bool exit : {false, true}) {
        SCOPED_TRACE(exit ? "alt+x" : "Next");
        std::unique_ptr<TfMain> main = MainShowing(folder.File("a.png"));
        ASSERT_EQ(main->CurrentIndex, 0);
        int32_t paints = 0;
        main->View->OnPaint = [&paints](TObject*) { ++paints; };

        TWorkHold hold;
        const TScopedHold holding(hold, THeldWork::Turn);
        bool typed = false;
        std::string notice;
        int32_t widthAtNotice = 0, paintsAtNotice = -1;
        bool repainted = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!hold.Reached()) return;
            if (!typed) {
                std::string output;
                typed = RunTool(exit ? "xdotool key alt+x" : "xdotool key Next", output);
                return;
            }
            if (exit) {
                if (hold.StopSeen()) hold.LetGo();
                return;
            }
            if (notice.empty()) {
                const std::string status = Utf8FromStr(main->lStatus->Caption());
                if (status.find("Turning") == std::string::npos) return;
                notice = status;
                widthAtNotice = main->View->GetVLBitmap()->GetWidth();
                paintsAtNotice = paints;
                main->View->Invalidate();
                return;
            }
            if (paints > paintsAtNotice) {
                repainted = true;
                hold.LetGo();
            }
        });
        poll.start(5);
        main->miRotateRightClick(main->miRotateRight);
        poll.stop();
        ASSERT_TRUE(typed) << "the window ran nothing while the turn was held";
        if (exit) {
            EXPECT_TRUE(hold.StopSeen()) << "Exit did not stop the turn";
            EXPECT_EQ(main->View->GetVLBitmap()->GetWidth(), 64) << "the stopped turn was kept";
            PumpUntil([&] { return !main->Visible(); });
        } else {
            ASSERT_FALSE(notice.empty()) << "no notice while the turn ran";
            EXPECT_NE(notice.find("\"Next Image\" waits"), std::string::npos) << notice;
            EXPECT_EQ(widthAtNotice, 64) << "the picture changed before the turn ended";
            EXPECT_TRUE(repainted) << "the view did not repaint while the turn ran";
            EXPECT_EQ(main->CurrentIndex, 0) << "the step did not wait for the turn";
            EXPECT_EQ(main->View->GetVLBitmap()->GetWidth(), 48);
            PumpUntil([&] { return main->CurrentIndex == 1; });
            EXPECT_EQ(main->View->GetVLBitmap()->GetWidth(), 40);
        }
        main.reset();
    }
    delete fMessage;
    fMessage = nullptr;
    raster::FinalizeRasterLibrary();
}
