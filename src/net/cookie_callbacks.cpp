#include "net/cookie_callbacks.h"

#include <atomic>

#include "browser/host_callbacks.h"
#include "common/exact_ansi.h"
#include "log/logger.h"
#include "net/url_decode.h"

namespace dz {

namespace netcookies {
namespace {

std::atomic<DWORD> g_store_wait_ms{10000};

}  // namespace

DWORD StoreWaitMs() {
  return g_store_wait_ms.load();
}

void SetStoreWaitMsForTesting(DWORD ms) {
  g_store_wait_ms = ms;
}

// The event starts unset and stays set once signalled, so a Signal() that comes before Wait() is
// not lost. If it cannot be created, Wait() returns false at once.
CompletionWait::CompletionWait() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CompletionWait::~CompletionWait() {
  if (done_)
    CloseHandle(done_);
}

void CompletionWait::Signal() {
  if (done_)
    SetEvent(done_);
}

bool CompletionWait::Wait(DWORD timeout_ms) {
  if (!done_)
    return false;
  // The deadline is fixed once, so handled messages do not extend the wait: with 10000 ms and a
  // message after 3000, the next pass waits at most 7000.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    const DWORD result = MsgWaitForMultipleObjects(1, &done_, FALSE, left, QS_SENDMESSAGE);
    if (result == WAIT_OBJECT_0)
      return true;
    if (result != WAIT_OBJECT_0 + 1)
      return false;  // time is up, or the wait failed
    // Handles the messages sent to this thread's windows; nothing is removed from the queue.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void WaitSetCookie::OnComplete(bool success) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Stored before the signal, so a woken waiter finds the verdict in place.
    success_ = success;
  }
  wait_.Signal();
}

bool WaitSetCookie::Wait(DWORD timeout_ms, bool* timed_out) {
  const bool done = wait_.Wait(timeout_ms);
  if (timed_out)
    *timed_out = !done;
  std::lock_guard<std::mutex> guard(mutex_);
  return done && success_;
}

bool VisitVelCookie::Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) {
  accumulated_ += cookie.name.ToString();
  accumulated_ += "=";
  accumulated_ += cookie.value.ToString();
  accumulated_ += ";";
  // count starts at 0, so with three cookies the last has count 2. The host receives pointers into
  // this visitor's own strings.
  if (count == total - 1 && callback_)
    CallHost("cookie", [&] { callback_(url_.c_str(), accumulated_.c_str()); });
  return true;
}

// Reporting from the destructor covers a match, no match and a refused visit alike. An exception
// leaving a destructor would end the process, hence the catch.
GetCookieOwnerUser::~GetCookieOwnerUser() {
  if (!on_done_)
    return;
  try {
    on_done_(found_);
  } catch (...) {
    riveve::log::Logger::get("")->error("BrowserManager::DoCookie: the owner check failed");
  }
}

bool GetCookieOwnerUser::Visit(const CefCookie& cookie, int count, int total, bool& deleteCookie) {
  if (cookie.name.ToWString() != L"u_name")
    return true;
  found_ = cookie.value.ToWString();
  // Returning false stops the visit at the first match.
  return false;
}

bool OwnerMatches(const std::wstring& found, const std::wstring& expected_user) {
  // Exact conversions only: a look-alike that the code page would put in place of a character
  // it lacks ("Ā" for "A", "?" for any CJK character) must not make two users one.
  std::string encoded;
  if (!WideToAnsiExact(found, &encoded))
    return false;
  const std::string decoded = UrlDecode(encoded.c_str());
  std::wstring name;
  if (decoded.empty() || !AnsiToWideExact(decoded, &name))
    return false;
  return name == expected_user;
}

}  // namespace netcookies

}  // namespace dz
