// The running engine as its layers reach it (engine_context.h), and Chromium's restart after
// its death.
#include <fmt/format.h>

#include "src/base/engine_log.h"
#include "src/chromium/engine_state.h"
#include "src/devtools/devtools_browser.h"

namespace dzengine {

// A function-local static is built on first use, so code that runs during static initialisation
// can call this too. Where both locks are needed, this one is taken before the mutex in Shared();
// keep that order.
std::mutex& LifecycleMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by its own mutex, which is held only for short copies, so readers do not wait while
// Chromium is being started.
Published& Shared() {
  static Published published;
  return published;
}

Running& Engine() {
  static Running running;
  return running;
}

// Atomic because it is read without a lock, as in the wait loop of RestartChromium.
std::atomic<bool>& StoppingFlag() {
  static std::atomic<bool> stopping{false};
  return stopping;
}

// Answers a shared pointer copied under the lock, so the object stays alive for the caller even
// when a restart drops the published one.
std::shared_ptr<DevToolsConnection> GetDevToolsConnection() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return Shared().connection;
}

CefSettings GetEngineSettings() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return Shared().settings;
}

ChromiumInfo GetChromiumInfo() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return Shared().chromium;
}

bool EngineStopping() {
  return StoppingFlag().load();
}

// Works in two locked stages with an unlocked pause between them, and checks the engine's state
// afresh in the second.
std::shared_ptr<DevToolsConnection> RestartChromium() {
  // A Chromium that dies this soon after its start delays the next start, longer each time.
  constexpr DWORD kQuickDeathMs = 10000;
  constexpr DWORD kFirstPauseMs = 2000;
  constexpr DWORD kLongestPauseMs = 60000;
  DWORD pause_ms = 0;
  {
    std::lock_guard<std::mutex> lifecycle(LifecycleMutex());
    Running& engine = Engine();
    if (!engine.running || StoppingFlag().load())
      return nullptr;
    if (engine.connection && engine.connection->IsConnected())
      return engine.connection;
    // Unsigned subtraction stays right when the tick count wraps around to zero.
    const DWORD lived = GetTickCount() - engine.started_at;
    if (lived < kQuickDeathMs) {
      // The count is held to 5 so that the shift stays small: 2000 << 1 is 4000, while 2000 << 5
      // is 64000 and is cut to 60000.
      const int deaths = engine.quick_deaths < 5 ? engine.quick_deaths : 5;
      pause_ms = kFirstPauseMs << deaths;
      if (pause_ms > kLongestPauseMs)
        pause_ms = kLongestPauseMs;
      LogError(fmt::format("Chromium ended {} ms after its start; starting it again in {} ms",
                           lived, pause_ms));
    }
  }
  // Waited without the lock, so that CefShutdown is never held up by it.
  const DWORD pause_start = GetTickCount();
  // Sleeps in short steps so that a shutdown ends the pause within about 50 ms.
  while (GetTickCount() - pause_start < pause_ms && !StoppingFlag().load())
    Sleep(50);

  std::lock_guard<std::mutex> lifecycle(LifecycleMutex());
  Running& engine = Engine();
  if (!engine.running || StoppingFlag().load())
    return nullptr;
  if (engine.connection && engine.connection->IsConnected())
    return engine.connection;  // another browser started it meanwhile
  engine.quick_deaths =
      GetTickCount() - engine.started_at < kQuickDeathMs ? engine.quick_deaths + 1 : 0;
  // What is left of the dead one: its transport, and any process of its group.
  if (engine.connection)
    engine.connection->Close(kTransportStopMs);
  engine.connection.reset();
  if (engine.chromium) {
    engine.chromium->Kill();
    engine.chromium->WaitForExit(kKillWaitMs);
    engine.chromium.reset();
  }
  {
    // Readers get a null connection from here until the new Chromium has answered.
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().connection.reset();
    Shared().chromium.pid = 0;
  }
  // Set before the launch, so a launch that fails also counts as a recent start and delays the
  // next try.
  engine.started_at = GetTickCount();

  std::string error;
  if (!engine.launcher)
    return nullptr;
  std::unique_ptr<ChromiumProcess> chromium = engine.launcher->Launch(engine.launch, &error);
  if (!chromium) {
    LogError(fmt::format("Chromium could not be started again: {}", error));
    return nullptr;
  }
  // The pipe ends now belong to the connection; the process object no longer closes them.
  std::shared_ptr<DevToolsConnection> connection = DevToolsConnection::Create(chromium->TakePipe());
  BrowserVersion version;
  // A started process proves little, so it must answer a version request before it is published.
  if (!connection->Start() ||
      !GetBrowserVersion(*connection, engine.launch.timeout_ms, &version).ok()) {
    LogError("Chromium was started again but does not answer");
    chromium->Kill();
    connection->Close(kTransportStopMs);
    chromium->WaitForExit(kKillWaitMs);
    return nullptr;
  }
  connection->AddClosedListener(CallbackThread::kTransport,
                                [] { LogDebug("engine: the connection to Chromium has closed"); });
  LogDebug(fmt::format("engine: Chromium started again, runs as process {}", chromium->pid()));
  {
    // Only what differs between runs is replaced; the product and user agent texts keep their
    // values.
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().connection = connection;
    Shared().chromium.pid = chromium->pid();
    Shared().chromium.directory = chromium->directory();
    Shared().chromium.windows_directory = chromium->windows_directory();
  }
  engine.chromium = std::move(chromium);
  engine.connection = connection;
  return connection;
}

}  // namespace dzengine
