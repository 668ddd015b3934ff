// The crash page in a module that lacks its picture (and, in one build, the button face too).
// Built twice: with only the button face (DZ_TEST_HAS_BUTTON_FACE) and with no resources at all.
#include "ui/crash_ui.h"

#include <gtest/gtest.h>

#include <memory>

#include "crash_page_checks.h"
#include "ui/gdiplus_session.h"
#include "ui/module_handle.h"
#include "ui/resource.h"
#include "ui_test_support.h"

using namespace dz;

namespace {

using uitest::kCrashWindowStyle;
using uitest::kReloadButtonId;

// A COLORREF keeps red in its lowest byte, while captured pixels keep it in the highest of three.
// RGB(1, 2, 3) is 0x030201 as a COLORREF and becomes 0x010203 here.
uint32_t ToRgb(COLORREF color) {
  return (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
}

TEST(CrashUiMissingResourcesTest, ThePictureResourceIsMissing) {
  // Declared before the picture so that GDI+ is running when the load is tried and is shut down
  // only after the picture has been destroyed.
  ui::GdiplusSession gdiplus;
  CGdiPlusBitmapResource picture;
  EXPECT_FALSE(picture.Load(IDR_CRASH_PICTURE, L"PNG", ui::CurrentModule()));
  EXPECT_FALSE(picture.IsLoaded());
}

TEST(CrashUiMissingResourcesTest, WindowIsShownWithItsButtonOnTheClassBackground) {
  // Without the picture the page must still appear, filled with the system window colour in place
  // of the page's own background.
  uitest::TopWindow parent(400, 300);
  auto crash = std::make_shared<CCrashUI>(nullptr);
  RECT rect = parent.client();
  ASSERT_TRUE(crash->Create(parent.hwnd(), rect, L"Woops", kCrashWindowStyle));
  uitest::PumpMessages();
  ASSERT_TRUE(::IsWindowVisible(crash->hwnd()));
  HWND button = ::GetDlgItem(crash->hwnd(), kReloadButtonId);
  ASSERT_TRUE(button);
  EXPECT_TRUE(::IsWindowVisible(button));
  const uitest::CrashLayout want = uitest::ExpectedLayout(400, 300);
  EXPECT_EQ(uitest::ToString(want.button), uitest::ToString(uitest::ChildRect(button)));

  uitest::Capture capture = uitest::CaptureClient(crash->hwnd());
  const uint32_t window_colour = ToRgb(::GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(window_colour, capture.at(0, 0));
  EXPECT_EQ(window_colour, capture.at(399, 299));
  // This point lies inside the picture's place, {120, 90, 280, 210} at this size, and above the
  // button, which starts at 200.
  EXPECT_EQ(window_colour, capture.at(200, 100)) << "no picture in the middle";
  // Only the button may differ from the background. The empty rectangle fills the second
  // exclusion, as there is no picture to leave out.
  EXPECT_EQ(0, uitest::CountOthersOutside(capture, window_colour, want.button, RECT{}));
#ifdef DZ_TEST_HAS_BUTTON_FACE
  EXPECT_EQ(uitest::kButtonBlue, capture.at(want.button.left + 1, want.button.top + 8));
#else
  // A plain push button instead of the face.
  const RECT box = uitest::BoundingBoxOfOthers(capture, window_colour, want.button, RECT{});
  EXPECT_FALSE(::IsRectEmpty(&box)) << "the faceless button paints something";
#endif

  // The button must work whether or not its face could be loaded, since it is the page's only
  // control.
  int runs = 0;
  crash->SetReloadCallback([&runs] { ++runs; });
  ::SendMessageW(button, BM_CLICK, 0, 0);
  uitest::PumpMessages();
  EXPECT_EQ(1, runs);
}

}  // namespace
