#include "net/url_decode.h"

#include "common/hex_digit.h"

namespace dz {

namespace netcookies {
namespace {

// A character that is no hexadecimal digit counts as 0.
int HexValue(char c) {
  const int value = HexDigitValue(c);
  return value < 0 ? 0 : value;
}

}  // namespace

std::string UrlDecode(const char* text) {
  std::string out;
  if (!text)
    return out;
  enum State { kPlain, kAfterPercent, kHolding };
  State state = kPlain;
  char held = 0;
  for (const char* at = text; *at; ++at) {
    const char c = *at;
    // Handled before the state switch, so a '+' inside an escape does not end it: "%4+1" gives a
    // space and then 'A'.
    if (c == '+') {
      out.push_back(' ');  // the state stays as it is
      continue;
    }
    switch (state) {
      case kPlain:
        if (c == '%')
          state = kAfterPercent;
        else
          out.push_back(c);
        break;
      case kAfterPercent:
        if (c == '%') {
          out.push_back('%');
          state = kPlain;
        } else {
          held = c;
          state = kHolding;
        }
        break;
      case kHolding:
        // The held character was no escape after all, but this '%' may start one: "%4%41" gives
        // "%4A".
        if (c == '%') {
          out.push_back('%');
          out.push_back(held);
          state = kAfterPercent;
        } else {
          out.push_back(static_cast<char>((HexValue(held) << 4) | HexValue(c)));
          state = kPlain;
        }
        break;
    }
  }
  return out;
}

}  // namespace netcookies

}  // namespace dz
