// CefParseURL.
#include <gtest/gtest.h>

#include <random>

#include "include/cef_parser.h"

namespace {

struct UrlCase {
  const char* url;
  const char* whole;  // the URL as a whole, rebuilt
  const char* scheme;
  const char* username;
  const char* password;
  const char* host;
  const char* port;
  const char* origin;
  const char* path;
  const char* query;
  const char* fragment;
};

const UrlCase kValid[] = {
    {"http://example.com", "http://example.com/", "http", "", "", "example.com", "",
     "http://example.com/", "/", "", ""},
    {"HTTPS://User:Pa55@WWW.Example.COM:8443/a/b?x=1&y=2#frag",
     "https://User:Pa55@www.example.com:8443/a/b?x=1&y=2#frag", "https", "User", "Pa55",
     "www.example.com", "8443", "https://www.example.com:8443/", "/a/b", "x=1&y=2", "frag"},
    {"http://example.com:80/x", "http://example.com/x", "http", "", "", "example.com", "",
     "http://example.com/", "/x", "", ""},
    {"https://h:0443/", "https://h/", "https", "", "", "h", "", "https://h/", "/", "", ""},
    {"http://[::1]:9222/json", "http://[::1]:9222/json", "http", "", "", "[::1]", "9222",
     "http://[::1]:9222/", "/json", "", ""},
    {"http://h/a/./b/../c", "http://h/a/c", "http", "", "", "h", "", "http://h/", "/a/c", "", ""},
    {"http://h/a b?q r#f g", "http://h/a%20b?q%20r#f%20g", "http", "", "", "h", "", "http://h/",
     "/a%20b", "q%20r", "f%20g"},
    {"http:\\\\h\\p", "http://h/p", "http", "", "", "h", "", "http://h/", "/p", "", ""},
    {"  http://h/  ", "http://h/", "http", "", "", "h", "", "http://h/", "/", "", ""},
    {"http://h/\xe4\xb8\xad", "http://h/%E4%B8%AD", "http", "", "", "h", "", "http://h/",
     "/%E4%B8%AD", "", ""},
    {"file:///C:/dir/file.txt", "file:///C:/dir/file.txt", "file", "", "", "", "", "file:///",
     "/C:/dir/file.txt", "", ""},
    {"myscheme://App.Host/page?x", "myscheme://app.host/page?x", "myscheme", "", "", "app.host", "",
     "myscheme://app.host/", "/page", "x", ""},
    {"about:blank", "about:blank", "about", "", "", "", "", "", "blank", "", ""},
    {"data:text/html,<p>hi</p>", "data:text/html,<p>hi</p>", "data", "", "", "", "", "",
     "text/html,<p>hi</p>", "", ""},
    {"mailto:someone@example.com", "mailto:someone@example.com", "mailto", "", "", "", "", "",
     "someone@example.com", "", ""},
    {"ws://h:8080", "ws://h:8080/", "ws", "", "", "h", "8080", "ws://h:8080/", "/", "", ""},
};

TEST(UrlParserTest, SplitsAbsoluteUrls) {
  for (const auto& c : kValid) {
    SCOPED_TRACE(c.url);
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL(CefString(c.url), parts));
    EXPECT_EQ(parts.spec.ToString(), c.whole);
    EXPECT_EQ(parts.scheme.ToString(), c.scheme);
    EXPECT_EQ(parts.username.ToString(), c.username);
    EXPECT_EQ(parts.password.ToString(), c.password);
    EXPECT_EQ(parts.host.ToString(), c.host);
    EXPECT_EQ(parts.port.ToString(), c.port);
    EXPECT_EQ(parts.origin.ToString(), c.origin);
    EXPECT_EQ(parts.path.ToString(), c.path);
    EXPECT_EQ(parts.query.ToString(), c.query);
    EXPECT_EQ(parts.fragment.ToString(), c.fragment);
  }
}

TEST(UrlParserTest, RefusesRelativeAndBrokenUrls) {
  const char* kInvalid[] = {
      "",
      "   ",
      "example.com/path",
      "/absolute/path",
      "//host/path",
      "?q",
      "#f",
      "1http://h/",
      "ht tp://h/",
      "http://",
      "http:///",
      "https://user@/x",
      "http://h:99999/",
      "http://h:12ab/",
      "http://[::1/",
      "http://[zz::1]/",
      "http://h<o>st/",
      "http://a b/",
      "file://user@host/x",
      "://h",
  };
  for (const char* url : kInvalid) {
    SCOPED_TRACE(url);
    CefURLParts parts;
    parts.host = "stale";
    EXPECT_FALSE(CefParseURL(CefString(url), parts));
    EXPECT_EQ(parts.host.ToString(), "");  // never left with parts of an earlier URL
  }
}

// Random text and mutations of real URLs: the parser answers, whatever the input.
TEST(UrlParserTest, NeverFailsOnArbitraryInput) {
  std::mt19937 random(12345);
  const std::wstring seeds[] = {L"http://user:pw@host:80/p/a?q#f", L"file:///c:/x", L"about:blank",
                                L"http://[::1]:1/"};
  const wchar_t kAlphabet[] = L":/?#[]@%\\.-+ \t\x00e9\xd800\xdc00\x4e2d azAZ09=&";
  for (int i = 0; i < 4000; ++i) {
    std::wstring text = seeds[i % 4];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = text.empty() ? 0 : random() % (text.size() + 1);
      const wchar_t c = kAlphabet[random() % (sizeof(kAlphabet) / sizeof(wchar_t) - 1)];
      switch (random() % 3) {
        case 0:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), c);
          break;
        case 1:
          if (pos < text.size())
            text.erase(pos, 1);
          break;
        default:
          if (pos < text.size())
            text[pos] = c;
          break;
      }
    }
    CefURLParts parts;
    if (CefParseURL(CefString(text), parts)) {
      // A URL it accepted parses again to the same URL.
      CefURLParts again;
      ASSERT_TRUE(CefParseURL(parts.spec, again)) << parts.spec.ToString();
      EXPECT_EQ(again.spec.ToString(), parts.spec.ToString());
    }
  }
}

}  // namespace
