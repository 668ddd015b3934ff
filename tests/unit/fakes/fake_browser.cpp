/*
 * Stands in for CEF's browser, host and frames: calls are recorded, and nothing is loaded, closed
 * or shown. Code under test calls the CEF methods, and a test then reads the records through
 * getters that return copies. Frames and hosts guard their records with lock_, so calls and reads
 * may come from different threads. A FakeBrowser creates one host and two frames and gives each a
 * pointer back to itself.
 */
#include "fake_browser.h"

namespace fakes {

// Changes what GetURL reports without adding to loads_, so a test can place the frame at an
// address that does not count as a load.
void FakeFrame::set_url(const std::wstring& url) {
  std::lock_guard<std::mutex> guard(lock_);
  url_ = url;
}

std::vector<std::wstring> FakeFrame::loads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return loads_;
}

std::vector<CefRefPtr<CefProcessMessage>> FakeFrame::sent_messages() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sent_;
}

// Filters a snapshot taken by the overload above and keeps the order of sending. It must not hold
// lock_ itself: that overload takes it, and a std::mutex cannot be locked twice by one thread.
std::vector<CefRefPtr<CefProcessMessage>> FakeFrame::sent_messages(const std::wstring& name) const {
  std::vector<CefRefPtr<CefProcessMessage>> result;
  for (const auto& message : sent_messages()) {
    if (message->GetName().ToWString() == name)
      result.push_back(message);
  }
  return result;
}

CefString FakeFrame::GetURL() {
  std::lock_guard<std::mutex> guard(lock_);
  return url_;
}

// The new address shows in GetURL at once; no load handler is called from here, so a test that
// needs load events has to raise them itself.
void FakeFrame::LoadURL(const CefString& url) {
  std::lock_guard<std::mutex> guard(lock_);
  loads_.push_back(url.ToWString());
  url_ = url.ToWString();
}

void FakeFrame::SendProcessMessage(CefProcessId target_process,
                                   CefRefPtr<CefProcessMessage> message) {
  // Messages to other processes and null ones are dropped without a record. The filter by name
  // relies on this, as it calls GetName on each entry unchecked.
  if (target_process != PID_RENDERER || !message)
    return;
  std::lock_guard<std::mutex> guard(lock_);
  sent_.push_back(message);
}

std::vector<bool> FakeBrowserHost::close_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return close_calls_;
}

std::vector<bool> FakeBrowserHost::hidden_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return hidden_calls_;
}

void FakeBrowserHost::WasHidden(bool hidden) {
  std::lock_guard<std::mutex> guard(lock_);
  hidden_calls_.push_back(hidden);
}

std::vector<bool> FakeBrowserHost::focus_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return focus_calls_;
}

std::vector<DevToolsCall> FakeBrowserHost::devtools_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return devtools_calls_;
}

std::vector<MethodCall> FakeBrowserHost::method_calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return method_calls_;
}

int FakeBrowserHost::move_notifications() const {
  std::lock_guard<std::mutex> guard(lock_);
  return move_notifications_;
}

double FakeBrowserHost::zoom_level() const {
  std::lock_guard<std::mutex> guard(lock_);
  return zoom_level_;
}

std::vector<DWORD> FakeBrowserHost::zoom_threads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return zoom_threads_;
}

// Only notes the request, one entry per call in order; the closing sequence does not start from
// here.
void FakeBrowserHost::CloseBrowser(bool force_close) {
  std::lock_guard<std::mutex> guard(lock_);
  close_calls_.push_back(force_close);
}

void FakeBrowserHost::SetFocus(bool focus) {
  std::lock_guard<std::mutex> guard(lock_);
  focus_calls_.push_back(focus);
}

// Reading the zoom level also records the calling thread, as setting it does, so one read and one
// write leave two entries in zoom_threads_.
double FakeBrowserHost::GetZoomLevel() {
  std::lock_guard<std::mutex> guard(lock_);
  zoom_threads_.push_back(GetCurrentThreadId());
  return zoom_level_;
}

void FakeBrowserHost::SetZoomLevel(double zoom_level) {
  std::lock_guard<std::mutex> guard(lock_);
  zoom_threads_.push_back(GetCurrentThreadId());
  zoom_level_ = zoom_level;
}

void FakeBrowserHost::ShowDevTools(const CefWindowInfo& window_info,
                                   CefRefPtr<CefClient> client,
                                   const CefBrowserSettings& settings,
                                   const CefPoint& inspect_element_at) {
  DevToolsCall call;
  call.window_info = window_info;
  call.inspect_at = inspect_element_at;
  // Keeps only whether a client was passed, so the record holds no reference that would prolong
  // the client's life.
  call.had_client = client != nullptr;
  call.thread_id = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(lock_);
  devtools_calls_.push_back(call);
}

int FakeBrowserHost::ExecuteDevToolsMethod(int message_id,
                                           const CefString& method,
                                           CefRefPtr<CefDictionaryValue> params) {
  MethodCall call;
  call.message_id = message_id;
  call.method = method.ToWString();
  // Script text comes under "expression" or "source" depending on the method; both go into one
  // field, and "expression" wins if both are present. Null params are allowed and skip these
  // lookups.
  if (params && params->HasKey("expression"))
    call.expression = params->GetString("expression").ToWString();
  else if (params && params->HasKey("source"))
    call.expression = params->GetString("source").ToWString();
  if (params && params->HasKey("userAgent"))
    call.user_agent = params->GetString("userAgent").ToWString();
  call.thread_id = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(lock_);
  method_calls_.push_back(call);
  // An id of 0 asks for one to be assigned, so the number of calls so far, this one included, is
  // returned: 3 for the third call. The record keeps the 0 that was passed. The size is read while
  // the lock is still held, so another thread's call cannot change it.
  return message_id ? message_id : static_cast<int>(method_calls_.size());
}

void FakeBrowserHost::NotifyMoveOrResizeStarted() {
  std::lock_guard<std::mutex> guard(lock_);
  ++move_notifications_;
}

// The frame ids 1 and 2 are repeated in GetFrame and GetFrameIdentifiers; change them together.
FakeBrowser::FakeBrowser(int identifier, HWND window)
    : identifier_(identifier),
      host_(new FakeBrowserHost(window)),
      main_frame_(new FakeFrame(1, true)),
      sub_frame_(new FakeFrame(2, false)) {
  host_->set_browser(this);
  main_frame_->set_browser(this);
  sub_frame_->set_browser(this);
}

FakeBrowser::~FakeBrowser() = default;

// Clearing main_frame_present_ makes this return null, while GetFrame(1) still finds the frame and
// its id stays listed.
CefRefPtr<CefFrame> FakeBrowser::GetMainFrame() {
  return main_frame_present_ ? CefRefPtr<CefFrame>(main_frame_.get()) : nullptr;
}

CefRefPtr<CefFrame> FakeBrowser::GetFrame(int64_t identifier) {
  if (identifier == 1)
    return main_frame_.get();
  if (identifier == 2)
    return sub_frame_.get();
  return nullptr;
}

// The assignment replaces whatever the caller's vector held.
void FakeBrowser::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  identifiers = {1, 2};
}

}  // namespace fakes
