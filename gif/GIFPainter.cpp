// The animation painter and the image's drawing: frames played with their delays, disposal
// methods and loops, synchronously inside the drawing call or on a thread of their own.
#include "gif/GIFPainter.h"

#include "gif/GIFFrame.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Gdi.h"
#include "platform/gfx/Palette.h"
#include "platform/rtl/WinApi.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Messages.h"

#include <algorithm>
#include <thread>

// Pass.Wait counts in delay units; WaitForFrame multiplies it by GIFDelayExp to get milliseconds
// before scaling by the animation speed.
int32_t GIFDelayExp = 12;
// NextWait uses this delay for a frame without a graphic control extension or with a delay of 0.
int32_t GIFDefaultDelay = 10;
// NextWait raises any shorter non-zero frame delay to this value.
int32_t GIFMinimumDelay = 3;
// Caps each frame delay of a synchronous painter, and sets its wait at speed 0 to GIFMaximumDelay
// * GIFDelayExp milliseconds.
int32_t GIFMaximumDelay = 1000;

namespace {

// The clock a painter uses when SetGIFPainterClock has installed none.
class TSystemClock : public TGIFPainterClock {
public:
    uint32_t Now() override { return timeGetTime(); }
    bool WaitFor(TEvent& Event, uint32_t Milliseconds) override {
        return Event.WaitFor(Milliseconds) == wrSignaled;
    }
    void Sleep(uint32_t Milliseconds) override { ::Sleep(Milliseconds); }
};

TSystemClock SystemClock;
// Each painter reads the clock once, in its constructor, so changing it affects only painters made
// afterwards.
std::atomic<TGIFPainterClock*> PainterClock{nullptr};

TGIFPainterClock* CurrentClock() {
    TGIFPainterClock* clock = PainterClock.load();
    return clock != nullptr ? clock : &SystemClock;
}

// A synchronous painter sleeps at most this long at a time, so that window messages keep
// flowing.
constexpr int64_t SyncSlice = 100;
// The asynchronous wait at speed 0: until the speed changes or the painter stops.
constexpr int64_t EndlessWait = TEvent::INFINITE;

// The pixels of Rect of Canvas in a bitmap of their own, whose brush is Color.
std::unique_ptr<TBitmap> CopyOfArea(TCanvas& Canvas, const TRect& Rect, TColor Color) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(Rect.Width(), Rect.Height());
    bitmap->Canvas()->CopyRect(TRect{0, 0, Rect.Width(), Rect.Height()}, &Canvas, Rect);
    // RestoreFrameArea relies on this brush: FillRect on the buffer paints the background colour.
    bitmap->Canvas()->Brush()->SetColor(Color);
    return bitmap;
}

// Rethrows the stored failure only to learn its type; a failure of any other type gets the fixed
// text.
String MessageOf(const std::exception_ptr& Failure) {
    try {
        std::rethrow_exception(Failure);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return StrFromUtf8(e.what());
    } catch (...) {
        return u"Animation failed";
    }
}

} // namespace

// Answers the clock installed before; passing nullptr brings back the system clock.
TGIFPainterClock* SetGIFPainterClock(TGIFPainterClock* Clock) {
    return PainterClock.exchange(Clock);
}

// ---- TGIFPainter ---------------------------------------------------------------------------

TGIFPainter::TGIFPainter(TGIFImage* Image, TCanvas* Canvas, const TRect& Rect,
                         TGIFDrawOptions Options)
    : FImage(Image), FCanvas(Canvas), FRect(Rect), FDrawOptions(Options),
      FAnimationSpeed(Image->AnimationSpeed()), FClock(CurrentClock()) {
    // An asynchronous painter frees itself when its thread ends, and its OnTerminate handler takes
    // it out of the image first.
    if (IsAsync()) {
        // Every asynchronous painter has its event: a paused one waits on it.
        FEvent = std::make_unique<TEvent>();
        FreeOnTerminate = true;
        OnTerminate = [this](TObject*) { DoOnTerminate(); };
    }
    // An explicit paint colour wins; an image with an empty colour map uses clWindow; otherwise
    // the header's background colour is used.
    if (Image->PaintBackgroundColor != clNone)
        FBackgroundColor = Image->PaintBackgroundColor;
    else if (Image->GetColorMap().Count() == 0)
        FBackgroundColor = clWindow;
    else
        FBackgroundColor = Image->Header().GetBackgroundColor();
    // True only when the painter draws into the image's own cached bitmap; ShowChange then reports
    // each shown frame through the image's Changed.
    FNotifyImage = Image->FBitmap != nullptr && Canvas == Image->FBitmap->Canvas();
    // DoPaintFrame checks this handle before each frame and stops the painter once it is no longer
    // a device context.
    if (Has(goValidateCanvas)) FValidateDC = Canvas->Handle();
    MakeBuffers();
}

TGIFPainter::TGIFPainter(TGIFPainter** PainterRef, TGIFImage* Image, TCanvas* Canvas,
                         const TRect& Rect, TGIFDrawOptions Options)
    : TGIFPainter(Image, Canvas, Rect, Options) {
    // The owner's slot now points to this painter; DoOnTerminate clears it only while it still
    // does.
    FPainterRef = PainterRef;
    if (FPainterRef != nullptr) *FPainterRef = this;
}

TGIFPainter::~TGIFPainter() {
    // An asynchronous painter left its image on its way out; no thread ran a synchronous one.
    if (!IsAsync()) DoOnTerminate();
}

// Buffers are made only when some frame disposes to the background or to the previous picture, or
// goClearOnLoop is set. Without them PlayPass draws frames straight onto the canvas with DoPaint.
void TGIFPainter::MakeBuffers() {
    bool background = Has(goClearOnLoop);
    bool previous = false;
    TGIFImageList& frames = FImage.load()->Images();
    for (int32_t i = 0; i < frames.GetCount(); ++i) {
        const TGIFGraphicControlExtension* gce = frames.GetImage(i)->GraphicControlExtension();
        if (gce == nullptr) continue;
        background = background || gce->GetDisposal() == dmBackground;
        previous = previous || gce->GetDisposal() == dmPrevious;
    }
    if (background && Has(goTransparent))
        FBackground = CopyOfArea(*FCanvas, FRect, FBackgroundColor);
    if (background || previous) {
        FBackupBuffer = CopyOfArea(*FCanvas, FRect, FBackgroundColor);
        FFrameBuffer = std::make_unique<TBitmap>();
        FFrameBuffer->SetSize(FRect.Width(), FRect.Height());
        FFrameBuffer->Canvas()->Brush()->SetColor(FBackgroundColor);
    }
}

// The first call starts the thread. Later calls wake a paused painter, and exchange makes sure
// only a painter that really was paused signals the event.
void TGIFPainter::Start() {
    if (!IsAsync()) return;
    if (!TThread::Started())
        TThread::Start();
    else if (FPaused.exchange(false))
        FEvent->SetEvent();
}

// The terminate request is made before the event is signalled, so a thread woken from a pause or a
// frame wait sees it.
void TGIFPainter::Stop() {
    Terminate();
    if (!IsAsync()) return;
    FPaused = false;
    FEvent->SetEvent();
    // A painter that never ran starts only to leave its image and free itself.
    if (!TThread::Started()) TThread::Start();
}

// Run's loops check FRestart; a paused painter is woken so that it can see it.
void TGIFPainter::Restart() {
    FRestart = true;
    if (FPaused) Start();
}

void TGIFPainter::Pause() {
    if (IsAsync()) FPaused = true;
}

// The speed is kept within 0 to 1000, and an unchanged value does nothing. An asynchronous
// painter's frame wait is woken so that the new speed takes effect. A synchronous painter has no
// event, so it restarts from the first frame.
void TGIFPainter::SetAnimationSpeed(int32_t Value) {
    Value = std::clamp(Value, 0, 1000);
    if (FAnimationSpeed.exchange(Value) == Value) return;
    if (FEvent != nullptr)
        FEvent->SetEvent();
    else
        FRestart = true;
}

// Out-of-range indices are ignored; PlayPass takes the new index up at its next frame.
void TGIFPainter::SetActiveImage(int32_t Index) {
    const TGIFImage* image = FImage;
    if (image != nullptr && Index >= 0 && Index < image->FImages->GetCount()) FActiveImage = Index;
}

// A synchronous failure is rethrown by InternalPaint; an asynchronous one is reported as a warning
// in DoOnTerminate.
void TGIFPainter::Execute() {
    try {
        Run();
    } catch (...) {
        FException = std::current_exception();
        Terminate();
    }
}

// The outer loop starts the animation again from frame 0 after each Restart. The inner loop plays
// passes while loops remain.
void TGIFPainter::Run() {
    FRestart = true;
    while (FRestart && !Leaving()) {
        FActiveImage = 0;
        FireEvent(OnPaintStart);
        FFrameShown = false;
        FRestart = false;
        TPassState pass;
        // An asynchronous painter shows its first frame without waiting; a synchronous one waits
        // one delay unit first.
        pass.Wait = IsAsync() ? 0 : 1;
        pass.LastTime = FClock->Now();
        FOldDisposal = dmNoDisposal;
        while ((pass.LoopCount != 0 || Has(goLoopContinously)) && !Leaving() && !FRestart) {
            // Every pass after a loop extension was found starts at that extension's frame.
            FActiveImage = pass.LoopPoint;
            // OnLoopPass fires only once a frame has been shown, so it never fires before the
            // first pass.
            if (FFrameShown) FireEvent(OnLoopPass);
            PlayPass(pass);
            // A count of -1 is never decremented, so it loops until the painter leaves or
            // restarts.
            if (pass.LoopCount > 0) --pass.LoopCount;
            // Without both goAnimate and goLoop, only one pass is played.
            if (!Has(goAnimate) || !Has(goLoop)) break;
        }
    }
    FActiveImage = -1;
    FireEvent(OnPaintEnd);
}

// Plays frames from FActiveImage until it runs past the list, reaches an empty frame, or the
// painter leaves or restarts; without goAnimate only one frame is played.
void TGIFPainter::PlayPass(TPassState& Pass) {
    while (!Leaving() && !FRestart) {
        const int32_t index = FActiveImage;
        TGIFImageList& frames = FImage.load()->Images();
        if (index < 0 || index >= frames.GetCount()) return;
        TGIFSubImage* frame = frames.GetImage(index);
        if (frame->GetEmpty()) return;
        WaitForFrame(frame, Pass);
        if (Leaving()) return;
        FireEvent(OnFramePaint);
        if (Leaving()) return;
        const TGIFGraphicControlExtension* gce = frame->GraphicControlExtension();
        FDisposal = gce != nullptr ? gce->GetDisposal() : dmNoDisposal;
        // The reserved disposals 4 to 7 leave the frame as it is.
        if (FDisposal > dmPrevious) FDisposal = dmNone;
        // Only the first loop extension met after a start counts, because the TPassState is new
        // for each restart.
        if (!Pass.LoopSeen) TakeLoopExtension(frame, index, Pass);
        // With buffers, DoPaintFrame carries out the disposal methods; without them, frames are
        // drawn directly.
        if (FBackupBuffer != nullptr)
            DoSynchronize([this, index] { DoPaintFrame(index); });
        else
            DoSynchronize([this, index] { DoPaint(index); });
        // DoPaintFrame of the next frame needs this disposal to choose where a dmPrevious frame is
        // composed.
        FOldDisposal = FDisposal;
        if (Leaving()) return;
        // The delay of the frame just shown becomes the wait before the next one.
        Pass.Wait = NextWait(frame);
        FireEvent(OnFrameDone);
        if (Leaving()) return;
        // A handler that chose another frame has the painter go on there.
        if (FActiveImage == index) FActiveImage = index + 1;
        if (!Has(goAnimate)) return;
    }
}

// A synchronous painter keeps the stored count even when it is 0, so with Loops 0 it stops after
// this pass unless goLoopContinously is set.
void TGIFPainter::TakeLoopExtension(TGIFSubImage* Frame, int32_t Index, TPassState& Pass) {
    TGIFExtensionList& extensions = Frame->Extensions();
    for (int32_t i = 0; i < extensions.GetCount(); ++i) {
        const auto* loop = dynamic_cast<const TGIFAppExtNSLoop*>(extensions.GetExtension(i));
        if (loop == nullptr) continue;
        Pass.LoopSeen = true;
        Pass.LoopCount = loop->Loops;
        if (IsAsync() && (loop->Loops == 0 || Has(goLoopContinously))) Pass.LoopCount = -1;
        Pass.LoopPoint = Index;
        return;
    }
}

void TGIFPainter::WaitForFrame(TGIFSubImage* Frame, TPassState& Pass) {
    if (Pass.Wait > 0) {
        // Rendering reports progress through the image's events, so it runs where they may.
        DoSynchronize([Frame] { Frame->GetBitmap(); });
        const uint32_t now = FClock->Now();
        const int32_t speed = FAnimationSpeed;
        if (speed > 0) {
            // Half of the time by which the previous step overran its wait is taken off.
            const int64_t late =
                (int64_t{static_cast<uint32_t>(now - Pass.LastTime)} - Pass.LastWait) / 2;
            const int64_t milliseconds =
                std::clamp<int64_t>(Pass.Wait * GIFDelayExp - late, -20'000'000, 20'000'000);
            // The clamp above keeps the value within int32 for this cast and for MulDiv.
            Pass.Wait = MulDiv(static_cast<int32_t>(milliseconds), 100, speed);
            Pass.LastWait = Pass.Wait;
        } else {
            Pass.Wait = IsAsync() ? EndlessWait : int64_t{GIFMaximumDelay} * GIFDelayExp;
        }
        Pass.LastTime = now;
        if (IsAsync()) {
            // A negative wait after an overrun is skipped, while speed 0 waits with no limit. When
            // the event ends the wait early (speed change, stop or resume), the overrun record is
            // reset so the next compensation starts fresh.
            if ((Pass.Wait > 0 || speed == 0) &&
                FClock->WaitFor(*FEvent, static_cast<uint32_t>(std::max<int64_t>(Pass.Wait, 0)))) {
                Pass.LastWait = 0;
                Pass.LastTime = FClock->Now();
            }
        } else {
            Pass.Wait = std::max<int64_t>(Pass.Wait, 1);
            WaitSync(Pass.Wait);
        }
    }
    // Gives up the time slice when no wait happened: on the first asynchronous frame or after an
    // overrun.
    if (Pass.Wait <= 0) std::this_thread::yield();
    // A paused painter blocks here, before the frame is shown.
    WaitWhilePaused();
}

// Waits in slices of at most SyncSlice, so 250 ms becomes sleeps of 100, 100 and 50 when the clock
// keeps pace, with messages handled between them.
void TGIFPainter::WaitSync(int64_t Wait) {
    while (Wait > 0 && !Leaving() && !FRestart) {
        const uint32_t before = FClock->Now();
        FClock->Sleep(static_cast<uint32_t>(std::min(Wait, SyncSlice)));
        // At least a millisecond a round, so that a clock that stands still cannot hold us.
        Wait -= std::max<int64_t>(static_cast<uint32_t>(FClock->Now() - before), 1);
        HandleMessages();
    }
}

void TGIFPainter::HandleMessages() {
    // Only the main thread pumps messages; on any other thread the wait is just a sleep.
    if (!IsMainThread()) return;
    Application->ProcessMessages();
    // The quit request stays for the loop that will end; this painter ends first.
    MSG msg;
    if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int32_t>(msg.wParam));
        Terminate();
    }
}

// Only asynchronous painters set FPaused, so FEvent exists here; Start and Stop signal it.
void TGIFPainter::WaitWhilePaused() {
    while (FPaused && !Leaving())
        FEvent->WaitFor(TEvent::INFINITE);
}

// For example, a delay of 0 or no extension gives 10 units, 1 gives 3, and 5000 gives 1000 for a
// synchronous painter but stays 5000 for an asynchronous one.
int64_t TGIFPainter::NextWait(const TGIFSubImage* Frame) const {
    const TGIFGraphicControlExtension* gce = Frame->GraphicControlExtension();
    if (gce == nullptr || gce->GetDelay() == 0) return GIFDefaultDelay;
    int64_t delay = std::max<int64_t>(gce->GetDelay(), GIFMinimumDelay);
    if (!IsAsync()) delay = std::min<int64_t>(delay, GIFMaximumDelay);
    return delay;
}

void TGIFPainter::FireEvent(const TNotifyEvent& Event) {
    // An unset handler is skipped without any call.
    if (Event) DoSynchronize([this, &Event] { Event(this); });
}

// A synchronous painter runs the call directly on its own thread. An asynchronous one hands it to
// the main thread. While it runs there, FSynchronizing tells PaintStop and StopDraw not to wait
// for this painter. The flag is also cleared when the call throws.
void TGIFPainter::DoSynchronize(const TThreadMethod& Method) {
    if (Leaving()) return;
    if (!IsAsync()) {
        Method();
        return;
    }
    Synchronize([this, &Method] {
        // The image may have let this painter go while the call waited for its turn.
        if (Leaving()) return;
        FSynchronizing = true;
        try {
            Method();
        } catch (...) {
            FSynchronizing = false;
            throw;
        }
        FSynchronizing = false;
    });
}

// Setting FImage to null under the lock unlinks the painter only once, even if this runs twice.
// The buffers are freed in every case.
void TGIFPainter::DoOnTerminate() {
    if (TGIFImage* image = FImage) {
        {
            TCriticalSectionLock lock(image->FPainterLock);
            if (FPainterRef != nullptr && *FPainterRef == this) *FPainterRef = nullptr;
            std::erase(image->FPainters, this);
            FImage = nullptr;
        }
        // No caller waits for an asynchronous painter: its failure goes to the image's owner.
        if (IsAsync() && FException) image->Warning(image, gsError, MessageOf(FException));
    }
    FBackupBuffer.reset();
    FFrameBuffer.reset();
    FBackground.reset();
}

void TGIFPainter::DoPaint(int32_t Index) {
    FImage.load()->Images().GetImage(Index)->Draw(*FCanvas, FRect, Has(goTransparent), Has(goTile));
    FFrameShown = true;
    ShowChange();
}

// Frames normally compose in the backup buffer and are then copied to the canvas, so the backup
// holds the picture that the next frame builds on.
void TGIFPainter::DoPaintFrame(int32_t Index) {
    if (Has(goValidateCanvas) && GetObjectType(FValidateDC) != OBJ_DC) {
        Terminate();
        return;
    }
    TGIFSubImage* frame = FImage.load()->Images().GetImage(Index);
    const TRect buffer{0, 0, FRect.Width(), FRect.Height()};
    TCanvas* target = FBackupBuffer->Canvas();
    TRect targetRect = buffer;
    if (FDisposal == dmPrevious) {
        if (FOldDisposal == dmBackground || FOldDisposal == dmPrevious) {
            // After a frame that restored its own area, this frame is composed in the frame buffer
            // on a copy of the backup, which itself stays unchanged.
            target = FFrameBuffer->Canvas();
            target->CopyRect(buffer, FBackupBuffer->Canvas(), buffer);
        } else {
            // Shown straight on the canvas: the backup keeps what the next frame starts from.
            target = FCanvas;
            targetRect = FRect;
        }
    }
    HDC dc = target->Handle();
    HPALETTE palette = frame->GetPalette();
    // A frame without a palette draws with the stock default palette; the one it replaced is
    // selected back after drawing.
    if (palette == nullptr) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    HPALETTE oldPalette = SelectPalette(dc, palette, false);
    RealizePalette(dc);
    // With goClearOnLoop, the first frame's area is cleared before that frame on every pass.
    if (Has(goClearOnLoop) && Index == 0) RestoreFrameArea(frame);
    frame->Draw(*target, targetRect, Has(goTransparent), Has(goTile));
    if (target != FCanvas)
        BitBlt(FCanvas->Handle(), FRect.Left, FRect.Top, buffer.Width(), buffer.Height(), dc, 0, 0,
               SRCCOPY);
    if (oldPalette != nullptr) SelectPalette(dc, oldPalette, false);
    // The area is restored in the backup after the frame was shown, so the next frame starts from
    // the cleared area.
    if (FDisposal == dmBackground) RestoreFrameArea(frame);
    FFrameShown = true;
    ShowChange();
}

// Restores from the saved background copy when drawing transparently, otherwise fills with the
// brush. When tiling, the frame's rectangle repeats every image width and height: an image 100
// wide with a frame at x = 10 on a target 250 wide restores at x = 10, 110 and 210.
void TGIFPainter::RestoreFrameArea(TGIFSubImage* Frame) {
    TCanvas* canvas = FBackupBuffer->Canvas();
    const bool fromBackground = Has(goTransparent) && FBackground != nullptr;
    const auto restore = [&](const TRect& Area) {
        if (fromBackground)
            canvas->CopyRect(Area, FBackground->Canvas(), Area);
        else
            canvas->FillRect(Area);
    };
    const TGIFImage* image = FImage;
    const int32_t stepX = image->Width();
    const int32_t stepY = image->Height();
    const bool covers = Frame->Width() >= stepX || Frame->Height() >= stepY;
    if (!Has(goTile) || (!Has(goTransparent) && covers) || stepX <= 0 || stepY <= 0) {
        restore(Frame->ScaleRect(TRect{0, 0, FRect.Width(), FRect.Height()}));
        return;
    }
    for (int32_t y = Frame->Top(); y < FRect.Height(); y += stepY)
        for (int32_t x = Frame->Left(); x < FRect.Width(); x += stepX)
            restore(TRect{x, y, x + Frame->Width(), y + Frame->Height()});
}

void TGIFPainter::ShowChange() {
    if (FNotifyImage) FImage.load()->Changed();
}

// ---- TGIFImage: drawing and painters -------------------------------------------------------

void TGIFImage::Draw(TCanvas& ACanvas, const TRect& Rect) {
    // FDrawing stops nested drawing of the same image, and TDone clears it on every way out,
    // exceptions included.
    if (FDrawing || Empty()) return;
    FDrawing = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FDrawing};
    const int32_t count = FImages->GetCount();
    if (count == 1 || (FDrawOptions & DrawOption(goAnimate)) == 0) {
        // A single frame, or an image drawn without animation, shows FForceFrame when it is in
        // range, otherwise frame 0.
        const int32_t index = FForceFrame >= 0 && FForceFrame < count ? FForceFrame : 0;
        FImages->GetImage(index)->Draw(ACanvas, Rect,
                                       (FDrawOptions & DrawOption(goTransparent)) != 0,
                                       (FDrawOptions & DrawOption(goTile)) != 0);
        return;
    }
    // While a painter keeps the cached bitmap, drawing only copies it, unless drawing is direct.
    if (FBitmap != nullptr && (FDrawOptions & DrawOption(goDirectDraw)) == 0) {
        DrawCachedBitmap(ACanvas, Rect);
        return;
    }
    StartDrawPainter(ACanvas, Rect);
}

// A painter already drawing this canvas and rectangle is kept. Otherwise the old one is stopped.
// Unless drawing is direct, the new painter draws into the image's bitmap, seeded with the
// destination's pixels, and this call waits for the first frame before copying the bitmap out.
void TGIFImage::StartDrawPainter(TCanvas& ACanvas, const TRect& Rect) {
    TCanvas* canvas = &ACanvas;
    TRect rect = Rect;
    const bool direct = (FDrawOptions & DrawOption(goDirectDraw)) != 0;
    {
        TCriticalSectionLock lock(FPainterLock);
        if (FDrawPainter != nullptr && FDrawPainter->Canvas() == &ACanvas &&
            FDrawPainter->Rect() == Rect)
            return;
    }
    StopDraw();
    if (!direct) {
        TBitmap* bitmap = NewBitmap();
        rect = TRect{0, 0, bitmap->Width(), bitmap->Height()};
        bitmap->Canvas()->CopyRect(rect, &ACanvas, Rect);
        canvas = bitmap->Canvas();
    }
    if (TGIFPainter* painter = InternalPaint(&FDrawPainter, *canvas, rect, FDrawOptions))
        painter->Start();
    if (direct) return;
    // A synchronous painter has already run and left, so the wait ends at once.
    WaitForPainters([this] { return FDrawPainter == nullptr || FDrawPainter->FrameShown(); });
    if (FBitmap != nullptr) DrawCachedBitmap(ACanvas, Rect);
}

void TGIFImage::DrawCachedBitmap(TCanvas& ACanvas, const TRect& Rect) {
    if ((FDrawOptions & DrawOption(goTile)) == 0) {
        ACanvas.StretchDraw(Rect, FBitmap.get());
        return;
    }
    const int32_t stepX = Width();
    const int32_t stepY = Height();
    if (stepX <= 0 || stepY <= 0) return;
    for (int32_t y = Rect.Top; y < Rect.Bottom; y += stepY)
        for (int32_t x = Rect.Left; x < Rect.Right; x += stepX)
            ACanvas.StretchDraw(TRect{x, y, x + stepX, y + stepY}, FBitmap.get());
}

// An empty image or rectangle makes no painter and clears *Painter. A single frame drops goAsync
// and goAnimate, so it is drawn once and synchronously. The handlers are copied now, so later
// changes to the image's handlers do not reach this painter. A synchronous painter runs to its end
// here and answers nullptr. An asynchronous one is answered without being started.
TGIFPainter* TGIFImage::InternalPaint(TGIFPainter** Painter, TCanvas& ACanvas, const TRect& Rect,
                                      TGIFDrawOptions Options) {
    if (Empty() || Rect.IsEmpty()) {
        if (Painter != nullptr) *Painter = nullptr;
        return nullptr;
    }
    if (FImages->GetCount() == 1) Options &= ~(DrawOption(goAsync) | DrawOption(goAnimate));
    auto painter = std::make_unique<TGIFPainter>(Painter, this, &ACanvas, Rect, Options);
    painter->OnPaintStart = OnPaintStart;
    painter->OnFramePaint = OnFramePaint;
    painter->OnFrameDone = OnFrameDone;
    painter->OnLoopPass = OnLoopPass;
    painter->OnPaintEnd = OnPaintEnd;
    {
        TCriticalSectionLock lock(FPainterLock);
        FPainters.push_back(painter.get());
    }
    // The thread frees an asynchronous painter when it ends.
    if (painter->IsAsync()) return painter.release();
    painter->Execute();
    const std::exception_ptr failure = painter->Failure();
    // Leaves the image and clears Painter; the image may be gone when a handler freed it.
    painter.reset();
    if (failure) std::rethrow_exception(failure);
    return nullptr;
}

TGIFPainter* TGIFImage::Paint(TCanvas& ACanvas, const TRect& Rect, TGIFDrawOptions Options) {
    TGIFPainter* painter = InternalPaint(nullptr, ACanvas, Rect, Options);
    if (painter != nullptr) painter->Start();
    return painter;
}

void TGIFImage::PaintStart() {
    TCriticalSectionLock lock(FPainterLock);
    for (TGIFPainter* painter : FPainters)
        painter->Start();
}

void TGIFImage::PaintResume() {
    TCriticalSectionLock lock(FPainterLock);
    for (TGIFPainter* painter : FPainters)
        painter->Resume();
}

void TGIFImage::PaintPause() {
    TCriticalSectionLock lock(FPainterLock);
    for (TGIFPainter* painter : FPainters)
        painter->Pause();
}

void TGIFImage::PaintRestart() {
    TCriticalSectionLock lock(FPainterLock);
    for (TGIFPainter* painter : FPainters)
        painter->Restart();
}

// Stops painters newest first, then waits until the only asynchronous painters still registered
// are inside a synchronized handler.
void TGIFImage::PaintStop() {
    {
        TCriticalSectionLock lock(FPainterLock);
        for (auto it = FPainters.rbegin(); it != FPainters.rend(); ++it)
            (*it)->Stop();
    }
    // A painter whose event handler is running the caller leaves right after it returns.
    WaitForPainters([this] {
        return std::none_of(FPainters.begin(), FPainters.end(), [](const TGIFPainter* p) {
            return p->IsAsync() && !p->FSynchronizing;
        });
    });
    FBitmap.reset();
}

// Stops only the drawing painter, then waits until it has unregistered or is running a handler;
// FBitmap is freed in every case.
void TGIFImage::StopDraw() {
    bool async = false;
    TGIFPainter* painter = nullptr;
    {
        TCriticalSectionLock lock(FPainterLock);
        painter = FDrawPainter;
        if (painter != nullptr) {
            async = painter->IsAsync();
            painter->Stop();
        }
    }
    if (async)
        WaitForPainters(
            [this, painter] { return FDrawPainter != painter || FDrawPainter->FSynchronizing; });
    FBitmap.reset();
}

int32_t TGIFImage::PainterCount() {
    TCriticalSectionLock lock(FPainterLock);
    return static_cast<int32_t>(FPainters.size());
}

// Painters still registered after stopping, such as those inside a handler, are cut loose: their
// slots are cleared and they no longer refer to the image.
void TGIFImage::ReleasePainters() {
    PaintStop();
    TCriticalSectionLock lock(FPainterLock);
    for (TGIFPainter* painter : FPainters) {
        if (painter->FPainterRef != nullptr && *painter->FPainterRef == painter)
            *painter->FPainterRef = nullptr;
        painter->FImage = nullptr;
    }
    FPainters.clear();
}

// The predicate is checked under the lock. On the main thread, pending synchronized calls are run
// so that painters waiting in Synchronize can finish and unregister. The loop has no time limit.
template <class Pred> void TGIFImage::WaitForPainters(Pred Done) {
    for (;;) {
        {
            TCriticalSectionLock lock(FPainterLock);
            if (Done()) return;
        }
        // Painters hand their drawing and their leaving to the UI thread.
        if (IsMainThread())
            CheckSynchronize(10);
        else
            std::this_thread::yield();
    }
}
