// A test program's own Xvfb display: started before the first test, with the toolkit pointed at
// it before the first window is made.
#pragma once

#include "tests/ExternalTool.h"
#include "tests/desktop/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace sv_test {

// Why the display tests cannot run; empty when the display is up.
inline std::string XvfbSkipReason = "the display was not started";

class TXvfbDisplay;
// The display of this program, once made: the library's start-up (tests/app/ImagingStartup.h)
// starts it first, as the library reads the screen and so makes the toolkit's application,
// which must find the display already named; the order in which a program's environments are
// registered is that of its sources' initialisation, which the build does not fix.
inline TXvfbDisplay* ProgramDisplay = nullptr;

// Registered with testing::AddGlobalTestEnvironment by the programs that need the display.
class TXvfbDisplay : public testing::Environment {
public:
    TXvfbDisplay() { ProgramDisplay = this; }
    // Started once, by whichever comes first: its own environment or the library's start-up.
    void SetUp() override {
        if (FStarted) return;
        FStarted = true;
        if (!ToolExists("Xvfb")) {
            XvfbSkipReason = "Xvfb is not installed";
            return;
        }
        FServer = std::make_unique<TXvfbServer>("640x480x24");
        if (!FServer->Up()) {
            XvfbSkipReason = "Xvfb did not start";
            return;
        }
        setenv("DISPLAY", FServer->Display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        XvfbSkipReason.clear();
    }
    // The library's start-up holds the display until its shut-down has run.
    void Hold(bool On) { FHeld = On; }
    void TearDown() override {
        if (!FHeld) FServer.reset();
    }

private:
    bool FStarted = false;
    bool FHeld = false;
    std::unique_ptr<TXvfbServer> FServer;
};

} // namespace sv_test
