// This process's ends of the pipe Chromium speaks DevTools on, as the launcher opened them.
#pragma once

#include <windows.h>

#include <functional>

namespace dzengine {

struct DevToolsPipe {
  // Messages from Chromium. Opened for overlapped I/O, unless |interrupt_read| is set: then a
  // synchronous handle whose reads block until data comes, and |interrupt_read| ends a read
  // blocked on it (it may be called more than once, from any thread). A synchronous read is the
  // cheaper one where waiting on an overlapped read costs several round trips to a server (Wine).
  HANDLE read = INVALID_HANDLE_VALUE;
  std::function<void()> interrupt_read;
  // Commands to Chromium, opened for overlapped I/O.
  HANDLE write = INVALID_HANDLE_VALUE;
  // Optional: a second, synchronous handle on the same pipe as |write|, cheaper per write (as
  // above). A synchronous write cannot give up when Chromium stops reading, so it is used only
  // for a command that certainly fits: into |fast_write_room| bytes (no more than the pipe holds)
  // less every byte Chromium may not have read yet (commands sent since the last one it has
  // answered).
  HANDLE fast_write = INVALID_HANDLE_VALUE;
  size_t fast_write_room = 0;
};

}  // namespace dzengine
