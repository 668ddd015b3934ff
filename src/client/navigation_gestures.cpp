#include "client/navigation_gestures.h"

#include "common/hex_digit.h"

namespace dz {

namespace gestures {
namespace {

// Frames remembered at the most; frames that go away leave their entry behind.
constexpr size_t kMaxFrames = 256;

// `url` without what a browser changes in an address it is given.
std::string Normalised(const std::string& url) {
  size_t begin = 0;
  size_t end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20)
    --end;
  std::string out;
  bool in_scheme = true;
  for (size_t i = begin; i < end; ++i) {
    char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r')
      continue;
    if (c == ':')
      in_scheme = false;
    if (in_scheme && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c == '%' && i + 2 < end && HexDigitValue(url[i + 1]) >= 0 &&
        HexDigitValue(url[i + 2]) >= 0) {
      c = static_cast<char>(HexDigitValue(url[i + 1]) * 16 + HexDigitValue(url[i + 2]));
      i += 2;
    }
    out += c;
  }
  return out;
}

}  // namespace

void NavigationGestures::ExpectHostNavigation(const std::string& url) {
  std::lock_guard<std::mutex> guard(lock_);
  host_url_ = Normalised(url);
}

void NavigationGestures::OnNavigation(int64_t frame_id,
                                      bool main_frame,
                                      const std::string& url,
                                      bool user_gesture,
                                      bool is_redirect) {
  std::lock_guard<std::mutex> guard(lock_);
  bool started = user_gesture;
  if (main_frame && !is_redirect && !host_url_.empty() && Normalised(url) == host_url_) {
    host_url_.clear();
    started = true;
  }
  if (!started) {
    started_.erase(frame_id);
    return;
  }
  if (started_.size() >= kMaxFrames && !started_.count(frame_id))
    started_.clear();
  started_[frame_id] = url;
}

bool NavigationGestures::Take(int64_t frame_id, const std::string& url) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = started_.find(frame_id);
  if (it == started_.end() || url.empty() || it->second != url)
    return false;
  started_.erase(it);
  return true;
}

}  // namespace gestures

}  // namespace dz
