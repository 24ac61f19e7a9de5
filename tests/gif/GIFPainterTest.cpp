// The animation painter: pictures composed with the three disposals against ImageMagick's
// coalesced frames, the waits of delays and speeds on a test clock, loops, paint events, pausing
// and stopping, failures handed back, and painters that go with their image.
#include "gif/GIFPainter.h"
#include "platform/gfx/Canvas.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Messages.h"
#include "tests/ExternalTool.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

using namespace gif_test;

namespace {

// Time stands still but for the waits, which pass at once unless the event is set; an endless
// wait is a real one.
class TTestClock : public TGIFPainterClock {
public:
    // Installs itself as the painters' clock and keeps the one it replaced, so clocks nest: each
    // must be destroyed in the reverse order of its construction, or a stale clock is put back.
    TTestClock() { FPrevious = SetGIFPainterClock(this); }
    ~TTestClock() override { SetGIFPainterClock(FPrevious); }
    uint32_t Now() override { return Time; }
    // An event that is already set wins without moving time. An endless wait blocks for real, with
    // Endless raised while it lasts. Any finite wait advances Time by its whole length and reports
    // a timeout, so the gap between two paints equals the wait the painter asked for.
    bool WaitFor(TEvent& Event, uint32_t Milliseconds) override {
        if (Event.WaitFor(0) == wrSignaled) return true;
        if (Milliseconds == TEvent::INFINITE) {
            Endless = true;
            const bool woken = Event.WaitFor(TEvent::INFINITE) == wrSignaled;
            Endless = false;
            return woken;
        }
        Time += Milliseconds;
        return false;
    }
    // Sleep likewise only advances the time and never blocks.
    void Sleep(uint32_t Milliseconds) override { Time += Milliseconds; }
    std::atomic<uint32_t> Time{5000};
    // True while a painter waits without end.
    std::atomic<bool> Endless{false};

private:
    TGIFPainterClock* FPrevious;
};

// One frame of TinyGif: its delay in the extension's units, its disposal, and the index of its
// single pixel in the two-colour table.
struct TFrameSpec {
    // -1: no graphic control extension.
    int32_t Delay = 10;
    TDisposalMethod Disposal = dmNone;
    uint8_t Color = 0;
};

// A GIF of 1 x 1 frames over a table of black and white; Loops -1 writes no loop extension.
std::string TinyGif(const std::vector<TFrameSpec>& Frames, int32_t Loops = -1) {
    std::string gif = "GIF89a";
    gif += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    // The loop count follows the fixed extension bytes as a little-endian 16-bit number. For
    // example, 300 is written as 0x2C and then 0x01.
    if (Loops >= 0) {
        gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        gif += static_cast<char>(Loops & 0xFF);
        gif += static_cast<char>(Loops >> 8);
        gif += '\0';
    }
    for (const TFrameSpec& f : Frames) {
        if (f.Delay >= 0) {
            gif += std::string("\x21\xF9\x04", 3);
            // The disposal goes into bits 2 and up of the extension's packed byte. The delay
            // follows it, low byte first.
            gif += static_cast<char>(f.Disposal << 2);
            gif += static_cast<char>(f.Delay & 0xFF);
            gif += static_cast<char>(f.Delay >> 8);
            gif += std::string("\x00\x00", 2);
        }
        gif += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02", 11);
        // Codes of 3 bits: clear (4), the pixel, end (5).
        const int32_t bits = 4 | (f.Color << 3) | (5 << 6);
        // The codes fit in nine bits, written low byte first. For Color 1 the value is 4 | 8 | 320
        // = 332, giving the bytes 0x4C and 0x01. The zero after them closes the frame's data.
        gif += std::string("\x02", 1);
        gif += static_cast<char>(bits & 0xFF);
        gif += static_cast<char>(bits >> 8);
        gif += '\0';
    }
    gif += ';';
    return gif;
}

// The frames alternate pixel indices 0 and 1. All of them share one delay and carry no disposal.
std::vector<TFrameSpec> Frames(int32_t Count, int32_t Delay = 10) {
    std::vector<TFrameSpec> frames(Count);
    for (int32_t i = 0; i < Count; ++i)
        frames[i] = {Delay, dmNone, static_cast<uint8_t>(i % 2)};
    return frames;
}

// Or-ed into the options so the painter works asynchronously, with the test serving its calls
// through Serve.
constexpr TGIFDrawOptions Async = DrawOption(goAsync);
// Animation with looping: the passes then come from the file's loop extension.
constexpr TGIFDrawOptions Animate = DrawOption(goAnimate) | DrawOption(goLoop);

// Serves the painters' calls to the UI thread until Done holds, bounded so that a fault fails:
// after two minutes, which a painter kept from a processor on a busy machine never needs.
template <class Pred> bool Serve(Pred Done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Each round runs CheckSynchronize once until the predicate holds or two minutes pass.
    while (!Done() && std::chrono::steady_clock::now() < limit)
        CheckSynchronize(1);
    // Done is checked once more, so a predicate that became true at the deadline still counts as
    // success.
    return Done();
}

// An image with a canvas to paint on, and what its painters report.
struct TPlayer {
    // Declared first so that it outlives the image's painters.
    TBitmap Target;
    // Held by a unique_ptr so that a test can free the image in the middle of playing.
    std::unique_ptr<TGIFImage> Image = std::make_unique<TGIFImage>();
    // The frames painted, in order, and the clock at each.
    std::vector<int32_t> Painted;
    // Filled only while Clock is set, so it can stay shorter than Painted.
    std::vector<uint32_t> PaintedAt;
    // Passes counts OnLoopPass calls; Ended is set by OnPaintEnd.
    int32_t Passes = 0;
    bool Ended = false;
    TGIFPainterClock* Clock = nullptr;

    // Loads the bytes, sizes the canvas to the image and hooks three events. A test may replace
    // any of these handlers afterwards, and that drops this recording.
    explicit TPlayer(const std::string& Bytes) {
        LoadBytes(*Image, Bytes);
        Target.SetSize(Image->Width(), Image->Height());
        Image->OnFramePaint = [this](TObject* Sender) {
            // Sender is the painter, and its ActiveImage is the index of the frame just painted.
            Painted.push_back(static_cast<TGIFPainter*>(Sender)->ActiveImage());
            if (Clock != nullptr) PaintedAt.push_back(Clock->Now());
        };
        Image->OnLoopPass = [this](TObject*) { ++Passes; };
        Image->OnPaintEnd = [this](TObject*) { Ended = true; };
    }
    // Paints over the whole target. The returned painter is what Stop and speed changes go to. A
    // one-frame image gives nullptr even with Async.
    TGIFPainter* Play(TGIFDrawOptions Options) {
        return Image->Paint(*Target.Canvas(), TRect{0, 0, Target.Width(), Target.Height()},
                            Options);
    }
    // Plays to the end, serving an asynchronous painter until it has left.
    void PlayToEnd(TGIFDrawOptions Options) {
        Play(Options);
        // PainterCount reaching 0 marks the end in both modes, so the same wait serves synchronous
        // and asynchronous play.
        EXPECT_TRUE(Serve([this] { return Image->PainterCount() == 0; }));
    }
};

} // namespace

// Wait is the clock gap between the paints of the two frames. Ten units at 100% give 120; doubling
// the speed halves it to 60, and halving the speed doubles it to 240. Delay 0, and -1 (no
// extension), wait like 10. Delay 1 gives 36. Delay 2000 waits 24000 asynchronously but 12000
// synchronously.
TEST(GIFPainter, WaitsFollowDelaysAndSpeed) {
    struct TCase {
        int32_t Delay;
        int32_t Speed;
        bool Async;
        uint32_t Wait;
    };
    const TCase cases[] = {
        {10, 100, true, 120},     {10, 200, true, 60},       {10, 50, true, 240},
        {10, 100, false, 120},    {10, 200, false, 60},      {10, 50, false, 240},
        {1, 100, true, 36},       {0, 100, true, 120},       {-1, 100, false, 120},
        {2000, 100, true, 24000}, {2000, 100, false, 12000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Delay << " units at " << c.Speed << "%, "
                                        << (c.Async ? "async" : "sync"));
        // A fresh clock per case restarts time, and the clock it replaced is restored at the end
        // of the iteration.
        TTestClock clock;
        TPlayer player(TinyGif(Frames(2, c.Delay)));
        player.Clock = &clock;
        player.Image->SetAnimationSpeed(c.Speed);
        player.PlayToEnd(Animate | (c.Async ? Async : 0));
        ASSERT_EQ(player.Painted, (std::vector<int32_t>{0, 1}));
        // Time moves only inside waits, so this difference is exactly the wait between frame 0 and
        // frame 1.
        EXPECT_EQ(player.PaintedAt[1] - player.PaintedAt[0], c.Wait);
        EXPECT_TRUE(player.Ended);
    }
}

// Three loops play three passes in either mode. Without an extension, or with a count of 0 under
// Animate, there is one pass. Without goLoop the extension is ignored. goLoopContinously plays on
// until the handler stops it.
TEST(GIFPainter, LoopExtensionSetsThePasses) {
    struct TCase {
        int32_t Loops;
        TGIFDrawOptions Options;
        int32_t Passes;
    };
    const TCase cases[] = {
        {3, Animate, 3},
        {3, Animate | Async, 3},
        {-1, Animate | Async, 1},
        {0, Animate, 1},
        {3, DrawOption(goAnimate), 1},
        {1, Animate | DrawOption(goLoopContinously), 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "loops " << c.Loops << ", options " << c.Options);
        TTestClock clock;
        TPlayer player(TinyGif(Frames(2), c.Loops));
        // Endless playing is cut after five passes.
        player.Image->OnLoopPass = [&player](TObject* Sender) {
            // Replaces the player's counter but still counts. It stops the painter on the fifth
            // pass, so endless play shows five passes.
            if (++player.Passes == 5) static_cast<TGIFPainter*>(Sender)->Stop();
        };
        player.PlayToEnd(c.Options);
        // The expected sequence is Passes repetitions of frames 0 and 1.
        std::vector<int32_t> expected;
        for (int32_t pass = 0; pass < c.Passes; ++pass)
            expected.insert(expected.end(), {0, 1});
        EXPECT_EQ(player.Painted, expected);
    }
}

TEST(GIFPainter, EndlessLoopRunsUntilStopped) {
    TTestClock clock;
    // A loop count of 0 with Async keeps the painter going until it is stopped.
    TPlayer player(TinyGif(Frames(2), 0));
    TGIFPainter* painter = player.Play(Animate | Async);
    ASSERT_NE(painter, nullptr);
    ASSERT_TRUE(Serve([&] { return player.Painted.size() >= 20; }));
    // PaintStop must leave no painter behind by the time it returns.
    player.Image->PaintStop();
    EXPECT_EQ(player.Image->PainterCount(), 0);
}

TEST(GIFPainter, FrameDoneHandlerChoosesTheNextFrame) {
    TTestClock clock;
    TPlayer player(TinyGif(Frames(3)));
    bool jumped = false;
    // The first time frame 1 is done, the handler sends the painter back to frame 0. jumped stops
    // this from repeating forever, which gives 0, 1, 0, 1, 2.
    player.Image->OnFrameDone = [&jumped](TObject* Sender) {
        auto* painter = static_cast<TGIFPainter*>(Sender);
        if (painter->ActiveImage() != 1 || jumped) return;
        jumped = true;
        painter->SetActiveImage(0);
    };
    for (const TGIFDrawOptions options : {Animate, static_cast<TGIFDrawOptions>(Animate | Async)}) {
        // Reset before each run, because the same player plays once synchronously and once
        // asynchronously.
        jumped = false;
        player.Painted.clear();
        player.PlayToEnd(options);
        EXPECT_EQ(player.Painted, (std::vector<int32_t>{0, 1, 0, 1, 2}));
    }
}

TEST(GIFPainter, StopAndSpeedWakeAPainterWaitingAtSpeedZero) {
    TTestClock clock;
    TPlayer player(TinyGif(Frames(2), 0));
    player.Image->SetAnimationSpeed(0);
    TGIFPainter* painter = player.Play(Animate | Async);
    // At speed 0 the painter shows its frame and waits without end; waits otherwise pass at once.
    const auto holdsAfter = [&](size_t Shown) {
        // An ASSERT inside the lambda leaves only the lambda, so a timeout fails the test without
        // aborting the caller.
        ASSERT_TRUE(Serve([&] { return clock.Endless.load(); }));
        for (int round = 0; round < 20; ++round)
            CheckSynchronize(1);
        EXPECT_TRUE(clock.Endless);
        EXPECT_EQ(player.Painted.size(), Shown);
    };
    holdsAfter(1);
    // Raising the speed must wake the endless wait; after that, every wait passes at once.
    painter->SetAnimationSpeed(100);
    ASSERT_TRUE(Serve([&] { return player.Painted.size() >= 6; }));
    painter->SetAnimationSpeed(0);
    // Waits for the endless wait before calling holdsAfter. Its argument, the number of frames
    // painted, is read at the call and before its own wait, and could otherwise still grow.
    ASSERT_TRUE(Serve([&] { return clock.Endless.load(); }));
    holdsAfter(player.Painted.size());
    // Stop must also wake a painter in an endless wait.
    painter->Stop();
    EXPECT_TRUE(Serve([&] { return player.Image->PainterCount() == 0; }));
}

TEST(GIFPainter, PauseHoldsThePainterUntilResumed) {
    TTestClock clock;
    TPlayer player(TinyGif(Frames(2), 0));
    player.Image->OnFrameDone = [&player](TObject*) {
        // Pauses from inside the handler once three frames are painted.
        if (player.Painted.size() == 3) player.Image->PaintPause();
    };
    player.Play(Animate | Async);
    ASSERT_TRUE(Serve([&] { return player.Painted.size() == 3; }));
    // Fifty rounds give a painter that was not paused room to paint more; the count must stay at
    // 3.
    for (int round = 0; round < 50; ++round)
        CheckSynchronize(1);
    EXPECT_EQ(player.Painted.size(), 3u);
    player.Image->PaintResume();
    EXPECT_TRUE(Serve([&] { return player.Painted.size() >= 6; }));
    player.Image->PaintStop();
    EXPECT_EQ(player.Image->PainterCount(), 0);
}

TEST(GIFPainter, RestartBeginsANewRunAtFrameZero) {
    TTestClock clock;
    TPlayer player(TinyGif(Frames(3)));
    int32_t starts = 0;
    player.Image->OnPaintStart = [&starts](TObject*) { ++starts; };
    // Replaces the player's recording and records the frames itself. It restarts the painter right
    // after the second paint.
    player.Image->OnFramePaint = [&](TObject* Sender) {
        auto* painter = static_cast<TGIFPainter*>(Sender);
        player.Painted.push_back(painter->ActiveImage());
        if (player.Painted.size() == 2) painter->Restart();
    };
    player.PlayToEnd(Animate);
    EXPECT_EQ(player.Painted, (std::vector<int32_t>{0, 1, 0, 1, 2}));
    // The restart fires OnPaintStart again, hence two starts.
    EXPECT_EQ(starts, 2);
}

TEST(GIFPainter, FailuresReachTheCaller) {
    TTestClock clock;
    TPlayer player(TinyGif(Frames(3)));
    // Throws on every frame done, so the first one, after frame 0, ends the play.
    player.Image->OnFrameDone = [](TObject*) { throw Exception(u"handler failed"); };
    // Synchronously the painting call raises it again.
    try {
        player.Play(Animate);
        // Reached only if Play returns normally.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"handler failed");
    }
    // Only frame 0 was painted before the throw, and the painter is gone even though painting
    // failed.
    EXPECT_EQ(player.Painted.size(), 1u);
    EXPECT_EQ(player.Image->PainterCount(), 0);
    // Asynchronously nobody waits: the image's owner hears of it through the warning event.
    TWarnings warnings;
    // Attached before the asynchronous play so that its warning is recorded.
    warnings.Attach(*player.Image);
    player.PlayToEnd(Animate | Async);
    EXPECT_TRUE(warnings.Has(u"handler failed"));
}

TEST(GIFPainter, QuitMessageEndsASynchronousPainterAndStays) {
    TTestClock clock;
    TPlayer player(TinyGif(Frames(3)));
    player.Image->OnFrameDone = [](TObject*) { PostQuitMessage(7); };
    player.Play(Animate);
    // The quit message ends painting right after frame 0.
    EXPECT_EQ(player.Painted, (std::vector<int32_t>{0}));
    MSG msg;
    // The WM_QUIT must still be in the queue, with its exit code 7, so the caller's message loop
    // can still see it.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
}

TEST(GIFPainter, LostDeviceContextEndsTheValidatingPainter) {
    TTestClock clock;
    std::vector<TFrameSpec> frames = Frames(3);
    // Every frame disposes to background.
    for (TFrameSpec& f : frames)
        f.Disposal = dmBackground;
    TPlayer player(TinyGif(frames));
    // A memory device context that the handler deletes after the first frame is done.
    HDC dc = CreateCompatibleDC(nullptr);
    TCanvas canvas;
    canvas.SetHandle(dc);
    player.Image->OnFrameDone = [&](TObject*) { DeleteDC(dc); };
    player.Image->Paint(canvas, TRect{0, 0, 1, 1}, Animate | DrawOption(goValidateCanvas));
    // Frame 1 is still painted after the context is lost; the painter ends before frame 2.
    EXPECT_EQ(player.Painted, (std::vector<int32_t>{0, 1}));
    // Detaches the deleted handle before the canvas goes out of scope.
    canvas.SetHandle(nullptr);
}

TEST(GIFPainter, PaintersGoWithTheirImage) {
    TTestClock clock;
    // Freed while painters wait for the UI thread, and from inside a painter's event handler.
    for (bool fromHandler : {false, true}) {
        SCOPED_TRACE(fromHandler);
        // A loop count of 0 keeps the painters alive when the image is freed.
        TPlayer player(TinyGif(Frames(2), 0));
        bool freed = false;
        player.Image->OnFrameDone = [&](TObject*) {
            // In the handler case, the image is freed from inside the fifth frame's OnFrameDone.
            if (fromHandler && player.Painted.size() == 5) {
                player.Image.reset();
                freed = true;
            }
        };
        // Three painters play the same image at once.
        for (int i = 0; i < 3; ++i)
            player.Play(Animate | Async);
        ASSERT_TRUE(Serve([&] { return freed || player.Painted.size() >= 5; }));
        // Has no effect when the handler already freed the image.
        player.Image.reset();
        // The painters hand their leaving to the UI thread.
        for (int round = 0; round < 50; ++round)
            CheckSynchronize(1);
    }
}

TEST(GIFPainter, OneFrameImagePaintsOnceSynchronously) {
    // No clock is installed, because a single frame leads to no wait.
    TPlayer player(TinyGif(Frames(1), 0));
    EXPECT_EQ(player.Play(Animate | Async), nullptr);
    EXPECT_EQ(player.Painted, (std::vector<int32_t>{0}));
    EXPECT_EQ(player.Image->PainterCount(), 0);
}

namespace {

// The target's pixels as a binary PPM.
void WritePpm(TBitmap& Bitmap, const std::filesystem::path& File) {
    // A P6 header, then three bytes per pixel, row by row.
    std::ofstream out(File, std::ios::binary);
    out << "P6\n" << Bitmap.Width() << ' ' << Bitmap.Height() << "\n255\n";
    for (int32_t y = 0; y < Bitmap.Height(); ++y)
        for (int32_t x = 0; x < Bitmap.Width(); ++x) {
            const TColor c = Bitmap.Canvas()->Pixels(x, y);
            out.put(static_cast<char>(GetRValue(c)));
            out.put(static_cast<char>(GetGValue(c)));
            out.put(static_cast<char>(GetBValue(c)));
        }
}

// Four opaque frames over one table: a full first frame, then three smaller ones.
constexpr const char* FramesScript = R"(
import random, sys
from PIL import Image
rng = random.Random(5)
pal = []
for i in range(16):
    pal += [rng.randrange(256), rng.randrange(256), rng.randrange(256)]
pal += [0] * (768 - len(pal))
for n, (w, h) in enumerate([(24, 16), (10, 6), (8, 8), (12, 5)]):
    im = Image.new("P", (w, h))
    im.putpalette(pal)
    im.putdata([rng.randrange(16) for _ in range(w * h)])
    im.save("%s/f%d.gif" % (sys.argv[1], n))
)";

} // namespace

// Each coalesced frame from ImageMagick is the full picture after that frame. The painted target
// must match it pixel for pixel under each disposal, synchronously and asynchronously.
TEST(GIFPainter, DisposalsComposeAsImageMagickCoalesces) {
    for (const char* tool : {"gifsicle", "convert", "compare"})
        if (!ToolExists(tool)) SV_SKIP_WITHOUT_REFERENCE(std::string(tool) + " is missing");
    ScratchFolder scratch;
    std::string output;
    // The script writes f0.gif to f3.gif into the scratch folder.
    WriteFileBytes(scratch.Path() / "frames.py", FramesScript);
    ASSERT_TRUE(scratch.Run("/usr/bin/python3 '" + scratch.File("frames.py") + "' '" +
                                scratch.Path().string() + "'",
                            output));
    for (const char* disposal : {"none", "background", "previous"}) {
        const std::string gif = scratch.File(std::string(disposal) + ".gif");
        const std::string f = scratch.File("f");
        // Frame 0 sits at the origin and the others at the given offsets, all with one disposal
        // and delay.
        ASSERT_TRUE(scratch.Run("gifsicle --no-warnings --disposal=" + std::string(disposal) +
                                    " --delay=10 '" + f + "0.gif' --position 5,3 '" + f +
                                    "1.gif' --position 12,6 '" + f + "2.gif' --position 2,9 '" + f +
                                    "3.gif' -o '" + gif + "'",
                                output));
        // What a player shows on the file's background colour: areas cleared to transparent
        // and the picture before the first frame show that colour.
        TGIFImage probe;
        LoadBytes(probe, ReadBytes(gif));
        const TColor background = probe.Header().GetBackgroundColor();
        // Eight characters: '#', six hex digits and the terminating NUL.
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", GetRValue(background),
                      GetGValue(background), GetBValue(background));
        const std::string coalesced = scratch.File(std::string(disposal) + "-");
        // -coalesce writes one full picture per frame, numbered from 0 by %d, and transparency is
        // flattened onto the background colour.
        ASSERT_TRUE(scratch.Run("convert '" + gif + "' -coalesce -background '" + hex +
                                    "' -alpha remove -alpha off '" + coalesced + "%d.ppm'",
                                output));
        for (bool async : {false, true}) {
            SCOPED_TRACE(testing::Message() << disposal << (async ? ", async" : ", sync"));
            TTestClock clock;
            TPlayer player(ReadBytes(gif));
            player.Target.Canvas()->Brush()->SetColor(background);
            // Fills 24 x 16, the size of the first and largest frame, with the background, as the
            // picture before the first frame.
            player.Target.Canvas()->FillRect(TRect{0, 0, 24, 16});
            int32_t done = 0;
            player.Image->OnFrameDone = [&](TObject* Sender) {
                const int32_t k = static_cast<TGIFPainter*>(Sender)->ActiveImage();
                // Frames must arrive in order. A failing ASSERT leaves only this handler.
                ASSERT_EQ(k, done++);
                const auto ours = scratch.Path() / ("ours-" + std::to_string(k) + ".ppm");
                WritePpm(player.Target, ours);
                std::string differing;
                // compare prints the count of differing pixels on stderr, hence 2>&1; "0" means
                // that none differ.
                scratch.Run("(compare -metric AE '" + ours.string() + "' '" + coalesced +
                                std::to_string(k) + ".ppm' null: 2>&1)",
                            differing);
                EXPECT_EQ(differing, "0") << "frame " << k;
            };
            // goAnimate without goLoop plays one pass, so done ends at 4.
            player.PlayToEnd(DrawOption(goAnimate) | (async ? Async : 0));
            EXPECT_EQ(done, 4);
        }
    }
}
