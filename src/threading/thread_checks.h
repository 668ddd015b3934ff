// Thread assertions for callbacks and operations with a thread rule: the engine's UI and IO
// threads (asked through CefCurrentlyOn) and a browser's home thread (its thread id).
//
// The checks cost one relaxed load while off. They are on when the environment variable
// DOZUREZU_THREAD_CHECKS is "1" (the test runner sets it), or once a test installs a failure
// handler. A failed check with no handler is logged and ends the process, so that it cannot go
// unnoticed; building with DZ_NO_THREAD_CHECKS compiles the checks out.
#pragma once

#include <windows.h>

#include "include/cef_task.h"

namespace dz {

namespace threadcheck {

// Receives a failed check: the source position and the rule that did not hold.
using FailureHandler = void (*)(const char* file, int line, const char* rule);

// Turns the checks on and reports failures to `handler` (tests); null goes back to the
// environment's choice and the default report. Returns the handler it replaces. Any thread.
FailureHandler SetFailureHandler(FailureHandler handler);
// The checks are on.
bool Enabled();
// Reports a failed check.
void Fail(const char* file, int line, const char* rule);

}  // namespace threadcheck

#ifdef DZ_NO_THREAD_CHECKS
#define DZ_DCHECK_CURRENTLY_ON(thread) \
  do {                                 \
  } while (0)
#define DZ_DCHECK_ON_HOME_THREAD(thread_id) \
  do {                                      \
  } while (0)
#else
// The caller is on the engine thread `thread` (TID_UI, TID_IO).
#define DZ_DCHECK_CURRENTLY_ON(thread)                                 \
  do {                                                                 \
    if (::dz::threadcheck::Enabled() && !CefCurrentlyOn(thread))       \
      ::dz::threadcheck::Fail(__FILE__, __LINE__, "runs on " #thread); \
  } while (0)
// The caller is on the home thread whose id is `thread_id`.
#define DZ_DCHECK_ON_HOME_THREAD(thread_id)                                   \
  do {                                                                        \
    if (::dz::threadcheck::Enabled() && GetCurrentThreadId() != (thread_id))  \
      ::dz::threadcheck::Fail(__FILE__, __LINE__, "runs on the home thread"); \
  } while (0)
#endif

}  // namespace dz
