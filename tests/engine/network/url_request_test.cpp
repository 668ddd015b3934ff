// CefURLRequest: requests of the host itself, sharing Chromium's cookie store.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "include/cef_cookie.h"
#include "include/cef_request_context.h"
#include "include/cef_urlrequest.h"
#include "net_test_env.h"
#include "net_test_handlers.h"
#include "net_test_server.h"

namespace {

using nettest::kLongWaitMs;
using nettest::TextResponse;

const bool kEngine = (nettest::UseEngine({}), true);

// Keeps what the callbacks of one request deliver. They write on the IO thread and the test reads
// on its own, so the tests wait for complete first; a test that looks earlier has to hold mutex.
// Callbacks that still come after completion are counted, not dropped, so that a test can demand
// there were none.
class RecordingClient : public CefURLRequestClient {
 public:
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    ++completions;
    status = request->GetRequestStatus();
    error = request->GetRequestError();
    // A request can end without a response; then http_status stays 0 and the strings stay empty.
    if (CefRefPtr<CefResponse> response = request->GetResponse()) {
      http_status = response->GetStatus();
      mime = response->GetMimeType().ToString();
      header = response->GetHeaderByName("X-Test").ToString();
    }
    // Set last: complete is atomic, so a test that sees it true also sees the fields written
    // before it.
    complete = true;
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    upload_current = current;
    upload_total = total;
    if (complete)
      ++after_complete;
  }
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    download_current = current;
    download_total = total;
    if (complete)
      ++after_complete;
  }
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t length) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    body.append(static_cast<const char*>(data), length);
    ++pieces;
    if (complete)
      ++after_complete;
  }
  // Answers on the spot: Continue hands over the credentials before the method returns true.
  // Returning false declines, and the 401 answer then reaches the client as an ordinary response.
  bool GetAuthCredentials(bool isProxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    Check();
    auth_realm = realm.ToString();
    auth_scheme = scheme.ToString();
    ++auth_asks;
    if (!answer_auth)
      return false;
    callback->Continue("user", "secret");
    return true;
  }
  // Counts a callback on the wrong thread instead of failing there; the test compares the count
  // with 0 on its own thread.
  void Check() {
    if (!CefCurrentlyOn(TID_IO))
      ++wrong_thread;
  }
  bool WaitComplete() {
    return nettest::WaitUntil([&] { return complete.load(); }, kLongWaitMs);
  }

  std::mutex mutex;
  std::atomic<bool> complete{false};
  int completions = 0;
  cef_urlrequest_status_t status = UR_UNKNOWN;
  int error = 0;
  int http_status = 0;
  std::string mime, header, body;
  int pieces = 0;
  int64_t upload_current = 0, upload_total = 0, download_current = 0, download_total = 0;
  int after_complete = 0;
  std::atomic<int> wrong_thread{0};
  // Has to be set before the request starts, since the IO thread reads it.
  bool answer_auth = true;
  std::string auth_realm, auth_scheme;
  std::atomic<int> auth_asks{0};

  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// The cookie store is shared by the whole process, so it is emptied both before and after each
// test; a cookie left over would change the exact Cookie headers and lists compared here.
class UrlRequestTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    manager_ = CefCookieManager::GetGlobalManager(nullptr);
    DeleteAllCookies();
  }
  // Starts a request on the IO thread, as the library does.
  CefRefPtr<CefURLRequest> Start(CefRefPtr<CefRequest> request, CefRefPtr<RecordingClient> client) {
    CefRefPtr<CefURLRequest> made;
    EXPECT_TRUE(
        nettest::RunOn(TID_IO, [&] { made = CefURLRequest::Create(request, client, nullptr); }));
    return made;
  }
  // The default flag lets cookies go both ways: stored ones are sent and those of responses are
  // kept.
  CefRefPtr<CefRequest> Get(const std::string& url, int flags = UR_FLAG_ALLOW_STORED_CREDENTIALS) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetMethod("GET");
    request->SetFlags(flags);
    return request;
  }
  // Returns the cookies a URL would get as "name=value" strings. With no matching cookie Visit is
  // not called at all, so the end can't be told from the visits; the visitor's destructor reports
  // it instead. The list and the flag are shared pointers because they have to outlive the
  // visitor, whose end is what the wait looks for.
  std::vector<std::string> CookieNames(const std::string& url) {
    struct Names : public CefCookieVisitor {
      std::shared_ptr<std::vector<std::string>> names;
      std::shared_ptr<std::atomic<bool>> done;
      ~Names() override { *done = true; }
      bool Visit(const CefCookie& cookie, int, int, bool&) override {
        names->push_back(cookie.name.ToString() + "=" + cookie.value.ToString());
        return true;
      }
      IMPLEMENT_REFCOUNTING(Names);
    };
    auto names = std::make_shared<std::vector<std::string>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    CefRefPtr<Names> visitor = new Names();
    visitor->names = names;
    visitor->done = done;
    EXPECT_TRUE(manager_->VisitUrlCookies(url, true, visitor.get()));
    // The test's own reference has to go, or the destructor would not run and the wait below would
    // time out.
    visitor = nullptr;
    EXPECT_TRUE(nettest::WaitUntil([&] { return done->load(); }));
    return *names;
  }

  void TearDown() override { DeleteAllCookies(); }
  // Deletion is asynchronous, so this returns only once OnComplete has reported, or the wait has
  // failed the test.
  void DeleteAllCookies() {
    struct Done : public CefDeleteCookiesCallback {
      std::atomic<bool> done{false};
      void OnComplete(int) override { done = true; }
      IMPLEMENT_REFCOUNTING(Done);
    };
    CefRefPtr<Done> done = new Done();
    manager_->DeleteCookies("", "", done.get());
    EXPECT_TRUE(nettest::WaitUntil([&] { return done->done.load(); }));
  }

  nettest::TestServer server_;
  CefRefPtr<CefCookieManager> manager_;
};

TEST_F(UrlRequestTest, StoredCookiesAreSentAndResponseCookiesStoredAndTheBodyArrivesOnIo) {
  const std::string body = nettest::TestPattern(300 * 1024);
  server_.Route("/cookies", [&](const nettest::HttpRequest&) {
    nettest::HttpResponse response = TextResponse("application/octet-stream", body);
    response.headers.emplace_back("Set-Cookie", "fresh=2; Path=/");
    response.headers.emplace_back("X-Test", "here");
    return response;
  });
  // The redirect sets a cookie itself, so the request that follows it has to carry hop=1 next to
  // stored=1.
  server_.Route("/hop", [&](const nettest::HttpRequest&) {
    nettest::HttpResponse response = TextResponse("text/plain", "", 302);
    response.headers.emplace_back("Location", "/cookies");
    response.headers.emplace_back("Set-Cookie", "hop=1; Path=/");
    return response;
  });
  CefCookie stored;
  stored.name = "stored";
  stored.value = "1";
  // No callback is given, so the store is polled until the cookie shows up; a request started
  // sooner might go out without it.
  ASSERT_TRUE(manager_->SetCookie(server_.Url("/"), stored, nullptr));
  ASSERT_TRUE(nettest::WaitUntil([&] { return !CookieNames(server_.Url("/")).empty(); }));

  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefURLRequest> request = Start(Get(server_.Url("/hop")), client);
  ASSERT_TRUE(request);
  ASSERT_TRUE(client->WaitComplete());
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_EQ(client->http_status, 200);
  EXPECT_EQ(client->mime, "application/octet-stream");
  EXPECT_EQ(client->header, "here");
  EXPECT_TRUE(client->body == body);
  EXPECT_GT(client->pieces, 1);
  EXPECT_EQ(client->download_current, static_cast<int64_t>(body.size()));
  EXPECT_EQ(client->download_total, static_cast<int64_t>(body.size()));
  EXPECT_EQ(client->wrong_thread, 0);
  auto requests = server_.RequestsFor("/hop");
  ASSERT_EQ(requests.size(), 1u);
  // Only stored=1 here: hop=1 came with the answer to this very request.
  EXPECT_EQ(requests[0].Header("cookie"), "stored=1");
  requests = server_.RequestsFor("/cookies");
  ASSERT_EQ(requests.size(), 1u);
  const std::string sent = requests[0].Header("cookie");
  // Either order passes, since the test sets no order between two cookies of the same path.
  EXPECT_TRUE(sent == "stored=1; hop=1" || sent == "hop=1; stored=1") << sent;
  std::vector<std::string> names = CookieNames(server_.Url("/"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fresh=2", "hop=1", "stored=1"}));
  EXPECT_EQ(request->GetRequestStatus(), UR_SUCCESS);
  EXPECT_TRUE(request->GetRequest()->IsReadOnly());
}

TEST_F(UrlRequestTest, WithoutStoredCredentialsNoCookiesGoEitherWay) {
  server_.Route("/plain", [](const nettest::HttpRequest&) {
    nettest::HttpResponse response = TextResponse("text/plain", "x");
    // Without a Path the cookie would default to / for this URL, so it would show up in the list
    // read below if it were stored.
    response.headers.emplace_back("Set-Cookie", "unwanted=1");
    return response;
  });
  CefCookie stored;
  stored.name = "kept";
  stored.value = "1";
  ASSERT_TRUE(manager_->SetCookie(server_.Url("/"), stored, nullptr));
  ASSERT_TRUE(nettest::WaitUntil([&] { return !CookieNames(server_.Url("/")).empty(); }));
  CefRefPtr<RecordingClient> client = new RecordingClient();
  // The returned reference is dropped at once; the request is expected to run to its end without
  // one.
  Start(Get(server_.Url("/plain"), UR_FLAG_NONE), client);
  ASSERT_TRUE(client->WaitComplete());
  EXPECT_EQ(client->status, UR_SUCCESS);
  ASSERT_EQ(server_.RequestsFor("/plain").size(), 1u);
  EXPECT_EQ(server_.RequestsFor("/plain")[0].Header("cookie"), "");
  EXPECT_EQ(CookieNames(server_.Url("/")), std::vector<std::string>{"kept=1"});
}

TEST_F(UrlRequestTest, PostBodiesHeadersAndUploadProgressGoOut) {
  server_.Route("/post", [](const nettest::HttpRequest& request) {
    return TextResponse("text/plain", "got " + std::to_string(request.body.size()));
  });
  const std::string payload = nettest::TestPattern(200 * 1024);
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(server_.Url("/post"));
  request->SetMethod("POST");
  // Asks for the upload callbacks; without the flag upload_current and upload_total would stay 0
  // instead of reaching 204800.
  request->SetFlags(UR_FLAG_REPORT_UPLOAD_PROGRESS);
  request->SetHeaderByName("X-Custom", "value", true);
  request->SetHeaderByName("Content-Type", "application/octet-stream", true);
  CefRefPtr<CefPostData> data = CefPostData::Create();
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToBytes(payload.size(), payload.data());
  data->AddElement(element);
  request->SetPostData(data);
  CefRefPtr<RecordingClient> client = new RecordingClient();
  Start(request, client);
  ASSERT_TRUE(client->WaitComplete());
  EXPECT_EQ(client->status, UR_SUCCESS);
  EXPECT_EQ(client->body, "got " + std::to_string(payload.size()));
  EXPECT_EQ(client->upload_current, static_cast<int64_t>(payload.size()));
  EXPECT_EQ(client->upload_total, static_cast<int64_t>(payload.size()));
  auto seen = server_.RequestsFor("/post");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("x-custom"), "value");
  EXPECT_TRUE(seen[0].body == payload);
}

TEST_F(UrlRequestTest, CancelCompletesAtOnceAndNothingFollows) {
  server_.Route("/slow", [](const nettest::HttpRequest&) {
    nettest::HttpResponse response = TextResponse("text/plain", std::string(200 * 1024, 's'));
    // 204800 bytes in pieces of 4096 make 50 pieces, and a pause of 50 ms for each spreads them
    // over about 2.5 seconds, so the cancel lands in the middle of the body.
    response.piece_size = 4096;
    response.piece_pause_ms = 50;
    return response;
  });
  CefRefPtr<RecordingClient> client = new RecordingClient();
  CefRefPtr<CefURLRequest> request = Start(Get(server_.Url("/slow")), client);
  // Waits for the first piece, so that the transfer is under way when it is cancelled; pieces is a
  // plain int written on the IO thread, hence the lock.
  ASSERT_TRUE(nettest::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(client->mutex);
        return client->pieces > 0;
      },
      kLongWaitMs));
  ASSERT_TRUE(nettest::RunOn(TID_IO, [&] { request->Cancel(); }));
  ASSERT_TRUE(client->WaitComplete());
  EXPECT_EQ(client->status, UR_CANCELED);
  EXPECT_EQ(client->error, ERR_ABORTED);
  EXPECT_EQ(request->GetRequestStatus(), UR_CANCELED);
  const size_t got = client->body.size();
  EXPECT_LT(got, 200u * 1024u);
  // Give the fetch time to notice; nothing more reaches the client.
  ASSERT_TRUE(nettest::RunOn(TID_IO, [] {}));
  // The empty task above went to the IO thread behind the work already queued there, so a late
  // callback from that work would be counted by now.
  std::lock_guard<std::mutex> lock(client->mutex);
  EXPECT_EQ(client->after_complete, 0);
  EXPECT_EQ(client->completions, 1);
}

TEST_F(UrlRequestTest, FailuresAndChallengesAreReported) {
  // Nobody listens.
  CefRefPtr<RecordingClient> refused = new RecordingClient();
  Start(Get("http://127.0.0.1:" + std::to_string(nettest::UnusedLoopbackPort()) + "/"), refused);
  ASSERT_TRUE(refused->WaitComplete());
  EXPECT_EQ(refused->status, UR_FAILED);
  EXPECT_EQ(refused->error, ERR_CONNECTION_REFUSED);
  // Not an HTTP URL.
  CefRefPtr<RecordingClient> scheme = new RecordingClient();
  // Fails before any connection is made, yet the outcome still comes through OnRequestComplete.
  Start(Get("myapp://x/"), scheme);
  ASSERT_TRUE(scheme->WaitComplete());
  EXPECT_EQ(scheme->status, UR_FAILED);
  EXPECT_EQ(scheme->error, ERR_UNKNOWN_URL_SCHEME);

  // Matches the user name and password that RecordingClient passes to Continue.
  const std::string expected = "Basic " + nettest::Base64("user:secret");
  server_.Route("/guarded", [expected](const nettest::HttpRequest& request) {
    if (request.Header("authorization") != expected) {
      nettest::HttpResponse response = TextResponse("text/plain", "who are you", 401);
      response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"guarded area\"");
      return response;
    }
    return TextResponse("text/plain", "welcome");
  });
  CefRefPtr<RecordingClient> answered = new RecordingClient();
  Start(Get(server_.Url("/guarded")), answered);
  ASSERT_TRUE(answered->WaitComplete());
  EXPECT_EQ(answered->http_status, 200);
  EXPECT_EQ(answered->body, "welcome");
  EXPECT_EQ(answered->auth_realm, "guarded area");
  EXPECT_EQ(answered->auth_scheme, "basic");
  EXPECT_EQ(answered->wrong_thread, 0);

  CefRefPtr<RecordingClient> declined = new RecordingClient();
  declined->answer_auth = false;
  Start(Get(server_.Url("/guarded")), declined);
  ASSERT_TRUE(declined->WaitComplete());
  // An HTTP error is not a failed request: the exchange worked, so the status is UR_SUCCESS and
  // the 401 page is the body.
  EXPECT_EQ(declined->status, UR_SUCCESS);
  EXPECT_EQ(declined->http_status, 401);
  EXPECT_EQ(declined->body, "who are you");
  // One question only: declining is final. The 401 above also shows that the credentials accepted
  // for the earlier request were not reused.
  EXPECT_EQ(declined->auth_asks, 1);
}

}  // namespace
