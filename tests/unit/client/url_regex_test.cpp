// The regular expressions of URL patterns: found where std::regex finds them, refused where they
// cannot be searched in one pass, and within their budget on texts of any length.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "client/regex/regex_program.h"
#include "client/regex/regex_search.h"

using namespace dz;

namespace {

constexpr size_t kInstructions = 20000;
constexpr uint64_t kPlentyOfSteps = uint64_t{1} << 40;

regex::SearchResult SearchFor(const std::string& pattern, const std::string& text) {
  regex::CompileResult compiled = regex::Compile(pattern, kInstructions);
  EXPECT_TRUE(compiled.program) << pattern << ": " << compiled.error;
  if (!compiled.program)
    return regex::SearchResult::kNotFound;
  uint64_t steps = kPlentyOfSteps;
  return regex::Search(*compiled.program, text, &steps);
}

bool Found(const std::string& pattern, const std::string& text) {
  return SearchFor(pattern, text) == regex::SearchResult::kFound;
}

TEST(UrlRegexTest, FindsWhatStdRegexFinds) {
  const char* const patterns[] = {
      "abc",
      "a.c",
      "^http://",
      "\\.test$",
      "^$",
      "a|b|",
      "(ab|cd)+e",
      "(?:x|xy)z",
      "a*",
      "a+?b",
      "colou?r",
      "[a-z0-9-]{1,63}\\.blocked\\.test",
      "x{3}",
      "x{2,}",
      "^x{0,2}y",
      "(a{1,3}){2}b",
      "[^/]+$",
      "[]a]",
      "[^]",
      "\\bword\\b",
      "\\Bor\\B",
      "\\d+",
      "^\\D+$",
      "\\w+@\\w+",
      "\\s",
      "[\\d.]+$",
      "^[\\w-]+$",
      "[[:digit:]]{2}",
      "^[[:alpha:]_]+$",
      "\\x41",
      "\\u0042",
      "\\/path\\/",
      "\\?q=",
      "a\\.b",
      "(a|)+b",
      "(|a)c",
      "((a))",
      "^(https?|ftp)://[^/]+/",
      "\\.(png|jpe?g)(\\?|$)",
      "[.]",
      "a{0}b",
      "(?:)",
      "(a*)*b",
      "x*y*z*",
      "^nxa://[a-z]+/$",
      ".*",
      "^.*$",
      "[^a-z]",
      "[a\\-z]",
      "[-a]",
      "[a-]",
      "\\t",
      "[\\b]",
      "\\0",
      "^(?:\\d{1,3}\\.){3}\\d{1,3}$",
      "(x|xx)+y",
      "$^",
      "\\b",
      "\\B",
      "a\\b$",
      "[\\W]",
      "[^\\s]+",
      "a{2}{2}",
      "\\q",
      "]",
      "}",
  };
  const char* const texts[] = {
      "",
      "abc",
      "aXc",
      "http://host/",
      "https://blocked.test/",
      "http://x-y.blocked.test/p",
      "word up",
      "a sword",
      "colour",
      "color",
      "xxxx",
      "xy",
      "yy",
      "aaab",
      "aab",
      "b",
      "c",
      "cdcde",
      "a]",
      "12.34",
      "foo@bar",
      "/path/",
      "?q=1",
      "a.b",
      "http://a.test/img.png?x=1",
      "http://a.test/img.jpeg",
      "ftp://h/x",
      "nxa://app/",
      "A",
      "B",
      "tab\there",
      "10.0.0.1",
      "xxy",
      "under_score",
      "a-b",
      "x\by",
      "aaaa",
      "xz",
      "xyz",
      "zz",
      " ",
      "http://host/a b",
      "q",
      "}",
      "UPPER",
      "a",
  };
  for (const char* pattern : patterns) {
    std::regex expected;
    try {
      expected.assign(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      ADD_FAILURE() << "std::regex refuses " << pattern << ": " << e.what();
      continue;
    }
    for (const char* text : texts) {
      EXPECT_EQ(Found(pattern, text), std::regex_search(std::string(text), expected))
          << "pattern " << pattern << " text \"" << text << "\"";
    }
  }
  // A zero byte in the text is a byte like any other; \cI is the control character I names.
  EXPECT_TRUE(Found("l\\0b", std::string("nul\0byte", 8)));
  EXPECT_TRUE(Found("b\\cIh", "tab\there"));
}

TEST(UrlRegexTest, RefusesWhatOnePassCannotDecideAndWhatIsMalformed) {
  const char* const refused[] = {
      "(a)\\1",  // a back-reference
      "(?=a)",   // lookahead
      "(?!a)",
      "(?<n>a)",  // not a group of this grammar
      "a{2,1}",   // counted repeats out of order, unfinished, or too high
      "a{",         "a{x}",    "a{,2}",   "x{100001}",
      "*a",  // nothing to repeat
      "a|?",        "^*",      "\\b+",
      "(",  // unbalanced
      ")",          "a)",      "[a",
      "[b-a]",  // bad ranges
      "[\\d-z]",
      "\\",  // bad escapes
      "\\xZZ",      "\\x4",    "\\u0100", "\\c1",
      "[[:nope:]]",  // unknown or unsupported class names
      "[[.a.]]",    "[[=a=]]",
  };
  for (const char* pattern : refused) {
    regex::CompileResult compiled = regex::Compile(pattern, kInstructions);
    EXPECT_FALSE(compiled.program) << pattern;
    EXPECT_FALSE(compiled.error.empty()) << pattern;
  }
}

TEST(UrlRegexTest, CountedRepeatsAreBoundedByTheCompiledSize) {
  // A host's label pattern is small; repeats that multiply out beyond the bound are refused.
  regex::CompileResult label = regex::Compile("[a-z0-9-]{1,63}\\.blocked\\.test", kInstructions);
  ASSERT_TRUE(label.program);
  EXPECT_LT(label.program->instructions.size(), 200u);
  EXPECT_TRUE(
      regex::Compile("(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.){1,8}[a-z]{2,63}", kInstructions)
          .program);
  for (const char* pattern :
       {"(a{1000}){1000}", "((a{100}){100}){100}", "(?:x{0,20000})", "(a?){10000}"}) {
    regex::CompileResult compiled = regex::Compile(pattern, kInstructions);
    EXPECT_FALSE(compiled.program) << pattern;
    EXPECT_NE(compiled.error.find("instructions"), std::string::npos) << compiled.error;
  }
}

TEST(UrlRegexTest, LongTextsAreSearchedWhole) {
  const std::string long_url = "http://127.0.0.1/?" + std::string(1000000, 'a');
  EXPECT_EQ(SearchFor("[a-z0-9-]{1,63}\\.blocked\\.test", long_url),
            regex::SearchResult::kNotFound);
  EXPECT_EQ(SearchFor("[a-z0-9-]{1,63}\\.blocked\\.test", long_url + "x.blocked.test/"),
            regex::SearchResult::kFound);
  // Patterns that backtrack for ever elsewhere.
  EXPECT_EQ(SearchFor("(a+)+$", long_url + "!"), regex::SearchResult::kNotFound);
  EXPECT_EQ(SearchFor("(x|xx)+y", std::string(100000, 'x')), regex::SearchResult::kNotFound);
  EXPECT_EQ(SearchFor("^(.*)*b$", long_url), regex::SearchResult::kNotFound);
  EXPECT_EQ(SearchFor("^(.*)*a$", long_url), regex::SearchResult::kFound);
}

TEST(UrlRegexTest, ManyStatesAreDroppedAndBuiltAgainWithoutChangingTheResult) {
  // "a" followed by 16 of [ab] and a "c": a text of random a and b has a new state nearly every
  // byte, of some 100 000 in all, more than are kept.
  std::string text;
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    text += (x >> 16) & 1 ? 'a' : 'b';
  }
  const std::string pattern = "a[ab]{16}c";
  text[text.size() - 17] = 'b';
  EXPECT_EQ(SearchFor(pattern, text + "c"), regex::SearchResult::kNotFound);
  text[text.size() - 17] = 'a';
  EXPECT_EQ(SearchFor(pattern, text + "c"), regex::SearchResult::kFound);
}

TEST(UrlRegexTest, ASearchStopsAtItsBudget) {
  regex::CompileResult compiled = regex::Compile("a[ab]{14}c", kInstructions);
  ASSERT_TRUE(compiled.program);
  uint64_t steps = 10000;
  EXPECT_EQ(regex::Search(*compiled.program, std::string(100000, 'a'), &steps),
            regex::SearchResult::kOverBudget);
  EXPECT_EQ(steps, 0u);
  // Within it, the steps used are taken from the budget.
  steps = 10000;
  EXPECT_EQ(regex::Search(*compiled.program, "xx", &steps), regex::SearchResult::kNotFound);
  EXPECT_GT(steps, 0u);
  EXPECT_LT(steps, 10000u);
}

}  // namespace
