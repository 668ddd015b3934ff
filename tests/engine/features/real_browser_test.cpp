// The page features inside real browsers (CefBrowserHost::CreateBrowser): the client is wired
// as the library wires its own (router made in OnAfterCreated, "initalize_info" sent to the main
// frame, the router told of navigations and of the close).
#include <gtest/gtest.h>

#include "feature_test_page.h"
#include "include/cef_request.h"
#include "include/cef_request_context.h"
#include "router_test_handler.h"
#include "src/chromium/engine_context.h"
#include "test_client.h"
#include "test_http_server.h"

namespace features_test {
namespace {

// Runs pages from a local HTTP server in real browsers and checks what comes back through the
// client. A page calls external methods, the router passes each call to the handler, and the page
// reports the outcome with DzBridge.notify, which the client collects as notes. CEF calls the
// client on its own threads while the test thread polls with WaitUntil, so what both touch is
// locked or atomic. A test has to set its callbacks before Create, because a page may call them as
// it loads.
class BrowserClient : public TestClient, public CefLifeSpanHandler, public CefRequestHandler {
 public:
  TestRouterHandler handler;
  std::atomic<bool> closed{false};

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // CefLifeSpanHandler methods:
  void OnAfterCreated(CefRefPtr<CefBrowser> created) override {
    // The router is made before browser_ is set, so a test that sees browser() non-null also finds
    // the router in place.
    router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    router->AddHandler(&handler, true);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      browser_ = created;
    }
    CefRefPtr<CefProcessMessage> init = CefProcessMessage::Create("initalize_info");
    CefRefPtr<CefDictionaryValue> methods = CefDictionaryValue::Create();
    CefRefPtr<CefListValue> names = CefListValue::Create();
    names->SetString(0, "hello");
    // Create passes only "hello" to the browser, so a page that finds external.slow to be a
    // function must have got it from this message. The slow page depends on it too.
    names->SetString(1, "slow");
    methods->SetList("external", names);
    init->GetArgumentList()->SetDictionary(0, methods);
    init->GetArgumentList()->SetString(1, "host context");
    created->GetMainFrame()->SendProcessMessage(PID_RENDERER, init);
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> gone) override {
    if (router) {
      // Telling the router of the close cancels the browser's pending queries while the handler is
      // still registered to hear of it. The handler is removed afterwards, so the router keeps no
      // pointer to it.
      router->OnBeforeClose(gone);
      router->RemoveHandler(&handler);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = nullptr;
    // Set last: whoever sees closed as true can rely on the cancellations having been made and on
    // browser() returning null.
    closed = true;
  }

  // CefRequestHandler methods:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> b,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest>,
                      bool,
                      bool) override {
    // A navigation of the main frame cancels the queries its old document left pending. Returning
    // false lets the navigation go on.
    if (router)
      router->OnBeforeBrowse(b, frame);
    return false;
  }

  // Null before OnAfterCreated and again after OnBeforeClose. The caller gets a reference of its
  // own, which stays valid if the browser closes meanwhile.
  CefRefPtr<CefBrowser> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }

  std::vector<std::string> Notes() {
    std::vector<std::string> out;
    for (const auto& message : Messages("notifymessage"))
      out.push_back(message.message->GetArgumentList()->GetString(0).ToString());
    return out;
  }
  // Compares the whole text, so "init:host context:undefined" would not pass for "init:host
  // context:function".
  bool HasNote(const std::string& note) {
    for (const auto& text : Notes()) {
      if (text == note)
        return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  CefRefPtr<CefBrowser> browser_;
};

// The server is shared by the suite; each test has its own client, parent window and browser.
class RealBrowserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    ASSERT_TRUE(server_->Start());
    // The link covers 200 by 100 pixels from the top left corner, and the iframe starts at 300,
    // clear of it, so a click at (60, 40) hits the link. Loading the iframe by the name localhost
    // is what makes it cross-site.
    server_->SetHtml(
        "/page.html",
        HtmlPage("<a href=\"/x.html\" style=\"position:absolute;left:0;top:0;width:200px;"
                 "height:100px;display:block\">link</a>"
                 "<iframe id=\"cross\" src=\"" +
                 server_->Url("/frame.html", "localhost") +
                 "\" style=\"position:absolute;left:300px;top:0\"></iframe>"
                 "<script>"
                 "DzBridge.addEventListener('initialize', e => DzBridge.notify('init:' +"
                 " e.detail.context + ':' + typeof external.slow));"
                 "external.hello('top').then(r => DzBridge.notify('top got ' + r));"
                 "</script>"));
    server_->SetHtml("/frame.html", HtmlPage("<script>external.hello('frame').then(r =>"
                                             " DzBridge.notify('frame got ' + r));</script>"));
    // confirm() holds the script until the dialog is answered, so the note comes after the answer
    // and carries it, as in "confirm:true".
    server_->SetHtml("/dialog.html",
                     HtmlPage("<script>setTimeout(() => DzBridge.notify('confirm:' +"
                              " confirm('Go on?')), 0);</script>"));
    server_->SetHtml("/slow.html", HtmlPage("<script>external.slow();</script>"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    client_ = new BrowserClient();
    // Only external.hello is answered. external.slow is accepted without an answer and stays
    // pending until its browser closes.
    client_->handler.decide = [](const QueryRecord& query) {
      if (query.method == "external.hello")
        query.callback->Success("world");
      return true;
    };
    // A window belongs to the thread that creates it: its messages are handled there, and only
    // that thread may destroy it. TearDown therefore goes back to the UI thread as well.
    RunOnUiThread([this] {
      parent_ = CreateWindowExW(0, L"STATIC", L"features host", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                800, 600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    });
    ASSERT_TRUE(parent_);
  }
  void TearDown() override {
    // Null when the test has already closed the browser itself; then only the wait below remains.
    if (CefRefPtr<CefBrowser> browser = client_->browser())
      browser->GetHost()->CloseBrowser(true);
    // The parent window must outlive the browser placed in it, so it is destroyed only after the
    // close is reported.
    EXPECT_TRUE(WaitUntil([&] { return client_->closed.load(); }, 30000));
    RunOnUiThread([this] { DestroyWindow(parent_); });
  }

  void Create(const std::string& path) {
    CefRefPtr<CefDictionaryValue> methods = CefDictionaryValue::Create();
    CefRefPtr<CefListValue> names = CefListValue::Create();
    names->SetString(0, "hello");
    methods->SetList("external", names);
    CefWindowInfo info;
    info.SetAsChild(parent_, RECT{0, 0, 800, 600});
    // A true result means only that creation has begun. The browser exists once OnAfterCreated has
    // stored it, hence the wait below.
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), server_->Url(path),
                                              CefBrowserSettings(), methods, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return client_->browser() != nullptr; }, 30000));
  }

  static TestHttpServer* server_;
  CefRefPtr<BrowserClient> client_;
  HWND parent_ = nullptr;
};

TestHttpServer* RealBrowserTest::server_ = nullptr;

TEST_F(RealBrowserTest, QueriesMessagesAndFramesOfTheCore) {
  Create("/page.html");
  ASSERT_TRUE(WaitUntil([&] { return client_->HasNote("top got world"); }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return client_->HasNote("frame got world"); }, 30000));
  // initalize_info, sent in OnAfterCreated before any document, reached the first one.
  ASSERT_TRUE(WaitUntil([&] { return client_->HasNote("init:host context:function"); }, 30000));

  CefRefPtr<CefBrowser> browser = client_->browser();
  QueryRecord top, frame;
  for (const auto& query : client_->handler.Queries("external.hello")) {
    // The first argument tells the two queries apart: ["top"] goes to top, anything else to frame.
    const std::string arg = nlohmann::json::parse(query.request)["args"][0];
    (arg == "top" ? top : frame) = query;
  }
  EXPECT_TRUE(top.frame_is_main);
  EXPECT_TRUE(top.on_ui_thread);
  EXPECT_EQ(top.frame_id, browser->GetMainFrame()->GetIdentifier());
  // The cross-site frame is one of the browser's own frames, though a target of its own (its
  // document runs in a render process of its own).
  EXPECT_FALSE(frame.frame_is_main);
  ASSERT_TRUE(browser->GetFrame(frame.frame_id));
  EXPECT_FALSE(browser->GetFrame(frame.frame_id)->IsMain());
  const std::string frame_url = server_->Url("/frame.html", "localhost");
  EXPECT_EQ(browser->GetFrame(frame.frame_id)->GetURL().ToString(), frame_url);
  EXPECT_TRUE(browser->GetFrame(frame.frame_id)->GetParent()->IsMain());
  const dzengine::DevToolsResponse targets = dzengine::GetDevToolsConnection()->SendCommandSync(
      "Target.getTargets", dzengine::Json::object(), "", 10000);
  // Looks for a target of type iframe with the frame's exact URL. Entries lacking either field
  // simply do not match.
  bool own_target = false;
  for (const auto& info : targets.result.value("targetInfos", dzengine::Json::array()))
    own_target =
        own_target || (info.value("type", "") == "iframe" && info.value("url", "") == frame_url);
  EXPECT_TRUE(own_target) << targets.result.dump();
  // Each answer must be reported from the frame that asked. Other notes, such as the "init:" one,
  // are checked for their source process alone.
  for (const auto& message : client_->Messages("notifymessage")) {
    EXPECT_EQ(message.source, PID_RENDERER);
    const std::string text = message.message->GetArgumentList()->GetString(0).ToString();
    if (text == "frame got world") {
      EXPECT_EQ(message.frame_id, frame.frame_id);
    }
    if (text == "top got world") {
      EXPECT_EQ(message.frame_id, top.frame_id);
    }
  }
  // One "external._OnDOMContentLoaded" for the one top document.
  EXPECT_EQ(client_->handler.Queries("external._OnDOMContentLoaded").size(), 1u);
}

TEST_F(RealBrowserTest, RightClickInTheWindowAsksForTheContextMenu) {
  Create("/page.html");
  ASSERT_TRUE(WaitUntil([&] { return client_->HasNote("top got world"); }, 30000));
  // Written on a CEF thread and read here once menus_asked shows that the callback was reached.
  std::atomic<int> x{-1}, y{-1}, flags{0};
  client_->on_before_context_menu = [&](CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams> p,
                                        CefRefPtr<CefMenuModel> model) {
    x = p->GetXCoord();
    y = p->GetYCoord();
    flags = p->GetTypeFlags();
    model->Clear();
  };
  HWND window = client_->browser()->GetHost()->GetWindowHandle();
  ASSERT_TRUE(window);
  // Client coordinates inside the link, which is why both the page and the link flag are expected.
  // The wait above makes sure the page is there to be hit.
  PostMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(60, 40));
  PostMessageW(window, WM_RBUTTONUP, 0, MAKELPARAM(60, 40));
  ASSERT_TRUE(WaitUntil([&] { return client_->menus_asked == 1; }, 30000));
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 40);
  EXPECT_EQ(flags, CM_TYPEFLAG_PAGE | CM_TYPEFLAG_LINK);
  EXPECT_EQ(client_->menus_dismissed, 0);
}

TEST_F(RealBrowserTest, DialogReachesTheHandler) {
  std::atomic<int> asked{0};
  // Set before Create, since the page opens its dialog while loading. Continuing with true makes
  // confirm() return true, and the returned true tells CEF that the dialog is dealt with here.
  client_->on_js_dialog = [&](CefRefPtr<CefBrowser>, const CefString&, cef_jsdialog_type_t type,
                              const CefString& message, const CefString&,
                              CefRefPtr<CefJSDialogCallback> callback, bool&) {
    EXPECT_EQ(type, JSDIALOGTYPE_CONFIRM);
    EXPECT_EQ(message.ToString(), "Go on?");
    ++asked;
    callback->Continue(true, "");
    return true;
  };
  Create("/dialog.html");
  ASSERT_TRUE(WaitUntil([&] { return client_->HasNote("confirm:true"); }, 30000));
  EXPECT_EQ(asked, 1);
}

TEST_F(RealBrowserTest, ClosingTheBrowserCancelsPendingQueries) {
  Create("/slow.html");
  // The query must have reached the handler before the close, or there would be nothing pending to
  // cancel.
  ASSERT_TRUE(
      WaitUntil([&] { return client_->handler.Queries("external.slow").size() == 1; }, 30000));
  // This copy keeps the query's callback alive past the close, for the late answer at the end.
  const QueryRecord slow = client_->handler.Queries("external.slow")[0];
  client_->browser()->GetHost()->CloseBrowser(true);
  ASSERT_TRUE(WaitUntil([&] { return client_->closed.load(); }, 30000));
  EXPECT_TRUE(client_->handler.WasCanceled(slow.id));
  slow.callback->Success("after the close");  // does nothing
}

}  // namespace
}  // namespace features_test
