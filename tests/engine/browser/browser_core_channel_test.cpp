// The browser core's own channel out of the page (title and editable-field reports): no page
// script in any frame can reach it, the title comes from the top document only, and a frame of
// another site cannot make the keys typed outside text fields count as typed into one, while a
// field of any frame still counts when it holds the focus.
#include <gtest/gtest.h>

#include "browser_test_support.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

constexpr char kSpoofedTitle[] = "SPOOFED TITLE FROM CROSS-SITE IFRAME";
// Where the frames stand in the top document (their fields fill their top left corner), and a
// place of the top document outside any field.
constexpr int kCrossFrameTop = 100;
constexpr int kSameFrameTop = 200;
constexpr int kOutsideX = 350, kOutsideY = 250;

// The frame of another site: it tries every global of the engine it can find (and the names
// the core used to have), in its own window and in the top one, then takes the focus for its
// own field without the user; whenever it loses the focus, it claims again that its field is
// focused. It tells the top document what it found, when its field gets the focus or a
// character, and when it has made its claim.
const char kFramePage[] = R"HTML(<html><body style='margin:0'>
<input id='f' style='position:absolute;left:0;top:0;width:200px;height:30px'>
<script>
  var field = document.getElementById('f');
  var names = Object.getOwnPropertyNames(window).filter(function (n) {
    return n.indexOf('__dz') === 0;
  });
  var candidates = names.concat(['__dzBrowserCore', '__dzBrowserCoreKey']);
  function claim(payloads) {
    var called = 0;
    candidates.forEach(function (n) {
      [window, top].forEach(function (w) {
        try {
          if (typeof w[n] !== 'function') return;
          payloads.forEach(function (p) { try { w[n](p); ++called; } catch (e) {} });
        } catch (e) {}
      });
    });
    return called;
  }
  var called = claim(['tSPOOFED TITLE FROM CROSS-SITE IFRAME', 'e1', 'ef']);
  field.focus();
  field.addEventListener('focus', function () {
    parent.postMessage('focused ' + location.hostname, '*');
  });
  field.addEventListener('input', function () { parent.postMessage('typed ' + field.value, '*'); });
  var claims = 0;
  window.addEventListener('blur', function () {
    setTimeout(function () { claim(['e1']); parent.postMessage('claimed ' + ++claims, '*'); }, 0);
  });
  parent.postMessage({names: names, called: called}, '*');
</script></body></html>)HTML";

// The top document: the same frame from its own site and from another one, and room of its own
// outside any field.
const char kMainPageHead[] = R"HTML(<html><head><title>main</title></head>
<body style='margin:0;height:300px;background:rgb(250,250,250)'>
<script>
  window.reports = [];
  window.addEventListener('message', function (e) {
    if (typeof e.data === 'object') {
      reports.push(e.data);
      document.title = 'after spoof ' + reports.length;
    } else {
      document.title = 'frame ' + e.data;
    }
  });
</script>
)HTML";

class BrowserCoreChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/frame.html", kFramePage);
    auto frame = [](const std::string& id, const std::string& src, int top) {
      return "<iframe id='" + id + "' src='" + src +
             "' style='position:absolute;left:10px;top:" + std::to_string(top) +
             "px;width:300px;height:60px;border:0'></iframe>";
    };
    server_.ServePage("/main.html",
                      kMainPageHead +
                          frame("cross", server_.Url("/frame.html", "localhost"), kCrossFrameTop) +
                          frame("same", "/frame.html", kSameFrameTop) + "</body></html>");
    client_ = new TestClient();
    client_->refuse_navigation_focus = true;
    browser_ = CreateBrowser(client_, host_.hwnd(), {0, 0, 400, 300}, server_.Url("/main.html"));
    ASSERT_TRUE(browser_);
    window_ = browser_->GetHost()->GetWindowHandle();
    ASSERT_TRUE(WaitForTitle("after spoof 2")) << Titles();
  }
  void TearDown() override {
    if (browser_ && client_->Count("OnBeforeClose", browser_->GetIdentifier()) == 0)
      CloseAndWait(client_, browser_);
    server_.Stop();
  }
  bool WaitForTitle(const std::string& title) {
    return client_->WaitFor(
        [&](const Event& e) { return e.name == "OnTitleChange" && e.text == title; });
  }
  // Waits for a title that starts with |prefix| among the titles from the |first|th on.
  bool WaitForTitleFrom(const std::string& prefix, size_t first) {
    return PumpUntil([&] {
      const std::vector<Event> titles = client_->EventsNamed("OnTitleChange");
      for (size_t i = first; i < titles.size(); ++i) {
        if (titles[i].text.rfind(prefix, 0) == 0)
          return true;
      }
      return false;
    });
  }
  std::string Titles() {
    std::string titles;
    for (const Event& e : client_->EventsNamed("OnTitleChange"))
      titles += "[" + e.text + "] ";
    return titles;
  }
  void Click(int x, int y) { PostClick(window_, x, y); }
  // Types 'k' until its key down says |editable| (the core hears of a focus change a moment
  // after it happened); false when it never does.
  bool TypeUntilEditableIs(bool editable) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      const size_t before = client_->KeyEvents().size();
      PostMessageW(window_, WM_KEYDOWN, 'K', KeyLParam(0x25, false));
      PostMessageW(window_, WM_KEYUP, 'K', KeyLParam(0x25, true));
      if (!PumpUntil([&] { return client_->KeyEvents().size() >= before + 3; }))
        return false;
      const CefKeyEvent down = client_->KeyEvents()[before];
      if (down.type == KEYEVENT_RAWKEYDOWN && (down.focus_on_editable_field != 0) == editable)
        return true;
      PumpUntil([] { return false; }, 100);
    }
    return false;
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_{HostWindow::Place::kAtTheOrigin};
  CefRefPtr<CefBrowser> browser_;
  HWND window_ = nullptr;
};

TEST_F(BrowserCoreChannelTest, NoFrameSeesTheChannelAndTheTitleIsTheTopDocumentsOwn) {
  // The frames found only what other parts of the engine leave (hidden and harmless), nothing
  // of the channel itself; neither does the top document.
  const std::string leftovers =
      "(function (names) { return names.filter(function (n) {"
      " return n === '__dzBrowserCore' || n.indexOf('__dzCore_') === 0; }).length; })";
  EXPECT_EQ(Evaluate(browser_, leftovers + "(reports[0].names.concat(reports[1].names))"), "0")
      << Evaluate(browser_, "JSON.stringify(reports)");
  EXPECT_EQ(Evaluate(browser_, leftovers + "(Object.getOwnPropertyNames(window))"), "0");
  EXPECT_EQ(Evaluate(browser_, "typeof window.__dzBrowserCore"), "\"undefined\"");
  for (const Event& e : client_->EventsNamed("OnTitleChange"))
    EXPECT_EQ(e.text.find(kSpoofedTitle), std::string::npos) << e.text;
  // The top document's own title still goes through.
  Evaluate(browser_, "document.title = 'set by the top document'");
  EXPECT_TRUE(WaitForTitle("set by the top document"));
}

TEST_F(BrowserCoreChannelTest, OnlyAFieldThatHoldsTheFocusMakesKeysEditable) {
  // A frame may have taken the focus at its start: the person clicks the top document first.
  Click(kOutsideX, kOutsideY);
  ASSERT_TRUE(WaitForValue(browser_, "document.activeElement === document.body", "true"));
  // Into the field of the frame of another site, then into the one of the same site: the keys
  // go into a field.
  Click(50, kCrossFrameTop + 15);
  ASSERT_TRUE(WaitForTitle("frame focused localhost")) << Titles();
  EXPECT_TRUE(TypeUntilEditableIs(true));
  EXPECT_TRUE(WaitForTitleFrom("frame typed k", 0));
  Click(50, kSameFrameTop + 15);
  ASSERT_TRUE(WaitForTitle("frame focused 127.0.0.1")) << Titles();
  EXPECT_TRUE(TypeUntilEditableIs(true));

  // And out of it, into the top document outside any field. The frames keep their focused
  // fields but no longer hold the focus, and the one that had it claims, through whatever it
  // found, that it does.
  const size_t titles_before = client_->EventsNamed("OnTitleChange").size();
  Click(kOutsideX, kOutsideY);
  ASSERT_TRUE(WaitForValue(browser_, "document.activeElement === document.body", "true"));
  ASSERT_TRUE(WaitForTitleFrom("frame claimed", titles_before)) << Titles();
  // Everything the frame said came before its message to the top document: the next key shows
  // what the core made of it.
  const size_t before = client_->KeyEvents().size();
  PostMessageW(window_, WM_KEYDOWN, 'K', KeyLParam(0x25, false));
  ASSERT_TRUE(PumpUntil([&] { return client_->KeyEvents().size() > before; }));
  EXPECT_EQ(client_->KeyEvents()[before].focus_on_editable_field, 0);
  PostMessageW(window_, WM_KEYUP, 'K', KeyLParam(0x25, true));
  EXPECT_TRUE(TypeUntilEditableIs(false));
}

}  // namespace
}  // namespace browser_test
