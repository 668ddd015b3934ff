#include "client/proxy_prompts.h"

#include <cwctype>
#include <map>

namespace dz {

namespace proxyprompts {
namespace {

std::mutex& BoardLock() {
  static std::mutex lock;
  return lock;
}

// The open prompts by proxy. A prompt lives as long as whoever shows it keeps it.
std::map<std::wstring, std::weak_ptr<Prompt>>& Board() {
  static std::map<std::wstring, std::weak_ptr<Prompt>> board;
  return board;
}

std::wstring KeyOf(const std::wstring& host, int port) {
  std::wstring key;
  for (wchar_t c : host)
    key += static_cast<wchar_t>(std::towlower(c));
  return key + L":" + std::to_wstring(port);
}

}  // namespace

Prompt::Prompt(const void* owner, std::wstring host, int port)
    : owner_(owner), host_(std::move(host)), port_(port) {}

Prompt::~Prompt() {
  // Never finished (the dialog could not run): nobody waits for ever.
  for (auto& callback : waiting_)
    callback->Cancel();
}

bool Prompt::Opened(HWND dialog) {
  std::lock_guard<std::mutex> guard(lock_);
  if (cancelled_)
    return false;
  window_ = dialog;
  return true;
}

void Prompt::Closed() {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = nullptr;
}

bool Prompt::cancelled() {
  std::lock_guard<std::mutex> guard(lock_);
  return cancelled_;
}

std::shared_ptr<Prompt> JoinOrOpen(const void* owner,
                                   const std::wstring& host,
                                   int port,
                                   CefRefPtr<CefAuthCallback> callback) {
  const std::wstring key = KeyOf(host, port);
  std::lock_guard<std::mutex> board_guard(BoardLock());
  auto& board = Board();
  // Prompts whose dialog has gone are forgotten.
  for (auto it = board.begin(); it != board.end();)
    it = it->second.expired() ? board.erase(it) : std::next(it);
  auto it = board.find(key);
  if (it != board.end()) {
    if (std::shared_ptr<Prompt> open = it->second.lock()) {
      std::lock_guard<std::mutex> guard(open->lock_);
      if (!open->finished_ && !open->cancelled_) {
        open->waiting_.push_back(callback);
        return nullptr;
      }
    }
  }
  auto prompt = std::make_shared<Prompt>(owner, host, port);
  prompt->waiting_.push_back(callback);
  board[key] = prompt;
  return prompt;
}

void Finish(const std::shared_ptr<Prompt>& prompt,
            const std::wstring& username,
            const std::wstring& password) {
  if (!prompt)
    return;
  {
    std::lock_guard<std::mutex> board_guard(BoardLock());
    auto it = Board().find(KeyOf(prompt->host(), prompt->port()));
    if (it != Board().end() && it->second.lock() == prompt)
      Board().erase(it);
  }
  std::vector<CefRefPtr<CefAuthCallback>> waiting;
  {
    std::lock_guard<std::mutex> guard(prompt->lock_);
    if (prompt->finished_)
      return;
    prompt->finished_ = true;
    waiting.swap(prompt->waiting_);
  }
  const bool answer = !username.empty() && !password.empty();
  for (auto& callback : waiting) {
    if (answer)
      callback->Continue(username, password);
    else
      callback->Cancel();
  }
}

void CancelOwnedBy(const void* owner) {
  std::vector<std::shared_ptr<Prompt>> owned;
  {
    std::lock_guard<std::mutex> board_guard(BoardLock());
    for (auto& entry : Board()) {
      std::shared_ptr<Prompt> prompt = entry.second.lock();
      if (prompt && prompt->owner_ == owner)
        owned.push_back(prompt);
    }
  }
  for (auto& prompt : owned) {
    std::lock_guard<std::mutex> guard(prompt->lock_);
    prompt->cancelled_ = true;
    // The dialog ends as if the user had cancelled it, on its own thread.
    if (prompt->window_)
      PostMessageW(prompt->window_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
}

}  // namespace proxyprompts

}  // namespace dz
