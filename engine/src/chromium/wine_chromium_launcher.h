// The launcher of a Linux Chromium from this Win32 process under Wine: the one place that knows
// it runs under Wine on Linux.
//
// A Win32 program under Wine starts a Linux program with CreateProcessW through
// "/bin/sh -c <launch line>" and gets no process handle back, so everything about the process is
// learned through a fresh private directory (mode 0700) that the launch line creates:
//   in, out      FIFOs; Chromium reads commands from fd 3 (in) and writes to fd 4 (out)
//   pid          Chromium's process id, which is also its process group and session id
//                ("missing" when there is no executable file at the configured path)
//   ready        made once Chromium's ends of both FIFOs are open
//   stderr.log   Chromium's standard error
//   bin/         first on Chromium's PATH: xdg-settings and xdg-open that keep Chromium from
//                handing URLs to the desktop itself (external protocols go through the engine)
//   profile/     the user data directory when none was configured
// The launch line removes the directory once Chromium has ended, after killing whatever is left
// of its process group. If this process dies, its pipe ends close, Chromium sees the end of its
// command stream and exits by itself.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/chromium/chromium_launcher.h"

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

// True when |configured| (a Unix or a Windows path) names a Windows program: its file starts
// with "MZ", or, when it cannot be read, its name ends in ".exe".
bool IsWindowsProgramUnderWine(const std::wstring& configured);
// |configured| as a Windows path: a Unix path mapped through Wine's drives, others unchanged.
std::wstring WindowsPathUnderWine(const std::wstring& configured);

// The program a distribution's launcher script at |unix_path| would start, when it is one:
// Debian's /usr/bin/chromium (and its kin elsewhere) is a shell script that runs
// <prefix>/lib/<name>/<name> with switches of its own (remote extensions and extensions to load
// among them). A script is recognised by its "#!" and the program by its ELF header, at
// <prefix>/lib/<name>/<name> or <prefix>/lib64/<name>/<name>, where <prefix> is the parent of
// the script's directory. Anything else - a program, a script of the user's own - is |unix_path|
// unchanged.
std::wstring ProgramBehindLauncherScript(const std::wstring& unix_path);

// Ends a read blocked on a synchronous handle of the FIFO at |windows_path| by writing one byte
// into it (DevToolsPipe::interrupt_read).
std::function<void()> FifoReadInterrupt(const std::wstring& windows_path);

class WineChromiumLauncher : public ChromiumLauncher {
 public:
  const char* kind() const override { return "Linux"; }
  // A Unix path stays; a Windows path ("C:\x", "\\server\x", "x\y") becomes a Unix path.
  static std::wstring ResolveExecutable(const std::wstring& configured);
  std::wstring ToChromiumPath(const std::wstring& windows_path) const override;
  std::wstring FromChromiumPath(const std::wstring& chromium_path) const override;
  // Mode 0700, as Chromium makes them (Wine's own directories would let others look in).
  bool MakeProfileDirectory(const std::wstring& windows_path) const override;
  const wchar_t* HeadlessSwitch() const override { return L"--headless"; }
  std::unique_ptr<ChromiumProcess> Launch(const ChromiumLaunchOptions& options,
                                          std::string* error) const override;
};

// One Linux Chromium, started by WineChromiumLauncher::Launch.
class WineChromiumProcess : public ChromiumProcess {
 public:
  WineChromiumProcess() = default;
  WineChromiumProcess(const WineChromiumProcess&) = delete;
  WineChromiumProcess& operator=(const WineChromiumProcess&) = delete;
  // Kills Chromium's process group if it is still there and waits (bounded) for its directory
  // to go; removes the directory itself when the launch line could not.
  ~WineChromiumProcess() override;

  HANDLE TakeReadPipe() override;
  HANDLE TakeWritePipe() override;
  // The read end synchronous (blocking reads are much cheaper under Wine than waits on
  // overlapped ones), with an interrupt that writes one byte into Chromium's end of it; and a
  // synchronous write end beside the overlapped one, for what fits into the pipe at once.
  DevToolsPipe TakePipe() override;
  // Sends SIGKILL to Chromium's process group and session, now.
  void Kill() override;
  // Waits up to |timeout_ms| until Chromium has ended and its directory is gone.
  bool WaitForExit(DWORD timeout_ms) override;
  // The last |max_bytes| of Chromium's standard error, while its directory exists.
  std::string ReadStderrTail(size_t max_bytes) const override;

  int pid() const override { return pid_; }
  const std::wstring& directory() const override { return directory_; }  // Unix path
  const std::wstring& windows_directory() const override { return windows_directory_; }

 private:
  friend class WineChromiumLauncher;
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
