// Custom schemes that Chromium does not know (myapp://host/path).
//
// Chromium loads subresources of such URLs through its network stack, so request interception
// sees them, but it hands documents (navigations of main and sub frames) straight to the system
// as external protocols, and page script cannot fetch them at all. The engine therefore gives
// every such URL a stand-in address of a reserved name that no network resolves:
//
//   myapp://host:8080/a/b?q       <->   https://host.myapp.dzscheme.invalid:8080/a/b?q
//   com.example.app://host/x      <->   https://host.0com-dexample-dapp.dzscheme.invalid/x
//
// The scheme becomes one DNS label; a scheme with '+' or '.' (or one that would read as a
// punycode label) is encoded reversibly, marked by a leading '0' that no scheme has. Stand-ins
// are secure addresses, so pages of every origin, secure ones included, may reach them; the
// earlier plain form (http://) is still mapped back.
//
// A navigation to a custom scheme that a handler serves is restarted at the stand-in address,
// and page script's fetch() and XMLHttpRequest go to the stand-in address too (see
// CustomSchemePageScript). The request chain maps stand-in addresses back, so handlers, scheme
// factories and callbacks only ever see the custom-scheme URL. Requests to stand-in addresses
// never reach the network.
#pragma once

#include <string>

namespace dzengine {

// The scheme of |url| in lower case ("" when it has none).
std::string UrlScheme(const std::string& url);
// True for the schemes Chromium loads itself (http, https, data, blob, about, ...).
bool IsChromiumScheme(const std::string& scheme);

// The stand-in address of a custom-scheme URL; "" when |url| is not a hierarchical URL of a
// custom scheme or cannot be given one (user information, unusual host characters).
std::string StandInUrl(const std::string& url);
// The custom-scheme URL behind a stand-in address; "" when |url| is not one.
std::string CustomSchemeUrlOf(const std::string& url);
// |url| as the API shows it: the custom-scheme URL for a stand-in address, else |url|.
std::string ApiUrl(const std::string& url);
// Where a navigation the API asks for (LoadURL, a browser's first page) goes: the stand-in
// address of a custom-scheme URL that a registered scheme handler factory serves, else |url|.
// Custom-scheme URLs that only a resource handler serves are restarted at their stand-in
// address by the request chain.
std::string NavigationUrl(const std::string& url);

// Page script (for Page.addScriptToEvaluateOnNewDocument) that sends fetch() and
// XMLHttpRequest requests to custom-scheme URLs to their stand-in addresses.
const std::string& CustomSchemePageScript();

}  // namespace dzengine
