/*
 * Configures the default logger in one pass: it detaches the previous appenders, makes the log
 * directory, reads the level and attaches a file and a debugger appender. The static state carries
 * the attached pair from one call to the next. Exceptions end in this code, and those raised
 * during setup are reported to the debugger output.
 */
#include "log/log_setup.h"

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "common/ini_file.h"
#include "common/paths.h"
#include "common/string_convert.h"
#include "log/appenders.h"
#include "log/logger.h"

namespace {

using riveve::log::Appender;
using riveve::log::Logger;

constexpr int kLoggingOff = 4;

// The appenders the last initialisation attached, so that the next one can take them back.
struct SetupState {
  std::mutex mutex;
  std::vector<std::shared_ptr<Appender>> attached;
};

SetupState& State() {
  static SetupState state;
  return state;
}

void DetachPrevious(SetupState& state, Logger& logger) {
  for (const std::shared_ptr<Appender>& appender : state.attached)
    logger.removeAppender(appender);
  state.attached.clear();
}

}  // namespace

void InitLogging() {
  try {
    InitLoggingIn(ExeDirectory());
  } catch (...) {
  }
}

void InitLoggingIn(const std::wstring& exe_dir) {
  try {
    SetupState& state = State();
    // Held until the end, so that concurrent calls cannot mix their detaching and attaching.
    std::lock_guard<std::mutex> lock(state.mutex);
    std::shared_ptr<Logger> logger = Logger::get("");
    // Done before the level is read, so a repeated call that finds level 4 also takes away the
    // appenders of the earlier one.
    DetachPrevious(state, *logger);

    const std::wstring config_file = exe_dir + L"config.ini";
    const std::wstring log_dir = exe_dir + L"\\log\\dozurezu\\";
    if (!CreateDirectories(log_dir, nullptr))
      throw riveve::log::FileSystemError();
    const std::wstring log_file = log_dir + L"DoZurEzu.log";

    const int level = dz::config::ReadIniInt(L"Log", L"Level", kLoggingOff, config_file);
    if (level == kLoggingOff)
      return;

    std::shared_ptr<Appender> file = riveve::log::RollingFileAppender::create(WideToAnsi(log_file));
    std::shared_ptr<Appender> trace = riveve::log::TraceAppender::create();
    logger->addAppender(file)->addAppender(trace)->setLevel(level);
    state.attached = {file, trace};
  } catch (const std::exception& e) {
    OutputDebugStringA((std::string("InitLogging failed: ") + e.what() + "\n").c_str());
  } catch (...) {
    OutputDebugStringA("InitLogging failed\n");
  }
}
