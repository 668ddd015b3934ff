/*
 * Builds the text added to a User-Agent header and the script that shows a given user agent to the
 * page. The functions keep no state, and the script's value passes through the escaping here
 * before it is put between double quotes.
 */
#include "client/user_agent_rewrite.h"

#include <cstdio>

namespace dz {

namespace useragent {

std::string MissingTokens(const std::string& user_agent, const std::set<std::string>& tokens) {
  std::string extra;
  for (const auto& token : tokens) {
    if (user_agent.find(token) == std::string::npos) {
      // With "Foo/1" as the user agent and the tokens Bar and Foo, the result is " Bar".
      extra += ' ';
      extra += token;
    }
  }
  return extra;
}

std::string JavaScriptStringContents(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed, UTF-8 bytes would be negative and pass the control
    // character test below.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // U+2028 and U+2029 (E2 80 A8/A9 in UTF-8) end a line inside a script, too.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips two bytes; the loop's own step skips the third.
      i += 2;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      // \x takes exactly two digits, so a tab before "1" becomes \x091 without ambiguity.
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
      out += escaped;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string NavigatorUserAgentScript(const std::string& user_agent) {
  return "Object.defineProperty(navigator, 'userAgent', {value:\"" +
         JavaScriptStringContents(user_agent) + "\", writable: false});";
}

}  // namespace useragent

}  // namespace dz
