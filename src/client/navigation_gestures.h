// Which navigations the user started (a click or a key) or the host asked for, kept per frame
// until an external protocol the navigation leads to has been handed to the system. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace dz {

namespace gestures {

class NavigationGestures {
 public:
  // The host asked for a navigation to `url` (UTF-8). The next main-frame navigation to that
  // address counts as the user's, unless it comes from a redirect; a later call replaces it.
  // Addresses are the same when they differ only in what a browser changes in an address it is
  // given: spaces and controls around it, tabs and line breaks in it, the case of the scheme and
  // percent-escapes.
  void ExpectHostNavigation(const std::string& url);
  // A navigation of frame `frame_id` to `url` (UTF-8) starts; it replaces whatever the frame's
  // earlier navigation left.
  void OnNavigation(int64_t frame_id,
                    bool main_frame,
                    const std::string& url,
                    bool user_gesture,
                    bool is_redirect);
  // Whether the navigation of `frame_id` to `url` was started by the user or asked for by the
  // host; true once per navigation.
  bool Take(int64_t frame_id, const std::string& url);

 private:
  std::mutex lock_;
  std::string host_url_;                    // normalised; empty when none is expected
  std::map<int64_t, std::string> started_;  // the address of each frame's navigation
};

}  // namespace gestures

}  // namespace dz
