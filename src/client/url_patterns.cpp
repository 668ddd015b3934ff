#include "client/url_patterns.h"

#include <regex>

#include "log/logger.h"

#include <fmt/format.h>

namespace urlpatterns {

Match MatchUrl(const std::set<std::string>& patterns, const std::string& url) {
  for (const auto& pattern : patterns) {
    if (!pattern.empty() && url.find(pattern) != std::string::npos)
      return Match::kSubstring;
  }
  for (const auto& pattern : patterns) {
    if (pattern.empty())
      continue;
    try {
      const std::regex expression(pattern, std::regex::ECMAScript);
      if (std::regex_search(url, expression))
        return Match::kRegex;
    } catch (const std::regex_error& e) {
      riveve::log::Logger::get("")->debug(
          fmt::format("url pattern skipped, pattern={}, error={}", pattern, e.what()));
    }
  }
  return Match::kNone;
}

}  // namespace urlpatterns
