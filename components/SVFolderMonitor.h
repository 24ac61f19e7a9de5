// A non-visual component that watches one folder, optionally with its subfolders, and raises
// OnChange on the UI thread once per burst of changes.
#pragma once

#include "platform/ui/Component.h"

#include <memory>

class TTimer;

enum TShellChangeFilter : uint8_t {
    cfFileName,
    cfFolderName,
    cfAttributes,
    cfSize,
    cfLastWrite,
    cfSecurity
};
// A set of TShellChangeFilter: bit 1 << cfFileName and so on.
using TShellChangeFilters = uint8_t;
constexpr TShellChangeFilters ShellChangeFilterSet(TShellChangeFilter Filter) {
    return static_cast<TShellChangeFilters>(1u << Filter);
}

// The worker thread that waits on the folder's changes; defined with the component.
class TNotifyThread;

class TSVShellChangeNotify : public TComponent {
public:
    explicit TSVShellChangeNotify(TComponent* AOwner);
    ~TSVShellChangeNotify() override;

    // True while a thread watches the folder; false when the folder is missing, is a file, or
    // could not be watched, and once watching broke (the folder went away).
    bool Active() const;
    void SetActive(bool Value);
    // Milliseconds of quiet after a change before OnChange; 0 or less reports every change.
    int32_t Delay() const { return FDelay; }
    void SetDelay(int32_t Value) { FDelay = Value; }
    bool SubFolder() const { return FSubFolder; }
    void SetSubFolder(bool Value);
    TShellChangeFilters Filter() const { return FFilter; }
    void SetFilter(TShellChangeFilters Value);
    // Compared exactly: file names are case-sensitive here.
    const String& Folder() const { return FFolder; }
    void SetFolder(const String& Value);
    TNotifyEvent OnChange;

    // Reports at once: a running countdown ends now; otherwise the next change is not delayed.
    void Trigger();
    // A countdown runs.
    bool Counting() const;
    void Loaded() override;

protected:
    virtual void Changed();
    // Stops the thread, and starts a new one on the folder when Activate is true.
    virtual void ResetThread(bool Activate);

private:
    void FreeThread();
    void ThreadNotification(TObject* Sender);
    void Timer(TObject* Sender);
    void FreeTimer();

    int32_t FDelay = 1500;
    bool FSubFolder = false;
    TShellChangeFilters FFilter = static_cast<TShellChangeFilters>(
        ShellChangeFilterSet(cfFileName) | ShellChangeFilterSet(cfFolderName) |
        ShellChangeFilterSet(cfSize) | ShellChangeFilterSet(cfLastWrite));
    String FFolder;
    std::unique_ptr<TNotifyThread> FThread;
    TTimer* FTimer = nullptr;
    bool FActivateAfterLoading = false;
    bool FTrigger = false;
    int32_t FRestartCount = 0;
};
