#include "api/export_guard.h"

#include <fmt/format.h>

#include "log/logger.h"

namespace dz {

namespace exportguard {

void ReportStopped(const char* export_name, DWORD code, const char* what) {
  // Nothing may leave here either: a logger that cannot allocate loses the line.
  try {
    std::string line;
    if (code == kGuardCppExceptionCode) {
      line = fmt::format("{}: stopped a C++ exception ({}); answered as for bad input", export_name,
                         what && *what ? what : "no description");
    } else {
      line = fmt::format("{}: stopped a structured exception 0x{:08X}; answered as for bad input",
                         export_name, static_cast<unsigned>(code));
    }
    riveve::log::Logger::get("")->error(line);
  } catch (...) {
    OutputDebugStringA("an export stopped an exception and could not log it\n");
  }
}

}  // namespace exportguard

}  // namespace dz
