// A command's long work (Save As's writer, a quarter turn) on a thread of its own while the main
// thread goes on serving the windows, and its stop at the program's end.
#pragma once

#include <atomic>
#include <functional>

// Runs on the calling thread, again and again, while the work runs on a thread of its own (a
// round of the windows' events, say); true when the work is to stop.
using TWorkWaitEvent = std::function<bool()>;

// Runs Work on a thread of its own and WhileWorking here until Work returns, every 20 ms from the
// first tenth of a second on (work that ends sooner, as most does, runs nothing else meanwhile).
// Stop, which Work reads as it likes, is set once WhileWorking answers true or StopWorkUnderWay is
// called. What Work raised is raised here. True when the work was asked to stop.
bool RunWorkOnThread(const std::function<void(const std::atomic<bool>& Stop)>& Work,
                     const TWorkWaitEvent& WhileWorking);

// For the program's end, from inside a work's WhileWorking: the work is asked to stop and waited
// for, so that nothing of it runs on while the program's objects go. Nothing when no work runs.
void StopWorkUnderWay();
