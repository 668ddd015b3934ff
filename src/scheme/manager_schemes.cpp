// BrowserManager: custom-scheme registrations and the calls of the host's scheme callbacks.
#include "browser/browser_manager.h"

#include "browser/host_callbacks.h"
#include "browser/navigation_hook.h"
#include "include/cef_scheme.h"
#include "log/logger.h"
#include "scheme/scheme_handler.h"
#include "scheme/scheme_registration.h"

#include <fmt/format.h>

namespace dz {

namespace {

using riveve::log::Logger;

// A host callback's text, copied at once; null counts as empty.
std::string HostText(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace

// Sets up two separate things: a factory for the (scheme, domain) pair, and a callback record for
// this browser handle. The provider does not capture `callback`; each request looks it up under
// the handle of the browser that made the request, which need not be the handle given here.
void BrowserManager::RegisterCustomScheme(int browser_handle,
                                          const std::string& scheme_name,
                                          const std::string& domain,
                                          const std::string& pattern,
                                          DZ_CustomSchemeCallback callback,
                                          int user_value) {
  if (browser_handle == 0)
    return;
  // The registered factory keeps the provider, and this reference keeps the manager alive for as
  // long as the provider can be called.
  CefRefPtr<BrowserManager> self(this);
  scheme::ContentProvider provider = [self, scheme_name, user_value](
                                         const std::string& url, int browser_id,
                                         const std::string& body, scheme::ContentReady ready) {
    self->PostToBrowserByIdentifier(
        browser_id, /*quiet=*/false,
        [self, url, scheme_name, user_value, body](BrowserInstance& browser) {
          return self->CallSchemeCallback(browser.browser_handle(), url, scheme_name, user_value,
                                          body);
        },
        std::move(ready));
  };
  CefRegisterSchemeHandlerFactory(scheme_name, domain,
                                  new scheme::ClientSchemeHandlerFactory(std::move(provider)));
  {
    // Both maps change under one lock, so CallSchemeCallback cannot pair a new callback with an
    // old user value.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // There is one record per browser. A second registration for the same handle, even with
    // another scheme, replaces this callback, and requests for the first scheme then reach the new
    // one with their own scheme name.
    scheme_callbacks_[browser_handle] = SchemeRegistration{callback, pattern};
    scheme_user_data_[browser_handle] = user_value;
  }
  // The record above stays even when no such browser is found; just the pattern is not added.
  if (CefRefPtr<BrowserInstance> browser = FindBrowser(browser_handle))
    browser->AddSchemePattern(pattern);
}

// Unlike RegisterCustomScheme, the callback lives in the provider itself and no per-browser record
// is read or written, so one callback serves requests from different browsers and tells them apart
// by the handle it receives.
void BrowserManager::RegisterRelatedScheme(const std::string& scheme_name,
                                           const std::string& domain,
                                           DZ_RelatedSchemeCallback callback) {
  CefRefPtr<BrowserManager> self(this);
  scheme::ContentProvider provider = [self, callback, scheme_name](
                                         const std::string& url, int browser_id,
                                         const std::string& body, scheme::ContentReady ready) {
    self->PostToBrowserByIdentifier(
        browser_id, /*quiet=*/true,
        [callback, url, scheme_name, body](BrowserInstance& browser) {
          if (!callback)
            return std::string();
          // Stays null if the call ends before the assignment, which HostText turns into an empty
          // answer.
          const char* text = nullptr;
          CallHost("related-scheme", [&] {
            text =
                callback(url.c_str(), scheme_name.c_str(), browser.browser_handle(), body.c_str());
          });
          return HostText(text);
        },
        std::move(ready));
  };
  CefRegisterSchemeHandlerFactory(scheme_name, domain,
                                  new scheme::ClientSchemeHandlerFactory(std::move(provider)));
}

// Shared by the scheme provider and the navigation hook. It returns an empty string when the
// browser has no record or its recorded callback is null.
std::string BrowserManager::CallSchemeCallback(int browser_handle,
                                               const std::string& url,
                                               const std::string& scheme_name,
                                               int user_value,
                                               const std::string& body) {
  DZ_CustomSchemeCallback callback = nullptr;
  {
    // Only the lookup is locked. The callback is copied out and called after the release, so a
    // slow host does not hold up other threads that need these maps.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = scheme_callbacks_.find(browser_handle);
    if (it == scheme_callbacks_.end() || !it->second.callback)
      return std::string();
    callback = it->second.callback;
    // Zero stands for "use the recorded value": with 7 recorded, a call with 0 passes 7, while a
    // call with 3 passes 3.
    if (user_value == 0) {
      auto user = scheme_user_data_.find(browser_handle);
      user_value = user == scheme_user_data_.end() ? 0 : user->second;
    }
  }
  const char* text = nullptr;
  CallHost("custom-scheme", [&] {
    text = callback(browser_handle, url.c_str(), scheme_name.c_str(), user_value, body.c_str());
  });
  return HostText(text);
}

namespace scheme {

void InstallNavigationHook(CefRefPtr<BrowserManager> manager) {
  // The hook holds its own reference to the manager; with a null manager it answers with an empty
  // string.
  navigationhook::SetSchemeCall([manager](int browser_handle, const std::string& url,
                                          const std::string& scheme_name, int user_value,
                                          const std::string& body) {
    return manager ? manager->CallSchemeCallback(browser_handle, url, scheme_name, user_value, body)
                   : std::string();
  });
}

}  // namespace scheme

}  // namespace dz
