// Starting and stopping the engine.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser_process_handler.h"
#include "include/cef_command_line.h"
#include "include/cef_render_process_handler.h"
#include "include/internal/cef_types.h"

class CefSchemeRegistrar;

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
