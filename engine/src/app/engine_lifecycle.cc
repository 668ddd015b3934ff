// CefInitialize, CefShutdown and the other process-wide entry points of cef_app.h.
//
// CefInitialize starts the UI and IO threads, launches Chromium with the switches built from
// the settings and the application, connects the DevTools pipe and waits (up to the settings'
// chromium_start_timeout_ms) for Chromium to answer Browser.getVersion. CefShutdown closes the
// browsers that are still open (their clients get OnBeforeClose), asks Chromium to close, kills
// its process group when it does not go in time, and stops the threads.
#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "include/cef_app.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/browser/browser_lookup.h"
#include "src/browser/browser_user_agent.h"
#include "src/chromium/background_services.h"
#include "src/chromium/chromium_discovery.h"
#include "src/chromium/chromium_launcher.h"
#include "src/chromium/chromium_switches.h"
#include "src/devtools/devtools_browser.h"
#include "src/chromium/engine_config.h"
#include "src/chromium/engine_context.h"
#include "src/chromium/engine_state.h"
#include "src/chromium/profile_preferences.h"
#include "src/base/engine_log.h"
#include "src/threads/engine_threads.h"
#include "src/net/net_chromium_switches.h"
#include "src/net/net_system_proxy.h"
#include "src/platform/win32_proc.h"
#include "src/platform/win32_thread.h"
#include "src/render/render_side_extensions.h"

namespace dzengine {
namespace {

// Bounds of CefShutdown's steps.
constexpr DWORD kCloseBrowsersWaitMs = 6000;  // open browsers reach OnBeforeClose
constexpr DWORD kCloseWaitMs = 5000;          // Chromium exits after Browser.close
constexpr DWORD kFailedStartWaitMs = 3000;

std::string Utf8(const std::wstring& text) {
  return cef_string_util::WideToUtf8(text);
}

// The thread inside CefShutdown, 0 when none: the messages pumped while the browsers close may
// run code of the caller that calls CefShutdown again.
std::atomic<DWORD> g_shutdown_thread{0};

// The failure line when no browser was configured and none is installed.
std::string NothingFoundLine(const EngineConfig& config, const FoundBrowser& found) {
  std::string places = config.origin + ", the environment variable DOZUREZU_CHROMIUM";
  for (const auto& place : found.looked)
    places += ", " + place;
  return "cannot start Chromium: no Edge, Chrome or Chromium found; looked at " + places;
}

// The last --remote-debugging-port among |switches| (Chromium takes the last one); 0 for none.
int RemoteDebuggingPortOf(const std::vector<std::wstring>& switches) {
  const std::wstring name = L"--remote-debugging-port=";
  int port = 0;
  for (const auto& text : switches) {
    if (text.compare(0, name.size(), name) == 0) {
      const int value = _wtoi(text.c_str() + name.size());
      port = value > 0 && value <= 65535 ? value : 0;
    }
  }
  return port;
}

void LogBrowserVersion(const std::wstring& executable,
                       const std::string& source,
                       const ChromiumLauncher& launcher,
                       const BrowserVersion& version) {
  LogInfo(fmt::format("engine: using {} Chromium {} ({}), version {}", launcher.kind(),
                      Utf8(executable), source, version.product));
  const int major = BrowserMajorVersion(version.product);
  if (major > 0 && major < kOldestSupportedBrowserMajor) {
    LogInfo(fmt::format(
        "engine: warning: {} is older than version {}, the oldest this engine supports; pages "
        "and browser features may not work as expected",
        version.product, kOldestSupportedBrowserMajor));
  }
}

std::vector<std::wstring> ToWide(const std::vector<CefString>& list) {
  std::vector<std::wstring> out;
  out.reserve(list.size());
  for (const auto& item : list)
    out.push_back(item.ToWString());
  return out;
}

std::string Joined(const std::vector<std::wstring>& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty())
      out += ' ';
    out += Utf8(item);
  }
  return out;
}

// Ends a start that failed after Chromium was launched: nothing of it may stay.
void AbandonStart(std::unique_ptr<ChromiumProcess> chromium,
                  std::shared_ptr<DevToolsConnection> connection) {
  if (chromium)
    chromium->Kill();
  if (connection) {
    connection->WaitUntilClosed(kFailedStartWaitMs);
    connection->Close(kTransportStopMs);
  }
  chromium.reset();  // waits for the launch line to clean up
  StopEngineThreads();
}

// The preferences that keep Chromium's background services off, in the profile it starts with:
// given to the launcher for a private profile, written into a profile of the application's.
void PrepareProfile(const ChromiumLauncher& launcher, ChromiumLaunchOptions* launch) {
  if (launch->private_profile) {
    launch->private_profile_preferences = BackgroundServicePreferences();
    return;
  }
  std::wstring user_data_dir;
  for (const auto& text : launch->switches) {
    if (SwitchName(text) == L"user-data-dir")
      user_data_dir = SwitchValue(text);  // Chromium takes the last one
  }
  const std::wstring directory = launcher.FromChromiumPath(user_data_dir);
  std::string error;
  if (directory.empty())
    error = Utf8(user_data_dir) + " cannot be reached from this process";
  auto make_directory = [&launcher](const std::wstring& path) {
    return launcher.MakeProfileDirectory(path);
  };
  if (error.empty() &&
      WriteProfilePreferences(directory, BackgroundServicePreferences(), make_directory, &error))
    return;
  LogError(
      "engine: the preferences that keep Chromium's background services off could not be "
      "written: " +
      error);
}

void StopChromium(Running& engine) {
  auto& connection = engine.connection;
  auto& chromium = engine.chromium;
  if (connection && connection->IsConnected()) {
    // Sent from a helper thread, so that a Chromium that no longer reads its pipe cannot hold
    // this thread in a write (such a write gives up when the connection is closed below).
    Win32Thread closer;
    std::shared_ptr<DevToolsConnection> target = connection;
    if (closer.Start([target] { CloseBrowser(*target); }))
      closer.Detach();
    if (!connection->WaitUntilClosed(kCloseWaitMs)) {
      LogDebug(
          fmt::format("engine: Chromium did not exit within {} ms of Browser.close", kCloseWaitMs));
      chromium->Kill();
      if (!connection->WaitUntilClosed(kKillWaitMs))
        LogDebug("engine: Chromium's pipe is still open after SIGKILL");
    }
  }
  if (connection)
    connection->Close(kTransportStopMs);
  if (chromium && !chromium->WaitForExit(kCloseWaitMs)) {
    LogDebug("engine: Chromium's launch line has not finished; killing what is left");
    chromium->Kill();
    chromium->WaitForExit(kKillWaitMs);
  }
  chromium.reset();
}

}  // namespace

}  // namespace dzengine

using namespace dzengine;

int CefExecuteProcess(const CefMainArgs& args,
                      CefRefPtr<CefApp> application,
                      void* windows_sandbox_info) {
  // Chromium starts and runs its own child processes; no process of this engine is ever a child
  // of it, so there is never child logic to run here.
  LogDebug("engine: CefExecuteProcess: not a child process (-1)");
  return -1;
}

bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
  if (application) {
    if (CefRefPtr<CefLogHandler> log_handler = application->GetLogHandler())
      SetLogHandler(log_handler);
  }
  if (g_shutdown_thread.load() == GetCurrentThreadId()) {
    LogDebug("engine: CefInitialize called while CefShutdown runs on this thread; refused");
    return false;
  }
  std::lock_guard<std::mutex> lifecycle(LifecycleMutex());
  Running& engine = Engine();
  if (engine.running) {
    LogDebug("engine: CefInitialize called while the engine runs; refused");
    return false;
  }
  const DWORD start = GetTickCount();
  const EngineConfig config = EngineConfigFrom(settings);
  std::wstring configured = config.chromium_path;
  std::string source = config.chromium_source;
  if (IsBareProgramName(configured)) {
    // A name alone, never looked for in the current directory.
    const FoundBrowser named = FindProgramByName(configured);
    if (named.path.empty()) {
      std::string places;
      for (const auto& place : named.looked)
        places += (places.empty() ? "" : ", ") + place;
      LogError(
          fmt::format("cannot start Chromium: {} ({}) is not registered under App Paths "
                      "and is in no directory of PATH; looked at {}",
                      Utf8(configured), source, places));
      return false;
    }
    configured = named.path;
    source += ", found in " + named.source;
  }
  if (configured.empty()) {
    const FoundBrowser found = FindInstalledWindowsBrowser();
    if (found.path.empty()) {
      LogError(NothingFoundLine(config, found));
      return false;
    }
    configured = found.path;
    source = found.source;
  }
  ChosenChromium chosen = ChooseChromiumLauncher(configured);
  const std::wstring& executable = chosen.executable;
  if (!chosen.script.empty())
    source += ", the program behind the launcher script " + Utf8(chosen.script);
  LogDebug(fmt::format("engine: CefInitialize: {} Chromium {} ({}), start timeout {} ms",
                       chosen.launcher->kind(), Utf8(executable.empty() ? configured : executable),
                       source, config.start_timeout_ms));
  if (!settings.multi_threaded_message_loop)
    LogDebug("engine: the engine always runs its own UI thread (multi-threaded message loop)");

  // The application's view of Chromium's command line.
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->SetProgram(executable);
  CefRefPtr<CefBrowserProcessHandler> handler;
  if (application) {
    application->OnBeforeCommandLineProcessing(CefString(), command_line);
    handler = application->GetBrowserProcessHandler();
  }
  if (command_line->HasArguments())
    LogDebug("engine: arguments added by the application are not passed to Chromium");
  const std::vector<std::wstring> app_switches = ToWide(command_line->GetSwitchesInOrder());
  if (handler) {
    CefRefPtr<CefCommandLine> child = command_line->Copy();
    handler->OnBeforeChildProcessLaunch(child);
    LogDebug(
        fmt::format("engine: child process switches (Chromium starts its children itself, "
                    "so they are not used): {}",
                    Joined(ToWide(child->GetSwitchesInOrder()))));
  }
  const ChromiumLauncher& launcher = *chosen.launcher;
  ChromiumSwitches switches = BuildChromiumSwitches(
      settings, app_switches,
      [&launcher](const std::wstring& path) { return launcher.ToChromiumPath(path); },
      launcher.HeadlessSwitch());

  if (executable.empty()) {
    LogError(fmt::format("Chromium not found at {}", Utf8(configured)));
    return false;
  }
  if (!StartEngineThreads()) {
    LogError("CefInitialize: the engine's threads could not be started");
    return false;
  }

  // The network layer's switches (they start its stream server, so only now).
  AddEngineSwitches(NetworkChromiumSwitches(), &switches.switches);
  AddEngineSwitches(BackgroundServiceSwitches(), &switches.switches);
  // The user's Windows proxy, unless the application chose one.
  const SystemProxy system_proxy = ReadSystemProxy();
  const std::vector<std::wstring> proxy_switches = SystemProxySwitches(system_proxy, app_switches);
  AddEngineSwitches(proxy_switches, &switches.switches);
  SetRequestProxy(proxy_switches.empty() ? SystemProxy() : system_proxy);
  if (!proxy_switches.empty())
    LogDebug("engine: the user's proxy settings: " + Joined(proxy_switches));

  ChromiumLaunchOptions launch;
  launch.executable = executable;
  launch.switches = switches.switches;
  launch.private_profile = switches.needs_private_profile;
  launch.timeout_ms = config.start_timeout_ms;
  PrepareProfile(launcher, &launch);
  std::string error;
  std::unique_ptr<ChromiumProcess> chromium = launcher.Launch(launch, &error);
  if (!chromium) {
    LogError(error);
    StopEngineThreads();
    return false;
  }

  std::shared_ptr<DevToolsConnection> connection = DevToolsConnection::Create(chromium->TakePipe());
  if (!connection->Start()) {
    LogError("CefInitialize: the DevTools transport could not be started");
    AbandonStart(std::move(chromium), std::move(connection));
    return false;
  }
  const DWORD elapsed = GetTickCount() - start;
  const DWORD remaining = elapsed < config.start_timeout_ms ? config.start_timeout_ms - elapsed : 1;
  BrowserVersion version;
  const DevToolsResponse answer = GetBrowserVersion(*connection, remaining, &version);
  if (!answer.ok()) {
    if (answer.status == DevToolsResponse::Status::kTimeout) {
      LogError(fmt::format("Chromium at {} did not answer within {} ms", Utf8(executable),
                           config.start_timeout_ms));
    } else {
      LogError(fmt::format("Chromium at {} failed to start ({})", Utf8(executable),
                           answer.Describe("Browser.getVersion")));
      const std::string tail = chromium->ReadStderrTail(2000);
      if (!tail.empty())
        LogDebug(fmt::format("engine: Chromium's standard error ends with: {}", tail));
    }
    AbandonStart(std::move(chromium), std::move(connection));
    return false;
  }
  LogDebug(fmt::format("engine: connected to {} (protocol {}) in {} ms", version.product,
                       version.protocol_version, GetTickCount() - start));
  LogBrowserVersion(executable, source, launcher, version);

  connection->AddClosedListener(CallbackThread::kTransport,
                                [] { LogDebug("engine: the connection to Chromium has closed"); });
  {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().connection = connection;
    Shared().settings = settings;
    Shared().chromium.pid = chromium->pid();
    Shared().chromium.directory = chromium->directory();
    Shared().chromium.windows_directory = chromium->windows_directory();
    Shared().chromium.remote_debugging_port = RemoteDebuggingPortOf(launch.switches);
    Shared().chromium.product = version.product;
    Shared().chromium.user_agent = version.user_agent;
    if (settings.user_agent.empty())
      Shared().chromium.page_user_agent = WithoutHeadless(version.user_agent);
  }
  LogDebug(fmt::format("engine: Chromium runs as process {}", chromium->pid()));
  engine.running = true;
  engine.app = application;
  engine.launcher = std::move(chosen.launcher);
  engine.launch = std::move(launch);
  engine.chromium = std::move(chromium);
  engine.connection = std::move(connection);
  engine.started_at = GetTickCount();
  engine.quick_deaths = 0;
  StoppingFlag().store(false);

  // The page script, before any browser can exist.
  if (CefRefPtr<CefRenderProcessHandler> render =
          application ? application->GetRenderProcessHandler() : nullptr)
    render->OnWebKitInitialized();
  if (handler) {
    CefPostTask(TID_UI, CefCreateClosureTask([handler] { handler->OnContextInitialized(); }));
  }
  return true;
}

void CefShutdown() {
  if (CefCurrentlyOn(TID_UI) || CefCurrentlyOn(TID_IO)) {
    LogDebug("engine: CefShutdown called on an engine thread; refused");
    return;
  }
  if (g_shutdown_thread.load() == GetCurrentThreadId()) {
    LogDebug("engine: CefShutdown called again while it runs on this thread; refused");
    return;
  }
  std::lock_guard<std::mutex> lifecycle(LifecycleMutex());
  Running& engine = Engine();
  if (!engine.running) {
    LogDebug("engine: CefShutdown without a running engine; nothing to do");
    return;
  }
  const DWORD start = GetTickCount();
  LogDebug("engine: CefShutdown");
  StoppingFlag().store(true);
  g_shutdown_thread.store(GetCurrentThreadId());
  // Browsers still open close first, while Chromium can still close their targets.
  if (!CloseAllBrowsers(kCloseBrowsersWaitMs))
    LogDebug("engine: shutting down with browsers that did not close");
  g_shutdown_thread.store(0);
  StopChromium(engine);
  {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().connection.reset();
    Shared().settings = CefSettings();
    Shared().chromium = ChromiumInfo();
  }
  engine.connection.reset();
  StopEngineThreads();
  engine.launcher.reset();
  engine.app = nullptr;
  ClearRegisteredExtensions();
  engine.running = false;
  LogDebug(fmt::format("engine: stopped in {} ms", GetTickCount() - start));
}

void CefQuitMessageLoop() {
  // The UI thread belongs to the engine and ends in CefShutdown; there is no loop of the
  // caller's to quit.
  LogDebug("engine: CefQuitMessageLoop: no effect with the engine's own UI thread");
}

void CefEnableHighDPISupport() {
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = GetProc<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then the first per-monitor version.
    if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
        set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)))) {
      LogDebug("engine: per-monitor DPI aware");
      return;
    }
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    auto set_awareness = GetProc<SetAwarenessFn>(shcore, "SetProcessDpiAwareness");
    const bool done = set_awareness && SUCCEEDED(set_awareness(2));  // per-monitor
    FreeLibrary(shcore);
    if (done) {
      LogDebug("engine: per-monitor DPI aware");
      return;
    }
  }
  SetProcessDPIAware();
  LogDebug("engine: system DPI aware");
}
