// The request chain of one browser: every request of its page target passes through it.
//
// Fetch pauses every request at the request stage (Fetch.requestPaused, IO thread), in the
// page's session and in the session of each of its cross-site frames (a frame's document
// request pauses in its parent's session, its other requests and its workers' in its own); the
// answer goes to the session the request paused in. The chain then asks, in CEF's order:
//   1. CefRequestHandler::OnBeforeBrowse on the UI thread, for documents of main and sub frames
//      (true cancels the navigation: Fetch.failRequest);
//   2. GetResourceRequestHandler of the client's request handler, else of the browser's request
//      context handler (IO thread);
//   3. CefResourceRequestHandler::OnBeforeResourceLoad (IO thread; header, URL, method and body
//      changes go to the network with Fetch.continueRequest; RV_CANCEL fails the request;
//      RV_CONTINUE_ASYNC waits for the callback);
//   4. GetResourceHandler, else the scheme handler factory of the request's scheme and domain
//      (IO thread): a handler serves the answer (see ResourceLoader);
//   5. otherwise the request goes on to the network unchanged or changed. A scheme that nothing
//      serves and Chromium cannot load fails with ERR_UNKNOWN_URL_SCHEME; for navigations
//      OnProtocolExecution decides first whether the system gets the URL.
// OnResourceLoadComplete follows from the Network domain (responseReceived, dataReceived,
// loadingFinished, loadingFailed) on the IO thread. Fetch.authRequired asks
// CefRequestHandler::GetAuthCredentials on the IO thread.
//
// Chromium says nothing of a paused request whose document goes (the frame navigates to a new
// document or is removed): the chain then cancels the requests of that document itself, so that
// their handlers do not work on for a page that is gone.
//
// Documents of custom schemes never reach Fetch (Chromium treats them as external protocols);
// the chain sees them in Network.requestWillBeSent and, when a handler serves them, restarts the
// navigation at the URL's stand-in address (net_custom_scheme.h). Navigations the API starts to
// a custom scheme that a factory serves go to the stand-in address at once (NavigationUrl).
//
// No thread waits for another: the UI thread's answer comes back as a task on the IO thread.
// Every paused request is answered exactly once - also when a callback throws, drops its
// continuation unanswered, or never answers before the browser closes (Close fails it then).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "src/devtools/devtools_connection.h"
#include "src/net/net_request_impl.h"
#include "src/net/net_resource_loader.h"
#include "src/net/net_response_impl.h"
#include "src/browser/frame_session_setup.h"
#include "src/browser/page_feature.h"
#include "src/devtools/devtools_listeners.h"

namespace dzengine {

class RequestChain : public std::enable_shared_from_this<RequestChain> {
 public:
  struct Page {
    std::shared_ptr<DevToolsConnection> connection;
    std::string session_id;
    std::string target_id;  // also the DevTools id of the main frame
    int64_t main_frame_id = 0;
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefClient> client;
    // Where the browser's frames are looked up (may be null). The browser core's page context is
    // the browser itself, which |browser| keeps alive.
    PageContext* context = nullptr;
  };

  explicit RequestChain(Page page);
  ~RequestChain();
  RequestChain(const RequestChain&) = delete;
  RequestChain& operator=(const RequestChain&) = delete;

  // Listens to the page's events and enables the Network and Fetch domains. Call once, on a
  // thread where SendCommandSync is allowed, before the page's first navigation. False when
  // interception could not be enabled (logged).
  bool Attach(DWORD timeout_ms);
  // Any thread: from now on no callback of the chain runs; every request still paused or served
  // is cancelled and failed (on the IO thread).
  void Close();
  // UI thread: a cross-site frame's session, prepared like the page's before the frame runs;
  // and its end (the requests that paused there are gone with it).
  void OnFrameSessionAttached(FrameSessionSetup& setup);
  void OnFrameSessionDetached(const std::string& session);

  // For tests: requests paused and not yet answered; loads watched for OnResourceLoadComplete.
  size_t PausedCount();

 private:
  // One request between its pause and its answer.
  struct Paused {
    std::string session;     // where it paused: its answer goes there
    std::string fetch_id;    // empty for custom-scheme documents (they never paused)
    std::string network_id;  // the Network domain's id of the load
    std::string frame_id;
    bool navigation = false;
    bool main_frame = false;
    bool redirect = false;
    bool approved = false;           // OnBeforeBrowse has let it through already
    bool user_gesture = false;       // a navigation the user started
    CefRefPtr<NetRequest> request;   // what the callbacks see
    CefRefPtr<NetRequest> original;  // as Chromium paused it
    CefRefPtr<CefFrame> frame;
    CefRefPtr<CefResourceRequestHandler> handler;
    bool disable_default = false;
    CefRefPtr<ResourceLoader> loader;
    bool answered = false;
  };
  using PausedPtr = std::shared_ptr<Paused>;

  // A load watched for OnResourceLoadComplete (and for the end of a streamed answer).
  struct Tracked {
    CefRefPtr<CefResourceRequestHandler> handler;  // null: nobody to tell
    CefRefPtr<NetRequest> request;
    CefRefPtr<CefFrame> frame;
    CefRefPtr<NetResponse> response;
    int64_t received = 0;
    int own_error = 0;  // the error the chain failed the request with
    std::string frame_id;
    std::string stream_token;
    CefRefPtr<ResourceLoader> loader;  // a streaming loader still producing
  };

  // A custom-scheme navigation waiting to restart at its stand-in address.
  struct StandIn {
    PausedPtr paused;
    CefRefPtr<CefResourceHandler> handler;
    DWORD since = 0;
  };

  // Listens to the events of |session| (the page's or a frame's) into |listeners|.
  void Listen(const std::string& session, DevToolsListeners* listeners);
  // IO thread, each with the session the event came from:
  void OnRequestPaused(const std::string& session, const Json& params);
  void OnAuthRequired(const std::string& session, const Json& params);
  void OnRequestWillBeSent(const std::string& session, const Json& params);
  void OnResponseReceived(const std::string& session, const Json& params);
  void OnDataReceived(const std::string& session, const Json& params);
  void OnLoadingFinished(const std::string& session, const Json& params);
  void OnLoadingFailed(const std::string& session, const Json& params);
  void OnFrameNavigated(const std::string& session, const Json& params);
  void OnFrameDetached(const std::string& session, const Json& params);
  // A frame session has ended: what paused there is forgotten (Chromium dropped it).
  void ForgetSession(const std::string& session);
  // Cancels the requests (paused, or streaming their answer) of frame |frame_id| that belong to
  // a document other than |keep_loader_id| (every one when it is empty).
  void DropRequestsOfGoneDocuments(const std::string& frame_id, const std::string& keep_loader_id);

  void AskBeforeBrowse(PausedPtr paused);
  void AfterBeforeBrowse(PausedPtr paused, bool cancel);
  void RunResourceChain(PausedPtr paused);
  void AfterBeforeResourceLoad(PausedPtr paused);
  void Serve(PausedPtr paused, CefRefPtr<CefResourceHandler> handler);
  void OnLoaderAnswer(PausedPtr paused, ResourceLoader::Answer answer);
  void StartStandInNavigation(PausedPtr paused, CefRefPtr<CefResourceHandler> handler);
  void NothingServes(PausedPtr paused);

  void ContinueRequest(PausedPtr paused);
  void FailRequest(PausedPtr paused, int error);
  void FulfillRequest(PausedPtr paused, const ResourceLoader::Answer& answer);
  void Finished(PausedPtr paused);
  void SendAuthAnswer(const std::string& fetch_id,
                      bool provide,
                      const std::string& username,
                      const std::string& password);
  void ReportLoadComplete(Tracked& tracked, bool success, bool canceled, int error);
  Tracked& TrackFor(PausedPtr paused);
  void CloseOnIo();

  CefRefPtr<CefRequestHandler> RequestHandler();
  CefRefPtr<CefResourceRequestHandler> ResourceRequestHandlerFor(PausedPtr paused,
                                                                 bool* disable_default);
  CefRefPtr<CefFrame> FrameFor(const std::string& devtools_frame_id, const std::string& url);
  void Send(const std::string& session, const std::string& method, Json params, const char* what);

  const Page page_;
  DevToolsListeners listeners_;      // the page's session; IO thread after Attach
  std::mutex frame_sessions_mutex_;  // guards frame_sessions_
  // The listeners of each frame session, by session id.
  std::map<std::string, std::unique_ptr<DevToolsListeners>> frame_sessions_;
  std::atomic<bool> closed_{false};
  bool network_enabled_ = false;  // set by Attach
  bool closed_on_io_ = false;

  // IO thread only:
  std::map<std::string, PausedPtr> paused_;          // by Fetch request id
  std::map<std::string, Tracked> tracked_;           // by Network request id
  std::map<std::string, std::string> auth_pending_;  // session by Fetch request id, waiting
                                                     // for credentials
  std::map<std::string, StandIn> stand_ins_;         // by DevTools frame id
  std::map<std::string, std::string> loader_of_;     // document loader id by Network request id
  std::map<std::string, bool> gesture_of_;           // user gesture of documents, same ids
  std::atomic<size_t> paused_count_{0};
};

}  // namespace dzengine
