// Custom-scheme registrations of the manager: the factory it registers, the host callback of the
// requesting browser on that browser's home thread (the test thread), and the navigation hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/navigation_hook.h"
#include "client/client_handler.h"
#include "browser_test_fixture.h"
#include "fake_request.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "fake_scheme_registry.h"
#include "scheme/scheme_handler.h"
#include "scheme/scheme_registration.h"
#include "scheme_test_support.h"

using namespace dz;

namespace {

// One call of a host callback as the host saw it. The strings are copies, so they can be checked
// after the call, and thread shows where it ran.
struct SchemeCall {
  int callback = 0;  // 1 or 2
  int browser = 0;
  std::string url;
  std::string scheme;
  int user = 0;
  std::string body;
  DWORD thread = 0;
};

std::vector<SchemeCall> g_calls;
// Returned by all three callbacks below. A test may set it to null to play a host that gives no
// answer.
const char* g_answer = "answer";

// A null pointer is noted as <null>, which keeps it apart from an empty string and avoids building
// a std::string from null.
void Note(int which, int browser, const char* url, const char* scheme, int user, const char* body) {
  g_calls.push_back({which, browser, url ? url : "<null>", scheme ? scheme : "<null>", user,
                     body ? body : "<null>", GetCurrentThreadId()});
}

// First and Second differ only in the number they note, so a test can tell whose registration was
// used.
const char* __cdecl First(int browser,
                          const char* url,
                          const char* scheme,
                          int user,
                          const char* body) {
  Note(1, browser, url, scheme, user, body);
  return g_answer;
}

const char* __cdecl Second(int browser,
                           const char* url,
                           const char* scheme,
                           int user,
                           const char* body) {
  Note(2, browser, url, scheme, user, body);
  return g_answer;
}

// This signature has no user value and takes the browser third, so the call is noted as callback 3
// with user 0.
const char* __cdecl Related(const char* url, const char* scheme, int browser, const char* body) {
  Note(3, browser, url, scheme, 0, body);
  return g_answer;
}

class SchemeRegistrationTest : public browsertest::BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    // The calls and the answer are globals, and one test leaves the answer null, so both are set
    // afresh for each test.
    g_calls.clear();
    g_answer = "answer";
  }

  // Runs the request through the factory of (scheme, domain) on the IO thread as the engine
  // would, waits (pumping the home thread) for the handler to continue or cancel, and reads it.
  schemetest::Served Request(const std::wstring& scheme,
                             const std::wstring& domain,
                             CefRefPtr<CefBrowser> browser,
                             const std::wstring& url,
                             const std::vector<std::string>& body,
                             CefRefPtr<schemetest::NotingCallback>* out_callback = nullptr) {
    CefRefPtr<CefSchemeHandlerFactory> factory = fakes::RegisteredSchemeFactory(scheme, domain);
    EXPECT_TRUE(factory);
    if (!factory)
      return schemetest::Served();
    CefRefPtr<CefResourceHandler> handler;
    CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
    // The request and the callback are held here and not in the task, because the answer arrives
    // only after the task on the IO thread has returned.
    auto request = fakes::MakeRequest(url, body);
    EXPECT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
      handler = factory->Create(browser, nullptr, CefString(scheme), request.get());
      handler->ProcessRequest(request.get(), callback.get());
    }));
    // The host is asked on the home thread, which is the thread running this test. Without pumping
    // here its callback would never run, and the request would neither continue nor be cancelled.
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return callback->continued + callback->cancelled > 0; }, 5000));
    if (out_callback)
      *out_callback = callback;
    return schemetest::ReadAll(handler, {4096});
  }
};

TEST_F(SchemeRegistrationTest, APostIsAnsweredByTheRequestingBrowsersCallbackOnItsHomeThread) {
  const int handle = Create();
  CefRefPtr<fakes::FakeBrowser> browser = Complete(handle);
  manager_->RegisterCustomScheme(handle, "s", "d", "s://d/", &First, 7);

  CefRefPtr<schemetest::NotingCallback> callback;
  const schemetest::Served served =
      Request(L"s", L"d", browser.get(), L"s://d/x", {"b=1"}, &callback);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].callback, 1);
  EXPECT_EQ(g_calls[0].browser, handle);
  EXPECT_EQ(g_calls[0].url, "s://d/x");
  EXPECT_EQ(g_calls[0].scheme, "s");
  EXPECT_EQ(g_calls[0].user, 7);
  EXPECT_EQ(g_calls[0].body, "b=1");
  // The request was processed on the IO thread, so this proves that the call was carried over to
  // the browser's home thread.
  EXPECT_EQ(g_calls[0].thread, home_thread_id_);
  EXPECT_EQ(callback->continued, 1);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.mime_type, "text/html");
  EXPECT_EQ(served.allow_origin, "*");
  EXPECT_EQ(served.body, "answer");

  // A GET asks the host too, and is cancelled.
  Request(L"s", L"d", browser.get(), L"s://d/page", {}, &callback);
  // The count goes from 1 to 2 because the calls add up within a test, while the cancel count
  // starts at 0: Request makes a new callback each time.
  EXPECT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(callback->cancelled, 1);
}

TEST_F(SchemeRegistrationTest, TheRequestingBrowsersLatestRegistrationDecides) {
  const int a = Create();
  const int b = Create();
  Complete(a);
  CefRefPtr<fakes::FakeBrowser> browser_b = Complete(b);
  // Browser a owns the registration for s, and b only has one for t. The request for s comes from
  // b, so Second must be called with user 9, although the factory was registered along with First.
  manager_->RegisterCustomScheme(a, "s", "d", "", &First, 0);
  manager_->RegisterCustomScheme(b, "t", "d", "", &Second, 9);
  Request(L"s", L"d", browser_b.get(), L"s://d/", {"x"});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].callback, 2);
  EXPECT_EQ(g_calls[0].browser, b);
  EXPECT_EQ(g_calls[0].user, 9);
  EXPECT_EQ(g_calls[0].scheme, "s");  // the scheme of the factory that served it
}

TEST_F(SchemeRegistrationTest, NoBrowserNoRegistrationOrANullAnswerGiveAnEmptyAnswer) {
  const int a = Create();
  const int b = Create();  // its engine browser never exists: identifier 0
  CefRefPtr<fakes::FakeBrowser> browser_a = Complete(a);
  manager_->RegisterCustomScheme(b, "s", "d", "", &First, 1);
  // Without a browser the request must not reach b, which also has identifier 0.
  schemetest::Served served = Request(L"s", L"d", nullptr, L"s://d/", {"x"});
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "");
  // a has no registration of its own.
  served = Request(L"s", L"d", browser_a.get(), L"s://d/", {"x"});
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(served.body, "");
  // A null answer is empty.
  manager_->RegisterCustomScheme(a, "s", "d", "", &First, 1);
  g_answer = nullptr;
  served = Request(L"s", L"d", browser_a.get(), L"s://d/", {"x"});
  // The host was asked this time, so the empty body comes from its null answer and not from a
  // missing registration as in the two requests above.
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(served.body, "");
}

TEST_F(SchemeRegistrationTest, TheIoThreadIsFreeWhileTheHostIsAsked) {
  const int handle = Create();
  CefRefPtr<fakes::FakeBrowser> browser = Complete(handle);
  manager_->RegisterCustomScheme(handle, "s", "d", "", &First, 1);
  CefRefPtr<CefSchemeHandlerFactory> factory = fakes::RegisteredSchemeFactory(L"s", L"d");
  ASSERT_TRUE(factory);
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  auto request = fakes::MakeRequest(L"s://d/", {"x"});
  // Both tasks below use these locals by reference, so they have to live until the callback has
  // been continued.
  CefRefPtr<CefResourceHandler> handler;
  // The home thread (this one) does not pump: the host has not been asked yet, and the IO
  // thread still runs other work.
  bool io_ran = false;
  // The two tasks run in the order they are posted. If the first one waited for the host, the
  // second could not set io_ran while this thread is not pumping.
  CefPostTask(TID_IO, CefCreateClosureTask([&] {
                handler = factory->Create(browser.get(), nullptr, "s", request.get());
                handler->ProcessRequest(request.get(), callback.get());
              }));
  CefPostTask(TID_IO, CefCreateClosureTask([&] { io_ran = true; }));
  // This wait must not deliver the call to the host, which is why g_calls is still empty after it.
  // Only PumpUntil below lets the call through.
  ASSERT_TRUE(testsupport::WaitHandlingSentOnly([&] { return io_ran; }, 5000));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(testsupport::PumpUntil([&] { return callback->continued > 0; }, 5000));
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(SchemeRegistrationTest, AClosedBrowsersRegistrationGoesAndHandleZeroRegistersNothing) {
  const int handle = Create();
  Complete(handle);
  // No factory may appear for handle 0, so the lookup below has to come back empty.
  manager_->RegisterCustomScheme(0, "zero", "d", "", &First, 1);
  EXPECT_FALSE(fakes::RegisteredSchemeFactory(L"zero", L"d"));
  manager_->RegisterCustomScheme(handle, "s", "d", "", &First, 5);
  // CallSchemeCallback returns the host's answer directly, so no factory or request is involved
  // here.
  EXPECT_EQ(manager_->CallSchemeCallback(handle, "u", "s", 0, ""), "answer");
  EXPECT_EQ(g_calls.back().user, 5);  // user 0 takes the recorded value
  manager_->OnBrowserClosed(handle);
  // The call made before the closing is dropped, so that the list stays empty only if the closed
  // browser's callback is not reached.
  g_calls.clear();
  EXPECT_EQ(manager_->CallSchemeCallback(handle, "u", "s", 0, ""), "");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SchemeRegistrationTest, TheRelatedBrowserProviderPassesTheRequestingHandle) {
  const int handle = Create();
  CefRefPtr<fakes::FakeBrowser> browser = Complete(handle);
  // No handle is given at registration, so the one the callback receives can only come from the
  // browser that made the request.
  manager_->RegisterRelatedScheme("r", "d", &Related);
  const schemetest::Served served = Request(L"r", L"d", browser.get(), L"r://d/q", {"body"});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].browser, handle);
  EXPECT_EQ(g_calls[0].scheme, "r");
  EXPECT_EQ(g_calls[0].body, "body");
  EXPECT_EQ(g_calls[0].thread, home_thread_id_);
  EXPECT_EQ(served.body, "answer");
}

TEST_F(SchemeRegistrationTest, TheNavigationHookCallsTheRecordedCallback) {
  const int handle = Create();
  Complete(handle);
  manager_->RegisterCustomScheme(handle, "s", "d", "app/", &First, 3);
  // The hook is how navigation code reaches the manager's callbacks: CallScheme below goes through
  // it to the callback recorded for the handle.
  scheme::InstallNavigationHook(manager_);
  EXPECT_EQ(navigationhook::CallScheme(handle, "nxa://app/x", "nxa", 0, ""), "answer");
  // The hook is global and would otherwise stay set after this test. It is removed before the
  // first ASSERT, which could end the test early.
  navigationhook::SetSchemeCall(nullptr);
  ASSERT_EQ(g_calls.size(), 1u);
  // The callback gets the scheme named in the hook call, not the s it was registered with, while
  // the user value 0 is replaced by the recorded 3.
  EXPECT_EQ(g_calls[0].scheme, "nxa");
  EXPECT_EQ(g_calls[0].user, 3);
  EXPECT_EQ(g_calls[0].body, "");
}

TEST_F(SchemeRegistrationTest, TheRegisteredPatternKeepsMatchingNavigationsForTheHost) {
  const int handle = Create();
  CefRefPtr<fakes::FakeBrowser> browser = Complete(handle);
  manager_->RegisterCustomScheme(handle, "s", "d", "app/", &First, 3);
  scheme::InstallNavigationHook(manager_);
  CefRefPtr<ClientHandler> handler = Instance(handle)->client_handler();
  auto navigate = [&](const std::wstring& url) {
    bool cancelled = false;
    OnUi([&] {
      CefRefPtr<CefRequest> request(new fakes::FakeRequest(url));
      cancelled = handler->OnBeforeBrowse(browser.get(), browser->fake_main_frame().get(), request,
                                          false, false);
    });
    EXPECT_TRUE(FlushToHost(handle));
    return cancelled;
  };
  EXPECT_TRUE(navigate(L"http://h/app/run"));
  EXPECT_FALSE(navigate(L"http://h/other"));
  navigationhook::SetSchemeCall(nullptr);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].callback, 1);
  EXPECT_EQ(g_calls[0].url, "http://h/app/run");
  EXPECT_EQ(g_calls[0].scheme, "client");
  EXPECT_EQ(g_calls[0].user, 3);
  EXPECT_EQ(g_calls[0].body, "");
  EXPECT_EQ(g_calls[0].thread, home_thread_id_);
}

}  // namespace
