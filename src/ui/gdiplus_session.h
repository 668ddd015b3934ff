// One GDI+ start-up, shut down with the object or on request.
#pragma once

#include <windows.h>

namespace dz {

namespace ui {

class GdiplusSession {
 public:
  // Starts GDI+ (version 1, with its background thread).
  GdiplusSession();
  ~GdiplusSession();
  GdiplusSession(const GdiplusSession&) = delete;
  GdiplusSession& operator=(const GdiplusSession&) = delete;

  // Starts again after Shutdown; true when started (now or before). Failures are logged.
  bool Start();
  // Ends this start-up; GDI+ objects made meanwhile must be gone by then.
  void Shutdown();
  bool active() const { return token_ != 0; }

 private:
  ULONG_PTR token_ = 0;
};

}  // namespace ui

}  // namespace dz
