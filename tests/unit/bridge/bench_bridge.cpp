// Timings of the script bridge's path through the library against the engine's doubles:
//   a page query (OnQuery on the engine UI thread) -> the host's request callback on the home
//   thread -> the host answers at once through its response function -> the router's Success;
// one query at a time and many in flight; and the delay of event 6 from the render side's
// "notifymessage" (client handler, engine UI thread) to the host's event callback.
//
//   bench_bridge.exe [queries=2000] [notifications=2000]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "browser/browser_instance.h"
#include "browser/browser_manager.h"
#include "fake_browser.h"
#include "fake_browser_factory.h"
#include "fake_engine_threads.h"
#include "fake_query_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "test_support.h"

using namespace dz;

namespace {

double g_ticks_per_us = 0;

int64_t Now() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

double Us(int64_t ticks) {
  return static_cast<double>(ticks) / g_ticks_per_us;
}

void PrintLatencies(const char* what, std::vector<double> us) {
  if (us.empty())
    return;
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us)
    sum += v;
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
  };
  std::printf("%-34s n=%zu  mean=%.1f us  min=%.1f  p50=%.1f  p90=%.1f  p99=%.1f  max=%.1f\n", what,
              us.size(), sum / us.size(), us.front(), at(0.5), at(0.9), at(0.99), us.back());
}

// The host answers every request at once.
void __cdecl AnswerAtOnce(long long query_id,
                          const char*,
                          int,
                          DZ_ResponseFunction respond,
                          void*) {
  respond(query_id, 0, L"{\"result\":1}");
}

// The host notes nothing and answers later (never, here).
void __cdecl Ignore(long long, const char*, int, DZ_ResponseFunction, void*) {}

std::atomic<int64_t> g_event_at{0};
std::atomic<int> g_events{0};

void __cdecl OnEvent(int, int, void*, const char*, int) {
  g_event_at = Now();
  ++g_events;
}

}  // namespace

int main(int argc, char** argv) {
  const int queries = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int notifications = argc > 2 ? std::atoi(argv[2]) : 2000;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_ticks_per_us = static_cast<double>(frequency.QuadPart) / 1e6;

  fakes::StartEngineThreads();
  int result = 1;
  {
    CefRefPtr<BrowserManager> manager(new BrowserManager());
    manager->RegisterMethods(L"external", {L"hello"});
    testsupport::HostWindow top;
    testsupport::HostWindow parent(top.hwnd(), RECT{0, 0, 400, 300});
    const int handle = manager->CreateBrowser(parent.hwnd(), RECT{0, 0, 400, 300}, false, L"");
    CefRefPtr<BrowserInstance> instance = manager->FindBrowser(handle);
    const auto calls = fakes::CreateCalls();
    if (!instance || calls.empty()) {
      std::fprintf(stderr, "no browser\n");
      return 1;
    }
    CefRefPtr<fakes::FakeBrowser> browser = fakes::CompleteCreation(calls.back());
    if (!browser ||
        !testsupport::PumpUntil([&] { return instance->browser().get() == browser.get(); })) {
      std::fprintf(stderr, "the browser was not created\n");
      return 1;
    }
    instance->RegisterRequest(&AnswerAtOnce, nullptr);
    CefRefPtr<CefFrame> frame = browser->fake_main_frame().get();
    const std::wstring request = L"{\"method\":\"external.hello\",\"sessionId\":1}";

    auto send = [&](int64_t id, CefRefPtr<fakes::FakeQueryCallback> callback) {
      CefPostTask(TID_UI, CefCreateClosureTask([instance, browser, frame, id, request, callback] {
                    instance->OnQuery(browser.get(), frame, id, request, false, callback.get());
                  }));
    };

    // One query at a time: from the post to the UI thread until Success.
    std::vector<double> sequential;
    for (int i = 0; i < queries; ++i) {
      CefRefPtr<fakes::FakeQueryCallback> callback(new fakes::FakeQueryCallback(false));
      std::atomic<int64_t> answered_at{0};
      callback->set_on_call([&](const fakes::QueryAnswer&) { answered_at = Now(); });
      const int64_t start = Now();
      send(i + 1, callback);
      if (!testsupport::PumpUntil([&] { return answered_at.load() != 0; }, 10000)) {
        std::fprintf(stderr, "query %d was not answered\n", i);
        return 1;
      }
      sequential.push_back(Us(answered_at - start));
    }
    PrintLatencies("query round trip, sequential", sequential);

    // Many in flight: all posted at once, then answered as the home thread gets to them.
    std::atomic<int> answered{0};
    std::vector<CefRefPtr<fakes::FakeQueryCallback>> callbacks;
    for (int i = 0; i < queries; ++i) {
      callbacks.push_back(new fakes::FakeQueryCallback(false));
      callbacks.back()->set_on_call([&](const fakes::QueryAnswer&) { ++answered; });
    }
    const int64_t start = Now();
    for (int i = 0; i < queries; ++i)
      send(1000000 + i, callbacks[i]);
    if (!testsupport::PumpUntil([&] { return answered.load() == queries; }, 60000)) {
      std::fprintf(stderr, "only %d of %d pipelined queries were answered\n", answered.load(),
                   queries);
      return 1;
    }
    const double total_us = Us(Now() - start);
    std::printf("%-34s n=%d  total=%.1f ms  %.1f us/query  %.0f queries/s\n",
                "query round trip, pipelined", queries, total_us / 1000, total_us / queries,
                queries / (total_us / 1e6));
    std::printf("%-34s %zu\n", "queries left pending", instance->pending_queries().size());

    // The library's own work on each side, without the thread hops: OnQuery on the UI thread
    // (up to its post to the home thread) and the host's answer through its response function.
    {
      std::vector<CefRefPtr<fakes::FakeQueryCallback>> quiet;
      for (int i = 0; i < queries; ++i)
        quiet.push_back(new fakes::FakeQueryCallback(false));
      instance->RegisterRequest(&Ignore, nullptr);
      std::atomic<int64_t> ui_ticks{0};
      std::atomic<bool> done{false};
      CefPostTask(TID_UI, CefCreateClosureTask([&, instance, browser, frame] {
                    const int64_t begin = Now();
                    for (int i = 0; i < queries; ++i)
                      instance->OnQuery(browser.get(), frame, 2000000 + i, request, false,
                                        quiet[i].get());
                    ui_ticks = Now() - begin;
                    done = true;
                  }));
      testsupport::PumpUntil([&] { return done.load(); }, 60000);
      std::printf("%-34s %.1f us/query\n", "OnQuery on the UI thread", Us(ui_ticks) / queries);
      testsupport::PumpUntil([&] { return false; }, 500);  // the host hears of them, silent
      DZ_ResponseFunction respond = instance->response_function();
      const int64_t begin = Now();
      for (int i = 0; i < queries; ++i)
        respond(2000000 + i, 0, L"{\"result\":1}");
      std::printf("%-34s %.1f us/query\n", "respond on the home thread",
                  Us(Now() - begin) / queries);
      instance->RegisterRequest(&AnswerAtOnce, nullptr);
    }

    // Event 6: from the client handler on the UI thread to the host on the home thread.
    instance->RegisterEventNotify(6, &OnEvent, nullptr);
    CefRefPtr<ClientHandler> handler = instance->client_handler();
    std::vector<double> delays;
    for (int i = 0; i < notifications; ++i) {
      const int before = g_events.load();
      std::atomic<int64_t> sent_at{0};
      CefPostTask(TID_UI, CefCreateClosureTask([&, handler, browser, frame] {
                    CefRefPtr<CefProcessMessage> message =
                        CefProcessMessage::Create("notifymessage");
                    message->GetArgumentList()->SetString(0, L"{\"n\":1}");
                    sent_at = Now();
                    handler->OnProcessMessageReceived(browser.get(), frame, PID_RENDERER, message);
                  }));
      if (!testsupport::PumpUntil([&] { return g_events.load() > before; }, 10000)) {
        std::fprintf(stderr, "notification %d did not arrive\n", i);
        return 1;
      }
      delays.push_back(Us(g_event_at - sent_at));
    }
    PrintLatencies("event 6 delivery delay", delays);

    instance->DestroyBrowser(false);
    fakes::CloseBrowserNow(browser, handler.get());
    testsupport::PumpFor(30);
    result = 0;
  }
  fakes::StopEngineThreads();
  return result;
}
