/* The sample host: a main window, the library started from config.ini beside the program, and
 * an event log on standard output. --headless runs without waiting for the user. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "DoZurEzu.h"

static void log_line(const char* text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  printf("%02d:%02d:%02d.%03d %s\n", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, text);
  fflush(stdout);
}

static LRESULT CALLBACK main_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

static HWND create_main_window(void) {
  WNDCLASSW wc;
  memset(&wc, 0, sizeof(wc));
  wc.lpfnWndProc = main_wnd_proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.hCursor = LoadCursor(NULL, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.lpszClassName = L"DoZurEzuSampleHost";
  RegisterClassW(&wc);
  return CreateWindowExW(0, wc.lpszClassName, L"DoZurEzu sample host", WS_OVERLAPPEDWINDOW, 40, 40,
                         1024, 768, NULL, NULL, wc.hInstance, NULL);
}

int main(int argc, char** argv) {
  int headless = argc > 1 && strcmp(argv[1], "--headless") == 0;
  BrowserInitInfo info;
  HWND main_window;
  MSG msg;
  bool started;

  memset(&info, 0, sizeof(info));
  info.size = sizeof(info);
  main_window = create_main_window();
  ShowWindow(main_window, SW_SHOW);

  log_line("starting the browser engine");
  started = Browser_Initialize2(FALSE, &info);
  log_line(started ? "engine started" : "engine failed to start (see log\\dozurezu\\DoZurEzu.log)");

  if (started && !headless) {
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  } else {
    DWORD until = GetTickCount() + 500;
    while (GetTickCount() < until) {
      while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(10);
    }
  }

  log_line("shutting down");
  Browser_Shutdown();
  log_line("done");
  return started ? 0 : 1;
}
