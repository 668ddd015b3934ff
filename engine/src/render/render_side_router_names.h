// The function names of the message routers, shared by the browser side
// (CefMessageRouterBrowserSide registers its configuration) and the render-side script (which
// creates the page functions).
//
// "cefQuery" / "cefQueryCancel" are always present. A router created with other names adds them
// for every frame from then on: documents that exist already get them at once, new ones at start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dzengine {

struct RouterNames {
  std::string query;   // e.g. "cefQuery"; its messages are named query + "Msg"
  std::string cancel;  // e.g. "cefQueryCancel"; its messages are named cancel + "Msg"
};

// The name of the process messages of a router function.
inline std::string MessageNameOf(const std::string& function) {
  return function + "Msg";
}

constexpr const char kDefaultQueryFunction[] = "cefQuery";
constexpr const char kDefaultCancelFunction[] = "cefQueryCancel";

// True when |name| can be a page function: a script identifier of at most 64 ASCII characters.
bool IsValidRouterFunctionName(const std::string& name);

// Adds a configuration. Refused (false, logged) when a name is not valid or the query name is
// already taken with another cancel name. Any thread.
bool RegisterRouterNames(const RouterNames& names);
// Every configuration registered so far, the default one first. Any thread.
std::vector<RouterNames> RegisteredRouterNames();

// |callback| runs (on the registering thread) for every configuration added afterwards, until
// removed. Any thread.
using RouterNamesListenerId = uint64_t;
RouterNamesListenerId AddRouterNamesListener(std::function<void(const RouterNames&)> callback);
void RemoveRouterNamesListener(RouterNamesListenerId id);

}  // namespace dzengine
