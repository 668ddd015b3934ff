#include "client/url_patterns.h"

#include <regex>

#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace urlpatterns {
namespace {

// Longer patterns are refused: they are not what a host writes to match an address, and their
// automaton grows with them.
constexpr size_t kMaxPatternLength = 1024;

void LogSkipped(const std::string& pattern, const char* why) {
  riveve::log::Logger::get("")->error(
      fmt::format("url pattern skipped, pattern={}, error={}",
                  pattern.size() > 200 ? pattern.substr(0, 200) + "..." : pattern, why));
}

// True when the ECMAScript expression `pattern` is found anywhere in `url`. The expression runs
// in the library's polynomial mode (a breadth-first automaton: no back-references, no
// backtracking), and the search is one pass of "anything, the pattern, anything" over the URL,
// so the work grows with the URL's length times the pattern's size and never explodes, whatever
// the page made the URL.
bool RegexFound(const std::string& pattern, const std::string& url) {
  if (pattern.size() > kMaxPatternLength) {
    LogSkipped(pattern, "longer than 1024 bytes");
    return false;
  }
  constexpr auto kFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;
  try {
    // The pattern alone first: only a pattern that stands on its own is wrapped below.
    const std::regex alone(pattern, kFlags);
    const std::regex anywhere("[\\s\\S]*(?:" + pattern + ")[\\s\\S]*", kFlags);
    return std::regex_match(url, anywhere);
  } catch (const std::regex_error& e) {
    LogSkipped(pattern, e.what());
  } catch (const std::exception& e) {
    LogSkipped(pattern, e.what());
  }
  return false;
}

}  // namespace

Match MatchUrl(const std::set<std::string>& patterns, const std::string& url) {
  for (const auto& pattern : patterns) {
    if (!pattern.empty() && url.find(pattern) != std::string::npos)
      return Match::kSubstring;
  }
  for (const auto& pattern : patterns) {
    if (!pattern.empty() && RegexFound(pattern, url))
      return Match::kRegex;
  }
  return Match::kNone;
}

}  // namespace urlpatterns

}  // namespace dz
