// Decoding of the percent-encoded user name that the vendor's login stores in its "u_name"
// cookie.
#pragma once

#include <string>

namespace dz {

namespace netcookies {

// Decodes `text` (up to its first zero byte): '+' is a space, '%' and two characters are one
// byte, "%%" is '%'. Characters that are not hexadecimal digits count as 0, so "%zz" gives a zero
// byte; a '%' or a '%' and one character at the end are dropped. The result may hold zero bytes.
std::string UrlDecode(const char* text);

}  // namespace netcookies

}  // namespace dz
