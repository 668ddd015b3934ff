// The Chromium switches the network layer needs, for CefInitialize to pass when it starts
// Chromium:
//   --disable-site-isolation-trials keeps the frames of a page in its renderer, so that every
//     request of every frame (cross-site frames included) is seen by the page's request chain;
//   --ip-address-space-overrides lets pages load big handler answers from the engine's stream
//     server (see net_stream_server.h).
#pragma once

#include <string>
#include <vector>

namespace dzengine {

// Each switch with its leading dashes ("--name=value"). Starts the stream server.
std::vector<std::wstring> NetworkChromiumSwitches();

}  // namespace dzengine
