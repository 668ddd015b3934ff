// Windows, message pumping and screen captures for the tests of the library's own windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace uitest {

// Dispatches this thread's messages until none is left (at most `max_ms`, default 2 s).
void PumpMessages(DWORD max_ms = 2000);

// A visible top-level window with a client area of the given size, destroyed with the object.
// A borderless pop-up that is never activated: under Wine without a window manager, hiding or
// destroying an activated or framed window waits for the manager for two seconds.
class TopWindow {
 public:
  TopWindow(int client_width, int client_height);
  ~TopWindow();
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  RECT client() const;
  void SetClientSize(int width, int height);
  // Forgets the window (it has been destroyed by other means).
  void Forget() { hwnd_ = nullptr; }

 private:
  HWND hwnd_ = nullptr;
};

// Pixels of a window's client area, 0xRRGGBB.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Repaints `hwnd` with its children and copies its client area from its device context.
Capture CaptureClient(HWND hwnd);

// Bounding box of the pixels inside `area` that differ from `background`, skipping `excluded`
// (may be empty). Empty when there are none.
RECT BoundingBoxOfOthers(const Capture& capture,
                         uint32_t background,
                         const RECT& area,
                         const RECT& excluded);
// Number of pixels outside both `allowed1` and `allowed2` that differ from `background`.
int CountOthersOutside(const Capture& capture,
                       uint32_t background,
                       const RECT& allowed1,
                       const RECT& allowed2);

// Writes the capture as a PNG file through GDI+. False on failure.
bool SavePng(const Capture& capture, const std::wstring& path);

// The rectangle of child `child` in the client coordinates of its parent.
RECT ChildRect(HWND child);

std::string ToString(const RECT& rect);

}  // namespace uitest
