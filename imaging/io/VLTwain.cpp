// Scanner acquisition settings, the shared-session teardown and its log.
#include "imaging/io/VLTwain.h"

#include "imaging/core/VLWindowHelpers.h"
#include "platform/rtl/ClassName.h"
#include "platform/rtl/SysUtils.h"

#include <fstream>
#include <mutex>

String TwainLogFileName;

namespace {

// Serialises TwainLog's reopen-and-write against CloseTwainLog.
std::mutex LogLock;

// A function-local stream, made on its first use.
std::ofstream& LogFile() {
    static std::ofstream file;
    return file;
}

// The multi-image I/O component belongs to a library above this one, so it is known by its
// class name.
bool OwnedByMultiImageIO(TComponent* Owner) {
    return Owner != nullptr && ClassName(*Owner) == u"TVistrelMIO";
}

} // namespace

void TwainLog(const String& Message) {
    if (TwainLogFileName.empty()) return;
    // The time is read before waiting on the lock, so the stamp marks the moment of the call.
    const TDateTime now = Now();
    std::lock_guard guard(LogLock);
    auto& file = LogFile();
    // The file is reopened in append mode for every message, after clear resets any failure left
    // by an earlier open, so a new TwainLogFileName takes effect on the next line.
    file.close();
    file.clear();
    file.open(Utf8FromStr(TwainLogFileName), std::ios::out | std::ios::app | std::ios::binary);
    file << Utf8FromStr(DateToStr(now) + u" " + TimeToStr(now) + u" : " + Message) << '\n';
    file.flush();
}

void CloseTwainLog() {
    std::lock_guard guard(LogLock);
    LogFile().close();
}

void DestroyProxyWindow(TVLTwainSession& Session, bool Force) {
    TwainLog(u"DestroyProxyWindow");
    if (!Force) {
        TwainLog(u"  DestroyProxyWindow : not destroyed, for future uses");
        return;
    }
    // Held by reference, so clearing it clears the shared handle itself.
    HWND& proxy = Session.Shared->ProxyWindow;
    // IsWindow skips the release of a window that is already gone; the handle is cleared either
    // way.
    if (IsWindow(proxy)) ReleaseWindowHandle(proxy);
    proxy = nullptr;
    TwainLog(u"  DestroyProxyWindow : destroyed");
}

bool VLTW_UnloadSourceManager(TVLTwainSession& Session, bool Force) {
    TwainLog(u"VLTW_UnloadSourceManager");
    TVLTwainShared& shared = *Session.Shared;
    // Only the forced branch frees the library and clears the shared copies. Unforced, a loaded
    // session drops its own copies and the library stays loaded for later use.
    if (Force && shared.LibraryHandle != nullptr) {
        FreeLibrary(shared.LibraryHandle);
        shared.LibraryHandle = nullptr;
        shared.EntryPoint = nullptr;
        Session.State = twsmUnloaded;
        TwainLog(u"  VLTW_UnloadSourceManager : Unload OK");
    } else if (Session.State == twsmLoaded) {
        Session.LibraryHandle = nullptr;
        Session.EntryPoint = nullptr;
        Session.State = twsmUnloaded;
        TwainLog(u"  VLTW_UnloadSourceManager not Unloaded, for future uses");
    }
    // An unforced call on a session that is already unloaded changes nothing and returns true.
    return Session.State == twsmUnloaded;
}

void EndTwainSession(TVLTwainShared& Shared, HWND ParentWindow) {
    // A temporary session built from the shared state lets both steps run with Force; it counts as
    // loaded exactly when a library handle is present.
    TVLTwainSession session;
    session.Shared = &Shared;
    session.ParentWindow = ParentWindow;
    session.LibraryHandle = Shared.LibraryHandle;
    session.EntryPoint = Shared.EntryPoint;
    session.State = Shared.LibraryHandle != nullptr ? twsmLoaded : twsmUnloaded;
    if (Shared.ProxyWindow != nullptr) DestroyProxyWindow(session, true);
    if (Shared.LibraryHandle != nullptr) VLTW_UnloadSourceManager(session, true);
}

TVLTWainParams::TVLTWainParams(TComponent* Owner) : FOwner(Owner) {
    Reset();
}

TVLTWainParams::~TVLTWainParams() {
    EndTwainSession(FShared, FindOwnerWindowHandle(FOwner));
}

void TVLTWainParams::Reset() {
    // The multi-image owner turns on the progress indicator, all-page acquisition and buffered
    // transfer; every other owner gets false for all three.
    const bool multiImage = OwnedByMultiImageIO(FOwner);
    VisibleDialog = true;
    Records.clear();
    SelectedSource = 0;
    CapabilitiesValid = false;
    SourceListValid = false;
    // Each capability list, integer and double alike, is cleared through its common TVLList base.
    for (TVLList* list : {static_cast<TVLList*>(&XResolution), static_cast<TVLList*>(&YResolution),
                          static_cast<TVLList*>(&XScaling), static_cast<TVLList*>(&YScaling),
                          static_cast<TVLList*>(&PixelType), static_cast<TVLList*>(&BitDepth),
                          static_cast<TVLList*>(&Orientation), static_cast<TVLList*>(&Rotation),
                          static_cast<TVLList*>(&Threshold), static_cast<TVLList*>(&Highlight),
                          static_cast<TVLList*>(&Shadow), static_cast<TVLList*>(&PaperSize)})
        list->Clear();
    Gamma = 2.2;
    Contrast = 0;
    Brightness = 0;
    ProgressIndicator = multiImage;
    AutoScan = true;
    FrameLeft = FrameTop = FrameRight = FrameBottom = 0;
    FeederEnabled = true;
    AutoFeed = true;
    DuplexEnabled = false;
    AcquireAllPages = multiImage;
    AutoDeskew = false;
    AutoBright = false;
    BufferedTransfer = multiImage;
    AutoBorderDetection = AutoRotate = FilmScanner = UndefinedImageSize = LampOff = false;
    PhysicalWidth = -1.0;
    PhysicalHeight = -1.0;
    Manufacturer.clear();
    ProductFamily.clear();
    ProductName.clear();
    Version.clear();
    CompatibilityMode = false;
    LastError = 0;
    LastErrorText.clear();
}
