/*
 * Sets up a browser manager on the test thread with two nested host windows and plays the engine's
 * part through the fakes. Create leaves a creation request with the fakes; Complete answers it and
 * files the fake browser in browsers_; Close or TearDown then reports the close through the client
 * handler. Requests are matched to handles by their client pointer. The host callbacks append to
 * whichever HostCalls set is current and drop the call when there is none.
 */
#include "browser_test_fixture.h"

#include "support/home_queue_flush.h"

namespace browsertest {

HostCalls* HostCalls::current = nullptr;

// The pointer carries a number, not an address; it is read back through intptr_t and never
// dereferenced.
void HostCalls::OnCreated(void* user_data) {
  if (current)
    current->created.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user_data)));
}
void HostCalls::OnLoadEnd(const char* url, void* user_data) {
  if (current)
    current->load_ends.push_back(url ? url : "<null>");
}
void HostCalls::OnTitle(const char* title, void* user_data) {
  if (current)
    current->titles.push_back(title ? title : "<null>");
}
void HostCalls::OnCrashed(int browser) {
  if (current)
    current->crashed.push_back(browser);
}
void HostCalls::OnReload(int browser) {
  if (current)
    current->reloads.push_back(browser);
}
void HostCalls::OnSession(const char* text, int session_id, void* user_data) {
  if (current)
    current->sessions.emplace_back(session_id, text ? text : "<null>");
}

namespace {
// The text is copied, so the record does not depend on the caller's buffer. A null document and an
// empty one both give an empty string; null_document tells them apart.
HostCalls::Event MakeEvent(int index, int browser, void* user_data, const char* json, int length) {
  HostCalls::Event event;
  event.index = index;
  event.browser = browser;
  event.user_data = user_data;
  event.null_document = json == nullptr;
  event.document = json ? std::string(json) : std::string();
  event.length = length;
  return event;
}
}  // namespace

void HostCalls::OnEvent(int index, int browser, void* user_data, const char* json, int length) {
  if (current)
    current->events.push_back(MakeEvent(index, browser, user_data, json, length));
}
void HostCalls::OnSecondEvent(int index,
                              int browser,
                              void* user_data,
                              const char* json,
                              int length) {
  if (current)
    current->second_events.push_back(MakeEvent(index, browser, user_data, json, length));
}

void BrowserTest::SetUp() {
  fakes::StartEngineThreads();
  fakes::ClearCreateCalls();
  fakes::ClearCreatedRouters();
  home_thread_id_ = GetCurrentThreadId();
  manager_ = new BrowserManager();
  // Without a registered "external" object the manager would skip the engine request, and Complete
  // would have nothing to answer.
  manager_->RegisterMethods(L"external", {L"hello", L"world"});
  top_ = std::make_unique<testsupport::HostWindow>();
  parent_ = std::make_unique<testsupport::HostWindow>(top_->hwnd(), RECT{10, 20, 410, 320});
}

// Browsers already dropped by the manager are skipped. The pumping lets queued home-thread work
// run while the windows and the manager still exist; the child window then goes before its
// top-level window.
void BrowserTest::TearDown() {
  for (auto& entry : browsers_) {
    CefRefPtr<BrowserInstance> instance = Instance(entry.first);
    if (!instance)
      continue;
    // Taken before DestroyBrowser, so the close can be reported to the same client whatever the
    // instance does with its handler.
    CefRefPtr<CefClient> client = instance->client_handler().get();
    instance->DestroyBrowser(false);
    fakes::CloseBrowserNow(entry.second, client);
  }
  testsupport::PumpFor(30);
  browsers_.clear();
  parent_.reset();
  top_.reset();
  manager_ = nullptr;
  fakes::ClearCreateCalls();
  fakes::ClearCreatedRouters();
  testsupport::PumpFor(20);
}

bool BrowserTest::FlushToHost(CefRefPtr<BrowserInstance> instance) {
  return instance && fakes::FlushEngineThread(TID_UI) &&
         testwait::FlushHomeQueue(instance->client_handler()) && testwait::FlushHomeQueue(instance);
}

int BrowserTest::Create(bool no_initial_page, const std::wstring& user_agent_suffix, RECT rect) {
  return manager_->CreateBrowser(parent_->hwnd(), rect, no_initial_page, user_agent_suffix);
}

bool BrowserTest::HasCall(int handle) {
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  if (!instance)
    return false;
  for (const auto& call : fakes::CreateCalls()) {
    // Both sides are compared as CefClient pointers, because a base class pointer may differ in
    // address from the pointer to the whole object.
    if (call.client.get() == static_cast<CefClient*>(instance->client_handler().get()))
      return true;
  }
  return false;
}

fakes::CreateCall BrowserTest::CallFor(int handle) {
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  EXPECT_TRUE(instance) << "no browser " << handle;
  if (instance) {
    for (const auto& call : fakes::CreateCalls()) {
      if (call.client.get() == static_cast<CefClient*>(instance->client_handler().get()))
        return call;
    }
  }
  ADD_FAILURE() << "no creation request for browser " << handle;
  return fakes::CreateCall();
}

CefRefPtr<fakes::FakeBrowser> BrowserTest::Complete(int handle) {
  CefRefPtr<fakes::FakeBrowser> browser = fakes::CompleteCreation(CallFor(handle));
  EXPECT_TRUE(browser);
  // Filed before the wait, so TearDown closes the browser even if the wait fails.
  browsers_[handle] = browser;
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  EXPECT_TRUE(testsupport::PumpUntil([&] {
    return instance && instance->browser().get() == static_cast<CefBrowser*>(browser.get());
  }));
  return browser;
}

void BrowserTest::Close(int handle) {
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  ASSERT_TRUE(instance);
  // Guards the operator[] below, which would insert a null browser for a handle that was never
  // completed.
  ASSERT_TRUE(browsers_.count(handle));
  fakes::CloseBrowserNow(browsers_[handle], instance->client_handler().get());
  // Erased so that TearDown does not close the same browser again.
  browsers_.erase(handle);
}

void BrowserTest::OnUi(const std::function<void()>& fn) {
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_UI, fn));
}

RECT BrowserTest::RectInParent(HWND window) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  // Converts the two corners from screen to parent client coordinates; a RECT has the layout of
  // two POINTs.
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace browsertest
