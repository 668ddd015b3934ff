#include "api/lifecycle.h"

#include <windows.h>

#include "api/browser_app.h"
#include "api/cef_settings_builder.h"
#include "api/process_state.h"
#include "api/setwindowpos_hook.h"
#include "api/version.h"
#include "browser/browser_manager.h"
#include "common/paths.h"
#include "common/seh_guard.h"
#include "common/string_convert.h"
#include "include/cef_app.h"
#include "log/log_setup.h"
#include "log/logger.h"
#include "scheme/scheme_registration.h"

#include <fmt/format.h>

namespace dz {

namespace {

using riveve::log::Logger;

// Carries the arguments into InitializeCef and the result back out. `record` points at a local of
// InitializeLibrary, so it is valid only during that call.
struct InitializeCall {
  bool as_sub_process = false;
  BrowserInitInfo* record = nullptr;
  bool result = false;
};

// Sets up logging; the first line of every start names the library's version and where it was
// loaded from, so that a log sent in says which build wrote it.
void StartLogging() {
  InitLogging();
  Logger::get("")->info(
      fmt::format("DoZurEzu {} loaded from {}", DOZUREZU_VERSION, WideToAnsi(ModuleDirectory())));
}

void InitializeCef(void* context) {
  auto* call = static_cast<InitializeCall*>(context);
  StartLogging();
  CefSettings settings = BuildCefSettings(*call->record);
  ApplyEngineConfig(settings);
  settings.no_sandbox = 1;
  settings.multi_threaded_message_loop = 1;
  CefMainArgs main_args(nullptr);
  if (call->as_sub_process) {
    CefExecuteProcess(main_args, nullptr, nullptr);
    call->result = true;
    return;
  }
  CefRefPtr<BrowserApp> app(new BrowserApp());
  call->result = CefInitialize(main_args, settings, app.get(), nullptr);
  Logger::get("")->info(fmt::format("Browser_Initialize2 CefInitialize result={}", call->result));
}

void ShutdownBody(void*) {
  RemoveSetWindowPosHook();
  Logger::get("")->info("Browser_Shutdown enter");
  CefRefPtr<BrowserManager> manager = process_state::Manager();
  if (!manager)
    return;
  // Shutdown reports here how many browsers are left. With a count of 2, for instance, CefShutdown
  // is skipped and only the exit line is logged.
  int remaining = 0;
  manager->Shutdown(&remaining);
  CefQuitMessageLoop();
  if (remaining <= 0)
    CefShutdown();
  Logger::get("")->info("Browser_Shutdown exit");
}

}  // namespace

bool InitializeLibrary(bool as_sub_process, const BrowserInitInfo* info) {
  BrowserInitInfo record;
  if (!CopyInitRecord(info, &record)) {
    // Never read past the record we know; a larger one is refused rather than guessed at.
    StartLogging();
    Logger::get("")->error(fmt::format("Browser_Initialize2 refused: record size {} exceeds {}",
                                       info->size, sizeof(BrowserInitInfo)));
    OutputDebugStringA("Browser_Initialize2 refused: record size exceeds 1620\n");
    return false;
  }

  CefRefPtr<BrowserManager> manager(new BrowserManager());
  process_state::SetManager(manager);
  scheme::InstallNavigationHook(manager);

  InitializeCall call;
  call.as_sub_process = as_sub_process;
  call.record = &record;
  DWORD code = 0;
  bool result = call.result;
  if (RunGuarded(&InitializeCef, &call, &code)) {
    result = call.result;
  } else {
    Logger::get("")->error("CefBrowserInit error");
    result = false;
  }
  InstallSetWindowPosHook();
  return result;
}

void ShutdownLibrary() {
  DWORD code = 0;
  RunGuarded(&ShutdownBody, nullptr, &code);
}

}  // namespace dz
