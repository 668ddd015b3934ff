// Callbacks of the browser process.
#pragma once

#include "include/cef_base.h"
#include "include/cef_command_line.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // UI thread, once the engine is running.
  virtual void OnContextInitialized() {}
  // Called with the command line of child processes before they start.
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {}
};
