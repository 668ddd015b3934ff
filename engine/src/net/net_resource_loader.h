// Drives one CefResourceHandler on the IO thread and turns what it produces into the answer to
// an intercepted request.
//
// The handler is driven as CEF drives it: Open (or ProcessRequest when Open declines), then
// GetResponseHeaders, Skip for a range request, and Read (or ReadResponse when Read declines)
// until the end of the body. Every continuation callback may be called at once or later, on any
// thread; the loader continues on the IO thread. A callback released without being called
// cancels the request, so a request never waits for a callback that can no longer come.
//
// The answer takes one of three shapes (see Answer): a failure, the whole response (small
// bodies, redirects and responses that set cookies: Fetch.fulfillRequest), or a stream (big
// bodies and bodies of unknown length: the response is sent by the StreamServer while the
// handler is still producing it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_resource_handler.h"
#include "src/net/net_request_impl.h"
#include "src/net/net_response_impl.h"

namespace dzengine {

class ResponseStream;

class ResourceLoader : public virtual CefBaseRefCounted {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Answer {
    enum class Kind { kFail, kWhole, kStream };
    Kind kind = Kind::kFail;
    int error = 0;  // kFail: the network error code
    int status = 200;
    std::string status_text;
    Headers headers;
    std::string body;        // kWhole
    std::string stream_url;  // kStream: where Chromium is to load the response from
    std::string stream_token;
  };

  // Limits of the answer shapes (tunable for measurements). Measured under Wine: a whole answer
  // costs about 3.5 ms plus 60 ms per MB, a streamed one about 4.5 ms plus 15 ms per MB, so
  // bodies above some 30 KB are faster streamed.
  struct Limits {
    size_t whole_body_max = 64 * 1024;              // bodies up to this size are sent whole
    size_t whole_body_hard_max = 64 * 1024 * 1024;  // largest body ever sent whole
    bool allow_stream = true;
  };
  static Limits& limits();

  // |on_answer| runs once on the IO thread with the answer. |on_finished| runs once on the IO
  // thread when the loader is done with the handler (after the answer; for streams when the
  // body has been sent or the stream ended otherwise): |ok| false when it was cancelled or
  // failed, with the bytes of body produced.
  using AnswerCallback = std::function<void(Answer answer)>;
  using FinishedCallback = std::function<void(bool ok, int64_t body_bytes)>;

  // IO thread. |request| is read-only for the handler.
  ResourceLoader(CefRefPtr<CefResourceHandler> handler,
                 CefRefPtr<NetRequest> request,
                 AnswerCallback on_answer,
                 FinishedCallback on_finished);
  // IO thread: starts driving the handler.
  void Start();
  // IO thread: ends the load from outside (browser closing, Chromium gave up the request). The
  // handler's Cancel runs unless the load has already finished; no answer follows.
  void Cancel();
  // The response as the handler filled it (after the headers).
  CefRefPtr<NetResponse> response() const { return response_; }
  // For diagnostics: where the load is.
  std::string DescribeState() const;

  // Continuations (posted to the IO thread by the callbacks given to the handler).
  enum class Signal { kContinue, kCancel, kDropped };
  void OnSignal(int wait_id, Signal signal);
  void OnReadDone(int wait_id, int bytes_read, bool dropped);
  void OnSkipDone(int wait_id, int64_t bytes_skipped, bool dropped);
  void OnStreamDrained();
  void OnStreamDone(bool completed);

 private:
  enum class State {
    kIdle,
    kOpening,
    kProcessing,
    kSkipping,
    kReading,
    kStreaming,
    kDone,
  };
  enum class ReadMode { kUnknown, kRead, kReadResponse };

  ~ResourceLoader() override;

  void ContinueAfterOpen();
  void ReadHeaders();
  void StartSkip();
  void SkipMore();
  void ReadMore();
  // The buffer for the next read of |want| bytes (piece_).
  char* ReadBuffer(int want);
  // |size| bytes arrived in piece_.
  bool TakeData(int size);
  void EndOfBody();
  void StartStream();
  bool CanStream() const;
  void BeginBody();
  void Fail(int error, bool cancel_handler);
  void SendAnswer(Answer answer);
  void Finish(bool ok);
  int NextWait() { return ++wait_id_; }

  CefRefPtr<CefResourceHandler> handler_;
  CefRefPtr<NetRequest> request_;
  AnswerCallback on_answer_;
  FinishedCallback on_finished_;
  CefRefPtr<NetResponse> response_;

  State state_ = State::kIdle;
  ReadMode read_mode_ = ReadMode::kUnknown;
  int wait_id_ = 0;
  bool answered_ = false;
  bool waiting_read_ = false;  // a read callback is outstanding
  int64_t response_length_ = -1;
  int64_t skip_remaining_ = 0;
  int64_t produced_ = 0;
  Answer head_;        // status and headers, once known
  std::string body_;   // collected body (before the answer)
  std::string piece_;  // what the handler reads into; a streamed piece is handed on whole
  std::shared_ptr<ResponseStream> stream_;
  bool stream_paused_ = false;

  IMPLEMENT_REFCOUNTING(ResourceLoader);
};

}  // namespace dzengine
