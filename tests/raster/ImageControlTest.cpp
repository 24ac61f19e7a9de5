// The image control: paint stages, bitmap placement and the coordinate transform, the repaint
// modes' bitmap notices, painting into another bitmap, mouse routing, and optimised repaints
// checked pixel for pixel against full ones.
#include "RasterTesting.h"

#include "raster/RasterImage.h"
#include "raster/RasterLayers.h"

#include "platform/gfx/Gdi.h"
#include "platform/rtl/RtlErrors.h"
#include "platform/ui/Forms.h"
#include "platform/ui/WinUser.h"

#include <random>
#include <string>

using namespace raster;

namespace {

// Opens the protected state up to the tests.
class TProbeImage : public TImage32 {
public:
    using TCustomImage32::CacheValid;
    using TCustomImage32::MouseDown;
    using TCustomImage32::MouseMove;
    using TCustomImage32::MouseUp;
    using TCustomPaintBox32::RepaintOptimizer;
    using TImage32::TImage32;
};

// Remembers the areas it is told of and otherwise never asks for a partial repaint.
class TRecordingOptimizer : public TCustomRepaintOptimizer {
public:
    using TCustomRepaintOptimizer::TCustomRepaintOptimizer;
    // Leaves the layer collections it was registered with when the recorder is destroyed.
    ~TRecordingOptimizer() override { UnregisterLayerCollections(); }
    void LayerCollectionNotifyHandler(TLayerCollection*, TLayerListNotification, TCustomLayer*,
                                      int32_t) override {}
    void Reset() override {}
    bool UpdatesAvailable() override { return false; }
    void PerformOptimization() override {}
    // Keeps every reported area in arrival order; TiledAreaChangesRepeatPerTile reads them back as
    // three tile columns per row, so the order matters as much as the rectangles.
    void AreaUpdateHandler(TObject*, const TRect& Area, uint32_t) override {
        Areas.push_back(Area);
    }
    void LayerUpdateHandler(TObject*, TCustomLayer*) override {}
    void BufferResizedHandler(int32_t, int32_t) override {}
    std::vector<TRect> Areas;
};

// A layer that counts its GDI overlay paints.
class TOverlayLayer : public TCustomLayer {
public:
    explicit TOverlayLayer(TLayerCollection* Collection) : TCustomLayer(Collection) {
        // Both flags are set; ClearAndFrameStages expects PaintGDI to run after the buffer is
        // copied to the window.
        SetLayerOptions(loVisible | loGDIOverlay);
    }
    // Only counts and draws nothing, so the window's pixels are the same with or without the
    // overlay.
    void PaintGDI(TCanvas&) override { ++Paints; }
    int Paints = 0;
};

// Smooth gradients with a little noise, opaque.
void FillPhoto(TBitmap32& Bitmap, int32_t W, int32_t H, uint32_t Seed) {
    Bitmap.SetSize(W, H);
    // A fixed seed gives the same photo on every run, so a failing pixel can be found again.
    std::mt19937 rng(Seed);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            // Noise from 0 to 15, added to green and blue only.
            const auto noise = static_cast<int32_t>(rng() % 16);
            // Red runs from 0 to just under 255 across the width (x = 599 of 600 gives 254). Green
            // stays below 215, so its mask never bites. Blue wraps once (x + y) / 3 + noise passes
            // 255: 266 becomes 10.
            Bitmap.SetPixel(x, y,
                            Color32(static_cast<uint8_t>(x * 255 / W),
                                    static_cast<uint8_t>((y * 200 / H + noise) & 0xFF),
                                    static_cast<uint8_t>(((x + y) / 3 + noise) & 0xFF)));
        }
}

// A gradient whose alpha runs from transparent at the left to opaque at the right.
void FillTranslucent(TBitmap32& Bitmap, int32_t W, int32_t H, TColor32 Tint) {
    Bitmap.SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            Bitmap.SetPixel(x, y, SetAlpha(Tint ^ static_cast<TColor32>(y * 3), x * 255 / W));
    // Set here so that a layer's own bitmap filled in place blends with no further setup, as in
    // ImagePaintTo.
    Bitmap.SetDrawMode(dmBlend);
}

// Reads what a control's window shows, RGB only, into a bitmap and a list kept from one read to
// the next: the repaint tests read two windows at each of their 800 steps, and a fresh bitmap and
// list of 640 x 480 pixels for each read, zeroed and faulted in page by page, cost most of their
// time in the test build.
class TSurfaceReader {
public:
    const std::vector<TColor32>& Read(TCustomImage32& Image) {
        // Resized to the control on each read. The bitmap object itself is kept between reads.
        FCopy.SetSize(Image.Width(), Image.Height());
        HDC dc = GetDC(Image.Handle());
        // Copies the client area from the window's device context at the origin, at the control's
        // size.
        BitBlt(FCopy.Handle(), 0, 0, Image.Width(), Image.Height(), dc, 0, 0, SRCCOPY);
        ReleaseDC(Image.Handle(), dc);
        const size_t count = static_cast<size_t>(FCopy.Width()) * FCopy.Height();
        FPixels.resize(count);
        const TColor32* from = FCopy.Bits();
        TColor32* to = FPixels.data();
        // The alpha byte is not part of what the window shows, so it is masked out and only RGB is
        // compared.
        for (size_t i = 0; i < count; ++i)
            to[i] = from[i] & 0x00FFFFFF;
        // The reference points into this reader's own vector and stays valid only until the next
        // Read on the same reader.
        return FPixels;
    }

private:
    TBitmap32 FCopy;
    std::vector<TColor32> FPixels;
};

// What the control's window shows, RGB only.
std::vector<TColor32> Surface(TCustomImage32& Image) {
    // The returned vector is copied out of the temporary reader before that reader is destroyed at
    // the end of the statement.
    return TSurfaceReader().Read(Image);
}

// The first differing pixel as text, empty when the surfaces agree.
std::string FirstDifference(const std::vector<TColor32>& A, const std::vector<TColor32>& B,
                            int32_t Width) {
    // A size mismatch is reported before any pixels are compared.
    if (A.size() != B.size()) return "sizes differ";
    // The whole-vector comparison handles the common equal case before the per-pixel search.
    if (A == B) return {};
    for (size_t i = 0; i < A.size(); ++i)
        if (A[i] != B[i])
            return "at (" + std::to_string(i % Width) + ", " + std::to_string(i / Width) + ")";
    return {};
}

void Repaint(TCustomImage32& Image) {
    // Pending messages are dispatched first, so invalidations posted by the edits are in place
    // before Update forces the paint.
    Application->ProcessMessages();
    Image.Update();
}

class ImageControl : public RasterTest {};

TEST_F(ImageControl, PaintStageList) {
    TPaintStages stages;
    // A stage added to an empty list starts with Stage 0.
    EXPECT_EQ(stages.Add().Stage, 0u);
    stages[0].Stage = psDrawBitmap;
    // A negative index inserts at the front. The earlier item moves to index 1, and the new item
    // has DesignTime false, RunTime true and Parameter 0.
    const TPaintStageItem& fresh = stages.Insert(-3);
    EXPECT_FALSE(fresh.DesignTime);
    EXPECT_TRUE(fresh.RunTime);
    EXPECT_EQ(fresh.Parameter, 0u);
    EXPECT_EQ(stages[1].Stage, psDrawBitmap);
    // An index past the end appends: Count() + 5 = 7 lands at index 2.
    stages.Insert(stages.Count() + 5).Stage = psCustom;
    ASSERT_EQ(stages.Count(), 3);
    EXPECT_EQ(stages[2].Stage, psCustom);
    // Removes the item inserted at the front, so psDrawBitmap is first again.
    stages.Delete(0);
    EXPECT_EQ(stages[0].Stage, psDrawBitmap);
    // With two items, only 0 and 1 are valid; -1, 2 and 100 must all fail with the same message
    // and leave the list alone.
    for (const int32_t bad : {-1, 2, 100}) {
        SCOPED_TRACE(bad);
        // The inner catch checks the message and rethrows, so EXPECT_THROW still sees an
        // EListError.
        EXPECT_THROW(
            {
                try {
                    stages.Delete(bad);
                } catch (const EListError& e) {
                    EXPECT_EQ(e.Message(), u"Invalid stage index");
                    throw;
                }
            },
            EListError);
        EXPECT_THROW(stages.GetItem(bad), EListError);
    }
    EXPECT_EQ(stages.Count(), 2);

    // A fresh image has five default stages in this order. All are design-time, and run time holds
    // for the even positions only: clearing the background, drawing the bitmap and drawing the
    // layers.
    TImage32 image(nullptr);
    const uint32_t kinds[] = {psClearBackgnd, psControlFrame, psDrawBitmap, psBitmapFrame,
                              psDrawLayers};
    ASSERT_EQ(image.PaintStages().Count(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        const TPaintStageItem& item = image.PaintStages()[i];
        EXPECT_EQ(item.Stage, kinds[i]);
        EXPECT_TRUE(item.DesignTime);
        EXPECT_EQ(item.RunTime, i % 2 == 0);
    }
    // The layer stage carries loVisible as its parameter.
    EXPECT_EQ(image.PaintStages()[4].Parameter, loVisible);
    int inits = 0;
    image.OnInitStages = [&](TObject*) { ++inits; };
    // Loaded fires OnInitStages exactly once.
    image.Loaded();
    EXPECT_EQ(inits, 1);
}

TEST_F(ImageControl, BitmapPlacement) {
    // For centring, a 100 × 50 bitmap in 400 × 400 starts at (400 - 100) / 2 = 150 and (400 - 50)
    // / 2 = 175. For 101 × 51, 299 / 2 gives 149, so the spare pixel goes right: 149 to 250. With
    // baCustom, the offsets 10.5 and 7.5 land on 10 and 8.
    const struct {
        TScaleMode Mode;
        TBitmapAlign Align;
        int32_t BitmapW, BitmapH;
        float ScaleX, ScaleY;
        TRect Expected;
    } cases[] = {
        {smNormal, baTopLeft, 100, 50, 1, 1, {0, 0, 100, 50}},
        {smNormal, baCenter, 100, 50, 1, 1, {150, 175, 250, 225}},
        {smNormal, baCenter, 101, 51, 1, 1, {149, 174, 250, 225}},
        {smNormal, baTile, 100, 50, 1, 1, {0, 0, 100, 50}},
        {smNormal, baCustom, 100, 50, 1, 1, {10, 8, 110, 58}},
        {smStretch, baCenter, 100, 50, 1, 1, {0, 0, 400, 400}},
        {smScale, baTopLeft, 100, 50, 2.5f, 0.25f, {0, 0, 250, 12}},
        {smScale, baCenter, 100, 50, 5, 5, {-50, 75, 450, 325}},
        {smResize, baCenter, 100, 50, 1, 1, {0, 100, 400, 300}},
        {smResize, baTopLeft, 50, 100, 1, 1, {0, 0, 200, 400}},
        {smResize, baTopLeft, 800, 800, 1, 1, {0, 0, 400, 400}},
        {smOptimal, baTopLeft, 100, 50, 1, 1, {0, 0, 100, 50}},
        {smOptimal, baTopLeft, 400, 400, 1, 1, {0, 0, 400, 400}},
        {smOptimal, baTopLeft, 401, 50, 1, 1, {0, 0, 400, 50}},
        {smOptimalScaled, baTopLeft, 100, 50, 2, 2, {0, 0, 200, 100}},
        {smOptimalScaled, baCenter, 100, 50, 5, 5, {0, 100, 400, 300}},
        {smNormal, baCenter, 0, 0, 1, 1, {0, 0, 0, 0}},
    };
    // In smScale, 100 × 50 at 2.5 × 0.25 gives 250 × 12, and at 5 gives 500 × 250 centred at -50,
    // 75. smResize fits while keeping the aspect: 100 × 50 becomes 400 × 200 at top 100. smOptimal
    // only shrinks, so 401 × 50 becomes 400 × 50. smOptimalScaled falls back to fitting when scale
    // 5 would overflow. An empty bitmap gives an empty rectangle.
    TImage32 image(nullptr);
    image.SetBounds(0, 0, 400, 400);
    image.SetOffsetHorz(10.5f); // halves round to even
    image.SetOffsetVert(7.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Mode) + " " + std::to_string(c.Align) + " " +
                     std::to_string(c.BitmapW));
        image.Bitmap().SetSize(c.BitmapW, c.BitmapH);
        image.SetScaleMode(c.Mode);
        image.SetBitmapAlign(c.Align);
        image.SetScaleX(c.ScaleX);
        image.SetScaleY(c.ScaleY);
        // The rectangle and the size must agree in every case, not just in the scaled ones.
        const TRect r = image.GetBitmapRect();
        EXPECT_EQ(r, c.Expected);
        const TSize size = image.GetBitmapSize();
        EXPECT_EQ(size.cx, c.Expected.Right - c.Expected.Left);
        EXPECT_EQ(size.cy, c.Expected.Bottom - c.Expected.Top);
    }
    // A control without area shows nothing of its bitmap.
    image.Bitmap().SetSize(10, 10);
    // Zero width alone is enough; the height of 40 does not matter.
    image.SetBounds(0, 0, 0, 40);
    EXPECT_EQ(image.GetBitmapSize(), (TSize{0, 0}));
}

TEST_F(ImageControl, ScaleAndConversions) {
    TProbeImage image(nullptr);
    // A scale of 0 is raised to 0.001 on both axes, and a negative ScaleY is raised the same way.
    image.SetScale(0);
    EXPECT_FLOAT_EQ(image.Scale(), 0.001f);
    EXPECT_FLOAT_EQ(image.ScaleY(), 0.001f);
    image.SetScaleY(-4);
    EXPECT_FLOAT_EQ(image.ScaleY(), 0.001f);
    image.SetScale(1);

    // An empty bitmap maps through the identity.
    EXPECT_EQ(image.BitmapToControl({5, 7}), (TPoint{5, 7}));
    EXPECT_EQ(image.ControlToBitmap({5, 7}), (TPoint{5, 7}));

    image.SetBounds(0, 0, 300, 200);
    // With a 40000-pixel width, positions past 32767 check that the mapping keeps full 32-bit
    // values.
    image.Bitmap().SetSize(40000, 20);
    const struct {
        TScaleMode Mode;
        float Scale;
        TPoint Bitmap, Control;
    } cases[] = {
        {smNormal, 1, {39999, 19}, {39999, 19}},
        {smNormal, 1, {32768, 3}, {32768, 3}},
        {smScale, 2, {39999, 19}, {79998, 38}},
        {smScale, 0.5f, {39998, 18}, {19999, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scale);
        image.SetScaleMode(c.Mode);
        image.SetScale(c.Scale);
        EXPECT_EQ(image.BitmapToControl(c.Bitmap), c.Control);
        EXPECT_EQ(image.ControlToBitmap(c.Control), c.Bitmap);
        // The conversions leave the placement cache valid.
        EXPECT_TRUE(image.CacheValid());
    }
    // The layers see the same placement.
    image.SetBitmapAlign(baCenter);
    // Centred at scale 2, the 40000 × 20 bitmap becomes 80000 × 40. The layers' shift is (300 -
    // 80000) / 2 = -39850 and (200 - 40) / 2 = 80, and their scale is 2.
    image.SetScale(2);
    float sx = 0, sy = 0, dx = 0, dy = 0;
    image.Layers().GetViewportScale(sx, sy);
    image.Layers().GetViewportShift(dx, dy);
    EXPECT_FLOAT_EQ(sx, 2);
    EXPECT_FLOAT_EQ(sy, 2);
    EXPECT_FLOAT_EQ(dx, (300 - 80000) / 2);
    EXPECT_FLOAT_EQ(dy, (200 - 40) / 2);
    // Far outside the 32-bit range the answer saturates.
    image.SetScale(1000);
    // INT32_MAX × 1000 overflows, and the result is clamped to INT32_MAX.
    EXPECT_EQ(image.BitmapToControl({INT32_MAX, 0}).X, INT32_MAX);
}

TEST_F(ImageControl, RepaintModeWiring) {
    TProbeImage image(nullptr);
    const struct {
        TRepaintMode Mode;
        bool BitmapChange, BitmapArea, BufferArea, Optimizer;
    } cases[] = {{rmOptimizer, false, true, false, true},
                 {rmDirect, false, true, true, false},
                 {rmFull, true, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        image.SetRepaintMode(c.Mode);
        // Whether each handler is assigned is read through its bool conversion.
        EXPECT_EQ(static_cast<bool>(image.Bitmap().OnChange), c.BitmapChange);
        EXPECT_EQ(static_cast<bool>(image.Bitmap().OnAreaChanged), c.BitmapArea);
        EXPECT_EQ(static_cast<bool>(image.Buffer().OnAreaChanged), c.BufferArea);
        EXPECT_EQ(image.RepaintOptimizer().GetEnabled(), c.Optimizer);
    }
}

TEST_F(ImageControl, UpdatesAndChanges) {
    TImage32 image(nullptr);
    int changes = 0;
    image.OnChange = [&](TObject*) { ++changes; };
    image.BeginUpdate();
    image.SetBitmapAlign(baCenter);
    image.Bitmap().SetSize(4, 4);
    // Inside BeginUpdate, neither the align nor the resize fires OnChange.
    EXPECT_EQ(changes, 0);
    image.EndUpdate();
    image.SetBitmapAlign(baTile);
    image.Bitmap().Clear(0xFF102030);
    // These are two changes: one for the align and one for the clear. The EndUpdate above fired
    // nothing for the edits made inside the update.
    EXPECT_EQ(changes, 2);
    try {
        // An EndUpdate without a matching BeginUpdate raises EAssertionFailed; reaching the next
        // line means it did not.
        image.EndUpdate();
        ADD_FAILURE() << "no failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"Unpaired EndUpdate call");
    }
    image.SetBitmapAlign(baCenter);
    // After the failed call, changes still fire one by one, so the update count was left usable.
    EXPECT_EQ(changes, 3);

    image.SetBounds(0, 0, 30, 20);
    // Sizes the bitmap to the control's 30 × 20 and fills it with the colour, as the corner pixel
    // read shows.
    image.SetupBitmap(true, 0xFF336699);
    EXPECT_EQ(image.Bitmap().Width(), 30);
    EXPECT_EQ(image.Bitmap().Height(), 20);
    EXPECT_EQ(image.Bitmap().GetPixel(29, 19), 0xFF336699u);
    EXPECT_EQ(changes, 4); // the bitmap changes inside an update: one change in all
}

TEST_F(ImageControl, AutoSizeFollowsTheBitmap) {
    TImage32 image(nullptr);
    image.Bitmap().SetSize(120, 80);
    int resizes = 0;
    image.OnBitmapResize = [&](TObject*) { ++resizes; };
    // Turning AutoSize on sizes the control to the bitmap's 120 × 80 right away.
    image.SetAutoSize(true);
    EXPECT_EQ(image.Width(), 120);
    EXPECT_EQ(image.Height(), 80);
    image.SetScaleMode(smScale);
    image.SetScale(0.5f);
    image.Bitmap().SetSize(60, 30);
    // Only the 60 × 30 resize counts; the 120 × 80 one came before the handler was set. At scale
    // 0.5 the control becomes 30 × 15.
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(image.Width(), 30);
    EXPECT_EQ(image.Height(), 15);
}

TEST_F(ImageControl, TiledAreaChangesRepeatPerTile) {
    // The optimizer class is swapped only while the control is constructed, so this control gets a
    // TRecordingOptimizer. Restoring it at once gives later controls the normal one.
    const TRepaintOptimizerClass saved = PaintBoxOptimizerClass;
    PaintBoxOptimizerClass = RepaintOptimizerClassOf<TRecordingOptimizer>();
    TProbeImage image(nullptr);
    PaintBoxOptimizerClass = saved;
    // This cast is valid only because of the swap above.
    auto& recorder = static_cast<TRecordingOptimizer&>(image.RepaintOptimizer());

    // With no oversize, the buffer matches the control's 25 × 10 exactly, which the tile count
    // below depends on.
    image.SetBufferOversize(0);
    image.SetBounds(0, 0, 25, 10);
    // Creating the window and painting once gives the buffer its size before the assertion.
    image.Handle();
    image.Update();
    ASSERT_EQ(image.Buffer().Width(), 25);
    image.Bitmap().SetSize(10, 10);
    image.SetBitmapAlign(baTile);
    image.SetRepaintMode(rmOptimizer);
    recorder.Areas.clear();
    image.Bitmap().Changed({4, 4, 5, 5}, AREAINFO_RECT);
    // Grown by the resampler's reach (1 + 1 pixels), in three columns (0, 1 and 2) in each of the
    // two rows the 10-pixel-high buffer reaches.
    ASSERT_EQ(recorder.Areas.size(), 6u);
    const TRect first = recorder.Areas[0];
    EXPECT_EQ(first, (TRect{2, 2, 7, 7}));
    for (size_t i = 0; i < recorder.Areas.size(); ++i) {
        TRect expected = first;
        // Column i % 3 and row i / 3 shift the first area by 10 per tile: i = 4 gives (12, 12, 17,
        // 17).
        OffsetRect(expected, static_cast<int32_t>(i % 3) * 10, static_cast<int32_t>(i / 3) * 10);
        EXPECT_EQ(recorder.Areas[i], expected) << i;
    }

    // No tiles on a control without area: nothing is reported and nothing divides by zero.
    image.SetBounds(0, 0, 0, 0);
    recorder.Areas.clear();
    image.Bitmap().Changed({0, 0, 2, 2}, AREAINFO_RECT);
    EXPECT_TRUE(recorder.Areas.empty());
    // Painting a control with no area must go through as well.
    image.Update();
}

TEST_F(ImageControl, SetLayersKeepsTheLayersOnFailure) {
    TImage32 image(nullptr);
    for (int i = 0; i < 3; ++i)
        image.Layers().Add<TBitmapLayer>();
    TLayerCollection source(nullptr);
    source.Add<TPositionedLayer>();
    // The assignment from source throws, and the image still holds all three of its own layers.
    EXPECT_THROW(image.SetLayers(&source), Exception);
    EXPECT_EQ(image.Layers().GetCount(), 3);
    TLayerCollection empty(nullptr);
    // An empty collection assigns without error and clears the image's layers.
    image.SetLayers(&empty);
    EXPECT_EQ(image.Layers().GetCount(), 0);
}

TEST_F(ImageControl, MouseGoesToTheLayersWithCapture) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 200, 200);
    // The form owns the image and frees it.
    auto* image = new TProbeImage(&form);
    image->SetParent(&form);
    image->SetBounds(0, 0, 100, 100);
    auto* layer = image->Layers().Add<TPositionedLayer>();
    layer->SetLocation({10, 10, 30, 30});
    std::string log;
    layer->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) {
        log += "layer down ";
    };
    image->OnMouseDown = [&](TObject*, TMouseButton B, TShiftState, int32_t X, int32_t,
                             TCustomLayer* L) {
        log += "image down " + std::to_string(B) + " " + std::to_string(X) +
               (L == layer ? " layer " : " none ");
    };
    image->OnMouseMove = [&](TObject*, TShiftState, int32_t, int32_t, TCustomLayer* L) {
        log += L == layer ? "move layer " : "move none ";
    };
    image->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t, TCustomLayer* L) {
        log += L == layer ? "up layer " : "up none ";
    };
    image->Handle();

    // The press at (15, 15) falls inside the layer at 10 to 30. The layer's handler runs first,
    // then the image's with that layer, and the image captures the mouse.
    image->MouseDown(mbLeft, ssLeft, 15, 15);
    EXPECT_TRUE(image->MouseCapture());
    image->MouseMove(ssLeft, 60, 60); // the pressed layer keeps the mouse
    // Releasing the button ends the capture.
    image->MouseUp(mbLeft, 0, 60, 60);
    EXPECT_FALSE(image->MouseCapture());
    image->MouseDown(mbRight, ssRight, 50, 50);
    // A right press at (50, 50) hits no layer and takes no capture.
    EXPECT_FALSE(image->MouseCapture());
    // With layer mouse events off, a move over the layer reports no layer.
    image->Layers().SetMouseEvents(false);
    image->MouseMove(0, 15, 15);
    // The log shows mbLeft as 0 and mbRight as 1.
    EXPECT_EQ(log, "layer down image down 0 15 layer move layer up layer image down 1 50 none "
                   "move none ");
}

// A 640 x 480 image on a form, with its twin repainting everything (rmFull): both get the same
// bitmap and layers and the same random edits, and after each edit their windows must agree.
class ImageRepaint : public RasterTest {
protected:
    void Run(TRepaintMode Mode, TBitmapAlign Align, TScaleMode ScaleMode, float Scale,
             int32_t BitmapW, int32_t BitmapH) {
        TForm form(nullptr);
        // The form is wide enough for two 640-wide images side by side, at x = 0 and x = 650.
        form.SetBounds(0, 0, 1300, 500);
        TImage32* images[2];
        TBitmap32 photo;
        FillPhoto(photo, BitmapW, BitmapH, 7);
        for (int i = 0; i < 2; ++i) {
            images[i] = new TImage32(&form);
            images[i]->SetParent(&form);
            images[i]->SetBounds(i * 650, 0, 640, 480);
            images[i]->SetColor(clBtnFace);
            images[i]->SetBitmap(&photo);
            images[i]->SetBitmapAlign(Align);
            images[i]->SetScaleMode(ScaleMode);
            images[i]->SetScale(Scale);
            // Only the first image uses the mode under test; the second repaints everything and
            // serves as the reference.
            images[i]->SetRepaintMode(i == 0 ? Mode : rmFull);
            // Both windows must exist before their surfaces can be read.
            images[i]->Handle();
        }
        // All random values are drawn once and outside the per-image loops, so both images receive
        // identical edits.
        std::mt19937 rng(1234);
        auto random = [&](int32_t Lo, int32_t Hi) {
            return std::uniform_int_distribution<int32_t>(Lo, Hi)(rng);
        };
        auto addLayer = [&] {
            TBitmap32 source;
            // Setting the top byte makes the tint opaque before FillTranslucent applies its alpha
            // ramp.
            FillTranslucent(source, random(8, 90), random(8, 90), rng() | 0xFF000000);
            const float x = static_cast<float>(random(-40, 640));
            const float y = static_cast<float>(random(-40, 480));
            // Some layers stretch their bitmap.
            const float w = static_cast<float>(source.Width() * random(2, 4) / 2);
            const float h = static_cast<float>(source.Height() * random(2, 4) / 2);
            for (TImage32* image : images) {
                auto* layer = image->Layers().Add<TBitmapLayer>();
                layer->SetBitmap(&source);
                layer->Bitmap().SetDrawMode(dmBlend);
                layer->SetLocation({x, y, x + w, y + h});
            }
        };
        for (int i = 0; i < 20; ++i)
            addLayer();
        for (TImage32* image : images)
            image->Update();

        TSurfaceReader shown[2];
        for (int step = 0; step < 200; ++step) {
            const int32_t count = images[0]->Layers().GetCount();
            // Every value is drawn each step, whatever the action, so the random sequence stays in
            // step across all 200 iterations.
            const int32_t index = random(0, count - 1);
            // Actions 0 and 1 move a layer, so moves are twice as likely. 2 toggles visibility, 3
            // reorders, 4 deletes or adds, and 5 fills part of the bitmap.
            const int32_t action = random(0, 5);
            const float dx = static_cast<float>(random(-60, 60));
            const float dy = static_cast<float>(random(-60, 60));
            const int32_t newIndex = random(0, count - 1);
            // Left and top stay below the bitmap size while right and bottom may reach it, so the
            // rectangle can come out empty or reversed.
            const TRect fill{random(0, BitmapW - 1), random(0, BitmapH - 1), random(0, BitmapW),
                             random(0, BitmapH)};
            const TColor32 colour = rng() | 0xFF000000;
            for (TImage32* image : images) {
                auto* layer = static_cast<TBitmapLayer*>(image->Layers().GetItem(index));
                switch (action) {
                case 0:
                case 1: {
                    TFloatRect r = layer->Location();
                    OffsetRect(r, dx, dy);
                    layer->SetLocation(r);
                    break;
                }
                case 2:
                    layer->SetVisible(!layer->Visible());
                    break;
                case 3:
                    layer->SetIndex(newIndex);
                    break;
                case 4:
                    // Deleting only above 12 layers keeps the collection between 12 and 20 layers.
                    if (count > 12) image->Layers().Delete(index);
                    break;
                default:
                    image->Bitmap().FillRectS(fill, colour);
                    break;
                }
            }
            // addLayer already adds to both images, so it is called once, outside the per-image
            // loop.
            if (action == 4 && count <= 12) addLayer();
            for (TImage32* image : images)
                Repaint(*image);
            const std::string difference =
                FirstDifference(shown[0].Read(*images[0]), shown[1].Read(*images[1]), 640);
            // Stops at the first mismatch and reports the step and action that produced it.
            ASSERT_EQ(difference, "") << "step " << step << " action " << action;
        }
    }
};

TEST_F(ImageRepaint, OptimizerEqualsFull) {
    // A 600 × 440 bitmap centred in 640 × 480 leaves a 20-pixel background band on each side.
    Run(rmOptimizer, baCenter, smNormal, 1, 600, 440);
}

TEST_F(ImageRepaint, DirectEqualsFull) {
    Run(rmDirect, baCenter, smNormal, 1, 600, 440);
}

TEST_F(ImageRepaint, TiledHalfScaleOptimizerEqualsFull) {
    // At scale 0.5 the 150 × 100 bitmap tiles in 75 × 50 cells, so each fill shows in every tile.
    Run(rmOptimizer, baTile, smScale, 0.5f, 150, 100);
}

TEST_F(ImageRepaint, TiledHalfScaleDirectEqualsFull) {
    Run(rmDirect, baTile, smScale, 0.5f, 150, 100);
}

// An image with a centred photo and two translucent layers on a form, painted once.
class ImagePaintTo : public RasterTest {
protected:
    void SetUp() override {
        Form.SetBounds(0, 0, 300, 300);
        // The form owns the image.
        Image = new TProbeImage(&Form);
        Image->SetParent(&Form);
        Image->SetBounds(0, 0, 200, 150);
        Image->SetColor(clBtnFace);
        // Centred in 200 × 150, the 120 × 90 photo covers (40, 30) to (160, 120), which
        // FailingStageLeavesTheControlAsBefore checks.
        FillPhoto(Image->Bitmap(), 120, 90, 3);
        Image->SetBitmapAlign(baCenter);
        for (int i = 0; i < 2; ++i) {
            auto* layer = Image->Layers().Add<TBitmapLayer>();
            FillTranslucent(layer->Bitmap(), 60, 40, 0xFF2040C0u + i * 0x300000u);
            // Each 60 × 40 bitmap is stretched to 90 × 60, at x 0 and x 70, so the two layers
            // overlap between 70 and 90.
            layer->SetLocation({i * 70.f, 20, i * 70.f + 90, 80});
        }
        Image->Handle();
        // Paints once, so the window already shows everything before a test reads it.
        Image->Update();
    }

    // PaintTo into a bitmap of the control's size, with the bitmap at Place or where the
    // control puts it.
    std::vector<TColor32> Painted(const TRect* Place = nullptr) {
        TBitmap32 dest;
        dest.SetSize(Image->Width(), Image->Height());
        // Without Place, the bitmap goes where the control itself puts it.
        Image->PaintTo(&dest, Place != nullptr ? *Place : Image->GetBitmapRect());
        std::vector<TColor32> pixels(dest.Bits(), dest.Bits() + dest.Width() * dest.Height());
        // Alpha is dropped so the result compares with Surface, which reads RGB only.
        for (TColor32& c : pixels)
            c &= 0x00FFFFFF;
        return pixels;
    }

    TForm Form{nullptr};
    TProbeImage* Image = nullptr;
};

TEST_F(ImagePaintTo, EqualsTheWindow) {
    EXPECT_EQ(FirstDifference(Painted(), Surface(*Image), Image->Width()), "");
    // The background band left of the centred bitmap and a pixel of the bitmap.
    const std::vector<TColor32> painted = Painted();
    // Pixel (5, 100) lies left of the bitmap's start at x = 40 and below the layers, so it shows
    // the background.
    EXPECT_EQ(painted[100 * 200 + 5], Color32(clBtnFace) & 0x00FFFFFF);
    // Pixel (100, 100) maps to bitmap pixel (100 - 40, 100 - 30) = (60, 70), and no layer reaches
    // that low.
    EXPECT_EQ(painted[100 * 200 + 100], Image->Bitmap().GetPixel(60, 70) & 0x00FFFFFF);
}

TEST_F(ImagePaintTo, FailingStageLeavesTheControlAsBefore) {
    Image->SetRepaintMode(rmOptimizer);
    Image->Update();
    // The added stage sits at index 5 after the five defaults, and the handler receives 5.
    Image->PaintStages().Add().Stage = psCustom;
    Image->OnPaintStage = [this](TObject*, TBitmap32& Buffer, uint32_t Stage) {
        EXPECT_EQ(Stage, 5u);
        // Throws only when painting into a buffer other than the control's own, so only PaintTo
        // fails and normal repaints go through.
        if (&Buffer != &Image->Buffer()) throw Exception(u"stage failed");
    };
    // The 60 × 45 corner is half the bitmap's 120 × 90.
    const TRect corner{0, 0, 60, 45};
    EXPECT_THROW(Painted(&corner), Exception);
    // After the failure, the mode and optimizer are as before, the placement cache is dropped and
    // PaintTo no longer counts as running.
    EXPECT_EQ(Image->RepaintMode(), rmOptimizer);
    EXPECT_TRUE(Image->RepaintOptimizer().GetEnabled());
    EXPECT_FALSE(Image->CacheValid());
    EXPECT_FALSE(Image->PaintingTo());
    EXPECT_EQ(Image->GetBitmapRect(), (TRect{40, 30, 160, 120}));

    // The next repaint shows the bitmap where the control places it, not where PaintTo did.
    Image->Bitmap().FillRectS(0, 60, 10, 70, 0xFFFF0000);
    Repaint(*Image);
    const std::vector<TColor32> shown = Surface(*Image);
    EXPECT_EQ(shown[95 * 200 + 45], 0x00FF0000u);
    EXPECT_EQ(shown[5 * 200 + 5], Color32(clBtnFace) & 0x00FFFFFF);
    // Without the handler, PaintTo succeeds and must match the window.
    Image->OnPaintStage = nullptr;
    EXPECT_EQ(FirstDifference(Painted(), Surface(*Image), Image->Width()), "");
}

TEST_F(ImagePaintTo, ClearAndFrameStages) {
    TPaintStages& stages = Image->PaintStages();
    stages.Clear();
    // With only clearing and the frame left, neither the bitmap nor the layers are drawn.
    stages.Add().Stage = psClearBuffer;
    stages.Add().Stage = psControlFrame;
    Image->SetColor(clWhite);
    const std::vector<TColor32> painted = Painted();
    // The focus rectangle inverts a dotted line along the edge; the inside stays cleared.
    EXPECT_EQ(painted[75 * 200 + 100], 0x00FFFFFFu);
    EXPECT_NE(painted[0], 0x00FFFFFFu);

    // A GDI overlay layer paints after each copy of the buffer to the window.
    auto* overlay = Image->Layers().Add<TOverlayLayer>();
    Image->Invalidate();
    Image->Update();
    EXPECT_GE(overlay->Paints, 1);
}

} // namespace
