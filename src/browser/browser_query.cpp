// BrowserInstance: the script bridge's entry points.
//
// The table of pending page queries is not kept yet: no query is taken (the router answers the
// page with its "canceled" failure), and answers from the host find no query.
#include "browser/browser_instance.h"

#include "common/string_convert.h"
#include "log/logger.h"

#include <fmt/format.h>

bool BrowserInstance::OnQuery(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame,
                              int64_t query_id,
                              const CefString& request,
                              bool persistent,
                              CefRefPtr<Callback> callback) {
  return false;
}

DZ_ResponseFunction BrowserInstance::response_function() const {
  return response_thunk_ ? response_thunk_->function() : nullptr;
}

void __cdecl BrowserInstance::OnQueryReturnThunk(void* instance,
                                                 uint32_t id_low,
                                                 uint32_t id_high,
                                                 int code,
                                                 const wchar_t* response) {
  const auto query_id = static_cast<long long>((static_cast<uint64_t>(id_high) << 32) |
                                               static_cast<uint64_t>(id_low));
  static_cast<BrowserInstance*>(instance)->OnQueryReturn(query_id, code, response);
}

void BrowserInstance::OnQueryReturn(long long query_id, int code, const wchar_t* response) {
  // No pending query can match.
}

void BrowserInstance::ResponseQuery(long long query_id, const wchar_t* response) {
  riveve::log::Logger::get("")->debug(fmt::format(
      "onQueryReturn query not found!!! query_id={}, response={}", query_id, WideToAnsi(response)));
}

void BrowserInstance::AddQueryRef(long long query_id) {}

void BrowserInstance::ReleaseQueryRef(long long query_id) {}

void BrowserInstance::ReleaseQuery(long long query_id) {}
