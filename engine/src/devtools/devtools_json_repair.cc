#include "src/devtools/devtools_json_repair.h"

namespace dzengine {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at |at|, or -1 when there is none.
long EscapedUnit(const char* data, size_t size, size_t at) {
  if (at + 6 > size || data[at] != '\\' || data[at + 1] != 'u')
    return -1;
  long unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexValue(data[i]);
    if (digit < 0)
      return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHigh(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string ReplaceUnpairedSurrogateEscapes(const char* data, size_t size) {
  std::string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    if (data[i] != '\\' || i + 1 >= size) {
      out.push_back(data[i++]);
      continue;
    }
    const long unit = EscapedUnit(data, size, i);
    if (unit < 0) {  // another escape: kept whole, so that "\\u" is not read as an escape
      out.append(data + i, 2);
      i += 2;
      continue;
    }
    if (IsHigh(unit) && IsLow(EscapedUnit(data, size, i + 6))) {
      out.append(data + i, 12);  // a proper pair
      i += 12;
    } else if (IsHigh(unit) || IsLow(unit)) {
      out.append("\\ufffd");
      i += 6;
    } else {
      out.append(data + i, 6);
      i += 6;
    }
  }
  return out;
}

}  // namespace dzengine
