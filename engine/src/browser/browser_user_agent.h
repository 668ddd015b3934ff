// The user agent every page gets when the application set none: Chromium's own, without the
// word that gives away a browser with no screen of its own ("HeadlessChrome" reads "Chrome"), in
// the User-Agent header, in navigator.userAgent and in the user-agent client hints alike.
//
// Chromium keeps a user-agent override per target: the page's session and each cross-site
// frame's session get the browser's (a worker takes its frame's). An override the client sends
// through CefBrowserHost::ExecuteDevToolsMethod becomes the browser's, for every one of them.
#pragma once

#include <memory>
#include <string>

#include "src/devtools/devtools_connection.h"

namespace dzengine {

// "...HeadlessChrome/156.0..." -> "...Chrome/156.0..."; every other text stays.
std::string WithoutHeadless(const std::string& user_agent);

// The parameters of Emulation.setUserAgentOverride for |user_agent| and Chromium's |product|
// ("HeadlessChrome/156.0.8078.159"): the client hints name the Chromium brand with the product's
// version. Null when |user_agent| is empty (nothing to override).
Json UserAgentOverride(const std::string& user_agent, const std::string& product);

// True for the methods that set a target's user agent (Emulation.setUserAgentOverride and its
// older name in the Network domain).
bool IsUserAgentOverrideMethod(const std::string& method);

// |requested| with the client hints of |current| when it names none: without them Chromium
// would drop the hints altogether (navigator.userAgentData without brands, no Sec-CH-UA).
Json KeepClientHints(Json requested, const Json& current);

// Any thread: sends the override |method| with |params| (which name "userAgent") to |session|.
// While a page navigates, Chromium holds the commands for its renderer and hands them over only
// once the new document has committed, when that document's first scripts may have run with the
// user agent before. So, for as long as the override is held, the new document also gets the
// value from a document script (which Chromium takes at once), removed once the override is in
// effect.
void SendUserAgentOverride(const std::shared_ptr<DevToolsConnection>& connection,
                           const std::string& session,
                           const std::string& method,
                           const Json& params);

// That script: navigator.userAgent says |user_agent| in the document it runs in.
std::string UserAgentBridgeScript(const std::string& user_agent);

}  // namespace dzengine
