/*
 * Recovers values from JSON text that may begin or break off anywhere, by searching for a key's
 * literal text and reading on from there without parsing the structure around it. The two lookups
 * share one pattern: find the key, step past it, and report failure when the end of the value is
 * not in the text. The string reader instead keeps what it has decoded so far and stops at the
 * first piece it cannot finish.
 */
#include "src/base/json_scan.h"

#include <cstring>

namespace dzengine {
namespace json_scan {
namespace {

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Four hexadecimal digits at |at|; false when they are not all there.
bool Hex4(const std::string& text, size_t at, uint32_t* value) {
  if (at + 4 > text.size())
    return false;
  uint32_t v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
  }
  *value = v;
  return true;
}

// The length of the UTF-8 sequence a lead byte starts (1 for anything else).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0)
    return 4;
  if (lead >= 0xE0)
    return 3;
  if (lead >= 0xC0)
    return 2;
  return 1;
}

}  // namespace

std::string QuotedValueAfter(const std::string& text, const char* key, bool last) {
  const size_t at = last ? text.rfind(key) : text.find(key);
  if (at == std::string::npos)
    return std::string();
  const size_t begin = at + std::strlen(key);
  const size_t end = text.find('"', begin);
  // Without a closing quote the value may be incomplete, so the result is empty, the same as for a
  // missing key.
  return end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

// With the key ",\"id\":" the text "42}" after it gives 42, while "42" at the very end gives
// false. |value| is written only on success.
bool IntegerAfter(const std::string& text, const char* key, int64_t* value, bool last) {
  const size_t at = last ? text.rfind(key) : text.find(key);
  if (at == std::string::npos)
    return false;
  size_t p = at + std::strlen(key);
  const bool negative = p < text.size() && text[p] == '-';
  if (negative)
    ++p;
  const size_t digits = p;
  int64_t v = 0;
  // At most 18 digits are taken, which keeps v below 10^18 and the multiplication inside int64_t.
  while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - digits < 18)
    v = v * 10 + (text[p++] - '0');
  if (p == digits || p == text.size())  // no digits, or cut off by the end
    return false;
  *value = negative ? -v : v;
  return true;
}

std::string UnescapedStringStart(const std::string& text, size_t from) {
  std::string out;
  size_t p = from;
  while (p < text.size()) {
    const char c = text[p];
    if (c == '"')
      break;
    if (c != '\\') {
      const size_t length = SequenceLength(static_cast<unsigned char>(c));
      // A raw character is copied whole or not at all: with two bytes left of a three-byte
      // sequence, reading stops here.
      if (p + length > text.size())
        break;
      out.append(text, p, length);
      p += length;
      continue;
    }
    if (p + 1 >= text.size())
      break;
    const char e = text[p + 1];
    if (e != 'u') {
      static const char kFrom[] = "\"\\/bfnrt";
      static const char kTo[] = "\"\\/\b\f\n\r\t";
      const char* found = std::strchr(kFrom, e);
      // strchr also finds the terminating zero, so a NUL after the backslash needs the second
      // test. The tables run in parallel: 'n' is index 5 in both.
      if (!found || !*found)
        break;  // not JSON: what came before is what can be read
      out += kTo[found - kFrom];
      p += 2;
      continue;
    }
    uint32_t unit = 0;
    if (!Hex4(text, p + 2, &unit))
      break;
    p += 6;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low = 0;
      const bool may_follow =
          p == text.size() ||
          (text[p] == '\\' && (p + 1 == text.size() || text[p + 1] == 'u') && p + 6 > text.size());
      if (may_follow)
        break;  // its second half may be what was cut off
      if (text[p] == '\\' && text[p + 1] == 'u' && Hex4(text, p + 2, &low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
        p += 6;
        continue;
      }
      unit = 0xFFFD;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    AppendUtf8(unit, &out);
  }
  return out;
}

}  // namespace json_scan
}  // namespace dzengine
