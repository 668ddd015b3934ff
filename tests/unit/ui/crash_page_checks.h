// Expected layout of the crash page and a check of a painted crash window against it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace uitest {

constexpr uint32_t kPageBackground = 0xE7EFF4;
constexpr uint32_t kPictureBorder = 0xB4C4D0;  // frame of assets/crash_picture.png
constexpr uint32_t kButtonBlue = 0x2D7BD8;     // face of assets/reload_button.bmp
constexpr UINT kReloadButtonId = 0x1000;
// The style the browser instance gives the crash window.
constexpr DWORD kCrashWindowStyle = WS_CHILD | WS_VISIBLE;

struct CrashLayout {
  RECT picture;
  RECT button;
};

// The crash picture of assets/ (scripts/make_crash_assets.py).
constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 90;

// Picture centred; button 64 x 16 centred horizontally, its top 50 px below the middle, so the
// picture ends above it.
CrashLayout ExpectedLayout(int client_width, int client_height);

// Empty when the crash window shows the page as laid out above, else what is wrong.
std::string CheckCrashPage(HWND crash_window);

}  // namespace uitest
