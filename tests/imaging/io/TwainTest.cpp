// Scanner settings and session teardown: the log of a destroy by what the session left, the
// defaults by owner kind, the non-forced steps, and an acquired image reaching the I/O component.
#include "imaging/io/VLTwain.h"
#include "imaging/io/VistrelIO.h"
#include "tests/imaging/io/IOTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Owners of the settings; the multi-image component is told by its class name.
class TVistrelMIO : public TComponent {
public:
    using TComponent::TComponent;
};

// Sets the log name for one test and closes the log afterwards.
class TLogTo {
public:
    explicit TLogTo(const std::string& FileName) { TwainLogFileName = StrFromUtf8(FileName); }
    ~TLogTo() {
        CloseTwainLog();
        TwainLogFileName.clear();
    }
};

// Whether Text starts with "yyyy-mm-dd hh:nn:ss : ".
bool HasDateAndTime(const std::string& Text) {
    // Each '9' in the shape stands for any digit and every other character must match exactly; the
    // prefix is 22 characters long, which is why LoggedMessages cuts 22 characters off each line.
    const std::string shape = "9999-99-99 99:99:99 : ";
    // A line shorter than the prefix cannot carry a date and time.
    if (Text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(Text[i]))
                            : Text[i] != shape[i])
            return false;
    return true;
}

// The log's messages, each line checked for its date and time.
std::vector<std::string> LoggedMessages(const std::string& FileName) {
    std::vector<std::string> messages;
    // When no log was ever written the file does not open, getline fails at once and the result is
    // empty, which is what the case with neither library nor proxy expects.
    std::ifstream file(FileName);
    for (std::string text; std::getline(file, text);) {
        EXPECT_TRUE(HasDateAndTime(text)) << text;
        // A line without the prefix is kept whole, so a failed comparison still shows what was
        // written.
        messages.push_back(HasDateAndTime(text) ? text.substr(22) : text);
    }
    return messages;
}

TEST(TwainTeardown, DestroyLogsWhatTheSessionLeft) {
    // One case for each combination of a loaded library and an allocated proxy window, with the
    // messages expected in order; when both are present the window is destroyed before the source
    // manager is unloaded.
    const struct {
        bool Library;
        bool Proxy;
        std::vector<std::string> Log;
    } cases[] = {
        {false, false, {}},
        {true, false, {"VLTW_UnloadSourceManager", "  VLTW_UnloadSourceManager : Unload OK"}},
        {false, true, {"DestroyProxyWindow", "  DestroyProxyWindow : destroyed"}},
        {true,
         true,
         {"DestroyProxyWindow", "  DestroyProxyWindow : destroyed", "VLTW_UnloadSourceManager",
          "  VLTW_UnloadSourceManager : Unload OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "library " << c.Library << ", proxy " << c.Proxy);
        TScratch scratch;
        const std::string log = scratch.File("twain.log");
        // Kept outside the inner scope so that the window can still be checked after the params
        // that owned it are gone.
        HWND proxy = nullptr;
        {
            // Declared before owner and params, so it is destroyed after them and the log stays
            // open while their destruction writes to it.
            TLogTo logTo(log);
            TComponent owner(nullptr);
            TVLTWainParams params(&owner);
            if (c.Library) {
                // A real library is loaded so that the unload step has a handle to free.
                params.Shared().LibraryHandle = LoadLibraryW(u"libz.so.1");
                ASSERT_NE(params.Shared().LibraryHandle, nullptr);
                params.Shared().EntryPoint = &params;
            }
            if (c.Proxy) proxy = params.Shared().ProxyWindow = AllocateWindowHandle();
        }
        // Leaving the scope destroyed the params and then closed the log, so the file is complete
        // here.
        EXPECT_EQ(LoggedMessages(log), c.Log);
        if (proxy != nullptr) {
            // The window must really be destroyed, not only forgotten by the params.
            EXPECT_FALSE(IsWindow(proxy));
        }
    }
}

// With no log name set, destroying params that hold a loaded library must not create a log file
// anywhere under the scratch path.
TEST(TwainTeardown, WithoutANameNothingIsLogged) {
    TScratch scratch;
    TComponent owner(nullptr);
    auto params = std::make_unique<TVLTWainParams>(&owner);
    params->Shared().LibraryHandle = LoadLibraryW(u"libz.so.1");
    // Reset destroys the params and so runs the full teardown.
    params.reset();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.File("")));
}

// With force set to false, the session gives up its own handle and is marked unloaded, but the
// shared window and library survive for later sessions.
TEST(TwainTeardown, StepsWithoutForceKeepTheSharedState) {
    TScratch scratch;
    const std::string log = scratch.File("twain.log");
    TLogTo logTo(log);
    TVLTwainShared shared;
    shared.ProxyWindow = AllocateWindowHandle();
    shared.LibraryHandle = LoadLibraryW(u"libz.so.1");
    TVLTwainSession session;
    session.Shared = &shared;
    session.State = twsmLoaded;
    // The session borrows the shared handle, and only its copy is cleared by the unforced unload.
    session.LibraryHandle = shared.LibraryHandle;
    // Not forced: the window stays and the log says so with "not destroyed, for future uses".
    DestroyProxyWindow(session, false);
    EXPECT_TRUE(VLTW_UnloadSourceManager(session, false));
    EXPECT_TRUE(IsWindow(shared.ProxyWindow));
    EXPECT_NE(shared.LibraryHandle, nullptr);
    EXPECT_EQ(session.LibraryHandle, nullptr);
    EXPECT_EQ(session.State, twsmUnloaded);
    // A session already unloaded logs the call only.
    EXPECT_TRUE(VLTW_UnloadSourceManager(session, false));
    // Ending the session destroys the window first and then unloads the library, clearing both
    // shared fields; the last three log lines show that order.
    EndTwainSession(shared, nullptr);
    EXPECT_EQ(shared.LibraryHandle, nullptr);
    EXPECT_EQ(shared.ProxyWindow, nullptr);
    EXPECT_EQ(
        LoggedMessages(log),
        (std::vector<std::string>{
            "DestroyProxyWindow", "  DestroyProxyWindow : not destroyed, for future uses",
            "VLTW_UnloadSourceManager", "  VLTW_UnloadSourceManager not Unloaded, for future uses",
            "VLTW_UnloadSourceManager", "DestroyProxyWindow", "  DestroyProxyWindow : destroyed",
            "VLTW_UnloadSourceManager", "  VLTW_UnloadSourceManager : Unload OK"}));
}

// Every setting away from its default, so that Reset has to restore each one.
void ChangeEverything(TVLTWainParams& P) {
    // Named constants, because Add takes the address of the value to store.
    const double one = 1;
    const int32_t seven = 7;
    P.VisibleDialog = !P.VisibleDialog;
    P.Records.push_back({1, 2, 3});
    P.SelectedSource = 4;
    P.CapabilitiesValid = P.SourceListValid = true;
    for (TVLDoubleList* list : {&P.XResolution, &P.YResolution, &P.XScaling, &P.YScaling,
                                &P.Rotation, &P.Threshold, &P.Highlight, &P.Shadow}) {
        list->Add(&one);
        // Besides its items, each list's ActualValue is moved off zero so that Reset must clear it
        // too.
        list->ActualValue = 9;
    }
    for (TVLIntegerList* list : {&P.PixelType, &P.BitDepth, &P.Orientation, &P.PaperSize}) {
        list->Add(&seven);
        // HighBound is changed as well as the items, for the same reason.
        list->HighBound = 9;
    }
    P.Gamma = P.Contrast = P.Brightness = P.PhysicalWidth = P.PhysicalHeight = 5.5;
    for (bool* flag : {&P.ProgressIndicator, &P.AutoScan, &P.FeederEnabled, &P.AutoFeed,
                       &P.DuplexEnabled, &P.AcquireAllPages, &P.AutoDeskew, &P.AutoBright,
                       &P.BufferedTransfer, &P.AutoBorderDetection, &P.AutoRotate, &P.FilmScanner,
                       &P.UndefinedImageSize, &P.LampOff, &P.CompatibilityMode})
        *flag = !*flag;
    P.FrameLeft = P.FrameTop = P.FrameRight = P.FrameBottom = 3;
    P.Manufacturer = P.ProductFamily = P.ProductName = P.Version = P.LastErrorText = u"x";
    P.LastError = 2;
}

TEST(TwainParams, ResetGivesTheDefaultsOfTheOwnerKind) {
    // The defaults differ by the owner's kind, so both a plain component and one with the
    // multi-image class name are tried.
    for (const bool multiImage : {false, true}) {
        SCOPED_TRACE(multiImage);
        TComponent plain(nullptr);
        TVistrelMIO multi(nullptr);
        TVLTWainParams p(multiImage ? &multi : &plain);
        // A loaded library is placed in the shared state to show at the end that Reset leaves the
        // shared state alone.
        HMODULE library = LoadLibraryW(u"libz.so.1");
        p.Shared().LibraryHandle = library;
        // Round 0 checks the defaults a new object starts with, and round 1 checks that Reset
        // after ChangeEverything restores them.
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(p.VisibleDialog);
            EXPECT_TRUE(p.Records.empty());
            EXPECT_EQ(p.SelectedSource, 0);
            EXPECT_FALSE(p.CapabilitiesValid || p.SourceListValid);
            for (TVLDoubleList* list : {&p.XResolution, &p.YResolution, &p.XScaling, &p.YScaling,
                                        &p.Rotation, &p.Threshold, &p.Highlight, &p.Shadow}) {
                EXPECT_EQ(list->ItemCount(), 0);
                EXPECT_EQ(list->ActualValue, 0);
            }
            for (TVLIntegerList* list : {&p.PixelType, &p.BitDepth, &p.Orientation, &p.PaperSize}) {
                EXPECT_EQ(list->ItemCount(), 0);
                EXPECT_EQ(list->HighBound, 0);
            }
            // Compared exactly, since the default and the expectation are the same literal 2.2.
            EXPECT_EQ(p.Gamma, 2.2);
            EXPECT_EQ(p.Contrast, 0);
            EXPECT_EQ(p.Brightness, 0);
            // A physical size of -1.0 is the default, not 0.
            EXPECT_EQ(p.PhysicalWidth, -1.0);
            EXPECT_EQ(p.PhysicalHeight, -1.0);
            // The three owner-dependent flags.
            EXPECT_EQ(p.ProgressIndicator, multiImage);
            EXPECT_EQ(p.AcquireAllPages, multiImage);
            EXPECT_EQ(p.BufferedTransfer, multiImage);
            EXPECT_TRUE(p.AutoScan && p.FeederEnabled && p.AutoFeed);
            EXPECT_FALSE(p.DuplexEnabled || p.AutoDeskew || p.AutoBright || p.AutoBorderDetection ||
                         p.AutoRotate || p.FilmScanner || p.UndefinedImageSize || p.LampOff ||
                         p.CompatibilityMode);
            // The bitwise OR is zero only when all four frame edges are zero.
            EXPECT_EQ(p.FrameLeft | p.FrameTop | p.FrameRight | p.FrameBottom, 0);
            EXPECT_TRUE(p.Manufacturer.empty() && p.ProductFamily.empty() &&
                        p.ProductName.empty() && p.Version.empty() && p.LastErrorText.empty());
            EXPECT_EQ(p.LastError, 0);
            ChangeEverything(p);
            p.Reset();
        }
        EXPECT_EQ(p.Shared().LibraryHandle, library);
    }
}

// The I/O component is its own settings' owner and is not of the multi-image class, so it gets the
// plain defaults, with no progress indicator.
TEST(TwainParams, AnIOComponentHoldsItsOwn) {
    TVistrelIO io(nullptr);
    EXPECT_EQ(io.TwainParams().Owner(), &io);
    EXPECT_FALSE(io.TwainParams().ProgressIndicator);
    EXPECT_EQ(io.TwainParams().Gamma, 2.2);
}

TEST(AcquiredBitmap, BecomesTheWorkingBitmapUnlessTheEventHandlesIt) {
    for (const bool handle : {false, true}) {
        SCOPED_TRACE(handle);
        TVistrelIO io(nullptr);
        // The working bitmap starts as 2x2 grey so that, when the event handles the image, it can
        // be seen untouched.
        ASSERT_TRUE(io.GetBitmap()->Allocate(2, 2, TVLPixelFormat::vl8g));
        TVLBitmap acquired(5, 3, TVLPixelFormat::vl24RGB);
        // The pixel check below expects red 0x99, so the lowest byte of this fill value lands in
        // the red channel.
        acquired.Fill(0x00336699);
        TIOParamsVals params;
        params.SetDpiX(150);
        TVLBitmap* seen = nullptr;
        // The handler records which bitmap it was given and sets Handled from the case.
        io.OnAcquireBitmap = [&](TObject* Sender, TVLBitmap* Bitmap, bool& Handled) {
            EXPECT_EQ(Sender, &io);
            seen = Bitmap;
            Handled = handle;
        };
        io.ReceiveAcquiredBitmap(acquired, params);
        // The event receives the acquired bitmap itself, not a copy.
        EXPECT_EQ(seen, &acquired);
        EXPECT_EQ(io.GetBitmap()->GetWidth(), handle ? 2 : 5);
        EXPECT_EQ(io.GetBitmap()->GetPixelFormat(),
                  handle ? TVLPixelFormat::vl8g : TVLPixelFormat::vl24RGB);
        // The DPI of 150 reaches the component's I/O parameters only when the acquired image is
        // taken over.
        EXPECT_EQ(io.IOParams().DpiX == 150, !handle);
        if (!handle) {
            // (4, 2) is the last pixel of the 5x3 image, so the whole content was carried over.
            EXPECT_EQ(io.GetBitmap()->GetPixelRGB(4, 2).r, 0x99);
        }
    }
}

} // namespace
