/*
 * Sends Browser-domain commands with an empty session id, so they address the browser and no
 * single page; one call blocks for the reply and copies its string fields, the other sends its
 * command and ignores the outcome.
 */
#include "src/devtools/devtools_browser.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {}  // namespace

DevToolsResponse GetBrowserVersion(DevToolsConnection& connection,
                                   DWORD timeout_ms,
                                   BrowserVersion* version) {
  DevToolsResponse response =
      connection.SendCommandSync("Browser.getVersion", nullptr, "", timeout_ms);
  // A null |version| is allowed; the caller then learns only whether the command succeeded.
  if (response.ok() && version) {
    version->protocol_version = json_read::String(response.result, "protocolVersion");
    version->product = json_read::String(response.result, "product");
    version->revision = json_read::String(response.result, "revision");
    version->user_agent = json_read::String(response.result, "userAgent");
    version->js_version = json_read::String(response.result, "jsVersion");
  }
  return response;
}

void CloseBrowser(DevToolsConnection& connection) {
  connection.SendCommand("Browser.close", nullptr, "", CallbackThread::kTransport, nullptr);
}

}  // namespace dzengine
