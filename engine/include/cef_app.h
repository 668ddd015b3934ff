// Starting and stopping the engine.
#pragma once

#include <string>

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"
#include "include/internal/cef_types.h"

class CefSchemeRegistrar;

// Receives the engine's own diagnostics, so that they go wherever the application logs.
class CefLogHandler : public virtual CefBaseRefCounted {
 public:
  // Any thread, from the start of CefInitialize on. |severity| is LOGSEVERITY_DEBUG for what
  // the engine notices, LOGSEVERITY_INFO for the few lines about the Chromium in use and
  // LOGSEVERITY_ERROR for the failures the application must see; |message| is UTF-8.
  virtual void OnLogMessage(cef_log_severity_t severity, const std::string& message) = 0;
};

// The application object handed to CefInitialize.
class CefApp : public virtual CefBaseRefCounted {
 public:
  // Sees the browser process's command line before the engine starts; switches appended here
  // go to Chromium. process_type is empty in the browser process.
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                             CefRefPtr<CefCommandLine> command_line) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  // The page script of the application (cef_render_process_handler.h).
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
  // Asked once by CefInitialize; the handler then receives every line the engine logs until the
  // next CefInitialize that is given one. Null: the engine keeps the handler it has (none at
  // first: its lines are then dropped).
  virtual CefRefPtr<CefLogHandler> GetLogHandler() { return nullptr; }
};

// In a child process, runs its logic and returns its exit code; in the browser process
// returns -1 at once.
int CefExecuteProcess(const CefMainArgs& args,
                      CefRefPtr<CefApp> application,
                      void* windows_sandbox_info);
// Starts the engine: its UI and IO threads and Chromium. False, with a log line, when Chromium
// is missing or does not answer in time. Call once per process.
bool CefInitialize(const CefMainArgs& args,
                   const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
// Stops Chromium and the engine's threads. Call on the thread that called CefInitialize.
void CefShutdown();
// With a multi-threaded message loop there is no loop of the caller's to quit: no effect.
void CefQuitMessageLoop();
// Makes the process DPI aware. Call before CefInitialize.
void CefEnableHighDPISupport();
