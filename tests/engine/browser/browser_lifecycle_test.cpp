// Creation, identity and closing of browsers in a host window.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser_test_support.h"
#include "src/browser/browser_lookup.h"
#include "test_http_server.h"

namespace browser_test {
namespace {

// Opens browsers as children of a host window, closes them in several ways and checks the order of
// the client's callbacks, the state of the windows and the list of page targets. The client keeps
// one event log for all browsers of a test, and `IndexOf` turns it into positions that can be
// compared. Loading and closing go on in the background, so a test first waits for the last event
// it needs and then reads the log. The shutdown test stands apart from the fixture because it
// stops the engine itself.
const char kTitledPage[] =
    "<html><head><title>Hello</title></head><body style='background:#3050a0'>hi</body></html>";

class BrowserLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEngine();
    ASSERT_TRUE(server_.Start());
    server_.ServePage("/hello.html", kTitledPage);
    server_.ServePage("/other.html", "<html><head><title>Other</title></head><body></body></html>");
    client_ = new TestClient();
  }
  // Closes what a test left open and skips browsers that have already reported `OnBeforeClose`.
  // This has to happen here, while the host window and the server, which are members, still exist.
  void TearDown() override {
    for (const auto& browser : client_->Browsers()) {
      if (client_->Count("OnBeforeClose", browser->GetIdentifier()) == 0)
        CloseAndWait(client_, browser);
    }
    server_.Stop();
  }

  // Returns the position of the browser's first event of that name, or -1 if there is none. Since
  // -1 is less than any real position, a "comes before" check passes for a missing first event;
  // callers therefore also check that it is present.
  int IndexOf(const std::string& name, int browser_id, int from = 0) {
    const auto events = client_->Events();
    for (int i = from; i < static_cast<int>(events.size()); ++i) {
      if (events[i].name == name && events[i].browser_id == browser_id)
        return i;
    }
    return -1;
  }

  TestHttpServer server_;
  CefRefPtr<TestClient> client_;
  HostWindow host_;
};

TEST_F(BrowserLifecycleTest, CreatesChildWindowAndReportsTheLoadInOrderOnTheUiThread) {
  const std::string url = server_.Url("/hello.html");
  // The rectangle is left, top, right, bottom: {10, 20, 410, 320} asks for a 400 by 300 window at
  // (10, 20).
  CefRefPtr<CefBrowser> browser = CreateBrowser(client_, host_.hwnd(), {10, 20, 410, 320}, url);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, url));
  // The title and the end of the loading state are waited for separately, as the main frame's load
  // end does not promise that they have been logged. Without these waits the positions below could
  // be read too early.
  ASSERT_TRUE(client_->WaitFor(
      [](const Event& e) { return e.name == "OnTitleChange" && e.text == "Hello"; }));
  ASSERT_TRUE(
      client_->WaitFor([](const Event& e) { return e.name == "OnLoadingStateChange" && !e.flag; }));

  const int id = browser->GetIdentifier();
  EXPECT_GE(id, 1);
  const int created = IndexOf("OnAfterCreated", id);
  const int loading = IndexOf("OnLoadingStateChange", id);
  const int start = IndexOf("OnLoadStart", id);
  const int address = IndexOf("OnAddressChange", id);
  const int end = IndexOf("OnLoadEnd", id);
  const int title = IndexOf("OnTitleChange", id);
  // Position 0 means nothing was reported before the creation. It also anchors the chain that
  // follows: each later event must have a greater position, so a missing one, at -1, fails.
  EXPECT_EQ(created, 0);
  EXPECT_LT(created, loading);
  EXPECT_LT(loading, start);
  EXPECT_LT(start, address);
  EXPECT_LT(address, end);
  // The title is compared only with the creation, so the test leaves open where it falls within
  // the load.
  EXPECT_LT(created, title);
  for (const auto& event : client_->Events())
    EXPECT_TRUE(event.on_ui) << event.name << " came on another thread";

  const auto ends = client_->EventsNamed("OnLoadEnd");
  // One navigation must end exactly once; a second entry would point to a load that was not asked
  // for.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].code, 200);
  EXPECT_TRUE(ends[0].main_frame);
  EXPECT_EQ(client_->EventsNamed("OnAddressChange")[0].text, url);
  EXPECT_EQ(client_->EventsNamed("OnLoadStart")[0].code, TT_EXPLICIT);

  // The window: a child of the host where it was asked for.
  HWND window = browser->GetHost()->GetWindowHandle();
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(GetParent(window), host_.hwnd());
  EXPECT_TRUE(IsWindowVisible(window));
  RECT rect = {};
  GetWindowRect(window, &rect);
  // `GetWindowRect` gives screen coordinates. Mapping both corners from the screen (null) into the
  // host's client area makes them comparable with the rectangle passed at creation, wherever the
  // host stands.
  MapWindowPoints(nullptr, host_.hwnd(), reinterpret_cast<POINT*>(&rect), 2);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.top, 20);
  EXPECT_EQ(rect.right - rect.left, 400);
  EXPECT_EQ(rect.bottom - rect.top, 300);

  // The main frame.
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->IsMain());
  EXPECT_TRUE(main->IsValid());
  EXPECT_EQ(main->GetURL().ToString(), url);
  EXPECT_FALSE(main->GetParent());
  EXPECT_TRUE(main->GetBrowser()->IsSame(browser));
  // Compares identifiers and not pointers, so the lookup may return another object for the same
  // frame.
  EXPECT_EQ(browser->GetFrame(main->GetIdentifier())->GetIdentifier(), main->GetIdentifier());
  EXPECT_TRUE(browser->HasDocument());
  EXPECT_FALSE(browser->IsLoading());
  EXPECT_FALSE(browser->IsPopup());
  EXPECT_TRUE(browser->GetHost()->GetBrowser()->IsSame(browser));
}

TEST_F(BrowserLifecycleTest, CloseBrowserRunsDoCloseThenDestroysTheWindowThenOnBeforeClose) {
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, server_.Url("/hello.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  // The target, the window handle and the frame are taken while the browser is open, so that after
  // the close each can be checked to be gone or invalid.
  const std::string target = TargetOf(browser);
  ASSERT_FALSE(target.empty());
  auto targets = PageTargets();
  // Without this check the search after the close would prove nothing, as a target that was never
  // listed is missing then too.
  EXPECT_NE(std::find(targets.begin(), targets.end(), target), targets.end());
  HWND window = browser->GetHost()->GetWindowHandle();
  CefRefPtr<CefFrame> main = browser->GetMainFrame();

  ASSERT_TRUE(CloseAndWait(client_, browser));
  const int id = browser->GetIdentifier();
  const int do_close = IndexOf("DoClose", id);
  const int before_close = IndexOf("OnBeforeClose", id);
  // Rules out -1, which would let the order check below pass without any `DoClose`.
  ASSERT_GE(do_close, 0);
  EXPECT_LT(do_close, before_close);
  // `OnBeforeClose` must be the last entry in the log: nothing may be reported for a browser after
  // it.
  EXPECT_EQ(before_close, static_cast<int>(client_->Events().size()) - 1);
  EXPECT_TRUE(client_->EventsNamed("OnBeforeClose")[0].flag) << "window still there";
  EXPECT_EQ(client_->Count("DoClose", id), 1);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(main->IsValid());
  targets = PageTargets();
  EXPECT_EQ(std::find(targets.begin(), targets.end(), target), targets.end());

  // Closing again does nothing.
  browser->GetHost()->CloseBrowser(true);
  // Gives a second close the chance to run on the UI thread before the count shows that it
  // reported nothing new.
  RunOnUi([] {});
  EXPECT_EQ(client_->Count("OnBeforeClose", id), 1);
}

TEST_F(BrowserLifecycleTest, CloseWithoutForceClosesAPageWithoutBeforeUnload) {
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, server_.Url("/hello.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  // Starts as true, the opposite of the expected answer, so the check fails if the task did not
  // run.
  bool first = true;
  // The first call starts the close and returns false, since the page and window still have to go.
  // Once `OnBeforeClose` has come, the same call returns true.
  RunOnUi([&] { first = browser->GetHost()->TryCloseBrowser(); });
  EXPECT_FALSE(first) << "the close is only pending";
  ASSERT_TRUE(client_->WaitForNamed("OnBeforeClose", browser->GetIdentifier()));
  EXPECT_EQ(client_->Count("DoClose", browser->GetIdentifier()), 1);
  bool done = false;
  RunOnUi([&] { done = browser->GetHost()->TryCloseBrowser(); });
  EXPECT_TRUE(done);
}

TEST_F(BrowserLifecycleTest, EmptyStartUrlLoadsNothingAndReportsNothingUntilLoadUrl) {
  // An empty address still creates the window and a main frame, but no document, and the frame's
  // address stays empty.
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, std::string(), /*visible=*/false);
  ASSERT_TRUE(browser);
  HWND window = browser->GetHost()->GetWindowHandle();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window)) << "hidden without WS_VISIBLE";
  EXPECT_FALSE(browser->HasDocument());
  EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), "");

  const std::string url = server_.Url("/other.html");
  browser->GetMainFrame()->LoadURL(url);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser, url));
  // Nothing was reported for the blank document before it.
  for (const auto& event : client_->Events()) {
    // Each of these events must carry the address loaded above, so one for an initial blank
    // document would fail by its text. Other events, such as changes of the loading state, are not
    // restricted.
    if (event.name == "OnLoadStart" || event.name == "OnLoadEnd" ||
        event.name == "OnAddressChange") {
      EXPECT_EQ(event.text, url) << event.name;
    }
  }
  // Catches a second load end even if it carried the right address.
  EXPECT_EQ(client_->Count("OnLoadEnd"), 1);
}

TEST_F(BrowserLifecycleTest, TwoBrowsersAtOnceHaveTheirOwnIdentifiersTargetsAndPages) {
  CefRefPtr<CefBrowser> first =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 390, 300}, server_.Url("/hello.html"));
  // Starts at x 400, ten pixels right of the first browser's edge at 390, so the two windows do
  // not overlap.
  CefRefPtr<CefBrowser> second =
      CreateBrowser(client_, host_.hwnd(), {400, 0, 790, 300}, server_.Url("/other.html"));
  ASSERT_TRUE(first && second);
  EXPECT_GT(second->GetIdentifier(), first->GetIdentifier());
  EXPECT_FALSE(first->IsSame(second));
  // Both browsers report to the same client, so each wait names its browser and the address
  // expected from it.
  ASSERT_TRUE(WaitForMainLoadEnd(client_, first, server_.Url("/hello.html")));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, second, server_.Url("/other.html")));
  EXPECT_NE(TargetOf(first), TargetOf(second));
  EXPECT_NE(first->GetMainFrame()->GetIdentifier(), second->GetMainFrame()->GetIdentifier());
  // Runs the same script in both browsers; different answers show that each call reaches its own
  // page.
  EXPECT_EQ(Evaluate(first, "document.title"), "\"Hello\"");
  EXPECT_EQ(Evaluate(second, "document.title"), "\"Other\"");
  EXPECT_NE(first->GetHost()->GetWindowHandle(), second->GetHost()->GetWindowHandle());
}

TEST_F(BrowserLifecycleTest, DestroyingTheParentWindowClosesTheBrowserCleanly) {
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 300, 200}, server_.Url("/hello.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, browser));
  const std::string target = TargetOf(browser);
  HWND window = browser->GetHost()->GetWindowHandle();

  // Nobody calls `CloseBrowser` here: the loss of the parent window alone must start the close,
  // and it still has to go through `DoClose` and `OnBeforeClose`.
  host_.Destroy();
  ASSERT_TRUE(client_->WaitForNamed("OnBeforeClose", browser->GetIdentifier()));
  EXPECT_EQ(client_->Count("DoClose", browser->GetIdentifier()), 1);
  // The count just above already proved that `DoClose` is in the log, so its position cannot be -1
  // here.
  EXPECT_LT(IndexOf("DoClose", browser->GetIdentifier()),
            IndexOf("OnBeforeClose", browser->GetIdentifier()));
  // The window went with its parent (Wine frees a child of another thread's window a moment
  // later).
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 5000));
  const auto targets = PageTargets();
  EXPECT_EQ(std::find(targets.begin(), targets.end(), target), targets.end());
}

TEST_F(BrowserLifecycleTest, CreateBrowserRefusesAChildWithoutAParent) {
  CefWindowInfo info;
  info.SetAsChild(nullptr, {0, 0, 100, 100});
  // The refusal is the return value itself, and the client must not have been given a browser
  // either.
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(info, client_.get(), "about:blank",
                                             CefBrowserSettings(), nullptr, nullptr));
  EXPECT_TRUE(client_->Browsers().empty());
}

TEST_F(BrowserLifecycleTest, CloseAllBrowsersClosesEveryOpenBrowser) {
  CefRefPtr<CefBrowser> first =
      CreateBrowser(client_, host_.hwnd(), {0, 0, 390, 300}, server_.Url("/hello.html"));
  CefRefPtr<CefBrowser> second =
      CreateBrowser(client_, host_.hwnd(), {400, 0, 790, 300}, server_.Url("/other.html"));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(WaitForMainLoadEnd(client_, first));
  ASSERT_TRUE(WaitForMainLoadEnd(client_, second));
  // Must return only after every browser has finished closing, as the counts are read right after
  // it without another wait.
  EXPECT_TRUE(dzengine::CloseAllBrowsers(20000));
  for (const auto& browser : {first, second}) {
    EXPECT_EQ(client_->Count("DoClose", browser->GetIdentifier()), 1);
    EXPECT_EQ(client_->Count("OnBeforeClose", browser->GetIdentifier()), 1);
  }
  // With no browser open the call succeeds at once, so a short limit is enough.
  EXPECT_TRUE(dzengine::CloseAllBrowsers(1000)) << "nothing left to close";
}

TEST(BrowserShutdownTest, ShutdownWithABrowserStillOpenDoesNotHang) {
  EnsureEngine();
  TestHttpServer server;
  ASSERT_TRUE(server.Start());
  server.ServePage("/hello.html", kTitledPage);
  CefRefPtr<TestClient> client = new TestClient();
  HostWindow host;
  // Left open on purpose: the engine has to deal with it when it stops.
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(client, host.hwnd(), {0, 0, 300, 200}, server.Url("/hello.html"));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(WaitForMainLoadEnd(client, browser));
  const DWORD start = GetTickCount();
  StopEngine();
  // The difference of two unsigned tick counts stays right even if the counter wraps between them:
  // from 0xFFFFFFF0 to 0x10 gives 32. The limit is 30 seconds.
  EXPECT_LT(GetTickCount() - start, 30000u);
  // The browser's calls are harmless once the engine is gone.
  if (CefRefPtr<CefFrame> frame = browser->GetMainFrame())
    frame->LoadURL(server.Url("/hello.html"));
  // The test still holds a reference, so the object outlives the engine and its methods can be
  // called. They need to return without a crash or a hang; no result is expected of them.
  browser->GetHost()->CloseBrowser(true);
  HWND window = browser->GetHost()->GetWindowHandle();
  // A null handle counts as gone too, as the host may no longer know a window by now.
  EXPECT_TRUE(PumpUntil([&] { return !window || !IsWindow(window); }, 10000))
      << "the browser window outlived the engine";
  server.Stop();
}

}  // namespace
}  // namespace browser_test
