// Reading a page's request: the JSON document, its session id and the method it names. The
// library reads only "method" and "sessionId"; the text itself goes to the host unchanged.
#pragma once

#include <string>

#include <json/json.h>

namespace dz {

namespace bridge {

constexpr char kExternalObject[] = "external";
constexpr char kDomContentLoadedMethod[] = "_OnDOMContentLoaded";
constexpr char kVendorCookieMethod[] = "getNorixCookie";

struct ParsedRequest {
  enum class Kind {
    kNotJson,   // not JSON at all: the host still gets it, with session id 0
    kDocument,  // an object, or null
    kInvalid,   // valid JSON of another kind, or too deeply nested: answered with -11
  };
  Kind kind = Kind::kNotJson;
  Json::Value root;
  std::string error;  // why it was not a document
};

// Parses a UTF-8 request; comments are allowed and dropped. Never throws.
ParsedRequest ParseRequest(const std::string& utf8_request);

// "sessionId" when it is a number with an integral value in the signed 32-bit range, else 0.
// `root` is an object or null.
int SessionIdOf(const Json::Value& root);

// Splits "method" into its object and method names. False when there is no "method", it is
// not a string, or splitting it at every full stop does not give exactly two parts.
bool SplitMethod(const Json::Value& root, std::string* object_name, std::string* method_name);

}  // namespace bridge

}  // namespace dz
