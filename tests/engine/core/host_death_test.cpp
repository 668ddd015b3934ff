// A host that dies without CefShutdown: a Linux Chromium sees its pipe close and goes by itself;
// a Windows one goes with its job object even when it would not notice.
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

// A Windows Chromium that does not notice its pipe closing (the fake, told so) still ends when
// its host is killed: its job object goes with the host.
TEST(HostDeathTest, WindowsChromiumEndsThroughItsJobWhenItsHostIsKilled) {
  std::wstring dir = ChildProgram();
  dir = dir.substr(0, dir.find_last_of(L"\\/"));
  const std::wstring fake =
      dir.substr(0, dir.find_last_of(L"\\/")) + L"\\engine_core_fake_windows_chromium.exe";
  // The child starts the Chromium the environment names.
  SetEnvironmentVariableW(L"FAKE_CHROMIUM_IGNORE_EOF", L"1");
  SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", fake.c_str());
  ScratchDir scratch;
  const std::wstring info_file = scratch.windows_path() + L"\\child.info";
  std::wstring command = L"\"" + ChildProgram() + L"\" \"" + info_file + L"\" wait";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(L"FAKE_CHROMIUM_IGNORE_EOF", nullptr);
  SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", nullptr);
  ASSERT_TRUE(started);

  // The child runs the engine with the fake.
  int pid = 0;
  WaitFor(
      [&] {
        std::istringstream info(scratch.ReadFile("child.info"));
        info >> pid;
        return pid > 0 || WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0;
      },
      60000);
  HANDLE fake_process =
      pid > 0 ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid) : nullptr;
  TerminateProcess(child.hProcess, 9);
  WaitForSingleObject(child.hProcess, 30000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_GT(pid, 0) << "the child could not start the engine";
  ASSERT_NE(fake_process, nullptr);

  const DWORD ended = WaitForSingleObject(fake_process, 30000);
  if (ended != WAIT_OBJECT_0)
    TerminateProcess(fake_process, 9);
  CloseHandle(fake_process);
  EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0))
      << "the fake Windows Chromium outlived its host";
}

}  // namespace
