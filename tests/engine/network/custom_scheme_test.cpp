// Stand-in addresses of custom-scheme URLs.
#include <gtest/gtest.h>

#include "src/net/base/net_custom_scheme.h"

namespace {

TEST(CustomSchemeTest, CustomSchemeUrlsMapToStandInsAndBack) {
  struct Case {
    const char* url;
    const char* stand_in;
  } cases[] = {
      {"myapp://host/path?q=1#f", "https://host.myapp.dzscheme.invalid/path?q=1#f"},
      {"MyApp://Host.Sub:8080/a", "https://host.sub.myapp.dzscheme.invalid:8080/a"},
      {"myapp://host", "https://host.myapp.dzscheme.invalid/"},
      {"myapp:///only/path", "https://myapp.dzscheme.invalid/only/path"},
      {"my-app2://h/x", "https://h.my-app2.dzscheme.invalid/x"},
      // '+' and '.' have no place in a DNS label: the label is encoded, '-' escaped with them.
      {"com.example.app://h/x", "https://h.0com-dexample-dapp.dzscheme.invalid/x"},
      {"svn+ssh://h/", "https://h.0svn-pssh.dzscheme.invalid/"},
      {"a.b-c+d://h/", "https://h.0a-db-mc-pd.dzscheme.invalid/"},
      {"x.1://h/", "https://h.0x-d1.dzscheme.invalid/"},
      // A label starting "xn--" would be read as punycode.
      {"xn--app://h/", "https://h.0xn-m-mapp.dzscheme.invalid/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dzengine::StandInUrl(c.url), c.stand_in) << c.url;
    const std::string back = dzengine::CustomSchemeUrlOf(c.stand_in);
    EXPECT_FALSE(back.empty()) << c.stand_in;
    EXPECT_EQ(dzengine::StandInUrl(back), c.stand_in) << back;
  }
  EXPECT_EQ(dzengine::CustomSchemeUrlOf("https://host.myapp.dzscheme.invalid/path?q=1"),
            "myapp://host/path?q=1");
  EXPECT_EQ(dzengine::CustomSchemeUrlOf("https://h.0com-dexample-dapp.dzscheme.invalid/p"),
            "com.example.app://h/p");
  EXPECT_EQ(dzengine::ApiUrl("https://h.myapp.dzscheme.invalid:81/x"), "myapp://h:81/x");
  // The earlier plain stand-ins still map back.
  EXPECT_EQ(dzengine::ApiUrl("http://h.myapp.dzscheme.invalid/x"), "myapp://h/x");
}

TEST(CustomSchemeTest, OtherUrlsHaveNoStandIn) {
  for (const char* url : {"http://a/", "https://a/", "data:text/plain,x", "about:blank",
                          "mailto:someone@example.com", "myapp:opaque", "myapp://user@host/",
                          "myapp://ho_st/", "1app://h/", "myapp://h:port/", ""}) {
    EXPECT_EQ(dzengine::StandInUrl(url), "") << url;
  }
  for (const char* url :
       {"http://a/", "https://dzscheme.invalid/", "https://h.http.dzscheme.invalid/",
        "ftp://h.myapp.dzscheme.invalid/", "https://h.0http.dzscheme.invalid/",
        // Labels that no scheme encodes to: a bad escape, a cut one, a needless encoding, a
        // leading digit other than the mark, an encoded name that is no scheme.
        "https://h.0a-qb.dzscheme.invalid/", "https://h.0ab-.dzscheme.invalid/",
        "https://h.0myapp.dzscheme.invalid/", "https://h.1app.dzscheme.invalid/",
        "https://h.0-d.dzscheme.invalid/", "https://h.0.dzscheme.invalid/"}) {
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
