// The response function a host receives with each page request of one browser:
//   void __stdcall respond(long long query_id, int code, const wchar_t* response)
// a plain function pointer without context of its own (four 32-bit stack slots: id low half,
// id high half, code, response; 16 bytes popped).
//
// Hosts keep it and answer from any thread, at any time - also after they destroyed the browser
// and the library let the browser go, which the host cannot observe. So the function stays
// callable for the life of the process: while its route lives, a call goes to the bound target;
// once the route is destroyed, calls do nothing (logged at debug level). A function is never
// handed to a second route, so a stale call can never reach another browser's queries.
#pragma once

#include <cstdint>
#include <mutex>

#include "DoZurEzu.h"

namespace dz {

namespace bridge {

struct ResponseSlot;  // one permanent function and where it leads

class ResponseRoute {
 public:
  // The target gets the context given to Function() and the host's arguments.
  using Target = void(__cdecl*)(void* context,
                                uint32_t id_low,
                                uint32_t id_high,
                                int code,
                                const wchar_t* response);

  ResponseRoute() = default;
  // From now on the function does nothing; waits for calls already inside the target.
  ~ResponseRoute();
  ResponseRoute(const ResponseRoute&) = delete;
  ResponseRoute& operator=(const ResponseRoute&) = delete;

  // The route's function, bound to target(context, ...) by the first call; later calls answer
  // the same function and ignore their arguments. Null when no function could be made (logged).
  // Any thread.
  DZ_ResponseFunction Function(void* context, Target target);

 private:
  std::mutex lock_;  // guards slot_
  ResponseSlot* slot_ = nullptr;
};

}  // namespace bridge

}  // namespace dz
