#include "browser/event_documents.h"

#include <nlohmann/json.hpp>

#include "common/string_convert.h"

namespace dz {

namespace eventdocs {
namespace {

// nlohmann's object keeps its keys sorted by byte value; dump() without indentation is compact
// and, without ensure_ascii, leaves non-ASCII characters as their UTF-8 bytes. WideToUtf8 has
// already mended unpaired surrogates; the replace handler keeps any other invalid byte from
// throwing out of an engine callback.
std::string Serialise(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string LoadError(int error_code, const std::wstring& error_text, const std::wstring& url) {
  nlohmann::json document = nlohmann::json::object();
  document["error_code"] = error_code;
  document["error_text"] = WideToUtf8(error_text);
  document["url"] = WideToUtf8(url);
  return Serialise(document);
}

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

std::string NotifyMessage(const std::wstring& message) {
  nlohmann::json document = nlohmann::json::object();
  document["message"] = WideToUtf8(message);
  return Serialise(document);
}

std::string ResourceLoadError(int error_code,
                              const std::wstring& frame_url,
                              const std::wstring& resource_url,
                              int http_status) {
  nlohmann::json document = nlohmann::json::object();
  document["errorCode"] = error_code;
  document["frameUrl"] = WideToUtf8(frame_url);
  document["resUrl"] = WideToUtf8(resource_url);
  document["status"] = http_status;
  return Serialise(document);
}

std::string AddressChanged(const std::wstring& url) {
  nlohmann::json document = nlohmann::json::object();
  document["url"] = WideToUtf8(url);
  return Serialise(document);
}

}  // namespace eventdocs

}  // namespace dz
