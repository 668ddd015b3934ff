/*
 * Hands log lines of three severities to one handler shared by the whole process. The logging
 * functions meet in Write, which takes its own reference to the handler under the mutex and calls
 * it after unlocking. SetLogHandler swaps the handler under the same mutex, so a line already in
 * Write may still reach the previous one.
 */
#include "src/base/engine_log.h"

#include <mutex>

namespace dzengine {
namespace {

struct Installed {
  std::mutex mutex;
  CefRefPtr<CefLogHandler> handler;
};

Installed& TheHandler() {
  static Installed installed;
  return installed;
}

void Write(cef_log_severity_t severity, const std::string& message) {
  CefRefPtr<CefLogHandler> handler;
  {
    Installed& installed = TheHandler();
    std::lock_guard<std::mutex> lock(installed.mutex);
    handler = installed.handler;
  }
  // Called without the lock: a handler may log through the engine again or take its time.
  if (handler)
    handler->OnLogMessage(severity, message);
}

}  // namespace

void LogDebug(const std::string& message) {
  Write(LOGSEVERITY_DEBUG, message);
}

void LogInfo(const std::string& message) {
  Write(LOGSEVERITY_INFO, message);
}

void LogError(const std::string& message) {
  Write(LOGSEVERITY_ERROR, message);
}

void SetLogHandler(CefRefPtr<CefLogHandler> handler) {
  Installed& installed = TheHandler();
  std::lock_guard<std::mutex> lock(installed.mutex);
  installed.handler = std::move(handler);
}

}  // namespace dzengine
