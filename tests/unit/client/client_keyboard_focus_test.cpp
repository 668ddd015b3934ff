// The client handler's keyboard rules, focus rule and developer tools.
#include <gtest/gtest.h>

#include "client_test_fixture.h"
#include "scoped_config.h"

namespace clienttest {
namespace {

// The first fields describe the key event and the last three what must follow: whether the
// delegate hears of it, whether the page reloads past the cache, and the value left in the
// shortcut flag.
struct KeyCase {
  const char* name;
  cef_key_event_type_t type;
  int key;
  uint32_t modifiers;
  bool editable;
  bool forwarded;
  bool reloads_ignoring_cache;
  bool shortcut;
};

class KeyRuleTest : public ClientHandlerTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyRuleTest, ForwardsOnlyWhatThePageMayGive) {
  const KeyCase c = GetParam();
  // Developer mode is fixed to off so that the Ctrl+Shift+F11 case does not depend on the
  // machine's own settings.
  testsupport::ScopedConfig config(L"[Cef]\r\nDevMode=0\r\n");
  auto browser = MakeBrowser();
  CefKeyEvent event;
  event.type = c.type;
  event.windows_key_code = c.key;
  event.modifiers = c.modifiers;
  event.focus_on_editable_field = c.editable ? 1 : 0;
  MSG native = {};
  native.message = WM_KEYDOWN;
  native.wParam = c.key;
  native.lParam = 0x00470001;
  bool shortcut = false;
  // Starts as true, so the false expected below must come from the handler.
  bool consumed = true;
  OnUi([&] { consumed = handler_->OnPreKeyEvent(browser.get(), event, &native, &shortcut); });

  EXPECT_FALSE(consumed);
  EXPECT_EQ(shortcut, c.shortcut);
  EXPECT_EQ(browser->reloads_ignoring_cache(), c.reloads_ignoring_cache ? 1 : 0);
  if (c.forwarded) {
    ASSERT_TRUE(WaitForReports("OnPreKeyEvent"));
    const Report report = delegate_->reports("OnPreKeyEvent")[0];
    EXPECT_EQ(report.thread_id, home_thread_id_);
    EXPECT_EQ(report.key.windows_key_code, c.key);
    EXPECT_EQ(report.key.type, c.type);
    // The native message has to travel with the report; its lParam shows that it arrived
    // unchanged.
    EXPECT_EQ(report.native.lParam, 0x00470001);
  } else {
    // A report that should not exist can be ruled out only once the queue has run; counting at
    // once would pass even if one were still on its way.
    ASSERT_TRUE(WaitForPostedReports());
    EXPECT_EQ(delegate_->count("OnPreKeyEvent"), 0);
  }
  EXPECT_TRUE(browser->fake_host()->devtools_calls().empty());
}

constexpr uint32_t kCtrl = EVENTFLAG_CONTROL_DOWN;
constexpr uint32_t kShift = EVENTFLAG_SHIFT_DOWN;

// The four flags at the end are editable, forwarded, reloads and shortcut. Outside an editable
// field keys are forwarded except Ctrl+C, the arrows, Ctrl+F5 and Ctrl+Shift+F11. Inside one the
// letter is held back while raw F1 and F12 presses pass, and F5 as key-up or plain key-down does
// not. Ctrl+Shift+F11 is held back even with developer mode off, but Shift+F11 alone is forwarded.
INSTANTIATE_TEST_SUITE_P(
    Keys,
    KeyRuleTest,
    ::testing::Values(
        KeyCase{"PlainRawKeyDown", KEYEVENT_RAWKEYDOWN, 'A', 0, false, true, false, false},
        KeyCase{"PlainKeyUp", KEYEVENT_KEYUP, 'A', 0, false, true, false, false},
        KeyCase{"PlainChar", KEYEVENT_CHAR, 'a', 0, false, true, false, false},
        KeyCase{"CtrlC", KEYEVENT_RAWKEYDOWN, 'C', kCtrl, false, false, false, false},
        KeyCase{"CtrlV", KEYEVENT_RAWKEYDOWN, 'V', kCtrl, false, true, false, false},
        KeyCase{"Left", KEYEVENT_RAWKEYDOWN, VK_LEFT, 0, false, false, false, false},
        KeyCase{"Up", KEYEVENT_KEYUP, VK_UP, 0, false, false, false, false},
        KeyCase{"Right", KEYEVENT_RAWKEYDOWN, VK_RIGHT, 0, false, false, false, false},
        KeyCase{"Down", KEYEVENT_RAWKEYDOWN, VK_DOWN, 0, false, false, false, false},
        KeyCase{"F5", KEYEVENT_RAWKEYDOWN, VK_F5, 0, false, true, false, false},
        KeyCase{"CtrlF5", KEYEVENT_RAWKEYDOWN, VK_F5, kCtrl, false, false, true, true},
        KeyCase{"EditableLetter", KEYEVENT_RAWKEYDOWN, 'A', 0, true, false, false, false},
        KeyCase{"EditableRawF1", KEYEVENT_RAWKEYDOWN, VK_F1, 0, true, true, false, false},
        KeyCase{"EditableRawF12", KEYEVENT_RAWKEYDOWN, VK_F12, 0, true, true, false, false},
        KeyCase{"EditableF5KeyUp", KEYEVENT_KEYUP, VK_F5, 0, true, false, false, false},
        KeyCase{"EditableF5KeyDown", KEYEVENT_KEYDOWN, VK_F5, 0, true, false, false, false},
        KeyCase{"CtrlShiftF11NotInDevMode", KEYEVENT_RAWKEYDOWN, VK_F11, kCtrl | kShift, false,
                false, false, false},
        KeyCase{"ShiftF11", KEYEVENT_RAWKEYDOWN, VK_F11, kShift, false, true, false, false}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

class DevToolsKeyTest : public ClientHandlerTest, public ::testing::WithParamInterface<bool> {};

// The same key press runs in both modes. It is not forwarded in either, so the mode decides only
// whether the tools open and whether the shortcut flag is set.
TEST_P(DevToolsKeyTest, CtrlShiftF11OpensTheToolsOnlyInDeveloperMode) {
  const bool dev_mode = GetParam();
  testsupport::ScopedConfig config(dev_mode ? L"[Cef]\r\nDevMode=1\r\n"
                                            : L"[Cef]\r\nDevMode=0\r\n");
  auto browser = MakeBrowser();
  // The type is left at its zero default, which in CEF is a raw key-down.
  CefKeyEvent event;
  event.windows_key_code = VK_F11;
  event.modifiers = EVENTFLAG_CONTROL_DOWN | EVENTFLAG_SHIFT_DOWN;
  bool shortcut = false;
  // The handler returns false even when it opens the tools; the shortcut flag is what reports that
  // the key was used.
  OnUi([&] { EXPECT_FALSE(handler_->OnPreKeyEvent(browser.get(), event, nullptr, &shortcut)); });

  EXPECT_EQ(shortcut, dev_mode);
  const auto calls = browser->fake_host()->devtools_calls();
  ASSERT_EQ(calls.size(), dev_mode ? 1u : 0u);
  // With developer mode off the list is empty, so there is no first entry to look at.
  if (dev_mode) {
    EXPECT_EQ(calls[0].inspect_at.x, 0);
    EXPECT_EQ(calls[0].inspect_at.y, 0);
  }
  ASSERT_TRUE(WaitForPostedReports());
  EXPECT_EQ(delegate_->count("OnPreKeyEvent"), 0);
}

INSTANTIATE_TEST_SUITE_P(DevMode, DevToolsKeyTest, ::testing::Bool());

TEST_F(ClientHandlerTest, DevToolsOpenOnTheUiThreadInTheirOwnTopLevelWindow) {
  auto browser = MakeBrowser();
  // Called straight from the test's thread and not through OnUi, so ShowDevTools has to move to
  // the UI thread by itself. The flush waits for that, and the recorded thread id confirms it.
  handler_->ShowDevTools(browser.get(), CefPoint(12, 34));
  ASSERT_TRUE(fakes::FlushEngineThread(TID_UI));
  const auto calls = browser->fake_host()->devtools_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].thread_id, fakes::EngineThreadId(TID_UI));
  // No parent makes it a top-level window, and CW_USEDEFAULT leaves its place and size to Windows.
  EXPECT_EQ(calls[0].window_info.parent_window, nullptr);
  EXPECT_EQ(calls[0].window_info.window_name.ToString(), "develop tools");
  EXPECT_EQ(calls[0].window_info.style, 0x16CF0000u);
  EXPECT_EQ(calls[0].window_info.x, CW_USEDEFAULT);
  EXPECT_EQ(calls[0].window_info.width, CW_USEDEFAULT);
  EXPECT_FALSE(calls[0].had_client);
  EXPECT_EQ(calls[0].inspect_at.x, 12);
  EXPECT_EQ(calls[0].inspect_at.y, 34);
}

TEST_F(ClientHandlerTest, AKeyWithoutANativeMessageForwardsAnAllZeroMessage) {
  auto browser = MakeBrowser();
  CefKeyEvent event;
  event.windows_key_code = 'Q';
  // Both pointers are null here, so the handler has to cope without a native message to copy and
  // without a shortcut flag to set.
  OnUi([&] { handler_->OnPreKeyEvent(browser.get(), event, nullptr, nullptr); });
  ASSERT_TRUE(WaitForReports("OnPreKeyEvent"));
  const MSG native = delegate_->reports("OnPreKeyEvent")[0].native;
  EXPECT_EQ(native.message, 0u);
  EXPECT_EQ(native.lParam, 0);
}

struct FocusCase {
  const char* name;
  cef_focus_source_t source;
  bool navigate_can_take_focus;
  const char* last_navigate_url;
  // The expected return value of OnSetFocus; in CEF true cancels the focus change.
  bool refused;
};

class FocusRuleTest : public ClientHandlerTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusRuleTest, NavigationsTakeFocusOnlyWhenAllowed) {
  const FocusCase c = GetParam();
  auto browser = MakeBrowser();
  // Both settings are made on the test's thread before the callback runs on the UI thread, so the
  // handler has to carry them across.
  handler_->SetNavigateCanTakeFocus(c.navigate_can_take_focus);
  handler_->SetLastNavigateUrl(c.last_navigate_url);
  bool refused = false;
  OnUi([&] { refused = handler_->OnSetFocus(browser.get(), c.source); });
  EXPECT_EQ(refused, c.refused);
}

// The system may take focus even with the permission off and a blank page. A navigation needs the
// permission and an address other than exactly about:blank: about:blank#x passes, and so does an
// empty address, before any navigation.
INSTANTIATE_TEST_SUITE_P(
    Sources,
    FocusRuleTest,
    ::testing::Values(
        FocusCase{"SystemAlways", FOCUS_SOURCE_SYSTEM, false, "about:blank", false},
        FocusCase{"NavigationAllowed", FOCUS_SOURCE_NAVIGATION, true, "http://a/", false},
        FocusCase{"NavigationToBlank", FOCUS_SOURCE_NAVIGATION, true, "about:blank", true},
        FocusCase{"NavigationToBlankish", FOCUS_SOURCE_NAVIGATION, true, "about:blank#x", false},
        FocusCase{"NavigationNotAllowed", FOCUS_SOURCE_NAVIGATION, false, "http://a/", true},
        FocusCase{"NoNavigationYet", FOCUS_SOURCE_NAVIGATION, true, "", false}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clienttest
