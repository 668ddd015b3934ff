/*
 * Turns the parameters of an authentication event into an AuthChallenge and builds the JSON that
 * answers one. OriginOf does the URL work for both addresses involved: the request's gives
 * origin_url, the challenge's own gives host and port.
 */
#include "src/net/net_auth.h"

#include <cstdlib>

#include "include/cef_parser.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

// Schemes not listed get the http port.
int DefaultPort(const std::string& scheme) {
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return 80;
}

// "scheme://host[:port]/" of a URL, and its host and port.
bool OriginOf(const std::string& url, std::string* origin, std::string* host, int* port) {
  CefURLParts parts;
  // On failure the outputs stay untouched, which ChallengeFromEvent relies on for its defaults.
  if (url.empty() || !CefParseURL(url, parts))
    return false;
  const std::string scheme = CefString(parts.scheme).ToString();
  *host = CefString(parts.host).ToString();
  const std::string port_text = CefString(parts.port).ToString();
  *port = port_text.empty() ? DefaultPort(scheme) : atoi(port_text.c_str());
  *origin = scheme + "://" + *host + (port_text.empty() ? "" : ":" + port_text) + "/";
  return true;
}

}  // namespace

AuthChallenge ChallengeFromEvent(const Json& params) {
  AuthChallenge out;
  // A named object, because the references below may bind to it and must stay valid to the end.
  const Json empty = Json::object();
  const Json& challenge =
      params.is_object() && params.contains("authChallenge") ? params["authChallenge"] : empty;
  const Json& request =
      params.is_object() && params.contains("request") ? params["request"] : empty;
  out.is_proxy = json_read::String(challenge, "source") == "Proxy";
  out.realm = json_read::String(challenge, "realm");
  out.scheme = json_read::String(challenge, "scheme");
  std::string unused_origin;
  std::string request_host;
  int request_port = 0;
  OriginOf(json_read::String(request, "url"), &out.origin_url, &request_host, &request_port);
  // The challenge's origin is the server's, or the proxy's for a proxy.
  std::string challenge_origin = json_read::String(challenge, "origin");
  // A bare "proxy:3128" is given a scheme so that it parses into host "proxy" and port 3128.
  if (challenge_origin.find("://") == std::string::npos && !challenge_origin.empty())
    challenge_origin = "http://" + challenge_origin;
  // Without a usable challenge origin, the request's host and port stand in.
  if (!OriginOf(challenge_origin, &unused_origin, &out.host, &out.port)) {
    out.host = request_host;
    out.port = request_port;
  }
  return out;
}

Json AuthAnswer(bool provide, const std::string& username, const std::string& password) {
  Json answer = Json::object();
  // Credentials go into the answer only when provided; a refusal drops both arguments.
  if (provide) {
    answer["response"] = "ProvideCredentials";
    answer["username"] = username;
    answer["password"] = password;
  } else {
    answer["response"] = "CancelAuth";
  }
  return answer;
}

}  // namespace dzengine
