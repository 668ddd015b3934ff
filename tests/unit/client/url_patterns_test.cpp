// Matching URLs against host patterns: substrings first, then regular expressions.
#include <gtest/gtest.h>

#include "client/url_patterns.h"

using namespace dz;

namespace {

using urlpatterns::Match;

struct PatternCase {
  const char* name;
  // A set iterates in sorted order, so the order in which a row writes its patterns has no effect.
  std::set<std::string> patterns;
  const char* url;
  Match match;
};

class UrlPatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(UrlPatternTest, Matches) {
  const PatternCase c = GetParam();
  // The result says which pass matched, so a hit from the wrong pass fails as well.
  EXPECT_EQ(urlpatterns::MatchUrl(c.patterns, c.url), c.match);
}

// In SubstringPassComesFirst, "^http" sorts before "host" and would match as an expression.
// Expecting kSubstring shows that all patterns are tried as plain text before the first is tried
// as an expression. The two "([" rows show that a pattern that doesn't compile is skipped in the
// second pass but still counts in the first.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    UrlPatternTest,
    ::testing::Values(
        PatternCase{"NoPatterns", {}, "http://a/", Match::kNone},
        PatternCase{"Substring", {"/api/"}, "http://a/api/x", Match::kSubstring},
        PatternCase{"DotAsAnyCharacter", {"a.b"}, "http://aXb/", Match::kRegex},
        PatternCase{"LiteralBeatsLaterRegex", {"a.b", "zzz"}, "http://a.b/", Match::kSubstring},
        PatternCase{"SubstringPassComesFirst",
                    {"^http", "host"},
                    "http://host/",
                    Match::kSubstring},
        PatternCase{"Anchored", {"^nxa://app/.*$"}, "nxa://app/run", Match::kRegex},
        PatternCase{"AnchoredMiss", {"^nxa://app/$"}, "http://x/nxa://app/", Match::kNone},
        PatternCase{"EmptyIgnored", {""}, "http://a/", Match::kNone},
        PatternCase{"BrokenRegexSkipped", {"(["}, "http://a/", Match::kNone},
        PatternCase{"BrokenRegexStillASubstring", {"(["}, "http://a/([", Match::kSubstring},
        PatternCase{"CaseSensitive", {"HOST"}, "http://host/", Match::kNone}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

}  // namespace
