// Positioned and bitmap layers, the collection's viewport mapping, hit search, mouse routing,
// free notifications and assignment.
#include "RasterTesting.h"

#include "raster/RasterLayers.h"
#include "raster/RasterResamplers.h"

#include "platform/ui/Forms.h"

#include <string>

using namespace raster;

namespace {

// An image owner for the layers: its bitmap lies at (10, 10, 20, 20) of the buffer.
class TFakeImage : public TPersistent, public TLayerHostImage {
public:
    // The cropping test reads this fixed rectangle: a cropped layer painted while Painting is
    // false leaves (5, 5) black and fills (15, 15), which lie outside and inside it.
    TRect GetBitmapRect() override { return {10, 10, 20, 20}; }
    // When this returns true, a cropped layer still paints outside GetBitmapRect, as the third
    // cropping case expects.
    bool PaintingTo() const override { return Painting; }
    bool Painting = false;
};

// Remembers the layers whose destruction it was told of.
class TWatchingLayer : public TPositionedLayer {
public:
    using TPositionedLayer::TPositionedLayer;
    // Holds, in order, each layer passed to Notification; FreeNotifications expects one entry
    // after two AddNotification calls for the same watcher.
    std::vector<TCustomLayer*> Told;

protected:
    void Notification(TCustomLayer* ALayer) override { Told.push_back(ALayer); }
};

// Layers are added to a collection with no owner; log gathers event text so a test can check both
// order and content in one comparison.
class PositionedLayers : public RasterTest {
protected:
    // A scale of 2 and a shift of (5, 5) from the owner.
    void ScaleByTwoShiftByFive() {
        // With scale 2 and shift 5, a scaled local point 10 maps to 10 * 2 + 5 = 25 in the
        // viewport, and viewport 45 maps back to (45 - 5) / 2 = 20.
        layers.OnGetViewportScale = [](TObject*, float& X, float& Y) { X = Y = 2; };
        layers.OnGetViewportShift = [](TObject*, float& X, float& Y) { X = Y = 5; };
    }

    std::string log;
    TLayerCollection layers{nullptr};
};

TEST_F(PositionedLayers, NoticesOfAddInsertAndHiding) {
    // Prints each notice as its numeric action and index, e.g. "0:0" for the first add.
    layers.OnListNotify = [this](TLayerCollection*, TLayerListNotification Action, TCustomLayer*,
                                 int32_t Index) {
        log += std::to_string(Action) + ":" + std::to_string(Index) + " ";
    };
    layers.OnLayerUpdated = [this](TObject*, TCustomLayer*) { log += "layer "; };
    auto* first = layers.Add<TPositionedLayer>();
    // The layer's options are set as it joins, so it reports itself between the two notices.
    EXPECT_EQ(log, "0:0 layer 0:0 ");
    EXPECT_EQ(first->LayerOptions(), loVisible | loMouseEvents);
    log.clear();
    // The index -3 is not clamped in the notice, which reads "1:-3" after the add notices, but the
    // layer ends up at index 0.
    TCustomLayer* inserted = layers.Insert(-3, LayerClassOf<TPositionedLayer>());
    EXPECT_EQ(log, "0:1 layer 0:1 1:-3 ");
    EXPECT_EQ(inserted->GetIndex(), 0);
    log.clear();
    // Hiding a layer reports it once; after that, Changed on the hidden layer reports nothing.
    first->SetVisible(false);
    EXPECT_EQ(log, "layer ");
    log.clear();
    first->Changed();
    EXPECT_EQ(log, "");
}

TEST_F(PositionedLayers, ViewportMappingAndScaledHitTest) {
    ScaleByTwoShiftByFive();
    EXPECT_EQ(layers.LocalToViewport({10, 10}, true), (TFloatPoint{25, 25}));
    EXPECT_EQ(layers.ViewportToLocal({45, 45}, true), (TFloatPoint{20, 20}));
    // Passing false skips scale and shift, so both directions return the point unchanged.
    EXPECT_EQ(layers.LocalToViewport({10, 10}, false), (TFloatPoint{10, 10}));
    EXPECT_EQ(layers.ViewportToLocal({10, 10}, false), (TFloatPoint{10, 10}));

    auto* layer = layers.Add<TPositionedLayer>();
    layer->SetLocation({10, 10, 20, 20});
    layer->SetScaled(true);
    // Scaled location: 10 * 2 + 5 = 25 and 20 * 2 + 5 = 45.
    EXPECT_EQ(layer->GetAdjustedLocation(), (TFloatRect{25, 25, 45, 45}));
    // Right and bottom edges are exclusive: 44 hits and 45 misses scaled; unscaled, the location
    // (10, 10, 20, 20) is tested as is, so 20 misses.
    const struct {
        int32_t X, Y;
        bool Scaled, Hit;
    } cases[] = {{25, 25, true, true},   {44, 44, true, true},  {45, 44, true, false},
                 {44, 45, true, false},  {24, 30, true, false}, {15, 15, false, true},
                 {20, 15, false, false}, {25, 25, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
        layer->SetScaled(c.Scaled);
        EXPECT_EQ(layer->HitTest(c.X, c.Y), c.Hit);
    }
    // The handler receives the geometric result in Passed and may overwrite it; inverting it turns
    // the hit at (15, 15) into a miss.
    layer->OnLayerHitTest = [](TObject*, int32_t, int32_t, bool& Passed) { Passed = !Passed; };
    EXPECT_FALSE(layer->HitTest(15, 15));
}

TEST_F(PositionedLayers, HitSearchFromTheTop) {
    auto* bottom = layers.Add<TPositionedLayer>();
    auto* top = layers.Add<TPositionedLayer>();
    auto* plain = layers.Add<TCustomLayer>(); // no loMouseEvents
    // The search runs from the last added layer down and skips layers lacking the requested
    // option, so plain is found only for loVisible.
    EXPECT_EQ(layers.FindLayerAtPos(5, 5, loMouseEvents), top);
    EXPECT_EQ(layers.FindLayerAtPos(5, 5, loVisible), plain);
    // Moving top away from (5, 5) lets the search fall through to bottom; nothing covers (80, 80).
    top->SetLocation({100, 100, 110, 110});
    EXPECT_EQ(layers.FindLayerAtPos(5, 5, loMouseEvents), bottom);
    EXPECT_EQ(layers.FindLayerAtPos(80, 80, loMouseEvents), nullptr);
}

TEST_F(PositionedLayers, MouseRouting) {
    auto* under = layers.Add<TPositionedLayer>();
    auto* over = layers.Add<TPositionedLayer>();
    over->SetLocation({0, 0, 32, 32});
    for (auto* layer : {under, over}) {
        const std::string name = layer == under ? "under" : "over";
        layer->OnMouseDown = [this, name](TObject*, TMouseButton B, TShiftState, int32_t, int32_t) {
            log += name + " down" + std::to_string(B) + " ";
        };
        layer->OnMouseMove = [this, name](TObject*, TShiftState, int32_t, int32_t) {
            log += name + " move ";
        };
        layer->OnMouseUp = [this, name](TObject*, TMouseButton B, TShiftState, int32_t, int32_t) {
            log += name + " up" + std::to_string(B) + " ";
        };
    }

    // A layer that does not capture is answered but not told of the press.
    over->SetLayerOptions(over->LayerOptions() | loNoCapture);
    // The press is routed to the layer under the point and returned, but with loNoCapture neither
    // a listener is set nor OnMouseDown fired.
    EXPECT_EQ(layers.MouseDown(mbLeft, 0, 5, 5), over);
    EXPECT_EQ(layers.MouseListener(), nullptr);
    EXPECT_EQ(log, "");
    // With no listener, each move goes to the topmost layer under the point: over spans (0, 0, 32,
    // 32), so (40, 40) reaches under.
    EXPECT_EQ(layers.MouseMove(0, 5, 5), over);
    EXPECT_EQ(layers.MouseMove(0, 40, 40), under);
    EXPECT_EQ(log, "over move under move ");
    log.clear();

    // The listener takes everything while a button is held, wherever the mouse is.
    EXPECT_EQ(layers.MouseDown(mbLeft, 0, 40, 40), under);
    EXPECT_EQ(layers.MouseListener(), under);
    EXPECT_EQ(layers.MouseDown(mbRight, 0, 5, 5), under);
    // Each held button sets its own state bit on the listener; both presses went to under although
    // the second was over over.
    EXPECT_EQ(under->LayerStates(), LayerStateBit(lsMouseLeft) | LayerStateBit(lsMouseRight));
    EXPECT_EQ(layers.MouseUp(mbRight, 0, 5, 5), under);
    EXPECT_EQ(layers.MouseListener(), under);
    EXPECT_EQ(layers.MouseMove(0, 5, 5), under);
    // The release goes to the listener even far outside it; releasing the last held button clears
    // both the listener and its states.
    EXPECT_EQ(layers.MouseUp(mbLeft, 0, 500, 500), under);
    EXPECT_EQ(layers.MouseListener(), nullptr);
    EXPECT_EQ(under->LayerStates(), 0);
    EXPECT_EQ(log, "under down0 under down1 under up1 under move under up0 ");

    // The listener's cursor shows at once; a release restores the default.
    layers.MouseDown(mbMiddle, 0, 40, 40);
    // Setting the cursor of the current listener updates the screen cursor at once.
    under->SetCursor(crHandPoint);
    EXPECT_EQ(Screen->Cursor(), crHandPoint);
    // Switching mouse events off drops the listener and clears its button states; the later
    // release then finds no listener and the cursor returns to crDefault.
    layers.SetMouseEvents(false);
    EXPECT_EQ(layers.MouseListener(), nullptr);
    EXPECT_EQ(under->LayerStates(), 0);
    layers.MouseUp(mbMiddle, 0, 40, 40);
    EXPECT_EQ(Screen->Cursor(), crDefault);

    // A listener leaving its collection is dropped.
    under->SetAsMouseListener();
    // Deleting the layer removes it from the collection, which clears the listener pointer.
    delete under;
    EXPECT_EQ(layers.MouseListener(), nullptr);
}

TEST_F(PositionedLayers, FreeNotifications) {
    auto* watcher = layers.Add<TWatchingLayer>();
    auto* other = layers.Add<TWatchingLayer>();
    auto* doomed = layers.Add<TPositionedLayer>();
    // watcher is registered twice, other registered and then removed, so only watcher is told,
    // exactly once.
    doomed->AddNotification(watcher);
    doomed->AddNotification(watcher);
    doomed->AddNotification(other);
    doomed->RemoveNotification(other);
    delete doomed;
    // doomed is only compared as a pointer value here, never dereferenced.
    EXPECT_EQ(watcher->Told, std::vector<TCustomLayer*>{doomed});
    EXPECT_TRUE(other->Told.empty());
}

TEST_F(PositionedLayers, FailedAssignKeepsTheLayers) {
    auto* a = layers.Add<TPositionedLayer>();
    auto* b = layers.Add<TBitmapLayer>();
    layers.OnListNotify = [this](TLayerCollection*, TLayerListNotification, TCustomLayer*,
                                 int32_t) { log += "notice "; };
    TLayerCollection source(nullptr);
    source.Add<TPositionedLayer>();
    // Each failing assignment throws before touching the list: the count, order and absence of
    // notices below show the layers were kept.
    EXPECT_THROW(layers.Assign(&source), Exception);
    EXPECT_THROW(layers.SetItem(0, source.GetItem(0)), Exception);
    TBitmap32 notACollection;
    EXPECT_THROW(layers.Assign(&notACollection), Exception);
    EXPECT_THROW(layers.Assign(nullptr), Exception);
    ASSERT_EQ(layers.GetCount(), 2);
    EXPECT_EQ(layers.GetItem(0), a);
    EXPECT_EQ(layers.GetItem(1), b);
    EXPECT_EQ(log, "");

    TLayerCollection empty(nullptr);
    // Assigning an empty collection succeeds and removes both layers.
    layers.Assign(&empty);
    EXPECT_EQ(layers.GetCount(), 0);
}

// A 4 x 4 opaque red bitmap with a transparent pixel at (1, 1), shown over (0, 0, 40, 40).
class BitmapLayers : public PositionedLayers {
protected:
    // 4 x 4 pixels over a 40 x 40 location, so each bitmap pixel covers 10 x 10 of the buffer.
    void SetUp() override {
        layer = layers.Add<TBitmapLayer>();
        layer->Bitmap().SetSize(4, 4);
        layer->Bitmap().Clear(0xFFFF0000);
        layer->Bitmap().SetPixel(1, 1, 0x00FF0000);
        layer->SetLocation({0, 0, 40, 40});
    }
    TBitmapLayer* layer = nullptr;
};

TEST_F(BitmapLayers, HitByAlpha) {
    const struct {
        int32_t X, Y;
        bool ByAlpha, Hit;
    } cases[] = {{12, 12, true, false}, {12, 12, false, true}, {25, 25, true, true},
                 {12, 25, true, true},  {15, 15, true, false}, {19, 19, true, false},
                 {9, 12, true, true},   {10, 10, true, false}, {45, 5, true, false}};
    // Each bitmap pixel covers 10 x 10 of the buffer, as painted: (19, 19) lies on the
    // transparent pixel, (9, 12) on its opaque neighbour to the left.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
        layer->HitByAlpha = c.ByAlpha;
        EXPECT_EQ(layer->HitTest(c.X, c.Y), c.Hit);
    }
    layer->HitByAlpha = true;
    // A location 0.4 wide covers no whole buffer column, so even x = 0 misses.
    layer->SetLocation({0, 0, 0.4f, 40});
    EXPECT_FALSE(layer->HitTest(0, 20));
}

// A point hits the layer exactly where painting it leaves an opaque pixel: magnified, reduced
// and at fractional locations, on both pixel grids of the stretch.
TEST_F(BitmapLayers, HitsWhereThePaintedPixelsAreOpaque) {
    layer->Bitmap().SetSize(5, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            layer->Bitmap().SetPixel(x, y, (2 * x + y) % 3 != 0 ? 0xFF2080C0 : 0x002080C0);
    layer->HitByAlpha = true;
    TBitmap32 buffer;
    buffer.SetSize(48, 48);
    // FullEdge is shared by later tests, so its value is saved here and restored at the end.
    const bool fullEdge = FullEdge;
    const TFloatRect locations[] = {
        {0, 0, 20, 20},        {0, 0, 40, 40}, {3.4f, 2.6f, 37.7f, 29.2f},
        {1, 1, 4, 3},          {5, 5, 6, 6},   {0.6f, 0.4f, 45.5f, 7.5f},
        {-7.2f, -3, 30, 47.5f}};
    for (const bool grid : {true, false}) {
        FullEdge = grid;
        for (const TFloatRect& location : locations) {
            SCOPED_TRACE(testing::Message()
                         << "full edge " << grid << " at " << location.Left << "," << location.Top
                         << "," << location.Right << "," << location.Bottom);
            layer->SetLocation(location);
            // Clearing to fully transparent makes a non-zero alpha after painting mean exactly
            // that the layer painted an opaque pixel there.
            buffer.Clear(0);
            layer->DoPaint(buffer);
            int failures = 0;
            for (int32_t y = 0; y < buffer.Height(); ++y)
                for (int32_t x = 0; x < buffer.Width(); ++x)
                    if (layer->HitTest(x, y) != ((buffer.GetPixel(x, y) >> 24) != 0) &&
                        failures++ < 3)
                        ADD_FAILURE() << "hit test disagrees with the paint at " << x << "," << y;
        }
    }
    FullEdge = fullEdge;
}

TEST_F(BitmapLayers, BitmapChangesReportTheCoveredArea) {
    layer->SetLocation({10, 10, 30, 30});
    TRect reported;
    layers.OnAreaUpdated = [&](TObject*, const TRect& Area, uint32_t) { reported = Area; };
    layer->Bitmap().SetSize(10, 10);
    layer->Bitmap().Changed({1, 1, 2, 2}, AREAINFO_RECT);
    // Bitmap (1, 1, 2, 2) at scale 2 over location 10..30 maps to (12, 12, 14, 14); the report is
    // widened by the resampler's width plus one on every side.
    const auto reach = static_cast<int32_t>(layer->Bitmap().Resampler()->GetWidth()) + 1;
    EXPECT_EQ(reported, (TRect{12 - reach, 12 - reach, 14 + reach, 14 + reach}));
}

TEST(BitmapLayerCropping, PaintsInsideTheImagesBitmapWhenCropped) {
    // A plain TEST has no fixture, so the library is initialised here and finalised at the end.
    InitializeRasterLibrary();
    const struct {
        bool Cropped, PaintingTo;
        TColor32 Outside, Inside;
    } cases[] = {{false, false, 0xFFFF0000, 0xFFFF0000},
                 {true, false, 0xFF000000, 0xFFFF0000},
                 {true, true, 0xFFFF0000, 0xFFFF0000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Cropped) + std::to_string(c.PaintingTo));
        TFakeImage image;
        image.Painting = c.PaintingTo;
        // The image owns the collection, so the layer reads GetBitmapRect and PaintingTo from it.
        TLayerCollection layers(&image);
        auto* layer = layers.Add<TBitmapLayer>();
        layer->Bitmap().SetSize(4, 4);
        layer->Bitmap().Clear(0xFFFF0000);
        layer->SetLocation({0, 0, 30, 30});
        layer->SetCropped(c.Cropped);
        TBitmap32 buffer;
        buffer.SetSize(40, 40);
        buffer.Clear(0xFF000000);
        layer->DoPaint(buffer);
        EXPECT_EQ(buffer.GetPixel(5, 5), c.Outside);
        EXPECT_EQ(buffer.GetPixel(15, 15), c.Inside);
        // (35, 35) lies outside the 30 x 30 location, so it stays black in every case.
        EXPECT_EQ(buffer.GetPixel(35, 35), 0xFF000000u);
    }
    FinalizeRasterLibrary();
}

} // namespace
