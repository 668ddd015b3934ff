#include "scheme_test_support.h"

namespace schemetest {

Served ReadAll(CefRefPtr<CefResourceHandler> handler, const std::vector<int>& chunk_sizes) {
  Served served;
  CefRefPtr<fakes::FakeResponse> response(new fakes::FakeResponse(0, ERR_NONE));
  CefString redirect;
  handler->GetResponseHeaders(response.get(), served.length, redirect);
  served.status = response->GetStatus();
  served.mime_type = response->GetMimeType().ToString();
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  for (const auto& header : headers)
    served.headers[header.first.ToString()] = header.second.ToString();
  auto it = headers.find("Access-Control-Allow-Origin");
  if (it != headers.end())
    served.allow_origin = it->second.ToString();
  std::vector<char> buffer(1 << 17);
  for (size_t i = 0; served.reads < 100000; ++i) {
    const int want = chunk_sizes[i % chunk_sizes.size()];
    int got = -7;
    if (!handler->ReadResponse(buffer.data(), want, got, nullptr))
      break;
    if (got <= 0 || got > want)
      break;
    served.body.append(buffer.data(), static_cast<size_t>(got));
    ++served.reads;
  }
  return served;
}

}  // namespace schemetest
