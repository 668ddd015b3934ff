#include "src/browser/browser_user_agent.h"

#include <mutex>

#include <fmt/format.h>

#include "src/base/engine_log.h"
#include "src/base/json_read.h"

namespace dzengine {

std::string WithoutHeadless(const std::string& user_agent) {
  std::string out = user_agent;
  const std::string word = "Headless";
  for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at))
    out.erase(at, word.size());
  return out;
}

Json UserAgentOverride(const std::string& user_agent, const std::string& product) {
  if (user_agent.empty())
    return nullptr;
  const size_t slash = product.find('/');
  const std::string full_version = slash == std::string::npos ? "" : product.substr(slash + 1);
  const std::string major = full_version.substr(0, full_version.find('.'));
  Json params = {{"userAgent", user_agent}};
  if (!major.empty()) {
    params["userAgentMetadata"] = {
        {"brands", Json::array({{{"brand", "Chromium"}, {"version", major}},
                                {{"brand", "Not-A.Brand"}, {"version", "24"}}})},
        {"fullVersionList", Json::array({{{"brand", "Chromium"}, {"version", full_version}},
                                         {{"brand", "Not-A.Brand"}, {"version", "24.0.0.0"}}})},
        {"platform", user_agent.find("Windows") != std::string::npos ? "Windows" : "Linux"},
        {"platformVersion", ""},
        {"architecture", "x86"},
        {"model", ""},
        {"mobile", false},
        {"bitness", "64"},
        {"wow64", false}};
  }
  return params;
}

bool IsUserAgentOverrideMethod(const std::string& method) {
  return method == "Emulation.setUserAgentOverride" || method == "Network.setUserAgentOverride";
}

Json KeepClientHints(Json requested, const Json& current) {
  if (!requested.is_object() || requested.contains("userAgentMetadata") || !current.is_object())
    return requested;
  auto hints = current.find("userAgentMetadata");
  if (hints != current.end())
    requested["userAgentMetadata"] = *hints;
  return requested;
}

std::string UserAgentBridgeScript(const std::string& user_agent) {
  // A JSON string is a JavaScript string literal.
  return "Object.defineProperty(Navigator.prototype, 'userAgent', {get() { return " +
         Json(user_agent).dump(-1, ' ', false, Json::error_handler_t::replace) +
         "; }, configurable: true, enumerable: true});";
}

void SendUserAgentOverride(const std::shared_ptr<DevToolsConnection>& connection,
                           const std::string& session,
                           const std::string& method,
                           const Json& params) {
  struct Bridge {
    std::mutex mutex;  // guards the three below
    bool script_answered = false;
    bool override_answered = false;
    std::string script_id;
  };
  auto bridge = std::make_shared<Bridge>();
  std::weak_ptr<DevToolsConnection> weak = connection;
  // Once both have been answered, the script goes.
  auto answered = [weak, session, bridge](bool script, const std::string& script_id) {
    std::string remove;
    {
      std::lock_guard<std::mutex> lock(bridge->mutex);
      (script ? bridge->script_answered : bridge->override_answered) = true;
      if (script)
        bridge->script_id = script_id;
      if (bridge->script_answered && bridge->override_answered)
        remove.swap(bridge->script_id);
    }
    std::shared_ptr<DevToolsConnection> connection = weak.lock();
    if (!remove.empty() && connection) {
      connection->SendCommand("Page.removeScriptToEvaluateOnNewDocument",
                              Json{{"identifier", remove}}, session, CallbackThread::kIO, nullptr);
    }
  };
  connection->SendCommand(
      "Page.addScriptToEvaluateOnNewDocument",
      Json{{"source", UserAgentBridgeScript(json_read::String(params, "userAgent"))}}, session,
      CallbackThread::kIO, [answered](DevToolsResponse response) {
        answered(true, response.ok() ? json_read::String(response.result, "identifier") : "");
      });
  connection->SendCommand(method, params, session, CallbackThread::kIO,
                          [answered, method](DevToolsResponse response) {
                            if (!response.ok())
                              LogDebug(fmt::format("browser: {}", response.Describe(method)));
                            answered(false, std::string());
                          });
}

}  // namespace dzengine
