#include "src/net/net_cookie_manager.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/devtools/devtools_connection.h"
#include "src/chromium/engine_context.h"
#include "src/base/engine_log.h"
#include "src/net/net_cookie_util.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

bool PostToUi(std::function<void()> work) {
  return CefPostTask(TID_UI, CefCreateClosureTask(std::move(work)));
}

// An existing but unconnected connection counts as none. The link may still drop after this check,
// so replies are tested with ok() as well.
std::shared_ptr<DevToolsConnection> Connection() {
  std::shared_ptr<DevToolsConnection> connection = GetDevToolsConnection();
  return connection && connection->IsConnected() ? connection : nullptr;
}

std::vector<Json> CookiesOf(const DevToolsResponse& response) {
  std::vector<Json> out;
  auto it = response.result.find("cookies");
  if (it != response.result.end() && it->is_array()) {
    for (const auto& cookie : *it) {
      if (cookie.is_object())
        out.push_back(cookie);
    }
  }
  return out;
}

// Reads the whole store and hands it to |done| on the UI thread (false when it could not be
// read).
bool ReadStore(std::function<void(bool ok, std::vector<Json> cookies)> done) {
  std::shared_ptr<DevToolsConnection> connection = Connection();
  // When this returns false, |done| has not been called and never will be; the caller must report
  // the failure itself. After true, the outcome comes through |done|.
  if (!connection)
    return false;
  connection->SendCommand("Storage.getCookies", Json::object(), std::string(), CallbackThread::kUI,
                          [done](DevToolsResponse response) {
                            if (!response.ok()) {
                              LogDebug("net: cookies: " + response.Describe("Storage.getCookies"));
                              done(false, {});
                              return;
                            }
                            done(true, CookiesOf(response));
                          });
  return true;
}

// Stores protocol cookies; |done| (may be empty) runs on the UI thread with the result.
void WriteStore(Json cookies, std::function<void(bool ok)> done) {
  std::shared_ptr<DevToolsConnection> connection = Connection();
  // The failure is posted instead of called directly, which keeps |done| on the UI thread whatever
  // thread the caller is on, and out of the caller's own stack.
  if (!connection) {
    if (done)
      PostToUi([done] { done(false); });
    return;
  }
  connection->SendCommand("Storage.setCookies", Json{{"cookies", std::move(cookies)}},
                          std::string(), CallbackThread::kUI, [done](DevToolsResponse response) {
                            if (!response.ok())
                              LogDebug("net: cookies: " + response.Describe("Storage.setCookies"));
                            if (done)
                              done(response.ok());
                          });
}

// UI thread: one visit over |cookies|; the visitor is released when it returns.
void Visit(CefRefPtr<CefCookieVisitor> visitor, const std::vector<Json>& cookies) {
  // Deletions are gathered and sent as one write after the loop, so the visitor's index and total
  // keep describing the same snapshot. The write has no callback, so the visitor does not learn
  // its result.
  Json deletions = Json::array();
  const int total = static_cast<int>(cookies.size());
  for (int i = 0; i < total; ++i) {
    bool delete_cookie = false;
    bool go_on = false;
    // The visitor is the application's code; an exception must not escape into the protocol
    // callback that runs this visit.
    try {
      go_on = visitor->Visit(ToCefCookie(cookies[i]), i, total, delete_cookie);
    } catch (...) {
      LogDebug("net: a cookie visitor threw; the visit ends");
      go_on = false;
    }
    // Checked before |go_on|, so a visitor that asks for deletion and stops in the same call still
    // gets that cookie deleted.
    if (delete_cookie)
      deletions.push_back(DeletionOf(cookies[i]));
    if (!go_on)
      break;
  }
  if (!deletions.empty())
    WriteStore(std::move(deletions), nullptr);
}

void CompleteDelete(CefRefPtr<CefDeleteCookiesCallback> callback, int count) {
  if (!callback)
    return;
  if (CefCurrentlyOn(TID_UI)) {
    callback->OnComplete(count);
    return;
  }
  if (!PostToUi([callback, count] { callback->OnComplete(count); }))
    LogDebug("net: cookies: the UI thread is gone; a delete is not reported");
}

void CompleteSet(CefRefPtr<CefSetCookieCallback> callback, bool ok) {
  if (!callback)
    return;
  // Posted even from the UI thread, so this OnComplete never runs inside the SetCookie call that
  // failed.
  if (!PostToUi([callback, ok] { callback->OnComplete(ok); }))
    LogDebug("net: cookies: the UI thread is gone; a set is not reported");
}

// UI thread, after a domain cookie (|entry|, domain ".d") was stored. Chromium's store takes a
// domain cookie it must refuse - one for a public suffix such as ".com" - as a host cookie of the
// suffix itself ("com"); such a cookie is taken out again. |done| learns whether the domain
// cookie is there.
void CheckDomainCookie(const Json& entry, std::function<void(bool)> done) {
  const std::string name = json_read::String(entry, "name");
  const std::string path = json_read::String(entry, "path");
  const std::string domain = json_read::String(entry, "domain");
  // Example: for a page on shop.com, a cookie with domain ".com" passes the suffix test in
  // FromCefCookie and is written. If the read then finds domain "com" instead of ".com", that
  // entry is deleted and |done| gets false.
  const bool started = ReadStore([=](bool ok, std::vector<Json> cookies) {
    if (!ok) {
      done(false);
      return;
    }
    bool stored = false;
    Json strays = Json::array();
    for (const auto& cookie : cookies) {
      if (json_read::String(cookie, "name") != name || json_read::String(cookie, "path") != path)
        continue;
      const std::string got = json_read::String(cookie, "domain");
      if (got == domain)
        stored = true;
      else if (got == domain.substr(1))
        strays.push_back(DeletionOf(cookie));
    }
    // Strays are removed only when the domain cookie is absent. If it is present, a host cookie of
    // the same name and path is a separate cookie and stays.
    if (!stored) {
      LogDebug(fmt::format("net: cookies: cookie '{}' refused: {} takes no domain cookies", name,
                           domain));
      if (!strays.empty())
        WriteStore(std::move(strays), nullptr);
    }
    done(stored);
  });
  // ReadStore did not take the callback, so |done| is called here instead.
  if (!started)
    done(false);
}

}  // namespace

CefRefPtr<NetCookieManager> NetCookieManager::Get() {
  static CefRefPtr<NetCookieManager> manager = new NetCookieManager();
  return manager;
}

bool NetCookieManager::VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) {
  if (!visitor)
    return false;
  // The holder keeps the visitor's release on the UI thread, whichever thread lets go of the
  // last copy of the callback.
  auto holder = std::make_shared<CefRefPtr<CefCookieVisitor>>(visitor);
  // An empty store gives no Visit call at all: the release of the visitor is then the only sign
  // that the visit is over.
  return ReadStore([holder](bool ok, std::vector<Json> cookies) {
    if (ok)
      Visit(*holder, cookies);
    *holder = nullptr;
  });
}

bool NetCookieManager::VisitUrlCookies(const CefString& url,
                                       bool includeHttpOnly,
                                       CefRefPtr<CefCookieVisitor> visitor) {
  if (!visitor)
    return false;
  const UrlForCookies target = CookieUrl(url.ToString());
  if (!target.valid) {
    LogDebug(fmt::format("net: cookies: cannot visit the cookies of '{}' (not an http URL)",
                         url.ToString()));
    return false;
  }
  auto holder = std::make_shared<CefRefPtr<CefCookieVisitor>>(visitor);
  return ReadStore([holder, target, includeHttpOnly](bool ok, std::vector<Json> cookies) {
    if (ok) {
      std::vector<Json> matching;
      for (auto& cookie : cookies) {
        if (!CookieMatchesUrl(cookie, target))
          continue;
        // HTTP-only cookies are left out unless asked for. The filter runs before the visit, so
        // index and total count just the matching cookies.
        if (!includeHttpOnly && json_read::Bool(cookie, "httpOnly"))
          continue;
        matching.push_back(std::move(cookie));
      }
      SortForSending(&matching);
      Visit(*holder, matching);
    }
    *holder = nullptr;
  });
}

bool NetCookieManager::SetCookie(const CefString& url,
                                 const CefCookie& cookie,
                                 CefRefPtr<CefSetCookieCallback> callback) {
  Json entry = FromCefCookie(url.ToString(), cookie);
  if (entry.is_null()) {
    LogDebug(fmt::format("net: cookies: cookie '{}' cannot be set for '{}'", cookie.name.ToString(),
                         url.ToString()));
    CompleteSet(callback, false);
    return false;
  }
  // WriteStore would report a missing connection only through its callback; testing here lets the
  // method return false as well.
  if (!Connection()) {
    LogDebug("net: cookies: the engine is not running; a cookie is not set");
    CompleteSet(callback, false);
    return false;
  }
  const std::string domain = json_read::String(entry, "domain");
  // FromCefCookie writes a leading dot for domain cookies only; for IP addresses and single-label
  // hosts it writes the bare host, which needs no check afterwards.
  const bool domain_cookie = !domain.empty() && domain[0] == '.';
  Json list = Json::array();
  list.push_back(entry);
  // |entry| is captured as a copy because the check needs its name, path and domain after the list
  // has been moved away. The method's true means only that the write was handed over.
  WriteStore(std::move(list), [callback, entry, domain_cookie](bool ok) {
    auto report = [callback](bool done) {
      if (callback)
        callback->OnComplete(done);
    };
    if (ok && domain_cookie)
      CheckDomainCookie(entry, report);
    else
      report(ok);
  });
  return true;
}

bool NetCookieManager::DeleteCookies(const CefString& url,
                                     const CefString& cookie_name,
                                     CefRefPtr<CefDeleteCookiesCallback> callback) {
  const std::string url_text = url.ToString();
  const std::string name = cookie_name.ToString();
  const UrlForCookies target = CookieUrl(url_text);
  if (!url_text.empty() && !target.valid) {
    LogDebug(
        fmt::format("net: cookies: cannot delete the cookies of '{}' (not an http URL)", url_text));
    CompleteDelete(callback, 0);
    return false;
  }
  // An empty URL and an empty name clear the store; an empty URL with a name deletes the
  // cookies of that name on every site, and nothing else.
  const bool everything = url_text.empty() && name.empty();
  const bool every_site = url_text.empty();
  const bool started = ReadStore(
      [callback, target, name, everything, every_site](bool ok, std::vector<Json> cookies) {
        if (!ok) {
          CompleteDelete(callback, 0);
          return;
        }
        if (everything) {
          std::shared_ptr<DevToolsConnection> connection = Connection();
          if (!connection) {
            CompleteDelete(callback, 0);
            return;
          }
          const int count = static_cast<int>(cookies.size());
          connection->SendCommand(
              "Storage.clearCookies", Json::object(), std::string(), CallbackThread::kUI,
              [callback, count](DevToolsResponse response) {
                if (!response.ok())
                  LogDebug("net: cookies: " + response.Describe("Storage.clearCookies"));
                CompleteDelete(callback, response.ok() ? count : 0);
              });
          return;
        }
        // A URL and a name: that cookie of the host and of its domains. A URL alone: the cookies
        // kept for exactly its host, any path - its host cookies and the domain cookie of the
        // host itself (".host", what a cookie set with the host as its domain becomes); cookies
        // of parent domains are shared with other hosts and stay.
        Json deletions = Json::array();
        for (const auto& cookie : cookies) {
          const bool matches = every_site || (name.empty() ? IsCookieOfExactHost(cookie, target)
                                                           : CookieMatchesHost(cookie, target));
          if (!matches)
            continue;
          if (!name.empty() && json_read::String(cookie, "name") != name)
            continue;
          deletions.push_back(DeletionOf(cookie));
        }
        const int count = static_cast<int>(deletions.size());
        if (count == 0) {
          CompleteDelete(callback, 0);
          return;
        }
        WriteStore(std::move(deletions),
                   [callback, count](bool done) { CompleteDelete(callback, done ? count : 0); });
      });
  if (!started) {
    LogDebug("net: cookies: the engine is not running; nothing is deleted");
    CompleteDelete(callback, 0);
  }
  return started;
}

bool NetCookieManager::FlushStore(CefRefPtr<CefCompletionCallback> callback) {
  // Chromium writes its cookie database by itself (and at exit); there is nothing to push.
  if (callback && !PostToUi([callback] { callback->OnComplete(); }))
    return false;
  return true;
}

}  // namespace dzengine

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(
    CefRefPtr<CefCompletionCallback> callback) {
  CefRefPtr<dzengine::NetCookieManager> manager = dzengine::NetCookieManager::Get();
  // Posted, so the callback does not run inside this call; the manager is returned whether or not
  // the task could be queued.
  if (callback)
    CefPostTask(TID_UI, CefCreateClosureTask([callback] { callback->OnComplete(); }));
  return manager.get();
}
