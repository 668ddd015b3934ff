// A host that starts the engine and then dies without stopping it. Arguments: the Windows path
// of a file to write "<chromium pid> <pipe directory>" into once the engine runs; "wait" to
// wait then to be killed instead of ending itself.
#include <windows.h>

#include <string>

#include "include/cef_app.h"
#include "include/internal/cef_string.h"
#include "src/chromium/engine_context.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2)
    return 2;
  CefSettings settings;
  settings.chromium_start_timeout_ms = 60000;  // a loaded machine may take its time
  if (!CefInitialize(CefMainArgs(GetModuleHandleW(nullptr)), settings, nullptr, nullptr))
    return 1;
  const dzengine::ChromiumInfo info = dzengine::GetChromiumInfo();
  const std::string line =
      std::to_string(info.pid) + " " + cef_string_util::WideToUtf8(info.directory) + "\n";
  HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 3;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  if (argc > 2 && std::wstring(argv[2]) == L"wait")
    Sleep(120000);
  // Gone without CefShutdown, as a crashing host would be.
  TerminateProcess(GetCurrentProcess(), 7);
  return 7;
}
