// Chromium writes page text into its messages as UTF-16 escapes, unpaired surrogates included
// ("\ud800"), which a strict JSON parser refuses. A message that does not parse is read again
// with those escapes replaced.
#pragma once

#include <cstddef>
#include <string>

namespace dzengine {

// |size| bytes of JSON text with every \u escape of an unpaired surrogate replaced by \ufffd
// (U+FFFD, the replacement character). Everything else is kept byte for byte.
std::string ReplaceUnpairedSurrogateEscapes(const char* data, size_t size);

}  // namespace dzengine
