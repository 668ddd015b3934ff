// The launcher of a Windows Chromium, Edge or Chrome: the one place that knows how a Windows
// child process is made.
//
// Chromium is started directly with CreateProcessW. Its pipe is a pair of named pipes with
// random names, one instance each, whose client ends this process opens at once (so no other
// process can take them); those two client ends become Chromium's C runtime descriptors 3 and 4
// through the reserved C runtime block of the startup information, and they are the only
// handles the child inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). Chromium runs in a job object
// that kills it and everything it started when the job's last handle closes, that is when its
// ChromiumProcess goes or this process ends, however it ends. A private directory in the user's
// temporary folder holds the profile when none was configured and the staged downloads; it is
// removed once Chromium has gone, or by a later launch when its host ended without removing it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "src/chromium/chromium_launcher.h"

namespace dzengine {

// Flags of one descriptor in the C runtime block.
constexpr BYTE kCrtDescriptorOpen = 0x01;
constexpr BYTE kCrtDescriptorPipe = 0x08;

// The C runtime's inheritance block for |handles|, one per descriptor from 0 up (a null or
// INVALID_HANDLE_VALUE entry: the descriptor stays closed): a 32-bit count, then one flag byte
// per descriptor, then one handle per descriptor, packed, each |slot_bytes| wide - the child's
// handle size, which the child's C runtime reads (8 for a 64-bit child of this 32-bit process,
// the handle values sign-extended as Windows does between the two). Open descriptors are marked
// as pipes.
std::vector<BYTE> CrtDescriptorBlock(const std::vector<HANDLE>& handles,
                                     size_t slot_bytes = sizeof(HANDLE));

// True when |path| is a 64-bit Windows program (its PE optional header is PE32+).
bool Is64BitWindowsProgram(const std::wstring& path);

// The command line that starts |program| with |arguments|: each one quoted so that the C
// runtime and CommandLineToArgvW give it back exactly.
std::wstring WindowsCommandLine(const std::wstring& program,
                                const std::vector<std::wstring>& arguments);

class WindowsChromiumLauncher : public ChromiumLauncher {
 public:
  // The full path of |configured|.
  static std::wstring ResolveExecutable(const std::wstring& configured);

  const char* kind() const override { return "Windows"; }
  std::wstring ToChromiumPath(const std::wstring& windows_path) const override {
    return windows_path;
  }
  std::wstring FromChromiumPath(const std::wstring& chromium_path) const override {
    return chromium_path;
  }
  // With the access its parent hands down, as Chromium's own directories get.
  bool MakeProfileDirectory(const std::wstring& windows_path) const override;
  // The form current Chrome and Edge take (the old headless mode has left them).
  const wchar_t* HeadlessSwitch() const override { return L"--headless=new"; }
  std::unique_ptr<ChromiumProcess> Launch(const ChromiumLaunchOptions& options,
                                          std::string* error) const override;
};

}  // namespace dzengine
