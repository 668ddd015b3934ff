// ClientHandler: credentials for proxies that ask for them. The first challenge of a browser
// is answered from the stored credentials; later ones (the stored ones having failed), or a
// first one without stored credentials, ask the user in the proxy dialog on the home thread
// while the engine's threads go on. Servers that ask are never answered.
#include <fmt/format.h>

#include "client/client_handler.h"
#include "threading/thread_checks.h"
#include "client/proxy_credentials.h"
#include "log/logger.h"
#include "ui/proxy_dialog.h"

namespace dz {

namespace {

// Answers the challenge once: with credentials, or cancelled - also when the dialog never ran.
class ChallengeAnswer {
 public:
  explicit ChallengeAnswer(CefRefPtr<CefAuthCallback> callback) : callback_(callback) {}
  ~ChallengeAnswer() { Cancel(); }
  ChallengeAnswer(const ChallengeAnswer&) = delete;
  ChallengeAnswer& operator=(const ChallengeAnswer&) = delete;

  void Continue(const std::wstring& username, const std::wstring& password) {
    if (CefRefPtr<CefAuthCallback> callback = Take())
      callback->Continue(username, password);
  }
  void Cancel() {
    if (CefRefPtr<CefAuthCallback> callback = Take())
      callback->Cancel();
  }

 private:
  CefRefPtr<CefAuthCallback> Take() {
    CefRefPtr<CefAuthCallback> callback;
    callback.swap(callback_);
    return callback;
  }
  CefRefPtr<CefAuthCallback> callback_;
};

}  // namespace

bool ClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                                       const CefString& origin_url,
                                       bool isProxy,
                                       const CefString& host,
                                       int port,
                                       const CefString& realm,
                                       const CefString& scheme,
                                       CefRefPtr<CefAuthCallback> callback) {
  DZ_DCHECK_CURRENTLY_ON(TID_IO);
  if (!isProxy || !callback || closing_)
    return false;
  auto logger = riveve::log::Logger::get("");
  proxycredentials::Credentials stored = proxycredentials::Read();
  const int earlier_challenges = proxy_auth_count_.fetch_add(1);
  if (earlier_challenges == 0 && !stored.username.empty() && !stored.password.empty()) {
    logger->info(fmt::format("CefClientHandler::GetAuthCredentials proxy {}:{}, stored credentials",
                             host.ToString(), port));
    callback->Continue(stored.username, stored.password);
    return true;
  }
  logger->info(fmt::format("CefClientHandler::GetAuthCredentials proxy {}:{}, asking the user",
                           host.ToString(), port));
  auto answer = std::make_shared<ChallengeAnswer>(callback);
  const std::wstring proxy_host = host.ToWString();
  // IO thread -> home thread: the dialog's modal loop must not hold the engine's threads. The
  // challenge waits until the dialog has closed (or is cancelled when it never opens).
  const bool posted = AsyncPost(CefRefPtr<ClientHandler>(this), [answer, proxy_host, port, stored] {
    ui::CIEProxyDlg dialog;
    dialog.host_ = proxy_host;
    dialog.port_ = std::to_wstring(port);
    dialog.username_ = stored.username;
    dialog.password_ = stored.password;
    const INT_PTR result = dialog.DoModal(nullptr);
    if (result != IDOK || dialog.username_.empty() || dialog.password_.empty()) {
      riveve::log::Logger::get("")->info(
          "CefClientHandler::GetAuthCredentials the user gave no credentials; cancelled");
      answer->Cancel();
      return;
    }
    proxycredentials::Write({dialog.username_, dialog.password_});
    answer->Continue(dialog.username_, dialog.password_);
  });
  if (!posted) {
    logger->error("CefClientHandler::GetAuthCredentials: the home thread cannot be reached");
    return true;  // `answer` has cancelled the challenge already
  }
  return true;
}

}  // namespace dz
