// The page's alert and confirm boxes: real message boxes on the home thread, found and closed
// from a helper thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "client_test_fixture.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"

namespace clienttest {
namespace {

// Serves both as the expected caption and as the way FindBox recognises the box. If the library's
// caption differed, the helper would find nothing and the test would fail as unanswered.
constexpr wchar_t kCaption[] = L"来自网页的消息";

// Keeps each answer together with the thread that gave it, so the tests can check that the page
// got exactly one answer and from where. The lock is there because Continue and answers() may run
// on different threads.
class FakeDialogCallback : public CefJSDialogCallback {
 public:
  struct Answer {
    bool success = false;
    std::wstring input;
    DWORD thread_id = 0;
  };
  // Returns a copy made under the lock, so the caller can go through it without holding the lock.
  std::vector<Answer> answers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return answers_;
  }
  void Continue(bool success, const CefString& user_input) override {
    std::lock_guard<std::mutex> guard(lock_);
    answers_.push_back({success, user_input.ToWString(), GetCurrentThreadId()});
  }

 private:
  mutable std::mutex lock_;
  std::vector<Answer> answers_;
  IMPLEMENT_REFCOUNTING(FakeDialogCallback);
};

// What a helper thread saw of the message box before it closed it.
struct SeenBox {
  // Stays false when the wait for the box ran out, and then the other fields keep their defaults.
  // The helper thread writes this struct without a lock, so it may be read only after that thread
  // is joined.
  bool found = false;
  std::wstring caption;
  std::wstring text;
  std::vector<int> buttons;  // control ids of the visible buttons
  HWND owner = nullptr;
  DWORD thread_id = 0;
};

// The close box is kept apart from the Cancel button because it reaches the message box as a
// different message, though both must answer the page with false.
enum class Close { kOk, kCancel, kCloseBox };

// EnumWindows calls this for each top-level window. Returning FALSE ends the search with the
// handle stored through param; TRUE moves on. The process check keeps out boxes of other programs,
// the visibility check those not shown yet, and #32770 is the window class of system dialogs.
BOOL CALLBACK MatchBox(HWND window, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t class_name[32] = {};
  GetClassNameW(window, class_name, 32);
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  if (pid == GetCurrentProcessId() && IsWindowVisible(window) &&
      std::wstring(class_name) == L"#32770" && std::wstring(caption) == kCaption) {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

// A message box of this process with the library's caption, or null.
HWND FindBox() {
  HWND found = nullptr;
  // EnumWindows also returns FALSE when the callback stops it on a match, so its result says
  // nothing here; the handle, still null without a match, is the answer.
  EnumWindows(&MatchBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Waits (at most 10 s) for the box, notes what it shows, then closes it as asked.
std::thread CloseBoxWhenShown(SeenBox* seen, Close how) {
  // The thread writes through the caller's pointer, so the SeenBox must outlive it. The caller
  // also has to join the returned thread, since destroying a joinable std::thread ends the
  // process.
  return std::thread([seen, how] {
    HWND box = nullptr;
    if (!testwait::WaitUntil([&] { return (box = FindBox()) != nullptr; }, 10000, 10))
      return;
    seen->found = true;
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    seen->caption = caption;
    seen->owner = GetWindow(box, GW_OWNER);
    seen->thread_id = GetWindowThreadProcessId(box, nullptr);
    // Walks the direct children in window order, so the buttons come out as a list such as {IDOK,
    // IDCANCEL}. A Static without text, for example one that only holds an icon, is skipped
    // because it would overwrite the message.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t class_name[32] = {};
      GetClassNameW(child, class_name, 32);
      wchar_t text[256] = {};
      GetWindowTextW(child, text, 256);
      if (!_wcsicmp(class_name, L"Button") && IsWindowVisible(child))
        seen->buttons.push_back(GetDlgCtrlID(child));
      else if (!_wcsicmp(class_name, L"Static") && text[0])
        seen->text = text;
    }
    // Everything has been noted by now because the box may vanish as soon as its thread handles
    // the message. Posting lets the helper finish without waiting for that.
    switch (how) {
      case Close::kOk:
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        break;
      case Close::kCancel:
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        break;
      case Close::kCloseBox:
        PostMessageW(box, WM_CLOSE, 0, 0);
        break;
    }
  });
}

class DialogTest : public ClientHandlerTest {
 protected:
  // The engine raises a dialog on its UI thread; the call is not waited for here, so the home
  // thread (this one) keeps pumping.
  void Raise(CefRefPtr<fakes::FakeBrowser> browser,
             cef_jsdialog_type_t type,
             const std::wstring& text,
             CefRefPtr<FakeDialogCallback> callback) {
    // The closure holds its own references to the handler, the browser and the callback, but only
    // a plain pointer to the fixture. A test therefore has to wait for the outcome before it ends.
    CefRefPtr<ClientHandler> handler = handler_;
    // Reset before posting, so that a second Raise in the same test cannot be mistaken for
    // finished because of the first one's result.
    handled_ = -1;
    CefPostTask(TID_UI, CefCreateClosureTask([this, handler, browser, type, text, callback] {
                  bool suppress = false;
                  handled_ = handler->OnJSDialog(browser.get(), "http://page/", type, text, "",
                                                 callback.get(), suppress);
                }));
  }
  bool WaitHandled() {
    return testsupport::PumpUntil([&] { return handled_.load() != -1; });
  }

  // -1 means that OnJSDialog has not returned, 0 that the dialog is left to the engine and 1 that
  // the library took it. Atomic because the UI thread writes it while the home thread polls.
  std::atomic<int> handled_{-1};
};

struct BoxCase {
  const char* name;
  cef_jsdialog_type_t type;
  Close close;
  std::vector<int> buttons;
  bool success;
};

class MessageBoxTest : public DialogTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, ShowsTheTextUnderTheFixedCaptionAndAnswersThePage) {
  const BoxCase c = GetParam();
  // A hidden owner: without a window manager Wine takes seconds to destroy a visible one.
  auto browser = MakeBrowser();
  CefRefPtr<FakeDialogCallback> callback(new FakeDialogCallback());
  SeenBox seen;
  // Started before the dialog is raised: the box runs its own message loop on the home thread,
  // which can keep PumpUntil from returning until someone closes the box.
  std::thread closer = CloseBoxWhenShown(&seen, c.close);
  Raise(browser, c.type, L"确定要离开吗? \"yes\"", callback);
  // Longer than the helper's 10 s, so the helper gives up first and the join below does not hang.
  const bool answered = testsupport::PumpUntil([&] { return !callback->answers().empty(); }, 15000);
  // Joined before any assertion can leave the test. An early return with the thread still running
  // would end the process, and seen would be read while it is written.
  closer.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(handled_.load(), 1);
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.caption, kCaption);
  EXPECT_EQ(seen.text, L"确定要离开吗? \"yes\"");
  EXPECT_EQ(seen.buttons, c.buttons);
  EXPECT_EQ(seen.owner, browser->fake_host()->GetWindowHandle());
  EXPECT_EQ(seen.thread_id, home_thread_id_);
  // Lets queued work run first, so that a second answer would be counted below.
  ASSERT_TRUE(WaitForPostedReports());
  const auto answers = callback->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].success, c.success);
  EXPECT_EQ(answers[0].input, L"");
  EXPECT_EQ(answers[0].thread_id, home_thread_id_);
}

// An alert has only an OK button. A confirm box answers true for OK alone; Cancel and the close
// box both give false.
INSTANTIATE_TEST_SUITE_P(
    Boxes,
    MessageBoxTest,
    ::testing::Values(
        BoxCase{"Alert", JSDIALOGTYPE_ALERT, Close::kOk, {IDOK}, true},
        BoxCase{"ConfirmOk", JSDIALOGTYPE_CONFIRM, Close::kOk, {IDOK, IDCANCEL}, true},
        BoxCase{"ConfirmCancel", JSDIALOGTYPE_CONFIRM, Close::kCancel, {IDOK, IDCANCEL}, false},
        BoxCase{"ConfirmClosed", JSDIALOGTYPE_CONFIRM, Close::kCloseBox, {IDOK, IDCANCEL}, false}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST_F(DialogTest, PromptsAndClosingLeaveTheDialogToTheEngine) {
  auto browser = MakeBrowser();
  CefRefPtr<FakeDialogCallback> callback(new FakeDialogCallback());
  Raise(browser, JSDIALOGTYPE_PROMPT, L"name?", callback);
  ASSERT_TRUE(WaitHandled());
  EXPECT_EQ(handled_.load(), 0);
  // From here on even an alert, which the library otherwise takes, has to go back to the engine.
  handler_->MarkClosing();
  Raise(browser, JSDIALOGTYPE_ALERT, L"late", callback);
  ASSERT_TRUE(WaitHandled());
  EXPECT_EQ(handled_.load(), 0);
  ASSERT_TRUE(WaitForPostedReports());
  // Checked after the queue has run, so a box that was posted late would be seen.
  EXPECT_FALSE(FindBox());
  EXPECT_TRUE(callback->answers().empty());
}

TEST_F(DialogTest, WithoutAHomeThreadTheEngineShowsTheDialog) {
  auto browser = MakeBrowser();
  // Without its route to the home thread the library has nowhere to show a box, so it must decline
  // a confirm that it takes in the message box test.
  handler_->CloseAsyncHandle();
  CefRefPtr<FakeDialogCallback> callback(new FakeDialogCallback());
  Raise(browser, JSDIALOGTYPE_CONFIRM, L"?", callback);
  ASSERT_TRUE(WaitHandled());
  EXPECT_EQ(handled_.load(), 0);
  EXPECT_TRUE(callback->answers().empty());
}

TEST_F(DialogTest, ABoxThatNeverCameUpAnswersThePageAsCancelled) {
  auto browser = MakeBrowser();
  CefRefPtr<FakeDialogCallback> callback(new FakeDialogCallback());
  CefRefPtr<ClientHandler> handler = handler_;
  std::atomic<bool> handled{false};
  // Raised while the home thread does not pump; its queue closes before the box can come up.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CefPostTask(TID_UI, CefCreateClosureTask([&, handler, browser, done] {
                bool suppress = false;
                handled = handler->OnJSDialog(browser.get(), "", JSDIALOGTYPE_ALERT, "x", "",
                                              callback.get(), suppress);
                SetEvent(done);
              }));
  // This wait does not pump messages, so the box's closure stays in the queue. PumpUntil would
  // have let the box come up and missed the case.
  const DWORD waited = WaitForSingleObject(done, 10000);
  CloseHandle(done);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  // The engine has been told that the library handles the dialog, so the page now depends on the
  // library for its answer.
  ASSERT_TRUE(handled);
  handler_->CloseAsyncHandle();
  // The box's closure was dropped unrun: dropping it answers the page, and no box follows.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !callback->answers().empty(); }));
  EXPECT_FALSE(FindBox());
  const auto answers = callback->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].success);
}

}  // namespace
}  // namespace clienttest
