// Starting and stopping Chromium from this Win32 process: the one place that knows it runs under
// Wine on Linux.
//
// Chromium is a Linux program. A Win32 program under Wine starts it with CreateProcessW through
// "/bin/sh -c <launch line>" and gets no process handle back, so everything about the process is
// learned through a fresh private directory (mode 0700) that the launch line creates:
//   in, out      FIFOs; Chromium reads commands from fd 3 (in) and writes to fd 4 (out)
//   pid          Chromium's process id, which is also its process group and session id
//                ("missing" when there is no executable file at the configured path)
//   ready        made once Chromium's ends of both FIFOs are open
//   stderr.log   Chromium's standard error
//   profile/     the user data directory when none was configured
// The launch line removes the directory once Chromium has ended, after killing whatever is left
// of its process group. If this process dies, its pipe ends close, Chromium sees the end of its
// command stream and exits by itself.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace dzengine {

// True inside Wine (kernel32 has wine_get_unix_file_name).
bool IsUnderWine();
// The Unix path of a Windows path (Wine's mapping); outside Wine the path unchanged. Empty when
// Wine cannot map it.
std::wstring ToUnixPath(const std::wstring& windows_path);
// The Windows path (e.g. "Z:\tmp\x") of a Unix path; empty outside Wine or when unmappable.
std::wstring ToWindowsPath(const std::wstring& unix_path);
// |text| as one single-quoted /bin/sh word: nothing in it is interpreted by the shell.
std::wstring ShellQuote(const std::wstring& text);
// Starts "/bin/sh -c <script>" and returns at once: Wine reports no handle and no exit code.
bool RunShellDetached(const std::wstring& script);

struct ChromiumLaunchOptions {
  std::wstring executable;             // Unix path of the Chromium program
  std::vector<std::wstring> switches;  // "--name[=value]", passed on as they are
  bool private_profile = false;        // adds --user-data-dir=<directory>/profile
  DWORD timeout_ms = 20000;            // until both pipe ends are connected
};

// One running Chromium. Not thread safe: owned and driven by the engine's start and stop code.
class ChromiumProcess {
  struct PassKey {};

 public:
  explicit ChromiumProcess(PassKey) {}
  // Launches Chromium and connects the pipe. Null on failure, with |error| set to a line fit for
  // the host's log; whatever was started is stopped and removed again.
  static std::unique_ptr<ChromiumProcess> Launch(const ChromiumLaunchOptions& options,
                                                 std::string* error);
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;
  // Kills Chromium's process group if it is still there and waits (bounded) for its directory
  // to go; removes the directory itself when the launch line could not.
  ~ChromiumProcess();

  // The pipe ends, opened for overlapped I/O. The caller owns a handle it has taken and closes
  // it.
  HANDLE TakeReadPipe();
  HANDLE TakeWritePipe();

  // Sends SIGKILL to Chromium's process group and session, now.
  void Kill();
  // Waits up to |timeout_ms| until Chromium has ended and its directory is gone.
  bool WaitForExit(DWORD timeout_ms);
  // The last |max_bytes| of Chromium's standard error, while its directory exists.
  std::string ReadStderrTail(size_t max_bytes) const;

  int pid() const { return pid_; }
  const std::wstring& directory() const { return directory_; }  // Unix path
  const std::wstring& windows_directory() const { return windows_directory_; }

 private:
  bool DirectoryExists() const;
  void RemoveDirectoryNow();

  int pid_ = 0;
  std::wstring directory_;
  std::wstring windows_directory_;
  HANDLE read_pipe_ = INVALID_HANDLE_VALUE;
  HANDLE write_pipe_ = INVALID_HANDLE_VALUE;
  bool killed_ = false;
};

}  // namespace dzengine
