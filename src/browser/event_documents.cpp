#include "browser/event_documents.h"

#include <nlohmann/json.hpp>

#include "common/string_convert.h"

namespace eventdocs {
namespace {

// nlohmann's object keeps its keys sorted by byte value; dump() without indentation is compact
// and leaves non-ASCII characters as their UTF-8 bytes.
std::string Serialise(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string LoadEnd(const LoadTimes& times, int http_status_code, const std::wstring& url) {
  nlohmann::json document = nlohmann::json::object();
  document["browser_create_begin_time"] = times.create_begin;
  document["browser_create_end_time"] = times.create_end;
  document["browser_naviaget_end_time"] = times.navigate_end;
  document["browser_navigate_begin_time"] = times.navigate_begin;
  document["http_status_code"] = http_status_code;
  document["url"] = WideToUtf8(url);
  return Serialise(document);
}

std::string TitleChanged(const std::wstring& title) {
  nlohmann::json document = nlohmann::json::object();
  document["title"] = WideToUtf8(title);
  return Serialise(document);
}

std::string RenderProcessTerminated(int status) {
  nlohmann::json document = nlohmann::json::object();
  document["status"] = status;
  return Serialise(document);
}

}  // namespace eventdocs
