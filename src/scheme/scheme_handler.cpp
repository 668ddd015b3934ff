#include "scheme/scheme_handler.h"

#include <cstdio>
#include <new>

#include "log/logger.h"
#include "scheme/response_body.h"
#include "threading/thread_checks.h"

#include <fmt/format.h>

namespace dz {

namespace scheme {

namespace {

// A header value that can be sent back as it is: printable characters only.
bool IsPlainHeaderValue(const std::string& value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F)
      return false;
  }
  return true;
}

}  // namespace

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
  if (request && request->GetMethod().ToString() == "OPTIONS") {
    const std::string method = request->GetHeaderByName("Access-Control-Request-Method");
    if (!method.empty()) {
      const std::string headers = request->GetHeaderByName("Access-Control-Request-Headers");
      preflight_ = true;
      if (IsPlainHeaderValue(method) && IsPlainHeaderValue(headers)) {
        allow_method_ = method;
        allow_headers_ = headers;
      } else {
        // Answered without allowing anything: the page's request fails.
        riveve::log::Logger::get("")->error(
            fmt::format("ClientSchemeHandler: a preflight for {} asks for a method or headers "
                        "that cannot be allowed; refused",
                        request->GetURL().ToString()));
      }
      callback->Continue();
      return true;
    }
  }
  bool has_body = false;
  std::string body;
  try {
    body = schemebody::FirstBodyText(request, &has_body);
  } catch (const std::bad_alloc&) {
    riveve::log::Logger::get("")->error(fmt::format(
        "ClientSchemeHandler: the body of a request to {} does not fit in memory; it fails",
        request ? request->GetURL().ToString() : std::string()));
    callback->Cancel();
    return true;
  }
  const std::string url = request ? request->GetURL().ToString() : std::string();
  if (!content_provider_) {
    callback->Cancel();
    return true;
  }
  CefRefPtr<ClientSchemeHandler> self(this);
  content_provider_(url, browser_id_, body, [self, callback, has_body](std::string content) {
    // The host was asked; a request without a body is never answered.
    if (!has_body) {
      callback->Cancel();
      return;
    }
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
  if (preflight_ && response) {
    response->SetStatus(204);
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    if (!allow_method_.empty())
      headers.insert(
          std::make_pair(CefString("Access-Control-Allow-Methods"), CefString(allow_method_)));
    if (!allow_headers_.empty())
      headers.insert(
          std::make_pair(CefString("Access-Control-Allow-Headers"), CefString(allow_headers_)));
    response->SetHeaderMap(headers);
  }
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
