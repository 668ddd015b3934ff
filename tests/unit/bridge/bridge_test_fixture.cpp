/*
 * Notes host requests for the bridge tests and plays the page that sends them. SetUp registers
 * HostRecorder::OnRequest with a new browser, SendWide runs OnQuery on the UI thread, and
 * WaitForRequests pumps the home thread until the recorder holds enough entries. The static
 * callback finds its recorder through g_current, since user_data carries only a marker value that
 * tests compare.
 */
#include "bridge_test_fixture.h"

#include "common/string_convert.h"

namespace bridgetest {
namespace {
HostRecorder* g_current = nullptr;
}

HostRecorder::HostRecorder() {
  g_current = this;
}

HostRecorder::~HostRecorder() {
  g_current = nullptr;
}

void HostRecorder::OnRequest(long long query_id,
                             const char* request,
                             int session_id,
                             DZ_ResponseFunction respond,
                             void* user_data) {
  // A host call that arrives when no recorder is alive is dropped.
  if (!g_current)
    return;
  HostRequest noted;
  noted.query_id = query_id;
  noted.request = request ? request : "<null>";
  noted.session_id = session_id;
  noted.respond = respond;
  noted.user_data = user_data;
  noted.thread_id = GetCurrentThreadId();
  g_current->requests.push_back(noted);
  if (g_current->on_request)
    g_current->on_request(noted);
}

void QueryTest::SetUp() {
  BrowserTest::SetUp();
  handle_ = Create();
  instance_ = Instance(handle_);
  ASSERT_TRUE(instance_);
  browser_ = Complete(handle_);
  instance_->RegisterRequest(&HostRecorder::OnRequest, reinterpret_cast<void*>(0x77));
}

void QueryTest::TearDown() {
  instance_ = nullptr;
  browser_ = nullptr;
  BrowserTest::TearDown();
}

SentQuery QueryTest::Send(const std::string& utf8_request, bool persistent) {
  // Ids run 0x100000001, 0x100000002 and so on; SendWide leaves the counter alone.
  return SendWide(Utf8ToWide(utf8_request), persistent, next_query_id_++);
}

SentQuery QueryTest::SendWide(const std::wstring& request,
                              bool persistent,
                              int64_t query_id,
                              CefRefPtr<CefFrame> frame) {
  SentQuery sent;
  sent.query_id = query_id;
  sent.callback = new fakes::FakeQueryCallback(persistent);
  CefRefPtr<BrowserInstance> instance = instance_;
  CefRefPtr<fakes::FakeBrowser> browser = browser_;
  if (!frame)
    frame = browser->fake_main_frame().get();
  // The lambda writes to locals by reference, so the call must finish before sent is returned.
  OnUi([&] {
    sent.handled =
        instance->OnQuery(browser.get(), frame, query_id, request, persistent, sent.callback.get());
  });
  return sent;
}

bool QueryTest::WaitForRequests(size_t count) {
  return testsupport::PumpUntil([&] { return host_.requests.size() >= count; });
}

}  // namespace bridgetest
