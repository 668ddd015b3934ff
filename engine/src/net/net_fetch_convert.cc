/*
 * Translates a request between the protocol's JSON and the API's NetRequest. RequestFromProtocol
 * builds the request object; ContinueChanges compares a possibly changed request with its original
 * and returns only the fields that differ. ResourceTypeOf maps the protocol's type names to the
 * enum that RequestFromProtocol stores. Both directions treat the referrer as a separate property,
 * not as an entry of the header map.
 */
#include "src/net/net_fetch_convert.h"

#include "src/net/net_base64.h"
#include "src/net/base/net_custom_scheme.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace {

// Header names and values as sent: the referrer travels as a header too.
std::vector<std::pair<std::string, std::string>> WireHeaders(CefRefPtr<NetRequest> request) {
  std::vector<std::pair<std::string, std::string>> out;
  CefRequest::HeaderMap map;
  request->GetHeaderMap(map);
  for (const auto& header : map) {
    const std::string name = header.first.ToString();
    // A Referer in the map is dropped in favour of the request's own referrer, so the header is
    // sent at most once, after the others.
    if (name.empty() || HeaderNameEquals(header.first.ToWString(), L"Referer"))
      continue;
    out.emplace_back(name, header.second.ToString());
  }
  const std::string referrer = request->GetReferrerURL().ToString();
  if (!referrer.empty())
    out.emplace_back("Referer", referrer);
  return out;
}

}  // namespace

cef_resource_type_t ResourceTypeOf(const std::string& protocol_type, bool main_frame) {
  if (protocol_type == "Document")
    return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  if (protocol_type == "Stylesheet")
    return RT_STYLESHEET;
  if (protocol_type == "Script")
    return RT_SCRIPT;
  if (protocol_type == "Image")
    return RT_IMAGE;
  if (protocol_type == "Font")
    return RT_FONT_RESOURCE;
  if (protocol_type == "Media" || protocol_type == "TextTrack")
    return RT_MEDIA;
  if (protocol_type == "XHR" || protocol_type == "Fetch" || protocol_type == "EventSource")
    return RT_XHR;
  if (protocol_type == "Prefetch")
    return RT_PREFETCH;
  if (protocol_type == "Ping")
    return RT_PING;
  if (protocol_type == "CSPViolationReport")
    return RT_CSP_REPORT;
  // Names not listed above, an empty one included, count as a plain sub-resource.
  return RT_SUB_RESOURCE;
}

CefRefPtr<NetRequest> RequestFromProtocol(const Json& request, cef_resource_type_t type) {
  CefRefPtr<NetRequest> out = new NetRequest();
  out->SetURL(
      ApiUrl(json_read::String(request, "url") + json_read::String(request, "urlFragment")));
  const std::string method = json_read::String(request, "method");
  out->SetMethod(method.empty() ? "GET" : method);
  CefRequest::HeaderMap headers;
  std::string referrer;
  if (request.is_object() && request.contains("headers") && request["headers"].is_object()) {
    for (const auto& item : request["headers"].items()) {
      if (!item.value().is_string())
        continue;
      // Referer is kept out of the map to match WireHeaders, which takes it from the referrer
      // property.
      if (HeaderNameEquals(CefString(item.key()).ToWString(), L"Referer")) {
        referrer = item.value().get<std::string>();
        continue;
      }
      headers.emplace(CefString(item.key()), CefString(item.value().get<std::string>()));
    }
  }
  out->SetHeaderMap(headers);
  if (!referrer.empty())
    out->SetReferrer(ApiUrl(referrer), 0);
  // The body: its elements when the protocol gives them, else the text form.
  if (request.is_object() && request.contains("postDataEntries") &&
      request["postDataEntries"].is_array()) {
    // An entry without string bytes still adds an element, an empty one, so the element order
    // stays that of the protocol. An empty array leaves the request without a body.
    CefRefPtr<NetPostData> data = new NetPostData();
    for (const auto& entry : request["postDataEntries"]) {
      std::string bytes;
      if (entry.is_object() && entry.contains("bytes") && entry["bytes"].is_string())
        Base64Decode(entry["bytes"].get<std::string>(), &bytes);
      CefRefPtr<NetPostDataElement> element = new NetPostDataElement();
      element->SetToBytes(bytes.size(), bytes.data());
      data->AddElement(element.get());
    }
    if (data->GetElementCount())
      out->SetPostData(data.get());
  } else if (request.is_object() && request.contains("postData") &&
             request["postData"].is_string()) {
    out->SetPostData(PostDataFromBytes(request["postData"].get<std::string>()));
  }
  out->SetResourceType(type);
  out->SetIdentifier(NextRequestIdentifier());
  return out;
}

// An empty object means that nothing differs. Changing only the method from GET to POST gives
// {"method": "POST"}.
Json ContinueChanges(CefRefPtr<NetRequest> original, CefRefPtr<NetRequest> request) {
  Json changes = Json::object();
  const std::string url = request->GetURL().ToString();
  if (url != original->GetURL().ToString()) {
    // A custom-scheme URL travels under its stand-in address.
    const std::string stand_in = StandInUrl(url);
    changes["url"] = stand_in.empty() ? url : stand_in;
  }
  const std::string method = request->GetMethod().ToString();
  if (method != original->GetMethod().ToString())
    changes["method"] = method;
  // Both bodies are flattened to one byte string before the comparison, so only their content
  // counts.
  const std::string body = PostDataBytes(request->GetPostData());
  if (body != PostDataBytes(original->GetPostData()))
    changes["postData"] = Base64Encode(body);
  const auto headers = WireHeaders(request);
  // One changed header sends the whole list, because the protocol's list replaces the request's
  // headers instead of adding to them. A changed referrer counts as well, since WireHeaders
  // includes it.
  if (headers != WireHeaders(original)) {
    Json list = Json::array();
    for (const auto& header : headers)
      list.push_back({{"name", header.first}, {"value", header.second}});
    changes["headers"] = std::move(list);
  }
  return changes;
}

}  // namespace dzengine
