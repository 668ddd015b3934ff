// URLs handed to the system's handler of their scheme: escaped so that each reaches the handler
// as one command-line argument.
#include <gtest/gtest.h>

#include <string>

#include "src/net/net_external_protocol.h"

namespace {

TEST(ExternalProtocolTest, WhatCouldSplitOrEndAnArgumentIsPercentEncoded) {
  const struct {
    std::string url;
    std::string handed_over;
  } cases[] = {
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      // A quote and spaces would make three arguments of one.
      {"dzt:x\" --injected-flag \"y", "dzt:x%22%20--injected-flag%20%22y"},
      {"dzt:a\tb\nc\rd", "dzt:a%09b%0Ac%0Dd"},
      {std::string("dzt:a\0b", 7), "dzt:a%00b"},
      {"dzt:\x1F\x7F", "dzt:%1F%7F"},
      // A backslash before the closing quote of "%1" would escape it.
      {"dzt:x\\", "dzt:x%5C"},
      {"dzt:<>^`{|}", "dzt:%3C%3E%5E%60%7B%7C%7D"},
      // Bytes of UTF-8 text, one by one.
      {"mailto:\xE5\xBC\xA0@example.com", "mailto:%E5%BC%A0@example.com"},
      // Escapes the page or the URL parser made stay as they are; so does what URLs are made of.
      {"mailto:a@b?subject=Hello%20World&cc=c@d#x", "mailto:a@b?subject=Hello%20World&cc=c@d#x"},
      {"dzt:100%", "dzt:100%"},
      {"dzt:'single'+[x]=~!$*();,/", "dzt:'single'+[x]=~!$*();,/"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dzengine::ExternalHandlerUrl(c.url), c.handed_over) << c.url;
}

}  // namespace
