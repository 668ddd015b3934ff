// The User-Agent rewrite of a browser's requests: the host tokens a header lacks.
#pragma once

#include <set>
#include <string>

namespace dz {

namespace useragent {

// " token" for each token of `tokens`, in set order, that does not occur in `user_agent`
// (case-sensitive; an empty token always occurs). Empty when nothing is to be appended.
std::string MissingTokens(const std::string& user_agent, const std::set<std::string>& tokens);

}  // namespace useragent

}  // namespace dz
