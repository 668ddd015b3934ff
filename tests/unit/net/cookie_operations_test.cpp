// The cookie operations of the manager against the cookie store double (which visits and
// completes on the fake IO thread) and the URL request double.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_manager.h"
#include "fake_cookie_manager.h"
#include "fake_engine_threads.h"
#include "fake_url_request.h"
#include "include/cef_request.h"
#include "net/cookie_callbacks.h"
#include "test_support.h"

using namespace dz;

namespace {

// Holds copies, as the pointers handed to the callback need not stay valid after it returns.
struct CookieCall {
  std::string url;
  std::string cookies;
};

// The callback has no argument for user data, so its results go through globals. The lock is
// needed because it can run on an engine thread while the test reads.
std::mutex g_calls_lock;
std::vector<CookieCall> g_calls;

void __cdecl OnCookies(const char* url, const char* cookies) {
  std::lock_guard<std::mutex> guard(g_calls_lock);
  g_calls.push_back({url, cookies});
}

// Returns a copy, so a test can look through the calls without holding the lock.
std::vector<CookieCall> Calls() {
  std::lock_guard<std::mutex> guard(g_calls_lock);
  return g_calls;
}

class CookieOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::StartEngineThreads();
    store_ = new fakes::FakeCookieManager();
    fakes::SetGlobalCookieManager(store_);
    fakes::ClearUrlRequests();
    {
      // The list is global and still holds what an earlier test received.
      std::lock_guard<std::mutex> guard(g_calls_lock);
      g_calls.clear();
    }
    manager_ = new BrowserManager();
  }
  void TearDown() override {
    fakes::SetGlobalCookieManager(nullptr);
    // The bound is shared by the whole process, and a test that shortens it would otherwise pass
    // its short wait on to the next one.
    netcookies::SetStoreWaitMsForTesting(10000);
  }
  // Lets the IO thread finish what was posted, twice: a visit, then what its end posts.
  void SettleIo() {
    ASSERT_TRUE(fakes::FlushEngineThread(TID_IO));
    ASSERT_TRUE(fakes::FlushEngineThread(TID_IO));
  }

  // A reference of the test's own, so the store can still be inspected after the global one has
  // been taken away.
  CefRefPtr<fakes::FakeCookieManager> store_;
  CefRefPtr<BrowserManager> manager_;
};

TEST_F(CookieOperationsTest, SetCookieStoresASessionCookieForTheUrlsHostAndReportsTheVerdict) {
  const std::wstring url = L"http://h.test:8080/dir/page?q=1";
  EXPECT_TRUE(manager_->SetCookie(url, L"a", L"1"));
  const std::vector<CefCookie> stored = store_->cookies(url);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name.ToWString(), L"a");
  EXPECT_EQ(stored[0].value.ToWString(), L"1");
  // The host alone: port 8080, the path and the query are not part of the domain.
  EXPECT_EQ(stored[0].domain.ToWString(), L"h.test");
  EXPECT_TRUE(stored[0].path.empty());
  EXPECT_FALSE(stored[0].secure);
  EXPECT_FALSE(stored[0].httponly);
  // A cookie without an expiry time lasts for the session.
  EXPECT_FALSE(stored[0].has_expires);

  // A cookie the store refuses later is reported as refused.
  store_->set_set_verdict(false);
  EXPECT_FALSE(manager_->SetCookie(url, L"b", L"2"));
  // Without a store: false and an error line without the value.
  testsupport::LogCapture log;
  fakes::SetGlobalCookieManager(nullptr);
  EXPECT_FALSE(manager_->SetCookie(url, L"c", L"secret-value"));
  EXPECT_TRUE(log.Contains("ERROR", "BrowserManager::SetCookie"));
  EXPECT_FALSE(log.Contains("secret-value"));
}

TEST_F(CookieOperationsTest, SetCookieWaitsAtMostItsBoundAndNeverOnTheEnginesUiThread) {
  testsupport::LogCapture log;
  const std::wstring url = L"http://h.test/";
  store_->set_set_silent(true);
  netcookies::SetStoreWaitMsForTesting(200);
  EXPECT_FALSE(manager_->SetCookie(url, L"a", L"1"));
  EXPECT_TRUE(log.Contains("ERROR", "did not answer within 200 ms"));
  EXPECT_FALSE(log.Contains("secret"));
  // On the engine's UI thread, where the verdict would have to arrive: the store's taking of
  // the cookie is the answer, at once (a wait would end in false).
  netcookies::SetStoreWaitMsForTesting(3000);
  bool stored = false;
  ASSERT_TRUE(fakes::RunOnEngineThread(
      TID_UI, [&] { stored = manager_->SetCookie(url, L"b", L"secret"); }));
  EXPECT_TRUE(stored);
  ASSERT_EQ(store_->cookies(url).size(), 2u);
  EXPECT_EQ(store_->cookies(url)[1].name.ToWString(), L"b");
}

TEST_F(CookieOperationsTest, GetCefCookieCallsBackOnceWithEveryPairAndTheHostsUrl) {
  store_->AddCookie(L"http://h.test/p", L"a", L"1");
  store_->AddCookie(L"http://h.test/p", L"b", L"2");
  manager_->GetCefCookie("http://h.test/p", &OnCookies);
  manager_->GetCefCookie("http://empty.test/", &OnCookies);  // no cookies: never called
  manager_->GetCefCookie("http://h.test/p", nullptr);        // visited, nothing delivered
  // The visits run on the IO thread, so nothing can be checked before they have finished.
  SettleIo();
  const std::vector<CookieCall> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].url, "http://h.test/p");
  // Each pair is written as name=value and closed with a semicolon, the last one too.
  EXPECT_EQ(calls[0].cookies, "a=1;b=2;");
  // All three calls asked the store, so the single callback is not due to the other two being
  // dropped early.
  ASSERT_EQ(store_->visit_calls().size(), 3u);
  EXPECT_TRUE(store_->visit_calls()[0].include_http_only);
}

TEST_F(CookieOperationsTest, DeleteCookiesSyncWaitsForTheStore) {
  store_->AddCookie(L"http://h.test/", L"a", L"1");
  store_->AddCookie(L"http://h.test/", L"b", L"2");
  EXPECT_TRUE(manager_->DeleteCookiesSync(L"http://h.test/", L"a"));
  // Checked without SettleIo: when the call returns, the cookie must already be gone.
  const std::vector<CefCookie> left = store_->cookies(L"http://h.test/");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name.ToWString(), L"b");
  // Nothing matched: still true.
  EXPECT_TRUE(manager_->DeleteCookiesSync(L"http://h.test/", L"nope"));
}

TEST_F(CookieOperationsTest, DeleteCookiesSyncNeverWaitsForACompletionThatCannotCome) {
  testsupport::LogCapture log;
  // Refused by the store: no wait at all.
  store_->set_delete_mode(fakes::FakeCookieManager::DeleteMode::kRefuse);
  EXPECT_FALSE(manager_->DeleteCookiesSync(L"http://h.test/", L"a"));
  EXPECT_TRUE(log.Contains("ERROR", "refused the delete"));

  // Taken but never completed: the wait ends at its bound.
  store_->set_delete_mode(fakes::FakeCookieManager::DeleteMode::kSilent);
  // Shortened so that the silent store does not hold the test up for the full default wait.
  netcookies::SetStoreWaitMsForTesting(200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager_->DeleteCookiesSync(L"http://h.test/", L"a"));
  // Lies between the 200 ms set above and the usual 10000 ms, so a wait that ignored the new bound
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(log.Contains("ERROR", "did not answer within 200 ms"));

  // On the engine's UI thread, where completions run: refused before the store is asked.
  store_->set_delete_mode(fakes::FakeCookieManager::DeleteMode::kAnswer);
  // The earlier parts have made delete calls too, so the check below compares with this count and
  // not with zero.
  const size_t calls_before = store_->delete_calls().size();
  // Starts as true, so a false afterwards must come from the call.
  bool result = true;
  // Waiting on this thread would block the very thread the completion needs. The lambda writes
  // result by reference, so it must have run to its end before result is read.
  ASSERT_TRUE(fakes::RunOnEngineThread(
      TID_UI, [&] { result = manager_->DeleteCookiesSync(L"http://h.test/", L"a"); }));
  EXPECT_FALSE(result);
  EXPECT_EQ(store_->delete_calls().size(), calls_before);
  EXPECT_TRUE(log.Contains("ERROR", "engine's UI thread"));

  // Without a store.
  fakes::SetGlobalCookieManager(nullptr);
  EXPECT_FALSE(manager_->DeleteCookiesSync(L"http://h.test/", L"a"));
  EXPECT_TRUE(log.Contains(
      "BrowserManager::DeleteCookies,failed because of GlobalManager is null, url=http://h.test/, "
      "name=a"));
}

// One u_name cookie against one user; a request is expected unless the decoded cookie equals the
// user.
struct OwnerCase {
  const char* what;
  const wchar_t* u_name;  // null: no such cookie
  const wchar_t* user;
  bool request_expected;
};

TEST_F(CookieOperationsTest, TheOwnerCheckSendsTheRequestUnlessUNameNamesTheUser) {
  // "%41" decodes to "A" and "+" to a space, so those cookies match. "alice%00" decodes to six
  // characters, the last a zero, and must differ from "alice", although a comparison of C strings
  // would stop early and call them equal. An empty cookie does not match even an empty user, and
  // "%zz" must not pass for an empty name.
  const OwnerCase cases[] = {
      {"the same user", L"alice", L"alice", false},
      {"percent-encoded", L"%41lice", L"Alice", false},
      {"'+' for a space", L"a+b", L"a b", false},
      {"another user", L"bob", L"alice", true},
      {"no u_name cookie", nullptr, L"alice", true},
      {"an empty u_name", L"", L"", true},
      {"a zero byte compares as a byte", L"alice%00", L"alice", true},
      {"two non-hex characters", L"%zz", L"", true},
  };
  for (const auto& c : cases) {
    // A new store for each case, so that neither the cookies nor the recorded visits of the case
    // before are counted.
    store_ = new fakes::FakeCookieManager();
    fakes::SetGlobalCookieManager(store_);
    fakes::ClearUrlRequests();
    // Gives the store a cookie to visit even when u_name is missing, so that case tests a search
    // that finds no match and not an empty store.
    store_->AddCookie(L"http://h.test", L"other", L"x");
    if (c.u_name)
      store_->AddCookie(L"http://h.test", L"u_name", c.u_name);
    const std::wstring url = L"http://h.test:8080/login?next=1";
    manager_->DoCookie(url, c.user, false);
    SettleIo();
    // The visit is of the URL's origin, without port, path or query.
    ASSERT_EQ(store_->visit_calls().size(), 1u) << c.what;
    EXPECT_EQ(store_->visit_calls()[0].url, L"http://h.test") << c.what;
    const std::vector<fakes::UrlRequestCall> requests = fakes::UrlRequests();
    // Must stop the test on a mismatch, as requests[0] is read below.
    ASSERT_EQ(requests.size(), c.request_expected ? 1u : 0u) << c.what;
    if (c.request_expected) {
      EXPECT_EQ(requests[0].url, url) << c.what;  // the URL given, not the origin
      EXPECT_EQ(requests[0].method, L"GET");
      EXPECT_EQ(requests[0].flags, UR_FLAG_ALLOW_STORED_CREDENTIALS);
      EXPECT_FALSE(requests[0].has_body);
      EXPECT_FALSE(requests[0].has_context);
      // The request is started on the IO thread, not on the thread that called DoCookie.
      EXPECT_EQ(requests[0].thread_id, fakes::EngineThreadId(TID_IO));
    }
  }
}

// The owner check under the two code pages it must hold in (registered once more for each,
// see CMakeLists.txt): a name matches only when it is exactly the user, never through a
// look-alike the code page would put in place of a character it lacks, nor through bytes the
// code page cannot read.
class OwnerCheckTest : public CookieOperationsTest {
 protected:
  // Whether DoCookie sends its request for a "u_name" cookie of `u_name` and `user`.
  bool RequestSent(const std::wstring& u_name, const std::wstring& user) {
    store_ = new fakes::FakeCookieManager();
    fakes::SetGlobalCookieManager(store_);
    fakes::ClearUrlRequests();
    store_->AddCookie(L"http://h.test", L"u_name", u_name);
    manager_->DoCookie(L"http://h.test/login", user, false);
    SettleIo();
    return !fakes::UrlRequests().empty();
  }
};

struct OwnerNameCase {
  const char* what;
  const wchar_t* u_name;
  const wchar_t* user;
  bool same_user_936;   // under code page 936 (GBK)
  bool same_user_1252;  // under code page 1252
};

TEST_F(OwnerCheckTest, OnlyTheExactUserIsTheOwner) {
  const UINT code_page = GetACP();
  if (code_page != 936 && code_page != 1252)
    GTEST_SKIP() << "code page " << code_page;
  char expected[16] = {};
  if (GetEnvironmentVariableA("DZ_EXPECT_ACP", expected, sizeof(expected))) {
    ASSERT_EQ(code_page, static_cast<UINT>(std::stoul(expected)));
  }
  const OwnerNameCase cases[] = {
      {"the same user", L"alice", L"alice", true, true},
      {"percent-encoded ASCII", L"%41lice", L"Alice", true, true},
      {"letter case counts", L"alice", L"Alice", false, false},
      {"the user's look-alike in the cookie", L"Alice", L"\x0100lice", false, false},
      {"a look-alike written into the cookie", L"\x0100lice", L"Alice", false, false},
      {"another Chinese name of the same length", L"\x674e\x56db", L"\x5f20\x4e09", false, false},
      {"another Korean name of the same length", L"\xd55c\xae00", L"\xc870\xc120", false, false},
      {"what the code page makes of a name it lacks", L"%3F%3F", L"\x5f20\x4e09", false, false},
      {"the user's GBK bytes", L"%D5%C5%C8%FD", L"\x5f20\x4e09", true, false},
      {"another user's GBK bytes", L"%C0%EE%CB%C4", L"\x5f20\x4e09", false, false},
      {"a GBK lead byte alone", L"%D5", L"\xfffd", false, false},
      {"a GBK lead byte and a bad trail byte", L"%81%20", L"\xfffd ", false, false},
      {"the user's Windows-1252 bytes", L"J%FCrgen", L"J\x00fcrgen", false, true},
  };
  for (const auto& c : cases) {
    const bool same = code_page == 936 ? c.same_user_936 : c.same_user_1252;
    EXPECT_EQ(RequestSent(c.u_name, c.user), !same) << c.what << " (code page " << code_page << ")";
  }
}

TEST_F(CookieOperationsTest, ForcedRequestsReplaceThePendingOneAndShutdownCancelsIt) {
  store_->AddCookie(L"http://h.test", L"u_name", L"alice");
  manager_->DoCookie(L"http://h.test/1", L"alice", true);  // forced: no look at the cookies
  // Takes the place of the request for /1. The cookie names alice, so without the force flag the
  // first call would have sent nothing.
  manager_->DoCookie(L"http://h.test/2", L"", true);
  SettleIo();
  EXPECT_TRUE(store_->visit_calls().empty());
  std::vector<fakes::UrlRequestCall> requests = fakes::UrlRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].request->cancelled());  // released, not cancelled

  testsupport::LogCapture log;
  // Starts at -1, so the 0 expected below must have been written by Shutdown.
  int remaining = -1;
  const auto start = std::chrono::steady_clock::now();
  manager_->Shutdown(&remaining);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(remaining, 0);
  // Shutdown cancels the request the manager still holds; the replaced one is no longer its
  // concern.
  EXPECT_TRUE(requests[1].request->cancelled());
  EXPECT_FALSE(requests[0].request->cancelled());
  EXPECT_TRUE(log.Contains("BrowserManager::Shutdown,  time used:"));
}

TEST_F(CookieOperationsTest, HttpRequestIsAPlainGetThatIsNotKept) {
  manager_->HttpRequest(L"http://h.test/set-cookie");
  SettleIo();
  const std::vector<fakes::UrlRequestCall> requests = fakes::UrlRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, L"http://h.test/set-cookie");
  EXPECT_EQ(requests[0].method, L"GET");
  EXPECT_EQ(requests[0].flags, UR_FLAG_ALLOW_STORED_CREDENTIALS);
  EXPECT_FALSE(requests[0].has_context);
  EXPECT_EQ(requests[0].thread_id, fakes::EngineThreadId(TID_IO));
  int remaining = -1;
  manager_->Shutdown(&remaining);
  // Shutdown cancels a pending DoCookie request, so a request left alone here shows that the
  // manager did not hold on to it.
  EXPECT_FALSE(requests[0].request->cancelled());
}

TEST(CompletionWaitTest, HandlesMessagesSentToTheWaitersWindowsAndEndsAtItsBound) {
  // A window belongs to the thread that creates it, and that thread alone can answer messages sent
  // to it from others.
  testsupport::HostWindow window;  // on this, the waiting, thread
  netcookies::CompletionWait sent_first;
  // The signalling thread first sends to a window of the waiter, as the engine's UI thread may.
  std::thread other([&] {
    // Blocks until the waiting thread handles the message. If Wait did not let sent messages
    // through, Signal would not be reached and the wait below would run out.
    SendMessageW(window.hwnd(), WM_NULL, 0, 0);
    sent_first.Signal();
  });
  EXPECT_TRUE(sent_first.Wait(5000));
  other.join();

  // Nobody signals this one, so Wait can end only by its time limit and must return false.
  netcookies::CompletionWait never;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(never.Wait(100));
  // 90 and not 100, which leaves room for the coarse steps of the system timer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

}  // namespace
