// Plain records of the engine's API.
#pragma once

#include <windows.h>

#include <cstdint>

#include "include/internal/cef_string.h"

using cef_color_t = uint32_t;

struct CefMainArgs {
  CefMainArgs() = default;
  explicit CefMainArgs(HINSTANCE inst) : instance(inst) {}
  HINSTANCE instance = nullptr;
};

enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
};

// Process-wide settings of CefInitialize. Zero and empty mean the engine's default.
struct CefSettings {
  int no_sandbox = 0;
  // The Chromium (or Edge, Chrome) executable to start: a Windows path, under Wine also a Unix
  // path. Empty: the environment variable DOZUREZU_CHROMIUM, else /usr/bin/chromium under Wine,
  // else the installed Edge, Chrome or Chromium. A name without a directory is looked up under
  // App Paths and in PATH, never in the current directory; for a distribution's launcher script
  // the program behind it is started.
  CefString browser_subprocess_path;
  // Where the application takes browser_subprocess_path from, as its log lines name it (e.g.
  // "[Engine] ChromiumPath in C:\app\config.ini"). Empty: "browser_subprocess_path".
  CefString browser_subprocess_path_origin;
  // 1: with browser_subprocess_path and DOZUREZU_CHROMIUM empty, look for an installed Windows
  // browser under Wine too, instead of starting /usr/bin/chromium (on Windows it always does).
  int search_installed_browser = 0;
  // How long CefInitialize waits for Chromium to answer, in milliseconds: 0 or less is 20000,
  // more than 600000 is 600000.
  int chromium_start_timeout_ms = 0;
  int multi_threaded_message_loop = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  CefString cache_path;
  CefString root_cache_path;
  CefString user_data_path;
  int persist_session_cookies = 0;
  CefString user_agent;
  CefString product_version;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int pack_loading_disabled = 0;
  int remote_debugging_port = 0;
  int uncaught_exception_stack_size = 0;
  int ignore_certificate_errors = 0;
  cef_color_t background_color = 0;
  CefString accept_language_list;
};

#define CefColorGetA(color) (((color) >> 24) & 0xFF)
#define CefColorGetR(color) (((color) >> 16) & 0xFF)
#define CefColorGetG(color) (((color) >> 8) & 0xFF)
#define CefColorGetB(color) (((color) >> 0) & 0xFF)
#define CefColorSetARGB(a, r, g, b)                                                         \
  static_cast<cef_color_t>((unsigned(a) << 24) | (unsigned(r) << 16) | (unsigned(g) << 8) | \
                           unsigned(b))
