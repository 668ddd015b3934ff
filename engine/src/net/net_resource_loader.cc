/*
 * Pulls a response out of a CefResourceHandler step by step and reports it as one answer: a
 * failure, a whole body or a stream. Control runs from Start through ReadHeaders and an optional
 * skip to ReadMore, which loops while the handler delivers at once and stops to wait for a
 * callback or a full stream. Callbacks and stream events are posted to the IO thread, where the
 * loader keeps its state without a lock. Waits are numbered, and a callback carrying an older
 * number is ignored. However the load ends, Finish moves it to kDone and releases the handler.
 */
#include "src/net/net_resource_loader.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/net/base/net_errors.h"
#include "src/net/net_stream_server.h"

namespace dzengine {
namespace {

// The most body one Read is asked for.
constexpr int kReadChunk = 64 * 1024;
// A synchronous handler gives the IO thread back after this much body.
constexpr int64_t kBytesPerTurn = 1024 * 1024;

// Queues the work even when the caller is already on the IO thread. A callback answered from
// inside Open or Read is thus handled only after that method has returned and the loader has
// recorded that it is waiting.
void PostToIo(std::function<void()> work) {
  CefPostTask(TID_IO, CefCreateClosureTask(std::move(work)));
}

// StartStream writes header names and values into the response head as they are, so a line break
// inside one would begin another header line.
bool IsCleanHeaderText(const std::string& text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
  }
  return true;
}

bool NameIs(const std::string& name, const char* wanted) {
  return HeaderNameEquals(CefString(name).ToWString(), CefString(wanted).ToWString());
}

// The start of a "Range: bytes=N-" request (0 when there is none).
int64_t RangeStart(CefRefPtr<NetRequest> request) {
  // "bytes=500-" and "bytes=500-999" both give 500; the end of the range is not used. "bytes=-500"
  // parses as -500 and gives 0, so nothing is skipped.
  const std::string range = request->GetHeaderByName("Range").ToString();
  const char kPrefix[] = "bytes=";
  if (range.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0)
    return 0;
  const char* start = range.c_str() + sizeof(kPrefix) - 1;
  char* end = nullptr;
  const long long value = strtoll(start, &end, 10);
  // Without digits strtoll leaves end at start; the dash must follow the number directly.
  if (end == start || *end != '-' || value < 0)
    return 0;
  return value;
}

// Callbacks handed to the handler. Each belongs to one wait of the loader; the first answer
// counts, later ones and answers to an older wait are ignored.
class LoaderCallback : public CefCallback {
 public:
  LoaderCallback(CefRefPtr<ResourceLoader> loader, int wait_id)
      : loader_(std::move(loader)), wait_id_(wait_id) {}
  // Releasing the callback unanswered counts as an answer too. After Continue or Cancel this does
  // nothing, because answered_ is already set.
  ~LoaderCallback() override { Signal(ResourceLoader::Signal::kDropped); }

  void Continue() override { Signal(ResourceLoader::Signal::kContinue); }
  void Cancel() override { Signal(ResourceLoader::Signal::kCancel); }

 private:
  void Signal(ResourceLoader::Signal signal) {
    // The handler may call from several threads; the atomic exchange lets exactly one answer
    // through.
    if (answered_.exchange(true))
      return;
    // The task gets copies because it can run after this object is gone, as it does when the
    // destructor sends the signal.
    CefRefPtr<ResourceLoader> loader = loader_;
    const int wait_id = wait_id_;
    PostToIo([loader, wait_id, signal] { loader->OnSignal(wait_id, signal); });
  }

  CefRefPtr<ResourceLoader> loader_;
  const int wait_id_;
  std::atomic<bool> answered_{false};

  IMPLEMENT_REFCOUNTING(LoaderCallback);
};

// Works like LoaderCallback but carries a byte count. Its reference to the loader also keeps
// piece_ alive, the buffer the handler may still be filling while it holds this callback.
class LoaderReadCallback : public CefResourceReadCallback {
 public:
  LoaderReadCallback(CefRefPtr<ResourceLoader> loader, int wait_id)
      : loader_(std::move(loader)), wait_id_(wait_id) {}
  ~LoaderReadCallback() override { Answer(0, true); }

  void Continue(int bytes_read) override { Answer(bytes_read, false); }

 private:
  void Answer(int bytes_read, bool dropped) {
    if (answered_.exchange(true))
      return;
    CefRefPtr<ResourceLoader> loader = loader_;
    const int wait_id = wait_id_;
    PostToIo([loader, wait_id, bytes_read, dropped] {
      loader->OnReadDone(wait_id, bytes_read, dropped);
    });
  }

  CefRefPtr<ResourceLoader> loader_;
  const int wait_id_;
  std::atomic<bool> answered_{false};

  IMPLEMENT_REFCOUNTING(LoaderReadCallback);
};

// The same pattern for Skip: the count is the number of bytes passed over, and a release without
// an answer arrives as dropped.
class LoaderSkipCallback : public CefResourceSkipCallback {
 public:
  LoaderSkipCallback(CefRefPtr<ResourceLoader> loader, int wait_id)
      : loader_(std::move(loader)), wait_id_(wait_id) {}
  ~LoaderSkipCallback() override { Answer(0, true); }

  void Continue(int64_t bytes_skipped) override { Answer(bytes_skipped, false); }

 private:
  void Answer(int64_t bytes_skipped, bool dropped) {
    if (answered_.exchange(true))
      return;
    CefRefPtr<ResourceLoader> loader = loader_;
    const int wait_id = wait_id_;
    PostToIo([loader, wait_id, bytes_skipped, dropped] {
      loader->OnSkipDone(wait_id, bytes_skipped, dropped);
    });
  }

  CefRefPtr<ResourceLoader> loader_;
  const int wait_id_;
  std::atomic<bool> answered_{false};

  IMPLEMENT_REFCOUNTING(LoaderSkipCallback);
};

}  // namespace

// One set of limits shared by all loaders. It is returned by reference, so a change also affects
// running loads the next time they check a limit.
ResourceLoader::Limits& ResourceLoader::limits() {
  static Limits limits;
  return limits;
}

ResourceLoader::ResourceLoader(CefRefPtr<CefResourceHandler> handler,
                               CefRefPtr<NetRequest> request,
                               AnswerCallback on_answer,
                               FinishedCallback on_finished)
    : handler_(std::move(handler)),
      request_(std::move(request)),
      on_answer_(std::move(on_answer)),
      on_finished_(std::move(on_finished)) {}

ResourceLoader::~ResourceLoader() = default;

std::string ResourceLoader::DescribeState() const {
  return fmt::format("state {} wait {} waiting_read {} read_mode {} produced {} answered {}",
                     static_cast<int>(state_), wait_id_, waiting_read_,
                     static_cast<int>(read_mode_), produced_, answered_);
}

// Runs once; a second call finds the state changed and returns. The two results of Open choose the
// path: true with handle_request goes on at once, true without it waits for the callback, false
// with it cancels, and false without it falls back to ProcessRequest.
void ResourceLoader::Start() {
  if (state_ != State::kIdle)
    return;
  state_ = State::kOpening;
  const int wait = NextWait();
  bool handle_request = false;
  bool opened = false;
  try {
    opened = handler_->Open(request_.get(), handle_request, new LoaderCallback(this, wait));
  } catch (...) {
    LogDebug("net: a resource handler threw from Open; the request fails");
    Fail(ERR_FAILED, false);
    return;
  }
  // The load may have been ended while Open ran, in which case its results no longer matter.
  if (state_ != State::kOpening)
    return;
  if (opened && handle_request) {
    ContinueAfterOpen();
  } else if (opened) {
    // Decided later through the callback.
  } else if (handle_request) {
    Fail(ERR_ABORTED, false);  // cancelled at once
  } else {
    // The handler declines Open: the older ProcessRequest decides.
    state_ = State::kProcessing;
    // A new number makes the callback given to Open stale. Otherwise its release by a handler that
    // declined Open would count as dropped and abort the request.
    const int process_wait = NextWait();
    bool processing = false;
    try {
      processing = handler_->ProcessRequest(request_.get(), new LoaderCallback(this, process_wait));
    } catch (...) {
      LogDebug("net: a resource handler threw from ProcessRequest; the request fails");
      Fail(ERR_FAILED, false);
      return;
    }
    // When ProcessRequest returns true, the load rests here until OnSignal brings the answer.
    if (state_ == State::kProcessing && !processing)
      Fail(ERR_ABORTED, false);
  }
}

// Serves two kinds of wait: the decision after Open or ProcessRequest, and the data promised by
// ReadResponse. Here waiting_read_ tells them apart.
void ResourceLoader::OnSignal(int wait_id, Signal signal) {
  if (wait_id != wait_id_)
    return;
  if (waiting_read_ && (state_ == State::kReading || state_ == State::kStreaming)) {
    // ReadResponse said data would come later.
    waiting_read_ = false;
    // ReadResponse's callback brings no data, only word that there is some, so ReadMore calls
    // ReadResponse again. Only a dropped callback makes Fail call the handler's Cancel; a handler
    // that cancelled by itself is not told again.
    if (signal == Signal::kContinue)
      ReadMore();
    else
      Fail(ERR_ABORTED, signal == Signal::kDropped);
    return;
  }
  if (state_ != State::kOpening && state_ != State::kProcessing)
    return;
  if (signal == Signal::kContinue) {
    ContinueAfterOpen();
    return;
  }
  if (signal == Signal::kDropped)
    LogDebug(fmt::format("net: the resource handler of {} dropped its callback unanswered",
                         request_->GetURL().ToString()));
  Fail(ERR_ABORTED, false);
}

void ResourceLoader::ContinueAfterOpen() {
  NextWait();  // callbacks of Open/ProcessRequest are answered now
  ReadHeaders();
}

// Turns the handler's response into head_, which both answer shapes start from, then chooses
// between failure, redirect, skip and body. An error set on the response takes precedence over
// everything else in it.
void ResourceLoader::ReadHeaders() {
  response_ = new NetResponse();
  int64_t length = -1;
  CefString redirect_url;
  try {
    handler_->GetResponseHeaders(response_.get(), length, redirect_url);
  } catch (...) {
    LogDebug("net: a resource handler threw from GetResponseHeaders; the request fails");
    Fail(ERR_FAILED, false);
    return;
  }
  // GetResponseHeaders may have led to a Cancel; the load is then over and nothing may be sent.
  if (state_ == State::kDone)
    return;
  const cef_errorcode_t error = response_->GetError();
  if (error != ERR_NONE) {
    Fail(error, false);
    return;
  }
  Answer head;
  // A status the handler left at 0 or made negative becomes 200.
  head.status = response_->GetStatus() > 0 ? response_->GetStatus() : 200;
  head.status_text = response_->GetStatusText().ToString();
  CefResponse::HeaderMap map;
  response_->GetHeaderMap(map);
  const std::string mime_type = response_->GetMimeType().ToString();
  const std::string charset = response_->GetCharset().ToString();
  for (const auto& header : map) {
    const std::string name = header.first.ToString();
    const std::string value = header.second.ToString();
    if (name.empty() || !IsCleanHeaderText(name) || !IsCleanHeaderText(value)) {
      LogDebug(fmt::format("net: response header '{}' of {} dropped (line breaks)", name,
                           request_->GetURL().ToString()));
      continue;
    }
    // The engine frames the body itself.
    if (NameIs(name, "Content-Length") || NameIs(name, "Transfer-Encoding") ||
        NameIs(name, "Connection"))
      continue;
    // The MIME type field wins over a Content-Type header in the map, so the answer does not carry
    // two of them.
    if (!mime_type.empty() && NameIs(name, "Content-Type"))
      continue;
    head.headers.emplace_back(name, value);
  }
  // For example "text/html" with charset "utf-8" becomes "text/html; charset=utf-8". A line break
  // in either part leaves the header out.
  if (!mime_type.empty() && IsCleanHeaderText(mime_type) && IsCleanHeaderText(charset)) {
    head.headers.emplace_back("Content-Type",
                              charset.empty() ? mime_type : mime_type + "; charset=" + charset);
  }
  const std::string redirect = redirect_url.ToString();
  // A redirect is answered without reading a body. A status outside 300 to 399 is replaced, so a
  // handler that sets 200 and a redirect URL sends 302.
  if (!redirect.empty()) {
    if (!IsCleanHeaderText(redirect)) {
      Fail(kErrUnsafeRedirect, false);
      return;
    }
    if (head.status < 300 || head.status > 399)
      head.status = 302;
    head.headers.emplace_back("Location", redirect);
    head.kind = Answer::Kind::kWhole;
    head_ = head;
    SendAnswer(head_);
    Finish(true);
    return;
  }
  // Any negative length means unknown and is stored as -1, the value the later length checks and
  // the choice of chunked encoding rely on.
  response_length_ = length < 0 ? -1 : length;
  head_ = head;
  head_.kind = Answer::Kind::kWhole;
  // From here on the response's setters do nothing, so a handler that kept a reference cannot
  // change what response() returns.
  response_->SetReadOnly(true);
  skip_remaining_ = RangeStart(request_);
  if (skip_remaining_ > 0) {
    StartSkip();
    return;
  }
  BeginBody();
}

// A known length above whole_body_max starts the stream before the first read: with the default
// limit 65536 bytes are collected and 65537 streamed. An unknown length starts as a collected
// body, and TakeData switches over if it grows too large.
void ResourceLoader::BeginBody() {
  state_ = State::kReading;
  if (response_length_ > static_cast<int64_t>(limits().whole_body_max) && CanStream())
    StartStream();
  ReadMore();
}

void ResourceLoader::StartSkip() {
  state_ = State::kSkipping;
  SkipMore();
}

// Skip may cover less than was asked, so it is repeated: with 1000 to skip and 400 reported, the
// next call asks for 600. A result of true with 0 skipped means the count comes through the
// callback.
void ResourceLoader::SkipMore() {
  while (state_ == State::kSkipping && skip_remaining_ > 0) {
    const int wait = NextWait();
    int64_t skipped = 0;
    bool ok = false;
    try {
      ok = handler_->Skip(skip_remaining_, skipped, new LoaderSkipCallback(this, wait));
    } catch (...) {
      ok = false;
      skipped = ERR_FAILED;
    }
    if (state_ != State::kSkipping)
      return;
    if (!ok) {
      Fail(kErrRangeNotSatisfiable, false);
      return;
    }
    if (skipped == 0)
      return;  // the callback continues
    skip_remaining_ -= skipped;
  }
  if (state_ == State::kSkipping) {
    // Retires the last skip callback before reading begins.
    NextWait();
    BeginBody();
  }
}

// Continues a skip that was answered later. A count of 0 or less is a failure here, since it would
// make no progress.
void ResourceLoader::OnSkipDone(int wait_id, int64_t bytes_skipped, bool dropped) {
  if (wait_id != wait_id_ || state_ != State::kSkipping)
    return;
  if (dropped || bytes_skipped <= 0) {
    Fail(kErrRangeNotSatisfiable, false);
    return;
  }
  skip_remaining_ -= bytes_skipped;
  SkipMore();
}

// The pull loop of the body. It leaves when the load ends, a read is pending, the stream is full
// or the turn is used up; OnReadDone, OnSignal, OnStreamDrained or the posted task enters it
// again.
void ResourceLoader::ReadMore() {
  int64_t this_turn = 0;
  while ((state_ == State::kReading || state_ == State::kStreaming) && !waiting_read_ &&
         !stream_paused_) {
    // With a known length the end is found by counting, without another read. A length of 0
    // therefore never calls Read at all.
    if (response_length_ >= 0 && produced_ >= response_length_) {
      EndOfBody();
      return;
    }
    if (this_turn >= kBytesPerTurn) {
      CefRefPtr<ResourceLoader> self(this);
      PostToIo([self] { self->ReadMore(); });
      return;
    }
    // The last request shrinks to what is left: of 100000 bytes with 65536 produced, 34464 are
    // asked for.
    int want = kReadChunk;
    if (response_length_ >= 0 && response_length_ - produced_ < want)
      want = static_cast<int>(response_length_ - produced_);
    const int wait = NextWait();
    int bytes_read = 0;
    bool ok = false;
    try {
      if (read_mode_ != ReadMode::kReadResponse) {
        bytes_read = 0;
        ok = handler_->Read(ReadBuffer(want), want, bytes_read, new LoaderReadCallback(this, wait));
        // False with -1 on the very first Read is taken as "not implemented". Once read_mode_ is
        // settled, the same result is a network error and fails the load.
        if (!ok && bytes_read == -1 && read_mode_ == ReadMode::kUnknown) {
          read_mode_ = ReadMode::kReadResponse;  // the handler only has the older ReadResponse
          continue;
        }
        read_mode_ = ReadMode::kRead;
      } else {
        bytes_read = 0;
        ok = handler_->ReadResponse(ReadBuffer(want), want, bytes_read,
                                    new LoaderCallback(this, wait));
      }
    } catch (...) {
      LogDebug("net: a resource handler threw while its body was read; the request fails");
      Fail(ERR_FAILED, false);
      return;
    }
    if (state_ != State::kReading && state_ != State::kStreaming)
      return;
    if (ok && bytes_read > 0) {
      if (bytes_read > want)
        bytes_read = want;  // more than asked: the rest never fitted in the buffer
      this_turn += bytes_read;
      if (!TakeData(bytes_read))
        return;
      continue;
    }
    // True with no bytes means the handler will answer later. Until then piece_ must stay
    // untouched, because the handler may be writing into it.
    if (ok) {
      waiting_read_ = true;  // data comes later through the callback
      return;
    }
    if (read_mode_ == ReadMode::kRead && bytes_read < 0) {
      Fail(bytes_read, false);
      return;
    }
    // False without an error code marks the end of the body, for Read and ReadResponse alike.
    EndOfBody();
    return;
  }
}

// Takes up a Read that was answered later. The bytes are already in piece_; a negative count is an
// error code and 0 is the end of the body.
void ResourceLoader::OnReadDone(int wait_id, int bytes_read, bool dropped) {
  if (wait_id != wait_id_ || !waiting_read_ ||
      (state_ != State::kReading && state_ != State::kStreaming))
    return;
  waiting_read_ = false;
  if (dropped) {
    LogDebug(fmt::format("net: the resource handler of {} dropped its read callback unanswered",
                         request_->GetURL().ToString()));
    Fail(ERR_ABORTED, true);
    return;
  }
  if (bytes_read < 0) {
    Fail(bytes_read, false);
    return;
  }
  if (bytes_read == 0) {
    EndOfBody();
    return;
  }
  // The count comes from the handler, so it is cut to the buffer size before anything is taken
  // from piece_.
  if (static_cast<size_t>(bytes_read) > piece_.size())
    bytes_read = static_cast<int>(piece_.size());  // more than the buffer holds
  if (response_length_ >= 0 && produced_ + bytes_read > response_length_)
    bytes_read = static_cast<int>(response_length_ - produced_);
  if (!TakeData(bytes_read))
    return;
  ReadMore();
}

char* ResourceLoader::ReadBuffer(int want) {
  piece_.resize(static_cast<size_t>(want));
  return &piece_[0];
}

// Moves the arrived bytes to the stream or to body_. Returns false when the load must not go on
// reading; a full stream still returns true, because ReadMore checks stream_paused_ itself.
bool ResourceLoader::TakeData(int size) {
  produced_ += size;
  if (state_ == State::kStreaming) {
    // The piece itself goes to the stream; the next read gets a buffer of its own.
    piece_.resize(static_cast<size_t>(size));
    if (!stream_->Push(std::move(piece_)))
      stream_paused_ = true;
    piece_ = std::string();
    return true;
  }
  body_.append(piece_.data(), static_cast<size_t>(size));
  const Limits& limit = limits();
  // The collected body has outgrown the whole-answer limit: StartStream sends the head and hands
  // over what was collected so far.
  if (body_.size() > limit.whole_body_max && CanStream()) {
    StartStream();
    return state_ == State::kStreaming;
  }
  if (body_.size() > limit.whole_body_hard_max) {
    LogDebug(fmt::format("net: the answer to {} is over {} bytes and cannot be streamed",
                         request_->GetURL().ToString(), limit.whole_body_hard_max));
    Fail(ERR_FILE_TOO_BIG, true);
    return false;
  }
  return true;
}

// Looks at the headers in head_, so it gives a meaningful result only after ReadHeaders has filled
// them.
bool ResourceLoader::CanStream() const {
  if (!limits().allow_stream)
    return false;
  // Cookies of a streamed answer would be stored for the stream's address.
  for (const auto& header : head_.headers) {
    if (NameIs(header.first, "Set-Cookie"))
      return false;
  }
  return StreamServerUsable();
}

// Reached from a finished count, a read that reports the end, or a zero-byte callback. With an
// unknown length there is nothing to compare, and the body is taken as complete.
void ResourceLoader::EndOfBody() {
  if (response_length_ >= 0 && produced_ < response_length_) {
    // The handler promised more than it gave: the page must not take a cut body for the whole.
    LogDebug(fmt::format("net: the resource handler of {} ended after {} of {} bytes; failed",
                         request_->GetURL().ToString(), produced_, response_length_));
    Fail(kErrContentLengthMismatch, false);
    return;
  }
  if (state_ == State::kStreaming) {
    stream_->Finish();
    Finish(true);
    return;
  }
  if (state_ != State::kReading)
    return;
  Answer answer = head_;
  answer.kind = Answer::Kind::kWhole;
  answer.body = std::move(body_);
  body_.clear();
  SendAnswer(std::move(answer));
  Finish(true);
}

// Builds the HTTP head, registers the stream and answers with its address. A known length is
// announced as Content-Length; an unknown one uses chunked encoding.
void ResourceLoader::StartStream() {
  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\n", head_.status,
                  head_.status_text.empty() ? HttpReasonPhrase(head_.status) : head_.status_text);
  bool has_cache_control = false;
  for (const auto& header : head_.headers) {
    head += header.first + ": " + header.second + "\r\n";
    if (NameIs(header.first, "Cache-Control"))
      has_cache_control = true;
  }
  if (!has_cache_control)
    head += "Cache-Control: no-store\r\n";
  const bool chunked = response_length_ < 0;
  if (chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += fmt::format("Content-Length: {}\r\n", response_length_);
  head += "\r\n";

  // The stream's callbacks hold the loader while the loader holds the stream; Finish breaks this
  // circle by resetting stream_.
  CefRefPtr<ResourceLoader> self(this);
  stream_ = std::make_shared<ResponseStream>(
      std::move(head), chunked, [self] { PostToIo([self] { self->OnStreamDrained(); }); },
      [self](bool completed) { PostToIo([self, completed] { self->OnStreamDone(completed); }); });
  Answer answer = head_;
  answer.kind = Answer::Kind::kStream;
  answer.stream_url = StreamServer::Get()->Register(stream_, &answer.stream_token);
  // Set before the answer goes out, so stream events that follow it find the streaming state.
  state_ = State::kStreaming;
  SendAnswer(std::move(answer));
  if (!body_.empty()) {
    if (!stream_->Push(std::move(body_)))
      stream_paused_ = true;
    body_.clear();
  }
}

// Reading stopped because Push returned false; this starts it again once the stream has room.
void ResourceLoader::OnStreamDrained() {
  if (state_ != State::kStreaming || !stream_paused_)
    return;
  stream_paused_ = false;
  ReadMore();
}

// Only an early end matters here. An abort made by Fail or Cancel finds the state at kDone by the
// time its event is handled.
void ResourceLoader::OnStreamDone(bool completed) {
  if (!completed && state_ == State::kStreaming) {
    LogDebug(fmt::format("net: the stream of {} ended early; the handler is cancelled",
                         request_->GetURL().ToString()));
    Cancel();
  }
}

// The common way out for errors. When a stream answer has already gone out, no second answer is
// possible and aborting the stream is what shows the failure.
void ResourceLoader::Fail(int error, bool cancel_handler) {
  if (state_ == State::kDone)
    return;
  if (cancel_handler && handler_) {
    try {
      handler_->Cancel();
    } catch (...) {
    }
  }
  if (stream_)
    stream_->Abort();
  if (!answered_) {
    Answer answer;
    answer.kind = Answer::Kind::kFail;
    // Network error codes are negative; 0 or a positive value is reported as ERR_FAILED.
    answer.error = error < 0 ? error : ERR_FAILED;
    SendAnswer(std::move(answer));
  }
  Finish(false);
}

void ResourceLoader::Cancel() {
  if (state_ == State::kDone)
    return;
  if (handler_) {
    try {
      handler_->Cancel();
    } catch (...) {
    }
  }
  if (stream_)
    stream_->Abort();
  answered_ = true;  // the caller answers the request itself
  Finish(false);
}

void ResourceLoader::SendAnswer(Answer answer) {
  if (answered_)
    return;
  answered_ = true;
  if (on_answer_)
    on_answer_(std::move(answer));
}

// The single place where a load ends. The state changes first, so calls arriving from here on
// return early.
void ResourceLoader::Finish(bool ok) {
  if (state_ == State::kDone)
    return;
  state_ = State::kDone;
  NextWait();  // outstanding callbacks no longer count
  waiting_read_ = false;
  // Moved out before the members are cleared, so it can run last while whatever the callbacks
  // captured is released with the load.
  FinishedCallback finished = std::move(on_finished_);
  on_finished_ = nullptr;
  on_answer_ = nullptr;
  // The handler goes with the end of the load, on this thread.
  handler_ = nullptr;
  stream_.reset();
  if (finished)
    finished(ok, produced_);
}

}  // namespace dzengine
