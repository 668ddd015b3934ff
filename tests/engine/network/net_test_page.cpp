/*
 * Drives a real Chromium page through DevTools commands and gives the engine's "requests" feature
 * just enough of a browser to work with. The browser and frame classes answer the CEF interfaces
 * mostly with fixed values; what they really carry is the client, the request context and each
 * other. Open creates a target, attaches a session to it and starts the feature. Navigation and
 * script then run in that session, so they need an Open that succeeded. Close lets the feature
 * shut down on the UI thread before the target is closed.
 */
#include "net_test_page.h"

#include <gtest/gtest.h>

#include "include/wrapper/cef_closure_task.h"
#include "net_test_env.h"
#include "src/chromium/engine_context.h"

namespace nettest {
namespace {

using dzengine::DevToolsResponse;
using dzengine::Json;

constexpr DWORD kCommandMs = 30000;

// The single main frame. Its identifier 1 must agree with GetFrame and GetFrameIdentifiers of the
// browser below and with TestPage::main_frame_id.
class TestFrame : public CefFrame {
 public:
  explicit TestFrame(CefBrowser* browser) : browser_(browser) {}
  bool IsValid() override { return true; }
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return CefString(); }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  void LoadURL(const CefString& url) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}

 private:
  // Not counted: a CefRefPtr here would form a cycle with the browser's |frame_|, and neither
  // would be freed. The frame must not be asked for its browser once that is gone.
  CefBrowser* browser_;  // the browser owns its frame
  IMPLEMENT_REFCOUNTING(TestFrame);
};

// One object plays both browser and host, so GetHost and GetBrowser return the object itself and
// share one reference count.
class TestBrowser : public CefBrowser, public CefBrowserHost {
 public:
  // The frame stores |this| as a plain pointer. Taking and dropping a counted reference during
  // construction could bring the count back to zero and delete the half-built object.
  TestBrowser(CefRefPtr<CefClient> client, CefRefPtr<CefRequestContext> context)
      : client_(std::move(client)), context_(std::move(context)), frame_(new TestFrame(this)) {
    // Counted up before use, so the first browser gets 1001 and each later one a new number. The
    // counter is a plain int: create browsers on one thread.
    static int next = 1000;
    identifier_ = ++next;
  }

  // CefBrowser methods:
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return identifier_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_; }
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
    return identifier == 1 ? frame_ : nullptr;
  }
  size_t GetFrameCount() override { return 1; }
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override { identifiers = {1}; }

  // CefBrowserHost methods:
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool) override {}
  bool TryCloseBrowser() override { return true; }
  void SetFocus(bool) override {}
  HWND GetWindowHandle() override { return nullptr; }
  HWND GetOpenerWindowHandle() override { return nullptr; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override {
    return context_ ? context_ : CefRequestContext::GetGlobalContext();
  }
  double GetZoomLevel() override { return 0; }
  void SetZoomLevel(double) override {}
  void ShowDevTools(const CefWindowInfo&,
                    CefRefPtr<CefClient>,
                    const CefBrowserSettings&,
                    const CefPoint&) override {}
  void CloseDevTools() override {}
  bool HasDevTools() override { return false; }
  int ExecuteDevToolsMethod(int, const CefString&, CefRefPtr<CefDictionaryValue>) override {
    return 0;
  }
  void NotifyMoveOrResizeStarted() override {}
  void WasHidden(bool) override {}

 private:
  int identifier_;
  CefRefPtr<CefClient> client_;
  CefRefPtr<CefRequestContext> context_;
  CefRefPtr<TestFrame> frame_;
  IMPLEMENT_REFCOUNTING(TestBrowser);
};

}  // namespace

// The browser is given the member |client_|, since the parameter has been moved from. This relies
// on |client_| being declared before |browser_|.
TestPage::TestPage(CefRefPtr<CefClient> client, CefRefPtr<CefRequestContext> context)
    : client_(std::move(client)), browser_(new TestBrowser(client_, context)) {}

// Does nothing more if the test has closed the page already. In the destructor body the object is
// still a whole TestPage, so the feature can still call its PageContext methods.
TestPage::~TestPage() {
  Close();
}

// Each step uses what the one before returned, and the first failure ends it with false. Commands
// with an empty session string go to the browser itself, later ones to the page's session.
bool TestPage::Open() {
  connection_ = dzengine::GetDevToolsConnection();
  if (!connection_)
    return false;
  DevToolsResponse created = connection_->SendCommandSync(
      "Target.createTarget", Json{{"url", "about:blank"}}, std::string(), kCommandMs);
  if (!created.ok())
    return false;
  target_id_ = created.result.value("targetId", std::string());
  DevToolsResponse attached = connection_->SendCommandSync(
      "Target.attachToTarget", Json{{"targetId", target_id_}, {"flatten", true}}, std::string(),
      kCommandMs);
  if (!attached.ok())
    return false;
  session_id_ = attached.result.value("sessionId", std::string());
  // Picks the feature by its registered name. If none is registered under that name, |feature_|
  // stays null and Open fails.
  dzengine::ForEachPageFeature(
      [this](const char* name, const dzengine::PageFeatureFactory& factory) {
        if (std::string(name) == "requests")
          feature_ = factory();
      });
  if (!feature_)
    return false;
  // The page is still at about:blank, so the feature is attached before the test's first
  // navigation.
  feature_->OnAttached(*this);
  // The callbacks hold a plain pointer, so the child targets have to be closed before the feature
  // is destroyed; Close keeps to that order.
  dzengine::PageFeature* feature = feature_.get();
  dzengine::ChildTargets::Callbacks callbacks;
  callbacks.attached = [this, feature](dzengine::FrameSessionSetup& setup) {
    // As the core does for the page (below) and for every frame.
    setup.Send("Page.enable", Json::object());
    feature->OnFrameSessionAttached(*this, setup);
  };
  callbacks.detached = [this, feature](const std::string& session) {
    feature->OnFrameSessionDetached(*this, session);
  };
  child_targets_ =
      std::make_shared<dzengine::ChildTargets>(connection_, session_id_, std::move(callbacks));
  if (!child_targets_->Start(kCommandMs))
    return false;
  connection_->SendCommandSync("Page.enable", Json::object(), session_id_, kCommandMs);
  connection_->SendCommandSync("Runtime.enable", Json::object(), session_id_, kCommandMs);
  return true;
}

DevToolsResponse TestPage::Navigate(const std::string& url) {
  return connection_->SendCommandSync("Page.navigate", Json{{"url", url}}, session_id_, kCommandMs);
}

// |expected_url| is for navigations that end at another address, such as a redirect.
bool TestPage::Load(const std::string& url, const std::string& expected_url) {
  const std::string wanted = expected_url.empty() ? url : expected_url;
  DevToolsResponse navigated = Navigate(url);
  if (!navigated.ok())
    return false;
  return WaitUntil(
      [&] {
        Json state = Evaluate("location.href + ' ' + document.readyState", 5000);
        return state.is_string() && state.get<std::string>() == wanted + " complete";
      },
      kLongWaitMs);
}

// Null can mean a failed command, a script exception, a null value or one that has no JSON form,
// such as undefined. Callers should check the type before reading it.
Json TestPage::Evaluate(const std::string& expression, DWORD timeout_ms) {
  DevToolsResponse response = connection_->SendCommandSync(
      "Runtime.evaluate",
      Json{{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
      session_id_, timeout_ms);
  if (!response.ok() || response.result.contains("exceptionDetails"))
    return nullptr;
  const Json& result = response.result["result"];
  return result.contains("value") ? result["value"] : Json();
}

// Before Open has a connection this returns without setting |closed_|, so a page can still be
// opened and closed afterwards. Otherwise the flag is set first and a second call does nothing.
void TestPage::Close() {
  if (closed_ || !connection_)
    return;
  closed_ = true;
  if (feature_) {
    dzengine::PageFeature* feature = feature_.get();
    std::shared_ptr<dzengine::ChildTargets> children = child_targets_;
    // Children are closed first, then the feature is told, while the page target still exists. The
    // lambda holds its own reference to the child targets for the length of the hop.
    RunOn(TID_UI, [this, feature, children] {
      if (children)
        children->Close();
      feature->OnClosing(*this);
    });
  }
  connection_->SendCommandSync("Target.closeTarget", Json{{"targetId", target_id_}}, std::string(),
                               kCommandMs);
  // The feature goes on the UI thread too, as the browser core lets its features go there.
  if (feature_) {
    std::shared_ptr<dzengine::PageFeature> feature(std::move(feature_));
    RunOn(TID_UI, [feature]() mutable { feature.reset(); });
  }
}

}  // namespace nettest
