// The library's one window-class registrar: a class left behind by an earlier copy of the
// library is replaced, a class already registered with the same procedure is kept.
#include <gtest/gtest.h>

#include <windows.h>

#include "support/log_capture.h"
#include "ui/window_class.h"

using namespace dz;

namespace {

// The 42 is a fingerprint: DefWindowProcW answers 0 to WM_USER, so a window still running
// StaleProc can be told apart by sending it that message.
LRESULT CALLBACK CurrentProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return message == WM_USER ? 42 : DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK StaleProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Class names are looked up per module, so this instance must match the one used by RegisteredProc
// and CreateWindowExW. The structure only points at `name`, which must stay alive until
// registration is done.
WNDCLASSEXW ClassOf(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  return window_class;
}

WNDPROC RegisteredProc(const wchar_t* name) {
  WNDCLASSEXW found = {};
  found.cbSize = sizeof(found);
  // Null means that the name is not registered for this module.
  return GetClassInfoExW(GetModuleHandleW(nullptr), name, &found) ? found.lpfnWndProc : nullptr;
}

TEST(WindowClassTest, AStaleRegistrationOfTheNameIsReplaced) {
  const wchar_t kName[] = L"DzTestStaleClass";
  const WNDCLASSEXW stale = ClassOf(kName, &StaleProc);
  // Registered directly, past the registrar, to play the part of the earlier copy.
  ASSERT_NE(RegisterClassExW(&stale), 0);
  testlog::LogCapture log;

  const ATOM atom = ui::RegisterWindowClassOnce(ClassOf(kName, &CurrentProc));
  ASSERT_NE(atom, 0);
  // Checks the class table first; the window created below then proves that the new procedure is
  // really the one called.
  EXPECT_EQ(RegisteredProc(kName), &CurrentProc);
  EXPECT_TRUE(log.Contains("replaced a stale registration")) << log.All();
  // Windows of the class run the current procedure; later calls answer the same atom.
  HWND window = CreateWindowExW(0, kName, L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 42);
  DestroyWindow(window);
  // This second call finds the current procedure in place, so it must neither fail nor register
  // anew.
  EXPECT_EQ(ui::RegisterWindowClassOnce(ClassOf(kName, &CurrentProc)), atom);
}

TEST(WindowClassTest, ARegistrationWithTheSameProcedureIsKept) {
  // Registrations outlast a test, so each test uses a class name of its own and cannot meet
  // another's leftovers.
  const wchar_t kName[] = L"DzTestKeptClass";
  const WNDCLASSEXW current = ClassOf(kName, &CurrentProc);
  const ATOM registered = RegisterClassExW(&current);
  ASSERT_NE(registered, 0);
  testlog::LogCapture log;

  // The registrar must return the atom that RegisterClassExW gave out, and the log check makes
  // sure that it did not get there by replacing the class.
  EXPECT_EQ(ui::RegisterWindowClassOnce(current), registered);
  EXPECT_FALSE(log.Contains("replaced a stale registration")) << log.All();
}

TEST(WindowClassTest, AClassWithoutANameIsRefused) {
  testlog::LogCapture log;
  // A null name must give atom 0 along with a logged reason, so the caller can tell the failure
  // from a real atom, which is never 0.
  EXPECT_EQ(ui::RegisterWindowClassOnce(ClassOf(nullptr, &CurrentProc)), 0);
  EXPECT_TRUE(log.Contains("the class has no name")) << log.All();
}

}  // namespace
