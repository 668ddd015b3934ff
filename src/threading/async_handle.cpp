/*
 * Gives each object a message-only window on its constructing thread and forwards posted closures
 * to that window's dispatcher. If the window cannot be created, the object still exists but
 * refuses every post.
 */
#include "threading/async_handle.h"

#include <mutex>

#include "log/logger.h"
#include "threading/home_window.h"

namespace dz {

namespace asynchandle {
namespace {

// Both the window class and the registered message carry this name.
constexpr wchar_t kAsyncName[] = L"98229BF1-8AC7-4BAD-BE02-7E3E9412472D";

UINT AsyncMessage() {
  static const UINT message = RegisterWindowMessageW(kAsyncName);
  return message;
}
// Obtained when the library is loaded.
[[maybe_unused]] const UINT g_async_message = AsyncMessage();

std::shared_ptr<homewindow::Dispatcher> CreateAsyncWindow() {
  static std::once_flag once;
  static bool registered = false;
  // The class is registered once for all objects, and a failure is remembered: later objects get
  // no window either.
  std::call_once(once, [] {
    registered = homewindow::RegisterWindowClass(kAsyncName, CS_OWNDC | CS_DBLCLKS);
  });
  if (!registered)
    return nullptr;
  return homewindow::Dispatcher::Create(kAsyncName, AsyncMessage(), /*message_only=*/true);
}

}  // namespace

EnableAsyncHandle::EnableAsyncHandle() : handle_(CreateAsyncWindow()) {}

EnableAsyncHandle::~EnableAsyncHandle() {
  // Releasing handle_ alone would not be enough, since the window holds its own reference to the
  // dispatcher until it is destroyed.
  CloseAsyncHandle();
}

bool EnableAsyncHandle::PostClosure(std::function<void()> closure) {
  const auto home = handle_;  // running the refusal may release this object's last reference
  if (!home) {
    riveve::log::Logger::get("")->error("async post refused: no async window");
    return false;
  }
  if (home->Deliver(std::move(closure), homewindow::Delivery::kPost))
    return true;
  // Only the closed case is logged here; Deliver itself logs a failed PostMessageW.
  if (home->closed())
    riveve::log::Logger::get("")->debug("async post refused: async handle closed");
  return false;
}

void EnableAsyncHandle::RefuseUnowned() {
  riveve::log::Logger::get("")->error("async post refused: no object to keep alive");
}

void EnableAsyncHandle::CloseAsyncHandle() {
  if (handle_)
    handle_->Close();
}

HWND EnableAsyncHandle::async_handle_window() const {
  return handle_ ? handle_->window() : nullptr;
}

}  // namespace asynchandle

}  // namespace dz
