// The remote debugging port: a TCP port on which any local user reaches every page, cookie and
// script of the browser. A request for one (developer mode at start-up, or the command-line key
// of config.ini) opens it only when config.ini confirms it with [Cef] AllowRemoteDebugging=1.
#pragma once

#include <string>

namespace dz {

namespace remote_debugging {

// The confirming key, as the log and the documentation name it.
constexpr const char kConfirmingKey[] = "[Cef] AllowRemoteDebugging=1";

// Whether the port |port| that |requested_by| asks for may open. Logs, at error level, either
// that the request was ignored (no confirmation) or, when it opens, a warning that names it.
bool MayOpen(const std::string& port, const char* requested_by);

}  // namespace remote_debugging

}  // namespace dz
