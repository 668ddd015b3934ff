#include "api/remote_debugging.h"

#include "api/config.h"
#include "log/logger.h"

#include <fmt/format.h>

namespace dz {

namespace remote_debugging {

bool MayOpen(const std::string& port, const char* requested_by) {
  const std::shared_ptr<riveve::log::Logger> logger = riveve::log::Logger::get("");
  if (config::ReadIniInt(L"Cef", L"AllowRemoteDebugging", 0, config::ConfigFile()) != 1) {
    logger->error(fmt::format(
        "remote debugging port {} asked for by {} ignored: it would give every local user the "
        "whole browser; {} in config.ini opens it",
        port, requested_by, kConfirmingKey));
    return false;
  }
  // The logger has no warning level: this must stand out among the failures.
  logger->error(fmt::format(
      "warning: remote debugging port {} is open (asked for by {}, allowed by {}): every local "
      "user can read every cookie and run script in every page through it",
      port, requested_by, kConfirmingKey));
  return true;
}

}  // namespace remote_debugging

}  // namespace dz
