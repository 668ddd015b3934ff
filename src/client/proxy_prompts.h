// Proxy challenges that wait for the user, one proxy dialog per proxy (host and port) at a time
// in the whole process. A challenge for a proxy whose dialog is open, or about to open, waits for
// that dialog and gets what the user confirmed there, or is cancelled with it, without a dialog
// of its own. A dialog belongs to the browser that opened it: when that browser closes, the
// dialog closes and every challenge waiting for it is cancelled. Any thread.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_auth_callback.h"

namespace dz {

namespace proxyprompts {

// The dialog of one proxy, and the challenges that wait for it. Each challenge is answered
// exactly once: by Finish, or cancelled when the prompt goes away unfinished.
class Prompt {
 public:
  Prompt(const void* owner, std::wstring host, int port);
  ~Prompt();
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  const std::wstring& host() const { return host_; }
  int port() const { return port_; }
  // The dialog's window exists (its thread): false when the owner closed meanwhile, and the
  // dialog must end at once.
  bool Opened(HWND dialog);
  // The dialog's window has gone.
  void Closed();
  // The owner closed before the dialog could open.
  bool cancelled();

 private:
  friend std::shared_ptr<Prompt> JoinOrOpen(const void*,
                                            const std::wstring&,
                                            int,
                                            CefRefPtr<CefAuthCallback>);
  friend void Finish(const std::shared_ptr<Prompt>&, const std::wstring&, const std::wstring&);
  friend void CancelOwnedBy(const void*);

  const void* const owner_;
  const std::wstring host_;
  const int port_;
  std::mutex lock_;
  HWND window_ = nullptr;                            // guarded by lock_
  bool cancelled_ = false;                           // guarded by lock_
  bool finished_ = false;                            // guarded by lock_
  std::vector<CefRefPtr<CefAuthCallback>> waiting_;  // guarded by lock_
};

// Adds the challenge `callback` to the open prompt of proxy `host`:`port` and returns null; or,
// when there is none, makes one that `owner` (the client of a browser) shows, holding the
// challenge, and returns it. Whoever shows it keeps the prompt until its dialog has ended.
std::shared_ptr<Prompt> JoinOrOpen(const void* owner,
                                   const std::wstring& host,
                                   int port,
                                   CefRefPtr<CefAuthCallback> callback);
// The dialog of `prompt` has ended: every challenge waiting for it continues with the user name
// and password, or is cancelled when either is empty. Later challenges for that proxy get a
// dialog of their own. Runs once per prompt.
void Finish(const std::shared_ptr<Prompt>& prompt,
            const std::wstring& username,
            const std::wstring& password);
// The browser of `owner` closes: its open dialogs close as cancelled (or never open).
void CancelOwnedBy(const void* owner);

}  // namespace proxyprompts

}  // namespace dz
