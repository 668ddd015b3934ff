// A host that dies without CefShutdown: Chromium sees its pipe close and goes by itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "chromium_test_support.h"
#include "include/internal/cef_string.h"

namespace {

using testing_chromium::LiveProcessesOfSession;
using testing_chromium::ScratchDir;
using testing_chromium::WaitFor;

std::wstring ChildProgram() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring text = path;
  return text.substr(0, text.find_last_of(L"\\/") + 1) + L"engine_core_host_child.exe";
}

TEST(HostDeathTest, ChromiumEndsWhenItsHostDies) {
  testing_chromium::WriteConfigIni("[Engine]\r\nStartTimeoutMs=60000\r\n");
  ScratchDir scratch;
  const std::wstring info_file = scratch.windows_path() + L"\\child.info";
  std::wstring command = L"\"" + ChildProgram() + L"\" \"" + info_file + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &child));
  const DWORD wait = WaitForSingleObject(child.hProcess, 90000);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  if (wait != WAIT_OBJECT_0)
    TerminateProcess(child.hProcess, 9);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  testing_chromium::RemoveConfigIni();
  ASSERT_EQ(wait, WAIT_OBJECT_0);
  ASSERT_EQ(code, 7u) << "the child could not start the engine";

  std::istringstream info(scratch.ReadFile("child.info"));
  int sid = 0;
  std::string directory;
  info >> sid >> directory;
  ASSERT_GT(sid, 1);
  ASSERT_FALSE(directory.empty());
  std::string left;
  EXPECT_TRUE(WaitFor(
      [&] {
        left = LiveProcessesOfSession(sid);
        return left.empty();
      },
      30000))
      << "still running after the host died:\n"
      << left;
  EXPECT_TRUE(WaitFor([&] { return !testing_chromium::UnixPathExists(directory); }, 30000))
      << directory;
}

}  // namespace
