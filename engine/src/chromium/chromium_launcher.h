// Starting and stopping Chromium, whatever kind of program it is. Two launchers stand behind
// this interface: one for a Linux Chromium started from this Win32 process under Wine
// (wine_chromium_launcher.h), one for a Windows Chromium, Edge or Chrome started as a Windows
// child process (windows_chromium_launcher.h). ChooseChromiumLauncher picks one at run time.
//
// Either way Chromium runs with --remote-debugging-pipe: it reads protocol messages from its
// file descriptor 3 and writes its own to descriptor 4, and this process holds the other ends.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "src/chromium/background_services.h"
#include "src/devtools/devtools_pipe.h"

namespace dzengine {

struct ChromiumLaunchOptions {
  std::wstring executable;             // as ChooseChromiumLauncher named it
  std::vector<std::wstring> switches;  // "--name[=value]", passed on as they are
  bool private_profile = false;        // adds --user-data-dir=<private directory>/profile
  // With private_profile: the preferences that profile starts with.
  std::vector<ProfilePreferences> private_profile_preferences;
  DWORD timeout_ms = 20000;  // until both pipe ends are connected
};

// The page of the window Chromium opens by itself at start-up, given after the switches: a blank
// page rather than the new-tab page, which shows the default search engine's own page (and so
// reaches its servers) and is never used.
constexpr wchar_t kStartupPage[] = L"about:blank";

// One running Chromium. Not thread safe: owned and driven by the engine's start and stop code.
// Destroying it makes sure Chromium has gone (killing it when it has not) and removes its
// private directory.
class ChromiumProcess {
 public:
  virtual ~ChromiumProcess() = default;

  // The pipe ends, opened for overlapped I/O. The caller owns a handle it has taken and closes
  // it.
  virtual HANDLE TakeReadPipe() = 0;
  virtual HANDLE TakeWritePipe() = 0;
  // Both ends as the connection is best given them (a launcher may hand over a synchronous read
  // end, see devtools_pipe.h); by default the two above.
  virtual DevToolsPipe TakePipe() {
    DevToolsPipe pipe;
    pipe.read = TakeReadPipe();
    pipe.write = TakeWritePipe();
    return pipe;
  }

  // Ends Chromium and every process it started, now.
  virtual void Kill() = 0;
  // Waits up to |timeout_ms| until Chromium has ended (and what it left is cleaned up).
  virtual bool WaitForExit(DWORD timeout_ms) = 0;
  // The last |max_bytes| of Chromium's standard error, where it is kept; else empty.
  virtual std::string ReadStderrTail(size_t max_bytes) const = 0;

  // Chromium's process id.
  virtual int pid() const = 0;
  // The private directory of this run (the profile when none was configured, staged
  // downloads), as Chromium names it ...
  virtual const std::wstring& directory() const = 0;
  // ... and as this process names it.
  virtual const std::wstring& windows_directory() const = 0;
};

class ChromiumLauncher {
 public:
  virtual ~ChromiumLauncher() = default;

  // "Linux" or "Windows", for the log.
  virtual const char* kind() const = 0;
  // A path of this process as Chromium must be given it (cache, log file, downloads); empty
  // when Chromium cannot reach it.
  virtual std::wstring ToChromiumPath(const std::wstring& windows_path) const = 0;
  // The other way: a path as Chromium is given it, as this process reaches it; empty when it
  // cannot.
  virtual std::wstring FromChromiumPath(const std::wstring& chromium_path) const = 0;
  // Creates the directory |windows_path| (a path of this process) and its missing parents as
  // Chromium creates the directories of its profile; true when it exists.
  virtual bool MakeProfileDirectory(const std::wstring& windows_path) const = 0;
  // The headless switch this kind of Chromium understands.
  virtual const wchar_t* HeadlessSwitch() const = 0;
  // Launches Chromium and connects the pipe. Null on failure, with |error| set to a line fit
  // for the host's log; whatever was started is stopped and removed again. May be called again
  // (with the same options or others) for another, independent run.
  virtual std::unique_ptr<ChromiumProcess> Launch(const ChromiumLaunchOptions& options,
                                                  std::string* error) const = 0;
};

struct ChosenChromium {
  std::unique_ptr<ChromiumLauncher> launcher;
  std::wstring executable;  // the program as the launcher takes it; empty when it has no name
  std::wstring script;      // the launcher script the program was found behind; empty: none
};

// The launcher for the |configured| Chromium (a Windows path, or a Unix path under Wine):
// outside Wine always the Windows one; under Wine the Windows one for a Windows program (a file
// that starts like one, or a name ending in ".exe"), else the Linux one, which starts the
// program behind a distribution's launcher script rather than the script.
ChosenChromium ChooseChromiumLauncher(const std::wstring& configured);

}  // namespace dzengine
