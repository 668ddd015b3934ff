// The global cookie manager against Chromium's cookie store.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "include/cef_cookie.h"
#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_page.h"
#include "net_test_server.h"

namespace {

using nettest::kLongWaitMs;

// The comma expression calls UseEngine during static initialisation, so the engine is requested
// before the first test. The empty list passes no switches, and the constant's own value carries
// nothing.
const bool kEngine = (nettest::UseEngine({}), true);

// Strings are converted and copied out of the CefCookie, so a record stays valid after the Visit
// call that filled it has returned.
struct CookieSeen {
  std::string name;
  std::string value;
  bool httponly = false;
  int count = 0;
  int total = 0;
  bool on_ui = false;
};

// What one visit saw; shared with the test so that the visitor itself can go.
struct VisitRecord {
  // Guards the vector, which Visit fills on the engine's thread while the test thread may be
  // copying it. The atomic below needs no lock.
  std::mutex mutex;
  std::vector<CookieSeen> visits;
  // Stays 0 while the visitor is alive. Once it is non-zero the visitor's destructor has begun, so
  // no further visit will be added.
  std::atomic<int> released{0};  // 1: released on the UI thread, 2: elsewhere
  std::vector<CookieSeen> Visits() {
    std::lock_guard<std::mutex> lock(mutex);
    return visits;
  }
};

class Collector : public CefCookieVisitor {
 public:
  // Without |decide| the visit runs through all the cookies. |delete_all| marks every visited
  // cookie for deletion, including one on which |decide| then stops.
  explicit Collector(std::shared_ptr<VisitRecord> record,
                     std::function<bool(const CookieSeen&)> decide = nullptr,
                     bool delete_all = false)
      : record_(std::move(record)), decide_(std::move(decide)), delete_all_(delete_all) {}
  // Runs on whichever thread drops the last reference, which is what the tests want to know. The
  // record outlives the visitor because the test shares it.
  ~Collector() override { record_->released = CefCurrentlyOn(TID_UI) ? 1 : 2; }

  bool Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) override {
    ::CookieSeen visit;
    visit.name = cookie.name.ToString();
    visit.value = cookie.value.ToString();
    visit.httponly = cookie.httponly != 0;
    visit.count = count;
    visit.total = total;
    visit.on_ui = CefCurrentlyOn(TID_UI);
    {
      // The lock ends before |decide_| runs. A callback that called Visits() with it still held
      // would lock the same non-recursive mutex twice.
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->visits.push_back(visit);
    }
    // Set before the decision to go on, so returning false ends the visit but still deletes the
    // current cookie.
    deleteCookie = delete_all_;
    return decide_ ? decide_(visit) : true;
  }

 private:
  std::shared_ptr<VisitRecord> record_;
  std::function<bool(const ::CookieSeen&)> decide_;
  const bool delete_all_;
  IMPLEMENT_REFCOUNTING(Collector);
};

// One object serves both kinds of call; the overloads are told apart by their bool or int
// argument. Each stores |done| last, so a thread that sees |done| set also sees the result and the
// thread flag.
class Completion : public CefSetCookieCallback, public CefDeleteCookiesCallback {
 public:
  void OnComplete(bool success) override {
    set_ok = success;
    on_ui = CefCurrentlyOn(TID_UI);
    done = true;
  }
  void OnComplete(int num_deleted) override {
    deleted = num_deleted;
    on_ui = CefCurrentlyOn(TID_UI);
    done = true;
  }
  std::atomic<bool> done{false};
  std::atomic<bool> set_ok{false};
  // Remains -1 until a delete completes, which keeps "no answer yet" apart from a completed delete
  // that matched nothing (0).
  std::atomic<int> deleted{-1};
  std::atomic<bool> on_ui{false};
  IMPLEMENT_REFCOUNTING(Completion);
};

// All tests share the one global cookie store, and several check exact counts. It is therefore
// emptied before and after each test.
class CookieManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    manager_ = CefCookieManager::GetGlobalManager(nullptr);
    ASSERT_TRUE(manager_);
    // A fatal failure in here during SetUp makes GoogleTest skip the test body, so no test runs
    // against a store that was not emptied.
    DeleteAll();
  }
  void TearDown() override { DeleteAll(); }

  // An empty URL with an empty name selects every cookie. DeleteCookies returning true just means
  // that the delete was accepted, hence the wait for the callback.
  void DeleteAll() {
    CefRefPtr<Completion> done = new Completion();
    ASSERT_TRUE(manager_->DeleteCookies("", "", done.get()));
    ASSERT_TRUE(nettest::WaitUntil([&] { return done->done.load(); }));
  }
  // True needs four things: the call accepted, the callback received in time, success reported,
  // and the callback run on the UI thread. An empty |domain| makes a host cookie.
  bool Set(const std::string& url,
           const std::string& name,
           const std::string& value,
           bool httponly = false,
           const std::string& domain = std::string()) {
    CefCookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.httponly = httponly;
    cookie.domain = domain;
    CefRefPtr<Completion> done = new Completion();
    if (!manager_->SetCookie(url, cookie, done.get()))
      return false;
    return nettest::WaitUntil([&] { return done->done.load(); }) && done->set_ok && done->on_ui;
  }
  // The number comes from the callback, so the call's own result is not looked at. A time-out
  // gives -1 and leaves |on_ui| unwritten.
  int Delete(const std::string& url, const std::string& name, bool* on_ui = nullptr) {
    CefRefPtr<Completion> done = new Completion();
    manager_->DeleteCookies(url, name, done.get());
    if (!nettest::WaitUntil([&] { return done->done.load(); }))
      return -1;
    if (on_ui)
      *on_ui = done->on_ui;
    return done->deleted;
  }
  // The visit of VisitUrlCookies for |url|, once the visitor has been released.
  std::shared_ptr<VisitRecord> VisitUrl(const std::string& url, bool httponly = true) {
    auto record = std::make_shared<VisitRecord>();
    // No reference to the Collector is kept here, so its destructor runs as soon as the engine
    // lets go of it, and the wait below can end.
    EXPECT_TRUE(manager_->VisitUrlCookies(url, httponly, new Collector(record)));
    EXPECT_TRUE(nettest::WaitUntil([&] { return record->released != 0; }));
    return record;
  }
  std::vector<std::string> Names(const std::string& url, bool httponly = true) {
    std::vector<std::string> names;
    // Visits() returns a copy, so the loop's vector stays valid although nothing here holds on to
    // the record.
    for (const auto& visit : VisitUrl(url, httponly)->Visits())
      names.push_back(visit.name);
    return names;
  }

  CefRefPtr<CefCookieManager> manager_;
};

TEST_F(CookieManagerTest, VisitsCountCookiesFilterHttpOnlyAndReleaseTheVisitorOnUi) {
  const std::string url = "http://cookies.test/dir/page";
  ASSERT_TRUE(Set(url, "a", "1"));
  ASSERT_TRUE(Set(url, "b", "2"));
  ASSERT_TRUE(Set(url, "secret", "3", true));
  ASSERT_TRUE(Set("http://elsewhere.test/", "x", "9"));

  // HttpOnly cookies are included by default: a, b and secret make 3, while x belongs to another
  // host and is not counted in |total|.
  auto record = VisitUrl(url);
  const std::vector<CookieSeen> visits = record->Visits();
  ASSERT_EQ(visits.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(visits[i].count, i);
    EXPECT_EQ(visits[i].total, 3);
    EXPECT_TRUE(visits[i].on_ui);
  }
  EXPECT_EQ(record->released, 1);  // released on the UI thread

  std::vector<std::string> names = Names(url, false);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "secret"), 0);
  EXPECT_EQ(Names("http://elsewhere.test/"), std::vector<std::string>{"x"});
}

TEST_F(CookieManagerTest, AVisitorWithNothingToVisitIsReleasedAtOnceOnUi) {
  auto record = VisitUrl("http://nothing.test/");
  EXPECT_TRUE(record->Visits().empty());
  EXPECT_EQ(record->released, 1);
  // A URL the store cannot use: refused at once, the visitor goes with the caller's reference.
  auto refused = std::make_shared<VisitRecord>();
  // Nothing waits here: |released| is read right after the call, so the visitor must already be
  // gone by then. It went on the test thread, which gives 2.
  EXPECT_FALSE(manager_->VisitUrlCookies("not a url", true, new Collector(refused)));
  EXPECT_EQ(refused->released, 2);
}

TEST_F(CookieManagerTest, DeletesByNameByUrlAndEverything) {
  const std::string one = "http://one.test/";
  const std::string two = "http://two.test/";
  ASSERT_TRUE(Set(one, "a", "1"));
  ASSERT_TRUE(Set(one, "b", "2"));
  ASSERT_TRUE(Set(two, "a", "3"));
  ASSERT_TRUE(Set(two, "c", "4"));
  bool on_ui = false;
  EXPECT_EQ(Delete(one, "a", &on_ui), 1);
  EXPECT_TRUE(on_ui);
  EXPECT_EQ(Names(one), std::vector<std::string>{"b"});
  EXPECT_EQ(Names(two).size(), 2u);
  EXPECT_EQ(Delete(two, ""), 2);
  EXPECT_TRUE(Names(two).empty());
  EXPECT_EQ(Names(one), std::vector<std::string>{"b"});
  EXPECT_EQ(Delete(one, "nope"), 0);
  // Only b of the first site is left by now, so deleting everything reports 1.
  EXPECT_EQ(Delete("", ""), 1);
  EXPECT_TRUE(Names(one).empty());
  // A delete that cannot be carried out still completes.
  CefRefPtr<Completion> done = new Completion();
  EXPECT_FALSE(manager_->DeleteCookies("bad url", "a", done.get()));
  ASSERT_TRUE(nettest::WaitUntil([&] { return done->done.load(); }));
  EXPECT_EQ(done->deleted, 0);
  EXPECT_TRUE(done->on_ui);
}

TEST_F(CookieManagerTest, AnEmptyUrlWithANameDeletesThatNameOnEverySiteOnly) {
  ASSERT_TRUE(Set("http://one.test/", "a", "1"));
  ASSERT_TRUE(Set("http://one.test/", "b", "2"));
  ASSERT_TRUE(Set("http://two.test/", "a", "3"));
  ASSERT_TRUE(Set("http://two.test/", "c", "4"));
  // Two of the four cookies are named a, one on each site, so the count is 2 and b and c remain.
  EXPECT_EQ(Delete("", "a"), 2);
  EXPECT_EQ(Names("http://one.test/"), std::vector<std::string>{"b"});
  EXPECT_EQ(Names("http://two.test/"), std::vector<std::string>{"c"});
}

TEST_F(CookieManagerTest, AUrlAloneDeletesTheHostsOwnCookiesAndLeavesThoseOfItsDomain) {
  ASSERT_TRUE(Set("http://a.shared.test/dir/page", "own", "1"));  // path /dir
  ASSERT_TRUE(Set("http://a.shared.test/", "wide", "2", false, "shared.test"));
  ASSERT_TRUE(Set("http://a.shared.test/", "wide2", "3", false, ".shared.test"));
  // With the host itself as its domain (".a.shared.test"), as the library sets its cookies.
  ASSERT_TRUE(Set("http://a.shared.test/", "exact", "4", false, "a.shared.test"));
  ASSERT_TRUE(Set("http://sub.a.shared.test/", "deeper", "5", false, "sub.a.shared.test"));
  // Both spellings of the parent domain, with and without the leading dot, make a cookie that a
  // sibling host sees. The other cookies set so far do not reach it.
  EXPECT_EQ(Names("http://b.shared.test/").size(), 2u);
  // The host's own cookies go whatever their path, and so does the domain cookie of the host
  // itself; those of its parent domain are other hosts' too, and a subdomain's are its own.
  EXPECT_EQ(Delete("http://a.shared.test/", ""), 2);
  // The three are wide, wide2 and deeper; exact would have made a fourth before the delete.
  EXPECT_EQ(Names("http://sub.a.shared.test/").size(), 3u);
  // Asks under /dir/ so that "own", whose path is /dir, would show up if the delete had missed it.
  std::vector<std::string> left = Names("http://a.shared.test/dir/");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"wide", "wide2"}));
  // With a name, the domain's cookie of that name goes too.
  EXPECT_EQ(Delete("http://a.shared.test/", "wide"), 1);
  EXPECT_EQ(Names("http://b.shared.test/"), std::vector<std::string>{"wide2"});
}

TEST_F(CookieManagerTest, AVisitorCanDeleteAndStopAndPageCookiesAreSeen) {
  nettest::TestServer server;
  ASSERT_TRUE(server.Start());
  server.Fallback([](const nettest::HttpRequest&) {
    nettest::HttpResponse response = nettest::TextResponse("text/html", "<html>set</html>");
    response.headers.emplace_back("Set-Cookie", "from_page=yes; Path=/");
    response.headers.emplace_back("Set-Cookie", "also=1; Path=/; HttpOnly");
    return response;
  });
  // No request context is given, so the page's browser reports the global one, in keeping with the
  // global manager that reads the cookies.
  CefRefPtr<nettest::TestClient> client = new nettest::TestClient();
  nettest::TestPage page(client.get());
  ASSERT_TRUE(page.Open());
  ASSERT_TRUE(page.Load(server.Url("/set")));
  std::vector<std::string> names = Names(server.Url("/"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"also", "from_page"}));
  page.Close();

  // The visitor deletes the first cookie and stops.
  auto record = std::make_shared<VisitRecord>();
  // Asks for deletion and returns false on the first cookie: one visit is recorded and one of the
  // two cookies goes.
  ASSERT_TRUE(manager_->VisitAllCookies(new Collector(
      record, [](const CookieSeen&) { return false; }, true)));
  ASSERT_TRUE(nettest::WaitUntil([&] { return record->released != 0; }));
  EXPECT_EQ(record->Visits().size(), 1u);
  // Polls with a fresh visit each time, because the visitor's release does not tell that the
  // deletion has already reached the store.
  EXPECT_TRUE(nettest::WaitUntil([&] { return Names(server.Url("/")).size() == 1; }));
}

TEST_F(CookieManagerTest, FlushAndTheGlobalManagerCompleteOnUi) {
  // The value is 0 while pending, 1 after completion on the UI thread and 2 after completion
  // elsewhere. A wrong thread thus ends the wait and fails the comparison instead of timing out.
  class Done : public CefCompletionCallback {
   public:
    void OnComplete() override { on_ui = CefCurrentlyOn(TID_UI) ? 1 : 2; }
    std::atomic<int> on_ui{0};
    IMPLEMENT_REFCOUNTING(Done);
  };
  CefRefPtr<Done> flushed = new Done();
  EXPECT_TRUE(manager_->FlushStore(flushed.get()));
  CefRefPtr<Done> ready = new Done();
  EXPECT_EQ(CefCookieManager::GetGlobalManager(ready.get()), manager_);
  EXPECT_TRUE(nettest::WaitUntil([&] { return flushed->on_ui && ready->on_ui; }));
  EXPECT_EQ(flushed->on_ui, 1);
  EXPECT_EQ(ready->on_ui, 1);
}

}  // namespace
