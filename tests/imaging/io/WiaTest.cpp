// The image-acquisition device manager without a service: no manager, OLE started once for all
// device wrappers, the event codes of the callback, and the I/O component's manager.
#include "imaging/io/VLDirectShow.h"
#include "imaging/io/VLTwain.h"
#include "imaging/io/VLWia.h"
#include "imaging/io/VistrelIO.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Whether anyone holds OLE: a first start answers S_OK, a later one S_FALSE.
bool OleHeld() {
    const bool held = OleInitialize(nullptr) == S_FALSE;
    OleUninitialize();
    return held;
}

TEST(Wia, WithoutTheServiceThereIsNoManager) {
    TComponent owner(nullptr);
    TVLWia wia(&owner);
    EXPECT_FALSE(wia.HasDeviceManager());
    EXPECT_EQ(wia.Owner(), &owner);
    EXPECT_EQ(wia.LastEvent(), 0);
    wia.ObjectList().push_back(std::make_unique<TObject>());
    wia.ClearObjectList();
    EXPECT_TRUE(wia.ObjectList().empty());
}

TEST(Wia, TheDeviceWrappersStartOleOnceAndTheUnitStopsIt) {
    FinalizeVLWiaUnit();
    InitializeVLWiaUnit();
    ASSERT_FALSE(OleHeld()) << "another part of the program holds OLE";
    {
        TVLWia first(nullptr);
        TVLWia second(nullptr);
        TVLDirectShow graph;
        EXPECT_TRUE(OleHeld());
    }
    // Still held after the objects are gone: the unit's shut-down releases it, once.
    EXPECT_TRUE(OleHeld());
    FinalizeVLWiaUnit();
    EXPECT_FALSE(OleHeld());
    FinalizeVLWiaUnit();
    EXPECT_FALSE(OleHeld());
    InitializeVLWiaUnit();
}

TEST(Wia, TheLibraryShutDownStopsOleAtTheUnitsSlot) {
    FinalizeVLWiaUnit();
    ASSERT_FALSE(OleHeld()) << "another part of the program holds OLE";
    RegisterVistrelIOUnit();
    TwainLogFileName = u"left-over.log";
    InitializeLibrary();
    EXPECT_TRUE(TwainLogFileName.empty());
    { TVLWia wia(nullptr); }
    EXPECT_TRUE(OleHeld());
    FinalizeLibrary();
    EXPECT_FALSE(OleHeld());
}

TEST(Wia, EachEventSetsItsCodeBeforeTheEventRuns) {
    const TGUID other{0x12345678, 0, 0, {}};
    const struct {
        const TGUID* Event;
        uint8_t Code;
        int Calls;
    } cases[] = {{&WIA_EVENT_TREE_UPDATED, 1, 1},
                 {&WIA_EVENT_ITEM_CREATED, 2, 1},
                 {&WIA_EVENT_ITEM_DELETED, 3, 1},
                 {&other, 0, 0},
                 {nullptr, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Code));
        TVLWia wia(nullptr);
        int calls = 0;
        wia.OnWiaEvent = [&](TVLWia* Sender) {
            EXPECT_EQ(Sender, &wia);
            EXPECT_EQ(Sender->LastEvent(), c.Code);
            ++calls;
        };
        auto* callback = new TWiaEventCallBack(&wia);
        ULONG eventType = 0;
        EXPECT_EQ(
            callback->ImageEventCallback(c.Event, u"", u"dev", u"", 0, u"item", &eventType, 0),
            S_OK);
        EXPECT_EQ(wia.LastEvent(), c.Code);
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(callback->Release(), 0u);
    }
}

TEST(Wia, TheCallbackIsACountedInterfaceAndDoesNothingWithoutItsManager) {
    auto* callback = new TWiaEventCallBack(nullptr);
    EXPECT_EQ(
        callback->ImageEventCallback(&WIA_EVENT_ITEM_DELETED, u"", u"", u"", 0, u"", nullptr, 0),
        S_OK);
    void* asUnknown = nullptr;
    ASSERT_EQ(callback->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
    EXPECT_EQ(asUnknown, static_cast<IWiaEventCallback*>(callback));
    void* asData = &asUnknown;
    EXPECT_EQ(callback->QueryInterface(IID_IDataObject, &asData), E_NOINTERFACE);
    EXPECT_EQ(asData, nullptr);
    EXPECT_EQ(callback->Release(), 1u);
    EXPECT_EQ(callback->Release(), 0u);
}

TEST(Wia, TheIOComponentMakesOneAndRelaysItsProgress) {
    TVistrelIO io(nullptr);
    std::vector<int32_t> reported;
    io.OnProgress = [&](TObject* Sender, int32_t Per) {
        EXPECT_EQ(Sender, &io);
        reported.push_back(Per);
    };
    TVLWia* wia = io.GetWia();
    ASSERT_NE(wia, nullptr);
    EXPECT_EQ(io.GetWia(), wia);
    EXPECT_EQ(wia->Owner(), &io);
    ASSERT_TRUE(wia->TransferProgress);
    EXPECT_TRUE(wia->TransferProgress(30));
    io.AbortingFlag = true;
    EXPECT_FALSE(wia->TransferProgress(60));
    EXPECT_EQ(reported, (std::vector<int32_t>{30, 60}));
}

} // namespace
