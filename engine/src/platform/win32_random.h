// Unguessable names for private directories and pipes.
#pragma once

#include <cstdint>
#include <string>

namespace dzengine {

// 64 random bits from the system's generator (a mix of counters if it is missing).
uint64_t RandomBits();
// |value| as 16 lower-case hexadecimal digits.
std::wstring HexDigits(uint64_t value);

}  // namespace dzengine
