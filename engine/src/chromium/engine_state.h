// The state of the running engine behind engine_context.h: written by CefInitialize and
// CefShutdown, read by the engine's layers and by a restart of Chromium.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "include/cef_app.h"
#include "src/chromium/chromium_launcher.h"
#include "src/chromium/engine_context.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

constexpr DWORD kKillWaitMs = 5000;  // Chromium's process group ends after SIGKILL
constexpr DWORD kTransportStopMs = 2000;

// Serialises CefInitialize, CefShutdown and RestartChromium.
std::mutex& LifecycleMutex();

// What the engine's layers may read while it runs.
struct Published {
  std::mutex mutex;
  std::shared_ptr<DevToolsConnection> connection;
  CefSettings settings;
  ChromiumInfo chromium;
};
Published& Shared();

// Owned by CefInitialize/CefShutdown under the lifecycle mutex.
struct Running {
  bool running = false;
  CefRefPtr<CefApp> app;
  // What a restart after Chromium's death needs too: the same launcher and launch.
  std::unique_ptr<ChromiumLauncher> launcher;
  ChromiumLaunchOptions launch;  // what started the Chromium of this run
  std::unique_ptr<ChromiumProcess> chromium;
  std::shared_ptr<DevToolsConnection> connection;
  DWORD started_at = 0;  // when the last Chromium was started
  int quick_deaths = 0;  // Chromiums in a row that died soon after their start
};
Running& Engine();

// Set from the start of CefShutdown to the next CefInitialize: Chromium going away is then
// expected, and it is not started again.
std::atomic<bool>& StoppingFlag();

}  // namespace dzengine
