// The application object: fixes Chromium's command line, supplies the bridge's page script and
// writes the engine's log lines to the library's log.
#pragma once

#include "include/cef_app.h"

namespace dz {

class BrowserApp : public CefApp,
                   public CefBrowserProcessHandler,
                   public CefRenderProcessHandler,
                   public CefLogHandler {
 public:
  BrowserApp() = default;

  // CefApp methods:
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
  CefRefPtr<CefLogHandler> GetLogHandler() override { return this; }

  // CefBrowserProcessHandler methods:
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;

  // CefRenderProcessHandler methods:
  void OnWebKitInitialized() override;
  // CefLogHandler methods (any thread):
  void OnLogMessage(cef_log_severity_t severity, const std::string& message) override;

 private:
  IMPLEMENT_REFCOUNTING(BrowserApp);
  DISALLOW_COPY_AND_ASSIGN(BrowserApp);
};

}  // namespace dz
