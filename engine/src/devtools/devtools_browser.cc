#include "src/devtools/devtools_browser.h"

namespace dzengine {
namespace {

std::string StringField(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DevToolsResponse GetBrowserVersion(DevToolsConnection& connection,
                                   DWORD timeout_ms,
                                   BrowserVersion* version) {
  DevToolsResponse response =
      connection.SendCommandSync("Browser.getVersion", nullptr, "", timeout_ms);
  if (response.ok() && version) {
    version->protocol_version = StringField(response.result, "protocolVersion");
    version->product = StringField(response.result, "product");
    version->revision = StringField(response.result, "revision");
    version->user_agent = StringField(response.result, "userAgent");
    version->js_version = StringField(response.result, "jsVersion");
  }
  return response;
}

void CloseBrowser(DevToolsConnection& connection) {
  connection.SendCommand("Browser.close", nullptr, "", CallbackThread::kTransport, nullptr);
}

}  // namespace dzengine
