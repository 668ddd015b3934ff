#include "crash_page_checks.h"

#include <algorithm>
#include <sstream>

#include "ui_test_support.h"

namespace uitest {

CrashLayout ExpectedLayout(int client_width, int client_height) {
  CrashLayout layout;
  const int picture_left = client_width / 2 - kPictureWidth / 2;
  const int picture_top = client_height / 2 - kPictureHeight / 2;
  layout.picture = {picture_left, picture_top, picture_left + kPictureWidth,
                    picture_top + kPictureHeight};
  const int button_left = (client_width - 64) / 2;
  const int button_top = client_height / 2 + 50;
  layout.button = {button_left, button_top, button_left + 64, button_top + 16};
  return layout;
}

std::string CheckCrashPage(HWND crash_window) {
  std::ostringstream problems;
  HWND button = ::GetDlgItem(crash_window, kReloadButtonId);
  if (!button)
    return "no reload button";
  if (!::IsWindowVisible(crash_window) || !::IsWindowVisible(button))
    return "crash window or button not visible";

  Capture capture = CaptureClient(crash_window);
  if (capture.pixels.empty())
    return "empty client area";
  const CrashLayout want = ExpectedLayout(capture.width, capture.height);
  const RECT client = {0, 0, capture.width, capture.height};

  if (ToString(ChildRect(button)) != ToString(want.button))
    problems << "button at " << ToString(ChildRect(button)) << ", want " << ToString(want.button)
             << "; ";

  const POINT corners[] = {{0, 0},
                           {capture.width - 1, 0},
                           {0, capture.height - 1},
                           {capture.width - 1, capture.height - 1}};
  for (const POINT& corner : corners) {
    if (::PtInRect(&want.picture, corner) || ::PtInRect(&want.button, corner))
      continue;  // a window smaller than the picture
    if (capture.at(corner.x, corner.y) != kPageBackground)
      problems << "corner (" << corner.x << "," << corner.y << ") is " << std::hex
               << capture.at(corner.x, corner.y) << std::dec << "; ";
  }

  RECT visible_picture;
  ::IntersectRect(&visible_picture, &want.picture, &client);
  const RECT picture_box = BoundingBoxOfOthers(capture, kPageBackground, client, want.button);
  if (ToString(picture_box) != ToString(visible_picture))
    problems << "picture pixels span " << ToString(picture_box) << ", want "
             << ToString(visible_picture) << "; ";
  const RECT button_box = BoundingBoxOfOthers(capture, kPageBackground, want.button, RECT{});
  RECT visible_button;
  ::IntersectRect(&visible_button, &want.button, &client);
  if (ToString(button_box) != ToString(visible_button))
    problems << "button pixels span " << ToString(button_box) << ", want "
             << ToString(visible_button) << "; ";
  const int strays = CountOthersOutside(capture, kPageBackground, want.picture, want.button);
  if (strays != 0)
    problems << strays << " painted pixels outside picture and button; ";

  if (::PtInRect(&client, POINT{want.picture.left, want.picture.top}) &&
      capture.at(want.picture.left, want.picture.top) != kPictureBorder)
    problems << "picture's top-left pixel is " << std::hex
             << capture.at(want.picture.left, want.picture.top) << std::dec << "; ";
  // The picture ends above the button: the middle of its bottom edge is its frame, uncovered.
  const POINT bottom = {capture.width / 2, want.picture.bottom - 1};
  if (want.picture.bottom > want.button.top)
    problems << "the picture reaches under the button; ";
  else if (::PtInRect(&client, bottom) && capture.at(bottom.x, bottom.y) != kPictureBorder)
    problems << "the picture's bottom edge is " << std::hex << capture.at(bottom.x, bottom.y)
             << std::dec << " at its middle; ";
  const POINT face = {want.button.left + 1, want.button.top + 8};
  if (::PtInRect(&client, face) && capture.at(face.x, face.y) != kButtonBlue)
    problems << "button face pixel is " << std::hex << capture.at(face.x, face.y) << std::dec
             << "; ";
  return problems.str();
}

}  // namespace uitest
