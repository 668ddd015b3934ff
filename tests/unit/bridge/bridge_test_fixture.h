// A live browser whose page sends router queries (on the fake UI thread) and a host that notes
// every request it receives on the home thread (the test thread).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_query_callback.h"
#include "unit/browser/browser_test_fixture.h"

namespace bridgetest {

struct HostRequest {
  long long query_id = 0;
  std::string request;
  int session_id = 0;
  DZ_ResponseFunction respond = nullptr;
  void* user_data = nullptr;
  DWORD thread_id = 0;
};

// The host's request callback; one recorder is current at a time.
class HostRecorder {
 public:
  HostRecorder();
  ~HostRecorder();
  HostRecorder(const HostRecorder&) = delete;
  HostRecorder& operator=(const HostRecorder&) = delete;

  static void __cdecl OnRequest(long long query_id,
                                const char* request,
                                int session_id,
                                DZ_ResponseFunction respond,
                                void* user_data);

  std::vector<HostRequest> requests;
  // Runs inside the host callback, after the request is noted (for answers given at once).
  std::function<void(const HostRequest&)> on_request;
};

struct SentQuery {
  bool handled = false;
  int64_t query_id = 0;
  CefRefPtr<fakes::FakeQueryCallback> callback;
};

class QueryTest : public browsertest::BrowserTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The page sends a query: OnQuery on the engine's UI thread, from the main frame unless
  // `frame` names another.
  SentQuery Send(const std::string& utf8_request, bool persistent = false);
  SentQuery SendWide(const std::wstring& request,
                     bool persistent,
                     int64_t query_id,
                     CefRefPtr<CefFrame> frame = nullptr);
  // Dispatches the home thread's messages until the host has `count` requests.
  bool WaitForRequests(size_t count);

  HostRecorder host_;
  int handle_ = 0;
  CefRefPtr<BrowserInstance> instance_;
  CefRefPtr<fakes::FakeBrowser> browser_;
  int64_t next_query_id_ = 0x100000001LL;  // a high half, so that both halves travel
};

}  // namespace bridgetest
