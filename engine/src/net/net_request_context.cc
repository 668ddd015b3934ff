/*
 * Passes cookie and preference calls on to process-wide objects, so a context itself holds only a
 * handler and a flag, both fixed at construction. Global() supplies the one context behind
 * CefRequestContext::GetGlobalContext. CreateContext makes further ones and posts a task that
 * tells their handler on the UI thread that the context is ready.
 */
#include "src/net/net_request_context.h"

#include <fmt/format.h>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/engine_log.h"
#include "src/net/net_cookie_manager.h"
#include "src/net/net_preferences.h"

namespace dzengine {

CefRefPtr<NetRequestContext> NetRequestContext::Global() {
  // Built on the first call; the static reference then keeps the object alive until the process
  // ends.
  static CefRefPtr<NetRequestContext> global = new NetRequestContext(nullptr, true);
  return global;
}

NetRequestContext::NetRequestContext(CefRefPtr<CefRequestContextHandler> handler, bool global)
    : handler_(std::move(handler)), global_(global) {}

bool NetRequestContext::IsSame(CefRefPtr<CefRequestContext> other) {
  return other && other.get() == this;
}

// Null or a foreign implementation gives false. Two contexts can share although IsSame is false
// for them.
bool NetRequestContext::IsSharingWith(CefRefPtr<CefRequestContext> other) {
  // Every context of the engine uses the one storage.
  return other && dynamic_cast<NetRequestContext*>(other.get()) != nullptr;
}

bool NetRequestContext::IsGlobal() {
  return global_;
}

CefRefPtr<CefRequestContextHandler> NetRequestContext::GetHandler() {
  return handler_;
}

CefRefPtr<CefCookieManager> NetRequestContext::GetCookieManager(
    CefRefPtr<CefCompletionCallback> callback) {
  return CefCookieManager::GetGlobalManager(callback);
}

bool NetRequestContext::HasPreference(const CefString& name) {
  return GlobalPreferences().Has(name.ToString());
}

CefRefPtr<CefValue> NetRequestContext::GetPreference(const CefString& name) {
  return GlobalPreferences().Get(name.ToString());
}

bool NetRequestContext::CanSetPreference(const CefString& name) {
  return GlobalPreferences().IsKnown(name.ToString());
}

bool NetRequestContext::SetPreference(const CefString& name,
                                      CefRefPtr<CefValue> value,
                                      CefString& error) {
  if (!CefCurrentlyOn(TID_UI)) {
    error = "Called on invalid thread";
    LogDebug(
        fmt::format("net: SetPreference('{}') refused: not on the UI thread", name.ToString()));
    return false;
  }
  // Set puts its reason here. |error| is written only on a refusal, so after a success it keeps
  // whatever the caller had in it.
  std::string text;
  if (!GlobalPreferences().Set(name.ToString(), value, &text)) {
    error = text;
    LogDebug(fmt::format("net: SetPreference('{}') refused: {}", name.ToString(), text));
    return false;
  }
  return true;
}

}  // namespace dzengine

using dzengine::NetRequestContext;

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  return NetRequestContext::Global().get();
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other,
    CefRefPtr<CefRequestContextHandler> handler) {
  if (!other)
    return nullptr;
  CefRefPtr<NetRequestContext> context = new NetRequestContext(handler, false);
  if (handler) {
    // The closure holds this reference, so the context lives until the handler has been told, even
    // if the caller drops its own. When the post fails, the context is still returned and the
    // handler hears nothing.
    CefRefPtr<CefRequestContext> ready = context.get();
    if (!CefPostTask(TID_UI, CefCreateClosureTask([handler, ready] {
                       handler->OnRequestContextInitialized(ready);
                     })))
      dzengine::LogDebug("net: a request context was created while the engine is not running");
  }
  return context.get();
}
