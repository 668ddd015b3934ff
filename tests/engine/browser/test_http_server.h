// The loopback HTTP server of the browser tests.
#pragma once

#include "engine/support/loopback_http_server.h"

namespace browser_test {

using testhttp::HttpResponse;
using TestHttpServer = testhttp::LoopbackHttpServer;

}  // namespace browser_test
