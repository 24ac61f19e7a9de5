// The layer collection and the abstract layer: membership and its notices, update nesting and
// how a layer's changes reach the collection's events.
#include "RasterTesting.h"

#include "raster/RasterLayers.h"

#include "platform/rtl/RtlErrors.h"

#include <string>

using namespace raster;

namespace {

// Paint appends "paint " to Log when it is set, so a test can see where Paint falls among the
// paint events.
class TPaintLayer : public TCustomLayer {
public:
    using TCustomLayer::TCustomLayer;
    std::string* Log = nullptr;

protected:
    void Paint(TBitmap32&) override {
        if (Log != nullptr) *Log += "paint ";
    }
};

// Records every event of a collection as text.
class Layers : public RasterTest {
protected:
    // Each collection event appends a word to log, so a sequence of events can be compared as one
    // string.
    void SetUp() override {
        layers.OnChanging = [this](TObject*) { log += "changing "; };
        layers.OnChange = [this](TObject*) { log += "change "; };
        layers.OnGDIUpdate = [this](TObject*) { log += "gdi "; };
        layers.OnListNotify = [this](TLayerCollection*, TLayerListNotification Action,
                                     TCustomLayer* Layer, int32_t Index) {
            // Indexed by Action's numeric value; the destruction test expects 2 for a deletion and
            // 3 for the clear.
            static const char* names[] = {"added", "inserted", "deleted", "cleared"};
            log += std::string(names[Action]) + (Layer != nullptr ? "" : "(nil)") +
                   std::to_string(Index) + " ";
        };
        layers.OnLayerUpdated = [this](TObject*, TCustomLayer*) { log += "layer "; };
        layers.OnAreaUpdated = [this](TObject*, const TRect& Area, uint32_t Info) {
            log += "area" + std::to_string(Area.Left) + (Info == AREAINFO_RECT ? "r " : "? ");
        };
    }

    // Returns and empties the log, so each expectation covers only the events since the last call.
    std::string Take() {
        std::string out = log;
        log.clear();
        return out;
    }

    // Declared first: the collection still reports while it is destroyed.
    std::string log;
    TLayerCollection layers{nullptr};
};

// Insert logs added twice at the old count, then inserted with the requested index: Insert(9) with
// three layers reports 9 though the layer lands at 3.
TEST_F(Layers, MembershipNotices) {
    TCustomLayer* first = layers.Add<TPaintLayer>();
    EXPECT_EQ(Take(), "changing added0 change added0 ");
    layers.Add<TPaintLayer>();
    Take();
    TCustomLayer* inserted = layers.Insert(0, LayerClassOf<TPaintLayer>());
    EXPECT_EQ(Take(), "changing added2 added2 inserted0 change ");
    EXPECT_EQ(inserted->GetIndex(), 0);
    EXPECT_EQ(first->GetIndex(), 1);
    TCustomLayer* top = layers.Insert(9, LayerClassOf<TPaintLayer>());
    EXPECT_EQ(Take(), "changing added3 added3 inserted9 change ");
    EXPECT_EQ(top->GetIndex(), 3);
    EXPECT_EQ(layers.GetCount(), 4);

    // first now sits at 1; with three layers left, index 3 is out of range.
    layers.Delete(1);
    EXPECT_EQ(Take(), "changing deleted1 change ");
    EXPECT_EQ(layers.IndexOf(first), -1);
    EXPECT_THROW(layers.Delete(3), EListError);
    // Deletions run from the last index down, then one cleared notice with no layer and index 0,
    // all inside one changing and change pair.
    layers.Clear();
    EXPECT_EQ(Take(), "changing deleted2 deleted1 deleted0 cleared(nil)0 change ");
    EXPECT_EQ(layers.GetCount(), 0);
}

TEST_F(Layers, IndexAndCollectionChanges) {
    auto* a = layers.Add<TPaintLayer>();
    auto* b = layers.Add<TPaintLayer>();
    auto* c = layers.Add<TPaintLayer>();
    Take();
    // A negative index moves c to the front, giving c, a, b, with no list notice; BringToFront
    // then gives c, b, a and SendToBack gives a, c, b.
    c->SetIndex(-5);
    EXPECT_EQ(Take(), "changing change ");
    EXPECT_EQ(layers.GetItem(0), c);
    a->BringToFront();
    EXPECT_EQ(layers.GetItem(2), a);
    a->SendToBack();
    EXPECT_EQ(layers.GetItem(0), a);
    EXPECT_EQ(layers.GetItem(2), b);
    Take();
    b->SetIndex(2);
    EXPECT_EQ(Take(), "");

    TLayerCollection other(nullptr);
    // Only the old collection reports, removing b from index 2; other has no handlers.
    b->SetLayerCollection(&other);
    EXPECT_EQ(Take(), "changing deleted2 change ");
    EXPECT_EQ(b->LayerCollection(), &other);
    EXPECT_EQ(b->GetIndex(), 0);
    // With no collection, SetIndex is ignored and Changed reaches nothing.
    TPaintLayer free(nullptr);
    free.SetIndex(3);
    EXPECT_EQ(free.GetIndex(), -1);
    free.Changed();
    EXPECT_EQ(Take(), "");
}

// OnChanging fires at the first BeginUpdate and OnChange at the outermost EndUpdate; a GDI update
// between them is dropped, not replayed. An unpaired EndUpdate raises and leaves the count at 0.
TEST_F(Layers, UpdateNesting) {
    layers.BeginUpdate();
    layers.BeginUpdate();
    layers.GDIUpdate();
    layers.EndUpdate();
    EXPECT_EQ(Take(), "changing ");
    layers.EndUpdate();
    EXPECT_EQ(Take(), "change ");
    layers.GDIUpdate();
    EXPECT_EQ(Take(), "gdi ");
    try {
        layers.EndUpdate();
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), u"Unpaired EndUpdate");
    }
    EXPECT_EQ(layers.UpdateCount(), 0);
}

TEST_F(Layers, ChangePropagation) {
    auto* layer = layers.Add<TPaintLayer>();
    int changes = 0;
    layer->OnChange = [&](TObject*) { ++changes; };
    Take();
    // Each Changed logs the layer notice and two collection changes and calls the layer's OnChange
    // once; with a rectangle the area notice replaces the layer notice.
    layer->Changed();
    EXPECT_EQ(Take(), "layer change change ");
    layer->Changed({7, 0, 9, 9});
    EXPECT_EQ(Take(), "area7r change change ");
    EXPECT_EQ(changes, 2);

    // Changes inside the layer's own bracket report nothing, not even at EndUpdate.
    layer->BeginUpdate();
    layer->Changed();
    layer->EndUpdate();
    EXPECT_EQ(Take(), "");

    layer->SetLayerOptions(loVisible | loNoUpdate);
    Take();
    // With loNoUpdate these two calls together log a single layer notice and change.
    layer->Changed();
    layer->Update();
    EXPECT_EQ(Take(), "layer change ");

    // Hiding reports the layer once more; hidden, only a GDI overlay reaches the collection.
    layer->SetLayerOptions(loVisible);
    Take();
    layer->SetVisible(false);
    EXPECT_EQ(Take(), "changing layer change ");
    EXPECT_FALSE(layer->Visible());
    EXPECT_FALSE(layer->ForceUpdate());
    layer->Changed();
    EXPECT_EQ(Take(), "");
    // With only loGDIOverlay set, the option change and Changed give two GDI updates and nothing
    // else.
    layer->SetLayerOptions(loGDIOverlay);
    layer->Changed();
    EXPECT_EQ(Take(), "gdi gdi ");
    layer->SetVisible(true);
    EXPECT_EQ(Take(), "layer change change ");

    // The optimiser's mark changes silently.
    layer->SetInvalid(true);
    EXPECT_TRUE(layer->GetInvalid());
    EXPECT_EQ(layer->LayerOptions(), loVisible | loGDIOverlay | loInvalid);
    layer->SetInvalid(false);
    EXPECT_EQ(Take(), "");
}

TEST_F(Layers, PaintAndDestruction) {
    auto* layer = layers.Add<TPaintLayer>();
    layer->Log = &log;
    layer->OnPaint = [this](TObject*, TBitmap32&) { log += "onpaint "; };
    layer->OnDestroy = [this](TObject*) { log += "destroy "; };
    TBitmap32 buffer;
    Take();
    layer->DoPaint(buffer);
    EXPECT_EQ(Take(), "paint onpaint ");
    // OnDestroy fires first, then the collection logs the removal.
    delete layer;
    EXPECT_EQ(Take(), "destroy changing deleted0 change ");

    // A collection being destroyed reports its list changes, but no change events.
    {
        TLayerCollection doomed(nullptr);
        doomed.Add<TPaintLayer>();
        // Handlers come after the Add, so only the destructor's deletion (2) and clear (3) are
        // logged.
        doomed.OnChange = [this](TObject*) { log += "change "; };
        doomed.OnChanging = [this](TObject*) { log += "changing "; };
        doomed.OnListNotify = [this](TLayerCollection*, TLayerListNotification Action,
                                     TCustomLayer*,
                                     int32_t) { log += std::to_string(Action) + " "; };
    }
    EXPECT_EQ(Take(), "2 3 ");
}

} // namespace
