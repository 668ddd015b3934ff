// Reading code in memory safely: how much of it is readable, and where a function's code
// really starts behind import thunks and forwarding jumps.
#pragma once

#include <cstddef>

namespace dz {

namespace inline_hook {

// How many of the `wanted` bytes at `address` are committed readable memory.
size_t ReadableBytes(const void* address, size_t wanted);

// Follows import thunks and forwarding jumps at the start of a function (jmp [slot],
// jmp rel32, jmp rel8), at most a few hops, and returns the code that actually runs.
void* ResolveJumpThunks(void* function);

}  // namespace inline_hook

}  // namespace dz
