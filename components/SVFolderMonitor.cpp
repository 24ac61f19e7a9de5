// The folder monitor: a worker thread waits on the folder's changes and hands each one to the UI
// thread, where a restartable countdown merges a burst into one OnChange.
#include "components/SVFolderMonitor.h"

#include "platform/rtl/FolderWatch.h"
#include "platform/rtl/Thread.h"
#include "platform/ui/Timer.h"

#include <iterator>

namespace {

// After this many restarts further changes no longer postpone the countdown.
constexpr int32_t MaxRestarts = 8;

uint32_t NotifyFilter(TShellChangeFilters Filter) {
    constexpr uint32_t Bits[] = {FILE_NOTIFY_CHANGE_FILE_NAME,  FILE_NOTIFY_CHANGE_DIR_NAME,
                                 FILE_NOTIFY_CHANGE_ATTRIBUTES, FILE_NOTIFY_CHANGE_SIZE,
                                 FILE_NOTIFY_CHANGE_LAST_WRITE, FILE_NOTIFY_CHANGE_SECURITY};
    uint32_t mask = 0;
    for (size_t i = 0; i < std::size(Bits); ++i)
        if ((Filter & (1u << i)) != 0) mask |= Bits[i];
    return mask;
}

// What a thread shares with the calls it hands to the UI thread. Those calls may run after the
// thread is gone; they read the callback when they run, on the UI thread, which is also where it
// is detached, so a call of a stopped thread does nothing.
struct TNotifyLink {
    TNotifyEvent Callback;
};

} // namespace

// Waits on the watch and hands every change to the UI thread. Its stop signal wakes the wait, so
// the destructor ends and joins the thread at once, whether or not the folder changes.
class TNotifyThread : public TThread {
public:
    TNotifyThread(std::unique_ptr<TFolderWatch> Watch, TNotifyEvent Callback)
        : FWatch(std::move(Watch)), FLink(std::make_shared<TNotifyLink>()) {
        FLink->Callback = std::move(Callback);
    }
    ~TNotifyThread() override {
        Detach();
        Terminate();
        FStop.Signal();
        WaitFor();
    }

    // UI thread only: from now on no call of this thread reaches the callback.
    void Detach() { FLink->Callback = nullptr; }

protected:
    void Execute() override {
        while (!Terminated() && FWatch->Wait(FStop) == TWatchResult::wrChanged)
            Queue([link = FLink, this] {
                // The callback may free the component, which detaches it: call a copy.
                if (TNotifyEvent callback = link->Callback) callback(this);
            });
    }

private:
    std::unique_ptr<TFolderWatch> FWatch;
    TStopSignal FStop;
    std::shared_ptr<TNotifyLink> FLink;
};

TSVShellChangeNotify::TSVShellChangeNotify(TComponent* AOwner) : TComponent(AOwner) {}

TSVShellChangeNotify::~TSVShellChangeNotify() {
    FreeTimer();
    FreeThread();
}

bool TSVShellChangeNotify::Active() const {
    return FThread != nullptr && !FThread->Finished();
}

void TSVShellChangeNotify::SetActive(bool Value) {
    if (InState(csLoading)) {
        FActivateAfterLoading = Value;
        return;
    }
    if (Value != Active()) ResetThread(Value);
}

void TSVShellChangeNotify::Loaded() {
    TComponent::Loaded();
    if (!FActivateAfterLoading) return;
    FActivateAfterLoading = false;
    SetActive(true);
}

void TSVShellChangeNotify::SetFolder(const String& Value) {
    if (Value == FFolder) return;
    FFolder = Value;
    ResetThread(Active());
}

void TSVShellChangeNotify::SetSubFolder(bool Value) {
    if (Value == FSubFolder) return;
    FSubFolder = Value;
    ResetThread(Active());
}

void TSVShellChangeNotify::SetFilter(TShellChangeFilters Value) {
    if (Value == FFilter) return;
    FFilter = Value;
    ResetThread(Active());
}

void TSVShellChangeNotify::ResetThread(bool Activate) {
    FTrigger = false;
    FreeThread();
    if (!Activate) return;
    auto watch = std::make_unique<TFolderWatch>(FFolder, FSubFolder, NotifyFilter(FFilter));
    if (!watch->Valid()) return;
    FThread = std::make_unique<TNotifyThread>(
        std::move(watch), [this](TObject* Sender) { ThreadNotification(Sender); });
    FThread->Start();
}

void TSVShellChangeNotify::FreeThread() {
    if (FThread == nullptr) return;
    FThread->Detach();
    FThread.reset();
}

void TSVShellChangeNotify::ThreadNotification(TObject*) {
    if (FTrigger || FDelay <= 0) {
        Changed();
        return;
    }
    if (FTimer != nullptr) {
        if (FRestartCount >= MaxRestarts) return;
        FTimer->SetEnabled(false);
        FTimer->SetInterval(static_cast<uint32_t>(FDelay));
        FTimer->SetEnabled(true);
        ++FRestartCount;
        return;
    }
    FRestartCount = 0;
    FTimer = new TTimer(this);
    FTimer->SetInterval(static_cast<uint32_t>(FDelay));
    FTimer->SetOnTimer([this](TObject* Sender) { Timer(Sender); });
}

void TSVShellChangeNotify::Timer(TObject*) {
    FreeTimer();
    Changed();
}

void TSVShellChangeNotify::FreeTimer() {
    if (FTimer == nullptr) return;
    FTimer->SetEnabled(false);
    FTimer->SetOnTimer(nullptr);
    delete FTimer;
    FTimer = nullptr;
}

void TSVShellChangeNotify::Changed() {
    FTrigger = false;
    if (OnChange) OnChange(this);
}

bool TSVShellChangeNotify::Counting() const {
    return FTimer != nullptr && FTimer->Enabled();
}

void TSVShellChangeNotify::Trigger() {
    FTrigger = true;
    if (!Active() || !Counting()) return;
    FTrigger = false;
    Timer(FTimer);
}
