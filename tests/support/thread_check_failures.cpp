// Linked into every unit test program of the library: a thread check that fails makes the
// running test fail, with the position of the check and the rule it found broken.
#include <gtest/gtest.h>

#include "threading/thread_checks.h"

using namespace dz;

namespace {

void FailRunningTest(const char* file, int line, const char* rule) {
  ADD_FAILURE_AT(file, line) << "thread check failed: " << rule << " (thread "
                             << GetCurrentThreadId() << ")";
}

const bool g_installed = (threadcheck::SetFailureHandler(&FailRunningTest), true);

}  // namespace
