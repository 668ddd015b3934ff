// The crash page window on real windows: layout and painting, the reload button, life span.
#include "ui/crash_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crash_page_checks.h"
#include "ui_test_support.h"

using namespace dz;

namespace {

using uitest::CheckCrashPage;
using uitest::kCrashWindowStyle;
using uitest::kReloadButtonId;
using uitest::PumpMessages;
using uitest::TopWindow;

// Creates a crash window over the whole client area of `parent` the way the browser instance
// does: raised without activation, then shown.
std::shared_ptr<CCrashUI> CoverWithCrashPage(HWND parent, CefRefPtr<CefBrowser> browser = nullptr) {
  // Held by shared_ptr so that a reload action can drop the object while its own click is still
  // being handled.
  auto crash = std::make_shared<CCrashUI>(browser);
  RECT rect;
  ::GetClientRect(parent, &rect);
  // Returns null when no window could be created, so callers assert on the result before using it.
  if (!crash->Create(parent, rect, L"Woops", kCrashWindowStyle))
    return nullptr;
  ::SetWindowPos(crash->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  crash->ShowWindow(SW_SHOW);
  // Lets pending paint messages be handled, since the tests go on to read pixels from the window.
  PumpMessages();
  return crash;
}

// Finds the button by its control id among the window's children, so it gives null once the window
// or the button is gone.
HWND ReloadButton(const CCrashUI& crash) {
  return ::GetDlgItem(crash.hwnd(), kReloadButtonId);
}

// --- Layout and painting -----------------------------------------------------------------------

struct SizeCase {
  int width, height;  // at creation
  int resized_width, resized_height;
};

class CrashPageLayoutTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CrashPageLayoutTest, CentresPictureAndButtonBeforeAndAfterResize) {
  const SizeCase& size = GetParam();
  TopWindow parent(size.width, size.height);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  EXPECT_EQ("", CheckCrashPage(crash->hwnd()));

  // The parent grows first, otherwise it would clip the larger crash window and hide part of the
  // page.
  parent.SetClientSize(size.resized_width, size.resized_height);
  ::MoveWindow(crash->hwnd(), 0, 0, size.resized_width, size.resized_height, TRUE);
  PumpMessages();
  RECT client;
  ::GetClientRect(crash->hwnd(), &client);
  // Confirms that the resize took effect. The page check lays out by the captured size, so it
  // would also pass on a window that had kept its old size.
  ASSERT_EQ(size.resized_width, client.right);
  ASSERT_EQ(size.resized_height, client.bottom);
  EXPECT_EQ("", CheckCrashPage(crash->hwnd()));
}

// At 301 x 251 the halves round down: the picture starts at 150 - 80 = 70 and the button at 237 /
// 2 = 118. At 200 x 190 the button ends at 161, still inside the client, while at 120 x 90 it
// falls below the bottom edge.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         CrashPageLayoutTest,
                         ::testing::Values(SizeCase{400, 300, 640, 480},   // grow
                                           SizeCase{640, 480, 301, 251},   // shrink to odd sizes
                                           SizeCase{333, 277, 200, 190},   // picture fits just
                                           SizeCase{500, 400, 120, 90}));  // smaller than picture

TEST(CrashUiTest, WindowHasTheClassStyleAndChildrenTheHostExpects) {
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  wchar_t text[64] = {};
  ::GetClassNameW(crash->hwnd(), text, 64);
  EXPECT_STREQ(L"CrashUI", text);
  EXPECT_EQ(static_cast<DWORD>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS),
            static_cast<DWORD>(::GetClassLongPtrW(crash->hwnd(), GCL_STYLE)));
  ::GetWindowTextW(crash->hwnd(), text, 64);
  EXPECT_STREQ(L"Woops", text);
  // The mask includes WS_POPUP and WS_CLIPCHILDREN, so equality also shows that creation added
  // neither of them to the requested style.
  EXPECT_EQ(kCrashWindowStyle, static_cast<DWORD>(::GetWindowLongPtrW(crash->hwnd(), GWL_STYLE)) &
                                   (WS_CHILD | WS_VISIBLE | WS_POPUP | WS_CLIPCHILDREN));
  EXPECT_EQ(parent.hwnd(), ::GetParent(crash->hwnd()));

  HWND button = ReloadButton(*crash);
  ASSERT_TRUE(button);
  ::GetClassNameW(button, text, 64);
  EXPECT_STREQ(L"WTL_BitmapButton", text);
  ::GetWindowTextW(button, text, 64);
  EXPECT_STREQ(L"reload", text);
}

TEST(CrashUiTest, NoStyleGivesAVisibleClippingChild) {
  TopWindow parent(400, 300);
  CCrashUI crash(nullptr);
  RECT rect = parent.client();
  // A style of 0 selects the default style instead of creating a window with no style bits.
  ASSERT_TRUE(crash.Create(parent.hwnd(), rect, L"Woops", 0));
  // Masked with the default itself: each of its bits must be set, while extra bits added by the
  // system are ignored.
  EXPECT_EQ(
      CCrashUI::kDefaultStyle,
      static_cast<DWORD>(::GetWindowLongPtrW(crash.hwnd(), GWL_STYLE)) & CCrashUI::kDefaultStyle);
  EXPECT_EQ("", CheckCrashPage(crash.hwnd()));
}

TEST(CrashUiTest, SavesAScreenshotOfTheCrashPage) {
  TopWindow parent(480, 320);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  uitest::Capture capture = uitest::CaptureClient(crash->hwnd());
  wchar_t directory[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, directory);
  // Saved under a fixed name in the process's current directory, so its place depends on where the
  // tests are started. The path is printed for that reason.
  std::wstring path = std::wstring(directory) + L"\\crash_page_screenshot.png";
  ASSERT_TRUE(uitest::SavePng(capture, path));
  std::printf("screenshot: %ls\n", path.c_str());
}

// --- The reload button -------------------------------------------------------------------------

enum class Click { kButtonMessage, kCommandMessage };

// BM_CLICK goes through the button, which then notifies its parent, while the WM_COMMAND way hands
// the crash window that notification directly. Together they tell a fault in the button from one
// in the command handling.
void ClickReload(const CCrashUI& crash, Click how) {
  HWND button = ReloadButton(crash);
  if (how == Click::kButtonMessage)
    ::SendMessageW(button, BM_CLICK, 0, 0);
  else
    ::SendMessageW(crash.hwnd(), WM_COMMAND, MAKEWPARAM(kReloadButtonId, BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));
  PumpMessages();
}

class CrashUiClickTest : public ::testing::TestWithParam<Click> {};

TEST_P(CrashUiClickTest, EveryClickRunsTheReloadActionOnce) {
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  int runs = 0;
  crash->SetReloadCallback([&runs] { ++runs; });
  // The count is compared after each click, so an action that ran twice or was skipped is caught
  // at the click where it happened.
  for (int click = 1; click <= 3; ++click) {
    ClickReload(*crash, GetParam());
    EXPECT_EQ(click, runs);
  }
  EXPECT_TRUE(crash->IsWindow());
}

INSTANTIATE_TEST_SUITE_P(Ways,
                         CrashUiClickTest,
                         ::testing::Values(Click::kButtonMessage, Click::kCommandMessage));

TEST(CrashUiTest, OtherCommandsDoNotReload) {
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  int runs = 0;
  crash->SetReloadCallback([&runs] { ++runs; });
  // WPARAM holds the control id in its low word and the notification code in its high word. Each
  // command differs from a real click in only one of them: the first has the id 0x1001, the other
  // two have the right id with another code.
  const WPARAM commands[] = {MAKEWPARAM(kReloadButtonId + 1, BN_CLICKED),
                             MAKEWPARAM(kReloadButtonId, BN_SETFOCUS),
                             MAKEWPARAM(kReloadButtonId, BN_DOUBLECLICKED)};
  for (WPARAM command : commands)
    ::SendMessageW(crash->hwnd(), WM_COMMAND, command, 0);
  EXPECT_EQ(0, runs);
}

TEST(CrashUiTest, ClickWithoutActionDoesNothingButClipTheParent) {
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  // The parent must start without the style, otherwise finding it after the click would prove
  // nothing.
  ASSERT_FALSE(::GetWindowLongPtrW(parent.hwnd(), GWL_STYLE) & WS_CLIPCHILDREN);
  ClickReload(*crash, Click::kButtonMessage);
  EXPECT_TRUE(crash->IsWindow());
  // The click changes the parent's style even though no action is set, so this effect does not
  // depend on the callback.
  EXPECT_TRUE(::GetWindowLongPtrW(parent.hwnd(), GWL_STYLE) & WS_CLIPCHILDREN);
  EXPECT_EQ("", CheckCrashPage(crash->hwnd()));
}

TEST(CrashUiTest, ReplacingTheActionRunsOnlyTheNewOne) {
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  int first = 0;
  int second = 0;
  crash->SetReloadCallback([&first] { ++first; });
  crash->SetReloadCallback([&second] { ++second; });
  ClickReload(*crash, Click::kButtonMessage);
  EXPECT_EQ(0, first);
  EXPECT_EQ(1, second);
  // Passing null removes the action. The next click must then run nothing, so the second counter
  // stays at 1.
  crash->SetReloadCallback(nullptr);
  ClickReload(*crash, Click::kButtonMessage);
  EXPECT_EQ(1, second);
}

// What the reload action does to the window that runs it.
enum class Teardown { kDestroyWindowAndRelease, kReleaseOnly, kDestroyParent, kThrow };

class CrashUiTeardownTest : public ::testing::TestWithParam<Teardown> {};

TEST_P(CrashUiTeardownTest, ReloadActionMayEndTheWindowThatRunsIt) {
  auto parent = std::make_unique<TopWindow>(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent->hwnd());
  ASSERT_TRUE(crash);
  // Both handles are copied now because the action may end the objects they would otherwise be
  // read from.
  const HWND crash_hwnd = crash->hwnd();
  const HWND parent_hwnd = parent->hwnd();
  int runs = 0;
  const Teardown teardown = GetParam();
  // The lambda captures `crash` by reference and may reset the test's own pointer to the object
  // that stores this very action. The click handler therefore has to cope with the object or its
  // window ending in the middle of the call.
  crash->SetReloadCallback([&] {
    ++runs;
    switch (teardown) {
      case Teardown::kDestroyWindowAndRelease:
        crash->DestroyWindow();
        crash.reset();
        break;
      case Teardown::kReleaseOnly:
        // The window is not destroyed explicitly here, so dropping the object has to take the
        // window with it.
        crash.reset();
        break;
      case Teardown::kDestroyParent:
        ::DestroyWindow(parent_hwnd);
        break;
      case Teardown::kThrow:
        // The exception rises inside a window procedure reached through SendMessageW. It must be
        // stopped there, and the page must stay usable.
        throw std::runtime_error("reload failed");
    }
  });
  ::SendMessageW(::GetDlgItem(crash_hwnd, kReloadButtonId), BM_CLICK, 0, 0);
  PumpMessages();
  EXPECT_EQ(1, runs);
  switch (teardown) {
    case Teardown::kDestroyWindowAndRelease:
    case Teardown::kReleaseOnly:
      EXPECT_FALSE(crash);
      EXPECT_FALSE(::IsWindow(crash_hwnd));
      EXPECT_TRUE(::IsWindow(parent_hwnd));
      break;
    case Teardown::kDestroyParent:
      // The action has already destroyed the window behind this wrapper, so the wrapper is told to
      // let go of it before its destructor runs.
      parent->Forget();
      // Only the window is gone in this case. The object still belongs to the test and must report
      // a null handle, not a stale one.
      ASSERT_TRUE(crash);
      EXPECT_FALSE(::IsWindow(crash_hwnd));
      EXPECT_FALSE(crash->IsWindow());
      EXPECT_EQ(nullptr, crash->hwnd());
      break;
    case Teardown::kThrow:
      EXPECT_TRUE(crash->IsWindow());
      EXPECT_EQ("", CheckCrashPage(crash_hwnd));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways,
                         CrashUiTeardownTest,
                         ::testing::Values(Teardown::kDestroyWindowAndRelease,
                                           Teardown::kReleaseOnly,
                                           Teardown::kDestroyParent,
                                           Teardown::kThrow));

// --- Life span ---------------------------------------------------------------------------------

TEST(CrashUiTest, ObjectOutlivesItsWindowAndCanCreateAnother) {
  // Declared outside the inner scope so that the object survives the parent, and with it the first
  // window.
  CCrashUI crash(nullptr);
  {
    TopWindow parent(400, 300);
    RECT rect = parent.client();
    ASSERT_TRUE(crash.Create(parent.hwnd(), rect, L"Woops", kCrashWindowStyle));
    // The second call must fail without harming the window that is already there, which the page
    // check after it confirms.
    EXPECT_FALSE(crash.Create(parent.hwnd(), rect, L"Woops", kCrashWindowStyle))
        << "one window per object at a time";
    EXPECT_EQ("", CheckCrashPage(crash.hwnd()));
  }  // the parent takes the crash window with it
  // The parent was destroyed without a call on this object, so the object has to notice by itself
  // that its window went away. The calls that follow must then report failure instead of acting on
  // an old handle.
  EXPECT_EQ(nullptr, crash.hwnd());
  EXPECT_FALSE(crash.IsWindow());
  EXPECT_FALSE(crash.DestroyWindow());
  EXPECT_FALSE(crash.ShowWindow(SW_SHOW));

  TopWindow parent(420, 320);
  RECT rect = parent.client();
  // Another parent size is used, so the page must be laid out anew and not reuse positions from
  // the first window.
  ASSERT_TRUE(crash.Create(parent.hwnd(), rect, L"Woops", kCrashWindowStyle));
  EXPECT_EQ("", CheckCrashPage(crash.hwnd()));
}

TEST(CrashUiTest, ChildWithoutParentIsRefused) {
  CCrashUI crash(nullptr);
  const RECT rect = {0, 0, 300, 200};
  // Windows does not create a WS_CHILD window without a parent. The failure must leave the object
  // free for the successful Create below.
  EXPECT_EQ(nullptr, crash.Create(nullptr, rect, L"Woops", kCrashWindowStyle));
  EXPECT_FALSE(crash.IsWindow());
  TopWindow parent(300, 200);
  ASSERT_TRUE(crash.Create(parent.hwnd(), rect, L"Woops", kCrashWindowStyle));
  EXPECT_EQ("", CheckCrashPage(crash.hwnd()));
}

TEST(CrashUiTest, DestroyingTheObjectDestroysItsWindow) {
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  // The handles are saved first, since both are needed to ask about the windows after the object
  // is gone.
  HWND crash_hwnd = crash->hwnd();
  HWND button = ReloadButton(*crash);
  crash.reset();
  EXPECT_FALSE(::IsWindow(crash_hwnd));
  EXPECT_FALSE(::IsWindow(button));
  // Messages still waiting for the destroyed windows must cause no trouble when the queue is
  // emptied.
  PumpMessages();
}

TEST(CrashUiTest, HideAndShowAgain) {
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
  ASSERT_TRUE(crash);
  crash->ShowWindow(SW_HIDE);
  PumpMessages();
  EXPECT_FALSE(::IsWindowVisible(crash->hwnd()));
  crash->ShowWindow(SW_SHOW);
  PumpMessages();
  // Pixels are checked again because the page has to be painted anew after being hidden.
  EXPECT_EQ("", CheckCrashPage(crash->hwnd()));
}

TEST(CrashUiTest, TwoWindowsAreIndependent) {
  TopWindow parent(800, 300);
  std::vector<std::shared_ptr<CCrashUI>> crashes;
  for (int i = 0; i < 2; ++i) {
    auto crash = std::make_shared<CCrashUI>(nullptr);
    // The windows sit side by side: {0, 0, 400, 300} and {400, 0, 800, 300}. Each check reads its
    // own window's client area, so both expect the layout for 400 x 300.
    RECT rect = {i * 400, 0, i * 400 + 400, 300};
    ASSERT_TRUE(crash->Create(parent.hwnd(), rect, L"Woops", kCrashWindowStyle));
    crashes.push_back(crash);
  }
  PumpMessages();
  for (const auto& crash : crashes)
    EXPECT_EQ("", CheckCrashPage(crash->hwnd()));

  int second_runs = 0;
  crashes[1]->SetReloadCallback([&second_runs] { ++second_runs; });
  // The first window goes while the second stays in use, so nothing the two have in common may be
  // freed with the first.
  crashes[0]->DestroyWindow();
  crashes[0].reset();
  PumpMessages();
  EXPECT_EQ("", CheckCrashPage(crashes[1]->hwnd()));
  ClickReload(*crashes[1], Click::kButtonMessage);
  EXPECT_EQ(1, second_runs);
}

TEST(CrashUiTest, WindowsOnTwoThreadsAtOnce) {
  std::string problems[2];
  std::atomic<int> ready{0};
  // The whole life of each window stays on one thread, because only the thread that created a
  // window receives its messages. Problems are passed out as text and checked on the main thread.
  auto run = [&ready](std::string* problem) {
    TopWindow parent(360, 280);
    std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd());
    if (!crash) {
      *problem = "no crash window";
      // Counted on failure too, so that the other thread does not wait the full ten seconds for a
      // window that will never exist.
      ++ready;
      return;
    }
    ++ready;
    // Both windows exist before either checks or goes away.
    const DWORD start = ::GetTickCount();
    // Keeps pumping while it waits, so this thread's window stays responsive. The unsigned tick
    // difference survives a wrap of the counter, and the limit stops a lost partner from hanging
    // the test.
    while (ready.load() < 2 && ::GetTickCount() - start < 10000)
      PumpMessages(50);
    *problem = CheckCrashPage(crash->hwnd());
  };
  std::thread first(run, &problems[0]);
  std::thread second(run, &problems[1]);
  first.join();
  second.join();
  // Each thread wrote only its own slot, and both have been joined, so the strings can be read
  // without a lock.
  EXPECT_EQ("", problems[0]);
  EXPECT_EQ("", problems[1]);
}

// --- The browser reference ---------------------------------------------------------------------

// A browser that does nothing but count its references.
class CountedBrowser : public CefBrowser {
 public:
  // The flag belongs to the test and must outlive the browser, whose destructor writes to it.
  explicit CountedBrowser(bool* deleted) : deleted_(deleted) {}
  ~CountedBrowser() override { *deleted_ = true; }

  // The overrides give inert answers so that the class can be created at all: null, false or 0,
  // apart from the fixed identifier 1 and IsSame, which compares addresses.
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return 1; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return false; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  size_t GetFrameCount() override { return 0; }
  void GetFrameIdentifiers(std::vector<int64_t>&) override {}

 private:
  bool* deleted_;
  IMPLEMENT_REFCOUNTING(CountedBrowser);
};

TEST(CrashUiTest, HoldsTheBrowserUntilTheObjectGoes) {
  bool deleted = false;
  CefRefPtr<CefBrowser> browser = new CountedBrowser(&deleted);
  TopWindow parent(400, 300);
  std::shared_ptr<CCrashUI> crash = CoverWithCrashPage(parent.hwnd(), browser);
  ASSERT_TRUE(crash);
  // Drops the test's own reference, so from here on the browser lives only through the crash
  // object.
  browser = nullptr;
  EXPECT_FALSE(deleted);
  crash->DestroyWindow();
  EXPECT_FALSE(deleted) << "the object, not the window, holds the browser";
  // Releasing the object gives up the last reference, and the browser's destructor sets the flag
  // before this call returns.
  crash.reset();
  EXPECT_TRUE(deleted);
}

}  // namespace
