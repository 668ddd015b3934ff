// The resource loader driving handlers on the IO thread, and the stream server for big answers.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "include/wrapper/cef_closure_task.h"
#include "net_test_env.h"
#include "src/net/net_resource_loader.h"
#include "src/net/net_stream_server.h"

namespace {

// Starts the engine's threads during initialisation of the globals. The tests here drive handlers
// directly and open no page.
const bool kEngine = (nettest::UseEngineThreadsOnly(), true);

using dzengine::ResourceLoader;

// Makes a body whose blocks differ from each other. With i * 7 alone the bytes would repeat every
// 256 positions; the i / 251 term shifts them, so byte 0 is 0 but byte 256 is (1792 + 1) & 0xFF =
// 1. Swapped or repeated blocks then show up in a comparison.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

// A handler whose every step can answer at once, later, never, or not at all.
class ScriptedHandler : public CefResourceHandler {
 public:
  // Chooses where and when the request is accepted. The kOpen values settle it in Open; the
  // kProcess values make Open decline, so the loader falls back to ProcessRequest.
  enum class Start {
    kOpenNow,
    kOpenLater,
    kProcessNow,
    kProcessLater,
    kProcessCancel,
    kProcessDrop,
    kProcessNever
  };
  Start start = Start::kProcessNow;
  bool use_read = false;     // Read instead of ReadResponse
  bool async_reads = false;  // every read answers later from another thread
  int status = 200;
  std::string mime = "text/html";
  std::string redirect;
  cef_errorcode_t error = ERR_NONE;
  // Passed on as it is unless it is -2; -1 announces an unknown length.
  int64_t announced_length = -1;  // -2: announce the real length
  std::string body;
  bool supports_skip = false;

  // The counters are atomic because the test thread reads them while the loader may be calling the
  // handler on another thread.
  std::atomic<int> cancels{0};
  std::atomic<int64_t> skipped{0};
  // Holding this reference is what separates kProcessNever from kProcessDrop: the callback stays
  // alive, so the loader gets no sign that nobody will answer.
  CefRefPtr<CefCallback> kept;

  // The result and handle_request together give three answers: true with true opens at once, true
  // with false promises a callback later, and false with false asks for ProcessRequest instead.
  bool Open(CefRefPtr<CefRequest> request,
            bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    if (start == Start::kOpenNow) {
      handle_request = true;
      return true;
    }
    if (start == Start::kOpenLater) {
      handle_request = false;
      Later([callback] { callback->Continue(); });
      return true;
    }
    handle_request = false;
    return false;
  }

  // Returning true accepts the request, but headers are read only after the callback continues. It
  // may continue inside this very call, which the loader has to cope with.
  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override {
    switch (start) {
      case Start::kProcessNow:
        callback->Continue();
        return true;
      case Start::kProcessLater:
        Later([callback] { callback->Continue(); });
        return true;
      case Start::kProcessCancel:
        // The refusal comes through the callback although the method still returns true, so the
        // loader cannot rely on the return value alone.
        callback->Cancel();
        return true;
      case Start::kProcessDrop:
        return true;  // the callback goes with this call
      case Start::kProcessNever:
        kept = callback;
        return true;
      default:
        return false;
    }
  }

  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& redirectUrl) override {
    response->SetStatus(status);
    response->SetMimeType(mime);
    response->SetError(error);
    response->SetHeaderByName("X-Handler", "yes", true);
    // The value is wrong on purpose: a test checks that it is missing from the answer.
    response->SetHeaderByName("Content-Length", "999", true);  // the engine frames the body
    response_length = announced_length == -2 ? static_cast<int64_t>(body.size()) : announced_length;
    if (!redirect.empty())
      redirectUrl = redirect;
  }

  // Moves the read position the whole distance in one call, so the next read starts at the
  // requested byte. Without support, the base class refuses the skip.
  bool Skip(int64_t bytes_to_skip,
            int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> callback) override {
    if (!supports_skip)
      return CefResourceHandler::Skip(bytes_to_skip, bytes_skipped, callback);
    offset_ += static_cast<size_t>(bytes_to_skip);
    skipped += bytes_to_skip;
    bytes_skipped = bytes_to_skip;
    return true;
  }

  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    // The base class version declines in a way that sends the loader to ReadResponse, which tests
    // the older reading path.
    if (!use_read)
      return CefResourceHandler::Read(data_out, bytes_to_read, bytes_read, callback);
    // The bytes are copied before the method returns, even in the late case; only the count
    // arrives later. At the end of the body the count is 0, which tells the loader there is no
    // more.
    const int n = Take(data_out, bytes_to_read);
    if (!async_reads) {
      bytes_read = n;
      return n > 0;
    }
    // A zero count together with true means the data is still to come, not that the body has
    // ended.
    bytes_read = 0;
    Later([callback, n] { callback->Continue(n); });
    return true;
  }

  bool ReadResponse(void* data_out,
                    int bytes_to_read,
                    int& bytes_read,
                    CefRefPtr<CefCallback> callback) override {
    // The end is tested before the asynchronous step, so a finished body returns false at once and
    // no further callback is started.
    if (offset_ >= body.size())
      return false;
    // This callback carries no byte count, so each late read takes two calls. The first sets
    // ready_ and returns 0 bytes; Continue makes the loader call again, and the second call
    // delivers data and clears the flag for the next round.
    if (async_reads && !ready_) {
      ready_ = true;
      bytes_read = 0;
      Later([callback] { callback->Continue(); });
      return true;
    }
    ready_ = false;
    bytes_read = Take(data_out, bytes_to_read);
    return true;
  }

  void Cancel() override { ++cancels; }

 private:
  int Take(void* data_out, int bytes_to_read) {
    // Takes the smaller of the room offered and what is left: with 10 bytes left and room for 4,
    // three calls give 4, 4 and 2.
    const size_t n = std::min(static_cast<size_t>(bytes_to_read), body.size() - offset_);
    memcpy(data_out, body.data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }
  // Each late answer comes from a new thread, so the loader has to bring it back to the IO thread
  // itself.
  void Later(std::function<void()> work) { nettest::RunOnNewThread(std::move(work)); }

  size_t offset_ = 0;
  bool ready_ = false;

  IMPLEMENT_REFCOUNTING(ScriptedHandler);
};

// What one load has reported so far, shared by the loader's callbacks and the test thread. The
// mutex guards answered and answer; the finishing values are atomics and need no lock.
struct Run {
  std::mutex mutex;
  bool answered = false;
  ResourceLoader::Answer answer;
  std::atomic<bool> finished{false};
  std::atomic<bool> finished_ok{false};
  std::atomic<int64_t> bytes{0};
  CefRefPtr<ResourceLoader> loader;
};

// Starts a loader for the handler on the IO thread and returns the record its callbacks fill in.
// The callbacks hold the record by shared pointer, so it survives a test that ends early.
std::shared_ptr<Run> Load(CefRefPtr<CefResourceHandler> handler,
                          const std::string& range = std::string()) {
  auto run = std::make_shared<Run>();
  CefRefPtr<dzengine::NetRequest> request = new dzengine::NetRequest();
  request->SetURL("http://test/resource");
  if (!range.empty())
    request->SetHeaderByName("Range", range, true);
  // Frozen last, because a read-only request would ignore the Range header.
  request->SetReadOnly(true);
  EXPECT_TRUE(nettest::RunOn(TID_IO, [run, handler, request] {
    run->loader = new ResourceLoader(
        handler, request,
        [run](ResourceLoader::Answer answer) {
          // The answer must arrive on the IO thread whichever thread continued the handler, and at
          // most once per load.
          EXPECT_TRUE(CefCurrentlyOn(TID_IO));
          std::lock_guard<std::mutex> lock(run->mutex);
          EXPECT_FALSE(run->answered);
          run->answered = true;
          run->answer = std::move(answer);
        },
        [run](bool ok, int64_t bytes) {
          run->finished_ok = ok;
          run->bytes = bytes;
          // Set after the other two values, so a test that sees finished also sees the matching
          // result and byte count.
          run->finished = true;
        });
    run->loader->Start();
  }));
  return run;
}

// Once this returns true, tests read the answer without the lock; that works because an answer is
// given only once.
bool WaitAnswered(const std::shared_ptr<Run>& run) {
  return nettest::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(run->mutex);
        return run->answered;
      },
      10000);
}

// Names are compared exactly, case included. The marker for a missing header lets a test assert
// its absence in the same way as a value.
std::string HeaderOf(const ResourceLoader::Answer& answer, const std::string& name) {
  for (const auto& header : answer.headers) {
    if (header.first == name)
      return header.second;
  }
  return "<none>";
}

// Reads a whole HTTP response from |url| (http://127.0.0.1:port/path) with Winsock.
std::string Fetch(const std::string& url) {
  const size_t host_start = url.find("//") + 2;
  const size_t colon = url.find(':', host_start);
  const size_t slash = url.find('/', host_start);
  const int port = atoi(url.substr(colon + 1, slash - colon - 1).c_str());
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    closesocket(s);
    return "connect failed";
  }
  // Connection: close makes the server end the connection after the answer, and that is how the
  // loop below knows it has everything.
  const std::string request =
      "GET " + url.substr(slash) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string response;
  char buffer[65536];
  int got;
  // One recv may return any part of the response, so pieces are appended until the result is 0
  // (closed) or negative (error).
  while ((got = recv(s, buffer, sizeof(buffer), 0)) > 0)
    response.append(buffer, static_cast<size_t>(got));
  closesocket(s);
  return response;
}

// Joins the data of a chunked body. For "3\r\nabc\r\n0\r\n\r\n" the first size line ends at 1,
// "abc" is copied, and pos becomes 1 + 2 + 3 + 2 = 8, where the zero size stops the loop.
std::string Dechunk(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t line_end = body.find("\r\n", pos);
    const size_t size = strtoul(body.substr(pos, line_end - pos).c_str(), nullptr, 16);
    if (size == 0)
      break;
    out += body.substr(line_end + 2, size);
    pos = line_end + 2 + size + 2;
  }
  return out;
}

TEST(ResourceLoaderTest, EveryWayOfStartingAndReadingGivesTheWholeAnswer) {
  struct Case {
    ScriptedHandler::Start start;
    bool use_read;
    bool async_reads;
  } cases[] = {
      {ScriptedHandler::Start::kProcessNow, false, false},
      {ScriptedHandler::Start::kProcessLater, false, true},
      {ScriptedHandler::Start::kOpenNow, true, false},
      {ScriptedHandler::Start::kOpenLater, true, true},
  };
  // Several reads' worth, all sent whole.
  const std::string body = Pattern(200000);
  // Raises the size up to which bodies are sent whole, then restores it. The limit is shared by
  // all loaders, and the destructor also runs when an assertion leaves the test early; otherwise
  // the streaming tests would see the raised value.
  struct WholeUpTo {
    size_t saved = ResourceLoader::limits().whole_body_max;
    WholeUpTo() { ResourceLoader::limits().whole_body_max = 1024 * 1024; }
    ~WholeUpTo() { ResourceLoader::limits().whole_body_max = saved; }
  } whole_up_to;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << static_cast<int>(c.start) << " read "
                                    << c.use_read << " async " << c.async_reads);
    CefRefPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->start = c.start;
    handler->use_read = c.use_read;
    handler->async_reads = c.async_reads;
    handler->status = 201;
    handler->mime = "image/png";
    handler->body = body;
    auto run = Load(handler.get());
    if (!WaitAnswered(run)) {
      std::string state;
      // The loader works on the IO thread, so its state is read there too.
      nettest::RunOn(TID_IO, [&] { state = run->loader->DescribeState(); });
      FAIL() << "no answer: " << state;
    }
    ASSERT_EQ(run->answer.kind, ResourceLoader::Answer::Kind::kWhole);
    EXPECT_EQ(run->answer.status, 201);
    EXPECT_EQ(HeaderOf(run->answer, "Content-Type"), "image/png");
    EXPECT_EQ(HeaderOf(run->answer, "X-Handler"), "yes");
    // The handler's own Content-Length of 999 must not get through beside a body of 200000 bytes.
    EXPECT_EQ(HeaderOf(run->answer, "Content-Length"), "<none>");
    EXPECT_TRUE(run->answer.body == body) << "body differs";
    // The finish is a separate callback and may come after the answer.
    EXPECT_TRUE(nettest::WaitUntil([&] { return run->finished.load(); }));
    EXPECT_TRUE(run->finished_ok);
    EXPECT_EQ(handler->cancels, 0);
  }
}

// Cancelling the callback and letting it go unused must both end as ERR_ABORTED. In the dropped
// case the destruction of the callback is the only signal there is.
TEST(ResourceLoaderTest, RefusalsAndDroppedCallbacksFailTheRequest) {
  for (auto start :
       {ScriptedHandler::Start::kProcessCancel, ScriptedHandler::Start::kProcessDrop}) {
    CefRefPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->start = start;
    auto run = Load(handler.get());
    ASSERT_TRUE(WaitAnswered(run));
    EXPECT_EQ(run->answer.kind, ResourceLoader::Answer::Kind::kFail);
    EXPECT_EQ(run->answer.error, ERR_ABORTED);
  }
  CefRefPtr<ScriptedHandler> failing = new ScriptedHandler();
  // This handler starts normally and reports its error with the headers, so the answer carries
  // that code instead of ERR_ABORTED.
  failing->error = ERR_FILE_NOT_FOUND;
  auto run = Load(failing.get());
  ASSERT_TRUE(WaitAnswered(run));
  EXPECT_EQ(run->answer.kind, ResourceLoader::Answer::Kind::kFail);
  EXPECT_EQ(run->answer.error, ERR_FILE_NOT_FOUND);
}

TEST(ResourceLoaderTest, AHandlerThatNeverContinuesIsCancelledFromOutside) {
  CefRefPtr<ScriptedHandler> handler = new ScriptedHandler();
  handler->start = ScriptedHandler::Start::kProcessNever;
  auto run = Load(handler.get());
  EXPECT_TRUE(nettest::RunOn(TID_IO, [] {}));  // the start has run
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    EXPECT_FALSE(run->answered);
  }
  // Cancelling is done on the IO thread like the rest of the loader's work. The checks below need
  // no polling because the cancel has finished when RunOn returns.
  ASSERT_TRUE(nettest::RunOn(TID_IO, [run] { run->loader->Cancel(); }));
  EXPECT_EQ(handler->cancels, 1);
  EXPECT_TRUE(run->finished);
  EXPECT_FALSE(run->finished_ok);
  // A late answer changes nothing.
  handler->kept->Continue();
  handler->kept = nullptr;
  // An empty task behind the late Continue: whatever that call posted to the IO thread has run
  // before the last check.
  EXPECT_TRUE(nettest::RunOn(TID_IO, [] {}));
  std::lock_guard<std::mutex> lock(run->mutex);
  EXPECT_FALSE(run->answered);
}

// A redirect address set by the handler wins over its status: 200 becomes 302, and the address
// goes into Location.
TEST(ResourceLoaderTest, RedirectsAnswerWithLocation) {
  CefRefPtr<ScriptedHandler> handler = new ScriptedHandler();
  handler->redirect = "http://elsewhere/x";
  auto run = Load(handler.get());
  ASSERT_TRUE(WaitAnswered(run));
  EXPECT_EQ(run->answer.kind, ResourceLoader::Answer::Kind::kWhole);
  EXPECT_EQ(run->answer.status, 302);
  EXPECT_EQ(HeaderOf(run->answer, "Location"), "http://elsewhere/x");
}

TEST(ResourceLoaderTest, RangeRequestsSkipFirstAndFailWithoutSkip) {
  CefRefPtr<ScriptedHandler> handler = new ScriptedHandler();
  handler->supports_skip = true;
  handler->body = "0123456789";
  // The handler is asked to skip 4 bytes before the first read, so 6 of the 10 remain.
  auto run = Load(handler.get(), "bytes=4-");
  ASSERT_TRUE(WaitAnswered(run));
  EXPECT_EQ(run->answer.body, "456789");
  EXPECT_EQ(handler->skipped, 4);

  CefRefPtr<ScriptedHandler> no_skip = new ScriptedHandler();
  no_skip->body = "0123456789";
  // A handler that cannot skip must fail the request; serving from byte 0 would give the page the
  // wrong part of the resource.
  run = Load(no_skip.get(), "bytes=4-");
  ASSERT_TRUE(WaitAnswered(run));
  EXPECT_EQ(run->answer.kind, ResourceLoader::Answer::Kind::kFail);
}

TEST(ResourceLoaderTest, BigAnswersStreamByteExactWithOrWithoutALength) {
  ASSERT_NE(dzengine::StreamServer::Get(), nullptr);
  // 5242897 bytes, above the limit for whole bodies, so the answer is a stream address instead of
  // the data.
  const std::string body = Pattern(5 * 1024 * 1024 + 17);
  for (bool known_length : {true, false}) {
    CefRefPtr<ScriptedHandler> handler = new ScriptedHandler();
    handler->body = body;
    handler->use_read = true;
    handler->start = ScriptedHandler::Start::kOpenNow;
    // With -2 the handler announces the real size and the server can send Content-Length; with -1
    // the size is unknown and the body has to be chunked.
    handler->announced_length = known_length ? -2 : -1;
    auto run = Load(handler.get());
    ASSERT_TRUE(WaitAnswered(run));
    ASSERT_EQ(run->answer.kind, ResourceLoader::Answer::Kind::kStream);
    const std::string response = Fetch(run->answer.stream_url);
    const size_t head_end = response.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << response.substr(0, 200);
    const std::string head = response.substr(0, head_end);
    EXPECT_EQ(head.compare(0, 12, "HTTP/1.1 200"), 0) << head;
    EXPECT_NE(head.find("X-Handler: yes"), std::string::npos);
    const std::string payload = response.substr(head_end + 4);
    if (known_length) {
      EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
      EXPECT_TRUE(payload == body) << payload.size();
    } else {
      EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos);
      EXPECT_TRUE(Dechunk(payload) == body);
    }
    EXPECT_TRUE(nettest::WaitUntil([&] { return run->finished.load(); }));
    // Counts the body's bytes only, so the result is the same with and without chunk framing.
    EXPECT_EQ(run->bytes, static_cast<int64_t>(body.size()));
    // The token served once.
    EXPECT_NE(Fetch(run->answer.stream_url).find("404"), std::string::npos);
  }
}

TEST(ResourceLoaderTest, AStreamWhoseReaderGoesAwayCancelsTheHandler) {
  CefRefPtr<ScriptedHandler> handler = new ScriptedHandler();
  // 40 MiB is far more than the socket buffers are expected to take, so the handler still has data
  // left when the reader hangs up.
  handler->body = Pattern(40 * 1024 * 1024);
  handler->use_read = true;
  handler->start = ScriptedHandler::Start::kOpenNow;
  auto run = Load(handler.get());
  ASSERT_TRUE(WaitAnswered(run));
  ASSERT_EQ(run->answer.kind, ResourceLoader::Answer::Kind::kStream);
  // Read a little, then hang up.
  const std::string& url = run->answer.stream_url;
  const size_t colon = url.find(':', 7);
  const size_t slash = url.find('/', colon);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(atoi(url.substr(colon + 1).c_str())));
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::string request = "GET " + url.substr(slash) + " HTTP/1.1\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  char buffer[4096];
  // Receiving something first proves that the stream was running when the connection closed.
  EXPECT_GT(recv(s, buffer, sizeof(buffer), 0), 0);
  closesocket(s);
  EXPECT_TRUE(nettest::WaitUntil([&] { return run->finished.load(); }));
  EXPECT_FALSE(run->finished_ok);
  // A reader that leaves ends the load as not ok, and the handler is told exactly once.
  EXPECT_EQ(handler->cancels, 1);
}

}  // namespace
