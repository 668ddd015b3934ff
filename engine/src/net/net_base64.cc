/*
 * Encodes bytes as padded standard Base64 and decodes it leniently: the decoder also takes the
 * URL-safe characters, skips whitespace and accepts missing padding. Both directions work in
 * groups of three bytes and four characters, with a special case for the tail.
 */
#include "src/net/net_base64.h"

#include <cstdint>

namespace dzengine {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+' || c == '-')
    return 62;
  if (c == '/' || c == '_')
    return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const char* data, size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize((size + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  char* o = out.empty() ? nullptr : &out[0];
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One or two bytes are left. The single byte "M" (77) gives 19 and 16, so "TQ==".
  if (i < size) {
    uint32_t v = uint32_t(in[i]) << 16;
    if (i + 1 < size)
      v |= uint32_t(in[i + 1]) << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = (i + 1 < size) ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

// On false, |out| may already hold the bytes decoded so far.
bool Base64Decode(const std::string& text, std::string* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
      continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding)
      return false;  // data after the padding
    const int value = DecodeChar(c);
    if (value < 0)
      return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out->push_back(static_cast<char>((bits >> 16) & 0xFF));
      out->push_back(static_cast<char>((bits >> 8) & 0xFF));
      out->push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  // A lone character carries six bits, too few for a byte.
  if (count == 1 || padding > 2)
    return false;
  // Two characters hold 12 bits, of which the low 4 are filler: "TQ" gives 1232, and 1232 >> 4 is
  // 77. Three hold 18 bits with 2 of filler.
  if (count == 2) {
    out->push_back(static_cast<char>((bits >> 4) & 0xFF));
  } else if (count == 3) {
    out->push_back(static_cast<char>((bits >> 10) & 0xFF));
    out->push_back(static_cast<char>((bits >> 2) & 0xFF));
  }
  return true;
}

}  // namespace dzengine
