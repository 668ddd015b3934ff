// The host function a browser consults, on its home thread, when it navigates to an address that
// matches one of its custom-scheme patterns. The custom-scheme module installs it.
#pragma once

#include <functional>
#include <string>

namespace dz {

namespace navigationhook {

// (browser handle, URL in UTF-8, scheme name, user value, body) -> the host's text.
using SchemeCall = std::function<std::string(int browser_handle,
                                             const std::string& url,
                                             const std::string& scheme,
                                             int user_value,
                                             const std::string& body)>;

// Installs the function (an empty one removes it). Any thread.
void SetSchemeCall(SchemeCall call);
// Calls the installed function; empty text when none is installed.
std::string CallScheme(int browser_handle,
                       const std::string& url,
                       const std::string& scheme,
                       int user_value,
                       const std::string& body);

// "nxa" for addresses that begin with "nxa://", "client" for every other one.
std::string SchemeNameFor(const std::string& url);

}  // namespace navigationhook

}  // namespace dz
