#include "src/chromium/chromium_switches.h"

#include <fmt/format.h>

#include <algorithm>

#include "src/base/engine_log.h"

namespace dzengine {
namespace {

// After the headless switch.
constexpr const wchar_t* kFixedSwitches[] = {
    L"--no-first-run", L"--disable-background-networking", L"--disable-component-update",
    L"--disable-sync", L"--disable-default-apps",          L"--no-default-browser-check",
};

// Chromium's --log-level: 0 info, 1 warning, 2 error, 3 fatal.
void AddLogSwitches(const CefSettings& settings,
                    const std::function<std::wstring(const std::wstring&)>& to_chromium_path,
                    std::vector<std::wstring>& out) {
  // Disabled logging returns before the log file is looked at, so no --enable-logging is added
  // even when a file is set.
  const cef_log_severity_t severity = settings.log_severity;
  if (severity == LOGSEVERITY_DISABLE) {
    out.push_back(L"--log-level=3");
    return;
  }
  if (!settings.log_file.empty()) {
    // The file has to be named as Chromium sees it. When it has no such name, only the file
    // switches are left out; the level below is still added.
    const std::wstring path = to_chromium_path(settings.log_file.ToWString());
    if (path.empty()) {
      LogDebug(fmt::format("engine: log file {} cannot be given to Chromium; it logs nowhere",
                           settings.log_file.ToString()));
    } else {
      out.push_back(L"--enable-logging");
      out.push_back(L"--log-file=" + path);
    }
  }
  switch (severity) {
    case LOGSEVERITY_VERBOSE:
      out.push_back(L"--log-level=0");
      out.push_back(L"--v=1");
      break;
    case LOGSEVERITY_INFO:
      out.push_back(L"--log-level=0");
      break;
    case LOGSEVERITY_WARNING:
      out.push_back(L"--log-level=1");
      break;
    case LOGSEVERITY_ERROR:
      out.push_back(L"--log-level=2");
      break;
    case LOGSEVERITY_FATAL:
      out.push_back(L"--log-level=3");
      break;
    default:
      break;  // Chromium's default
  }
}

// Switches whose value is a comma-separated list that Chromium reads from the last one given.
bool IsListSwitch(const std::wstring& name) {
  return name == L"ip-address-space-overrides" || name == L"disable-features";
}

}  // namespace

// "--name=value" -> "value"; "" without a value.
std::wstring SwitchValue(const std::wstring& text) {
  // Cuts at the first '=' only, so "--a=b=c" gives "b=c" and a value may itself hold equals signs.
  const size_t equals = text.find(L'=');
  return equals == std::wstring::npos ? std::wstring() : text.substr(equals + 1);
}

// The switch's name without dashes and value: "--Remote-Debugging-Port=1" ->
// "remote-debugging-port".
std::wstring SwitchName(const std::wstring& text) {
  // Text made of dashes alone gives an empty name, which the callers take as "not a switch" and
  // skip.
  size_t start = 0;
  while (start < text.size() && text[start] == L'-')
    ++start;
  std::wstring name = text.substr(start, text.find(L'=', start) - start);
  // Only A-Z is folded, so the result does not depend on the locale.
  for (wchar_t& c : name) {
    if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return name;
}

ChromiumSwitches BuildChromiumSwitches(
    const CefSettings& settings,
    const std::vector<std::wstring>& app_switches,
    const std::function<std::wstring(const std::wstring&)>& to_chromium_path,
    const wchar_t* headless) {
  ChromiumSwitches result;
  auto& out = result.switches;
  out.push_back(headless);
  for (const wchar_t* fixed : kFixedSwitches)
    out.push_back(fixed);

  // A cache path that converts becomes the profile directory and clears needs_private_profile. One
  // that does not convert leaves the flag set, so that Chromium still gets a profile of its own.
  if (!settings.cache_path.empty()) {
    const std::wstring path = to_chromium_path(settings.cache_path.ToWString());
    if (path.empty()) {
      LogDebug(fmt::format(
          "engine: cache path {} cannot be given to Chromium; a private profile is used",
          settings.cache_path.ToString()));
    } else {
      out.push_back(L"--user-data-dir=" + path);
      result.needs_private_profile = false;
    }
  }
  if (!settings.user_agent.empty())
    out.push_back(L"--user-agent=" + settings.user_agent.ToWString());
  if (!settings.locale.empty())
    out.push_back(L"--lang=" + settings.locale.ToWString());
  if (!settings.accept_language_list.empty())
    out.push_back(L"--accept-lang=" + settings.accept_language_list.ToWString());
  AddLogSwitches(settings, to_chromium_path, out);
  // Port 0 means none was asked for and passes silently; a value such as 70000 or -1 is dropped
  // with a log line.
  if (settings.remote_debugging_port > 0 && settings.remote_debugging_port <= 65535) {
    out.push_back(L"--remote-debugging-port=" + std::to_wstring(settings.remote_debugging_port));
  } else if (settings.remote_debugging_port != 0) {
    LogDebug(fmt::format("engine: remote debugging port {} ignored (not 1-65535)",
                         settings.remote_debugging_port));
  }
  if (!settings.javascript_flags.empty())
    out.push_back(L"--js-flags=" + settings.javascript_flags.ToWString());
  if (settings.ignore_certificate_errors)
    out.push_back(L"--ignore-certificate-errors");

  // The port can come from the settings or from the application, so both lists are searched before
  // the address is decided.
  bool wants_port = false;
  bool has_address = false;
  for (const auto& text : out)
    wants_port = wants_port || SwitchName(text) == L"remote-debugging-port";
  for (const auto& text : app_switches) {
    const std::wstring name = SwitchName(text);
    if (name.empty())
      continue;
    // The application names its own profile directory, so no private one is needed beside it.
    if (name == L"user-data-dir")
      result.needs_private_profile = false;
    wants_port = wants_port || name == L"remote-debugging-port";
    has_address = has_address || name == L"remote-debugging-address";
    out.push_back(text);
  }
  // Added last, once it is known that the application gave no address; one it did give is left
  // alone.
  if (wants_port && !has_address)
    out.push_back(L"--remote-debugging-address=127.0.0.1");
  return result;
}

void AddEngineSwitches(const std::vector<std::wstring>& engine_switches,
                       std::vector<std::wstring>* switches) {
  for (const auto& text : engine_switches) {
    const std::wstring name = SwitchName(text);
    if (name.empty())
      continue;
    auto existing =
        std::find_if(switches->begin(), switches->end(),
                     [&](const std::wstring& other) { return SwitchName(other) == name; });
    if (existing == switches->end()) {
      switches->push_back(text);
      continue;
    }
    if (!IsListSwitch(name)) {
      LogDebug(fmt::format("engine: switch {} given by the application is kept as it is",
                           cef_string_util::WideToUtf8(*existing)));
      continue;
    }
    const std::wstring theirs = SwitchValue(*existing);
    *existing = L"--" + name + L"=" + SwitchValue(text) + (theirs.empty() ? L"" : L"," + theirs);
  }
}

}  // namespace dzengine
