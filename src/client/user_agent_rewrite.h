// The User-Agent rewrite of a browser's requests: host tokens appended to the header, and the
// page script that makes navigator.userAgent say the same.
#pragma once

#include <set>
#include <string>

namespace dz {

namespace useragent {

// " token" for each token of `tokens`, in set order, that does not occur in `user_agent`
// (case-sensitive; an empty token always occurs). Empty when nothing is to be appended.
std::string MissingTokens(const std::string& user_agent, const std::set<std::string>& tokens);

// `text` as the contents of a double-quoted JavaScript string literal: backslash, quote, line
// breaks (also U+2028 and U+2029) and other control characters escaped; nothing is cut.
std::string JavaScriptStringContents(const std::string& text);

// Object.defineProperty(navigator, 'userAgent', {value:"<user_agent>", writable: false});
std::string NavigatorUserAgentScript(const std::string& user_agent);

}  // namespace useragent

}  // namespace dz
