// Popups: window.open and target="_blank" links go to OnBeforePopup; a cancelled popup is
// closed before it loads anything, an accepted one becomes a browser of its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser_test_support.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Clicks a link and buttons that open windows, then checks what OnBeforePopup was told and what
// became of the popup. The client cancels popups unless a test clears cancel_popups. A cancelled
// one must leave no trace in three places: the list of page targets, the client's browsers and the
// server's request count. An accepted one must appear in the client's browsers, load its page and
// close without disturbing the opener.
const char kOpenerPage[] = R"HTML(<html><head><title>opener</title></head><body style='margin:0'>
<a id='link' href='/child.html?link' target='_blank'
   style='position:absolute;left:0;top:0;width:100px;height:50px;display:block'>link</a>
<button id='open' style='position:absolute;left:0;top:100px;width:100px;height:50px'
   onclick="window.open('/child.html?open', 'named', 'width=300,height=200')">open</button>
</body></html>)HTML";

class BrowserPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/opener.html", kOpenerPage);
    server_.ServePage("/child.html",
                      "<html><head><title>child</title></head><body>c</body></html>");
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
    opener_ = CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url("/opener.html"));
    ASSERT_TRUE(opener_);
    ASSERT_TRUE(WaitForMainLoadEnd(client_, opener_));
    // Taken once the opener has loaded, so the number includes its target; the tests of cancelled
    // popups wait for the count to return to it.
    targets_before_ = PageTargets().size();
  }
  void TearDown() override {
    for (const auto& browser : client_->Browsers()) {
      // Covers the opener and any accepted popup alike, and skips those that a test has already
      // closed.
      if (client_->Count("OnBeforeClose", browser->GetIdentifier()) == 0)
        CloseAndWait(client_, browser);
    }
    server_.Stop();
  }
  void Click(int x, int y) { PostClick(opener_->GetHost()->GetWindowHandle(), x, y); }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_;
  CefRefPtr<CefBrowser> opener_;
  size_t targets_before_ = 0;
};

TEST_F(BrowserPopupTest, ACancelledWindowOpenCreatesNoBrowserAndLoadsNothing) {
  Click(50, 125);
  Event popup;
  ASSERT_TRUE(client_->WaitFor([](const Event& e) { return e.name == "OnBeforePopup"; }, &popup));
  EXPECT_TRUE(popup.on_ui);
  EXPECT_EQ(popup.browser_id, opener_->GetIdentifier());
  EXPECT_TRUE(popup.main_frame);
  EXPECT_EQ(popup.text, server_.Url("/child.html?open"));
  // For a popup event, text holds the address asked for and url holds the window name given to
  // window.open.
  EXPECT_EQ(popup.url, "named");
  EXPECT_EQ(popup.code, WOD_NEW_POPUP);
  EXPECT_TRUE(popup.flag) << "user gesture";
  // The popup's target goes again; the opener's page goes on.
  EXPECT_TRUE(PumpUntil([&] { return PageTargets().size() == targets_before_; }));
  EXPECT_EQ(client_->Browsers().size(), 1u);
  // The count goes by path and leaves the query out: the accepted popup below loads
  // /child.html?open and is counted under the same name. Zero therefore rules out a request for
  // the page with any query.
  EXPECT_EQ(server_.RequestCount("/child.html"), 0);
  EXPECT_EQ(Evaluate(opener_, "document.title"), "\"opener\"");
}

TEST_F(BrowserPopupTest, ATargetBlankLinkAsksAsANewTab) {
  Click(50, 25);
  Event popup;
  ASSERT_TRUE(client_->WaitFor([](const Event& e) { return e.name == "OnBeforePopup"; }, &popup));
  EXPECT_EQ(popup.text, server_.Url("/child.html?link"));
  // A plain target="_blank" link asks for a tab, whereas the button's window.open passes a width
  // and height and so asks for a popup window.
  EXPECT_EQ(popup.code, WOD_NEW_FOREGROUND_TAB);
  EXPECT_TRUE(PumpUntil([&] { return PageTargets().size() == targets_before_; }));
  EXPECT_EQ(client_->Browsers().size(), 1u);
  EXPECT_EQ(server_.RequestCount("/child.html"), 0);
}

TEST_F(BrowserPopupTest, AnAcceptedPopupBecomesABrowserOfItsOwn) {
  // Both settings have to be in place before the click, since the client answers from them when
  // the popup is asked for. The parent given here is what GetParent is checked against below.
  client_->cancel_popups = false;
  client_->popup_parent = host_.hwnd();
  Click(50, 125);
  ASSERT_TRUE(PumpUntil([&] { return client_->Browsers().size() == 2; }));
  // The opener was created first, so the popup is the second entry.
  CefRefPtr<CefBrowser> popup = client_->Browsers()[1];
  EXPECT_NE(popup->GetIdentifier(), opener_->GetIdentifier());
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_EQ(popup->GetHost()->GetOpenerWindowHandle(), opener_->GetHost()->GetWindowHandle());
  Event end;
  ASSERT_TRUE(WaitForMainLoadEnd(client_, popup, server_.Url("/child.html?open"), &end));
  EXPECT_EQ(end.code, 200);
  HWND window = popup->GetHost()->GetWindowHandle();
  EXPECT_EQ(GetParent(window), host_.hwnd());
  EXPECT_TRUE(client_->WaitFor([&](const Event& e) {
    return e.name == "OnTitleChange" && e.browser_id == popup->GetIdentifier() && e.text == "child";
  }));
  EXPECT_EQ(server_.RequestCount("/child.html"), 1);
  // Read while the popup is still open, so that its target can be looked for by name once the
  // browser has closed.
  const std::string target = TargetOf(popup);
  ASSERT_TRUE(CloseAndWait(client_, popup));
  const auto targets = PageTargets();
  EXPECT_EQ(std::find(targets.begin(), targets.end(), target), targets.end());
  EXPECT_EQ(Evaluate(opener_, "document.title"), "\"opener\"");
}

TEST_F(BrowserPopupTest, AWindowThatACrossSiteFrameOpensAsksWithThatFrame) {
  // The frame runs in a process of its own; what it asks for is told in its own session.
  server_.ServePage("/button.html",
                    "<html><body style='margin:0'><button id='open' style='position:absolute;"
                    "left:0;top:0;width:100px;height:50px' onclick=\"window.open("
                    "'/child.html?frame', 'framed', 'width=300,height=200')\">open</button>"
                    "</body></html>");
  // The other host name makes the frame cross-site to its page. The button's relative address
  // resolves against it too, which is why the popup's address is expected on "localhost" below.
  const std::string frame_url = server_.Url("/button.html", "localhost");
  server_.ServePage("/framed-opener.html",
                    "<html><body style='margin:0'><iframe src='" + frame_url +
                        "' style='position:absolute;left:0;top:200px;width:200px;height:80px;"
                        "border:0'></iframe></body></html>");
  client_->Clear();
  opener_->GetMainFrame()->LoadURL(server_.Url("/framed-opener.html"));
  Event frame_end;
  ASSERT_TRUE(client_->WaitFor(
      [&](const Event& e) { return e.name == "OnLoadEnd" && e.text == frame_url; }, &frame_end));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, opener_, server_.Url("/framed-opener.html")));
  // Input reaches the frame once Chromium can tell where it stands on the page, which may take a
  // moment after its load: the click is repeated until it has hit.
  Event popup;
  auto popup_asked = [](const Event& e) { return e.name == "OnBeforePopup"; };
  // A wait of 0 only looks at what has already been recorded, so no further click is sent once a
  // popup has been asked for. After five clicks without one the loop gives up, and the ASSERT
  // after it fails.
  for (int tries = 0; tries < 5 && !client_->WaitFor(popup_asked, &popup, 0); ++tries) {
    // The frame starts 200 pixels down the page and its button is 50 high, so 225 is the button's
    // middle.
    Click(50, 225);
    client_->WaitFor(popup_asked, &popup, 3000);
  }
  ASSERT_TRUE(client_->WaitFor(popup_asked, &popup, 0));
  EXPECT_FALSE(popup.main_frame);
  // Ties the popup to the very frame whose load end was recorded above, not just to some frame
  // other than the main one.
  EXPECT_EQ(popup.frame_id, frame_end.frame_id);
  EXPECT_EQ(popup.text, server_.Url("/child.html?frame", "localhost"));
  EXPECT_EQ(popup.url, "framed");
  EXPECT_EQ(popup.code, WOD_NEW_POPUP);
  EXPECT_TRUE(popup.flag) << "user gesture";
  EXPECT_TRUE(PumpUntil([&] { return PageTargets().size() == targets_before_; }));
  EXPECT_EQ(server_.RequestCount("/child.html"), 0);
}

}  // namespace
}  // namespace browser_test
