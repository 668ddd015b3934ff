// Matching of URLs against host-registered patterns: first as plain substrings, then as regular
// expressions. Used for the custom-scheme navigation hook and for blocked navigations.
#pragma once

#include <set>
#include <string>

namespace dz {

namespace urlpatterns {

enum class Match {
  kNone,
  kSubstring,  // a non-empty pattern occurs literally in the URL
  kRegex,      // no literal match, but a pattern found as an ECMAScript regular expression
};

// Two passes over the non-empty patterns in set order: the first pass looks for a pattern that
// occurs as a substring; only when none does, the second compiles each pattern as an ECMAScript
// regular expression and searches the URL with it. A pattern that does not compile, uses
// back-references or is longer than 1024 bytes is skipped (logged). The search takes time in
// proportion to the URL's length, also for patterns that would backtrack for ever elsewhere.
Match MatchUrl(const std::set<std::string>& patterns, const std::string& url);

}  // namespace urlpatterns

}  // namespace dz
