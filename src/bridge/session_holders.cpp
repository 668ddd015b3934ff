#include "bridge/session_holders.h"

namespace dz {

namespace bridge {

bool SessionHolders::Same(const SessionFrame& a, const SessionFrame& b) {
  return a.is_main ? b.is_main : !b.is_main && a.identifier == b.identifier;
}

void SessionHolders::NoteCall(int session_id, const SessionFrame& frame) {
  if (session_id == 0)
    return;
  std::lock_guard<std::mutex> guard(lock_);
  auto held = holders_.find(session_id);
  if (held == holders_.end()) {
    if (holders_.size() < kMaxHeld)
      holders_.emplace(session_id, frame);
    return;
  }
  if (frame.is_main)
    held->second = frame;
}

SessionHolders::Release SessionHolders::NoteRelease(int session_id, const SessionFrame& frame) {
  std::lock_guard<std::mutex> guard(lock_);
  auto held = holders_.find(session_id);
  if (held == holders_.end())
    return frame.is_main ? Release::kPassOn : Release::kNotHeld;
  if (!Same(held->second, frame))
    return Release::kHeldByAnotherFrame;
  holders_.erase(held);
  return Release::kPassOn;
}

void SessionHolders::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  holders_.clear();
}

size_t SessionHolders::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return holders_.size();
}

}  // namespace bridge

}  // namespace dz
