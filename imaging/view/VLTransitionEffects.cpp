// The transition engine: the start, the tick and the stop, and the frames of effects 1 to 30 and
// of pan/zoom, drawn on row pointers with weights in units of 1/1024.
#include "imaging/view/VLTransitionEffects.h"

#include "imaging/core/VLRender.h"
#include "imaging/view/VistrelView.h"
#include "platform/rtl/System.h"
#include "platform/rtl/WinApi.h"
#include "platform/ui/Timer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t FullStep = 1024;

using TRows = std::vector<uint8_t*>;

// Step / 1024 of N, truncated.
int32_t Part(int32_t Step, int32_t N) {
    return static_cast<int32_t>(int64_t{Step} * N >> 10);
}

// Step / 1024 of N, rounded with halves to even.
int32_t RoundedPart(int32_t Step, int32_t N) {
    return static_cast<int32_t>(Round(static_cast<double>(Step) * N / FullStep));
}

// Copies Source's pixels inside the box (X, Y, W, H), clipped to Width x Height, to the same
// place of Dest.
void CopyBox(const TRows& Dest, const TRows& Source, int32_t X, int32_t Y, int32_t W, int32_t H,
             int32_t Width, int32_t Height) {
    const int64_t x1 = std::max(X, 0), y1 = std::max(Y, 0);
    const int64_t x2 = std::min<int64_t>(int64_t{X} + W, Width);
    const int64_t y2 = std::min<int64_t>(int64_t{Y} + H, Height);
    if (x2 <= x1) return;
    const size_t bytes = static_cast<size_t>(x2 - x1) * 3;
    for (int64_t y = y1; y < y2; ++y)
        std::memcpy(Dest[y] + x1 * 3, Source[y] + x1 * 3, bytes);
}

void CopyAll(const TRows& Dest, const TRows& Source, int32_t Width, int32_t Height) {
    CopyBox(Dest, Source, 0, 0, Width, Height, Width, Height);
}

// Copies Source's pixels outside Box (inside the picture) to the same place of Dest.
void CopyAround(const TRows& Dest, const TRows& Source, const TRect& Box, int32_t Width,
                int32_t Height) {
    CopyBox(Dest, Source, 0, 0, Width, Box.Top, Width, Height);
    CopyBox(Dest, Source, 0, Box.Bottom, Width, Height - Box.Bottom, Width, Height);
    CopyBox(Dest, Source, 0, Box.Top, Box.Left, Box.Height(), Width, Height);
    CopyBox(Dest, Source, Box.Right, Box.Top, Width - Box.Right, Box.Height(), Width, Height);
}

// Dest's pixel (x, y) takes Source's pixel (x - DX, y - DY) where that one lies in the picture.
void CopyShifted(const TRows& Dest, const TRows& Source, int32_t DX, int32_t DY, int32_t Width,
                 int32_t Height) {
    const int32_t x1 = std::max(DX, 0), x2 = std::min(Width + DX, Width);
    const int32_t y1 = std::max(DY, 0), y2 = std::min(Height + DY, Height);
    if (x2 <= x1) return;
    const size_t bytes = static_cast<size_t>(x2 - x1) * 3;
    for (int32_t y = y1; y < y2; ++y)
        std::memcpy(Dest[y] + static_cast<size_t>(x1) * 3,
                    Source[y - DY] + static_cast<size_t>(x1 - DX) * 3, bytes);
}

// The red line of a wipe, one pixel wide, as the drawing layer draws it with pen colour 255.
void RedColumn(const TRows& Rows, int32_t X, int32_t Width, int32_t Height) {
    if (X < 0 || X >= Width) return;
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* p = Rows[y] + static_cast<size_t>(X) * 3;
        p[0] = 0, p[1] = 0, p[2] = 255;
    }
}

void RedRow(const TRows& Rows, int32_t Y, int32_t Width, int32_t Height) {
    if (Y < 0 || Y >= Height) return;
    for (int32_t x = 0; x < Width; ++x) {
        uint8_t* p = Rows[Y] + static_cast<size_t>(x) * 3;
        p[0] = 0, p[1] = 0, p[2] = 255;
    }
}

// Every byte (A x (1024 - WeightB) + B x WeightB) >> 10.
void Dissolve(const TRows& Dest, const TRows& A, const TRows& B, int32_t WeightB, int32_t Width,
              int32_t Height) {
    const uint32_t wb = static_cast<uint32_t>(WeightB), wa = FullStep - wb;
    const size_t bytes = static_cast<size_t>(Width) * 3;
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* __restrict a = A[y];
        const uint8_t* __restrict b = B[y];
        uint8_t* __restrict d = Dest[y];
        for (size_t i = 0; i < bytes; ++i)
            d[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb) >> 10);
    }
}

// Every pixel (Source x Weight + Colour x (1024 - Weight)) >> 10, per channel.
void FadeWith(const TRows& Dest, const TRows& Source, TColor Colour, int32_t Weight, int32_t Width,
              int32_t Height) {
    const uint32_t w = static_cast<uint32_t>(Weight), rest = FullStep - w;
    // Rows hold blue, green, red; a colour holds red in its lowest byte.
    const uint32_t base[3] = {(Colour >> 16 & 0xFF) * rest, (Colour >> 8 & 0xFF) * rest,
                              (Colour & 0xFF) * rest};
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* __restrict s = Source[y];
        uint8_t* __restrict d = Dest[y];
        for (int32_t x = 0; x < Width; ++x, s += 3, d += 3) {
            d[0] = static_cast<uint8_t>((s[0] * w + base[0]) >> 10);
            d[1] = static_cast<uint8_t>((s[1] * w + base[1]) >> 10);
            d[2] = static_cast<uint8_t>((s[2] * w + base[2]) >> 10);
        }
    }
}

// A frame made of two parts of two pictures laid one after the other: along each row (the first
// K pixels, then the rest) or down the picture (the first K rows, then the rest).
struct TTwoParts {
    const TRows* First;
    int32_t FirstOffset;
    const TRows* Second;
    int32_t SecondOffset;
};

void JoinColumns(const TRows& Dest, const TTwoParts& Parts, int32_t K, int32_t Width,
                 int32_t Height) {
    const size_t first = static_cast<size_t>(K) * 3, second = static_cast<size_t>(Width - K) * 3;
    for (int32_t y = 0; y < Height; ++y) {
        std::memcpy(Dest[y], (*Parts.First)[y] + static_cast<size_t>(Parts.FirstOffset) * 3, first);
        std::memcpy(Dest[y] + first,
                    (*Parts.Second)[y] + static_cast<size_t>(Parts.SecondOffset) * 3, second);
    }
}

void JoinRows(const TRows& Dest, const TTwoParts& Parts, int32_t K, int32_t Width, int32_t Height) {
    const size_t bytes = static_cast<size_t>(Width) * 3;
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* row = y < K ? (*Parts.First)[Parts.FirstOffset + y]
                                   : (*Parts.Second)[Parts.SecondOffset + y - K];
        std::memcpy(Dest[y], row, bytes);
    }
}

// SetEffectRandom for the length of one table frame.
struct TEffectRandomUse {
    explicit TEffectRandomUse(TEffectRandom& Random) { SetEffectRandom(&Random); }
    ~TEffectRandomUse() { SetEffectRandom(nullptr); }
    TEffectRandomUse(const TEffectRandomUse&) = delete;
    TEffectRandomUse& operator=(const TEffectRandomUse&) = delete;
};

} // namespace

int32_t TransitionStep(uint8_t Timing, uint32_t Elapsed, int32_t Duration) {
    if (Elapsed == 0) return 0;
    if (Duration <= 0) return FullStep;
    const double t = static_cast<double>(Elapsed) / Duration;
    double step = t * FullStep;
    if (Timing == 1) step = std::exp(t * 5 - 2.718) / 10 * FullStep;
    // The logarithm is negative during the first tenth of e / 10 of the duration: the clamp
    // below keeps those steps at 0.
    if (Timing == 2) step = (std::log(t * 10) + 2.718) / 5 * FullStep;
    return static_cast<int32_t>(std::clamp(std::trunc(step), 0.0, double{FullStep}));
}

TVLTransitionEffects::TVLTransitionEffects(TVLView* View)
    : FView(View), FVistrel(dynamic_cast<TVistrelView*>(View)),
      FFromBitmap(std::make_unique<TBitmap>()), FToBitmap(std::make_unique<TBitmap>()),
      FWorkBitmap(std::make_unique<TBitmap>()), FTimer(new TTimer(View)) {
    for (TBitmap* bitmap : {FFromBitmap.get(), FToBitmap.get(), FWorkBitmap.get()}) {
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(1, 1);
    }
    FTimer->SetEnabled(false);
    FTimer->SetInterval(1);
    FTimer->SetOnTimer([this](TObject* Sender) { Tick(Sender); });
}

TVLTransitionEffects::~TVLTransitionEffects() {
    delete FTimer;
}

uint32_t TVLTransitionEffects::Now() const {
    return FVistrel != nullptr && FVistrel->TickCount ? FVistrel->TickCount() : GetTickCount();
}

void TVLTransitionEffects::ComposeView(TBitmap& Dest) {
    Dest.SetSize(FWidth, FHeight);
    // An empty picture composes nothing; the background is there first.
    FVistrel->PaintBackgroundTo(Dest.Canvas());
    TVLBitmap frame;
    frame.EncapsulateTBitmap(&Dest, false);
    FVistrel->ComposeBackBuffer(frame, true, true, nullptr);
}

bool TVLTransitionEffects::CaptureFrom() {
    if (FRunning || FVistrel == nullptr) return false;
    const int32_t w = FVistrel->ClientAreaWidth(), h = FVistrel->ClientAreaHeight();
    if (w <= 0 || h <= 0) return false;
    if (!FCaptured) FView->LockPaint();
    FCaptured = true;
    FWidth = w;
    FHeight = h;
    ComposeView(*FFromBitmap);
    return true;
}

bool TVLTransitionEffects::Start(TVLTransitionType Effect, int32_t Duration, uint8_t Timing) {
    if (!FCaptured) return false;
    FCaptured = false;
    if (Effect == vlttNone || Effect > vlttPanZoom || Duration <= 0 || Timing > 2 ||
        (Effect == vlttPanZoom && FPanZoomSource == nullptr) ||
        FVistrel->ClientAreaWidth() != FWidth || FVistrel->ClientAreaHeight() != FHeight) {
        FFromBitmap->SetSize(1, 1);
        FWidth = FHeight = 1;
        FView->UnlockPaint();
        return false;
    }
    ComposeView(*FToBitmap);
    FWorkBitmap->SetSize(FWidth, FHeight);
    FillRows();
    // Frames drawn for any step, the first one included, start from the start picture.
    CopyAll(FWorkRows, FFromRows, FWidth, FHeight);
    FEffect = Effect;
    FDuration = Duration;
    FTiming = Timing;
    FStep = 0;
    FPreviousCount = 0;
    FStartTick = Now();
    FRunning = true;
    FTimer->SetEnabled(true);
    return true;
}

void TVLTransitionEffects::FillRows() {
    // The device contexts exist before the rows are taken: the canvases draw on the same pixels.
    for (TBitmap* bitmap : {FFromBitmap.get(), FToBitmap.get(), FWorkBitmap.get()})
        bitmap->Canvas()->Handle();
    const auto rows = [this](TBitmap& Bitmap, TRows& Rows) {
        Rows.resize(static_cast<size_t>(FHeight));
        for (int32_t y = 0; y < FHeight; ++y)
            Rows[y] = static_cast<uint8_t*>(Bitmap.ScanLine(y));
    };
    rows(*FFromBitmap, FFromRows);
    rows(*FToBitmap, FToRows);
    rows(*FWorkBitmap, FWorkRows);
}

void TVLTransitionEffects::SetPanZoom(TVLBitmap* Source, const TRect& From, const TRect& To) {
    FPanZoomSource = Source;
    FPanZoomFrom = From;
    FPanZoomTo = To;
}

void TVLTransitionEffects::Stop() {
    if (!FRunning || FEffect == vlttNone) return;
    FTimer->SetEnabled(false);
    FRunning = false;
    FFromRows.clear();
    FToRows.clear();
    FWorkRows.clear();
    for (TBitmap* bitmap : {FFromBitmap.get(), FToBitmap.get(), FWorkBitmap.get()})
        bitmap->SetSize(1, 1);
    FWidth = FHeight = 1;
    FView->UnlockPaintNoRefresh();
    if (ShowTargetAtEnd) FView->Update();
    if (OnTransitionStop) OnTransitionStop(FView);
}

void TVLTransitionEffects::ShowStep(int32_t Step) {
    if (OnTransitionStep) OnTransitionStep(FView, Step);
    // The handler may have stopped the transition.
    if (!FRunning) return;
    DrawFrame(Step);
    PaintFrame();
}

void TVLTransitionEffects::Tick(TObject*) {
    if (!FRunning) return;
    ShowStep(FStep);
    if (!FRunning) return;
    const uint32_t elapsed = Now() - FStartTick;
    if (elapsed >= static_cast<uint32_t>(FDuration)) {
        // Timings 0 and 1 reach the last step only after the duration: it is drawn before the
        // stop, so that a wipe leaves none of the old picture.
        if (FStep < FullStep) {
            FStep = FullStep;
            ShowStep(FStep);
            if (!FRunning) return;
        }
        if (ShowTargetAtEnd && FEffect != vlttPanZoom)
            BitBlt(FView->Canvas()->Handle(), 0, 0, FWidth, FHeight, FToBitmap->Canvas()->Handle(),
                   0, 0, SRCCOPY);
        Stop();
        return;
    }
    FStep = TransitionStep(FTiming, elapsed, FDuration);
}

void TVLTransitionEffects::PaintFrame() {
    BitBlt(FView->Canvas()->Handle(), 0, 0, FWidth, FHeight, FWorkBitmap->Canvas()->Handle(), 0, 0,
           SRCCOPY);
}

void TVLTransitionEffects::DrawFrame(int32_t Step) {
    if (!FRunning) return;
    Step = std::clamp(Step, 0, FullStep);
    // The last step shows the end picture whole, whatever the effect's rule leaves: the fade out
    // its background, the wipes with a line the line on the first column or row, the random
    // effects some of the start picture's points or blocks, the circular wipe to the centre some
    // corner pixels on a small picture.
    if (Step == FullStep && FEffect != vlttPanZoom) {
        CopyAll(FWorkRows, FToRows, FWidth, FHeight);
        return;
    }
    if (FEffect <= vlttCenterZoom2 || FEffect == vlttPanZoom)
        DrawOwnEffect(Step);
    else
        DrawTableEffect(FEffect, Step);
}

void TVLTransitionEffects::DrawTableEffect(TVLTransitionType Effect, int32_t Step) {
    if (!FRunning) return;
    if (Step == 0) {
        CopyAll(FWorkRows, FFromRows, FWidth, FHeight);
        return;
    }
    if (Effect < 1 || Effect > std::size(Effects)) return;
    const TEffectProc proc = Effects[Effect - 1].Proc;
    if (proc == nullptr) return;
    TCanvas* canvas = FWorkBitmap->Canvas();
    SetStretchBltMode(canvas->Handle(), HALFTONE);
    const TEffectRandomUse random(FRandom);
    proc(canvas, FFromBitmap.get(), FToBitmap.get(), Rect(0, 0, FWidth, FHeight), 1,
         static_cast<int32_t>(Round(Step / 1024.0 * 100)));
}

void TVLTransitionEffects::DrawOwnEffect(int32_t Step) {
    const int32_t w = FWidth, h = FHeight;
    switch (FEffect) {
    case vlttCrossDissolve:
        Dissolve(FWorkRows, FFromRows, FToRows, Step, w, h);
        break;
    case vlttFadeOut:
        FadeWith(FWorkRows, FFromRows, ColorToRGB(FView->Background()), FullStep - Step, w, h);
        break;
    case vlttFadeIn:
        FadeWith(FWorkRows, FToRows, ColorToRGB(FView->Background()), Step, w, h);
        break;
    case vlttFadeOutIn:
        // Out at twice the speed over the first half, in over the second.
        if (Step < 512)
            FadeWith(FWorkRows, FFromRows, ColorToRGB(FView->Background()), FullStep - 2 * Step, w,
                     h);
        else
            FadeWith(FWorkRows, FToRows, ColorToRGB(FView->Background()), 2 * Step - FullStep, w,
                     h);
        break;
    case vlttMoveLeftRight1:
    case vlttMoveLeftRight2:
    case vlttMoveRightLeft1:
    case vlttMoveRightLeft2:
    case vlttMoveUpDown1:
    case vlttMoveUpDown2:
    case vlttMoveDownUp1:
    case vlttMoveDownUp2:
        DrawRowMove(Step);
        break;
    case vlttRandomPoints:
        DrawRandomPoints(Step);
        break;
    case vlttRandomBoxes:
        DrawRandomBoxes(Step);
        break;
    case vlttPanZoom:
        DrawPanZoom(Step);
        break;
    default:
        if (FEffect >= vlttLeftRight1 && FEffect <= vlttDownUp2) DrawWipe(Step);
        if (FEffect >= vlttFromUpLeft && FEffect <= vlttFromBottomRight) DrawSlide(Step);
        if (FEffect >= vlttCenter1 && FEffect <= vlttCenterZoom2) DrawCentre(Step);
        break;
    }
}

void TVLTransitionEffects::DrawWipe(int32_t Step) {
    const int32_t w = FWidth, h = FHeight, rest = FullStep - Step;
    if (Step == 0) CopyAll(FWorkRows, FFromRows, w, h);
    const bool line = (FEffect - vlttLeftRight1) % 2 == 1;
    switch (FEffect) {
    case vlttLeftRight1:
    case vlttLeftRight2: {
        const int32_t x = Part(Step, w);
        CopyBox(FWorkRows, FToRows, 0, 0, x, h, w, h);
        if (line) RedColumn(FWorkRows, x, w, h);
        break;
    }
    case vlttRightLeft1:
    case vlttRightLeft2: {
        // The two rounded parts may add up to one column more than the width: the copy clips.
        const int32_t x = RoundedPart(rest, w);
        CopyBox(FWorkRows, FToRows, x, 0, RoundedPart(Step, w), h, w, h);
        if (line) RedColumn(FWorkRows, x, w, h);
        break;
    }
    case vlttUpDown1:
    case vlttUpDown2: {
        const int32_t y = RoundedPart(Step, h);
        CopyBox(FWorkRows, FToRows, 0, 0, w, y, w, h);
        if (line) RedRow(FWorkRows, y, w, h);
        break;
    }
    default: {
        const int32_t y = RoundedPart(rest, h);
        CopyBox(FWorkRows, FToRows, 0, y, w, RoundedPart(Step, h), w, h);
        if (line) RedRow(FWorkRows, y, w, h);
        break;
    }
    }
}

void TVLTransitionEffects::DrawSlide(int32_t Step) {
    const int32_t w = FWidth, h = FHeight, rest = FullStep - Step;
    if (Step == 0) CopyAll(FWorkRows, FFromRows, w, h);
    const int32_t dx = Part(rest, w), dy = Part(rest, h);
    const bool right = FEffect == vlttFromUpRight || FEffect == vlttFromBottomRight;
    const bool bottom = FEffect == vlttFromBottomLeft || FEffect == vlttFromBottomRight;
    CopyShifted(FWorkRows, FToRows, right ? dx : -dx, bottom ? dy : -dy, w, h);
}

void TVLTransitionEffects::DrawRowMove(int32_t Step) {
    const int32_t w = FWidth, h = FHeight, rest = FullStep - Step;
    const TRows* to = &FToRows;
    const TRows* from = &FFromRows;
    switch (FEffect) {
    case vlttMoveLeftRight1: {
        const int32_t k = Part(Step, w);
        JoinColumns(FWorkRows, {to, w - k, from, 0}, k, w, h);
        break;
    }
    case vlttMoveLeftRight2:
        JoinColumns(FWorkRows, {to, 0, from, 0}, Part(Step, w), w, h);
        break;
    case vlttMoveRightLeft1: {
        const int32_t k = Part(rest, w);
        JoinColumns(FWorkRows, {from, w - k, to, 0}, k, w, h);
        break;
    }
    case vlttMoveRightLeft2:
        JoinColumns(FWorkRows, {from, 0, to, 0}, Part(rest, w), w, h);
        break;
    case vlttMoveUpDown1: {
        const int32_t k = Part(Step, h);
        JoinRows(FWorkRows, {to, h - k, from, 0}, k, w, h);
        break;
    }
    case vlttMoveUpDown2:
        JoinRows(FWorkRows, {to, 0, from, 0}, Part(Step, h), w, h);
        break;
    case vlttMoveDownUp1: {
        const int32_t k = Part(rest, h);
        JoinRows(FWorkRows, {from, h - k, to, 0}, k, w, h);
        break;
    }
    default: {
        const int32_t k = Part(rest, h);
        JoinRows(FWorkRows, {from, h - k, to, k}, k, w, h);
        break;
    }
    }
}

void TVLTransitionEffects::DrawRandomPoints(int32_t Step) {
    const int32_t w = FWidth, h = FHeight;
    if (Step == 0) {
        CopyAll(FWorkRows, FFromRows, w, h);
        FPreviousCount = 0;
        return;
    }
    // Only the points that are new since the previous frame are drawn.
    const auto n =
        static_cast<int32_t>(Round(Step * static_cast<double>(w) * (Step / 180.0) / FullStep));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = FPreviousCount; i < n; ++i) {
            const size_t x = static_cast<size_t>(FRandom.Random(w)) * 3;
            std::memcpy(FWorkRows[y] + x, FToRows[y] + x, 3);
        }
    FPreviousCount = std::max(FPreviousCount, n);
}

void TVLTransitionEffects::DrawRandomBoxes(int32_t Step) {
    const int32_t w = FWidth, h = FHeight;
    if (Step == 0) {
        CopyAll(FWorkRows, FFromRows, w, h);
        FPreviousCount = 0;
        return;
    }
    const auto blocks = static_cast<double>(int64_t{w} * h / 64);
    const auto n = static_cast<int32_t>(Round(Step * blocks * (Step / 180.0) / FullStep));
    for (int32_t i = FPreviousCount; i < n; ++i) {
        const int32_t x = FRandom.Random(w) & ~7;
        const int32_t y = FRandom.Random(h) & ~7;
        CopyBox(FWorkRows, FToRows, x, y, 8, 8, w, h);
    }
    FPreviousCount = std::max(FPreviousCount, n);
}

void TVLTransitionEffects::DrawCentre(int32_t Step) {
    const int32_t w = FWidth, h = FHeight;
    // 27 and 29 grow a centred box with the step, 28 and 30 shrink one.
    const bool grows = FEffect == vlttCenter1 || FEffect == vlttCenterZoom1;
    const int32_t t = grows ? Step : FullStep - Step;
    const TRect box =
        Bounds(w / 2 - Part(t, w / 2), h / 2 - Part(t, h / 2), Part(t, w), Part(t, h));
    if (grows && Step == 0) CopyAll(FWorkRows, FFromRows, w, h);
    // A shrinking box is drawn whole: the new picture is needed only around it.
    if (!grows) CopyAround(FWorkRows, FToRows, box, w, h);
    if (FEffect == vlttCenter1)
        CopyBox(FWorkRows, FToRows, box.Left, box.Top, box.Width(), box.Height(), w, h);
    else if (FEffect == vlttCenter2)
        CopyBox(FWorkRows, FFromRows, box.Left, box.Top, box.Width(), box.Height(), w, h);
    else
        StretchInto(grows ? *FToBitmap : *FFromBitmap, box);
}

void TVLTransitionEffects::StretchInto(TBitmap& Source, const TRect& Box) {
    const HDC dc = FWorkBitmap->Canvas()->Handle();
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, Box.Left, Box.Top, Box.Width(), Box.Height(), Source.Canvas()->Handle(), 0, 0,
               FWidth, FHeight, SRCCOPY);
}

void TVLTransitionEffects::ClearToBackground() {
    TCanvas* canvas = FWorkBitmap->Canvas();
    if (FVistrel != nullptr) {
        FVistrel->PaintBackgroundTo(canvas);
        return;
    }
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(FView->Background());
    canvas->FillRect(Rect(0, 0, FWidth, FHeight));
}

void TVLTransitionEffects::DrawPanZoom(int32_t Step) {
    const auto at = [Step](int32_t From, int32_t To) {
        return Trunc(From -
                     static_cast<double>(Step) * (static_cast<double>(From) - To) / FullStep);
    };
    int64_t x1 = at(FPanZoomFrom.Left, FPanZoomTo.Left), y1 = at(FPanZoomFrom.Top, FPanZoomTo.Top);
    int64_t x2 = at(FPanZoomFrom.Right, FPanZoomTo.Right);
    int64_t y2 = at(FPanZoomFrom.Bottom, FPanZoomTo.Bottom);
    // Both edges are clipped to the source; what is left of a rectangle outside it is nothing.
    const int32_t sourceWidth = FPanZoomSource->GetWidth();
    const int32_t sourceHeight = FPanZoomSource->GetHeight();
    const bool clipped = x1 < 0 || y1 < 0 || x2 > sourceWidth || y2 > sourceHeight;
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, sourceWidth);
    y2 = std::min<int64_t>(y2, sourceHeight);
    const int64_t sw = x2 - x1, sh = y2 - y1;
    if (sw <= 0 || sh <= 0) {
        ClearToBackground();
        return;
    }
    TRect dest = Rect(0, 0, FWidth, FHeight);
    if (clipped) {
        // The largest box of the rectangle's proportions, centred and letter-boxed.
        const double scale = static_cast<double>(sw) / FWidth > static_cast<double>(sh) / FHeight
                                 ? static_cast<double>(FWidth) / sw
                                 : static_cast<double>(FHeight) / sh;
        const auto dw = static_cast<int32_t>(Round(sw * scale));
        const auto dh = static_cast<int32_t>(Round(sh * scale));
        dest = Bounds(static_cast<int32_t>(Trunc(FWidth / 2.0 - dw / 2.0)),
                      static_cast<int32_t>(Trunc(FHeight / 2.0 - dh / 2.0)), dw, dh);
        ClearToBackground();
    }
    TVLRenderTables tables;
    FPanZoomSource->RenderRectToTBitmapEx(
        *FWorkBitmap, tables, nullptr, dest.Left, dest.Top, dest.Width(), dest.Height(),
        static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(sw),
        static_cast<int32_t>(sh), false, false, 255, rfNone, true, vlroCopy);
}
