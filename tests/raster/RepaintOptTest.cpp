// The micro-tile repaint optimiser driven by layers that report known areas when measured.
#include "RasterTesting.h"

#include "raster/RasterMicroTiles.h"

#include <memory>

using namespace raster;

namespace {

// Reports Area (with Info) whenever it paints; counts its paintings.
class TAreaLayer : public TCustomLayer {
public:
    using TCustomLayer::TCustomLayer;

    void MoveTo(const TRect& NewArea) {
        Changing();
        Area = NewArea;
        Changed();
    }

    TRect Area{10, 10, 20, 20};
    uint32_t Info = AREAINFO_RECT;
    int Paints = 0;

protected:
    void Paint(TBitmap32& Buffer) override {
        ++Paints;
        Buffer.Changed(Area, Info);
    }
};

std::vector<TRect> Listed(TRectList& List) {
    std::vector<TRect> out;
    for (int32_t i = 0; i < List.Count(); ++i)
        out.push_back(*List.Get(i));
    return out;
}

class RepaintOpt : public RasterTest {
protected:
    void SetUp() override {
        buffer.SetSize(100, 100);
        optimizer = std::make_unique<TMicroTilesRepaintOptimizer>(buffer, rects);
        optimizer->SetClock([this] { return elapsed; }, [this] { return tick; });
        optimizer->RegisterLayerCollection(&layers);
    }

    // One frame as the paint box runs it; the rectangles it repainted.
    std::vector<TRect> Frame() {
        rects.Clear();
        if (optimizer->UpdatesAvailable()) optimizer->PerformOptimization();
        optimizer->BeginPaintBuffer();
        const std::vector<TRect> painted = Listed(rects);
        optimizer->EndPaintBuffer();
        return painted;
    }

    TBitmap32 buffer;
    TRectList rects;
    TLayerCollection layers{nullptr};
    std::unique_ptr<TMicroTilesRepaintOptimizer> optimizer;
    int64_t elapsed = 0;
    uint32_t tick = 1;
};

const std::vector<TRect> WholeBuffer{{0, 0, 100, 100}};

TEST_F(RepaintOpt, EnablingRepaintsTheWholeBuffer) {
    layers.Add<TAreaLayer>();
    EXPECT_FALSE(optimizer->UpdatesAvailable() && optimizer->GetEnabled());
    optimizer->SetEnabled(true);
    EXPECT_TRUE(optimizer->UpdatesAvailable());
    EXPECT_EQ(Frame(), WholeBuffer);
    EXPECT_FALSE(optimizer->UpdatesAvailable());
    EXPECT_EQ(Frame(), std::vector<TRect>{});

    optimizer->BufferResizedHandler(200, 150);
    EXPECT_EQ(Frame(), (std::vector<TRect>{{0, 0, 200, 150}}));
    optimizer->Reset();
    EXPECT_EQ(Frame(), (std::vector<TRect>{{0, 0, 200, 150}}));
}

TEST_F(RepaintOpt, ChangedLayersRepaintOldAndNewAreas) {
    auto* layer = layers.Add<TAreaLayer>();
    auto* other = layers.Add<TAreaLayer>();
    other->Area = {60, 60, 70, 70};
    optimizer->SetEnabled(true);
    Frame();

    // Updated twice, listed (and measured) once.
    layer->Paints = 0;
    layer->Changed();
    layer->Changed();
    EXPECT_TRUE(optimizer->UpdatesAvailable());
    EXPECT_EQ(Frame(), (std::vector<TRect>{{10, 10, 20, 20}}));
    EXPECT_EQ(layer->Paints, 1);
    EXPECT_FALSE(layer->GetInvalid());

    layer->MoveTo({40, 10, 50, 15});
    EXPECT_EQ(Frame(), (std::vector<TRect>{{10, 10, 20, 20}, {40, 10, 50, 15}}));
    other->SetVisible(false);
    EXPECT_EQ(Frame(), (std::vector<TRect>{{60, 60, 70, 70}}));

    // A deleted layer's last area is repainted.
    layers.Delete(0);
    EXPECT_TRUE(optimizer->UpdatesAvailable());
    EXPECT_EQ(Frame(), (std::vector<TRect>{{40, 10, 50, 15}}));

    auto* added = layers.Add<TAreaLayer>();
    added->Area = {0, 90, 5, 95};
    added->Changed();
    EXPECT_EQ(Frame(), (std::vector<TRect>{{0, 90, 5, 95}}));

    layers.Clear();
    EXPECT_EQ(Frame(), (std::vector<TRect>{{60, 60, 70, 70}, {0, 90, 5, 95}}));
}

TEST_F(RepaintOpt, AreaUpdatesAreForced) {
    optimizer->SetEnabled(true);
    Frame();
    layers.DoUpdateArea({5, 6, 7, 8});
    EXPECT_EQ(Frame(), (std::vector<TRect>{{5, 6, 7, 8}}));

    // A line of width 3 from (0, 10) to (100, 10): its ends grown by 3, stepped with width 3.
    ASSERT_TRUE(layers.OnAreaUpdated);
    layers.OnAreaUpdated(&layers, {0, 10, 100, 10}, 0x40000003);
    TMicroTiles expected = MakeEmptyMicroTiles();
    MicroTilesSetSize(expected, {0, 0, 100, 100});
    MicroTilesAddLine(expected, -3, 7, 103, 13, 3, false);
    TRectList expectedRects;
    MicroTilesCalcRects(expected, &expectedRects, false, false);
    const std::vector<TRect> painted = Frame();
    EXPECT_EQ(painted, Listed(expectedRects));
    EXPECT_GT(painted.size(), 1u);
}

TEST_F(RepaintOpt, LayerAreasMeasuredAsLines) {
    auto* layer = layers.Add<TAreaLayer>();
    layer->Area = {20, 20, 20, 80};
    layer->Info = AREAINFO_LINE | 2;
    optimizer->SetEnabled(true);
    Frame();
    layer->Changed();
    // The ends grown by the width make a slanted line from (18, 18) to (22, 82).
    TMicroTiles expected = MakeEmptyMicroTiles();
    MicroTilesSetSize(expected, {0, 0, 100, 100});
    MicroTilesAddLine(expected, 18, 18, 22, 82, 2, false);
    TRectList expectedRects;
    MicroTilesCalcRects(expected, &expectedRects, false, false);
    EXPECT_EQ(Frame(), Listed(expectedRects));
}

TEST_F(RepaintOpt, AdaptiveLevels) {
    auto* layer = layers.Add<TAreaLayer>();
    optimizer->SetEnabled(true);
    const auto frameAfterChange = [&](int64_t Elapsed) {
        layer->Changed();
        elapsed = Elapsed;
        return Frame();
    };
    const std::vector<TRect> exact{{10, 10, 20, 20}}, whole{{0, 0, 32, 32}};

    Frame(); // the full first frame, 0 us, as fast as the unknown full-scene time
    EXPECT_EQ(optimizer->PerformanceLevel(), 0);
    elapsed = 1000;
    EXPECT_EQ(Frame(), std::vector<TRect>{}); // nothing to repaint: a full-scene time
    EXPECT_EQ(frameAfterChange(500), exact);  // faster than a full repaint
    EXPECT_EQ(optimizer->PerformanceLevel(), 0);
    EXPECT_EQ(frameAfterChange(2000), exact); // slower: whole tiles next
    EXPECT_EQ(optimizer->PerformanceLevel(), 1);
    // Whole tiles; the first check is due at once: back to level 0, slower again, so up, and
    // the next check waits 1250 ms.
    EXPECT_EQ(frameAfterChange(2000), whole);
    EXPECT_EQ(optimizer->PerformanceLevel(), 1);
    tick += 1000;
    EXPECT_EQ(frameAfterChange(2000), whole);
    EXPECT_EQ(optimizer->PerformanceLevel(), 2);
    // Level 2 with the adaption failed and no check due: a full repaint (empty list).
    EXPECT_EQ(frameAfterChange(1000), std::vector<TRect>{});
    tick += 300;
    EXPECT_EQ(frameAfterChange(500), whole); // check due: level 1, and faster
    EXPECT_EQ(optimizer->PerformanceLevel(), 1);
    EXPECT_EQ(frameAfterChange(500), whole); // next check 1000 ms away
    EXPECT_EQ(optimizer->PerformanceLevel(), 1);
    tick += 1001;
    EXPECT_EQ(frameAfterChange(500), whole); // check due: level 0 from the next frame on
    EXPECT_EQ(optimizer->PerformanceLevel(), 0);

    // The area last measured at level 1 was whole tiles; once replaced, repaints are exact.
    EXPECT_EQ(frameAfterChange(500), whole);
    EXPECT_EQ(optimizer->PerformanceLevel(), 0);
    // Clearing the layers starts adapting anew.
    EXPECT_EQ(frameAfterChange(5000), exact);
    EXPECT_EQ(optimizer->PerformanceLevel(), 1);
    layers.Clear();
    EXPECT_EQ(optimizer->PerformanceLevel(), 0);
}

TEST_F(RepaintOpt, WithoutAdaptiveModeTheLevelStays) {
    auto* layer = layers.Add<TAreaLayer>();
    optimizer->SetAdaptiveMode(false);
    optimizer->SetEnabled(true);
    elapsed = 0;
    Frame();
    for (int i = 0; i < 5; ++i) {
        layer->Changed();
        elapsed = 100000;
        EXPECT_EQ(Frame(), (std::vector<TRect>{{10, 10, 20, 20}}));
        EXPECT_EQ(optimizer->PerformanceLevel(), 0);
    }
}

TEST_F(RepaintOpt, DisablingForgetsAndUnhooks) {
    auto* layer = layers.Add<TAreaLayer>();
    optimizer->SetEnabled(true);
    EXPECT_TRUE(layers.OnLayerUpdated && layers.OnAreaUpdated && layers.OnListNotify);
    Frame();
    layer->Changed();
    optimizer->SetEnabled(false);
    EXPECT_FALSE(layers.OnLayerUpdated || layers.OnAreaUpdated || layers.OnListNotify);
    EXPECT_FALSE(optimizer->UpdatesAvailable() && optimizer->GetEnabled());
    optimizer->SetEnabled(true);
    EXPECT_EQ(Frame(), WholeBuffer);
    EXPECT_FALSE(layer->GetInvalid());
}

TEST_F(RepaintOpt, DestructionUnregistersEveryCollection) {
    TLayerCollection second(nullptr);
    optimizer->RegisterLayerCollection(&second);
    optimizer->RegisterLayerCollection(&second);
    EXPECT_EQ(optimizer->LayerCollections().size(), 2u);
    optimizer->SetEnabled(true);
    for (TLayerCollection* c : {&layers, &second})
        EXPECT_TRUE(c->OnLayerUpdated && c->OnAreaUpdated && c->OnListNotify);
    optimizer.reset();
    for (TLayerCollection* c : {&layers, &second})
        EXPECT_FALSE(c->OnLayerUpdated || c->OnAreaUpdated || c->OnListNotify);
    // The collections outlive the optimiser and still work.
    second.Add<TAreaLayer>()->Changed();
}

} // namespace
