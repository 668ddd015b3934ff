// Requests of the protocol's Fetch and Network domains as the API's CefRequest, and back.
#pragma once

#include <string>

#include "include/cef_request.h"
#include "src/devtools/devtools_connection.h"
#include "src/net/net_request_impl.h"

namespace dzengine {

// The API's resource type of a protocol resourceType ("Document", "Image", ...).
cef_resource_type_t ResourceTypeOf(const std::string& protocol_type, bool main_frame);

// A request made from a protocol Request object (url, method, headers, postDataEntries or
// postData). Custom-scheme stand-in addresses become their custom-scheme URL. The Referer
// header becomes the referrer.
CefRefPtr<NetRequest> RequestFromProtocol(const Json& request, cef_resource_type_t type);

// What Fetch.continueRequest needs to send |request| as changed from |original| (url, method,
// postData, headers); an empty object when nothing changed.
Json ContinueChanges(CefRefPtr<NetRequest> original, CefRefPtr<NetRequest> request);

}  // namespace dzengine
