/*
 * Holds one process-wide scheme function, which SetSchemeCall swaps and CallScheme runs on the
 * caller's thread.
 */
#include "browser/navigation_hook.h"

#include <mutex>

namespace dz {

namespace navigationhook {
namespace {

std::mutex& CallLock() {
  static std::mutex lock;
  return lock;
}

SchemeCall& InstalledCall() {
  static SchemeCall call;
  return call;
}

}  // namespace

void SetSchemeCall(SchemeCall call) {
  std::lock_guard<std::mutex> guard(CallLock());
  InstalledCall() = std::move(call);
}

std::string CallScheme(int browser_handle,
                       const std::string& url,
                       const std::string& scheme,
                       int user_value,
                       const std::string& body) {
  // Copied under the lock and called without it, so the function may itself install another; a
  // replaced one can still be running.
  SchemeCall call;
  {
    std::lock_guard<std::mutex> guard(CallLock());
    call = InstalledCall();
  }
  return call ? call(browser_handle, url, scheme, user_value, body) : std::string();
}

std::string SchemeNameFor(const std::string& url) {
  return url.compare(0, 6, "nxa://") == 0 ? "nxa" : "client";
}

}  // namespace navigationhook

}  // namespace dz
