// Proxy credentials: the registry store with its protected password, the proxy dialog, and
// the client handler's answers to proxy and server challenges.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "client/proxy_credentials.h"
#include "net/system_proxy.h"
#include "client_test_fixture.h"
#include "dialog_driver.h"
#include "ui/proxy_dialog.h"
#include "ui/resource.h"

using namespace dz;

namespace clienttest {
namespace {

// Path below HKEY_CURRENT_USER on which ClearStore, SetRaw and RawType work. It has to be the key
// that proxycredentials uses: otherwise SetRaw would plant values that Read does not see, and
// RawType would look for values that Write put elsewhere.
constexpr wchar_t kKey[] = L"Software\\NorixSoft\\CEF";
// The driver threads find the dialog by this caption, so it must equal the title the dialog really
// shows.
constexpr wchar_t kCaption[] = L"浏览器代理设置";

// Deletes the key together with both of its values. The result is ignored on purpose, because a
// key that does not exist is the normal state before the first write.
void ClearStore() {
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
}

// Writes a value past proxycredentials, so a test can plant types and bytes that Write would not
// produce. `size` counts bytes, not characters, and for well-formed text it includes the
// terminating zero. The function returns void because ASSERT_EQ needs that.
void SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

// Reads a value as it lies in the registry, without decoding it. REG_NONE stands for a missing
// key, a missing value and a value above 4096 bytes alike, and in these cases `data` keeps what it
// held before.
DWORD RawType(const wchar_t* name, std::string* data) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return REG_NONE;
  BYTE buffer[4096];
  // `size` goes into the query as the capacity of the buffer and comes back as the number of bytes
  // stored, which is the length that assign uses.
  DWORD type = 0, size = sizeof(buffer);
  const LONG result = RegQueryValueExW(key, name, nullptr, &type, buffer, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS)
    return REG_NONE;
  data->assign(reinterpret_cast<char*>(buffer), size);
  return type;
}

// Clearing on both sides means that values left by an aborted run cannot reach a test, and that a
// finished test leaves none behind.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearStore(); }
  void TearDown() override { ClearStore(); }
};

TEST_F(StoreTest, ThePasswordIsStoredProtectedAndReadBack) {
  ASSERT_TRUE(proxycredentials::Write({L"用户", L"s3cret"}));
  std::string raw;
  EXPECT_EQ(RawType(L"proxy_username", &raw), static_cast<DWORD>(REG_SZ));
  // An ASSERT, because the search below makes sense only if this call has replaced the user name's
  // bytes in `raw` with those of the password.
  ASSERT_EQ(RawType(L"proxy_password", &raw), static_cast<DWORD>(REG_BINARY));
  // Six UTF-16 characters of two bytes each make 12 bytes. The terminating zero is left out, so
  // the text would be found whether or not it was stored with one.
  const std::string clear(reinterpret_cast<const char*>(L"s3cret"), 12);
  EXPECT_EQ(raw.find(clear), std::string::npos);
  const proxycredentials::Credentials read = proxycredentials::Read();
  EXPECT_EQ(read.username, L"用户");
  EXPECT_EQ(read.password, L"s3cret");
}

TEST_F(StoreTest, TheProxyIsStoredBesideTheCredentials) {
  ASSERT_TRUE(proxycredentials::Write({L"u", L"p", L"Proxy.Example", 3128}));
  std::string raw;
  EXPECT_EQ(RawType(L"proxy_host", &raw), static_cast<DWORD>(REG_SZ));
  ASSERT_EQ(RawType(L"proxy_port", &raw), static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(raw, std::string("\x38\x0c\0\0", 4));
  const proxycredentials::Credentials read = proxycredentials::Read();
  EXPECT_EQ(read.host, L"Proxy.Example");
  EXPECT_EQ(read.port, 3128);
  // An entry of before, with neither, names no proxy.
  ClearStore();
  const wchar_t user[] = L"old";
  SetRaw(L"proxy_username", REG_SZ, user, sizeof(user));
  EXPECT_EQ(proxycredentials::Read().host, L"");
  EXPECT_EQ(proxycredentials::Read().port, 0);
  // A port that is none reads as none, with a log line.
  for (DWORD bad : {DWORD{0}, DWORD{70000}}) {
    testlog::LogCapture log;
    SetRaw(L"proxy_port", REG_DWORD, &bad, sizeof(bad));
    EXPECT_EQ(proxycredentials::Read().port, 0) << bad;
    EXPECT_TRUE(log.Contains("ERROR", "proxy_port")) << bad;
  }
  testlog::LogCapture log;
  SetRaw(L"proxy_port", REG_SZ, L"3128", 10);
  EXPECT_EQ(proxycredentials::Read().port, 0);
  EXPECT_TRUE(log.Contains("ERROR", "proxy_port"));
}

TEST(StoredProxyTest, CredentialsGoOnlyToTheProxyTheyWereEnteredFor) {
  int fixed_asked = 0;
  std::vector<systemproxy::ProxyServer> fixed = {{L"fixed.example", 8080}};
  auto fixed_proxies = [&] {
    ++fixed_asked;
    return fixed;
  };
  const struct {
    const char* name;
    proxycredentials::Credentials stored;
    const wchar_t* host;
    int port;
    bool answered;
  } cases[] = {
      {"their proxy", {L"u", L"p", L"proxy.example", 3128}, L"proxy.example", 3128, true},
      {"their proxy, other case",
       {L"u", L"p", L"proxy.example", 3128},
       L"PROXY.Example",
       3128,
       true},
      {"another port", {L"u", L"p", L"proxy.example", 3128}, L"proxy.example", 3129, false},
      {"another host", {L"u", L"p", L"proxy.example", 3128}, L"evil.example", 3128, false},
      {"the fixed proxy is not theirs",
       {L"u", L"p", L"proxy.example", 3128},
       L"fixed.example",
       8080,
       false},
      {"a host without its port", {L"u", L"p", L"proxy.example", 0}, L"proxy.example", 80, false},
      {"an old entry, the fixed proxy", {L"u", L"p", L"", 0}, L"Fixed.Example", 8080, true},
      {"an old entry, another proxy", {L"u", L"p", L"", 0}, L"pac-chosen.example", 8080, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxycredentials::AreFor(c.stored, c.host, c.port, fixed_proxies), c.answered)
        << c.name;
  }
  // The user's settings are read only for old entries.
  EXPECT_EQ(fixed_asked, 2);
  fixed.clear();  // only a script, or no proxy at all
  EXPECT_FALSE(
      proxycredentials::AreFor({L"u", L"p", L"", 0}, L"fixed.example", 8080, fixed_proxies));
}

TEST_F(StoreTest, AClearTextPasswordIsStillRead) {
  const wchar_t user[] = L"bob";
  const wchar_t password[] = L"plain";
  SetRaw(L"proxy_username", REG_SZ, user, sizeof(user));
  // sizeof counts the terminating zero: "plain" gives 6 characters, 12 bytes. The type is
  // REG_EXPAND_SZ here and REG_SZ for the user name, so the test covers both text types.
  SetRaw(L"proxy_password", REG_EXPAND_SZ, password, sizeof(password));
  const proxycredentials::Credentials read = proxycredentials::Read();
  EXPECT_EQ(read.username, L"bob");
  EXPECT_EQ(read.password, L"plain");
}

TEST_F(StoreTest, BadValuesReadAsEmptyWithALogLine) {
  // Each row overwrites one value and the store is not cleared between rows. The two user name
  // rows therefore run while proxy_password still holds the garbage of the row before them, which
  // is why the checks look only at the value the row has set.
  const struct {
    const char* name;
    DWORD type;
    std::string bytes;
    bool username;  // the value set is proxy_username, else proxy_password
    DWORD size;     // bytes given to the registry; 0: all of `bytes`
  } cases[] = {
      {"wrong type", REG_DWORD, std::string(4, '\1'), false, 0},
      {"odd size", REG_SZ, std::string("a\0\0", 3), false, 0},
      // The registry counts a terminating zero that follows the bytes given as theirs: the
      // bytes after these two characters are not zero.
      {"no terminating zero", REG_SZ, std::string("a\0b\0c\0", 6), false, 4},
      {"too big", REG_SZ, std::string(6000, 'a') + std::string(2, '\0'), false, 0},
      {"not protected", REG_BINARY, std::string("garbage bytes"), false, 0},
      // A user name is never read from a protected value, and must be a whole text too.
      {"user name of the wrong type", REG_BINARY, std::string("b\0o\0b\0\0\0", 8), true, 0},
      {"user name of odd size", REG_SZ, std::string("b\0o", 3), true, 0},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so that an error logged for an earlier row cannot satisfy the check
    // of this one.
    testlog::LogCapture log;
    const wchar_t* value = c.username ? L"proxy_username" : L"proxy_password";
    // For the row without a terminating zero, 4 of the 6 bytes are handed over: the characters a
    // and b, with c following them in memory. The row that is too big hands over all of its 6002
    // bytes.
    SetRaw(value, c.type, c.bytes.data(), c.size ? c.size : static_cast<DWORD>(c.bytes.size()));
    const proxycredentials::Credentials read = proxycredentials::Read();
    EXPECT_EQ(c.username ? read.username : read.password, L"") << c.name;
    EXPECT_TRUE(log.Contains("ERROR", c.username ? "proxy_username" : "proxy_password")) << c.name;
  }
}

TEST(ProtectTest, RoundTripAndForeignBlobs) {
  std::string blob;
  ASSERT_TRUE(proxycredentials::Protect(L"pa ss", &blob));
  std::wstring back;
  ASSERT_TRUE(proxycredentials::Unprotect(blob, &back));
  EXPECT_EQ(back, L"pa ss");
  // Neither an empty blob nor 64 equal bytes came from Protect, and both must be reported through
  // the return value. What `back` holds after a failure is not checked.
  EXPECT_FALSE(proxycredentials::Unprotect(std::string(), &back));
  EXPECT_FALSE(proxycredentials::Unprotect(std::string(64, '\x5a'), &back));
}

// The proxy dialog as the user sees it.
struct DialogSeen {
  std::wstring host, port, user, password;
  bool topmost = false, host_read_only = false, port_read_only = false, masked = false;
  bool focus_on_ok = false;
};

// Runs on the driver thread while the dialog's own thread is inside its modal loop. Everything is
// copied into a plain value, because the controls are gone by the time the test thread makes its
// checks.
DialogSeen Look(HWND dialog) {
  DialogSeen seen;
  seen.host = dialogtest::ControlText(dialog, IDC_PROXY_ADDRESS);
  seen.port = dialogtest::ControlText(dialog, IDC_PROXY_PORT);
  seen.user = dialogtest::ControlText(dialog, IDC_PROXY_USER);
  seen.password = dialogtest::ControlText(dialog, IDC_PROXY_PASSWORD);
  seen.topmost = (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  seen.host_read_only = (dialogtest::ControlStyle(dialog, IDC_PROXY_ADDRESS) & ES_READONLY) != 0;
  seen.port_read_only = (dialogtest::ControlStyle(dialog, IDC_PROXY_PORT) & ES_READONLY) != 0;
  seen.masked = (dialogtest::ControlStyle(dialog, IDC_PROXY_PASSWORD) & ES_PASSWORD) != 0;
  // The dialog can be visible a moment before its first focus is set: the focus is looked at
  // until it lands (on OK, or anywhere else, which fails the check).
  const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  HWND focus = nullptr;
  testwait::WaitUntil(
      [&] {
        // GetFocus would answer for the calling thread's own input queue, so the dialog's thread
        // is asked by its id. The structure must carry its own size before the call.
        GUITHREADINFO info = {sizeof(info)};
        focus = GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
        return focus != nullptr;
      },
      2000, 10);
  // If no focus arrived in time, `focus` is still null and differs from the OK button's handle, so
  // the result is false.
  seen.focus_on_ok = focus == GetDlgItem(dialog, IDOK);
  return seen;
}

TEST(ProxyDialogTest, ShowsTheChallengeAndKeepsOldValuesForEmptyFields) {
  std::promise<DialogSeen> seen;
  auto driver = std::async(std::launch::async, [&] {
    HWND dialog = dialogtest::WaitForDialog(kCaption);
    if (!dialog) {
      // The promise must be fulfilled on this path too, or the test thread would wait for ever in
      // get().
      seen.set_value(DialogSeen());
      return;
    }
    // The look is taken before the fields are changed, so it shows what the dialog was opened
    // with.
    seen.set_value(Look(dialog));
    dialogtest::SetControlText(dialog, IDC_PROXY_USER, L"");
    dialogtest::SetControlText(dialog, IDC_PROXY_PASSWORD, std::wstring(1500, L'p'));
    dialogtest::PressButton(dialog, IDOK);
  });
  ui::CIEProxyDlg dialog;
  dialog.host_ = L"proxy.local";
  dialog.port_ = L"3128";
  dialog.username_ = L"old-user";
  dialog.password_ = L"old-pass";
  // DoModal blocks this thread and runs its message loop, which is why the typing and the button
  // press have to come from the second thread.
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  driver.get();
  const DialogSeen look = seen.get_future().get();
  EXPECT_EQ(look.host, L"proxy.local");
  EXPECT_EQ(look.port, L"3128");
  EXPECT_EQ(look.user, L"old-user");
  EXPECT_EQ(look.password, L"old-pass");
  EXPECT_TRUE(look.topmost);
  EXPECT_TRUE(look.host_read_only);
  EXPECT_TRUE(look.port_read_only);
  EXPECT_TRUE(look.masked);
  EXPECT_TRUE(look.focus_on_ok);
  EXPECT_EQ(dialog.username_, L"old-user");               // left empty: kept
  EXPECT_EQ(dialog.password_, std::wstring(1023, L'p'));  // cut to 1023 characters
}

TEST(ProxyDialogTest, CancelKeepsWhatItWasOpenedWith) {
  auto driver = std::async(std::launch::async, [&] {
    HWND dialog = dialogtest::WaitForDialog(kCaption);
    if (!dialog)
      return;
    dialogtest::SetControlText(dialog, IDC_PROXY_USER, L"typed");
    dialogtest::PressButton(dialog, IDCANCEL);
  });
  ui::CIEProxyDlg dialog;
  dialog.username_ = L"u";
  dialog.password_ = L"p";
  EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
  driver.get();
  // The driver typed another user name before it pressed Cancel, so equality here shows that the
  // text of the controls was not copied back.
  EXPECT_EQ(dialog.username_, L"u");
  EXPECT_EQ(dialog.password_, L"p");
}

// Records how a challenge was answered.
class RecordingAuthCallback : public CefAuthCallback {
 public:
  void Continue(const CefString& username, const CefString& password) override {
    // Both strings are stored before result_. A thread that sees result_ become 1 through the
    // atomic also sees the finished strings, so this order must stay.
    username_ = username.ToWString();
    password_ = password.ToWString();
    result_ = 1;
  }
  void Cancel() override { result_ = 2; }
  int result() const { return result_; }  // 0 open, 1 continued, 2 cancelled
  std::wstring username_, password_;

 private:
  std::atomic<int> result_{0};
  IMPLEMENT_REFCOUNTING(RecordingAuthCallback);
};

BOOL CALLBACK AddProxyDialog(HWND window, LPARAM dialogs) {
  wchar_t caption[64] = {};
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
      InternalGetWindowText(window, caption, 64) && wcscmp(caption, kCaption) == 0)
    reinterpret_cast<std::vector<HWND>*>(dialogs)->push_back(window);
  return TRUE;
}

// The visible proxy dialogs of this process. (A dialog that has ended stays, hidden, while a
// dialog opened inside its modal loop runs: FindWindow may stop at it.)
std::vector<HWND> OpenDialogs() {
  std::vector<HWND> dialogs;
  EnumWindows(&AddProxyDialog, reinterpret_cast<LPARAM>(&dialogs));
  return dialogs;
}

class ProxyAuthTest : public ClientHandlerTest {
 protected:
  void SetUp() override {
    ClientHandlerTest::SetUp();
    ClearStore();
  }
  void TearDown() override {
    ClearStore();
    ClientHandlerTest::TearDown();
  }
  // GetAuthCredentials of `handler` (handler_ when null) on the engine's IO thread.
  bool Challenge(CefRefPtr<fakes::FakeBrowser> browser,
                 bool is_proxy,
                 CefRefPtr<RecordingAuthCallback> callback,
                 const char* host = "proxy.local",
                 int port = 3128,
                 CefRefPtr<ClientHandler> handler = nullptr) {
    bool handled = false;
    if (!handler)
      handler = handler_;
    EXPECT_TRUE(fakes::RunOnEngineThreadHoldingMessages(TID_IO, [&] {
      handled = handler->GetAuthCredentials(browser.get(), "http://site/", is_proxy, host, port,
                                            "realm", "basic", callback);
    }));
    return handled;
  }
  // Pumps the home thread while `drive` works the dialog; the answer arrives when it closes.
  void WorkDialog(CefRefPtr<RecordingAuthCallback> callback,
                  const std::function<void(HWND)>& drive) {
    auto driver = std::async(std::launch::async, [&] {
      HWND dialog = dialogtest::WaitForDialog(kCaption);
      if (dialog)
        drive(dialog);
      // Dialogs left open (more than one per proxy) would keep the home thread in their nested
      // loops for ever: they are cancelled, so that the test ends, and fails on what it saw.
      testwait::WaitUntil([&] { return callback->result() != 0; }, 3000, 10);
      for (int i = 0; i < 20 && !OpenDialogs().empty(); ++i) {
        for (HWND left : OpenDialogs())
          dialogtest::PressButton(left, IDCANCEL);
        Sleep(100);
      }
      return dialog != nullptr;
    });
    EXPECT_TRUE(testsupport::PumpUntil([&] { return callback->result() != 0; }, 20000));
    EXPECT_TRUE(driver.get());
  }
};

TEST_F(ProxyAuthTest, ServersAreNeverAnswered) {
  auto browser = MakeBrowser();
  // Credentials are stored on purpose: the refusal below then comes from is_proxy being false and
  // not from an empty store.
  proxycredentials::Write({L"u", L"p"});
  CefRefPtr<RecordingAuthCallback> callback = new RecordingAuthCallback();
  EXPECT_FALSE(Challenge(browser, false, callback));
  EXPECT_EQ(callback->result(), 0);
}

TEST_F(ProxyAuthTest, FirstChallengeUsesTheStoreThenTheDialogAsks) {
  auto browser = MakeBrowser();
  proxycredentials::Write({L"stored-user", L"stored-pass", L"proxy.local", 3128});
  CefRefPtr<RecordingAuthCallback> first = new RecordingAuthCallback();
  EXPECT_TRUE(Challenge(browser, true, first));
  EXPECT_EQ(first->result(), 1);  // at once, no dialog
  EXPECT_EQ(first->username_, L"stored-user");
  EXPECT_EQ(first->password_, L"stored-pass");

  // The stored ones failed: the dialog comes, pre-filled, and the engine's thread is free.
  CefRefPtr<RecordingAuthCallback> second = new RecordingAuthCallback();
  EXPECT_TRUE(Challenge(browser, true, second));
  EXPECT_EQ(second->result(), 0);
  DialogSeen look;
  WorkDialog(second, [&](HWND dialog) {
    look = Look(dialog);
    dialogtest::SetControlText(dialog, IDC_PROXY_PASSWORD, L"new-pass");
    dialogtest::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(look.host, L"proxy.local");
  EXPECT_EQ(look.port, L"3128");
  EXPECT_EQ(look.user, L"stored-user");
  EXPECT_EQ(second->result(), 1);
  EXPECT_EQ(second->username_, L"stored-user");
  EXPECT_EQ(second->password_, L"new-pass");
  EXPECT_EQ(proxycredentials::Read().password, L"new-pass");
}

TEST_F(ProxyAuthTest, CancelCancelsTheChallenge) {
  auto browser = MakeBrowser();
  proxycredentials::Write({L"u", L"p", L"proxy.local", 3128});
  CefRefPtr<RecordingAuthCallback> first = new RecordingAuthCallback();
  Challenge(browser, true, first);
  CefRefPtr<RecordingAuthCallback> second = new RecordingAuthCallback();
  EXPECT_TRUE(Challenge(browser, true, second));
  WorkDialog(second, [](HWND dialog) { dialogtest::PressButton(dialog, IDCANCEL); });
  EXPECT_EQ(second->result(), 2);
  EXPECT_EQ(proxycredentials::Read().password, L"p");
}

TEST_F(ProxyAuthTest, NothingStoredAsksAtOnce) {
  auto browser = MakeBrowser();
  CefRefPtr<RecordingAuthCallback> callback = new RecordingAuthCallback();
  EXPECT_TRUE(Challenge(browser, true, callback));
  WorkDialog(callback, [](HWND dialog) {
    dialogtest::SetControlText(dialog, IDC_PROXY_USER, L"typed-user");
    dialogtest::SetControlText(dialog, IDC_PROXY_PASSWORD, L"typed-pass");
    dialogtest::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(callback->result(), 1);
  const proxycredentials::Credentials stored = proxycredentials::Read();
  EXPECT_EQ(stored.username, L"typed-user");
  EXPECT_EQ(stored.password, L"typed-pass");
  EXPECT_EQ(stored.host, L"proxy.local");
  EXPECT_EQ(stored.port, 3128);
}

TEST_F(ProxyAuthTest, StoredCredentialsForAnotherProxyAreNeitherSentNorShown) {
  auto browser = MakeBrowser();
  proxycredentials::Write({L"u", L"secret", L"other.proxy", 3128});
  CefRefPtr<RecordingAuthCallback> callback = new RecordingAuthCallback();
  EXPECT_TRUE(Challenge(browser, true, callback));
  EXPECT_EQ(callback->result(), 0);  // not answered at once
  DialogSeen look;
  WorkDialog(callback, [&](HWND dialog) {
    look = Look(dialog);
    dialogtest::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(look.user, L"");
  EXPECT_EQ(look.password, L"");
  // OK with empty fields gives nothing, and nothing went to this proxy.
  EXPECT_EQ(callback->result(), 2);
  EXPECT_EQ(proxycredentials::Read().host, L"other.proxy");
}

TEST_F(ProxyAuthTest, ParallelChallengesForOneProxyShareItsDialog) {
  auto browser = MakeBrowser();
  CefRefPtr<ClientHandler> other_browser = new ClientHandler(nullptr, nullptr);
  CefRefPtr<RecordingAuthCallback> first = new RecordingAuthCallback();
  CefRefPtr<RecordingAuthCallback> second = new RecordingAuthCallback();
  CefRefPtr<RecordingAuthCallback> third = new RecordingAuthCallback();
  CefRefPtr<RecordingAuthCallback> elsewhere = new RecordingAuthCallback();
  EXPECT_TRUE(Challenge(browser, true, first));
  EXPECT_TRUE(Challenge(browser, true, second));
  EXPECT_TRUE(Challenge(browser, true, third, "PROXY.local", 3128, other_browser));
  int most_open = 0;
  WorkDialog(first, [&](HWND dialog) {
    // Whatever the home thread does meanwhile, no other dialog opens.
    for (int i = 0; i < 20; ++i) {
      most_open = std::max(most_open, static_cast<int>(OpenDialogs().size()));
      Sleep(10);
    }
    dialogtest::SetControlText(dialog, IDC_PROXY_USER, L"typed-user");
    dialogtest::SetControlText(dialog, IDC_PROXY_PASSWORD, L"typed-pass");
    dialogtest::PressButton(dialog, IDOK);
  });
  EXPECT_EQ(most_open, 1);
  for (auto* callback : {first.get(), second.get(), third.get()}) {
    EXPECT_EQ(callback->result(), 1);
    EXPECT_EQ(callback->username_, L"typed-user");
    EXPECT_EQ(callback->password_, L"typed-pass");
  }
  // No dialog comes back for the challenges that waited, and a later challenge (the typed
  // credentials failed) asks again.
  testsupport::PumpFor(200);
  EXPECT_TRUE(OpenDialogs().empty());
  EXPECT_TRUE(Challenge(browser, true, elsewhere));
  WorkDialog(elsewhere, [](HWND dialog) { dialogtest::PressButton(dialog, IDCANCEL); });
  EXPECT_EQ(elsewhere->result(), 2);
}

TEST_F(ProxyAuthTest, ClosingTheBrowserClosesItsDialogAndCancelsWhatWaits) {
  auto browser = MakeBrowser();
  CefRefPtr<ClientHandler> other_browser = new ClientHandler(nullptr, nullptr);
  CefRefPtr<RecordingAuthCallback> first = new RecordingAuthCallback();
  CefRefPtr<RecordingAuthCallback> waiting = new RecordingAuthCallback();
  EXPECT_TRUE(Challenge(browser, true, first));
  EXPECT_TRUE(Challenge(browser, true, waiting, "proxy.local", 3128, other_browser));
  bool closed_with_the_browser = false;
  WorkDialog(first, [&](HWND dialog) {
    handler_->MarkClosing();  // from another thread, as the engine's would
    closed_with_the_browser = dialogtest::WaitUntilClosed(dialog, 5000);
  });
  EXPECT_TRUE(closed_with_the_browser);
  EXPECT_EQ(first->result(), 2);
  EXPECT_EQ(waiting->result(), 2);
  // The closed browser asks no more.
  CefRefPtr<RecordingAuthCallback> after = new RecordingAuthCallback();
  EXPECT_FALSE(Challenge(browser, true, after));
}

TEST_F(ProxyAuthTest, ABrowserClosedBeforeItsDialogOpensShowsNone) {
  auto browser = MakeBrowser();
  CefRefPtr<RecordingAuthCallback> callback = new RecordingAuthCallback();
  // The dialog is on its way to the home thread, which has not run it yet.
  EXPECT_TRUE(Challenge(browser, true, callback));
  handler_->MarkClosing();
  // A dialog that opens all the same is seen and cancelled, so that the test ends.
  auto watch = std::async(std::launch::async, [] {
    HWND dialog = dialogtest::WaitForDialog(kCaption, 2000);
    if (dialog)
      dialogtest::PressButton(dialog, IDCANCEL);
    return dialog != nullptr;
  });
  EXPECT_TRUE(testsupport::PumpUntil([&] { return callback->result() != 0; }, 10000));
  EXPECT_EQ(callback->result(), 2);
  EXPECT_TRUE(testsupport::PumpUntil(
      [&] { return watch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
  EXPECT_FALSE(watch.get()) << "a dialog opened for a browser that had closed";
}

}  // namespace
}  // namespace clienttest
