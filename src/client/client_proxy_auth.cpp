// ClientHandler: credentials for proxies that ask for them. The first challenge of a browser
// is answered from the stored credentials when they were entered for that proxy; later ones (the
// stored ones having failed), or a first one without credentials for it, ask the user in the
// proxy dialog on the home thread while the engine's threads go on. One dialog per proxy at a
// time: challenges for a proxy whose dialog is open wait for it (proxy_prompts.h). Servers that
// ask are never answered.
#include <fmt/format.h>

#include "client/client_handler.h"
#include "client/proxy_credentials.h"
#include "client/proxy_prompts.h"
#include "log/logger.h"
#include "net/system_proxy.h"
#include "threading/thread_checks.h"
#include "ui/proxy_dialog.h"

namespace dz {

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
  const std::wstring proxy_host = host.ToWString();
  proxycredentials::Credentials stored = proxycredentials::Read();
  const bool stored_present = !stored.username.empty() && !stored.password.empty();
  // Stored credentials go to the proxy they were entered for, and to no other.
  if (stored_present &&
      !proxycredentials::AreFor(stored, proxy_host, port, &systemproxy::UserFixedProxies)) {
    logger->info(fmt::format(
        "CefClientHandler::GetAuthCredentials proxy {}:{}, the stored credentials are not for it",
        host.ToString(), port));
    stored = proxycredentials::Credentials();
  }
  const int earlier_challenges = proxy_auth_count_.fetch_add(1);
  if (earlier_challenges == 0 && !stored.username.empty() && !stored.password.empty()) {
    logger->info(fmt::format("CefClientHandler::GetAuthCredentials proxy {}:{}, stored credentials",
                             host.ToString(), port));
    callback->Continue(stored.username, stored.password);
    return true;
  }
  std::shared_ptr<proxyprompts::Prompt> prompt =
      proxyprompts::JoinOrOpen(this, proxy_host, port, callback);
  if (!prompt) {
    logger->info(
        fmt::format("CefClientHandler::GetAuthCredentials proxy {}:{}, waiting for its open dialog",
                    host.ToString(), port));
    return true;
  }
  logger->info(fmt::format("CefClientHandler::GetAuthCredentials proxy {}:{}, asking the user",
                           host.ToString(), port));
  // IO thread -> home thread: the dialog's modal loop must not hold the engine's threads. The
  // challenges wait until the dialog has closed (or are cancelled when it never opens: the
  // prompt goes with the closure).
  const bool posted = AsyncPost(CefRefPtr<ClientHandler>(this), [prompt, stored] {
    auto log = riveve::log::Logger::get("");
    if (prompt->cancelled()) {
      log->info(
          "CefClientHandler::GetAuthCredentials the browser closed; the challenge is "
          "cancelled");
      proxyprompts::Finish(prompt, std::wstring(), std::wstring());
      return;
    }
    ui::CIEProxyDlg dialog;
    dialog.host_ = prompt->host();
    dialog.port_ = std::to_wstring(prompt->port());
    dialog.username_ = stored.username;
    dialog.password_ = stored.password;
    dialog.on_open_ = [prompt](HWND window) { return prompt->Opened(window); };
    const INT_PTR result = dialog.DoModal(nullptr);
    prompt->Closed();
    if (result != IDOK || dialog.username_.empty() || dialog.password_.empty() ||
        prompt->cancelled()) {
      log->info("CefClientHandler::GetAuthCredentials the user gave no credentials; cancelled");
      proxyprompts::Finish(prompt, std::wstring(), std::wstring());
      return;
    }
    proxycredentials::Write({dialog.username_, dialog.password_, prompt->host(), prompt->port()});
    proxyprompts::Finish(prompt, dialog.username_, dialog.password_);
  });
  if (!posted) {
    logger->error("CefClientHandler::GetAuthCredentials: the home thread cannot be reached");
    proxyprompts::Finish(prompt, std::wstring(), std::wstring());
  }
  return true;
}

}  // namespace dz
