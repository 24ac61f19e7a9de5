// Scanner acquisition settings and the teardown of a shared scanner session: the loaded source
// manager library, its entry point and a hidden proxy window, each step written to an optional
// log. No acquisition layer uses the settings here; they keep their defaults.
#pragma once

#include "imaging/core/VLLists.h"
#include "platform/rtl/WinApi.h"
#include "platform/ui/Component.h"
#include "platform/ui/Window.h"

#include <cstdint>
#include <vector>

// The log file's name; empty (the default) writes no log.
extern String TwainLogFileName;
// Appends "<date> <time> : Message" to the log when a name is set.
void TwainLog(const String& Message);
// Closes the log file; the next TwainLog opens it again.
void CloseTwainLog();

// What a scanner session leaves behind for the next one to reuse.
struct TVLTwainShared {
    HMODULE LibraryHandle = nullptr;
    void* EntryPoint = nullptr;
    HWND ProxyWindow = nullptr;
};

// The source manager is not loaded / loaded.
constexpr uint8_t twsmUnloaded = 1;
constexpr uint8_t twsmLoaded = 2;

// One session's view of the shared state.
struct TVLTwainSession {
    TVLTwainShared* Shared = nullptr;
    HWND ParentWindow = nullptr;
    uint8_t State = twsmUnloaded;
    HMODULE LibraryHandle = nullptr;
    void* EntryPoint = nullptr;
};

// Logs the call; with Force destroys the shared proxy window (when it still exists) and clears
// its handle, else keeps it for a later session.
void DestroyProxyWindow(TVLTwainSession& Session, bool Force);
// Logs the call; with Force and a loaded library frees it and clears the shared handle and entry
// point; without Force a loaded session only forgets its copies. True when the session ends
// unloaded.
bool VLTW_UnloadSourceManager(TVLTwainSession& Session, bool Force);
// Destroys the proxy window and unloads the source manager, when present, for good.
void EndTwainSession(TVLTwainShared& Shared, HWND ParentWindow);

class TVLTWainParams : public TObject {
public:
    // Owner is not owned. The multi-image I/O component gets other defaults than the rest.
    explicit TVLTWainParams(TComponent* Owner);
    // Ends the shared session, so that the library and the proxy window go with the object.
    ~TVLTWainParams() override;
    TVLTWainParams(const TVLTWainParams&) = delete;
    TVLTWainParams& operator=(const TVLTWainParams&) = delete;

    // Every setting back to its default and every list emptied; the shared session stays.
    void Reset();

    TComponent* Owner() const { return FOwner; }
    TVLTwainShared& Shared() { return FShared; }

    bool VisibleDialog = true;
    // Capability records a source reported; owned.
    std::vector<std::vector<uint8_t>> Records;
    int32_t SelectedSource = 0;
    bool CapabilitiesValid = false;
    bool SourceListValid = false;
    TVLDoubleList XResolution;
    TVLDoubleList YResolution;
    TVLDoubleList XScaling;
    TVLDoubleList YScaling;
    TVLIntegerList PixelType;
    TVLIntegerList BitDepth;
    double Gamma = 2.2;
    double Contrast = 0;
    double Brightness = 0;
    bool ProgressIndicator = false;
    TVLIntegerList Orientation;
    bool AutoScan = true;
    int32_t FrameLeft = 0;
    int32_t FrameTop = 0;
    int32_t FrameRight = 0;
    int32_t FrameBottom = 0;
    bool FeederEnabled = true;
    bool AutoFeed = true;
    bool DuplexEnabled = false;
    bool AcquireAllPages = false;
    bool AutoDeskew = false;
    TVLDoubleList Rotation;
    TVLDoubleList Threshold;
    TVLDoubleList Highlight;
    TVLDoubleList Shadow;
    bool AutoBright = false;
    TVLIntegerList PaperSize;
    bool BufferedTransfer = false;
    bool AutoBorderDetection = false;
    bool AutoRotate = false;
    bool FilmScanner = false;
    bool UndefinedImageSize = false;
    bool LampOff = false;
    double PhysicalWidth = -1.0;
    double PhysicalHeight = -1.0;
    String Manufacturer;
    String ProductFamily;
    String ProductName;
    String Version;
    bool CompatibilityMode = false;
    int32_t LastError = 0;
    String LastErrorText;

private:
    TComponent* FOwner;
    TVLTwainShared FShared;
};
