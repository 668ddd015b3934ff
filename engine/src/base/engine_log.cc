#include "src/base/engine_log.h"

#include "log/logger.h"

namespace dzengine {

void LogDebug(const std::string& message) {
  riveve::log::Logger::get("")->debug(message);
}

void LogInfo(const std::string& message) {
  riveve::log::Logger::get("")->info(message);
}

void LogError(const std::string& message) {
  riveve::log::Logger::get("")->error(message);
}

}  // namespace dzengine
