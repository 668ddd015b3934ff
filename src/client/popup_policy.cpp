/*
 * Sends the address of a refused popup to the user's own browser. OpenInSystemBrowser first checks
 * the address, then tries the default browser, then Internet Explorer, and shows an error box if
 * both fail. Both system calls go through wrappers that tests can replace; the replacements are
 * shared state behind one mutex.
 */
#include "client/popup_policy.h"

#include <shellapi.h>

#include <cwctype>
#include <mutex>

#include "common/string_convert.h"
#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace popuppolicy {
namespace {

using riveve::log::Logger;

// ShellExecuteW reports success with a value above 32.
constexpr INT_PTR kShellErrorLimit = 32;

// A local static is built on first use, so the lock and the table below are ready even for a
// caller that runs during static initialisation.
std::mutex& CallsLock() {
  static std::mutex lock;
  return lock;
}

SystemCalls& TestCalls() {
  static SystemCalls calls;
  return calls;
}

// The replacement is copied under the lock and called after its release, so it may itself call
// SetSystemCallsForTesting without a deadlock.
INT_PTR ShellOpen(const wchar_t* file, const wchar_t* parameters) {
  std::function<INT_PTR(const wchar_t*, const wchar_t*)> replacement;
  {
    std::lock_guard<std::mutex> guard(CallsLock());
    replacement = TestCalls().shell_open;
  }
  if (replacement)
    return replacement(file, parameters);
  return reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOWMAXIMIZED));
}

void ShowError(const wchar_t* text, const wchar_t* caption) {
  std::function<void(const wchar_t*, const wchar_t*)> replacement;
  {
    std::lock_guard<std::mutex> guard(CallsLock());
    replacement = TestCalls().show_error;
  }
  if (replacement) {
    replacement(text, caption);
    return;
  }
  // The box has no owner window and blocks the calling thread until the user closes it.
  MessageBoxW(nullptr, text, caption, MB_ICONERROR);
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size() || std::towlower(text[i]) != prefix[i])
      return false;
  }
  return true;
}

// Addresses reach the shell and another program's command line: only web addresses, and only
// ones that cannot break out of a quoted command-line argument (a canonical URL never holds raw
// quotation marks, white space or control characters).
bool IsSafeWebAddress(const std::wstring& url) {
  const bool web = (StartsWithNoCase(url, L"http://") && url.size() > 7) ||
                   (StartsWithNoCase(url, L"https://") && url.size() > 8);
  if (!web)
    return false;
  for (wchar_t c : url) {
    if (c == L'"' || c <= L' ' || c == 0x7F)
      return false;
  }
  return true;
}

}  // namespace

// Passing an empty SystemCalls brings the real system calls back.
void SetSystemCallsForTesting(SystemCalls calls) {
  std::lock_guard<std::mutex> guard(CallsLock());
  TestCalls() = std::move(calls);
}

Outcome OpenInSystemBrowser(const std::wstring& url) {
  if (!IsSafeWebAddress(url)) {
    Logger::get("")->error(
        fmt::format("CefClientHandler::OnBeforePopup refused, url={}", WideToUtf8(url)));
    return Outcome::kRefused;
  }
  // A result such as 31, no program associated, is not above 32 and leads on to the second
  // attempt.
  if (ShellOpen(url.c_str(), nullptr) > kShellErrorLimit)
    return Outcome::kOpened;
  // The quotes keep the address a single argument, which holds because the check above refused any
  // address containing a quotation mark.
  const std::wstring parameter = L"\"" + url + L"\"";
  if (ShellOpen(L"iexplore.exe", parameter.c_str()) > kShellErrorLimit)
    return Outcome::kOpenedByIe;
  Logger::get("")->error(
      fmt::format("CefClientHandler::OnBeforePopup open failed, url={}", WideToUtf8(url)));
  ShowError(L"请设置默认浏览器后重新启动再尝试!", L"打开浏览器失败");
  return Outcome::kFailed;
}

}  // namespace popuppolicy

}  // namespace dz
