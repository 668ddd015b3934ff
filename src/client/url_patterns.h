// Matching of URLs against host-registered patterns: first as plain substrings, then as regular
// expressions. Used for the custom-scheme navigation hook and for blocked navigations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/regex/regex_program.h"

namespace dz {

namespace urlpatterns {

enum class Match {
  kNone,
  kSubstring,  // a non-empty pattern occurs literally in the URL
  kRegex,      // no literal match, but a pattern found as an ECMAScript regular expression
  kRefused,    // the URL is too long for the patterns, or matching it would take too long
};

// The work a URL may cost, whatever the page made it: URLs longer than browsers load, patterns
// whose automaton would be larger, and matches that would take longer (the step budget is
// about 0.1 s of work) are refused. A real URL and a pattern a host writes stay far below them:
// "[a-z0-9-]{1,63}\.blocked\.test" takes under 200 instructions, and a 2 MB URL about 2 million
// steps against it; only a URL built to make a new automaton state at nearly every byte, for a
// pattern that has millions of them, reaches the budget (after about 100 000 bytes).
constexpr size_t kMaxUrlBytes = 2 * 1024 * 1024;
constexpr size_t kMaxPatternBytes = 1024;
constexpr size_t kMaxPatternInstructions = 20000;
constexpr uint64_t kMaxSearchSteps = 40 * 1000 * 1000;

// The patterns of one browser, each compiled once when it is added. Not locked: a set is filled
// on one thread and then only read (copy it to add to one that others read).
class PatternSet {
 public:
  // Adds `pattern` once (set order: byte-wise). A pattern that is not a usable expression -
  // malformed, with back-references or lookahead, longer than kMaxPatternBytes or larger than
  // kMaxPatternInstructions - is still matched as a substring; that is logged here, once.
  void Add(const std::string& pattern);
  bool empty() const { return patterns_.empty(); }

  // Two passes over the non-empty patterns in set order: the first looks for a pattern that
  // occurs as a substring; only when none does, the second searches the URL for each pattern's
  // expression. A URL longer than kMaxUrlBytes, or searches over `max_steps` in all, give
  // kRefused (logged): a URL is never matched cut short.
  Match MatchUrl(const std::string& url, uint64_t max_steps = kMaxSearchSteps) const;

 private:
  struct Pattern {
    std::string text;
    std::shared_ptr<const regex::Program> program;  // null: matched as a substring only
  };
  std::vector<Pattern> patterns_;  // sorted by text
};

}  // namespace urlpatterns

}  // namespace dz
