// Runs the message loop until a condition holds, bounded so that a fault fails the test
// instead of hanging it. The bound is two minutes of the clock: generous for work that a loaded
// machine with the sanitizers slows many times over (a large picture encoded for the clipboard,
// a tool's process started), and never reached when the condition comes.
#pragma once

#include "platform/ui/Forms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

template <class Pred> void PumpUntil(Pred Done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!Done() && std::chrono::steady_clock::now() < limit) {
        Application->ProcessMessages();
        if (!Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Done());
}
