// The JSON documents of the event-notify callbacks: compact, keys in ascending byte order,
// UTF-8 text not ASCII-escaped.
#pragma once

#include <cstdint>
#include <string>

namespace eventdocs {

struct LoadTimes {
  uint64_t create_begin = 0;
  uint64_t create_end = 0;
  uint64_t navigate_begin = 0;
  uint64_t navigate_end = 0;
};

// Event 1: the timing values, "http_status_code" and "url".
std::string LoadEnd(const LoadTimes& times, int http_status_code, const std::wstring& url);
// Event 2: {"title":...}.
std::string TitleChanged(const std::wstring& title);
// Event 4: {"status":...}.
std::string RenderProcessTerminated(int status);

}  // namespace eventdocs
