// The engine for the network tests: started once per test program (with Chromium, or only its
// threads), plus waiting helpers and thread hops.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "include/cef_task.h"
#include "support/wait.h"

namespace nettest {

// Starts the engine before the first test and stops it after the last. |switches| ("name" or
// "name=value") go to Chromium. Call from main or a static initialiser of the test program.
void UseEngine(std::vector<std::string> switches);
// Starts only the engine's UI and IO threads (tests that need no Chromium).
void UseEngineThreadsOnly();

// With DZ_NET_TEST_LOG=1 in the environment, the engine's log goes to standard error.
void ShowEngineLogIfAsked();

// Polls |done| until it is true or |timeout_ms| passed.
inline bool WaitUntil(const std::function<bool()>& done, DWORD timeout_ms = 30000) {
  return testwait::WaitUntil(done, timeout_ms);
}

// Runs |work| on an engine thread and waits for it (up to |timeout_ms|). False on time-out or
// when the thread is not running.
bool RunOn(CefThreadId thread, std::function<void()> work, DWORD timeout_ms = 30000);

// Runs |work| on a new thread of its own (CreateThread: detached std::threads start late now
// and then under Wine).
void RunOnNewThread(std::function<void()> work);

// Generous bound for anything that involves Chromium.
constexpr DWORD kLongWaitMs = 60000;

}  // namespace nettest
