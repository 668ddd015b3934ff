// Stand-in addresses of custom-scheme URLs.
#include <gtest/gtest.h>

#include "src/net/base/net_custom_scheme.h"

namespace {

// The scheme becomes a host label between the original host and the fixed suffix, and the host is
// lowercased. Port, path, query and fragment carry over; an empty host leaves the scheme as the
// first label.
TEST(CustomSchemeTest, CustomSchemeUrlsMapToStandInsAndBack) {
  struct Case {
    const char* url;
    const char* stand_in;
  } cases[] = {
      {"myapp://host/path?q=1#f", "http://host.myapp.dzscheme.invalid/path?q=1#f"},
      {"MyApp://Host.Sub:8080/a", "http://host.sub.myapp.dzscheme.invalid:8080/a"},
      {"myapp://host", "http://host.myapp.dzscheme.invalid/"},
      {"myapp:///only/path", "http://myapp.dzscheme.invalid/only/path"},
      {"my-app2://h/x", "http://h.my-app2.dzscheme.invalid/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dzengine::StandInUrl(c.url), c.stand_in) << c.url;
    const std::string back = dzengine::CustomSchemeUrlOf(c.stand_in);
    EXPECT_EQ(dzengine::StandInUrl(back), c.stand_in) << back;
  }
  EXPECT_EQ(dzengine::CustomSchemeUrlOf("http://host.myapp.dzscheme.invalid/path?q=1"),
            "myapp://host/path?q=1");
  EXPECT_EQ(dzengine::ApiUrl("http://h.myapp.dzscheme.invalid:81/x"), "myapp://h:81/x");
}

// An empty string means there is no mapping.
TEST(CustomSchemeTest, OtherUrlsHaveNoStandIn) {
  for (const char* url : {"http://a/", "https://a/", "data:text/plain,x", "about:blank",
                          "mailto:someone@example.com", "myapp:opaque", "myapp://user@host/",
                          "myapp://ho_st/", "my.app://h/", "myapp://h:port/", ""}) {
    EXPECT_EQ(dzengine::StandInUrl(url), "") << url;
  }
  // The way back needs plain http and a scheme label that is not one of Chromium's own, such as
  // http. ApiUrl returns URLs without a mapping unchanged.
  for (const char* url : {"http://a/", "http://dzscheme.invalid/",
                          "https://h.myapp.dzscheme.invalid/", "http://h.http.dzscheme.invalid/"}) {
    EXPECT_EQ(dzengine::CustomSchemeUrlOf(url), "") << url;
    EXPECT_EQ(dzengine::ApiUrl(url), url);
  }
}

TEST(CustomSchemeTest, SchemesAreRecognised) {
  EXPECT_EQ(dzengine::UrlScheme("HTTP://a"), "http");
  EXPECT_EQ(dzengine::UrlScheme("/relative"), "");
  EXPECT_TRUE(dzengine::IsChromiumScheme("https"));
  EXPECT_TRUE(dzengine::IsChromiumScheme("blob"));
  EXPECT_FALSE(dzengine::IsChromiumScheme("myapp"));
  EXPECT_FALSE(dzengine::IsChromiumScheme("mailto"));
}

}  // namespace
