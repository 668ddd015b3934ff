#include "scheme/resource_intercept.h"

#include <cstring>
#include <new>

#include "browser/host_callbacks.h"
#include "common/seh_guard.h"
#include "include/cef_parser.h"
#include "log/logger.h"
#include "scheme/response_body.h"
#include "threading/thread_checks.h"

#include <fmt/format.h>

namespace dz {

namespace resintercept {
namespace {

using riveve::log::Logger;

// The host's answer to one offered request.
struct InterceptResult {
  int status = -1;
  int action = -1;
  int length = -1;
  std::string data;
};

// The result record of the callback running on this thread, null outside a callback. The setter
// writes only through it, so a late call, or one from another thread, finds nothing to write.
thread_local InterceptResult* t_current = nullptr;

// Copies `length` bytes the host says are at `data`. False when they do not fit in memory or
// cannot be read (a length larger than the buffer).
bool CopyHostBytes(const void* data, int length, std::string* out) {
  try {
    out->assign(static_cast<size_t>(length), '\0');
  } catch (const std::exception&) {  // std::bad_alloc, or std::length_error past max_size()
    out->clear();
    Logger::get("")->error(fmt::format(
        "SetResInterceptResult: {} bytes do not fit in memory; the request is not intercepted",
        length));
    return false;
  }
  char* target = &(*out)[0];
  DWORD code = 0;
  if (!RunGuardedCall([&] { std::memcpy(target, data, static_cast<size_t>(length)); }, &code)) {
    out->clear();
    Logger::get("")->error(
        fmt::format("SetResInterceptResult: the host's buffer of {} bytes cannot be read "
                    "(exception {:#x}); the request is not intercepted",
                    length, code));
    return false;
  }
  return true;
}

}  // namespace

std::string MimeFromUrl(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos)
    return "text/html";
  const std::string mime = CefGetMimeType(path.substr(dot + 1)).ToString();
  return mime.empty() ? "text/html" : mime;
}

void __stdcall SetResInterceptResult(int status,
                                     int action,
                                     const void* data,
                                     int length,
                                     void* context) {
  InterceptResult* result = t_current;
  if (!context || context != result)
    return;
  result->data.clear();
  result->status = status;
  result->action = action;
  result->length = length;
  if (data && length > 0 && !CopyHostBytes(data, length, &result->data))
    result->status = -1;  // nothing usable: no interception
}

CefRefPtr<CefResourceHandler> OfferToHost(DZ_ResInterceptCallback callback,
                                          int user_value,
                                          const std::string& utf8_url,
                                          int browser_handle,
                                          int browser_id) {
  if (!callback || user_value == 0)
    return nullptr;
  InterceptResult result;
  InterceptResult* const outer = t_current;
  t_current = &result;
  CallHost("resource-intercept", [&] {
    callback(utf8_url.c_str(), &SetResInterceptResult, user_value, &result, browser_handle);
  });
  t_current = outer;
  if (result.status != 0 || result.data.empty() || result.length <= 0 || result.action != 1)
    return nullptr;
  return new ClientResInterceptHandler(browser_id, std::move(result.data));
}

bool ClientResInterceptHandler::ProcessRequest(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefCallback> callback) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  url_ = request ? request->GetURL().ToString() : std::string();
  callback->Continue();
  return true;
}

void ClientResInterceptHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                                   int64_t& response_length,
                                                   CefString& redirectUrl) {
  schemebody::FillOpenResponse(response, MimeFromUrl(url_));
  response_length = static_cast<int64_t>(content_.size());
  offset_ = 0;
}

bool ClientResInterceptHandler::ReadResponse(void* data_out,
                                             int bytes_to_read,
                                             int& bytes_read,
                                             CefRefPtr<CefCallback> callback) {
  return schemebody::ReadPiece(content_, &offset_, data_out, bytes_to_read, bytes_read);
}

}  // namespace resintercept

}  // namespace dz
