// The image-acquisition device manager, its event callbacks and the unit's OLE start-up.
#include "imaging/io/VLWia.h"

#include "imaging/core/VLDefs.h"

#include <array>

// The class and interface identifiers used to create the device manager, and the three event
// identifiers RegisterEvents subscribes to.
const CLSID CLSID_WiaDevMgr{
    0xA1F4E726, 0x8CF1, 0x11D1, {0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11}};
const IID IID_IWiaDevMgr{
    0x5EB2502A, 0x8CF1, 0x11D1, {0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11}};
const TGUID WIA_EVENT_ITEM_CREATED{
    0x4C8F4EF5, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
const TGUID WIA_EVENT_ITEM_DELETED{
    0x1D22A559, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
const TGUID WIA_EVENT_TREE_UPDATED{
    0xC9859B91, 0x4AB2, 0x4CD6, {0xA1, 0xFC, 0x58, 0x2E, 0xEC, 0x55, 0xE5, 0x85}};

namespace {

const IID IID_IWiaEventCallback{
    0xAE6287B0, 0x0084, 0x11D2, {0x97, 0x3B, 0x00, 0xA0, 0xC9, 0x06, 0x8F, 0x2E}};

// Set once the unit has started OLE; the device wrappers are made on the UI thread.
bool OleStarted = false;

} // namespace

// The flag is set whatever OleInitialize returns, so the call is not repeated until
// FinalizeVLWiaUnit clears the flag.
void InitializeVLWiaOle() {
    if (OleStarted) return;
    OleInitialize(nullptr);
    OleStarted = true;
}

void InitializeVLWiaUnit() {
    OleStarted = false;
}

void FinalizeVLWiaUnit() {
    if (OleStarted) OleUninitialize();
    OleStarted = false;
}

void RegisterVLWiaUnit() {
    RegisterLibraryUnit(TLibraryUnit::VLWia, InitializeVLWiaUnit, FinalizeVLWiaUnit);
}

TVLWia::TVLWia(TComponent* Owner) : FOwner(Owner) {
    InitializeVLWiaOle();
    // A failure shows only as FDeviceManager staying null; in that case no events are registered.
    CoCreateInstance(CLSID_WiaDevMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr,
                     reinterpret_cast<void**>(&FDeviceManager));
    if (FDeviceManager != nullptr) RegisterEvents();
}

TVLWia::~TVLWia() {
    // Releasing each registration ends it, and with it the manager's reference to that
    // registration's callback.
    for (auto*& registration : FEventRegistrations) {
        if (registration != nullptr) registration->Release();
        registration = nullptr;
    }
    if (FDeviceManager != nullptr) FDeviceManager->Release();
}

void TVLWia::RegisterEvents() {
    const std::array<const TGUID*, 3> events{&WIA_EVENT_ITEM_CREATED, &WIA_EVENT_ITEM_DELETED,
                                             &WIA_EVENT_TREE_UPDATED};
    for (size_t i = 0; i < events.size(); ++i) {
        // Each callback starts with one reference, held by its creator.
        auto* callback = new TWiaEventCallBack(this);
        FDeviceManager->RegisterEventCallbackInterface(0, nullptr, events[i], callback,
                                                       &FEventRegistrations[i]);
        // The manager keeps its own reference while the registration lasts.
        callback->Release();
    }
}

// Only IUnknown and the callback interface are answered, and each success adds a reference that
// the caller must release.
HRESULT TWiaEventCallBack::QueryInterface(const IID& riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IWiaEventCallback)) {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *ppvObject = static_cast<IWiaEventCallback*>(this);
    return S_OK;
}

ULONG TWiaEventCallBack::AddRef() {
    return ++FRefCount;
}

ULONG TWiaEventCallBack::Release() {
    // The new count is kept in a local because no member may be read once delete this has run.
    const ULONG count = --FRefCount;
    if (count == 0) delete this;
    return count;
}

HRESULT TWiaEventCallBack::ImageEventCallback(const TGUID* pEventGUID, const String&, const String&,
                                              const String&, DWORD, const String&, ULONG*, ULONG) {
    // Events are mapped to codes, and an unknown event returns before the TVLWia is touched.
    if (FWia == nullptr || pEventGUID == nullptr) return S_OK;
    uint8_t code = 0;
    if (IsEqualGUID(*pEventGUID, WIA_EVENT_TREE_UPDATED))
        code = wiaTreeUpdated;
    else if (IsEqualGUID(*pEventGUID, WIA_EVENT_ITEM_CREATED))
        code = wiaItemCreated;
    else if (IsEqualGUID(*pEventGUID, WIA_EVENT_ITEM_DELETED))
        code = wiaItemDeleted;
    else
        return S_OK;
    // The code is stored before OnWiaEvent runs, so the handler can read it through LastEvent.
    FWia->SetLastEvent(code);
    if (FWia->OnWiaEvent) FWia->OnWiaEvent(FWia);
    return S_OK;
}
