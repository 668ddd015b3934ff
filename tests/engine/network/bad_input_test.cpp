// Bad input against real Chromium: resource handlers that never answer, fail or end half-way,
// requests the page gives up while their handler works, URLs that do not parse, and cookies the
// store must refuse. Nothing may crash or hang; the page sees a failed request and every
// handler is cancelled and let go.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "include/cef_cookie.h"
#include "include/cef_urlrequest.h"
#include "net_test_client.h"
#include "net_test_env.h"
#include "net_test_fixture.h"
#include "net_test_handlers.h"
#include "net_test_page.h"

namespace {

using dzengine::Json;
using nettest::kLongWaitMs;

const bool kEngine = (nettest::UseEngine({}), true);

// What became of the handlers of one kind.
struct Tally {
  std::atomic<int> started{0};
  std::atomic<int> cancels{0};
  std::atomic<int> released{0};
};

// A handler for |size| bytes of body that misbehaves as |mode| says.
class MisbehavingHandler : public CefResourceHandler {
 public:
  enum class Mode {
    kNeverAnswers,   // ProcessRequest keeps its callback and never calls it
    kFailsHalfWay,   // Read fails (ERR_FAILED) after half the body
    kEndsHalfWay,    // Read reports the end after half the announced body
    kStallsReading,  // the first Read gives data, the next one waits for good
    kWhole,          // gives the whole body at once
  };

  MisbehavingHandler(Mode mode, size_t size, std::shared_ptr<Tally> tally)
      : mode_(mode), size_(size), tally_(std::move(tally)) {}
  ~MisbehavingHandler() override { ++tally_->released; }

  bool Open(CefRefPtr<CefRequest> request,
            bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    if (mode_ == Mode::kNeverAnswers)
      return CefResourceHandler::Open(request, handle_request, callback);
    ++tally_->started;
    handle_request = true;
    return true;
  }
  bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback> callback) override {
    ++tally_->started;
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = callback;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("application/octet-stream");
    response_length = static_cast<int64_t>(size_);
  }
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    const size_t half = size_ / 2;
    bytes_read = 0;
    if (mode_ == Mode::kStallsReading && offset_ > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      kept_read_ = callback;
      return true;
    }
    const size_t end = mode_ == Mode::kStallsReading || mode_ == Mode::kWhole ? size_ : half;
    if (offset_ >= end) {
      if (mode_ == Mode::kFailsHalfWay)
        bytes_read = ERR_FAILED;
      return false;
    }
    const size_t n = std::min(static_cast<size_t>(bytes_to_read), end - offset_);
    memset(data_out, 'b', n);
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return true;
  }
  void Cancel() override {
    ++tally_->cancels;
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = nullptr;
    kept_read_ = nullptr;
  }

 private:
  const Mode mode_;
  const size_t size_;
  std::shared_ptr<Tally> tally_;
  size_t offset_ = 0;
  std::mutex mutex_;
  CefRefPtr<CefCallback> kept_;
  CefRefPtr<CefResourceReadCallback> kept_read_;

  IMPLEMENT_REFCOUNTING(MisbehavingHandler);
};

const char kPage[] = "<html><body>bad input</body></html>";

class BadInputTest : public nettest::ServedPageTest {
 protected:
  CefRefPtr<CefResourceHandler> Serve(const std::string& url) override {
    if (url.find("bad.test/page") != std::string::npos)
      return new nettest::BufferHandler(200, "text/html", kPage);
    std::lock_guard<std::mutex> lock(mutex_);
    if (url.find("/misbehaving") == std::string::npos)
      return nullptr;
    return new MisbehavingHandler(mode_, size_, tally_);
  }
  // The next handler of "/misbehaving" misbehaves as |mode| for a body of |size| bytes.
  std::shared_ptr<Tally> Misbehave(MisbehavingHandler::Mode mode, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    size_ = size;
    tally_ = std::make_shared<Tally>();
    return tally_;
  }
  void OpenBadPage() {
    OpenPage();
    ASSERT_TRUE(page_->Load("http://bad.test/page"));
  }
  // Page script: fetches |url| (with |options|) and reads the body; "ok <bytes>" or
  // "failed <error name>".
  std::string FetchOutcome(const std::string& url, const std::string& options = "{}") {
    const Json result = page_->Evaluate(
        "fetch('" + url + "', " + options +
            ").then(r => r.arrayBuffer()).then(b => 'ok ' + b.byteLength, e => 'failed ' + "
            "e.name)",
        kLongWaitMs);
    return result.is_string() ? result.get<std::string>() : "no answer: " + result.dump();
  }
  bool PageAlive() { return page_->Evaluate("6 * 7") == 42; }

  std::mutex mutex_;
  MisbehavingHandler::Mode mode_ = MisbehavingHandler::Mode::kNeverAnswers;
  size_t size_ = 0;
  std::shared_ptr<Tally> tally_ = std::make_shared<Tally>();
};

TEST_F(BadInputTest, HandlersThatFailOrEndHalfWayFailThePagesRequest) {
  using Mode = MisbehavingHandler::Mode;
  struct Case {
    Mode mode;
    size_t size;  // small answers go whole, big ones are streamed
  } cases[] = {
      {Mode::kFailsHalfWay, 20 * 1024},
      {Mode::kFailsHalfWay, 3 * 1024 * 1024},
      {Mode::kEndsHalfWay, 20 * 1024},
      {Mode::kEndsHalfWay, 3 * 1024 * 1024},
  };
  OpenBadPage();
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(static_cast<int>(c.mode)) + "/" + std::to_string(c.size);
    std::shared_ptr<Tally> tally = Misbehave(c.mode, c.size);
    EXPECT_EQ(FetchOutcome("/misbehaving?" + name), "failed TypeError") << name;
    EXPECT_EQ(tally->started, 1) << name;
    EXPECT_TRUE(nettest::WaitUntil([&] { return tally->released == 1; }, kLongWaitMs)) << name;
  }
  EXPECT_TRUE(PageAlive());
}

TEST_F(BadInputTest, AHandlerThatNeverAnswersEndsWithThePagesOwnTimeout) {
  std::shared_ptr<Tally> tally = Misbehave(MisbehavingHandler::Mode::kNeverAnswers, 100);
  OpenBadPage();
  EXPECT_EQ(FetchOutcome("/misbehaving", "{signal: AbortSignal.timeout(300)}"),
            "failed TimeoutError");
  EXPECT_EQ(tally->started, 1);
  EXPECT_TRUE(nettest::WaitUntil([&] { return tally->cancels == 1; }, kLongWaitMs));
  EXPECT_TRUE(nettest::WaitUntil([&] { return tally->released == 1; }, kLongWaitMs));
  EXPECT_TRUE(PageAlive());
}

TEST_F(BadInputTest, RequestsThePageGivesUpCancelTheirHandler) {
  using Mode = MisbehavingHandler::Mode;
  struct Case {
    const char* name;
    Mode mode;
    size_t size;
    bool navigate_away;  // else the page aborts its fetch
  } cases[] = {
      {"abort before the answer", Mode::kNeverAnswers, 100, false},
      {"abort while streaming", Mode::kStallsReading, 8 * 1024 * 1024, false},
      {"navigate away before the answer", Mode::kNeverAnswers, 100, true},
      {"navigate away while streaming", Mode::kStallsReading, 8 * 1024 * 1024, true},
      // The page does not read the body: the answer waits in the socket when the page gives up.
      {"abort while the answer is on its way", Mode::kWhole, 64 * 1024 * 1024, false},
  };
  OpenBadPage();
  for (const auto& c : cases) {
    std::shared_ptr<Tally> tally = Misbehave(c.mode, c.size);
    // The body is read, or only waited for (a reader that does not read).
    const std::string take =
        c.mode == Mode::kWhole ? "r.body.getReader().closed" : "r.arrayBuffer()";
    page_->Evaluate(
        "window.aborter = new AbortController(); window.responded = false; window.outcome = "
        "fetch('/misbehaving', {signal: aborter.signal}).then(r => { window.responded = true; "
        "return " +
        take + "; }).then(() => 'ok', e => 'failed ' + e.name); 1");
    ASSERT_TRUE(nettest::WaitUntil([&] { return tally->started == 1; }, kLongWaitMs)) << c.name;
    if (c.mode != Mode::kNeverAnswers) {
      // The head has come and the body has begun.
      EXPECT_TRUE(nettest::WaitUntil([&] { return page_->Evaluate("window.responded") == true; },
                                     kLongWaitMs))
          << c.name;
    }
    if (c.navigate_away) {
      ASSERT_TRUE(page_->Load("http://bad.test/page?away")) << c.name;
    } else {
      EXPECT_EQ(page_->Evaluate("aborter.abort(); outcome"), "failed AbortError");
    }
    EXPECT_TRUE(nettest::WaitUntil([&] { return tally->cancels == 1; }, kLongWaitMs)) << c.name;
    EXPECT_TRUE(nettest::WaitUntil([&] { return tally->released == 1; }, kLongWaitMs)) << c.name;
    EXPECT_TRUE(PageAlive()) << c.name;
    if (c.navigate_away) {
      ASSERT_TRUE(page_->Load("http://bad.test/page"));
    }
  }
}

// A URL request client that notes how its request ended.
class EndClient : public CefURLRequestClient {
 public:
  void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
    status = request->GetRequestStatus();
    error = request->GetRequestError();
    ++completions;
  }
  void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
  void OnDownloadData(CefRefPtr<CefURLRequest>, const void*, size_t) override {}
  bool GetAuthCredentials(bool,
                          const CefString&,
                          int,
                          const CefString&,
                          const CefString&,
                          CefRefPtr<CefAuthCallback>) override {
    return false;
  }
  std::atomic<int> completions{0};
  std::atomic<int> status{UR_UNKNOWN};
  std::atomic<int> error{0};
  IMPLEMENT_REFCOUNTING(EndClient);
};

// Completion of a cookie set.
class SetDone : public CefSetCookieCallback {
 public:
  void OnComplete(bool success) override {
    ok = success;
    done = true;
  }
  std::atomic<bool> done{false};
  std::atomic<bool> ok{true};
  IMPLEMENT_REFCOUNTING(SetDone);
};

TEST_F(BadInputTest, UrlsThatDoNotParseAreRefused) {
  CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
  for (const char* url : {"", "not a url", "http://", "http://exa mple.test/", "http://[::1/",
                          "http://a.test:99999/", "//no-scheme.test/"}) {
    CefRefPtr<EndClient> client = new EndClient();
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    request->SetMethod("GET");
    ASSERT_TRUE(nettest::RunOn(TID_IO, [&] { CefURLRequest::Create(request, client, nullptr); }));
    EXPECT_TRUE(nettest::WaitUntil([&] { return client->completions > 0; }, kLongWaitMs)) << url;
    EXPECT_EQ(client->completions, 1) << url;
    EXPECT_EQ(client->status, UR_FAILED) << url;
    EXPECT_LT(client->error, 0) << url;

    CefCookie cookie;
    cookie.name = "name";
    cookie.value = "value";
    CefRefPtr<SetDone> done = new SetDone();
    EXPECT_FALSE(cookies->SetCookie(url, cookie, done.get())) << url;
    EXPECT_TRUE(nettest::WaitUntil([&] { return done->done.load(); })) << url;
    EXPECT_FALSE(done->ok) << url;
  }
}

TEST_F(BadInputTest, CookiesTheStoreMustNotTakeAreRefusedThroughTheCallback) {
  CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
  struct Case {
    const char* url;
    const char* name;
    const char* domain;
  } cases[] = {
      {"http://a.example.test/", "n", "other.test"},           // not the URL's domain
      {"http://a.example.test/", "n", "a.example.test.evil"},  // a longer name
      {"http://a.example.com/", "n", ".com"},                  // a public suffix
      {"http://localhost/", "n", "otherhost"},                 // a host without dots
      {"http://127.0.0.1/", "n", "127.0.0.2"},                 // another address
      {"http://a.example.test/", "bad;name", ""},              // no cookie name
      {"http://a.example.test/", "line\nbreak", ""},
  };
  for (const auto& c : cases) {
    CefCookie cookie;
    cookie.name = c.name;
    cookie.value = "refused-value";
    cookie.domain = c.domain;
    CefRefPtr<SetDone> done = new SetDone();
    cookies->SetCookie(c.url, cookie, done.get());
    EXPECT_TRUE(nettest::WaitUntil([&] { return done->done.load(); })) << c.domain;
    EXPECT_FALSE(done->ok) << c.url << " " << c.name << " " << c.domain;
  }
  // Nothing of it reached the store.
  struct Count : public CefCookieVisitor {
    std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    ~Count() override { *done = true; }
    bool Visit(const CefCookie& cookie, int, int, bool&) override {
      if (cookie.value.ToString() == "refused-value")
        ++*seen;
      return true;
    }
    IMPLEMENT_REFCOUNTING(Count);
  };
  CefRefPtr<Count> visitor = new Count();
  auto seen = visitor->seen;
  auto done = visitor->done;
  ASSERT_TRUE(cookies->VisitAllCookies(visitor.get()));
  visitor = nullptr;
  ASSERT_TRUE(nettest::WaitUntil([&] { return done->load(); }));
  EXPECT_EQ(*seen, 0);
}

}  // namespace
