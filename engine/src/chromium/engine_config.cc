/*
 * Settles which Chromium path is used and how long a start may take. The path comes from the
 * settings, else from the environment variable, else under Wine from a fixed default;
 * chromium_source follows it at each step so that the log can name the origin.
 */
#include "src/chromium/engine_config.h"

#include <vector>

#include "src/chromium/wine_chromium_launcher.h"

namespace dzengine {
namespace {

constexpr DWORD kDefaultStartTimeoutMs = 20000;
constexpr DWORD kMaxStartTimeoutMs = 10 * 60 * 1000;
constexpr wchar_t kDefaultWineChromium[] = L"/usr/bin/chromium";

}  // namespace

std::wstring EnvironmentVariable(const wchar_t* name) {
  // The first call returns the size with the closing NUL, the second the length without it: "abc"
  // gives 4, then 3. If the value grew in between, the second result is not below the first and
  // the variable counts as unset.
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0)
    return std::wstring();
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(got < n ? got : 0);
  return value;
}

EngineConfig EngineConfigFrom(const CefSettings& settings) {
  EngineConfig config;
  config.origin = settings.browser_subprocess_path_origin.empty()
                      ? std::string("browser_subprocess_path")
                      : settings.browser_subprocess_path_origin.ToString();
  // Outside Wine an empty path leads to a search; under Wine only when the settings ask for one,
  // else the default path below is used.
  config.search_windows_browser = !IsUnderWine() || settings.search_installed_browser != 0;
  config.chromium_path = settings.browser_subprocess_path.ToWString();
  config.chromium_source = config.origin;
  if (config.chromium_path.empty()) {
    config.chromium_path = EnvironmentVariable(L"DOZUREZU_CHROMIUM");
    config.chromium_source = "DOZUREZU_CHROMIUM";
  }
  if (config.chromium_path.empty() && !config.search_windows_browser) {
    config.chromium_path = kDefaultWineChromium;
    config.chromium_source = "the default under Wine";
  }
  // No path was found, so the source set above would name a place that gave nothing.
  if (config.chromium_path.empty())
    config.chromium_source.clear();
  const int timeout = settings.chromium_start_timeout_ms;
  // Zero and negative values mean the default; 700000 is cut to 600000.
  if (timeout <= 0)
    config.start_timeout_ms = kDefaultStartTimeoutMs;
  else
    config.start_timeout_ms = static_cast<DWORD>(timeout) > kMaxStartTimeoutMs
                                  ? kMaxStartTimeoutMs
                                  : static_cast<DWORD>(timeout);
  return config;
}

}  // namespace dzengine
