// Block-pattern benchmark (not a test): one navigation's match of a long URL against a host's
// patterns, as the client handler does it on the engine's UI thread, beside the same match
// through std::regex in its polynomial mode (what the library used before). Also how long the
// worst a page can make of a URL takes before the step budget refuses it.
// Run: wine bench_url_patterns.exe [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "client/url_patterns.h"
#include "support/bench_clock.h"

using namespace dz;

namespace {

const char kCountedRepeat[] = "[a-z0-9-]{1,63}\\.blocked\\.test";

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median milliseconds of `rounds` matches of `url` against `patterns`; `match` gets the
// outcome.
double MedianMatch(const urlpatterns::PatternSet& patterns,
                   const std::string& url,
                   int rounds,
                   urlpatterns::Match* match) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const double start = benchclock::NowMs();
    *match = patterns.MatchUrl(url);
    times.push_back(benchclock::NowMs() - start);
  }
  return Median(times);
}

const char* NameOf(urlpatterns::Match match) {
  switch (match) {
    case urlpatterns::Match::kNone:
      return "none";
    case urlpatterns::Match::kSubstring:
      return "substring";
    case urlpatterns::Match::kRegex:
      return "regex";
    case urlpatterns::Match::kRefused:
      return "refused";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string long_url = "http://127.0.0.1:8080/?" + std::string(1000000, 'a');
  urlpatterns::Match match = urlpatterns::Match::kNone;

  urlpatterns::PatternSet counted;
  counted.Add(kCountedRepeat);
  double ms = MedianMatch(counted, long_url, rounds, &match);
  std::printf("1000000-character URL, counted-repeat pattern: median %.2f ms (%s)\n", ms,
              NameOf(match));

  urlpatterns::PatternSet names;
  names.Add("(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\\.){1,8}[a-z]{2,63}\\.blocked\\.test");
  ms = MedianMatch(names, long_url, rounds, &match);
  std::printf("1000000-character URL, host-name pattern: median %.2f ms (%s)\n", ms, NameOf(match));

  urlpatterns::PatternSet literal;
  literal.Add("x\\.blocked\\.test");
  ms = MedianMatch(literal, long_url, rounds, &match);
  std::printf("1000000-character URL, plain pattern: median %.2f ms (%s)\n", ms, NameOf(match));

  // The library's earlier matcher, once: it takes seconds.
  {
    constexpr auto kFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;
    const double start = benchclock::NowMs();
    const std::regex anywhere(std::string("[\\s\\S]*(?:") + kCountedRepeat + ")[\\s\\S]*", kFlags);
    const bool found = std::regex_match(long_url, anywhere);
    std::printf("1000000-character URL, counted-repeat pattern, std::regex: %.2f ms (%s)\n",
                benchclock::NowMs() - start, found ? "regex" : "none");
  }

  // The worst a page can do: a URL of random a and b against a pattern whose automaton has a
  // new state at nearly every byte, until the budget refuses it.
  urlpatterns::PatternSet thrashing;
  thrashing.Add("a[ab]{20}c");
  std::string random_url = "http://127.0.0.1/?";
  uint32_t x = 12345;
  while (random_url.size() < urlpatterns::kMaxUrlBytes) {
    x = x * 1103515245u + 12345u;
    random_url += (x >> 16) & 1 ? 'a' : 'b';
  }
  ms = MedianMatch(thrashing, random_url, rounds, &match);
  std::printf("2 MB URL made to cost the most: median %.2f ms until %s\n", ms, NameOf(match));
  return 0;
}
