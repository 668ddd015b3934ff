/*
 * Pairs one GdiplusStartup with one GdiplusShutdown; a non-zero token marks the start-up as still
 * open, which makes repeated calls of Start or Shutdown harmless.
 */
#include "ui/gdiplus_session.h"

#include <objidl.h>

#include <gdiplus.h>

#include <fmt/format.h>

#include "log/logger.h"

namespace dz {

namespace ui {

GdiplusSession::GdiplusSession() {
  Start();
}

GdiplusSession::~GdiplusSession() {
  Shutdown();
}

bool GdiplusSession::Start() {
  // A second start-up would overwrite the token needed to end the first.
  if (token_)
    return true;
  Gdiplus::GdiplusStartupInput input;  // version 1, no callback, background thread kept
  ULONG_PTR token = 0;
  Gdiplus::Status status = Gdiplus::GdiplusStartup(&token, &input, nullptr);
  if (status != Gdiplus::Ok || !token) {
    riveve::log::Logger::get("")->error(
        fmt::format("GdiplusSession: GdiplusStartup failed, status {}", static_cast<int>(status)));
    return false;
  }
  token_ = token;
  return true;
}

void GdiplusSession::Shutdown() {
  if (!token_)
    return;
  Gdiplus::GdiplusShutdown(token_);
  token_ = 0;
}

}  // namespace ui

}  // namespace dz
