/*
 * Records what a client handler reports to its delegate and supplies the threads, windows and fake
 * browsers the tests run it with. Each delegate callback fills a Report and hands it to Add, which
 * stamps the calling thread and appends under a lock, so the test thread can read copies while
 * other threads report. SetUp has to come first, since it starts the engine threads and builds the
 * handler around the delegate. The waiting helpers dispatch the test thread's messages, because
 * posted reports are delivered through them. TearDown detaches the delegate before it lets go of
 * the handler.
 */
#include "client_test_fixture.h"

#include "support/screen_area.h"

#include <atomic>
#include <memory>

namespace clienttest {

// The copy is made under the lock, so a caller can walk it while other threads go on adding.
std::vector<Report> RecordingDelegate::reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

std::vector<Report> RecordingDelegate::reports(const std::string& operation) const {
  std::vector<Report> result;
  // Filters a copy from the overload above, which has released lock_ by then. Holding lock_ around
  // this loop would lock a non-recursive mutex twice on one thread.
  for (const auto& report : reports()) {
    if (report.operation == operation)
      result.push_back(report);
  }
  return result;
}

std::vector<std::string> RecordingDelegate::operations() const {
  std::vector<std::string> result;
  for (const auto& report : reports())
    result.push_back(report.operation);
  return result;
}

void RecordingDelegate::Add(Report report) {
  // Has to happen on the reporting thread itself: tests compare this value with home_thread_id_ to
  // see where a callback ran.
  report.thread_id = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(lock_);
  reports_.push_back(std::move(report));
}

void RecordingDelegate::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  Report r;
  r.operation = "OnBrowserCreated";
  r.browser = browser;
  Add(r);
}

void RecordingDelegate::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  Report r;
  r.operation = "OnBrowserClosed";
  r.browser = browser;
  Add(r);
}

// Leaves Report::browser null, unlike OnBrowserCreated and OnBrowserClosed, so the record holds no
// reference to the browser.
void RecordingDelegate::OnDoClose(CefRefPtr<CefBrowser> browser) {
  Report r;
  r.operation = "OnDoClose";
  Add(r);
}

void RecordingDelegate::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       const std::wstring& url,
                                       bool for_host) {
  Report r;
  r.operation = "OnBeforeBrowse";
  r.text = url;
  r.number = for_host ? 1 : 0;
  Add(r);
}

void RecordingDelegate::OnAddressChange(const std::wstring& url) {
  Report r;
  r.operation = "OnAddressChange";
  r.text = url;
  Add(r);
}

void RecordingDelegate::OnPreKeyEvent(const CefKeyEvent& event, const MSG& native) {
  Report r;
  r.operation = "OnPreKeyEvent";
  r.key = event;
  // Copied by value, so the message stays readable after the callback has returned.
  r.native = native;
  Add(r);
}

void RecordingDelegate::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                  cef_termination_status_t status) {
  Report r;
  r.operation = "OnRenderProcessTerminated";
  r.number = status;
  Add(r);
}

void RecordingDelegate::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                 CefRefPtr<CefFrame> frame,
                                                 CefProcessId source_process,
                                                 CefRefPtr<CefProcessMessage> message) {
  Report r;
  r.operation = "OnProcessMessageReceived";
  r.message = message;
  // A null message is still recorded, with an empty text.
  r.text = message ? message->GetName().ToWString() : std::wstring();
  Add(r);
}

void RecordingDelegate::OnLoadEnd(const std::wstring& url, int http_status_code) {
  Report r;
  r.operation = "OnLoadEnd";
  r.text = url;
  r.number = http_status_code;
  Add(r);
}

void RecordingDelegate::OnMainFrameLoadStart(CefRefPtr<CefBrowser> browser,
                                             const std::wstring& url) {
  Report r;
  r.operation = "OnMainFrameLoadStart";
  r.browser = browser;
  r.text = url;
  Add(r);
}

void RecordingDelegate::OnLoadError(CefRefPtr<CefBrowser> browser,
                                    int error_code,
                                    const std::wstring& error_text,
                                    const std::wstring& failed_url) {
  Report r;
  r.operation = "OnLoadError";
  r.text = failed_url;
  r.number = error_code;
  Add(r);
}

void RecordingDelegate::OnTitleChange(const std::wstring& title) {
  Report r;
  r.operation = "OnTitleChange";
  r.text = title;
  Add(r);
}

void RecordingDelegate::OnResourceLoadError(CefRefPtr<CefBrowser> browser,
                                            int http_status,
                                            int error_code,
                                            const std::wstring& frame_url,
                                            const std::wstring& resource_url) {
  Report r;
  r.operation = "OnResourceLoadError";
  r.text = resource_url;
  // The HTTP status takes `number` here and the error code moves to `second_number`, whereas
  // OnLoadError keeps its error code in `number`.
  r.number = http_status;
  r.second_number = error_code;
  Add(r);
}

void RecordingDelegate::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  Report r;
  r.operation = "OnBeforeClose";
  Add(r);
}

void RecordingDelegate::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  Report r;
  r.operation = "OnAfterCreated";
  Add(r);
}

CefRefPtr<CefResourceHandler> RecordingDelegate::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                    CefRefPtr<CefFrame> frame,
                                                                    const std::wstring& url) {
  Report r;
  r.operation = "GetResourceHandler";
  r.text = url;
  Add(r);
  return nullptr;
}

void ClientHandlerTest::SetUp() {
  fakes::StartEngineThreads();
  fakes::ClearCreatedRouters();
  // The thread that runs the test becomes the home thread.
  home_thread_id_ = GetCurrentThreadId();
  delegate_ = new RecordingDelegate();
  // One object fills both parameters, as RecordingDelegate derives from the delegate and from the
  // message router's handler.
  handler_ = new ClientHandler(delegate_.get(), delegate_.get());
}

void ClientHandlerTest::TearDown() {
  // Clearing handler_ drops only this reference. Detaching first keeps a handler that something
  // else still holds from reporting to the delegate.
  handler_->DetachDelegate();
  handler_ = nullptr;
  // Windows can be destroyed only by the thread that created them, and MakeBrowser creates them on
  // the UI thread.
  OnUi([this] {
    for (HWND window : ui_windows_)
      DestroyWindow(window);
  });
  ui_windows_.clear();
  fakes::ClearCreatedRouters();
  testsupport::PumpFor(20);
}

void ClientHandlerTest::OnUi(const std::function<void()>& fn) {
  // A failed ASSERT returns from OnUi alone, and the caller carries on. Callers therefore give the
  // variables that `fn` sets a starting value.
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_UI, fn));
}

bool ClientHandlerTest::WaitForReports(const std::string& operation, int count) {
  // Counts from the start of the test, not from this call: with two reports already there, a count
  // of 3 waits for one more.
  return testsupport::PumpUntil([&] { return delegate_->count(operation) >= count; });
}

bool ClientHandlerTest::WaitForPostedReports() {
  // Shared with the posted callback, which may still run after the wait below has given up and
  // this frame is gone.
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  bool posted = false;
  OnUi([&] { posted = handler_->AsyncPost(handler_, [arrived] { *arrived = true; }); });
  return posted && testsupport::PumpUntil([&] { return arrived->load(); });
}

CefRefPtr<fakes::FakeBrowser> ClientHandlerTest::MakeBrowser(bool visible_window) {
  // Static, so identifiers keep rising from 1001 across the tests of one process and no two
  // browsers made here share one.
  static int next_identifier = 1000;
  HWND window = nullptr;
  OnUi([&] {
    // Beside the screen area other programs read, shown without taking their activation.
    window = CreateWindowExW(0, L"STATIC", L"browser", WS_POPUP, testscreen::kSideBySideLeft, 0,
                             200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window && visible_window)
      ShowWindow(window, SW_SHOWNOACTIVATE);
  });
  // Kept for TearDown even when creation failed and the handle is null.
  ui_windows_.push_back(window);
  return new fakes::FakeBrowser(++next_identifier, window);
}

}  // namespace clienttest
