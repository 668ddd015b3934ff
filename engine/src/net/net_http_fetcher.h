// One HTTP(S) fetch for CefURLRequest, done with WinHTTP on a thread of its own.
//
// Cookies are Chromium's: with UR_FLAG_ALLOW_STORED_CREDENTIALS the stored cookies for the URL
// are read from the default browser context (Storage.getCookies) and sent, and every Set-Cookie
// of the answers (redirects included) is written back (Storage.setCookies), so the fetch shares
// the cookie store with the pages. WinHTTP's own cookie handling and redirects are off: the
// fetcher follows redirects itself (up to 20) so that each hop's cookies are kept.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "src/net/net_auth.h"
#include "src/net/net_request_impl.h"
#include "src/net/net_response_impl.h"

namespace dzengine {

class HttpFetcher {
 public:
  // What the fetch reports, on the fetch's own thread.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void OnUploadProgress(int64_t current, int64_t total) = 0;
    // The final response's head (after redirects and authentication).
    virtual void OnResponse(CefRefPtr<NetResponse> response) = 0;
    virtual void OnData(std::string data, int64_t received, int64_t total) = 0;
    // Credentials for a challenge; blocks until they are known. False: go on without.
    virtual bool AskCredentials(const AuthChallenge& challenge,
                                std::string* username,
                                std::string* password) = 0;
  };

  struct Result {
    int error = 0;  // 0, or the network error the fetch ended with
    bool stopped_on_redirect = false;
  };

  HttpFetcher(CefRefPtr<NetRequest> request, Sink* sink);
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // Runs the whole fetch on the calling thread.
  Result Run();
  // Any thread: ends the fetch as soon as possible (Run returns ERR_ABORTED).
  void Cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  struct Target;
  int Exchange(const Target& target,
               const std::string& method,
               const std::string& body,
               bool* redirected,
               std::string* location,
               int* status);
  void Track(void* handle);
  void Untrack(void* handle);
  std::string CookieHeaderFor(const std::string& url);
  void StoreCookies(const std::string& url, const std::string& raw_headers);

  CefRefPtr<NetRequest> request_;
  Sink* const sink_;
  const int flags_;
  std::atomic<bool> cancelled_{false};
  std::mutex handle_mutex_;
  void* live_request_ = nullptr;  // the WinHTTP request handle in use (closed by Cancel)
  void* session_ = nullptr;
};

}  // namespace dzengine
