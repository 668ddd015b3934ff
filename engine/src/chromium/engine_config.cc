#include "src/chromium/engine_config.h"

#include <vector>

#include "src/chromium/wine_chromium_launcher.h"

namespace dzengine {
namespace {

constexpr DWORD kDefaultStartTimeoutMs = 20000;
constexpr DWORD kMaxStartTimeoutMs = 10 * 60 * 1000;
constexpr wchar_t kDefaultWineChromium[] = L"/usr/bin/chromium";

std::wstring ExecutableDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return std::wstring();
    if (n < buffer.size()) {
      std::wstring path(buffer.data(), n);
      const size_t slash = path.find_last_of(L"\\/");
      return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    }
    if (buffer.size() >= 32768)
      return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring ReadString(const wchar_t* section, const wchar_t* key, const std::wstring& file) {
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    const DWORD n = GetPrivateProfileStringW(section, key, L"", buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file.c_str());
    if (n + 1 < buffer.size() || buffer.size() >= 32768)
      return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::wstring EnvironmentVariable(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0)
    return std::wstring();
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(got < n ? got : 0);
  return value;
}

EngineConfig ReadEngineConfig() {
  EngineConfig config;
  config.config_file = ExecutableDirectory() + L"config.ini";
  config.search_windows_browser =
      !IsUnderWine() ||
      GetPrivateProfileIntW(L"Engine", L"SearchWindowsBrowser", 0, config.config_file.c_str()) != 0;
  config.chromium_path = ReadString(L"Engine", L"ChromiumPath", config.config_file);
  config.chromium_source = "[Engine] ChromiumPath";
  if (config.chromium_path.empty()) {
    config.chromium_path = EnvironmentVariable(L"DOZUREZU_CHROMIUM");
    config.chromium_source = "DOZUREZU_CHROMIUM";
  }
  if (config.chromium_path.empty() && !config.search_windows_browser) {
    config.chromium_path = kDefaultWineChromium;
    config.chromium_source = "the default under Wine";
  }
  if (config.chromium_path.empty())
    config.chromium_source.clear();
  const int timeout = static_cast<int>(
      GetPrivateProfileIntW(L"Engine", L"StartTimeoutMs", static_cast<INT>(kDefaultStartTimeoutMs),
                            config.config_file.c_str()));
  if (timeout <= 0)
    config.start_timeout_ms = kDefaultStartTimeoutMs;
  else
    config.start_timeout_ms = static_cast<DWORD>(timeout) > kMaxStartTimeoutMs
                                  ? kMaxStartTimeoutMs
                                  : static_cast<DWORD>(timeout);
  return config;
}

}  // namespace dzengine
