#include "api/cef_settings_builder.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "api/config.h"
#include "api/remote_debugging.h"
#include "common/paths.h"
#include "common/string_convert.h"
#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace {

constexpr int kDefaultRemoteDebuggingPort = 8731;

// Cuts a value that is too long and always terminates the field: with N = 4, "zh-CN" is stored as
// "zh-".
template <size_t N>
void CopyLimited(WCHAR (&field)[N], const std::wstring& value) {
  const size_t count = value.size() < N - 1 ? value.size() : N - 1;
  std::wmemcpy(field, value.data(), count);
  field[count] = L'\0';
}

// Stops at N as well as at a terminator, because a host may fill a field to its last character.
template <size_t N>
std::wstring FieldText(const WCHAR (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != L'\0')
    ++length;
  return std::wstring(field, length);
}

template <size_t N>
bool FieldEmpty(const WCHAR (&field)[N]) {
  return field[0] == L'\0';
}

// Parent directory of a file path (everything before the last separator).
std::wstring ParentDirectory(const std::wstring& path) {
  const size_t pos = path.find_last_of(L"\\/");
  // A bare file name gives an empty string, which BuildCefSettings takes to mean that no directory
  // has to be created.
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

// The port developer mode asks for at start-up (the record's, after defaulting), when it may
// open; else 0.
int DeveloperModePort(int port) {
  const char* requested_by = "[Cef] DevMode at start-up (the initialisation record's port)";
  if (port < 1 || port > 65535) {
    riveve::log::Logger::get("")->error(fmt::format(
        "remote debugging port {} asked for by {} ignored: not 1-65535", port, requested_by));
    return 0;
  }
  return remote_debugging::MayOpen(std::to_string(port), requested_by) ? port : 0;
}

}  // namespace

bool CopyInitRecord(const BrowserInitInfo* info, BrowserInitInfo* out) {
  BrowserInitInfo record;
  std::memset(&record, 0, sizeof(record));
  record.size = sizeof(record);
  if (info) {
    const DWORD size = info->size;
    // A larger size would make the memcpy below write past record. A size of 0 passes and copies
    // nothing, which leaves every field to its default.
    if (size > sizeof(BrowserInitInfo))
      return false;
    std::memcpy(&record, info, size);
  }
  *out = record;
  return true;
}

void ApplyRecordDefaults(BrowserInitInfo& record) {
  if (FieldEmpty(record.cache_path))
    CopyLimited(record.cache_path, ModuleDirectory() + L"\\Cache");
  if (FieldEmpty(record.locale))
    CopyLimited(record.locale, L"zh-CN");
  // Zero means "not set", so a host cannot use it to ask for no port.
  if (record.remote_debugging_port == 0)
    record.remote_debugging_port = kDefaultRemoteDebuggingPort;
  if (FieldEmpty(record.accept_language_list))
    CopyLimited(record.accept_language_list, L"zh-CN,zh,zh-TW,en");
}

CefSettings BuildCefSettings(BrowserInitInfo& record) {
  CefSettings settings;
  const std::wstring module_dir = ModuleDirectory();
  ApplyRecordDefaults(record);

  settings.user_agent = FieldText(record.user_agent);
  settings.locale = FieldText(record.locale);
  settings.accept_language_list = FieldText(record.accept_language_list);
  settings.cache_path = FieldText(record.cache_path);
  settings.background_color = record.background_color;
  if (config::IsDevMode())
    settings.remote_debugging_port = DeveloperModePort(record.remote_debugging_port);
  settings.browser_subprocess_path = module_dir + L"\\ZuZededava.exe";

  const std::wstring file = config::ConfigFile();
  settings.log_severity =
      static_cast<cef_log_severity_t>(config::ReadIniInt(L"CefSettings", L"log_severity", 0, file));
  const std::wstring log_file = config::ReadIniString(
      L"CefSettings", L"log_file", (ExeDirectory() + L"log\\debug.log").c_str(), file);
  const std::wstring log_dir = ParentDirectory(log_file);
  std::wstring error;
  if (log_dir.empty() || CreateDirectories(log_dir, &error)) {
    settings.log_file = log_file;
  } else {
    riveve::log::Logger::get("")->error(fmt::format("create log dir error={}", WideToAnsi(error)));
  }
  return settings;
}

void ApplyEngineConfig(CefSettings& settings) {
  const std::wstring file = config::ConfigFile();
  // Replaces the path from BuildCefSettings even when the key is missing, as empty tells the
  // engine to look for a Chromium itself.
  settings.browser_subprocess_path = config::ReadIniString(L"Engine", L"ChromiumPath", L"", file);
  settings.browser_subprocess_path_origin = "[Engine] ChromiumPath in " + WideToUtf8(file);
  settings.search_installed_browser =
      config::ReadIniInt(L"Engine", L"SearchWindowsBrowser", 0, file) != 0 ? 1 : 0;
  settings.chromium_start_timeout_ms = config::ReadIniInt(L"Engine", L"StartTimeoutMs", 0, file);
}

}  // namespace dz
