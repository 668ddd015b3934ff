/*
 * Answers custom-scheme requests in two stages. The factory gives each new handler a copy of the
 * provider, and ProcessRequest passes it the URL, browser and body. When the provider calls back,
 * the text is stored and the request continues; the engine then asks for the headers and reads the
 * stored text piece by piece.
 */
#include "scheme/scheme_handler.h"

#include <cstdio>
#include <new>

#include "log/logger.h"
#include "scheme/response_body.h"
#include "threading/thread_checks.h"

#include <fmt/format.h>

namespace dz {

namespace scheme {

CefRefPtr<CefResourceHandler> ClientSchemeHandlerFactory::Create(CefRefPtr<CefBrowser> browser,
                                                                 CefRefPtr<CefFrame> frame,
                                                                 const CefString& scheme_name,
                                                                 CefRefPtr<CefRequest> request) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  char ids[100] = {};
  std::snprintf(ids, sizeof(ids), "pid : %ld,tid=%ld", static_cast<long>(GetCurrentProcessId()),
                static_cast<long>(GetCurrentThreadId()));
  OutputDebugStringA((std::string("[ResourceScheFact] Create:") + ids).c_str());
  // Without a browser the identifier is 0, which names no browser: the answer is empty.
  const int browser_id = browser ? browser->GetIdentifier() : 0;
  return new ClientSchemeHandler(content_provider_, browser_id);
}

bool ClientSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request,
                                         CefRefPtr<CefCallback> callback) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  bool has_body = false;
  std::string body;
  try {
    body = schemebody::FirstBodyText(request, &has_body);
  } catch (const std::bad_alloc&) {
    riveve::log::Logger::get("")->error(fmt::format(
        "ClientSchemeHandler: the body of a request to {} does not fit in memory; it fails",
        request ? request->GetURL().ToString() : std::string()));
    // Returning true after a cancel still means that the request was taken on; its outcome is
    // reported through `callback`.
    callback->Cancel();
    return true;
  }
  const std::string url = request ? request->GetURL().ToString() : std::string();
  if (!content_provider_) {
    callback->Cancel();
    return true;
  }
  // The provider may answer after ProcessRequest has returned, so the closure keeps the handler
  // alive until then.
  CefRefPtr<ClientSchemeHandler> self(this);
  content_provider_(url, browser_id_, body, [self, callback, has_body](std::string content) {
    // The host was asked; a request without a body is never answered.
    if (!has_body) {
      callback->Cancel();
      return;
    }
    // Has to be complete before Continue, because the engine may then call GetResponseHeaders,
    // possibly on another thread, and that takes the length from content_.
    self->content_ = std::move(content);
    self->offset_ = 0;
    callback->Continue();
  });
  return true;
}

void ClientSchemeHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                             int64_t& response_length,
                                             CefString& redirectUrl) {
  schemebody::FillOpenResponse(response, "text/html");
  // The length counts bytes, not characters, which matches how ReadPiece advances. An empty answer
  // gives length 0.
  response_length = static_cast<int64_t>(content_.size());
  offset_ = 0;
}

bool ClientSchemeHandler::ReadResponse(void* data_out,
                                       int bytes_to_read,
                                       int& bytes_read,
                                       CefRefPtr<CefCallback> callback) {
  // The whole answer is already in memory, so no read has to wait and `callback` is not used.
  return schemebody::ReadPiece(content_, &offset_, data_out, bytes_to_read, bytes_read);
}

}  // namespace scheme

}  // namespace dz
