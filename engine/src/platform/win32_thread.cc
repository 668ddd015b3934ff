/*
 * Runs a callable on a Win32 thread and keeps the handle until Join or Detach closes it. The
 * callable lives on the heap and passes to the new thread, so it does not depend on the
 * Win32Thread object.
 */
#include "src/platform/win32_thread.h"

#include <memory>
#include <utility>

namespace dzengine {
namespace {

DWORD WINAPI ThreadMain(void* param) {
  // Takes ownership first, so the callable and its captures are destroyed when the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
  (*body)();
  return 0;
}

}  // namespace

Win32Thread::~Win32Thread() {
  Detach();
}

bool Win32Thread::Start(std::function<void()> body) {
  if (handle_)
    return false;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  handle_ = CreateThread(nullptr, 0, &ThreadMain, owned.get(), 0, &id_);
  if (!handle_) {
    id_ = 0;
    return false;
  }
  // Released only after CreateThread succeeded; on failure |owned| still deletes the callable.
  owned.release();  // the thread owns it now
  return true;
}

bool Win32Thread::Join(DWORD timeout_ms) {
  if (!handle_)
    return true;
  // A thread waiting for itself would never see its own end, so this returns false at once.
  if (GetCurrentThreadId() == id_)
    return false;
  if (WaitForSingleObject(handle_, timeout_ms) != WAIT_OBJECT_0)
    return false;
  CloseHandle(handle_);
  handle_ = nullptr;
  id_ = 0;
  return true;
}

void Win32Thread::Detach() {
  if (handle_)
    CloseHandle(handle_);
  handle_ = nullptr;
  id_ = 0;
}

}  // namespace dzengine
