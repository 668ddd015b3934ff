// The loopback HTTP server of the feature tests.
#pragma once

#include <string>
#include <utility>

#include "engine/support/loopback_http_server.h"

namespace features_test {

using testhttp::HttpResponse;

class TestHttpServer : public testhttp::LoopbackHttpServer {
 public:
  void Set(const std::string& path, HttpResponse response) { Serve(path, std::move(response)); }
  void SetHtml(const std::string& path, const std::string& html) { ServePage(path, html); }
};

}  // namespace features_test
