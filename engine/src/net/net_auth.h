// Authentication challenges (Fetch.authRequired) as the API's GetAuthCredentials sees them, and
// the CefAuthCallback that answers one.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "include/cef_auth_callback.h"
#include "src/devtools/devtools_connection.h"

namespace dzengine {

struct AuthChallenge {
  bool is_proxy = false;
  std::string origin_url;  // origin of the request that met the challenge ("http://h:81/")
  std::string host;        // the server's or the proxy's host
  int port = 0;
  std::string realm;
  std::string scheme;  // "basic", "digest", ...
};

// From the params of Fetch.authRequired.
AuthChallenge ChallengeFromEvent(const Json& params);

// The protocol's answer to a challenge (for Fetch.continueWithAuth).
Json AuthAnswer(bool provide, const std::string& username, const std::string& password);

// Answers once: Continue gives credentials, Cancel refuses; released unanswered it refuses too.
// |answer| may run on any thread.
class NetAuthCallback : public CefAuthCallback {
 public:
  using Answer =
      std::function<void(bool provide, const std::string& username, const std::string& password)>;
  explicit NetAuthCallback(Answer answer) : answer_(std::move(answer)) {}
  ~NetAuthCallback() override { Send(false, std::string(), std::string()); }

  // CefAuthCallback methods:
  void Continue(const CefString& username, const CefString& password) override {
    Send(true, username.ToString(), password.ToString());
  }
  void Cancel() override { Send(false, std::string(), std::string()); }

 private:
  void Send(bool provide, const std::string& username, const std::string& password) {
    if (answered_.exchange(true))
      return;
    Answer answer = std::move(answer_);
    if (answer)
      answer(provide, username, password);
  }

  Answer answer_;
  std::atomic<bool> answered_{false};

  IMPLEMENT_REFCOUNTING(NetAuthCallback);
};

}  // namespace dzengine
