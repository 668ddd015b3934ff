// Matching URLs against host patterns: substrings first, then regular expressions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/url_patterns.h"
#include "test_support.h"

using namespace dz;

namespace {

using urlpatterns::Match;

// The patterns sit in a std::set, so they reach PatternSet::Add in sorted order without
// duplicates, whatever order a case writes them in.
struct PatternCase {
  const char* name;
  std::set<std::string> patterns;
  const char* url;
  Match match;
};

class UrlPatternTest : public ::testing::TestWithParam<PatternCase> {};

// Builds the set through Add, one pattern at a time, so a case goes through the same compile step
// as the tests below.
urlpatterns::PatternSet SetOf(const std::set<std::string>& patterns) {
  urlpatterns::PatternSet set;
  for (const auto& pattern : patterns)
    set.Add(pattern);
  return set;
}

TEST_P(UrlPatternTest, Matches) {
  const PatternCase c = GetParam();
  EXPECT_EQ(SetOf(c.patterns).MatchUrl(c.url), c.match);
}

// Each name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores. In SubstringPassComesFirst, "^http" sorts before "host" and would match as an
// expression, yet kSubstring is expected: the literal search covers all patterns before an
// expression is tried. "([" does not compile, but still counts as literal text.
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
        PatternCase{"CaseSensitive", {"HOST"}, "http://host/", Match::kNone},
        PatternCase{"CountedRepeat",
                    {"[a-z0-9-]{1,63}\\.blocked\\.test"},
                    "https://ads-1.blocked.test/x",
                    Match::kRegex},
        PatternCase{"CountedRepeatMiss",
                    {"[a-z0-9-]{1,63}\\.blocked\\.test"},
                    "https://blocked.test/x",
                    Match::kNone},
        PatternCase{"LookaheadStillASubstring", {"(?=a)"}, "http://a/(?=a)", Match::kSubstring},
        PatternCase{"LookaheadSkipped", {"(?=a)", "zzz"}, "http://a/", Match::kNone}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST(UrlPatternSetTest, AUrlLongerThanBrowsersLoadIsRefusedWholeNeverCutShort) {
  urlpatterns::PatternSet set;
  set.Add("blocked");
  set.Add("^never$");
  std::string url = "http://a/?";
  // Pads the URL to exactly kMaxUrlBytes, which is still accepted; the seven bytes of "blocked"
  // added below take it over the bound.
  url.resize(urlpatterns::kMaxUrlBytes, 'a');
  testsupport::LogCapture log;
  EXPECT_EQ(set.MatchUrl(url), Match::kNone);
  EXPECT_EQ(set.MatchUrl(url + "blocked"), Match::kRefused);  // the pattern past the bound
  EXPECT_TRUE(log.Contains(
      "ERROR", "URL of " + std::to_string(urlpatterns::kMaxUrlBytes + 7) + " bytes is cancelled"));
  // Without patterns there is nothing to look at.
  EXPECT_EQ(urlpatterns::PatternSet().MatchUrl(url + "blocked"), Match::kNone);
}

TEST(UrlPatternSetTest, AMatchOverItsBudgetIsRefused) {
  urlpatterns::PatternSet set;
  set.Add("a[ab]{14}c");
  testsupport::LogCapture log;
  // The text has no "c", so no match can end the search early, and 1000 steps run out within the
  // 10000 letters.
  EXPECT_EQ(set.MatchUrl("http://a/?" + std::string(10000, 'a'), 1000), Match::kRefused);
  EXPECT_TRUE(log.Contains("ERROR", "takes more than 1000 steps"));
  // Here an "a", fourteen letters of a or b and a "c" stand in a row, so the same expression
  // matches within the larger budget.
  EXPECT_EQ(set.MatchUrl("http://a/?abababababababac", 1000000), Match::kRegex);
}

TEST(UrlPatternSetTest, APatternIsCompiledAndItsRefusalLoggedOnceWhenAdded) {
  testsupport::LogCapture log;
  urlpatterns::PatternSet set;
  set.Add("([");
  set.Add("([");
  set.Add(std::string(urlpatterns::kMaxPatternBytes + 1, 'x'));
  // Short as text, but the repeats multiply out to 1000 * 1000 copies of "a", so it is refused for
  // its compiled size.
  set.Add("(a{1000}){1000}");
  EXPECT_EQ(set.MatchUrl("http://a/"), Match::kNone);
  EXPECT_EQ(set.MatchUrl("http://a/(["), Match::kSubstring);
  // Read after both matches, so a refusal logged again while matching would raise the count.
  const std::string all = log.All();
  size_t skipped = 0;
  for (size_t at = all.find("url pattern skipped"); at != std::string::npos;
       at = all.find("url pattern skipped", at + 1))
    ++skipped;
  // Four patterns were added but three lines are expected: the second "([" adds none, and the
  // overlong and the multiplied-out pattern give one each.
  EXPECT_EQ(skipped, 3u) << all;
  EXPECT_TRUE(log.Contains("ERROR", "instructions"));
}

}  // namespace
