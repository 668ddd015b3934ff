// The Browser domain: what the engine asks of Chromium as a whole.
#pragma once

#include <string>

#include "src/devtools/devtools_connection.h"

namespace dzengine {

struct BrowserVersion {
  std::string protocol_version;  // "1.3"
  std::string product;           // "Chrome/156.0.8078.159" (HeadlessChrome in some versions)
  std::string revision;
  std::string user_agent;
  std::string js_version;
};

// Browser.getVersion, waiting up to |timeout_ms|. Not on the transport thread. |version| is
// filled when the response is ok.
DevToolsResponse GetBrowserVersion(DevToolsConnection& connection,
                                   DWORD timeout_ms,
                                   BrowserVersion* version);

// Browser.close: asks Chromium to close every target and exit. Does not wait; the connection
// closes when Chromium has gone.
void CloseBrowser(DevToolsConnection& connection);

}  // namespace dzengine
