/*
 * Supplies the body of CefBrowserHost::CreateBrowser for tests and splits creation into two steps.
 * The library's call is merely logged and accepted; the test then takes an entry from CreateCalls
 * and hands it to CompleteCreation, which makes the window and the FakeBrowser and notifies the
 * client. CloseBrowserNow ends that life again. The log is shared by the whole process behind one
 * mutex, so a test that counts requests should start from ClearCreateCalls.
 */
#include "fake_browser_factory.h"

#include <atomic>
#include <mutex>

#include "fake_engine_threads.h"

namespace fakes {
namespace {

constexpr wchar_t kBrowserWindowClass[] = L"DzFakeBrowserWindow";

std::mutex& CallsLock() {
  static std::mutex lock;
  return lock;
}

// The caller must hold CallsLock for as long as it uses the returned reference.
std::vector<CreateCall>& Calls() {
  static std::vector<CreateCall> calls;
  return calls;
}

// Incremented before use, so the first browser gets 1. ClearCreateCalls does not reset it.
std::atomic<int> g_next_identifier{0};

void RegisterWindowClass() {
  // The static's initializer runs once, even if threads race to it; registering the same class
  // name a second time would fail.
  static const ATOM atom = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = kBrowserWindowClass;
    return RegisterClassExW(&wc);
  }();
  (void)atom;
}

}  // namespace

std::vector<CreateCall> CreateCalls() {
  std::lock_guard<std::mutex> guard(CallsLock());
  return Calls();
}

void ClearCreateCalls() {
  std::lock_guard<std::mutex> guard(CallsLock());
  Calls().clear();
}

CefRefPtr<FakeBrowser> CompleteCreation(const CreateCall& call) {
  CefRefPtr<FakeBrowser> browser;
  RunOnEngineThread(TID_UI, [&] {
    RegisterWindowClass();
    const CefWindowInfo& info = call.window_info;
    // Windows lets only the creating thread destroy a window, so this and the DestroyWindow in
    // CloseBrowserNow both run on TID_UI.
    HWND window = CreateWindowExW(info.ex_style, kBrowserWindowClass, info.window_name.c_str(),
                                  info.style, info.x, info.y, info.width, info.height,
                                  info.parent_window, nullptr, GetModuleHandleW(nullptr), nullptr);
    browser = new FakeBrowser(++g_next_identifier, window);
    // Client and URL are set before OnAfterCreated, so the callback already finds them on the
    // browser. Using set_url keeps the first address out of loads().
    browser->fake_host()->set_client(call.client);
    browser->fake_main_frame()->set_url(call.url);
    if (call.client) {
      if (CefRefPtr<CefLifeSpanHandler> life_span = call.client->GetLifeSpanHandler())
        life_span->OnAfterCreated(browser.get());
    }
  });
  return browser;
}

void CloseBrowserNow(CefRefPtr<FakeBrowser> browser, CefRefPtr<CefClient> client) {
  // The order matters to handlers: DoClose sees a live window, OnBeforeClose a destroyed one. The
  // result of DoClose is ignored, so closing always goes on.
  RunOnEngineThread(TID_UI, [&] {
    CefRefPtr<CefLifeSpanHandler> life_span = client ? client->GetLifeSpanHandler() : nullptr;
    if (life_span)
      life_span->DoClose(browser.get());
    if (HWND window = browser->fake_host()->GetWindowHandle())
      DestroyWindow(window);
    if (life_span)
      life_span->OnBeforeClose(browser.get());
    // Drops the host's reference to the client, which would otherwise form a cycle with a client
    // that holds the browser.
    browser->fake_host()->set_client(nullptr);
  });
}

}  // namespace fakes

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info,
                                   CefRefPtr<CefClient> client,
                                   const CefString& url,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
  fakes::CreateCall call;
  call.window_info = window_info;
  call.client = client;
  call.url = url.ToWString();
  call.settings = settings;
  call.extra_info = extra_info;
  call.request_context = request_context;
  call.thread_id = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(fakes::CallsLock());
  fakes::Calls().push_back(call);
  // True means accepted, not created: OnAfterCreated does not come from within this call.
  return true;
}
