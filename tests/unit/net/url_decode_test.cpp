#include <gtest/gtest.h>

#include <string>

#include "net/url_decode.h"

using namespace dz;

namespace {

struct DecodeCase {
  const char* input;
  std::string expected;
};

TEST(UrlDecodeTest, DecodesEveryRowOfTheStateTable) {
  const DecodeCase cases[] = {
      {"", ""},
      {"alice", "alice"},
      {"a+b", "a b"},               // '+' in the plain state
      {"%+41", std::string(" A")},  // '+' after '%' stays there: %41 follows
      {"%4+1", std::string(" A")},  // '+' while holding a character
      {"%41%42", "AB"},
      {"%e4%B8%AD", "\xe4\xb8\xad"},   // both cases of hex digits
      {"100%%", "100%"},               // a doubled '%' is one '%'
      {"%4%41", "%4A"},                // '%' while holding: emits both, starts again
      {"ab%", "ab"},                   // a trailing '%' is dropped
      {"ab%4", "ab"},                  // a trailing '%' and one character too
      {"%zz", std::string(1, '\0')},   // two non-hex characters: one zero byte
      {"a%g1", std::string("a\x01")},  // a non-hex character counts as 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(netcookies::UrlDecode(c.input), c.expected) << "input: " << c.input;
}

TEST(UrlDecodeTest, NullIsEmpty) {
  EXPECT_EQ(netcookies::UrlDecode(nullptr), "");
}

}  // namespace
