// xclip run against the X11 clipboard of the test's own display, while the message loop keeps
// serving our side of the clipboard to it.
#pragma once

#include "tests/ExternalTool.h"
#include "tests/platform/ui/PumpUntil.h"

#include <chrono>
#include <future>
#include <string>

namespace sv_test {

// Runs "xclip -selection clipboard Arguments" and answers its output; xclip is stopped after two
// minutes, a give-up limit.
inline std::string Xclip(const std::string& Arguments) {
    auto run = std::async(std::launch::async, [&] {
        std::string output;
        RunTool("timeout 120 xclip -selection clipboard " + Arguments, output);
        return output;
    });
    PumpUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return run.get();
}

} // namespace sv_test
