// The Chromium switches the network layer needs, for CefInitialize to pass when it starts
// Chromium:
//   --ip-address-space-overrides lets pages load big handler answers from the engine's stream
//     server (see net_stream_server.h).
#pragma once

#include <string>
#include <vector>

namespace dzengine {

// Each switch with its leading dashes ("--name=value"). Starts the stream server.
std::vector<std::wstring> NetworkChromiumSwitches();

}  // namespace dzengine
