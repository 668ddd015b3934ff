// Pages follow the look the user chose for Windows: the app theme as "prefers-color-scheme" and
// high-contrast mode as "forced-colors", from the start and on every announced change, also
// after a navigation to another site.
#include <gtest/gtest.h>

#include <string>

#include "browser_test_support.h"
#include "src/features/system_look/system_look.h"
#include "src/features/system_look/system_look_watcher.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

const char kPage[] = "<!doctype html><title>look</title><p>look</p>";

std::string Look(CefRefPtr<CefBrowser> browser) {
  return Evaluate(browser,
                  "(matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : "
                  "matchMedia('(prefers-color-scheme: light)').matches ? 'light' : '?') + ',' + "
                  "(matchMedia('(forced-colors: active)').matches ? 'forced' : "
                  "matchMedia('(forced-colors: none)').matches ? 'normal' : '?')");
}

struct Setting {
  UINT message;
  LPARAM lparam;
};

BOOL CALLBACK SendToOwnWindow(HWND window, LPARAM data) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) {
    const auto* setting = reinterpret_cast<const Setting*>(data);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, setting->message, 0, setting->lparam, SMTO_ABORTIFHUNG, 5000,
                        &result);
  }
  return TRUE;
}

// What Windows sends every top-level window when a setting changes, here to those of this
// program only (other programs share the display).
void BroadcastToThisProgram(UINT message, const wchar_t* text) {
  const Setting setting = {message, reinterpret_cast<LPARAM>(text)};
  EnumWindows(&SendToOwnWindow, reinterpret_cast<LPARAM>(&setting));
}

void Announce(bool dark, bool high_contrast) {
  RunOnUi([dark, high_contrast] {
    dzengine::SystemLook look;
    look.dark = dark;
    look.high_contrast = high_contrast;
    dzengine::system_look::Announce(look);
  });
}

class BrowserSystemLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/look.html", kPage);
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
    initial_ = dzengine::ReadSystemLook();
  }
  void TearDown() override {
    // What Windows says again, for the tests after this one.
    Announce(initial_.dark, initial_.high_contrast);
    CloseOpenBrowsers(client_);
    server_.Stop();
  }

  std::string Expected(bool dark, bool high_contrast) {
    return std::string("\"") + (dark ? "dark" : "light") + "," +
           (high_contrast ? "forced" : "normal") + "\"";
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  dzengine::SystemLook initial_;
  HostWindow host_{400, 300};
};

TEST_F(BrowserSystemLookTest, PageStartsWithWindowsLookAndFollowsEveryChange) {
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url("/look.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  EXPECT_EQ(Look(browser), Expected(initial_.dark, initial_.high_contrast));

  struct Change {
    bool dark;
    bool high_contrast;
  };
  for (const Change& change : {Change{true, false}, Change{true, true}, Change{false, true},
                               Change{false, false}, Change{true, false}}) {
    Announce(change.dark, change.high_contrast);
    EXPECT_TRUE(PumpUntil([&] {
      return Look(browser) == Expected(change.dark, change.high_contrast);
    })) << Look(browser)
        << " instead of " << Expected(change.dark, change.high_contrast);
  }

  // Another site, in another render process, keeps the look.
  std::string other = server_.Url("/look.html");
  const std::string loopback = "127.0.0.1";
  other.replace(other.find(loopback), loopback.size(), "localhost");
  browser->GetMainFrame()->LoadURL(other);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, other));
  EXPECT_EQ(Look(browser), Expected(true, false));
}

TEST_F(BrowserSystemLookTest, WindowsAnnouncementBringsBackWhatWindowsSays) {
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url("/look.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  Announce(!initial_.dark, !initial_.high_contrast);
  ASSERT_TRUE(PumpUntil(
      [&] { return Look(browser) == Expected(!initial_.dark, !initial_.high_contrast); }));
  // Windows announces a change of the app theme to every top-level window, as its settings do.
  BroadcastToThisProgram(WM_SETTINGCHANGE, L"ImmersiveColorSet");
  EXPECT_TRUE(PumpUntil([&] {
    return Look(browser) == Expected(initial_.dark, initial_.high_contrast);
  })) << Look(browser);
  Announce(!initial_.dark, initial_.high_contrast);
  ASSERT_TRUE(
      PumpUntil([&] { return Look(browser) == Expected(!initial_.dark, initial_.high_contrast); }));
  BroadcastToThisProgram(WM_SYSCOLORCHANGE, nullptr);
  EXPECT_TRUE(PumpUntil([&] {
    return Look(browser) == Expected(initial_.dark, initial_.high_contrast);
  })) << Look(browser);
}

}  // namespace
}  // namespace browser_test
