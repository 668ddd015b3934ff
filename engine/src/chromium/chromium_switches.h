// Chromium's command line for CefInitialize: fixed switches, CefSettings, and the switches the
// application added.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "include/internal/cef_types.h"

namespace dzengine {

struct ChromiumSwitches {
  std::vector<std::wstring> switches;  // "--name[=value]" in the order Chromium gets them
  bool needs_private_profile = true;   // no user data directory was given
};

// Builds the switches, in this order:
//   1. the fixed ones: |headless| --no-first-run --disable-background-networking
//      --disable-component-update --disable-sync --disable-default-apps
//      --no-default-browser-check
//   2. from |settings|: cache_path -> --user-data-dir, user_agent -> --user-agent,
//      locale -> --lang, accept_language_list -> --accept-lang, log_file/log_severity ->
//      --enable-logging --log-file / --log-level / --v, remote_debugging_port ->
//      --remote-debugging-port, javascript_flags -> --js-flags, ignore_certificate_errors ->
//      --ignore-certificate-errors
//   3. |app_switches| as they are (so they win over 2 where Chromium takes the last one)
//   4. --remote-debugging-address=127.0.0.1 whenever a remote-debugging port is asked for and
//      the application gave no address.
// Paths are given as |to_chromium_path| names them for Chromium (a Unix path for a Linux
// Chromium, unchanged for a Windows one); one that cannot be converted is left out (logged).
// |headless| is the form of --headless this Chromium understands. no_sandbox does not add
// --no-sandbox: the launcher decides that.
// The switch's name without dashes and value, in lower case: "--Remote-Debugging-Port=1" ->
// "remote-debugging-port".
std::wstring SwitchName(const std::wstring& text);
// The switch's value: "--name=value" -> "value"; "" without a value.
std::wstring SwitchValue(const std::wstring& text);

ChromiumSwitches BuildChromiumSwitches(
    const CefSettings& settings,
    const std::vector<std::wstring>& app_switches,
    const std::function<std::wstring(const std::wstring&)>& to_chromium_path,
    const wchar_t* headless = L"--headless");

// Adds switches the engine's own layers need (the network layer's, say) to |switches|. A switch
// that is there already stays as it is - the application's choice wins - except the lists
// --ip-address-space-overrides and --disable-features, of which Chromium reads only the last
// one: the engine's entries are put in front of the application's in the one switch.
void AddEngineSwitches(const std::vector<std::wstring>& engine_switches,
                       std::vector<std::wstring>* switches);

}  // namespace dzengine
