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

// Registered with testing::AddGlobalTestEnvironment by the programs that need the display.
class TXvfbDisplay : public testing::Environment {
public:
    void SetUp() override {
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
    void TearDown() override { FServer.reset(); }

private:
    std::unique_ptr<TXvfbServer> FServer;
};

} // namespace sv_test
