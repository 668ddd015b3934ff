// The popups' windows, driven as the view drives them: its key and focus messages handed on,
// mouse messages sent to the popup. On the test's own thread, without Chromium.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "src/features/popups/date_picker_window.h"
#include "src/features/popups/select_list_window.h"

namespace {

using namespace dzengine::popups;

constexpr int kNoAnswer = -100;
// The view stands away from the screen's origin, where other test programs sharing the display
// put their windows (a press handed on goes to the window under it).
constexpr int kViewX = 700;
constexpr int kViewY = 500;

POINT At(int x, int y) {
  return POINT{kViewX + x, kViewY + y};
}

// The select, on the screen.
RECT Anchor() {
  return RECT{kViewX + 20, kViewY + 20, kViewX + 180, kViewY + 39};
}

class PopupWindowsTest : public testing::Test {
 protected:
  // One view for every test: Wine takes a while to show and remove a window of its own.
  static void SetUpTestSuite() {
    // A window that is hit where it stands, as the browser's is (a static control is not).
    WNDCLASSW view_class = {};
    view_class.lpfnWndProc = DefWindowProcW;
    view_class.hInstance = GetModuleHandleW(nullptr);
    view_class.lpszClassName = L"PopupsTestView";
    RegisterClassW(&view_class);
    view_ =
        CreateWindowExW(WS_EX_TOPMOST, L"PopupsTestView", L"view", WS_POPUP | WS_VISIBLE, kViewX,
                        kViewY, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(view_);
  }
  static void TearDownTestSuite() { DestroyWindow(view_); }
  void TearDown() override {
    list_.reset();
    picker_.reset();
    MSG message;
    // Presses the lists handed on to the view are not the next test's.
    while (PeekMessageW(&message, view_, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
  }

  static std::vector<ListItem> Items(int count) {
    std::vector<ListItem> items;
    for (int i = 0; i < count; ++i) {
      ListItem item;
      item.label = L"Option " + std::to_wstring(i);
      item.option_index = i;
      item.disabled = i == 2;
      items.push_back(item);
    }
    return items;
  }

  void OpenList(int count, int selected) {
    list_ = SelectListWindow::Open(view_, Anchor(), Items(count), selected, ListFont(), 1.0,
                                   [this](int option) {
                                     ++answers_;
                                     chosen_ = option;
                                   });
    ASSERT_TRUE(list_);
  }

  void Key(UINT vk) {
    list_ ? list_->OnViewMessage(WM_KEYDOWN, vk, 1) : picker_->OnViewMessage(WM_KEYDOWN, vk, 1);
  }

  // A mouse message at a screen point, as the capture brings it to the list.
  void Mouse(UINT message, POINT screen) {
    POINT client = screen;
    ScreenToClient(list_->window(), &client);
    SendMessageW(list_->window(), message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON,
                 MAKELPARAM(client.x, client.y));
  }

  static POINT Centre(const RECT& rect) {
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  }

  static HWND view_;
  std::unique_ptr<SelectListWindow> list_;
  std::unique_ptr<DatePickerWindow> picker_;
  int answers_ = 0;
  int chosen_ = kNoAnswer;
  std::string value_ = "unset";
};

HWND PopupWindowsTest::view_ = nullptr;

TEST_F(PopupWindowsTest, ListStandsUnderTheSelectWithTheMouseCaptured) {
  OpenList(5, 1);
  RECT frame = {};
  GetWindowRect(list_->window(), &frame);
  EXPECT_EQ(frame.left, kViewX + 20);
  EXPECT_EQ(frame.top, kViewY + 39);
  EXPECT_GE(frame.right - frame.left, 160);
  EXPECT_TRUE(IsWindowVisible(list_->window()));
  EXPECT_EQ(GetCapture(), list_->window());
  EXPECT_EQ(GetWindow(list_->window(), GW_OWNER), view_);
  // It takes neither the activation nor the focus.
  EXPECT_NE(GetActiveWindow(), list_->window());
  EXPECT_EQ(list_->model().HighlightedOption(), 1);
}

TEST_F(PopupWindowsTest, KeysMoveTheHighlightAndEnterChooses) {
  OpenList(5, 0);
  Key(VK_DOWN);
  Key(VK_DOWN);  // past the disabled option 2
  EXPECT_EQ(list_->model().HighlightedOption(), 3);
  EXPECT_EQ(answers_, 0);
  // Keys going up are the list's too: none reaches the page.
  EXPECT_TRUE(list_->OnViewMessage(WM_KEYUP, VK_DOWN, 0));
  EXPECT_TRUE(list_->OnViewMessage(WM_CHAR, L'x', 0));
  Key(VK_RETURN);
  EXPECT_EQ(answers_, 1);
  EXPECT_EQ(chosen_, 3);
  EXPECT_TRUE(list_->finished());
  EXPECT_FALSE(IsWindowVisible(list_->window()));
  EXPECT_NE(GetCapture(), list_->window());
  // Once done, the view's messages are the page's again.
  EXPECT_FALSE(list_->OnViewMessage(WM_KEYDOWN, VK_DOWN, 1));
  EXPECT_EQ(answers_, 1);
}

TEST_F(PopupWindowsTest, EveryWayOfClosingAnswersOnce) {
  const struct {
    UINT message;
    WPARAM wparam;
    int chosen;
  } kCases[] = {
      {WM_KEYDOWN, VK_ESCAPE, -1}, {WM_KEYDOWN, VK_TAB, 4}, {WM_KEYDOWN, VK_F4, 4},
      {WM_KILLFOCUS, 0, -1},       {WM_SIZE, 0, -1},        {WM_WINDOWPOSCHANGED, 0, -1},
      {WM_CANCELMODE, 0, -1},
  };
  for (const auto& entry : kCases) {
    answers_ = 0;
    chosen_ = kNoAnswer;
    OpenList(5, 4);
    WINDOWPOS position = {};
    list_->OnViewMessage(
        entry.message, entry.wparam,
        entry.message == WM_WINDOWPOSCHANGED ? reinterpret_cast<LPARAM>(&position) : 0);
    EXPECT_EQ(answers_, 1) << entry.message;
    EXPECT_EQ(chosen_, entry.chosen) << entry.message;
    list_->OnViewMessage(WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_EQ(answers_, 1) << entry.message;
  }
  // Someone else taking the mouse closes it too; a dismissed list answers nothing.
  answers_ = 0;
  OpenList(5, 0);
  SetCapture(view_);
  EXPECT_EQ(answers_, 1);
  EXPECT_EQ(chosen_, -1);
  ReleaseCapture();
  answers_ = 0;
  OpenList(5, 0);
  list_->Dismiss();
  list_->OnViewMessage(WM_KEYDOWN, VK_RETURN, 1);
  EXPECT_EQ(answers_, 0);
  EXPECT_FALSE(IsWindowVisible(list_->window()));
}

TEST_F(PopupWindowsTest, MouseHotTracksAndAReleaseOnARowChooses) {
  OpenList(5, 0);
  Mouse(WM_MOUSEMOVE, Centre(list_->RowRect(3)));
  EXPECT_EQ(list_->model().HighlightedOption(), 3);
  Mouse(WM_MOUSEMOVE, Centre(list_->RowRect(2)));  // disabled: the highlight stays
  EXPECT_EQ(list_->model().HighlightedOption(), 3);
  Mouse(WM_LBUTTONDOWN, Centre(list_->RowRect(2)));
  Mouse(WM_LBUTTONUP, Centre(list_->RowRect(2)));
  EXPECT_EQ(answers_, 0);
  Mouse(WM_LBUTTONDOWN, Centre(list_->RowRect(4)));
  Mouse(WM_LBUTTONUP, Centre(list_->RowRect(4)));
  EXPECT_EQ(answers_, 1);
  EXPECT_EQ(chosen_, 4);
}

TEST_F(PopupWindowsTest, APressOutsideClosesAndGoesOnToTheViewUnlessOnTheSelect) {
  // On the select itself: closed, nothing for the view.
  OpenList(5, 0);
  Mouse(WM_LBUTTONDOWN, At(100, 30));
  EXPECT_EQ(answers_, 1);
  EXPECT_EQ(chosen_, -1);
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, view_, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
  // Elsewhere in the view: closed, and the press is the view's.
  answers_ = 0;
  OpenList(5, 0);
  Mouse(WM_LBUTTONDOWN, At(300, 250));
  EXPECT_EQ(answers_, 1);
  EXPECT_EQ(chosen_, -1);
  ASSERT_TRUE(PeekMessageW(&message, view_, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(LOWORD(message.lParam), 300);
  EXPECT_EQ(HIWORD(message.lParam), 250);
}

TEST_F(PopupWindowsTest, WheelAndScrollBarScrollALongList) {
  OpenList(1000, 0);
  EXPECT_EQ(list_->model().visible_rows(), 20);
  EXPECT_EQ(list_->model().top(), 0);
  list_->OnViewMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  const int after_wheel = list_->model().top();
  EXPECT_GT(after_wheel, 0);
  SendMessageW(list_->window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(WHEEL_DELTA)), 0);
  EXPECT_EQ(list_->model().top(), 0);
  // A press on the scroll bar's track below the thumb pages down; dragging the thumb to the
  // bottom shows the end.
  RECT frame = {};
  GetWindowRect(list_->window(), &frame);
  const POINT track = {frame.right - 4, frame.bottom - 10};
  Mouse(WM_LBUTTONDOWN, track);
  Mouse(WM_LBUTTONUP, track);
  EXPECT_EQ(list_->model().top(), 20);
  EXPECT_EQ(answers_, 0);
  Key(VK_END);
  EXPECT_EQ(list_->model().top(), 980);
  EXPECT_EQ(list_->model().HighlightedOption(), 999);
}

TEST_F(PopupWindowsTest, AHundredThousandOptionsAndVeryLongLabels) {
  const DWORD start = GetTickCount();
  OpenList(100000, 99999);
  EXPECT_LT(GetTickCount() - start, 5000u);
  EXPECT_EQ(list_->model().top(), 100000 - list_->model().visible_rows());
  list_.reset();
  std::vector<ListItem> items = Items(3);
  items[1].label = std::wstring(kMaxLabelChars, L'W');
  list_ = SelectListWindow::Open(view_, Anchor(), items, 0, ListFont(), 1.0, [](int) {});
  ASSERT_TRUE(list_);
  RECT frame = {};
  GetWindowRect(list_->window(), &frame);
  EXPECT_LE(frame.right - frame.left, GetSystemMetrics(SM_CXSCREEN));
}

TEST_F(PopupWindowsTest, DatePickerChoosesWithTheViewsKeys) {
  PopupReport report;
  report.kind = PopupKind::kDate;
  report.value = "2024-02-27";
  const auto open = [&](PopupKind kind, const std::string& value) {
    report.kind = kind;
    report.value = value;
    value_ = "unset";
    picker_ = DatePickerWindow::Open(view_, Anchor(), report,
                                     [this](const std::string& chosen) { value_ = chosen; });
    ASSERT_TRUE(picker_);
  };
  open(PopupKind::kDate, "2024-02-27");
  EXPECT_TRUE(IsWindowVisible(picker_->window()));
  EXPECT_TRUE(picker_->calendar());
  EXPECT_FALSE(picker_->clock());
  RECT frame = {};
  GetWindowRect(picker_->window(), &frame);
  EXPECT_EQ(frame.top, kViewY + 39);
  Key(VK_RIGHT);
  Key(VK_DOWN);
  Key(VK_RETURN);
  EXPECT_EQ(value_, "2024-03-06");  // 2024 is a leap year
  EXPECT_TRUE(picker_->finished());

  open(PopupKind::kWeek, "2024-W09");
  Key(VK_NEXT);  // a month on: 26 March 2024, a Tuesday of week 13
  Key(VK_RETURN);
  EXPECT_EQ(value_, "2024-W13");

  open(PopupKind::kMonth, "2023-11");
  Key(VK_LEFT);  // 31 October
  Key(VK_RETURN);
  EXPECT_EQ(value_, "2023-10");

  open(PopupKind::kTime, "13:45");
  EXPECT_FALSE(picker_->calendar());
  EXPECT_TRUE(picker_->clock());
  Key(VK_RETURN);
  EXPECT_EQ(value_, "13:45");

  open(PopupKind::kDateTimeLocal, "2024-12-31T23:59");
  Key(VK_RIGHT);  // 1 January 2025, at the same time
  Key(VK_RETURN);
  EXPECT_EQ(value_, "2025-01-01T23:59");

  open(PopupKind::kDate, "");
  Key(VK_ESCAPE);
  EXPECT_EQ(value_, "");
  // A press in the page closes the picker and is the page's.
  open(PopupKind::kDate, "2024-02-27");
  EXPECT_FALSE(picker_->OnViewMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 250)));
  EXPECT_EQ(value_, "");
}

TEST_F(PopupWindowsTest, DatePickerKeepsToTheInputsRange) {
  PopupReport report;
  report.kind = PopupKind::kDate;
  report.value = "2024-02-27";
  report.max = "2024-02-28";
  picker_ = DatePickerWindow::Open(view_, Anchor(), report,
                                   [this](const std::string& chosen) { value_ = chosen; });
  ASSERT_TRUE(picker_);
  Key(VK_DOWN);  // a week on is past the maximum: the calendar stays within it
  Key(VK_RETURN);
  EXPECT_TRUE(value_ == "2024-02-27" || value_ == "2024-02-28") << value_;
}

}  // namespace
