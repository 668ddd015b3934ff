// What happens to a window a page asks for: the library never opens a browser popup; web
// addresses go to the system's browser instead.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace dz {

namespace popuppolicy {

enum class Outcome {
  kRefused,     // not an http or https address, or one that cannot be passed on safely
  kOpened,      // the shell's "open" verb took the address
  kOpenedByIe,  // the shell failed; "iexplore.exe" took it
  kFailed,      // both failed; the user was told with a message box
};

// The system calls the policy makes, replaceable by tests.
struct SystemCalls {
  // ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOWMAXIMIZED); parameters may
  // be null. Returns ShellExecuteW's result as an integer.
  std::function<INT_PTR(const wchar_t* file, const wchar_t* parameters)> shell_open;
  // MessageBoxW(nullptr, text, caption, MB_ICONERROR).
  std::function<void(const wchar_t* text, const wchar_t* caption)> show_error;
};

// Replaces the system calls; members left empty use the real ones. Any thread.
void SetSystemCallsForTesting(SystemCalls calls);

// Opens `url` in the system's default browser, maximised, falling back to "iexplore.exe" with
// the address as its one quoted parameter; if both fail, shows the failure message box. Only
// http and https addresses without quotation marks, white space or control characters are
// passed on; anything else is refused and logged. Runs on the calling thread (the box is modal).
Outcome OpenInSystemBrowser(const std::wstring& url);

}  // namespace popuppolicy

}  // namespace dz
