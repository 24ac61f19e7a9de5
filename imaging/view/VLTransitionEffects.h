// The transition engine: plays one of the numbered transition effects on a view's canvas, one
// frame per timer tick, from the picture the view showed to the one it shows now.
#pragma once

#include "imaging/view/VLTransitionTable.h"
#include "imaging/view/VLView.h"

#include <functional>
#include <memory>
#include <vector>

class TTimer;
class TVistrelView;

// Fired with the view as Sender before each frame, with the frame's step (0 to 1024).
using TVLTransitionStepEvent = std::function<void(TObject* Sender, int32_t Step)>;

// The step (0 to 1024) that Timing gives after Elapsed of Duration milliseconds: 0 linear, 1
// accelerating (exponential), 2 decelerating (logarithmic). Every value is clamped to 0 .. 1024
// and no elapsed time gives 0.
int32_t TransitionStep(uint8_t Timing, uint32_t Elapsed, int32_t Duration);

class TVLTransitionEffects : public TObject {
public:
    explicit TVLTransitionEffects(TVLView* View);
    ~TVLTransitionEffects() override;
    TVLTransitionEffects(const TVLTransitionEffects&) = delete;
    TVLTransitionEffects& operator=(const TVLTransitionEffects&) = delete;

    // Starting takes two calls around the caller's change of picture. CaptureFrom takes the
    // view's paint lock, so that the change does not show, and keeps the picture the view shows
    // (its back buffer composed at client size) as the start picture; calling it again only
    // takes the picture again. False, with nothing taken, while a transition runs, for a view
    // other than TVistrelView and for an empty client area.
    bool CaptureFrom();
    // Composes the view's picture as the end picture and runs Effect over Duration milliseconds
    // with Timing (0 to 2); the paint lock is given back by Stop. False, with the paint lock given
    // back at once (UnlockPaint, which shows the new picture), for vlttNone, values above
    // vlttPanZoom, a Duration of 0 or less, a Timing above 2, vlttPanZoom without a SetPanZoom
    // source, or a client area resized since CaptureFrom; false without any effect when
    // CaptureFrom came first.
    bool Start(TVLTransitionType Effect, int32_t Duration = 1000, uint8_t Timing = 0);
    // The picture and the rectangles (left, top, right, bottom in Source's pixels) at step 0 and
    // at step 1024 of vlttPanZoom. Source stays the caller's and must outlive the transition.
    void SetPanZoom(TVLBitmap* Source, const TRect& From, const TRect& To);
    // Ends a running transition: the timer stops, the bitmaps shrink to 1 x 1, the paint lock is
    // given back without a repaint, the view is updated with ShowTargetAtEnd, OnTransitionStop
    // fires. Nothing happens when none runs.
    void Stop();
    // The timer's event: one frame, and the stop once Duration has elapsed.
    void Tick(TObject* Sender);
    // Composes the frame for Step (clamped to 0 .. 1024) of the running effect into WorkBitmap,
    // on top of the frame before, without the timer; the frame of step 1024 is the end picture
    // (pan/zoom ends on its last rectangle). Nothing while no transition runs.
    void DrawFrame(int32_t Step);
    // Copies WorkBitmap to the view's canvas at (0, 0).
    void PaintFrame();
    // The frame of a table effect (31 to 163) for Step on WorkBitmap; step 0 draws FromBitmap.
    void DrawTableEffect(TVLTransitionType Effect, int32_t Step);
    // Seeds the source of the random effects (25, 26 and the shredded and speckled families).
    void SetRandomSeed(uint32_t Seed) { FRandom.SetSeed(Seed); }

    bool Running() const { return FRunning; }
    TVLTransitionType Effect() const { return FEffect; }
    int32_t Duration() const { return FDuration; }
    uint8_t Timing() const { return FTiming; }
    // The step the next tick draws.
    int32_t Step() const { return FStep; }
    // Pixels per row (25) or blocks (26) the random effects have placed.
    int32_t PreviousCount() const { return FPreviousCount; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    TBitmap* FromBitmap() const { return FFromBitmap.get(); }
    TBitmap* ToBitmap() const { return FToBitmap.get(); }
    TBitmap* WorkBitmap() const { return FWorkBitmap.get(); }
    TTimer* Timer() const { return FTimer; }

    // At the end, copy ToBitmap to the view (pan/zoom excepted) and update the view.
    bool ShowTargetAtEnd = false;
    TNotifyEvent OnTransitionStop;
    TVLTransitionStepEvent OnTransitionStep;

private:
    uint32_t Now() const;
    void ComposeView(TBitmap& Dest);
    void FillRows();
    void ShowStep(int32_t Step);
    void DrawOwnEffect(int32_t Step);
    void DrawWipe(int32_t Step);
    void DrawSlide(int32_t Step);
    void DrawRowMove(int32_t Step);
    void DrawRandomPoints(int32_t Step);
    void DrawRandomBoxes(int32_t Step);
    void DrawCentre(int32_t Step);
    void DrawPanZoom(int32_t Step);
    void StretchInto(TBitmap& Source, const TRect& Box);
    void ClearToBackground();

    TVLView* FView;
    TVistrelView* FVistrel;
    std::unique_ptr<TBitmap> FFromBitmap;
    std::unique_ptr<TBitmap> FToBitmap;
    std::unique_ptr<TBitmap> FWorkBitmap;
    TVLBitmap* FPanZoomSource = nullptr;
    // Scan line i of each bitmap, row 0 at the top.
    std::vector<uint8_t*> FFromRows, FToRows, FWorkRows;
    int32_t FWidth = 1;
    int32_t FHeight = 1;
    bool FRunning = false;
    // CaptureFrom took the start picture and the paint lock; Start has not yet run.
    bool FCaptured = false;
    // Owned by the view.
    TTimer* FTimer;
    int32_t FStep = 0;
    int32_t FPreviousCount = 0;
    TVLTransitionType FEffect = vlttNone;
    int32_t FDuration = 1000;
    uint32_t FStartTick = 0;
    TRect FPanZoomFrom{};
    TRect FPanZoomTo{};
    uint8_t FTiming = 0;
    TEffectRandom FRandom;
};
