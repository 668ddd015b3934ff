#include "api/browser_app.h"

#include <cstdio>

#include "api/config.h"
#include "api/process_state.h"
#include "api/remote_debugging.h"
#include "bridge/page_script.h"
#include "common/string_convert.h"
#include "log/logger.h"

namespace dz {

namespace {

// "force-device-scale-factor" for the host's main DPI; a scale below one is not passed on.
std::string DeviceScaleFactor(int dpi) {
  // 96 DPI is a scale of 1, so 144 DPI gives "1.50", while 96, 72 or 0 give "1".
  const float scale = static_cast<float>(dpi) / 96.0f;
  if (!(scale > 1.0f))
    return "1";
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", scale);
  return text;
}

}  // namespace

void BrowserApp::OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {
  const std::wstring file = config::ConfigFile();
  command_line->AppendSwitch("process-per-tab");
  command_line->AppendSwitchWithValue("renderer-process-limit", "12");
  if (config::ReadIniInt(L"CefCmdLine", L"enable-system-flash", 1, file) != 0)
    command_line->AppendSwitch("enable-system-flash");
  const int disable_gpu = config::ReadIniInt(L"CefCmdLine", L"DisableGPU", 0, file);
  if (!process_state::HighDpiEnabled())
    command_line->AppendSwitchWithValue("force-device-scale-factor",
                                        DeviceScaleFactor(process_state::MainDpi()));
  if (disable_gpu != 0) {
    command_line->AppendSwitch("disable-gpu");
    command_line->AppendSwitch("disable-gpu-compositing");
  }
  const std::wstring flash_path =
      config::ReadIniString(L"CefCmdLine", L"ppapi-flash-path", L"", file);
  const std::wstring flash_version =
      config::ReadIniString(L"CefCmdLine", L"ppapi-flash-version", L"", file);
  if (!flash_path.empty()) {
    command_line->AppendSwitchWithValue("ppapi-flash-path", flash_path);
    if (!flash_version.empty()) {
      command_line->AppendSwitchWithValue("ppapi-flash-version", flash_version);
      command_line->AppendSwitchWithValue("--plugin-policy", "allow");
      command_line->AppendSwitch("--allow-outdated-plugins");
    }
  }
  const std::wstring port =
      config::ReadIniString(L"CefCmdLine", L"remote_debugging_port", L"", file);
  if (!port.empty() &&
      remote_debugging::MayOpen(WideToUtf8(port), "[CefCmdLine] remote_debugging_port"))
    command_line->AppendSwitchWithValue("remote-debugging-port", port);
}

void BrowserApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
  if (process_state::HighDpiEnabled())
    command_line->AppendSwitchWithValue("nx-high-dpi-support", "1");
}

void BrowserApp::OnWebKitInitialized() {
  page_script::Register();
}

void BrowserApp::OnLogMessage(cef_log_severity_t severity, const std::string& message) {
  // Tested from the highest severity down: warnings lie between the two limits and are logged as
  // info, verbose lines as debug.
  const std::shared_ptr<riveve::log::Logger> logger = riveve::log::Logger::get("");
  if (severity >= LOGSEVERITY_ERROR)
    logger->error(message);
  else if (severity >= LOGSEVERITY_INFO)
    logger->info(message);
  else
    logger->debug(message);
}

}  // namespace dz
