/*
 * Decides whether thread checks run and what a failed one does. The environment's choice is read
 * once at load, and each handler swap recomputes the enabled flag from it. A failure goes to the
 * installed handler, or else to the log, stderr and the debugger before the process aborts.
 */
#include "threading/thread_checks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "log/logger.h"

namespace dz {

namespace threadcheck {
namespace {

std::atomic<FailureHandler> g_handler{nullptr};

bool EnvironmentAsksForChecks() {
  char value[8] = {};
  const DWORD length = GetEnvironmentVariableA("DOZUREZU_THREAD_CHECKS", value, sizeof(value));
  // Unset gives 0, and a value too long for the buffer gives the size it needs, so both count as
  // off.
  return length > 0 && length < sizeof(value) && std::strcmp(value, "1") == 0;
}

// Read once, when the library is loaded.
const bool g_from_environment = EnvironmentAsksForChecks();
std::atomic<bool> g_enabled{g_from_environment};

}  // namespace

FailureHandler SetFailureHandler(FailureHandler handler) {
  const FailureHandler previous = g_handler.exchange(handler);
  g_enabled.store(handler != nullptr || g_from_environment, std::memory_order_relaxed);
  return previous;
}

bool Enabled() {
  return g_enabled.load(std::memory_order_relaxed);
}

void Fail(const char* file, int line, const char* rule) {
  if (FailureHandler handler = g_handler.load()) {
    handler(file, line, rule);
    return;
  }
  const std::string text = fmt::format("thread check failed at {}:{}: {} (thread {})", file, line,
                                       rule, static_cast<unsigned long>(GetCurrentThreadId()));
  // A logger that throws must not stop the stderr report or the abort.
  try {
    riveve::log::Logger::get("")->error(text);
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  OutputDebugStringA(text.c_str());
  std::abort();
}

}  // namespace threadcheck

}  // namespace dz
