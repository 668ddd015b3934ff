// A client for the network tests whose request callbacks are hooks set by each test. Every
// callback notes the thread it ran on; the records are safe to read from the test thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_client.h"
#include "include/cef_request_handler.h"
#include "include/cef_resource_request_handler.h"
#include "include/cef_task.h"

namespace nettest {

// What one OnBeforeBrowse call was given, copied as plain values because the test reads them later
// on another thread.
struct BrowseCall {
  std::string url;
  bool main_frame = false;
  // Stays 0 when the callback came without a frame.
  int64_t frame_id = 0;
  bool frame_known = false;  // the browser gives a frame for that identifier
  bool on_ui = false;
  bool read_only = false;
  bool is_redirect = false;
  cef_resource_type_t type = RT_SUB_RESOURCE;
};

// What one OnResourceLoadComplete call reported. A status and error of -1 mean that there was no
// response object.
struct LoadComplete {
  std::string url;
  int64_t frame_id = 0;
  bool frame_known = false;
  bool frame_main = false;
  int status = 0;
  int error = 0;
  cef_urlrequest_status_t request_status = UR_UNKNOWN;
  int64_t received = 0;
  std::string mime;
  bool on_io = false;
};

// One request for credentials; it is recorded and also passed to the hook, which can decide by
// host, realm or is_proxy.
struct AuthCall {
  bool is_proxy = false;
  std::string origin;
  std::string host;
  int port = 0;
  std::string realm;
  std::string scheme;
  bool on_io = false;
};

// One object plays all three CEF roles: the two handler getters return this, so the callbacks end
// up here. Callbacks that keep a record store it first and then ask the test's hook, if there is
// one; an unset hook leaves CEF's default behaviour in place.
class TestClient : public CefClient, public CefRequestHandler, public CefResourceRequestHandler {
 public:
  using BrowseHook = std::function<bool(CefRefPtr<CefRequest> request)>;
  using BeforeLoadHook =
      std::function<ReturnValue(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback)>;
  using HandlerHook = std::function<CefRefPtr<CefResourceHandler>(CefRefPtr<CefRequest> request)>;
  using AuthHook = std::function<bool(const AuthCall& call, CefRefPtr<CefAuthCallback> callback)>;
  using ProtocolHook = std::function<bool(CefRefPtr<CefRequest> request)>;

  // The hooks are read on CEF's threads without a lock, so a test must set them before it starts
  // the load they are meant for.
  BrowseHook on_before_browse;
  // Receives the callback too, so a hook can hold the request back by returning RV_CONTINUE_ASYNC
  // and continue it later.
  BeforeLoadHook on_before_resource_load;
  HandlerHook get_resource_handler;
  AuthHook get_auth_credentials;
  ProtocolHook on_protocol_execution;
  // When false, CEF gets no resource handler for the request, so the resource callbacks below and
  // their hooks stay silent for it.
  bool offer_resource_request_handler = true;

  // Like the other getters, returns a copy made under the lock, so CEF's threads can go on adding
  // records meanwhile.
  std::vector<BrowseCall> browse_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browse_calls_;
  }
  std::vector<LoadComplete> completions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
  }
  std::vector<AuthCall> auth_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return auth_calls_;
  }
  std::vector<std::string> protocol_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_calls_;
  }
  // The completion of the first load whose URL contains |part| (false when there is none yet).
  bool FindCompletion(const std::string& part, LoadComplete* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Loads are stored as they complete, so the first match is the first to finish, not the first
    // requested. *out is untouched when nothing matches.
    for (const auto& c : completions_) {
      if (c.url.find(part) != std::string::npos) {
        *out = c;
        return true;
      }
    }
    return false;
  }
  // Matches any part of the URL. False only means not seen so far, as the navigation may still be
  // on its way.
  bool SawBrowse(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : browse_calls_) {
      if (c.url.find(part) != std::string::npos)
        return true;
    }
    return false;
  }
  // Counts calls on an unexpected thread, and also requests that are read-only in
  // OnBeforeResourceLoad, where they should be changeable. A test can check for 0 at the end.
  std::atomic<int> wrong_thread{0};

  // CefClient methods:
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  // CefRequestHandler methods:
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request,
                      bool user_gesture,
                      bool is_redirect) override {
    BrowseCall call;
    call.url = request->GetURL().ToString();
    call.main_frame = frame && frame->IsMain();
    call.frame_id = frame ? frame->GetIdentifier() : 0;
    // Looks the frame up again by its identifier, to record whether the browser knows that
    // identifier at this very moment.
    call.frame_known = frame && browser && browser->GetFrame(call.frame_id) != nullptr;
    call.on_ui = CefCurrentlyOn(TID_UI);
    call.read_only = request->IsReadOnly();
    call.is_redirect = is_redirect;
    call.type = request->GetResourceType();
    if (!call.on_ui)
      ++wrong_thread;
    {
      // Unlocked again before the hook runs, because a hook that called browse_calls() with the
      // mutex held would block on itself.
      std::lock_guard<std::mutex> lock(mutex_);
      browse_calls_.push_back(call);
    }
    // True cancels the navigation, so without a hook it goes ahead.
    return on_before_browse ? on_before_browse(request) : false;
  }
  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& request_initiator,
      bool& disable_default_handling) override {
    if (!CefCurrentlyOn(TID_IO))
      ++wrong_thread;
    return offer_resource_request_handler ? this : nullptr;
  }
  // The thread is kept in the record as on_io and does not add to wrong_thread, so a test has to
  // check it for each call. Returning false supplies no credentials.
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                          const CefString& origin_url,
                          bool isProxy,
                          const CefString& host,
                          int port,
                          const CefString& realm,
                          const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    AuthCall call;
    call.is_proxy = isProxy;
    call.origin = origin_url.ToString();
    call.host = host.ToString();
    call.port = port;
    call.realm = realm.ToString();
    call.scheme = scheme.ToString();
    call.on_io = CefCurrentlyOn(TID_IO);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auth_calls_.push_back(call);
    }
    return get_auth_credentials ? get_auth_credentials(call, callback) : false;
  }

  // CefResourceRequestHandler methods:
  ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request,
                                   CefRefPtr<CefCallback> callback) override {
    if (!CefCurrentlyOn(TID_IO) || request->IsReadOnly())
      ++wrong_thread;
    return on_before_resource_load ? on_before_resource_load(request, callback) : RV_CONTINUE;
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                   CefRefPtr<CefFrame> frame,
                                                   CefRefPtr<CefRequest> request) override {
    if (!CefCurrentlyOn(TID_IO))
      ++wrong_thread;
    // Null lets the request load in the ordinary way; a handler returned here answers it instead.
    return get_resource_handler ? get_resource_handler(request) : nullptr;
  }
  void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request,
                              CefRefPtr<CefResponse> response,
                              URLRequestStatus status,
                              int64_t received_content_length) override {
    LoadComplete c;
    c.url = request->GetURL().ToString();
    c.frame_id = frame ? frame->GetIdentifier() : 0;
    c.frame_known = frame && browser && browser->GetFrame(c.frame_id) != nullptr;
    c.frame_main = frame && frame->IsMain();
    // Sets a missing response apart from one without an error, whose error code is 0.
    c.status = response ? response->GetStatus() : -1;
    c.error = response ? response->GetError() : -1;
    c.request_status = status;
    c.received = received_content_length;
    c.mime = response ? response->GetMimeType().ToString() : std::string();
    c.on_io = CefCurrentlyOn(TID_IO);
    // Can be held to the end of the method, since no hook is called from here.
    std::lock_guard<std::mutex> lock(mutex_);
    completions_.push_back(c);
  }
  void OnProtocolExecution(CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefRequest> request,
                           bool& allow_os_execution) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      protocol_calls_.push_back(request->GetURL().ToString());
    }
    // Refuses by default, so a link with an external scheme cannot start another program on the
    // test machine unless a hook allows it.
    allow_os_execution = on_protocol_execution ? on_protocol_execution(request) : false;
  }

 private:
  // Guards the four record lists below. The hooks are not covered, and wrong_thread is atomic by
  // itself.
  std::mutex mutex_;
  std::vector<BrowseCall> browse_calls_;
  std::vector<LoadComplete> completions_;
  std::vector<AuthCall> auth_calls_;
  std::vector<std::string> protocol_calls_;

  IMPLEMENT_REFCOUNTING(TestClient);
};

}  // namespace nettest
