// Pieces the scheme and interception tests share: a continuation callback that notes how it
// was used, and the driving of a resource handler as the engine drives it.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "fake_request.h"
#include "include/cef_resource_handler.h"

namespace schemetest {

class NotingCallback : public CefCallback {
 public:
  void Continue() override { ++continued; }
  void Cancel() override { ++cancelled; }
  std::atomic<int> continued{0};
  std::atomic<int> cancelled{0};

  IMPLEMENT_REFCOUNTING(NotingCallback);
};

struct Served {
  int status = 0;
  std::string mime_type;
  std::string allow_origin;
  std::map<std::string, std::string> headers;  // every header of the answer
  int64_t length = -1;
  std::string body;
  int reads = 0;
};

// GetResponseHeaders, then ReadResponse with the chunk sizes given (repeated) until it ends.
Served ReadAll(CefRefPtr<CefResourceHandler> handler, const std::vector<int>& chunk_sizes);

}  // namespace schemetest
