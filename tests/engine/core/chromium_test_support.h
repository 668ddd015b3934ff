// Helpers for the tests that start Chromium: a scratch directory on the Linux side, shell
// commands run from this Win32 program, the settings of a start, processes and
// listening ports of a session, and the engine's log lines.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/support/engine_log_capture.h"
#include "include/internal/cef_types.h"
#include "support/wait.h"

namespace testing_chromium {

// Polls |done| every few milliseconds for up to |timeout_ms|.
inline bool WaitFor(const std::function<bool()>& done, DWORD timeout_ms) {
  return testwait::WaitUntil(done, timeout_ms, 10);
}

// A fresh directory /tmp/dz-engine-test-<pid>-<n> (Unix path), removed with its content at the
// end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& unix_path() const { return unix_path_; }
  std::wstring windows_path() const;
  // Writes |content| to |name| in the directory (through the Windows path).
  bool WriteFile(const std::string& name, const std::string& content) const;
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string unix_path_;
};

// Runs |script| with /bin/sh and returns what it printed (stdout and stderr); waits up to
// |timeout_ms|. |ok| (optional) tells whether it finished in time.
std::string RunShell(const std::string& script, DWORD timeout_ms = 30000, bool* ok = nullptr);

// |text| single-quoted for /bin/sh.
std::string ShellWord(const std::string& text);

// The lines of `ps` for the processes of session |sid| that are not zombies.
std::string LiveProcessesOfSession(int sid);
// Local addresses ("0100007F:2382", as /proc/net/tcp writes them) of the TCP sockets listening
// in processes of session |sid|.
std::vector<std::string> ListeningAddressesOfSession(int sid);
// The command line of process |pid|, one argument per element.
std::vector<std::string> CommandLineOf(int pid);
bool UnixPathExists(const std::string& path);

// Settings that start |chromium| (empty: the engine's own choice) and wait |start_timeout_ms|
// for it (0: the engine's default).
CefSettings StartSettings(const std::string& chromium, int start_timeout_ms = 0);

using LogCapture = engine_testlog::LogCapture;

}  // namespace testing_chromium
