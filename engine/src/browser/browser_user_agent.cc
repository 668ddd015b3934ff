#include "src/browser/browser_user_agent.h"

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

}  // namespace dzengine
