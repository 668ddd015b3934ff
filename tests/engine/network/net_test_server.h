// The loopback HTTP server (and credential-demanding proxy) of the network tests.
#pragma once

#include "engine/support/loopback_http_server.h"

namespace nettest {

using testhttp::Base64;
using testhttp::HttpRequest;
using testhttp::HttpResponse;
using testhttp::ProxyHandler;
using testhttp::ReasonOf;
using testhttp::TextResponse;
using TestServer = testhttp::LoopbackHttpServer;

// A loopback port nobody listens on.
inline int UnusedLoopbackPort() {
  return TestServer::ClosedPort();
}

}  // namespace nettest
