// Which external protocols may go to the system, and which navigations count as the user's.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

#include "client/external_protocols.h"
#include "client/navigation_gestures.h"
#include "scoped_config.h"

using namespace dz;

namespace {

namespace ep = externalprotocols;

// SchemeOf returns the scheme in lower case, or nothing when the text before the colon cannot be
// one. "1abc" starts with a digit, "a b" holds a space and "a\b" a backslash. A drive letter does
// pass as a one-letter scheme, so "C:\Windows\notepad.exe" gives "c", and that is how file paths
// can be refused by scheme.
TEST(ExternalProtocolsTest, SchemesAreReadAsAUrlParserReadsThem) {
  const struct {
    const char* url;
    const char* scheme;
  } cases[] = {
      {"mailto:a@example.com", "mailto"},
      {"MailTo:a@example.com", "mailto"},
      {"z:/dir/tool.exe", "z"},
      {"C:\\Windows\\notepad.exe", "c"},
      {"ms-settings:privacy", "ms-settings"},
      {"dz+t.x-1:y", "dz+t.x-1"},
      {"1abc:x", ""},
      {":x", ""},
      {"a b:x", ""},
      {"a\\b:x", ""},
      {"no-scheme-here", ""},
      {"", ""},
  };
  // The address is added to the message because the loop would otherwise not tell which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(ep::SchemeOf(c.url), c.scheme) << c.url;
}

// Every scheme counts as registered here: what is refused, the deny list refuses.
const ep::Policy kEverythingRegistered = {[](const std::string&) { return true; }, {}};

// The policy calls every scheme registered and sets no allow list, so kDenied can come only from
// the deny list. Mixed-case rows such as "SHELL:startup" show that case does not get a scheme past
// it.
TEST(ExternalProtocolsTest, SchemesThatOpenFilesShellsOrScriptNeverGoEvenWhenRegistered) {
  const char* const denied[] = {
      "z:/dir/tool.exe",       "C:\\Windows\\notepad.exe",
      "file:///c:/x.exe",      "shell:startup",
      "SHELL:startup",         "ms-settings:privacy",
      "ms-msdt:/id x",         "MS-Settings:x",
      "search-ms:query=x",     "javascript:alert(1)",
      "data:text/html,x",      "vbscript:msgbox",
      "about:blank",           "blob:http://a/x",
      "filesystem:http://a/x", "view-source:http://a/",
      "hcp://system/x",        "its:c:\\x.chm::/a.htm",
      "mk:@MSITStore:x.chm",   "ms-its:x.chm::/a.htm",
      "res://x.dll/a",         "cdl:x",
      "livescript:x",          "mocha:x",
      "wysiwyg://1/http://a/",
  };
  for (const char* url : denied)
    EXPECT_EQ(ep::Check(url, kEverythingRegistered), ep::Verdict::kDenied) << url;
  // Near misses of denied names: "zz" beside the one-letter "z", "msx" beside the "ms-" names,
  // "shells" beside "shell". A deny list that matched by bare prefix would fail here.
  for (const char* url : {"mailto:a@example.com", "tel:+123", "dzt:x", "zz:x", "msx:y", "shells:x"})
    EXPECT_EQ(ep::Check(url, kEverythingRegistered), ep::Verdict::kAllowed) << url;
}

TEST(ExternalProtocolsTest, OnlyRegisteredSchemesGoAndTheAllowListNarrowsThem) {
  std::set<std::string> asked;
  ep::Policy policy;
  // Stands in for the registry and notes each scheme it is asked about, so the test can tell which
  // checks got this far. It holds `asked` by reference, and `asked` must outlive the policy.
  policy.is_registered = [&](const std::string& scheme) {
    asked.insert(scheme);
    return scheme == "mailto" || scheme == "dzt";
  };
  EXPECT_EQ(ep::Check("mailto:a@example.com", policy), ep::Verdict::kAllowed);
  // The lookup receives the lower-case form: the lambda compares with "dzt", and "dzt" is what
  // ends up in `asked`.
  EXPECT_EQ(ep::Check("DZT:x", policy), ep::Verdict::kAllowed);
  EXPECT_EQ(ep::Check("unknown:x", policy), ep::Verdict::kNotRegistered);
  EXPECT_EQ(ep::Check("no scheme", policy), ep::Verdict::kNoScheme);
  // Denied schemes are refused before the registry is asked.
  EXPECT_EQ(ep::Check("shell:startup", policy), ep::Verdict::kDenied);
  // Neither "shell" nor anything for "no scheme" is in the set, so both were settled without a
  // lookup. This has to be compared before the checks below, which ask again.
  EXPECT_EQ(asked, (std::set<std::string>{"mailto", "dzt", "unknown"}));

  // The list narrows and never adds: "unknown" is listed but still unregistered, while "dzt" is
  // registered but no longer listed.
  policy.allowed = std::set<std::string>{"mailto", "unknown"};
  EXPECT_EQ(ep::Check("mailto:a@example.com", policy), ep::Verdict::kAllowed);
  EXPECT_EQ(ep::Check("dzt:x", policy), ep::Verdict::kNotAllowed);
  EXPECT_EQ(ep::Check("unknown:x", policy), ep::Verdict::kNotRegistered);
  // Listing a denied scheme does not lift the denial.
  policy.allowed = std::set<std::string>{"z", "shell"};
  EXPECT_EQ(ep::Check("z:/dir/tool.exe", policy), ep::Verdict::kDenied);
  EXPECT_EQ(ep::Check("shell:startup", policy), ep::Verdict::kDenied);
  // A set that is present but empty lets nothing through, whereas an `allowed` without a value
  // applies no list at all.
  policy.allowed = std::set<std::string>();
  EXPECT_EQ(ep::Check("mailto:a@example.com", policy), ep::Verdict::kNotAllowed);
}

// Commas, semicolons, spaces and tabs all separate, names are put in lower case, and the empty
// pieces between separators are dropped, so ",," adds nothing.
TEST(ExternalProtocolsTest, TheAllowListIsReadAsSchemes) {
  EXPECT_EQ(ep::ParseList(L" mailto, Tel;dzt\tx ,,"),
            (std::set<std::string>{"mailto", "tel", "dzt", "x"}));
  EXPECT_EQ(ep::ParseList(L""), std::set<std::string>());
}

// A URL protocol of the test's own in the registry of its prefix.
class RegisteredSchemeTest : public ::testing::Test {
 protected:
  // SetUp relies on this order: the first two get the URL Protocol value, the third does not. The
  // second name begins with the whole of the first, which exposes any matching by prefix.
  static constexpr const wchar_t* kSchemes[] = {L"dzunit-marked", L"dzunit-marked-too",
                                                L"dzunit-unmarked"};

  void SetUp() override {
    // Removes keys left by a run that ended early. A leftover URL Protocol value on the unmarked
    // scheme would otherwise make it count as registered.
    TearDown();
    ASSERT_TRUE(Create(kSchemes[0], true));
    ASSERT_TRUE(Create(kSchemes[1], true));
    ASSERT_TRUE(Create(kSchemes[2], false));
  }
  void TearDown() override {
    for (const wchar_t* scheme : kSchemes)
      RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme);
  }
  // Registers a class with an open command, and marks it as a URL protocol only if asked. Returns
  // false when a key cannot be created or opened or the mark cannot be written, which makes SetUp
  // fail before the test body runs.
  static bool Create(const wchar_t* scheme, bool url_protocol) {
    const std::wstring command = std::wstring(scheme) + L"\\shell\\open\\command";
    HKEY key = nullptr;
    // Creates the missing parent keys as well, so the class key itself comes into being here.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, command.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const wchar_t program[] = L"\"C:\\marker.exe\" \"%1\"";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program),
                   sizeof(program));
    RegCloseKey(key);
    // An unmarked class still has its open command, which lets the test show that a command alone
    // is not enough.
    if (!url_protocol)
      return true;
    // The mark belongs on the class key, not on the command key below it, so `key` is opened again
    // one level up.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, scheme, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
      return false;
    const LONG result = RegSetValueExW(key, L"URL Protocol", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }
};

TEST_F(RegisteredSchemeTest, OnlyAClassKeyWithAUrlProtocolValueCounts) {
  EXPECT_TRUE(ep::IsRegisteredUrlProtocol("dzunit-marked"));
  EXPECT_FALSE(ep::IsRegisteredUrlProtocol("dzunit-unmarked"));
  EXPECT_FALSE(ep::IsRegisteredUrlProtocol("dzunit-missing"));
  // A name that is no scheme is not looked up (it could name another key).
  EXPECT_FALSE(ep::IsRegisteredUrlProtocol("dzunit-marked\\shell"));
  EXPECT_FALSE(ep::IsRegisteredUrlProtocol(""));
}

TEST_F(RegisteredSchemeTest, TheSystemPolicyTakesTheRegistryAndConfigIni) {
  {
    // Lasts until the end of the block, so each SystemPolicy call below sees only the
    // configuration of its own block.
    testsupport::ScopedConfig config(L"[Cef]\r\nDevMode=0\r\n");
    const ep::Policy policy = ep::SystemPolicy();
    // With no ExternalProtocols entry there is no list, and registration alone decides.
    EXPECT_FALSE(policy.allowed.has_value());
    EXPECT_EQ(ep::Check("dzunit-marked:x", policy), ep::Verdict::kAllowed);
    EXPECT_EQ(ep::Check("dzunit-marked-too:x", policy), ep::Verdict::kAllowed);
    EXPECT_EQ(ep::Check("dzunit-unmarked:x", policy), ep::Verdict::kNotRegistered);
  }
  {
    // Mixed case in the file still matches "dzunit-marked", and the entry does not cover
    // "dzunit-marked-too", which is registered and refused all the same.
    testsupport::ScopedConfig config(L"[Cef]\r\nExternalProtocols=mailto, DZUNIT-marked\r\n");
    const ep::Policy policy = ep::SystemPolicy();
    EXPECT_EQ(ep::Check("dzunit-marked:x", policy), ep::Verdict::kAllowed);
    EXPECT_EQ(ep::Check("dzunit-marked-too:x", policy), ep::Verdict::kNotAllowed);
  }
  {
    // Set but empty: no scheme at all.
    testsupport::ScopedConfig config(L"[Cef]\r\nExternalProtocols=\r\n");
    EXPECT_EQ(ep::Check("dzunit-marked:x", ep::SystemPolicy()), ep::Verdict::kNotAllowed);
  }
}

TEST(NavigationGesturesTest, AGestureBelongsToTheNavigationOfItsFrame) {
  gestures::NavigationGestures gestures;
  // The arguments are the frame, whether it is the main frame, the address, whether the user
  // started it, and whether it is a redirect.
  gestures.OnNavigation(1, true, "mailto:clicked@example.com", true, false);
  // Another frame navigating meanwhile, without a gesture, takes nothing from it.
  gestures.OnNavigation(2, false, "http://a/inner", false, false);
  // A Take that fails, for the wrong frame or the wrong address, does not use up the click: the
  // matching Take after these two still succeeds.
  EXPECT_FALSE(gestures.Take(2, "mailto:clicked@example.com"));
  EXPECT_FALSE(gestures.Take(1, "mailto:other@example.com"));
  EXPECT_TRUE(gestures.Take(1, "mailto:clicked@example.com"));
  // Used once.
  EXPECT_FALSE(gestures.Take(1, "mailto:clicked@example.com"));
  // The frame's next navigation, without a gesture, replaces the click.
  gestures.OnNavigation(1, true, "mailto:a@example.com", true, false);
  // The address is the same as before, so the refusal can only come from the missing gesture.
  gestures.OnNavigation(1, true, "mailto:a@example.com", false, false);
  EXPECT_FALSE(gestures.Take(1, "mailto:a@example.com"));
  // A redirect of a click is still the click's.
  gestures.OnNavigation(2, false, "mailto:r@example.com", true, true);
  EXPECT_TRUE(gestures.Take(2, "mailto:r@example.com"));
}

TEST(NavigationGesturesTest, TheHostsNavigationCountsOnceForItsOwnAddressOnly) {
  const struct {
    const char* name;
    const char* asked;
    const char* navigated;
    bool main_frame;
    bool redirect;
    bool counts;
  } cases[] = {
      {"the same address", "mailto:a@example.com", "mailto:a@example.com", true, false, true},
      {"as the browser writes it", " MAILTO:a@example.com?subject=Hello World\n",
       "mailto:a@example.com?subject=Hello%20World", true, false, true},
      {"a line break inside", "mailto:a@exa\r\nmple.com", "mailto:a@example.com", true, false,
       true},
      {"another address", "mailto:a@example.com", "mailto:b@example.com", true, false, false},
      {"a redirect to it", "mailto:a@example.com", "mailto:a@example.com", true, true, false},
      {"in a sub-frame", "mailto:a@example.com", "mailto:a@example.com", false, false, false},
      {"case outside the scheme", "mailto:A@example.com", "mailto:a@example.com", true, false,
       false},
  };
  for (const auto& c : cases) {
    // A new object for each row, so an expectation that was not met cannot carry over to the next.
    gestures::NavigationGestures gestures;
    gestures.ExpectHostNavigation(c.asked);
    // No gesture is passed, so Take can succeed only through the host's expectation.
    gestures.OnNavigation(7, c.main_frame, c.navigated, false, c.redirect);
    EXPECT_EQ(gestures.Take(7, c.navigated), c.counts) << c.name;
  }

  gestures::NavigationGestures gestures;
  gestures.ExpectHostNavigation("mailto:host@example.com");
  // The page's own navigations meanwhile leave it in place.
  gestures.OnNavigation(1, true, "mailto:page@example.com", false, false);
  EXPECT_FALSE(gestures.Take(1, "mailto:page@example.com"));
  // The expectation outlived the page's own navigation to another address, and this match uses it
  // up.
  gestures.OnNavigation(1, true, "mailto:host@example.com", false, false);
  EXPECT_TRUE(gestures.Take(1, "mailto:host@example.com"));
  // Once: the same address again (a script the host runs, say) is not the host's navigation.
  gestures.OnNavigation(1, true, "mailto:host@example.com", false, false);
  EXPECT_FALSE(gestures.Take(1, "mailto:host@example.com"));
  // A later request of the host replaces an earlier one.
  gestures.ExpectHostNavigation("mailto:first@example.com");
  gestures.ExpectHostNavigation("mailto:second@example.com");
  // Only the latest expectation is kept, so the first address is now like any other the page might
  // open.
  gestures.OnNavigation(1, true, "mailto:first@example.com", false, false);
  EXPECT_FALSE(gestures.Take(1, "mailto:first@example.com"));
}

}  // namespace
