// The application object of the browser process: fixes Chromium's command line and writes the
// engine's log lines to the library's log.
#pragma once

#include "include/cef_app.h"

class BrowserApp : public CefApp, public CefBrowserProcessHandler, public CefLogHandler {
 public:
  BrowserApp() = default;

  // CefApp methods:
  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  CefRefPtr<CefLogHandler> GetLogHandler() override { return this; }

  // CefBrowserProcessHandler methods:
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;

  // CefLogHandler methods (any thread):
  void OnLogMessage(cef_log_severity_t severity, const std::string& message) override;

 private:
  IMPLEMENT_REFCOUNTING(BrowserApp);
  DISALLOW_COPY_AND_ASSIGN(BrowserApp);
};
