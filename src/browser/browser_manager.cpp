/*
 * Keeps the table of browsers by handle, together with the settings that new browsers receive, and
 * closes everything down in order. CreateBrowser adds an entry; DestroyBrowser merely asks the
 * browser to close, and the entry leaves the table when OnBrowserClosed is called. Calls addressed
 * by engine identifier are looked up here and then run through the instance, either waiting for
 * the answer or posting the work with a completion function. Shutdown asks for every close, then
 * dispatches messages until the table is empty and no request is pending, or until the time limit
 * passes. One recursive lock guards the table and settings.
 */
#include "browser/browser_manager.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "include/cef_cookie.h"
#include "include/cef_scheme.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "common/string_convert.h"
#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace {

using riveve::log::Logger;

constexpr int64_t kCloseWaitMs = 3000;

void WriteFindFailed(int identifier) {
  // The longest line needs 33 bytes: 20 characters before the number, up to 11 for a negative int,
  // the closing bracket and the terminator.
  char line[64] = {};
  std::snprintf(line, sizeof(line), "find browser failed(%d)", identifier);
  OutputDebugStringA(line);
}

}  // namespace

BrowserManager::BrowserManager() : shutdown_event_(CreateEventW(nullptr, FALSE, TRUE, nullptr)) {}

BrowserManager::~BrowserManager() {
  if (shutdown_event_)
    CloseHandle(shutdown_event_);
}

int BrowserManager::CreateBrowser(HWND parent,
                                  const RECT& rect,
                                  bool no_initial_page,
                                  const std::wstring& user_agent_suffix) {
  Logger::get("")->info(
      fmt::format("BrowserManager::CreateBrowser begin, TID={}", GetCurrentThreadId()));
  // A browser window is a child window: without a live parent the engine could never make it,
  // and the browser would sit in the table for good. Such a request takes no handle.
  if (!parent || !IsWindow(parent)) {
    Logger::get("")->error(
        fmt::format("BrowserManager::CreateBrowser refused: the parent window {} is not a window",
                    static_cast<const void*>(parent)));
    return 0;
  }
  // Held to the end: browsers created on several threads at once get handles in creation order.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The settings are read under the same lock that the registration methods take, so a
  // registration made on another thread is either wholly in this browser or wholly absent.
  BrowserInstance::CreateParams params;
  params.owner = this;
  params.parent = parent;
  params.rect = rect;
  params.methods = methods_;
  params.context = context_;
  // Until the host sets a colour, pages show the engine's default (the record's colour).
  params.background_color = background_color_set_ ? background_color_ : 0;
  params.no_initial_page = no_initial_page;
  params.user_agent_suffix = user_agent_suffix;
  CefRefPtr<BrowserInstance> browser = BrowserInstance::Create(params);
  const int browser_handle = browser->browser_handle();
  // The instance enters the table before its suffixes are added, but FindBrowser on another thread
  // waits for the lock and so sees it with all of them.
  browsers_[browser_handle] = browser;
  for (const auto& suffix : user_agent_suffixes_)
    browser->AppendUserAgent(suffix);
  Logger::get("")->info(
      fmt::format("BrowserManager::CreateBrowser end, hBrowser={}", browser_handle));
  return browser_handle;
}

void BrowserManager::DestroyBrowser(int browser_handle) {
  Logger::get("")->info(
      fmt::format("BrowserManager::DestroyBrowser begin, hBrowser={}", browser_handle));
  // The counted reference keeps the instance alive if OnBrowserClosed erases its entry during the
  // call below. The lock is already free by then.
  CefRefPtr<BrowserInstance> browser = FindBrowser(browser_handle);
  if (!browser)
    return;
  browser->DestroyBrowser(false);
  Logger::get("")->info(
      fmt::format("BrowserManager::DestroyBrowser end, hBrowser={}", browser_handle));
}

CefRefPtr<BrowserInstance> BrowserManager::FindBrowser(int browser_handle) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = browsers_.find(browser_handle);
  return it == browsers_.end() ? nullptr : it->second;
}

std::string BrowserManager::FindBrowserByIdentifier(
    int identifier,
    const std::function<std::string(BrowserInstance&)>& call) {
  CefRefPtr<BrowserInstance> browser = BrowserWithIdentifier(identifier);
  if (!browser) {
    WriteFindFailed(identifier);
    return std::string();
  }
  if (browser->closing() || !call)
    return std::string();
  // The lambda borrows both locals by reference, so it depends on SyncCall not returning while the
  // lambda can still run. The table lock is not held during the wait, which leaves the home thread
  // free to use the manager.
  return browser->SyncCall([&browser, &call] { return call(*browser); });
}

void BrowserManager::PostToBrowserByIdentifier(int identifier,
                                               bool quiet,
                                               std::function<std::string(BrowserInstance&)> call,
                                               std::function<void(std::string)> done) {
  CefRefPtr<BrowserInstance> browser = BrowserWithIdentifier(identifier);
  if (!browser && !quiet)
    WriteFindFailed(identifier);
  if (!browser || browser->closing() || !call) {
    // On this path done runs on the calling thread, before the method returns; quiet affects the
    // debugger line alone.
    done(std::string());
    return;
  }
  // Only `done` learns of a failed post: the closure is then dropped unrun.
  const bool posted = browser->AsyncPost(browser, [call, done](BrowserInstance* self) {
    std::string text;
    // Closing is tested again because it may have begun between the post and this run. In that
    // case call is skipped and done still receives an empty text.
    if (!self->closing()) {
      try {
        text = call(*self);
      } catch (const std::exception& e) {
        // `done` goes unrun with the closure: the caller's request fails.
        Logger::get("")->error(
            fmt::format("BrowserManager: a call on the home thread of hBrowser={} failed: {}",
                        self->browser_handle(), e.what()));
        return;
      }
    }
    done(std::move(text));
  });
  if (!posted)
    done(std::string());
}

CefRefPtr<BrowserInstance> BrowserManager::BrowserWithIdentifier(int identifier) {
  // 0 is the identifier of every instance whose browser does not exist yet.
  if (identifier == 0)
    return nullptr;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& entry : browsers_) {
    // The table is keyed by handle, so an engine identifier needs a scan. With handles 1 and 2
    // carrying identifiers 0 and 7, a search for 7 passes over the first and returns the second.
    if (entry.second->GetBrowserId() == identifier)
      return entry.second;
  }
  return nullptr;
}

void BrowserManager::OnBrowserClosed(int browser_handle) {
  Logger::get("")->info(fmt::format("BrowserManager::OnBrowserClosed hBrowser={},TID={}",
                                    browser_handle, GetCurrentThreadId()));
  // Declared ahead of the guard because locals are destroyed in reverse order. If this is the last
  // reference, the instance is then destroyed with the lock free, not inside erase.
  CefRefPtr<BrowserInstance> closed;  // released after the lock
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = browsers_.find(browser_handle);
  if (it != browsers_.end()) {
    closed = it->second;
    browsers_.erase(it);
  }
  // Scheme records are dropped even when the handle was not in the table; erasing an absent key
  // does nothing.
  scheme_callbacks_.erase(browser_handle);
  scheme_user_data_.erase(browser_handle);
}

void BrowserManager::AppendUserAgent(const char* suffix) {
  if (!suffix)
    return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The set stores its own string and ignores a suffix that is already present, so repeated calls
  // do not lengthen the user agent.
  user_agent_suffixes_.insert(suffix);
}

void BrowserManager::RegisterContext(const std::wstring& context) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  context_ = context;
}

void BrowserManager::RegisterMethods(const std::wstring& object_name,
                                     const std::vector<std::wstring>& methods) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A second registration under the same object name replaces the whole method list; it does not
  // add to it.
  methods_[object_name] = methods;
}

void BrowserManager::SetBackgroundColor(COLORREF color) {
  const uint32_t red = color & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = (color >> 16) & 0xFF;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // COLORREF keeps red in the low byte, while the stored value is opaque ARGB, so red and blue
  // change places. For example, 0x00563412 gives red 0x12, green 0x34, blue 0x56 and the result
  // 0xFF123456.
  background_color_ = 0xFF000000u | (red << 16) | (green << 8) | blue;
  // The flag tells a white chosen by the host from the initial white, which has the same value;
  // CreateBrowser passes 0 until it is set.
  background_color_set_ = true;
}

void BrowserManager::Shutdown(int* remaining) {
  // Taking the signal makes a second caller wait here until the SetEvent at the end. Any early
  // return added between the two must signal the event too, or later calls block forever.
  WaitForSingleObject(shutdown_event_, INFINITE);
  CancelPendingRequest();
  CloseAllBrowsers();
  WaitForBrowsersClosed();
  CefClearSchemeHandlerFactories();
  // Flushing after the wait lets cookies stored while the browsers were closing be included.
  FlushCookies();
  {
    // The count is above zero when the wait ran out of time with browsers still registered.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (remaining)
      *remaining = static_cast<int>(browsers_.size());
  }
  SetEvent(shutdown_event_);
}

void BrowserManager::CloseAllBrowsers() {
  std::map<int, CefRefPtr<BrowserInstance>> browsers;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    browsers = browsers_;
  }
  // Not under the lock: destroying a host window waits for the engine's UI thread (it owns the
  // browser windows inside), and that thread may itself be waiting for the lock in
  // OnBrowserClosed. The copy keeps every browser alive meanwhile.
  for (const auto& entry : browsers)
    entry.second->DestroyBrowser(true);
}

void BrowserManager::WaitForBrowsersClosed() {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  while (!AllBrowsersClosed()) {
    MSG msg;
    // Closing can depend on messages for windows of this thread, so they must be dispatched while
    // waiting. Each pass handles at most one, then sleeps 10 ms.
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The limit is tested after a message is handled: a pass at 3000 ms goes on, one at 3001 ms
    // ends the loop.
    if (elapsed() > kCloseWaitMs)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string line = fmt::format("BrowserManager::Shutdown,  time used:{}ms", elapsed());
  OutputDebugStringA(line.c_str());
  Logger::get("")->info(line);
}

void BrowserManager::CancelPendingRequest() {
  if (!CefCurrentlyOn(TID_IO)) {
    // The closure's counted reference keeps the manager alive until the IO thread has run it.
    CefRefPtr<BrowserManager> self(this);
    CefPostTask(TID_IO, CefCreateClosureTask([self] { self->CancelPendingRequest(); }));
    return;
  }
  OutputDebugStringA("BrowserManager::CancelPendingRequest");
  CefRefPtr<CefURLRequest> request;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Detaching the request under the lock means one caller cancels it, and Cancel itself runs
    // with the lock free.
    request.swap(pending_request_);
  }
  if (request)
    request->Cancel();
}

void BrowserManager::FlushCookies() {
  // FlushStore gets no completion callback, so the logged line rests on its immediate return
  // value.
  CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
  if (!cookies)
    return;
  // The log is written in the ANSI code page, like every other text logged from UTF-16.
  Logger::get("")->info(
      WideToAnsi(cookies->FlushStore(nullptr) ? L"cookie保存成功" : L"cookie保存失败"));
}

bool BrowserManager::AllBrowsersClosed() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The pending request counts as well: its cancellation is posted to the IO thread, and Shutdown
  // must not pass its wait before that has run, short of the time limit.
  return browsers_.empty() && !pending_request_;
}

// This and the getters below return copies made under the lock, so callers can use them without
// holding it.
BrowserManager::MethodMap BrowserManager::methods() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return methods_;
}

std::wstring BrowserManager::context() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return context_;
}

uint32_t BrowserManager::background_color() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return background_color_;
}

std::set<std::string> BrowserManager::user_agent_suffixes() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return user_agent_suffixes_;
}

// Browsers that were asked to close but have not reported it yet are included.
size_t BrowserManager::browser_count() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return browsers_.size();
}

}  // namespace dz
