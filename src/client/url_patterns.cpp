/*
 * Keeps a sorted set of patterns and decides whether a URL matches one, with the cheaper tests
 * first. Add compiles a new pattern once, and MatchUrl only reads the results: it refuses
 * oversized URLs, looks for literal occurrences, then runs the compiled expressions on one step
 * budget.
 */
#include "client/url_patterns.h"

#include <algorithm>

#include "client/regex/regex_search.h"
#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace urlpatterns {

namespace {

// Long texts are cut for the log.
std::string Shown(const std::string& text) {
  return text.size() > 200 ? text.substr(0, 200) + "..." : text;
}

void LogSkipped(const std::string& pattern, const std::string& why) {
  riveve::log::Logger::get("")->error(
      fmt::format("url pattern skipped, pattern={}, error={}", Shown(pattern), why));
}

}  // namespace

void PatternSet::Add(const std::string& pattern) {
  auto at = std::lower_bound(patterns_.begin(), patterns_.end(), pattern,
                             [](const Pattern& a, const std::string& b) { return a.text < b; });
  // A repeat returns before compiling, so a bad pattern is not logged a second time.
  if (at != patterns_.end() && at->text == pattern)
    return;
  // Stored even without a program: a refused pattern still matches literally, and the empty one is
  // kept but skipped by MatchUrl.
  Pattern added;
  added.text = pattern;
  if (pattern.size() > kMaxPatternBytes) {
    LogSkipped(pattern, fmt::format("longer than {} bytes", kMaxPatternBytes));
  } else if (!pattern.empty()) {
    regex::CompileResult compiled = regex::Compile(pattern, kMaxPatternInstructions);
    if (compiled.program)
      added.program = std::move(compiled.program);
    else
      LogSkipped(pattern, compiled.error);
  }
  patterns_.insert(at, std::move(added));
}

Match PatternSet::MatchUrl(const std::string& url, uint64_t max_steps) const {
  // Comes before the length check, so a set that is empty or holds only the empty pattern gives
  // kNone for a URL of any length.
  const bool any = std::any_of(patterns_.begin(), patterns_.end(),
                               [](const Pattern& pattern) { return !pattern.text.empty(); });
  if (!any)
    return Match::kNone;
  if (url.size() > kMaxUrlBytes) {
    riveve::log::Logger::get("")->error(fmt::format(
        "url patterns: a navigation to a URL of {} bytes is cancelled: the patterns look at URLs "
        "of up to {} bytes, url={}",
        url.size(), kMaxUrlBytes, Shown(url)));
    return Match::kRefused;
  }
  for (const auto& pattern : patterns_) {
    if (!pattern.text.empty() && url.find(pattern.text) != std::string::npos)
      return Match::kSubstring;
  }
  // Shared by all the searches: if the first uses 30,000,000 of 40,000,000 steps, 10,000,000
  // remain for the rest.
  uint64_t steps_left = max_steps;
  for (const auto& pattern : patterns_) {
    if (!pattern.program)
      continue;
    switch (regex::Search(*pattern.program, url, &steps_left)) {
      case regex::SearchResult::kFound:
        return Match::kRegex;
      case regex::SearchResult::kNotFound:
        break;
      // Running out ends the whole call, even if a later pattern might have matched.
      case regex::SearchResult::kOverBudget:
        riveve::log::Logger::get("")->error(fmt::format(
            "url patterns: a navigation is cancelled: matching its URL of {} bytes takes more "
            "than {} steps (pattern={}), url={}",
            url.size(), max_steps, Shown(pattern.text), Shown(url)));
        return Match::kRefused;
    }
  }
  return Match::kNone;
}

}  // namespace urlpatterns

}  // namespace dz
