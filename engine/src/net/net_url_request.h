// CefURLRequest: a request made by the host itself, outside any page, in the storage of the
// global request context (see HttpFetcher for how cookies are shared with Chromium).
//
// Threads: the fetch runs on a thread of its own; every CefURLRequestClient callback runs on the
// IO thread, in order, and OnRequestComplete comes exactly once, last. Cancel (any thread)
// completes the request at once with UR_CANCELED / ERR_ABORTED; nothing is reported after that.
// GetAuthCredentials of the client is asked on the IO thread while the fetch waits for its
// answer.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "include/cef_urlrequest.h"
#include "src/net/net_request_impl.h"
#include "src/net/net_response_impl.h"

namespace dzengine {

class HttpFetcher;
struct AuthChallenge;

class NetURLRequest : public CefURLRequest {
 public:
  NetURLRequest(CefRefPtr<NetRequest> request, CefRefPtr<CefURLRequestClient> client);
  ~NetURLRequest() override;

  // Starts the fetch. False when no thread could be started (the request is then completed
  // with a failure).
  bool Start();

  // CefURLRequest methods:
  CefRefPtr<CefRequest> GetRequest() override;
  CefRefPtr<CefURLRequestClient> GetClient() override;
  Status GetRequestStatus() override;
  ErrorCode GetRequestError() override;
  CefRefPtr<CefResponse> GetResponse() override;
  bool ResponseWasCached() override { return false; }
  void Cancel() override;

  // The fetch thread's reports, carried to the IO thread.
  void ReportUpload(int64_t current, int64_t total);
  void ReportResponse(CefRefPtr<NetResponse> response);
  void ReportData(std::string data, int64_t received, int64_t total);
  bool AskCredentials(const AuthChallenge& challenge, std::string* username, std::string* password);
  void ReportDone(int error, bool stopped_on_redirect);

 private:
  void Complete(Status status, ErrorCode error);  // IO thread
  void OnIo(std::function<void()> work);

  const CefRefPtr<NetRequest> request_;
  const CefRefPtr<CefURLRequestClient> client_;
  std::unique_ptr<HttpFetcher> fetcher_;
  class Sink;
  std::unique_ptr<Sink> sink_;

  std::mutex mutex_;  // guards the three below
  Status status_ = UR_UNKNOWN;
  ErrorCode error_ = ERR_NONE;
  CefRefPtr<NetResponse> response_;
  std::atomic<bool> completed_{false};  // set on the IO thread when OnRequestComplete ran

  IMPLEMENT_REFCOUNTING(NetURLRequest);
};

}  // namespace dzengine
