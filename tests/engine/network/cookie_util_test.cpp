// Which cookies belong to a URL, Set-Cookie lines, and the API's cookie record.
#include <gtest/gtest.h>

#include "src/net/net_cookie_util.h"

namespace {

using dzengine::Json;

// Builds a cookie record in the JSON form the matcher takes. A domain without a leading dot is for
// that host alone; with the dot it covers subdomains too.
Json Cookie(const std::string& domain, const std::string& path, bool secure = false) {
  return {{"name", "n"}, {"value", "v"}, {"domain", domain}, {"path", path}, {"secure", secure}};
}

// The near misses matter most. ".example.com" must not match badexample.com, because the suffix
// has to begin at a dot, and "/docs" matches /docs/x but not /docsx, because the prefix has to end
// at a slash. The last row shows that the port plays no part.
TEST(CookieUtilTest, CookiesMatchUrlsByDomainPathAndSecurity) {
  struct Case {
    Json cookie;
    const char* url;
    bool matches;
  } cases[] = {
      {Cookie("example.com", "/"), "http://example.com/x", true},
      {Cookie("example.com", "/"), "http://www.example.com/", false},  // host-only
      {Cookie(".example.com", "/"), "http://www.example.com/", true},
      {Cookie(".example.com", "/"), "http://example.com/", true},
      {Cookie(".example.com", "/"), "http://badexample.com/", false},
      {Cookie("a.com", "/docs"), "http://a.com/docs/x", true},
      {Cookie("a.com", "/docs"), "http://a.com/docsx", false},
      {Cookie("a.com", "/docs/"), "http://a.com/docs/", true},
      {Cookie("a.com", "/docs"), "http://a.com/", false},
      {Cookie("a.com", "/", true), "http://a.com/", false},
      {Cookie("a.com", "/", true), "https://a.com/", true},
      {Cookie("127.0.0.1", "/"), "http://127.0.0.1:8080/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dzengine::CookieMatchesUrl(c.cookie, dzengine::CookieUrl(c.url)), c.matches)
        << c.url << " " << c.cookie.dump();
  }
  // A custom scheme and a text that is no URL are both marked invalid instead of raising an error.
  EXPECT_FALSE(dzengine::CookieUrl("myapp://x/").valid);
  EXPECT_FALSE(dzengine::CookieUrl("not a url").valid);
}

TEST(CookieUtilTest, SetCookieRecordsBecomeStoreEntriesAsCefMakesThem) {
  CefCookie cookie;
  cookie.name = "a";
  cookie.value = "1";
  // With no domain given the record has no domain key at all, and the path is cut from /dir/page
  // to /dir.
  Json entry = dzengine::FromCefCookie("http://www.example.com/dir/page", cookie);
  EXPECT_EQ(entry["path"], "/dir");  // the URL's default path
  EXPECT_FALSE(entry.contains("domain"));
  cookie.domain = "example.com";
  // A parent domain given without a dot is stored with one, which is what marks it as covering
  // subdomains.
  entry = dzengine::FromCefCookie("http://www.example.com/", cookie);
  EXPECT_EQ(entry["domain"], ".example.com");
  cookie.domain = "127.0.0.1";
  entry = dzengine::FromCefCookie("http://127.0.0.1:81/", cookie);
  EXPECT_EQ(entry["domain"], "127.0.0.1");  // an IP address takes host cookies only
  cookie.domain = "other.org";
  // A domain that does not cover the URL's host, like an unusable URL, yields a null record that
  // callers can test for.
  EXPECT_TRUE(dzengine::FromCefCookie("http://www.example.com/", cookie).is_null());
  EXPECT_TRUE(dzengine::FromCefCookie("bad url", CefCookie()).is_null());
  cookie.domain = "";
  // Only the date is filled in, so the time is midnight UTC: 2 January 2030, 00:00:00, is
  // 1893542400 seconds after the epoch.
  cookie.has_expires = 1;
  cookie.expires.year = 2030;
  cookie.expires.month = 1;
  cookie.expires.day_of_month = 2;
  entry = dzengine::FromCefCookie("http://a.com/", cookie);
  EXPECT_DOUBLE_EQ(entry["expires"].get<double>(), 1893542400.0);
}

TEST(CookieUtilTest, SetCookieLinesKeepTheirAttributes) {
  Json entry = dzengine::FromSetCookieLine(
      "http://www.a.com/x/y", "sid=abc; Path=/x; Domain=a.com; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(entry["name"], "sid");
  EXPECT_EQ(entry["value"], "abc");
  EXPECT_EQ(entry["path"], "/x");
  EXPECT_EQ(entry["domain"], ".a.com");
  EXPECT_EQ(entry["httpOnly"], true);
  EXPECT_EQ(entry["secure"], true);
  EXPECT_EQ(entry["sameSite"], "Lax");
  // Without a Path attribute the path comes from the URL, so /x/y gives /x. Expires is read as GMT
  // and kept as seconds since the epoch.
  entry =
      dzengine::FromSetCookieLine("http://a.com/x/y", "t=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_DOUBLE_EQ(entry["expires"].get<double>(), 1445412480.0);
  EXPECT_EQ(entry["path"], "/x");
  // Expires lies in the future but Max-Age=0 takes precedence, giving 1.0: one second after the
  // epoch, so long expired.
  entry = dzengine::FromSetCookieLine("http://a.com/",
                                      "gone=1; Max-Age=0; Expires=Wed, 21 Oct 2035 07:28:00 GMT");
  EXPECT_DOUBLE_EQ(entry["expires"].get<double>(), 1.0);  // Max-Age wins and deletes
  EXPECT_TRUE(dzengine::FromSetCookieLine("http://a.com/", "x=1; Domain=b.com").is_null());
  EXPECT_TRUE(dzengine::FromSetCookieLine("http://a.com/", "  ").is_null());
}

TEST(CookieUtilTest, StoreCookiesBecomeApiCookiesAndCookieHeaders) {
  // The half second in expires checks that a fractional time still converts to whole calendar
  // fields, here 07:28 on 21 October 2015.
  Json stored = {{"name", "k"},      {"value", "v"},           {"domain", ".a.com"},
                 {"path", "/"},      {"secure", true},         {"httpOnly", true},
                 {"session", false}, {"expires", 1445412480.5}};
  CefCookie cookie = dzengine::ToCefCookie(stored);
  EXPECT_EQ(cookie.name.ToString(), "k");
  EXPECT_EQ(cookie.domain.ToString(), ".a.com");
  EXPECT_EQ(cookie.secure, 1);
  EXPECT_EQ(cookie.httponly, 1);
  ASSERT_EQ(cookie.has_expires, 1);
  EXPECT_EQ(cookie.expires.year, 2015);
  EXPECT_EQ(cookie.expires.month, 10);
  EXPECT_EQ(cookie.expires.day_of_month, 21);
  EXPECT_EQ(cookie.expires.hour, 7);
  // The session flag outranks the expires value, which is still in the record, so the API cookie
  // has no expiry.
  stored["session"] = true;
  EXPECT_EQ(dzengine::ToCefCookie(stored).has_expires, 0);
  std::vector<Json> list = {Cookie("a.com", "/"), Cookie("a.com", "/long/path")};
  list[1]["name"] = "deep";
  // Longer paths go first: the cookie for /long/path moves ahead of the one for /, although it was
  // second in the list.
  dzengine::SortForSending(&list);
  EXPECT_EQ(dzengine::CookieHeaderValue(list), "deep=v; n=v");
  // The default path is everything before the last slash: /a/b/c gives /a/b, while /a would leave
  // nothing and so gives /.
  EXPECT_EQ(dzengine::DefaultCookiePath("/"), "/");
  EXPECT_EQ(dzengine::DefaultCookiePath("/a"), "/");
  EXPECT_EQ(dzengine::DefaultCookiePath("/a/b/c"), "/a/b");
}

}  // namespace
