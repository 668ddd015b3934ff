// Base64 (RFC 4648, with padding), the protocol's encoding of binary bodies.
#pragma once

#include <string>

namespace dzengine {

std::string Base64Encode(const char* data, size_t size);
inline std::string Base64Encode(const std::string& data) {
  return Base64Encode(data.data(), data.size());
}
// False for text that is not base64 (line breaks and spaces are skipped).
bool Base64Decode(const std::string& text, std::string* out);

}  // namespace dzengine
