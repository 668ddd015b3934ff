#include "src/net/net_chromium_switches.h"

#include "src/net/net_stream_server.h"

namespace dzengine {

std::vector<std::wstring> NetworkChromiumSwitches() {
  std::vector<std::wstring> switches;
  for (auto& item : StreamServerChromiumSwitches())
    switches.push_back(std::move(item));
  return switches;
}

}  // namespace dzengine
