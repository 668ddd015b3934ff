/*
 * Collects the tokens a user agent string lacks, each led by a space so the result can be appended
 * directly.
 */
#include "client/user_agent_rewrite.h"

namespace dz {

namespace useragent {

std::string MissingTokens(const std::string& user_agent, const std::set<std::string>& tokens) {
  std::string extra;
  for (const auto& token : tokens) {
    if (user_agent.find(token) == std::string::npos) {
      extra += ' ';
      extra += token;
    }
  }
  return extra;
}

}  // namespace useragent

}  // namespace dz
