// The JSON documents of the event-notify callbacks: compact, keys in ascending byte order,
// UTF-8 text not ASCII-escaped (only the quotation mark, the backslash and control characters
// are escaped). Texts arrive as UTF-16; unpaired surrogates become U+FFFD, so every document is
// valid UTF-8. Events 3 and 5 have no document.
#pragma once

#include <cstdint>
#include <string>

namespace dz {

namespace eventdocs {

struct LoadTimes {
  uint64_t create_begin = 0;
  uint64_t create_end = 0;
  uint64_t navigate_begin = 0;
  uint64_t navigate_end = 0;
};

// Event 0: {"error_code":..,"error_text":..,"url":..}.
std::string LoadError(int error_code, const std::wstring& error_text, const std::wstring& url);
// Event 1: the timing values, "http_status_code" and "url".
std::string LoadEnd(const LoadTimes& times, int http_status_code, const std::wstring& url);
// Event 2: {"title":...}.
std::string TitleChanged(const std::wstring& title);
// Event 4: {"status":...}.
std::string RenderProcessTerminated(int status);
// Event 6: {"message":...}.
std::string NotifyMessage(const std::wstring& message);
// Event 7: {"errorCode":..,"frameUrl":..,"resUrl":..,"status":..}.
std::string ResourceLoadError(int error_code,
                              const std::wstring& frame_url,
                              const std::wstring& resource_url,
                              int http_status);
// Event 8: {"url":...}.
std::string AddressChanged(const std::wstring& url);

}  // namespace eventdocs

}  // namespace dz
