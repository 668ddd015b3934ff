/*
 * Runs one host-made URL request on a thread of its own and carries its progress to the client on
 * the IO thread. Create copies the caller's request and calls Start, whose thread runs the
 * fetcher; the fetcher reports through Sink to the Report methods, which post tasks with OnIo.
 * Both the fetch's end and Cancel lead to Complete, and the completed_ flag lets just the first of
 * them through. Status, error and response are shared between threads under mutex_. Each posted
 * task holds a reference to the request, so the object outlives the work still queued for it.
 */
#include "src/net/net_url_request.h"

#include <fmt/format.h>

#include <condition_variable>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/net/net_auth.h"
#include "src/net/net_http_fetcher.h"
#include "src/platform/win32_thread.h"

namespace dzengine {
namespace {

// How long a fetch waits for the client's credentials (a person may be typing them).
constexpr DWORD kCredentialsWaitMs = 10 * 60 * 1000;

}  // namespace

// Forwards the fetcher's reports to the owning request. The plain pointer is enough because the
// fetch thread holds a reference to the owner for as long as Run lasts.
class NetURLRequest::Sink : public HttpFetcher::Sink {
 public:
  explicit Sink(NetURLRequest* owner) : owner_(owner) {}
  void OnUploadProgress(int64_t current, int64_t total) override {
    owner_->ReportUpload(current, total);
  }
  void OnResponse(CefRefPtr<NetResponse> response) override { owner_->ReportResponse(response); }
  void OnData(std::string data, int64_t received, int64_t total) override {
    owner_->ReportData(std::move(data), received, total);
  }
  bool AskCredentials(const AuthChallenge& challenge,
                      std::string* username,
                      std::string* password) override {
    return owner_->AskCredentials(challenge, username, password);
  }

 private:
  NetURLRequest* owner_;  // owns this sink
};

// The fetcher is made in the body, not in the initializer list: fetcher_ is declared before sink_,
// so in the list it would be built while sink_ was still empty.
NetURLRequest::NetURLRequest(CefRefPtr<NetRequest> request, CefRefPtr<CefURLRequestClient> client)
    : request_(std::move(request)), client_(std::move(client)), sink_(new Sink(this)) {
  fetcher_.reset(new HttpFetcher(request_, sink_.get()));
}

// Defined here because the header only forward-declares HttpFetcher and Sink, and unique_ptr needs
// the complete types to delete them.
NetURLRequest::~NetURLRequest() = default;

// Call this through a CefRefPtr that is already held: the temporary reference taken below would
// otherwise be the only one, and its release would delete the object.
bool NetURLRequest::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = UR_IO_PENDING;
  }
  CefRefPtr<NetURLRequest> self(this);
  Win32Thread thread;
  // Run blocks this thread until the fetch is over; the captured reference keeps fetcher_ and
  // sink_ alive meanwhile.
  if (!thread.Start([self] {
        const HttpFetcher::Result result = self->fetcher_->Run();
        self->ReportDone(result.error, result.stopped_on_redirect);
      })) {
    LogDebug("net: URL request: no thread for the fetch");
    // The failure is posted, not reported inline, so the client hears of it the same way as any
    // other end.
    OnIo([self] { self->Complete(UR_FAILED, ERR_FAILED); });
    return false;
  }
  thread.Detach();
  return true;
}

// Posting even when already on the IO thread keeps the callbacks in the order they were reported
// and never runs one inside the caller.
void NetURLRequest::OnIo(std::function<void()> work) {
  if (!CefPostTask(TID_IO, CefCreateClosureTask(std::move(work))))
    LogDebug("net: URL request: the IO thread is gone; a report is dropped");
}

CefRefPtr<CefRequest> NetURLRequest::GetRequest() {
  return request_.get();
}

CefRefPtr<CefURLRequestClient> NetURLRequest::GetClient() {
  return client_;
}

CefURLRequest::Status NetURLRequest::GetRequestStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

CefURLRequest::ErrorCode NetURLRequest::GetRequestError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

CefRefPtr<CefResponse> NetURLRequest::GetResponse() {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_.get();
}

// The status changes before the task is posted, so the getters show the cancellation at once,
// ahead of OnRequestComplete. A second call finds UR_CANCELED and returns.
void NetURLRequest::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != UR_IO_PENDING && status_ != UR_UNKNOWN)
      return;  // already finished
    status_ = UR_CANCELED;
    error_ = ERR_ABORTED;
  }
  fetcher_->Cancel();
  CefRefPtr<NetURLRequest> self(this);
  OnIo([self] { self->Complete(UR_CANCELED, ERR_ABORTED); });
}

void NetURLRequest::ReportUpload(int64_t current, int64_t total) {
  CefRefPtr<NetURLRequest> self(this);
  OnIo([self, current, total] {
    // Tested when the task runs, not when it is posted: the request may have completed while the
    // task was queued.
    if (!self->completed_ && self->client_)
      self->client_->OnUploadProgress(self.get(), current, total);
  });
}

// Stored directly instead of through a task, so a data callback posted later already finds it in
// GetResponse.
void NetURLRequest::ReportResponse(CefRefPtr<NetResponse> response) {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = response;
}

void NetURLRequest::ReportData(std::string data, int64_t received, int64_t total) {
  CefRefPtr<NetURLRequest> self(this);
  const bool deliver = !(request_->GetFlags() & UR_FLAG_NO_DOWNLOAD_DATA);
  // std::function needs a copyable callable; sharing the string keeps a copy of the task from
  // copying the bytes.
  auto shared = std::make_shared<std::string>(std::move(data));
  OnIo([self, shared, received, total, deliver] {
    if (self->completed_ || !self->client_)
      return;
    // UR_FLAG_NO_DOWNLOAD_DATA silences just OnDownloadData; progress is reported either way.
    self->client_->OnDownloadProgress(self.get(), received, total);
    if (deliver && !self->completed_)
      self->client_->OnDownloadData(self.get(), shared->data(), shared->size());
  });
}

// Turns the client's asynchronous answer into a blocking call on the fetch thread. False means no
// credentials: no client, cancelled, refused or timed out.
bool NetURLRequest::AskCredentials(const AuthChallenge& challenge,
                                   std::string* username,
                                   std::string* password) {
  if (!client_ || fetcher_->cancelled())
    return false;
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool provide = false;
    std::string username;
    std::string password;
  };
  // Shared with the callback because the wait below can give up first; a client answering late
  // then still writes to live memory.
  auto answer = std::make_shared<Answer>();
  CefRefPtr<NetAuthCallback> callback =
      new NetAuthCallback([answer](bool provide, const std::string& user, const std::string& pass) {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->done = true;
        answer->provide = provide;
        answer->username = user;
        answer->password = pass;
        answer->cv.notify_all();
      });
  CefRefPtr<NetURLRequest> self(this);
  OnIo([self, challenge, callback]() mutable {
    bool handled = false;
    if (!self->completed_) {
      try {
        handled =
            self->client_->GetAuthCredentials(challenge.is_proxy, challenge.host, challenge.port,
                                              challenge.realm, challenge.scheme, callback.get());
      } catch (...) {
        handled = false;
      }
    }
    // A refusal, an exception and an already completed request all count as no credentials.
    if (!handled)
      callback->Cancel();
    callback = nullptr;
  });
  callback = nullptr;
  std::unique_lock<std::mutex> lock(answer->mutex);
  const DWORD start = GetTickCount();
  // Cancel does not signal this condition variable, so the wait wakes every 100 ms to look at the
  // fetcher. The unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to
  // 0x00000100 gives 0x200, or 512 ms.
  while (!answer->done) {
    if (fetcher_->cancelled() || GetTickCount() - start > kCredentialsWaitMs)
      return false;
    answer->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  *username = answer->username;
  *password = answer->password;
  return answer->provide;
}

void NetURLRequest::ReportDone(int error, bool stopped_on_redirect) {
  CefRefPtr<NetURLRequest> self(this);
  OnIo([self, error, stopped_on_redirect] {
    if (stopped_on_redirect)
      self->Complete(UR_CANCELED, ERR_ABORTED);
    else if (error == ERR_ABORTED)
      self->Complete(UR_CANCELED, ERR_ABORTED);
    else if (error)
      self->Complete(UR_FAILED, static_cast<ErrorCode>(error));
    else
      self->Complete(UR_SUCCESS, ERR_NONE);
  });
}

// The exchange picks one winner, and the flag is set before the client is called, so tasks queued
// behind this one stay silent.
void NetURLRequest::Complete(Status status, ErrorCode error) {
  if (completed_.exchange(true))
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A cancellation wins over a result already queued. If ReportDone posted UR_SUCCESS and Cancel
    // ran before that task, the task still completes the request, but as UR_CANCELED with
    // ERR_ABORTED; Cancel's own task then finds completed_ set.
    if (status_ != UR_CANCELED) {
      status_ = status;
      error_ = error;
    }
    // A request that ended before any response gets an empty one holding the error, so GetResponse
    // is not null in OnRequestComplete.
    if (!response_) {
      response_ = new NetResponse();
      response_->SetError(error_);
      response_->SetReadOnly(true);
    }
  }
  if (client_) {
    try {
      // Called without mutex_, which is not recursive: the client may well call GetRequestStatus
      // or GetResponse from here.
      client_->OnRequestComplete(this);
    } catch (...) {
      LogDebug("net: OnRequestComplete threw");
    }
  }
}

}  // namespace dzengine

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context) {
  using namespace dzengine;
  if (!request) {
    LogDebug("net: CefURLRequest::Create without a request; refused");
    return nullptr;
  }
  if (!CefCurrentlyOn(TID_IO))
    LogDebug("net: CefURLRequest::Create off the IO thread; its callbacks run on the IO thread");
  // The fetch works on its own copy; the copy the client sees is read-only.
  CefRefPtr<NetRequest> copy;
  if (auto* own = dynamic_cast<NetRequest*>(request.get())) {
    copy = own->Clone();
  } else {
    // A CefRequest of another class cannot be cloned, so its parts are read through the public
    // interface.
    copy = new NetRequest();
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    copy->Set(request->GetURL(), request->GetMethod(), request->GetPostData(), headers);
    copy->SetFlags(request->GetFlags());
    copy->SetReferrer(request->GetReferrerURL(), 0);
  }
  copy->SetIdentifier(NextRequestIdentifier());
  // Marked read-only after the last change to the copy.
  copy->SetReadOnly(true);
  LogDebug(fmt::format("net: URL request {} {}", copy->GetMethod().ToString(),
                       copy->GetURL().ToString()));
  CefRefPtr<NetURLRequest> url_request = new NetURLRequest(copy, client);
  // The result is not needed here: without a thread, the failure reaches the client through
  // OnRequestComplete.
  url_request->Start();
  return url_request.get();
}
