// The animation painter: a thread that plays a GIF's frames onto a canvas with their delays,
// disposal methods and loops, and fires the paint events; the unit's timing values and the
// painters' clock.
#pragma once

#include "gif/GIFExtensions.h"
#include "gif/GIFImage.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Thread.h"

#include <atomic>
#include <exception>
#include <memory>

// Milliseconds per delay unit of a frame (not 10: players show frames a little longer).
extern int32_t GIFDelayExp;
// Delay units of a frame without a delay.
extern int32_t GIFDefaultDelay;
// The smallest delay units of a frame with a delay.
extern int32_t GIFMinimumDelay;
// The largest delay units when painting synchronously; also the synchronous wait at speed 0.
extern int32_t GIFMaximumDelay;

// The painters' clock and waits. The system clock is timeGetTime, the event's timed wait and
// Sleep; a test puts in a clock of its own to play animations without real waiting.
class TGIFPainterClock {
public:
    virtual ~TGIFPainterClock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    virtual uint32_t Now() = 0;
    // Waits up to Milliseconds (TEvent::INFINITE: without end) for Event; true when the event
    // ended the wait.
    virtual bool WaitFor(TEvent& Event, uint32_t Milliseconds) = 0;
    virtual void Sleep(uint32_t Milliseconds) = 0;
};
// Sets the clock that painters made from now on use (nil: the system clock) and answers the one
// set before (nil for the system clock). The caller keeps Clock alive while its painters run.
TGIFPainterClock* SetGIFPainterClock(TGIFPainterClock* Clock);

class TGIFPainter : public TThread {
public:
    // A painter of Image on Rect of Canvas, not yet running; TGIFImage::InternalPaint makes
    // painters and lists them with the image.
    TGIFPainter(TGIFImage* Image, TCanvas* Canvas, const TRect& Rect, TGIFDrawOptions Options);
    // The same; *PainterRef is set to the painter and cleared when it ends.
    TGIFPainter(TGIFPainter** PainterRef, TGIFImage* Image, TCanvas* Canvas, const TRect& Rect,
                TGIFDrawOptions Options);
    ~TGIFPainter() override;
    TGIFPainter(const TGIFPainter&) = delete;
    TGIFPainter& operator=(const TGIFPainter&) = delete;

    // With goAsync: the thread starts, or a paused one goes on.
    void Start();
    // Ends the painter: a waiting or paused painter wakes and leaves, a painter that never ran
    // starts only to leave.
    void Stop();
    // A new run from frame 0.
    void Restart();
    // Our threads cannot be suspended: a paused painter waits on its event before its next frame.
    void Pause();
    void Resume() { Start(); }

    // Percent, clamped to 0..1000; 0 holds the current frame.
    int32_t AnimationSpeed() const { return FAnimationSpeed; }
    void SetAnimationSpeed(int32_t Value);
    // The frame being shown; -1 outside a run. A handler of OnFrameDone that sets it makes the
    // painter go on there.
    int32_t ActiveImage() const { return FActiveImage; }
    void SetActiveImage(int32_t Index);

    TCanvas* Canvas() const { return FCanvas; }
    const TRect& Rect() const { return FRect; }
    bool IsAsync() const { return (FDrawOptions & DrawOption(goAsync)) != 0; }
    // True once a frame has been shown in the current run.
    bool FrameShown() const { return FFrameShown; }
    // The failure that ended the run, or nil.
    std::exception_ptr Failure() const { return FException; }

    TNotifyEvent OnPaintStart;
    TNotifyEvent OnFramePaint;
    TNotifyEvent OnFrameDone;
    TNotifyEvent OnLoopPass;
    TNotifyEvent OnPaintEnd;

protected:
    void Execute() override;

private:
    friend class TGIFImage;

    // Where a run stands between frames and passes.
    struct TPassState {
        int32_t LoopCount = 1;
        int32_t LoopPoint = 0;
        bool LoopSeen = false;
        // Delay units before the next frame, then milliseconds once computed.
        int64_t Wait = 0;
        uint32_t LastTime = 0;
        int64_t LastWait = 0;
    };

    bool Has(TGIFDrawOption Option) const { return (FDrawOptions & DrawOption(Option)) != 0; }
    bool Leaving() const { return Terminated() || FImage == nullptr; }
    void MakeBuffers();
    void Run();
    void PlayPass(TPassState& Pass);
    void TakeLoopExtension(TGIFSubImage* Frame, int32_t Index, TPassState& Pass);
    void WaitForFrame(TGIFSubImage* Frame, TPassState& Pass);
    void WaitSync(int64_t Wait);
    void HandleMessages();
    void WaitWhilePaused();
    int64_t NextWait(const TGIFSubImage* Frame) const;
    void FireEvent(const TNotifyEvent& Event);
    void DoSynchronize(const TThreadMethod& Method);
    void DoOnTerminate();
    void DoPaint(int32_t Index);
    void DoPaintFrame(int32_t Index);
    void RestoreFrameArea(TGIFSubImage* Frame);
    // Tells the image that its cached bitmap, the canvas painted on, changed.
    void ShowChange();

    // Cleared on the UI thread when the image lets the painter go.
    std::atomic<TGIFImage*> FImage;
    TCanvas* FCanvas;
    TRect FRect;
    TGIFDrawOptions FDrawOptions;
    std::atomic<int32_t> FAnimationSpeed;
    std::atomic<int32_t> FActiveImage{-1};
    TDisposalMethod FDisposal = dmNone;
    TDisposalMethod FOldDisposal = dmNoDisposal;
    // The composed picture, the scratch copy for frames that go back to the previous picture,
    // and what lay under the rectangle when the painter was made.
    std::unique_ptr<TBitmap> FBackupBuffer;
    std::unique_ptr<TBitmap> FFrameBuffer;
    std::unique_ptr<TBitmap> FBackground;
    TColor FBackgroundColor = clNone;
    bool FNotifyImage = false;
    HDC FValidateDC = nullptr;
    std::atomic<bool> FRestart{false};
    std::atomic<bool> FFrameShown{false};
    std::atomic<bool> FPaused{false};
    // Set on the UI thread while a call handed over by this painter runs there.
    bool FSynchronizing = false;
    TGIFPainter** FPainterRef = nullptr;
    std::unique_ptr<TEvent> FEvent;
    TGIFPainterClock* FClock;
    std::exception_ptr FException;
};
