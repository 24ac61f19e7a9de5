// The image-acquisition device manager: created through the system's object registry with
// callbacks for three device events. This system registers no device manager, so the object
// lives in the "no service" state: no manager, no registrations, no events.
#pragma once

#include "platform/ui/Component.h"
#include "platform/ui/Ole.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The event callback a device manager calls; the arguments after the event's identifier describe
// the device and the item.
class IWiaEventCallback : public IUnknown {
public:
    virtual HRESULT ImageEventCallback(const TGUID* pEventGUID, const String& EventDescription,
                                       const String& DeviceID, const String& DeviceDescription,
                                       DWORD DeviceType, const String& FullItemName,
                                       ULONG* pulEventType, ULONG ulReserved) = 0;

protected:
    ~IWiaEventCallback() = default;
};

// The device manager's event registration: EventObject receives the registration, whose release
// ends it. DeviceID nil registers for every device.
class IWiaDevMgr : public IUnknown {
public:
    virtual HRESULT RegisterEventCallbackInterface(int32_t Flags, const String* DeviceID,
                                                   const TGUID* EventGUID,
                                                   IWiaEventCallback* Callback,
                                                   IUnknown** EventObject) = 0;

protected:
    ~IWiaDevMgr() = default;
};

extern const CLSID CLSID_WiaDevMgr;
extern const IID IID_IWiaDevMgr;
extern const TGUID WIA_EVENT_ITEM_CREATED;
extern const TGUID WIA_EVENT_ITEM_DELETED;
extern const TGUID WIA_EVENT_TREE_UPDATED;

// The last event a TVLWia received.
constexpr uint8_t wiaTreeUpdated = 1;
constexpr uint8_t wiaItemCreated = 2;
constexpr uint8_t wiaItemDeleted = 3;

// OLE is started once for the device wrappers (the device manager and the video graph) and
// stopped by the unit's shut-down.
void InitializeVLWiaOle();
// Clears the unit's OLE flag.
void InitializeVLWiaUnit();
// Stops OLE when the unit started it, and clears the flag.
void FinalizeVLWiaUnit();
// Places the two routines at the unit's slot of the library start-up.
void RegisterVLWiaUnit();

class TVLWia : public TObject {
public:
    using TVLWiaEvent = std::function<void(TVLWia* Sender)>;
    // Per: percent of a transfer done; the answer is whether to continue.
    using TVLWiaProgressEvent = std::function<bool(int32_t Per)>;

    // Starts OLE for the unit when it is not started, then creates the device manager as a local
    // server and registers for item created, item deleted and tree updated. A manager that
    // cannot be created leaves the object without one; no error is raised.
    explicit TVLWia(TComponent* Owner);
    ~TVLWia() override;
    TVLWia(const TVLWia&) = delete;
    TVLWia& operator=(const TVLWia&) = delete;

    // Called after each registered event, on the thread the event arrives on.
    TVLWiaEvent OnWiaEvent;
    // The owner's progress relay for transfers.
    TVLWiaProgressEvent TransferProgress;

    TComponent* Owner() const { return FOwner; }
    bool HasDeviceManager() const { return FDeviceManager != nullptr; }
    // 1 tree updated, 2 item created, 3 item deleted; 0 before the first event.
    uint8_t LastEvent() const { return FLastEvent; }
    void SetLastEvent(uint8_t Value) { FLastEvent = Value; }
    // The objects a device enumeration leaves; owned.
    std::vector<std::unique_ptr<TObject>>& ObjectList() { return FObjectList; }
    void ClearObjectList() { FObjectList.clear(); }

private:
    void RegisterEvents();

    TComponent* FOwner;
    std::vector<std::unique_ptr<TObject>> FObjectList;
    IWiaDevMgr* FDeviceManager = nullptr;
    IUnknown* FEventRegistrations[3] = {nullptr, nullptr, nullptr};
    uint8_t FLastEvent = 0;
};

// Maps each event the manager reports to the last-event code of its TVLWia and calls OnWiaEvent.
// Reference counted: freed by its last Release.
class TWiaEventCallBack final : public IWiaEventCallback {
public:
    // Wia is not owned; nil makes every event do nothing.
    explicit TWiaEventCallBack(TVLWia* Wia) : FWia(Wia) {}
    HRESULT QueryInterface(const IID& riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Only the event's identifier is used; any other identifier changes nothing. Returns S_OK.
    HRESULT ImageEventCallback(const TGUID* pEventGUID, const String& EventDescription,
                               const String& DeviceID, const String& DeviceDescription,
                               DWORD DeviceType, const String& FullItemName, ULONG* pulEventType,
                               ULONG ulReserved) override;

private:
    ~TWiaEventCallBack() = default;
    TVLWia* FWia;
    std::atomic<ULONG> FRefCount{1};
};
